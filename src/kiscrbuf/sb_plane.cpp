// Data descriptions and extra planes of the screen-buffer module. A description names
// the fields of a per-pixel record; an extra plane stores such records for the pixels
// of a region in fixed 4096-byte pages, the region's data word of a span giving the
// element index of its first pixel. Both live in module-wide tables under one lock;
// each plane's record and pages are charged to a screen buffer's memory.

#include <algorithm>
#include <atomic>

#include "ki_freelist.h"
#include "ki_hash.h"
#include "kimemman.h"
#include "sb_internal.h"

namespace {

using namespace sb;

constexpr KtNat32 kPlaneList = 0x450003u, kPageList = 0x450004u;
// Pages all have one size, so a byte offset splits into page and position by division and
// remainder.
constexpr KtNat32 kPage = KI_SCREEN_BUFFER_PLANE_PAGE;
constexpr KtNat32 kPagesGrowth = 10;
constexpr KtInt32 kBuiltInNames = 18;

struct Entry {
  KtInt32 name;
  KtType type;
  KtInt32 count;
  KtInt32 extra;
};

// Variable length: the entries continue past the declared one, so a record must come from
// description_new and must not be copied by assignment.
struct Description {
  KtInt32 id;
  KtNat32 size;  // bytes of the record: 16 per entry and 12
  KtInt32 count;
  Entry entries[1];
};

Description *description_new(KtInt32 count) {
  // Room for at least one entry, even for an empty description; `size` still follows the real
  // count, 12 bytes for none and 44 for two.
  const size_t bytes = offsetof(Description, entries) + sizeof(Entry) * static_cast<size_t>(std::max(count, 1));
  auto *d = static_cast<Description *>(KiAllocate(static_cast<KtNat32>(bytes)));
  if (!d) return nullptr;
  std::memset(d, 0, bytes);
  d->count = count;
  d->size = 16u * static_cast<KtNat32>(count) + 12u;
  return d;
}

void description_free(void *d) { KiDeallocate(d); }

// One record per plane id. Bytes 0 to fill - 1 have been reached by writes; `pages` pages are
// held, while `capacity` is the number of slots in the pointer array. page[i] covers the bytes
// from i x 4096.
struct ExtraPlane {
  KtInt32 description;
  KtNat32 element;  // bytes; 0 until known
  KtInt32 id;
  void *owner;
  KtNat32 fill;     // bytes written
  KtNat32 page_size;
  KtNat32 array_bytes;
  KtNat32 pages;
  KtNat32 capacity;
  char **page;
};

// The built-in descriptions: one entry each, by name.
constexpr Entry kBuiltIn[kBuiltInNames] = {
    {0, KI_TYPE_FLOAT, 2, 0},   {1, KI_TYPE_FLOAT, 8, 0},   {2, KI_TYPE_FLOAT, 2, 0},    {3, KI_TYPE_FLOAT, 8, 0},
    {4, KI_TYPE_VECTOR, 2, 0},  {5, KI_TYPE_VECTOR, 1, 0},  {6, KI_TYPE_VECTOR, 1, 0},   {8, KI_TYPE_COLOUR, 1, 0},
    {7, KI_TYPE_COLOUR, 1, 0},  {9, KI_TYPE_FLOAT, 1, 0},   {10, KI_TYPE_FLOAT, 1, 0},   {11, KI_TYPE_FLOAT, 1, 0},
    {11, KI_TYPE_FLOAT, 1, 0},  {11, KI_TYPE_FLOAT, 1, 0},  {14, KI_TYPE_FLOAT, 1, 0},   {15, KI_TYPE_BOOLEAN, 1, 0},
    {16, KI_TYPE_BOOLEAN, 1, 0}, {17, KI_TYPE_COLOUR, 1, 0},
};

// Shared by all threads. Both trees and the counters are read and changed under `lock`, except
// during set-up and take-down.
struct Store {
  KtThreadLock lock = nullptr;
  KtBinaryTree descriptions = nullptr;
  KtBinaryTree planes = nullptr;
  KtFreeList plane_records = nullptr, pages = nullptr;
  KtNat32 records_in_use = 0, pages_in_use = 0;
  // Starts at 1 because 0 means "no description" to the plane functions and "failed" to callers of
  // the create functions.
  KtInt32 next_description = 1;
};
Store g_store;
// Outside the store: names keep rising when the module is taken down and started again, so none is
// handed out twice before the counter wraps.
std::atomic<KtInt32> g_next_name{KI_SCREEN_BUFFER_FIRST_DATA_NAME};

// Takes the lock for one scope. Helpers such as plane_of, append_page and enter_description take
// none themselves and count on their caller having one.
class Hold {
 public:
  Hold() { KiThreadDebugLock(g_store.lock, &status_); }
  ~Hold() { KiThreadDebugUnlock(g_store.lock, &status_); }

 private:
  KtStatus status_ = 0;
};

// The detour through an unsigned type keeps a negative id from being sign-extended: -1 becomes
// 0xFFFFFFFF, not a pointer of all ones, where pointers have 64 bits.
void *key(KtInt32 id) { return reinterpret_cast<void *>(static_cast<intptr_t>(static_cast<KtNat32>(id))); }

// Callers test the pointer and return the status, so a missing tree and an entry without data both
// have to yield a failing status along with null.
Description *description_of(KtInt32 id, KtStatus *status) {
  void *d = nullptr;
  *status = g_store.descriptions ? KiBinaryTreeGetData(g_store.descriptions, key(id), &d) : KI_STATUS_FAIL;
  if (*status == 0 && !d) *status = KI_STATUS_FAIL;
  return static_cast<Description *>(d);
}

ExtraPlane *plane_of(KtInt32 id, KtStatus *status) {
  void *p = nullptr;
  *status = g_store.planes ? KiBinaryTreeGetData(g_store.planes, key(id), &p) : KI_STATUS_FAIL;
  if (*status == 0 && !p) *status = KI_STATUS_FAIL;
  return static_cast<ExtraPlane *>(p);
}

// Fields are packed without padding, and a negative count adds nothing. A count of 2 of a 4-byte
// type and 1 of a 12-byte type make 8 + 12 = 20 bytes per pixel.
KtNat32 element_size(const Description *d) {
  KtNat32 n = 0;
  for (KtInt32 i = 0; i < d->count; ++i)
    n += KiTypeGetTypeSize(d->entries[i].type) * static_cast<KtNat32>(std::max(d->entries[i].count, 0));
  return n;
}

// The screen buffer a plane is charged to (null: the current one; a worker's copy of a
// record charges the record it copies).
_KtScreenBuffer *charged(_KtScreenBuffer *sb) {
  if (!sb) sb = KiScreenBufferGet();
  // For an invalid buffer the answer is null, and charge() then does nothing: the plane operation
  // itself still goes ahead.
  if (!ks_sb_valid(sb)) return nullptr;
  return sb->origin ? sb->origin : sb;
}

// Negative amounts give memory back, hence the signed 64-bit sum. Both totals move together, since
// extra_memory is the part of `memory` that belongs to extra planes.
void charge(_KtScreenBuffer *sb, long long bytes) {
  if (!sb) return;
  sb->memory = static_cast<KtNat32>(static_cast<long long>(sb->memory) + bytes);
  sb->extra_memory = static_cast<KtNat32>(static_cast<long long>(sb->extra_memory) + bytes);
}

// Takes ownership of the record: when it cannot be entered it is freed here and 0 is returned. The
// id is used up only on success.
KtStatus enter_description(Description *d) {
  const KtInt32 id = g_store.next_description;
  d->id = id;
  if (!g_store.descriptions || KiBinaryTreeInsert(g_store.descriptions, key(id), d) != 0) {
    description_free(d);
    return 0;
  }
  ++g_store.next_description;
  return static_cast<KtStatus>(id);
}

// Appends a page; 0x20000006 with nothing changed when the array or the page cannot be had.
KtStatus append_page(ExtraPlane *p, _KtScreenBuffer *sb) {
  if (p->pages == p->capacity) {
    const KtNat32 capacity = p->capacity + kPagesGrowth;
    auto **grown = static_cast<char **>(KiReallocate(p->page, capacity * sizeof(char *)));
    // p->page is replaced only after success, so a failed growth leaves the old array and its
    // pages in place.
    if (!grown) return kNoMemory;
    p->page = grown;
    p->capacity = capacity;
    p->array_bytes = capacity * static_cast<KtNat32>(sizeof(char *));
  }
  // The array was stored in the plane before this point, so it is not lost when no page can be
  // had. With 10 pages held, the eleventh first enlarges the array to 20 slots.
  auto *page = static_cast<char *>(KiFreeListAllocate(g_store.pages));
  if (!page) return kNoMemory;
  p->page[p->pages++] = page;
  ++g_store.pages_in_use;
  // Pages are charged, the pointer array is not; release_pages gives back exactly pages x 4096.
  charge(sb, kPage);
  return 0;
}

void release_pages(ExtraPlane *p, _KtScreenBuffer *sb) {
  for (KtNat32 i = 0; i < p->pages; ++i) KiFreeListDeallocate(g_store.pages, p->page[i]);
  g_store.pages_in_use -= p->pages;
  charge(sb, -static_cast<long long>(p->pages) * kPage);
  // Concerns all planes of the module: the free list hands back its memory only when no plane
  // holds a page.
  if (g_store.pages_in_use == 0) KiFreeListPurge(g_store.pages);
  KiDeallocate(p->page);
  // The plane stays usable with its id and element size. Its next append starts from a null array,
  // so KiReallocate has to act as an allocation there.
  p->page = nullptr;
  p->pages = p->capacity = p->array_bytes = 0;
  p->fill = 0;
}

// The span's byte offset in the plane from the region; 2 when it is negative.
KtStatus offset_of(_KtScreenBufferRegion *region, KtInt32 row, KtInt32 x0, KtInt32 x1, const ExtraPlane *p,
                   long long *offset) {
  // The region stores an element index, the plane needs bytes: index 100 with 16-byte elements
  // starts at byte 1600. Computed in 64 bits, as the product may exceed 32.
  KtInt32 index = 0;
  const KtStatus s = KiScreenBufferRegionGetSpanData(region, row, x0, x1, &index);
  if (s != 0) return s;
  *offset = static_cast<long long>(index) * p->element;
  return *offset < 0 ? KI_STATUS_FAIL : 0;
}

}  // namespace

/* ---- module lifecycle ------------------------------------------------------------------------------ */

KtStatus ks_sb_planes_initialise(void) {
  // A failed control query counts as "not small".
  _data small = ki::data_none();
  const bool few = KiControlGet(KI_CTL_FREELIST_SMALL_PAGES, &small) == 0 && small.value.boolean;
  g_store.lock = KiThreadLockCreate();
  // Created without a destructor, unlike the description tree: plane records belong to their free
  // list and are freed through it.
  g_store.planes = KiBinaryTreeCreate(nullptr);
  g_store.plane_records = KiFreeListCreate(kPlaneList, sizeof(ExtraPlane));
  g_store.pages = KiFreeListCreateVariable(kPageList, kPage, few ? 14 : 40);
  g_store.records_in_use = g_store.pages_in_use = 0;
  if (g_store.lock && g_store.planes && g_store.plane_records && g_store.pages) return 0;
  // Cleans up whichever parts were created; each one is tested for null there.
  ks_sb_planes_terminate();
  return kNoMemory;
}

// The page-pointer arrays are separate allocations that neither the tree nor the free lists know
// of, so they are freed first by walking the tree. Pages and records then go with their lists, and
// the lock goes last.
KtStatus ks_sb_planes_terminate(void) {
  KtStatus s = 0;
  if (g_store.planes) {
    void *k = nullptr;
    if (KiBinaryTreeGetFirstNode(g_store.planes, &k) == 0) {
      for (void *at = k;;) {
        void *data = nullptr;
        KiBinaryTreeGetData(g_store.planes, at, &data);
        if (auto *p = static_cast<ExtraPlane *>(data)) KiDeallocate(p->page);  // pages go with their list
        void *next = nullptr;
        // Keys must rise from node to node; the comparison ends the walk if it ever fails to
        // advance, instead of looping for ever.
        if (KiBinaryTreeGetNextNode(at, g_store.planes, &next) != 0 || next <= at) break;
        at = next;
      }
    }
    s |= KiBinaryTreeDestroy(g_store.planes);
  }
  if (g_store.pages) s |= KiFreeListDestroy(g_store.pages);
  if (g_store.plane_records) s |= KiFreeListDestroy(g_store.plane_records);
  g_store.planes = nullptr;
  g_store.pages = g_store.plane_records = nullptr;
  g_store.records_in_use = g_store.pages_in_use = 0;
  if (g_store.lock) s |= KiThreadLockDestroy(g_store.lock);
  g_store.lock = nullptr;
  return s;
}

KtStatus ks_sb_descriptions_initialise(void) {
  // With the destructor given here, destroying the tree frees the records that are still in it.
  // The lock comes from ks_sb_planes_initialise, which must have run before a description is used.
  g_store.descriptions = KiBinaryTreeCreate(description_free);
  g_store.next_description = 1;
  return g_store.descriptions ? 0 : kNoMemory;
}

// Takes no lock, and needs to run before ks_sb_planes_terminate destroys it.
KtStatus ks_sb_descriptions_terminate(void) {
  KtStatus s = 0;
  if (g_store.descriptions) s = KiBinaryTreeDestroy(g_store.descriptions);
  g_store.descriptions = nullptr;
  return s;
}

/* ---- data descriptions ----------------------------------------------------------------------------- */

KI_API KtStatus KiScreenBufferGetNextDataName(KtInt32 *name) {
  if (!name) return kBad;
  *name = g_next_name.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// Builds the record before taking the lock, so the allocation does not hold up other threads. The
// result is the new id, 0 for bad arguments or a failed insertion, or the kNoMemory code when the
// record cannot be allocated. An empty description (count 0) is allowed with null arrays.
KI_API KtInt32 KiScreenBufferDataDescCreate(KtInt32 count, const KtInt32 *names, const KtType *types,
                                            const KtInt32 *counts, const KtInt32 *extras) {
  if (count < 0 || (count > 0 && (!names || !types || !counts || !extras))) return 0;
  Description *d = description_new(count);
  if (!d) return static_cast<KtInt32>(kNoMemory);
  for (KtInt32 i = 0; i < count; ++i) d->entries[i] = Entry{names[i], types[i], counts[i], extras[i]};
  Hold hold;
  return static_cast<KtInt32>(enter_description(d));
}

// Looks the entry up by position and makes a new description each time; two calls with one name
// give two ids, each to be destroyed.
KI_API KtInt32 KiScreenBufferDataDescCreateFromName(KtInt32 name) {
  if (name < 0 || name >= kBuiltInNames) return 0;
  const Entry &e = kBuiltIn[name];
  return KiScreenBufferDataDescCreate(1, &e.name, &e.type, &e.count, &e.extra);
}

// Planes made from the description are not affected, because they keep their element size as a
// number of their own.
KI_API KtStatus KiScreenBufferDataDescDestroy(KtInt32 id) {
  Hold hold;
  return g_store.descriptions ? KiBinaryTreeRemove(g_store.descriptions, key(id)) : KI_STATUS_FAIL;
}

// Adds to `a` those entries of `b` whose names it lacks; `b` is unchanged and `a` keeps its id.
// Names alone decide, so for a shared name the type and count of `a` stay. Planes that already
// have an element size do not grow with the description.
KI_API KtStatus KiScreenBufferDataDescUnion(KtInt32 a, KtInt32 b) {
  Hold hold;
  KtStatus s = 0;
  Description *da = description_of(a, &s);
  if (!da) return s;
  Description *db = description_of(b, &s);
  if (!db) return s;
  KtInt32 added = 0;
  // First pass only counts, because the record has to be allocated in its final size. Names {0, 4}
  // joined with {4, 9, 10} add 2 and give {0, 4, 9, 10}.
  for (KtInt32 j = 0; j < db->count; ++j) {
    bool held = false;
    for (KtInt32 i = 0; i < da->count && !held; ++i) held = da->entries[i].name == db->entries[j].name;
    if (!held) ++added;
  }
  // Also covers joining a description with itself, so below this point da and db are different
  // records and freeing da leaves db intact.
  if (!added) return 0;
  Description *grown = description_new(da->count + added);
  if (!grown) return kNoMemory;
  grown->id = da->id;
  // The old entries stay in front in their order, so the fields of `a` keep their offsets in the
  // pixel record.
  std::memcpy(grown->entries, da->entries, sizeof(Entry) * static_cast<size_t>(da->count));
  KtInt32 n = da->count;
  // Must use the same test as the counting pass; if it let more entries through, they would be
  // written past the end of the new record.
  for (KtInt32 j = 0; j < db->count; ++j) {
    bool held = false;
    for (KtInt32 i = 0; i < da->count && !held; ++i) held = da->entries[i].name == db->entries[j].name;
    if (!held) grown->entries[n++] = db->entries[j];
  }
  // The tree gives the key its new record; the old one is freed here.
  if (KiBinaryTreeInsert(g_store.descriptions, key(a), grown) != 0) {
    description_free(grown);
    return kNoMemory;
  }
  description_free(da);
  return 0;
}

// Answers 1 for yes and 0 for no, and a failing status for an unknown id, so callers should
// compare with 1 and not test for non-zero. Only names are compared, and an empty `a` is a subset
// of anything.
KI_API KtStatus KiScreenBufferDataDescIsSubSet(KtInt32 a, KtInt32 b) {
  Hold hold;
  KtStatus s = 0;
  Description *da = description_of(a, &s);
  if (!da) return s;
  Description *db = description_of(b, &s);
  if (!db) return s;
  for (KtInt32 i = 0; i < da->count; ++i) {
    bool found = false;
    for (KtInt32 j = 0; j < db->count && !found; ++j) found = da->entries[i].name == db->entries[j].name;
    if (!found) return 0;
  }
  return 1;
}

KI_API KtStatus KiScreenBufferDataDescEnquire(KtInt32 id, KtInt32 *count, KtInt32 **names, KtType **types,
                                              KtInt32 **counts, KtInt32 **extras) {
  // The answer is copied into a buffer of the calling thread's context. It stays readable after
  // the description is changed or destroyed, but the next enquiry on this thread overwrites or
  // moves it.
  SbContext *c = ks_sb_context();
  if (!c) return kBad;
  Hold hold;
  KtStatus s = 0;
  Description *d = description_of(id, &s);
  if (!d) return s;
  const KtNat32 n = static_cast<KtNat32>(d->count);
  // Four arrays of n words each, and room for n = 1 at least, so the buffer exists for an empty
  // description too.
  const KtNat32 bytes = 4u * sizeof(KtInt32) * std::max<KtNat32>(n, 1);
  if (c->enquiry_bytes < bytes) {
    void *grown = KiReallocate(c->enquiry, bytes);
    if (!grown) return kNoMemory;
    c->enquiry = grown;
    c->enquiry_bytes = bytes;
  }
  auto *words = static_cast<KtInt32 *>(c->enquiry);
  for (KtNat32 i = 0; i < n; ++i) {
    // One array after the other: with n = 3, names begin at word 0, types at 3, counts at 6 and
    // extras at 9.
    words[i] = d->entries[i].name;
    words[n + i] = static_cast<KtInt32>(d->entries[i].type);
    words[2 * n + i] = d->entries[i].count;
    words[3 * n + i] = d->entries[i].extra;
  }
  // Each output is optional; a null pointer skips it.
  if (count) *count = d->count;
  if (names) *names = words;
  if (types) *types = reinterpret_cast<KtType *>(words + n);
  if (counts) *counts = words + 2 * n;
  if (extras) *extras = words + 3 * n;
  return 0;
}

/* ---- extra planes ---------------------------------------------------------------------------------- */

KI_API KtStatus KiScreenBufferPlaneGetNextId(_KtScreenBuffer *sb, KtInt32 *id) {
  if (!id) return kBad;
  if (!sb) sb = KiScreenBufferGet();
  if (!ks_sb_valid(sb)) return kBad;
  // The counter lives in the original record, so worker threads with copies of the same buffer
  // draw from one sequence under the lock and do not get equal ids.
  _KtScreenBuffer *owner = sb->origin ? sb->origin : sb;
  Hold hold;
  *id = ++owner->last_extra_id;
  return 0;
}

KI_API KtStatus KiScreenBufferPlaneCreate(_KtScreenBuffer *sb, void *owner, KtInt32 id, KtInt32 description) {
  if (id == 0) return kBad;  // no key of the table
  Hold hold;
  if (!g_store.planes) return kBad;
  KtStatus s = 0;
  if (plane_of(id, &s)) return kBad;  // one plane per id
  KtNat32 element = 0;
  // Without a description the element size stays 0, and the first KiScreenBufferPlaneSetSpan that
  // names one sets it.
  if (description) {
    const Description *d = description_of(description, &s);
    if (!d) return s;
    element = element_size(d);
  }
  auto *p = static_cast<ExtraPlane *>(KiFreeListAllocate(g_store.plane_records));
  if (!p) return kNoMemory;
  std::memset(p, 0, sizeof *p);
  // The pointer array is made at once but no page yet; pages come with the first write or with
  // KiScreenBufferPlaneAllocateData.
  p->page = static_cast<char **>(KiAllocate(kPagesGrowth * sizeof(char *)));
  if (!p->page) {
    KiFreeListDeallocate(g_store.plane_records, p);
    return kNoMemory;
  }
  p->capacity = kPagesGrowth;
  p->array_bytes = kPagesGrowth * static_cast<KtNat32>(sizeof(char *));
  p->description = description;
  p->element = element;
  p->id = id;
  p->owner = owner;
  p->page_size = kPage;
  s = KiBinaryTreeInsert(g_store.planes, key(id), p);
  // Undoes both allocations. Nothing has been counted or charged up to here, so no totals need
  // correcting.
  if (s != 0) {
    KiDeallocate(p->page);
    KiFreeListDeallocate(g_store.plane_records, p);
    return s;
  }
  ++g_store.records_in_use;
  charge(charged(sb), sizeof(ExtraPlane));
  return 0;
}

KI_API KtStatus KiScreenBufferPlaneAllocateData(_KtScreenBuffer *sb, void *, KtInt32 id) {
  Hold hold;
  KtStatus s = 0;
  ExtraPlane *p = plane_of(id, &s);
  if (!p) return s;
  // Each call adds one page and leaves `fill` alone, so space can be set aside before data is
  // written.
  return append_page(p, charged(sb));
}

KI_API KtStatus KiScreenBufferPlaneDeallocateData(_KtScreenBuffer *sb, void *, KtInt32 id) {
  Hold hold;
  KtStatus s = 0;
  ExtraPlane *p = plane_of(id, &s);
  if (!p) return s;
  // Drops the contents only: the plane remains in the table and can be written again from byte 0.
  release_pages(p, charged(sb));
  return 0;
}

KI_API KtStatus KiScreenBufferPlaneDestroy(_KtScreenBuffer *sb, void *, KtInt32 id) {
  Hold hold;
  KtStatus s = 0;
  ExtraPlane *p = plane_of(id, &s);
  if (!p) return s;
  // Found once, so that the pages and the record are given back to the same screen buffer.
  _KtScreenBuffer *to = charged(sb);
  release_pages(p, to);
  s = KiBinaryTreeRemove(g_store.planes, key(id));
  // The record is freed even if the tree reports a failure, hence the status is kept and returned
  // at the end.
  KiFreeListDeallocate(g_store.plane_records, p);
  charge(to, -static_cast<long long>(sizeof(ExtraPlane)));
  if (--g_store.records_in_use == 0) KiFreeListPurge(g_store.plane_records);
  return s;
}

KI_API KtStatus KiScreenBufferPlaneSetSpan(_KtScreenBuffer *sb, _KtScreenBufferRegion *region, KtInt32 id,
                                           KtInt32 description, KtInt32 row, KtInt32 x0, KtInt32 x1,
                                           const void *data) {
  if (!region || !data) return kBad;
  Hold hold;
  KtStatus s = 0;
  ExtraPlane *p = plane_of(id, &s);
  if (!p) return s;
  // The first description given fixes the element size; later calls do not change it, as that
  // would move the offsets of all stored spans.
  if (!p->element && description) {
    const Description *d = description_of(description, &s);
    if (!d) return s;
    p->element = element_size(d);
  }
  if (!p->element) return kBad;
  // Both ends belong to the span and may come in either order: 19 and 10 mean ten pixels, so 160
  // bytes with 16-byte elements.
  if (x0 > x1) std::swap(x0, x1);
  const long long bytes = (static_cast<long long>(x1) - x0 + 1) * p->element;
  long long at = p->fill;
  bool overwrite = false;
  // Decides between overwriting and appending. A span the region knows, starting below `fill`, is
  // rewritten in place; in other cases the data goes to the end of what has been written.
  if (KiScreenBufferRegionContainsSpan(region, row, x0, x1) == 1) {
    long long offset = 0;
    const KtStatus o = offset_of(region, row, x0, x1, p, &offset);
    if (o == KI_STATUS_FAIL) return kBad;  // a span that would start before the plane
    if (o == 0 && offset < p->fill) {
      at = offset;
      overwrite = true;
    }
  }
  // `fill` has 32 bits, so the end of the write has to fit them. Tested before any page is added
  // or byte copied.
  if (at + bytes > 0xFFFFFFFFLL) return kBad;
  _KtScreenBuffer *to = charged(sb);
  const char *from = static_cast<const char *>(data);
  long long left = bytes;
  KtStatus status = 0;
  while (left > 0) {
    const KtNat32 index = static_cast<KtNat32>(at / kPage), within = static_cast<KtNat32>(at % kPage);
    while (index >= p->pages)
      if ((status = append_page(p, to)) != 0) return status;
    // Copies up to the end of the page. 160 bytes at offset 4000 go as 96 bytes into page 0 and 64
    // into page 1, leaving `fill` at 4160 when appending.
    const KtNat32 n = static_cast<KtNat32>(std::min<long long>(left, kPage - within));
    std::memcpy(p->page[index] + within, from, n);
    from += n;
    left -= n;
    at += n;
    // Advanced chunk by chunk, so if a later page cannot be had, `fill` matches what was really
    // copied.
    if (!overwrite) p->fill = static_cast<KtNat32>(at);
    // A chunk that ends at a page end continues in the next page, appended when there
    // is none yet.
    if (at % kPage == 0 && static_cast<KtNat32>(at / kPage) >= p->pages && (status = append_page(p, to)) != 0)
      return status;
  }
  // An overwritten span may run past the old end and then extends it; a shorter one must not pull
  // `fill` back.
  if (overwrite) p->fill = static_cast<KtNat32>(std::max<long long>(p->fill, at));
  return 0;
}

KI_API KtStatus KiScreenBufferPlaneGetSpan(_KtScreenBuffer *, _KtScreenBufferRegion *region, KtInt32 id, KtInt32,
                                           KtInt32 row, KtInt32 x0, KtInt32 x1, void *out) {
  if (!region || !out) return kBad;
  Hold hold;
  KtStatus s = 0;
  const ExtraPlane *p = plane_of(id, &s);
  if (!p) return s;
  // No description has ever given this plane an element size, so there is nothing to read.
  if (!p->element) return kBad;
  if (x0 > x1) std::swap(x0, x1);
  const long long bytes = (static_cast<long long>(x1) - x0 + 1) * p->element;
  long long at = 0;
  // Unlike a write, a read needs the region to know the span: there is no fallback to the end of
  // the plane, and the region's status is returned as it is.
  if ((s = offset_of(region, row, x0, x1, p, &at)) != 0) return s;
  // The span must lie within the pages the plane holds.
  if (at + bytes > static_cast<long long>(p->pages) * kPage) return kBad;
  char *to = static_cast<char *>(out);
  for (long long left = bytes; left > 0;) {
    // Same split into page and position as in the write; the check above keeps `index` below
    // `pages`.
    const KtNat32 index = static_cast<KtNat32>(at / kPage), within = static_cast<KtNat32>(at % kPage);
    const KtNat32 n = static_cast<KtNat32>(std::min<long long>(left, kPage - within));
    std::memcpy(to, p->page[index] + within, n);
    to += n;
    left -= n;
    at += n;
  }
  return 0;
}

void ks_sb_enquiries_free(SbContext *c) {
  if (!c) return;
  KiDeallocate(c->region_bounds);
  KiDeallocate(c->enquiry);
  // Cleared so that a second call does not free them again, and with enquiry_bytes at 0 the next
  // enquiry allocates afresh.
  c->region_bounds = nullptr;
  c->enquiry = nullptr;
  c->enquiry_bytes = 0;
}
