// The template catalogue over a hand-made archive, and the engine-neutral settings,
// methods and adapters that start from it.
#include <cstring>
#include <string>
#include <vector>

#include "my_binding_fixture.hpp"
#include "layer/my_render_iterator.hpp"
#include "binding/my_ks_find.hpp"

namespace {

using fake::Entity;

// The same catalogue is read in two ways: the wrapper answers counts and names by index, while the
// engine's lists and defaults are read directly. Indices follow the archive's order, so index 1 of
// the GI list is "Object" and index 1 of the lights is "Spot Light".
TEST_F(BindingTest, CatalogueListsCountsNamesAndControllerSettings) {
  TemplateEngineWrapper &w = TemplateEngineWrapper::instance();
  const std::vector<std::string> styles = {"wire frame", "scan line", "photorealistic"};
  ASSERT_EQ(w.GetNumRenderStyles(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(w.GetRenderStyleName(i), styles[i].c_str());
  EXPECT_EQ(w.GetNumFinishes(), 5);
  EXPECT_STREQ(w.GetFinishName(0), "Glass");
  EXPECT_EQ(w.GetNumWeatherConditions(), 3);
  EXPECT_STREQ(w.GetWeatherConditionName(0), "Clear Day");
  EXPECT_EQ(w.GetNumLights(), 3);
  EXPECT_STREQ(w.GetLightAt(1), "Spot Light");
  EXPECT_EQ(w.GetNumInGIControlList(), 2);
  EXPECT_STREQ(w.GetGIName(1), "Object");

  TemplateEngine &t = TemplateEngine::instance();
  // These two come back as the render manager's sceneSize and sceneSizeValue after its reset, so a
  // change of the catalogue's 3 and 12.5 must reach the render manager test too.
  EXPECT_EQ(t.sceneType, 3);
  EXPECT_FLOAT_EQ(t.sceneSize, 12.5f);
  EXPECT_EQ(t.exteriorIndex, -1);  // no "Exterior" in the GI list
  EXPECT_EQ(t.GetLightingAccuracy("Preview"), 0);
  EXPECT_EQ(t.GetLightingAccuracy("Standard"), 3);
  EXPECT_EQ(t.GetLightingAccuracy("Presentation"), 7);
  EXPECT_EQ(t.GetLightingAccuracy("preview"), 7);  // any other name: the Presentation value
  EXPECT_NE(t.defaults.ground, nullptr);
  EXPECT_NE(t.artificialScheme, nullptr);
  EXPECT_NE(t.previewScene, nullptr);
  EXPECT_EQ(t.controllerList.GetCount(), 4);
  EXPECT_EQ(t.sceneryList.GetCount(), 1);
  // The lists hold copies: the archive's entries stay untouched.
  EXPECT_NE(t.lightList.GetEntity(0), fake::E(c.lights->children[0]));
  // Being a different pointer would hold for an unrelated entity as well; copiedFrom ties the copy
  // to its source.
  EXPECT_EQ(fake::F(t.lightList.GetEntity(0))->copiedFrom, c.lights->children[0]);
}

// Each list is asked at its own count, the first index past its end: 3 for the styles, 2 for the
// GI entries, 5 for the finishes. The answer is null, so callers must check a name before using
// it.
TEST_F(BindingTest, CatalogueIndexAccessorsAnswerNothingOutsideTheList) {
  TemplateEngineWrapper &w = TemplateEngineWrapper::instance();
  for (int i : {-1, 3, 1000}) {
    EXPECT_EQ(w.GetRenderStyleName(i), nullptr) << i;
    EXPECT_EQ(TemplateEngine::instance().renderStyles.GetEntity(i), nullptr) << i;
  }
  EXPECT_EQ(w.GetWeatherConditionName(-1), nullptr);
  EXPECT_EQ(w.GetGIName(2), nullptr);
  EXPECT_EQ(w.GetLightAt(-1), nullptr);
  EXPECT_EQ(w.GetFinishName(5), nullptr);
  // Here index picks the GI entry and type the scene type. The first two rows find a stored size;
  // the rest, with either number out of range or the argument absent, fall back to 1. For example,
  // index 0 with type 5 gives 1, not the 4 of type 0.
  const struct {
    int index, type;
    float size;
  } sizes[] = {{0, 0, 4.0f}, {1, 0, 0.25f}, {0, 5, 1.0f}, {0, -1, 1.0f}, {-1, 0, 1.0f}, {2, 0, 1.0f},
               {0, 1, 1.0f}};  // scene type 1: the entry lacks that argument
  for (auto &s : sizes) EXPECT_FLOAT_EQ(w.GetSceneSizeFromGI(s.index, s.type), s.size) << s.index << " " << s.type;
}

// With three lights the calls run: BeginFind gives the first, the next call gives the first again,
// then the second, the third, and null from there on. A loop that uses BeginFind's result and then
// steps on would handle the first light twice.
TEST_F(BindingTest, FindCursorAnswersItsFirstResultTwice) {
  KSEntityFind f(fake::E(c.lights));
  _KtEntity *first = f.BeginFind("", nullptr, ks::kClassLight, nullptr, 1, 0, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(f.NumResults(), 3);
  EXPECT_EQ(f.GetNextFoundEntity(), first);
  EXPECT_NE(f.GetNextFoundEntity(), first);
  f.GetNextFoundEntity();
  EXPECT_EQ(f.GetNextFoundEntity(), nullptr);
  EXPECT_EQ(f.GetNextFoundEntity(), nullptr);
  // A finder given no entity to search answers null, and a list with nothing in it answers index
  // -1.
  KSEntityFind none;
  EXPECT_EQ(none.BeginFind("x", nullptr, 1, nullptr, 0, 0, 1), nullptr);
  KSEntityList empty;
  EXPECT_EQ(empty.FindEntityIndex("Clear Day"), -1);
}

TEST_F(BindingTest, WeatherHorizonColoursByBackgroundKind) {
  TemplateEngineWrapper &w = TemplateEngineWrapper::instance();
  // The -1 start values differ from the expected colours, so a component that was not written
  // cannot pass for a result.
  float sky[3] = {-1, -1, -1}, hs[3] = {-1, -1, -1}, hg[3] = {-1, -1, -1}, g[3] = {-1, -1, -1};
  EXPECT_TRUE(w.GetWeatherHorizonColours("Clear Day", sky, hs, hg, g));  // a horizon background itself
  EXPECT_FLOAT_EQ(sky[2], 0.9f);
  EXPECT_FLOAT_EQ(hg[0], 0.5f);
  EXPECT_TRUE(w.GetWeatherHorizonColours("Overcast", sky, hs, hg, g));  // wrapped in a ray cube
  EXPECT_FLOAT_EQ(g[2], 0.1f);
  // A refusal must leave the caller's sky colour as it was, whether the name is in the catalogue
  // with an unsuitable shader or is not there at all.
  float untouched[3] = {7, 7, 7};
  EXPECT_FALSE(w.GetWeatherHorizonColours("Scheme 2", untouched, hs, hg, g));  // another shader
  EXPECT_FALSE(w.GetWeatherHorizonColours("Missing", untouched, hs, hg, g));
  EXPECT_FLOAT_EQ(untouched[0], 7);
}

// Outputs a light has no value for keep what the caller put in. The first light writes a cone of
// -1, whereas the third writes intensity and colour but leaves the cone at 99. Selection 2 on the
// first light, and index 5 in a list of three, write nothing.
TEST_F(BindingTest, TemplateLightInfoByShader) {
  TemplateEngineWrapper &w = TemplateEngineWrapper::instance();
  struct {
    int index, selection;
    float cone;
    int intensity;
    float red;
  } cases[] = {{0, 1, -1, 2, 1}, {1, 0, 40, 3, 1}, {2, 1, 99, 1, 1}, {0, 2, 99, 99, 9}, {5, 1, 99, 99, 9}};
  for (auto &k : cases) {
    // Set afresh on each pass, so that one row's answers cannot satisfy the next row's
    // expectations.
    float cone = 99, colour[3] = {9, 9, 9};
    int intensity = 99;
    w.GetLightInfo(k.index, k.selection, &cone, &intensity, colour);
    EXPECT_EQ(cone, k.cone) << k.index;
    EXPECT_EQ(intensity, k.intensity) << k.index;
    EXPECT_EQ(colour[0], k.red) << k.index;
  }
}

// SetUp asks weatherCount() when it builds the catalogue, so overriding it is enough to get one
// scheme more than the list takes.
class ManySchemes : public BindingTest {
  int weatherCount() const override { return 101; }
};

// Of the schemes 0 to 100, index 99 is the last kept; the 101st is dropped without failing the
// load, and a search by its name answers null.
TEST_F(ManySchemes, WeatherListTakesTheFirstHundred) {
  EXPECT_EQ(TemplateEngineWrapper::instance().GetNumWeatherConditions(), 100);
  EXPECT_STREQ(TemplateEngineWrapper::instance().GetWeatherConditionName(99), "Scheme 99");
  EXPECT_EQ(TemplateEngine::instance().weatherList.FindEntity("Scheme 100"), nullptr);
}

// Made without the fixture, whose set-up would load the catalogue. The engine is a singleton and
// may still hold an earlier test's lists, so the zero count also requires a failed load to leave
// none of them behind.
TEST(MissingArchive, LeavesEmptyListsAndDefaultAnswers) {
  fake::System sys;
  TemplateEngine &t = TemplateEngine::instance();
  t.setArchivePath("/nowhere.ksa");
  EXPECT_EQ(t.InitialiseEngine(), 0);
  EXPECT_EQ(t.renderStyles.GetCount(), 0);
  EXPECT_EQ(t.exteriorIndex, -1);
  EXPECT_FLOAT_EQ(t.GetSceneSizeFromGI(0, 0), 1.0f);
  float colour[3] = {5, 5, 5};
  // The engine answers a number, 2 when the name is not found, where the wrapper's method of the
  // same name answers false.
  EXPECT_EQ(t.GetWeatherHorizonColours("Clear Day", colour, colour, colour, colour), 2);
}

// ---- lighting settings ------------------------------------------------------------------------
struct SunRecord : ovLightingManagerAdapterImpl {
  using ovLightingManagerAdapterImpl::ovLightingManagerAdapterImpl;
  void initialiseLighting() override {}
  void setupLighting() override {}
  // Only the id is kept, so the record does not hold a reference that would prolong the light's
  // life.
  void pushLight(ovRefPtr<ovLight> l) override { pushed.push_back(l->componentId); }
  void clearLights() override { ++clears; }
  void setArtificialLightsOn(bool) override {}
  void setNaturalLightsOn(bool) override {}
  // Of the sun's values only the first and the fourth are kept, the year and the hour.
  void setupSun(float y, float, float, float h, float, float, float, float, float, float, float, float,
                bool) override {
    year = y, hour = h;
  }
  void setUseAccurateLighting(bool) override {}
  void setWeather(const char *name) override { weathers.push_back(name); }
  void setupLightMaterials() override {}
  float year = 0, hour = 0;
  int clears = 0;
  std::vector<int> pushed;
  std::vector<std::string> weathers;
};

// The record pointer follows the latest adapter made; a second manager built with this factory
// would replace it.
struct SunFactory : ovLightingManagerAdapterFactory {
  ovLightingManagerAdapter *create(ovLightingManager *m) override {
    auto *a = new ovLightingManagerAdapter();
    record = new SunRecord(nullptr, m);
    a->setLightingManagerImpl(record);
    return a;
  }
  SunRecord *record = nullptr;
};

TEST_F(BindingTest, LightingSettingsResetSunAndMemento) {
  SunFactory factory;
  ovLightingManager::setAdapterFactory(&factory);
  ovLightingManager m;  // made with the factory installed: its reset tells the adapter the weather
  ASSERT_NE(factory.record, nullptr);
  EXPECT_EQ(factory.record->weathers, std::vector<std::string>{"Clear Day"});
  EXPECT_EQ(m.weather(), "Clear Day");
  EXPECT_FLOAT_EQ(m.overrideAltitude(), 45);
  EXPECT_FLOAT_EQ(m.overrideAzimuth(), 0);
  EXPECT_FLOAT_EQ(m.naturalFactor(), 0.5f);

  // The hour is cut, not rounded: 13.7 becomes 13, and 13.0 is what the adapter gets. The 30 and
  // 200 near the end become the default altitude and azimuth, in place of the 45 and 0 after a
  // reset.
  m.setupSun(2026, 6, 21, 13.7f, 5, 6, 1, 51.5f, -0.1f, 10, 30, 200, true);
  EXPECT_EQ(m.hour, 13);
  m.processSun();
  EXPECT_FLOAT_EQ(factory.record->hour, 13.0f);
  EXPECT_FLOAT_EQ(factory.record->year, 2026.0f);
  m.setOverridesToDefaults();
  EXPECT_FLOAT_EQ(m.overrideAltitude(), 30);
  EXPECT_FLOAT_EQ(m.overrideAzimuth(), 200);

  m.backup();
  m.setOverrideAzimuth(90), m.setOverrideAltitude(10), m.setNaturalFactor(0.9f);
  m.setWeather("Overcast");
  // Afterwards the manager says "Clear Day" while the adapter was last told "Overcast"; a caller
  // that needs them in step has to set the weather again.
  m.revert();
  EXPECT_FLOAT_EQ(m.overrideAzimuth(), 200);
  EXPECT_FLOAT_EQ(m.overrideAltitude(), 30);
  EXPECT_FLOAT_EQ(m.naturalFactor(), 0.5f);
  EXPECT_EQ(m.weather(), "Clear Day");
  EXPECT_EQ(factory.record->weathers.back(), "Overcast");  // the revert itself told nothing

  // The manager keeps its own list and passes each change on. The single clear recorded at the end
  // also shows that neither construction nor the revert cleared the lights.
  m.pushLight(ovRefPtr<ovLight>(new ovLight(7)));
  EXPECT_EQ(m.numArtificialLights(), 1);
  EXPECT_EQ(factory.record->pushed, std::vector<int>{7});
  m.clearLights();
  EXPECT_EQ(m.numArtificialLights(), 0);
  EXPECT_EQ(factory.record->clears, 1);
}

// ---- environment and image settings ---------------------------------------------------------------
TEST_F(BindingTest, EnvironmentAndImageSettingsResetAndRevert) {
  ovEnvironmentManager env;
  // Four groups are changed before the reset, but only the background type and the custom colours
  // go back; the weather's and the host's colours survive it.
  env.weatherColours.sky[0] = 0.3f;
  env.hostColours.ground[1] = 0.4f;
  env.backgroundType = 3;
  env.customColours.sky[2] = 0.1f;
  env.reset();
  EXPECT_EQ(env.backgroundType, 0);
  EXPECT_FLOAT_EQ(env.customColours.sky[2], 1);
  EXPECT_FLOAT_EQ(env.customColours.horizonSky[0], 0.8f);
  EXPECT_FLOAT_EQ(env.customColours.horizonGround[1], 1);
  EXPECT_FLOAT_EQ(env.weatherColours.sky[0], 0.3f);
  EXPECT_FLOAT_EQ(env.hostColours.ground[1], 0.4f);
  env.backup();
  env.backgroundType = 3, env.imageName = "sky.png", env.customColours.ground[0] = 0.9f;
  env.revert();
  EXPECT_EQ(env.backgroundType, 0);
  EXPECT_TRUE(env.imageName.isEmpty());
  EXPECT_FLOAT_EQ(env.customColours.ground[0], 0.2f);

  ovImageControlManager image;
  EXPECT_TRUE(image.useWindowSize);
  EXPECT_TRUE(image.fixSecondaryAspect);
  // No reset comes first, so the backup holds the values the constructor set, among them width 0
  // and brightness 0.5.
  image.backup();
  image.useWindowSize = false, image.width = 800, image.brightness = 0.9f;
  image.revert();
  EXPECT_TRUE(image.useWindowSize);
  EXPECT_EQ(image.width, 0);
  EXPECT_FLOAT_EQ(image.brightness, 0.5f);
}

// ---- render methods and adapters ------------------------------------------------------------------
struct RenderCount : ovRenderAdapterImpl {
  using ovRenderAdapterImpl::ovRenderAdapterImpl;
  void setLightingAccuracy(int) override {}
  void setImageQuality(int) override {}
  void setUseAccurateLighting(bool) override {}
  void setRenderType(int) override {}
  // Only this call is counted; a render to a file would leave the count alone.
  void doRender() override { ++renders; }
  void doRenderToFile(const char *) override {}
  void setupControllers(bool) override {}
  void setupEnvironment(bool) override {}
  void updateRender(int, int) override {}
  void *getEngineEntity() override { return nullptr; }
  int renders = 0;
};

// Like the sun factory's record, impl points to the latest adapter's implementation, so a count
// read through it belongs to the last method made.
struct CountFactory : ovRenderAdapterFactory {
  ovRenderAdapter *create(ovRender *r) override {
    auto *a = new ovRenderAdapter();
    impl = new RenderCount(nullptr, r);
    a->setRenderImpl(impl);
    return a;
  }
  RenderCount *impl = nullptr;
};

// A method takes its adapter from the factory installed when it is constructed and keeps it.
// Without one, doRender does nothing. The lower-case "standard" shows that names are matched by
// case: it gets type 1 like Preview, but accuracy 7 like Presentation.
TEST_F(BindingTest, RenderMethodsTypesAccuracyAndAdapters) {
  ovRefPtr<ovRender> early(new ovRender("Early"));  // made before any factory: no handle
  EXPECT_EQ(early->adapter, nullptr);
  early->doRender();

  CountFactory first, second;
  ovRender::setAdapterFactory(&first);
  const struct {
    const char *name;
    int type, accuracy;
    bool accurate;
  } methods[] = {{"Preview", 1, 0, false}, {"Standard", 2, 3, true}, {"Presentation", 2, 7, true},
                 {"standard", 1, 7, true}};
  for (auto &m : methods) {
    ovRefPtr<ovRender> r(new ovRender(m.name));
    EXPECT_EQ(r->renderType, m.type) << m.name;
    EXPECT_EQ(r->lightingAccuracy, m.accuracy) << m.name;
    EXPECT_EQ(r->useAccurateLighting, m.accurate) << m.name;
    EXPECT_NE(r->adapter, nullptr);
  }
  // The first factory has by now made five adapters, and its impl is the one of this last method,
  // so one render through each method gives 1 and 1.
  ovRefPtr<ovRender> before(new ovRender("Standard"));
  ovRender::setAdapterFactory(&second);
  ovRefPtr<ovRender> after(new ovRender("Standard"));
  before->doRender();
  after->doRender();
  EXPECT_EQ(first.impl->renders, 1);
  EXPECT_EQ(second.impl->renders, 1);
}

TEST_F(BindingTest, RenderManagerChoosesMethodsAndKeepsItsSettings) {
  ovKSRenderManager &rm = ovKSRenderManager::instance();
  EXPECT_EQ(ovRenderManager::instance(), &rm);
  CountFactory factory;
  ovRender::setAdapterFactory(&factory);
  // The bare new is enough: a render method enters itself in the manager, where GetItemFromId
  // finds it afterwards.
  for (const char *name : {"Preview", "Standard", "Presentation"})
    if (!rm.GetItemFromId(name)) new ovRender(name);
  // An unknown name is ignored and leaves no current method.
  rm.doRender("Nothing");
  EXPECT_FALSE(rm.currentRender);
  rm.setRenderMethod("Standard");
  EXPECT_TRUE(rm.currentAccurateLighting());

  EXPECT_EQ(rm.lighting, -1);  // the catalogue's GI default: the exterior index
  EXPECT_EQ(rm.sceneSize, 3);
  EXPECT_FLOAT_EQ(rm.sceneSizeValue, 12.5f);
  ovRefPtr<ovRender> preview = rm.GetItemFromId("Preview");
  preview->renderType = 5;
  // With false the methods keep their own settings, so the type stays 5; with true they are reset
  // as well, and Preview returns to 1.
  rm.reset(false);
  EXPECT_EQ(preview->renderType, 5);
  rm.reset(true);
  EXPECT_EQ(preview->renderType, 1);

  rm.backup(true);
  // Of these three changes the thread count is not part of the backup and stays at 4, while the
  // scene size returns to 3 and Preview's type to 1.
  rm.threads = 4, rm.sceneSize = 5, preview->renderType = 6;
  rm.revert(true);
  EXPECT_EQ(rm.threads, 4);
  EXPECT_EQ(rm.sceneSize, 3);
  EXPECT_EQ(preview->renderType, 1);

  std::vector<std::string> order;
  // The current method comes first and is then skipped in its own place: made as Preview,
  // Standard, Presentation, they are walked as Standard, Preview, Presentation. An empty pointer
  // ends the walk.
  ovRenderManagerIterator it(rm);
  for (ovRefPtr<ovRender> r = it.Begin(); r; r = it.Next()) order.push_back(r->methodName.c_str());
  EXPECT_EQ(order, (std::vector<std::string>{"Standard", "Preview", "Presentation"}));
  // The manager outlives this test and its local factory, so the current method is let go here.
  rm.currentRender = ovRefPtr<ovRender>();
}

}  // namespace
