insert into gcd (kod) values (-2147483649)
