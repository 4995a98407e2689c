// Module 81, "kicolour": its entry, its call-back table, its per-thread context (the
// word that tells whether this thread's update registered the native stubs) and the
// stubs through which compiled shader programs call the conversions.

#include <atomic>

#include "ki_module.hpp"
#include "ki_stub.hpp"
#include "kicolour.h"
#include "kimemman.h"

namespace {

constexpr KtNat32 kModule = KI_MODULE_COLOUR;
constexpr const char *kName = "kicolour";
constexpr const char *kBanner = "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4";
// This word and the build time are handed out unchanged, and the module's tests compare them
// exactly.
constexpr KtNat32 kVersion = 0x0707030Au;
constexpr KtNat32 kBuildTime = 0x4567822Au;

// The per-thread context: 1 once this thread's update registered every stub.
struct CuContext {
  // The tests read this word through a plain KtNat32 pointer to the context, so it has to stay the
  // first member.
  KtNat32 stubs_registered;
};

// The block made by initialise, owned here until terminate frees it. Being non-null also serves as
// the mark that the module is initialised.
std::atomic<CuContext *> g_master{nullptr};

/* ---- call-backs ---------------------------------------------------------------------------- */

const KtFunc kFunctions[] = {
    ki::as_func(KiColourRGBNat8ToRGBEInt32), ki::as_func(KiColourRGBEInt32ToRGBNat8),
    ki::as_func(KiColourRGBEInt32ToRGBFloat), ki::as_func(KiColourRGBFloatToRGBEInt32),
    ki::as_func(KiColourHSVToRGBFloat),      ki::as_func(KiColourRGBFloatToHSV),
    ki::as_func(KiColourHLSToRGBFloat),      ki::as_func(KiColourRGBFloatToHLS),
    ki::as_func(KiColourTemperatureToXYZ),   ki::as_func(KiColourClipNonNegative),
    ki::as_func(KiColourClip),
};
// This checks the number of entries, not their order; the table is indexed by id, so it must
// follow the order of the ids.
static_assert(sizeof kFunctions / sizeof kFunctions[0] == KI_CB_COLOUR_CLIP - KI_CB_COLOUR_RGB_NAT8_TO_RGBE + 1,
              "one function per id");

// Answers the eleven public functions; nothing can be replaced.
KtStatus call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (!word) return KI_STATUS_BAD_ARG;
  if (operation != KI_CALLBACK_GET) return KI_STATUS_BAD_ARG;
  // The id's distance from the first one is the index: 0x510406 gives 6, KiColourHLSToRGBFloat.
  if (id >= KI_CB_COLOUR_RGB_NAT8_TO_RGBE && id <= KI_CB_COLOUR_CLIP) {
    *word = kFunctions[id - KI_CB_COLOUR_RGB_NAT8_TO_RGBE];
    return 0;
  }
  *word = nullptr;
  return KI_STATUS_BAD_ARG;
}

/* ---- native stubs ------------------------------------------------------------------------------ */

#define KI_S(f) {#f, ki::native_status_stub<f>}
// The macro turns the function's own name into the name the stub is registered under, so renaming
// a function also changes what programs must ask for.
const ki::StubEntry kStubs[] = {
    KI_S(KiColourRGBNat8ToRGBEInt32), KI_S(KiColourRGBEInt32ToRGBNat8), KI_S(KiColourRGBEInt32ToRGBFloat),
    KI_S(KiColourRGBFloatToRGBEInt32), KI_S(KiColourHSVToRGBFloat),     KI_S(KiColourRGBFloatToHSV),
    KI_S(KiColourHLSToRGBFloat),      KI_S(KiColourRGBFloatToHLS),      KI_S(KiColourTemperatureToXYZ),
    KI_S(KiColourClipNonNegative),    KI_S(KiColourClip),               KI_S(KiEntryColourUtilities),
};
#undef KI_S

// Shared by all threads, unlike the word in each context, which lets a thread skip asking the
// registry again.
ki::StubRegistry g_stubs;

/* ---- context ------------------------------------------------------------------------------------- */

CuContext *context_new(KtNat32 word) {
  auto *c = static_cast<CuContext *>(KiAllocate(sizeof(CuContext)));
  if (c) c->stubs_registered = word;
  return c;
}

// Gives a thread its own block holding the master's word, so a thread copied after registration
// starts with 1. On failure the entry is left null.
KtStatus context_copy(void *master, void **entry) {
  *entry = nullptr;
  CuContext *c = context_new(master ? static_cast<CuContext *>(master)->stubs_registered : 0);
  if (!c) return KI_STATUS_NO_MEMORY;
  *entry = c;
  return 0;
}

KtStatus context_delete(void *context) { return context ? KiDeallocate(context) : 0; }
KtStatus context_update(void *) { return 0; }

/* ---- lifecycle ------------------------------------------------------------------------------------ */

KtStatus initialise(void) {
  // A second call must not allocate and register another block.
  if (g_master.load(std::memory_order_acquire)) return 0;
  CuContext *c = context_new(0);
  if (!c) return KI_STATUS_NO_MEMORY;
  const KtStatus s = KiContextRegister(kModule, c, context_copy, context_delete, context_update);
  // A refused registration leaves the block with this function, which has to free it.
  if (s != 0) {
    KiDeallocate(c);
    return s;
  }
  // Published only after registration succeeded, so update does nothing until the context is known
  // to the kernel.
  g_master.store(c, std::memory_order_release);
  return 0;
}

KtStatus terminate(void) {
  // The exchange hands the pointer to a single caller, so a repeated terminate finds null and
  // frees nothing twice.
  CuContext *c = g_master.exchange(nullptr, std::memory_order_acq_rel);
  if (!c) return 0;
  KiContextUnregister(kModule);
  // Clears the registry's state, so that a later start can register the stubs again.
  g_stubs.reset();
  return KiDeallocate(c);
}

// Registers the stubs once per thread context; a failed registration is tried again
// at the next update.
KtStatus update(void) {
  if (!g_master.load(std::memory_order_acquire)) return 0;
  auto *c = static_cast<CuContext *>(KiContext(kModule));
  if (!c || c->stubs_registered) return 0;
  // Another thread has done the work already; just note it in this context.
  if (g_stubs.registered()) {
    c->stubs_registered = 1;
    return 0;
  }
  const KtStatus s = g_stubs.register_once(kStubs);
  // Asks the registry rather than the status, because without a virtual machine the update
  // succeeds although nothing was registered. The word then stays 0 and the next update tries
  // again.
  if (g_stubs.registered()) c->stubs_registered = 1;
  return s;
}

// The queries left out here, such as control, execute and purge, are answered with a null value.
constexpr ki::ModuleInfo kInfo = {
    .number = kModule,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = initialise,
    .terminate = terminate,
    .update = update,
    .callback = call_back,
    .build_time = kBuildTime,
};

}  // namespace

KI_API KtStatus KiEntryColourUtilities(KtNat32 query, _data *answer) { return ki::answer_entry(kInfo, query, answer); }
