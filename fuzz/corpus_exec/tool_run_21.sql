select sor from GCD order by sorrend
