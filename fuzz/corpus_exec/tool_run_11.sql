select * from GCD where kod=0 and AP=-2 and psz="P2"
