// The plug-in's own shaders: their registration at the start, what the two GI
// controllers write into the render's controllers, what the tone interfaces push into
// their tones and publish as their tone list, the horizon of a view, and the emitted
// colour of the lit appearance.
//
// The instances are the rendering system's own; the controller entities they write
// into are the stand-in system's, installed into the binding's call table while the
// entries run.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include <fstream>
#include <nlohmann/json.hpp>

#include "ki_sesman.h"
#include "ki_shading_util.h"
#include "ki_support.hpp"
#include "kidrvmy.h"
#include "kiphoto.h"
#include "kishaddb.h"
#include "kishader.h"
#include "ki_diag_capture.h"
#include "my_binding.hpp"
#include "../my_fake_system.hpp"
#include "my_template.hpp"
#include "my_ks_calls.hpp"
#include "shaders/sd_horizon.hpp"
#include "shaders/sd_internal.hpp"
#include "sn_internal.h"
#include "views/sn_session_view.h"
#include "template_builder.hpp"

namespace {

namespace e = sd::entry;
using fake::Entity;

// Inches in a metre. Sizes given in metres reach the controllers multiplied by this, so the
// default size of 10 metres appears in the checks as 393.7008.
constexpr double kInch = 39.37008;
constexpr KtNat32 kModelUnits = 0x20005, kInches = 0;

// The rendering system with the plug-in's shaders for the whole suite.
class PlugInShaders : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ks::calls() = ks::system_calls();
    ASSERT_EQ(KSInitialise(KIDRVMY_SESMAN_DATA), 0u);
  }
  static void TearDownTestSuite() { KSTerminate(); }
  void TearDown() override {
    system.reset();
    for (KtShader *s : made) KiShaderDestroy(s);
  }
  // A failed creation is recorded but does not stop the test, and the null is handed back. That is
  // why callers assert the result before they reach for its data.
  KtShader *make(KtNat32 cls, const char *name) {
    KtShader *s = KiShaderCreate(cls, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) made.push_back(s);
    return s;
  }
  // Gives the instance's live arguments, uniforms and flag words. Writing through this pointer
  // goes round KiShaderSetArg and its range check, which some tests use to place a value that the
  // argument itself would refuse.
  static KtShaderData *data(KtShader *s) { return static_cast<KtShaderData *>(s->data); }
  // Expects status 0, so it suits values the argument accepts. Refusals are tested by calling
  // KiShaderSetArg directly.
  static void set(KtShader *s, const char *name, _data v) { EXPECT_EQ(KiShaderSetArg(s, name, &v), 0u) << name; }
  // The stand-in world of controller entities, with the model in inches.
  fake::System &world() {
    if (!system) {
      system = std::make_unique<fake::System>();
      // The unit must be in place before a controller's uniforms entry runs, because that entry
      // turns metres into model units: with inches, 10 becomes 393.7008 and 2.5 becomes 98.4252.
      system->kernelControls[kModelUnits] = ki::data_nat32(kInches);
    }
    return *system;
  }
  Entity *entity(const char *name) { return world().make(name, 28); }
  // at() throws for an entry that was never written, so a value the shader failed to write ends
  // the test instead of reading as 0. The union member is read without a look at its type, so
  // counts have to go through count().
  static float arg(Entity *x, KtNat32 at) { return x->args.at(at).value.flt; }
  static KtNat32 count(Entity *x, KtNat32 at) { return x->args.at(at).value.nat32; }

  std::unique_ptr<fake::System> system;
  std::vector<KtShader *> made;
};

TEST_F(PlugInShaders, TheSixAreRegisteredAndReachTheShaderTable) {
  // The last two rows are not among the six. They are the tones that the two tone interfaces write
  // into, and the later tests create instances of them by these names.
  const std::pair<KtNat32, const char *> shaders[] = {
      {KI_SHADER_CLASS_INTERFACE, "Basic GI"},          {KI_SHADER_CLASS_INTERFACE, "Simple GI Controller"},
      {KI_SHADER_CLASS_BACKGROUND, "horizon"},          {KI_SHADER_CLASS_INTERFACE, "auto and brighten up"},
      {KI_SHADER_CLASS_INTERFACE, "auto and brightness"}, {KI_SHADER_CLASS_REFLECTANCE, "lit appearance"},
      {KI_SHADER_CLASS_TONE, "brighten up"},            {KI_SHADER_CLASS_TONE, "polynomial approximation"}};
  for (auto [cls, name] : shaders) EXPECT_TRUE(KsShaderExists(cls, name)) << name;
  EXPECT_NE(KiShaderStringGetIndex("interface", "Basic GI", "lighting accuracy"), 0u);
  EXPECT_NE(KiShaderStringGetIndex("background", "horizon", "sky colour"), 0u);
  EXPECT_NE(KiShaderStringGetIndex("reflectance", "lit appearance", "light intensity"), 0u);
  // The entries the controllers and the binding address by number.
  struct Row {
    const char *cls, *shader, *argument;
    KtNat32 entry;
  };
  // The controllers write by entry number, not by name. If a number here no longer matched its
  // name, values would land in some other argument without an error, so each constant is tied to
  // the text it stands for.
  const Row rows[] = {
      {"interface", "rendering controller", "render control", 0x749},
      {"interface", "rendering controller", "GI control", 0x74A},
      {"interface", "radiosity controller", "radiosity control", e::kRadiosityControl},
      {"interface", "radiosity controller", "radiosity refinement", e::kRadiosityRefinement},
      {"interface", "radiosity control", "first phase convergence", e::kFirstPhase},
      {"interface", "radiosity control", "third phase convergence", e::kThirdPhase},
      {"interface", "radiosity control", "enabled", e::kRadiosityEnabled},
      {"interface", "radiosity refinement", "mesh accuracy", e::kMeshAccuracy},
      {"interface", "radiosity refinement", "minimum patch size", e::kMinPatch},
      {"interface", "radiosity refinement", "maximum element size", e::kMaxElement},
      {"interface", "radiosity refinement", "mesh bits", e::kMeshBits},
      {"interface", "final gather controller", "final gather parameters", e::kGatherParameters},
      {"interface", "final gather controller", "specular term", e::kSpecularTerm},
      {"interface", "final gathering", "number of rays", e::kRays},
      {"interface", "final gathering", "reset cache", e::kResetCache},
      {"interface", "final gather specular", "number of rays", e::kSpecularRays},
      {"tone map", "brighten up", "brightness", e::kBrightenBrightness},
      {"tone map", "brighten up", "shift", e::kBrightenShift},
      {"tone map", "polynomial approximation", "auto setup shader", e::kToneSubShader},
      {"post process", "tone linear ceiling", "max display luminance", e::kToneHigh},
      {"post process", "tone linear ceiling", "bias", e::kToneBrightness},
      {"background", "ray cube", "primary shader", 0x197},
  };
  for (const Row &r : rows) EXPECT_EQ(KiShaderStringGetIndex(r.cls, r.shader, r.argument), r.entry) << r.argument;
}

// Each of the six has the shading, uniforms, load and unload entries and no other but
// the horizon's prerender and postrender; its capabilities; and its instances start
// from its default flag words (word 4 of the controllers and word 7 of the lit
// appearance as their load entries leave them).
TEST_F(PlugInShaders, TheSixCarryTheirEntriesCapabilitiesAndFlagWords) {
  using Words = std::array<KtNat32, 9>;
  // In word 4 the four interfaces carry 0x100. That bit makes them take entity handles, and the
  // clear bit 0x10 means no recursive reset; the Basic GI defaults test looks at the same two bits
  // through the mask 0x110.
  const struct {
    KtNat32 cls;
    const char *name;
    std::vector<KtNat32> capabilities;
    Words words;
  } shaders[] = {
      {KI_SHADER_CLASS_INTERFACE, "Basic GI", {16, 128, 303}, {0, 0, 4, 0x23, 0x100, 0, 0, 0, 0}},
      {KI_SHADER_CLASS_INTERFACE, "Simple GI Controller", {16, 128, 303}, {0, 0, 4, 0x23, 0x100, 0, 0, 0, 0}},
      {KI_SHADER_CLASS_INTERFACE, "auto and brightness", {16, 128, 307}, {0, 0, 4, 0x23, 0x100, 0, 0, 0, 0}},
      {KI_SHADER_CLASS_INTERFACE, "auto and brighten up", {16, 128, 307}, {0, 0, 4, 0x23, 0x100, 0, 0, 0, 0}},
      {KI_SHADER_CLASS_BACKGROUND, "horizon", {6}, {1, 0, 3, 0x23, 0, 0, 0, 0, 0}},
      {KI_SHADER_CLASS_REFLECTANCE, "lit appearance", {1}, {3, 0, 4, 0x23, 0, 1, 0, 0x010F8022, 0}},
  };
  const KtNat32 always[] = {KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_FULL, KI_SHADER_ENTRY_UNIFORMS,
                            KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD};
  // A shader that gains one of these entries fails here until its code is taken out of this list
  // and checked on its own, as is done for the horizon's two extra entries.
  const KtNat32 never[] = {KI_SHADER_ENTRY_INVERSE,    KI_SHADER_ENTRY_AUTOSETUP,   KI_SHADER_ENTRY_BOUNDS,
                           KI_SHADER_ENTRY_PRESCATTER, KI_SHADER_ENTRY_SCATTER,     KI_SHADER_ENTRY_POSTSCATTER,
                           KI_SHADER_ENTRY_ON_SET_ARG, KI_SHADER_ENTRY_SCATTER_INTEGRAL};
  for (const auto &sh : shaders) {
    KtShader *s = make(sh.cls, sh.name);
    ASSERT_NE(s, nullptr);
    // The status of the lookup is dropped. An absent entry shows as the null function left in a
    // value that started empty, which is what the checks on the second list rely on. Inside this
    // lambda e is that value and hides the namespace alias.
    auto entry = [s](KtNat32 code) {
      _data e = ki::data_none();
      KiShaderGetEntry(s, code, &e);
      return e.value.func;
    };
    for (KtNat32 code : always) EXPECT_NE(entry(code), nullptr) << sh.name << ": entry " << code;
    for (KtNat32 code : never) EXPECT_EQ(entry(code), nullptr) << sh.name << ": entry " << code;
    const bool horizon = std::string(sh.name) == "horizon";
    for (KtNat32 code : {KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_POSTRENDER})
      EXPECT_EQ(entry(code) != nullptr, horizon) << sh.name << ": entry " << code;
    // Checks that the listed capabilities are present; one that is not listed would go unnoticed.
    // The tone interfaces' 307 is also the number by which the next test asks the view for its
    // tone interface.
    for (KtNat32 capability : sh.capabilities) {
      KtBoolean has = 0;
      EXPECT_EQ(KiShaderHasCapability(s, capability, &has), 0u);
      EXPECT_TRUE(has) << sh.name << ": capability " << capability;
    }
    // The words are compared on a fresh instance, before its uniforms entry has run. This matters
    // for the lit appearance, whose uniforms entry sets bit 0 of word 8 once there is a specular
    // factor.
    Words words{};
    std::copy_n(data(s)->flags, words.size(), words.begin());
    EXPECT_EQ(words, sh.words) << sh.name;
  }
}

// The template's "Controller" reaches a session view: the view takes it as its control
// interface and finds the rendering controller (301) and, through it, the tone
// interface (307) with the controller's two tones; the weather scheme's "Ray Cube"
// holds the horizon background whose colours the catalogue reads.
TEST_F(PlugInShaders, TheTemplateControllerReachesTheViewWithItsToneInterface) {
  std::ifstream in(KIDRVMY_TEMPLATE_SOURCE);
  std::vector<std::string> missing;
  // Entities that cannot be made are collected by name and reported one by one below, so a single
  // run shows the whole list. A template that cannot be opened or parsed makes json::parse throw,
  // which fails the test.
  _KtEntity *root = tmpl::build(nlohmann::json::parse(in), missing);
  for (const std::string &m : missing) ADD_FAILURE() << "cannot make " << m;
  _KtEntity *archive = KiEntityCreateArchive("template engine", nullptr, root);
  TemplateEngine &t = TemplateEngine::instance();
  t.archive = archive;
  // The archive has to be set first, since this call is what fills the engine's controllers from
  // it; the controller is asserted a few lines below.
  t.InitialiseEngine();
  ovKSRenderManager &m = ovKSRenderManager::instance();
  m.setupEnvironment(nullptr);
  ASSERT_NE(t.controllers.controller, nullptr);
  // The view gets a copy, and the template keeps its own controller. The lookups below compare
  // against this copy, so finding the template's original would count as a failure.
  _KtEntity *controller = KiEntityCopy(t.controllers.controller, nullptr);
  ASSERT_NE(controller, nullptr);
  EXPECT_FALSE(ks::put(m.sessionView, controller) & 2u) << "the view admits the control interface";
  auto *view = static_cast<KtSessionViewData *>(m.sessionView->item->data);
  EXPECT_EQ(ks_sn_session_view_find_controller(view, 301, 0x4000000u, 1), controller);
  _KtEntity *tones = ks::arg_entity(controller, KiShaderStringGetIndex("interface", "rendering controller",
                                                                       "tone map control"));
  ASSERT_NE(tones, nullptr);
  char name[64] = "";
  EXPECT_TRUE(ks::name_of(tones, name, sizeof name));
  EXPECT_STREQ(name, "auto and brighten up");
  for (const char *tone : {"polynomial approximation", "brighten up"})
    EXPECT_NE(ks::arg_entity(tones, KiShaderStringGetIndex("interface", "auto and brighten up", tone)), nullptr) << tone;
  // Compares entities, not names: the view must come to the very tone interface that hangs in the
  // copied controller's argument, not to another instance of the same shader.
  EXPECT_EQ(ks_sn_session_view_find_controller(view, 307, 0x4000000u, 1), tones) << "the view finds the tone interface below the controller";
  float sky[3], horizon_sky[3], horizon_ground[3], ground[3];
  // The four outputs run from the sky down to the ground. One component of the first and one of
  // the last are compared; the two horizon colours are asked for but not checked.
  ASSERT_EQ(t.GetWeatherHorizonColours("Clear Sky", sky, horizon_sky, horizon_ground, ground), 0);
  EXPECT_FLOAT_EQ(sky[2], 0.86f);
  EXPECT_FLOAT_EQ(ground[0], 0.35f);
  m.terminate();
  // The engine is a singleton and outlives this test. It is initialised again without an archive
  // before the archive is destroyed, so that later tests do not meet controllers of a destroyed
  // archive.
  t.archive = nullptr;
  t.InitialiseEngine();
  KiEntityDestroy(archive);
}

// The arguments keep to their ranges: an enforced bound refuses what lies beyond it
// (and the argument keeps its value), a nominal maximum does not; enumerations take
// only their listed values.
TEST_F(PlugInShaders, ArgumentsKeepToTheirRanges) {
  // Most rows sit just inside or just outside a bound. For lighting accuracy 10 is taken and 11
  // refused. Scene size takes 1e21, as its maximum is nominal, yet refuses -1. The intensity units
  // take 8 but not 1, because their list of values has gaps.
  const struct {
    KtNat32 cls;
    const char *shader, *argument;
    _data value;
    bool taken;
  } cases[] = {
      {KI_SHADER_CLASS_INTERFACE, "Basic GI", "lighting accuracy", ki::data_nat32(10), true},
      {KI_SHADER_CLASS_INTERFACE, "Basic GI", "lighting accuracy", ki::data_nat32(11), false},
      {KI_SHADER_CLASS_INTERFACE, "Basic GI", "scene type", ks::typed(KI_TYPE_ENUM, 4), true},
      {KI_SHADER_CLASS_INTERFACE, "Basic GI", "scene type", ks::typed(KI_TYPE_ENUM, 5), false},
      {KI_SHADER_CLASS_INTERFACE, "Basic GI", "bounce accuracy", ki::data_float(1.5f), false},
      {KI_SHADER_CLASS_INTERFACE, "Basic GI", "scene size", ki::data_float(1e21f), true},
      {KI_SHADER_CLASS_INTERFACE, "Basic GI", "scene size", ki::data_float(-1), false},
      {KI_SHADER_CLASS_INTERFACE, "Basic GI", "fg_num_ray_high", ki::data_nat32(20000000), true},
      {KI_SHADER_CLASS_INTERFACE, "Basic GI", "rad_mesh_accuracy_low", ki::data_float(101), false},
      {KI_SHADER_CLASS_INTERFACE, "Basic GI", "fg_max_radius_factor_curve", ki::data_float(-10.5f), false},
      {KI_SHADER_CLASS_INTERFACE, "Simple GI Controller", "image quality", ki::data_nat32(0), false},
      {KI_SHADER_CLASS_INTERFACE, "Simple GI Controller", "fg_specular_on", ki::data_nat32(11), true},
      {KI_SHADER_CLASS_INTERFACE, "Simple GI Controller", "approximate size", ks::typed(KI_TYPE_ENUM, 6), false},
      {KI_SHADER_CLASS_INTERFACE, "Simple GI Controller", "fg_max_ray_length_override", ki::data_float(-1.5f), false},
      {KI_SHADER_CLASS_INTERFACE, "auto and brightness", "brightness", ki::data_float(0.05f), false},
      {KI_SHADER_CLASS_INTERFACE, "auto and brighten up", "contrast", ki::data_float(-10), true},
      {KI_SHADER_CLASS_INTERFACE, "auto and brighten up", "contrast", ki::data_float(10.5f), false},
      {KI_SHADER_CLASS_BACKGROUND, "horizon", "horizon blend", ki::data_float(100.5f), false},
      {KI_SHADER_CLASS_REFLECTANCE, "lit appearance", "light intensity units", ks::typed(KI_TYPE_ENUM, 8), true},
      {KI_SHADER_CLASS_REFLECTANCE, "lit appearance", "light intensity units", ks::typed(KI_TYPE_ENUM, 1), false},
      {KI_SHADER_CLASS_REFLECTANCE, "lit appearance", "light intensity", ki::data_float(-0.5f), false},
  };
  for (const auto &c : cases) {
    // A new instance for each case, so that a value taken in one row cannot change the starting
    // value of the next.
    KtShader *s = make(c.cls, c.shader);
    ASSERT_NE(s, nullptr);
    _data before = ki::data_none();
    ASSERT_EQ(KiShaderGetArg(s, c.argument, &before), 0u) << c.argument;
    // Bit 2 of the status is what counts as a refusal here. Other bits do not, so a value that is
    // taken with a remark still passes as taken.
    const bool taken = !(KiShaderSetArg(s, c.argument, &c.value) & 2u);
    EXPECT_EQ(taken, c.taken) << c.shader << ": " << c.argument;
    _data after = ki::data_none();
    ASSERT_EQ(KiShaderGetArg(s, c.argument, &after), 0u);
    // The whole union is compared, which works for any argument type without a case for each. Both
    // copies start from data_none, so bytes that the argument's type does not use do not differ by
    // chance.
    if (!c.taken) {
      EXPECT_EQ(std::memcmp(&after.value, &before.value, sizeof after.value), 0) << c.argument << " kept";
    }
  }
}

// ---- Basic GI --------------------------------------------------------------------------------

struct GiWorld {
  Entity *R, *C, *M, *G, *F, *P;
};
GiWorld wire(PlugInShaders *, fake::System &w, KtShaderData *d) {
  GiWorld g{w.make("R", 28), w.make("C", 28), w.make("M", 28), w.make("G", 28), w.make("F", 28), w.make("P", 28)};
  w.setArg(g.R, e::kRadiosityControl, ki::data_ptr(fake::E(g.C)));
  w.setArg(g.R, e::kRadiosityRefinement, ki::data_ptr(fake::E(g.M)));
  w.setArg(g.G, e::kGatherParameters, ki::data_ptr(fake::E(g.F)));
  w.setArg(g.G, e::kSpecularTerm, ki::data_ptr(fake::E(g.P)));
  // Slot 0 is the radiosity side and slot 1 the final gather side. They are filled directly here;
  // the session manager would go through the arguments, a path tested further down with the
  // references.
  d->uniforms[0] = ki::data_ptr(fake::E(g.R));
  d->uniforms[1] = ki::data_ptr(fake::E(g.G));
  return g;
}

TEST_F(PlugInShaders, BasicGIDefaultsInInchesBlendEverySettingAtOneTwentieth) {
  KtShader *bgi = make(KI_SHADER_CLASS_INTERFACE, "Basic GI");
  ASSERT_NE(bgi, nullptr);
  KtShaderData *d = data(bgi);
  EXPECT_EQ(d->flags[4] & 0x110u, 0x100u) << "takes entity handles, no recursive reset";
  const GiWorld g = wire(this, world(), d);
  // With these defaults every blended setting has gone a twentieth of the way from its low to its
  // high value. The ray count, for example, is 500 at accuracy zero and here 500 + 0.05 * 1500 =
  // 575.
  sd::basic_gi_uniforms(d);
  const double S = 10 * kInch;
  // The uniforms entry writes the resolved size back into this argument, already in inches. A
  // later call would find it there, so tests that call the entry again on the same instance first
  // put 0 back.
  EXPECT_NEAR(d->args[10].value.flt, S, 1e-3);
  EXPECT_NEAR(arg(g.F, e::kMaxRadius), S * (0.6 - 0.015), 1e-3);
  EXPECT_NEAR(arg(g.F, e::kMinRadius), S * (0.2 - 0.05 * 0.19), 1e-3);
  EXPECT_NEAR(arg(g.F, e::kMaxRayLength), S, 1e-3);
  EXPECT_EQ(count(g.F, e::kRays), 575u);
  EXPECT_NEAR(arg(g.F, e::kInterpolation), 0.5 + 0.05 * 0.35, 1e-6);
  EXPECT_NEAR(arg(g.F, e::kNormalTolerance), 60 - 0.05 * 30, 1e-5);
  EXPECT_EQ(count(g.P, e::kSpecularRays), 145u);
  // 50 + 0.05 * 30. The second phase works the same way, 50 + 0.05 * 49 = 52.45, and the third
  // phase must be the identical float, hence the exact comparison.
  EXPECT_NEAR(arg(g.M, e::kMeshAccuracy), 51.5, 1e-5);
  EXPECT_NEAR(arg(g.M, e::kMaxPatch), S * (0.6 - 0.015), 1e-3);
  EXPECT_NEAR(arg(g.C, e::kSecondPhase), 50 + 0.05 * 49, 1e-5);
  EXPECT_EQ(arg(g.C, e::kThirdPhase), arg(g.C, e::kSecondPhase));
  EXPECT_EQ(arg(g.C, e::kFirstPhase), 0.0f);
  EXPECT_TRUE(g.R->enabled && g.G->enabled && g.P->enabled);
  for (Entity *x : {g.R, g.G, g.P}) EXPECT_EQ(x->enableAction, 0x88010u) << x->name << ": no class check";
}

TEST_F(PlugInShaders, BasicGIAtAccuracyZeroWritesTheLowValuesAndStopsBothControllers) {
  KtShader *bgi = make(KI_SHADER_CLASS_INTERFACE, "Basic GI");
  ASSERT_NE(bgi, nullptr);
  set(bgi, "lighting accuracy", ki::data_nat32(0));
  // Both starting states are tried, because with one alone a controller that always wrote that
  // same state would pass as one that leaves it untouched.
  for (bool specular_on : {false, true}) {
    KtShaderData *d = data(bgi);
    d->args[10].value.flt = 0;  // the size the plug-in sets before each render
    const GiWorld g = wire(this, world(), d);
    g.P->enabled = specular_on;
    sd::basic_gi_uniforms(d);
    const double S = 10 * kInch;
    EXPECT_EQ(count(g.F, e::kRays), 500u);
    // The plain low factor, 0.6 * 393.7008 = 236.22, without the twentieth of blend seen in the
    // defaults test.
    EXPECT_NEAR(arg(g.F, e::kMaxRadius), S * 0.6, 1e-3);
    EXPECT_NEAR(arg(g.M, e::kMinPatch), S * 0.4, 1e-3);
    EXPECT_FALSE(g.R->enabled);
    EXPECT_FALSE(g.G->enabled);
    EXPECT_EQ(g.P->enabled, specular_on) << "the specular interface keeps its state";
  }
}

TEST_F(PlugInShaders, BasicGIMeshRulesAndSceneTypes) {
  KtShader *bgi = make(KI_SHADER_CLASS_INTERFACE, "Basic GI");
  ASSERT_NE(bgi, nullptr);
  KtShaderData *d = data(bgi);
  const double room = 10 * kInch;
  // Bounce accuracy 0: the mesh is still written, radiosity is off.
  set(bgi, "bounce accuracy", ki::data_float(0));
  GiWorld g = wire(this, world(), d);
  sd::basic_gi_uniforms(d);
  // Without bounces the mesh takes its low factors: 0.4 of 393.7008 is 157.48 for the minimum
  // patch, and 0.6 is 236.22 for the maximum element. Gathering stays on, as the lighting accuracy
  // has not been touched.
  EXPECT_NEAR(arg(g.M, e::kMinPatch), room * 0.4, 1e-3);
  EXPECT_NEAR(arg(g.M, e::kMaxElement), room * 0.6, 1e-3);
  EXPECT_FALSE(g.R->enabled);
  EXPECT_TRUE(g.G->enabled);
  // A minimum patch at or above the maximum becomes 0.9 of it; a smaller clutter size wins.
  set(bgi, "rad_min_patch_size_factor_low", ki::data_float(0.7f));
  // Clearing the size makes the entry work it out again. The mesh limits are fractions of it, so
  // each change in this test is followed by the same reset.
  d->args[10].value.flt = 0;
  sd::basic_gi_uniforms(d);
  // The low factor 0.7 would put the minimum patch above the maximum factor 0.6, so the result is
  // 0.9 * 0.6 * 393.7008 = 212.6.
  EXPECT_NEAR(arg(g.M, e::kMinPatch), 0.9 * room * 0.6, 1e-3);
  set(bgi, "clutter size", ki::data_float(50));
  d->args[10].value.flt = 0;
  sd::basic_gi_uniforms(d);
  // The clutter size of 50 is below 212.6 and is written as it stands: it is already in model
  // units and is not multiplied by the inches in a metre.
  EXPECT_NEAR(arg(g.M, e::kMinPatch), 50, 1e-4);
  // Scene type 3 takes its size from "scene_type_large_object_val".
  set(bgi, "scene type", ks::typed(KI_TYPE_ENUM, 3));
  d->args[10].value.flt = 0;
  sd::basic_gi_uniforms(d);
  // 2.5 metres become 98.4252 inches. The longest ray follows the new size, which shows that the
  // scene type reaches the controllers and not just this argument.
  EXPECT_NEAR(d->args[10].value.flt, 2.5 * kInch, 1e-4);
  EXPECT_NEAR(arg(g.F, e::kMaxRayLength), 2.5 * kInch, 1e-4);
}

TEST(BasicGIValue, CurvesCountsAndLimits) {
  // A curve below 0.0001 is linear; 0.0002 is taken as 0.01 inside the flat curve.
  EXPECT_FLOAT_EQ(KsBasicGIGetValue(0, 10, 0.00005f, 5, 1), 5.0f);
  // Compares two results of the function, since what matters is that both curves are treated
  // alike. The next line shows that the result is not the linear 5, so 0.0002 is already on the
  // curved side of the limit.
  EXPECT_FLOAT_EQ(KsBasicGIGetValue(0, 10, 0.0002f, 5, 1), KsBasicGIGetValue(0, 10, 0.01f, 5, 1));
  EXPECT_NE(KsBasicGIGetValue(0, 10, 0.0002f, 5, 1), 5.0f);
  // The flat curve rises late, the steep one early; both reach high at full effort.
  EXPECT_LT(KsBasicGIGetValue(0, 10, 5, 5, 1), 5.0f);
  EXPECT_GT(KsBasicGIGetValue(0, 10, -5, 5, 1), 5.0f);
  EXPECT_NEAR(KsBasicGIGetValue(0, 10, 5, 10, 1), 10.0f, 1e-4);
  EXPECT_NEAR(KsBasicGIGetValue(0, 10, -5, 10, 1), 10.0f, 1e-4);
  // Equal ends give that end whatever the effort is, and on the next line no effort gives the low
  // end. With a linear curve, effort 5 of 10 between 0 and 10 gives 5.
  EXPECT_EQ(KsBasicGIGetValue(3, 3, 0, 5, 1), 3.0f);
  EXPECT_EQ(KsBasicGIGetValue(3, 8, 0, 0, 1), 3.0f);
  // Converting a double that does not fit into an unsigned integer is undefined in C++, so
  // as_count limits it first: 2^32 and 1e12 become 4294967295, while negatives and NaN become 0.
  // Fractions are cut, not rounded, so 575.9 gives 575.
  const std::pair<double, KtNat32> counts[] = {{4294967296.0, 4294967295u}, {1e12, 4294967295u},
                                               {-3, 0}, {std::nan(""), 0}, {575.9, 575}};
  for (auto [v, n] : counts) EXPECT_EQ(sd::as_count(v), n) << v;
}

// Inputs outside the blends' ranges (an effort above full, a curve beyond 10) are
// reported by the check they fail, and the value is still worked out.
TEST_F(PlugInShaders, BasicGIReportsInputsOutsideItsBlendsAndGoesOn) {
  // The checks column holds the number that names the failed check. The line, the flat curve and
  // the steep curve each report an effort of 20 under a number of their own (331, 358, 427), and
  // the two curves report a curve of 20 or -20 separately. The limits themselves, effort 10 and
  // curves of 5, report nothing.
  const struct {
    float curve, accuracy;
    std::vector<KtInt32> checks;
  } cases[] = {{0, 5, {}},        {5, 10, {}},      {-5, 10, {}},      {0, 20, {331}},
               {5, 20, {358}},    {20, 5, {356}},   {-20, 5, {425}},   {-5, 20, {427}}};
  for (const auto &c : cases) {
    // The capture has to exist before the call and lives for one pass of the loop, so each case
    // sees its own reports and none left over from the row before.
    kitest::DiagnosticCapture diags;
    const KtFloat v = KsBasicGIGetValue(0, 10, c.curve, c.accuracy, 1);
    EXPECT_TRUE(std::isfinite(v)) << c.curve << " " << c.accuracy;
    std::vector<KtInt32> checks;
    for (const kitest::Diagnostic &d : diags.numbered(100)) {
      EXPECT_EQ(d.module, 1u);
      EXPECT_EQ(d.status, static_cast<KtStatus>(KI_STATUS_DEBUG));
      ASSERT_EQ(d.strings.size(), 1u);
      EXPECT_EQ(d.strings[0], "sd_bgi");
      ASSERT_EQ(d.args.size(), 2u);
      checks.push_back(d.args[1].value.int32);
    }
    // The whole list is compared, so a second report for the same input fails just as a missing
    // one does.
    EXPECT_EQ(checks, c.checks) << "curve " << c.curve << ", accuracy " << c.accuracy;
  }
  kitest::DiagnosticCapture diags;
  // The line is not limited: 0 + 10 * 20 / 10 = 20. The flat curve on the next line stays at the
  // high end, 10, for the same effort.
  EXPECT_FLOAT_EQ(KsBasicGIGetValue(0, 10, 0, 20, 1), 20.0f) << "the line goes on past its end";
  EXPECT_FLOAT_EQ(KsBasicGIGetValue(0, 10, 5, 20, 1), 10.0f) << "the flat curve stops at its end";
}

// ---- Simple GI Controller ------------------------------------------------------------------------

TEST_F(PlugInShaders, SimpleGIControllerAfterOneSetWritesItsLines) {
  KtShader *s = make(KI_SHADER_CLASS_INTERFACE, "Simple GI Controller");
  ASSERT_NE(s, nullptr);
  KtShaderData *d = data(s);
  GiWorld g = wire(this, world(), d);
  // Until an argument is set only the size is resolved.
  sd::simple_gi_uniforms(d);
  EXPECT_EQ(g.F->args.count(e::kRays), 0u);
  set(s, "accuracy", ki::data_nat32(2));
  sd::simple_gi_uniforms(d);
  const double S = 10 * kInch;
  // Unlike Basic GI, this controller leaves its size argument in metres and converts on each call,
  // so repeated calls do not multiply it by the inches in a metre again.
  EXPECT_FLOAT_EQ(d->args[5].value.flt, 10.0f) << "the argument keeps metres";
  EXPECT_FALSE(g.R->enabled);
  EXPECT_TRUE(g.G->enabled);
  EXPECT_EQ(g.R->enableAction, 0x88010u);
  EXPECT_EQ(g.G->enableAction, 0x88010u);
  // Bit 0 of the argument's flags marks the specular term as not wanted. Its ray count is still
  // written, 10 + 9 * 2 = 28, as the last check of this test shows.
  EXPECT_EQ(g.G->argFlags[e::kSpecularTerm] & 1u, 1u) << "specular not wanted below accuracy 9";
  EXPECT_EQ(count(g.F, e::kRays), 280u);
  EXPECT_NEAR(arg(g.F, e::kInterpolation), 0.57, 1e-6);
  EXPECT_NEAR(arg(g.F, e::kNormalTolerance), 36, 1e-5);
  EXPECT_NEAR(arg(g.F, e::kMaxRadius), S / 2 * 0.5, 1e-3);
  // The detail size: a tenth of 393.7008 divided by 2 to the power 1.5 (about 2.83) gives 13.92 at
  // accuracy 2.
  EXPECT_NEAR(arg(g.F, e::kMinRadius), S * 0.1 / std::pow(2, 1.5), 1e-3);
  EXPECT_NEAR(arg(g.M, e::kMeshAccuracy), 38, 1e-5);
  EXPECT_NEAR(arg(g.C, e::kFirstPhase), 36, 1e-5);
  EXPECT_NEAR(arg(g.C, e::kSecondPhase), 60, 1e-5);
  EXPECT_EQ(count(g.P, e::kSpecularRays), 10u + 9 * 2);
}

TEST_F(PlugInShaders, SimpleGIControllerLevelsAndUses) {
  KtShader *s = make(KI_SHADER_CLASS_INTERFACE, "Simple GI Controller");
  ASSERT_NE(s, nullptr);
  KtShaderData *d = data(s);
  GiWorld g = wire(this, world(), d);
  set(s, "accuracy", ki::data_nat32(10));
  sd::simple_gi_uniforms(d);
  // Accuracy 10 works out to 100 for the second and third phases, but 99 is the most that is
  // written outside Real-Time use.
  EXPECT_FLOAT_EQ(arg(g.C, e::kSecondPhase), 99.0f);
  EXPECT_FLOAT_EQ(arg(g.C, e::kThirdPhase), 99.0f);
  EXPECT_EQ(g.G->argFlags[e::kSpecularTerm] & 1u, 0u) << "wanted from accuracy 9";
  // Real-Time at image quality 10: level 20, written unchanged.
  set(s, "usage", ks::typed(KI_TYPE_ENUM, 2));
  set(s, "image quality", ki::data_nat32(10));
  sd::simple_gi_uniforms(d);
  // The values seen in these tests fit 50 + 5 * level for the second phase and 30 + 3 * level for
  // the first. Level 2 gives 60 and 36, level 10 gives 100 and 60, and level 20 gives 150 and 90.
  // Real-Time skips the limit of 99, so 150 arrives as it is.
  EXPECT_FLOAT_EQ(arg(g.C, e::kSecondPhase), 150.0f);
  EXPECT_FLOAT_EQ(arg(g.C, e::kFirstPhase), 90.0f);
  // The argument is a negative, so 0 is what says that real-time use is on.
  EXPECT_EQ(g.C->args.at(e::kRadiosityNotRealTime).value.boolean, 0u);
  // Lighting Design: radiosity only at quality 1, both from 2.
  set(s, "usage", ks::typed(KI_TYPE_ENUM, 1));
  // Quality 1 is the lowest that the argument accepts, since 0 is refused. The pair therefore
  // covers both sides of the step at which final gathering joins in.
  for (auto [quality, gather] : {std::pair{1u, false}, std::pair{2u, true}}) {
    set(s, "image quality", ki::data_nat32(quality));
    sd::simple_gi_uniforms(d);
    EXPECT_TRUE(g.R->enabled) << quality;
    EXPECT_EQ(g.G->enabled, gather) << quality;
  }
}

// The two steps of the set-up are public: the first turns the argument values into
// the size, clutter, detail and level, the second writes the controllers with them.
TEST_F(PlugInShaders, TheSimpleGISetUpStepsAreCalledOnArgumentValues) {
  KtShader *s = make(KI_SHADER_CLASS_INTERFACE, "Simple GI Controller");
  ASSERT_NE(s, nullptr);
  KtShaderData *d = data(s);
  GiWorld g = wire(this, world(), d);
  // The public steps take entity handles, so these two are read back from the slots that wire
  // filled. The checks look at the same entities through g.
  auto *R = static_cast<_KtEntity *>(d->uniforms[0].value.ptr), *G = static_cast<_KtEntity *>(d->uniforms[1].value.ptr);
  // The defaults ("Room", 10 metres, accuracy 2, image quality 2) in inches.
  ASSERT_EQ(KsBasicGIControlSetUp(R, G, d->args, d->arg_count), 0u);
  const double S = 10 * kInch;
  EXPECT_EQ(count(g.F, e::kRays), 280u);
  EXPECT_NEAR(arg(g.F, e::kMaxRayLength), S, 1e-3);
  EXPECT_NEAR(arg(g.F, e::kMinRadius), S * 0.1 / std::pow(2, 1.5), 1e-3) << "the detail size";
  // The clutter size at accuracy 2 is 0.2 - 2 * 0.01 = 0.18 of the size, or 70.87 inches.
  EXPECT_NEAR(arg(g.M, e::kMinPatch), S * (0.2 - 2 * 0.01), 1e-3) << "the clutter size";
  EXPECT_NEAR(arg(g.C, e::kSecondPhase), 60, 1e-5) << "level 2";
  EXPECT_FALSE(g.R->enabled);
  EXPECT_TRUE(g.G->enabled);
  // The second step takes the derived values as given.
  ASSERT_EQ(KsGIControlSetUp(R, G, d->args, d->arg_count, 100, 7, 3, 10), 0u);
  // The four numbers are size, clutter, detail and level, in that order. They count as model units
  // already: 100 stays 100, with no conversion from metres.
  EXPECT_FLOAT_EQ(arg(g.F, e::kMaxRayLength), 100);
  EXPECT_FLOAT_EQ(arg(g.F, e::kMaxRadius), 100.0f / 2 * 0.5f);
  EXPECT_FLOAT_EQ(arg(g.F, e::kMinRadius), 3);
  EXPECT_FLOAT_EQ(arg(g.M, e::kMinPatch), 7);
  EXPECT_FLOAT_EQ(arg(g.C, e::kSecondPhase), 99) << "level 10 gives 100, written as 99";
  EXPECT_FLOAT_EQ(arg(g.C, e::kFirstPhase), 60);
  // Without the controllers nothing is written and both steps still answer 0; too few
  // values are refused.
  EXPECT_EQ(KsBasicGIControlSetUp(nullptr, nullptr, d->args, d->arg_count), 0u);
  EXPECT_EQ(KsBasicGIControlSetUp(R, G, nullptr, 42), KI_STATUS_BAD_ARG);
  // The first step needs all 42 argument values; 41 are refused, and so is a null array even with
  // the right count. The second step refuses a short array in the same way.
  EXPECT_EQ(KsBasicGIControlSetUp(R, G, d->args, 41), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KsGIControlSetUp(R, G, d->args, 10, 1, 1, 1, 1), KI_STATUS_BAD_ARG);
}

// ---- tone interfaces --------------------------------------------------------------------------------

int nodes(void *list) {
  if (!list) return 0;
  auto *first = static_cast<_KtGenericReference *>(list);
  int n = 1;
  // Accepts a ring that leads back to its first node as well as a chain that ends in null. The
  // count starts at 1 for the first node, and a null list has already been answered with 0.
  for (auto *r = first->next; r && r != first; r = r->next) ++n;
  return n;
}

TEST_F(PlugInShaders, AutoAndBrightnessPushesContrastAndListsItsTone) {
  KtShader *s = make(KI_SHADER_CLASS_INTERFACE, "auto and brightness");
  KtShader *tone = make(KI_SHADER_CLASS_TONE, "polynomial approximation");
  ASSERT_TRUE(s && tone);
  KtShaderData *d = data(s);
  Entity *P = entity("P"), *Sub = entity("S");
  // The pushed values go into this sub-shader, not into the tone's own arguments, so the checks
  // below read Sub and not P.
  world().setArg(P, e::kToneSubShader, ki::data_ptr(fake::E(Sub)));
  // The variable gives the shader instance behind the entity. The tone list needs it, because its
  // nodes carry shader instances, as the brighten up test shows by comparing a node's datum.
  P->vars[0x41] = ki::data_ptr(tone);
  d->uniforms[0] = ki::data_ptr(fake::E(P));
  // Before brightness or contrast is set nothing is pushed, but the list is built.
  sd::auto_brightness_uniforms(d);
  EXPECT_TRUE(Sub->args.empty());
  EXPECT_EQ(nodes(d->args[3].value.ptr), 1);
  set(s, "brightness", ki::data_float(0.5f));
  // More contrast widens the range at both ends: the low limit falls from 15 to 1 and the high one
  // rises from 70 to 150. Brightness passes through unchanged.
  for (auto [contrast, low, high] : {std::tuple{1.0f, 1.0f, 150.0f}, std::tuple{0.0f, 15.0f, 70.0f}}) {
    set(s, "contrast", ki::data_float(contrast));
    sd::auto_brightness_uniforms(d);
    EXPECT_FLOAT_EQ(arg(Sub, e::kToneLow), low);
    EXPECT_FLOAT_EQ(arg(Sub, e::kToneHigh), high);
    EXPECT_FLOAT_EQ(arg(Sub, e::kToneBrightness), 0.5f);
  }
  // Nothing attached: an empty list.
  d->uniforms[0] = ki::data_ptr(nullptr);
  sd::auto_brightness_uniforms(d);
  // The call before left a list of one node here. The pointer has to become null again, or the
  // render would still be given a tone that is no longer attached.
  EXPECT_EQ(d->args[3].value.ptr, nullptr);
}

TEST_F(PlugInShaders, AutoAndBrightenUpPushesItsCurveAndSwitchesTheExposure) {
  KtShader *s = make(KI_SHADER_CLASS_INTERFACE, "auto and brighten up");
  KtShader *poly = make(KI_SHADER_CLASS_TONE, "polynomial approximation");
  KtShader *bright = make(KI_SHADER_CLASS_TONE, "brighten up");
  ASSERT_TRUE(s && poly && bright);
  KtShaderData *d = data(s);
  sd::auto_brighten_up_uniforms(d);
  EXPECT_EQ(d->args[5].value.ptr, nullptr) << "neither attached";
  Entity *P = entity("P"), *T = entity("T");
  P->vars[0x41] = ki::data_ptr(poly);
  T->vars[0x41] = ki::data_ptr(bright);
  d->uniforms[0] = ki::data_ptr(fake::E(P));
  d->uniforms[1] = ki::data_ptr(fake::E(T));
  // Contrast is 10 in both rows, yet the shift goes from 0.5 to 1, so the shift depends on the
  // brightness as well as on the contrast.
  for (auto [b, c, brightness, shift] : {std::tuple{10.0f, 10.0f, 1.0f, 0.5f}, std::tuple{-10.0f, 10.0f, 0.5f, 1.0f}}) {
    set(s, "brightness", ki::data_float(b));
    set(s, "contrast", ki::data_float(c));
    sd::auto_brighten_up_uniforms(d);
    EXPECT_FLOAT_EQ(arg(T, e::kBrightenBrightness), brightness);
    EXPECT_FLOAT_EQ(arg(T, e::kBrightenShift), shift);
  }
  EXPECT_EQ(nodes(d->args[5].value.ptr), 2);
  set(s, "auto adjust", ki::data_bool(0));
  // The exposure tone is switched off by the set itself, before the uniforms entry has run again.
  // The list follows with the next call of that entry, which leaves the brighten up tone as its
  // one node.
  EXPECT_FALSE(P->enabled);
  EXPECT_EQ(P->enableAction, 0x88010u);
  sd::auto_brighten_up_uniforms(d);
  ASSERT_EQ(nodes(d->args[5].value.ptr), 1);
  EXPECT_EQ(static_cast<_KtGenericReference *>(d->args[5].value.ptr)->datum, bright);
}

// The session manager writes the handle of each entity it attaches into the shader's
// argument. A tone interface takes the latest one over (none empties its slot); a GI
// controller keeps the first it was given. The argument is cleared either way.
TEST_F(PlugInShaders, ToneReferencesTakeTheLatestEntityControllersKeepTheFirst) {
  // A null entity still gives a value of the shader type, so it is accepted as an empty reference
  // and can test whether a slot is emptied.
  auto handle = [](Entity *x) {
    _data v = ki::data_ptr(x ? fake::E(x) : nullptr);
    v.type = KI_TYPE_SHADER;
    return v;
  };
  Entity *one = entity("one"), *two = entity("two");
  // For each reference, at is the index of its argument and slot the index of the uniform that
  // takes the handle over.
  const struct {
    KtNat32 cls;
    const char *shader, *argument;
    KtNat32 at, slot;
    bool latest;
  } refs[] = {{KI_SHADER_CLASS_INTERFACE, "auto and brightness", "polynomial approximation", 2, 0, true},
              {KI_SHADER_CLASS_INTERFACE, "auto and brighten up", "polynomial approximation", 3, 0, true},
              {KI_SHADER_CLASS_INTERFACE, "auto and brighten up", "brighten up", 4, 1, true},
              {KI_SHADER_CLASS_INTERFACE, "Basic GI", "radiosity control", 2, 0, false},
              {KI_SHADER_CLASS_INTERFACE, "Simple GI Controller", "final gather control", 7, 1, false}};
  for (const auto &r : refs) {
    // Each row needs a fresh instance: a GI controller keeps the first handle it gets, so one used
    // before would never take over the handle of this row.
    KtShader *s = make(r.cls, r.shader);
    ASSERT_NE(s, nullptr);
    KtShaderData *d = data(s);
    auto slot = [&] { return d->uniforms[r.slot].value.ptr; };
    set(s, r.argument, handle(one));
    EXPECT_EQ(slot(), fake::E(one)) << r.shader << ": " << r.argument;
    EXPECT_EQ(d->args[r.at].value.ptr, nullptr) << r.argument << " is cleared";
    set(s, r.argument, handle(two));
    // The second handle tells taking the latest from keeping the first. The null after it shows
    // that a controller also keeps its entity when it is given none.
    EXPECT_EQ(slot(), r.latest ? fake::E(two) : fake::E(one)) << r.shader << ": " << r.argument;
    set(s, r.argument, handle(nullptr));
    EXPECT_EQ(slot(), r.latest ? nullptr : fake::E(one)) << r.shader << ": " << r.argument;
    EXPECT_EQ(d->args[r.at].value.ptr, nullptr);
  }
}

// ---- horizon ------------------------------------------------------------------------------------------

// A pinhole camera at the origin looking along `dir` (unit), up z, a 2 by 1.5 window at distance 1.
using F3 = std::array<KtFloat, 3>;
sd::HorizonView camera(F3 dir, F3 vup = {0, 0, 1}, int projection = 0) {
  sd::HorizonView v;
  v.vpn = dir, v.eye = {0, 0, 0}, v.vup = vup, v.projection = projection;
  // The right vector is dir x vup and the up vector right x dir, so vup must not be parallel to
  // dir or both vanish. That is why the straight up and down views pass (0, 1, 0). For dir (0, 1,
  // 0) with the default vup they come out as (1, 0, 0) and (0, 0, 1).
  const F3 right = {dir[1] * vup[2] - dir[2] * vup[1], dir[2] * vup[0] - dir[0] * vup[2],
                                       dir[0] * vup[1] - dir[1] * vup[0]};
  const F3 up = {right[1] * dir[2] - right[2] * dir[1], right[2] * dir[0] - right[0] * dir[2],
                                    right[0] * dir[1] - right[1] * dir[0]};
  for (int i = 0; i < 3; ++i) {
    // The origin is the window's top left corner, (-1, 1, 0.75) for the level camera. Positions
    // run from 0 to 1 to the right and downwards, so y = 0.5 is the line straight ahead.
    v.origin[i] = dir[i] - right[i] + 0.75f * up[i];
    v.right[i] = 2 * right[i];
    v.down[i] = -1.5f * up[i];
  }
  return v;
}

// The order that horizon_colour expects: sky, horizon sky, horizon ground, ground. The tests index
// this array by those places.
const KtColour kColours[4] = {{0, 0, 1}, {0.8f, 0.8f, 1}, {0.6f, 1, 1}, {0.2f, 0.6f, 0.6f}};

void expect_colour(const KtColour &c, const KtColour &want, const char *what) {
  EXPECT_NEAR(c.r, want.r, 1e-5) << what;
  EXPECT_NEAR(c.g, want.g, 1e-5) << what;
  EXPECT_NEAR(c.b, want.b, 1e-5) << what;
}

TEST(Horizon, StraightDownUpAndParallelViewsAreOneColour) {
  struct Case {
    F3 dir, vup;
    int projection;
    int colour;
    const char *what;
  };
  // In a parallel view all rays share one direction, so the sign of its height decides the colour
  // for the whole picture. The perspective cases look exactly along the up axis.
  const Case cases[] = {{{0, 0, -1}, {0, 1, 0}, 0, 3, "straight down: ground"},
                        {{0, 0, 1}, {0, 1, 0}, 0, 0, "straight up: sky"},
                        {{0, 0.8f, -0.6f}, {0, 0, 1}, 1, 3, "parallel, looking down: ground"},
                        {{0, 0.8f, 0.6f}, {0, 0, 1}, 1, 0, "parallel, looking up: sky"}};
  for (const Case &c : cases) {
    sd::HorizonState s;
    sd::horizon_frame(&s, camera(c.dir, c.vup, c.projection), 0);
    // The top, middle and bottom of the picture must all show the same colour, so one sample at
    // the centre would not be enough.
    for (KtFloat y : {0.0f, 0.5f, 1.0f}) expect_colour(sd::horizon_colour(s, kColours, 0.5f, y), kColours[c.colour], c.what);
  }
}

TEST(Horizon, ALevelCameraWithoutABlendHasNoBand) {
  sd::HorizonState s;
  sd::horizon_frame(&s, camera({0, 1, 0}), 0);
  EXPECT_EQ(s.band, 0.0f);
  // Just above the line the horizon sky colour, just below the horizon ground colour.
  const KtColour above = sd::horizon_colour(s, kColours, 0.5f, 0.4999f), below = sd::horizon_colour(s, kColours, 0.5f, 0.5001f);
  EXPECT_NEAR(above.r, kColours[1].r, 1e-3);
  EXPECT_NEAR(below.r, kColours[2].r, 1e-3);
  // The top row runs towards the sky colour, reaching 1 / 1.1 of the way at the far corner.
  const KtColour top = sd::horizon_colour(s, kColours, 0.5f, 0.0f);
  // At the middle of the top row the fraction is 0.75 / (1.1 * 0.75) = 0.909, so red goes from 0.8
  // towards the sky's 0 and arrives at about 0.073.
  EXPECT_NEAR(top.r, 0.8 + (0 - 0.8) * (0.75 / (1.1 * std::hypot(0.75, 0.0))), 1e-4);
  EXPECT_LT(top.r, 0.8f);
  // With a blend of 100 the band is half the sky-to-ground span, to the state's float precision.
  sd::horizon_frame(&s, camera({0, 1, 0}), 100);
  EXPECT_FLOAT_EQ(s.band, 0.5f * (s.max_sky - s.max_ground));
}

TEST_F(PlugInShaders, HorizonUpAndStateBelongToTheInstance) {
  KtShader *a = make(KI_SHADER_CLASS_BACKGROUND, "horizon");
  KtShader *b = make(KI_SHADER_CLASS_BACKGROUND, "horizon");
  ASSERT_TRUE(a && b);
  _data up = ki::data_none();
  up.type = KI_TYPE_VECTOR;
  up.value.vector = KtVector{0, 0, 0};
  set(a, "horizon up", up);
  up.value.vector = KtVector{0, 0, 5};
  set(b, "horizon up", up);
  for (KtShader *s : {a, b}) {
    sd::horizon_uniforms(data(s));
    auto *state = static_cast<sd::HorizonState *>(data(s)->uniforms[0].value.ptr);
    ASSERT_NE(state, nullptr);
    // The zero vector falls back to (0, 0, 1), and (0, 0, 5) is brought to unit length, so both
    // instances end with the same up.
    EXPECT_EQ(state->up, (F3{0, 0, 1}));
  }
  // Each keeps the horizon of its own view.
  auto *sa = static_cast<sd::HorizonState *>(data(a)->uniforms[0].value.ptr);
  auto *sb = static_cast<sd::HorizonState *>(data(b)->uniforms[0].value.ptr);
  // Both views are framed before either state is read. With one state shared by the instances, the
  // second call would overwrite the first and the ground check would fail.
  sd::horizon_frame(sa, camera({0, 0, -1}, {0, 1, 0}), 0);
  sd::horizon_frame(sb, camera({0, 0, 1}, {0, 1, 0}), 0);
  EXPECT_TRUE(sa->ground_only);
  EXPECT_TRUE(sb->sky_only);
}

// A sample is coloured at its own place on the screen window, wherever it lies in its pixel.
TEST_F(PlugInShaders, HorizonColoursASampleAtItsOwnPosition) {
  KtShader *h = make(KI_SHADER_CLASS_BACKGROUND, "horizon");
  ASSERT_NE(h, nullptr);
  // The state is already there although the uniforms entry has not been called in this test, so
  // creating the instance is enough to get it.
  auto *s = static_cast<sd::HorizonState *>(data(h)->uniforms[0].value.ptr);
  ASSERT_NE(s, nullptr);
  sd::horizon_frame(s, camera({0, 1, 0}), 20);
  // Marked by hand, because the view was given straight to horizon_frame and not by a render; the
  // shading call below works from this state.
  s->framed = true;
  const KtShaderData *d = data(h);
  const KtColour colours[4] = {d->args[0].value.colour, d->args[1].value.colour, d->args[2].value.colour,
                               d->args[3].value.colour};
  // Off the centres of a 4 by 2 image's pixels: in the sky, in the band on both sides, in the ground.
  const std::pair<KtFloat, KtFloat> samples[] = {{0.3f, 0.05f}, {0.6f, 0.47f}, {0.9f, 0.52f}, {0.1f, 0.97f}};
  KtShaderGlobals g{};
  for (const auto &[x, y] : samples) {
    g.xi = x, g.yi = y;
    ASSERT_EQ(sd::horizon_shade(nullptr, &g, data(h)), 0);
    // The expected colour comes from the same function that the colouring tests check. What is
    // tested here is that the shading entry passes the sample's own position on, not the centre of
    // a pixel.
    expect_colour(g.Cb, sd::horizon_colour(*s, colours, x, y), "a sample off its pixel's centre");
  }
}

// ---- lit appearance ------------------------------------------------------------------------------------

// The real-time programs do one arithmetic, each in its own language's types.
TEST_F(PlugInShaders, LitAppearanceProgramsSpellOneArithmeticInTheirLanguages) {
  KtShader *s = make(KI_SHADER_CLASS_REFLECTANCE, "lit appearance");
  ASSERT_NE(s, nullptr);
  // Both start as null, so a source that could not be had is stopped by the assertion instead of
  // being read.
  const char *cg = nullptr, *glsl = nullptr;
  KsShaderGetSource(s, KI_SHADER_CODE_CG_SHADER, &cg);
  KsShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &glsl);
  ASSERT_TRUE(cg && glsl);
  const std::string c = cg, g = glsl;
  EXPECT_EQ(c.rfind("float3 colour = ", 0), 0u) << c;
  EXPECT_EQ(g.rfind("vec3 colour = ", 0), 0u) << g;
  EXPECT_EQ(c.find("vec3"), std::string::npos) << "no type of the other language";
  // From the equals sign on the texts must match character by character. A type name or a function
  // of one language inside the arithmetic would therefore fail, even if the result were the same.
  EXPECT_EQ(c.substr(c.find('=')), g.substr(g.find('='))) << "the same arithmetic";
  EXPECT_NE(g.find("Params0.w * GlobalEnvMapSample(reflect(UnitI, N))"), std::string::npos);
}

TEST_F(PlugInShaders, LitAppearanceEmissionByUnits) {
  KtShader *s = make(KI_SHADER_CLASS_REFLECTANCE, "lit appearance");
  ASSERT_NE(s, nullptr);
  KtShaderData *d = data(s);
  // Runs the uniforms entry each time, so it shows the arguments as they are at the call. The run
  // also refreshes the values that the entry derives, which the check of the reflectance kd below
  // relies on.
  auto emitted = [&] {
    sd::lit_appearance_uniforms(d);
    return d->uniforms[0].value.colour;
  };
  expect_colour(emitted(), KtColour{1, 1, 1}, "defaults");
  EXPECT_FLOAT_EQ(d->args[9].value.flt, d->args[1].value.flt) << "reflectance kd follows the diffuse factor";
  set(s, "light intensity units", ks::typed(KI_TYPE_ENUM, 3));  // lumen
  set(s, "light intensity", ki::data_float(1000));
  // Lumens are spread over the surface area, so with no area set the result is black, not a
  // division by zero.
  expect_colour(emitted(), KtColour{0, 0, 0}, "lumens without an area");
  set(s, "surface area", ki::data_float(2));
  KtColour white{1, 1, 1}, want{};
  // 1000 lumens over an area of 2 are 500, and the expected colour is what the photometry call
  // makes of 500 in white.
  ASSERT_EQ(KiPhotoConvertToRadio(500, &white, &want), 0u);
  expect_colour(emitted(), want, "lumens over 2: 500");
  _data red = ki::data_none();
  red.type = KI_TYPE_COLOUR;
  red.value.colour = KtColour{1, 0, 0};
  set(s, "light colour", red);
  expect_colour(emitted(), KtColour{0, 0, 0}, "a colour with a zero component");
  _data bright = red;
  bright.value.colour = KtColour{2, 2, 2};
  set(s, "light colour", bright);
  set(s, "light intensity", ki::data_float(1));
  set(s, "light intensity units", ks::typed(KI_TYPE_ENUM, 5));  // lux
  // The colour of 2 in each component is refused for lux, which leaves black. The empirical units
  // below accept the same colour: 2 * 1.5 = 3.
  expect_colour(emitted(), KtColour{0, 0, 0}, "lux refuses a colour above 1");
  set(s, "light intensity units", ks::typed(KI_TYPE_ENUM, 0));
  set(s, "light intensity", ki::data_float(1.5f));
  expect_colour(emitted(), KtColour{3, 3, 3}, "empirical: 2 I");
  // Flag word 8's bit 0 tells whether there is a specular term.
  for (auto [specular, bit] : {std::pair{0.0f, 0u}, std::pair{0.5f, 1u}}) {
    set(s, "specular factor", ki::data_float(specular));
    sd::lit_appearance_uniforms(d);
    // The bit is written in both directions: a specular factor of 0 leaves it clear and 0.5 sets
    // it, so it follows the factor from one call to the next.
    EXPECT_EQ(d->flags[8] & 1u, bit) << specular;
  }
  set(s, "diffuse factor", ki::data_float(0.35f));
  sd::lit_appearance_uniforms(d);
  EXPECT_FLOAT_EQ(d->args[9].value.flt, 0.35f);
  // The diffuse factor has to arrive twice, in the reflectance kd and in the value given to the
  // real-time program, or the two ways of drawing would differ.
  EXPECT_FLOAT_EQ(d->uniforms[2].value.hpoint.y, 0.35f) << "the program's factors follow";
  // A roughness of 0.5 gives an exponent of 2, its inverse. Zero has no inverse and gives 10000
  // instead, so the exponent stays finite for a perfectly smooth surface.
  for (auto [roughness, exponent] : {std::pair{0.0f, 10000.0f}, std::pair{0.5f, 2.0f}}) {
    d->args[4].value.flt = roughness;  // the standard range keeps a set roughness above 0
    sd::lit_appearance_uniforms(d);
    EXPECT_FLOAT_EQ(d->uniforms[1].value.flt, exponent) << roughness;
  }
}

}  // namespace
