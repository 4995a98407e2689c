// Leaf tessellation over every set of split sides in every shape mode: facets
// counter-clockwise, covering the leaf exactly, using every ring vertex, and the
// named patterns of the cases that matter; a tree's leaves in order.

#include <algorithm>
#include <set>

#include "fa_cell_test.h"
#include "fa_tessellate.h"

namespace {

using namespace celltest;
using segtest::twice_area;

// The cases share the fixture's facet list, which tessellation fills through collect_clients. A
// case that runs several leaves has to clear it between them, or counts and areas would add up
// over leaves.
struct Tessellation : CellTest {};

// Orders points by u and then by v with exact comparison. That is enough here because 0, 0.5 and 1
// have exact binary values, so one corner reached from two facets is stored once.
struct Before {
  bool operator()(const Point &a, const Point &b) const { return a.u != b.u ? a.u < b.u : a.v < b.v; }
};
using PointSet = std::set<Point, Before>;

// The named points of a unit leaf.
const Point c0{0, 0}, c1{1, 0}, c2{1, 1}, c3{0, 1}, m0{0.5, 0}, m1{1, 0.5}, m2{0.5, 1}, m3{0, 0.5};
// Midpoint k lies between corner k and corner (k + 1) mod 4, so bit k of a side mask selects
// kMids[k]; m3, for instance, sits between c3 and c0.
const Point kMids[4] = {m0, m1, m2, m3};

using Facets = std::vector<std::vector<Point>>;

TEST_F(Tessellation, EverySetOfSplitSidesInEveryShapeCoversTheLeaf) {
  const KtNat32 shapes[] = {1, fa::kShapeTriangles, fa::kShapeQuads, 7};
  for (KtNat32 sides = 0; sides < 16; ++sides)
    for (KtNat32 shape : shapes) {
      SCOPED_TRACE("sides " + std::to_string(sides) + " shape " + std::to_string(shape));
      facets().clear();
      KsQuad *leaf = cell_root(0, 1, 0, 1);
      int mids = 0;
      for (int k = 0; k < 4; ++k)
        if (sides & (1u << k)) {
          halve(leaf->side[k]);
          ++mids;
        }
      ASSERT_EQ(KsTesselateRestrictedLeafQuad(leaf, shape, collect_clients), 0u);
      // Tessellating a single leaf leaves it as the current quad, unlike the walk over a whole
      // tree in the last test.
      EXPECT_EQ(KsCurrentQuad(), leaf);
      double area = 0;
      PointSet used;
      for (const auto &f : facets()) {
        // The area is signed, so this refuses clockwise and degenerate facets alike. It also keeps
        // a negative facet from cancelling an overlap in the sum below.
        EXPECT_GT(twice_area(f), 0);
        area += twice_area(f) / 2;
        used.insert(f.begin(), f.end());
      }
      EXPECT_DOUBLE_EQ(area, 1.0);
      PointSet ring = {c0, c1, c2, c3};
      for (int k = 0; k < 4; ++k)
        if (sides & (1u << k)) ring.insert(kMids[k]);
      // Equality works both ways: a split side whose midpoint no facet uses fails, and so does a
      // facet vertex that is not on the ring.
      EXPECT_EQ(used, ring);
      // Counts: one polygon; triangles two more than the midpoints; quads where the
      // patterns have them.
      std::size_t expected = shape < 3 ? 1 : 2 + mids;
      // Masks 5 and 10 split opposite sides and give two quads. Sets without a quad pattern keep
      // the triangle count: mask 3 gives four facets, mask 15 gives six.
      if (shape == fa::kShapeQuads && (sides == 0 || sides == 5 || sides == 10 || mids == 3))
        expected = sides == 0 ? 1 : mids == 3 ? 4 : 2;
      EXPECT_EQ(facets().size(), expected);
      if (shape < 3) {
        EXPECT_EQ(facets()[0].size(), 4u + mids);
      }
      KsQuadDestroy(leaf, destroy_client, nullptr);
    }
}

TEST_F(Tessellation, NamedPatternsComeOutAsDrawn) {
  struct Case {
    const char *name;
    KtNat32 sides;
    KtNat32 shape;
    Facets expected;
  } cases[] = {
      {"no split, triangles on the diagonal c0-c2", 0, 3, {{c0, c1, c2}, {c0, c2, c3}}},
      {"no split, one quad", 0, 4, {{c0, c1, c2, c3}}},
      {"sides 3 and 0", 0x9, 3, {{c3, m3, c2}, {m3, c0, m0}, {m3, m0, c2}, {m0, c1, c2}}},
      {"sides 0 and 2, two quads", 0x5, 4, {{c0, m0, m2, c3}, {m0, c1, c2, m2}}},
      {"polygon with sides 1 and 2", 0x6, 1, {{c0, c1, m1, c2, m2, c3}}},
      {"four sides, one 8-gon", 0xF, 0, {{c0, m0, c1, m1, c2, m2, c3, m3}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    facets().clear();
    KsQuad *leaf = cell_root(0, 1, 0, 1);
    for (int k = 0; k < 4; ++k)
      if (c.sides & (1u << k)) halve(leaf->side[k]);
    KsTesselateRestrictedLeafQuad(leaf, c.shape, collect_clients);
    // The comparison is literal: the order of the facets and the vertex each one starts from count
    // as much as the shape.
    EXPECT_EQ(facets(), c.expected);
    KsQuadDestroy(leaf, destroy_client, nullptr);
  }
}

TEST_F(Tessellation, ATreeGivesItsLeavesInSlotOrderAndForgetsTheCurrentQuad) {
  KsQuad *root = cell_root(0, 1, 0, 1);
  ASSERT_EQ(KsSubdivideQuad(
                root, 1, -1, [](KsQuad *, KsQuad *) -> KtNat8 { return fa::kQuadFourWay; }, split_mid, nullptr),
            1u);
  ASSERT_EQ(KsTesselateQuad(root, 4, collect_clients), 0u);
  ASSERT_EQ(facets().size(), 4u);
  double area = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    // A leaf's facet starts at its lowest corner, so the first vertices show the slot order: (0,
    // 0), (0.5, 0), (0.5, 0.5), (0, 0.5), counter-clockwise from the origin.
    EXPECT_EQ(facets()[i][0], (Point{(i == 1 || i == 2) ? 0.5 : 0.0, i >= 2 ? 0.5 : 0.0}))
        << "slot order differs at " << i;
    area += twice_area(facets()[i]) / 2;
  }
  EXPECT_DOUBLE_EQ(area, 1.0);
  EXPECT_EQ(KsCurrentQuad(), nullptr);
  // A null tree is accepted as an empty one and reports success.
  EXPECT_EQ(KsTesselateQuad(nullptr, 4, collect_clients), 0u);
  KsQuadDestroy(root, destroy_client, nullptr);
}

}  // namespace
