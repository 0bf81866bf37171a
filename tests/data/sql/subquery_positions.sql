-- Errors inside a sub-query name their place in the whole statement, as
-- errors outside one do, also across lines and in a sub-query's own
-- sub-query.
create table t (k integer);
create table u (k integer);
insert into t values (1);
insert into u values (1);
select k from t where k in (select k from u where k = 99999999999999999999);
select k from t where k in (select k from u where
  k = 99999999999999999999);
select k from t where k = (select max(k)   from u where k in (select k from u where k = 1.2.3));
select k from t where k in (select k from u where k = );
select k from t where k in (select k from u where k = 1);
