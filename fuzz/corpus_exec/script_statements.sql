-- kivsql: --gcd --changes
-- Cutting a script into statements, and what the tool relies on beyond its
-- own road: DISTINCT with NULLs and case, deleting by condition, empty
-- results, NULL first in ascending order.
insert into gcd (sor,psz,kod,sorrend) values ('a;1', 'P1', 1, 3); insert into gcd (sor,psz,kod,sorrend) values ("b -- 2", 'p1', 1, null);
insert into gcd (sor,psz,kod,sorrend) /* a ; in a comment */ values ('c', null, 1, 1);
-- a ; in a line comment
insert into gcd (sor,psz,kod,sorrend) values ('d', 'P1', 2, 2);
insert into gcd (sor,psz,kod,sorrend) values ('e', null, 1, 0);
select distinct psz from gcd where kod=1;
select sor from gcd order by sorrend;
select sor, sorrend from gcd order by sorrend desc;
select sor from gcd where kod=9;
delete from gcd where kod=1 and psz='P1';
select id, sor from gcd;
delete from gcd;
select * from gcd;
insert into gcd (sor) values ('last, without a semicolon')
