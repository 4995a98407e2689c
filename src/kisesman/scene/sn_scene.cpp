// Scenes (class 8) and sceneries (class 9). A scene names six components and
// forwards the session views' reads to them unless its flags switch a component
// off. A scenery holds primitive entities, placed by an orientation and an optional
// transform, and hands session views one list of their geometry. Both keep their
// settings in a record and as the arguments of an interface shader.

#include <atomic>
#include <cstring>
#include <vector>

#include "ki_image.h"
#include "kigeom.h"
#include "kishaddb.h"
#include "scene/sn_primitive.h"
#include "scene/sn_scene.h"
#include "shading/sn_shent.h"
#include "shaders/sn_shade.h"
#include "shading/sn_shader_desc.h"
#include "radiosity/sn_radiosity.h"

namespace {

// Bits 16 to 19 of a variable id hold request bits, not part of the name, so they are masked off
// before the id is compared: 0x9A8002 and 0x908002 both give the base 0x908002. The request bits
// themselves are tested on the unmasked id.
constexpr KtNat32 kIdBits = ~0xF0000u;
// The string index the scene interface's own arguments are listed under.
constexpr KtNat32 kSceneArguments = 1808;
constexpr KtNat32 kDiscard = 0x40000001u;
// The position in this table is the component number used throughout. It also indexes kSwitch and
// the record's components array, and 1802 plus the number is the interface argument that holds the
// component, so number 2, the background, is argument 1804. Reordering one of these means
// reordering them together.
constexpr KtNat32 kOwned[6] = {KI_ENTITY_TYPE_LIGHT_STUDIO, KI_ENTITY_TYPE_SCENERY, KI_ENTITY_TYPE_BACKGROUND,
                               KI_ENTITY_TYPE_FOREGROUND, KI_ENTITY_TYPE_ENVIRONMENT, KI_ENTITY_TYPE_RADIOSITY_REF};
constexpr KtNat32 kSwitch[6] = {0x40, KI_SCENE_DISABLE_SCENERY, KI_SCENE_DISABLE_BACKGROUND,
                                KI_SCENE_DISABLE_FOREGROUND, KI_SCENE_DISABLE_ENVIRONMENT, KI_SCENE_RADIOSITY_PREVIEW};
// The position is the child's part number. set_type adds it to the first primitive kind of the
// scenery type, and hide_children adds it to KI_SCENERY_HIDE_SHIFT to find the flag that hides the
// child. The names are also how hide_children finds the children again.
constexpr const char *kPreDefined[3] = {"Base", "Sides", "Top"};

struct SceneContext {
  bool initialised = false;
  KtEntityClass *scene_class = nullptr, *scenery_class = nullptr;
  KtFreeList scenes = nullptr, sceneries = nullptr;
  _KtEntity *default_scene = nullptr, *default_scenery = nullptr;
  _KtMask primitives = nullptr;
};
SceneContext g_scene;
// It is shared by the sceneries so that stamps taken by different sceneries differ too, and it is
// atomic so that two threads taking a stamp at the same time do not get the same number.
std::atomic<KtNat32> g_change_counter{0};  // the primitive change counter of every scenery

_KtShader *shader_of(KtSnShaderDesc *d) { return d ? static_cast<_KtShader *>(ks_sn_shader_desc_get_shader(d)) : nullptr; }

/* ---- scenes ---------------------------------------------------------------------------------- */

// A copy's own icon (none when it cannot be made: the copy goes without).
void *duplicate_icon(void *icon) {
  KtImage *copy = nullptr;
  if (icon && KI_FAILED(KiImageDup(static_cast<KtImage *>(icon), &copy))) return nullptr;
  return copy;
}

KtSceneData *sn_scene_get(_KtEntity *e) { return sn_record_of<KtSceneData>(e, KI_ENTITY_TYPE_SCENE); }

// Interface arguments are written as the shader-entity attributes write them, with
// the owner's rights not asked again.
constexpr KtNat32 kArgValue = 0x170002u, kPushFlags = 0x27u;

// Copies the record's flags into the scene interface's own argument, so that a later reset of the
// interface does not bring back old ones. A descriptor that carries some other shader has no such
// argument, and that counts as success, not as an error.
KtStatus scene_update_desc(_KtEntity *entity, KtSceneData *r) {
  if (!r->descriptor || ks_sn_shader_desc_get_index(r->descriptor) != kSnSceneInterface) return 0;
  _data f = ki::data_bits(r->flags);
  return ks_sn_shader_entity_set_attrib(entity, r->descriptor, kSceneArguments, kArgValue, kPushFlags, &f);
}

// A component kept by the record and by the interface that hands it back at reset.
void hold(KtSceneData *r, KtNat32 k, _KtEntity *e) {
  r->components[k] = e;
  // The index is tested before the shader is treated as a scene interface. With another shader in
  // the descriptor, the record alone names the component.
  if (r->descriptor && ks_sn_shader_desc_get_index(r->descriptor) == kSnSceneInterface)
    ks_sn_scene_interface_hold(shader_of(r->descriptor), k, e);
}

// Frees what the record owns and then the record itself. When the descriptor refuses to go, the
// failure is returned with the record still allocated, so the call can be repeated; unknown is set
// to null above for that reason.
KtStatus scene_destroy(_KtEntity *, void *data, KtNat32 flags) {
  auto *r = static_cast<KtSceneData *>(data);
  if (!r) return 0;
  if (r->unknown) ks_sn_entity_destroy_unknown_data(nullptr, r->unknown);
  r->unknown = nullptr;
  if (r->descriptor) {
    // Freeing the descriptor lets the components go, and that can come back into scene_exchange
    // for this same record. The mark makes scene_exchange agree to removals without touching the
    // descriptor that is being freed. It is cleared again in case the free fails and the scene
    // lives on.
    r->destroying = 1;
    const KtStatus s = ks_sn_shader_desc_free(r->descriptor, flags);
    r->destroying = 0;
    if (KI_FAILED(s)) return s;
  }
  if (r->icon) KiImageDestroy(static_cast<KtImage *>(r->icon));
  KiFreeListDeallocate(g_scene.scenes, r);
  return 0;
}

// Builds a second record with its own descriptor and its own icon. Archive elements kept in
// unknown are not taken over. If the descriptor cannot be copied, the new record holds nothing yet
// and goes straight back to the free list.
KtStatus scene_copy(_KtEntity *, void *data, _KtEntity *copy, KtNat32 flags, void **out) {
  auto *r = static_cast<KtSceneData *>(data);
  if (!r || !out) return kSnBad;
  auto *n = static_cast<KtSceneData *>(sn_zalloc(g_scene.scenes, sizeof(KtSceneData)));
  if (!n) return kSnNoMemory;
  if (r->descriptor) {
    const KtStatus s = ks_sn_shader_desc_copy(r->descriptor, flags, &n->descriptor);
    if (KI_FAILED(s)) {
      KiFreeListDeallocate(g_scene.scenes, n);
      return s;
    }
  }
  n->icon_state = r->icon_state;
  n->flags = r->flags;
  n->icon = duplicate_icon(r->icon);
  // The components come back through the interface; until then the copy's entity
  // arguments are its own copies of them.
  for (KtNat32 k = 0; k < 6; ++k)
    if (r->components[k] && n->descriptor) hold(n, k, ks_sn_shader_desc_get_entity_arg(n->descriptor, 1802 + k));
  sn_point_interface(n->descriptor, copy);
  *out = n;
  return 0;
}

// Gives the component number for an entity's type, or -1 for a type that a scene does not hold.
// Callers must test for -1 before using the result as an index.
int component_of(_KtEntity *child) {
  const KtNat32 type = child ? sn_type_of(child) : 0;
  for (int k = 0; k < 6; ++k)
    if (kOwned[k] == type) return k;
  return -1;
}

// Attaches or detaches a component; 0 means done or allowed, 1 means refused. Bit 0x1 in mode only
// asks, and nothing may change on that path. Bit 0x10000 detaches and bit 0x20000 attaches, with
// detaching looked at first.
KtInt32 scene_exchange(_KtEntity *scene, void *data, _KtEntity *child, _KtEntity *, KtNat32 mode) {
  auto *r = static_cast<KtSceneData *>(data);
  const int k = component_of(child);
  if (!r || !r->descriptor) return 1;
  if (r->destroying) return (mode & 0x10000) ? 0 : 1;  // the descriptor lets its components go itself
  if (mode & 0x1) {
    if (mode & 0x10000) return 0;
    if (mode & 0x20000) return k >= 0 ? 0 : 1;
    return 1;
  }
  if (mode & 0x10000) {
    for (int i = 0; i < 6; ++i)
      if (r->components[i] == child) {
        // A component being replaced has already left the descriptor, which destroys
        // it: only the record still names it.
        const bool held = ks_sn_shader_desc_get_entity_arg(r->descriptor, 1802 + static_cast<KtNat32>(i)) == child;
        if (held && KI_FAILED(ks_sn_shader_desc_set_entity_arg(scene, r->descriptor, 0, child))) return 1;
        hold(r, static_cast<KtNat32>(i), nullptr);
        return 0;
      }
    return 1;
  }
  if ((mode & 0x20000) && k >= 0) {
    // The descriptor is changed before the record, so a refusal leaves the record naming the
    // component it had. The argument follows from the type: an environment is component 4 and goes
    // to argument 1806.
    if (KI_FAILED(ks_sn_shader_desc_set_entity_arg(scene, r->descriptor, 1802 + k, child))) return 1;
    hold(r, static_cast<KtNat32>(k), child);
    return 0;
  }
  return 1;
}

// Two scenes of descriptors merge their interfaces' arguments.
KtStatus scene_merge(_KtEntity *target, void *data, _KtEntity *source, void *source_data, _KtMask mask,
                     KtNat32 flags) {
  // The interfaces can be merged only when both scenes have a descriptor; otherwise the answer is
  // 2, the same status the variable call-backs give for an id they do not handle.
  auto *t = static_cast<KtSceneData *>(data), *s = static_cast<KtSceneData *>(source_data);
  if (!t || !s || !t->descriptor || !s->descriptor) return 2;
  return ks_sn_shader_entity_merge(target, t->descriptor, source, s->descriptor, mask, flags);
}

KtInt32 scene_expand(_KtEntity *, void *data, _KtMask mask, KtNat32 flags, KtEntityRef **list) {
  auto *r = static_cast<KtSceneData *>(data);
  if (!r) return 0;
  KtInt32 count = 0;
  // Entries are put at the front of the list, so the walk runs backwards to leave them in
  // component order: with components 1 and 4 present, 4 is prepended first and then 1, and the
  // list reads 1, 4. The disabling flags are not looked at, so a switched-off component is still
  // listed.
  for (int k = 5; k >= 0; --k)
    if (r->components[k]) ks_sn_entity_expand_prepend(list, r->components[k], mask, flags, &count);
  return count;
}

KtStatus scene_update(_KtEntity *, void *data, KtInt32, KtInt32 *state) {
  auto *r = static_cast<KtSceneData *>(data);
  return r ? sn_desc_update_state(r->descriptor, state) : kSnBad;
}

// A forwarded read: the component's variable, or a null value of the type.
KtStatus forward(KtSceneData *r, int k, KtNat32 id, KtType type, _data *value) {
  *value = ki::data_none();
  value->type = type;
  _KtEntity *c = r->components[k];
  // An absent or switched-off component is not an error. The caller gets status 0 and the typed
  // empty value set above, so it must test the value and not just the status.
  if (!c || (r->flags & kSwitch[k])) return 0;
  return ks_sn_entity_get_variable(c, id, value);
}

KtStatus scene_get_var(_KtEntity *entity, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<KtSceneData *>(data);
  const KtNat32 base = id & kIdBits;
  if (!r) return 2;
  // This first switch settles which ids are answered at all, so that a query returns before value
  // is needed or a component is read. A new id has to be added here and in the second switch,
  // whose default hands out the flags: added here alone, it would read as the scene's flags.
  switch (base) {
    case 0x19: case 0x47: case 0x80000D: case 0x4F: case 0x80000F: case 0x8045: case 0x80800C: case 0x8046: case 0x8040:
    case 0x80800E: case 0x800002: case 0x800003: case 0x800004: case 0x800005: case 0x800006: case 0x800007:
    case 0x800008: case 0x800009: case 0x80000A: case 0x80C001:
      break;
    default:
      return 2;
  }
  if (base == 0x19 && !r->descriptor) return 2;
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!value) return kSnBad;
  switch (base) {
    case 0x19: *value = ki::data_ptr(reinterpret_cast<void *>(1)); return 0;
    case 0x47: case 0x80000D:
      *value = ki::data_bits(ks_sn_shader_index_get_class(ks_sn_shader_desc_get_index(r->descriptor)));
      return 0;
    case 0x4F: case 0x80000F: *value = ki::data_bits(0x6C); return 0;
    case 0x8045: case 0x80800C: *value = ki::data_nat32(ks_sn_shader_desc_get_index(r->descriptor)); return 0;
    case 0x8046: case 0x80800E: *value = ki::data_bits(ks_sn_shader_desc_get_state(r->descriptor)); return 0;
    case 0x800002: return forward(r, 0, 0x600002, KI_TYPE_POINTER, value);
    case 0x800003: return forward(r, 0, 0x600003, KI_TYPE_POINTER, value);
    case 0x800004: return forward(r, 1, 0x900003, KI_TYPE_POINTER, value);
    case 0x800005: return forward(r, 2, 0x1300001, KI_TYPE_SHADER, value);
    case 0x800006: return forward(r, 3, 0x1200001, KI_TYPE_SHADER, value);
    case 0x800007: return forward(r, 4, 0xE0000E, KI_TYPE_SHADER, value);
    case 0x800008:
      *value = ki::data_ptr(nullptr);
      // The environment's geometry is governed by its own flag and not by kSwitch[4], which is why
      // it does not go through forward. The value is set to a null pointer first, so the early
      // return still hands out a defined result.
      if (!r->components[4] || (r->flags & KI_SCENE_DISABLE_ENV_GEOMETRY)) return 0;
      return ks_sn_entity_get_variable(r->components[4], 0xE0000F, value);
    case 0x800009:
      // Without a refinement of its own the scene hands out the session manager's.
      if (!r->components[5] || (r->flags & KI_SCENE_RADIOSITY_PREVIEW)) {
        *value = ki::data_ptr(ks_sn_radrc_default_refinement());
        return 0;
      }
      return forward(r, 5, 0x1000005, KI_TYPE_POINTER, value);
    case 0x80000A: return forward(r, 0, 0x600006, KI_TYPE_POINTER, value);
    case 0x8040: return sn_scene_icon_get(entity, &r->icon, &r->icon_state, value);
    default: *value = ki::data_bits(r->flags); return 0;
  }
}

// Checks the value's type before changing anything, then writes the flags back to the interface,
// also after a change of index or state. The icon returns early because it is not an argument of
// the interface.
KtStatus scene_set_var(_KtEntity *entity, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<KtSceneData *>(data);
  const KtNat32 base = id & kIdBits;
  if (!r) return 2;
  if (base != 0x8045 && base != 0x80800C && base != 0x8046 && base != 0x80800E && base != 0x80C001 &&
      base != 0x8040)
    return 2;
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!value) return kSnBad;
  if (base == 0x8040) return sn_scene_icon_set(&r->icon, &r->icon_state, value, id);
  KtStatus s = 0;
  if (base == 0x80C001) {
    if (value->type != KI_TYPE_BITFIELD) return sn_scene_bad_type(value, KI_TYPE_BITFIELD, id);
    // The whole word is replaced, in contrast to a scenery, whose flags share their word with its
    // type and its pending marks.
    r->flags = value->value.bits;
  } else if (base == 0x8045 || base == 0x80800C) {
    if (value->type != KI_TYPE_NAT32) return sn_scene_bad_type(value, KI_TYPE_NAT32, id);
    // Only the low 16 bits are passed on as the index: a value of 0x20005 selects index 5.
    s = ks_sn_shader_desc_set_index(entity, r->descriptor, value->value.nat32 & 0xFFFFu);
    if (KI_FAILED(s)) return s;
  } else {
    if (value->type != KI_TYPE_BITFIELD) return sn_scene_bad_type(value, KI_TYPE_BITFIELD, id);
    s = ks_sn_shader_desc_set_state(entity, r->descriptor, value->value.bits);
    if (KI_FAILED(s)) return s;
  }
  return scene_update_desc(entity, r);
}

// The icon actions; every other action goes to the descriptor's shader, after which
// a change of the interface's own arguments is taken into the descriptor.
KtStatus scene_action(_KtEntity *entity, void *data, KtNat32 id, KtEntityWord *args) {
  auto *r = static_cast<KtSceneData *>(data);
  const KtNat32 base = id & kIdBits;
  if (r && (base == 0x8001 || base == 0x808001)) return sn_scene_icon_action(entity, &r->icon, &r->icon_state, id);
  const KtStatus s = ks_sn_shader_entity_action(entity, r ? r->descriptor : nullptr, id, args);
  // The follow-up is needed only when the shader has just carried out a real action on a scene
  // interface. A nonzero status, a query, missing arguments or another shader returns the action's
  // status unchanged.
  if (s != 0 || !r || !r->descriptor || (id & KI_ENTITY_VAR_QUERY) || !args ||
      ks_sn_shader_desc_get_index(r->descriptor) != kSnSceneInterface)
    return s;
  const KtNat32 action = base & 0xFFFFu, index = static_cast<KtNat32>(args[0]);
  const bool argument = action == 0x8009 && index == kSceneArguments;
  // args[1] is read only for action 0x800B, so an action with a single argument word is not read
  // past its end. Attribute 0x170010 counts for whichever index is given, while 0x170002 counts
  // only on the interface's own arguments.
  const bool attribute = action == 0x800B && (static_cast<KtNat32>(args[1]) == 0x170010u ||
                                              (index == kSceneArguments && static_cast<KtNat32>(args[1]) == 0x170002u));
  if (!argument && !attribute) return s;
  KtInt32 result = 0;
  return ks_sn_shader_desc_update(r->descriptor, nullptr, &result);
}

KtStatus scene_debug(void *data, KtNat32 flags) {
  auto *r = static_cast<KtSceneData *>(data);
  return r ? ks_sn_shader_desc_debug(r->descriptor, flags) : 0;
}

/* ---- sceneries ----------------------------------------------------------------------------------- */

KtSceneryData *sn_scenery_get(_KtEntity *e) { return sn_record_of<KtSceneryData>(e, KI_ENTITY_TYPE_SCENERY); }

// Writes the record's settings into the scenery interface. It is called after a change to the
// record; without it the next reset of the interface would restore the old values.
KtStatus scenery_update_desc(_KtEntity *entity, KtSceneryData *r) {
  if (!r->descriptor) return 0;
  const KtSnOrientation &o = r->orientation;
  // The type goes last: the interface's own reset takes the rest with it.
  const struct {
    KtNat32 index;
    _data value;
  } args[] = {{1811, sn_enum_value(o.axes_mode)},
              {1812, sn_enum_value(o.scale_mode)},
              {1813, sn_dvector(o.user_scale)},
              {1814, sn_dvector(o.user_rotation)},
              {1815, sn_dvector(o.user_offset)},
              {1816, ki::data_bool(r->flags & KI_SCENERY_FIX_BASE)},
              {1817, ki::data_bool(r->flags & KI_SCENERY_FIXED)},
              {4434, ki::data_bool(r->flags & 0x4000u)},
              {1810, sn_enum_value(r->flags & 0xFu)}};
  KtStatus status = 0;
  // A failed write does not stop the loop. The statuses are combined with a bitwise or, so the
  // result is 0 only when each write returned 0, and a nonzero result need not equal any single
  // status.
  for (const auto &a : args)
    status |= ks_sn_shader_entity_set_attrib(entity, r->descriptor, a.index, kArgValue, kPushFlags, &a.value);
  return status;
}

// The list and the transform it was placed by go together. If placed outlived the list,
// scenery_primitives would take a new list for one already in position and would not give its
// primitives their transform. The caller's own transform, in r->transform, is left alone.
void drop_primitives(KtSceneryData *r) {
  if (r->primitives) KiPrimitiveReferenceDestroy(r->primitives, 0);
  r->primitives = nullptr;
  if (r->placed) KiTransformDestroy(r->placed);
  r->placed = nullptr;
}

// Chooses the scale mode that belongs to the type and makes the predefined children. The caller
// must have emptied the child directory, or old and new children would stand side by side. A type
// above 4 is refused, but by then the type bits are cleared and the scenery is left as type 0.
KtStatus set_type(_KtEntity *entity, KtSceneryData *r, KtNat32 type) {
  r->flags &= ~0xFu;
  if (type > 4) return kSnBad;
  static constexpr KtNat32 kScale[5] = {3, 3, 3, 2, 1};
  r->orientation.scale_mode = kScale[type];
  auto add = [&](const char *name, KtNat32 kind) {
    // The kind travels in the pointer argument as a plain integer, not as an address. Type 2 makes
    // kinds 2, 3 and 4 for Base, Sides and Top, type 3 makes 5, 6 and 7, and type 4 makes the
    // single kind 8.
    _KtEntity *p = ks_sn_primitive_create(name, kSnPrimPreDefined, reinterpret_cast<void *>(uintptr_t{kind}));
    // A primitive that the scenery does not accept has no owner, so it is destroyed here. The
    // remaining parts are still tried.
    if (p && KI_FAILED(ks_sn_entity_exchange(p, entity, nullptr, 0x30000u))) ks_sn_entity_destroy(p, kDiscard);
  };
  if (type == 2 || type == 3)
    for (KtNat32 i = 0; i < 3; ++i) add(kPreDefined[i], (type == 2 ? 2 : 5) + i);
  if (type == 4) add("Sides", 8);
  // The type is stored only after the children are in. scenery_exchange, when asked, allows a
  // primitive to be added only while the type bits are 0, so storing the type earlier would make
  // the scenery turn down its own parts.
  r->flags |= type | kSnSceneryRebuild;
  return 0;
}

// Also used on half-built records with a null entity, which works because the record starts zeroed
// and the separate parts are tested before they are freed. On a failure the record survives
// without its primitive list, and the next read of the list builds it again.
KtStatus scenery_destroy(_KtEntity *, void *data, KtNat32 flags) {
  auto *r = static_cast<KtSceneryData *>(data);
  if (!r) return 0;
  if (r->unknown) ks_sn_entity_destroy_unknown_data(nullptr, r->unknown);
  r->unknown = nullptr;
  drop_primitives(r);
  const KtStatus s = sn_destroy_parts(&r->descriptor, &r->children, true, flags);
  if (KI_FAILED(s)) return s;
  if (r->transform) KiTransformDestroy(r->transform);
  if (r->icon) KiImageDestroy(static_cast<KtImage *>(r->icon));
  KiFreeListDeallocate(g_scene.sceneries, r);
  return 0;
}

KtSceneryData *scenery_record() {
  auto *r = static_cast<KtSceneryData *>(sn_zalloc(g_scene.sceneries, sizeof(KtSceneryData)));
  if (!r) return nullptr;
  ks_sn_orient_initialise(&r->orientation, 0, 0);
  r->icon_state = 4;
  return r;
}

KtStatus scenery_copy(_KtEntity *, void *data, _KtEntity *copy, KtNat32 flags, void **out) {
  auto *r = static_cast<KtSceneryData *>(data);
  if (!r || !out) return kSnBad;
  KtSceneryData *n = scenery_record();
  if (!n) return kSnNoMemory;
  KtStatus s = r->descriptor ? ks_sn_shader_desc_copy(r->descriptor, flags, &n->descriptor) : 0;
  if (!KI_FAILED(s) && r->children) s = ks_sn_dir_copy(r->children, flags, &n->children);
  if (KI_FAILED(s)) {
    scenery_destroy(nullptr, n, kDiscard);
    return s;
  }
  n->icon_state = r->icon_state;
  // The pending marks belong to the source's list, which is not copied. The copy starts with no
  // list, and its first read of 0x900003 gathers one from its own children whether a mark is set
  // or not.
  n->flags = r->flags & ~(kSnSceneryRebuild | kSnSceneryReplace);
  n->orientation = r->orientation;
  n->icon = duplicate_icon(r->icon);
  sn_point_interface(n->descriptor, copy);
  *out = n;
  return 0;
}

KtInt32 scenery_exchange(_KtEntity *, void *data, _KtEntity *child, _KtEntity *position, KtNat32 mode) {
  auto *r = static_cast<KtSceneryData *>(data);
  if (!r || !child || !r->children) return 1;
  // In asking mode primitives alone are considered, and adding is allowed only for type 0, because
  // the other types manage their own children. The branches below do not repeat these tests, so a
  // caller has to ask first.
  const bool primitive = sn_type_of(child) == KI_ENTITY_TYPE_PRIMITIVE;
  if (mode & 0x1) {
    if (!primitive) return 1;
    if (mode & 0x10000) return ks_sn_dir_is_child(r->children, child) ? 0 : 1;
    if (mode & 0x20000) return (r->flags & 0xFu) == 0 ? 0 : 1;
    return (mode & 0x100000) ? 0 : 1;
  }
  if (mode & 0x10000) {
    if (KI_FAILED(ks_sn_dir_remove(r->children, child))) return 1;
    r->flags |= kSnSceneryRebuild;
    return 0;
  }
  if (mode & 0x20000) {
    if (KI_FAILED(ks_sn_dir_add(r->children, child, position, mode))) return 1;
    r->flags |= kSnSceneryRebuild;
    return 0;
  }
  // Moving a child sets no rebuild mark. scenery_primitives compares the order as well as the
  // members, so a list held as A, B is replaced once the children read B, A.
  if (mode & 0x100000) return KI_FAILED(ks_sn_dir_add(r->children, child, position, mode)) ? 1 : 0;
  return 1;
}

KtInt32 scenery_expand(_KtEntity *, void *data, _KtMask mask, KtNat32 flags, KtEntityRef **list) {
  auto *r = static_cast<KtSceneryData *>(data);
  return r && r->children ? ks_sn_dir_expand(r->children, mask, flags, list) : 0;
}

// Rebuilds or re-places the primitives as pending and hands out a copy of the list.
KtStatus scenery_primitives(KtSceneryData *r, _data *value) {
  // The marks are kept in a local because they are cleared below, before the stamp at the end
  // depends on them.
  const KtNat32 pending = r->flags & (kSnSceneryRebuild | kSnSceneryReplace);
  if (r->primitives) {
    if (pending & kSnSceneryRebuild) {
      drop_primitives(r);
    } else if (pending & kSnSceneryReplace) {
      // Only the position is out of date, so the list stays and placed is dropped. With placed
      // null the code further down treats the list as not yet positioned and gives its primitives
      // the new transform.
      ks_sn_primitive_list_invalidate(r->primitives, 4);
      if (r->placed) KiTransformDestroy(r->placed);
      r->placed = nullptr;
    }
  }
  r->flags &= ~(kSnSceneryRebuild | kSnSceneryReplace);
  bool changed = false;
  KtEntityRef *children = nullptr;
  if (r->children) ks_sn_dir_expand(r->children, g_scene.primitives, 0x4000000u, &children);
  std::vector<KtPrim *> found;
  bool failed = false;
  for (KtEntityRef *p = children; p; p = p->next) {
    _data g = ki::data_none(), f = ki::data_none();
    if (KI_FAILED(ks_sn_entity_get_variable(p->entity, kSnPrimVarGeometry, &g))) {
      // One child without readable geometry abandons the gathering. The list held so far is handed
      // out, or none if a rebuild has just dropped it, and the status is still 0. The children are
      // gathered anew at each read, so the next one tries again.
      failed = true;
      break;
    }
    auto *prim = static_cast<KtPrim *>(g.value.ptr);
    if (!prim) continue;
    // A child is left out only when its flags could be read and say it is disabled; one whose
    // flags cannot be read stays in the list. Hiding a child therefore needs no rebuild mark, as
    // the gathered members simply differ from those held.
    if (ks_sn_entity_get_variable(p->entity, kSnPrimVarFlags, &f) == 0 && (f.value.bits & kSnPrimDisabled)) continue;
    // Set at each read because a child may hand out a different primitive from last time. It also
    // lets a change of flag 0x4000 reach the primitives while the list itself stays the same.
    prim->flags |= KI_PRIM_FLAG_NO_LOCAL_TRANSFORM;
    KiPrimitiveSetShadowCast(prim, (r->flags & 0x4000u) ? 1 : 0);
    found.push_back(prim);
  }
  ks_sn_entity_ref_destroy(children);
  if (!failed) {
    std::vector<KtPrim *> held;
    // The list is circular and r->primitives is its last node, so the walk starts at next and
    // stops after the node it is held by. For primitives A, B, C it is held by the node of C and
    // visits A, B, C. The place function below walks it the same way.
    if (r->primitives)
      for (_pref *n = r->primitives->next;; n = n->next) {
        held.push_back(static_cast<KtPrim *>(n->datum));
        if (n == r->primitives) break;
      }
    if (!r->primitives || held != found) {
      _pref *list = nullptr;
      for (KtPrim *p : found)
        if (_pref *n = KiPrimitiveReferenceCreate(p)) list = list ? KiPrimitiveReferenceAppend(list, n) : n;
      // Worked out before drop_primitives sets r->primitives to null. When the last visible
      // primitive is disabled, the new list is null and the old one is not, and that must still
      // count as a change.
      changed = list || r->primitives;
      drop_primitives(r);
      r->primitives = list;
    }
  }
  // Adding 1 to the value fetched keeps 0 for a scenery whose list has not been stamped: with the
  // counter at 4, the stamp becomes 5 and so does the counter.
  if (pending || changed) r->stamp = g_change_counter.fetch_add(1) + 1;
  if (r->primitives) {
    KtTransform t = ks_sn_orient_get_transform(&r->orientation, nullptr, nullptr);
    // The scenery's own transform is applied after its orientation. The result stays in t, which
    // this function owns until it is either kept in placed or destroyed.
    if (t && r->transform) KiTransformConcatenate(t, r->transform);
    auto place = [&](KtTransform x) {
      for (_pref *n = r->primitives->next;; n = n->next) {
        KiPrimitiveSetTransform(static_cast<KtPrim *>(n->datum), x);
        if (n == r->primitives) break;
      }
    };
    if (t && !r->placed) {
      r->placed = t;
      place(t);
    } else if (t) {
      // The inverse of the old placing combined with the new one gives the difference between
      // them. If the list stood moved by 5 and should now stand moved by 7, d is a move by 2 and
      // the primitives are placed again. If both are 5, d changes nothing, its type is 0, and t is
      // thrown away.
      KtTransform d = KiTransformCopy(r->placed);
      KiTransformInvert(d);
      KiTransformConcatenate(d, t);
      if (KiTransformGetType(d) != 0) {
        ks_sn_primitive_list_invalidate(r->primitives, 4);
        KiTransformDestroy(r->placed);
        r->placed = t;
        place(t);
      } else {
        KiTransformDestroy(t);
      }
      KiTransformDestroy(d);
    }
  }
  *value = ki::data_ptr(r->primitives ? KiPrimitiveReferenceCopy(r->primitives, 0) : nullptr);
  return 0;
}

// Passes changed hide flags on to the predefined children. The new flags must already be in
// r->flags, with the old ones given in old_flags.
void hide_children(KtSceneryData *r, KtNat32 old_flags) {
  KtEntityRef *children = nullptr;
  if (r->children) ks_sn_dir_expand(r->children, nullptr, 0, &children);
  for (KtNat32 n = 0; n < 3; ++n) {
    const KtNat32 bit = 1u << (KI_SCENERY_HIDE_SHIFT + n);
    // Just the bits that differ are acted on. Going from 0x10000 to 0x30000 leaves a difference of
    // 0x20000, so one child is touched, and a child that was enabled or disabled directly keeps
    // its state while its bit here stays the same.
    if (!((old_flags ^ r->flags) & bit)) continue;
    for (KtEntityRef *p = children; p; p = p->next) {
      char name[256] = "";
      // Children are matched by name, so a predefined child that has been renamed no longer
      // follows its hide flag.
      if (ks_sn_entity_get_name(p->entity, name) != 0 || std::strcmp(name, kPreDefined[n]) != 0) continue;
      _data v = ki::data_bits((r->flags & bit) ? 0x40000001u : 0x80000001u);
      ks_sn_entity_set_variable(p->entity, kSnPrimVarFlags | KI_ENTITY_VAR_BITFIELD_OP, &v);
      break;
    }
  }
  ks_sn_entity_ref_destroy(children);
}

// The orientation keeps its own marks for being fixed, and these must agree with the scenery's
// flags. They are touched only when the flag has changed, and the list is then marked to be placed
// again.
void follow_fix_flags(KtSceneryData *r, KtNat32 old_flags) {
  KtSnOrientation &o = r->orientation;
  if ((old_flags ^ r->flags) & KI_SCENERY_FIXED) {
    o.flags = (r->flags & KI_SCENERY_FIXED) ? (o.flags | kSnOrientFixed) : (o.flags & ~kSnOrientFixed);
    r->flags |= kSnSceneryReplace;
  }
  if ((old_flags ^ r->flags) & KI_SCENERY_FIX_BASE) {
    o.flags = (r->flags & KI_SCENERY_FIX_BASE) ? (o.flags | kSnOrientFixBase) : (o.flags & ~kSnOrientFixBase);
    r->flags |= kSnSceneryReplace;
  }
}

// As for scenes, the first switch settles which ids are handled, and the default of the second
// returns the flags, so a new id belongs in both.
KtStatus scenery_get_var(_KtEntity *entity, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<KtSceneryData *>(data);
  const KtNat32 base = id & kIdBits;
  if (!r) return 2;
  switch (base) {
    case 0x8040:
    case 0x47: case 0x90001F: case 0x4F: case 0x900021: case 0x8045: case 0x8046: case 0x908020: case 0x900003:
    case 0x900004: case 0x908002: case 0x90800A: case 0x90800B: case 0x90800C: case 0x90800D: case 0x90800E:
    case 0x908014: case 0x908015: case 0x90C001:
      break;
    default:
      return 2;
  }
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!value) return kSnBad;
  const KtSnOrientation &o = r->orientation;
  switch (base) {
    case 0x47: case 0x90001F:
      if (!r->descriptor) return kSnBad;
      *value = ki::data_bits(ks_sn_shader_index_get_class(ks_sn_shader_desc_get_index(r->descriptor)));
      return 0;
    case 0x4F: case 0x900021:
      if (!r->descriptor) return kSnBad;
      *value = ki::data_bits(0x6D);
      return 0;
    case 0x8045:
      if (!r->descriptor) return kSnBad;
      *value = ki::data_nat32(ks_sn_shader_desc_get_index(r->descriptor));
      return 0;
    case 0x8046: case 0x908020:
      if (!r->descriptor) return kSnBad;
      *value = ki::data_bits(ks_sn_shader_desc_get_state(r->descriptor));
      return 0;
    case 0x900003: return scenery_primitives(r, value);
    // The stamp moves only while 0x900003 is being read. After a change it still shows the old
    // number until the list has been fetched again.
    case 0x900004: *value = ki::data_nat32(r->stamp); return 0;
    case 0x908002: *value = sn_enum_value(r->flags & 0xFu); return 0;
    case 0x90800A: *value = sn_enum_value(o.axes_mode); return 0;
    case 0x90800B: *value = sn_enum_value(o.scale_mode); return 0;
    case 0x90800C: *value = sn_dvector(o.user_scale); return 0;
    case 0x90800D: *value = sn_dvector(o.user_rotation); return 0;
    case 0x90800E: *value = sn_dvector(o.user_offset); return 0;
    case 0x908014: {
      // Only bounds fixed on the scenery are its own; the session's are not answered.
      if (!(o.flags & kSnOrientBounds)) return kSnBad;
      // The bounds go into a local first, so that the caller's value stays as it was when they
      // cannot be obtained.
      _data b = ki::data_none();
      b.type = KI_TYPE_BOUNDS;
      const KtStatus s = ks_sn_orient_get_bounds(&o, nullptr, b.value.floats);
      if (s == 0) *value = b;
      return s;
    }
    // This is the record's own transform and not a copy. It stops being valid when 0x908015 is set
    // again or the scenery is destroyed.
    case 0x908015: *value = ki::data_ptr(r->transform); return 0;
    case 0x8040: return sn_scene_icon_get(entity, &r->icon, &r->icon_state, value);
    // The mask cuts off the type in the low four bits, which has its own variable: flags of
    // 0x24002 read as 0x24000, and the 2 is read through 0x908002.
    default: *value = ki::data_bits(r->flags & 0x0FFFF000u); return 0;
  }
}

KtStatus scenery_set_var(_KtEntity *entity, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<KtSceneryData *>(data);
  const KtNat32 base = id & kIdBits;
  if (!r) return 2;
  switch (base) {
    case 0x908002: case 0x90800A: case 0x90800B: case 0x90800C: case 0x90800D: case 0x90800E: case 0x908014:
    case 0x908015: case 0x90C001: case 0x8040:
      break;
    default:
      return 2;
  }
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!value) return kSnBad;
  if (base == 0x8040) return sn_scene_icon_set(&r->icon, &r->icon_state, value, id);
  KtSnOrientation &o = r->orientation;
  switch (base) {
    case 0x908002: {
      if (value->type != KI_TYPE_ENUM) return sn_scene_bad_type(value, KI_TYPE_ENUM, id);
      const KtNat32 type = value->value.enumeration & 0xFu;
      // Setting the type the scenery already has must leave it alone, because the steps below
      // destroy the children and make new ones.
      if (type == (r->flags & 0xFu)) return 0;
      if (r->children) ks_sn_dir_clean(r->children, 1);
      const KtStatus s = set_type(entity, r, type);
      if (KI_FAILED(s)) {
        // The interface shows the type the refusal left, so that its next reset does
        // not bring the old one back.
        scenery_update_desc(entity, r);
        return s;
      }
      break;
    }
    case 0x90800A: case 0x90800B:
      if (value->type != KI_TYPE_ENUM) return sn_scene_bad_type(value, KI_TYPE_ENUM, id);
      (base == 0x90800A ? o.axes_mode : o.scale_mode) = value->value.enumeration;
      r->flags |= kSnSceneryReplace;
      break;
    case 0x90800C: case 0x90800D: case 0x90800E: {
      if (value->type != KI_TYPE_DOUBLE_VECTOR) return sn_scene_bad_type(value, KI_TYPE_DOUBLE_VECTOR, id);
      const int which = static_cast<int>(base - 0x90800C);
      KtFloat *into = which == 0 ? o.user_scale : which == 1 ? o.user_rotation : o.user_offset;
      const KtDoubleVector &v = value->value.dvector;
      into[0] = KtFloat(v.x);
      into[1] = KtFloat(v.y);
      into[2] = KtFloat(v.z);
      // Marks the value as given by the user. The shift relies on the orientation's marks for
      // scale, rotation and offset being neighbouring bits in that order: 0x90800D gives which = 1
      // and so the mark kSnOrientScale << 1.
      o.flags |= static_cast<KtNat16>(kSnOrientScale << which);
      r->flags |= kSnSceneryReplace;
      break;
    }
    case 0x908014:
      if (value->type == KI_TYPE_BOOLEAN) {
        // False releases the fixed bounds. True is refused because it brings no bounds to fix;
        // those must arrive as a bounds value.
        if (value->value.boolean) return kSnBad;
        o.flags &= static_cast<KtNat16>(~kSnOrientBounds);
      } else if (value->type == KI_TYPE_BOUNDS) {
        ks_sn_orient_fix(&o, value->value.floats, 0, nullptr);
        r->flags |= kSnSceneryReplace;
      } else {
        return sn_scene_bad_type(value, KI_TYPE_BOUNDS, id);
      }
      break;
    case 0x908015: {
      if (value->type != KI_TYPE_POINTER) return sn_scene_bad_type(value, KI_TYPE_POINTER, id);
      auto *t = static_cast<KtTransform>(value->value.ptr);
      // The copy is made before the old transform is destroyed. Running out of memory then leaves
      // the old one in place, and a caller may hand back the very pointer it got by reading
      // 0x908015. A null pointer removes the transform.
      KtTransform copy = t ? KiTransformCopy(t) : nullptr;
      if (t && !copy) return kSnNoMemory;
      if (r->transform) KiTransformDestroy(r->transform);
      r->transform = copy;
      r->flags |= kSnSceneryReplace;
      break;
    }
    default: {
      if (value->type != KI_TYPE_BITFIELD) return sn_scene_bad_type(value, KI_TYPE_BITFIELD, id);
      const KtNat32 old = r->flags;
      // Bits 12 to 27 come from the caller and the rest stay, so a write cannot alter the type:
      // flags of 0x2 with a written 0x4005 become 0x4002.
      r->flags = (r->flags & 0xF0000FFFu) | (value->value.bits & 0x0FFFF000u);
      if ((old ^ r->flags) & 0xF0000u) hide_children(r, old);
      follow_fix_flags(r, old);
      break;
    }
  }
  // The cases that break out of the switch end here, so the interface is shown the complete
  // settings even when a single one has changed.
  return scenery_update_desc(entity, r);
}

KtStatus scenery_update(_KtEntity *, void *data, KtInt32, KtInt32 *state) {
  auto *r = static_cast<KtSceneryData *>(data);
  return r ? sn_desc_update_state(r->descriptor, state) : kSnBad;
}

// The icon actions; every other action goes to the descriptor's shader.
KtStatus scenery_action(_KtEntity *entity, void *data, KtNat32 id, KtEntityWord *args) {
  auto *r = static_cast<KtSceneryData *>(data);
  const KtNat32 base = id & kIdBits;
  if (r && (base == 0x8001 || base == 0x908001)) return sn_scene_icon_action(entity, &r->icon, &r->icon_state, id);
  return ks_sn_shader_entity_action(entity, r ? r->descriptor : nullptr, id, args);
}

KtStatus scenery_debug(void *data, KtNat32) {
  auto *r = static_cast<KtSceneryData *>(data);
  if (!r) return 0;
  ks_sn_session_output_message(nullptr, "Prims: 0x%p\n", static_cast<void *>(r->primitives));
  return ks_sn_orient_debug(&r->orientation) & 0;
}

}  // namespace

/* ---- the unit -------------------------------------------------------------------------------------- */

KtStatus ks_sn_scene_initialise(void) {
  if (g_scene.initialised) return kSnBad;
  // The context is filled in a local and assigned to g_scene at the end, so a failure on the way
  // leaves the unit marked as not initialised.
  SceneContext c;
  const KtNat32 prim[] = {KI_ENTITY_TYPE_PRIMITIVE};
  c.primitives = ks_sn_mask_operation(nullptr, 1, 1, prim);
  _KtMask owned = ks_sn_mask_operation(nullptr, 1, 6, kOwned);
  if (!c.primitives || !owned) return kSnNoMemory;
  const KtSnSlot scene_slots[] = {
      {KI_ENTITY_CB_DESTROY, ki::as_func(scene_destroy)}, {KI_ENTITY_CB_COPY, ki::as_func(scene_copy)},
      {KI_ENTITY_CB_MERGE, ki::as_func(scene_merge)},
      {KI_ENTITY_CB_EXCHANGE, ki::as_func(scene_exchange)}, {KI_ENTITY_CB_EXPAND, ki::as_func(scene_expand)},
      {KI_ENTITY_CB_SET_VAR, ki::as_func(scene_set_var)}, {KI_ENTITY_CB_GET_VAR, ki::as_func(scene_get_var)},
      {KI_ENTITY_CB_UPDATE, ki::as_func(scene_update)},   {KI_ENTITY_CB_DEBUG, ki::as_func(scene_debug)},
      {KI_ENTITY_CB_ACTION, ki::as_func(scene_action)},
      {KI_ENTITY_CB_SAVE, ki::as_func(sn_scene_save)},    {KI_ENTITY_CB_RESTORE, ki::as_func(sn_scene_restore)}};
  const KtSnSlot scenery_slots[] = {
      {KI_ENTITY_CB_DESTROY, ki::as_func(scenery_destroy)}, {KI_ENTITY_CB_COPY, ki::as_func(scenery_copy)},
      {KI_ENTITY_CB_EXCHANGE, ki::as_func(scenery_exchange)}, {KI_ENTITY_CB_EXPAND, ki::as_func(scenery_expand)},
      {KI_ENTITY_CB_SET_VAR, ki::as_func(scenery_set_var)}, {KI_ENTITY_CB_GET_VAR, ki::as_func(scenery_get_var)},
      {KI_ENTITY_CB_UPDATE, ki::as_func(scenery_update)},   {KI_ENTITY_CB_DEBUG, ki::as_func(scenery_debug)},
      {KI_ENTITY_CB_ACTION, ki::as_func(scenery_action)},
      {KI_ENTITY_CB_SAVE, ki::as_func(sn_scenery_save)},    {KI_ENTITY_CB_RESTORE, ki::as_func(sn_scenery_restore)}};
  c.scene_class = ks_sn_class_register("scene", KI_ENTITY_TYPE_SCENE, 0x170019, scene_slots, 0x170025u,
                                       sizeof(KtSceneData), &c.scenes);
  if (!c.scene_class) return kSnNoMemory;
  c.scenery_class = ks_sn_class_register("scenery", KI_ENTITY_TYPE_SCENERY, 0x17001A, scenery_slots, 0x170026u,
                                         sizeof(KtSceneryData), &c.sceneries);
  if (!c.scenery_class) {
    // The two classes come as a pair: without the scenery class, the scene class that is already
    // registered is taken back.
    ks_sn_entity_class_destroy(c.scene_class);
    return kSnNoMemory;
  }
  _data m = ki::data_ptr(owned);
  ks_sn_entity_class_set_attrib(c.scene_class, KI_ENTITY_CLASS_ATTR_CHILD_MASK, &m);
  m = ki::data_ptr(c.primitives);
  ks_sn_entity_class_set_attrib(c.scenery_class, KI_ENTITY_CLASS_ATTR_CHILD_MASK, &m);
  c.initialised = true;
  g_scene = c;
  g_change_counter = 0;
  return 0;
}

// Makes the default entities, which must wait until initialisation is complete because the create
// functions return null before that. Once a default scene exists, further calls do nothing.
KtStatus ks_sn_scene_update(void) {
  if (!g_scene.initialised) return kSnBad;
  if (g_scene.default_scene) return 0;
  g_scene.default_scenery = sn_scenery_create_default("Default scene lights");
  g_scene.default_scene = ks_sn_scene_create_default("Default scene", "Default scenery", "Default scene lights");
  return g_scene.default_scene ? 0 : kSnNoMemory;
}

KtStatus ks_sn_scene_purge(void) {
  if (!g_scene.initialised) return kSnBad;
  KiFreeListPurge(g_scene.scenes);
  KiFreeListPurge(g_scene.sceneries);
  return 0;
}

KtStatus ks_sn_scene_terminate(void) {
  if (!g_scene.initialised) return kSnBad;
  // The entities must go before the context is reset. Their destroy call-backs return the records
  // to the free lists, which are found through g_scene.
  if (g_scene.default_scenery) ks_sn_entity_destroy(g_scene.default_scenery, kDiscard);
  if (g_scene.default_scene) ks_sn_entity_destroy(g_scene.default_scene, kDiscard);
  g_scene = SceneContext{};
  return 0;
}

_KtEntity *ks_sn_scene_default(void) { return g_scene.default_scene; }
_KtEntity *ks_sn_scene_default_scenery(void) { return g_scene.default_scenery; }

/* ---- entities ---------------------------------------------------------------------------------------- */

_KtEntity *ks_sn_scene_create(const char *name, void *shader) {
  if (!g_scene.initialised) return nullptr;
  KtSnShaderDesc *d = shader ? ks_sn_shader_desc_create(nullptr, shader, 0) : sn_new_interface("scene");
  if (!d) return nullptr;
  auto *r = static_cast<KtSceneData *>(sn_zalloc(g_scene.scenes, sizeof(KtSceneData)));
  _KtEntity *e = nullptr;
  if (r) {
    r->descriptor = d;
    r->icon_state = 4;
    e = ks_sn_entity_create(name, g_scene.scene_class, r);
  }
  if (!e) {
    if (shader) d->shader = nullptr;  // the shader stays the caller's
    ks_sn_shader_desc_free(d, kDiscard);
    // The record goes back directly and not through scene_destroy, since it still points at the
    // descriptor freed just above and that would be freed a second time.
    if (r) KiFreeListDeallocate(g_scene.scenes, r);
    return nullptr;
  }
  sn_point_interface(d, e);
  scene_update_desc(e, r);
  return e;
}

_KtEntity *ks_sn_scenery_create(const char *name, KtNat32 type) {
  if (!g_scene.initialised) return nullptr;
  KtSceneryData *r = scenery_record();
  if (!r) return nullptr;
  r->descriptor = sn_new_interface("scenery");
  _KtEntity *e = ks_sn_entity_create(name, g_scene.scenery_class, r);
  if (!e) {
    // No entity has taken the record over yet, so it is freed directly. From here on the entity
    // owns it, and the next failure destroys the entity instead.
    scenery_destroy(nullptr, r, kDiscard);
    return nullptr;
  }
  // The directory has to exist before set_type runs: the predefined children arrive through
  // scenery_exchange, which refuses them while children is null.
  r->children = ks_sn_dir_create(0, g_scene.primitives);
  if (!r->children) {
    ks_sn_entity_destroy(e, kDiscard);
    return nullptr;
  }
  sn_point_interface(r->descriptor, e);
  set_type(e, r, type);
  scenery_update_desc(e, r);
  return e;
}

// With option flag 0x2 a box of type 2 showing only its base, else a type 1.
_KtEntity *sn_scenery_create_default(const char *name) {
  KtNat32 options = 0;
  _data v = ki::data_none();
  // A failed read of the control leaves options at 0 and so gives a type 1 scenery.
  if (KiControlGet(0x170008, &v) == 0) options = v.value.bits;
  _KtEntity *y = ks_sn_scenery_create(name, (options & 0x2) ? 2 : 1);
  if (y && (options & 0x2)) {
    // The flag variable keeps only the bits in 0x0FFFF000, so the part of 0x40060000 meant for the
    // flags is 0x60000, which hides the second and third names of kPreDefined. The high bit
    // belongs to the bitfield operation requested with the id.
    _data hide = ki::data_bits(0x40060000u), scale = sn_enum_value(3), orient = sn_enum_value(2);
    ks_sn_entity_set_variable(y, 0x90C001 | KI_ENTITY_VAR_BITFIELD_OP, &hide);
    ks_sn_entity_set_variable(y, 0x90800B, &scale);
    ks_sn_entity_set_variable(y, 0x90800A, &orient);
  }
  return y;
}

// While this unit is down, a scene class registered by someone else (a test's
// placeholder) gives a scene of that class with a record from its free list and no
// parts of its own.
static _KtEntity *bare_scene(const char *name) {
  KtEntityClass *c = ks_sn_entity_type_get_class(KI_ENTITY_TYPE_SCENE);
  if (!c || !c->data_free_list) return nullptr;
  void *record = KiFreeListAllocate(c->data_free_list);
  if (!record) return nullptr;
  _KtEntity *e = ks_sn_entity_create(name, c, record);
  if (!e) KiFreeListDeallocate(c->data_free_list, record);
  return e;
}

_KtEntity *ks_sn_scene_create_default(const char *scene, const char *studio, const char *scenery) {
  if (!g_scene.initialised) return bare_scene(scene);
  _KtEntity *s = ks_sn_scene_create(scene, nullptr);
  if (!s) return nullptr;
  if (_KtEntity *d = ks_sn_light_default_studio()) {
    // The scene gets a copy, so that the default studio itself is not tied to one scene. A copy
    // the scene does not accept is destroyed, and the scene is returned without a studio; the
    // scenery below is treated the same way.
    _KtEntity *copy = ks_sn_entity_copy(d, studio, 1);
    if (copy && KI_FAILED(ks_sn_entity_exchange(copy, s, nullptr, 0x40030000u))) ks_sn_entity_destroy(copy, kDiscard);
  }
  _KtEntity *y = sn_scenery_create_default(scenery);
  if (y && KI_FAILED(ks_sn_entity_exchange(y, s, nullptr, 0x40030000u))) ks_sn_entity_destroy(y, kDiscard);
  return s;
}

KtStatus ks_sn_scene_get_entity(_KtEntity *entity, KtNat32 component, _KtEntity **out) {
  if (!entity || !out || component > 5) return kSnBad;
  _data v = ki::data_none();
  // The entity given need not be the scene itself, so it is resolved first and the record is taken
  // from the result. An entity that does not resolve to a scene gives kSnBad.
  if (KI_FAILED(ks_sn_entity_get_variable(entity, KI_ENTITY_VAR_RESOLVED, &v))) return kSnBad;
  auto *scene = static_cast<_KtEntity *>(v.value.ptr);
  KtSceneData *r = sn_scene_get(scene);
  if (!r) return kSnBad;
  KtInt32 state = 0;
  // Brings the descriptor up to date before the components are read. A component that is switched
  // off is then reported as null with status 0, just like one that is absent.
  scene_update(scene, r, 0, &state);
  *out = (r->flags & kSwitch[component]) ? nullptr : r->components[component];
  return 0;
}

KtInt32 ks_sn_scene_can_own_entity_type(KtNat32 type) {
  for (KtNat32 t : kOwned)
    if (t == type) return 1;
  return 0;
}

// Takes the interface's values into the record, replacing the components and the flags together; a
// null component clears its place. Values go one way here, and nothing is written back to the
// interface.
KtStatus ks_sn_scene_update_from_interface(_KtEntity *entity, _KtEntity *studio, _KtEntity *scenery,
                                           _KtEntity *background, _KtEntity *foreground, _KtEntity *environment,
                                           _KtEntity *radiosity, KtNat32 flags) {
  KtSceneData *r = sn_scene_get(entity);
  if (!r) return kSnBad;
  _KtEntity *const given[6] = {studio, scenery, background, foreground, environment, radiosity};
  std::memcpy(r->components, given, sizeof given);
  r->flags = flags;
  return 0;
}

KtStatus ks_sn_scenery_update_from_interface(_KtEntity *entity, const KtSnOrientation *o, KtNat32 flags,
                                             KtNat32 type) {
  KtSceneryData *r = sn_scenery_get(entity);
  if (!r || !o) return kSnBad;
  // Both scale modes are noted before the orientation is overwritten, because set_type may replace
  // the mode and the code below must know whether the interface had asked for a new one.
  const KtNat32 s0 = r->orientation.scale_mode, s1 = o->scale_mode;
  const KtSnOrientation kept = r->orientation;
  r->orientation = *o;
  // Bounds fixed on the scenery are not among the interface's arguments, so they are carried over
  // from the old orientation; the assignment above would otherwise lose them.
  ks_sn_orient_keep_bounds(&r->orientation, &kept);
  if ((type & 0xFu) != (r->flags & 0xFu)) {
    if (r->children) ks_sn_dir_clean(r->children, 1);
    set_type(entity, r, type & 0xFu);
    // A mode changed by the interface wins over the one the type chooses. Going from type 2 to 3
    // with mode 3 changed to 1, set_type picks 2 and 1 is put back. With mode 3 on both sides
    // nothing new was asked for, so the 2 stays and is written to the interface.
    if (s0 != s1) {
      r->orientation.scale_mode = s1;
    } else if (r->orientation.scale_mode != s1 && r->descriptor) {
      // The type chose another scale type: the interface shows it.
      _data chosen = sn_enum_value(r->orientation.scale_mode);
      ks_sn_shader_entity_set_attrib(entity, r->descriptor, 1812, kArgValue, kPushFlags, &chosen);
    }
  }
  const KtNat32 old = r->flags;
  // The interface decides bits 12 to 15 only. The hide flags, the type and the pending marks keep
  // the values they have in the record.
  r->flags = (r->flags & ~0xF000u) | (flags & 0xF000u);
  if ((old ^ r->flags) & (KI_SCENERY_FIXED | KI_SCENERY_FIX_BASE)) r->flags |= kSnSceneryReplace;
  // The interface's orientation knows nothing of fixing: the flags say it.
  KtSnOrientation &placed = r->orientation;
  placed.flags = (r->flags & KI_SCENERY_FIXED) ? (placed.flags | kSnOrientFixed) : (placed.flags & ~kSnOrientFixed);
  placed.flags =
      (r->flags & KI_SCENERY_FIX_BASE) ? (placed.flags | kSnOrientFixBase) : (placed.flags & ~kSnOrientFixBase);
  return 0;
}

KtSnOrientation *ks_sn_scenery_get_orientation(KtSceneryData *record) { return record ? &record->orientation : nullptr; }

/* ---- records for the archive elements ------------------------------------------------------------------ */

KtSceneData *sn_scene_record_make(KtSnShaderDesc *descriptor) {
  if (!g_scene.initialised) return nullptr;
  KtSnShaderDesc *d = descriptor ? descriptor : sn_new_interface("scene");
  if (!d) return nullptr;
  auto *r = static_cast<KtSceneData *>(sn_zalloc(g_scene.scenes, sizeof(KtSceneData)));
  if (!r) {
    if (!descriptor) ks_sn_shader_desc_free(d, kDiscard);
    return nullptr;
  }
  r->descriptor = d;
  r->icon_state = 4;
  return r;
}

void sn_scene_record_free(KtSceneData *record) { scene_destroy(nullptr, record, kDiscard); }

void sn_scene_hold_component(KtSceneData *record, KtNat32 component, _KtEntity *entity) {
  if (record && component < 6) hold(record, component, entity);
}

KtStatus sn_scene_show_flags(KtSceneData *record, _KtEntity *entity) {
  return record ? scene_update_desc(entity, record) : kSnBad;
}

// The record comes with an interface but without a child directory, and its type is 0. Until
// children is filled, for instance from sn_scenery_children_make, scenery_exchange refuses to add
// anything.
KtSceneryData *sn_scenery_record_make(void) {
  if (!g_scene.initialised) return nullptr;
  KtSceneryData *r = scenery_record();
  if (!r) return nullptr;
  r->descriptor = sn_new_interface("scenery");
  if (!r->descriptor) {
    scenery_destroy(nullptr, r, kDiscard);
    return nullptr;
  }
  return r;
}

void sn_scenery_record_free(KtSceneryData *record) { scenery_destroy(nullptr, record, kDiscard); }

KtStatus sn_scenery_show(KtSceneryData *record, _KtEntity *entity) {
  return record ? scenery_update_desc(entity, record) : kSnBad;
}

// Makes an empty directory with the same primitives mask that ks_sn_scenery_create uses. It
// returns null while the unit is not initialised, since the mask does not exist then.
KtDirectory *sn_scenery_children_make(void) {
  return g_scene.initialised ? ks_sn_dir_create(0, g_scene.primitives) : nullptr;
}
