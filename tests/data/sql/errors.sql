-- kivsql: --gcd --changes
-- Refused statements report their native number and message on standard
-- error; the statements after them still run. Positions count from each
-- statement's first token.
insert into gcd (sor,kod,ap) values ("kept",1,-1);
update2 gcd set kod=2;
grant select on gcd;
select sor gcd;
select sor from gcd where nosuch=1;
select sor from gcd where kod=1 and nosuch=2;
select sor from nosuch;
select nosuch from gcd;
select sor from gcd order by nosuch;
select sor from gcd order by 2;
insert into gcd (sorrend,sor) values (,"x");
insert into gcd (sorrend,sor) values (1 2);
insert gcd values (1);
delete gcd;
alter table gcd add x nosuchtype;
select sor
  from gcd
  order sorrend;
select (1 from gcd;
select 12g from gcd;
select sor from gcd where kod=1 xyz;
-- A quote without its closing one runs to the end of the text.
select 'unterminated from gcd;
select sor from gcd;
