// Module 112, "kiobject": its entry, controls, call-back table, the module
// context with its thread copies, start-up and shut-down, the native stubs of the
// bytecode machine and the journal object.

#include "ki_context.hpp"
#include "ki_module.hpp"
#include "ki_stub.hpp"
#include "lo_internal.h"

namespace {

constexpr const char *kName = "kiobject";
constexpr const char *kBanner = "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x0707030Au;
constexpr KtNat32 kBuildTime = 0x45678271u;

constexpr KtNat32 kEmissionCreate = 0x4C000Bu;
constexpr KtNat32 kEmissionEnquire = 0x4C0012u;
constexpr KtNat32 kEmissionDestroy = 0x4C000Cu;
constexpr KtNat32 kShaderExists = 0x9B0003u;  // the shader database's KsShaderExists
constexpr KtNat32 kColourClass = 0x50001u;
constexpr KtNat32 kLastFixedId = 0x70001Au;   // function ids up to here refuse a set with 0x20000012
constexpr KtNat32 kFreeListDeferred = 0x700001u;
constexpr KtNat32 kFreeListRefs = 0x700002u;
// lo_entry_initialise copies these six codes into the context's default_codes and sets
// property_count to a literal 6, so a change in their number must be made there as well.
constexpr KtNat32 kDefaultCodes[6] = {0x10A, 0x102, 0x401, 0x406, 0x106, 0x40A};
constexpr KtFloat kFloatSetting = 0.000244140625f;  // 2^-12

// Non-null from a successful context registration in lo_entry_initialise until lo_entry_terminate
// clears it. ks_lo_context tests it before it asks for a context, so it also tells whether the
// module is started.
LoContext *g_master = nullptr;
// The free list of LoRef records. It belongs to the process and not to a context, and is null
// while the module is not started.
KtFreeList g_refs = nullptr;
KtObjectStream *g_first_stream = nullptr;
ki::StubRegistry g_stubs;

/* ---- emission sets until the photometry module answers ------------------------------------------------ */

void *no_emission_create(KtNat32, const KtFloat *, KtNat32, const KtFloat *, const KtFloat *, KtNat32) {
  // A null set is an accepted outcome: ks_lo_emission_set_read stores it in its slot and still
  // returns the status of its stream reads.
  return nullptr;
}
// Fails without filling in any output, so ks_lo_emission_set_write returns before it has put a
// word on the stream.
KtStatus no_emission_enquire(void *, KtNat32 *, KtFloat **, KtNat32 *, KtFloat **, KtFloat **, KtNat32 *) {
  return lo::kNotAvailable;
}
// Reports success because no_emission_create never hands out a set that would need freeing.
KtStatus no_emission_destroy(void *) { return 0; }

/* ---- contexts ---------------------------------------------------------------------------------------- */

// A thread's copy is a byte copy of the master: it shares the handle table and the free lists.
using Context = ki::PlainContext<LoContext>;

/* ---- controls ------------------------------------------------------------------------------------------ */

bool unknown_colour_shader_exists(void) {
  using Exists = KtBoolean (*)(KtNat32, const char *);
  // Looked up again on each call, since the shader database may answer at one time and not at
  // another. Without it the result is false.
  auto exists = ki::callback<Exists>(kShaderExists);
  return exists && exists(kColourClass, "unknown");
}

// Stores one setting in the context that ks_lo_context returns. An unknown id, a null value or a
// module that is not started gives kFail and changes nothing.
KtStatus lo_entry_control_set(KtNat32 id, _data *value) {
  LoContext *c = ks_lo_context();
  if (!value || !c) return lo::kFail;
  const KtNat32 word = value->value.nat32;  // the stored word, whatever the type says
  switch (id) {
    // Only the pointer is kept, so the caller's array must outlive its use here. The count is a
    // separate control: after installing an array of four codes, set the count to 4 too, or the
    // previous count stays in force.
    case KI_CTL_OBJECT_PROPERTY_CODES: c->property_codes = static_cast<const KtNat32 *>(value->value.ptr); return 0;
    case KI_CTL_OBJECT_PROPERTY_COUNT: c->property_count = word; return 0;
    case KI_CTL_OBJECT_IMAGE_CODEC: c->image_codec = word; return 0;
    case KI_CTL_OBJECT_GEOMETRY_CODEC: c->geometry_codec = word; return 0;
    // The bits are copied, not converted. A caller that stores the float 2^-12 leaves the word
    // 0x39800000, which must arrive as that same float and not as the integer 964689920.
    case KI_CTL_OBJECT_FLOAT_SETTING: std::memcpy(&c->float_setting, &word, 4); return 0;
    case KI_CTL_OBJECT_COUNT_SETTING: c->second_count = word; return 0;
    case KI_CTL_OBJECT_NO_SHARING: c->no_sharing = word; return 0;
    case KI_CTL_OBJECT_KEEP_UNKNOWN:
      // Kept only where there is an "unknown" colour prototype to keep them with.
      c->keep_unknown = (word != 0 && unknown_colour_shader_exists()) ? 1 : 0;
      // Success means that the stored flag equals the requested one. With word 5 and no "unknown"
      // shader the flag becomes 0 where 1 was asked for, so the call gives kNotAvailable; word 0
      // succeeds without asking the shader database.
      return c->keep_unknown == (word != 0 ? 1u : 0u) ? 0 : lo::kNotAvailable;
    case KI_CTL_OBJECT_SHADER_FLAGS: c->shader_flags = word; return 0;
    default: return lo::kFail;
  }
}

// Builds the answer in a local value and hands it to ki::answer at the end, so an unknown id
// returns kFail without touching the caller's value.
KtStatus lo_entry_control_get(KtNat32 id, _data *answer) {
  LoContext *c = ks_lo_context();
  if (!answer || !c) return lo::kFail;
  _data d = ki::data_none();
  switch (id) {
    case KI_CTL_OBJECT_PROPERTY_CODES: d = ki::data_ptr(c->property_codes); break;
    case KI_CTL_OBJECT_PROPERTY_COUNT: d = ki::data_nat32(c->property_count); break;
    // Codecs are stored as plain words; the type is changed afterwards so that the caller sees an
    // enum and not a nat32.
    case KI_CTL_OBJECT_IMAGE_CODEC: d = ki::data_nat32(c->image_codec); d.type = KI_TYPE_ENUM; break;
    case KI_CTL_OBJECT_GEOMETRY_CODEC: d = ki::data_nat32(c->geometry_codec); d.type = KI_TYPE_ENUM; break;
    case KI_CTL_OBJECT_FLOAT_SETTING: d = ki::data_float(c->float_setting); break;
    case KI_CTL_OBJECT_COUNT_SETTING: d = ki::data_nat32(c->second_count); break;
    case KI_CTL_OBJECT_NO_SHARING: d = ki::data_bool(c->no_sharing); break;
    case KI_CTL_OBJECT_KEEP_UNKNOWN: d = ki::data_bool(c->keep_unknown); break;
    case KI_CTL_OBJECT_SHADER_FLAGS: d = ki::data_bits(c->shader_flags); break;
    default: return lo::kFail;
  }
  return ki::answer(answer, d);
}

/* ---- call-backs ---------------------------------------------------------------------------------------------- */

KtFunc function_of(KtNat32 id) {
  using ki::as_func;
  switch (id) {
    case 0x700004: case 0x70040C: return as_func(KiDataObjectWrite);
    case 0x700005: case 0x70040B: return as_func(KiDataObjectRead);
    case 0x700006: return as_func(ks_lo_object_declare);
    case 0x700007: return as_func(ks_lo_object_write_api);
    case 0x700008: return as_func(ks_lo_object_read_api);
    case 0x700009: return as_func(ks_lo_object_set_func);
    case 0x70000A: case 0x700404: return as_func(KiDataObjectDeallocateArray);
    case 0x70000B: return as_func(ks_lo_object_reset_pointer_table);
    case 0x70000C: case 0x700409: return as_func(KiDataObjectWriteBytes);
    case 0x70000D: case 0x700408: return as_func(KiDataObjectReadBytes);
    case 0x70000E: case 0x700407: return as_func(KiDataObjectCompress);
    case 0x70000F: case 0x700406: return as_func(KiDataObjectDecompress);
    case 0x700010: return as_func(KsStreamSetDefaultWrite);
    case 0x700011: return as_func(KsStreamWriteDefault);
    case 0x700012: return as_func(KsStreamSetDefaultRead);
    case 0x700013: return as_func(KsStreamReadDefault);
    case 0x700015: return as_func(KsStreamCreateInternal);
    case 0x700016: return as_func(KsStreamCloseInternal);
    case 0x700017: return as_func(KsStreamLength);
    case 0x700018: return as_func(KsStreamMemoryStart);
    case 0x700019: return as_func(ks_lo_object_get_version);
    case 0x70001A: return as_func(KiDataObjectGetVersion);
    case 0x70001B: return as_func(ks_lo_object_get_stored_objects_count);
    case 0x700400: return as_func(KiGeometryCodecGetCallBack);
    case 0x700401: return as_func(KiGeometryCodecSetCallBack);
    case 0x70040A: return as_func(KiDataObjectReadAny);
    case 0x70040E: return as_func(KiObjectGetFlags);
    case 0x70040F: return as_func(KiObjectSetFlags);
    case 0x700410: return as_func(ks_lo_object_get_func);
    case 0x700413: return as_func(ks_lo_object_set_version);
    case 0x700415: return as_func(KiObjectGetCallBack);
    case 0x700416: return as_func(KiObjectSetCallBack);
    case 0x700417: return as_func(ks_lo_object_get_read_status);
    case 0x700418: return as_func(ks_lo_object_read_specific);
    case 0x700419: return as_func(ks_lo_object_get_next_object_type);
    case 0x70041C: return as_func(ks_lo_object_close);
    case 0x70041D: return as_func(ks_lo_object_open);
    default: return nullptr;
  }
}

// Every operation other than KI_CALLBACK_SET is handled as a get. A get writes null to the
// caller's word when it fails, provided that the word itself is given.
KtStatus lo_entry_call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (!word) return lo::kFail;
  LoContext *c = ks_lo_context();
  if (operation == KI_CALLBACK_SET) {
    // The hooks can be replaced (null puts the default back); functions cannot.
    if (id == KI_CB_OBJECT_WRITE_HOOK || id == KI_CB_OBJECT_READ_HOOK) {
      if (!c) return lo::kFail;
      if (id == KI_CB_OBJECT_WRITE_HOOK)
        c->write_hook = *word ? reinterpret_cast<KtStreamWriteHook>(*word) : ks_lo_object_write;
      else
        c->read_hook = *word ? reinterpret_cast<KtStreamReadHook>(*word) : ks_lo_object_read;
      return 0;
    }
    // The refusal depends on the id alone, not on whether function_of knows it: setting 0x700004
    // gives kBadArg, while setting 0x70001B or 0x700400 gives kFail.
    return id <= kLastFixedId ? lo::kBadArg : lo::kFail;
  }
  if (id == KI_CB_OBJECT_WRITE_HOOK || id == KI_CB_OBJECT_READ_HOOK) {
    *word = !c ? nullptr
               : id == KI_CB_OBJECT_WRITE_HOOK ? ki::as_func(c->write_hook) : ki::as_func(c->read_hook);
    return *word ? 0 : lo::kFail;
  }
  *word = function_of(id);
  return *word ? 0 : lo::kFail;
}

/* ---- lifecycle --------------------------------------------------------------------------------------------------- */

const ki::StubEntry kStubs[] = {
    {"KiJournalObjectCreate", ki::native_stub<KiJournalObjectCreate>},
    {"KiGeometryCodecGetCallBack", ki::native_status_stub<KiGeometryCodecGetCallBack>},
    {"KiGeometryCodecSetCallBack", ki::native_status_stub<KiGeometryCodecSetCallBack>},
    {"KiDataObjectDeallocateArray", ki::native_status_stub<KiDataObjectDeallocateArray>},
    {"KiDataObjectGetVersion", ki::native_stub<KiDataObjectGetVersion>},
    {"KiDataObjectDecompress", ki::native_status_stub<KiDataObjectDecompress>},
    {"KiDataObjectCompress", ki::native_status_stub<KiDataObjectCompress>},
    {"KiDataObjectReadBytes", ki::native_status_stub<KiDataObjectReadBytes>},
    {"KiDataObjectWriteBytes", ki::native_status_stub<KiDataObjectWriteBytes>},
    {"KiDataObjectRead", ki::native_status_stub<KiDataObjectRead>},
    {"KiDataObjectWrite", ki::native_status_stub<KiDataObjectWrite>},
    {"KiObjectGetFlags", ki::native_stub<KiObjectGetFlags>},
    {"KiObjectSetFlags", ki::native_status_stub<KiObjectSetFlags>},
    {"KiObjectGetCallBack", ki::native_status_stub<KiObjectGetCallBack>},
    {"KiObjectSetCallBack", ki::native_status_stub<KiObjectSetCallBack>},
    {"KiEntryObject", ki::native_status_stub<KiEntryObject>},
};

// Declared ahead because lo_entry_initialise calls it to undo a start that failed half way.
KtStatus lo_entry_terminate(void);

// Starts the module in two stages. Until g_master is set, each failure frees by hand what was made
// so far; after that lo_entry_terminate does the undoing. A second start without a terminate in
// between is refused with kBadArg.
KtStatus lo_entry_initialise(void) {
  if (g_master) return lo::kBadArg;
  auto *c = static_cast<LoContext *>(KiAllocate(sizeof(LoContext)));
  if (!c) return lo::kNoMemory;
  // Settings that are not assigned below start at zero, among them no_sharing, keep_unknown and
  // shader_flags.
  std::memset(c, 0, sizeof *c);
  c->master = 1;
  c->write_hook = ks_lo_object_write;
  c->read_hook = ks_lo_object_read;
  std::memcpy(c->default_codes, kDefaultCodes, sizeof kDefaultCodes);
  // Points into this very block. A byte copy of the context therefore still refers to the master's
  // default_codes, which must stay allocated as long as such copies are used.
  c->property_codes = c->default_codes;
  c->property_count = 6;
  c->image_codec = 3;
  c->geometry_codec = 1;
  c->second_count = 16;
  c->float_setting = kFloatSetting;
  c->handles = KiHashTableCreate(lo::kHandleBuckets);
  // Any of the three entries that is absent gets its local fallback below, so the scene coders can
  // call these pointers without testing them for null.
  c->emission_create = reinterpret_cast<LoEmissionCreate>(KiCallBackGet(kEmissionCreate));
  c->emission_enquire = reinterpret_cast<LoEmissionEnquire>(KiCallBackGet(kEmissionEnquire));
  c->emission_destroy = reinterpret_cast<LoEmissionDestroy>(KiCallBackGet(kEmissionDestroy));
  if (!c->emission_create) c->emission_create = no_emission_create;
  if (!c->emission_enquire) c->emission_enquire = no_emission_enquire;
  if (!c->emission_destroy) c->emission_destroy = no_emission_destroy;
  if (!c->handles) {
    KiDeallocate(c);
    return lo::kNoMemory;
  }
  // lo_entry_terminate cannot clean up here, because g_master is still null and it would return
  // kFail at once. The handle table and the context are released directly.
  if (KtStatus st = KiContextRegister(KI_MODULE_OBJECT, c, Context::copy, Context::remove, Context::update)) {
    KiHashTableDestroy(c->handles);
    KiDeallocate(c);
    return st;
  }
  // From here on ks_lo_context can answer and lo_entry_terminate can undo the start, so the steps
  // below only collect their statuses and are judged together.
  g_master = c;
  KtStatus st = KiObjectManagerInitialise();
  st |= ks_lo_geom_initialise();
  c->deferral = KiFreeListCreate(kFreeListDeferred, sizeof(LoDeferred));
  g_refs = KiFreeListCreate(kFreeListRefs, sizeof(LoRef));
  if (!c->deferral || !g_refs) st |= lo::kNoMemory;
  if (!unknown_colour_shader_exists()) c->keep_unknown = 0;
  if (KI_FAILED(st)) {
    lo_entry_terminate();  // a later start begins afresh
    // Returns the status that stopped the start; the status of the clean-up is dropped.
    return st;
  }
  // Status bits that KI_FAILED does not count as a failure are not passed on.
  return 0;
}

// Also runs after a partial start, so the parts that may be missing are tested one by one. A
// missing deferral list adds kBadArg to the status but does not stop the rest.
KtStatus lo_entry_terminate(void) {
  LoContext *c = g_master;
  if (!c) return lo::kFail;
  KtStatus st = 0;
  // Comes first, while the type registry, the free lists and the handle table still exist.
  ks_lo_backend_close_all();
  if (c->deferral)
    st |= KiFreeListDestroy(c->deferral);
  else
    st |= lo::kBadArg;
  c->deferral = nullptr;
  st |= ks_lo_geom_terminate();
  // KiObjectManagerTerminate returns kFail when there is no manager, so it is skipped if the
  // registry never came up.
  if (KiObjectManagerGet()) st |= KiObjectManagerTerminate();
  if (g_refs) KiFreeListDestroy(g_refs);
  g_refs = nullptr;
  g_first_stream = nullptr;
  KiHashTableDestroy(c->handles);
  st |= KiContextUnregister(KI_MODULE_OBJECT);
  // Cleared before the block is freed, so that ks_lo_context returns null instead of looking for a
  // context that has gone.
  g_master = nullptr;
  KiDeallocate(c);
  g_stubs.reset();
  return st;
}

// The stubs are registered on update, not on initialise. lo_entry_terminate resets g_stubs, so an
// update after a restart can register them again.
KtStatus lo_entry_update(void) { return g_stubs.register_once(kStubs); }

// The entry functions have internal linkage, and KiEntryObject gives them to the rest of the
// program by passing this table to ki::answer_entry. C++ wants designated initialisers in the
// order in which ModuleInfo declares its members.
constexpr ki::ModuleInfo kModule = {
    .number = KI_MODULE_OBJECT,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = lo_entry_initialise,
    .terminate = lo_entry_terminate,
    .update = lo_entry_update,
    .control_set = lo_entry_control_set,
    .control_get = lo_entry_control_get,
    .callback = lo_entry_call_back,
    .build_time = kBuildTime,
};

}  // namespace

LoContext *ks_lo_context(void) { return g_master ? static_cast<LoContext *>(KiContext(KI_MODULE_OBJECT)) : nullptr; }

KtFreeList ks_lo_ref_records(void) { return g_refs; }

// Returns a reference so that callers can replace the head of the list. There is one head for the
// whole process, and lo_entry_terminate sets it back to null.
KtObjectStream *&ks_lo_first_stream(void) { return g_first_stream; }

// Each thread has its own variable, which starts as null. The reference is that of the calling
// thread and must not be used after this thread has ended.
KtObjectStream *&ks_lo_coding_stream(void) {
  thread_local KtObjectStream *coding = nullptr;
  return coding;
}

// The journal is storage inside the context, so the caller must not free it. A further call on the
// same context returns the same address and clears the first element again.
KI_API void *KiJournalObjectCreate(void) {
  LoContext *c = ks_lo_context();
  if (!c) return nullptr;
  c->journal[0] = 0;
  return c->journal;
}

KI_API KtStatus KiEntryObject(KtNat32 query, _data *answer) { return ki::answer_entry(kModule, query, answer); }
