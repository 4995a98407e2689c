#include "mt_test.h"

#include <dlfcn.h>

namespace {

std::mutex g_exit_lock;
std::multiset<std::thread::id> g_exited;

}  // namespace

extern "C" void pthread_exit(void *value) {
  {
    std::lock_guard<std::mutex> hold(g_exit_lock);
    g_exited.insert(std::this_thread::get_id());
  }
  static auto *library = reinterpret_cast<void (*)(void *)>(dlsym(RTLD_NEXT, "pthread_exit"));
  library(value);
  __builtin_unreachable();
}

namespace mttest {
namespace {

void note(KtNat32 id, KtNat32 value) {
  std::lock_guard<std::mutex> hold(neighbours().lock);
  neighbours().sets.push_back({id, value, std::this_thread::get_id()});
}

KtStatus scan_get(KtNat32 id, _data *a) {
  if (id != 0xC000F) return KI_COND_BAD_ARG;
  _data d = ki::data_nat32(neighbours().scanline_output);
  d.type = KI_TYPE_ENUM;
  return ki::answer(a, d);
}

KtStatus scan_set(KtNat32 id, _data *v) {
  if (id != 0xC000F) return KI_COND_BAD_ARG;
  note(id, v->value.nat32);
  return 0;
}

KtStatus sb_get(KtNat32 id, _data *a) {
  if (id != 0x450401) return KI_COND_BAD_ARG;
  return ki::answer(a, ki::data_bool(neighbours().direct));
}

KtStatus sb_set(KtNat32 id, _data *v) {
  if (id != 0x450401) return KI_COND_BAD_ARG;
  neighbours().direct = v->value.boolean;
  note(id, v->value.boolean);
  return 0;
}

void *sb_answer() { return reinterpret_cast<void *>(neighbours().screen_answer.load()); }
KtStatus scan_kept() { return 0; }

KtStatus sb_callback(KtNat32 op, KtNat32 id, KtFunc *w) {
  if (op != KI_CALLBACK_GET || id != 0x450001) return KI_COND_BAD_ARG;
  *w = ki::as_func(sb_answer);
  return 0;
}

KtStatus scan_callback(KtNat32 op, KtNat32 id, KtFunc *w) {
  if (op != KI_CALLBACK_GET || id != 0xC0002) return KI_COND_BAD_ARG;
  *w = ki::as_func(scan_kept);
  return 0;
}

KtStatus ok() { return 0; }

template <KtNat32 Number>
KtStatus entry(KtNat32 q, _data *a) {
  a->type = KI_TYPE_NULL;
  const bool scan = Number == 12;
  switch (q) {
    case KI_QUERY_CONTROL_SET: return ki::answer(a, ki::data_func(scan ? scan_set : sb_set));
    case KI_QUERY_CONTROL_GET: return ki::answer(a, ki::data_func(scan ? scan_get : sb_get));
    case KI_QUERY_INTERFACE_VERSION: return ki::answer(a, ki::data_int32(4));
    case KI_QUERY_MODULE_NUMBER: return ki::answer(a, ki::data_nat32(Number));
    case KI_QUERY_INITIALISE: return ki::answer(a, ki::data_func(ok));
    case KI_QUERY_NAME: return ki::answer(a, ki::data_string(scan ? "kiscanln" : "kiscrbuf"));
    case KI_QUERY_CALLBACK: return ki::answer(a, ki::data_func(scan ? scan_callback : sb_callback));
    case KI_QUERY_MULTITHREADED: return ki::answer(a, ki::data_bool(1));
    default: return 0;
  }
}

}  // namespace

std::multiset<std::thread::id> thread_exits() {
  std::lock_guard<std::mutex> hold(g_exit_lock);
  return g_exited;
}

void clear_thread_exits() {
  std::lock_guard<std::mutex> hold(g_exit_lock);
  g_exited.clear();
}

void clear_status_word() {
  _data word = ki::data_none();
  if (KiControlGet(0x10007, &word) == 0 && word.value.ptr)
    *static_cast<KtStatus *>(const_cast<void *>(word.value.ptr)) = 0;
}

Neighbours &neighbours() {
  static Neighbours n;
  return n;
}

KtModuleEntry scanline_entry() { return entry<12>; }
KtModuleEntry screen_buffer_entry() { return entry<69>; }

Kernel::Kernel(KtInt32 threads, bool driver) {
  kitest::FakeDriverModule::get().reset();
  Neighbours &n = neighbours();
  n.scanline_output = 0xC0002;
  n.screen_answer = 0;
  n.direct = 0;
  {
    std::lock_guard<std::mutex> hold(n.lock);
    n.sets.clear();
  }
  KiInstallModule(KiEntryMemory);
  if (driver) KiInstallModule(kitest::FakeDriverModule::get().entry());
  start_status |= KiSystemStart();
  KiInstallModule(scanline_entry());
  KiInstallModule(screen_buffer_entry());
  KiInstallModule(KiEntryMultiThread);
  start_status |= KiSystemStart();
  set_threads(threads);
}

Kernel::~Kernel() = default;

void set_threads(KtInt32 n) {
  _data d = ki::data_int32(n);
  KiControlSet(KI_CONTROL_MULTITHREAD_THREADS, &d);
}

void set_nat32(KtNat32 id, KtNat32 v) {
  _data d = ki::data_nat32(v);
  KiControlSet(id, &d);
}

KtStatus set_bool(KtNat32 id, KtBoolean v) {
  _data d = ki::data_bool(v);
  return KiControlSet(id, &d);
}

}  // namespace mttest
