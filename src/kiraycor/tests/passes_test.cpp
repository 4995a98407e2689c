// The ray-traced passes and their multi-threaded frame, into a driver of the test's
// own that records what it is given: the preview's pixels against a brute-force cast
// of the same pixel rays, its progress, interrupt checks, empty windows and rows
// averaged down; the depth pass's rows; the frame's task kinds, the geometry flags
// it sets for its duration, workers and a purge asked for while they trace; bad
// input.

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "ki_fault.hpp"
#include "ki_progress.h"
#include "ki_texture_cache.h"
#include "kidriver.h"
#include "kimultit.h"
#include "kirenstd.h"
#include "kiview.h"
#include "rc_test.h"
#include "shading_test.h"

namespace {

using namespace rctest;

Record &g_record = record();

// Constant colours of the test's surfaces.
KtStatus red(KtShaderProto *, void *globals, void *) {
  static_cast<KtShaderGlobals *>(globals)->Co = KtColour{1, 0, 0};
  return 0;
}
KtStatus blue(KtShaderProto *, void *globals, void *) {
  static_cast<KtShaderGlobals *>(globals)->Co = KtColour{0, 0, 1};
  return 0;
}

// Depth rows the scan-line row hook receives.
std::mutex g_depth_lock;
std::map<KtInt32, std::vector<float>> g_depths;
KtInt32 g_depth_width = 0;
KtStatus depth_row(KtInt32 y, void *data) {
  std::lock_guard<std::mutex> hold(g_depth_lock);
  const auto *f = static_cast<const float *>(data);
  g_depths[y].assign(f, f + g_depth_width);
  return 0;
}

class PassTest : public RayTest {
 protected:
  PassTest() : RayTest(Modules{.real_driver = true}) {}
  void SetUp() override {
    RayTest::SetUp();
    progress_start(KI_MODULE_RAY_TRACE_CORE);
    recorder = make_recorder();
    ASSERT_NE(recorder, nullptr);
    ASSERT_EQ(KiDriverSet(recorder), 0u);
    ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_REFLECTANCE, "red", red));
    ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_REFLECTANCE, "blue", blue));
    threads(0);
  }
  void TearDown() override {
    progress_stop();
    KiDriverSet(nullptr);
    if (recorder) KiDriverDestroy(recorder);
    for (KtMaterial *m : materials) KiMaterialDestroy(m);
    RayTest::TearDown();
  }
  static void threads(KtInt32 n) { ASSERT_EQ(set(KI_CONTROL_MULTITHREAD_THREADS, ki::data_int32(n)), 0u); }
  KtMaterial *material(const char *shader) {
    KtMaterial *m = KiMaterialCreate();
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, shader), 0u);
    materials.push_back(m);
    return m;
  }
  // A perspective view of `w` x `h` pixels looking down -z from z = 20.
  static void perspective(KtNat32 w, KtNat32 h) {
    const KtPoint from{0.3f, -0.2f, 20}, to{0, 0, 0};
    const KtVector up{0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 40.0), 0u);
    ASSERT_EQ(KiViewSetResolution(nullptr, w, h, 1.0), 0u);
    ASSERT_EQ(KiViewSetClipping(nullptr, 1.0, 1000.0), 0u);
    ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  }
  // The eye ray through the centre of pixel (x, y) of the current view, as the
  // image-plane origin and spans place it (perspective views).
  static void pixel_ray(double x, double y, Vec &origin, Vec &direction) {
    auto param = [](KtNat32 id) {
      _data d = ki::data_none();
      EXPECT_EQ(KiViewParamGet(id, &d), 0u);
      return d.value.ptr;
    };
    const auto *res = static_cast<const KtNat32 *>(param(KI_VIEW_PARAM_RESOLUTION));
    const auto *c = static_cast<const KtDouble *>(param(KI_VIEW_PARAM_WINDOW_ORIGIN_D));
    const auto *s = static_cast<const KtDouble *>(param(KI_VIEW_PARAM_WINDOW_XY_D));
    const auto *eye = static_cast<const KtDouble *>(param(KI_VIEW_PARAM_FROM_D));
    double q[3], l = 0;
    for (int i = 0; i < 3; ++i) {
      q[i] = c[i] - eye[i] + (x + 0.5) / res[0] * s[i] + (y + 0.5) / res[1] * s[3 + i];
      l += q[i] * q[i];
    }
    l = std::sqrt(l);
    // The traced ray is given in floats.
    for (int i = 0; i < 3; ++i) {
      origin[i] = static_cast<float>(eye[i]);
      direction[i] = static_cast<float>(q[i] / l);
    }
  }
  // Red and blue quads and triangles between z = -3 and z = 3.
  void coloured_scene(std::mt19937 &random, int count) {
    std::uniform_real_distribution<double> place(-5, 5), height(-3, 3), size(0.5, 3);
    for (int k = 0; k < count; ++k) {
      const double cx = place(random), cy = place(random), z = height(random), r = size(random);
      const double turn = place(random);
      std::vector<Vec> v;
      const int corners = 3 + k % 2;
      for (int i = 0; i < corners; ++i) {
        const double w = turn + 2 * M_PI * i / corners;
        v.push_back({cx + r * std::cos(w), cy + r * std::sin(w), z + 0.3 * std::sin(3 * w)});
      }
      KtPrim *p = polygon(v, true);
      KiPrimitiveSetMaterial(p, material(k % 2 ? "red" : "blue"));
    }
    scene();
  }
  // The rows one thread traces of a preview of ten coloured polygons in a view of
  // 40 x 30 pixels; the record is cleared for the next pass.
  std::map<KtInt32, std::vector<std::uint8_t>> rows_alone() {
    std::mt19937 random(7);
    perspective(40, 30);
    coloured_scene(random, 10);
    EXPECT_EQ(KiExecute(KI_PROCESS_RT_PREVIEW), 0u);
    auto rows = g_record.rows;
    g_record.clear();
    return rows;
  }
  _KtDriver *recorder = nullptr;
  std::vector<KtMaterial *> materials;
};

// The colour bytes of pixel x of a recorded row.
std::array<int, 3> nat8(KtInt32 y, KtInt32 x) {
  const auto &r = g_record.rows.at(y);
  const size_t i = static_cast<size_t>(x) * 3;
  return {r.at(i), r.at(i + 1), r.at(i + 2)};
}

// One centre ray per pixel: the colour of every pixel is that of the face a brute
// force finds along the pixel's ray (rays near an edge left out), rows go out once
// each in order, and progress runs from start to end.
TEST_F(PassTest, ThePreviewEqualsABruteForceCastOfItsPixelRays) {
  std::mt19937 random(136);
  perspective(48, 36);
  coloured_scene(random, 14);
  ASSERT_EQ(KiExecute(KI_PROCESS_RT_PREVIEW), 0u);
  ASSERT_EQ(g_record.begins.size(), 1u);
  EXPECT_EQ(g_record.begins[0], (std::array<KtInt32, 4>{0, 47, 0, 35}));
  EXPECT_EQ(g_record.ends, 1);
  EXPECT_EQ(g_record.types, (std::vector<KtInt32>{2}));
  ASSERT_EQ(g_record.rows.size(), 36u);
  for (auto &[y, n] : g_record.sent) EXPECT_EQ(n, 1) << "row " << y;
  int compared = 0, hits = 0;
  for (KtInt32 y = 0; y < 36; ++y)
    for (KtInt32 x = 0; x < 48; ++x) {
      Vec o, d;
      pixel_ray(x, y, o, d);
      const BruteHit b = brute_force(faces(), o, d, 0.001, 1e20, 1e-4, 10);
      if (b.doubtful) continue;
      ++compared;
      std::array<int, 3> expected{0, 0, 0};
      if (b.face >= 0) {
        ++hits;
        const size_t k = static_cast<size_t>(
            std::find(prims.begin(), prims.end(), faces()[static_cast<size_t>(b.face)].prim) - prims.begin());
        expected = k % 2 ? std::array<int, 3>{255, 0, 0} : std::array<int, 3>{0, 0, 255};
      }
      EXPECT_EQ(nat8(y, x), expected) << "pixel " << x << ", " << y;
    }
  EXPECT_GT(compared, 48 * 36 * 9 / 10);
  EXPECT_GT(hits, 100);
  EXPECT_LT(hits, compared - 100);
  const std::vector<KtNat32> ids = progress_ids();
  ASSERT_GE(ids.size(), 3u);
  EXPECT_EQ(ids.front(), KI_PROGRESS_RT_START);
  EXPECT_EQ(ids.back(), KI_PROGRESS_RT_END);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), KI_PROGRESS_RT_VALUE), 37) << "0 %, then one a row";
  const auto events = progress_events();
  EXPECT_NEAR(events[events.size() - 2].second, 100.0, 1e-9);
}

// With the default controls (0 and 1) the interrupt is checked before rows 0, 2, 4,
// ...; an interrupt ends the rows with 0x40, the image still ended.
TEST_F(PassTest, InterruptsAreCheckedEveryOtherRowAndEndThePass) {
  // An empty scene: no expansion checks the interrupt in between.
  ASSERT_EQ(KiExecute(KI_PROCESS_RT_PREVIEW), 0u);
  EXPECT_EQ(g_record.checks, (std::vector<int>{0, 2, 4, 6}));
  g_record.clear();
  g_record.interrupt = 1;
  g_record.interrupt_at_check = 1;
  EXPECT_EQ(KiExecute(KI_PROCESS_RT_PREVIEW) & KI_STATUS_INTERRUPTED, KI_STATUS_INTERRUPTED);
  EXPECT_EQ(g_record.rows_sent, 2) << "rows 0 and 1";
  EXPECT_EQ(g_record.ends, 1);
  // A first check after three rows, then every fourth.
  g_record.clear();
  ASSERT_EQ(set(KI_CONTROL_RT_FIRST_CHECK, ki::data_nat32(3)), 0u);
  ASSERT_EQ(set(KI_CONTROL_RT_CHECK_EVERY, ki::data_nat32(3)), 0u);
  ASSERT_EQ(KiExecute(KI_PROCESS_RT_PREVIEW), 0u);
  EXPECT_EQ(g_record.checks, (std::vector<int>{3, 7}));
}

// Oversampled by 2 into RGB KtNat8 rows: row y/2 goes out after every second traced
// row, each value the integer mean of its four samples (checked against the samples
// the brute force sees at the doubled resolution).
TEST_F(PassTest, OversampledRowsAreAveragedDownByBlocks) {
  perspective(16, 12);
  KiPrimitiveSetMaterial(polygon({{-2.3, -9, 0}, {7.7, -9, 1}, {1.1, 6.2, 0.5}}), material("red"));
  scene();
  ASSERT_EQ(set(KI_CONTROL_SR_SUPERSAMPLE, ki::data_nat32(2)), 0u);
  ASSERT_EQ(KiExecute(KI_PROCESS_RT_PREVIEW), 0u);
  const auto table = g_record.rows;
  // A format outside the table is scaled as RGB KtNat8 rows.
  _data format = ki::data_nat32(0xC0009u);
  format.type = KI_TYPE_ENUM;
  if (set(KI_CONTROL_SR_PIXEL_FORMAT, format) == 0) {
    g_record.clear();
    EXPECT_EQ(KiExecute(KI_PROCESS_RT_PREVIEW), 0u);
    EXPECT_EQ(g_record.rows, table);
    format.value.nat32 = KI_SR_FORMAT_RGB_NAT8;
    ASSERT_EQ(set(KI_CONTROL_SR_PIXEL_FORMAT, format), 0u);
  } else {
    ADD_FAILURE() << "the format control refuses a value outside the table";
  }
  ASSERT_EQ(set(KI_CONTROL_SR_SUPERSAMPLE, ki::data_nat32(1)), 0u);
  ASSERT_EQ(g_record.begins.size(), 1u);
  EXPECT_EQ(g_record.begins[0], (std::array<KtInt32, 4>{0, 15, 0, 11}));
  ASSERT_EQ(g_record.rows.size(), 12u);
  EXPECT_EQ(g_record.rows_sent, 12);
  // The samples at 32 x 24.
  perspective(32, 24);
  int mixed = 0;
  for (KtInt32 y = 0; y < 12; ++y)
    for (KtInt32 x = 0; x < 16; ++x) {
      int sum = 0;
      bool doubtful = false;
      for (int k = 0; k < 4; ++k) {
        Vec o, d;
        pixel_ray(2 * x + k % 2, 2 * y + k / 2, o, d);
        const BruteHit b = brute_force(faces(), o, d, 0.001, 1e20, 1e-4, 10);
        doubtful |= b.doubtful;
        sum += b.face >= 0 ? 255 : 0;
      }
      if (doubtful) continue;
      if (sum % 1020) ++mixed;
      EXPECT_EQ(nat8(y, x)[0], sum / 4) << "pixel " << x << ", " << y;
    }
  EXPECT_GT(mixed, 4) << "pixels the edges cross";
}

// A pass on a thread whose ray tracer never started (ray tracing off) still ends
// the image and frees its rows.
TEST_F(PassTest, APassEndsItsImageWhenNoRayWasTraced) {
  ASSERT_EQ(set(KI_CONTROL_RT_ENABLED, ki::data_bool(0)), 0u);
  ASSERT_EQ(KiExecute(KI_PROCESS_RT_PREVIEW), 0u);
  ASSERT_EQ(set(KI_CONTROL_RT_ENABLED, ki::data_bool(1)), 0u);
  EXPECT_EQ(ctx().built, 0u);
  EXPECT_EQ(g_record.begins.size(), 1u);
  EXPECT_EQ(g_record.ends, 1);
  EXPECT_EQ(g_record.rows_sent, 8);
  EXPECT_EQ(KsRayTraceGetImageBuffer(), nullptr);
}

// The depth pass sends each row to the scan-line row hook: d * d for a surface, the
// empty ray's 1e20 as it is.
TEST_F(PassTest, TheDepthPassSendsSquaredDepthsToTheRowHook) {
  polygon({{-50, -50, 30}, {0, -50, 30}, {0, 50, 30}, {-50, 50, 30}});
  scene();
  g_depths.clear();
  g_depth_width = 8;
  ASSERT_EQ(KiCallBackSet(KI_CB_SR_ROW_OUTPUT, ki::as_func(depth_row)), 0u);
  const KtStatus s = KiExecute(KI_PROCESS_RT_SHADOWS);
  KiCallBackSet(KI_CB_SR_ROW_OUTPUT, nullptr);
  ASSERT_EQ(s, 0u);
  EXPECT_EQ(g_record.rows_sent, 0) << "nothing to the driver";
  ASSERT_EQ(g_depths.size(), 8u);
  for (auto &[y, row] : g_depths) {
    ASSERT_EQ(row.size(), 8u);
    for (int x = 0; x < 8; ++x) {
      // The view spans x from -10 to 10 in 8 columns; the quad covers x < 0.
      if (x < 4)
        EXPECT_NEAR(row[x], 70.0 * 70.0, 0.5) << x << ", " << y;
      else
        EXPECT_EQ(row[x], 1e20f) << x << ", " << y;
    }
  }
}

// The frame: a task kind it does not know, or a task that cannot be made, fails
// before any ray with 0x20000012; without
// multithreading the body runs once on the caller, which opens the image through the
// pass; the geometry flags have 0x82800 ORed in for the body and are restored.
KtBitfield g_flags_seen = 0;
std::thread::id g_body_thread;
int g_body_runs = 0;
KtStatus body(KtInt32, void *, void *) {
  _data v = ki::data_none();
  KiControlGet(KI_CONTROL_EXPANSION_FLAGS, &v);
  g_flags_seen = v.value.bits;
  g_body_thread = std::this_thread::get_id();
  ++g_body_runs;
  return 0;
}

TEST_F(PassTest, TheFrameRunsTheBodyOnTheCallerWithoutWorkers) {
  polygon({{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0}});
  scene();
  _data kind = ki::data_nat32(2);
  kind.type = KI_TYPE_ENUM;
  ASSERT_EQ(set(KI_CONTROL_MULTITHREAD_TASK_KIND, kind), 0u);
  EXPECT_EQ(KiExecute(KI_PROCESS_RT_PREVIEW), KI_STATUS_BAD_ARG);
  EXPECT_TRUE(g_record.begins.empty());
  EXPECT_EQ(ctx().counters[KI_RAY_KIND_TOTAL], 0u);
  EXPECT_EQ(ctx().built, 0u) << "no ray was traced";
  kind.value.nat32 = 0;
  ASSERT_EQ(set(KI_CONTROL_MULTITHREAD_TASK_KIND, kind), 0u);
  // With the view evaluated, the task is the frame's first allocation.
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  g_body_runs = 0;
  {
    ki::fault::Scope no_task(ki::fault::Site::allocate, 1);
    EXPECT_EQ(KsRayTraceExecuteMultiThread(2, body), KI_STATUS_BAD_ARG);
    EXPECT_EQ(ki::fault::injected(ki::fault::Site::allocate), 1u);
  }
  EXPECT_EQ(g_body_runs, 0);

  _data flags = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CONTROL_EXPANSION_FLAGS, &flags), 0u);
  g_body_runs = 0;
  ASSERT_EQ(KsRayTraceExecuteMultiThread(2, body), 0u);
  EXPECT_EQ(g_body_runs, 1);
  EXPECT_EQ(g_body_thread, std::this_thread::get_id());
  EXPECT_EQ(g_flags_seen, flags.value.bits | 0x82800u);
  _data after = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CONTROL_EXPANSION_FLAGS, &after), 0u);
  EXPECT_EQ(after.value.bits, flags.value.bits);
  EXPECT_TRUE(g_record.begins.empty()) << "a body that opens no pass opens no image";

  ASSERT_EQ(KiExecute(KI_PROCESS_RT_PREVIEW), 0u);
  ASSERT_EQ(g_record.begin_threads.size(), 1u);
  EXPECT_EQ(g_record.begin_threads[0], std::this_thread::get_id());
}

// With workers the farmer alone opens the image and every row arrives once, the same
// rows as one thread traces; a purge asked for on a worker waits for a release.
KtStatus purging_preview(KtInt32 message, void *window, void *context) {
  if (KiMultiThreadIsWorker()) {
    EXPECT_EQ(KsRayTraceCanPurgeTextures(), 0u) << "no purge while workers trace";
    KiTextureCachePurge();
  }
  return rc::execute_preview(message, window, context);
}

TEST_F(PassTest, WorkersTraceStripesTheFarmerWrites) {
  const auto alone = rows_alone();
  threads(4);
  ASSERT_EQ(KsRayTraceExecuteMultiThread(KI_RT_PROCESS_INDEX, purging_preview), 0u);
  EXPECT_TRUE(rc::purge_requested()) << "no release ran the purge";
  EXPECT_EQ(KsRayTraceCanPurgeTextures(), 1u);
  rc::reset_purge_flags();
  threads(0);
  ASSERT_EQ(g_record.begins.size(), 1u);
  EXPECT_EQ(g_record.begins[0], (std::array<KtInt32, 4>{0, 39, 0, 29}));
  EXPECT_EQ(g_record.begin_threads[0], std::this_thread::get_id());
  EXPECT_EQ(g_record.ends, 1);
  ASSERT_EQ(g_record.sent.size(), 30u);
  for (auto &[y, n] : g_record.sent) EXPECT_EQ(n, 1) << "row " << y;
  EXPECT_EQ(g_record.rows, alone);
}

// A worker's initialise makes its octree (one worker at a time, under the initialise
// lock): every worker has one before its first ray, and the rows are those one
// thread traces.
std::atomic<int> g_without_octree{0}, g_with_octree{0};
KtStatus initialising_preview(KtInt32 message, void *window, void *context) {
  auto *c = static_cast<rc::Context *>(context);
  if (KiMultiThreadIsWorker() && KiRayTraceInitialise() == 0) ++(c->root || c->prims ? g_with_octree : g_without_octree);
  return rc::execute_preview(message, window, context);
}

TEST_F(PassTest, AWorkerMakesItsOctreeInItsInitialise) {
  const auto alone = rows_alone();
  threads(4);
  ASSERT_EQ(KsRayTraceExecuteMultiThread(KI_RT_PROCESS_INDEX, initialising_preview), 0u);
  threads(0);
  EXPECT_EQ(g_without_octree.load(), 0) << "a packet began without the worker's octree";
  EXPECT_GE(g_with_octree.load(), 1);
  EXPECT_EQ(g_record.rows, alone);
}

// Memory pressure in the farmer stops the workers, releases memory and runs a purge
// asked for meanwhile, then restarts them; every row still arrives once.
std::atomic<bool> g_asked{false}, g_released{false};
std::atomic<int> g_pending_after{0};
KtStatus asking_preview(KtInt32 message, void *window, void *context) {
  if (KiMultiThreadIsWorker() && !g_asked.exchange(true)) KiTextureCachePurge();
  return rc::execute_preview(message, window, context);
}
KtNat32 pressure() {
  if (KiMultiThreadIsWorker()) return 0;
  if (!g_released && rc::purge_requested()) {
    g_released = true;
    return 1;
  }
  if (g_released && rc::purge_requested()) ++g_pending_after;
  return 0;
}

TEST_F(PassTest, AReleaseInTheFarmerRunsThePendingPurge) {
  std::mt19937 random(9);
  perspective(40, 60);
  coloured_scene(random, 10);
  ASSERT_EQ(KiExecute(KI_PROCESS_RT_PREVIEW), 0u);
  const auto alone = g_record.rows;
  g_record.clear();
  ASSERT_EQ(KiCallBackSet(KI_CB_SR_MEMORY_RELEASE, ki::as_func(pressure)), 0u);
  threads(4);
  const KtStatus s = KsRayTraceExecuteMultiThread(KI_RT_PROCESS_INDEX, asking_preview);
  threads(0);
  KiCallBackSet(KI_CB_SR_MEMORY_RELEASE, nullptr);
  ASSERT_EQ(s, 0u);
  EXPECT_TRUE(g_asked);
  EXPECT_TRUE(g_released) << "the farmer saw the pressure while the purge waited";
  EXPECT_EQ(g_pending_after, 0) << "the release ran the purge";
  EXPECT_FALSE(rc::purge_requested());
  ASSERT_EQ(g_record.sent.size(), 60u);
  for (auto &[y, n] : g_record.sent) EXPECT_EQ(n, 1) << "row " << y;
  EXPECT_EQ(g_record.rows, alone);
}

// Bad input: a window outside the image, the null driver; the status comes back,
// nothing is written outside the rows and an image that began is ended.
TEST_F(PassTest, BadInputEndsThePassWithAStatus) {
  polygon({{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0}});
  scene();
  for (const auto &rect : {std::array<KtNat32, 4>{20, 30, 0, 7}, std::array<KtNat32, 4>{0, 7, 3, 8},
                           std::array<KtNat32, 4>{4, 8, 0, 0}}) {
    g_record.clear();
    ASSERT_EQ(KiViewSetSubImage(nullptr, rect.data()), 0u);
    EXPECT_EQ(KiExecute(KI_PROCESS_RT_PREVIEW), KI_STATUS_BAD_ARG) << rect[0] << ".." << rect[1];
    EXPECT_EQ(KsRayTraceExecuteMultiThread(KI_RT_PROCESS_INDEX, rc::execute_preview), KI_STATUS_BAD_ARG);
    EXPECT_TRUE(g_record.begins.empty());
    EXPECT_EQ(g_record.rows_sent, 0);
    EXPECT_EQ(ctx().counters[KI_RAY_KIND_TOTAL], 0u);
  }
  const KtNat32 whole[4] = {0, 7, 0, 7};
  ASSERT_EQ(KiViewSetSubImage(nullptr, whole), 0u);

  g_record.clear();
  _KtDriver *null_driver = KiDriverFindFromName("kidrvnul");
  ASSERT_NE(null_driver, nullptr);
  ASSERT_EQ(KiDriverSet(null_driver), 0u);
  EXPECT_NE(KiExecute(KI_PROCESS_RT_PREVIEW), 0u);
  EXPECT_EQ(KsRayTraceGetImageBuffer(), nullptr) << "the rows were freed";
  EXPECT_FALSE(ctx().image_open) << "the image was ended";
  ASSERT_EQ(KiDriverSet(recorder), 0u);
  ASSERT_EQ(KiExecute(KI_PROCESS_RT_PREVIEW), 0u) << "and the next pass runs";
  EXPECT_EQ(g_record.rows_sent, 8);
}

}  // namespace
