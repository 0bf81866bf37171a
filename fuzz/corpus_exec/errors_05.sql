select sor from gcd where nosuch=1
