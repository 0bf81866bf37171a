select sor from gcd order by sorrend, 2
