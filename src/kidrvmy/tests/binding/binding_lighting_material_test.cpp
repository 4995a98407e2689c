// The lighting and the materials of a render, built in the stand-in rendering system.
#include <cmath>
#include <string>

#include "my_binding_fixture.hpp"
#include "binding/my_ks_adapters.hpp"

namespace {

using fake::Entity;
using fake::F;

// Gives each test a lighting manager of its own. ovLightingManager is a singleton beside it, so a
// switch or factor set there is not undone by a new ks.
class LightingTest : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    // The weather must be named before initialiseLighting, which uses that name to find the
    // natural studio in the catalogue.
    ks.setWeather("Clear Day");
    ks.initialiseLighting();
  }
  ovKSLightingManager ks;
};

TEST_F(LightingTest, InitialiseBuildsTheStudiosFromTheCatalogue) {
  ASSERT_NE(ks.lightingStudio, nullptr);
  Entity *studio = F(ks.lightingStudio);
  EXPECT_EQ(studio->name, "Lighting Studio");
  EXPECT_EQ(studio->vars[ks::kStudioFlags].value.bits, 0x40000010u);
  EXPECT_EQ(studio->parent, scene());
  EXPECT_EQ(F(ks.naturalStudio)->parent, studio);
  EXPECT_EQ(F(ks.artificialStudio)->parent, studio);
  EXPECT_EQ(F(ks.modelLights)->parent, F(ks.artificialStudio));
  EXPECT_EQ(F(ks.sun)->name, "Sun");
  EXPECT_EQ(F(ks.sun)->parent, F(ks.naturalStudio));
  EXPECT_NE(ks.artificialSky, nullptr);
  EXPECT_NE(ks.artificialAmbient, nullptr);
  // The copies are the render's: the catalogue keeps its own.
  EXPECT_NE(F(ks.naturalStudio)->copiedFrom, nullptr);

  // Pointer identity is the point here: an equal-looking new sun would show that the studio had
  // been replaced.
  _KtEntity *sun = ks.sun;
  ks.setWeather("No Such Weather");
  ks.initialiseLighting();
  EXPECT_EQ(ks.sun, sun);  // an unknown scheme keeps the natural studio of before
}

// The rows fit the scale 7000^(f² - 1): a factor of 1 gives 1, 0 gives 1/7000, and 0.5 gives
// 7000^-0.75, about 0.0013. The scheme's own intensities are 2 for the sun and 4 for the sky, so
// at 0 the sun is 2/7000, about 0.000286.
TEST_F(LightingTest, BalanceScalesTheSchemesIntensitiesOnce) {
  const struct {
    float factor, k;
  } cases[] = {{1.0f, 1.0f}, {0.0f, 1.0f / 7000}, {0.5f, static_cast<float>(std::pow(7000.0, -0.75))}};
  for (auto &c : cases) {
    ovLightingManager::instance().setNaturalFactor(c.factor);
    ks.setupLighting();
    // Were the scale applied to the light's present value, the second call would square it. All
    // rows share one manager, so they also show that a new factor starts from the scheme's value
    // and not from the last row's.
    ks.setupLighting();  // again: the same values, not scaled twice
    EXPECT_NEAR(F(ks.sun)->argFloat(ks::kSunIntensity), 2.0f * c.k, 1e-6) << c.factor;
    EXPECT_NEAR(F(ks.sky)->argFloat(ks::kSkyIntensity), 4.0f * c.k, 1e-6) << c.factor;
  }
}

// In each row the two studios follow their switches. The accurate render uses the sky and no
// ambient light; the plain one uses the natural ambient and no sky. The artificial sky or ambient
// joins in only when one of the two switches is off, as rows one and three show for the accurate
// render.
TEST_F(LightingTest, SwitchesAndAccuracyChooseTheEnabledLights) {
  ovKSRenderManager &rm = ovKSRenderManager::instance();
  ovRefPtr<ovRender> accurate(new ovRender("Standard")), plain(new ovRender("Preview"));
  const struct {
    bool natural, artificial, accurate;
    bool naturalStudio, artificialStudio, sky, artificialSky, naturalAmbient, artificialAmbient;
  } cases[] = {
      {true, true, true, true, true, true, false, false, false},
      {true, true, false, true, true, false, false, true, false},
      {false, true, true, false, true, true, true, false, false},
      {false, true, false, false, true, false, false, true, true},
      {true, false, true, true, false, true, true, false, false},
  };
  for (auto &c : cases) {
    ks.setNaturalLightsOn(c.natural);
    ks.setArtificialLightsOn(c.artificial);
    rm.currentRender = c.accurate ? accurate : plain;
    ks.setupLighting();
    EXPECT_EQ(ks.useAccurateLighting, c.accurate);
    EXPECT_EQ(F(ks.naturalStudio)->enabled, c.naturalStudio);
    EXPECT_EQ(F(ks.artificialStudio)->enabled, c.artificialStudio);
    EXPECT_EQ(F(ks.sky)->enabled, c.sky) << c.natural << c.artificial << c.accurate;
    EXPECT_EQ(F(ks.artificialSky)->enabled, c.artificialSky) << c.natural << c.artificial << c.accurate;
    EXPECT_EQ(F(ks.naturalAmbient)->enabled, c.naturalAmbient) << c.natural << c.artificial << c.accurate;
    EXPECT_EQ(F(ks.artificialAmbient)->enabled, c.artificialAmbient) << c.natural << c.artificial << c.accurate;
    // The sun itself stays enabled even in rows with natural light off; there it is its parent,
    // the natural studio, that is disabled.
    EXPECT_TRUE(F(ks.sun)->enabled);
    for (auto *e : {ks.naturalStudio, ks.artificialStudio, ks.sky, ks.artificialSky, ks.naturalAmbient,
                    ks.artificialAmbient, ks.sun})
      EXPECT_EQ(F(e)->enableAction, 0x88010u) << "enabled without the class check";
  }
}

// Summer time adds one hour to the zone of 0 passed in, between fixed days: 31 March and 21
// October are still inside, 30 March and 22 October outside. The rows sit on both sides of each
// limit, with one day well inside each season.
TEST_F(LightingTest, SunFromPlaceAndTimeKeepsSummerTime) {
  const struct {
    int month, day, zone;
  } cases[] = {{3, 31, 1}, {3, 30, 0}, {10, 22, 0}, {10, 21, 1}, {7, 1, 1}, {12, 25, 0}, {4, 1, 1}};
  for (auto &c : cases) {
    ks.setupSun(2026, c.month, c.day, 12, 30, 0, 0, 48.1f, 11.6f, 7.5f, 0, 0, false);
    auto *when = reinterpret_cast<fake::TimeDate *>(F(ks.sun)->args[ks::kSunTimeDate].value.ptr);
    ASSERT_NE(when, nullptr);
    EXPECT_EQ(when->zone, c.zone) << c.month << "/" << c.day;
    // The hour of summer time goes into the zone only; the date must pass through unchanged.
    EXPECT_EQ(when->day, c.day);
  }
  Entity *sun = F(ks.sun);
  // The mode argument is an array of 16-bit values, and its first element selects how the sun is
  // placed.
  EXPECT_EQ(static_cast<const KtNat16 *>(sun->args[ks::kSunMode].value.array.elements)[0], ks::kSunModePlaceTime);
  EXPECT_FLOAT_EQ(sun->argFloat(ks::kSunLatitude), 48.1f);
  EXPECT_FLOAT_EQ(sun->argFloat(ks::kSunLongitude), 11.6f);
  EXPECT_FLOAT_EQ(sun->argFloat(ks::kSunNorth), 7.5f);
  EXPECT_EQ(sun->args[ks::kSunEnumeration].value.nat32, 2u);
}

// The last argument of setupSun chooses the given direction: altitude 33 and azimuth 120 arrive as
// they are, without the north angle of 20. An override in the lighting manager wins over place and
// time, even though the second call passes false and a latitude and longitude.
TEST_F(LightingTest, SunFromDirectionOrOverride) {
  ovLightingManager &m = ovLightingManager::instance();
  ks.setupSun(2026, 6, 1, 12, 0, 0, 0, 0, 0, 20, 33, 120, true);
  Entity *sun = F(ks.sun);
  EXPECT_FLOAT_EQ(sun->argFloat(ks::kSunAltitude), 33);
  EXPECT_FLOAT_EQ(sun->argFloat(ks::kSunAzimuth), 120);
  m.setOverrideAzAlt(true);
  m.setOverrideAzimuth(15);
  m.setOverrideAltitude(50);
  // Removing the argument first makes the count of 0 below prove that the second call did not
  // write it.
  sun->args.erase(ks::kSunTimeDate);
  ks.setupSun(2026, 6, 1, 12, 0, 0, 0, 1, 2, 20, 33, 120, false);
  EXPECT_FLOAT_EQ(sun->argFloat(ks::kSunAltitude), 50);
  EXPECT_FLOAT_EQ(sun->argFloat(ks::kSunAzimuth), 35);  // north angle + override
  EXPECT_EQ(static_cast<const KtNat16 *>(sun->args[ks::kSunMode].value.array.elements)[0], ks::kSunModeDirection);
  EXPECT_EQ(sun->args.count(ks::kSunTimeDate), 0u);  // neither date nor place is sent
  // The override lives in the singleton, so it is switched off again and does not reach later
  // tests.
  m.setOverrideAzAlt(false);
}

// Lights take their shader from a template found by name and then receive their own values. The
// spot's intensity is 10 x 0.5 x 2 = 10, the point light's 4 x 1 x 2 = 8 with its dimmer left at
// the default.
TEST_F(LightingTest, ModelLightsFromTheLightCatalogue) {
  ovLightingManager::instance().setArtificialFactor(2.0f);
  ovRefPtr<ovLight> spot(new ovLight(3)), point(new ovLight(4)), unknown(new ovLight(5));
  static ovKSLightAdapterFactory factory;
  // Each light gets its adapter by hand before it is pushed. The factory is static and so outlives
  // the lights made in this test.
  for (ovLight *l : {spot.get(), point.get(), unknown.get()}) l->adapter = factory.create(l);
  spot->templateName = "Spot Light", spot->coneAngle = 60, spot->intensity = 10, spot->dimmer = 0.5f;
  spot->location[2] = 3, spot->target[0] = 1;
  point->templateName = "Point Light", point->intensity = 4, point->colour[1] = 0.25f;
  unknown->templateName = "Missing";
  for (auto &l : {spot, point, unknown}) ks.pushLight(l);

  ASSERT_NE(spot->engineEntity, nullptr);
  Entity *s = F(spot->engineEntity);
  EXPECT_EQ(s->parent, F(ks.modelLights));
  EXPECT_FLOAT_EQ(s->argFloat(ks::kSpotConeAngle), 60);
  EXPECT_FLOAT_EQ(s->argFloat(ks::kSpotConeDelta), 15);  // 10 / 40 of the cone
  EXPECT_FLOAT_EQ(s->argFloat(ks::kSpotIntensity), 10.0f);  // intensity x dimmer x artificial factor
  EXPECT_FLOAT_EQ(s->args[ks::kSpotLocation].value.point.z, 3);
  EXPECT_FLOAT_EQ(s->args[ks::kSpotTo].value.point.x, 1);
  EXPECT_EQ(spot->templateName, "Spot Light");
  Entity *p = F(point->engineEntity);
  EXPECT_FLOAT_EQ(p->argFloat(ks::kPointIntensity), 8.0f);
  EXPECT_FLOAT_EQ(p->args[ks::kPointColour].value.colour.g, 0.25f);
  // A light whose template is missing is skipped without an error and without an empty entity, so
  // the studio below holds two lights and not three.
  EXPECT_EQ(unknown->engineEntity, nullptr);  // no template: nothing pushed
  EXPECT_EQ(F(ks.modelLights)->childrenOf(ks::kClassLight).size(), 2u);

  ks.clearLights();
  EXPECT_TRUE(F(ks.modelLights)->childrenOf(ks::kClassLight).empty());
  EXPECT_TRUE(s->destroyed);
  ovLightingManager::instance().setArtificialFactor(1.0f);
}

// A glowing material takes its values from the model light of the same name: "Lamp" passes on
// intensity 6 and its colour, while "Panel", neither a point nor a spot light, gives 1.
TEST_F(LightingTest, LightMaterialsFollowTheirLights) {
  static ovKSMaterialFactory materials;
  ovMaterial::setFactory(&materials);
  Entity *lamp = sys.shaderEntity("Lamp", ks::kClassLight, "point light", ks::kShaderPointLight, F(ks.modelLights));
  sys.setArg(lamp, ks::kPointIntensity, ki::data_float(6));
  sys.setArg(lamp, ks::kPointColour, cat::colour(1, 0.9f, 0.8f));
  Entity *area = sys.shaderEntity("Panel", ks::kClassLight, "area light", 0x77, F(ks.modelLights));
  (void)area;
  ovRefPtr<ovMaterial> lamp_material(new ovMaterial("Lamp")), panel_material(new ovMaterial("Panel"));
  for (ovMaterial *m : {lamp_material.get(), panel_material.get()}) m->glow = true, m->emitterConeAngle = 180;

  // On comes first and off second with the same materials, so the second pass shows that a later
  // setup changes the intensity to 0. The colour stays.
  for (bool on : {true, false}) {
    ks.setArtificialLightsOn(on);
    ks.setupLightMaterials();
    Entity *r = F(ks::entity_variable(lamp_material->getEngineEntity(false, false), ks::kMatReflectance));
    ASSERT_NE(r, nullptr);
    EXPECT_FLOAT_EQ(r->argFloat(cat::kLitIntensity), on ? 6.0f : 0.0f);
    EXPECT_FLOAT_EQ(r->args[cat::kLitColour].value.colour.b, 0.8f);
    Entity *q = F(ks::entity_variable(panel_material->getEngineEntity(false, false), ks::kMatReflectance));
    EXPECT_FLOAT_EQ(q->argFloat(cat::kLitIntensity), on ? 1.0f : 0.0f);  // neither point nor spot: 1.0
  }
}

// ---- materials ---------------------------------------------------------------------------------------
class MaterialTest : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    // The factory is set on the class, not on one material, so it is a static member and lives
    // longer than any single test object.
    ovMaterial::setFactory(&factory);
  }
  // The id of -1 keeps the material out of the manager's table, so materials made here cannot meet
  // one another there. The name is set afterwards.
  ovRefPtr<ovMaterial> made(const char *name) {
    ovRefPtr<ovMaterial> m(new ovMaterial(-1));
    m->name = name;
    return m;
  }
  // The first call builds the material's entity and later calls return the cached one. Set the
  // material's properties before the first use of slot(), or they will not be in the entity it
  // reads.
  Entity *slot(ovMaterial *m, KtNat32 var) { return F(ks::entity_variable(m->getEngineEntity(false, false), var)); }
  static inline ovKSMaterialFactory factory;
};

// Building the entity also changes the material: with alpha below 1 and neither finish nor
// texture, it is given the finish "Glass". The opacity of 0.5 becomes the coverage, and the
// material's own colour is kept beside the glass reflectance.
TEST_F(MaterialTest, AlphaWithoutFinishOrTextureBecomesGlass) {
  ovRefPtr<ovMaterial> m = made("window");
  m->hasAlpha = true, m->opacity = 0.5;
  m->colour[0] = 0.2f;
  Entity *e = F(m->getEngineEntity(false, false));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->name, "window");
  EXPECT_TRUE(m->hasFinish);
  EXPECT_EQ(m->finish, "Glass");
  Entity *coverage = slot(m.get(), ks::kMatTransparency);
  ASSERT_NE(coverage, nullptr);
  EXPECT_FLOAT_EQ(coverage->shaderObj->args["coverage"].value.flt, 0.5f);
  EXPECT_FLOAT_EQ(slot(m.get(), ks::kMatColour)->shaderObj->args["colour"].value.colour.r, 0.2f);
  EXPECT_EQ(slot(m.get(), ks::kMatReflectance)->shaderName, "glass");
  // Opaque: no coverage, no glass.
  ovRefPtr<ovMaterial> opaque = made("wall");
  // Having alpha is not enough; with an opacity of 1.0 the material is treated as opaque.
  opaque->hasAlpha = true, opaque->opacity = 1.0;
  EXPECT_EQ(slot(opaque.get(), ks::kMatTransparency), nullptr);
  EXPECT_FALSE(opaque->hasFinish);
}

// A texture supplies the displacement itself, in place of the one that comes with the Plastic
// finish. At a bumpiness of 0 the slot stays empty, so the finish's own displacement does not come
// back either.
TEST_F(MaterialTest, TextureShadersAndDisplacementByBumpiness) {
  for (float bump : {0.0f, 0.5f}) {
    ovRefPtr<ovMaterial> m = made("brick");
    m->hasBumpiness = true, m->bumpiness = bump;
    m->setTexture(reinterpret_cast<KtImage *>(ks::calls().KiImageCreate()));
    EXPECT_FLOAT_EQ(m->bumpiness, bump);  // an explicit bumpiness stays
    m->textureScaleS = 2, m->textureScaleT = 3;
    m->hasFinish = true, m->setFinish("Plastic");  // a finish with a displacement of its own
    Entity *colour = slot(m.get(), ks::kMatColour);
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->shaderName, "wrapped image");
    EXPECT_EQ(colour->args[ks::kArgWrappedImage].value.ptr, m->textureImage);
    EXPECT_FLOAT_EQ(colour->argFloat(ks::kArgWrappedScaleT), 3);
    Entity *d = slot(m.get(), ks::kMatDisplacement);
    if (bump == 0) {
      EXPECT_EQ(d, nullptr);
    } else {
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->shaderName, "texture bumps");
      EXPECT_FLOAT_EQ(d->argFloat(ks::kArgBumpAmplitude), 1.0f);  // 0.5 x the template's 2
      EXPECT_FLOAT_EQ(d->argFloat(ks::kArgBumpScaleS), 2);
    }
  }
  ovRefPtr<ovMaterial> implicit = made("tiles");
  // Without an explicit bumpiness, setting a texture gives the material 0.5, and a null image is
  // enough to do so.
  implicit->setTexture(nullptr);
  EXPECT_FLOAT_EQ(implicit->bumpiness, 0.5f);
}

// For an amount a, Plastic fits the factor 2a² + 0.5 on a base of 0.6: 0.5 gives 1 x 0.6 = 0.6,
// and 1.0 gives 2.5 x 0.6 = 1.5. Mirror is linear, 0.8 for each unit of a, so 0.5 gives 0.4 and
// 0.1 gives 0.08. Only a strong enough mirror marks the material as mirror-like, and Plastic does
// not even at 1.5.
TEST_F(MaterialTest, FinishReflectanceScaledByTheReflectanceAmount) {
  const struct {
    const char *finish;
    float amount;
    KtNat32 index;
    float value;
    bool mirror;
  } cases[] = {{"Mirror", 0.5f, cat::kMirrorFactor, 0.4f, true},
               {"Mirror", 0.1f, cat::kMirrorFactor, 0.08f, false},
               {"Plastic", 0.5f, cat::kDiffuseFactor, 0.6f, false},  // 2 x 0.25 + 0.5 = 1
               {"Plastic", 1.0f, cat::kDiffuseFactor, 1.5f, false}};
  for (auto &c : cases) {
    ovRefPtr<ovMaterial> m = made("surface");
    m->hasFinish = true, m->setFinish(c.finish), m->reflectance = c.amount;
    Entity *r = slot(m.get(), ks::kMatReflectance);
    ASSERT_NE(r, nullptr);
    EXPECT_NEAR(r->argFloat(c.index), c.value, 1e-6) << c.finish << " " << c.amount;
    EXPECT_EQ(m->mirrorLike, c.mirror) << c.finish << " " << c.amount;
  }
}

// Covers the finishes with special handling: one that brings its own displacement, the shadow
// catcher, the default material and a finish missing from the catalogue.
TEST_F(MaterialTest, FinishDisplacementShadowCatcherAndDefault) {
  ovRefPtr<ovMaterial> bumpy = made("bumpy");
  bumpy->hasFinish = true, bumpy->setFinish("Plastic"), bumpy->hasBumpiness = true, bumpy->bumpiness = 0.5f;
  Entity *d = slot(bumpy.get(), ks::kMatDisplacement);
  ASSERT_NE(d, nullptr);
  EXPECT_FLOAT_EQ(d->argFloat(cat::kDisplaceScale), 1.0f);
  EXPECT_FLOAT_EQ(d->argFloat(cat::kDisplaceAmplitude), 1.5f);

  ovRefPtr<ovMaterial> catcher = made("floor");
  catcher->hasFinish = true, catcher->setFinish("Shadow"), catcher->reflectance = 0.25f;
  Entity *e = F(catcher->getEngineEntity(false, false));
  ASSERT_NE(e, nullptr);
  // shadowCatcher and the primitive flags are results of building the entity, so they are read
  // only after getEngineEntity.
  EXPECT_TRUE(catcher->shadowCatcher);
  EXPECT_EQ(catcher->primitiveFlags, 0x80000000u);
  // The wrapped mirror of the material's own copy is scaled (0.3 x 0.5); the catalogue's stays.
  Entity *own = F(ks::arg_entity(ks::entity_variable(fake::E(e), ks::kMatReflectance), ks::kArgShadowCatcherWrapped));
  ASSERT_NE(own, nullptr);
  EXPECT_FLOAT_EQ(own->argFloat(cat::kMirrorFactor), 0.15f);
  // The mirror wrapped inside a shadow catcher does not make the material mirror-like.
  EXPECT_FALSE(catcher->mirrorLike);
  // Reading the catalogue's own entity afterwards proves that the scaling worked on a copy. Were
  // the template itself scaled, each later material with this finish would start from a smaller
  // value.
  _KtEntity *shadow = TemplateEngine::instance().finishes.FindEntity("Shadow");
  Entity *theirs = F(ks::arg_entity(ks::entity_variable(shadow, ks::kMatReflectance), ks::kArgShadowCatcherWrapped));
  EXPECT_FLOAT_EQ(theirs->argFloat(cat::kMirrorFactor), 0.3f);

  ovRefPtr<ovMaterial> standard = made("default");
  standard->isDefault = true;
  // The default material fills all four slots, while other materials leave transparency or
  // displacement empty when they have no use for them.
  for (KtNat32 var : {ks::kMatColour, ks::kMatReflectance, ks::kMatTransparency, ks::kMatDisplacement})
    ASSERT_NE(slot(standard.get(), var), nullptr) << std::hex << var;
  EXPECT_EQ(slot(standard.get(), ks::kMatReflectance)->shaderName, "matte");

  ovRefPtr<ovMaterial> missing = made("odd");
  missing->hasFinish = true, missing->setFinish("No Such Finish");
  // An unknown finish costs the material only its reflectance; the colour is still built.
  EXPECT_EQ(slot(missing.get(), ks::kMatReflectance), nullptr);
  EXPECT_NE(slot(missing.get(), ks::kMatColour), nullptr);
}

// The sizes are in inches and the area in square metres: 10, 20 and 30 become 0.254, 0.508 and
// 0.762. The box is the sum of the three different faces, about 0.71. A cone of 180 degrees, or
// one that is not a number, takes the whole of it.
TEST_F(MaterialTest, GlowSurfaceAreaByCone) {
  ovRefPtr<ovMaterial> m = made("emitter");
  m->glow = true;
  m->emitterSize[0] = 10, m->emitterSize[1] = 20, m->emitterSize[2] = 30;
  const double x = 0.254, y = 0.508, z = 0.762, box = x * y + x * z + y * z;
  m->emitterConeAngle = 180;
  EXPECT_NEAR(ovKSMaterialFactory::glowSurfaceArea(*m), box, 1e-6);
  m->emitterConeAngle = NAN;
  EXPECT_NEAR(ovKSMaterialFactory::glowSurfaceArea(*m), box, 1e-6);
  // 60 degrees: the cap to 25 degrees plus the falloff band 25..30, by the trapezoid rule.
  m->emitterConeAngle = 60;
  const double pi = std::acos(-1.0), c1 = std::cos(25 * pi / 180), c2 = std::cos(30 * pi / 180);
  // The first term is the exact integral of cos² over the cap, 2π(1 - cos³)/3, about 0.535 at 25
  // degrees. The loop adds the band in 20 steps, and the factor d x π is 2π times the half step of
  // the trapezoid rule.
  double s = (1 - c1 * c1 * c1) * 2 * pi / 3, sum = 0;
  const double t0 = std::acos(c1), d = (std::acos(c2) - t0) / 20;
  double previous = c1 * c1 * std::sin(t0);
  for (int i = 1; i <= 20; ++i) {
    const double t = t0 + d * i, c = std::cos(t);
    // Cosine falls as the angle grows, so the edges are passed as c2 then c1. The weight is 1 at
    // 25 degrees and 0 at 30.
    const double current = c * c * std::sin(t) * KiSmoothStep(c2, c1, c);
    sum += previous + current, previous = current;
  }
  s += d * pi * sum;
  EXPECT_NEAR(ovKSMaterialFactory::glowSurfaceArea(*m), box * s / (4 * pi), 1e-6);
  // The share of the full sphere, s / 4π, comes to about 0.05, well below this bound. It guards
  // against the cone being ignored, whatever the exact formula.
  EXPECT_LT(ovKSMaterialFactory::glowSurfaceArea(*m), box * 0.1);

  Entity *r = slot(m.get(), ks::kMatReflectance);
  ASSERT_NE(r, nullptr);
  EXPECT_FLOAT_EQ(r->argFloat(cat::kLitIntensity), 1000);
  EXPECT_EQ(r->args[cat::kLitUnits].value.nat32, 3u);
  EXPECT_NEAR(r->argFloat(cat::kLitArea), ovKSMaterialFactory::glowSurfaceArea(*m), 1e-7);
}

// Materials enter their manager as they are constructed, and the first with an id or name keeps
// the place, so b does not replace a. An id of -1 is not entered.
TEST_F(MaterialTest, EntitiesAreCachedAndManagersKeepTheFirst) {
  ovRefPtr<ovMaterial> a(new ovMaterial(9)), b(new ovMaterial(9)), none(new ovMaterial(-1));
  EXPECT_EQ(ovMaterialManager::instance().GetItemFromId(9).get(), a.get());
  EXPECT_FALSE(ovMaterialManager::instance()._Has(static_cast<unsigned>(-1)));
  ovRefPtr<ovMaterial> s1(new ovMaterial("Lamp")), s2(new ovMaterial("Lamp"));
  EXPECT_EQ(ovSysMaterialManager::instance().GetItemFromId("Lamp").get(), s1.get());

  _KtEntity *first = a->getEngineEntity(false, false);
  EXPECT_EQ(a->getEngineEntity(false, false), first);
  // A true second argument builds a new entity on each call and leaves the cached one alone, as
  // the later call that returns first again shows.
  _KtEntity *fresh1 = a->getEngineEntity(false, true), *fresh2 = a->getEngineEntity(false, true);
  EXPECT_NE(fresh1, first);
  EXPECT_NE(fresh1, fresh2);
  EXPECT_EQ(a->getEngineEntity(true, false), first);
  EXPECT_TRUE(a->hasReflectance());
}

TEST_F(MaterialTest, DestroyingAMaterialLeavesTheEntityTheSessionHolds) {
  ovKSEngine engine;
  _KtEntity *kept = nullptr, *dropped = nullptr;
  {
    ovRefPtr<ovMaterial> used = made("used"), unused = made("unused");
    used->textureImage = ks::calls().KiImageCreate();
    kept = used->getEngineEntity(false, false);
    dropped = unused->getEngineEntity(false, false);
    // Only the first material is offered to the session; the other keeps sole charge of its
    // entity.
    engine.addMaterialToSessionIfAppropriate(used.get());
  }
  EXPECT_FALSE(F(kept)->destroyed);
  EXPECT_TRUE(F(dropped)->destroyed);
}

}  // namespace
