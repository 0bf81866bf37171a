-- kivsql: -gcd
-- UTF-8 in, the engine's code page inside, UTF-8 out.
insert into gcd (sorrend) values (0);
select upper('árvíztűrő tükörfúrógép') as "Hosszú ő" from gcd;
insert into gcd (sorrend, psz) values (1, 'Ősz Éva – „idézet”');
select psz, lower(psz) as kicsi from gcd where sorrend = 1;
.mode box
select psz as név from gcd where sorrend = 1;
.mode json
select psz as név from gcd where sorrend = 1;
.mode list
select psz from gcd where psz = 'Ősz Éva – „idézet”';
-- Characters Windows-1250 cannot hold are refused, never turned into '?'.
select 'a
  b 中文' from gcd;
insert into gcd (sorrend, psz) values (2, 'ã');
select 'x' from gcd where psz = '😀';
.param set :p 'ñ'
select sorrend from gcd;
