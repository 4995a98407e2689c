// Shader descriptors: the record binding an owner entity to its shader and the
// shader's table index, the entities the shader takes as arguments, the run-time copy
// brought up to date on update, and snapshots to return to. Descriptors outlive the
// unit (entities holding them go with the tree), so records are plain blocks.

#include <cstring>

#include "ki_param.h"
#include "ki_shader_instance.h"
#include "ki_string.h"
#include "kishaddb.h"
#include "shaders/sn_shade.h"
#include "services/sn_services.h"
#include "shaders/sn_shade_args.h"
#include "shading/sn_shader_desc.h"
#include "sn_entities.h"
#include "sn_persist.h"

namespace {

constexpr KtNat32 kTakesEntities = 0x100u;  // flag word 4: entity handles in shader arguments

constexpr KtNat32 kModified = 0x01, kShaderChanged = 0x02, kArgsChanged = 0x04, kUpdating = 0x08,
                  kDetached = 0x10, kBorrowed = 0x20;
constexpr KtNat16 kNotOwned = 0x0001;
constexpr KtStatus kUnchanged = 0x08000000u, kReentered = 0x08000002u;
constexpr KtNat32 kDetach = 0x80000000u, kQuietDestroy = 0x40000001u;
constexpr KtNat32 kArgChanged = 302, kIndexChanged = 303;
constexpr KtNat32 kRunTimeShader = 0x41;  // an entity's run-time shader, brought up to date

_KtShader *sh(void *s) { return static_cast<_KtShader *>(s); }

KtNat32 now() {
  KtSnTree *t = ks_sn_tree();
  return t ? t->update_stamp : 0;
}

void set_owner(void *shader, void *owner) {
  KtBoolean has = 0;
  if (owner && shader && KsShaderHasArg(sh(shader), "kientity", &has) == 0 && has) {
    _data v = ki::data_ptr(owner);
    KiShaderSetArg(sh(shader), "kientity", &v);
  }
}

// Whether the shader takes entity handles themselves as argument values (bit 0x100
// of its flag word 4) rather than the entities' run-time shaders.
bool takes_entities(void *shader) {
  KtNat32 word = 0;
  return shader && !KI_FAILED(KiShaderGetFlags(sh(shader), KI_SHADER_FLAG_CHAIN, &word)) && (word & kTakesEntities);
}

// An entity handle in a shader argument is no shader of the type the database checks
// for: its warnings are held back for the set.
KtStatus set_arg_as_entity(void *shader, KtNat32 index, _KtEntity *entity) {
  constexpr KtNat32 kWarningLevel = 0x9B0001u;
  _data level = ki::data_none();
  const bool quieted = !KI_FAILED(KiControlGet(kWarningLevel, &level));
  if (quieted) {
    _data quiet = ki::data_bits(3);
    KiControlSet(kWarningLevel, &quiet);
  }
  _data value = ki::data_none();
  value.type = KI_TYPE_SHADER;
  value.value.ptr = entity;
  const KtStatus s = ks_sn_shader_set_arg(shader, index, 15, &value);
  if (quieted) KiControlSet(kWarningLevel, &level);
  return s;
}

KtStatus prepend(KtSnShaderDesc *d, KtNat32 index, _KtEntity *entity) {
  if (!index || !entity) return kSnBad;
  auto *n = static_cast<KtSnShaderDescArg *>(KiAllocate(sizeof(KtSnShaderDescArg)));
  if (!n) return kSnNoMemory;
  *n = KtSnShaderDescArg{entity, d->args, static_cast<KtNat16>(index), 0};
  d->args = n;
  ++d->arg_count;
  if (takes_entities(d->shader)) set_arg_as_entity(d->shader, index, entity);
  return 0;
}

KtSnShaderDescs *marks() {
  KtSnModule *m = ks_sn_module();
  return m ? &m->shdes : nullptr;
}

// Unlinks and frees the node when it is still in the list (an entity's detach from
// the owner removes its node itself).
bool unlink_node(KtSnShaderDesc *d, const KtSnShaderDescArg *node) {
  for (KtSnShaderDescArg **p = &d->args; *p; p = &(*p)->next) {
    if (*p != node) continue;
    *p = node->next;
    --d->arg_count;
    KiDeallocate(const_cast<KtSnShaderDescArg *>(node));
    return true;
  }
  return false;
}

// Destroys the entity of a node the descriptor owns; the node goes with the entity's
// detach, or here when the entity had no place under the owner.
KtStatus destroy_node(KtSnShaderDesc *d, KtSnShaderDescArg *n, KtNat32 flags) {
  _KtEntity *entity = (n->flags & kNotOwned) ? nullptr : n->entity;
  const KtStatus s = entity ? ks_sn_entity_destroy(entity, flags | kDetach) : 0;
  unlink_node(d, n);
  return s;
}

void destroy_args(KtSnShaderDesc *d, KtNat32 flags) {
  for (KtSnShaderDescArg *n = d->args; n;) {
    KtSnShaderDescArg *next = n->next;
    destroy_node(d, n, flags);
    n = next;
  }
  d->args = nullptr;
  d->arg_count = 0;
  d->flags |= kModified | kArgsChanged;
}

KtSnShaderDesc *make(void *shader, KtNat32 index) {
  auto *d = static_cast<KtSnShaderDesc *>(KiAllocate(sizeof(KtSnShaderDesc)));
  if (!d) return nullptr;
  *d = KtSnShaderDesc{};
  d->shader = shader;
  d->index = static_cast<KtNat16>(index);
  d->flags = shader ? 0 : kBorrowed;
  d->params_time = now();
  return d;
}

bool is_shader_value(const _data &v) { return v.type == KI_TYPE_SHADER || v.type == KI_TYPE_INTERFACE; }

constexpr KtNat32 kMaxSubShaderDepth = 8;

void sync_args(_KtShader *from, _KtShader *to, const KtSnShadeEnquiry *enquiry, bool replaced, KtNat32 depth,
               const KtSnShaderDesc *attached);

// An argument whose sub-shader the run-time copy owns holds one reference to it. A
// sub-shader the copy holds alone takes the values of the master's into it; one it
// shares, or a master's of another kind (or none, or without a table entry), gives
// way to a copy of the master's of its own.
void sync_owned(_KtShader *to, const char *name, const _data &source, const _data &current, KtNat32 depth) {
  _KtShader *from = sh(source.value.ptr), *own = sh(current.value.ptr);
  if (from == nullptr && own == nullptr) return;
  if (from && own && from != own && from->prototype == own->prototype && depth < kMaxSubShaderDepth &&
      __atomic_load_n(&own->reference_count, __ATOMIC_ACQUIRE) == 1) {
    const KtNat32 index = ks_sn_shader_get_index(from);
    const KtSnShadeEnquiry *enquiry = nullptr;
    if (index && !KI_FAILED(ks_sn_shader_index_enquire(index, &enquiry))) {
      sync_args(from, own, enquiry, false, depth + 1, nullptr);
      return;
    }
  }
  sn_shader_take_sub_shader_copy(to, name, source);
}

// An attached entity's shader in an argument whose sub-shader the run-time copy owns:
// the copy takes a reference of its own to it (its unload lets that go) and lets go
// of the one it held.
KtStatus share_owned(_KtShader *to, const char *name, const _data &value, const _data &current) {
  _KtShader *shared = sh(value.value.ptr), *held = sh(current.value.ptr);
  if (shared == held) return 0;
  if (shared) KiShaderIncrementReferenceCount(shared);
  const KtStatus s = KiShaderSetArg(to, name, &value);
  if (KI_FAILED(s)) {
    if (shared) KiShaderDestroy(shared);
    return s;
  }
  if (held) KiShaderDestroy(held);
  return s;
}

// The values and flags of the source's table arguments reach the target; with
// `replaced` (the target has just taken another prototype) every one of them, else
// those that differ. Arguments with an entity attached are left to the entity loop.
void sync_args(_KtShader *from, _KtShader *to, const KtSnShadeEnquiry *enquiry, bool replaced, KtNat32 depth,
               const KtSnShaderDesc *attached) {
  const KtNat32 count = enquiry->arguments.count;
  for (KtNat32 i = 0; i < count; ++i) {
    const KtNat32 arg = *static_cast<const KtNat16 *>(ks_sn_variable_array_at(&enquiry->arguments, i));
    const char *name = ks_sn_shade_get_name(arg);
    if (!name) continue;
    _data master = ki::data_none();
    // The master's value as stored: enum numbers, masks, UTF-8 names and unscaled
    // lengths (a scaled read would put user units into the run-time copy), which is
    // the table read with every conversion off.
    if (KI_FAILED(KiShaderGetArg(from, name, &master))) continue;
    KtNat32 master_flags = 0, copy_flags = 0;
    const bool master_flags_read = !KI_FAILED(KiShaderGetArgFlags(from, name, &master_flags));
    const bool owned = is_shader_value(master) && sn_shader_owns_sub_shader(to, name);
    if (owned && attached && ks_sn_shader_desc_get_entity_arg(attached, arg)) {
      // the attached entity's shader is taken in by the caller
    } else if (owned) {
      _data current = ki::data_none();
      if (!KI_FAILED(KiShaderGetArg(to, name, &current))) sync_owned(to, name, master, current, depth);
    } else if (replaced) {
      KiShaderSetArg(to, name, &master);
    } else {
      _data current = ki::data_none();
      KtBoolean equal = 0;
      if (!KI_FAILED(KiShaderGetArg(to, name, &current)) && !KI_FAILED(KiDataCompare(&master, &current, &equal)) &&
          !equal)
        KiShaderSetArg(to, name, &master);
    }
    if (!master_flags_read) continue;
    if (replaced || (!KI_FAILED(KiShaderGetArgFlags(to, name, &copy_flags)) && copy_flags != master_flags))
      KiShaderSetArgFlags(to, name, master_flags);
  }
}

bool has_argument(void *shader, const char *name) {
  KtBoolean has = 0;
  return shader && KsShaderHasArg(sh(shader), name, &has) == 0 && has;
}

// The run-time shader of an argument entity (brought up to date by the read). An
// entity that cannot be brought up to date is told to the application; its note that
// it was busy already is no failure of the owner's update.
KtStatus run_time_shader_of(_KtEntity *entity, void **shader) {
  constexpr KtNat32 kNotUpToDate = 113;
  _data v = ki::data_none();
  KtStatus st = ks_sn_entity_get_variable(entity, kRunTimeShader, &v);
  if (!KI_FAILED(st)) {
    *shader = v.value.ptr;
    return 0;
  }
  *shader = nullptr;
  if (st & KI_STATUS_INFO) {
    KiSessionNotify(nullptr, KI_NOTIFY_WARNING, kNotUpToDate, nullptr, ks_sn_entity_get_name_for_output(entity),
                    entity);
    st = st == kReentered ? 0 : (st & ~KI_STATUS_INFO);
  }
  return st;
}

// A length argument (table flag 0x8): its changes are followed by value, not by the
// parameters time.
bool is_length(const KtSnShaderDesc *d, KtNat32 index) {
  _data flags = ki::data_none();
  return d->shader && !KI_FAILED(ks_sn_shader_query_arg(d->shader, index, 0x17000Au, 0, &flags)) &&
         (flags.value.bits & 0x8u);
}

void notify_change(void *owner, KtSnShaderDesc *d, KtNat32 index, const _data *value) {
  if (index == 0 || (value && !is_length(d, index))) d->params_time = now();
  KiSessionNotify(nullptr, KI_NOTIFY_INFORMATION, kArgChanged, nullptr, owner, index, value);
}

}  // namespace

KtStatus ks_sn_shader_desc_prepend_arg(KtSnShaderDesc *d, KtNat32 index, _KtEntity *entity) {
  return d ? prepend(d, index, entity) : kSnBad;
}

KtSnShaderDesc *ks_sn_shader_desc_create(void *owner, void *shader, KtNat32 index) {
  index &= 0xFFFFu;
  bool made = false;
  if (shader && index == 0) {
    index = ks_sn_shader_get_index(shader);
  } else if (!shader && index) {
    shader = ks_sn_shade_create_shader(0, index);
    if (!shader) return nullptr;
    made = true;
  }
  KtSnShaderDesc *d = make(shader, index);
  if (!d) {
    if (made) KiShaderDestroy(sh(shader));
    return nullptr;
  }
  set_owner(shader, owner);
  return d;
}

KtStatus ks_sn_shader_desc_copy(const KtSnShaderDesc *source, KtNat32 flags, KtSnShaderDesc **out) {
  if (!out) return kSnBad;
  *out = nullptr;
  if (!source) return kSnBad;
  KtSnShaderDesc *d = nullptr;
  if (source->flags & kBorrowed) {
    d = make(source->shader, source->index);
    if (!d) return kSnNoMemory;
    d->flags = kBorrowed;
  } else {
    void *copy = source->shader ? ks_sn_shader_copy(source->shader) : nullptr;
    if (source->shader && !copy) return kSnNoMemory;
    d = make(copy, source->index);
    if (!d) {
      if (copy) sn_shader_release(copy);
      return kSnNoMemory;
    }
  }
  d->funcs = source->funcs;
  if (!(flags & 0x8u)) {
    for (const KtSnShaderDescArg *n = source->args; n; n = n->next) {
      _KtEntity *e = n->entity ? ks_sn_entity_copy(n->entity, nullptr, 4) : nullptr;
      if (e && KI_FAILED(prepend(d, n->index, e))) ks_sn_entity_destroy(e, 0);
    }
  }
  d->flags &= kBorrowed;
  *out = d;
  return 0;
}

KtStatus ks_sn_shader_desc_free(KtSnShaderDesc *d, KtNat32 flags) {
  if (!d) return kSnBad;
  // The kept archive elements may hold entities read with them: they go first.
  if (d->unknown) ks_sn_entity_destroy_unknown_data(nullptr, d->unknown);
  d->unknown = nullptr;
  destroy_args(d, flags);
  KtStatus s = 0;
  if (d->shader && !(d->flags & kBorrowed)) s = sn_shader_release(d->shader);
  if (d->snapshot) s |= ks_sn_shader_desc_free(d->snapshot, flags);
  KiDeallocate(d);
  return s;
}

KtStatus ks_sn_shader_desc_destroy(_KtEntity *, void *description, KtNat32 flags) {
  return ks_sn_shader_desc_free(static_cast<KtSnShaderDesc *>(description), flags);
}

void *ks_sn_shader_desc_get_shader(const KtSnShaderDesc *d) { return d ? d->shader : nullptr; }
KtNat16 ks_sn_shader_desc_get_index(const KtSnShaderDesc *d) { return d ? d->index : 0; }
KtNat32 ks_sn_shader_desc_get_params_time(const KtSnShaderDesc *d) { return d ? d->params_time : 0; }

void ks_sn_shader_desc_notify_set_arg(void *owner, KtSnShaderDesc *d, KtNat32 index, const _data *value) {
  if (d) notify_change(owner, d, index, value);
}
KtInt32 ks_sn_shader_desc_has_children(const KtSnShaderDesc *d) { return d && d->arg_count ? 1 : 0; }

KtNat32 ks_sn_shader_desc_get_state(const KtSnShaderDesc *d) {
  if (!d || !d->snapshot) return 0;
  return (d->flags & (kShaderChanged | kArgsChanged)) ? 6 : 2;
}

KtStatus ks_sn_shader_desc_set_shader(KtSnShaderDesc *d, void *shader) {
  if (!d || !(d->flags & kBorrowed)) return kSnBad;
  const KtNat32 index = shader ? ks_sn_shader_get_index(shader) : 0;
  if (!index) return kSnBad;
  d->shader = shader;
  d->index = static_cast<KtNat16>(index);
  if (d->snapshot) {
    d->snapshot->shader = shader;
    d->snapshot->index = d->index;
  }
  return 0;
}

KtStatus ks_sn_shader_desc_set_index(void *owner, KtSnShaderDesc *d, KtNat32 index) {
  if (!d) return kSnBad;
  index &= 0xFFFFu;
  if (index == d->index) return kUnchanged;
  const KtSnShadeEntry *e = sn_shade_table_lookup(index, kShadeShader);
  const KtSnShadeEntry *c = e ? sn_shade_table_lookup(e->parent, kShadeClass) : nullptr;
  if (!c || !d->shader) return kSnBad;
  const KtStatus s = ks_sn_shader_replace(d->shader, index, 1);
  if (KI_FAILED(s)) return s;
  const KtNat32 old = d->index;
  d->index = static_cast<KtNat16>(index);
  destroy_args(d, 0);
  d->flags |= kModified | kShaderChanged;
  KiSessionNotify(nullptr, KI_NOTIFY_INFORMATION, kIndexChanged, nullptr, owner, old, index);
  return 0;
}

KtStatus ks_sn_shader_desc_update(KtSnShaderDesc *d, void **slot, KtInt32 *result) {
  if (result) *result = 1;
  if (!d) return kSnBad;
  if (d->flags & kUpdating) return kReentered;
  if (!slot) {
    const KtStatus s = d->shader ? KiShaderReset(sh(d->shader)) : kSnBad;
    if (KI_FAILED(s)) return s;
    if (result) *result = 4;
    return 0;
  }
  KtNat32 old = d->index;
  if (!*slot) {
    *slot = d->shader ? KiShaderCopy(sh(d->shader)) : nullptr;
    if (!*slot) return kSnNoMemory;
  } else if (!d->shader || sh(*slot)->prototype != sh(d->shader)->prototype) {
    old = ks_sn_shader_get_index(*slot);  // the same prototype is the same entry
  }
  const KtSnShadeEnquiry *enquiry = nullptr;
  KtStatus s = ks_sn_shader_index_enquire(d->index, &enquiry);
  if (KI_FAILED(s)) return s;
  _KtShader *copy = sh(*slot);
  if (old != d->index) {
    const char *name = ks_sn_shade_get_name(d->index);
    if (name) KiShaderReplace(copy, name);
  }
  sync_args(sh(d->shader), copy, enquiry, old != d->index, 0, d);
  // The copy answers for the same entity as its master.
  _data owner = ki::data_none();
  if (has_argument(d->shader, "kientity") && !KI_FAILED(KiShaderGetArg(sh(d->shader), "kientity", &owner)))
    KiShaderSetArg(copy, "kientity", &owner);
  d->flags |= kUpdating;
  s = 0;
  // An instance with bit 0x100 of flag word 4 receives the attached entities
  // themselves; any other the entities' run-time shaders.
  const bool entities = takes_entities(copy);
  for (const KtSnShaderDescArg *n = d->args; n; n = n->next) {
    const char *name = ks_sn_shade_get_name(n->index);
    if (!name) {
      s |= kSnBad;
      continue;
    }
    void *shader = nullptr;
    if (ks_sn_shader_arg_is_enabled(d->shader, n->index)) s |= run_time_shader_of(n->entity, &shader);
    if (shader && entities) {
      s |= set_arg_as_entity(copy, n->index, n->entity);
      continue;
    }
    _data value = ki::data_none();
    value.type = KI_TYPE_SHADER;
    value.value.ptr = shader;
    _data current = ki::data_none();
    if (sn_shader_owns_sub_shader(copy, name) && !KI_FAILED(KiShaderGetArg(copy, name, &current)))
      s |= share_owned(copy, name, value, current);
    else
      s |= KiShaderSetArg(copy, name, &value);
  }
  d->flags &= ~kUpdating;
  if (result) *result = 4;
  return s;
}

KtStatus ks_sn_shader_desc_set_entity_arg(void *owner, KtSnShaderDesc *d, KtNat32 index, _KtEntity *entity) {
  if (!d) return kSnBad;
  KtSnShaderDescs *m = marks();
  if (index && entity) {
    if (m && m->marker_entity == entity) m->marker_entity = nullptr, m->marker_index = 0;
    for (KtSnShaderDescArg *n = d->args; n; n = n->next) {
      if (n->index != index) continue;
      if (n->entity == entity) return 0;
      // The entity it held goes; the change is told once, for the new one.
      const KtNat32 saved = m ? m->replace_index : 0;
      if (m) m->replace_index = index;
      destroy_node(d, n, 0);
      if (m) m->replace_index = saved;
      break;
    }
    d->flags |= kModified | kArgsChanged;
    const KtStatus p = prepend(d, index, entity);
    if (KI_FAILED(p)) return p;
    if (d->funcs) d->args->flags |= kNotOwned;
    if (d->shader && ks_sn_shader_arg_is_hidden(d->shader, index)) {
      _data hide = ki::data_bits(KI_ENTITY_ADD_FLAGS | KI_ENTITY_HIDDEN);
      ks_sn_entity_set_variable(entity, KI_ENTITY_VAR_FLAGS, &hide);
    }
  } else {
    KtSnShaderDescArg **p = &d->args;
    while (*p && !((index && (*p)->index == index) || (entity && (*p)->entity == entity))) p = &(*p)->next;
    if (!*p) return kSnBad;
    KtSnShaderDescArg *gone = *p;
    *p = gone->next;
    _data none = ki::data_none();
    none.type = KI_TYPE_SHADER;
    // A sub-shader the master owns in that argument goes with the reference it held.
    const char *name = ks_sn_shade_get_name(gone->index);
    if (d->shader && name && sn_shader_owns_sub_shader(d->shader, name))
      sn_shader_take_sub_shader_copy(d->shader, name, none);
    else if (d->shader)
      ks_sn_shader_set_arg(d->shader, gone->index, 0x4F, &none);
    index = gone->index;
    entity = nullptr;
    KiDeallocate(gone);
    --d->arg_count;
    d->flags |= kModified | kArgsChanged;
  }
  if (!owner || ks_sn_entity_is_being_destroyed(static_cast<_KtEntity *>(owner))) return 0;
  _data value = ki::data_none();
  value.type = KI_TYPE_SHADER;
  value.value.ptr = entity;
  if (d->funcs && d->funcs->set_arg)
    reinterpret_cast<KtStatus (*)(void *, KtSnShaderDesc *, KtNat32, KtNat32, _data *)>(d->funcs->set_arg)(
        owner, d, index, 0, &value);
  if (!m || m->replace_index != index) notify_change(owner, d, index, &value);
  // An argument that takes an entity is no longer disabled.
  KtNat32 flags = 0;
  _data table = ki::data_none();
  if (d->shader && !KI_FAILED(ks_sn_shader_query_arg(d->shader, index, 0x17000Au, 0, &table)) &&
      !KI_FAILED(ks_sn_shader_get_arg_flags(d->shader, index, &flags)) && (flags & 0x1u))
    ks_sn_shader_set_arg_flags(d->shader, index, flags & ~0x1u);
  return 0;
}

_KtEntity *ks_sn_shader_desc_get_entity_arg(const KtSnShaderDesc *d, KtNat32 index) {
  for (const KtSnShaderDescArg *n = d ? d->args : nullptr; n; n = n->next)
    if (n->index == index) return n->entity;
  return nullptr;
}

void ks_sn_shader_desc_relink_args(const KtSnShaderDesc *d, _KtEntity *owner, _KtEntity *new_owner) {
  for (const KtSnShaderDescArg *n = d ? d->args : nullptr; n; n = n->next)
    if (n->entity && (n->entity->parent == owner || !owner)) n->entity->parent = new_owner;
}

KtStatus ks_sn_shader_desc_has_capability(const KtSnShaderDesc *d, KtNat32 capability, KtBoolean *answer) {
  if (answer) *answer = 0;
  if (!d || !d->shader || !answer) return kSnBad;
  return KiShaderHasCapability(d->shader, capability, answer);
}

KtNat32 ks_sn_shader_desc_get_class(const KtSnShaderDesc *d) { return d ? ks_sn_shader_index_get_class(d->index) : 0; }

KtSnShaderDescFuncs *ks_sn_shader_desc_create_funcs(KtFunc set_arg, KtFunc get_arg) {
  auto *f = static_cast<KtSnShaderDescFuncs *>(KiAllocate(sizeof(KtSnShaderDescFuncs)));
  if (f) *f = KtSnShaderDescFuncs{set_arg, get_arg};
  return f;
}

KtStatus ks_sn_shader_desc_destroy_funcs(KtSnShaderDescFuncs *funcs) {
  KiDeallocate(funcs);
  return 0;
}

KtStatus ks_sn_shader_desc_set_funcs(KtSnShaderDesc *d, KtSnShaderDescFuncs *funcs) {
  if (!d) return kSnBad;
  d->funcs = funcs;
  return 0;
}

namespace {

constexpr KtNat32 kInterfaceClass = 0x8C0001u;
constexpr KtStatus kNoSuchArg = 0x20000022u;

KtStatus set_interface_predef(KtSnShaderDesc *d, const char *name, void *pointer) {
  if (!d || !d->shader || ks_sn_shader_index_get_class(d->index) != kInterfaceClass) return kSnBad;
  const _data value = ki::data_ptr(pointer);
  KtBoolean set = 0;
  const KtStatus s = KiShaderSetPredefinedArg(sh(d->shader), name, &value, &set);
  if (KI_FAILED(s)) return s;
  return set ? 0 : kNoSuchArg;
}

// Two interface shaders that hold the same interface data would both release it: the
// first lets go of it, as the other keeps it.
void hand_interface_data_over(KtSnShaderDesc *first, const KtSnShaderDesc *second) {
  if (!first || !second || !first->shader || !second->shader || ks_sn_shader_index_get_class(first->index) != kInterfaceClass)
    return;
  _data a = ki::data_none(), b = ki::data_none();
  KtBoolean found_a = 0, found_b = 0;
  if (KI_FAILED(KiShaderGetPredefinedArg(sh(first->shader), "interface data", &a, &found_a)) || !found_a ||
      KI_FAILED(KiShaderGetPredefinedArg(sh(second->shader), "interface data", &b, &found_b)) || !found_b)
    return;
  if (!a.value.ptr || a.value.ptr != b.value.ptr) return;
  const _data none = ki::data_ptr(nullptr);
  KtBoolean set = 0;
  KiShaderSetPredefinedArg(sh(first->shader), "interface data", &none, &set);
}

bool files_children(_KtEntity *owner) {
  return owner && sn_slot<KtEntityExchangeFunc>(sn_class_of(owner), KI_ENTITY_CB_EXCHANGE) != nullptr;
}

// The snapshot's argument entities go back to the owner in the snapshot's order: each
// is attached through the owner's exchange, which files it under the index the marker
// names; without an owner that files children they are put in the list as they are.
void hand_arguments_back(void *owner, KtSnShaderDesc *d, KtSnShaderDesc *snap) {
  auto *e = static_cast<_KtEntity *>(owner);
  if (files_children(e)) {
    for (KtSnShaderDescArg *n = snap->args; n; n = n->next) {
      _KtEntity *entity = n->entity;
      n->entity = nullptr;
      SnArgMarker marker(entity, n->index);
      if (KI_FAILED(ks_sn_entity_exchange(entity, e, nullptr, EXCHANGE_ATTACH | EXCHANGE_DETACH)))
        ks_sn_entity_destroy(entity, kQuietDestroy);
    }
  } else {
    KtSnShaderDescArg *reversed = nullptr;
    for (KtSnShaderDescArg *n = snap->args; n;) {
      KtSnShaderDescArg *next = n->next;
      n->next = reversed;
      reversed = n;
      n = next;
    }
    snap->args = reversed;
    for (KtSnShaderDescArg *n = snap->args; n; n = n->next) {
      prepend(d, n->index, n->entity);
      n->entity = nullptr;
    }
  }
  while (KtSnShaderDescArg *n = snap->args) {
    snap->args = n->next;
    KiDeallocate(n);
  }
  snap->arg_count = 0;
}

}  // namespace

KtStatus ks_sn_shader_desc_set_data(KtSnShaderDesc *d, void *data) { return set_interface_predef(d, "interface data", data); }

KtStatus ks_sn_shader_desc_set_entity(KtSnShaderDesc *d, _KtEntity *entity) {
  return set_interface_predef(d, "kientity", entity);
}

KtStatus ks_sn_shader_desc_set_state(void *owner, KtSnShaderDesc *d, KtNat32 request) {
  if (!d) return kSnBad;
  if (request & ~0x700u) return kSnBad;
  bool went_back = false;
  if (request & 0x200u) {
    if (!(d->flags & (kShaderChanged | kArgsChanged))) return kUnchanged;
    if (!d->snapshot) return kSnBad;
    KtSnShaderDesc *snap = d->snapshot;
    hand_interface_data_over(d, snap);
    if (d->flags & kShaderChanged) {
      if (d->shader && !(d->flags & kBorrowed)) sn_shader_release(d->shader);
      d->shader = snap->shader;
      d->index = snap->index;
      snap->shader = nullptr;
      notify_change(owner, d, 0, nullptr);
    }
    if (d->flags & kArgsChanged) {
      destroy_args(d, 0);
      hand_arguments_back(owner, d, snap);
    }
    d->snapshot = nullptr;
    ks_sn_shader_desc_free(snap, kDetach);
    d->flags &= ~(kShaderChanged | kArgsChanged);
    went_back = true;
    if (!(request & 0x400u)) request |= 0x100u;
  }
  if (request & 0x100u) {
    if (!d->snapshot || (d->flags & (kShaderChanged | kArgsChanged))) {
      KtSnShaderDesc *copy = nullptr;
      const KtStatus s = ks_sn_shader_desc_copy(d, 0, &copy);
      if (KI_FAILED(s)) return s;
      copy->flags |= kDetached;
      if (d->snapshot) ks_sn_shader_desc_free(d->snapshot, kDetach);
      d->snapshot = copy;
      d->flags &= ~(kShaderChanged | kArgsChanged);
    }
  }
  if ((request & 0x400u) && d->snapshot) {
    hand_interface_data_over(d->snapshot, d);
    ks_sn_shader_desc_free(d->snapshot, kDetach);
    d->snapshot = nullptr;
  }
  return went_back ? 0 : kUnchanged;
}

/* ---- the argument an entity goes to ------------------------------------------------------------------ */

namespace {

constexpr KtNat32 kValueOfOwner = 0x20000u | kRunTimeShader, kIndexOfOwner = 0x28045u, kIndexAsked = 0x38045u;
constexpr KtNat32 kArgSelection = 0x20, kArgMarks = 0x37;  // hidden arguments too
constexpr KtNat16 kShaderArg = 0x134, kInterfaceArg = 0x13E;

// Whether the argument takes the value: a shader-valued parameter whose range has it.
bool accepts(const KtParamDef *def, const _data &value) {
  _data type = ki::data_none();
  if (!def || KI_FAILED(KiParameterEnquire(def, KI_PARAM_QUERY_TYPE, &type))) return false;
  if (type.value.enumeration != KI_TYPE_SHADER && type.value.enumeration != KI_TYPE_INTERFACE) return false;
  KtBoolean in_range = 0;
  return !KI_FAILED(KsParameterValueCheck(def, &value, KI_PARAM_QUERY_RANGE, &in_range)) && in_range;
}

// The shader an entity stands for: its run-time shader, or one made from its table
// index (*made then set: the caller destroys it).
void *value_of(_KtEntity *entity, void **made) {
  _data v = ki::data_none();
  if (!KI_FAILED(ks_sn_entity_get_variable(entity, kValueOfOwner, &v)) && v.value.ptr) return v.value.ptr;
  _data index = ki::data_none();
  if (KI_FAILED(ks_sn_entity_get_variable(entity, kIndexOfOwner, &index))) return nullptr;
  *made = ks_sn_shade_create_shader(0, index.value.nat32 & 0xFFFFu);
  return *made;
}

bool names_argument(const char *name, const KtSnShadeEntry *a) {
  if (KsGStringsAreEqual(name, ks_sn_shade_get_string(a->index))) return true;
  char plain[kSnNameSize];
  return !KI_FAILED(ks_sn_string_ascii_convert(plain, a->name)) && KsGStringsAreEqual(name, plain);
}

// Among the arguments that take the value, the one the entity's name names, else the
// first; 0 for none.
// The arguments are the shader entry's children as its sub-index list gives them
// (hidden ones among them), walked in place.
KtNat32 choose_argument(const KtSnShaderDesc *d, _KtEntity *entity, const _data &value) {
  const KtSnShadeEntry *shader = sn_shade_table_lookup(d->index, kShadeShader);
  if (!shader) return 0;
  void *prototype = sn_shader_index_get_proto(d->index);
  char name[kSnNameSize];
  const bool named = !KI_FAILED(ks_sn_entity_get_name(entity, name));
  KtNat32 first = 0;
  for (const KtSnShadeEntry *a = sn_shade_first_entry(shader, 0); a; a = sn_shade_next_entry(a, 0)) {
    const KtNat32 marks = a->flags & kArgMarks;
    if (marks && !(marks & kArgSelection)) continue;
    // Only an entry of a shader-valued kind stands for a parameter that takes shaders:
    // the others are passed by without a search of the prototype's parameters.
    if (a->kind != kShaderArg && a->kind != kInterfaceArg) continue;
    if (!accepts(sn_shade_param_def(prototype, a->name), value)) continue;
    if (named && names_argument(name, a)) return a->index;
    if (!first) first = a->index;
  }
  return first;
}

}  // namespace

KtNat32 ks_sn_shader_desc_get_arg_index(const KtSnShaderDesc *d, _KtEntity *entity) {
  if (!d || !entity) return 0;
  const KtSnShaderDescs *m = marks();
  const bool marked = m && m->marker_entity && m->marker_entity == entity;
  void *made = nullptr;
  void *shader = value_of(entity, &made);
  // Without a shader only the marked entity goes on, and only when it has no index.
  _data asked = ki::data_none();
  if (!shader && (!marked || !KI_FAILED(ks_sn_entity_get_variable(entity, kIndexAsked, &asked)))) return 0;
  _data value = ki::data_none();
  value.type = KI_TYPE_SHADER;
  value.value.ptr = shader;
  KtNat32 index = 0;
  if (marked) {
    const KtParamDef *def = ks_sn_shader_param_from_index(m->marker_index);
    index = shader && !accepts(def, value) ? 0 : m->marker_index;
  } else {
    index = choose_argument(d, entity, value);
  }
  if (made) sn_shader_release(made);
  return index;
}

_KtEntity *ks_sn_shader_desc_marked_entity(void) {
  const KtSnShaderDescs *m = marks();
  return m ? m->marker_entity : nullptr;
}

SnArgMarker::SnArgMarker(_KtEntity *entity, KtNat32 index) {
  KtSnShaderDescs *m = marks();
  if (!m) return;
  saved_entity = m->marker_entity;
  saved_index = m->marker_index;
  m->marker_entity = entity;
  m->marker_index = index;
}

SnArgMarker::~SnArgMarker() {
  if (KtSnShaderDescs *m = marks()) m->marker_entity = saved_entity, m->marker_index = saved_index;
}

/* ---- expansion and debugging -------------------------------------------------------------------------- */

namespace {

constexpr KtNat32 kComponentFirst = 192, kComponentCount = 4;  // colour, reflectance, transparency, displacement
constexpr KtNat32 kShaderEntityClass = 4, kShaderClassVariable = 0x400003u, kFirstShaderClass = 0x50001u;
constexpr KtNat32 kSkipDisabled = 0x4000000u;

// The component classes a mask asks for, as bits 0 to 3; -1 when it asks for every
// argument entity.
KtInt32 component_filter(_KtMask mask) {
  if (reinterpret_cast<uintptr_t>(mask) <= reinterpret_cast<uintptr_t>(KI_MASK_ALL_ENTITIES)) return -1;
  if (ks_sn_mask_flag_in_mask(mask, kShaderEntityClass) > 0) return -1;
  KtInt32 filter = 0;
  for (KtNat32 i = 0; i < kComponentCount; ++i)
    if (ks_sn_mask_flag_in_mask(mask, kComponentFirst + i) > 0) filter |= 1 << i;
  return filter ? filter : -1;
}

bool in_filter(_KtEntity *entity, KtInt32 filter) {
  _data v = ki::data_none();
  if (KI_FAILED(ks_sn_entity_get_variable(entity, kShaderClassVariable, &v))) return false;
  const KtNat32 bit = v.value.bits - kFirstShaderClass;
  return bit < kComponentCount && (filter & (1 << bit));
}

}  // namespace

KtInt32 ks_sn_shader_desc_expand(const KtSnShaderDesc *d, _KtMask mask, KtNat32 flags, KtEntityRef **list) {
  if (!d) return -1;
  const KtSnShaderDescs *m = marks();
  const KtInt32 filter = d->args ? component_filter(mask) : -1;
  KtInt32 count = 0;
  for (const KtSnShaderDescArg *a = d->args; a; a = a->next) {
    // An entity being filed under its argument is not one of the children yet.
    if (m && m->marker_entity && a->index == m->marker_index) continue;
    if ((flags & kSkipDisabled) && d->shader && !ks_sn_shader_arg_is_enabled(d->shader, a->index)) continue;
    if (filter >= 0 && sn_type_of(a->entity) == kShaderEntityClass) {
      if (in_filter(a->entity, filter)) ks_sn_entity_expand_prepend(list, a->entity, KI_MASK_ALL, flags, &count);
      continue;
    }
    ks_sn_entity_expand_prepend(list, a->entity, mask, flags, &count);
  }
  return count;
}

KtStatus ks_sn_shader_desc_debug(const KtSnShaderDesc *d, KtNat32 flags) {
  if (!d) return kSnBad;
  const KtNat32 passed = (flags & 0x1000000u) ? flags & ~0x1000000u : (flags & 0x2000000u) ? flags : 1u;
  KtStatus s = ks_sn_session_output_message(nullptr, "Flags:      0x%08x\n", d->flags);
  s |= ks_sn_shader_debug("Shader", d->shader, passed);
  s |= ks_sn_session_output_message(nullptr, "N-Children: %u\n", d->arg_count);
  for (const KtSnShaderDescArg *a = d->args; a; a = a->next) s |= ks_sn_entity_debug(a->entity, nullptr, passed);
  return s;
}

/* ---- descriptors in the object streams ------------------------------------------------------------------------- */

namespace {

constexpr KtNat32 kFirstDescVersion = 3;      // the class-data version that knows descriptors
constexpr KtNat32 kFirstReservedVersion = 12;  // streams from it on close the descriptor with a reserved list

KtNat32 owned_arg_count(const KtSnShaderDesc *d) {
  KtNat32 n = 0;
  for (const KtSnShaderDescArg *a = d->args; a; a = a->next)
    if (!(a->flags & kNotOwned)) ++n;
  return n;
}

// The reserved list: its first word holds the entry count in the low half and the
// first entry in the high half, the rest two entries to a word. Nothing uses it.
KtStatus skip_reserved_list(void *stream) {
  KtNat32 word = 0;
  KtStatus st = ks_sn_word_restore(&word, stream);
  const KtNat32 further = KI_FAILED(st) ? 0 : (word & 0xFFFFu) / 2;
  for (KtNat32 i = 0; i < further && !KI_FAILED(st); ++i) st = ks_sn_word_restore(&word, stream);
  return st;
}

}  // namespace

// Only the arguments the descriptor owns are its to write: the entities it merely
// refers to (a material's components) are written by their holder.
KtStatus ks_sn_shader_desc_save(const KtSnShaderDesc *d, void *stream) {
  // A descriptor without a shader could not be read back (its restore refuses it).
  if (!d || !d->shader || ks_sn_entity_write_item_version() < kFirstDescVersion) return kSnBad;
  KtStatus st = ks_sn_shader_encode(d->shader, stream);
  st |= ks_sn_word_save(owned_arg_count(d), stream);
  for (const KtSnShaderDescArg *a = d->args; a; a = a->next) {
    if (a->flags & kNotOwned) continue;
    st |= ks_sn_word_save(a->index, stream);
    st |= ks_sn_entity_encode(a->entity, stream);
  }
  if (ks_sn_entity_write_item_version() >= kFirstReservedVersion) st |= ks_sn_word_save(0, stream);
  return st;
}

KtStatus ks_sn_shader_desc_restore_shader(_KtEntity *owner, void *stream, KtSnShaderDesc **out) {
  if (!out) return kSnBad;
  *out = nullptr;
  void *shader = nullptr;
  const KtStatus st = ks_sn_shader_decode(&shader, stream);
  if (KI_FAILED(st)) return st;
  if (!shader) return kSnBad;
  *out = ks_sn_shader_desc_create(owner, shader, 0);
  if (*out) return 0;
  ks_sn_shader_destroy(shader);
  return kSnNoMemory;
}

KtStatus ks_sn_shader_desc_restore(_KtEntity *owner, void *stream, KtSnShaderDesc **out) {
  KtStatus st = ks_sn_shader_desc_restore_shader(owner, stream, out);
  if (st != 0) return st;
  KtSnShaderDesc *d = *out;
  *out = nullptr;
  KtNat32 count = 0;
  st = ks_sn_word_restore(&count, stream);
  for (KtNat32 i = 0; i < count && !KI_FAILED(st); ++i) {
    KtNat32 index = 0;
    _KtEntity *entity = nullptr;
    st = ks_sn_word_restore(&index, stream);
    if (!KI_FAILED(st)) st = ks_sn_entity_decode(&entity, stream);
    // The entity read has the owner being read as its parent already.
    if (!KI_FAILED(st) && entity && KI_FAILED(st = prepend(d, index, entity)))
      ks_sn_entity_destroy(entity, kQuietDestroy);
  }
  if (!KI_FAILED(st) && ks_sn_entity_read_item_version(stream) >= kFirstReservedVersion)
    st = skip_reserved_list(stream);
  if (KI_FAILED(st)) {
    ks_sn_shader_desc_free(d, kQuietDestroy);
    return st;
  }
  *out = d;
  return 0;
}
