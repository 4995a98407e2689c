// The sketch interface shaders: their prototypes, their instances' flag words and
// uniforms, the arguments and the style parameters they feed, and an instance whose
// style could not be made.

#include "ki_shader_checks.h"
#include "sk_test.h"

namespace {

using namespace sktest;

const char *const kShaders[] = {"hand drawn", "rough pencil", "soft pencil"};

KtShaderProto *prototype(const char *name) { return KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, name); }

const KtParamDef *argument(const char *shader, KtNat32 i) {
  KtCollection *c = kitest::collection(prototype(shader), "KSD:parameters");
  return c ? static_cast<const KtParamDef *>(kitest::element(c, i)) : nullptr;
}

KtShaderData *data_of(KtShader *s) { return static_cast<KtShaderData *>(KiShaderGetData(s)); }
KcPluginStyle *style_of(KtShader *s) { return static_cast<KcPluginStyle *>(data_of(s)->uniforms[0].value.ptr); }

TEST_F(SketchTest, ThePrototypesAreSketchStylesAndTheirInstancesStartAlike) {
  for (const char *name : kShaders) {
    SCOPED_TRACE(name);
    KtShaderProto *p = prototype(name);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(kitest::capabilities_of(p), (std::vector<KtNat32>{16, 117, 221}));
    KtShader *s = KiInterfaceCreate(name);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(kitest::flags_of(s), (std::vector<KtNat32>{0, 0, 4, 0x13, 0, 0, 0, 0, 0}));
    EXPECT_NE(style_of(s), nullptr) << "the load made its style";
    for (KtNat32 i = 0; i < 6; ++i) {
      const KtParamDef *d = argument(name, i);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(kitest::enquire(d, KI_PARAM_QUERY_UID), 49 + i);
      EXPECT_EQ(kitest::enquire(d, KI_PARAM_QUERY_VERSION), i == 5 ? 0x07000300u : 0x06050300u);
    }
    KiShaderDestroy(s);
  }
}

// A colour's range has no upper end: it is stored as 1e20 with its flag off.
TEST_F(SketchTest, AColourArgumentHasAnOpenRangeAndAUnitHint) {
  const KtParamDef *colour = argument("hand drawn", 0);
  ASSERT_NE(colour, nullptr);
  ASSERT_NE(colour->range, nullptr);
  ASSERT_NE(colour->hint, nullptr);
  _data values = ki::data_none(), flags = ki::data_none();
  KiParamConstraintEnquire(colour->range, KI_CONSTRAINT_QUERY_VALUES, &values);
  KiParamConstraintEnquire(colour->range, KI_CONSTRAINT_QUERY_LIMIT_FLAGS, &flags);
  const auto *limits = static_cast<const KtFloat *>(values.value.ptr);
  const auto *bounded = static_cast<const KtBoolean *>(flags.value.ptr);
  ASSERT_TRUE(limits && bounded);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(limits[2 * k], 0.0f);
    EXPECT_EQ(limits[2 * k + 1], 1e20f);
    EXPECT_EQ(bounded[2 * k], 1u);
    EXPECT_EQ(bounded[2 * k + 1], 0u);
  }
  KtShader *s = KiInterfaceCreate("hand drawn");
  _data bright = ki::data_none();
  bright.type = KI_TYPE_COLOUR;
  bright.value.colour = KtColour{500, 2, 0};
  EXPECT_EQ(KiShaderSetArg(s, "line colour", &bright) & KI_STATUS_FAIL, 0u) << "any large value is in range";
  KiShaderDestroy(s);
  // Soft pencil's floats have a range alone.
  EXPECT_EQ(argument("soft pencil", 0)->hint, nullptr);
  EXPECT_NE(argument("soft pencil", 1)->hint, nullptr);
}

// Which argument feeds which style parameter, with the defaults reaching the style.
TEST_F(SketchTest, TheUniformsHandTheArgumentsToTheirStyleParameters) {
  struct Row {
    const char *shader;
    KtNat32 parameter;
    KtType type;
    float value;  // the first component of a colour
  } rows[] = {
      {"hand drawn", 0, KI_TYPE_FLOAT, 1.0f},     {"hand drawn", 1, KI_TYPE_COLOUR, 0.0f},
      {"hand drawn", 2, KI_TYPE_FLOAT, 0.2f},     {"hand drawn", 3, KI_TYPE_FLOAT, 0.5f},
      {"hand drawn", 4, KI_TYPE_FLOAT, 1.0f},     {"rough pencil", 0, KI_TYPE_FLOAT, 0.3f},
      {"rough pencil", 1, KI_TYPE_COLOUR, 0.0f},  {"rough pencil", 2, KI_TYPE_FLOAT, 0.5f},
      {"rough pencil", 3, KI_TYPE_FLOAT, 0.2f},   {"rough pencil", 4, KI_TYPE_FLOAT, 0.2f},
      {"soft pencil", 0, KI_TYPE_FLOAT, 3.0f},    {"soft pencil", 1, KI_TYPE_COLOUR, 0.4f},
      {"soft pencil", 2, KI_TYPE_FLOAT, 0.5f},    {"soft pencil", 3, KI_TYPE_FLOAT, 0.5f},
      {"soft pencil", 4, KI_TYPE_FLOAT, 0.5f},
  };
  for (const char *name : kShaders) {
    KtShader *s = KiInterfaceCreate(name);
    ASSERT_NE(s, nullptr);
    // Every parameter first holds a value the defaults do not have.
    for (KtNat32 n = 0; n < 5; ++n) {
      _data v = ki::data_none();
      KiSketchStyleGetArg(style_of(s), n, &v);
      v.value.colour = KtColour{9, 9, 9};
      KiSketchStyleSetArg(style_of(s), n, &v);
    }
    ASSERT_EQ(KiShaderReset(s), 0u);
    for (const Row &r : rows) {
      if (std::strcmp(r.shader, name) != 0) continue;
      _data v = ki::data_none();
      ASSERT_EQ(KiSketchStyleGetArg(style_of(s), r.parameter, &v), 0u);
      EXPECT_EQ(v.type, r.type) << name << " " << r.parameter;
      EXPECT_EQ(r.type == KI_TYPE_COLOUR ? v.value.colour.r : v.value.flt, r.value) << name << " " << r.parameter;
    }
    KiShaderDestroy(s);
  }
}

TEST_F(SketchTest, AntiAliasingPicksTheQualityAndTheRenderFlags) {
  struct Row {
    KtBoolean anti_aliasing;
    KtNat32 quality, word6;
  } rows[] = {{1, 1, 0x10 | 0x4}, {0, 0, 0x10 | 0x2}};
  // The edge-and-shading styles too, "lines and colour fill" included.
  const char *const shaders[] = {"hand drawn", "rough pencil", "soft pencil", "lines and shadow", "cartoon",
                                 "ink print", "colour wash", "lines and colour fill"};
  for (const char *name : shaders)
    for (const Row &r : rows) {
      KtShader *s = KiInterfaceCreate(name);
      KtShaderData *d = data_of(s);
      d->flags[6] = 0x10 | (r.anti_aliasing ? 0x2 : 0x4);  // another bit kept, the other quality cleared
      _data aa = ki::data_bool(r.anti_aliasing);
      ASSERT_EQ(KiShaderSetArg(s, "anti aliasing", &aa), 0u);
      ASSERT_EQ(KiShaderReset(s), 0u);
      EXPECT_EQ(d->uniforms[1].value.nat32, r.quality) << name;
      EXPECT_EQ(d->flags[6], r.word6) << name;
      KiShaderDestroy(s);
    }
}

// An instance whose style could not be made sets nothing, draws nothing and reports
// nothing.
TEST_F(SketchTest, AnInstanceWithoutAStyleDoesNothing) {
  view(20, 10);
  picture(20, 10);
  KtShader *s = KiInterfaceCreate("rough pencil");
  KtShaderData *d = data_of(s);
  KiSketchStyleDestroy(style_of(s));
  d->uniforms[0].value.ptr = nullptr;
  d->uniforms[1].value.nat32 = 7;
  d->flags[6] = 0x10;
  _data aa = ki::data_bool(1);
  KiShaderSetArg(s, "anti aliasing", &aa);
  EXPECT_EQ(KiRenderStyleExecute(s), 0u);
  EXPECT_EQ(d->uniforms[1].value.nat32, 7u);
  EXPECT_EQ(d->flags[6], 0x10u);
  EXPECT_EQ(g_log.begins, 0);
  KiShaderDestroy(s);
}

// A rendering instance sends its picture once; the process quality wins over the
// argument (covered with a probe style in the module's tests).
TEST_F(SketchTest, ARoughPencilInstanceRendersAsARenderStyle) {
  view(40, 30);
  picture(40, 30);
  box_scene();
  ASSERT_EQ(nptest::set(KI_CTL_NPR_CONTINUOUS, ki::data_bool(0)), 0u);
  KtShader *s = KiInterfaceCreate("rough pencil");
  EXPECT_EQ(KiRenderStyleExecute(s), 0u);
  EXPECT_EQ(g_log.begins, 1);
  EXPECT_EQ(g_log.rows, 30);
  EXPECT_EQ(g_log.ends, 1);
  // White paper with dark lines.
  int dark = 0, white = 0;
  for (KtInt32 y = 0; y < 30; ++y)
    for (KtInt32 x = 0; x < 40; ++x) {
      const unsigned char *p = pixel(x, y);
      dark += p[0] < 128;
      white += p[0] == 255;
    }
  EXPECT_GT(dark, 10);
  EXPECT_GT(white, 40 * 30 / 2);
  KiShaderDestroy(s);
}

}  // namespace
