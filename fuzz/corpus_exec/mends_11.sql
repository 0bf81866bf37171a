insert into gcd (kod) values (4294967295)
