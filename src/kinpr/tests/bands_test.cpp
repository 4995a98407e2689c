// The banded reflectances: band edges and highlight exponents made by the uniforms
// step, and the colour each channel of a sample gets from its own diffuse level.

#include "np_shading.h"

namespace {

using namespace nptest;

class Bands : public NprTest {
 protected:
  FixedLighting lighting;
  KtShaderGlobals *g = KiShaderGetGlobals();
  KtVector normal{0, 0, 1};
  void SetUp() override {
    NprTest::SetUp();
    ASSERT_NE(g, nullptr);
    g->N = &normal;
    FixedLighting::phong = KtColour{0, 0, 0};
  }
  // The colour of a sample of surface colour `surface` whose diffuse term is `diffuse`.
  KtColour shade(Instance &s, KtColour surface, KtColour diffuse) {
    s.refresh();
    FixedLighting::diffuse = diffuse;
    g->Co = surface;
    s.shade(*g);
    return g->Co;
  }
  KtColour shade(Instance &s, KtFloat level) { return shade(s, {1, 1, 1}, {level, level, level}); }
};

TEST_F(Bands, ThreeBandEdgesAreClampedToTheUnitRange) {
  Instance s(KI_SHADER_CLASS_REFLECTANCE, "3band mphong");
  struct Row {
    KtFloat b3max, b3smooth, b2max, b2smooth;
    KtFloat l1, u1, l2, u2;
  } rows[] = {
      {0.15f, 0.05f, 0.15f, 0.05f, 0.125f, 0.175f, 0.275f, 0.325f},  // the defaults
      {0.02f, 0.05f, 0.15f, 0.05f, 0.0f, 0.045f, 0.145f, 0.195f},    // L1 raised to 0
      {0.9f, 0.05f, 0.15f, 0.05f, 0.875f, 0.925f, 1.0f, 1.0f},       // U2 lowered to 1, L2 with it
  };
  for (const Row &r : rows) {
    s.set("band3 max", r.b3max), s.set("band3 smooth", r.b3smooth);
    s.set("band2 max", r.b2max), s.set("band2 smooth", r.b2smooth);
    s.refresh();
    EXPECT_NEAR(s.uniform(0).flt, r.l1, 1e-6) << r.b3max;
    EXPECT_NEAR(s.uniform(1).flt, r.u1, 1e-6) << r.b3max;
    EXPECT_NEAR(s.uniform(2).flt, r.l2, 1e-6) << r.b3max;
    EXPECT_NEAR(s.uniform(3).flt, r.u2, 1e-6) << r.b3max;
    for (KtNat32 w : {4u, 5u, 6u}) EXPECT_EQ(s.uniform(w).flt, 1.0f);
  }
}

TEST_F(Bands, ThreeBandColoursReplaceTheSurfaceColour) {
  Instance s(KI_SHADER_CLASS_REFLECTANCE, "3band mphong");
  const KtColour dark{0.1f, 0.1f, 0.1f}, mid{0.5f, 0.5f, 0.5f}, light{0.9f, 0.9f, 0.9f};
  s.set("band3 colour", colour(dark.r, dark.g, dark.b));
  s.set("band2 colour", colour(mid.r, mid.g, mid.b));
  s.set("band1 colour", colour(light.r, light.g, light.b));
  // Defaults: L1 0.125, U1 0.175, L2 0.275, U2 0.325. S(L1, U1, 0.1375) = 2 x 0.25^2.
  struct Row {
    KtFloat level;
    KtFloat want;
  } rows[] = {{0.0f, 0.1f},    {0.125f, 0.1f}, {0.1375f, 0.1f + 0.125f * 0.4f},
              {0.175f, 0.5f},  {0.275f, 0.5f}, {0.325f, 0.9f},
              {1.5f, 0.9f}};
  for (const Row &r : rows) expect_colour(shade(s, {0.3f, 0.2f, 0.7f}, {r.level, r.level, r.level}),
                                          {r.want, r.want, r.want}, "level");
  // A hard step: with "band3 smooth" 0 a level on "band3 max" is still the dark band.
  s.set("band3 smooth", 0.0f);
  expect_colour(shade(s, 0.15f), dark, "on band3 max");
  expect_colour(shade(s, 0.1501f), mid, "just above");
  // Levels above 1 take band 1 even when U2 was lowered to 1.
  s.set("band3 max", 0.9f);
  expect_colour(shade(s, 1.01f), light, "above 1");
  for (KtNat32 c : FixedLighting::classes) EXPECT_EQ(c, KtNat32(KI_REFLCLASS_DIFFUSE)) << "no highlight";
}

TEST_F(Bands, HighlightExponentsSnapToWholeNumbersWithinAHundredth) {
  struct Row {
    KtFloat exponent, effective;
    KtInt32 integral;
  } rows[] = {{10.0f, 10.0f, 10}, {10.004f, 10.004f, 10}, {9.995f, 9.995f, 10}, {10.5f, 10.5f, 0},
              {0.5f, 1.0f, 1},    {-3.0f, 1.0f, 1},       {1.0f, 1.0f, 1},      {2.02f, 2.02f, 0}};
  for (const char *name : {"phong cartoon", "phong cartoon 3"}) {
    Instance s(KI_SHADER_CLASS_REFLECTANCE, name);
    const bool three = std::string_view(name) == "phong cartoon 3";
    for (const Row &r : rows) {
      s.set("exponent", r.exponent);
      s.refresh();
      EXPECT_FLOAT_EQ(s.uniform(three ? 0 : 2).flt, r.effective) << name << " " << r.exponent;
      EXPECT_EQ(s.uniform(three ? 1 : 3).int32, r.integral) << name << " " << r.exponent;
    }
  }
}

TEST_F(Bands, CartoonFiltersTheSurfaceColourByBand) {
  Instance s(KI_SHADER_CLASS_REFLECTANCE, "phong cartoon");
  s.set("highlight intensity", 0.0f);
  s.set("light filter", colour(1, 0.5f, 1));
  s.set("shade filter", colour(0.5f, 1, 1));
  const KtColour C{0.8f, 0.8f, 0.4f};
  // Defaults: blend from 0.15 to 0.2, lit factor 0.75, shade factor 0.5.
  expect_colour(shade(s, C, {0.1f, 0.1f, 0.1f}), {0.8f * 0.25f, 0.8f * 0.5f, 0.4f * 0.5f}, "shaded");
  expect_colour(shade(s, C, {0.9f, 0.9f, 0.9f}), {0.8f * 0.75f, 0.8f * 0.375f, 0.4f * 0.75f}, "lit");
  const KtFloat t = 0.5f;  // S(0.15, 0.2, 0.175)
  expect_colour(shade(s, C, {0.175f, 0.175f, 0.175f}),
                {0.8f * (t * 0.75f + t * 0.25f), 0.8f * (t * 0.375f + t * 0.5f), 0.4f * (t * 0.75f + t * 0.5f)},
                "half way");
  // Each channel on its own: a red light on grey lights red and leaves green and blue shaded.
  const KtColour grey{0.5f, 0.5f, 0.5f};
  expect_colour(shade(s, grey, {0.9f, 0.0f, 0.0f}), {0.5f * 0.75f, 0.5f * 0.5f, 0.5f * 0.5f}, "red light");
  // No shaded band: every level gets the lit colour.
  for (KtFloat area : {0.0f, -0.5f}) {
    s.set("shade area", area);
    for (KtFloat level : {0.0f, 0.1f, 1.0f})
      expect_colour(shade(s, C, {level, level, level}), {0.8f * 0.75f, 0.8f * 0.375f, 0.4f * 0.75f}, "no shade");
  }
  for (KtNat32 c : FixedLighting::classes) EXPECT_NE(c, KtNat32(KI_REFLCLASS_PHONG)) << "highlight off";
}

TEST_F(Bands, CartoonHighlightsAddThePhongTermWithItsIntegerPower) {
  for (const char *name : {"phong cartoon", "phong cartoon 3"}) {
    Instance s(KI_SHADER_CLASS_REFLECTANCE, name);
    s.set("highlight colour", colour(1, 0.5f, 0.25f));
    s.set("exponent", 9.995f);
    FixedLighting::phong = KtColour{0.4f, 0.4f, 0.4f};
    FixedLighting::classes.clear(), FixedLighting::powers.clear(), FixedLighting::integer_powers.clear();
    const KtColour lit = shade(s, {1, 1, 1}, {1, 1, 1});
    ASSERT_EQ(FixedLighting::classes.size(), 2u) << name;
    EXPECT_EQ(FixedLighting::classes[1], KtNat32(KI_REFLCLASS_PHONG)) << name;
    EXPECT_NEAR(FixedLighting::powers[1], 9.995, 1e-5) << name;
    EXPECT_EQ(FixedLighting::integer_powers[1], 10.0f) << name;
    // Lit band 0.75, plus 0.5 x highlight colour x 0.4.
    expect_colour(lit, {0.75f + 0.2f, 0.75f + 0.1f, 0.75f + 0.05f}, name);
    s.set("highlight intensity", 0.0f);
    FixedLighting::classes.clear();
    expect_colour(shade(s, {1, 1, 1}, {1, 1, 1}), {0.75f, 0.75f, 0.75f}, name);
    EXPECT_EQ(FixedLighting::classes, std::vector<KtNat32>{KI_REFLCLASS_DIFFUSE}) << name;
  }
}

TEST_F(Bands, CartoonThreeBandsFilterOrPaintFlat) {
  Instance s(KI_SHADER_CLASS_REFLECTANCE, "phong cartoon 3");
  s.set("highlight intensity", 0.0f);
  s.set("dark shade filter", colour(1, 0, 0));
  s.set("light shade filter", colour(0, 1, 0));
  s.set("light filter", colour(0, 0, 1));
  const KtColour C{0.5f, 0.5f, 0.5f};
  // Defaults: E1 0.15, E2 0.2, E3 0.3, E4 0.35; factors 0.25, 0.5, 0.75.
  struct Row {
    KtFloat level;
    KtColour filtered, flat;
  } rows[] = {
      {0.1f, {0.125f, 0, 0}, {0.25f, 0, 0}},       {0.15f, {0.125f, 0, 0}, {0.25f, 0, 0}},
      {0.2f, {0, 0.25f, 0}, {0, 0.5f, 0}},         {0.3f, {0, 0.25f, 0}, {0, 0.5f, 0}},
      {0.35f, {0, 0, 0.375f}, {0, 0, 0.75f}},      {0.325f, {0, 0.125f, 0.1875f}, {0, 0.25f, 0.375f}},
  };
  for (const Row &r : rows) expect_colour(shade(s, C, {r.level, r.level, r.level}), r.filtered, "filtered");
  for (const char *on : {"light filter on", "light shade filter on", "dark shade filter on"}) s.set(on, boolean(false));
  for (const Row &r : rows) {
    expect_colour(shade(s, C, {r.level, r.level, r.level}), r.flat, "flat");
    expect_colour(shade(s, {0.1f, 0.9f, 0.3f}, {r.level, r.level, r.level}), r.flat, "surface ignored");
  }
  // Any stored non-zero value switches a filter on.
  _data two = boolean(true);
  two.value.boolean = 2;
  s.set("dark shade filter on", two);
  expect_colour(shade(s, C, {0.1f, 0.1f, 0.1f}), {0.125f, 0, 0}, "stored 2");
  // Per channel: a red light on grey, red in the lit band, green and blue in the dark one.
  Instance grey(KI_SHADER_CLASS_REFLECTANCE, "phong cartoon 3");
  grey.set("highlight intensity", 0.0f);
  expect_colour(shade(grey, C, {0.9f, 0.05f, 0.05f}), {0.375f, 0.125f, 0.125f}, "red light");
}

}  // namespace
