insert into gcd (sor,psz,hz,zi,tf,tv,ap,kod) values ("4,S2,,,,,,,,,,,,-1,","S2",null,null,null,null,-1,1)
