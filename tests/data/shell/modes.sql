-- kivsql: --gcd
-- Every output mode on one result: texts holding the separator, quotes and
-- a line break, a NULL, an empty text, integers and a float.
insert into gcd (sorrend, sor, psz, hz) values (1, 'a,b', 'say "hi"', 1.5);
insert into gcd (sorrend, sor, psz, hz) values (2, 'two
lines', '', -0.25);
insert into gcd (sorrend, sor, psz, hz) values (3, 'tab	here', null, null);
.mode list
select sorrend, sor, psz, hz from gcd order by sorrend;
.mode csv
select sorrend, sor, psz, hz from gcd order by sorrend;
.mode tabs
select sorrend, sor, psz, hz from gcd order by sorrend;
.mode line
select sorrend, sor, psz, hz from gcd order by sorrend;
.mode box
select sorrend, sor, psz, hz from gcd order by sorrend;
.mode json
select sorrend, sor, psz, hz from gcd order by sorrend;
-- An empty result in each mode that frames it.
select sor from gcd where kod = 99;
.mode box
select sor from gcd where kod = 99;
.mode
-- Settings that change the look of the same rows.
.mode list
.headers off
.nullvalue (null)
.separator " ; "
select sorrend, psz from gcd order by sorrend;
.separator \t "<row>\n"
select sorrend, psz from gcd order by sorrend;
.mode csv
.headers on
select psz as "p,sz" from gcd order by sorrend;
.mode box
.headers off
select sorrend, psz from gcd order by sorrend;
.mode nosuch
.headers maybe
