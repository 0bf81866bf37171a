select kod || 'xyz' as a, 'xyz' || kod as b, hz || 'abc' as c, kod + 'xyz' as d from gcd where kod=3
