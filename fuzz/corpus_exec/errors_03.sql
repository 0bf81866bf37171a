grant select on gcd
