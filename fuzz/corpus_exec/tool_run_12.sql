select sor from gcd where kod=1 and AP=-1
