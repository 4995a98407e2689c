// Interpenetration's box test (touching within a millionth counts) and its
// tolerance: the second primitive's height times the epsilon scale, with a floor.

#include "go_test.h"

namespace {

using namespace gotest;

// Lower and upper bound in turn for x, y and z, the layout go_bounds_overlap takes.
struct Box {
  KtFloat b[6];
};

TEST(InterpenetrationBounds, BoxesOverlapUnlessApartOnSomeAxisByMoreThanTheSlack) {
  const Box unit{{0, 1, 0, 1, 0, 1}};
  struct Case {
    const char *what;
    Box other;
    bool overlap;
  };
  // The slack is 1e-6: a gap of 0.0000005 from the unit box's face at 1 still overlaps, a gap of
  // 0.00001 does not. Being apart on one axis is enough, as the y and z cases show.
  const Case cases[] = {
      {"inside", {{0.2f, 0.8f, 0.2f, 0.8f, 0.2f, 0.8f}}, true},
      {"crossing", {{0.5f, 2, -1, 0.5f, 0.5f, 3}}, true},
      {"touching a face", {{1, 2, 0, 1, 0, 1}}, true},
      {"within the slack", {{1.0000005f, 2, 0, 1, 0, 1}}, true},
      {"beyond the slack in x", {{1.00001f, 2, 0, 1, 0, 1}}, false},
      {"below in y", {{0, 1, -2, -0.0001f, 0, 1}}, false},
      {"above in z only", {{0, 1, 0, 1, 1.001f, 2}}, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(go_bounds_overlap(unit.b, c.other.b), c.overlap) << c.what;
    // The answer may not depend on which box comes first.
    EXPECT_EQ(go_bounds_overlap(c.other.b, unit.b), c.overlap) << c.what << ", the other way round";
  }
}

TEST(InterpenetrationBounds, TheToleranceScalesTheHeightAndKeepsItsFloor) {
  Kernel k;
  ASSERT_EQ(k.start_status, 0u);
  const Box tall{{0, 1, 0, 1, -50, 50}};
  const Box flat{{0, 1000, 0, 1000, 2, 2}};
  EXPECT_FLOAT_EQ(go_eval_geom_epsilon(tall.b), 100 * 1e-5f) << "the default scale";
  // z runs from 2 to 2, so the height is 0 whatever the 1000 in x and y, and the product with the
  // scale would be 0 too.
  EXPECT_FLOAT_EQ(go_eval_geom_epsilon(flat.b), 1e-5f) << "a flat primitive gets the floor, not zero";
  _data d = ki::data_float(0.01f);
  ASSERT_EQ(KiControlSet(KI_CTL_GEOPS_EPSILON_SCALE, &d), 0u);
  // -50 to 50 is a height of 100, and 100 * 0.01 = 1.
  EXPECT_FLOAT_EQ(go_eval_geom_epsilon(tall.b), 1.0f);
  // A scale of 0 is accepted; the product is then 0 even for the tall box, and the floor takes
  // over.
  d = ki::data_float(0);
  ASSERT_EQ(KiControlSet(KI_CTL_GEOPS_EPSILON_SCALE, &d), 0u);
  EXPECT_FLOAT_EQ(go_eval_geom_epsilon(tall.b), 1e-5f);
}

}  // namespace

namespace {

// The two checks are independent. go_pt_near_line takes a and b as a line without ends, so (3, 0,
// 0) passes, while go_point_near_edge looks at the box around the edge, so (0.5, 0.4, 0) passes
// beside the diagonal.
TEST(InterpenetrationNearness, PointsOnALineAndInAnEdgesBox) {
  struct Case {
    const char *what;
    KtPoint p, a, b;
    bool on_line, in_box;
  };
  const Case cases[] = {
      {"the middle", {0.5f, 0, 0}, {0, 0, 0}, {1, 0, 0}, true, true},
      {"beyond the end, on the line", {3, 0, 0}, {0, 0, 0}, {1, 0, 0}, true, false},
      {"an end itself", {1, 1, 1}, {0, 0, 0}, {1, 1, 1}, true, true},
      {"a little off the line", {0.5f, 0.001f, 0}, {0, 0, 0}, {1, 0, 0}, false, false},
      {"off a diagonal, inside its box", {0.5f, 0.4f, 0}, {0, 0, 0}, {1, 1, 0}, false, true},
      {"within the box slack", {1.0000005f, 0, 0}, {0, 0, 0}, {1, 0, 0}, true, true},
      // The tolerance grows with the coordinates: what is off the line near the origin
      // is on it far out.
      {"near the origin, off", {1, 1.005f, 0}, {0, 0, 0}, {2, 2, 0}, false, true},
      {"far out, on", {1000, 1000.005f, 0}, {0, 0, 0}, {2000, 2000, 0}, true, true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(go_pt_near_line(c.p, c.a, c.b), c.on_line) << c.what;
    EXPECT_EQ(go_point_near_edge(c.p, c.a, c.b), c.in_box) << c.what;
  }
}

}  // namespace
