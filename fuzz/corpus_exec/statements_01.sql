insert into gcd (sor,psz,kod,sorrend) values ('a;1', 'P1', 1, 3)
