-- kivsql: --noheader --nullvalue NULL
-- Conditional values and the numeric functions: NULL in, NULL out; only the
-- branch a row takes is evaluated; integers keep their type.
create table t (a integer, b integer, s varchar(10), f double);
insert into t values (1, 10, 'x', 1.5);
insert into t values (2, NULL, 'Y', -2.5);
insert into t values (-3, 30, NULL, NULL);
insert into t values (0, 0, 'zero', 0.5);
-- searched CASE: the first true branch wins; no branch and no ELSE is NULL
select a, case when a > 1 then 'big' when a > 0 then 'one' when a < 0 then 'neg' end from t;
-- a branch the row does not take is never evaluated (no division by zero)
select a, case when a = 0 then 0 else 100 / a end from t;
-- simple CASE: a NULL subject or candidate matches nothing
select a, case b when 10 then 'ten' when NULL then 'null' else 'other' end from t;
select a, case a + 1 when b then 'b' when 2 then 'two' else 'none' end from t;
-- a result may be a condition
select a, case when b is null then a > 1 else b > 5 end from t;
-- COALESCE takes the first value that is not NULL; NULLIF answers NULL on equal
select coalesce(b, a), coalesce(NULL, s, 'none'), nullif(a, 2), nullif(s, 'x') from t;
select coalesce(NULL, NULL) from t where a = 1;
-- conditions on conditional values
select a from t where coalesce(b, 0) = 0;
select a from t where nullif(b, 10) is null;
-- numeric functions keep integers exact, NULL passes through
select a, abs(a), sign(a), abs(f), sign(f) from t;
select f, ceiling(f), floor(f), round(f), truncate(f) from t;
select round(123.456, 2), round(-2.5), round(1251, -1), round(-1255, -1), truncate(1259, -1), round(7, 2) from t where a = 1;
select power(2, 10), power(a, 2) from t where a < 2;
select abs(-9223372036854775807), ceil(-0.5), floor(-0.5), trunc(-7.9), pow(10, -1) from t where a = 1;
select random(1) from t where random() < 1 and a = 1;
-- BETWEEN with a NULL bound is NULL, and so is its negation
select a from t where a between -3 and 1;
select a from t where a not between -3 and 1;
select a from t where b between 5 and NULL;
select a from t where not (b between 5 and NULL);
-- the last value this session drew from a table's sequence
create table q (id autoinc, s varchar(5));
insert into q (s) values ('a');
insert into q (s) values ('b');
select s, lastautoinc(q, id) from q;
-- errors
select lastautoinc(nosuch, id) from t where a = 1;
select case a end from t;
select case when a > 1 'x' end from t;
select case when a > 1 then 'x' from t;
select coalesce() from t;
select nullif(1) from t;
select abs('x') from t;
select abs(-9223372036854775807 - 1) from t;
select sign(s) from t;
-- sub-queries that cannot answer one value
select (select a from t) from t where a = 1;
select (select a from t where a = 99) from t where a = 1;
select (select a, b from t where a = 1) from t where a = 1;
select a from t where a in (select a, b from t);
-- binary literals: pairs of hexadecimal digits, either case of x, make a
-- BLOB value; it compares with text by its bytes, and no digits is NULL
create table bin (k integer, s varchar(5));
insert into bin values (1, 'ab');
insert into bin values (2, '012');
select k, case when x'303132' = s then 'eq' when X'6162' = s then 'ab' end from bin;
select x'6A6b' || 'l', length(x'41ff42'), x'' is null;
select k from bin where x'41' <> 'a' and x'41' = 'A' and k = 1;
select k from bin where s = x'303132';
select k from bin where s in (x'6162', x'7a');
-- the literal survives the text of a sub-query and of a derived table
select k from bin where k in (select k from bin where s = x'6162');
select d.k from (select k from bin where s = x'303132') d;
select x'303132' in (select s from bin), x'3031' not in (select s from bin);
-- an odd count, a non-digit, no closing quote: no binary literal, but a
-- word as before
select x'303';
select x'3g' from bin;
select x'30;
drop table bin;
