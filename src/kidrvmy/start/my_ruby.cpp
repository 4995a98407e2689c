// The host's Ruby enters here: the module "MyExt" with its commands, and the
// plug-in singleton's bridge back into Ruby. Arguments are converted before any C++
// object lives, so a conversion that raises leaves nothing behind; Ruby is never
// given text built from data: the companion functions are called with Ruby values.
#include <ruby.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "kidrvmy.h"
#include "my_neutral.hpp"
#include "my_scene_preparation.hpp"
#include "my_plugin.hpp"
#include "my_text.hpp"

// ---- host stand-in's handles ---------------------------------------------------------------
namespace {
std::mutex g_host_lock;
// The map is created once and never deleted, so a lookup stays valid even while static objects are
// being destroyed at exit. Every access goes through the three functions below, under g_host_lock.
std::map<long, ISkpDocument *> &host_documents() {
  static auto *m = new std::map<long, ISkpDocument *>();
  return *m;
}
// Handles start at 1 and are not reused, so 0 is free to mean "no document": getSketchupInfo
// starts from 0 and lets the lookup fail.
long g_next_handle = 1;
}  // namespace

// The registry keeps a bare pointer and takes no reference, so the owner must unregister the
// document before destroying it.
long host_register_document(ISkpDocument *doc) {
  std::lock_guard<std::mutex> l(g_host_lock);
  const long h = g_next_handle++;
  host_documents()[h] = doc;
  return h;
}

void host_unregister_document(long handle) {
  std::lock_guard<std::mutex> l(g_host_lock);
  host_documents().erase(handle);
}

// Gives back a document with one reference added, which the caller must release, or null for an
// unknown handle. AddRef runs under the lock, so an unregister on another thread cannot slip in
// between finding the document and holding it.
ISkpDocument *host_resolve_document(long handle) {
  std::lock_guard<std::mutex> l(g_host_lock);
  auto it = host_documents().find(handle);
  if (it == host_documents().end()) return nullptr;
  it->second->AddRef();
  return it->second;
}

// ---- calls into Ruby ---------------------------------------------------------------------------
namespace {

// Takes the pending error and clears it before calling back into Ruby. The message method may
// itself raise, so it runs under rb_protect too; the result is then nil and "(no message)" is
// printed.
void report_ruby_error(const char *what) {
  VALUE error = rb_errinfo();
  rb_set_errinfo(Qnil);
  VALUE text = NIL_P(error) ? Qnil : rb_protect([](VALUE e) { return rb_funcall(e, rb_intern("message"), 0); }, error, nullptr);
  std::fprintf(stderr, "VemraLustrel: Ruby error in %s: %s\n", what,
               RB_TYPE_P(text, T_STRING) ? StringValueCStr(text) : "(no message)");
}

// Carries one method call through rb_protect, which passes a single VALUE. The struct and the
// array behind argv live on the caller's stack and must stay there until the call returns; Ruby's
// collector scans that stack, which keeps the new strings alive meanwhile.
struct Call {
  VALUE receiver;
  ID method;
  int argc;
  const VALUE *argv;
};

VALUE do_call(VALUE data) {
  const Call *c = reinterpret_cast<const Call *>(data);
  return rb_funcallv(c->receiver, c->method, c->argc, c->argv);
}

// Calls a top-level function of the companion script with Ruby values; an error is
// reported, never raised.
bool call_ruby(const char *name, int argc, const VALUE *argv) {
  // Top-level Ruby functions are private methods of Object, and rb_funcallv reaches private
  // methods, so rb_cObject can serve as the receiver.
  Call c{rb_cObject, rb_intern(name), argc, argv};
  int state = 0;
  rb_protect(do_call, reinterpret_cast<VALUE>(&c), &state);
  if (state) report_ruby_error(name);
  return state == 0;
}

VALUE eval_protected(const char *text, int *state) { return rb_eval_string_protect(text, state); }

}  // namespace

void Corvane::sendRubyCommand(const char *text) {
  VALUE arg = rb_str_new_cstr(text ? text : "");
  Call c{rb_mKernel, rb_intern("print"), 1, &arg};
  int state = 0;
  rb_protect(do_call, reinterpret_cast<VALUE>(&c), &state);
  if (state) report_ruby_error("print");
}

// A null finish is sent as an empty string. The argument order is the companion function's
// contract, and the count of 5 must change together with the array.
void Corvane::setMaterial(int id, const char *finish, int bumpiness, int reflectance, int version) {
  const VALUE args[] = {INT2NUM(id), rb_str_new_cstr(finish ? finish : ""), INT2NUM(bumpiness), INT2NUM(reflectance),
                        INT2NUM(version)};
  call_ruby("crv_setmaterialinfofromID_2", 5, args);
}

// Makes one Ruby call per id. The result of call_ruby is not looked at, so an error for one
// component is reported and the loop goes on to the next; with a count of 0 nothing is called.
void Corvane::applyLightComponentInfo(float dimmer, float cone, const char *name, int intensity, const float colour[3],
                             int selection, int count, const long *ids) {
  for (int i = 0; i < count; ++i) {
    const VALUE args[] = {LONG2NUM(ids[i]),
                          INT2NUM(static_cast<int>(dimmer * 100)),
                          INT2NUM(static_cast<int>(cone)),
                          rb_str_new_cstr(name ? name : ""),
                          INT2NUM(intensity),
                          INT2NUM(static_cast<int>(colour[0] * 255)),
                          INT2NUM(static_cast<int>(colour[1] * 255)),
                          INT2NUM(static_cast<int>(colour[2] * 255)),
                          INT2NUM(selection == 2 ? 1 : 0),
                          INT2NUM(130)};
    call_ruby("crv_setlightinfotoselectedcomponentwithid", 10, args);
  }
}

// ---- the plug-in singleton ------------------------------------------------------------------------
int Corvane::getSketchupInfo() {
  int state = 0;
  VALUE doc = eval_protected("Sketchup.active_model.skpdoc", &state);
  if (state) {
    rb_set_errinfo(Qnil);
    return state;
  }
  VALUE path = eval_protected("Sketchup.active_model.path", &state);
  if (state) {
    rb_set_errinfo(Qnil);
    return state;
  }
  long handle = 0;
  if (FIXNUM_P(doc)) {
    handle = FIX2LONG(doc);
  } else if (RB_TYPE_P(doc, T_BIGNUM) || RB_FLOAT_TYPE_P(doc)) {
    handle = NUM2LONG(doc);  // a non-number gives no document
  }
  // The bytes are copied out of the Ruby string with its own length. A path that is not a string,
  // such as nil, becomes empty.
  std::string text = RB_TYPE_P(path, T_STRING) ? std::string(RSTRING_PTR(path), RSTRING_LEN(path)) : std::string();
  ISkpDocument *d = host_resolve_document(handle);
  // (host side) another document: the scene built for the old one is not reused.
  if (d != currentDoc) RenderWrapper::instance().sceneRendered = false;
  // (end host side)
  if (currentDoc) currentDoc->Release();
  currentDoc = d;  // the session keeps the reference taken by the registry
  currentPath = text;
  ovExecutionEngine::instance().setCurrentDoc(d, currentPath.c_str());
  return 0;
}

// Derives both folders from rootPath and the environment. An unset or empty TMPDIR falls back to
// /tmp.
bool Corvane::_getCorvaneApplicationInfo() {
  appRoot = rootPath + "/VemraLustrel";
  const char *tmp = std::getenv("TMPDIR");
  tempFolder = tmp && *tmp ? tmp : "/tmp";
  ovApplicationInfo::instance().setRootPath(appRoot.c_str());
  ovApplicationInfo::instance().setTempPath(tempFolder.c_str());
  return true;
}

// Starts the rendering system on the first command that needs it; later calls return at once.
// After a failed start the next command tries again from the top.
bool Corvane::checkInitialised() {
  if (wrapper.isInitialised()) return true;
  // This must come before wrapper.init(), which hands the root path stored here to KSInitialise as
  // the data folder.
  _getCorvaneApplicationInfo();
  if (!wrapper.init()) {
    std::fprintf(stderr, "VemraLustrel: the rendering system did not start\n");
    return false;
  }
  // The host's model reaches the engine through the converter over the binding.
  if (!ovExecutionEngine::converterMaker()) ovExecutionEngine::converterMaker() = [](ovKSEngine *e) { return ovKSMakeHostConverter(e); };
  ovExecutionEngine::instance().initialise();
  RenderWrapper::instance().createNotificationHandler();
  // The result is ignored, so a model that cannot be read does not count as a failed start.
  getSketchupInfo();
  return wrapper.isInitialised();
}

// ---- commands -------------------------------------------------------------------------------------
namespace {

// Tells what a command does with a render still in progress before its panel opens: wait for it,
// cancel it, or leave it alone.
enum class Road { Waits, Cancels, Neither };

// The common path of the panel commands: start the system if needed, refresh the current document,
// settle the running render, then show the panel named by the message. If the system does not
// start, nothing is shown.
void dialog(Road road, const char *message) {
  Corvane &c = Corvane::instance();
  if (!c.checkInitialised()) return;
  c.getSketchupInfo();
  if (road == Road::Cancels) RenderWrapper::instance().cancelRender();
  else if (road == Road::Waits) RenderWrapper::instance().waitOnPreviousRender();
  if (c.controller) c.controller->show(message);
}

// Runs a command's body; nothing thrown crosses into Ruby.
template <typename F> VALUE command(F body) {
  try {
    body();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "VemraLustrel: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "VemraLustrel: a command failed\n");
  }
  return Qtrue;
}

VALUE _wrap_set_root_path(VALUE, VALUE path) {
  // Raises for a value that is not a string or that holds a zero byte. The pointer refers to the
  // Ruby string's own buffer; the assignment in the body copies it before this function returns.
  const char *p = rb_string_value_cstr(&path);
  return command([p] { Corvane::instance().rootPath = p; });
}

// Latitude comes first and longitude second, whatever order the function's name suggests.
VALUE _wrap_pass_long_lat(VALUE, VALUE lat, VALUE lon) {
  const double a = rb_num2dbl(lat), b = rb_num2dbl(lon);
  return command([=] { RenderWrapper::instance().setLatLong(static_cast<float>(a), static_cast<float>(b)); });
}

VALUE _wrap_pass_north_angle(VALUE, VALUE angle) {
  const double a = rb_num2dbl(angle);
  return command([=] { RenderWrapper::instance().setNorthAngle(static_cast<float>(a)); });
}

VALUE _wrap_pass_shadow_time(VALUE, VALUE y, VALUE mo, VALUE d, VALUE h, VALUE mi, VALUE s, VALUE tz) {
  // The order is year, month, day, hour, minute, second, zone. The body may capture the array by
  // reference because command() runs it before returning.
  const std::int32_t t[7] = {NUM2INT(y), NUM2INT(mo), NUM2INT(d), NUM2INT(h), NUM2INT(mi), NUM2INT(s), NUM2INT(tz)};
  return command([&t] { RenderWrapper::instance().setShadowTime(t); });
}

VALUE _wrap_pass_sun_direction(VALUE, VALUE x, VALUE y, VALUE z) {
  const double a = rb_num2dbl(x), b = rb_num2dbl(y), c = rb_num2dbl(z);
  return command([=] {
    RenderWrapper::instance().setSunDirection(static_cast<float>(a), static_cast<float>(b), static_cast<float>(c));
  });
}

VALUE _wrap_pass_viewport_dims(VALUE, VALUE w, VALUE h) {
  const int a = NUM2INT(w), b = NUM2INT(h);
  return command([=] { RenderWrapper::instance().setViewportDimensions(a, b); });
}

VALUE _wrap_render_settings(int, VALUE *, VALUE) {
  return command([] { dialog(Road::Waits, "showRenderSettings"); });
}
VALUE _wrap_image_controls(int, VALUE *, VALUE) {
  return command([] { dialog(Road::Cancels, "showImageControl:"); });
}
VALUE _wrap_environment(int, VALUE *, VALUE) {
  return command([] { dialog(Road::Cancels, "showEnvironment"); });
}
// Follows the same steps as dialog() with Road::Cancels, written out because setAltAzimuth has to
// run after the cancel and before the panel is shown.
VALUE _wrap_lighting(int, VALUE *, VALUE) {
  return command([] {
    Corvane &c = Corvane::instance();
    if (!c.checkInitialised()) return;
    c.getSketchupInfo();
    RenderWrapper::instance().cancelRender();
    RenderWrapper::instance().setAltAzimuth();
    if (c.controller) c.controller->show("showLighting");
  });
}
VALUE _wrap_save_render(int, VALUE *, VALUE) {
  return command([] {
    Corvane &c = Corvane::instance();
    if (!c.checkInitialised()) return;
    c.getSketchupInfo();
    if (c.controller) c.controller->saveRender();
  });
}
VALUE _wrap_scene(int, VALUE *, VALUE) { return Qtrue; }

// Runs the three render commands: 0 is preview, 1 is standard, 2 is presentation. Presentation
// only opens its panel and sets the progress text; it returns before the windows are flushed and
// the timer is set.
void render_command(int which) {
  Corvane &c = Corvane::instance();
  if (!c.checkInitialised()) return;
  RenderWrapper &r = RenderWrapper::instance();
  int info = 0;
  if (which == 2) {
    c.getSketchupInfo();
    r.cancelRender();
    if (c.controller) c.controller->showPresentation();
    ProgressIndicator::instance().udpateProgressBar(text_of(kTextTransfering));
    return;
  }
  // Standard cancels the running render before it reads the document again; preview reads first
  // and cancels afterwards.
  if (which == 1) {
    r.cancelRender();
    info = c.getSketchupInfo();
  } else {
    info = c.getSketchupInfo();
    r.cancelRender();
  }
  ProgressIndicator::instance().udpateProgressBar(text_of(kTextTransfering));
  r.flushRenderWindow();
  if (c.object) c.object->flushRenderWindow();
  // The windows have already been flushed here, so a model that could not be read leaves them
  // flushed and starts no render.
  if (info != 0 || !c.object) return;
  c.object->initialiseTimer();
  if (which == 1) c.object->standardRender();
  else c.object->previewRender();
}

VALUE _wrap_presentation_render(int, VALUE *, VALUE) {
  return command([] { render_command(2); });
}
VALUE _wrap_standard_render(int, VALUE *, VALUE) {
  return command([] { render_command(1); });
}
VALUE _wrap_preview_render(int, VALUE *, VALUE) {
  return command([] { render_command(0); });
}

VALUE _wrap_materials(VALUE, VALUE a, VALUE b) {
  const long x = NUM2LONG(a), y = NUM2LONG(b);
  return command([=] {
    dialog(Road::Waits, "showMaterials::");
    if (Corvane::instance().controller) {
      auto &m = Corvane::instance().controller->messages;
      // dialog() may return without showing anything, so the last message is compared with the
      // bare name first. After one call with 3 and 7 the entry reads "showMaterials:: 3 7"; a
      // later call whose dialog failed finds that text, which no longer matches, and adds nothing
      // to it.
      if (!m.empty() && m.back() == "showMaterials::") {
        // Two 64-bit numbers of up to 20 characters, two spaces and the ending zero need 43 bytes,
        // so 48 hold the longest case.
        char place[48];
        std::snprintf(place, sizeof place, " %ld %ld", x, y);
        m.back() += place;
        Corvane::instance().controller->showMaterials(static_cast<int>(x), static_cast<int>(y));
      }
    }
  });
}

VALUE _wrap_light_attr(int, VALUE *, VALUE) {
  return command([] { dialog(Road::Cancels, "showLightAttr"); });
}

// The first call only creates the about panel and adds the Help menu item, whose action calls this
// same command; calls after that show the dialog. The flag is set before the work, so a menu item
// that failed is reported but not tried again.
bool g_about_made = false;
VALUE _wrap_aboutLustrel(int, VALUE *, VALUE) {
  return command([] {
    Corvane &c = Corvane::instance();
    if (!g_about_made) {
      g_about_made = true;
      if (c.controller && !c.controller->about) c.controller->about = std::make_unique<aboutVL>();
      char text[512];
      std::snprintf(text, sizeof text, "UI.menu(\"Help\").add_item(\"%s %s\") { MyExt::CVDoCorvaneAbout() }",
                    text_of(kTextAbout), text_of(kTextProduct));
      int state = 0;
      eval_protected(text, &state);
      if (state) report_ruby_error("the Help menu item");
      return;
    }
    if (!c.checkInitialised()) return;
    if (c.controller) c.controller->show("showAboutDialog");
  });
}

using Any = VALUE (*)(ANYARGS);  // what RUBY_METHOD_FUNC gives
// The cast to Any removes the parameter types, so the compiler cannot check a row. An arity of -1
// needs the form (int, VALUE *, VALUE); an arity of n needs self followed by n values.
struct CommandRow {
  const char *name;
  Any function;
  int arity;
};

}  // namespace

// Ruby finds this function by the library's file name, so the part after Init_ must match it. The
// rendering system is not started here; that waits for checkInitialised.
extern "C" KI_API void Init_VemraLustrel(void) {
  static const CommandRow kCommands[] = {
      {"CVCorvaneSetRootPath", reinterpret_cast<Any>(_wrap_set_root_path), 1},
      {"CVCorvanePassLatLong", reinterpret_cast<Any>(_wrap_pass_long_lat), 2},
      {"CVCorvanePassNorthAngle", reinterpret_cast<Any>(_wrap_pass_north_angle), 1},
      {"CVCorvanePassShadowTime", reinterpret_cast<Any>(_wrap_pass_shadow_time), 7},
      {"CVCorvanePassSunDirection", reinterpret_cast<Any>(_wrap_pass_sun_direction), 3},
      {"CVCorvanePassViewportDims", reinterpret_cast<Any>(_wrap_pass_viewport_dims), 2},
      {"CVDoCorvaneRenderSettings", reinterpret_cast<Any>(_wrap_render_settings), -1},
      {"CVDoCorvaneImageControls", reinterpret_cast<Any>(_wrap_image_controls), -1},
      {"CVDoCorvaneEnvironment", reinterpret_cast<Any>(_wrap_environment), -1},
      {"CVDoCorvaneLighting", reinterpret_cast<Any>(_wrap_lighting), -1},
      {"CVDoSaveCorvaneRender", reinterpret_cast<Any>(_wrap_save_render), -1},
      {"CVDoUpdateCorvaneScene", reinterpret_cast<Any>(_wrap_scene), -1},
      {"CVDoCorvanePresentationRender", reinterpret_cast<Any>(_wrap_presentation_render), -1},
      {"CVDoCorvaneStandardRender", reinterpret_cast<Any>(_wrap_standard_render), -1},
      {"CVDoCorvanePreviewRender", reinterpret_cast<Any>(_wrap_preview_render), -1},
      {"CVDoCorvaneMaterials", reinterpret_cast<Any>(_wrap_materials), 2},
      {"CVDoCorvaneLight", reinterpret_cast<Any>(_wrap_light_attr), -1},
      {"CVDoCorvaneAbout", reinterpret_cast<Any>(_wrap_aboutLustrel), -1},
  };
  VALUE module = rb_define_module("MyExt");
  // The parentheses round the name keep a function-like macro of that name from expanding, so the
  // plain function is called with the arity from the row.
  for (const CommandRow &row : kCommands) (rb_define_module_function)(module, row.name, row.function, row.arity);

  ui::MainQueue::instance().setMainThread();
  Corvane &c = Corvane::instance();
  // Both objects are made only if absent, so ones set earlier are kept. Commands test these
  // pointers before using them.
  if (!c.controller) c.controller = new CVController();
  if (!c.object) c.object = new rwObject();
  CVController &k = *c.controller;
  k.renderSettingsSetNeedsReset(true);
  k.lightingSettingsSetNeedsReset(true);
  k.lightAttributesSettingsSetNeedsReset(true);
  k.environmentSettingsSetNeedsReset(true);
  k.materialSettingsSetNeedsReset(true);
  c.controller->setPostProcessingEnabled(false);
  c.controller->initCVController();
  c.object->initRWAction(0);
}
