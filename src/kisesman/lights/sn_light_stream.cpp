// Lights and light studios in the object streams. A light is its flag word, its
// descriptor and what its light primitive holds of its own; a studio its settings, icon, orientation, fix transform and lights
// directory. The stream versions that changed the forms are named below.

#include "ki_image.h"
#include "kiobject.h"
#include "kixform.h"
#include "lights/sn_light_io.h"
#include "lights/sn_light_prim.h"
#include "scene/sn_write_contents.h"
#include "shaders/sn_shade_args.h"
#include "shading/sn_shader_desc.h"
#include "sn_persist.h"

namespace {

constexpr KtNat32 kQuiet = 0x40000001u;
constexpr KtNat32 kIconObject = KI_DATA_OBJECT_REFERENCE | KI_DATA_OBJECT_IMAGE;
constexpr KtNat32 kTransformObject = KI_DATA_OBJECT_REFERENCE | 0xF0001u;
constexpr KtNat32 kOldTransformObject = KI_DATA_OBJECT_REFERENCE | KI_DATA_OBJECT_TRANSFORM;
constexpr KtNat32 kPrimitiveObject = KI_DATA_OBJECT_REFERENCE | 0x20001u;
constexpr KtNat32 kStoredFlags = 0xFFFFFFu;
// A light's stored word: its primitive's transform and user primitive follow the descriptor.
constexpr KtNat32 kHasTransform = 0x10000u, kHasPrimitive = 0x20000u, kPrimBits = kHasTransform | kHasPrimitive;
constexpr KtNat32 kFirstDescriptor = 3, kFirstIntensity = 4, kFirstOrientation = 6, kFirstLightPrimitive = 15,
                  kFirstMaskedDirectory = 23;
// Old streams kept a studio's orientation type in these flag bits.
constexpr KtNat32 kOldOrientationShift = 8, kOldOrientationBits = 0xF00u;
constexpr KtNat32 kManagerFlags = 0x170008u, kKeepChildMask = 0x20u;

// Before the descriptor's version the stream holds the shader alone; a light without
// one is refused in every version, as it could not be read back.
KtStatus write_descriptor(KtSnShaderDesc *d, KtNat32 v, void *stream) {
  if (v >= kFirstDescriptor) return ks_sn_shader_desc_save(d, stream);
  return d && d->shader ? ks_sn_shader_encode(d->shader, stream) : kSnBad;
}

KtStatus read_descriptor(_KtEntity *e, KtNat32 v, void *stream, KtSnShaderDesc **d) {
  return v >= kFirstDescriptor ? ks_sn_shader_desc_restore(e, stream, d)
                               : ks_sn_shader_desc_restore_shader(e, stream, d);
}

// The light primitive's transform and the primitive the user gave it, after the
// descriptor from the version that added them.
KtStatus write_light_primitive(KtNat32 word, KtPrim *prim, void *stream) {
  auto *out = static_cast<KtObjectStream *>(stream);
  KtStatus st = 0;
  if (word & kHasTransform) {
    KtTransform t = KiPrimitiveGetTransform(prim);
    st |= KiDataObjectWrite(kTransformObject, &t, out);
  }
  if (word & kHasPrimitive) {
    KtSnWriteContents scope;
    KtPrim *user = ks_sn_light_prim_get_prim(prim, 1);
    st |= KiDataObjectWrite(kPrimitiveObject | KI_DATA_OBJECT_COMPRESSED, &user, out);
  }
  return st;
}

// The light primitive a stream describes, made for the light being read: the
// primitive keeps its own reference to the transform read.
KtStatus read_light_primitive(_KtEntity *e, KtLightData *r, KtNat32 word, void *stream) {
  if (!(word & kPrimBits)) return 0;
  r->light_prim = ks_sn_light_prim_create(e, r);
  if (!r->light_prim) return kSnNoMemory;
  auto *prim = static_cast<KtPrim *>(r->light_prim);
  auto *in = static_cast<KtObjectStream *>(stream);
  KtStatus st = 0;
  if (word & kHasTransform) {
    KtTransform t = nullptr;
    st |= KiDataObjectRead(kTransformObject, &t, in);
    if (t) {
      if (!KI_FAILED(st)) KiPrimitiveSetTransform(prim, t);
      KiTransformDestroy(t);
    }
  }
  if (word & kHasPrimitive) {
    void *user = nullptr;
    st |= KiDataObjectRead(kPrimitiveObject, &user, in);
    if (user && st == 0) st = ks_sn_light_prim_set_prim(prim, static_cast<KtPrim *>(user));
    if (user && st != 0) KiPrimitiveDestroy(static_cast<KtPrim *>(user));  // not taken
  }
  return st;
}

KtStatus read_studio(KtLightStudioData *r, KtNat32 v, void *stream) {
  auto *in = static_cast<KtObjectStream *>(stream);
  KtStatus st = ks_sn_word_restore(&r->flags, stream);
  r->flags &= kStoredFlags;
  st |= ks_sn_word_restore(&r->shadow_resolution, stream);
  if (v >= kFirstIntensity) st |= KiDataObjectRead(KI_DATA_OBJECT_FLOAT, &r->intensity_scale, in);
  st |= KiDataObjectRead(kIconObject, &r->icon, in);
  if (KI_FAILED(st)) return st;
  if (v >= kFirstOrientation) {
    st = ks_sn_orient_restore(&r->orientation, stream);
  } else {
    r->orientation.axes_mode = (r->flags & kOldOrientationBits) >> kOldOrientationShift;
    r->flags &= ~kOldOrientationBits;
  }
  const bool new_transform = KiDataObjectGetVersion(in, 0xF0001u) != 0;
  const KtNat32 transform_object = new_transform ? kTransformObject : kOldTransformObject;
  if (!KI_FAILED(st)) st = KiDataObjectRead(transform_object, &r->fix_transform, in);
  if (!KI_FAILED(st)) st = ks_sn_dir_restore(stream, &r->lights);
  if (KI_FAILED(st)) return st;
  if (!r->lights && !(r->lights = ks_sn_dir_create(0, ks_sn_light_and_studio_mask()))) return kSnNoMemory;
  _data options = ki::data_none();
  const bool keep_mask = KiControlGet(kManagerFlags, &options) == 0 && (options.value.bits & kKeepChildMask);
  if (v < kFirstMaskedDirectory && !keep_mask) ks_sn_dir_set_child_mask(r->lights, ks_sn_light_and_studio_mask());
  return 0;
}

}  // namespace

KtStatus sn_light_data_save(_KtEntity *, void *data, void *stream) {
  auto *r = static_cast<KtLightData *>(data);
  const KtNat32 v = ks_sn_entity_write_item_version();
  if (!r || v < 1) return kSnBad;
  auto *prim = static_cast<KtPrim *>(r->light_prim);
  KtNat32 word = r->flags & ~kPrimBits;
  if (prim && v >= kFirstLightPrimitive) {
    if (KiPrimitiveGetTransform(prim)) word |= kHasTransform;
    if (ks_sn_light_prim_get_prim(prim, 1)) word |= kHasPrimitive;
  }
  KtStatus st = ks_sn_word_save(word, stream);
  st |= write_descriptor(r->descriptor, v, stream);
  return st | write_light_primitive(word, prim, stream);
}

KtStatus sn_light_data_restore(_KtEntity *e, void *stream, void **data) {
  if (!data) return kSnBad;
  *data = nullptr;
  KtLightData *r = sn_light_record_new();
  if (!r) return kSnNoMemory;
  const KtNat32 v = ks_sn_entity_read_item_version(stream);
  KtNat32 word = 0;
  KtStatus st = ks_sn_word_restore(&word, stream);
  if (!KI_FAILED(st)) st = read_descriptor(e, v, stream, &r->descriptor);
  if (!KI_FAILED(st)) st = read_light_primitive(e, r, word, stream);
  if (KI_FAILED(st)) {
    sn_light_record_free(r, kQuiet);
    return st;
  }
  r->flags = word & kStoredFlags & ~kPrimBits;
  *data = r;
  if (e && (r->flags & KI_LIGHT_OFF)) ks_sn_entity_enable(e, 0);
  return 0;
}

KtStatus sn_light_studio_save(_KtEntity *, void *data, void *stream) {
  auto *r = static_cast<KtLightStudioData *>(data);
  const KtNat32 v = ks_sn_entity_write_item_version();
  if (!r || v < 1) return kSnBad;
  auto *out = static_cast<KtObjectStream *>(stream);
  KtStatus st = ks_sn_word_save(r->flags, stream);
  st |= ks_sn_word_save(r->shadow_resolution, stream);
  if (v >= kFirstIntensity) st |= KiDataObjectWrite(KI_DATA_OBJECT_FLOAT, &r->intensity_scale, out);
  st |= KiDataObjectWrite(kIconObject, &r->icon, out);
  if (v >= kFirstOrientation) {
    st |= ks_sn_orient_save(&r->orientation, stream);
    st |= KiDataObjectWrite(kTransformObject, &r->fix_transform, out);
  } else {
    st |= KiDataObjectWrite(kOldTransformObject, &r->fix_transform, out);
  }
  st |= ks_sn_dir_save(r->lights, stream);
  return st;
}

KtStatus sn_light_studio_restore(_KtEntity *e, void *stream, void **data) {
  if (!data) return kSnBad;
  *data = nullptr;
  KtLightStudioData *r = sn_light_studio_record_new();
  if (!r) return kSnNoMemory;
  KtStatus st = read_studio(r, ks_sn_entity_read_item_version(stream), stream);
  if (!KI_FAILED(st)) st = sn_light_studio_record_complete(r, e);
  if (KI_FAILED(st)) {
    sn_light_studio_record_free(r, kQuiet);
    return st;
  }
  *data = r;
  return 0;
}
