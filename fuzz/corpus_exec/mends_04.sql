delete from gcd wher kod = 3
