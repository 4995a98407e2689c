// The public calls that make shading entities: guarded frames that check the shader
// against the member's class and capability, then make the entity its class calls
// for; and the preset materials.

#include "ki_material.h"
#include "ki_shading.h"
#include "kishaddb.h"
#include "kiview.h"
#include "sn_entry.h"
#include "lights/sn_light.h"
#include "radiosity/sn_radiosity.h"
#include "scene/sn_rpcnt.h"
#include "scene/sn_pgeom.h"
#include "scene/sn_scene.h"
#include "shaders/sn_shade.h"
#include "shaders/sn_shade_args.h"
#include "shading/sn_ctlif.h"
#include "shading/sn_shent.h"

namespace {

constexpr KtNat32 kAllClass = 0x5000Bu, kInterfaceClass = 0x8C0001u, kColour = 0x50001u;
constexpr KtNat32 kTextureSpaceClass = 0x50005u, kForeground = 0x50006u, kBackground = 0x50007u, kLight = 0x50008u;
constexpr KtNat32 kStudioCapability = 106, kSceneCapability = 108, kSceneryCapability = 109;
constexpr KtNat32 kAnyCapability = 100;
constexpr KtNat32 kMaterialCapability = 103, kStyleCapability = 117, kViewCapability = 123;
constexpr KtNat32 kRefinementCapability = 116, kRadiosityControlCapability = 222;
constexpr KtNat32 kRpcCapability = 122, kEnvironmentCapability = 114, kProceduralCapability = 125,
                  kControlCapability = 128;
constexpr KtNat32 kToneClass = 0x5000Cu, kPostClass = 0x440001u;
constexpr KtNat32 kInterfaceGetClass = 0x8C0401u;  // the interfaces module's class of an interface
constexpr uintptr_t kLastIndex = 8191;

_KtShader *sh(void *s) { return static_cast<_KtShader *>(s); }

bool has_capability(void *shader, KtNat32 capability) {
  KtBoolean has = 0;
  return !KI_FAILED(KiShaderHasCapability(sh(shader), capability, &has)) && has;
}

// A view configuration given the shader as its interface (*taken once the view holds
// it), in a new view-config entity.
_KtEntity *view_from_interface(const char *name, void *shader, bool *taken) {
  KtView view = KiViewCreate();
  if (!view) return nullptr;
  if (KI_FAILED(KiViewSetInterface(view, shader))) {
    KiViewDestroy(view);
    return nullptr;
  }
  *taken = true;
  _KtEntity *e = ks_sn_view_create(name, view);
  if (!e) KiViewDestroy(view);  // and the shader with it
  return e;
}

// The interface class of an interface shader as the interfaces module answers it;
// without that module, the first class of entity the shader's capabilities name.
KtNat32 interface_class_of(void *shader) {
  using ClassFn = KtNat32 (*)(_KtShader *);
  if (auto f = reinterpret_cast<ClassFn>(KiCallBackGet(kInterfaceGetClass))) return f(sh(shader));
  for (KtNat32 c : {kMaterialCapability, kStudioCapability, kSceneCapability, kSceneryCapability,
                    kEnvironmentCapability, kRefinementCapability, kStyleCapability, kRpcCapability,
                    kViewCapability, kProceduralCapability, kControlCapability})
    if (has_capability(shader, c)) return c;
  return kAnyCapability;
}

// Makes the entity that the class (and for interfaces the capability) calls for; with
// class 0 both are the shader's own. *taken tells whether something now holds the
// shader.
_KtEntity *entity_from_shader(const char *name, void *shader, KtNat32 code, KtNat32 capability, bool *taken) {
  *taken = false;
  if (code == 0) code = ks_sn_shader_get_class(shader, nullptr, &capability);
  _KtEntity *e = nullptr;
  if (code >= kColour && code <= kColour + 3) {
    e = ks_sn_shader_create(name, shader);
  } else if (code == kTextureSpaceClass) {
    // A texture space takes its shader also when it cannot be made.
    *taken = true;
    return ks_sn_texture_space_create(name, shader);
  } else if (code == kForeground) {
    e = ks_sn_foreground_create(name, shader);
  } else if (code == kBackground) {
    e = ks_sn_background_create(name, shader);
  } else if (code == kLight) {
    e = ks_sn_light_create(name, shader);
  } else if (code == kToneClass) {
    e = ks_sn_tone_map_create(name, shader);
  } else if (code == kPostClass) {
    e = ks_sn_postprocess_create(name, shader);
  } else if (code == kInterfaceClass) {
    if (capability == kAnyCapability) capability = interface_class_of(shader);
    if (capability == kAnyCapability && has_capability(shader, kRadiosityControlCapability))
      capability = kRadiosityControlCapability;
    switch (capability) {
      case kMaterialCapability: {
        KtMaterial *m = KiMaterialCreate();  // a material of its own; the shader is not used
        e = m ? ks_sn_material_create(name, m) : nullptr;
        if (!e && m) KiMaterialDestroy(m);
        return e;
      }
      case kStudioCapability: e = ks_sn_light_studio_create(name, shader); break;
      case kSceneCapability: e = ks_sn_scene_create(name, shader); break;
      case kSceneryCapability: return ks_sn_scenery_create(name, 1);  // the shader is not used
      case kEnvironmentCapability: e = ks_sn_environment_create(name, shader); break;
      case kRefinementCapability: e = ks_sn_radiosity_ref_create(name, shader); break;
      case kStyleCapability: e = ks_sn_render_style_create(name, shader); break;
      case kRpcCapability: e = ks_sn_rpc_object_create(name, shader); break;
      case kViewCapability: return view_from_interface(name, shader, taken);
      case kProceduralCapability: e = ks_sn_procedural_geom_create(name, shader); break;
      case kControlCapability: e = ks_sn_control_interface_create(name, shader); break;
      case kRadiosityControlCapability: e = ks_sn_radiosity_control_create(name, shader); break;
      default: break;
    }
  }
  *taken = e != nullptr;
  return e;
}

// A member of the family: the shader checked, the entity made, a shader made here
// released when nothing took it.
_KtEntity *create_from(const char *name, void *shader, KtNat32 class_code, KtNat32 capability) {
  SnFrame frame;
  if (!frame || !shader) return nullptr;
  bool made = false;
  void *s = nullptr;
  const uintptr_t word = reinterpret_cast<uintptr_t>(shader);
  if (class_code == kAllClass) {
    if (word <= kLastIndex) {
      const KtNat32 index = static_cast<KtNat32>(word);
      const KtNat32 code = ks_sn_shader_index_get_class(index);
      if (code < kColour || code > kColour + 3) return nullptr;
      s = ks_sn_shade_create_shader(0, index);
      made = s != nullptr;
    } else {
      s = shader;  // any class: the entity its class calls for
    }
  } else {
    s = ks_sn_api_check_shader(shader, class_code, capability, &made);
  }
  if (!s) return nullptr;
  bool taken = false;
  _KtEntity *e = entity_from_shader(name, s, class_code == kAllClass ? 0 : class_code, capability, &taken);
  // A shader nobody holds goes: one made here, or the caller's once an entity stands
  // for it.
  if (!taken && (e || made)) KiShaderDestroy(sh(s));
  return e;
}

/* ---- preset materials ---------------------------------------------------------------------------------------- */

struct Arg {
  const char *name;
  KtFloat value[3];
  bool colour;
};

struct PresetShader {
  KtNat32 class_code, index;
  Arg args[5];
};

constexpr Arg f(const char *name, KtFloat v) { return {name, {v, 0, 0}, false}; }
constexpr Arg white(const char *name) { return {name, {1, 1, 1}, true}; }

constexpr KtNat32 kReflectance = 0x50002u, kTransparency = 0x50003u, kTextureSpace = 0x50005u;
constexpr PresetShader kPresets[][2] = {
    {{kReflectance, 28, {f("ambient factor", 0.5f), f("diffuse factor", 0.75f)}}},
    {{kReflectance, 41, {f("ambient factor", 0.5f), f("diffuse factor", 0.85f), f("specular factor", 0.5f),
                         f("roughness", 0.025f), white("specular colour")}}},
    {{kReflectance, 381, {f("ambient factor", 0.1f), f("diffuse factor", 0.1f), f("specular factor", 0.8f),
                          f("mirror factor", 0.8f), f("roughness", 0.0625f)}}},
    {{kReflectance, 28, {f("ambient factor", 0.5f), f("diffuse factor", 0.75f)}},
     {kTransparency, 888, {f("coverage", 0.5f)}}},
    {{kReflectance, 31, {f("ambient factor", 1.0f), f("specular factor", 0.6f), f("roughness", 0.1f)}}},
    {{kColour, 25, {}}, {kTextureSpace, 1209, {}}},
    {{kReflectance, 27, {}}},
};
constexpr KtNat32 kPresetCount = sizeof kPresets / sizeof kPresets[0];
constexpr KtNat32 kPresetNames = 899;  // message 899 + kind names a preset

bool put(KtMaterial *m, const PresetShader &p) {
  _KtShader *s = sh(ks_sn_shade_create_shader(p.class_code, p.index));
  if (!s) return false;
  for (const Arg &a : p.args) {
    if (!a.name) break;
    _data v = a.colour ? ki::data_none() : ki::data_float(a.value[0]);
    if (a.colour) {
      v.type = KI_TYPE_COLOUR;
      for (int i = 0; i < 3; ++i) v.value.floats[i] = a.value[i];
    }
    KiShaderSetArg(s, a.name, &v);
  }
  const KtStatus st = p.class_code == kTextureSpace ? KiMaterialSetTextureSpace(m, s) : KiMaterialSetShader(m, s);
  KiShaderDestroy(s);
  return !KI_FAILED(st);
}

KtMaterial *preset(KtNat32 kind) {
  KtMaterial *m = KiMaterialCreate();
  if (!m) return nullptr;
  bool ok = put(m, {kColour, 20, {white("colour")}});
  for (const PresetShader &p : kPresets[kind - 1])
    if (ok && p.class_code) ok = put(m, p);
  if (!ok) {
    KiMaterialDestroy(m);
    return nullptr;
  }
  return m;
}

}  // namespace

KI_API _KtEntity *KiEntityCreateShader(const char *name, void *shader) {
  return create_from(name, shader, kAllClass, kAnyCapability);
}

KI_API _KtEntity *KiEntityCreateRenderStyle(const char *name, void *shader) {
  return create_from(name, shader, kInterfaceClass, kStyleCapability);
}

KI_API _KtEntity *KiEntityCreateView(const char *name, void *shader) {
  return create_from(name, shader, kInterfaceClass, kViewCapability);
}

KI_API _KtEntity *KiEntityCreateForeground(const char *name, void *shader) {
  return create_from(name, shader, kForeground, kAnyCapability);
}

KI_API _KtEntity *KiEntityCreateBackground(const char *name, void *shader) {
  return create_from(name, shader, kBackground, kAnyCapability);
}

KI_API _KtEntity *KiEntityCreateMaterial(const char *name, void *kind) {
  SnFrame frame;
  if (!frame) return nullptr;
  const uintptr_t word = reinterpret_cast<uintptr_t>(kind);
  if (word == 0 || word > kPresetCount) return ks_sn_material_create(name, kind);
  KtMaterial *m = preset(static_cast<KtNat32>(word));
  if (!m) return nullptr;
  char text[512];
  const KtGStringFuncs *strings = ks_sn_string_functions();
  const bool given = name && strings && !strings->is_null(name);
  const char *chosen = given ? name
                       : ks_sn_message_lookup(KI_SN_TABLE_SESMAN, kPresetNames + static_cast<KtNat32>(word), text,
                                              sizeof text) == 0
                           ? text
                           : nullptr;
  _KtEntity *e = ks_sn_material_create(chosen, m);
  if (!e) KiMaterialDestroy(m);
  return e;
}
