insert into gcd (sor,psz,kod,sorrend) values ('e', null, 1, 0)
