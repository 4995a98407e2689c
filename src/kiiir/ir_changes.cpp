// Change detection: the cached scene against the scene now, class by class, and each
// primary layer with its linked layers marked for what its pixels need: a fetch of the
// cached colour, a re-shade from the cached reflectances, a re-shade with the
// reflectances computed anew, or secondary rays traced anew.

#include "ir_changes.h"

#include "ki_material.h"
#include "ki_pipeline.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kishaddb.h"
#include "kishader.h"

namespace ir {
namespace {

using namespace change;

constexpr KtNat32 kStructure = KI_MODEL_STATE_MODE_STRUCTURE;  // unchanged when the same objects are there
constexpr KtNat32 kCommon = KI_MODEL_STATE_MODE_COMMON;        // unchanged when the common objects are
constexpr KtNat32 kAlsoUnchanged = 0x50004u;
constexpr KtNat32 kTagBits = 0x1FFFu;  // a tag's low bits hold its material's id
// Shader flag words: word 0 says how a shader samples, word 4 what forces it anew.
constexpr KtNat32 kFlagKind = 0, kFlagForce = 4;
constexpr KtNat32 kForcesRegeneration = 0x80, kUsesForeground = 0x20, kUsesBackground = 0x40;

struct Lighting {
  bool lights = false, groups = false, scales = false;
  bool lights_or_groups() const { return lights || groups; }
  bool any() const { return lights || groups || scales; }
};

struct Surroundings {
  bool background = false, foreground = false, tones_forced = false, ambient = false;
  bool recompute_background() const { return tones_forced || background || foreground; }
};

struct Pass {
  KtIIRObject *object;
  KtModelState *cached, *now;
  Lighting lighting;
  Surroundings around;
  // Material-edit mode with a material to edit: its id and where the pass records it.
  KtMaterial *edited = nullptr;
  KtNat32 edited_id = 0;
  EditedMaterial *record = nullptr;
  bool editing() const { return edited != nullptr; }
  bool edits(KtNat32 tag) const { return edited && edited_id == (tag & kTagBits); }
  // Outside material-edit mode: the layers of the material an edit pass just shaded.
  bool shaded_by_edit(KtNat32 tag) const {
    return !edited && record && record->has_id && record->id == (tag & kTagBits);
  }
};

KtStatus compare(const Pass &p, KtNat32 cls, KtNat32 object_id, KtNat32 mode, _data *result) {
  *result = ki::data_none();
  _data options = ki::data_word(KI_TYPE_ENUM, mode);
  return KiModelStateCompare(p.cached, p.now, cls, object_id, mode ? &options : nullptr, result);
}

bool unchanged(const _data &r, bool also_0x50004 = false) {
  return r.value.nat32 == KI_MODEL_STATE_UNCHANGED || (also_0x50004 && r.value.nat32 == kAlsoUnchanged);
}

// A level list: changed unless it ends at once.
bool levels_changed(const _data &r) {
  if (r.type != KI_TYPE_ENUM_PTR) return !unchanged(r);
  const auto *levels = static_cast<const KtNat32 *>(r.value.ptr);
  return levels && *levels != KI_MODEL_STATE_LEVELS_END;
}

bool forces_regeneration(KtShader *shader) {
  if (!shader) return false;
  KtNat32 word = 0;
  return KiShaderGetFlags(shader, kFlagForce, &word) != 0 || (word & kForcesRegeneration);
}

// A shader sampling the surface per point (flag word 0 of 1 or 3); a failed query counts.
bool samples_per_point(KtShader *shader, bool *failed) {
  if (!shader) return false;
  KtNat32 word = 0;
  if (KiShaderGetFlags(shader, kFlagKind, &word) != 0) {
    *failed = true;
    return false;
  }
  return word == 1 || word == 3;
}

// Whether one of the ambient lights of `side` (one of the two states) compares as
// changed between the cached and the compared state.
KtStatus ambient_changed(const Pass &p, KtModelState *side, bool *changed) {
  KtModelStateClass *k = KiModelStateGetClass(side, KI_MODEL_STATE_LIGHTS);
  KtModelStateObject *first = k ? KiModelStateClassGetFirstObject(k) : nullptr;
  // The objects in the order of their ids; after the last comes the first again.
  for (KtModelStateObject *o = first; o && !*changed;
       o = KiModelStateClassGetNextObject(k, o), o = o == first ? nullptr : o) {
    const KtNat32 id = KiModelStateObjectGetId(o);
    _data r = ki::data_none();
    if (const KtStatus s = KiModelStateEnquire(side, KI_MODEL_STATE_LIGHTS, id, nullptr, &r)) return s;
    const KtGenericLight *light = r.value.ptr ? KiLightAliasGetLight(static_cast<KtShader *>(r.value.ptr)) : nullptr;
    if (!light || light->kind != KI_LIGHT_KIND_NON_POSITIONAL || light->family != KI_LIGHT_FAMILY_AMBIENT) continue;
    if (const KtStatus s = compare(p, KI_MODEL_STATE_LIGHTS, id, 0, &r)) return s;
    *changed = !unchanged(r, true);
  }
  return 0;
}

// The scene classes compared once per pass.
KtStatus compare_scene(Pass &p) {
  _data r;
  KtStatus s = compare(p, KI_MODEL_STATE_LIGHTS, 0, 0, &r);
  for (const KtNat32 *id = kLightingControls; !s && unchanged(r) && *id; ++id)
    s = compare(p, KI_MODEL_STATE_CONTROLS, *id, 0, &r);
  if (s) return s;
  p.lighting.lights = !unchanged(r, true);

  if ((s = compare(p, KI_MODEL_STATE_LIGHT_GROUPS, 0, kStructure, &r)) != 0) return s;
  p.lighting.groups = !unchanged(r, true);
  if (p.lighting.groups) {
    // Another set of groups: their slots anew.
    p.lighting.scales = true;
    Context *c = context();
    std::vector<KtNat32> ids;
    if (KtLightGroupReference list = KiLightGroupListGet()) {
      KtLightGroupReference n = list;
      do {
        n = n->next;
        ids.push_back(KiLightGroupGetId(static_cast<KtLightGroup *>(n->datum)));
      } while (n != list);
    }
    if (c && c->light_groups) {
      c->light_groups->destroy();
      if ((s = c->light_groups->initialise(ids.data(), static_cast<KtNat32>(ids.size()))) != 0) return s;
      if ((s = reset_slots(p.object, *c->light_groups)) != 0) return s;
    }
  } else {
    if ((s = compare(p, KI_MODEL_STATE_LIGHT_GROUPS, 0, kCommon, &r)) != 0) return s;
    p.lighting.scales = !unchanged(r, true);
  }

  if ((s = compare(p, KI_MODEL_STATE_FOREGROUND, 0, 0, &r)) != 0) return s;
  // A foreground (every foreground shader is of that class) is lit: a change of lighting
  // shows through it.
  KtShader *foreground = KiForegroundGet();
  p.around.foreground =
      !unchanged(r, true) || forces_regeneration(foreground) || (foreground && p.lighting.any());
  if ((s = compare(p, KI_MODEL_STATE_BACKGROUND, 0, 0, &r)) != 0) return s;
  p.around.background = !unchanged(r, true) || forces_regeneration(KiBackgroundGet());
  if ((s = compare(p, KI_MODEL_STATE_TONE, 0, 0, &r)) != 0) return s;
  p.around.tones_forced = !unchanged(r, true);
  if (!p.around.tones_forced)
    if (KtShaderReference tones = KiToneListGet()) {
      KtShaderReference n = tones;
      do {
        n = n->next;
        p.around.tones_forced = forces_regeneration(static_cast<KtShader *>(n->datum));
      } while (n != tones && !p.around.tones_forced);
    }

  // The ambient lights, once the lights changed: the cached state's, then the
  // compared state's.
  if ((s = compare(p, KI_MODEL_STATE_LIGHTS, 0, 0, &r)) != 0) return s;
  if (p.lighting.lights)
    for (KtModelState *side : {p.cached, p.now})
      if ((s = ambient_changed(p, side, &p.around.ambient)) != 0 || p.around.ambient) return s;
  return 0;
}

KtNat32 tag_of(const LayerState *state) {
  return state->primitive ? KiPrimitiveGetTag(static_cast<KtPrim *>(state->primitive)) : 0;
}

KtMaterial *material_of(const LayerState *state) { return static_cast<KtMaterial *>(state->material); }

// The cached material of a tag against the layer's (edit form) or the tag's material in
// both scenes.
struct MaterialComparison {
  const Pass &p;
  KtNat32 tag;
  KtMaterial *cached = nullptr, *now = nullptr;
  bool edit = false;
  KtStatus operator()(KtNat32 mode, _data *r) const {
    if (!edit) return compare(p, KI_MODEL_STATE_MATERIALS, tag, mode, r);
    *r = ki::data_none();
    return KiMaterialCompare(cached, now, mode, r);
  }
};

// Whether the texture space cached for the tag differs from the primitive's own.
KtStatus texture_space_differs(const Pass &p, const LayerState *state, KtNat32 tag, bool *differs) {
  _data cached = ki::data_none();
  if (const KtStatus s = KiModelStateEnquire(p.cached, KI_MODEL_STATE_TEXTURE_SPACES, tag, nullptr, &cached))
    return s;
  auto *was = static_cast<KtShader *>(cached.value.ptr);
  KtShader *is = state->primitive ? KiPrimitiveGetTextureSpace(static_cast<KtPrim *>(state->primitive)) : nullptr;
  *differs = (was == nullptr) != (is == nullptr);
  if (was && is) {
    KtNat32 out = 0;
    if (const KtStatus s = KiShaderCompare(was, is, &out, nullptr)) return s;
    *differs = out != 0;
  }
  return 0;
}

// Whether the layer's surface shades differently now; bits of `flags` set as it goes.
// The edit form compares the cached material with the edited one the layer now has.
bool shading_changed(const Pass &p, LayerState *state, bool *shaders_changed, bool edit) {
  const KtNat32 tag = tag_of(state);
  KtMaterial *material = material_of(state);
  KtShader *reflectance = material ? KiMaterialGetShader(material, KI_SHADER_CLASS_REFLECTANCE) : nullptr;
  KtShader *displacement = material ? KiMaterialGetShader(material, KI_SHADER_CLASS_DISPLACEMENT) : nullptr;
  KtShader *transparency = material ? KiMaterialGetShader(material, KI_SHADER_CLASS_TRANSPARENCY) : nullptr;
  MaterialComparison compare_material{p, tag};
  compare_material.edit = edit;
  compare_material.now = material;
  _data r;
  bool space_differs = false;
  if (edit) {
    _data cached = ki::data_none();
    if (KiModelStateEnquire(p.cached, KI_MODEL_STATE_MATERIALS, tag, nullptr, &cached) != 0 ||
        texture_space_differs(p, state, tag, &space_differs) != 0) {
      state->flags |= kRelight;
      return true;
    }
    compare_material.cached = static_cast<KtMaterial *>(cached.value.ptr);
  }
  if (compare_material(KI_MODEL_STATE_MODE_SLOTS, &r) != 0) {
    state->flags |= kRelight;
    return true;
  }
  const KtNat32 differs = r.value.bits | (space_differs ? KI_MODEL_STATE_SLOT_TEXTURE_SPACE : 0u);
  bool changed = false, relit = false;
  if (differs == 0) {
    _data prim;
    if (compare(p, KI_MODEL_STATE_GEOMETRY, tag, KI_MODEL_STATE_MODE_PRIMITIVE, &prim) != 0 ||
        (prim.value.bits & KI_MODEL_STATE_PRIM_TEXTURE_SPACE)) {
      changed = true;
      bool failed = false;
      if (samples_per_point(displacement, &failed)) *shaders_changed = true;
      relit = samples_per_point(reflectance, &failed) || samples_per_point(displacement, &failed) ||
              samples_per_point(transparency, &failed);
    }
  } else {
    changed = true;
    if (differs & KI_MODEL_STATE_SLOT_DISPLACEMENT) {
      *shaders_changed = true;
      relit = true;
    } else if (compare_material(KI_MODEL_STATE_MODE_CLASSES_RIGHT, &r) != 0 || levels_changed(r)) {
      relit = true;
    } else if (compare_material(KI_MODEL_STATE_MODE_CLASSES_DATA, &r) == 0 && levels_changed(r)) {
      relit = true;
    } else {
      bool failed = false;
      const bool per_point = samples_per_point(reflectance, &failed) || samples_per_point(transparency, &failed) ||
                             samples_per_point(displacement, &failed);
      relit = failed || (per_point && (differs & KI_MODEL_STATE_SLOT_TEXTURE_SPACE));
    }
  }
  if (!relit && reflectance) {
    KtNat32 word = 0;
    relit = KiShaderGetFlags(reflectance, kFlagForce, &word) != 0 || (word & kForcesRegeneration) ||
            ((word & kUsesForeground) && p.around.foreground) || ((word & kUsesBackground) && p.around.background);
  }
  if (relit) state->flags |= kRelight;
  return changed || relit;
}

bool check_layer(const Pass &p, Layer *layer);

// The secondary rays of the layer's material: the kinds whose rays differ (or all of
// them) are traced anew; with the displacement changed, every kind but the last.
bool rays_changed(const Pass &p, LayerState *state, KtNat32 tag, bool shaders) {
  const bool ray_tracing = !p.object->ray_tracing_off;
  bool changed = false;
  _data r;
  if (compare(p, KI_MODEL_STATE_MATERIALS, tag, KI_MODEL_STATE_MODE_RAYS_LEFT_OR_DIFFER, &r) != 0) {
    // Nothing known of the rays: all of them anew, unless no ray is traced at all.
    if (ray_tracing) {
      for (KtNat32 &link : state->link_state) link = kLinkTraceAnew;
      state->flags |= kDropLinked;
      changed = true;
    }
  } else if (ray_tracing && levels_changed(r)) {
    state->flags |= kRetrace;
    changed = true;
    if (r.type == KI_TYPE_ENUM_PTR)
      for (const auto *k = static_cast<const KtNat32 *>(r.value.ptr); *k != KI_MODEL_STATE_LEVELS_END; ++k)
        if (*k < kRayKinds) state->link_state[*k] = kLinkTraceAnew;
  }
  _data slots;
  const bool displaced = shaders || compare(p, KI_MODEL_STATE_MATERIALS, tag, KI_MODEL_STATE_MODE_SLOTS, &slots) != 0 ||
                         (slots.value.bits & KI_MODEL_STATE_SLOT_DISPLACEMENT);
  if (displaced && ray_tracing) {
    state->flags |= kDropLinked;
    changed = true;
    for (KtNat32 kind = 0; kind < 3; ++kind) state->link_state[kind] = kLinkTraceAnew;
  }
  return changed;
}

// The checks of a layer's state, once per pass for all layers of its key.
void check_state(const Pass &p, LayerState *state) {
  if (state->flags & kChecked) return;
  bool changed = false;
  if (state->flags & kNoPrimitive) {
    changed = p.around.recompute_background();
  } else {
    bool shaders = false;
    if (p.lighting.lights_or_groups()) {
      state->flags |= kRelight;
      changed = true;
    } else if (p.lighting.any() || p.around.ambient) {
      state->flags |= kReshade;
      changed = true;
    }
    const KtNat32 tag = tag_of(state);
    if (!changed && p.editing()) {
      // Only the edited material's layers, with every secondary ray traced anew.
      if (p.edits(tag)) {
        shading_changed(p, state, &shaders, true);
        changed = shaders = true;
        p.record->has_id = true;
        p.record->id = p.edited_id;
        if (!p.record->has_tag) {
          p.record->has_tag = true;
          p.record->tag = tag;
          p.record->material = state->material;
        }
      }
    } else if (!changed) {
      changed = shading_changed(p, state, &shaders, false);
    }
    for (KtNat32 &link : state->link_state) link = kLinkValid;
    if (changed && p.shaded_by_edit(tag)) {
      // Just shaded with the edited material: as it is.
      changed = false;
      state->flags &= ~kReshade;
    } else {
      changed |= rays_changed(p, state, tag, shaders);
    }
    if (!changed) {
      KtMaterial *m = material_of(state);
      changed = p.around.foreground ||
                (m && (forces_regeneration(KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR)) ||
                       forces_regeneration(KiMaterialGetShader(m, KI_SHADER_CLASS_TRANSPARENCY)) ||
                       forces_regeneration(KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE)) ||
                       forces_regeneration(KiMaterialGetShader(m, KI_SHADER_CLASS_DISPLACEMENT))));
    }
  }
  if (changed)
    state->flags |= kReshade;
  else
    state->flags &= ~kReshade;
  state->flags |= kChecked;
}

// A layer's answer: whether it or a layer reached from it must be recomputed.
bool check_layer(const Pass &p, Layer *layer) {
  LayerState *state = layer->state;
  if (!state) return false;
  check_state(p, state);
  bool answer = (state->flags & kReshade) != 0;
  if (state->flags & kDropReflectances) {
    layer->reflectances.drop();
    state->flags |= kReflectancesDropped;
  }
  if (state->flags & kDropLinked) {
    for (KtNat32 kind = 0; kind < kRayKinds; ++kind)
      if (state->link_state[kind] != kLinkValid && layer->linked[kind]) {
        set_destroy(p.object, layer->linked[kind], true);
        layer->linked[kind] = nullptr;
      }
    state->flags |= kLinkedDropped;
  }
  layer->action = kActionChecking;
  bool linked = false;
  if (p.shaded_by_edit(tag_of(state))) {
    // The edit pass shaded what these rays reach: done with.
    *p.record = EditedMaterial{};
  } else {
    for (LayerSet *set : layer->linked)
      for (Layer *l = set ? set->first : nullptr; l; l = l->next) linked |= check_layer(p, l);
  }
  if (linked) state->flags |= kLinkedChanged;
  answer |= linked;
  const bool empty = layer->primitive == nullptr;
  layer->action = empty ? (answer ? kActionEmptyShade : kActionEmptyFetch) : (answer ? kActionShade : kActionFetch);
  layer->flags2 &= ~0x8u;
  return answer;
}

}  // namespace

KtStatus scene_regenerate_begin(KtIIRObject *object) {
  if (!object) return kBadArg;
  if (object->compared_state) KiModelStateDestroy(object->compared_state);
  object->compared_state = nullptr;
  // A material edit compares the cached scene with itself and the edited material.
  if (material_edit_mode(context())) return object->cached_state ? 0 : kCacheAnew;
  KtStatus s = 0;
  KtModelState *now = scene_snapshot(&s);
  if (!now) return 0;  // nothing to compare with: every layer as cached
  if (!object->cached_state) {
    KiModelStateDestroy(now);
    return kCacheAnew;
  }
  if ((s = basic_preconditions(object, object->cached_state, now)) != 0) {
    KiModelStateDestroy(now);
    return s;
  }
  object->compared_state = now;
  return 0;
}

KtStatus layers_for_regeneration(KtIIRObject *object, Regeneration *out) {
  *out = Regeneration{};
  if (!object) return kBadArg;
  Context *c = context();
  const bool edit = material_edit_mode(c);
  KtModelState *now = edit ? object->cached_state : object->compared_state;
  if (!object->cached_state || !now || !object->layer_states) return kBadArg;
  Pass p{object, object->cached_state, now, {}, {}};
  p.record = c ? &c->edited : nullptr;
  if (edit && p.record && c->edit_material) {
    p.edited = static_cast<KtMaterial *>(c->edit_material);
    p.edited_id = KiMaterialGetId(p.edited) & kTagBits;
  }
  KtStatus reset = 0;
  object->layer_states->for_each([&p, &reset](LayerState *state) {
    state->flags &= kKeptOnReset;
    for (KtNat32 &link : state->link_state) link = kLinkCleared;
    if (!state->primitive) return;
    auto *primitive = static_cast<KtPrim *>(state->primitive);
    auto *material = p.edits(tag_of(state)) ? p.edited : KiPrimitiveGetMaterial(primitive);
    state->material = material;
    // What the material and the texture space derive from their shaders follows the
    // scene as it is now, as a fresh render would prepare it.
    if (material) reset |= KiMaterialReset(material);
    if (KtShader *space = KiPrimitiveGetTextureSpace(primitive)) reset |= KiShaderReset(space);
  });
  if (KI_FAILED(reset)) return reset;
  if (const KtStatus s = compare_scene(p)) return s;
  out->lighting_changed = p.lighting.any();
  out->recompute_background = p.around.recompute_background();
  try {
    for (Layer *l = object->primary_set ? object->primary_set->first : nullptr; l; l = l->next) {
      const bool changed = check_layer(p, l);
      if (p.around.tones_forced && l->state) l->state->flags |= kReshade;
      if (changed || p.around.tones_forced) out->layers.push_back(l);
    }
  } catch (const std::bad_alloc &) {
    out->layers.clear();
    return kNoMemory;
  }
  object->previous_slot_count = object->slot_count;
  return 0;
}

KtStatus scene_update(KtIIRObject *object, KtStatus status, bool regenerated) {
  if (!object) return status;
  if (status == 0 && regenerated && object->compared_state) {
    if (object->cached_state) KiModelStateDestroy(object->cached_state);
    object->cached_state = object->compared_state;
  } else if (object->compared_state) {
    KiModelStateDestroy(object->compared_state);
  }
  object->compared_state = nullptr;
  return status;
}

}  // namespace ir
