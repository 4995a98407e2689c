// The point-in-polygon test of the leaf test, inline: the crossings of a vertical
// line through the point with the polygon's edges, in the projection of its class.
#ifndef KI_RC_CLASSIFY_HPP
#define KI_RC_CLASSIFY_HPP

#include "rc_internal.h"

namespace rc {

// The two kept axes (u, v) of a class: 1 keeps x and y, 2 keeps z and x, 3 keeps y
// and z (the same for classes 5 to 7).
struct Axes {
  KtNat32 u, v;
};
inline Axes axes_of(KtNat32 cls) {
  switch (cls & 3u) {
    case 1: return {0, 1};
    case 2: return {2, 0};
    default: return {1, 2};
  }
}

// Band within which a vertex lies level with the point.
constexpr KtDouble kLevel = 1e-6;

// Crossing count of the vertical line u = u0 through (u0, v0) with the ring of n
// vertices (stride 3, axes u and v): inside when the crossings above or below the
// point are odd, or when the point lies on an edge (within sqrt(tol) of it).
inline bool crossings_inside(const KtFloat *p, KtNat32 n, Axes a, KtDouble u0, KtDouble v0, KtDouble tol) {
  KtNat32 above = 0, below = 0;
  const KtFloat *q = p + 3 * (n - 1);
  KtDouble qu = q[a.u], qv = q[a.v];
  for (KtNat32 i = 0; i < n; ++i) {
    const KtDouble pu = p[3 * i + a.u], pv = p[3 * i + a.v];
    const bool p_left = pu < u0, q_left = qu < u0;
    if (p_left != q_left) {
      const bool p_below = pv < v0 - kLevel, p_above = pv > v0 + kLevel;
      const bool q_below = qv < v0 - kLevel, q_above = qv > v0 + kLevel;
      if (p_below && q_below) {
        ++below;
      } else if (p_above && q_above) {
        ++above;
      } else if (!p_below && !p_above && !q_below && !q_above) {
        return true;  // level with the point on both ends: on the edge
      } else {
        // The edge from its left end L to its right end R; e > 0 when it passes above.
        const KtDouble lu = p_left ? pu : qu, lv = p_left ? pv : qv;
        const KtDouble ru = p_left ? qu : pu, rv = p_left ? qv : pv;
        const KtDouble du = ru - lu, dv = rv - lv;
        const KtDouble e = dv * (u0 - lu) - (v0 - lv) * du;
        const KtDouble limit = tol * (du * du + dv * dv);
        const KtDouble ee = e * (e < 0 ? -e : e);
        if (ee > limit)
          ++above;
        else if (ee < -limit)
          ++below;
        else
          return true;  // on the edge
      }
    }
    qu = pu;
    qv = pv;
  }
  return ((above | below) & 1u) != 0;
}

// Whether crossings_inside(p, 3, a, u0, v0, tol) is false for want of any crossing
// it could count: every vertex lies on one side of the vertical line (no edge crosses
// it), or every vertex lies below (or above) the point's level band (each crossing
// then counts below, or above, and a closed ring crosses the line an even number of
// times). The same comparisons as the count's, made at once without its branches.
inline bool triangle_apart(const KtFloat *p, Axes a, KtDouble u0, KtDouble v0) {
  const KtDouble u[3] = {p[a.u], p[3 + a.u], p[6 + a.u]}, v[3] = {p[a.v], p[3 + a.v], p[6 + a.v]};
  const KtDouble low = v0 - kLevel, high = v0 + kLevel;
  const bool left = (u[0] < u0) & (u[1] < u0) & (u[2] < u0);
  const bool right = !(u[0] < u0) & !(u[1] < u0) & !(u[2] < u0);
  const bool below = (v[0] < low) & (v[1] < low) & (v[2] < low);
  const bool above = (v[0] > high) & (v[1] > high) & (v[2] > high);
  return left | right | below | above;
}

}  // namespace rc

#endif
