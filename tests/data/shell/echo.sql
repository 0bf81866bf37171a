-- kivsql: -gcd -echo
-- Each statement and command is printed before what it prints.
insert into gcd (sorrend) values (1);
select sorrend
  from gcd;
.print done
.echo off
select 'quiet' as q from gcd;
