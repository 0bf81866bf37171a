update2 gcd set kod=2
