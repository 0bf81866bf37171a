insert into gcd (sorrend,sor) values (2,"2,P2,20.0000,90.0000,50.5,,,,,,,,,-2,")
