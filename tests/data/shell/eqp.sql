-- .eqp: each query's plan (as EXPLAIN gives it) before its rows; other
-- statements and an EXPLAIN written out print as they always do.
create table a (k integer, v varchar(3));
create table b (k2 integer, w varchar(3));
insert into a values (1, 'x');
insert into a values (2, 'y');
insert into b values (2, 'z');
.eqp on
select v, w from b, a where k = k2 and w = 'z';
.param set :n 1
select v from a where k = :n;
insert into a values (3, 'q');
explain select v from a;
.eqp off
select v, w from b, a where k = k2;
.eqp
.eqp maybe
