-- kivsql: --changes
-- ALTER TABLE ... ADD / DROP [COLUMN] keep the rows (a new column takes its
-- DEFAULT, else NULL), RENAME TABLE and ALTER TABLE ... RENAME TO move a
-- table with its rows and indexes; and the errors of all of them.
create table p (id autoinc, name varchar(10) not null, kod integer);
create index p_kod on p (kod);
insert into p (name, kod) values ('a', 3);
insert into p (name, kod) values ('b', 1);
insert into p (name, kod) values ('c', 2);
delete from p where name = 'b';
alter table p add column note varchar(20) default 'none';
alter table p add w double;
alter table p add flag integer not null default 7;
select * from p;
insert into p (name, kod) values ('d', 0);
select name, kod, note, flag from p order by kod;
update p set w = 1.5 where name = 'a';
alter table p drop column note;
alter table p drop w;
select * from p;
-- the sequence and the NOT NULL of an old column survive; the new NOT NULL holds
insert into p (name, kod) values ('e', 9);
insert into p (kod) values (9);
insert into p (name, flag) values ('f', null);
select id, name, kod, flag from p order by kod;
.schema p
-- renames
rename table p to q;
alter table q rename to r;
rename r to R2;
select name from r2 where kod = 9;
select * from p;
.tables
-- errors
alter table r2 add name integer;
alter table r2 add k integer primary key;
alter table r2 add k integer unique;
alter table r2 add k autoinc;
alter table r2 add k integer not null;
alter table r2 drop kod;
alter table r2 drop nosuch;
alter table nosuch add k integer;
alter table r2 add k nosuchtype;
alter table r2 add;
alter table r2 modify k integer;
alter table r2 rename q;
rename r2 to r2x extra;
rename nosuch to x;
create table other (o integer);
rename r2 to other;
alter table other drop o;
-- a new NOT NULL column without DEFAULT is fine on an empty table
create table e (a integer);
alter table e add b integer not null;
insert into e (a) values (1);
select * from e;
-- inside a transaction, a rollback undoes the change of columns
insert into other values (5);
start transaction;
alter table other add extra varchar(5) default 'x';
select * from other;
rollback;
select * from other;
drop table r2;
drop table other;
drop table e;
