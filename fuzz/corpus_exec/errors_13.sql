insert gcd values (1)
