// Refinement criteria: KiRadiosityRefinementSetCriterion followed by
// KiRadiosityRefinementGetCriterion of the same criterion, over five criteria of
// different kinds (a percentage, an area, a count coupled to another, a bit field and
// a boolean), against the same values assigned to the fields of a plain struct and
// read back. Each iteration makes 1000 round trips; read the two as a ratio of their
// times per item.
//
// Run with --benchmark_repetitions=7 --benchmark_report_aggregates_only=true and read
// the "_min" lines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <vector>

#include "kigeom.h"
#include "kimemman.h"
#include "kiradios.h"
#include "kishaddb.h"
#include "kisystem.h"

namespace {

constexpr int kBatch = 1000;

double smallest(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

struct Setup {
  KtRadiosityRefinement *criteria = nullptr;
  Setup() {
    KiSystemInitialise();
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryRadiosity);
    KiSystemStart();
    criteria = KiRadiosityRefinementCreate();
  }
  ~Setup() {
    KiRadiosityRefinementDestroy(criteria);
    KiSystemTerminate();
  }
};

Setup &setup() {
  static Setup s;
  return s;
}

_data typed(KtType type, KtNat32 word) {
  _data d{};
  d.type = type;
  d.value.nat32 = word;
  return d;
}
_data typed_float(KtFloat v) {
  _data d{};
  d.type = KI_TYPE_FLOAT;
  d.value.flt = v;
  return d;
}

void BM_CriterionRoundTrip(benchmark::State &state) {
  KtRadiosityRefinement *r = setup().criteria;
  const std::array<KtNat32, 5> ids = {KI_RP_CRIT_MESH_ACCURACY, KI_RP_CRIT_MIN_AREA, KI_RP_CRIT_MAX_SAMPLES,
                                      KI_RP_CRIT_MESH_BITS, KI_RP_CRIT_DOUBLE_SIDED};
  KtNat32 n = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i, ++n) {
      const KtNat32 k = n % ids.size();
      _data v = k == 0   ? typed_float(static_cast<KtFloat>(n % 100))
                : k == 1 ? typed_float(static_cast<KtFloat>(n % 50) * 0.5f)
                : k == 2 ? typed(KI_TYPE_NAT32, n % 64)
                : k == 3 ? typed(KI_TYPE_BITFIELD, n & 0xF)
                         : typed(KI_TYPE_BOOLEAN, n & 1);
      KiRadiosityRefinementSetCriterion(r, ids[k], &v);
      _data out{};
      KiRadiosityRefinementGetCriterion(r, ids[k], &out);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_CriterionRoundTrip)->ComputeStatistics("min", smallest);

// The same five values through plain fields.
struct Plain {
  KtFloat mesh_accu, min_area;
  KtNat32 max_samples, mesh_bits, double_sided;
};

void BM_PlainStructAssignment(benchmark::State &state) {
  Plain p{};
  KtNat32 n = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i, ++n) {
      _data out{};
      switch (n % 5) {
        case 0: p.mesh_accu = static_cast<KtFloat>(n % 100) * 0.01f; out.value.flt = p.mesh_accu * 100.0f; break;
        case 1: p.min_area = static_cast<KtFloat>(n % 50) * 0.5f; out.value.flt = p.min_area; break;
        case 2: p.max_samples = n % 64; out.value.nat32 = p.max_samples; break;
        case 3: p.mesh_bits = n & 0xF; out.value.nat32 = p.mesh_bits; break;
        default: p.double_sided = n & 1; out.value.nat32 = p.double_sided; break;
      }
      benchmark::DoNotOptimize(p);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PlainStructAssignment)->ComputeStatistics("min", smallest);

}  // namespace

BENCHMARK_MAIN();
