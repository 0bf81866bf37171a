select id, sorrend from gcd
