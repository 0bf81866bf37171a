-- kivsql: --gcd --changes
-- One conversion run as the tool sends it: the table is emptied, filled
-- with one statement per kept journal line, read station by station, then
-- emptied and refilled with the converted lines, which come back in journal
-- order.
delete from gcd;
insert into gcd (sor,psz,hz,zi,tf,tv,ap,kod) values ("0,S1,,,,,,,,,,,,-1,","S1",null,null,null,null,-1,0);
insert into gcd (sor,psz,hz,zi,tf,tv,ap,kod) values ("1,P1,10.0000,89.5959,105.321,105.287,,,,,,,,-2,","P1",10.0000,89.5959,105.321,105.287,-2,0);
insert into gcd (sor,psz,hz,zi,tf,tv,ap,kod) values ("2,P2,20.0000,90.0000,50.5,,,,,,,,,-2,","P2",20.0000,90.0000,50.5,null,-2,0);
insert into gcd (sor,psz,hz,zi,tf,tv,ap,kod) values ("3,P1,190.0010,270.0001,105.287,105.321,,,,,,,,-2,","P1",190.0010,270.0001,105.287,105.321,-2,0);
insert into gcd (sor,psz,hz,zi,tf,tv,ap,kod) values ("4,S2,,,,,,,,,,,,-1,","S2",null,null,null,null,-1,1);
insert into gcd (sor,psz,hz,zi,tf,tv,ap,kod) values ("5,P3,45.0000,,,,,,,,,,,-2,","P3",45.0000,null,null,null,-2,1);
insert into gcd (sor,psz,hz,zi,tf,tv,ap,kod) values ("6,P3,225.0000,,,,,,,,,,,-2,","P3",225.0000,null,null,null,-2,1);
select sor from gcd where kod=0 and AP=-1;
select distinct psz from gcd where kod=0 and AP=-2;
select * from GCD where kod=0 and AP=-2 and psz="P1";
select * from GCD where kod=0 and AP=-2 and psz="P2";
select sor from gcd where kod=1 and AP=-1;
select distinct psz from gcd where kod=1 and AP=-2;
select * from GCD where kod=1 and AP=-2 and psz="P3";
delete from GCD;
insert into gcd (sorrend,sor) values (5,"5,P3,135.0000,,,,,,,,,,,-2");
insert into gcd (sorrend,sor) values (0,"0,S1,,,,,,,,,,,,-1,");
insert into gcd (sorrend,sor) values (2,"2,P2,20.0000,90.0000,50.5,,,,,,,,,-2,");
insert into gcd (sorrend,sor) values (4,"4,S2,,,,,,,,,,,,-1,");
insert into gcd (sorrend,sor) values (1,"1,P1, 10.0005, 89.5959,   105.304,   105.304,,,,,,,,-2");
select sor from GCD order by sorrend;
-- The IDs go on after the deletes.
select id, sorrend from gcd;
