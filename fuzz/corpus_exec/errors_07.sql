select sor from nosuch
