insert into gcd (sorrend,sor) values (4,"4,S2,,,,,,,,,,,,-1,")
