// The quad tree and its subdivision, driven by decision words: the orientation of
// a root, the layouts of every method, destruction and the client vertices it
// gives back, walks over quads, side vertices and round a vertex, the sharing of
// boundary vertices, the 2:1 restriction, closed domains, alignment with a
// neighbouring tree, and subdivision while memory runs out.

#include <array>
#include <cmath>
#include <string>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "fa_test.h"
#include "ki_fake_module.h"
#include "ki_fault.hpp"

namespace {

using namespace fatest;
using ki::fault::Site;

struct Pt {
  double u, v;
};

// Every client vertex made, and how often each was destroyed.
struct Clients {
  std::vector<Pt *> made;
  std::map<void *, int> destroyed;
  Pt *make(double u, double v) {
    made.push_back(new Pt{u, v});
    return made.back();
  }
  ~Clients() {
    for (Pt *p : made)
      if (!destroyed.count(p)) delete p;
  }
};
Clients *g_clients = nullptr;

void *split_mid(void *a, void *b) {
  auto *p = static_cast<Pt *>(a), *q = static_cast<Pt *>(b);
  return g_clients->make((p->u + q->u) / 2, (p->v + q->v) / 2);
}
void destroy_client(void *v) {
  if (g_clients->destroyed[v]++ == 0) delete static_cast<Pt *>(v);
}

// The decision of the running test.
std::function<KtNat8(KsQuad *, KsQuad *)> g_decide;
KtNat8 decide(KsQuad *q, KsQuad *parent) { return g_decide(q, parent); }

Pt corner(KsQuad *q, int i) {
  void *c[4];
  KsGetQuadCorners(q, c);
  return *static_cast<Pt *>(c[i]);
}

void leaves(KsQuad *q, std::vector<KsQuad *> &out) {
  if (KsLeafQuad(q)) {
    out.push_back(q);
    return;
  }
  for (int i = 0; i < q->children; ++i) leaves(q->child[i], out);
}

// The shape of an edge's tree of halves, as a string ("()" a leaf).
std::string shape(const KsQuadEdge *e) {
  if (!e->half[0]) return "()";
  return "(" + shape(e->half[0]) + shape(e->half[1]) + ")";
}

struct Quads : ::testing::Test {
  Kernel k;
  Clients clients;
  KsQuad *root = nullptr;
  void SetUp() override {
    ASSERT_EQ(k.start_status, 0u);
    g_clients = &clients;
    root = make_root(0, 1, 0, 1);
    ASSERT_NE(root, nullptr);
  }
  void TearDown() override {
    if (root) {
      EXPECT_EQ(KsQuadDestroy(root, destroy_client, nullptr), 0u);
    }
    g_clients = nullptr;
    g_decide = nullptr;
  }
  KsQuad *make_root(double u0, double u1, double v0, double v1) {
    void *c[4] = {clients.make(u0, v0), clients.make(u1, v0), clients.make(u1, v1), clients.make(u0, v1)};
    return KsRootQuadCreate(c);
  }
  void subdivide(KtInt32 restriction, KtInt32 levels, std::function<KtNat8(KsQuad *, KsQuad *)> d, KsQuad *q = nullptr) {
    g_decide = std::move(d);
    ASSERT_EQ(KsSubdivideQuad(q ? q : root, restriction, levels, decide, split_mid, nullptr), 1u);
  }
  void uniform(int levels) {
    subdivide(1, -levels, [](KsQuad *, KsQuad *) -> KtNat8 { return fa::kQuadFourWay; });
  }
};

// No leaf's side lies two levels inside the side of the leaf across it.
void expect_two_to_one(KsQuad *root) {
  std::vector<KsQuad *> all;
  leaves(root, all);
  for (KsQuad *q : all)
    for (int k = 0; k < 4; ++k) {
      KsQuadEdge *e = q->side[k];
      ASSERT_NE(e, nullptr);
      KsQuad *n = k < 2 ? e->right : e->left;
      if (!n || !KsLeafQuad(n)) continue;
      EXPECT_LE(KsRelativeQuadEdgeDepth(e, KsQuadFindEdge(n, (k + 2) % 4)), 1);
    }
}

double area(KsQuad *q) {
  const Pt a = corner(q, 0), c = corner(q, 2);
  return (c.u - a.u) * (c.v - a.v);
}

TEST_F(Quads, ANewRootRunsCounterClockwiseWithEveryEdgeInIncreasingParameter) {
  const Pt expect[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(corner(root, i).u, expect[i].u) << i;
    EXPECT_EQ(corner(root, i).v, expect[i].v) << i;
  }
  EXPECT_EQ(root->side[0]->left, root);
  EXPECT_EQ(root->side[1]->left, root);
  EXPECT_EQ(root->side[2]->right, root);
  EXPECT_EQ(root->side[3]->right, root);
  EXPECT_EQ(KsFindBoundaryEdges(root), 15u);
  EXPECT_TRUE(KsRootQuad(root));
  EXPECT_TRUE(KsLeafQuad(root));
  EXPECT_EQ(KsGetQuadSubdivisionMethod(root), 16u);
  EXPECT_EQ(KsCurrentQuadLevel(root), 0);
  EXPECT_EQ(KsCurrentQuadLevel(nullptr), -2);
  EXPECT_EQ(KsGetNumberOfQuadChildren(nullptr), -1);
  EXPECT_EQ(root->side[0]->start->uses, 2u);  // each corner is on two sides

  uniform(2);
  std::vector<KsQuad *> all;
  leaves(root, all);
  ASSERT_EQ(all.size(), 16u);
  int inner = 0;
  for (KsQuad *q : all) {
    EXPECT_EQ(KsCurrentQuadLevel(q), 2);
    if (KsFindBoundaryEdges(q) == 0) ++inner;
    EXPECT_EQ(KsBoundaryQuad(q) != 0, KsFindBoundaryEdges(q) != 0);
  }
  EXPECT_EQ(inner, 4);
}

TEST_F(Quads, EveryMethodMakesItsChildLayoutAndFindsItsSides) {
  // Children in slot order as rectangles u0, u1, v0, v1.
  const struct {
    KtNat8 method;
    std::vector<std::array<double, 4>> children;
  } rows[] = {
      {21, {{0, .5, 0, 1}, {.5, 1, 0, 1}}},
      {26, {{0, 1, 0, .5}, {0, 1, .5, 1}}},
      {31, {{0, .5, 0, .5}, {.5, 1, 0, .5}, {.5, 1, .5, 1}, {0, .5, .5, 1}}},
      {23, {{0, .5, 0, 1}, {.5, 1, 0, .5}, {.5, 1, .5, 1}}},
      {29, {{0, .5, 0, .5}, {.5, 1, 0, 1}, {0, .5, .5, 1}}},
      {27, {{0, .5, 0, .5}, {.5, 1, 0, .5}, {0, 1, .5, 1}}},
      {30, {{0, 1, 0, .5}, {.5, 1, .5, 1}, {0, .5, .5, 1}}},
  };
  for (const auto &r : rows) {
    KsQuad *q = make_root(0, 1, 0, 1);
    const KtNat8 m = r.method;
    subdivide(1, -1, [m](KsQuad *, KsQuad *) { return m; }, q);
    EXPECT_EQ(KsGetQuadSubdivisionMethod(q), m);
    ASSERT_EQ(KsGetNumberOfQuadChildren(q), static_cast<KtInt32>(r.children.size())) << int(m);
    for (size_t i = 0; i < r.children.size(); ++i) {
      KsQuad *c = q->child[i];
      const Pt a = corner(c, 0), b = corner(c, 2);
      EXPECT_EQ((std::array<double, 4>{a.u, b.u, a.v, b.v}), r.children[i]) << int(m) << " child " << i;
      EXPECT_TRUE(KsLeafQuad(c));
    }
    // Each side is found whole: from corner to corner of the domain.
    const Pt ends[4][2] = {{{0, 0}, {1, 0}}, {{1, 0}, {1, 1}}, {{0, 1}, {1, 1}}, {{0, 0}, {0, 1}}};
    for (int k = 0; k < 4; ++k) {
      KsQuadEdge *e = KsQuadFindEdge(q, k);
      ASSERT_NE(e, nullptr) << int(m) << " side " << k;
      auto *s = static_cast<Pt *>(e->start->client), *t = static_cast<Pt *>(e->end->client);
      EXPECT_TRUE(s->u == ends[k][0].u && s->v == ends[k][0].v && t->u == ends[k][1].u && t->v == ends[k][1].v)
          << int(m) << " side " << k;
    }
    std::vector<KsQuad *> all;
    leaves(q, all);
    double sum = 0;
    for (KsQuad *l : all) sum += area(l);
    EXPECT_EQ(sum, 1.0) << int(m);
    EXPECT_EQ(KsQuadDestroy(q, destroy_client, nullptr), 0u);
  }
  // After a split in u, side 1 is the right child's.
  subdivide(1, -1, [](KsQuad *, KsQuad *) -> KtNat8 { return 21; });
  EXPECT_EQ(KsQuadFindEdge(root, 1), root->child[1]->side[1]);
  EXPECT_EQ(root->side[1], nullptr);
}

TEST_F(Quads, DecisionsAreCompletedIntoLayouts) {
  const struct {
    KtNat8 decision, method;
  } rows[] = {{0x11, 21}, {0x18, 26}, {0x13, 23}, {0x12, 26}, {0x1C, 29}, {0x16, 30}, {0x19, 29}};
  for (const auto &r : rows) {
    KsQuad *q = make_root(0, 1, 0, 1);
    const KtNat8 d = r.decision;
    subdivide(1, -1, [d](KsQuad *, KsQuad *) { return d; }, q);
    EXPECT_EQ(KsGetQuadSubdivisionMethod(q), r.method) << std::hex << int(d);
    EXPECT_EQ(KsQuadDestroy(q, destroy_client, nullptr), 0u);
  }
}

// A column of a four-column tree has its top and bottom on the domain boundary and
// its left and right inside: with boundary respect a bottom split is completed by
// the interior sides.
TEST_F(Quads, BoundaryRespectCompletesWithInteriorSides) {
  subdivide(1, -2, [](KsQuad *, KsQuad *) -> KtNat8 { return 21; });
  KsQuad *column = root->child[0]->child[1];
  ASSERT_TRUE(KsLeafQuad(column));
  EXPECT_EQ(KsFindBoundaryEdges(column), 0x5u);
  KsSetQuadBoundaryRespect(root, 1);
  EXPECT_TRUE(KsRespectQuadBoundaries(column));
  subdivide(0, -1, [column](KsQuad *q, KsQuad *) -> KtNat8 { return q == column ? 0x11 : 16; });
  EXPECT_EQ(KsGetQuadSubdivisionMethod(column), 27u);
}

TEST_F(Quads, LevelsBoundHowDeepOneCallGoes) {
  uniform(1);
  std::vector<KsQuad *> all;
  leaves(root, all);
  EXPECT_EQ(all.size(), 4u);
  uniform(1);
  all.clear();
  leaves(root, all);
  EXPECT_EQ(all.size(), 16u);
  // With no bound the decisions end it.
  subdivide(1, 0, [](KsQuad *q, KsQuad *) -> KtNat8 { return KsCurrentQuadLevel(q) < 4 ? 31 : 16; });
  all.clear();
  leaves(root, all);
  EXPECT_EQ(all.size(), 256u);
}

TEST_F(Quads, RestrictionForcesNeighboursUpToOneLevelApart) {
  // Deeper and deeper into the bottom-left quad's corner at the centre of the domain.
  const auto corner_first = [this](KsQuad *q, KsQuad *) -> KtNat8 {
    return corner(q, 2).u == .5 && corner(q, 2).v == .5 && KsCurrentQuadLevel(q) < 6 ? 31 : 16;
  };
  uniform(1);
  bool forced_seen = false;
  subdivide(1, 0, [&](KsQuad *q, KsQuad *p) -> KtNat8 {
    forced_seen |= KsRestrictedQuadSubdivision() != 0;
    return corner_first(q, p);
  });
  EXPECT_TRUE(forced_seen);
  expect_two_to_one(root);
  std::vector<KsQuad *> restricted;
  leaves(root, restricted);

  // Without restriction nothing is forced.
  KsQuad *loose = make_root(0, 1, 0, 1);
  subdivide(1, -1, [](KsQuad *, KsQuad *) -> KtNat8 { return 31; }, loose);
  forced_seen = false;
  subdivide(0, 0, [&](KsQuad *q, KsQuad *p) -> KtNat8 {
    forced_seen |= KsRestrictedQuadSubdivision() != 0;
    return corner_first(q, p);
  }, loose);
  EXPECT_FALSE(forced_seen);
  std::vector<KsQuad *> free_leaves;
  leaves(loose, free_leaves);
  EXPECT_EQ(free_leaves.size(), 4u + 3u * 5u);
  EXPECT_GT(restricted.size(), free_leaves.size());
  EXPECT_EQ(KsQuadDestroy(loose, destroy_client, nullptr), 0u);
}

// The neighbours a step forces are taken in the order the step split its sides: a
// three-way split of method 27 splits the quad in v (sides 1 and 3) before its bottom
// half in u (side 0), so its larger right neighbour is forced before the one below.
TEST_F(Quads, NeighboursAreForcedInTheOrderTheStepSplitItsSides) {
  subdivide(1, -1, [](KsQuad *, KsQuad *) -> KtNat8 { return fa::kQuadFourWay; });
  KsQuad *top_left = root->child[3];
  subdivide(1, -1, [&](KsQuad *q, KsQuad *) -> KtNat8 { return q == top_left ? fa::kQuadFourWay : 16; });
  ASSERT_EQ(top_left->children, 4);
  KsQuad *x = top_left->child[1];  // bottom-right: the top-right and bottom-left quads are larger
  ASSERT_EQ(corner(x, 0).u, .25);
  ASSERT_EQ(corner(x, 0).v, .5);
  std::vector<KsQuad *> forced;
  subdivide(1, -1, [&](KsQuad *q, KsQuad *) -> KtNat8 {
    if (KsRestrictedQuadSubdivision()) {
      forced.push_back(q);
      return 16;
    }
    return q == x ? fa::kQuadThreeBottom : 16;
  });
  ASSERT_EQ(x->method, fa::kQuadThreeBottom);
  ASSERT_GE(forced.size(), 2u);
  EXPECT_EQ(forced[0], root->child[2]) << "the right neighbour first";
  EXPECT_EQ(forced[1], root->child[0]) << "then the one below";
  expect_two_to_one(root);
}

TEST_F(Quads, ANeighbourLeftAloneIsNeverForced) {
  uniform(1);
  KsQuad *alone = root->child[1];  // bottom-right, next to the corner that goes deep
  subdivide(1, 0, [&](KsQuad *q, KsQuad *) -> KtNat8 {
    if (q == alone) return 0;
    return corner(q, 2).u == .5 && corner(q, 2).v == .5 && KsCurrentQuadLevel(q) < 5 ? 31 : 16;
  });
  EXPECT_TRUE(KsLeafQuad(alone));
  EXPECT_EQ(KsGetQuadSubdivisionMethod(alone), 0u);
}

TEST_F(Quads, RandomSplitsTileTheDomainUnderTheTwoToOneRule) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    KsQuad *q = make_root(0, 2, 0, 1);
    std::mt19937 random(seed);
    // Every kind of decision but "leave alone", whose quads are never forced.
    const KtNat8 choices[] = {16, 16, 21, 26, 31, 23, 27, 29, 30, 0x11, 0x14, 0x3};
    KsSetQuadBoundaryRespect(q, seed & 1);
    subdivide(1, 0, [&](KsQuad *x, KsQuad *) -> KtNat8 {
      if (KsCurrentQuadLevel(x) >= 5) return 16;
      return choices[random() % (sizeof choices)];
    }, q);
    std::vector<KsQuad *> all;
    leaves(q, all);
    double sum = 0;
    for (KsQuad *l : all) sum += area(l);
    EXPECT_DOUBLE_EQ(sum, 2.0) << seed;
    expect_two_to_one(q);
    EXPECT_EQ(KsQuadDestroy(q, destroy_client, nullptr), 0u);
  }
}

TEST_F(Quads, AClosedDomainEndsWithBothSidesSplitAlike) {
  KsSetQuadPeriod(root, fa::kClosedU);
  EXPECT_EQ(KsGetQuadPeriod(root), fa::kClosedU);
  subdivide(1, 0, [this](KsQuad *q, KsQuad *) -> KtNat8 {
    return corner(q, 0).u == 0 && KsCurrentQuadLevel(q) < 4 ? 31 : 16;
  });
  EXPECT_EQ(shape(KsQuadFindEdge(root, 1)), shape(KsQuadFindEdge(root, 3)));
  EXPECT_NE(shape(KsQuadFindEdge(root, 1)), "()");
  expect_two_to_one(root);
}

TEST_F(Quads, DestructionGivesBackEveryUnsharedClientVertexOnce) {
  uniform(2);
  KsQuad *centre_quad = root->child[0];  // its children meet at a vertex of four edges
  EXPECT_EQ(centre_quad->child[0]->side[1]->end->uses, 4u);
  EXPECT_EQ(KsQuadDestroy(root, destroy_client, nullptr), 0u);
  root = nullptr;
  EXPECT_EQ(clients.made.size(), 25u);
  EXPECT_EQ(clients.destroyed.size(), 25u);
  for (const auto &[v, n] : clients.destroyed) EXPECT_EQ(n, 1) << v;
}

// Client data the children-made procedure gives every slot it is handed, as the
// trimmed tree gives its cell records, and how often each went back.
std::map<void *, int> g_data;
void give_every_slot_data(KsQuad *, KsQuad **slots, KtNat8) {
  for (int i = 0; i < 4; ++i)
    if (slots[i] && !KsGetQuadData(slots[i])) {
      void *d = new int(i);
      g_data[d] = 0;
      KsSetQuadData(slots[i], d);
    }
}
void destroy_data(void *d) {
  if (g_data[d]++ == 0) delete static_cast<int *>(d);
}

// A three-way split keeps its intermediate quad in the fourth slot; the data given to
// it goes back with the tree like every other quad's, not when its free list is purged.
TEST_F(Quads, EveryQuadsDataGoesBackWithTheTreeOnce) {
  for (const KtNat8 m : {21, 26, 31, 23, 29, 27, 30}) {
    g_data.clear();
    KsQuad *q = make_root(0, 1, 0, 1);
    g_decide = [m](KsQuad *, KsQuad *) { return m; };
    ASSERT_EQ(KsSubdivideQuad(q, 1, -1, decide, split_mid, give_every_slot_data), 1u);
    const std::size_t given = g_data.size();
    EXPECT_EQ(given, (m == 21 || m == 26) ? 2u : 4u) << int(m);
    EXPECT_EQ(KsQuadDestroy(q, destroy_client, destroy_data), 0u);
    EXPECT_EQ(g_data.size(), given) << int(m);
    for (const auto &[d, n] : g_data) EXPECT_EQ(n, 1) << int(m) << " data of slot " << *static_cast<int *>(d);
    for (auto &[d, n] : g_data)
      if (n == 0) delete static_cast<int *>(d);
  }
}

void *keep_first(void *a, void *) { return a; }
int g_shares = 0;
void *count_first(void *a, void *) {
  ++g_shares;
  return a;
}

TEST_F(Quads, SharedVerticesOfAClosedDomainAreGivenBackThroughTheirOwnerOnly) {
  KsSetQuadPeriod(root, fa::kClosedU | fa::kClosedV);
  uniform(2);
  KsShareQuadEdges(root, keep_first);
  void *c[4];
  KsGetQuadCorners(root, c);
  EXPECT_TRUE(c[0] == c[1] && c[1] == c[2] && c[2] == c[3]);
  EXPECT_EQ(KsQuadDestroy(root, destroy_client, nullptr), 0u);
  root = nullptr;
  // 25 made; the right column's 5 and the top row's 5 share 1 corner between them.
  EXPECT_EQ(clients.destroyed.size(), 25u - 9u);
  for (const auto &[v, n] : clients.destroyed) EXPECT_EQ(n, 1) << v;
}

TEST_F(Quads, SharingAcrossAClosedDomainStopsAtTheFirstMismatch) {
  subdivide(1, -1, [](KsQuad *, KsQuad *) -> KtNat8 { return 0x8; });  // the left side alone
  KsSetQuadPeriod(root, fa::kClosedU);
  g_shares = 0;
  KsShareQuadEdges(root, count_first);
  EXPECT_EQ(g_shares, 0);
  EXPECT_FALSE(root->side[2]->end->flags & fa::kVertexShared);

  KsQuad *matched = make_root(0, 1, 0, 1);
  KsSetQuadPeriod(matched, fa::kClosedU);
  subdivide(1, -1, [](KsQuad *, KsQuad *) -> KtNat8 { return 31; }, matched);
  g_shares = 0;
  KsShareQuadEdges(matched, count_first);
  EXPECT_EQ(g_shares, 3);  // bottom corners, the midpoints, the top corners
  EXPECT_TRUE(KsQuadFindEdge(matched, 1)->end->flags & fa::kVertexShared);
  EXPECT_FALSE(KsQuadFindEdge(matched, 3)->end->flags & fa::kVertexShared);
  EXPECT_EQ(KsQuadDestroy(matched, destroy_client, nullptr), 0u);
}

std::vector<std::pair<Pt, KtNat32>> g_visited;
void *record(void *v, KtNat32 bit) {
  g_visited.push_back({*static_cast<Pt *>(v), bit});
  return nullptr;
}

TEST_F(Quads, SideVerticesAreVisitedOnceEachCounterClockwise) {
  subdivide(1, -1, [](KsQuad *, KsQuad *) -> KtNat8 { return 0xF; });  // split the sides, stay a leaf
  ASSERT_TRUE(KsLeafQuad(root));
  EXPECT_EQ(KsGetQuadSubdivisionMethod(root), 0xFu);
  g_visited.clear();
  KsApplyToQuadVertices(root, record);
  const std::pair<Pt, KtNat32> expect[] = {{{0, 0}, 1},  {{.5, 0}, 1}, {{1, 0}, 2},  {{1, .5}, 2},
                                           {{1, 1}, 4},  {{.5, 1}, 4}, {{0, 1}, 8}, {{0, .5}, 8}};
  ASSERT_EQ(g_visited.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(g_visited[i].first.u, expect[i].first.u) << i;
    EXPECT_EQ(g_visited[i].first.v, expect[i].first.v) << i;
    EXPECT_EQ(g_visited[i].second, expect[i].second) << i;
  }
  void *mid[4];
  EXPECT_EQ(KsGetQuadMidVertices(root, mid), 4);
  EXPECT_EQ(static_cast<Pt *>(mid[1])->v, 0.5);
  // One side with its end, bounded by the room given.
  g_visited.clear();
  KsApplyToQuadEdgeVertices(root, 0x2, record);
  EXPECT_EQ(g_visited.size(), 3u);
  void *out[3];
  KtInt32 count = 2;
  KsGetQuadEdgeVertices(root, 1, &count, out);
  EXPECT_EQ(count, 2);
  count = 3;
  KsGetQuadEdgeVertices(root, 2, &count, out);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(static_cast<Pt *>(out[2])->u, 1.0);
  count = 3;
  KsGetQuadEdgeVertices(root, 4, &count, out);
  EXPECT_EQ(count, -2);
  KsGetQuadEdgeVertices(nullptr, 0, &count, out);
  EXPECT_EQ(count, -1);
}

TEST_F(Quads, WalksRoundAVertexTurnThroughTheQuadsThatMeetThere) {
  uniform(1);
  KsQuad *bl = root->child[0];
  KsQuadEdge *bottom = bl->side[0];
  KsQuadVertex *origin = bottom->start;
  EXPECT_EQ(KsQuadVertexGetNextCCWQuadEdge(origin, bottom, 1, nullptr), bl->side[3]);
  EXPECT_EQ(KsQuadVertexGetNextCWQuadEdge(origin, bottom, 0, nullptr), nullptr);
  EXPECT_EQ(KsQuadVertexGetNextCCWQuadEdge(origin, bl->side[3], 1, nullptr), nullptr);
  EXPECT_EQ(KsQuadVertexGetNextCCWQuadEdge(origin, bl->side[3], 0, nullptr), bottom);

  // Round the centre: south, east, north, west and back.
  KsQuadEdge *south = bl->side[1], *east = root->child[1]->side[2], *north = root->child[2]->side[3],
             *west = bl->side[2];
  KsQuadVertex *centre = south->end;
  KsQuadEdge *ring[] = {south, east, north, west, south};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(KsQuadVertexGetNextCCWQuadEdge(centre, ring[i], 1, nullptr), ring[i + 1]) << i;
    EXPECT_EQ(KsQuadVertexGetNextCWQuadEdge(centre, ring[i + 1], 0, nullptr), ring[i]) << i;
  }
  // With a filter the walk goes on to the first edge accepted, and gives up when it
  // comes round to where it started.
  const auto vertical = [](KsQuadVertex *, KsQuadEdge *e) -> KtBoolean { return e->vertical; };
  const auto none = [](KsQuadVertex *, KsQuadEdge *) -> KtBoolean { return 0; };
  EXPECT_EQ(KsQuadVertexGetNextCCWQuadEdge(centre, south, 1, vertical), north);
  EXPECT_EQ(KsQuadVertexGetNextCWQuadEdge(centre, east, 0, vertical), south);
  EXPECT_EQ(KsQuadVertexGetNextCCWQuadEdge(centre, south, 1, none), nullptr);
  // A T-junction: split the bottom-left quad; at the midpoint of its right side
  // the walk goes straight on along the side of the larger quad to its right.
  subdivide(1, -1, [bl](KsQuad *q, KsQuad *) -> KtNat8 { return q == bl ? 31 : 16; });
  KsQuadEdge *lower = KsQuadFindEdge(bl, 1)->half[0];
  KsQuadVertex *t = lower->end;
  KsQuadEdge *inner = bl->child[2]->side[2]->start == t ? nullptr : bl->child[1]->side[2];
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(KsQuadVertexGetNextCCWQuadEdge(t, lower, 1, nullptr), KsQuadFindEdge(bl, 1)->half[1]);
  EXPECT_EQ(KsQuadVertexGetNextCWQuadEdge(t, lower, 0, nullptr), inner);
}

TEST_F(Quads, CollapsedSidesAreReportedOnlyWhereALeafTouchesThem) {
  EXPECT_EQ(KsSetQuadCollapsedEdges(root, 0x18), 0u);
  KtNat32 out = 99;
  EXPECT_TRUE(KsGetQuadCollapsedEdges(root, &out));
  EXPECT_EQ(out, 0x8u);
  subdivide(1, -2, [](KsQuad *, KsQuad *) -> KtNat8 { return 21; });
  KsQuad *bottom_only = root->child[1]->child[0];
  EXPECT_FALSE(KsGetQuadCollapsedEdges(bottom_only, &out));
  EXPECT_EQ(out, 0u);
  EXPECT_TRUE(KsGetQuadCollapsedEdges(root->child[0]->child[0], &out));
  EXPECT_EQ(out, 0x8u);
  EXPECT_FALSE(KsGetQuadCollapsedEdges(nullptr, &out));
  g_shares = 0;
  KsCollapseQuadEdges(root, 0x8, count_first);
  EXPECT_EQ(g_shares, 1);
  EXPECT_EQ(KsSetQuadCollapsedEdges(bottom_only, 1), KtStatus{KI_STATUS_BAD_ARG});  // roots only
}

int g_notified = 0;
void notify(void *, void *) { ++g_notified; }

TEST_F(Quads, ANeighbouringTreeIsAlignedAndSharedWith) {
  KsQuad *right = make_root(1, 2, 0, 1);
  ASSERT_EQ(KsSetQuadNeighbour(root, 1, right), 0u);
  ASSERT_EQ(KsSetQuadNeighbour(right, 3, root), 0u);
  subdivide(1, 0, [](KsQuad *q, KsQuad *) -> KtNat8 { return KsCurrentQuadLevel(q) < 3 ? 31 : 16; }, right);
  KtNat32 changed = 0, rounds = 0;
  do {
    changed = KsQuadAlignEdges(root, 0x2, 1, split_mid, nullptr);
    ++rounds;
  } while (changed && rounds < 20);
  EXPECT_GT(rounds, 1u);
  EXPECT_EQ(shape(KsQuadFindEdge(root, 1)), shape(KsQuadFindEdge(right, 3)));
  expect_two_to_one(root);
  EXPECT_EQ(KsQuadAlignEdges(root, 0x2, 1, split_mid, nullptr), 0u);
  EXPECT_EQ(KsQuadGetProcs(root), nullptr);  // restored
  g_notified = 0;
  EXPECT_EQ(KsQuadShareEdges(root, 0x2, notify, keep_first), 1u);
  EXPECT_EQ(g_notified, 8);
  EXPECT_EQ(KsQuadShareEdges(root, 0x2, notify, nullptr), 0u);
  EXPECT_EQ(KsQuadDestroy(right, destroy_client, nullptr), 0u);
}

TEST_F(Quads, ASecondSubdivisionOnTheSameThreadIsRefused) {
  KsQuad *other = make_root(0, 1, 0, 1);
  KtBoolean nested = 99;
  subdivide(1, -1, [&](KsQuad *, KsQuad *) -> KtNat8 {
    nested = KsSubdivideQuad(other, 1, -1, decide, split_mid, nullptr);
    return 16;
  });
  EXPECT_EQ(nested, 0u);
  EXPECT_TRUE(KsLeafQuad(other));
  EXPECT_EQ(KsSubdivideQuad(nullptr, 1, -1, decide, split_mid, nullptr), 0u);
  EXPECT_EQ(KsQuadDestroy(other, destroy_client, nullptr), 0u);
}

TEST_F(Quads, TheWalkOverQuadsVisitsLeavesOrAllAndStopsOnFailure) {
  uniform(1);
  static int seen;
  seen = 0;
  EXPECT_EQ(KsApplyToQuad(root, [](KsQuad *) -> KtNat32 { return ++seen, 0; }, 1), 0u);
  EXPECT_EQ(seen, 4);
  seen = 0;
  EXPECT_EQ(KsApplyToQuad(root, [](KsQuad *) -> KtNat32 { return ++seen == 2 ? 0x20000006u : 0; }, 1),
            0x20000006u);
  EXPECT_EQ(KsCurrentQuad(), root->child[1]);
  seen = 0;
  EXPECT_EQ(KsApplyToQuad(root, [](KsQuad *) -> KtNat32 { return ++seen, 0; }, 0), 0u);
  EXPECT_EQ(seen, 5);
}

// Splits that run out of records leave a tree that still destroys cleanly; inside a
// faceting call the reserve serves them and the call reports the failure.
TEST_F(Quads, SubdivisionSurvivesRecordsRunningOut) {
  const auto runs = ki::fault::each_failure(Site::free_list, [&](std::uint64_t) {
    KsQuad *q = make_root(0, 1, 0, 1);
    if (!q) return;
    subdivide(1, -2, [](KsQuad *, KsQuad *) -> KtNat8 { return 31; }, q);
    std::vector<KsQuad *> all;
    leaves(q, all);
    double sum = 0;
    for (KsQuad *l : all) sum += area(l);
    EXPECT_EQ(sum, 1.0);
    EXPECT_EQ(KsQuadDestroy(q, destroy_client, nullptr), 0u);
  });
  EXPECT_GT(runs, 10u);

  FaMemoryCall call;
  ASSERT_EQ(ks_fa_memory_begin(&call, nullptr, "test"), 0u);
  {
    ki::fault::Scope fail(Site::free_list, 20, true);
    uniform(3);
  }
  EXPECT_GT(call.used, 0u);
  EXPECT_EQ(KsQuadDestroy(root, destroy_client, nullptr), 0u);
  root = nullptr;
  EXPECT_EQ(ks_fa_memory_end(&call), KtStatus{KI_STATUS_NO_MEMORY});
  _data d = ki::data_none();
  KiControlGet(KI_CTL_STATUS_WORD, &d);
  *static_cast<KtStatus *>(d.value.ptr) &= ~fa::kStatusMemoryFailed;
}

// A worker's copy of the context makes quad lists of its own and builds trees on
// them; the global context's lists stay untouched.
TEST(FacetQuadLists, AWorkerCopyBuildsOnListsOfItsOwn) {
  Kernel k;
  FaContext *g = g_fa_global.load();
  ASSERT_NE(g, nullptr);
  const FaQuads shared = g->quads;
  kitest::FakeModule &surfaces = kitest::make_fake(14, "kisurf");
  void *copy = nullptr;
  surfaces.on_execute = [&](KtNat32) -> KtStatus {
    EXPECT_EQ(fa_contx_copy(g, &copy), 0u);
    auto *c = static_cast<FaContext *>(copy);
    for (int i = 0; i < fa::kQuadLists; ++i) {
      EXPECT_NE(c->quads.lists[i], nullptr);
      EXPECT_NE(c->quads.lists[i], shared.lists[i]);
    }
    return 0;
  };
  KiInstallModule(surfaces.entry());
  ASSERT_EQ(KiSystemStart(), 0u);
  ASSERT_EQ(KiExecute(KI_PROCESS_FACETING), 0u);
  EXPECT_EQ(fa_contx_delete(copy), 0u);
  for (int i = 0; i < fa::kQuadLists; ++i) EXPECT_EQ(g->quads.lists[i], shared.lists[i]);
}

}  // namespace
