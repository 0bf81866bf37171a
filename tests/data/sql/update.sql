-- kivsql: --changes
-- UPDATE with and without WHERE: every value computed from the row as it
-- was, constraints checked on the whole new row, indexes kept in order.
create table acc (id integer primary key, owner varchar(10) not null, bal integer, lim integer default 100);
create index acc_bal on acc (bal);
insert into acc (id, owner, bal) values (1, 'ann', 10);
insert into acc (id, owner, bal) values (2, 'bob', 20);
insert into acc (id, owner, bal) values (3, 'cid', null);
update acc set bal = bal + 5;
select id, bal from acc;
-- a swap reads both old values
update acc set bal = lim, lim = bal where id <> 3;
select id, bal, lim from acc;
update acc set owner = owner || '!', bal = id * 100 where bal = 100 and id = 2;
select id, owner, bal from acc;
update acc set bal = null where id = 99;
-- the index gives the new order
select id, bal from acc order by bal;
-- a key one row takes from another, and NOT NULL
update acc set id = 1 where id = 2;
update acc set owner = null where id = 1;
select id, owner, bal from acc;
-- errors of the statement
update acc set nosuch = 1;
update acc set bal = 1, bal = 2;
update acc bal = 1;
update acc set bal 1;
update acc set bal = ;
update acc set bal = 1 where;
update acc set bal = 1 where id = 1 extra;
update nosuch set bal = 1;
update acc set acc.bal = 7 where id = 3;
select id, bal from acc where id = 3;
-- parameters in the values and the condition
.param set :add 1000
.param set :who 3
update acc set bal = bal + :add, lim = :add where id = :who;
select id, bal, lim from acc where id = 3;
drop table acc;
-- sub-queries that read the row being updated, in SET and in WHERE,
-- qualified with the table's name (an unqualified name that the
-- sub-query's own table has is its own); one that reads the table itself
create table stock (k integer, qty integer, best integer);
create table moves (k integer, n integer);
insert into stock values (1, 0, 0);
insert into stock values (2, 0, 0);
insert into stock values (3, 0, 0);
insert into moves values (1, 5);
insert into moves values (1, 7);
insert into moves values (3, 2);
update stock set qty = (select sum(n) from moves where moves.k = stock.k), best = (select max(n) from moves m where m.k = k);
select k, qty, best from stock;
update stock set qty = -1 where exists (select * from moves where moves.k = stock.k and n > 6);
select k, qty from stock;
update stock set best = (select count(*) from stock s where s.k < stock.k) where k in (select k from moves);
select k, best from stock;
-- a sub-query over the table being updated sees it as the statement found
-- it, not the rows the statement has changed already
update stock set qty = (select max(s.best) from stock s where s.k <> stock.k), best = 10 * k;
select k, qty, best from stock;
drop table stock;
drop table moves;
