// Primitive reference lists of the session manager: the slotted list set, editing a
// held list, comparing, filtering and measuring lists, and destroying primitives
// (each once, protected ones never).

#include "scene/sn_primlist.h"

#include <atomic>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kixform.h"
#include "scene/sn_primitive.h"

namespace {

constexpr KtNat32 kTableBuckets = 11;

struct PlistContext {
  std::mutex lock;
  KtHashTable table = nullptr;
  KtNat32 next_id = 0;  // 0: not initialised
};
PlistContext g_plist;
std::atomic<KtSnPrimInvalidateHook> g_invalidate_hook{nullptr};

// Calls f(node) for every node of a ring, first to last; f may not unlink nodes.
template <typename F> void each_node(_pref *list, F f) {
  if (!list) return;
  _pref *node = list->next;
  for (;;) {
    _pref *next = node->next;
    const bool last = node == list;
    f(node);
    if (last) break;
    node = next;
  }
}

// Takes the nodes of a ring off one by one, first to last, handing each (as a ring
// of its own) to f, which takes it over.
template <typename F> void take_nodes(_pref *list, F f) {
  if (!list) return;
  _pref *node = list->next;
  list->next = nullptr;  // the end mark
  while (node) {
    _pref *next = node->next;
    node->next = node;
    f(node);
    node = next;
  }
}

KtPrim *prim_of(_pref *node) { return static_cast<KtPrim *>(node->datum); }

// A ring built node by node in order.
struct Ring {
  _pref *last = nullptr;
  void push(_pref *node) {
    node->next = node;
    last = KiPrimitiveReferenceAppend(last, node);
  }
};

bool is_composite(const KtPrim *p) {
  const KtPrimFlag type = p->flags & KI_PRIM_TYPE_MASK;
  return type == KI_PRIM_TYPE_GROUP || type == KI_PRIM_TYPE_INSTANCE;
}

KtStatus children_of(KtPrim *p, _pref **children) {
  _data v = ki::data_none();
  *children = nullptr;
  const KtStatus s = KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_PREFS, &v);
  if (KI_FAILED(s)) return s;
  if (v.value.ptr) *children = *static_cast<_pref **>(v.value.ptr);
  return 0;
}

/* ---- the list set ---------------------------------------------------------------------------- */

KtInt32 lowest_filled(const KtPrimListSet *set) {
  for (KtNat32 i = 0; i < set->slot_count; ++i)
    if (set->slots[i]) return static_cast<KtInt32>(i);
  return -1;
}

// The next filled slot after `slot`, searching upwards and wrapping around; -1 when
// no other slot is filled.
KtInt32 next_filled(const KtPrimListSet *set, KtNat32 slot) {
  for (KtNat32 k = 1; k < set->slot_count; ++k) {
    const KtNat32 i = (slot + k) % set->slot_count;
    if (set->slots[i]) return static_cast<KtInt32>(i);
  }
  return -1;
}

void reset_combined(KtPrimListSet *set) {
  const KtInt32 low = lowest_filled(set);
  set->combined = low < 0 ? nullptr : set->slots[low];
}

// The last node of a filled slot's list in the combined ring.
_pref *slot_last(const KtPrimListSet *set, KtNat32 slot) {
  const KtInt32 next = next_filled(set, slot);
  return next < 0 ? set->slots[slot] : set->slots[next];
}

KtStatus grow(KtPrimListSet *set, KtNat32 slot) {
  KtNat32 count = set->slot_count;
  while (count <= slot) count += kSnPlistGrowStep;
  void *grown = KiReallocate(set->slots, static_cast<KtNat32>(count * sizeof(_pref *)));
  if (!grown) return kSnNoMemory;
  set->slots = static_cast<_pref **>(grown);
  for (KtNat32 i = set->slot_count; i < count; ++i) set->slots[i] = nullptr;
  set->slot_count = count;
  return 0;
}

/* ---- destruction ------------------------------------------------------------------------------ */

// Gathers unprotected primitives (each once) and what hangs below them, marking each
// with the protected flag as it is taken.
class Collection {
 public:
  ~Collection() { release(); }
  KtStatus add(KtPrim *p) {
    if (!p || (p->flags & KI_PRIM_FLAG_PROTECTED)) return 0;
    _pref *node = KiPrimitiveReferenceCreate(p);
    if (!node) return kSnNoMemory;
    p->flags |= KI_PRIM_FLAG_PROTECTED;
    ring_.push(node);
    if (!is_composite(p)) return 0;
    _pref *children = nullptr;
    KtStatus s = children_of(p, &children);
    if (KI_FAILED(s)) return s;
    each_node(children, [&](_pref *n) {
      if (!KI_FAILED(s)) s = add(prim_of(n));
    });
    return s;
  }
  // Destroys every collected primitive, in collection order.
  KtStatus destroy() {
    KtStatus s = 0;
    take_nodes(ring_.last, [&](_pref *node) {
      prim_of(node)->flags &= ~KI_PRIM_FLAG_PROTECTED;
      s |= KiPrimitiveReferenceDestroy(node, 1);
    });
    ring_.last = nullptr;
    return s;
  }

 private:
  // A collection given up: the marks go, nothing is destroyed.
  void release() {
    each_node(ring_.last, [](_pref *node) { prim_of(node)->flags &= ~KI_PRIM_FLAG_PROTECTED; });
    KiPrimitiveReferenceDestroy(ring_.last, 0);
    ring_.last = nullptr;
  }
  Ring ring_;
};

// Marks the primitives of a list protected for a scope, with what hangs below those
// whose mark it sets, and takes exactly those marks off again.
class Protection {
 public:
  KtStatus add_list(_pref *list) {
    KtStatus s = 0;
    each_node(list, [&](_pref *n) {
      if (!KI_FAILED(s)) s = add(prim_of(n));
    });
    return s;
  }
  KtStatus release() {
    for (KtPrim *p : marked_) p->flags &= ~KI_PRIM_FLAG_PROTECTED;
    marked_.clear();
    return 0;
  }
  ~Protection() { release(); }

 private:
  KtStatus add(KtPrim *p) {
    if (!p || (p->flags & KI_PRIM_FLAG_PROTECTED)) return 0;
    try {
      marked_.push_back(p);
    } catch (const std::bad_alloc &) {
      return kSnNoMemory;
    }
    p->flags |= KI_PRIM_FLAG_PROTECTED;
    if (!is_composite(p)) return 0;
    _pref *children = nullptr;
    KtStatus s = children_of(p, &children);
    if (!KI_FAILED(s)) s = add_list(children);
    return s;
  }
  std::vector<KtPrim *> marked_;
};

/* ---- editing ------------------------------------------------------------------------------------- */

constexpr KtNat32 kReportAdded = 1, kReportRemoved = 2;

// Tells of an addition or removal. No session view runs an update that takes changes
// in this system's present form, so a report goes straight to its local effect: a
// removed list is invalidated (unless asked not to) and freed.
KtStatus report(_pref *list, KtNat32 kind, _KtEntity *, KtNat32 flags, _pref *protect) {
  if (kind == kReportAdded) return 0;
  if (kind != kReportRemoved) return kSnBad;
  KtStatus s = 0;
  if (!(flags & (kSnEditDestroyRemoved | kSnEditNoInvalidate))) s |= ks_sn_primitive_list_invalidate(list, kSnChangeAll);
  return s | ks_sn_prim_list_destroy_on_remove(list, (flags & kSnEditDestroyRemoved) ? 1 : 0, protect);
}

// Removal of primitives the holder does not hold: those that primitive entities of
// the view's own session stand for go with their entities (and are reported removed
// without invalidation); the rest go as on removal. The session is the view's
// nearest session ancestor.
KtStatus remove_entities(_KtEntity *view, _pref *list, KtNat32 flags) {
  if (!list) return 0;
  const KtBoolean primitives = (flags & kSnEditDestroyRemoved) ? 1 : 0;
  _KtEntity *session = view ? ks_sn_entity_get_ancestor(view, KI_ENTITY_TYPE_SESSION) : nullptr;
  if (!session) return ks_sn_prim_list_destroy_on_remove(list, primitives, nullptr);
  Ring owned, kept;
  take_nodes(list, [&](_pref *node) {
    _KtEntity *entity = ks_sn_primitive_get_entity(prim_of(node), 0);
    if (entity && ks_sn_entity_get_ancestor(entity, KI_ENTITY_TYPE_SESSION) == session) {
      ks_sn_entity_destroy(entity, 0);
      owned.push(node);
    } else {
      kept.push(node);
    }
  });
  KtStatus s = 0;
  // Their entities took the primitives with them: only the nodes are left to free.
  if (owned.last)
    s |= report(owned.last, kReportRemoved, view, (flags & ~kSnEditDestroyRemoved) | kSnEditNoInvalidate, nullptr);
  if (kept.last) s |= ks_sn_prim_list_destroy_on_remove(kept.last, primitives, nullptr);
  return s;
}

// How often each primitive is given, and how many of those meet a held node. The
// held list is walked once against it, so an edit costs one pass over each list.
class GivenIndex {
 public:
  explicit GivenIndex(_pref *given) {
    each_node(given, [&](_pref *) { ++size_; });
    counts_.reserve(size_);
    each_node(given, [&](_pref *n) { ++counts_[prim_of(n)].given; });
  }
  // Whether a held node's primitive is given and not yet met by an earlier held node
  // (the first held nodes of a primitive meet its given nodes in turn).
  bool meet(KtPrim *p) {
    auto it = counts_.find(p);
    if (it == counts_.end() || it->second.met == it->second.given) return false;
    ++it->second.met;
    return true;
  }
  // Whether any held node met the primitive.
  bool met(KtPrim *p) const {
    auto it = counts_.find(p);
    return it != counts_.end() && it->second.met != 0;
  }
  // Whether a given node's primitive still has a met held node to take (each given
  // node takes one).
  bool take(KtPrim *p) {
    auto it = counts_.find(p);
    if (it == counts_.end() || it->second.met == 0) return false;
    --it->second.met;
    return true;
  }

 private:
  struct Count {
    KtNat32 given = 0, met = 0;
  };
  size_t size_ = 0;
  std::unordered_map<KtPrim *, Count> counts_;
};

KtStatus edit(_pref **holder, KtNat32 flags, _pref *list, _KtEntity *view, KtInt32 *changed) {
  const KtNat32 op = flags & kSnEditOperation;
  KtInt32 dummy = 0;
  KtInt32 &change = changed ? *changed : dummy;
  _pref *held = *holder;
  if (!list) {
    if (op != kSnEditReplace || !held) return 0;
    *holder = nullptr;
    change = 1;
    return report(held, kReportRemoved, view, flags, nullptr);
  }
  if (!held) {
    if (op == kSnEditRemove) return remove_entities(view, list, flags);
    *holder = list;
    change = 1;
    return report(list, kReportAdded, view, flags, nullptr);
  }
  if (op == kSnEditReplace) {
    if (ks_sn_prim_lists_are_equal(list, held)) {
      KiPrimitiveReferenceDestroy(held, 0);
      *holder = list;
      return 0;
    }
    *holder = list;
    change = 1;
    return report(held, kReportRemoved, view, flags, nullptr);
  }
  GivenIndex index(list);  // may throw: nothing has moved yet
  Ring fresh;
  if (op == kSnEditAdd) {
    each_node(held, [&](_pref *n) { index.meet(prim_of(n)); });
    take_nodes(list, [&](_pref *node) {
      if (index.met(prim_of(node)))
        KiPrimitiveReferenceDestroy(node, 0);
      else
        fresh.push(node);
    });
    if (!fresh.last) return kSnBad;
    *holder = KiPrimitiveReferenceAppend(held, fresh.last);
    change = 1;
    return report(fresh.last, kReportAdded, view, flags, nullptr);
  }
  Ring kept, removed;
  take_nodes(held, [&](_pref *node) {
    if (index.meet(prim_of(node)))
      removed.push(node);
    else
      kept.push(node);
  });
  take_nodes(list, [&](_pref *node) {
    if (index.take(prim_of(node)))
      KiPrimitiveReferenceDestroy(node, 0);
    else
      fresh.push(node);
  });
  *holder = kept.last;
  KtStatus s = 0;
  if (removed.last) {
    change = 1;
    s = report(removed.last, kReportRemoved, view, flags, kept.last);
  }
  if (!fresh.last) return s;
  if (op == kSnEditToggle) {
    *holder = KiPrimitiveReferenceAppend(*holder, fresh.last);
    change = 1;
    return s | report(fresh.last, kReportAdded, view, flags, nullptr);
  }
  return remove_entities(view, fresh.last, flags);
}

}  // namespace

/* ---- the unit ------------------------------------------------------------------------------------ */

KtStatus ks_sn_plist_initialise(void) {
  std::lock_guard<std::mutex> hold(g_plist.lock);
  if (g_plist.next_id) return kSnBad;
  g_plist.table = KiHashTableCreate(kTableBuckets);
  if (!g_plist.table) return kSnNoMemory;
  g_plist.next_id = kSnPlistFirstId;
  return 0;
}

KtStatus ks_sn_plist_update(void) {
  std::lock_guard<std::mutex> hold(g_plist.lock);
  return g_plist.next_id ? 0 : kSnBad;
}

KtStatus ks_sn_plist_purge(void) { return ks_sn_plist_update(); }

KtStatus ks_sn_plist_terminate(void) {
  std::lock_guard<std::mutex> hold(g_plist.lock);
  if (!g_plist.next_id) return kSnBad;
  KiHashTableDestroy(g_plist.table);
  g_plist.table = nullptr;
  g_plist.next_id = 0;
  return 0;
}

KtNat32 ks_sn_plist_convert_index_to_id(void *key) {
  std::lock_guard<std::mutex> hold(g_plist.lock);
  if (!g_plist.next_id) return 0;
  if (void *known = KiHashTableExtractRecord(g_plist.table, key))
    return static_cast<KtNat32>(reinterpret_cast<uintptr_t>(known));
  const KtNat32 id = g_plist.next_id;
  if (KI_FAILED(KiHashTableStoreRecord(g_plist.table, key, reinterpret_cast<void *>(static_cast<uintptr_t>(id)))))
    return 0;
  ++g_plist.next_id;
  return id;
}

/* ---- the list set -------------------------------------------------------------------------------- */

_pref *ks_sn_plist_extract_list(KtPrimListSet *set, KtNat32 slot) {
  if (!set || slot >= set->slot_count || !set->slots[slot]) return nullptr;
  _pref *before = set->slots[slot];
  const KtInt32 next = next_filled(set, slot);
  _pref *last = before;
  if (next >= 0) {
    last = set->slots[next];
    _pref *first = before->next;
    before->next = last->next;  // one exchange of two next links
    last->next = first;
    set->slots[next] = before;
  }
  set->slots[slot] = nullptr;
  if (slot == 0) set->slot0_tag = 0;
  reset_combined(set);
  return last;
}

KtStatus ks_sn_plist_replace_list(KtPrimListSet *set, KtNat32 slot, _pref *list, KtInt32 *changed) {
  if (!set) return kSnBad;
  if (slot >= set->slot_count) {
    const KtStatus s = grow(set, slot);
    if (KI_FAILED(s)) return s;
  }
  if (set->slots[slot]) {
    _pref *old = ks_sn_plist_extract_list(set, slot);
    if (changed) *changed = (list && ks_sn_prim_lists_are_equal(list, old)) ? 0 : 1;
    if (old == KiPrimitiveListGet()) KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(old, 0);
  } else {
    if (changed) *changed = list ? 1 : 0;
    if (!list) return 0;
  }
  if (list) {
    const KtInt32 next = next_filled(set, slot);
    if (next < 0) {
      set->slots[slot] = list;
    } else {
      _pref *before = set->slots[next];
      _pref *first = list->next;
      list->next = before->next;
      before->next = first;
      set->slots[slot] = before;
      set->slots[next] = list;
    }
  }
  if (slot == 0) set->slot0_tag = 0;
  reset_combined(set);
  return 0;
}

KtStatus ks_sn_plist_transfer_list(KtPrimListSet *source, KtPrimListSet *destination, KtNat32 slot) {
  if (source == destination) return kSnBad;
  if (source && destination) {
    const KtNat32 tag = source->slot0_tag;
    _pref *list = ks_sn_plist_extract_list(source, slot);
    const KtStatus s = ks_sn_plist_replace_list(destination, slot, list, nullptr);
    if (KI_FAILED(s)) {
      KiPrimitiveReferenceDestroy(list, 0);
      return s;
    }
    if (slot == 0) destination->slot0_tag = tag;
    return 0;
  }
  KtPrimListSet *only = source ? source : destination;
  if (slot >= only->slot_count) return 0;
  return ks_sn_plist_replace_list(only, slot, nullptr, nullptr);
}

KtStatus ks_sn_plist_invalidate(KtPrimListSet *set, KtNat32 slot, KtNat32 change_bits) {
  if (!set || slot >= set->slot_count || !set->slots[slot]) return kSnBad;
  _pref *last = slot_last(set, slot);
  KtStatus s = 0;
  for (_pref *node = set->slots[slot]->next;; node = node->next) {
    s |= ks_sn_primitive_invalidate(prim_of(node), change_bits);
    if (node == last) break;
  }
  return s;
}

KtStatus ks_sn_plist_set_clear(KtPrimListSet *set) {
  if (!set) return kSnBad;
  KiPrimitiveReferenceDestroy(set->combined, 0);
  KiDeallocate(set->slots);
  *set = KtPrimListSet{};
  return 0;
}

/* ---- lists ---------------------------------------------------------------------------------------- */

KtInt32 ks_sn_prim_lists_are_equal(_pref *a, _pref *b) {
  if (!a || !b) return a == b;
  _pref *x = a, *y = b;
  do {
    if (x->datum != y->datum) return 0;
    x = x->next;
    y = y->next;
  } while (x != a && y != b);
  return x == a && y == b;
}

KtStatus ks_sn_prim_list_filter_selection(_pref **list, _pref *selection, KtInt32 *removed) {
  if (removed) *removed = 0;
  if (!list || !*list || !selection) return 0;
  std::unordered_set<void *> chosen;
  try {
    each_node(selection, [&](_pref *n) { chosen.insert(n->datum); });
  } catch (const std::bad_alloc &) {
    return kSnNoMemory;
  }
  Ring kept;
  take_nodes(*list, [&](_pref *node) {
    if (chosen.count(node->datum)) {
      KiPrimitiveReferenceDestroy(node, 0);
      if (removed) *removed = 1;
    } else {
      kept.push(node);
    }
  });
  *list = kept.last;
  return 0;
}

KtStatus ks_sn_prim_get_bounds(KtPrim *prim, KtBounds bounds) {
  if (!prim || !bounds) return kSnBad;
  if (!(prim->flags & KI_PRIM_FLAG_TRANSFORMED)) return KiPrimitiveGetBounds(prim, bounds);
  KtBounds own;
  KtStatus s = KiPrimitiveGetBounds(prim, own);
  _data v = ki::data_none();
  s |= KiPrimitiveGetProperty(prim, KI_PRIM_PROPERTY_TRANSFORM, &v);
  KtTransform t = v.value.ptr ? *static_cast<KtTransform *>(v.value.ptr) : nullptr;
  return s | KiTransformBounds(bounds, own, t);
}

KtStatus ks_sn_prim_list_get_bounds(_pref *list, KtBounds bounds) {
  if (!list || !bounds) return kSnBad;
  KtStatus all = 0;
  bool any = false;
  each_node(list, [&](_pref *n) {
    if (!n->datum) return;
    KtBounds b;
    const KtStatus s = ks_sn_prim_get_bounds(prim_of(n), b);
    if (KI_FAILED(s)) {
      all |= s;
      return;
    }
    for (int axis = 0; axis < 3; ++axis) {
      if (!any || b[2 * axis] < bounds[2 * axis]) bounds[2 * axis] = b[2 * axis];
      if (!any || b[2 * axis + 1] > bounds[2 * axis + 1]) bounds[2 * axis + 1] = b[2 * axis + 1];
    }
    any = true;
  });
  return any ? 0 : (all | kSnBad);
}

/* ---- destruction ------------------------------------------------------------------------------------ */

KtStatus ks_sn_prim_destroy_all(KtPrim *prim) {
  Collection c;
  const KtStatus s = c.add(prim);
  if (KI_FAILED(s)) return s;
  return c.destroy();
}

KtStatus ks_sn_prim_list_destroy_all(_pref *list) {
  if (!list) return kSnBad;
  Collection c;
  KtStatus s = 0;
  each_node(list, [&](_pref *n) {
    if (!KI_FAILED(s)) s = c.add(prim_of(n));
  });
  if (KI_FAILED(s)) return s;
  return c.destroy();
}

KtStatus ks_sn_prim_list_destroy_on_remove(_pref *list, KtBoolean primitives, _pref *protect) {
  if (!list) return kSnBad;
  if (!primitives) return KiPrimitiveReferenceDestroy(list, 0);
  Protection guard;
  KtStatus s = guard.add_list(protect);
  if (KI_FAILED(s)) return s;
  s = ks_sn_prim_list_destroy_all(list);
  s |= KiPrimitiveReferenceDestroy(list, 0);
  const KtStatus released = guard.release();
  return KI_FAILED(released) ? released : s;
}

/* ---- editing a held list ------------------------------------------------------------------------------ */

KtStatus ks_sn_prim_list_edit_list(_pref **holder, KtNat32 flags, _pref *list, _KtEntity *session_view,
                                   KtInt32 *changed) {
  if (changed) *changed = 0;
  if (!holder) return kSnBad;
  try {
    return edit(holder, flags, list, session_view, changed);
  } catch (const std::bad_alloc &) {
    return kSnNoMemory;
  }
}

/* ---- invalidation ---------------------------------------------------------------------------------------- */

KtSnPrimInvalidateHook ks_sn_primitive_set_invalidate_hook(KtSnPrimInvalidateHook hook) {
  return g_invalidate_hook.exchange(hook);
}

KtStatus ks_sn_primitive_invalidate(KtPrim *prim, KtNat32 change_bits) {
  if (!prim) return kSnBad;
  KtSnPrimInvalidateHook hook = g_invalidate_hook.load();
  return hook ? hook(prim, change_bits) : 0;
}

KtStatus ks_sn_primitive_list_invalidate(_pref *list, KtNat32 change_bits) {
  if (!list) return kSnBad;
  KtSnPrimInvalidateHook hook = g_invalidate_hook.load();
  if (!hook) return 0;
  KtStatus s = 0;
  each_node(list, [&](_pref *n) { s |= hook(prim_of(n), change_bits); });
  return s;
}
