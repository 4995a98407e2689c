// Primitive expansion: the one-level dispatch by primitive type, the full and
// flatten modes that expand results again, retention of expansions on their
// source, the bookkeeping of every result (parent, ownership, tag, ancestors),
// contraction, ancestry, procedural expansion, and the reference-list forms.
//
// Expansion runs under the module's expansion lock, with the flags of the
// expansion and its mark in the calling thread's context. Expanders run inside
// the lock: a nested KiPrimitiveExpand or KiPrimitiveContractRetained on the same
// thread is refused with a diagnostic. Primitives that contain or yield
// themselves expand to nothing, with a diagnostic, instead of looping.

#include "pg_expand.hpp"

#include "ki_geom_run.hpp"

using namespace pgx;

namespace {

constexpr KtStatus kBadError = KI_STATUS_ERROR | KI_COND_BAD_ARG;  // 0x40000012

bool in_execution() {
  KtNat32 process = 0;
  return KiExecuteGet(&process) == 0;
}

// Frees a retained list: its nodes, and the primitives the expansion made in this
// situation (results made inside an execution survive a release outside one, and the
// other way round).
KtStatus drop_retained(_pref *kept) {
  KtStatus s = 0;
  const KtPrimFlag made = in_execution() ? KI_PRIM_FLAG_COPIED_INTERNAL : KI_PRIM_FLAG_COPIED;
  each_node(kept, [&](_pref *n) {
    auto *q = static_cast<KtPrim *>(n->datum);
    if (q && (q->flags & made)) s |= KiPrimitiveDestroy(q);
    free_node(n);
  });
  return s;
}

KtStatus system_status() {
  PgVars *v = g_pg;
  KtStatus *word = v ? v->services.status_word : nullptr;
  return word ? __atomic_load_n(word, __ATOMIC_RELAXED) : 0;
}

/* Holds the expansion lock for this thread, or refuses a nested entry. */
class ExpansionLock {
 public:
  ExpansionLock(const char *caller, KtStatus &status) : status_(status) {
    if (t_pg.holds_expansion_lock) {
      ki::diagnostic(KI_STATUS_BAD_ARG, KI_DIAG_GEOM_EXPAND_REENTERED, KI_MODULE_GEOMETRY, caller);
      return;
    }
    KiThreadDebugLock(g_pg->expansion_lock, &status_);
    t_pg.holds_expansion_lock = 1;
    t_pg.acyclic = &acyclic_;
    held_ = true;
  }
  ~ExpansionLock() {
    if (!held_) return;
    t_pg.acyclic = nullptr;
    t_pg.holds_expansion_lock = 0;
    KiThreadDebugUnlock(g_pg->expansion_lock, &status_);
  }
  bool held() const { return held_; }
  ExpansionLock(const ExpansionLock &) = delete;
  ExpansionLock &operator=(const ExpansionLock &) = delete;

 private:
  KtStatus &status_;
  bool held_ = false;
  PtrMap acyclic_;  // composites found free of cycles while the lock is held
};

/* The mark of an expansion in progress, cleared when the dispatch ends. */
struct DispatchMark {
  explicit DispatchMark(KtNat32 flags) {
    t_pg.expansion_flags = flags;
    t_pg.expanding = 1;
  }
  ~DispatchMark() { t_pg.expanding = 0; }
};

void tag_all(_pref *list, KtNat32 tag) {
  if (!tag) return;
  each_node(list, [&](_pref *n) {
    if (auto *q = static_cast<KtPrim *>(n->datum)) KiPrimitiveSetTag(q, tag);
  });
}

/* One level of expansion of p. */
_pref *dispatch(KtPrim *p, KtContents *c, KtNat32 f) {
  PgVars *v = g_pg;
  using Veto = KtInt32 (*)(KtPrim *);
  if (auto veto = reinterpret_cast<Veto>(v->veto_hook.load(std::memory_order_acquire)))
    if (veto(p)) return ks_pg_empty_expansion();
  DispatchMark mark(f);
  if (p->flags & KI_PRIM_FLAG_TRANSFORMED)
    if (void *t = prim_ptr(p, KI_PRIM_PROPERTY_TRANSFORM)) v->services.transform_update(t);
  const KtPrimFlag type = pg_type(p);
  switch (type) {
    case KI_PRIM_TYPE_POLYGON:
    case KI_PRIM_TYPE_POLYGON_2:
    case KI_PRIM_TYPE_MESH:
    case KI_PRIM_TYPE_MESH_2:
      return ks_pg_expand_mesh(p, c, f, p->flags, nullptr);
    case KI_PRIM_TYPE_GROUP:
    case KI_PRIM_TYPE_INSTANCE:
      return ks_pg_expand_composite(p, c, f, type == KI_PRIM_TYPE_INSTANCE);
    case KI_PRIM_TYPE_POLY_LINE:
    case KI_PRIM_TYPE_POLY_LINE_SET: {
      const KtNat32 plane = KI_POLY_PROPERTY_PLANE;
      KtContents *lines = c ? KiContentsSubtract(c, 1, &plane) : nullptr;
      _pref *r = ks_pg_expand_mesh(p, lines, f, p->flags, nullptr);
      if (!r && !(f & KI_EXPAND_NO_POLY_LINES) && v->poly_line_expand) r = v->poly_line_expand(p, lines, f);
      return r;
    }
    case 11:
    case 14:
    case KI_PRIM_TYPE_PROCEDURAL: {
      if (type == 11 && !c) c = v->type11_expansion_contents;
      const PgInstanceContext none{nullptr, nullptr, nullptr, 0};
      _pref *r = ks_pg_expand_procedural(p, c, f, &none);
      if (type == KI_PRIM_TYPE_PROCEDURAL && r && !(p->flags & KI_PRIM_FLAG_COMPLEX_PROCEDURAL)) tag_all(r, tag_of(p));
      return r;
    }
    case KI_PRIM_TYPE_SURFACE: {
      if (!c) c = v->surface_expansion_contents;
      using Surface = _pref *(*)(KtPrim *, KtContents *, KtNat32);
      auto surface = reinterpret_cast<Surface>(v->services.surface_expand);
      return surface ? surface(p, c, f) : nullptr;
    }
    default:
      return nullptr;
  }
}

/* Items of the full and flatten modes: a node to look at and the item whose
 * expansion gave it (-1 for the source), so that a primitive that yields itself
 * is recognised on its way down. */
struct Item {
  _pref *node;
  KtInt32 parent;
  KtPrim *prim;  // null once the primitive was destroyed by a contraction
};

bool yields_itself(const PgArray<Item> &work, size_t at) {
  const KtPrim *q = work[at].prim;
  const KtPrimFlag type = pg_type(q);
  if (type < KI_PRIM_TYPE_GROUP) return false;
  for (KtInt32 i = work[at].parent; i >= 0; i = work[i].parent)
    if (work[i].prim == q) return true;
  return false;
}

/* Queues a detached node as a child of item `from`. A node that finds no room is
 * dropped with the primitive made for it (the item's own and the source stay: the
 * item decides on its own) and `lost` is set. */
bool push_child(PgArray<Item> &work, _pref *m, size_t from, bool &lost) {
  auto *x = static_cast<KtPrim *>(m->datum);
  if (work.push(Item{m, static_cast<KtInt32>(from), x})) return true;
  free_node(m);
  if (x != work[from].prim && x != work[0].prim) KiPrimitiveContract(x);
  lost = true;
  return false;
}

/* Queues every node of the expansion as children of item `from`; answers whether
 * the queued nodes hold the item's own primitive. */
bool queue(PgArray<Item> &work, _pref *r, size_t from, bool &lost) {
  const KtPrim *self = work[from].prim;
  bool holds_self = false;
  each_node(r, [&](_pref *m) {
    m->next = m;
    if (push_child(work, m, from, lost) && m->datum == self) holds_self = true;
  });
  return holds_self;
}

/* Frees the item's node and destroys its primitive when it is temporary; the
 * source (item 0's primitive) stays the caller's. */
void contract_item(PgArray<Item> &work, size_t at, bool keep_primitive) {
  Item &it = work[at];
  if (it.prim && !keep_primitive && it.prim != work[0].prim && (it.prim->flags & KI_PRIM_FLAG_TEMPORARY)) {
    KiPrimitiveDestroy(it.prim);
    it.prim = nullptr;
  }
  free_node(it.node);
  it.node = nullptr;
}

// The work list of an expansion, holding the primitive expanded.
bool start_work(PgArray<Item> &work, KtPrim *p) {
  _pref *root = KiGenericReferenceCreate(p);
  if (!root) return false;
  if (work.push(Item{root, -1, p})) return true;
  free_node(root);
  return false;
}

/* After a node found no room the expansion fails: what it made goes (the items not
 * yet looked at, from `from` on, and the results gathered). */
_pref *abandon(PgArray<Item> &work, size_t from, const PrefBuilder &out) {
  ++expansion_failures();
  for (size_t i = from; i < work.size(); ++i) contract_item(work, i, false);
  const KtPrim *source = work[0].prim;
  each_node(out.result(), [&](_pref *n) {
    auto *q = static_cast<KtPrim *>(n->datum);
    if (q != source) KiPrimitiveContract(q);
    free_node(n);
  });
  ki::diagnostic(KI_STATUS_NO_MEMORY, KI_DIAG_GEOM_EXPAND_NO_MEMORY, KI_MODULE_GEOMETRY, "KiPrimitiveExpand");
  return nullptr;
}

_pref *expand_full(KtPrim *p, KtContents *c, KtNat32 g) {
  PgArray<Item> work;
  if (!start_work(work, p)) {
    ++expansion_failures();
    return nullptr;
  }
  PrefBuilder out;
  bool empty = false;
  for (size_t at = 0; at < work.size(); ++at) {
    _pref *n = work[at].node;
    KtPrim *q = work[at].prim;
    if (!q) {
      free_node(n);
      empty = true;
      continue;
    }
    if (yields_itself(work, at)) {
      report_cycle(q);
      free_node(n);
      empty = true;
      continue;
    }
    _pref *r = dispatch(q, c, g);
    if (r) {
      bool lost = false;
      const bool self = queue(work, r, at, lost);
      contract_item(work, at, self);
      if (lost) return abandon(work, at + 1, out);
    } else if (pg_type(q) != KI_PRIM_TYPE_PROCEDURAL) {
      out.add(n);
    } else {
      free_node(n);
    }
  }
  _pref *result = out.result();
  if (empty) {
    if (!result) {
      result = ks_pg_empty_expansion();
      if (!result) {
        ++expansion_failures();
        ki::diagnostic(KI_STATUS_NO_MEMORY, KI_DIAG_GEOM_EXPAND_NO_MEMORY, KI_MODULE_GEOMETRY, "KiPrimitiveExpand");
      }
    }
  } else if (result && (p->flags & KI_PRIM_FLAG_COMPLEX_PROCEDURAL)) {
    tag_all(result, tag_of(p));
  }
  return result;
}

_pref *expand_flatten(KtPrim *p, KtContents *c, KtNat32 g) {
  PgArray<Item> work;
  if (!start_work(work, p)) return nullptr;
  PrefBuilder out;
  for (size_t at = 0; at < work.size(); ++at) {
    _pref *n = work[at].node;
    KtPrim *q = work[at].prim;
    if (!q) {
      free_node(n);
      continue;
    }
    const KtPrimFlag type = pg_type(q);
    const bool complex = type == KI_PRIM_TYPE_PROCEDURAL && (q->flags & KI_PRIM_FLAG_COMPLEX_PROCEDURAL);
    if (type != KI_PRIM_TYPE_INSTANCE && type != KI_PRIM_TYPE_GROUP && !complex) {
      out.add(n);
      continue;
    }
    if (yields_itself(work, at)) {
      report_cycle(q);
      free_node(n);
      continue;
    }
    if (type == KI_PRIM_TYPE_INSTANCE) {
      // Instances flatten to instances for the render list in one step.
      if (_pref *r = dispatch(q, c, g)) out.take(r);
      free_node(n);
      continue;
    }
    if (type == KI_PRIM_TYPE_GROUP) {
      _pref *r = dispatch(q, c, g);
      if (!r) {
        free_node(n);
        continue;
      }
      bool lost = false;
      const bool self = queue(work, r, at, lost);
      contract_item(work, at, self);
      if (lost) return abandon(work, at + 1, out);
      continue;
    }
    _pref *r = dispatch(q, c, g | KI_EXPAND_FLATTENING_PROC);
    bool self = false, lost = false;
    each_node(r, [&](_pref *m) {
      auto *x = static_cast<KtPrim *>(m->datum);
      m->next = m;
      if (!x) {
        free_node(m);
      } else if (x->flags & KI_PRIM_FLAG_FLATTENED) {
        out.add(m);
      } else {
        if (push_child(work, m, at, lost) && x == q) self = true;
      }
    });
    contract_item(work, at, self);
    if (lost) return abandon(work, at + 1, out);
  }
  return out.result();
}

/* Each result primitive loses the flags given. */
void clear_flags(_pref *list, KtPrimFlag flags) {
  each_node(list, [&](_pref *n) {
    if (auto *q = static_cast<KtPrim *>(n->datum)) q->flags &= ~flags;
  });
}

_pref *expand_locked(KtPrim *p, KtContents *c, KtNat32 f) {
  PgVars *v = g_pg;
  const KtPrimFlag pf = p->flags;
  // The contents asked of every expander.
  KtContents *work_contents = c;
  if (KtContents *extra = v->control.expansion_contents.load(std::memory_order_relaxed))
    work_contents = KiContentsUnionContents(c, extra, KI_CONTENTS_ALL);
  // Recording the parent or the ancestors lays results out from the contents asked
  // for, the default contents when none was, with the properties that record them.
  if (f & (KI_EXPAND_ROOT_ANCESTOR | KI_EXPAND_ANCESTORS)) {
    const KtNat32 code = KI_PRIM_PROPERTY_ANCESTORS;
    work_contents = KiContentsUnion(work_contents, 1, &code);
    f |= KI_EXPAND_PARENT;
  }
  if (f & KI_EXPAND_PARENT) {
    const KtNat32 code = KI_PRIM_PROPERTY_PARENT;
    work_contents = KiContentsUnion(work_contents, 1, &code);
  }

  // A retained expansion is handed out again.
  if (pf & KI_PRIM_FLAG_RETAINED) {
    auto *kept = static_cast<_pref *>(prim_ptr(p, KI_PRIM_PROPERTY_RETAINED));
    _pref *r;
    if (f & KI_EXPAND_RETAIN) {
      p->retained_users += 1;
      r = kept ? KiPrimitiveReferenceCopy(kept, 0) : nullptr;
    } else {
      r = kept ? KiPrimitiveReferenceCopy(kept, 1) : nullptr;
    }
    if (r && (f & (KI_EXPAND_PARENT | KI_EXPAND_ROOT_ANCESTOR | KI_EXPAND_ANCESTORS))) {
      each_node(r, [&](_pref *n) {
        auto *q = static_cast<KtPrim *>(n->datum);
        if (!q) return;
        if ((f & KI_EXPAND_PARENT) && !has_prop(q, KI_PRIM_PROPERTY_PARENT)) set_ptr(q, KI_PRIM_PROPERTY_PARENT, p);
        if (has_prop(q, KI_PRIM_PROPERTY_ANCESTORS)) return;
        if (f & KI_EXPAND_ANCESTORS) {
          if (_pref *a = KiGenericReferenceCreate(p)) {
            _data value = pg_value(KI_TYPE_POINTER, &a);
            if (KiPrimitiveSetAncestors(q, &value, 1) != 0) free_node(a);
          }
        } else if (f & KI_EXPAND_ROOT_ANCESTOR) {
          _data value = pg_value(KI_TYPE_POINTER, &p);
          KiPrimitiveSetAncestors(q, &value, 0);
        }
      });
    }
    return r;
  }

  const bool retain = (f & KI_EXPAND_RETAIN) != 0;
  const KtNat32 g = f & ~KI_EXPAND_RETAIN;
  const KtNat32 failures = expansion_failures();
  _pref *r;
  if (f & KI_EXPAND_FULL) r = expand_full(p, work_contents, g);
  else if (f & KI_EXPAND_FLATTEN) r = expand_flatten(p, work_contents, g);
  else r = dispatch(p, work_contents, g);

  if (!r && (f & KI_EXPAND_FLATTEN)) return nullptr;
  if (retain) {
    // An expansion that ran out of memory on the way is not kept: a kept one would be
    // handed out in place of the whole one from then on. What it made goes, and the
    // next expansion tries again.
    if (expansion_failures() != failures) {
      drop_retained(r);
      return nullptr;
    }
    // The list itself becomes the source's; the caller gets nodes of its own. A source
    // whose contents cannot grow to hold the list retains nothing, and the expansion
    // gives nothing: what it made goes at once.
    if (set_ptr(p, KI_PRIM_PROPERTY_RETAINED, r) != 0) {
      drop_retained(r);
      return nullptr;
    }
    p->retained_users += 1;
    _pref *handed = r ? KiPrimitiveReferenceCopy(r, 0) : nullptr;
    clear_flags(r, KI_PRIM_FLAG_TEMPORARY | KI_PRIM_FLAG_MARKED);
    p->flags = pf | KI_PRIM_FLAG_RETAINED;
    return handed;
  }
  clear_flags(r, KI_PRIM_FLAG_MARKED);
  return r;
}

}  // namespace

/* ---- module-internal ----------------------------------------------------------------------------------------- */

KtStatus ks_pg_init_expansion(void) {
  PgVars *v = g_pg;
  const KtNat32 surface[] = {KI_PRIM_PROPERTY_BOUNDS, KI_POLY_PROPERTY_VREFSCLIP, KI_POLY_PROPERTY_PLANE,
                             KI_VERT_PROPERTY_SCREEN};
  const KtNat32 type11[] = {KI_PRIM_PROPERTY_BOUNDS, KI_VERT_PROPERTY_SCREEN};
  v->surface_expansion_contents = KiContentsMatch(4, surface);
  v->type11_expansion_contents = KiContentsMatch(2, type11);
  v->expansion_transforms = nullptr;
  v->own_render_tags = PgRenderTags{};
  v->render_tags = nullptr;
  if (!v->surface_expansion_contents || !v->type11_expansion_contents) return KI_STATUS_NO_MEMORY;
  return 0;
}

KtStatus ks_pg_term_expansion(void) {
  PgVars *v = g_pg;
  if (!v) return 0;
  // Contents live as long as the module: only the references go. Transforms left
  // in the list belong to a module that has ended before this one: only the nodes go.
  v->surface_expansion_contents = v->type11_expansion_contents = nullptr;
  const KtStatus s = KiGenericReferenceDestroy(v->expansion_transforms, nullptr);
  v->expansion_transforms = nullptr;
  return s;
}

_pref *ks_pg_expand_procedural(KtPrim *p, void *argument, KtNat32 flags, const PgInstanceContext *context) {
  void *data = nullptr;
  KtProceduralClass *cls = ks_pg_procedural_class(p, &data);
  if (!ks_pg_procedural_callback(cls, KI_PROC_CB_EXPAND)) return nullptr;
  if (!ks_pg_procedural_flattens(flags)) return ks_pg_procedural_call_expand(p, argument, flags);
  return ks_pg_flatten_procedural(p, argument, flags, context);
}

/* ---- expansion ------------------------------------------------------------------------------------------------ */

KI_API _pref *KiPrimitiveExpand(KtPrim *p, KtContents *c, KtNat32 f) {
  PgVars *v = g_pg;
  if (!p || !v) return nullptr;
  if (v->control.expansion_flags.load(std::memory_order_relaxed) & KI_EXPAND_ANCESTORS) f |= KI_EXPAND_ANCESTORS;
  KtStatus lock_status = 0;
  ExpansionLock lock("KiPrimitiveExpand", lock_status);
  if (!lock.held()) return nullptr;
  // Render expansion: what the primitive's shading needs comes first.
  if (f & KI_EXPAND_RENDER)
    if (auto requires_uv = v->services.shading_requires_uv) f |= requires_uv(p);
  return expand_locked(p, c, f);
}

namespace {

// Whether a primitive of an expansion lacks the clipped vertex references. A
// primitive's contents change only under the sub-expansion lock, and once they hold
// the references no expansion changes them again: every thread that expands a
// primitive already given them looks and goes on, without the lock all threads share.
bool lacks_clipped_references(_pref *r) {
  bool lacks = false;
  each_node(r, [&](_pref *n) {
    auto *q = static_cast<KtPrim *>(n->datum);
    if (!q) return;
    const KtContents *contents = __atomic_load_n(&q->contents, __ATOMIC_ACQUIRE);
    if (contents->layout[pg::kPoly]->slot[idx(KI_POLY_PROPERTY_VREFSCLIP)].offset < 0) lacks = true;
  });
  return lacks;
}

}  // namespace

KI_API _pref *KiPrimitiveExpandBase(KtPrim *p, KtContents *c, KtNat32 f) {
  auto none = [&]() -> _pref * {
    ki::diagnostic(KI_STATUS_WARNING, KI_DIAG_GEOM_EXPAND_BASE_NONE, KI_MODULE_GEOMETRY, static_cast<const void *>(p));
    return nullptr;
  };
  if (!p) return none();
  f |= KI_EXPAND_FULL | KI_EXPAND_RETAIN;
  const KtPrimFlag type = pg_type(p);
  _pref *r = nullptr;
  if (ki::geom::own_base_expansion(p->flags)) {
    r = KiGenericReferenceCreate(p);
  } else if (type == KI_PRIM_TYPE_GROUP) {
    return none();
  } else if (type == KI_PRIM_TYPE_INSTANCE) {
    r = KiPrimitiveExpand(p, c, f);
    // Instance expansions are dropped while a failure stands in the system status
    // word (each render process clears it when it starts).
    if (r && system_status() != 0) {
      KiGenericReferenceDestroy(r, nullptr);
      r = nullptr;
    } else {
      tag_all(r, tag_of(p));
    }
  } else if (type == KI_PRIM_TYPE_PROCEDURAL) {
    const bool was_retained = (p->flags & KI_PRIM_FLAG_RETAINED) != 0;
    r = KiPrimitiveExpand(p, c, f);
    if (!r && !was_retained) {
      p->flags &= ~KI_PRIM_FLAG_RETAINED;
      return nullptr;
    }
  } else {
    r = KiPrimitiveExpand(p, c, f);
  }
  if (!r) return none();
  if (c && c->layout[pg::kPoly]->slot[idx(KI_POLY_PROPERTY_VREFSCLIP)].offset >= 0 && lacks_clipped_references(r)) {
    const KtNat32 clip = KI_POLY_PROPERTY_VREFSCLIP;
    KtStatus s = 0;
    PgLock hold(g_pg->sub_expansion_lock, s);
    each_node(r, [&](_pref *n) {
      auto *q = static_cast<KtPrim *>(n->datum);
      if (!q || q->contents->layout[pg::kPoly]->slot[idx(clip)].offset >= 0) return;
      if (KtContents *to = KiContentsUnion(q->contents, 1, &clip)) KiPrimitiveSetContents(q, to);
    });
  }
  return r;
}

KI_API KtStatus KiPrimitiveExpandUpdate(KtPrim *s, KtPrim *r, KtBoolean made) {
  if (!s || !r) return KI_STATUS_BAD_ARG;
  const KtNat32 F = t_pg.expansion_flags;
  KtStatus status = 0;
  KtPrim *parent = s;
  if ((F & KI_EXPAND_PARENT) && (s->flags & KI_PRIM_FLAG_MARKED)) {
    _data value = ki::data_none();
    if (KiPrimitiveGetProperty(s, KI_PRIM_PROPERTY_PARENT, &value) == 0 && value.value.ptr)
      std::memcpy(&parent, value.value.ptr, sizeof parent);
    if (!parent) parent = s;
  }
  if (made) {
    if (F & KI_EXPAND_PARENT) {
      status = set_ptr(r, KI_PRIM_PROPERTY_PARENT, parent);
      r->flags |= KI_PRIM_FLAG_MARKED;
    }
    r->flags |= in_execution() ? KI_PRIM_FLAG_COPIED_INTERNAL : KI_PRIM_FLAG_COPIED;
    if (!(F & (KI_EXPAND_RETAIN | KI_EXPAND_NOT_TEMPORARY))) r->flags |= KI_PRIM_FLAG_TEMPORARY;
    if (s->flags & KI_PRIM_FLAG_NO_LOCAL_TRANSFORM) r->flags |= KI_PRIM_FLAG_NO_LOCAL_TRANSFORM;
    switch (pg_type(s)) {
      case KI_PRIM_TYPE_INSTANCE: ks_pg_set_instance_expansion_tag(s, r); break;
      case KI_PRIM_TYPE_GROUP: ks_pg_set_group_expansion_tag(s, r); break;
      case KI_PRIM_TYPE_PROCEDURAL: break;
      default:
        if (KtNat32 tag = tag_of(s)) KiPrimitiveSetTag(r, tag);
        break;
    }
  }
  if (F & KI_EXPAND_ANCESTORS) {
    _pref *a = nullptr;
    if (_pref *chain = KiPrimitiveGetAncestors(parent, 0)) {
      // root, ..., the parent's parent, then the parent itself.
      a = KiGenericReferenceCopy(chain, nullptr);
      _pref *node = a ? KiGenericReferenceCreate(parent) : nullptr;
      if (!node) {
        KiGenericReferenceDestroy(a, nullptr);
        a = nullptr;
        status |= KI_STATUS_NO_MEMORY;
      } else {
        _pref *last = a;
        while (last->next != a) last = last->next;
        last->next = node;
        node->next = a;
      }
    } else {
      a = KiGenericReferenceCreate(parent);
      if (!a) return status | KI_STATUS_NO_MEMORY;
    }
    _data value = pg_value(KI_TYPE_POINTER, &a);
    const KtStatus set = KiPrimitiveSetAncestors(r, &value, 1);
    if (set) KiGenericReferenceDestroy(a, nullptr);
    status |= set;
  } else if (F & KI_EXPAND_ROOT_ANCESTOR) {
    KtPrim *root = KiPrimitiveGetRootParent(parent);
    if (!root) root = parent;
    _data value = pg_value(KI_TYPE_POINTER, &root);
    status |= KiPrimitiveSetAncestors(r, &value, 0);
  }
  return status;
}

KI_API KtStatus KiPrimitiveExpandUpdateProcedural(KtPrim *s, KtPrim *r, void *key, KtBoolean replace) {
  if (!s || !r || !key) return KI_STATUS_BAD_ARG;
  ks_pg_set_procedural_expansion_tag(s, r, key, replace);
  using Hook = KtStatus (*)(KtPrim *, KtPrim *, void *, KtBoolean);
  if (auto hook = reinterpret_cast<Hook>(g_pg->procedural_update_hook.load(std::memory_order_acquire)))
    return hook(r, r, key, replace);
  return 0;
}

/* ---- contraction ---------------------------------------------------------------------------------------------- */

KI_API KtStatus KiPrimitiveContract(KtPrim *p) {
  if (p && (p->flags & KI_PRIM_FLAG_TEMPORARY)) return KiPrimitiveDestroy(p);
  return 0;
}

KI_API KtStatus KiPrimitiveContractRetained(KtPrim *p) {
  PgVars *v = g_pg;
  if (!p || !v) return 0;
  KtStatus s = 0;
  ExpansionLock lock("KiPrimitiveContractRetained", s);
  if (!lock.held()) return KI_STATUS_BAD_ARG;
  if (!(p->flags & KI_PRIM_FLAG_RETAINED)) return s;
  if (p->retained_users > 0 && --p->retained_users > 0) return s;
  if (!v->control.contract.load(std::memory_order_relaxed)) return s;
  p->flags &= ~KI_PRIM_FLAG_RETAINED;
  s |= drop_retained(static_cast<_pref *>(prim_ptr(p, KI_PRIM_PROPERTY_RETAINED)));
  pg_set_ptr_at(pg_layout(p, pg::kPrim), p->properties, idx(KI_PRIM_PROPERTY_RETAINED), nullptr);
  return s;
}

/* ---- ancestry ---------------------------------------------------------------------------------------------------- */

KI_API _pref *KiPrimitiveGetAncestors(KtPrim *p, KtBoolean copy) {
  if (!p || !(p->flags & KI_PRIM_FLAG_EXPANDED_ANCESTORS)) return nullptr;
  _data value = ki::data_none();
  if (KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_ANCESTORS, &value) != 0 || !value.value.ptr) return nullptr;
  _pref *list = nullptr;
  std::memcpy(&list, value.value.ptr, sizeof list);
  return copy && list ? KiGenericReferenceCopy(list, nullptr) : list;
}

KI_API KtStatus KiPrimitiveSetAncestors(KtPrim *p, const _data *value, KtBoolean list_form) {
  if (!p || !value || !value->value.ptr) return KI_STATUS_BAD_ARG;
  _pref *old = KiPrimitiveGetAncestors(p, 0);
  const KtStatus s = KiPrimitiveSetProperty(p, KI_PRIM_PROPERTY_ANCESTORS, value);
  if (s) return s;
  void *now = nullptr;
  std::memcpy(&now, value->value.ptr, sizeof now);
  if (old && old != now) KiGenericReferenceDestroy(old, nullptr);
  // The flag says what the value is: a list the primitive owns, or a primitive.
  if (list_form) p->flags |= KI_PRIM_FLAG_EXPANDED_ANCESTORS;
  else p->flags &= ~KI_PRIM_FLAG_EXPANDED_ANCESTORS;
  return 0;
}

KI_API KtPrim *KiPrimitiveGetRootParent(KtPrim *p) {
  if (!p) return nullptr;
  _data value = ki::data_none();
  if (KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_ANCESTORS, &value) != 0 || !value.value.ptr) return nullptr;
  void *held = nullptr;
  std::memcpy(&held, value.value.ptr, sizeof held);
  if (p->flags & KI_PRIM_FLAG_EXPANDED_ANCESTORS) return held ? static_cast<KtPrim *>(static_cast<_pref *>(held)->datum) : nullptr;
  return static_cast<KtPrim *>(held);
}

KI_API KtStatus KiPrimitiveIsAncestor(KtPrim *candidate, KtPrim *p, KtBoolean *is) {
  if (!candidate || !p || !is || !(p->flags & KI_PRIM_FLAG_EXPANDED_ANCESTORS)) return kBadError;
  *is = 0;
  _data value = ki::data_none();
  const KtStatus s = KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_ANCESTORS, &value);
  if (s || !value.value.ptr) return s ? s : kBadError;
  _pref *list = nullptr;
  std::memcpy(&list, value.value.ptr, sizeof list);
  each_node(list, [&](_pref *n) {
    if (n->datum == candidate) *is = 1;
  });
  return 0;
}

/* ---- reference lists ----------------------------------------------------------------------------------------------- */

KI_API _pref *KiPrimitiveReferenceExpand(_pref *list, KtNat32 flags) {
  if (!list) return nullptr;
  PrefBuilder out;
  each_node(list, [&](_pref *n) {
    auto *q = static_cast<KtPrim *>(n->datum);
    _pref *r = KiPrimitiveExpand(q, nullptr, flags);
    if (!r) r = KiGenericReferenceCreate(q);
    out.take(r);
  });
  return out.result();
}

KI_API KtStatus KiPrimitiveReferenceContract(_pref *list) {
  while (list) {
    _pref *node = nullptr;
    list = KiGenericReferenceRemove(list, &node);
    if (!node) break;
    KiPrimitiveContract(static_cast<KtPrim *>(node->datum));
    free_node(node);
  }
  return 0;
}

KI_API KtStatus KiPrimitiveReferenceContractRetained(_pref *list) {
  KtStatus s = 0;
  each_node(list, [&](_pref *n) { s |= KiPrimitiveContractRetained(static_cast<KtPrim *>(n->datum)); });
  return s;
}
