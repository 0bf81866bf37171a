delete from gcd limit 1
