// The bumps over a helper colour and "colour displacement" ("wrapped grid", "wrapped
// checker", "wrapped diagonal", "wrapped s stripe", "wrapped t stripe"): the uniforms
// and the grey levels their helpers get, the instance protocol (always out of date, the
// helpers made at load and destroyed at unload, an empty helper slot), the relief in
// software, and their real-time texts.

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "helper_bump_test.h"
#include "colour/pattern_shader.h"
#include "ki_shader_checks.h"
#include "kishslte.h"

namespace {

using namespace lttest;

constexpr const char *kHelperBumps[] = {"wrapped grid", "wrapped checker", "wrapped diagonal", "wrapped s stripe",
                                        "wrapped t stripe"};

/* ---- uniforms and the helpers' grey levels ------------------------------------------------------------------ */

constexpr float kAny = std::numeric_limits<float>::quiet_NaN();

struct UniformCase {
  const char *shader;
  std::vector<Level> set;
  KtNat32 uniform;
  std::array<float, 4> want;    // the uniform's components (one for a float); kAny: not looked at
  std::vector<Level> helper{};  // the helper colour's arguments afterwards
  std::vector<Level> kept{};    // the shader's own arguments afterwards
};

const std::vector<UniformCase> &uniform_cases() {
  static const std::vector<UniformCase> cases = {
      // wrapped checker: Params (frequency, edge half-width, height, -)
      {"wrapped checker", {}, 2, {1, 0.0375f, 0.008f, 0},
       {{"scale", 1}, {"odd colour", 0.7f}, {"even colour", 0.3f}, {"fuzz", 0.075f}}},
      {"wrapped checker", {{"scale", 4}, {"checker displacement", -0.5f}, {"displacement amplitude", 0.1f}}, 2,
       {0.25f, 0.0375f, -0.05f, kAny}, {{"scale", 4}, {"odd colour", 0.25f}, {"even colour", 0.75f}}},
      {"wrapped checker", {{"scale", 1e-7f}}, 2, {1000000, kAny, kAny, kAny}},
      {"wrapped checker", {{"fuzz", 2}}, 2, {kAny, 0.5f, kAny, kAny}, {}, {{"fuzz", 2}}},
      {"wrapped checker", {{"fuzz", -1}}, 2, {kAny, 0, kAny, kAny}, {}, {{"fuzz", -1}}},
      // wrapped grid: cells of (grid size + width) x scale by (grid size + height) x scale
      {"wrapped grid", {}, 2, {1, 1, 1, 1},
       {{"scale", 1}, {"width", 0.8f}, {"height", 0.8f}, {"grid size", 0.2f}, {"grid colour", 0.5f},
        {"background colour", 0.25f}, {"fuzz", 0}}},
      {"wrapped grid", {}, 3, {0.1f, 0.1f, 0.1f, 0.1f}},
      {"wrapped grid", {}, 4, {0.9f, 0.9f, 0.9f, 0.9f}},
      {"wrapped grid", {}, 5, {-0.005f}},
      {"wrapped grid", {{"scale", 2}, {"width", 0.4f}, {"height", 0.6f}, {"grid size", 0.1f}, {"fuzz", 0.5f}}, 2,
       {1, 1.4f, 1, 1 / 1.4f}},
      {"wrapped grid", {{"scale", 2}, {"width", 0.4f}, {"height", 0.6f}, {"grid size", 0.1f}, {"fuzz", 0.5f}}, 3,
       {0.05f, 0.05f / 1.4f, 0.15f, 0.15f / 1.4f}},
      {"wrapped grid", {{"scale", 2}, {"width", 0.4f}, {"height", 0.6f}, {"grid size", 0.1f}, {"fuzz", 0.5f}}, 4,
       {0.85f, 1.25f / 1.4f, 0.95f, 1.35f / 1.4f}},
      {"wrapped grid", {{"scale", 2}, {"grid displacement", 1}}, 5, {0.02f}, {{"background colour", 1}}},
      {"wrapped grid", {{"scale", 0}}, 2, {1, 1, 1, 1}},
      {"wrapped grid", {{"fuzz", 1.5f}}, 3, {0, 0, 0.2f, 0.2f}, {}, {{"fuzz", 1}}},
      {"wrapped grid", {{"fuzz", -0.2f}}, 3, {0.1f, 0.1f, 0.1f, 0.1f}, {}, {{"fuzz", 0}}},
      // wrapped diagonal and the stripes: Params (frequency, fuzz, width, relief height)
      {"wrapped diagonal", {}, 2, {1, 0.1f, 0.2f, 0.01f},
       {{"width", 0.2f}, {"background colour", 0.5f}, {"stripe colour", 0.75f}, {"fuzz", 0.1f}}},
      {"wrapped diagonal", {{"scale", 0.00005f}}, 2, {10000, kAny, kAny, kAny}},
      {"wrapped s stripe", {}, 2, {1, 0.1f, 0.2f, 0.02f},
       {{"scale", 1}, {"width", 0.2f}, {"background colour", 0.5f}, {"stripe colour", 1}, {"fuzz", 0.1f}}},
      {"wrapped t stripe", {}, 2, {1, 0.1f, 0.2f, 0.02f}, {{"background colour", 0.5f}, {"stripe colour", 1}}},
      {"wrapped s stripe", {{"scale", 4}, {"width", 0.3f}, {"fuzz", 0.05f}, {"displacement amplitude", 0.1f}}, 2,
       {0.25f, 0.05f, 0.3f, 0.2f}, {{"scale", 4}, {"width", 0.3f}, {"fuzz", 0.05f}}},
      {"wrapped s stripe", {{"scale", 5e-5f}}, 2, {10000, kAny, kAny, 1e-6f}, {{"scale", 5e-5f}}},
      {"wrapped t stripe", {{"scale", 5e-5f}}, 2, {10000, kAny, kAny, kAny}, {{"scale", 5e-5f}}},
      {"wrapped s stripe", {{"stripe displacement", 0}}, 2, {kAny, kAny, kAny, 0}, {{"stripe colour", 0.5f}}},
      {"wrapped t stripe", {{"stripe displacement", -1}, {"scale", 2}}, 2, {0.5f, kAny, kAny, -0.04f},
       {{"stripe colour", 0}}},
  };
  return cases;
}

TEST_F(HelperBumps, TheUniformsAndTheHelpersGreysFollowTheArguments) {
  for (const UniformCase &c : uniform_cases()) {
    std::string trace = c.shader;
    for (const Level &l : c.set) trace += std::string(", ") + l.arg + " " + std::to_string(l.value);
    SCOPED_TRACE(trace + ", uniform " + std::to_string(c.uniform));
    KtShader *s = with(c.shader, c.set);
    ASSERT_NE(s, nullptr);
    const _data &u = lttest::data_of(s)->uniforms[c.uniform];
    const float got[4] = {u.value.hpoint.x, u.value.hpoint.y, u.value.hpoint.z, u.value.hpoint.w};
    const size_t n = u.type == KI_TYPE_FLOAT ? 1 : 4;
    for (size_t i = 0; i < n; ++i) {
      if (std::isnan(c.want[i])) continue;
      EXPECT_TRUE(close_to(got[i], c.want[i])) << "component " << i << ": " << got[i];
    }
    ASSERT_NE(helper(s, kColourSlot), nullptr);
    for (const Level &l : c.helper) EXPECT_TRUE(holds(helper(s, kColourSlot), l));
    for (const Level &l : c.kept) EXPECT_TRUE(holds(s, l));
  }
}

/* ---- the instance protocol ------------------------------------------------------------------------------------ */

struct Relief {
  const char *shader, *own, *helper_colour;  // the shader's displacement argument and the grey it sets
};
constexpr Relief kReliefs[] = {{"wrapped grid", "grid displacement", "background colour"},
                               {"wrapped checker", "checker displacement", "odd colour"},
                               {"wrapped diagonal", "stripe displacement", "stripe colour"},
                               {"wrapped s stripe", "stripe displacement", "stripe colour"},
                               {"wrapped t stripe", "stripe displacement", "stripe colour"}};

// The uniforms entry leaves the instance out of date, so that every reset passes the
// arguments on again: a change reaches the helpers at the very next reset, and so
// does a helper changed behind the shader's back.
TEST_F(HelperBumps, EveryResetPassesTheArgumentsToTheHelpers) {
  for (const Relief &r : kReliefs) {
    SCOPED_TRACE(r.shader);
    KtShader *s = shader(r.shader);
    ASSERT_NE(s, nullptr);
    KtShaderData *d = lttest::data_of(s);
    KtShader *colour = helper(s, kColourSlot), *relief = helper(s, kReliefSlot);
    ASSERT_NE(colour, nullptr);
    ASSERT_NE(relief, nullptr);
    for (const float v : {0.6f, -0.2f}) {
      lttest::set(s, r.own, lttest::real(v));
      lttest::set(s, "displacement amplitude", lttest::real(v + 1));
      ASSERT_EQ(KiShaderReset(s), 0u);
      EXPECT_EQ(d->last_reset, d->last_change - 1);
      EXPECT_TRUE(holds(colour, {r.helper_colour, 0.5f + 0.5f * v}));
      EXPECT_EQ(arg(relief, "colour shader").value.ptr, colour);
      EXPECT_TRUE(holds(relief, {"amplitude", v + 1}));
      EXPECT_EQ(arg(relief, "view dependent sampling").value.boolean, 1u);
    }
    lttest::set(colour, r.helper_colour, lttest::colour(0, 0, 1));
    ASSERT_EQ(KiShaderReset(s), 0u);
    EXPECT_TRUE(holds(colour, {r.helper_colour, 0.4f}));
    EXPECT_EQ(d->last_reset, d->last_change - 1);
  }
}

// Unload gives back the references the instance holds: the "colour displacement"
// then the colour it still points at. References taken here keep both records alive
// to be looked at.
TEST_F(HelperBumps, UnloadGivesBackBothHelpers) {
  for (const char *name : kHelperBumps) {
    SCOPED_TRACE(name);
    KtShader *s = KiShaderCreate(kDisplacement, name);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(lttest::data_of(s)->flags[0], 1u);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(KiShaderReset(s), 0u);
    KtShader *colour = helper(s, kColourSlot), *relief = helper(s, kReliefSlot);
    ASSERT_NE(colour, nullptr);
    ASSERT_NE(relief, nullptr);
    const KtNat32 colour_refs = colour->reference_count;
    EXPECT_EQ(colour_refs, 1u) << "the slot's alone, however often the relief is given the colour";
    EXPECT_EQ(relief->reference_count, 1u);
    ++colour->reference_count;
    ++relief->reference_count;
    ASSERT_EQ(KiShaderDestroy(s), 0u);
    EXPECT_EQ(relief->reference_count, 1u) << "the relief's own reference is left";
    EXPECT_EQ(colour->reference_count, colour_refs) << "only the slot's reference is given back";
    ASSERT_EQ(KiShaderDestroy(relief), 0u);
    EXPECT_EQ(colour->reference_count, 1u);
    ASSERT_EQ(KiShaderDestroy(colour), 0u);
  }
}

// A helper that could not be made leaves its slot empty: N stays as it is, the
// real-time uniforms are still computed, and unload destroys what there is.
TEST_F(HelperBumps, AnEmptyHelperSlotLeavesNAndStillComputesTheUniforms) {
  for (const KtNat32 slot : {kColourSlot, kReliefSlot}) {
    SCOPED_TRACE(slot);
    KtShader *s = lttest::without_pattern(made, "wrapped checker", slot, kDisplacement);
    ASSERT_NE(s, nullptr) << "no allocation left the slot empty";
    EXPECT_NE(helper(s, 1 - slot), nullptr) << "the other helper was made";
    ASSERT_EQ(KiShaderReset(s), 0u);
    KtShaderData *d = lttest::data_of(s);
    const KtHPoint &p = d->uniforms[2].value.hpoint;
    EXPECT_TRUE(close_to(p.x, 1) && close_to(p.y, 0.0375f) && close_to(p.z, 0.008f));
    EXPECT_EQ(d->last_reset, d->last_change - 1);
    for (KtNat32 entry : {KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_FULL}) {
      place({0, 0, 0}, 0.5f, 0.25f, KtVector{0, 0.6f, 0.8f});
      EXPECT_TRUE(lttest::same(shaded(s, entry), KtVector{0, 0.6f, 0.8f}));
    }
  }
}

/* ---- the relief in software ----------------------------------------------------------------------------------- */

constexpr KtVector kUp{0, 0, 1};

// The checker tilts N only where the squares meet: along s across an edge of constant
// s, along t across one of constant t; the point and the coordinates stay.
TEST_F(HelperBumps, TheCheckerTiltsNAlongTheSquareEdgesOnly) {
  KtShader *s = with("wrapped checker", {{"displacement amplitude", 0.5f}, {"fuzz", 0.2f}});
  ASSERT_NE(s, nullptr);
  KtShader *flat = with("wrapped checker", {{"displacement amplitude", 0}, {"fuzz", 0.2f}});
  ASSERT_NE(flat, nullptr);
  const struct {
    float s, t;
    bool tilts_s, tilts_t;
  } points[] = {{0.25f, 0.25f, false, false}, {0.75f, 0.3f, false, false},
                {0.51f, 0.25f, true, false},  {0.25f, 0.49f, false, true}};
  for (KtNat32 entry : {KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_FULL}) {
    for (const auto &at : points) {
      SCOPED_TRACE(std::to_string(at.s) + ", " + std::to_string(at.t) + " entry " + std::to_string(entry));
      place({1, 2, 3}, at.s, at.t);
      const KtVector n = shaded(s, entry);
      EXPECT_EQ(std::fabs(n.x) > 1e-3f, at.tilts_s) << n.x;
      EXPECT_EQ(std::fabs(n.y) > 1e-3f, at.tilts_t) << n.y;
      EXPECT_TRUE(g->P->x == 1 && g->P->y == 2 && g->P->z == 3) << "P moved";
      EXPECT_EQ(g->s, at.s);
      EXPECT_EQ(g->t, at.t);
      EXPECT_TRUE(lttest::near(shaded(flat, entry), kUp, 1e-6)) << "amplitude 0 leaves N";
    }
  }
}

// The stripes tilt N along their own coordinate; a negative displacement tilts it the
// other way (grooves), 0 not at all.
TEST_F(HelperBumps, StripesTiltAlongTheirCoordinateAndTurnIntoGrooves) {
  for (const auto &[name, across_s] : {std::pair{"wrapped s stripe", true}, std::pair{"wrapped t stripe", false}}) {
    SCOPED_TRACE(name);
    KtShader *ridge = with(name, {{"displacement amplitude", 0.5f}});
    KtShader *groove = with(name, {{"displacement amplitude", 0.5f}, {"stripe displacement", -1}});
    KtShader *level = with(name, {{"displacement amplitude", 0.5f}, {"stripe displacement", 0}});
    ASSERT_TRUE(ridge && groove && level);
    const float edge = 0.05f, other = 0.37f;  // on the rising side of a stripe
    place({0, 0, 0}, across_s ? edge : other, across_s ? other : edge);
    const KtVector up = shaded(ridge), down = shaded(groove);
    const float along = across_s ? up.x : up.y, across = across_s ? up.y : up.x;
    EXPECT_GT(std::fabs(along), 1e-3f);
    EXPECT_LT(std::fabs(across), 1e-6f);
    EXPECT_LT(along * (across_s ? down.x : down.y), 0) << "a groove slopes the other way";
    EXPECT_TRUE(lttest::near(shaded(level), kUp, 1e-6));
    place({0, 0, 0}, across_s ? 0.5f : other, across_s ? other : 0.5f);  // between the stripes
    EXPECT_TRUE(lttest::near(shaded(ridge), kUp, 1e-6));
  }
}

/* ---- registration ------------------------------------------------------------------------------------------- */

// "scale" (and the grid's "grid size") is the dictionary's own definition, not a copy.
TEST_F(HelperBumps, TheStandardArgumentsAreTheDictionarysOwn) {
  KtDataDictionary *dictionary = KiDataDictionaryGet(KI_STANDARD_DICTIONARY);
  auto standard = [&](KtNat32 uid) {
    KtParamDef *d = nullptr;
    KiDataDictionaryFindDefinition(dictionary, uid, &d);
    return d;
  };
  constexpr KtNat32 kGridSizeUid = 10004;
  for (const char *name : kHelperBumps) {
    SCOPED_TRACE(name);
    KtShaderProto *p = KiShaderPrototypeFindFromName(kDisplacement, name);
    ASSERT_NE(p, nullptr);
    KtCollection *params = kitest::collection(p, "KSD:parameters");
    ASSERT_NE(standard(KI_PARAM_SCALE_ID), nullptr);
    EXPECT_EQ(kitest::element(params, 1), standard(KI_PARAM_SCALE_ID));
    if (std::string(name) == "wrapped grid") {
      ASSERT_NE(standard(kGridSizeUid), nullptr);
      EXPECT_EQ(kitest::element(params, 4), standard(kGridSizeUid));
    }
  }
}

/* ---- the real-time texts --------------------------------------------------------------------------------------- */

// The programs are attached to the full entry only; each language's record names the
// "KSD displacement" library.
TEST_F(HelperBumps, OnlyTheFullEntryCarriesProgramTexts) {
  for (const char *name : kHelperBumps) {
    SCOPED_TRACE(name);
    KtShaderProto *p = KiShaderPrototypeFindFromName(kDisplacement, name);
    ASSERT_NE(p, nullptr);
    for (KtNat32 language : {KI_SHADER_CODE_CG_SHADER, KI_SHADER_CODE_OPENGL2_SHADER}) {
      _data code = ki::data_none();
      EXPECT_TRUE(KiShaderPrototypeGetEntryCode(p, KI_SHADER_ENTRY_PREVIEW, language, &code) != 0 ||
                  !code.value.ptr);
      code = ki::data_none();
      EXPECT_EQ(KiShaderPrototypeGetEntryCode(p, KI_SHADER_ENTRY_FULL, language, &code), 0u);
      EXPECT_NE(code.value.ptr, nullptr);
    }
  }
}

constexpr char kStubs[] =
    "varying vec2 TexCoords;\n"
    "varying vec3 dPds, dPdt;\n"
    "vec3 ksd_normal_from_heights(float h, float h_ds, float h_dt, vec3 N, vec3 dPds, vec3 dPdt, float step) {\n"
    "  return normalize(N - (h_ds - h) / step * dPds - (h_dt - h) / step * dPdt);\n"
    "}\n";

TEST_F(HelperBumps, TheGlslTextsAndHelpersCompile) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  const std::string stubs = kStubs;
  for (const auto &[name, uniforms] :
       {std::pair{"wrapped grid", "uniform vec4 Params0, Params1, Params2;\nuniform float Params3;\n"},
        std::pair{"wrapped checker", "uniform vec4 Params;\n"}, std::pair{"wrapped diagonal", "uniform vec4 Params;\n"},
        std::pair{"wrapped s stripe", "uniform vec4 Params;\n"},
        std::pair{"wrapped t stripe", "uniform vec4 Params;\n"}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(lttest::glsl_program_errors(shader(name), stubs + uniforms), "");
  }
}

// Each language keeps to its own types and built-ins, and every edge goes through the
// guarded step: the language's smoothstep is called only inside it, for edges in order.
TEST_F(HelperBumps, TheTextsKeepToTheirLanguageAndGuardEveryEdge) {
  const std::initializer_list<std::string_view> glsl_only = {"vec2", "vec3", "vec4", "mix",
                                                              "fract", "mod", "texture2D"};
  const std::initializer_list<std::string_view> cg_only = {"float2", "float3", "float4", "lerp",
                                                            "frac", "fmod", "tex2D"};
  auto count = [](const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  for (const char *name : kHelperBumps) {
    SCOPED_TRACE(name);
    KtShader *s = shader(name);
    for (const auto &[main, helpers, foreign] :
         {std::tuple{KI_SHADER_CODE_CG_SHADER, KI_SHADER_SOURCE_CG_LIBRARY, &glsl_only},
          std::tuple{KI_SHADER_CODE_OPENGL2_SHADER, KI_SHADER_SOURCE_OPENGL2_LIBRARY, &cg_only}}) {
      const char *program = nullptr, *library = nullptr;
      ASSERT_EQ(KsShaderGetSource(s, main, &program), 0u);
      ASSERT_EQ(KsShaderGetSource(s, helpers, &library), 0u);
      ASSERT_TRUE(program && library);
      const std::string text = std::string(library) + program;
      EXPECT_EQ(first_word_of(text, *foreign), "") << text;
      EXPECT_EQ(count(text, "smoothstep("), count(text, "bump_smoothstep(") + 1) << text;
      EXPECT_NE(text.find("e1 <= e0 ? (x > e0 ? 1.0 : 0.0) : smoothstep(e0, e1, x)"), std::string::npos);
      EXPECT_NE(text.find("ksd_normal_from_heights("), std::string::npos);
    }
  }
}

}  // namespace
