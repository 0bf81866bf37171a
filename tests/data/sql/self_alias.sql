-- A table named as itself and under an alias in one FROM: a qualifier
-- names the instance known by exactly that name. An output alias equal to
-- a column name leaves that column unambiguous in the select list, WHERE,
-- GROUP BY and HAVING of a join or a grouping.
create table tab0 (col0 integer, col1 integer);
insert into tab0 values (1, 10);
insert into tab0 values (2, 20);
create table tab1 (col0 integer, col2 integer);
insert into tab1 values (5, 50);
insert into tab1 values (6, 60);
select tab0.col0 as a, cor0.col0 as b from tab0, tab0 as cor0 where tab0.col1 = 10 and cor0.col1 = 20;
select cor0.col2 as a, tab1.col2 as b from tab0, tab1 as cor0 cross join tab1 where tab0.col0 = 1 and cor0.col0 = 5 and tab1.col0 = 6;
select tab0.*, cor0.col1 from tab0, tab0 as cor0 where tab0.col0 = 2 and cor0.col0 = 1;
select - tab0.col1 as n from tab0, tab0 as cor0 where cor0.col0 = 1 order by n;
select cor0.col1 as col2, col2 from tab0 as cor0, tab1 where tab1.col0 = 5 and cor0.col0 = 1;
select tab0.col1 * 2 as col1 from tab0, tab1 where col1 = 20 and tab1.col0 = 5;
-- a table's own name still reaches its aliased instance when no instance bears that name
select tab1.col0 as k from tab1 c where c.col2 = 60;
select tab1.col0 as k from tab0, tab1 c where c.col2 = 60 and tab0.col0 = 1;
-- grouping by a column an output alias also names
select - col0 as col0 from tab0 group by col0;
select cor0.col1 + cor0.col1 as col1 from tab0 as cor0 group by col1;
select cor0.col0 as col1, count(*) as n from tab0 as cor0 group by cor0.col1, cor0.col0;
select col0 * 10 as col0 from tab0 group by col0 having col0 > 1;
-- still ambiguous: two instances answer the name alike
select col0 from tab0, tab0 as cor0;
select tab0.col0 from tab0 a, tab0 b;
-- still not grouped: the alias names a computed value, the column is not a key
select col0 + 1 as col1 from tab0 group by col1;
-- a column inside COALESCE is grouped or not whatever comes before it
select coalesce(21, col0) as c from tab0 group by col0;
select coalesce(29, col1) as c from tab0 group by col0;
