select 12g from gcd
