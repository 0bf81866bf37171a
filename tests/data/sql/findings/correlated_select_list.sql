-- A sub-query reads the row of the statement around it in its select list
-- as it does in its WHERE: the outer column is a value of the current row.
create table t (a integer, b integer);
create table u (a integer, b integer);
insert into t values (1, 2);
insert into u values (1, 3);
select x.a as a from t x where exists (select x.a from u y);
select x.a as a from t x where x.b in (select x.b from u y);
select x.a as a, (select max(x.b + y.b) from u y) as m from t x;
