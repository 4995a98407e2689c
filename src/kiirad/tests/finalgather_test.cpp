// Final gather: the view-dependent set-up of a cache (its positions, jobs, depth,
// interrupts and the controls it holds), the two final-gather light sources, the
// final-gather object behind call-backs 0xA30400 to 0xA30406, the interface shaders
// and the debug post-processes.
#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <set>
#include <tuple>

#include "ic_test.h"
#include "ki_fake_module.h"
#include "ki_fault.hpp"
#include "ki_lighting.h"
#include "ki_progress.h"
#include "ki_shader_frame.hpp"
#include "kiitface.h"
#include "kimultit.h"
#include "kiscrbuf.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kiview.h"

extern "C" KtStatus KiEntryScreenBuffer(KtNat32 query, _data *answer);

namespace ictest {
namespace {

namespace sf = ki::shframe;
using rctest::driver;

constexpr KtNat32 kVersion = 0x07060300u;
constexpr KtNat32 kReflectance = 0x50002u;

KtStatus no_shade(KtShaderProto *, void *, void *) { return 0; }

sf::Param predefined(const char *name, double def, KtNat32 uid) {
  return sf::Param{.name = name, .type = KI_TYPE_FLOAT, .flags = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF,
                   .def = sf::num(def), .version = kVersion, .uid = uid};
}
sf::Param own(const char *name, double def, KtNat32 uid) {
  return sf::Param{.name = name, .type = KI_TYPE_FLOAT, .flags = KI_PARAM_TYPE_LOCAL, .def = sf::num(def),
                   .version = kVersion, .uid = uid};
}

// The scatter function of "scatterer": of every ten directions the first four leave
// along the normal (accepted), the others go below the surface as reflections
// (rejected); a failure is answered when asked to.
std::atomic<int> g_scatters{0};
std::atomic<KtStatus> g_scatter_status{0};
KtStatus scatter(void *, void *, void *, KtNat32, const KtVector *, KtVector *out, KtNat32 *flags, KtColour *weight) {
  const int k = g_scatters++ % 10;
  *out = k < 4 ? KtVector{0, 0, 1} : KtVector{0, 0, -1};
  *flags = 0x40000;
  *weight = KtColour{1, 1, 1};
  return g_scatter_status.load();
}

// Reflectances: "diffuse" (kd 0.5), "dull" (kd 0), "half mirror" (diffuse and a mirror),
// "mirror" (a mirror only), "clear" (transmits, not diffuse), "scatterer" (scatters).
void define_reflectances() {
  static const sf::Param diffuse[] = {predefined("reflectance kd", 0.5, 200), predefined("reflectance kt", 0, 201)};
  static const sf::Param dull[] = {predefined("reflectance kd", 0, 200), predefined("reflectance kt", 0, 201)};
  static const sf::Param half[] = {predefined("reflectance kd", 0.5, 200), predefined("reflectance kt", 0, 201),
                                   own("mirror factor", 0.5, 202)};
  static const sf::Param mirror[] = {predefined("reflectance kd", 0.5, 200), predefined("reflectance kt", 0, 201),
                                     own("mirror factor", 1, 202)};
  static const sf::Param clear[] = {predefined("reflectance kd", 0.5, 200), predefined("reflectance kt", 0.9, 201),
                                    own("transmission factor", 1, 202)};
  const sf::Roles roles{.preview = no_shade, .full = no_shade};
  const sf::Roles scattering{.preview = no_shade, .full = no_shade, .scatter = scatter};
  for (const sf::Shader &s :
       {sf::Shader{.name = "diffuse", .class_id = kReflectance, .version = kVersion, .params = diffuse, .roles = roles},
        sf::Shader{.name = "dull", .class_id = kReflectance, .version = kVersion, .params = dull, .roles = roles},
        sf::Shader{.name = "half mirror", .class_id = kReflectance, .version = kVersion, .params = half,
                   .roles = roles},
        sf::Shader{.name = "mirror", .class_id = kReflectance, .version = kVersion, .params = mirror,
                   .roles = roles},
        sf::Shader{.name = "glass", .class_id = kReflectance, .version = kVersion, .params = clear,
                   .flags = {0, 1, 4, 35, 0, 0, 0, 0, 0}, .roles = roles},
        sf::Shader{.name = "scatterer", .class_id = kReflectance, .version = kVersion, .params = diffuse,
                   .flags = {0, 0, 4, 35, 0, 0, 0, 0, 1}, .roles = scattering}})
    if (!KsShaderExists(kReflectance, s.name)) {
      ASSERT_EQ(sf::register_shader(s), 0u) << s.name;
    }
}

// What a fake full ray tracer (module 137) saw of its render.
struct SeenRender {
  int runs = 0;
  KtNat32 source_context = 0;
  KtBitfield lighting = 0;
  KtDouble random = 0;
  KtStatus answer = 0;
  KtNat32 buffer_width = 0;  // of the screen buffer current during the render
};
SeenRender g_render;

KtStatus fake_full_render(KtNat32 id) {
  if (id != 0x890001u) return 0x12;
  ++g_render.runs;
  g_render.source_context = KsLightSourceContextGet();
  _data v = ki::data_none();
  KiControlGet(KI_CTL_SHADING_LIGHT_CONTRIBUTION, &v);
  g_render.lighting = v.value.bits;
  g_render.random = KiRandomDouble();
  g_render.buffer_width = 0;
  if (_KtScreenBuffer *sb = KiScreenBufferGet()) {
    _data w = ki::data_none();
    KiScreenBufferGetControl(sb, KI_CONTROL_SCREEN_BUFFER_WIDTH, &w);
    g_render.buffer_width = w.value.nat32;
  }
  return g_render.answer;
}

void more_modules() {
  kitest::FakeModule &m = kitest::make_fake(137, "kirayful");
  m.on_execute = fake_full_render;
  KiInstallModule(m.entry());
  KiInstallModule(KiEntryScreenBuffer);
}

// Light from a sky brighter towards +x and +z: a sample's irradiance depends on the
// directions its jittered rays took.
KtStatus skylight(const KtPoint *, const KtVector *d, KtFloat, struct _KtPolygon *, void *, struct _KtShader *,
                  KtNat32, KtFloat *distance, KtColour *radiance) {
  *distance = 1e20f;
  *radiance = KtColour{1 + d->x, d->z, 1 - d->y};
  return 0;
}

class FinalGatherTest : public IcTest {
 protected:
  FinalGatherTest() : IcTest(rctest::Modules{.more = more_modules}) {}
  void SetUp() override {
    IcTest::SetUp();
    define_reflectances();
    g_render = SeenRender{};
    g_scatters = 0;
    g_scatter_status = 0;
    driver().interrupt = 0;
  }
  void TearDown() override {
    for (KtShader *s : shaders) KiShaderDestroy(s);
    if (cache) KiIrradianceCacheDestroy(cache);
    for (KtMaterial *m : materials) KiMaterialDestroy(m);
    KiScreenBufferSet(nullptr);
    if (sb) KiScreenBufferDestroy(sb);
    IcTest::TearDown();
  }
  KtMaterial *material(const char *reflectance) {
    KtMaterial *m = KiMaterialCreate();
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, kReflectance, reflectance), 0u) << reflectance;
    materials.push_back(m);
    return m;
  }
  // A floor covering the whole view, at z = 0.
  void big_floor(const char *reflectance = "diffuse") {
    KiPrimitiveSetMaterial(polygon({{-500, -500, 0}, {500, -500, 0}, {500, 500, 0}, {-500, 500, 0}}),
                           material(reflectance));
  }
  void resolution(KtNat32 w, KtNat32 h) {
    ASSERT_EQ(KiViewSetResolution(nullptr, w, h, 1.0), 0u);
    ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  }
  static void threads(KtInt32 n) { ASSERT_EQ(rctest::set(KI_CONTROL_MULTITHREAD_THREADS, ki::data_int32(n)), 0u); }
  KcIrradianceCache *constant_cache(KtFloat max_radius = 10) {
    cache = KiIrradianceCacheCreate(KI_IC_CACHE_BUMP, constant_ray);
    EXPECT_NE(cache, nullptr);
    ks_ic_cache_set_min_radius(cache, max_radius / 10);
    ks_ic_cache_set_max_radius(cache, max_radius);
    ks_ic_cache_set_num_fg_samples(cache, 16);
    return cache;
  }
  KtShader *interface(const char *name) {
    KtShader *s = KiInterfaceCreate(name);
    EXPECT_NE(s, nullptr) << name;
    if (s) shaders.push_back(s);
    return s;
  }
  static KtShader *arg_shader(KtShader *s, const char *name) {
    _data d = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(s, name, &d), 0u) << name;
    return static_cast<KtShader *>(d.value.ptr);
  }
  static void set_arg(KtShader *s, const char *name, _data v) { ASSERT_EQ(KiShaderSetArg(s, name, &v), 0u) << name; }
  // A final-gather controller's cache pass over a floor seen at 40 x 30, with 16 rays
  // a sample spaced 10 apart.
  struct CachePass {
    KtShader *controller = nullptr, *gathering = nullptr, *initialisation = nullptr;
    KtICFGObject *object = nullptr;
    ic::KtICGatherData *data = nullptr;
  };
  void cache_pass(CachePass &p) {
    big_floor();
    scene();
    resolution(40, 30);
    p.controller = interface("final gather controller");
    ASSERT_NE(p.controller, nullptr);
    p.object = reinterpret_cast<KtICFGObject *>(arg_shader(p.controller, "interface data"));
    ASSERT_NE(p.object, nullptr);
    p.data = ic::gather_data(p.object->diffuse);
    ASSERT_NE(p.data, nullptr);
    p.data->cache->ray_function = constant_ray;
    p.gathering = arg_shader(p.controller, "final gather parameters");
    ASSERT_NE(p.gathering, nullptr);
    set_arg(p.gathering, "number of rays", ki::data_nat32(16));
    p.initialisation = arg_shader(p.gathering, "initialisation");
    ASSERT_NE(p.initialisation, nullptr);
    set_arg(p.initialisation, "min distance", ki::data_float(10));
  }
  // The diffuse source over the floor seen at 32 x 24, its cache lit by the sky with
  // 16 rays a sample, radii 1 to 2.
  void skylit_plug(KtLightSource **plug) {
    floor_scene();
    resolution(32, 24);
    *plug = ks_ic_init_plug();
    ASSERT_NE(*plug, nullptr);
    KcIrradianceCache *c = ic::gather_data(*plug)->cache;
    c->ray_function = skylight;
    ks_ic_cache_set_num_fg_samples(c, 16);
    ks_ic_cache_set_min_radius(c, 1);
    ks_ic_cache_set_max_radius(c, 2);
  }
  std::vector<KtShader *> shaders;
  std::vector<KtMaterial *> materials;
  KcIrradianceCache *cache = nullptr;
  _KtScreenBuffer *sb = nullptr;
};

/* ---- the view-dependent set-up ---------------------------------------------------------------------------- */

TEST(Halton, RadicalInverses) {
  struct Case {
    KtInt32 base, index;
    float value;
  };
  for (const Case &c : {Case{3, 1, 1.0f / 3}, Case{3, 2, 2.0f / 3}, Case{3, 3, 1.0f / 9}, Case{5, 6, 0.24f},
                        Case{5, 1, 0.2f}, Case{2, 5, 0}, Case{3, 0, 0}, Case{3, -4, 0}})
    EXPECT_NEAR(ic::halton(c.base, c.index), c.value, 1e-7) << c.base << " " << c.index;
}

// The progress values of a run (0xA30105), between its begin and its end.
std::vector<double> run_progress(const std::vector<std::pair<KtNat32, double>> &events) {
  std::vector<double> values;
  for (const auto &[id, v] : events)
    if (id == 0xA30105u) values.push_back(v);
  return values;
}

TEST_F(FinalGatherTest, PositionsOfAHexagonalPackingInJobsOfSixtyFour) {
  big_floor();
  scene();
  constant_cache();
  threads(4);
  struct Case {
    KtNat32 w, h;
    KtFloat spacing;
    size_t jobs;
  };
  // 640 x 480 x 1.1547005 / 100 = 3547.2 positions: 55 + 1 jobs, 3584 traced; a
  // spacing beyond the image still runs one job.
  for (const Case &c : {Case{640, 480, 10, 56}, Case{64, 48, 5000, 1}}) {
    resolution(c.w, c.h);
    rctest::progress_start(KI_MODULE_IRRADIANCE_CACHE);
    ASSERT_EQ(KsIrradianceCacheInitialiseFromView(cache, KiViewGet(), c.spacing, 0, 1, 1, nullptr, nullptr), 0u);
    const auto events = rctest::progress_events();
    rctest::progress_stop();
    // One progress value for every job.
    EXPECT_EQ(run_progress(events).size(), c.jobs) << c.w;
    const auto ids = rctest::progress_ids();
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 0xA30103u), 1);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 0xA30109u), 1);
  }
  EXPECT_GT(KiIrradianceCacheGetNumIrradianceSamples(cache), 0u);
}

// The positions at which new samples were stored, as the point call-back hears them.
struct Heard {
  std::mutex lock;
  std::set<std::pair<float, float>> points;
  int calls = 0;
  KtBitfield geometry_flags = 0;
};
KtStatus hear(KtFloat x, KtFloat y, const KtFloat *, KtInt32 flag, void *data) {
  auto *h = static_cast<Heard *>(data);
  std::lock_guard<std::mutex> g(h->lock);
  EXPECT_EQ(flag, 1);
  h->points.insert({x, y});
  ++h->calls;
  _data v = ki::data_none();
  if (KiControlGet(0x20009u, &v) == 0) h->geometry_flags = v.value.bits;
  return 0;
}

TEST_F(FinalGatherTest, ASecondRunContinuesTheSequenceAndTheControlsAreRestored) {
  big_floor();
  scene();
  resolution(64, 48);
  // Samples too small to cover another position: every position stores one.
  constant_cache(0.0001f);
  threads(3);
  _data before = ki::data_none();
  ASSERT_EQ(KiControlGet(0x20009u, &before), 0u);
  auto expected = [](KtNat32 first) {
    std::set<std::pair<float, float>> p;
    for (KtNat32 i = first; i < first + 64; ++i)
      p.insert({ic::halton(3, static_cast<KtInt32>(i)) * 63, ic::halton(5, static_cast<KtInt32>(i)) * 47});
    return p;
  };
  Heard first;
  ASSERT_EQ(KsIrradianceCacheInitialiseFromView(cache, KiViewGet(), 5000, 1, 1, 1, hear, &first), 0u);
  const KtNat32 stored = KiIrradianceCacheGetNumIrradianceSamples(cache);
  EXPECT_EQ(stored, 64u);
  EXPECT_EQ(first.points, expected(0));
  // The set-up holds the traced-expansion flags for its run and gives the value back.
  EXPECT_EQ(first.geometry_flags, before.value.bits | 0x82800u);
  _data after = ki::data_none();
  ASSERT_EQ(KiControlGet(0x20009u, &after), 0u);
  EXPECT_EQ(after.value.bits, before.value.bits);
  Heard second;
  ASSERT_EQ(KsIrradianceCacheInitialiseFromView(cache, KiViewGet(), 5000, 1, 1, 1, hear, &second), 0u);
  EXPECT_EQ(second.points, expected(stored));
  EXPECT_EQ(KiIrradianceCacheGetNumIrradianceSamples(cache), 128u);
  // The bounds were unlocked again: a new scene's bounds are read.
  EXPECT_EQ(KsBoundsLock(0), 0u);
}

TEST_F(FinalGatherTest, AnInterruptAnswersZeroAndKeepsTheSamples) {
  big_floor();
  scene();
  resolution(320, 240);
  constant_cache(0.0001f);
  threads(2);
  // The driver reports an interrupt once 100 samples are stored.
  auto interrupt_later = [](KtFloat, KtFloat, const KtFloat *, KtInt32, void *data) -> KtStatus {
    if (++*static_cast<std::atomic<int> *>(data) == 100) driver().interrupt = KI_STATUS_INTERRUPTED;
    return 0;
  };
  std::atomic<int> heard{0};
  ASSERT_EQ(KsIrradianceCacheInitialiseFromView(cache, KiViewGet(), 2, 0, 0, 0, interrupt_later, &heard), 0u);
  const KtNat32 n = KiIrradianceCacheGetNumIrradianceSamples(cache);
  EXPECT_GT(n, 0u);
  // 320 x 240 at spacing 2 would be 22170 positions: the run stopped early.
  EXPECT_LT(n, 20000u);
  driver().interrupt = 0;
}


// The set-up stores the samples one thread storing them in the order of the image
// positions would store, with the same values, whatever the number of threads and
// however they happen to run: positions whose samples would cover each other go to
// different threads, and each thread draws its own random numbers.
TEST_F(FinalGatherTest, TheSetUpStoresWhatOneThreadStoresOnAnyNumberOfThreads) {
  big_floor();
  scene();
  resolution(160, 120);
  constant_cache(2);
  cache->ray_function = skylight;
  struct Run {
    std::vector<std::array<KtFloat, 6>> samples;  // position and irradiance, in the store's order
    std::vector<std::pair<KtFloat, KtFloat>> heard;
  };
  auto run = [&](KtInt32 n) {
    threads(n);
    EXPECT_EQ(ks_ic_cache_reset(cache), 0u);
    struct Heard {
      std::mutex lock;
      std::vector<std::pair<KtFloat, KtFloat>> points;
    } heard;
    auto hear_in_order = [](KtFloat x, KtFloat y, const KtFloat *, KtInt32, void *data) -> KtStatus {
      auto *h = static_cast<Heard *>(data);
      std::lock_guard<std::mutex> g(h->lock);
      h->points.push_back({x, y});
      return 0;
    };
    EXPECT_EQ(KsIrradianceCacheInitialiseFromView(cache, KiViewGet(), 2, 0, 0, 0, hear_in_order, &heard), 0u);
    Run r;
    r.heard = heard.points;
    KiIrradianceCacheExportSamples(
        cache,
        [](void *d, const KtFloat *p, const KtFloat *, KtFloat, const KtFloat *e, const KtFloat *) -> KtStatus {
          static_cast<Run *>(d)->samples.push_back({p[0], p[1], p[2], e[0], e[1], e[2]});
          return 0;
        },
        &r);
    return r;
  };
  const Run one = run(1);
  ASSERT_GT(one.samples.size(), 20u);
  EXPECT_EQ(one.heard.size(), one.samples.size());
  for (const KtInt32 n : {2, 8, 8, 15}) {
    const Run other = run(n);
    EXPECT_EQ(other.samples, one.samples) << n << " threads";
    EXPECT_EQ(other.heard, one.heard) << n << " threads";
  }
}

// Each allocation of a set-up failing in turn, on one thread and on two: the set-up
// fails (a want of memory with its status), or stores what it stores without the
// failure. A sample,
// a neighbour list or a worker's tree that memory ran short for left positions without
// their light, and the set-up answered success.
TEST_F(FinalGatherTest, ASetUpShortOfMemoryAnswersItOrStoresWhatItStoresWithout) {
  big_floor();
  scene();
  resolution(40, 30);
  constant_cache(2);
  cache->ray_function = skylight;
  using Samples = std::vector<std::array<KtFloat, 6>>;
  auto stored = [&] {
    Samples samples;
    KiIrradianceCacheExportSamples(
        cache,
        [](void *d, const KtFloat *p, const KtFloat *, KtFloat, const KtFloat *e, const KtFloat *) -> KtStatus {
          static_cast<Samples *>(d)->push_back({p[0], p[1], p[2], e[0], e[1], e[2]});
          return 0;
        },
        &samples);
    return samples;
  };
  KtStatus *word = rctest::ctx().system_status;
  ASSERT_NE(word, nullptr);
  for (const KtInt32 n : {1, 2}) {
    threads(n);
    ASSERT_EQ(ks_ic_cache_reset(cache), 0u);
    ASSERT_EQ(KsIrradianceCacheInitialiseFromView(cache, KiViewGet(), 2, 0, 0, 0, nullptr, nullptr), 0u);
    const Samples whole = stored();
    ASSERT_GT(whole.size(), 5u);
    std::uint64_t short_of_memory = 0;
    const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t k) {
      ki::fault::disarm(ki::fault::Site::allocate);
      *word = 0;
      ASSERT_EQ(ks_ic_cache_reset(cache), 0u);
      ki::fault::arm(ki::fault::Site::allocate, k);
      const KtStatus s = KsIrradianceCacheInitialiseFromView(cache, KiViewGet(), 2, 0, 0, 0, nullptr, nullptr);
      if ((s & KI_COND_NO_MEMORY) == KI_COND_NO_MEMORY) ++short_of_memory;
      if (KI_FAILED(s)) return;
      ki::fault::disarm(ki::fault::Site::allocate);
      EXPECT_EQ(s, 0u) << n << " threads, allocation " << k;
      EXPECT_EQ(stored().size(), whole.size()) << n << " threads, allocation " << k;
      EXPECT_TRUE(stored() == whole) << n << " threads, allocation " << k;
    });
    *word = 0;
    EXPECT_GT(runs, 10u) << n << " threads";
    EXPECT_GT(short_of_memory, 0u) << n << " threads";
  }
}

TEST_F(FinalGatherTest, BadArgumentsAnswerAStatus) {
  constant_cache();
  EXPECT_EQ(KsIrradianceCacheInitialiseFromView(nullptr, KiViewGet(), 2, 0, 0, 0, nullptr, nullptr), 0x20000012u);
  EXPECT_EQ(KsIrradianceCacheInitialiseFromView(cache, nullptr, 2, 0, 0, 0, nullptr, nullptr), 0x20000012u);
}

// Samples a ray from above stores with store mode: one for every diffuse surface hit.
TEST_F(FinalGatherTest, MirrorBouncesCostTwoAndTransmissionsOne) {
  // A half mirror facing up at z = 0 and a one-sided half mirror facing down at z = 50
  // (the eye ray passes its back).
  KiPrimitiveSetMaterial(polygon({{-500, -500, 0}, {500, -500, 0}, {500, 500, 0}, {-500, 500, 0}}),
                         material("half mirror"));
  KiPrimitiveSetMaterial(polygon({{-500, -500, 50}, {-500, 500, 50}, {500, 500, 50}, {500, -500, 50}}, false),
                         material("half mirror"));
  scene();
  constant_cache(0.0001f);
  ASSERT_EQ(KiRayTraceInitialise(), 0u);
  ASSERT_EQ(KsIrradianceCacheCreateStore(cache), 0u);
  ic::Context *ctx = ic::context();
  auto samples = [&](KtInt32 depth, KtInt32 reflect, const KtPoint &from, const KtVector &d) {
    ks_ic_cache_reset(cache);
    KsIrradianceCacheCreateStore(cache);
    ic::init_ray_process(ctx, from, d, 0, 1000, depth, reflect, 0, nullptr, cache, 1, nullptr);
    return KiIrradianceCacheGetNumIrradianceSamples(cache);
  };
  const KtPoint eye{1, 2, 100};
  const KtVector down{0, 0, -1};
  // Depth 1 (no scatters) follows nothing; 2 scatters (depth 4) two mirror bounces.
  EXPECT_EQ(samples(1, 0, eye, down), 1u);
  EXPECT_EQ(samples(2, 1, eye, down), 2u);
  EXPECT_EQ(samples(4, 1, eye, down), 3u);
  EXPECT_EQ(samples(6, 1, eye, down), 4u);
  KiRayTraceTerminate();
}

TEST_F(FinalGatherTest, APureMirrorStoresNothingAndIsFollowed) {
  // A mirror at z = 10 tilted 45 degrees sends the ray sideways onto a diffuse wall.
  KiPrimitiveSetMaterial(polygon({{-50, -50, -40}, {50, -50, 60}, {50, 50, 60}, {-50, 50, -40}}), material("mirror"));
  KiPrimitiveSetMaterial(polygon({{-200, -500, -500}, {-200, 500, -500}, {-200, 500, 500}, {-200, -500, 500}}),
                         material("diffuse"));
  scene();
  constant_cache(0.0001f);
  ASSERT_EQ(KiRayTraceInitialise(), 0u);
  ASSERT_EQ(KsIrradianceCacheCreateStore(cache), 0u);
  ic::InitPoint result{0, 0, {0, 0, 0}, 0};
  ic::init_ray_process(ic::context(), KtPoint{0, 0, 100}, KtVector{0, 0, -1}, 0, 1000, 2, 1, 0, nullptr, cache, 0,
                       &result);
  ASSERT_EQ(KiIrradianceCacheGetNumIrradianceSamples(cache), 1u);
  EXPECT_EQ(result.fresh, 1);
  // The one sample lies on the wall, not on the mirror.
  struct Where {
    std::vector<KtFloat> x;
  } where;
  KiIrradianceCacheExportSamples(
      cache,
      [](void *d, const KtFloat *p, const KtFloat *, KtFloat, const KtFloat *, const KtFloat *) -> KtStatus {
        static_cast<Where *>(d)->x.push_back(p[0]);
        return 0;
      },
      &where);
  ASSERT_EQ(where.x.size(), 1u);
  EXPECT_NEAR(where.x[0], -200, 0.01);
  // Not following reflections, the ray ends at the mirror with nothing stored.
  ks_ic_cache_reset(cache);
  KsIrradianceCacheCreateStore(cache);
  ic::init_ray_process(ic::context(), KtPoint{0, 0, 100}, KtVector{0, 0, -1}, 0, 1000, 2, 0, 0, nullptr, cache, 0,
                       nullptr);
  EXPECT_EQ(KiIrradianceCacheGetNumIrradianceSamples(cache), 0u);
  KiRayTraceTerminate();
}

/* ---- the light sources ------------------------------------------------------------------------------------ */

struct Globals {
  KtShaderGlobals g{};
  KtPoint p{1, 2, 0};
  KtVector n{0, 0, 1};
  explicit Globals(KtMaterial *m) {
    std::memset(static_cast<void *>(&g), 0, sizeof g);
    g.Pw = &p;
    g.N = &n;
    g.Ni = n;
    g.Ng = n;
    g.unitI = KtVector{0, 0, -1};
    g.material = m;
    g.xi = 7;
    g.yi = 9;
    g.poly = some_polygon();  // no primitive: the point is not moved onto a plane
  }
};

KtStatus execute(KtLightSource *s, Globals &g, KtNat32 cls_id, KtContribution *k) {
  KtReflectanceClass cls{};
  cls.id = cls_id;
  auto f = reinterpret_cast<KtLightSourceExecuteFunc>(s->callbacks[KI_LIGHT_SOURCE_CB_EXECUTE]);
  return f(s, &g.g, &cls, k);
}

std::vector<KtFloat> g_saturated;
KtStatus record_saturation(const KtColour *, KtFloat amount, KtColour *) {
  g_saturated.push_back(amount);
  return 0;
}

TEST_F(FinalGatherTest, TheDiffuseSourceServesDiffuseTermsOfDiffuseMaterialsFromTheCache) {
  floor_scene();
  KtLightSource *plug = ks_ic_init_plug();
  ASSERT_NE(plug, nullptr);
  ic::KtICGatherData *d = ic::gather_data(plug);
  ASSERT_NE(d, nullptr);
  ASSERT_NE(d->cache, nullptr);
  EXPECT_EQ(d->saturate, nullptr);  // no colour saturation in this system
  d->cache->ray_function = constant_ray;
  ray_answer().radiance = KtColour{0.1f, 0.2f, 0.3f};
  ks_ic_cache_set_num_fg_samples(d->cache, 16);
  ks_ic_cache_set_min_radius(d->cache, 1);
  ks_ic_cache_set_max_radius(d->cache, 10);
  Globals diffuse(material("diffuse")), dull(material("dull"));
  // Every answer is the source's own, whatever the record held before: the shading
  // core hands one record to each source of a context in turn.
  const KtContribution before{0x47FF, {5, 6, 7}};
  KtContribution k = before;
  // Other classes and non-diffuse materials get nothing and never reach the cache.
  for (KtNat32 cls : {1u, 2u, 8u, 10u}) {
    k = before;
    EXPECT_EQ(execute(plug, diffuse, cls, &k), 0u);
    EXPECT_EQ(k.mask, 0u);
    EXPECT_EQ(k.colour.r + k.colour.g + k.colour.b, 0.0f) << cls;
  }
  k = before;
  EXPECT_EQ(execute(plug, dull, 0, &k), 0u);
  EXPECT_EQ(KiIrradianceCacheGetNumIrradianceSamples(d->cache), 0u);
  EXPECT_EQ(k.colour.r + k.colour.g + k.colour.b, 0.0f);
  // Classes 0 and 9 of a diffuse material: a new sample, recorded as a render point.
  d->debug = ks_ic_debug_store_create();
  ASSERT_NE(d->debug, nullptr);
  k = before;
  EXPECT_EQ(execute(plug, diffuse, 0, &k), 0u);
  EXPECT_EQ(k.mask, 0u);
  const KtColour e = k.colour;
  EXPECT_GT(e.b, 0.0f);
  EXPECT_NEAR(e.g / e.r, 2, 1e-3);
  EXPECT_EQ(KiIrradianceCacheGetNumIrradianceSamples(d->cache), 1u);
  ASSERT_NE(d->debug->render, nullptr);
  const auto *point = static_cast<ic::KtICDebugPoint *>(d->debug->render->datum);
  EXPECT_EQ(point->x, 7);
  EXPECT_EQ(point->y, 9);
  // The scaling settings: multiplier 2, channel scales (1, 0.5, 0).
  d->multiplier = 2;
  d->scale[1] = 0.5f;
  d->scale[2] = 0;
  k = before;
  EXPECT_EQ(execute(plug, diffuse, 9, &k), 0u);
  EXPECT_NEAR(k.colour.r, 2 * e.r, 1e-6);
  EXPECT_NEAR(k.colour.g, e.g, 1e-6);
  EXPECT_EQ(k.colour.b, 0.0f);
  EXPECT_EQ(KiIrradianceCacheGetNumIrradianceSamples(d->cache), 1u);  // interpolated
  // Every look-up runs in the gathering context, the interpolated ones too: with the
  // context stack full its push fails, and the look-up says so (its colour still
  // comes), and no context of the caller's is popped.
  KtNat32 pushed = 0;
  while (KsLightSourceContextPush(3) == 0) ++pushed;
  const KtNat32 top = KsLightSourceContextGet();
  k = before;
  EXPECT_NE(execute(plug, diffuse, 9, &k), 0u);
  EXPECT_NEAR(k.colour.r, 2 * e.r, 1e-6);
  EXPECT_EQ(KsLightSourceContextGet(), top);
  for (KtNat32 i = 0; i < pushed; ++i) KsLightSourceContextPop();
  // A saturation amount of at most 0.0001 is not applied.
  d->saturate = record_saturation;
  g_saturated.clear();
  d->saturation = 0.00005f;
  execute(plug, diffuse, 0, &k);
  EXPECT_TRUE(g_saturated.empty());
  d->saturation = -0.5f;
  execute(plug, diffuse, 0, &k);
  EXPECT_EQ(g_saturated, std::vector<KtFloat>{-0.5f});
  EXPECT_EQ(ks_ic_term_plug(plug), 0u);
}

// Once the view-dependent set-up has filled the cache, the diffuse source only reads
// it: a point the set-up did not cover is answered by a sample of its own, which is
// not stored (another thread's points must not depend on whether it was shaded
// first). A cache the set-up did not fill stores what its points measure.
TEST_F(FinalGatherTest, TheDiffuseSourceKeepsTheSamplesOfPointsTheSetUpMissedToThemselves) {
  KtLightSource *plug = nullptr;
  ASSERT_NO_FATAL_FAILURE(skylit_plug(&plug));
  KcIrradianceCache *c = ic::gather_data(plug)->cache;
  // The view sees the floor's corner at the origin; the point lies far beyond it.
  Globals far(material("diffuse"));
  far.p = KtPoint{50, 70, 0};
  KtContribution once{0, {0, 0, 0}}, again{0, {0, 0, 0}};
  threads(4);
  ASSERT_EQ(KsIrradianceCacheInitialiseFromView(c, KiViewGet(), 2, 0, 0, 0, nullptr, nullptr), 0u);
  const KtNat32 filled = KiIrradianceCacheGetNumIrradianceSamples(c);
  ASSERT_GT(filled, 0u);
  EXPECT_EQ(execute(plug, far, 0, &once), 0u);
  EXPECT_GT(once.colour.r, 0.0f);
  EXPECT_EQ(KiIrradianceCacheGetNumIrradianceSamples(c), filled);
  EXPECT_EQ(execute(plug, far, 0, &again), 0u);
  auto rgb = [](const KtColour &k) { return std::array<KtFloat, 3>{k.r, k.g, k.b}; };
  EXPECT_EQ(rgb(again.colour), rgb(once.colour)) << "measured again, from the same start";
  EXPECT_EQ(KiIrradianceCacheGetNumIrradianceSamples(c), filled);
  // A reset cache is no longer filled by the set-up.
  ASSERT_EQ(ks_ic_cache_reset(c), 0u);
  KtContribution stored{0, {0, 0, 0}};
  EXPECT_EQ(execute(plug, far, 0, &stored), 0u);
  EXPECT_EQ(KiIrradianceCacheGetNumIrradianceSamples(c), 1u);
  EXPECT_EQ(rgb(stored.colour), rgb(once.colour));
  EXPECT_EQ(ks_ic_term_plug(plug), 0u);
}

// Each allocation of the diffuse source's answer failing in turn, for a point the
// set-up's samples cover and for one beyond them: the source tells the failure in the
// system status word (the rows of a render read it), or lights the point as without
// the failure. A material not analysed, a neighbour list cut short or a sample not
// made gave the point less light, or none, in silence.
TEST_F(FinalGatherTest, TheDiffuseSourceShortOfMemoryTellsItOrLightsThePointAsWithout) {
  KtLightSource *plug = nullptr;
  ASSERT_NO_FATAL_FAILURE(skylit_plug(&plug));
  KcIrradianceCache *c = ic::gather_data(plug)->cache;
  threads(1);
  ASSERT_EQ(KsIrradianceCacheInitialiseFromView(c, KiViewGet(), 2, 0, 0, 0, nullptr, nullptr), 0u);
  KtStatus *word = rctest::ctx().system_status;
  ASSERT_NE(word, nullptr);
  auto rgb = [](const KtColour &k) { return std::array<KtFloat, 3>{k.r, k.g, k.b}; };
  for (const KtPoint at : {KtPoint{1, 1, 0}, KtPoint{50, 70, 0}}) {
    Globals g(material("diffuse"));
    g.p = at;
    auto answer = [&] {
      ic::clear_material_analysis();
      KtContribution k{0, {0, 0, 0}};
      execute(plug, g, 0, &k);
      return rgb(k.colour);
    };
    const auto lit = answer();
    ASSERT_GT(lit[0], 0.0f);
    std::uint64_t told = 0;
    const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t n) {
      ki::fault::disarm(ki::fault::Site::allocate);
      ic::clear_material_analysis();
      *word = 0;
      ki::fault::arm(ki::fault::Site::allocate, n);
      KtContribution k{0, {0, 0, 0}};
      execute(plug, g, 0, &k);
      if (KI_FAILED(*word)) {
        ++told;
      } else {
        EXPECT_EQ(rgb(k.colour), lit) << "point " << at.x << ", allocation " << n;
      }
    });
    *word = 0;
    EXPECT_GT(runs, 0u) << "point " << at.x;
    EXPECT_GT(told, 0u) << "point " << at.x;
  }
  EXPECT_EQ(ks_ic_term_plug(plug), 0u);
}

TEST_F(FinalGatherTest, TheSpecularSourceDividesByEverySampleAndZeroesOnEveryFailure) {
  KtLightSource *spec = ks_ic_init_specular_light_source();
  ASSERT_NE(spec, nullptr);
  ic::KtICSpecularData *d = ic::specular_data(spec);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->samples, 100u);
  EXPECT_EQ(d->enabled, 0u);
  d->ray = constant_ray;
  ray_answer().radiance = KtColour{1, 1, 1};
  Globals g(material("scatterer"));
  // Not enabled: nothing, whatever the caller left in the contribution.
  KtContribution k{0x47FF, {7, 7, 7}};
  EXPECT_EQ(execute(spec, g, 1, &k), 0u);
  EXPECT_EQ(k.mask, 0u);
  EXPECT_EQ(k.colour.r, 0.0f);
  d->enabled = 1;
  // Diffuse classes are the other source's.
  k = KtContribution{0x47FF, {7, 7, 7}};
  EXPECT_EQ(execute(spec, g, 0, &k), 0u);
  EXPECT_EQ(k.colour.g, 0.0f);
  // 40 of 100 directions accepted: the sum over all 100.
  k = KtContribution{0x47FF, {7, 7, 7}};
  ray_answer().calls = 0;
  EXPECT_EQ(execute(spec, g, 1, &k), 0u);
  EXPECT_EQ(ray_answer().calls, 40);
  EXPECT_NEAR(k.colour.r, 0.4f, 1e-5);
  EXPECT_EQ(k.mask, 0u);
  // A failing scatter call ends the execution without a contribution.
  g_scatter_status = 0x20000012u;
  k = KtContribution{0x47FF, {7, 7, 7}};
  EXPECT_EQ(execute(spec, g, 1, &k), 0x20000012u);
  EXPECT_EQ(k.mask, 0u);
  EXPECT_EQ(k.colour.r, 0.0f);
  EXPECT_EQ(k.colour.b, 0.0f);
  g_scatter_status = 0;
  // So does a failing ray of the last sample.
  d->samples = 1;
  g_scatters = 0;
  ray_answer().status = 0x20000012u;
  k = KtContribution{0x47FF, {7, 7, 7}};
  EXPECT_NE(execute(spec, g, 1, &k), 0u);
  EXPECT_EQ(k.colour.r, 0.0f);
  ray_answer().status = 0;
  // A material that does not scatter gets nothing.
  Globals plain(material("diffuse"));
  k = KtContribution{0x47FF, {7, 7, 7}};
  EXPECT_EQ(execute(spec, plain, 1, &k), 0u);
  EXPECT_EQ(k.colour.r, 0.0f);
  EXPECT_EQ(KsLightSourceContextGet(), 0u);  // every push was popped
  EXPECT_EQ(ks_ic_term_specular_light_source(spec), 0u);
}

TEST_F(FinalGatherTest, DebugPointsAreKeptInTheirLists) {
  KtICDebugStore *store = ks_ic_debug_store_create();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(ks_ic_debug_store_add_point(store, 1, 2, 0), 0u);
  EXPECT_EQ(ks_ic_debug_store_add_point(store, 3, 4, 1), 0u);
  EXPECT_EQ(ks_ic_debug_store_point_callback(5, 6, nullptr, 0, store), 0u);  // not a new sample
  EXPECT_EQ(ks_ic_debug_store_point_callback(5, 6, nullptr, 1, store), 0u);
  auto count = [](KtGenericReference list) {
    int n = 0;
    if (KtGenericReference r = list) do {
        r = r->next, ++n;
      } while (r != list);
    return n;
  };
  EXPECT_EQ(count(store->init), 2);
  EXPECT_EQ(count(store->render), 1);
  EXPECT_EQ(ks_ic_debug_store_add_point(nullptr, 1, 2, 0), 0x12u);
  {
    const ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    EXPECT_EQ(ks_ic_debug_store_add_point(store, 9, 9, 0), 0x20000006u);
  }
  EXPECT_EQ(count(store->init), 2);
  EXPECT_EQ(ks_ic_debug_store_destroy(store), 0u);
  EXPECT_EQ(ks_ic_debug_store_destroy(nullptr), 0x12u);
}

/* ---- the final-gather object ------------------------------------------------------------------------------ */

struct Progress {
  std::vector<std::pair<float, float>> points;
};
KtStatus record_progress(KtFloat x, KtFloat y, const KtFloat *, KtInt32, void *data) {
  static std::mutex lock;
  std::lock_guard<std::mutex> g(lock);
  static_cast<Progress *>(data)->points.push_back({x, y});
  return 0;
}

TEST_F(FinalGatherTest, InitPointFuncHandsNormalisedPointsToTheStoreAndPixelsToTheProgress) {
  resolution(640, 480);
  KtICDebugStore *store = ks_ic_debug_store_create();
  Progress progress;
  struct {
    KtICProgressFunc p;
    void *pd;
    KtICInitPointFunc debug;
    KtICDebugStore *store;
  } data{record_progress, &progress, ks_ic_debug_store_point_callback, store};
  const KtFloat e[3] = {1, 1, 1};
  EXPECT_EQ(InitPointFunc(320, 240, e, 1, &data), 0u);
  ASSERT_NE(store->init, nullptr);
  const auto *p = static_cast<ic::KtICDebugPoint *>(store->init->datum);
  EXPECT_FLOAT_EQ(p->x, 0.5f);
  EXPECT_FLOAT_EQ(p->y, 0.5f);
  ASSERT_EQ(progress.points.size(), 1u);
  EXPECT_EQ(progress.points[0], std::make_pair(320.0f, 240.0f));
  ks_ic_debug_store_destroy(store);
}

TEST_F(FinalGatherTest, ImageBeginAndEndTakeTheSpecularSourceOnlyWhenEnabled) {
  KtICFGObject *o = KsICFGObjectInit();
  ASSERT_NE(o, nullptr);
  ASSERT_NE(o->diffuse, nullptr);
  ASSERT_NE(o->specular, nullptr);
  EXPECT_EQ(KsICFGObjectImageBegin(o), 0u);
  EXPECT_TRUE(KsLightSourceIsRegistered(o->diffuse));
  EXPECT_TRUE(o->diffuse->flags & KI_LIGHT_SOURCE_ENABLED);
  EXPECT_FALSE(KsLightSourceIsRegistered(o->specular));
  EXPECT_EQ(KsICFGObjectImageEnd(o), 0u);
  EXPECT_FALSE(KsLightSourceIsRegistered(o->diffuse));
  EXPECT_EQ(KsICFGObjectEnable(o, 1), 0u);
  EXPECT_EQ(KsICFGObjectImageBegin(o), 0u);
  EXPECT_TRUE(KsLightSourceIsRegistered(o->specular));
  EXPECT_TRUE(o->specular->flags & KI_LIGHT_SOURCE_ENABLED);
  EXPECT_EQ(KsICFGObjectImageEnd(o), 0u);
  EXPECT_FALSE(KsLightSourceIsRegistered(o->specular));
  // A cache counts once it holds a store.
  KtInt32 has = 7;
  EXPECT_EQ(KsICFGObjectHasCache(o, &has), 0u);
  EXPECT_EQ(has, 0);
  ASSERT_EQ(KsIrradianceCacheCreateStore(ic::plug_cache(o->diffuse)), 0u);
  EXPECT_EQ(KsICFGObjectHasCache(o, &has), 0u);
  EXPECT_EQ(has, 1);
  EXPECT_EQ(KsICFGObjectResetCache(o), 0u);
  // Bad input answers 0x12.
  has = 7;
  EXPECT_EQ(KsICFGObjectHasCache(nullptr, &has), 0x12u);
  EXPECT_EQ(has, 0);
  EXPECT_EQ(KsICFGObjectResetCache(nullptr), 0x12u);
  EXPECT_EQ(KsICFGObjectImageBegin(nullptr), 0x12u);
  EXPECT_EQ(KsICFGObjectImageEnd(nullptr), 0x12u);
  EXPECT_EQ(KsICFGObjectInitialiseShowCache(o, nullptr), 0x12u);
  EXPECT_EQ(KsICFGObjectInitialiseCache(nullptr, nullptr, nullptr, nullptr), 0x12u);
  EXPECT_EQ(KsICFGObjectTerm(nullptr), 0x12u);
  EXPECT_EQ(KsICFGObjectTerm(o), 0u);
}

TEST_F(FinalGatherTest, TheCachePassRunsThroughTheControllersShaders) {
  CachePass pass;
  ASSERT_NO_FATAL_FAILURE(cache_pass(pass));
  KtShader *controller = pass.controller, *gathering = pass.gathering, *initialisation = pass.initialisation;
  KtICFGObject *o = pass.object;
  ic::KtICGatherData *d = pass.data;
  // An interface without "final gather parameters": nothing runs, the flag is clear.
  // The system generator is seeded; the thread's own goes on with its sequence.
  KtShader *specular = interface("final gather specular");
  KtRandomGenerator own = ic::context()->random;
  KiRandomGeneratorDouble(own);  // away from the sequence's start
  KtRandomGenerator untouched = KiRandomGeneratorCopy(own);
  ASSERT_NE(untouched, nullptr);
  KiRandomInitialise(0x12345678);
  const KtDouble seeded = KiRandomDouble();
  KiRandomInitialise(99);
  EXPECT_EQ(KsICFGObjectInitialiseCache(o, specular, record_progress, nullptr), 0u);
  EXPECT_EQ(KiRandomDouble(), seeded);
  EXPECT_EQ(KiRandomGeneratorDouble(own), KiRandomGeneratorDouble(untouched));
  KiRandomGeneratorDestroy(untouched);
  EXPECT_EQ(KsICFGCacheInitialising(), 0);
  EXPECT_EQ(KiIrradianceCacheGetNumIrradianceSamples(d->cache), 0u);
  // "show cache" unset: the old store goes, and no point call-back even with a progress
  // function.
  d->debug = ks_ic_debug_store_create();
  Progress progress;
  EXPECT_EQ(KsICFGObjectInitialiseCache(o, controller, record_progress, &progress), 0u);
  EXPECT_EQ(d->debug, nullptr);
  EXPECT_TRUE(progress.points.empty());
  EXPECT_EQ(arg_shader(initialisation, "callback"), nullptr);
  const KtNat32 first = KiIrradianceCacheGetNumIrradianceSamples(d->cache);
  EXPECT_GT(first, 0u);
  EXPECT_EQ(KsICFGCacheInitialising(), 0);
  // "show cache" set (a shader): a new store, the points reach store and progress.
  KtShader *show = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "debug final gather");
  ASSERT_NE(show, nullptr);
  shaders.push_back(show);
  _data as_shader = ki::data_ptr(show);
  as_shader.type = KI_TYPE_SHADER;
  set_arg(controller, "show cache", as_shader);
  set_arg(gathering, "reset cache", ki::data_bool(1));
  EXPECT_EQ(KsICFGObjectInitialiseCache(o, controller, record_progress, &progress), 0u);
  ASSERT_NE(d->debug, nullptr);
  EXPECT_FALSE(progress.points.empty());
  EXPECT_EQ(KsICFGObjectInitialiseShowCache(o, show), 0u);
  _data list = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(show, "init point list", &list), 0u);
  EXPECT_EQ(list.value.ptr, d->debug->init);
  // Every normalised point is a progress pixel over the 40 x 30 image.
  const auto *p = static_cast<ic::KtICDebugPoint *>(d->debug->init->datum);
  EXPECT_GE(p->x, 0.0f);
  EXPECT_LT(p->x, 1.0f);
  // The controller's postrender lets the store go.
  EXPECT_EQ(KiShaderPostrender(controller), 0u);
  EXPECT_EQ(d->debug, nullptr);
  as_shader.value.ptr = nullptr;
  set_arg(controller, "show cache", as_shader);
}

// Each allocation of a cache pass failing in turn: the pass fails (a set-up short of
// memory with the want of memory, though the initialisation shader's own answer is not
// handed on), or fills the cache as without the failure.
TEST_F(FinalGatherTest, TheCachePassAnswersASetUpShortOfMemory) {
  threads(2);
  CachePass pass;
  ASSERT_NO_FATAL_FAILURE(cache_pass(pass));
  set_arg(pass.gathering, "reset cache", ki::data_bool(1));
  ASSERT_EQ(KsICFGObjectInitialiseCache(pass.object, pass.controller, record_progress, nullptr), 0u);
  const KtNat32 filled = KiIrradianceCacheGetNumIrradianceSamples(pass.data->cache);
  ASSERT_GT(filled, 0u);
  KtStatus *word = rctest::ctx().system_status;
  ASSERT_NE(word, nullptr);
  std::uint64_t short_of_memory = 0;
  const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t n) {
    ki::fault::disarm(ki::fault::Site::allocate);
    *word = 0;
    ki::fault::arm(ki::fault::Site::allocate, n);
    const KtStatus s = KsICFGObjectInitialiseCache(pass.object, pass.controller, record_progress, nullptr);
    ki::fault::disarm(ki::fault::Site::allocate);
    EXPECT_EQ(KsICFGCacheInitialising(), 0) << n;
    if ((s & KI_COND_NO_MEMORY) == KI_COND_NO_MEMORY) ++short_of_memory;
    if (KI_FAILED(s)) return;
    EXPECT_EQ(KiIrradianceCacheGetNumIrradianceSamples(pass.data->cache), filled) << "allocation " << n;
  });
  *word = 0;
  EXPECT_GT(runs, 10u);
  EXPECT_GT(short_of_memory, 0u);
}

/* ---- the interface shaders -------------------------------------------------------------------------------- */

TEST_F(FinalGatherTest, CapabilitiesAndClasses) {
  struct Case {
    const char *name;
    KtNat32 cls;
    std::vector<KtNat32> capabilities;
  };
  for (const Case &c : {Case{"final gather", 117, {16, 117}}, Case{"final gather controller", 128, {16, 128, 306}},
                        Case{"view dependent ic initialisation", 128, {16, 128, 211}},
                        Case{"final gather specular", 128, {16, 128, 246}}}) {
    KtShader *s = interface(c.name);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(KiInterfaceGetClass(s), c.cls) << c.name;
    for (KtNat32 cap : c.capabilities) {
      KtBoolean has = 0;
      EXPECT_EQ(KiShaderHasCapability(s, cap, &has), 0u);
      EXPECT_TRUE(has) << c.name << " " << cap;
    }
  }
  for (const char *name : {"debug final gather", "show irradiance cache"}) {
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, name);
    ASSERT_NE(s, nullptr) << name;
    shaders.push_back(s);
    for (KtNat32 cap : {15u, 242u}) {
      KtBoolean has = 0;
      EXPECT_EQ(KiShaderHasCapability(s, cap, &has), 0u);
      EXPECT_TRUE(has) << name << " " << cap;
    }
  }
}

TEST_F(FinalGatherTest, DomeComponentsOfTwoStandForAllThree) {
  for (const char *name : {"final gather", "final gather controller"}) {
    KtShader *s = interface(name);
    for (KtBitfield v : {0x2u, 0x12u}) {
      set_arg(s, "domelight components", ki::data_bits(v));
      _data d = ki::data_none();
      ASSERT_EQ(KiShaderGetArg(s, "domelight components", &d), 0u);
      EXPECT_EQ(d.value.bits, 0x70u) << name << " " << v;
    }
    set_arg(s, "domelight components", ki::data_bits(0x10));
    _data d = ki::data_none();
    ASSERT_EQ(KiShaderGetArg(s, "domelight components", &d), 0u);
    EXPECT_EQ(d.value.bits, 0x10u);
  }
}

TEST_F(FinalGatherTest, TheSpecularInterfaceSizesTheTerm) {
  KtShader *s = interface("final gather specular");
  ic::KtICSpecularData d{};
  set_arg(s, "interface data", ki::data_ptr(&d));
  set_arg(s, "evaluate specular", ki::data_bool(1));
  set_arg(s, "number of rays", ki::data_nat32(30));
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(d.samples, 30u);
  EXPECT_EQ(d.enabled, 1u);
  // No rays: nothing evaluated, even when switched on.
  set_arg(s, "number of rays", ki::data_nat32(0));
  ASSERT_EQ(KiShaderExecute(s), 0u);
  EXPECT_EQ(d.samples, 0u);
  EXPECT_EQ(d.enabled, 0u);
  set_arg(s, "interface data", ki::data_ptr(nullptr));
}

TEST_F(FinalGatherTest, WithoutARenderStyleTheFullRayTracerRendersSeededWithTheDomeComponents) {
  big_floor();
  scene();
  resolution(16, 12);
  KtShader *fg = interface("final gather");
  ASSERT_NE(fg, nullptr);
  KtShader *gathering = arg_shader(fg, "final gather parameters");
  ASSERT_NE(gathering, nullptr);
  ASSERT_NE(arg_shader(fg, "specular term"), nullptr);
  set_arg(arg_shader(gathering, "initialisation"), "initialise cache", ki::data_bool(0));
  ASSERT_EQ(rctest::set(KI_CTL_SHADING_LIGHT_CONTRIBUTION, ki::data_bits(0x10)), 0u);
  set_arg(fg, "domelight components", ki::data_bits(0x40));
  KiRandomInitialise(0x12345678);
  const KtDouble seeded = KiRandomDouble();
  KiRandomInitialise(99);
  EXPECT_EQ(KiRenderStyleExecute(fg), 0u);
  EXPECT_EQ(g_render.runs, 1);
  EXPECT_EQ(g_render.source_context, 3u);
  EXPECT_EQ(g_render.lighting, 0x40u);
  EXPECT_EQ(g_render.random, seeded);
  // The postrender put the control back, and the context was popped.
  EXPECT_EQ(rctest::get(KI_CTL_SHADING_LIGHT_CONTRIBUTION).value.bits, 0x10u);
  EXPECT_EQ(KsLightSourceContextGet(), 0u);
  // A failed or interrupted render is the style's answer, not success.
  for (KtStatus answer : {0x20000012u, KI_STATUS_INTERRUPTED}) {
    g_render.answer = answer;
    EXPECT_EQ(KiRenderStyleExecute(fg) & answer, answer) << std::hex << answer;
  }
  g_render.answer = 0;
  EXPECT_EQ(KiRenderStyleExecute(fg), 0u);
  EXPECT_EQ(g_render.buffer_width, 0u);
  // Debugging renders into a screen buffer of the view's size, made for the render.
  set_arg(fg, "debug", ki::data_bool(1));
  EXPECT_EQ(KiRenderStyleExecute(fg), 0u);
  EXPECT_EQ(g_render.buffer_width, 16u);
  EXPECT_EQ(KiScreenBufferGet(), nullptr);
}

TEST_F(FinalGatherTest, TheControllerFeedsItsObjectsSources) {
  KtShader *ctl = interface("final gather controller");
  auto *o = reinterpret_cast<KtICFGObject *>(arg_shader(ctl, "interface data"));
  ASSERT_NE(o, nullptr);
  KtShader *term = arg_shader(ctl, "specular term");
  ASSERT_NE(term, nullptr);
  set_arg(ctl, "scale output intensity", ki::data_float(2));
  _data filter = ki::data_none();
  filter.type = KI_TYPE_COLOUR;
  filter.value.colour = KtColour{1, 0.5f, 0};
  set_arg(ctl, "filter output colour", filter);
  set_arg(ctl, "saturate output colour", ki::data_float(0.25f));
  ASSERT_EQ(KiShaderReset(ctl), 0u);
  for (const auto &[multiplier, saturation, scale] :
       {std::tuple{ic::gather_data(o->diffuse)->multiplier, ic::gather_data(o->diffuse)->saturation,
                   ic::gather_data(o->diffuse)->scale},
        std::tuple{ic::specular_data(o->specular)->multiplier, ic::specular_data(o->specular)->saturation,
                   ic::specular_data(o->specular)->scale}}) {
    EXPECT_EQ(multiplier, 2.0f);
    EXPECT_EQ(saturation, 0.25f);
    EXPECT_EQ(scale[1], 0.5f);
    EXPECT_EQ(scale[2], 0.0f);
  }
  // The specular term is switched on and the object takes its source into images.
  _data on = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(term, "evaluate specular", &on), 0u);
  EXPECT_TRUE(on.value.boolean);
  EXPECT_EQ(o->specular_enabled, 1u);
  // The cache pass executes the term, which switches the source on.
  ASSERT_EQ(KiShaderExecute(term), 0u);
  EXPECT_EQ(ic::specular_data(o->specular)->enabled, 1u);
  // The cache and the specular record are the parameter interfaces' data.
  EXPECT_EQ(static_cast<void *>(arg_shader(arg_shader(ctl, "final gather parameters"), "interface data")),
            static_cast<void *>(ic::plug_cache(o->diffuse)));
  EXPECT_EQ(static_cast<void *>(arg_shader(term, "interface data")), static_cast<void *>(ic::specular_data(o->specular)));
  // Through call-back 0xA30400 the object reaches another interface.
  auto from_interface = ki::callback<KtStatus (*)(KtICFGObject *, KtShader *)>(KI_CB_IC_FG_INITIALISE_FROM_INTERFACE);
  ASSERT_NE(from_interface, nullptr);
  KtShader *other = interface("view dependent ic initialisation");
  EXPECT_EQ(from_interface(o, other), 0u);
  EXPECT_EQ(static_cast<void *>(arg_shader(other, "interface data")), static_cast<void *>(o));
}

TEST_F(FinalGatherTest, ACopiedInterfaceOwnsItsOwnSourcesAndObject) {
  for (const char *name : {"final gather", "final gather controller"}) {
    KtShader *s = interface(name);
    KtShader *copy = KiShaderCopy(s);
    ASSERT_NE(copy, nullptr) << name;
    shaders.push_back(copy);
    ASSERT_EQ(KiShaderReset(copy), 0u);
    KtShader *a = arg_shader(s, "final gather parameters"), *b = arg_shader(copy, "final gather parameters");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b) << name;
    // Each instance's parameters reach its own cache.
    ASSERT_EQ(KiShaderReset(s), 0u);
    EXPECT_NE(static_cast<void *>(arg_shader(a, "interface data")), static_cast<void *>(arg_shader(b, "interface data")))
        << name;
  }
  KtShader *ctl = shaders[2], *ctl_copy = shaders[3];
  EXPECT_NE(static_cast<void *>(arg_shader(ctl, "interface data")),
            static_cast<void *>(arg_shader(ctl_copy, "interface data")));
  // Both copies go in TearDown: each ends its own object (ASan finds no double end).
}

/* ---- the debug post-processes ------------------------------------------------------------------------------- */

class PostProcessTest : public FinalGatherTest {
 protected:
  void SetUp() override {
    FinalGatherTest::SetUp();
    resolution(640, 480);
    sb = KiScreenBufferCreate();
    ASSERT_NE(sb, nullptr);
    _data w = ki::data_nat32(640), h = ki::data_nat32(480);
    ASSERT_EQ(KiScreenBufferSetControl(sb, KI_CONTROL_SCREEN_BUFFER_WIDTH, &w), 0u);
    ASSERT_EQ(KiScreenBufferSetControl(sb, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &h), 0u);
    ASSERT_EQ(KiScreenBufferAllocateData(sb, KI_SCREEN_BUFFER_COLOUR), 0u);
  }
  KtStatus run(KtShader *post) {
    KtShaderGlobals *g = KiShaderGetGlobals();
    g->Bo = g->Bi = sb;
    const KtStatus s = KiShaderExecute(post);
    g->Bo = g->Bi = nullptr;
    return s;
  }
  // The painted pixels.
  std::set<std::pair<KtNat32, KtNat32>> painted() {
    std::set<std::pair<KtNat32, KtNat32>> p;
    for (KtNat32 y = 0; y < 480; ++y)
      for (KtNat32 x = 0; x < 640; ++x) {
        _data v = ki::data_none();
        if (KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_COLOUR, x, y, &v) == 0 &&
            v.value.colour.r + v.value.colour.g + v.value.colour.b > 0)
          p.insert({x, y});
      }
    return p;
  }
  KtShader *post(const char *name) {
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) shaders.push_back(s);
    return s;
  }
};

TEST_F(PostProcessTest, DebugFinalGatherPaintsTheTwoListsOfPoints) {
  KtICDebugStore *store = ks_ic_debug_store_create();
  ks_ic_debug_store_add_point(store, 0.5f, 0.5f, 0);
  ks_ic_debug_store_add_point(store, 1.5f, 0.25f, 0);  // outside the sub-image
  // Render points are the shading points' "xi" and "yi", fractions of the image as
  // well; one above the image is painted on row 0.
  ks_ic_debug_store_add_point(store, 10.5f / 640, -0.01f, 1);
  ks_ic_debug_store_add_point(store, 0.5f, 0.5f, 1);  // over the init point
  ks_ic_debug_store_add_point(store, 2.0f, 0.5f, 1);  // outside the sub-image
  KtShader *s = post("debug final gather");
  set_arg(s, "init point list", ki::data_ptr(store->init));
  set_arg(s, "render point list", ki::data_ptr(store->render));
  EXPECT_EQ(run(s), 0u);
  const std::set<std::pair<KtNat32, KtNat32>> expected = {{320, 240}, {10, 0}};
  EXPECT_EQ(painted(), expected);
  _data v = ki::data_none();
  ASSERT_EQ(KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_COLOUR, 320, 240, &v), 0u);
  EXPECT_EQ(v.value.colour.r, 1.0f);  // the render colour over the init colour
  EXPECT_EQ(v.value.colour.g, 0.0f);
  ks_ic_debug_store_destroy(store);
}

TEST_F(PostProcessTest, ShowIrradianceCachePaintsTheSamplesOfAFinalGatherCache) {
  floor_scene();
  for (KtNat32 type : {KI_IC_CACHE_PLAIN, KI_IC_CACHE_BUMP}) {
    KcIrradianceCache *c = KiIrradianceCacheCreate(type, constant_ray);
    ASSERT_NE(c, nullptr);
    ks_ic_cache_set_type(c, type);  // its own interface makes every cache a final-gather one
    ks_ic_cache_set_min_radius(c, 0.01f);
    ks_ic_cache_set_max_radius(c, 0.01f);
    ks_ic_cache_set_num_fg_samples(c, 16);
    const KtVector n{0, 0, 1};
    KtColour e;
    for (const KtPoint &p : {KtPoint{1, 2, 0}, KtPoint{50, 70, 0}}) {  // the second is outside the view
      KtInt32 fresh = 0;
      ASSERT_EQ(KsIrradianceCacheGetIrradiance(c, &p, &n, &n, &n, some_polygon(), &e, &fresh), 0u);
      ASSERT_EQ(fresh, 1);
    }
    KtShader *s = post("show irradiance cache");
    set_arg(s, "interface data", ki::data_ptr(c));
    EXPECT_EQ(run(s), 0u);
    const auto p = painted();
    if (type == KI_IC_CACHE_PLAIN) {
      EXPECT_TRUE(p.empty());
    } else {
      const KtPoint at{1, 2, 0};
      KtInt32 pixel[2];
      ASSERT_EQ(KiViewProjectWorldToImage(&at, pixel), 0u);
      const std::set<std::pair<KtNat32, KtNat32>> expected = {
          {static_cast<KtNat32>(pixel[0]), static_cast<KtNat32>(pixel[1])}};
      EXPECT_EQ(p, expected);
    }
    set_arg(s, "interface data", ki::data_ptr(nullptr));
    KiIrradianceCacheDestroy(c);
  }
}

}  // namespace
}  // namespace ictest
