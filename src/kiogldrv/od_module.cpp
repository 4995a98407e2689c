// Module 116, "kiogldrv": the driver variables, the entry with its controls and
// call-backs, and the unique ids. Ids count from 1; a wrap raises a diagnostic and
// skips 0, which no context ever carries.

#include <new>

#include "ki_kernel.h"
#include "ki_module.hpp"
#include "kimemman.h"
#include "od_internal.h"
#include "od_platform.h"

namespace kiogldrv {
namespace {

constexpr const char *kName = "kiogldrv";
constexpr const char *kBanner = "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x0707030Au;
constexpr KtNat32 kBuildTime = 0x4567832Cu;
constexpr KtStatus kUnknownControl = 0x102u;
constexpr KtStatus kPlatformFailed = 6u | KI_STATUS_FAIL;
constexpr KtStatus kTerminated = 0x40000082u;
// The image driver's interrupt check, kept for clients.
constexpr KtNat32 kDriverInterrupt = 0x1A001Au;

// Null means not initialised. It is set only once the platform record exists too, so other code
// never sees one without the other.
Vars *g_vars = nullptr;
KtStatus g_init_status = 0;

// Takes the place of a missing interrupt check, so that the stored pointer is not null after
// refresh().
KtStatus default_interrupt() { return 0; }

// A result below zero means the id is no hook. od_call_back uses this to tell slots clients may
// set from functions they may only fetch.
int hook_slot(KtNat32 id) {
  switch (id) {
    case KI_CB_OGLDRV_HOOK_INTERACTION: return kHookInteraction;
    case KI_CB_OGLDRV_HOOK_SEND_TIMER: return kHookSendTimer;
    case KI_CB_OGLDRV_HOOK_ON_TIMER: return kHookOnTimer;
    case KI_CB_OGLDRV_HOOK_CURRENT_ID: return kHookCurrentId;
    case KI_CB_OGLDRV_HOOK_D: return kHookD;
    case KI_CB_OGLDRV_HOOK_E: return kHookE;
    case KI_CB_OGLDRV_HOOK_CONTEXT_GONE: return kHookGone;
    default: return -1;
  }
}

KtStatus set_dirty_area(KtNat32 a, KtNat32 b, KtNat32 c, KtNat32 d) {
  if (!g_vars) return KI_STATUS_FAIL;
  g_vars->dirty_area[0] = a;
  g_vars->dirty_area[1] = b;
  g_vars->dirty_area[2] = c;
  g_vars->dirty_area[3] = d;
  g_vars->dirty = true;
  return 0;
}

// Not supported by this driver: each call raises the warning and fails.
KtStatus blit_dib() {
  ki::diagnostic(KI_STATUS_WARNING, kDiagNoBlit, kModule);
  return KI_STATUS_FAIL;
}

// These wrappers serve the ids without the API suffix. The two initialise wrappers drop the second
// argument, which the functions behind the API ids still take, so callers must not mix the two
// signatures.
KtStatus window_initialise(void *w) { return KiOGLDrvWindowInitialise(w, nullptr); }
KtStatus window_set_current(void *w) { return KiOGLDrvWindowSetCurrent(w); }
KtStatus window_terminate(void *w) { return KiOGLDrvWindowTerminate(w); }
KtStatus image_initialise(KtImage *i) { return KiOGLDrvImageInitialise(i, nullptr); }
KtStatus image_set_current(KtImage *i) { return KiOGLDrvImageSetCurrent(i); }
KtStatus image_terminate(KtImage *i) { return KiOGLDrvImageTerminate(i); }

// The cast erases the signature. A caller must cast back to the function's real type before
// calling it, or the behaviour is undefined.
template <typename F> KtFunc fn(F f) { return reinterpret_cast<KtFunc>(f); }

// The driver's own functions by call-back id; null for hooks and unknown ids.
KtFunc function_of(KtNat32 id) {
  switch (id) {
    case KI_CB_OGLDRV_SET_DIRTY_AREA: return fn(set_dirty_area);
    case KI_CB_OGLDRV_BLIT_DIB: return fn(blit_dib);
    case KI_CB_OGLDRV_WINDOW_INITIALISE: return fn(window_initialise);
    case KI_CB_OGLDRV_WINDOW_SET_CURRENT: return fn(window_set_current);
    case KI_CB_OGLDRV_WINDOW_TERMINATE: return fn(window_terminate);
    case KI_CB_OGLDRV_IMAGE_INITIALISE: return fn(image_initialise);
    case KI_CB_OGLDRV_IMAGE_SET_CURRENT: return fn(image_set_current);
    case KI_CB_OGLDRV_IMAGE_TERMINATE: return fn(image_terminate);
    case KI_CB_OGLDRV_DEVICE_CREATE: return fn(KiOGLDrvGLDeviceCreate);
    case KI_CB_OGLDRV_DEVICE_DESTROY: return fn(KiOGLDrvGLDeviceDestroy);
    case KI_CB_OGLDRV_DEVICE_SET_ARG: return fn(KiOGLDrvGLDeviceSetArg);
    case KI_CB_OGLDRV_DEVICE_GET_ARG: return fn(KiOGLDrvGLDeviceGetArg);
    case KI_CB_OGLDRV_DEVICE_INITIALISE: return fn(KiOGLDrvGLDeviceInitialise);
    case KI_CB_OGLDRV_DEVICE_TERMINATE: return fn(KiOGLDrvGLDeviceTerminate);
    case KI_CB_OGLDRV_DEVICE_GET_CURRENT: return fn(KiOGLDrvGLDeviceGetCurrent);
    case KI_CB_OGLDRV_DEVICE_SET_CURRENT: return fn(KiOGLDrvGLDeviceSetCurrent);
    case KI_CB_OGLDRV_IMAGE_TERMINATE_API: return fn(KiOGLDrvImageTerminate);
    case KI_CB_OGLDRV_IMAGE_SET_CURRENT_API: return fn(KiOGLDrvImageSetCurrent);
    case KI_CB_OGLDRV_IMAGE_INITIALISE_API: return fn(KiOGLDrvImageInitialise);
    case KI_CB_OGLDRV_WINDOW_TERMINATE_API: return fn(KiOGLDrvWindowTerminate);
    case KI_CB_OGLDRV_WINDOW_SET_CURRENT_API: return fn(KiOGLDrvWindowSetCurrent);
    case KI_CB_OGLDRV_WINDOW_INITIALISE_API: return fn(KiOGLDrvWindowInitialise);
    case KI_CB_OGLDRV_TARGET_SET_CURRENT: return fn(KiOGLDrvTargetSetCurrent);
    case KI_CB_OGLDRV_TARGET_GET_CURRENT: return fn(KiOGLDrvTargetGetCurrent);
    case KI_CB_OGLDRV_CONTEXT_GET_POSITION: return fn(KiOGLDrvContextGetPosition);
    case KI_CB_OGLDRV_CONTEXT_GET_DATA: return fn(KiOGLDrvContextGetData);
    case KI_CB_OGLDRV_EXTENSION_GET_FUNCTION: return fn(KiOGLDrvExtensionGetFunction);
    case KI_CB_OGLDRV_EXTENSION_QUERY: return fn(KiOGLDrvExtensionQuery);
    case KI_CB_OGLDRV_SWAP_BUFFERS: return fn(KiOGLDrvSwapBuffers);
    case KI_CB_OGLDRV_IMAGE_END: return fn(KiOGLDrvImageEnd);
    case KI_CB_OGLDRV_IMAGE_BEGIN: return fn(KiOGLDrvImageBegin);
    case KI_CB_OGLDRV_CONTEXT_GET_CURRENT_ID: return fn(KiOGLDrvContextGetCurrentID);
    case KI_CB_OGLDRV_RELEASE_STATE: return fn(KiOGLDrvReleaseState);
    case KI_CB_OGLDRV_INITIALISE_STATE: return fn(KiOGLDrvInitialiseState);
    default: return nullptr;
  }
}

// Setting reads the slot and works for hooks only; any other operation is a fetch that writes it.
// An unset hook is fetched as null with status 0, while an unknown id gives an error and leaves
// the slot alone.
KtStatus od_call_back(KtNat32 operation, KtNat32 id, KtFunc *slot) {
  if (!slot || !g_vars) return KI_STATUS_BAD_ARG;
  const int hook = hook_slot(id);
  if (operation == KI_CALLBACK_SET) {
    if (hook < 0) return KI_STATUS_BAD_ARG;
    g_vars->hooks[hook] = *slot;
    return 0;
  }
  if (hook >= 0) {
    *slot = g_vars->hooks[hook];
    return 0;
  }
  KtFunc f = function_of(id);
  if (!f) return KI_STATUS_BAD_ARG;
  *slot = f;
  return 0;
}

// The id alone decides which member of the value is read, so the caller must fill the one that
// fits: enumeration for the mode, nat32 for value 6, boolean for the rest.
KtStatus od_control_set(KtNat32 id, _data *value) {
  if (!g_vars || !value) return KI_STATUS_BAD_ARG;
  Vars &v = *g_vars;
  switch (id) {
    case KI_CTL_OGLDRV_MODE:
      // A target kept between automatic frames belongs to that mode.
      if (static_cast<KtInt32>(value->value.enumeration) != v.mode) drop_kept_target();
      v.mode = static_cast<KtInt32>(value->value.enumeration);
      return 0;
    case KI_CTL_OGLDRV_DOUBLE_BUFFER: v.double_buffer = value->value.boolean; return 0;
    case KI_CTL_OGLDRV_SOFTWARE: v.software = value->value.boolean; return 0;
    case KI_CTL_OGLDRV_SHARE: v.share = value->value.boolean; return 0;
    case KI_CTL_OGLDRV_FLAG5: v.flag5 = value->value.boolean; return 0;
    case KI_CTL_OGLDRV_VALUE6: v.value6 = value->value.nat32; return 0;
    default: return kUnknownControl;
  }
}

// Answers in the same member od_control_set reads, so a value fetched here can be passed back
// unchanged. A new control needs a case in both functions.
KtStatus od_control_get(KtNat32 id, _data *value) {
  if (!g_vars || !value) return KI_STATUS_BAD_ARG;
  const Vars &v = *g_vars;
  switch (id) {
    case KI_CTL_OGLDRV_MODE: *value = ki::data_word(KI_TYPE_ENUM, static_cast<KtNat32>(v.mode)); return 0;
    case KI_CTL_OGLDRV_DOUBLE_BUFFER: *value = ki::data_bool(v.double_buffer); return 0;
    case KI_CTL_OGLDRV_SOFTWARE: *value = ki::data_bool(v.software); return 0;
    case KI_CTL_OGLDRV_SHARE: *value = ki::data_bool(v.share); return 0;
    case KI_CTL_OGLDRV_FLAG5: *value = ki::data_bool(v.flag5); return 0;
    case KI_CTL_OGLDRV_VALUE6: *value = ki::data_nat32(v.value6); return 0;
    default: return kUnknownControl;
  }
}

// Runs at initialise and at each update, so an interrupt check that is registered later is picked
// up by the next update. The driver variables must exist.
void refresh() {
  KtFunc f = KiCallBackGet(kDriverInterrupt);
  g_vars->interrupt = f ? f : reinterpret_cast<KtFunc>(default_interrupt);
}

KtStatus od_initialise() {
  // A second initialise fails and leaves the running driver's variables alone.
  if (g_vars) return KI_STATUS_FAIL;
  void *block = KiAllocate(sizeof(Vars));
  if (!block) return g_init_status = KI_STATUS_FAIL;
  Vars *v = new (block) Vars;
  void *pblock = KiAllocate(sizeof(Platform));
  // Nothing has been published yet, so undoing the first block is enough and a later initialise
  // can try again.
  if (!pblock) {
    v->~Vars();
    KiDeallocate(v);
    return g_init_status = kPlatformFailed;
  }
  v->platform = new (pblock) Platform;
  // Published before refresh(), which writes through this pointer.
  g_vars = v;
  refresh();
  return g_init_status = 0;
}

KtStatus od_update() {
  if (g_vars) refresh();
  return 0;
}

KtStatus od_terminate() {
  if (g_vars) {
    // The temporary image is the driver's own. The kept picture came from the current driver, so
    // it is not destroyed here.
    if (g_vars->temporary) KiImageDestroy(g_vars->temporary);
    // The contexts go while the variables are still set, because their records are reached through
    // them, and before the display they were made on is closed.
    clean_contexts();
    // The records were built in allocated blocks with placement new, so each destructor is called
    // by hand before its block is freed. The platform's destructor also releases its vector of
    // formats.
    g_vars->platform->~Platform();
    KiDeallocate(g_vars->platform);
    g_vars->~Vars();
    KiDeallocate(g_vars);
    g_vars = nullptr;
    platform::display_close();
  }
  // Reached without variables too, so terminating twice, or before any initialise, still succeeds.
  g_init_status = kTerminated;
  return 0;
}

// The functions above are reached through this table, which KiEntryOGLDrv hands out in answer to
// queries.
constexpr ki::ModuleInfo kInfo{
    .number = kModule,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = od_initialise,
    .terminate = od_terminate,
    .update = od_update,
    .control_set = od_control_set,
    .control_get = od_control_get,
    .callback = od_call_back,
    .build_time = kBuildTime,
};

}  // namespace

// The pointer is borrowed and dies at terminate, so fetch it again rather than store it.
Vars *vars() { return g_vars; }

// Contexts and format records draw from the same counter, so the ids of contexts alone may have
// gaps. The driver must be initialised.
KtNat32 unique_id() {
  if (g_vars->id_counter == 0xFFFFFFFFu) {
    ki::diagnostic(KI_STATUS_FAIL, kDiagNoImage, kModule);
    // From 0xFFFFFFFF this step wraps the counter to 0 and the increment below makes it 1, which
    // is returned.
    ++g_vars->id_counter;
  }
  return ++g_vars->id_counter;
}

}  // namespace kiogldrv

KI_API KtStatus KiEntryOGLDrv(KtNat32 query, _data *answer) { return ki::answer_entry(kiogldrv::kInfo, query, answer); }
