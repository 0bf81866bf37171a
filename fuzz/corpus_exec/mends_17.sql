select top 0 sor from gcd
