select id, sor from gcd
