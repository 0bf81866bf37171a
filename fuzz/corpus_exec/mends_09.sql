select sor from gcd
