-- Run with: kivsql --gcd (or the fuzz target, which fills GCD)
insert into gcd (sor, hz, zi) values ('inf', 1e308*10, -1e308*10);
select 1e308*10, -1e308*10 from gcd where sor = 'inf';
select hz, zi from gcd where sor = 'inf';
