// Scenes and sceneries in the object streams. A scene is its flags and its components
// as entities (background, foreground, environment, light studio, scenery, and from
// version 10 the radiosity refinement) with its icon; its interface descriptor is made
// anew on reading and given the components as its entity arguments. A scenery is its
// flags, orientation, transform, children directory and icon. The stream versions that
// changed the forms are named below.

#include "ki_image.h"
#include "kiobject.h"
#include "kixform.h"
#include "lights/sn_light.h"
#include "scene/sn_scene.h"
#include "shaders/sn_shade_args.h"
#include "shading/sn_shader_desc.h"
#include "shading/sn_shent.h"
#include "sn_persist.h"

namespace {

constexpr KtNat32 kIconObject = KI_DATA_OBJECT_REFERENCE | KI_DATA_OBJECT_IMAGE;
constexpr KtNat32 kTransformObject = KI_DATA_OBJECT_REFERENCE | 0xF0001u;
constexpr KtNat32 kOldTransformObject = KI_DATA_OBJECT_REFERENCE | KI_DATA_OBJECT_TRANSFORM;
// Scene streams: shaders stood for the background and foreground before 3, which were
// written as null entities before 16; the icon came with 5, the refinement with 10.
constexpr KtNat32 kFirstEntityComponents = 3, kFirstIcon = 5, kFirstRefinement = 10, kFirstFrontAndBack = 16;
// Scenery streams: the transform's object type changed with 6.
constexpr KtNat32 kFirstNewTransform = 6;
constexpr KtNat32 kFirstComponentArg = 1802;  // the "scene" interface's argument of component 0
enum : KtNat32 { kStudio = 0, kScenery = 1, kBackground = 2, kForeground = 3, kEnvironment = 4, kRefinement = 5 };

// The components in the order a stream holds them.
constexpr KtNat32 kStreamOrder[] = {kBackground, kForeground, kEnvironment, kStudio, kScenery};

// A shader of an old stream, kept as a shader entity of the interned name.
KtStatus read_old_shader(const char *name, _KtEntity **component, void *stream) {
  void *shader = nullptr;
  const KtStatus st = ks_sn_shader_decode(&shader, stream);
  if (KI_FAILED(st) || !shader) return st;
  *component = ks_sn_shader_create(ks_sn_string_get_constant(name), shader);
  if (*component) return 0;
  ks_sn_shader_destroy(shader);
  return kSnNoMemory;
}

KtStatus read_components(KtNat32 v, void *stream, _KtEntity *(&components)[6]) {
  KtStatus st = 0;
  if (v >= kFirstEntityComponents) {
    for (KtNat32 k : {kBackground, kForeground, kEnvironment})
      if (!KI_FAILED(st)) st = ks_sn_entity_decode(&components[k], stream);
  } else {
    st = read_old_shader("Background", &components[kBackground], stream);
    if (!KI_FAILED(st)) st = read_old_shader("Foreground", &components[kForeground], stream);
  }
  for (KtNat32 k : {kStudio, kScenery})
    if (!KI_FAILED(st)) st = ks_sn_entity_decode(&components[k], stream);
  return st;
}

// The components go to the descriptor, which owns them, and to the record.
KtStatus hold_components(KtSceneData *r, _KtEntity *(&components)[6]) {
  KtStatus st = 0;
  for (KtNat32 k = 0; k < 6; ++k) {
    _KtEntity *c = components[k];
    components[k] = nullptr;
    if (!c) continue;
    if (!ks_sn_scene_can_own_entity_type(sn_type_of(c)) ||
        KI_FAILED(ks_sn_shader_desc_prepend_arg(r->descriptor, kFirstComponentArg + k, c))) {
      ks_sn_entity_destroy(c, KI_ENTITY_DESTROY_FORCE | KI_ENTITY_DESTROY_QUIET);
      st |= kSnBad;
      continue;
    }
    sn_scene_hold_component(r, k, c);
  }
  return st;
}

}  // namespace

KtStatus sn_scene_save(_KtEntity *, void *data, void *stream) {
  auto *r = static_cast<KtSceneData *>(data);
  const KtNat32 v = ks_sn_entity_write_item_version();
  if (!r || v < 1) return kSnBad;
  KtStatus st = ks_sn_word_save(r->flags, stream);
  if (v >= kFirstEntityComponents) {
    const bool front_and_back = v >= kFirstFrontAndBack;
    st |= ks_sn_entity_encode(front_and_back ? r->components[kBackground] : nullptr, stream);
    st |= ks_sn_entity_encode(front_and_back ? r->components[kForeground] : nullptr, stream);
    st |= ks_sn_entity_encode(r->components[kEnvironment], stream);
  } else {
    st |= ks_sn_shader_encode(nullptr, stream);
    st |= ks_sn_shader_encode(nullptr, stream);
  }
  st |= ks_sn_entity_encode(r->components[kStudio], stream);
  st |= ks_sn_entity_encode(r->components[kScenery], stream);
  if (v >= kFirstIcon) st |= KiDataObjectWrite(kIconObject, &r->icon, static_cast<KtObjectStream *>(stream));
  if (v >= kFirstRefinement) st |= ks_sn_entity_encode(r->components[kRefinement], stream);
  return st;
}

KtStatus sn_scene_restore(_KtEntity *entity, void *stream, void **data) {
  if (!data) return kSnBad;
  *data = nullptr;
  KtSceneData *r = sn_scene_record_make(nullptr);
  if (!r) return kSnNoMemory;
  const KtNat32 v = ks_sn_entity_read_item_version(stream);
  _KtEntity *components[6] = {};
  KtStatus st = ks_sn_word_restore(&r->flags, stream);
  if (!KI_FAILED(st)) st = read_components(v, stream, components);
  if (!KI_FAILED(st) && v >= kFirstIcon) st = KiDataObjectRead(kIconObject, &r->icon, static_cast<KtObjectStream *>(stream));
  if (!KI_FAILED(st) && v >= kFirstRefinement) st = ks_sn_entity_decode(&components[kRefinement], stream);
  // What was read is owned by the record from here, also when the read failed.
  st |= hold_components(r, components);
  if (r->icon) r->icon_state = kSnIconRead;
  if (!KI_FAILED(st) && v >= kFirstIcon) {
    sn_point_interface(r->descriptor, entity);
    st = sn_scene_show_flags(r, entity);
  }
  if (KI_FAILED(st)) {
    sn_scene_record_free(r);
    return st;
  }
  *data = r;
  return 0;
}

KtStatus sn_scenery_save(_KtEntity *, void *data, void *stream) {
  auto *r = static_cast<KtSceneryData *>(data);
  const KtNat32 v = ks_sn_entity_write_item_version();
  if (!r || v < 1) return kSnBad;
  auto *out = static_cast<KtObjectStream *>(stream);
  KtStatus st = ks_sn_word_save(r->flags & ~(kSnSceneryRebuild | kSnSceneryReplace), stream);
  st |= ks_sn_orient_save(&r->orientation, stream);
  st |= KiDataObjectWrite(v >= kFirstNewTransform ? kTransformObject : kOldTransformObject, &r->transform, out);
  st |= ks_sn_dir_save(r->children, stream);
  if (v >= kFirstIcon) st |= KiDataObjectWrite(kIconObject, &r->icon, out);
  return st;
}

KtStatus sn_scenery_restore(_KtEntity *entity, void *stream, void **data) {
  if (!data) return kSnBad;
  *data = nullptr;
  KtSceneryData *r = sn_scenery_record_make();
  if (!r) return kSnNoMemory;
  auto *in = static_cast<KtObjectStream *>(stream);
  const KtNat32 v = ks_sn_entity_read_item_version(stream);
  KtStatus st = ks_sn_word_restore(&r->flags, stream);
  if (!KI_FAILED(st)) st = ks_sn_orient_restore(&r->orientation, stream);
  const bool new_transform = KiDataObjectGetVersion(in, 0xF0001u) != 0;
  if (!KI_FAILED(st)) st = KiDataObjectRead(new_transform ? kTransformObject : kOldTransformObject, &r->transform, in);
  if (!KI_FAILED(st)) st = ks_sn_dir_restore(stream, &r->children);
  if (!KI_FAILED(st) && v >= kFirstIcon) st = KiDataObjectRead(kIconObject, &r->icon, in);
  // The primitives are listed again from the children at the first request.
  r->flags |= kSnSceneryRebuild;
  if (!KI_FAILED(st) && !r->children && !(r->children = sn_scenery_children_make())) st = kSnNoMemory;
  if (r->icon) r->icon_state = kSnIconRead;
  if (!KI_FAILED(st) && v >= kFirstIcon) {
    sn_point_interface(r->descriptor, entity);
    st = sn_scenery_show(r, entity);
  }
  if (KI_FAILED(st)) {
    sn_scenery_record_free(r);
    return st;
  }
  *data = r;
  return 0;
}
