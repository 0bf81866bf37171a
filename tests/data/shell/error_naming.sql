-- kivsql: -gcd
-- An error names the statement's number in the input and the line its first
-- token stands on; the position in the message counts from the statement.
select sor from gcd;

select nosuch from gcd;
select psz from gcd; select nosuch2 from gcd;
/* a comment
   over lines */ select
  sor
  from gcd
  order nosuch;
-- the last statement, without a ';'
select sor from
