// The thumbnails' life under the real shading module: the default material the icon
// scenes start from, the "$Thumbnails" directory and archive made once at the first
// update, refusals out of order, allocation failures that leave nothing half made,
// and a new run that warns again about styles it cannot draw.

#include "ki_fault.hpp"
#include "ki_material.h"
#include "scene_view_test.h"
#include "entities/sn_tree.h"
#include "lights/sn_light.h"
#include "thumb/sn_thumb.h"

namespace {

using namespace rendertest;

// Runs the thumbnail part through initialise, use and terminate, and checks what exists between
// those calls: the default material, the directory and the memory of styles already warned about.
// A second fixture further down renders studio icons through a recorded session view and looks at
// the studio the scene holds afterwards. Both lean on the base fixture for set-up, and the fault
// scopes make chosen allocations fail so that the state left behind can be compared with the state
// before.
class ThumbModuleTest : public SceneViewTest {
 protected:
  // Disarming comes first, so that a fault left armed by a test cannot make the clean-up fail as
  // well. The thumbnail part then ends before the base fixture takes down what lies under it.
  void TearDown() override {
    ki::fault::disarm(ki::fault::Site::allocate);
    ks_sn_thumb_terminate();  // refused when the test ended it already
    SceneViewTest::TearDown();
  }
  // The variable hands over a string that the caller must free, so it is copied before
  // KiDeallocate. A failed read or a null string gives an empty name.
  static std::string name_of(_KtEntity *e) {
    _data d = ki::data_none();
    if (KI_FAILED(ks_sn_entity_get_variable(e, KI_ENTITY_VAR_NAME, &d)) || !d.value.string) return {};
    std::string out = d.value.string;
    KiDeallocate(d.value.string);
    return out;
  }
  // The enquired name is copied into the result and not freed here. A null shader, a failed
  // enquiry or a null name gives an empty string, which then fails the comparison in the test
  // instead of crashing it.
  static std::string prototype(_KtShader *s) {
    KtNat32 cls = 0, count = 0;
    const char *name = nullptr;
    const char **names = nullptr;
    if (!s || KI_FAILED(KiShaderEnquire(s, &cls, &name, &count, &names)) || !name) return {};
    return name;
  }
  // A failed read is recorded against the argument's name but does not stop the test. The value is
  // read through the float member, so the argument asked for must be a float.
  static KtFloat factor(_KtShader *s, const char *name) {
    _data d = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(s, name, &d), 0u) << name;
    return d.value.flt;
  }
};

TEST_F(ThumbModuleTest, OutOfOrderCallsAreRefusedAndTheDefaultMaterialIsWhiteMatteWithoutTransparency) {
  // Before initialise, the three calls are refused alike and no default material is handed out.
  for (auto call : {ks_sn_thumb_update, ks_sn_thumb_purge, ks_sn_thumb_terminate}) EXPECT_EQ(call(), kSnBad);
  EXPECT_EQ(ks_sn_thumb_default_material(), nullptr);
  ASSERT_EQ(ks_sn_thumb_initialise(), 0u);
  EXPECT_EQ(ks_sn_thumb_initialise(), kSnBad);
  // Purging is accepted as soon as the part has started, even with no thumbnail made yet.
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
  // Initialise alone makes no directory; it appears with the first update.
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
  // The same pointer after a second update shows that the directory was reused, not made again
  // under the same name.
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
    // The scope is still failing allocations here, so both the material above and this update run
    // out of memory within one armed fault.
    EXPECT_EQ(ks_sn_thumb_update(), kSnNoMemory);
  }
  EXPECT_EQ(ks_sn_thumb_directory(), nullptr);
  KtMaterial *m = ks_sn_thumb_default_material();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(prototype(KiMaterialGetShader(m, KI_SHADER_CLASS_TRANSPARENCY)), "none");
  // A second request returns the same pointer: the material is made once and then kept.
  EXPECT_EQ(ks_sn_thumb_default_material(), m);
  ASSERT_EQ(ks_sn_thumb_update(), 0u);
  EXPECT_NE(ks_sn_thumb_directory(), nullptr);
  // Only the archive failing: the directory made is kept and taken by the next update.
  ASSERT_EQ(ks_sn_thumb_terminate(), 0u);
  ASSERT_EQ(ks_sn_thumb_initialise(), 0u);
  // Each pass makes one later allocation fail: the first on pass 1, the second on pass 2, and so
  // on. What an earlier pass managed to make may still be there, so the passes walk through the
  // partly made states until an update succeeds, or 63 passes have run.
  for (std::uint64_t nth = 1; nth < 64; ++nth) {
    {
      ki::fault::Scope one(ki::fault::Site::allocate, nth);
      if (ks_sn_thumb_update() == 0) break;
    }
  }
  // Runs with no fault armed, so it must succeed whichever way the loop ended.
  EXPECT_EQ(ks_sn_thumb_update(), 0u);
  _data archive = ki::data_none();
  ASSERT_NE(ks_sn_thumb_directory(), nullptr);
  ASSERT_EQ(ks_sn_entity_get_variable(ks_sn_thumb_directory(), KI_ENTITY_VAR_ARCHIVE, &archive), 0u);
  EXPECT_NE(archive.value.ptr, nullptr);
}

TEST_F(ThumbModuleTest, ANewRunWarnsAgainAboutAStyleItCannotDraw) {
  ASSERT_EQ(ks_sn_thumb_initialise(), 0u);
  sntest::Recorder r;
  // Counts the recorded notes that carry message 213 as a warning; each match adds 1 to n. The
  // recorder lives through the restart below, so the counts are running totals.
  auto warnings = [&r] {
    int n = 0;
    for (const sntest::Note &note : r.notes) n += note.message == 213 && note.kind == KI_NOTIFY_WARNING;
    return n;
  };
  ks_sn_thumbnail_style_fallback(nullptr, 7);
  // Repeating style 7 within the same run adds no warning, so the total stays at 1.
  ks_sn_thumbnail_style_fallback(nullptr, 7);
  EXPECT_EQ(warnings(), 1);
  ASSERT_EQ(ks_sn_thumb_terminate(), 0u);
  ASSERT_EQ(ks_sn_thumb_initialise(), 0u);
  ks_sn_thumbnail_style_fallback(nullptr, 7);
  // One warning from each run makes 2.
  EXPECT_EQ(warnings(), 2);
}

// A light-studio icon through a session view of a wall: the studio shows through a
// copy sharing its record in the scene, one studio at a time, with its mode restored
// after.
class ThumbStudioIconTest : public SceneViewTest {
 protected:
  void SetUp() override {
    SceneViewTest::SetUp();
    // A fatal failure in the base set-up returns from that function alone, so it has to be checked
    // here before its recorded view is used.
    if (HasFatalFailure()) return;
    const float lo[3] = {-4, -4, -9}, hi[3] = {kSize + 4.0f, kSize + 4.0f, -8};
    add_box(lo, hi, nullptr, prims);
    recorded.data->geometry = KiPrimitiveListCreate(static_cast<KtNat32>(prims.size()), prims.data());
    ASSERT_NE(recorded.data->geometry, nullptr);
    recorded.data->geom_id = 256;
    ASSERT_EQ(ks_sn_render_method_assign_execute(&recorded.data->std_method, 0xC0003), 0u);
    _data current = ki::data_none();
    ASSERT_EQ(ks_sn_entity_get_variable(recorded.session, 0xC00808u, &current), 0u);
    scene = static_cast<_KtEntity *>(current.value.ptr);
    ASSERT_NE(scene, nullptr);
  }
  // The studio copy held for the icons goes first, because it shares its record with one of the
  // studios destroyed below.
  void release() override {
    ks_sn_thumbnail_studio_release();
    if (slot) KiImageDestroy(static_cast<KtImage *>(slot));
    for (_KtEntity *s : studios) ks_sn_entity_destroy(s, KI_ENTITY_DESTROY_QUIET | KI_ENTITY_DESTROY_RELAXED);
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
  }
  // The studio is created without a parent and listed for release even if setting its mode fails.
  // Status bits other than the failure bit are tolerated.
  _KtEntity *studio(const char *name, KtNat32 mode) {
    _KtEntity *s = ks_sn_light_studio_create(name, nullptr);
    EXPECT_NE(s, nullptr);
    if (!s) return nullptr;
    _data m = ki::data_word(KI_TYPE_ENUM, mode);
    EXPECT_EQ(ks_sn_entity_set_variable(s, 0x60800Au, &m) & KI_STATUS_FAIL, 0u);
    studios.push_back(s);
    return s;
  }
  static KtNat32 mode_of(_KtEntity *s) {
    _data m = ki::data_none();
    EXPECT_EQ(ks_sn_entity_get_variable(s, 0x60800Au, &m), 0u);
    return m.value.enumeration;
  }
  // The studio the scene holds (null for none) and whether it shares the record of
  // the studio given.
  _KtEntity *held() const {
    _KtEntity *now = nullptr;
    return KI_FAILED(ks_sn_scene_get_entity(scene, 0, &now)) ? nullptr : now;
  }
  // A shared record alone is not enough: the entity in the scene must also differ from the
  // caller's, which proves it is a copy.
  bool shows(_KtEntity *studio) const {
    _KtEntity *now = held();
    return now && now != studio && now->item == studio->item;
  }
  _KtEntity *scene = nullptr;
  std::vector<_KtEntity *> studios;
  std::vector<KtPrim *> prims;
  void *slot = nullptr;
};

TEST_F(ThumbStudioIconTest, AStudioShowsThroughOneSharedCopyAtATimeAndKeepsItsMode) {
  // The two modes differ, so a mode carried over from one studio to the other would show.
  _KtEntity *first = studio("first", 2), *second = studio("second", 1);
  ASSERT_TRUE(first && second);
  ASSERT_EQ(ks_sn_thumbnail_studio_icon(recorded.entity, scene, first, &slot) & KI_STATUS_FAIL, 0u);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(g_picture.rows.size(), size_t{kSnIconSide}) << "one 48-row render";
  EXPECT_TRUE(shows(first));
  EXPECT_EQ(first->parent, nullptr) << "the caller's studio stays where it was";
  // The copy shares the studio's record, so a mode changed for the render and not put back would
  // be seen here through the original.
  EXPECT_EQ(mode_of(first), 2u);

  void *kept = slot;
  // Taken before the next icon replaces it; afterwards the pointer serves for the liveness check
  // and must not be dereferenced.
  _KtEntity *first_copy = held();
  ASSERT_EQ(ks_sn_thumbnail_studio_icon(recorded.entity, scene, second, &slot) & KI_STATUS_FAIL, 0u);
  EXPECT_NE(slot, kept);
  EXPECT_TRUE(shows(second)) << "the next icon replaces the copy";
  EXPECT_FALSE(sn_handle_is_live(first_copy));
  EXPECT_TRUE(sn_handle_is_live(first));
  EXPECT_EQ(mode_of(second), 1u);

  kept = slot;
  {
    ki::fault::Scope none(ki::fault::Site::allocate, 1, true);
    EXPECT_EQ(ks_sn_thumbnail_studio_icon(recorded.entity, scene, first, &slot), kSnNoMemory);
  }
  EXPECT_EQ(slot, kept);
  // The earlier copy leaves the scene even though the new icon fails, while the image in the slot
  // stays as it was.
  EXPECT_EQ(held(), nullptr);
  EXPECT_TRUE(sn_handle_is_live(second));
  EXPECT_EQ(ks_sn_thumbnail_studio_icon(recorded.entity, nullptr, first, &slot), kSnBad);
}

}  // namespace
