select (1 from gcd
