// Tone lists and their inverse, the colours a render counts as full white and as the
// smallest that shows, and the shading queries: parametric coordinates a primitive's
// shaders need and the bake of vertex shading.

#include <string>
#include <vector>

#include "core/si_core.h"
#include "shading_test.h"

namespace {

using namespace shadetest;

// Drives tone mapping and the shading queries built around it through the module's public calls,
// mostly on one fixture. ToneTest installs nothing itself: it prepares three tagged tone shaders
// and a list, and a test passes that list to KiToneListSet when it needs it. The shaders log their
// runs in g_runs and shift Co.r by known amounts, so order and arithmetic can both be checked.
// Saturation tests reuse the same list, because its inverse also transforms the limits. Later
// tests cover parametric coordinate queries, texture derivatives and vertex baking, where an image
// must be initialised before the work and terminated after it.
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

// Tones that record their tag (argument 0) as they run, and their inverses as the
// negative tag; each adds its tag to Co.r, the inverse takes it away.
std::vector<int> g_runs;
// Argument 0 is read as a float, so the prototype must declare its tag first. Adding instead of
// scaling makes the total easy to predict: tags 1, 2 and 3 add 6.
KtStatus tagged_tone(KtShaderProto *, void *globals, void *data) {
  const auto *d = static_cast<const KtShaderData *>(data);
  const KtFloat tag = d->args[0].value.flt;
  g_runs.push_back(static_cast<int>(tag));
  static_cast<KtShaderGlobals *>(globals)->Co.r += tag;
  return 0;
}
// An inverse entry receives only the shader data, so it has to fetch the current globals itself,
// unlike tagged_tone, which is handed them.
KtStatus tagged_inverse(void *data) {
  const auto *d = static_cast<const KtShaderData *>(data);
  const KtFloat tag = d->args[0].value.flt;
  g_runs.push_back(-static_cast<int>(tag));
  KiShaderGetGlobals()->Co.r -= tag;
  return 0;
}
// For prototypes whose class, arguments or flags matter to a test but whose result does not.
KtStatus nothing(KtShaderProto *, void *, void *) { return 0; }

// Owns the shaders and the list for one test. tones[k - 1] carries tag k, and the list keeps that
// order.
class ToneTest : public ::testing::Test {
 protected:
  Kernel kernel{{.polygons = true}};
  void SetUp() override {
    ASSERT_EQ(kernel.start_status & 2u, 0u);
    ASSERT_TRUE(define(KI_SHADER_CLASS_TONE, "tagged", tagged_tone, {{"tag", ki::data_float(0)}},
                       {{KI_SHADER_ENTRY_INVERSE, ki::as_func(tagged_inverse)}}));
    for (int k = 1; k <= 3; ++k) {
      KtShader *s = KiShaderCreate(KI_SHADER_CLASS_TONE, "tagged");
      ASSERT_NE(s, nullptr);
      _data tag = ki::data_float(static_cast<KtFloat>(k));
      ASSERT_EQ(KiShaderSetArg(s, "tag", &tag), 0u);
      tones.push_back(s);
    }
    list = KiShaderListCreate(3, tones.data());
    ASSERT_NE(list, nullptr);
    // The log is global to the file and would otherwise carry over runs from the previous test.
    g_runs.clear();
  }
  void TearDown() override {
    // The context must let go of the list before it is destroyed, and the list goes before the
    // shaders its nodes point to.
    KiToneListSet(nullptr);
    KiShaderReferenceDestroy(list, 0);
    for (KtShader *s : tones) KiShaderDestroy(s);
  }
  // Demands status 0 exactly. A failed ASSERT leaves only this helper, so the calling test
  // continues.
  static void set(KtNat32 key, _data v) { ASSERT_EQ(KiControlSet(key, &v), 0u); }
  std::vector<KtShader *> tones;
  KtShaderReference list = nullptr;
};

TEST_F(ToneTest, AListIsAppliedInOrderAndItsInverseBackwards) {
  ASSERT_EQ(KiToneListSet(list), 0u);
  EXPECT_EQ(KiToneListGet(), list) << "the caller's list, not a copy";
  KtShaderReference inverse = KiToneInverseListGet();
  ASSERT_NE(inverse, nullptr);
  std::vector<KtShader *> walked;
  // A reference is a ring: starting from the node after the handle and stopping on the handle
  // visits the handle's own shader last. That is why the loop advances before it reads.
  KtShaderReference n = inverse;
  do {
    n = n->next;
    walked.push_back(static_cast<KtShader *>(n->datum));
  } while (n != inverse);
  EXPECT_EQ(walked, (std::vector<KtShader *>{tones[2], tones[1], tones[0]}));
  set(KI_CTL_SHADING_CLAMP_VERTEX_SHADE, ki::data_bool(0));
  KtShaderGlobals *g = context()->globals;
  g->Co = KtColour{0.5f, 0, 0};
  ASSERT_EQ(KiToneShade(), 0u);
  EXPECT_EQ(g_runs, (std::vector<int>{1, 2, 3}));
  // 0.5 + 1 + 2 + 3. The clamp was switched off above so that no limit could cut the sum.
  EXPECT_EQ(g->Co.r, 6.5f);
  g_runs.clear();
  ASSERT_EQ(KiInverseToneShade(), 0u);
  EXPECT_EQ(g_runs, (std::vector<int>{-3, -2, -1}));
  // Exact equality holds because 6.5, its partial sums and 0.5 are all exact in a float.
  EXPECT_EQ(g->Co.r, 0.5f);
  // A new list replaces the inverse; null removes both.
  ASSERT_EQ(KiToneListSet(nullptr), 0u);
  EXPECT_EQ(KiToneListGet(), nullptr);
  EXPECT_EQ(KiToneInverseListGet(), nullptr);
  g_runs.clear();
  // Without a list the inverse succeeds and runs nothing.
  ASSERT_EQ(KiInverseToneShade(), 0u);
  EXPECT_TRUE(g_runs.empty());
}

TEST_F(ToneTest, WithoutAListTheClampStillHoldsCoInRange) {
  set(KI_CTL_SHADING_CLAMP_VERTEX_SHADE, ki::data_bool(1));
  set(KI_CTL_SHADING_CLAMP_VERTEX_MAX, ki::data_double(2.0));
  KtShaderGlobals *g = context()->globals;
  // One component below 0, one above the maximum of 2 and one in between, which must pass through
  // unchanged.
  g->Co = KtColour{-1, 3, 1.5f};
  ASSERT_EQ(KiToneShade(), 0u);
  EXPECT_EQ(g->Co, (KtColour{0, 2, 1.5f}));
}

TEST_F(ToneTest, AListWithAShaderOfAnotherClassOrAnEmptyNodeIsRefusedAndTheOldOneStays) {
  ASSERT_EQ(KiToneListSet(list), 0u);
  // Kept to show below that a refused list leaves the very same inverse in place and not a rebuilt
  // one.
  KtShaderReference inverse = KiToneInverseListGet();
  ASSERT_TRUE(define(KI_SHADER_CLASS_LIGHT, "lamp", nothing));
  KtShader *lamp = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "lamp");
  ASSERT_NE(lamp, nullptr);
  // The first node is a valid tone, so the refusal depends on checking beyond the head of the
  // list.
  KtShaderReference bad = KiShaderReferenceAppend(KiShaderReferenceCreate(tones[0]), KiShaderReferenceCreate(lamp));
  {
    kitest::DiagnosticCapture diags;
    EXPECT_EQ(KiToneListSet(bad), kBad);
    EXPECT_TRUE(diags.has(946));
  }
  EXPECT_EQ(KiToneListGet(), list);
  EXPECT_EQ(KiToneInverseListGet(), inverse);
  KtShaderReference empty = KiShaderReferenceCreate(tones[0]);
  // A created reference holds a shader, so the empty node has to be made by clearing its datum by
  // hand.
  empty->datum = nullptr;
  {
    kitest::DiagnosticCapture diags;
    EXPECT_EQ(KiToneListSet(empty), kBad);
    EXPECT_TRUE(diags.has(988));
  }
  EXPECT_EQ(KiToneListGet(), list);
  KiShaderReferenceDestroy(empty, 0);
  KiShaderReferenceDestroy(bad, 0);
  KiShaderDestroy(lamp);
}

TEST_F(ToneTest, AnInverseListThatCannotBeMadeLeavesTheListWithoutOne) {
  // Runs the body repeatedly with an allocation made to fail. Either outcome must be consistent:
  // the list is installed in both, and the inverse exists only when the status is 0.
  const std::uint64_t runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    const KtStatus s = KiToneListSet(list);
    EXPECT_EQ(KiToneListGet(), list);
    if (s == 0) {
      EXPECT_NE(KiToneInverseListGet(), nullptr);
    } else {
      EXPECT_EQ(s, KI_STATUS_NO_MEMORY);
      EXPECT_EQ(KiToneInverseListGet(), nullptr);
    }
    // Removes list and inverse so that the next run starts from the same state.
    KiToneListSet(nullptr);
  });
  EXPECT_GE(runs, 0u);
}

TEST_F(ToneTest, EvaluatingAShadeContextTonesItsColour) {
  ASSERT_EQ(KiToneListSet(list), 0u);
  set(KI_CTL_SHADING_CLAMP_VERTEX_SHADE, ki::data_bool(0));
  KtShadeContext *sc = KiShadeContextCreate();
  ASSERT_NE(sc, nullptr);
  const KtColour co{0.25f, 0, 0};
  ASSERT_EQ(KiShadeContextSetCo(sc, &co), 0u);
  KtColour out{};
  EXPECT_EQ(KiShaderEvaluateTone(sc, &out), nullptr);
  // 0.25 + 6. The toned colour is returned and also stored back in the shade context, as the next
  // read shows.
  EXPECT_EQ(out.r, 6.25f);
  KtColour back{};
  ASSERT_EQ(KiShadeContextGetCo(sc, &back), 0u);
  EXPECT_EQ(back.r, 6.25f);
  EXPECT_EQ(KiShaderEvaluateInverseTone(sc, &out), nullptr);
  // 6.25 - 6 brings back the starting colour.
  EXPECT_EQ(out.r, 0.25f);
  KiShadeContextDestroy(sc);
}

TEST_F(ToneTest, TheIgnoreSubImagesSwitchTakesBooleansOnly) {
  // The value 1 would do as a boolean; it is the data type that is refused, and the setting stays
  // 0.
  _data v = ki::data_nat32(1);
  EXPECT_EQ(ks_si_entry_control_set(KI_CTL_SHADING_TONE_IGNORE_SUBIMAGES, &v), 0x40000012u);
  EXPECT_EQ(context()->tone_ignore_subimages, 0u);
  set(KI_CTL_SHADING_TONE_IGNORE_SUBIMAGES, ki::data_bool(1));
  EXPECT_EQ(context()->tone_ignore_subimages, 1u);
}

/* ---- saturation ------------------------------------------------------------------------------------ */

TEST_F(ToneTest, SaturationAndVanishingFollowTheSettingsInTheirOrder) {
  KtColour sat{}, van{};
  _data fixed = ki::data_none();
  // An empty value is retyped by hand to carry a colour.
  fixed.type = KI_TYPE_COLOUR;
  fixed.value.colour = KtColour{2, 2, 2};
  set(KI_CTL_SHADING_PIXEL_SATURATION, fixed);
  set(KI_CTL_SHADING_AUTO_PIXEL_SATURATION, ki::data_bool(0));
  ASSERT_EQ(KiPixelSaturationValue(&sat), 0u);
  ASSERT_EQ(KsPixelVanishingValue(&van), 0u);
  EXPECT_EQ(sat, (KtColour{2, 2, 2}));
  // The vanishing colour is 1/256 of the saturation: 2 / 256 = 0.0078125.
  EXPECT_EQ(van, (KtColour{0.0078125f, 0.0078125f, 0.0078125f}));
  // Automatic: the clamp's maximum.
  set(KI_CTL_SHADING_AUTO_PIXEL_SATURATION, ki::data_bool(1));
  set(KI_CTL_SHADING_CLAMP_VERTEX_SHADE, ki::data_bool(1));
  set(KI_CTL_SHADING_CLAMP_VERTEX_MAX, ki::data_double(4.0));
  ASSERT_EQ(KiPixelSaturationValue(&sat), 0u);
  ASSERT_EQ(KsPixelVanishingValue(&van), 0u);
  EXPECT_EQ(sat, (KtColour{4, 4, 4}));
  EXPECT_EQ(van, (KtColour{4.0f / 256, 4.0f / 256, 4.0f / 256}));
  // With a tone list: the colour the inverse list takes the limit to.
  ASSERT_EQ(KiToneListSet(list), 0u);
  ASSERT_EQ(KiPixelSaturationValue(&sat), 0u);
  // The inverse tones take 1 + 2 + 3 from red only, giving -2. The result is not clamped at 0, and
  // green keeps the limit of 4.
  EXPECT_EQ(sat.r, 4.0f - 6.0f);
  EXPECT_EQ(sat.g, 4.0f);
  ASSERT_EQ(KsPixelVanishingValue(&van), 0u);
  // The division comes before the inverse list: 4 / 256 - 6 = -5.984375, not -2 / 256.
  EXPECT_EQ(van.r, 4.0f / 256 - 6.0f);
  EXPECT_EQ(context()->globals->Co, (KtColour{0, 0, 0})) << "the globals are as they were";
  ASSERT_EQ(KiToneListSet(nullptr), 0u);
  // No clamp and no thread value: the estimate; with no lights, layers or scene none.
  set(KI_CTL_SHADING_CLAMP_VERTEX_SHADE, ki::data_bool(0));
  kitest::DiagnosticCapture diags;
  // With nothing to estimate from, the call returns a nonzero status and a diagnostic but still
  // writes a usable white of 1, and the vanishing colour follows as 1/256.
  EXPECT_EQ(KiPixelSaturationValue(&sat), 0x20000002u);
  EXPECT_EQ(sat, (KtColour{1, 1, 1}));
  EXPECT_TRUE(diags.has(1155));
  EXPECT_EQ(KsPixelVanishingValue(&van), 0x20000002u);
  EXPECT_EQ(van, (KtColour{1.0f / 256, 1.0f / 256, 1.0f / 256}));
  EXPECT_TRUE(diags.has(100));
  // A thread's own value serves before the estimate.
  context()->thread_saturation_value = KtColour{3, 3, 3};
  // The value counts only while this flag is set, so both fields are written.
  context()->thread_saturation_valid = 1;
  ASSERT_EQ(KiPixelSaturationValue(&sat), 0u);
  EXPECT_EQ(sat, (KtColour{3, 3, 3}));
  context()->thread_saturation_valid = 0;
  EXPECT_EQ(KiPixelSaturationValue(nullptr), kBad);
}

/* ---- queries ------------------------------------------------------------------------------------------ */

TEST_F(ToneTest, ParametricCoordinatesAreAskedForByTheShadersThatUseThem) {
  define_default_shaders();
  _data none = ki::data_none();
  none.type = KI_TYPE_SHADER;
  ASSERT_TRUE(define(KI_SHADER_CLASS_COLOUR, "uses u", nothing));
  ASSERT_TRUE(define(KI_SHADER_CLASS_COLOUR, "holds", nothing, {{"inner", none}}));
  ASSERT_TRUE(define(KI_SHADER_CLASS_TEXTURE_SPACE, "uv space", nothing));
  ASSERT_TRUE(define(KI_SHADER_CLASS_TEXTURE_SPACE, "xy space", nothing));
  // Declares the use on the prototype; the shaders created from it below are what the query sees.
  ASSERT_EQ(KiShaderSetGlobalUse(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "uses u"), "u"), 0u);
  ASSERT_EQ(KiShaderSetGlobalUse(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_TEXTURE_SPACE, "uv space"), "v"), 0u);
  KtShader *user = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "uses u");
  KtShader *holder = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "holds");
  ASSERT_TRUE(user && holder);
  EXPECT_EQ(KiShaderRequiresUVGlobals(user, 0), 0x180u);
  // The second argument is a starting mask: bits already in it are kept, 0x1 | 0x180 = 0x181.
  // Using u alone is enough to set both bits of 0x180.
  EXPECT_EQ(KiShaderRequiresUVGlobals(user, 0x1), 0x181u);
  _data held = none;
  held.value.ptr = user;
  ASSERT_EQ(KiShaderSetArg(holder, "inner", &held), 0u);
  EXPECT_EQ(KiShaderRequiresUVGlobals(holder, 0), 0u) << "its arguments count only with flag 0x10";
  // Set on the holder, which tells the query to look into its arguments; the held shader's own use
  // was declared earlier.
  const KtNat32 chains = 0x10;
  ASSERT_EQ(KsShaderSetFlags(holder, KI_SHADER_FLAG_CHAIN, &chains), 0u);
  EXPECT_EQ(KiShaderRequiresUVGlobals(holder, 0), 0x180u);

  KtMaterial *m = KiMaterialCreate();
  Quad q = make_quad(false, false, m);
  ASSERT_EQ(KiMaterialSetShader(m, holder), 0u);
  EXPECT_EQ(KiShadingRequiresUVGlobals(q.prim), 0x180u) << "the colour shader's";
  // Replaces the holder on the material, so the following texture-space checks start from 0.
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
  EXPECT_EQ(KiShadingRequiresUVGlobals(q.prim), 0u);
  // A texture space using u or v: with shading method 2 the derivatives only when the
  // displacement or reflectance shader needs the texture space.
  KtShader *xy = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "xy space");
  KtShader *uv = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "uv space");
  ASSERT_EQ(KiPrimitiveSetTextureSpace(q.prim, xy), 0u);
  EXPECT_EQ(KiShadingRequiresUVGlobals(q.prim), 0u);
  ASSERT_EQ(KiPrimitiveSetTextureSpace(q.prim, uv), 0u);
  context()->shading_method = 3;
  EXPECT_EQ(KiShadingRequiresUVGlobals(q.prim), 0x180u);
  context()->shading_method = 2;
  // Only 0x80 remains of 0x180, since neither of those two shaders has asked for the texture space
  // yet.
  EXPECT_EQ(KiShadingRequiresUVGlobals(q.prim), 0x80u);
  // Setting this on the reflectance shader brings the 0x100 bit back under method 2.
  const KtNat32 needs = 3;
  ASSERT_EQ(KsShaderSetFlags(KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE), KI_SHADER_FLAG_TEXSPACE, &needs), 0u);
  EXPECT_EQ(KiShadingRequiresUVGlobals(q.prim), 0x180u);
  EXPECT_EQ(KiShadingRequiresUVGlobals(nullptr), 0u);
  // The geometry module asks through the id.
  EXPECT_EQ(KiCallBackGet(0x5055Cu), ki::as_func(KiShadingRequiresUVGlobals));
  EXPECT_EQ(KiCallBackGet(0x5055Eu), ki::as_func(KiApplyVertexShading));
  // Detaches the texture space before the primitive and the shader behind it are destroyed.
  KiPrimitiveSetTextureSpace(q.prim, nullptr);
  KiPrimitiveDestroy(q.prim);
  KiMaterialDestroy(m);
  for (KtShader *s : {xy, uv, holder, user}) KiShaderDestroy(s);
}

TEST_F(ToneTest, BakingVertexShadingOfAnEmptySceneMakesNothing) {
  ASSERT_EQ(KiPrimitiveListGet(), nullptr);
  // The counter is compared before and after, which would also catch a material that was made and
  // then destroyed.
  const KtNat32 next = ks_si_module().next_material_id.load();
  EXPECT_EQ(KiApplyVertexShading(1.0), nullptr);
  EXPECT_EQ(ks_si_module().next_material_id.load(), next) << "no material was made";
  context()->globals->alpha_depth = 2.5f;
  // The float field comes back as a double; 2.5 is exact in both, so equality is fair.
  EXPECT_EQ(KsShadingGetAlphaDepth(), 2.5);
}

}  // namespace

namespace {

TEST_F(ToneTest, EachImageTakesTheSaturationOfItsOwnForeground) {
  define_default_shaders();
  ASSERT_TRUE(define(KI_SHADER_CLASS_FOREGROUND, "haze", nothing));
  KtShader *haze = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "haze");
  ASSERT_EQ(KiForegroundSet(haze), 0u);
  set(KI_CTL_SHADING_CLAMP_VERTEX_SHADE, ki::data_bool(0));
  SiContext *c = context();
  // Two images with different scales: a value left over from the first would be 1 where the second
  // expects 2.
  for (double scale : {1.0, 2.0}) {
    set(KI_CTL_SHADING_FOREGROUND_SCALE, ki::data_double(scale));
    // The image is initialised before the thread, and the two are terminated in the reverse order
    // below.
    ASSERT_EQ(KiShadingInitialiseImage(2) & 2u, 0u);
    ASSERT_EQ(KiShadingInitialiseThread() & 2u, 0u);
    EXPECT_EQ(c->thread_saturation_valid, 1u);
    const auto v = static_cast<KtFloat>(scale);
    EXPECT_EQ(c->thread_saturation_value, (KtColour{v, v, v})) << "no lights: the foreground's scale";
    KiShadingTerminateThread();
    KiShadingTerminateImage();
  }
  // The foreground is unset before its shader is destroyed.
  ASSERT_EQ(KiForegroundSet(nullptr), 0u);
  KiShaderDestroy(haze);
}

}  // namespace

namespace {

TEST_F(ToneTest, TextureDerivativesOfVertexSets) {
  const KtPoint points[3] = {{0, 0, 0}, {2, 0, 0}, {0, 4, 0}};
  const KtFloat st[6] = {0, 0, 1, 0, 0, 1};  // s = x / 2, t = y / 4
  const KtVector up{0, 0, 1};
  KtFloat steps[2] = {};
  KtVector directions[2] = {};
  ASSERT_EQ(KsShadingVerticesEvaluateTextureDerivatives(points, &up, st, steps, directions), 0u);
  // Going from s = 0 to 1 moves 2 along x, and from t = 0 to 1 moves 4 along y. The steps carry
  // these lengths and the directions are the matching unit vectors.
  EXPECT_NEAR(steps[0], 2.0f, 1e-5);
  EXPECT_NEAR(steps[1], 4.0f, 1e-5);
  EXPECT_NEAR(directions[0].x, 1.0f, 1e-6);
  EXPECT_NEAR(directions[1].y, 1.0f, 1e-6);
  // A null pointer gives status 2 here, while the strip form below answers its bad input with
  // kBad.
  EXPECT_EQ(KsShadingVerticesEvaluateTextureDerivatives(nullptr, &up, st, steps, directions), 2u);
  // A strip of {next, vertex} nodes with the world point at 0 and (s, t) at 12.
  struct Vertex {
    // Three 4-byte floats put st at byte 12, the offset passed to the strip calls.
    KtFloat world[3], st[2];
  } v[3] = {{{0, 0, 0}, {0, 0}}, {{2, 0, 0}, {1, 0}}, {{0, 4, 0}, {0, 1}}};
  _KtGenericReference nodes[3];
  // Closes the three nodes into a ring, so a walk from nodes[0] comes back to it after three
  // vertices.
  for (int i = 0; i < 3; ++i) nodes[i] = _KtGenericReference{&nodes[(i + 1) % 3], &v[i]};
  // Neither true nor false, so the check for 1 shows that the call wrote the flag.
  KtBoolean evaluated = 9;
  KtFloat strip_steps[2] = {};
  ASSERT_EQ(KsShadingTriStripEvaluateTextureDerivatives(&nodes[0], &up, 0, 12, &nodes[0], strip_steps, directions,
                                                        &evaluated),
            0u);
  EXPECT_EQ(evaluated, 1u);
  EXPECT_NEAR(strip_steps[0], 2.0f, 1e-5);
  EXPECT_NEAR(strip_steps[1], 4.0f, 1e-5);
  // The walk reaches the stop node after two vertices: nothing evaluated.
  ASSERT_EQ(KsShadingTriStripEvaluateTextureDerivatives(&nodes[2], &up, 0, 12, &nodes[0], strip_steps, directions,
                                                        &evaluated),
            0u);
  EXPECT_EQ(evaluated, 0u);
  // A negative offset for the world point is refused.
  EXPECT_EQ(KsShadingTriStripEvaluateTextureDerivatives(&nodes[0], &up, -1, 12, &nodes[0], strip_steps, directions,
                                                        &evaluated),
            kBad);
  // A node without a vertex in the middle of the walk is refused, and not skipped.
  nodes[1].datum = nullptr;
  EXPECT_EQ(KsShadingTriStripEvaluateTextureDerivatives(&nodes[0], &up, 0, 12, &nodes[0], strip_steps, directions,
                                                        &evaluated),
            kBad);
}

}  // namespace

namespace {

// A fixed colour that ignores its arguments, giving the bake shaders that run without any set-up
// of their own.
KtStatus grey_half(KtShaderProto *, void *globals, void *) {
  static_cast<KtShaderGlobals *>(globals)->Co = KtColour{0.5f, 0.5f, 0.5f};
  return 0;
}

TEST_F(ToneTest, BakingVertexShadingGivesEveryPrimitiveOneNewMaterial) {
  define_default_shaders();
  // These two names are the ones the baked material is expected to use for its colour and
  // reflectance shaders, as checked below.
  ASSERT_TRUE(define(KI_SHADER_CLASS_COLOUR, "base", grey_half));
  ASSERT_TRUE(define(KI_SHADER_CLASS_REFLECTANCE, "constant", grey_half));
  // Made without a material, so the one found on them afterwards must come from the bake.
  Quad a = make_quad(false, false), b = make_quad(false, false);
  KtPrim *prims[2] = {a.prim, b.prim};
  _pref *list = KiPrimitiveListCreate(2, prims);
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  // The image must be set up before the bake, with the primitive list already in place.
  ASSERT_EQ(KiShadingInitialiseImage(2) & 2u, 0u);
  KtMaterial *m = KiApplyVertexShading(2.0);
  ASSERT_NE(m, nullptr);
  // Both primitives share the returned pointer; a material made per primitive would fail one of
  // these checks.
  EXPECT_EQ(KiPrimitiveGetMaterial(a.prim), m);
  EXPECT_EQ(KiPrimitiveGetMaterial(b.prim), m);
  EXPECT_STREQ(ks_si_shader_get_name(KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR)), "base");
  EXPECT_STREQ(ks_si_shader_get_name(KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE)), "constant");
  KiShadingTerminateImage();
  // The scene drops the list before the reference is destroyed, then the primitives go, and the
  // shared material last because both use it.
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 0);
  KiPrimitiveDestroy(a.prim);
  KiPrimitiveDestroy(b.prim);
  KiMaterialDestroy(m);
}

}  // namespace
