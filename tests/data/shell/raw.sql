-- kivsql: -gcd -encoding raw
-- Raw bytes pass both ways unchanged: Windows-1250 text in, the same out.
insert into gcd (sorrend) values (1);
select upper('árvíztûrõ') as u from gcd;
select 'Ã¡' as a from gcd;
