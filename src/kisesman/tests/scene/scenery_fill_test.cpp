// Sceneries of types 2 to 4 fill themselves with the pre-defined floor, walls and
// ceiling of the box and round rooms, or the dome: their primitive lists carry that
// geometry, and hiding "Top" takes the ceiling out alone.

#include <algorithm>

#include "kipoly.h"
#include "light_test.h"
#include "scene/sn_primitive.h"

namespace {

using namespace lighttest;

class SceneryFillTest : public LightTest {
 protected:
  void SetUp() override {
    KiInstallModule(KiEntryPolygons);
    ASSERT_EQ(KiSystemStart(), 0u);
    LightTest::SetUp();
  }
  // The heights (z extents) of the primitives of the scenery's list, in order.
  static std::vector<float> heights(_KtEntity *scenery) {
    std::vector<float> out;
    _data v = get(scenery, 0x900003);
    auto *list = static_cast<_pref *>(v.value.ptr);
    if (!list) return out;
    for (_pref *n = list->next;; n = n->next) {
      KtBounds b;
      EXPECT_EQ(KiPrimitiveGetBounds(static_cast<KtPrim *>(n->datum), b), 0u);
      out.push_back(b[5] - b[4]);
      if (n == list) break;
    }
    KiPrimitiveReferenceDestroy(list, 0);
    return out;
  }
};

TEST_F(SceneryFillTest, RoomsAndDomeShowTheirShapesAndTopHidesAlone) {
  struct Case {
    KtNat32 type;
    size_t pieces;
  } cases[] = {{2, 3}, {3, 3}, {4, 1}};
  for (const Case &c : cases) {
    _KtEntity *y = keep(ks_sn_scenery_create("room", c.type));
    ASSERT_NE(y, nullptr);
    std::vector<float> h = heights(y);
    ASSERT_EQ(h.size(), c.pieces) << c.type;
    for (float extent : h) EXPECT_GE(extent, 0.0f) << c.type;
    if (c.type == 4) {
      EXPECT_NEAR(h[0], 2 * 0.8660254f, 1e-3);  // the whole dome
    }
  }
  // The box room: the floor and the ceiling are flat, the walls a unit high; hiding
  // the top leaves floor and walls.
  _KtEntity *box = keep(ks_sn_scenery_create("box", 2));
  std::vector<float> all = heights(box);
  ASSERT_EQ(all.size(), 3u);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<float>{0, 0, 1}));
  ASSERT_EQ(set(box, 0x90C001 | KI_ENTITY_VAR_BITFIELD_OP, ki::data_bits(0x40000000u | KI_SCENERY_HIDE_TOP)), 0u);
  std::vector<float> shown = heights(box);
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<float>{0, 1}));
}

}  // namespace
