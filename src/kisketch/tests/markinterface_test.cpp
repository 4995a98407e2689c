// The mark-making styles' interface shaders: their prototypes and arguments, the
// dictionary's "object colours" in them, and the style parameters their arguments
// feed.

#include <cstring>

#include "ki_shader_checks.h"
#include "kishslte.h"
#include "sk_test.h"

namespace {

using namespace sktest;

// Two tests loop over these names and create each shader by name. The uniforms test matches its
// rows to them with strcmp, so a row whose name is not listed here is never looked at.
const char *const kShaders[] = {"stipple", "hatch", "oil painting", "contour", "mosaic"};

KtShaderProto *prototype(const char *name) { return KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, name); }
// Looks up element i, counted from zero, of the prototype's parameter collection. Null means no
// collection or, as the check for no more arguments needs, a position past the last one. The
// pointer is the element itself, which lets a test compare it with the dictionary's definition.
const KtParamDef *argument(const char *shader, KtNat32 i) {
  KtCollection *c = kitest::collection(prototype(shader), "KSD:parameters");
  return c ? static_cast<const KtParamDef *>(kitest::element(c, i)) : nullptr;
}
KtShaderData *data_of(KtShader *s) { return static_cast<KtShaderData *>(KiShaderGetData(s)); }
// Slot 0 of the uniforms carries the style as an untyped pointer, so the cast is right only while
// the shader data keeps it there. Slot 1 holds the quality, read further down.
KcPluginStyle *style_of(KtShader *s) { return static_cast<KcPluginStyle *>(data_of(s)->uniforms[0].value.ptr); }

TEST_F(SketchTest, MarkStylePrototypesCarryTheirUidsVersionsAndFlags) {
  struct Row {
    const char *shader;
    // Listed in argument order. The length matters as well: it tells which argument is the last,
    // for the version, and where the collection has to end.
    std::vector<KtNat32> uids;
  } rows[] = {{"stipple", {49, 50, 10070, 52}},
              {"hatch", {49, 50, 51, 52, 53, 10070, 55}},
              {"oil painting", {49, 50, 51, 52}},
              {"contour", {49, 50, 51, 52, 53}},
              {"mosaic", {49, 50, 51, 52, 53, 54, 55}}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.shader);
    KtShaderProto *p = prototype(r.shader);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(kitest::capabilities_of(p), (std::vector<KtNat32>{16, 117, 221}));
    for (KtNat32 i = 0; i < r.uids.size(); ++i) {
      const KtParamDef *d = argument(r.shader, i);
      ASSERT_NE(d, nullptr) << i;
      EXPECT_EQ(kitest::enquire(d, KI_PARAM_QUERY_UID), r.uids[i]) << i;
      // The last position is tested first, then the uid. For stipple's 49, 50, 10070, 52 this
      // gives 0x06050300 twice, 0x06000300 for the dictionary's definition and 0x07000300 for the
      // last. Contour's fourth argument has uid 52, so it counts as an ordinary one.
      const KtNat32 version = i + 1 == r.uids.size() ? 0x07000300u : r.uids[i] == 10070 ? 0x06000300u : 0x06050300u;
      EXPECT_EQ(kitest::enquire(d, KI_PARAM_QUERY_VERSION), version) << i;
    }
    EXPECT_EQ(argument(r.shader, KtNat32(r.uids.size())), nullptr) << "no more arguments";
    KtShader *s = KiInterfaceCreate(r.shader);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(kitest::flags_of(s), (std::vector<KtNat32>{0, 0, 4, 0x13, 0, 0, 0, 0, 0}));
    EXPECT_NE(style_of(s), nullptr);
    KiShaderDestroy(s);
  }
}

// "stipple" and "hatch" hold the dictionary's definition itself; "contour" holds its
// own copy, on by default and naming the standard uid it came from.
TEST_F(SketchTest, ObjectColoursIsTheDictionarysOrContoursOwnCopy) {
  KtDataDictionary *dictionary = KiDataDictionaryGet(1);
  KtParamDef *standard = nullptr;
  ASSERT_EQ(KiDataDictionaryFindDefinition(dictionary, KI_PARAM_SKETCH_OBJ_COL_ID, &standard), 0u);
  // Pointers are compared, not contents: an equal copy of the definition would fail here.
  EXPECT_EQ(argument("stipple", 2), standard);
  EXPECT_EQ(argument("hatch", 5), standard);
  const KtParamDef *own = argument("contour", 3);
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, standard);
  EXPECT_EQ(kitest::enquire(own, KI_PARAM_QUERY_FLAGS) & 0xFu, KtNat32(KI_PARAM_TYPE_LOCAL));
  EXPECT_STREQ(own->header.name, "object colours");
  _data uid = ki::data_none();
  ASSERT_EQ(KiParameterGetArg(own, "KSD:used std param uid", nullptr, &uid), 0u);
  // The copy's own uid is 52, the fourth in contour's row above; 10070 is what this separate query
  // answers.
  EXPECT_EQ(uid.value.nat32, 10070u);
  struct Row {
    const char *shader;
    KtBoolean object_colours;
  } rows[] = {{"stipple", 0}, {"hatch", 0}, {"contour", 1}};
  for (const Row &r : rows) {
    KtShader *s = KiInterfaceCreate(r.shader);
    _data v = ki::data_none();
    ASSERT_EQ(KiShaderGetArg(s, "object colours", &v), 0u) << r.shader;
    EXPECT_EQ(v.value.boolean, r.object_colours) << r.shader;
    KiShaderDestroy(s);
  }
}

// Which argument feeds which style parameter, with the defaults reaching the style.
TEST_F(SketchTest, MarkStyleUniformsHandTheArgumentsToTheirParameters) {
  struct Row {
    const char *shader;
    // The style's own number, which need not be the argument's position: mosaic's argument 0 is a
    // float with limits 0.1 and 5, while its parameter 0 is a colour.
    KtNat32 parameter;
    KtType type;
    // The shader's default, which can differ from the style's own: hatch expects 0.2 for parameter
    // 2, where a pen-and-ink style made directly answers 0.
    float value;  // the first component of a colour
  } rows[] = {
      {"stipple", 0, KI_TYPE_COLOUR, 0.0f},      {"stipple", 1, KI_TYPE_FLOAT, 0.8f},
      {"stipple", 2, KI_TYPE_BOOLEAN, 0},        {"hatch", 0, KI_TYPE_FLOAT, 1.0f},
      {"hatch", 1, KI_TYPE_COLOUR, 0.0f},        {"hatch", 2, KI_TYPE_FLOAT, 0.2f},
      {"hatch", 3, KI_TYPE_FLOAT, 0.2f},         {"hatch", 4, KI_TYPE_FLOAT, 0.8f},
      {"hatch", 5, KI_TYPE_BOOLEAN, 0},          {"oil painting", 0, KI_TYPE_FLOAT, 0.5f},
      {"oil painting", 1, KI_TYPE_FLOAT, 0.5f},  {"oil painting", 2, KI_TYPE_FLOAT, 0.3f},
      {"contour", 0, KI_TYPE_FLOAT, 0.5f},       {"contour", 1, KI_TYPE_FLOAT, 0.5f},
      {"contour", 2, KI_TYPE_COLOUR, 0.0f},      {"contour", 3, KI_TYPE_BOOLEAN, 1},
      {"mosaic", 0, KI_TYPE_COLOUR, 0.0f},       {"mosaic", 1, KI_TYPE_FLOAT, 1.5f},
      {"mosaic", 2, KI_TYPE_FLOAT, 0.25f},       {"mosaic", 3, KI_TYPE_FLOAT, 0.5f},
      {"mosaic", 4, KI_TYPE_BOOLEAN, 0},         {"mosaic", 5, KI_TYPE_FLOAT, 0.0f},
  };
  for (const char *name : kShaders) {
    KtShader *s = KiInterfaceCreate(name);
    ASSERT_NE(s, nullptr);
    // Every parameter first holds a value the defaults do not have.
    for (KtNat32 n = 0; n < 6; ++n) {
      _data v = ki::data_none();
      // Six numbers cover the longest lists here, hatch and mosaic with 0 to 5; a shorter style
      // refuses the higher ones, which are skipped.
      if (KiSketchStyleGetArg(style_of(s), n, &v) != 0) continue;
      // A boolean has just two values, so it is flipped. For a float, writing the colour also sets
      // the number to 9, since the members share storage and the type stays as it was.
      if (v.type == KI_TYPE_BOOLEAN) v.value.boolean = !v.value.boolean;
      else v.value.colour = KtColour{9, 9, 9};
      KiSketchStyleSetArg(style_of(s), n, &v);
    }
    // The reset is what carries the arguments into the style. Without it the nines and flipped
    // booleans would still be there.
    ASSERT_EQ(KiShaderReset(s), 0u);
    for (const Row &r : rows) {
      if (std::strcmp(r.shader, name) != 0) continue;
      _data v = ki::data_none();
      ASSERT_EQ(KiSketchStyleGetArg(style_of(s), r.parameter, &v), 0u);
      EXPECT_EQ(v.type, r.type) << name << " " << r.parameter;
      const float got = r.type == KI_TYPE_COLOUR ? v.value.colour.r
                        : r.type == KI_TYPE_BOOLEAN ? float(v.value.boolean)
                                                    : v.value.flt;
      EXPECT_EQ(got, r.value) << name << " " << r.parameter;
    }
    // Without anti-aliasing: preview quality, preview bit of the render flags.
    EXPECT_EQ(data_of(s)->uniforms[1].value.nat32, 0u) << name;
    // The mask covers two bits, so this wants 0x2 set and 0x4 clear, and ignores the rest.
    EXPECT_EQ(data_of(s)->flags[6] & 0x6u, 0x2u) << name;
    KiShaderDestroy(s);
  }
  // Mosaic's last float feeds parameter 5 and its boolean parameter 4.
  KtShader *mosaic = KiInterfaceCreate("mosaic");
  // Neither value is the default, and 0.5 cannot pass for 1, so a mix-up of parameters 4 and 5
  // would show.
  _data half = ki::data_float(0.5f), on = ki::data_bool(1);
  ASSERT_EQ(KiShaderSetArg(mosaic, "gap transparency", &half) | KiShaderSetArg(mosaic, "tile background", &on), 0u);
  ASSERT_EQ(KiShaderReset(mosaic), 0u);
  _data v = ki::data_none();
  KiSketchStyleGetArg(style_of(mosaic), 5, &v);
  EXPECT_EQ(v.value.flt, 0.5f);
  KiSketchStyleGetArg(style_of(mosaic), 4, &v);
  EXPECT_EQ(v.value.boolean, 1u);
  KiShaderDestroy(mosaic);
}

TEST_F(SketchTest, MarkStyleAntiAliasingPicksTheQuality) {
  for (const char *name : kShaders) {
    KtShader *s = KiInterfaceCreate(name);
    KtShaderData *d = data_of(s);
    // Starts with the preview bit and one unrelated bit. The reset has to turn 0x12 into 0x14: 0x2
    // goes, 0x4 comes and 0x10 is left alone.
    d->flags[6] = 0x10 | 0x2;
    _data aa = ki::data_bool(1);
    ASSERT_EQ(KiShaderSetArg(s, "anti aliasing", &aa), 0u) << name;
    ASSERT_EQ(KiShaderReset(s), 0u);
    EXPECT_EQ(d->uniforms[1].value.nat32, 1u) << name;
    EXPECT_EQ(d->flags[6], 0x10u | 0x4u) << name;
    KiShaderDestroy(s);
  }
}

// Floats have a range alone where the table gives no hint; colours keep theirs.
TEST_F(SketchTest, MarkStyleRangesAndHints) {
  const KtParamDef *gap = argument("mosaic", 0);
  ASSERT_NE(gap, nullptr);
  EXPECT_EQ(gap->hint, nullptr);
  ASSERT_NE(gap->range, nullptr);
  _data values = ki::data_none();
  KiParamConstraintEnquire(gap->range, KI_CONSTRAINT_QUERY_VALUES, &values);
  const auto *limits = static_cast<const KtFloat *>(values.value.ptr);
  ASSERT_NE(limits, nullptr);
  EXPECT_EQ(limits[0], 0.1f);
  EXPECT_EQ(limits[1], 5.0f);
  KtShader *s = KiInterfaceCreate("mosaic");
  _data wide = ki::data_float(6);
  // 6 lies above the upper limit of 5. The test looks at the failure bit alone, so other bits of
  // the status do not matter.
  EXPECT_NE(KiShaderSetArg(s, "gap width", &wide) & KI_STATUS_FAIL, 0u) << "outside its range";
  KiShaderDestroy(s);
  struct Row {
    const char *shader;
    KtNat32 position;
    bool hint;
  } rows[] = {{"mosaic", 1, true},  {"mosaic", 2, false},  {"contour", 0, false}, {"contour", 2, true},
              {"stipple", 1, true}, {"hatch", 1, true},    {"oil painting", 2, true}};
  for (const Row &r : rows) {
    const KtParamDef *d = argument(r.shader, r.position);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d->range, nullptr) << r.shader << " " << r.position;
    EXPECT_EQ(d->hint != nullptr, r.hint) << r.shader << " " << r.position;
  }
}

}  // namespace
