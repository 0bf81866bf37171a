select top 99999999999999999999 sor from gcd
