// Shader descriptors in archives: the "ShaderDesc" element holding the shader element
// and one "ShaderEntityArg" element per entity argument the descriptor owns, each
// holding its entity.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ki_shader_instance.h"
#include "kishaddb.h"
#include "shaders/sn_shade.h"
#include "shaders/sn_shade_args.h"
#include "shading/sn_shader_desc.h"
#include "shading/sn_shent.h"
#include "sn_entities.h"
#include "sn_persist.h"

namespace {

constexpr KtNat32 kTagDesc = 0x170065u, kTagArg = 0x170066u, kTagShader = 0x40u, kTagEntity = 0x17000Au;
constexpr KtNat32 kVersion = 0x07060000u;
constexpr KtNat32 kNamedAbove = 0x1FFFu;
constexpr KtNat16 kNotOwned = 0x0001, kCollides = 0x8000;
constexpr KtNat32 kUnversioned = 1024;  // the prototype version of an element that names none
constexpr KtNat32 kLastFixedArg = 7691;  // argument indices up to it mean the same in every table
constexpr KtNat32 kQuiet = 0x40000001u;
enum : KtNat32 { kShaderVersion = 1 };
enum : KtNat32 { kArgIndex = 1, kArgName = 2 };

// One "ShaderEntityArg" as read: its entity, its name (when written) and the index
// it was stored under.
struct Item {
  _KtEntity *entity;
  std::string name;
  KtNat32 index;
};
using Items = std::vector<Item>;

void free_items(Items *items) {
  if (!items) return;
  for (Item &i : *items)
    if (i.entity) ks_sn_entity_destroy(i.entity, kQuiet);
  delete items;
}

// Takes the first unclaimed child of the tag (group 0): the caller owns its object.
void *take_child(KcTagStackElement *e, KtNat32 tag, bool *found = nullptr) {
  KtGenericReference ring = KsKSAReadStackGetSubElements(e);
  for (KtGenericReference n = ring ? ring->next : nullptr; n; n = n->next) {
    auto *c = static_cast<_KtKSAObject *>(n->datum);
    if (c && c->id != KI_KSA_END && (c->id & KI_KSA_ID_MASK) == tag && c->group == 0) {
      void *data = c->data;
      c->data = nullptr;
      c->id = KI_KSA_END;
      if (found) *found = true;
      return data;
    }
    if (n == ring) break;
  }
  return nullptr;
}

/* ---- writing ----------------------------------------------------------------------------------------------- */

KtStatus arg_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *n = static_cast<KtSnShaderDescArg *>(object);
  if (!n) return kSnBad;
  KtStatus st = 0;
  if (n->index > kNamedAbove) {
    const char *name = ks_sn_shade_get_name(n->index);
    _data v = ki::data_string(name ? name : "");
    st |= KsKSAAttributeAdd(a, kArgName, &v, 0);
  }
  _data index = ki::data_nat32(n->index);
  st |= KsKSAAttributeAdd(a, kArgIndex, &index, 0);
  st |= KsKSAWriteStartElement(w, kTagArg, a);
  if (!KI_FAILED(st)) st |= KsKSAInterpreterWrite(kTagEntity, w, 0, 0, n->entity);
  return st;
}

KtStatus desc_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *d = static_cast<KtSnShaderDesc *>(object);
  if (!d) return kSnBad;
  KtStatus st = 0;
  if (d->args && d->index > kNamedAbove && d->shader) {
    _data v = ki::data_none();
    v.type = KI_TYPE_ENUM;
    ks_sn_shader_get_proto_version(d->shader, &v.value.enumeration);
    st |= KsKSAAttributeAdd(a, kShaderVersion, &v, 0);
  }
  st |= KsKSAWriteStartElement(w, kTagDesc, a);
  if (KI_FAILED(st)) return st;
  if (d->shader) st |= KsKSAInterpreterWrite(kTagShader, w, 0, 0, d->shader);
  const bool args = KsKSAInterpreterGet(kTagArg) != nullptr;
  for (KtSnShaderDescArg *n = d->args; n; n = n->next) {
    if (n->flags & kNotOwned) continue;  // the owner writes those itself
    st |= args ? KsKSAInterpreterWrite(kTagArg, w, 0, 0, n) : 2;
  }
  return st;
}

/* ---- reading ----------------------------------------------------------------------------------------------- */

KtStatus desc_start(KcTagStackElement *e) {
  auto *items = new (std::nothrow) Items;
  if (!items) return kSnNoMemory;
  KsKSAReadStackSetData(e, items);
  return 0;
}

KtStatus arg_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  KcTagStackElement *parent = KsKSAReadStackGetPrev(e);
  auto *items = parent && (KsKSAReadStackGetId(parent) & KI_KSA_ID_MASK) == kTagDesc
                    ? static_cast<Items *>(KsKSAReadStackGetData(parent))
                    : nullptr;
  if (!items) return kSnBad;
  Item item{nullptr, {}, 0};
  const _data *name = KsKSAReadStackGetAttribute(e, kArgName, 1);
  const _data *index = KsKSAReadStackGetAttribute(e, kArgIndex, 1);
  // The name finds the argument again; the index is needed only without one.
  if (name && name->type == KI_TYPE_STRING && name->value.string)
    item.name = name->value.string;
  else if (!index)
    return 2;
  if (index) item.index = index->value.nat32;
  bool found = false;
  item.entity = static_cast<_KtEntity *>(take_child(e, kTagEntity, &found));
  if (!found) return 2;
  if (!item.entity) return kSnBad;
  items->push_back(std::move(item));
  return 0;
}

// The argument an item goes to: by name in the prototype as it is now (0 when the
// argument is gone), else by the index it was stored under. A stored index past the
// last fixed argument of the table (7691) may name another argument now: the entity's
// shader chooses again and the descriptor is marked renumbered.
KtNat32 item_index(KtSnShaderDesc *d, const Item &i, KtNat32 version, bool *renumbered) {
  if (!i.name.empty()) {
    const char *current = nullptr;
    if (KI_FAILED(ks_sn_shader_proto_find_arg_in_current_version(KiShaderGetShaderPrototype(d->shader), version,
                                                                  i.name.c_str(), &current)) ||
        !current)
      return 0;
    return ks_sn_shader_get_arg_index(d->shader, current);
  }
  if (i.index <= kLastFixedArg) return i.index;
  *renumbered = true;
  return ks_sn_shader_desc_get_arg_index(d, i.entity);
}

// Renumbered arguments that landed on one index are spread out again: each such node
// keeps its distance to the others as stored, moved by the largest shift any node
// took, so that none meets another.
void spread_collisions(KtSnShaderDesc *d, const Items &items) {
  std::vector<std::pair<KtSnShaderDescArg *, KtNat32>> pairs;  // node, stored index
  auto item = items.rbegin();
  for (KtSnShaderDescArg *n = d->args; n; n = n->next) {
    while (item != items.rend() && !item->entity) ++item;
    if (item == items.rend()) break;
    pairs.emplace_back(n, item->index);
    ++item;
  }
  bool any = false;
  for (auto &[n, stored] : pairs)
    for (KtSnShaderDescArg *o = d->args; o; o = o->next)
      if (o != n && o->index == n->index) {
        n->flags |= kCollides;
        any = true;
        break;
      }
  if (!any) return;
  bool have_plain = false, have_marked = false;
  std::int64_t plain = 0, marked = 0;
  for (auto &[n, stored] : pairs) {
    const std::int64_t shift = std::int64_t{n->index} - std::int64_t{stored};
    bool &have = (n->flags & kCollides) ? have_marked : have_plain;
    std::int64_t &largest = (n->flags & kCollides) ? marked : plain;
    if (!have || shift > largest) largest = shift;
    have = true;
  }
  const std::int64_t shift = have_plain && plain > marked ? plain : marked;
  for (auto &[n, stored] : pairs) {
    if (!(n->flags & kCollides)) continue;
    n->index = static_cast<KtNat16>(std::int64_t{stored} + shift);
    n->flags &= ~kCollides;
  }
}

// An entity argument stands in for the sub-shader its argument was written with. A
// sub-shader that no entity replaces is the shader's own data (the template archive
// keeps controllers' parameters so) and stays.
void release_replaced_sub_shaders(KtSnShaderDesc *d) {
  for (const KtSnShaderDescArg *n = d->args; n; n = n->next)
    ks_sn_shader_destroy_deep_arg(d->shader, ks_sn_shader_param_from_index(n->index));
}

KtStatus desc_read(KcTagStackElement *e, KtNat32 status) {
  auto *items = static_cast<Items *>(KsKSAReadStackGetData(e));
  KsKSAReadStackSetData(e, nullptr);
  if (status & 0x2u) {
    free_items(items);
    return status;
  }
  const _data *v = KsKSAReadStackGetAttribute(e, kShaderVersion, 1);
  const KtNat32 version = v ? v->value.enumeration : kUnversioned;
  KtSnTree *t = ks_sn_tree();
  _KtEntity *owner = t ? t->reading_entity : nullptr;
  auto *shader = static_cast<_KtShader *>(take_child(e, kTagShader));
  KtSnShaderDesc *d = shader ? ks_sn_shader_desc_create(owner, shader, 0) : nullptr;
  if (!d) {
    if (shader) sn_shader_release(shader);
    free_items(items);
    return 2;
  }
  KtStatus st = 0;
  bool renumbered = false;
  Items none;
  Items &read = items ? *items : none;
  for (Item &i : read) {
    const KtNat32 index = item_index(d, i, version, &renumbered);
    if (index && !KI_FAILED(ks_sn_shader_desc_prepend_arg(d, index, i.entity))) continue;  // the node holds it
    // An argument the shader no longer has goes with its entity. The loss is told as
    // a warning: a failure here would fail the element and lose the whole owner.
    i.entity->parent = nullptr;
    ks_sn_entity_destroy(i.entity, kQuiet);
    i.entity = nullptr;
    st |= KI_STATUS_WARNING;
  }
  if (renumbered) spread_collisions(d, read);
  release_replaced_sub_shaders(d);
  for (Item &i : read) i.entity = nullptr;  // held by the descriptor now
  free_items(items);
  d->flags = 0;
  const KtStatus r = KsKSAReadStackReturn(e, d);
  if (r) ks_sn_shader_desc_free(d, kQuiet);
  return st | r;
}

void desc_destroy(_KtKSAObject *record) {
  if (record && record->data) ks_sn_shader_desc_free(static_cast<KtSnShaderDesc *>(record->data), kQuiet);
  if (record) record->data = nullptr;
}

KtStatus desc_unknown(_KtKSAObject *record, KtInt32 mode, KcUnknownElement **unknown) {
  auto *d = record ? static_cast<KtSnShaderDesc *>(record->data) : nullptr;
  return d ? ks_sn_ksa_unknown_elems_handle(&d->unknown, unknown, mode == 1) : 0;
}

}  // namespace

KtStatus ks_sn_shader_desc_ksa_write(KcWriter *w, KtSnShaderDesc *d) {
  if (!KsKSAInterpreterGet(kTagDesc)) return 2;
  return KsKSAInterpreterWrite(kTagDesc, w, 0, 0, d);
}

KtStatus ks_sn_shader_desc_declare_ksa_interpreters(void) {
  KcTagIntBase *desc = KsKSAInterpreterDeclare(kTagDesc, "ShaderDesc", kVersion, desc_start, desc_read, desc_write,
                                               desc_destroy, nullptr, desc_unknown, nullptr);
  KcTagIntBase *arg = KsKSAInterpreterDeclare(kTagArg, "ShaderEntityArg", kVersion, nullptr, arg_read, arg_write,
                                              nullptr, nullptr, nullptr, nullptr);
  if (!desc || !arg) return kSnNoMemory;
  KtStatus st = KsKSAInterpreterDeclareAttributeEx(desc, kShaderVersion, "shader_version", KI_TYPE_ENUM, 0, nullptr);
  st |= KsKSAInterpreterDeclareAttributeEx(arg, kArgIndex, "arg_index", KI_TYPE_NAT32, 0, nullptr);
  st |= KsKSAInterpreterDeclareAttributeEx(arg, kArgName, "arg_name", KI_TYPE_STRING, 0, nullptr);
  st |= KsKSAInterpreterAssignChild(kTagDesc, kTagShader);
  st |= KsKSAInterpreterAssignChild(kTagDesc, kTagArg);
  st |= KsKSAInterpreterAssignChild(kTagArg, kTagEntity);
  return st;
}

KtStatus ks_sn_shading_declare_ksa_interpreters(void) {
  if (KsKSAInterpreterGet(kTagDesc)) return 0;  // declared by an earlier start
  KtStatus st = ks_sn_shader_desc_declare_ksa_interpreters();
  if (KI_FAILED(st)) return st;
  st |= ks_sn_held_declare_ksa_interpreters();
  st |= ks_sn_view_declare_ksa_interpreter();
  st |= ks_sn_material_declare_ksa_interpreter();
  st |= ks_sn_texsp_declare_ksa_interpreter();
  st |= ks_sn_envmp_declare_ksa_interpreters();
  return st;
}
