delete gcd
