-- kivsql: --changes
-- START TRANSACTION, COMMIT and ROLLBACK: a rollback puts back every row,
-- the order of every index, the auto-increment values, and the tables
-- created, dropped or renamed since the start; a commit keeps everything.
create table acc (id autoinc, owner varchar(10) not null, bal integer);
create unique index acc_owner on acc (owner);
create index acc_bal on acc (bal desc);
insert into acc (owner, bal) values ('ann', 10);
insert into acc (owner, bal) values ('bob', 20);
insert into acc (owner, bal) values ('cid', 30);
delete from acc where owner = 'bob';
create table kept (x integer);
insert into kept values (1);
create table moved (y integer);
insert into moved values (2);
start transaction;
insert into acc (owner, bal) values ('dan', 40);
update acc set bal = bal * 100 where owner = 'ann';
delete from acc where owner = 'cid';
create index acc_id on acc (id);
drop index acc_bal;
drop table kept;
rename table moved to kept;
create table fresh (z integer);
insert into fresh values (3);
select id, owner, bal from acc;
select * from kept;
rollback;
-- rows in their first order, the index order as before, the unique index
-- still refusing, the sequence where it was
select id, owner, bal from acc;
select owner from acc order by bal desc;
insert into acc (owner, bal) values ('eve', 50);
select id, owner from acc where owner = 'eve';
insert into acc (owner, bal) values ('ann', 1);
select * from kept;
select * from moved;
select * from fresh;
.tables
-- a commit keeps; the next rollback goes back only to it
start transaction;
update acc set bal = 0 where owner = 'eve';
commit work;
start transaction;
delete from acc;
rollback work;
select id, owner, bal from acc;
-- a failing statement leaves the transaction open; its rows before the
-- failure and every earlier statement stay until the rollback
start transaction;
insert into acc (owner, bal) values ('fay', 60);
update acc set owner = 'ann' where owner = 'eve';
insert into acc (owner) values (null);
select owner from acc;
rollback;
select owner from acc;
-- misuse
commit;
rollback;
start transaction;
start transaction;
rollback;
start;
start work;
commit transaction;
rollback acc;
drop table acc;
drop table kept;
drop table moved;
-- definitions go back with the rows: an index on a column the transaction
-- added, and then the table with its committed rows dropped as well
create table dd (k integer, v integer);
insert into dd values (1, 10);
start transaction;
alter table dd add column w integer;
create index dd_w on dd (w);
rollback;
insert into dd values (2, 20);
select * from dd;
start transaction;
alter table dd add column w integer;
create index dd_w on dd (w);
drop table dd;
rollback;
select * from dd;
drop table dd;
