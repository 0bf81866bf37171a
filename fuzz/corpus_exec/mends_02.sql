insert into gcd (sor,psz,hz,kod,sorrend) values ('b', 'AY1J62WN', 190.001, 3, 1)
