-- kivsql: -noheader
-- ORDER BY numbers name output columns: a column selected twice sorts by
-- each of its numbers with that number's own direction.
create table t (a integer, b integer);
insert into t values (6, 1);
insert into t values (0, 2);
select a, a from t order by 1, 2 desc;
select a, b, a from t order by 1, 3 desc;
select b, a, a from t order by 3 desc, 2;
