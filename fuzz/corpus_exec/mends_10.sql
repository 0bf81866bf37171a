insert into gcd (kod) values (9999999999)
