// Running out of memory at each allocation in turn while lights, studios, scenes and
// sceneries are made, copied and read: each step either works or fails cleanly, and
// nothing is left behind (the sanitizer's leak check sees the rest).

#include "ki_fault.hpp"
#include "light_test.h"

namespace {

using namespace lighttest;

using SceneFailureTest = LightTest;

TEST_F(SceneFailureTest, MakingEntitiesFailsCleanlyAtEveryAllocation) {
  const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [](std::uint64_t n) {
    _KtShader *shader = KiShaderCreate(0x50008, "point");
    _KtEntity *l = shader ? ks_sn_light_create("l", shader) : nullptr;
    if (shader && !l) KiShaderDestroy(shader);
    _KtEntity *s = ks_sn_light_studio_create("s", nullptr);
    if (s && l && KI_FAILED(ks_sn_entity_exchange(l, s, nullptr, 0x40030000u))) {
      ks_sn_entity_destroy(l, 0);
      l = nullptr;
    }
    if (s && l) l = nullptr;  // the studio holds it now
    _KtEntity *copy = s ? ks_sn_entity_copy(s, "copy", 0) : nullptr;
    _KtEntity *scene = ks_sn_scene_create("scene", nullptr);
    _KtEntity *scenery = ks_sn_scenery_create("scenery", 0);
    for (_KtEntity *e : {l, s, copy, scene, scenery})
      if (e) {
        EXPECT_EQ(ks_sn_entity_destroy(e, 0) & KI_STATUS_FAIL, 0u) << n;
      }
  });
  EXPECT_GT(runs, 5u);
}

TEST_F(SceneFailureTest, ALightListReadFailsOrWorksAtEveryAllocation) {
  KtSnLightView view{KI_LIGHT_USAGE_STANDARD, 0x10000, 0, 1};
  ks_sn_light_view_set(&view);
  _KtEntity *s = studio("s");
  _KtEntity *inner = studio("inner", s);
  for (int i = 0; i < 3; ++i) put(light("point", "l", 1.0f + i), i ? s : inner);
  ASSERT_EQ(set(s, 0x60C001, ki::data_bits(KI_LIGHT_STUDIO_CLAMP_INTENSITY)), 0u);
  const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    _data v = ki::data_none();
    const KtStatus st = ks_sn_entity_get_variable(s, 0x600002, &v);
    if (v.value.ptr) KiShaderReferenceDestroy(static_cast<KtShaderReference>(v.value.ptr), 0);
    if (st == 0) {
      _data g = ki::data_none();
      ks_sn_entity_get_variable(s, 0x600006, &g);
      if (g.value.ptr) KiLightGroupReferenceDestroy(static_cast<KtLightGroupReference>(g.value.ptr), 0);
    }
  });
  EXPECT_GT(runs, 0u);
  // Afterwards the build works again.
  _data v = get(s, 0x600002);
  EXPECT_EQ(shaders(static_cast<KtShaderReference>(v.value.ptr)).size(), 3u);
  KiShaderReferenceDestroy(static_cast<KtShaderReference>(v.value.ptr), 0);
}

}  // namespace
