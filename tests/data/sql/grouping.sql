-- GROUP BY and HAVING with the aggregates, aggregates without GROUP BY
-- (one row, also over no rows), NULL rules, DISTINCT inside aggregates,
-- result types, grouping a join, and errors.
create table sale (id integer, shop varchar(10), qty integer, price double);
insert into sale values (1, 'north', 3, 2.5);
insert into sale values (2, 'south', 1, 10);
insert into sale values (3, 'north', null, 4);
insert into sale values (4, null, 2, null);
insert into sale values (5, 'north', 3, 1.5);
insert into sale values (6, null, 5, 2);
-- groups in the order of their first row; NULL keys form one group
select shop, count(*) as n, count(qty) as nq, sum(qty) as s, min(price) as lo, max(price) as hi from sale group by shop;
select shop, avg(qty) as a, sum(price) as sp from sale group by shop order by shop;
select shop, count(distinct qty) as dq, sum(distinct qty) as sdq, avg(distinct qty) as adq from sale group by shop;
-- HAVING on an aggregate, on a key, and with an alias in ORDER BY
select shop, sum(qty) as total from sale group by shop having sum(qty) > 2 order by total desc;
select shop, count(*) as n from sale group by shop having shop = 'south' or count(*) > 2;
-- several keys; a key not selected still groups
select shop, qty, count(*) as n from sale group by shop, qty order by shop, qty;
select count(*) as n from sale group by qty order by n;
-- no GROUP BY: one row, also over no rows (COUNT 0, the others NULL)
select count(*) as n, sum(qty) as s, avg(price) as a, min(shop) as lo, max(shop) as hi from sale;
select count(*) as n, count(qty) as nq, sum(qty) as s, avg(qty) as a, min(qty) as lo from sale where id > 100;
select count(*) as n from sale where id > 100 group by shop;
-- arithmetic around aggregates and keys; AVG is always a double
select shop, sum(qty) * 10 + count(*) as v, avg(qty) as a from sale where qty is not null group by shop order by shop;
select max(qty) - min(qty) as spread, sum(price) / count(price) as mean from sale;
-- grouping a join
create table shop (name varchar(10), city varchar(10));
insert into shop values ('north', 'oslo');
insert into shop values ('south', 'rome');
insert into shop values ('east', 'kiev');
select s.city, count(x.id) as n, sum(x.qty) as q from shop s left join sale x on x.shop = s.name group by s.city order by s.city;
-- errors: a column outside GROUP BY, an unknown key, nested and misplaced aggregates, overflow
select shop, qty from sale group by shop;
select shop, count(*) from sale;
select count(*) from sale group by nosuch;
select sum(count(*)) from sale;
select id from sale where count(*) > 1;
select id from sale having id > 1;
create table big (v bigint);
insert into big values (9223372036854775807);
insert into big values (1);
select sum(v) as s from big;
-- GROUP BY positions of the select list, mixed with names; a position
-- names the column its item reads, also under an alias
drop table big;
select shop, count(*) as n from sale group by 1 order by shop;
select shop as s, qty, count(*) as n from sale group by 2, s order by s, qty;
select sale.shop, sum(qty) as q from sale group by 1 having sum(qty) > 3;
-- a position beyond the list, of an aggregate, of an expression, under *
select shop, count(*) from sale group by 3;
select shop, count(*) from sale group by 0;
select shop, count(*) from sale group by 2;
select shop, qty + 1 from sale group by 2;
select * from sale group by 1;
drop table sale;
-- GROUP BY expressions, written out or by position: a select item or a
-- HAVING part that computes the key has the key's value; a column used
-- outside such a part must be grouped itself
create table sale2 (shop varchar(10), qty integer, price double);
insert into sale2 values ('north', 3, 2.5);
insert into sale2 values ('South', 1, 10);
insert into sale2 values (null, null, 4);
insert into sale2 values ('north', 4, 1.5);
insert into sale2 values ('NORTH', 5, 2);
select upper(shop) as s, count(*) as n, sum(qty) as q from sale2 group by upper(shop) order by s;
select qty / 2 as h, count(*) as n from sale2 group by qty / 2 order by h;
select (qty / 2) * 10 + 1 as h, max(price) as p from sale2 group by qty / 2 having qty / 2 > 0 order by h;
select coalesce(shop, '-') as s, count(*) as n from sale2 group by 1 order by s;
select lower(shop) as s, qty > 3 as big, count(*) as n from sale2 where qty is not null group by lower(shop), 2 order by s, big;
-- errors: a column outside the key's expression, an aggregate as a key
select qty / 2 as h, qty from sale2 group by qty / 2;
select upper(shop) as s, count(*) from sale2 group by lower(shop);
select count(*) from sale2 group by count(*);
drop table sale2;
