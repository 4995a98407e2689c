// Shared pieces of bounds, composites and expansion: building reference lists in
// order, reading the properties expansion looks at, transforms through the
// services, and the guards against primitives that contain themselves.
#ifndef KI_PG_EXPAND_HPP
#define KI_PG_EXPAND_HPP

#include "pg_internal.h"

namespace pgx {

inline KtNat32 idx(KtNat32 code) { return KI_PROPERTY_INDEX(code); }

inline bool has_prop(const KtPrim *p, KtNat32 code) {
  return pg_layout(p, pg::kPrim)->slot[idx(code)].offset >= 0;
}
inline void *prim_ptr(const KtPrim *p, KtNat32 code) {
  return pg_ptr_at(pg_layout(p, pg::kPrim), p->properties, idx(code));
}
inline _pref *members_of(const KtPrim *p) { return static_cast<_pref *>(prim_ptr(p, KI_PRIM_PROPERTY_PREFS)); }
/* Stores a pointer-valued property (the contents grow when they lack it). */
inline KtStatus set_ptr(KtPrim *p, KtNat32 code, void *value) {
  _data v = pg_value(KI_TYPE_POINTER, &value);
  return KiPrimitiveSetProperty(p, code, &v);
}
inline KtNat32 module_flags() {
  PgVars *v = g_pg;
  return v ? v->control.expansion_flags.load(std::memory_order_relaxed) : 0;
}
inline KtNat32 tag_of(const KtPrim *p) {
  const KtEntityContents *l = pg_layout(p, pg::kPrim);
  const KtInt32 off = l->slot[idx(KI_PRIM_PROPERTY_TAG)].offset;
  KtNat32 t = 0;
  if (off >= 0) std::memcpy(&t, static_cast<const char *>(p->properties) + off, sizeof t);
  return t;
}

/* How many expansions of the calling thread have run out of memory: an expansion
 * that sees the count move on the way is incomplete. */
inline KtNat32 &expansion_failures() {
  static thread_local KtNat32 count = 0;
  return count;
}

/* Geometry an expansion gives up for want of memory where no status carries the
 * failure back: the thread's count moves, so that no expansion keeps what it gave,
 * and the system status word says so. */
inline void expansion_ran_out() {
  ++expansion_failures();
  PgVars *v = g_pg;
  if (KtStatus *word = v ? v->services.status_word : nullptr)
    __atomic_fetch_or(word, KI_STATUS_NO_MEMORY, __ATOMIC_RELAXED);
}

/* The transform a primitive carries (flag 0x200 and property 0x123), or null. */
inline void *transform_of(const KtPrim *p) {
  return (p->flags & KI_PRIM_FLAG_TRANSFORMED) ? prim_ptr(p, KI_PRIM_PROPERTY_TRANSFORM) : nullptr;
}
inline KtNat32 transform_type(void *t) {
  PgVars *v = g_pg;
  return t && v && v->services.transform_get_type ? v->services.transform_get_type(t) : 0;
}
/* A transform that moves anything (its type has bit 1 or 2: not the identity). */
inline bool moves(void *t) { return (transform_type(t) & 3u) != 0; }

/* A list built in order, held by its last node as KiPrimitiveReferenceAppend holds
 * it: the node after the designating one is the first added. */
struct PrefBuilder {
  _pref *first = nullptr, *last = nullptr;
  void add(_pref *node) {
    if (!first) {
      first = last = node;
      node->next = node;
    } else {
      node->next = first;
      last->next = node;
      last = node;
    }
  }
  /* Moves every node of the list here, first to last. */
  void take(_pref *list);
  bool push(KtPrim *p) {
    _pref *n = KiGenericReferenceCreate(p);
    if (!n) return false;
    add(n);
    return true;
  }
  _pref *result() const { return last; }
};

/* Frees one detached node (its primitive is kept). */
inline void free_node(_pref *node) {
  node->next = node;
  KiGenericReferenceDestroy(node, nullptr);
}

/* Walks a list first to last: from the node after the designating one round to
 * the designating one. The walk may unlink the node it is given. */
template <typename F> void each_node(_pref *list, F f) {
  if (!list) return;
  _pref *n = list->next;
  for (;;) {
    _pref *following = n->next;
    const bool last = n == list;
    f(n);
    if (last) return;
    n = following;
  }
}

inline void PrefBuilder::take(_pref *list) {
  each_node(list, [this](_pref *n) { add(n); });
}

/* Diagnostic 1232 for a primitive that contains itself. */
inline void report_cycle(const KtPrim *p) {
  ki::diagnostic(KI_STATUS_WARNING, KI_DIAG_GEOM_EXPAND_CYCLE, KI_MODULE_GEOMETRY, static_cast<const void *>(p));
}

/* A set of pointers with a small value each (open addressing, system memory). */
class PtrMap {
 public:
  PtrMap() = default;
  PtrMap(const PtrMap &) = delete;
  PtrMap &operator=(const PtrMap &) = delete;
  ~PtrMap() { KiDeallocate(slots_); }
  KtNat32 get(const void *key) const {
    if (!slots_) return 0;
    for (size_t i = hash(key);; i = (i + 1) & (cap_ - 1)) {
      if (slots_[i].key == key) return slots_[i].value;
      if (!slots_[i].key) return 0;
    }
  }
  bool put(const void *key, KtNat32 value) {
    if ((used_ + 1) * 2 > cap_ && !grow()) return false;
    for (size_t i = hash(key);; i = (i + 1) & (cap_ - 1)) {
      if (slots_[i].key == key) {
        slots_[i].value = value;
        return true;
      }
      if (!slots_[i].key) {
        slots_[i] = {key, value};
        ++used_;
        return true;
      }
    }
  }

 private:
  struct Slot {
    const void *key;
    KtNat32 value;
  };
  size_t hash(const void *key) const {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(key) >> 4) * 0x9E3779B97F4A7C15ull >> 7) & (cap_ - 1);
  }
  bool grow() {
    const size_t cap = cap_ ? cap_ * 2 : 64;
    if (cap * sizeof(Slot) > 0xFFFFFFFFu) return false;
    auto *slots = static_cast<Slot *>(KiAllocate(static_cast<KtNat32>(cap * sizeof(Slot))));
    if (!slots) return false;
    std::memset(static_cast<void *>(slots), 0, cap * sizeof(Slot));
    Slot *old = slots_;
    const size_t old_cap = cap_;
    slots_ = slots;
    cap_ = cap;
    used_ = 0;
    for (size_t i = 0; i < old_cap; ++i)
      if (old[i].key) put(old[i].key, old[i].value);
    KiDeallocate(old);
    return true;
  }
  Slot *slots_ = nullptr;
  size_t cap_ = 0, used_ = 0;
};

/* The composites on the path from the root of a walk down to where it stands: a
 * composite met again on its own path contains itself. Looked up in a map; a map
 * that could not grow gives way to a scan of the path. */
class PathSet {
 public:
  bool contains(const KtPrim *p, const KtPrim *const *path, size_t depth) const {
    if (mapped_) return map_.get(p) != 0;
    for (size_t i = 0; i < depth; ++i)
      if (path[i] == p) return true;
    return false;
  }
  void enter(const KtPrim *p) {
    if (mapped_ && !map_.put(p, map_.get(p) + 1)) mapped_ = false;
  }
  void leave(const KtPrim *p) {
    if (mapped_) map_.put(p, map_.get(p) - 1);
  }

 private:
  PtrMap map_;
  bool mapped_ = true;
};

inline bool is_composite_type(const KtPrim *p) {
  const KtPrimFlag t = pg_type(p);
  return t == KI_PRIM_TYPE_GROUP || t == KI_PRIM_TYPE_INSTANCE;
}

/* The outcome of a walk over members: the status of the first call that failed
 * (0 when none did), and whether a member closed a cycle. */
struct MemberWalk {
  KtStatus status = 0;
  bool cyclic = false;
};

/* A depth-first walk over the members of composites that keeps its own stack, so
 * that no depth of nesting can exhaust the call stack. `inner(m)` says whether a
 * member is a composite to walk into; `enter(c, depth)` is called before the
 * members of each composite walked into (the root at depth 0), `member(m, depth)`
 * for every other member that is not null (depth: its composite's), and
 * `leave(c, depth)` after a composite's members. Members are visited from the
 * list's designating node round the ring. A member already on the path from the
 * root closes a cycle: it is skipped and the walk says so. A call answering
 * non-zero stops the walk with that status; so does a path that cannot grow
 * (0x20000006). */
template <typename Inner, typename Enter, typename Member, typename Leave>
MemberWalk walk_members(KtPrim *root, Inner &&inner, Enter &&enter, Member &&member, Leave &&leave) {
  struct Frame {
    KtPrim *c;
    _pref *list, *node;  // node: the next member to visit (null: done)
  };
  MemberWalk w;
  PgArray<Frame> stack;
  PgArray<const KtPrim *> path;
  PathSet on_path;
  auto push = [&](KtPrim *c) -> bool {
    _pref *list = members_of(c);
    if (!stack.push(Frame{c, list, list}) || !path.push(c)) {
      w.status = KI_STATUS_NO_MEMORY;
      return false;
    }
    on_path.enter(c);
    w.status = enter(c, stack.size() - 1);
    return w.status == 0;
  };
  if (!push(root)) return w;
  while (stack.size()) {
    const size_t depth = stack.size() - 1;
    Frame &f = stack[depth];
    if (!f.node) {
      KtPrim *c = f.c;
      on_path.leave(c);
      stack.pop();
      path.pop();
      w.status = leave(c, depth);
      if (w.status) return w;
      continue;
    }
    _pref *n = f.node;
    f.node = n->next == f.list || !n->next ? nullptr : n->next;
    auto *m = static_cast<KtPrim *>(n->datum);
    if (!m) continue;
    if (inner(m)) {
      if (on_path.contains(m, path.data(), path.size())) {
        w.cyclic = true;
        continue;
      }
      if (!push(m)) return w;
      continue;
    }
    w.status = member(m, depth);
    if (w.status) return w;
  }
  return w;
}

}  // namespace pgx

#endif
