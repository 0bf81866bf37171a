select kod * 4611686018427387904 from gcd
