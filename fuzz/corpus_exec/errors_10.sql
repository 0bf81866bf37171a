select sor from gcd order by 2
