insert into gcd (sor,psz,hz,zi,tf,tv,ap,kod) values ("0,S1,,,,,,,,,,,,-1,","S1",null,null,null,null,-1,0)
