// Module 114, "kiiir": its entry, the per-thread context and its copies, the control
// keys, the call-back table with its two hooks, the processes and the bytecode stubs.

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cstring>
#include <new>

#include "ir_cache.h"
#include "ir_regen.h"
#include "ir_layers.h"
#include "ir_store.h"
#include "ki_module.hpp"
#include "ki_stub.hpp"
#include "ki_support.hpp"
#include "kimemman.h"

namespace ir {
namespace {

// Ties the module to the kernel: kInfo gathers the start, stop, update, control, execute and
// call-back functions, and the entry point answers from it. The start builds one master context
// and registers it with the functions that make and free a thread's copy. From then on context()
// yields the calling thread's record, and controls, hooks and processes work on that one. A
// process call switches the worker threads off, then goes to a cache render or to regeneration of
// the context's current object. The stop takes the master pointer away first, so context() answers
// null for the rest of the teardown.
constexpr KtNat32 kCbDriverInterrupt = 0x1A001Au;
constexpr KtNat32 kControlWorkerThreads = 0x520001u;
constexpr KtStatus kUnknownKey = 0x20000012u;
// The one regeneration method answered with kNotAvailable; other non-zero methods get kBadArg.
constexpr KtNat32 kMethodUnavailable = 1;

// Null while the module is not running. The pointer is published with release order once the
// record is filled and registered, and read with acquire, so a thread that sees it also sees the
// record's contents.
std::atomic<Context *> g_master{nullptr};
ki::StubRegistry g_stubs;

Context *master() { return g_master.load(std::memory_order_acquire); }

// Fields not set here stay zero from the memset, and other code depends on that:
// regeneration_method 0 is the one method regenerate() runs, and a null edit_material matches
// nothing in the standard priority hook.
void set_defaults(Context *c) {
  std::memset(static_cast<void *>(c), 0, sizeof *c);
  c->initial_interrupt = 1;
  c->interrupt_frequency = 5;
  c->initial_progress = 1;
  c->progress_frequency = 20;
  c->output_mode = 1;
  c->ray_tolerance = 0.05f;
  c->priority = ks_ir_standard_priority_fun;
  c->memory_limit = ir_default_memory_limit_fun;
}

// A copied record brings its parent's bindings along, so they are fetched anew for each context. A
// status word that cannot be had becomes null and the answer is still 0, so status_word may be
// null in a running context.
KtStatus update_bindings(Context *c) {
  c->interrupt_check = KiCallBackGet(kCbDriverInterrupt);
  _data d = ki::data_none();
  c->status_word = KiControlGet(KI_CTL_STATUS_WORD, &d) == 0 ? static_cast<KtStatus *>(d.value.ptr) : nullptr;
  return 0;
}

// Deletes light_groups and store without a test, so each must be null or owned by this record. The
// descriptions are left out because thread copies share the master's.
KtStatus destroy_context(Context *c) {
  if (!c) return 0;
  delete c->light_groups;
  delete c->store;
  return KiDeallocate(c);
}

// The parts every thread has of its own: the light-group map and the store.
KtStatus make_own_parts(Context *c) {
  // Both fields are assigned even when the first allocation fails. A copied record therefore never
  // keeps its parent's pointers, and destroy_context() can follow a failure without deleting the
  // parent's map or store.
  c->light_groups = new (std::nothrow) LightGroupMap;
  c->store = new (std::nothrow) SampleStore;
  return c->light_groups && c->store ? 0 : kNoMemory;
}

// A worker thread's copy: the whole record with the bindings read again and a light-
// group map of its own.
KtStatus contx_copy(void *parent, void **copy) {
  if (!copy) return kBadArg;
  *copy = nullptr;
  // A missing parent is no error: the caller gets 0 and a null copy.
  if (!parent) return 0;
  auto *c = static_cast<Context *>(KiAllocate(sizeof(Context)));
  if (!c) return kNoMemory;
  // Settings, hooks, current object and edit material come over with the bytes. Until
  // make_own_parts() has run, light_groups and store still point at the parent's, so the record
  // must not be destroyed between the two steps.
  std::memcpy(static_cast<void *>(c), parent, sizeof *c);
  if (make_own_parts(c)) {
    destroy_context(c);
    return kNoMemory;
  }
  *copy = c;
  return update_bindings(c);
}

KtStatus contx_delete(void *copy) {
  auto *c = static_cast<Context *>(copy);
  // The record g_master points at is not freed on this path; terminate() does that after
  // unregistering.
  if (!c || c == master()) return 0;
  return destroy_context(c);
}

// Carries nothing between records, so a control set in one thread's context is not passed on to
// another here.
KtStatus contx_update(void *) { return 0; }

/* ---- controls -------------------------------------------------------------------------------------------------- */

struct Control {
  KtNat32 key;
  KtType type;
};
// The keys control_set() and control_get() accept, with the type each is answered in. A new
// word-sized key also needs a case in word_of(), whose result both functions dereference untested.
constexpr Control kControls[] = {
    {KI_CONTROL_IIR_INITIAL_INTERRUPT, KI_TYPE_NAT32},   {KI_CONTROL_IIR_INTERRUPT_FREQUENCY, KI_TYPE_NAT32},
    {KI_CONTROL_IIR_INITIAL_PROGRESS, KI_TYPE_NAT32},    {KI_CONTROL_IIR_PROGRESS_FREQUENCY, KI_TYPE_NAT32},
    {KI_CONTROL_IIR_OUTPUT_MODE, KI_TYPE_ENUM},          {KI_CONTROL_IIR_REGENERATION_METHOD, KI_TYPE_ENUM},
    {KI_CONTROL_IIR_EDIT_MATERIAL, KI_TYPE_POINTER},     {KI_CONTROL_IIR_RAY_TOLERANCE, KI_TYPE_FLOAT},
    {KI_CONTROL_IIR_REGENERATE_FLAGS, KI_TYPE_BITFIELD},
};

const Control *find_control(KtNat32 key) {
  for (const Control &c : kControls)
    if (c.key == key) return &c;
  return nullptr;
}

// The word of a word-sized control (all but the material and the tolerance).
KtNat32 *word_of(Context *c, KtNat32 key) {
  switch (key) {
    case KI_CONTROL_IIR_INITIAL_INTERRUPT: return &c->initial_interrupt;
    case KI_CONTROL_IIR_INTERRUPT_FREQUENCY: return &c->interrupt_frequency;
    case KI_CONTROL_IIR_INITIAL_PROGRESS: return &c->initial_progress;
    case KI_CONTROL_IIR_PROGRESS_FREQUENCY: return &c->progress_frequency;
    case KI_CONTROL_IIR_OUTPUT_MODE: return &c->output_mode;
    case KI_CONTROL_IIR_REGENERATION_METHOD: return &c->regeneration_method;
    case KI_CONTROL_IIR_REGENERATE_FLAGS: return &c->regenerate_flags;
    // Callers handle the material and the tolerance beforehand, and find_control() has already
    // turned unknown keys away, so they do not get here.
    default: return nullptr;
  }
}

KtStatus control_set(KtNat32 key, _data *value) {
  const Control *control = find_control(key);
  // The key is judged before the arguments: an unknown one gives kUnknownKey even with a null
  // value or while the module is not running.
  if (!control) return kUnknownKey;
  Context *c = context();
  if (!value || !c) return kBadArg;
  // The value's word is stored as given: the kernel's KiControlSet refuses a value of
  // another type before it gets here.
  if (key == KI_CONTROL_IIR_EDIT_MATERIAL) {
    c->edit_material = value->value.ptr;
  } else if (key == KI_CONTROL_IIR_RAY_TOLERANCE) {
    c->ray_tolerance = value->value.flt;
  } else {
    *word_of(c, key) = value->value.nat32;
  }
  return 0;
}

KtStatus control_get(KtNat32 key, _data *value) {
  const Control *control = find_control(key);
  if (!control) return kUnknownKey;
  Context *c = context();
  if (!value || !c) return kBadArg;
  if (key == KI_CONTROL_IIR_EDIT_MATERIAL) return ki::answer(value, ki::data_ptr(c->edit_material));
  if (key == KI_CONTROL_IIR_RAY_TOLERANCE) return ki::answer(value, ki::data_float(c->ray_tolerance));
  // The stored word has no type of its own; the table supplies it, so the output mode goes out as
  // KI_TYPE_ENUM and the interrupt frequency as KI_TYPE_NAT32.
  return ki::answer(value, ki::data_word(control->type, *word_of(c, key)));
}

/* ---- call-backs ------------------------------------------------------------------------------------------------ */

KtFunc getter(KtNat32 id) {
  switch (id) {
    case KI_CB_IIR_OBJECT_CREATE: return ki::as_func(KiIIRObjectCreate);
    case KI_CB_IIR_OBJECT_DESTROY: return ki::as_func(KiIIRObjectDestroy);
    case KI_CB_IIR_OBJECT_SET_CONTROL: return ki::as_func(KiIIRObjectSetControl);
    case KI_CB_IIR_OBJECT_GET_CONTROL: return ki::as_func(KiIIRObjectGetControl);
    case KI_CB_IIR_PRIMITIVE_SET_OBJECT: return ki::as_func(KiPrimitiveSetIIRObject);
    case KI_CB_IIR_OBJECT_SET: return ki::as_func(KiIIRObjectSet);
    case KI_CB_IIR_OBJECT_GET: return ki::as_func(KiIIRObjectGet);
    case KI_CB_IIR_OBJECT_DISK_CACHE: return ki::as_func(KiIIRObjectDiskCache);
    case KI_CB_IIR_OBJECT_QUERY: return ki::as_func(KiIIRObjectQuery);
    case KI_CB_IIR_OBJECT_REGENERATE: return ki::as_func(KiIIRObjectRegenerate);
    case KI_CB_IIR_OBJECT_SAVE: return ki::as_func(KiIIRObjectSave);
    case KI_CB_IIR_OBJECT_LOAD: return ki::as_func(KiIIRObjectLoad);
    // A second id for the function already given under KI_CB_IIR_PRIMITIVE_SET_OBJECT.
    case KI_CB_IIR_PRIMITIVE_SET_OBJECT_2: return ki::as_func(KiPrimitiveSetIIRObject);
    default: return nullptr;
  }
}

KtStatus hook(Context *c, KtNat32 operation, KtNat32 id, KtFunc *word) {
  // call_back() passes only the two hook ids, so an id that is not the priority means the memory
  // limit.
  const bool priority = id == KI_CB_IIR_PRIORITY;
  if (operation == KI_CALLBACK_GET) {
    *word = priority ? ki::as_func(c->priority) : ki::as_func(c->memory_limit);
    return 0;
  }
  if (operation != KI_CALLBACK_SET || !*word) return kBadArg;  // the module needs both hooks
  if (priority)
    c->priority = reinterpret_cast<KtIIRPriorityFunc>(*word);
  else
    c->memory_limit = reinterpret_cast<KtIIRMemoryLimitFunc>(*word);
  return 0;
}

// The two hooks live in the calling thread's context and can be replaced there, though not
// cleared. The ids known to getter() stand for fixed functions, so any operation but
// KI_CALLBACK_GET is refused for them.
KtStatus call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (!word) return kBadArg;
  if (id == KI_CB_IIR_PRIORITY || id == KI_CB_IIR_MEMORY_LIMIT) {
    Context *c = context();
    return c ? hook(c, operation, id, word) : kBadArg;
  }
  const KtFunc f = getter(id);
  if (!f || operation != KI_CALLBACK_GET) return kBadArg;
  *word = f;
  return 0;
}

/* ---- processes ------------------------------------------------------------------------------------------------- */

bool known_process(KtNat32 id) { return id >= KI_PROCESS_IIR_CACHE_PREVIEW && id <= KI_PROCESS_IIR_CACHE_RAY_PREVIEW; }

// Tells whether the object's base process is one that regenerate() may follow with
// regenerate_layers(); for any other it executes the base process again.
bool cached_base(KtNat32 base) {
  constexpr KtNat32 kCachedBases[] = {0x200001u, 0x200004u, 0x880001u};
  return std::find(std::begin(kCachedBases), std::end(kCachedBases), base) != std::end(kCachedBases);
}

// Regeneration of the current object: only method 0 exists, and only a valid cache can
// be regenerated.
KtStatus regenerate(Context *c) {
  // The method is tested before the object: method 1 answers kNotAvailable even with no current
  // object, and method 2 answers kBadArg.
  if (c->regeneration_method == kMethodUnavailable) return kNotAvailable;
  if (c->regeneration_method != 0) return kBadArg;
  if (!c->current || !c->current->cache_valid) return kBadArg;
  // A picture rendered without capture can only be rendered again in full.
  if (!cached_base(c->current->base_process)) return KiExecute(c->current->base_process);
  return regenerate_layers(c, c->current);
}

KtStatus run_process(Context *c, KtNat32 id) {
  if (id == KI_PROCESS_IIR_REGENERATE) return regenerate(c);
  return cache_render(c, id);
}

// The processes run on the calling thread only: the worker threads are off meanwhile.
KtStatus execute(KtNat32 id) {
  Context *c = context();
  if (!c || !known_process(id)) return kBadArg;
  _data saved = ki::data_none();
  // If the setting cannot be read, it is neither changed nor restored, and the process still runs.
  const bool have_threads = KiControlGet(kControlWorkerThreads, &saved) == 0;
  if (have_threads) {
    _data none = ki::data_int32(0);
    KiControlSet(kControlWorkerThreads, &none);
  }
  const KtStatus s = run_process(c, id);
  // Put back whatever the process answered, using the value as it was read, type included. A full
  // render started from regenerate() also falls inside this bracket and runs with the setting at
  // 0.
  if (have_threads) KiControlSet(kControlWorkerThreads, &saved);
  return s;
}

const char *process_name(KtNat32 kind) {
  switch (kind) {
    case 1: return "IIR - regeneration";
    case 2: return "IIR - cache rendering";
    default: return nullptr;
  }
}

/* ---- entry ----------------------------------------------------------------------------------------------------- */

const ki::StubEntry kStubs[] = {
    {"KiIIRObjectLoad", ki::native_stub<KiIIRObjectLoad>},
    {"KiIIRObjectSave", ki::native_stub<KiIIRObjectSave>},
    {"KiIIRObjectRegenerate", ki::native_stub<KiIIRObjectRegenerate>},
    {"KiIIRObjectQuery", ki::native_stub<KiIIRObjectQuery>},
    {"KiIIRObjectDiskCache", ki::native_stub<KiIIRObjectDiskCache>},
    {"KiIIRObjectGet", ki::native_stub<KiIIRObjectGet>},
    {"KiIIRObjectSet", ki::native_stub<KiIIRObjectSet>},
    {"KiPrimitiveSetIIRObject", ki::native_stub<KiPrimitiveSetIIRObject>},
    {"KiIIRObjectGetControl", ki::native_stub<KiIIRObjectGetControl>},
    {"KiIIRObjectSetControl", ki::native_stub<KiIIRObjectSetControl>},
    {"KiIIRObjectDestroy", ki::native_stub<KiIIRObjectDestroy>},
    {"KiIIRObjectCreate", ki::native_stub<KiIIRObjectCreate>},
    {"KiEntryIIR", ki::native_status_stub<KiEntryIIR>},
    {"KsIIRCheckBasicPreConditions", ki::native_status_stub<KsIIRCheckBasicPreConditions>},
};

KtStatus initialise(void) {
  // A second start without a stop in between is refused and leaves the running master as it is.
  if (master()) return kBadArg;
  vertex_shader_start();
  auto *c = static_cast<Context *>(KiAllocate(sizeof(Context)));
  if (!c) return kNoMemory;
  set_defaults(c);
  c->descriptions = new (std::nothrow) LayerDescriptions;
  if (!c->descriptions || make_own_parts(c)) {
    // destroy_context() does not touch the descriptions, so they are deleted first, while c can
    // still be read. Deleting null does nothing if theirs was the allocation that failed.
    delete c->descriptions;
    destroy_context(c);
    return kNoMemory;
  }
  const KtStatus s = KiContextRegister(kModule, c, contx_copy, contx_delete, contx_update);
  if (s) {
    destroy_context(c);
    return kNoMemory;
  }
  // context() answers null until this store, so the steps above must work on c directly.
  g_master.store(c, std::memory_order_release);
  // The light source and collector are the shading module's records: a start without
  // that module leaves them to the first render that plugs them in, which answers
  // 0x20000006 when they still cannot be made.
  light_plugs_start();
  return update_bindings(c);
}

KtStatus update(void) {
  Context *c = master();
  if (!c) return 0;
  update_bindings(c);
  // On some threads the kernel's context may be the master itself, hence the comparison. Copies of
  // other threads are not reached from here; contx_copy() read their bindings when it made them.
  if (Context *own = context(); own && own != c) update_bindings(own);
  return g_stubs.register_once(kStubs);
}

KtStatus terminate(void) {
  // The exchange lets a single caller through: a repeated or concurrent stop gets null and answers
  // 0, and a later start finds the pointer free again.
  Context *c = g_master.exchange(nullptr, std::memory_order_acq_rel);
  if (!c) return 0;
  light_plugs_stop();
  vertex_shader_stop();
  g_stubs.reset();
  // Done before the descriptions are destroyed, because the thread copies hold the same
  // descriptions pointer.
  const KtStatus s = KiContextUnregister(kModule);
  // The descriptions are the master's; the copies only borrow them.
  c->descriptions->samples.destroy();
  c->descriptions->reflectances.destroy();
  delete c->descriptions;
  // The two statuses are joined by bits, so a non-zero answer says that a step failed but not
  // reliably which code it gave.
  return s | destroy_context(c);
}

constexpr ki::ModuleInfo kInfo = {
    .number = kModule,
    .name = "kiiir",
    .banner = "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4",
    .version = 0x0707030Au,
    .initialise = initialise,
    .terminate = terminate,
    .update = update,
    .control_set = control_set,
    .control_get = control_get,
    .execute = execute,
    .callback = call_back,
    .process_name = process_name,
    .build_time = 0x4567823Fu,
    .build_machine = nullptr,
};

}  // namespace

Context *context() {
  // Without a master there is no registered context to ask the kernel for. Callers have to test
  // the result, since null is the normal answer before the start and after the stop.
  if (!master()) return nullptr;
  return static_cast<Context *>(KiContext(kModule));
}

}  // namespace ir

KI_API KtStatus KiEntryIIR(KtNat32 query, _data *answer) { return ki::answer_entry(ir::kInfo, query, answer); }
