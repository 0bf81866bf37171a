-- kivsql: --gcd --changes
-- Input the engine once took silently: tokens after the last clause, numbers
-- that a column, ORDER BY or TOP cannot take, integer overflow; and answers
-- it once gave wrongly: DISTINCT over rows whose hashes collide, a number
-- joined with a text.
insert into gcd (sor,psz,hz,kod,sorrend) values ('a', 'QF9Y2JSE', 123, 3, 2);
insert into gcd (sor,psz,hz,kod,sorrend) values ('b', 'AY1J62WN', 190.001, 3, 1);
insert into gcd (sor,psz,hz,kod,sorrend) values ('c', 'QF9Y2JSE', null, 4, 3);
-- Left over: each fails, and nothing is deleted or added.
delete from gcd wher kod = 3;
delete from gcd limit 1;
insert into gcd valuez (1,2);
insert into gcd (sor) values ('d') ('e');
select sor from gcd where kod=3 order by sor xyz;
select sor from gcd;
-- Out of range.
insert into gcd (kod) values (9999999999);
insert into gcd (kod) values (4294967295);
insert into gcd (kod) values (-2147483649);
select sor from gcd order by 0;
select sor from gcd order by 4294967297;
select sor from gcd order by sorrend, 2;
select top 99999999999999999999 sor from gcd;
select top 0 sor from gcd;
select top 2 sor from gcd order by sorrend;
select 9223372036854775807 + 1 from gcd;
select 9223372036854775806 + 1 as n from gcd where kod=4;
select kod * 4611686018427387904 from gcd;
select -(-9223372036854775807 - 1) from gcd;
select 1e308 * 10 from gcd where kod=4;
insert into gcd (sor, hz) values ('inf', -1e308 * 10);
select 1 shl 64 as a, -1 shr 70 as b, 5 shr 64 as c, 1 shl 62 as d from gcd where kod=4;
select 1 shl -1 from gcd where kod=4;
select 18446744073709551615 from gcd where kod=4;
-- Collisions and joined texts.
select distinct psz from gcd;
select kod || 'xyz' as a, 'xyz' || kod as b, hz || 'abc' as c, kod + 'xyz' as d from gcd where kod=3;
select sor from gcd;
