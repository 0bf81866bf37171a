-- An alias in the select list names its item only: a column of the same
-- name stays that column in the select list, WHERE and HAVING. An alias no
-- column carries still stands for its field in WHERE; ORDER BY looks at the
-- aliases first.
create table t (a integer, b integer);
insert into t values (6, 1);
insert into t values (0, 2);
select a as b, b from t;
select a as b, b as a from t;
select x.a as b, x.b from t x;
select a as b, b + 0 as c from t;
select a as b from t where b = 1;
select a as b from t where b = 2 or a = 6;
select * from (select a as b, b from t) d;
select a as k from t where k = 6;
select a as b, count(*) as n from t group by a having b > 1;
select a as k, count(*) as n from t group by a having k > 1;
select -a as a from t order by a;
select a as b from t order by b desc;
select b from t order by a;
