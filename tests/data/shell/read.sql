-- kivsql: -gcd
-- .read runs another file's statements and commands in place; its errors
-- name that file and its own lines. Settings it makes stay.
.print before
.read included.inc
select 'after' as a, sorrend from gcd;
.read nosuch.inc
.read
.read recursive.inc
