delete from gcd
