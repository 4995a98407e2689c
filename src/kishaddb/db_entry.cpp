// Module 155, "kishaddb": its entry, controls, call-back table, lifecycle, the
// per-thread context, the shader time, the interrupt check and the constraint kind
// for shader-typed arguments.

#include <atomic>
#include <cstring>

#include "db_internal.h"
#include "ki_module.hpp"
#include "kiksaio.h"

namespace {

constexpr const char *kName = "kishaddb";
constexpr const char *kBanner = "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = KI_VERSION_SYSTEM;
constexpr KtNat32 kBuildTime = 0x47162F2Cu;
// The jump made by KsShaderTimeWarp: 0xFFFFF is 1048575, so a time of 1 becomes 1048576.
constexpr KtNat32 kTimeWarp = 0xFFFFFu;
constexpr KtNat32 kWarningDefault = 15;
// The first level refused: 0 to 63 are accepted, which means that only the low six bits may be
// set.
constexpr KtNat32 kWarningLimit = 64;
constexpr KtNat32 kUiSetup = 2;
constexpr KtNat32 kChangeCounterStart = 2;
constexpr const char *kSource = "kishaddb/db_entry";

// Raised with release order once the context is registered and lowered before it is unregistered.
// While it is false, ks_db_context answers null, and its callers take that to mean the module is
// down.
std::atomic<bool> g_up{false};
// The context that initialise makes and terminate frees. Workers get copies of it through
// context_copy.
KtShaderDatabaseContext *g_master = nullptr;

/* ---- contexts ------------------------------------------------------------------------ */

KtShaderDatabaseContext *context_make() {
  void *p = KiAllocate(sizeof(KtShaderDatabaseContext));
  if (!p) return nullptr;
  // Zero filling gives each pointer a null and each flag a false start. context_copy relies on it
  // for the buffers that it does not set.
  std::memset(p, 0, sizeof(KtShaderDatabaseContext));
  return static_cast<KtShaderDatabaseContext *>(p);
}

// A worker's copy: everything of the master, the buffers of its own.
KtStatus context_copy(void *master, void **entry) {
  // The three context hooks expect to run on a worker, a thread for which KiThreadIsChild is true.
  if (!KiThreadIsChild()) ks_db_assert(kSource, __LINE__);
  KtShaderDatabaseContext *c = context_make();
  if (!c) {
    *entry = nullptr;
    return db::kNoMemory;
  }
  // Field by field: the master may be in use on the main or render thread meanwhile.
  const auto *m = static_cast<const KtShaderDatabaseContext *>(master);
  c->status_word = m->status_word;
  c->duplicates = m->duplicates;
  c->instances = m->instances;
  // The two free lists, like the change counter and its lock below, are shared with the master:
  // the copy holds the same handles, and context_delete must leave them alone.
  c->prototypes = m->prototypes;
  c->versions = m->versions;
  // Read atomically, as is the shader time below, because the setters may store to the master from
  // another thread at this moment. Both are copied by value, so a later change to the master does
  // not show in this copy.
  c->warning_level = __atomic_load_n(&m->warning_level, __ATOMIC_RELAXED);
  c->auto_setup = m->auto_setup;
  c->auto_setup_default = m->auto_setup_default;
  c->shader_time = __atomic_load_n(&m->shader_time, __ATOMIC_RELAXED);
  c->change_counter = m->change_counter;
  c->change_lock = m->change_lock;
  // A definition belongs to the thread that began it: a copy starts with none.
  c->under_definition = nullptr;
  c->last_committed = nullptr;
  c->auto_setup_control = m->auto_setup_control;
  c->ui_version = m->ui_version;
  c->ui_setup = m->ui_setup;
  c->dictionary = m->dictionary;
  c->vm_stubs_registered = m->vm_stubs_registered;
  c->master = false;  // the scratch and capitalised-name buffers are the master's: none here
  *entry = c;
  // The cached call-backs were not copied above; this looks them up afresh into the copy's own
  // slots.
  return ks_db_refresh_context(c);
}

// Frees what a copy owns: its two name buffers and the context itself. The master is left alone,
// since terminate frees it, and null is accepted.
KtStatus context_delete(void *context) {
  if (!KiThreadIsChild()) ks_db_assert(kSource, __LINE__);
  auto *c = static_cast<KtShaderDatabaseContext *>(context);
  if (!c || c->master) return 0;
  KiDeallocate(c->capitalised);
  KiDeallocate(c->compare_names);
  KiDeallocate(c);
  return 0;
}

// Carries nothing over: a value changed in the master after the copy was made does not reach the
// worker by this route.
KtStatus context_update(void *) {
  if (!KiThreadIsChild()) ks_db_assert(kSource, __LINE__);
  return 0;
}

/* ---- controls ------------------------------------------------------------------------------- */

KtStatus control_get(KtNat32 id, _data *answer) {
  if (!answer) return db::kBadArg;
  KtShaderDatabaseContext *c = ks_db_context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  _data d = ki::data_none();
  switch (id) {
    case KI_CONTROL_SHADER_WARNING_LEVEL: d = ki::data_bits(__atomic_load_n(&c->warning_level, __ATOMIC_RELAXED)); break;
    case KI_CONTROL_SHADER_UI_VERSION:
      d = ki::data_nat32(ks_db_get_shaders_ui_version());
      // The helper marks the value as a plain number; this control is an enum, and control_set
      // reads it back through the enumeration member.
      d.type = KI_TYPE_ENUM;
      break;
    case KI_CONTROL_SHADER_UI_SETUP: d = ki::data_bits(ks_db_get_shaders_ui_setup()); break;
    case KI_CONTROL_SHADER_AUTO_SETUP: d = ki::data_bool(c->auto_setup_control); break;
    default: return db::kBadArg;
  }
  return ki::answer(answer, d);
}

// The type of the value is not looked at, so the caller must fill the member that the control
// reads. Three controls go through setters whose status is passed on; the auto-setup flag is
// stored directly.
KtStatus control_set(KtNat32 id, _data *value) {
  if (!value) return db::kBadArg;
  KtShaderDatabaseContext *c = ks_db_context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  switch (id) {
    case KI_CONTROL_SHADER_WARNING_LEVEL: return ks_db_set_warning_level(value->value.bits);
    case KI_CONTROL_SHADER_UI_VERSION: return ks_db_set_shaders_ui_version(value->value.enumeration);
    case KI_CONTROL_SHADER_UI_SETUP: return ks_db_set_shaders_ui_setup(value->value.bits);
    case KI_CONTROL_SHADER_AUTO_SETUP: c->auto_setup_control = value->value.boolean; return 0;
    default: return db::kBadArg;
  }
}

// The module runs no process.
KtStatus execute(KtNat32) { return db::kBad; }

// Null for every id, in keeping with execute, which refuses every one.
const char *process_string(KtNat32) { return nullptr; }

/* ---- call-backs -------------------------------------------------------------------------------- */

constexpr KtNat32 kPublicFirst = 0x9B0400u;
constexpr KtNat32 kPublicLast = 0x9B044Eu;

// The public functions by id from 0x9B0400. Null rows are the functions of shader
// instances, method calls, auto-setup and data dictionaries, which the instance
// layer of the module provides; they are not answered until then.
struct PublicTable {
  // One row for each id from first to last, 0x4E + 1 = 79 in all, null until set. An id that is
  // never set, such as 0x9B042F or 0x9B0445, is answered like an unknown one.
  KtFunc f[kPublicLast - kPublicFirst + 1] = {};
  // The id must lie between kPublicFirst and kPublicLast, as nothing here checks the index.
  // 0x9B0407 goes to row 7.
  void set(KtNat32 id, KtFunc function) { f[id - kPublicFirst] = function; }
  PublicTable() {
    using ki::as_func;
    set(0x9B0400, as_func(KsShaderPrototypeAddCapability));
    set(0x9B0401, as_func(KiShaderHasCapability));
    set(0x9B0407, as_func(KiShadingDebugDump));
    // Shader instances and their arguments.
    set(0x9B0408, as_func(__ShaderGetFlags));
    set(0x9B0409, as_func(__ShaderEnquire));
    set(0x9B0410, as_func(__ShaderReset));
    set(0x9B0411, as_func(__ShaderCompare));
    set(0x9B0412, as_func(__ShaderCopy));
    set(0x9B0413, as_func(__ShaderDestroy));
    set(0x9B0414, as_func(__ShaderReplace));
    set(0x9B0415, as_func(__ShaderCreate));
    set(0x9B0416, as_func(__ShaderGetArgById));
    set(0x9B0417, as_func(__ShaderSetArgById));
    set(0x9B0418, as_func(__ShaderGetArg));
    set(0x9B0419, as_func(__ShaderSetArg));
    set(0x9B041A, as_func(__ShaderGetPredefinedArg));
    set(0x9B041B, as_func(__ShaderSetPredefinedArg));
    set(0x9B041C, as_func(__ShaderSetColour));
    set(0x9B0428, as_func(KiShaderGetId));
    set(0x9B0429, as_func(KiShaderSetId));
    set(0x9B042A, as_func(KiShaderDecrementReferenceCount));
    set(0x9B042B, as_func(KiShaderIncrementReferenceCount));
    set(0x9B0449, as_func(__ShaderGetArgFlags));
    set(0x9B044A, as_func(__ShaderSetArgFlags));
    // Data dictionaries and method calls.
    set(0x9B0402, as_func(KiDataDictionaryDestroy));
    set(0x9B0403, as_func(KiDataDictionaryAdd));
    set(0x9B0404, as_func(KiDataDictionaryFindHistory));
    set(0x9B0405, as_func(KiDataDictionaryFindDefinition));
    set(0x9B0406, as_func(KiDataDictionaryGet));
    set(0x9B040B, as_func(KiShaderInverse));
    set(0x9B040C, as_func(KiShaderAliasPostrender));
    set(0x9B040D, as_func(KiShaderAliasPrerender));
    set(0x9B040E, as_func(KiShaderPostrender));
    set(0x9B040F, as_func(__ShaderPrerender));
    set(0x9B041D, as_func(KiShaderExecuteEntry));
    // Auto-setup.
    set(0x9B040A, as_func(__ShaderAutoSetup));
    set(0x9B041E, as_func(__ShaderAutoSetupPostProcess));
    set(0x9B041F, as_func(__ShaderAutoSetupResetBuffer));
    set(0x9B0420, as_func(__ShaderAutoSetupSetBuffer));
    set(0x9B0427, as_func(__ShaderAutoSetupSetBuffer));
    set(0x9B0421, as_func(__ShaderAutoSetupGet));
    set(0x9B0422, as_func(__ShaderAutoSetupGetArg));
    set(0x9B0423, as_func(__ShaderAutoSetupSetArg));
    set(0x9B0424, as_func(__ShaderAutoSetupDestroy));
    set(0x9B0425, as_func(__ShaderAutoSetupCreate));
    set(0x9B0426, as_func(__ShaderAutoSetupSet));
    set(0x9B044B, as_func(__ShaderPrescatter));
    set(0x9B044C, as_func(__ShaderScatterIntegral));
    set(0x9B044D, as_func(__ShaderScatter));
    set(0x9B044E, as_func(__ShaderPostscatter));
    set(0x9B042C, as_func(__ShaderGetEntry));
    set(0x9B042D, as_func(__ShaderSetEntry));
    set(0x9B042E, as_func(__ShaderGetGlobalUse));
    set(0x9B0430, as_func(__ShaderSetGlobalUse));
    set(0x9B0431, as_func(__ShaderUseGlobal));
    set(0x9B0432, as_func(__ShaderGetShaderPrototype));
    set(0x9B0433, as_func(__ShaderArgFindFromName));
    set(0x9B0434, as_func(__ShaderParameterEnquire));
    set(0x9B0435, as_func(__ShaderGetPrototypes));
    set(0x9B0436, as_func(KiShaderClassCreate));
    set(0x9B0437, as_func(__ShaderPrototypeCommit));
    set(0x9B0438, as_func(__ShaderPrototypeCreateInstance));
    set(0x9B0439, as_func(__ShaderPrototypeDestroyInstance));
    set(0x9B043A, as_func(__ShaderPrototypeRegister));
    set(0x9B043B, as_func(__ShaderPrototypeUnregister));
    set(0x9B043C, as_func(__ShaderPrototypeSetArg));
    set(0x9B043D, as_func(__ShaderPrototypeGetArg));
    set(0x9B043E, as_func(__ShaderPrototypeGetEntryCode));
    set(0x9B043F, as_func(__ShaderPrototypeSetEntryCode));
    set(0x9B0440, as_func(__ShaderPrototypeCreate));
    set(0x9B0441, as_func(KsShaderPrototypeGetLatestVersion));
    set(0x9B0442, as_func(__ShaderPrototypeOverride));
    set(0x9B0443, as_func(__ShaderPrototypeEnquire));
    set(0x9B0444, as_func(__ShaderPrototypeFindFromName));
    set(0x9B0446, as_func(__ShaderPrototypeHide));
    set(0x9B0447, as_func(__ShaderPrototypeUnhide));
    set(0x9B0448, as_func(__ShaderPrototypeIsHidden));
  }
};

const PublicTable &public_table() {
  // Built on the first call, which the language makes safe between threads, and constant from then
  // on, so lookups need no lock.
  static const PublicTable table;
  return table;
}

// The call-back function: gets only (the first argument is the operation, which
// must be a get); an unknown id gives 0x12.
KtStatus callback(KtNat32 operation, KtNat32 id, KtFunc *word) {
  // word is tested here because ks_db_callback_lookup writes through it at once, before it looks
  // at the id.
  if (operation != KI_CALLBACK_GET || !word) return db::kBad;
  return ks_db_callback_lookup(id, word);
}

/* ---- lifecycle -------------------------------------------------------------------------------------- */

KtStatus constraint_kind_register() {
  // The order is clone, set, commit. The two later calls name no kind and so depend on the clone
  // just made, which is why a failed clone returns before them.
  KtStatus s = KiParamConstraintTypeClone(KI_CONSTRAINT_SHADER, KI_CONSTRAINT_ENUM);
  if (KI_FAILED(s)) return s;
  s |= KiParamConstraintTypeSetFunc(KI_CONSTRAINT_FUNC_CHECK, ki::as_func(db_shader_const_check));
  return s | KiParamConstraintTypeCommit();
}

KtStatus terminate(void);

// Calling it again while the module is up returns 0 and changes nothing. Once the context is
// registered, a failing step no longer stops the start: the statuses are joined with or, the
// remaining steps still run, and the module stays up, so terminate can take it down.
KtStatus initialise(void) {
  if (g_up.load(std::memory_order_acquire)) return 0;
  // 1. The context, registered with the kernel, refreshed.
  KtShaderDatabaseContext *c = context_make();
  if (!c) return db::kNoMemory;
  c->master = true;
  c->warning_level = kWarningDefault;
  c->auto_setup_default = kDbAutoSetupDefault;
  c->shader_time = 1;
  c->change_counter = static_cast<KtNat32 *>(KiAllocate(sizeof(KtNat32)));
  c->change_lock = KiThreadLockReadWriteCreate();
  // A missing counter or lock is only noted in the status here, which is why the clean-up code
  // tests the lock before destroying it.
  KtStatus s = (c->change_counter && c->change_lock) ? 0 : db::kNoMemory;
  if (c->change_counter) *c->change_counter = kChangeCounterStart;
  // Up only once registered (the kernel's lookup of a module that is not in its
  // table would read past the table's end); unregistered, nothing is kept, so that
  // the next start begins again.
  if (const KtStatus registered = KiContextRegister(db::kModule, c, context_copy, context_delete, context_update)) {
    KiDeallocate(c->change_counter);
    if (c->change_lock) KiThreadLockReadWriteDestroy(c->change_lock);
    KiDeallocate(c);
    return registered;
  }
  g_master = c;
  // The release store comes after the context is filled and g_master is set, so a thread that sees
  // true also sees those writes. A step below that asks ks_db_context for the context would get
  // null before this point.
  g_up.store(true, std::memory_order_release);
  s |= ks_db_refresh_context(c);
  // 2. Arguments of shader type list the capabilities of the shaders they take.
  s |= constraint_kind_register();
  // 3. The shaders UI version and setup.
  c->ui_version = KI_SHADER_UI_VERSION_DEFAULT;
  c->ui_setup = kUiSetup;
  // 4. The free lists of version records and prototypes.
  c->versions = KiFreeListCreate(db::kVersionListId, sizeof(DbVersionRecord));
  c->prototypes = KiFreeListCreate(db::kPrototypeListId, sizeof(DbProtoRecord));
  // A list that could not be made stays null, and terminate skips it.
  if (!c->versions || !c->prototypes) s |= db::kNoMemory;
  c->under_definition = nullptr;
  // 5. The classes of the shading module; 6. shader instances; 7. the interface class.
  s |= ks_db_classes_initialise();
  s |= ks_db_init_shader_instances(c);
  s |= KiShaderClassCreate(KI_SHADER_CLASS_INTERFACE, "interface");
  return s;
}

// Does nothing while the module is down. All three steps run even when an earlier one fails, and
// the result joins their statuses.
KtStatus update(void) {
  KtShaderDatabaseContext *c = ks_db_context();
  if (!c) return 0;
  KtStatus s = ks_db_refresh_context(c);
  s |= ks_db_ksaio_update();
  return s | ks_db_register_all_vm_stubs();
}

// Works from g_master, so a second call, or one after a start that failed to register, finds null
// and returns 0. Instances go first, then the classes, the reverse of how initialise made them.
KtStatus terminate(void) {
  KtShaderDatabaseContext *c = g_master;
  if (!c) return 0;
  KtStatus s = ks_db_term_shader_instances(c);
  s |= ks_db_classes_terminate();
  s |= ks_db_dictionary_terminate();
  // Both may point at prototypes that are gone by now, so they are cleared before the lists go.
  c->under_definition = c->last_committed = nullptr;
  // The lists go only after the instances, classes and dictionary, so that a record given back
  // while those are destroyed still finds its list.
  if (c->versions) s |= KiFreeListDestroy(c->versions);
  if (c->prototypes) s |= KiFreeListDestroy(c->prototypes);
  KiDeallocate(c->scratch);
  KiDeallocate(c->capitalised);
  KiDeallocate(c->change_counter);
  if (c->change_lock) s |= KiThreadLockReadWriteDestroy(c->change_lock);
  // Lowered before the context is unregistered, so that ks_db_context stops asking the kernel for
  // a module about to leave its table. The context is freed last, when the kernel no longer holds
  // it.
  g_up.store(false, std::memory_order_release);
  s |= KiContextUnregister(db::kModule);
  g_master = nullptr;
  KiDeallocate(c);
  return s;
}

constexpr ki::ModuleInfo kModuleInfo = {
    .number = db::kModule,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = initialise,
    .terminate = terminate,
    .update = update,
    .control_set = control_set,
    .control_get = control_get,
    .execute = execute,
    .callback = callback,
    .process_name = process_string,
    .build_time = kBuildTime,
};

}  // namespace

/* ---- module state ----------------------------------------------------------------------------------------- */

KtShaderDatabaseContext *ks_db_context(void) {
  // This test must come before the kernel call, which may be made only for a registered module.
  // Callers have to expect null.
  if (!g_up.load(std::memory_order_acquire)) return nullptr;
  return static_cast<KtShaderDatabaseContext *>(KiContext(db::kModule));
}

KtStatus ks_db_release_unknown(KtShaderDatabaseContext *c, void *unknown) {
  using Release = decltype(&KsKSADestroyUnknownData);
  // The destroy function is reached through the cached call-back, and decltype keeps the cast
  // equal to its real signature. With no context, element or cached function nothing is called and
  // the result is 0.
  auto release = c && unknown ? reinterpret_cast<Release>(c->cached[db::kCachedDestroyUnknown]) : nullptr;
  return release ? release(static_cast<KcUnknownElement *>(unknown)) : 0;
}

// Recursive, because functions that hold it call others that take it again. Being a local static,
// it is built on first use and does not depend on the start order of other files.
std::recursive_mutex &ks_db_lock(void) {
  static std::recursive_mutex lock;
  return lock;
}

KtStatus ks_db_refresh_context(KtShaderDatabaseContext *c) {
  if (!c) return db::kBad;
  _data word = ki::data_none();
  // If the kernel does not answer, the pointer from an earlier refresh, or from the master in a
  // copy, stays in use.
  if (KiControlGet(KI_CTL_STATUS_WORD, &word) == 0) c->status_word = static_cast<KtStatus *>(word.value.ptr);
  if (!c->auto_setup) c->auto_setup_default = kDbAutoSetupDefault;
  // Each slot is overwritten on each refresh, so no pointer from an earlier lookup survives.
  // Readers such as ks_db_check_interrupt test a slot for null before calling it.
  for (KtNat32 i = 0; i < db::kCachedCount; ++i) c->cached[i] = KiCallBackGet(db::kCachedIds[i]);
  return 0;
}

// The three named ids are matched first; the others go to the public table. An id out of range and
// a null row end alike: *function is null and the status is db::kBad.
KtStatus ks_db_callback_lookup(KtNat32 id, KtFunc *function) {
  *function = nullptr;
  switch (id) {
    case KI_CB_SHADER_GET_SHADER_DATA: *function = ki::as_func(KsShaderGetShaderData); break;
    case KI_CB_SHADER_GET_CURRENT_PROTO: *function = ki::as_func(KsShaderGetCurrentProto); break;
    case KI_CB_SHADER_EXISTS: *function = ki::as_func(KsShaderExists); break;
    default:
      if (id == 0x9B0427u) id = 0x9B0420u;  // a second id of the same function
      // The range test guards the index: 0x9B044E reads the last row, 78, and 0x9B044F is not
      // looked up.
      if (id >= kPublicFirst && id <= kPublicLast) *function = public_table().f[id - kPublicFirst];
      break;
  }
  return *function ? 0 : db::kBad;
}

// Returns 0 when no interrupt is pending, and also when the module is down or no check function is
// cached, so callers can poll it at any time.
KtStatus ks_db_check_interrupt(void) {
  KtShaderDatabaseContext *c = ks_db_context();
  if (!c) return 0;
  auto check = reinterpret_cast<KtStatus (*)(void)>(c->cached[db::kCachedInterrupt]);
  if (!check || check() == 0) return 0;
  // An atomic or adds the bit without losing others that another thread sets in the same word.
  // Without a word of its own the context goes through the system call.
  if (c->status_word) __atomic_fetch_or(c->status_word, KI_STATUS_INTERRUPTED, __ATOMIC_ACQ_REL);
  else KsSystemStatusOr(KI_STATUS_INTERRUPTED);
  ki::diagnostic(KI_STATUS_DEBUG, db::kDiagInterrupt, db::kModule, db::kModule);
  return KI_STATUS_INTERRUPTED;
}

KtStatus ks_db_set_warning_level(KtBitfield level) {
  KtShaderDatabaseContext *c = ks_db_context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  // A refused level leaves the old one in force.
  if (level >= kWarningLimit) return db::kRefused;
  __atomic_store_n(&c->warning_level, level, __ATOMIC_RELAXED);
  return 0;
}

// A shader passes when its prototype has every capability the constraint lists.
KtStatus db_shader_const_check(const KtParamConstraint *constraint, const _data *value, KtBoolean *ok) {
  *ok = 0;
  // A value of another type is an error of the call, reported by the status, and not a shader that
  // failed the check.
  if (value->type != KI_TYPE_SHADER && value->type != KI_TYPE_INTERFACE) {
    ks_db_assert(kSource, __LINE__);
    return db::kBad;
  }
  // A null shader has no capabilities to ask about and passes.
  if (!value->value.ptr) {
    *ok = 1;
    return 0;
  }
  _data count = ki::data_none(), values = ki::data_none();
  if (KI_FAILED(KiParamConstraintEnquire(constraint, KI_CONSTRAINT_QUERY_COUNT, &count)) ||
      KI_FAILED(KiParamConstraintEnquire(constraint, KI_CONSTRAINT_QUERY_VALUES, &values))) {
    ks_db_assert(kSource, __LINE__);
    return db::kBad;
  }
  // An empty list asks for nothing: every shader passes.
  const auto *list = static_cast<const KtNat32 *>(values.value.ptr);
  KtBoolean has = 1;
  // Stops at the first capability that is missing: with three listed and the second absent, the
  // third is not asked for and *ok becomes 0.
  for (KtNat32 i = 0; has && list && i < count.value.nat32; ++i)
    KiShaderHasCapability(value->value.ptr, list[i], &has);
  *ok = has;
  return 0;
}

/* ---- public functions of the frame ------------------------------------------------------------------------ */

KI_INNER KtStatus __EntryShaderDatabase(KtNat32 query, _data *answer) {
  return ki::answer_entry(kModuleInfo, query, answer);
}

KI_API KtNat32 KsShaderAdvanceTime(void) { return ks_db_advance_time(ks_db_context()); }

KI_API KtNat32 KsShaderCurrentTime(void) {
  KtShaderDatabaseContext *c = ks_db_context();
  // 0 is the answer while the module is down; a start or a reset sets the time to 1.
  return c ? __atomic_load_n(&c->shader_time, __ATOMIC_RELAXED) : 0;
}

KI_API KtStatus KsShaderResetTime(void) {
  KtShaderDatabaseContext *c = ks_db_context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  // The same value that initialise gives, so a reset matches a fresh start.
  __atomic_store_n(&c->shader_time, 1u, __ATOMIC_RELAXED);
  return 0;
}

KI_API KtStatus KsShaderTimeWarp(void) {
  KtShaderDatabaseContext *c = ks_db_context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  // Atomic, so an advance or a warp made at the same time is not lost. Only the context that
  // ks_db_context returns is moved; copies made earlier keep their own time.
  __atomic_fetch_add(&c->shader_time, kTimeWarp, __ATOMIC_RELAXED);
  return 0;
}
