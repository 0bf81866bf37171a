-- A sub-query stands where a condition does, in a join's ON too.
create table t (a integer, b integer);
create table u (a integer, b integer);
insert into t values (1, 2);
insert into u values (1, 3);
select x.a as a, y.b as b from t x join u y on x.a in (select a from u);
select x.a as a, y.b as b from t x left join u y on exists (select 1 from u z where z.a = x.b);
-- Every kind of join, with and without an equality beside the sub-query:
-- ON is tested per pair, and a row of a kept side that no pair passes
-- comes once, with NULLs.
create table p (a integer, b integer);
create table q (a integer, b integer);
create table r (a integer);
insert into p values (1, 2);
insert into p values (2, 3);
insert into p values (3, null);
insert into q values (1, 10);
insert into q values (2, 20);
insert into q values (4, 40);
insert into r values (2);
insert into r values (3);
select x.a as xa, y.b as yb from p x join q y on x.a = y.a and y.b in (select a * 10 from r);
select x.a as xa, y.a as ya from p x left join q y on x.a = y.a and y.b in (select a * 10 from r);
select x.a as xa, y.a as ya from p x right join q y on x.a = y.a and x.a in (select a from r) order by ya;
select x.a as xa, y.a as ya from p x left join q y on x.a = y.a and exists (select 1 from r z where z.a = x.b) and x.a < 3;
-- No equality: the pairs of a FULL join go through the sub-query, which
-- reads both rows (the left one in its select list).
select coalesce(x.a, y.a) as k, x.a as xa, y.a as ya from p x full join q y on y.a in (select x.b - 1 from r z where z.a = x.b) order by k;
select x.a as xa, y.a as ya from p x join q y on y.a in (select x.b - 1 from r z where z.a = x.b) order by xa;
-- NOT EXISTS reading the right row: kept with the pair in an outer join,
-- a filter of the right table in an inner one.
select x.a as xa, y.a as ya from p x left join q y on not exists (select 1 from r z where z.a = y.a) and y.a = x.a;
select x.a as xa, y.a as ya from p x join q y on x.a = y.a and not exists (select 1 from r z where z.a = y.a);
-- A join inside a correlated sub-query: its ON reads the outer row, itself
-- and through a sub-query of its own.
select x.a as xa from p x where exists (select 1 from q y join r z on z.a = y.a and z.a = x.b);
select x.a as xa from p x where exists (select 1 from q y join r z on z.a = y.a and z.a in (select x.b from r w));
select x.a as xa from p x where exists (select 1 from q y join r z on z.a = y.a and z.a in (select x.b from r w) where y.b in (select b from q where b > x.a));
