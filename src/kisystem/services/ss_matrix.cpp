// 4 x 4 double matrices: identity, products, determinant and inverse, and the
// constructors of the affine transforms (scale, translation, axis rotation, shear,
// mirror). Row-major, row vectors on the left (p' = p M), translation in row 3.
//
// Every result is computed into a local matrix first, so an output may be one of
// the inputs.

#include <cmath>
#include <cstring>

#include "ki_numeric.h"
#include "ki_support.hpp"

namespace {

using Rows = KtDouble[4][4];

// The size comes from Rows because an array parameter decays to a pointer, so sizeof(in) would
// give the size of a pointer and not of 16 doubles. memcpy suffices because callers pass a local
// matrix, which cannot overlap out.
inline void copy_into(KtMatrix out, const Rows in) { std::memcpy(out, in, sizeof(Rows)); }

inline void set_identity(Rows m) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[r][c] = r == c ? 1.0 : 0.0;
}

// Both matrices become identities; diagnostic 1206 names the refusing function.
KtStatus refuse(KtMatrix m, KtMatrix inverse, const char *function) {
  // m is written without a test, so callers must have rejected a null m already. When the output
  // is also the input, a refusal overwrites that input with the identity.
  set_identity(m);
  if (inverse) set_identity(inverse);
  return ki::diagnostic(KI_STATUS_MATRIX_REFUSED, KI_DIAG_MATRIX_REFUSED, KI_MODULE_SYSTEM, function);
}

// The adjugate (transposed cofactors) from the 2 x 2 minors of rows 0-1 and 2-3.
void adjugate(const KtMatrix a, Rows adj) {
  // s0 to s5 are the minors of rows 0-1 for the column pairs 01, 02, 03, 12, 13, 23; c0 to c5 take
  // the same pairs in rows 2-3.
  const KtDouble s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
  const KtDouble s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
  const KtDouble s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
  const KtDouble s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
  const KtDouble s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
  const KtDouble s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
  const KtDouble c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
  const KtDouble c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
  const KtDouble c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
  const KtDouble c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
  const KtDouble c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
  const KtDouble c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];

  // Columns 0 and 1 of the result expand with the c minors, columns 2 and 3 with the s minors. For
  // diag(2, 4, 5, 10), c5 = 50 and adj[0][0] = 4 x 50 = 200; divided by the determinant 400 this
  // gives 0.5, the inverse of 2. Nothing is divided here, so a singular matrix is accepted.
  adj[0][0] = a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3;
  adj[0][1] = -a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3;
  adj[0][2] = a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3;
  adj[0][3] = -a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3;

  adj[1][0] = -a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1;
  adj[1][1] = a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1;
  adj[1][2] = -a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1;
  adj[1][3] = a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1;

  adj[2][0] = a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0;
  adj[2][1] = -a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0;
  adj[2][2] = a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0;
  adj[2][3] = -a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0;

  adj[3][0] = -a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0;
  adj[3][1] = a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0;
  adj[3][2] = -a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0;
  adj[3][3] = a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0;
}

// Cofactors of row 0: column 0 of the adjugate (minors of rows 1-3).
inline KtDouble row0_cofactor(const KtMatrix a, int c) {
  auto m = [&](int r, int k) { return a[r][k]; };
  // k lists the three columns other than c in ascending order, which the sign rule below relies
  // on: c = 1 gives 0, 2, 3 and a negated minor.
  int k[3], n = 0;
  for (int i = 0; i < 4; ++i)
    if (i != c) k[n++] = i;
  const KtDouble minor = m(1, k[0]) * (m(2, k[1]) * m(3, k[2]) - m(3, k[1]) * m(2, k[2])) -
                         m(1, k[1]) * (m(2, k[0]) * m(3, k[2]) - m(3, k[0]) * m(2, k[2])) +
                         m(1, k[2]) * (m(2, k[0]) * m(3, k[1]) - m(3, k[0]) * m(2, k[1]));
  return (c & 1) ? -minor : minor;
}

inline KtDouble dot(const KtDoubleVector &a, const KtDoubleVector &b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline KtDoubleVector cross(const KtDoubleVector &a, const KtDoubleVector &b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Two values are nearly equal within (1 + |a| + |b|) x 1e-10.
inline bool nearly_equal(KtDouble a, KtDouble b) {
  // The 1 keeps an absolute tolerance of about 1e-10 near zero; around 1 it becomes 3e-10. A NaN
  // compares as not equal.
  return std::fabs(a - b) < (1.0 + std::fabs(a) + std::fabs(b)) * 1e-10;
}

// Row 3 = p - p R for the 3 x 3 part R of m (an affine map that fixes p).
void fix_point(Rows m, const KtDoublePoint &p) {
  // Rows 0-2 must be final before the call, as row 3 is derived from them. For a quarter turn
  // about z and p = (1, 0, 0), p R = (0, 1, 0), so row 3 starts (1, -1, 0) and p maps back to
  // itself.
  const KtDouble v[3] = {p.x, p.y, p.z};
  for (int c = 0; c < 3; ++c) {
    KtDouble moved = 0;
    for (int r = 0; r < 3; ++r) moved += v[r] * m[r][c];
    m[3][c] = v[c] - moved;
  }
}

}  // namespace

/* ---- basic operations ------------------------------------------------------------------ */

KI_API KtStatus KiMatrixSetIdentity(KtMatrix m) {
  if (!m) return KI_STATUS_BAD_ARG;
  set_identity(m);
  return 0;
}

KI_API KtStatus KiMatrixSetZero(KtMatrix m) {
  if (!m) return KI_STATUS_BAD_ARG;
  std::memset(m, 0, sizeof(Rows));
  return 0;
}

KI_API KtStatus KiMatrixAssign(KtMatrix destination, const KtMatrix source) {
  if (!destination || !source) return KI_STATUS_BAD_ARG;
  // memmove, since the caller's two matrices may overlap.
  std::memmove(destination, source, sizeof(Rows));
  return 0;
}

KI_API KtStatus KiMatrixTranspose(const KtMatrix m, KtMatrix out) {
  if (!m || !out) return KI_STATUS_BAD_ARG;
  Rows t;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) t[c][r] = m[r][c];
  copy_into(out, t);
  return 0;
}

// With row vectors, a acts first and b second. Translation by 1 in x times scale by 2 sends the
// origin to x = 2; the opposite order sends it to x = 1.
KI_API KtStatus KiMatrixMultiply(KtMatrix out, const KtMatrix a, const KtMatrix b) {
  if (!out || !a || !b) return KI_STATUS_BAD_ARG;
  Rows p;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      p[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c] + a[r][3] * b[3][c];
  copy_into(out, p);
  return 0;
}

KI_API KtDouble KiMatrixDeterminant(const KtMatrix m) {
  // A null matrix gives the same 0 as a singular one.
  if (!m) return 0.0;
  KtDouble d = 0;
  for (int c = 0; c < 4; ++c) d += m[0][c] * row0_cofactor(m, c);
  return d;
}

KI_API KtStatus KiMatrixInverse(const KtMatrix m, KtDouble determinant, KtMatrix out) {
  if (!m || !out) return KI_STATUS_BAD_ARG;
  // The caller supplies the determinant and it is not checked against m; a wrong value scales the
  // whole result. The test is for exact zero, so any tolerance is up to the caller.
  if (determinant == 0.0) return refuse(out, nullptr, "KiMatrixInverse");
  Rows adj;
  adjugate(m, adj);
  const KtDouble f = 1.0 / determinant;
  for (auto &row : adj)
    for (KtDouble &e : row) e *= f;
  copy_into(out, adj);
  return 0;
}

KI_API KtStatus KiMatrixMultiplyDoubleHPoint(KtDoubleHPoint *out, const KtDoubleHPoint *point,
                                             const KtMatrix m) {
  if (!out || !point || !m) return KI_STATUS_BAD_ARG;
  // Copying the point first lets out and point be the same object. The result is not divided by w;
  // w = 0 leaves out the translation row.
  const KtDouble p[4] = {point->x, point->y, point->z, point->w};
  KtDouble q[4];
  for (int c = 0; c < 4; ++c) q[c] = p[0] * m[0][c] + p[1] * m[1][c] + p[2] * m[2][c] + p[3] * m[3][c];
  *out = {q[0], q[1], q[2], q[3]};
  return 0;
}

// Square and multiply over the bits of n: for n = 5 (binary 101), result takes x, then x^4, giving
// x^5. n = 0 gives 1 for every x, 0 included.
KI_API KtDouble KiIntPower(KtDouble x, KtNat32 n) {
  KtDouble result = 1.0;
  while (n) {
    if (n & 1u) result *= x;
    n >>= 1;
    // The square after the last bit would go unused and could overflow needlessly.
    if (n) x *= x;
  }
  return result;
}

/* ---- transforms ---------------------------------------------------------------------------- */

KI_API KtStatus KiMatrixCreateScale(KtMatrix m, KtMatrix inverse, const KtDoublePoint *centre,
                                    KtDouble sx, KtDouble sy, KtDouble sz) {
  if (!m) return KI_STATUS_BAD_ARG;
  // A zero factor has no inverse. Negative factors are accepted and reflect that axis.
  if (sx == 0.0 || sy == 0.0 || sz == 0.0) return refuse(m, inverse, "KiMatrixCreateScale");
  const KtDouble s[3] = {sx, sy, sz};
  const KtDouble c[3] = {centre ? centre->x : 0.0, centre ? centre->y : 0.0, centre ? centre->z : 0.0};
  Rows f, g;
  set_identity(f);
  set_identity(g);
  for (int i = 0; i < 3; ++i) {
    f[i][i] = s[i];
    g[i][i] = 1.0 / s[i];
    // Keeps the centre fixed: s = 2 and c = 3 give -3, and 3 x 2 - 3 = 3. The inverse row gives
    // 1.5, and 3 x 0.5 + 1.5 = 3.
    f[3][i] = (1.0 - s[i]) * c[i];
    g[3][i] = (1.0 - 1.0 / s[i]) * c[i];
  }
  copy_into(m, f);
  if (inverse) copy_into(inverse, g);
  return 0;
}

KI_API KtStatus KiMatrixCreateTranslation(KtMatrix m, KtMatrix inverse, const KtDoubleVector *vector) {
  if (!m || !vector) return KI_STATUS_BAD_ARG;
  // Copied before m is written, in case vector points into m.
  const KtDoubleVector v = *vector;
  set_identity(m);
  m[3][0] = v.x;
  m[3][1] = v.y;
  m[3][2] = v.z;
  if (inverse) {
    set_identity(inverse);
    inverse[3][0] = -v.x;
    inverse[3][1] = -v.y;
    inverse[3][2] = -v.z;
  }
  return 0;
}

KI_API KtStatus KiMatrixCreateAxisRotation(KtMatrix m, KtMatrix inverse, const KtDoublePoint *centre,
                                           const KtDoubleVector *axis, KtDouble angle) {
  if (!m || !axis) return KI_STATUS_BAD_ARG;
  // The axis is used as given, so it must have unit length for the result to be a rotation. The
  // angle is in radians; a positive one about +z turns x towards y.
  const KtDouble x = axis->x, y = axis->y, z = axis->z;
  const KtDouble c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
  Rows r;
  set_identity(r);
  r[0][0] = c + t * x * x;
  r[0][1] = t * x * y + s * z;
  r[0][2] = t * x * z - s * y;
  r[1][0] = t * x * y - s * z;
  r[1][1] = c + t * y * y;
  r[1][2] = t * y * z + s * x;
  r[2][0] = t * x * z + s * y;
  r[2][1] = t * y * z - s * x;
  r[2][2] = c + t * z * z;
  Rows q;
  set_identity(q);
  // The inverse of a rotation is its transpose, but this holds for the 3 x 3 part alone; each
  // matrix gets its own row 3 from fix_point.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) q[i][j] = r[j][i];
  if (centre) {
    fix_point(r, *centre);
    fix_point(q, *centre);
  }
  copy_into(m, r);
  if (inverse) copy_into(inverse, q);
  return 0;
}

KI_API KtStatus KiMatrixCreateShear(KtMatrix m, KtMatrix inverse, const KtDoubleVector *normal,
                                    const KtDoubleVector *direction, KtDouble angle) {
  if (!m || !normal || !direction) return KI_STATUS_BAD_ARG;
  constexpr const char *kName = "KiMatrixCreateShear";
  constexpr KtDouble kPi = 3.14159265358979323846;
  const KtDoubleVector n = *normal, d = *direction;

  // n and d must be neither opposite nor parallel: a normal along d has no side to
  // tilt towards, and the cosine must be one of two unit vectors.
  const KtDouble t = dot(n, d);
  // Values beyond the range are tested too, since acos would return NaN for them.
  if (t < -1.0 || nearly_equal(t, -1.0) || t > 1.0 || nearly_equal(t, 1.0)) return refuse(m, inverse, kName);
  // The normal may turn towards d up to d itself, and away from it up to -d.
  const KtDouble a0 = std::acos(t);
  // At either limit sin(a0 - angle) is 0 and k would be infinite. For perpendicular n and d the
  // angle must lie strictly between -pi/2 and pi/2.
  if (angle >= 0.0 ? (angle > a0 || nearly_equal(angle, a0))
                   : (angle < a0 - kPi || nearly_equal(angle, a0 - kPi)))
    return refuse(m, inverse, kName);

  KtDoubleVector u;
  KtDouble k;
  if (std::fabs(t) < 1e-10) {
    u = n;
    k = std::tan(angle);
  } else {
    // u: the part of n perpendicular to d, as a unit vector rounded to single precision.
    u = cross(d, cross(n, d));
    const KtDouble length = std::sqrt(dot(u, u));
    // Written as a negation so that a NaN length, which passes the comparisons above, is refused
    // as well.
    if (!(length > 0.0)) return refuse(m, inverse, kName);
    u = {static_cast<KtFloat>(u.x / length), static_cast<KtFloat>(u.y / length),
         static_cast<KtFloat>(u.z / length)};
    // With n and d 60 degrees apart and an angle of 30, k = 0.5 / (0.866 x 0.5) = 1.155. The tip
    // of n then moves by k x 0.866 = 1 along d, and n + d does lie 30 degrees from n. For t = 0
    // the formula reduces to tan(angle), as used above.
    k = std::sin(angle) / (dot(n, u) * std::sin(a0 - angle));
  }

  const KtDouble ur[3] = {u.x, u.y, u.z}, dc[3] = {d.x, d.y, d.z};
  Rows f, g;
  set_identity(f);
  set_identity(g);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // p' = p + k (p . u) d. As u is perpendicular to d, a shear leaves p . u unchanged, so
      // negating k undoes it, up to rounding.
      f[r][c] += k * ur[r] * dc[c];
      g[r][c] -= k * ur[r] * dc[c];
    }
  copy_into(m, f);
  if (inverse) copy_into(inverse, g);
  return 0;
}

KI_API KtStatus KiMatrixCreateMirror(KtMatrix m, KtMatrix inverse, const KtDoublePoint *point,
                                     const KtDoubleVector *normal) {
  if (!m || !point || !normal) return KI_STATUS_BAD_ARG;
  const KtDouble n[3] = {normal->x, normal->y, normal->z};
  // The plane's signed distance from the origin, for a unit normal; the normal is not normalised
  // here. Its sign does not matter, since n enters every term twice.
  const KtDouble np = n[0] * point->x + n[1] * point->y + n[2] * point->z;
  Rows f;
  set_identity(f);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) f[r][c] -= 2.0 * n[r] * n[c];
    // For the plane x = 3, np = 3 and row 3 starts with 6, so x = 5 maps to -5 + 6 = 1.
    f[3][r] = 2.0 * np * n[r];
  }
  copy_into(m, f);
  // Mirroring twice restores every point, so the matrix is its own inverse.
  if (inverse) copy_into(inverse, f);
  return 0;
}
