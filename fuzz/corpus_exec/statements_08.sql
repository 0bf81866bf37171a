select sor, sorrend from gcd order by sorrend desc
