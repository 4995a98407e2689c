// Reflectance terms: the built-in classes made at start, the values of the public
// terms over light samples, the exponent hints, the shadow term, the Schlick term's
// change of the samples, total internal reflection in the solid Fresnel term, the two
// engine variants, the translucent and ambient terms and the per-thread data.

#include <cmath>

#include "ki_fault.hpp"
#include "lights_test.h"
#include "reflectance/si_reflectance.h"

namespace {

using namespace lighttest;

/* ---- a beam: one sample from a fixed direction, shadowed by a fixed transmission ------------ */

struct Beam {
  KtVector direction;
  KtFloat transmission;
  KtNat32 dropped;  // no sample at all
};
// beam() copies a Beam bytewise into the light's private_words and beam_of() copies it back, so a
// Beam that outgrew that array would overwrite the fields behind it. The check stops this at
// compile time.
static_assert(sizeof(Beam) <= sizeof(KtGenericLight::private_words));

// The bytes are copied out instead of casting the array, as private_words is not declared as a
// Beam. A change to the returned value does not reach the light.
Beam beam_of(const KtGenericLight *light) {
  Beam b;
  std::memcpy(&b, light->private_words, sizeof b);
  return b;
}

// The create-context method of every beam. The call is counted before the dropped case is decided,
// so probe().creates also counts lights that give no sample.
KtStatus beam_context(KtGenericLight *light, KtLightContext **context) {
  ++probe().creates;
  const Beam b = beam_of(light);
  // A null context together with status 0 means "no light here", which is not a failure; the terms
  // still have to return 0 for such a point.
  if (b.dropped) {
    *context = nullptr;
    return 0;
  }
  KtLightContext *ctx = *context;
  KtLightSample *s = ctx->samples;
  s->colour = light->colour;
  s->direction = b.direction;
  // The distance, its square and its inverse agree with each other only because the distance is 1;
  // a beam with another distance would need three different values.
  s->distance = s->distance2 = s->inverse_distance = 1.0f;
  // The cosine is taken with the context's normal and is not clamped. Light along (0, 0, -1) on
  // normal +z gives -1, and the translucent test reads this sign to tell for which side a sample
  // was lit.
  s->cosine = ctx->normal.x * b.direction.x + ctx->normal.y * b.direction.y + ctx->normal.z * b.direction.z;
  return 0;
}

// A partial transmission such as 0.2 still counts as visible; only 0 or less hides the light. The
// sample's colour is left alone, so shadowed and unshadowed light can still be compared.
KtStatus beam_shadow(KtGenericLight *light, KtLightContext *, KtLightSample *s, KtBoolean *visible) {
  s->transmission = beam_of(light).transmission;
  *visible = s->transmission > 0.0f;
  return 0;
}

// Runs as the load entry of the "beam" class, on the light record itself. The methods are
// installed per light, next to the private words that they read.
KtStatus beam_load(void *data) {
  auto *light = static_cast<KtGenericLight *>(data);
  KiLightSetMethod(light, KI_LIGHT_METHOD_CREATE_CONTEXT, ki::as_func(beam_context));
  KiLightSetMethod(light, KI_LIGHT_METHOD_SOFT_SHADOW, ki::as_func(beam_shadow));
  return 0;
}

constexpr KtColour kWhite{1, 1, 1};
constexpr KtColour kBlack{0, 0, 0};
// Three different channels, so that a swapped or dropped channel shows. All three are exact in
// binary, as are their products with powers of two.
constexpr KtColour kC{1.0f, 0.5f, 0.25f};
// It has unit length, since 0.36 + 0.64 = 1, so its z component is directly the cosine with the
// normal +z.
const KtVector kSlanted{0, 0.6f, 0.8f};  // the usual light direction: cosine 0.8

// The tolerance is absolute and applies to each channel alone, so it is relatively wider for small
// expected values.
void expect_near(const KtColour &got, const KtColour &want, double tolerance = 1e-5) {
  EXPECT_NEAR(got.r, want.r, tolerance);
  EXPECT_NEAR(got.g, want.g, tolerance);
  EXPECT_NEAR(got.b, want.b, tolerance);
}

// The product is formed in double and narrowed once, which keeps the expected values as close as a
// KtFloat allows.
KtColour times(const KtColour &c, double f) {
  return KtColour{static_cast<KtFloat>(c.r * f), static_cast<KtFloat>(c.g * f), static_cast<KtFloat>(c.b * f)};
}

// A point on the plane z = 0 with normal +z, seen from straight above, lit by beams.
class TermTest : public LightsTest {
 protected:
  // The globals of the thread that runs the test. A worker has its own and must fetch them itself,
  // as the last test does.
  KtShaderGlobals *g = nullptr;
  // True between a successful KiLightShadingInitialise and its Terminate. light_with() and
  // TearDown() read it so that each start gets its matching end.
  bool lit = false;

  void SetUp() override {
    LightsTest::SetUp();
    ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_LIGHT, "beam", nullptr, {},
                                  {{KI_SHADER_ENTRY_LOAD, ki::as_func(beam_load)}}));
    KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_LIGHT, "beam");
    // Every beam is a positional light of the point family. The shadow test relies on this when it
    // passes KI_LIGHT_MASK_EXTENDED to leave all beams out.
    KtNat32 words[3] = {KI_LIGHT_KIND_POSITIONAL, KI_LIGHT_FAMILY_POINT, KI_LIGHT_TRANSFER_GENERIC};
    const _data v = ki::data_ptr(words);
    // The argument goes on the prototype, before any test creates a beam from it.
    ASSERT_EQ(KiShaderPrototypeSetArg(p, "KSD:light data", nullptr, &v), 0u);
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
  }
  void TearDown() override {
    // Light shading ends before the base fixture takes down what it was built on.
    if (lit) KiLightShadingTerminate();
    LightsTest::TearDown();
  }
  // Makes a light with its Beam in the private words. The direction points from the surface
  // towards the light; it is not normalised here, so callers pass unit vectors. The beam lights
  // nothing until light_with() puts it in the list.
  KtShader *beam(KtColour colour, KtVector direction, KtFloat transmission = 1.0f, bool dropped = false) {
    KtShader *s = make_light("beam", colour, 1.0f);
    KtGenericLight *light = light_of(s);
    const Beam b{direction, transmission, dropped ? 1u : 0u};
    std::memcpy(light->private_words, &b, sizeof b);
    light->shadows = 1;
    return s;
  }
  // Lights the point with the beams as the light list.
  void light_with(std::initializer_list<KtShader *> beams) {
    // Ends the shading of an earlier call before the list changes, so one test may call this many
    // times, as the shadow test does for each of its cases.
    if (lit) KiLightShadingTerminate();
    ASSERT_EQ(KiLightListSet(hold(list_of(beams))), 0u);
    ASSERT_EQ(KiLightShadingInitialise(0, nullptr), 0u);
    // Reached only when both calls above gave 0, because ASSERT_EQ returns from this helper. The
    // test that called it goes on even then.
    lit = true;
    next_point();
  }
  // Starts a fresh point. The samples of the last one are dropped first, since terms at the same
  // point reuse them, and everything a case may have changed is set back: the normal, the solid
  // flag and both exponent hints.
  void next_point() {
    KiShadingTerminateLights();
    normal = KtVector{0, 0, 1};
    at_point(KtPoint{0, 0, 0}, &normal);
    // The ray goes straight down, so the view vector V = -unitI is +z and equals the normal. The
    // expected values in this file are worked out for that.
    g->unitI = KtVector{0, 0, -1};
    g->inside_solid = 0;
    g->specular_power = g->phong_power = 0;
  }
  // Puts a group list in force. ks_si_setup_ligrp comes after the list is set because it chooses
  // the engine variant from it; a changed list alone leaves the variant as it was.
  void use_groups(KtLightGroupReference list) {
    ASSERT_EQ(KiLightGroupListSet(list), 0u);
    KiLightShadingThreadEnd();
    ASSERT_EQ(KiLightShadingThreadBegin(nullptr), 0u);
    ks_si_setup_ligrp(shadetest::context());
    next_point();
  }
};

/* ---- the built-in classes ---------------------------------------------------------------------------- */

TEST_F(LightsTest, TheBuiltInClassesAreMadeAtStart) {
  // Takes the contribution method of class 11 as the reference for the loop below, where ids 11
  // and 12 must share it.
  const auto always = ki::as_func(KiReflectanceClassGetMethod(KiReflectanceClassFindById(11), 6));
  // If the two contribution methods were the same, the comparison in the loop could not tell the
  // ids from 11 up from the ones below.
  EXPECT_NE(always, ki::as_func(ks_si_default_group_contribution));
  for (KtNat32 id = 0; id < KI_REFLCLASS_BUILT_IN; ++id) {
    SCOPED_TRACE(id);
    KtReflectanceClass *r = ks_si_reflection_class(shadetest::context(), id);
    if (id == 9 || id == 10) {
      EXPECT_EQ(r, nullptr) << "left to the module that owns it";
      continue;
    }
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r->methods[KI_REFLCLASS_METHOD_TERM], nullptr);
    EXPECT_EQ(r->methods[KI_REFLCLASS_METHOD_CONTRIBUTION],
              id >= 11 ? always : ki::as_func(ks_si_default_group_contribution));
  }
  EXPECT_EQ(KiReflectanceClassGetMethod(KiReflectanceClassFindById(12), KI_REFLCLASS_METHOD_TERM),
            KiReflectanceClassGetMethod(KiReflectanceClassFindById(0), KI_REFLCLASS_METHOD_TERM))
      << "the translucent term is the diffuse one";
}

TEST_F(LightsTest, AFailedCreationLeavesNoneOfTheClassesItMade) {
  SiContext *c = shadetest::context();
  // The ids from 0 to 12 without 9 and 10, which makes 11 classes.
  const KtNat32 made[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 12};
  auto present = [&] {
    int n = 0;
    for (KtNat32 id : made) n += ks_si_reflection_class(c, id) != nullptr;
    return n;
  };
  // The classes made at start are removed first, so that every creation below begins with none and
  // present() counts only what that creation left.
  ASSERT_EQ(ks_si_term_reflection_terms(c), 0u);
  EXPECT_EQ(present(), 0);
  // Each run lets a later allocation fail. With 11 classes and one record each, a failure at the
  // fifth record comes after four classes exist, and all four must be gone again when the call
  // returns.
  const std::uint64_t runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    const KtStatus s = ks_si_init_reflection_terms(c);
    if (ki::fault::injected(ki::fault::Site::allocate)) {
      EXPECT_EQ(s, 0x40000006u);
      EXPECT_EQ(present(), 0);
    } else {
      EXPECT_EQ(s, 0u);
      EXPECT_EQ(present(), 11);
      // The successful run has to clean up as well, since the part below starts again from no
      // classes.
      ks_si_term_reflection_terms(c);
    }
  });
  EXPECT_EQ(runs, 11u) << "one record per class";
  // An id someone else took stops the creation; what came before it goes, the other's stays.
  KtReflectanceClass *other = KiReflectanceClassCreate(4);
  ASSERT_NE(other, nullptr);
  kitest::DiagnosticCapture capture;
  EXPECT_EQ(ks_si_init_reflection_terms(c), 0x40000006u);
  EXPECT_TRUE(capture.has(KI_DIAG_REFLCLASS_TAKEN));
  // The one class left is the record made here for id 4; the classes created before the clash were
  // taken back.
  EXPECT_EQ(present(), 1);
  EXPECT_EQ(KiReflectanceClassFindById(4), other);
  KiReflectanceClassDestroy(other);
  // Leaves the built-in classes in place again, as they were when the test began.
  EXPECT_EQ(ks_si_init_reflection_terms(c), 0u);
}

// Each creation makes one record: an id taken beforehand stops the creation after as
// many records as classes come before it.
TEST_F(LightsTest, TheClassesAreMadeInTheirOrder) {
  SiContext *c = shadetest::context();
  // The order of creation, which is not the order of the ids: 5 and 6 come early, then 4, 3 and 2
  // in falling order.
  const KtNat32 order[] = {0, 1, 5, 6, 4, 3, 2, 7, 8, 11, 12};
  ASSERT_EQ(ks_si_term_reflection_terms(c), 0u);
  std::vector<std::uint64_t> records;
  for (KtNat32 id : order) {
    KtReflectanceClass *taken = KiReflectanceClassCreate(id);
    ASSERT_NE(taken, nullptr);
    // The failure is set for a call number far out of reach, so nothing fails and the site merely
    // counts its allocations.
    ki::fault::arm(ki::fault::Site::allocate, 1ull << 40);
    EXPECT_EQ(ks_si_init_reflection_terms(c), 0x40000006u);
    // The count is read while the site is still armed.
    records.push_back(ki::fault::calls(ki::fault::Site::allocate));
    ki::fault::disarm(ki::fault::Site::allocate);
    // The id is freed before the next round; otherwise that round would stop at this clash when it
    // comes earlier in the order.
    KiReflectanceClassDestroy(taken);
  }
  // Only differences from the first round are compared, so allocations that every round makes drop
  // out. Id 5 stands third in the order, so taking it must cost two records more than taking id 0.
  for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i] - records[0], i) << order[i];
  EXPECT_EQ(ks_si_init_reflection_terms(c), 0u);
}

TEST_F(LightsTest, TheTermsAnswerByTheirCallBackIds) {
  // The functions have different signatures, so they are compared as plain KtFunc values; none is
  // called through the table.
  const struct {
    KtNat32 id;
    KtFunc f;
  } ids[] = {
      {0x50471, ki::as_func(KiTranslucentTerm)},        {0x50472, ki::as_func(KiShadowTerm)},
      {0x50473, ki::as_func(KiSpecularTermWithNormal)}, {0x50474, ki::as_func(KiDiffuseTermWithNormal)},
      {0x50475, ki::as_func(KiFresnelReflectCoeff)},    {0x50476, ki::as_func(KiSpecularDiffuseSchlickTerm)},
      {0x50477, ki::as_func(KiMicroFacetSchlick)},      {0x50478, ki::as_func(KiSpecularSolidFresnelTerm)},
      {0x50479, ki::as_func(KiSpecularFresnelTerm)},    {0x5047A, ki::as_func(KiSpecularSolidTerm)},
      {0x5047B, ki::as_func(KiSpecularTerm)},           {0x5047C, ki::as_func(KiPhongTerm)},
      {0x5047D, ki::as_func(KiDiffuseTerm)},            {0x5047E, ki::as_func(KiAmbientTerm)},
      {0x50483, ki::as_func(KiFresnelSolidReflect)},    {0x50484, ki::as_func(KiFresnelReflect)},
      {0x50683, ki::as_func(KiGenericReflectanceTerm)}, {0x506C9, ki::as_func(KiSpecularFresnelScatter)},
      {0x506CA, ki::as_func(KiSpecularScatter)},        {0x506CB, ki::as_func(KiDiffuseScatter)},
      {0x506D3, ki::as_func(KsSpecularScatterIntegral)}, {0x506D6, ki::as_func(KiSpecularSolidFresnelScatter)},
      {0x506D7, ki::as_func(KiSpecularSolidScatter)},
  };
  for (const auto &e : ids) EXPECT_EQ(KiCallBackGet(e.id), e.f) << std::hex << e.id;
}

/* ---- values --------------------------------------------------------------------------------------------- */

TEST_F(TermTest, TheTermsGiveTheirFormulaValues) {
  light_with({beam(kC, kSlanted)});
  // With V = N = +z and L = (0, 0.6, 0.8): the half vector H = (0, 0.3162, 0.9487), and
  // the unnormalised one (0, 0.6, 1.8).
  const KtColour n15{1.5f, 1.5f, 1.5f}, k0{0, 0, 0};
  const KtVector side{0, 1, 0}, below{0, -1, 0};
  // Each factor multiplies the light colour. With H' = (0, 0.6, 1.8), |H'|^2 = 3.6 and N.H = 1.8 /
  // 1.8974 = 0.9487, whose square is 0.9. Exponent 10 therefore gives 0.9^5 = 0.59049 and exponent
  // 20 gives 0.9^10 = 0.3487. Phong mirrors V onto itself, so R.L = 0.8 and 0.8^10 = 0.1074.
  struct Case {
    const char *what;
    std::function<KtStatus(KtColour *)> term;
    // For the Schlick case, t^2 = 0.9 and r = 0.5 give q = -0.75 * 0.9 + 1 = 0.325. Then 0.5 *
    // 0.9487 / (0.1056 * pi) * 0.125 = 0.1787. The factor 0.04 is ((1.5 - 1) / (1.5 + 1))^2.
    double factor;
  } cases[] = {
      {"diffuse: N.L", [](KtColour *o) { return KiDiffuseTerm(o); }, 0.8},
      {"specular 10: (1.8 / |H'|)^10", [](KtColour *o) { return KiSpecularTerm(o, 10.0); }, 0.59049},
      {"Phong 10: (R.L)^10", [](KtColour *o) { return KiPhongTerm(o, 10.0); }, 0.1073741824},
      {"diffuse with normal +y", [&](KtColour *o) { return KiDiffuseTermWithNormal(o, &side); }, 0.6},
      {"diffuse with normal -y, negative too", [&](KtColour *o) { return KiDiffuseTermWithNormal(o, &below); }, -0.6},
      {"specular with normal +y", [&](KtColour *o) { return KiSpecularTermWithNormal(o, 10.0, &side); }, 1e-5},
      {"specular with normal -y: facing away", [&](KtColour *o) { return KiSpecularTermWithNormal(o, 10.0, &below); },
       0.0},
      {"solid 20: (N.H)^20", [](KtColour *o) { return KiSpecularSolidTerm(o, 1.5, 20.0); }, 0.3486784401},
      {"solid Fresnel 20: (N.H)^20 F", [](KtColour *o) { return KiSpecularSolidFresnelTerm(o, 1.5, 20.0); },
       0.3486784401 * 0.0401894123},
      {"conductor Fresnel, k = 0", [&](KtColour *o) { return KiSpecularFresnelTerm(o, &n15, &k0, 20.0); },
       0.3486784401 * 0.0401894123},
      {"Schlick, roughness 0.5, matched impedance",
       [](KtColour *o) { return KiSpecularDiffuseSchlickTerm(o, 1.5, 376.7 / 1.5, 0.5, nullptr, nullptr); },
       0.178683593 * 0.04},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Needed before each case, since the Schlick term changes the samples and a case that followed
    // at the same point would see them changed.
    next_point();
    // A value that no term gives, so a term that added to the output or left it unwritten would
    // fail.
    KtColour out{-9, -9, -9};
    EXPECT_EQ(c.term(&out), 0u);
    expect_near(out, times(kC, c.factor), 1e-5);
  }
  // Inside a solid the solid terms take the refraction half vector of -L and V.
  next_point();
  // Set after next_point(), which clears the flag.
  g->inside_solid = 1;
  KtColour out{};
  EXPECT_EQ(KiSpecularSolidTerm(&out, 1.5, 20.0), 0u);
  EXPECT_EQ(out, kBlack) << "V.(-L) = -0.8 is below 1/1.5: no light passes";
}

TEST_F(TermTest, DroppedSamplesGiveBlackAndTheShadowTermWhite) {
  // Both beams are dropped, so the point has lights but no samples. The outputs start at -1 to
  // show that black and white are really written.
  light_with({beam(kC, kSlanted, 1.0f, true), beam(kWhite, KtVector{0, 0, 1}, 1.0f, true)});
  KtColour d{-1, -1, -1}, s{-1, -1, -1}, w{-1, -1, -1};
  EXPECT_EQ(KiDiffuseTerm(&d), 0u);
  EXPECT_EQ(KiSpecularTerm(&s, 10.0), 0u);
  EXPECT_EQ(KiShadowTerm(&w, 2, 0.0f, KI_LIGHT_MASK_ALL), 0u);
  EXPECT_EQ(d, kBlack);
  EXPECT_EQ(s, kBlack);
  EXPECT_EQ(w, kWhite);
}

TEST_F(TermTest, TheExponentHintServesTheFirstContributingSampleOnly) {
  // Two samples from one direction, red and green.
  light_with({beam(KtColour{1, 0, 0}, kSlanted), beam(KtColour{0, 1, 0}, kSlanted)});
  // b is N.H for the specular term and d is R.L for Phong. Exponent 8 gives 0.9^4 = 0.6561 and
  // 0.8^8 = 0.1678, exponent 10 gives 0.5905 and 0.1074, far enough apart to tell which exponent a
  // sample got.
  const double b = 1.8 / std::sqrt(3.6), d = 0.8;
  struct Case {
    const char *what;
    // A pointer to the member, so that one loop serves both hints.
    KtFloat KtShaderGlobals::*hint;
    std::function<KtStatus(KtColour *)> term;
    double first, second;
  } cases[] = {
      {"specular", &KtShaderGlobals::specular_power, [](KtColour *o) { return KiSpecularTerm(o, 10.0); },
       std::pow(b, 8), std::pow(b, 10)},
      {"Phong", &KtShaderGlobals::phong_power, [](KtColour *o) { return KiPhongTerm(o, 10.0); }, std::pow(d, 8),
       std::pow(d, 10)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    next_point();
    // Lit before the term, to tell which sample the term meets first.
    ASSERT_EQ(KiShadingInitialiseLightsFromLightGroup(fallback(), KI_LIGHT_MASK_ALL), 0u);
    ASSERT_NE(fallback()->list_a, nullptr);
    // The sample after list_a is the first one the term meets. The order of the two lights is read
    // here rather than assumed, and the expected channels follow it.
    const bool red_first = fallback()->list_a->next->colour.r == 1.0f;
    // The hint is set after next_point(), which would clear it. It stands in for the exponent 10
    // that the term is called with.
    g->*c.hint = 8;
    KtColour out{};
    EXPECT_EQ(c.term(&out), 0u);
    // The braces of KtColour do not allow narrowing from double, hence the explicit conversion.
    const auto f = [](double v) { return static_cast<KtFloat>(v); };
    expect_near(out, red_first ? KtColour{f(c.first), f(c.second), 0} : KtColour{f(c.second), f(c.first), 0});
    // The first contributing sample uses the hint up; a hint left standing would change the
    // exponent of the next term.
    EXPECT_EQ(g->*c.hint, 0.0f);
  }
}

TEST_F(TermTest, TheShadowTermComparesShadowedWithUnshadowedLight) {
  // The result is shadowed light over unshadowed light, so the colour kC cancels and 0.5 comes out
  // grey. The minimum is a floor and does not rescale: with 0.3, a ratio of 0.2 becomes 0.3 and
  // 0.5 stays 0.5. Without any light, mode 2 gives white and mode 1 gives the minimum.
  struct Case {
    const char *what;
    KtInt32 mode;
    KtFloat minimum;
    KtBitfield kinds;
    KtFloat transmission;
    bool dropped;
    KtColour want;
  } cases[] = {
      {"full shadow, minimum 0.3", 1, 0.3f, KI_LIGHT_MASK_ALL, 0.0f, false, {0.3f, 0.3f, 0.3f}},
      {"ratio 0.2, minimum 0.3", 1, 0.3f, KI_LIGHT_MASK_ALL, 0.2f, false, {0.3f, 0.3f, 0.3f}},
      {"ratio 0.5, minimum 0.3", 1, 0.3f, KI_LIGHT_MASK_ALL, 0.5f, false, {0.5f, 0.5f, 0.5f}},
      {"ratio 0.2, no minimum", 1, 0.0f, KI_LIGHT_MASK_ALL, 0.2f, false, {0.2f, 0.2f, 0.2f}},
      {"full shadow, no minimum", 1, 0.0f, KI_LIGHT_MASK_ALL, 0.0f, false, kBlack},
      {"unshadowed", 1, 0.3f, KI_LIGHT_MASK_ALL, 1.0f, false, kWhite},
      {"no light, mode 2", 2, 0.0f, KI_LIGHT_MASK_ALL, 1.0f, true, kWhite},
      {"no light, mode 1", 1, 0.0f, KI_LIGHT_MASK_ALL, 1.0f, true, kBlack},
      {"kinds without positional lights, mode 2", 2, 0.0f, KI_LIGHT_MASK_EXTENDED, 0.0f, false, kWhite},
      {"kinds without positional lights, minimum 0.3", 1, 0.3f, KI_LIGHT_MASK_EXTENDED, 0.0f, false,
       {0.3f, 0.3f, 0.3f}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    light_with({beam(kC, kSlanted, c.transmission, c.dropped)});
    KtColour out{-1, -1, -1};
    EXPECT_EQ(KiShadowTerm(&out, c.mode, c.minimum, c.kinds), 0u);
    expect_near(out, c.want);
  }
  // Mode 0 lights nothing.
  const int creates = probe().creates;
  KtColour out{};
  EXPECT_EQ(KiShadowTerm(&out, 0, 0.3f, KI_LIGHT_MASK_ALL), 0u);
  EXPECT_EQ(out, kWhite);
  // The counter moves in beam_context(), so an equal count shows that no beam was asked for a
  // sample.
  EXPECT_EQ(probe().creates, creates);
  // Without a light list of its own (the module's eye light alone) the point is unshadowed.
  KiLightShadingTerminate();
  // Cleared at once, so that TearDown() does not end the shading a second time if one of the
  // checks below returns early.
  lit = false;
  ASSERT_EQ(KiLightListSet(nullptr), 0u);
  define_eye();
  ASSERT_EQ(KiSystemUpdate(), 0u);
  ASSERT_EQ(KiLightShadingInitialise(0, nullptr), 0u);
  lit = true;
  next_point();
  EXPECT_EQ(KiShadowTerm(&out, 1, 0.0f, KI_LIGHT_MASK_ALL), 0u);
  EXPECT_EQ(out, kWhite);
}

TEST_F(TermTest, SchlickChangesTheSamplesThatLaterTermsSee) {
  light_with({beam(kC, kSlanted)});
  KtColour s{};
  EXPECT_EQ(KiSpecularDiffuseSchlickTerm(&s, 1.5, 376.7 / 1.5, 0.5, nullptr, nullptr), 0u);
  // The weight the Schlick term puts on the sample, about 0.00715; it contains no N.L factor,
  // which the diffuse term then adds as 0.8.
  const double w = 0.178683593 * 0.04;
  expect_near(s, times(kC, w));
  KtColour d{};
  EXPECT_EQ(KiDiffuseTerm(&d), 0u) << "the same point: its samples are not lit again";
  expect_near(d, times(kC, 0.8 * w));
  // Without a new point the diffuse term would go on seeing the weighted samples.
  next_point();
  EXPECT_EQ(KiDiffuseTerm(&d), 0u);
  expect_near(d, times(kC, 0.8));  // a new point has new samples
}

TEST_F(TermTest, TheMicrofacetDistributionOfSchlick) {
  const KtVector N{0, 0, 1}, zero{0, 0, 0};
  struct Case {
    // At roughness 0.005 the result is all or nothing: t = 0.995 gives 1 and t = 0.98 gives 0. At
    // 0.5 the formula applies: t = 1 gives q = 0.25 and about 0.318, t = 0.5 gives q = 0.8125 and
    // about 0.0151.
    double t, roughness, want;
  } cases[] = {
      {0.995, 0.005, 1.0},
      {0.5, 0.005, 0.0},
      {0.98, 0.005, 0.0},
      // (r t / (q^2 pi)) r^3 with q = (r^2 - 1) t^2 + 1.
      {1.0, 0.5, 0.5 / (0.0625 * 3.1415927) * 0.125},
      {0.5, 0.5, (0.25 / (0.8125 * 0.8125 * 3.1415927)) * 0.125},
  };
  for (const Case &c : cases) {
    // Built as a unit vector whose z component is t, so N.H is exactly the t of the case.
    const KtVector H{static_cast<KtFloat>(std::sqrt(1 - c.t * c.t)), 0, static_cast<KtFloat>(c.t)};
    EXPECT_NEAR(KiMicroFacetSchlick(&N, &H, &zero, c.roughness), c.want, 1e-6) << c.t << " " << c.roughness;
  }
  EXPECT_EQ(KiMicroFacetSchlick(&N, &N, &N, 0.005), 1.0) << "a degenerate half vector is N";
}

TEST_F(TermTest, TheSolidFresnelTermAddsNothingUnderTotalInternalReflection) {
  // Index 0.5 and light along the surface: the half vector meets -L at 45 degrees,
  // beyond the critical angle of 30 degrees.
  light_with({beam(kC, KtVector{1, 0, 0})});
  KtColour solid{}, fresnel{-1, -1, -1};
  EXPECT_EQ(KiSpecularSolidTerm(&solid, 0.5, 2.0), 0u);
  // N.H is cos 45 degrees, and its square is 0.5. This shows that the sample does count without
  // the Fresnel factor, so the black below comes from that factor alone.
  expect_near(solid, times(kC, 0.5));
  EXPECT_EQ(KiSpecularSolidFresnelTerm(&fresnel, 0.5, 2.0), 0u);
  EXPECT_EQ(fresnel, kBlack);
}

/* ---- the engine ------------------------------------------------------------------------------------------- */

TEST_F(TermTest, TheVariantsOfTheEngine) {
  // Both lights stand straight above, so the cosine is 1 and the diffuse results can be compared
  // exactly.
  KtShader *red = beam(KtColour{1, 0, 0}, KtVector{0, 0, 1});
  KtShader *green = beam(KtColour{0, 1, 0}, KtVector{0, 0, 1});
  light_with({red, green});
  KtLightingOracle *oracle = KsLightingOracleGet(0);
  // With slot 0 empty the diffuse term runs the engine's variant; the oracle that was there goes
  // back at the end.
  ASSERT_EQ(KsLightingOracleSet(0, nullptr), 0u);
  // Without a group list: the default group, its scale not applied.
  _data half = ki::data_float(0.5f);
  ASSERT_EQ(KiLightGroupSetArg(fallback(), 0, &half), 0u);
  // No group list is set at this time, so this picks the variant that leaves the default group's
  // scale of 0.5 unused.
  ks_si_setup_ligrp(shadetest::context());
  KtColour out{};
  EXPECT_EQ(KiDiffuseTerm(&out), 0u);
  EXPECT_EQ(out, (KtColour{1, 1, 0}));
  // With one: every active group, each scaled.
  KtLightGroup *first = group({red}), *second = group({green});
  ASSERT_EQ(KiLightGroupSetArg(second, 0, &half), 0u);
  use_groups(hold_groups({first, second}));
  EXPECT_EQ(KiDiffuseTerm(&out), 0u);
  EXPECT_EQ(out, (KtColour{1, 0.5f, 0}));
  _data zero = ki::data_float(0.0f);
  ASSERT_EQ(KiLightGroupSetArg(second, 0, &zero), 0u);
  next_point();
  EXPECT_EQ(KiDiffuseTerm(&out), 0u);
  EXPECT_EQ(out, (KtColour{1, 0, 0})) << "a group whose scale is 0 is not active";
  // The variant stays until the next image begins.
  ASSERT_EQ(KiLightGroupListSet(nullptr), 0u);
  next_point();
  EXPECT_EQ(KiDiffuseTerm(&out), 0u);
  // The default group still carries the scale 0.5 from the start of the test, and only now does it
  // show.
  EXPECT_EQ(out, (KtColour{0.5f, 0.5f, 0})) << "the groups-only variant scales the default group too";
  ks_si_setup_ligrp(shadetest::context());
  next_point();
  EXPECT_EQ(KiDiffuseTerm(&out), 0u);
  EXPECT_EQ(out, (KtColour{1, 1, 0}));
  KsLightingOracleSet(0, oracle);
}

// Carries what the oracle saw out of the call: the exponent in r and the class id in g.
KtColour g_seen_power{};
// Returns a status and a colour that no built-in term gives, so the test can see that both are
// passed on unchanged. The exponent has to be read here, as the class's data pointer is set for
// the call only; -1 records a null one.
KtStatus probe_oracle(SiContext *, KtReflectanceClass *cls, KtColour *out) {
  const auto *p = static_cast<const KtDouble *>(KiReflectanceClassGetData(cls));
  g_seen_power = KtColour{p ? static_cast<KtFloat>(*p) : -1.0f, static_cast<KtFloat>(cls->id), 0};
  *out = KtColour{7, 7, 7};
  return 0x10;
}

TEST_F(TermTest, ATermHandsItsParametersToTheOracleForTheCallOnly) {
  light_with({beam(kC, kSlanted)});
  KtLightingOracle *own = KsLightingOracleCreate();
  ASSERT_NE(own, nullptr);
  own->function = probe_oracle;
  KtLightingOracle *before = KsLightingOracleGet(1);
  // Slot 1 belongs to class 1, the specular one.
  ASSERT_EQ(KsLightingOracleSet(1, own), 0u);
  KtColour out{};
  EXPECT_EQ(KiSpecularTerm(&out, 12.5), 0x10u) << "the oracle's status";
  EXPECT_EQ(out, (KtColour{7, 7, 7}));
  EXPECT_EQ(g_seen_power, (KtColour{12.5f, 1, 0}));
  EXPECT_EQ(KiReflectanceClassGetData(KiReflectanceClassFindById(1)), nullptr)
      << "no pointer into the finished call is kept";
  // The former oracle goes back before the test's own is destroyed, so the slot never holds a dead
  // record.
  KsLightingOracleSet(1, before);
  KsLightingOracleDestroy(own);
  // The generic term of a class without an oracle slot runs the variant.
  KtReflectanceClass *mine = KiReflectanceClassCreate(13);
  ASSERT_NE(mine, nullptr);
  // Class 13 borrows the diffuse term function, so the generic term has to give the diffuse value
  // 0.8.
  KiReflectanceClassSetMethod(mine, KI_REFLCLASS_METHOD_TERM,
                              KiReflectanceClassGetMethod(KiReflectanceClassFindById(0), KI_REFLCLASS_METHOD_TERM));
  EXPECT_EQ(KiGenericReflectanceTerm(mine, &out), 0u);
  expect_near(out, times(kC, 0.8));
  EXPECT_EQ(KiGenericReflectanceTerm(nullptr, &out), 0x20000012u);
  EXPECT_EQ(KiDiffuseTerm(nullptr), 0x20000012u);
  KiReflectanceClassDestroy(mine);
}

TEST_F(TermTest, TheTranslucentTermLightsTheBackSide) {
  // The light comes from below, with cosine -1 to the front normal. It counts in full only when
  // the normal is turned round for the call.
  light_with({beam(kC, KtVector{0, 0, -1})});
  KtColour out{};
  EXPECT_EQ(KiTranslucentTerm(&out), 0u);
  expect_near(out, kC);  // seen from below the light is straight on
  EXPECT_EQ(*g->N, (KtVector{0, 0, 1}));
  EXPECT_EQ(g->Ng, (KtVector{0, 0, 1}));
  KtLightGroup *group = fallback();
  ASSERT_NE(group->list_a, nullptr);
  EXPECT_FLOAT_EQ(group->list_a->cosine, -1.0f) << "lit again for the front side";
}

TEST_F(TermTest, TheAmbientTermIsTheThreadsAmbientColour) {
  ks_si_light_globals(g)->ambient = KtColour{0.1f, 0.2f, 0.3f};
  KtColour out{};
  EXPECT_EQ(KiAmbientTerm(&out), 0u);
  EXPECT_EQ(out, (KtColour{0.1f, 0.2f, 0.3f}));
  // The stored ambient colour is not changed by this; the term gives black while the source
  // context is pushed, and the pop ends that.
  ASSERT_EQ(KsLightSourceContextPush(4), 0u);
  EXPECT_EQ(KiAmbientTerm(&out), 0u);
  EXPECT_EQ(out, kBlack) << "inside source context 4";
  KsLightSourceContextPop();
}

TEST_F(TermTest, AWorkerEvaluatesTermsWithItsOwnClassesAndOracles) {
  light_with({beam(kC, kSlanted)});
  SiContext *m = shadetest::context();
  const KtFunc farming = m->is_farming;
  // The unary plus turns the lambda into a plain function pointer, which as_func can take.
  m->is_farming = ki::as_func(+[]() -> KtBoolean { return 1; });
  KtLightingOracle *main_oracle = KsLightingOracleGet(0);
  EXPECT_EQ(shadetest::on_worker([&] {
              // The worker begins its own light shading before it asks for its globals. An ASSERT
              // in here leaves only the lambda, not the test.
              ASSERT_EQ(KiLightShadingThreadBegin(nullptr), 0u);
              KtShaderGlobals *wg = KiShaderGetGlobals();
              ASSERT_NE(wg, g);
              KtVector up{0, 0, 1};
              KtPoint p{0, 0, 0};
              KiShadingInitialisePoint(&p, &up);
              // next_point() writes to the main thread's globals, so the worker sets its view
              // direction by itself.
              wg->unitI = KtVector{0, 0, -1};
              EXPECT_NE(KiReflectanceClassFindById(1), ks_si_reflection_class(m, 1)) << "the worker's own record";
              KtColour out{};
              EXPECT_EQ(KiSpecularTerm(&out, 10.0), 0u);
              expect_near(out, times(kC, 0.59049));
              // Emptying the worker's slot leaves it the variant; the main thread keeps its oracle.
              ASSERT_EQ(KsLightingOracleSet(0, nullptr), 0u);
              // Drops the samples of the specular call, so the diffuse term lights the point anew.
              KiShadingTerminateLights();
              EXPECT_EQ(KiDiffuseTerm(&out), 0u);
              expect_near(out, times(kC, 0.8));
              KiShadingTerminateLights();
              EXPECT_EQ(KiLightShadingThreadEnd(), 0u);
            }),
            0u);
  // The worker emptied slot 0 of its own table only, so the main thread still finds the same
  // oracle.
  EXPECT_EQ(KsLightingOracleGet(0), main_oracle);
  EXPECT_EQ(KiReflectanceClassGetData(KiReflectanceClassFindById(1)), nullptr);
  m->is_farming = farming;
}

}  // namespace
