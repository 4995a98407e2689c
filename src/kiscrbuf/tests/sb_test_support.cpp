/*
 * Fakes two display drivers for the tests and brings up the kernel they run in. A test first calls
 * recorder() to pick a slot, a name and the ids to answer, then creates the driver from the slot's
 * entry point. The kernel asks that entry point for a call-back table function, which hands out a
 * function only for the chosen ids. Each recording function builds an event and appends it to the
 * slot's log under a lock, and the tests read copies of that log. An image begin must come before
 * its rows, because it sets the width that tells how much of a row to copy.
 */
#include <array>
#include <cstring>

#include "sb_test.h"

namespace sbtest {
namespace {

// The call-backs get no context argument, so each finds its log through the template number that
// picks a slot here.
std::array<Recorder, 2> g_recorders;

Event event_of(KtNat32 id) {
  Event e;
  e.id = id;
  // Taken inside the call-back, so it names the thread that delivered the call.
  e.thread = std::this_thread::get_id();
  return e;
}

template <int N> struct Driver {
  static Recorder &r() { return g_recorders[N]; }
  template <KtNat32 Id> static KtStatus plain() {
    r().hit(event_of(Id));
    return 0;
  }
  // Answers 0 and leaves no event, so interrupt checks do not show up in counts or in order().
  static KtStatus check_interrupt() { return 0; }
  static KtStatus image_begin(KtInt32 x0, KtInt32 x1, KtInt32 y0, KtInt32 y1) {
    Event e = event_of(KI_CALLBACK_DRIVER_IMAGE_BEGIN);
    e.rect = {x0, x1, y0, y1};
    e.y = y0;
    // Both ends are inclusive: columns 0..9 make a width of 10.
    r().width = x1 - x0 + 1;
    r().hit(e);
    return 0;
  }
  static KtStatus rgb8(KtInt32 y, const KtNat8 *p) {
    Event e = event_of(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8);
    e.y = y;
    // Three bytes a pixel, so a width of 10 copies 30. A null row, or one before any image begin,
    // is still logged but without bytes.
    if (p && r().width > 0) e.bytes.assign(p, p + 3 * r().width);
    r().hit(e);
    return 0;
  }
  template <KtNat32 Id, int Components> static KtStatus floats(KtInt32 y, const KtFloat *p) {
    Event e = event_of(Id);
    e.y = y;
    if (p && r().width > 0) e.floats.assign(p, p + Components * r().width);
    r().hit(e);
    return 0;
  }
  // An id without a case here gives null, so call_back refuses it even if the test listed it among
  // the answers.
  static KtFunc function(KtNat32 id) {
    switch (id) {
      case KI_CALLBACK_DRIVER_DISPLAY_BEGIN: return ki::as_func(plain<KI_CALLBACK_DRIVER_DISPLAY_BEGIN>);
      case KI_CALLBACK_DRIVER_DISPLAY_END: return ki::as_func(plain<KI_CALLBACK_DRIVER_DISPLAY_END>);
      case KI_CALLBACK_DRIVER_IMAGE_BEGIN: return ki::as_func(image_begin);
      case KI_CALLBACK_DRIVER_IMAGE_END: return ki::as_func(plain<KI_CALLBACK_DRIVER_IMAGE_END>);
      case KI_CALLBACK_DRIVER_SCAN_RGB_NAT8: return ki::as_func(rgb8);
      case KI_CALLBACK_DRIVER_SCAN_RGB_FLOAT: return ki::as_func(floats<KI_CALLBACK_DRIVER_SCAN_RGB_FLOAT, 3>);
      case KI_CALLBACK_DRIVER_SCAN_RGBA_FLOAT: return ki::as_func(floats<KI_CALLBACK_DRIVER_SCAN_RGBA_FLOAT, 4>);
      case KI_CALLBACK_DRIVER_CHECK_INTERRUPT: return ki::as_func(check_interrupt);
      default: return nullptr;
    }
  }
  static KtStatus call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
    if (operation != KI_CALLBACK_GET || !word) return KI_STATUS_BAD_ARG;
    *word = r().answers.count(id) ? function(id) : nullptr;
    return *word ? 0 : KI_STATUS_BAD_ARG;
  }
  static KtStatus entry(KtNat32 query, _data *a) {
    // Cleared first, so a query not handled below returns 0 with a null answer.
    a->type = KI_TYPE_NULL;
    switch (query) {
      case KI_QUERY_NAME: return ki::answer(a, ki::data_string(r().name.c_str()));
      case KI_QUERY_CALLBACK: return ki::answer(a, ki::data_func(call_back));
      default: return 0;
    }
  }
};

}  // namespace

// Rows may arrive from several threads, hence the lock.
void Recorder::hit(Event e) {
  std::lock_guard<std::mutex> hold(lock);
  log.push_back(std::move(e));
}

std::vector<Event> Recorder::events() const {
  std::lock_guard<std::mutex> hold(lock);
  return log;
}

// Filters the copy that events() returns. That call takes the lock itself and the mutex is not
// recursive, so it must not be held here.
std::vector<Event> Recorder::events(KtNat32 id) const {
  std::vector<Event> out;
  for (const Event &e : events())
    if (e.id == id) out.push_back(e);
  return out;
}

std::vector<KtNat32> Recorder::order() const {
  std::vector<KtNat32> out;
  for (const Event &e : events()) out.push_back(e.id);
  return out;
}

void Recorder::clear() {
  std::lock_guard<std::mutex> hold(lock);
  log.clear();
}

// The slot is global and is reused, so a second call for the same number wipes the first one's log
// and answers. Only 0 and 1 are valid.
Recorder &recorder(int which, const std::string &name, std::set<KtNat32> answers) {
  Recorder &r = g_recorders[which];
  r.clear();
  r.name = name;
  r.answers = std::move(answers);
  r.width = 0;
  r.entry = which == 0 ? Driver<0>::entry : Driver<1>::entry;
  return r;
}

std::set<KtNat32> display_six() {
  return {KI_CALLBACK_DRIVER_DISPLAY_BEGIN, KI_CALLBACK_DRIVER_DISPLAY_END, KI_CALLBACK_DRIVER_IMAGE_BEGIN,
          KI_CALLBACK_DRIVER_IMAGE_END, KI_CALLBACK_DRIVER_SCAN_RGB_NAT8, KI_CALLBACK_DRIVER_CHECK_INTERRUPT};
}

std::set<KtNat32> display_float() {
  std::set<KtNat32> ids = display_six();
  ids.insert(KI_CALLBACK_DRIVER_SCAN_RGB_FLOAT);
  ids.insert(KI_CALLBACK_DRIVER_SCAN_RGBA_FLOAT);
  return ids;
}

// The driver module has to be running before its mode can be set, so the system starts once with
// two modules and again after the other two are installed. The three results are combined, and
// start is 0 only if all of them were.
Kernel::Kernel() {
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryDriver);
  start = KiSystemStart();
  _data mode = ki::data_bits(1);
  start |= KiControlSet(KI_CONTROL_DRIVER_MODE, &mode);
  KiInstallModule(KiEntryScreenBuffer);
  KiInstallModule(KiEntryColourUtilities);
  start |= KiSystemStart();
}

// The size is set before the planes are allocated, and planes of 0 skips the allocation. On
// failure the half-made buffer is destroyed and null returned; otherwise the caller must destroy
// it.
_KtScreenBuffer *make_buffer(KtNat32 width, KtNat32 height, KtScreenBufferVal planes) {
  _KtScreenBuffer *sb = KiScreenBufferCreate();
  if (!sb) return nullptr;
  const KtNat32 size[2] = {width, height};
  if (set(sb, KI_CONTROL_SCREEN_BUFFER_SIZE, ki::data_ptr(size)) != 0 ||
      (planes && KiScreenBufferAllocateData(sb, planes) != 0)) {
    KiScreenBufferDestroy(sb);
    return nullptr;
  }
  return sb;
}

KtStatus set(_KtScreenBuffer *sb, KtNat32 id, _data value) { return KiScreenBufferSetControl(sb, id, &value); }

_data get(_KtScreenBuffer *sb, KtNat32 id, KtStatus *status) {
  _data v = ki::data_none();
  const KtStatus s = KiScreenBufferGetControl(sb, id, &v);
  if (status) *status = s;
  return v;
}

KtStatus set_module(KtNat32 id, bool on) {
  _data v = ki::data_bool(on ? 1 : 0);
  return KiControlSet(id, &v);
}

_data colour_value(KtFloat r, KtFloat g, KtFloat b) {
  _data d = ki::data_none();
  d.type = KI_TYPE_COLOUR;
  d.value.colour = KtColour{r, g, b};
  return d;
}

std::vector<KtNat32> numbers(const kitest::DiagnosticCapture &capture) {
  std::vector<KtNat32> out;
  for (const kitest::Diagnostic &d : capture.all()) out.push_back(d.number);
  return out;
}

}  // namespace sbtest
