// The sky light's adaptive sampling: 512 x 512 upward receivers on a unit square
// under the CIE overcast (1) and CIE clear (3) skies, open or beside a wall that hides
// part of the sky (shadow rays tested against it analytically, counted), against the
// sky model evaluated in a plain loop at as many directions as the receivers got
// samples, in the same binary. After the runs the ratios (receivers over model) are
// printed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_bench_ratios.h"
#include "ki_light.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kiphoto.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishpro.h"
#include "kixform.h"
#include "sky/po_sky_tree.h"

namespace {

constexpr int kSide = 512;

// A wall in the plane x = 0.5, 0.4 high, across the square.
KtStatus wall_shadow(KtGenericLight *, KtLightContext *lc, KtLightSample *s, KtBoolean *visible) {
  const KtPoint &p = lc->point;
  const KtVector &d = s->direction;
  s->transmission = 1;
  if (std::fabs(d.x) > 1e-9f) {
    const float t = (0.5f - p.x) / d.x;
    const float y = p.y + t * d.y, z = t * d.z;
    if (t > 0 && y > -0.5f && y < 1.5f && z < 0.4f) s->transmission = 0;
  }
  *visible = s->transmission > 0;
  return 0;
}

void start() {
  static bool started = [] {
    kibench::kernel();
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryPhotometry);
    KiInstallModule(KiEntryProShaders);
    KiSystemStart();
    return true;
  }();
  (void)started;
}

struct Sky {
  Sky(KtInt32 type, bool wall) {
    start();
    rd = KiLightSkyRenderDataCreate();
    _data v = ki::data_none();
    v.type = KI_TYPE_COLOUR;
    v.value.colour = KtColour{1, 1, 1};
    KiLightSkyRenderDataSetArg(rd, KI_SKY_ARG_COLOUR, &v);
    auto flt = [&](KtNat32 key, KtFloat f) {
      const _data d = ki::data_float(f);
      KiLightSkyRenderDataSetArg(rd, key, &d);
    };
    flt(KI_SKY_ARG_MIN_LOD, 0.2f);
    flt(KI_SKY_ARG_MAX_LOD, 0.6f);
    flt(KI_SKY_ARG_ERROR_BOUND, 0.5f);
    flt(KI_SKY_ARG_SUN_ALTITUDE, 40.0f);
    flt(KI_SKY_ARG_SUN_AZIMUTH, 135.0f);
    const _data t = ki::data_int32(type);
    KiLightSkyRenderDataSetArg(rd, KI_SKY_ARG_TYPE, &t);
    v.type = KI_TYPE_VECTOR;
    v.value.vector = KtVector{0, 1, 0};
    KiLightSkyRenderDataSetArg(rd, KI_SKY_ARG_NORTH, &v);
    v.value.vector = KtVector{0, 0, 1};
    KiLightSkyRenderDataSetArg(rd, KI_SKY_ARG_UP, &v);
    if (wall) light.shadow_method = ki::as_func(wall_shadow);
    const KtFloat box[6] = {0, 1, 0, 1, 0, 0.4f};
    KiBoundsSet(box);
    KiLightSkyRenderDataPrerender(rd, &light);
    light.render_data = rd;
    KiLightContextCreate(&light, &lc);
    lc->light = &light;
    lc->normal = KtVector{0, 0, 1};
    lc->no_normal = 0;
    lc->shadows = wall ? 1 : 0;
  }
  ~Sky() {
    KiLightContextDestroy(lc);
    KiLightSkyRenderDataDestroy(rd);
  }
  // One receiver: its samples as the lighting core gets them; their count.
  size_t light_point(float x, float y) {
    lc->point = KtPoint{x, y, 0};
    lc->complete = 0;
    lc->samples = &lc->embedded_sample;
    lc->embedded_sample.next = &lc->embedded_sample;
    KtLightContext *out = lc;
    KiLightSkySamplesInitialise(lc, &out, rd);
    if (!out) return 0;
    if (!lc->complete) {
      KtBoolean more = 0;
      KiLightSkyRefineSolution(lc, 0, 1, 0.1f, 0, &more);
    }
    size_t n = 0;
    if (KtLightSample *list = lc->samples) {
      KtLightSample *s = list;
      do {
        ++n;
        s = s->next;
      } while (s != list);
    }
    return n;
  }
  KtSkyRenderData *rd = nullptr;
  KtGenericLight light{};
  KtLightContext *lc = nullptr;
};

std::map<std::string, double> g_samples;  // samples the receivers of a run got, by run

std::string key(KtInt32 type, bool wall) { return std::to_string(type) + (wall ? "/wall" : "/open"); }

void BM_SkyReceivers(benchmark::State &state) {
  const auto type = static_cast<KtInt32>(state.range(0));
  const bool wall = state.range(1) != 0;
  Sky sky(type, wall);
  double samples = 0;
  KtNat32 rays0 = po::sky_shadow_rays();
  for (auto _ : state) {
    samples = 0;
    rays0 = po::sky_shadow_rays();
    for (int j = 0; j < kSide; ++j)
      for (int i = 0; i < kSide; ++i) samples += double(sky.light_point((i + 0.5f) / kSide, (j + 0.5f) / kSide));
  }
  const double receivers = double(kSide) * kSide;
  state.counters["receivers/s"] = benchmark::Counter(receivers * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["rays/receiver"] = double(po::sky_shadow_rays() - rays0) / receivers;
  state.counters["samples/receiver"] = samples / receivers;
  g_samples[key(type, wall)] = samples;
}
BENCHMARK(BM_SkyReceivers)->ArgsProduct({{1, 3}, {0, 1}})->ArgNames({"type", "wall"})->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// The model alone: the luminance of the sky at as many directions as the receivers of
// the same sky got samples.
void BM_SkyModel(benchmark::State &state) {
  const auto type = static_cast<KtInt32>(state.range(0));
  const bool wall = state.range(1) != 0;
  Sky sky(type, false);
  const auto it = g_samples.find(key(type, wall));
  const auto n = static_cast<int64_t>(it == g_samples.end() ? double(kSide) * kSide * 16 : it->second);
  // Directions over the sky, made before the loop.
  std::vector<KtVector> directions(4096);
  for (size_t k = 0; k < directions.size(); ++k) {
    const double t = 0.0175 + 1.55 * double(k % 61) / 61, p = 6.283 * double(k / 61) / 68;
    directions[k] = KtVector{float(std::cos(t) * std::cos(p)), float(std::cos(t) * std::sin(p)), float(std::sin(t))};
  }
  for (auto _ : state) {
    double sum = 0;
    for (int64_t k = 0; k < n; ++k) sum += po::po_sky_luminance(sky.rd, directions[k & 4095]);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["directions"] = double(n);
}
BENCHMARK(BM_SkyModel)->ArgsProduct({{1, 3}, {0, 1}})->ArgNames({"type", "wall"})->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void print_ratios(const kibench::RunTimes &runs) {
  std::printf("\nratios: receivers over the model at as many directions (same binary)\n");
  for (const auto &[name, t] : runs.times()) {
    if (name.rfind("BM_SkyReceivers/", 0) != 0) continue;
    const std::string other = "BM_SkyModel/" + name.substr(16);
    const auto m = runs.times().find(other);
    if (m != runs.times().end() && m->second > 0) std::printf("  %-32s %8.2f\n", name.c_str() + 3, t / m->second);
  }
}

}  // namespace

int main(int argc, char **argv) { return kibench::run_all(argc, argv, print_ratios); }
