insert into gcd (sor,psz,kod,sorrend) values ("b -- 2", 'p1', 1, null)
