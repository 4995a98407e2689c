// The properties of surface objects (face edges and face loops of trimmed
// surfaces): their declarations and call-backs, their layouts and the shared
// surface contents made of them, a primitive's surface contents, and the blocks of
// the objects, made, moved to other contents and given back.
//
// A second, smaller property system beside the one of the primitive entities:
// two kinds, 128 indexes each, no stream call-backs. The objects themselves belong
// to the surfaces module; this module asks it to act on their blocks through the
// augment call-back of index 1 of each kind.

#include <cstring>
#include <vector>

#include "pg_internal.h"

namespace {

constexpr KtNat32 kKinds = 2;               // 1 face edge, 2 face loop
constexpr KtNat32 kLimit = 128;
constexpr KtNat32 kFirstAutomatic = 20;     // the first automatic index of either kind
constexpr KtNat32 kPropSurfContents = 0x12F;
constexpr KtNat32 kListSurfContents = 0x20008, kListLayouts = 0x20009, kListBlocksBase = 0x2000A;
constexpr KtNat32 kKindIndexOne = 1;        // the augment call-back of index 1 stands for the kind

enum : KtNat32 { kCbCopy = 22, kCbCreate = 23, kCbDebug = 24, kCbDefault = 25, kCbDestroy = 26, kCbAugment = 27 };

using CreateFn = KtStatus (*)(KtPrim *, void *, KtNat32, KtNat32);
using DestroyFn = KtStatus (*)(KtPrim *, void *, KtNat32, KtNat32);
using DefaultFn = KtStatus (*)(KtPrim *, void *, _data *);
using CopyFn = KtStatus (*)(KtPrim *, void *, KtPrim *, void *);
using AugmentFn = KtStatus (*)(KtPrim *, void *, void **, KtNat32, KtSurfContents *, KtBoolean);

// The count is in elements and the size in bytes: a 4-byte type declared with count 3 has size 12.
// The mask carries just the property's own index bit.
struct SurfDef {
  KtNat32 code = 0;
  KtNat32 in_use = 0;
  KtNat32 mandatory = 0;
  char *name = nullptr;
  KtType type = 0;
  KtNat32 count = 0;
  KtNat32 size = 0;
  KtNat32 align = 0;
  PgMask mask{};
  KtFunc create = nullptr, copy = nullptr, destroy = nullptr, deflt = nullptr, debug = nullptr, augment = nullptr;
};

struct SurfTable {
  KtNat32 limit = kLimit;
  // Holds a whole code, not an index. For face edges it starts at 0x114, and declare takes kind <<
  // 8 off again to get index 20.
  KtNat32 next_code = 0;
  SurfDef def[kLimit];
  PgMask mandatory{};
};

// Layouts and contents are shared by the primitives that use them and stay in these lists until
// release_all. That makes their addresses stand for their identity: the rest of the code compares
// pointers to tell whether two contents or two layouts are the same.
struct SurfState {
  SurfTable table[kKinds];
  KtFreeList contents_items = nullptr, layout_items = nullptr;
  KtSurfContents *contents = nullptr;          // the surface-contents list, newest first
  KtEntityContents *layouts[kKinds] = {};      // per kind, newest first
  KtNat32 block_lists = 0;
  // Kept here so that the array handed to the caller outlives the call. The next
  // KiSurfPropertiesMatch clears and refills it, so a caller that needs the codes longer must copy
  // them.
  std::vector<KtNat32> matched;                // KiSurfPropertiesMatch's array
};
SurfState *g_surf = nullptr;

// Has static storage because null_default hands out its address, which must still be valid after
// the call returns.
const KtNat32 kZero = 0;

// Serves as both the create and the destroy default, since the two share a signature. Nothing
// needs doing on create because allocate_block has already zeroed the block.
KtStatus null_create(KtPrim *, void *, KtNat32, KtNat32) { return 0; }
KtStatus null_default(KtPrim *, void *, _data *value) { return pg_answer(value, KI_TYPE_NAT32_PTR, &kZero); }

bool valid_kind(KtNat32 kind) { return kind == 1 || kind == 2; }

// Turns a code from a caller into its definition, or null when the module is not started, the kind
// is unknown, the index lies past the table or nothing was declared there. For example 0x214 leads
// to entry 20 of the second table. The index must be tested before the table is touched.
SurfDef *declared(KtNat32 code) {
  const KtNat32 kind = KI_PROPERTY_KIND(code), index = KI_PROPERTY_INDEX(code);
  if (!g_surf || !valid_kind(kind) || index >= g_surf->table[kind - 1].limit) return nullptr;
  SurfDef &d = g_surf->table[kind - 1].def[index];
  return d.in_use ? &d : nullptr;
}

// Checks nothing: the state must exist, the kind is counted from 0 here and the index must be
// below kLimit. Codes that come from outside go through declared instead.
SurfDef &def_of(KtNat32 kind_index, KtNat32 index) { return g_surf->table[kind_index].def[index]; }

// Takes the size of one element, not of the whole property. A 12-byte element needs only 4-byte
// alignment, and a size not named here gives 0.
KtNat32 align_class(KtNat32 element) {
  switch (element) {
    case 2: return 2;
    case 4: case 12: return 4;
    case 8: return 8;
    default: return 0;
  }
}

// Create, destroy and default are never null after this, while copy, debug and augment may be. A
// null copy makes ks_pg_copy_surf_property copy the bytes, and a null augment counts as success.
void install_defaults(SurfDef &d) {
  d.create = ki::as_func(null_create);
  d.destroy = ki::as_func(null_create);
  d.deflt = ki::as_func(null_default);
  d.copy = d.debug = d.augment = nullptr;
}

// Returns the new code, or 0 on failure. The definition is filled in only after the last step that
// can fail, so a refused declaration leaves the table entry as it was.
KtNat32 declare(KtNat32 kind, const char *name, KtType type, KtNat32 count) {
  if (!g_surf) return 0;
  SurfTable &t = g_surf->table[kind - 1];
  // Typed values have no size here and cannot be declared.
  const KtNat32 element = type == KI_TYPE_DATA ? 0 : ks_pg_size_of_type(type);
  if (element == 0) {
    ki::diagnostic(KI_STATUS_BAD_ARG, KI_DIAG_GEOM_BAD_TYPE, KI_MODULE_GEOMETRY, static_cast<KtInt32>(type));
    return 0;
  }
  // No operation marks a surface property mandatory: a count of 0 always fails.
  const uint64_t total = uint64_t{element} * count;
  // The product is taken in 64 bits so that a huge count cannot wrap round to a small size: 8
  // bytes times 0x20000000 would be 0 in 32 bits.
  if (count == 0 || total > pg::kMaxPropertySize) {
    ki::diagnostic(KI_STATUS_BAD_ARG, KI_DIAG_GEOM_BAD_COUNT, KI_MODULE_GEOMETRY, static_cast<KtInt32>(count));
    return 0;
  }
  if (!name) return 0;
  size_t length = 0;
  KtNat32 index = 0;
  // A name can bring its own index; otherwise the next automatic one is used. The counter moves on
  // even if the declaration then fails, so when an automatic index turns out to be taken by a name
  // that chose it, the following attempt tries the next index instead of meeting the same one
  // again.
  if (!ks_pg_declared_name(name, &length, &index)) {
    index = t.next_code - (kind << 8);
    ++t.next_code;
  }
  if (index >= t.limit) {
    ki::diagnostic(KI_STATUS_BAD_ARG, KI_DIAG_GEOM_INDEX_RANGE, KI_MODULE_GEOMETRY, kind);
    return 0;
  }
  SurfDef &d = t.def[index];
  if (d.in_use) {
    ki::diagnostic(KI_STATUS_BAD_ARG, KI_DIAG_GEOM_INDEX_USED, KI_MODULE_GEOMETRY, static_cast<KtInt32>(index), kind);
    return 0;
  }
  // The definition owns this copy, which release_all gives back. Just the first length characters
  // of the name are kept, so the terminator has to be written by hand.
  char *copy = static_cast<char *>(KiAllocate(static_cast<KtNat32>(length + 1)));
  if (!copy) return 0;
  std::memcpy(copy, name, length);
  copy[length] = '\0';
  d.code = KI_PROPERTY_CODE(kind, index);
  d.in_use = 1;
  d.type = type;
  d.count = count;
  d.size = static_cast<KtNat32>(total);
  d.align = align_class(element);
  d.name = copy;
  d.mask = PgMask{};
  pg_mask_set(d.mask, index);
  install_defaults(d);
  return d.code;
}

/* ---- layouts ------------------------------------------------------------------------------------------- */

KtEntityContents *find_layout(KtNat32 kind, const PgMask &mask) {
  // One layout serves all users of the same kind and mask, so an existing one must be found before
  // another is made. Two layouts with equal masks would have different addresses and pass for
  // different ones in augment.
  for (KtEntityContents *l = g_surf->layouts[kind - 1]; l; l = l->next.load(std::memory_order_relaxed))
    if (pg_mask_equal(l->mask, mask)) return l;
  void *item = KiFreeListAllocate(g_surf->layout_items);
  if (!item) return nullptr;
  auto *l = new (item) KtEntityContents;
  l->kind = kind;
  l->present = 0;
  l->mask = pg_mask_or(g_surf->table[kind - 1].mandatory, mask);
  l->entity_size = 0;
  l->blocks = nullptr;
  l->child_blocks = 0;
  std::memset(l->order, 0, sizeof l->order);
  const KtNat32 k = kind - 1;
  // Order, present count, slots and entity size all come from this call. The definitions are read
  // once, when the layout is made, and a layout found again later is not laid out anew. The kind
  // is captured because the function is asked by index alone.
  ks_pg_lay_out(l, kLimit, [k](KtNat32 i) -> const SurfDef & { return def_of(k, i); });
  // Blocks of one layout are all of one size, so each layout that takes up space has a free list
  // of its own. A block must therefore go back to the list of the layout it came from.
  if (l->entity_size) {
    l->blocks = ks_pg_free_list_create(kListBlocksBase + g_surf->block_lists++, l->entity_size);
    if (!l->blocks) {
      KiFreeListDeallocate(g_surf->layout_items, l);
      return nullptr;
    }
  }
  // Linked in only now that nothing can fail any more, so the list never holds a half-made layout.
  l->next.store(g_surf->layouts[kind - 1], std::memory_order_relaxed);
  g_surf->layouts[kind - 1] = l;
  return l;
}

/* ---- surface contents --------------------------------------------------------------------------------- */

KtSurfContents *find_contents(KtEntityContents *const *layouts, KtNat32 count, KtNat32 kind_mask) {
  // Comparing the arrays of addresses is enough, because layouts are unique and from_codes puts
  // them in ascending order of kind. Contents without layouts have no array to compare and are
  // recognised by their zero kind mask.
  for (KtSurfContents *c = g_surf->contents; c; c = c->next)
    if (c->count == count && (count ? std::memcmp(c->layouts, layouts, count * sizeof *layouts) == 0 : c->kind_mask == 0))
      return c;
  auto *c = static_cast<KtSurfContents *>(KiFreeListAllocate(g_surf->contents_items));
  if (!c) return nullptr;
  c->layouts = nullptr;
  if (count) {
    // The caller's array is a local of from_codes, so the contents need a copy of their own.
    c->layouts = static_cast<KtEntityContents **>(KiAllocate(static_cast<KtNat32>(count * sizeof *layouts)));
    if (!c->layouts) {
      KiFreeListDeallocate(g_surf->contents_items, c);
      return nullptr;
    }
    std::memcpy(c->layouts, layouts, count * sizeof *layouts);
  }
  c->count = count;
  c->kind_mask = kind_mask;
  c->next = g_surf->contents;
  g_surf->contents = c;
  return c;
}

// The layout of the kind in the contents, or null.
KtEntityContents *layout_in(const KtSurfContents *c, KtNat32 kind) {
  if (!c) return nullptr;
  for (KtNat32 i = 0; i < c->count; ++i)
    if (c->layouts[i]->kind == kind) return c->layouts[i];
  return nullptr;
}

// Works on one mask for each kind: start from the mandatory bits, replace them by the base's mask
// where the base has that kind, then set or clear the bits of the codes. Example: a base with just
// face edge index 1, united with 0x214, gives masks {1} and {20}, hence two layouts and kind mask
// 3.
KtSurfContents *from_codes(KtSurfContents *base, KtNat32 count, const KtNat32 *codes, bool set) {
  if (!g_surf || (count && !codes)) return nullptr;
  PgMask masks[kKinds] = {g_surf->table[0].mandatory, g_surf->table[1].mandatory};
  if (base)
    for (KtNat32 i = 0; i < base->count; ++i) masks[base->layouts[i]->kind - 1] = base->layouts[i]->mask;
  for (KtNat32 n = 0; n < count; ++n) {
    const KtNat32 kind = KI_PROPERTY_KIND(codes[n]), index = KI_PROPERTY_INDEX(codes[n]);
    // Codes of an unknown kind or too high an index are skipped without an error. Whether the
    // property is declared is not tested here.
    if (!valid_kind(kind) || index >= kLimit) continue;
    if (set)
      pg_mask_set(masks[kind - 1], index);
    else
      pg_mask_clear(masks[kind - 1], index);
  }
  KtEntityContents *layouts[kKinds];
  KtNat32 found = 0, kind_mask = 0;
  const PgMask empty{};
  for (KtNat32 k = 0; k < kKinds; ++k) {
    // A kind without properties gets no layout, so subtracting its last property takes the whole
    // kind out of the contents. If both masks are empty the result is the shared contents with
    // count 0, which is not null.
    if (pg_mask_equal(masks[k], empty)) continue;
    KtEntityContents *l = find_layout(k + 1, masks[k]);
    if (!l) return nullptr;
    layouts[found++] = l;
    kind_mask |= 1u << k;
  }
  return find_contents(layouts, found, kind_mask);
}

/* ---- a primitive's surface contents and its objects -------------------------------------------------------- */

KtSurfContents **contents_slot(KtPrim *p) {
  _data v = ki::data_none();
  if (KI_FAILED(KiPrimitiveGetProperty(p, kPropSurfContents, &v)) || !v.value.ptr) return nullptr;
  return static_cast<KtSurfContents **>(v.value.ptr);
}

KtStatus store_contents(KtPrim *p, KtSurfContents *c) {
  // The value is the address of the pointer, matching the extra level that contents_slot reads
  // back. It points at the parameter, which lives only as long as this call.
  _data v = ki::data_ptr(&c);
  return KiPrimitiveSetProperty(p, kPropSurfContents, &v);
}

KtSurfContents *current(KtPrim *p) {
  KtSurfContents **slot = p ? contents_slot(p) : nullptr;
  return slot ? *slot : nullptr;
}

// With removal 0, a null old asks for new blocks, and old contents ask for existing blocks to be
// moved out of them; KiSurfObjCreate tells the two cases apart in the same way. Without a
// call-back on index 1 of the kind nothing is done and 0 is returned.
KtStatus augment_kind(KtPrim *p, KtNat32 kind, KtSurfContents *old, KtBoolean removal) {
  const KtNat32 code = KI_PROPERTY_CODE(kind, kKindIndexOne);
  auto f = reinterpret_cast<AugmentFn>(def_of(kind - 1, kKindIndexOne).augment);
  return f ? f(p, nullptr, nullptr, code, old, removal) : 0;
}

KtStatus augment_code(KtPrim *p, KtNat32 code, KtBoolean removal) {
  SurfDef *d = declared(code);
  auto f = d ? reinterpret_cast<AugmentFn>(d->augment) : nullptr;
  return f ? f(p, nullptr, nullptr, code, nullptr, removal) : 0;
}

KtStatus destroy_property(KtPrim *p, void *object, KtNat32 kind_index, KtNat32 index) {
  auto f = reinterpret_cast<DestroyFn>(def_of(kind_index, index).destroy);
  return f ? f(p, object, kind_index, index) : 0;
}

KtStatus create_property(KtPrim *p, void *object, KtNat32 kind_index, KtNat32 index) {
  auto f = reinterpret_cast<CreateFn>(def_of(kind_index, index).create);
  return f ? f(p, object, index, index) : 0;
}

// Brings a primitive to other contents in three steps whose order matters: drop the kinds that
// vanish, store the new contents, then treat the kinds whose layout differs. Statuses are gathered
// with OR, so one failure does not stop the remaining steps.
KtStatus augment(KtPrim *p, void *, void **slot, KtSurfContents *next, KtNat32 code) {
  KtSurfContents *now = current(p);
  KtStatus st = 0;
  if (next && next != now) {
    // Must run before the new contents are stored, because KiSurfObjDestroy finds a block's free
    // list through the primitive's current contents. Afterwards the vanished kind's layout could
    // no longer be found there, and the blocks would not go back to their list.
    for (KtNat32 i = 0; now && i < now->count; ++i) {
      KtEntityContents *l = now->layouts[i];
      if (layout_in(next, l->kind)) continue;
      for (KtNat32 n = 0; n < l->present; ++n) st |= destroy_property(p, nullptr, l->kind - 1, l->order[n]);
      st |= augment_kind(p, l->kind, nullptr, 1);
    }
    // Has to come before the loop below: allocate_block and move_block are given their target
    // layout from the current contents, so the call-backs must already see the new ones.
    st |= store_contents(p, next);
    for (KtNat32 i = 0; i < next->count; ++i) {
      KtEntityContents *l = next->layouts[i];
      KtEntityContents *was = layout_in(now, l->kind);
      // Same address means same layout, so the existing blocks still fit and are left alone.
      // Adding a face loop property therefore does not disturb the face edge blocks.
      if (was == l) continue;
      st |= augment_kind(p, l->kind, was ? now : nullptr, 0);
    }
    return st;
  }
  if (next) {
    if (slot) return 0;  // an object being set: its block is made by the caller
    if (code == 0) {
      // Reached when the contents were stored just before, as KiPrimitiveSetSurfContents does for
      // a primitive that had none. There are no old blocks to move, so each kind is asked for new
      // ones.
      for (KtNat32 i = 0; i < next->count; ++i) st |= augment_kind(p, next->layouts[i]->kind, nullptr, 0);
      return st;
    }
  }
  return augment_code(p, code, 0);
}

// A block of the layout, zeroed, in the slot, its properties created (their
// statuses are not collected, as for the entities of a primitive).
KtStatus allocate_block(KtPrim *p, void *object, void **slot, const KtEntityContents *l) {
  void *block = l->blocks ? KiFreeListAllocate(l->blocks) : nullptr;
  if (!block) return KI_STATUS_NO_MEMORY;
  // Blocks come from a free list and may hold an earlier object's bytes. The slot is filled before
  // the create call-backs run, since those are given the object and not the block.
  std::memset(block, 0, l->entity_size);
  *slot = block;
  for (KtNat32 n = 0; n < l->present; ++n) create_property(p, object, l->kind - 1, l->order[n]);
  return 0;
}

// Moves an object's block from the old contents' layout to the primitive's own.
KtStatus move_block(KtPrim *p, void *object, void **slot, KtNat32 kind, KtSurfContents *old) {
  const KtEntityContents *from = layout_in(old, kind);
  KtSurfContents *now = current(p);
  if (!from || !now) return KI_STATUS_FAIL;
  const KtEntityContents *to = layout_in(now, kind);
  void *old_block = *slot;
  KtStatus st = 0;
  if (to) {
    st = allocate_block(p, object, slot, to);
    // On failure the object keeps its old block and the slot is as it was on entry.
    if (KI_FAILED(st)) {
      *slot = old_block;
      return st;
    }
  }
  void *new_block = *slot;
  const KtNat32 k = kind - 1;
  for (KtNat32 i = 0; i < kLimit; ++i) {
    const bool in_old = from->slot[i].offset >= 0, in_new = to && to->slot[i].offset >= 0;
    if (in_new && in_old) {
      // Moved, not copied: what the value owns goes with it and the old block is
      // given back without its destroy call-backs.
      if (old_block)
        std::memcpy(static_cast<char *>(new_block) + to->slot[i].offset,
                    static_cast<char *>(old_block) + from->slot[i].offset, to->slot[i].size);
    } else if (in_new) {
      create_property(p, object, k, i);
    } else if (in_old) {
      // Destroyed as the object was: under its old contents, in its old block.
      KtSurfContents **cs = contents_slot(p);
      // A destroy call-back that asks for the value through KiSurfObjGetEntityProperty gets its
      // offset from the current contents. With the new contents in place that offset would be
      // missing, so old contents and old block are put back together for the call and exchanged
      // again straight after.
      if (cs) *cs = old;
      *slot = old_block;
      destroy_property(p, object, k, i);
      if (cs) *cs = now;
      *slot = to ? new_block : nullptr;
    }
  }
  // Returned to the old layout's list, the one it was taken from; the new layout's blocks may have
  // another size.
  if (old_block && from->blocks) KiFreeListDeallocate(from->blocks, old_block);
  if (!to) *slot = nullptr;
  return st;
}

/* ---- start and end -------------------------------------------------------------------------------------------- */

void release_all() {
  if (!g_surf) return;
  for (KtSurfContents *c = g_surf->contents; c;) {
    KtSurfContents *next = c->next;
    KiDeallocate(c->layouts);
    c = next;
  }
  for (KtNat32 k = 0; k < kKinds; ++k)
    for (KtEntityContents *l = g_surf->layouts[k]; l;) {
      KtEntityContents *next = l->next.load(std::memory_order_relaxed);
      if (l->blocks) KiFreeListDestroy(l->blocks);
      l = next;
    }
  if (g_surf->contents_items) KiFreeListDestroy(g_surf->contents_items);
  if (g_surf->layout_items) KiFreeListDestroy(g_surf->layout_items);
  for (SurfTable &t : g_surf->table)
    for (SurfDef &d : t.def) KiDeallocate(d.name);
  delete g_surf;
  g_surf = nullptr;
}

}  // namespace

/* ---- module-internal ------------------------------------------------------------------------------------------- */

KtStatus ks_pg_init_surf(void) {
  // A second start keeps the existing state and its declarations. Starts are not counted, so a
  // single ks_pg_term_surf ends the module however often it was started.
  if (g_surf) return 0;
  g_surf = new (std::nothrow) SurfState;
  if (!g_surf) return KI_STATUS_FAIL;
  // Each kind's automatic codes start at its own index 20 (a face loop's code
  // 0x214), so that neither kind's first automatic declaration falls out of range.
  for (KtNat32 k = 0; k < kKinds; ++k) {
    g_surf->table[k].next_code = KI_PROPERTY_CODE(k + 1, kFirstAutomatic);
    for (SurfDef &d : g_surf->table[k].def) install_defaults(d);
  }
  g_surf->contents_items = ks_pg_free_list_create(kListSurfContents, sizeof(KtSurfContents));
  g_surf->layout_items = ks_pg_free_list_create(kListLayouts, sizeof(KtEntityContents));
  if (!g_surf->contents_items || !g_surf->layout_items) {
    release_all();
    return KI_STATUS_NO_MEMORY;
  }
  return 0;
}

KtStatus ks_pg_term_surf(void) {
  release_all();
  return 0;
}

// Runs the destroy call-backs of the layout's properties and frees no block itself. The layout is
// passed in, so this does not depend on the primitive's current contents.
KtStatus ks_pg_deallocate_surf_geom(KtPrim *p, KtNat32 kind_index, const KtEntityContents *l, void *) {
  if (!g_surf || !l || kind_index >= kKinds) return KI_STATUS_FAIL;
  KtStatus st = 0;
  for (KtNat32 n = 0; n < l->present; ++n) st |= destroy_property(p, nullptr, kind_index, l->order[n]);
  return st;
}

// A copy call-back is given the two whole blocks, not the addresses of the property in them, and
// is called before it is known whether both primitives have the property. Without one, the bytes
// are copied as they are: a property that owns memory needs a call-back, or both blocks end up
// holding the same pointer.
KtStatus ks_pg_copy_surf_property(KtPrim *from, const void *from_block, KtPrim *to, void *to_block, KtNat32 code) {
  SurfDef *d = declared(code);
  if (!d || !from_block || !to_block) return KI_STATUS_FAIL;
  if (auto f = reinterpret_cast<CopyFn>(d->copy)) return f(from, const_cast<void *>(from_block), to, to_block);
  const KtNat32 kind = KI_PROPERTY_KIND(code), index = KI_PROPERTY_INDEX(code);
  // Each side is looked up in its own primitive's contents, because the same property may lie at
  // different offsets in the two layouts.
  const KtEntityContents *a = layout_in(current(from), kind), *b = layout_in(current(to), kind);
  if (!a || !b || a->slot[index].offset < 0 || b->slot[index].offset < 0) return KI_STATUS_FAIL;
  std::memcpy(static_cast<char *>(to_block) + b->slot[index].offset,
              static_cast<const char *>(from_block) + a->slot[index].offset, d->size);
  return 0;
}

KtStatus ks_pg_debug_surf_property(KtPrim *, void *, KtNat32) { return 0; }

/* ---- public ---------------------------------------------------------------------------------------------------- */

KI_API KtNat32 KiFaceEdgeDeclareSurfProperty(const char *name, KtType type, KtNat32 count) {
  return declare(1, name, type, count);
}
KI_API KtNat32 KiFaceLoopDeclareSurfProperty(const char *name, KtType type, KtNat32 count) {
  return declare(2, name, type, count);
}

// Here kind is the number of the call-back, 22 to 27, not the kind of object. A null function
// restores the do-nothing default for create, default and destroy, and an unknown number is
// ignored with status 0. Values that already exist are not visited again.
KI_API KtStatus KiSurfPropertySetCallBack(KtNat32 code, KtNat32 kind, KtFunc function) {
  SurfDef *d = declared(code);
  if (!d) return KI_STATUS_FAIL;
  switch (kind) {
    case kCbCopy: d->copy = function; break;
    case kCbCreate: d->create = function ? function : ki::as_func(null_create); break;
    case kCbDebug: d->debug = function; break;
    case kCbDefault: d->deflt = function ? function : ki::as_func(null_default); break;
    case kCbDestroy: d->destroy = function ? function : ki::as_func(null_create); break;
    case kCbAugment: d->augment = function; break;
    default: break;
  }
  return 0;
}

KI_API KtStatus KiSurfPropertyEnquire(KtNat32 code, const char **name, KtType *type, KtNat32 *count, KtNat32 *size) {
  // Cleared first, so that a failed enquiry still leaves defined answers and a name that can be
  // read.
  if (name) *name = "";
  if (type) *type = 0;
  if (count) *count = 0;
  if (size) *size = 0;
  SurfDef *d = declared(code);
  if (!d) return KI_STATUS_FAIL;
  // Points to the module's own copy, which lasts until ks_pg_term_surf.
  if (name) *name = d->name;
  if (type) *type = d->type;
  if (count) *count = d->count;
  if (size) *size = d->size;
  return 0;
}

// The result is shared and belongs to the module: callers must neither change nor free it. Asking
// twice for the same set gives the same address, whatever the order of the codes.
KI_API KtSurfContents *KiSurfContentsMatch(KtNat32 count, const KtNat32 *codes) {
  return from_codes(nullptr, count, codes, true);
}
KI_API KtSurfContents *KiSurfContentsUnion(KtSurfContents *c, KtNat32 count, const KtNat32 *codes) {
  return from_codes(c, count, codes, true);
}
KI_API KtSurfContents *KiSurfContentsSubtract(KtSurfContents *c, KtNat32 count, const KtNat32 *codes) {
  return from_codes(c, count, codes, false);
}

KI_API KtStatus KiSurfPropertiesMatch(KtSurfContents *c, KtNat32 *count, KtNat32 **codes) {
  if (count) *count = 0;
  if (codes) *codes = nullptr;
  if (!c || !g_surf) return 0;
  std::vector<KtNat32> &out = g_surf->matched;
  out.clear();
  try {
    for (KtNat32 i = 0; i < c->count; ++i) {
      const KtEntityContents *l = c->layouts[i];
      for (KtNat32 n = 0; n < l->present; ++n) out.push_back(KI_PROPERTY_CODE(l->kind, l->order[n]));
    }
  } catch (const std::bad_alloc &) {
    return KI_STATUS_NO_MEMORY;
  }
  if (count) *count = static_cast<KtNat32>(out.size());
  if (codes) *codes = out.empty() ? nullptr : out.data();
  return 0;
}

// Gives -1 both for a kind that is not in the contents and for a property missing from its layout.
// A valid offset can be 0, so test for negative, not for zero.
KI_API KtInt32 KiSurfContentsFindOffset(KtSurfContents *c, KtNat32 code) {
  const KtNat32 kind = KI_PROPERTY_KIND(code), index = KI_PROPERTY_INDEX(code);
  const KtEntityContents *l = valid_kind(kind) && index < kLimit ? layout_in(c, kind) : nullptr;
  return l ? l->slot[index].offset : -1;
}

KI_API KtSurfContents *KiPrimitiveGetSurfContents(KtPrim *p) { return current(p); }

KI_API KtStatus KiPrimitiveSetSurfContents(KtPrim *p, KtSurfContents *c) {
  if (!p) return 0;
  if (!c) {
    // Going through the empty contents first makes augment destroy the properties and remove the
    // blocks of each kind. Storing null straight away would lose the layouts needed for that.
    KiPrimitiveSetSurfContents(p, KiSurfContentsMatch(0, nullptr));
    store_contents(p, nullptr);
    return 0;
  }
  KtSurfContents *now = current(p);
  if (now) {
    if (now != c) augment(p, nullptr, nullptr, c, 0);
    return 0;
  }
  const KtStatus st = store_contents(p, c);
  if (KI_FAILED(st)) return st;
  return augment(p, nullptr, nullptr, c, 0);
}

KI_API KtStatus KiSurfObjCreate(KtPrim *p, void *object, void **slot, KtNat32 code, KtSurfContents *old) {
  if (!p || !object || !slot) return KI_STATUS_FAIL;
  const KtNat32 kind = KI_PROPERTY_KIND(code);
  if (!valid_kind(kind)) return KI_STATUS_FAIL;
  if (old) return move_block(p, object, slot, kind, old);
  KtSurfContents *now = current(p);
  if (!now) return KI_STATUS_FAIL;
  const KtEntityContents *l = layout_in(now, kind);
  // A kind that the contents do not have is no error: the object simply gets no block and its slot
  // is left untouched.
  return l ? allocate_block(p, object, slot, l) : 0;
}

// Gives back only the memory and runs no destroy call-backs. The primitive must still have the
// contents the block was made under, otherwise the wrong free list, or none, is found.
KI_API void *KiSurfObjDestroy(KtPrim *p, void **slot, KtNat32 code) {
  if (!slot) return nullptr;
  const KtEntityContents *l = layout_in(current(p), KI_PROPERTY_KIND(code));
  if (*slot && l && l->blocks) KiFreeListDeallocate(l->blocks, *slot);
  *slot = nullptr;
  return nullptr;
}

KI_API KtStatus KiSurfObjGetEntityProperty(KtPrim *p, void *block, KtNat32 code, _data *out) {
  const KtEntityContents *l = layout_in(current(p), KI_PROPERTY_KIND(code));
  const KtNat32 index = KI_PROPERTY_INDEX(code);
  if (!l || index >= kLimit || !out) return 0;
  // The answer points into the block, so it stops being valid once the object is moved to other
  // contents or given back. The default call-back answers only when the kind has a layout but the
  // property or the block is absent; without a layout the output is not written at all.
  if (l->slot[index].offset >= 0 && block) return pg_answer(out, KI_TYPE_POINTER, static_cast<char *>(block) + l->slot[index].offset);
  SurfDef *d = declared(code);
  auto f = d ? reinterpret_cast<DefaultFn>(d->deflt) : nullptr;
  return f ? f(p, block, out) : 0;
}

KI_API KtStatus KiSurfObjResetSurfProperty(KtPrim *p, void *block, KtNat32 code) {
  const KtEntityContents *l = layout_in(current(p), KI_PROPERTY_KIND(code));
  const KtNat32 index = KI_PROPERTY_INDEX(code);
  if (!l || index >= kLimit || l->slot[index].offset < 0) return 0;
  auto f = reinterpret_cast<CreateFn>(def_of(l->kind - 1, index).create);
  return f ? f(p, block, index, index) : 0;
}

// May change the contents of the whole primitive, not just this object: setting a property the
// contents lack widens them first. The value must point to at least the declared size in bytes,
// since that many are copied.
KI_API KtStatus KiSurfObjSetEntityProperty(KtPrim *p, void *object, void **slot, KtNat32 code, const _data *value) {
  if (!p || !value) return KI_STATUS_FAIL;
  KtSurfContents *now = current(p);
  // A primitive with no contents, or with empty ones, quietly ignores the value.
  if (!now || now->count == 0) return 0;
  const KtNat32 kind = KI_PROPERTY_KIND(code), index = KI_PROPERTY_INDEX(code);
  SurfDef *d = declared(code);
  if (!d) return KI_STATUS_FAIL;
  // With the kind missing altogether, widening lets the augment call-back supply blocks. The
  // contents are read again afterwards because the ones held so far are no longer current.
  if (!layout_in(now, kind)) {
    KiPrimitiveSetSurfContents(p, KiSurfContentsUnion(now, 1, &code));
    now = current(p);
    if (!layout_in(now, kind)) return 0;
  }
  if (!value->value.ptr) return KI_STATUS_FAIL;
  // An object without a block has nowhere to keep a value yet.
  if (!slot || !*slot) return 0;
  const KtEntityContents *l = layout_in(now, kind);
  if (l->slot[index].offset >= 0) {
    std::memcpy(static_cast<char *>(*slot) + l->slot[index].offset, value->value.ptr, d->size);
    return 0;
  }
  KtSurfContents *wider = KiSurfContentsUnion(now, 1, &code);
  if (!wider) return KI_STATUS_NO_MEMORY;
  const KtStatus st = augment(p, object, nullptr, wider, 0);
  // Widening may have given the object another block and the property another offset, so both the
  // layout and the slot are read afresh before the value is written.
  const KtEntityContents *grown = layout_in(current(p), kind);
  if (grown && *slot && grown->slot[index].offset >= 0)
    std::memcpy(static_cast<char *>(*slot) + grown->slot[index].offset, value->value.ptr, d->size);
  return st;
}

// With keep set, the contents stay as they are and just the property's own augment call-back hears
// of the removal. Otherwise the property leaves the contents for all objects of the primitive. If
// 0x214 was the only face loop property, the kind goes with it, and augment removes the loops'
// blocks instead of moving them.
KI_API KtStatus KiSurfObjDestroyEntityProperty(KtPrim *p, KtNat32 code, KtBoolean keep) {
  if (keep) return augment_code(p, code, 1);
  KtSurfContents *now = current(p);
  const KtEntityContents *l = layout_in(now, KI_PROPERTY_KIND(code));
  const KtNat32 index = KI_PROPERTY_INDEX(code);
  if (!l || index >= kLimit || !pg_mask_test(l->mask, index)) return 0;
  KtSurfContents *less = KiSurfContentsSubtract(now, 1, &code);
  return less ? augment(p, nullptr, nullptr, less, 0) : KI_STATUS_NO_MEMORY;
}

KI_API KtStatus KiSurfContentsDebug(KtSurfContents *) { return 0; }
KI_API KtStatus KiSurfObjDebugSurfProperty(KtPrim *, void *, KtNat32) { return 0; }
