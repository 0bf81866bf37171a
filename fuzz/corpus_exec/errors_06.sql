select sor from gcd where kod=1 and nosuch=2
