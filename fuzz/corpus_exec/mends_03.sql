insert into gcd (sor,psz,hz,kod,sorrend) values ('c', 'QF9Y2JSE', null, 4, 3)
