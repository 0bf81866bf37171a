select distinct psz from gcd where kod=0 and AP=-2
