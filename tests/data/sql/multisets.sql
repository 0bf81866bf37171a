-- Rows of a multiset are used up one by one: each right row of INTERSECT
-- ALL or EXCEPT ALL answers for one left row only. Groups are told apart by
-- value, not by hash: 1.5 and 1.5000009536743166 hash alike.
create table ma (k integer);
create table mb (k integer);
insert into ma values (2);
insert into ma values (2);
insert into ma values (3);
insert into mb values (2);
select k from ma intersect all select k from mb;
select k from ma except all select k from mb order by 1;
select k from mb intersect all select k from ma;
select k from mb except all select k from ma;
create table g (v double, w integer);
insert into g values (1.5, 1);
insert into g values (1.5000009536743166, 2);
insert into g values (1.5, 3);
select count(*) as n, sum(w) as s from g group by v order by 1;
select count(*) as n from g group by v, w order by 1;
