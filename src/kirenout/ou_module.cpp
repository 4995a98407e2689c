// Module 132, "kirenout": its entry and lifecycle, the module context of every
// thread, the call-back table and the native stubs.

#include <atomic>

#include "ki_module.hpp"
#include "ki_stub.hpp"
#include "ou_internal.h"

namespace {

using namespace ou;

// The one shared record, null until initialise has registered it and again once terminate clears
// it. The release store pairs with the acquire loads, so a thread that sees the pointer also sees
// the zeroed record with its main flag set.
std::atomic<OuContext *> g_main{nullptr};

// Gives null when the control cannot be read, so status_word in a context may be null.
KtNat32 *read_status_word() {
  _data word = ki::data_none();
  return KiControlGet(KI_CTL_STATUS_WORD, &word) == 0 ? static_cast<KtNat32 *>(word.value.ptr) : nullptr;
}

// A thread's copy: the record itself with the status-word address read again.
KtStatus context_copy(void *source, void **entry) {
  *entry = nullptr;
  auto *c = static_cast<OuContext *>(KiAllocate(sizeof(OuContext)));
  if (!c) return kNoMemory;
  if (source) std::memcpy(c, source, sizeof *c);
  else std::memset(c, 0, sizeof *c);
  // The source may be the main record, whose flag is true. Were it copied as it stands,
  // context_delete would refuse to free this copy. Pointers such as the channel lists are copied
  // as they are, so they still lead to the source's channels.
  c->main = false;
  c->status_word = read_status_word();
  *entry = c;
  return 0;
}

KtStatus context_delete(void *context) {
  auto *c = static_cast<OuContext *>(context);
  // The main record is left alone because terminate still uses it after unregistering and frees it
  // itself.
  if (!c || c->main) return 0;
  return KiDeallocate(c);
}

KtStatus context_update(void *) { return 0; }

/* ---- the call-back table ---------------------------------------------------------------------------- */

const KtFunc kFunctions[] = {
    ki::as_func(KiOutputBufferReset),        ki::as_func(KiOutputBufferInsert),
    ki::as_func(KiOutputBufferGetDataPtr),   ki::as_func(KiOutputBufferGetSize),
    ki::as_func(KiOutputBufferSetSize),      ki::as_func(KiOutputChannelDataSet),
    ki::as_func(KiOutputChannelDataGet),     ki::as_func(KiOutputChannelGetArg),
    ki::as_func(KiOutputChannelSetArg),      ki::as_func(KiOutputChannelStatusSet),
    ki::as_func(KiOutputChannelStatusGet),   ki::as_func(KiOutputChannelBufferGet),
    ki::as_func(KiOutputChannelCallBackSet), ki::as_func(KiOutputChannelCallBackGet),
    ki::as_func(KiOutputChannelFindById),    ki::as_func(KiOutputChannelUnRegister),
    ki::as_func(KiOutputChannelRegister),    ki::as_func(KiOutputChannelDestroy),
    ki::as_func(KiOutputChannelCreate),
};
constexpr KtNat32 kFunctionCount = sizeof kFunctions / sizeof kFunctions[0];
// 0x412 - 0x400 + 1 is 19. The check catches a missing or extra entry but not a swapped pair: the
// position is the id's offset, so KiOutputChannelGetArg has to stay at index 7 to answer the id
// seven above the first.
static_assert(kFunctionCount == 0x412 - 0x400 + 1, "one entry per id");

// Functions only: nothing can be set.
KtStatus call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (!word) return kBadArg;
  const bool known = id >= KI_CB_OUTPUT_FIRST && id < KI_CB_OUTPUT_FIRST + kFunctionCount;
  // Any operation but a read is refused before the word is touched. A read of an unknown id is
  // refused too, but sets the word to null.
  if (operation != KI_CALLBACK_GET) return kBadArg;
  *word = known ? kFunctions[id - KI_CB_OUTPUT_FIRST] : nullptr;
  return known ? 0 : kBadArg;
}

/* ---- native stubs ------------------------------------------------------------------------------------ */

#define KI_S(f) {#f, ki::native_status_stub<f>}
// For a function that returns something other than a status: KiOutputChannelCreate gives a channel
// pointer.
#define KI_V(f) {#f, ki::native_stub<f>}
const ki::StubEntry kStubs[] = {
    KI_S(KiOutputBufferReset),        KI_S(KiOutputBufferInsert),      KI_S(KiOutputBufferGetDataPtr),
    KI_S(KiOutputBufferGetSize),      KI_S(KiOutputBufferSetSize),     KI_S(KiOutputChannelDataSet),
    KI_S(KiOutputChannelDataGet),     KI_S(KiOutputChannelGetArg),     KI_S(KiOutputChannelSetArg),
    KI_S(KiOutputChannelStatusSet),   KI_S(KiOutputChannelStatusGet),  KI_S(KiOutputChannelBufferGet),
    KI_S(KiOutputChannelCallBackSet), KI_S(KiOutputChannelCallBackGet), KI_S(KiOutputChannelFindById),
    KI_S(KiOutputChannelUnRegister),  KI_S(KiOutputChannelRegister),   KI_S(KiOutputChannelDestroy),
    KI_V(KiOutputChannelCreate),      KI_S(KiEntryOutputRenderer),
};
#undef KI_S
#undef KI_V

ki::StubRegistry g_stubs;

/* ---- lifecycle ------------------------------------------------------------------------------------------- */

KtStatus terminate(void) {
  OuContext *c = g_main.load(std::memory_order_acquire);
  if (!c) return 0;
  // Each pass takes the list head afresh, so the loops rely on KiOutputChannelDestroy taking the
  // channel off its list. Registered channels go first, then those left in the tree, and both
  // before the free lists are destroyed.
  KtStatus s = 0;
  while (KtOutputChannel *ch = c->registered) s |= KiOutputChannelDestroy(ch);
  while (KtOutputChannel *ch = c->tree) s |= KiOutputChannelDestroy(ch);
  g_main.store(nullptr, std::memory_order_release);
  KiContextUnregister(kModule);
  // Either list may be null, since initialise also comes here when only one of the two could be
  // created.
  for (KtFreeList list : {c->channels, c->buffers})
    if (list) s |= KiFreeListDestroy(list);
  KiDeallocate(c);
  g_stubs.reset();
  return s;
}

KtStatus initialise(void) {
  // A second call does nothing and reports success, so the channels are not created twice.
  if (g_main.load(std::memory_order_acquire)) return 0;
  auto *c = static_cast<OuContext *>(KiAllocate(sizeof(OuContext)));
  if (!c) return kNoMemory;
  std::memset(c, 0, sizeof *c);
  c->main = true;
  if (KiContextRegister(kModule, c, context_copy, context_delete, context_update) != 0) {
    KiDeallocate(c);
    return kNoMemory;
  }
  // Published before the lists and channels are made, because terminate finds the record through
  // g_main: the failure paths below would otherwise clean up nothing.
  g_main.store(c, std::memory_order_release);
  c->status_word = read_status_word();
  c->buffers = KiFreeListCreate(KI_FREELIST_OUTPUT_BUFFERS, sizeof(KtOutputBuffer));
  c->channels = KiFreeListCreate(KI_FREELIST_OUTPUT_CHANNELS, sizeof(KtOutputChannel));
  if (!c->buffers || !c->channels) {
    terminate();
    return kNoMemory;
  }
  // Registered in this order, so that the list runs z, mat, rgb.
  KtStatus s = 0;
  for (KtNat32 id : {KI_OUTPUT_CHANNEL_RGB, KI_OUTPUT_CHANNEL_MAT, KI_OUTPUT_CHANNEL_Z}) {
    KtOutputChannel *ch = KiOutputChannelCreate(id);
    // A channel that could not be created counts as out of memory, and the loop goes on to the
    // next id.
    s |= ch ? KiOutputChannelRegister(ch) : kNoMemory;
  }
  // A status without the failure bits is returned with the module left running.
  if (s & KI_STATUS_FAIL) terminate();
  return s;
}

KtStatus update(void) {
  OuContext *c = ks_ou_context();
  if (!c) return 0;
  // The flag belongs to the calling thread's context while the registry is shared. It is set only
  // once the registry reports success, so a later update tries again after a failure.
  if (!c->stubs_registered) {
    g_stubs.register_once(kStubs);
    c->stubs_registered = g_stubs.registered();
  }
  return 0;
}

KtStatus control(KtNat32, _data *) { return kBad; }

KtStatus execute(KtNat32 id) {
  if (id != KI_PROCESS_OUTPUT_RENDER) return KI_STATUS_FAIL;
  return ks_ou_execute();
}

constexpr ki::ModuleInfo kInfo = {
    .number = kModule,
    .name = "kirenout",
    .banner = "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4",
    .version = 0x0707030Au,
    .initialise = initialise,
    .terminate = terminate,
    .update = update,
    .control_set = control,
    .control_get = control,
    .execute = execute,
    .callback = call_back,
    .build_time = 0x4567827Fu,
    .build_machine = nullptr,  // no build-host text
};

}  // namespace

OuContext *ks_ou_main(void) { return g_main.load(std::memory_order_acquire); }

// The calling thread's own record, unlike ks_ou_main, which gives the shared one. The first test
// keeps the kernel from being asked for a context while the module is down.
OuContext *ks_ou_context(void) {
  if (!g_main.load(std::memory_order_acquire)) return nullptr;
  return static_cast<OuContext *>(KiContext(kModule));
}

KI_API KtStatus KiEntryOutputRenderer(KtNat32 query, _data *answer) { return ki::answer_entry(kInfo, query, answer); }
