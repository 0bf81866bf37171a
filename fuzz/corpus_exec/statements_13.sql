select * from gcd
