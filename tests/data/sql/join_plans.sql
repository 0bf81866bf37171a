-- Joins of several tables planned as a whole: the plan EXPLAIN shows, and
-- the rows in the order of the FROM list (the first item's rows first, each
-- with its matches in the next item's order), whatever order the plan takes.
create table p (pa integer, pb integer, px varchar(5));
create table q (qa integer, qb integer, qx varchar(5));
create table r (ra integer, rb integer, rx varchar(5));
create table s (sa integer, sb integer, sx varchar(5));
create table u (ua integer, ub integer, ux varchar(5));
insert into p values (8, 0, 'p1');
insert into p values (4, 1, 'p2');
insert into p values (9, 0, 'p3');
insert into q values (3, 4, 'q1');
insert into q values (1, 8, 'q2');
insert into q values (1, 4, 'q3');
insert into r values (1, 1, 'r1');
insert into r values (2, 1, 'r2');
insert into r values (2, 3, 'r3');
insert into s values (5, 2, 's1');
insert into s values (6, 9, 's2');
insert into s values (7, 2, 's3');
insert into u values (0, 7, 'u1');
insert into u values (0, 5, 'u2');
insert into u values (0, 5, 'u3');
-- a chain p-q-r-s-u narrowed in its middle: the plan starts there and
-- follows the equalities, taking the earlier FROM item on a tie
explain select px, qx, rx, sx, ux from u, s, r, q, p where pa = qb and qa = rb and ra = sb and sa = ub and ra = 2;
select px, qx, rx, sx, ux from u, s, r, q, p where pa = qb and qa = rb and ra = sb and sa = ub and ra = 2;
-- closed into a cycle: the last step looks up by both of its equalities
explain select px, qx, rx, sx, ux from u, s, r, q, p where pa = qb and qa = rb and ra = sb and sa = ub and ra = 2 and ua = pb;
select px, qx, rx, sx, ux from u, s, r, q, p where pa = qb and qa = rb and ra = sb and sa = ub and ra = 2 and ua = pb;
-- an item narrowed by "field = constant" goes before one that is only filtered
explain select sx, rx from s, r where ra = sb and sx <> 's2' and ra = 2;
select sx, rx from s, r where ra = sb and sx <> 's2' and ra = 2;
-- a plan that starts at the first item reads it row by row; each row's
-- matches still come in FROM order
select rx, ux, sx from r, u, s where ra = 2 and sa = ub and ra = sb;
-- a condition over two items that is no equality is tested once both are bound
explain select rx, sx from r, s where ra < sb and sx <> 's2';
select rx, sx from r, s where ra < sb and sx <> 's2';
-- no condition connects the items: a cross product, as asked
explain select rx, ux from r, u where ra = 1;
select rx, ux from r, u where ra = 1;
-- an outer join stays one item of the list; its rows keep their own order
explain select px, qx, rx from p left join q on pa = qb, r where qa = rb and ra = 2;
select px, qx, rx from p left join q on pa = qb, r where qa = rb and ra = 2;
-- a condition that reads no item holds for every row or for none
select px, qx from p, q where pa = qb and 1 = 0;
-- one table under two names
select a.rx, b.rx from r a, r b where a.rb = b.ra and a.ra = 1;
-- keys: NULL meets nothing, numbers of two types meet by value
create table n1 (k integer, v varchar(3));
create table n2 (k2 double, w varchar(3));
insert into n1 values (null, 'a');
insert into n1 values (1, 'b');
insert into n1 values (2, 'c');
insert into n2 values (null, 'x');
insert into n2 values (2.0, 'y');
insert into n2 values (1.0, 'z');
insert into n2 values (2.5, 'q');
select v, w from n2, n1 where k = k2;
-- inner joins written with JOIN ... ON are planned like a list joined by WHERE
explain select px, qx, rx from q join p on pa = qb join r on qa = rb where ra = 2;
select px, qx, rx from q join p on pa = qb join r on qa = rb where ra = 2;
-- an ON still sees only the tables of its own join
select px from p, q join r on pa = rb;
-- EXPLAIN takes a query only
explain insert into p values (1, 2, 'x');
