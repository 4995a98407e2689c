// Roof tiles and brick bonds: 1e6 area samples of each roof profile and of each bond
// over random footprints, against the point sampler at each footprint's centre on the
// same points (the anchor), in the same run. The ratios printed at the end are the
// price of the closed-form gap fractions, the mixes and the fades over a point sample.
// Footprints run from a few thousandths of a tile to several tiles, log-uniformly,
// with random aspect.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ki_bench_lights.h"
#include "ki_bench_ratios.h"
#include "kigeom.h"
#include "kishaddb.h"
#include "kishader.h"
#include "si_internal.h"

namespace {

// Has to stay a power of two: run() wraps its index by masking with kFootprints - 1, which cycles
// through the whole table only then.
constexpr int kFootprints = 4096;
constexpr std::int64_t kSamples = 1000000;
constexpr int kProfiles = 8, kBonds = 6;
const char *const kProfileNames[kProfiles] = {"flat",    "scalloped", "diamond", "hexagonal",
                                              "classic", "espana",    "spanish", "roma"};
const char *const kBondNames[kBonds] = {"stretcher", "common", "flemish", "english", "stack", "rowlock"};

struct Footprints {
  std::vector<KtSTRect> rects;
};
Footprints g_footprints;
// The rectangle that current_footprint() hands out. run() points it into g_footprints.rects before
// each sample, so that vector must not grow once sampling has begun.
const KtSTRect *g_current = nullptr;

// Gives the sampler a pointer to the benchmark's own rectangle, with nothing computed here, so the
// callback adds little to the area time. The cast is there only because the output parameter is
// not const.
KtStatus current_footprint(KtAAContext *, KtInt32, KtDouble, KtBoolean, KtNat32 *count, KtSTRect **rectangles) {
  *count = 1;
  *rectangles = const_cast<KtSTRect *>(g_current);
  return 0;
}

struct Fixture {
  KtAAContext *ctx = nullptr;
  _KtPattern *roof = nullptr, *bricks = nullptr;
  Fixture() {
    kibench::start_shading();
    std::uint32_t x = 12345;
    auto next = [&] {
      // A 32-bit generator that wraps modulo 2^32. Its upper 24 bits over 2^24 give a value in [0,
      // 1), and the fixed seed gives the same footprints on each run of the program.
      x = x * 1664525u + 1013904223u;
      return static_cast<double>(x >> 8) / 16777216.0;
    };
    for (int i = 0; i < kFootprints; ++i) {
      const double s = 40 * next() - 20, t = 40 * next() - 20;
      // The power spreads sizes evenly by ratio: a draw of 0 gives 0.002, 0.5 gives about 0.089,
      // and draws near 1 approach 4. Aspect runs from 0.25 up to 4.
      const double size = 0.002 * std::pow(2000.0, next()), aspect = 0.25 + 3.75 * next();
      // Splitting by the square root keeps the area at size squared whatever the aspect: size 1
      // with aspect 4 is 2 wide and 0.5 high.
      const double ws = size * std::sqrt(aspect), wt = size / std::sqrt(aspect);
      g_footprints.rects.push_back(KtSTRect{static_cast<KtFloat>(s - ws / 2), static_cast<KtFloat>(s + ws / 2),
                                            static_cast<KtFloat>(t - wt / 2), static_cast<KtFloat>(t + wt / 2)});
    }
    ctx = KiAAContextCreate();
    ctx->find_decomposed_st_area = current_footprint;
    KtAAState *s = ks_si_context()->aa_state;
    s->aa_active = 1;
    // Puts ctx in the eye slot and selects that slot; ctx is what carries the current_footprint
    // callback.
    s->contexts[KI_AA_INDEX_EYE] = ctx;
    s->current_index = KI_AA_INDEX_EYE;
    roof = make(KI_PATTERN_ROOF_TILES);
    bricks = make(KI_PATTERN_BRICK_BONDS);
  }
  static _KtPattern *make(KtEnum kind) {
    _KtPattern *p = KiPatternCreate();
    _data k = ki::data_none();
    k.type = KI_TYPE_ENUM;
    k.value.enumeration = kind;
    KiPatternSetArg(p, 1, &k);
    return p;
  }
};

// Built on the first call, which each benchmark makes ahead of its timed loop, so start-up and
// pattern creation stay out of the times.
Fixture &fixture() {
  static Fixture f;
  return f;
}

// Called before run() starts timing, so changing the argument and resetting the pattern are not
// measured.
void choose(_KtPattern *p, KtNat32 index, KtEnum value) {
  _data v = ki::data_none();
  v.type = KI_TYPE_ENUM;
  v.value.enumeration = value;
  KiPatternSetArg(p, index, &v);
  KiPatternReset(p);
}

// One sample per iteration over the footprints in turn, the shading point at each
// footprint's centre.
template <bool kArea> void run(benchmark::State &state, _KtPattern *p) {
  KtShaderGlobals *g = ks_si_context()->globals;
  const std::vector<KtSTRect> &rects = g_footprints.rects;
  std::size_t i = 0;
  KtColour c{};
  float sum = 0;
  for (auto _ : state) {
    const KtSTRect &r = rects[i];
    g_current = &r;
    g->s = (r.s0 + r.s1) / 2;
    g->t = (r.t0 + r.t1) / 2;
    // The choice is made at compile time, so neither variant pays for a branch inside the loop.
    if constexpr (kArea) KiPatternSampleArea(p, &c);
    else KiPatternSamplePoint(p, &c);
    sum += c.g;
    // Wraps 4095 to 0. A million iterations make 244 full passes and 576 footprints more.
    i = (i + 1) & (kFootprints - 1);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

void BM_RoofArea(benchmark::State &state) {
  Fixture &f = fixture();
  choose(f.roof, 33, static_cast<KtEnum>(state.range(0)));
  run<true>(state, f.roof);
}
void BM_RoofPoint(benchmark::State &state) {
  Fixture &f = fixture();
  choose(f.roof, 33, static_cast<KtEnum>(state.range(0)));
  run<false>(state, f.roof);
}
void BM_BondArea(benchmark::State &state) {
  Fixture &f = fixture();
  choose(f.bricks, 55, static_cast<KtEnum>(state.range(0)));
  run<true>(state, f.bricks);
}
void BM_BondPoint(benchmark::State &state) {
  Fixture &f = fixture();
  choose(f.bricks, 55, static_cast<KtEnum>(state.range(0)));
  run<false>(state, f.bricks);
}

// The fixed iteration count makes the area and point runs visit the same footprints equally often,
// as both start at index 0; a count chosen by the library could differ between them.
BENCHMARK(BM_RoofArea)->ArgName("profile")->DenseRange(0, kProfiles - 1)->Iterations(kSamples);
BENCHMARK(BM_RoofPoint)->ArgName("profile")->DenseRange(0, kProfiles - 1)->Iterations(kSamples);
BENCHMARK(BM_BondArea)->ArgName("bond")->DenseRange(1, kBonds)->Iterations(kSamples);
BENCHMARK(BM_BondPoint)->ArgName("bond")->DenseRange(1, kBonds)->Iterations(kSamples);

void print_ratios(const kibench::RunTimes &runs) {
  std::printf("\narea sample / point sample at the footprint's centre (same points, same binary)\n");
  for (int p = 0; p < kProfiles; ++p) {
    const std::string arg = "/profile:" + std::to_string(p);
    const double a = runs.find("BM_RoofArea" + arg), b = runs.find("BM_RoofPoint" + arg);
    if (a > 0 && b > 0) std::printf("  roof %-10s %6.2f\n", kProfileNames[p], a / b);
  }
  for (int k = 1; k <= kBonds; ++k) {
    const std::string arg = "/bond:" + std::to_string(k);
    // Bonds are numbered from 1 and their names from 0, hence the k - 1 below. A row is printed
    // only if both times are above zero.
    const double a = runs.find("BM_BondArea" + arg), b = runs.find("BM_BondPoint" + arg);
    if (a > 0 && b > 0) std::printf("  bond %-10s %6.2f\n", kBondNames[k - 1], a / b);
  }
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  // BENCHMARK_MAIN would not do here: the reporter has to outlive the run so that print_ratios()
  // can look up its times.
  kibench::RunTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  return 0;
}
