// "technical": the facing value the scene's lights give a sample, the warm and cool
// tones it blends, the highlight, and the light records the uniforms step copies. The
// Phong term answers a fixed colour; the lights are real light shaders in the scene's
// light list, with stand-ins for the kinds this kernel does not have.

#include <cmath>
#include <cstring>
#include <optional>

#include "ki_fault.hpp"
#include "ki_lighting.h"
#include "ki_shader_frame.hpp"
#include "np_internal.h"
#include "np_shading.h"

namespace {

using namespace nptest;

// A prototype of `name` with only the arguments asked for, of a class of its own so that
// it does not replace a light of this kernel; the records are built from its name and
// arguments alone.
KtStatus register_stand_in(const char *name, bool location, bool to) {
  using namespace ki::shframe;
  static const Param both[] = {
      {.name = "location", .type = KI_TYPE_POINT, .flags = KI_PARAM_TYPE_LOCAL, .def = rgb(0, 0, 0),
       .version = KI_VERSION_RAVD56, .uid = 49},
      {.name = "to", .type = KI_TYPE_POINT, .flags = KI_PARAM_TYPE_LOCAL, .def = rgb(0, 0, -1),
       .version = KI_VERSION_RAVD56, .uid = 50},
      {.name = "intensity", .type = KI_TYPE_FLOAT, .flags = KI_PARAM_TYPE_LOCAL, .def = num(1),
       .version = KI_VERSION_RAVD56, .uid = 51}};
  static const Param to_only[] = {both[1], both[2]};
  static const Param location_only[] = {both[0], both[2]};
  std::span<const Param> params = location && to ? std::span<const Param>(both)
                                  : location    ? std::span<const Param>(location_only)
                                  : to          ? std::span<const Param>(to_only)
                                                : std::span<const Param>(both).subspan(2);
  return register_shader({.name = name, .class_id = KI_SHADER_CLASS_COLOUR, .version = KI_VERSION_RAVD56,
                          .params = params});
}

std::vector<const kinpr::KtTechnicalLight *> records(const Instance &s) {
  std::vector<const kinpr::KtTechnicalLight *> out;
  for (auto *r = static_cast<const kinpr::KtTechnicalLight *>(s.uniform(0).ptr); r; r = r->next) out.push_back(r);
  return out;
}

// Default arguments.
constexpr KtColour kCoolColour{0, 0, 0.45f}, kWarmColour{0.35f, 0.35f, 0};
constexpr KtFloat kCoolFactor = 0.25f, kWarmFactor = 0.5f, kDiffuse = 0.75f, kSpecular = 0.5f;

// What a sample of colour `c` becomes at facing value f under highlight `p`.
KtColour toned(KtColour c, KtFloat f, KtColour p) {
  const KtFloat h = (1 - f) / 2;
  const auto one = [&](KtFloat s, KtFloat cool, KtFloat warm, KtFloat hl) {
    const KtFloat K = kDiffuse * s;
    return (K * kCoolFactor + cool) * h + (K * kWarmFactor + warm) * (1 - h) + hl * kSpecular;
  };
  return {one(c.r, kCoolColour.r, kWarmColour.r, p.r), one(c.g, kCoolColour.g, kWarmColour.g, p.g),
          one(c.b, kCoolColour.b, kWarmColour.b, p.b)};
}

// The lighting starts once the test's lights are in the list and stops before the list
// changes again.
class Technical : public NprTest {
 protected:
  std::optional<FixedLighting> lighting;
  std::vector<KtShader *> lights;
  KtShaderReference list = nullptr;
  KtShaderGlobals *g = nullptr;
  KtPoint P{0, 0, 0};
  KtVector N{0, 0, 1};

  void SetUp() override {
    NprTest::SetUp();
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    g->Pw = &P, g->N = &N;
    FixedLighting::phong = KtColour{0, 0, 0};
  }
  void TearDown() override {
    lighting.reset();
    KiLightListSet(nullptr);
    if (list) KiShaderReferenceDestroy(list, 0);
    for (KtShader *l : lights) KiShaderDestroy(l);
    g->Pw = nullptr, g->N = nullptr;
    NprTest::TearDown();
  }
  // A light of `kind` at `from`, aimed at `to`, added to the scene's light list.
  KtShader *light(const char *kind, KtPoint from, KtPoint to = {0, 0, 0}) {
    lighting.reset();
    KtShader *l = KiShaderCreate(KI_SHADER_CLASS_LIGHT, kind);
    EXPECT_NE(l, nullptr) << kind;
    if (!l) return nullptr;
    lights.push_back(l);
    const _data f = triple(KI_TYPE_POINT, from.x, from.y, from.z), t = triple(KI_TYPE_POINT, to.x, to.y, to.z);
    KiShaderSetArg(l, "location", &f);
    if (std::strcmp(kind, "spot") == 0 || std::strcmp(kind, "distant") == 0) KiShaderSetArg(l, "to", &t);
    KtShaderReference node = KiShaderReferenceCreate(l);
    list = list ? KiShaderReferenceAppend(list, node) : node;
    EXPECT_EQ(KiLightListSet(list), 0u);
    return l;
  }
  void clear_lights() {
    lighting.reset();
    KiLightListSet(nullptr);
    if (list) KiShaderReferenceDestroy(list, 0);
    list = nullptr;
    for (KtShader *l : lights) KiShaderDestroy(l);
    lights.clear();
  }
  KtColour shade(Instance &s, KtColour surface) {
    if (!lighting) lighting.emplace();
    g->Co = surface;
    s.shade(*g);
    return g->Co;
  }
};

struct Reflectance : Instance {
  Reflectance() : Instance(KI_SHADER_CLASS_REFLECTANCE, "technical") {}
};

TEST_F(Technical, TheLightsSetTheFacingValueBetweenCoolAndWarm) {
  struct Light {
    const char *kind;
    KtPoint from, to;
  };
  struct Row {
    const char *what;
    std::vector<Light> lights;
    KtFloat f;
  };
  const KtFloat s60 = std::sqrt(0.75f) * 5;
  const Row rows[] = {
      {"no light list", {}, 0},
      {"only kinds that do not count", {{"ambient", {0, 0, 5}, {0, 0, 0}}, {"eye", {0, 0, 5}, {0, 0, 0}}}, 0},
      {"one point along the normal", {{"point", {0, 0, 5}, {}}}, 1},
      {"two points along the normal, clamped", {{"point", {0, 0, 5}, {}}, {"point", {0, 0, 9}, {}}}, 1},
      {"one point straight behind", {{"point", {0, 0, -5}, {}}}, -1},
      {"one point at 60 degrees", {{"point", {s60, 0, 2.5f}, {}}}, 0.5f},
      {"a spot aimed at the sample", {{"spot", {0, 0, 5}, {0, 0, 0}}}, 1},
      {"a spot aimed away from the sample", {{"spot", {0, 0, 5}, {0, 0, 10}}}, -1},
      {"a distant light across the sample's ray", {{"distant", {0, 0, 5}, {1, 0, 5}}}, 0},
      {"a distant light aimed at its own position counts as a point", {{"distant", {0, 0, 5}, {0, 0, 5}}}, 1},
      {"a point at the sample adds nothing", {{"point", {0, 0, 0}, {}}, {"point", {s60, 0, 2.5f}, {}}}, 0.5f},
  };
  FixedLighting::phong = KtColour{0.2f, 0.4f, 0.6f};
  const KtColour surface{0.4f, 0.6f, 0.8f};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    clear_lights();
    for (const Light &l : r.lights) light(l.kind, l.from, l.to);
    Reflectance s;
    s.refresh();
    const KtColour got = shade(s, surface);
    expect_colour(got, toned(surface, r.f, FixedLighting::phong), r.what);
    EXPECT_TRUE(std::isfinite(got.r) && std::isfinite(got.g) && std::isfinite(got.b));
  }
  ASSERT_FALSE(FixedLighting::powers.empty());
  EXPECT_DOUBLE_EQ(FixedLighting::powers.back(), 10.0) << "the exponent goes to the Phong term";
}

TEST_F(Technical, ABlackSurfaceShadesFromTheCoolToTheWarmColour) {
  Reflectance s;
  light("point", {0, 0, -5});
  s.refresh();
  expect_colour(shade(s, {0, 0, 0}), kCoolColour, "facing away");
  clear_lights();
  light("point", {0, 0, 5});
  s.refresh();
  expect_colour(shade(s, {0, 0, 0}), kWarmColour, "facing the light");
  // The highlight is added on top, weighed by "specular factor".
  FixedLighting::phong = KtColour{1, 0.5f, 0.25f};
  s.set("specular factor", 0.2f);
  s.refresh();
  expect_colour(shade(s, {0, 0, 0}), {0.35f + 0.2f, 0.35f + 0.1f, 0.05f}, "with the highlight");
}

TEST_F(Technical, TheUniformsStepCopiesDiffuseFactorAndTheLightsOfTheMoment) {
  Reflectance s;
  const auto kd = [&] {
    _data v = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(s.shader, "reflectance kd", &v), 0u);
    return v.value.flt;
  };
  EXPECT_EQ(s.uniform(0).ptr, nullptr) << "no records before a uniforms step";
  s.refresh();
  EXPECT_FLOAT_EQ(kd(), 0.75f);
  s.set("diffuse factor", 0.3f);
  s.refresh();
  EXPECT_FLOAT_EQ(kd(), 0.3f);

  light("point", {1, 2, 3});
  light("spot", {0, 0, 4}, {0, 3, 0});
  light("ambient", {0, 0, 4});
  s.refresh();
  const auto r = records(s);
  ASSERT_EQ(r.size(), 2u);
  // The newest record first: the list's order reversed.
  EXPECT_EQ(r[0]->position[2], 4.0f);
  EXPECT_FLOAT_EQ(r[0]->direction[0], 0.0f);
  EXPECT_FLOAT_EQ(r[0]->direction[1], 0.6f);
  EXPECT_FLOAT_EQ(r[0]->direction[2], -0.8f);
  EXPECT_EQ(r[1]->position[0], 1.0f);
  EXPECT_EQ(r[1]->position[1], 2.0f);
  EXPECT_EQ(r[1]->direction[0], 0.0f);
  EXPECT_EQ(r[1]->direction[1], 0.0f);
  EXPECT_EQ(r[1]->direction[2], 0.0f);
  // The next step forgets lights that left the list.
  clear_lights();
  s.refresh();
  EXPECT_EQ(s.uniform(0).ptr, nullptr);
}

TEST_F(Technical, OnlyReadablePointSpotAndDistantLightsMakeRecords) {
  // Of these only the "distant" stand-in can be read whole: "point" has no position,
  // "spot" no target, and "projector" and "goniometric" are kinds that do not count.
  struct StandIn {
    const char *name;
    bool location, to;
  } stand_ins[] = {{"point", false, true}, {"spot", true, false}, {"distant", true, true},
                   {"projector", true, true}, {"goniometric", true, true}};
  std::vector<KtShader *> made;
  KtShaderReference refs = nullptr;
  for (const StandIn &s : stand_ins) {
    ASSERT_EQ(register_stand_in(s.name, s.location, s.to), 0u) << s.name;
    KtShader *l = KiShaderCreate(KI_SHADER_CLASS_COLOUR, s.name);
    ASSERT_NE(l, nullptr) << s.name;
    made.push_back(l);
    const _data at = triple(KI_TYPE_POINT, 0, 0, 5), to = triple(KI_TYPE_POINT, 0, 0, 1);
    KiShaderSetArg(l, "location", &at);
    KiShaderSetArg(l, "to", &to);
    KtShaderReference node = KiShaderReferenceCreate(l);
    refs = refs ? KiShaderReferenceAppend(refs, node) : node;
  }
  kinpr::KtTechnicalLight *r = kinpr::technical_lights(refs);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->next, nullptr) << "one record";
  EXPECT_EQ(r->position[2], 5.0f);
  EXPECT_EQ(r->direction[2], -1.0f);
  kinpr::clean_up_lights(r);
  EXPECT_EQ(kinpr::technical_lights(nullptr), nullptr);
  KiShaderReferenceDestroy(refs, 0);
  for (KtShader *l : made) KiShaderDestroy(l);
}

TEST_F(Technical, ARecordThatCannotBeAllocatedLeavesItsLightOut) {
  light("point", {0, 0, 5});
  light("point", {0, 0, -5});
  Reflectance s;
  std::size_t fewer = 0;
  const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    s.refresh();
    const std::size_t n = records(s).size();
    if (ki::fault::injected(ki::fault::Site::allocate) > 0) {
      EXPECT_EQ(n, 1u);
      fewer += n == 1;
    } else {
      EXPECT_EQ(n, 2u);
    }
  });
  EXPECT_EQ(runs, 2u);
  EXPECT_EQ(fewer, 2u);
}

}  // namespace
