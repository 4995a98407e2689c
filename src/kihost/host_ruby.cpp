// "VemraHost": models opened into the handle registry, their attributes, their host
// data for the front end, the user's hand on the dialog that runs, the main loop that
// drains the main queue and fires its timers while a render runs, and the command
// line's outputs (host_console.hpp).
#include <ruby.h>

#include <malloc.h>
#include <signal.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "host_console.hpp"
#include "host_files.hpp"
#include "host_memory.hpp"
#include "host_ruby.hpp"
#include "ki_string.h"
#include "ki_support.hpp"
#include "kidrvmy.h"
#include "kisesman.h"
#include "my_binding.hpp"
#include "my_image.hpp"
#include "my_plugin.hpp"
#include "my_scene_preparation.hpp"
#include "my_text.hpp"

namespace host {
namespace {

constexpr KtNat32 kNotifyHandlerControl = 0x170003;  // the session manager's notification handler

std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

extern "C" void note_signal(int signal) {
  int none = 0;
  g_signal.compare_exchange_strong(none, signal);
}

// Once the rendering system has started, its null driver takes SIGINT in place of the
// handler here and answers its interrupt check with 0x40 once for each: the system's
// own interrupt, noted as SIGINT.
void note_system_interrupt() {
  static KtStatus (*check)() = nullptr;
  if (!check) {
    _KtDriver *null_driver = KiDriverFindFromName("kidrvnul");
    if (!null_driver) return;  // not started yet
    check = reinterpret_cast<KtStatus (*)()>(KiDriverGetCallBack(null_driver, KI_CALLBACK_DRIVER_CHECK_INTERRUPT));
    if (!check) return;
  }
  if (check() & KI_STATUS_INTERRUPTED) note_signal(SIGINT);
}

std::mutex g_lock;
std::map<long, std::shared_ptr<Model>> &models() {
  static auto *m = new std::map<long, std::shared_ptr<Model>>();
  return *m;
}

// Ruby values are checked before any C++ object of a call lives, and errors are
// raised after they are gone, so that nothing is skipped by Ruby's jumps.
std::string str(VALUE v) { return std::string(RSTRING_PTR(v), RSTRING_LEN(v)); }

// The threads the next model is read on (VemraHost.reading_threads): the command's
// --threads, 0 for the machine's processors.
std::atomic<int> g_reading_threads{0};

VALUE set_reading_threads(VALUE, VALUE count) {
  const int n = NUM2INT(count);
  if (n < 0) return Qfalse;
  g_reading_threads.store(n, std::memory_order_relaxed);
  return Qtrue;
}

VALUE open_model(VALUE, VALUE path) {
  StringValue(path);
  VALUE message = Qnil;
  bool short_of_memory = false;
  long handle = 0;
  {
    try {
      auto model = load_model_file(str(path), g_reading_threads.load(std::memory_order_relaxed));
      ISkpDocument *doc = make_document(model);
      handle = host_register_document(doc);  // the registry keeps this reference
      std::lock_guard<std::mutex> l(g_lock);
      models()[handle] = model;
    } catch (const std::bad_alloc &) {  // past the reader's own
      short_of_memory = true;
    } catch (const std::exception &e) {
      message = rb_str_new_cstr(e.what());
    }
  }
  if (short_of_memory) rb_raise(rb_eRuntimeError, "model file: %" PRIsVALUE ": memory ran out while it was read", path);
  if (!NIL_P(message)) rb_exc_raise(rb_exc_new_str(rb_eRuntimeError, message));
  return LONG2NUM(handle);
}

Attributes *attributes_of(Model &m, long id) {
  for (Material &mat : m.materials)
    if (mat.id == id) return &mat.attributes;
  std::function<Attributes *(Entities &)> find = [&](Entities &e) -> Attributes * {
    for (Instance &i : e.instances)
      if (i.id == id) return &i.attributes;
    for (Group &g : e.groups)
      if (Attributes *a = find(*g.entities)) return a;
    return nullptr;
  };
  if (Attributes *a = find(m.entities)) return a;
  for (Definition &d : m.definitions)
    if (Attributes *a = find(d.entities)) return a;
  return nullptr;
}

VALUE variant_value(const SkpVariant &v) {
  switch (v.vt) {
    case 3: return INT2NUM(v.lVal);
    case 5: return DBL2NUM(v.dblVal);
    case 8: return rb_str_new(v.bstrVal.data(), static_cast<long>(v.bstrVal.size()));
    case 11: return v.lVal ? Qtrue : Qfalse;
    default: return Qnil;
  }
}

// VemraHost.set_attribute(handle, id, dictionary, key, value): true when the entity
// holds attributes.
VALUE set_attribute(VALUE, VALUE handle, VALUE id, VALUE dict, VALUE key, VALUE value) {
  const long h = NUM2LONG(handle), e = NUM2LONG(id);
  StringValue(dict);
  StringValue(key);
  std::int16_t vt = 8;
  std::int32_t integer = 0;
  double real = 0;
  if (RB_INTEGER_TYPE_P(value)) {
    vt = 3;
    integer = NUM2INT(value);
  } else if (RB_FLOAT_TYPE_P(value)) {
    vt = 5;
    real = NUM2DBL(value);
  } else if (value == Qtrue || value == Qfalse) {
    vt = 11;
    integer = value == Qtrue ? -1 : 0;
  } else {
    value = rb_obj_as_string(value);
  }
  const std::string d = str(dict), k = str(key);
  SkpVariant v;
  v.vt = vt;
  v.lVal = integer;
  v.dblVal = real;
  if (vt == 8) v.bstrVal = str(value);
  std::shared_ptr<Model> m = model_of(h);
  if (!m) return Qfalse;
  std::lock_guard<std::mutex> l(g_lock);
  Attributes *a = attributes_of(*m, e);
  if (!a) return Qfalse;
  AttributeDictionary *target = nullptr;
  for (AttributeDictionary &x : *a)
    if (x.name == d) target = &x;
  if (!target) {
    a->push_back({d, {}});
    target = &a->back();
  }
  for (auto &[name, old] : target->values)
    if (name == k) {
      old = v;
      return Qtrue;
    }
  target->values.emplace_back(k, v);
  return Qtrue;
}

VALUE get_attribute(VALUE, VALUE handle, VALUE id, VALUE dict, VALUE key) {
  const long h = NUM2LONG(handle), e = NUM2LONG(id);
  StringValue(dict);
  StringValue(key);
  const std::string d = str(dict), k = str(key);
  std::shared_ptr<Model> m = model_of(h);
  if (!m) return Qnil;
  SkpVariant found;
  {
    std::lock_guard<std::mutex> l(g_lock);
    Attributes *a = attributes_of(*m, e);
    if (!a) return Qnil;
    for (const AttributeDictionary &x : *a)
      if (x.name == d)
        for (const auto &[name, v] : x.values)
          if (name == k) found = v;
  }
  return variant_value(found);
}

// The host data the front end passes on: [view width, view height, latitude,
// longitude, north angle, [time], [sun direction], [selection]].
VALUE model_data(VALUE, VALUE handle) {
  std::shared_ptr<Model> m = model_of(NUM2LONG(handle));
  if (!m) return Qnil;
  VALUE time = rb_ary_new(), sun = rb_ary_new(), selection = rb_ary_new();
  for (int t : m->sun.time) rb_ary_push(time, INT2NUM(t));
  for (double d : m->sun.direction) rb_ary_push(sun, DBL2NUM(d));
  for (long id : m->selection) rb_ary_push(selection, LONG2NUM(id));
  VALUE out = rb_ary_new();
  rb_ary_push(out, INT2NUM(m->viewWidth));
  rb_ary_push(out, INT2NUM(m->viewHeight));
  rb_ary_push(out, DBL2NUM(m->sun.latitude));
  rb_ary_push(out, DBL2NUM(m->sun.longitude));
  rb_ary_push(out, DBL2NUM(m->sun.north));
  rb_ary_push(out, time);
  rb_ary_push(out, sun);
  rb_ary_push(out, selection);
  return out;
}

// The faces the model draws, those of component definitions once per instance: the
// faces its conversion would make (at most the largest long).
VALUE face_count(VALUE, VALUE handle) {
  std::shared_ptr<Model> m = model_of(NUM2LONG(handle));
  return m ? LONG2NUM(count_faces(*m)) : Qnil;
}

// VemraHost.memory_refusal(faces, threads, handle): nil when the faces and the pictures
// of the model's textures fit in the memory this process can have, rendered on
// `threads` threads (0: as many as the machine has processors), else why the model is
// not rendered.
VALUE ruby_memory_refusal(VALUE, VALUE faces, VALUE threads, VALUE handle) {
  std::shared_ptr<Model> m = model_of(NUM2LONG(handle));
  const host::TexturePixels textures = m ? host::texture_pixels(*m) : host::TexturePixels{};
  const std::string why =
      host::memory_refusal(NUM2LONG(faces), reading_threads(NUM2INT(threads)), memory_room(), textures);
  return why.empty() ? Qnil : rb_str_new(why.data(), static_cast<long>(why.size()));
}

// Why the last conversion of a model failed, nil when it did not.
VALUE conversion_error(VALUE) {
  auto *converter = dynamic_cast<ovKSHostConverter *>(ovExecutionEngine::instance().exp());
  if (!converter || converter->lastError().empty()) return Qnil;
  const std::string &e = converter->lastError();
  return rb_str_new(e.data(), static_cast<long>(e.size()));
}

// The conversion's stop: a signal noted (SIGINT by the system's interrupt once it
// has started). The walk runs on the main thread, where the main loop cannot ask.
bool conversion_stop_requested() {
  note_system_interrupt();
  return g_signal.load() != 0;
}

VALUE ruby_faces_in_view(VALUE, VALUE handle) {
  std::shared_ptr<Model> m = model_of(NUM2LONG(handle));
  return m && faces_in_view(*m, conversion_stop_requested) ? Qtrue : Qfalse;
}

VALUE ruby_model_extent(VALUE, VALUE handle) {
  std::shared_ptr<Model> m = model_of(NUM2LONG(handle));
  return m ? DBL2NUM(model_extent(*m, conversion_stop_requested)) : Qnil;
}

// The render window's picture is one colour everywhere (true also without one).
VALUE picture_of_one_colour(VALUE) {
  std::vector<std::uint8_t> pixels;
  int w = 0, h = 0;
  if (!cRGBImage::instance()->Snapshot(&pixels, &w, &h) || pixels.size() < 3) return Qtrue;
  for (std::size_t i = 3; i < pixels.size(); i += 3)
    if (pixels[i] != pixels[0] || pixels[i + 1] != pixels[1] || pixels[i + 2] != pixels[2]) return Qfalse;
  return Qtrue;
}

VALUE run_pending(VALUE) { return INT2NUM(ui::MainQueue::instance().runPending()); }

// Whether the last render was carried out (a stand-in render body, or a render the
// rendering system carried out), and whether it ran to its end: no signal noted.
bool render_carried_out() { return RenderWrapper::renderBody() || ovKSRenderManager::instance().lastRenderDone; }
bool render_completed() { return g_signal.load() == 0 && render_carried_out(); }

// What the stages of the render count (main thread only).
StageCount g_stage_count;

// The plug-in's progress on the command line's progress line: the stage as it settles
// (so that every run of a model prints one sequence of stages, whenever it is asked)
// and its own part done (the loading's as the plug-in counts it), 100 once the render
// is complete. The
// plug-in names its stage complete when its progress levels have all ended, also
// after an interrupt: that stage is shown only at the end, for a render that
// completed, and otherwise the line keeps the stage it had.
void show_progress(bool last) {
  MyKcExSesmanNotification::Figure f = MyKcExSesmanNotification::instance().figure();
  const bool complete = f.stage == text_of(kTextComplete);
  const int percent = complete                                ? 100
                      : f.stage == text_of(kTextLoadingModel) ? f.percent
                                                              : g_stage_count.percent(f.stage, f.reported, f.value, f.level);
  if (complete && !(last && render_completed())) f.stage.clear();
  Console::instance().progress(f.stage, percent, last);
}

// VemraHost.show_loading: the plug-in's loading stage on the progress line while the
// model is read, before the render's own progress begins.
VALUE show_loading(VALUE) {
  Console::instance().progress(text_of(kTextLoadingModel), 0, false);
  return Qnil;
}

// VemraHost.run_until_finished(lighting): runs the main loop until the render has
// finished, however long it takes (a signal interrupts it): the main queue drained,
// the timers fired every half second. `lighting` is the number of lighting phases the
// render's execution runs before the render, for what their stages count.
VALUE run_until_finished(VALUE, VALUE lighting) {
  g_stage_count.restart(NUM2INT(lighting));
  using clock = std::chrono::steady_clock;
  auto tick = clock::now();
  RenderWrapper &r = RenderWrapper::instance();
  ui::MainQueue &q = ui::MainQueue::instance();
  bool interrupted = false;
  for (;;) {
    q.runPending();
    show_progress(false);
    if (r.isFinished()) break;
    note_system_interrupt();
    if (!interrupted && g_signal.load() != 0) {
      r.cancelRender();  // the render's own interrupt, as its Stop button sets it
      // Also in the system's status word, which every worker's poll and row loop reads:
      // a stage whose own check cannot reach the render's (the gathering's) stops as
      // soon as the others, not when its work ends.
      KsSystemStatusOr(KI_STATUS_INTERRUPTED);
      interrupted = true;
    }
    const auto now = clock::now();
    if (now - tick >= std::chrono::milliseconds(500)) {
      q.fireTimers();
      tick = now;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  r.waitOnPreviousRender();  // joins the ended thread
  q.runPending();
  show_progress(true);
  return Qnil;
}

// The renders begun with their scene made so far (RenderWrapper::scenesMade).
VALUE scenes_made(VALUE) { return ULONG2NUM(RenderWrapper::instance().scenesMade()); }

// VemraHost.release_faces(handle): the model's faces are let go (release_faces), and
// the room they took is given back to the system: the render allocates on its own
// thread, from another heap, and would not take it up.
VALUE release_model_faces(VALUE, VALUE handle) {
  std::shared_ptr<Model> m = model_of(NUM2LONG(handle));
  if (!m) return Qnil;
  release_faces(m.get());
  malloc_trim(0);
  return Qnil;
}

VALUE renderer_bound(VALUE) { return render_carried_out() ? Qtrue : Qfalse; }

// The allocations that found no memory so far (memory_shortfalls).
VALUE ruby_memory_shortfalls(VALUE) { return LONG2NUM(memory_shortfalls()); }

// Whether the last render's answer names memory that ran out, or the system's status
// word does.
VALUE render_short_of_memory(VALUE) {
  const auto named = [](KtStatus s) { return (s & KI_COND_NO_MEMORY) == KI_COND_NO_MEMORY; };
  return named(ovKSRenderManager::instance().lastRenderStatus.load()) || named(KsSystemStatusGet()) ? Qtrue : Qfalse;
}

VALUE system_started(VALUE) { return KSIsInitialised() ? Qtrue : Qfalse; }

// VemraHost.kernel_file_system(folder): nil, or the kind of the system's own file
// system that holds the folder (kernel_file_system).
VALUE ruby_kernel_file_system(VALUE, VALUE folder) {
  StringValueCStr(folder);  // a path holds no NUL
  const std::string kind = kernel_file_system(str(folder));
  return kind.empty() ? Qnil : rb_str_new(kind.data(), static_cast<long>(kind.size()));
}

// The worker threads of the render settings, as the user sets them in the render
// settings dialog: the rendering system starts as for any dialog, then the setting
// takes the count (1 renders on the render thread alone).
VALUE render_threads(VALUE, VALUE count) {
  const int n = NUM2INT(count);
  Corvane &c = Corvane::instance();
  if (n < 1 || !c.checkInitialised()) return Qfalse;
  ovRenderManager *m = ovRenderManager::instance();
  if (!m) return Qfalse;
  m->threads = n;
  return Qtrue;
}

// The scene size of the render settings, as the user sets it in the render settings
// dialog: the type "Custom" with a size in metres.
VALUE render_scene_size(VALUE, VALUE metres) {
  const double size = NUM2DBL(metres);
  Corvane &c = Corvane::instance();
  if (!(size > 0 && size <= FLT_MAX) || !c.checkInitialised()) return Qfalse;
  ovRenderManager *m = ovRenderManager::instance();
  if (!m) return Qfalse;
  m->sceneSize = CVController::kCustomSceneSize;
  m->sceneSizeValue = static_cast<float>(size);
  return Qtrue;
}

// What a render reports while it runs: the plug-in's notification handler drops every
// message (it answers them with 0), so that a diagnostic a render raises would reach
// no one. From the render's start to its end the host writes the texts of its
// warnings and errors where the session manager's own handler writes texts before the
// plug-in installs one (the process's standard error, which the kept texts take in),
// and hands every notification on to the plug-in's handler.
constexpr KtNat32 kRenderStart = 506, kRenderEnd = 507, kDiagnosticMessage = 16;
// Left out: the driver module's notice that a call-back of a driver not switched on is
// read, which every render raises when its session view takes over the interrupt
// check of its image driver before that driver is switched on.
constexpr KtNat32 kDriverModule = 26, kInactiveDriverRead = 574;
KtNotifyHandler g_plugin_handler = nullptr;
std::atomic<bool> g_rendering{false};

// A diagnostic's notification carries its status first.
bool loud(KtNat32 kind, KtNat32 message, va_list arguments) {
  if (kind == KI_NOTIFY_WARNING || kind == KI_NOTIFY_ERROR) return true;
  if (kind != KI_NOTIFY_DEBUG || message != kDiagnosticMessage) return false;
  va_list a;
  va_copy(a, arguments);
  const KtStatus status = va_arg(a, unsigned);
  const KtNat32 module = va_arg(a, unsigned), code = va_arg(a, unsigned);
  va_end(a);
  if (module == kDriverModule && code == kInactiveDriverRead) return false;
  return (status & (KI_STATUS_WARNING | KI_STATUS_ERROR)) != 0;
}

KtInt32 written_notification(_KtEntity *entity, KtNat32 kind, KtNat32 message, const char *text, _data *reply,
                             va_list arguments) {
  const KtNat32 k = kind & KI_NOTIFY_KIND_MASK;
  if (message == kRenderEnd) g_rendering.store(false);
  if (g_rendering.load() && text && !(kind & KI_NOTIFY_FORMAT_ONLY) && loud(k, message, arguments)) {
    if (const char *plain = KsGStringConvert(text, KI_GSTRING_CURRENT, KI_GSTRING_MULTIBYTE)) {
      std::fputs(plain, stderr);
      std::fflush(stderr);
    }
  }
  KtNotifyHandler next = g_plugin_handler;
  const KtInt32 answer = next ? next(entity, kind, message, text, reply, arguments) : KI_ANSWER_HANDLED;
  if (message == kRenderStart) g_rendering.store(true);
  return answer;
}

// VemraHost.write_messages: the rendering system starts as for any dialog, then a
// render's warnings and errors are written as well as handed to the plug-in.
VALUE write_messages(VALUE) {
  Corvane &c = Corvane::instance();
  if (!c.checkInitialised()) return Qfalse;
  _data installed = ki::data_none();
  if (KiControlGet(kNotifyHandlerControl, &installed) != 0) return Qfalse;
  const auto handler = reinterpret_cast<KtNotifyHandler>(installed.value.func);
  if (handler == written_notification) return Qtrue;
  g_plugin_handler = handler;
  _data mine = ki::data_func(written_notification);
  return KiControlSet(kNotifyHandlerControl, &mine) == 0 ? Qtrue : Qfalse;
}

// The save panel's next answer: the file and the type from its suffix.
VALUE script_save(VALUE, VALUE path, VALUE type) {
  StringValue(path);
  StringValue(type);
  const std::string file = str(path), t = str(type);
  Corvane &c = Corvane::instance();
  if (c.object) {
    auto &titles = c.object->formatTitles;
    for (std::size_t i = 0; i < titles.size(); ++i) {
      std::string lower = titles[i];
      for (char &ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (lower == t) c.object->formatSelected = static_cast<int>(i);
    }
  }
  ui::scriptSavePanel({1, file});
  return Qtrue;
}

// The user sizes the render window so that its picture area (the scroll view less its
// scrollers) is the given size, which the render takes while the size follows the window.
VALUE size_render_window(VALUE, VALUE width, VALUE height) {
  Corvane &c = Corvane::instance();
  if (!c.object) return Qfalse;
  c.object->scrollView.frame = {NUM2DBL(width) + 17, NUM2DBL(height) + 17};
  c.object->frameChanged();
  return Qtrue;
}

VALUE ruby_signal_received(VALUE) {
  note_system_interrupt();
  return INT2NUM(signal_received());
}

VALUE alerts(VALUE) {
  VALUE out = rb_ary_new();
  for (const std::string &a : ui::alerts()) rb_ary_push(out, rb_str_new(a.data(), static_cast<long>(a.size())));
  return out;
}

// ---- the command line's outputs (host_console.hpp) ----
// VemraHost.keep_texts(show, log): show is :quiet, :normal or :verbose, log a path or
// nil. Answers nil, or the reason nothing is kept.
VALUE keep_texts(VALUE, VALUE show, VALUE log) {
  Check_Type(show, T_SYMBOL);
  const ID s = SYM2ID(show);
  if (!NIL_P(log)) StringValueCStr(log);  // a path holds no NUL
  const Console::Show how = s == rb_intern("quiet")     ? Console::Show::kQuiet
                            : s == rb_intern("verbose") ? Console::Show::kVerbose
                                                        : Console::Show::kNormal;
  VALUE answer = Qnil;
  {
    std::string error, warning;
    Console &c = Console::instance();
    if (!c.keep(how, NIL_P(log) ? std::string() : str(log), &error, &warning))
      answer = rb_str_new(error.data(), static_cast<long>(error.size()));
    else if (!warning.empty())
      c.say(Console::Level::kWarning, kWarningLine + warning);
  }
  return answer;
}

// VemraHost.release_texts(failed): with failed true the last lines kept are shown.
VALUE release_texts(VALUE, VALUE failed) {
  Console::instance().release(RTEST(failed));
  return Qnil;
}

// VemraHost.say(level, line): level :error, :warning or :result.
VALUE say(VALUE, VALUE level, VALUE line) {
  Check_Type(level, T_SYMBOL);
  const ID l = SYM2ID(level);
  StringValue(line);
  const Console::Level how = l == rb_intern("error")     ? Console::Level::kError
                             : l == rb_intern("warning") ? Console::Level::kWarning
                                                         : Console::Level::kResult;
  Console::instance().say(how, str(line));
  return Qnil;
}

// The rendering system's version text.
VALUE version(VALUE) { return rb_str_new_cstr(KiVersionString(KiVersionCurrent())); }

// [width, height] of the render window's picture.
VALUE picture_size(VALUE) {
  const cRGBImage *image = cRGBImage::instance();
  return rb_ary_new_from_args(2, INT2NUM(image->GetWidth()), INT2NUM(image->GetHeight()));
}

// ---- the user's hand on the dialog that runs ----
// The check boxes and buttons a script reaches by name: the control, its action and
// the dialog it belongs to. A control of a dialog that does not run is not reached.
struct DialogCheck {
  const char *name;
  ui::Window CVController::*window;
  ui::CheckBox CVController::*check;
  void (CVController::*action)();
};
struct DialogButton {
  const char *name;
  ui::Window CVController::*window;
  void (CVController::*action)();
};

constexpr DialogCheck kDialogChecks[] = {
    {"natural light", &CVController::lightingWindow, &CVController::lightingNaturalCheck,
     &CVController::lightingNaturalLightingAction},
    {"artificial light", &CVController::lightingWindow, &CVController::lightingArtificialCheck,
     &CVController::lightingArtificialLightingAction},
    {"override sun", &CVController::lightingWindow, &CVController::lightingOverrideSun,
     &CVController::lightingOverrideSunAction},
};
constexpr DialogButton kDialogButtons[] = {
    {"lighting OK", &CVController::lightingWindow, &CVController::lightingOKAction},
    {"lighting Cancel", &CVController::lightingWindow, &CVController::lightingCancelAction},
    {"light attributes OK", &CVController::lightAttrWindow, &CVController::lightAttributesOKAction},
    {"light attributes Cancel", &CVController::lightAttrWindow, &CVController::lightAttributesCancelAction},
    {"materials OK", &CVController::materialAttributesWindow, &CVController::materialOKAction},
    {"materials Cancel", &CVController::materialAttributesWindow, &CVController::materialCancelAction},
};

CVController *running_dialog(ui::Window CVController::*window) {
  CVController *k = Corvane::instance().controller;
  return k && ui::modalWindow() == &(k->*window) ? k : nullptr;
}

// VemraHost.dialog_check(name, state): the named check box clicked to the state;
// false when the dialog holding it does not run.
VALUE dialog_check(VALUE, VALUE name, VALUE state) {
  StringValue(name);
  const std::string n = str(name);
  for (const DialogCheck &c : kDialogChecks) {
    if (n != c.name) continue;
    CVController *k = running_dialog(c.window);
    if (!k) return Qfalse;
    (k->*c.check).state = RTEST(state);
    (k->*c.action)();
    return Qtrue;
  }
  return Qfalse;
}

// VemraHost.dialog_press(name): the named button pressed; false as above.
VALUE dialog_press(VALUE, VALUE name) {
  StringValue(name);
  const std::string n = str(name);
  for (const DialogButton &b : kDialogButtons) {
    if (n != b.name) continue;
    CVController *k = running_dialog(b.window);
    if (!k) return Qfalse;
    (k->*b.action)();
    return Qtrue;
  }
  return Qfalse;
}

using Any = VALUE (*)(ANYARGS);

// A function of "VemraHost" as Ruby calls it: no C++ exception crosses into Ruby.
// Memory that ran out is Ruby's NoMemoryError, anything else a RuntimeError with its
// message, raised once the call's C++ objects are gone (what the function raises
// itself leaves by Ruby's jump, past nothing here that needs a destructor).
template <auto F, typename = decltype(F)> struct Guarded;
template <auto F, typename... Values> struct Guarded<F, VALUE (*)(VALUE, Values...)> {
  static constexpr int kArity = sizeof...(Values);
  static VALUE call(VALUE self, Values... values) {
    VALUE answer = Qnil;
    bool short_of_memory = false;
    char what[256] = "";
    try {
      answer = F(self, values...);
    } catch (const std::bad_alloc &) {
      short_of_memory = true;
    } catch (const std::exception &e) {
      std::snprintf(what, sizeof what, "%s", e.what());
      if (!what[0]) std::snprintf(what, sizeof what, "a host call failed");
    }
    if (short_of_memory) {
      note_memory_shortfall();
      rb_memerror();
    }
    if (what[0]) rb_raise(rb_eRuntimeError, "%s", what);
    keep_memory_reserve();  // given back by a shortfall the call got over
    return answer;
  }
};

template <auto F> void define(VALUE module, const char *name) {
  rb_define_module_function(module, name, reinterpret_cast<Any>(&Guarded<F>::call), Guarded<F>::kArity);
}

}  // namespace

std::shared_ptr<Model> model_of(long handle) {
  std::lock_guard<std::mutex> l(g_lock);
  auto it = models().find(handle);
  return it == models().end() ? nullptr : it->second;
}

void define_ruby_host() {
  skToApp::stopRequested = conversion_stop_requested;
  model_reading_stopped = conversion_stop_requested;
  ovKSScenePreparation::imageNotRead = picture_not_read;
  ovKSScenePreparation::imageTooLarge = picture_too_large;
  VALUE m = rb_define_module("VemraHost");
  define<open_model>(m, "open");
  define<set_reading_threads>(m, "reading_threads");
  define<set_attribute>(m, "set_attribute");
  define<get_attribute>(m, "get_attribute");
  define<model_data>(m, "model_data");
  define<face_count>(m, "face_count");
  define<ruby_faces_in_view>(m, "faces_in_view?");
  define<ruby_model_extent>(m, "model_extent");
  define<ruby_memory_refusal>(m, "memory_refusal");
  define<conversion_error>(m, "conversion_error");
  define<picture_of_one_colour>(m, "picture_of_one_colour?");
  define<run_pending>(m, "run_pending");
  define<run_until_finished>(m, "run_until_finished");
  define<show_loading>(m, "show_loading");
  define<renderer_bound>(m, "renderer_bound?");
  define<scenes_made>(m, "scenes_made");
  define<release_model_faces>(m, "release_faces");
  define<script_save>(m, "script_save");
  define<render_threads>(m, "render_threads");
  define<render_scene_size>(m, "render_scene_size");
  define<write_messages>(m, "write_messages");
  define<alerts>(m, "alerts");
  define<size_render_window>(m, "size_render_window");
  define<ruby_signal_received>(m, "signal_received");
  define<keep_texts>(m, "keep_texts");
  define<release_texts>(m, "release_texts");
  define<say>(m, "say");
  define<version>(m, "version");
  define<picture_size>(m, "picture_size");
  define<ruby_memory_shortfalls>(m, "memory_shortfalls");
  define<render_short_of_memory>(m, "render_short_of_memory?");
  define<system_started>(m, "system_started?");
  define<ruby_kernel_file_system>(m, "kernel_file_system");
  define<dialog_check>(m, "dialog_check");
  define<dialog_press>(m, "dialog_press");
}

void catch_interrupts() {
  struct sigaction a {};
  a.sa_handler = note_signal;
  sigemptyset(&a.sa_mask);
  // Not reset once taken: timeout(1) sends its signal to the command and to its group,
  // and a second one ends the command as the first does (with its line and nothing left).
  a.sa_flags = SA_RESTART;
  sigaction(SIGINT, &a, nullptr);
  sigaction(SIGTERM, &a, nullptr);
  // Past a file-size limit (ulimit -f) a write fails with EFBIG, which the save reports
  // as it reports a full disk, instead of ending the command with a picture half made.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

int signal_received() { return g_signal.load(); }

}  // namespace host

#if defined(__SANITIZE_ADDRESS__)
extern "C" void rb_objspace_each_objects(int (*callback)(void *start, void *end, size_t stride, void *data),
                                         void *data);

namespace {

int register_page(void *start, void *end, size_t, void *) {
  __lsan_register_root_region(start, static_cast<size_t>(static_cast<char *>(end) - static_cast<char *>(start)));
  return 0;
}

}  // namespace
#endif

namespace host {

void show_ruby_heap_to_leak_check() {
#if defined(__SANITIZE_ADDRESS__)
  rb_objspace_each_objects(register_page, nullptr);
#endif
}

}  // namespace host
