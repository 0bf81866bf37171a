-- kivsql: -help
-- The help text lists every option and dot command and ends the run.
select 'not run';
