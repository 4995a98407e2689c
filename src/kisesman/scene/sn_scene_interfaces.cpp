// The interface shaders of scenes, sceneries and light studios: each carries its
// entity's settings as arguments and hands them to the entity (reached through
// "kientity") when the interface is reset. A scene's components arrive as arguments
// and are moved into its uniform slots; its "flags" and the components' argument
// flags are two views of the same switches. The "primitive attributes" interface
// shows the material, texture space and radiosity refinement the selected primitives
// share; "primitive flags" holds one bitfield.

#include "ki_param.h"
#include "ki_shader_frame.hpp"
#include "ki_shader_instance.h"
#include "lights/sn_light.h"
#include "scene/sn_primitive.h"
#include "scene/sn_scene.h"

namespace {

KtShaderData *data_of(void *d) { return static_cast<KtShaderData *>(d); }

// The value just stored in argument `k` goes into uniform slot `k`, leaving the
// argument empty: a null value empties the uniform too.
KtStatus move_to_uniform(void *data, KtNat32 k) {
  KtShaderData *d = data_of(data);
  if (!d || k >= d->arg_count || k >= d->uniform_count) return 0;
  d->uniforms[k].value.ptr = d->args[k].value.ptr;
  d->args[k].value.ptr = nullptr;
  return 0;
}

// The components the scene's flags switch, by name, in the order they are switched.
constexpr struct {
  KtNat32 bit;
  const char *name;
} kFlagArgs[] = {{0x1, "background"}, {0x2, "foreground"}, {0x4, "scenery"}, {0x8, "environment"},
                 {0x40, "light studio"}};

}  // namespace

KtStatus ki_on_set_light_studio(void *data) { return move_to_uniform(data, 0); }
KtStatus ki_on_set_scenery(void *data) { return move_to_uniform(data, 1); }
KtStatus ki_on_set_bg(void *data) { return move_to_uniform(data, 2); }
KtStatus ki_on_set_fg(void *data) { return move_to_uniform(data, 3); }
KtStatus ki_on_set_environment(void *data) { return move_to_uniform(data, 4); }
KtStatus ki_on_set_radiosity_ref(void *data) { return move_to_uniform(data, 5); }

// The scene's flags mirrored into bit 0 of the components' argument flags.
KtStatus ki_on_set_flags(void *data) {
  KtShaderData *d = data_of(data);
  auto *shader = d ? static_cast<_KtShader *>(d->shader) : nullptr;
  if (!shader || d->arg_count <= 6) return 0;
  const KtNat32 flags = d->args[6].value.bits;
  for (const auto &f : kFlagArgs) {
    const KtNat32 index = KsShaderGetArgIndex(shader, f.name);
    if (index >= d->arg_count) continue;
    KtNat32 &word = d->arg_flags[index];
    word = (flags & f.bit) ? word | 0x1u : word & ~0x1u;
  }
  return 0;
}

KtStatus ki_on_set_session_view(void *data) { return move_to_uniform(data, 0); }
KtStatus ki_on_set_material(void *data) { return move_to_uniform(data, 1); }
KtStatus ki_on_set_texture_space(void *data) { return move_to_uniform(data, 2); }
KtStatus ki_on_set_radiosity_refinement(void *data) { return move_to_uniform(data, 3); }

namespace {

using namespace ki::shframe;

constexpr KtNat32 kInterface = 0x8C0001u;
constexpr KtNat32 kStudioVersion = 0x07030300u, kSceneVersion = 0x07050300u, kSceneryVersion = 0x07060300u;
constexpr KtNat32 kMethodWord = 4;
constexpr KtNat32 kAttribValue = 0x170002u, kDiscard = 0x40000001u;

constexpr Param arg(const char *name, KtType type, KtNat32 uid, KtNat32 version, KtBitfield flags = 0x1,
                    Value def = none(), Limits range = {}) {
  Param p;
  p.name = name;
  p.type = type;
  p.flags = flags;
  p.def = def;
  p.version = version;
  p.uid = uid;
  p.range = range;
  return p;
}
constexpr Param uniform(KtNat32 uid) {
  Param p;
  p.source = Source::uniform;
  p.name = "Unnamed";
  p.type = KI_TYPE_POINTER;
  p.uid = uid;
  return p;
}

constexpr KtNat32 kShadowValues[] = {0, 1, 2}, kShadowTypes[] = {0, 64, 128}, kTwo[] = {0, 1},
                  kGeometry[] = {0, 0x40000, 0x20}, kSix[] = {0, 1, 2, 3, 4, 5}, kFour[] = {0, 1, 2, 3},
                  kFive[] = {0, 1, 2, 3, 4}, kUsageMask[] = {0xF}, kSceneFlagsMask[] = {0x7F};

// Scale, rotation and offset of an orientation: each component in its range.
constexpr Limits kScaleRange = at_least(1e-5), kRotationRange = between(-180, 180), kOffsetRange = any_value();
constexpr Value kUnit = rgb(1, 1, 1), kZero = rgb(0, 0, 0);

constexpr Param with(Param p, std::span<const KtNat32> choices) {
  p.choices = choices;
  return p;
}
constexpr Param hinted(Param p, Limits hint) {
  p.hint = hint;
  return p;
}

constexpr KtNat32 V = kStudioVersion;
constexpr Param kStudioArgs[] = {
    with(arg("shadows", KI_TYPE_ENUM, 49, V, 0x1, num(0)), kShadowValues),
    with(arg("shadow type", KI_TYPE_ENUM, 50, V, 0x1, num(0)), kShadowTypes),
    with(arg("intensity type", KI_TYPE_ENUM, 51, V, 0x1, num(0)), kTwo),
    arg("intensity", KI_TYPE_DOUBLE, 52, V, 0x1, num(0), at_least(0)),
    arg("override shadow resolution", KI_TYPE_BOOLEAN, 53, V, 0x1, num(0)),
    hinted(arg("shadow resolution", KI_TYPE_NAT32, 54, V, 0x1, num(256), between(0, 8000)), between(50, 2048)),
    arg("fixed in world", KI_TYPE_BOOLEAN, 55, V, 0x1, num(0)),
    with(arg("show light geometry", KI_TYPE_ENUM, 56, V, 0x1, num(0)), kGeometry),
    arg("override usage", KI_TYPE_BOOLEAN, 57, V, 0x1, num(0)),
    with(arg("usage", KI_TYPE_BITFIELD, 58, V, 0x1, num(15)), kUsageMask),
    arg("active lights only", KI_TYPE_BOOLEAN, 59, V, 0x1, num(0)),
    with(arg("orientation", KI_TYPE_ENUM, 60, V, 0x1, num(3)), kSix),
    with(arg("scale type", KI_TYPE_ENUM, 61, V, 0x1, num(3)), kFour),
    arg("scale", KI_TYPE_DOUBLE_VECTOR, 62, V, 0x1, kUnit, kScaleRange),
    arg("rotation", KI_TYPE_DOUBLE_VECTOR, 63, V, 0x1, kZero, kRotationRange),
    arg("offset", KI_TYPE_DOUBLE_VECTOR, 64, V, 0x1, kZero, kOffsetRange),
    arg("real-time shadows", KI_TYPE_BOOLEAN, 65, V, 0x1, num(0)),
    arg("bounds", KI_TYPE_BOUNDS, 66, V, 0x81),
    arg("kientity", KI_TYPE_POINTER, 48, V, 0x5),
};

// The component arguments carry no capability lists: the scene and the primitive
// attributes take entity handles (bit 0x100 of flag word 4), which the shader
// database's check would read as shaders. Each component argument hands what is set
// into it on to its uniform slot at once.
constexpr KtNat32 S = kSceneVersion;
constexpr Param moving(Param p, KtShaderDataMethod on_set) {
  p.on_set = on_set;
  return p;
}
constexpr Param kSceneArgs[] = {
    moving(arg("light studio", KI_TYPE_INTERFACE, 49, S, 0x8001), ki_on_set_light_studio),
    moving(arg("scenery", KI_TYPE_INTERFACE, 50, S, 0x8001), ki_on_set_scenery),
    moving(arg("background", KI_TYPE_SHADER, 51, S, 0x8001), ki_on_set_bg),
    moving(arg("foreground", KI_TYPE_SHADER, 52, S, 0x8001), ki_on_set_fg),
    moving(arg("environment", KI_TYPE_INTERFACE, 53, S, 0x8001), ki_on_set_environment),
    moving(arg("radiosity refinement", KI_TYPE_INTERFACE, 54, S, 0x8001), ki_on_set_radiosity_ref),
    moving(with(arg("flags", KI_TYPE_BITFIELD, 55, S, 0x10001, num(0)), kSceneFlagsMask), ki_on_set_flags),
    arg("kientity", KI_TYPE_POINTER, 48, S, 0x5),
};
constexpr Param kSceneUniforms[] = {uniform(0), uniform(1), uniform(2), uniform(3), uniform(4), uniform(5)};

constexpr KtNat32 Y = kSceneryVersion;
constexpr Param kSceneryArgs[] = {
    with(arg("type", KI_TYPE_ENUM, 49, Y, 0x1, num(2)), kFive),
    with(arg("orientation", KI_TYPE_ENUM, 50, Y, 0x1, num(0)), kSix),
    with(arg("scale type", KI_TYPE_ENUM, 51, Y, 0x1, num(0)), kFour),
    arg("scale", KI_TYPE_DOUBLE_VECTOR, 52, Y, 0x1, kUnit, kScaleRange),
    arg("rotation", KI_TYPE_DOUBLE_VECTOR, 53, Y, 0x1, kZero, kRotationRange),
    arg("offset", KI_TYPE_DOUBLE_VECTOR, 54, Y, 0x1, kZero, kOffsetRange),
    arg("fix base", KI_TYPE_BOOLEAN, 55, Y, 0x1, num(0)),
    arg("fixed in world", KI_TYPE_BOOLEAN, 56, Y, 0x1, num(0)),
    arg("cast shadows", KI_TYPE_BOOLEAN, 57, Y, 0x1, num(0)),
    arg("kientity", KI_TYPE_POINTER, 48, Y, 0x5),
};

constexpr KtNat32 P = 0x07060300u;  // the primitive interfaces
constexpr Param kPrimAttribArgs[] = {
    moving(arg("session view", KI_TYPE_INTERFACE, 49, P, 0x10001), ki_on_set_session_view),
    moving(arg("material", KI_TYPE_INTERFACE, 50, P), ki_on_set_material),
    moving(arg("texture space", KI_TYPE_SHADER, 51, P), ki_on_set_texture_space),
    moving(arg("radiosity refinement", KI_TYPE_INTERFACE, 52, P), ki_on_set_radiosity_refinement),
    arg("reflect selection", KI_TYPE_BOOLEAN, 53, P, 0x10001, num(1)),
    arg("kientity", KI_TYPE_POINTER, 48, P, 0x5),
};
constexpr Param kPrimAttribUniforms[] = {uniform(0), uniform(1), uniform(2), uniform(3)};
constexpr KtNat32 kNoBits[] = {0};
constexpr Param kPrimFlagsArgs[] = {with(arg("flags", KI_TYPE_BITFIELD, 49, P, 0x1, num(0)), kNoBits)};

constexpr KtNat32 kStudioCaps[] = {16, 106}, kSceneCaps[] = {16, 108}, kSceneryCaps[] = {16, 109},
                  kPrimAttribCaps[] = {16, 128, 309}, kPrimFlagsCaps[] = {16, 128, 310};

_data &slot(KtShaderData *d, KtNat32 i) { return d->args[i]; }
_KtEntity *entity_in(KtShaderData *d, KtNat32 i) { return static_cast<_KtEntity *>(d->args[i].value.ptr); }

// An update the entity refused keeps the instance out of date, so that the next
// reset hands the values over again.
void keep_out_of_date(KtShaderData *d, KtStatus s) {
  if (KI_FAILED(s)) d->last_reset = d->last_change - 1;
}

// Scale, rotation and offset of the interface, in an orientation of its axes mode.
void orientation_of(KtShaderData *d, KtNat32 type_slot, KtSnOrientation *o) {
  ks_sn_orient_initialise(o, slot(d, type_slot).value.enumeration, slot(d, type_slot + 1).value.enumeration);
  KtFloat *into[3] = {o->user_scale, o->user_rotation, o->user_offset};
  for (int i = 0; i < 3; ++i) {
    const _data &v = slot(d, type_slot + 2 + i);
    if (v.type != KI_TYPE_DOUBLE_VECTOR) continue;
    into[i][0] = KtFloat(v.value.dvector.x);
    into[i][1] = KtFloat(v.value.dvector.y);
    into[i][2] = KtFloat(v.value.dvector.z);
  }
  o->flags |= kSnOrientScale | kSnOrientRotation | kSnOrientOffset;
}

KtStatus studio_uniforms(void *data) {
  KtShaderData *d = data_of(data);
  if (!d || d->arg_count < 19) return kSnBad;
  KtSnOrientation o;
  orientation_of(d, 11, &o);
  auto on = [&](KtNat32 i) { return slot(d, i).value.boolean != 0; };
  KtNat32 flags = slot(d, 0).value.enumeration | slot(d, 1).value.enumeration | slot(d, 7).value.enumeration;
  if (slot(d, 2).value.enumeration == 1) flags |= KI_LIGHT_STUDIO_CLAMP_INTENSITY;
  if (on(4)) flags |= KI_LIGHT_STUDIO_OVERRIDE_SHADOW_RES;
  if (on(10)) flags |= KI_LIGHT_STUDIO_USE_ACTIVE_LIGHTS;
  if (on(16)) flags |= KI_LIGHT_STUDIO_OPENGL_SHADOWS;
  if (on(6)) flags |= KI_LIGHT_STUDIO_FIXED;
  if (on(8)) flags |= KI_LIGHT_STUDIO_OVERRIDE_USE;
  const KtStatus s = ks_sn_light_studio_update_from_interface(entity_in(d, 18), &o, slot(d, 3).value.dbl,
                                                              slot(d, 5).value.nat32, 0, slot(d, 9).value.bits, flags);
  keep_out_of_date(d, s);
  return 0;
}

KtStatus scenery_uniforms(void *data) {
  KtShaderData *d = data_of(data);
  if (!d || d->arg_count < 10) return kSnBad;
  KtSnOrientation o;
  orientation_of(d, 1, &o);
  KtNat32 flags = 0;
  if (slot(d, 6).value.boolean) flags |= KI_SCENERY_FIX_BASE;
  if (slot(d, 7).value.boolean) flags |= KI_SCENERY_FIXED;
  if (slot(d, 8).value.boolean) flags |= 0x4000u;
  const KtStatus s = ks_sn_scenery_update_from_interface(entity_in(d, 9), &o, flags, slot(d, 0).value.enumeration);
  keep_out_of_date(d, s);
  return 0;
}

// The switches of the scene's flags and the components they switch off.
constexpr struct {
  KtNat32 bit, slot;
} kSwitches[] = {{0x1, 2}, {0x2, 3}, {0x4, 1}, {0x8, 4}, {0x40, 0}};
constexpr KtNat32 kFlagsSlot = 6, kSceneEntitySlot = 7;

KtStatus scene_uniforms(void *data) {
  KtShaderData *d = data_of(data);
  if (!d || d->arg_count < 8 || d->uniform_count < 6) return kSnBad;
  KtNat32 flags = slot(d, kFlagsSlot).value.bits & 0x30u;
  for (const auto &sw : kSwitches)
    if (d->arg_flags[sw.slot] & 0x1u) flags |= sw.bit;
  slot(d, kFlagsSlot).value.bits = flags;
  auto u = [&](KtNat32 k) { return static_cast<_KtEntity *>(d->uniforms[k].value.ptr); };
  const KtStatus s = ks_sn_scene_update_from_interface(entity_in(d, kSceneEntitySlot), u(0), u(1), u(2), u(3), u(4),
                                                       u(5), flags);
  keep_out_of_date(d, s);
  return 0;
}

// Interfaces that run as a process: flag word 4 loses 0x10 and gains 0x100.
KtStatus scene_load(void *data) {
  KtShaderData *d = data_of(data);
  if (!d) return kSnBad;
  d->flags[kMethodWord] = (d->flags[kMethodWord] & ~0x10u) | 0x100u;
  return 0;
}
KtStatus nothing(void *) { return 0; }

constexpr KtNat32 kPrimAttribSlots = 6, kPrimAttribUniformSlots = 4, kReflectSlot = 4, kOwnerSlot = 5;

// The entity of one class the selected primitives share: the one the first
// primitive holds, or none once a primitive holds another one (or none), whichever
// primitive comes first.
struct Shared {
  _KtEntity *entity = nullptr;
  bool seen = false, mixed = false;
  void see(_KtEntity *e) {
    if (!seen) {
      entity = e;
      seen = true;
    } else if (e != entity) {
      mixed = true;
    }
  }
  _KtEntity *result() const { return mixed ? nullptr : entity; }
};

// Puts the entity into the owner's argument of that string index, as a reference,
// unless the argument already stands for it.
KtStatus show(_KtEntity *owner, KtNat32 index, _KtEntity *entity) {
  _data now = ki::data_none();
  KtEntityWord get[3] = {index, kAttribValue, reinterpret_cast<KtEntityWord>(&now)};
  KtStatus s = ks_sn_entity_action(owner, 0x000Au, get);
  auto *held = static_cast<_KtEntity *>(now.value.ptr);
  if (!KI_FAILED(s) && held && sn_type_of(held) == KI_ENTITY_TYPE_REFERENCE) {
    _data target = ki::data_none();
    held = ks_sn_entity_get_variable(held, KI_ENTITY_VAR_TARGET, &target) == 0
               ? static_cast<_KtEntity *>(target.value.ptr)
               : nullptr;
  }
  if (!KI_FAILED(s) && held == entity) return 0;
  _data value = ki::data_none();
  value.type = KI_TYPE_SHADER;
  if (entity && !(value.value.ptr = ks_sn_reference_create(nullptr, nullptr, entity))) return kSnNoMemory;
  KtEntityWord set[2] = {index, reinterpret_cast<KtEntityWord>(&value)};
  s = ks_sn_entity_action(owner, 0x8009u, set);
  if (KI_FAILED(s) && value.value.ptr) ks_sn_entity_destroy(static_cast<_KtEntity *>(value.value.ptr), kDiscard);
  return s;
}

// The material, texture space and radiosity refinement the selected primitives of
// the session view share, shown in the owner's arguments.
KtStatus reflect_selection(KtShaderProto *, void *, void *data) {
  KtShaderData *d = data_of(data);
  if (!d || d->arg_count < kPrimAttribSlots || d->uniform_count < kPrimAttribUniformSlots) return kSnBad;
  if (!slot(d, kReflectSlot).value.boolean) return 0;
  void *view = slot(d, 0).value.ptr ? slot(d, 0).value.ptr : d->uniforms[0].value.ptr;
  _data selection = ki::data_none();
  const KtStatus got = ks_sn_entity_get_variable(static_cast<_KtEntity *>(view), 0xC0000Fu, &selection);
  if (KI_FAILED(got)) return got;
  constexpr KtNat32 kClasses[3] = {KI_ENTITY_TYPE_MATERIAL, KI_ENTITY_TYPE_TEXTURE_SPACE,
                                   KI_ENTITY_TYPE_RADIOSITY_REF};
  constexpr KtNat32 kArgIndices[3] = {4410, 4411, 4412};
  Shared shared[3];
  if (auto *head = static_cast<_pref *>(selection.value.ptr)) {
    for (_pref *n = head; n; n = n->next) {
      if (auto *prim = static_cast<KtPrim *>(n->datum))
        for (int k = 0; k < 3; ++k) shared[k].see(ks_sn_primitive_get_entity(prim, kClasses[k]));
      if (n->next == head) break;
    }
  }
  auto *owner = static_cast<_KtEntity *>(slot(d, kOwnerSlot).value.ptr);
  KtStatus s = 0;
  for (int k = 0; k < 3; ++k) s |= show(owner, kArgIndices[k], shared[k].result());
  return s;
}

Shader interface(const char *name, KtNat32 version, std::span<const Param> params, std::span<const KtNat32> caps,
                 KtNat32 word4) {
  Shader s{name, kInterface, version};
  s.params = params;
  s.flags = {0, 0, 4, 0x23, word4, 0, 0, 0, 0};
  s.capabilities = caps;
  return s;
}

}  // namespace

KtStatus kss_light_studio_interface(void) {
  Shader s = interface("light studio", kStudioVersion, kStudioArgs, kStudioCaps, 0);
  s.roles.uniforms = studio_uniforms;
  return register_shader(s);
}

KtStatus kss_scene_interface(void) {
  Shader s = interface("scene", kSceneVersion, kSceneArgs, kSceneCaps, 0x10);
  s.uniforms = kSceneUniforms;
  s.roles.uniforms = scene_uniforms;
  s.roles.load = scene_load;
  s.roles.unload = nothing;
  return register_shader(s);
}

KtStatus kss_scenery_interface(void) {
  Shader s = interface("scenery", kSceneryVersion, kSceneryArgs, kSceneryCaps, 0);
  s.roles.uniforms = scenery_uniforms;
  return register_shader(s);
}

KtStatus kss_primitive_attributes_interf(void) {
  Shader s = interface("primitive attributes", P, kPrimAttribArgs, kPrimAttribCaps, 0x10);
  s.uniforms = kPrimAttribUniforms;
  s.roles.preview = reflect_selection;
  s.roles.full = reflect_selection;
  s.roles.uniforms = nothing;
  s.roles.load = scene_load;
  s.roles.unload = nothing;
  return register_shader(s);
}

KtStatus kss_primitive_flags_interface(void) {
  Shader s = interface("primitive flags", P, kPrimFlagsArgs, kPrimFlagsCaps, 0);
  s.roles.preview = [](KtShaderProto *, void *, void *) -> KtStatus { return 0; };
  s.roles.full = s.roles.preview;
  s.roles.uniforms = nothing;
  return register_shader(s);
}

KtStatus ks_sn_scene_interface_hold(void *shader, KtNat32 component, _KtEntity *entity) {
  auto *s = static_cast<_KtShader *>(shader);
  KtShaderData *d = s ? data_of(s->data) : nullptr;
  if (!d || d->uniform_count < 6 || component > 5) return kSnBad;
  d->uniforms[component].value.ptr = entity;
  return 0;
}
