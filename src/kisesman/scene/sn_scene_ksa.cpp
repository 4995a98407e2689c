// Scenes and sceneries in archives. "SceneEntity" holds the scene's flags, its icon,
// the descriptor of its interface (whose entity arguments are the components) and
// each component as an "Entity" element by its index; a scene read without a
// descriptor takes its components from those elements. "SceneryEntity" holds the
// scenery's flags, its icon, transform, children directory and "Orientation", the
// placement record, which is read into the scenery being read.

#include "ki_image.h"
#include "kiksaio.h"
#include "sn_persist.h"
#include "scene/sn_scene.h"
#include "shading/sn_shader_desc.h"
#include "shading/sn_shent.h"

namespace {

constexpr KtNat32 kTagScene = 0x170019u, kTagScenery = 0x17001Au, kTagStudio = 0x170017u, kTagOrientation = 0x170073u,
                  kTagDesc = 0x170065u, kTagEntity = 0x17000Au, kTagDirectory = 0x17006Du, kTagImage = 0x12u,
                  kTagTransform = 0xF0001u;
constexpr KtNat32 kVersion = 0x07050000u, kOrientationVersion = 0x07040000u;
constexpr KtNat32 kQuiet = 0x40000001u;
constexpr KtNat32 kFirstComponentArg = 1802;  // the "scene" interface's argument of component 0

enum : KtNat32 { kFlags = 1, kUserImage = 2 };
enum : KtNat32 {
  kOrientFlags = 1,
  kOrientScale = 2,
  kOrientOffset = 3,
  kOrientUAxis = 4,
  kOrientVAxis = 5,
  kOrientUserScale = 6,
  kOrientUserRotation = 7,
  kOrientUserOffset = 8
};

// The scene's components (record order: light studio, scenery, background,
// foreground, environment, radiosity refinement) by the index of their "Entity"
// element, in the order they are written.
constexpr struct {
  KtNat8 index;
  KtNat32 component;
} kComponents[] = {{1, 2}, {2, 3}, {3, 4}, {4, 0}, {5, 1}, {6, 5}};

bool icon_written(const void *icon, KtNat32 state) { return icon && (state & ks_sn_icon_archive_mask()); }

KtStatus add_bool(KcTagAttributes *a, KtNat32 number, bool value) {
  _data v = ki::data_bool(value ? 1 : 0);
  return KsKSAAttributeAdd(a, number, &v, 0);
}

// Icon state 2 for an icon read, 1 when the element says the user gave it.
void read_icon_state(KcTagStackElement *e, const void *icon, KtNat32 *state) {
  if (!icon) return;
  *state = kSnIconRead;
  const _data *user = KsKSAReadStackGetAttribute(e, kUserImage, 1);
  if (user && user->value.boolean) *state = kSnIconUser;
}

/* ---- scenes ------------------------------------------------------------------------------------------- */

// A component is written as a linked copy whose parent, for the write, is the scene
// being written; the item it shares with the descriptor's argument is written once.
KtStatus write_component(KcWriter *w, KtNat8 index, _KtEntity *component) {
  _KtEntity *copy = ks_sn_entity_copy(component, nullptr, KI_ENTITY_COPY_LINK | KI_ENTITY_COPY_RE_REFERENCE);
  if (!copy) return kSnNoMemory;
  KtSnTree *t = ks_sn_tree();
  copy->parent = t ? t->io_entity : nullptr;
  const KtStatus st = KsKSAInterpreterWrite(kTagEntity, w, index, 0, copy);
  copy->parent = nullptr;
  ks_sn_entity_destroy(copy, kQuiet);
  return st;
}

KtStatus scene_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *r = static_cast<KtSceneData *>(object);
  if (!r) return kSnBad;
  _data flags = ki::data_bits(r->flags);
  KtStatus st = KsKSAAttributeAdd(a, kFlags, &flags, 0);
  st |= add_bool(a, kUserImage, r->icon && (r->icon_state & kSnIconUser));
  st |= KsKSAWriteStartElement(w, kTagScene, a);
  if (KI_FAILED(st)) return st;
  if (icon_written(r->icon, r->icon_state)) st |= KsKSAInterpreterWrite(kTagImage, w, 0, 0, r->icon);
  if (r->descriptor) st |= ks_sn_shader_desc_ksa_write(w, r->descriptor);
  for (const auto &c : kComponents) {
    if (KI_FAILED(st)) break;
    if (_KtEntity *component = r->components[c.component]) st |= write_component(w, c.index, component);
  }
  return st;
}

// The components of a scene read without a descriptor: its "Entity" elements by
// index, each slot once.
KtStatus take_components(KcTagStackElement *e, KtSceneData *r) {
  KtStatus st = 0;
  for (const auto &c : kComponents) {
    auto *component = static_cast<_KtEntity *>(ks_sn_ksa_take_child(e, kTagEntity, c.index));
    if (!component) continue;
    if (!ks_sn_scene_can_own_entity_type(sn_type_of(component)) ||
        KI_FAILED(ks_sn_shader_desc_prepend_arg(r->descriptor, kFirstComponentArg + c.component, component))) {
      ks_sn_entity_destroy(component, kQuiet);
      st |= kSnBad;
      continue;
    }
    sn_scene_hold_component(r, c.component, component);
  }
  return st;
}

KtStatus scene_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  void *icon = ks_sn_ksa_take_child(e, kTagImage, -1);
  auto *desc = static_cast<KtSnShaderDesc *>(ks_sn_ksa_take_child(e, kTagDesc, -1));
  KtSceneData *r = sn_scene_record_make(desc);
  if (!r) {
    if (desc) ks_sn_shader_desc_free(desc, kQuiet);
    if (icon) KiImageDestroy(static_cast<KtImage *>(icon));
    return kSnNoMemory;
  }
  r->icon = icon;
  if (const _data *flags = KsKSAReadStackGetAttribute(e, kFlags, 1)) r->flags = flags->value.bits;
  read_icon_state(e, icon, &r->icon_state);
  KtStatus st = 0;
  if (desc) {
    // The descriptor's entity arguments are the components. The copies written
    // beside it share their items with those arguments: they are taken and let go.
    for (KtNat32 k = 0; k < 6; ++k)
      if (_KtEntity *component = ks_sn_shader_desc_get_entity_arg(desc, kFirstComponentArg + k))
        sn_scene_hold_component(r, k, component);
    for (const auto &c : kComponents)
      if (auto *copy = static_cast<_KtEntity *>(ks_sn_ksa_take_child(e, kTagEntity, c.index)))
        ks_sn_entity_destroy(copy, kQuiet);
  } else {
    st = take_components(e, r);
  }
  KtSnTree *tree = ks_sn_tree();
  st |= sn_scene_show_flags(r, tree ? tree->reading_entity : nullptr);
  if (KI_FAILED(st)) {
    sn_scene_record_free(r);
    return st;
  }
  st = KsKSAReadStackReturn(e, r);
  if (st) sn_scene_record_free(r);
  return st;
}

void scene_destroy(_KtKSAObject *record) {
  if (record && record->data && (record->id & KI_KSA_ID_MASK) == kTagScene)
    sn_scene_record_free(static_cast<KtSceneData *>(record->data));
  if (record) record->data = nullptr;
}

/* ---- sceneries ------------------------------------------------------------------------------------------ */

KtStatus scenery_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *r = static_cast<KtSceneryData *>(object);
  if (!r) return kSnBad;
  _data flags = ki::data_bits(r->flags);
  KtStatus st = KsKSAAttributeAdd(a, kFlags, &flags, 0);
  st |= add_bool(a, kUserImage, r->icon && (r->icon_state & kSnIconUser));
  st |= KsKSAWriteStartElement(w, kTagScenery, a);
  if (KI_FAILED(st)) return st;
  if (icon_written(r->icon, r->icon_state)) st |= KsKSAInterpreterWrite(kTagImage, w, 0, 0, r->icon);
  if (r->transform) st |= KsKSAInterpreterWrite(kTagTransform | KI_KSA_WRITE_REFERENCE, w, 0, 0, r->transform);
  if (r->children) st |= KsKSAInterpreterWrite(kTagDirectory, w, 0, 0, r->children);
  st |= KsKSAInterpreterWrite(kTagOrientation, w, 0, 0, &r->orientation);
  return st;
}

// The record is made first, so that the orientation element inside can fill it.
KtStatus scenery_pre_read(KcTagStackElement *e) {
  KtSceneryData *r = sn_scenery_record_make();
  if (!r) return kSnNoMemory;
  KsKSAReadStackSetData(e, r);
  return 0;
}

KtStatus scenery_read(KcTagStackElement *e, KtNat32 status) {
  auto *r = static_cast<KtSceneryData *>(KsKSAReadStackGetData(e));
  KsKSAReadStackSetData(e, nullptr);
  if (!r) return KI_FAILED(status) ? status : kSnBad;
  if (KI_FAILED(status)) {
    sn_scenery_record_free(r);
    return status;
  }
  if (const _data *flags = KsKSAReadStackGetAttribute(e, kFlags, 1)) r->flags = flags->value.bits;
  // The primitives are listed again from the children at the first request.
  r->flags |= kSnSceneryRebuild;
  r->transform = static_cast<KtTransform>(ks_sn_ksa_take_child(e, kTagTransform, -1));
  r->children = static_cast<KtDirectory *>(ks_sn_ksa_take_child(e, kTagDirectory, -1));
  r->icon = ks_sn_ksa_take_child(e, kTagImage, -1);
  read_icon_state(e, r->icon, &r->icon_state);
  // A scenery written without children (an empty directory is not kept) gets an
  // empty directory.
  if (!r->children) r->children = sn_scenery_children_make();
  KtSnTree *tree = ks_sn_tree();
  KtStatus st = r->children ? sn_scenery_show(r, tree ? tree->reading_entity : nullptr) : kSnNoMemory;
  if (KI_FAILED(st)) {
    sn_scenery_record_free(r);
    return st;
  }
  st = KsKSAReadStackReturn(e, r);
  if (st) sn_scenery_record_free(r);
  return st;
}

// Elements no interpreter here knows stay with the record and are written back.
KtStatus scene_unknown(_KtKSAObject *record, KtInt32 mode, KcUnknownElement **unknown) {
  auto *r = record ? static_cast<KtSceneData *>(record->data) : nullptr;
  return r ? ks_sn_ksa_unknown_elems_handle(&r->unknown, unknown, mode == 1) : 0;
}

KtStatus scenery_unknown(_KtKSAObject *record, KtInt32 mode, KcUnknownElement **unknown) {
  auto *r = record ? static_cast<KtSceneryData *>(record->data) : nullptr;
  return r ? ks_sn_ksa_unknown_elems_handle(&r->unknown, unknown, mode == 1) : 0;
}

void scenery_destroy(_KtKSAObject *record) {
  if (record && record->data && (record->id & KI_KSA_ID_MASK) == kTagScenery)
    sn_scenery_record_free(static_cast<KtSceneryData *>(record->data));
  if (record) record->data = nullptr;
}

/* ---- the orientation ---------------------------------------------------------------------------------------- */

_data vector_of(const KtFloat *v) {
  _data d = ki::data_none();
  d.type = KI_TYPE_VECTOR;
  d.value.vector = KtVector{v[0], v[1], v[2]};
  return d;
}

KtStatus add_vector(KcTagAttributes *a, KtNat32 number, const KtFloat *v) {
  _data d = vector_of(v);
  return KsKSAAttributeAdd(a, number, &d, 0);
}

KtStatus orientation_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *o = static_cast<KtOrientation *>(object);
  if (!o) return kSnBad;
  _data packed = ki::data_bits(ks_sn_orient_packed(o));
  KtStatus st = KsKSAAttributeAdd(a, kOrientFlags, &packed, 0);
  const struct {
    KtNat32 number;
    const KtFloat *vector;
    KtNat16 when;
  } kStored[] = {{kOrientScale, o->scale, kSnOrientBounds},          {kOrientOffset, o->offset, kSnOrientBounds},
                 {kOrientUAxis, o->u_axis, kSnOrientAxes},           {kOrientVAxis, o->v_axis, kSnOrientAxes},
                 {kOrientUserScale, o->user_scale, kSnOrientUserScale},
                 {kOrientUserRotation, o->user_rotation, kSnOrientRotations},
                 {kOrientUserOffset, o->user_offset, kSnOrientUserOffset}};
  for (const auto &v : kStored)
    if (o->flags & v.when) st |= add_vector(a, v.number, v.vector);
  return st | KsKSAWriteStartElement(w, kTagOrientation, a);
}

bool read_vector(KcTagStackElement *e, KtNat32 number, KtFloat *into) {
  const _data *v = KsKSAReadStackGetAttribute(e, number, 1);
  if (!v || v->type != KI_TYPE_VECTOR) return false;
  into[0] = v->value.vector.x;
  into[1] = v->value.vector.y;
  into[2] = v->value.vector.z;
  return true;
}

// The placement record of the scenery or light studio whose element encloses the
// orientation's, null for any other.
KtOrientation *enclosing_orientation(KcTagStackElement *parent) {
  void *data = KsKSAReadStackGetData(parent);
  if (!data) return nullptr;
  switch (KsKSAReadStackGetId(parent) & KI_KSA_ID_MASK) {
    case kTagScenery: return &static_cast<KtSceneryData *>(data)->orientation;
    case kTagStudio: return ks_sn_light_studio_get_orientation(static_cast<KtLightStudioData *>(data));
    default: return nullptr;
  }
}

// Read as the element starts, into the record whose element encloses it.
KtStatus orientation_pre_read(KcTagStackElement *e) {
  KcTagStackElement *parent = KsKSAReadStackGetPrev(e);
  if (!parent) return kSnBad;
  KtOrientation *into = enclosing_orientation(parent);
  if (!into) return 2;
  KtOrientation &o = *into;
  if (const _data *packed = KsKSAReadStackGetAttribute(e, kOrientFlags, 1)) ks_sn_orient_unpack(&o, packed->value.bits);
  const struct {
    KtNat32 number;
    KtFloat *into;
  } kRead[] = {{kOrientScale, o.scale},           {kOrientOffset, o.offset},
               {kOrientUAxis, o.u_axis},          {kOrientVAxis, o.v_axis},
               {kOrientUserScale, o.user_scale},  {kOrientUserRotation, o.user_rotation},
               {kOrientUserOffset, o.user_offset}};
  bool axes = false;
  for (const auto &v : kRead)
    if (read_vector(e, v.number, v.into)) axes |= v.number == kOrientUAxis || v.number == kOrientVAxis;
  if (axes)
    for (int i = 0; i < 3; ++i) {
      const int j = (i + 1) % 3, k = (i + 2) % 3;
      o.w_axis[i] = o.u_axis[j] * o.v_axis[k] - o.u_axis[k] * o.v_axis[j];
    }
  return 0;
}

KtStatus orientation_read(KcTagStackElement *, KtNat32 status) { return KI_FAILED(status) ? status : 0; }

}  // namespace

KtStatus ks_sn_scene_declare_ksa_interpreters(void) {
  if (KsKSAInterpreterGet(kTagScene)) return 0;  // declared by an earlier start
  KcTagIntBase *scene = KsKSAInterpreterDeclare(kTagScene, "SceneEntity", kVersion, nullptr, scene_read, scene_write,
                                                scene_destroy, nullptr, scene_unknown, nullptr);
  KcTagIntBase *scenery = KsKSAInterpreterDeclare(kTagScenery, "SceneryEntity", kVersion, scenery_pre_read,
                                                  scenery_read, scenery_write, scenery_destroy, nullptr,
                                                  scenery_unknown, nullptr);
  KcTagIntBase *orientation =
      KsKSAInterpreterDeclare(kTagOrientation, "Orientation", kOrientationVersion, orientation_pre_read,
                              orientation_read, orientation_write, nullptr, nullptr, nullptr, nullptr);
  if (!scene || !scenery || !orientation) return kSnNoMemory;
  const _data no_flags = ki::data_bits(0), no = ki::data_bool(0);
  KtStatus st = KsKSAInterpreterDeclareAttributeEx(scene, kFlags, "scene_flags", KI_TYPE_BITFIELD, 0, &no_flags);
  st |= KsKSAInterpreterDeclareAttributeEx(scene, kUserImage, "user_image", KI_TYPE_BOOLEAN, 0, &no);
  st |= KsKSAInterpreterDeclareAttributeEx(scenery, kFlags, "scenery_flags", KI_TYPE_BITFIELD, 0, &no_flags);
  st |= KsKSAInterpreterDeclareAttributeEx(scenery, kUserImage, "user_image", KI_TYPE_BOOLEAN, 0, &no);
  const struct {
    KtNat32 number;
    const char *name;
  } kOrientAttrs[] = {{kOrientScale, "orient_scale"},
                      {kOrientOffset, "orient_offset"},
                      {kOrientUAxis, "orient_u_axis"},
                      {kOrientVAxis, "orient_v_axis"},
                      {kOrientUserScale, "orient_user_scale"},
                      {kOrientUserRotation, "orient_user_rotation"},
                      {kOrientUserOffset, "orient_user_offset"}};
  st |= KsKSAInterpreterDeclareAttributeEx(orientation, kOrientFlags, "orient_flags", KI_TYPE_BITFIELD, 0, &no_flags);
  for (const auto &o : kOrientAttrs)
    st |= KsKSAInterpreterDeclareAttributeEx(orientation, o.number, o.name, KI_TYPE_VECTOR, 0, nullptr);
  for (KtNat32 child : {kTagImage, kTagDesc, kTagEntity}) st |= KsKSAInterpreterAssignChildByObject(scene, child);
  for (KtNat32 child : {kTagImage, kTagTransform, kTagDirectory, kTagOrientation})
    st |= KsKSAInterpreterAssignChildByObject(scenery, child);
  return KI_FAILED(st) ? kSnNoMemory : st;
}
