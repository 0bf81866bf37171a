select sor from gcd where kod=9
