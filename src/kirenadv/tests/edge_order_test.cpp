// The order of a row's edges: kept from row to row, it must be the order a full sort of
// the row before's edges followed by the row's new ones gives, equal keys included.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "ar_internal.h"

namespace {

using Key = ar::Vars::EdgeKey;

bool before(const Key &a, const Key &b) {
  if (a.x != b.x) return a.x < b.x;
  if (a.slope != b.slope) return a.slope < b.slope;
  return a.order < b.order;
}

// Edges that stand for themselves by their index: the edge pointer is only compared.
KtScanLineEdge *tag(size_t i) { return reinterpret_cast<KtScanLineEdge *>(i + 1); }

// A row's keys: `active` edges sorted as the row before left them, then moved by
// `crossing` of them, then `fresh` new ones; x, slope and order drawn from small ranges
// so that equal keys are common.
std::vector<Key> row_of(std::mt19937 &rng, size_t active, size_t crossing, size_t fresh, int spread) {
  std::uniform_int_distribution<int> x(0, spread), slope(-2, 2), order(0, 3);
  std::vector<Key> keys;
  for (size_t i = 0; i < active + fresh; ++i)
    keys.push_back(Key{x(rng) * 256, static_cast<KtFloat>(slope(rng)), static_cast<KtNat32>(order(rng)), tag(i)});
  std::stable_sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(active), before);
  std::uniform_int_distribution<size_t> which(0, active ? active - 1 : 0);
  std::uniform_int_distribution<int> step(-3 * 256, 3 * 256);
  for (size_t i = 0; i < crossing && active; ++i) keys[which(rng)].x += step(rng);
  return keys;
}

TEST(EdgeOrder, IsTheFullSortsOrderForFewAndForManyCrossings) {
  struct Case {
    size_t active, crossing, fresh;
    int spread;
  } cases[] = {
      {0, 0, 0, 10},        {0, 0, 7, 3},       {1, 1, 0, 3},        {5, 0, 5, 2},     // empty, only new, one
      {200, 3, 10, 1000},   {200, 0, 0, 2},                                          // few crossings, ties
      {2000, 2000, 50, 50}, {2000, 2000, 0, 5}, {3000, 3000, 3000, 1},                // a sort's worth of moves
      {64, 64, 64, 0},                                                               // every x equal
  };
  std::mt19937 rng(7);
  for (const Case &c : cases)
    for (int round = 0; round < 20; ++round) {
      std::vector<Key> keys = row_of(rng, c.active, c.crossing, c.fresh, c.spread);
      std::vector<Key> want = keys;
      std::stable_sort(want.begin(), want.end(), before);
      ar::sort_edges(keys, c.active);
      ASSERT_EQ(keys.size(), want.size());
      for (size_t i = 0; i < keys.size(); ++i)
        ASSERT_EQ(keys[i].edge, want[i].edge) << c.active << " " << c.crossing << " " << c.fresh << " at " << i;
    }
}

}  // namespace
