insert into gcd (sor,psz,hz,zi,tf,tv,ap,kod) values ("2,P2,20.0000,90.0000,50.5,,,,,,,,,-2,","P2",20.0000,90.0000,50.5,null,-2,0)
