select 'unterminated from gcd;
select sor from gcd;
