insert into gcd (sorrend,sor) values (1 2)
