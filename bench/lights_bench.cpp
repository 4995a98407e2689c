// Per-point lighting: a million points lit by eight point lights through the module's
// road (the group's lighting of its positional lights, each light's illuminate driver,
// create-context method and light transfer with inverse-square fall-off, the samples
// gathered into the group's list, the list dropped after the point), against a
// hand-written loop that computes the same samples in the same binary.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_bench_lights.h"
#include "kigeom.h"
#include "kishader.h"
#include "si_internal.h"

namespace {

constexpr int kLights = 8;
constexpr int kPoints = 1000000;

using kibench::Position;

struct Scene {
  std::vector<KtShader *> lights;
  std::vector<Position> where;
  std::vector<KtColour> colours;
  std::vector<KtPoint> points;
  KtShaderReference list = nullptr;

  Scene() {
    kibench::start_shading();
    kibench::define_point_light("bench point");
    for (int i = 0; i < kLights; ++i) {
      KtShader *s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "bench point");
      auto *light = static_cast<KtGenericLight *>(KiShaderGetData(s));
      const Position p{static_cast<KtFloat>(i % 4) - 1.5f, static_cast<KtFloat>(i / 4) - 0.5f, 3.0f};
      kibench::place_light(light, p);
      light->colour = KtColour{0.25f + 0.1f * i, 0.5f, 1.0f - 0.1f * i};
      light->fall_off = KI_LIGHT_FALL_OFF_INVERSE_SQUARE;
      lights.push_back(s);
      where.push_back(p);
      colours.push_back(light->colour);
      list = KiShaderReferenceAppend(list, KiShaderReferenceCreate(s));
    }
    KiLightListSet(list);
    KiLightShadingInitialise(0, nullptr);
    points = kibench::grid_points(kPoints);
  }
};

Scene &scene() {
  static Scene s;
  return s;
}

// The module's road: one group lighting of its positional lights per point.
void BM_LightPointsThroughTheGroups(benchmark::State &state) {
  Scene &sc = scene();
  KtLightGroup *group = ks_si_context()->light.default_group;
  KtShaderGlobals *g = KiShaderGetGlobals();
  KtVector normal{0, 0, 1};
  for (auto _ : state) {
    KtColour sum{0, 0, 0};
    for (const KtPoint &p : sc.points) {
      KiShadingInitialisePoint(const_cast<KtPoint *>(&p), &normal);
      KiShadingInitialiseLightsFromLightGroup(group, KI_LIGHT_MASK_POSITIONAL);
      KtLightSample *list = group->list_a, *s = list;
      do {
        s = s->next;
        sum.r += s->colour.r * s->cosine;
        sum.g += s->colour.g * s->cosine;
        sum.b += s->colour.b * s->cosine;
      } while (s != list);
      KiShadingTerminateLights();
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(g);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_LightPointsThroughTheGroups)->Unit(benchmark::kMillisecond);

// The anchor: the same samples computed by a plain loop over the lights.
void BM_HandWrittenLightingLoop(benchmark::State &state) {
  Scene &sc = scene();
  const KtVector n{0, 0, 1};
  KtLightSample samples[kLights];
  for (auto _ : state) {
    KtColour sum{0, 0, 0};
    for (const KtPoint &p : sc.points) {
      for (int i = 0; i < kLights; ++i) {
        KtLightSample &s = samples[i];
        const Position &q = sc.where[i];
        const KtFloat x = q.x - p.x, y = q.y - p.y, z = q.z - p.z;
        const KtFloat d2 = x * x + y * y + z * z;
        const KtFloat d = std::sqrt(d2);
        const KtFloat inv = 1.0f / d;
        s.direction = KtVector{x * inv, y * inv, z * inv};
        s.distance = d;
        s.distance2 = d2;
        s.cosine = n.x * s.direction.x + n.y * s.direction.y + n.z * s.direction.z;
        const KtDouble f = KiLightFallOff(KI_LIGHT_FALL_OFF_INVERSE_SQUARE, nullptr, d, d2);
        s.colour = KtColour{static_cast<KtFloat>(sc.colours[i].r * f), static_cast<KtFloat>(sc.colours[i].g * f),
                            static_cast<KtFloat>(sc.colours[i].b * f)};
        s.transmission = 1.0f;
        sum.r += s.colour.r * s.cosine;
        sum.g += s.colour.g * s.cosine;
        sum.b += s.colour.b * s.cosine;
      }
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_HandWrittenLightingLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
