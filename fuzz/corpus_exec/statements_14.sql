insert into gcd (sor) values ('last, without a semicolon')
