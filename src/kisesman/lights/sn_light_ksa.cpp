// Lights and light studios in archives: "LightEntity" holds the light's descriptor;
// "LightStudioEntity" holds the studio's settings as attributes, its icon and its
// lights directory (and, for a studio of another shader than its interface, that
// shader's descriptor).

#include <vector>

#include "kiksaio.h"
#include "ki_image.h"
#include "entities/sn_tree.h"
#include "kixform.h"
#include "lights/sn_light_io.h"
#include "lights/sn_light_prim.h"
#include "scene/sn_write_contents.h"
#include "shading/sn_shader_desc.h"
#include "shading/sn_shent.h"
#include "sn_persist.h"

namespace {

constexpr KtNat32 kTagLight = 0x170016u, kTagStudio = 0x170017u, kTagDesc = 0x170065u, kTagDirectory = 0x17006Du,
                  kTagImage = 0x12u, kTagTransform = 0xF0001u, kTagPrimitive = 0x20001u,
                  kTagOrientation = 0x170073u;
constexpr KtNat32 kQuiet = 0x40000001u;
constexpr KtNat32 kEveryChild = 0x1000001u;  // the children of every class, each once
constexpr KtStatus kSecondDescriptor = 0x20000000u;
// Flag bits a light's stored word carries for its primitive's transform and user primitive.
constexpr KtNat32 kPrimTransform = 0x10000u, kPrimUser = 0x20000u, kPrimBits = kPrimTransform | kPrimUser;

enum : KtNat32 { kLightFlags = 1, kLightUsage = 2 };
enum : KtNat32 { kStudioFlags = 1, kShadowRes = 2, kIntensityScale = 3, kStudioUsage = 4, kUserImage = 5 };

KtStatus write_usage(KcTagAttributes *a, KtNat32 number, KtNat32 usage) {
  _data v = ki::data_bits(usage);
  return KsKSAAttributeAdd(a, number, &v, 0);
}

// 2 when the element has no such attribute (the usage left as it is).
KtStatus read_usage(KcTagStackElement *e, KtNat32 number, KtNat32 *usage) {
  const _data *v = KsKSAReadStackGetAttribute(e, number, 1);
  if (!v) return 2;
  *usage = sn_light_usage_from_stored(v->value.bits);
  return 0;
}

// Takes the sub-element of the group out of the element; `seen` counts those met.
template <typename F> void each_child(KcTagStackElement *e, F &&f) {
  KtGenericReference ring = KsKSAReadStackGetSubElements(e);
  for (KtGenericReference n = ring ? ring->next : nullptr; n; n = n->next) {
    auto *c = static_cast<_KtKSAObject *>(n->datum);
    if (c && c->id != KI_KSA_END) f(c);
    if (n == ring) break;
  }
}

void claim(_KtKSAObject *c) {
  c->data = nullptr;
  c->id = KI_KSA_END;
}

/* ---- lights ------------------------------------------------------------------------------------------------ */

KtStatus light_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *r = static_cast<KtLightData *>(object);
  if (!r) return kSnBad;
  auto *prim = static_cast<KtPrim *>(r->light_prim);
  // Each only where its element can be written: an archive without it stays readable.
  KtTransform transform = prim && KsKSAInterpreterGet(kTagTransform) ? KiPrimitiveGetTransform(prim) : nullptr;
  KtPrim *user = prim && KsKSAInterpreterGet(kTagPrimitive) ? ks_sn_light_prim_get_prim(prim, 1) : nullptr;
  KtNat32 word = r->flags & ~kPrimBits;
  if (transform) word |= kPrimTransform;
  if (user) word |= kPrimUser;
  _data flags = ki::data_bits(word);
  KtStatus st = KsKSAAttributeAdd(a, kLightFlags, &flags, 0);
  st |= write_usage(a, kLightUsage, r->usage);
  st |= KsKSAWriteStartElement(w, kTagLight, a);
  if (KI_FAILED(st)) return st;
  if (r->descriptor) st |= ks_sn_shader_desc_ksa_write(w, r->descriptor);
  if (transform) st |= KsKSAInterpreterWrite(KI_KSA_WRITE_REFERENCE | kTagTransform, w, 0, 0, transform);
  if (user) {
    KtSnWriteContents scope;  // the properties the session manager keeps of a primitive
    st |= KsKSAInterpreterWrite(KI_KSA_WRITE_REFERENCE | kTagPrimitive, w, 0, 0, user);
  }
  r->flags &= ~kPrimBits;
  return st;
}

KtStatus light_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  KtLightData *r = sn_light_record_new();
  if (!r) return kSnNoMemory;
  if (const _data *flags = KsKSAReadStackGetAttribute(e, kLightFlags, 1)) r->flags = flags->value.bits;
  if (r->flags & kPrimBits) {
    KtSnTree *t = ks_sn_tree();
    r->light_prim = ks_sn_light_prim_create(t ? t->reading_entity : nullptr, r);
    if (!r->light_prim) {
      sn_light_record_free(r, kQuiet);
      return kSnNoMemory;
    }
  }
  read_usage(e, kLightUsage, &r->usage);
  KtStatus st = 0;
  bool seen = false;
  auto *prim = static_cast<KtPrim *>(r->light_prim);
  each_child(e, [&](_KtKSAObject *c) {
    if (c->group != 0) return;
    const KtNat32 tag = c->id & KI_KSA_ID_MASK;
    if (tag == kTagTransform && (r->flags & kPrimTransform) && c->data) {
      KtTransform t = static_cast<KtTransform>(c->data);
      KiPrimitiveSetTransform(prim, t);
      KiTransformDestroy(t);  // the primitive holds its own reference
      claim(c);
      return;
    }
    if (tag == kTagPrimitive && (r->flags & kPrimUser) && c->data) {
      st |= ks_sn_light_prim_set_prim(prim, static_cast<KtPrim *>(c->data));
      claim(c);
      return;
    }
    if (tag != kTagDesc) return;
    if (seen) {
      st |= kSecondDescriptor;
      return;
    }
    seen = true;
    r->descriptor = static_cast<KtSnShaderDesc *>(c->data);
    if (!r->descriptor) st |= 2;
    claim(c);
  });
  r->flags &= ~kPrimBits;
  if (!r->descriptor) st |= 2;
  if (st & 2u) {
    sn_light_record_free(r, kQuiet);
    return st;
  }
  const KtStatus returned = KsKSAReadStackReturn(e, r);
  if (returned) sn_light_record_free(r, kQuiet);
  return st | returned;
}

void light_destroy(_KtKSAObject *record) {
  if (record && record->data && (record->id & KI_KSA_ID_MASK) == kTagLight)
    sn_light_record_free(static_cast<KtLightData *>(record->data), kQuiet);
  if (record) record->data = nullptr;
}

// Elements no interpreter here knows stay with the record and are written back.
KtStatus light_unknown(_KtKSAObject *record, KtInt32 mode, KcUnknownElement **unknown) {
  auto *r = record ? static_cast<KtLightData *>(record->data) : nullptr;
  return r ? ks_sn_ksa_unknown_elems_handle(&r->unknown, unknown, mode == 1) : 0;
}

/* ---- light studios -------------------------------------------------------------------------------------------- */

bool of_interface(const KtLightStudioData *r) {
  return !r->descriptor || ks_sn_shader_desc_get_index(r->descriptor) == kSnStudioInterface;
}

// A studio of another shader also writes every child, lights and the entities in its
// shader's arguments alike, in full in one plain directory, so that a reader that
// knows only the interface's studios finds them where such studios keep theirs.
KtStatus write_children_whole(KcWriter *w, KtLightStudioData *r) {
  KtEntityRef *children = nullptr;
  const KtInt32 count = sn_light_studio_get_children(r, KI_MASK_ALL_ENTITIES, kEveryChild, &children);
  if (count < 0) return kSnUnread;
  if (count == 0) return 0;
  KtStatus st = 0;
  KtDirectory *whole = ks_sn_dir_create(0, ks_sn_light_and_studio_mask());
  KtSnTree *t = ks_sn_tree();
  std::vector<_KtEntity *> copies;
  if (!whole) st = kSnNoMemory;
  for (KtEntityRef *n = children; n && !st; n = n->next) {
    _KtEntity *copy = ks_sn_entity_copy(n->entity, nullptr, KI_ENTITY_COPY_LINK | KI_ENTITY_COPY_RE_REFERENCE);
    if (!copy) {
      st = kSnNoMemory;
    } else if (KI_FAILED(ks_sn_dir_add(whole, copy, nullptr, 0))) {
      ks_sn_entity_destroy(copy, kQuiet);
      st = kSnNoMemory;
    } else {
      copies.push_back(copy);
      copy->parent = t ? t->io_entity : nullptr;  // for the write only
    }
  }
  if (!st) {
    _data before = ki::data_none();
    const bool held = KiControlGet(KI_CTL_KSA_NO_REFERENCES, &before) == 0;
    _data whole_objects = ki::data_bool(1);
    if (held) KiControlSet(KI_CTL_KSA_NO_REFERENCES, &whole_objects);
    st = KsKSAInterpreterWrite(kTagDirectory, w, 0, 0, whole);
    if (held) KiControlSet(KI_CTL_KSA_NO_REFERENCES, &before);
  }
  for (_KtEntity *c : copies) c->parent = nullptr;
  if (whole) ks_sn_dir_destroy(whole, kQuiet);
  ks_sn_entity_ref_destroy(children);
  return st;
}

KtStatus studio_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *r = static_cast<KtLightStudioData *>(object);
  if (!r) return 2;
  _data flags = ki::data_bits(r->flags), resolution = ki::data_nat32(r->shadow_resolution),
        scale = ki::data_float(r->intensity_scale), user = ki::data_bool(r->icon && (r->icon_state & kSnIconUser));
  KtStatus st = KsKSAAttributeAdd(a, kStudioFlags, &flags, 0);
  st |= write_usage(a, kStudioUsage, r->usage);
  st |= KsKSAAttributeAdd(a, kShadowRes, &resolution, 0);
  st |= KsKSAAttributeAdd(a, kIntensityScale, &scale, 0);
  st |= KsKSAAttributeAdd(a, kUserImage, &user, 0);
  st |= KsKSAWriteStartElement(w, kTagStudio, a);
  if (KI_FAILED(st)) return st;
  if (r->icon && (r->icon_state & ks_sn_icon_archive_mask())) st |= KsKSAInterpreterWrite(kTagImage, w, 0, 0, r->icon);
  // What fixed the lights in the world, so that letting them go moves them back.
  if (r->fix_transform) st |= KsKSAInterpreterWrite(KI_KSA_WRITE_REFERENCE | kTagTransform, w, 0, 0, r->fix_transform);
  if (of_interface(r)) {
    if (r->lights) st |= KsKSAInterpreterWrite(kTagDirectory, w, 0, 0, r->lights);
  } else {
    // The shader's own descriptor and directory; its entity arguments come with the
    // descriptor.
    if (r->lights) st |= KsKSAInterpreterWrite(kTagDirectory, w, 1, 0, r->lights);
    st |= KsKSAInterpreterWrite(kTagDesc, w, 1, 0, r->descriptor);
    st |= write_children_whole(w, r);
  }
  // The placement, read back into the studio by the element's own reader; a system
  // without that element writes the studio without it.
  if (KsKSAInterpreterGet(kTagOrientation)) st |= KsKSAInterpreterWrite(kTagOrientation, w, 0, 0, &r->orientation);
  return st;
}

// The record is made first, so that the orientation element inside can fill it.
KtStatus studio_pre_read(KcTagStackElement *e) {
  KtLightStudioData *r = sn_light_studio_record_new();
  if (!r) return kSnNoMemory;
  KsKSAReadStackSetData(e, r);
  return 0;
}

KtStatus studio_read(KcTagStackElement *e, KtNat32 status) {
  auto *r = static_cast<KtLightStudioData *>(KsKSAReadStackGetData(e));
  KsKSAReadStackSetData(e, nullptr);
  if (KI_FAILED(status)) {
    if (r) sn_light_studio_record_free(r, kQuiet);
    return status;
  }
  if (!r) return kSnBad;
  if (const _data *v = KsKSAReadStackGetAttribute(e, kStudioFlags, 1)) r->flags = v->value.bits;
  read_usage(e, kStudioUsage, &r->usage);
  if (const _data *v = KsKSAReadStackGetAttribute(e, kShadowRes, 1)) r->shadow_resolution = v->value.nat32;
  if (const _data *v = KsKSAReadStackGetAttribute(e, kIntensityScale, 1)) r->intensity_scale = v->value.flt;
  KtDirectory *plain = nullptr;
  each_child(e, [&](_KtKSAObject *c) {
    const KtNat32 tag = c->id & KI_KSA_ID_MASK;
    if (c->group == 1 && tag == kTagDesc && !r->descriptor) {
      r->descriptor = static_cast<KtSnShaderDesc *>(c->data);
      claim(c);
    } else if (c->group == 1 && tag == kTagDirectory && !r->lights) {
      r->lights = static_cast<KtDirectory *>(c->data);
      claim(c);
    } else if (c->group == 0 && tag == kTagImage && !r->icon && c->data) {
      r->icon = c->data;
      claim(c);
    } else if (c->group == 0 && tag == kTagTransform && !r->fix_transform && c->data) {
      r->fix_transform = static_cast<KtTransform>(c->data);
      claim(c);
    } else if (c->group == 0 && tag == kTagDirectory && !plain) {
      plain = static_cast<KtDirectory *>(c->data);
      claim(c);
    }
  });
  // The plain directory is the studio's own only for a studio of its interface.
  if (plain && !r->descriptor && !r->lights)
    r->lights = plain;
  else if (plain)
    ks_sn_dir_destroy(plain, kQuiet);
  if (r->icon) r->icon_state = kSnIconRead;
  const _data *user = KsKSAReadStackGetAttribute(e, kUserImage, 1);
  if (r->icon && user && user->value.boolean) r->icon_state = kSnIconUser;
  // A studio written without lights comes back with an empty directory.
  if (!r->lights) r->lights = ks_sn_dir_create(0, ks_sn_light_and_studio_mask());
  KtSnTree *t = ks_sn_tree();
  KtStatus st = r->lights ? sn_light_studio_record_complete(r, t ? t->reading_entity : nullptr) : kSnNoMemory;
  if (KI_FAILED(st)) {
    sn_light_studio_record_free(r, kQuiet);
    return st;
  }
  st = KsKSAReadStackReturn(e, r);
  if (st) sn_light_studio_record_free(r, kQuiet);
  return st;
}

KtStatus studio_unknown(_KtKSAObject *record, KtInt32 mode, KcUnknownElement **unknown) {
  auto *r = record ? static_cast<KtLightStudioData *>(record->data) : nullptr;
  return r ? ks_sn_ksa_unknown_elems_handle(&r->unknown, unknown, mode == 1) : 0;
}

void studio_destroy(_KtKSAObject *record) {
  if (record && record->data && (record->id & KI_KSA_ID_MASK) == kTagStudio)
    sn_light_studio_record_free(static_cast<KtLightStudioData *>(record->data), kQuiet);
  if (record) record->data = nullptr;
}

}  // namespace

KtStatus ks_sn_light_declare_ksa_interpreters(void) {
  KcTagIntBase *light =
      KsKSAInterpreterDeclare(kTagLight, "LightEntity", 0, nullptr, light_read, light_write, light_destroy, nullptr,
                              light_unknown, nullptr);
  KcTagIntBase *studio = KsKSAInterpreterDeclare(kTagStudio, "LightStudioEntity", 0x07050000u, studio_pre_read,
                                                 studio_read, studio_write, studio_destroy, nullptr, studio_unknown,
                                                 nullptr);
  if (!light || !studio) return kSnNoMemory;
  _data no_flags = ki::data_bits(0), all_usage = ki::data_bits(15), resolution = ki::data_nat32(256),
        scale = ki::data_float(1.0f), no = ki::data_bool(0);
  KtStatus st = KsKSAInterpreterDeclareAttributeEx(light, kLightFlags, "light_flags", KI_TYPE_BITFIELD, 0, &no_flags);
  st |= KsKSAInterpreterDeclareAttributeEx(light, kLightUsage, "light_usage", KI_TYPE_BITFIELD, 0, &all_usage);
  st |= KsKSAInterpreterAssignChild(kTagLight, kTagDesc);
  st |= KsKSAInterpreterAssignChild(kTagLight, kTagTransform);
  st |= KsKSAInterpreterAssignChild(kTagLight, kTagPrimitive);
  st |= KsKSAInterpreterDeclareAttributeEx(studio, kStudioFlags, "light_studio_flags", KI_TYPE_BITFIELD, 0, &no_flags);
  st |= KsKSAInterpreterDeclareAttributeEx(studio, kShadowRes, "shadow_res", KI_TYPE_NAT32, 0, &resolution);
  st |= KsKSAInterpreterDeclareAttributeEx(studio, kIntensityScale, "intensity_scale", KI_TYPE_FLOAT, 0, &scale);
  st |= KsKSAInterpreterDeclareAttributeEx(studio, kStudioUsage, "light_studio_usage", KI_TYPE_BITFIELD, 0,
                                           &all_usage);
  st |= KsKSAInterpreterDeclareAttributeEx(studio, kUserImage, "user_image", KI_TYPE_BOOLEAN, 0, &no);
  st |= KsKSAInterpreterAssignChild(kTagStudio, kTagDirectory);
  st |= KsKSAInterpreterAssignChild(kTagStudio, kTagDesc);
  st |= KsKSAInterpreterAssignChild(kTagStudio, kTagImage);
  st |= KsKSAInterpreterAssignChild(kTagStudio, kTagTransform);
  st |= KsKSAInterpreterAssignChild(kTagStudio, kTagOrientation);
  return st;
}
