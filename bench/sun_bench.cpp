// The sun: a million positions and intensities against the NOAA solar equations in a
// plain loop, and ten million "ray cube" samples against KiShaderExecute of the
// background shader the cube chooses, alone, in the same binary.
#include <benchmark/benchmark.h>

#include "ki_bench_kernel.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kiitface.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishclas.h"
#include "tests/noaa_sun.hpp"

namespace {

// Two pairs of benchmarks, each pair sharing its input. The sun pair steps a counter from zero
// through hour_of, so both sides see the same dates in the same order. The background pair draws
// on one Fixture, built on first use, which starts the kernel and hands one shader to the other as
// an argument. Fixed iteration counts keep the number of calls equal within a pair.
constexpr int64_t kSunCalls = 1'000'000;
constexpr int64_t kSamples = 10'000'000;

// Hours of days of fifty years, in zone 1.
KtTimeDate hour_of(int64_t i) {
  // Days stop at 28 so that the date exists in every month. For i = 100 this gives day 17, month
  // 4, year 2000, at 4:40.
  const int day = static_cast<int>(i % 28) + 1, month = static_cast<int>(i / 28 % 12) + 1;
  const int year = 2000 + static_cast<int>(i % 50);
  return KtTimeDate{0, static_cast<int>(i % 60), static_cast<int>(i % 24), day, month, year, 1};
}

void BM_SunPositionAndIntensity(benchmark::State &state) {
  int64_t i = 0;
  for (auto _ : state) {
    const KtTimeDate t = hour_of(i++);
    KtFloat elevation = 0, azimuth = 0, lux = 0;
    KtColour colour{};
    KiSunPosition(48.2, 16.4, &t, &elevation, &azimuth);
    // With the sun below the horizon the elevation goes in as 0, so night hours still pay for both
    // calls.
    KiSunIntensity(elevation > 0 ? elevation : 0, &t, nullptr, 5, &lux, &colour);
    benchmark::DoNotOptimize(lux);
    benchmark::DoNotOptimize(colour);
  }
}
BENCHMARK(BM_SunPositionAndIntensity)->Iterations(kSunCalls);

void BM_NoaaSolarEquations(benchmark::State &state) {
  int64_t i = 0;
  for (auto _ : state) {
    const KtTimeDate t = hour_of(i++);
    benchmark::DoNotOptimize(kitest::noaa_sun(48.2, 16.4, t));
  }
}
BENCHMARK(BM_NoaaSolarEquations)->Iterations(kSunCalls);

struct Fixture {
  Fixture() {
    kibench::kernel();
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryInterfaces);  // registers the built-in shaders
    KiSystemStart();
    cube = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "ray cube");
    primary = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "none");
    _data d = ki::data_ptr(primary);
    // The wrapped pointer is retagged as a shader before it is passed as the argument.
    d.type = KI_TYPE_SHADER;
    KiShaderSetArg(cube, "primary shader", &d);
    KiShaderReset(cube);
  }
  KtShader *cube = nullptr, *primary = nullptr;
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

void BM_RayCubeEyeSample(benchmark::State &state) {
  // fixture() comes before KiShaderGetGlobals because its first call starts the kernel.
  KtShader *s = fixture().cube;
  KtShaderGlobals *g = KiShaderGetGlobals();
  g->sample_type = 5;
  for (auto _ : state) {
    KiShaderExecute(s);
    benchmark::DoNotOptimize(g->Cb);
  }
}
BENCHMARK(BM_RayCubeEyeSample)->Iterations(kSamples);

void BM_ChosenBackgroundAlone(benchmark::State &state) {
  KtShader *s = fixture().primary;
  KtShaderGlobals *g = KiShaderGetGlobals();
  g->sample_type = 5;
  for (auto _ : state) {
    KiShaderExecute(s);
    benchmark::DoNotOptimize(g->Cb);
  }
}
BENCHMARK(BM_ChosenBackgroundAlone)->Iterations(kSamples);

}  // namespace

BENCHMARK_MAIN();
