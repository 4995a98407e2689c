// The render settings and image controls dialogs: what they show from the settings,
// what their controls write, and what Cancel and OK leave.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <unistd.h>

#include "my_plugin.hpp"
#include "my_template.hpp"
#include "ui/my_hash_tables.hpp"
#include "../binding/my_binding_fixture.hpp"

namespace {

// Opens the dialogs on a controller made anew for each test, while the render methods and settings
// live in singletons that outlast it. SetUp and TearDown therefore bring the shared state back to
// a known start.
class RenderSettingsDialog : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    // The manager outlives a test, so a method is made only when its name is not found. The new
    // object is not kept here; m() finds it again through the manager.
    for (const char *name : {"Preview", "Standard", "Presentation"})
      if (!rm().GetItemFromId(name)) new ovRender(name);
    rm().reset(true);
    // With this flag set the next show takes the path of a first show, which fills the lists and
    // clears the flag.
    k.renderSettingsSetNeedsReset(true);
  }
  void TearDown() override {
    ui::abortModal();
    ovImageControlManager::instance().reset();  // the sizes a dialog left
    BindingTest::TearDown();
  }
  static ovKSRenderManager &rm() { return ovKSRenderManager::instance(); }
  // Dereferences the lookup without a check, so it may be called only with the three names that
  // SetUp has made sure of.
  static ovRender &m(const char *name) { return *rm().GetItemFromId(name); }
  CVController k;
};

TEST_F(RenderSettingsDialog, FirstShowFillsTheListsOnceAndShowsEveryMethod) {
  // The values differ between the methods, so a control filled from the wrong method would show a
  // wrong number.
  m("Preview").renderType = 2, m("Preview").lightingAccuracy = 4;
  m("Standard").renderType = 0;
  m("Presentation").lightingAccuracy = 6;
  k.showRenderSettings();
  EXPECT_EQ(ui::modalWindow(), &k.renderSettingsWindow);
  // A copy and not a reference: it is compared with the combo again after the second show, when a
  // list filled twice would have six items.
  const std::vector<std::string> styles = k.renderPreviewImageQualityCombo.items;
  ASSERT_EQ(styles.size(), 3u);
  for (ui::ComboBox *combo : {&k.renderStandardImageQualityCombo, &k.renderPresentationImageQualityCombo}) {
    EXPECT_EQ(combo->items, styles);
    EXPECT_EQ(combo->visibleItems, 3);
  }
  EXPECT_EQ(k.renderLightingCombo.items.size(), 2u);
  EXPECT_FALSE(k.renderSettingsNeedsReset);
  EXPECT_EQ(k.renderPreviewImageQualityCombo.selected, 2);
  EXPECT_EQ(k.renderPreviewLightingAccuracySlider.value, 4);
  EXPECT_EQ(k.renderStandardImageQualityCombo.selected, 0);
  EXPECT_EQ(k.renderPresentationLightingAccuracySlider.value, 6);
  k.renderSettingsOKAction();
  EXPECT_EQ(ui::modalWindow(), nullptr);

  k.showRenderSettings();  // the second show inserts nothing
  EXPECT_EQ(k.renderPreviewImageQualityCombo.items, styles);
  EXPECT_EQ(k.renderLightingCombo.items.size(), 2u);
}

TEST_F(RenderSettingsDialog, SceneSizeIsTheCataloguesUnlessCustom) {
  // The scene size is an index into the catalogue. Its dimension is shown in the box but cannot be
  // typed over until custom is chosen.
  rm().lighting = 1, rm().sceneSize = 0;
  k.showRenderSettings();
  EXPECT_EQ(k.renderSceneSizeBox.text, "0");  // 0.25 shown as an integer
  EXPECT_FALSE(k.renderSceneSizeBox.editable);

  // Setting a control's field tells nobody, so here and below the matching action is called by
  // hand after it, as a user's click would.
  k.renderSceneSizeCombo.selected = 4;  // object
  k.renderSettingsSceneSizeAction();
  EXPECT_EQ(rm().sceneSize, 4);
  EXPECT_EQ(k.renderSceneSizeBox.text, "37");
  EXPECT_FALSE(k.renderSceneSizeBox.editable);
  EXPECT_FALSE(k.renderSceneSizeBox.selectable);

  // Custom unlocks the box. The typed number reaches the manager through a second action, the one
  // for the dimension, called below.
  k.renderSceneSizeCombo.selected = CVController::kCustomSceneSize;
  k.renderSettingsSceneSizeAction();
  EXPECT_TRUE(k.renderSceneSizeBox.editable);
  EXPECT_TRUE(k.renderSceneSizeBox.selectable);
  EXPECT_TRUE(k.renderSceneSizeBox.enabled);
  k.renderSceneSizeBox.text = "18.5";
  k.renderSettingsSceneSizeDimAction();
  EXPECT_FLOAT_EQ(rm().sceneSizeValue, 18.5f);
  // OK rather than Cancel, so that the custom choice and the 18.5 are still in the manager when
  // the dialog opens again.
  k.renderSettingsOKAction();

  k.showRenderSettings();  // custom shows the typed value as it is
  EXPECT_EQ(k.renderSceneSizeBox.text, "18.5");
  EXPECT_TRUE(k.renderSceneSizeBox.editable);
}

TEST_F(RenderSettingsDialog, AccuracyZeroClearsAccurateLightingOthersSetIt) {
  k.showRenderSettings();
  // The slider's fraction is cut, not rounded, so 7.9 gives 7. The flag follows the cut number:
  // 0.4 becomes 0 and turns accurate lighting off, although the slider is not quite at zero.
  const struct {
    double value;
    int accuracy;
    bool accurate;
  } cases[] = {{0, 0, false}, {3, 3, true}, {7.9, 7, true}, {0.4, 0, false}};
  for (const auto &c : cases) {
    k.renderStandardLightingAccuracySlider.value = c.value;
    k.renderSettingsStandardLightingAccuracySliderAction();
    EXPECT_EQ(m("Standard").lightingAccuracy, c.accuracy) << c.value;
    EXPECT_EQ(m("Standard").useAccurateLighting, c.accurate) << c.value;
  }
}

TEST_F(RenderSettingsDialog, CancelRestoresEveryChangeOkKeepsThem) {
  // A snapshot of the settings the dialog can write. The defaulted comparison goes member by
  // member and compares the float exactly, which suits a value that is put back and not computed
  // again.
  struct Seen {
    int previewType, standardType, presentationType, previewAccuracy, presentationAccuracy, lighting, sceneSize;
    bool autoUpdate, presentationAccurate;
    float sceneSizeValue;
    bool operator==(const Seen &) const = default;
  };
  auto seen = [&] {
    return Seen{m("Preview").renderType,       m("Standard").renderType,       m("Presentation").renderType,
                m("Preview").lightingAccuracy, m("Presentation").lightingAccuracy, rm().lighting,
                rm().sceneSize,                rm().autoUpdateScene,           m("Presentation").useAccurateLighting,
                rm().sceneSizeValue};
  };
  // Opens the dialog and works its controls, leaving it open so that the caller can choose between
  // Cancel and OK.
  auto change = [&] {
    k.showRenderSettings();
    k.renderPreviewImageQualityCombo.selected = 2, k.renderSettingsPreviewImageQualityAction();
    k.renderStandardImageQualityCombo.selected = 0, k.renderSettingsStandardImageQualityAction();
    k.renderPresentationImageQualityCombo.selected = 1, k.renderSettingsPresentationImageQualityAction();
    k.renderPreviewLightingAccuracySlider.value = 5, k.renderSettingsPreviewLightingAccuracySliderAction();
    // Accuracy 0 also switches accurate lighting off for this method, so one action changes two
    // members of the snapshot.
    k.renderPresentationLightingAccuracySlider.value = 0, k.renderSettingsPresentationLightingAccuracySliderAction();
    k.renderLightingCombo.selected = 1, k.renderSettingsLightingAction();
    k.renderSceneSizeCombo.selected = 5, k.renderSettingsSceneSizeAction();
    k.renderSceneSizeBox.text = "3", k.renderSettingsSceneSizeDimAction();
    // Negating the current value makes this a real change whatever the setting was before.
    k.renderAutoUpdateCheck.state = !rm().autoUpdateScene, k.renderSettingsAutoUpdateSceneCheckAction();
  };
  // Taken before the dialog opens, so that anything the show itself alters must be undone by
  // Cancel too.
  const Seen before = seen();
  change();
  const Seen changed = seen();
  // Without a visible change the comparison after Cancel would pass even if the actions wrote
  // nothing.
  EXPECT_NE(changed.previewType, before.previewType);
  EXPECT_NE(changed.presentationAccurate, before.presentationAccurate);
  k.renderSettingsCancelAction();
  EXPECT_TRUE(seen() == before);
  EXPECT_EQ(ui::modalWindow(), nullptr);

  // Cancel has brought back the starting values, so the same steps, the negated check included,
  // must end in the same snapshot as the first time.
  change();
  k.renderSettingsOKAction();
  EXPECT_TRUE(seen() == changed);
}

// Adds the image size settings to the render settings fixture. They are a singleton as well, which
// the inherited TearDown resets.
class ImageControlsDialog : public RenderSettingsDialog {
 protected:
  ovImageControlManager &image = ovImageControlManager::instance();
  // Writes the settings before the show, since the dialog fills its boxes from them then. Window
  // size is turned off so that the side boxes start enabled.
  void open(int width, int height, bool fix) {
    image.width = width, image.height = height, image.fixAspect = fix, image.useWindowSize = false;
    k.showImageControl(false);
  }
};

TEST_F(ImageControlsDialog, SidesAreKeptInRangeAndLowHeightsStoreTheFloor) {
  open(640, 480, false);
  // Widths are held to 128 to 4096 both in the box and in the setting. Heights differ below 128:
  // the box keeps a number from 96 up, but the setting takes 96. So 100 shows 100 and stores 96,
  // 20 shows and stores 96, and 128 is the first height stored as typed.
  const struct {
    bool width;
    int typed, shown, stored;
  } cases[] = {{true, 5000, 4096, 4096}, {true, 50, 128, 128},   {true, 127, 128, 128}, {true, 800, 800, 800},
               {false, 100, 100, 96},    {false, 20, 96, 96},    {false, 127, 127, 96}, {false, 128, 128, 128},
               {false, 9000, 4096, 4096}};
  for (const auto &c : cases) {
    ui::TextField &box = c.width ? k.imageWidthBox : k.imageHeightBox;
    box.setInt(c.typed);
    // The aspect is not fixed here, so each action moves its own side and the cases do not disturb
    // one another.
    if (c.width) k.imageControlWidthAction();
    else k.imageControlHeightAction();
    EXPECT_EQ(box.intValue(), c.shown) << c.typed;
    EXPECT_EQ(c.width ? image.width : image.height, c.stored) << c.typed;
  }
  k.imageHeightBox.setInt(100);  // OK keeps both boxes by the same rules
  k.imageWidthBox.setInt(9999);
  // Neither side's action ran for these two numbers, so OK has to read the boxes itself: 100 is
  // stored as 96 and 9999 as 4096.
  k.imageOKAction();
  EXPECT_EQ(image.height, 96);
  EXPECT_EQ(image.width, 4096);
  EXPECT_EQ(ui::modalWindow(), nullptr);
}

TEST_F(ImageControlsDialog, AFixedAspectCarriesOneSideToTheOther) {
  // The new height is the typed width times the old height over the old width. 1000 * 300 / 400
  // gives 750. 1000 * 100 / 1000 gives 100, which is under 128 and so stored as 96. 1000 * 1000 /
  // 200 gives 5000, which is cut to 4096.
  const struct {
    int width, height, typedWidth, height_after;
  } cases[] = {{400, 300, 1000, 750}, {1000, 100, 1000, 96}, {200, 1000, 1000, 4096}};
  for (const auto &c : cases) {
    open(c.width, c.height, true);
    k.imageWidthBox.setInt(c.typedWidth);
    k.imageControlWidthAction();
    EXPECT_EQ(image.height, c.height_after) << c.width << "x" << c.height;
    EXPECT_EQ(k.imageHeightBox.intValue(), c.height_after) << c.width << "x" << c.height;
    // Closes the dialog before the next case opens it with other sides, so each case takes its
    // aspect from its own picture.
    k.imageCancelAction();
  }
  open(400, 300, true);
  // The other way round the height is divided by the aspect: 600 / 0.75 = 800.
  k.imageHeightBox.setInt(600);
  k.imageControlHeightAction();
  EXPECT_EQ(image.width, 800);
  EXPECT_EQ(k.imageWidthBox.intValue(), 800);
  // 4000 / 0.75 is about 5333, beyond the largest width, so 4096 is stored.
  k.imageHeightBox.setInt(4000);
  k.imageControlHeightAction();
  EXPECT_EQ(image.width, 4096);  // the width keeps to its range too

  // Checking the box takes the aspect from what the boxes show.
  open(400, 300, false);
  // The aspect is height over width, here 1000 / 500 = 2. The sides stored by open() would give
  // 0.75, so the result shows which pair was used.
  k.imageWidthBox.setInt(500), k.imageHeightBox.setInt(1000);
  k.imageFixAspectCheck.state = true;
  k.imageControlFixAspectRatioAction();
  EXPECT_FLOAT_EQ(k.m_aspect, 2.0f);
  // A picture never sized has no aspect: the height leaves the width alone.
  open(0, 0, true);
  // With both sides 0 there is no ratio to divide by. The width stays at 0 and is not even raised
  // to its lower limit, while the height is stored as usual.
  k.imageHeightBox.setInt(300);
  k.imageControlHeightAction();
  EXPECT_EQ(image.width, 0);
  EXPECT_EQ(image.height, 300);
}

TEST_F(ImageControlsDialog, WindowSizeGreysTheSidesAndCancelRestores) {
  // Without post processing the brightness and contrast sliders are greyed. This is checked before
  // any dialog is shown.
  k.setPostProcessingEnabled(false);
  EXPECT_FALSE(k.imageBrightnessSlider.enabled);
  EXPECT_FALSE(k.imageContrastSlider.enabled);
  // One half is exact in a float, so the slider, which holds a double, can be compared with 0.5
  // without a tolerance.
  image.brightness = image.contrast = 0.5f;
  open(640, 480, false);
  EXPECT_EQ(k.imageWidthBox.text, "640");
  // 480 / 640 = 0.75, worked out on opening although the aspect is not fixed.
  EXPECT_FLOAT_EQ(k.m_aspect, 0.75f);
  EXPECT_DOUBLE_EQ(k.imageBrightnessSlider.value, 0.5);
  EXPECT_TRUE(k.imageWidthBox.enabled);
  EXPECT_FALSE(k.imageWidthText.grey);

  k.imageUseWindowSizeCheck.state = true;
  k.imageControlUseWindowSizeAction();
  EXPECT_TRUE(image.useWindowSize);
  EXPECT_FALSE(k.imageWidthBox.enabled);
  EXPECT_FALSE(k.imageHeightBox.enabled);
  EXPECT_TRUE(k.imageWidthText.grey && k.imageHeightText.grey);
  // The aspect is fixed before the width is typed, and Cancel is checked on both sides for that
  // reason.
  k.imageFixAspectCheck.state = true, k.imageControlFixAspectRatioAction();
  k.imageWidthBox.setInt(1000), k.imageControlWidthAction();
  // The slider actions are called directly, so a greyed control does not keep them from writing.
  // Cancel then has two more values to put back.
  k.imageBrightnessSlider.value = 0.9, k.imageControlBrightnessSliderAction();
  k.imageContrastSlider.value = 0.2, k.imageControlContrastSliderAction();
  EXPECT_FLOAT_EQ(image.brightness, 0.9f);
  k.imageCancelAction();
  EXPECT_EQ(image.width, 640);
  EXPECT_EQ(image.height, 480);
  EXPECT_FALSE(image.useWindowSize);
  EXPECT_FALSE(image.fixAspect);
  EXPECT_FLOAT_EQ(image.brightness, 0.5f);
  EXPECT_FLOAT_EQ(image.contrast, 0.5f);
}

// Adds the lighting settings, whose dialog has a reset flag separate from the one the base class
// sets. Setting it makes the next show count as the first.
class LightingDialog : public RenderSettingsDialog {
 protected:
  void SetUp() override {
    RenderSettingsDialog::SetUp();
    k.lightingSettingsSetNeedsReset(true);
  }
  ovLightingManager &l = ovLightingManager::instance();
};

TEST_F(LightingDialog, NaturalLightAndTheOverrideEnableTheirControls) {
  // Weather, balance and the override check follow natural light alone. The sun controls need
  // natural light and the override together, so an override without natural light, as in the
  // second case, enables nothing.
  const struct {
    bool natural, override_sun;
    bool weather, sun;
  } cases[] = {{false, false, false, false}, {false, true, false, false}, {true, false, true, false},
               {true, true, true, true}};
  for (const auto &c : cases) {
    l.setNaturalLightsOn(c.natural);
    l.setOverrideAzAlt(c.override_sun);
    k.showLighting();
    EXPECT_EQ(k.lightingNaturalCheck.state, c.natural);
    // The pointer type is spelled out because the controls are of different classes, and a plain
    // braced list of their addresses would have no common type to deduce.
    for (const ui::Control *on : std::initializer_list<const ui::Control *>{
             &k.lightingWeatherConditions, &k.lightingBalanceSlider, &k.lightingOverrideSun})
      EXPECT_EQ(on->enabled, c.weather) << c.natural << c.override_sun;
    for (const ui::Control *on : std::initializer_list<const ui::Control *>{
             &k.lightingAzimuthSlider, &k.lightingAltitudeSlider, &k.lightingSetSunToSU})
      EXPECT_EQ(on->enabled, c.sun) << c.natural << c.override_sun;
    EXPECT_EQ(k.lightingTextElevation.grey, !c.sun);
    EXPECT_EQ(k.lightingTextLightingConditions.grey, !c.natural);
    EXPECT_EQ(k.lightingTextLB1.grey, !c.natural);
    // Closes the dialog, so the next case opens with the manager's new values and not on top of
    // this one.
    k.lightingCancelAction();
  }
  // The check box itself switches them.
  l.setNaturalLightsOn(true);
  l.setOverrideAzAlt(true);
  k.showLighting();
  // The override stays set in the manager, yet switching natural light off has to disable the sun
  // controls at once, without a new show.
  k.lightingNaturalCheck.state = false, k.lightingNaturalLightingAction();
  EXPECT_FALSE(l.naturalLightsOn());
  EXPECT_FALSE(k.lightingAzimuthSlider.enabled);
  EXPECT_FALSE(k.lightingWeatherConditions.enabled);
}

TEST_F(LightingDialog, BalanceWeatherSunAndCancel) {
  l.setNaturalLightsOn(true);
  l.setArtificialLightsOn(false);
  // These values are set before the show because Cancel goes back to what the manager held on
  // opening. Each is changed through a control further down.
  l.setNaturalFactor(0.4f);
  l.setOverrideAzAlt(false);
  l.setOverrideAzimuth(10), l.setOverrideAltitude(20);
  // Copied into a string of its own, since the manager's weather is changed below and the old name
  // is needed after Cancel.
  const std::string weather = l.weather().c_str();
  k.showLighting();
  EXPECT_EQ(k.lightingWeatherConditions.items.size(), 3u);
  // The list shows translated names while the manager keeps the untranslated one, so the name is
  // translated before the comparison.
  EXPECT_EQ(k.lightingWeatherConditions.items[static_cast<std::size_t>(k.lightingWeatherConditions.selected)],
            locTranslate(weather.c_str()));
  // The slider runs against the natural factor, in percent: (1 - 0.4) * 100 = 60. The tolerance is
  // there because 0.4 has no exact float.
  EXPECT_NEAR(k.lightingBalanceSlider.value, 60, 1e-4);
  // The fraction is cut before the sum: 25.7 becomes 25, and 1 - 0.25 = 0.75. Rounding to 26 would
  // give 0.74.
  k.lightingBalanceSlider.value = 25.7, k.lightingBalanceSliderAction();
  EXPECT_FLOAT_EQ(l.naturalFactor(), 0.75f);
  k.lightingWeatherConditions.selected = 2, k.lightingWeatherAction();
  EXPECT_STREQ(l.weather().c_str(), TemplateEngineWrapper::instance().GetWeatherConditionName(2));
  k.lightingArtificialCheck.state = true, k.lightingArtificialLightingAction();
  k.lightingOverrideSun.state = true, k.lightingOverrideSunAction();
  EXPECT_TRUE(k.lightingAzimuthSlider.enabled);
  k.lightingAzimuthSlider.value = 135, k.lightingAzimuthSliderAction();
  k.lightingAltitudeSlider.value = 45, k.lightingAltitudeSliderAction();
  EXPECT_FLOAT_EQ(l.overrideAzimuth(), 135);
  // The host's sun is given angles unlike the 135 and 45 just chosen, so 200 and 30 on the sliders
  // can only have come from the host model.
  l.setAzimuth(200), l.setAltitude(30);
  k.lightingSetControlsToSU();  // back to the host model's sun
  EXPECT_DOUBLE_EQ(k.lightingAzimuthSlider.value, 200);
  EXPECT_DOUBLE_EQ(k.lightingAltitudeSlider.value, 30);
  k.lightingCancelAction();
  EXPECT_TRUE(l.naturalLightsOn());
  EXPECT_FALSE(l.artificialLightsOn());
  EXPECT_FLOAT_EQ(l.naturalFactor(), 0.4f);
  EXPECT_EQ(l.weather().c_str(), weather);
  EXPECT_FALSE(l.overrideAzAlt());
  // Cancel restores the override angles from before the show, not the slider positions and not the
  // host's sun.
  EXPECT_FLOAT_EQ(l.overrideAzimuth(), 10);
  EXPECT_FLOAT_EQ(l.overrideAltitude(), 20);
}

TEST_F(LightingDialog, OkWithoutChangeRebuildsTheNextScene) {
  // Set by hand so that OK has something to clear. No control is touched in between, so the
  // rebuild does not depend on a change.
  rm().sceneRendered = true;
  k.showLighting();
  k.lightingOKAction();
  EXPECT_FALSE(rm().sceneRendered);
  EXPECT_EQ(ui::modalWindow(), nullptr);
}

// Adds the background settings and a temporary directory for picture files. The files made in a
// test are listed in made, so that TearDown can empty the directory.
class EnvironmentDialog : public RenderSettingsDialog {
 protected:
  void SetUp() override {
    RenderSettingsDialog::SetUp();
    k.environmentSettingsSetNeedsReset(true);
    char pattern[] = "/tmp/env_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    // The files have to go first, as rmdir refuses a directory that still holds something.
    for (const std::string &f : made) std::remove(f.c_str());
    rmdir(dir.c_str());
    RenderSettingsDialog::TearDown();
  }
  // Writes a 2 by 2 picture, or plain text for a kind other than png and jpeg, and returns its
  // path. The kind decides the content, not the name, so a test can give a file an extension that
  // does not match what is in it.
  std::string file(const char *name, const char *kind) {
    const std::string path = dir + "/" + name;
    made.push_back(path);
    // Three bytes a pixel and two pixels a row, so the second row starts at byte 6.
    const unsigned char px[2 * 2 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
    if (std::strcmp(kind, "png") == 0) {
      png_image image{};
      image.version = PNG_IMAGE_VERSION, image.width = 2, image.height = 2, image.format = PNG_FORMAT_RGB;
      EXPECT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, px, 0, nullptr));
    } else if (std::strcmp(kind, "jpeg") == 0) {
      FILE *f = std::fopen(path.c_str(), "wb");
      jpeg_compress_struct info;
      jpeg_error_mgr err;
      // The error handler has to be in place before jpeg_create_compress, which may already report
      // through it.
      info.err = jpeg_std_error(&err);
      jpeg_create_compress(&info);
      jpeg_stdio_dest(&info, f);
      info.image_width = 2, info.image_height = 2, info.input_components = 3, info.in_color_space = JCS_RGB;
      // jpeg_set_defaults chooses its settings from the input colour space, so the size and colour
      // fields above must be filled in before it.
      jpeg_set_defaults(&info);
      jpeg_start_compress(&info, TRUE);
      for (int y = 0; y < 2; ++y) {
        // libjpeg asks for a row pointer that is not const but only reads from it when
        // compressing, so the cast does not let the constant array be changed.
        JSAMPROW row = const_cast<unsigned char *>(px + y * 6);
        jpeg_write_scanlines(&info, &row, 1);
      }
      jpeg_finish_compress(&info);
      jpeg_destroy_compress(&info);
      // libjpeg does not close a file given to jpeg_stdio_dest. It is closed after
      // jpeg_finish_compress has written the last bytes, so the picture is complete when the path
      // is returned.
      std::fclose(f);
    } else {
      // The unnamed stream is destroyed at the end of this statement, which closes the file before
      // a test reads it.
      std::ofstream(path) << "no picture";
    }
    return path;
  }
  ovEnvironmentManager &e = ovEnvironmentManager::instance();
  std::string dir;
  std::vector<std::string> made;
};

TEST_F(EnvironmentDialog, FirstShowSelectsTheWeatherLaterShowsKeepTheMode) {
  // A mode other than weather, so that the 0 expected after the show must have been set by the
  // show itself.
  e.backgroundType = 2;
  k.showEnvironment();
  EXPECT_EQ(e.backgroundType, 0);
  EXPECT_TRUE(k.envUseWeatherCheck.state);
  EXPECT_FALSE(k.envUseSkColorsCheck.state);
  EXPECT_TRUE(k.lightingWeatherConditions.enabled);
  EXPECT_FALSE(k.envSkyColorCW.enabled);
  EXPECT_TRUE(k.envColorBox.visible);
  EXPECT_FALSE(k.envImageBox.visible);
  float sky[3], hs[3], hg[3], g[3];
  TemplateEngineWrapper::instance().GetWeatherHorizonColours(ovLightingManager::instance().weather().c_str(), sky, hs,
                                                             hg, g);
  EXPECT_FLOAT_EQ(k.envSkyColorCW.rgb[2], sky[2]);  // the wells show the weather's colours
  EXPECT_FLOAT_EQ(k.envGroundHorizonColorCW.rgb[0], hg[0]);
  k.environmentCancelAction();
  // The first show has used up the reset, so this mode, written straight to the manager, is now
  // kept and brings up the picture box in place of the colours.
  e.backgroundType = 3;
  k.showEnvironment();
  EXPECT_EQ(e.backgroundType, 3);
  EXPECT_TRUE(k.envImageCheck.state);
  EXPECT_TRUE(k.envImageBox.visible);
  EXPECT_FALSE(k.envColorBox.visible);
}

TEST_F(EnvironmentDialog, TheChecksAreExclusiveChoicesAndCancelKeepsThem) {
  k.showEnvironment();
  using C = CVController;
  // The steps build on one another, so their order matters. Clearing the weather check leads to
  // mode 1, clearing mode 1's own check to mode 2, and clearing the defined colours or the picture
  // back to mode 1. The member pointers let one loop drive four different checks.
  const struct {
    void (C::*action)();
    ui::CheckBox C::*check;
    bool state;
    int mode;
    bool wells, weather, picture;
  } steps[] = {{&C::environmentUseWeatherAction, &C::envUseWeatherCheck, false, 1, false, false, false},
               {&C::environmentUseSketchupColorsAction, &C::envUseSkColorsCheck, false, 2, true, false, false},
               {&C::environmentUseDefinedColorsAction, &C::envUseDefaultColorsCheck, false, 1, false, false, false},
               {&C::environmentUseDefinedColorsAction, &C::envUseDefaultColorsCheck, true, 2, true, false, false},
               {&C::envrionmentImageCheckAction, &C::envImageCheck, true, 3, true, false, true},
               {&C::envrionmentImageCheckAction, &C::envImageCheck, false, 1, true, false, false},
               {&C::environmentUseWeatherAction, &C::envUseWeatherCheck, true, 0, false, true, false}};
  int n = 0;
  // The wells do not depend on the mode alone. The picture leaves them as they were, so clearing
  // it gives mode 1 with the wells enabled, while the earlier steps into mode 1 have them
  // disabled.
  for (const auto &s : steps) {
    (k.*s.check).state = s.state;
    (k.*s.action)();
    EXPECT_EQ(e.backgroundType, s.mode) << n;
    EXPECT_EQ(k.envSkyColorCW.enabled, s.wells) << n;
    EXPECT_EQ(k.lightingWeatherConditions.enabled, s.weather) << n;
    EXPECT_EQ(k.envImageBox.visible, s.picture) << n;
    EXPECT_EQ(k.envUseSkColorsCheck.state, s.mode == 1) << n;
    ++n;
  }
  // The last step left the weather mode on. The defined colours are chosen first, so that the two
  // edits below go into the custom colours.
  k.envUseDefaultColorsCheck.state = true, k.environmentUseDefinedColorsAction();
  k.envSkyColorCW.rgb[0] = 0.25f, k.envrionmentSkyColorAction();
  k.envGroundHorizonColorCW.rgb[2] = 0.75f, k.environmentGroundAtHorizonAction();
  k.environmentCancelAction();
  // Unlike the other dialogs here, Cancel in this one undoes neither the mode nor the edited
  // colours.
  EXPECT_EQ(e.backgroundType, 2);
  EXPECT_FLOAT_EQ(e.customColours.sky[0], 0.25f);
  EXPECT_FLOAT_EQ(e.customColours.horizonGround[2], 0.75f);
}

TEST_F(EnvironmentDialog, OnlyPicturesBecomeTheBackground) {
  k.showEnvironment();
  const std::string png = file("back.png", "png");
  // Adding by typed name accepts a png, although the open panel further down does not offer one.
  k.envFilenameTF.text = png;
  k.environmentAddFilenameAction();
  EXPECT_STREQ(e.imageName.c_str(), png.c_str());
  EXPECT_EQ(k.envImageView.image.width, 2);

  // The name ends in jpg but the content is text. The earlier picture and its name must both stay,
  // so the extension alone is not enough.
  k.envFilenameTF.text = file("notes.jpg", "text");
  k.environmentAddFilenameAction();
  EXPECT_STREQ(e.imageName.c_str(), png.c_str());
  EXPECT_EQ(k.envImageView.image.width, 2);

  // The panel offers jpg, JPG, tif and tga only.
  const std::string jpeg = file("sky.jpg", "jpeg");
  // Of the three scripted files only the last has an extension on the panel's list. The second
  // ends in tiff, which does not count as tif.
  ui::scriptOpenPanel({file("a.png", "png"), file("b.tiff", "png"), jpeg});
  k.environmentFileOpenAction();
  EXPECT_STREQ(e.imageName.c_str(), jpeg.c_str());
  EXPECT_EQ(k.envFilenameTF.text, jpeg);
  // A script with no file the panel offers ends like a cancelled panel, and the jpeg stays.
  ui::scriptOpenPanel({file("c.png", "png")});
  k.environmentFileOpenAction();
  EXPECT_STREQ(e.imageName.c_str(), jpeg.c_str());
  ui::scriptOpenPanel({});  // cancelled
  k.environmentFileOpenAction();
  EXPECT_STREQ(e.imageName.c_str(), jpeg.c_str());
}

}  // namespace
