insert into gcd (sor,kod,ap) values ("kept",1,-1)
