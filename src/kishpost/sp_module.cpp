// Module 68, "kishpost": its entry and lifecycle, the module context and the copies
// worker threads get, the controls, processes and call-backs, the post-process list
// and the services every post-process shader uses.

#include <atomic>
#include <cstring>

#include "ki_module.hpp"
#include "ki_progress.h"
#include "ki_stub.hpp"
#include "kimemman.h"
#include "kiscrbuf.h"
#include "kishaddb.h"
#include "kishader.h"
#include "sp_internal.h"
#include "sp_flare.h"
#include "sp_lights.h"

namespace sp {
namespace {

// The module's state lives in one heap-allocated context, which initialise builds and registers
// with the kernel and terminate takes down. The code after that reaches it through context(),
// which on a worker thread gives the copy made by context_copy. Registration has to come before
// update and the sub-engines' start, because update looks the context up instead of being handed
// it. Controls, the post-process list, the execution status and the interrupt check are then reads
// and writes of context fields. The kernel gets at the lifecycle, control and process functions
// through the table kInfo.
constexpr KtNat32 kInterruptQueryId = 0x1A001Au;
constexpr const char *kNullShader = "KI_NULL_SHADER";

// Non-null means started. initialise tests it to make a second start a no-op, and terminate swaps
// it for null so that one caller gets the pointer to free.
std::atomic<SpContext *> g_master{nullptr};

// Zeroing comes first, so handles that were not created yet are null when release_master tests
// them.
void defaults(SpContext *c) {
  std::memset(c, 0, sizeof *c);
  c->flare_constant = 1000.0f;
  c->light_mask = 1;
  c->render_process = c->postprocess_process = KI_PROCESS_POSTPROCESS_NONE;
  c->batch_mode = 1;
  c->field_order = 0x440002u;
  c->field_mode = 0x440003u;
  // Both pointers lead into the master itself. context_copy copies them as they are, so a worker's
  // copy still refers to the master and its word.
  c->master = c;
  c->write_back = &c->write_back_word;
}

/* ---- contexts ------------------------------------------------------------------------------------ */

// A worker's copy: every field of its parent, the locks, flag word and list shared by
// handle. While a shader runs the copy binds the worker's own globals (the shading
// core's copy, made before this one) against the worker's own view of the screen
// buffer and gets a random generator of its own.
KtStatus context_copy(void *parent, void **entry) {
  *entry = nullptr;
  auto *p = static_cast<SpContext *>(parent);
  auto *c = static_cast<SpContext *>(KiAllocate(sizeof(SpContext)));
  if (!c) return kNoMemory;
  std::memcpy(c, p, sizeof *c);
  c->copy = 1;
  // These pointers belong to the parent, so the copy starts without them instead of holding a
  // second reference to the same view and buffers.
  c->bo_view = nullptr;
  c->bi_address = c->bo_address = nullptr;
  c->light_pixels = nullptr;
  c->stubs_registered = 0;
  *entry = c;
  // With no shader current, the copy keeps the parent's generator pointer as a borrowed one.
  // context_delete tests current before destroying the generator for this reason.
  if (!c->current) return 0;
  c->random = p->random ? KiRandomGeneratorCopy(p->random) : nullptr;
  return ks_sp_exec_init_shader_globals(KiScreenBufferGet(), c);
}

// Undoes what context_copy made. The master has copy 0 and is left alone here, since
// release_master frees it together with the locks that copies merely share.
KtStatus context_delete(void *context) {
  auto *c = static_cast<SpContext *>(context);
  if (!c || !c->copy) return 0;
  if (c->current) ks_sp_exec_term_shader_globals(c);
  if (c->current && c->random) KiRandomGeneratorDestroy(c->random);
  return KiDeallocate(c);
}

// Nothing is carried over, so a field changed in the master after a copy was made does not reach
// that copy this way.
KtStatus context_update(void *) { return 0; }

// Also takes a half-built context: the generator and the locks are destroyed only if they were
// created. The context block goes last because the handles are read from it.
void release_master(SpContext *c) {
  if (c->random) KiRandomGeneratorDestroy(c->random);
  if (c->stencil_lock) KiThreadLockDestroy(c->stencil_lock);
  if (c->global_lock) KiThreadLockDestroy(c->global_lock);
  ks_sp_pixbuf_destroy(static_cast<PixelBuffer *>(c->light_pixels));
  KiDeallocate(c);
}

/* ---- lifecycle ----------------------------------------------------------------------------------- */

KtStatus update(void);
KtStatus terminate(void);

KtStatus initialise(void) {
  if (g_master.load(std::memory_order_acquire)) return 0;
  auto *c = static_cast<SpContext *>(KiAllocate(sizeof(SpContext)));
  if (!c) return kNoMemory;
  defaults(c);
  KtStatus s = 0;
  c->random = KiRandomGeneratorCreate();
  c->stencil_lock = KiThreadLockCreate();
  c->global_lock = KiThreadLockCreate();
  // The start needs the generator and the stencil lock; the global lock is named when
  // it could be made.
  if (!c->random || !c->stencil_lock) {
    // Nothing is registered or published at this point, so freeing the context is enough;
    // terminate would find g_master null and do nothing.
    release_master(c);
    return KI_STATUS_FAIL;
  }
  KiThreadLockNameSet(c->stencil_lock, "stencil_lock");
  if (c->global_lock) KiThreadLockNameSet(c->global_lock, "global_lock");
  s = KiContextRegister(kModule, c, context_copy, context_delete, context_update);
  if (s != 0) {
    release_master(c);
    return s;
  }
  // Published before the remaining steps, because terminate finds the context through g_master and
  // must be able to undo a failure in one of them.
  g_master.store(c, std::memory_order_release);
  s |= update();
  c->list = nullptr;
  s |= ks_sp_cam_init();
  // The lens-flare engine and its presets, when the shader is there.
  if (KsShaderExists(KI_SHADER_CLASS_POSTPROCESS, "lens flares")) {
    s |= ks_sp_flare_init(c);
    s |= ks_sp_cman_init();
  }
  // Results are gathered with OR, so later steps run even after one has failed, and KI_FAILED
  // judges the sum. A nonzero status that is not a failure leaves the module started and is still
  // returned.
  s |= ks_sp_ren_init();
  // A start that failed part of the way gives back all it made: the kernel starts the
  // module again, and a master left behind would answer that start with nothing built.
  if (KI_FAILED(s)) terminate();
  return s;
}

// Stops the parts in the reverse of their starting order, then unregisters the context before
// freeing it, so that the kernel no longer holds it when the memory goes. A call without a start
// returns 0.
KtStatus terminate(void) {
  SpContext *c = g_master.exchange(nullptr, std::memory_order_acq_rel);
  if (!c) return 0;
  ks_sp_ren_term();
  ks_sp_cman_term();
  ks_sp_flare_term(c);
  ks_sp_cam_term();
  c->list = nullptr;
  KiContextUnregister(kModule);
  release_master(c);
  // The registry outlives the context. Without the reset, the next start would meet a registry
  // that still counts its stubs as registered.
  stubs_reset();
  return 0;
}

// Fetches the kernel's interrupt query and status word afresh, at the start and whenever the
// kernel calls for an update. If the word cannot be had the pointer becomes null, which its users
// take as no status.
KtStatus update(void) {
  SpContext *c = context();
  if (!c) return 0;
  c->interrupt_query = ki::callback<InterruptQuery>(kInterruptQueryId);
  _data word = ki::data_none();
  c->status_word = KiControlGet(KI_CTL_STATUS_WORD, &word) == 0 ? static_cast<KtStatus *>(word.value.ptr) : nullptr;
  return ks_sp_register_vm_stubs(c);
}

KtStatus execute(KtNat32 id) {
  switch (id) {
    case KI_PROCESS_POSTPROCESS_NONE: return 0;
    case KI_PROCESS_POSTPROCESS_PREVIEW:
    case KI_PROCESS_POSTPROCESS_FULL: return ks_sp_exec_postprocess(id);
    case KI_PROCESS_POSTPROCESS_LIGHTS: return ks_sp_light_render();
    case KI_PROCESS_POSTPROCESS_RENDER: return ks_sp_exec_ren_and_post();
    case KI_PROCESS_POSTPROCESS_FIELD: return ks_sp_exec_field();
    case KI_PROCESS_POSTPROCESS_FEATURE_FOLLOWING: return ks_sp_exec_ren_ffaa();
    default: return kBad;
  }
}

constexpr const char *kProcessNames[] = {"None",  "Preview", "Full",  "Lights", "Render & Postprocess",
                                         "Field", "Feature Following", "Shader Execute"};

// The index counts from 1: 1 gives "None", 8 gives "Shader Execute", and 0 or 9 gives null.
const char *process_name(KtNat32 index) {
  return index >= 1 && index <= sizeof kProcessNames / sizeof kProcessNames[0] ? kProcessNames[index - 1] : nullptr;
}

/* ---- controls ------------------------------------------------------------------------------------- */

// The field of a control and the type its get reports.
void *control_field(SpContext *c, KtNat32 id, KtType *type) {
  // The type also fixes the width of the access: control_get and control_set treat KI_TYPE_POINTER
  // fields as void * and the others as KtNat32. A field of another size needs its own path, as the
  // flare constant has. An unknown id gives null, which both turn into kBad.
  switch (id) {
    case KI_CONTROL_POSTPROCESS_RENDER_PROCESS: *type = KI_TYPE_ENUM; return &c->render_process;
    case KI_CONTROL_POSTPROCESS_PROCESS: *type = KI_TYPE_ENUM; return &c->postprocess_process;
    case KI_CONTROL_POSTPROCESS_FIELD_VIEW_1: *type = KI_TYPE_POINTER; return &c->field_view[0];
    case KI_CONTROL_POSTPROCESS_FIELD_VIEW_2: *type = KI_TYPE_POINTER; return &c->field_view[1];
    case KI_CONTROL_POSTPROCESS_FIELD_BUFFER_1: *type = KI_TYPE_POINTER; return &c->field_buffer[0];
    case KI_CONTROL_POSTPROCESS_FIELD_BUFFER_2: *type = KI_TYPE_POINTER; return &c->field_buffer[1];
    case KI_CONTROL_POSTPROCESS_FIELD_ORDER: *type = KI_TYPE_ENUM; return &c->field_order;
    case KI_CONTROL_POSTPROCESS_FIELD_FILTER: *type = KI_TYPE_POINTER; return &c->field_filter;
    case KI_CONTROL_POSTPROCESS_BATCH_MODE: *type = KI_TYPE_BOOLEAN; return &c->batch_mode;
    case KI_CONTROL_POSTPROCESS_LIGHT_MASK: *type = KI_TYPE_BITFIELD; return &c->light_mask;
    case KI_CONTROL_POSTPROCESS_FIELD_MODE: *type = KI_TYPE_ENUM; return &c->field_mode;
    default: return nullptr;
  }
}

KtStatus control_set(KtNat32 id, _data *value) {
  SpContext *c = context();
  if (id == KI_CONTROL_POSTPROCESS_FLARE_CONSTANT) return value ? ks_sp_light_set_flare_const(value->value.flt) : kBad;
  KtType type = KI_TYPE_NULL;
  void *field = c ? control_field(c, id, &type) : nullptr;
  if (!field || !value) return kBad;
  if (type == KI_TYPE_POINTER) *static_cast<void **>(field) = value->value.ptr;
  else *static_cast<KtNat32 *>(field) = value->value.nat32;
  return 0;
}

KtStatus control_get(KtNat32 id, _data *value) {
  SpContext *c = context();
  if (id == KI_CONTROL_POSTPROCESS_FLARE_CONSTANT) {
    KtFloat k = 0;
    const KtStatus s = ks_sp_light_get_flare_const(&k);
    // A failed read is reported ahead of a missing destination.
    if (s || !value) return s ? s : kBad;
    return ki::answer(value, ki::data_float(k));
  }
  KtType type = KI_TYPE_NULL;
  void *field = c ? control_field(c, id, &type) : nullptr;
  if (!field || !value) return kBad;
  _data d = ki::data_none();
  d.type = type;
  if (type == KI_TYPE_POINTER) d.value.ptr = *static_cast<void **>(field);
  else d.value.nat32 = *static_cast<KtNat32 *>(field);
  return ki::answer(value, d);
}

/* ---- call-backs ------------------------------------------------------------------------------------ */

KtStatus callback(KtNat32 operation, KtNat32 id, KtFunc *function) {
  // Operation 0 asks for a function's address. Other operations and unknown ids give kBad and
  // leave *function as it was.
  if (operation != 0 || !function) return kBad;
  switch (id) {
    case KI_CB_POSTPROCESS_LIST_SET: *function = ki::as_func(KiPostprocessListSet); return 0;
    case KI_CB_POSTPROCESS_LIST_GET: *function = ki::as_func(KiPostprocessListGet); return 0;
    default: return kBad;
  }
}

// Designated initialisers must keep the order in which ki::ModuleInfo declares its members.
constexpr ki::ModuleInfo kInfo = {
    .number = kModule,
    .name = "kishpost",
    .banner = "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4",
    .version = 0x07074303u,
    .initialise = initialise,
    .terminate = terminate,
    .update = update,
    .control_set = control_set,
    .control_get = control_get,
    .execute = execute,
    .callback = callback,
    .process_name = process_name,
    .build_time = 0x47162F74u,
};

/* ---- native stubs ---------------------------------------------------------------------------------- */

const ki::StubEntry kStubs[] = {
    {"KiEntryPostprocess", ki::native_status_stub<KiEntryPostprocess>},
    {"KiPostprocessListGet", ki::native_stub<KiPostprocessListGet>},
    {"KiPostprocessListSet", ki::native_status_stub<KiPostprocessListSet>},
};
ki::StubRegistry g_stubs;

}  // namespace

// The result can be null, so the callers in this file test it before use.
SpContext *context() { return static_cast<SpContext *>(KiContext(kModule)); }

KtStatus status_word() {
  SpContext *c = context();
  return c && c->status_word ? __atomic_load_n(c->status_word, __ATOMIC_ACQUIRE) : 0;
}

// Clears the whole word, including the interrupted bit that ks_sp_check_interrupt sets.
void status_word_clear() {
  SpContext *c = context();
  if (c && c->status_word) __atomic_store_n(c->status_word, 0u, __ATOMIC_RELEASE);
}

KtStatus progress(KtNat32 index, KtNat32 event, const _data &value) {
  _data v = value;
  return KiProgress(progress_code(index, event), &v);
}

// The flag is taken from the registry and not from the status, so a registration that did not take
// place is tried again at the next update.
KtStatus ks_sp_register_vm_stubs(SpContext *c) {
  if (!c || c->stubs_registered) return 0;
  const KtStatus s = g_stubs.register_once(kStubs);
  if (g_stubs.registered()) c->stubs_registered = 1;
  return s;
}

void stubs_reset() { g_stubs.reset(); }

}  // namespace sp

using namespace sp;

KI_API KtStatus KiEntryPostprocess(KtNat32 query, _data *answer) {
  return ki::answer_entry(kInfo, query, answer);
}

// The handle is the last node of a ring, so its next is the first: for A, B, C the list is C, and
// the walk checks A, B, C and stops. The list is stored after the whole walk, so a rejected one
// leaves the old list in place. The nodes are not copied and must outlive their use here. Null
// clears the list.
KI_API KtStatus KiPostprocessListSet(void *list) {
  SpContext *c = context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  if (list) {
    auto *last = static_cast<KtShaderReference>(list);
    KtShaderReference node = last->next;
    for (;;) {
      auto *shader = static_cast<KtShader *>(node ? node->datum : nullptr);
      if (!shader) return ki::diagnostic(kBad, KI_DIAG_POSTPROCESS_LIST_SHADER, kModule, kNullShader);
      KtNat32 class_id = 0;
      const char *name = nullptr;
      if (KiShaderEnquire(shader, &class_id, &name, nullptr, nullptr) != 0)
        return ki::diagnostic(kBad, KI_DIAG_POSTPROCESS_ENQUIRE, kModule);
      if (class_id != KI_SHADER_CLASS_POSTPROCESS)
        return ki::diagnostic(kBad, KI_DIAG_POSTPROCESS_LIST_SHADER, kModule, name ? name : "");
      // Tested after the checks, so the last node's shader is examined too; a single node pointing
      // to itself is checked once.
      if (node == last) break;
      node = node->next;
    }
  }
  c->list = list;
  return 0;
}

KI_API void *KiPostprocessListGet(void) {
  SpContext *c = context();
  return c ? c->list : nullptr;
}

/* ---- services of the post-process shaders ------------------------------------------------------------ */

KtStatus ks_sp_check_interrupt(void) {
  SpContext *c = context();
  if (!c || !c->interrupt_query) return 0;
  // A driver without the query answers a failure (not available): no interrupt.
  const KtNat32 answer = c->interrupt_query();
  if (answer == 0 || (answer & KI_STATUS_FAIL)) return 0;
  // An atomic OR keeps bits that other threads set meanwhile. Worker copies hold the same pointer,
  // so the interrupt shows in status_word() on their threads as well.
  if (c->status_word) __atomic_fetch_or(c->status_word, KI_STATUS_INTERRUPTED, __ATOMIC_ACQ_REL);
  return kInterrupted;
}

KtStatus ks_sp_progress(KtDouble percentage) {
  SpContext *c = context();
  return c ? progress(c->process_index, KI_POSTPROCESS_EVENT_PERCENT, ki::data_double(percentage)) : 0;
}

// Replaces the earlier status instead of adding to it, and does so in the calling thread's
// context.
void ks_sp_set_exec_status(KtStatus status) {
  if (SpContext *c = context()) c->exec_status = status;
}

KtStatus ks_sp_get_exec_status(void) {
  SpContext *c = context();
  return c ? c->exec_status : 0;
}

KtBoolean ks_sp_is_batch_mode(void) {
  SpContext *c = context();
  return c ? c->batch_mode : 0;
}

// Switches the screen buffer's no-output control, not the context's batch_mode. The previous value
// goes to old before d is reused, so the caller can restore it; it is 0 if the read failed.
KtStatus ks_sp_switch_batch_mode(KtBoolean value, KtBoolean *old) {
  _data d = ki::data_none();
  KtStatus s = KiControlGet(KI_CONTROL_SCREEN_BUFFER_NO_OUTPUT, &d);
  if (old) *old = s == 0 ? d.value.boolean : 0;
  d = ki::data_bool(value);
  return s | KiControlSet(KI_CONTROL_SCREEN_BUFFER_NO_OUTPUT, &d);
}
