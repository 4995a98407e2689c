// The settings controller's light attributes dialog: the light of the selected
// component instances, read from and written to the host model.
#include <algorithm>
#include <cstring>
#include <vector>

#include "my_plugin.hpp"
#include "my_template.hpp"
#include "ui/my_hash_tables.hpp"
#include "window/my_dialog_helpers.hpp"

namespace {

constexpr const char *kNoLight = "None";
constexpr float kNoCone = -1.0f;
constexpr int kShownLightTypes = 10;

using dialogs::set_grey;

// Writes the state to every listed component through the companion script.
void apply_to_host(const lightHelper &s) {
  const int count = std::clamp(s.componentCount, 0, lightHelper::kMaxComponents);
  const std::vector<long> ids(s.componentIds, s.componentIds + count);
  Corvane::applyLightComponentInfo(s.dimmer, s.coneAngle, s.lightName, s.brightness, s.colour, s.selectionState,
                                   count, ids.data());
}

// The selection's light, as the host model stores it.
void read_selection(lightHelper &s) {
  signed char nested = 0;
  TemplateEngineWrapper::instance().GetLightComponentInfo(&s.dimmer, &s.coneAngle, s.lightName, sizeof s.lightName,
                                                          &s.brightness, s.colour, &s.version, &s.selectionState,
                                                          &s.componentCount, s.componentIds, &nested);
  s.nested = nested != 0;
}

}  // namespace

lightHelper &lightHelper::instance() {
  static lightHelper *h = new lightHelper();
  return *h;
}

void lightHelper::reset() {
  dimmer = 1.0f, coneAngle = 60.0f;
  dialogs::copy_bounded(lightName, sizeof lightName, kNoLight);
  brightness = 1200, version = 1;
  nested = false;
  colour[0] = colour[1] = colour[2] = 1.0f;
  selectionState = 0;
  componentCount = 0;
}

void CVController::setDimmerEnabled(bool on) {
  lightAttrDimmerSlider.enabled = on;
  set_grey(on, {&lightAttrTextDimmer, &lightAttrTextOn, &lightAttrTextOff});
}

void CVController::setLightAttrTextEnabled(bool light, bool cone) {
  set_grey(light, {&lightAttrTextColor, &lightAttrTextLumens, &lightAttrTextNarrow, &lightAttrTextPower,
                   &lightAttrTextWide});
  set_grey(light && cone, {&lightAttrTextConeAngle});
  lightAttrTextLightType.grey = !lightAttrTextLightType.enabled;
  lightAttrColorCW.enabled = light;
}

// The cone slider is live only for a light with a cone.
void CVController::showLightCone(bool light, bool cone) {
  const lightHelper &s = lightHelper::instance();
  const bool live = light && cone && s.coneAngle != kNoCone;
  lightAttrConeAngleSlider.enabled = live;
  lightAttrConeAngleSlider.value = live ? static_cast<int>(s.coneAngle) : 0;
  setLightAttrTextEnabled(light, live);
}

void CVController::showLightAttr() {
  lightAttributesSettingsNeedsReset = false;
  lightHelper &s = lightHelper::instance();
  s.reset();
  if (readSelectedLights) readSelectedLights(s);
  else read_selection(s);
  s.componentCount = std::clamp(s.componentCount, 0, lightHelper::kMaxComponents);
  s.lightName[sizeof s.lightName - 1] = 0;

  lightAttrDimmerSlider.value = static_cast<int>(s.dimmer * 100);
  lightAttrConeAngleSlider.value = s.coneAngle;
  std::copy(s.colour, s.colour + 3, lightAttrColorCW.rgb);
  lightAttrLightTypeCombo.items.clear();
  lightAttrLightTypeCombo.selected = -1;

  if (s.selectionState == 2) {
    lightAttrLightTypeCombo.insertAt(0, locTranslate("Multiple"));
    lightAttrLightTypeCombo.visibleItems = 1;
    lightAttrLightTypeCombo.selected = 0;
    lightAttrLightTypeCombo.enabled = false;
    lightAttrBrightnessBox.text = locTranslate("Varies");
    lightAttrBrightnessBox.enabled = false;
    lightAttrConeAngleSlider.value = 1;
    lightAttrConeAngleSlider.enabled = false;
    setLightAttrTextEnabled(false, false);
  } else {
    const TemplateEngineWrapper &t = TemplateEngineWrapper::instance();
    int chosen = -1;
    for (int i = 0; i < t.GetNumLights(); ++i) {
      const char *name = t.GetLightAt(i);
      lightAttrLightTypeCombo.insertAt(i, locTranslate(name ? name : ""));
      if (name && std::strcmp(name, s.lightName) == 0) chosen = i;
    }
    bool cone = true;
    if (chosen >= 0) {
      float angle = 0;
      int intensity = 0;
      float colour[3] = {1, 1, 1};
      t.GetLightInfo(chosen, 1, &angle, &intensity, colour);
      cone = angle != kNoCone;
    }
    lightAttrLightTypeCombo.visibleItems = kShownLightTypes;
    lightAttrLightTypeCombo.selected = chosen;
    const bool light = std::strcmp(s.lightName, kNoLight) != 0;
    if (light) lightAttrBrightnessBox.setInt(s.brightness);
    else {
      lightAttrBrightnessBox.text.clear();
      lightAttrDimmerSlider.value = 0;
    }
    lightAttrColorCW.enabled = light;
    setDimmerEnabled(light);
    lightAttrBrightnessBox.enabled = light;
    lightAttrLightTypeCombo.enabled = true;
    showLightCone(light, cone);
  }
  lightTypePopUpIndex_ = -1;
  ui::runModal(lightAttrWindow);
}

void CVController::lightAttributesLightTypeNtfy(bool popUp) {
  if (popUp) {
    lightTypePopUpIndex_ = lightAttrLightTypeCombo.selected;
    return;
  }
  if (lightAttrLightTypeCombo.selected != lightTypePopUpIndex_) lightAttributesLightTypeAction();
  lightTypePopUpIndex_ = -1;
}

void CVController::lightAttributesLightTypeAction() {
  lightHelper &s = lightHelper::instance();
  const TemplateEngineWrapper &t = TemplateEngineWrapper::instance();
  const int index = lightAttrLightTypeCombo.selected;
  const char *name = index >= 0 && index < t.GetNumLights() ? t.GetLightAt(index) : nullptr;
  if (!name || std::strcmp(name, s.lightName) == 0) return;
  dialogs::copy_bounded(s.lightName, sizeof s.lightName, name);
  t.GetLightInfo(index, s.selectionState, &s.coneAngle, &s.brightness, s.colour);
  const bool light = std::strcmp(s.lightName, kNoLight) != 0;
  lightAttrBrightnessBox.enabled = light;
  if (light) {
    lightAttrBrightnessBox.setInt(s.brightness);
    lightAttrDimmerSlider.value = 100 * s.dimmer;
  } else {
    lightAttrBrightnessBox.text.clear();
    lightAttrDimmerSlider.value = 0;
  }
  showLightCone(light, true);
  setDimmerEnabled(light);
  std::copy(s.colour, s.colour + 3, lightAttrColorCW.rgb);
}

void CVController::lightAttributesBrightnessAction() {
  lightHelper::instance().brightness = lightAttrBrightnessBox.intValue();
}

void CVController::lightAttributesDimmerSwitchSliderAction() {
  lightHelper::instance().dimmer = static_cast<float>(lightAttrDimmerSlider.value * 0.01);
}

void CVController::lightAttributesConeAngleSliderAction() {
  lightHelper::instance().coneAngle = static_cast<float>(lightAttrConeAngleSlider.value);
}

void CVController::lightAttributesColorAction() {
  std::copy(lightAttrColorCW.rgb, lightAttrColorCW.rgb + 3, lightHelper::instance().colour);
}

void CVController::lightAttributesOKAction() {
  ui::abortModal();
  lightHelper &s = lightHelper::instance();
  s.brightness = lightAttrBrightnessBox.intValue();
  if (applyLights) applyLights(s);
  else apply_to_host(s);
  if (ovRenderManager *rm = ovRenderManager::instance()) rm->sceneRendered = false;
}

void CVController::lightAttributesCancelAction() { ui::abortModal(); }
