/*
 * Implements driver module 26 as free functions around one FakeDriverModule, which holds the event
 * log and the answers a test can set. Callers reach the functions through entry and then callback:
 * ids 0x1A0001 to 0x1A003A go to the calling thread's current driver, the higher ones to fixed
 * functions. Drivers come from driver_create, belong to g_drivers and are chosen per thread by
 * driver_set. record takes the log's own lock, sometimes while g_drivers_lock is held, so code
 * holding the log's lock must not ask for g_drivers_lock.
 */
#include "ki_fake_driver.h"

#include <cstring>
#include <memory>

#include "ki_support.hpp"

namespace kitest {
namespace {

// 26 is 0x1A, the leading part of the ids below, such as 0x1A0017.
constexpr KtNat32 kModule = 26;

// A driver made from an entry function: its call-backs come from the entry's
// call-back function; the display driver has recording functions instead.
struct Driver {
  KtModuleEntry entry = nullptr;
  // Stays null when the entry gives out no call-back function; slot_of then answers null for every
  // id.
  KtModuleCallBackFunc callback = nullptr;
  bool display = false;
};

Driver g_display{nullptr, nullptr, true};
std::mutex g_drivers_lock;
// Held by unique_ptr so that a Driver keeps its address while the vector grows: driver_create
// hands out raw pointers, and t_current stores them.
std::vector<std::unique_ptr<Driver>> g_drivers;
// Null until driver_set runs on this thread; current() then falls back to g_display.
thread_local Driver *t_current = nullptr;

Driver *current() { return t_current ? t_current : &g_display; }

FakeDriverModule &fake() { return FakeDriverModule::get(); }

DriverEvent event(const char *what) {
  DriverEvent e;
  e.what = what;
  e.thread = std::this_thread::get_id();
  return e;
}

// ---- the display driver's call-backs ---------------------------------------------------------

KtStatus display_text(const char *text) {
  DriverEvent e = event("text");
  e.text = text ? text : "";
  fake().record(e);
  return 0;
}

KtStatus display_check_interrupt(void) {
  fake().record(event("check-interrupt"));
  // The answer is read after the event is recorded, so a check shows in the log whatever status
  // the test has chosen.
  return fake().check_interrupt_answer.load();
}

KtStatus display_scan(KtInt32 y, const void *) {
  DriverEvent e = event("scan");
  e.y = y;
  fake().record(e);
  return 0;
}

KtFunc display_callback(KtNat32 id) {
  switch (id) {
    case 0x1A0017: return ki::as_func(display_text);
    case 0x1A001A: return ki::as_func(display_check_interrupt);
    case 0x1A000F: return ki::as_func(display_scan);
    default: return nullptr;
  }
}

// Looks an id up in one driver without calling what it finds. The status of the driver's call-back
// function is ignored; f starts as null, so a lookup that writes nothing reads as "no such
// function".
KtFunc slot_of(Driver *d, KtNat32 id) {
  if (d->display) return display_callback(id);
  KtFunc f = nullptr;
  if (d->callback) d->callback(KI_CALLBACK_GET, id, &f);
  return f;
}

// ---- public calls of the module ------------------------------------------------------------------

void *driver_get(void) { return current(); }

// Changes the current driver of the calling thread only. The pointer is cast without a lookup in
// g_drivers, so it must come from driver_create or driver_get. A null is refused before anything
// is recorded.
KtStatus driver_set(void *driver) {
  if (!driver) return KI_STATUS_BAD_ARG;
  DriverEvent e = event("set");
  e.pointer = driver;
  fake().record(e);
  t_current = static_cast<Driver *>(driver);
  return 0;
}

void *driver_create(KtModuleEntry entry) {
  if (!entry) return nullptr;
  auto d = std::make_unique<Driver>();
  d->entry = entry;
  _data a = ki::data_none();
  entry(KI_QUERY_CALLBACK, &a);
  // Only an answer of function type is taken, because the cast would otherwise read an unrelated
  // value as a function pointer.
  if (a.type == KI_TYPE_FUNC) d->callback = reinterpret_cast<KtModuleCallBackFunc>(a.value.func);
  Driver *raw = d.get();
  {
    std::lock_guard<std::mutex> hold(g_drivers_lock);
    g_drivers.push_back(std::move(d));
  }
  fake().record(event("create"));
  return raw;
}

// Compares addresses only, so an unknown pointer is never dereferenced. Erasing the element frees
// the Driver. The display driver is not in the list and is refused with 16; an unknown or null
// pointer gets KI_STATUS_BAD_ARG.
KtStatus driver_destroy(void *driver) {
  std::lock_guard<std::mutex> hold(g_drivers_lock);
  for (auto it = g_drivers.begin(); it != g_drivers.end(); ++it) {
    if (it->get() == driver) {
      g_drivers.erase(it);
      fake().record(event("destroy"));
      return 0;
    }
  }
  return driver == &g_display ? 16 : KI_STATUS_BAD_ARG;
}

// A null driver means the current one. A driver without a text function drops the text and the
// call still succeeds.
KtStatus driver_text_output(void *driver, const char *text) {
  Driver *d = driver ? static_cast<Driver *>(driver) : current();
  auto f = reinterpret_cast<KtStatus (*)(const char *)>(slot_of(d, 0x1A0017));
  return f ? f(text) : 0;
}

KtStatus image_begin_ext(void *, const KtInt32 *description, void *) {
  DriverEvent e = event("image-begin");
  // The description must hold at least seven integers, as seven are copied whenever it is not
  // null.
  if (description) e.words.assign(description, description + 7);
  fake().record(e);
  return fake().image_begin_status.load();
}

KtStatus image_ext(void *, void *, KtInt32 x, KtInt32 y, KtInt32 width, KtInt32 rows, const void *data) {
  DriverEvent e = event("rows");
  e.x = x;
  e.y = y;
  e.width = width;
  e.rows = rows;
  // Row bytes are copied only for real data with positive sizes, since a negative size cast to
  // size_t would become a huge length. For example, width 4, rows 2 and 3 bytes per pixel copy 24
  // bytes, so bytes_per_pixel must match the caller's data.
  if (data && width > 0 && rows > 0 && fake().keep_row_bytes.load()) {
    auto *p = static_cast<const unsigned char *>(data);
    e.bytes.assign(p, p + static_cast<size_t>(width) * rows * fake().bytes_per_pixel.load());
  }
  fake().record(e);
  return 0;
}

KtStatus image_end_ext(void *, void *) {
  fake().record(event("image-end"));
  return 0;
}

int g_images[64];

void *image_read(const char *name) {
  DriverEvent e = event("image-read");
  e.text = name ? name : "";
  fake().record(e);
  // The handle depends only on the length of the name: "a.tif" gives &g_images[5], and so does any
  // other name of five characters. Nothing is read from disk.
  return &g_images[(e.text.size()) % 64];
}

KtStatus image_destroy(void *image) {
  DriverEvent e = event("image-destroy");
  e.pointer = image;
  fake().record(e);
  return 0;
}

// ---- the module --------------------------------------------------------------------------------------

KtStatus control_get(KtNat32 id, _data *answer) {
  if (id == 0x1A001D) return ki::answer(answer, ki::data_bool(0));
  return KI_COND_BAD_ARG;
}

KtStatus control_set(KtNat32 id, _data *) {
  if (id != 0x1A001D) return KI_COND_BAD_ARG;
  DriverEvent e = event("control-set");
  e.words.push_back(static_cast<KtInt32>(id));
  fake().record(e);
  return 0;
}

KtStatus callback(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (!word || operation != KI_CALLBACK_GET) return KI_STATUS_BAD_ARG;
  *word = nullptr;
  // An id in this range succeeds even when the current driver has no such function; the caller
  // then finds a null word and must test for it.
  if (id >= 0x1A0001 && id <= 0x1A003A) {
    *word = slot_of(current(), id);
    return 0;
  }
  switch (id) {
    case 0x1A004B: *word = ki::as_func(driver_text_output); break;
    case 0x1A0062: *word = ki::as_func(image_begin_ext); break;
    case 0x1A0063: *word = ki::as_func(image_end_ext); break;
    case 0x1A0064: *word = ki::as_func(image_ext); break;
    case 0x1A0443: *word = ki::as_func(image_destroy); break;
    case 0x1A044A: *word = ki::as_func(driver_get); break;
    case 0x1A044B: *word = ki::as_func(driver_set); break;
    case 0x1A044E: *word = ki::as_func(driver_destroy); break;
    case 0x1A044F: *word = ki::as_func(driver_create); break;
    case 0x1A0450: *word = ki::as_func(image_read); break;
    default: return KI_STATUS_BAD_ARG;
  }
  return 0;
}

KtStatus initialise(void) { return 0; }
KtStatus terminate(void) {
  std::lock_guard<std::mutex> hold(g_drivers_lock);
  g_drivers.clear();
  return 0;
}

KtStatus entry(KtNat32 query, _data *a) {
  // Set first, so that a query without a case, such as the one for purge, leaves a null answer
  // along with status 0.
  a->type = KI_TYPE_NULL;
  switch (query) {
    case KI_QUERY_CONTROL_SET: return ki::answer(a, ki::data_func(control_set));
    case KI_QUERY_CONTROL_GET: return ki::answer(a, ki::data_func(control_get));
    case KI_QUERY_INTERFACE_VERSION: return ki::answer(a, ki::data_int32(KI_ENTRY_INTERFACE_VERSION));
    case KI_QUERY_MODULE_NUMBER: return ki::answer(a, ki::data_nat32(kModule));
    case KI_QUERY_INITIALISE: return ki::answer(a, ki::data_func(initialise));
    case KI_QUERY_NAME: return ki::answer(a, ki::data_string("kidriver"));
    case KI_QUERY_TERMINATE: return ki::answer(a, ki::data_func(terminate));
    case KI_QUERY_CALLBACK: return ki::answer(a, ki::data_func(callback));
    case KI_QUERY_MULTITHREADED: return ki::answer(a, ki::data_bool(1));
    default: return 0;
  }
}

}  // namespace

FakeDriverModule &FakeDriverModule::get() {
  static FakeDriverModule m;
  return m;
}

KtModuleEntry FakeDriverModule::entry() const { return kitest::entry; }

void FakeDriverModule::reset() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    events_.clear();
  }
  check_interrupt_answer = 0;
  image_begin_status = 0;
  bytes_per_pixel = 3;
  keep_row_bytes = true;
  t_current = nullptr;
}

// Returns a copy made under the lock, so a test can walk it while other threads go on recording.
std::vector<DriverEvent> FakeDriverModule::events() const {
  std::lock_guard<std::mutex> hold(lock_);
  return events_;
}

std::vector<DriverEvent> FakeDriverModule::events(const std::string &what) const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<DriverEvent> out;
  for (const auto &e : events_)
    if (e.what == what) out.push_back(e);
  return out;
}

void FakeDriverModule::record(DriverEvent e) {
  std::lock_guard<std::mutex> hold(lock_);
  events_.push_back(std::move(e));
}

const void *FakeDriverModule::display() const { return &g_display; }

}  // namespace kitest
