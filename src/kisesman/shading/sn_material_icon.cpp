// The material part's own icon scene: a material on a sphere over a checkered base
// between two walls, lit by an ambient light and a spot, or, when its colour is a
// wrapped image, that image flat on a unit square. Made at the first icon and kept
// until the material part shuts down; each icon replaces the previous icon's
// reference.

#include <cstdio>
#include <mutex>

#include "ki_material.h"
#include "ki_session_view.h"
#include "kigeom.h"
#include "kipoly.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kiview.h"
#include "entities/sn_tree.h"
#include "geom/sn_geom.h"
#include "lights/sn_light.h"
#include "scene/sn_primitive.h"
#include "scene/sn_scene.h"
#include "shading/sn_shent.h"
#include "sn_entities.h"
#include "sn_internal.h"
#include "thumb/sn_thumb.h"
#include "views/sn_session_view.h"

namespace {

constexpr KtNat32 kAddChild = 0x40030000u;
constexpr KtNat32 kForced = KI_ENTITY_DESTROY_QUIET | KI_ENTITY_DESTROY_RELAXED;
constexpr KtNat32 kFlagSet = 0x40000000u;
constexpr KtNat32 kVarScene = 0xB08408u, kVarViewFlags = 0xB0800Bu, kVarStandardMethod = 0xB08014u;
constexpr KtNat32 kActionSetGeometry = 0xB08003u, kSetOwn = 4, kIdPrimitiveEntity = 255;
constexpr KtNat32 kVarPrimFlags = 0xA0C001u, kPrimFlags = 0x40000002u;
constexpr KtNat32 kVarSceneryBits = 0x90C001u, kVarSceneryA = 0x90800Bu, kVarSceneryB = 0x90800Au;
constexpr KtNat32 kVarStudioMode = 0x60800Au, kVarStudioFlags = 0x60C001u, kStudioFixed = 0x10u;
constexpr KtNat32 kVarMaterialColour = 0x300004u, kVarShaderIndex = 0x408002u, kWrappedImageIndex = 25;
constexpr KtNat32 kSphereExecute = 0x200002u, kFlatExecute = 0x200001u;
constexpr KtNat32 kFlatViewFlags =
    kFlagSet | KI_SESSION_VIEW_DISABLE_SCENE_LIGHTS | KI_SESSION_VIEW_NO_DEFAULT_LIGHTS;

struct IconScene {
  std::mutex lock;
  _KtEntity *scene = nullptr, *sphere = nullptr, *sphere_view = nullptr;
  _KtEntity *flat_scene = nullptr, *plane = nullptr, *plane_material = nullptr, *flat_view = nullptr;
  _KtEntity *sphere_ref = nullptr, *colour_ref = nullptr;
};
IconScene g_icon;

const char *name_of(const char *s) { return ks_sn_ascii_convert(s); }

void set_var(_KtEntity *e, KtNat32 id, _data d) {
  if (e) ks_sn_entity_set_variable(e, id, &d);
}

// Puts the child into the parent; a child that cannot go in is destroyed.
KtStatus add(_KtEntity *child, _KtEntity *parent) {
  if (!child || !parent) {
    if (child) ks_sn_entity_destroy(child, kForced);
    return kSnNoMemory;
  }
  const KtStatus s = ks_sn_entity_exchange(child, parent, nullptr, kAddChild);
  if (KI_FAILED(s)) ks_sn_entity_destroy(child, kForced);
  return s;
}

void drop(_KtEntity **e) {
  if (*e && sn_handle_is_live(*e)) ks_sn_entity_destroy(*e, kForced);
  *e = nullptr;
}

void arg(_KtShader *s, const char *name, _data d) {
  if (s) KiShaderSetArg(s, name, &d);
}
void arg_point(_KtShader *s, const char *name, float x, float y, float z) {
  _data d = ki::data_none();
  d.type = KI_TYPE_POINT;
  d.value.point = {x, y, z};
  arg(s, name, d);
}

KtPrim *polygon(const KtFloat (&corners)[4][3]) {
  const KtNat32 codes[] = {KI_VERT_PROPERTY_WORLD};
  const _data values[] = {ki::data_ptr(const_cast<KtFloat(*)[3]>(corners))};
  return KiPrimitiveCreatePolygon(4, 1, codes, values);
}

// A material of the four shaders named, as an entity; null when it cannot be made.
_KtEntity *material(const char *name, const char *colour, const char *reflectance) {
  KtMaterial *m = KiMaterialCreate();
  if (!m) return nullptr;
  KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, colour);
  KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, reflectance);
  KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_TRANSPARENCY, "none");
  KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_DISPLACEMENT, "none");
  _KtEntity *e = ks_sn_material_create(name_of(name), m);
  if (!e) KiMaterialDestroy(m);
  return e;
}

// A texture-space entity of the shader given, which it takes over also when it cannot
// be made.
_KtEntity *texture_space(const char *name, _KtShader *shader) {
  return shader ? ks_sn_texture_space_create(name_of(name), shader) : nullptr;
}

// A light of the shader given; the shader is destroyed when the light cannot be made.
_KtEntity *light(const char *name, _KtShader *shader) {
  if (!shader) return nullptr;
  _KtEntity *e = ks_sn_light_create(name_of(name), shader);
  if (!e) KiShaderDestroy(shader);
  return e;
}

// A primitive entity of the kind over the payload, which it owns from here on.
_KtEntity *primitive(const char *name, KtNat32 kind, void *payload) {
  if (!payload) return nullptr;
  _KtEntity *e = ks_sn_primitive_create(name_of(name), kind, payload);
  if (!e) {
    if (kind == 3) KiPrimitiveReferenceDestroy(static_cast<_pref *>(payload), 1);
    else KiPrimitiveDestroy(static_cast<KtPrim *>(payload));
    return nullptr;
  }
  set_var(e, kVarPrimFlags, ki::data_bits(kPrimFlags));
  return e;
}

// A 48 x 48 session view over the scene given (which it takes over), drawing the
// primitive entity as its geometry with the method.
KtStatus icon_view(const char *name, KtView config, _KtEntity *scene, _KtEntity *geometry, KtNat32 execute,
                   KtNat32 flags, _KtEntity **out) {
  *out = nullptr;
  if (!scene) return kSnNoMemory;
  _KtEntity *v = ks_sn_thumbnail_view_create(name_of(name), config);
  if (!v) {
    ks_sn_entity_destroy(scene, kForced);
    return kSnNoMemory;
  }
  _data child = ki::data_ptr(scene);
  KtStatus s = ks_sn_entity_set_variable(v, kVarScene, &child);
  if (KI_FAILED(s)) ks_sn_entity_destroy(scene, kForced);
  if (!KI_FAILED(s)) {
    _data side = ki::data_nat32(kSnIconSide);
    s = ks_sn_entity_set_variable(v, 0xB08015u, &side);
    side = ki::data_nat32(kSnIconSide);
    if (!KI_FAILED(s)) s = ks_sn_entity_set_variable(v, 0xB08016u, &side);
  }
  if (!KI_FAILED(s) && flags) {
    _data bits = ki::data_bits(flags);
    s = ks_sn_entity_set_variable(v, kVarViewFlags, &bits);
  }
  if (!KI_FAILED(s)) {
    _data method = ki::data_word(KI_TYPE_ENUM, execute);
    s = ks_sn_entity_set_variable(v, kVarStandardMethod, &method);
  }
  if (!KI_FAILED(s)) {
    KtEntityWord words[] = {kSetOwn, kIdPrimitiveEntity, reinterpret_cast<KtEntityWord>(geometry)};
    s = ks_sn_entity_action(v, kActionSetGeometry, words);
  }
  if (KI_FAILED(s)) {
    ks_sn_entity_destroy(v, kForced);
    return s;
  }
  *out = v;
  return 0;
}

// The primitive's geometry takes up the material and texture space it now holds. The
// view renders the primitive as its own geometry, outside any scene that would bring
// its associations up to date.
void follow(_KtEntity *prim) {
  void *data = nullptr;
  ks_sn_entity_get_data(prim, &data);
  auto *r = static_cast<KtPrimitiveData *>(data);
  if (!r || r->kind != 2 || !r->payload.prim) return;
  _data v = ki::data_none();
  if (r->material && !KI_FAILED(ks_sn_entity_get_variable(r->material, KI_ENTITY_VAR_MATERIAL, &v)) && v.value.ptr)
    KiPrimitiveSetMaterial(r->payload.prim, static_cast<KtMaterial *>(v.value.ptr));
  v = ki::data_none();
  if (r->texture_space && !KI_FAILED(ks_sn_entity_get_variable(r->texture_space, KI_ENTITY_VAR_TEXTURE_SPACE, &v)) &&
      v.value.ptr)
    KiPrimitiveSetTextureSpace(r->payload.prim, static_cast<_KtShader *>(v.value.ptr));
}

// The scenery's base with its checkers and the two walls behind it.
void base_and_sides(_KtEntity *scenery) {
  const KtFloat base_corners[4][3] = {{1.4f, -1.4f, 0}, {1.4f, 1.4f, 0}, {-1.4f, 1.4f, 0}, {-1.4f, -1.4f, 0}};
  if (_KtEntity *base = primitive("$Material icon base", 2, polygon(base_corners))) {
    add(material("$Material icon checker base", "wrapped checker", "plastic"), base);
    if (_KtShader *plane = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "arbitrary plane")) {
      arg_point(plane, "origin", 1.4f, 1.4f, 0);
      arg(plane, "scale", ki::data_float(1.12f));
      add(texture_space("$Material icon tex-sp", plane), base);
    }
    follow(base);
    add(base, scenery);
  }
  const KtFloat walls[2][4][3] = {{{1.4f, -1.4f, 0}, {-1.4f, -1.4f, 0}, {-1.4f, -1.4f, 2.8f}, {1.4f, -1.4f, 2.8f}},
                                  {{-1.4f, -1.4f, 0}, {-1.4f, 1.4f, 0}, {-1.4f, 1.4f, 2.8f}, {-1.4f, -1.4f, 2.8f}}};
  _pref *list = nullptr;
  for (const auto &wall : walls) {
    KtPrim *p = polygon(wall);
    _pref *node = p ? KiPrimitiveReferenceCreate(p) : nullptr;
    if (!node) {
      if (p) KiPrimitiveDestroy(p);
      if (list) KiPrimitiveReferenceDestroy(list, 1);
      return;
    }
    list = list ? KiPrimitiveReferenceAppend(list, node) : node;
  }
  add(primitive("$Material icon sides", 3, list), scenery);
}

void studio(_KtEntity *scene) {
  _KtEntity *s = ks_sn_light_studio_create(name_of("$Material icon studio"), nullptr);
  if (!s) return;
  set_var(s, kVarStudioMode, ki::data_word(KI_TYPE_ENUM, 0));
  set_var(s, kVarStudioFlags, ki::data_bits(kFlagSet | kStudioFixed));
  add(light("$Material icon ambient", KiShaderCreate(KI_SHADER_CLASS_LIGHT, "ambient")), s);
  if (_KtShader *spot = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "spot")) {
    arg_point(spot, "location", 1, 5, 3);
    arg_point(spot, "to", 0, 0, 1);
    arg(spot, "shadows", ki::data_bool(1));
    add(light("$Material icon spot", spot), s);
  }
  add(s, scene);
}

// The sphere over the checkered base, and its view.
KtStatus build_sphere(IconScene &k) {
  _KtEntity *scene = ks_sn_scene_create(name_of("$Material scene"), nullptr);
  if (!scene) return kSnNoMemory;
  _KtEntity *scenery = ks_sn_scenery_create(name_of("$Material scenery"), 0);
  set_var(scenery, kVarSceneryBits, ki::data_bits(KI_SCENERY_FIXED));
  set_var(scenery, kVarSceneryA, ki::data_word(KI_TYPE_ENUM, 0));
  set_var(scenery, kVarSceneryB, ki::data_word(KI_TYPE_ENUM, 0));
  if (scenery) base_and_sides(scenery);
  add(scenery, scene);
  studio(scene);
  // Radius 0.9 about (0, 0, 1): the sphere's centre lies on the z axis at d.
  KtPrim *ball = ks_sn_geometry_create(kSnGeomSphere, 0, 0.9, 0, 0, 1, nullptr);
  const KtNat32 own_material[] = {KI_PRIM_PROPERTY_MATERIAL, 0};
  if (ball) ks_sn_primitive_remove_props(ball, own_material);  // the icon's material shows
  _KtEntity *sphere = primitive("$Material icon sphere", 2, ball);
  if (!sphere) {
    ks_sn_entity_destroy(scene, kForced);
    return kSnNoMemory;
  }
  if (_KtShader *spherical = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "spherical")) {
    arg_point(spherical, "centre point", 0, 0, 1);
    arg_point(spherical, "origin", 1, 0, 1);
    add(texture_space("$Material icon sph tex-sp", spherical), sphere);
  }
  KtView config = ks_sn_thumbnail_pinhole({2, 1.75f, 1.8f}, {0, 0, 1}, {0, 0, 1}, 2, 60.0);
  const KtStatus s = icon_view("$Material icon view", config, scene, sphere, kSphereExecute, 0, &k.sphere_view);
  if (KI_FAILED(s)) {
    ks_sn_entity_destroy(sphere, kForced);
    return s;
  }
  k.scene = scene;
  k.sphere = sphere;
  return 0;
}

// The unit square with the wrapped-image material, and its view. A session view
// takes only a scene as its scene: the square's scenery goes into a scene of its own.
KtStatus build_flat(IconScene &k) {
  _KtEntity *scene = ks_sn_scene_create(name_of("$Material icon wi-scene"), nullptr);
  if (!scene) return kSnNoMemory;
  add(ks_sn_scenery_create(name_of("$Material icon wi-scenery"), 1), scene);
  const KtFloat corners[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  _KtEntity *plane = primitive("$Material icon plane", 2, polygon(corners));
  _KtEntity *mat = plane ? material("$Material icon wi-mat", "wrapped image", "constant") : nullptr;
  if (!mat || KI_FAILED(add(mat, plane))) {
    if (plane) ks_sn_entity_destroy(plane, kForced);
    ks_sn_entity_destroy(scene, kForced);
    return kSnNoMemory;
  }
  add(texture_space("$Material icon plane tex-sp", KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "arbitrary plane")),
      mat);
  KtView config = ks_sn_thumbnail_pinhole({0.5f, 0.5f, 1}, {0.5f, 0.5f, 0}, {0, 1, 0}, 1, 1.0);
  const KtStatus s =
      icon_view("$Material icon wi-view", config, scene, plane, kFlatExecute, kFlatViewFlags, &k.flat_view);
  if (KI_FAILED(s)) {
    ks_sn_entity_destroy(plane, kForced);
    return s;
  }
  k.flat_scene = scene;
  k.plane = plane;
  k.plane_material = mat;
  return 0;
}

KtStatus build(IconScene &k) {
  if (!k.sphere_view) {
    const KtStatus s = build_sphere(k);
    if (KI_FAILED(s)) return s;
  }
  if (!k.flat_view) return build_flat(k);
  return 0;
}

// The material's colour component, when its shader-table index is the wrapped
// image's; else null.
_KtEntity *wrapped_colour(_KtEntity *mat) {
  _data d = ki::data_none();
  if (KI_FAILED(ks_sn_entity_get_variable(mat, kVarMaterialColour, &d)) || !d.value.ptr) return nullptr;
  auto *colour = static_cast<_KtEntity *>(d.value.ptr);
  _data index = ki::data_none();
  if (KI_FAILED(ks_sn_entity_get_variable(colour, kVarShaderIndex, &index))) return nullptr;
  return index.value.nat32 == kWrappedImageIndex ? colour : nullptr;
}

// Replaces the reference the previous icon left in the parent with one to the target.
KtStatus show(_KtEntity **held, const char *name, _KtEntity *target, _KtEntity *parent) {
  drop(held);
  _KtEntity *ref = ks_sn_reference_create(ks_sn_string_get_constant(name), nullptr, target);
  if (!ref) return kSnNoMemory;
  const KtStatus s = add(ref, parent);
  if (!KI_FAILED(s)) *held = ref;
  return s;
}

}  // namespace

KtStatus ks_sn_material_create_image(_KtEntity *mat, void **slot) {
  if (!mat || !slot || ks_sn_entity_get_type(mat, nullptr) != KI_ENTITY_TYPE_MATERIAL) return kSnBad;
  std::lock_guard<std::mutex> hold(g_icon.lock);
  KtStatus s = build(g_icon);
  if (KI_FAILED(s)) return s;
  if (_KtEntity *colour = wrapped_colour(mat)) {
    s = show(&g_icon.colour_ref, "$Material icon wi-ref", colour, g_icon.plane_material);
    if (KI_FAILED(s)) return s;
    follow(g_icon.plane);
    return ks_sn_thumbnail_render(g_icon.flat_view, slot);
  }
  s = show(&g_icon.sphere_ref, "$Material icon ref", mat, g_icon.sphere);
  if (KI_FAILED(s)) return s;
  follow(g_icon.sphere);
  return ks_sn_thumbnail_render(g_icon.sphere_view, slot);
}

_KtEntity *ks_sn_material_icon_view(KtNat32 flat) {
  std::lock_guard<std::mutex> hold(g_icon.lock);
  return flat ? g_icon.flat_view : g_icon.sphere_view;
}

KtStatus ks_sn_material_icon_release(void) {
  std::lock_guard<std::mutex> hold(g_icon.lock);
  KtStatus s = 0;
  // The views own their scenes; the primitives are their geometry's own entities.
  for (_KtEntity **e : {&g_icon.sphere_view, &g_icon.flat_view, &g_icon.sphere, &g_icon.plane}) {
    if (*e && sn_handle_is_live(*e)) s |= ks_sn_entity_destroy(*e, kForced);
    *e = nullptr;
  }
  g_icon.scene = g_icon.flat_scene = g_icon.plane_material = nullptr;
  g_icon.sphere_ref = g_icon.colour_ref = nullptr;
  return s;
}
