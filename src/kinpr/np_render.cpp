// Strokes drawn as ribbons: each stroke becomes a polygon mesh whose outline is laid
// out in the image frame, with a half-width that depends on the distance from the
// eye and on the stroke properties of its primitive, and whose corners are carried
// back into the world onto the plane through each stroke segment. All ribbons of a
// render go through one pass of the render process, alone, in a geometry state and a
// view of their own; the state and view current before are always current again.

#include <algorithm>
#include <cmath>
#include <vector>

#include "ki_kernel.h"
#include "ki_support.hpp"
#include "ki_material.h"
#include "kimemman.h"
#include "kipoly.h"
#include "kirenhid.h"
#include "kiview.h"
#include "np_internal.h"

namespace kinpr {
namespace {

// Turns strokes into flat meshes and renders them together. For each stroke, build_ribbon projects
// the points to the image, offsets both sides by the half-width, resolves the corners where
// segments meet, and sends each corner through project_into_world. The stroke's width settings sit
// in the shared module state, so strokes are built one at a time and widths_of must run before
// half_width. render_edges collects the meshes, passes them to render_pass and then releases its
// list.
struct P2 {
  double x, y;
};
P2 operator+(P2 a, P2 b) { return {a.x + b.x, a.y + b.y}; }
P2 operator-(P2 a, P2 b) { return {a.x - b.x, a.y - b.y}; }
P2 operator*(P2 a, double k) { return {a.x * k, a.y * k}; }
double dot(P2 a, P2 b) { return a.x * b.x + a.y * b.y; }
double norm(P2 a) { return std::sqrt(dot(a, a)); }
// Unit vectors are kept at float precision.
P2 unit(P2 a) {
  // Written as a negated test so that a NaN length also gives the zero vector.
  const double n = norm(a);
  if (!(n > 0)) return {0, 0};
  return {static_cast<float>(a.x / n), static_cast<float>(a.y / n)};
}

// Reads the primitive's settings once per stroke; half_width then uses them for every point
// without further property lookups.
void widths_of(const _KtNPREdge &e, Widths &w) {
  KtPrim *p = e.primitive;
  w.near_size = KiPrimitiveGetNPREdgeNearZSize(p);
  w.near_z = KiPrimitiveGetNPREdgeNearZ(p);
  w.far_size = KiPrimitiveGetNPREdgeFarZSize(p);
  w.far_z = KiPrimitiveGetNPREdgeFarZ(p);
  w.silhouette_mul = KiPrimitiveGetNPREdgeSilhouetteMul(p);
  w.sketchy = KiPrimitiveGetNPREdgeSketchyFlag(p) != 0;
  w.thin_mul = KiPrimitiveGetNPREdgeSketchyThinMul(p);
  w.flags = e.flags;
}

// The half-width at point i of a stroke of n points.
double half_width(const NpState &s, const KtFloat *p, KtNat32 i, KtNat32 n) {
  const Widths &w = s.widths;
  const double dx = p[0] - s.view.eye[0], dy = p[1] - s.view.eye[1], dz = p[2] - s.view.eye[2];
  const KtFloat d = static_cast<KtFloat>(std::sqrt(dx * dx + dy * dy + dz * dz));
  double h;
  // The size is constant before near_z and from far_z on, and linear between. With size 4 at 10
  // and size 2 at 30, a distance of 20 gives 4 - 2 * 10 / 20 = 3. The last branch needs near_z <=
  // d < far_z, so its divisor is never zero, even when the two distances are equal.
  if (d < w.near_z) h = w.near_size;
  else if (d >= w.far_z) h = w.far_size;
  else h = w.near_size + (w.far_size - w.near_size) * (d - w.near_z) / (w.far_z - w.near_z);
  if (w.flags & KI_HL_EDGE_SILHOUETTE) h *= w.silhouette_mul;
  // A sketchy stroke starts thin and widens along its points. With thin_mul 0.5 and 5 points the
  // factor runs from 0.5 at the first to 0.5 + 0.5 * 4 / 5 = 0.9 at the last.
  if (w.sketchy) h *= i == 0 ? w.thin_mul : w.thin_mul + (1.0 - w.thin_mul) * double(i) / double(n);
  // The floor keeps the width above zero, as image_vectors divides by it.
  return std::max({h, s.view.min_half_width, 1e-5});
}

struct Ends {
  P2 dir, perp;
};
// Both vectors have length w. From (0, 0) to (10, 0) with w = 2, dir is (2, 0) and perp is (0,
// -2). The points must differ, or len is zero; build_ribbon skips such segments beforehand.
Ends image_vectors(P2 a, P2 b, double w) {
  const double len = norm(b - a);
  const P2 dir = (b - a) * (w / len);
  const double dl = norm(dir);
  return {dir, P2{dir.y, -dir.x} * (w / dl)};
}

// Where P + D t meets the line through Q along E; t limited to +-limit. False when
// they are parallel (P, t = 1e10).
bool intersect_2d(P2 P, P2 D, P2 Q, P2 E, double limit, P2 &X, double &t) {
  // N is perpendicular to E, so t solves N . (P + D t - Q) = 0. With P (0, 0), D (1, 0), Q (5, 3)
  // and E (0, 1), t is 5 and X is (5, 0).
  const P2 N{E.y, -E.x};
  const double g = dot(N, D);
  if (std::fabs(g) < 1e-5) {
    // Callers ignore the result, so X must still be a usable point; the huge t makes their "beyond
    // the segment" tests choose the segment's end.
    X = P;
    t = 1e10;
    return false;
  }
  // Nearly parallel sides meet very far away; the limit stops such a corner from becoming a long
  // spike.
  t = std::clamp(-(dot(N, P) - dot(N, Q)) / g, -limit, limit);
  X = P + D * t;
  return true;
}

bool intersect_plane(const double *O, const double *R, const double *n, const double *A, double *hit) {
  const double nr = n[0] * R[0] + n[1] * R[1] + n[2] * R[2];
  if (std::fabs(nr) < 1e-5) return false;
  const double t = (n[0] * (A[0] - O[0]) + n[1] * (A[1] - O[1]) + n[2] * (A[2] - O[2])) / nr;
  // A plane at or behind the ray's origin counts as a miss, and hit is left untouched.
  if (t <= 0) return false;
  for (int k = 0; k < 3; ++k) hit[k] = O[k] + R[k] * t;
  return true;
}

// The world position of ribbon point p of the segment from A to B.
void project_into_world(const NpState &s, P2 p, const KtFloat *A, const KtFloat *B, KtFloat *out) {
  const double image[2] = {p.x, p.y};
  double O[3], R[3], hit[3];
  ks_np_image_to_world(image, O, R);
  const double *D = s.view.dir;
  auto assign = [&](const double *v) {
    for (int k = 0; k < 3; ++k) out[k] = static_cast<KtFloat>(v[k]);
  };
  if (!s.project_corners || s.view.projection == KI_VIEW_PROJECTION_ORTHOGRAPHIC) {
    // Here the corner goes to depth 100 along the view direction, whatever the stroke's own depth.
    // If R . D is 0.5, k is 200.
    const double k = 100.0 / (R[0] * D[0] + R[1] * D[1] + R[2] * D[2]);
    for (int i = 0; i < 3; ++i) hit[i] = O[i] + R[i] * k;
    return assign(hit);
  }
  double T[3] = {double(B[0]) - A[0], double(B[1]) - A[1], double(B[2]) - A[2]};
  const double tl = std::sqrt(T[0] * T[0] + T[1] * T[1] + T[2] * T[2]);
  if (tl < 1e-6) T[0] = 0, T[1] = 0, T[2] = 1;
  else for (double &c : T) c /= tl;
  auto cross = [](const double *a, const double *b, double *c) {
    c[0] = a[1] * b[2] - a[2] * b[1], c[1] = a[2] * b[0] - a[0] * b[2], c[2] = a[0] * b[1] - a[1] * b[0];
  };
  // C is perpendicular to both segment and ray, and n = C x T is perpendicular to the segment, so
  // the plane holds the segment and is turned towards the ray as far as that allows. A segment
  // running along the ray gives no usable C, and the ray itself serves as normal.
  double C[3], n[3];
  cross(T, R, C);
  const double cl = std::sqrt(C[0] * C[0] + C[1] * C[1] + C[2] * C[2]);
  if (cl >= 0.001) cross(C, T, n);
  else n[0] = R[0], n[1] = R[1], n[2] = R[2];
  const float nl = std::sqrt(float(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]));
  for (double &c : n) c = nl > 0 ? static_cast<float>(c / nl) : 0.0f;
  const double Ad[3] = {A[0], A[1], A[2]};
  if (intersect_plane(O, R, n, Ad, hit)) return assign(hit);
  // Second try: the plane through A square to the ray. If that misses too, A itself is used, so
  // out always receives a position.
  const double rl = std::sqrt(R[0] * R[0] + R[1] * R[1] + R[2] * R[2]);
  const double m[3] = {R[0] / rl, R[1] / rl, R[2] / rl};
  if (rl > 0 && intersect_plane(O, R, m, Ad, hit)) return assign(hit);
  assign(Ad);
}

}  // namespace

Ribbon::~Ribbon() {
  for (void *p : {static_cast<void *>(positions), static_cast<void *>(uv), static_cast<void *>(counts),
                  static_cast<void *>(indices)})
    if (p) KiDeallocate(p);
}

bool Ribbon::make(KtNat32 n) {
  // Needs n >= 2, as the unsigned sizes would wrap below that. Two vertices start the ribbon, two
  // end it, and each of at most n - 2 joins adds up to three vertices and two faces, so 2n - 3
  // faces are enough.
  max_vertices = 4 * n - 4;
  max_faces = 2 * n - 3;
  positions = static_cast<KtFloat *>(KiAllocate(max_vertices * 3 * sizeof(KtFloat)));
  // Each block is requested only if the one before it succeeded, so testing the last one covers
  // all four. The destructor frees whatever was obtained.
  uv = positions ? static_cast<KtFloat *>(KiAllocate(max_vertices * 2 * sizeof(KtFloat))) : nullptr;
  counts = uv ? static_cast<KtNat32 *>(KiAllocate(max_faces * sizeof(KtNat32))) : nullptr;
  indices = counts ? static_cast<KtNat32 *>(KiAllocate(4 * max_faces * sizeof(KtNat32))) : nullptr;
  return indices != nullptr;
}

// Indices count back from the newest vertex, which is 1. With 6 vertices, {4, 3, 1, 2} becomes 2,
// 3, 5, 4. A face that reaches before the first vertex is dropped before anything is written.
void Ribbon::face(std::initializer_list<KtNat32> back) {
  if (faces >= max_faces) return;
  for (KtNat32 k : back)
    if (k > vertices) return;
  counts[faces++] = static_cast<KtNat32>(back.size());
  for (KtNat32 k : back) indices[used_indices++] = vertices - k;
}

namespace {

void add_vertex(const NpState &s, Ribbon &m, P2 p, KtFloat t, const KtFloat *A, const KtFloat *B) {
  if (m.vertices >= m.max_vertices) return;
  project_into_world(s, p, A, B, m.positions + 3 * m.vertices);
  m.uv[2 * m.vertices] = 0.0f;
  m.uv[2 * m.vertices + 1] = t;
  ++m.vertices;
}

struct Side {
  P2 L0, dL, R0, dR, u;
};

int join_kind(P2 u_prev, P2 u) {
  // c is the cosine of the turn and the sign of z its side. From (1, 0), a turn to (0, 1) gives
  // kind 5, to (0, -1) kind 2, and to (-0.6, 0.8), sharper than a right angle, kind 4.
  const double c = dot(u_prev, u), z = u_prev.x * u.y - u_prev.y * u.x;
  if (c > 0.99) return 0;
  if (c < -0.99) return 3;
  if (c >= 0) return z < 0 ? 2 : 5;
  return z < 0 ? 1 : 4;
}

}  // namespace

bool build_ribbon(NpState &s, const _KtNPREdge &e, Ribbon &m) {
  const KtNat32 n = e.count;
  // A ribbon needs a segment.
  if (n < 2 || !e.points) return false;
  widths_of(e, s.widths);
  if (!m.make(n)) return false;
  
  bool drawn = false;
  Side prev{};
  P2 L1{}, R1{};
  const KtFloat *lastA = nullptr, *lastB = nullptr;
  for (KtNat32 i = 0; i + 1 < n; ++i) {
    const KtFloat *A = e.points + 3 * i, *B = A + 3;
    double ai[2], bi[2];
    world_to_image(A, ai);
    world_to_image(B, bi);
    const P2 a{ai[0], ai[1]}, b{bi[0], bi[1]};
    // Points that coincide in the image have no direction, so the segment is skipped. The
    // tolerance grows with the coordinates: near x = 300 it is about 0.006.
    if (std::fabs(a.x - b.x) < (1 + std::fabs(a.x) + std::fabs(b.x)) * 1e-5 &&
        std::fabs(a.y - b.y) < (1 + std::fabs(a.y) + std::fabs(b.y)) * 1e-5)
      continue;
    const double len = norm(b - a);
    const Ends start = image_vectors(a, b, half_width(s, A, i, n));
    P2 L0 = a + start.perp, R0 = a - start.perp;
    // The first drawn segment is lengthened backwards by its half-width, and the stroke's last
    // segment forwards, which gives square ends.
    if (!drawn) L0 = L0 - start.dir, R0 = R0 - start.dir;
    const Ends end = image_vectors(a, b, half_width(s, B, i + 1, n));
    L1 = b + end.perp, R1 = b - end.perp;
    if (i == n - 2) L1 = L1 + end.dir, R1 = R1 + end.dir;
    const Side cur{L0, unit(L1 - L0), R0, unit(R1 - R0), unit(start.dir)};
    if (!drawn) {
      add_vertex(s, m, L0, 0, A, B);
      add_vertex(s, m, R0, 1, A, B);
    } else {
      const double lim = 2 * len;
      P2 Xll, Xrl, Xlr, Xrr;
      double tll, trl, tlr, trr;
      intersect_2d(cur.L0, cur.dL, prev.L0, prev.dL, lim, Xll, tll);
      intersect_2d(cur.R0, cur.dR, prev.L0, prev.dL, lim, Xrl, trl);
      intersect_2d(cur.L0, cur.dL, prev.R0, prev.dR, lim, Xlr, tlr);
      intersect_2d(cur.R0, cur.dR, prev.R0, prev.dR, lim, Xrr, trr);
      const int kind = join_kind(prev.u, cur.u);
      m.kinds |= 1u << kind;
      switch (kind) {
        case 0:
        case 2:
        case 5:
          // Almost parallel sides have no reliable crossing, so the segment's own corner is taken
          // instead. Every join must leave its last two vertices as the left and right start of
          // the new segment, because the next face counts back to them.
          add_vertex(s, m, dot(prev.dL, cur.dL) > 0.99 ? L0 : Xll, 0, A, B);
          add_vertex(s, m, dot(prev.dR, cur.dR) > 0.99 ? R0 : Xrr, 1, A, B);
          m.face({4, 3, 1, 2});
          break;
        case 3:
          add_vertex(s, m, L0, 0, A, B);
          add_vertex(s, m, R0, 1, A, B);
          // On a reversal left and right change places, so the new pair is taken in the opposite
          // order to keep the quad from crossing itself.
          m.face({4, 3, 2, 1});
          break;
        case 4:
          add_vertex(s, m, trl < 0 ? R0 : Xrl, 0, A, B);
          add_vertex(s, m, Xlr, 0, A, B);
          add_vertex(s, m, trr > len ? R1 : Xrr, 1, A, B);
          // The quad closes the previous segment and the triangle fills the wedge of the sharp
          // turn.
          m.face({5, 4, 1, 3});
          m.face({3, 1, 2});
          break;
        default:
          add_vertex(s, m, tlr < 0 ? L0 : Xlr, 1, A, B);
          add_vertex(s, m, tll > len ? L1 : Xll, 0, A, B);
          add_vertex(s, m, Xrl, 1, A, B);
          m.face({5, 4, 3, 2});
          m.face({2, 3, 1});
          break;
      }
    }
    // Skipped segments never get here, so a join is made with the last segment that was drawn.
    prev = cur;
    drawn = true;
    lastA = A, lastB = B;
  }
  if (!drawn) return false;
  add_vertex(s, m, L1, 0, lastA, lastB);
  add_vertex(s, m, R1, 1, lastA, lastB);
  m.face({4, 3, 1, 2});
  return true;
}

namespace {

// The ribbon of one stroke as a mesh with the stroke material, or null.
KtPrim *ribbon(NpState &s, const _KtNPREdge &e) {
  Ribbon m;
  if (!build_ribbon(s, e, m)) return nullptr;
  const KtNat32 codes[2] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_TEXCOORDS};
  const _data values[2] = {ki::data_ptr(m.positions), ki::data_ptr(m.uv)};
  KtPrim *mesh = KiPrimitiveCreateMesh(static_cast<KtInt32>(m.faces), nullptr, m.counts, m.indices, 2, codes, values);
  if (mesh)
    if (KtMaterial *mat = KiPrimitiveGetNPREdgeMaterial(e.primitive)) KiPrimitiveSetMaterial(mesh, mat);
  return mesh;
}

KtStatus render_pass(NpState &s, _pref *ribbons) {
  KtGeometryState *state = KiGeometryStateCreate();
  if (!state) return kNoMemory;
  KtGeometryState *old_state = KiGeometryStateGet();
  KtStatus st = KiGeometryStateSet(state);
  if (st == 0) {
    KtView old_view = KiViewGet();
    KtView copy = KiViewCopy(old_view);
    if (!copy) {
      st = kNoMemory;
    } else {
      KiViewSet(copy);
      // The ribbons replace the primitive list after the new geometry state and the copied view
      // are current, so the caller's own are not the ones changed.
      KiPrimitiveListSet(ribbons);
      KiViewAutoClipping(nullptr);
      st = KiExecute(s.render_process);
      KiPrimitiveListSet(nullptr);
      KiViewSet(old_view);
      KiViewDestroy(copy);
    }
  }
  // Statuses are combined with OR, so a failure to restore the state shows even when the render
  // succeeded.
  return st | KiGeometryStateSet(old_state) | KiGeometryStateDestroy(state);
}

}  // namespace

KtStatus render_edges(_KtNPREdgeRef *list) {
  NpState &s = *state();
  refresh_view();
  // With no strokes the process runs directly in the caller's state and view.
  if (!list) return KiExecute(s.render_process);
  _pref *ribbons = nullptr;
  visit(list, [&](_KtNPREdgeRef *node) {
    const auto *e = static_cast<const _KtNPREdge *>(node->datum);
    KtPrim *mesh = e ? ribbon(s, *e) : nullptr;
    if (!mesh) return;
    // A mesh that cannot be given a reference would have no owner, so it is destroyed at once.
    if (_pref *r = KiPrimitiveReferenceCreate(mesh)) ribbons = KiPrimitiveReferenceAppend(ribbons, r);
    else KiPrimitiveDestroy(mesh);
  });
  const KtStatus st = render_pass(s, ribbons);
  if (ribbons) KiPrimitiveReferenceDestroy(ribbons, 1);
  return st;
}

}  // namespace kinpr
