// Goniometric light lookups: 10^7 coloured intensities toward points round a light
// loaded from a photometric file (frame angles, emission-set lookup, scaling) against
// the same angles and a bilinear blend of the same table written by hand.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "ki_bench_kernel.h"
#include "ki_bench_lamp.h"
#include "ki_gonio.h"
#include "kidriver.h"
#include "kishpro.h"
#include "po_photometry.h"

namespace {

constexpr int kLookups = 10000000;
constexpr double kPi = 3.14159265358979323846;

struct Lamp {
  Lamp() {
    kibench::kernel();
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryProShaders);
    KiSystemStart();
    char t[] = "/tmp/ki_gonio_bench_XXXXXX";
    folder = ::mkdtemp(t);
    path = kibench::write_lamp(folder);
    light = KiGonioLightCreate();
    const KtColour white{1, 1, 1};
    const KtFloat intensity = 100;
    KiGonioLightLoad(light, &white, nullptr, nullptr, nullptr, path.c_str(), KI_GONIO_UNITS_CANDELA, &intensity, nullptr,
                     nullptr);
    KiEmissionSetRead(path.c_str(), &set);
    KiEmissionSetPreProcess(set);
  }
  ~Lamp() {
    KiGonioLightFree(light);
    KiEmissionSetDestroy(set);
    std::filesystem::remove_all(folder);
  }
  std::string folder, path;
  KtGonioLight *light = nullptr;
  KtEmissionSet *set = nullptr;
};

Lamp &lamp() {
  static Lamp l;
  return l;
}

// Points on a sphere of radius 2 round the light at (0, 0, 1), in a fixed walk.
KtPoint point_at(double a, double b) {
  return {KtFloat(2 * std::sin(b) * std::cos(a)), KtFloat(2 * std::sin(b) * std::sin(a)), KtFloat(1 + 2 * std::cos(b))};
}

void BM_GonioLookup(benchmark::State &state) {
  const KtGonioLight *l = lamp().light;
  if (!l) state.SkipWithError("no light");
  for (auto _ : state) {
    float sum = 0;
    double a = 0.1, b = 0.05;
    for (int i = 0; i < kLookups; ++i) {
      const KtPoint p = point_at(a, b);
      KtColour c;
      KiGonioRadiantIntensity(l, &p, &c);
      sum += c.g;
      a += 0.000613;
      b += 0.000311;
      if (a > 6.28) a -= 6.28;
      if (b > 3.14) b -= 3.14;
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_GonioLookup)->Unit(benchmark::kMillisecond);

// The same points: the angles from the light straight down (theta) and round its
// axis (phi), then index, fraction and four values of the same table.
void BM_HandWrittenGonioBlend(benchmark::State &state) {
  const KtEmissionSet *s = lamp().set;
  if (!s) state.SkipWithError("no set");
  const float *val = s->values;
  const int nv = int(s->cone_count), nh = int(s->plane_count);
  const double dv = s->cone_step, dh = s->plane_step;
  for (auto _ : state) {
    float sum = 0;
    double a = 0.1, b = 0.05;
    for (int i = 0; i < kLookups; ++i) {
      const KtPoint p = point_at(a, b);
      const double x = p.x, y = p.y, z = p.z - 1, r = std::sqrt(x * x + y * y + z * z);
      const double theta = std::acos(std::clamp(-z / r, -1.0, 1.0));
      double phi = std::atan2(y, x);
      if (phi < 0) phi += 2 * kPi;
      const int ci = std::min(int(theta / dv), nv - 2), pj = std::min(int(phi / dh), nh - 2);
      const double t = theta / dv - ci, u = phi / dh - pj;
      const float *q = val + pj * nv + ci, *w = q + nv;
      sum += float(((q[0] + t * (q[1] - q[0])) * (1 - u) + (w[0] + t * (w[1] - w[0])) * u) * (1.0 / 179.0));
      a += 0.000613;
      b += 0.000311;
      if (a > 6.28) a -= 6.28;
      if (b > 3.14) b -= 3.14;
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_HandWrittenGonioBlend)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
