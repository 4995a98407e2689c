// The material entity: a shading-core material, up to five component entities
// (colour, reflectance, transparency, displacement, texture space) whose run-time
// shaders its update puts into the material with length arguments scaled, and the
// interface shader "material" that carries the scale. Also the interface shader's
// definition and the "MaterialEntity" archive element.

#include <cmath>
#include <cstring>
#include <utility>

#include "ki_image.h"
#include "ki_journal.h"
#include "ki_material.h"
#include "ki_param.h"
#include "ki_shader_frame.hpp"
#include "ki_shader_instance.h"
#include "kiksaio.h"
#include "kishaddb.h"
#include "kiobject.h"
#include "shaders/sn_shade.h"
#include "shaders/sn_shade_args.h"
#include "shading/sn_shader_desc.h"
#include "shading/sn_shent.h"
#include "entities/sn_tree.h"
#include "sn_entities.h"
#include "sn_persist.h"
#include "thumb/sn_thumb.h"

namespace {

constexpr KtNat32 kType = 3, kListId = 0x170021u, kTag = 0x170011u;
constexpr KtNat32 kSlots = 5, kTextureSlot = 4;
constexpr KtNat32 kColourClass = 0x50001u, kInterfaceClass = 0x8C0001u;
constexpr KtNat32 kQuiet = 0x40000001u;
constexpr KtNat32 kMaterialGroup = 103;
// Record flags.
constexpr KtNat32 kCreating = 0x10000u, kDying = 0x20000u, kScaleApplied = 0x40000u, kNeedsSpace = 0x80000u,
                  kScaleChanged = 0x100000u, kAutoSpace = 0x1000000u, kUpdating = 0x2000000u,
                  kDestroyingComponent = 0x4000000u, kUnitsOff = 0x10000000u;
constexpr KtNat32 kSpaceKept = 1u << 4;  // the texture space's bit among the components kept as entities
constexpr KtNat32 kArchivedFlags = 0xFFFFFFu;
constexpr KtNat32 kComponentNames = 960;  // the messages naming the components as the material does

constexpr const char *kArgNames[kSlots] = {"colour", "reflectance", "transparency", "displacement", "texture space"};

// What the update last saw of a component: the changes it reports to the shading
// core's listeners are the differences from it.
struct Tracker {
  _KtEntity *entity;
  KtNat32 update_time;
  KtNat16 index;
  KtNat32 params_time;
  KtFloat length;  // the one length argument's value as put into the material, else 0
};

struct Material {
  KtSnShaderDesc *desc;
  KtMaterial *material;
  _KtEntity *components[kSlots];
  Tracker trackers[kSlots];
  void *icon;
  KtNat32 icon_state;
  KtFloat scale;
  KtNat32 flags;
  void *unknown;
};

struct Unit {
  KtEntityClass *cls = nullptr;
  KtFreeList list = nullptr;
  KtMaterial *plastic = nullptr;  // the default material
  _KtEntity *component = nullptr;  // the material shader components show their icons on
  KtNat32 interface_index = 0, scale_index = 0;
  KtNat32 arg_index[kSlots] = {};
  KtSnShaderDescFuncs funcs{};
  KtNat32 invalid = 0;  // the invalidation bits the running update collected
  bool up = false;
};
Unit g_unit;

_KtShader *sh(void *s) { return static_cast<_KtShader *>(s); }

bool same_scale(KtFloat a, KtFloat b) { return std::fabs(a - b) < (std::fabs(a) + std::fabs(b) + 1) * 1e-5f; }

Material *record_of(_KtEntity *e) {
  return e && e->item && sn_type_of(e) == kType ? static_cast<Material *>(e->item->data) : nullptr;
}

// The descriptor's hook: a component argument set on the interface names its slot's
// entity.
KtStatus on_set_arg(void *, KtSnShaderDesc *d, KtNat32 index, KtNat32, _data *value) {
  auto *shader = d ? sh(d->shader) : nullptr;
  _data data = ki::data_none();
  if (!shader || KI_FAILED(KiShaderGetArg(shader, "interface data", &data)) || !data.value.ptr) return 0;
  auto *r = static_cast<Material *>(data.value.ptr);
  for (KtNat32 i = 0; i < kSlots; ++i)
    if (g_unit.arg_index[i] && g_unit.arg_index[i] == index)
      r->components[i] = value ? static_cast<_KtEntity *>(value->value.ptr) : nullptr;
  return 0;
}

KtStatus on_get_arg(void *, KtSnShaderDesc *, KtNat32, KtNat32, _data *) { return 0; }

void set_interface_scale(Material *r) {
  if (!r->desc || !r->desc->shader) return;
  _data v = ki::data_double(r->scale);
  KiShaderSetArg(sh(r->desc->shader), "scale", &v);
}

// The table indices of the interface and its arguments.
void lookup_indices() {
  const char *path[3] = {"interface", "material", nullptr};
  g_unit.interface_index = ks_sn_shade_get_index(2, path);
  for (KtNat32 i = 0; i < kSlots; ++i) {
    path[2] = kArgNames[i];
    g_unit.arg_index[i] = ks_sn_shade_get_index(3, path);
  }
  path[2] = "scale";
  g_unit.scale_index = ks_sn_shade_get_index(3, path);
}

Material *make_record(KtMaterial *material, KtSnShaderDesc *desc) {
  if (!g_unit.interface_index) lookup_indices();
  auto *r = static_cast<Material *>(sn_zalloc(g_unit.list, sizeof(Material)));
  if (!r) return nullptr;
  if (!desc) desc = ks_sn_shader_desc_create(nullptr, nullptr, g_unit.interface_index);
  if (!desc) {
    KiFreeListDeallocate(g_unit.list, r);
    return nullptr;
  }
  r->desc = desc;
  r->material = material;
  r->icon_state = kSnIconMade;
  r->scale = 1.0f;
  desc->funcs = &g_unit.funcs;
  if (desc->shader) {
    _data data = ki::data_ptr(r);
    KiShaderSetArg(sh(desc->shader), "interface data", &data);
  }
  return r;
}

KtStatus free_record(Material *r, KtNat32 flags) {
  r->flags |= kDying;
  KtStatus s = 0;
  for (KtNat32 i = 0; i < kSlots; ++i) {
    _KtEntity *c = r->components[i];
    r->components[i] = nullptr;
    if (!c) continue;
    if (c->parent && record_of(c->parent) == r) c->parent = nullptr;  // no detach from a material going away
    s |= ks_sn_entity_destroy(c, flags & ~0x80000000u);
  }
  if (r->desc) s |= ks_sn_shader_desc_free(r->desc, flags);
  if (r->material) s |= KiMaterialDestroy(r->material);
  if (r->icon) s |= KiImageDestroy(static_cast<KtImage *>(r->icon));
  if (r->unknown) ks_sn_entity_destroy_unknown_data(nullptr, r->unknown);
  KiFreeListDeallocate(g_unit.list, r);
  return s;
}

// Puts the entity into its slot: attached to the descriptor under its argument (with
// the owner told), or the slot's old entity taken off.
void set_component(_KtEntity *owner, Material *r, KtNat32 slot, _KtEntity *entity) {
  const KtNat32 index = g_unit.arg_index[slot];
  if (entity && index)
    ks_sn_shader_desc_set_entity_arg(owner, r->desc, index, entity);
  else if (!entity && r->components[slot])
    ks_sn_shader_desc_set_entity_arg(owner, r->desc, 0, r->components[slot]);
  r->components[slot] = entity;
}

KtNat32 slot_of(_KtEntity *entity) {
  const KtNat32 code = ks_sn_shader_entity_get_class(entity);
  return code >= kColourClass && code < kColourClass + kSlots ? code - kColourClass : kSlots;
}

KtNat32 slot_holding(const Material *r, const _KtEntity *entity) {
  for (KtNat32 i = 0; i < kSlots; ++i)
    if (r->components[i] == entity) return i;
  return kSlots;
}

/* ---- update ------------------------------------------------------------------------------------------------------ */

// A component's invalidation bits: bit slot its shader or its several lengths, bit
// slot + 5 its arguments, bit slot + 10 its one length.
constexpr KtNat32 kBitArguments = 5, kBitLength = 10;
constexpr KtNat32 kAllInvalid = 0x7FFFu;

// The entity whose descriptor holds a component's shader: a reference leads to it.
_KtEntity *holder_of(_KtEntity *component) {
  return sn_entity_is_reference(component) ? sn_entity_follow_to_end(component) : component;
}

// The length arguments of a component's shader (their table entries flag them):
// multiplied by the factor in a copy made once (*owned then set). Counts them and
// gives the value of the first as it goes into the material.
struct Lengths {
  KtNat32 count = 0;
  KtFloat first = 0;
};

KtStatus scale_lengths(Material *r, KtNat32 slot, KtFloat s, KtDouble u, _KtShader **shader, bool *owned,
                       Lengths *found) {
  const KtSnShadeEntry *entry = sn_shade_table_lookup(ks_sn_shader_get_index(*shader), kShadeShader);
  if (!entry || !(entry->flags & kShadeScaled)) return 0;
  for (KtNat32 a = entry->first_child, guard = 0; a && guard < 0x10000u; ++guard) {
    const KtSnShadeEntry *arg = sn_shade_table_lookup(a, 0);
    if (!arg) break;
    a = arg->next_sibling;
    if (!(arg->flags & kShadeScaled)) continue;
    const double factor = (slot == kTextureSlot || (arg->flags & 0x40)) ? u
                          : u > 0                                        ? (s > 0 ? s : 1.0) * u
                                                                         : s;
    r->flags |= kScaleApplied;
    if (factor > 0 && !*owned) {
      _KtShader *copy = KiShaderCopy(*shader);
      if (!copy) return kSnNoMemory;
      *shader = copy;
      *owned = true;
    }
    _data value = ki::data_none();
    const bool is_float = !KI_FAILED(KiShaderGetArg(*shader, arg->name, &value)) && value.type == KI_TYPE_FLOAT;
    if (is_float && factor > 0) {
      value.value.flt = static_cast<KtFloat>(value.value.flt * factor);
      KiShaderSetArg(*shader, arg->name, &value);
    }
    if (found->count++ == 0 && is_float) found->first = value.value.flt;
  }
  return 0;
}

// What changed of a component since the tracker last saw it: its table index, its
// descriptor's arguments and its one length (several lengths count as a new shader).
KtNat32 tracked_changes(Tracker &t, KtNat32 slot, const KtSnShaderDesc *d, const Lengths &lengths) {
  KtNat32 bits = 0;
  if (const KtNat16 index = ks_sn_shader_desc_get_index(d); index != t.index) {
    t.index = index;
    bits |= 1u << slot;
  }
  if (const KtNat32 params = ks_sn_shader_desc_get_params_time(d); params != t.params_time) {
    t.params_time = params;
    bits |= 1u << (slot + kBitArguments);
  }
  if (lengths.count != 1) {
    t.length = 0;
    if (lengths.count > 1) bits |= 1u << slot;
  } else if (!same_scale(lengths.first, t.length)) {
    t.length = lengths.first;
    bits |= 1u << (slot + kBitLength);
  }
  return bits;
}

// The run-time shader of a component, with its length arguments scaled into a copy of
// its own when a factor applies (*owned then set), and in *bits what changed of it
// since the last update (only when the component changed or the scale did).
KtStatus component_shader(Material *r, KtNat32 slot, KtFloat s, KtDouble u, _KtShader **out, bool *owned,
                          KtNat32 *bits) {
  *out = nullptr;
  *owned = false;
  *bits = 0;
  _KtEntity *c = r->components[slot];
  Tracker &t = r->trackers[slot];
  if (t.entity != c) {
    t.entity = c;
    t.update_time = 0;
  }
  KtEntityWatch watch{c, t.update_time};
  const bool changed = ks_sn_entity_time_update(&watch, nullptr) != 0;
  t.update_time = watch.last;
  _data v = ki::data_none();
  const KtStatus got = ks_sn_entity_get_variable(c, 0x41, &v);
  if (KI_FAILED(got)) return got;
  auto *shader = sh(v.value.ptr);
  if (!shader) return 0;
  const KtSnShaderDesc *d = ks_sn_shader_entity_get_shader_desc(holder_of(c));
  if (!d) return kSnBad;
  if (ks_sn_shader_get_class(shader, nullptr, nullptr) != kColourClass + slot) return 0;
  Lengths lengths;
  if (const KtStatus scaled = scale_lengths(r, slot, s, u, &shader, owned, &lengths); KI_FAILED(scaled)) return scaled;
  if (changed || (r->flags & kScaleChanged)) *bits = tracked_changes(t, slot, d, lengths);
  *out = shader;
  return 0;
}

bool needs_texture_space(_KtShader *shader) {
  KtNat32 word = 0;
  if (KI_FAILED(KiShaderGetFlags(shader, 0, &word))) return false;
  if (word == 1) return true;
  const char *name = shader->prototype ? ks_sn_shader_get_type(shader, nullptr) : nullptr;
  return word == 3 && name && std::strncmp(name, "wrapped", 7) == 0;
}

// An automatic texture space still as it was made: an "st layout" whose placement
// values are all at their defaults and whose decal mode is 1.
bool space_is_auto(_KtEntity *space) {
  auto *s = sh(ks_sn_texture_space_get_shader(space));
  if (!s || ks_sn_shader_get_index(s) != 1209) return false;
  const struct {
    const char *name;
    KtFloat value;
  } floats[] = {{"rotation", 0}, {"s scale", 1}, {"t scale", 1}, {"s offset", 0}, {"t offset", 0}};
  for (const auto &f : floats) {
    _data v = ki::data_none();
    if (KI_FAILED(KiShaderGetArg(s, f.name, &v)) || v.value.flt != f.value) return false;
  }
  for (const char *name : {"s reflect", "t reflect", "offset centre"}) {
    _data v = ki::data_none();
    if (KI_FAILED(KiShaderGetArg(s, name, &v)) || v.value.boolean) return false;
  }
  _data mode = ki::data_none();
  return !KI_FAILED(KiShaderGetArg(s, "decal mode", &mode)) && mode.value.enumeration == 1;
}

bool has_auto_space(const Material *r) {
  return (r->flags & kAutoSpace) && r->components[kTextureSlot] && space_is_auto(r->components[kTextureSlot]);
}

// The settings under which a material makes entities of its own: every right granted
// meanwhile (the caller's right to write the owner is asked before), and the new
// entities take the owner's access flags and owner. Put back at the end.
class CreationSettings {
 public:
  explicit CreationSettings(_KtEntity *owner) : appl_(ks_sn_appl()), tree_(ks_sn_tree()) {
    if (appl_) {
      mode_ = appl_->access_mode;
      appl_->access_mode = kGrantAll;
    }
    if (tree_) {
      creator_ = tree_->item_owner;
      tree_->item_owner = owner;
    }
  }
  ~CreationSettings() {
    if (appl_) appl_->access_mode = mode_;
    if (tree_) tree_->item_owner = creator_;
  }
  CreationSettings(const CreationSettings &) = delete;
  CreationSettings &operator=(const CreationSettings &) = delete;

 private:
  static constexpr KtNat32 kGrantAll = 0x3FFu;
  KtApplContext *appl_;
  KtSnTree *tree_;
  KtNat32 mode_ = 0;
  _KtEntity *creator_ = nullptr;
};

// The texture space a wrapped component needs: an automatic one goes when nothing
// needs it any more (and stops being automatic once the user changed it); without one
// while one is needed, an "st layout" with decal mode 1 is made and attached, when
// the owner may be written. The new space's bits go to *bits.
KtStatus update_auto_space(_KtEntity *owner, Material *r, KtFloat s, KtDouble u, KtNat32 *bits) {
  if (_KtEntity *space = r->components[kTextureSlot]; space && (r->flags & kAutoSpace)) {
    if (!space_is_auto(space)) {
      r->flags = (r->flags & ~kAutoSpace) | kSpaceKept;
    } else if (!(r->flags & kNeedsSpace)) {
      r->flags = (r->flags & ~kAutoSpace) | kDestroyingComponent;
      const KtStatus s = ks_sn_entity_destroy(space, KI_ENTITY_DESTROY_QUIET);
      r->flags &= ~kDestroyingComponent;
      return s;
    }
  }
  if (r->components[kTextureSlot] || !(r->flags & kNeedsSpace) || !owner ||
      ks_sn_entity_get_access(owner, kSnWrite, 0x20000u) != kSnWrite)
    return 0;
  _KtShader *layout = KiShaderCreate(kColourClass + kTextureSlot, "st layout");
  if (!layout) return kSnNoMemory;
  _data wrap = ki::data_none();
  wrap.type = KI_TYPE_ENUM;
  wrap.value.enumeration = 1;
  KiShaderSetArg(layout, "decal mode", &wrap);
  {
    CreationSettings settings(owner);
    _KtEntity *space = ks_sn_texture_space_create(ks_sn_messages_get_std_name(kComponentNames + kTextureSlot), layout);
    if (!space) return kSnNoMemory;
    const KtStatus attached = ks_sn_entity_exchange(space, owner, nullptr, EXCHANGE_ATTACH | EXCHANGE_FORCE);
    if (KI_FAILED(attached)) {
      ks_sn_entity_destroy(space, KI_ENTITY_DESTROY_QUIET);
      return attached;
    }
  }
  _KtShader *shader = nullptr;
  bool owned = false;
  const KtStatus got = component_shader(r, kTextureSlot, s, u, &shader, &owned, bits);
  if (KI_FAILED(got)) return got;
  const KtStatus set = shader ? KiMaterialSetTextureSpace(r->material, shader) : 0;
  if (owned) KiShaderDestroy(shader);
  r->flags = (r->flags | kAutoSpace) & ~kSpaceKept;
  return set;
}

// Every component a material may have, by its pseudo-class: the four shader kinds and
// the texture space.
constexpr KtNat32 kComponentClasses[kSlots] = {192, 193, 194, 195, 13};
constexpr KtStatus kNoAccess = KI_SESMAN_STATUS_ACCESS;

// An entity of the material's own shader of the slot's class (a copy), attached to the
// owner; nothing when the material has no such shader.
KtStatus create_component(_KtEntity *owner, Material *r, KtNat32 slot) {
  _KtShader *own = slot == kTextureSlot ? KiMaterialGetTextureSpace(r->material)
                                        : KiMaterialGetShader(r->material, kColourClass + slot);
  if (!own) return 0;
  _KtShader *copy = KiShaderCopy(own);
  if (!copy) return kSnNoMemory;
  const char *name = ks_sn_messages_get_std_name(kComponentNames + slot);
  _KtEntity *e = slot == kTextureSlot ? ks_sn_texture_space_create(name, copy) : ks_sn_shader_create(name, copy);
  if (!e) {
    KiShaderDestroy(copy);
    return kSnNoMemory;
  }
  const KtStatus attached = ks_sn_entity_exchange(e, owner, nullptr, EXCHANGE_ATTACH | EXCHANGE_FORCE);
  if (KI_FAILED(attached)) ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_QUIET);
  return attached;
}

constexpr KtNat32 kFollowBit = 0x100u;  // << slot: the component follows the material's template
bool follows_template(const Material *r, KtNat32 slot) { return r->flags & (kFollowBit << slot); }
constexpr KtNat32 kActionFollow = 0x800Cu;
constexpr KtNat32 kAssignFromReference = KI_ENTITY_ASSIGN_MOVE | KI_ENTITY_ASSIGN_CHECK_READ;
constexpr KtNat32 kAttachReference = 0x30000u;

// The default material's shader of the slot's class stands in for a component; a
// texture space without a default one is taken out; another slot without one fails.
KtStatus set_default_shader(Material *r, KtNat32 slot) {
  if (slot == kTextureSlot)
    return KiMaterialSetTextureSpace(r->material, g_unit.plastic ? KiMaterialGetTextureSpace(g_unit.plastic) : nullptr);
  _KtShader *d = g_unit.plastic ? KiMaterialGetShader(g_unit.plastic, kColourClass + slot) : nullptr;
  return d ? KiMaterialSetShader(r->material, d) : kSnUnread;
}

// A new reference to the slot's component of the owner's template, named as the
// material names that component; none when there is no template or it has no such
// component.
_KtEntity *template_reference(_KtEntity *owner, KtNat32 slot) {
  _KtEntity *templ = nullptr;
  if (KI_FAILED(ks_sn_entity_get_template(owner, &templ)) || !templ) return nullptr;
  _data v = ki::data_none();
  if (KI_FAILED(ks_sn_entity_get_variable(templ, 0x300004u + slot, &v)) || !v.value.ptr) return nullptr;
  return ks_sn_reference_create(ks_sn_messages_get_std_name(kComponentNames + slot), nullptr,
                                static_cast<_KtEntity *>(v.value.ptr));
}

// The entity's own mark that it follows a template (and is given up when it is changed).
void mark_inherited(_KtEntity *c, bool on) {
  KtEntityWord args[2] = {0, on ? 1u : 0u};
  ks_sn_entity_action(c, KI_ENTITY_ACTION_SET_INHERITED, args);
}

// Brings an existing component in line with its template bit: a component that is to
// follow the template becomes a reference to the template's component; one that is no
// longer to follow it becomes the material's own (the reference resolved into a copy).
// A step that fails leaves the component as it was.
void follow_template_or_own(_KtEntity *owner, Material *r, KtNat32 slot) {
  _KtEntity *c = r->components[slot];
  _data flags = ki::data_none();
  if (KI_FAILED(ks_sn_entity_get_variable(c, KI_ENTITY_VAR_FLAGS | KI_ENTITY_VAR_NO_FOLLOW, &flags)) || !c->item) return;
  const bool follows = follows_template(r, slot);
  const bool inherited = flags.value.bits & KI_ENTITY_INHERITED;
  if (follows && !inherited) {
    _KtEntity *ref = template_reference(owner, slot);
    if (!ref) return;
    if (KI_FAILED(ks_sn_entity_assign(c, ref, kAssignFromReference)))
      ks_sn_entity_destroy(ref, KI_ENTITY_DESTROY_QUIET);
    else
      mark_inherited(c, true);
  } else if (!follows && inherited) {
    if (!KI_FAILED(ks_sn_entity_assign(c, nullptr, 0))) mark_inherited(c, false);
  }
}

// A missing component that is to follow the template: the reference to the template's
// component, attached to the owner, which files it in the slot.
KtStatus attach_template_reference(_KtEntity *owner, KtNat32 slot) {
  _KtEntity *ref = template_reference(owner, slot);
  if (!ref) return 0;
  const KtStatus attached = ks_sn_entity_exchange(ref, owner, nullptr, kAttachReference);
  if (KI_FAILED(attached))
    ks_sn_entity_destroy(ref, KI_ENTITY_DESTROY_QUIET);
  else
    mark_inherited(ref, true);
  return attached;
}

// The component entities the mask names that the material does not have yet, made from
// its own shaders (or, for components following the template, references to the
// template's), under the creation settings. A material the caller may not write gets
// none (0x20000402) and keeps its own shaders in those slots: its right to be written
// is asked before every right is granted for the making. A slot that fails leaves the
// others to be made.
KtStatus create_components(_KtEntity *owner, Material *r, _KtMask mask) {
  if (r->flags & kCreating) return 0;
  _data access = ki::data_none();
  const KtStatus readable = ks_sn_entity_get_variable(owner, KI_ENTITY_VAR_ACCESS, &access);
  if (readable) return readable;
  if (!(access.value.bits & kSnWrite)) return kNoAccess;
  CreationSettings settings(owner);
  r->flags |= kCreating;
  KtStatus st = 0;
  for (KtNat32 slot = 0; slot < kSlots; ++slot) {
    if (!ks_sn_mask_flag_in_mask(mask, kComponentClasses[slot])) continue;
    if (r->components[slot])
      follow_template_or_own(owner, r, slot);
    else if (follows_template(r, slot))
      st |= attach_template_reference(owner, slot);
    else
      st |= create_component(owner, r, slot);
  }
  r->flags &= ~kCreating;
  return st;
}

// The scale factor an update applies: none for a scale of 1 or below 0.
KtFloat applied_scale(KtFloat scale) {
  return scale > 0 && std::fabs(scale - 1) >= (scale + 2) * 1e-5f ? scale : 0.0f;
}

// The units factor: the length scale, while the interface says the material's lengths
// are not in scene units.
KtDouble units_factor(const Material *r) {
  _data units = ki::data_none();
  if (!r->desc->shader || KI_FAILED(KiShaderGetArg(sh(r->desc->shader), "kimaterialunitsscale", &units)) ||
      units.type != KI_TYPE_BOOLEAN || units.value.boolean)
    return 0;
  KtSnModule *m = ks_sn_module();
  return m && m->length_scale > 0 ? m->length_scale : 1.0;
}

// Each component's run-time shader goes into the material, its invalidation bits into
// the accumulator; a component that gives no shader of its class leaves the default
// material's. A shader that needs texture coordinates asks for a texture space.
KtStatus take_component_shaders(Material *r, KtFloat s, KtDouble u) {
  KtStatus st = 0;
  for (KtNat32 slot = 0; slot < kSlots; ++slot) {
    if (!r->components[slot]) continue;
    _KtShader *shader = nullptr;
    bool owned = false;
    KtNat32 bits = 0;
    const KtStatus got = component_shader(r, slot, s, u, &shader, &owned, &bits);
    if (KI_FAILED(got)) {
      st |= got;
      continue;
    }
    if (!shader) {
      if (slot < kTextureSlot) st |= set_default_shader(r, slot);
      continue;
    }
    if (slot < kTextureSlot && !(r->flags & kNeedsSpace) && needs_texture_space(shader)) r->flags |= kNeedsSpace;
    st |= slot == kTextureSlot ? KiMaterialSetTextureSpace(r->material, shader) : KiMaterialSetShader(r->material, shader);
    if (owned) KiShaderDestroy(shader);
    g_unit.invalid |= bits;
  }
  return st;
}

// The material's scale is offered while some component's lengths take it.
void offer_scale(_KtEntity *owner, Material *r) {
  if (!g_unit.scale_index) return;
  const _data offered = ki::data_bits((r->flags & kScaleApplied) ? 0x80000001u : 0x40000001u);
  ks_sn_shader_entity_set_attrib(owner, r->desc, g_unit.scale_index, 0x170010u, 0x27u, &offered);
}

KtStatus material_update(_KtEntity *owner, void *data, KtInt32, KtInt32 *status) {
  auto *r = static_cast<Material *>(data);
  if (status) *status = 1;
  if (!r) return kSnBad;
  if (r->flags & kUpdating) {
    if (status) *status = 4;
    return 0;
  }
  if (r->flags & (kDestroyingComponent | kDying)) {
    if (status) *status = 8;
    return 0;
  }
  KtInt32 ignored = 0;
  const KtStatus desc_status = ks_sn_shader_desc_update(r->desc, nullptr, &ignored);
  r->flags |= kUpdating;
  const KtFloat s = applied_scale(r->scale);
  r->flags &= ~(kScaleApplied | kNeedsSpace);
  g_unit.invalid = 0;
  const KtDouble u = units_factor(r);
  // Without the right to write the material, its update still puts the components it
  // has into it (a read-only material would otherwise never be brought up to date).
  if (const KtStatus made = create_components(owner, r, KI_MASK_ALL_ENTITIES); KI_FAILED(made) && made != kNoAccess) {
    r->flags &= ~kUpdating;
    return desc_status | made;
  }
  // A slot without a component keeps the material's own shader, and nothing is left
  // to do for it: the material is up to date. (Answering "incomplete" here made the
  // framework run this update again at every later look at the material, and report
  // each run as a change to everyone who holds the material.) A component attached
  // later comes through the exchange, which runs the update and marks the material.
  KtStatus st = take_component_shaders(r, s, u);
  KtNat32 space_bits = 0;
  const KtStatus space = update_auto_space(owner, r, s, u, &space_bits);
  g_unit.invalid |= space_bits;
  if (KI_FAILED(space)) {
    r->flags &= ~kUpdating;
    return desc_status | st | space;
  }
  offer_scale(owner, r);
  r->flags &= ~kScaleChanged;
  if (const KtNat32 bits = g_unit.invalid & kAllInvalid) {
    const KtStatus told = ks_sn_material_invalidate(r->material, bits);
    if (KI_FAILED(told)) st |= told;
  }
  r->flags &= ~kUpdating;
  if (status) *status = 4;
  return desc_status | st | space;
}

/* ---- other slots --------------------------------------------------------------------------------------------------- */

// Whoever keeps data made from the material hears that all of it goes.
KtStatus material_destroy(_KtEntity *, void *data, KtNat32 flags) {
  auto *r = static_cast<Material *>(data);
  if (!r) return kSnBad;
  if (r->material) ks_sn_material_invalidate(r->material, kAllInvalid);
  return free_record(r, flags);
}

KtStatus get_base_material(Material *r, KtMaterial **out);

constexpr KtNat32 kCopyNoFollowers = 0x20u;  // copy flag: components following the template are not copied

// The copy starts from the base material (the components folded in) and copies the
// components kept as entities.
KtStatus material_copy(_KtEntity *, void *data, _KtEntity *, KtNat32 flags, void **out) {
  auto *from = static_cast<Material *>(data);
  if (!from || !out) return kSnBad;
  KtMaterial *material = nullptr;
  const KtStatus b = get_base_material(from, &material);
  if (KI_FAILED(b)) return b;
  if (material && !KiMaterialGetTextureSpace(material)) from->flags &= ~kAutoSpace;
  if (!material) material = KiMaterialCopy(from->material);
  if (!material) return kSnNoMemory;
  KtSnShaderDesc *desc = nullptr;
  KtStatus s = ks_sn_shader_desc_copy(from->desc, flags | 0x8u, &desc);
  if (KI_FAILED(s)) {
    KiMaterialDestroy(material);
    return s;
  }
  Material *r = make_record(material, desc);
  if (!r) {
    ks_sn_shader_desc_free(desc, kQuiet);
    KiMaterialDestroy(material);
    return kSnNoMemory;
  }
  r->icon_state = from->icon_state;
  r->flags = from->flags & ~(kUpdating | kDying | kDestroyingComponent | kCreating);
  r->scale = from->scale;
  if (from->icon) KiImageDup(static_cast<KtImage *>(from->icon), reinterpret_cast<KtImage **>(&r->icon));
  if (!(flags & 0x8u))
    for (KtNat32 i = 0; i < kSlots; ++i)
      if (from->components[i] && (from->flags & (1u << i)))
        if (!follows_template(from, i) || !(flags & kCopyNoFollowers))
          if (_KtEntity *c = ks_sn_entity_copy(from->components[i], nullptr, follows_template(from, i) ? 0 : 4))
            set_component(nullptr, r, i, c);
  set_interface_scale(r);
  *out = r;
  return 0;
}

// Whether a component may be taken out: any while the material goes away or destroys
// one itself (replacing it, or dropping an automatic texture space); otherwise only one
// kept as an entity of its own. One the material made, or one following its template,
// stays: the update would only make it again (following ends through action 0x800C).
bool may_detach(const Material *r, KtNat32 slot) {
  return (r->flags & (kDying | kDestroyingComponent)) || (r->flags & (1u << slot));
}

// Whether an entity may come in as a component: a texture space always; a shader entity
// (or a reference to one) only when the descriptor has an argument that takes it.
bool may_attach(const Material *r, _KtEntity *entity) {
  _KtEntity *target = sn_entity_is_reference(entity) ? sn_entity_follow_to_end(entity) : entity;
  if (!target) return false;
  switch (sn_type_of(target)) {
    case KI_ENTITY_TYPE_TEXTURE_SPACE: return true;
    case KI_ENTITY_TYPE_SHADER: return !r->desc || ks_sn_shader_desc_get_arg_index(r->desc, entity) != 0;
    default: return false;
  }
}

// Components come and go through the exchange: a shader entity takes the slot of its
// class, a texture space the last.
KtInt32 material_exchange(_KtEntity *owner, void *data, _KtEntity *entity, _KtEntity *, KtNat32 mode) {
  auto *r = static_cast<Material *>(data);
  if (!r || !entity) return 1;
  const bool test = mode & EXCHANGE_TEST;
  if (mode & EXCHANGE_DETACH) {
    const KtNat32 slot = slot_holding(r, entity);
    if (slot == kSlots) return 1;
    if (test) return may_detach(r, slot) ? 0 : 1;
    set_component((r->flags & kDying) ? nullptr : owner, r, slot, nullptr);
    r->flags &= ~(1u << slot);
    if (follows_template(r, slot)) {  // the template's part leaves with it
      if (!(r->flags & kDying)) set_default_shader(r, slot);
      r->flags &= ~(kFollowBit << slot);
    }
    if (slot == kTextureSlot) {
      r->flags &= ~kAutoSpace;
      if (!(r->flags & kDying)) KiMaterialSetTextureSpace(r->material, nullptr);
    } else {
      KtInt32 status = 0;
      material_update(owner, r, 0, &status);
    }
    return 0;
  }
  if (mode & EXCHANGE_ATTACH) {
    const KtNat32 slot = slot_of(entity);
    if (slot == kSlots) return 1;
    if (test) return may_attach(r, entity) ? 0 : 1;
    if (_KtEntity *old = r->components[slot]; old && old != entity) {
      r->flags |= kDestroyingComponent;
      const KtStatus s = ks_sn_entity_destroy(old, 0x80000000u);
      r->flags &= ~kDestroyingComponent;
      if (KI_FAILED(s)) return 1;
      r->components[slot] = nullptr;
    }
    // A component the material makes for itself is filed without owner; one given
    // from outside is kept as an entity of its own.
    if (r->flags & kCreating) {
      set_component(nullptr, r, slot, entity);
    } else {
      set_component(owner, r, slot, entity);
      r->flags |= 1u << slot;
    }
    if (slot == kTextureSlot) {
      r->flags &= ~kAutoSpace;
    } else {
      KtInt32 status = 0;
      material_update(owner, r, 0, &status);
    }
    return 0;
  }
  return 1;
}

// Expand flag: a failure to bring the components up to date does not end the listing.
constexpr KtNat32 kExpandDespiteFailure = 0x400u;

// Whether a component is asked for: by the pseudo-class of its slot, or by its own
// class.
bool component_in_mask(_KtEntity *c, KtNat32 slot, _KtMask mask) {
  return ks_sn_mask_flag_in_mask(mask, kComponentClasses[slot]) > 0 || ks_sn_entity_in_mask(c, mask);
}

// The components are brought up to date before they are listed: the whole update
// when the texture space is asked for (it may be made or dropped there), else the
// making of the missing components the mask asks for. Listing places, or listing the
// children of a material just read only to give them their parent, changes nothing.
// A material the caller may not write lists the components it has.
KtInt32 material_expand(_KtEntity *owner, void *data, _KtMask mask, KtNat32 flags, KtEntityRef **list) {
  auto *r = static_cast<Material *>(data);
  if (!r) return -1;
  const KtSnTree *t = ks_sn_tree();
  const bool adopting = t && (t->mode_flags & kSnModeAdopting);
  if (!(flags & KI_EXPAND_PLACES) && !adopting && !(r->flags & kDying)) {
    KtStatus s = 0;
    if (ks_sn_mask_flag_in_mask(mask, kComponentClasses[kTextureSlot]) > 0) {
      KtInt32 status = 0;
      s = material_update(owner, r, 0, &status);
    } else {
      s = create_components(owner, r, mask);
    }
    if (KI_FAILED(s) && s != kNoAccess && !(flags & kExpandDespiteFailure)) return -1;
  }
  KtInt32 count = 0;
  for (KtNat32 i = kSlots; i-- > 0;)
    if (_KtEntity *c = r->components[i]; c && component_in_mask(c, i, mask))
      ks_sn_entity_expand_prepend(list, c, KI_MASK_ALL, flags, &count);
  return count;
}

// A merge takes the source's scale and merges the components slot by slot through
// the entity model's slot merge; both materials count as being merged meanwhile, so
// that their components may leave them.
constexpr KtNat32 kMergeRenames = 0x10000u;  // components named as the material names them take its name
constexpr KtNat32 kPlainTransparency = 47, kPlainDisplacement = 50;

// A component keeps its own name when it is the plain transparency or displacement
// (or its index cannot be read).
bool renamed_by_merge(_KtEntity *c, KtNat32 slot) {
  if (slot != 2 && slot != 3) return true;
  _data index = ki::data_none();
  if (ks_sn_entity_get_variable(c, KI_ENTITY_VAR_SHADER_INDEX, &index) != 0) return false;
  return (index.value.nat32 & 0xFFFFu) != (slot == 2 ? kPlainTransparency : kPlainDisplacement);
}

KtStatus material_merge(_KtEntity *target, void *data, _KtEntity *source, void *source_data, _KtMask mask,
                        KtNat32 flags) {
  auto *to = static_cast<Material *>(data), *from = static_cast<Material *>(source_data);
  if (!to || !from) return kSnBad;
  const KtNat32 to_dying = to->flags & kDying, from_dying = from->flags & kDying;
  to->flags |= kDying;
  from->flags |= kDying;
  to->scale = from->scale;
  KtBoolean take = (flags & kSnMergeKeepSignificant) ? 0 : 1;
  KtStatus s = 0;
  for (KtNat32 slot = 0; slot < kSlots && !KI_FAILED(s); ++slot)
    s = ks_sn_entity_do_merge(target, nullptr, 0, to->components[slot], from->components[slot], mask, flags, 1, &take);
  to->flags = (to->flags & ~kDying) | to_dying;
  from->flags = (from->flags & ~kDying) | from_dying;
  set_interface_scale(to);
  if (KI_FAILED(s) || !(flags & kMergeRenames) || !take || !source || !source->name) return s;
  for (KtNat32 slot = 0; slot < kSlots; ++slot) {
    _KtEntity *c = to->components[slot];
    const char *component = ks_sn_messages_get_std_name(kComponentNames + slot);
    if (!c || !c->name || !component || !ks_sn_entity_name_matches(c->name, component, KI_SEARCH_EXACT)) continue;
    if (!renamed_by_merge(c, slot)) continue;
    _data name = ki::data_string(source->name);
    ks_sn_entity_set_variable(c, KI_ENTITY_VAR_NAME, &name);
  }
  return s;
}

KtStatus material_debug(void *data, KtNat32 flags) {
  auto *r = static_cast<Material *>(data);
  if (!r) return kSnBad;
  // The components print as the descriptors' arguments do.
  const KtNat32 passed = (flags & 0x1000000u) ? flags & ~0x1000000u : (flags & 0x2000000u) ? flags : 1u;
  KtStatus s = ks_sn_session_output_message(nullptr, "Flags: 0x%08x\n", r->flags);
  s |= ks_sn_session_output_message(nullptr, "Scale: %g\n", static_cast<KtDouble>(r->scale));
  for (_KtEntity *c : r->components)
    if (c) s |= ks_sn_entity_debug(c, nullptr, passed);
  return s;
}

// A purge lets each component give up its run-time shader; the material takes the
// default material's shader of that class meanwhile. With 0x10000000 it only asks
// whether there is anything to purge.
KtStatus material_purge(_KtEntity *, void *data, KtNat32 flags) {
  auto *r = static_cast<Material *>(data);
  if (!r) return kSnBad;
  if (flags & 0x10000000u) {
    for (_KtEntity *c : r->components)
      if (c && ks_sn_entity_purge(c, flags) == 0) return 0;
    return 2;
  }
  KtStatus s = 0;
  for (KtNat32 slot = 0; slot < kSlots; ++slot) {
    if (!r->components[slot]) continue;
    s |= ks_sn_entity_purge(r->components[slot], flags);
    if (slot < kTextureSlot && g_unit.plastic)
      if (_KtShader *d = KiMaterialGetShader(g_unit.plastic, kColourClass + slot)) KiMaterialSetShader(r->material, d);
  }
  return s == kSnNothingChanged ? s : (s & ~kSnNothingChanged);
}

// Action 0x800C: the chosen components start or stop following the template. One
// that starts gets the default material's shader until its reference exists (made by
// the next update); one that stops is resolved into the material's own.
constexpr KtNat32 kChooseSlot = 0x10000u;  // << slot, when no component is given
constexpr KtNat32 kFollowOn = 0x1u;

KtStatus set_following(_KtEntity *owner, Material *r, KtEntityWord *args) {
  auto *given = args ? reinterpret_cast<_KtEntity *>(args[0]) : nullptr;
  const KtNat32 bits = args ? static_cast<KtNat32>(args[1]) : 0;
  KtNat32 chosen = 0;
  if (given) {
    const KtNat32 slot = slot_holding(r, given);
    if (slot == kSlots) return kSnBad;
    chosen = 1u << slot;
  } else {
    for (KtNat32 slot = 0; slot < kSlots; ++slot)
      if (bits & (kChooseSlot << slot)) chosen |= 1u << slot;
  }
  KtStatus st = 0;
  for (KtNat32 slot = 0; slot < kSlots && !KI_FAILED(st); ++slot) {
    if (!(chosen & (1u << slot))) continue;
    const KtNat32 follow = kFollowBit << slot;
    if ((bits & kFollowOn) && !(r->flags & follow)) {
      st = set_default_shader(r, slot);
      if (!KI_FAILED(st)) r->flags |= follow;
    } else if (!(bits & kFollowOn) && (r->flags & follow)) {
      r->flags &= ~follow;
      if (r->components[slot]) follow_template_or_own(owner, r, slot);
    }
  }
  return st;
}

// Renders the material's icon into its slot (the one there stays when the render
// fails); an icon made counts as made automatically.
KtStatus make_icon(_KtEntity *e, Material *r) {
  const KtStatus s = ks_sn_material_icon(e, &r->icon);
  if (!KI_FAILED(s)) r->icon_state = kSnIconMade;
  return s;
}

KtStatus material_action(_KtEntity *e, void *data, KtNat32 id, KtEntityWord *args) {
  auto *r = static_cast<Material *>(data);
  if ((id & 0xFFFFu) == kActionFollow && r) {
    if (id & 0x20000u) return 2;
    if (id & KI_ENTITY_VAR_JOURNAL) {
      KiJournalGenericPtr(args ? reinterpret_cast<const void *>(args[0]) : nullptr);
      KiJournalBitfield(args ? static_cast<KtNat32>(args[1]) : 0u);
      KiJournalEnd();
    }
    if (id & KI_ENTITY_VAR_QUERY) return 0;
    return set_following(e, r, args);
  }
  if ((id & 0xFFFFu) == 0x8001u) {
    if (id & 0x20000u) return 2;
    if (id & KI_ENTITY_VAR_QUERY) return 0;
    if (!r) return kSnBad;
    // Asked for while automatic icons are off, the icon counts as the user's.
    const KtStatus s = make_icon(e, r);
    if (!KI_FAILED(s) && !ks_sn_icons_automatic()) r->icon_state = kSnIconUser;
    return s;
  }
  return ks_sn_shader_entity_action(e, r ? r->desc : nullptr, id, args);
}

bool any_follows(const Material *r) { return r->flags & (((1u << kSlots) - 1) * kFollowBit); }

KtNat32 local_id(KtNat32 id) {
  const KtNat32 base = id & ~0xF0000u;
  if ((base >> 20) == kType) return base & 0xFFFFu;
  switch (base) {
    case 0x19: return 0x19;
    case 0x41: return 0x000B;
    case 0x42: return 0x0001;
    case 0x47: return 0x000D;
    case 0x8040: return 0x8040;
    case 0x8045: return 0x800C;
    case 0x8046: return 0x800E;
    default: return 0;
  }
}

KtStatus material_get_var(_KtEntity *e, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<Material *>(data);
  if (!r) return kSnBad;
  const KtNat32 local = local_id(id);
  const bool component = local >= 0x0004 && local <= 0x0008;
  switch (local) {
    case 0x19: case 0x000B: case 0x0001: case 0x000D: case 0x8040: case 0x800C: case 0x800E: case 0x000F:
    case 0x8002: case 0x0003: break;
    default:
      if (!component) return 2;
  }
  if (local == 0x19 && !r->desc) return 2;
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!value) return kSnBad;
  if (local == 0x800E && any_follows(r)) return kSnBad;
  if (component) {
    *value = ki::data_ptr(r->components[local - 0x0004]);
    return 0;
  }
  switch (local) {
    case 0x19: *value = ki::data_ptr(reinterpret_cast<void *>(uintptr_t{1})); return 0;
    case 0x000B:
      *value = ki::data_none();
      value->type = KI_TYPE_SHADER;
      value->value.ptr = r->desc->shader;
      return 0;
    case 0x0001: *value = ki::data_ptr(r->material); return 0;
    case 0x000D: *value = ki::data_bits(kInterfaceClass); return 0;
    case 0x8040:
      // Without an icon one is made on demand while automatic icons are on; a
      // failed render answers no icon.
      if (!r->icon && ks_sn_icons_automatic()) make_icon(e, r);
      *value = ki::data_ptr(r->icon);
      return 0;
    case 0x800C: *value = ki::data_nat32(ks_sn_shader_desc_get_index(r->desc)); return 0;
    case 0x800E: *value = ki::data_bits(ks_sn_shader_desc_get_state(r->desc)); return 0;
    case 0x000F:
      *value = ki::data_none();
      value->type = KI_TYPE_ENUM;
      value->value.enumeration = kMaterialGroup;
      return 0;
    case 0x8002: *value = ki::data_double(r->scale); return 0;
    default:
      *value = ki::data_bits(((r->flags & kNeedsSpace) ? 0x10000u : 0) | ((r->flags & kScaleApplied) ? 0x20000u : 0));
      return 0;
  }
}

KtStatus material_set_var(_KtEntity *e, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<Material *>(data);
  if (!r) return kSnBad;
  const KtNat32 local = local_id(id);
  if (local != 0x8040 && local != 0x800E && local != 0x8002) return 2;
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!value) return kSnBad;
  KtStatus s = 0;
  if (local == 0x8040) {
    if (value->type != KI_TYPE_POINTER) return ks_sn_bad_var_type(value->type, KI_TYPE_POINTER, id);
    if (r->icon && r->icon != value->value.ptr) KiImageDestroy(static_cast<KtImage *>(r->icon));
    r->icon = value->value.ptr;
    r->icon_state = kSnIconUser;
  } else if (local == 0x800E) {
    if (any_follows(r)) return kSnBad;  // the snapshot would not hold the template's part
    if (value->type != KI_TYPE_BITFIELD) return ks_sn_bad_var_type(value->type, KI_TYPE_BITFIELD, id);
    s = ks_sn_shader_desc_set_state(e, r->desc, value->value.bits);
  } else {
    if (value->type != KI_TYPE_DOUBLE) return ks_sn_bad_var_type(value->type, KI_TYPE_DOUBLE, id);
    s = ks_sn_material_update_from_interface(r, value->value.dbl);
  }
  if (KI_FAILED(s)) return s;
  // The interface takes the scale through its descriptor, which then knows itself
  // changed against a snapshot taken before.
  if (g_unit.scale_index) {
    const _data scale = ki::data_double(r->scale);
    ks_sn_shader_entity_set_attrib(e, r->desc, g_unit.scale_index, 0x170002u, 0x27u, &scale);
  } else {
    set_interface_scale(r);
  }
  return s;
}

/* ---- the interface shader "material" --------------------------------------------------------------------------- */

using namespace ki::shframe;

constexpr KtNat32 kVersion = 0x07060300u;
constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL, kPredefined = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
constexpr KtNat32 kCapabilities[] = {16, kMaterialGroup};
enum : KtNat32 { kArgScale = 5, kArgUnits = 6, kArgData = 7, kArgUnitsScale = 8 };

constexpr Param arg(const char *name, KtType type, KtNat32 uid, KtBitfield flags, Value def = {},
                    KtNat32 version = kVersion) {
  Param p;
  p.name = name;
  p.type = type;
  p.flags = flags;
  p.def = def;
  p.version = version;
  p.uid = uid;
  return p;
}

constexpr Param scale_arg() {
  Param p = arg("scale", KI_TYPE_DOUBLE, 54, kOwn, num(1.0));
  p.range = at_least(0);
  return p;
}

// The component arguments take any shader: the libraries' shaders do not carry their
// class's capability code, which a class constraint would ask of them.
constexpr Param kParams[] = {
    arg("colour", KI_TYPE_SHADER, 49, kOwn),
    arg("reflectance", KI_TYPE_SHADER, 50, kOwn),
    arg("transparency", KI_TYPE_SHADER, 51, kOwn),
    arg("displacement", KI_TYPE_SHADER, 52, kOwn),
    arg("texture space", KI_TYPE_SHADER, 53, kOwn),
    scale_arg(),
    arg("enable units scaling", KI_TYPE_BOOLEAN, 55, kOwn, num(1), 0x07070300u),
    arg("interface data", KI_TYPE_POINTER, 13, kPredefined),
    arg("kimaterialunitsscale", KI_TYPE_BOOLEAN, 47, kPredefined, num(0)),
};

void copy_units_switch(KtShaderData *d) {
  if (d && d->arg_count > kArgUnitsScale) {
    d->args[kArgUnitsScale] = d->args[kArgUnits];
    d->args[kArgUnitsScale].type = KI_TYPE_BOOLEAN;
  }
}

// On reset the interface hands its scale to the material that owns it; without one,
// or when the material refuses it, the instance stays out of date so that the next
// reset hands it over again.
KtStatus material_uniforms(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || d->arg_count <= kArgUnitsScale) return kSnBad;
  void *owner = d->args[kArgData].value.ptr;
  if (!owner || KI_FAILED(ks_sn_material_update_from_interface(owner, d->args[kArgScale].value.dbl)))
    d->last_reset = d->last_change - 1;
  copy_units_switch(d);
  return 0;
}

KtStatus material_load(void *data) {
  copy_units_switch(static_cast<KtShaderData *>(data));
  return 0;
}

/* ---- archive element ------------------------------------------------------------------------------------------------ */

constexpr KtNat32 kTagImage = 0x12u, kTagShader = 0x40u, kTagEntity = 0x17000Au;
enum : KtNat32 { kAttrScale = 1, kAttrFlags = 2, kAttrUserImage = 3 };

bool units_scale_off(const Material *r) {
  _data v = ki::data_none();
  return r->desc && r->desc->shader && !KI_FAILED(KiShaderGetArg(sh(r->desc->shader), "kimaterialunitsscale", &v)) &&
         v.type == KI_TYPE_BOOLEAN && !v.value.boolean;
}

bool is_none(_KtShader *s) {
  const char *name = s ? ks_sn_shader_get_type(s, nullptr) : nullptr;
  return !name || std::strcmp(name, "none") == 0;
}

// Components are written as entities when kept as such, otherwise folded into the
// material as its shaders: only a significant component of the material's own, not
// protected or hidden, named as the material names its components (messages 960
// to 964) and whose shader has no entity arguments, is folded.
bool kept_as_entity(const Material *r, KtNat32 slot) {
  _KtEntity *c = r->components[slot];
  if (!c) return false;
  if (sn_entity_is_reference(c) || !c->item || !c->item->data) return true;
  const KtBitfield flags = c->item->flags;
  if ((flags & (KI_ENTITY_PROTECTED | KI_ENTITY_HIDDEN | KI_ENTITY_INHERITED)) || !(flags & KI_ENTITY_SIGNIFICANT))
    return true;
  if (const char *component = ks_sn_messages_get_std_name(kComponentNames + slot))
    if (!c->name || !ks_sn_entity_name_matches(c->name, component, KI_SEARCH_EXACT)) return true;
  // An entity others refer to, or that is used more than once, is more than its shader.
  _data v = ki::data_none();
  if (ks_sn_entity_get_variable(c, KI_ENTITY_VAR_REFERENCE_COUNT, &v) != 0 || v.value.nat32 != 0) return true;
  v = ki::data_none();
  if (ks_sn_entity_get_variable(c, KI_ENTITY_VAR_USE_COUNT, &v) == 0 && v.value.nat32 >= 2) return true;
  // A texture space's layout and flags are its own, not its shader's.
  if (ks_sn_texture_space_has_settings(c)) return true;
  const KtSnShaderDesc *d = ks_sn_shader_entity_get_shader_desc(c);
  return !d || ks_sn_shader_desc_has_children(d);
}

void mark_kept(Material *r) {
  for (KtNat32 slot = 0; slot < kSlots; ++slot) {
    if (kept_as_entity(r, slot))
      r->flags |= 1u << slot;
    else
      r->flags &= ~(1u << slot);
  }
}

// The material with the components that need no entity of their own folded in: a copy
// of the record's material taking a copy of each such component's shader (an automatic
// texture space still at its defaults takes the texture space away). Null when nothing
// is folded.
KtStatus get_base_material(Material *r, KtMaterial **out) {
  *out = nullptr;
  mark_kept(r);
  for (KtNat32 slot = 0; slot < kSlots; ++slot) {
    _KtEntity *c = r->components[slot];
    if (!c || (r->flags & (1u << slot))) continue;
    if (slot == kTextureSlot && (r->flags & kAutoSpace) && space_is_auto(c)) {
      if (*out) KiMaterialSetTextureSpace(*out, nullptr);
      continue;
    }
    if (!*out && !(*out = KiMaterialCopy(r->material))) return kSnNoMemory;
    KtSnShaderDesc *d = ks_sn_shader_entity_get_shader_desc(c);
    _KtShader *copy = d && d->shader ? KiShaderCopy(sh(d->shader)) : nullptr;
    if (!copy) continue;
    if (slot == kTextureSlot)
      KiMaterialSetTextureSpace(*out, copy);
    else
      KiMaterialSetShader(*out, copy);
    KiShaderDestroy(copy);
  }
  return 0;
}

// The shader a component not kept as an entity stands for: its entity's own, as it
// is now (the run-time copy may be older, and the material's holds the scaled
// lengths), or the material's own of the slot's class.
_KtShader *slot_shader(const Material *r, KtNat32 slot) {
  if (_KtEntity *c = r->components[slot]) {
    const KtSnShaderDesc *d = ks_sn_shader_entity_get_shader_desc(c);
    return d ? sh(d->shader) : nullptr;
  }
  return slot == kTextureSlot ? KiMaterialGetTextureSpace(r->material)
                              : KiMaterialGetShader(r->material, kColourClass + slot);
}

KtStatus material_ksa_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *r = static_cast<Material *>(object);
  if (!r) return kSnBad;
  mark_kept(r);
  _data scale = ki::data_float(r->scale);
  _data flags = ki::data_bits((r->flags & kArchivedFlags) | (units_scale_off(r) ? kUnitsOff : 0));
  _data user = ki::data_bool(r->icon && (r->icon_state & kSnIconUser) ? 1 : 0);
  KtStatus st = KsKSAAttributeAdd(a, kAttrScale, &scale, 0);
  st |= KsKSAAttributeAdd(a, kAttrFlags, &flags, 0);
  st |= KsKSAAttributeAdd(a, kAttrUserImage, &user, 0);
  st |= KsKSAWriteStartElement(w, kTag, a);
  if (KI_FAILED(st)) return st;
  if (r->icon && (r->icon_state & ks_sn_icon_archive_mask())) st |= KsKSAInterpreterWrite(kTagImage, w, 0, 0, r->icon);
  const bool entities = KsKSAInterpreterGet(kTagEntity) != nullptr, shaders = KsKSAInterpreterGet(kTagShader) != nullptr;
  for (KtNat32 slot = 0; slot < kSlots; ++slot) {
    if (slot == kTextureSlot && has_auto_space(r)) continue;  // made again by the update
    if (follows_template(r, slot)) continue;                   // the template's, not the material's
    if (r->flags & (1u << slot)) {
      st |= entities ? KsKSAInterpreterWrite(kTagEntity, w, 0, 0, r->components[slot]) : 2;
      continue;
    }
    _KtShader *s = slot_shader(r, slot);
    if (s && !is_none(s)) st |= shaders ? KsKSAInterpreterWrite(kTagShader, w, 0, 0, s) : 2;
  }
  return st;
}

/* ---- the object-stream form ------------------------------------------------------------------------------- */

constexpr KtNat32 kMaterialObject = KI_DATA_OBJECT_REFERENCE | KI_DATA_OBJECT_MATERIAL;
constexpr KtNat32 kIconObject = KI_DATA_OBJECT_REFERENCE | KI_DATA_OBJECT_IMAGE;
// Shaders go into the stream whole while the object module's control says so.
constexpr KtNat32 kCtlShadersWhole = 0x700008u;
constexpr KtStatus kRestoreFailed = 0x20000000u;
// The stream versions that changed the form.
// Version 13 is read slot by slot, so it is written so too.
constexpr KtNat32 kFirstFlags = 3, kFirstScale = 4, kFirstOldSpace = 7, kLastOldSpaceAlways = 9, kLastOldForm = 12,
                  kFirstSlotForm = 13;


class ShadersWhole {
 public:
  ShadersWhole() {
    saved_ = KiControlGet(kCtlShadersWhole, &old_) == 0;
    _data on = ki::data_bool(1);
    KiControlSet(kCtlShadersWhole, &on);
  }
  ~ShadersWhole() {
    if (saved_) KiControlSet(kCtlShadersWhole, &old_);
  }
  ShadersWhole(const ShadersWhole &) = delete;
  ShadersWhole &operator=(const ShadersWhole &) = delete;

 private:
  _data old_ = ki::data_none();
  bool saved_ = false;
};

KtStatus save_components_by_slot(const Material *r, void *stream) {
  KtStatus st = 0;
  for (KtNat32 slot = 0; slot < kSlots; ++slot) {
    if (follows_template(r, slot)) continue;
    st |= (r->flags & (1u << slot)) ? ks_sn_entity_encode(r->components[slot], stream)
                                    : ks_sn_shader_encode(slot_shader(r, slot), stream);
  }
  return st;
}

// Older streams carry the component entities alone, the texture space in some versions only.
KtStatus save_components_old(const Material *r, KtNat32 v, void *stream) {
  KtStatus st = 0;
  for (KtNat32 slot = 0; slot < kTextureSlot; ++slot)
    if (r->flags & (1u << slot)) st |= ks_sn_entity_encode(r->components[slot], stream);
  if (v >= kFirstOldSpace && ((r->flags & kSpaceKept) || v <= kLastOldSpaceAlways))
    st |= ks_sn_entity_encode(r->components[kTextureSlot], stream);
  return st;
}

KtStatus material_save(_KtEntity *, void *data, void *stream) {
  auto *r = static_cast<Material *>(data);
  const KtNat32 v = ks_sn_entity_write_item_version();
  if (!r || v < 1) return kSnBad;
  // Older streams carry the material whole: the components that are not entities of
  // their own go in folded, as their entities hold them (unscaled).
  KtMaterial *base = nullptr;
  if (v <= kLastOldForm) {
    if (const KtStatus b = get_base_material(r, &base); KI_FAILED(b)) return b;
  } else {
    mark_kept(r);
  }
  auto *out = static_cast<KtObjectStream *>(stream);
  ShadersWhole whole;
  KtStatus st = 0;
  if (v <= kLastOldForm) {
    KtMaterial *written = base ? base : r->material;
    st |= KiDataObjectWrite(kMaterialObject, &written, out);
    if (base) KiMaterialDestroy(base);
  }
  st |= KiDataObjectWrite(kIconObject, const_cast<void **>(&r->icon), out);
  if (v >= kFirstFlags) st |= ks_sn_word_save(r->flags & kArchivedFlags, stream);
  if (v >= kFirstScale) st |= KiDataObjectWrite(KI_DATA_OBJECT_FLOAT, &r->scale, out);
  if (v >= kFirstSlotForm)
    st |= save_components_by_slot(r, stream);
  else if (v >= kFirstFlags)
    st |= save_components_old(r, v, stream);
  return st;
}

// A shader read for a slot goes into the material, which keeps its own reference.
void take_slot_shader(Material *r, KtNat32 slot, _KtShader *s) {
  if (!s) return;
  if (slot == kTextureSlot)
    KiMaterialSetTextureSpace(r->material, s);
  else
    KiMaterialSetShader(r->material, s);
  KiShaderDestroy(s);
}

KtStatus restore_slot(Material *r, KtNat32 slot, KtNat32 v, void *stream) {
  if (slot == kTextureSlot && v <= kLastOldSpaceAlways) {
    if (v < kFirstOldSpace) return 0;
    _KtEntity *space = nullptr;
    const KtStatus st = ks_sn_entity_decode(&space, stream);
    if (KI_FAILED(st)) return st;
    set_component(nullptr, r, slot, space);
    if (space) r->flags |= kSpaceKept;
    return 0;
  }
  if (r->flags & (1u << slot)) {
    _KtEntity *component = nullptr;
    const KtStatus st = ks_sn_entity_decode(&component, stream);
    if (!KI_FAILED(st)) set_component(nullptr, r, slot, component);
    return st;
  }
  if (v < kFirstSlotForm) return 0;
  void *s = nullptr;
  const KtStatus st = ks_sn_shader_decode(&s, stream);
  if (!KI_FAILED(st)) take_slot_shader(r, slot, sh(s));
  return st;
}

KtStatus restore_body(Material *r, KtNat32 v, void *stream) {
  auto *in = static_cast<KtObjectStream *>(stream);
  KtStatus st = KiDataObjectRead(kIconObject, &r->icon, in);
  if (KI_FAILED(st) || v < kFirstFlags) return st;
  st = ks_sn_word_restore(&r->flags, stream);
  if (!KI_FAILED(st) && v >= kFirstScale) st = KiDataObjectRead(KI_DATA_OBJECT_FLOAT, &r->scale, in);
  for (KtNat32 slot = 0; slot < kSlots && !KI_FAILED(st); ++slot)
    if (!follows_template(r, slot)) st = restore_slot(r, slot, v, stream);
  return st;
}

KtStatus material_restore(_KtEntity *, void *stream, void **data) {
  if (!data) return kSnBad;
  *data = nullptr;
  const KtNat32 v = ks_sn_entity_read_item_version(stream);
  KtMaterial *material = nullptr;
  if (v <= kLastOldForm) {
    const KtStatus st = KiDataObjectRead(kMaterialObject, &material, static_cast<KtObjectStream *>(stream));
    if (KI_FAILED(st)) {
      if (material) KiMaterialDestroy(material);
      return st | kRestoreFailed;
    }
  } else if (!(material = KiMaterialCreate())) {
    return kSnNoMemory;
  }
  Material *r = make_record(material, nullptr);
  if (!r) {
    if (material) KiMaterialDestroy(material);
    return kSnNoMemory;
  }
  const KtStatus st = restore_body(r, v, stream);
  if (KI_FAILED(st)) {
    free_record(r, kQuiet);
    return st | kRestoreFailed;
  }
  set_interface_scale(r);
  *data = r;
  return 0;
}

KtStatus material_ksa_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  KtMaterial *material = KiMaterialCreate();
  Material *r = material ? make_record(material, nullptr) : nullptr;
  if (!r) {
    if (material) KiMaterialDestroy(material);
    return kSnNoMemory;
  }
  if (const _data *f = KsKSAReadStackGetAttribute(e, kAttrFlags, 1)) {
    r->flags = f->value.bits;
    if ((r->flags & kUnitsOff) && r->desc->shader) {
      _data off = ki::data_bool(0);
      KiShaderSetArg(sh(r->desc->shader), "enable units scaling", &off);
      KiShaderSetArg(sh(r->desc->shader), "kimaterialunitsscale", &off);
    }
    r->flags &= ~kUnitsOff;
  }
  if (const _data *s = KsKSAReadStackGetAttribute(e, kAttrScale, 1)) r->scale = s->value.flt;
  KtNat32 next = 0;
  KtGenericReference ring = KsKSAReadStackGetSubElements(e);
  for (KtGenericReference n = ring ? ring->next : nullptr; n; n = n->next) {
    auto *c = static_cast<_KtKSAObject *>(n->datum);
    if (c && c->id != KI_KSA_END && c->data && c->group == 0) {
      const KtNat32 tag = c->id & KI_KSA_ID_MASK;
      bool taken = true;
      if (tag == kTagShader) {
        auto *s = sh(c->data);
        if (ks_sn_shader_get_class(s, nullptr, nullptr) == kColourClass + kTextureSlot)
          KiMaterialSetTextureSpace(r->material, s);
        else
          KiMaterialSetShader(r->material, s);
        KiShaderDestroy(s);
      } else if (tag == kTagEntity) {
        while (next < kSlots && (!(r->flags & (1u << next)) || follows_template(r, next))) ++next;
        if (next < kSlots)
          set_component(nullptr, r, next++, static_cast<_KtEntity *>(c->data));
        else
          taken = false;
      } else if (tag == kTagImage && !r->icon) {
        r->icon = c->data;
      } else {
        taken = false;
      }
      if (taken) {
        c->data = nullptr;
        c->id = KI_KSA_END;
      }
    }
    if (n == ring) break;
  }
  if (r->icon) {
    r->icon_state = kSnIconRead;
    const _data *user = KsKSAReadStackGetAttribute(e, kAttrUserImage, 1);
    if (user && user->value.boolean) r->icon_state = kSnIconUser;
  }
  set_interface_scale(r);
  const KtStatus st = KsKSAReadStackReturn(e, r);
  if (st) free_record(r, kQuiet);
  return st;
}

void material_ksa_destroy(_KtKSAObject *record) {
  if (record && record->data) free_record(static_cast<Material *>(record->data), kQuiet);
  if (record) record->data = nullptr;
}

KtStatus material_ksa_unknown(_KtKSAObject *record, KtInt32 mode, KcUnknownElement **unknown) {
  auto *r = record ? static_cast<Material *>(record->data) : nullptr;
  return r ? ks_sn_ksa_unknown_elems_handle(&r->unknown, unknown, mode == 1) : 0;
}

KtMaterial *make_plastic() {
  KtMaterial *m = KiMaterialCreate();
  if (!m) return nullptr;
  KiMaterialSetShaderByPrototype(m, kColourClass, "plain");
  if (_KtShader *colour = KiMaterialGetShader(m, kColourClass)) {
    _data white = ki::data_none();
    white.type = KI_TYPE_COLOUR;
    white.value.floats[0] = white.value.floats[1] = white.value.floats[2] = 1.0f;
    KiShaderSetArg(colour, "colour", &white);
  }
  // Where the shading core has a plastic reflectance it is the default one.
  if (!KI_FAILED(KiMaterialSetShaderByPrototype(m, kColourClass + 1, "plastic"))) {
    _KtShader *refl = KiMaterialGetShader(m, kColourClass + 1);
    const struct {
      const char *name;
      KtFloat value;
    } factors[] = {{"ambient factor", 1.0f}, {"diffuse factor", 0.75f}, {"specular factor", 0.5f}, {"roughness", 0.01f}};
    for (const auto &f : factors) {
      _data v = ki::data_float(f.value);
      KiShaderSetArg(refl, f.name, &v);
    }
  }
  KiMaterialSetShaderByPrototype(m, kColourClass + 2, "none");
  KiMaterialSetShaderByPrototype(m, kColourClass + 3, "none");
  return m;
}

}  // namespace

KtStatus kss_material_interface(void) {
  if (KsShaderExists(kInterfaceClass, "material")) return 0;  // registered once
  Shader s{"material", kInterfaceClass, kVersion};
  s.params = kParams;
  s.flags = {0, 0, 4, 0x23, 0x10, 0, 0, 0, 0};
  s.roles.uniforms = material_uniforms;
  s.roles.load = material_load;
  s.capabilities = kCapabilities;
  const KtStatus st = register_shader(s);
  if (KI_FAILED(st)) return st;
  // The switch and its copy the shader database keeps in step name each other.
  KtShaderProto *p = KiShaderPrototypeFindFromName(kInterfaceClass, "material");
  KtParamDef *units = p ? KiShaderArgFindFromName(p, "enable units scaling") : nullptr;
  KtParamDef *copy = p ? KiShaderArgFindFromName(p, "kimaterialunitsscale") : nullptr;
  if (!units || !copy) return kSnBad;
  const _data to_copy = ki::data_ptr(copy), to_units = ki::data_ptr(units);
  return KiParameterSetArg(units, "KSD:linked param", nullptr, &to_copy) |
         KiParameterSetArg(copy, "KSD:linked param", nullptr, &to_units);
}

KtStatus ks_sn_material_update_from_interface(void *record, KtDouble scale) {
  auto *r = static_cast<Material *>(record);
  if (!r) return kSnBad;
  const auto value = static_cast<KtFloat>(scale);
  if (same_scale(value, r->scale)) return 0;
  r->scale = value;
  r->flags |= kScaleChanged;
  return 0;
}

KtStatus ks_sn_material_update(_KtEntity *material, KtInt32 mode, KtNat32 *bits) {
  // A nested update collects its own bits; the caller's accumulator comes back.
  const KtNat32 saved = g_unit.invalid;
  g_unit.invalid = 0;
  KtInt32 status = 0;
  ks_sn_entity_update_state(material, mode, &status);
  if (bits) *bits |= g_unit.invalid & kAllInvalid;
  g_unit.invalid = saved;
  return (status & 0x1) ? kSnBad : 0;  // the update was not done
}

KtStatus ks_sn_material_invalidate(void *material, KtNat32 bits) {
  const KtSnModule *m = ks_sn_module();
  if (!m || !m->change_callbacks_enabled || !m->material_changed) return 0;
  // The listener's flags for bits 0 to 14: the shader, arguments and length of the
  // colour, reflectance, transparency, displacement and texture space.
  constexpr KtNat32 kFlagOf[15] = {0x1,   0x8,  0x2,   0x10,  0x4,   0x20,  0x100, 0x40,
                                   0x200, 0x80, 0x400, 0x100, 0x800, 0x200, 0x80};
  KtNat32 flags = 0;
  for (KtNat32 i = 0; i < 15; ++i)
    if (bits & (1u << i)) flags |= kFlagOf[i];
  return flags ? m->material_changed(material, flags) : kSnBad;
}

_KtEntity *ks_sn_material_create(const char *name, void *material) {
  if (!g_unit.up) return nullptr;
  auto *m = static_cast<KtMaterial *>(material);
  const bool made = !m;
  if (!m && !g_unit.plastic) g_unit.plastic = make_plastic();  // made on first need
  if (!m && g_unit.plastic) m = KiMaterialCopy(g_unit.plastic);
  if (!m) return nullptr;
  Material *r = make_record(m, nullptr);
  if (!r) {
    if (made) KiMaterialDestroy(m);
    return nullptr;
  }
  _KtEntity *e = ks_sn_entity_create(name, g_unit.cls, r);
  if (!e) {
    if (!made) r->material = nullptr;  // the material stays the caller's
    free_record(r, kQuiet);
    return nullptr;
  }
  set_interface_scale(r);
  return e;
}

KtStatus ks_sn_mat_initialise(void) {
  if (g_unit.up) return kSnBad;
  const KtSnSlot slots[] = {
      {KI_ENTITY_CB_DESTROY, ki::as_func(material_destroy)}, {KI_ENTITY_CB_COPY, ki::as_func(material_copy)},
      {KI_ENTITY_CB_EXCHANGE, ki::as_func(material_exchange)}, {KI_ENTITY_CB_EXPAND, ki::as_func(material_expand)},
      {KI_ENTITY_CB_SET_VAR, ki::as_func(material_set_var)}, {KI_ENTITY_CB_GET_VAR, ki::as_func(material_get_var)},
      {KI_ENTITY_CB_UPDATE, ki::as_func(material_update)}, {KI_ENTITY_CB_ACTION, ki::as_func(material_action)},
      {KI_ENTITY_CB_PURGE, ki::as_func(material_purge)},   {KI_ENTITY_CB_SAVE, ki::as_func(material_save)},
      {KI_ENTITY_CB_RESTORE, ki::as_func(material_restore)}, {KI_ENTITY_CB_MERGE, ki::as_func(material_merge)},
      {KI_ENTITY_CB_DEBUG, ki::as_func(material_debug)},
  };
  g_unit.cls = ks_sn_class_register("material", kType, static_cast<KtInt32>(kTag), slots, kListId,
                                    sizeof(Material), &g_unit.list);
  if (!g_unit.cls) return kSnNoMemory;
  // Its children are its components; its update reads each of them up to date itself.
  _data children = ki::data_ptr(ks_sn_mask_operation(KI_MASK_NONE, KI_MASK_UNION, static_cast<KtInt32>(kSlots), kComponentClasses));
  ks_sn_entity_class_set_attrib(g_unit.cls, KI_ENTITY_CLASS_ATTR_CHILD_MASK, &children);
  _data no_child_update = ki::data_bits(KI_ENTITY_ADD_FLAGS | CLASS_NO_CHILD_UPDATE);
  ks_sn_entity_class_set_attrib(g_unit.cls, KI_ENTITY_CLASS_ATTR_FLAGS, &no_child_update);
  // Without the interface class (no interfaces module) there is no interface shader
  // and no material can be made; the unit still starts.
  if (KsShaderClassGetName(kInterfaceClass)) kss_material_interface();
  g_unit.funcs = KtSnShaderDescFuncs{ki::as_func(on_set_arg), ki::as_func(on_get_arg)};
  const KtStatus s = ks_sn_shent_initialise();
  if (KI_FAILED(s)) return s;
  g_unit.up = true;
  return 0;
}

// Runs once the tables are loaded: later updates find the indices known.
KtStatus ks_sn_mat_update(void) {
  if (!g_unit.up) return kSnBad;
  if (!g_unit.interface_index) lookup_indices();
  return 0;
}

KtStatus ks_sn_mat_purge(void) { return g_unit.up ? KiFreeListPurge(g_unit.list) : kSnBad; }

KtStatus ks_sn_mat_terminate(void) {
  if (!g_unit.up) return kSnBad;
  ks_sn_material_icon_release();
  if (g_unit.component && sn_handle_is_live(g_unit.component))
    ks_sn_entity_destroy(g_unit.component, KI_ENTITY_DESTROY_QUIET | KI_ENTITY_DESTROY_RELAXED);
  g_unit.component = nullptr;
  if (g_unit.plastic) KiMaterialDestroy(g_unit.plastic);
  g_unit.plastic = nullptr;
  g_unit.interface_index = g_unit.scale_index = 0;  // the next start may load other tables
  for (KtNat32 &i : g_unit.arg_index) i = 0;
  g_unit.up = false;
  ks_sn_shent_terminate();
  return 0;
}

// A shader component's icon: the component shown in a plain white matte material of
// its own (made once), which takes it through a reference for the icon.
KtStatus ks_sn_material_component_icon(_KtEntity *shader, void **slot) {
  if (!g_unit.up || !shader || !slot) return kSnBad;
  if (!g_unit.component) {
    KtMaterial *m = KiMaterialCreate();
    if (!m) return kSnNoMemory;
    const std::pair<KtNat32, const char *> parts[] = {{KI_SHADER_CLASS_COLOUR, "plain"},
                                                      {KI_SHADER_CLASS_REFLECTANCE, "matte"},
                                                      {KI_SHADER_CLASS_TRANSPARENCY, "none"},
                                                      {KI_SHADER_CLASS_DISPLACEMENT, "none"}};
    for (const auto &[cls, name] : parts) KiMaterialSetShaderByPrototype(m, cls, name);
    g_unit.component = ks_sn_material_create(ks_sn_ascii_convert("$Comp material"), m);
    if (!g_unit.component) {
      KiMaterialDestroy(m);
      return kSnNoMemory;
    }
  }
  const KtNat32 cls = ks_sn_shader_entity_get_class(shader);
  if (cls < KI_SHADER_CLASS_COLOUR || cls > KI_SHADER_CLASS_DISPLACEMENT) return kSnBad;
  _KtEntity *ref = ks_sn_reference_create(ks_sn_string_get_constant("$Component ref"), nullptr, shader);
  if (!ref) return kSnBad;
  constexpr KtNat32 kForced = KI_ENTITY_DESTROY_QUIET | KI_ENTITY_DESTROY_RELAXED;
  KtStatus s = ks_sn_entity_exchange(ref, g_unit.component, nullptr, 0x40030000u);
  if (KI_FAILED(s)) {
    ks_sn_entity_destroy(ref, kForced);
    return s;
  }
  s = ks_sn_material_icon(g_unit.component, slot);
  ks_sn_entity_destroy(ref, kForced);
  return s;
}

KtStatus ks_sn_material_icon(_KtEntity *material, void **slot) {
  // Bit 0x1 of the session manager's flags word (its flags control) asks for the
  // material part's own scene.
  const KtApplContext *a = ks_sn_appl();
  if (a && (a->flags & 0x1u)) return ks_sn_material_create_image(material, slot);
  return ks_sn_thumbnail_create(material, 0x1, slot);
}

KtStatus ks_sn_material_declare_ksa_interpreter(void) {
  KcTagIntBase *t = KsKSAInterpreterDeclare(kTag, "MaterialEntity", 0x07050000u, nullptr, material_ksa_read,
                                            material_ksa_write, material_ksa_destroy, nullptr, material_ksa_unknown,
                                            nullptr);
  if (!t) return kSnNoMemory;
  KtStatus st = KsKSAInterpreterDeclareAttributeEx(t, kAttrScale, "scale", KI_TYPE_FLOAT, 0, nullptr);
  st |= KsKSAInterpreterDeclareAttributeEx(t, kAttrFlags, "mat_flags", KI_TYPE_BITFIELD, 0, nullptr);
  const _data no = ki::data_bool(0);
  st |= KsKSAInterpreterDeclareAttributeEx(t, kAttrUserImage, "user_image", KI_TYPE_BOOLEAN, 0, &no);
  for (KtNat32 child : {kTagImage, kTagShader, kTagEntity}) st |= KsKSAInterpreterAssignChild(kTag, child);
  return st;
}
