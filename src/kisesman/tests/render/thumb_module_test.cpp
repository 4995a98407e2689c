// The thumbnails' life under the real shading module: the default material the icon
// scenes start from, the "$Thumbnails" directory and archive made once at the first
// update, refusals out of order, allocation failures that leave nothing half made,
// and a new run that warns again about styles it cannot draw.

#include "ki_fault.hpp"
#include "ki_material.h"
#include "scene_view_test.h"
#include "thumb/sn_thumb.h"

namespace {

using namespace rendertest;

class ThumbModuleTest : public SceneViewTest {
 protected:
  void TearDown() override {
    ki::fault::disarm(ki::fault::Site::allocate);
    ks_sn_thumb_terminate();  // refused when the test ended it already
    SceneViewTest::TearDown();
  }
  static std::string name_of(_KtEntity *e) {
    _data d = ki::data_none();
    if (KI_FAILED(ks_sn_entity_get_variable(e, KI_ENTITY_VAR_NAME, &d)) || !d.value.string) return {};
    std::string out = d.value.string;
    KiDeallocate(d.value.string);
    return out;
  }
  static std::string prototype(_KtShader *s) {
    KtNat32 cls = 0, count = 0;
    const char *name = nullptr;
    const char **names = nullptr;
    if (!s || KI_FAILED(KiShaderEnquire(s, &cls, &name, &count, &names)) || !name) return {};
    return name;
  }
  static KtFloat factor(_KtShader *s, const char *name) {
    _data d = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(s, name, &d), 0u) << name;
    return d.value.flt;
  }
};

TEST_F(ThumbModuleTest, OutOfOrderCallsAreRefusedAndTheDefaultMaterialIsWhiteMatteWithoutTransparency) {
  for (auto call : {ks_sn_thumb_update, ks_sn_thumb_purge, ks_sn_thumb_terminate}) EXPECT_EQ(call(), kSnBad);
  EXPECT_EQ(ks_sn_thumb_default_material(), nullptr);
  ASSERT_EQ(ks_sn_thumb_initialise(), 0u);
  EXPECT_EQ(ks_sn_thumb_initialise(), kSnBad);
  EXPECT_EQ(ks_sn_thumb_purge(), 0u);

  KtMaterial *m = ks_sn_thumb_default_material();
  ASSERT_NE(m, nullptr);
  _KtShader *colour = KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR);
  _KtShader *reflectance = KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE);
  _KtShader *transparency = KiMaterialGetShader(m, KI_SHADER_CLASS_TRANSPARENCY);
  ASSERT_TRUE(colour && reflectance && transparency);
  EXPECT_EQ(prototype(colour), "plain");
  EXPECT_EQ(prototype(reflectance), "matte");
  EXPECT_EQ(prototype(transparency), "none");
  _data c = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(colour, "colour", &c), 0u);
  EXPECT_FLOAT_EQ(c.value.colour.r, 1.0f);
  EXPECT_FLOAT_EQ(c.value.colour.g, 1.0f);
  EXPECT_FLOAT_EQ(c.value.colour.b, 1.0f);
  EXPECT_FLOAT_EQ(factor(reflectance, "ambient factor"), 1.0f);
  EXPECT_FLOAT_EQ(factor(reflectance, "diffuse factor"), 1.0f);

  EXPECT_EQ(ks_sn_thumb_terminate(), 0u);
  EXPECT_EQ(ks_sn_thumb_default_material(), nullptr);
  EXPECT_EQ(ks_sn_thumb_terminate(), kSnBad);
}

TEST_F(ThumbModuleTest, TheFirstUpdateMakesTheThumbnailsDirectoryUnderItsArchiveOnce) {
  ASSERT_EQ(ks_sn_thumb_initialise(), 0u);
  EXPECT_EQ(ks_sn_thumb_directory(), nullptr);
  ASSERT_EQ(ks_sn_thumb_update(), 0u);
  _KtEntity *dir = ks_sn_thumb_directory();
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(name_of(dir), "$Thumbnails");
  _data archive = ki::data_none();
  ASSERT_EQ(ks_sn_entity_get_variable(dir, KI_ENTITY_VAR_ARCHIVE, &archive), 0u);
  ASSERT_NE(archive.value.ptr, nullptr);
  EXPECT_EQ(name_of(static_cast<_KtEntity *>(archive.value.ptr)), "$Thumbnails");
  EXPECT_EQ(ks_sn_thumb_update(), 0u);
  EXPECT_EQ(ks_sn_thumb_directory(), dir);
  EXPECT_EQ(ks_sn_thumb_terminate(), 0u);
  EXPECT_EQ(ks_sn_thumb_directory(), nullptr);
}

TEST_F(ThumbModuleTest, FailedAllocationsLeaveNothingHalfMadeAndALaterCallSucceeds) {
  {
    // The part still starts; the default material is made at its first use.
    ki::fault::Scope none(ki::fault::Site::allocate, 1, true);
    EXPECT_EQ(ks_sn_thumb_initialise(), 0u);
    EXPECT_EQ(ks_sn_thumb_default_material(), nullptr);
    EXPECT_EQ(ks_sn_thumb_update(), kSnNoMemory);
  }
  EXPECT_EQ(ks_sn_thumb_directory(), nullptr);
  KtMaterial *m = ks_sn_thumb_default_material();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(prototype(KiMaterialGetShader(m, KI_SHADER_CLASS_TRANSPARENCY)), "none");
  EXPECT_EQ(ks_sn_thumb_default_material(), m);
  ASSERT_EQ(ks_sn_thumb_update(), 0u);
  EXPECT_NE(ks_sn_thumb_directory(), nullptr);
  // Only the archive failing: the directory made is kept and taken by the next update.
  ASSERT_EQ(ks_sn_thumb_terminate(), 0u);
  ASSERT_EQ(ks_sn_thumb_initialise(), 0u);
  for (std::uint64_t nth = 1; nth < 64; ++nth) {
    {
      ki::fault::Scope one(ki::fault::Site::allocate, nth);
      if (ks_sn_thumb_update() == 0) break;
    }
  }
  EXPECT_EQ(ks_sn_thumb_update(), 0u);
  _data archive = ki::data_none();
  ASSERT_NE(ks_sn_thumb_directory(), nullptr);
  ASSERT_EQ(ks_sn_entity_get_variable(ks_sn_thumb_directory(), KI_ENTITY_VAR_ARCHIVE, &archive), 0u);
  EXPECT_NE(archive.value.ptr, nullptr);
}

TEST_F(ThumbModuleTest, ANewRunWarnsAgainAboutAStyleItCannotDraw) {
  ASSERT_EQ(ks_sn_thumb_initialise(), 0u);
  sntest::Recorder r;
  auto warnings = [&r] {
    int n = 0;
    for (const sntest::Note &note : r.notes) n += note.message == 213 && note.kind == KI_NOTIFY_WARNING;
    return n;
  };
  ks_sn_thumbnail_style_fallback(nullptr, 7);
  ks_sn_thumbnail_style_fallback(nullptr, 7);
  EXPECT_EQ(warnings(), 1);
  ASSERT_EQ(ks_sn_thumb_terminate(), 0u);
  ASSERT_EQ(ks_sn_thumb_initialise(), 0u);
  ks_sn_thumbnail_style_fallback(nullptr, 7);
  EXPECT_EQ(warnings(), 2);
}

}  // namespace
