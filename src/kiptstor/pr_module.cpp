// Module 161, "kiptstor": its entry and the per-thread context holding the image
// driver's interrupt check and the address of the system status word.

#include <cstring>

#include "ki_kernel.h"
#include "ki_module.hpp"
#include "kidriver.h"
#include "kimemman.h"
#include "kiptstor.h"

namespace {

constexpr const char *kName = "kiptstor";
constexpr const char *kBanner = "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4";
// The version and the build time go out unchanged as the answers to queries 13 and 15. The entry
// test holds the same literals, so a change here needs the same change there.
constexpr KtNat32 kVersion = 0x0707030Au;
constexpr KtNat32 kBuildTime = 0x45678278u;
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;
// Asked for an execute or a call-back the module does not have.
constexpr KtStatus kNoSuchRequest = 0x12u;

using InterruptCheck = KtStatus (*)(void);

// Both fields are borrowed from the kernel and filled by refresh(), so deleting a context frees
// the record alone. status_word is null when the control could not be read.
struct PrContext {
  InterruptCheck interrupt;
  KtNat32 *status_word;
};

void refresh(PrContext *c) {
  c->interrupt = ki::callback<InterruptCheck>(KI_CALLBACK_DRIVER_CHECK_INTERRUPT);
  _data word = ki::data_none();
  c->status_word = KiControlGet(KI_CTL_STATUS_WORD, &word) == 0 ? static_cast<KtNat32 *>(word.value.ptr) : nullptr;
}

// The record comes from KiAllocate and goes back through KiDeallocate. It is zeroed so that both
// fields are null until refresh() runs.
PrContext *make_context() {
  auto *c = static_cast<PrContext *>(KiAllocate(sizeof(PrContext)));
  if (c) std::memset(c, 0, sizeof *c);
  return c;
}

KtStatus pr_contx_copy(void *context, void **copy) {
  if (!copy) return kBad;
  PrContext *c = make_context();
  *copy = c;
  // The result is stored before this test, so on failure the caller finds null in *copy and not an
  // old pointer.
  if (!c) return kNoMemory;
  if (context) std::memcpy(c, context, sizeof *c);
  // Overwrites both copied fields, so the new context holds what the kernel answers now and not
  // what the source context had read.
  refresh(c);
  return 0;
}

KtStatus pr_contx_delete(void *context) { return context ? KiDeallocate(context) : 0; }
KtStatus pr_contx_update(void *) { return 0; }

KtStatus pr_entry_initialise(void) {
  // A second initialise is refused, which keeps the registered context from being replaced and
  // lost.
  if (KiContext(KI_MODULE_PTSTOR)) return kBad;
  PrContext *c = make_context();
  if (!c) return kNoMemory;
  const KtStatus s = KiContextRegister(KI_MODULE_PTSTOR, c, pr_contx_copy, pr_contx_delete, pr_contx_update);
  // On failure the record is freed here. A non-zero status that is no failure keeps the context
  // and is not passed on.
  if (KI_FAILED(s)) {
    KiDeallocate(c);
    return s;
  }
  refresh(c);
  return 0;
}

KtStatus pr_entry_update(void) {
  auto *c = static_cast<PrContext *>(KiContext(KI_MODULE_PTSTOR));
  if (c) refresh(c);
  return 0;
}

KtStatus pr_entry_terminate(void) {
  auto *c = static_cast<PrContext *>(KiContext(KI_MODULE_PTSTOR));
  if (!c) return 0;
  KiDeallocate(c);
  return KiContextUnregister(KI_MODULE_PTSTOR);
}

// The module has no controls, no processes and no call-backs.
KtStatus pr_entry_control_set(KtNat32, _data *) { return kBad; }
KtStatus pr_entry_control_get(KtNat32, _data *) { return kBad; }
KtStatus pr_entry_execute(KtNat32) { return kNoSuchRequest; }
KtStatus pr_entry_call_back(KtNat32, KtNat32, KtFunc *) { return kNoSuchRequest; }
const char *pr_entry_process_string(KtNat32) { return nullptr; }
KtStatus pr_entry_pre_terminate(void) { return 0; }

// The table that answers the entry's queries. Designated initialisers must follow the member order
// of ki::ModuleInfo.
constexpr ki::ModuleInfo kInfo = {
    .number = KI_MODULE_PTSTOR,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = pr_entry_initialise,
    .terminate = pr_entry_terminate,
    .update = pr_entry_update,
    .control_set = pr_entry_control_set,
    .control_get = pr_entry_control_get,
    .execute = pr_entry_execute,
    .callback = pr_entry_call_back,
    .pre_terminate = pr_entry_pre_terminate,
    .process_name = pr_entry_process_string,
    .build_time = kBuildTime,
};

}  // namespace

KI_API KtStatus KiEntryPtStor(KtNat32 query, _data *answer) { return ki::answer_entry(kInfo, query, answer); }
