select sor from gcd order by nosuch
