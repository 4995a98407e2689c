// The plug-in core: the render window, the settings controller as the entry makes
// it, the progress indicator, the session notification handler, the render control
// and the plug-in singleton that the host's Ruby commands reach.
#ifndef KI_MY_PLUGIN_HPP
#define KI_MY_PLUGIN_HPP

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kidriver.h"
#include "kisesman.h"
#include "ki_kernel.h"
#include "my_about.hpp"
#include "my_host.hpp"
#include "my_image.hpp"
#include "my_layer.hpp"
#include "my_mat_preview.hpp"
#include "my_neutral.hpp"
#include "my_ui.hpp"

// ---- render window ----------------------------------------------------------------------
// The gamma the driver "kidrvmy" encodes its rows for display with (its
// KI_CONTROL_DRIVER_GAMMA; 1.0, linear, until set): the render window saves with it.
KtFloat display_gamma();

class rwObject {
 public:
  rwObject() = default;
  rwObject(const rwObject &) = delete;
  rwObject &operator=(const rwObject &) = delete;
  // The progress timer calls the window: it ends with it.
  ~rwObject() { removeTimer(); }
  void initRWAction(int);
  void showRenderWindow();
  void flushRenderWindow();
  void showRenderWindow(int, int);
  void standardRender() { render(kTextStandardRenderId, 1); }
  void previewRender() { render(kTextPreviewRenderId, 0); }
  void presentationRender() { render(kTextPresentationRenderId, 2); }
  ui::Window *getWindow() { return &window; }
  void renderStart();
  void renderStop();
  bool renderReadyForNewImage() { return false; }
  void renderPushNewImage(void *) {}
  void updateWindowSettings() {}  // the picture size needs nothing of the window before its dialog
  void stopButtonAction();
  void resetImageView(cRGBImage *image);
  void updateImageView(cRGBImage *image);
  void resizeWindowControls();
  void frameChanged() { resizeWindowControls(); }
  void doZoom(int command);
  void updateProgressBar(const char *stage, float percent, const char *time, bool force);
  void forceUpdateProgressBar(const char *text);
  void hideProgress();
  void initialiseTimer();
  void removeTimer();
  void forceProgressUpdateOnTimer();
  void saveImageAction();
  void setFormat(const std::string &title);
  void savePanelDidEnd(int returnCode, const std::string &fileName);
  void scrollToTop() { scrollTo(true); }
  void scrollToBottom() { scrollTo(false); }
  void close();

  // Outlets.
  ui::Window window;
  ui::Button stopButton, saveButton;
  ui::ProgressBar statusProgress;
  ui::TextField statusText, statusTime;
  ui::View imageView, scrollView, statusBox;
  std::vector<std::string> formatTitles{"JPG", "TIFF", "PNG"};
  int formatSelected = 0;
  ovImageControlManager &imageSettings = ovImageControlManager::instance();  // the size it renders at

  // State.
  bool hasImage = false;  // the image view shows the render image's buffer
  cRGBImage *cur_img = nullptr;
  float zoomFactor = 0;
  int m_timer = 0;
  bool windowInitialised = false;
  bool sceneRenderedCleared = false;
  std::string panelType;  // the save panel's required file type, while one is open
  std::string panelTitle;  // the title of the save panel begun last

 private:
  static constexpr int kTextPreviewRenderId = 113, kTextStandardRenderId = 114, kTextPresentationRenderId = 115;
  bool firstShow();
  void render(int title, int road);
  void scrollTo(bool top);
  std::atomic<bool> updating_{false};
};

// The settings controller: its dialogs edit the engine-neutral settings singletons and
// run modally on the main queue; each show also records its name.
// The light attributes dialog's state: the selection's light as the dialog shows and
// writes it.
struct lightHelper {
  static constexpr int kMaxComponents = 5000;
  static constexpr std::size_t kNameSize = 1024;
  static lightHelper &instance();
  // The values shown before the selection is read.
  void reset();
  float dimmer = 0, coneAngle = 0;  // cone angle -1: a light without a cone
  char lightName[kNameSize] = {};
  std::int32_t brightness = 0, version = 0;
  bool nested = false;
  std::int32_t componentIds[kMaxComponents] = {};
  float colour[3] = {0, 0, 0};
  std::int32_t selectionState = 0;  // 0 no light component, 1 one, 2 several
  std::int32_t componentCount = 0;
};

struct tMaterialProps;

// The materials dialog's state: the host material on each side of the selected faces
// as the dialog shows and writes it.
struct materialHelper {
  static constexpr std::size_t kNameSize = 256;
  struct Side {
    char name[kNameSize] = {};
    std::int32_t bumpiness = 0;  // 0 or more; reversed bumps are their own flag
    char finish[kNameSize] = {};  // an untranslated catalogue finish name
    std::int32_t reflectance = 0;  // percent
    bool reverseBumps = false;
    std::int32_t hostId = -1;  // -1: the host's default material
    ovMaterial *layerMaterial = nullptr;  // the side's converted material, not owned
  };
  enum { kNoSide = 0, kFrontSide = 1, kBackSide = 2 };
  static materialHelper &instance();
  // The reset values; the name becomes "Default Material" only when asked.
  static void reset(Side &side, bool withName);
  void resetFrontMaterial(bool withName) { reset(front, withName); }
  void resetBackMaterial(bool withName) { reset(back, withName); }
  Side front, back;
  std::int32_t current = kNoSide;
};

class CVController {
 public:
  void renderSettingsSetNeedsReset(bool v) { renderSettingsNeedsReset = v; }
  void lightingSettingsSetNeedsReset(bool v) { lightingSettingsNeedsReset = v; }
  void lightAttributesSettingsSetNeedsReset(bool v) { lightAttributesSettingsNeedsReset = v; }
  void environmentSettingsSetNeedsReset(bool v) { environmentSettingsNeedsReset = v; }
  void materialSettingsSetNeedsReset(bool v) { materialSettingsNeedsReset = v; }
  // The tone post-process and its two sliders.
  void setPostProcessingEnabled(bool on);
  void initCVController() { matPreview.reset(); }
  // Opens the dialog a command names.
  void show(const char *dialog);
  // The lists of a dialog are filled from the catalogue at its next show.
  bool renderSettingsNeedsReset = false, lightingSettingsNeedsReset = false, lightAttributesSettingsNeedsReset = false,
       materialSettingsNeedsReset = false, environmentSettingsNeedsReset = false;
  bool postProcessingEnabled = false;
  std::unique_ptr<cMatPreview> matPreview;  // the material preview of an open materials dialog
  // The Presentation command: clears the presentation state and goes on as its OK.
  void showPresentation();
  void presentationOKAction();
  void saveRender();
  std::vector<std::string> messages;
  // The presentation state: an output file and whether the render goes to it.
  std::string presentationFileName;
  bool presentationRenderToFile = false;

  // ---- render settings: the render manager and its render methods ----
  void showRenderSettings();
  void renderSettingsPreviewImageQualityAction() { setRenderType("Preview", renderPreviewImageQualityCombo); }
  void renderSettingsStandardImageQualityAction() { setRenderType("Standard", renderStandardImageQualityCombo); }
  void renderSettingsPresentationImageQualityAction() {
    setRenderType("Presentation", renderPresentationImageQualityCombo);
  }
  void renderSettingsPreviewLightingAccuracySliderAction() {
    setLightingAccuracy("Preview", renderPreviewLightingAccuracySlider);
  }
  void renderSettingsStandardLightingAccuracySliderAction() {
    setLightingAccuracy("Standard", renderStandardLightingAccuracySlider);
  }
  void renderSettingsPresentationLightingAccuracySliderAction() {
    setLightingAccuracy("Presentation", renderPresentationLightingAccuracySlider);
  }
  void renderSettingsLightingAction();
  void renderSettingsSceneSizeAction();
  void renderSettingsSceneSizeDimAction();
  void renderSettingsAutoUpdateSceneCheckAction();
  void renderSettingsOKAction();
  void renderSettingsCancelAction();

  ui::Window renderSettingsWindow;
  ui::ComboBox renderPreviewImageQualityCombo, renderStandardImageQualityCombo, renderPresentationImageQualityCombo;
  ui::Slider renderPreviewLightingAccuracySlider, renderStandardLightingAccuracySlider,
      renderPresentationLightingAccuracySlider;
  ui::ComboBox renderLightingCombo;
  ui::ComboBox renderSceneSizeCombo{{}, {"Site", "Building", "Room", "Large Object", "Object", "Custom"}, 6, -1};
  ui::TextField renderSceneSizeBox;
  ui::CheckBox renderAutoUpdateCheck;

  // ---- image controls: the image settings ----
  void showImageControl(bool to_file);
  void imageControlUseWindowSizeAction();
  void imageControlFixAspectRatioAction();
  void imageControlWidthAction();
  void imageControlHeightAction();
  void imageControlBrightnessSliderAction();
  void imageControlContrastSliderAction();
  void imageOKAction();
  void imageCancelAction();

  ui::Window imageControlWindow;
  ui::TextField imageWidthBox, imageHeightBox, imageWidthText, imageHeightText;
  ui::CheckBox imageFixAspectCheck, imageUseWindowSizeCheck;
  ui::Slider imageBrightnessSlider, imageContrastSlider;
  bool renderingToFile = false;
  float m_aspect = 0;

  // ---- environment: the environment settings (no memento: Cancel keeps the changes) ----
  void showEnvironment();
  void paintEnvironmentCWs();
  void environmentUseWeatherAction();
  void environmentUseSketchupColorsAction();
  void environmentUseDefinedColorsAction();
  void envrionmentImageCheckAction();
  void envrionmentSkyColorAction() { storeCustomColour(envSkyColorCW, 0); }
  void environmentSkyAtHorizonAction() { storeCustomColour(envSkyHorizonColorCW, 1); }
  void environmentGroundColorAction() { storeCustomColour(envGroundColorCW, 2); }
  void environmentGroundAtHorizonAction() { storeCustomColour(envGroundHorizonColorCW, 3); }
  void environmentFileOpenAction();
  void environmentAddFilenameAction();
  void environmentOKAction() { ui::abortModal(); }
  void environmentCancelAction() { ui::abortModal(); }

  ui::Window environmentWindow;
  ui::CheckBox envUseWeatherCheck, envUseSkColorsCheck, envUseDefaultColorsCheck, envImageCheck;
  ui::ColourWell envSkyColorCW, envSkyHorizonColorCW, envGroundColorCW, envGroundHorizonColorCW;
  ui::View envColorBox, envImageBox, envImageView;
  ui::TextField envFilenameTF;
  // The picture types the open panel offers.
  static const std::vector<std::string> &environmentFileTypes();

  // The about dialog, made at its first show.
  std::unique_ptr<aboutVL> about;

  // ---- lighting: the lighting settings ----
  void showLighting();
  void setLightingTextEnabled(bool natural, bool override_sun);
  void lightingNaturalLightingAction();
  void lightingArtificialLightingAction();
  void lightingWeatherAction();
  void lightingBalanceSliderAction();
  void lightingOverrideSunAction();
  void lightingAzimuthSliderAction();
  void lightingAltitudeSliderAction();
  void lightingSetControlsToSU();
  void lightingApplyAction() {}
  void lightingOKAction();
  void lightingCancelAction();

  ui::Window lightingWindow;
  ui::CheckBox lightingNaturalCheck, lightingArtificialCheck, lightingOverrideSun;
  ui::ComboBox lightingWeatherConditions;
  ui::Slider lightingBalanceSlider;
  ui::Slider lightingAzimuthSlider{{}, 0, 0, 360}, lightingAltitudeSlider{{}, 0, 0, 90};
  ui::Button lightingSetSunToSU;
  ui::TextField lightingTextE, lightingTextElevation, lightingTextHigh, lightingTextLow, lightingTextNOne,
      lightingTextNTwo, lightingTextOrientation, lightingTextS, lightingTextW;
  ui::TextField lightingTextLightingConditions, lightingTextOverrideSketchup;
  ui::TextField lightingTextLB1, lightingTextLB2, lightingTextLB3, lightingTextLB4;

  // ---- light attributes: the selected components' light ----
  void showLightAttr();
  void setDimmerEnabled(bool on);
  void setLightAttrTextEnabled(bool light, bool cone);
  // The list's pop-up (true) and dismissal (false): a new choice takes effect on closing.
  void lightAttributesLightTypeNtfy(bool popUp);
  void lightAttributesLightTypeAction();
  void lightAttributesBrightnessAction();
  void lightAttributesDimmerSwitchSliderAction();
  void lightAttributesConeAngleSliderAction();
  void lightAttributesColorAction();
  void lightAttributesOKAction();
  void lightAttributesCancelAction();
  // Reads the selection's light into the state; writes the state to the host model.
  std::function<void(lightHelper &)> readSelectedLights;
  std::function<void(const lightHelper &)> applyLights;

  ui::Window lightAttrWindow;
  ui::ComboBox lightAttrLightTypeCombo;
  ui::TextField lightAttrBrightnessBox;
  ui::Slider lightAttrDimmerSlider, lightAttrConeAngleSlider{{}, 0, 0, 180};
  ui::ColourWell lightAttrColorCW;
  ui::TextField lightAttrTextLightType, lightAttrTextColor, lightAttrTextConeAngle, lightAttrTextLumens,
      lightAttrTextNarrow, lightAttrTextWide, lightAttrTextPower, lightAttrTextDimmer, lightAttrTextOn,
      lightAttrTextOff;

  // ---- materials: the two sides of the selected faces ----
  void showMaterials(int frontId, int backId);
  void setMaterialTextEnabled(bool on);
  void materialSetReflectanceControls(bool on);
  void materialFrontSelectAction();
  void materialBackSelectAction();
  void materialFinishAction();
  void materialBumpinessSliderAction();
  void materialReflectanceSliderAction();
  void materialReverseBumpsAction();
  void materialUpdateFinishReflectanceEnabled();
  void materialUpdatePreview();
  // On the main thread: the preview's rows into the image view.
  void materialDrawFunc();
  void materialCleanupPreview();
  void materialOKAction();
  void materialCancelAction();
  // The preview's drawing function: on the preview's thread, it only posts to the
  // main queue.
  static std::int32_t matPreviewDrawFunc(void *controller, eDrawFuncEvent event);
  // Writes one side's values to the host model (the companion script, unless set).
  std::function<void(int id, const tMaterialProps &values)> writeMaterial;

  ui::Window materialAttributesWindow;
  ui::Button materialFrontButton, materialBackButton;
  ui::ComboBox materialFinishCombo;
  ui::Slider materialBumpinessSlider, materialReflectanceSlider;
  ui::CheckBox materialReverseBumpsCheck;
  ui::View materialImageView;
  ui::TextField materialTextBumpiness, materialTextFinish, materialTextReverseBumps, materialTextRough,
      materialTextSmooth;
  ui::TextField materialReflectanceText1, materialReflectanceText2, materialReflectanceText3;
  ui::Button materialOKButton, materialCancelButton;

  // The scene-type index whose size the user types.
  static constexpr int kCustomSceneSize = 5;
  // Picture sides the image controls accept.
  static constexpr int kMaxSide = 4096, kMinWidth = 128, kMinHeight = 96, kStoredHeightFloor = 128;

 private:
  static ovRefPtr<ovRender> method(const char *name);
  static void setRenderType(const char *name, const ui::ComboBox &combo);
  static void setLightingAccuracy(const char *name, const ui::Slider &slider);
  void showSceneSize(int scene_size);
  void fillRenderLists();
  void showImageSizeEnabled();
  static ovImageControlManager &imageSettings() { return ovImageControlManager::instance(); }
  int storeWidth(int typed);
  int storeHeight(int typed);
  void applyLightingEnabling();
  void storeCustomColour(const ui::ColourWell &well, int which);
  void setColourWellsEnabled(bool on);
  void chooseColourMode(int mode, bool wells, bool weather);
  void showEnvironmentBoxes(bool picture);
  bool takePicture(const std::string &file);
  void showLightCone(bool light, bool cone);
  void showMaterialSide(materialHelper::Side &side, int id, ui::Button &button);
  void selectMaterialSide(int side);
  materialHelper::Side &editedMaterialSide();
  std::atomic<bool> materialDrawing_{false};
  // What the preview posts to the main queue holds this weakly: a drawing that runs
  // after the controller went does nothing.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  int lightTypePopUpIndex_ = -1;
};

// ---- progress -----------------------------------------------------------------------------
class ProgressIndicator {
 public:
  static ProgressIndicator &instance();
  void udpateProgressBar(const char *text);
  void udpateProgressBar(const char *stage, float percent, const char *time, bool force);
  void finished();

 private:
  ovCrowdMonitor monitor_;
};

// ---- notification handling ---------------------------------------------------------------
struct tCustomRenderParams {
  void (*draw)(void *user);
  void *user;
  std::int32_t width, height;
  std::uint8_t *buffer;
  // Held while a row is written into the buffer, when set: what reads the buffer on
  // another thread takes it too.
  std::mutex *bufferLock = nullptr;
};

class KcExSesmanNotification {
 public:
  virtual ~KcExSesmanNotification() = default;
  virtual int SessionNotifyHandler(_KtEntity *entity, unsigned kind, unsigned code, const char *text, _data *value,
                                   va_list args);
  virtual int InterruptHandler(_KtEntity *entity, unsigned code, const char *text, _data *value, _KtEntity *other,
                               unsigned word);
  virtual int ProgressHandler(_KtEntity *, unsigned, const char *, _data *, unsigned, double, va_list) { return 7; }
  virtual int MessageHandler(_KtEntity *, unsigned, const char *, _data *) { return 0; }
  virtual int QueryHandler(_KtEntity *, unsigned, const char *, _data *) { return 0; }

  static KtStatus SetSesmanNotificationHandler(KcExSesmanNotification *handler);
  static KcExSesmanNotification *GetSesmanNotificationHandler();
  // Forgets the installed handler once the system that held its control has ended.
  static void ReleaseSesmanNotificationHandler();
  bool IsInterrupted();
  void SetInterrupted(int value);

 protected:
  ovCrowdMonitor monitor_;
  std::int32_t interrupted_ = 0;
};

class MyKcExSesmanNotification : public KcExSesmanNotification {
 public:
  static MyKcExSesmanNotification &instance();
  int SessionNotifyHandler(_KtEntity *entity, unsigned kind, unsigned code, const char *text, _data *value,
                           va_list args) override;
  int ProgressHandler(_KtEntity *entity, unsigned code, const char *text, _data *value, unsigned word, double progress,
                      va_list rest) override;
  int MessageHandler(_KtEntity *, unsigned, const char *, _data *) override { return 0; }

  void ResetCounter();
  void ScreenBufferClear();
  void forceUpdate(bool force) { _updateProgressBar(force); }
  void UpdateLoadModelProgress(long done, long total);
  void setFinished(bool v);
  bool isFinished();
  bool SetCustomRender(const tCustomRenderParams *params);
  bool HandleCustomRenderScanline(int row, const std::uint8_t *rgb);
  bool liveUpdate() const { return live_.load(std::memory_order_acquire); }
  void setImageAdjustment(bool on) { image_adjustment_ = on; }
  int DoScreenBufferRender() { return 0; }
  // Progress state, for inspection.
  std::string stage();
  // The stage as a run shows it: the last one that work was reported in (a progress
  // report or the end of a block while it held). A stage named and replaced before any
  // ("Rendering" at the render's start, just before "Calculating Shadows") is passed
  // over, so that a poll at any moment sees the same sequence of stages in every run.
  std::string settled_stage();
  int percent();
  int depth();
  // The settled stage with the last figure the session reported in it (602: its
  // percent as given, before the upper half that "Rendering" takes on the bar) and the
  // progress level that reported it; `reported` is false until one is reported in the
  // stage. The percent is the bar's.
  struct Figure {
    std::string stage;
    int percent = 0;
    bool reported = false;
    double value = 0;
    unsigned level = 0;
  };
  Figure figure();

  // Reads the session view's width (0xB08015) or height (0xB08016).
  static KtStatus (*view_variable)(_KtEntity *view, KtNat32 id, _data *value);
  // Answers whether the render manager's current render goes to a file.
  static bool (*render_to_file)();

 private:
  void _updateProgressBar(bool force);
  void settle();
  int Start(_KtEntity *view, _KtDriver *driver);
  int End(_KtEntity *view, _KtDriver *driver);
  ovCrowdMonitor monitor2_;
  bool finished_ = true;
  std::int32_t start_ = 0, percent_ = 0, depth_ = 0;
  char stage_[1000] = "", settled_[1000] = "";
  bool shadows_ = false, bouncing_ = false, gathering_ = false, adjusting_ = false;
  double figure_ = 0;  // the last 602's value in the settled stage, while figured_
  unsigned figure_level_ = 0;
  bool figured_ = false;
  bool image_adjustment_ = false;
  std::atomic<bool> live_{false};
  KtFunc saved_row_ = nullptr;
  _KtDriver *saved_driver_ = nullptr;
  std::atomic<bool> custom_{false};
  tCustomRenderParams params_{};
};

// ---- render control -------------------------------------------------------------------------
struct renderParam {
  std::string method, file;
  bool toFile = false;
};

class RenderWrapper {
 public:
  static RenderWrapper &instance();
  void setLatLong(float lat, float lon) { latitude_ = lat, longitude_ = lon; }
  void setNorthAngle(float a) { north_ = a; }
  void setShadowTime(const std::int32_t t[7]);
  void setSunDirection(float x, float y, float z) { sun_[0] = x, sun_[1] = y, sun_[2] = z; }
  // The host's viewport size, for the execution engine's view (its aspect).
  void setViewportDimensions(std::int32_t w, std::int32_t h);
  void setAltAzimuth();
  void cancelRender();
  void waitOnPreviousRender();
  void corvanePreviewRender(void *window, bool reuse) { road("Preview", window, reuse); }
  void corvaneStandardRender(void *window, bool reuse) { road("Standard", window, reuse); }
  void corvanePresentationRender(void *window, bool reuse) { road("Presentation", window, reuse); }
  KtStatus createNotificationHandler();
  void flushRenderWindow();
  void forceProgressUpdate();
  bool isFinished();
  void setImageAdjustanceEnabled(bool on);
  int doScreenBufferRender();

  const float *sunDirection() const { return sun_; }
  bool sceneRendered = false;
  const std::string &methodName() const { return method_; }
  bool threadRunning() const { return thread_ != nullptr; }
  // Renders begun with their scene made (converted, or kept from the last render),
  // since the process started.
  unsigned long scenesMade() const { return scenes_; }
  // The binding has ended: the next render sets up the render manager's environment
  // afresh and rebuilds its scene.
  void bindingEnded() {
    firstSetup_ = true;
    sceneRendered = false;
  }

  // A stand-in for the render itself, run by the thread with the record when set;
  // unset, the thread renders through the render manager once the binding is started.
  static std::function<void(const renderParam &)> &renderBody();

 private:
  RenderWrapper() = default;
  void road(const char *method, void *window, bool reuse);
  void getReadyToRender(void *window);
  bool firstSetup_ = true;
  static void doRenderThread(void *record);
  float latitude_ = 0, longitude_ = 0, north_ = 0;
  std::int32_t shadow_time_[7] = {};
  float sun_[3] = {};
  std::string method_ = "Preview";
  MyKcExSesmanNotification *notification_ = nullptr;
  KtThread thread_ = nullptr;
  void *window_ = nullptr;
  unsigned long scenes_ = 0;
};

// ---- the plug-in singleton ------------------------------------------------------------------
class KSInitialisationWrapper {
 public:
  // Starts the rendering system with the application root as its data folder.
  bool init();
  bool isInitialised() const { return started_; }

 private:
  bool started_ = false;
};

class Corvane {
 public:
  static Corvane &instance();
  bool checkInitialised();
  // The application root (the root path and "/VemraLustrel") and the temporary folder.
  bool _getCorvaneApplicationInfo();
  bool rwAction(int action, void *data);
  void initRenderWindow(cRGBImage *image);
  void updateRenderWindowImage(cRGBImage *image);
  void cancelRender();
  int getSketchupInfo();
  // Calls into the host's Ruby: a console text through Kernel#print, and the companion
  // script's functions with Ruby values. Errors are reported, never raised.
  static void sendRubyCommand(const char *text);
  static void setMaterial(int id, const char *finish, int bumpiness, int reflectance, int version);
  static void applyLightComponentInfo(float dimmer, float cone, const char *name, int intensity,
                                      const float colour[3], int selection, int count, const long *ids);

  std::string rootPath;
  rwObject *object = nullptr;
  CVController *controller = nullptr;
  KSInitialisationWrapper wrapper;
  std::string appRoot, tempFolder;
  // What getSketchupInfo found: the host's document (null when the handle is unknown)
  // and its path.
  ISkpDocument *currentDoc = nullptr;
  std::string currentPath;
  // Evaluates host Ruby; answers the value and a state (0 success). Null: no Ruby.
  using Evaluate = long (*)(const char *text, int *state, std::string *string_value);
  Evaluate evaluate = nullptr;
};

#endif /* KI_MY_PLUGIN_HPP */
