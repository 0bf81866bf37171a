delete from gcd where kod=1 and psz='P1'
