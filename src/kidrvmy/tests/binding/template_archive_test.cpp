// The template catalogue's entities made from the project's readable source on the
// real rendering system: every folder and entry the catalogue looks for, the
// catalogue filled from them, and a weather folder larger than a catalogue list.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ki_sesman.h"
#include "ki_shader_calls.h"
#include "ki_shading.h"
#include "ki_support.hpp"
#include "kidrvmy.h"
#include "kishaddb.h"
#include "my_binding.hpp"
#include "my_ks_calls.hpp"
#include "binding/my_ks_indices.hpp"
#include "my_template.hpp"
#include "shaders/sd_internal.hpp"
#include "template_builder.hpp"
#include "binding/my_ks_adapters.hpp"

namespace {

constexpr KtNat32 kFolder = 1, kMaterial = 3, kStudio = 6, kLight = 7, kStyle = 17, kScheme = 21, kControl = 28;

_KtMask all_classes() { return reinterpret_cast<_KtMask>(std::uintptr_t{5}); }

// The direct child of that name and class; null when none.
_KtEntity *child(_KtEntity *parent, const char *name, KtNat32 entity_class) {
  if (!parent) return nullptr;
  KtEntityRef *list = nullptr;
  KiEntityFind(parent, name, KiMaskFlagOperation(nullptr, 1, entity_class), nullptr, 1, 0, 1, &list);
  _KtEntity *hit = list ? KiEntityRefGetEntity(list) : nullptr;
  if (list) KiEntityRefDestroy(list);
  return hit;
}

// The names of the direct children of a class, in the order the search meets them.
std::vector<std::string> names_below(_KtEntity *parent, KtNat32 entity_class) {
  std::vector<std::string> out;
  KtEntityRef *list = nullptr;
  KiEntityFind(parent, "", KiMaskFlagOperation(nullptr, 1, entity_class), nullptr, 1, 0, 0, &list);
  for (KtEntityRef *r = list; r; r = KiEntityRefGetNext(r)) {
    _data name = ki::data_none();
    KiEntityGetVariable(KiEntityRefGetEntity(r), ks::kVarName, &name);
    out.emplace_back(name.value.string ? name.value.string : "");
    if (name.value.string) ks::calls().KiGStringDestroy(name.value.string);
  }
  if (list) KiEntityRefDestroy(list);
  return out;
}

_KtShader *style_shader(_KtEntity *style) {
  _data v = ki::data_none();
  if (!style || (KiEntityGetVariable(style, ks::kStyleShader, &v) & 2u)) return nullptr;
  return static_cast<_KtShader *>(v.value.ptr);
}

// Every folder and entry the catalogue looks for, and the styles with their shaders' arguments.
void expect_every_folder_and_entry(_KtEntity *archive) {
  using Step = std::pair<const char *, KtNat32>;
  const std::vector<std::vector<Step>> paths = {
      {{"Render Styles", kFolder}},
      {{"Materials", kFolder}},
      {{"Materials", kFolder}, {"Finishes", kFolder}},
      {{"Materials", kFolder}, {"Defaults", kFolder}, {"Default", kMaterial}},
      {{"Materials", kFolder}, {"Defaults", kFolder}, {"Plain", kMaterial}},
      {{"Materials", kFolder}, {"Defaults", kFolder}, {"Texture", kMaterial}},
      {{"Materials", kFolder}, {"Defaults", kFolder}, {"Ground", kMaterial}},
      {{"Radiosity Refinements", kFolder}},
      {{"Light Studios", kFolder}, {"Artificial Lighting", kStudio}, {"Ambient", kStudio}},
      {{"Light Studios", kFolder}, {"Natural Lighting", kStudio}, {"Ambient", kStudio}},
      {{"Schemes", kFolder}, {"Weather", kFolder}},
      {{"Schemes", kFolder}, {"Default", kFolder}, {"Artificial Lighting", kScheme}, {"Artificial Lighting", kStudio},
       {"Ambient", kStudio}},
      {{"Schemes", kFolder}, {"Default", kFolder}, {"Natural Lighting", kScheme}, {"Natural Lighting", kStudio},
       {"Ambient", kStudio}},
      {{"Lights", kFolder}, {"Point Light", kLight}},
      {{"Lights", kFolder}, {"Spot Light", kLight}},
      {{"Controls", kFolder}, {"Controller", kFolder}, {"Controller", kControl}},
      {{"Controls", kFolder}, {"Controller", kFolder}, {"Preview", kControl}},
      {{"Controls", kFolder}, {"Controller", kFolder}, {"Standard", kControl}},
      {{"Controls", kFolder}, {"Controller", kFolder}, {"Presentation", kControl}},
      {{"Controls", kFolder}, {"GI Controller", kFolder}},
      {{"Scenery", kFolder}},
      {{"Preview Geometry", kFolder}},
  };
  for (const auto &path : paths) {
    std::string text;
    _KtEntity *at = archive;
    for (const auto &[name, cls] : path) {
      text += std::string("/") + name;
      at = child(at, name, cls);
      if (!at) break;
    }
    EXPECT_NE(at, nullptr) << text;
  }

  // The render methods index the styles: Preview 1, Standard and Presentation 2.
  _KtEntity *styles = child(archive, "Render Styles", kFolder);
  const std::vector<std::string> style_names = names_below(styles, kStyle);
  ASSERT_EQ(style_names.size(), 4u);
  EXPECT_EQ(style_names[1], "scan line");
  EXPECT_EQ(style_names[2], "ray traced");
  EXPECT_EQ(style_names[3], "photorealistic");
  _data aa = ki::data_none();
  for (const char *name : {"ray traced", "photorealistic"}) {
    ASSERT_NE(style_shader(child(styles, name, kStyle)), nullptr) << name;
    ASSERT_FALSE(KiShaderGetArg(style_shader(child(styles, name, kStyle)), "anti aliasing", &aa) & 2u) << name;
    EXPECT_TRUE(aa.value.boolean) << name;
  }
  ASSERT_FALSE(KiShaderGetArg(style_shader(child(styles, "scan line", kStyle)), "anti aliasing", &aa) & 2u);
  EXPECT_FALSE(aa.value.boolean) << "the scan-line style keeps its defaults";
}

// Every list of the catalogue filled from the project's archive with its counts and
// names, the styles' table entries, the defaults and the settings without a GI
// controller, and the lights' answers.
void expect_filled_catalogue(const TemplateEngine &t) {
  const TemplateEngineWrapper &w = TemplateEngineWrapper::instance();

  struct List {
    const char *what;
    const KSEntityList &list;
    std::vector<std::string> names;
  } lists[] = {
      {"render styles", t.renderStyles, {"simple shaded", "scan line", "ray traced", "photorealistic"}},
      {"finishes",
       t.finishes,
       {"Matte", "Plastic", "Metal", "Constant", "Glass", "Mirror", "Conductor", "Dielectric", "Glow", "Shadow Catcher"}},
      {"light studios", t.lightStudios, {"Artificial Lighting", "Natural Lighting"}},
      {"radiosity refinements", t.radiosityRefinements, {}},
      {"weather", t.weatherList, {"Clear Sky"}},
      {"lights", t.lightList, {"Point Light", "Spot Light"}},
      {"controllers", t.controllerList, {"Controller", "Preview", "Standard", "Presentation"}},
      {"GI controllers", t.giControllerList, {"Exterior"}},
      {"scenery", t.sceneryList, {}},
  };
  for (const List &l : lists) {
    ASSERT_EQ(l.list.GetCount(), static_cast<int>(l.names.size())) << l.what;
    for (int i = 0; i < l.list.GetCount(); ++i) {
      EXPECT_STREQ(l.list.GetEntityName(i), l.names[i].c_str()) << l.what;
      EXPECT_NE(l.list.GetEntity(i), nullptr) << l.what;
    }
    EXPECT_EQ(l.list.GetEntity(l.list.GetCount()), nullptr) << l.what;
  }
  // Each style names its shader's table entry, which the render methods read and
  // which a style's update needs.
  std::vector<KtNat32> style_indices;
  for (int i = 0; i < t.renderStyles.GetCount(); ++i) {
    _data index = ki::data_none();
    ASSERT_FALSE(KiEntityGetVariable(t.renderStyles.GetEntity(i), ks::kStyleShaderIndex, &index) & 2u) << i;
    EXPECT_NE(index.value.nat32, 0u) << t.renderStyles.GetEntityName(i);
    for (KtNat32 seen : style_indices) EXPECT_NE(index.value.nat32, seen) << t.renderStyles.GetEntityName(i);
    style_indices.push_back(index.value.nat32);
  }
  EXPECT_EQ(w.GetNumRenderStyles(), 4);
  EXPECT_STREQ(w.GetRenderStyleName(1), "scan line");
  // Standard and Presentation render with the style whose shader takes the thread
  // settings.
  _data index = ki::data_none();
  ASSERT_FALSE(KiEntityGetVariable(t.renderStyles.GetEntity(2), ks::kStyleShaderIndex, &index) & 2u);
  EXPECT_EQ(index.value.nat32, ks::kShaderThreadedStyle);
  EXPECT_EQ(w.GetNumFinishes(), 10);
  EXPECT_EQ(w.GetNumLights(), 2);
  EXPECT_STREQ(w.GetLightAt(1), "Spot Light");
  EXPECT_EQ(w.GetNumWeatherConditions(), 1);
  EXPECT_EQ(w.GetNumInGIControlList(), 1);

  for (_KtEntity *e : {t.defaults.defaultMaterial, t.defaults.plain, t.defaults.texture, t.defaults.ground,
                       t.artificialScheme, t.naturalScheme, t.artificialStudio, t.naturalStudio,
                       t.controllers.controller, t.controllers.preview, t.controllers.standard,
                       t.controllers.presentation})
    EXPECT_NE(e, nullptr);
  // The preview session comes back whole: its cube, the view looking at it, and the
  // lights and white background of its scene.
  ASSERT_NE(t.previewScene, nullptr);
  const struct {
    KtNat32 place, entity_class;
    const char *name;
  } parts[] = {{0xC0840A, 10, "Cube"}, {0xC0840B, 11, "Cube View"}, {0xC08808, 6, "Preview Lights"}};
  for (const auto &p : parts) {
    _KtEntity *held = ks::first_child(ks::entity_variable(t.previewScene, p.place), p.entity_class);
    char name[64] = "";
    EXPECT_TRUE(held && ks::name_of(held, name, sizeof name)) << std::hex << p.place;
    EXPECT_STREQ(name, p.name);
  }
  EXPECT_NE(ks::entity_variable(t.previewScene, 0xC08813), nullptr) << "the scene's background";
  // The materials keep the components the binding copies from them: the finishes'
  // reflectances and the ground's colour.
  for (int i = 0; i < t.finishes.GetCount(); ++i)
    EXPECT_NE(ks::entity_variable(t.finishes.GetEntity(i), ks::kMatReflectance), nullptr) << t.finishes.GetEntityName(i);
  EXPECT_NE(ks::entity_variable(t.defaults.ground, ks::kMatColour), nullptr);
  EXPECT_NE(ks::entity_variable(t.defaults.defaultMaterial, ks::kMatTransparency), nullptr);

  // The render methods' controllers carry the lighting accuracies; the "Controller"
  // names no global-illumination controller, so scene type and size keep their start
  // values. Renders take the "Exterior" GI controller, the catalogue's default.
  EXPECT_EQ(t.sceneType, 0);
  EXPECT_EQ(t.exteriorIndex, 0);
  // Only Presentation lights accurately (the sky on, the ambient lights off).
  EXPECT_EQ(t.GetLightingAccuracy("Preview"), 0);
  EXPECT_EQ(t.GetLightingAccuracy("Standard"), 0);
  EXPECT_EQ(t.GetLightingAccuracy("Presentation"), 1);
  EXPECT_EQ(t.GetLightingAccuracy("preview"), t.lightingAccuracy[2]);
  EXPECT_EQ(w.GetSceneSizeFromGI(0, 5), 1.0f);
  // The "Exterior" entry, a "Basic GI", answers the default sizes of its scene types.
  const float sizes[] = {100, 30, 10, 2.5f, 0.5f};
  for (int type = 0; type < 5; ++type) EXPECT_FLOAT_EQ(w.GetSceneSizeFromGI(0, type), sizes[type]) << type;
  EXPECT_EQ(w.GetSceneSizeFromGI(1, 0), 1.0f) << "no GI controller at index 1";

  // The two lights answer from the catalogue's copies: the spot light its cone, the
  // point light none.
  for (auto [index, expected_cone] : {std::pair{0, -1.0f}, std::pair{1, 60.0f}}) {
    float cone = 0, colour[3] = {0, 0, 0};
    int intensity = 0;
    w.GetLightInfo(index, 1, &cone, &intensity, colour);
    EXPECT_FLOAT_EQ(cone, expected_cone) << index;
    EXPECT_EQ(intensity, 1) << index;
    EXPECT_FLOAT_EQ(colour[1], 1.0f) << index;
  }
  // The lighting scales the template's rim through the same fixed indices.
  _data delta = ki::data_none();
  ASSERT_TRUE(ks::arg_get(t.lightList.GetEntity(1), ks::kSpotConeDelta, &delta));
  EXPECT_FLOAT_EQ(delta.value.flt, 5.0f);
}

// The "Exterior" entry (a "Basic GI") carries a radiosity controller with its control and refinement
// interfaces and a final gather controller with its gathering and specular interfaces;
// a copy brought up to date writes its settings into them, at every lighting accuracy.
void expect_basic_gi_drives_its_controllers(const TemplateEngine &t) {
  namespace e = sd::entry;
  auto index = [](const char *shader, const char *arg) { return KiShaderStringGetIndex("interface", shader, arg); };
  auto value = [](_KtEntity *x, KtNat32 at) {
    _data v = ki::data_none();
    EXPECT_TRUE(ks::arg_get(x, at, &v)) << std::hex << at;
    return v;
  };
  _KtEntity *gi = KiEntityCopy(t.giControllerList.GetEntity(0), nullptr);
  ASSERT_NE(gi, nullptr);
  _KtEntity *R = ks::arg_entity(gi, index("Basic GI", "radiosity control"));
  _KtEntity *G = ks::arg_entity(gi, index("Basic GI", "final gather control"));
  ASSERT_NE(R, nullptr);
  ASSERT_NE(G, nullptr);
  _KtEntity *C = ks::arg_entity(R, e::kRadiosityControl), *M = ks::arg_entity(R, e::kRadiosityRefinement);
  _KtEntity *F = ks::arg_entity(G, e::kGatherParameters), *P = ks::arg_entity(G, e::kSpecularTerm);
  ASSERT_TRUE(C && M && F && P);
  const KtNat32 accuracy = index("Basic GI", "lighting accuracy");
  for (KtNat32 a : {1u, 0u, 4u}) {
    SCOPED_TRACE(a);
    ASSERT_FALSE(ks::arg_set(gi, accuracy, ki::data_nat32(a)) & 2u);
    KiEntityUpdate(gi, 0);
    // The unscaled settings at the template's weights (all 0.5): t = 0.05 per step.
    const double t = 0.05 * a;
    EXPECT_EQ(value(F, e::kRays).value.nat32, static_cast<KtNat32>(500 + t * 1500));
    EXPECT_NEAR(value(F, e::kInterpolation).value.flt, 0.5 + t * 0.35, 1e-5);
    EXPECT_NEAR(value(M, e::kMeshAccuracy).value.flt, 50 + t * 30, 1e-4);
    EXPECT_EQ(value(P, e::kSpecularRays).value.nat32, static_cast<KtNat32>(100 + t * 900));
  }
  EXPECT_EQ(KiEntityDestroy(gi), 0u);
}

class TemplateArchive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ks::calls() = ks::system_calls();
    ASSERT_EQ(KSInitialise(KIDRVMY_SESMAN_DATA), 0u);
    std::ifstream in(KIDRVMY_TEMPLATE_SOURCE);
    std::vector<std::string> missing;
    root = tmpl::build(nlohmann::json::parse(in), missing);
    for (const std::string &m : missing) ADD_FAILURE() << "cannot make " << m;
    archive = KiEntityCreateArchive("template engine", nullptr, root);
  }
  static void TearDownTestSuite() {
    // The catalogue lets go of its copies while the system still runs.
    TemplateEngine &t = TemplateEngine::instance();
    t.archive = nullptr;
    t.InitialiseEngine();
    if (archive) KiEntityDestroy(archive);
    KSTerminate();
  }
  void SetUp() override {
    ASSERT_NE(root, nullptr);
    ASSERT_NE(archive, nullptr);
  }
  // The catalogue over the archive (the engine's start reads it from the file).
  static TemplateEngine &catalogue(_KtEntity *over) {
    TemplateEngine &t = TemplateEngine::instance();
    t.archive = over;
    t.sceneType = 0, t.sceneSize = 0;  // the start values, whatever ran before
    for (std::int32_t &a : t.lightingAccuracy) a = 0;
    t.InitialiseEngine();
    return t;
  }
  static inline _KtEntity *root = nullptr, *archive = nullptr;
};

TEST_F(TemplateArchive, HoldsEveryFolderAndEntryTheCatalogueLooksFor) { expect_every_folder_and_entry(archive); }

TEST_F(TemplateArchive, FillsEveryCatalogueList) { expect_filled_catalogue(catalogue(archive)); }

// A session entry makes what it can and names what it cannot: a shape the builder
// does not know and an entry kind no session holds are reported, the rest is made.
TEST_F(TemplateArchive, ASessionEntryReportsThePartsItCannotMake) {
  const nlohmann::json source = nlohmann::json::parse(R"({"name": "T", "children": [
    {"class": "session", "name": "S", "children": [
      {"class": "primitive", "name": "Ball", "shape": "sphere"},
      {"class": "session view", "name": "V", "eye": [3, 0, 0], "target": [0, 0, 0], "up": [0, 0, 1]},
      {"class": "scheme", "name": "Elsewhere"}]}]})");
  std::vector<std::string> missing;
  _KtEntity *made = tmpl::build(source, missing);
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_NE(missing[0].find("Ball"), std::string::npos) << missing[0];
  EXPECT_NE(missing[1].find("Elsewhere"), std::string::npos) << missing[1];
  _KtEntity *session = ks::first_child(made, 12);
  ASSERT_NE(session, nullptr);
  EXPECT_NE(ks::first_child(ks::entity_variable(session, 0xC0840B), 11), nullptr) << "the view is made";
  EXPECT_EQ(ks::first_child(ks::entity_variable(session, 0xC0840A), 10), nullptr);
  KiEntityDestroy(made);
}

// A whole number given for an argument that holds a float is that float; for one that
// holds an enumeration it stays the enumeration. (Given as an enumeration, a float
// argument was refused and its entry left out.)
TEST_F(TemplateArchive, AWholeNumberForAFloatArgumentIsThatFloat) {
  const nlohmann::json source = nlohmann::json::parse(R"({"name": "T", "children": [
    {"class": "light", "name": "Lamp", "shader": "point", "args": {"intensity": 6, "intensity units": 3}}]})");
  std::vector<std::string> missing;
  _KtEntity *made = tmpl::build(source, missing);
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(missing.empty()) << missing.front();
  _KtEntity *lamp = ks::first_child(made, KI_ENTITY_TYPE_LIGHT);
  ASSERT_NE(lamp, nullptr);
  _data v = ki::data_none();
  ASSERT_TRUE(ks::arg_get(lamp, ks::kPointIntensity, &v));
  EXPECT_EQ(v.type, KI_TYPE_FLOAT);
  EXPECT_FLOAT_EQ(v.value.flt, 6);
  KiEntityDestroy(made);
}

TEST_F(TemplateArchive, TheBasicGIControllerDrivesTheControllersItCarries) {
  expect_basic_gi_drives_its_controllers(catalogue(archive));
}

TEST_F(TemplateArchive, AWeatherFolderOfMoreSchemesThanAListHoldsListsTheFirstHundred) {
  _KtEntity *probe = KiEntityCreateDirectory("weather probe", all_classes());
  _KtEntity *schemes = KiEntityCreateDirectory("Schemes", all_classes());
  _KtEntity *weather = KiEntityCreateDirectory("Weather", all_classes());
  ASSERT_TRUE(probe && schemes && weather);
  for (int i = 0; i < 101; ++i) {
    const std::string name = "Weather " + std::to_string(i);
    ASSERT_FALSE(ks::put(weather, KiEntityCreateScheme(name.c_str(), nullptr, all_classes())) & 2u) << i;
  }
  ks::put(schemes, weather);
  ks::put(probe, schemes);
  _KtEntity *over = KiEntityCreateArchive("weather probe", nullptr, probe);
  ASSERT_NE(over, nullptr);

  const TemplateEngine &t = catalogue(over);
  ASSERT_EQ(t.weatherList.GetCount(), 100);
  EXPECT_STREQ(t.weatherList.GetEntityName(0), "Weather 0");
  EXPECT_STREQ(t.weatherList.GetEntityName(99), "Weather 99");
  EXPECT_EQ(t.weatherList.FindEntityIndex("Weather 100"), -1);
  EXPECT_EQ(TemplateEngineWrapper::instance().GetNumWeatherConditions(), 100);
  EXPECT_EQ(t.renderStyles.GetCount(), 0) << "no render styles in this archive";
  catalogue(nullptr);
  KiEntityDestroy(over);
}

TEST_F(TemplateArchive, ModelLightsAreCopiesOfTheTemplatesWithTheHostsSettings) {
  catalogue(archive);
  static ovKSLightAdapterFactory factory;
  ovRefPtr<ovLight> point(new ovLight(4));
  point->adapter = factory.create(point.get());
  point->templateName = "Point Light", point->intensity = 6, point->colour[1] = 0.25f, point->location[0] = 2;
  _KtEntity *lamp = static_cast<_KtEntity *>(point->adapter->getEngineEntity());
  ASSERT_NE(lamp, nullptr);
  _data v = ki::data_none();
  ASSERT_TRUE(ks::arg_get(lamp, ks::kPointIntensity, &v));
  EXPECT_FLOAT_EQ(v.value.flt, 6);
  ASSERT_TRUE(ks::arg_get(lamp, ks::kPointColour, &v));
  EXPECT_FLOAT_EQ(v.value.colour.g, 0.25f);
  ASSERT_TRUE(ks::arg_get(lamp, ks::kPointLocation, &v));
  EXPECT_FLOAT_EQ(v.value.point.x, 2);
  KiEntityDestroy(lamp);

  ovRefPtr<ovLight> spot(new ovLight(3));
  spot->adapter = factory.create(spot.get());
  spot->templateName = "Spot Light", spot->coneAngle = 30, spot->intensity = 4, spot->dimmer = 0.5f;
  spot->location[2] = 3, spot->target[0] = 1;
  _KtEntity *copy = static_cast<_KtEntity *>(spot->adapter->getEngineEntity());
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, TemplateEngine::instance().lightList.GetEntity(1));
  struct Arg {
    KtNat32 index;
    float value;
  } args[] = {{ks::kSpotConeAngle, 30}, {ks::kSpotConeDelta, 2.5f} /* 5 of 60 */, {ks::kSpotIntensity, 2}};
  for (const Arg &a : args) {
    _data v = ki::data_none();
    ASSERT_TRUE(ks::arg_get(copy, a.index, &v)) << a.index;
    EXPECT_FLOAT_EQ(v.value.flt, a.value) << a.index;
  }
  _data at = ki::data_none(), to = ki::data_none();
  ASSERT_TRUE(ks::arg_get(copy, ks::kSpotLocation, &at));
  ASSERT_TRUE(ks::arg_get(copy, ks::kSpotTo, &to));
  EXPECT_FLOAT_EQ(at.value.point.z, 3);
  EXPECT_FLOAT_EQ(to.value.point.x, 1);
  KiEntityDestroy(copy);
}

// The shader name a shader entity reports (action 10, attribute 0x170022).
std::string shader_name_of(_KtEntity *e) {
  _data v = ki::data_none();
  if (!e || (ks::action(e, ks::kActionArgGet, 0u, ks::kAttrShaderName, &v) & 2u) || !v.value.string) return "";
  return v.value.string;
}

// A material with the "Shadow Catcher" finish: the material's own copy of the catcher
// and of the reflectance it hands on to, the material marked as a shadow catcher, and
// the run-time catcher holding a run-time reflectance to run; the finish's shader names
// read on the rendering system itself.
TEST_F(TemplateArchive, AShadowCatcherFinishUnwrapsItsReflectanceAndMarksTheMaterial) {
  const TemplateEngine &t = catalogue(archive);
  _KtEntity *finish = t.finishes.FindEntity("Shadow Catcher");
  ASSERT_NE(finish, nullptr);
  _KtEntity *theirs = ks::entity_variable(finish, ks::kMatReflectance);
  ASSERT_EQ(shader_name_of(theirs), "shadow catcher");
  _KtEntity *their_nested = ks::arg_entity(theirs, ks::kArgShadowCatcherWrapped);
  ASSERT_EQ(shader_name_of(their_nested), "constant");

  static ovKSMaterialFactory factory;
  ovMaterialFactory *before = ovMaterial::factory();
  ovMaterial::setFactory(&factory);
  for (const char *name : {"Shadow Catcher", "Matte"}) {
    ovRefPtr<ovMaterial> m(new ovMaterial(-1));
    m->name = "ground";
    m->hasFinish = true, m->setFinish(name);
    _KtEntity *e = m->getEngineEntity(false, false);
    ASSERT_NE(e, nullptr) << name;
    const bool catcher = std::string(name) == "Shadow Catcher";
    EXPECT_EQ(m->shadowCatcher, catcher) << name;
    EXPECT_EQ(m->primitiveFlags, catcher ? 0x80000000u : 0u) << name;
    EXPECT_FALSE(m->mirrorLike) << name;
    if (!catcher) continue;
    _KtEntity *own = ks::entity_variable(e, ks::kMatReflectance);
    ASSERT_EQ(shader_name_of(own), "shadow catcher");
    EXPECT_NE(own, theirs);
    _KtEntity *nested = ks::arg_entity(own, ks::kArgShadowCatcherWrapped);
    ASSERT_EQ(shader_name_of(nested), "constant");
    EXPECT_NE(nested, their_nested) << "the material's catcher holds a reflectance of its own";

    // The run-time catcher runs the run-time copy of the reflectance it holds.
    constexpr KtNat32 kRunTimeShader = 0x41;
    _data run = ki::data_none(), held = ki::data_none();
    ASSERT_FALSE(KiEntityGetVariable(own, kRunTimeShader, &run) & 2u);
    ASSERT_NE(run.value.ptr, nullptr);
    ASSERT_FALSE(KiShaderGetArg(static_cast<_KtShader *>(run.value.ptr), "reflectance", &held) & 2u);
    ASSERT_NE(held.value.ptr, nullptr);
    KtNat32 cls = 0;
    ASSERT_EQ(KiShaderEnquire(static_cast<_KtShader *>(held.value.ptr), &cls, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(cls, KI_SHADER_CLASS_REFLECTANCE);
  }
  // The names read on this system also let a finish's factor follow the reflectance
  // amount: 0.1 takes the mirror's factor to 2 x 0.1 of the template's.
  const KtNat32 mirror_factor = ks::calls().KiShaderStringGetIndex("reflectance", "mirror", "mirror factor");
  _data template_factor = ki::data_none(), scaled = ki::data_none();
  ASSERT_TRUE(ks::arg_get(ks::entity_variable(t.finishes.FindEntity("Mirror"), ks::kMatReflectance), mirror_factor,
                          &template_factor));
  ovRefPtr<ovMaterial> mirror(new ovMaterial(-1));
  mirror->hasFinish = true, mirror->setFinish("Mirror"), mirror->reflectance = 0.1f;
  ASSERT_TRUE(ks::arg_get(ks::entity_variable(mirror->getEngineEntity(false, false), ks::kMatReflectance),
                          mirror_factor, &scaled));
  EXPECT_FLOAT_EQ(scaled.value.flt, 0.2f * template_factor.value.flt);
  mirror = nullptr;
  ovMaterial::setFactory(before);
}

// A textured material's bumps: the shader table names the template "Texture"
// material's displacement arguments by the indices the binding sets, and a material
// with a bumpiness gets its own copy of that displacement made from its picture,
// the template's amplitude scaled by the bumpiness; without bumpiness none at all.
TEST_F(TemplateArchive, ATexturedMaterialGetsBumpsFromItsOwnPicture) {
  const TemplateEngine &t = catalogue(archive);
  const struct {
    const char *argument;
    KtNat32 index;
  } indices[] = {{"image", ks::kArgBumpImage}, {"width", ks::kArgBumpScaleS}, {"height", ks::kArgBumpScaleT},
                 {"amplitude", ks::kArgBumpAmplitude}};
  for (const auto &i : indices)
    EXPECT_EQ(KiShaderStringGetIndex("displacement", "wrapped bump map", i.argument), i.index) << i.argument;
  _KtEntity *theirs = ks::entity_variable(t.defaults.texture, ks::kMatDisplacement);
  ASSERT_EQ(shader_name_of(theirs), "wrapped bump map");
  _data template_amplitude = ki::data_none();
  ASSERT_TRUE(ks::arg_get(theirs, ks::kArgBumpAmplitude, &template_amplitude));
  EXPECT_FLOAT_EQ(template_amplitude.value.flt, 0.1f) << "the shader's default";

  static ovKSMaterialFactory factory;
  ovMaterialFactory *before = ovMaterial::factory();
  ovMaterial::setFactory(&factory);
  for (float bumpiness : {0.4f, 0.0f}) {
    SCOPED_TRACE(bumpiness);
    ovRefPtr<ovMaterial> m(new ovMaterial(-1));
    m->name = "bricks";
    m->hasBumpiness = true, m->bumpiness = bumpiness;
    KtImage *picture = KiImageCreate();
    ASSERT_NE(picture, nullptr);
    m->setTexture(picture);
    m->textureScaleS = 2, m->textureScaleT = 3;
    _KtEntity *e = m->getEngineEntity(false, false);
    ASSERT_NE(e, nullptr);
    _KtEntity *own = ks::entity_variable(e, ks::kMatDisplacement);
    if (bumpiness == 0) {
      // No bumps: at most the entity of the material's own "none" displacement.
      EXPECT_TRUE(own == nullptr || shader_name_of(own) == "none") << shader_name_of(own);
      continue;
    }
    ASSERT_EQ(shader_name_of(own), "wrapped bump map");
    EXPECT_NE(own, theirs);
    _data v = ki::data_none();
    ASSERT_TRUE(ks::arg_get(own, ks::kArgBumpImage, &v));
    EXPECT_EQ(v.value.ptr, picture);
    ASSERT_TRUE(ks::arg_get(own, ks::kArgBumpAmplitude, &v));
    EXPECT_FLOAT_EQ(v.value.flt, 0.4f * 0.1f);
    ASSERT_TRUE(ks::arg_get(own, ks::kArgBumpScaleS, &v));
    EXPECT_FLOAT_EQ(v.value.flt, 2);
    ASSERT_TRUE(ks::arg_get(own, ks::kArgBumpScaleT, &v));
    EXPECT_FLOAT_EQ(v.value.flt, 3);
    ASSERT_TRUE(ks::arg_get(theirs, ks::kArgBumpImage, &v));
    EXPECT_EQ(v.value.ptr, nullptr) << "the template's displacement keeps no picture";
  }
  ovMaterial::setFactory(before);
}

// The engine's start reads the archive the build wrote from the source below the
// application root, and fills the catalogue as the entities made in memory do.
class TemplateArchiveFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ks::calls() = ks::system_calls();
    ovKSEngine().initialise(KIDRVMY_ARCHIVE_ROOT);
  }
  static void TearDownTestSuite() {
    TemplateEngine &t = TemplateEngine::instance();
    _KtEntity *archive = t.archive;
    t.archive = nullptr;
    t.InitialiseEngine();
    if (archive) KiEntityDestroy(archive);
    KSTerminate();
  }
};

TEST_F(TemplateArchiveFile, TheEngineStartFillsEveryCatalogueListFromTheBuiltArchive) {
  TemplateEngine &t = TemplateEngine::instance();
  ASSERT_NE(t.archive, nullptr) << KIDRVMY_ARCHIVE_ROOT "/VemraLustrel/VemraLustrel.ksa";
  expect_every_folder_and_entry(t.archive);
  expect_filled_catalogue(t);
  expect_basic_gi_drives_its_controllers(t);
}

}  // namespace
