// Module 163, "kiirad": its entry, the per-thread context and its copies, the
// call-back table, the cache-initialising flag, the bytecode stubs and the progress
// functions.

#include <atomic>
#include <cstring>
#include <new>

#include "ic_internal.h"
#include "ki_module.hpp"
#include "ki_progress.h"
#include "ki_stub.hpp"
#include "ki_support.hpp"
#include "kimemman.h"

namespace ic {
namespace {

constexpr KtNat32 kCbDriverInterrupt = 0x1A001Au;
constexpr KtInt32 kSeed = 0x12345678;
constexpr KtNat32 kVertexBufferSize = 256;

// The master context (the module's record); copies go with their threads.
std::atomic<Context *> g_master{nullptr};
// Filled through register_once on entry_update and emptied in entry_terminate, so repeated updates
// go through the same registry.
ki::StubRegistry g_stubs;

// Refreshes what the context reads from other modules.
KtStatus update_vars(Context *c) {
  if (!c) return kBadArg;
  c->interrupt_check = KiCallBackGet(kCbDriverInterrupt);
  _data d = ki::data_none();
  // When the control gives no answer the pointer is null, and tell_failure then drops what it is
  // told instead of writing through it.
  c->status_word = KiControlGet(KI_CTL_STATUS_WORD, &d) == 0 ? static_cast<KtStatus *>(d.value.ptr) : nullptr;
  return 0;
}

// Makes the per-thread parts of a context: an empty neighbour list and analysis, and
// a vertex buffer without last contents. The generator is the caller's business.
KtStatus make_own_parts(Context *c) {
  // The old pointers are overwritten, not freed: in a copy they still belong to the parent, and in
  // a new master they are zero.
  c->neighbours = KcNeighbours::Create();
  c->analysis = KcMaterialAnalysis::Create();
  c->last_contents = nullptr;
  c->normal_offset = -1;
  c->last_material = nullptr;
  c->last_diffuse = 0;
  c->vertex_buffer = KiAllocate(kVertexBufferSize);
  c->vertex_buffer_size = c->vertex_buffer ? kVertexBufferSize : 0;
  // The parts that could be made stay in the context on failure, so the caller must still run
  // free_own_parts.
  return c->neighbours && c->analysis && c->vertex_buffer ? 0 : kNoMemory;
}

// Frees only what belongs to one thread. The free lists and the lock are shared by every copy, so
// term_vars alone destroys them.
void free_own_parts(Context *c) {
  KcNeighbours::Destroy(c->neighbours);
  KcMaterialAnalysis::Destroy(c->analysis);
  if (c->random) KiRandomGeneratorDestroy(c->random);
  if (c->vertex_buffer) KiDeallocate(c->vertex_buffer);
  c->neighbours = nullptr;
  c->analysis = nullptr;
  c->random = nullptr;
  c->vertex_buffer = nullptr;
  c->vertex_buffer_size = 0;
}

// Builds a thread's context from the parent's record. Shared pointers and plain values are
// inherited by the memcpy, then make_own_parts and the generator step replace whatever must not be
// shared.
KtStatus contx_copy(void *master, void **entry) {
  if (!entry) return kBadArg;
  *entry = nullptr;
  auto *parent = static_cast<Context *>(master);
  if (!parent) return 0;
  auto *c = static_cast<Context *>(KiAllocate(sizeof(Context)));
  if (!c) return kNoMemory;
  std::memcpy(c, parent, sizeof *c);
  KtStatus s = make_own_parts(c);
  // The copy's generator continues from the parent's next number, so that threads
  // started together do not draw the same rays.
  c->random = parent->random ? KiRandomGeneratorCopy(parent->random) : nullptr;
  if (!c->random) {
    s |= kNoMemory;
  } else {
    // Drawing also advances the parent, so the next thread copied from it gets a different seed.
    const KtFloat next = static_cast<KtFloat>(KiRandomGeneratorDouble(parent->random));
    KtInt32 seed;
    // The float's bit pattern serves as the integer seed, since a value conversion would turn
    // nearly every fraction into 0. A draw of 0.5 gives the seed 0x3F000000.
    std::memcpy(&seed, &next, sizeof seed);
    s |= KiRandomGeneratorInitialise(seed, c->random);
  }
  update_vars(c);
  // By now c->random is the copy's own generator or null, never the parent's, so freeing the parts
  // here cannot take the parent's generator away. The entry stays null.
  if (s & kNoMemory) {
    free_own_parts(c);
    KiDeallocate(c);
    return kNoMemory;
  }
  *entry = c;
  return s;
}

KtStatus contx_delete(void *context) {
  auto *c = static_cast<Context *>(context);
  // The master record is left to term_vars, which also owns the shared lists and the lock.
  if (!c || c == g_master.load(std::memory_order_acquire)) return 0;
  free_own_parts(c);
  return KiDeallocate(c);
}

// Copies are not refreshed here; entry_update does it for the master and for the calling thread's
// own copy.
KtStatus contx_update(void *) { return 0; }

KtStatus term_vars() {
  // Taking the pointer out first makes context() and free_list() answer null from here on, and
  // lets a second call return 0 without freeing twice.
  Context *c = g_master.exchange(nullptr, std::memory_order_acq_rel);
  if (!c) return 0;
  KtStatus s = 0;
  // The store's voxels and the samples go back to their lists with the lists.
  for (KtFreeList *l : {&c->voxels, &c->samples, &c->bump_samples})
    if (*l) {
      s |= KiFreeListDestroy(*l);
      *l = nullptr;
    }
  // The lists and the lock are tested because init_vars also calls this function on a record that
  // was only partly built.
  if (c->lock) s |= KiThreadLockDestroy(c->lock);
  free_own_parts(c);
  s |= KiDeallocate(c);
  return s | KiContextUnregister(kModule);
}

KtStatus init_vars() {
  // A second initialisation keeps the existing record and reports success.
  if (g_master.load(std::memory_order_acquire)) return 0;
  auto *c = static_cast<Context *>(KiAllocate(sizeof(Context)));
  if (!c) return kNoMemory;
  // Zeroing lets term_vars tell which parts were made, and gives the fields not set below, such as
  // cache_initialising, a defined start.
  std::memset(static_cast<void *>(c), 0, sizeof *c);
  KtStatus s = 0;
  c->voxels = KiFreeListCreate(KI_FREELIST_IC_VOXEL, sizeof(KcSphereVoxel));
  c->samples = KiFreeListCreate(KI_FREELIST_IC_SAMPLE, sizeof(KcIrradianceSample));
  c->bump_samples = KiFreeListCreate(KI_FREELIST_IC_BUMP_SAMPLE, sizeof(KcIrradianceBumpMapSample));
  c->lock = KiThreadLockCreate();
  if (!c->voxels || !c->samples || !c->bump_samples || !c->lock) s |= kNoMemory;
  s |= make_own_parts(c);
  c->random = KiRandomGeneratorCreate();
  if (!c->random) s |= kNoMemory;
  // Published before the status is examined because term_vars finds the record to free through
  // g_master.
  g_master.store(c, std::memory_order_release);
  if (s) {
    term_vars();
    return s;
  }
  // A fixed seed gives the master the same sequence after every start; the copies draw their own
  // seeds from it.
  const KtStatus seeded = KiRandomGeneratorInitialise(kSeed, c->random);
  const KtStatus registered = KiContextRegister(kModule, c, contx_copy, contx_delete, contx_update);
  if (seeded == 0 && registered == 0) return update_vars(c);
  return seeded | registered;
}

/* ---- entry functions ----------------------------------------------------------------------------------------------- */

KtStatus ks_ic_init_interrupts() { return 0; }
KtStatus ks_ic_term_interrupts() { return 0; }

KtStatus entry_initialise(void) {
  KtStatus s = init_vars();
  if (s == 0) s |= ks_ic_init_interrupts();
  // The interface and post-process shaders the module defines, in their start-up
  // order; their registrations do not count.
  kss_final_gather_interface();
  kss_debug_final_gather_postproc();
  kss_show_irradiance_cache_postp();
  kss_final_gather_controller_int();
  kss_final_gathering_interface();
  kss_view_dependent_ic_initialis();
  kss_final_gather_specular_inter();
  return s;
}

KtStatus entry_update(void) {
  Context *c = g_master.load(std::memory_order_acquire);
  KtStatus s = c ? update_vars(c) : 0;
  // A thread with its own copy holds the words taken when it was copied, so that copy needs the
  // same refresh as the master. On the master's thread the pointers are equal and the second pass
  // is skipped.
  if (Context *own = context(); own && own != c) update_vars(own);
  return s | ks_ic_register_all_vm_stubs();
}

KtStatus entry_terminate(void) {
  g_stubs.reset();
  return ks_ic_term_interrupts() | term_vars();
}

KtStatus entry_pre_terminate(void) { return 0; }

// The module has no controls: a get answers 0 without a value, a set refuses.
KtStatus control_get(KtNat32, _data *) { return 0; }
KtStatus control_set(KtNat32, _data *) { return kBadArg; }
KtStatus execute(KtNat32) { return kCondBad; }

// The final-gather object's call-backs; only gets are answered.
KtStatus call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  // Stays null for an unknown id, which is how the test after the switch recognises one.
  KtFunc f = nullptr;
  switch (id) {
    case KI_CB_IC_FG_INITIALISE_FROM_INTERFACE: f = ki::as_func(KsICFGObjectInitialiseFromInterface); break;
    case KI_CB_IC_FG_IMAGE_BEGIN: f = ki::as_func(KsICFGObjectImageBegin); break;
    case KI_CB_IC_FG_IMAGE_END: f = ki::as_func(KsICFGObjectImageEnd); break;
    case KI_CB_IC_FG_RESET_CACHE: f = ki::as_func(KsICFGObjectResetCache); break;
    case KI_CB_IC_FG_INITIALISE_CACHE: f = ki::as_func(KsICFGObjectInitialiseCache); break;
    case KI_CB_IC_FG_INITIALISE_SHOW_CACHE: f = ki::as_func(KsICFGObjectInitialiseShowCache); break;
    case KI_CB_IC_FG_HAS_CACHE: f = ki::as_func(KsICFGObjectHasCache); break;
    default: break;
  }
  // A set is refused and leaves the caller's word untouched; a get of an unknown id clears it, so
  // no stale function pointer is left there.
  if (operation == KI_CALLBACK_SET || !f) {
    if (word && operation != KI_CALLBACK_SET) *word = nullptr;
    return kCondBad;
  }
  if (word) *word = f;
  return 0;
}

const char *process_string(KtNat32 process) { return process == 1 ? "IC - View dependent initialisation" : nullptr; }

// The flag's stub answers {KtInt32, flag} and the flag itself.
KtStatus stub_cache_initialising(_data *, KtNat32, _data *result) {
  const KtInt32 flag = KsICFGCacheInitialising();
  if (result) ki::answer(result, ki::data_int32(flag));
  return static_cast<KtStatus>(flag);
}

// The entry stub alone, for ks_ic_register_vm_stubs; the fuller table below goes through g_stubs.
const ki::StubEntry kEntryStub[] = {{"KiEntryIrad", ki::native_status_stub<KiEntryIrad>}};
const ki::StubEntry kAllStubs[] = {{"KiEntryIrad", ki::native_status_stub<KiEntryIrad>},
                                   {"KsICFGCacheInitialising", stub_cache_initialising}};

constexpr ki::ModuleInfo kInfo = {
    .number = kModule,
    .name = "kiirad",
    .banner = "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4",
    .version = 0x07074303u,
    .initialise = entry_initialise,
    .terminate = entry_terminate,
    .update = entry_update,
    .control_set = control_set,
    .control_get = control_get,
    .execute = execute,
    .callback = call_back,
    .pre_terminate = entry_pre_terminate,
    .process_name = process_string,
    .build_time = 0x47162ECDu,
    .build_machine = nullptr,
};

}  // namespace

// The master is tested first so that the kernel is not asked for a context while the module is
// down.
Context *context() {
  if (!g_master.load(std::memory_order_acquire)) return nullptr;
  return static_cast<Context *>(KiContext(kModule));
}

KtFreeList free_list(KtNat32 id) {
  // Reading the master is enough, as every copy carries the same list pointers.
  Context *c = g_master.load(std::memory_order_acquire);
  if (!c) return nullptr;
  switch (id) {
    case KI_FREELIST_IC_VOXEL: return c->voxels;
    case KI_FREELIST_IC_SAMPLE: return c->samples;
    case KI_FREELIST_IC_BUMP_SAMPLE: return c->bump_samples;
    default: return nullptr;
  }
}

// The debug hooks: the module keeps no debug state of its own to set up, check or print.
KtStatus ks_ic_init_debug() { return 0; }
KtStatus ks_ic_term_debug() { return 0; }
void ks_ic_debug_example_check() {}
void ks_ic_debug_print_out() {}

}  // namespace ic

using namespace ic;

KI_API KtStatus KiEntryIrad(KtNat32 query, _data *answer) { return ki::answer_entry(kInfo, query, answer); }

// Reads the calling thread's context. The flag is copied by value when a thread's context is made,
// so a later change in one context does not show in another.
KI_API KtInt32 KsICFGCacheInitialising(void) {
  Context *c = context();
  return c ? c->cache_initialising : 0;
}

KI_INNER KtStatus ks_ic_register_vm_stubs(void) {
  auto reg = ki::callback<KtRegisterStubFunc>(KI_CB_VM_REGISTER_STUB);
  return reg ? ki::register_stubs(reg, kEntryStub) : 0;
}

KI_INNER KtStatus ks_ic_register_all_vm_stubs(void) { return g_stubs.register_once(kAllStubs); }

/* ---- progress ------------------------------------------------------------------------------------------------------ */

namespace {
// The kind takes the low 8 bits and the process the bits above: process 1 with kind 2 gives 0x102.
KtNat32 progress_id(const KtICProgress *t, KtNat32 kind) { return (t->process << 8) | kind; }
KtStatus report(const KtICProgress *t, KtNat32 kind, _data value) { return KiProgress(progress_id(t, kind), &value); }
}  // namespace

// The caller must have filled in the base and offset fields, which are only read here. With scale
// 10, base 8 and offset 3 the interval is 80 and the counter starts at 30, so the first check
// comes after 50 units.
KI_INNER KtStatus ks_ic_pint_process_begin(KtICProgress *t, KtNat32 process, KtNat32 scale, KtNat32 expected) {
  if (!t) return kBadArg;
  t->process = process;
  t->done = 0;
  t->expected = expected;
  t->interrupt_interval = scale * t->interrupt_base;
  t->interrupt_count = scale * t->interrupt_offset;  // the first check comes after base - offset
  t->progress_interval = scale * t->progress_base;
  t->progress_count = scale * t->progress_offset;
  return report(t, KI_PROGRESS_IC_BEGIN, ki::data_none()) | report(t, KI_PROGRESS_IC_VALUE, ki::data_double(0.0));
}

// Hands the caller's status back unchanged unless an interrupt check or a progress report falls
// due in this call.
KI_INNER KtStatus ks_ic_pint_notify(KtICProgress *t, KtNat32 count, KtStatus status) {
  if (!t) return kBadArg;
  t->done += count;
  t->interrupt_count += count;
  t->progress_count += count;
  if (t->interrupt_count >= t->interrupt_interval) {
    status = 0;
    if (t->interrupt_check && t->interrupt_check()) {
      // The bit is added with an atomic OR because other threads may write the same word, and so
      // the interruption remains visible beyond this return value.
      if (t->status_word) __atomic_fetch_or(t->status_word, KI_STATUS_INTERRUPTED, __ATOMIC_RELAXED);
      status = KI_STATUS_INTERRUPTED;
    }
    // Counting restarts at zero and the excess is dropped: with an interval of 80, a count of 95
    // leaves 0, not 15.
    t->interrupt_count = 0;
  }
  if (t->progress_count >= t->progress_interval) {
    // Nothing expected counts as complete, which also avoids a division by zero. Otherwise 30 done
    // of 120 gives 25.0; the multiplication is in double, so large counts do not overflow.
    const double percent = t->expected ? static_cast<double>(t->done) * 100.0 / t->expected : 100.0;
    status = report(t, KI_PROGRESS_IC_VALUE, ki::data_double(percent));
    t->progress_count = 0;
  }
  return status;
}

KI_INNER KtStatus ks_ic_pint_process_end(KtICProgress *t) {
  if (!t) return kBadArg;
  // Sends 100 whatever was counted, so the display finishes even when fewer units were notified
  // than expected. This report's status is the one returned.
  const KtStatus s = report(t, KI_PROGRESS_IC_VALUE, ki::data_double(100.0));
  report(t, KI_PROGRESS_IC_END, ki::data_none());
  return s;
}
