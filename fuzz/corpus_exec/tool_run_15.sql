delete from GCD
