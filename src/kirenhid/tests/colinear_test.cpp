// Entering vectors: the search along a vector's line, the colinearity test, the
// digital walk over the grid and the touch query.

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

#include "ki_geom_entities.h"
#include "store_support.h"

namespace {

using namespace hltest;

class ColinearTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    start();
  }
};

TEST_F(ColinearTest, ShortVectorsAreFreedOnEntry) {
  struct Case {
    float dx, dy;
    size_t filed;
  } cases[] = {{4e-6f, 4e-6f, 0}, {6e-6f, 0.0f, 1}, {0.0f, 6e-6f, 1}};
  for (const Case &c : cases) {
    hl::ks_hl_add_vector(vec(0.3f, 0.3f, 0.3f + c.dx, 0.3f + c.dy));
    EXPECT_EQ(filed().size(), c.filed) << c.dx << " " << c.dy;
    for (hl::KtHlVector *v : filed()) {
      hl::hl_remove_vector_from_buckets(v);
      hl::hl_dealloc_vect(v);
    }
  }
}

TEST_F(ColinearTest, HorizontalVectorSearchesTheOccupiedColumns) {
  hl::hl_enter_vector_into_buckets(vec(0.021f, 0.9f, 0.03f, 0.95f));
  hl::hl_enter_vector_into_buckets(vec(0.8f, 0.1f, 0.85f, 0.2f));
  hl::KtHlVector *v = vec(0.3f, 0.5f, 0.4f, 0.5f);
  double m, c;
  bool y_major;
  ASSERT_EQ(hl::hl_vector_line_equation(v, &m, &c, &y_major), 0u);
  const hl::HlSearchRange r = hl::hl_search_bucket_bounds(v, y_major, m, c);
  EXPECT_TRUE(r.band);
  EXPECT_EQ(r.c0, 10);
  EXPECT_EQ(r.c1, 425);
  EXPECT_EQ(r.r0, 250);
  // A stored piece of the same line far along it is found.
  hl::KtHlVector *far = vec(0.7f, 0.5f, 0.79f, 0.5f);
  hl::hl_enter_vector_into_buckets(far);
  hl::KtHlVector *wide = vec(0.3f, 0.5f, 0.75f, 0.5f);
  hl::ks_hl_add_vector(wide);
  bool cut = false;
  for (hl::KtHlVector *f : filed()) cut |= f->start[1] == 0.5f && std::fabs(f->start[0] - 0.7f) < 1e-6f && f->alternative;
  EXPECT_TRUE(cut);
  hl::hl_dealloc_vect(v);
}

// Slightly converging lines are drawn as one; parallel lines a pixel apart are not.
TEST_F(ColinearTest, LinesAPixelApartAreColinearOnlyWhenTheyConverge) {
  struct Case {
    float y0, y1;  // of the other vector, at x 0.2 and 0.6
    int colinear;
  } cases[] = {
      {0.4998f, 0.4998f, 0},   // one pixel apart, 0.3 pixel: parallel
      {0.49985f, 0.4999f, 1},  // converging by more than h
      {0.5002f, 0.5002f, 1},   // the same pixel row
      {0.5032f, 0.5032f, 0},   // three pixels apart
  };
  // One primitive's own pieces are drawn as one without the depth test.
  {
    KtPrim *own = prim();
    hl::KtHlVector *v = vec(0.2f, 0.5001f, 0.6f, 0.5001f, KI_HL_EDGE_VISIBLE, 0.1f, 0.1f, own);
    hl::KtHlVector *s = vec(0.2f, 0.49985f, 0.6f, 0.4999f, KI_HL_EDGE_VISIBLE, 0.9f, 0.9f, own);
    hl::KtHlVector *far = vec(0.2f, 0.49985f, 0.6f, 0.4999f, KI_HL_EDGE_VISIBLE, 0.9f, 0.9f, prim());
    hl::KtHlVectorLink *list = nullptr;
    EXPECT_EQ(hl::ks_hl_vectors_colinear(v, s, &list), 1);
    v->flags |= KI_HL_EDGE_BOUNDARY;
    EXPECT_EQ(hl::ks_hl_vectors_colinear(v, far, &list), 1) << "depth is tested only from 0.75 pixel";
    hl::ks_hl_destroy_vect_list(list);
    for (hl::KtHlVector *x : {v, s, far}) hl::hl_dealloc_vect(x);
  }
  KtPrim *other = prim();
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.y0 << " " << c.y1);
    hl::KtHlVector *v = vec(0.2f, 0.5001f, 0.6f, 0.5001f), *s = vec(0.2f, c.y0, 0.6f, c.y1);
    s->primitive = other;  // another primitive's edge
    double m, k;
    bool y;
    ASSERT_EQ(hl::hl_vector_line_equation(s, &m, &k, &y), 0u);
    hl::KtHlVectorLink *list = nullptr;
    EXPECT_EQ(hl::ks_hl_vectors_colinear(v, s, &list), c.colinear);
    EXPECT_EQ(list != nullptr, c.colinear == 1);
    hl::ks_hl_destroy_vect_list(list);
    hl::hl_dealloc_vect(v);
    hl::hl_dealloc_vect(s);
  }
}

TEST_F(ColinearTest, CoincidenceModeKeepsTheVectorWithPriority) {
  set(KI_CTL_HL_COLINEAR_MERGE, ki::data_bool(0));
  struct Case {
    float z_new;  // the stored one lies at depth 0.5; the nearer has priority
    bool new_kept;
  } cases[] = {{0.5001f, false}, {0.4999f, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.z_new);
    hl::KtHlVector *s = vec(0.2f, 0.5f, 0.6f, 0.5f, KI_HL_EDGE_VISIBLE, 0.5f, 0.5f);
    hl::KtHlVector *v = vec(0.6002f, 0.5f, 0.2001f, 0.5f, KI_HL_EDGE_VISIBLE, c.z_new, c.z_new);
    hl::hl_enter_vector_into_buckets(s);
    hl::ks_hl_add_vector(v);
    const auto f = filed();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0], c.new_kept ? v : s);
    EXPECT_EQ(f[0]->alternative, c.new_kept ? s : v);
    EXPECT_EQ(total_row_count(), 2);
    hl::hl_remove_vector_from_buckets(f[0]);
    hl::hl_dealloc_vect(f[0]);
  }
}

KtInt32 g_accept = 1;
int g_accept_calls = 0;
KtInt32 accept_hook(KtHlDrvEdge *, KtHlDrvEdge *) {
  ++g_accept_calls;
  return g_accept;
}

TEST_F(ColinearTest, AcceptHookVetoesOrRemoves) {
  hook(KI_CB_HL_COLINEAR_ACCEPT, ki::as_func(accept_hook));
  struct Case {
    KtInt32 answer;
    size_t filed;
  } cases[] = {{0, 2}, {3, 0}, {1, 1}};
  for (const Case &c : cases) {
    g_accept = c.answer;
    g_accept_calls = 0;
    hl::hl_enter_vector_into_buckets(vec(0.2f, 0.5f, 0.6f, 0.5f));
    hl::ks_hl_add_vector(vec(0.2f, 0.5f, 0.6f, 0.5f));
    EXPECT_GE(g_accept_calls, 1) << c.answer;
    EXPECT_EQ(filed().size(), c.filed) << c.answer;
    for (hl::KtHlVector *v : filed()) {
      hl::hl_remove_vector_from_buckets(v);
      hl::hl_dealloc_vect(v);
    }
  }
}

TEST_F(ColinearTest, TouchQueryFindsEndsInsideOthersInAllEdgesMode) {
  hl::hl_enter_vector_into_buckets(vec(0.4f, 0.5f, 0.4f, 0.8f));
  hl::hl_enter_vector_into_buckets(vec(0.7f, 0.5f, 0.7f, 0.8f));  // ends beyond the query's end
  hl::KtHlVector *v = vec(0.2f, 0.5f, 0.6f, 0.5f), *apart = vec(0.2f, 0.45f, 0.6f, 0.45f);
  EXPECT_EQ(hl::ks_hl_check_intersections(v), 0);
  set(KI_CTL_HL_ALL_EDGES, ki::data_bool(1));
  EXPECT_EQ(hl::ks_hl_check_intersections(v), 1);
  EXPECT_EQ(hl::ks_hl_check_intersections(apart), 0);
  hl::hl_dealloc_vect(v);
  hl::hl_dealloc_vect(apart);
}

// Every cell a segment between two cell centres passes through lies in the band
// of radius 1 around a cell of the digital walk.
TEST(CellWalk, BandsCoverEveryCellTheSegmentTouches) {
  std::mt19937 random(160);
  std::uniform_int_distribution<int> cell(0, 40);
  for (int trial = 0; trial < 2000; ++trial) {
    const int c0 = cell(random), r0 = cell(random), c1 = cell(random), r1 = cell(random);
    std::set<std::pair<int, int>> covered;
    kirenhid::hl_walk_cells(c0, r0, c1, r1, [&](KtInt32 c, KtInt32 r, bool by_rows) {
      for (int d = -1; d <= 1; ++d) covered.insert(by_rows ? std::make_pair(c + d, r) : std::make_pair(c, r + d));
    });
    // Brute force: sample the segment finely and list the cells it enters.
    const double ax = c0 + 0.5, ay = r0 + 0.5, bx = c1 + 0.5, by = r1 + 0.5;
    const int steps = 400;
    for (int i = 0; i <= steps; ++i) {
      const double t = double(i) / steps, x = ax + (bx - ax) * t, y = ay + (by - ay) * t;
      const std::pair<int, int> at{int(std::floor(x)), int(std::floor(y))};
      ASSERT_TRUE(covered.count(at)) << c0 << "," << r0 << " -> " << c1 << "," << r1 << " misses " << at.first
                                     << "," << at.second;
    }
    ASSERT_TRUE(covered.count({c0, r0}) && covered.count({c1, r1}));
  }
}

// The search range of a line is where it crosses the grid area's border: the clip
// of the line to the unit square in closed form gives the same cells.
TEST_F(ColinearTest, SearchRangeIsTheLineClippedToTheArea) {
  hl::hl_enter_vector_into_buckets(vec(0.0f, 0.0f, 0.01f, 0.01f));
  hl::hl_enter_vector_into_buckets(vec(0.99f, 0.99f, 1.0f, 1.0f));
  std::mt19937 random(1601);
  std::uniform_real_distribution<float> unit(0.05f, 0.95f);
  const hl::HlGrid &g = hl::store().grid;
  int compared = 0;
  for (int trial = 0; trial < 500; ++trial) {
    hl::KtHlVector *v = vec(unit(random), unit(random), unit(random), unit(random));
    double m, c;
    bool y_major;
    if (hl::hl_vector_line_equation(v, &m, &c, &y_major) != 0 || std::fabs(m) < 1e-3) {
      hl::hl_dealloc_vect(v);
      continue;
    }
    // Closed form: the line u = m t + c over t in [0, 1] clipped to u in [0, 1].
    double t0 = 0, t1 = 1;
    const double ta = (0 - c) / m, tb = (1 - c) / m;
    t0 = std::max(t0, std::min(ta, tb));
    t1 = std::min(t1, std::max(ta, tb));
    const hl::HlSearchRange r = hl::hl_search_bucket_bounds(v, y_major, m, c);
    const KtInt32 bound = y_major ? g.R : g.C;
    auto major_index = [&](double t) { return std::clamp(KtInt32(t * bound), 0, bound); };
    auto minor_index = [&](double t) {
      return std::clamp(KtInt32((m * t + c) * (y_major ? g.C : g.R)), 0, y_major ? g.C : g.R);
    };
    const KtInt32 s_maj = y_major ? r.r0 : r.c0, e_maj = y_major ? r.r1 : r.c1;
    const KtInt32 s_min = y_major ? r.c0 : r.r0, e_min = y_major ? r.c1 : r.r1;
    EXPECT_NEAR(s_maj, major_index(t0), 1) << trial;
    EXPECT_NEAR(e_maj, major_index(t1), 1) << trial;
    EXPECT_NEAR(s_min, minor_index(t0), 1) << trial;
    EXPECT_NEAR(e_min, minor_index(t1), 1) << trial;
    ++compared;
    hl::hl_dealloc_vect(v);
  }
  EXPECT_GT(compared, 400);
}

}  // namespace

namespace {

// Two boundary vectors at the same depth, each on an edge of its own square.
TEST_F(ColinearTest, AreaControlPrefersTheLargerPolygonOfEqualDepth) {
  auto square = [&](float side, KtNat32 tag) {
    std::vector<float> world = {0, 0, 0, side, 0, 0, side, side, 0, 0, side, 0};
    const KtNat32 code = KI_VERT_PROPERTY_WORLD;
    const _data value = ki::data_ptr(world.data());
    KtPrim *p = KiPrimitiveCreatePolygon(4, 1, &code, &value);
    EXPECT_NE(p, nullptr);
    if (!p) return p;
    prims_.push_back(p);
    KiPrimitiveSetTag(p, tag);
    // Edges that know their polygons, and polygons with their area, as a run has them.
    const KtNat32 codes[] = {KI_PRIM_PROPERTY_EDGES, KI_EDGE_PROPERTY_POLYS, KI_POLY_PROPERTY_PLANE,
                             KI_POLY_PROPERTY_AREA};
    EXPECT_EQ(KiPrimitiveSetContents(p, KiContentsUnion(KiPrimitiveGetContents(p), 4, codes)), 0u);
    KiPrimitiveResetProperty(p, KI_PRIM_PROPERTY_EDGES);
    KiPolygonResetProperty(p, nullptr, KI_POLY_PROPERTY_PLANE);
    KiPolygonResetProperty(p, nullptr, KI_POLY_PROPERTY_AREA);
    return p;
  };
  KtPrim *big = square(2, 1), *small = square(1, 2);
  ASSERT_TRUE(big && small);
  auto on_edge = [](KtPrim *p) {
    _data edges = ki::data_none();
    EXPECT_EQ(KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_EDGES, &edges), 0u);
    hl::KtHlVector *v = vec(0.2f, 0.5f, 0.6f, 0.5f, KI_HL_EDGE_VISIBLE | KI_HL_EDGE_BOUNDARY, 0.5f, 0.5f, p);
    v->edge = edges.value.ptr ? *static_cast<void **>(edges.value.ptr) : nullptr;  // the first edge
    return v;
  };
  hl::KtHlVector *a = on_edge(big), *b = on_edge(small);
  ASSERT_NE(a->edge, nullptr);
  ASSERT_NE(b->edge, nullptr);
  struct Case {
    bool area;
    bool big_first;
    int priority;  // of the first
  } cases[] = {
      {false, true, 0},  // the tags decide: the small square's is greater
      {false, false, 1},
      {true, true, 1},   // the larger area decides
      {true, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.area << " " << c.big_first);
    set(KI_CTL_HL_AREA, ki::data_bool(c.area));
    EXPECT_EQ(c.big_first ? hl::hl_vector_priority(a, b) : hl::hl_vector_priority(b, a), c.priority);
  }
  // A vector with no edge of its own leaves the decision to the tags.
  set(KI_CTL_HL_AREA, ki::data_bool(1));
  b->edge = nullptr;
  EXPECT_EQ(hl::hl_vector_priority(a, b), 0);
  hl::hl_dealloc_vect(a);
  hl::hl_dealloc_vect(b);
}

}  // namespace
