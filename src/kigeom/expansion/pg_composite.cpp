// Composite primitives: groups (type 9) and instances (type 10) holding a list of
// members in `prefs`. Their expansion into members (copied, shared or baked into
// world space under the composite's transform), the instances made for render
// lists with their numbering, the handing down of material, texture space and
// render-list flags, and the check that refuses composites containing themselves.

#include "pg_expand.hpp"

using namespace pgx;

namespace {

constexpr KtNat32 kMaterial = KI_PRIM_PROPERTY_MATERIAL;
constexpr KtNat32 kTexSpace = KI_PRIM_PROPERTY_TEXSPACE;
constexpr KtNat32 kRenderTagBase = 2000000000u;
constexpr KtPrimFlag kShadowFlags = KI_PRIM_FLAG_NO_SHADOW_CAST | KI_PRIM_FLAG_NO_SHADOW_RECEIVE;

bool is_composite(const KtPrim *p) {
  const KtPrimFlag t = pg_type(p);
  return t == KI_PRIM_TYPE_GROUP || t == KI_PRIM_TYPE_INSTANCE;
}

KtPrim *create_composite(_pref *members, KtPrimFlag type) {
  KtContents *contents = KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_GROUP);
  if (!contents) return nullptr;
  KtPrim *p = KiPrimitiveCreate(contents, type);
  if (!p || !members) return p;
  PrefBuilder list;
  bool ok = true;
  each_node(members, [&](_pref *n) { ok = ok && list.push(static_cast<KtPrim *>(n->datum)); });
  if (!ok || set_ptr(p, KI_PRIM_PROPERTY_PREFS, list.result()) != 0) {
    KiGenericReferenceDestroy(list.result(), nullptr);
    KiPrimitiveDestroy(p);
    return nullptr;
  }
  return p;
}

/* The composite's material (texture space) when it is to be handed down. */
void *passed_down(KtPrim *c, KtNat32 code, KtNat32 flags) {
  const KtNat32 bits = code == kMaterial ? 0xC00u : 0x3000u;
  if (!((flags | module_flags()) & bits) || !has_prop(c, code)) return nullptr;
  return prim_ptr(c, code);
}

/* Whether a handed-down value replaces what the member has: flag 0x800 (0x2000),
 * or a member whose contents lack the property. */
bool replaces(const KtPrim *member, KtNat32 code, KtNat32 flags) {
  const KtNat32 bit = code == kMaterial ? 0x800u : 0x2000u;
  return ((flags | module_flags()) & bit) || !has_prop(member, code);
}

void pass_on_render_list_flags(KtPrim *target, const KtPrim *source, bool mark, bool copy_side) {
  KtPrimFlag f = target->flags;
  if (mark) f |= KI_PRIM_FLAG_FLATTENED;
  if (copy_side) f = (f & ~kShadowFlags) | (source->flags & kShadowFlags);
  target->flags = f | (source->flags & KI_PRIM_FLAG_NO_LOCAL_TRANSFORM);
}

KtStatus composite_set_transform(KtPrim *p, void *t) {
  PgVars *v = g_pg;
  auto set = v->services.primitive_set_transform;
  if (pg_type(p) != KI_PRIM_TYPE_GROUP) return set(p, t);
  // The group itself takes the transform rather than its members.
  constexpr KtNat32 kGroupMembers = 0xF0001;
  _data old = ki::data_none();
  KtStatus s = KiControlGet(kGroupMembers, &old);
  _data on = ki::data_bool(1);
  s |= KiControlSet(kGroupMembers, &on);
  s |= set(p, t);
  s |= KiControlSet(kGroupMembers, &old);
  return s;
}

/* A group is copied as an instance sharing its members; anything else in full. */
KtPrim *copy_primitive(KtPrim *p) {
  if (pg_type(p) != KI_PRIM_TYPE_GROUP) return KiPrimitiveCopy(p, nullptr);
  constexpr KtPrimFlag kDropped = KI_PRIM_TYPE_MASK | KI_PRIM_FLAG_TRANSFORMED | KI_PRIM_FLAG_RETAINED |
                                  KI_PRIM_FLAG_EXPANDED_ANCESTORS | KI_PRIM_FLAG_PROTECTED | KI_PRIM_FLAG_TEMPORARY |
                                  KI_PRIM_FLAG_MARKED;
  KtPrim *c = KiPrimitiveCreate(p->contents, (p->flags & ~kDropped) | KI_PRIM_TYPE_INSTANCE);
  if (!c) return nullptr;
  _pref *members = members_of(p);
  _pref *copy = members ? KiPrimitiveReferenceCopy(members, 0) : nullptr;
  if ((members && !copy) || set_ptr(c, KI_PRIM_PROPERTY_PREFS, copy) != 0) {
    KiGenericReferenceDestroy(copy, nullptr);
    KiPrimitiveDestroy(c);
    return nullptr;
  }
  if (!tag_of(c) && tag_of(p)) KiPrimitiveSetTag(c, tag_of(p));
  return c;
}

/* A reference to the member with the transform applied: baked into a world-space
 * copy for polygonal members, set on a copy for the others. */
_pref *transform_sub_primitive(KtPrim *m, KtContents *contents, KtNat32 flags, void *t) {
  PgServices &sv = g_pg->services;
  void *use = t, *made = nullptr;
  void *own = has_prop(m, KI_PRIM_PROPERTY_TRANSFORM) ? prim_ptr(m, KI_PRIM_PROPERTY_TRANSFORM) : nullptr;
  if (moves(own)) {
    // Without its own transform the member would land in the wrong place.
    made = sv.transform_copy(own);
    if (!made) {
      expansion_ran_out();
      return nullptr;
    }
    sv.transform_concatenate(made, t);
    use = made;
  }
  _pref *r = nullptr;
  const KtPrimFlag type = pg_type(m);
  if (type < KI_PRIM_TYPE_POLYGON || type > KI_PRIM_TYPE_MESH_2) {
    if (KtPrim *c = copy_primitive(m)) {
      composite_set_transform(c, use);
      r = KiGenericReferenceCreate(c);
      if (!r) KiPrimitiveDestroy(c);
    }
    if (!r) expansion_ran_out();
  } else {
    r = ks_pg_expand_mesh(m, (flags & KI_EXPAND_FLATTEN) ? nullptr : contents, flags, m->flags, use);
  }
  if (made) sv.transform_destroy(made);
  return r;
}

/* Records the source member in the result's ancestor chain, right after the
 * composite's node (after the list's designating node when it is absent). */
void insert_source_ancestor(KtPrim *result, KtPrim *composite, KtPrim *member) {
  _pref *a = KiPrimitiveGetAncestors(result, 0);
  if (!a) return;
  _pref *at = a;
  each_node(a, [&](_pref *n) {
    if (n->datum == composite && at == a) at = n;
  });
  _pref *node = KiGenericReferenceCreate(member);
  if (!node) return;
  node->next = at->next;
  at->next = node;
}

/* Hands the composite's material and texture space to a result made from member m. */
void hand_down(KtPrim *q, KtPrim *m, void *material, void *texture, KtNat32 flags) {
  if (material && replaces(m, kMaterial, flags)) set_ptr(q, kMaterial, material);
  if (texture && replaces(m, kTexSpace, flags)) set_ptr(q, kTexSpace, texture);
}

_pref *expand_instance(KtPrim *p, _pref *members, KtContents *contents, KtNat32 flags, void *t) {
  const KtNat32 all = flags | module_flags();
  void *material = passed_down(p, kMaterial, flags), *texture = passed_down(p, kTexSpace, flags);
  const bool moved = moves(t);
  const bool share = (all & KI_EXPAND_SHARE_MEMBERS) != 0;
  PrefBuilder out;
  each_node(members, [&](_pref *n) {
    auto *m = static_cast<KtPrim *>(n->datum);
    if (!m) return;
    _pref *r = nullptr;
    bool made = true;
    if (moved) {
      r = transform_sub_primitive(m, contents, flags, t);
      made = !share;
    } else if (share) {
      r = KiGenericReferenceCreate(m);
      made = false;
    } else if (KtPrim *c = copy_primitive(m)) {
      r = KiGenericReferenceCreate(c);
      if (!r) KiPrimitiveDestroy(c);
    }
    if (!r) {
      // A moved member's failure is counted where it happened.
      if (!moved) expansion_ran_out();
      return;
    }
    // A member that failed to expand leaves an empty entry: it is skipped.
    auto *q = static_cast<KtPrim *>(r->datum);
    if (!q) {
      free_node(r);
      return;
    }
    if (!made) {
      KiPrimitiveExpandUpdate(p, m, 0);
    } else {
      KiPrimitiveExpandUpdate(p, q, 1);
      if (all & KI_EXPAND_ANCESTORS) insert_source_ancestor(q, p, m);
    }
    hand_down(q, m, material, texture, flags);
    if (all & KI_EXPAND_FLATTENING_PROC) pass_on_render_list_flags(q, p, false, true);
    out.add(r);
  });
  return out.result();
}

_pref *expand_group(KtPrim *p, _pref *members, KtContents *contents, KtNat32 flags, void *t) {
  const bool share_tag = g_pg->control.tag_share.load(std::memory_order_relaxed) != 0;
  const KtNat32 tag = tag_of(p);
  const bool moved = moves(t);
  PrefBuilder out;
  each_node(members, [&](_pref *n) {
    auto *m = static_cast<KtPrim *>(n->datum);
    if (!m) return;
    if (moved) {
      _pref *r = transform_sub_primitive(m, contents, flags, t);
      if (!r) return;
      auto *q = static_cast<KtPrim *>(r->datum);
      if (!q) {
        free_node(r);
        return;
      }
      KiPrimitiveExpandUpdate(m, q, 1);
      if (share_tag && tag) KiPrimitiveSetTag(q, tag);
      out.add(r);
      return;
    }
    if (!out.push(m)) {
      expansion_ran_out();
      return;
    }
    KiPrimitiveExpandUpdate(p, m, 0);
    if (share_tag && tag) KiPrimitiveSetTag(m, tag);
  });
  return out.result();
}

/* ---- flattening into instances for render lists ----------------------------------------------------------- */

// Makes the instances of a render list from members, walking into groups,
// instances and complex procedurals with a stack of its own (so that no depth of
// nesting exhausts the call stack). Each composite walked into is a frame: its
// members, what they are handed (transform, material, texture space, tag), the
// instances made under it, and what is done when its members are through.
class Flattener {
 public:
  Flattener(KtNat32 flags, KtContents *contents, PgRenderTags *tags)
      : flags_(flags), all_(flags | module_flags()), contents_(contents), tags_(tags ? tags : ks_pg_render_tags()) {}
  Flattener(const Flattener &) = delete;
  Flattener &operator=(const Flattener &) = delete;

  // Instances of every member of the list.
  _pref *list(_pref *members, void *t, void *material, void *texture, KtNat32 tag) {
    return run(frame(kList, nullptr, members, t, material, texture, tag));
  }
  // Instances of an instance's members (the instance itself not among them).
  _pref *instance(KtPrim *inst, _pref *members, void *t, void *material, void *texture, KtNat32 tag) {
    Frame f{};
    if (!instance_frame(inst, members, t, material, texture, tag, &f)) return nullptr;
    return run(f);
  }
  // Instances of what a complex procedural's class gives.
  _pref *procedural(KtPrim *p, const PgInstanceContext &c) {
    Frame f{};
    if (!procedural_frame(p, c.transform, c.material, c.texture_space, c.tag, &f)) return nullptr;
    return run(f);
  }

 private:
  enum Kind { kList, kInstance, kGroup, kProcedural };
  struct Frame {
    Kind kind;
    KtPrim *prim;        // the composite or procedural walked into (null for a plain list)
    _pref *members;      // the ring walked
    _pref *node;         // the next node to look at (null: done)
    void *t, *material, *texture;
    KtNat32 tag;
    KtNat32 saved_shared_tag;  // a group's: the record's shared-tag flag before it
    _pref *first, *last;       // the instances made under the frame
  };
  static Frame frame(Kind kind, KtPrim *prim, _pref *members, void *t, void *material, void *texture, KtNat32 tag) {
    return Frame{kind, prim, members, members ? members->next : nullptr, t, material, texture, tag, 0, nullptr, nullptr};
  }

  static bool complex(const KtPrim *m) {
    return pg_type(m) == KI_PRIM_TYPE_PROCEDURAL && (m->flags & KI_PRIM_FLAG_COMPLEX_PROCEDURAL);
  }

  static void add(Frame &f, _pref *node) {
    if (!f.first) {
      f.first = f.last = node;
      node->next = node;
    } else {
      node->next = f.first;
      f.last->next = node;
      f.last = node;
    }
  }
  // Moves every node of the list (held by its last node) to the frame, in order.
  static void take(Frame &f, _pref *list) {
    if (!list) return;
    _pref *first = list->next;
    if (!f.first) {
      f.first = first;
      f.last = list;
      return;
    }
    list->next = f.first;
    f.last->next = first;
    f.last = list;
  }

  // The frame of an instance: its own material and texture space unless the ones
  // handed down replace them; with 0x8000 its members are updated first.
  bool instance_frame(KtPrim *inst, _pref *members, void *t, void *material, void *texture, KtNat32 tag, Frame *f) {
    void *own_material = passed_down(inst, kMaterial, flags_), *own_texture = passed_down(inst, kTexSpace, flags_);
    if (material && (!own_material || (all_ & KI_EXPAND_REPLACE_MATERIAL))) own_material = material;
    if (texture && (!own_texture || (all_ & KI_EXPAND_REPLACE_TEXSPACE))) own_texture = texture;
    if (!members) return false;
    if (all_ & KI_EXPAND_ANCESTORS)
      each_node(members, [&](_pref *n) {
        if (auto *m = static_cast<KtPrim *>(n->datum)) KiPrimitiveExpandUpdate(inst, m, 0);
      });
    *f = frame(kInstance, inst, members, t, own_material, own_texture, tag);
    return true;
  }

  // The frame of a complex procedural: its class's list, handed the context.
  bool procedural_frame(KtPrim *p, void *t, void *material, void *texture, KtNat32 tag, Frame *f) {
    _pref *made = ks_pg_procedural_call_expand(p, contents_, flags_);
    if (!made) return false;
    *f = frame(kProcedural, p, made, t, material, texture, tag);
    return true;
  }

  // What ends a frame: the instances made under an instance take its render-list
  // flags; a group gives the shared-tag flag back; a procedural's list goes, with
  // the composites and complex procedurals it gave.
  void finish(Frame &f) {
    switch (f.kind) {
      case kInstance: {
        const bool copy_side = (all_ & KI_EXPAND_FLATTENING_PROC) != 0;
        each_node(f.last, [&](_pref *n) {
          if (auto *q = static_cast<KtPrim *>(n->datum)) pass_on_render_list_flags(q, f.prim, false, copy_side);
        });
        break;
      }
      case kGroup: tags_->shared_tag = f.saved_shared_tag; break;
      case kProcedural:
        each_node(f.members, [&](_pref *n) {
          auto *q = static_cast<KtPrim *>(n->datum);
          if (!q) return;
          const KtPrimFlag type = pg_type(q);
          if (type == KI_PRIM_TYPE_INSTANCE || type == KI_PRIM_TYPE_GROUP || complex(q)) KiPrimitiveContract(q);
        });
        KiPrimitiveReferenceDestroy(f.members, 0);
        break;
      case kList: break;
    }
  }

  // Looks at one member of the top frame: a frame of its own for a composite or a
  // complex procedural (false when none is made), an instance for anything else.
  bool visit(Frame &f, KtPrim *m, Frame *inner) {
    PgServices &sv = g_pg->services;
    const KtPrimFlag type = pg_type(m);
    const bool moved = moves(f.t);
    if (type == KI_PRIM_TYPE_INSTANCE) {
      void *own = nullptr;
      if (m->flags & KI_PRIM_FLAG_TRANSFORMED) {
        _data value = ki::data_none();
        if (KI_FAILED(KiPrimitiveGetProperty(m, KI_PRIM_PROPERTY_TRANSFORM, &value)) || !value.value.ptr) return false;
        std::memcpy(&own, value.value.ptr, sizeof own);
      }
      void *use = nullptr;
      if (moved && moves(own)) {
        // The combination lives until the render list's generation ends.
        use = sv.transform_copy(own);
        if (use) {
          sv.transform_concatenate(use, f.t);
          if (_pref *keep = KiGenericReferenceCreate(use))
            g_pg->expansion_transforms = KiGenericReferenceAppend(g_pg->expansion_transforms, keep);
        }
      } else if (moves(own)) {
        use = own;
      } else if (moved) {
        use = f.t;
      }
      return instance_frame(m, members_of(m), use, f.material, f.texture, f.tag, inner);
    }
    if (complex(m)) {
      // The handed-down transform goes to the instances made of the class's list:
      // no transformed copy of the procedural is left behind.
      if (!ks_pg_procedural_callback(ks_pg_procedural_class(m, nullptr), KI_PROC_CB_EXPAND)) return false;
      if (!ks_pg_procedural_flattens(flags_)) {
        take(f, ks_pg_procedural_call_expand(m, contents_, flags_));
        return false;
      }
      return procedural_frame(m, moved ? f.t : nullptr, f.material, f.texture, f.tag, inner);
    }
    if (type == KI_PRIM_TYPE_GROUP) {
      _pref *members = members_of(m);
      if (!members) return false;
      const bool share = g_pg->control.tag_share.load(std::memory_order_relaxed) != 0;
      *inner = frame(kGroup, m, members, f.t, f.material, f.texture, (share && !f.tag) ? tag_of(m) : f.tag);
      inner->saved_shared_tag = tags_->shared_tag;
      tags_->shared_tag = share ? 1 : 0;
      return true;
    }
    _pref *r = ks_pg_create_instance_for_render_list(m, f.t, f.material, f.texture, flags_, f.tag, tags_);
    // A temporary the class made has no owner but its instance: the instance is
    // marked, so that the render list destroys the temporary with itself, and a
    // temporary no marked instance holds goes at once.
    if (f.kind == kProcedural && (m->flags & KI_PRIM_FLAG_TEMPORARY)) {
      auto *inst = r ? static_cast<KtPrim *>(r->datum) : nullptr;
      if (inst && KI_FAILED(KiPrimitiveSetInternalFlags(
                      inst, KiPrimitiveGetInternalFlags(inst) | pg::kInternalHoldsTemporaries))) {
        KiPrimitiveReferenceDestroy(r, 1);
        r = nullptr;
      }
      if (!r) KiPrimitiveDestroy(m);
    }
    if (r) add(f, r);
    return false;
  }

  _pref *run(const Frame &root) {
    PgArray<Frame> stack;
    PgArray<const KtPrim *> path;
    PathSet on_path;
    auto enter = [&](const Frame &f) -> bool {
      if (!stack.push(f)) return false;
      if (f.prim) {
        if (!path.push(f.prim)) {
          stack.pop();
          return false;
        }
        on_path.enter(f.prim);
      }
      return true;
    };
    if (!enter(root)) {
      Frame f = root;
      finish(f);
      return nullptr;
    }
    for (;;) {
      Frame &f = stack[stack.size() - 1];
      if (!f.node) {
        Frame done = f;
        stack.pop();
        if (done.prim) {
          on_path.leave(done.prim);
          path.pop();
        }
        finish(done);
        if (!stack.size()) return done.last;
        take(stack[stack.size() - 1], done.last);
        continue;
      }
      _pref *n = f.node;
      f.node = n == f.members ? nullptr : n->next;
      auto *m = static_cast<KtPrim *>(n->datum);
      if (!m) continue;
      const KtPrimFlag type = pg_type(m);
      if ((type == KI_PRIM_TYPE_INSTANCE || type == KI_PRIM_TYPE_GROUP || complex(m)) &&
          on_path.contains(m, path.data(), path.size())) {
        report_cycle(m);
        continue;
      }
      Frame inner{};
      if (!visit(f, m, &inner)) continue;
      if (!enter(inner)) finish(inner);  // no room to go deeper: the member gives nothing
    }
  }

  const KtNat32 flags_, all_;
  KtContents *const contents_;
  PgRenderTags *const tags_;
};

}  // namespace

/* ---- module-internal ------------------------------------------------------------------------------------- */

PgRenderTags *ks_pg_render_tags(void) {
  PgVars *v = g_pg;
  if (v->geometry_state.render_list_record && v->render_tags) return v->render_tags;
  return &v->own_render_tags;
}

bool ks_pg_composite_is_cyclic(KtPrim *root) {
  if (!root || !is_composite(root)) return false;
  // The composites found free of cycles in this expansion are kept while it runs;
  // a check outside an expansion keeps them for itself only.
  PtrMap local;
  PtrMap &known = t_pg.acyclic ? *static_cast<PtrMap *>(t_pg.acyclic) : local;
  constexpr KtNat32 kOnPath = 1, kAcyclic = 2;
  if (known.get(root) == kAcyclic) return false;
  struct Frame {
    KtPrim *c;
    _pref *list, *node;
  };
  PgArray<Frame> stack;
  auto enter = [&](KtPrim *c) {
    _pref *list = members_of(c);
    known.put(c, kOnPath);
    return stack.push(Frame{c, list, list});
  };
  bool cyclic = false;
  if (!enter(root)) return false;
  while (stack.size() && !cyclic) {
    Frame &f = stack[stack.size() - 1];
    KtPrim *next = nullptr;
    while (f.node) {
      auto *m = static_cast<KtPrim *>(f.node->datum);
      f.node = f.node->next == f.list ? nullptr : f.node->next;
      if (!m || !is_composite(m)) continue;
      const KtNat32 state = known.get(m);
      if (state == kAcyclic) continue;
      if (state == kOnPath) {
        cyclic = true;
        break;
      }
      next = m;
      break;
    }
    if (cyclic) break;
    if (next) {
      if (!enter(next)) break;
      continue;
    }
    known.put(f.c, kAcyclic);
    stack.pop();
  }
  // What is still on the path is part of a cycle (or was left by a failed
  // allocation): forgotten, so that a later check looks again.
  for (size_t i = 0; i < stack.size(); ++i) known.put(stack[i].c, 0);
  if (cyclic) report_cycle(root);
  return cyclic;
}

_pref *ks_pg_expand_composite(KtPrim *p, KtContents *contents, KtNat32 flags, KtBoolean instance) {
  if (!p) return nullptr;
  if (ks_pg_composite_is_cyclic(p)) return ks_pg_empty_expansion();
  _pref *members = members_of(p);
  if (!members) {
    _pref *none = KiGenericReferenceCreate(nullptr);
    if (!none) expansion_ran_out();
    return none;
  }
  void *t = transform_of(p);
  if (instance && (flags & KI_EXPAND_FLATTEN))
    return Flattener(flags, contents, nullptr).instance(p, members, t, nullptr, nullptr, 0);
  return instance ? expand_instance(p, members, contents, flags, t) : expand_group(p, members, contents, flags, t);
}

_pref *ks_pg_create_instance_for_render_list(KtPrim *member, void *t, void *material, void *texture, KtNat32 flags,
                                             KtNat32 tag, PgRenderTags *tags) {
  if (!member) return nullptr;
  if (!tags) tags = ks_pg_render_tags();
  // Made with a tag of its own; the expansion mark comes back afterwards.
  const KtBoolean expanding = t_pg.expanding;
  t_pg.expanding = 0;
  KtPrim *inst = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_INSTANCE), KI_PRIM_TYPE_INSTANCE);
  t_pg.expanding = expanding;
  if (!inst) return nullptr;
  KiPrimitiveExpandUpdate(member, inst, 0);

  KtNat32 use;
  if (tags->base_tag == 0) {
    tags->last_tag = tags->base_tag = kRenderTagBase;
    use = kRenderTagBase;
  } else if (tags->shared_tag) {
    use = tags->last_tag ? tags->last_tag : tags->base_tag;
    if (tag) KiPrimitiveSetTag(member, tag);
  } else {
    tags->last_tag = tags->last_tag ? tags->last_tag + 1 : tags->base_tag;
    use = tags->last_tag;
  }
  KiPrimitiveSetTag(inst, use);

  _pref *self = KiGenericReferenceCreate(inst);
  _pref *held = KiGenericReferenceCreate(member);
  if (!self || !held || set_ptr(inst, KI_PRIM_PROPERTY_PREFS, held) != 0) {
    if (self) free_node(self);
    if (held) free_node(held);
    KiPrimitiveDestroy(inst);
    return nullptr;
  }
  if (moves(t)) g_pg->services.primitive_set_transform(inst, t);
  const KtNat32 all = flags | module_flags();
  struct Choice {
    KtNat32 code;
    void *given;
    KtNat32 replace_bit;
  } const choices[] = {{kMaterial, material, KI_EXPAND_REPLACE_MATERIAL},
                       {kTexSpace, texture, KI_EXPAND_REPLACE_TEXSPACE}};
  for (const Choice &c : choices) {
    const bool own_slot = has_prop(member, c.code);
    void *own = own_slot ? prim_ptr(member, c.code) : nullptr;
    void *value = nullptr;
    if (!c.given) value = own;
    else if ((all & c.replace_bit) || !own_slot) value = c.given;
    else value = own;
    if (value) set_ptr(inst, c.code, value);
  }
  pass_on_render_list_flags(inst, member, true, true);
  return self;
}

_pref *ks_pg_create_instances_from_pref(_pref *members, void *t, void *material, void *texture, KtNat32 flags,
                                        KtContents *contents, KtNat32 tag, PgRenderTags *tags) {
  if (!g_pg || !members) return nullptr;
  return Flattener(flags, contents, tags).list(members, t, material, texture, tag);
}

_pref *ks_pg_flatten_procedural(KtPrim *p, void *argument, KtNat32 flags, const PgInstanceContext *context) {
  static const PgInstanceContext kNone{nullptr, nullptr, nullptr, 0};
  return Flattener(flags, static_cast<KtContents *>(argument), nullptr).procedural(p, context ? *context : kNone);
}

KtStatus ks_pg_release_expansion_transforms(void) {
  PgVars *v = g_pg;
  if (!v || !v->expansion_transforms) return 0;
  KtStatus s = 0;
  each_node(v->expansion_transforms, [&](_pref *n) {
    if (n->datum) s |= v->services.transform_destroy(n->datum);
  });
  s |= KiGenericReferenceDestroy(v->expansion_transforms, nullptr);
  v->expansion_transforms = nullptr;
  return s;
}

/* ---- public ---------------------------------------------------------------------------------------------- */

KI_API KtPrim *KiPrimitiveCreateGroup(_pref *members) { return create_composite(members, KI_PRIM_TYPE_GROUP); }

KI_API KtPrim *KiPrimitiveCreateInstance(_pref *members) { return create_composite(members, KI_PRIM_TYPE_INSTANCE); }
