-- kivsql: --noheader --nullvalue NULL
-- Standard SQL forms around the dialect: chains of signs, NULL as an
-- operand, conditions as values, NOT NOT, CAST to the type aliases. The
-- dialect's NULL rules stay: a comparison with NULL is false, <> true.
create table tab0 (col0 integer, col1 integer, col2 integer);
insert into tab0 values (97, 1, 99);
insert into tab0 values (15, 81, 47);
insert into tab0 values (87, 21, 10);
-- signs in chains, in products and as function arguments
select 90 * + + ( - 6 ) + + - 27 * - - 43 from tab0 where col0 = 15;
select col0, col2 / - - col0, - + col1 from tab0 order by col0;
select - count ( all - - 85 ), - max ( - - col0 ), min ( distinct + - col2 ) from tab0;
-- NULL as an operand gives NULL; so does an aggregate over no rows
select 1 + NULL, NULL * 2, - NULL, - ( - NULL ) from tab0 where col0 = 15;
select min ( distinct 12 ) / - 27, max ( col0 ) + 1, count ( * ) + sum ( col1 ), - max ( col2 ) from tab0 where col0 > 100;
select max ( col0 ) % 2, ~ max ( col1 ), 2.5 * min ( col2 ), avg ( col0 ) - 1 from tab0 where col0 > 100;
-- comparisons with NULL keep the dialect's rules
select col0 from tab0 where NULL <> 59 order by col0;
select col0 from tab0 where not NULL >= + + col1 order by col0;
select col0 from tab0 where NULL in ( col2 * - + col0 );
select col0 from tab0 where not NULL not in ( 1, 2 );
select col0 from tab0 where ( NULL ) not between col1 and NULL;
-- NOT negates the whole predicate, and may repeat
select col0 from tab0 where not col1 + + ( + + 5 ) is null and col0 < 90 order by col0;
select col0 from tab0 where not col0 not between col1 * - 1 and 50;
select col0 from tab0 where not not col0 = 87;
-- a condition in brackets is a value (a comparison's column takes its
-- operands' type: 1 or 0)
select col0, ( col0 = 87 ), ( col1 > 50 or col2 > 50 ) from tab0 order by col0;
select col0 from tab0 where ( col0 > 50 ) = ( col2 > 50 ) order by col0;
select col0 from tab0 where ( col0 = 87 ) is null or ( col0 = 15 ) is not null and col1 = 81;
-- CAST to the names a column definition takes
select cast ( col0 as real ) / 2, cast ( col1 as text ) || 'x', cast ( NULL as integer ), cast ( col2 as bigint ) + 1 from tab0 where col0 = 15;
-- text joined with NULL (the empty text) and with signed numbers
select 'a' || NULL, 'b' || - 2, NULL || 'c' from tab0 where col0 = 15;
-- CASE on a signed subject
select case - 88 when - col0 - 1 then 'x' else 'y' end from tab0 order by col0;
