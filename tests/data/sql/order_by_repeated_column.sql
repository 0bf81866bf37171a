-- kivsql: -noheader
-- ORDER BY numbers name output columns: a column selected twice sorts by
-- each of its numbers with that number's own direction.
create table t (a integer, b integer);
insert into t values (6, 1);
insert into t values (0, 2);
select a, a from t order by 1, 2 desc;
select a, b, a from t order by 1, 3 desc;
select b, a, a from t order by 3 desc, 2;
select b, a, a from t order by 3, 2 desc;
-- A name and a number of the same column, each with its own direction.
select a, a from t order by a, 2 desc;
-- An expression named like a column it is not: its number sorts by it.
select a, -a as a from t order by 2;
-- The same over a derived table's column.
select x, x from (select a as x from t) d order by 1, 2 desc;
