insert into gcd (sorrend,sor) values (5,"5,P3,135.0000,,,,,,,,,,,-2")
