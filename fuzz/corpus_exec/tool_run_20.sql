insert into gcd (sorrend,sor) values (1,"1,P1, 10.0005, 89.5959,   105.304,   105.304,,,,,,,,-2")
