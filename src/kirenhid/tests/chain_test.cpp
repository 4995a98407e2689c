// Line chaining: stored vectors joined end to end into polylines, the ends of each
// chain classed as free, forks, junctions or closed, and the tests that choose which
// vector goes on.

#include <cmath>

#include "store_support.h"

namespace {

using namespace hltest;

constexpr KtNat32 kEnds = hl::kVecTouched0 | hl::kVecTouched1 | hl::kVecFork0 | hl::kVecFork1;
constexpr KtNat32 kBoundary = KI_HL_EDGE_BOUNDARY | KI_HL_EDGE_VISIBLE;
constexpr KtNat32 kSilhouette = KI_HL_EDGE_SILHOUETTE | KI_HL_EDGE_VISIBLE;

// The flag word each polyline went out with, in output order.
inline std::vector<KtNat32> g_flags;
KtStatus record_primitive(KtBitfield type, KtInt32 count, const KtImagePrimitivePoints *points) {
  g_flags.push_back(hl::state().last_flags);
  return drv_primitive(type, count, points);
}

class ChainTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    g_flags.clear();
    start();
    hl::state().image_primitive = record_primitive;
    hl::state().edge_flag = nullptr;
  }
  int edge_ = 0;
  // A vector of one scene edge of primitive p, filed in the grid.
  hl::KtHlVector *add(float x0, float y0, float x1, float y1, KtNat32 flags, KtPrim *p, KtInt32 id = 1,
                      float z0 = 0.5f, float z1 = 0.5f) {
    hl::KtHlVector *v = vec(x0, y0, x1, y1, flags, z0, z1, p);
    v->edge = &edge_;
    v->id = id;
    EXPECT_EQ(hl::ks_hl_add_vector(v), 0u);
    return v;
  }
  static KtStatus output() { return hl::ks_hl_output_hidpp(); }
  // How many chains went out with any of the given end bits.
  static int with(KtNat32 bits) {
    int n = 0;
    for (KtNat32 f : g_flags) n += (f & bits) != 0;
    return n;
  }
};

TEST_F(ChainTest, EndsOfChainsAreFreeClosedOrJunctions) {
  KtPrim *p = prim();
  // An isolated vector: free at both ends.
  add(0.2f, 0.2f, 0.4f, 0.3f, kBoundary, p);
  EXPECT_EQ(output(), 0u);
  ASSERT_EQ(g_flags.size(), 1u);
  EXPECT_EQ(g_flags[0] & kEnds, 0u);
  EXPECT_EQ(g_driver.shapes[0].points.size(), 2u);
  EXPECT_EQ(total_row_count(), 0);

  // A 32-gon of one primitive: one closed chain.
  g_flags.clear(), g_driver = Driver{};
  constexpr int n = 32;
  const double pi = std::acos(-1.0);
  for (int i = 0; i < n; ++i) {
    const double a0 = 2 * pi * i / n, a1 = 2 * pi * (i + 1) / n;
    add(float(0.5 + 0.3 * std::cos(a0)), float(0.5 + 0.3 * std::sin(a0)), float(0.5 + 0.3 * std::cos(a1)),
        float(0.5 + 0.3 * std::sin(a1)), kBoundary, p);
  }
  EXPECT_EQ(output(), 0u);
  ASSERT_EQ(g_flags.size(), 1u);
  EXPECT_EQ(g_flags[0] & kEnds, hl::kVecTouched0 | hl::kVecTouched1);
  EXPECT_EQ(g_driver.shapes[0].points.size(), size_t(n + 1));

  // A right angle of one edge kind: the second piece does not go on in the first
  // one's direction. The chain that meets it there ends at a junction; the later
  // chain finds nothing left at that point.
  g_flags.clear(), g_driver = Driver{};
  add(0.2f, 0.5f, 0.5f, 0.5f, kBoundary, p);
  add(0.5f, 0.5f, 0.5f, 0.8f, kBoundary, p);
  EXPECT_EQ(output(), 0u);
  ASSERT_EQ(g_flags.size(), 2u);
  EXPECT_EQ(g_flags[0] & kEnds, hl::kVecTouched1);
  EXPECT_EQ(g_flags[1] & (hl::kVecFork0 | hl::kVecFork1), 0u);
}

TEST_F(ChainTest, JunctionsStopEveryChainThatReachesThem) {
  struct Case {
    const char *name;
    float ends[3][2];  // far ends of three pieces from (0.5, 0.5)
    bool no_fork_test;
  } cases[] = {
      {"T", {{0.2f, 0.5f}, {0.8f, 0.5f}, {0.5f, 0.8f}}, false},
      {"Y", {{0.5f, 0.8f}, {0.24f, 0.35f}, {0.76f, 0.35f}}, false},
      {"T without the fork test", {{0.2f, 0.5f}, {0.8f, 0.5f}, {0.5f, 0.8f}}, true},
  };
  KtPrim *p = prim();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_flags.clear(), g_driver = Driver{};
    set(KI_CTL_HL_AREA, ki::data_bool(c.no_fork_test));
    for (const auto &e : c.ends) add(0.5f, 0.5f, e[0], e[1], kBoundary, p);
    EXPECT_EQ(output(), 0u);
    EXPECT_EQ(total_row_count(), 0);
    if (c.no_fork_test) {
      // Chains go through the point by the ring search alone; none stops at a fork.
      EXPECT_EQ(with(hl::kVecFork0 | hl::kVecFork1), 0);
      EXPECT_LE(g_flags.size(), 2u);
      continue;
    }
    // The first chain finds the junction; the later ones stop at its marked ends.
    ASSERT_EQ(g_flags.size(), 3u);
    EXPECT_EQ(with(hl::kVecTouched0 | hl::kVecTouched1), 1);
    EXPECT_EQ(with(hl::kVecFork0 | hl::kVecFork1), 2);
  }
}

TEST_F(ChainTest, SilhouettesAreChainedFirst) {
  KtPrim *p = prim(), *q = prim();
  add(0.1f, 0.1f, 0.3f, 0.1f, kBoundary, p);
  add(0.1f, 0.9f, 0.3f, 0.9f, kSilhouette, q);
  EXPECT_EQ(output(), 0u);
  ASSERT_EQ(g_flags.size(), 2u);
  EXPECT_TRUE(g_flags[0] & KI_HL_EDGE_SILHOUETTE);
  EXPECT_FALSE(g_flags[1] & KI_HL_EDGE_SILHOUETTE);
}

TEST_F(ChainTest, PiecesOfOneEdgeJoinOnlyWhereTheyMeetInDepth) {
  // Without the fork test the ring search decides, with its same-edge depth test.
  set(KI_CTL_HL_AREA, ki::data_bool(1));
  const float t = hl::hl_chain_tolerance();
  struct Case {
    float dz;
    bool other_edge;
    size_t chains;
  } cases[] = {
      {0, false, 1},
      {0.5f * t, false, 1},
      {20 * t, false, 2},
      {20 * t, true, 1},  // pieces of different edges are not held to the depth
  };
  KtPrim *p = prim();
  int other = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.dz << (c.other_edge ? " other edge" : ""));
    g_flags.clear(), g_driver = Driver{};
    add(0.2f, 0.5f, 0.5f, 0.52f, kBoundary, p, 1, 0.5f, 0.5f);
    hl::KtHlVector *b = add(0.5f, 0.52f, 0.8f, 0.56f, kBoundary, p, 1, 0.5f + c.dz, 0.5f);
    if (c.other_edge) b->edge = &other;
    EXPECT_EQ(output(), 0u);
    EXPECT_EQ(g_flags.size(), c.chains);
  }
}

TEST_F(ChainTest, ParameterModeSplitsAChainIntoRunsPerPrimitive) {
  KtPrim *p = prim(), *q = prim();
  for (bool parametric : {false, true}) {
    SCOPED_TRACE(parametric ? "parameter mode" : "plain");
    set(KI_CTL_HL_PARAMETRIC, ki::data_bool(parametric));
    g_flags.clear(), g_driver = Driver{};
    // A piece of p, then an edge shared by p and q (the seed: its start is lowest),
    // then a piece of q alone.
    hl::KtHlVector *a = vec(0.2f, 0.56f, 0.4f, 0.5f, kBoundary, 0.5f, 0.5f, p);
    hl::KtHlVector *b = vec(0.4f, 0.5f, 0.6f, 0.52f, kBoundary, 0.5f, 0.5f, p);
    hl::KtHlVector *c = vec(0.6f, 0.52f, 0.8f, 0.58f, kBoundary, 0.5f, 0.5f, q);
    b->alternative = hl::hl_copy_vect(b);
    b->alternative->primitive = q;
    for (hl::KtHlVector *v : {a, b, c}) {
      v->id = 1;
      v->edge = &edge_;
      hl::hl_enter_vector_into_buckets(v);
    }
    EXPECT_EQ(output(), 0u);
    EXPECT_EQ(g_driver.shapes.size(), parametric ? 2u : 1u);
    EXPECT_EQ(total_row_count(), 0);
  }
}

TEST_F(ChainTest, TheDriverNamesTheSeedsAlternativeAsFiled) {
  // The seed is drawn twice for its own primitive p. Building its stack merges the
  // copy into it, but the chain driver, built first, still names p twice: a piece of
  // q that lies on p too joins the chain, a piece of q alone does not.
  set(KI_CTL_HL_AREA, ki::data_bool(1));
  KtPrim *p = prim(), *q = prim();
  hl::KtHlVector *a = vec(0.2f, 0.5f, 0.4f, 0.52f, kBoundary, 0.5f, 0.5f, p);
  hl::KtHlVector *b = vec(0.4f, 0.52f, 0.6f, 0.54f, kBoundary, 0.5f, 0.5f, q);
  hl::KtHlVector *c = vec(0.6f, 0.54f, 0.8f, 0.56f, kBoundary, 0.5f, 0.5f, q);
  for (hl::KtHlVector *v : {a, b, c}) v->id = 1, v->edge = &edge_;
  a->alternative = hl::hl_copy_vect(a);
  b->alternative = hl::hl_copy_vect(b);
  b->alternative->primitive = p;
  for (hl::KtHlVector *v : {a, b, c}) hl::hl_enter_vector_into_buckets(v);
  EXPECT_EQ(output(), 0u);
  ASSERT_EQ(g_driver.shapes.size(), 2u);
  EXPECT_FLOAT_EQ(g_driver.shapes[0].points.back()[0], 0.6f) << "the seed and the piece on both primitives";
  EXPECT_EQ(total_row_count(), 0);
}

TEST_F(ChainTest, AllEdgesModeJoinsOnlyWhereTheWholeStacksAgree) {
  set(KI_CTL_HL_ALL_EDGES, ki::data_bool(1));
  struct Case {
    const char *what;
    bool second_doubled;
    float second_alt_z;
    size_t chains;
  } cases[] = {
      {"both pieces drawn for p and q", true, 0.5f, 1},
      {"only the first drawn twice", false, 0.5f, 2},
      {"q hidden behind the second piece only", true, 0.6f, 2},
  };
  KtPrim *p = prim(), *q = prim();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_flags.clear(), g_driver = Driver{};
    hl::KtHlVector *a = vec(0.2f, 0.5f, 0.5f, 0.52f, kBoundary, 0.5f, 0.5f, p);
    hl::KtHlVector *b = vec(0.5f, 0.52f, 0.8f, 0.56f, kBoundary, 0.5f, 0.5f, p);
    a->alternative = hl::hl_copy_vect(a);
    a->alternative->primitive = q;
    if (c.second_doubled) {
      b->alternative = hl::hl_copy_vect(b);
      b->alternative->primitive = q;
      b->alternative->start[2] = b->alternative->end[2] = c.second_alt_z;
    }
    for (hl::KtHlVector *v : {a, b}) {
      v->id = 1;
      v->edge = &edge_;
      hl::hl_enter_vector_into_buckets(v);
    }
    EXPECT_EQ(output(), 0u);
    EXPECT_EQ(g_flags.size(), c.chains);
  }
}

TEST_F(ChainTest, AllEdgesModeSnapsSilhouetteEndsOntoNearbyLineEnds) {
  KtPrim *p = prim(), *q = prim();
  // Away from cell borders, so that both ends share a cell.
  const float bx = 0.4013f + 3e-5f, by = 0.4513f + 2e-5f;
  for (bool all_edges : {false, true}) {
    SCOPED_TRACE(all_edges ? "all edges" : "plain");
    set(KI_CTL_HL_ALL_EDGES, ki::data_bool(all_edges));
    g_flags.clear(), g_driver = Driver{};
    add(0.2f, 0.4513f, 0.4013f, 0.4513f, kSilhouette, p);
    add(bx, by, 0.4f, 0.8f, kBoundary, q);
    EXPECT_EQ(output(), 0u);
    ASSERT_EQ(g_driver.shapes.size(), 2u);
    const std::vector<float> &end = g_driver.shapes[0].points.back();  // silhouettes go first
    EXPECT_EQ(end[0] == bx && end[1] == by, all_edges);
  }
}

TEST_F(ChainTest, ACandidateThatLeadsOnBeatsANearerDeadEnd) {
  // The ring search offers both pieces that start near V's end; the look-ahead
  // also works with the fork test, where the candidate's own end lies at the
  // continuation's start.
  KtPrim *p = prim();
  int edges[4];
  for (int k = 0; k < 4; ++k) {
    const bool continues = k % 2 == 0, fork_test = k < 2;
    set(KI_CTL_HL_AREA, ki::data_bool(!fork_test));
    SCOPED_TRACE(testing::Message() << (continues ? "the farther one continues" : "neither continues")
                                    << (fork_test ? "" : ", no fork test"));
    g_flags.clear(), g_driver = Driver{};
    auto piece = [&](int i, float x0, float y0, float x1, float y1) {
      hl::KtHlVector *v = add(x0, y0, x1, y1, kBoundary, p, i + 1);
      v->edge = &edges[i];  // pieces of different edges meet without the depth test
    };
    piece(0, 0.3f, 0.5005f, 0.5005f, 0.5005f);
    piece(1, 0.5006f, 0.5005f, 0.6f, 0.505f);  // nearer, leads nowhere
    piece(2, 0.5008f, 0.5005f, 0.7f, 0.52f);
    if (continues) piece(3, 0.7f, 0.52f, 0.9f, 0.54f);
    EXPECT_EQ(output(), 0u);
    ASSERT_EQ(g_driver.shapes.size(), 2u);
    const Shape &first = g_driver.shapes[0];
    ASSERT_EQ(first.points.size(), continues ? 4u : 3u);
    EXPECT_FLOAT_EQ(first.points[2][0], continues ? 0.7f : 0.6f) << "the far end of the piece taken";
  }
}

TEST_F(ChainTest, ATinySpurAtTheJointIsDeleted) {
  KtPrim *p = prim();
  int edges[5];
  for (bool tiny : {true, false}) {
    SCOPED_TRACE(tiny ? "within one pixel" : "longer");
    g_flags.clear(), g_driver = Driver{};
    auto piece = [&](int i, float x0, float y0, float x1, float y1) {
      hl::KtHlVector *v = add(x0, y0, x1, y1, kSilhouette, p, i + 1);
      v->edge = &edges[i];
    };
    piece(0, 0.3f, 0.5005f, 0.5005f, 0.5005f);
    // Starts inside the last piece, leaves the line and leads nowhere.
    piece(1, 0.50045f, 0.5005f, 0.50055f, tiny ? 0.5009f : 0.5035f);
    piece(2, 0.5006f, 0.5005f, 0.6f, 0.505f);
    piece(3, 0.5008f, 0.5005f, 0.7f, 0.52f);
    piece(4, 0.7f, 0.52f, 0.9f, 0.54f);
    EXPECT_EQ(output(), 0u);
    EXPECT_EQ(g_driver.shapes.size(), tiny ? 2u : 3u);
    EXPECT_EQ(total_row_count(), 0);
  }
}

// Which candidate edges the client was asked about, in order; the one at `g_refused`
// is refused, every other accepted.
inline std::vector<void *> g_asked;
inline void *g_refused = nullptr;
KtInt32 ask_in_order(KtHlDrvEdge *, KtHlDrvEdge *candidate) {
  g_asked.push_back(candidate->edge);
  return candidate->edge == g_refused ? 0 : 1;
}

TEST_F(ChainTest, ASpurIsFollowedFirstFromTheChosenVectorsFarEndIndex) {
  // V ends at (0.4, 0.5). C is reached by its end 1 and leads on into D, so it is
  // chosen by the look-ahead; W, nearer, leads from its end 0 only into Y, which the
  // client refuses. W's own continuation is then sought from its end 0 (C goes on
  // from its end 0), where Y is asked about again, and only then from its end 1,
  // where X takes it on.
  hook(KI_CB_HL_EDGE_CONNECT, ki::as_func(ask_in_order));
  KtPrim *p = prim();
  int e[6];
  auto piece = [&](int i, float x0, float y0, float x1, float y1) {
    hl::KtHlVector *v = vec(x0, y0, x1, y1, kSilhouette, 0.5f, 0.5f, p);
    v->edge = &e[i];
    v->id = i + 1;
    if (i) hl::hl_enter_vector_into_buckets(v);
    return v;
  };
  hl::KtHlVector *v = piece(0, 0.2f, 0.5f, 0.4f, 0.5f);
  hl::KtHlVector *c = piece(1, 0.6f, 0.5f, 0.4002f, 0.5f);
  piece(2, 0.6f, 0.5f, 0.8f, 0.5f);  // D
  hl::KtHlVector *w = piece(3, 0.3f, 0.3f, 0.3f, 0.2f);
  piece(4, 0.3f, 0.3f, 0.3f, 0.4f);  // Y
  piece(5, 0.3f, 0.2f, 0.3f, 0.1f);  // X
  g_refused = &e[4];
  KtHlDrvEdge primary{}, secondary{};
  hl::hl_set_drv_edge(v, &primary, &secondary);
  hl::HlCandidates list;
  ASSERT_EQ(hl::hl_add_chain_vector_to_list(list, w, 1, 1, 1e-4), 1);
  ASSERT_EQ(hl::hl_add_chain_vector_to_list(list, c, 1, 4, 2e-4), 1);
  KtInt32 connection = 1;
  int near_end = 0, far_end = 1;
  EXPECT_EQ(hl::hl_process_chain_list(v, &primary, nullptr, hl::hl_chain_tolerance(), &connection, &near_end,
                                      &far_end, list, 1, true),
            c);
  EXPECT_EQ(near_end, 1);
  EXPECT_EQ(far_end, 0);
  EXPECT_EQ(connection, 1);
  std::vector<int> asked;
  for (void *x : g_asked) asked.push_back(int(static_cast<int *>(x) - e));
  EXPECT_EQ(asked, (std::vector<int>{3, 4, 1, 2, 4, 5}));
  EXPECT_EQ(list.first->vector, w) << "W goes on, so it stays";
  hl::hl_destroy_chain_list(list);
  hl::ks_hl_destroy_vector(v);
  for (hl::KtHlVector *x : filed()) {
    hl::hl_remove_vector_from_buckets(x);
    hl::hl_dealloc_vect(x);
  }
}

TEST_F(ChainTest, DirectionTestRefusesFoldsAndTurns) {
  const float t = hl::hl_chain_tolerance();
  struct Case {
    const char *name;
    float c0[2], c1[2];
    int e;
    int want;
  } cases[] = {
      {"straight on", {0.5f, 0.5f}, {0.7f, 0.55f}, 0, 1},
      {"reached by its end", {0.7f, 0.55f}, {0.5f, 0.5f}, 1, 1},
      {"folds back", {0.5f, 0.5f}, {0.3f, 0.52f}, 0, 0},
      {"right angle", {0.5f, 0.5f}, {0.5f, 0.8f}, 0, 0},
      {"barely beyond", {0.5f, 0.5f}, {0.5f + 0.5f * t, 0.6f}, 0, 0},
  };
  hl::KtHlVector *v = vec(0.2f, 0.5f, 0.5f, 0.5f);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    hl::KtHlVector *cand = vec(c.c0[0], c.c0[1], c.c1[0], c.c1[1]);
    EXPECT_EQ(hl::hl_check_chain_direction(v, 1, cand, t, c.e), c.want);
    // The same pair walked the other way round.
    hl::KtHlVector *back = vec(0.5f, 0.5f, 0.2f, 0.5f);
    EXPECT_EQ(hl::hl_check_chain_direction(back, 0, cand, t, c.e), c.want);
    hl::ks_hl_destroy_vector(cand);
    hl::ks_hl_destroy_vector(back);
  }
  hl::ks_hl_destroy_vector(v);
}

TEST_F(ChainTest, ForkTestCountsTouchingPiecesOnce) {
  KtPrim *p = prim(), *q = prim();
  const float t = hl::hl_chain_tolerance();
  hl::KtHlVector *v = vec(0.2f, 0.5f, 0.5f, 0.5f, kBoundary, 0.5f, 0.5f, p);
  // Two pieces of another primitive on the same segment, reaching the end from
  // either side, and one more that leaves the point elsewhere.
  hl::KtHlVector *a = vec(0.5f, 0.5f, 0.5f, 0.8f, kBoundary, 0.5f, 0.5f, q);
  hl::KtHlVector *b = vec(0.5f, 0.8f, 0.5f, 0.5f, kBoundary, 0.5f, 0.5f, q);
  hl::KtHlVector *c = vec(0.5f, 0.5f, 0.8f, 0.2f, kBoundary, 0.5f, 0.5f, q);
  for (hl::KtHlVector *x : {a, b}) hl::hl_enter_vector_into_buckets(x);
  KtHlDrvEdge primary{}, secondary{};
  hl::hl_set_drv_edge(v, &primary, &secondary);
  KtInt32 col, row;
  hl::ks_hl_bucket_coord_from_vector(v, 1, &col, &row);
  hl::HlCandidates list;
  EXPECT_EQ(hl::hl_check_fork(v, 1, &primary, t, nullptr, col, row, list, false), 1);
  EXPECT_EQ(list.count, 0) << "a right angle to another primitive is not taken";
  EXPECT_EQ(v->flags & hl::kVecFork1, 0u);
  hl::hl_enter_vector_into_buckets(c);
  EXPECT_EQ(hl::hl_check_fork(v, 1, &primary, t, nullptr, col, row, list, false), 2);
  EXPECT_EQ(list.count, 0);
  EXPECT_TRUE(v->flags & hl::kVecFork1);
  EXPECT_TRUE(c->flags & hl::kVecFork0);
  EXPECT_TRUE((a->flags & hl::kVecFork0) || (b->flags & hl::kVecFork1));
  hl::ks_hl_destroy_vector(v);
}

TEST_F(ChainTest, ForkTestWithoutItsClientEdgeTakesNothing) {
  KtPrim *p = prim();
  const float t = hl::hl_chain_tolerance();
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "client edge not allocated" : "allocated");
    hl::KtHlVector *v = vec(0.2f, 0.5f, 0.5f, 0.5f, kBoundary, 0.5f, 0.5f, p);
    hl::KtHlVector *c = vec(0.5f, 0.5f, 0.7f, 0.52f, kBoundary, 0.5f, 0.5f, p);
    hl::hl_enter_vector_into_buckets(c);
    KtHlDrvEdge primary{}, secondary{};
    hl::hl_set_drv_edge(v, &primary, &secondary);
    KtInt32 col, row;
    hl::ks_hl_bucket_coord_from_vector(v, 1, &col, &row);
    hl::HlCandidates list;
    {
      FailItems failing(fail ? 1 : 0);
      EXPECT_EQ(hl::hl_check_fork(v, 1, &primary, t, nullptr, col, row, list, false), 1);
    }
    EXPECT_EQ(list.count, fail ? 0 : 1);
    EXPECT_EQ(c->flags & (hl::kVecFork0 | hl::kVecFork1), 0u) << "a lost client edge marks no fork";
    hl::hl_destroy_chain_list(list);
    hl::ks_hl_destroy_vector(v);
    hl::hl_remove_vector_from_buckets(c);
    hl::hl_dealloc_vect(c);
  }
}

// Connects only to a candidate classed as a silhouette.
KtInt32 connect_silhouettes(KtHlDrvEdge *, KtHlDrvEdge *candidate) { return (candidate->flags & 0x4) ? 1 : 0; }

TEST_F(ChainTest, ForkTestTriesTheTouchingPieceAsASilhouette) {
  hook(KI_CB_HL_EDGE_CONNECT, ki::as_func(connect_silhouettes));
  const float t = hl::hl_chain_tolerance();
  enum Beyond { kOneMore, kNothing, kFork };
  for (Beyond beyond : {kOneMore, kNothing, kFork}) {
    SCOPED_TRACE(int(beyond));
    KtPrim *p = prim(), *q = prim();
    hl::KtHlVector *v = vec(0.2f, 0.5f, 0.5f, 0.5f, kBoundary, 0.5f, 0.5f, p);
    // The touching piece lies on q, with an alternative on the chain's primitive.
    hl::KtHlVector *c = vec(0.5f, 0.5f, 0.7f, 0.52f, kBoundary, 0.5f, 0.5f, q);
    c->alternative = hl::hl_copy_vect(c);
    c->alternative->primitive = p;
    hl::hl_enter_vector_into_buckets(c);
    if (beyond != kNothing) hl::hl_enter_vector_into_buckets(vec(0.7f, 0.52f, 0.9f, 0.56f, kBoundary | 0x4, 0.5f, 0.5f, p));
    if (beyond == kFork) hl::hl_enter_vector_into_buckets(vec(0.7f, 0.52f, 0.7f, 0.9f, kBoundary | 0x4, 0.5f, 0.5f, p));
    KtHlDrvEdge primary{}, secondary{};
    hl::hl_set_drv_edge(v, &primary, &secondary);
    KtInt32 col, row;
    hl::ks_hl_bucket_coord_from_vector(v, 1, &col, &row);
    hl::HlCandidates list;
    EXPECT_EQ(hl::hl_check_fork(v, 1, &primary, t, nullptr, col, row, list, false), 1);
    EXPECT_EQ(list.count, beyond == kOneMore ? 1 : 0);
    EXPECT_EQ((c->flags & 0x4) != 0, beyond == kOneMore) << "the flip stays only when the chain goes on";
    EXPECT_EQ((v->flags & hl::kVecFork1) != 0, beyond == kFork);
    EXPECT_EQ((c->flags & hl::kVecFork0) != 0, beyond == kFork);
    hl::hl_destroy_chain_list(list);
    hl::ks_hl_destroy_vector(v);
    for (hl::KtHlVector *x : filed()) {
      hl::hl_remove_vector_from_buckets(x);
      hl::hl_dealloc_vect(x);
    }
  }
}

TEST_F(ChainTest, CandidateListKeepsOneRecordPerVectorNearestFirst) {
  hl::KtHlVector *a = vec(0, 0, 0.1f, 0), *b = vec(0, 0, 0.2f, 0);
  hl::HlCandidates list;
  EXPECT_EQ(hl::hl_add_chain_vector_to_list(list, a, 0, 4, 0.5), 1);
  EXPECT_EQ(hl::hl_add_chain_vector_to_list(list, b, 0, 4, 0.2), 1);
  EXPECT_EQ(hl::hl_add_chain_vector_to_list(list, a, 0, 4, 0.1), 0) << "same end";
  EXPECT_EQ(hl::hl_add_chain_vector_to_list(list, a, 1, 4, 0.9), 0) << "farther";
  EXPECT_EQ(hl::hl_add_chain_vector_to_list(list, a, 1, 4, 0.1), 1) << "nearer by its other end";
  ASSERT_EQ(list.count, 2);
  EXPECT_EQ(list.first->vector, a);
  EXPECT_EQ(list.first->end, 1);
  EXPECT_EQ(list.first->next->vector, b);
  hl::hl_destroy_chain_list(list);
  EXPECT_EQ(list.first, nullptr);
  hl::ks_hl_destroy_vector(a);
  hl::ks_hl_destroy_vector(b);
}

inline KtInt32 g_common_answer = 0;
KtInt32 answer_common(KtHlDrvEdge *, KtHlDrvEdge *) { return g_common_answer; }

TEST_F(ChainTest, OnlyTheSameEdgeAnswersMergeAnAlternative) {
  hook(KI_CB_HL_EDGE_COMMON, ki::as_func(answer_common));
  KtPrim *p = prim(), *q = prim();
  struct Case {
    KtInt32 answer;
    bool merged;
  } cases[] = {{0, false}, {1, true}, {2, true}, {3, false}, {-1, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answer);
    g_common_answer = c.answer;
    // A hidden piece drawn again, visible, for another primitive.
    hl::KtHlVector *a = vec(0.2f, 0.5f, 0.5f, 0.5f, KI_HL_EDGE_BOUNDARY | KI_HL_EDGE_HIDDEN, 0.5f, 0.5f, p);
    a->alternative = vec(0.2f, 0.5f, 0.5f, 0.5f, kBoundary, 0.5f, 0.5f, q);
    a->id = 1, a->alternative->id = 2;
    hl::hl_merge_common_edges(a, hl::hl_chain_tolerance());
    EXPECT_EQ(alternatives(a), c.merged ? 0 : 1);
    EXPECT_EQ((a->flags & KI_HL_EDGE_VISIBLE) != 0, c.merged) << "a merged alternative lends its visibility";
    EXPECT_TRUE(a->flags & hl::kVecMerged);
    hl::ks_hl_destroy_vector(a);
  }
}

TEST_F(ChainTest, DefaultConnectionKinds) {
  KtPrim *p = prim(), *q = prim(), *r = prim();
  auto edge = [](KtPrim *prim, KtNat32 flags) {
    KtHlDrvEdge e{};
    e.primitive = prim;
    e.flags = flags;
    return e;
  };
  struct Case {
    KtPrim *x, *x2, *l, *l2;
    KtNat32 lf;
    KtInt32 want;
  } cases[] = {
      {p, nullptr, p, nullptr, 0x2, 1}, {p, nullptr, p, nullptr, 0x8, 0}, {p, q, r, q, 0x2, 3},
      {p, q, q, nullptr, 0x2, 2},       {p, nullptr, q, p, 0x2, 4},       {p, nullptr, q, nullptr, 0x2, 0},
  };
  for (const Case &c : cases) {
    KtHlDrvEdge x = edge(c.x, 0x2 | 0x8), x2 = edge(c.x2, 0x2), l = edge(c.l, c.lf), l2 = edge(c.l2, 0x2);
    if (c.x2) x.next = &x2;
    if (c.l2) l.next = &l2;
    EXPECT_EQ(hl::ks_hl_edge_connect(&x, &l), c.want) << c.want;
  }
}

TEST_F(ChainTest, ExactChainHandsItsVectorsToTheCaller) {
  KtPrim *p = prim();
  hl::KtHlVector *seed = vec(0.4f, 0.5f, 0.5f, 0.52f, kBoundary, 0.5f, 0.5f, p);
  for (hl::KtHlVector *v : {vec(0.5f, 0.52f, 0.6f, 0.56f, kBoundary, 0.5f, 0.5f, p),
                            vec(0.3f, 0.46f, 0.4f, 0.5f, kBoundary, 0.5f, 0.5f, p),
                            vec(0.9f, 0.9f, 0.95f, 0.9f, kBoundary, 0.5f, 0.5f, p)})
    hl::hl_enter_vector_into_buckets(v);
  hl::KtHlVector *first = nullptr;
  KtNat32 count = 0;
  ASSERT_EQ(hl::ks_hl_exact_chain(seed, hl::hl_chain_tolerance(), &first, &count), 0u);
  ASSERT_EQ(count, 3u);
  EXPECT_FLOAT_EQ(first->start[0], 0.3f);
  EXPECT_EQ(first->next, seed);
  EXPECT_EQ(total_row_count(), 2) << "only the unrelated vector stays filed";
  EXPECT_EQ(hl::chains().count, 0u);
  hl::ks_hl_destroy_vector_chain(first);
}

TEST_F(ChainTest, EmptyGridOutputsNothing) {
  EXPECT_EQ(output(), 0u);
  EXPECT_TRUE(g_driver.shapes.empty());
}

TEST_F(ChainTest, RedundantChainsOnlyAdvanceTheProgress) {
  KtPrim *p = prim();
  set(KI_CTL_HL_DROP_REDUNDANT, ki::data_bool(1));
  add(0.2f, 0.2f, 0.2004f, 0.2006f, kBoundary, p);  // within one pixel
  add(0.5f, 0.5f, 0.6f, 0.5f, kBoundary, p);
  EXPECT_EQ(output(), 0u);
  EXPECT_EQ(g_driver.shapes.size(), 1u);
  EXPECT_EQ(total_row_count(), 0);
}

TEST_F(ChainTest, SeedWithoutItsStackEndsTheOutput) {
  KtPrim *p = prim();
  add(0.2f, 0.2f, 0.4f, 0.3f, kBoundary, p);
  add(0.6f, 0.6f, 0.8f, 0.7f, kBoundary, p);
  {
    FailItems fail(1);
    EXPECT_EQ(output(), KI_STATUS_NO_MEMORY);
  }
  EXPECT_TRUE(g_driver.shapes.empty());
  // The seed is gone; the other vector waits for the store's clean-up.
  EXPECT_EQ(total_row_count(), 2);
}

}  // namespace
