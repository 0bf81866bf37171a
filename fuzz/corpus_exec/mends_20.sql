select 9223372036854775806 + 1 as n from gcd where kod=4
