// Hash table insert + lookup of 1e6 pointer keys against std::unordered_map,
// and binary-tree insert + remove of 1e6 keys against std::map. Keys are the
// addresses of 1e6 records laid out one after the other (as free-list items
// are), taken in a shuffled order.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <unordered_map>
#include <vector>

#include "kimemman.h"
#include "ki_bench_kernel.h"
#include "kisystem.h"

namespace {

// Sets the number of keys, the size both hash tables are given in advance and the items counted
// per iteration.
constexpr std::size_t kCount = 1000000;

using kibench::kernel;

// Addresses of kCount 32-byte records, shuffled.
const std::vector<void *> &keys() {
  static const std::vector<void *> k = [] {
    // Only the addresses matter; the contents are never read. The records are static because the
    // keys must stay distinct, valid addresses after the lambda returns. Four 8-byte words make a
    // record, so keys lie 32 bytes apart and all share their lowest five bits.
    static std::vector<std::uint64_t> records(kCount * 4);
    std::vector<void *> v(kCount);
    for (std::size_t i = 0; i < kCount; ++i) v[i] = &records[i * 4];
    // The fixed seed repeats the same order from run to run.
    std::shuffle(v.begin(), v.end(), std::mt19937_64(7));
    return v;
  }();
  return k;
}

// The same keys in another order, for lookups and removals.
const std::vector<void *> &other_order() {
  static const std::vector<void *> k = [] {
    // A shuffled copy holds exactly the same keys, so every lookup and removal is for a key that
    // was inserted.
    std::vector<void *> v = keys();
    std::shuffle(v.begin(), v.end(), std::mt19937_64(11));
    return v;
  }();
  return k;
}

void BM_HashTableInsertLookup(benchmark::State &state) {
  kernel();
  const auto &in = keys();
  const auto &look = other_order();
  for (auto _ : state) {
    KtHashTable table = KiHashTableCreate(kCount);
    for (void *k : in) KiHashTableStoreRecord(table, k, k);
    std::uintptr_t sum = 0;
    // Summing the results keeps the lookups from being optimised away; the unsigned sum may wrap
    // without harm.
    for (void *k : look) sum += reinterpret_cast<std::uintptr_t>(KiHashTableExtractRecord(table, k));
    benchmark::DoNotOptimize(sum);
    state.PauseTiming();
    KiHashTableDestroy(table);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_HashTableInsertLookup)->Unit(benchmark::kMillisecond);

void BM_UnorderedMapInsertLookup(benchmark::State &state) {
  const auto &in = keys();
  const auto &look = other_order();
  for (auto _ : state) {
    // Held by pointer so that the delete can fall inside the pause. A local map would be destroyed
    // at the end of the loop body, with the clock running again.
    auto *map = new std::unordered_map<void *, void *>;
    map->reserve(kCount);
    for (void *k : in) map->emplace(k, k);
    std::uintptr_t sum = 0;
    // There is no test against end(), which holds only while both orders contain the same keys.
    for (void *k : look) sum += reinterpret_cast<std::uintptr_t>(map->find(k)->second);
    benchmark::DoNotOptimize(sum);
    state.PauseTiming();
    delete map;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_UnorderedMapInsertLookup)->Unit(benchmark::kMillisecond);

void BM_BinaryTreeInsertRemove(benchmark::State &state) {
  kernel();
  const auto &in = keys();
  const auto &out = other_order();
  for (auto _ : state) {
    KtBinaryTree tree = KiBinaryTreeCreate(nullptr);
    for (void *k : in) KiBinaryTreeInsert(tree, k, k);
    // Removing in an order unrelated to the insertion takes nodes from all over the tree.
    for (void *k : out) KiBinaryTreeRemove(tree, k);
    KiBinaryTreeDestroy(tree);
  }
  // One item is a key's insertion and removal together.
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_BinaryTreeInsertRemove)->Unit(benchmark::kMillisecond);

void BM_StdMapInsertRemove(benchmark::State &state) {
  const auto &in = keys();
  const auto &out = other_order();
  for (auto _ : state) {
    // The map is local, so its destruction is timed, but by then the erasures have emptied it.
    std::map<void *, void *> map;
    for (void *k : in) map.emplace(k, k);
    for (void *k : out) map.erase(k);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_StdMapInsertRemove)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
