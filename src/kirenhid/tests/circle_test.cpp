// Circles and arcs: pieces placed on a circle joined into arcs, full circles
// recognised, coincident ones drawn once.

#include <cmath>
#include <random>

#include "store_support.h"

namespace {

using namespace hltest;

constexpr double kPi = 3.14159265358979323846;
constexpr float kCx = 0.5f, kCy = 0.5f, kR = 0.2f;
constexpr KtNat32 kVisible = KI_HL_EDGE_BOUNDARY | KI_HL_EDGE_VISIBLE;

inline KtInt32 g_hook_answer = 1;
KtInt32 on_the_circle(KtHlCircleQuery *q) {
  q->circle[0] = kCx, q->circle[1] = kCy, q->circle[2] = 0.5f, q->circle[3] = 1.0f;
  q->radius = kR;
  return g_hook_answer;
}

class CircleTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    start();
  }
  // Pieces of the circle from angle a0 to a1 (radians), eight to a quarter, each
  // running clockwise when cw is set; added in a shuffled order.
  std::vector<hl::KtHlVector *> pieces(double a0, double a1, bool cw, KtPrim *p, KtNat32 flags = kVisible,
                                       float kCx = 0.5f, float z = 0.5f) {
    std::vector<hl::KtHlVector *> out;
    const int n = int(std::lround((a1 - a0) / (kPi / 16)));
    for (int i = 0; i < n; ++i) {
      const double u = a0 + (a1 - a0) * i / n, w = a0 + (a1 - a0) * (i + 1) / n;
      float x0 = float(kCx + kR * std::cos(u)), y0 = float(kCy + kR * std::sin(u));
      float x1 = float(kCx + kR * std::cos(w)), y1 = float(kCy + kR * std::sin(w));
      if (cw) std::swap(x0, x1), std::swap(y0, y1);
      hl::KtHlVector *v = vec(x0, y0, x1, y1, flags, z, z, p);
      v->id = 1;
      out.push_back(v);
    }
    std::shuffle(out.begin(), out.end(), std::mt19937(7));
    return out;
  }
  static void add(const std::vector<hl::KtHlVector *> &vs, float cx = kCx) {
    const KtFloat centre[4] = {cx, kCy, 0.5f, 1.0f};
    for (hl::KtHlVector *v : vs) ASSERT_EQ(hl::ks_hl_add_circular(v, centre, kR), 0u);
  }
  static double angle_of(const std::vector<float> &p) {
    double a = std::atan2(p[1] - kCy, p[0] - kCx);
    return a < 0 ? a + 2 * kPi : a;
  }
  // The turn that the drawn arcs and circles cover together.
  static double drawn_turn() {
    double sum = 0;
    for (const Shape &s : g_driver.shapes) {
      if (s.type == 0x2004) {
        sum += 2 * kPi;
        continue;
      }
      double len = angle_of(s.points[2]) - angle_of(s.points[1]);
      if (len <= 0) len += 2 * kPi;
      sum += len;
    }
    return sum;
  }
};

// The records of each stack that went out: primitive and flags of its client edges.
struct StackEdge {
  KtPrim *primitive;
  KtNat32 flags;
};
inline std::vector<std::vector<StackEdge>> g_stacks;
KtStatus record_stack_edges(KtHlDrvEdge *edges) {
  g_stacks.emplace_back();
  for (KtHlDrvEdge *e = edges; e; e = e->next) g_stacks.back().push_back({e->primitive, e->flags});
  return 0;
}
inline KtPrim *g_preferred = nullptr;
KtInt32 prefer(KtHlDrvEdge *a, KtHlDrvEdge *) { return a->primitive == g_preferred; }
inline KtInt32 g_common_answer = 0;
KtInt32 common(KtHlDrvEdge *, KtHlDrvEdge *) { return g_common_answer; }

TEST_F(CircleTest, PointAngleAgreesWithAtan2) {
  const KtFloat c[4] = {0.3f, 0.6f, 0, 1};
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> turn(0, 2 * kPi);
  std::vector<double> angles = {0, kPi / 2, kPi, 3 * kPi / 2, 1e-3, 2 * kPi - 1e-3};
  for (int i = 0; i < 200; ++i) angles.push_back(turn(rng));
  for (double a : angles) {
    const KtFloat p[4] = {KtFloat(c[0] + 0.25 * std::cos(a)), KtFloat(c[1] + 0.25 * std::sin(a)), 0, 1};
    double want = std::atan2(double(p[1] - c[1]), double(p[0] - c[0]));
    if (want < 0) want += 2 * kPi;
    double got = hl::hl_point_angle(c, p, 0.25);
    double diff = std::fabs(got - want);
    diff = std::min(diff, 2 * kPi - diff);
    EXPECT_LT(diff, 1e-5) << a;
    EXPECT_GE(got, 0.0);
    EXPECT_LT(got, 2 * kPi);
  }
}

TEST_F(CircleTest, QuartersMakeACircleOrAnArcStoredCounterClockwise) {
  struct Case {
    double a1;
    bool cw;
    KtBitfield type;
  } cases[] = {
      {2 * kPi, false, 0x2004}, {2 * kPi, true, 0x2004}, {1.5 * kPi, false, 0x8004}, {1.5 * kPi, true, 0x8004},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.a1 << (c.cw ? " clockwise" : ""));
    g_driver = Driver{};
    KtPrim *p = prim();
    add(pieces(0, c.a1, c.cw, p));
    EXPECT_EQ(hl::ks_hl_output_circular(), 0u);
    ASSERT_EQ(g_driver.shapes.size(), 1u);
    const Shape &s = g_driver.shapes[0];
    EXPECT_EQ(s.type, c.type);
    EXPECT_NEAR(s.points[0][0], kCx, 1e-6);
    EXPECT_NEAR(s.points.back()[0], kR, 1e-6);
    if (c.type == 0x8004) {
      EXPECT_NEAR(angle_of(s.points[1]), 0.0, 1e-4);
      EXPECT_NEAR(angle_of(s.points[2]), 1.5 * kPi, 1e-4);
    }
  }
}

TEST_F(CircleTest, PiecesThatGoRoundWithoutMeetingInDepthStillDrawTheirTurn) {
  // A boundary turn that climbs in depth, like a helix seen along its axis: the
  // last piece ends over the first one's start but not at its depth, so the pieces
  // make no closed circle; they still cover the whole turn.
  KtPrim *p = prim();
  constexpr int n = 32;
  std::vector<hl::KtHlVector *> turn;
  for (int i = 0; i < n; ++i) {
    const double u = 2 * kPi * i / n, w = 2 * kPi * (i + 1) / n;
    hl::KtHlVector *v = vec(float(kCx + kR * std::cos(u)), float(kCy + kR * std::sin(u)), float(kCx + kR * std::cos(w)),
                            float(kCy + kR * std::sin(w)), kVisible, 0.4f + 0.01f * i / n, 0.4f + 0.01f * (i + 1) / n, p);
    v->id = 1;
    turn.push_back(v);
  }
  std::shuffle(turn.begin(), turn.end(), std::mt19937(5));
  add(turn);
  EXPECT_EQ(hl::ks_hl_output_circular(), 0u);
  ASSERT_EQ(g_driver.shapes.size(), 1u);
  EXPECT_NEAR(drawn_turn(), 2 * kPi, 1e-4);
}

TEST_F(CircleTest, HookPlacesCandidatesOnCircles) {
  hook(KI_CB_HL_CIRCLE_CANDIDATE, ki::as_func(on_the_circle));
  set(KI_CTL_HL_PARAMETRIC, ki::data_bool(1));
  for (KtInt32 answer : {1, 0}) {
    SCOPED_TRACE(answer);
    g_driver = Driver{};
    g_hook_answer = answer;
    std::vector<hl::KtHlVector *> vs = pieces(0, 2 * kPi, false, prim(), kVisible | hl::kVecCircle);
    for (size_t i = 0; i + 1 < vs.size(); ++i) vs[i]->next = vs[i + 1];
    ASSERT_EQ(hl::ks_hl_add_vector_list(vs[0]), 0u);
    EXPECT_EQ(hl::ks_hl_output_hidpp(), 0u);
    ASSERT_FALSE(g_driver.shapes.empty());
    if (answer) {
      // Circles go without a parameter descriptor (no 0x1000 in the type).
      ASSERT_EQ(g_driver.shapes.size(), 1u);
      EXPECT_EQ(g_driver.shapes[0].type, 0x2004u);
    } else {
      EXPECT_EQ(g_driver.shapes[0].type & 0xA00Fu, 0x0004u) << "refused: chained as lines";
    }
  }
}

TEST_F(CircleTest, WhatIsNotDrawn) {
  const KtFloat centre[4] = {kCx, kCy, 0.5f, 1.0f};
  const float tiny = 0.01f * hl::hl_tolerance();
  EXPECT_EQ(hl::ks_hl_add_circular(vec(0.7f, 0.5f, 0.7f + tiny, 0.5f + tiny), centre, kR), 0u);
  EXPECT_EQ(hl::ks_hl_output_circular(), 0u);
  EXPECT_TRUE(g_driver.shapes.empty()) << "a piece under the size bound";

  add(pieces(0, kPi, false, prim(), KI_HL_EDGE_BOUNDARY | KI_HL_EDGE_HIDDEN));
  EXPECT_EQ(hl::ks_hl_output_circular(), 0u);
  EXPECT_TRUE(g_driver.shapes.empty()) << "hidden arcs while hidden lines are not drawn";
  set(KI_CTL_HL_OUTPUT_EDGES, ki::data_bits(0x9));
  add(pieces(0, kPi, false, prim(), KI_HL_EDGE_BOUNDARY | KI_HL_EDGE_HIDDEN));
  EXPECT_EQ(hl::ks_hl_output_circular(), 0u);
  EXPECT_EQ(g_driver.shapes.size(), 1u);
}

TEST_F(CircleTest, CoincidentCirclesOfTwoPrimitivesAreDrawnOnce) {
  add(pieces(0, 2 * kPi, false, prim()));
  add(pieces(0, 2 * kPi, true, prim(), KI_HL_EDGE_BOUNDARY | KI_HL_EDGE_HIDDEN));
  EXPECT_EQ(hl::ks_hl_output_circular(), 0u);
  ASSERT_EQ(g_driver.shapes.size(), 1u);
  EXPECT_EQ(g_driver.shapes[0].type, 0x2004u);
}

TEST_F(CircleTest, ArcsThatMeetJoinAndMayCloseTheCircle) {
  struct Case {
    double a1, a2;
    KtBitfield type;
  } cases[] = {{kPi / 2, kPi, 0x8004}, {kPi, 2 * kPi, 0x2004}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.a2);
    g_driver = Driver{};
    KtPrim *p = prim();
    std::vector<hl::KtHlVector *> first = pieces(0, c.a1, false, p), second = pieces(c.a1, c.a2, true, p);
    for (hl::KtHlVector *v : second) v->id = 2;  // two records of one primitive
    add(first);
    add(second);
    EXPECT_EQ(hl::ks_hl_output_circular(), 0u);
    ASSERT_EQ(g_driver.shapes.size(), 1u);
    const Shape &s = g_driver.shapes[0];
    EXPECT_EQ(s.type, c.type);
    if (c.type == 0x8004) {
      EXPECT_NEAR(angle_of(s.points[1]), 0.0, 1e-4);
      EXPECT_NEAR(angle_of(s.points[2]), kPi, 1e-4);
    }
  }
}

TEST_F(CircleTest, CrossingsLieOnBothCircles) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> pos(0.2f, 0.8f), rad(0.05f, 0.4f);
  int crossing = 0;
  for (int i = 0; i < 500; ++i) {
    const KtFloat f[4] = {pos(rng), pos(rng), 0, 1}, g[4] = {pos(rng), pos(rng), 0, 1};
    const double rf = rad(rng), rg = rad(rng);
    KtFloat x[2][4];
    if (hl::hl_circle_crossings(f, rf, g, rg, hl::hl_tolerance(), x) != 2) continue;
    ++crossing;
    for (const KtFloat *p : x) {
      EXPECT_NEAR(std::hypot(double(p[0] - f[0]), double(p[1] - f[1])), rf, 1e-6);
      EXPECT_NEAR(std::hypot(double(p[0] - g[0]), double(p[1] - g[1])), rg, 1e-6);
    }
  }
  EXPECT_GT(crossing, 100);
  // Tangent and concentric circles do not cross.
  const KtFloat a[4] = {0.3f, 0.5f, 0, 1}, b[4] = {0.7f, 0.5f, 0, 1};
  KtFloat x[2][4];
  EXPECT_EQ(hl::hl_circle_crossings(a, 0.2, b, 0.2, hl::hl_tolerance(), x), 0);
  EXPECT_EQ(hl::hl_circle_crossings(a, 0.2, a, 0.1, hl::hl_tolerance(), x), 0);
}

TEST_F(CircleTest, ArcsOfDifferentCirclesAreCutWhereTheyCross) {
  // Arcs round (0.4, 0.5) over [0, pi/2] and round (0.6, 0.5) over [pi/2, pi], both of
  // radius 0.2: they cross at (0.5, 0.5 + 0.1 sqrt 3), at 60 and 120 degrees.
  add(pieces(0, kPi / 2, false, prim(), kVisible, 0.4f), 0.4f);
  add(pieces(kPi / 2, kPi, false, prim(), kVisible, 0.6f), 0.6f);
  EXPECT_EQ(hl::ks_hl_output_circular(), 0u);
  ASSERT_EQ(g_driver.shapes.size(), 4u);
  int at_crossing = 0;
  for (const Shape &s : g_driver.shapes) {
    EXPECT_EQ(s.type, 0x8004u);
    for (int i : {1, 2})
      at_crossing += std::hypot(s.points[i][0] - 0.5, s.points[i][1] - (0.5 + 0.1 * std::sqrt(3.0))) < 1e-5;
  }
  EXPECT_EQ(at_crossing, 4) << "each arc has one end at the crossing";
}

inline std::vector<int> g_stack_sizes;
KtStatus record_stack(KtHlDrvEdge *edges) {
  int n = 0;
  for (KtHlDrvEdge *e = edges; e; e = e->next) ++n;
  g_stack_sizes.push_back(n);
  return 0;
}

TEST_F(CircleTest, ACircleTwiceOverIsOneRecordOfItsStack) {
  // In all-edges mode the geometry hook sees each stack's client edges.
  set(KI_CTL_HL_ALL_EDGES, ki::data_bool(1));
  hook(KI_CB_HL_GEOMETRY, ki::as_func(record_stack));
  struct Case {
    bool same_primitive;
    int records;
  } cases[] = {{true, 1}, {false, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.same_primitive ? "same primitive and id" : "two primitives");
    g_driver = Driver{};
    g_stack_sizes.clear();
    KtPrim *p = prim(), *q = c.same_primitive ? p : prim();
    add(pieces(0, 2 * kPi, false, p, KI_HL_EDGE_BOUNDARY | KI_HL_EDGE_HIDDEN));
    add(pieces(0, 2 * kPi, true, q));
    EXPECT_EQ(hl::ks_hl_output_circular(), 0u);
    ASSERT_EQ(g_driver.shapes.size(), 1u);
    EXPECT_EQ(g_stack_sizes, std::vector<int>{c.records});
    EXPECT_TRUE(hl::state().last_flags & KI_HL_EDGE_VISIBLE) << "visible when either was";
  }
}

TEST_F(CircleTest, OverlappingArcsOfCoincidentCirclesAreDrawnOnce) {
  struct Case {
    const char *what;
    double a0, a1, b0, b1;
    bool two_primitives;
    KtNat32 second_flags;
    size_t shapes;
    double turn;
  } cases[] = {
      // [0, pi] and [pi/2, 3pi/2]: the common quarter is one stack of two records.
      {"two primitives", 0, kPi, kPi / 2, 1.5 * kPi, true, kVisible, 3, 1.5 * kPi},
      // A circle and an arc across the seam: the arc's part is one stack of two, the
      // rest of the circle another.
      {"across the seam", 0, 2 * kPi, 1.5 * kPi, 2.5 * kPi, true, kVisible, 2, 2 * kPi},
      // [0, pi] and [pi/2, pi] of one primitive: cut at pi/2, the common part one stack.
      {"one primitive", 0, kPi, kPi / 2, kPi, false, kVisible, 2, kPi},
      // Marked 0x10, the shorter arc goes into the longer one.
      {"one primitive, inner arc marked", 0, kPi, kPi / 2, kPi, false, kVisible | hl::kVecTieWins, 1, kPi},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_driver = Driver{};
    KtPrim *p = prim(), *q = c.two_primitives ? prim() : p;
    add(pieces(c.a0, c.a1, false, p));
    std::vector<hl::KtHlVector *> second = pieces(c.b0, c.b1, c.two_primitives, q, c.second_flags);
    for (hl::KtHlVector *v : second) v->id = 2;
    add(second);
    EXPECT_EQ(hl::ks_hl_output_circular(), 0u);
    EXPECT_EQ(g_driver.shapes.size(), c.shapes);
    EXPECT_NEAR(drawn_turn(), c.turn, 1e-4) << "no part drawn twice";
  }
}

TEST_F(CircleTest, TheDrawnRecordIsTheOneOfHighestPriority) {
  set(KI_CTL_HL_ALL_EDGES, ki::data_bool(1));
  hook(KI_CB_HL_GEOMETRY, ki::as_func(record_stack_edges));
  struct Case {
    const char *what;
    float zp, zq;
    bool hook_prefers_p;
    bool p_drawn, other_hidden;
  } cases[] = {
      {"the nearer one by default", 0.5f, 0.3f, false, false, false},
      {"the one the client prefers, the other at its depth hidden", 0.5f, 0.5f, true, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_driver = Driver{};
    g_stacks.clear();
    KtPrim *p = prim(), *q = prim();
    g_preferred = p;
    if (c.hook_prefers_p) hook(KI_CB_HL_EDGE_PRIORITY, ki::as_func(prefer));
    add(pieces(0, 2 * kPi, false, p, kVisible, kCx, c.zp));
    add(pieces(0, 2 * kPi, true, q, kVisible, kCx, c.zq));
    EXPECT_EQ(hl::ks_hl_output_circular(), 0u);
    KsCallBackSet(KI_CB_HL_EDGE_PRIORITY, nullptr);
    ASSERT_EQ(g_stacks.size(), 1u);
    ASSERT_EQ(g_stacks[0].size(), 2u);
    EXPECT_EQ(g_stacks[0][0].primitive, c.p_drawn ? p : q);
    EXPECT_EQ((g_stacks[0][1].flags & KI_HL_EDGE_HIDDEN) != 0, c.other_hidden);
    EXPECT_EQ((g_stacks[0][1].flags & KI_HL_EDGE_VISIBLE) != 0, !c.other_hidden);
  }
}

TEST_F(CircleTest, TheEdgeCommonHookMergesRecordsOfAStack) {
  set(KI_CTL_HL_ALL_EDGES, ki::data_bool(1));
  hook(KI_CB_HL_GEOMETRY, ki::as_func(record_stack_edges));
  hook(KI_CB_HL_EDGE_COMMON, ki::as_func(common));
  for (KtInt32 answer : {0, 1, 2}) {
    SCOPED_TRACE(answer);
    g_driver = Driver{};
    g_stacks.clear();
    g_common_answer = answer;
    KtPrim *p = prim(), *q = prim();
    // P is nearer, so it heads the stack; Q is hidden.
    add(pieces(0, 2 * kPi, false, p, kVisible, kCx, 0.3f));
    add(pieces(0, 2 * kPi, false, q, KI_HL_EDGE_BOUNDARY | KI_HL_EDGE_HIDDEN, kCx, 0.5f));
    EXPECT_EQ(hl::ks_hl_output_circular(), 0u);
    ASSERT_EQ(g_stacks.size(), 1u);
    std::vector<KtPrim *> kept;
    for (const StackEdge &e : g_stacks[0]) kept.push_back(e.primitive);
    const std::vector<KtPrim *> want = answer == 0 ? std::vector<KtPrim *>{p, q}
                                       : answer == 1 ? std::vector<KtPrim *>{p}
                                                     : std::vector<KtPrim *>{q};
    EXPECT_EQ(kept, want);
    EXPECT_TRUE(g_stacks[0][0].flags & KI_HL_EDGE_VISIBLE) << "the survivor is visible when either was";
  }
  KsCallBackSet(KI_CB_HL_EDGE_COMMON, nullptr);
}

TEST_F(CircleTest, APieceRunningBackwardsEndsTheArc) {
  // An eighth of the circle counter-clockwise, then two pieces that go on along the
  // last piece's way in y but turn back round the centre.
  KtPrim *p = prim();
  const float x = float(kCx + kR * std::cos(kPi / 4)), y = float(kCy + kR * std::sin(kPi / 4));
  std::vector<hl::KtHlVector *> back = {vec(x, y, x + 0.02f, y + 0.004f, kVisible, 0.5f, 0.5f, p),
                                        vec(x + 0.02f, y + 0.004f, x + 0.04f, y + 0.008f, kVisible, 0.5f, 0.5f, p)};
  for (hl::KtHlVector *v : back) v->id = 1;
  add(back);
  add(pieces(0, kPi / 4, false, p));  // added last, one of these starts the arc
  EXPECT_EQ(hl::ks_hl_output_circular(), 0u);
  // The arc ends with the first piece that turns back; the second one forms a record
  // of its own, which lies on the arc and goes into it.
  ASSERT_EQ(g_driver.shapes.size(), 1u);
  const double turned = std::atan2(y + 0.004f - kCy, x + 0.02f - kCx);
  EXPECT_NEAR(angle_of(g_driver.shapes[0].points[1]), 0.0, 1e-4);
  EXPECT_NEAR(angle_of(g_driver.shapes[0].points[2]), turned, 1e-4);
}

TEST_F(CircleTest, ArcEndsPullNearbyVectorEnds) {
  constexpr KtNat32 kLit = KI_HL_EDGE_SILHOUETTE | KI_HL_EDGE_VISIBLE;
  struct Case {
    const char *what;
    KtNat32 arc_flags, neighbour_flags;
    float dx;
    int answer;
    bool moved;
  } cases[] = {
      {"a visible silhouette pulls a visible boundary end", kLit, kVisible, 3e-5f, 1, true},
      {"a hidden silhouette finds it but moves nothing", KI_HL_EDGE_SILHOUETTE | KI_HL_EDGE_HIDDEN, kVisible, 3e-5f,
       1, false},
      {"a hidden neighbour is not pulled", kLit, KI_HL_EDGE_BOUNDARY | KI_HL_EDGE_HIDDEN, 3e-5f, 0, false},
      {"nothing near", kLit, kVisible, 0.2f, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    hl::KtHlVector arc{};
    arc.flags = c.arc_flags;
    const float a[4] = {0.3f, 0.3f, 0.5f, 1}, b[4] = {0.5f, 0.3f, 0.5f, 1};
    std::copy(a, a + 4, arc.start);
    std::copy(b, b + 4, arc.end);
    hl::KtHlVector *n = vec(0.5f + c.dx, 0.3f + c.dx, 0.5f + c.dx, 0.6f, c.neighbour_flags, 0.5f, 0.5f, prim());
    ASSERT_EQ(hl::ks_hl_add_vector(n), 0u);
    EXPECT_EQ(hl::ks_hl_check_circle_arc(&arc, 1), c.answer);
    EXPECT_EQ(n->start[0] == 0.5f && n->start[1] == 0.3f, c.moved);
    hl::hl_remove_vector_from_buckets(n);
    hl::hl_dealloc_vect(n);
  }
  // At output, the ends of an arc pull the end of a vector lying there.
  hl::KtHlVector *n = vec(0.7f + 3e-5f, 0.5f - 2e-5f, 0.8f, 0.4f, kVisible, 0.5f, 0.5f, prim());
  ASSERT_EQ(hl::ks_hl_add_vector(n), 0u);
  add(pieces(0, kPi / 2, false, prim(), kLit));
  EXPECT_EQ(hl::ks_hl_output_circular(), 0u);
  ASSERT_EQ(g_driver.shapes.size(), 1u);
  EXPECT_FLOAT_EQ(n->start[0], g_driver.shapes[0].points[1][0]);
  EXPECT_FLOAT_EQ(n->start[1], g_driver.shapes[0].points[1][1]);
}

KtInt32 same_silhouette(KtHlDrvEdge *x, KtHlDrvEdge *l) {
  return (x->flags & KI_HL_EDGE_SILHOUETTE) == (l->flags & KI_HL_EDGE_SILHOUETTE);
}
KtInt32 keep_head(KtHlDrvEdge *, KtHlDrvEdge *) { return 1; }

TEST_F(CircleTest, AnArcJoinsWithItsSilhouetteFlippedWhenItLeadsOn) {
  // Silhouette quarters [0, pi/2] and [pi, 3pi/2] with a plain one between; the client
  // connects pieces of the same silhouette state only.
  constexpr KtNat32 kLit = KI_HL_EDGE_SILHOUETTE | KI_HL_EDGE_VISIBLE;
  hook(KI_CB_HL_EDGE_CONNECT, ki::as_func(same_silhouette));
  hook(KI_CB_HL_EDGE_PRIORITY, ki::as_func(keep_head));
  struct Case {
    bool third;
    int circles;  // coincident circles of as many primitives: the records of each stack
    size_t shapes;
    double turn;
  } cases[] = {{true, 1, 1, 1.5 * kPi}, {false, 1, 2, kPi}, {true, 65, 1, 1.5 * kPi}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.third ? "the middle arc leads on" : "the middle arc is the last") << ", "
                                    << c.circles << " circles");
    g_driver = Driver{};
    for (int k = 0; k < c.circles; ++k) {
      add(pieces(0, kPi / 2, false, prim(), kLit));
      add(pieces(kPi / 2, kPi, false, prim(), KI_HL_EDGE_VISIBLE));
      if (c.third) add(pieces(kPi, 1.5 * kPi, false, prim(), kLit));
    }
    EXPECT_EQ(hl::ks_hl_output_circular(), 0u);
    EXPECT_EQ(g_driver.shapes.size(), c.shapes);
    EXPECT_NEAR(drawn_turn(), c.turn, 1e-4);
  }
  KsCallBackSet(KI_CB_HL_EDGE_CONNECT, nullptr);
  KsCallBackSet(KI_CB_HL_EDGE_PRIORITY, nullptr);
}

TEST_F(CircleTest, LifecycleAndFailures) {
  EXPECT_EQ(hl::ks_hl_init_circular(), KI_STATUS_FAIL);
  EXPECT_EQ(hl::ks_hl_reset_circular(), 0u);
  const KtFloat centre[4] = {kCx, kCy, 0.5f, 1.0f};
  hl::KtHlVector *v = vec(0.7f, 0.5f, 0.69f, 0.56f);
  {
    FailItems fail(1);
    EXPECT_EQ(hl::ks_hl_add_circular(v, centre, kR), KI_STATUS_NO_MEMORY);
  }
  // Cuts and stacks that cannot be allocated during output leave the arcs as they
  // are: something is still drawn and nothing is lost.
  for (std::uint64_t nth : {1u, 2u, 3u, 5u}) {
    SCOPED_TRACE(nth);
    g_driver = Driver{};
    add(pieces(0, kPi, false, prim()));
    add(pieces(kPi / 2, 1.5 * kPi, true, prim()));
    {
      FailItems fail(nth);
      hl::ks_hl_output_circular();
    }
    EXPECT_FALSE(g_driver.shapes.empty());
  }
  add(pieces(0, kPi, false, prim()));
  EXPECT_EQ(hl::ks_hl_term_circular(), 0u) << "frees the pieces still held";
  EXPECT_EQ(hl::ks_hl_term_circular(), KI_STATUS_FAIL);
  EXPECT_EQ(hl::ks_hl_output_circular(), KI_STATUS_FAIL);
}

}  // namespace
