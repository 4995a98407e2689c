// Contents: the entity layouts that say where each property of a primitive,
// polygon, edge or vertex lies in its block, made once per distinct property
// set and shared; set operations on contents; allocation of entity blocks; the
// generic set, get, reset and copy of a property inside a block; and the merging
// of contents that faceting worker threads made into the shared lists.
//
// Lists of layouts and of contents are searched without a lock while other
// threads append: a new entry is complete before it is published (release store
// of the link that reaches it, acquire loads on the walk). Appends take the
// layout-list or the contents lock and search again under it, so that equal sets
// never give two entries in one list.

#include <algorithm>
#include <atomic>
#include <new>

#include "ki_fault.hpp"
#include "ki_freelist_run.hpp"
#include "ki_thread_own.hpp"
#include "ki_geom_run.hpp"
#include "pg_internal.h"

namespace {

inline PgVars &vars() { return *g_pg; }

/* ---- layouts ---------------------------------------------------------------------------------------- */

KtEntityContents *layout_new(KtNat32 kind, const PgMask &mask) {
  void *item = KiFreeListAllocate(vars().layout_items);
  if (!item) return nullptr;
  auto *l = new (item) KtEntityContents;
  l->next.store(nullptr, std::memory_order_relaxed);
  l->kind = kind;
  l->present = 0;
  for (PgSlot &s : l->slot) s = PgSlot{-1, 0};
  l->mask = mask;
  l->entity_size = 0;
  l->blocks = nullptr;
  l->child_blocks = 0;
  std::memset(l->order, 0, sizeof l->order);
  return l;
}

KtStatus layout_free(KtEntityContents *l) {
  if (!l) return 0;
  KtStatus s = 0;
  ks_pg_take_ahead_forget(l->blocks);
  if (l->blocks) s |= l->child_blocks ? KiFreeListChildDestroy(l->blocks) : KiFreeListDestroy(l->blocks);
  s |= KiFreeListDeallocate(vars().layout_items, l);
  return s;
}

KtEntityContents *search_layouts(const PgLists *lists, KtNat32 kind, const PgMask &mask) {
  for (KtEntityContents *l = lists->layouts[kind - 1].load(std::memory_order_acquire); l;
       l = l->next.load(std::memory_order_acquire))
    if (pg_mask_equal(l->mask, mask)) return l;
  return nullptr;
}

KtEntityContents *find_or_make_layout(PgLists *lists, KtNat32 kind, const PgMask &mask, bool sharing);

// Lays a layout out from its mask, then gives it a block list.
KtStatus fix(KtEntityContents *l, bool sharing) {
  const KtNat32 k = l->kind - 1;
  ks_pg_lay_out(l, pg::kProps, [k](KtNat32 i) -> const KtPropertyDef & { return ks_pg_def(k, i); });
  if (l->entity_size == 0) return 0;

  PgContext *c = ks_pg_context();
  if (sharing && c && c->lists != c->master && ks_pg_faceting_farm()) {
    // A faceting worker: its blocks come from a child of the block list of the
    // shared layout with the same mask, so that they outlive the thread's lists.
    KtStatus s = 0;
    KtEntityContents *shared = nullptr;
    {
      PgLock hold(vars().merge_lock, s);
      shared = find_or_make_layout(c->master, l->kind, l->mask, false);
    }
    if (s) return s;  // a lock that failed: no child is made
    if (!shared) return KI_STATUS_FATAL_MEMORY;
    l->blocks = shared->blocks ? KiFreeListChildCreate(shared->blocks) : nullptr;
    if (!l->blocks) return KI_STATUS_NO_MEMORY;
    l->child_blocks = 1;
    KiFreeListThreadSafetySet(l->blocks, 1);
    return 0;
  }
  const KtNat32 number = vars().block_list_counter.fetch_add(1, std::memory_order_relaxed);
  l->blocks = ks_pg_free_list_create(pg::kListBlocksBase + number, l->entity_size);
  if (!l->blocks) return KI_STATUS_NO_MEMORY;
  KiFreeListThreadSafetySet(l->blocks, 0);
  return 0;
}

void append_layout(PgLists *lists, KtEntityContents *l) {
  const KtNat32 k = l->kind - 1;
  if (KtEntityContents *tail = lists->layout_tails[k])
    tail->next.store(l, std::memory_order_release);
  else
    lists->layouts[k].store(l, std::memory_order_release);
  lists->layout_tails[k] = l;
}

KtEntityContents *find_or_make_layout(PgLists *lists, KtNat32 kind, const PgMask &mask, bool sharing) {
  if (KtEntityContents *found = search_layouts(lists, kind, mask)) return found;
  KtEntityContents *made = layout_new(kind, mask);
  if (!made) return nullptr;
  const PgMask empty{};
  if (!pg_mask_equal(mask, empty) && fix(made, sharing) != 0) {
    layout_free(made);
    return nullptr;
  }
  KtEntityContents *result = nullptr;
  KtStatus s = 0;
  {
    PgLock hold(vars().layout_lock, s);
    result = search_layouts(lists, kind, mask);
    if (!result) {
      append_layout(lists, made);
      result = made;
      made = nullptr;
    }
  }
  if (made) layout_free(made);  // another thread was first
  return result;
}

/* ---- contents ------------------------------------------------------------------------------------------ */

inline bool same_layouts(const KtContents *c, KtEntityContents *const layouts[4]) {
  return c->layout[0] == layouts[0] && c->layout[1] == layouts[1] && c->layout[2] == layouts[2] &&
         c->layout[3] == layouts[3];
}

KtContents *search_contents(const PgLists *lists, KtEntityContents *const layouts[4]) {
  for (KtContents *c = lists->contents.load(std::memory_order_acquire); c; c = c->next.load(std::memory_order_acquire))
    if (same_layouts(c, layouts)) return c;
  return nullptr;
}

KtContents *find_or_make_contents(PgLists *lists, KtEntityContents *const layouts[4], bool with_default) {
  if (with_default) {
    KtContents *d = vars().default_contents.load(std::memory_order_acquire);
    if (d && same_layouts(d, layouts)) return d;
  }
  if (KtContents *found = search_contents(lists, layouts)) return found;
  KtStatus s = 0;
  PgLock hold(vars().contents_lock, s);
  if (KtContents *found = search_contents(lists, layouts)) return found;
  void *item = KiFreeListAllocate(vars().contents_items);
  if (!item) return nullptr;
  auto *c = new (item) KtContents;
  c->next.store(nullptr, std::memory_order_relaxed);
  for (int k = 0; k < 4; ++k) c->layout[k] = layouts[k];
  c->vertex_table = nullptr;
  if (layouts[pg::kVert]->entity_size) {
    c->vertex_table = ks_pg_find_vertex_table(layouts[pg::kVert], nullptr);
    if (!c->vertex_table) {
      KiFreeListDeallocate(vars().contents_items, c);
      return nullptr;
    }
  }
  c->id = vars().contents_counter.fetch_add(1, std::memory_order_relaxed);
  if (lists->contents_tail)
    lists->contents_tail->next.store(c, std::memory_order_release);
  else
    lists->contents.store(c, std::memory_order_release);
  lists->contents_tail = c;
  return c;
}

void masks_of(const KtContents *c, PgMask masks[4]) {
  for (int k = 0; k < 4; ++k) masks[k] = c ? c->layout[k]->mask : PgMask{};
}

bool same_masks(const KtContents *a, const KtContents *b) {
  for (int k = 0; k < 4; ++k)
    if (!pg_mask_equal(a->layout[k]->mask, b->layout[k]->mask)) return false;
  return true;
}

// The last few answers of the union and subtraction of codes on this thread. Contents
// and layouts never change and go only with the lists that hold them, so an answer
// holds while its lists live: every release of lists moves the count below, which
// drops all answers kept before it. The builders ask the same few questions for
// every primitive they make (declared vertex data, normals, a material).
std::atomic<KtNat32> g_lists_released{0};

struct CodesAnswer {
  KtNat32 released;
  const PgLists *lists;
  const KtContents *base, *deflt;
  bool set;
  KtNat32 count;
  KtNat32 codes[4];
  KtContents *result;
};
constexpr KtNat32 kCodesAnswers = 4;
thread_local CodesAnswer t_answers[kCodesAnswers];
thread_local KtNat32 t_next_answer = 0;

KtContents *from_masks_of_codes(KtContents *base, KtNat32 count, const KtNat32 *codes, bool set) {
  PgMask masks[4];
  masks_of(base, masks);
  ks_pg_op_on_props_in_masks(masks, codes ? count : 0, codes, set);
  return ks_pg_contents_from_masks(masks);
}

KtContents *from_codes(KtContents *base, KtNat32 count, const KtNat32 *codes, bool set) {
  if (!g_pg) return nullptr;
  if (!codes || count == 0 || count > 4) return from_masks_of_codes(base, count, codes, set);
  const PgLists *lists = ks_pg_lists();
  const KtNat32 released = g_lists_released.load(std::memory_order_acquire);
  const KtContents *deflt = vars().default_contents.load(std::memory_order_acquire);
  for (const CodesAnswer &a : t_answers)
    if (a.result && a.released == released && a.lists == lists && a.base == base && a.deflt == deflt &&
        a.set == set && a.count == count && std::equal(codes, codes + count, a.codes))
      return a.result;
  KtContents *result = from_masks_of_codes(base, count, codes, set);
  if (result && lists) {
    CodesAnswer &a = t_answers[t_next_answer];
    t_next_answer = (t_next_answer + 1) % kCodesAnswers;
    a = CodesAnswer{released, lists, base, deflt, set, count, {}, result};
    std::copy(codes, codes + count, a.codes);
  }
  return result;
}

/* ---- merging ---------------------------------------------------------------------------------------------- */

KtStatus merge(PgLists *master, KtContents **slot, KtContents *contents) {
  if (!contents) return 0;
  if (!master) return KI_STATUS_ERROR;
  KtContents *head = master->contents.load(std::memory_order_acquire);
  if (!head || head == contents) return 0;
  for (KtContents *c = head; c; c = c->next.load(std::memory_order_acquire))
    if (c == contents) return 0;  // already shared: the slot is left alone
  KtStatus s = 0;
  KtContents *result = nullptr;
  for (KtContents *c = head; c && !result; c = c->next.load(std::memory_order_acquire))
    if (same_masks(c, contents)) result = c;
  if (!result) {
    KtEntityContents *layouts[4];
    for (KtNat32 k = 0; k < 4; ++k) {
      layouts[k] = find_or_make_layout(master, k + 1, contents->layout[k]->mask, true);
      if (!layouts[k]) return s | KI_STATUS_FATAL_MEMORY;
    }
    result = find_or_make_contents(master, layouts, false);
    if (!result) return s | KI_STATUS_FATAL_MEMORY;
  }
  if (slot) {
    *slot = result;
    return s;
  }
  // Blocks made on the thread go to the shared layouts, so that they stay valid after
  // the thread's lists are destroyed.
  for (KtNat32 k = 0; k < 4; ++k) {
    KtFreeList into = result->layout[k]->blocks, from = contents->layout[k]->blocks;
    if (into && from && into != from) s |= KiFreeListAppend(into, from);
  }
  return s;
}

// Frees every contents and layout of the lists and leaves them empty.
KtStatus release(PgLists &lists) {
  g_lists_released.fetch_add(1, std::memory_order_acq_rel);  // answers kept from them go
  KtStatus s = 0;
  for (KtContents *c = lists.contents.load(std::memory_order_acquire); c;) {
    KtContents *next = c->next.load(std::memory_order_relaxed);
    s |= KiFreeListDeallocate(vars().contents_items, c);
    c = next;
  }
  for (auto &head : lists.layouts)
    for (KtEntityContents *l = head.load(std::memory_order_acquire); l;) {
      KtEntityContents *next = l->next.load(std::memory_order_relaxed);
      s |= layout_free(l);
      l = next;
    }
  lists.contents.store(nullptr, std::memory_order_relaxed);
  lists.contents_tail = nullptr;
  for (int k = 0; k < 4; ++k) {
    lists.layouts[k].store(nullptr, std::memory_order_relaxed);
    lists.layout_tails[k] = nullptr;
  }
  return s;
}

/* ---- the array of KiPropertiesMatch: one per thread ------------------------------------------------------- */

struct CodeArray {
  KtNat32 *codes = nullptr;
  ~CodeArray() { KiDeallocate(codes); }
};
using ThreadCodes = ki::ThreadOwn<CodeArray>;

}  // namespace

/* ---- masks and contents inside the module ---------------------------------------------------------------- */

void ks_pg_op_on_props_in_masks(PgMask masks[4], KtNat32 count, const KtNat32 *codes, bool set) {
  for (KtNat32 n = 0; n < count; ++n) {
    const KtNat32 kind = KI_PROPERTY_KIND(codes[n]), index = KI_PROPERTY_INDEX(codes[n]);
    if (!pg_valid_kind(kind) || index >= pg::kProps) continue;  // no such property
    if (set)
      pg_mask_set(masks[kind - 1], index);
    else
      pg_mask_clear(masks[kind - 1], index);
  }
}

void ks_pg_def_prop_masks_from_def_contents(PgMask masks[4]) { masks_of(ks_pg_default_contents(), masks); }

KtContents *ks_pg_default_contents(void) {
  return g_pg ? g_pg->default_contents.load(std::memory_order_acquire) : nullptr;
}

KtEntityContents *ks_find_entity_contents(KtNat32 kind, const PgMask &mask) {
  PgLists *lists = ks_pg_lists();
  if (!lists || !pg_valid_kind(kind)) return nullptr;
  return find_or_make_layout(lists, kind, mask, true);
}

KtContents *ks_find_contents(KtEntityContents *const layouts[4]) {
  PgLists *lists = ks_pg_lists();
  if (!lists) return nullptr;
  for (int k = 0; k < 4; ++k)
    if (!layouts[k]) return nullptr;
  return find_or_make_contents(lists, layouts, true);
}

KtContents *ks_pg_contents_from_masks(const PgMask masks[4]) {
  KtEntityContents *layouts[4];
  for (KtNat32 k = 0; k < 4; ++k) {
    layouts[k] = ks_find_entity_contents(k + 1, masks[k]);
    if (!layouts[k]) return nullptr;
  }
  return ks_find_contents(layouts);
}

KtContents *ks_pg_contents_union_verts_only(KtContents *a, KtContents *b) {
  if (!a) return nullptr;
  if (!b) return a;
  PgMask masks[4];
  masks_of(a, masks);
  masks[pg::kVert] = pg_mask_or(masks[pg::kVert], b->layout[pg::kVert]->mask);
  return ks_pg_contents_from_masks(masks);
}

/* ---- address order ------------------------------------------------------------------------------------------- */

namespace {

// A radix sort of addresses (eight-aligned, below 2^51) over four twelve-bit
// digits; a digit every address shares is skipped.
bool radix_sort(void **items, size_t n) {
  void **spare = static_cast<void **>(KiAllocate(static_cast<KtNat32>(n * sizeof(void *))));
  if (!spare) return false;
  constexpr unsigned kBits = 12, kBuckets = 1u << kBits;
  KtNat32 count[kBuckets];
  void **from = items, **to = spare;
  for (unsigned shift = 3; shift < 51; shift += kBits) {
    std::memset(count, 0, sizeof count);
    for (size_t i = 0; i < n; ++i) ++count[(reinterpret_cast<uintptr_t>(from[i]) >> shift) & (kBuckets - 1)];
    if (*std::max_element(count, count + kBuckets) == n) continue;  // one digit for all
    KtNat32 at = 0;
    for (KtNat32 &c : count) {
      const KtNat32 here = c;
      c = at;
      at += here;
    }
    for (size_t i = 0; i < n; ++i) to[count[(reinterpret_cast<uintptr_t>(from[i]) >> shift) & (kBuckets - 1)]++] = from[i];
    std::swap(from, to);
  }
  if (from != items) std::memcpy(items, from, n * sizeof(void *));
  KiDeallocate(spare);
  return true;
}

}  // namespace

void ks_pg_address_order(void **items, size_t n, size_t descents) {
  if (n < 2) return;
  // Few steps back in address (the page jumps back are among them): nothing to sort.
  if (descents * 128 <= n) return;
  // What counts is that the list keeps to a small stretch of memory (a megabyte,
  // which the caches and address translation hold), or goes through the pages one
  // way (as a fresh free list does, a jump at each page of its own) without coming
  // back to a page once left. Only one that spreads wide and jumps back and forth
  // is sorted.
  auto page = [&](size_t i) { return reinterpret_cast<uintptr_t>(items[i]) >> 12; };
  constexpr uintptr_t kStretch = 256;  // pages of 4 KB
  uintptr_t low = page(0), high = low;
  size_t up = 0, down = 0;
  for (size_t i = 1; i < n; ++i) {
    const uintptr_t a = page(i - 1), b = page(i);
    up += b > a + 1;
    down += a > b + 1;
    low = std::min(low, b);
    high = std::max(high, b);
  }
  if (high - low <= kStretch || std::min(up, down) * 128 <= n) return;  // up, down: page jumps
  if (n > 4096 && n * sizeof(void *) <= 0xFFFFFFFFu && radix_sort(items, n)) return;
  std::sort(items, items + n);
}

/* ---- entity blocks ------------------------------------------------------------------------------------------- */

KtNat32 ks_pg_allocate_blocks(const KtEntityContents *layout, void **blocks, KtNat32 count) {
  if (!layout || !layout->blocks || !count) return 0;
  KtNat32 descents = 0;
  const KtNat32 taken = ki::freelist::allocate_run(layout->blocks, blocks, count, &descents);
  ks_pg_address_order(blocks, taken, descents);
  return taken;
}

KtStatus ks_pg_deallocate_blocks(const KtEntityContents *layout, void *const *blocks, KtNat32 count) {
  if (!layout || !layout->blocks || !count) return 0;
  return ki::freelist::deallocate_run(layout->blocks, blocks, count);
}

/* ---- runs for other modules ----------------------------------------------------------------------------------- */

namespace ki::geom {

KtNat32 create_entities(KtPrim *prim, Kind kind, void **out, KtNat32 count) {
  const auto k = static_cast<KtNat32>(kind);
  if (!prim || !out || k < pg::kPoly || k >= pg::kKinds) return 0;
  const KtEntityContents *l = pg_layout(prim, k);
  const KtNat32 made = ks_pg_allocate_blocks(l, out, count);
  for (KtNat32 i = 0; i < made; ++i) {
    std::memset(out[i], 0, l->entity_size);
    ks_pg_create_properties(prim, k, l, out[i]);
  }
  return made;
}

KtStatus destroy_entities(KtPrim *prim, Kind kind, void *const *entities, KtNat32 count) {
  const auto k = static_cast<KtNat32>(kind);
  if (!prim || k < pg::kPoly || k >= pg::kKinds) return KI_STATUS_BAD_ARG;
  const KtEntityContents *l = pg_layout(prim, k);
  PgReleaseBatch batch(l);
  KtStatus s = 0;
  for (KtNat32 i = 0; i < count; ++i) s |= ks_pg_deallocate_geom(prim, k, l, entities[i]);
  return s;
}

bool lasting_contents(void) {
  PgVars *v = g_pg;
  return v && ks_pg_lists() == &v->master_lists;
}

KtNat32 take_references(void **out, KtNat32 count) { return out ? ks_pg_allocate_nodes(out, count) : 0; }

KtStatus give_back_references(void *const *nodes, KtNat32 count) { return ks_pg_deallocate_nodes(nodes, count); }

namespace {
std::atomic<const TransformRecords *> g_transform_records{nullptr};
}

void offer_transform_records(const TransformRecords *batch) {
  g_transform_records.store(batch, std::memory_order_release);
}

const TransformRecords *transform_records(void) { return g_transform_records.load(std::memory_order_acquire); }

}  // namespace ki::geom

PgReleaseBatch::PgReleaseBatch(const KtEntityContents *layout)
    : layout_(layout),
      owner_(!t_pg.release),
      block_chain_(layout ? layout->blocks : nullptr),
      node_chain_(KiGenericReferenceGetFreeList()) {
  if (owner_) t_pg.release = this;
}

PgReleaseBatch::~PgReleaseBatch() {
  flush_blocks();
  flush_nodes();
  block_chain_.give_back();
  node_chain_.give_back();
  if (owner_) t_pg.release = nullptr;
}

PgReleaseBatch *PgReleaseBatch::of(const KtEntityContents *layout) {
  auto *b = static_cast<PgReleaseBatch *>(t_pg.release);
  return b && b->layout_ == layout ? b : nullptr;
}

PgReleaseBatch *PgReleaseBatch::open() { return static_cast<PgReleaseBatch *>(t_pg.release); }

// The runs join the batch's chains, which go back to their lists when it ends, in
// the order the entities went: the next list made from them takes its blocks and
// nodes in the order the last one had, however often lists are made and destroyed.
void PgReleaseBatch::flush_blocks() {
  if (nblocks_) status_ |= layout_ && layout_->blocks ? block_chain_.add(blocks_, nblocks_) : 0;
  nblocks_ = 0;
}

void PgReleaseBatch::flush_nodes() {
  if (nnodes_) status_ |= node_chain_.list() ? node_chain_.add(nodes_, nnodes_) : ks_pg_deallocate_nodes(nodes_, nnodes_);
  nnodes_ = 0;
}

KtStatus ks_pg_release_ring(_KtGenericReference *ring) {
  if (!ring) return 0;
  PgReleaseBatch *b = PgReleaseBatch::open();
  if (!b) return ks_pg_reference_ring_free(ring);
  _KtGenericReference *n = ring;
  do {
    _KtGenericReference *next = n->next;
    b->node(n);
    n = next;
  } while (n && n != ring);
  return 0;
}

KtNat32 ks_pg_allocate_nodes(void **nodes, KtNat32 count) {
  KtFreeList list = KiGenericReferenceGetFreeList();
  if (!list || !count) return 0;
  KtNat32 descents = 0;
  const KtNat32 taken = ki::freelist::allocate_run(list, nodes, count, &descents);
  ks_pg_address_order(nodes, taken, descents);
  return taken;
}

KtStatus ks_pg_deallocate_nodes(void *const *nodes, KtNat32 count) {
  KtFreeList list = KiGenericReferenceGetFreeList();
  if (!count) return 0;
  return list ? ki::freelist::deallocate_run(list, nodes, count) : KI_STATUS_FAIL;
}


/* ---- items taken ahead ---------------------------------------------------------------------------------------- */

namespace ki::geom {

TakeAhead::TakeAhead() : open_(t_pg.take_ahead == nullptr) {
  if (open_) t_pg.take_ahead = this;
}

TakeAhead::~TakeAhead() {
  if (!open_) return;
  t_pg.take_ahead = nullptr;
  for (KtNat32 i = 0; i < used_; ++i) give_back(held_[i]);
}

TakeAhead::Held *TakeAhead::of(KtFreeList list, bool taking) {
  for (KtNat32 i = 0; i < used_; ++i)
    if (held_[i].list == list) return &held_[i];
  if (!taking || used_ == kLists) return nullptr;
  Held &h = held_[used_++];
  h.list = list;
  h.count = 0;
  return &h;
}

void TakeAhead::forget(KtFreeList list) {
  // The items go with the list's pages.
  for (KtNat32 i = 0; i < used_; ++i)
    if (held_[i].list == list) held_[i].count = 0;
}

KtStatus TakeAhead::give_back(Held &held) {
  // Reversed, so that the list hands them out in the order this would have.
  std::reverse(held.items, held.items + held.count);
  const KtStatus s = held.count ? ki::freelist::deallocate_run(held.list, held.items, held.count) : 0;
  held.count = 0;
  return s;
}

}  // namespace ki::geom

namespace {

ki::geom::TakeAhead::Held *held_for(KtFreeList list, bool taking) {
  auto *ahead = static_cast<ki::geom::TakeAhead *>(t_pg.take_ahead);
  return ahead && list ? ahead->of(list, taking) : nullptr;
}

// The held items run out: the next run of the list, the item it hands out first on top.
bool take_run(ki::geom::TakeAhead::Held &h) {
  void *run[ki::geom::TakeAhead::kRun];
  const KtNat32 taken = ki::freelist::allocate_run(h.list, run, ki::geom::TakeAhead::kRun);
  for (KtNat32 i = 0; i < taken; ++i) h.items[taken - 1 - i] = run[i];
  h.count = taken;
  return taken != 0;
}

}  // namespace

void *ks_pg_take_item(KtFreeList list) {
  using ki::geom::TakeAhead;
  TakeAhead::Held *h = held_for(list, true);
  if (!h) return KiFreeListAllocate(list);
  // Every item can still be made to fail, as one taken from the list itself can.
  if (ki::fault::should_fail(ki::fault::Site::free_list)) return nullptr;
  if (h->count == 0 && !take_run(*h)) return nullptr;
  return h->items[--h->count];
}

KtStatus ks_pg_give_item(KtFreeList list, void *item) {
  using ki::geom::TakeAhead;
  TakeAhead::Held *h = item ? held_for(list, false) : nullptr;
  if (!h) return KiFreeListDeallocate(list, item);
  if (h->count == TakeAhead::kHeld) {
    // The items handed out last go back to the list's head: they stay behind the rest.
    constexpr KtNat32 kSpill = TakeAhead::kHeld / 2;
    void *spill[kSpill];
    std::reverse_copy(h->items, h->items + kSpill, spill);
    std::memmove(h->items, h->items + kSpill, (TakeAhead::kHeld - kSpill) * sizeof(void *));
    h->count -= kSpill;
    if (KtStatus s = ki::freelist::deallocate_run(list, spill, kSpill)) return s;
  }
  h->items[h->count++] = item;
  return 0;
}

void ks_pg_take_ahead_forget(KtFreeList list) {
  if (auto *ahead = static_cast<ki::geom::TakeAhead *>(t_pg.take_ahead)) ahead->forget(list);
}

_KtGenericReference *ks_pg_reference_new(void *datum) {
  if (!t_pg.take_ahead) return KiGenericReferenceCreate(datum);
  KtFreeList list = KiGenericReferenceGetFreeList();
  auto *node = list ? static_cast<_KtGenericReference *>(ks_pg_take_item(list)) : nullptr;
  if (!node) return nullptr;
  node->next = node;
  node->datum = datum;
  return node;
}

KtStatus ks_pg_reference_ring_free(_KtGenericReference *ring) {
  if (!t_pg.take_ahead || !ring) return KiGenericReferenceDestroy(ring, nullptr);
  KtFreeList list = KiGenericReferenceGetFreeList();
  if (!list) return KI_STATUS_BAD_ARG;
  _KtGenericReference *node = ring->next;
  KtStatus s = ks_pg_give_item(list, ring);
  while (node != ring) {
    _KtGenericReference *next = node->next;
    s |= ks_pg_give_item(list, node);
    node = next;
  }
  return s;
}

void *ks_pg_allocate_block(const KtEntityContents *layout) {
  if (!layout || !layout->blocks) return nullptr;
  void *block = ks_pg_take_item(layout->blocks);
  if (block) std::memset(block, 0, layout->entity_size);
  return block;
}

KtStatus ks_pg_create_properties(KtPrim *prim, KtNat32 kind_index, const KtEntityContents *layout, void *block) {
  // Every entity made passes here: the kind's table is looked up once, not per property.
  if (kind_index >= pg::kKinds || !g_pg || !g_pg->props) return 0;
  const KtPropertyDef *defs = g_pg->props->table[kind_index].def;
  const KtFunc zeros = ki::as_func(ks_pg_store_zeros);
  for (KtNat32 n = 0; n < layout->present; ++n) {
    const KtNat32 i = layout->order[n];
    const KtFunc f = defs[i].create;
    if (f && f != zeros) reinterpret_cast<KtPropertyCreateFunc>(f)(prim, block, kind_index, i);
  }
  return 0;
}

KtStatus ks_pg_store_zeros(KtPrim *p, void *b, KtNat32 k, KtNat32 i) {
  const KtEntityContents *l = p && k < pg::kKinds ? pg_layout(p, k) : nullptr;
  if (void *at = pg_at(l, b, i)) std::memset(at, 0, l->slot[i].size);
  return 0;
}

KtStatus ks_pg_allocate_geom(KtPrim *prim, KtNat32 kind_index, const KtEntityContents *layout, void **block) {
  if (!block) return KI_STATUS_BAD_ARG;
  *block = ks_pg_allocate_block(layout);
  if (!*block) return KI_STATUS_NO_MEMORY;
  return ks_pg_create_properties(prim, kind_index, layout, *block);
}

KtStatus ks_pg_deallocate_geom(KtPrim *prim, KtNat32 kind_index, const KtEntityContents *layout, void *block) {
  if (!layout || !block) return 0;
  const PgMask *kept = t_pg.kept_kind == kind_index ? t_pg.kept : nullptr;
  for (KtNat32 n = 0; n < layout->present; ++n) {
    const KtNat32 i = layout->order[n];
    if (kept && pg_mask_test(*kept, i)) continue;  // handed over to the entity's copy
    ks_pg_evaluate_property_destroy(kind_index, i, prim, block);
  }
  if (!layout->blocks) return 0;
  if (PgReleaseBatch *batch = PgReleaseBatch::of(layout)) {
    batch->block(block);
    return 0;
  }
  return ks_pg_give_item(layout->blocks, block);
}

KtStatus ks_pg_get_entity_property(const KtEntityContents *layout, KtPrim *prim, void *block, KtNat32 code,
                                   _data *value) {
  if (!value) return KI_STATUS_BAD_ARG;
  const KtNat32 index = KI_PROPERTY_INDEX(code);
  if (void *at = pg_at(layout, block, index)) return pg_answer(value, KI_TYPE_POINTER, at);
  return ks_pg_evaluate_property_default(layout->kind - 1, index, prim, block, value);
}

KtStatus ks_pg_set_entity_property(const KtEntityContents *layout, KtPrim *prim, void *block, KtNat32 code,
                                   const _data *value) {
  if (!value || !value->value.ptr) return KI_STATUS_FAIL;
  const KtNat32 index = KI_PROPERTY_INDEX(code);
  if (void *at = pg_at(layout, block, index)) {
    pg_copy_value(at, value->value.ptr, layout->slot[index].size);
    return 0;
  }
  if (!prim) return KI_STATUS_BAD_ARG;
  const KtNat32 kind_index = layout->kind - 1;
  if (index >= pg::kProps || ks_pg_def(kind_index, index).size == 0)
    return KI_STATUS_BAD_ARG;  // no storage could ever hold it
  // The value may lie in the block that is about to move: keep a copy.
  const KtNat32 size = ks_pg_def(kind_index, index).size;
  unsigned char local[256];
  unsigned char *held = size <= sizeof local ? local : static_cast<unsigned char *>(KiAllocate(size));
  if (!held) return KI_STATUS_NO_MEMORY;
  std::memcpy(held, value->value.ptr, size);
  const KtNat32 wanted = KI_PROPERTY_CODE(layout->kind, index);
  KtStatus s;
  KtContents *united = KiContentsUnion(prim->contents, 1, &wanted);
  void *moved = nullptr;
  if (!united) {
    s = KI_STATUS_NO_MEMORY;
  } else {
    s = ks_pg_augment_geometry(prim, kind_index, block, united, &moved);
    if (void *at = pg_at(prim->contents->layout[kind_index], moved, index)) std::memcpy(at, held, size);
  }
  if (held != local) KiDeallocate(held);
  return s;
}

KtStatus ks_pg_reset_entity_property(const KtEntityContents *layout, KtPrim *prim, void *block, KtNat32 code) {
  if (!layout) return 0;
  const KtNat32 k = layout->kind - 1;
  if (code != 0) {
    const KtNat32 index = KI_PROPERTY_INDEX(code);
    if (index >= pg::kProps || layout->slot[index].offset < 0) return 0;
    return ks_pg_evaluate_property_new(k, index, prim, block);
  }
  KtStatus s = 0;
  for (KtNat32 n = 0; n < layout->present; ++n) s |= ks_pg_evaluate_property_new(k, layout->order[n], prim, block);
  return s;
}

KtStatus ks_pg_copy_entity(KtNat32 kind_index, KtPrim *source, KtPrim *target,
                           const KtEntityContents *source_layout, void *source_block,
                           const KtEntityContents *target_layout, void *target_block, KtBoolean raw) {
  if (!source_layout || !target_layout) return 0;
  KtStatus s = 0;
  KtNat32 a = 0, b = 0;
  while (a < source_layout->present && b < target_layout->present) {
    const KtNat32 i = source_layout->order[a], j = target_layout->order[b];
    if (i < j) { ++a; continue; }
    if (j < i) { ++b; continue; }
    const KtInt32 from = source_layout->slot[i].offset, to = target_layout->slot[i].offset;
    if (raw)
      std::memmove(static_cast<char *>(target_block) + to, static_cast<char *>(source_block) + from,
                   target_layout->slot[i].size);
    else
      s |= ks_pg_copy_property(kind_index, i, source, target, source_block, target_block, from, to);
    ++a;
    ++b;
  }
  return s;
}

/* ---- the module's start and end ------------------------------------------------------------------------------ */

KtStatus ks_pg_init_contents(void) {
  g_lists_released.fetch_add(1, std::memory_order_acq_rel);  // a new module: no answer of an earlier one
  PgVars &v = vars();
  v.block_list_counter.store(0, std::memory_order_relaxed);
  v.contents_counter.store(1, std::memory_order_relaxed);
  v.master_lists.contents.store(nullptr, std::memory_order_relaxed);
  v.master_lists.contents_tail = nullptr;
  for (int k = 0; k < 4; ++k) {
    v.master_lists.layouts[k].store(nullptr, std::memory_order_relaxed);
    v.master_lists.layout_tails[k] = nullptr;
  }
  v.contents_items = ks_pg_free_list_create(pg::kListContents, sizeof(KtContents));
  v.layout_items = ks_pg_free_list_create(pg::kListLayouts, sizeof(KtEntityContents));
  KtStatus s = (v.contents_items && v.layout_items) ? 0 : KI_STATUS_NO_MEMORY;
  for (KtNat32 kind = 1; kind <= 4 && s == 0; ++kind) s |= ks_pg_init_standard_props(kind);
  if (s == 0) {
    PgMask masks[4];
    ks_pg_default_property_masks(masks);
    KtContents *d = ks_pg_contents_from_masks(masks);
    if (d)
      v.default_contents.store(d, std::memory_order_release);
    else
      s = KI_STATUS_NO_MEMORY;
  }
  return s;  // a failure is cleaned up by the end below
}

KtStatus ks_pg_term_contents(void) {
  PgVars *v = g_pg;
  if (!v) return 0;
  KtStatus s = 0;
  v->default_contents.store(nullptr, std::memory_order_release);
  for (auto &c : v->type_contents) c.store(nullptr, std::memory_order_relaxed);
  // The lists are empty when a free list could not be made.
  s |= release(v->master_lists);
  if (v->contents_items) s |= KiFreeListDestroy(v->contents_items);
  if (v->layout_items) s |= KiFreeListDestroy(v->layout_items);
  v->contents_items = v->layout_items = nullptr;
  return s;
}

KtStatus ks_pg_destroy_thread_contents(PgLists *lists) {
  PgVars *v = g_pg;
  if (!v || !lists) return 0;
  KtStatus s = 0;
  for (KtContents *c = lists->contents.load(std::memory_order_acquire); c; c = c->next.load(std::memory_order_acquire))
    s |= merge(&v->master_lists, nullptr, c);
  // The module's vertex tables of the thread's layouts go with them.
  ks_pg_drop_vertex_tables(lists->layouts[pg::kVert].load(std::memory_order_acquire));
  return s | release(*lists);
}

/* ---- public ----------------------------------------------------------------------------------------------------- */

KI_API KtContents *KiContentsMatch(KtNat32 count, const KtNat32 *codes) {
  return from_codes(ks_pg_default_contents(), count, codes, true);
}

KI_API KtContents *KiContentsUnion(KtContents *contents, KtNat32 count, const KtNat32 *codes) {
  return from_codes(contents ? contents : ks_pg_default_contents(), count, codes, true);
}

KI_API KtContents *KiContentsSubtract(KtContents *contents, KtNat32 count, const KtNat32 *codes) {
  return from_codes(contents ? contents : ks_pg_default_contents(), count, codes, false);
}

KI_API KtContents *KiContentsUnionContents(KtContents *a, KtContents *b, KtNat32 kinds) {
  if (kinds == KI_CONTENTS_ALL) {
    if (!a) return b;
    if (!b || b == a) return a;
  }
  if (!a || (kinds && !b) || !g_pg) return nullptr;
  PgMask masks[4];
  masks_of(a, masks);
  for (int k = 0; k < 4; ++k)
    if (kinds & (1u << k)) masks[k] = pg_mask_or(masks[k], b->layout[k]->mask);
  return ks_pg_contents_from_masks(masks);
}

KI_API KtBoolean KiContentsIsSubset(KtContents *a, KtContents *b, KtNat32 kinds) {
  if (!a) return 1;
  if (!b) return 0;
  for (int k = 0; k < 4; ++k)
    if ((kinds & (1u << k)) && !pg_mask_subset(a->layout[k]->mask, b->layout[k]->mask)) return 0;
  return 1;
}

KI_API KtInt32 KiContentsFindOffset(KtContents *contents, KtNat32 code) {
  const KtNat32 kind = KI_PROPERTY_KIND(code), index = KI_PROPERTY_INDEX(code);
  if (!contents || !pg_valid_kind(kind) || index >= pg::kProps) return -1;
  return contents->layout[kind - 1]->slot[index].offset;
}

KI_API KtNat32 KiContentsGetEntitySize(KtContents *contents, KtNat32 kinds) {
  if (!contents) return 0;
  KtNat32 size = 0;
  for (int k = 0; k < 4; ++k)
    if (kinds & (1u << k)) size += contents->layout[k]->entity_size;
  return size;
}

KI_API KtContents *KiContentsGetDefault(void) { return ks_pg_default_contents(); }

KI_API KtStatus KiContentsSetDefault(KtContents *contents) {
  if (g_pg) g_pg->default_contents.store(contents, std::memory_order_release);
  return 0;
}

KI_API KtVertexInterpolateFunc KiContentsGetVertexInterpolateFunc(KtContents *contents) {
  if (!contents || !contents->vertex_table) return KiVertexInterpolate;
  return contents->vertex_table->function;
}

KI_API KtNat32 KiContentsGetId(KtContents *contents) { return contents ? contents->id : 0; }

KI_API KtStatus KiPropertiesMatch(KtContents *contents, KtNat32 *count, KtNat32 **codes) {
  if (!count || !codes) return KI_STATUS_BAD_ARG;
  *count = 0;
  *codes = nullptr;
  if (!contents) contents = ks_pg_default_contents();
  CodeArray *array = ThreadCodes::get();
  if (!array) return KI_STATUS_NO_MEMORY;
  CodeArray &a = *array;
  if (!a.codes) {
    a.codes = static_cast<KtNat32 *>(KiAllocate(pg::kKinds * pg::kProps * sizeof(KtNat32)));
    if (!a.codes) return KI_STATUS_NO_MEMORY;
  }
  *codes = a.codes;
  if (!contents) return 0;
  KtNat32 n = 0;
  for (const KtEntityContents *l : contents->layout)
    for (KtNat32 k = 0; k < l->present; ++k) a.codes[n++] = KI_PROPERTY_CODE(l->kind, l->order[k]);
  *count = n;
  return 0;
}

KI_API KtStatus KiContentsThreadMerge(KtContents **slot, KtContents *contents) {
  if (!contents) return 0;
  PgContext *c = ks_pg_context();
  return merge(c ? c->master : nullptr, slot, contents);
}

KI_API KtStatus KiContentsDebug(void) { return 0; }
