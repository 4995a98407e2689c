// Generic lights around their methods: the fall-off laws, Initialise's choice of
// drivers and shadow methods, the drivers and the light transfer, aliases, light
// contexts, samples and visible lists, power and primitive.

#include <cmath>

#include "lights_test.h"

namespace {

using namespace lighttest;

/* ---- fall-off laws ------------------------------------------------------------------------------ */

TEST(LightFallOff, LawsAndTheirInverses) {
  // Each block is {k, c}, a factor for the law and a cut-off distance, and c = 0 means no cut-off.
  // The extended inverse solves the law for d and then limits it to c. For kind 2 at f = 0.5 with
  // k = 2 that is (1/0.5 - 1)/2 = 0.5, which c = 10 leaves alone and c = 0.2 cuts to 0.2. Kind 3
  // takes a root as well: f = 1/19 gives (19 - 1)/2 = 9 and so 3.
  KtLightFallOffData k2c10{2.0f, 10.0f}, k2c02{2.0f, 0.2f}, k2none{2.0f, 0.0f};
  // The calls run while the array is built, so got already holds the results when the loop starts.
  // The forward laws are passed d and d2 side by side, and a new row has to keep the two
  // consistent, like 11 and 121. The inverse laws take the factor instead.
  struct Case {
    const char *what;
    KtDouble got, want;
  } cases[] = {
      {"1/(d+1) at 1", KiLightFallOff(2, nullptr, 1, 1), 0.5},
      {"1/(d2+1) at d2 3", KiLightFallOff(3, nullptr, std::sqrt(3.0), 3), 0.25},
      {"1/d at 0", KiLightFallOff(4, nullptr, 0, 0), 1e20},
      {"1/d at 4", KiLightFallOff(4, nullptr, 4, 16), 0.25},
      {"1/d2 at 0", KiLightFallOff(5, nullptr, 0, 0), 1e20},
      {"1/d2 at 2", KiLightFallOff(5, nullptr, 2, 4), 0.25},
      {"none", KiLightFallOff(1, nullptr, 3, 9), 1},
      {"unknown kind 7", KiLightFallOff(7, nullptr, 3, 9), 1},
      {"inverse 2 of 0.5", KiLightInverseFallOff(2, nullptr, 0.5), 1},
      {"inverse 3 of 0.5", KiLightInverseFallOff(3, nullptr, 0.5), 1},
      {"inverse 4 of 0.25", KiLightInverseFallOff(4, nullptr, 0.25), 4},
      {"inverse 5 of 0.25", KiLightInverseFallOff(5, nullptr, 0.25), 2},
      {"inverse of 0", KiLightInverseFallOff(2, nullptr, 0), 1e20},
      {"inverse of a negative factor", KiLightInverseFallOff(4, nullptr, -1), 1e20},
      {"inverse of kind 1", KiLightInverseFallOff(1, nullptr, 0.5), 1e20},
      {"extended beyond the cut-off", KiLightExtendedFallOff(2, &k2c10, 11, 121), 0},
      {"extended 1/(k d+1)", KiLightExtendedFallOff(2, &k2c10, 1, 1), 1.0 / 3.0},
      {"extended 1/(k d2+1)", KiLightExtendedFallOff(3, &k2c10, 1, 1), 1.0 / 3.0},
      {"extended 1/d ignores k", KiLightExtendedFallOff(4, &k2c10, 2, 4), 0.5},
      {"extended without data", KiLightExtendedFallOff(2, nullptr, 1, 1), 1},
      {"extended inverse limited to c", KiLightExtendedInverseFallOff(2, &k2c02, 0.5), 0.2},
      {"extended inverse (1/f-1)/k", KiLightExtendedInverseFallOff(2, &k2c10, 0.5), 0.5},
      {"extended inverse without cut-off", KiLightExtendedInverseFallOff(4, &k2none, 0.25), 4},
      {"extended inverse of kind 3", KiLightExtendedInverseFallOff(3, &k2c10, 0.5), std::sqrt(0.5)},
      {"extended inverse of kind 3 limited to c", KiLightExtendedInverseFallOff(3, &k2c02, 0.2), 0.2},
      {"extended inverse of kind 3 undoes its law", KiLightExtendedInverseFallOff(3, &k2none, 1.0 / (2 * 9.0 + 1)), 3.0},
      {"extended inverse without data", KiLightExtendedInverseFallOff(2, nullptr, 0.5), 1e20},
      {"extended inverse of 0", KiLightExtendedInverseFallOff(2, &k2c10, 0), 1e20},
  };
  // The tolerance grows with the wanted value: about 1e-7 around zero, but 1e13 for the 1e20 that
  // means "no limit". The cut-off 0.2f is not exactly 0.2 once widened to double, so an exact
  // comparison would fail.
  for (const Case &c : cases) EXPECT_NEAR(c.got, c.want, 1e-7 * (1 + c.want)) << c.what;  // float data
}

/* ---- Initialise -------------------------------------------------------------------------------- */

template <int N> KtStatus shadow_method(KtGenericLight *, KtLightContext *, KtLightSample *, KtBoolean *) { return 0; }
// Each N instantiates a separate function with its own address. The tests compare these pointers
// to see which slot Initialise picked, so the shared body that returns 0 does not matter.
template <int N> KtFunc shadow_fn() { return ki::as_func(shadow_method<N>); }

// Gives a test one positional spot light whose slots 7 to 14 are all filled, so that a null
// shadow, approximate or extra method after Initialise is a decision of Initialise and not a slot
// that was empty from the start.
class InitialiseTest : public LightsTest {
 protected:
  KtGenericLight *light = nullptr;
  void SetUp() override {
    // The base fixture comes up before the light is made and goes down after the light is
    // destroyed, so the light lives entirely inside the module's set-up.
    LightsTest::SetUp();
    light = KiLightGenericLightCreate(KI_LIGHT_KIND_POSITIONAL, KI_LIGHT_FAMILY_SPOT);
    ASSERT_NE(light, nullptr);
    const KtFunc methods[] = {shadow_fn<7>(),  shadow_fn<8>(),  shadow_fn<9>(),  shadow_fn<10>(),
                              shadow_fn<11>(), shadow_fn<12>(), shadow_fn<13>(), shadow_fn<14>()};
    // Slot n receives shadow_fn<n>: slot 9 takes methods[2], which is shadow_fn<9>. The expected
    // pointers in the table below can therefore be read as slot numbers.
    for (KtNat32 n = 7; n <= 14; ++n) ASSERT_EQ(KiLightSetMethod(light, n, methods[n - 7]), 0u);
  }
  void TearDown() override {
    KiLightGenericLightDestroy(light);
    LightsTest::TearDown();
  }
};

// The rows trace one choice. The shadow method is 7 for a map and 8 for ray tracing, plus 2 when
// the shadow is transparent. The approximate method is 11 or 12 and the extra one 13 or 14, again
// map before ray tracing, and both depend on the option bits. Kind 2 with transparency 1 thus
// gives 8 + 2 = 10.
TEST_F(InitialiseTest, ShadowMethodsFollowKindTransparencyOptionsAndTheRayTracer) {
  // Static storage starts as zeros, so valid is the one field that differs from zero. The light
  // stores just the address, which has to stay good over all rows.
  static KtShadowMap map;
  map.valid = 1;
  struct Case {
    const char *what;
    KtInt32 kind, transparency, options;
    bool shadow_map, ray_tracer;
    KtBitfield module_transparency;
    KtInt32 context_kind;
    KtFunc shadow, approximate, extra;
  } cases[] = {
      {"shadow map", 1, 0, 0, true, false, 0, 1, shadow_fn<7>(), nullptr, nullptr},
      {"transparent shadow map with both extras", 1, 1, 0x12, true, false, 0, 1, shadow_fn<9>(), shadow_fn<11>(),
       shadow_fn<13>()},
      {"ray traced with both extras", 2, 0, 0x12, true, true, 0, 2, shadow_fn<8>(), shadow_fn<12>(), shadow_fn<14>()},
      {"transparent ray traced", 2, 1, 0, true, true, 0, 2, shadow_fn<10>(), nullptr, nullptr},
      {"ray traced without a ray tracer", 2, 0, 0, true, false, 0, 1, shadow_fn<7>(), nullptr, nullptr},
      {"approximate first needs a valid map", 1, 0, 0x2, false, false, 0, 1, shadow_fn<7>(), nullptr, nullptr},
      {"the module's transparency", 1, 8, 0, true, false, 1, 1, shadow_fn<9>(), nullptr, nullptr},
  };
  SiContext *c = shadetest::context();
  // Each row writes all the light and context fields that it varies, so no row depends on what the
  // one before it left behind.
  for (const Case &k : cases) {
    light->shadows = 1;
    light->shadow_kind = k.kind;
    light->shadow_transparency = k.transparency;
    light->shadow_options = k.options;
    light->shadow_map = k.shadow_map ? &map : nullptr;
    // Support stays on for all rows and the connection alone varies. The row without a ray tracer
    // therefore shows that a missing connection is enough to fall back to the map, and that the
    // fallback still returns status 0.
    c->support_ray_trace = 1;
    c->ray_tracer_connected = k.ray_tracer ? 1 : 0;
    c->transparent_shadow = k.module_transparency;
    EXPECT_EQ(KiLightGenericLightInitialise(light), 0u) << k.what;
    // The context receives the kind that can be carried out, the light keeps the kind that was
    // asked for. With kind 2 and no ray tracer the context says 1 and the light still says 2, so a
    // later Initialise can decide afresh.
    EXPECT_EQ(light->context.shadow_kind, k.context_kind) << k.what;
    EXPECT_EQ(light->shadow_kind, k.kind) << k.what << ": the light keeps its own setting";
    EXPECT_EQ(light->shadow_method, k.shadow) << k.what;
    EXPECT_EQ(light->approximate_method, k.approximate) << k.what;
    EXPECT_EQ(light->extra_method, k.extra) << k.what;
    EXPECT_EQ(light->context.shadows, 1) << k.what;
  }
  // The light must not point at the static map when TearDown destroys it, and the connection flag
  // sits in the module's context, which outlives this light.
  light->shadow_map = nullptr;
  c->ray_tracer_connected = 0;
}

TEST_F(InitialiseTest, DriversAndFallOffCaches) {
  // A newly created light already carries the plain pair of laws, before any Initialise.
  EXPECT_EQ(KiLightGetMethod(light, KI_LIGHT_METHOD_FALL_OFF), ki::as_func(KiLightFallOff));
  EXPECT_EQ(KiLightGetMethod(light, KI_LIGHT_METHOD_INVERSE_FALL_OFF), ki::as_func(KiLightInverseFallOff));
  ASSERT_EQ(KiLightSetMethod(light, KI_LIGHT_METHOD_FALL_OFF, ki::as_func(KiLightExtendedFallOff)), 0u);
  ASSERT_EQ(KiLightSetMethod(light, KI_LIGHT_METHOD_INVERSE_FALL_OFF, ki::as_func(KiLightExtendedInverseFallOff)), 0u);
  // The light keeps the address it is given, as the check against &data shows, so the data has to
  // live as long as the light may use it. Static storage does that here.
  static KtLightFallOffData data{1, 0};
  KiLightSetFallOffData(light, &data);
  EXPECT_EQ(KiLightGenericLightInitialise(light), 0u);
  EXPECT_NE(KiLightGetMethod(light, KI_LIGHT_METHOD_ILLUMINATE_POINT), nullptr);
  EXPECT_EQ(light->fall_off_method, ki::as_func(KiLightExtendedFallOff));
  EXPECT_EQ(KiLightGetFallOffData(light), &data);
  // Half a pair falls back to the plain laws and forgets the data.
  KiLightSetMethod(light, KI_LIGHT_METHOD_INVERSE_FALL_OFF, nullptr);
  EXPECT_EQ(KiLightGenericLightInitialise(light), 0u);
  // The extended fall-off was set above and only its inverse was cleared, yet the cached law is
  // the plain one: Initialise takes the two as a pair, because an extended law with no matching
  // inverse would give distances that do not belong to it.
  EXPECT_EQ(light->fall_off_method, ki::as_func(KiLightFallOff));
  EXPECT_EQ(KiLightGetFallOffData(light), nullptr);
  EXPECT_EQ(light->context.light, light);
  EXPECT_EQ(light->context.complete, 1u);
  // This light needs no allocated sample: the context points at the one embedded in itself. Code
  // that copies such a light has to redirect this pointer, which the alias test below checks.
  EXPECT_EQ(light->context.samples, &light->context.embedded_sample);

  // A light of an unknown kind gets the dummy driver: no samples, not available.
  KtGenericLight *odd = KiLightGenericLightCreate(3, KI_LIGHT_FAMILY_POINT);
  ASSERT_NE(odd, nullptr);
  // Initialise reports the unknown kind but still installs a driver, so a caller that goes on to
  // call the slot does not meet a null pointer.
  EXPECT_EQ(KiLightGenericLightInitialise(odd), 0x20000012u);
  using Illuminate = KtStatus (*)(KtGenericLight *, KtBoolean, void *, void *, KtPoint *, KtVector *, KtFloat, KtFloat,
                                  KtFloat, KtLightSample **);
  // The slot holds a generic function pointer. Calling it through a type other than the driver's
  // real signature is undefined behaviour, so this alias has to follow the driver's parameters
  // exactly.
  auto drive = reinterpret_cast<Illuminate>(KiLightGetMethod(odd, KI_LIGHT_METHOD_ILLUMINATE_POINT));
  ASSERT_NE(drive, nullptr);
  // The list starts at a real sample, so that the null checked afterwards can only come from the
  // driver clearing it.
  KtLightSample *list = &odd->context.embedded_sample;
  EXPECT_EQ(drive(odd, 0, nullptr, nullptr, &point, &normal, 0, 1, 0.1f, &list), 0x20000102u);
  EXPECT_EQ(list, nullptr);
  // A light of its own kind that brings its own driver keeps it and initialises.
  KiLightSetMethod(odd, KI_LIGHT_METHOD_ILLUMINATE_POINT, ki::as_func(shadow_method<19>));
  EXPECT_EQ(KiLightGenericLightInitialise(odd), 0u);
  EXPECT_EQ(KiLightGetMethod(odd, KI_LIGHT_METHOD_ILLUMINATE_POINT), ki::as_func(shadow_method<19>));
  KiLightGenericLightDestroy(odd);
}

/* ---- the drivers ---------------------------------------------------------------------------------- */

TEST_F(LightsTest, OneLightAtOnePoint) {
  KtShader *lamp = make_light("lamp", KtColour{0.5f, 1, 2}, 1.0f, KI_LIGHT_FALL_OFF_LINEAR);
  KtGenericLight *light = light_of(lamp);
  ASSERT_EQ(KiLightGenericLightInitialise(light), 0u);
  KtLightSample *list = nullptr;
  ASSERT_EQ(KiLightIlluminatePoint(lamp, 0, nullptr, nullptr, &point, &normal, 0, 1, 0.1f, &list), 0u);
  ASSERT_EQ(samples(list).size(), 1u);
  // At distance 1 the linear law gives 1/(1 + 1) = 0.5, so (0.5, 1, 2) becomes (0.25, 0.5, 1). The
  // cosine is kept in its own field and is not multiplied into the colour.
  EXPECT_EQ(list->colour, (KtColour{0.25f, 0.5f, 1}));
  EXPECT_EQ(list->cosine, 0.25f) << "the light's own cosine with a normal";
  EXPECT_EQ(list->transmission, 1.0f) << "nothing shadows a light without shadows";
  EXPECT_EQ(light->context.no_normal, 0);
  EXPECT_EQ(probe().ends, 1);

  ASSERT_EQ(KiLightIlluminatePoint(lamp, 0, nullptr, nullptr, &point, nullptr, 0, 1, 0.1f, &list), 0u);
  ASSERT_NE(list, nullptr);
  // The missing normal is recorded in the context, and the sample's cosine becomes 1 so that
  // weighting by it changes nothing.
  EXPECT_EQ(light->context.no_normal, 1);
  EXPECT_EQ(list->cosine, 1.0f) << "without a normal";

  // No light arrives: a null list, method 0's status, and method 1 is not called.
  light->private_words[kWordNoLight] = 1;
  light->private_words[kWordStatus] = 0x20000012u;
  // The probe counts on through the whole test, so the check below compares with a snapshot
  // instead of a fixed number.
  const int ends = probe().ends;
  EXPECT_EQ(KiLightIlluminatePoint(lamp, 0, nullptr, nullptr, &point, &normal, 0, 1, 0.1f, &list), 0x20000012u);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(probe().ends, ends);

  EXPECT_EQ(KiLightIlluminatePoint(nullptr, 0, nullptr, nullptr, &point, &normal, 0, 1, 0.1f, &list), 0x20000012u);
  EXPECT_EQ(list, nullptr);
}

TEST_F(LightsTest, IrradianceAndIntensityOfOneLight) {
  KtShader *lamp = make_light("lamp", KtColour{1, 2, 4}, 1.0f);
  ASSERT_EQ(KiLightGenericLightInitialise(light_of(lamp)), 0u);
  // The values 9 and 7 are none that the call should produce, so an output left unwritten shows up
  // in the checks.
  KtColour e{9, 9, 9};
  KtBoolean lit = 7;
  EXPECT_EQ(KiLightIrradianceAtPoint(lamp, 0, nullptr, nullptr, &point, &normal, 0, 1, 0.1f, &e, &lit), 0u);
  // The sample's colour (1, 2, 4) times its cosine 0.25 gives (0.25, 0.5, 1). The intensity read
  // below is the same sample without the cosine.
  EXPECT_EQ(e, (KtColour{0.25f, 0.5f, 1})) << "cosine-weighted";
  EXPECT_EQ(lit, 1);
  KtBoolean got = 0;
  KtFloat transmission = 0;
  KtColour colour{};
  // This call is given no point. It answers from the sample that the lighting call above left in
  // the light, so it has to come after one.
  EXPECT_EQ(KiLightGetIntensity(lamp, &got, &transmission, &colour), 0u);
  EXPECT_EQ(got, 1) << "an unshadowed sample is lit";
  EXPECT_EQ(transmission, 1.0f);
  EXPECT_EQ(colour, (KtColour{1, 2, 4}));

  // The colour is read again at the next lighting, with no new Initialise in between. Black light
  // is not an error: the status stays 0 and only lit turns to 0.
  light_of(lamp)->colour = KtColour{0, 0, 0};
  EXPECT_EQ(KiLightIrradianceAtPoint(lamp, 0, nullptr, nullptr, &point, &normal, 0, 1, 0.1f, &e, &lit), 0u);
  EXPECT_EQ(e, (KtColour{0, 0, 0}));
  EXPECT_EQ(lit, 0) << "black samples";
}

// An extended light with two samples, the second made by its refine method.
KtStatus two_samples(KtGenericLight *light, KtLightContext **context) {
  // The driver passes in a context and this method fills it instead of replacing the pointer. The
  // sample comes from the pool rather than from the context, so somebody has to destroy it; the
  // test does so at its end.
  KtLightContext *ctx = *context;
  KtLightSample *first = KiLightSampleCreate();
  first->colour = light->colour;
  first->distance = first->distance2 = 1;
  ctx->samples = first;
  // A context that is not complete makes the driver call the refine method. With 1 here the second
  // sample would never be made.
  ctx->complete = 0;
  return 0;
}
// Stands in the refine slot and finishes in one step: it adds a sample behind the first, then
// marks the context complete and clears more, so the driver has no reason to call again.
KtStatus refine_once(KtLightContext *ctx, KtFloat, KtFloat, KtFloat, KtInt32, KtBoolean *more, KtNat32 *) {
  KtLightSample *second = KiLightSampleCreate();
  second->colour = KtColour{1, 1, 1};
  second->distance = second->distance2 = 3;
  // The append returns the list to go on with, so its result has to be stored back; the old
  // pointer need not stand for the grown list.
  ctx->samples = KiLightSampleVisibleAppend(ctx->samples, second);
  ctx->complete = 1;
  *more = 0;
  return 0;
}

TEST_F(LightsTest, ExtendedLightsRefineAndTransferEverySample) {
  // Under the generic transfer the module applies the fall-off to each sample: 2 * 1/(1 + 1) = 1
  // for the first and 1 * 1/(3 + 1) = 0.25 for the second. Under the light's own transfer the
  // colours stay as the methods wrote them, 2 and 1.
  for (KtNat32 transfer : {KI_LIGHT_TRANSFER_GENERIC, KI_LIGHT_TRANSFER_OWN}) {
    KtShader *panel = make_light("panel", KtColour{2, 2, 2}, 0, KI_LIGHT_FALL_OFF_LINEAR);
    KtGenericLight *light = light_of(panel);
    // The mode and both methods are set before Initialise, which chooses the driver from what it
    // finds on the light.
    light->transfer_mode = transfer;
    KiLightSetMethod(light, KI_LIGHT_METHOD_CREATE_CONTEXT, ki::as_func(two_samples));
    KiLightSetMethod(light, KI_LIGHT_METHOD_REFINE, ki::as_func(refine_once));
    ASSERT_EQ(KiLightGenericLightInitialise(light), 0u);
    KtLightSample *list = nullptr;
    ASSERT_EQ(KiLightIlluminatePoint(panel, 0, nullptr, nullptr, &point, &normal, 0, 1, 0.1f, &list), 0u);
    // The samples are copied out into a vector first, because destroying one while walking the
    // ring would lose the link to the next.
    const auto got = samples(list);
    ASSERT_EQ(got.size(), 2u) << transfer;
    const bool generic = transfer == KI_LIGHT_TRANSFER_GENERIC;
    EXPECT_EQ(got[0]->colour, generic ? (KtColour{1, 1, 1}) : (KtColour{2, 2, 2})) << "in order; fall-off " << transfer;
    EXPECT_EQ(got[1]->colour, generic ? (KtColour{0.25f, 0.25f, 0.25f}) : (KtColour{1, 1, 1})) << transfer;
    for (KtLightSample *s : got) KiLightSampleDestroy(s);
  }
}

/* ---- aliases ---------------------------------------------------------------------------------------- */

int g_map_releases = 0;
// Counts calls and frees nothing, as the map in the test is a plain static int. A method gets no
// user data, so the count has to be a global, and nothing sets it back to 0.
KtStatus release_map(KtGenericLight *) {
  ++g_map_releases;
  return 0;
}

TEST_F(LightsTest, AnAliasLightsOnItsOwnAndLeavesTheMastersDataAlone) {
  KtShader *lamp = make_light("lamp", KtColour{1, 1, 1}, 1.0f);
  KtGenericLight *master = light_of(lamp);
  // The back link to the shader is written by hand, since this test does not pass the light
  // through KiLightListSet.
  master->shader = lamp;
  static int map, render;
  master->shadow_map = &map;
  master->render_data = &render;
  KiLightSetMethod(master, KI_LIGHT_METHOD_DESTROY_SHADOW_MAP, ki::as_func(release_map));
  ASSERT_EQ(KiLightGenericLightInitialise(master), 0u);
  KtGenericLight *alias = KiLightAliasCreate(master);
  ASSERT_NE(alias, nullptr);
  EXPECT_EQ(alias->render_data, nullptr);
  EXPECT_EQ(alias->next, nullptr);
  // The pointers inside the context have to lead to the alias itself. Taken over unchanged from
  // the master they would still name the master, and lighting the alias would overwrite the
  // master's sample.
  EXPECT_EQ(alias->context.light, alias);
  EXPECT_EQ(alias->context.samples, &alias->context.embedded_sample);
  EXPECT_EQ(alias->context.embedded_sample.context, &alias->context);
  // Lighting the alias writes its own sample, not the master's.
  master->context.embedded_sample.colour = KtColour{7, 7, 7};
  alias->colour = KtColour{3, 3, 3};
  using Illuminate = KtStatus (*)(KtGenericLight *, KtBoolean, void *, void *, KtPoint *, KtVector *, KtFloat, KtFloat,
                                  KtFloat, KtLightSample **);
  KtLightSample *list = nullptr;
  auto drive = reinterpret_cast<Illuminate>(KiLightGetMethod(alias, KI_LIGHT_METHOD_ILLUMINATE_POINT));
  ASSERT_EQ(drive(alias, 0, nullptr, nullptr, &point, &normal, 0, 1, 0.1f, &list), 0u);
  EXPECT_EQ(list, &alias->context.embedded_sample);
  EXPECT_EQ(master->context.embedded_sample.colour, (KtColour{7, 7, 7}));
  EXPECT_EQ(KiLightAliasDestroy(alias), 0u);
  EXPECT_EQ(g_map_releases, 0) << "the shadow map is the master's";
  EXPECT_EQ(master->shadow_map, &map);
  EXPECT_EQ(master->render_data, &render);
  // Both addresses belong to static variables, so they are taken off the master before it is
  // destroyed with its method 'release the map' still set.
  master->shadow_map = nullptr;
  master->render_data = nullptr;
  EXPECT_EQ(KiLightAliasGetLight(lamp), master) << "not farming: the master";
  EXPECT_EQ(KiLightAliasGetLight(nullptr), nullptr);
}

/* ---- contexts, samples and visible lists ------------------------------------------------------------ */

TEST_F(LightsTest, ContextsAndTheirFill) {
  KtShader *lamp = make_light("lamp", KtColour{1, 1, 1}, 1.0f);
  KtGenericLight *light = light_of(lamp);
  KtLightContext *ctx = nullptr;
  ASSERT_EQ(KiLightContextCreate(light, &ctx), 0u);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->complete, KI_LIGHT_CONTEXT_CREATED);
  EXPECT_EQ(ctx->light, light);
  EXPECT_EQ(ctx->no_normal, 1);
  EXPECT_EQ(ctx->shadows, 0);
  EXPECT_EQ(ctx->samples, nullptr);
  EXPECT_EQ(ctx->point, (KtPoint{0, 0, 0}));
  EXPECT_EQ(ctx->shadow_value, -1.0f);

  light->shadow_kind = 2;
  light->shadow_options = 0x10;
  light->shadow_transparency = 8;
  // The light's transparency value 8 leaves the decision to the module, so the 1 set here is what
  // the context must show, not the 8.
  shadetest::context()->transparent_shadow = 1;
  const KtPoint p{1, 2, 3};
  ASSERT_EQ(KiLightContextFill(light, nullptr, nullptr, &p, &normal, 1, ctx), 0u);
  EXPECT_EQ(ctx->point, p);
  EXPECT_EQ(ctx->normal, normal);
  EXPECT_EQ(ctx->no_normal, 0);
  EXPECT_EQ(ctx->shadows, 1);
  EXPECT_EQ(ctx->shadow_kind, 2);
  EXPECT_EQ(ctx->shadow_options, 0x10);
  EXPECT_EQ(ctx->transparency, 1) << "the module's setting";
  // Without shadows the other shadow fields stay.
  ASSERT_EQ(KiLightContextFill(light, nullptr, nullptr, nullptr, nullptr, 0, ctx), 0u);
  EXPECT_EQ(ctx->shadows, 0);
  EXPECT_EQ(ctx->shadow_kind, 2);
  EXPECT_EQ(ctx->point, p) << "no point given";
  // Point and normal are treated differently when null: the old point stays in force, while a
  // missing normal is noted in no_normal each time.
  EXPECT_EQ(ctx->no_normal, 1);
  EXPECT_EQ(KiLightContextDestroy(ctx), nullptr);
  EXPECT_EQ(KiLightContextDestroy(nullptr), nullptr);
}

TEST_F(LightsTest, ContextsAndSamplesUnderAllocationFailures) {
  // A fresh thread's pools have no page yet: the first record needs one.
  ASSERT_EQ(shadetest::on_worker([] {
              {
                // The inner block ends the injected failure before the pool is tried again below,
                // so the second half shows that a failed first page does not spoil the pool.
                ki::fault::Scope fail(ki::fault::Site::allocate, 1, true);
                // A non-null address that is never followed; it shows that a failed creation
                // clears the caller's pointer.
                KtLightContext *ctx = reinterpret_cast<KtLightContext *>(1);
                EXPECT_EQ(KiLightContextCreate(nullptr, &ctx), 0x20000006u);
                EXPECT_EQ(ctx, nullptr);
                EXPECT_EQ(KiLightSampleCreate(), nullptr);
              }
              KtLightSample *s = KiLightSampleCreate();
              EXPECT_NE(s, nullptr) << "the pool works again";
              KiLightSampleDestroy(s);
            }),
            0u);
}

TEST_F(LightsTest, SamplesAndVisibleLists) {
  KtLightSample *a = KiLightSampleCreate(), *b = KiLightSampleCreate(), *c = KiLightSampleCreate();
  ASSERT_TRUE(a && b && c);
  // A single sample is a ring of one that points to itself. The list functions rely on this, so a
  // sample with a null or stale next must not be handed to them.
  EXPECT_EQ(a->next, a);
  EXPECT_EQ(a->transmission, -1.0f);
  a->words[0] = 5;
  a->colour = KtColour{1, 2, 3};
  KtLightSample *copy = KiLightSampleCopy(a);
  ASSERT_NE(copy, nullptr);
  // The copy takes the colour but not words[0], and it starts as its own ring instead of joining
  // the one of its source.
  EXPECT_EQ(copy->words[0], 0u);
  EXPECT_EQ(copy->next, copy);
  EXPECT_EQ(copy->colour, a->colour);

  KtLightSample *list = KiLightSampleVisibleAppend(nullptr, a);
  EXPECT_EQ(list, a);
  EXPECT_EQ(KiLightSampleVisibleAppend(list, nullptr), a);
  list = KiLightSampleVisibleAppend(list, b);
  // The second argument may itself be a ring, and it is joined whole: c and copy follow b in their
  // own order.
  list = KiLightSampleVisibleAppend(list, KiLightSampleVisibleAppend(c, copy));  // a ring of two
  EXPECT_EQ(samples(list), (std::vector<KtLightSample *>{a, b, c, copy})) << "in the order appended";
  KtLightSample *first = nullptr;
  list = KiLightSampleVisibleRemove(list, &first);
  EXPECT_EQ(first, a);
  EXPECT_EQ(a->next, a);
  EXPECT_EQ(samples(list), (std::vector<KtLightSample *>{b, c, copy}));
  // The removal above closed a into a ring of one again, which is why it can start a new list
  // without any repair.
  KtLightSample *one = KiLightSampleVisibleAppend(nullptr, a);
  EXPECT_EQ(KiLightSampleVisibleRemove(one, &first), nullptr) << "the last sample leaves nothing";
  EXPECT_EQ(first, a);
  EXPECT_EQ(a->next, a);
  EXPECT_EQ(KiLightSampleVisibleRemove(nullptr, &first), nullptr);
  EXPECT_EQ(first, nullptr);

  KtLightSample *array[] = {a, nullptr, b};
  // At this point b still links into the ring with c and copy. It is cut loose by hand so that the
  // new list holds a and b alone; the null entry of the array is skipped.
  b->next = b;
  EXPECT_EQ(samples(KiLightSampleVisibleListCreate(3, array)), (std::vector<KtLightSample *>{a, b}));

  // References collect samples of several lights; destroying them may destroy the samples.
  KtGenericReference refs = KiLightSampleReferenceAppend(KiLightSampleReferenceCreate(c),
                                                         KiLightSampleReferenceCreate(copy));
  ASSERT_NE(refs, nullptr);
  // The reference list is a ring held by its last node, so the first datum is found at next.
  EXPECT_EQ(refs->next->datum, c);
  // The flag 1 destroys c and copy along with the references, which leaves just a and b to free
  // below.
  EXPECT_EQ(KiLightSampleReferenceDestroy(refs, 1), 0u);
  for (KtLightSample *s : {a, b}) KiLightSampleDestroy(s);
  EXPECT_EQ(KiLightSampleDestroy(nullptr), 0u);
}

/* ---- power and primitive --------------------------------------------------------------------------- */

KtStatus power_of_two(KtGenericLight *, KtColour *power, KtBoolean *unit) {
  *power = KtColour{2, 2, 2};
  *unit = 1;
  return 0;
}

TEST_F(LightsTest, PowerAndPrimitive) {
  KtShader *lamp = make_light("lamp", KtColour{1, 1, 1}, 1.0f);
  KtGenericLight *light = light_of(lamp);
  KtColour power{9, 9, 9};
  KtBoolean unit = 9;
  // A light without the method is no error: the status is 0 and the power is written as black.
  EXPECT_EQ(KiLightEvaluatePower(lamp, &power, &unit), 0u);
  EXPECT_EQ(power, (KtColour{0, 0, 0})) << "without method 3";
  EXPECT_EQ(KiLightEvaluatePower(nullptr, &power, &unit), 0x40000012u);

  KiLightSetMethod(light, KI_LIGHT_METHOD_POWER, ki::as_func(power_of_two));
  KtLightGroup *g = group({lamp});
  hold_groups({g});
  // The light list comes first and the group list then sorts the lamp into g. Without that sorting
  // the light would not belong to g, and g's scale could not reach its power: 2 * 0.5 = 1.
  ASSERT_EQ(KiLightListSet(hold(list_of({lamp}))), 0u);
  ASSERT_EQ(KiLightGroupListSet(group_lists.back()), 0u);
  _data half = ki::data_float(0.5f);
  ASSERT_EQ(KiLightGroupSetArg(g, 0, &half), 0u);
  EXPECT_EQ(KiLightEvaluatePower(lamp, &power, &unit), 0u);
  EXPECT_EQ(power, (KtColour{1, 1, 1})) << "scaled by the group";
  EXPECT_EQ(unit, 1);

  void *prim = &power;
  EXPECT_EQ(KiLightGetPrimitive(lamp, &prim), 0u);
  EXPECT_EQ(prim, nullptr);
  KiLightSetMethod(light, KI_LIGHT_METHOD_GET_PRIMITIVE, ki::as_func(own_primitive));
  EXPECT_EQ(KiLightGetPrimitive(lamp, &prim), 0u);
  EXPECT_EQ(prim, own_primitive_value());
  EXPECT_EQ(KiLightGetPrimitive(nullptr, &prim), 0x40000012u);
  // The pointer still held the light's own primitive from the call before, so null here means that
  // the failing call cleared it.
  EXPECT_EQ(prim, nullptr);
}

}  // namespace
