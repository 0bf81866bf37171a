-- kivsql: --changes
-- Several rows in one VALUES (all or nothing), and LIMIT n [OFFSET m]
-- beside TOP; LIMIT stays a name where no number follows it.
create table t (a integer primary key, b varchar(5));
insert into t values (1, 'x'), (2, 'y'), (3, null), (4, 'w');
insert into t (b, a) values ('m', 7), ('n', 8);
select * from t where a > 3;
-- the second row breaks the key: the first is taken back
insert into t values (5, 'p'), (1, 'q');
select count(*) as n from t;
insert into t values (5, 'p'), (6);
insert into t values (5, 'p'),;
select a from t order by a desc limit 2;
select a from t order by a limit 2 offset 1;
select a from t limit 0;
select a from t order by a limit 3 offset 10;
select a from t where a > 1 order by a limit 10 offset 3;
select b, count(*) as n from t where b is not null group by b order by b limit 2;
select 5 as v limit 1;
select count(*) as n limit 1 offset 1;
-- after a set operation the LIMIT cuts the combined rows
select a from t where a < 3 union select a from t where a > 6 order by a limit 2 offset 1;
select a from (select a from t order by a limit 3) q order by a limit 5 offset 2;
-- a name, as before: the table's alias and an item's alias
select limit.a from t limit where a = 2;
select a limit from t where a = 4;
select top 1 a from t limit 1;
select a from t limit 99999999999999999999;
select a from t limit 1 offset x;
