-- kivsql: --changes
-- CREATE TABLE with the engine's type names and the usual ones, NOT NULL,
-- DEFAULT, PRIMARY KEY and UNIQUE; DROP TABLE; what .tables and .schema
-- show of tables made by SQL; the errors of both statements.
create table Points (
  id integer primary key,
  name varchar(12) not null,
  kind smallint default 3,
  height double default -1.5,
  note text default 'it''s',
  seen boolean default true,
  code char(2) unique
);
create table pairs (a int, b bigint, c real, d numeric(8, 2), e character varying(5),
                    f double precision, g date, h currency, constraint pk_pairs primary key (a, b),
                    unique (e));
.tables
.schema
insert into points (id, name) values (1, 'alpha');
insert into points (id, name, kind, height, note, seen, code) values (2, 'beta', null, 12.25, 'x', false, 'B');
select id, name, kind, height, note, seen, code from points;
-- constraints: the primary key, NOT NULL, UNIQUE
insert into points (id, name) values (1, 'again');
insert into points (id) values (3);
insert into points (id, name, code) values (3, 'gamma', 'B');
insert into points (name) values ('no key');
insert into pairs (a, b, e) values (1, 1, 'x');
insert into pairs (a, b, e) values (1, 2, 'y');
insert into pairs (a, b, e) values (1, 1, 'z');
select a, b, e from pairs;
-- a table that exists, and IF NOT EXISTS
create table points (x integer);
create table if not exists points (x integer);
select id from points;
-- errors of the statement itself
create table bad (x nosuchtype);
create table bad (x integer, x integer);
create table bad (x integer primary key, y integer primary key);
create table bad (x integer, primary key (y));
create table bad (x integer;
create table bad x integer);
create table bad (x varchar(0));
create table bad (x integer not 5);
create table bad (x integer default);
create table bad;
create table;
.tables
-- DROP TABLE
drop table pairs;
drop table pairs;
drop table if exists pairs;
select * from pairs;
drop table if exists;
drop table points extra;
.tables
create table pairs (a integer);
select * from pairs;
