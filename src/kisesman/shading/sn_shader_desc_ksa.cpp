// Shader descriptors in archives: the "ShaderDesc" element holding the shader element
// and one "ShaderEntityArg" element per entity argument the descriptor owns, each
// holding its entity.

#include <cstring>
#include <vector>

#include "ki_shader_instance.h"
#include "kishaddb.h"
#include "shaders/sn_shade.h"
#include "shaders/sn_shade_args.h"
#include "shading/sn_shader_desc.h"
#include "shading/sn_shent.h"
#include "sn_entities.h"

namespace {

constexpr KtNat32 kTagDesc = 0x170065u, kTagArg = 0x170066u, kTagShader = 0x40u, kTagEntity = 0x17000Au;
constexpr KtNat32 kVersion = 0x07060000u;
constexpr KtNat32 kNamedAbove = 0x1FFFu;
constexpr KtNat16 kNotOwned = 0x0001;
constexpr KtNat32 kQuiet = 0x40000001u;
enum : KtNat32 { kShaderVersion = 1 };
enum : KtNat32 { kArgIndex = 1, kArgName = 2 };

// One "ShaderEntityArg" as read: its entity and its name or stored index.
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

// The argument of the shader's table entry with the name; 0 when there is none.
KtNat32 arg_named(KtNat32 shader_index, const char *name) {
  const KtSnShadeEntry *s = sn_shade_table_lookup(shader_index, kShadeShader);
  if (!s) return 0;
  for (KtNat32 i = s->first_child, guard = 0; i && guard < 0x10000u; ++guard) {
    const KtSnShadeEntry *a = sn_shade_table_lookup(i, 0);
    if (!a) break;
    if (a->name && std::strcmp(a->name, name) == 0) return a->index;
    i = a->next_sibling;
  }
  return 0;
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
    auto *s = static_cast<_KtShader *>(d->shader);
    _data v = ki::data_none();
    v.type = KI_TYPE_ENUM;
    v.value.enumeration = s->prototype ? KsShaderPrototypeGetLatestVersion(s->prototype) : 1024;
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
  if (name && name->type == KI_TYPE_STRING && name->value.string) {
    item.name = name->value.string;
  } else {
    const _data *index = KsKSAReadStackGetAttribute(e, kArgIndex, 1);
    if (!index) return 2;
    item.index = index->value.nat32;
  }
  bool found = false;
  item.entity = static_cast<_KtEntity *>(take_child(e, kTagEntity, &found));
  if (!found) return 2;
  if (!item.entity) return kSnBad;
  items->push_back(std::move(item));
  return 0;
}

KtStatus desc_read(KcTagStackElement *e, KtNat32 status) {
  auto *items = static_cast<Items *>(KsKSAReadStackGetData(e));
  KsKSAReadStackSetData(e, nullptr);
  if (status & 0x2u) {
    free_items(items);
    return status;
  }
  auto *shader = static_cast<_KtShader *>(take_child(e, kTagShader));
  KtSnShaderDesc *d = shader ? ks_sn_shader_desc_create(nullptr, shader, 0) : nullptr;
  if (!d) {
    if (shader) sn_shader_release(shader);
    free_items(items);
    return 2;
  }
  KtStatus st = 0;
  Items none;
  for (Item &i : items ? *items : none) {
    const KtNat32 index = i.name.empty() ? i.index : arg_named(d->index, i.name.c_str());
    if (index && !KI_FAILED(ks_sn_shader_desc_prepend_arg(d, index, i.entity))) {
      i.entity = nullptr;
    } else {
      st |= 2;  // an argument the shader no longer has goes with its entity
    }
  }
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

}  // namespace

KtStatus ks_sn_shader_desc_ksa_write(KcWriter *w, KtSnShaderDesc *d) {
  if (!KsKSAInterpreterGet(kTagDesc)) return 2;
  return KsKSAInterpreterWrite(kTagDesc, w, 0, 0, d);
}

KtStatus ks_sn_shader_desc_declare_ksa_interpreters(void) {
  KcTagIntBase *desc = KsKSAInterpreterDeclare(kTagDesc, "ShaderDesc", kVersion, desc_start, desc_read, desc_write,
                                               desc_destroy, nullptr, nullptr, nullptr);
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
