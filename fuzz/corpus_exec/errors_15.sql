update gcd set kod=2
