select sor from gcd order by 0
