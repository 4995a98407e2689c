// Appending 1e5 named elements to a collection (insertion, id and name indexes
// kept sorted), against a std::vector of the same elements kept sorted by name with
// lower_bound insertion. Names come in random order and in ascending order; the
// collection is also filled with one list.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kisystem.h"

namespace {

constexpr size_t kCount = 100000;

struct Element {
  KtNamedCollectable h;
};

struct Data {
  std::vector<std::string> names;
  std::vector<Element> elements;
  std::vector<void *> pointers;
  explicit Data(bool ascending) : names(kCount), elements(kCount), pointers(kCount) {
    std::mt19937 rng(42);
    for (size_t i = 0; i < kCount; ++i) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "param_%08zu", ascending ? i : static_cast<size_t>(rng()));
      names[i] = buf;
    }
    for (size_t i = 0; i < kCount; ++i) {
      KiNamedCollectableInitialise(&elements[i], static_cast<KtNat32>(i), names[i].c_str());
      pointers[i] = &elements[i];
    }
  }
};

Data &data(bool ascending) {
  static Data random_order(false), ascending_order(true);
  return ascending ? ascending_order : random_order;
}

void CollectionAppend(benchmark::State &state) {
  Data &d = data(state.range(0) != 0);
  for (auto _ : state) {
    KtCollection *c = KiCollectionCreate("bench");
    for (void *e : d.pointers) KiCollectionAddElement(c, e);
    benchmark::DoNotOptimize(c);
    state.PauseTiming();
    KiCollectionDestroy(c, nullptr);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

void CollectionAddList(benchmark::State &state) {
  Data &d = data(state.range(0) != 0);
  for (auto _ : state) {
    KtCollection *c = KiCollectionCreate("bench");
    KiCollectionAddList(c, static_cast<KtNat32>(kCount), d.pointers.data());
    benchmark::DoNotOptimize(c);
    state.PauseTiming();
    KiCollectionDestroy(c, nullptr);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

// The anchor: one sorted view only (by name), std::vector with lower_bound.
void VectorLowerBound(benchmark::State &state) {
  Data &d = data(state.range(0) != 0);
  auto less = [](const void *a, const void *b) {
    return std::strcmp(static_cast<const Element *>(a)->h.name, static_cast<const Element *>(b)->h.name) < 0;
  };
  for (auto _ : state) {
    std::vector<void *> v;
    for (void *e : d.pointers) v.insert(std::upper_bound(v.begin(), v.end(), e, less), e);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

}  // namespace

BENCHMARK(CollectionAppend)->Arg(0)->Arg(1)->ArgName("ascending")->Unit(benchmark::kMillisecond);
BENCHMARK(CollectionAddList)->Arg(0)->Arg(1)->ArgName("ascending")->Unit(benchmark::kMillisecond);
BENCHMARK(VectorLowerBound)->Arg(0)->Arg(1)->ArgName("ascending")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
