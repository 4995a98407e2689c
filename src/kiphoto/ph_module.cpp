// Module 66, "kiphoto": its entry, its state (the statistics flag, the stubs flag and
// the colour-handle free list), its call-back table and its native stubs.

#include <atomic>

#include "kimemman.h"
#include "kiphoto.h"
#include "ki_module.hpp"
#include "ki_stub.hpp"
#include "ph_internal.h"

namespace {

constexpr KtNat32 kModule = KI_MODULE_PHOTOMETRY;

// State that lives from initialise to terminate, in a block from KiAllocate. Its flags are atomic
// because other threads may read them while a statistics render or an update runs.
struct PhState {
  std::atomic<bool> statistics{false};
  std::atomic<bool> stubs_registered{false};
};

// Null while the module is down; each accessor loads the pointer and tests it before use.
std::atomic<PhState *> g_state{nullptr};
std::atomic<KtFreeList> g_colours{nullptr};
// Kept outside PhState, so terminate has to reset it separately.
ki::StubRegistry g_stubs;

// Indexed by id minus KI_CB_TONE_MAP_APPLY, so the order must follow the ids in kiphoto.h:
// 0x42040D gives index 13, KiPhotoConvertToPhoto.
const KtFunc kFunctions[] = {
    ki::as_func(KiToneMapApply),           ki::as_func(KiToneMapInitialise),
    ki::as_func(KiToneMapSetArg),          ki::as_func(KiToneMapGetArg),
    ki::as_func(KiToneMapCopy),            ki::as_func(KiToneMapDestroy),
    ki::as_func(KiToneMapCreate),          ki::as_func(KiPhotoSetGonioDirection),
    ki::as_func(KiPhotoSetGonioEquator),   ki::as_func(KiPhotoSetGonioTemperature),
    ki::as_func(KiPhotoGetGonioEquator),   ki::as_func(KiPhotoGetGonioDirection),
    ki::as_func(KiPhotoGetGonioTemperature), ki::as_func(KiPhotoConvertToPhoto),
    ki::as_func(KiPhotoConvertToRadio),    ki::as_func(KiPhotoFreeColourHandle),
    ki::as_func(KiPhotoColourHandle),      ki::as_func(KiPhotoGetGonioRadIntensity),
    ki::as_func(KiPhotoGetGonioIntensity),
};
// Compares the count alone, 0x12 + 1 = 19; two swapped entries would still compile.
static_assert(sizeof kFunctions / sizeof kFunctions[0] == KI_CB_PHOTO_GET_GONIO_INTENSITY - KI_CB_TONE_MAP_APPLY + 1,
              "one function per id");

// Pairs the function's spelled name with a stub instantiated for that function, so the two cannot
// drift apart.
#define KI_S(f) {#f, ki::native_status_stub<f>}
const ki::StubEntry kStubs[] = {
    KI_S(KiToneMapApply),           KI_S(KiToneMapInitialise),        KI_S(KiToneMapSetArg),
    KI_S(KiToneMapGetArg),          KI_S(KiToneMapCopy),              KI_S(KiToneMapDestroy),
    KI_S(KiToneMapCreate),          KI_S(KiPhotoSetGonioDirection),   KI_S(KiPhotoSetGonioEquator),
    KI_S(KiPhotoSetGonioTemperature), KI_S(KiPhotoGetGonioEquator),   KI_S(KiPhotoGetGonioDirection),
    KI_S(KiPhotoGetGonioTemperature), KI_S(KiPhotoConvertToPhoto),    KI_S(KiPhotoConvertToRadio),
    KI_S(KiPhotoFreeColourHandle),  KI_S(KiPhotoColourHandle),        KI_S(KiPhotoGetGonioRadIntensity),
    KI_S(KiPhotoGetGonioIntensity), KI_S(KiEntryPhotometry),
};
#undef KI_S

// The table is read-only: a set, or an id outside it such as 0x420413, clears the word and is
// refused.
KtStatus call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (!word) return KI_STATUS_BAD_ARG;
  if (operation == KI_CALLBACK_GET && id >= KI_CB_TONE_MAP_APPLY && id <= KI_CB_PHOTO_GET_GONIO_INTENSITY) {
    *word = kFunctions[id - KI_CB_TONE_MAP_APPLY];
    return 0;
  }
  *word = nullptr;
  return KI_STATUS_BAD_ARG;
}

KtStatus control(KtNat32, _data *) { return KI_COND_NOT_AVAILABLE; }
KtStatus execute(KtNat32) { return 0x100u; }

// A repeated call returns 0 and keeps the existing state. On failure nothing is published and the
// block is given back.
KtStatus initialise(void) {
  if (g_state.load(std::memory_order_acquire)) return 0;
  void *block = KiAllocate(sizeof(PhState));
  if (!block) return KI_STATUS_FATAL_MEMORY;
  // KiAllocate returns raw memory, so the object is built in place and needs the explicit
  // destructor call before its block is freed.
  auto *state = new (block) PhState;
  KtFreeList list = KiFreeListCreate(KI_FREELIST_PHOTO_COLOUR, sizeof(KtColour));
  if (!list) {
    state->~PhState();
    KiDeallocate(block);
    return KI_STATUS_FATAL_MEMORY;
  }
  // The list is stored before the state, so a thread that sees the new state also sees the list.
  g_colours.store(list, std::memory_order_release);
  g_state.store(state, std::memory_order_release);
  return 0;
}

// Each exchange takes the pointer out before freeing it, so a second call finds null and frees
// nothing twice. The statuses are or-ed together, so a failure with the list does not keep the
// state from being released.
KtStatus terminate(void) {
  KtStatus s = 0;
  if (KtFreeList list = g_colours.exchange(nullptr, std::memory_order_acq_rel)) s |= KiFreeListDestroy(list);
  if (PhState *state = g_state.exchange(nullptr, std::memory_order_acq_rel)) {
    state->~PhState();
    s |= KiDeallocate(state);
  }
  g_stubs.reset();
  return s;
}

// Does nothing before initialise. The flag is set only once the registry reports success, so after
// a failed attempt the next update tries again.
KtStatus update(void) {
  PhState *state = g_state.load(std::memory_order_acquire);
  if (!state || state->stubs_registered.load(std::memory_order_acquire)) return 0;
  const KtStatus s = g_stubs.register_once(kStubs);
  if (g_stubs.registered()) state->stubs_registered.store(true, std::memory_order_release);
  return s;
}

constexpr ki::ModuleInfo kInfo = {
    .number = kModule,
    .name = "kiphoto",
    .banner = "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4",
    .version = 0x0707030Au,
    .initialise = initialise,
    .terminate = terminate,
    .update = update,
    .control_set = control,
    .control_get = control,
    .execute = execute,
    .callback = call_back,
    .build_time = 0x45678273u,
    .build_machine = nullptr,
};

}  // namespace

// Null before initialise and after terminate; callers must test it.
KtFreeList ks_ph_colour_list() { return g_colours.load(std::memory_order_acquire); }

// Ignored while the module is down, when there is no state to hold the flag.
void ks_ph_statistics_flag(bool running) {
  if (PhState *state = g_state.load(std::memory_order_acquire)) state->statistics.store(running);
}

bool ks_ph_statistics_running() {
  PhState *state = g_state.load(std::memory_order_acquire);
  return state && state->statistics.load();
}

KI_API KtStatus KiEntryPhotometry(KtNat32 query, _data *answer) { return ki::answer_entry(kInfo, query, answer); }
