-- kivsql: -gcd -bail
-- The first failure stops the input: nothing after it runs.
insert into gcd (sorrend) values (1);
select sorrend from gcd;
select nosuch from gcd;
select sor from gcd;
.print not reached
