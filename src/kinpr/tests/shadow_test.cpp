// The "shadow" reflectance and transparency: which lights of the list they choose and
// how they weigh them, and the colour or coverage a sample gets from the visibility of
// the chosen lights. Light samples come from a stand-in that answers a visibility set
// per light, so a point is in a light's shadow on demand.

#include <map>

#include "ki_light.h"
#include "ki_shader_frame.hpp"
#include "np_internal.h"
#include "np_shading.h"

namespace {

using namespace nptest;

// The visibility each light's single sample reports; a light not named gives no sample.
std::map<KtShader *, KtFloat> g_visible;
// Backing store for the samples that fake_illuminate hands out. Inserting into a std::map leaves
// its other elements where they are, so a pointer given out for one light stays good while others
// are added.
std::map<KtShader *, KtLightSample> g_samples;
// Logs each light asked for, also one that gives no sample, so an empty log proves that shading
// never reached the lights.
std::vector<KtShader *> g_lit;

// Takes the place of KiLightIlluminatePoint behind kinpr::g_illuminate, so its signature has to
// match. A light missing from g_visible yields status 0 with a null list: no sample, but no
// failure either.
KtStatus fake_illuminate(KtShader *light, KtBoolean, void *, void *, KtPoint *, KtVector *, KtFloat, KtFloat,
                         KtFloat, KtLightSample **list) {
  g_lit.push_back(light);
  *list = nullptr;
  auto it = g_visible.find(light);
  if (it == g_visible.end()) return 0;
  KtLightSample &s = g_samples[light];
  s = KtLightSample{};
  // Sample lists are rings, so a lone sample is its own successor.
  s.next = &s;
  // Transmission carries the visibility: 1 is unshadowed, 0 is fully in shadow.
  s.transmission = it->second;
  *list = &s;
  return 0;
}

// A shader with a "shadows" switch and no "intensity".
KtStatus register_without_intensity() {
  using namespace ki::shframe;
  static const Param params[] = {{.name = "shadows", .type = KI_TYPE_BOOLEAN, .flags = KI_PARAM_TYPE_LOCAL,
                                  .def = num(1), .version = KI_VERSION_RAVD56, .uid = 49}};
  return register_shader({.name = "np shadows only", .class_id = KI_SHADER_CLASS_COLOUR,
                          .version = KI_VERSION_RAVD56, .params = params});
}

class Shadows : public NprTest {
 protected:
  std::vector<KtShader *> lights;
  KtShaderReference list = nullptr;
  KtShaderGlobals g{};
  KtPoint P{0, 0, 0};
  KtVector N{0, 0, 1};

  void SetUp() override {
    NprTest::SetUp();
    kinpr::g_illuminate = fake_illuminate;
    g_visible.clear(), g_lit.clear();
    // The globals point at the fixture's own P and N, so a test moves the shaded point or turns
    // its normal by assigning to those members.
    g.Pw = &P, g.N = &N;
  }
  void TearDown() override {
    kinpr::g_illuminate = KiLightIlluminatePoint;
    // Destroyed with 0 so that the shaders survive the list; the loop below then destroys each of
    // them once.
    if (list) KiShaderReferenceDestroy(list, 0);
    for (KtShader *l : lights) KiShaderDestroy(l);
    NprTest::TearDown();
  }
  // A light of `kind`, from `from` towards `to`, casting shadows unless told otherwise.
  KtShader *light(const char *kind, KtFloat intensity, KtPoint from = {0, 0, 1}, KtPoint to = {0, 0, 0},
                  bool shadows = true, KtNat32 cls = KI_SHADER_CLASS_LIGHT) {
    KtShader *l = KiShaderCreate(cls, kind);
    EXPECT_NE(l, nullptr) << kind;
    if (!l) return nullptr;
    lights.push_back(l);
    const _data on = boolean(shadows), k = ki::data_float(intensity);
    const _data f = triple(KI_TYPE_POINT, from.x, from.y, from.z), t = triple(KI_TYPE_POINT, to.x, to.y, to.z);
    // One set of arguments serves every kind of light. The results are not checked, because a
    // shader may lack some of them, as "np shadows only" lacks "intensity".
    KiShaderSetArg(l, "shadows", &on);
    KiShaderSetArg(l, "intensity", &k);
    KiShaderSetArg(l, "location", &f);
    KiShaderSetArg(l, "to", &t);
    KtShaderReference node = KiShaderReferenceCreate(l);
    list = list ? KiShaderReferenceAppend(list, node) : node;
    return l;
  }
  // The chosen lights and their weights.
  template <class Record> static std::map<KtShader *, KtFloat> chosen(const Instance &s) {
    // Record has to fit the shader, since the cast is unchecked: KtShadowLight for the
    // reflectance, KtShadowLightWeight for the transparency. Uniform 0 holds the head, null when
    // no light was chosen.
    std::map<KtShader *, KtFloat> out;
    const auto *head = static_cast<const Record *>(s.uniform(0).ptr);
    if (!head) return out;
    const Record *r = head;
    // The records form a ring, so the test for the head comes after the first step; testing it
    // before would end the walk at once.
    do {
      out[r->light] = r->weight;
      r = r->next;
    } while (r != head);
    return out;
  }
  // Lights are chosen and weighed on refresh, so call this again after adding a light or changing
  // an argument.
  void use(Instance &s) {
    s.set("light list", pointer(list));
    s.refresh();
  }
  KtColour paint(Instance &s) {
    // Neither the fill nor the shadow colour, so a shader that leaves Co alone cannot pass by
    // chance.
    g.Co = KtColour{0.3f, 0.6f, 0.9f};
    s.shade(g);
    return g.Co;
  }
  KtFloat coverage(Instance &s) {
    // Outside the range of a coverage, so an alpha that was never written shows up.
    g.alpha = -1;
    s.shade(g);
    return g.alpha;
  }
};

constexpr KtColour kFill{0.2f, 0.4f, 0.8f}, kShadow{1.0f, 0.5f, 0.0f};

struct Reflectance : Instance {
  Reflectance() : Instance(KI_SHADER_CLASS_REFLECTANCE, "shadow") {
    set("fill colour", colour(kFill.r, kFill.g, kFill.b));
    set("shadow colour", colour(kShadow.r, kShadow.g, kShadow.b));
  }
};
// The expected colour for a lit share. With lit = 0.25 the red is 0.25 x 0.2 + 0.75 x 1 = 0.8.
KtColour mixed(KtFloat lit) {
  return {lit * kFill.r + (1 - lit) * kShadow.r, lit * kFill.g + (1 - lit) * kShadow.g,
          lit * kFill.b + (1 - lit) * kShadow.b};
}

TEST_F(Shadows, WithoutShadowCastingLightsTheFillColourPaintsEverything) {
  Reflectance s;
  Instance t(KI_SHADER_CLASS_TRANSPARENCY, "shadow");
  s.refresh(), t.refresh();
  expect_colour(paint(s), kFill, "no list");
  EXPECT_EQ(coverage(t), 0.0f) << "no list";
  light("ambient", 1), light("eye", 1), light("distant", 1, {0, 0, 1}, {0, 0, 0}, false);
  use(s), use(t);
  EXPECT_EQ(s.uniform(0).ptr, nullptr);
  expect_colour(paint(s), kFill, "ambient and eye lights, a distant one without shadows");
  EXPECT_EQ(chosen<kinpr::KtShadowLightWeight>(t).size(), 0u);
  EXPECT_EQ(coverage(t), 0.0f);
  EXPECT_TRUE(g_lit.empty()) << "nothing is lit at a sample";
}

TEST_F(Shadows, LightsWeighByIntensityAndShadowsBlendTheColours) {
  Reflectance s;
  Instance t(KI_SHADER_CLASS_TRANSPARENCY, "shadow");
  // The weights are shares of the summed intensity: 3 / (3 + 1) = 0.75 and 1 / 4 = 0.25.
  KtShader *strong = light("distant", 3), *weak = light("spot", 1);
  use(s), use(t);
  const auto weights = chosen<kinpr::KtShadowLight>(s);
  ASSERT_EQ(weights.size(), 2u);
  EXPECT_FLOAT_EQ(weights.at(strong), 0.75f);
  EXPECT_FLOAT_EQ(weights.at(weak), 0.25f);
  EXPECT_EQ(chosen<kinpr::KtShadowLightWeight>(t), weights);
  struct Row {
    KtFloat strong, weak, lit;
  } rows[] = {{1, 1, 1}, {0, 1, 0.25f}, {1, 0, 0.75f}, {0, 0, 0}, {0.5f, 1, 0.625f}};
  // Only the visibilities change between rows, so no refresh is needed. In the last row lit is
  // 0.75 x 0.5 + 0.25 x 1 = 0.625, and the transparency answers the rest, 0.375.
  for (const Row &r : rows) {
    g_visible = {{strong, r.strong}, {weak, r.weak}};
    expect_colour(paint(s), mixed(r.lit), "reflectance");
    EXPECT_FLOAT_EQ(coverage(t), 1 - r.lit) << "transparency";
  }
  // A light that gives no sample adds nothing.
  g_visible = {{weak, 1}};
  // The weights are not spread anew over the lights that answered: the weak one still counts 0.25,
  // not 1.
  expect_colour(paint(s), mixed(0.25f), "no sample of the strong light");
  EXPECT_FLOAT_EQ(coverage(t), 0.75f);
}

TEST_F(Shadows, TheTerminatorBlendsByTheCosineTowardsTheLight) {
  Reflectance s;
  KtShader *sun = light("distant", 1, {0, 0, 5}, {0, 0, 0});
  KtShader *bulb = light("point", 1, {0, 0, 5});
  g_visible = {{sun, 1}, {bulb, 1}};
  use(s);
  struct Row {
    KtVector normal;
    KtFloat blend, lit;
  } rows[] = {
      {{0, 0, 1}, 0.1f, 1},           // facing both
      {{0, 0, -1}, 0.1f, 0},          // facing away from both
      {{1, 0, 0}, 0.1f, 0},           // edge on: the cosine 0 is not lit
      {{0.99874922f, 0, 0.05f}, 0.1f, 0.5f},  // cosine 0.05: S(0, 0.1, 0.05) = 0.5
      {{0.99874922f, 0, 0.05f}, 0.0f, 1},     // a hard terminator
  };
  for (const Row &r : rows) {
    N = r.normal;
    s.set("shadow blend", r.blend);
    s.refresh();
    expect_colour(paint(s), mixed(r.lit), "terminator", 1e-4f);
  }
  // The point light's direction is taken from the shaded point.
  N = KtVector{0, 0, 1};
  // From here the bulb lies along -x, square to the normal, so its cosine is 0 and its half of the
  // weight is lost. The sun's direction does not depend on the point and keeps its 0.5.
  P = KtPoint{5, 0, 5};
  s.set("shadow blend", 0.1f);
  s.refresh();
  expect_colour(paint(s), mixed(0.5f), "beside the point light, lit by the sun only");
}

TEST_F(Shadows, TheClampDropsWeakContributions) {
  Reflectance s;
  KtShader *a = light("distant", 1), *b = light("distant", 1);
  s.set("shadow clamp", 0.5f);
  use(s);
  // The clamp is held against the visibility before weighting, and a value equal to it stays. Held
  // against the weighted 0.25, it would drop both lights.
  g_visible = {{a, 0.4f}, {b, 0.5f}};
  expect_colour(paint(s), mixed(0.25f), "0.4 dropped, 0.5 x 0.5 kept");
}

TEST_F(Shadows, UseNormalLeavesOutLightsShiningAlongIt) {
  Reflectance s;
  Instance t(KI_SHADER_CLASS_TRANSPARENCY, "shadow");
  KtShader *up = light("spot", 1, {0, 0, 0}, {0, 0, 1});
  KtShader *down = light("distant", 1, {0, 0, 5}, {0, 0, 0});
  // Its "to" would aim it along +z just like the spot, so it would be left out too if point lights
  // were tested.
  KtShader *bulb = light("point", 1, {0, 0, -5}, {0, 0, 5});
  for (Instance *i : {static_cast<Instance *>(&s), &t}) i->set("use normal", boolean(true));
  use(s), use(t);
  const auto r = chosen<kinpr::KtShadowLight>(s);
  EXPECT_EQ(r.count(up), 0u) << "a spot aimed up";
  EXPECT_EQ(r.count(down), 1u) << "a distant light aimed down";
  EXPECT_EQ(r.count(bulb), 1u) << "the reflectance never tests a point light";
  const auto w = chosen<kinpr::KtShadowLightWeight>(t);
  EXPECT_EQ(w.count(up), 0u);
  EXPECT_EQ(w.count(down), 1u);
  EXPECT_EQ(w.count(bulb), 1u) << "a point light has no target to test";
  // Without the switch every shadow-casting light counts.
  s.set("use normal", boolean(false));
  use(s);
  EXPECT_EQ(chosen<kinpr::KtShadowLight>(s).size(), 3u);
}

TEST_F(Shadows, IntensitiesThatSumToNothingChooseNoLight) {
  Reflectance s;
  Instance t(KI_SHADER_CLASS_TRANSPARENCY, "shadow");
  ASSERT_EQ(register_without_intensity(), 0u);
  // Both intensities are 0, so there is no sum to divide the weights by.
  KtShader *a = light("distant", 0), *b = light("distant", 0);
  light("np shadows only", 1, {0, 0, 1}, {0, 0, 0}, true, KI_SHADER_CLASS_COLOUR);
  g_visible = {{a, 0}, {b, 0}};
  use(s), use(t);
  EXPECT_EQ(s.uniform(0).ptr, nullptr);
  EXPECT_EQ(t.uniform(0).ptr, nullptr) << "the shader without an intensity is left out too";
  expect_colour(paint(s), kFill, "as with no list");
  EXPECT_EQ(coverage(t), 0.0f);
  // Rebuilding frees the previous list (checked under the leak checker) and picks up changes.
  const _data two = ki::data_float(2);
  KiShaderSetArg(a, "intensity", &two);
  use(s), use(t);
  // The light still at 0 stays in the list with weight 0; only a zero sum empties the list.
  EXPECT_EQ(chosen<kinpr::KtShadowLight>(s).size(), 2u);
  EXPECT_FLOAT_EQ(chosen<kinpr::KtShadowLightWeight>(t).at(a), 1.0f) << "2 of 2";
}

TEST_F(Shadows, TheBackgroundShaderReplacesTheFillColour) {
  Reflectance s;
  KtShader *sun = light("distant", 1);
  Instance bg(KI_SHADER_CLASS_BACKGROUND, "plain");
  if (!bg.shader) GTEST_SKIP() << "no plain background";
  bg.set("colour", colour(0, 1, 0));
  // The value is made as a plain pointer, so its type is changed to mark it as a shader.
  _data shader = ki::data_ptr(bg.shader);
  shader.type = KI_TYPE_SHADER;
  s.set("bg shader", shader);
  use(s);
  g_visible = {{sun, 0.5f}};
  KtShaderGlobals *tg = KiShaderGetGlobals();
  ASSERT_NE(tg, nullptr);
  tg->Pw = &P, tg->N = &N;
  // Black to begin with, so the green in the result, 0.5 x 1 + 0.5 x 0.5 = 0.75, has to come from
  // the background shader.
  tg->Cb = KtColour{0, 0, 0};
  s.shade(*tg);
  expect_colour(tg->Co, {0.5f * 0 + 0.5f * kShadow.r, 0.5f * 1 + 0.5f * kShadow.g, 0.5f * 0 + 0.5f * kShadow.b},
                "half lit over green");
}

}  // namespace
