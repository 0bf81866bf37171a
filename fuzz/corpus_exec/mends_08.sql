select sor from gcd where kod=3 order by sor xyz
