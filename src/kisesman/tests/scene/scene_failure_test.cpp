// Running out of memory at each allocation in turn while lights, studios, scenes and
// sceneries are made, copied and read: each step either works or fails cleanly, and
// nothing is left behind (the sanitizer's leak check sees the rest).

#include <map>

#include "ki_fault.hpp"
#include "light_test.h"

namespace {

using namespace lighttest;

class SceneFailureTest : public LightTest {
 protected:
  // Lights in nested studios, the root's first; the lights in order.
  static std::vector<_KtEntity *> light_tree(_KtEntity *root, const std::vector<int> &per_studio, float intensity) {
    std::vector<_KtEntity *> lights;
    for (size_t k = 0; k < per_studio.size(); ++k) {
      _KtEntity *into = k == 0 ? root : studio("nested", root);
      for (int i = 0; i < per_studio[k]; ++i) {
        lights.push_back(light("point", "l", intensity));
        put(lights.back(), into);
      }
    }
    return lights;
  }

  // The groups handed out, each light's compiled shader with the scale of the group
  // holding it; the number of groups.
  static size_t scales_of(KtLightGroupReference groups, std::map<void *, float> *scale_of) {
    size_t count = 0;
    for (KtLightGroupReference r = groups->next;; r = r->next) {
      auto *group = static_cast<KtLightGroup *>(r->datum);
      _data scale = ki::data_none();
      EXPECT_EQ(KiLightGroupGetArg(group, 0, &scale), 0u);
      KtShaderReference held = KiLightGroupGetLights(group);
      for (void *shader : shaders(held)) (*scale_of)[shader] = scale.value.flt;
      KiShaderReferenceDestroy(held, 0);
      ++count;
      if (r == groups) break;
    }
    return count;
  }
};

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

// The groups take the root's intensity scale over from the lights: a group per light,
// per studio, or one for all. With any record or allocation of the group read
// failing, the read fails and hands out nothing, or what a render takes of each light
// (its intensity times the scale of the group handed out with it) is what the build
// made: never a group with a scale its lights still carry.
TEST_F(SceneFailureTest, LightGroupsTakeTheScaleOverOrTheReadFails) {
  KtSnLightView view{KI_LIGHT_USAGE_STANDARD, 0x10000, 0, 1};
  ks_sn_light_view_set(&view);
  constexpr float kOwn = 1.5f, kScale = 2.0f;
  const struct {
    std::vector<int> per_studio;
    size_t groups;
  } layouts[] = {{{2, 1}, 3}, {{1, 2, 2, 2}, 4}, {{1, 1, 1, 1, 1, 1, 1}, 1}};
  for (const auto &layout : layouts) {
    SCOPED_TRACE(layout.groups);
    // A new build, then its groups read with the nth call of the site failing;
    // whether a call failed.
    auto read_failing = [&](ki::fault::Site site, std::uint64_t n) {
      _KtEntity *root = studio("root");
      const std::vector<_KtEntity *> lights = light_tree(root, layout.per_studio, kOwn);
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
      std::map<void *, float> scale_of;
      const size_t count = scales_of(groups, &scale_of);
      for (_KtEntity *l : lights) {
        void *shader = sn_get_light_data(l)->compiled;
        const float group_scale = scale_of.count(shader) ? scale_of[shader] : 1.0f;
        EXPECT_FLOAT_EQ(compiled_intensity(shader) * group_scale, kOwn * kScale) << n;
      }
      if (!reached) {
        EXPECT_EQ(count, layout.groups);
        EXPECT_EQ(scale_of.size(), lights.size()) << "every light in a group";
      }
      KiLightGroupReferenceDestroy(groups, 0);
      return reached;
    };
    for (const ki::fault::Site site : {ki::fault::Site::free_list, ki::fault::Site::allocate}) {
      std::uint64_t n = 1;
      while (read_failing(site, n)) ++n;
    }
  }
}

// A build that runs short while it gives a light its group leaves the light without
// one, so that the next build gives it a whole group again.
TEST_F(SceneFailureTest, ABuildThatRanShortGivesEveryLightItsGroupNextTime) {
  KtSnLightView view{KI_LIGHT_USAGE_STANDARD, 0x10000, 0, 1};
  ks_sn_light_view_set(&view);
  auto build_failing = [&](ki::fault::Site site, std::uint64_t n) {
    _KtEntity *root = studio("root");
    const std::vector<_KtEntity *> lights = light_tree(root, {3}, 1.0f);
    ki::fault::arm(site, n);
    _data failed = ki::data_none();
    ks_sn_entity_get_variable(root, 0x600002, &failed);
    const bool reached = ki::fault::injected(site) > 0;
    ki::fault::disarm(site);
    if (failed.value.ptr) KiShaderReferenceDestroy(static_cast<KtShaderReference>(failed.value.ptr), 0);

    _data built = get(root, 0x600002);
    KiShaderReferenceDestroy(static_cast<KtShaderReference>(built.value.ptr), 0);
    _data v = get(root, 0x600006);
    auto groups = static_cast<KtLightGroupReference>(v.value.ptr);
    EXPECT_NE(groups, nullptr) << n;
    if (!groups) return reached;
    std::map<void *, float> scale_of;
    EXPECT_EQ(scales_of(groups, &scale_of), lights.size()) << n;
    for (_KtEntity *l : lights) EXPECT_EQ(scale_of.count(sn_get_light_data(l)->compiled), 1u) << n;
    KiLightGroupReferenceDestroy(groups, 0);
    return reached;
  };
  for (const ki::fault::Site site : {ki::fault::Site::free_list, ki::fault::Site::allocate}) {
    std::uint64_t n = 1;
    while (build_failing(site, n)) ++n;
  }
}

}  // namespace
