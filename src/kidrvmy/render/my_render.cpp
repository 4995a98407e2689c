// Session notification handling, the render control with its render thread, and the
// plug-in singleton's render-window bridge.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <sched.h>

#include <string>

#include "kidriver.h"
#include "kiscrbuf.h"
#include "ki_support.hpp"
#include "ki_time.h"
#include "my_neutral.hpp"
#include "my_plugin.hpp"
#include "my_template.hpp"
#include "my_text.hpp"
#include "render/my_render.hpp"

namespace {
constexpr KtNat32 kViewWidth = 0xB08015u, kViewHeight = 0xB08016u;
constexpr KtNat32 kNotifyControl = 0x170003u;
// The one handler that session notices and interrupt checks go to. It is borrowed: nothing here
// deletes it, so it must outlive its time in this slot.
KcExSesmanNotification *g_installed = nullptr;

// Taking the array by reference keeps its full size for sizeof. Longer text is cut to 999
// characters and still terminated, and a null text gives an empty stage.
void copy_stage(char (&stage)[1000], const char *text) {
  std::snprintf(stage, sizeof stage, "%s", text ? text : "");
}
}  // namespace

// ---- base handler ---------------------------------------------------------------------------
KtStatus KcExSesmanNotification::SetSesmanNotificationHandler(KcExSesmanNotification *handler) {
  // A second handler is refused with 18, even the same one again, until
  // ReleaseSesmanNotificationHandler empties the slot.
  if (g_installed) return 18;
  g_installed = handler;
  // The C function is registered, not the handler itself. The slot is filled first, so a notice
  // that comes during registration already finds its handler.
  _data d = ki::data_func(KcExWinSessionNotifyHandler);
  return KiControlSet(kNotifyControl, &d);
}

KcExSesmanNotification *KcExSesmanNotification::GetSesmanNotificationHandler() { return g_installed; }

// The callback stays registered with the session manager. From here on it finds no handler and
// answers 7.
void KcExSesmanNotification::ReleaseSesmanNotificationHandler() { g_installed = nullptr; }

extern "C" KtInt32 KcExWinSessionNotifyHandler(_KtEntity *entity, KtNat32 kind, KtNat32 code, const char *text,
                                               _data *value, va_list args) {
  KcExSesmanNotification *h = g_installed;
  // Nothing thrown goes back into the session manager: a notice the handler could not
  // take for want of memory is answered as one without a handler.
  try {
    return h ? h->SessionNotifyHandler(entity, kind, code, text, value, args) : 7;
  } catch (const std::bad_alloc &) {
    return 7;
  }
}

// Picks the handler by kind: 0 to 3 are messages, 10 an interrupt, 12 progress, and the rest
// queries. Only kinds 10 and 12 read further arguments from the list.
int KcExSesmanNotification::SessionNotifyHandler(_KtEntity *entity, unsigned kind, unsigned code, const char *text,
                                                 _data *value, va_list args) {
  // Reading uses up an argument list, so the work is done on a copy and the caller's list stays
  // whole. The copy needs its va_end, which is why the branches set answer instead of returning.
  va_list a;
  va_copy(a, args);
  int answer;
  if (kind <= 3) {
    answer = MessageHandler(entity, code, text, value);
  } else if (kind == 10) {
    // The arguments are read in separate statements because the order in which call arguments are
    // evaluated is not fixed. Order and types must match what the sender passed.
    _KtEntity *other = va_arg(a, _KtEntity *);
    unsigned word = va_arg(a, unsigned);
    answer = InterruptHandler(entity, code, text, value, other, word);
  } else if (kind == 12) {
    unsigned word = va_arg(a, unsigned);
    double progress = va_arg(a, double);
    answer = ProgressHandler(entity, code, text, value, word, progress, a);
  } else {
    answer = QueryHandler(entity, code, text, value);
  }
  va_end(a);
  return answer;
}

// Answers 6 only for code 501 while the interrupt flag is set; otherwise 7, the same answer as
// without a handler.
int KcExSesmanNotification::InterruptHandler(_KtEntity *, unsigned code, const char *, _data *, _KtEntity *, unsigned) {
  return code == 501 && IsInterrupted() ? 6 : 7;
}

bool KcExSesmanNotification::IsInterrupted() {
  ovReadLock l(&monitor_);
  return interrupted_ != 0;
}

void KcExSesmanNotification::SetInterrupted(int value) {
  ovWriteLock l(&monitor_);
  interrupted_ = value;
}

// The same flag as InterruptHandler reads, for code that asks on its own: 64 when set, 0 when
// clear or when no handler is installed.
KtStatus KestrovaRenderCheckInterrupt() {
  KcExSesmanNotification *h = g_installed;
  return h && h->IsInterrupted() ? 64 : 0;
}

// ---- the plug-in's handler --------------------------------------------------------------------
KtStatus (*MyKcExSesmanNotification::view_variable)(_KtEntity *, KtNat32, _data *) = KiEntityGetVariable;
// A replaceable function pointer, like view_variable. With no manager or no current render it
// answers false, so the render is treated as one for the window.
bool (*MyKcExSesmanNotification::render_to_file)() = [] {
  const ovRenderManager *rm = ovRenderManager::instance();
  return rm && rm->currentRender && rm->currentRender->renderToFile;
};

MyKcExSesmanNotification &MyKcExSesmanNotification::instance() {
  static MyKcExSesmanNotification *n = new MyKcExSesmanNotification();
  return *n;
}

// Codes 506 and 507 are taken out here whatever their kind, as both carry a view and a driver. The
// rest go to the base with args unread, since only the copy was used.
int MyKcExSesmanNotification::SessionNotifyHandler(_KtEntity *entity, unsigned kind, unsigned code, const char *text,
                                                   _data *value, va_list args) {
  if (code == 506 || code == 507) {
    va_list a;
    va_copy(a, args);
    _KtEntity *view = va_arg(a, _KtEntity *);
    _KtDriver *driver = va_arg(a, _KtDriver *);
    va_end(a);
    return code == 506 ? Start(view, driver) : End(view, driver);
  }
  return KcExSesmanNotification::SessionNotifyHandler(entity, kind, code, text, value, args);
}

// Prepares the window and the driver for a render, and answers 7 on each path, so a render that is
// passed over here still goes on. A render to file is passed over unless a custom render is set.
int MyKcExSesmanNotification::Start(_KtEntity *view, _KtDriver *driver) {
  const bool custom = custom_.load();
  if (!custom && render_to_file()) return 7;
  _data w = ki::data_none(), h = ki::data_none();
  // Both sizes must be readable before anything is changed; a status with bit value 2 set counts
  // as unread.
  if (!view || view_variable(view, kViewWidth, &w) & 2u || view_variable(view, kViewHeight, &h) & 2u) return 7;
  const KtInt32 width = w.value.int32, height = h.value.int32;
  if (width == 0 || height == 0) return 7;
  // A custom render leaves the shared image alone, since its rows go to its own buffer. If
  // initBuffer refuses the size, for instance a negative one, the window is not reset but the
  // driver steps below still run.
  if (!custom) {
    cRGBImage *image = cRGBImage::instance();
    if (image->initBuffer(width, height)) Corvane::instance().initRenderWindow(image);
  }
  KiScreenBufferSet(nullptr);
  _data off = ki::data_bool(0);
  KiControlSet(0x50008u, &off);
  KiControlSet(0x450064u, &off);
  _KtDriver *current = KiDriverGet();
  // Only kidrvimg is replaced, and only when kidrvmy is found; another current driver stays as it
  // is.
  if (current && current == KiDriverFindFromName("kidrvimg")) {
    if (_KtDriver *mine = KiDriverFindFromName("kidrvmy")) KiDriverSet(mine);
  }
  if (driver) {
    // Kept so that End can put the row callback back.
    saved_row_ = KiDriverGetCallBack(driver, KI_CALLBACK_DRIVER_SCAN_RGB_NAT8);
    saved_driver_ = driver;
  }
  // Set last, with release order: a thread that reads it as true with acquire order also sees the
  // saved callback and driver.
  live_.store(true, std::memory_order_release);
  return 7;
}

int MyKcExSesmanNotification::End(_KtEntity *, _KtDriver *driver) {
  if (!custom_.load() && render_to_file()) return 7;
  live_.store(false, std::memory_order_release);
  if (saved_row_) {
    // The driver given to End goes before the saved one. Clearing both afterwards makes a second
    // End restore nothing.
    KiDriverSetCallBack(driver ? driver : saved_driver_, KI_CALLBACK_DRIVER_SCAN_RGB_NAT8, saved_row_);
    saved_row_ = nullptr;
    saved_driver_ = nullptr;
  }
  return 7;
}

// Follows the render by code: 600 and 601 open and close nested blocks counted in depth_, 602
// brings a figure, and 609 to 620 and 623 name the stage. For 600, 600, 619, 601, 601 the depth
// runs 1, 2, 2, 1, 0: the first 601 turns "Calculating Shadows" into "Rendering", the second
// completes the render.
int MyKcExSesmanNotification::ProgressHandler(_KtEntity *, unsigned code, const char *, _data *, unsigned word,
                                              double progress, va_list) {
  bool complete = false;
  {
    ovWriteLock l(&monitor2_);
    switch (code) {
      case 600: ++depth_; break;
      case 601: {
        settle();  // the stage whose block ends
        // The level of the block that is ending, taken before the count drops. Shadows end at
        // level 2 or below, so a 601 at level 3 leaves that stage standing.
        const int d = depth_;
        if (shadows_ && d <= 2) {
          copy_stage(stage_, "Rendering");
          shadows_ = false;
        } else if (adjusting_ && d <= 3) {
          copy_stage(stage_, "Rendering");
          adjusting_ = false;
        } else if ((bouncing_ || gathering_) && d <= 1) {
          copy_stage(stage_, "Rendering");
          bouncing_ = gathering_ = adjusting_ = false;
        }
        if (--depth_ == 0) {
          copy_stage(stage_, text_of(kTextComplete));
          settle();
          complete = true;
        }
        break;
      }
      case 602:
        // Must come before the figure is stored: settling a new stage clears figured_, which would
        // otherwise wipe the mark set below.
        settle();
        // "Rendering" fills the upper half of the bar, other stages the whole of it: progress 40
        // gives 70 while rendering and 40 elsewhere. The raw value is kept in figure_.
        percent_ = std::strcmp(stage_, "Rendering") == 0 ? static_cast<int>(progress * 0.5) + 50
                                                         : static_cast<int>(progress);
        figure_ = progress;
        figure_level_ = word;
        figured_ = true;
        break;
      // The stage codes change stage_ only. settled_ follows at the next 602 or 601, so figure()
      // does not pair a new name with an old figure.
      case 609: case 610: case 611: case 612: case 613: case 614: case 615: case 616:
        copy_stage(stage_, "Bouncing Light");
        bouncing_ = true;
        break;
      case 617: case 620: copy_stage(stage_, "Rendering"); break;
      case 618:
        copy_stage(stage_, "Adjusting Light Levels");
        adjusting_ = true;
        break;
      case 619:
        copy_stage(stage_, "Calculating Shadows");
        shadows_ = true;
        break;
      case 623:
        copy_stage(stage_, "Gathering Light");
        gathering_ = true;
        break;
      default: break;
    }
  }
  // Displayed after the write lock is given back: the display takes the read lock.
  if (complete) {
    // Forced, so that the completed stage is shown even after an interrupt.
    _updateProgressBar(true);
    Corvane::instance().rwAction(kRenderStop, nullptr);
  }
  return 7;
}

// Readies the counters for a new render. It must not run while an older render thread is alive, as
// it would clear the interrupt that thread is to see; road waits for that thread first.
void MyKcExSesmanNotification::ResetCounter() {
  SetInterrupted(0);
  ovWriteLock l(&monitor2_);
  copy_stage(stage_, text_of(kTextLoadingModel));
  settle();
  percent_ = depth_ = 0;
  // Cleared by hand because settle leaves figured_ alone when the stage text has not changed.
  figured_ = false;
  start_ = static_cast<std::int32_t>(KiClock());
  shadows_ = bouncing_ = gathering_ = adjusting_ = false;
  finished_ = false;
}

// Blanks the image at its full capacity and shows the loading stage at 0. The start time and the
// finished mark stay, so this does not begin a new render.
void MyKcExSesmanNotification::ScreenBufferClear() {
  cRGBImage *image = cRGBImage::instance();
  image->initBuffer(cRGBImage::kCapacity, cRGBImage::kCapacity);
  {
    ovWriteLock l(&monitor2_);
    copy_stage(stage_, text_of(kTextLoadingModel));
    settle();
    percent_ = 0;
    figured_ = false;
  }
  _updateProgressBar(true);
  Corvane::instance().initRenderWindow(image);
}

void MyKcExSesmanNotification::_updateProgressBar(bool force) {
  const bool interrupted = IsInterrupted();
  ovReadLock l(&monitor2_);
  // After an interrupt, unforced updates are dropped, so they do not replace the canceling text
  // that cancelRender shows.
  if (!force && interrupted) return;
  char time[32];
  std::snprintf(time, sizeof time, "%ds", static_cast<int>(KiClock()) - start_);
  ProgressIndicator::instance().udpateProgressBar(stage_, static_cast<float>(percent_), time, false);
}

void MyKcExSesmanNotification::UpdateLoadModelProgress(long done, long total) {
  ovWriteLock l(&monitor2_);
  copy_stage(stage_, text_of(kTextLoadingModel));
  settle();
  char time[32];
  std::snprintf(time, sizeof time, "%ds", static_cast<int>(KiClock()) - start_);
  // Whole percent, cut down and held to 100: 1 of 3 gives 33, 5 of 4 gives 100. A total of 0
  // counts as done, which also avoids dividing by zero.
  long p = total == 0 ? 100 : done * 100 / total;
  percent_ = static_cast<std::int32_t>(p > 100 ? 100 : p);
  ProgressIndicator::instance().udpateProgressBar(stage_, static_cast<float>(percent_), time, true);
}

void MyKcExSesmanNotification::setFinished(bool v) {
  ovWriteLock l(&monitor2_);
  finished_ = v;
}

bool MyKcExSesmanNotification::isFinished() {
  ovReadLock l(&monitor2_);
  return finished_;
}

std::string MyKcExSesmanNotification::stage() {
  ovReadLock l(&monitor2_);
  return stage_;
}
// Can lag behind stage(): after a 619 it keeps the earlier name until the next figure or block
// end.
std::string MyKcExSesmanNotification::settled_stage() {
  ovReadLock l(&monitor2_);
  return settled_;
}
// Under the write lock.
void MyKcExSesmanNotification::settle() {
  // Leaving early for the same stage keeps figured_, so a stage's figures last until its name
  // changes.
  if (std::strcmp(settled_, stage_) == 0) return;
  std::memcpy(settled_, stage_, sizeof settled_);
  figured_ = false;  // a new stage's figures are its own
}
int MyKcExSesmanNotification::percent() {
  ovReadLock l(&monitor2_);
  return percent_;
}
// Read under one lock, so name, percent and figure belong together. The raw figure holds for the
// named stage only when figured_ is true.
MyKcExSesmanNotification::Figure MyKcExSesmanNotification::figure() {
  ovReadLock l(&monitor2_);
  return {settled_, percent_, figured_, figure_, figure_level_};
}
int MyKcExSesmanNotification::depth() {
  ovReadLock l(&monitor2_);
  return depth_;
}

// Non-null parameters start a custom render and null ends it. Starting a second one, or ending
// none, gives false and changes nothing.
bool MyKcExSesmanNotification::SetCustomRender(const tCustomRenderParams *params) {
  if (custom_.load()) {
    if (params) return false;
    custom_.store(false);
    return true;
  }
  if (!params) return false;
  // Copied before custom_ is set, because the scanline handler reads params_ as soon as it sees
  // custom_ true.
  params_ = *params;
  custom_.store(true);
  return true;
}

// False means no custom render is set. A row that is out of range or has no data is not copied but
// still answers true, and draw is still called.
bool MyKcExSesmanNotification::HandleCustomRenderScanline(int row, const std::uint8_t *rgb) {
  if (!custom_.load()) return false;
  if (row >= 0 && row < params_.height && params_.buffer && rgb) {
    const std::size_t n = static_cast<std::size_t>(params_.width) * 3;
    // Holds nothing when no bufferLock was given. It ends with this block, so draw runs unlocked
    // and may take the same mutex itself.
    std::unique_lock<std::mutex> l;
    if (params_.bufferLock) l = std::unique_lock<std::mutex>(*params_.bufferLock);
    std::memcpy(params_.buffer + static_cast<std::size_t>(row) * n, rgb, n);
  }
  if (params_.draw) params_.draw(params_.user);
  return true;
}

// ---- render control ---------------------------------------------------------------------------
namespace {
// True while a render thread is inside the render; doRenderThread lets one in at a time.
std::atomic<bool> g_busy{false};
}

RenderWrapper &RenderWrapper::instance() {
  static RenderWrapper *r = new RenderWrapper();
  return *r;
}

// When set, this function does the render in place of the render manager. It is empty at first.
std::function<void(const renderParam &)> &RenderWrapper::renderBody() {
  static auto *body = new std::function<void(const renderParam &)>();
  return *body;
}

// The size comes from the member, since the parameter is only a pointer: the caller must supply
// seven values.
void RenderWrapper::setShadowTime(const std::int32_t t[7]) { std::memcpy(shadow_time_, t, sizeof shadow_time_); }

void RenderWrapper::setViewportDimensions(std::int32_t w, std::int32_t h) {
  ovExecutionEngine::instance().pushViewportDims(w, h);
}

// The angles start at 0: a direction of zero length gives 0 and 0.
void RenderWrapper::setAltAzimuth() {
  float altitude = 0, azimuth = 0;
  azialtifromdir(sun_, &altitude, &azimuth);
  ovLightingManager &lighting = ovLightingManager::instance();
  lighting.setAzimuth(azimuth);
  lighting.setAltitude(altitude);
}

// Only asks for the end and does not wait. The thread is joined by waitOnPreviousRender, when the
// next render begins.
void RenderWrapper::cancelRender() {
  ProgressIndicator::instance().udpateProgressBar(text_of(kTextCanceling));
  if (notification_ && !notification_->isFinished()) notification_->SetInterrupted(1);
}

void RenderWrapper::waitOnPreviousRender() {
  if (!thread_ || !notification_) return;
  // Remembered before the interrupt, because the loop below ends with finished_ true and the stop
  // is posted only for a render that was cut short.
  const bool was_running = !notification_->isFinished();
  if (was_running) {
    notification_->SetInterrupted(1);
    while (!notification_->isFinished()) sched_yield();
  }
  // Needed even for a finished render: the thread marks itself finished before it posts its stop,
  // so only the join ensures that stop comes before the next start.
  KiThreadJoin(thread_, nullptr);
  thread_ = nullptr;
  if (was_running) Corvane::instance().rwAction(kRenderStop, nullptr);
}

KtStatus RenderWrapper::createNotificationHandler() {
  notification_ = &MyKcExSesmanNotification::instance();
  return KcExSesmanNotification::SetSesmanNotificationHandler(notification_);
}

void RenderWrapper::flushRenderWindow() {
  if (notification_) notification_->ScreenBufferClear();
}

void RenderWrapper::forceProgressUpdate() {
  if (notification_) notification_->forceUpdate(false);
}

// Without a handler no render has begun, so there is nothing to wait for.
bool RenderWrapper::isFinished() { return notification_ ? notification_->isFinished() : true; }

void RenderWrapper::setImageAdjustanceEnabled(bool on) { MyKcExSesmanNotification::instance().setImageAdjustment(on); }

int RenderWrapper::doScreenBufferRender() { return notification_ ? notification_->DoScreenBufferRender() : 0; }

// Runs one render: ends the previous one, resets the counters, brings the scene up to date, then
// starts a thread for the render itself. The scene work is done on the caller's thread, before the
// new thread exists.
void RenderWrapper::road(const char *method, void *window, bool reuse) {
  waitOnPreviousRender();
  Corvane::instance().rwAction(kRenderStart, nullptr);
  window_ = window;
  if (!notification_) notification_ = &MyKcExSesmanNotification::instance();
  notification_->ResetCounter();
  method_ = method;
  std::string name = method;
  ovExecutionEngine &engine = ovExecutionEngine::instance();
  // An engine that is not initialised leaves rm null: the scene steps are skipped, but the thread
  // still starts and can run renderBody.
  ovRenderManager *rm = engine.initialised() ? ovRenderManager::instance() : nullptr;
  if (rm) {
    rm->setRenderMethod(method);
    // A scene that was rendered before and updates itself is only refreshed. Otherwise lights and
    // materials are emptied and the scene is run through again.
    if (reuse && rm->sceneRendered && rm->autoUpdateScene) {
      engine.doWalk();
      float sky[3], horizon_sky[3], horizon_ground[3], ground[3];
      // The colours are filled in only on an answer of 0, so they are copied only then.
      if (TemplateEngine::instance().GetWeatherHorizonColours(ovLightingManager::instance().weather().c_str(), sky,
                                                              horizon_sky, horizon_ground, ground) == 0) {
        ovColourSet &w = ovEnvironmentManager::instance().weatherColours;
        for (int i = 0; i < 3; ++i)
          w.sky[i] = sky[i], w.horizonSky[i] = horizon_sky[i], w.ground[i] = ground[i],
          w.horizonGround[i] = horizon_ground[i];
      }
      engine.complexModelUpdate();
    } else {
      getReadyToRender(window);
      engine.execute();
    }
  }
  auto *record = new (std::nothrow) renderParam{name, "", false};
  // "Presentation" stands for other settings: the method comes from the current render, and the
  // file, if one is wanted, from the item of that name.
  if (record && rm && name == "Presentation") {
    if (rm->currentRender) record->method = rm->currentRender->methodName.c_str();
    if (ovRefPtr<ovRender> presentation = rm->GetItemFromId("Presentation"); presentation && presentation->renderToFile) {
      record->toFile = true;
      record->file = presentation->fileName().c_str();
    }
  }
  ++scenes_;
  // A started thread owns the record and deletes it. Without a thread it stays here and is deleted
  // below.
  if (record) thread_ = KiThreadCreate(doRenderThread, record, nullptr);
  if (!thread_) {
    // No thread: the render ends here, reported as ended.
    delete record;
    std::fprintf(stderr, "VemraLustrel: the render thread could not be started\n");
    // ResetCounter set finished_ to false; with no thread to set it again, isFinished would keep
    // reporting a running render.
    notification_->setFinished(true);
    Corvane::instance().rwAction(kRenderStop, nullptr);
    return;
  }
  sceneRendered = true;
  if (rm) rm->sceneRendered = true;
}

void RenderWrapper::getReadyToRender(void *window) {
  ovLightingManager &lighting = ovLightingManager::instance();
  lighting.clearLights();
  ovMaterialManager::instance().Clear();
  ovSysMaterialManager::instance().Clear();
  if (ovRenderManager *rm = ovRenderManager::instance()) {
    // The environment is set up once, with the first window; later renders only hand over the
    // window. The flag is used up only when there is a manager.
    if (firstSetup_) {
      firstSetup_ = false;
      rm->setupEnvironment(window);
    } else {
      rm->updateWindow(window);
    }
  }
  float altitude = 0, azimuth = 0;
  // Also scales sun_ itself to length 1.
  azialtifromdir(sun_, &altitude, &azimuth);
  const std::int32_t *t = shadow_time_;
  lighting.setupSun(float(t[0]), float(t[1]), float(t[2]), float(t[3]), float(t[4]), float(t[5]), float(t[6]),
                    latitude_, longitude_, north_, altitude, azimuth, true);
}

void RenderWrapper::doRenderThread(void *argument) {
  auto *record = static_cast<renderParam *>(argument);
  MyKcExSesmanNotification &n = MyKcExSesmanNotification::instance();
  if (!g_busy.exchange(true)) {
    // Memory that runs out in the render ends it undone, not the process: the thread's
    // end is reported as any other.
    try {
      // A cancel that came before the thread got this far skips the render altogether.
      if (!n.IsInterrupted()) {
        if (renderBody()) renderBody()(*record);
        else if (ovRenderManager *rm = ovExecutionEngine::instance().initialised() ? ovRenderManager::instance() : nullptr) {
          if (record->toFile) rm->doRenderToFile(record->method.c_str(), record->file.c_str());
          else rm->doRender(record->method.c_str());
        }
      }
    } catch (const std::bad_alloc &) {
    }
    // Reached after a failed allocation too; left set, it would make later threads skip their
    // render.
    g_busy.store(false);
  }
  delete record;
  // Ends the loop in waitOnPreviousRender. It comes before the stop is posted, so a renderStop
  // that asks finds the render finished.
  n.setFinished(true);
  Corvane::instance().rwAction(kRenderStop, nullptr);
}

// Turns a direction into degrees and scales v to length 1 in place. Azimuth runs from +y through
// +x: (0,1) gives 0, (1,0) 90, (0,-1) 180 and (-1,0) 270. Altitude runs from -90 to 90, positive
// for z above 0.
int azialtifromdir(float *v, float *altitude, float *azimuth) {
  const double len2 = double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2];
  // Written as a negation so that a NaN length stops here as well.
  if (!(len2 > 0)) return 1;  // no direction: the angles stay as they were
  const double s = 1.0 / std::sqrt(len2);
  for (int i = 0; i < 3; ++i) v[i] = static_cast<float>(v[i] * s);
  const double x = v[0], y = v[1], z = v[2];
  constexpr double kDeg = 57.29577951308232;
  // The angle from the x axis, 0 to 90 whatever the signs; the branches below place it in its
  // quarter. With t at 45, (1,1) gives 45, (1,-1) 135, (-1,-1) 225 and (-1,1) 315.
  const double t = x == 0 ? 0 : std::atan(std::fabs(y) / std::fabs(x)) * kDeg;
  double az;
  if (x == 0) az = y >= 0 ? 0 : 180;
  else if (y == 0) az = x > 0 ? 90 : 270;
  else if (x > 0) az = y > 0 ? 90 - t : 90 + t;
  else az = y < 0 ? 270 - t : 270 + t;
  const double h = std::sqrt(x * x + y * y);
  double alt = 0;
  // Straight up or down has no horizontal part, so 90 is set without dividing by zero. For
  // (0,3,4), scaled to (0,0.6,0.8), the altitude is about 53.13.
  if (z != 0) alt = (h == 0 ? 90.0 : std::atan(std::fabs(z) / h) * kDeg) * (z > 0 ? 1 : -1);
  *azimuth = static_cast<float>(az);
  *altitude = static_cast<float>(alt);
  return 1;
}

// ---- the plug-in singleton's window bridge --------------------------------------------------------
Corvane &Corvane::instance() {
  static Corvane *c = new Corvane();
  return *c;
}

// Start, stop and push go through the main queue and return false at once. Only kReadyForNewImage
// needs an answer, so it calls object directly on the caller's thread.
bool Corvane::rwAction(int action, void *data) {
  switch (action) {
    case kRenderStart:
      // object is tested when the task runs, not when it is queued, as it may have changed by
      // then.
      ui::MainQueue::instance().dispatch([this] { if (object) object->renderStart(); });
      return false;
    case kRenderStop:
      ui::MainQueue::instance().dispatch([this] { if (object) object->renderStop(); });
      return false;
    case kReadyForNewImage: return object ? object->renderReadyForNewImage() : false;
    case kPushNewImage:
      // Only the pointer is captured: data must stay valid until the task has run.
      ui::MainQueue::instance().dispatch([this, data] { if (object) object->renderPushNewImage(data); });
      return false;
    default: return false;
  }
}

void Corvane::initRenderWindow(cRGBImage *image) {
  ui::MainQueue::instance().dispatch([this, image] { if (object) object->resetImageView(image); });
}

void Corvane::updateRenderWindowImage(cRGBImage *image) {
  ui::MainQueue::instance().dispatch([this, image] { if (object) object->updateImageView(image); }, "image");
}

void Corvane::cancelRender() {
  getSketchupInfo();
  RenderWrapper::instance().cancelRender();
}
