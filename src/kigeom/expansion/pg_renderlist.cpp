// The scene's primitive lists: the input list the application sets, the render
// list derived from it (groups, instances and complex procedurals flattened) and
// the shadow list (the render-list primitives that cast shadows). The two derived
// lists are the results of the render-list and shadow-list query classes of the
// current geometry state; this file gives those classes their call-backs.
//
// A render-list result holds a record: the render list, the primitives whose
// TEMPORARY flag was cleared while the list exists (so that renderers contracting
// their own expansions do not destroy them), the instances made for the list and
// the temporaries found under flattened complex procedurals (both owned by the
// record), and the tag state its instances are numbered from.

#include "ki_geom_run.hpp"
#include "pg_expand.hpp"

namespace {

// Flags of the flattening expansion: render, record parent, keep source vertex
// properties, root ancestor, ancestor chain, flatten.
constexpr KtNat32 kFlattenFlags = 0x4C062u;

constexpr KtNat32 kCbShaderReset = 0x9B0410u;

using ShaderResetFunc = KtStatus (*)(void *);

inline PgStateRoot *root() {
  PgVars *v = g_pg;
  return v ? &v->geometry_state : nullptr;
}

inline bool contract_geometry() {
  PgVars *v = g_pg;
  return !v || v->control.contract.load(std::memory_order_relaxed) != 0;
}

/* ---- lists ----------------------------------------------------------------------------------------------- */

using pgx::each_node;

// Frees a list's nodes; the primitives stay.
inline void free_nodes(_pref *list) {
  if (list) ks_pg_reference_ring_free(list);
}

inline bool append_ref(_pref **list, KtPrim *p) {
  _pref *r = ks_pg_reference_new(p);
  if (!r) return false;
  *list = KiGenericReferenceAppend(*list, r);
  return true;
}

// Marks every primitive of the list TEMPORARY again and frees its nodes.
void remark_temporaries(_pref *list) {
  each_node(list, [](_pref *n) {
    if (auto *p = static_cast<KtPrim *>(n->datum)) p->flags |= KI_PRIM_FLAG_TEMPORARY;
  });
  free_nodes(list);
}

// Clears the TEMPORARY flag of the list's temporary primitives and answers a list
// of them. When a reference cannot be made the flags are set back, and false is
// answered.
bool unflag_temporaries(_pref *list, _pref **out) {
  *out = nullptr;
  bool ok = true;
  each_node(list, [&](_pref *n) {
    auto *p = static_cast<KtPrim *>(n->datum);
    if (!ok || !p || !(p->flags & KI_PRIM_FLAG_TEMPORARY)) return;
    if (!append_ref(out, p)) {
      ok = false;
      return;
    }
    p->flags &= ~KI_PRIM_FLAG_TEMPORARY;
  });
  if (!ok) {
    remark_temporaries(*out);
    *out = nullptr;
  }
  return ok;
}

/* ---- material and texture space ---------------------------------------------------------------------------- */

// The pointer value of a primitive property (null when it cannot be read).
void *pointer_property(KtPrim *p, KtNat32 code, KtStatus *status = nullptr) {
  _data v = ki::data_none();
  const KtStatus s = KiPrimitiveGetProperty(p, code, &v);
  if (status) *status = s;
  void *out = nullptr;
  if (s == 0 && v.value.ptr) std::memcpy(&out, v.value.ptr, sizeof out);
  return out;
}

bool declared(KtNat32 code) { return KiPropertyEnquire(code, nullptr, nullptr, nullptr, nullptr) == 0; }

// The material and texture space handed from one primitive to another. They are
// properties of the shading module: without it there is nothing to hand on. A
// null value leaves the target's own.
KtStatus give_shading(KtPrim *to, void *material, void *texture_space) {
  KtStatus s = 0;
  const KtNat32 codes[2] = {KI_PRIM_PROPERTY_MATERIAL, KI_PRIM_PROPERTY_TEXSPACE};
  void *const values[2] = {material, texture_space};
  for (int i = 0; i < 2; ++i) {
    if (!values[i] || !declared(codes[i])) continue;
    void *value = values[i];
    _data d = pg_value(KI_TYPE_POINTER, &value);
    const KtStatus rs = KiPrimitiveSetProperty(to, codes[i], &d);
    if (KI_FAILED(rs)) s |= rs;
  }
  return s;
}

// Hands the material and texture space on to every primitive of the list.
KtStatus give_shading_to_list(_pref *list, void *material, void *texture_space) {
  KtStatus s = 0;
  each_node(list, [&](_pref *n) {
    if (auto *p = static_cast<KtPrim *>(n->datum)) s |= give_shading(p, material, texture_space);
  });
  return s;
}

/* ---- one generation of the lists ---------------------------------------------------------------------------- */

struct ListSet {
  _pref *render = nullptr;
  _pref *unflagged_render = nullptr;
  _pref *unflagged_input = nullptr;
  _pref *instances = nullptr;
  _pref *extra = nullptr;
  KtNat32 count = 0;  // instances in the render list
};

// Releases what a set holds: the render list's temporaries are marked again and
// the list contracted (so its temporaries go), the input list's temporaries are
// marked again afterwards (they survive), the instances and the extras are
// destroyed.
void destroy_set(ListSet &set) {
  if (set.render) {
    remark_temporaries(set.unflagged_render);
    KiPrimitiveReferenceContract(set.render);
    remark_temporaries(set.unflagged_input);
  } else {
    remark_temporaries(set.unflagged_render);
    remark_temporaries(set.unflagged_input);
  }
  if (set.instances) KiPrimitiveReferenceDestroy(set.instances, 1);
  if (set.extra) KiPrimitiveReferenceDestroy(set.extra, 1);
  set = ListSet{};
}

// The temporaries under the flattened instances that a complex procedural's
// expansion made: they belong to the render list.
bool collect_procedural_temporaries(_pref *expansion, _pref **extra) {
  bool ok = true;
  each_node(expansion, [&](_pref *n) {
    auto *q = static_cast<KtPrim *>(n->datum);
    if (!ok || !q || pg_type(q) != KI_PRIM_TYPE_INSTANCE || !(q->flags & KI_PRIM_FLAG_FLATTENED) ||
        !(KiPrimitiveGetInternalFlags(q) & pg::kInternalHoldsTemporaries))
      return;
    each_node(static_cast<_pref *>(pointer_property(q, KI_PRIM_PROPERTY_PREFS)), [&](_pref *m) {
      auto *t = static_cast<KtPrim *>(m->datum);
      if (ok && t && (t->flags & KI_PRIM_FLAG_TEMPORARY)) ok = append_ref(extra, t);
    });
  });
  return ok;
}

// Generates the lists from an input list. On failure nothing is kept: what was
// made is released again.
KtStatus generate(_pref *input, ListSet &set) {
  set = ListSet{};
  if (!input) return 0;
  // Each input node makes a primitive or more: their items are taken in runs.
  const ki::geom::TakeAhead taken_ahead;
  // The input list's temporaries are unmarked first: flattening contracts the
  // composites it has expanded, and the render list's references to them are not
  // render-list temporaries.
  if (!unflag_temporaries(input, &set.unflagged_input)) return KI_STATUS_NO_MEMORY;
  KtStatus s = 0;
  _pref *render = nullptr;
  each_node(input, [&](_pref *n) {
    auto *p = static_cast<KtPrim *>(n->datum);
    if (KI_FAILED(s) || !p) return;
    const KtPrimFlag type = pg_type(p);
    const bool complex = type == KI_PRIM_TYPE_PROCEDURAL && (p->flags & KI_PRIM_FLAG_COMPLEX_PROCEDURAL);
    if (type == KI_PRIM_TYPE_GROUP || type == KI_PRIM_TYPE_INSTANCE || complex) {
      // A render expansion: KiPrimitiveExpand adds the shading's needs of the primitive.
      _pref *piece = KiPrimitiveExpand(p, nullptr, kFlattenFlags);
      if (complex && piece && !collect_procedural_temporaries(piece, &set.extra)) s = KI_STATUS_NO_MEMORY;
      render = KiGenericReferenceAppend(render, piece);
    } else if (!append_ref(&render, p)) {
      s = KI_STATUS_NO_MEMORY;
    }
  });
  ks_pg_release_expansion_transforms();

  // One walk over the render list: empty entries go (the order of the others is
  // kept), instances are counted and listed, temporaries are unmarked.
  if (render) {
    _pref *first = render->next;
    render->next = nullptr;  // the ring opened after its last node
    _pref *kept = nullptr;
    for (_pref *n = first; n;) {
      _pref *next = n->next;
      n->next = n;
      auto *p = static_cast<KtPrim *>(n->datum);
      if (!p) {
        KiGenericReferenceDestroy(n, nullptr);
      } else if (pg_type(p) == KI_PRIM_TYPE_INSTANCE) {
        // The instance list owns the render list's instances.
        p->flags &= ~KI_PRIM_FLAG_TEMPORARY;
        if (append_ref(&set.instances, p)) {
          ++set.count;
          kept = KiGenericReferenceAppend(kept, n);
        } else {
          s = KI_STATUS_NO_MEMORY;
          KiPrimitiveDestroy(p);
          KiGenericReferenceDestroy(n, nullptr);
        }
      } else {
        if (p->flags & KI_PRIM_FLAG_TEMPORARY) {
          // A temporary that cannot be listed keeps its mark and goes with the list.
          if (append_ref(&set.unflagged_render, p)) p->flags &= ~KI_PRIM_FLAG_TEMPORARY;
          else s = KI_STATUS_NO_MEMORY;
        }
        kept = KiGenericReferenceAppend(kept, n);
      }
      n = next;
    }
    render = kept;
  }
  set.render = render;
  if (KI_FAILED(s)) destroy_set(set);
  return s;
}

/* ---- render-list records ------------------------------------------------------------------------------------- */

inline PgRenderListRecord *record_of(KtQueryResult *r) {
  return r ? static_cast<PgRenderListRecord *>(r->value) : nullptr;
}

void make_current(PgRenderListRecord *rec) {
  PgVars *v = g_pg;
  v->geometry_state.render_list_record = rec;
  v->render_tags = rec ? &rec->tags : nullptr;
}

ListSet set_of(PgRenderListRecord *rec) {
  ListSet set;
  set.render = rec->render;
  set.unflagged_render = rec->unflagged_render;
  set.unflagged_input = rec->unflagged_input;
  set.instances = rec->instances;
  set.extra = rec->extra;
  return set;
}

void release_lists(PgRenderListRecord *rec) {
  ListSet set = set_of(rec);
  destroy_set(set);
  rec->render = rec->unflagged_render = rec->unflagged_input = rec->instances = rec->extra = nullptr;
}

void destroy_record(PgRenderListRecord *rec) {
  if (!rec) return;
  release_lists(rec);
  PgVars *v = g_pg;
  if (v && v->geometry_state.render_list_record == rec) make_current(nullptr);
  KiDeallocate(rec);
}

// Gives the record's instances the materials and texture spaces of the instances
// of a new generation with the same tags (the same scene made again numbers its
// instances alike).
KtStatus push_instance_materials(PgRenderListRecord *rec, KtNat32 count, _pref *instances) {
  if (count == 0 || !rec->render) return 0;
  if (count > 0xFFFFFFFFu / sizeof(KtPrim *)) return KI_STATUS_NO_MEMORY;
  auto **slot = static_cast<KtPrim **>(KiAllocate(static_cast<KtNat32>(count * sizeof(KtPrim *))));
  if (!slot) return KI_STATUS_NO_MEMORY;
  std::memset(slot, 0, count * sizeof(KtPrim *));
  const KtNat32 base = rec->tags.base_tag;
  auto slot_of = [&](KtPrim *p) -> KtPrim ** {
    const KtNat32 tag = KiPrimitiveGetTag(p);
    return tag >= base && tag - base < count ? &slot[tag - base] : nullptr;
  };
  each_node(instances, [&](_pref *n) {
    if (auto *p = static_cast<KtPrim *>(n->datum))
      if (KtPrim **at = slot_of(p)) *at = p;
  });
  const auto reset = ki::callback<ShaderResetFunc>(kCbShaderReset);
  KtStatus s = 0;
  // The handle node first, then the first node onward.
  _pref *n = rec->render;
  do {
    auto *q = static_cast<KtPrim *>(n->datum);
    if (q && pg_type(q) == KI_PRIM_TYPE_INSTANCE) {
      KtPrim **at = slot_of(q);
      KtPrim *source = at ? *at : nullptr;
      if (source) {
        void *material = pointer_property(source, KI_PRIM_PROPERTY_MATERIAL);
        void *texture_space = pointer_property(source, KI_PRIM_PROPERTY_TEXSPACE);
        s |= give_shading(q, material, texture_space);
        if (q->flags & KI_PRIM_FLAG_RETAINED)
          s |= give_shading_to_list(static_cast<_pref *>(pointer_property(q, KI_PRIM_PROPERTY_RETAINED)), material,
                                    texture_space);
      }
      if (void *texture_space = pointer_property(q, KI_PRIM_PROPERTY_TEXSPACE))
        if (reset) s |= reset(texture_space);
    }
    n = n->next;
  } while (s == 0 && n != rec->render);
  KiDeallocate(slot);
  return s;
}

// With retained expansions kept (control 0x2000B false), the primitives of a
// retained expansion take their source's material and texture space.
void refresh_retained(_pref *render) {
  bool stop = false;
  each_node(render, [&](_pref *n) {
    auto *p = static_cast<KtPrim *>(n->datum);
    if (stop || !p || !(p->flags & KI_PRIM_FLAG_RETAINED)) return;
    KtStatus ms = 0, ts = 0;
    void *material = pointer_property(p, KI_PRIM_PROPERTY_MATERIAL, &ms);
    void *texture_space = pointer_property(p, KI_PRIM_PROPERTY_TEXSPACE, &ts);
    if (KI_FAILED(ms) || KI_FAILED(ts)) {
      stop = true;
      return;
    }
    give_shading_to_list(static_cast<_pref *>(pointer_property(p, KI_PRIM_PROPERTY_RETAINED)), material,
                         texture_space);
  });
}

/* ---- the render-list class (2) ------------------------------------------------------------------------------ */

KtStatus render_execute(KtGeometryQuery *q, void *, KtQueryResult *r) {
  if (!q || !r || !g_pg) return KI_STATUS_BAD_ARG;
  PgRenderListRecord *rec = record_of(r);
  if (!rec) {
    rec = static_cast<PgRenderListRecord *>(KiAllocate(sizeof(PgRenderListRecord)));
    if (!rec) return KI_STATUS_NO_MEMORY;
    *rec = PgRenderListRecord{};
    if (const KtStatus s = KiQueryResultSetResult(r, rec)) {
      KiDeallocate(rec);
      return s;
    }
  }
  make_current(rec);
  auto *input = q->element ? static_cast<_pref *>(q->element->data) : nullptr;
  if (!input) return 0;
  rec->tags.last_tag = 0;

  if (!(r->flags & KI_QUERY_RESULT_VALID)) {
    // A record that still holds lists (its result was invalidated without its
    // class being told) gives them up first.
    release_lists(rec);
    ListSet set;
    KtStatus s = generate(input, set);
    if (!KI_FAILED(s)) {
      rec->render = set.render;
      rec->unflagged_render = set.unflagged_render;
      rec->unflagged_input = set.unflagged_input;
      rec->instances = set.instances;
      rec->extra = set.extra;
      if (g_pg->control.tag_share.load(std::memory_order_relaxed))
        s |= push_instance_materials(rec, set.count, set.instances);
    }
    // Every later request executes again, to refresh the materials.
    r->flags |= KI_QUERY_RESULT_ALWAYS;
    return s;
  }

  // A later request: the lists stay; a fresh generation hands its materials over.
  void *context = nullptr;
  KiGeometryStateGetContext(nullptr, &context);
  if (context == KI_GEOMETRY_CONTEXT_KEEP) return 0;
  const bool contract = contract_geometry();
  _pref *current = nullptr;
  KtStatus s = KiGeometryStateGetInputList(nullptr, &current);
  if (s) return s;
  ListSet fresh;
  s = generate(current, fresh);
  if (!KI_FAILED(s) && fresh.render) {
    if (!contract) refresh_retained(fresh.render);
    if (fresh.instances) s = push_instance_materials(rec, fresh.count, fresh.instances);
  }
  // The fresh set is released as a whole: its temporaries are destroyed with it
  // instead of being left behind at every request.
  destroy_set(fresh);
  return s;
}

KtStatus first_result(KtGeometryQuery *q, KtQueryResult **r) {
  *r = nullptr;
  const KtGeometryQueryDefinition *d = q->definition;
  return d && d->first_result ? d->first_result(q, r) : 0;
}

KtStatus render_change(KtGeometryElement *e, KtGeometryQuery *q, KtNat32 kind, void *, KtBoolean *stop) {
  if (stop) *stop = kind != 0;
  if (!q) return KI_STATUS_BAD_ARG;
  // The notifying element is the input list's: its data is the new input list.
  if (q->element && e) q->element->data = e->data;
  KtQueryResult *r = nullptr;
  first_result(q, &r);
  if (r) {
    destroy_record(record_of(r));
    r->value = nullptr;
    r->use_count = 0;
    r->flags = 0;
  }
  return 0;
}

KtStatus render_clear(KtGeometryQuery *, void *, void *, KtQueryResult *r) {
  if (!r) return KI_STATUS_BAD_ARG;
  if (!contract_geometry()) {
    // The lists stay for the life of the state.
    if (r->use_count == 0) r->use_count = 1;
    return 0;
  }
  if (r->use_count == 0) {
    destroy_record(record_of(r));
    r->value = nullptr;
  }
  return 0;
}

// The query is being destroyed with its state: the record goes with it.
KtStatus render_remove(KtGeometryQuery *q, void *, KtQueryResult *r) {
  if (r) {
    destroy_record(record_of(r));
    r->value = nullptr;
  }
  if (q && q->slot == r) q->slot = nullptr;
  return 0;
}

/* ---- the shadow-list class (3) -------------------------------------------------------------------------------- */

KtStatus shadow_execute(KtGeometryQuery *, void *, KtQueryResult *r) {
  if (!r) return KI_STATUS_BAD_ARG;
  KtQueryResult *render = nullptr;
  KtStatus s = KiGeometryStateQuery(nullptr, KI_QUERY_CLASS_RENDER_LIST, KI_QUERY_KEY_ANY, &render);
  if (KI_FAILED(s)) return s;
  free_nodes(static_cast<_pref *>(r->value));
  r->value = nullptr;
  PgRenderListRecord *rec = record_of(render);
  _pref *shadow = nullptr;
  bool ok = true;
  const ki::geom::TakeAhead taken_ahead;
  each_node(rec ? rec->render : nullptr, [&](_pref *n) {
    auto *p = static_cast<KtPrim *>(n->datum);
    if (ok && p && !(p->flags & KI_PRIM_FLAG_NO_SHADOW_CAST)) ok = append_ref(&shadow, p);
  });
  if (!ok) {
    free_nodes(shadow);
    // The use of the render list taken above is given back.
    KiGeometryStateQueryClear(nullptr, KI_QUERY_CLASS_RENDER_LIST, KI_QUERY_KEY_ANY, nullptr);
    return KI_STATUS_NO_MEMORY;
  }
  r->value = shadow;
  return s;
}

KtStatus shadow_change(KtGeometryElement *, KtGeometryQuery *q, KtNat32 kind, void *, KtBoolean *stop) {
  if (stop) *stop = kind != 0;
  if (!q) return KI_STATUS_BAD_ARG;
  KtQueryResult *r = nullptr;
  first_result(q, &r);
  if (r) {
    free_nodes(static_cast<_pref *>(r->value));
    r->value = nullptr;
  }
  return 0;
}

KtStatus shadow_clear(KtGeometryQuery *, void *, void *, KtQueryResult *r) {
  if (!r) return KI_STATUS_BAD_ARG;
  if (!contract_geometry()) {
    if (r->use_count == 0) r->use_count = 1;
    return 0;
  }
  if (r->use_count != 0) return 0;
  free_nodes(static_cast<_pref *>(r->value));
  r->value = nullptr;
  // The shadow list held one use of the render list.
  return KiGeometryStateQueryClear(nullptr, KI_QUERY_CLASS_RENDER_LIST, KI_QUERY_KEY_ANY, nullptr);
}

KtStatus shadow_remove(KtGeometryQuery *q, void *, KtQueryResult *r) {
  if (r) {
    free_nodes(static_cast<_pref *>(r->value));
    r->value = nullptr;
  }
  if (q && q->slot == r) q->slot = nullptr;
  return 0;
}

// The class the render-list calls address: the shadow list in a shadow pass.
KtNat32 list_class(void) {
  void *context = nullptr;
  KiGeometryStateGetContext(nullptr, &context);
  return context == KI_GEOMETRY_CONTEXT_SHADOW ? KI_QUERY_CLASS_SHADOW_LIST : KI_QUERY_CLASS_RENDER_LIST;
}

}  // namespace

/* ---- module start and end ----------------------------------------------------------------------------------------- */

KtStatus ks_pg_init_primitive_list(void) {
  PgStateRoot *r = root();
  if (!r) return KI_STATUS_BAD_ARG;
  r->render_list_record = nullptr;
  g_pg->render_tags = nullptr;
  r->list_classes[KI_QUERY_CLASS_RENDER_LIST - 1] = {render_execute, render_change, render_clear, render_remove};
  r->list_classes[KI_QUERY_CLASS_SHADOW_LIST - 1] = {shadow_execute, shadow_change, shadow_clear, shadow_remove};
  return 0;
}

KtStatus ks_pg_term_primitive_list(void) {
  if (PgStateRoot *r = root()) {
    r->list_classes[KI_QUERY_CLASS_RENDER_LIST - 1] = {};
    r->list_classes[KI_QUERY_CLASS_SHADOW_LIST - 1] = {};
  }
  return 0;
}

/* ---- public ------------------------------------------------------------------------------------------------------- */

KI_API _pref *KiPrimitiveListCreate(KtNat32 count, KtPrim **prims) {
  if (!prims || count == 0) return nullptr;
  return KiGenericListCreate(count, reinterpret_cast<void *const *>(prims));
}

KI_API KtStatus KiPrimitiveListSet(_pref *list) {
  bool empty_entry = false;
  each_node(list, [&](_pref *n) {
    if (!n->datum) empty_entry = true;
  });
  if (empty_entry) return ki::diagnostic(KI_STATUS_BAD_ARG, KI_DIAG_GEOM_LIST_EMPTY_ENTRY, KI_MODULE_GEOMETRY);
  ks_pg_invalidate_bounds();
  return KiGeometryStateSetInputList(nullptr, list);
}

KI_API _pref *KiPrimitiveListGet(void) {
  _pref *list = nullptr;
  KiGeometryStateGetInputList(nullptr, &list);
  return list;
}

KI_API KtStatus KiRenderPrimitiveListFetch(_pref **list) {
  if (!list) return KI_STATUS_BAD_ARG;
  *list = nullptr;
  if (!g_pg) return KI_STATUS_BAD_ARG;
  const KtNat32 klass = list_class();
  KtQueryResult *r = nullptr;
  const KtStatus s = KiGeometryStateQuery(nullptr, klass, KI_QUERY_KEY_ANY, &r);
  if (KI_FAILED(s)) return s;
  if (!r) return 0;
  if (klass == KI_QUERY_CLASS_SHADOW_LIST) {
    *list = static_cast<_pref *>(r->value);
  } else if (PgRenderListRecord *rec = record_of(r)) {
    *list = rec->render;
  }
  return 0;
}

KI_API _pref *KiRenderPrimitiveListGet(void) {
  _pref *list = nullptr;
  KiRenderPrimitiveListFetch(&list);
  return list;
}

KI_API KtStatus KiRenderPrimitiveListRelease(void) {
  if (!g_pg) return KI_STATUS_BAD_ARG;
  return KiGeometryStateQueryClear(nullptr, list_class(), KI_QUERY_KEY_ANY, nullptr);
}

KI_API _pref *KiPrimitiveListExpandBase(_pref *list, KtContents *contents, KtNat32 flags) {
  if (!list) return nullptr;
  _pref *out = nullptr;
  // The handle node first, then the first node onward.
  _pref *n = list;
  do {
    if (auto *p = static_cast<KtPrim *>(n->datum)) out = KiGenericReferenceAppend(out, KiPrimitiveExpandBase(p, contents, flags));
    n = n->next;
  } while (n != list);
  return out;
}
