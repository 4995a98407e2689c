// Light lists of a light studio: which lights are chosen, the intensity scale with
// and without normalising, lights of fixed intensity, nested studios, placement of
// the compiled lights, and the light groups handed out after a build.

#include "light_test.h"
#include "ki_progress.h"
#include "ki_support.hpp"
#include "services/sn_progress.h"
#include "sn_module.h"
#include "views/sn_execute.h"
#include "views/sn_session_view.h"
#include "views/sn_sview_roads.h"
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

// A light's own transform, kept on its primitive, moves its compiled shader after the
// studio's placement; a fixed light takes its own transform alone.
TEST_F(LightListTest, ALightsOwnTransformMovesItsCompiledShaderAfterTheStudio) {
  _KtEntity *s = studio("s");
  _KtEntity *moved = light("point", "moved", 1, {1, 0, 0}), *fixed = light("point", "fixed", 1, {1, 0, 0});
  put(moved, s);
  put(fixed, s);
  ASSERT_EQ(set(fixed, 0x70C001, ki::data_bits(KI_LIGHT_FIXED)), 0u);
  ASSERT_EQ(set(s, 0x60800E, dpoint(0, 3, 0, KI_TYPE_DOUBLE_VECTOR)), 0u);
  for (_KtEntity *l : {moved, fixed}) {
    get(l, 0x8048);  // brought up to date: the light has its primitive
    KtTransform up = KiTransformCreate();
    const KtDoubleVector by = {0, 0, 2};
    ASSERT_EQ(KiTransformTranslate(up, &by), 0u);
    ASSERT_EQ(set(l, 0x804B, ki::data_ptr(up)), 0u);
  }
  read_list(s);
  const struct {
    _KtEntity *light;
    float y;
  } cases[] = {{moved, 3}, {fixed, 0}};
  for (const auto &c : cases) {
    _data v = ki::data_none();
    ASSERT_EQ(KiShaderGetArg(static_cast<_KtShader *>(compiled(c.light)), "location", &v), 0u);
    EXPECT_FLOAT_EQ(v.value.point.y, c.y) << sntest::name_of(c.light);
    EXPECT_FLOAT_EQ(v.value.point.z, 2) << sntest::name_of(c.light);
  }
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

KtStatus make_shadow_map(_KtShader *, _pref *) { return 0; }

Param enum_param(const char *name, KtNat32 uid) {
  Param a;
  a.name = name;
  a.type = KI_TYPE_ENUM;
  a.flags = KI_PARAM_TYPE_LOCAL;
  a.uid = uid;
  a.version = 0x07060300u;
  a.def = num(0);
  return a;
}

// A real-time method asks for shadows made by the OpenGL renderer only while a
// real-time update has installed its shadow-map creation; its "shadows" argument
// then says which lights get them.
TEST_F(LightListTest, ARealTimeMethodsShadowsFollowItsShadowsArgument) {
  constexpr KtNat32 kRealTime[] = {212};
  const Param kShadowArgs[] = {enum_param("shadows", 1), enum_param("shadow depth", 2)};
  ASSERT_EQ(register_shader({.name = "plain real-time", .class_id = 0x8C0001, .version = 0x07060300u,
                             .capabilities = kRealTime}),
            0u);
  ASSERT_EQ(register_shader({.name = "shadowing real-time", .class_id = 0x8C0001, .version = 0x07060300u,
                             .params = kShadowArgs, .capabilities = kRealTime}),
            0u);
  const struct {
    const char *method;
    KtInt32 shadows;  // -1 not set
    bool installed;
    KtNat32 flags;
  } cases[] = {{"plain real-time", -1, true, 0x30A},     {"shadowing real-time", 0, true, 0x8},
               {"shadowing real-time", 2, true, 0x70A},  {"shadowing real-time", 1, true, 0x30A},
               {"shadowing real-time", 2, false, 0x8}};
  for (const auto &c : cases) {
    KtRenderMethod method{};
    method.interface = KiShaderCreate(0x8C0001, c.method);
    ASSERT_NE(method.interface, nullptr);
    if (c.shadows >= 0) {
      _data value = ki::data_word(KI_TYPE_ENUM, static_cast<KtNat32>(c.shadows));
      ASSERT_EQ(KiShaderSetArg(method.interface, "shadows", &value), 0u);
    }
    KtSessionViewData v{};
    v.current_method = &method;
    sn_sview_roads()->shadow_map = c.installed ? make_shadow_map : nullptr;
    EXPECT_EQ(ks_sn_light_view_of(&v, 1).list_flags, c.flags) << c.method << " " << c.shadows;
    KiShaderDestroy(method.interface);
  }
  sn_sview_roads()->shadow_map = nullptr;
}

// Real-time shadows (0x200) reach only the lights of studios that make them (their
// own flag or 0x400): others' lights are built without shadows, nested studios keep
// theirs.
TEST_F(LightListTest, RealTimeShadowsReachOnlyTheLightsOfStudiosThatMakeThem) {
  _KtEntity *outer = studio("outer");
  _KtEntity *inner = studio("inner", outer);
  _KtEntity *plain = light("point", "plain"), *nested = light("point", "nested");
  put(plain, outer);
  put(nested, inner);
  const _data on = ki::data_bool(1);
  for (_KtEntity *l : {plain, nested})
    ASSERT_EQ(KiShaderSetArg(static_cast<_KtShader *>(shader_of(l)), "shadows", &on), 0u);
  ASSERT_EQ(set(inner, 0x60C001, ki::data_bits(KI_LIGHT_STUDIO_OPENGL_SHADOWS)), 0u);
  KtFloat total = -1;
  KtShaderReference a = nullptr, b = nullptr;
  ASSERT_EQ(sn_light_studio_get_light_lists(sn_light_studio_get(outer), 0x30A, -1, &total, 1, -1, 4, &a, &b), 0u);
  EXPECT_EQ(shaders(a).size(), 2u);
  auto shadows = [](_KtEntity *l) {
    _data d = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(static_cast<_KtShader *>(compiled(l)), "shadows", &d), 0u);
    return d.value.boolean != 0;
  };
  EXPECT_FALSE(shadows(plain));
  EXPECT_TRUE(shadows(nested));
  if (a) KiShaderReferenceDestroy(a, 0);
  if (b) KiShaderReferenceDestroy(b, 0);
}

}  // namespace

// While the shadow maps of the gathered lights are made, each shadow pass is named by
// the light at the cursor and weighted by its share; the cursor moves on when that
// light's passes are all counted.
namespace {

using namespace lighttest;

std::vector<std::string> *g_named = nullptr;
KtInt32 record_names(_KtEntity *, KtNat32 kind, KtNat32 message, const char *, _data *, va_list args) {
  if (kind == KI_NOTIFY_PROGRESS && message == 605 && g_named) g_named->push_back(va_arg(args, const char *));
  return 0;
}

TEST_F(LightListTest, EachShadowPassNamesTheLightAtTheCursor) {
  _KtEntity *lamp = light("point", "lamp"), *spot = light("spot", "spot");  // 6 passes and 1
  ASSERT_EQ(sn_light_studio_add_shadow(lamp, shader_of(lamp)), 0u);
  ASSERT_EQ(sn_light_studio_add_shadow(spot, shader_of(spot)), 0u);
  _KtEntity *light = nullptr;
  KtDouble share = 0;
  EXPECT_FALSE(sn_light_shadow_pass(&light, &share)) << "only while the maps are made";

  sn_light_shadow_progress_start();
  for (int pass = 0; pass < 7; ++pass) {
    ASSERT_TRUE(sn_light_shadow_pass(&light, &share)) << pass;
    EXPECT_EQ(light, pass < 6 ? lamp : spot) << pass;
    EXPECT_DOUBLE_EQ(share, pass < 6 ? 0.5 / 6 : 0.5) << pass;
  }
  EXPECT_FALSE(sn_light_shadow_pass(&light, &share)) << "every pass counted";
  sn_light_shadow_progress_stop();
  sn_light_shadow_progress_release();

  // Through the kernel's progress events: each begin of a shadow-map pass is named.
  auto hook = reinterpret_cast<KtProgressFunc>(KiCallBackGet(KI_CB_PROGRESS));
  ASSERT_NE(hook, nullptr) << "the session manager hears the kernel's progress";
  ASSERT_EQ(sn_light_studio_add_shadow(spot, shader_of(spot)), 0u);
  ASSERT_EQ(sn_light_studio_add_shadow(lamp, shader_of(lamp)), 0u);
  std::vector<std::string> named;
  g_named = &named;
  const KtNotifyHandler previous = ks_sn_notify_get_handler(nullptr);
  ks_sn_notify_set_handler(nullptr, record_names);
  sn_light_shadow_progress_start();
  _data none = ki::data_none();
  for (int pass = 0; pass < 8; ++pass) {
    EXPECT_FALSE(KI_FAILED(hook(0x200203u, &none))) << pass;
    EXPECT_FALSE(KI_FAILED(hook(0x200209u, &none))) << pass;
  }
  sn_light_shadow_progress_stop();
  ks_sn_notify_set_handler(nullptr, previous);
  g_named = nullptr;
  sn_light_shadow_progress_release();
  const std::vector<std::string> expected = {"spot", "lamp", "lamp", "lamp", "lamp", "lamp", "lamp"};
  EXPECT_EQ(named, expected) << "the eighth pass is no light's";
}

// A light shader whose map is made by `create`, over a floor that casts shadows (the
// maps are made only while there is such geometry); both go at the end of the scope.
struct MappedLamp {
  _KtShader *shader = nullptr;
  KtPrim *floor = nullptr;
  ~MappedLamp() {
    KiPrimitiveListSet(nullptr);
    if (floor) KiPrimitiveDestroy(floor);
    if (shader) KiShaderDestroy(shader);
  }
};
void mapped_lamp(MappedLamp &m, const char *name, KtStatus (*create)(KtGenericLight *)) {
  constexpr KtNat32 kLampData[] = {KI_LIGHT_KIND_POSITIONAL, KI_LIGHT_FAMILY_POINT, KI_LIGHT_TRANSFER_GENERIC};
  ASSERT_EQ(register_shader({.name = name, .class_id = KI_SHADER_CLASS_LIGHT, .version = 0x07060300u,
                             .light_data = kLampData}),
            0u);
  m.shader = KiShaderCreate(KI_SHADER_CLASS_LIGHT, name);
  ASSERT_NE(m.shader, nullptr);
  auto *data = static_cast<KtGenericLight *>(KiShaderGetData(m.shader));
  ASSERT_NE(data, nullptr);
  KiLightSetMethod(data, KI_LIGHT_METHOD_CREATE_SHADOW_MAP, ki::as_func(create));
  m.floor = KiPrimitiveCreate(nullptr, KI_PRIM_TYPE_POLYGON);
  KiPrimitiveSetShadowCast(m.floor, 1);
  ASSERT_EQ(KiPrimitiveListSet(KiPrimitiveListCreate(1, &m.floor)), 0u);
}

// A map made by a light reports one pass, as the shadow-map passes of the kernel do.
KtProgressFunc g_pass_hook = nullptr;
KtStatus report_a_pass(KtGenericLight *) {
  _data none = ki::data_none(), done = ki::data_double(100.0);
  KtStatus s = g_pass_hook(0x200203u, &none);
  s |= g_pass_hook(0x200205u, &done);
  return s | g_pass_hook(0x200209u, &none);
}

// Under weighted progress the maps made by a light-list read weigh as the whole
// execution does in what is left of the level around them; a pass made there moves
// that level by its share.
TEST_F(LightListTest, UnderWeightedProgressTheShadowMapsWeighAsTheWholeExecution) {
  g_pass_hook = reinterpret_cast<KtProgressFunc>(KiCallBackGet(KI_CB_PROGRESS));
  ASSERT_NE(g_pass_hook, nullptr);
  MappedLamp mapped;
  ASSERT_NO_FATAL_FAILURE(mapped_lamp(mapped, "mapped lamp", report_a_pass));
  _KtShader *lamp = mapped.shader;
  _KtEntity *s = studio("s"), *named = light("point", "lamp");

  constexpr KtNat32 kAround = 0x170E00u;  // the execution's stream
  const KtDouble whole = ks_sn_phase_weight_get(0xFFFFFFFFu);
  ks_sn_phase_weight_set(0xFFFFFFFFu, 0.25);
  ks_sn_module()->notify.progress_mode |= 0x1u;
  std::vector<std::string> named_passes;
  g_named = &named_passes;
  const KtNotifyHandler previous = ks_sn_notify_get_handler(nullptr);
  ks_sn_notify_set_handler(nullptr, record_names);
  const struct {
    KtDouble before, after;
  } cases[] = {{0, 25}, {40, 40 + 0.25 * 60}};
  for (const auto &c : cases) {
    EXPECT_EQ(ks_sn_progress_begin(nullptr, kAround, 0, 0), 0u);
    EXPECT_EQ(ks_sn_progress_percent(nullptr, kAround, c.before, 0), 0u);
    EXPECT_EQ(sn_light_studio_add_shadow(named, lamp), 0u);
    EXPECT_TRUE(read_list(s).empty());
    KtDouble at = -1;
    EXPECT_EQ(ks_sn_progress_get_offset(&at), 0u);
    EXPECT_DOUBLE_EQ(at, c.after) << c.before;
    EXPECT_EQ(ks_sn_progress_end(nullptr, kAround), 0u);
  }
  ks_sn_notify_set_handler(nullptr, previous);
  g_named = nullptr;
  EXPECT_EQ(named_passes, (std::vector<std::string>{"lamp", "lamp"})) << "a pass of each read";
  ks_sn_module()->notify.progress_mode &= ~0x1u;
  ks_sn_phase_weight_set(0xFFFFFFFFu, whole);
}

// A map that cannot be made: the failure is put to the application, which keeps it by
// answering 3 and otherwise lets it go; a map that found no memory is kept without a
// question, since the picture would go on without that light's shadow.
KtStatus g_map_status = 0;
KtStatus fail_the_map(KtGenericLight *) { return g_map_status; }
int g_asked = 0;
KtInt32 g_answer = 0;
KtInt32 answer_shadows(_KtEntity *, KtNat32 kind, KtNat32 message, const char *, _data *, va_list) {
  if ((kind & KI_NOTIFY_KIND_MASK) != KI_NOTIFY_YES_NO || message != 800) return 0;
  ++g_asked;
  return g_answer;
}

TEST_F(LightListTest, AFailedMapIsPutToTheApplicationUnlessItFoundNoMemory) {
  MappedLamp mapped;
  ASSERT_NO_FATAL_FAILURE(mapped_lamp(mapped, "failing lamp", fail_the_map));
  _KtShader *lamp = mapped.shader;
  _KtEntity *s = studio("s"), *named = light("point", "lamp");
  const KtNotifyHandler previous = ks_sn_notify_get_handler(nullptr);
  ks_sn_notify_set_handler(nullptr, answer_shadows);
  const struct {
    KtStatus map;
    KtInt32 answer;
    int asked;
    KtStatus read;
  } cases[] = {{KI_STATUS_BAD_ARG, KI_ANSWER_HANDLED, 1, 0},
               {KI_STATUS_BAD_ARG, KI_ANSWER_NO, 1, KI_STATUS_BAD_ARG},
               {KI_STATUS_NO_MEMORY, KI_ANSWER_HANDLED, 0, KI_STATUS_NO_MEMORY}};
  for (const auto &c : cases) {
    g_map_status = c.map;
    g_answer = c.answer;
    g_asked = 0;
    ASSERT_EQ(sn_light_studio_add_shadow(named, lamp), 0u);
    _data v = ki::data_none();
    EXPECT_EQ(ks_sn_entity_get_variable(s, 0x600002, &v), c.read) << std::hex << c.map << " answered " << c.answer;
    EXPECT_EQ(g_asked, c.asked) << std::hex << c.map;
    if (v.value.ptr) KiShaderReferenceDestroy(static_cast<KtShaderReference>(v.value.ptr), 0);
  }
  ks_sn_notify_set_handler(nullptr, previous);
}

}  // namespace
