// The "environment" light shader at work: 10^6 receivers lit through its light
// methods with 64 and 256 directions (the context of each receiver made from the
// render copy, its samples summed), against the same number of distant-light
// evaluations (receiver times direction) in a plain loop. The ratios are printed
// after the runs.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ki_bench_ratios.h"
#include "ki_image.h"
#include "ki_light.h"
#include "ki_shader_calls.h"
#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kimemman.h"
#include "kimultit.h"
#include "kiphoto.h"
#include "kipoly.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishpro.h"
#include "kisystem.h"
#include "kiview.h"
#include "kixform.h"

namespace {

constexpr int kReceivers = 1000000;
constexpr int kW = 128, kH = 64;

using CreateContext = KtStatus (*)(KtGenericLight *, KtLightContext **);

// The memory module is installed and the system started before the remaining modules go in; the
// second start then follows those installs. The destructor terminates the system, so whatever uses
// it must be gone by then.
struct Kernel {
  Kernel() {
    KiSystemInitialise();
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    for (KtModuleEntry e : {KiEntryDriver, KiEntryMultiThread, KiEntryShaderDatabase, KiEntryView, KiEntryGeometry,
                            KiEntryTransforms, KiEntryPolygons, KiEntryShader, KiEntryPhotometry, KiEntryProShaders,
                            KiEntryInterfaces})
      KiInstallModule(e);
    KiSystemStart();
  }
  ~Kernel() { KiSystemTerminate(); }
};

// The static local is built on the first call and destroyed at program exit, after the Light of
// each benchmark run has gone out of scope.
Kernel &kernel() {
  static Kernel k;
  return k;
}

// A sky brighter towards the zenith over a dark ground.
KtImage *sky_image() {
  KtImage *image = KiHDRIImageCreate();
  image->width = kW;
  image->height = kH;
  KiImageAllocateData(image);
  auto *p = static_cast<float *>(image->data);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // lat runs from 1 in the top row to -31/32 in the bottom one. Row 0 gets 0.2 + 0.8 = 1.0,
      // row 31 gets 0.225, and row 32, where lat is 0, already takes the ground's 0.05.
      const double lat = (kH / 2.0 - y) / (kH / 2.0);
      const float v = static_cast<float>(lat > 0 ? 0.2 + 0.8 * lat : 0.05);
      // Rows are packed with no padding, three floats a pixel: pixel (1, 1) starts at float (128 +
      // 1) * 3 = 387.
      float *q = p + (static_cast<size_t>(y) * kW + x) * 3;
      q[0] = v;
      q[1] = 0.9f * v;
      q[2] = 0.8f * v;
    }
  return image;
}

// An "environment" light of the sky with n directions, prepared for one render.
struct Light {
  KtImage *image = nullptr;
  KtShader *map = nullptr, *light = nullptr;
  explicit Light(KtNat32 n) {
    image = sky_image();
    map = KiInterfaceCreate("latitude longitude map");
    const _data picture = ki::data_ptr(image);
    KiShaderSetArg(map, "image", &picture);
    light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "environment");
    const _data global = ki::data_bool(0), count = ki::data_nat32(n);
    // The map is passed as a pointer, but the type is then overwritten so that the argument is
    // marked as an interface.
    _data environment = ki::data_ptr(map);
    environment.type = KI_TYPE_INTERFACE;
    KiShaderSetArg(light, "use global environment", &global);
    KiShaderSetArg(light, "environment", &environment);
    KiShaderSetArg(light, "number of samples", &count);
    // Reset and prerender come after the last argument is set, so they work on the full set of
    // arguments. The prerender is paired with the postrender in the destructor.
    KiShaderReset(light);
    KiShaderPrerender(light);
  }
  // Teardown runs against the order of construction: the light was given the map and the map was
  // given the image, so each goes before the thing it refers to.
  ~Light() {
    KiShaderPostrender(light);
    KiShaderDestroy(light);
    KiShaderDestroy(map);
    KiImageDestroy(image);
  }
  KtGenericLight *record() const { return static_cast<KtGenericLight *>(KiShaderGetData(light)); }
};

// The receivers' normals: tilted a little from the vertical, in turn.
KtVector normal_of(int i) {
  // a stays between 0 and 0.3 * 6/7, about 0.257 radians, and b turns the tilt about the vertical.
  // The result has unit length by construction, and the pattern repeats every 7 * 13 = 91
  // receivers. Both benchmarks call this inside their timed loops, so its cost falls on each of
  // them.
  const float a = 0.3f * static_cast<float>(i % 7) / 7.0f, b = 0.7f * static_cast<float>(i % 13);
  return KtVector{std::sin(a) * std::cos(b), std::sin(a) * std::sin(b), std::cos(a)};
}

void BM_EnvironmentLight(benchmark::State &state) {
  kernel();
  Light l(static_cast<KtNat32>(state.range(0)));
  KtGenericLight *g = l.record();
  // The method table holds a general function type, so the entry is cast back to the signature it
  // is called with.
  auto create = reinterpret_cast<CreateContext>(g->methods[KI_LIGHT_METHOD_CREATE_CONTEXT]);
  if (!g->render_data || !create) {
    state.SkipWithError("the light has no render copy");
    return;
  }
  for (auto _ : state) {
    double irradiance = 0;
    for (int i = 0; i < kReceivers; ++i) {
      // The context lives inside the light's own record and is reused, so it is cleared for each
      // receiver to keep values of the last one out of the next.
      KtLightContext &lc = g->context;
      lc = KtLightContext{};
      lc.light = g;
      // The receivers form a 1000 x 1000 grid on z = 0: receiver 1234 lies at (234, 1).
      lc.point = KtPoint{static_cast<float>(i % 1000), static_cast<float>(i / 1000), 0};
      lc.normal = normal_of(i);
      // The pointer goes in naming the record's context and is read again after the call, as the
      // method can change it. A null result means this receiver adds nothing.
      KtLightContext *out = &lc;
      create(g, &out);
      if (!out) continue;
      KtLightSample *s = out->samples;
      // The samples form a ring. Stepping before reading and testing at the end visits each one
      // once, with the sample the context points to read last.
      do {
        s = s->next;
        irradiance += s->colour.g * s->cosine;
      } while (s != out->samples);
    }
    benchmark::DoNotOptimize(irradiance);
  }
  // An item is a receiver, not a sample, so the rate falls as the directions go up. The distant
  // loop counts the same way.
  state.SetItemsProcessed(state.iterations() * kReceivers);
}
BENCHMARK(BM_EnvironmentLight)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(2);

// The anchor: a distant light evaluated for every receiver and direction, the cosine
// of the two and the colour it weighs, in a plain loop.
void BM_DistantLoop(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<KtVector> directions(n);
  std::vector<float> colours(n);
  for (int j = 0; j < n; ++j) {
    // z steps evenly from 1 - 1/n down to -1 + 1/n (0.984 to -0.984 for 64), which gives each
    // direction an equal band of the sphere's area, while phi spirals them round the axis.
    const float z = 1.0f - 2.0f * (static_cast<float>(j) + 0.5f) / static_cast<float>(n), r = std::sqrt(1 - z * z);
    const float phi = 2.399963f * static_cast<float>(j);
    directions[j] = KtVector{r * std::cos(phi), r * std::sin(phi), z};
    colours[j] = 0.01f * static_cast<float>(j % 5 + 1);
  }
  for (auto _ : state) {
    double irradiance = 0;
    for (int i = 0; i < kReceivers; ++i) {
      const KtVector N = normal_of(i);
      for (int j = 0; j < n; ++j) {
        const KtVector &D = directions[j];
        const float c = N.x * D.x + N.y * D.y + N.z * D.z;
        // Directions behind the receiver have a negative cosine and are left out of the sum.
        if (c > 0) irradiance += colours[j] * c;
      }
    }
    benchmark::DoNotOptimize(irradiance);
  }
  state.SetItemsProcessed(state.iterations() * kReceivers);
}
BENCHMARK(BM_DistantLoop)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  kibench::RunTimes times;
  // The reporter gathers the times as the benchmarks run, so the ratios can be looked up only
  // after this call.
  benchmark::RunSpecifiedBenchmarks(&times);
  std::printf("\n");
  for (const char *n : {"64", "256"}) {
    const double light = times.find("BM_EnvironmentLight/" + std::string(n));
    const double loop = times.find("BM_DistantLoop/" + std::string(n));
    // Both times must be positive, which also keeps the division from a zero time.
    if (light > 0 && loop > 0) std::printf("environment light / distant loop, %s directions: %.2f\n", n, light / loop);
  }
  return 0;
}
