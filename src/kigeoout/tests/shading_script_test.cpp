// The shading sections of the scene script: materials made once and bound to every
// primitive, shaders with the arguments that differ from their defaults, the value
// lines of each type, lights with their geometry, light groups, and the scene's
// background and foreground.

#include "ge_test.h"
#include "ki_collection.h"
#include "ki_light.h"
#include "ki_lighting.h"
#include "ki_material.h"
#include "ki_param.h"
#include "ki_pipeline.h"
#include "ki_shader_calls.h"
#include "ki_shading_util.h"
#include "ki_string.h"
#include "kishader.h"

namespace {

using namespace getest;

// Class codes passed both to the prototype registration and to KiShaderCreate. The script writes a
// class word for the first five; for kUnknownClass it writes the create line without one.
constexpr KtNat32 kColour = 0x50001u, kDisplacement = 0x50004u, kLight = 0x50008u, kBackground = 0x50007u,
                  kForeground = 0x50006u, kUnknownClass = 0x5000Bu;

// One argument of a prototype. The type of the fallback also becomes the declared type of the
// parameter, so a fallback holding just a type still declares the argument fully.
struct Arg {
  const char *name;
  _data fallback;
};

// Does nothing and answers success; define installs it as the uniforms entry of each prototype it
// registers.
KtStatus uniforms(void *) { return 0; }

// Registers a prototype of the class with the arguments and their defaults.
bool define(KtNat32 klass, const char *name, const std::vector<Arg> &args = {}) {
  // Static, so parameter ids keep rising across prototypes and no two parameters made here share
  // one. The increment comes first: the first parameter gets 7001.
  static KtNat32 uid = 7000;
  constexpr KtNat32 kVersion = 0x07000000u;
  KtHistory *names = KiHistoryCreate();
  auto *r = static_cast<KtHistoryElement *>(KiAllocate(sizeof(KtHistoryElement)));
  KiHistoryElementInitialise(r, klass, KsStringNew(name), kVersion);
  KiHistoryAddElement(names, r);
  // Stays null for a prototype without arguments, such as "sky", so no empty collection is made.
  KtCollection *params = nullptr;
  if (!args.empty()) {
    params = KiCollectionCreate("arguments");
    for (const Arg &a : args) {
      KtParamDef *d = nullptr;
      EXPECT_EQ(KiParameterCreate(KI_PARAM_TYPE_LOCAL, a.fallback.type, 0, a.name, &a.fallback, kVersion, ++uid, &d),
                0u)
          << a.name;
      KiCollectionAddElement(params, d);
    }
  }
  // KiShaderSetEntry names no prototype, so it has to stand between the create and the commit it
  // belongs to. The statuses of both steps are joined and handed to the commit, so a failure in
  // either one reaches it.
  KtStatus s = KiShaderPrototypeCreate(klass, names, params, nullptr, nullptr);
  _data u = ki::data_func(uniforms);
  s |= KiShaderSetEntry(KI_SHADER_ENTRY_UNIFORMS, &u);
  return KiShaderPrototypeCommit(s) == 0;
}

// Registers a positional light prototype with the arguments.
bool define_light(const char *name, const std::vector<Arg> &args) {
  // define answers only success or failure, so the prototype is looked up again by class and name
  // to attach the light data.
  if (!define(kLight, name, args)) return false;
  KtShaderProto *p = KiShaderPrototypeFindFromName(kLight, name);
  // The prototype is given the address of these words, not their values; static storage keeps that
  // address valid after the function returns.
  static KtNat32 words[3] = {KI_LIGHT_KIND_POSITIONAL, KI_LIGHT_FAMILY_POINT, KI_LIGHT_TRANSFER_GENERIC};
  const _data v = ki::data_ptr(words);
  return p && KiShaderPrototypeSetArg(p, "KSD:light data", nullptr, &v) == 0;
}

// Sets the type alone. It declares arguments whose default has no particular value, and is the
// base for data whose value is filled in afterwards.
_data typed(KtType type) {
  _data d = ki::data_none();
  d.type = type;
  return d;
}
_data colour(KtFloat r, KtFloat g, KtFloat b) {
  _data d = typed(KI_TYPE_COLOUR);
  d.value.colour = {r, g, b};
  return d;
}

// The assertion returns from this helper only, so after a failure the caller still runs and the
// test is marked failed.
void select(KtBitfield bits) {
  _data d = ki::data_bits(bits);
  ASSERT_EQ(KiControlSet(KI_CTL_GEOOUT_SELECTION, &d), 0u);
}

// What a run writes with the selection.
std::string script(KtBitfield selection, KtStatus *status = nullptr) {
  // The selection is set before the capture starts, and the text is read while the capture is
  // still alive. A selection of 0 gives the text that the tests use as their baseline.
  select(selection);
  Capture c;
  const KtStatus s = run();
  if (status) *status = s;
  return c.text();
}

// Registers the prototypes the tests share and owns the primitives and primitive lists they make.
// Shaders, materials and lights are not tracked: a test that makes them must release them before
// its body ends.
class ShadingScript : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so no test works on a kernel that did
    // not start.
    ASSERT_EQ(k.start_status, 0u);
    ASSERT_TRUE(define(kColour, "brick",
                       {{"file", ki::data_string("")}, {"mortar", ki::data_float(0.5f)}, {"tint", colour(1, 1, 1)}}));
    ASSERT_TRUE(define(kDisplacement, "bumps", {{"depth", ki::data_float(1)}}));
    // The "primitive" argument is what gives this light a shape; "spot" has no such argument and
    // so adds nothing to the light geometry section.
    ASSERT_TRUE(define_light("area", {{"primitive", ki::data_ptr(nullptr)}, {"intensity", ki::data_float(1)}}));
    ASSERT_TRUE(define_light("spot", {{"intensity", ki::data_float(1)}}));
    ASSERT_TRUE(define(kBackground, "sky"));
    ASSERT_TRUE(define(kForeground, "haze", {{"density", ki::data_float(0)}, {"mask", typed(KI_TYPE_SHADER)}}));
    ASSERT_TRUE(define(kUnknownClass, "oddity"));
  }
  void TearDown() override {
    // The current list is unset first, then the lists are destroyed, and the primitives last, so
    // no list is left pointing at a destroyed primitive.
    KiPrimitiveListSet(nullptr);
    for (_pref *l : lists) KiPrimitiveReferenceDestroy(l, 0);
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
  }
  KtPrim *square() {
    KtPrim *p = polygon({{{0, 0, 0}}, {{1, 0, 0}}, {{1, 1, 0}}});
    EXPECT_NE(p, nullptr);
    prims.push_back(p);
    return p;
  }
  // Makes the members the current primitive list, which the next run writes, and keeps the list
  // for TearDown.
  _pref *input(const std::vector<KtPrim *> &members) {
    _pref *l = list_of(members);
    lists.push_back(l);
    EXPECT_EQ(KiPrimitiveListSet(l), 0u);
    return l;
  }
  KtShader *shader(KtNat32 klass, const char *name) {
    KtShader *s = KiShaderCreate(klass, name);
    EXPECT_NE(s, nullptr) << name;
    return s;
  }
  // Being a member, the kernel starts before SetUp and ends after TearDown, so the cleanup there
  // still has a running kernel.
  Kernel k{{KiEntryShaderDatabase, KiEntryShader, KiEntryView}};
  std::vector<KtPrim *> prims;
  std::vector<_pref *> lists;
};

// A material shared by two primitives is created once and bound to both; only the
// arguments that differ from their defaults get set lines; a shader at its defaults
// gets its create line alone.
TEST_F(ShadingScript, MaterialsAreCreatedOnceAndBoundToEachPrimitive) {
  // The third primitive gets no material. It appears in the geometry but must have no line in the
  // connect section.
  KtPrim *a = square(), *b = square(), *plain = square();
  KtMaterial *m = KiMaterialCreate();
  ASSERT_NE(m, nullptr);
  KtShader *brick = shader(kColour, "brick"), *bumps = shader(kDisplacement, "bumps");
  // A value this long checks that a string is written whole on its one line, neither cut nor
  // wrapped.
  const std::string long_file(3000, 'w');
  _data file = ki::data_string(long_file.c_str()), mortar = ki::data_float(0.5f);
  ASSERT_EQ(KiShaderSetArg(brick, "file", &file), 0u);
  ASSERT_EQ(KiShaderSetArg(brick, "mortar", &mortar), 0u);  // its default
  ASSERT_EQ(KiMaterialSetShader(m, brick), 0u);
  ASSERT_EQ(KiMaterialSetShader(m, bumps), 0u);
  ASSERT_EQ(KiPrimitiveSetMaterial(a, m), 0u);
  ASSERT_EQ(KiPrimitiveSetMaterial(b, m), 0u);
  input({a, b, plain});

  // The same scene written with nothing selected. The later run must begin with exactly this text,
  // so cutting off its length leaves only the material sections.
  const std::string geometry = script(0);
  // Starts non-zero, so the check for 0 passes only if the run's status was really stored.
  KtStatus status = 1;
  const std::string got = script(KI_GEOOUT_SELECT_MATERIALS, &status);
  EXPECT_EQ(status, 0u);
  ASSERT_EQ(got.substr(0, geometry.size()), geometry);
  const std::string M = name(m), B = name(brick), D = name(bumps);
  expect_lines(got.substr(geometry.size()),
               "\n\n#\n# Create Materials\n#\n\n\n" +
                   M + " = KiMaterialCreate\n" +
                   B + " = KiShaderCreate KI_SHADER_CLASS_COLOUR \"brick\"\n"
                   "KiDataSetString adv \"" + long_file + "\"\n"
                   "KiShaderSetArg " + B + " \"file\" adv\n"
                   "KiMaterialSetShader " + M + " " + B + "\n" +
                   D + " = KiShaderCreate KI_SHADER_CLASS_DISPLACEMENT \"bumps\"\n"
                   "KiMaterialSetShader " + M + " " + D + "\n"
                   "\n"
                   "\n\n#\n# Connect materials to geometry.\n#\n\n\n"
                   "KiPrimitiveSetMaterial " + name(a) + " " + M + "\n"
                   "KiPrimitiveSetMaterial " + name(b) + " " + M + "\n");
  // The primitives live until TearDown, so they must let go of the material before it is
  // destroyed.
  KiPrimitiveSetMaterial(a, nullptr);
  KiPrimitiveSetMaterial(b, nullptr);
  KiMaterialDestroy(m);
  KiShaderDestroy(brick);
  KiShaderDestroy(bumps);
}


// Each argument that differs from its default is written as a value line of its type
// and a set line; the arguments go in the order of their names; a shader held in an
// argument is written once, before the line that names it.
TEST_F(ShadingScript, ArgumentValuesOfEachType) {
  _data point = typed(KI_TYPE_POINT), on = ki::data_bool(1);
  point.value.point = {1, 2, 3};
  // The leading letters fix the expected order by name. "h same" is never set, keeps its default
  // of 2 and must leave no line in the script.
  ASSERT_TRUE(define(kColour, "probe",
                     {{"a int", ki::data_int32(0)},
                      {"b float", ki::data_float(0)},
                      {"c double", ki::data_double(0)},
                      {"d boolean", ki::data_bool(0)},
                      {"e colour", colour(0, 0, 0)},
                      {"f point", typed(KI_TYPE_POINT)},
                      {"g shader", typed(KI_TYPE_SHADER)},
                      {"h same", ki::data_float(2)}}));
  KtShader *probe = shader(kColour, "probe"), *inner = shader(kDisplacement, "bumps");
  // Paired by index with the names in args. "g shader" is set apart because its value needs its
  // type changed first.
  const _data values[] = {ki::data_int32(-7), ki::data_float(0.25f), ki::data_double(1.5), on, colour(0.5f, 1, 0),
                          point};
  const char *args[] = {"a int", "b float", "c double", "d boolean", "e colour", "f point"};
  for (size_t i = 0; i < std::size(args); ++i) ASSERT_EQ(KiShaderSetArg(probe, args[i], &values[i]), 0u) << args[i];
  _data held = ki::data_ptr(inner);
  // data_ptr makes a plain pointer; the type is overwritten so that it matches the parameter and
  // is written with KiDataSetShader.
  held.type = KI_TYPE_SHADER;
  ASSERT_EQ(KiShaderSetArg(probe, "g shader", &held), 0u);
  KtMaterial *m = KiMaterialCreate();
  ASSERT_EQ(KiMaterialSetShader(m, probe), 0u);
  ASSERT_EQ(KiMaterialSetShader(m, inner), 0u);  // written already when the material names it
  KtPrim *p = square();
  ASSERT_EQ(KiPrimitiveSetMaterial(p, m), 0u);
  input({p});

  const std::string geometry = script(0);
  const std::string got = script(KI_GEOOUT_SELECT_MATERIALS);
  ASSERT_EQ(got.substr(0, geometry.size()), geometry);
  const std::string M = name(m), P = name(probe), I = name(inner);
  // Every value passes through the one script variable adv, so each set line must directly follow
  // the value line it uses.
  auto set = [&](const char *arg) { return "KiShaderSetArg " + P + " \"" + arg + "\" adv\n"; };
  // The inner shader's create line falls between the lines of "f point" and "g shader": it is
  // written when the argument is reached, after the outer shader's own create line. The material
  // then names it without a second create line.
  expect_lines(got.substr(geometry.size()),
               "\n\n#\n# Create Materials\n#\n\n\n" + M + " = KiMaterialCreate\n" + P +
                   " = KiShaderCreate KI_SHADER_CLASS_COLOUR \"probe\"\n"
                   "KiDataSetInt32 adv -7\n" + set("a int") +
                   "KiDataSetFloat adv 0.250000\n" + set("b float") +
                   "KiDataSetDouble adv 1.500000\n" + set("c double") +
                   "KiDataSetBoolean adv TRUE\n" + set("d boolean") +
                   "KiDataSetColour adv [0.500000, 1.000000, 0.000000]\n" + set("e colour") +
                   "KiDataSetPoint adv [1.000000, 2.000000, 3.000000]\n" + set("f point") +
                   I + " = KiShaderCreate KI_SHADER_CLASS_DISPLACEMENT \"bumps\"\n"
                   "KiDataSetShader adv " + I + "\n" + set("g shader") +
                   "KiMaterialSetShader " + M + " " + P + "\n"
                   "KiMaterialSetShader " + M + " " + I + "\n"
                   "\n"
                   "\n\n#\n# Connect materials to geometry.\n#\n\n\n"
                   "KiPrimitiveSetMaterial " + name(p) + " " + M + "\n");
  KiPrimitiveSetMaterial(p, nullptr);
  KiMaterialDestroy(m);
  KiShaderDestroy(probe);
  KiShaderDestroy(inner);
}

// The light list with the geometry of an area light, then two light groups with
// their count, intensities and colours.
TEST_F(ShadingScript, LightsAndLightGroups) {
  // Never put in a primitive list, so it can reach the script only through the area light's
  // argument.
  KtPrim *panel = square();
  KtShader *area = shader(kLight, "area"), *spot = shader(kLight, "spot");
  _data held = ki::data_ptr(panel), bright = ki::data_float(3);
  ASSERT_EQ(KiShaderSetArg(area, "primitive", &held), 0u);
  ASSERT_EQ(KiShaderSetArg(spot, "intensity", &bright), 0u);
  KtShader *both[] = {area, spot};
  KtShaderReference lights = KiShaderListCreate(2, both);
  ASSERT_EQ(KiLightListSet(lights), 0u);
  KtLightGroup *dim = KiLightGroupCreate(), *red = KiLightGroupCreate();
  ASSERT_TRUE(dim && red);
  _data half = ki::data_float(0.5f), tint = colour(1, 0, 0);
  // Each group sets one of its two arguments, 0 being the intensity and 1 the colour. The script
  // writes both, so dim is expected with 0.5 and white, red with 1.0 and its tint.
  ASSERT_EQ(KiLightGroupSetArg(dim, 0, &half), 0u);
  ASSERT_EQ(KiLightGroupSetArg(red, 1, &tint), 0u);
  KtShader *one[] = {spot};
  KtShaderReference red_lights = KiShaderListCreate(1, one);
  ASSERT_EQ(KiLightGroupAddLights(red, red_lights), 0u);
  // The list is destroyed straight after it is added, yet the script must still show the group's
  // light: the group does not depend on the caller's list.
  KiShaderReferenceDestroy(red_lights, 0);
  KtLightGroup *pair[] = {dim, red};
  KtLightGroupReference groups = KiLightGroupReferenceListCreate(2, pair);
  ASSERT_EQ(KiLightGroupListSet(groups), 0u);

  std::string panel_text;
  {
    // The inner scope ends this capture before script opens its own.
    Capture c;
    ASSERT_EQ(KiPrimitiveOutput(panel), 0u);
    panel_text = c.text();
  }
  KtStatus status = 1;
  const std::string got = script(KI_GEOOUT_SELECT_LIGHTS, &status);
  EXPECT_EQ(status, 0u);
  const std::string A = name(area), S = name(spot), L = name(lights), D = name(dim), R = name(red),
                    G = name(groups), none = name(nullptr);
  // A group's lights are written as a list of their own (a copy the group hands out,
  // named after the copy); the shaders in it are written already.
  const std::string set_red = "KiLightGroupSetLights " + R + " ";
  const size_t at = got.find(set_red);
  // Stops here if the line is absent, since the arithmetic below would otherwise work from npos.
  ASSERT_NE(at, std::string::npos);
  const std::string RL = got.substr(at + set_red.size(), got.find('\n', at) - at - set_red.size());
  // Builds the expected text of one group. Only red has lights, so only its text starts with a
  // list; dim names the null label instead.
  auto group = [&](const std::string &g, const char *scale, const char *rgb) {
    const std::string list = g == R ? RL : none;
    return (g == R ? "\n" + RL + " = KiShaderListCreate 1 [\\\n   " + S + "]\n\n" : std::string()) + g +
           " = KiLightGroupCreate\n"
           "KiLightGroupSetLights " + g + " " + list + "\n"
           "KiDataSetFloat adv " + scale + "\n"
           "KiLightGroupSetArg " + g + " KI_LIGHT_GROUP_ARG_INTENSITY adv\n"
           "KiDataSetColour adv [" + rgb + "]\n"
           "KiLightGroupSetArg " + g + " KI_LIGHT_GROUP_ARG_COLOUR adv\n";
  };
  // Lists are walked from their handle, the last node.
  expect_lines(got, "\n\n#\n# Create light geometry \n#\n\n\n" + panel_text +
                        "\n\n#\n# Create lights \n#\n\n\n" +
                        S + " = KiShaderCreate KI_SHADER_CLASS_LIGHT \"spot\"\n"
                        "KiDataSetFloat adv 3.000000\n"
                        "KiShaderSetArg " + S + " \"intensity\" adv\n" +
                        A + " = KiShaderCreate KI_SHADER_CLASS_LIGHT \"area\"\n"
                        "KiDataSetGenericPtr adv " + name(panel) + "\n"
                        "KiShaderSetArg " + A + " \"primitive\" adv\n"
                        "\n" + L + " = KiShaderListCreate 2 [\\\n   " + S + A + "]\n\n"
                        "KiLightListSet " + L + "\n"
                        "\n\n#\n# Create light groups \n#\n\n\n" +
                        group(R, "1.000000", "1.000000 0.000000 0.000000") +
                        group(D, "0.500000", "1.000000 1.000000 1.000000") +
                        "\n" + G + " = KiLightGroupListCreate 2 [\\\n   " + R + D + "]\n\n"
                        "KiLightGroupListSet " + G + "\n\n");
  // The groups and then the lights are unset before their lists are destroyed, and the groups go
  // before the lights that red refers to.
  KiLightGroupListSet(nullptr);
  KiLightGroupReferenceDestroy(groups, 1);
  KiLightListSet(nullptr);
  KiShaderReferenceDestroy(lights, 1);
}

// The scene section: background and foreground shaders, then the view; a shader of
// a class the script cannot name is created without one and the run answers
// 0x20000022.
TEST_F(ShadingScript, BackgroundForegroundAndUnnamedClasses) {
  KtShader *sky = shader(kBackground, "sky"), *haze = shader(kForeground, "haze");
  _data thick = ki::data_float(0.75f);
  ASSERT_EQ(KiShaderSetArg(haze, "density", &thick), 0u);
  ASSERT_EQ(KiBackgroundSet(sky), 0u);
  ASSERT_EQ(KiForegroundSet(haze), 0u);
  KtStatus status = 1;
  std::string got = script(KI_GEOOUT_SELECT_SCENE, &status);
  EXPECT_EQ(status, 0u);
  const std::string B = name(sky), F = name(haze);
  // "mask" is still at its default in this run, so "density" is the only argument written for the
  // foreground.
  const std::string scene = "\n\n#\n# Create Scene\n#\n\n\n" + B +
                            " = KiShaderCreate KI_SHADER_CLASS_BACKGROUND \"sky\"\n"
                            "KiBackgroundSet " + B + "\n\n" +
                            F + " = KiShaderCreate KI_SHADER_CLASS_FOREGROUND \"haze\"\n"
                            "KiDataSetFloat adv 0.750000\n"
                            "KiShaderSetArg " + F + " \"density\" adv\n"
                            "KiForegroundSet " + F + "\n\n";
  ASSERT_GE(got.size(), scene.size());
  expect_lines(got.substr(0, scene.size()), scene);
  EXPECT_NE(got.find("KiViewSetGeneral", scene.size()), std::string::npos) << "the view follows";

  // Reached only as an argument of the foreground shader, which shows that the warning from a
  // nested shader comes back as the status of the whole run.
  KtShader *odd = shader(kUnknownClass, "oddity");
  _data inner = ki::data_ptr(odd);
  inner.type = KI_TYPE_SHADER;
  ASSERT_EQ(KiShaderSetArg(haze, "mask", &inner), 0u);
  // With no background the section must open directly with the foreground shader.
  ASSERT_EQ(KiBackgroundSet(nullptr), 0u);
  got = script(KI_GEOOUT_SELECT_SCENE, &status);
  EXPECT_EQ(status, KI_STATUS_WARNING | 0x22u);
  const std::string O = name(odd);
  expect_lines(got.substr(0, got.find("KiForegroundSet")),
               "\n\n#\n# Create Scene\n#\n\n\n" + F + " = KiShaderCreate KI_SHADER_CLASS_FOREGROUND \"haze\"\n"
               "KiDataSetFloat adv 0.750000\n"
               "KiShaderSetArg " + F + " \"density\" adv\n" +
               O + " = KiShaderCreate \"oddity\"\n"
               "KiDataSetShader adv " + O + "\n"
               "KiShaderSetArg " + F + " \"mask\" adv\n");
  // The foreground is unset before its shader is destroyed, and that shader goes before the one
  // its "mask" holds.
  KiForegroundSet(nullptr);
  KiShaderDestroy(haze);
  KiShaderDestroy(odd);
  KiShaderDestroy(sky);
}

}  // namespace
