-- kivsql: --separator :: --header --gcd --json --list
-- -separator wins over the mode's own separator; the last mode option counts.
insert into gcd (sorrend, psz) values (1, 'a');
select sorrend, psz from gcd;
