// Module 69, "kiscrbuf": its entry and lifecycle, the per-thread module context and
// the copies worker threads get, the list of live screen buffers and their free
// list, the two module controls, the process table and the call-back table.

#include <atomic>

#include "ki_freelist.h"
#include "ki_module.hpp"
#include "kidriver.h"
#include "kimemman.h"
#include "sb_internal.h"

namespace {

using namespace sb;

constexpr const char *kName = "kiscrbuf";
constexpr const char *kBanner = "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x07074303u;
constexpr KtNat32 kBuildTime = 0x47162C42u;
// The upper part is the module number, 0x45 = 69, as in the call-back ids 0x4504xx below. The
// extra planes use 0x450003 and 0x450004 for their own free lists, so a further list needs an id
// that none of these has.
constexpr KtNat32 kRecordList = 0x450001u;  // free-list id of the records

// Ids of the two multithread call-backs that update() looks up and stores in the calling thread's
// context.
constexpr KtNat32 kMtScanlineOutput = 0x52000Cu, kMtIsMultiThreading = 0x52000Du;

// Doubles as the "module is up" flag: initialise, terminate and ks_sb_context test it for null. It
// owns the first context, which context_terminate alone frees.
std::atomic<SbContext *> g_master{nullptr};

// The live screen buffers (newest first) and their records' free list, shared by
// every thread.
struct Live {
  // Guards head and the next links. It is null outside list_initialise and list_terminate, so a
  // null `records` has to be ruled out before a Hold is made.
  KtThreadLock lock = nullptr;
  KtFreeList records = nullptr;
  _KtScreenBuffer *head = nullptr;
};
Live g_live;

// Holds the live-list lock for one scope, so that an early return, as in ks_sb_record_new,
// releases it too.
class Hold {
 public:
  Hold() { KiThreadDebugLock(g_live.lock, &status_); }
  ~Hold() { KiThreadDebugUnlock(g_live.lock, &status_); }

 private:
  KtStatus status_ = 0;
};

/* ---- contexts ------------------------------------------------------------------------------------- */

SbContext *context_new(void) {
  auto *c = static_cast<SbContext *>(KiAllocate(sizeof(SbContext)));
  // Zeroing gives every pointer and switch a defined start. The release functions and context_copy
  // test or pass on these fields without any further set-up.
  if (c) std::memset(c, 0, sizeof *c);
  return c;
}

// A worker's context: the parent's, with row buffers of its own and its own copy of
// the current record (sharing the planes), so that each thread has its own sub-image
// and switches while all write into the same pixels.
KtStatus context_copy(void *master, void **entry) {
  *entry = nullptr;
  auto *m = static_cast<SbContext *>(master);
  SbContext *c = context_new();
  if (!c) return kNoMemory;
  // Without a parent the zeroed context is used as it is. With one, the copy also takes over the
  // parent's switches and multithread call-backs.
  if (m) std::memcpy(c, m, sizeof *c);
  // The memcpy also copied the parent's pointers. Whatever a context frees in context_delete must
  // be cleared here (row buffers, record copy, enquiry buffers), or two contexts would free the
  // same memory. A new owned field in SbContext needs a line here as well.
  for (SbRowBuffer &b : c->rows) b = SbRowBuffer{nullptr, 0, 0};
  // Lets context_delete free this context; with the flag still set it would be kept.
  c->master = 0;
  c->busy = 0;
  c->no_store = 0;
  c->pass_through = 0;
  c->record_copy = nullptr;
  c->region_bounds = nullptr;
  c->enquiry = nullptr;
  c->enquiry_bytes = 0;
  if (c->current) {
    auto *r = static_cast<_KtScreenBuffer *>(KiAllocate(sizeof(_KtScreenBuffer)));
    if (!r) {
      KiDeallocate(c);
      return kNoMemory;
    }
    std::memcpy(r, c->current, sizeof *r);
    // The copy is private to its thread and is not on the live list, so it must not keep a link
    // into it.
    r->next = nullptr;
    // A copy of a copy points at the first original, so origin is one step from the real record
    // however deep threads are nested. Memory charges and extra-plane ids go through it.
    r->origin = c->current->origin ? c->current->origin : c->current;
    // record_copy remembers what to free, since `current` may later be switched to another record.
    c->current = c->record_copy = r;
  }
  *entry = c;
  return 0;
}

// Frees a worker's context with all it owns. The master is left alone and reported as success,
// because context_terminate frees it after unregistering.
KtStatus context_delete(void *context) {
  auto *c = static_cast<SbContext *>(context);
  if (!c || c->master) return 0;
  ks_sb_row_buffers_free(c);
  ks_sb_enquiries_free(c);
  KiDeallocate(c->record_copy);
  return KiDeallocate(c);
}

// Nothing is brought over from one context to another here: workers write straight into the shared
// planes.
KtStatus context_update(void *) { return 0; }

KtStatus context_initialise(void) {
  SbContext *c = context_new();
  if (!c) return kNoMemory;
  c->master = 1;
  // Once registered, the module system makes and deletes worker contexts through these three
  // functions.
  const KtStatus s = KiContextRegister(kModule, c, context_copy, context_delete, context_update);
  if (s != 0) {
    KiDeallocate(c);
    return s;
  }
  // Published only after registration has succeeded, so a thread that sees the pointer can ask
  // KiContext for its own context. The release pairs with the acquire loads.
  g_master.store(c, std::memory_order_release);
  return 0;
}

KtStatus context_terminate(void) {
  // The exchange takes the pointer away first: from here on ks_sb_context answers null, and a
  // second call finds nothing and returns 0.
  SbContext *c = g_master.exchange(nullptr, std::memory_order_acq_rel);
  if (!c) return 0;
  KiContextUnregister(kModule);
  ks_sb_row_buffers_free(c);
  ks_sb_enquiries_free(c);
  return KiDeallocate(c);
}

/* ---- the live list ---------------------------------------------------------------------------------- */

KtStatus list_initialise(void) {
  g_live.lock = KiThreadLockCreate();
  g_live.records = KiFreeListCreate(kRecordList, sizeof(_KtScreenBuffer));
  g_live.head = nullptr;
  // Both or neither: on a partial failure whatever was made is destroyed and the fields go back to
  // null, so list_terminate then has nothing to do.
  if (g_live.lock && g_live.records) return 0;
  if (g_live.records) KiFreeListDestroy(g_live.records);
  if (g_live.lock) KiThreadLockDestroy(g_live.lock);
  g_live = Live{};
  return kNoMemory;
}

// Frees the planes of every screen buffer still alive, then the records.
KtStatus list_terminate(void) {
  // A null free list means the list was never set up or is already gone.
  if (!g_live.records) return 0;
  for (_KtScreenBuffer *sb = g_live.head; sb; sb = sb->next) {
    // Only the planes are released one by one. The loop still reads sb->next afterwards, so the
    // records must stay readable until the free list is destroyed below.
    ks_sb_release(sb);
    sb->tag = 0;
  }
  KtStatus s = KiFreeListDestroy(g_live.records);
  s |= KiThreadLockDestroy(g_live.lock);
  g_live = Live{};
  return s;
}

/* ---- lifecycle --------------------------------------------------------------------------------------- */

KtStatus terminate(void);

KtStatus initialise(void) {
  // Repeated calls are harmless to the state: a module that is already up reports success and is
  // not built twice.
  if (g_master.load(std::memory_order_acquire)) return 0;
  KtStatus s = context_initialise();
  if (s != 0) return s;
  s = list_initialise();
  if (s != 0) {
    context_terminate();
    return s;
  }
  // The plane store goes before the descriptions because it creates the lock that the description
  // functions take. Statuses are OR-ed, so all three run and any failure shows.
  s = ks_sb_regions_initialise();
  s |= ks_sb_planes_initialise();
  s |= ks_sb_descriptions_initialise();
  if (s != 0) {
    // Undone in reverse order, including stores whose own initialise failed; the plane and
    // description versions accept parts that were not created.
    ks_sb_descriptions_terminate();
    ks_sb_planes_terminate();
    ks_sb_regions_terminate();
    list_terminate();
    context_terminate();
  }
  return s;
}

KtStatus terminate(void) {
  if (!g_master.load(std::memory_order_acquire)) return 0;
  // Descriptions go before planes, since planes_terminate destroys the lock both share. The live
  // list and the contexts go last. Each step runs even when an earlier one failed, and the
  // statuses are OR-ed together.
  KtStatus s = ks_sb_descriptions_terminate();
  s |= ks_sb_planes_terminate();
  s |= ks_sb_regions_terminate();
  s |= ks_sb_driver_terminate();
  s |= list_terminate();
  s |= context_terminate();
  ks_sb_stubs_reset();
  return s;
}

// Re-interposes the current screen buffer, refreshes the multithread call-backs and
// registers the native stubs.
KtStatus update(void) {
  // Works on the calling thread's context only; without one there is nothing to refresh, which is
  // no error.
  SbContext *c = ks_sb_context();
  if (!c) return 0;
  c->mt_scanline_output = KiCallBackGet(kMtScanlineOutput);
  c->mt_is_multithreading = KiCallBackGet(kMtIsMultiThreading);
  KtStatus s = ks_sb_update_driver();
  s |= ks_sb_register_vm_stubs(c);
  return s;
}

KtStatus execute(KtNat32 id) { return id == KI_PROCESS_SCREEN_BUFFER_RENDER_DEPTH ? ks_sb_render_depth() : kBad; }

/* ---- module controls --------------------------------------------------------------------------------- */

KtBoolean *module_switch(SbContext *c, KtNat32 id) {
  switch (id) {
    case KI_CONTROL_SCREEN_BUFFER_NO_OUTPUT: return &c->no_output;
    case KI_CONTROL_SCREEN_BUFFER_NO_ROW_FORWARDING: return &c->no_row_forwarding;
    default: return nullptr;
  }
}

// Changes the calling thread's switch only. Workers whose contexts are copied afterwards inherit
// it; contexts that already exist keep their own value.
KtStatus control_set(KtNat32 id, _data *value) {
  SbContext *c = ks_sb_context();
  if (!c) return ki::diagnostic(kBad, kNoContext, kModule);
  KtBoolean *flag = module_switch(c, id);
  if (!flag || !value) return kBad;
  *flag = value->value.boolean ? 1 : 0;
  return 0;
}

// Reads the same per-thread flag that control_set writes, and fails in the same cases: no context,
// an unknown id or no place for the answer.
KtStatus control_get(KtNat32 id, _data *value) {
  SbContext *c = ks_sb_context();
  if (!c) return ki::diagnostic(kBad, kNoContext, kModule);
  KtBoolean *flag = module_switch(c, id);
  if (!flag || !value) return kBad;
  return ki::answer(value, ki::data_bool(*flag));
}

/* ---- call-backs ---------------------------------------------------------------------------------------- */

// 0x450424-0x450430.
const KtFunc kRows[] = {
    ki::as_func(KiScreenBufferClear),           ki::as_func(KiScreenBufferGetScanRGBNat8),
    ki::as_func(KiScreenBufferSetScanRGBNat8),  ki::as_func(KiScreenBufferGetScanRGBAZFloat),
    ki::as_func(KiScreenBufferSetScanRGBAZFloat), ki::as_func(KiScreenBufferGetScanRGBAFloat),
    ki::as_func(KiScreenBufferSetScanRGBAFloat), ki::as_func(KiScreenBufferGetScanRGBFloat),
    ki::as_func(KiScreenBufferSetScanRGBFloat), ki::as_func(KiScreenBufferGetScanRGBZFloat),
    ki::as_func(KiScreenBufferSetScanRGBZFloat), ki::as_func(KiScreenBufferGetSubImage),
    ki::as_func(KiScreenBufferSetSubImage),
};
// Checks the count only: 0x430 - 0x424 + 1 = 13. The order matters just as much, because
// function_of finds an entry by position; inserting one in the middle would shift every later id.
static_assert(sizeof kRows / sizeof kRows[0] == 0x430 - 0x424 + 1, "one function per id");

// 0x450434-0x45043C.
const KtFunc kObjects[] = {
    ki::as_func(KiScreenBufferDeallocateData), ki::as_func(KiScreenBufferAllocateData),
    ki::as_func(KiScreenBufferCreateImage),    ki::as_func(KiScreenBufferReadImage),
    ki::as_func(KiScreenBufferCopyImage),      ki::as_func(KiScreenBufferCopyContents),
    ki::as_func(KiScreenBufferCopy),           ki::as_func(KiScreenBufferDestroy),
    ki::as_func(KiScreenBufferCreate),
};
static_assert(sizeof kObjects / sizeof kObjects[0] == 0x43C - 0x434 + 1, "one function per id");

// 0x450400-0x45041C: data descriptions, regions and extra planes.
const KtFunc kStores[] = {
    ki::as_func(KiScreenBufferDataDescEnquire),      ki::as_func(KiScreenBufferDataDescIsSubSet),
    ki::as_func(KiScreenBufferDataDescUnion),        ki::as_func(KiScreenBufferDataDescDestroy),
    ki::as_func(KiScreenBufferDataDescCreateFromName), ki::as_func(KiScreenBufferDataDescCreate),
    ki::as_func(KiScreenBufferGetNextDataName),      ki::as_func(KiScreenBufferRegionEnquire),
    ki::as_func(KiScreenBufferRegionContainsSpan),   ki::as_func(KiScreenBufferRegionIntersection),
    ki::as_func(KiScreenBufferRegionDifference),     ki::as_func(KiScreenBufferRegionUnion),
    ki::as_func(KiScreenBufferRegionCopy),           ki::as_func(KiScreenBufferRegionSpanAccessNext),
    ki::as_func(KiScreenBufferRegionAccessEnd),      ki::as_func(KiScreenBufferRegionAccessBegin),
    ki::as_func(KiScreenBufferRegionAddSpan),        ki::as_func(KiScreenBufferRegionGetSpanData),
    ki::as_func(KiScreenBufferRegionContainsPixel),  ki::as_func(KiScreenBufferRegionGetSpanByPixel),
    ki::as_func(KiScreenBufferRegionDestroy),        ki::as_func(KiScreenBufferRegionCreate),
    ki::as_func(KiScreenBufferPlaneGetSpan),         ki::as_func(KiScreenBufferPlaneSetSpan),
    ki::as_func(KiScreenBufferPlaneDeallocateData),  ki::as_func(KiScreenBufferPlaneAllocateData),
    ki::as_func(KiScreenBufferPlaneDestroy),         ki::as_func(KiScreenBufferPlaneCreate),
    ki::as_func(KiScreenBufferPlaneGetNextId),
};
static_assert(sizeof kStores / sizeof kStores[0] == 0x41C - 0x400 + 1, "one function per id");

// The functions by index.
KtFunc function_of(KtNat32 index) {
  // Single ids come first, then three dense ranges. For index 0x426 the entry is kRows[0x426 -
  // 0x424] = kRows[2], KiScreenBufferSetScanRGBNat8. Gaps such as 0x420 or 0x431 give null.
  switch (index) {
    case 0x001: return ki::as_func(KiScreenBufferGet);
    case 0x002: return ki::as_func(KiScreenBufferSetControl);
    case 0x003: return ki::as_func(KiScreenBufferGetControl);
    case 0x004: return ki::as_func(KiScreenBufferSetPixel);
    case 0x005: return ki::as_func(KiScreenBufferGetPixel);
    case 0x006: return ki::as_func(KiScreenBufferCheckContents);
    case 0x41D: return ki::as_func(KiScreenBufferGetPrecision);
    case 0x41E: return ki::as_func(KiScreenBufferSetPrecision);
    case 0x41F: return ki::as_func(KiScreenBufferDisplay);
    case 0x421: return ki::as_func(KiScreenBufferSet);
    default: break;
  }
  if (index >= 0x400 && index <= 0x41C) return kStores[index - 0x400];
  if (index >= 0x424 && index <= 0x430) return kRows[index - 0x424];
  if (index >= 0x434 && index <= 0x43C) return kObjects[index - 0x434];
  return nullptr;
}

// Serves look-ups only; any other operation is refused and leaves *word untouched. An id of
// another module, or one in a gap, sets *word to null and returns kBad.
KtStatus call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (!word) return kBad;
  if (operation != KI_CALLBACK_GET) return kBad;
  *word = KI_ID_MODULE(id) == kModule ? function_of(KI_ID_INDEX(id)) : nullptr;
  return *word ? 0 : kBad;
}

constexpr ki::ModuleInfo kInfo = {
    .number = kModule,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = initialise,
    .terminate = terminate,
    .update = update,
    .control_set = control_set,
    .control_get = control_get,
    .execute = execute,
    .callback = call_back,
    .build_time = kBuildTime,
    .build_machine = nullptr,  // no build-host text
};

}  // namespace

SbContext *ks_sb_context(void) {
  // Keeps KiContext from being asked before the module is registered or after it is taken down.
  // Callers must therefore handle null.
  if (!g_master.load(std::memory_order_acquire)) return nullptr;
  return static_cast<SbContext *>(KiContext(kModule));
}

_KtScreenBuffer *ks_sb_record_new(void) {
  // Tested before the Hold, because the lock does not exist while the list is down.
  if (!g_live.records) return nullptr;
  Hold hold;
  auto *sb = static_cast<_KtScreenBuffer *>(KiFreeListAllocate(g_live.records));
  if (!sb) return nullptr;
  // Pushed at the front, in constant time. Only the link is set here; filling the other fields is
  // left to the caller.
  sb->next = g_live.head;
  g_live.head = sb;
  return sb;
}

void ks_sb_record_free(_KtScreenBuffer *sb) {
  Hold hold;
  // `link` is the address of the pointer that leads to the record, so the head and a middle record
  // are unlinked by the same assignment. A record that is not found is still freed below.
  for (_KtScreenBuffer **link = &g_live.head; *link; link = &(*link)->next) {
    if (*link == sb) {
      *link = sb->next;
      break;
    }
  }
  // Cleared before the memory goes back, so that a pointer kept by someone no longer shows the tag
  // of a live record.
  sb->tag = 0;
  KiFreeListDeallocate(g_live.records, sb);
}

KI_API KtStatus KiEntryScreenBuffer(KtNat32 query, _data *answer) { return ki::answer_entry(kInfo, query, answer); }
