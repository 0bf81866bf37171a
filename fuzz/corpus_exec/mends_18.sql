select top 2 sor from gcd order by sorrend
