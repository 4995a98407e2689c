// Shadow-map look-ups: KiLightSampleShadow on a 2048 x 2048 spot map at sample
// counts 1, 4, 8, 16, 64 and 256 (with the map's 8-pixel filter radius the sampling
// settings give grids of 1 x 1, 4 x 4, 8 x 8 and, from 16 on, 16 x 16), against a
// plain strided read of as many floats of the same region compared with the same
// depth, in the same binary. Points move over the map so that the look-ups do not
// all hit one line.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ki_bench_lights.h"
#include "kishader.h"

namespace {

constexpr KtInt32 kResolution = 2048;

struct Map {
  KtShadowMap map{};
  std::vector<KtFloat> depths;
  Map() {
    kibench::start_shading();
    map.kind = KI_SHADOW_MAP_SPOT;
    map.valid = 1;
    map.resolution = map.requested_resolution = kResolution;
    depths.resize(static_cast<size_t>(kResolution) * kResolution);
    // Half the map holds a near blocker, half a far surface: both answers occur.
    for (KtInt32 y = 0; y < kResolution; ++y)
      for (KtInt32 x = 0; x < kResolution; ++x)
        depths[static_cast<size_t>(y) * kResolution + x] = ((x / 37 + y / 53) & 1) ? 4.0f : 400.0f;
    map.faces[0] = KtShadowFace{depths.data(), 0, kResolution - 1, 0, kResolution - 1, 1};
  }
};

Map &map() {
  static Map m;
  return m;
}

// Points on the map away from its edges.
KtDouble coordinate(std::int64_t i) { return 0.1 + 0.8 * static_cast<KtDouble>((i * 7919) % 1000) / 1000.0; }

void BM_SampleShadow(benchmark::State &state) {
  Map &m = map();
  KiLightShadowMapSetSampling(&m.map, 0.0f, static_cast<KtInt32>(state.range(0)), 1.0f, 0.0f);
  std::int64_t i = 0;
  KtFloat sum = 0;
  for (auto _ : state) {
    sum += KiLightSampleShadow(coordinate(i), coordinate(i + 389), 100.0, &m.map, &m.map.faces[0]);
    ++i;
  }
  benchmark::DoNotOptimize(sum);
  state.counters["samples"] = m.map.samples_x * m.map.samples_y;
  state.SetItemsProcessed(state.iterations());
}

// The same region read with a plain stride: samples x by samples y floats compared.
void BM_StridedRead(benchmark::State &state) {
  Map &m = map();
  KiLightShadowMapSetSampling(&m.map, 0.0f, static_cast<KtInt32>(state.range(0)), 1.0f, 0.0f);
  const KtInt32 sx = m.map.samples_x, sy = m.map.samples_y;
  const KtDouble step = m.map.step_x, r = m.map.radius_x;
  std::int64_t i = 0;
  std::int64_t hidden = 0;
  for (auto _ : state) {
    const KtDouble X = coordinate(i) * kResolution - r, Y = coordinate(i + 389) * kResolution - r;
    KtInt32 n = 0;
    for (KtInt32 a = 0; a < sx; ++a)
      for (KtInt32 b = 0; b < sy; ++b) {
        const auto x = static_cast<size_t>(X + a * step), y = static_cast<size_t>(Y + b * step);
        n += 100.0 > m.depths[y * kResolution + x] ? 1 : 0;
      }
    hidden += n;
    ++i;
  }
  benchmark::DoNotOptimize(hidden);
  state.counters["samples"] = sx * sy;
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SampleShadow)->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK(BM_StridedRead)->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Arg(64)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
