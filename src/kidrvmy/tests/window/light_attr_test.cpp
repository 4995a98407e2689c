// The light attributes dialog: what it shows of the selection's light, what a chosen
// type changes, and what OK writes to the host model.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "my_plugin.hpp"
#include "my_template.hpp"
#include "../binding/my_binding_fixture.hpp"

namespace {

// What one write to the host model carried.
struct Written {
  // Holds copies, so a record stays as it was written even if the light changes later. The ids
  // vector has as many entries as the component count at that moment.
  std::string name;
  float dimmer, cone;
  int brightness, state;
  std::vector<int> ids;
};

// Replaces the controller's two links to the host model. Reading the selection runs the test's own
// function, and writing appends to a list, so a test can see how often and with what OK wrote.
class LightAttributesDialog : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    if (!ovKSRenderManager::instance().GetItemFromId("Preview")) new ovRender("Preview");
    k.readSelectedLights = [this](lightHelper &s) {
      // With no function set the light is left as the dialog passed it in, which stands for a
      // selection without a light component.
      if (selection) selection(s);
    };
    k.applyLights = [this](const lightHelper &s) {
      written.push_back({s.lightName, s.dimmer, s.coneAngle, s.brightness, s.selectionState,
                         std::vector<int>(s.componentIds, s.componentIds + s.componentCount)});
    };
  }
  void TearDown() override {
    ui::abortModal();
    BindingTest::TearDown();
  }
  // Looks up the position in the template's list, which is also the position in the combo. It
  // gives -1 for a name the template does not have.
  static int lightIndex(const char *name) {
    const TemplateEngineWrapper &t = TemplateEngineWrapper::instance();
    for (int i = 0; i < t.GetNumLights(); ++i)
      if (std::strcmp(t.GetLightAt(i), name) == 0) return i;
    return -1;
  }
  // One component holding the named template light with a stored cone.
  static void oneLight(lightHelper &s, const char *name, float cone) {
    // Fills in the selection state and the count together: state 1 goes with one component, and
    // the test for several sets both to 2. The id 41 is there to be recognised in what OK writes.
    std::strcpy(s.lightName, name);
    s.coneAngle = cone, s.dimmer = 0.5f, s.brightness = 800;
    s.selectionState = 1, s.componentCount = 1, s.componentIds[0] = 41;
  }
  // Opens the list, moves the selection and closes the list, in that order, because the dialog
  // takes over the type on closing.
  void choose(const char *name) {
    k.lightAttributesLightTypeNtfy(true);
    k.lightAttrLightTypeCombo.selected = lightIndex(name);
    k.lightAttributesLightTypeNtfy(false);
  }
  CVController k;
  std::function<void(lightHelper &)> selection;
  std::vector<Written> written;
};

TEST_F(LightAttributesDialog, NoLightComponentShowsNoneAndWritesNothing) {
  // Starts as rendered, so that the check at the end can see OK clear it.
  ovKSRenderManager::instance().sceneRendered = true;
  k.showLightAttr();
  EXPECT_EQ(ui::modalWindow(), &k.lightAttrWindow);
  EXPECT_EQ(k.lightAttrLightTypeCombo.items.size(),
            static_cast<std::size_t>(TemplateEngineWrapper::instance().GetNumLights()));
  EXPECT_EQ(k.lightAttrLightTypeCombo.selected, -1);  // "None" is no template light
  EXPECT_EQ(k.lightAttrBrightnessBox.text, "");
  EXPECT_FALSE(k.lightAttrBrightnessBox.enabled);
  EXPECT_EQ(k.lightAttrDimmerSlider.value, 0);
  EXPECT_FALSE(k.lightAttrDimmerSlider.enabled);
  EXPECT_TRUE(k.lightAttrTextDimmer.grey);
  EXPECT_FALSE(k.lightAttrConeAngleSlider.enabled);
  EXPECT_EQ(k.lightAttrConeAngleSlider.value, 0);
  EXPECT_FALSE(k.lightAttrColorCW.enabled);
  EXPECT_TRUE(k.lightAttrLightTypeCombo.enabled);

  k.lightAttributesOKAction();
  EXPECT_EQ(ui::modalWindow(), nullptr);
  // OK calls the write function even without a light, but with the name None and an empty id list.
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].name, "None");
  EXPECT_TRUE(written[0].ids.empty());  // count 0: no component is written
  EXPECT_FALSE(ovKSRenderManager::instance().sceneRendered);
}

TEST_F(LightAttributesDialog, SeveralComponentsShowMultipleAndWriteToEach) {
  selection = [](lightHelper &s) {
    oneLight(s, "Spot Light", 30);
    // Builds on the single light: a second id is added, and the count raised to match so that both
    // are copied.
    s.selectionState = 2, s.componentCount = 2, s.componentIds[1] = 42;
  };
  k.showLightAttr();
  EXPECT_EQ(k.lightAttrLightTypeCombo.items, std::vector<std::string>{"Multiple"});
  EXPECT_EQ(k.lightAttrLightTypeCombo.visibleItems, 1);
  EXPECT_FALSE(k.lightAttrLightTypeCombo.enabled);
  EXPECT_EQ(k.lightAttrBrightnessBox.text, "Varies");
  EXPECT_FALSE(k.lightAttrBrightnessBox.enabled);
  // The stored cone of 30 is not shown for several lights. The slider is disabled and stands at 1.
  EXPECT_EQ(k.lightAttrConeAngleSlider.value, 1);
  EXPECT_FALSE(k.lightAttrConeAngleSlider.enabled);
  EXPECT_TRUE(k.lightAttrTextColor.grey);
  // The dimmer still shows the stored value, 0.5 as 50 percent, and its change below is written to
  // both components.
  EXPECT_EQ(k.lightAttrDimmerSlider.value, 50);

  k.lightAttrDimmerSlider.value = 70;
  k.lightAttributesDimmerSwitchSliderAction();
  k.lightAttributesOKAction();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].ids, (std::vector<int>{41, 42}));
  EXPECT_EQ(written[0].state, 2);
  EXPECT_FLOAT_EQ(written[0].dimmer, 0.7f);
}

TEST_F(LightAttributesDialog, TheConeSliderFollowsTheTemplateLight) {
  const struct {
    const char *light;
    float storedCone;
    // The slider is live only if the template light has a cone and the stored angle is not the -1
    // of the last case. Otherwise it is disabled and shows 0.
    bool coneLive;
    int shown;
  } cases[] = {
      {"Spot Light", 30, true, 30},
      {"Point Light", 30, false, 0},  // its template has no cone, whatever was stored
      {"Spot Light", -1, false, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.light) + " " + std::to_string(c.storedCone));
    // The function refers to the loop's case, so it is replaced in each round before the dialog
    // opens and reads the selection.
    selection = [&](lightHelper &s) { oneLight(s, c.light, c.storedCone); };
    k.showLightAttr();
    EXPECT_EQ(k.lightAttrLightTypeCombo.selected, lightIndex(c.light));
    EXPECT_EQ(k.lightAttrLightTypeCombo.visibleItems, 10);
    EXPECT_EQ(k.lightAttrBrightnessBox.text, "800");
    EXPECT_TRUE(k.lightAttrDimmerSlider.enabled);
    EXPECT_TRUE(k.lightAttrColorCW.enabled);
    EXPECT_EQ(k.lightAttrConeAngleSlider.enabled, c.coneLive);
    EXPECT_EQ(k.lightAttrConeAngleSlider.value, c.shown);
    EXPECT_EQ(k.lightAttrTextConeAngle.grey, !c.coneLive);
    EXPECT_FALSE(k.lightAttrTextColor.grey);
    k.lightAttributesCancelAction();
  }
  EXPECT_TRUE(written.empty());  // Cancel writes nothing
}

TEST_F(LightAttributesDialog, ChoosingATypeTakesItsSettingsOnClosingTheList) {
  selection = [](lightHelper &s) { oneLight(s, "Point Light", -1); };
  k.showLightAttr();
  // The action stores 900 in the light, a brightness that neither the selection nor the template
  // gives, so any reload of the type would show.
  k.lightAttrBrightnessBox.setInt(900);
  k.lightAttributesBrightnessAction();

  choose("Point Light");  // the same type again changes nothing
  EXPECT_EQ(k.lightAttrBrightnessBox.text, "900");
  EXPECT_EQ(lightHelper::instance().brightness, 900);

  // A different type replaces the brightness and the cone, which the stored -1 had kept off. The
  // dimmer is not part of that and stays at 50.
  choose("Spot Light");
  EXPECT_STREQ(lightHelper::instance().lightName, "Spot Light");
  EXPECT_EQ(k.lightAttrBrightnessBox.text, "3");
  EXPECT_TRUE(k.lightAttrConeAngleSlider.enabled);
  EXPECT_EQ(k.lightAttrConeAngleSlider.value, 40);
  EXPECT_EQ(k.lightAttrDimmerSlider.value, 50);

  k.lightAttrConeAngleSlider.value = 25;
  k.lightAttributesConeAngleSliderAction();
  k.lightAttrColorCW.rgb[0] = 0.2f;
  k.lightAttributesColorAction();
  // No brightness action runs for this text, so the 1500 written below must come from OK, which
  // cuts the fraction.
  k.lightAttrBrightnessBox.text = "1500.7";  // OK takes the box as typed
  k.lightAttributesOKAction();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].name, "Spot Light");
  EXPECT_EQ(written[0].cone, 25);
  EXPECT_EQ(written[0].brightness, 1500);
  EXPECT_EQ(written[0].ids, std::vector<int>{41});
  EXPECT_FLOAT_EQ(lightHelper::instance().colour[0], 0.2f);
}

TEST_F(LightAttributesDialog, ACountAboveTheLimitIsKeptAndNamesAreBounded) {
  selection = [](lightHelper &s) {
    oneLight(s, "Spot Light", 30);
    // Seven above the limit has to come back as the limit, since code such as applyLights above
    // takes the count as the length of the id array.
    s.componentCount = lightHelper::kMaxComponents + 7;
    // Fills the name to its last byte. The dialog has to put a terminator there, which leaves
    // kNameSize - 1 characters and a name that matches no template light.
    std::memset(s.lightName, 'x', sizeof s.lightName);  // no terminator
  };
  k.showLightAttr();
  EXPECT_EQ(lightHelper::instance().componentCount, lightHelper::kMaxComponents);
  EXPECT_EQ(std::strlen(lightHelper::instance().lightName), lightHelper::kNameSize - 1);
  EXPECT_EQ(k.lightAttrLightTypeCombo.selected, -1);
}

}  // namespace
