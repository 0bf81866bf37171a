select sor from gcd where kod=1 xyz
