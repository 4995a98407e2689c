// Running out of memory at each allocation in turn while lights, studios, scenes and
// sceneries are made, copied and read: each step either works or fails cleanly, and
// nothing is left behind (the sanitizer's leak check sees the rest).

#include <map>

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

// Seven lights in seven studios are handed out as one group, which takes the root's
// intensity scale over from the lights. With any record or allocation of the group
// read failing, the read fails and hands out nothing, or what a render takes of each
// light (its intensity times the scale of the group handed out with it) is what the
// build made: never a group with a scale its lights still carry.
TEST_F(SceneFailureTest, TheSingleGroupTakesTheScaleOverOrTheReadFails) {
  KtSnLightView view{KI_LIGHT_USAGE_STANDARD, 0x10000, 0, 1};
  ks_sn_light_view_set(&view);
  constexpr float kOwn = 1.5f, kScale = 2.0f;
  // A new build, then its groups read with the nth call of the site failing; whether
  // a call failed.
  auto read_failing = [&](ki::fault::Site site, std::uint64_t n) {
    _KtEntity *root = studio("root");
    std::vector<_KtEntity *> lights;
    for (int i = 0; i < 7; ++i) {
      lights.push_back(light("point", "l", kOwn));
      put(lights.back(), i ? studio("nested", root) : root);
    }
    EXPECT_EQ(set(root, 0x608005, ki::data_double(kScale)), 0u);
    _data built = get(root, 0x600002);
    KiShaderReferenceDestroy(static_cast<KtShaderReference>(built.value.ptr), 0);

    ki::fault::arm(site, n);
    _data v = ki::data_none();
    const KtStatus st = ks_sn_entity_get_variable(root, 0x600006, &v);
    const bool reached = ki::fault::injected(site) > 0;
    ki::fault::disarm(site);
    auto groups = static_cast<KtLightGroupReference>(v.value.ptr);
    if (st != 0) {
      EXPECT_EQ(st, kSnNoMemory) << n;
      EXPECT_EQ(groups, nullptr) << n;
      return reached;
    }
    EXPECT_NE(groups, nullptr) << n;
    if (!groups) return reached;
    std::map<void *, float> scale_of;  // by the lights' compiled shaders
    size_t count = 0;
    for (KtLightGroupReference r = groups->next;; r = r->next) {
      auto *group = static_cast<KtLightGroup *>(r->datum);
      _data scale = ki::data_none();
      EXPECT_EQ(KiLightGroupGetArg(group, 0, &scale), 0u);
      KtShaderReference held = KiLightGroupGetLights(group);
      for (void *shader : shaders(held)) scale_of[shader] = scale.value.flt;
      KiShaderReferenceDestroy(held, 0);
      ++count;
      if (r == groups) break;
    }
    for (_KtEntity *l : lights) {
      void *shader = sn_get_light_data(l)->compiled;
      const float group_scale = scale_of.count(shader) ? scale_of[shader] : 1.0f;
      EXPECT_FLOAT_EQ(compiled_intensity(shader) * group_scale, kOwn * kScale) << n;
    }
    if (!reached) {
      EXPECT_EQ(count, 1u) << "one group";
      EXPECT_EQ(scale_of.size(), lights.size());
      EXPECT_FLOAT_EQ(compiled_intensity(sn_get_light_data(lights.back())->compiled), kOwn);
    }
    KiLightGroupReferenceDestroy(groups, 0);
    return reached;
  };
  for (const ki::fault::Site site : {ki::fault::Site::free_list, ki::fault::Site::allocate}) {
    std::uint64_t n = 1;
    while (read_failing(site, n)) ++n;
  }
}

}  // namespace
