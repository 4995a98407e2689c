// The render window as a headless model, the settings controller's part that the
// entry needs, and the progress indicator.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "my_neutral.hpp"
#include "my_plugin.hpp"
#include "my_text.hpp"
#include "window/my_save.hpp"

namespace {
// Keeps the render window's state in plain fields, counting redraws where a view would be
// repainted. A render hands its image to resetImageView or updateImageView, and
// resizeWindowControls turns the zoom factor and the scroll view's size into the picture's frame.
// Progress text reaches the window through ProgressIndicator and the main queue. For a
// presentation render, a half-second timer polls RenderWrapper until it has finished, then removes
// itself and enables saving.
constexpr double kScroller = 17;  // the room a scroller takes from a scroll view
}  // namespace

// cur_img is cleared before resizeWindowControls runs, so that call can update the image settings
// but stops before it would read a picture's size.
void rwObject::initRWAction(int) {
  imageView.flipped = true;  // the picture's origin is its top left corner
  cur_img = nullptr;
  hasImage = false;
  m_timer = 0;
  stopButton.enabled = false;
  saveButton.enabled = false;
  resizeWindowControls();
}

// True only for the call that initialises the window; render uses the answer to tell a first
// showing from a later one.
bool rwObject::firstShow() {
  if (windowInitialised) return false;
  RenderWrapper::instance().sceneRendered = false;
  sceneRenderedCleared = true;
  window.releasedWhenClosed = false;
  windowInitialised = true;
  return true;
}

void rwObject::showRenderWindow() {
  firstShow();
  window.front = window.visible = true;
  ProgressIndicator::instance().udpateProgressBar("", 0, "", false);
  ++window.redraws;
}

void rwObject::flushRenderWindow() {
  ++window.redraws;
  showRenderWindow(imageSettings.width, imageSettings.height);
}

// Both arguments are ignored: the size comes from resizeWindowControls. The zoom goes back to 1,
// so a zoom chosen earlier is lost on each call, flushRenderWindow's included.
void rwObject::showRenderWindow(int, int) {
  zoomFactor = 1.0f;
  resizeWindowControls();
  window.front = window.visible = true;
}

void rwObject::render(int title, int road) {
  // Asked before anything is shown, since the call itself marks the window as initialised. The
  // preview and presentation roads pass its negation on; the standard road passes true regardless.
  const bool first = firstShow();
  char text[256];
  std::snprintf(text, sizeof text, "%s : %s", text_of(kTextTitle), text_of(title));
  getWindow()->title = text;
  window.front = window.visible = true;
  RenderWrapper &r = RenderWrapper::instance();
  void *ref = &window;
  switch (road) {
    case 0: r.corvanePreviewRender(ref, !first); break;
    case 1: r.corvaneStandardRender(ref, true); break;
    default: r.corvanePresentationRender(ref, !first); break;
  }
}

void rwObject::renderStart() {
  stopButton.enabled = true;
  ++stopButton.redraws;
  saveButton.enabled = false;
  statusProgress.value = 0;
}

void rwObject::renderStop() {
  stopButton.enabled = false;
  saveButton.enabled = true;
  statusProgress.visible = false;
  ++window.redraws;
}

void rwObject::stopButtonAction() { Corvane::instance().cancelRender(); }

void rwObject::resetImageView(cRGBImage *image) {
  if (!image) return;
  cur_img = image;
  // An image can arrive before the window was ever shown, so the window is set up here too,
  // without firstShow's clearing of sceneRendered.
  if (!windowInitialised) {
    window.releasedWhenClosed = false;
    windowInitialised = true;
  }
  hasImage = true;
  resizeWindowControls();
  ++imageView.redraws;
  ++statusBox.redraws;
  ++statusText.redraws;
}

void rwObject::updateImageView(cRGBImage *image) {
  if (!image) return;
  if (updating_.exchange(true)) return;  // the next row brings the picture up to date
  // Only the pointer is kept; the pixels are copied when savePanelDidEnd takes its snapshot.
  cur_img = image;
  hasImage = true;
  ++imageView.redraws;
  updating_.store(false);
}

// Lays out the picture by the sign of zoomFactor: zero or above is a plain scale, below zero means
// fit to the area. With useWindowSize set, the size for rendering follows the area as well, even
// when there is no picture yet.
void rwObject::resizeWindowControls() {
  const double W = scrollView.frame.width - kScroller, H = scrollView.frame.height - kScroller;
  // A scroll view that was never laid out (no window system shows the window) has no
  // area for the picture to follow: the picture keeps the size it has.
  const bool laid_out = scrollView.frame.width > 0 && scrollView.frame.height > 0;
  if (imageSettings.useWindowSize && laid_out) {
    // The picture takes its area's size, down to a single pixel: the window's own
    // minimum size bounds the window, not the picture it shows.
    const int w = static_cast<int>(W), h = static_cast<int>(H);
    // The clamp also covers a view smaller than its scroller: a height of 10 leaves 10 - 17 = -7,
    // which becomes 1. At the other end 5000 becomes 4096.
    imageSettings.width = std::clamp(w, 1, 4096);
    imageSettings.height = std::clamp(h, 1, 4096);
  }
  if (!cur_img) return;
  const double w = cur_img->GetWidth(), h = cur_img->GetHeight();
  if (zoomFactor >= 0) {
    imageView.frame = {std::trunc(w * zoomFactor), std::trunc(h * zoomFactor)};
  } else {
    // The larger ratio decides which side fills the area. A 1600 x 900 picture in an 800 x 600
    // area gives c = 2 and d = 1.5, so the width fills it and the frame is 800 x 450.
    const double c = w / W, d = h / H;
    if (c > d) {
      imageView.frame = {W, std::trunc(h / c)};
      // The real scale is stored negated, -0.5 for a ratio of 2: the sign keeps the fit at the
      // next resize, and doZoom can carry on from the size now shown.
      zoomFactor = static_cast<float>(-1.0 / c);
    } else {
      imageView.frame = {std::trunc(w / d), H};
      zoomFactor = static_cast<float>(-1.0 / d);
    }
  }
  ++imageView.redraws;
}

// The steps are the square root of 2 and its inverse, so two steps in double the size. fabs leaves
// fit mode at the scale it had reached: -0.5 zoomed in becomes about 0.707. The -1 of command 3
// only asks for a fit; the layout replaces it with the real scale once there is a picture.
void rwObject::doZoom(int command) {
  switch (command) {
    case 0: zoomFactor = static_cast<float>(std::fabs(zoomFactor * 1.414214)); break;
    case 1: zoomFactor = static_cast<float>(std::fabs(zoomFactor * 0.7071068)); break;
    case 2: zoomFactor = 1.0f; break;
    case 3: zoomFactor = -1.0f; break;
    default: break;
  }
  resizeWindowControls();
}

void rwObject::updateProgressBar(const char *stage, float percent, const char *time, bool force) {
  statusText.text = stage ? stage : "";
  statusTime.visible = true;
  statusTime.text = time ? time : "";
  statusProgress.visible = true;
  // The completion text leaves the bar's value where it was, whatever percent came with it.
  if (statusText.text == text_of(kTextComplete)) {
    ++statusProgress.redraws;
  } else {
    statusProgress.value = percent;
    ++statusProgress.redraws;
    ++statusBox.redraws;
  }
  if (force) ++statusProgress.redraws, ++statusText.redraws, ++statusTime.redraws;
}

// Shows a text alone: the bar and the time are hidden if the bar was showing, and the next
// updateProgressBar brings both back.
void rwObject::forceUpdateProgressBar(const char *text) {
  if (statusProgress.visible) {
    statusProgress.visible = false;
    statusTime.visible = false;
    ++statusBox.redraws;
  }
  ++statusProgress.redraws;
  statusText.text = text ? text : "";
  ++statusText.redraws;
}

void rwObject::hideProgress() {
  statusProgress.visible = false;
  ++statusProgress.redraws;
}

// The old timer goes first, so this window has one at most, and an earlier render is waited for
// before ticks begin. The callback holds this, so the timer must be removed before the window
// object goes.
void rwObject::initialiseTimer() {
  removeTimer();
  RenderWrapper::instance().waitOnPreviousRender();
  m_timer = ui::MainQueue::instance().addTimer(0.5, [this] { forceProgressUpdateOnTimer(); });
}

void rwObject::removeTimer() {
  // Zero stands for no timer, so a repeated call, from close after finished for instance, does
  // nothing.
  if (!m_timer) return;
  ui::MainQueue::instance().removeTimer(m_timer);
  m_timer = 0;
  ++window.redraws;
}

void rwObject::forceProgressUpdateOnTimer() {
  if (RenderWrapper::instance().isFinished()) {
    // This removes the very timer whose tick is running, through removeTimer on the window that
    // Corvane holds.
    ProgressIndicator::instance().finished();
    // Drops the part after the colon that render put in the title.
    window.title = text_of(kTextTitle);
    renderStop();
  } else {
    RenderWrapper::instance().forceProgressUpdate();
  }
}

namespace {
std::string lower(std::string s) {
  // The parameter is unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char above 127 may be.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}
}  // namespace

void rwObject::saveImageAction() {
  if (!hasImage) return;
  // The two branches differ in type, so the result is a temporary string; binding it to a const
  // reference keeps it alive to the end of the function.
  const std::string &title =
      formatSelected >= 0 && formatSelected < static_cast<int>(formatTitles.size()) ? formatTitles[formatSelected] : "";
  // Lower case is what savePanelDidEnd compares with, so a title of "PNG" is accepted as "png".
  panelType = lower(title);
  panelTitle = "Save Rendered Image";
  ui::SaveReply reply;
  if (!ui::nextSaveReply(&reply)) return;  // the panel stays open: nothing is answered yet
  savePanelDidEnd(reply.returnCode, reply.fileName);
}

void rwObject::setFormat(const std::string &title) { panelType = lower(title); }

// A return code of 0 ends the call without a word. A missing picture and a failed write both fall
// through to the one alert at the end, each with its own error text; success returns before it.
void rwObject::savePanelDidEnd(int returnCode, const std::string &fileName) {
  if (returnCode == 0) return;
  const std::string type = panelType;
  if (type != "jpg" && type != "tiff" && type != "png") {
    ui::alerts().push_back("Unknown file type '" + type + "'");
    return;
  }
  std::vector<std::uint8_t> pixels;
  int w = 0, h = 0;
  // Without a picture in the window, the shared image is tried instead.
  cRGBImage *image = cur_img ? cur_img : cRGBImage::instance();
  std::string error;
  if (!image->Snapshot(&pixels, &w, &h)) {
    error = "there is no picture";
  } else if (write_picture(type, fileName, pixels.data(), w, h, display_gamma(), &error)) {
    return;
  }
  ui::alerts().push_back("Cannot save file '" + fileName + "': " + error);
}

// The document's top edge less the visible height, or 0: which of the two is the top
// depends on whether the document view is flipped (the image view is).
void rwObject::scrollTo(bool top) {
  const double visible = scrollView.frame.height - kScroller;
  // For a picture 1000 high at origin 0 in a view 600 high, 583 are visible and far is 417. A
  // flipped view has its top at 0 and its bottom at 417; an unflipped one the other way round.
  const double far = imageView.origin.y + imageView.frame.height - visible;
  scrollView.scrolled = {0, top == imageView.flipped ? 0 : far};
}

void rwObject::close() {
  // Stops the ticks, which would otherwise go on updating a hidden window.
  removeTimer();
  window.visible = false;
}

void CVController::showPresentation() {
  messages.push_back("showPresentation");
  presentationFileName.clear();
  // Cleared before presentationOKAction, which then takes its window branch and not the file one.
  presentationRenderToFile = false;
  if (rwObject *w = Corvane::instance().object) w->showRenderWindow();
  presentationOKAction();
}

void CVController::presentationOKAction() {
  // The manager is asked for only once the engine is initialised. Without it method is null and
  // its settings are skipped, but the rest of the function still runs.
  ovRenderManager *rm = ovExecutionEngine::instance().initialised() ? ovRenderManager::instance() : nullptr;
  ovRefPtr<ovRender> method = rm ? rm->GetItemFromId("Presentation") : ovRefPtr<ovRender>();
  if (presentationRenderToFile) {
    if (method) {
      method->setFileName(presentationFileName.c_str());
      method->renderToFile = true;
    }
  } else {
    RenderWrapper::instance().flushRenderWindow();
    // The method keeps its flag between renders, so it has to be cleared here, or a window render
    // after one to a file would still carry it.
    if (method) method->renderToFile = false;
  }
  ProgressIndicator::instance().udpateProgressBar(text_of(kTextTransfering), 0, "1 sec", false);
  if (rwObject *w = Corvane::instance().object) {
    // Comes before presentationRender because it waits for the previous render; the new one starts
    // with its timer already in place.
    w->initialiseTimer();
    w->flushRenderWindow();
    w->presentationRender();
  }
}

void CVController::saveRender() {
  messages.push_back("saveRender");
  if (Corvane::instance().object) Corvane::instance().object->saveImageAction();
}

// ---- progress indicator ----------------------------------------------------------------------
ProgressIndicator &ProgressIndicator::instance() {
  static ProgressIndicator *p = new ProgressIndicator();
  return *p;
}

void ProgressIndicator::udpateProgressBar(const char *text) {
  ovWriteLock l(&monitor_);
  // The text is copied since the caller's buffer may be gone when the queue runs the call. The
  // window is likewise looked up inside the call, as it stands at that moment.
  std::string t = text ? text : "";
  ui::MainQueue::instance().dispatch([t] {
    if (rwObject *w = Corvane::instance().object) w->forceUpdateProgressBar(t.c_str());
  });
}

void ProgressIndicator::udpateProgressBar(const char *stage, float percent, const char *time, bool force) {
  ovWriteLock l(&monitor_);
  std::string s = stage ? stage : "", t = time ? time : "";
  ui::MainQueue::instance().dispatch(
      [s, percent, t, force] {
        if (rwObject *w = Corvane::instance().object) w->updateProgressBar(s.c_str(), percent, t.c_str(), force);
      },
      "progress");
}

// Touches the window directly, without the dispatch that both udpateProgressBar overloads use;
// forceProgressUpdateOnTimer calls it from a main queue timer.
void ProgressIndicator::finished() {
  ovReadLock l(&monitor_);
  if (rwObject *w = Corvane::instance().object) {
    w->removeTimer();
    w->hideProgress();
  }
}
