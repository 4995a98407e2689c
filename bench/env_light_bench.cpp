// Environment lighting: the importance sampling of a 512 x 256 latitude-longitude
// image with N = 300, against a plain loop of W x H x N distance calls (the cost of
// one nearest-centre pass over the image); and the base ring's context creation at
// 10, 100 and 1000 distant lights with ray-traced shadows, against the ray tracer's
// shadow rays on the same scene (the same receivers, one ray per light). The ratios
// are printed after the runs.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ki_env_light.h"
#include "ki_env_sampling.h"
#include "ki_image.h"
#include "ki_light.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kimemman.h"
#include "kimultit.h"
#include "kiphoto.h"
#include "kipoly.h"
#include "kiraycor.h"
#include "kirayshw.h"
#include "kirenstd.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishpro.h"
#include "kisystem.h"
#include "kiview.h"
#include "kixform.h"
#include "po_envlight.h"

namespace {

// Times two costs of lighting from an environment, each paired with a simpler loop that serves as
// its yardstick. Scene, built once on first use, holds the sky image, a few boards, the receiver
// points and the running ray tracer, while Sky builds one set of n lights for a single benchmark
// call. The ring and shadow-ray benchmarks walk the same receivers and light counts, so their
// times can be divided. Ratios stores each time under its benchmark's name as the runs are
// reported, and main divides the stored pairs once all runs are over.
constexpr KtNat32 kW = 512, kH = 256, kN = 300;
constexpr int kReceivers = 2000;

// Makes one rectangle parallel to the xy plane at height z, its corners listed counter-clockwise
// as seen from +z. The caller owns the primitive; Scene keeps it in prims and destroys it.
KtPrim *quad(float x0, float x1, float y0, float y1, float z) {
  const float world[12] = {x0, y0, z, x1, y0, z, x1, y1, z, x0, y1, z};
  const KtNat32 counts[1] = {4}, indices[4] = {0, 1, 2, 3};
  const KtNat32 code = KI_VERT_PROPERTY_WORLD;
  const _data value = ki::data_ptr(world);
  KtPrim *p = KiPrimitiveCreateMesh(1, nullptr, counts, indices, 1, &code, &value);
  KiPrimitiveSetTag(p, KiPrimitiveTagGenerate());
  KiPrimitiveSetSidedness(p, 1);
  return p;
}

struct Scene {
  std::vector<float> pixels;
  KtImage image{};
  std::vector<KtPrim *> prims;
  _pref *list = nullptr;
  std::vector<KtPoint> receivers;
  Scene() {
    KiSystemInitialise();
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    for (KtModuleEntry e : {KiEntryDriver, KiEntryMultiThread, KiEntryShaderDatabase, KiEntryView, KiEntryGeometry,
                            KiEntryTransforms, KiEntryPolygons, KiEntryShader, KiEntryPhotometry, KiEntryProShaders,
                            KiEntryInterfaces, KiEntryRayTraceCore, KiEntryRayTraceShadows, KiEntryStandardRenderer})
      KiInstallModule(e);
    // The second start comes after the remaining modules are installed; the geometry, view and ray
    // tracer calls below rely on those modules.
    KiSystemStart();
    make_sky();
    make_geometry();
  }
  // Tears down in dependency order: the ray tracer stops before its primitives go, the current
  // list is unset before the list is destroyed, and the system ends last because the destroy calls
  // need it.
  ~Scene() {
    KiRayTraceTerminate();
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(list, 0);
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
    KiSystemTerminate();
  }
  // A sky getting brighter towards the zenith with a small sun.
  void make_sky() {
    pixels.resize(static_cast<size_t>(kW) * kH * 3);
    // Row 0 is the zenith: lat is 1 there and v is 1.0. Row 64 has lat 0.5 and v 0.6; from row 128
    // down lat is zero or less and v stays at 0.05.
    for (KtNat32 y = 0; y < kH; ++y)
      for (KtNat32 x = 0; x < kW; ++x) {
        const double lat = (kH / 2.0 - y) / (kH / 2.0);
        double v = lat > 0 ? 0.2 + 0.8 * lat : 0.05;
        // Converting to double first matters: x and y are unsigned, so a plain x - 300 would wrap
        // for columns left of the sun. The strict test against 25 gives a disc of 69 pixels around
        // column 300, row 60, which replaces the gradient value.
        const double dx = double(x) - 300, dy = double(y) - 60;
        if (dx * dx + dy * dy < 25) v = 200;
        float *p = &pixels[(static_cast<size_t>(y) * kW + x) * 3];
        p[0] = static_cast<float>(v);
        p[1] = static_cast<float>(v * 0.9);
        p[2] = static_cast<float>(v * 0.8);
      }
    image.width = kW;
    image.height = kH;
    image.depth = 96;
    image.format = KI_IMAGE_FORMAT_FLOAT;
    // The image borrows the vector's storage, so pixels must not be resized while the image is in
    // use.
    image.data = pixels.data();
  }
  // A floor of receivers under a few boards.
  void make_geometry() {
    const KtPoint from{0, 0, 100}, to{0, 0, 0};
    const KtVector up{0, 1, 0};
    KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 20.0);
    KiViewSetResolution(nullptr, 8, 8, 1.0);
    KiViewSetClipping(nullptr, 1.0, 1000.0);
    KiViewEvaluate(nullptr);
    using Connect = KtStatus (*)(void *);
    reinterpret_cast<Connect>(KiCallBackGet(KI_CB_SHADING_CONNECT_RAY_TRACER))(KiContext(KI_MODULE_SHADER));
    // Each board is 0.8 wide and starts 1.5 further along x and 0.3 higher than the last, running
    // from x -4 at height 1 to x 3.5 at height 2.5. The gaps leave some receivers open to the sky
    // overhead.
    for (int i = 0; i < 6; ++i) prims.push_back(quad(-4.0f + 1.5f * i, -3.2f + 1.5f * i, -3, 3, 1.0f + 0.3f * i));
    list = KiPrimitiveListCreate(static_cast<KtNat32>(prims.size()), prims.data());
    KiPrimitiveListSet(list);
    KiRayTraceInitialise();
    // Receivers form 50 columns by 40 rows at z = 0, spaced 0.2 in x and 0.25 in y. For i = 1234,
    // column 34 and row 24 give (1.8, 1.0, 0). They are bare points; no floor primitive is made.
    for (int i = 0; i < kReceivers; ++i)
      receivers.push_back({-5.0f + 10.0f * static_cast<float>(i % 50) / 50, -5.0f + 10.0f * static_cast<float>(i / 50) / 40, 0});
  }
};

// The first call builds the scene, later calls reuse it, and it is destroyed at program exit.
// Benchmarks call this before their timed loop so that setup is not measured.
Scene &scene() {
  static Scene s;
  return s;
}

void install_controls() {
  // Static because user_data keeps its address, which must stay valid after this function returns.
  static KtFloat cap = 0.01f;
  KtAgarwalControls c{};
  KsAgarwalControlsSetDefault(&c);
  c.sample_count = kN;
  c.user_data = &cap;
  KsAgarwalControlsSet(&c);
}

// Frees one sampling result from the inside out: the samples are reached through their region, so
// they go before it, and the pointer arrays go last. For each object the Destroy call comes before
// its own memory is released.
void release(KtConnectedComponent **regions, KtNat32 nr, KtChosenSampleInfo **centres, KtNat32 nc) {
  for (KtNat32 i = 0; i < nr; ++i) {
    for (KtNat32 k = 0; k < regions[i]->sample_count; ++k) {
      KsSampleDestroy(regions[i]->samples[k]);
      KiDeallocate(regions[i]->samples[k]);
    }
    KsConnectedComponentDestroy(regions[i]);
    KiDeallocate(regions[i]);
  }
  for (KtNat32 i = 0; i < nc; ++i) {
    KsChosenSampleInfoDestroy(centres[i]);
    KiDeallocate(centres[i]);
  }
  KiDeallocate(regions);
  KiDeallocate(centres);
}

// Time per iteration by full benchmark name, such as "BM_RingContext/10". The values are in the
// unit of each run, milliseconds for all benchmarks here, so a quotient of two needs no
// conversion.
std::map<std::string, double> g_seconds;

void BM_ImportanceSampling(benchmark::State &state) {
  Scene &s = scene();
  install_controls();
  for (auto _ : state) {
    KtConnectedComponent **regions = nullptr;
    KtChosenSampleInfo **centres = nullptr;
    KtNat32 nr = 0, nc = 0;
    if (KsAgarwalImageSampling(&s.image, &regions, &nr, &centres, &nc) != 0) state.SkipWithError("sampling failed");
    benchmark::DoNotOptimize(nc);
    // Freed inside the timed loop, so the measured time includes the release; without it each
    // iteration would leak its result.
    release(regions, nr, centres, nc);
  }
}
BENCHMARK(BM_ImportanceSampling)->Unit(benchmark::kMillisecond);

// W x H x N calls of the distance call-back, as the nearest-centre passes make them.
void BM_DistanceLoop(benchmark::State &state) {
  KtAgarwalControls c{};
  KsAgarwalControlsSetDefault(&c);
  // Sized in full before the loop below takes pointers into it; growing it later would leave the
  // centres dangling. Centre 20, for example, lies at (740 % 512, 220 % 256) = (228, 220).
  std::vector<KtNat16> xy(2 * kN);
  std::vector<KtSample> centres(kN);
  for (KtNat32 i = 0; i < kN; ++i) {
    xy[2 * i] = static_cast<KtNat16>((i * 37) % kW);
    xy[2 * i + 1] = static_cast<KtNat16>((i * 11) % kH);
    centres[i] = KtSample{0, 0, &xy[2 * i]};
  }
  KtNat16 at[2];
  // The pixel points at the array at, so writing new coordinates there moves it without rebuilding
  // the sample.
  KtSample pixel{-1, 0, at};
  for (auto _ : state) {
    KtFloat total = 0;
    for (KtNat32 y = 0; y < kH; ++y)
      for (KtNat32 x = 0; x < kW; ++x) {
        at[0] = static_cast<KtNat16>(x);
        at[1] = static_cast<KtNat16>(y);
        for (KtNat32 i = 0; i < kN; ++i) total += c.distance(&pixel, &centres[i]);
      }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_DistanceLoop)->Unit(benchmark::kMillisecond);

// A simple sky of n lights with ray-traced shadows, its render copy, and the owner.
struct Sky {
  KtLightBaseEnvironment *record = nullptr, *render = nullptr;
  KtGenericLight *owner = nullptr;
  explicit Sky(KtNat32 n) {
    record = KiLightBaseEnvironmentCreate();
    KiLightSimpleSkySetup(record);
    KiLightBaseEnvironmentCreateExtension(record);
    owner = KiLightGenericLightCreate(KI_LIGHT_KIND_EXTENDED, KI_LIGHT_FAMILY_ENVIRONMENT);
    // Takes the value by copy so that temporaries can be passed, since the setter wants an
    // address.
    auto set = [&](KtNat32 id, _data v) { KiLightSimpleSkySetArg(owner, record, id, &v); };
    _data type = ki::data_none();
    type.type = KI_TYPE_ENUM;
    type.value.enumeration = 2;
    _data colour = ki::data_none();
    colour.type = KI_TYPE_COLOUR;
    colour.value.colour = {1, 1, 1};
    set(KI_BENV_ARG_INTENSITY, ki::data_float(1));
    set(KI_BENV_ARG_SHADOWS, ki::data_bool(1));
    set(KI_BENV_ARG_SHADOW_TYPE, type);
    set(KI_BENV_ARG_SHADOW_TRANSPARENCY, ki::data_bits(0));
    set(KI_BENV_ARG_SHADOW_RESOLUTION, ki::data_int32(0));
    set(KI_BENV_ARG_SHADOW_QUALITY, ki::data_int32(4));
    set(KI_BENV_ARG_SHADOW_SOFTNESS, ki::data_float(1));
    set(KI_BENV_ARG_LIGHT_COUNT, ki::data_nat32(n));
    set(KI_SSKY_ARG_COLOUR, colour);
    // Populating follows the arguments because it builds the lights from them, and the render copy
    // is taken last so that it starts from the populated record.
    KiLightBaseEnvironmentPopulate(record, owner);
    render = KiLightBaseEnvironmentCopy(record);
  }
  ~Sky() {
    // The shadow data is detached while the render copy still exists; the owner goes last, after
    // both records.
    KiLightBaseEnvironmentDetachShadowData(render);
    KiLightBaseEnvironmentDestroy(render);
    KiLightBaseEnvironmentDestroy(record);
    KiLightGenericLightDestroy(owner);
  }
};

void BM_RingContext(benchmark::State &state) {
  Scene &s = scene();
  Sky sky(static_cast<KtNat32>(state.range(0)));
  KtLightContext lc{};
  for (auto _ : state) {
    int lit = 0;
    for (const KtPoint &p : s.receivers) {
      // The context is cleared for each receiver so that nothing from the previous point carries
      // over. The call gets the address of out and may change it; lit counts the calls that leave
      // it non-null.
      lc = KtLightContext{};
      lc.point = p;
      lc.normal = KtVector{0, 0, 1};
      lc.shadows = 1;
      KtLightContext *out = &lc;
      KiLightBaseEnvironmentCreateContext(&lc, &out, sky.render, 5, nullptr);
      lit += out != nullptr;
    }
    benchmark::DoNotOptimize(lit);
  }
  // Items are receivers, not receiver and light pairs: with 1000 lights one iteration still counts
  // 2000 items. BM_ShadowRays counts the same way, which keeps the rates comparable.
  state.SetItemsProcessed(state.iterations() * kReceivers);
}
BENCHMARK(BM_RingContext)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// One shadow ray per light and receiver towards the same directions.
void BM_ShadowRays(benchmark::State &state) {
  Scene &s = scene();
  Sky sky(static_cast<KtNat32>(state.range(0)));
  std::vector<KtVector> directions;
  // The ring is circular, so the walk starts after the entry held in the record and stops once
  // that entry itself has been handled. This visits each light once, even when there is just one,
  // but needs a ring that is not empty. The directions are gathered before timing starts.
  KtShaderReference n = sky.record->ring;
  do {
    n = n->next;
    auto *l = static_cast<KtShader *>(n->datum);
    _data d = ki::data_none();
    KiShaderGetArg(l, "location", &d);
    directions.push_back({d.value.point.x, d.value.point.y, d.value.point.z});
  } while (n != sky.record->ring);
  for (auto _ : state) {
    float seen = 0;
    for (const KtPoint &p : s.receivers)
      for (const KtVector &d : directions) seen += KsRayTraceShadow(&p, &d, 0, 1e20, nullptr);
    benchmark::DoNotOptimize(seen);
  }
  state.SetItemsProcessed(state.iterations() * kReceivers);
}
BENCHMARK(BM_ShadowRays)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

class Ratios : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs)
      if (r.run_type == Run::RT_Iteration) g_seconds[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  Ratios reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Prints nothing when either benchmark was filtered out or the divisor is zero. Times of 12 and
  // 4 print as 3.00. The names must match the registered ones exactly, including the argument
  // after the slash.
  auto ratio = [](const char *a, const char *b) {
    const auto x = g_seconds.find(a), y = g_seconds.find(b);
    if (x != g_seconds.end() && y != g_seconds.end() && y->second > 0)
      std::printf("%s / %s: %.2f\n", a, b, x->second / y->second);
  };
  std::printf("\n");
  ratio("BM_ImportanceSampling", "BM_DistanceLoop");
  for (const char *n : {"10", "100", "1000"})
    ratio(("BM_RingContext/" + std::string(n)).c_str(), ("BM_ShadowRays/" + std::string(n)).c_str());
  return 0;
}
