// Module 149, "kiiomgr": the object I/O manager. Its entry, controls and
// call-backs, the per-thread context with the table of back-end functions, the
// choice of back end for each call, and the native stubs.

#include <cstring>

#include "ki_module.hpp"
#include "ki_stub.hpp"
#include "kiiomgr.h"
#include "kimemman.h"

namespace {

// Forwards object opens, reads, writes and queries to one of two back ends through a table of
// function pointers kept in each thread's context. The table is filled when the module starts,
// from the back ends running then; one that starts later is not seen until this module is started
// again. A write picks one column by mode and version, a read tries the columns in order, and some
// calls use the object-stream column alone. The controls change the same context the calls
// consult, so a new mode or version steers the very next call. Hooks bypass the table and go to
// the back-end modules directly.
constexpr const char *kName = "kiiomgr";
constexpr const char *kBanner = "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x0707030Au;
constexpr KtNat32 kBuildTime = 0x45678241u;
constexpr KtNat32 kArchiveModule = 150;
constexpr KtNat32 kDefaultVersion = 0x07070000u;

constexpr KtStatus kFail = KI_STATUS_FAIL;
constexpr KtStatus kBadArg = KI_STATUS_BAD_ARG;
constexpr KtStatus kNoWriter = 0x40000012u;
constexpr KtStatus kUnavailable = 0x102u;
constexpr KtStatus kNotAvailable = 0x100u;

// The back-end operations, in table order, with their call-back ids in the
// object-stream back end (column 0) and the archive back end (column 1).
enum Op { kWrite, kNextType, kReadSpecific, kRead, kOpen, kClose, kGetVersion, kSetVersion, kDeclare, kSetFunc,
          kGetFunc, kReadStatus, kStoredCount, kResetTable, kOps };
// Rows are indexed by Op, so a new operation needs its enum value and its row at the same
// position: kStoredCount is 12, and row 12 is {0x70001B, 0x960446}. The high half of an id is the
// back end's module number (0x70 is 112, 0x96 is 150). The low halves differ in the last two rows,
// so one column cannot be computed from the other.
constexpr KtNat32 kIds[kOps][2] = {
    {0x700007, 0x960007}, {0x700419, 0x960419}, {0x700418, 0x960418}, {0x700008, 0x960008},
    {0x70041D, 0x96041D}, {0x70041C, 0x96041C}, {0x700019, 0x960019}, {0x700413, 0x960413},
    {0x700006, 0x960006}, {0x700009, 0x960009}, {0x700410, 0x960410}, {0x700417, 0x960417},
    {0x70001B, 0x960446}, {0x70000B, 0x96001A},
};
constexpr int kStreams = 0, kArchives = 1;

// Must stay plain data: the master is cleared with memset and each thread's copy is made with
// memcpy.
struct IoContext {
  KtNat32 mode;
  KtNat32 version;
  void *user_data;  // owned: freed when replaced or at the end
  // A null entry means that the back end was not running at start or offers no such function;
  // callers test for it before calling.
  KtFunc table[kOps][2];
  // Nonzero in the context made by initialise, zero in copies. It tells context_delete which
  // blocks it may free.
  KtNat32 master;
};

// Doubles as the "module is started" flag: while it is null, context() gives null and the call
// interface answers with a failure, 0 or null.
IoContext *g_master = nullptr;
ki::StubRegistry g_stubs;

IoContext *context(void) { return g_master ? static_cast<IoContext *>(KiContext(KI_MODULE_IOMANAGER)) : nullptr; }

// KiModuleIsInitialised answers with a status, so 0 means running.
bool up(KtNat32 module) { return KiModuleIsInitialised(module, 0) == 0; }

/* ---- choosing the back end ----------------------------------------------------------------------------- */

int write_column(const IoContext *c) {
  switch (c->mode) {
    case KI_OBJECT_MODE_STREAMS: return kStreams;
    case KI_OBJECT_MODE_ARCHIVES: return kArchives;
    // Without a fixed mode the version decides. The default 0x07070000 is above 0x0702FFFF and
    // goes to the archives; 0x07020000 would go to the object streams.
    default: return c->version > KI_OBJECT_STREAM_VERSION_LAST ? kArchives : kStreams;
  }
}

// Only the first n columns count; the rest of the array is filler.
struct Order {
  int n;
  int column[2];
};

Order read_order(const IoContext *c) {
  switch (c->mode) {
    case KI_OBJECT_MODE_AUTOMATIC: return {2, {kStreams, kArchives}};
    case KI_OBJECT_MODE_STREAMS: return {1, {kStreams, 0}};
    case KI_OBJECT_MODE_ARCHIVES: return {1, {kArchives, 0}};
    // With no mode chosen no back end is asked, so in_read_order returns its initial kFail.
    default: return {0, {0, 0}};
  }
}

// The table holds untyped functions, and the cast is not checked: F has to be the signature that
// belongs to op, or the call is undefined behaviour.
template <typename F> F entry_of(const IoContext *c, Op op, int column) {
  return reinterpret_cast<F>(c->table[op][column]);
}

// Calls the back ends in read order until one answers `stop`; the last answer
// is returned (2 when none was called).
template <typename F, typename... A> KtStatus in_read_order(Op op, KtStatus stop, A... args) {
  IoContext *c = context();
  if (!c) return kFail;
  KtStatus result = kFail;
  const Order o = read_order(c);
  for (int i = 0; i < o.n; ++i) {
    F f = entry_of<F>(c, op, o.column[i]);
    if (!f) continue;
    result = f(args...);
    if (result == stop) break;
  }
  return result;
}

// Ignores the mode: the calls built on this reach the object streams even when the mode is set to
// archives.
template <typename F> F streams_entry(Op op) {
  IoContext *c = context();
  return c ? entry_of<F>(c, op, kStreams) : nullptr;
}

/* ---- back-end function types ----------------------------------------------------------------------------- */
using OpenFn = KtStatus (*)(void *, KtNat32);
using StreamFn = KtStatus (*)(void *);
using RecordFn = KtStatus (*)(void *, _lob_struct *);
using SpecificFn = KtStatus (*)(void *, KtNat32, _lob_struct *);
using WordOutFn = KtStatus (*)(void *, KtNat32 *);
using VersionFn = KtNat32 (*)(void *, KtNat32);
using SetVersionFn = KtStatus (*)(KtNat32, KtNat32);
using DeclareFn = KtStatus (*)(KtNat32, KtNat32, KtDataObjectWriter, KtDataObjectReader, KtDataObjectAllocator,
                               KtDataObjectDeallocator);
using SetFuncFn = KtStatus (*)(KtNat32, KtNat32, KtFunc);
using GetFuncFn = KtFunc (*)(KtNat32, KtNat32);
using ResetFn = KtStatus (*)(void *, KtNat32, KtNat32);

/* ---- mode -------------------------------------------------------------------------------------------------- */

KtStatus set_mode(IoContext *c, KtNat32 mode) {
  // Tested first, so setting the current mode again succeeds without looking at the table, even
  // for KI_OBJECT_MODE_NONE.
  if (mode == c->mode) return 0;
  // Automatic needs no particular back end, because reads skip empty entries.
  if (mode == KI_OBJECT_MODE_AUTOMATIC) {
    c->mode = mode;
    return 0;
  }
  if (mode == KI_OBJECT_MODE_NONE || mode > KI_OBJECT_MODE_ARCHIVES) return kBadArg;
  const int column = mode == KI_OBJECT_MODE_STREAMS ? kStreams : kArchives;
  // The open entry stands for the whole back end: a mode that could not open a stream is refused
  // and the old mode stays.
  if (!c->table[kOpen][column]) return kUnavailable;
  c->mode = mode;
  return 0;
}

/* ---- controls ------------------------------------------------------------------------------------------------ */

KtStatus control_set(KtNat32 id, _data *value) {
  IoContext *c = context();
  if (!c || !value) return kFail;
  switch (id) {
    case KI_CTL_OBJECT_MODE: return set_mode(c, value->value.nat32);
    // Matters only to writes while the mode is neither streams nor archives; reads do not consult
    // it.
    case KI_CTL_OBJECT_VERSION: c->version = value->value.nat32; return 0;
    case KI_CTL_OBJECT_USER_DATA:
      // The block held is the manager's: a new one replaces it, the same one stays.
      // Null hands the block over unfreed: the archive back end takes it that way for
      // the data source it opens, and whoever took it (or gave it) frees it.
      if (value->value.ptr != c->user_data) {
        if (value->value.ptr) KiDeallocate(c->user_data);
        c->user_data = value->value.ptr;
      }
      return 0;
    default: return kFail;
  }
}

KtStatus control_get(KtNat32 id, _data *answer) {
  IoContext *c = context();
  if (!c || !answer) return kFail;
  _data d = ki::data_none();
  switch (id) {
    // The value is built as a plain number and then retagged, since this control is published as
    // an enum.
    case KI_CTL_OBJECT_MODE: d = ki::data_nat32(c->mode); d.type = KI_TYPE_ENUM; break;
    case KI_CTL_OBJECT_VERSION: d = ki::data_nat32(c->version); d.type = KI_TYPE_ENUM; break;
    // The pointer is lent: the context still owns the block and frees it on replacement or at its
    // end, unless null is set first.
    case KI_CTL_OBJECT_USER_DATA: d = ki::data_ptr(c->user_data); break;
    default: return kFail;
  }
  return ki::answer(answer, d);
}

/* ---- call-backs ------------------------------------------------------------------------------------------------ */

KtFunc api_of(KtNat32 id) {
  using ki::as_func;
  switch (id) {
    case KI_CB_OBJECT_DECLARE_API: return as_func(KiObjectDeclare);
    case KI_CB_OBJECT_WRITE: return as_func(KiObjectWrite);
    case KI_CB_OBJECT_READ: return as_func(KiObjectRead);
    case KI_CB_OBJECT_SET_FUNC_API: return as_func(KiObjectSetFunc);
    case KI_CB_OBJECT_GET_VERSION_API: return as_func(KiObjectGetVersion);
    case KI_CB_OBJECT_GET_STORED_COUNT_API: return as_func(KiObjectGetStoredObjectsCount);
    case KI_CB_OBJECT_RESET_POINTER_TABLE_API: return as_func(KiObjectResetPointerTable);
    case KI_CB_OBJECT_GET_FUNC_API: return as_func(KiObjectGetFunc);
    case KI_CB_OBJECT_SET_VERSION_API: return as_func(KiObjectSetVersion);
    case KI_CB_OBJECT_GET_READ_STATUS_API: return as_func(KiObjectGetReadStatus);
    case KI_CB_OBJECT_READ_SPECIFIC_API: return as_func(KiObjectReadSpecific);
    case KI_CB_OBJECT_GET_NEXT_TYPE_API: return as_func(KiObjectGetNextObjectType);
    case KI_CB_OBJECT_CLOSE_API: return as_func(KiObjectClose);
    case KI_CB_OBJECT_OPEN_API: return as_func(KiObjectOpen);
    default: return nullptr;
  }
}

// The hook ids and the back-end hooks they stand for (0 where a back end has none).
struct Hook {
  KtNat32 id;
  KtNat32 streams;
  KtNat32 archives;
};
// The read and write numbers are crossed: 0x950001 (read) maps to 0x700002 and 0x950002 (write) to
// 0x700001. The pairs therefore have to be listed, not derived.
constexpr Hook kHooks[] = {
    {KI_CB_OBJECT_STREAM_READ, 0x700002, 0x960002}, {KI_CB_OBJECT_STREAM_WRITE, 0x700001, 0x960001},
    {KI_CB_OBJECT_STREAM_SEEK, 0, 0x960003},         {KI_CB_OBJECT_STREAM_OPEN, 0, 0x960004},
    {KI_CB_OBJECT_STREAM_CLOSE, 0, 0x960005},
};

// Where both back ends have the hook, the object streams' function is the one reported, and the
// archives' serves only for the comparison. Whether a module is running is checked on each call,
// unlike the table, which is fixed at start.
KtStatus hook_get(const Hook &h, KtFunc *word) {
  const bool archives = h.archives && up(kArchiveModule);
  const bool streams = h.streams && up(KI_MODULE_OBJECT);
  KtFunc a = archives ? KiCallBackGet(h.archives) : nullptr;
  if (!h.streams) {
    *word = a;
    return a ? 0 : kFail;
  }
  KtFunc s = streams ? KiCallBackGet(h.streams) : nullptr;
  *word = s;
  if (!s) return kFail;
  return (archives && a != s) ? KI_STATUS_WARNING : 0;  // the two back ends read differently
}

// Sets the function in each running back end that has the hook. The statuses are combined with OR,
// so 0 means that all the calls made succeeded, while a nonzero result may mix two codes. With no
// back end to set it in, the answer is kFail.
KtStatus hook_set(const Hook &h, KtFunc function) {
  KtStatus st = 0;
  bool set = false;
  if (h.streams && up(KI_MODULE_OBJECT)) {
    st |= KsCallBackSet(h.streams, function);
    set = true;
  }
  if (h.archives && up(kArchiveModule)) {
    st |= KsCallBackSet(h.archives, function);
    set = true;
  }
  return set ? st : kFail;
}

// `word` is input for a set and output for a get. Hook ids are looked up first because they alone
// can be set; the interface functions can only be fetched, and trying to set one gives kBadArg.
KtStatus callback(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (!word) return kFail;
  for (const Hook &h : kHooks)
    if (h.id == id) return operation == KI_CALLBACK_SET ? hook_set(h, *word) : hook_get(h, word);
  KtFunc f = api_of(id);
  if (!f) {
    if (operation == KI_CALLBACK_GET) *word = nullptr;
    return kFail;
  }
  if (operation == KI_CALLBACK_SET) return kBadArg;
  *word = f;
  return 0;
}

/* ---- contexts and lifecycle ---------------------------------------------------------------------------------------- */

// A thread's copy starts without a user-data block: a block handed over before
// the copy was made belongs to the context it was handed to.
KtStatus context_copy(void *master, void **entry) {
  // The copy inherits mode, version and table from the master as they are at that moment; later
  // changes to one context do not reach the other.
  auto *c = static_cast<IoContext *>(KiAllocate(sizeof(IoContext)));
  if (!c) {
    *entry = nullptr;
    return KI_STATUS_NO_MEMORY;
  }
  std::memcpy(c, master, sizeof *c);
  // Without this, context_delete would take the copy for the master and never free it.
  c->master = 0;
  // Sharing the pointer would have two contexts free the same block.
  c->user_data = nullptr;
  *entry = c;
  return 0;
}

KtStatus context_delete(void *context) {
  auto *c = static_cast<IoContext *>(context);
  // The master is left alone here, because terminate still uses it after unregistering and frees
  // it itself.
  if (!c || c->master) return 0;
  KiDeallocate(c->user_data);
  return KiDeallocate(c);
}

KtStatus context_update(void *) { return 0; }

// Every entry is written, with null for a back end that is not running, so a column is never left
// half filled.
void fill_column(IoContext *c, int column, KtNat32 module) {
  const bool present = up(module);
  for (int op = 0; op < kOps; ++op) c->table[op][column] = present ? KiCallBackGet(kIds[op][column]) : nullptr;
}

KtStatus initialise(void) {
  if (g_master) return kBadArg;
  auto *c = static_cast<IoContext *>(KiAllocate(sizeof(IoContext)));
  if (!c) return KI_STATUS_NO_MEMORY;
  std::memset(c, 0, sizeof *c);
  c->master = 1;
  c->mode = KI_OBJECT_MODE_NONE;
  c->version = kDefaultVersion;
  fill_column(c, kStreams, KI_MODULE_OBJECT);
  fill_column(c, kArchives, kArchiveModule);
  // One running back end is enough. With none, the start fails before anything is registered, and
  // g_master stays null so that a later start can try again.
  if (!up(KI_MODULE_OBJECT) && !up(kArchiveModule)) {
    KiDeallocate(c);
    return kFail;
  }
  if (KtStatus st = KiContextRegister(KI_MODULE_IOMANAGER, c, context_copy, context_delete, context_update)) {
    KiDeallocate(c);
    return st;
  }
  // Published only after registration has succeeded, since context() asks for the registered
  // context as soon as this is set.
  g_master = c;
  return set_mode(c, KI_OBJECT_MODE_AUTOMATIC);
}

KtStatus terminate(void) {
  IoContext *c = g_master;
  if (!c) return kFail;
  // The master's block has to be freed here, as context_delete returns early for the master.
  KiDeallocate(c->user_data);
  const KtStatus st = KiContextUnregister(KI_MODULE_IOMANAGER);
  g_master = nullptr;
  // Comes after unregistering, so the context system no longer holds the pointer when the memory
  // goes.
  KiDeallocate(c);
  g_stubs.reset();
  return st;
}

// KiObjectGetVersion and KiObjectGetFunc use native_stub because they return a version and a
// function; the others return a status.
const ki::StubEntry kStubs[] = {
    {"KiObjectOpen", ki::native_status_stub<KiObjectOpen>},
    {"KiObjectClose", ki::native_status_stub<KiObjectClose>},
    {"KiObjectWrite", ki::native_status_stub<KiObjectWrite>},
    {"KiObjectRead", ki::native_status_stub<KiObjectRead>},
    {"KiObjectReadSpecific", ki::native_status_stub<KiObjectReadSpecific>},
    {"KiObjectGetNextObjectType", ki::native_status_stub<KiObjectGetNextObjectType>},
    {"KiObjectGetStoredObjectsCount", ki::native_status_stub<KiObjectGetStoredObjectsCount>},
    {"KiObjectGetReadStatus", ki::native_status_stub<KiObjectGetReadStatus>},
    {"KiObjectGetVersion", ki::native_stub<KiObjectGetVersion>},
    {"KiObjectSetVersion", ki::native_status_stub<KiObjectSetVersion>},
    {"KiObjectDeclare", ki::native_status_stub<KiObjectDeclare>},
    {"KiObjectSetFunc", ki::native_status_stub<KiObjectSetFunc>},
    {"KiObjectGetFunc", ki::native_stub<KiObjectGetFunc>},
    {"KiObjectResetPointerTable", ki::native_status_stub<KiObjectResetPointerTable>},
    {"KiEntryIOManager", ki::native_status_stub<KiEntryIOManager>},
};

KtStatus update(void) { return g_stubs.register_once(kStubs); }

// Designated initialisers have to follow the order in which ki::ModuleInfo declares its members.
constexpr ki::ModuleInfo kModule = {
    .number = KI_MODULE_IOMANAGER,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = initialise,
    .terminate = terminate,
    .update = update,
    .control_set = control_set,
    .control_get = control_get,
    .callback = callback,
    .build_time = kBuildTime,
};

}  // namespace

/* ---- the call interface ------------------------------------------------------------------------------------------------ */

KI_API KtStatus KiObjectOpen(void *stream, KtNat32 flags) {
  IoContext *c = context();
  if (!c) return kFail;
  // The write bit wins when both bits are set: flags 3 opens for writing, through the single
  // column that later writes use too.
  if (flags & KI_OBJECT_OPEN_WRITE) {
    OpenFn f = entry_of<OpenFn>(c, kOpen, write_column(c));
    return f ? f(stream, flags) : kBadArg;
  }
  return in_read_order<OpenFn>(kOpen, 0, stream, flags);
}

// Goes by read order even for a stream opened for writing: in automatic mode the object streams
// are asked first, and the archives only if the answer is not 0.
KI_API KtStatus KiObjectClose(void *stream) { return in_read_order<StreamFn>(kClose, 0, stream); }

KI_API KtStatus KiObjectWrite(void *stream, _lob_struct *record) {
  IoContext *c = context();
  if (!c) return kFail;
  // The column is chosen anew for each write. Changing the mode or version between open and write,
  // say from 0x07070000 to 0x07020000 in automatic mode, sends the record to a back end that did
  // not open the stream.
  RecordFn f = entry_of<RecordFn>(c, kWrite, write_column(c));
  return f ? f(stream, record) : kNoWriter;
}

KI_API KtStatus KiObjectRead(void *stream, _lob_struct *record) {
  return in_read_order<RecordFn>(kRead, 0, stream, record);
}

KI_API KtStatus KiObjectReadSpecific(void *stream, KtNat32 type, _lob_struct *record) {
  return in_read_order<SpecificFn>(kReadSpecific, 0, stream, type, record);
}

KI_API KtStatus KiObjectGetNextObjectType(void *stream, KtNat32 *type) {
  return in_read_order<WordOutFn>(kNextType, 0, stream, type);
}

KI_API KtStatus KiObjectGetStoredObjectsCount(void *stream, KtNat32 *count) {
  // Here 0x100, not 0, is the answer that ends the search.
  return in_read_order<WordOutFn>(kStoredCount, kNotAvailable, stream, count);
}

KI_API KtStatus KiObjectGetReadStatus(void *stream) {
  StreamFn f = streams_entry<StreamFn>(kReadStatus);
  return f ? f(stream) : kFail;
}

// Does not use in_read_order because the result is a version: the first nonzero answer wins, and 0
// means "ask the next one".
KI_API KtNat32 KiObjectGetVersion(void *stream, KtNat32 type) {
  IoContext *c = context();
  if (!c) return 0;
  const Order o = read_order(c);
  for (int i = 0; i < o.n; ++i)
    if (VersionFn f = entry_of<VersionFn>(c, kGetVersion, o.column[i]))
      if (KtNat32 v = f(stream, type)) return v;
  return 0;
}

KI_API KtStatus KiObjectSetVersion(KtNat32 type, KtNat32 version) {
  SetVersionFn f = streams_entry<SetVersionFn>(kSetVersion);
  return f ? f(type, version) : kFail;
}

KI_API KtStatus KiObjectDeclare(KtNat32 type, KtNat32 version, KtDataObjectWriter writer, KtDataObjectReader reader,
                                KtDataObjectAllocator allocator, KtDataObjectDeallocator deallocator) {
  DeclareFn f = streams_entry<DeclareFn>(kDeclare);
  return f ? f(type, version, writer, reader, allocator, deallocator) : kFail;
}

KI_API KtStatus KiObjectSetFunc(KtNat32 type, KtNat32 kind, KtFunc function) {
  SetFuncFn f = streams_entry<SetFuncFn>(kSetFunc);
  return f ? f(type, kind, function) : kFail;
}

KI_API KtFunc KiObjectGetFunc(KtNat32 type, KtNat32 kind) {
  GetFuncFn f = streams_entry<GetFuncFn>(kGetFunc);
  return f ? f(type, kind) : nullptr;
}

KI_API KtStatus KiObjectResetPointerTable(void *target, KtNat32 type, KtNat32 size) {
  return in_read_order<ResetFn>(kResetTable, 0, target, type, size);
}

KI_API KtStatus KiEntryIOManager(KtNat32 query, _data *answer) { return ki::answer_entry(kModule, query, answer); }
