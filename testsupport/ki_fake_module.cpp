/*
 * Turns FakeModule tables into modules the kernel can call. An entry function receives no context,
 * so each of the 32 slots has its own instantiation of Slot, whose static functions find their
 * FakeModule through g_slots. Calls go from there to shared helpers, which record first and then
 * answer from the table or a hook. make_fake fills a slot and reset_fakes empties all of them.
 * KernelUp and the stateless module 12 at the end work without a slot.
 */
#include "ki_fake_module.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "ki_freelist.h"
#include "ki_support.hpp"

namespace kitest {
namespace {

constexpr int kSlots = 32;
// Null marks a free slot. The pointers do not own; storage() does.
FakeModule *g_slots[kSlots];

// Lower case without padding, so 26 becomes "0x1a"; tests that compare recorded calls must spell
// ids this way. Sixteen bytes leave room for "0x", eight digits and the terminator.
std::string hex(KtNat32 v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%x", v);
  return b;
}

// Calls may come from several threads (a render queue's worker, a thread farm).
std::mutex g_record_lock;

// Both logs are written under one lock, so the calls of a module stand in the same order in its
// own list and in call_log().
void record(FakeModule &m, const std::string &call) {
  std::lock_guard<std::mutex> hold(g_record_lock);
  m.calls.push_back(call);
  call_log().push_back(m.name + ":" + call);
}

// Only ids the test has put into controls can be set; others are refused, though the attempt is
// still recorded. The 2 answered without a module is what all these helpers give once the slot is
// empty.
KtStatus control_set_of(FakeModule *m, KtNat32 id, _data *value) {
  if (!m) return 2;
  record(*m, "control-set " + hex(id));
  auto it = m->controls.find(id);
  if (it == m->controls.end()) return KI_STATUS_BAD_ARG;
  it->second = *value;
  return 0;
}

KtStatus control_get_of(FakeModule *m, KtNat32 id, _data *answer) {
  if (!m) return 2;
  record(*m, "control-get " + hex(id));
  auto it = m->controls.find(id);
  if (it == m->controls.end()) return KI_STATUS_BAD_ARG;
  *answer = it->second;
  return 0;
}

KtStatus execute_of(FakeModule *m, KtNat32 id) {
  if (!m) return 2;
  record(*m, "execute " + hex(id));
  // The hook receives the whole id and decides alone. Without it, executes is searched by the
  // index part of the id, so the list holds indexes and not full ids.
  if (m->on_execute) return m->on_execute(id);
  for (KtNat32 e : m->executes)
    if (e == KI_ID_INDEX(id)) return 0;
  return KI_STATUS_BAD_ARG;
}

KtStatus callback_of(FakeModule *m, KtNat32 op, KtNat32 id, KtFunc *word) {
  if (!m) return 2;
  record(*m, (op == KI_CALLBACK_GET ? "callback-get " : "callback-set ") + hex(id));
  if (op == KI_CALLBACK_SET) {
    // Creates the entry when it is missing, unlike a control set, so a later get of the same id
    // finds it.
    m->callbacks[id] = *word;
    return 0;
  }
  auto it = m->callbacks.find(id);
  if (it == m->callbacks.end()) return KI_STATUS_BAD_ARG;
  *word = it->second;
  return 0;
}

KtStatus progress_set_of(FakeModule *m, KtNat32 id, _data *value) {
  if (!m) return 2;
  record(*m, "progress-set " + hex(id));
  // Stores under any id, so a get fails only for an id that was neither set before nor listed by
  // the test.
  m->progress_controls[id] = *value;
  return 0;
}

KtStatus progress_get_of(FakeModule *m, KtNat32 id, _data *answer) {
  if (!m) return 2;
  record(*m, "progress-get " + hex(id));
  auto it = m->progress_controls.find(id);
  if (it == m->progress_controls.end()) return KI_STATUS_BAD_ARG;
  *answer = it->second;
  return 0;
}

template <int S> struct Slot {
  static FakeModule *m() { return g_slots[S]; }
  // Records before the hook runs, so calls made from inside the hook follow this one in the log.
  // The callers' conditional expressions pass the hook as a temporary copy, which stays alive even
  // if the hook replaces its own member in the FakeModule.
  static KtStatus run(const char *what, KtStatus fixed, const std::function<KtStatus()> &hook) {
    FakeModule *f = m();
    if (!f) return 2;
    record(*f, what);
    return hook ? hook() : fixed;
  }
  // The slot is tested for each argument because these are evaluated before run makes its own
  // check; an empty slot must not be dereferenced here.
  static KtStatus initialise() { return run("initialise", m() ? m()->initialise_status : 2, m() ? m()->on_initialise : nullptr); }
  static KtStatus terminate() { return run("terminate", m() ? m()->terminate_status : 2, m() ? m()->on_terminate : nullptr); }
  static KtStatus update() { return run("update", m() ? m()->update_status : 2, m() ? m()->on_update : nullptr); }
  static KtStatus purge() { return run("purge", m() ? m()->purge_status : 2, m() ? m()->on_purge : nullptr); }
  static KtStatus pre_terminate() { return run("pre-terminate", m() ? m()->pre_terminate_status : 2, m() ? m()->on_pre_terminate : nullptr); }
  static KtStatus control_set(KtNat32 id, _data *v) { return control_set_of(m(), id, v); }
  static KtStatus control_get(KtNat32 id, _data *v) { return control_get_of(m(), id, v); }
  static KtStatus execute(KtNat32 id) { return execute_of(m(), id); }
  static KtStatus callback(KtNat32 op, KtNat32 id, KtFunc *w) { return callback_of(m(), op, id, w); }
  static KtStatus progress_set(KtNat32 id, _data *v) { return progress_set_of(m(), id, v); }
  static KtStatus progress_get(KtNat32 id, _data *v) { return progress_get_of(m(), id, v); }
  // Records nothing, unlike its neighbours, and answers null when the slot is empty or no function
  // was supplied.
  static const char *process_name(KtNat32 p) {
    FakeModule *f = m();
    if (!f || !f->process_name) return nullptr;
    return f->process_name(p);
  }

  static KtStatus entry(KtNat32 query, _data *a) {
    FakeModule *f = m();
    a->type = KI_TYPE_NULL;
    if (!f) return 0;
    // Gives the function out only when its has_ flag is set. Otherwise the type stays KI_TYPE_NULL
    // and the status is still 0, so the caller must look at the type to learn that a function is
    // absent.
    auto fn = [&](bool has, auto func) {
      if (has) ki::answer(a, ki::data_func(func));
      return 0;
    };
    switch (query) {
      case KI_QUERY_CONTROL_SET: return fn(f->has_controls, control_set);
      case KI_QUERY_CONTROL_GET: return fn(f->has_controls, control_get);
      case KI_QUERY_INTERFACE_VERSION: return ki::answer(a, ki::data_int32(f->interface_version));
      case KI_QUERY_MODULE_NUMBER: return ki::answer(a, ki::data_nat32(f->number));
      case KI_QUERY_INITIALISE: return fn(f->has_initialise, initialise);
      case KI_QUERY_NAME: return ki::answer(a, ki::data_string(f->name.c_str()));
      case KI_QUERY_PURGE: return fn(f->has_purge, purge);
      case KI_QUERY_EXECUTE: return fn(f->has_execute, execute);
      case KI_QUERY_TERMINATE: return fn(f->has_terminate, terminate);
      case KI_QUERY_UPDATE: return fn(f->has_update, update);
      case KI_QUERY_BANNER:
        if (!f->banner.empty()) ki::answer(a, ki::data_string(f->banner.c_str()));
        return 0;
      case KI_QUERY_CALLBACK: return fn(f->has_callback, callback);
      case KI_QUERY_VERSION:
        if (f->answer_version) ki::answer(a, ki::data_nat32(f->version));
        return 0;
      case KI_QUERY_BUILD_MACHINE:
        if (!f->build_machine.empty()) ki::answer(a, ki::data_string(f->build_machine.c_str()));
        return 0;
      case KI_QUERY_BUILD_TIME:
        if (f->answer_build_time) ki::answer(a, ki::data_nat32(f->build_time));
        return 0;
      case KI_QUERY_MULTITHREADED:
        if (f->answer_multithreaded) ki::answer(a, ki::data_bool(f->multithreaded));
        return 0;
      case KI_QUERY_PROGRESS_SET: return fn(f->has_progress_controls, progress_set);
      case KI_QUERY_PROGRESS_GET: return fn(f->has_progress_controls, progress_get);
      case KI_QUERY_PROCESS_NAME: return fn(f->has_process_name, process_name);
      case KI_QUERY_PRE_TERMINATE: return fn(f->has_pre_terminate, pre_terminate);
      default: return 0;
    }
  }
};

// Expands the sequence into a table with one entry function per slot and picks one at run time. i
// must lie within the sequence, here 0 to 31, as it is not checked.
template <int... S> constexpr KtModuleEntry entries_of(int i, std::integer_sequence<int, S...>) {
  constexpr KtModuleEntry table[] = {&Slot<S>::entry...};
  return table[i];
}

// unique_ptr keeps each FakeModule at a fixed address as the vector grows; g_slots and the
// references returned by make_fake depend on that.
std::vector<std::unique_ptr<FakeModule>> &storage() {
  static std::vector<std::unique_ptr<FakeModule>> s;
  return s;
}

}  // namespace

// Matches the whole text, id included: "control-get 0x1a" does not count "control-get 0x1b".
int FakeModule::count(const std::string &call) const {
  int n = 0;
  for (auto &c : calls) n += (c == call);
  return n;
}

FakeModule &make_fake(KtNat32 number, const std::string &name) {
  int slot = -1;
  for (int i = 0; i < kSlots; ++i)
    if (!g_slots[i]) { slot = i; break; }
  // A 33rd module ends the test program, since there is no entry function left to give it.
  if (slot < 0) {
    std::fprintf(stderr, "too many fake modules\n");
    std::abort();
  }
  storage().push_back(std::make_unique<FakeModule>());
  FakeModule &m = *storage().back();
  m.number = number;
  m.name = name;
  m.slot_ = slot;
  m.entry_ = entries_of(slot, std::make_integer_sequence<int, kSlots>{});
  g_slots[slot] = &m;
  return m;
}

void reset_fakes() {
  // Slots are emptied before the modules are destroyed, so no slot points at a freed module. Entry
  // pointers handed out earlier remain callable and answer null, until make_fake reuses their
  // slot. References from make_fake are invalid from here on.
  for (auto &s : g_slots) s = nullptr;
  storage().clear();
  call_log().clear();
}

std::vector<std::string> &call_log() {
  static std::vector<std::string> log;
  return log;
}

std::vector<std::string> calls_named(const std::vector<std::string> &kinds) {
  std::vector<std::string> out;
  for (auto &c : call_log()) {
    auto colon = c.find(':');
    // The text after the first colon is compared in full, so module names must not contain one.
    // "kivm:update" matches the kind "update"; a call with an id matches only if the kind includes
    // that id.
    std::string kind = c.substr(colon + 1);
    for (auto &k : kinds)
      if (kind == k) { out.push_back(c); break; }
  }
  return out;
}

KtStatus plain_free_list_pages() {
  _data none = ki::data_nat32(0);
  return KiControlSet(KI_CTL_FREELIST_HEAP_BLOCK, &none);
}

// Only initialises the kernel; installing modules and starting it is left to the test, which can
// check init_status first.
KernelUp::KernelUp() : init_status(KiSystemInitialise()) {}
KernelUp::~KernelUp() {
  // Termination comes first because the kernel may still call the fakes' terminate functions,
  // which need their slots filled.
  KiSystemTerminate();
  reset_fakes();
}

namespace {
KtStatus scan_get(KtNat32 id, _data *a) {
  if (id != 0xC000Fu) return KI_COND_BAD_ARG;
  _data d = ki::data_nat32(0xC0002u);
  // The value is built as a number and then retagged, so that the reader sees the type of an
  // enumeration.
  d.type = KI_TYPE_ENUM;
  return ki::answer(a, d);
}
KtStatus scan_set(KtNat32 id, _data *) { return id == 0xC000Fu ? 0 : KI_COND_BAD_ARG; }
KtStatus scan_ok() { return 0; }
}  // namespace

// Uses no slot and no shared state: calls are not recorded, and reset_fakes does not affect it.
KtStatus float_row_scanline_entry(KtNat32 q, _data *a) {
  a->type = KI_TYPE_NULL;
  switch (q) {
    case KI_QUERY_CONTROL_SET: return ki::answer(a, ki::data_func(scan_set));
    case KI_QUERY_CONTROL_GET: return ki::answer(a, ki::data_func(scan_get));
    case KI_QUERY_INTERFACE_VERSION: return ki::answer(a, ki::data_int32(4));
    case KI_QUERY_MODULE_NUMBER: return ki::answer(a, ki::data_nat32(12));
    case KI_QUERY_INITIALISE: return ki::answer(a, ki::data_func(scan_ok));
    case KI_QUERY_NAME: return ki::answer(a, ki::data_string("kirenstd"));
    case KI_QUERY_MULTITHREADED: return ki::answer(a, ki::data_bool(1));
    default: return 0;
  }
}

}  // namespace kitest
