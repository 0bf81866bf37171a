#!/usr/bin/env python3
"""Joins of many small tables: SQL scripts and their answers.

Every table tN(aN integer, bN integer, xN varchar(20)) holds 10 rows: aN the
numbers 1 to 10 in a shuffled order, bN numbers of 1 to 10, xN 'tN rM'.
Shapes (one constant condition narrows the first table):
  chain  t1 - t2 - ... - tn, each table joined to the next: a(i) = b(i+1)
  star   one hub joined to every other table: a(hub) = b(k)
  cycle  a chain whose last table is joined back to the first: a(n) = a(1)
The tables stand in a shuffled order in FROM, the conditions in a shuffled
order in WHERE (or, with --on, the same conditions as JOIN ... ON).

The answer is computed here, without the engine: a plain backtracking join,
its rows in the order the engine gives a join without ORDER BY (by the rows'
positions in their tables, the first table of FROM first). Data are drawn
again (next seed) until the answer has between 1 and 20 rows.

  join_shapes.py --shape chain --tables 16 --seed 1 [--on] [--explain]
      prints a kivsql script (CREATE, INSERT, the query)
  join_shapes.py ... --answer
      prints what kivsql prints for the query: header and rows
  join_shapes.py ... --query-only
      prints only the query
  join_shapes.py ... --drop
      the script drops its tables at the end
"""
import argparse
import random
import sys


def make_case(shape, n, seed):
    rng = random.Random(seed)
    names = rng.sample(range(1, 100), n)  # table numbers, chain order
    rows = {}
    for t in names:
        a = list(range(1, 11))
        rng.shuffle(a)
        b = [rng.randint(1, 10) for _ in range(10)]
        rows[t] = [(a[r], b[r], "t%d r%d" % (t, r + 1)) for r in range(10)]
    conds = []  # (table, col, table, col); col 0 = a, 1 = b
    if shape in ("chain", "cycle"):
        for i in range(n - 1):
            conds.append((names[i], 0, names[i + 1], 1))
        if shape == "cycle" and n > 2:
            conds.append((names[-1], 0, names[0], 0))
    elif shape == "star":
        for t in names[1:]:
            conds.append((names[0], 0, t, 1))
    else:
        raise SystemExit("unknown shape " + shape)
    const = (names[0], 0, rng.randint(1, 10))
    from_order = names[:]
    rng.shuffle(from_order)
    rng.shuffle(conds)
    # Each equality written either way round.
    conds = [c if rng.random() < 0.5 else (c[2], c[3], c[0], c[1]) for c in conds]
    return names, rows, conds, const, from_order


def answer(names, rows, conds, const, from_order):
    """Every combination of rows that meets the conditions, as a tuple of
    row positions per table of from_order, in lexicographic order."""
    order = [names[0]]  # bind tables along the conditions from the constant
    while len(order) < len(names):  # every shape is connected
        for c in conds:
            if (c[0] in order) != (c[2] in order):
                order.append(c[2] if c[0] in order else c[0])
    out = []
    bound = {}

    def ok():
        for (t1, c1, t2, c2) in conds:
            if t1 in bound and t2 in bound:
                if rows[t1][bound[t1]][c1] != rows[t2][bound[t2]][c2]:
                    return False
        t, c, v = const
        if t in bound and rows[t][bound[t]][c] != v:
            return False
        return True

    def step(i):
        if i == len(order):
            out.append(tuple(bound[t] for t in from_order))
            return
        t = order[i]
        for r in range(10):
            bound[t] = r
            if ok():
                step(i + 1)
            del bound[t]

    step(0)
    out.sort()
    return out


def pick(shape, n, seed):
    s = seed
    while True:
        case = make_case(shape, n, s)
        res = answer(*case)
        if 1 <= len(res) <= 20:
            return case, res
        s += 1000


def col(c):
    return "ab"[c]


def query(case, on, shape, n):
    names, rows, conds, const, from_order = case
    shown = sorted(rng_pick(names, min(4, n)))
    select = "SELECT " + ", ".join("x%d" % t for t in shown)
    cparts = ["%s%d = %s%d" % (col(c[1]), c[0], col(c[3]), c[2]) for c in conds]
    const_text = "a%d = %d" % (const[0], const[2])
    if not on:
        wh = cparts[:]
        wh.insert(len(wh) // 2, const_text)
        return (select + " FROM " + ", ".join("t%d" % t for t in from_order) +
                " WHERE " + " AND ".join(wh)), shown
    # JOIN ... ON: each condition goes to the first JOIN after which both
    # of its tables are named; the constant stays in WHERE.
    seen = [from_order[0]]
    text = select + " FROM t%d" % from_order[0]
    pending = list(zip(conds, cparts))
    for t in from_order[1:]:
        seen.append(t)
        here = [p for (c, p) in pending if c[0] in seen and c[2] in seen]
        pending = [(c, p) for (c, p) in pending if not (c[0] in seen and c[2] in seen)]
        if here:
            text += " JOIN t%d ON %s" % (t, " AND ".join(here))
        else:
            text += " CROSS JOIN t%d" % t
    return text + " WHERE " + const_text, shown


def rng_pick(names, k):
    # The columns shown: the first, the last and some between (fixed by the
    # case, not by the seed's random stream).
    picked = [names[0], names[-1]] + names[1:-1][: max(0, k - 2)]
    return picked[:k]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--shape", default="chain")
    ap.add_argument("--tables", type=int, default=4)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--on", action="store_true")
    ap.add_argument("--answer", action="store_true")
    ap.add_argument("--query-only", action="store_true")
    ap.add_argument("--explain", action="store_true")
    ap.add_argument("--no-tables", action="store_true", help="only the query (tables exist)")
    ap.add_argument("--drop", action="store_true", help="drop the tables after the query")
    args = ap.parse_args()
    case, res = pick(args.shape, args.tables, args.seed)
    names, rows, conds, const, from_order = case
    q, shown = query(case, args.on, args.shape, args.tables)
    if args.answer:
        print("|".join("x%d" % t for t in shown))
        for tup in res:
            pos = dict(zip(from_order, tup))
            print("|".join(rows[t][pos[t]][2] for t in shown))
        return
    if args.query_only:
        print(q + ";")
        return
    out = sys.stdout
    if not args.no_tables:
        for t in sorted(names):
            out.write("create table t%d (a%d integer, b%d integer, x%d varchar(20));\n" %
                      (t, t, t, t))
            for (a, b, x) in rows[t]:
                out.write("insert into t%d values (%d, %d, '%s');\n" % (t, a, b, x))
    if args.explain:
        out.write("explain " + q + ";\n")
    out.write(q + ";\n")
    if args.drop:
        for t in sorted(names):
            out.write("drop table t%d;\n" % t)


if __name__ == "__main__":
    main()
