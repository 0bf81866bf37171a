select sor gcd
