#!/usr/bin/env python3
"""Writes oracle.inc: B-spline basis values with first and second derivatives, curve
points and knot insertions of random clamped and unclamped knot vectors (orders 1 to 5),
from scipy (Debian python3-scipy). Run by hand; the tests read only the table:

    /usr/bin/python3 make_oracle.py > oracle.inc
"""
import numpy as np
from scipy.interpolate import BSpline, insert

rng = np.random.default_rng(20261230)


def knots(n, k, clamped):
    if clamped:
        inner = np.sort(rng.uniform(0.05, 0.95, n - k))
        # Now and then a doubled interior knot.
        if len(inner) >= 2 and rng.uniform() < 0.4:
            inner[1] = inner[0]
        return np.concatenate([np.zeros(k), inner, np.ones(k)])
    return np.sort(rng.uniform(-1.0, 2.0, n + k))


def inside(t, n, k):
    lo, hi = t[k - 1], t[n]
    while True:
        x = rng.uniform(lo, hi)
        if np.min(np.abs(t - x)) > 1e-6:
            return x


def value(t, c, deg, x, nu):
    if nu > deg:
        return 0.0
    return float(BSpline(t, c, deg)(x, nu))


def f(x):
    return '%.17g' % x


def vec(v):
    return '{' + ', '.join(f(x) for x in v) + '}'


def basis_cases():
    out = []
    for k in range(1, 6):
        for clamped in (True, False):
            for _ in range(6):
                n = int(rng.integers(max(k, 2), k + 6))
                t = knots(n, k, clamped)
                if np.any(np.diff(t[k - 1:n + 1]) <= 0) and t[n] <= t[k - 1]:
                    continue
                c = rng.uniform(-2, 2, n)
                x = inside(t, n, k)
                deg = k - 1
                i = int(np.searchsorted(t, x, 'right') - 1)
                rows = [[], [], []]
                for a in range(i - k + 1, i + 1):
                    e = np.zeros(n)
                    e[a] = 1
                    for nu in range(3):
                        rows[nu].append(value(t, e, deg, x, nu))
                curve = [value(t, c, deg, x, nu) for nu in range(3)]
                out.append((n, k, t, c, x, i, rows, curve))
    return out


def insert_cases():
    out = []
    for k in range(2, 6):
        for clamped in (True, False):
            made = 0
            while made < 4:
                n = int(rng.integers(max(k, 2), k + 5))
                t = knots(n, k, clamped)
                c = rng.uniform(-2, 2, n)
                deg = k - 1
                inner = [v for v in t[k:n] if t[k - 1] < v < t[n]]
                if made % 2 and inner:
                    x = float(inner[0])
                else:
                    x = inside(t, n, k)
                m = k - int(np.sum(t == x))
                if m <= 0:
                    continue
                tt, cc, _ = insert(x, (t, np.concatenate([c, np.zeros(k)]), deg), m=m)
                cc = cc[:len(tt) - k]
                # Only insertions that keep the curve go into the table.
                probe = np.linspace(t[k - 1], t[n], 7)[1:-1]
                if not np.allclose(BSpline(t, c, deg)(probe), BSpline(tt, cc, deg)(probe), atol=1e-12):
                    continue
                split = int(np.searchsorted(tt, x, 'left'))
                out.append((n, k, t, c, x, tt, cc, split))
                made += 1
    return out


def main():
    print('// Made by make_oracle.py from scipy.interpolate (BSpline, insert); do not edit.')
    print('const BasisCase kBasisCases[] = {')
    for n, k, t, c, x, i, rows, curve in basis_cases():
        print('    {%d, %d, %s, %s, %s, %d, %s, %s, %s, %s},' %
              (n, k, vec(t), vec(c), f(x), i, vec(rows[0]), vec(rows[1]), vec(rows[2]), vec(curve)))
    print('};')
    print('const InsertCase kInsertCases[] = {')
    for n, k, t, c, x, tt, cc, split in insert_cases():
        print('    {%d, %d, %s, %s, %s, %s, %s, %d},' % (n, k, vec(t), vec(c), f(x), vec(tt), vec(cc), split))
    print('};')


main()
