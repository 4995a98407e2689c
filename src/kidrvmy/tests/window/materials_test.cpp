// The materials dialog over the example room's host materials: what each side shows,
// what the preview is given, and what OK and Cancel write to the host model.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host_model.hpp"
#include "kidrvmy.h"
#include "my_convert.hpp"
#include "my_scene_preparation.hpp"
#include "my_plugin.hpp"
#include "my_template.hpp"
#include "../binding/my_binding_fixture.hpp"
#include "binding/my_ks_adapters.hpp"

namespace {

struct Written {
  int id;
  std::string finish;
  int bumpiness;
  bool reverse;
  int reflectance;
};

// The stand-in's render of the preview: every row of a 128-pixel-wide picture red.
void render_red_rows(fake::Entity *) {
  std::vector<std::uint8_t> row(128 * 3);
  for (std::size_t i = 0; i < row.size(); i += 3) row[i] = 220, row[i + 1] = 30, row[i + 2] = 20;
  for (int y = 0; y < 128; ++y) MyKcExSesmanNotification::instance().HandleCustomRenderScanline(y, row.data());
}

// The binding's material factory, with "Glow" as a finish without a reflectance.
class GlowWithoutReflectance : public ovKSMaterialFactory {
 public:
  bool materialHasReflectance(ovMaterial *m) override { return !(m->finish == "Glow"); }
};

class MaterialsDialog : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    ovApplicationInfo::instance().setRootPath("/fake");
    ovExecutionEngine::converterMaker() = [](ovKSEngine *e) { return ovKSMakeHostConverter(e, [](const char *) {}); };
    ovExecutionEngine &engine = ovExecutionEngine::instance();
    engine.initialise();
    ovMaterial::setFactory(&factory);
    doc.get()->Release();  // the holder keeps the one reference
    engine.setCurrentDoc(doc.get(), KIDRVMY_EXAMPLE_ROOM);
    if (!ovKSRenderManager::instance().GetItemFromId("Preview")) new ovRender("Preview");
    k.materialSettingsSetNeedsReset(true);
    k.materialImageView.frame = {138, 138};
    k.writeMaterial = [this](int id, const tMaterialProps &p) {
      written.push_back({id, p.finish, p.bumpiness, p.reverseBumps, p.reflectance});
    };
  }
  void TearDown() override {
    k.materialCleanupPreview();
    ui::abortModal();
    ui::MainQueue::instance().runPending();
    KSTerminate();  // the engine's start also started the rendering system
    BindingTest::TearDown();
  }
  long idOf(const char *name) const {
    for (const host::Material &m : model->materials)
      if (m.name == name) return m.id;
    return -1;
  }
  host::Material &material(const char *name) {
    for (host::Material &m : model->materials)
      if (m.name == name) return m;
    throw std::runtime_error(name);
  }
  static int finishIndex(const char *name) {
    const TemplateEngineWrapper &t = TemplateEngineWrapper::instance();
    for (int i = 0; i < t.GetNumFinishes(); ++i)
      if (std::strcmp(t.GetFinishName(i), name) == 0) return i;
    return -1;
  }
  void chooseFinish(const char *name) {
    k.materialFinishCombo.selected = finishIndex(name);
    k.materialFinishAction();
  }

  std::shared_ptr<host::Model> model = host::load_json_file(KIDRVMY_EXAMPLE_ROOM);
  CComPtr<ISkpDocument> doc{host::make_document(model)};
  static inline GlowWithoutReflectance factory;
  CVController k;
  std::vector<Written> written;
};

TEST_F(MaterialsDialog, TheSidesShowTheirMaterialsAndNoSideIsChosen) {
  const int red = static_cast<int>(idOf("Red"));
  k.showMaterials(red, -1);
  EXPECT_EQ(ui::modalWindow(), &k.materialAttributesWindow);
  EXPECT_EQ(k.materialFinishCombo.items.size(), static_cast<std::size_t>(TemplateEngineWrapper::instance().GetNumFinishes()));
  EXPECT_EQ(k.materialFrontButton.title, "Red");
  EXPECT_TRUE(k.materialFrontButton.enabled);
  EXPECT_EQ(k.materialBackButton.title, "Default Material");
  EXPECT_FALSE(k.materialBackButton.enabled);
  EXPECT_FALSE(k.materialFrontButton.on || k.materialBackButton.on);
  EXPECT_FALSE(k.materialBumpinessSlider.enabled || k.materialFinishCombo.enabled || k.materialReverseBumpsCheck.enabled);
  EXPECT_FALSE(k.materialReflectanceSlider.enabled);
  EXPECT_TRUE(k.materialTextFinish.grey && k.materialReflectanceText1.grey);
  ASSERT_NE(k.matPreview, nullptr);
  std::int32_t w = 0, h = 0;
  // The image view's frame less 10 each way; the stand-in's preview scene has no view,
  // so nothing is prepared.
  EXPECT_EQ(k.matPreview->GetImageBuffer(&w, &h), nullptr);
  EXPECT_EQ(w, 128);
  EXPECT_EQ(h, 128);

  const materialHelper &s = materialHelper::instance();
  EXPECT_STREQ(s.front.finish, "Matte");
  EXPECT_EQ(s.front.reflectance, 10);
  ASSERT_NE(s.front.layerMaterial, nullptr);
  EXPECT_EQ(s.front.layerMaterial->hostId, red);
  EXPECT_STREQ(s.back.name, "Default Material");
  EXPECT_EQ(s.back.bumpiness, 1);
  EXPECT_EQ(s.back.reflectance, 100);

  // A material without stored settings takes the reset values but keeps its name.
  k.materialCancelAction();
  k.showMaterials(static_cast<int>(idOf("Grey")), static_cast<int>(idOf("Grey")));
  EXPECT_EQ(k.materialFrontButton.title, "Grey");
  EXPECT_STREQ(s.front.finish, "Matte");
  EXPECT_FALSE(k.materialBackButton.enabled);  // the same material on both sides
  // The finish list is filled once.
  EXPECT_EQ(k.materialFinishCombo.items.size(), static_cast<std::size_t>(TemplateEngineWrapper::instance().GetNumFinishes()));
}

TEST_F(MaterialsDialog, ReversedBumpsShowTheirSizeAndThePreviewGetsTheSign) {
  for (host::AttributeDictionary &d : material("Red").attributes)
    for (auto &[key, value] : d.values)
      if (key == "bumpiness") value.lVal = -30;
  k.showMaterials(static_cast<int>(idOf("Red")), -1);
  const materialHelper &s = materialHelper::instance();
  EXPECT_EQ(s.front.bumpiness, 30);
  EXPECT_TRUE(s.front.reverseBumps);

  k.materialFrontSelectAction();
  EXPECT_TRUE(k.materialFrontButton.on);
  EXPECT_FALSE(k.materialBackButton.on);
  EXPECT_EQ(k.materialBumpinessSlider.value, 30);
  EXPECT_TRUE(k.materialReverseBumpsCheck.state && k.materialReverseBumpsCheck.enabled);
  EXPECT_EQ(k.materialFinishCombo.selected, finishIndex("Matte"));
  EXPECT_FALSE(k.materialTextFinish.grey);
  ASSERT_NE(k.matPreview, nullptr);
  EXPECT_EQ(k.matPreview->bumpiness(), -30);
  EXPECT_EQ(k.matPreview->layerMaterial(), s.front.layerMaterial);

  k.materialReverseBumpsCheck.state = false;
  k.materialReverseBumpsAction();
  EXPECT_EQ(k.matPreview->bumpiness(), 30);
}

TEST_F(MaterialsDialog, AFinishWithoutReflectanceDisablesItsSlider) {
  k.showMaterials(static_cast<int>(idOf("Red")), -1);
  k.materialFrontSelectAction();
  EXPECT_TRUE(k.materialReflectanceSlider.enabled);  // Matte
  chooseFinish("Glow");
  EXPECT_FALSE(k.materialReflectanceSlider.enabled);
  EXPECT_TRUE(k.materialReflectanceText2.grey);
  EXPECT_STREQ(materialHelper::instance().front.finish, "Glow");
  EXPECT_STREQ(k.matPreview->finish(), "Glow");
  chooseFinish("Plastic");
  EXPECT_TRUE(k.materialReflectanceSlider.enabled);
}

TEST_F(MaterialsDialog, OKWritesEachShownSideOnceAndNeverTheDefault) {
  const int red = static_cast<int>(idOf("Red")), grey = static_cast<int>(idOf("Grey"));
  const struct {
    int front, back;
    std::vector<int> written;
  } cases[] = {
      {red, red, {red}},    // one material on both sides: written once, with the front's values
      {red, -1, {red}},     // the host's default material is never written
      {-1, grey, {grey}},
      {0, -1, {0}},         // id 0 is a material like any other
      {red, grey, {red, grey}},
  };
  for (const auto &c : cases) {
    written.clear();
    ovKSRenderManager::instance().sceneRendered = true;
    k.showMaterials(c.front, c.back);
    k.materialFrontSelectAction();
    k.materialBumpinessSlider.value = 40.7;
    k.materialBumpinessSliderAction();
    k.materialOKAction();
    EXPECT_EQ(ui::modalWindow(), nullptr);
    EXPECT_EQ(k.matPreview, nullptr);
    std::vector<int> ids;
    for (const Written &w : written) ids.push_back(w.id);
    EXPECT_EQ(ids, c.written) << c.front << " / " << c.back;
    if (c.front >= 0) {
      ASSERT_FALSE(written.empty());
      EXPECT_EQ(written[0].bumpiness, 40);
    }
    EXPECT_FALSE(ovKSRenderManager::instance().sceneRendered);
  }
}

TEST_F(MaterialsDialog, ThePreviewsRowsReachTheImageViewThroughTheMainQueue) {
  // A preview scene with primitives and a view to copy.
  fake::Entity *cube = fake::F(TemplateEngine::instance().previewScene);
  ASSERT_NE(cube, nullptr);
  fake::Entity *prims = sys.make("Primitives", 1, cube);
  sys.make("Box", 10, prims);
  cube->vars[0xC0840A] = ki::data_ptr(prims);
  fake::Entity *views = sys.make("Views", 1, cube);
  sys.make("Camera", 11, views);
  cube->vars[0xC0840B] = ki::data_ptr(views);
  sys.onRender = render_red_rows;

  k.showMaterials(static_cast<int>(idOf("Red")), -1);
  k.materialFrontSelectAction();
  ASSERT_NE(k.matPreview, nullptr);
  k.matPreview->TerminateRender();  // waits for the render to end
  EXPECT_TRUE(k.materialImageView.image.rgba.empty());  // the render thread drew nothing itself
  ui::MainQueue::instance().runPending();
  const ui::Picture &p = k.materialImageView.image;
  ASSERT_EQ(p.width, 128);
  ASSERT_EQ(p.height, 128);
  EXPECT_EQ(k.materialImageView.redraws, 1);  // the rows' posts are one drawing
  const std::size_t centre = (64 * 128 + 64) * 4;
  EXPECT_GT(p.rgba[centre], 2 * p.rgba[centre + 1]);
  EXPECT_GT(p.rgba[centre], 2 * p.rgba[centre + 2]);
  k.materialOKAction();
  EXPECT_TRUE(k.materialImageView.image.rgba.empty());
}

TEST_F(MaterialsDialog, CancelLeavesTheHostModelAsItWas) {
  const auto dictionaries = [this] {
    std::vector<std::string> out;
    for (const host::Material &m : model->materials)
      for (const host::AttributeDictionary &d : m.attributes)
        for (const auto &[key, value] : d.values)
          out.push_back(m.name + "/" + d.name + "/" + key + "=" + std::to_string(value.lVal) + value.bstrVal);
    return out;
  };
  const std::vector<std::string> before = dictionaries();
  k.showMaterials(static_cast<int>(idOf("Red")), static_cast<int>(idOf("Grey")));
  k.materialBackSelectAction();
  chooseFinish("Plastic");
  k.materialReflectanceSlider.value = 70;
  k.materialReflectanceSliderAction();
  k.materialCancelAction();
  EXPECT_EQ(ui::modalWindow(), nullptr);
  EXPECT_TRUE(written.empty());
  EXPECT_EQ(dictionaries(), before);
}

}  // namespace

namespace {

// Every full render empties the layer's material managers first (the render
// preparation): a material shown again afterwards is made anew and registered, so the
// dialog and its preview still have it, with the host's colour.
TEST_F(MaterialsDialog, AfterTheManagersAreEmptiedASideStillHasItsLayerMaterial) {
  const int red = static_cast<int>(idOf("Red"));
  k.showMaterials(red, -1);
  const materialHelper &s = materialHelper::instance();
  ASSERT_NE(s.front.layerMaterial, nullptr);
  const float colour = s.front.layerMaterial->colour[0];
  k.materialCancelAction();
  ovMaterialManager::instance().Clear();
  ovSysMaterialManager::instance().Clear();
  k.showMaterials(red, -1);
  ASSERT_NE(s.front.layerMaterial, nullptr);
  EXPECT_EQ(s.front.layerMaterial->hostId, red);
  EXPECT_EQ(ovMaterialManager::instance().GetItemFromId(static_cast<unsigned>(red)).get(), s.front.layerMaterial);
  EXPECT_FLOAT_EQ(s.front.layerMaterial->colour[0], colour);
  EXPECT_NE(s.front.layerMaterial->getEngineEntity(false, false), nullptr);
}

}  // namespace
