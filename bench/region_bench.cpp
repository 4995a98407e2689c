// Screen-buffer regions: 1,000,000 spans added to a region of 1024 rows, each span
// taking over the columns it covers, against the same sets kept in one std::map of
// spans per row, in this binary.

#include <benchmark/benchmark.h>

#include <iterator>
#include <map>
#include <random>
#include <vector>

#include "ki_bench_kernel.h"
#include "kidriver.h"
#include "kiscrbuf.h"

namespace {

constexpr int kSpans = 1000000, kRows = 1024, kColumns = 4096;

struct Span {
  KtInt32 row, x0, x1, data;
};

const std::vector<Span> &spans() {
  static const std::vector<Span> made = [] {
    std::vector<Span> v;
    v.reserve(kSpans);
    std::mt19937 rng(63);
    std::uniform_int_distribution<KtInt32> row(0, kRows - 1), x(0, kColumns - 1), length(1, 64);
    for (int i = 0; i < kSpans; ++i) {
      const KtInt32 x0 = x(rng);
      v.push_back(Span{row(rng), x0, x0 + length(rng), i});
    }
    return v;
  }();
  return made;
}

void BM_RegionAddSpan(benchmark::State &state) {
  kibench::kernel();
  static bool installed = false;
  if (!installed) {
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryScreenBuffer);
    KiSystemStart();
    installed = true;
  }
  const auto &v = spans();
  for (auto _ : state) {
    _KtScreenBufferRegion *r = KiScreenBufferRegionCreate();
    for (const Span &s : v) KiScreenBufferRegionAddSpan(r, s.row, s.x0, s.x1, s.data);
    benchmark::DoNotOptimize(r);
    KiScreenBufferRegionDestroy(r);
  }
  state.SetItemsProcessed(state.iterations() * kSpans);
}

// The anchor: per row a map from first column to (last column, data); a new span
// cuts the spans it overlaps, keeping each column's data as the region does.
struct MapRegion {
  struct Value {
    KtInt32 x1, data;
  };
  std::vector<std::map<KtInt32, Value>> rows = std::vector<std::map<KtInt32, Value>>(kRows);
  void add(const Span &s) {
    auto &row = rows[static_cast<size_t>(s.row)];
    auto it = row.lower_bound(s.x0);
    if (it != row.begin()) {
      auto before = std::prev(it);
      if (before->second.x1 >= s.x0) {
        const Value old = before->second;
        before->second.x1 = s.x0 - 1;
        if (old.x1 > s.x1) row.emplace(s.x1 + 1, Value{old.x1, old.data + (s.x1 + 1 - before->first)});
      }
    }
    while (it != row.end() && it->first <= s.x1) {
      if (it->second.x1 > s.x1) {
        const Value rest{it->second.x1, it->second.data + (s.x1 + 1 - it->first)};
        it = row.erase(it);
        row.emplace_hint(it, s.x1 + 1, rest);
        break;
      }
      it = row.erase(it);
    }
    row.emplace(s.x0, Value{s.x1, s.data});
  }
};

void BM_StdMapOfSpans(benchmark::State &state) {
  const auto &v = spans();
  for (auto _ : state) {
    MapRegion r;
    for (const Span &s : v) r.add(s);
    benchmark::DoNotOptimize(r.rows.data());
  }
  state.SetItemsProcessed(state.iterations() * kSpans);
}

BENCHMARK(BM_RegionAddSpan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapOfSpans)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
