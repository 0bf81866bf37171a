select distinct psz from gcd where kod=1
