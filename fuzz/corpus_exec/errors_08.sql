select nosuch from gcd
