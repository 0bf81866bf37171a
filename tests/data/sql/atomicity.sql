-- kivsql: --changes
-- An UPDATE, or a DELETE without delete events, is all or nothing: when one
-- row fails, the rows it changed before are as they were, indexes included.
-- INSERT ... SELECT keeps the rows it could copy.
create table acc (id integer primary key, code varchar(5) unique, bal integer not null);
create index acc_bal on acc (bal desc);
insert into acc values (1, 'a', 10);
insert into acc values (2, 'b', 20);
insert into acc values (3, 'c', 30);
insert into acc values (4, 'd', 40);
-- UPDATE: the third row takes a code the fourth still holds
update acc set bal = bal + 1, code = case when id = 3 then 'd' else code || 'x' end;
select * from acc;
-- UPDATE: the third row would be NULL in a NOT NULL column
update acc set bal = case when id = 3 then null else bal * 2 end;
select * from acc;
-- the indexes lead to the old rows, and the unique keys are free again
select id from acc where code = 'a';
select id from acc where code = 'ax';
select id, bal from acc order by bal desc;
insert into acc values (5, 'ax', 11);
-- INSERT ... SELECT copies what it can: the row that fails is listed in
-- the error, the other three stay
insert into acc select id + 10, case when id = 3 then 'b' else code || 'y' end, bal from acc where id < 5;
select count(*) as n from acc;
select id from acc where code = 'ay';
delete from acc where id > 10;
-- DELETE, then the same statements that now succeed
delete from acc where id = 5;
update acc set bal = bal + 1 where id >= 3;
insert into acc select id + 10, code || 'y', bal from acc;
select * from acc order by id;
-- inside a transaction the failed statement is undone and the transaction
-- goes on; ROLLBACK then restores the rest
start transaction;
delete from acc where id > 10;
update acc set bal = case when id = 4 then null else 0 end;
select id, bal from acc;
rollback;
select count(*) as n from acc;
drop table acc;
