-- Joins: every kind, USING and NATURAL, comma lists, self joins, qualified
-- names and stars, keys that never match (NULL), several matches per key,
-- keys of two number types, conditions other than equality, and errors.
create table emp (id integer primary key, name varchar(10), dept integer, boss integer);
create table dept (dno integer, dname varchar(10), budget double);
create table loc (dno double, city varchar(10));
insert into emp values (1, 'ann', 10, null);
insert into emp values (2, 'bob', 10, 1);
insert into emp values (3, 'cid', 20, 1);
insert into emp values (4, 'dan', null, 2);
insert into emp values (5, 'eve', 40, 2);
insert into dept values (10, 'sales', 100.5);
insert into dept values (20, 'dev', 200);
insert into dept values (30, 'ops', null);
insert into dept values (null, 'none', 1);
insert into loc values (10.0, 'rome');
insert into loc values (10, 'oslo');
insert into loc values (20.5, 'nice');
-- inner: rows without a partner (NULL keys, 40, 30) drop out
select e.name, d.dname from emp e join dept d on e.dept = d.dno;
select e.name, d.dname from emp e inner join dept d on d.dno = e.dept where d.budget > 150;
-- outer joins keep the whole side(s), NULLs on the other
select e.name, d.dname from emp e left join dept d on e.dept = d.dno;
select e.name, d.dname from emp e right outer join dept d on e.dept = d.dno;
select e.name, d.dname from emp e full join dept d on e.dept = d.dno;
-- ON decides the pairs of an outer join, WHERE filters the joined rows
select e.name, d.dname from emp e left join dept d on e.dept = d.dno and d.dname = 'dev';
select e.name from emp e left join dept d on e.dept = d.dno where d.dno is null;
-- cross join, comma list, and a comma list joined through WHERE
select count(*) as n from emp cross join dept;
select e.name, d.dname from emp e, dept d where e.dept = d.dno and e.id > 1;
-- a number key of two types: 10 meets 10.0 and 10, 20 meets no 20.5
select d.dname, l.city from dept d join loc l on d.dno = l.dno;
-- self join through aliases, and a condition that is not an equality
select w.name as worker, b.name as boss from emp w join emp b on w.boss = b.id;
select a.name, b.name from emp a join emp b on a.id < b.id and b.id <= 3;
-- three tables, left-deep
select e.name, d.dname, l.city from emp e join dept d on e.dept = d.dno join loc l on l.dno = d.dno;
-- USING and NATURAL: the shared column once, first; t.col still reaches each side
create table d2 (dno integer, lvl integer);
insert into d2 values (10, 1);
insert into d2 values (20, 2);
insert into d2 values (50, 5);
select * from dept join d2 using (dno);
select dno, dept.dno, d2.dno from dept full join d2 using (dno);
select * from dept natural join d2;
-- stars: all, one table's
select d2.*, dept.dname from dept join d2 on dept.dno = d2.dno;
select * from d2 cross join loc where d2.lvl = 1;
-- ORDER BY, DISTINCT and TOP over a join; two sides' columns of one name stay apart
select a.id, b.id from emp a join emp b on a.boss = b.id order by b.id desc, a.id;
select distinct d.dname from emp e join dept d on e.dept = d.dno;
select top 2 e.name from emp e left join dept d on e.dept = d.dno order by e.name desc;
-- errors
select name from emp e join dept d on e.dept = d.dno join emp x on x.id = e.boss;
select id from emp a join emp b on a.boss = b.id;
select * from emp left dept on emp.dept = dept.dno;
select * from emp join;
select * from emp join dept on;
select * from emp join dept;
select * from emp join dept using dno;
select * from emp join dept using (nosuch);
select * from emp join dept using (name);
select * from emp a join emp b on id = boss;
select * from emp e join dept d on e.nosuch = d.dno;
-- DISTINCT over an outer join: the rows a side adds with NULLs are one row
create table u2 (d integer);
create table u0 (d integer);
create table u1 (d integer);
insert into u2 values (1);
insert into u2 values (2);
insert into u2 values (3);
insert into u0 values (2);
insert into u1 values (2);
insert into u1 values (5);
insert into u1 values (6);
select distinct y.d from u2 x left join u0 y on x.d = y.d;
select distinct x.d from u0 x right join u2 y on x.d = y.d;
select distinct y.d from u2 x full join u1 y on x.d = y.d;
select distinct x.d from u2 x full join u1 y on x.d = y.d;
select distinct x.d, y.d from u2 x left join u0 y on x.d = y.d where x.d <> 2;
