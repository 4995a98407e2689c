// The full ray tracer: its entry, controls and process; the eye rays it traces (the
// corners once each, at most 15 more on an edge), the colour it gives a pixel that a
// straight edge crosses, alpha contrast, the refinement marks it leaves in a screen
// buffer's counter plane, its interrupt checks, what a run short of memory answers,
// and the same rows on one thread and on eight, and however the picture is cut into
// windows.

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "ki_fault.hpp"
#include "ki_lighting.h"
#include "ki_pipeline.h"
#include "ki_progress.h"
#include "kiraycor.h"
#include "kirayful.h"
#include "kirenstd.h"
#include "kiitface.h"
#include "kiscrbuf.h"
#include "kishslte.h"
#include "kiview.h"
#include "rc_test.h"
#include "shading_test.h"

namespace {

using namespace rctest;

Record &g_record = record();

// Every eye ray either hits a surface (shaded by one of these) or the background.
std::atomic<int> g_hits{0}, g_misses{0};
KtStatus white(KtShaderProto *, void *globals, void *) {
  ++g_hits;
  static_cast<KtShaderGlobals *>(globals)->Co = KtColour{1, 1, 1};
  return 0;
}
// Black and opaque, over a black background that is transparent.
KtStatus dark(KtShaderProto *, void *globals, void *) {
  ++g_hits;
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->Co = KtColour{0, 0, 0};
  return 0;
}
KtStatus sky(KtShaderProto *, void *globals, void *) {
  ++g_misses;
  static_cast<KtShaderGlobals *>(globals)->Cb = KtColour{0, 0, 0};
  return 0;
}
// A surface shaded by its normal that also traces a mirror ray.
KtStatus shiny(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtVector n = *g->N, i = g->I;
  const float d = 2 * (n.x * i.x + n.y * i.y + n.z * i.z);
  const KtVector r{i.x - d * n.x, i.y - d * n.y, i.z - d * n.z};
  KtColour mirrored{0, 0, 0};
  KiRayTraceReflected(&mirrored, g->P, &r, 0.5);
  g->Co = KtColour{0.5f * std::fabs(n.x) + 0.5f * mirrored.r, 0.5f * std::fabs(n.y) + 0.5f * mirrored.g,
                   0.5f * std::fabs(n.z) + 0.5f * mirrored.b};
  return 0;
}

void more_modules() {
  KiInstallModule(KiEntryScreenBuffer);
  KiInstallModule(KiEntryRayTraceFull);
  KiInstallModule(KiEntrySuperLiteShaders);
}

class FullTest : public RayTest {
 protected:
  FullTest() : RayTest(Modules{.real_driver = true, .more = more_modules}) {}
  void SetUp() override {
    RayTest::SetUp();
    ASSERT_EQ(KiModuleIsInitialised(KI_MODULE_RAY_TRACE_FULL, 0), 0u);
    progress_start(KI_MODULE_RAY_TRACE_FULL);
    recorder = make_recorder();
    ASSERT_NE(recorder, nullptr);
    ASSERT_EQ(KiDriverSet(recorder), 0u);
    ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_REFLECTANCE, "white", white));
    ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_REFLECTANCE, "dark", dark));
    ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_REFLECTANCE, "shiny", shiny));
    ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_BACKGROUND, "sky", sky));
    background = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "sky");
    ASSERT_EQ(KiBackgroundSet(background), 0u);
    ASSERT_EQ(set(KI_CONTROL_MULTITHREAD_THREADS, ki::data_int32(0)), 0u);
    format(KI_SR_FORMAT_RGB_FLOAT);
    g_hits = g_misses = 0;
  }
  void TearDown() override {
    progress_stop();
    KiBackgroundSet(nullptr);
    if (background) KiShaderDestroy(background);
    KiScreenBufferSet(nullptr);
    if (buffer) KiScreenBufferDestroy(buffer);
    KiDriverSet(nullptr);
    if (recorder) KiDriverDestroy(recorder);
    for (KtMaterial *m : materials) KiMaterialDestroy(m);
    RayTest::TearDown();
  }
  static void format(KtNat32 f) {
    _data v = ki::data_nat32(f);
    v.type = KI_TYPE_ENUM;
    ASSERT_EQ(set(KI_CONTROL_SR_PIXEL_FORMAT, v), 0u);
  }
  KtMaterial *material(const char *shader) {
    KtMaterial *m = KiMaterialCreate();
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, shader), 0u);
    materials.push_back(m);
    return m;
  }
  // The world point (z = 0) of pixel coordinate (px, py) of the orthographic view.
  static Vec world(double px, double py) {
    auto param = [](KtNat32 id) {
      _data d = ki::data_none();
      EXPECT_EQ(KiViewParamGet(id, &d), 0u);
      return static_cast<const KtDouble *>(d.value.ptr);
    };
    _data r = ki::data_none();
    EXPECT_EQ(KiViewParamGet(KI_VIEW_PARAM_RESOLUTION, &r), 0u);
    const auto *res = static_cast<const KtNat32 *>(r.value.ptr);
    const KtDouble *c = param(KI_VIEW_PARAM_WINDOW_ORIGIN_D), *s = param(KI_VIEW_PARAM_WINDOW_XY_D);
    return {c[0] + px / res[0] * s[0] + py / res[1] * s[3], c[1] + px / res[0] * s[1] + py / res[1] * s[4], 0};
  }
  // A white half-plane (a large quad) on the side of the line through pixel point
  // (cx, cy) at `angle` that its normal (cos, sin) points into.
  void half_plane(double cx, double cy, double angle, const char *shader = "white") {
    const double dx = -std::sin(angle), dy = std::cos(angle), nx = std::cos(angle), ny = std::sin(angle);
    const double far = 200;
    const Vec a = world(cx - far * dx, cy - far * dy), b = world(cx + far * dx, cy + far * dy);
    const Vec c = world(cx + far * dx + far * nx, cy + far * dy + far * ny),
              d = world(cx - far * dx + far * nx, cy - far * dy + far * ny);
    KiPrimitiveSetMaterial(polygon({a, b, c, d}), material(shader));
  }
  static KtColour pixel(KtInt32 y, KtInt32 x) {
    const auto &row = g_record.rows.at(y);
    KtColour c;
    std::memcpy(&c, row.data() + static_cast<size_t>(x) * 12, sizeof c);
    return c;
  }
  static void sub_image(KtNat32 x0, KtNat32 x1, KtNat32 y0, KtNat32 y1) {
    const KtNat32 rect[4] = {x0, x1, y0, y1};
    ASSERT_EQ(KiViewSetSubImage(nullptr, rect), 0u);
  }
  _KtDriver *recorder = nullptr;
  KtShader *background = nullptr;
  _KtScreenBuffer *buffer = nullptr;
  std::vector<KtMaterial *> materials;
};

// The area of the unit pixel square (x, y) on the side of the line that the normal
// points into: the square clipped by the half-plane.
double covered(double x, double y, double cx, double cy, double angle) {
  const double nx = std::cos(angle), ny = std::sin(angle);
  std::vector<std::array<double, 2>> poly = {{x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y + 1}}, out;
  auto side = [&](const std::array<double, 2> &p) { return (p[0] - cx) * nx + (p[1] - cy) * ny; };
  for (size_t i = 0; i < poly.size(); ++i) {
    const auto &p = poly[i], &q = poly[(i + 1) % poly.size()];
    const double sp = side(p), sq = side(q);
    if (sp >= 0) out.push_back(p);
    if ((sp >= 0) != (sq >= 0)) {
      const double t = sp / (sp - sq);
      out.push_back({p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1])});
    }
  }
  double area = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const auto &p = out[i], &q = out[(i + 1) % out.size()];
    area += p[0] * q[1] - q[0] * p[1];
  }
  return std::fabs(area) / 2;
}

TEST(FullTracerModule, EntryControlsCallBacksAndProcess) {
  Kernel kernel({.more = [] { KiInstallModule(KiEntryRayTraceFull); }});
  ASSERT_EQ(kernel.start_status, 0u);
  struct Answer {
    KtNat32 query;
    KtType type;
    KtNat32 word;
    const char *text;
  };
  for (const Answer &c : {Answer{3, KI_TYPE_INT32, 4, nullptr}, Answer{4, KI_TYPE_NAT32, 137, nullptr},
                          Answer{6, KI_TYPE_STRING, 0, "kirayful"},
                          Answer{11, KI_TYPE_STRING, 0, "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4"},
                          Answer{13, KI_TYPE_NAT32, 0x0707030Au, nullptr},
                          Answer{15, KI_TYPE_NAT32, 0x4567827Cu, nullptr}, Answer{16, KI_TYPE_BOOLEAN, 1, nullptr}}) {
    _data a = ki::data_none();
    EXPECT_EQ(KiEntryRayTraceFull(c.query, &a), 0u) << c.query;
    EXPECT_EQ(a.type, c.type) << c.query;
    if (c.text)
      EXPECT_STREQ(a.value.string, c.text);
    else
      EXPECT_EQ(a.value.nat32, c.word) << c.query;
  }
  for (KtNat32 q : {1u, 2u, 5u, 8u, 9u, 10u, 12u, 20u}) {
    _data a = ki::data_none();
    KiEntryRayTraceFull(q, &a);
    EXPECT_EQ(a.type, KtType{KI_TYPE_FUNC}) << q;
  }
  for (KtNat32 q : {7u, 14u, 17u, 21u}) {
    _data a = ki::data_nat32(9);
    KiEntryRayTraceFull(q, &a);
    EXPECT_EQ(a.type, KtType{KI_TYPE_NULL}) << q;
  }
  _data f = ki::data_none();
  ASSERT_EQ(KiEntryRayTraceFull(1, &f), 0u);
  const auto module_set = reinterpret_cast<KtModuleControlFunc>(f.value.func);
  struct Control {
    KtNat32 id;
    _data initial, changed;
  };
  const Control controls[] = {
      {KI_CONTROL_RTF_ALPHA_CONTRAST, ki::data_bool(0), ki::data_bool(1)},
      {KI_CONTROL_RTF_THRESHOLD, ki::data_float(0.125f), ki::data_float(0.5f)},
      {KI_CONTROL_RTF_FIRST_CHECK, ki::data_nat32(0), ki::data_nat32(5)},
      {KI_CONTROL_RTF_CHECK_EVERY, ki::data_nat32(0), ki::data_nat32(9)},
      {KI_CONTROL_RTF_PROPAGATE, ki::data_bits(0), ki::data_bits(9)},
  };
  for (const Control &c : controls) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.id);
    const _data now = get(c.id);
    EXPECT_EQ(now.type, c.initial.type);
    EXPECT_EQ(now.value.nat32, c.initial.value.nat32);
    EXPECT_EQ(set(c.id, c.changed), 0u);
    EXPECT_EQ(get(c.id).value.nat32, c.changed.value.nat32);
    // The module's own set copies the word of a value of another type; get answers it
    // under the control's type. (The kernel's KiControlSet refuses such a value.)
    _data other = c.initial;
    other.type = c.initial.type == KI_TYPE_NAT32 ? KtType{KI_TYPE_INT32} : KtType{KI_TYPE_NAT32};
    EXPECT_TRUE(KiControlSet(c.id, &other) & 2u);
    EXPECT_EQ(module_set(c.id, &other), 0u);
    EXPECT_EQ(get(c.id).type, c.initial.type);
    EXPECT_EQ(get(c.id).value.nat32, c.initial.value.nat32);
  }
  _data d = ki::data_nat32(1);
  EXPECT_EQ(KiControlSet(0x890006u, &d) & 0xFFu, 0x12u);
  EXPECT_EQ(KiControlGet(0x890006u, &d) & 0xFFu, 0x12u);
  for (KtNat32 id : {0x890001u, 0x890002u, 0x890400u}) {
    EXPECT_EQ(KiCallBackGet(id), nullptr) << std::hex << id;
    EXPECT_EQ(KiCallBackSet(id, ki::as_func(KiRayTraceTerminate)), KI_STATUS_BAD_ARG) << std::hex << id;
  }
  EXPECT_EQ(KiExecute(0x890002u), KI_STATUS_BAD_ARG);
  EXPECT_STREQ(KsModuleProcessName(137, 1), "Raytrace Full");
  EXPECT_EQ(KsModuleProcessName(137, 2), nullptr);
}

TEST(FullTracerModule, TheModuleNeedsTheMultithreadModule) {
  Kernel kernel({.multithread = false, .more = [] { KiInstallModule(KiEntryRayTraceFull); }});
  EXPECT_NE(KiModuleIsInitialised(KI_MODULE_RAY_TRACE_FULL, 0), 0u);
}

// A one-pixel window traces its four corners, and nothing more when they agree; a
// W x H window (W + 1)(H + 1) corners, and at most 15 more rays on each edge; the
// progress runs from start to end.
TEST_F(FullTest, CornersAreTracedOnceAndEdgesRefinedWithinTheirBudget) {
  sub_image(3, 3, 2, 2);
  ASSERT_EQ(KiExecute(KI_PROCESS_RT_FULL), 0u);
  EXPECT_EQ(g_hits + g_misses, 4);
  ASSERT_EQ(g_record.rows_sent, 1);
  EXPECT_EQ(g_record.begins.at(0), (std::array<KtInt32, 4>{3, 3, 2, 2}));
  const std::vector<KtNat32> ids = progress_ids();
  ASSERT_GE(ids.size(), 4u);
  EXPECT_EQ(ids.front(), KI_PROGRESS_RTF_START);
  EXPECT_EQ(ids.back(), KI_PROGRESS_RTF_END);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), KI_PROGRESS_RTF_VALUE), 2) << "0 %, then the one row";

  half_plane(4.3, 3.7, 0.7);
  scene();
  sub_image(0, 7, 0, 7);
  g_hits = g_misses = 0;
  g_record.clear();
  ASSERT_EQ(KiExecute(KI_PROCESS_RT_FULL), 0u);
  const int corners = 9 * 9, edges = 2 * 8 * 9;
  EXPECT_GT(g_hits + g_misses, corners) << "the edge was refined";
  EXPECT_LE(g_hits + g_misses, corners + 15 * edges);
  EXPECT_EQ(g_record.rows_sent, 8);
  // A threshold no difference passes: the corners only.
  ASSERT_EQ(set(KI_CONTROL_RTF_THRESHOLD, ki::data_float(100.0f)), 0u);
  g_hits = g_misses = 0;
  ASSERT_EQ(KiExecute(KI_PROCESS_RT_FULL), 0u);
  EXPECT_EQ(g_hits + g_misses, corners);
}

// A straight white edge over black at random angles and places: every pixel is its
// covered fraction within 1/16.
TEST_F(FullTest, APixelAnEdgeCrossesTakesItsCoveredFraction) {
  std::mt19937 random(1370);
  std::uniform_real_distribution<double> angle(0, 2 * M_PI), place(2.5, 5.5);
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    const double a = angle(random), cx = place(random), cy = place(random);
    KiRayTraceTerminate();
    KiPrimitiveListSet(nullptr);
    if (list_) KiPrimitiveReferenceDestroy(list_, 0);
    list_ = nullptr;
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
    prims.clear();
    faces_.clear();
    half_plane(cx, cy, a);
    scene();
    g_record.clear();
    ASSERT_EQ(KiExecute(KI_PROCESS_RT_FULL), 0u);
    int partial = 0;
    for (KtInt32 y = 0; y < 8; ++y)
      for (KtInt32 x = 0; x < 8; ++x) {
        const double f = covered(x, y, cx, cy, a);
        if (f > 0.05 && f < 0.95) ++partial;
        const KtColour c = pixel(y, x);
        EXPECT_NEAR(c.r, f, 1.0 / 16) << "pixel " << x << ", " << y;
        EXPECT_EQ(c.r, c.g);
      }
    EXPECT_GT(partial, 3);
  }
}

// Alpha contrast: a black opaque surface over the black, transparent background is
// refined only when it is on.
TEST_F(FullTest, AlphaContrastRefinesEdgesOfOneColourOnlyWhenOn) {
  half_plane(4.3, 3.7, 0.7, "dark");
  scene();
  ASSERT_EQ(KiExecute(KI_PROCESS_RT_FULL), 0u);
  EXPECT_EQ(g_hits + g_misses, 81) << "one colour: the corners only";
  ASSERT_EQ(set(KI_CONTROL_RTF_ALPHA_CONTRAST, ki::data_bool(1)), 0u);
  g_hits = g_misses = 0;
  ASSERT_EQ(KiExecute(KI_PROCESS_RT_FULL), 0u);
  EXPECT_GT(g_hits + g_misses, 81) << "the alphas differ across the edge";
}

// Control 0x890005 = 8 with a counter plane: 0xA0 where a pixel's edges reached the
// budget, 0 elsewhere; without the plane nothing is written.
TEST_F(FullTest, RefinedPixelsAreMarkedInTheCounterPlane) {
  const double cx = 4.1, cy = 3.6, a = 1.1;
  half_plane(cx, cy, a);
  scene();
  buffer = KiScreenBufferCreate();
  const KtNat32 size[2] = {8, 8};
  _data v = ki::data_ptr(size);
  ASSERT_EQ(KiScreenBufferSetControl(buffer, KI_CONTROL_SCREEN_BUFFER_SIZE, &v), 0u);
  ASSERT_EQ(KiScreenBufferAllocateData(buffer, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_COUNTER), 0u);
  for (KtNat32 y = 0; y < 8; ++y)
    for (KtNat32 x = 0; x < 8; ++x) {
      _data s = ki::data_nat32(0x5);
      ASSERT_EQ(KiScreenBufferSetPixel(buffer, KI_SCREEN_BUFFER_COUNTER, x, y, &s), 0u);
    }
  ASSERT_EQ(KiScreenBufferSet(buffer), 0u);
  ASSERT_EQ(set(KI_CONTROL_RTF_PROPAGATE, ki::data_bits(KI_RTF_PROPAGATE_MARK)), 0u);
  ASSERT_EQ(KiExecute(KI_PROCESS_RT_FULL), 0u);
  int marked = 0;
  const double nx = std::cos(a), ny = std::sin(a);
  for (KtNat32 y = 0; y < 8; ++y)
    for (KtNat32 x = 0; x < 8; ++x) {
      _data s = ki::data_none();
      ASSERT_EQ(KiScreenBufferGetPixel(buffer, KI_SCREEN_BUFFER_COUNTER, x, y, &s), 0u);
      const double distance = std::fabs((x + 0.5 - cx) * nx + (y + 0.5 - cy) * ny);
      if (distance > 1.5) {
        EXPECT_EQ(s.value.nat32, 0u) << x << ", " << y;
      } else if (distance < 0.2) {
        EXPECT_EQ(s.value.nat32, KI_RTF_REFINED_MARK) << x << ", " << y;
      }
      EXPECT_TRUE(s.value.nat32 == 0 || s.value.nat32 == KI_RTF_REFINED_MARK) << s.value.nat32;
      marked += s.value.nat32 != 0;
    }
  EXPECT_GT(marked, 3);
  // The colour plane was not asked for.
  _data c = ki::data_none();
  ASSERT_EQ(KiScreenBufferGetPixel(buffer, KI_SCREEN_BUFFER_COLOUR, 0, 0, &c), 0u);
  EXPECT_EQ(c.value.colour.r, 0.0f);

  // A buffer without a counter plane is left alone.
  _KtScreenBuffer *plain = KiScreenBufferCreate();
  ASSERT_EQ(KiScreenBufferSetControl(plain, KI_CONTROL_SCREEN_BUFFER_SIZE, &v), 0u);
  ASSERT_EQ(KiScreenBufferAllocateData(plain, KI_SCREEN_BUFFER_COLOUR), 0u);
  ASSERT_EQ(KiScreenBufferSet(plain), 0u);
  EXPECT_EQ(KiExecute(KI_PROCESS_RT_FULL), 0u);
  KiScreenBufferSet(nullptr);
  KiScreenBufferDestroy(plain);
}

// A colour plane that goes away while the picture is traced: every pixel the buffer
// then refuses is reported, each on its own; the refusal's status ends the render at
// the next row's stop test.
_KtScreenBuffer *g_dropped = nullptr;
KtStatus dropping_sky(KtShaderProto *proto, void *globals, void *data) {
  if (g_dropped) {
    KiScreenBufferDeallocateData(g_dropped, KI_SCREEN_BUFFER_COLOUR);
    g_dropped = nullptr;
  }
  return sky(proto, globals, data);
}

TEST_F(FullTest, EveryPixelTheScreenBufferRefusesIsReported) {
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_BACKGROUND, "dropping sky", dropping_sky));
  KtShader *dropping = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "dropping sky");
  ASSERT_EQ(KiBackgroundSet(dropping), 0u);
  scene();
  buffer = KiScreenBufferCreate();
  const KtNat32 size[2] = {8, 8};
  _data v = ki::data_ptr(size);
  ASSERT_EQ(KiScreenBufferSetControl(buffer, KI_CONTROL_SCREEN_BUFFER_SIZE, &v), 0u);
  ASSERT_EQ(KiScreenBufferAllocateData(buffer, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_COUNTER), 0u);
  ASSERT_EQ(KiScreenBufferSet(buffer), 0u);
  ASSERT_EQ(set(KI_CONTROL_RTF_PROPAGATE, ki::data_bits(KI_RTF_PROPAGATE_COLOUR)), 0u);
  g_dropped = buffer;
  kitest::DiagnosticCapture capture;
  const KtStatus s = KiExecute(KI_PROCESS_RT_FULL);
  KiBackgroundSet(background);
  KiShaderDestroy(dropping);
  const auto refused = capture.numbered(KI_DIAG_RTF_PROPAGATION);
  ASSERT_EQ(refused.size(), 8u) << "every pixel of row 0";
  EXPECT_EQ(s & refused[0].status, refused[0].status);
  EXPECT_EQ(g_record.rows.count(0), 1u);
  EXPECT_EQ(g_record.rows.count(1), 0u);
}

// Workers write their own pixels into the farmer's screen buffer: the colour plane
// and the marks are those of one thread, and the colours those of the rows.
TEST_F(FullTest, WorkersPropagateIntoTheFarmersScreenBuffer) {
  ASSERT_EQ(KiViewSetResolution(nullptr, 32, 32, 1.0), 0u);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  half_plane(15.1, 13.6, 2.2);
  scene();
  buffer = KiScreenBufferCreate();
  const KtNat32 size[2] = {32, 32};
  _data v = ki::data_ptr(size);
  ASSERT_EQ(KiScreenBufferSetControl(buffer, KI_CONTROL_SCREEN_BUFFER_SIZE, &v), 0u);
  ASSERT_EQ(KiScreenBufferAllocateData(buffer, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_COUNTER), 0u);
  ASSERT_EQ(KiScreenBufferSet(buffer), 0u);
  ASSERT_EQ(set(KI_CONTROL_RTF_PROPAGATE, ki::data_bits(KI_RTF_PROPAGATE_MARK | KI_RTF_PROPAGATE_COLOUR)), 0u);
  std::vector<float> planes[2];
  for (int run = 0; run < 2; ++run) {
    g_record.clear();
    ASSERT_EQ(set(KI_CONTROL_MULTITHREAD_THREADS, ki::data_int32(run ? 4 : 0)), 0u);
    ASSERT_EQ(KiExecute(KI_PROCESS_RT_FULL), 0u);
    for (KtNat32 y = 0; y < 32; ++y)
      for (KtNat32 x = 0; x < 32; ++x) {
        _data c = ki::data_none(), n = ki::data_none();
        ASSERT_EQ(KiScreenBufferGetPixel(buffer, KI_SCREEN_BUFFER_COLOUR, x, y, &c), 0u);
        ASSERT_EQ(KiScreenBufferGetPixel(buffer, KI_SCREEN_BUFFER_COUNTER, x, y, &n), 0u);
        const KtColour sent = pixel(static_cast<KtInt32>(y), static_cast<KtInt32>(x));
        EXPECT_EQ(c.value.colour.r, sent.r) << x << ", " << y;
        planes[run].insert(planes[run].end(), {c.value.colour.r, c.value.colour.g, static_cast<float>(n.value.nat32)});
        // Cleared for the next run.
        _data black = c, zero = ki::data_nat32(0);
        black.value.colour = KtColour{0, 0, 0};
        ASSERT_EQ(KiScreenBufferSetPixel(buffer, KI_SCREEN_BUFFER_COLOUR, x, y, &black), 0u);
        ASSERT_EQ(KiScreenBufferSetPixel(buffer, KI_SCREEN_BUFFER_COUNTER, x, y, &zero), 0u);
      }
  }
  EXPECT_EQ(planes[0], planes[1]);
  EXPECT_GT(std::count(planes[0].begin(), planes[0].end(), static_cast<float>(KI_RTF_REFINED_MARK)), 10);
}

// A background coloured by the pixel the tracer is on (as the horizon sky is): the
// rows are the same traced as one window on one thread, in the stripes of two, four
// and eight workers, and as windows that start below the top of the picture.
std::mutex g_sky_lock;
std::set<std::thread::id> g_sky_threads;
KtStatus pixel_sky(KtShaderProto *, void *globals, void *) {
  {
    std::lock_guard<std::mutex> hold(g_sky_lock);
    g_sky_threads.insert(std::this_thread::get_id());
  }
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->Cb = KtColour{g->yi, g->xi, static_cast<KtFloat>(g->yp * 32 + g->xp) / 1024};
  return 0;
}

TEST_F(FullTest, ASkyThatFollowsThePixelIsTheSameHoweverThePictureIsCut) {
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_BACKGROUND, "pixel sky", pixel_sky));
  KiBackgroundSet(nullptr);
  KiShaderDestroy(background);
  background = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "pixel sky");
  ASSERT_EQ(KiBackgroundSet(background), 0u);
  ASSERT_EQ(KiViewSetResolution(nullptr, 32, 32, 1.0), 0u);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  half_plane(15.1, 13.6, 2.2);
  scene();
  ASSERT_EQ(KiExecute(KI_PROCESS_RT_FULL), 0u);
  const std::map<KtInt32, std::vector<std::uint8_t>> whole = g_record.rows;
  ASSERT_EQ(whole.size(), 32u);
  for (const KtInt32 workers : {2, 4, 8}) {
    SCOPED_TRACE(workers);
    g_record.clear();
    g_sky_threads.clear();
    ASSERT_EQ(set(KI_CONTROL_MULTITHREAD_THREADS, ki::data_int32(workers)), 0u);
    ASSERT_EQ(KiExecute(KI_PROCESS_RT_FULL), 0u);
    EXPECT_GT(g_sky_threads.size(), 1u) << "the workers traced the stripes";
    EXPECT_TRUE(g_record.rows == whole);
  }
  ASSERT_EQ(set(KI_CONTROL_MULTITHREAD_THREADS, ki::data_int32(0)), 0u);
  for (const KtNat32 top : {1u, 5u, 13u}) {
    SCOPED_TRACE(top);
    g_record.clear();
    sub_image(0, 31, top, 31);
    ASSERT_EQ(KiExecute(KI_PROCESS_RT_FULL), 0u);
    ASSERT_EQ(g_record.rows.size(), 32u - top);
    for (const auto &[y, row] : g_record.rows) EXPECT_TRUE(row == whole.at(y)) << "row " << y;
  }
}

// Controls 0x890003 = 2 and 0x890004 = 3: the interrupt is checked before rows 3, 7,
// 11 (counting from 1); an interrupt ends the rows with 0x40.
TEST_F(FullTest, InterruptsAreCheckedOnTheRowsTheControlsName) {
  ASSERT_EQ(KiViewSetResolution(nullptr, 4, 12, 1.0), 0u);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  ASSERT_EQ(set(KI_CONTROL_RTF_FIRST_CHECK, ki::data_nat32(2)), 0u);
  ASSERT_EQ(set(KI_CONTROL_RTF_CHECK_EVERY, ki::data_nat32(3)), 0u);
  ASSERT_EQ(KiExecute(KI_PROCESS_RT_FULL), 0u);
  EXPECT_EQ(g_record.checks, (std::vector<int>{2, 6, 10}));
  g_record.clear();
  g_record.interrupt = 1;
  g_record.interrupt_at_check = 1;
  EXPECT_EQ(KiExecute(KI_PROCESS_RT_FULL) & KI_STATUS_INTERRUPTED, KI_STATUS_INTERRUPTED);
  EXPECT_EQ(g_record.rows_sent, 6);
  EXPECT_EQ(g_record.ends, 1);
  EXPECT_EQ(progress_ids().back(), KI_PROGRESS_RTF_END);
}

// Tessellated spheres (matte) and quads (shaded by their normals, with mirror rays)
// under a point light, through "ray traced" with anti-aliasing: on one thread
// ("multi threading" off) and on eight the same RGBA float rows, each row once.
TEST_F(FullTest, OneThreadAndEightGiveTheSameRows) {
  format(KI_SR_FORMAT_RGBA_FLOAT);
  ASSERT_EQ(KiViewSetResolution(nullptr, 48, 40, 1.0), 0u);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  KtMaterial *matte = KiMaterialCreate();
  materials.push_back(matte);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(matte, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
  sphere({-3, 2, 1}, 3, 8, 12, false);
  sphere({4, -3, 0}, 2.5, 6, 10, false);
  for (KtPrim *p : prims) KiPrimitiveSetMaterial(p, matte);
  const size_t spheres = prims.size();
  std::mt19937 random(8);
  quads(random, 12, 8);
  for (size_t i = spheres; i < prims.size(); ++i) KiPrimitiveSetMaterial(prims[i], material("shiny"));
  scene();
  KtShader *lamp = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
  ASSERT_NE(lamp, nullptr);
  _data at = ki::data_none();
  at.type = KI_TYPE_POINT;
  at.value.point = KtPoint{2, 3, 30};
  ASSERT_EQ(KiShaderSetArg(lamp, "location", &at), 0u);
  KtShaderReference lights = KiShaderReferenceAppend(nullptr, KiShaderReferenceCreate(lamp));
  ASSERT_EQ(KiLightListSet(lights), 0u);
  std::map<KtInt32, std::vector<std::uint8_t>> rows[2];
  for (int run = 0; run < 2; ++run) {
    g_record.clear();
    KtShader *style = KiInterfaceCreate("ray traced");
    ASSERT_NE(style, nullptr);
    const _data on = ki::data_bool(1), threads = ki::data_bool(run ? 1 : 0), eight = ki::data_nat32(8);
    ASSERT_EQ(KiShaderSetArg(style, "anti aliasing", &on), 0u);
    ASSERT_EQ(KiShaderSetArg(style, "multi threading", &threads), 0u);
    ASSERT_EQ(KiShaderSetArg(style, "number of threads", &eight), 0u);
    EXPECT_EQ(KiRenderStyleExecute(style), 0u);
    KiShaderDestroy(style);
    ASSERT_EQ(g_record.begins.size(), 1u);
    ASSERT_EQ(g_record.sent.size(), 40u);
    for (auto &[y, n] : g_record.sent) EXPECT_EQ(n, 1) << y;
    rows[run] = g_record.rows;
  }
  EXPECT_EQ(rows[0], rows[1]);
  // Lit and shaded: the rows are not all alike.
  int differ = 0;
  for (auto &[y, r] : rows[0]) differ += r != rows[0].begin()->second;
  EXPECT_GT(differ, 20);
  KiLightListSet(nullptr);
  KiShaderReferenceDestroy(lights, 0);
  KiShaderDestroy(lamp);
}

// What the eye samples of a render saw on the threads that shaded them: the sample
// sizes their tracer gave (the preview's 1 pixel, the full tracer's 0.65), the
// shading method a style set and the oversampling control.
struct Samples {
  std::mutex lock;
  std::set<std::thread::id> threads;
  std::set<double> sizes;
  std::set<KtInt32> methods;
  std::set<KtNat32> oversampling;
};
Samples g_samples;
KtStatus eye_sample(void *, KtNat32, void *argument) {
  _data v = ki::data_none();
  KiControlGet(KI_CONTROL_SR_SUPERSAMPLE, &v);
  std::lock_guard<std::mutex> hold(g_samples.lock);
  g_samples.threads.insert(std::this_thread::get_id());
  if (argument) g_samples.sizes.insert(static_cast<const double *>(argument)[0]);
  g_samples.methods.insert(shadetest::context()->forced_shading_method);
  g_samples.oversampling.insert(v.value.nat32);
  return 0;
}

// "photorealistic" on the real modules: without anti-aliasing on two threads it runs
// the preview, with it on four threads the full ray tracer, under shading method 0
// and with the oversampling left as it was.
TEST_F(FullTest, ThePhotorealisticStyleRunsTheRayTracersOnWorkers) {
  ASSERT_EQ(KiViewSetResolution(nullptr, 32, 32, 1.0), 0u);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  half_plane(14.3, 13.7, 0.7);
  scene();
  ASSERT_EQ(set(KI_CONTROL_SR_SUPERSAMPLE, ki::data_nat32(3)), 0u);
  KtEventHandler *handler = KiEventHandlerCreate();
  ASSERT_NE(handler, nullptr);
  ASSERT_EQ(KiEventHandlerCallBackSet(handler, KI_EVENT_FRONT_SAMPLE_BEGIN, eye_sample), 0u);
  ASSERT_EQ(KiEventHandlerRegister(handler), 0u);
  struct Case {
    bool anti_aliasing;
    KtNat32 threads;
    double size;
  };
  for (const Case &c : {Case{false, 2, 1.0}, Case{true, 4, static_cast<double>(0.65f)}}) {
    SCOPED_TRACE(c.threads);
    {
      std::lock_guard<std::mutex> hold(g_samples.lock);
      g_samples.threads.clear();
      g_samples.sizes.clear();
      g_samples.methods.clear();
      g_samples.oversampling.clear();
    }
    g_record.clear();
    KtShader *style = KiInterfaceCreate("photorealistic");
    ASSERT_NE(style, nullptr);
    const _data aa = ki::data_bool(c.anti_aliasing ? 1 : 0), n = ki::data_nat32(c.threads);
    ASSERT_EQ(KiShaderSetArg(style, "anti aliasing", &aa), 0u);
    ASSERT_EQ(KiShaderSetArg(style, "number of threads", &n), 0u);
    EXPECT_EQ(KiRenderStyleExecute(style), 0u);
    KiShaderDestroy(style);
    EXPECT_EQ(g_record.rows_sent, 32);
    std::lock_guard<std::mutex> hold(g_samples.lock);
    EXPECT_EQ(g_samples.sizes, std::set<double>{c.size});
    EXPECT_EQ(g_samples.threads.size(), c.threads);
    EXPECT_EQ(g_samples.threads.count(std::this_thread::get_id()), 0u) << "this thread farms";
    if (c.anti_aliasing) {
      EXPECT_EQ(g_samples.methods, std::set<KtInt32>{0});
      EXPECT_EQ(g_samples.oversampling, std::set<KtNat32>{3});
    }
  }
  EXPECT_EQ(get(KI_CONTROL_SR_SUPERSAMPLE).value.nat32, 3u);
  KiEventHandlerUnregister(handler);
  KiEventHandlerDestroy(handler);
}

}  // namespace

namespace {

using namespace rctest;

// Each allocation and free-list record of a run failing in turn, from the set-up of
// the frame on: the run says that memory ran out, or it sent every row; a task that
// cannot be made stops it with 0x20000012 before anything starts.
TEST_F(FullTest, ARunShortOfMemorySaysSoOrSendsEveryRow) {
  half_plane(4.3, 3.7, 0.7);
  scene();
  sub_image(0, 7, 0, 7);
  for (KtNat32 oversampling : {1u, 2u}) {
    ASSERT_EQ(set(KI_CONTROL_SR_SUPERSAMPLE, ki::data_nat32(oversampling)), 0u);
    for (auto site : {ki::fault::Site::allocate, ki::fault::Site::free_list}) {
      const std::uint64_t runs = ki::fault::each_failure(site, [&](std::uint64_t n) {
        SCOPED_TRACE(testing::Message() << oversampling << ", " << n);
        g_record.clear();
        const KtStatus s = KiExecute(KI_PROCESS_RT_FULL);
        if (s == 0) {
          EXPECT_EQ(g_record.rows_sent, 8);
        } else if ((s & 0xFFFFu) == KI_COND_BAD_ARG) {
          EXPECT_EQ(g_record.rows_sent, 0);
          EXPECT_TRUE(g_record.begins.empty()) << "no image";
        } else {
          EXPECT_EQ(s & 0xFFFFu, KI_COND_NO_MEMORY) << std::hex << s;
        }
      });
      EXPECT_GT(runs, 0u);
    }
  }
  g_record.clear();
  EXPECT_EQ(KiExecute(KI_PROCESS_RT_FULL), 0u);
  EXPECT_EQ(g_record.rows_sent, 8);
}

}  // namespace
