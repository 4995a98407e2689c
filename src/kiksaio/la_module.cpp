// Module 150, "kiksaio": its entry, controls, call-back table, the module context
// with its thread copies, start-up, updates and shut-down, the default
// configuration call, the default stream and parser hooks, the free lists of the
// element model and the native stub of the entry.

#include <climits>
#include <mutex>

#include "ki_context.hpp"
#include "ki_module.hpp"
#include "ki_stub.hpp"
#include "la_internal.h"
#include "la_kinds.h"

namespace {

// The constants from here to the build time feed the module table kModule further down, through
// which the entry answers.
constexpr const char *kName = "kiksaio";
constexpr const char *kBanner = "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x07074303u;
constexpr KtNat32 kBuildTime = 0x47162CA8u;

constexpr KtNat32 kShaderDatabase = 155;
// The upper sixteen bits, 0x9B, are 155, the module number on the line above.
constexpr KtNat32 kShaderExists = 0x9B0003u;  // KsShaderExists of the shader database
constexpr KtNat32 kColourClass = 0x50001u;
constexpr KtNat32 kEmissionCreate = 0x4C000Bu, kEmissionEnquire = 0x4C0012u, kEmissionDestroy = 0x4C000Cu;
constexpr KtNat32 kStreamBuckets = 11;
// The upper sixteen bits, 0x96, are 150, this module's number. The pool index is added to this
// base, so pool 0 gets list id 0x960001 and pool 2 gets 0x960003.
constexpr KtNat32 kFreeListBase = 0x960001u;

// The record that initialise allocated, owned here until terminate frees it. It doubles as the
// running flag: while it is null, ks_la_context answers null and the entries that need a context
// fail.
LaContext *g_master = nullptr;
ki::StubRegistry g_stubs;
// Holds the last class number handed out, not the next one; 0 means none has been given since the
// start or the last reset.
std::atomic<KtNat32> g_reference_classes{0};
std::mutex g_declare_lock;

/* ---- free lists ------------------------------------------------------------------------------------------------ */

struct PoolSlot {
  // Read without the lock on the fast path of pool_allocate, hence atomic. The size beside it is
  // plain because it is written before the list is published and read only after the list was
  // seen.
  std::atomic<KtFreeList> list{nullptr};
  KtNat32 size = 0;
};
// Indexed by the Pool value. A list is made on the first allocation from its pool, so an unused
// pool costs nothing and has nothing to destroy.
PoolSlot g_pools[la::kPools];
std::mutex g_pools_lock;

/* ---- emission sets until the photometry module answers ----------------------------------------------------------- */

KtStatus no_emission_create(void) { return 0; }
// Creating and destroying report success while this one reports that there is no answer, so a
// caller learns of the absence when it enquires. The address of the create function also tells
// update that the real functions have not been taken yet.
KtStatus no_emission_enquire(void) { return la::kNotAvailable; }
KtStatus no_emission_destroy(void) { return 0; }

/* ---- contexts ------------------------------------------------------------------------------------------------------ */

// A thread's copy is a byte copy of the master: it shares the tables the record points to.
using Context = ki::PlainContext<LaContext>;

/* ---- controls -------------------------------------------------------------------------------------------------------- */

bool unknown_colour_shader_exists(void) {
  using Exists = KtBoolean (*)(KtNat32, const char *);
  // Looked up on each call instead of being kept, since the shader database may arrive after this
  // module. Without the function the answer is false, the same as for a missing prototype.
  auto exists = ki::callback<Exists>(kShaderExists);
  return exists && exists(kColourClass, "unknown");
}

// Builds a value that keeps its word in the nat32 member but carries another type, such as
// KI_TYPE_ENUM. The type must be set last because data_nat32 supplies its own.
_data typed(KtType type, KtNat32 word) {
  _data d = ki::data_nat32(word);
  d.type = type;
  return d;
}

// Changes the context that ks_la_context gives the caller. An unknown id or a refused value
// returns an error before its field is touched; the unknown shader control is the exception, as it
// stores 0 when it cannot be granted.
KtStatus la_entry_control_set(KtNat32 id, _data *value) {
  LaContext *c = ks_la_context();
  if (!value || !c) return la::kFail;
  // A byte value fills only one byte of the union, so reading the full word could pick up stale
  // neighbouring bytes. Any other type is read as a 32-bit word without a check.
  const KtNat32 word = value->type == KI_TYPE_NAT8 ? value->value.nat8 : value->value.nat32;
  switch (id) {
    case KI_CTL_KSA_IMAGE_CODEC: c->image_codec = word; return 0;
    case KI_CTL_KSA_KEEP_UNKNOWN: c->keep_unknown = word; return 0;
    case KI_CTL_KSA_WRITE_UNKNOWN: c->write_unknown = word; return 0;
    case KI_CTL_KSA_UNKNOWN_SHADER:
      // Kept only where there is an "unknown" colour prototype to keep them with.
      c->unknown_shader = (word && unknown_colour_shader_exists()) ? 1 : 0;
      // The request is compared with what was stored. Asking for 5 with the prototype present
      // stores 1 and succeeds; asking for 1 without it stores 0 and returns kNotAvailable; asking
      // for 0 always succeeds and never queries the shader database.
      return c->unknown_shader == (word ? 1u : 0u) ? 0 : la::kNotAvailable;
    case KI_CTL_KSA_NO_REFERENCES: c->no_references = word; return 0;
    case KI_CTL_KSA_FORM:
      if (word != KI_KSA_FORM_TEXT && word != KI_KSA_FORM_BINARY) return la::kFail;
      c->form = word;
      return 0;
    case KI_CTL_KSA_PAGER_FLAGS: c->pager_flags = word; return 0;
    case KI_CTL_KSA_FORMAT_FLAGS: c->format_flags = word; return 0;
    case KI_CTL_KSA_PAGE_EXPONENT:
      // The range is tested on the full word, before the narrowing below, which by itself would
      // turn 272 into 16.
      if (word < KI_KSA_PAGE_EXPONENT_MIN || word > KI_KSA_PAGE_EXPONENT_MAX) return la::kBadArg;
      c->exponent = KtNat8(word);
      return 0;
    default: return la::kFail;
  }
}

// The value is built in a local first, so a failing call with an unknown id leaves the caller's
// record untouched.
KtStatus la_entry_control_get(KtNat32 id, _data *answer) {
  LaContext *c = ks_la_context();
  if (!answer || !c) return la::kFail;
  _data d = ki::data_none();
  switch (id) {
    // The two enumeration controls, this one and the form, are answered as KI_TYPE_ENUM; the
    // setter takes the same word back through its nat32 branch.
    case KI_CTL_KSA_IMAGE_CODEC: d = typed(KI_TYPE_ENUM, c->image_codec); break;
    case KI_CTL_KSA_KEEP_UNKNOWN: d = ki::data_bool(c->keep_unknown); break;
    case KI_CTL_KSA_WRITE_UNKNOWN: d = ki::data_bool(c->write_unknown); break;
    case KI_CTL_KSA_UNKNOWN_SHADER: d = ki::data_bool(c->unknown_shader); break;
    case KI_CTL_KSA_NO_REFERENCES: d = ki::data_bool(c->no_references); break;
    case KI_CTL_KSA_FORM: d = typed(KI_TYPE_ENUM, c->form); break;
    case KI_CTL_KSA_PAGER_FLAGS: d = ki::data_bits(c->pager_flags); break;
    case KI_CTL_KSA_FORMAT_FLAGS: d = ki::data_bits(c->format_flags); break;
    case KI_CTL_KSA_PAGE_EXPONENT:
      d.type = KI_TYPE_NAT8;
      d.value.nat8 = c->exponent;
      break;
    default: return la::kFail;
  }
  return ki::answer(answer, d);
}

/* ---- call-backs ------------------------------------------------------------------------------------------------------- */

KtFunc function_of(KtNat32 id) {
  using ki::as_func;
  // These ids are read-only from outside: la_entry_call_back looks here only for a get, after
  // hook_of has found no replaceable hook. A new public function needs its case here to be
  // reachable by id.
  switch (id) {
    case KI_CB_KSA_DESTROY_UNKNOWN_DATA: return as_func(KsKSADestroyUnknownData);
    case KI_CB_KSA_ATTRIBUTE_ADD: return as_func(KsKSAAttributeAdd);
    case KI_CB_KSA_ATTRIBUTE_GET: return as_func(KsKSAAttributeGet);
    case KI_CB_KSA_WRITE_START_ELEMENT: return as_func(KsKSAWriteStartElement);
    case KI_CB_KSA_WRITE_END_ELEMENT: return as_func(KsKSAWriteEndElement);
    case KI_CB_KSA_READ_STACK_GET_DATA: return as_func(KsKSAReadStackGetData);
    case KI_CB_KSA_READ_STACK_SET_DATA: return as_func(KsKSAReadStackSetData);
    case KI_CB_KSA_READ_STACK_GET_PREV: return as_func(KsKSAReadStackGetPrev);
    case KI_CB_KSA_READ_STACK_GET_ATTRIBUTES: return as_func(KsKSAReadStackGetAttributes);
    case KI_CB_KSA_READ_STACK_GET_ATTRIBUTE: return as_func(KsKSAReadStackGetAttribute);
    case KI_CB_KSA_READ_STACK_RETURN: return as_func(KsKSAReadStackReturn);
    case KI_CB_KSA_READ_STACK_RETURN_META: return as_func(KsKSAReadStackReturnMeta);
    case KI_CB_KSA_READ_STACK_GET_SUB_ELEMENTS: return as_func(KsKSAReadStackGetSubElements);
    case KI_CB_KSA_READ_STACK_GET_ID: return as_func(KsKSAReadStackGetId);
    case KI_CB_KSA_READ_STACK_SET_FLAG: return as_func(KsKSAReadStackSetFlag);
    case KI_CB_KSA_INTERPRETER_DECLARE: return as_func(KsKSAInterpreterDeclare);
    case KI_CB_KSA_INTERPRETER_DECLARE_ATTRIBUTE: return as_func(KsKSAInterpreterDeclareAttribute);
    case KI_CB_KSA_INTERPRETER_DECLARE_ATTRIBUTE_EX: return as_func(KsKSAInterpreterDeclareAttributeEx);
    case KI_CB_KSA_INTERPRETER_DEFINE_ENUMERATION: return as_func(KsKSAInterpreterDefineEnumeration);
    case KI_CB_KSA_INTERPRETER_ASSIGN_CHILD: return as_func(KsKSAInterpreterAssignChild);
    case KI_CB_KSA_INTERPRETER_COPY_ATTRIBUTES: return as_func(KsKSAInterpreterCopyAttributes);
    case KI_CB_KSA_INTERPRETER_GET: return as_func(KsKSAInterpreterGet);
    case KI_CB_KSA_INTERPRETER_WRITE: return as_func(KsKSAInterpreterWrite);
    case KI_CB_KSA_INTERPRETER_OBJ_WRITE: return as_func(KsKSAInterpreterObjWrite);
    case KI_CB_KSA_DATA_TYPE_GET_TAG: return as_func(KsKSADataTypeGetTag);
    case KI_CB_KSA_READ: return as_func(KsKSARead);
    case KI_CB_KSA_WRITE: return as_func(KsKSAWrite);
    case KI_CB_KSA_CONVERT: return as_func(KsKSAConvert);
    case KI_CB_KSA_CREATE_DATA_SOURCE_MEMORY: return as_func(KsKSACreateDataSourceMemory);
    case KI_CB_KSA_DATA_SOURCE_MEMORY_SET_BUFFER: return as_func(KsKSADataSourceMemorySetBuffer);
    case KI_CB_KSA_DATA_SOURCE_MEMORY_GET_BUFFER: return as_func(KsKSADataSourceMemoryGetBuffer);
    case KI_CB_KSA_DESTROY_DATA_SOURCE: return as_func(KsKSADestroyDataSource);
    case KI_CB_KSA_MEMORY_BUFFER_CREATE: return as_func(KiMemoryBufferCreate);
    case KI_CB_KSA_MEMORY_BUFFER_DESTROY: return as_func(KiMemoryBufferDestroy);
    case KI_CB_KSA_MEMORY_BUFFER_PUT: return as_func(KiMemoryBufferPut);
    case KI_CB_KSA_MEMORY_BUFFER_GET: return as_func(KiMemoryBufferGet);
    case KI_CB_KSA_MEMORY_BUFFER_ATTACH: return as_func(KiMemoryBufferAttachBuffer);
    case KI_CB_KSA_MEMORY_BUFFER_DETACH: return as_func(KiMemoryBufferDetachBuffer);
    case KI_CB_KSA_MAP_TAG_TO_OBJECT: return as_func(KsKSAMapTAG2LOB);
    case KI_CB_KSA_READ_ADDRESS: return as_func(KsKSAReadAddress);
    case KI_CB_KSA_READ_STACK_GET_DATA_SOURCE: return as_func(KsKSAReadStackGetDataSource);
    case KI_CB_KSA_DATA_SOURCE_IS_TEXT: return as_func(KsKSADataSourceIsTxt);
    case KI_CB_KSA_DATA_SOURCE_GET_CAPS: return as_func(KsKSADataSourceGetCaps);
    case KI_CB_KSA_DATA_SOURCE_INC_REF: return as_func(KsKSADataSourceIncRef);
    case KI_CB_KSA_DATA_SOURCE_GET_CURRENT_ADDRESS: return as_func(KsKSADataSourceGetCurrentAddress);
    case KI_CB_KSA_ADDRESS_DESTROY: return as_func(KsKSAAddressDestroy);
    case KI_CB_KSA_OBJECT_DESTROY: return as_func(KiKSAObjectDestroy);
    case KI_CB_KSA_HANDLER_GET_DATA_SOURCE: return as_func(KsKSAElementHandlerGetDataSource);
    case KI_CB_KSA_WRITE_COMMENT: return as_func(KsKSAWriteComment);
    case KI_CB_KSA_WRITER_GET_FLAGS: return as_func(KsKSAElementWriterGetFlags);
    // The object back end has its own ids and answers null for those it does not know, which the
    // caller turns into kFail.
    default: return la_object_function(id);
  }
}

// Returns the address of the field inside the given context, so one lookup serves both reading and
// replacing a hook. The result is valid only as long as that context. The casts let fields of
// different function types pass through the generic KtFunc.
KtFunc *hook_of(LaContext *c, KtNat32 id) {
  switch (id) {
    case KI_CB_KSA_STREAM_WRITE: return reinterpret_cast<KtFunc *>(&c->stream_write);
    case KI_CB_KSA_STREAM_READ: return reinterpret_cast<KtFunc *>(&c->stream_read);
    case KI_CB_KSA_STREAM_SEEK: return reinterpret_cast<KtFunc *>(&c->stream_seek);
    case KI_CB_KSA_STREAM_OPEN: return reinterpret_cast<KtFunc *>(&c->stream_open);
    case KI_CB_KSA_STREAM_CLOSE: return reinterpret_cast<KtFunc *>(&c->stream_close);
    case KI_CB_KSA_PARSER_START: return reinterpret_cast<KtFunc *>(&c->parser_start);
    case KI_CB_KSA_PARSER_END: return reinterpret_cast<KtFunc *>(&c->parser_end);
    case KI_CB_KSA_PARSER_PARSE: return reinterpret_cast<KtFunc *>(&c->parser_parse);
    default: return nullptr;
  }
}

// Hooks can be read and replaced, the functions of function_of only read. For a get of an unknown
// id the word is overwritten with null and kFail is returned.
KtStatus la_entry_call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (!word) return la::kFail;
  LaContext *c = ks_la_context();
  if (!c) return la::kFail;
  // Tried before the fixed functions, so an id listed in both places would be treated as a hook.
  if (KtFunc *hook = hook_of(c, id)) {
    if (operation == KI_CALLBACK_SET) {
      *hook = *word;
      // A parser hook set to none is the built-in one, which says there is no parser.
      if (!*word && id == KI_CB_KSA_PARSER_START) c->parser_start = ks_la_parser_init;
      // Only the parser hooks have such a substitute. A stream hook set to none is stored as null,
      // and a later get returns that null.
      if (!*word && id == KI_CB_KSA_PARSER_END) c->parser_end = ks_la_parser_terminate;
      if (!*word && id == KI_CB_KSA_PARSER_PARSE) c->parser_parse = ks_la_parser_parse;
    } else {
      *word = *hook;
    }
    return 0;
  }
  // Reached only for ids that are not hooks. Setting one is refused even where the id names an
  // existing function.
  if (operation == KI_CALLBACK_SET) return la::kBadArg;
  *word = function_of(id);
  return *word ? 0 : la::kFail;
}

/* ---- lifecycle ---------------------------------------------------------------------------------------------------------- */

const ki::StubEntry kStubs[] = {
    {"KiEntryKSAIO", ki::native_status_stub<KiEntryKSAIO>},
};

// Builds the master context completely before anyone can see it: g_master is assigned only after
// registration has succeeded. Each failure releases what was made so far, in reverse order, so
// that a failed start leaves nothing behind and can be tried again. A second start without
// terminate in between returns kBadArg.
KtStatus initialise(void) {
  if (g_master) return la::kBadArg;
  auto *c = static_cast<LaContext *>(KiAllocate(sizeof(LaContext)));
  if (!c) return la::kNoMemory;
  // Fields not named below rely on this clearing: no_references starts as 0 and the stream read,
  // write and seek hooks start as null.
  std::memset(c, 0, sizeof *c);
  c->master = 1;
  c->form = KI_KSA_FORM_BINARY;
  // Thread copies are byte copies and so hold this same pointer. The table therefore has to exist
  // before the context is registered, and only terminate may destroy it.
  c->streams = KiHashTableCreate(kStreamBuckets);
  if (!c->streams) {
    KiDeallocate(c);
    return la::kNoMemory;
  }
  c->image_codec = 3;
  c->stream_open = ks_la_default_open;
  c->stream_close = ks_la_default_close;
  c->pager_flags = KI_KSA_PAGER_COMPRESS;
  c->exponent = 16;
  c->format_flags = 0x2E;
  c->keep_unknown = 1;
  c->write_unknown = 1;
  c->emission_create = ki::as_func(no_emission_create);
  c->emission_enquire = ki::as_func(no_emission_enquire);
  c->emission_destroy = ki::as_func(no_emission_destroy);
  c->shader_version = 1;
  // The XML form is read with libexpat.
  c->parser_start = ks_la_expat_start;
  c->parser_end = ks_la_expat_end;
  c->parser_parse = ks_la_expat_parse;
  c->unknown_shader = 0;
  // From here on copies can be made of the record, so its defaults must already be in place.
  if (KtStatus st = KiContextRegister(la::kModule, c, Context::copy, Context::remove, Context::update)) {
    KiHashTableDestroy(c->streams);
    KiDeallocate(c);
    return st;
  }
  g_master = c;
  return 0;
}

// Runs every step even when an earlier one failed. The codes are combined with OR, so a nonzero
// result says that something failed but need not equal any single code.
KtStatus terminate(void) {
  LaContext *c = g_master;
  if (!c) return la::kFail;
  // Must come first, while g_master is still set and the stream table still exists; after g_master
  // is cleared ks_la_context returns null.
  la_object_close_all();
  KtStatus st = KcTagManager::Terminate() ? la::kFail : 0;
  st |= KiHashTableDestroy(c->streams);
  la_map_destroy();
  // The pools go after the tag manager and the map, so that items these still release find their
  // lists. A release after this point finds a null list and does nothing.
  st |= la::pools_destroy();
  st |= KiContextUnregister(la::kModule);
  g_master = nullptr;
  KiDeallocate(c);
  // A restart within the same process numbers its reference classes from 1 again.
  g_reference_classes.store(0);
  g_stubs.reset();
  return st;
}

// Can be called repeatedly as other modules come and go; it picks up what has become available
// since the last call and leaves settled fields alone.
KtStatus update(void) {
  LaContext *c = ks_la_context();
  if (!c) return la::kFail;
  if (KiModuleIsInitialised(kShaderDatabase, 0) == 0 && !c->unknown_shader)
    c->unknown_shader = unknown_colour_shader_exists() ? 1 : 0;
  KtStatus st = g_stubs.register_once(kStubs);
  // The create function alone decides: once it has been replaced the emission call-backs are not
  // looked up again. If it is found but enquire or destroy is not, the missing one keeps its
  // placeholder.
  if (c->emission_create == ki::as_func(no_emission_create)) {
    if (KtFunc create = KiCallBackGet(kEmissionCreate)) {
      c->emission_create = create;
      if (KtFunc f = KiCallBackGet(kEmissionEnquire)) c->emission_enquire = f;
      if (KtFunc f = KiCallBackGet(kEmissionDestroy)) c->emission_destroy = f;
    }
  }
  return st;
}

constexpr ki::ModuleInfo kModule = {
    .number = la::kModule,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = initialise,
    .terminate = terminate,
    .update = update,
    .control_set = la_entry_control_set,
    .control_get = la_entry_control_get,
    .callback = la_entry_call_back,
    .build_time = kBuildTime,
};

}  // namespace

/* ---- module state for the other units -------------------------------------------------------------------------------- */

LaContext *ks_la_context() { return g_master ? static_cast<LaContext *>(KiContext(la::kModule)) : nullptr; }

// Returns a copy, so work that took its settings at the start is not affected by controls changed
// later. With no context the record stays as its default construction leaves it.
LaSettings ks_la_settings() {
  LaSettings s;
  if (LaContext *c = ks_la_context()) {
    s.pager_flags = c->pager_flags;
    s.exponent = c->exponent;
    s.format_flags = c->format_flags;
    s.keep_unknown = c->keep_unknown;
    s.write_unknown = c->write_unknown;
    s.no_references = c->no_references;
  }
  return s;
}

// fetch_add returns the value before the addition, so the 1 added makes the first class 1 and
// matches the stored counter. Two threads calling at once get different numbers.
KtNat32 ks_la_next_reference_class() { return g_reference_classes.fetch_add(1) + 1; }
KtNat32 ks_la_reference_classes() { return g_reference_classes.load(); }
void ks_la_reset_reference_classes() { g_reference_classes.store(0); }

// The mutex is not recursive: a thread that already holds it must not lock again, and each lock
// needs its unlock on every path out, error returns included.
void ks_la_declare_lock() { g_declare_lock.lock(); }
void ks_la_declare_unlock() { g_declare_lock.unlock(); }

// The first allocation from a pool fixes its item size. If that asks for 48 bytes, a later request
// for 40 is served from the same list, while one for 56 returns null. Null also means that the
// list or the item could not be created.
void *la::pool_allocate(Pool pool, std::size_t size) noexcept {
  PoolSlot &slot = g_pools[pool];
  KtFreeList list = slot.list.load(std::memory_order_acquire);
  if (!list) {
    std::lock_guard<std::mutex> hold(g_pools_lock);
    // Looked at again under the lock, since another thread may have created the list between the
    // first look and here; without this a second list would replace the first and lose it.
    list = slot.list.load(std::memory_order_relaxed);
    if (!list) {
      list = KiFreeListCreate(kFreeListBase + pool, KtNat32(size));
      if (!list) return nullptr;
      slot.size = KtNat32(size);
      // Stored after the size with release order, so a thread that sees the list through the
      // acquire load above also sees its size.
      slot.list.store(list, std::memory_order_release);
    }
  }
  if (size > slot.size) return nullptr;
  return KiFreeListAllocate(list);
}

// The item must come from the same pool, as only the index selects the list. A null item is
// accepted.
void la::pool_release(Pool pool, void *item) noexcept {
  if (!item) return;
  if (KtFreeList list = g_pools[pool].list.load(std::memory_order_acquire)) KiFreeListDeallocate(list, item);
}

// Each list is taken out of its slot before it is destroyed, so a later allocation makes a new
// list and sets the size afresh. Items still held by callers must not be used afterwards.
KtStatus la::pools_destroy() {
  std::lock_guard<std::mutex> hold(g_pools_lock);
  KtStatus st = 0;
  for (PoolSlot &slot : g_pools)
    if (KtFreeList list = slot.list.exchange(nullptr)) st |= KiFreeListDestroy(list);
  return st;
}

/* ---- default hooks --------------------------------------------------------------------------------------------------------- */

void *ks_la_default_open(void *descriptor, KtNat32 mode) {
  // The descriptor is taken as a file name. Mode 2 opens for writing and every other value for
  // reading.
  return KiFileOpen(static_cast<const char *>(descriptor), mode == 2 ? KI_FILE_WRITE : KI_FILE_READ);
}

KtStatus ks_la_default_close(void *handle) { return KiFileClose(static_cast<FILE *>(handle)); }

KtStatus ks_la_file_seek(uint64_t position, void *handle) {
  // KiFileSeek takes a signed long. Where long has 32 bits, a position of 3000000000 is refused
  // here instead of becoming negative in the cast.
  if (!handle || position > uint64_t(LONG_MAX)) return la::kFail;
  return KiFileSeek(static_cast<FILE *>(handle), long(position), KI_FILE_SEEK_START) ? la::kFail : 0;
}

// This and the two functions below take over when a parser hook is set to none. They report the
// diagnostic and fail, in place of the expat functions that initialise installs.
KtStatus ks_la_parser_init(const char *) {
  return ki::diagnostic(la::kFail, la::kDiagParser, la::kModule);
}
KtStatus ks_la_parser_terminate(void) { return ki::diagnostic(la::kFail, la::kDiagParser, la::kModule); }
KtStatus ks_la_parser_parse(void *, KtNat32, void *) { return ki::diagnostic(la::kFail, la::kDiagParser, la::kModule); }

/* ---- the call interface ------------------------------------------------------------------------------------------------------ */

KI_API KtStatus KsKSASetDefaultConfiguration(const KtKSAConfiguration *configuration) {
  LaContext *c = ks_la_context();
  // Tested before the context, so a null configuration succeeds and changes nothing even when the
  // module is not running.
  if (!configuration) return 0;
  if (!c) return la::kFail;
  c->format_flags = configuration->format_flags;
  c->pager_flags = configuration->pager_flags;
  // The flags are already stored at this point. With an exponent out of range the call returns
  // kWarning, keeps the previous exponent and still applies the new flags, where the control for
  // the exponent returns kBadArg.
  if (configuration->page_exponent < KI_KSA_PAGE_EXPONENT_MIN || configuration->page_exponent > KI_KSA_PAGE_EXPONENT_MAX)
    return la::kWarning;
  c->exponent = configuration->page_exponent;
  return 0;
}

KI_API KtInt32 KsKSADataTypeGetTag(KtNat32 type) { return ks_la_type_get_tag(type); }

// The exported way into the module: queries are answered from kModule, which leads to the
// lifecycle, control and call-back functions above. The stub table refers to this same function.
KI_API KtStatus KiEntryKSAIO(KtNat32 query, _data *answer) { return ki::answer_entry(kModule, query, answer); }
