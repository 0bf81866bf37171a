-- DISTINCT over an integer column widened by COALESCE or CASE with an
-- integer literal: the stored 2 and the literal 2 are one value, and UNION,
-- GROUP BY and COUNT(DISTINCT) already treat them so.
create table t (a integer);
insert into t values (2);
insert into t values (null);
select distinct coalesce(a, 2) as v from t;
select distinct case when a is null then 2 else a end as v from t;
select count(distinct coalesce(a, 2)) as n from t;
-- NULLs from two branches of one CASE over an integer column are one value
-- for DISTINCT as well.
create table n (a integer, c varchar(5));
insert into n values (null, 'x');
insert into n values (null, null);
select distinct case when c is null then a * 1 else a - a end as v from n;
select distinct case when c is null then a else a + 1 end as v from n;
