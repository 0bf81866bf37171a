select sor from gcd where kod=0 and AP=-1
