// The thumbnails' sample geometry under the session manager's length scale: every
// length is divided by the scale, unless it lies within 1e-5 of 1.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "../geom/geom_test.h"
#include "sn_test.h"
#include "ki_entity.h"
#include "ki_geom_expand.h"
#include "sn_internal.h"
#include "sn_module.h"
#include "thumb/sn_thumb.h"

namespace {

using namespace geomtest;

class ThumbGeometryTest : public ::testing::Test {
 protected:
  GeomKernel kernel;
  sntest::Units units;
  bool had_sessions = false;
  void SetUp() override {
    ASSERT_EQ(kernel.status, 0u);
    ASSERT_EQ(units.status, 0u);
    ASSERT_NE(ks_sn_module(), nullptr);
    had_sessions = ks_sn_module()->sessions.initialised;
  }
  void TearDown() override {
    ks_sn_thumbnail_geometry_release();
    scale(1.0f);
    ks_sn_module()->sessions.initialised = had_sessions;
  }
  static void scale(KtFloat s) {
    ks_sn_module()->sessions.initialised = true;
    ks_sn_module()->sessions.length_scale = s;
  }
  // The bounds of every primitive of the kind's sample geometry, built afresh.
  static std::vector<std::array<KtFloat, 6>> bounds_of(KtNat32 kind) {
    ks_sn_thumbnail_geometry_release();
    _pref *list = nullptr;
    EXPECT_EQ(ks_sn_thumbnail_get_geometry(kind, &list), 0u);
    std::vector<std::array<KtFloat, 6>> out;
    if (!list) return out;
    // A circular list held by its last node: the first is the last's next.
    _pref *r = list;
    do {
      r = r->next;
      std::array<KtFloat, 6> b{};
      EXPECT_EQ(KiPrimitiveGetBounds(static_cast<KtPrim *>(r->datum), b.data()) & KI_STATUS_FAIL, 0u);
      out.push_back(b);
    } while (r != list);
    return out;
  }
};

TEST_F(ThumbGeometryTest, ALengthScaleOfTwoHalvesEverySampleAndOneWithinTheToleranceNone) {
  for (KtNat32 kind : {KI_ENTITY_TYPE_MATERIAL, KI_ENTITY_TYPE_LIGHT_STUDIO, KI_ENTITY_TYPE_RENDER_STYLE}) {
    scale(1.0f);
    const auto unit = bounds_of(kind);
    ASSERT_FALSE(unit.empty()) << "kind " << kind;
    scale(2.0f);
    const auto halved = bounds_of(kind);
    scale(1.000001f);
    const auto near_one = bounds_of(kind);
    ASSERT_EQ(halved.size(), unit.size());
    ASSERT_EQ(near_one.size(), unit.size());
    for (size_t p = 0; p < unit.size(); ++p)
      for (int k = 0; k < 6; ++k) {
        EXPECT_NEAR(halved[p][k], unit[p][k] / 2, 1e-4f) << "kind " << kind << " primitive " << p << " bound " << k;
        EXPECT_EQ(near_one[p][k], unit[p][k]) << "kind " << kind << " primitive " << p << " bound " << k;
      }
  }
}

TEST_F(ThumbGeometryTest, AnotherClassHasNoSampleGeometry) {
  _pref *list = nullptr;
  EXPECT_EQ(ks_sn_thumbnail_get_geometry(4, &list), 0x20000012u);
  EXPECT_EQ(ks_sn_thumbnail_get_geometry(KI_ENTITY_TYPE_MATERIAL, nullptr), 0x20000012u);
}

}  // namespace
