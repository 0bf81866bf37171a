-- A sub-query reads the row of the statement around it in its select list
-- as it does in its WHERE: the outer column is a value of the current row.
create table t (a integer, b integer);
create table u (a integer, b integer);
insert into t values (1, 2);
insert into u values (1, 3);
select x.a as a from t x where exists (select x.a from u y);
select x.a as a from t x where x.b in (select x.b from u y);
select x.a as a, (select max(x.b + y.b) from u y) as m from t x;
-- Several outer rows: the sub-query runs again for each, not once for the
-- first as it would if it read nothing of the outer row.
create table v (a integer, b integer);
create table w (c integer);
insert into v values (1, 2);
insert into v values (2, 3);
insert into v values (3, null);
insert into u values (5, 6);
insert into w values (1);
insert into w values (7);
select x.a as a from v x where 3 in (select x.b from u y);
select x.a as a from v x where 3 not in (select x.b from u y);
select x.a as a, (select x.b from u y where y.a = 1) as b from v x;
select x.a as a from v x where exists (select x.a from u y where y.a > x.a + 2);
select x.a as a from v x where exists (select x.a from v y where y.a = 99);
-- Unqualified, an alias of it read in the sub-query's WHERE, and in both
-- branches of a UNION.
select c from w where 7 in (select c from u y);
select x.a as a from v x where exists (select x.b as q from u y where q = 3);
select x.a as a from v x where 2 in (select x.b from u y union select y.b from u y);
