// Module 47, "kitree": its entry, the module record, the tree path control, the
// call-back table and native stubs, and the order of start, update and stop.

#include <cstring>
#include <new>

#include "kiksaio.h"
#include "ki_module.hpp"
#include "ki_stub.hpp"
#include "kimemman.h"
#include "tr_internal.h"

namespace tr {
namespace {

constexpr const char *kName = "kitree";
constexpr const char *kBanner = "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x0707030Au;

// Non-null exactly while the module record is published. The release store and acquire loads make
// sure a thread that sees the pointer also sees the constructed record behind it.
std::atomic<TrVars *> g_vars{nullptr};

/* ---- the tree path ------------------------------------------------------------------------------------------ */

KtStatus set_path(TrVars &v, const _data *value) {
  // A missing value or one that is not a string clears the path.
  const char *text = value && value->type == KI_TYPE_STRING ? value->value.string : nullptr;
  char *copy = nullptr;
  if (text) {
    const size_t n = std::strlen(text) + 1;
    copy = static_cast<char *>(KiAllocate(static_cast<KtNat32>(n)));
    if (copy) std::memcpy(copy, text, n);
  }
  // The old path is freed only after the copy is made, so a caller may pass the current path's own
  // string. When memory runs out the old path is still dropped, and the control reads as null.
  KiDeallocate(v.path);
  v.path = copy;
  return text && !copy ? kNoMemory : 0;
}

KtStatus control_set(KtNat32 id, _data *value) {
  TrVars *v = vars();
  // An id that is not this module's gets the same answer, 2, as a call while the module is down.
  if (!v || id != KI_CTL_TREE_PATH) return 2;
  const std::lock_guard hold(v->lock);
  return set_path(*v, value);
}

KtStatus control_get(KtNat32 id, _data *value) {
  TrVars *v = vars();
  if (!v || id != KI_CTL_TREE_PATH || !value) return 2;
  const std::lock_guard hold(v->lock);
  *value = ki::data_string(v->path);
  return 0;
}

/* ---- call-backs and stubs ---------------------------------------------------------------------------------- */

const KtFunc kFunctions[] = {ki::as_func(KiSimpleTreeGetTypes), ki::as_func(KiSimpleTreeAdd),
                             ki::as_func(KiPrimitiveCreateSimpleTree)};
constexpr KtNat32 kFunctionCount = sizeof kFunctions / sizeof kFunctions[0];
// The table is indexed by an id's distance from KI_CB_TREE_GET_TYPES, so its entries must follow
// the order of the ids. This checks only their number.
static_assert(kFunctionCount == KI_CB_TREE_CREATE - KI_CB_TREE_GET_TYPES + 1, "one entry per id");

// The ids are get-only: a set, or an id that is not the module's, is refused.
KtStatus entry_call_back(KtNat32 owner, KtNat32 id, KtFunc *word) {
  if (!word) return kUnanswered;
  const bool known = id >= KI_CB_TREE_GET_TYPES && id < KI_CB_TREE_GET_TYPES + kFunctionCount;
  if (owner != KI_CALLBACK_GET || !known) {
    // An unknown id clears the caller's word; a refused set of a known id leaves it as it was.
    if (!known) *word = nullptr;
    return kUnanswered;
  }
  *word = kFunctions[id - KI_CB_TREE_GET_TYPES];
  return 0;
}

const ki::StubEntry kStubs[] = {
    {"KiSimpleTreeGetTypes", ki::native_status_stub<KiSimpleTreeGetTypes>},
    {"KiSimpleTreeAdd", ki::native_status_stub<KiSimpleTreeAdd>},
    {"KiPrimitiveCreateSimpleTree", ki::native_stub<KiPrimitiveCreateSimpleTree>},
    {"KiEntryTree", ki::native_status_stub<KiEntryTree>},
};
ki::StubRegistry g_stubs;

// The archive functions while the archive module runs; forgotten when it stops.
void update_archive(TrVars &v) {
  // Paired by position with the kAr enumeration in tr_internal.h: an entry moved here but not
  // there would be called through the wrong function type.
  static constexpr KtNat32 kIds[kArchiveCalls] = {
      KI_CB_KSA_INTERPRETER_DECLARE,     KI_CB_KSA_INTERPRETER_DECLARE_ATTRIBUTE, KI_CB_KSA_DESTROY_UNKNOWN_DATA,
      KI_CB_KSA_WRITE_START_ELEMENT,     KI_CB_KSA_WRITE_END_ELEMENT,             KI_CB_KSA_READ_STACK_RETURN,
      KI_CB_KSA_READ_STACK_GET_DATA,     KI_CB_KSA_READ_STACK_SET_DATA,           KI_CB_KSA_READ_STACK_GET_SUB_ELEMENTS,
      KI_CB_KSA_READ_STACK_GET_ATTRIBUTE, KI_CB_KSA_READ_STACK_GET_ID,            KI_CB_KSA_READ_STACK_GET_PREV,
      KI_CB_KSA_INTERPRETER_WRITE,       KI_CB_KSA_MAP_TAG_TO_OBJECT,                KI_CB_KSA_ATTRIBUTE_ADD};
  const bool up = KiModuleIsInitialised(kArchiveModule, 0) == 0;
  // The first entry stands for the whole table: once it is filled, later updates fetch nothing.
  if (up && !v.archive[kArDeclare])
    for (int i = 0; i < kArchiveCalls; ++i) v.archive[i] = KiCallBackGet(kIds[i]);
  // With the entries null, the storing code finds no function and fails, and does not call into a
  // stopped module.
  if (!up)
    for (KtFunc &f : v.archive) f = nullptr;
}

/* ---- lifecycle ---------------------------------------------------------------------------------------------- */

KtStatus entry_update(void) {
  TrVars *v = vars();
  if (!v) return kUnanswered;
  const std::lock_guard hold(v->lock);
  // Comes first because declaring the element below needs the functions fetched here.
  update_archive(*v);
  KtStatus s = 0;
  if (!v->stubs_registered) {
    s |= g_stubs.register_once(kStubs);
    // Taken from the registry itself, so stubs that did not register are tried again at the next
    // update.
    v->stubs_registered = g_stubs.registered();
  }
  if (!v->declared && v->archive[kArDeclare]) {
    // Set before the attempt, so the element is declared at most once in the life of the record,
    // whatever the answer.
    v->declared = 1;
    s |= declare_element(*v);
  }
  return s;
}

KtStatus entry_terminate(void) {
  // The pointer is withdrawn before anything is taken down, so vars() already answers null during
  // the teardown and a second stop returns 0. The steps below therefore get the record as an
  // argument.
  TrVars *v = g_vars.exchange(nullptr, std::memory_order_acq_rel);
  if (!v) return 0;
  // Tree records point to their kind and its material, so the class goes while the kinds still
  // stand.
  class_terminate(*v);
  kinds_terminate(*v);
  g_stubs.reset();
  // The record was built by placement new in a block from KiAllocate, so it is destroyed by hand
  // and then freed.
  v->~TrVars();
  KiDeallocate(v);
  return 0;
}

KtStatus entry_initialise(void) {
  if (g_vars.load(std::memory_order_acquire)) return kUnanswered;
  void *block = KiAllocate(sizeof(TrVars));
  if (!block) return kShort;
  auto *v = new (block) TrVars{};
  // Published before the two steps below so that vars() works within them, and so that
  // entry_terminate can find the record if one of them fails.
  g_vars.store(v, std::memory_order_release);
  KtStatus s = kinds_initialise(*v);
  if (!KI_FAILED(s)) s = class_initialise(*v);
  if (KI_FAILED(s)) {
    // A start that fails part way is taken down, so that the next begins afresh.
    entry_terminate();
    return s;
  }
  // The shaders' own answers are not the module's: a library without them still
  // makes trees, which then show black.
  kss_treemask_colour();
  kss_treemasktrans_transparency();
  return 0;
}

constexpr ki::ModuleInfo kModuleInfo = {
    .number = kModule,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = entry_initialise,
    .terminate = entry_terminate,
    .update = entry_update,
    .control_set = control_set,
    .control_get = control_get,
    .execute = nullptr,
    .callback = entry_call_back,
};

}  // namespace

// Null before the start and after the stop, so callers test it before taking the lock.
TrVars *vars() { return g_vars.load(std::memory_order_acquire); }

}  // namespace tr

KI_API KtStatus KiEntryTree(KtNat32 query, _data *answer) { return ki::answer_entry(tr::kModuleInfo, query, answer); }
