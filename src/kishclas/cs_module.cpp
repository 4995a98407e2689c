// Module 75, "kishclas": the classic shader library's entry, its per-thread context
// and the copies worker threads get, its call-backs (the sun and sky-type functions)
// and the bytecode stubs of its public functions. Its shaders are registered by
// KiInitialiseShaders, not here.

#include <atomic>
#include <cstring>

#include "cs_inner_bump.h"
#include "cs_internal.h"
#include "ki_module.hpp"
#include "ki_stub.hpp"
#include "kimemman.h"

namespace cs {
namespace {

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

// The context this module made at its start (the starting thread's), freed at its end.
std::atomic<Context *> ks_cs_entry_decal_shader_globals{nullptr};

// A worker thread's copy holds every field of its source, the stubs flag included.
KtStatus ks_cs_contx_copy(void *source, void **copy) {
  *copy = nullptr;
  auto *c = static_cast<Context *>(KiAllocate(sizeof(Context)));
  if (!c) return KI_STATUS_NO_MEMORY;
  std::memcpy(c, source, sizeof(Context));
  *copy = c;
  return 0;
}

KtStatus ks_cs_contx_delete(void *context) {
  if (context) KiDeallocate(context);
  return 0;
}

const ki::StubEntry kStubs[] = {
    {"KiSunIntensity", ki::native_status_stub<KiSunIntensity>},
    {"KiSunPosition", ki::native_status_stub<KiSunPosition>},
    {"KiSkyTypeSetDefault", ki::native_status_stub<KiSkyTypeSetDefault>},
    {"KiSkyTypeGetArg", ki::native_status_stub<KiSkyTypeGetArg>},
    {"KiSkyTypeSetArg", ki::native_status_stub<KiSkyTypeSetArg>},
    {"KiSkyTypeDestroy", ki::native_status_stub<KiSkyTypeDestroy>},
    {"KiSkyTypeCreate", ki::native_stub<KiSkyTypeCreate>},
    {"KiInitialiseClassicShaders", ki::native_status_stub<KiInitialiseClassicShaders>},
    {"KiEntryClassicShaders", ki::native_status_stub<KiEntryClassicShaders>},
};
// Once per context: all nine names are registered together, and a refusal of any
// leaves the flag clear, so the next update tries all of them again. Without the
// bytecode machine there is nothing to register and the flag stays clear.
KtStatus ks_cs_register_vm_stubs() {
  Context *c = ks_cs_vars();
  if (!c || c->stubs_registered) return 0;
  auto reg = ki::callback<KtRegisterStubFunc>(KI_CB_VM_REGISTER_STUB);
  if (!reg) return 0;
  const KtStatus s = ki::register_stubs(reg, kStubs);
  if (s == 0) c->stubs_registered = 1;
  return s;
}

KtStatus entry_update(void) { return ks_cs_register_vm_stubs(); }

KtStatus entry_terminate(void) {
  const KtStatus s = KiContextUnregister(KI_MODULE_CLASSIC_SHADERS);
  if (Context *c = ks_cs_entry_decal_shader_globals.exchange(nullptr, std::memory_order_acq_rel)) KiDeallocate(c);
  cs::inner::forget_positions();
  return s;
}

// Get only: an attempt to install a function (a non-zero operation) changes nothing.
KtStatus entry_call_back(KtNat32 operation, KtNat32 id, KtFunc *function) {
  if (operation != 0 || !function) return kBad;
  KtFunc f = nullptr;
  switch (id) {
    case KI_CB_SUN_INTENSITY: f = ki::as_func(KiSunIntensity); break;
    case KI_CB_SUN_POSITION: f = ki::as_func(KiSunPosition); break;
    case KI_CB_SKY_TYPE_SET_DEFAULT: f = ki::as_func(KiSkyTypeSetDefault); break;
    case KI_CB_SKY_TYPE_GET_ARG: f = ki::as_func(KiSkyTypeGetArg); break;
    case KI_CB_SKY_TYPE_SET_ARG: f = ki::as_func(KiSkyTypeSetArg); break;
    case KI_CB_SKY_TYPE_DESTROY: f = ki::as_func(KiSkyTypeDestroy); break;
    case KI_CB_SKY_TYPE_CREATE: f = ki::as_func(KiSkyTypeCreate); break;
    default: break;
  }
  *function = f;
  return f ? 0 : kBad;
}

constexpr ki::ModuleInfo kModule = {
    .number = KI_MODULE_CLASSIC_SHADERS,
    .name = "kishclas",
    .banner = "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4",
    .version = 0x07074303u,
    .initialise = KiInitialiseClassicShaders,
    .terminate = entry_terminate,
    .update = entry_update,
    .callback = entry_call_back,
    .build_time = 0x47162F5Cu,
};

}  // namespace

Context *ks_cs_vars() { return static_cast<Context *>(KiContext(KI_MODULE_CLASSIC_SHADERS)); }

}  // namespace cs

using namespace cs;

KI_API KtStatus KiEntryClassicShaders(KtNat32 query, _data *answer) { return ki::answer_entry(kModule, query, answer); }

KI_API KtStatus KiInitialiseClassicShaders(void) {
  if (ks_cs_entry_decal_shader_globals.load(std::memory_order_acquire)) return 0;
  auto *c = static_cast<Context *>(KiAllocate(sizeof(Context)));
  if (!c) return KI_STATUS_NO_MEMORY;
  std::memset(c, 0, sizeof *c);
  const KtStatus s = KiContextRegister(KI_MODULE_CLASSIC_SHADERS, c, ks_cs_contx_copy, ks_cs_contx_delete, nullptr);
  if (s != 0) {
    KiDeallocate(c);
    return s;
  }
  ks_cs_entry_decal_shader_globals.store(c, std::memory_order_release);
  return 0;
}
