insert into gcd (sor,psz,hz,kod,sorrend) values ('a', 'QF9Y2JSE', 123, 3, 2)
