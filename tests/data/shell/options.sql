-- kivsql: -gcd -csv -noheader -nullvalue NULL -cmd ".print from -cmd" -cmd "insert into gcd (sorrend, psz) values (1, 'x,y'); insert into gcd (sorrend) values (2)"
-- Options set the mode, header, NULL text; -cmd runs before the file.
select sorrend, psz from gcd order by sorrend;
.mode json
select sorrend, psz from gcd order by sorrend;
