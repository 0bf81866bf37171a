-- kivsql: -gcd
-- .bail on from the middle of a script: the error before it does not stop
-- the script, the one after it does.
insert into gcd (sorrend) values (1);
select nosuch from gcd;
.bail on
.print still running
.nosuch
select sorrend from gcd;
