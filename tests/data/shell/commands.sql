-- kivsql: -gcd
-- The remaining dot commands.
.tables
.schema
.schema gcd
.schema nosuch
.print a  "b  c" 'd'
.changes on
insert into gcd (sorrend) values (1);
delete from gcd;
.changes off
insert into gcd (sorrend) values (2);
.timer on
select sorrend from gcd;
.timer off
  .print indented command
.headers
.nosuch
-- Inside a statement a line that starts with '.' is SQL.
select 'text
.print not a command' as t from gcd;
select 'before quit' as b from gcd;
.quit
select 'after quit' as a from gcd;
