-- kivsql: --changes
-- UNION [ALL], INTERSECT [ALL], EXCEPT and MINUS [ALL], CORRESPONDING [BY],
-- the ORDER BY after the last SELECT sorting the combined rows, and the
-- errors of the combination.
create table a (k integer, name varchar(10));
create table b (k largeint, title varchar(20), extra double);
insert into a values (1, 'one');
insert into a values (2, 'two');
insert into a values (2, 'two');
insert into a values (3, 'three');
insert into a values (null, 'none');
insert into b (k, title, extra) values (2, 'two', 0.5);
insert into b (k, title, extra) values (3, 'drei', 1.5);
insert into b (k, title, extra) values (4, 'four', 2.5);
insert into b (k, title, extra) values (null, 'none', 3.5);
insert into b (k, title, extra) values (2, 'two', 4.5);
select k, name from a union select k, title from b;
select k, name from a union all select k, title from b;
select k from a intersect select k from b;
select k from a intersect all select k from b;
select k from a except select k from b;
select k from a except all select k from b where k = 2;
select k from a minus select k from b where k > 2;
-- the ORDER BY of the last SELECT sorts everything
select k, name from a union select k, title from b order by 2 desc;
select k as n from a union all select k from b order by n desc;
-- INTERSECT binds tighter than UNION; parentheses group
select k from a where k = 1 union select k from a intersect select k from b;
(select k from a where k = 1 union select k from a) intersect select k from b;
-- column types: integer with largeint, integer with double
select k, extra from b union select k, k from a order by 1, 2;
-- text with a number: the numbers become text
select name from a where k = 1 union select extra from b where k = 4;
-- CORRESPONDING: the names both sides present, or the names given
select k, name from a union corresponding select title as name, k, extra from b;
select name, k from a except corresponding by (k) select title, k from b;
-- errors
select k, name from a union select k from b;
select k from a union corresponding by (nosuch) select k from b;
select name from a union corresponding select k as x from b;
select k from a union;
select k from a union all;
select k from a union select;
select k from a union corresponding by k select k from b;
select k from a union select k from b order by nosuch;
select k from a union select k from b order by 2;
-- SELECT ... INTO: a new table with the presented columns, in result order
select k, name as label into a2 from a where k >= 2 order by k desc;
select * from a2;
.schema a2
select k into a2 from a;
select k into memory a3 from a where k = 1;
select * from a3;
select k into a4 from a where k = 1 union select k from b where k = 4;
select * from a4;
drop table a;
drop table b;
drop table a2;
drop table a3;
drop table a4;
-- INTO belongs to the first SELECT of a set operation only
create table c (k integer);
insert into c values (1);
select k into c2 from c union select k into c3 from c;
select k from c union all (select k from c intersect select k into c3 from c);
select * from c2;
select * from c3;
drop table c;
-- Zero of either sign is one value to every duplicate test, and so is a
-- number written as an integer or as a float
create table z (b integer);
insert into z values (0);
select -0.25 * b as v from z union select 0.0 from z;
select 0.0 as v from z union select -0.25 * b from z;
select -0.25 * b as v from z intersect select 0.0 from z;
select -0.25 * b as v from z except select 0.0 from z;
select 0.0 as v from z except all select -0.25 * b from z;
select distinct v from (select -0.25 * b as v from z union all select 0.0 from z) q;
select count(distinct v) as n from (select -0.25 * b as v from z union all select 0.0 from z) q;
select count(*) as n from (select -0.25 * b as v from z union all select 0.0 from z) q group by v;
insert into z values (1);
select distinct case when b = 0 then 1 else 1.0 end as v from z;
drop table z;
