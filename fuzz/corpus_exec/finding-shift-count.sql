-- Run with: kivsql --gcd
insert into gcd (sor) values ('x');
select 1 shl 64, 1 shl -1, -1 shr 70, 1 shl 63 from gcd;
