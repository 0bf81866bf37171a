-- A sub-query stands where a condition does, in a join's ON too.
create table t (a integer, b integer);
create table u (a integer, b integer);
insert into t values (1, 2);
insert into u values (1, 3);
select x.a as a, y.b as b from t x join u y on x.a in (select a from u);
select x.a as a, y.b as b from t x left join u y on exists (select 1 from u z where z.a = x.b);
