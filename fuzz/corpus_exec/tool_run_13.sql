select distinct psz from gcd where kod=1 and AP=-2
