select distinct psz from gcd
