insert into gcd (sor,psz,kod,sorrend) /* a ; in a comment */ values ('c', null, 1, 1)
