// Noise on the shading path: KiNoise3 through the calling thread's slot against
// KiNoise3Perlin called directly and against an inline copy of Perlin noise on the
// module's own tables (the anchor: what the computation costs with no call at all);
// likewise KiTurbulence3 at 6 octaves. Every form runs over one fixed set of points,
// 1e7 calls per run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ki_bench_kernel.h"
#include "kigeom.h"
#include "kishaddb.h"
#include "kishader.h"
#include "patterns/si_noise.h"

namespace {

// Six benchmarks pass a callable to run, which feeds it the fixture's points in a cycle and keeps
// each result alive. The fixture starts the kernel and its modules on first use and is then shared
// by all of them. The inline forms read the module's tables through ks_si_noise_tables, so they
// need the fixture up before they ask for them.
constexpr int kPoints = 4096;
constexpr std::int64_t kCalls = 10000000;

struct Fixture {
  std::vector<KtPoint> points;
  Fixture() {
    kibench::kernel();
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryShader);
    KiSystemStart();
    // A fixed seed gives every benchmark and every run the same points.
    std::uint32_t x = 12345;
    auto next = [&] {
      x = x * 1664525u + 1013904223u;
      // Dropping the low 8 bits leaves 24, which a float holds exactly; dividing by 2^24 gives a
      // value from 0 up to but not including 1.
      return static_cast<float>(x >> 8) / 16777216.0f;
    };
    // Spreads the points over about -20 to 20 on each axis, so negative lattice cells are covered
    // too.
    for (int i = 0; i < kPoints; ++i) points.push_back(KtPoint{40 * next() - 20, 40 * next() - 20, 40 * next() - 20});
  }
};

const Fixture &fixture() {
  static Fixture f;
  return f;
}

// The inline copy: the same steps as the module's Perlin noise, on its tables.
inline float ease(float t) { return t * t * (3.0f - 2.0f * t); }
inline float lerp(float a, float b, float s) { return a + s * (b - a); }
// Brings a floored coordinate into 0 to 255, the range of the permutation index.
inline std::uint32_t wrap256(double f) {
  // The range test keeps the integer cast defined. Masking wraps negatives the right way: -3
  // becomes 253.
  if (f > -2147483648.0 && f < 2147483648.0) return static_cast<std::uint32_t>(static_cast<std::int64_t>(f)) & 255u;
  const double m = f - 256.0 * std::floor(f / 256.0);
  // NaN and infinity fail these comparisons and give 0 instead of an undefined cast.
  return m >= 0.0 && m < 256.0 ? static_cast<std::uint32_t>(m) : 0u;
}
inline float perlin_inline(const SiNoiseTables &T, float x, float y, float z) {
  // Floor, not truncation, keeps the fraction from going negative: x = -2.25 gives cell -3 and
  // fraction 0.75.
  const double flx = std::floor(x), fly = std::floor(y), flz = std::floor(z);
  const auto fx = static_cast<float>(x - flx), fy = static_cast<float>(y - fly), fz = static_cast<float>(z - flz);
  const std::uint32_t X = wrap256(flx), Y = wrap256(fly), Z = wrap256(flz);
  const KtNat8 *P = T.perlin_perm;
  // Corners are hashed by z, then y, then x, so the z and y steps are shared: 2 + 4 + 8 lookups
  // serve all eight corners.
  const std::uint32_t pz0 = P[Z], pz1 = P[(Z + 1) & 255u];
  const std::uint32_t y0z0 = P[(Y + pz0) & 255u], y1z0 = P[(Y + 1 + pz0) & 255u];
  const std::uint32_t y0z1 = P[(Y + pz1) & 255u], y1z1 = P[(Y + 1 + pz1) & 255u];
  // Dot product of one corner's gradient with the offset from that corner; i picks the near (0) or
  // far (1) corner in x.
  auto d = [&](std::uint32_t yz, std::uint32_t i, float u, float v, float w) {
    const float *g = T.perlin_grad[P[(X + i + yz) & 255u]];
    return g[0] * u + g[1] * v + g[2] * w;
  };
  const float gx = fx - 1, gy = fy - 1, gz = fz - 1;
  const float sx = ease(fx), sy = ease(fy), sz = ease(fz);
  const float a0 = lerp(d(y0z0, 0, fx, fy, fz), d(y0z0, 1, gx, fy, fz), sx);
  const float b0 = lerp(d(y1z0, 0, fx, gy, fz), d(y1z0, 1, gx, gy, fz), sx);
  const float a1 = lerp(d(y0z1, 0, fx, fy, gz), d(y0z1, 1, gx, fy, gz), sx);
  const float b1 = lerp(d(y1z1, 0, fx, gy, gz), d(y1z1, 1, gx, gy, gz), sx);
  // Shifts and scales the signed noise: at a lattice point the sum is 0 and the result is 0.6 *
  // 0.85 = 0.51.
  return (lerp(lerp(a0, b0, sy), lerp(a1, b1, sy), sz) + 0.6f) * 0.85f;
}
inline float turbulence_inline(const SiNoiseTables &T, KtPoint p, int octaves) {
  // The octave count indexes the table directly, so it must lie within it. Each octave then halves
  // the weight and doubles the frequency.
  float a = T.octave_norm[octaves], sum = 0;
  for (int i = 0; i < octaves; ++i, a *= 0.5f, p = KtPoint{p.x * 2, p.y * 2, p.z * 2})
    sum += std::fabs(perlin_inline(T, p.x, p.y, p.z) * a);
  return sum;
}

template <typename F> void run(benchmark::State &state, F f) {
  const std::vector<KtPoint> &pts = fixture().points;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f(&pts[i]));
    // The mask works as a modulus only because kPoints is a power of two: after 4095 comes 0. Ten
    // million calls make about 2441 passes.
    i = (i + 1) & (kPoints - 1);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Noise3ThroughTheSlot(benchmark::State &state) { run(state, [](const KtPoint *p) { return KiNoise3(p); }); }
void BM_Noise3PerlinDirect(benchmark::State &state) {
  run(state, [](const KtPoint *p) { return KiNoise3Perlin(p); });
}
void BM_Noise3InlineAnchor(benchmark::State &state) {
  // Starts the modules before their tables are fetched; the call inside run would come too late.
  fixture();
  const SiNoiseTables &T = *ks_si_noise_tables();
  run(state, [&](const KtPoint *p) { return perlin_inline(T, p->x, p->y, p->z); });
}
void BM_Turbulence3ThroughTheSlot(benchmark::State &state) {
  run(state, [](const KtPoint *p) { return KiTurbulence3(p, 6); });
}
void BM_Turbulence3PerlinDirect(benchmark::State &state) {
  run(state, [](const KtPoint *p) { return KiTurbulence3Perlin(p, 6); });
}
void BM_Turbulence3InlineAnchor(benchmark::State &state) {
  fixture();
  const SiNoiseTables &T = *ks_si_noise_tables();
  run(state, [&](const KtPoint *p) { return turbulence_inline(T, *p, 6); });
}

// The same fixed count for all six makes their total times directly comparable.
BENCHMARK(BM_Noise3ThroughTheSlot)->Iterations(kCalls);
BENCHMARK(BM_Noise3PerlinDirect)->Iterations(kCalls);
BENCHMARK(BM_Noise3InlineAnchor)->Iterations(kCalls);
BENCHMARK(BM_Turbulence3ThroughTheSlot)->Iterations(kCalls);
BENCHMARK(BM_Turbulence3PerlinDirect)->Iterations(kCalls);
BENCHMARK(BM_Turbulence3InlineAnchor)->Iterations(kCalls);

}  // namespace

BENCHMARK_MAIN();
