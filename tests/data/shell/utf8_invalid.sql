-- kivsql: -gcd
-- Bytes that are not UTF-8 are refused with their value.
insert into gcd (sorrend) values (1);
select 'ÿ' from gcd;
select 'ok' as ok from gcd;
