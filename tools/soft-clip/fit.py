#!/usr/bin/env python3
"""Fits the coefficients of the feedback loop's soft clip (src/dsp/SoftClip.h).

The clip is r(x) = x P(x^2) / Q(x^2) on [-c, c] and +-1 beyond, with P of degree 4 and Q of
degree 3 (both with constant term 1, so r'(0) = 1 = tanh'(0)). The coefficients minimise the
largest |r(x) - tanh(x)| over [0, c] under two linear conditions at the clamp, r(c) = 1 and
r'(c) = 0 (with r(c) = 1 the slope condition is linear too: N'(c) = D'(c) for N = x P,
D = Q), so that the clamped clip meets +-1 with zero slope. The minimax problem is solved by
the differential correction algorithm (Barrodale, Powell and Roberts 1972): a sequence of
linear programmes on a dense Chebyshev grid.

Needs NumPy and SciPy (Debian: python3-scipy). Prints the worst error on the grid and the
coefficients of P and Q in powers of x^2.
"""
import numpy as np
from scipy.optimize import linprog

NUMERATOR_DEGREE = 4
DENOMINATOR_DEGREE = 3
CLAMP = 8.0


def fit(m, n, c, points=20000, rounds=200):
    k = np.arange(points)
    x = (c * (1 - np.cos(np.pi * k / (points - 1))) / 2)[1:]  # r(0) = 0 holds by form
    f = np.tanh(x)
    s = (x / c) ** 2  # the fit runs in (x / c)^2 for a well-conditioned programme
    num = np.stack([x * s**i for i in range(1, m + 1)], 1)
    den = np.stack([s**i for i in range(1, n + 1)], 1)
    # At x = c (s = 1): N = c (1 + sum p), D = 1 + sum q; N' = 1 + sum (2i + 1) p_i,
    # D' = sum 2i q_i / c.
    a_eq = np.zeros((2, m + n + 1))
    a_eq[0, :m] = c
    a_eq[0, m:m + n] = -1
    a_eq[1, :m] = [1 + 2 * i for i in range(1, m + 1)]
    a_eq[1, m:m + n] = [-2 * i / c for i in range(1, n + 1)]
    b_eq = [1 - c, -1]
    error, scale, best = 1.0, np.ones_like(x), None
    for _ in range(rounds):
        # minimise d subject to |N - f D| - error D <= d D_previous and D >= 0.05
        rows = [np.hstack([num, -(f + error)[:, None] * den, -scale[:, None]]),
                np.hstack([-num, (f - error)[:, None] * den, -scale[:, None]]),
                np.hstack([np.zeros((len(x), m)), -den, np.zeros((len(x), 1))])]
        rhs = [f - x + error, x - f + error, np.full(len(x), 0.95)]
        result = linprog(np.r_[np.zeros(m + n), 1], A_ub=np.vstack(rows),
                         b_ub=np.concatenate(rhs), A_eq=a_eq, b_eq=b_eq,
                         bounds=[(-1000, 1000)] * (m + n) + [(None, None)], method="highs")
        if result.status != 0:
            break
        p, q = result.x[:m], result.x[m:m + n]
        d = 1 + den @ q
        new_error = np.max(np.abs((x + num @ p) / d - f))
        if best is None or new_error < best[2]:
            best = (p, q, new_error)
        if new_error >= error * (1 - 1e-12):
            break
        error, scale = new_error, d
    p, q, error = best
    # Back to powers of x^2.
    return ([pi / c ** (2 * i) for i, pi in enumerate(p, 1)],
            [qi / c ** (2 * i) for i, qi in enumerate(q, 1)], error)


if __name__ == "__main__":
    p, q, error = fit(NUMERATOR_DEGREE, DENOMINATOR_DEGREE, CLAMP)
    print(f"clamp {CLAMP}: worst error on the grid {error:.3g} "
          f"(1 - tanh(clamp) = {1 - np.tanh(CLAMP):.3g})")
    print("P: 1, " + ", ".join(repr(v) for v in p))
    print("Q: 1, " + ", ".join(repr(v) for v in q))
