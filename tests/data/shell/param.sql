-- kivsql: -gcd
-- Bound values reach :name and ? (counted from 1 in each statement); an
-- unbound one is refused before the statement runs.
insert into gcd (sorrend, psz, hz) values (1, 'P1', 1.5);
insert into gcd (sorrend, psz, hz) values (2, 'P2', 2.5);
.param set :n 2
.param set :p 'it''s'
.param set ?1 1
.param set ?2 "P2"
.param set :x null
.param set :big 9999999999
.param set :f -1.5e1
.param list
select psz, hz from gcd where sorrend = :n;
select psz from gcd where sorrend = ? or psz = ?;
insert into gcd (sorrend, psz, hz) values (3, :p, :f);
select sorrend, psz, hz from gcd where sorrend = 3;
select :x as x, :big as big from gcd where sorrend = 1;
.param set :n 1
select psz from gcd where sorrend = :n;
.param unset :n
select psz from gcd where sorrend = :n;
select psz from gcd where psz = ? and sorrend = ? and hz = ?;
select ':n' as a, '?' as b from gcd where sorrend = 1;
.param clear
.param list
select psz from gcd where psz = :p;
.param set :a
.param set a 1
.param set ?0 1
.param set :a 12abc
.param set :a 'open
.param set :a 99999999999999999999
.param unset :nosuch
.param
