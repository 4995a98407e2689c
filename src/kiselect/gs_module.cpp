// Module 16, "kiselect": its entry and call-back table, the process-wide state made
// at initialise and freed at terminate, and the native stubs of its public functions.

#include <atomic>
#include <new>

#include "gs_internal.h"
#include "ki_module.hpp"
#include "kidriver.h"
#include "kimemman.h"

namespace {

using namespace gs;

constexpr const char *kName = "kiselect";
constexpr const char *kBanner = "RAVD 7.77.1 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x07077301u;
constexpr KtNat32 kBuildTime = 0x47F0BDA5u;

// What every expansion of a ray cast holds: primitive polys and verts, polygon
// vrefs, next and plane, vertex world and normal.
constexpr KtNat32 kPickCodes[] = {KI_PRIM_PROPERTY_POLYS, KI_PRIM_PROPERTY_VERTS, KI_POLY_PROPERTY_VREFS,
                                  KI_POLY_PROPERTY_NEXT,  KI_POLY_PROPERTY_PLANE, KI_VERT_PROPERTY_WORLD,
                                  KI_VERT_PROPERTY_NORMAL};

// Null outside the span from initialise to terminate. It is stored with release and loaded with
// acquire, so a thread that sees the pointer also sees the contents and free list behind it.
std::atomic<State *> g_state{nullptr};

/* ---- the references' own fields, for shader programs ------------------------------------------- */

KtIntersection *reference_get_intersection(KtIntersectionReference *node) {
  // The datum is untyped and nothing checks the cast, so the node must hold an intersection
  // record.
  return node ? static_cast<KtIntersection *>(node->datum) : nullptr;
}
KtStatus reference_set_intersection(KtIntersectionReference *node, KtIntersection *record) {
  if (!node) return kBad;
  // Only the link changes: the record the node held before is not destroyed here.
  node->datum = record;
  return 0;
}
KtIntersectionReference *reference_get_next(KtIntersectionReference *node) { return node ? node->next : nullptr; }
KtStatus reference_set_next(KtIntersectionReference *node, KtIntersectionReference *next) {
  if (!node) return kBad;
  // This writes the bare link and does not close the ring again. Walks such as primitives_of run
  // until they come back to their first node, so a program that relinks nodes must leave a closed
  // ring.
  node->next = next;
  return 0;
}

// Each name is bound to a wrapper that fits the function's result: reference_set_next returns a
// status and takes native_status_stub, reference_get_next returns a pointer and takes native_stub.
// A new entry has to choose the same way.
const ki::StubEntry kStubs[] = {
    {"KiIntersectionPickRay", ki::native_status_stub<KiIntersectionPickRay>},
    {"KiIntersectionSetData", ki::native_status_stub<KiIntersectionSetData>},
    {"KiIntersectionGetData", ki::native_status_stub<KiIntersectionGetData>},
    {"KiIntersectionDestroy", ki::native_status_stub<KiIntersectionDestroy>},
    {"KiIntersectionCreate", ki::native_stub<KiIntersectionCreate>},
    {"KiIntersectionReferenceRemove", ki::native_stub<KiIntersectionReferenceRemove>},
    {"KiIntersectionReferenceDestroy", ki::native_status_stub<KiIntersectionReferenceDestroy>},
    {"KiIntersectionReferenceCreate", ki::native_stub<KiIntersectionReferenceCreate>},
    {"KiIntersectionReferenceAppend", ki::native_stub<KiIntersectionReferenceAppend>},
    {"KiPrimitivePick", ki::native_stub<KiPrimitivePick>},
    {"KiEntryGeometrySelection", ki::native_status_stub<KiEntryGeometrySelection>},
    {"KiIntersectionReferenceGetIntersection", ki::native_stub<reference_get_intersection>},
    {"KiIntersectionReferenceSetIntersection", ki::native_status_stub<reference_set_intersection>},
    {"KiIntersectionReferenceGetNext", ki::native_stub<reference_get_next>},
    {"KiIntersectionReferenceSetNext", ki::native_status_stub<reference_set_next>},
};

/* ---- call-backs ------------------------------------------------------------------------------------ */

KtFunc public_function(KtNat32 id) {
  using ki::as_func;
  // An id that is not listed gives null, which entry_call_back turns into kBad.
  switch (id) {
    case KI_CB_SELECT_INTERSECTION_PROCESS: return as_func(KiIntersectionProcess);
    case KI_CB_SELECT_INTERSECTION_PICK_RAY: return as_func(KiIntersectionPickRay);
    case KI_CB_SELECT_INTERSECTION_SET_DATA: return as_func(KiIntersectionSetData);
    case KI_CB_SELECT_INTERSECTION_GET_DATA: return as_func(KiIntersectionGetData);
    case KI_CB_SELECT_INTERSECTION_DESTROY: return as_func(KiIntersectionDestroy);
    case KI_CB_SELECT_INTERSECTION_CREATE: return as_func(KiIntersectionCreate);
    case KI_CB_SELECT_REFERENCE_REMOVE: return as_func(KiIntersectionReferenceRemove);
    case KI_CB_SELECT_REFERENCE_DESTROY: return as_func(KiIntersectionReferenceDestroy);
    case KI_CB_SELECT_REFERENCE_CREATE: return as_func(KiIntersectionReferenceCreate);
    case KI_CB_SELECT_REFERENCE_APPEND: return as_func(KiIntersectionReferenceAppend);
    case KI_CB_SELECT_PRIMITIVE_PICK: return as_func(KiPrimitivePick);
    default: return nullptr;
  }
}

// Only gets: the table cannot be replaced.
KtStatus entry_call_back(KtNat32 mode, KtNat32 id, KtFunc *function) {
  if (!function) return kBad;
  *function = nullptr;
  // The answer was nulled just above, so a refused mode leaves the caller with null and not with
  // an old pointer.
  if (mode != KI_CALLBACK_GET) return kBad;
  *function = public_function(id);
  return *function ? 0 : kBad;
}

/* ---- lifecycle ------------------------------------------------------------------------------------- */

void update_vars(State *s) {
  // Both values are cached in the state and looked up again at each update, so a change in the
  // driver's call-back is seen here only after the next update.
  s->interrupt = ki::callback<InterruptCheck>(KI_CALLBACK_DRIVER_CHECK_INTERRUPT);
  _data word = ki::data_none();
  // When the control fails the pointer stays null; clear_status and interrupted both test for
  // that.
  s->status_word = KiControlGet(KI_CTL_STATUS_WORD, &word) == 0 ? static_cast<KtNat32 *>(word.value.ptr) : nullptr;
}

// Also called for a state that initialise could not complete, hence the test of the free list. The
// state was built by placement new in a KiAllocate block, so its destructor has to be run by hand
// before the block is given back.
void free_state(State *s) {
  if (s->records) KiFreeListDestroy(s->records);
  s->~State();
  KiDeallocate(s);
}

KtStatus gs_entry_initialise(void) {
  // A second initialise without a terminate in between is refused, and the state in use is left as
  // it was.
  if (g_state.load(std::memory_order_acquire)) return kBad;
  void *block = KiAllocate(sizeof(State));
  if (!block) return kNoMemory;
  // The raw block needs real construction: the mutex and the stub registry have constructors that
  // zeroed or copied bytes would not replace.
  auto *s = new (block) State;
  KtStatus status = 0;
  s->pick_contents = KiContentsMatch(sizeof kPickCodes / sizeof kPickCodes[0], kPickCodes);
  // Both resources are tried before the status is judged. Or-ing is harmless because the codes are
  // equal: 0x20000006 | 0x20000006 is still 0x20000006.
  if (!s->pick_contents) status |= kNoMemory;
  s->records = KiFreeListCreate(KI_FREELIST_SELECT_INTERSECTION, sizeof(KtIntersection));
  if (!s->records) status |= kNoMemory;
  if (KI_FAILED(status)) {
    // The pointer has not been published yet, so no other thread can be using this state.
    free_state(s);
    return status;
  }
  update_vars(s);
  // Published last, once the contents, free list, interrupt check and status word are all in
  // place.
  g_state.store(s, std::memory_order_release);
  return status;
}

// Refreshes the cached driver values first, then returns the outcome of the stub registration, so
// a failed registration shows up as a failed update although the values are already new.
KtStatus gs_entry_update(void) {
  State *s = state();
  if (!s) return kBad;
  update_vars(s);
  return register_vm_stubs();
}

KtStatus gs_entry_terminate(void) {
  // The exchange takes the pointer out in one step, so of two terminate calls only one frees the
  // state and the other gets kBad. It does not wait for a pick in progress, whose lock lives in
  // the block freed next; picks must have returned before this is called.
  State *s = g_state.exchange(nullptr, std::memory_order_acq_rel);
  if (!s) return kBad;
  free_state(s);
  return 0;
}

// No controls, no purge, no execute.
constexpr ki::ModuleInfo kInfo = {
    .number = kModule,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = gs_entry_initialise,
    .terminate = gs_entry_terminate,
    .update = gs_entry_update,
    .callback = entry_call_back,
    .build_time = kBuildTime,
};

}  // namespace

// Null before initialise and after terminate, so callers test the result before they use it.
gs::State *gs::state() { return g_state.load(std::memory_order_acquire); }

// Once; a registration that failed is tried again at the next update. Without a
// bytecode machine nothing happens.
KtStatus gs::register_vm_stubs() {
  State *s = state();
  // The registry is part of the state, so a terminate followed by a new initialise starts with a
  // fresh one.
  return s ? s->stubs.register_once(kStubs) : kBad;
}

KI_API KtStatus KiEntryGeometrySelection(KtNat32 query, _data *answer) { return ki::answer_entry(kInfo, query, answer); }
