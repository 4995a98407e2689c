// One trimmed bicubic face with 50 round holes faceted by the faceter, against GLU's
// NURBS tessellator (gluNurbsSurface with gluPwlCurve trimming, in its tessellator
// mode so that nothing is drawn) at a matching tolerance, in the same program:
// - "chord": both bound the distance to the surface in object space by 1e-3 (the
//   faceter's surface deviation against GLU_OBJECT_PARAMETRIC_ERROR);
// - "default": the faceter's built-in refinement (0.5 pixel in a 640 x 480 view)
//   against GLU_PARAMETRIC_ERROR of 0.5 pixel under the same view's matrices.
// Each reports its triangles; the time per face and the triangle counts side by side
// are the ratios. GLU gets each hole as a polyline whose chords keep to 1e-3, the
// faceter the exact rational circle. The faceter runs on one worker.
//
// Run with --benchmark_repetitions=3 --benchmark_report_aggregates_only=true and read
// the "_min" lines.
#include <benchmark/benchmark.h>
#include <GL/glu.h>

#include <cmath>
#include <vector>

#include "ki_bench_faceter.h"

namespace {

// The cosine of 45 degrees, the weight of the middle control point of a quarter circle written as
// a rational quadratic.
constexpr double kHalfRoot2 = 0.70710678118654752440;
constexpr double kPi = 3.14159265358979323846;
// One tolerance serves three places: the faceter's surface deviation, GLU's parametric tolerance
// and the hole polylines. Changing it moves all of them together. With these values a hole gets 16
// points, whose chords stray about 0.00058 from the circle; 12 points would stray 0.00102, just
// too far.
constexpr double kChord = 1e-3, kHoleRadius = 0.03;
constexpr int kHoleColumns = 10, kHoleRows = 5;
// Enough polyline points for GLU that a hole's chords stay within the tolerance.
const int kHolePoints = 4 * static_cast<int>(std::ceil(std::acos(-1.0) / std::acos(1 - kChord / kHoleRadius) / 4));
constexpr int kWidth = 640, kHeight = 480;
constexpr double kFieldOfView = 40;
// Shared by look() and view_matrices(), so that the faceter and GLU are given the same eye and
// target.
const KtPoint kFrom = {0.5, -1.2, 1.4}, kTo = {0.5, 0.5, 0};

// The face: a bicubic Bezier-knotted B-spline over the unit square, raised in the middle.
double height(int i, int j) { return 0.3 * std::sin(kPi * i / 3) * std::sin(kPi * j / 3) + 0.05 * i; }
void hole_centre(int k, double *c) {
  c[0] = (0.5 + k % kHoleColumns) / kHoleColumns;
  c[1] = (0.5 + k / kHoleColumns) / kHoleRows;
}

void look() {
  const KtVector up = {0, 0, 1};
  KiViewSetPinhole(nullptr, &kFrom, &kTo, &up, KI_VIEW_PROJECTION_PERSPECTIVE, kFieldOfView);
}

KtPrim *face() {
  // Order 4 with 4 control points needs 8 knots; four equal ones at each end make the patch a
  // single Bezier segment.
  static const double knots[8] = {0, 0, 0, 0, 1, 1, 1, 1};
  std::vector<double> points;
  // u runs fastest. Control points at thirds make x equal u and y equal v, so a circle in
  // parameter space is also round when seen from above.
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) points.insert(points.end(), {i / 3.0, j / 3.0, height(i, j)});
  KtPrim *p = KiPrimitiveCreateBSplinePatch(0, 4, 4, knots, 0, 1, 4, 4, knots, 0, 1, points.data());
  if (!p) return p;
  // The outline (linear, counter-clockwise) and the holes (rational circles, clockwise).
  static const double c[9][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}};
  // 9 control points of order 3 need 12 knots. The doubled inner knots join four quarter arcs.
  static const double circle_knots[12] = {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1};
  constexpr int kLoops = 1 + kHoleColumns * kHoleRows;
  std::vector<double> trim_knots = {0, 0, 1, 2, 3, 4, 4};
  std::vector<double> trim = {0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 0, 0, 1};
  // Each loop is a single curve, set up here as a circle; the line that changes entry 0 turns the
  // first loop into the outline, of order 2 with 5 points over [0, 4].
  std::vector<KtNat32> curves(kLoops, 1), counts(kLoops, 9), orders(kLoops, 3);
  std::vector<KtDouble> t0(kLoops, 0), t1(kLoops, 1);
  counts[0] = 5, orders[0] = 2, t1[0] = 4;
  for (int k = 0; k + 1 < kLoops; ++k) {
    double m[2];
    hole_centre(k, m);
    trim_knots.insert(trim_knots.end(), circle_knots, circle_knots + 12);
    for (int i = 0; i < 9; ++i) {
      // Odd entries of c are corners of the square around the circle and take the smaller weight.
      // Coordinates are stored already multiplied by the weight, and the minus on v turns the
      // counter-clockwise table clockwise. Hole 0 at i = 1 is (0.08, 0.07) times 0.7071.
      const double w = (i % 2) ? kHalfRoot2 : 1.0;
      trim.insert(trim.end(), {(m[0] + kHoleRadius * c[i][0]) * w, (m[1] - kHoleRadius * c[i][1]) * w, w});
    }
  }
  // Knots and points of all loops lie end to end in loop order, 7 + 50 x 12 = 607 knots and 15 +
  // 50 x 27 = 1365 numbers, so counts and orders must describe the loops in that same order.
  KiPrimitiveBSplineTrimming(p, 1, kLoops, curves.data(), counts.data(), orders.data(), trim_knots.data(), t0.data(),
                             t1.data(), trim.data());
  return p;
}

KtFacetRefinement *chordal() {
  KtFacetRefinement *r = KiFacetRefinementCreate();
  // Surface deviation is the only criterion given a non-zero bound, to match the single tolerance
  // GLU gets in the chord row.
  for (auto [id, value] : {std::pair{KI_FACET_CRITERION_FLATNESS, 0.0}, std::pair{KI_FACET_CRITERION_ASPECT_RATIO, 0.0},
                           std::pair{KI_FACET_CRITERION_SURF_DEV, kChord}}) {
    _data d = ki::data_double(value);
    KiFacetRefinementSetCriterion(r, id, &d);
  }
  return r;
}

struct Faceted {
  KtPrim *prim = nullptr;
  _pref *list = nullptr;
  long triangles = 0;
};

// Counts a polygon of n corners as n - 2 triangles, so the result compares with GLU's count even
// where the mesh holds larger polygons. Returns 0 if the surface has no facets or the mesh no
// polygons.
long triangles_of(KtPrim *surface) {
  _data v = ki::data_none();
  if (KiPrimitiveGetProperty(surface, KI_FACET_PROPERTY_FACETS, &v) != 0 || !v.value.ptr) return 0;
  // The property yields the address of a handle, not the handle itself, hence the extra
  // dereference here and for the polygons below.
  KtPrim *mesh = *static_cast<KtPrim **>(v.value.ptr);
  _data d = ki::data_none();
  if (!mesh || KiPrimitiveGetProperty(mesh, KI_PRIM_PROPERTY_POLYS, &d) != 0 || !d.value.ptr) return 0;
  long n = 0;
  auto *first = *static_cast<KtPolygon **>(d.value.ptr);
  for (KtPolygon *q = first; q;) {
    _data r = ki::data_none();
    KiPolygonGetProperty(mesh, q, KI_POLY_PROPERTY_VREFS, &r);
    auto *ring = r.value.ptr ? *static_cast<KtVertexReference **>(r.value.ptr) : nullptr;
    long corners = 0;
    // Starts after ring and counts ring last, so a closed ring of four gives 4; a null link also
    // ends the walk.
    for (KtVertexReference *e = ring ? ring->next : nullptr; e; e = e->next) {
      ++corners;
      if (e == ring) break;
    }
    n += corners > 2 ? corners - 2 : 0;
    _data next = ki::data_none();
    KiPolygonGetProperty(mesh, q, KI_POLY_PROPERTY_NEXT, &next);
    q = next.value.ptr ? *static_cast<KtPolygon **>(next.value.ptr) : nullptr;
    // Ends a circular list on coming back to its start; a null next ends an open one.
    if (q == first) break;
  }
  return n;
}

// Prepares a row once and keeps it, as the library may call a benchmark function several times to
// settle its iteration count. A null prim marks a row not yet made.
Faceted &faceted(int which) {
  static Faceted made[2];
  Faceted &f = made[which];
  if (!f.prim) {
    kibench::start_faceter();
    KiViewSetResolution(nullptr, kWidth, kHeight, 1.0);
    f.prim = face();
    // Only row 0 gets its own refinement; row 1 keeps the built-in one.
    if (which == 0) KiPrimitiveSetFacetRefinement(f.prim, chordal());
    f.list = KiPrimitiveListCreate(1, &f.prim);
    look();
    KiPrimitiveListSet(f.list);
    KiExecute(KI_PROCESS_SURF_FACET);
    // Must follow the faceting, which makes the mesh that is counted.
    f.triangles = triangles_of(f.prim);
  }
  return f;
}

const char *kRows[2] = {"chord", "default"};

void BM_Facet(benchmark::State &state) {
  Faceted &f = faceted(static_cast<int>(state.range(0)));
  // View and list are global state that the other row may have changed since this one was
  // prepared, so both are set again.
  look();
  KiPrimitiveListSet(f.list);
  _data one = ki::data_int32(1);
  KiControlSet(KI_CONTROL_MULTITHREAD_THREADS, &one);
  for (auto _ : state) benchmark::DoNotOptimize(KiExecute(KI_PROCESS_SURF_FACET));
  state.SetLabel(kRows[state.range(0)]);
  state.counters["triangles"] = static_cast<double>(f.triangles);
}
BENCHMARK(BM_Facet)->ArgName("row")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

/* ---- the anchor ------------------------------------------------------------------------------------------- */

struct Counter {
  GLenum mode = GL_TRIANGLES;
  long vertices = 0, triangles = 0;
};
// The GLU callbacks used here carry no user pointer, so they reach the counter through this
// global. It is set only while glu_tessellate() runs.
Counter *g_counter = nullptr;
void GLAPIENTRY on_begin(GLenum mode) {
  g_counter->mode = mode;
  g_counter->vertices = 0;
}
void GLAPIENTRY on_vertex(GLfloat *) { ++g_counter->vertices; }
void GLAPIENTRY on_end() {
  // Nine vertices make 3 separate triangles, six of a quad strip make 4, and five of a fan or
  // triangle strip make 3. Too few vertices add nothing.
  const long n = g_counter->vertices;
  if (g_counter->mode == GL_TRIANGLES)
    g_counter->triangles += n / 3;
  else if (g_counter->mode == GL_QUAD_STRIP)
    g_counter->triangles += n >= 4 ? n - 2 : 0;
  else if (n >= 3)
    g_counter->triangles += n - 2;
}

// The view's matrices for GLU, column-major as GL keeps them.
void view_matrices(GLfloat model[16], GLfloat projection[16], GLint viewport[4]) {
  // The viewing direction, (0, 1.7, -1.4) before scaling. It must not be vertical, or its cross
  // product with up would be zero and could not be normalised.
  double f[3] = {kTo.x - kFrom.x, kTo.y - kFrom.y, kTo.z - kFrom.z};
  auto normalise = [](double *v) {
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int i = 0; i < 3; ++i) v[i] /= l;
  };
  normalise(f);
  double s[3] = {f[1] * 1 - f[2] * 0, f[2] * 0 - f[0] * 1, 0};  // f x up, up = z
  normalise(s);
  const double u[3] = {s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0]};
  const double e[3] = {kFrom.x, kFrom.y, kFrom.z};
  // The eye looks down its negative z axis in GL, so the third row is the reversed viewing
  // direction.
  const double rows[3][3] = {{s[0], s[1], s[2]}, {u[0], u[1], u[2]}, {-f[0], -f[1], -f[2]}};
  for (int i = 0; i < 16; ++i) model[i] = projection[i] = 0;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) model[c * 4 + r] = static_cast<GLfloat>(rows[r][c]);
    // Minus each row's product with the eye position, which takes kFrom to the origin.
    model[12 + r] = static_cast<GLfloat>(-(rows[r][0] * e[0] + rows[r][1] * e[1] + rows[r][2] * e[2]));
  }
  model[15] = 1;
  // kFieldOfView is the full angle in degrees, so pi / 360 gives half of it in radians: 20
  // degrees, t about 2.747. It spans the height; the width is scaled by 480 / 640 and so sees
  // more.
  const double t = 1 / std::tan(kFieldOfView * kPi / 360), near = 0.01, far = 100;
  projection[0] = static_cast<GLfloat>(t * kHeight / kWidth);
  projection[5] = static_cast<GLfloat>(t);
  projection[10] = static_cast<GLfloat>((far + near) / (near - far));
  projection[11] = -1;
  projection[14] = static_cast<GLfloat>(2 * far * near / (near - far));
  viewport[0] = viewport[1] = 0;
  viewport[2] = kWidth;
  viewport[3] = kHeight;
}

long glu_tessellate(GLUnurbs *n) {
  static const GLfloat knots[8] = {0, 0, 0, 0, 1, 1, 1, 1};
  static GLfloat points[4][4][3];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      points[i][j][0] = static_cast<GLfloat>(i / 3.0);
      points[i][j][1] = static_cast<GLfloat>(j / 3.0);
      points[i][j][2] = static_cast<GLfloat>(height(i, j));
    }
  // Built on the first call and reused, so later passes do not pay for the sines and cosines.
  static std::vector<std::vector<GLfloat>> holes = [] {
    std::vector<std::vector<GLfloat>> out;
    for (int k = 0; k < kHoleColumns * kHoleRows; ++k) {
      double m[2];
      hole_centre(k, m);
      std::vector<GLfloat> h;
      // Runs one step past the count so that the last point closes the polyline on the first.
      for (int i = 0; i <= kHolePoints; ++i) {
        const double a = -2 * kPi * i / kHolePoints;  // clockwise
        h.push_back(static_cast<GLfloat>(m[0] + kHoleRadius * std::cos(a)));
        h.push_back(static_cast<GLfloat>(m[1] + kHoleRadius * std::sin(a)));
      }
      out.push_back(std::move(h));
    }
    return out;
  }();
  // Counter-clockwise and closed. GLU keeps what lies to the left of a trimming curve, so this
  // keeps the square while the clockwise holes are cut out.
  static GLfloat outline[5][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
  Counter counter;
  // Has to be set before the surface begins and cleared only after it ends, since the callbacks
  // write through it in between.
  g_counter = &counter;
  gluBeginSurface(n);
  // The strides are counted in floats: 12 from one i to the next (four points of three) and 3
  // between j, matching points[i][j].
  gluNurbsSurface(n, 8, const_cast<GLfloat *>(knots), 8, const_cast<GLfloat *>(knots), 12, 3, &points[0][0][0], 4, 4,
                  GL_MAP2_VERTEX_3);
  gluBeginTrim(n);
  gluPwlCurve(n, 5, &outline[0][0], 2, GLU_MAP1_TRIM_2);
  gluEndTrim(n);
  for (auto &h : holes) {
    gluBeginTrim(n);
    gluPwlCurve(n, kHolePoints + 1, h.data(), 2, GLU_MAP1_TRIM_2);
    gluEndTrim(n);
  }
  gluEndSurface(n);
  g_counter = nullptr;
  return counter.triangles;
}

void BM_GluNurbs(benchmark::State &state) {
  GLUnurbs *n = gluNewNurbsRenderer();
  // GLU delivers the primitives to the callbacks below only in this mode.
  gluNurbsProperty(n, GLU_NURBS_MODE, GLU_NURBS_TESSELLATOR);
  gluNurbsCallback(n, GLU_NURBS_BEGIN, reinterpret_cast<_GLUfuncptr>(on_begin));
  gluNurbsCallback(n, GLU_NURBS_VERTEX, reinterpret_cast<_GLUfuncptr>(on_vertex));
  gluNurbsCallback(n, GLU_NURBS_END, reinterpret_cast<_GLUfuncptr>(on_end));
  if (state.range(0) == 0) {
    // This error is measured in the units of the surface itself, not in pixels, so this row is
    // given no view matrices.
    gluNurbsProperty(n, GLU_SAMPLING_METHOD, GLU_OBJECT_PARAMETRIC_ERROR);
    gluNurbsProperty(n, GLU_PARAMETRIC_TOLERANCE, static_cast<GLfloat>(kChord));
  } else {
    GLfloat model[16], projection[16];
    GLint viewport[4];
    view_matrices(model, projection, viewport);
    // With automatic loading on, GLU would take the matrices from the current GL state and not
    // those handed over next.
    gluNurbsProperty(n, GLU_AUTO_LOAD_MATRIX, GL_FALSE);
    gluLoadSamplingMatrices(n, model, projection, viewport);
    gluNurbsProperty(n, GLU_SAMPLING_METHOD, GLU_PARAMETRIC_ERROR);
    gluNurbsProperty(n, GLU_PARAMETRIC_TOLERANCE, 0.5f);
  }
  long triangles = 0;
  // The count is the same work's by-product, kept from the last pass for the report.
  for (auto _ : state) benchmark::DoNotOptimize(triangles = glu_tessellate(n));
  gluDeleteNurbsRenderer(n);
  state.SetLabel(kRows[state.range(0)]);
  state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(BM_GluNurbs)->ArgName("row")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
