select sor from gcd order by 4294967297
