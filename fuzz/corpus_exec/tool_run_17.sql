insert into gcd (sorrend,sor) values (0,"0,S1,,,,,,,,,,,,-1,")
