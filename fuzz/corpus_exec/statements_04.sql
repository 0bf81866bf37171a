insert into gcd (sor,psz,kod,sorrend) values ('d', 'P1', 2, 2)
