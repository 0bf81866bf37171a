insert into gcd (sor,psz,hz,zi,tf,tv,ap,kod) values ("6,P3,225.0000,,,,,,,,,,,-2,","P3",225.0000,null,null,null,-2,1)
