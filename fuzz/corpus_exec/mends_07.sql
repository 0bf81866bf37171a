insert into gcd (sor) values ('d') ('e')
