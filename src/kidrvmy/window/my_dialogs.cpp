// The settings controller's render settings and image controls dialogs.
#include <algorithm>
#include <cstring>

#include "my_plugin.hpp"
#include "my_template.hpp"
#include "layer/my_render_iterator.hpp"
#include "ui/my_hash_tables.hpp"

void CVController::show(const char *dialog) {
  messages.push_back(dialog);
  if (std::strcmp(dialog, "showRenderSettings") == 0) showRenderSettings();
  else if (std::strcmp(dialog, "showImageControl:") == 0) showImageControl(false);
  else if (std::strcmp(dialog, "showLighting") == 0) showLighting();
  else if (std::strcmp(dialog, "showEnvironment") == 0) showEnvironment();
  else if (std::strcmp(dialog, "showLightAttr") == 0) showLightAttr();
  else if (std::strcmp(dialog, "showAboutDialog") == 0) {
    if (!about) about = std::make_unique<aboutVL>();
    about->showAboutDialog();
  }
}

void CVController::setPostProcessingEnabled(bool on) {
  postProcessingEnabled = on;
  imageContrastSlider.enabled = on;
  imageBrightnessSlider.enabled = on;
  RenderWrapper::instance().setImageAdjustanceEnabled(on);
}

// ---- render settings ------------------------------------------------------------------------
ovRefPtr<ovRender> CVController::method(const char *name) {
  ovRenderManager *rm = ovRenderManager::instance();
  return rm ? rm->GetItemFromId(name) : ovRefPtr<ovRender>();
}

void CVController::setRenderType(const char *name, const ui::ComboBox &combo) {
  if (ovRefPtr<ovRender> m = method(name)) m->renderType = combo.selected;
}

void CVController::setLightingAccuracy(const char *name, const ui::Slider &slider) {
  if (ovRefPtr<ovRender> m = method(name)) {
    m->lightingAccuracy = slider.intValue();
    m->useAccurateLighting = m->lightingAccuracy != 0;
  }
}

// The catalogue's render styles go into all three quality combos and its lighting
// controllers into the lighting combo, once.
void CVController::fillRenderLists() {
  const TemplateEngineWrapper &t = TemplateEngineWrapper::instance();
  const int styles = t.GetNumRenderStyles();
  for (ui::ComboBox *combo :
       {&renderPreviewImageQualityCombo, &renderStandardImageQualityCombo, &renderPresentationImageQualityCombo}) {
    for (int i = 0; i < styles; ++i) combo->insertAt(i, locTranslate(t.GetRenderStyleName(i)));
    combo->visibleItems = styles;
  }
  const int controllers = t.GetNumInGIControlList();
  for (int j = 0; j < controllers; ++j) renderLightingCombo.insertAt(j, locTranslate(t.GetGIName(j)));
  renderLightingCombo.visibleItems = controllers;
}

// The custom type's size is typed; any other type shows the catalogue's size for the
// chosen lighting, read-only.
void CVController::showSceneSize(int scene_size) {
  const bool custom = scene_size == kCustomSceneSize;
  renderSceneSizeBox.editable = renderSceneSizeBox.selectable = custom;
  if (custom) renderSceneSizeBox.enabled = true;
}

void CVController::showRenderSettings() {
  ovRenderManager *rm = ovRenderManager::instance();
  if (!rm) return;
  rm->backup(true);
  if (renderSettingsNeedsReset) {
    fillRenderLists();
    renderSettingsNeedsReset = false;
  }
  ovRenderManagerIterator it(*rm);
  for (ovRefPtr<ovRender> r = it.Begin(); r; r = it.Next()) {
    ui::ComboBox *combo = &renderPresentationImageQualityCombo;
    ui::Slider *slider = &renderPresentationLightingAccuracySlider;
    if (r->methodName == "Preview") {
      combo = &renderPreviewImageQualityCombo, slider = &renderPreviewLightingAccuracySlider;
    } else if (r->methodName == "Standard") {
      combo = &renderStandardImageQualityCombo, slider = &renderStandardLightingAccuracySlider;
    }
    combo->selected = r->renderType;
    slider->value = r->lightingAccuracy;
  }
  renderLightingCombo.selected = rm->lighting;
  renderSceneSizeCombo.selected = rm->sceneSize;
  showSceneSize(rm->sceneSize);
  if (rm->sceneSize == kCustomSceneSize) renderSceneSizeBox.setFloat(rm->sceneSizeValue);
  else
    renderSceneSizeBox.setInt(
        static_cast<int>(TemplateEngineWrapper::instance().GetSceneSizeFromGI(rm->lighting, rm->sceneSize)));
  renderAutoUpdateCheck.state = rm->autoUpdateScene;
  ui::runModal(renderSettingsWindow);
}

void CVController::renderSettingsLightingAction() {
  if (ovRenderManager *rm = ovRenderManager::instance()) rm->lighting = renderLightingCombo.selected;
}

void CVController::renderSettingsSceneSizeAction() {
  ovRenderManager *rm = ovRenderManager::instance();
  if (!rm) return;
  rm->sceneSize = renderSceneSizeCombo.selected;
  showSceneSize(rm->sceneSize);
  renderSceneSizeBox.setInt(
      static_cast<int>(TemplateEngineWrapper::instance().GetSceneSizeFromGI(rm->lighting, rm->sceneSize)));
}

void CVController::renderSettingsSceneSizeDimAction() {
  if (ovRenderManager *rm = ovRenderManager::instance()) rm->sceneSizeValue = renderSceneSizeBox.floatValue();
}

void CVController::renderSettingsAutoUpdateSceneCheckAction() {
  if (ovRenderManager *rm = ovRenderManager::instance()) rm->autoUpdateScene = renderAutoUpdateCheck.state;
}

void CVController::renderSettingsOKAction() { ui::abortModal(); }

void CVController::renderSettingsCancelAction() {
  ui::abortModal();
  if (ovRenderManager *rm = ovRenderManager::instance()) rm->revert(true);
}

// ---- image controls -------------------------------------------------------------------------
// A typed width is kept to 128..4096; the box shows and the settings store the kept value.
int CVController::storeWidth(int typed) {
  const int kept = std::clamp(typed, kMinWidth, kMaxSide);
  imageWidthBox.setInt(kept);
  imageSettings().width = kept;
  return kept;
}

// A typed height is kept to 96..4096 in the box; below 128 the settings store 96.
int CVController::storeHeight(int typed) {
  const int kept = std::clamp(typed, kMinHeight, kMaxSide);
  imageHeightBox.setInt(kept);
  imageSettings().height = kept < kStoredHeightFloor ? kMinHeight : kept;
  return kept;
}

void CVController::showImageSizeEnabled() {
  const bool follows = imageSettings().useWindowSize;
  imageWidthText.grey = imageHeightText.grey = follows;
  imageWidthBox.enabled = imageHeightBox.enabled = !follows;
}

void CVController::showImageControl(bool to_file) {
  (void)to_file;  // the command edits the render window's picture size
  renderingToFile = false;
  if (rwObject *w = Corvane::instance().object) w->updateWindowSettings();
  ovImageControlManager &image = imageSettings();
  imageWidthBox.setInt(image.width);
  imageHeightBox.setInt(image.height);
  // A width of 0 (never set) leaves the aspect unknown rather than infinite.
  m_aspect = image.width > 0 ? static_cast<float>(image.height) / static_cast<float>(image.width) : 0.0f;
  imageFixAspectCheck.state = image.fixAspect;
  imageBrightnessSlider.value = image.brightness;
  imageContrastSlider.value = image.contrast;
  imageUseWindowSizeCheck.state = image.useWindowSize;
  showImageSizeEnabled();
  image.backup();
  ui::runModal(imageControlWindow);
}

void CVController::imageControlUseWindowSizeAction() {
  imageSettings().useWindowSize = imageUseWindowSizeCheck.state;
  showImageSizeEnabled();
}

void CVController::imageControlFixAspectRatioAction() {
  imageSettings().fixAspect = imageFixAspectCheck.state;
  const float width = imageWidthBox.floatValue();
  if (imageSettings().fixAspect && width > 0) m_aspect = imageHeightBox.floatValue() / width;
}

void CVController::imageControlWidthAction() {
  const int width = storeWidth(imageWidthBox.intValue());
  if (!imageSettings().fixAspect) return;
  storeHeight(static_cast<int>(static_cast<float>(width) * m_aspect));
  imageHeightBox.setInt(imageSettings().height);
  RenderWrapper::instance().doScreenBufferRender();
}

void CVController::imageControlHeightAction() {
  const int height = storeHeight(imageHeightBox.intValue());
  if (!imageSettings().fixAspect || m_aspect <= 0) return;
  storeWidth(static_cast<int>(static_cast<float>(height) / m_aspect));
}

void CVController::imageControlBrightnessSliderAction() {
  imageSettings().brightness = static_cast<float>(imageBrightnessSlider.value);
  RenderWrapper::instance().doScreenBufferRender();
}

void CVController::imageControlContrastSliderAction() {
  imageSettings().contrast = static_cast<float>(imageContrastSlider.value);
  RenderWrapper::instance().doScreenBufferRender();
}

void CVController::imageOKAction() {
  storeWidth(imageWidthBox.intValue());
  storeHeight(imageHeightBox.intValue());
  ui::abortModal();
}

void CVController::imageCancelAction() {
  ui::abortModal();
  imageSettings().revert();
}

// ---- lighting -------------------------------------------------------------------------------
namespace {
void selectWeather(ui::ComboBox &list, const ovString &weather) {
  const std::string shown = locTranslate(weather.c_str());
  const auto at = std::find(list.items.begin(), list.items.end(), shown);
  list.selected = at == list.items.end() ? -1 : static_cast<int>(at - list.items.begin());
}
}  // namespace

void CVController::setLightingTextEnabled(bool natural, bool override_sun) {
  const bool sun = natural && override_sun;
  for (ui::TextField *label : {&lightingTextE, &lightingTextElevation, &lightingTextHigh, &lightingTextLow,
                               &lightingTextNOne, &lightingTextNTwo, &lightingTextOrientation, &lightingTextS,
                               &lightingTextW})
    label->grey = !sun;
  lightingTextLightingConditions.grey = lightingTextOverrideSketchup.grey = !natural;
  for (ui::TextField *label : {&lightingTextLB1, &lightingTextLB2, &lightingTextLB3, &lightingTextLB4})
    label->grey = !lightingNaturalCheck.state;
  ++lightingWindow.redraws;
}

// The weather, balance and override follow natural light; the sun controls also need
// the override.
void CVController::applyLightingEnabling() {
  const ovLightingManager &l = ovLightingManager::instance();
  const bool natural = l.naturalLightsOn(), sun = natural && l.overrideAzAlt();
  lightingOverrideSun.enabled = lightingWeatherConditions.enabled = lightingBalanceSlider.enabled = natural;
  lightingAzimuthSlider.enabled = lightingAltitudeSlider.enabled = lightingSetSunToSU.enabled = sun;
  setLightingTextEnabled(natural, l.overrideAzAlt());
}

void CVController::showLighting() {
  ovLightingManager &l = ovLightingManager::instance();
  l.backup();
  if (lightingSettingsNeedsReset) {
    const TemplateEngineWrapper &t = TemplateEngineWrapper::instance();
    for (int i = 0; i < t.GetNumWeatherConditions(); ++i)
      lightingWeatherConditions.insertAt(i, locTranslate(t.GetWeatherConditionName(i)));
    lightingSettingsNeedsReset = false;
  }
  lightingNaturalCheck.state = l.naturalLightsOn();
  lightingArtificialCheck.state = l.artificialLightsOn();
  selectWeather(lightingWeatherConditions, l.weather());
  lightingOverrideSun.state = l.overrideAzAlt();
  applyLightingEnabling();
  lightingBalanceSlider.value = lightingBalanceSlider.maxValue * (1.0 - l.naturalFactor());
  lightingAzimuthSlider.value = static_cast<int>(l.overrideAzimuth());
  lightingAltitudeSlider.value = static_cast<int>(l.overrideAltitude());
  ui::runModal(lightingWindow);
}

void CVController::lightingNaturalLightingAction() {
  ovLightingManager::instance().setNaturalLightsOn(lightingNaturalCheck.state);
  applyLightingEnabling();
}

void CVController::lightingArtificialLightingAction() {
  ovLightingManager::instance().setArtificialLightsOn(lightingArtificialCheck.state);
}

void CVController::lightingWeatherAction() {
  if (const char *name = TemplateEngineWrapper::instance().GetWeatherConditionName(lightingWeatherConditions.selected))
    ovLightingManager::instance().setWeather(name);
}

// The minimum end is all natural light, the maximum end none.
void CVController::lightingBalanceSliderAction() {
  const int most = static_cast<int>(lightingBalanceSlider.maxValue), at = lightingBalanceSlider.intValue();
  if (most <= 0) return;
  ovLightingManager::instance().setNaturalFactor(static_cast<float>(most - at) / static_cast<float>(most));
}

void CVController::lightingOverrideSunAction() {
  ovLightingManager &l = ovLightingManager::instance();
  l.setOverrideAzAlt(lightingOverrideSun.state);
  lightingOverrideSun.state = l.overrideAzAlt();
  applyLightingEnabling();
}

void CVController::lightingAzimuthSliderAction() {
  ovLightingManager::instance().setOverrideAzimuth(static_cast<float>(lightingAzimuthSlider.value));
}

void CVController::lightingAltitudeSliderAction() {
  ovLightingManager::instance().setOverrideAltitude(static_cast<float>(lightingAltitudeSlider.value));
}

void CVController::lightingSetControlsToSU() {
  ovLightingManager &l = ovLightingManager::instance();
  l.setOverridesToDefaults();
  lightingAzimuthSlider.value = static_cast<int>(l.overrideAzimuth());
  lightingAltitudeSlider.value = static_cast<int>(l.overrideAltitude());
}

void CVController::lightingOKAction() {
  ui::abortModal();
  if (ovRenderManager *rm = ovRenderManager::instance()) rm->sceneRendered = false;
}

void CVController::lightingCancelAction() {
  ui::abortModal();
  ovLightingManager::instance().revert();
}

// ---- environment ----------------------------------------------------------------------------
namespace {
enum BackgroundMode { kWeatherColours = 0, kHostColours = 1, kCustomColours = 2, kBackgroundPicture = 3 };

float *colour_of(ovColourSet &set, int which) {
  float *colours[] = {set.sky, set.horizonSky, set.ground, set.horizonGround};
  return colours[which];
}
}  // namespace

const std::vector<std::string> &CVController::environmentFileTypes() {
  static const std::vector<std::string> types{"jpg", "JPG", "tif", "tga"};
  return types;
}

void CVController::setColourWellsEnabled(bool on) {
  for (ui::ColourWell *well : {&envSkyColorCW, &envSkyHorizonColorCW, &envGroundColorCW, &envGroundHorizonColorCW})
    well->enabled = on;
}

void CVController::showEnvironmentBoxes(bool picture) {
  envImageBox.visible = picture;
  envColorBox.visible = !picture;
}

void CVController::paintEnvironmentCWs() {
  ovEnvironmentManager &e = ovEnvironmentManager::instance();
  ovColourSet &set = e.backgroundType == kWeatherColours ? e.weatherColours
                     : e.backgroundType == kHostColours  ? e.hostColours
                                                         : e.customColours;
  ui::ColourWell *wells[] = {&envSkyColorCW, &envSkyHorizonColorCW, &envGroundColorCW, &envGroundHorizonColorCW};
  for (int i = 0; i < 4; ++i) {
    std::copy_n(colour_of(set, i), 3, wells[i]->rgb);
    wells[i]->alpha = 1.0f;
  }
}

void CVController::showEnvironment() {
  ovEnvironmentManager &e = ovEnvironmentManager::instance();
  if (environmentSettingsNeedsReset) {
    environmentSettingsNeedsReset = false;
    e.backgroundType = kWeatherColours;
    lightingWeatherConditions.enabled = true;
    setColourWellsEnabled(false);
  }
  if (ovExecutionEngine::instance().initialised()) ovExecutionEngine::instance().doWalk();
  ovColourSet &w = e.weatherColours;
  TemplateEngineWrapper::instance().GetWeatherHorizonColours(ovLightingManager::instance().weather().c_str(), w.sky,
                                                             w.horizonSky, w.horizonGround, w.ground);
  paintEnvironmentCWs();
  showEnvironmentBoxes(e.backgroundType == kBackgroundPicture);
  envUseWeatherCheck.state = e.backgroundType == kWeatherColours;
  envUseSkColorsCheck.state = e.backgroundType == kHostColours;
  envUseDefaultColorsCheck.state = e.backgroundType == kCustomColours;
  envImageCheck.state = e.backgroundType == kBackgroundPicture;
  ui::runModal(environmentWindow);
}

// The four checks are exclusive choices: clearing one falls back to the host colours,
// except the host check, which falls to the custom colours.
// A colour mode chosen: the picture box goes, the wells show the mode's colours.
void CVController::chooseColourMode(int mode, bool wells, bool weather) {
  ovEnvironmentManager::instance().backgroundType = mode;
  setColourWellsEnabled(wells);
  lightingWeatherConditions.enabled = weather;
  showEnvironmentBoxes(false);
  paintEnvironmentCWs();
}

void CVController::environmentUseWeatherAction() {
  const bool on = envUseWeatherCheck.state;
  envUseSkColorsCheck.state = !on;
  envUseDefaultColorsCheck.state = envImageCheck.state = false;
  chooseColourMode(on ? kWeatherColours : kHostColours, false, on);
}

void CVController::environmentUseSketchupColorsAction() {
  const bool on = envUseSkColorsCheck.state;
  envUseDefaultColorsCheck.state = !on;
  envUseWeatherCheck.state = envImageCheck.state = false;
  chooseColourMode(on ? kHostColours : kCustomColours, !on, false);
}

void CVController::environmentUseDefinedColorsAction() {
  const bool on = envUseDefaultColorsCheck.state;
  envUseSkColorsCheck.state = !on;
  envUseWeatherCheck.state = envImageCheck.state = false;
  chooseColourMode(on ? kCustomColours : kHostColours, on, false);
}

void CVController::envrionmentImageCheckAction() {
  ovEnvironmentManager &e = ovEnvironmentManager::instance();
  const bool on = envImageCheck.state;
  e.backgroundType = on ? kBackgroundPicture : kHostColours;
  envUseSkColorsCheck.state = !on;
  showEnvironmentBoxes(on);
  lightingWeatherConditions.enabled = false;
  envUseDefaultColorsCheck.state = envUseWeatherCheck.state = false;
}

void CVController::storeCustomColour(const ui::ColourWell &well, int which) {
  std::copy_n(well.rgb, 3, colour_of(ovEnvironmentManager::instance().customColours, which));
}

// A file becomes the background picture only when it reads as one.
bool CVController::takePicture(const std::string &file) {
  ui::Picture picture;
  if (!ui::loadPicture(file, &picture)) return false;
  ovEnvironmentManager::instance().imageName = file.c_str();
  envImageView.image = std::move(picture);
  envFilenameTF.text = file;
  return true;
}

void CVController::environmentFileOpenAction() {
  for (const std::string &file : ui::runOpenPanel(environmentFileTypes())) takePicture(file);
}

void CVController::environmentAddFilenameAction() { takePicture(envFilenameTF.text); }
