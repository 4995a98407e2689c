// Light lists of a light studio: which lights are chosen, the intensity scale with
// and without normalising, lights of fixed intensity, nested studios, placement of
// the compiled lights, and the light groups handed out after a build.

#include "light_test.h"
#include "views/sn_session_view.h"
#include "entities/sn_tree.h"

namespace {

using namespace lighttest;
using namespace ki::shframe;

class LightListTest : public LightTest {
 protected:
  KtSnLightView view{KI_LIGHT_USAGE_STANDARD, 0, 0, 0};
  void SetUp() override {
    LightTest::SetUp();
    ks_sn_light_view_set(&view);
  }
  // The light list read through the studio, and its total by a direct build.
  static std::vector<void *> read_list(_KtEntity *studio) {
    _data v = get(studio, 0x600002);
    auto list = static_cast<KtShaderReference>(v.value.ptr);
    std::vector<void *> out = shaders(list);
    if (list) KiShaderReferenceDestroy(list, 0);
    return out;
  }
  static float total_of(_KtEntity *studio) {
    KtFloat total = -1;
    KtShaderReference a = nullptr, b = nullptr;
    EXPECT_EQ(sn_light_studio_get_light_lists(sn_light_studio_get(studio), 0, -1, &total, 0, -1, 4, &a, &b), 0u);
    if (a) KiShaderReferenceDestroy(a, 0);
    if (b) KiShaderReferenceDestroy(b, 0);
    return total;
  }
  static void *compiled(_KtEntity *light) { return sn_get_light_data(light)->compiled; }
};

TEST_F(LightListTest, TheIntensityScaleNormalisesOrMultipliesOrIsLeftAlone) {
  const struct {
    KtNat32 flags;
    double scale;
    float first, second, total;
  } cases[] = {{KI_LIGHT_STUDIO_CLAMP_INTENSITY, 2.0, 0.5f, 1.5f, 2.0f},
               {0, 1.0, 1.0f, 3.0f, 4.0f},
               {0, 2.0, 2.0f, 6.0f, 8.0f},
               {KI_LIGHT_STUDIO_CLAMP_INTENSITY, 0.005, 1.0f, 3.0f, 4.0f}};
  for (const auto &c : cases) {
    _KtEntity *s = studio("s");
    _KtEntity *one = light("point", "one", 1), *three = light("point", "three", 3);
    put(one, s);
    put(three, s);
    ASSERT_EQ(set(s, 0x60C001, ki::data_bits(c.flags)), 0u);
    ASSERT_EQ(set(s, 0x608005, ki::data_double(c.scale)), 0u);
    const std::vector<void *> list = read_list(s);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_FLOAT_EQ(compiled_intensity(compiled(one)), c.first) << c.scale;
    EXPECT_FLOAT_EQ(compiled_intensity(compiled(three)), c.second) << c.scale;
    EXPECT_FLOAT_EQ(total_of(s), c.total) << c.scale;
    EXPECT_FLOAT_EQ(arg(one, "intensity"), 1);  // the stored light is not scaled
  }
}

TEST_F(LightListTest, LightsOfFixedIntensityAreNeitherCountedNorScaled) {
  _KtEntity *s = studio("s");
  _KtEntity *counted = light("point", "counted", 1), *fixed = light("point", "fixed", 5);
  put(counted, s);
  put(fixed, s);
  ASSERT_EQ(set(fixed, 0x70C001, ki::data_bits(KI_LIGHT_FIXED_INTENSITY)), 0u);
  ASSERT_EQ(set(s, 0x60C001, ki::data_bits(KI_LIGHT_STUDIO_CLAMP_INTENSITY)), 0u);
  ASSERT_EQ(set(s, 0x608005, ki::data_double(2.0)), 0u);
  KtFloat total = -1;
  KtShaderReference a = nullptr, b = nullptr;
  ASSERT_EQ(sn_light_studio_get_light_lists(sn_light_studio_get(s), 0, -1, &total, 0, -1, 4, &a, &b), 0u);
  EXPECT_EQ(shaders(a), std::vector<void *>{compiled(counted)});
  EXPECT_EQ(shaders(b), std::vector<void *>{compiled(fixed)});
  EXPECT_FLOAT_EQ(total, 2);
  EXPECT_FLOAT_EQ(compiled_intensity(compiled(counted)), 2);
  EXPECT_FLOAT_EQ(compiled_intensity(compiled(fixed)), 5);
  KiShaderReferenceDestroy(a, 0);
  KiShaderReferenceDestroy(b, 0);
}

TEST_F(LightListTest, NestedStudiosComeFirstAndAddTheirTotalsOnlyWithCountedLights) {
  _KtEntity *s = studio("s");
  _KtEntity *inner = studio("inner", s), *empty = studio("empty", s);
  _KtEntity *own = light("point", "own", 1), *nested = light("point", "nested", 2);
  put(own, s);
  put(nested, inner);
  ASSERT_EQ(set(empty, 0x608005, ki::data_double(10)), 0u);
  const std::vector<void *> list = read_list(s);
  EXPECT_EQ(list, (std::vector<void *>{compiled(nested), compiled(own)}));
  EXPECT_FLOAT_EQ(total_of(s), 3);
}

TEST_F(LightListTest, SelectionByOnOffActiveAndUsage) {
  _KtEntity *s = studio("s");
  _KtEntity *plain = light("point", "plain"), *off = light("point", "off");
  _KtEntity *active_off = light("point", "active off"), *gi = light("point", "gi only");
  for (_KtEntity *l : {plain, off, active_off, gi}) put(l, s);
  ASSERT_EQ(set(off, 0x70C001, ki::data_bits(KI_LIGHT_OFF)), 0u);
  ASSERT_EQ(set(active_off, 0x70C001, ki::data_bits(KI_LIGHT_OFF | KI_LIGHT_ACTIVE)), 0u);
  ASSERT_EQ(set(gi, 0x70C00C, ki::data_bits(KI_LIGHT_USAGE_GI)), 0u);
  // Each light decides by its usage; the list runs against the children's order.
  std::vector<void *> list = read_list(s);
  EXPECT_EQ(list, std::vector<void *>{compiled(plain)});
  ASSERT_EQ(set(s, 0x60C001, ki::data_bits(KI_LIGHT_STUDIO_USE_ACTIVE_LIGHTS)), 0u);
  list = read_list(s);
  EXPECT_EQ(list, std::vector<void *>{compiled(active_off)});
  // The studio's own usage replaces the lights' with the override.
  ASSERT_EQ(set(s, 0x60C001, ki::data_bits(KI_LIGHT_STUDIO_OVERRIDE_USE)), 0u);
  ASSERT_EQ(set(s, 0x60C007, ki::data_bits(KI_LIGHT_USAGE_GI)), 0u);
  EXPECT_TRUE(read_list(s).empty());
  view.usage = KI_LIGHT_USAGE_GI;
  EXPECT_EQ(read_list(s).size(), 2u);  // plain and gi only, each on
}

TEST_F(LightListTest, CompiledLightsArePlacedByTheStudioAndTheStoredOnesStay) {
  _KtEntity *s = studio("s");
  _KtEntity *l = light("point", "l", 1, {1, 0, 0});
  put(l, s);
  ASSERT_EQ(set(s, 0x60800E, dpoint(0, 3, 0, KI_TYPE_DOUBLE_VECTOR)), 0u);
  read_list(s);
  _data v = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(static_cast<_KtShader *>(compiled(l)), "location", &v), 0u);
  EXPECT_FLOAT_EQ(v.value.point.y, 3);
  EXPECT_FLOAT_EQ(point_arg(l, "location").y, 0);
  read_list(s);  // a second build starts again from the stored light
  ASSERT_EQ(KiShaderGetArg(static_cast<_KtShader *>(compiled(l)), "location", &v), 0u);
  EXPECT_FLOAT_EQ(v.value.point.y, 3);
}

TEST_F(LightListTest, LightGroupsFollowTheNumberOfLightsAndStudios) {
  view.list_flags = 0x10000;
  view.light_groups = 1;
  struct Case {
    std::vector<int> per_studio;  // lights of the root, then of each nested studio
    size_t groups;
    size_t lights_in_first;
  } cases[] = {{{1, 2, 2, 2}, 4, 2}, {{1, 1, 1, 1, 1, 1, 1}, 1, 7}, {{2, 1}, 3, 1}};
  for (const Case &c : cases) {
    _KtEntity *root = studio("root");
    for (size_t k = 0; k < c.per_studio.size(); ++k) {
      _KtEntity *into = k == 0 ? root : studio("nested", root);
      for (int i = 0; i < c.per_studio[k]; ++i) put(light("point", "l"), into);
    }
    get(root, 0x600006, kSnBad);  // before a build
    read_list(root);
    const _data v = get(root, 0x600006);
    auto groups = static_cast<KtLightGroupReference>(v.value.ptr);
    ASSERT_NE(groups, nullptr);
    size_t n = 0;
    for (KtLightGroupReference r = groups->next;; r = r->next) {
      ++n;
      if (r == groups) break;
    }
    EXPECT_EQ(n, c.groups) << c.per_studio.size();
    KtShaderReference first = KiLightGroupGetLights(static_cast<KtLightGroup *>(groups->next->datum));
    EXPECT_EQ(shaders(first).size(), c.lights_in_first) << c.per_studio.size();
    KiShaderReferenceDestroy(first, 0);
    KiLightGroupReferenceDestroy(groups, 0);
    // The next update clears the build: the groups need a new one.
    KtInt32 state = 0;
    ks_sn_entity_update_state(root, kSnUpdateForce, &state);
    get(root, 0x600006, kSnBad);
  }
}

TEST_F(LightListTest, ALightLeavingTheStudioTakesTheLastBuildsGroupsWithIt) {
  view.list_flags = 0x10000;
  view.light_groups = 1;
  _KtEntity *s = studio("s");
  _KtEntity *gone = light("point", "gone");
  put(light("point", "stays"), s);
  put(gone, s);
  read_list(s);
  ASSERT_EQ(ks_sn_entity_destroy(gone, 0), 0u);
  // The groups held the destroyed light's shader: they wait for the next build.
  get(s, 0x600006, kSnBad);
  EXPECT_EQ(read_list(s).size(), 1u);
  const _data v = get(s, 0x600006);
  ASSERT_NE(v.value.ptr, nullptr);
  KiLightGroupReferenceDestroy(static_cast<KtLightGroupReference>(v.value.ptr), 0);
}

TEST_F(LightListTest, WithoutASessionViewThereAreNoGroupsAndNoGeometry) {
  _KtEntity *s = studio("s");
  put(light("point", "l"), s);
  ks_sn_light_view_set(nullptr);
  EXPECT_EQ(read_list(s).size(), 1u);
  EXPECT_EQ(get(s, 0x600006).value.ptr, nullptr);
  get(s, 0x600003, 2);
}

// What a session view about to render hands the light parts: the usage by its
// radiosity flag and update kind, the list flags and groups by its method's
// capabilities.
TEST_F(LightListTest, ASessionViewsRecordFollowsItsRadiosityUpdateKindAndMethod) {
  constexpr KtNat32 kGroups[] = {218}, kShadowsAsSaid[] = {217}, kRealTime[] = {212, 217};
  ASSERT_EQ(register_shader({.name = "groups method", .class_id = 0x8C0001, .version = 0x07060300u,
                             .capabilities = kGroups}),
            0u);
  ASSERT_EQ(register_shader({.name = "shadows method", .class_id = 0x8C0001, .version = 0x07060300u,
                             .capabilities = kShadowsAsSaid}),
            0u);
  ASSERT_EQ(register_shader({.name = "real-time method", .class_id = 0x8C0001, .version = 0x07060300u,
                             .capabilities = kRealTime}),
            0u);
  const struct {
    KtNat32 radiosity;
    KtInt32 kind;
    const char *method;
    KtNat32 usage, flags;
    KtBoolean groups;
  } cases[] = {{0x10, KI_SESSION_VIEW_UPDATE_ACTIVE, "groups method", KI_LIGHT_USAGE_GI, 0x1010A, 1},
               {0, KI_SESSION_VIEW_UPDATE_ACTIVE, "shadows method", KI_LIGHT_USAGE_ACTIVE, 0xA, 0},
               {0, KI_SESSION_VIEW_UPDATE_AUTO, "real-time method", KI_LIGHT_USAGE_AUTO, 0x8, 0},
               {0x10, KI_SESSION_VIEW_UPDATE_AUTO, "real-time method", KI_LIGHT_USAGE_GI, 0x10A, 0},
               {0, KI_SESSION_VIEW_UPDATE_STANDARD, "groups method", KI_LIGHT_USAGE_STANDARD, 0x1010A, 1},
               {0, 0, nullptr, KI_LIGHT_USAGE_STANDARD, 0x10A, 0}};
  for (const auto &c : cases) {
    KtRenderMethod method{};
    if (c.method) method.interface = KiShaderCreate(0x8C0001, c.method);
    KtSessionViewData v{};
    v.radiosity.radio_flags = c.radiosity;
    v.last_update_kind = c.kind;
    v.current_method = c.method ? &method : nullptr;
    const KtSnLightView r = ks_sn_light_view_of(&v, 17);
    EXPECT_EQ(r.usage, c.usage) << c.method << " " << c.kind;
    EXPECT_EQ(r.list_flags, c.flags) << c.method << " " << c.kind;
    EXPECT_EQ(r.light_groups, c.groups) << c.method << " " << c.kind;
    EXPECT_EQ(r.geometry_stamp, 17u);
    EXPECT_FALSE(r.perspective);  // no view to look from
    if (method.interface) KiShaderDestroy(method.interface);
  }
  EXPECT_EQ(ks_sn_light_view_of(nullptr, 3).usage, 15u);  // no view: every usage
}

// A render takes its scene's lights, read as the rendering view; a scene without
// lights of its own falls back to the default studio only when asked.
TEST_F(LightListTest, ARenderTakesTheScenesLightsOrTheDefaultStudios) {
  ASSERT_EQ(ks_sn_light_update(), 0u);
  _KtEntity *scene = keep(ks_sn_scene_create("scene", nullptr));
  ASSERT_NE(scene, nullptr);
  _KtEntity *s = studio("s");
  _KtEntity *lamp = light("point", "lamp");
  put(lamp, s);
  put(s, scene);
  KtSnLightView render{KI_LIGHT_USAGE_STANDARD, 0x10000, 0, 1};
  ks_sn_light_view_set(&view);

  KtShaderReference lights = nullptr;
  KtLightGroupReference groups = nullptr;
  ASSERT_EQ(ks_sn_scene_get_render_lights(scene, &render, 1, &lights, &groups), 0u);
  EXPECT_EQ(shaders(lights), std::vector<void *>{compiled(lamp)});
  EXPECT_NE(groups, nullptr);  // the rendering view takes groups, the test's view does not
  EXPECT_EQ(ks_sn_light_view_current(), &view);
  KiShaderReferenceDestroy(lights, 0);
  KiLightGroupReferenceDestroy(groups, 0);

  // Switched off in the scene: nothing, or the default studio's eye light.
  ASSERT_EQ(set(scene, 0x80C001, ki::data_bits(0x40)), 0u);
  ASSERT_EQ(ks_sn_scene_get_render_lights(scene, &render, 0, &lights, &groups), 0u);
  EXPECT_EQ(lights, nullptr);
  EXPECT_EQ(groups, nullptr);
  KtEntityRef *defaults = nullptr;
  ASSERT_EQ(ks_sn_entity_expand(ks_sn_light_default_studio(), nullptr, 0x1000001u, &defaults), 1);
  _KtEntity *eye = defaults->entity;
  ks_sn_entity_ref_destroy(defaults);
  for (_KtEntity *from : {scene, static_cast<_KtEntity *>(nullptr)}) {
    ASSERT_EQ(ks_sn_scene_get_render_lights(from, &render, 1, &lights, &groups), 0u);
    EXPECT_EQ(shaders(lights), std::vector<void *>{compiled(eye)});
    KiShaderReferenceDestroy(lights, 0);
    if (groups) KiLightGroupReferenceDestroy(groups, 0);
  }
  EXPECT_EQ(ks_sn_scene_get_render_lights(scene, &render, 1, nullptr, &groups), kSnBad);
}

}  // namespace
