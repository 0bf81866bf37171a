select sor
  from gcd
  order sorrend
