// Copies of scenes and sceneries: each copy has an icon of its own.

#include "ki_image.h"
#include "scene_view_test.h"

namespace {

using namespace rendertest;

using SceneCopyTest = SceneViewTest;

TEST_F(SceneCopyTest, CopiesOfScenesAndSceneriesHaveIconsOfTheirOwn) {
  // Both entities are made before the first pass, so the scenery already exists while the scene is
  // copied and destroyed.
  for (_KtEntity *e : {ks_sn_scene_create("scene", nullptr), ks_sn_scenery_create("scenery", 0)}) {
    ASSERT_NE(e, nullptr);
    KtImage *icon = KiImageCreate();
    ASSERT_NE(icon, nullptr);
    // The size goes in first, since the allocation is handed nothing but the image.
    icon->width = icon->height = 2;
    ASSERT_EQ(KiImageAllocateData(icon), 0u);
    _data v = ki::data_ptr(icon);
    ASSERT_EQ(KiEntitySetVariable(e, 0x8040, &v), 0u);
    _KtEntity *copy = ks_sn_entity_copy(e, "copy", 0);
    ASSERT_NE(copy, nullptr);
    _data theirs = ki::data_none();
    ASSERT_EQ(KiEntityGetVariable(copy, 0x8040, &theirs), 0u);
    auto *image = static_cast<KtImage *>(theirs.value.ptr);
    ASSERT_NE(image, nullptr) << sn_type_of(e);
    // A different pointer rules out a shared icon; the width of 2 shows the copy's image took its
    // size from the original.
    EXPECT_NE(image, icon);
    EXPECT_EQ(image->width, 2);
    EXPECT_EQ(KiEntityDestroy(copy), 0u);
    EXPECT_EQ(KiEntityDestroy(e), 0u);
  }
}

}  // namespace
