-- Derived tables: FROM (SELECT ...) alias, grouped, joined, aggregated
-- over, and their errors (no alias; a failing sub-query inside 10303).
create table t (a integer, b varchar(5));
insert into t values (1, 'x');
insert into t values (2, 'y');
insert into t values (3, 'x');
select * from (select a, b from t where a > 1) as s;
select s.b, s.n from (select b, count(*) as n from t group by b) s order by s.b;
select u.a, v.n from t u join (select b, count(*) as n from t group by b) v on u.b = v.b;
select max(n) as m from (select b, count(*) as n from t group by b) z;
-- the outer statement's parameters reach the sub-query
.param set :lim 1
select s.a from (select a from t where a > :lim) s where s.a < 2 + :lim;
select * from (select a from t) ;
select * from (select nosuch from t) q;
