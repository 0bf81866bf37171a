select * from GCD where kod=1 and AP=-2 and psz="P3"
