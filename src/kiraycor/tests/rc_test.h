// A running kernel for the ray-trace core: memory, multithreading, shader database,
// geometry, polygons, transforms, views, interfaces, shading, the scan-line renderer
// (its controls and hooks), the core and the shadows module; builders of meshes and
// scenes; a brute-force ray-triangle intersector to check hits against; and helpers
// for worker threads with their own context copies.
#ifndef KI_RC_TEST_H
#define KI_RC_TEST_H

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <random>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_fault.hpp"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kigeom.h"
#include "kipoly.h"
#include "kiraycor.h"
#include "kirayshw.h"
#include "kishader.h"
#include "rc_internal.h"

namespace rctest {

struct Modules {
  bool multithread = true;
  bool scan_line = true;
  bool driver = true;  // a fake driver answering the interrupt check
  // The driver module itself in place of the fake (drivers of the test's own then
  // take the rows; a worker's rows reach them through the multithread module).
  bool real_driver = false;
  // Installs further modules after the core's.
  std::function<void()> more = nullptr;
};

// What the fake driver answers and counts.
struct Driver {
  std::atomic<KtStatus> interrupt{0};
  std::atomic<int> checks{0};
};
Driver &driver();

struct Kernel : kitest::KernelUp {
  explicit Kernel(Modules m = {});
  KtStatus start_status = 0;
};

using Vec = std::array<double, 3>;

// One polygon of a scene as the brute force sees it: its vertices (a fan of
// triangles for more than three), the primitive's sidedness and what the core
// answers for it.
struct Face {
  std::vector<Vec> v;
  bool two_sided;
  KtPolygon *polygon;
  KtPrim *prim;
};

class RayTest : public ::testing::Test {
 protected:
  explicit RayTest(Modules m = {}) : kernel(m) {}
  Kernel kernel;
  void SetUp() override;
  void TearDown() override;

  // A mesh of polygons (indices into the vertices), added to the scene.
  KtPrim *mesh(const std::vector<Vec> &vertices, const std::vector<std::vector<KtNat32>> &faces,
               bool two_sided = true);
  KtPrim *polygon(const std::vector<Vec> &vertices, bool two_sided = true);
  // Scenes for the hit checks.
  void sphere(const Vec &centre, double radius, int rings, int segments, bool two_sided);
  void soup(std::mt19937 &random, int count, double size, double extent);
  void flat(std::mt19937 &random, int count, double extent, double z);
  void quads(std::mt19937 &random, int count, double extent);
  // Makes the primitives made so far the input list.
  void scene();
  // The faces of every primitive, with the polygons the core reports.
  const std::vector<Face> &faces() const { return faces_; }
  // Traces one ray and expects the polygon the brute force finds (the ray given in
  // floats, the scene `size` across); answers -1 for a ray left out as doubtful,
  // else 1 when the brute force hits and 0 when it does not.
  int expect_brute(const Vec &origin, const Vec &direction, double size);

  std::vector<KtPrim *> prims;
  std::vector<Face> faces_;
  _pref *list_ = nullptr;
};

// The calling thread's context of the core.
inline rc::Context &ctx() { return *rc::context(); }

// The nearest hit along origin + t direction, t in [tmin, tmax], by testing every
// triangle of every face (Moeller-Trumbore in double), back faces of one-sided faces
// rejected. `face` is -1 for none. `doubtful` is set when the hit lies within
// `margin` (in barycentric terms, scaled by the triangle's size) of an edge, or a
// second face is hit within `margin` x scene size of it.
struct BruteHit {
  int face = -1;
  double t = 0;
  bool doubtful = false;
};
BruteHit brute_force(const std::vector<Face> &faces, const Vec &origin, const Vec &direction, double tmin, double tmax,
                     double margin, double scene_size);

// Runs `body(i)` on `n` kernel threads at once, each with copies of the module
// contexts; answers the ORed statuses of the copies.
KtStatus on_threads(int n, const std::function<void(int)> &body);
// Runs `body` on one kernel thread with context copies.
KtStatus on_worker(const std::function<void()> &body);

inline KtStatus set(KtNat32 id, _data v) { return KiControlSet(id, &v); }
inline _data get(KtNat32 id) {
  _data v = ki::data_none();
  EXPECT_EQ(KiControlGet(id, &v), 0u) << std::hex << id;
  return v;
}
inline _data status_value(KtStatus s) {
  _data d = ki::data_none();
  d.type = KI_TYPE_STATUS;
  d.value.status = s;
  return d;
}

inline KtPoint point(const Vec &v) {
  return KtPoint{static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}
inline KtVector vector(const Vec &v) {
  return KtVector{static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

// The leaves and interior nodes of the calling thread's octree, and the records of
// the primitives expanded so far.
struct TreeCounts {
  int leaves = 0, nodes = 0, expanded = 0;
};
TreeCounts tree_counts();

// A driver of the tests' own that records what it is given (made current by the
// test): image windows and the threads that began them, ends, image types, rows by
// row number (as many bytes as the last window is wide, at the bytes of the call-back's
// format), the rows sent before each interrupt check; the check answers `interrupt`
// from check number `interrupt_at_check` (from 0) on.
struct Record {
  std::mutex lock;
  std::vector<std::array<KtInt32, 4>> begins;
  std::vector<std::thread::id> begin_threads;
  int ends = 0;
  std::vector<KtInt32> types;
  std::map<KtInt32, std::vector<std::uint8_t>> rows;
  std::map<KtInt32, int> sent;  // times each row arrived
  int rows_sent = 0;
  std::vector<int> checks;
  KtStatus interrupt = 0;
  int interrupt_at_check = -1;
  void clear();
};
Record &record();
_KtDriver *make_recorder();

// Progress events (id, the KtDouble value or -1) of one module from start to stop.
void progress_start(KtNat32 module);
void progress_stop();
std::vector<std::pair<KtNat32, double>> progress_events();
std::vector<KtNat32> progress_ids();

}  // namespace rctest

#endif
