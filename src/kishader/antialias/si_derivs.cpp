// Texture derivatives: for a planar polygon whose vertices carry texture coordinates,
// the linear map from world position to (s, t), the world directions of unit steps in
// s and in t with their lengths, and whether the texture is mirrored against the
// normal; and, at a shading point, the screen extents of small texture steps. Double
// precision throughout; the results the globals hold are floats.

#include <algorithm>
#include <cstring>

#include "antialias/si_configurations.h"
#include "si_antialias.h"

namespace {

using si::kDegenerate;

constexpr KtFloat kConstant = 1000000.0f;  // the length of a coordinate that does not change
// One absolute threshold serves both lengths and determinants below, so what counts as degenerate
// depends on the scale of the input.
constexpr KtDouble kSmall = 1e-6;

using WorldToScreenFunc = KtStatus (*)(const KtPoint *, KtHPoint *);

// The tolerance grows with the operands and never falls below 1e-6: 0 and 0.0000005 agree, and
// near 1000 a difference of up to about 0.002 still passes.
inline bool nearly_equal(KtDouble a, KtDouble b) { return std::fabs(a - b) < (std::fabs(a) + 1 + std::fabs(b)) * 1e-6; }
// The same test against 1, with a tolerance of about 3e-6 there. Callers pass the absolute dot
// product of unit vectors, so parallel and opposed directions both count, up to an angle of
// roughly 0.14 degrees.
inline bool counts_as_one(KtDouble a) { return std::fabs(a - 1) < (std::fabs(a) + 2) * 1e-6; }

inline si::V3 row(const KtDouble *p) { return si::V3{p[0], p[1], p[2]}; }
inline void put(KtDouble *out, const si::V3 &v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

// A zero vector comes back unchanged, which avoids a division by zero; callers must not assume the
// result has length 1.
si::V3 unit(const si::V3 &v) {
  const KtDouble l = si::length(v);
  return l > 0 ? (1.0 / l) * v : v;
}

}  // namespace

void si_assign_3x3(SiMatrix3 destination, const SiMatrix3 source) {
  // The parameters decay to pointers, so the size has to come from the type; sizeof(destination)
  // would copy just one pointer's worth.
  std::memcpy(destination, source, sizeof(SiMatrix3));
}

// Expansion along the first row. The value is the signed volume spanned by the rows, so it
// approaches zero when they become linearly dependent, and that is what callers test for.
KtDouble si_det_3x3(const SiMatrix3 m) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Cramer's rule: solution k is the determinant with column k replaced by the right side.
void si_solve_3x3(const SiMatrix3 m, const KtDouble *right, KtDouble *solution, KtDouble determinant) {
  // The caller supplies the determinant and must already have rejected one near zero; one
  // determinant can then serve several right sides. With the diagonal matrix 2, 4, 5 (determinant
  // 40) and right side (2, 8, 5), the replaced determinants are 40, 80 and 40, giving (1, 2, 1).
  for (int k = 0; k < 3; ++k) {
    SiMatrix3 a;
    // Each column needs a fresh copy, because the previous pass overwrote a different one.
    si_assign_3x3(a, m);
    for (int i = 0; i < 3; ++i) a[i][k] = right[i];
    solution[k] = si_det_3x3(a) / determinant;
  }
}

// Good means three edges of usable length, no two of them parallel. (0,0,0), (1,0,0), (2,0,0)
// fails because its edges are parallel; (0,0,0), (1,0,0), (0,1,0) passes with absolute dot
// products of about 0.707, 0.707 and 0.
KtInt32 si_points_make_good_triangle(const KtDouble points[3][3]) {
  const si::V3 p0 = row(points[0]), p1 = row(points[1]), p2 = row(points[2]);
  const KtDouble l01 = si::length(p0 - p1), l02 = si::length(p0 - p2), l12 = si::length(p1 - p2);
  // This has to come before the normalisation below, which divides by all three lengths.
  if (l01 < kSmall || l02 < kSmall || l12 < kSmall) return 0;
  const si::V3 e01 = (1.0 / l01) * (p0 - p1), e12 = (1.0 / l12) * (p1 - p2), e02 = (1.0 / l02) * (p0 - p2);
  if (counts_as_one(std::fabs(si::dot(e01, e12))) || counts_as_one(std::fabs(si::dot(e02, e12))) ||
      counts_as_one(std::fabs(si::dot(e01, e02))))
    return 0;
  return 1;
}

// Takes the first three vertices of the polygon's ring, then tries later ones as the third corner.
// A status of 0 does not promise a good triangle: it is also returned when no vertex serves, so
// callers rely on their own determinant and length tests.
KtStatus si_find_base_triangle(KtPrim *prim, KtPolygon *poly, KtDouble points[3][3], KtDouble coords[3][3],
                               KtInt32 *s_constant, KtInt32 *t_constant) {
  if (!prim || !poly) return kDegenerate;
  // Both offsets are byte offsets into a vertex's data, and a negative one means that the vertices
  // lack the property.
  const KtInt32 world = KiContentsFindOffset(prim->contents, KI_VERT_PROPERTY_WORLD);
  const KtInt32 tex = KiContentsFindOffset(prim->contents, KI_VERT_PROPERTY_TEXCOORDS);
  _data v = ki::data_none();
  if (world < 0 || tex < 0 || KiPolygonGetProperty(prim, poly, KI_POLY_PROPERTY_VREFS, &v) != 0 || !v.value.ptr)
    return kDegenerate;
  // The property value points at the variable holding the ring, hence the extra dereference.
  KtVertexReference *ring = *static_cast<KtVertexReference **>(v.value.ptr);
  if (!ring) return kDegenerate;
  auto load = [&](const KtVertexReference *node, int i) {
    const auto *vertex = static_cast<const char *>(node->datum);
    const auto *p = reinterpret_cast<const KtFloat *>(vertex + world);
    const auto *st = reinterpret_cast<const KtFloat *>(vertex + tex);
    for (int k = 0; k < 3; ++k) points[i][k] = p[k];
    coords[i][0] = st[0];
    coords[i][1] = st[1];
    // The third component is filled so that each row is complete; the solvers here read just s and
    // t.
    coords[i][2] = 1.0;
  };
  const KtVertexReference *node = ring;
  for (int i = 0; i < 3; ++i) {
    if (!node->datum) return kDegenerate;
    load(node, i);
    node = node->next;
    // The ring is circular. Returning to its start after the third vertex is normal for a
    // triangle, so the test covers the first two steps alone.
    if (i < 2 && node == ring) return kDegenerate;  // fewer than three vertices
  }
  // Further vertices replace the third until the triangle is good; the coordinates
  // follow only when one is found.
  if (!si_points_make_good_triangle(points)) {
    const KtDouble third[3] = {coords[2][0], coords[2][1], coords[2][2]};
    // For a triangle, node is already back at the start and the loop does not run.
    for (; node != ring && node->datum; node = node->next) {
      load(node, 2);
      if (si_points_make_good_triangle(points)) break;
      for (int k = 0; k < 3; ++k) coords[2][k] = third[k];
    }
  }
  *s_constant = nearly_equal(coords[0][0], coords[1][0]) && nearly_equal(coords[0][0], coords[2][0]);
  *t_constant = nearly_equal(coords[0][1], coords[1][1]) && nearly_equal(coords[0][1], coords[2][1]);
  return 0;
}

// Solves for the gradient g of one coordinate from three conditions: its dot products with two
// edges equal the coordinate differences along them, and it is perpendicular to the normal. For
// points (0,0,0), (2,0,0), (0,2,0) with values 0, 1, 0 and normal (0,0,1), g is (0.5,0,0), so
// direction is (1,0,0) and length 0.5.
KtStatus si_calc_single_derivative(KtInt32 coordinate, const KtDouble points[3][3], const KtDouble coords[3][3],
                                   const KtDouble *normal, KtDouble *direction, KtDouble *length) {
  const si::V3 p0 = row(points[0]), p1 = row(points[1]), p2 = row(points[2]);
  SiMatrix3 m;
  put(m[0], p0 - p1);
  put(m[1], p0 - p2);
  put(m[2], row(normal));
  const KtDouble det = si_det_3x3(m);
  // The determinant vanishes when the two edges are parallel or the normal lies in their plane.
  if (std::fabs(det) < 1e-12) return kDegenerate;
  const KtDouble right[3] = {coords[0][coordinate] - coords[1][coordinate], coords[0][coordinate] - coords[2][coordinate],
                             0.0};
  KtDouble g[3];
  si_solve_3x3(m, right, g, det);
  const KtDouble l = si::length(row(g));
  // A gradient this short has no dependable direction to normalise.
  if (l < kSmall) return kDegenerate;
  put(direction, (1.0 / l) * row(g));
  *length = l;
  return 0;
}

// Finds two rows whose dot products with a position give s and t. The map has no constant term, so
// the points themselves form the matrix, and a plane through the origin makes it singular.
KtStatus ks_si_find_world_to_texture_transform(KtDouble points[3][3], const KtDouble coords[3][3],
                                               KtDouble transform[2][3]) {
  SiMatrix3 a;
  std::memcpy(a, points, sizeof a);
  KtDouble det = si_det_3x3(a);
  if (std::fabs(det) < kSmall) {
    // The plane passes near the origin: shift the points, here and for the caller.
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) {
        // The caller's points move as well, because the transform found below holds for the
        // shifted positions; a caller that goes on to use a point with it needs the shifted one.
        points[i][k] += 1.0;
        a[i][k] = points[i][k];
      }
    det = si_det_3x3(a);
    if (std::fabs(det) < kSmall) return kDegenerate;
  }
  const KtDouble s[3] = {coords[0][0], coords[1][0], coords[2][0]}, t[3] = {coords[0][1], coords[1][1], coords[2][1]};
  si_solve_3x3(a, s, transform[0], det);
  si_solve_3x3(a, t, transform[1], det);
  return 0;
}

// Finds the positions in the point's plane where s, and then t, is one larger, and returns the
// unit directions and distances to them. The coords must be what the transform gives for the
// point. With s = x/2, t = y/4, normal (0,0,1) and point (2,4,1), the positions are (4,4,1) and
// (2,8,1), so ds is 2 and dt is 4.
KtStatus ks_si_calc_texture_derivatives(const KtDouble transform[2][3], const KtDouble *point,
                                        const KtDouble *coords, const KtDouble *normal, KtVector *dPds,
                                        KtVector *dPdt, KtFloat *ds, KtFloat *dt) {
  SiMatrix3 m;
  for (int k = 0; k < 3; ++k) {
    m[0][k] = transform[0][k];
    m[1][k] = transform[1][k];
    m[2][k] = normal[k];
  }
  si::V3 q = row(point);
  KtDouble h = 1.0;
  KtDouble det = si_det_3x3(m);
  if (std::fabs(det) < kSmall) {
    // Condition the system: scale S and T up and the point down.
    const KtDouble c = std::fabs(coords[0]) + std::fabs(coords[1]);
    bool raised = true;
    if (c > 0.01) {
      // The scale h is at least 1000 on each path. A point with component sum 5000 and c = 2 gives
      // 2500, which is kept; a sum of 10 gives 5, which is raised to 1000.
      h = (std::fabs(q.x) + std::fabs(q.y) + std::fabs(q.z)) / c;
      raised = h < 1000.0;
      if (raised) h = 1000.0;
    } else {
      h = 1000.0;
    }
    // Multiplying both rows by h while dividing the point by h leaves s and t unchanged, and the
    // determinant grows by h squared. The normal row stays as it is, since d is computed from the
    // scaled point.
    for (int k = 0; k < 3; ++k) {
      m[0][k] *= h;
      m[1][k] *= h;
    }
    q = (raised ? 1.0 / 1000.0 : 1.0 / h) * q;
    det = si_det_3x3(m);
    if (std::fabs(det) < kSmall) return kDegenerate;
  }
  const si::V3 n = row(normal);
  const KtDouble d = si::dot(n, q);
  const KtDouble rs[3] = {coords[0] + 1.0, coords[1], d}, rt[3] = {coords[0], coords[1] + 1.0, d};
  KtDouble x[3], y[3];
  si_solve_3x3(m, rs, x, det);
  si_solve_3x3(m, rt, y, det);
  const si::V3 a = row(x) - q, b = row(y) - q;
  const KtDouble la = si::length(a), lb = si::length(b);
  // For a conditioned system these lengths are still in scaled units; multiplying by h below
  // brings them back to world units.
  if (la < kSmall || lb < kSmall) return kDegenerate;
  *dPds = si::vec((1.0 / la) * a);
  *dPdt = si::vec((1.0 / lb) * b);
  *ds = static_cast<KtFloat>(la * h);
  *dt = static_cast<KtFloat>(lb * h);
  return 0;
}

// Chooses a method by how (s, t) varies over the base triangle: one coordinate constant, both
// constant along one edge, or the general case. The outputs are written at the end, so a failure
// leaves them untouched.
KtStatus ks_si_polygon_calculate_texture_derivatives(KtPrim *prim, KtPolygon *poly, const KtVector *normal,
                                                     KtVector *dPds, KtVector *dPdt, KtFloat *ds, KtFloat *dt,
                                                     KtNat32 *mirror) {
  if (!normal || !dPds || !dPdt || !ds || !dt || !mirror) return si::kBad;
  KtDouble points[3][3], coords[3][3];
  KtInt32 s_constant = 0, t_constant = 0;
  KtStatus status = si_find_base_triangle(prim, poly, points, coords, &s_constant, &t_constant);
  if (KI_FAILED(status)) return status;
  // With neither coordinate changing there is no direction to derive.
  if (s_constant && t_constant) return kDegenerate | status;
  const si::V3 n = si::v3(*normal);
  const KtDouble nd[3] = {n.x, n.y, n.z};
  KtVector rs{}, rt{};
  KtFloat ls = 0, lt = 0;
  if (s_constant || t_constant) {
    // 2, 3. One coordinate changes: its gradient, the other direction across it.
    KtDouble dir[3], l = 0;
    status |= si_calc_single_derivative(s_constant ? 1 : 0, points, coords, nd, dir, &l);
    if (KI_FAILED(status)) return status;
    const si::V3 g = row(dir);
    if (s_constant) {
      rt = si::vec(g);
      lt = static_cast<KtFloat>(l);
      rs = si::vec(si::cross(g, n));
      ls = kConstant;
    } else {
      rs = si::vec(g);
      ls = static_cast<KtFloat>(l);
      rt = si::vec(si::cross(g, n));
      lt = kConstant;
    }
  } else {
    // 4. An edge of the base triangle along which (s, t) does not change.
    int a = -1, b = -1;
    // If s agrees for a pair but t does not, no other pair needs testing: a second pair with equal
    // s would make s constant over the triangle, which is handled above.
    if (nearly_equal(coords[0][0], coords[1][0])) {
      if (nearly_equal(coords[0][1], coords[1][1])) a = 0, b = 1;
    } else if (nearly_equal(coords[0][0], coords[2][0])) {
      if (nearly_equal(coords[0][1], coords[2][1])) a = 0, b = 2;
    } else if (nearly_equal(coords[1][0], coords[2][0])) {
      if (nearly_equal(coords[1][1], coords[2][1])) a = 1, b = 2;
    }
    if (a >= 0) {
      // 5. The third vertex's distance from that edge gives the one changing direction.
      const int c = 3 - a - b;
      const si::V3 pa = row(points[a]), pb = row(points[b]), pc = row(points[c]);
      const si::V3 e = si::v3(si::vec(unit(pb - pa)));  // stored as floats
      // The foot of the perpendicular from the third vertex onto the edge's line, so D runs
      // straight across the edge.
      const si::V3 foot = pa + si::dot(pc - pa, e) * e;
      const si::V3 D = pc - foot;
      const KtDouble q = si::length(D);
      if (q <= 1e-12) return kDegenerate;
      si::V3 d = (1.0 / q) * D;
      const KtDouble L = coords[c][0] - coords[a][0], H = coords[c][1] - coords[a][1];
      // The coordinate that changes more between the edge and the third vertex takes the direction
      // d. A negative r means that it falls along d, so both are reversed: q = 2 and H = -0.5 give
      // r = -4, which becomes 4 with d turned round.
      if (std::fabs(L) <= std::fabs(H)) {
        KtDouble r = q / H;
        if (r < 0) {
          r = -r;
          d = -1.0 * d;
        }
        rt = si::vec(d);
        rs = si::vec(si::cross(n, d));
        ls = static_cast<KtFloat>(r);  // kept as the product has it: the step's length in ds
        lt = kConstant;
      } else {
        KtDouble r = q / L;
        if (r < 0) {
          r = -r;
          d = -1.0 * d;
        }
        rs = si::vec(d);
        rt = si::vec(si::cross(d, n));
        ls = kConstant;
        lt = static_cast<KtFloat>(r);
      }
    } else {
      // 6. The general case, from the transform of the base triangle.
      KtDouble transform[2][3];
      status |= ks_si_find_world_to_texture_transform(points, coords, transform);
      if (KI_FAILED(status)) return status;
      // The transform call may have shifted the points, and the shifted point is the one that
      // matches the transform.
      status |= ks_si_calc_texture_derivatives(transform, points[1], coords[1], nd, &rs, &rt, &ls, &lt);
      if (KI_FAILED(status)) return status;
    }
  }
  // 7.
  if (counts_as_one(std::fabs(si::dot(si::v3(rs), si::v3(rt))))) return kDegenerate;
  *dPds = rs;
  *dPdt = rt;
  *ds = ls;
  *dt = lt;
  *mirror = si::dot(si::cross(si::v3(rs), si::v3(rt)), n) < 0 ? 1u : 0u;
  return status;
}

KtStatus ks_si_polygon_world_to_texture_transform(KtPrim *prim, KtPolygon *poly, void *, KtDouble transform[2][3]) {
  KtDouble points[3][3], coords[3][3];
  KtInt32 s_constant = 0, t_constant = 0;
  const KtStatus status = si_find_base_triangle(prim, poly, points, coords, &s_constant, &t_constant);
  if (KI_FAILED(status)) return status;
  // One constant coordinate is acceptable here, unlike two, because each row is solved
  // independently.
  if (s_constant && t_constant) return kDegenerate;
  return ks_si_find_world_to_texture_transform(points, coords, transform);
}

// Projects the shading point and two small steps along the surface derivatives, then measures the
// parallelogram they span on screen. Both extents keep their default of 1 whenever the view, the
// globals or the projection cannot provide an answer.
void ks_si_texture_space_derivatives(KtDouble step_s, KtDouble step_t, KtFloat *extent_s, KtFloat *extent_t,
                                     KtDouble size) {
  *extent_s = *extent_t = 1.0f;
  SiContext *c = ks_si_context();
  const KtShaderGlobals *g = c ? c->globals : nullptr;
  auto project = reinterpret_cast<WorldToScreenFunc>(c ? c->view_world_to_screen : nullptr);
  const auto *w = c ? static_cast<const KtNat32 *>(c->view_parameters[6]) : nullptr;
  const auto *h = c ? static_cast<const KtNat32 *>(c->view_parameters[7]) : nullptr;
  if (!g || !project || !g->Pw || !g->dPds || !g->dPdt || !w || !h || size == 0.0) return;
  const KtDouble width = *w, height = *h;
  const si::V3 pw = si::v3(&g->Pw->x);
  auto screen = [&](const si::V3 &p, KtDouble *x, KtDouble *y) {
    const KtPoint in = si::point(p);
    KtHPoint out{};
    project(&in, &out);
    // A homogeneous w of zero has no screen position, and the divisions below need it to be
    // nonzero.
    if (out.w == 0.0f) return false;
    *x = static_cast<KtDouble>(out.x) / out.w;
    *y = static_cast<KtDouble>(out.y) / out.w;
    return true;
  };
  KtDouble x0 = 0, y0 = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  if (!screen(pw + (step_s / size) * si::v3(*g->dPds), &x1, &y1) || !screen(pw, &x0, &y0)) return;
  // The step was divided by size before projecting and the difference is multiplied by it here, so
  // a larger size measures the slope closer to the point without changing the scale of the result.
  const KtDouble u = (x1 - x0) * width * size, v = (y1 - y0) * height * size;
  if (!screen(pw + (step_t / size) * si::v3(*g->dPdt), &x2, &y2)) return;
  const KtDouble u2 = (x2 - x0) * width * size, v2 = (y2 - y0) * height * size;
  const KtDouble E = std::sqrt(u2 * u2 + v2 * v2), F = std::sqrt(u * u + v * v);
  // Written as negated comparisons so that a NaN also leaves the defaults in place.
  if (!(E > 1e-20) || !(F > 1e-20)) return;
  // The parallelogram's area; divided by one side it gives the width across that side. Steps (4,0)
  // and (3,3) have area 12, so the extents are 12 / 4.243 = 2.83 for s and 12 / 4 = 3 for t.
  const KtDouble G = std::fabs(u * v2 - v * u2);
  *extent_s = static_cast<KtFloat>(std::min(F, G / E));
  *extent_t = static_cast<KtFloat>(std::min(E, G / F));
}
