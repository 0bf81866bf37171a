-- A column without alias is headed by its select item as written (blanks
-- and case kept, a statement over several lines too); an alias or a plain
-- column keeps its name; a list with `*` keeps the engine's names.
create table t (a integer, b varchar(5));
insert into t values (1, 'xy'), (2, 'z');
select upper(b), count(*) from t where a = 1 group by b;
select a, a + 1,   b || 'q'   from t where a = 1;
select count(*);
select a as n, - a from t where a = 2;
select (select max(a) from t), 3 limit 1;
select distinct top 1 a * 10, 'it''s' from t;
select
  a + 1,
  SUM(a)
from t group by a order by 1;
select a + 1 from t where a = 1 union select a * 5 from t where a = 1;
.mode line
select b || '!' from t where a = 2;
