insert into gcd valuez (1,2)
