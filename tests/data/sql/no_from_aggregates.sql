-- A SELECT without FROM reads one row: aggregates over it, that row
-- filtered by WHERE (then the aggregates of no rows), HAVING on its one
-- group, and such a SELECT as a derived table.
select count(*) as n;
select - max(-76) as a, -15 as b, count(*) + 1 as c;
select count(*) as n, sum(3) as s, avg(4) as a, min('a') as lo, max(2.5) as hi, count(null) as nn;
select count(*) as n, sum(3) as s, min('a') as lo where 1 = 0;
select count(*) as n where 2 > 1;
select distinct count(*) * 7 + 1 as v;
select count(*) as n having count(*) = 1;
select count(*) as n having count(*) > 1;
select c + 1 as d from (select count(*) as c) q;
select sum(count(*)) as s;
