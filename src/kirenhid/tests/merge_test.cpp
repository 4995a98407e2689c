// Merging colinear vectors: cuts at common break points, one vector kept per stretch
// and the others as its alternatives; and the union of many shared edges.

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>

#include "store_support.h"

namespace {

using namespace hltest;

class MergeTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    start();
  }
  // The filed vectors of the line y = 0.5 as (low x, high x, alternatives), sorted.
  static std::vector<std::tuple<float, float, int>> stretches() {
    std::vector<std::tuple<float, float, int>> out;
    for (hl::KtHlVector *v : filed())
      out.emplace_back(std::min(v->start[0], v->end[0]), std::max(v->start[0], v->end[0]), alternatives(v));
    std::sort(out.begin(), out.end());
    return out;
  }
};

constexpr float kEps = 1e-6f;

TEST_F(MergeTest, ExactRepeatBecomesTheAlternative) {
  hl::hl_enter_vector_into_buckets(vec(0.2f, 0.5f, 0.6f, 0.5f, KI_HL_EDGE_VISIBLE, 0.3f, 0.3f));
  hl::ks_hl_add_vector(vec(0.6f, 0.5f, 0.2f, 0.5f, KI_HL_EDGE_VISIBLE, 0.3f, 0.3f));
  const auto s = stretches();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_NEAR(std::get<0>(s[0]), 0.2f, kEps);
  EXPECT_NEAR(std::get<1>(s[0]), 0.6f, kEps);
  EXPECT_EQ(std::get<2>(s[0]), 1);
  // The alternative is turned to run the kept vector's way.
  const hl::KtHlVector *k = filed()[0];
  EXPECT_EQ(k->alternative->start[0], k->start[0]);
}

TEST_F(MergeTest, OverlapIsCutIntoThreeStretches) {
  struct Case {
    float v0, v1, s0, s1;
  } cases[] = {{0.2f, 0.6f, 0.4f, 0.8f}, {0.6f, 0.2f, 0.8f, 0.4f}, {0.4f, 0.8f, 0.2f, 0.6f}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.v0 << " " << c.s0);
    hl::hl_enter_vector_into_buckets(vec(c.s0, 0.5f, c.s1, 0.5f));
    hl::ks_hl_add_vector(vec(c.v0, 0.5f, c.v1, 0.5f));
    const auto s = stretches();
    ASSERT_EQ(s.size(), 3u);
    const float want[3][2] = {{0.2f, 0.4f}, {0.4f, 0.6f}, {0.6f, 0.8f}};
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(std::get<0>(s[i]), want[i][0], kEps);
      EXPECT_NEAR(std::get<1>(s[i]), want[i][1], kEps);
      EXPECT_EQ(std::get<2>(s[i]), i == 1 ? 1 : 0);
    }
    for (hl::KtHlVector *v : filed()) {
      hl::hl_remove_vector_from_buckets(v);
      hl::hl_dealloc_vect(v);
    }
  }
}

KtInt32 always_first(KtHlDrvEdge *, KtHlDrvEdge *) { return 1; }

TEST_F(MergeTest, HiddenVectorEndsAsTheVisibleOnesAlternative) {
  hook(KI_CB_HL_EDGE_PRIORITY, ki::as_func(always_first));
  for (bool hidden_first : {true, false}) {
    SCOPED_TRACE(hidden_first);
    hl::KtHlVector *hidden = vec(0.2f, 0.5f, 0.6f, 0.5f, KI_HL_EDGE_HIDDEN);
    hl::KtHlVector *visible = vec(0.2f, 0.5f, 0.6f, 0.5f, KI_HL_EDGE_VISIBLE);
    hl::hl_enter_vector_into_buckets(hidden_first ? hidden : visible);
    hl::ks_hl_add_vector(hidden_first ? visible : hidden);
    const auto f = filed();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0], visible);
    ASSERT_NE(f[0]->alternative, nullptr);
    EXPECT_EQ(f[0]->alternative, hidden);
    hl::hl_remove_vector_from_buckets(f[0]);
    hl::hl_dealloc_vect(f[0]);
  }
}

TEST_F(MergeTest, DepthsApartAreNotMerged) {
  struct Case {
    float z;
    int alternatives;
  } cases[] = {{0.3f + 5e-4f, 1}, {0.3f + 2e-3f, 0}};  // 100 x h is 5e-4
  for (const Case &c : cases) {
    hl::hl_enter_vector_into_buckets(vec(0.2f, 0.5f, 0.6f, 0.5f, KI_HL_EDGE_VISIBLE, 0.3f, 0.3f));
    hl::ks_hl_add_vector(vec(0.2f, 0.5f, 0.6f, 0.5f, KI_HL_EDGE_VISIBLE, c.z, c.z));
    const auto f = filed();
    ASSERT_EQ(f.size(), 1u) << c.z;
    EXPECT_EQ(alternatives(f[0]), c.alternatives) << c.z;
    hl::hl_remove_vector_from_buckets(f[0]);
    hl::hl_dealloc_vect(f[0]);
  }
}

TEST_F(MergeTest, SplitParametersCloseToOthersOrTheEndsAreMerged) {
  const float q = hl::hl_tolerance() / 4;
  hl::KtHlVector *v = vec(0.0f, 0.5f, 1.0f, 0.5f);
  // Candidates ending at 0.5, 0.5 + q/20 (merged away), 0.5 + q/5, q/20 (near 0)
  // and 1 - q/20 (near 1).
  std::vector<hl::KtHlVector *> cands = {vec(0.2f, 0.5f, 0.5f, 0.5f), vec(0.5f + q / 20, 0.5f, 0.7f, 0.5f),
                                         vec(0.5f + q / 5, 0.5f, 0.9f, 0.5f), vec(q / 20, 0.5f, 0.3f, 0.5f),
                                         vec(0.6f, 0.5f, 1.0f - q / 20, 0.5f)};
  hl::KtHlVectorCheck *list = nullptr;
  for (hl::KtHlVector *c : cands) hl::hl_add_vector_checklist(c, 0, &list, false);
  hl::KtHlWeight *w = nullptr;
  hl::hl_create_weight_list(v, false, list, q, &w);
  std::vector<float> got;
  for (hl::KtHlWeight *n = w; n; n = n->next) got.push_back(n->parameter);
  const std::vector<float> want = {0.2f, 0.3f, 0.5f, 0.5f + q / 5, 0.6f, 0.7f, 0.9f};
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-7f) << i;
  hl::KtHlVectorCheck *parts = nullptr;
  EXPECT_EQ(hl::hl_divide_new_vect(v, 0, 1, w, &parts), int(want.size()));
  EXPECT_NEAR(v->start[0], 0.9f, 1e-6f);
  for (hl::KtHlVectorCheck *n = parts; n; n = n->next) hl::hl_dealloc_vect(n->vector);
  hl::hl_destroy_vector_checklist(parts);
  hl::hl_destroy_vector_checklist(list);
  for (hl::KtHlVector *c : cands) hl::hl_dealloc_vect(c);
  hl::hl_dealloc_vect(v);
}

TEST_F(MergeTest, CutPartsCarryCutCopiesOfTheAlternatives) {
  set(KI_CTL_HL_ALL_EDGES, ki::data_bool(1));
  KtPrim *other = prim();
  hl::KtHlVector *s = vec(0.2f, 0.5f, 0.8f, 0.5f, KI_HL_EDGE_VISIBLE, 0.2f, 0.8f);
  s->id = 1;
  hl::KtHlVector *alt = vec(0.2f, 0.5f, 0.8f, 0.5f, KI_HL_EDGE_VISIBLE, 0.2f, 0.8f,
                            other);
  s->alternative = alt;
  hl::hl_enter_vector_into_buckets(s);
  hl::ks_hl_add_vector(vec(0.4f, 0.5f, 0.6f, 0.5f, KI_HL_EDGE_VISIBLE, 0.4f, 0.6f));
  const auto f = filed();
  ASSERT_EQ(f.size(), 3u);
  for (hl::KtHlVector *v : f) {
    ASSERT_GE(alternatives(v), 1);
    bool any_alt = false;
    for (const hl::KtHlVector *x = v->alternative; x; x = x->alternative) {
      if (x->primitive != other) continue;
      any_alt = true;
      EXPECT_NEAR(std::min(x->start[0], x->end[0]), std::min(v->start[0], v->end[0]), kEps);
      EXPECT_NEAR(std::max(x->start[0], x->end[0]), std::max(v->start[0], v->end[0]), kEps);
      // Depth follows the cut along the line.
      EXPECT_NEAR(x->start[2], x->start[0], 1e-5f);
    }
    EXPECT_TRUE(any_alt);
  }
  // The middle stretch keeps the alternative itself.
  bool middle_keeps = false;
  for (hl::KtHlVector *v : f)
    for (hl::KtHlVector *x = v->alternative; x; x = x->alternative) middle_keeps |= x == alt;
  EXPECT_TRUE(middle_keeps);
}

// M x M unit quads sharing their edges: the merged grid covers exactly the union of
// the input segments, with no stretch filed twice.
TEST_F(MergeTest, SharedEdgesOfQuadPlanesMergeToTheirUnion) {
  const int M = 12;
  const float step = 0.8f / M, o = 0.1f;
  std::vector<std::array<float, 4>> input;
  for (int i = 0; i < M; ++i)
    for (int j = 0; j < M; ++j) {
      const float x0 = o + i * step, y0 = o + j * step, x1 = x0 + step, y1 = y0 + step;
      input.push_back({x0, y0, x1, y0});
      input.push_back({x1, y0, x1, y1});
      input.push_back({x1, y1, x0, y1});
      input.push_back({x0, y1, x0, y0});
    }
  // A few long lines across the quads' rows, overlapping many edges.
  input.push_back({o, o + 3 * step, o + 0.8f, o + 3 * step});
  input.push_back({o + 5 * step, o, o + 5 * step, o + 0.5f});
  KtPrim *plane = prim();
  for (const auto &s : input) hl::ks_hl_add_vector(vec(s[0], s[1], s[2], s[3], KI_HL_EDGE_VISIBLE, 0.5f, 0.5f, plane));
  // Rasterise at four times the 1000-pixel grid: count hits per sample.
  const int N = 4000;
  auto raster = [&](float x0, float y0, float x1, float y1, std::map<std::pair<int, int>, int> &hits) {
    const int n = int(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0)) * N);
    for (int k = 1; k < n; ++k) {  // the samples strictly inside
      const double t = double(k) / n;
      ++hits[{int(std::lround((x0 + (x1 - x0) * t) * N)), int(std::lround((y0 + (y1 - y0) * t) * N))}];
    }
  };
  std::map<std::pair<int, int>, int> want, got;
  for (const auto &s : input) raster(s[0], s[1], s[2], s[3], want);
  for (hl::KtHlVector *v : filed()) raster(v->start[0], v->start[1], v->end[0], v->end[1], got);
  std::set<std::pair<int, int>> want_set, got_set;
  for (auto &[k, n] : want) want_set.insert(k);
  int twice = 0;
  for (auto &[k, n] : got) {
    got_set.insert(k);
    twice += n > 1;
  }
  // Samples at the break points are shared by two pieces only at their ends.
  std::vector<std::pair<int, int>> missing, extra;
  std::set_difference(want_set.begin(), want_set.end(), got_set.begin(), got_set.end(), std::back_inserter(missing));
  std::set_difference(got_set.begin(), got_set.end(), want_set.begin(), want_set.end(), std::back_inserter(extra));
  EXPECT_LE(missing.size(), 4 * (size_t(M) + 1) * (M + 1)) << "only the samples at joints";
  EXPECT_TRUE(extra.empty());
  EXPECT_EQ(twice, 0);
  // Every quad edge once, and the vertical line's last edge cut where it ends.
  EXPECT_EQ(filed().size(), size_t(2 * M * (M + 1) + 1));
}

// Many random segments go in and out without a fault; points that are not numbers
// are refused.
TEST_F(MergeTest, RandomSegmentsEnterAndLeaveCleanly) {
  std::mt19937 random(16010);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f), len(-0.02f, 0.02f);
  std::uniform_int_distribution<int> snap(0, 3);
  const int n = 100000;
  for (int i = 0; i < n; ++i) {
    // Snapped coordinates make many colinear and coincident pieces.
    const float x = std::round(unit(random) * 200) / 200, y = std::round(unit(random) * 200) / 200;
    const int kind = snap(random);
    const float dx = kind == 0 ? 0.0f : len(random), dy = kind == 1 ? 0.0f : len(random);
    hl::ks_hl_add_vector(vec(x, y, std::clamp(x + dx, 0.0f, 1.0f), std::clamp(y + dy, 0.0f, 1.0f),
                             kind == 3 ? KI_HL_EDGE_HIDDEN : KI_HL_EDGE_VISIBLE, unit(random), unit(random)));
  }
  const float bad[4] = {std::nanf(""), 0.2f, 0.5f, 1.0f}, good[4] = {0.2f, 0.2f, 0.5f, 1.0f};
  ASSERT_EQ(hl::ks_hl_add_line_segment(nullptr, nullptr, KI_HL_EDGE_VISIBLE, nullptr, nullptr, good, bad),
            KI_STATUS_BAD_ARG);
  EXPECT_GT(filed().size(), 0u);
  EXPECT_EQ(total_row_count(), KtInt32(2 * filed().size()));
  EXPECT_EQ(hl::ks_hl_end_hidpp(), 0u);
  EXPECT_EQ(hl::ks_hl_term_hidpp(), 1u);
}

}  // namespace
