select -(-9223372036854775807 - 1) from gcd
