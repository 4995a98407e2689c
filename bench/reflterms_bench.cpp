// The diffuse term of a million points lit by 1, 8 and 64 point lights without
// shadows, through the generic engine (the class's oracle, the default group's
// contribution, the lighting of its lights, the term method over the visible samples),
// against a hand-written sum of (N . L) C over the same samples in the same binary.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_bench_lights.h"
#include "kigeom.h"
#include "kishader.h"

namespace {

constexpr int kMaxLights = 64;
constexpr int kPoints = 1000000;

using kibench::Position;

struct Scene {
  std::vector<KtShader *> lights;
  std::vector<Position> where;
  std::vector<KtColour> colours;
  std::vector<KtPoint> points;
  KtShaderReference list = nullptr;
  int in_use = 0;

  Scene() {
    kibench::start_shading();
    kibench::define_point_light("bench diffuse point");
    for (int i = 0; i < kMaxLights; ++i) {
      KtShader *s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "bench diffuse point");
      auto *light = static_cast<KtGenericLight *>(KiShaderGetData(s));
      const Position p{static_cast<KtFloat>(i % 8) - 3.5f, static_cast<KtFloat>(i / 8) - 3.5f, 3.0f};
      kibench::place_light(light, p);
      light->colour = KtColour{0.25f + 0.01f * i, 0.5f, 1.0f - 0.01f * i};
      lights.push_back(s);
      where.push_back(p);
      colours.push_back(light->colour);
    }
    points = kibench::grid_points(kPoints);
  }

  // Makes the first n lights the light list.
  void use(int n) {
    if (n == in_use) return;
    if (in_use) KiLightShadingTerminate();
    KtShaderReference fresh = nullptr;
    for (int i = 0; i < n; ++i) fresh = KiShaderReferenceAppend(fresh, KiShaderReferenceCreate(lights[i]));
    KiLightListSet(fresh);
    KiShaderReferenceDestroy(list, 0);
    list = fresh;
    KiLightShadingInitialise(0, nullptr);
    in_use = n;
  }
};

Scene &scene() {
  static Scene s;
  return s;
}

void BM_DiffuseTerm(benchmark::State &state) {
  Scene &sc = scene();
  sc.use(static_cast<int>(state.range(0)));
  KtShaderGlobals *g = KiShaderGetGlobals();
  g->unitI = KtVector{0, 0, -1};
  KtVector normal{0, 0, 1};
  for (auto _ : state) {
    KtColour sum{0, 0, 0};
    for (const KtPoint &p : sc.points) {
      KiShadingInitialisePoint(const_cast<KtPoint *>(&p), &normal);
      KtColour d;
      KiDiffuseTerm(&d);
      sum.r += d.r;
      sum.g += d.g;
      sum.b += d.b;
      KiShadingTerminateLights();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_DiffuseTerm)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

// The anchor: the same samples made and summed by a plain loop over the lights.
void BM_HandWrittenDiffuseSum(benchmark::State &state) {
  Scene &sc = scene();
  const int n = static_cast<int>(state.range(0));
  const KtVector normal{0, 0, 1};
  KtLightSample samples[kMaxLights];
  for (auto _ : state) {
    KtColour sum{0, 0, 0};
    for (const KtPoint &p : sc.points) {
      KtColour d{0, 0, 0};
      for (int i = 0; i < n; ++i) {
        KtLightSample &s = samples[i];
        const Position &q = sc.where[i];
        const KtFloat x = q.x - p.x, y = q.y - p.y, z = q.z - p.z;
        const KtFloat d2 = x * x + y * y + z * z;
        const KtFloat len = std::sqrt(d2);
        const KtFloat inv = 1.0f / len;
        s.direction = KtVector{x * inv, y * inv, z * inv};
        s.distance = len;
        s.distance2 = d2;
        s.inverse_distance = inv;
        s.cosine = normal.x * s.direction.x + normal.y * s.direction.y + normal.z * s.direction.z;
        s.colour = sc.colours[i];
        s.transmission = 1.0f;
        d.r += s.cosine * s.colour.r;
        d.g += s.cosine * s.colour.g;
        d.b += s.cosine * s.colour.b;
      }
      benchmark::ClobberMemory();
      sum.r += d.r;
      sum.g += d.g;
      sum.b += d.b;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_HandWrittenDiffuseSum)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
