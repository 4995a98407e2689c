// The "z colour" shader: what it registers, and the colour it gives by the distance
// of the shaded point from the eye of the view current at its uniforms call.

#include "ki_shader_checks.h"
#include "ki_shader_instance.h"
#include "np_test.h"

namespace {

using nptest::NprTest;

using ZColour = NprTest;

KtShaderProto *prototype() { return KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "z colour"); }

// Elements are fetched by index, so the registration order is checked along with the content. The
// ASSERTs on the counts come first because the loops index up to 4 and 3 elements.
TEST_F(ZColour, RegistersItsArgumentsUniformsFlagsAndCapability) {
  KtShaderProto *p = prototype();
  ASSERT_NE(p, nullptr);
  KtCollection *params = kitest::collection(p, "KSD:parameters");
  ASSERT_EQ(kitest::count(params), 4u);
  EXPECT_STREQ(params->header.name, "z colour_params");
  const char *names[] = {"near colour", "near z", "far colour", "far z"};
  const KtType types[] = {KI_TYPE_COLOUR, KI_TYPE_FLOAT, KI_TYPE_COLOUR, KI_TYPE_FLOAT};
  for (KtNat32 i = 0; i < 4; ++i) {
    const auto *d = static_cast<const KtParamDef *>(kitest::element(params, i));
    EXPECT_STREQ(d->header.name, names[i]);
    // Argument ids run on from 49, so "near colour" is 49 and "far z" is 52, whereas the uniforms
    // below count from 0.
    EXPECT_EQ(d->header.id, 49 + i);
    EXPECT_EQ(d->type, types[i]);
    EXPECT_EQ(d->header.version, KI_VERSION_RAVD56);
  }
  KtCollection *uniforms = kitest::collection(p, "KSD:uniforms");
  ASSERT_EQ(kitest::count(uniforms), 3u);
  EXPECT_STREQ(uniforms->header.name, "z colour_uniforms");
  const KtType utypes[] = {KI_TYPE_COLOUR, KI_TYPE_FLOAT, KI_TYPE_POINT};
  for (KtNat32 i = 0; i < 3; ++i) {
    const auto *u = static_cast<const KtParamDef *>(kitest::element(uniforms, i));
    EXPECT_EQ(u->header.id, i);
    EXPECT_EQ(u->type, utypes[i]);
    EXPECT_EQ(u->flags, KI_PARAM_TYPE_UNIFORM);
    EXPECT_STREQ(u->header.name, "Unnamed");
  }
  EXPECT_EQ(kitest::capabilities_of(p), std::vector<KtNat32>{0});
  for (const char *g : {"Co", "Pw"}) EXPECT_TRUE(KiShaderGetGlobalUse(p, g)) << g;
  // The flags are read from a shader rather than from the prototype, so one is created just for
  // this check.
  KtShader *s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "z colour");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(kitest::flags_of(s), (std::vector<KtNat32>{2, 0, 4, 35, 0, 1, 0, 0, 0}));
  KiShaderDestroy(s);
}

// Drives the shader through its entry points. SetUp makes the view current, args() sets the
// arguments and runs the uniforms step, and shade() then evaluates one point, so a test calls
// args() before shade().
class ZColourShading : public NprTest {
 protected:
  KtShader *shader = nullptr;
  void SetUp() override {
    NprTest::SetUp();
    // With the eye on the z axis at 10, a point {0, 0, z} lies |10 - z| away, which the tests use
    // to pick distances.
    view(100, 100, KI_VIEW_PROJECTION_PERSPECTIVE, KtPoint{0, 0, 10});
    shader = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "z colour");
    ASSERT_NE(shader, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a failed ASSERT in SetUp, when the shader may still be null.
    if (shader) KiShaderDestroy(shader);
    NprTest::TearDown();
  }
  void args(KtColour near_colour, float near_z, KtColour far_colour, float far_z) {
    _data c = ki::data_none();
    c.type = KI_TYPE_COLOUR;
    c.value.colour = near_colour;
    KiShaderSetArg(shader, "near colour", &c);
    c.value.colour = far_colour;
    KiShaderSetArg(shader, "far colour", &c);
    _data z = ki::data_float(near_z);
    KiShaderSetArg(shader, "near z", &z);
    z.value.flt = far_z;
    KiShaderSetArg(shader, "far z", &z);
    _data f = ki::data_none();
    // Entry 4 is the uniforms step. It runs after all four arguments are set, so that it works
    // from the new values.
    ASSERT_EQ(KiShaderGetEntry(shader, 4, &f), 0u);
    reinterpret_cast<KtStatus (*)(void *)>(f.value.func)(shader->data);
  }
  // Calls entry 2 with globals that are zero except for the point. The checks here are EXPECTs
  // because a fatal ASSERT cannot be used in a function that returns a value.
  KtColour shade(KtPoint p) {
    _data f = ki::data_none();
    EXPECT_EQ(KiShaderGetEntry(shader, 2, &f), 0u);
    KtShaderGlobals g{};
    g.Pw = &p;
    reinterpret_cast<KtStatus (*)(KtShaderProto *, void *, void *)>(f.value.func)(shader->prototype, &g,
                                                                               shader->data);
    return g.Co;
  }
};

// The distances are 1, 2, 4, 6 and 30. Those up to 2 give the near colour, those from 6 the far
// one, and 4 gives (4 - 2) / (6 - 2) = 0.5 of each.
TEST_F(ZColourShading, ColourRunsFromNearToFarWithTheDistanceFromTheEye) {
  args({1, 0, 0}, 2, {0, 0, 1}, 6);
  struct Row {
    float z;
    KtColour want;
  };
  // The eye is at z = 10.
  for (const Row &r : {Row{9, {1, 0, 0}}, Row{8, {1, 0, 0}}, Row{6, {0.5f, 0, 0.5f}}, Row{4, {0, 0, 1}},
                       Row{-20, {0, 0, 1}}}) {
    const KtColour c = shade({0, 0, r.z});
    EXPECT_NEAR(c.r, r.want.r, 1e-5) << r.z;
    EXPECT_NEAR(c.b, r.want.b, 1e-5) << r.z;
  }
}

// Between the two distances each channel is near + span x (d - near) / distance span,
// in that order in single precision: 0.3 x 1 / 3 is 0.1 exactly, where 0.3 x (1 / 3)
// is not.
TEST_F(ZColourShading, TheBlendIsTheSpanTimesTheDistanceOverTheDistanceSpan) {
  // A black near colour at distance 0 leaves only the span term, and z = 9 makes the distance 1,
  // so the results can be compared exactly.
  args({0, 0, 0}, 0, {0.3f, 0.7f, 0.9f}, 3);
  const KtColour c = shade({0, 0, 9});
  const float d = 1.0f, span = 3.0f;
  EXPECT_EQ(c.r, 0.3f * d / span);
  EXPECT_EQ(c.g, 0.7f * d / span);
  EXPECT_EQ(c.b, 0.9f * d / span);
  EXPECT_NE(0.3f * (d / span), 0.3f * d / span) << "the case tells the two orders apart";
}

// With both distances at 3 the span is zero, so there is nothing to blend over: distances 3 and 2
// give the near colour, and about 3.1 gives the far one.
TEST_F(ZColourShading, EqualDistancesSplitNearFromFar) {
  args({1, 1, 1}, 3, {0, 0, 0}, 3);
  EXPECT_EQ(shade({0, 0, 7}).r, 1.0f);
  EXPECT_EQ(shade({0, 0, 8}).r, 1.0f);
  EXPECT_EQ(shade({0, 0, 6.9f}).r, 0.0f);
}

}  // namespace
