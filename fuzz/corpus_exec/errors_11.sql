insert into gcd (sorrend,sor) values (,"x")
