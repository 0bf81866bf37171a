-- kivsql: --changes
-- CREATE [UNIQUE] INDEX with ASC, DESC and NOCASE columns, the order an
-- index gives, a unique index refusing duplicates, DROP INDEX in its three
-- forms, and the errors of both statements.
create table t (k integer, name varchar(10), v double);
insert into t values (1, 'b', 0.5);
insert into t values (2, 'A', 1.5);
insert into t values (3, 'c', 1.5);
insert into t values (4, 'a', 2.5);
create index t_name on t (name nocase, k desc);
create unique index t_k on t (k);
create index t_v on t (v nocase desc);
.schema t
select k, name from t order by name nocase, k desc;
select k from t order by v desc, k;
insert into t values (4, 'd', 0);
insert into t values (5, 'd', 0);
select k, name from t where k >= 4;
-- a unique index cannot be built over duplicate values
create unique index t_v_unique on t (v);
create index t_k on t (name);
create index t_x on t (nosuch);
create index t_x on nosuch (k);
create index on t (k);
create index t_x t (k);
create index t_x on t k;
create index t_x on t (k;
create unique t_x on t (k);
create index t_x on t (k asc desc);
-- dropped by name, by table.name and with ON
create table u (k integer);
create index u_k on u (k);
drop index t_v;
drop index t.t_name;
drop index u_k on u;
.schema
drop index t_v;
drop index if exists t_v;
drop index nosuch.t_k;
-- the same index name on two tables needs its table
create index same on t (k);
create index same on u (k);
drop index same;
drop index u.same;
drop index same;
.schema
-- the unique index still refuses a duplicate after the others went
insert into t values (1, 'z', 0);
drop table u;
drop table t;
