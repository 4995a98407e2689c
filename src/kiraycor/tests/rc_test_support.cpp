/*
 * Boots a kernel with the chosen modules, builds meshes in it and checks the core's ray answers
 * against a plain double-precision search. Each mesh is read back from the finished primitive into
 * a list of faces, and that list feeds both the search and the polygon pointers the core's answers
 * are compared with. Scenes must be made current after their meshes are built and are taken down
 * in reverse order. The fake driver, the driver record and the progress log are single global
 * objects, reached from plain call-back functions; the record and the log have locks because
 * worker threads may report to them.
 */
#include "rc_test.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki_progress.h"
#include "kidriver.h"
#include "kiitface.h"
#include "kimemman.h"
#include "kimultit.h"
#include "kirenstd.h"
#include "kishaddb.h"
#include "kiview.h"
#include "kixform.h"
#include "shading_test.h"

namespace rctest {

namespace {

Driver g_driver;

KtStatus check_interrupt() {
  ++g_driver.checks;
  return g_driver.interrupt;
}

// The offset counts bytes, not elements, hence the cast through char. It comes from
// KiContentsFindOffset, so a negative one has to be ruled out before the result is read.
template <typename T> T *at(void *block, KtInt32 offset) {
  return reinterpret_cast<T *>(static_cast<char *>(block) + offset);
}

Vec sub(const Vec &a, const Vec &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec cross(const Vec &a, const Vec &b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec &a, const Vec &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double length(const Vec &a) { return std::sqrt(dot(a, a)); }

// Distance of p from the segment a-b.
double segment_distance(const Vec &p, const Vec &a, const Vec &b) {
  const Vec ab = sub(b, a), ap = sub(p, a);
  const double l = dot(ab, ab);
  // t is the place of p's projection along the segment, 0 at a and 1 at b; a segment of no length
  // takes t = 0 and so measures to a. With a = (0,0,0), b = (2,0,0), p = (5,4,0): t = 10/4 = 2.5,
  // clamped to 1, q = (2,0,0), distance 5.
  double t = l > 0 ? dot(ap, ab) / l : 0;
  t = std::clamp(t, 0.0, 1.0);
  const Vec q{a[0] + t * ab[0], a[1] + t * ab[1], a[2] + t * ab[2]};
  return length(sub(p, q));
}

// What one thread is given and what it reports back. The body is borrowed, which holds because
// on_threads joins its threads before it returns.
struct WorkerRun {
  const std::function<void(int)> *body;
  int index;
  KtStatus copy_status;
};

void worker(void *argument) {
  auto *run = static_cast<WorkerRun *>(argument);
  // The copy has to come before the body, which may reach for the thread's contexts, and the
  // destroy after it on the same thread.
  run->copy_status = KiContextCopy();
  (*run->body)(run->index);
  KiContextDestroy();
}

}  // namespace

Driver &driver() { return g_driver; }

Kernel::Kernel(Modules m) {
  // The fake driver's state outlives a kernel, so an interrupt left set by one test would
  // otherwise stop the next one.
  g_driver.interrupt = 0;
  g_driver.checks = 0;
  KiInstallModule(KiEntryMemory);
  // Memory is started alone before the other modules are installed; the second start below brings
  // up the rest, those of `more` included. Both statuses are ORed, so a failure of either one
  // shows in start_status.
  start_status |= KiSystemStart();
  if (m.real_driver) {
    KiInstallModule(KiEntryDriver);
  } else if (m.driver) {
    kitest::FakeModule &d = kitest::make_fake(26, "kidriver");
    // The upper 16 bits of the id are 0x1A = 26, the module number given to make_fake.
    d.callbacks[0x1A001A] = ki::as_func(check_interrupt);
    KiInstallModule(d.entry());
  }
  if (m.multithread) KiInstallModule(KiEntryMultiThread);
  KiInstallModule(KiEntryShaderDatabase);
  KiInstallModule(KiEntryView);
  KiInstallModule(KiEntryGeometry);
  KiInstallModule(KiEntryTransforms);
  KiInstallModule(KiEntryPolygons);
  KiInstallModule(KiEntryShader);
  KiInstallModule(KiEntryInterfaces);
  KiInstallModule(KiEntryRayTraceCore);
  KiInstallModule(KiEntryRayTraceShadows);
  if (m.scan_line) KiInstallModule(KiEntryStandardRenderer);
  if (m.more) m.more();
  start_status |= KiSystemStart();
}

void RayTest::SetUp() {
  ASSERT_EQ(kernel.start_status, 0u);
  shadetest::define_default_shaders();
  // An orthographic view looking down -z (the expansions evaluate it).
  const KtPoint from{0, 0, 100}, to{0, 0, 0};
  const KtVector up{0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 20.0), 0u);
  ASSERT_EQ(KiViewSetResolution(nullptr, 8, 8, 1.0), 0u);
  // The eye stands at z = 100, so clipping from 1 to 1000 covers z from 99 down to -900. The
  // evaluation comes last because it works from the settings made before it.
  ASSERT_EQ(KiViewSetClipping(nullptr, 1.0, 1000.0), 0u);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
}

// Users go before what they use: first the core, then the current list, then the test's reference
// to it, and the primitives last. The context is checked first because a test may end without the
// core running.
void RayTest::TearDown() {
  if (rc::context()) KiRayTraceTerminate();
  KiPrimitiveListSet(nullptr);
  if (list_) KiPrimitiveReferenceDestroy(list_, 0);
  list_ = nullptr;
  for (KtPrim *p : prims) KiPrimitiveDestroy(p);
  prims.clear();
}

KtPrim *RayTest::mesh(const std::vector<Vec> &vertices, const std::vector<std::vector<KtNat32>> &faces,
                      bool two_sided) {
  std::vector<float> world;
  for (const Vec &v : vertices) world.insert(world.end(), {float(v[0]), float(v[1]), float(v[2])});
  std::vector<KtNat32> counts, indices;
  // Faces are flattened into a count for each and one run of indices: {0,1,2} and {0,2,3,4} give
  // counts 3, 4 and indices 0,1,2,0,2,3,4.
  for (const auto &f : faces) {
    counts.push_back(static_cast<KtNat32>(f.size()));
    indices.insert(indices.end(), f.begin(), f.end());
  }
  const KtNat32 code = KI_VERT_PROPERTY_WORLD;
  const _data value = ki::data_ptr(world.data());
  KtPrim *p = KiPrimitiveCreateMesh(static_cast<KtInt32>(faces.size()), nullptr, counts.data(), indices.data(), 1,
                                     &code, &value);
  EXPECT_NE(p, nullptr);
  if (!p) return nullptr;
  KiPrimitiveSetTag(p, KiPrimitiveTagGenerate());
  KiPrimitiveSetSidedness(p, two_sided ? 1 : 0);
  prims.push_back(p);
  // The faces as the polygons hold them.
  const KtInt32 polys = KiContentsFindOffset(p->contents, KI_PRIM_PROPERTY_POLYS);
  const KtInt32 next = KiContentsFindOffset(p->contents, KI_POLY_PROPERTY_NEXT);
  const KtInt32 vrefs = KiContentsFindOffset(p->contents, KI_POLY_PROPERTY_VREFS);
  const KtInt32 pos = KiContentsFindOffset(p->contents, KI_VERT_PROPERTY_WORLD);
  EXPECT_GE(polys, 0);
  EXPECT_GE(vrefs, 0);
  KtPolygon *first = *at<KtPolygon *>(p->properties, polys), *poly = first;
  // The polygon chain may end in null, close on its first member or have no link at all (a
  // negative `next`), and each of these ends the walk. Vertex references form a ring, so the inner
  // loop tests after its step.
  while (poly) {
    Face f{{}, two_sided, poly, p};
    auto *r = *at<KtVertexReference *>(poly, vrefs), *n = r;
    do {
      // Reading the stored floats back, not the caller's doubles, lets the brute force test the
      // same rounded geometry as the core.
      const float *w = at<float>(n->datum, pos);
      f.v.push_back({w[0], w[1], w[2]});
      n = n->next;
    } while (n != r);
    faces_.push_back(f);
    if (next < 0) break;
    poly = *at<KtPolygon *>(poly, next);
    if (poly == first) break;
  }
  return p;
}

KtPrim *RayTest::polygon(const std::vector<Vec> &vertices, bool two_sided) {
  std::vector<KtNat32> face;
  for (KtNat32 i = 0; i < vertices.size(); ++i) face.push_back(i);
  return mesh(vertices, {face}, two_sided);
}

void RayTest::sphere(const Vec &c, double radius, int rings, int segments, bool two_sided) {
  std::vector<Vec> v;
  std::vector<std::vector<KtNat32>> f;
  // The first and last rings are the poles, where a whole row of vertices falls on one point.
  for (int i = 0; i <= rings; ++i) {
    const double theta = M_PI * i / rings;
    for (int j = 0; j < segments; ++j) {
      const double phi = 2 * M_PI * j / segments;
      v.push_back({c[0] + radius * std::sin(theta) * std::cos(phi), c[1] + radius * std::sin(theta) * std::sin(phi),
                   c[2] + radius * std::cos(theta)});
    }
  }
  // The column wraps, so the last segment joins the first: with 8 segments id(2, 8) is 16, the
  // same as id(2, 0).
  auto id = [&](int i, int j) { return static_cast<KtNat32>(i * segments + (j % segments)); };
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < segments; ++j) {
      // Outward faces (counter-clockwise seen from outside).
      if (i > 0) f.push_back({id(i, j), id(i + 1, j), id(i, j + 1)});
      // Of a cell's two triangles, the one with two corners on a pole would have no area and is
      // left out. Rings 4 and segments 8 give 2 x 8 x 3 = 48 triangles.
      if (i + 1 < rings) f.push_back({id(i, j + 1), id(i + 1, j), id(i + 1, j + 1)});
    }
  mesh(v, f, two_sided);
}

void RayTest::soup(std::mt19937 &random, int count, double size, double extent) {
  std::uniform_real_distribution<double> place(-extent, extent), spread(-size, size);
  std::vector<Vec> v;
  std::vector<std::vector<KtNat32>> f;
  for (int k = 0; k < count; ++k) {
    // Braced initialisers are evaluated left to right, so the random numbers are drawn in a fixed
    // order and a seed gives the same scene each run.
    const Vec c{place(random), place(random), place(random)};
    for (int i = 0; i < 3; ++i) v.push_back({c[0] + spread(random), c[1] + spread(random), c[2] + spread(random)});
    f.push_back({KtNat32(3 * k), KtNat32(3 * k + 1), KtNat32(3 * k + 2)});
  }
  mesh(v, f, false);
}

// The triangles share one plane and may overlap. A ray through two of them meets both at the same
// t, which brute_force marks doubtful, so expect_brute leaves it out.
void RayTest::flat(std::mt19937 &random, int count, double extent, double z) {
  std::uniform_real_distribution<double> place(-extent, extent), spread(-1.5, 1.5);
  std::vector<Vec> v;
  std::vector<std::vector<KtNat32>> f;
  for (int k = 0; k < count; ++k) {
    const double cx = place(random), cy = place(random);
    for (int i = 0; i < 3; ++i) v.push_back({cx + spread(random), cy + spread(random), z});
    f.push_back({KtNat32(3 * k), KtNat32(3 * k + 1), KtNat32(3 * k + 2)});
  }
  mesh(v, f, true);
}

void RayTest::quads(std::mt19937 &random, int count, double extent) {
  std::uniform_real_distribution<double> place(-extent, extent), unit(-1, 1), size(0.3, 2.0);
  std::vector<Vec> v;
  std::vector<std::vector<KtNat32>> f;
  for (int k = 0; k < count; ++k) {
    const Vec c{place(random), place(random), place(random)};
    Vec a{unit(random), unit(random), unit(random)}, b{unit(random), unit(random), unit(random)};
    const double la = length(a);
    for (double &x : a) x /= la;
    Vec n = cross(a, b);
    const double ln = length(n);
    for (double &x : n) x /= ln;
    // a and n are unit vectors at right angles, so the new b is one too, and a and b span the
    // polygon's plane.
    b = cross(n, a);
    // Convex planar polygons of 4 to 6 corners on an ellipse of the plane.
    const int corners = 4 + k % 3;
    const double ra = size(random), rb = size(random), start = unit(random);
    std::vector<KtNat32> face;
    for (int i = 0; i < corners; ++i) {
      const double w = start + 2 * M_PI * i / corners;
      face.push_back(static_cast<KtNat32>(v.size()));
      v.push_back({c[0] + ra * std::cos(w) * a[0] + rb * std::sin(w) * b[0],
                   c[1] + ra * std::cos(w) * a[1] + rb * std::sin(w) * b[1],
                   c[2] + ra * std::cos(w) * a[2] + rb * std::sin(w) * b[2]});
    }
    f.push_back(face);
  }
  // Sidedness follows the parity of the count: 200 polygons are two-sided, 201 are one-sided.
  mesh(v, f, count % 2 == 0);
}

int RayTest::expect_brute(const Vec &o, const Vec &d, double size) {
  // The brute force goes first so that a doubtful ray returns before the core is asked; float
  // rounding could decide such a ray either way. For a scene 20 across, the margin 1e-5 comes to a
  // distance of 2e-4.
  const BruteHit b = brute_force(faces(), o, d, 0, 1e20, 1e-5, size);
  if (b.doubtful) return -1;
  const KtPoint po = point(o);
  const KtVector pd = vector(d);
  EXPECT_EQ(KiRayTraceVisibility(&po, &pd, 0, 1e20, nullptr),
            b.face < 0 ? nullptr : faces()[static_cast<size_t>(b.face)].polygon)
      << "from (" << o[0] << ", " << o[1] << ", " << o[2] << ")";
  return b.face >= 0 ? 1 : 0;
}

void RayTest::scene() {
  // A scene made again (more primitives added) replaces the list it made before.
  _pref *before = list_;
  // The new list is created and made current before the old reference is destroyed, so the current
  // list is not the one being released.
  list_ = KiPrimitiveListCreate(static_cast<KtNat32>(prims.size()), prims.data());
  ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  if (before) KiPrimitiveReferenceDestroy(before, 0);
}

BruteHit brute_force(const std::vector<Face> &faces, const Vec &o, const Vec &d, double tmin, double tmax,
                     double margin, double size) {
  // Slack in barycentric terms: slightly outside points pass the u and v tests so that near misses
  // can be judged by their true distance to the edge.
  constexpr double kSlack = 1e-3;
  // A length in scene units, also compared with differences of t, so it means the same in both
  // uses only for a direction of unit length.
  const double near = margin * size;
  BruteHit best;
  double second = 1e300, grazed = 1e300;
  Vec best_point{};
  const Face *best_face = nullptr;
  auto edge_distance = [](const Face &f, const Vec &p) {
    double m = 1e300;
    for (size_t i = 0; i < f.v.size(); ++i) m = std::min(m, segment_distance(p, f.v[i], f.v[(i + 1) % f.v.size()]));
    return m;
  };
  for (size_t k = 0; k < faces.size(); ++k) {
    const Face &f = faces[k];
    if (f.v.size() < 3) continue;
    const Vec normal = cross(sub(f.v[1], f.v[0]), sub(f.v[2], f.v[0]));
    // One-sided faces are seen from the front only.
    if (!f.two_sided && dot(d, normal) > 0) continue;
    for (size_t i = 1; i + 1 < f.v.size(); ++i) {
      const Vec &a = f.v[0], &b = f.v[i], &c = f.v[i + 1];
      const Vec e1 = sub(b, a), e2 = sub(c, a);
      const Vec p = cross(d, e2);
      const double det = dot(e1, p);
      // A determinant near zero means that the ray runs along the triangle's plane or the triangle
      // has no area; dividing by it would give meaningless u, v and t.
      if (std::fabs(det) < 1e-15) continue;
      const double inv = 1.0 / det;
      const Vec s = sub(o, a);
      const double u = dot(s, p) * inv;
      if (u < -kSlack || u > 1 + kSlack) continue;
      const Vec q = cross(s, e1);
      const double v = dot(d, q) * inv;
      if (v < -kSlack || u + v > 1 + kSlack) continue;
      const double t = dot(e2, q) * inv;
      // Hits just before tmin are kept on purpose: they end up below tmin + near and mark the ray
      // doubtful, instead of vanishing as a clear miss.
      if (t < tmin - near || t > tmax) continue;
      const Vec hit{o[0] + t * d[0], o[1] + t * d[1], o[2] + t * d[2]};
      if (u < 0 || v < 0 || u + v > 1) {
        // Just outside this triangle: a hit only when near the polygon's own edge.
        if (edge_distance(f, hit) < near) grazed = std::min(grazed, t);
        // A point just across one of the fan's diagonals is far from the polygon's edge and is
        // simply dropped here, since the neighbouring triangle of the fan takes it as a hit.
        continue;
      }
      if (best.face < 0 || t < best.t) {
        // The old best becomes the runner-up only if it belongs to another face. Hits at t = 5 on
        // face 0, 3 on face 1 and 4 on face 2 give best 3, with second going from 5 to 4.
        if (best.face >= 0 && best.face != static_cast<int>(k)) second = std::min(second, best.t);
        best.face = static_cast<int>(k);
        best.t = t;
        best_point = hit;
        best_face = &f;
      } else if (static_cast<int>(k) != best.face && t < second) {
        second = t;
      }
    }
  }
  if (best.face < 0) {
    best.doubtful = grazed < 1e300;
    return best;
  }
  // A near miss counts only if it lies in front of the hit or about level with it; one well behind
  // cannot change which face is nearest.
  if (second - best.t < near || grazed < best.t + near || best.t < tmin + near) best.doubtful = true;
  // Near an edge of the polygon (not the fan's diagonals), or nearly parallel.
  const Face &f = *best_face;
  if (edge_distance(f, best_point) < near) best.doubtful = true;
  const Vec n = cross(sub(f.v[1], f.v[0]), sub(f.v[2], f.v[0]));
  // The quotient is the sine of the angle between ray and plane, so 1e-3 excludes rays within
  // about 0.06 degrees of the plane.
  if (std::fabs(dot(n, d)) < 1e-3 * length(n) * length(d)) best.doubtful = true;
  return best;
}

KtStatus on_threads(int n, const std::function<void(int)> &body) {
  // Sized once before any thread starts, because each thread keeps a pointer to its element and
  // growing the vector would move them.
  std::vector<WorkerRun> runs(static_cast<size_t>(n));
  std::vector<KtThread> threads;
  for (int i = 0; i < n; ++i) {
    // The status starts as a failure, so a thread that could not be created still shows in the
    // ORed answer.
    runs[static_cast<size_t>(i)] = WorkerRun{&body, i, KI_STATUS_FAIL};
    KtThread t = KiThreadCreate(worker, &runs[static_cast<size_t>(i)], nullptr);
    EXPECT_NE(t, nullptr);
    if (t) threads.push_back(t);
  }
  for (KtThread t : threads) EXPECT_EQ(KiThreadJoin(t, nullptr), 0u);
  KtStatus s = 0;
  for (const WorkerRun &r : runs) s |= r.copy_status;
  return s;
}

KtStatus on_worker(const std::function<void()> &body) {
  return on_threads(1, [&](int) { body(); });
}

namespace {
void count_tree(const rc::Context &c, const void *p, TreeCounts &out) {
  // Null and the context's own `empty` marker both stand for no content and are not counted, so an
  // interior node with only such children adds one node and no leaves.
  if (!p || p == &c.empty) return;
  if (rc::is_interior(p)) {
    ++out.nodes;
    for (const void *child : static_cast<const rc::Node *>(p)->child) count_tree(c, child, out);
  } else {
    ++out.leaves;
  }
}
}  // namespace

TreeCounts tree_counts() {
  TreeCounts t;
  const rc::Context &c = ctx();
  count_tree(c, c.root, t);
  for (KtNat32 i = 0; i < c.prim_count; ++i)
    if (c.prims[i].primitive && rc::state_of(c, i) == rc::kExpanded) ++t.expanded;
  return t;
}

namespace {

Record g_record;

KtStatus image_begin(KtInt32 x0, KtInt32 x1, KtInt32 y0, KtInt32 y1) {
  std::lock_guard<std::mutex> hold(g_record.lock);
  g_record.begins.push_back({x0, x1, y0, y1});
  g_record.begin_threads.push_back(std::this_thread::get_id());
  return 0;
}
KtStatus image_end(void) {
  std::lock_guard<std::mutex> hold(g_record.lock);
  ++g_record.ends;
  return 0;
}
KtStatus image_type(KtInt32 type) {
  std::lock_guard<std::mutex> hold(g_record.lock);
  g_record.types.push_back(type);
  return 0;
}
KtStatus row(KtInt32 y, const void *data, KtNat32 pixel_bytes) {
  std::lock_guard<std::mutex> hold(g_record.lock);
  const auto &b = g_record.begins;
  // The window's bounds are inclusive: x from 0 to 7 is 8 pixels, or 24 bytes at 3 bytes each.
  // Before any window the width is 0, and the row is kept empty but still counted.
  const KtInt32 width = b.empty() ? 0 : b.back()[1] - b.back()[0] + 1;
  const auto *p = static_cast<const std::uint8_t *>(data);
  // The bytes are copied, so the record does not depend on the caller's buffer after the call. A
  // row sent again replaces its bytes, while `sent` shows the repeat.
  g_record.rows[y].assign(p, p + static_cast<size_t>(width) * pixel_bytes);
  ++g_record.sent[y];
  ++g_record.rows_sent;
  return 0;
}
KtStatus row_nat8(KtInt32 y, const void *data) { return row(y, data, 3); }
KtStatus row_float(KtInt32 y, const void *data) { return row(y, data, 12); }
KtStatus row_float4(KtInt32 y, const void *data) { return row(y, data, 16); }
KtStatus recorded_check(void) {
  std::lock_guard<std::mutex> hold(g_record.lock);
  g_record.checks.push_back(g_record.rows_sent);
  // The check just added gets number n. With interrupt_at_check = 2, checks 0 and 1 answer 0 and
  // check 2 and later ones answer `interrupt`; at -1 none does.
  const int n = static_cast<int>(g_record.checks.size()) - 1;
  return g_record.interrupt_at_check >= 0 && n >= g_record.interrupt_at_check ? g_record.interrupt : 0;
}
KtStatus quiet(void) { return 0; }

KtStatus recorder_call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (operation != KI_CALLBACK_GET || !word) return KI_STATUS_BAD_ARG;
  switch (id) {
    case KI_CALLBACK_DRIVER_DISPLAY_BEGIN:
    case KI_CALLBACK_DRIVER_DISPLAY_END: *word = ki::as_func(quiet); return 0;
    case KI_CALLBACK_DRIVER_IMAGE_BEGIN: *word = ki::as_func(image_begin); return 0;
    case KI_CALLBACK_DRIVER_IMAGE_END: *word = ki::as_func(image_end); return 0;
    case KI_CALLBACK_DRIVER_IMAGE_TYPE: *word = ki::as_func(image_type); return 0;
    case KI_CALLBACK_DRIVER_SCAN_RGB_NAT8: *word = ki::as_func(row_nat8); return 0;
    case KI_CALLBACK_DRIVER_SCAN_RGB_FLOAT: *word = ki::as_func(row_float); return 0;
    case KI_CALLBACK_DRIVER_SCAN_RGBA_FLOAT: *word = ki::as_func(row_float4); return 0;
    case KI_CALLBACK_DRIVER_CHECK_INTERRUPT: *word = ki::as_func(recorded_check); return 0;
    default: *word = nullptr; return KI_STATUS_BAD_ARG;
  }
}
KtStatus recorder_entry(KtNat32 query, _data *a) {
  // A null answer is set first, so a query not handled here succeeds with no value.
  a->type = KI_TYPE_NULL;
  switch (query) {
    case KI_QUERY_NAME: return ki::answer(a, ki::data_string("pass recorder"));
    case KI_QUERY_CALLBACK: return ki::answer(a, ki::data_func(recorder_call_back));
    default: return 0;
  }
}

std::mutex g_progress_lock;
std::vector<std::pair<KtNat32, double>> g_progress;
KtNat32 g_progress_module = 0;
KtStatus record_progress(KtNat32 id, _data *value) {
  // The upper 16 bits of an event id name its module; events of other modules are passed over
  // without an error.
  if ((id >> 16) != g_progress_module) return 0;
  std::lock_guard<std::mutex> hold(g_progress_lock);
  g_progress.emplace_back(id, value && value->type == KI_TYPE_DOUBLE ? value->value.dbl : -1.0);
  return 0;
}

}  // namespace

// The mutex makes a Record unassignable, so the fields are reset one by one, and a new field needs
// its line here.
void Record::clear() {
  std::lock_guard<std::mutex> hold(lock);
  begins.clear();
  begin_threads.clear();
  ends = 0;
  types.clear();
  rows.clear();
  sent.clear();
  rows_sent = 0;
  checks.clear();
  interrupt = 0;
  interrupt_at_check = -1;
}
Record &record() { return g_record; }
_KtDriver *make_recorder() {
  // Clearing also resets the interrupt settings, so a test sets them after this call. Recorders
  // share the one record, and making another wipes what the first collected.
  g_record.clear();
  return KiDriverCreate(recorder_entry);
}

void progress_start(KtNat32 module) {
  {
    // The log is emptied and the module chosen before the call-back goes in, so the first event
    // already meets the right filter.
    std::lock_guard<std::mutex> hold(g_progress_lock);
    g_progress.clear();
    g_progress_module = module;
  }
  _data mask = ki::data_bits(0xFEu);
  KiProgressControlSet(module, KI_PROGRESS_MASK, &mask);
  KsCallBackSet(KI_CB_PROGRESS, ki::as_func(record_progress));
}
// Only the call-back is removed; the events stay readable until the next progress_start.
void progress_stop() { KsCallBackSet(KI_CB_PROGRESS, nullptr); }
std::vector<std::pair<KtNat32, double>> progress_events() {
  std::lock_guard<std::mutex> hold(g_progress_lock);
  return g_progress;
}
std::vector<KtNat32> progress_ids() {
  std::vector<KtNat32> ids;
  for (auto &[id, v] : progress_events()) ids.push_back(id);
  return ids;
}

}  // namespace rctest
