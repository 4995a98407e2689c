// The icon scenes: for materials, light studios and render styles a scene, its lights
// and background and a session view that shows the sample geometry of its kind at
// 48 x 48, made on first demand under "$Thumbnails" and kept until termination; and
// the flat scene of materials whose colour is a wrapped image. An icon puts the
// entity into its scene, renders one update and hands the image back.

#include <cmath>
#include <mutex>

#include "ki_material.h"
#include "ki_session_view.h"
#include "kipoly.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kiview.h"
#include "entities/sn_tree.h"
#include "lights/sn_light.h"
#include "scene/sn_primitive.h"
#include "scene/sn_scene.h"
#include "shaders/sn_shade_args.h"
#include "shading/sn_shent.h"
#include "sn_entities.h"
#include "sn_internal.h"
#include "sn_session_record.h"
#include "thumb/sn_thumb.h"
#include "views/sn_session_view.h"

namespace {

constexpr KtNat32 kAddChild = 0x40030000u;
constexpr KtNat32 kForced = KI_ENTITY_DESTROY_QUIET | KI_ENTITY_DESTROY_RELAXED;
constexpr KtNat32 kCopyReference = KI_ENTITY_COPY_REFERENCE;
constexpr KtNat32 kVarAuxFlags = 0xB0C03Au, kVarViewFlags = 0xB0800Bu;
constexpr KtNat32 kVarStandardMethod = 0xB08014u, kVarViewConfig = 0xB08417u;
constexpr KtNat32 kActionSetGeometry = 0xB08003u, kActionAssign = 0xB08004u;
constexpr KtNat32 kSetOwn = 4, kIdPrimitiveEntity = 255;
constexpr KtNat32 kVarStudioMode = 0x60800Au, kVarStudioFlags = 0x60C001u, kStudioFixed = 0x10u;
constexpr KtNat32 kVarSceneryBits = 0x90C001u, kVarSceneryA = 0x90800Bu, kVarSceneryB = 0x90800Au;
constexpr KtNat32 kSceneryFixed = 0x2000u;
constexpr KtNat32 kVarPrimFlags = 0xA0C001u;
constexpr KtNat32 kVarShaderIndex = 0x408002u, kVarMaterialColour = 0x300004u, kSpaceSlot = 4;
constexpr KtNat32 kFlagSet = 0x40000000u;  // flag operation: set the bits given
constexpr KtNat32 kMaterialExecute = 0x890001u, kStudioExecute = 0x200002u, kStyleExecute = 0x200004u,
                  kFlatExecute = 0x200001u;
constexpr KtNat32 kLayeredBackgroundIndex = 406, kWrappedImageIndex = 25;
constexpr KtNat32 kSampleMaterial = 20, kSampleStudio = 21, kSampleStyle = 22;
// A session length scale closer to 1 than this counts as exactly 1 in divisor, so rounding noise
// in the scale leaves the coordinates as written.
constexpr double kScaleTolerance = 1e-5;

// Handles that scene_of and the builders fill step by step: directory, then scene, then view. A
// non-null view marks the record as complete, while building tells ks_sn_thumbnail_query that the
// caller may be the very view under construction. Release destroys the view and merely forgets the
// other two.
struct SceneRecord {
  _KtEntity *directory = nullptr, *scene = nullptr, *view = nullptr;
  bool building = false;
};

// The plane and its material are kept between icons, while the references change with each icon.
// material_ref stays under the plane's material until the next flat icon replaces it; space_ref is
// dropped straight after the render.
struct FlatRecord {
  _KtEntity *directory = nullptr, *plane = nullptr, *plane_material = nullptr, *view = nullptr;
  _KtEntity *material_ref = nullptr, *space_ref = nullptr;
};

struct Scenes {
  std::recursive_mutex lock;  // a view's pre-defined geometry asks for its own scene
  SceneRecord material, studio, style;
  FlatRecord flat;
};
// The public functions below take the lock before touching this; the helpers in the unnamed
// namespace rely on their caller holding it.
Scenes g_scenes;

// Sample coordinates are divided by this, so that they keep the same physical size whatever the
// session's unit. With a scale of 0.001 the coordinate 0.8 becomes 800; with 1.000001, zero or a
// negative scale the divisor is 1 and 0.8 stays 0.8.
double divisor() {
  const double s = ks_sn_session_length_scale();
  return (s > 0 && std::fabs(s - 1.0) >= kScaleTolerance) ? s : 1.0;
}

const char *text(const char *name) { return ks_sn_string_get_constant(name); }

/* ---- shader arguments ---------------------------------------------------------------------------------- */

void arg(_KtShader *s, const char *name, _data d) {
  // A null shader is passed over, so the typed setters below need no check of their own.
  if (s) KiShaderSetArg(s, name, &d);
}
void arg_float(_KtShader *s, const char *name, double v) { arg(s, name, ki::data_float(static_cast<KtFloat>(v))); }
void arg_bool(_KtShader *s, const char *name, bool v) { arg(s, name, ki::data_bool(v ? 1 : 0)); }
void arg_int(_KtShader *s, const char *name, KtInt32 v) { arg(s, name, ki::data_int32(v)); }
void arg_colour(_KtShader *s, const char *name, float r, float g, float b) {
  _data d = ki::data_none();
  d.type = KI_TYPE_COLOUR;
  d.value.colour = {r, g, b};
  arg(s, name, d);
}
// The coordinates are divided by the last argument, which must be the scene's divisor for a
// position. It can be left at 1 for the origin, which does not change with scale.
void arg_point(_KtShader *s, const char *name, double x, double y, double z, double by = 1.0) {
  _data d = ki::data_none();
  d.type = KI_TYPE_POINT;
  d.value.point = {static_cast<KtFloat>(x / by), static_cast<KtFloat>(y / by), static_cast<KtFloat>(z / by)};
  arg(s, name, d);
}

/* ---- entities ------------------------------------------------------------------------------------------- */

// Puts a child into its parent; one that cannot go in is destroyed. A null child
// answers 0x20000022, which the builders pass over: the part is then missing.
KtStatus add(_KtEntity *child, _KtEntity *parent) {
  if (!child) return kSnUnread;
  const KtStatus s = ks_sn_entity_exchange(child, parent, nullptr, kAddChild);
  // Either the parent takes the child or the child is gone, so callers must not use or destroy it
  // after a failure. That is why the builders return at once when adding their scene fails.
  if (KI_FAILED(s)) ks_sn_entity_destroy(child, kForced);
  return s;
}

// The status is dropped on purpose-free settings like flags: a variable that cannot be set does
// not stop the build. Steps whose failure must be reported call ks_sn_entity_set_variable
// directly, as make_view does for the method.
void set_var(_KtEntity *e, KtNat32 id, _data d) {
  if (e) ks_sn_entity_set_variable(e, id, &d);
}

// A studio that shows no axes and that the user cannot edit.
_KtEntity *fixed_studio() {
  _KtEntity *studio = ks_sn_light_studio_create(text("$Light studio"), nullptr);
  set_var(studio, kVarStudioMode, ki::data_word(KI_TYPE_ENUM, 0));
  set_var(studio, kVarStudioFlags, ki::data_bits(kFlagSet | kStudioFixed));
  return studio;
}

_KtEntity *light(const char *name, const char *kind, double intensity) {
  _KtShader *s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, kind);
  // Null here reaches add as a null child, so the scene is built without this light instead of
  // failing.
  if (!s) return nullptr;
  arg_float(s, "intensity", intensity);
  return ks_sn_light_create(text(name), s);
}

// A distant light with soft shadows, from the point given towards the origin.
_KtEntity *distant(double intensity, double x, double y, double z, double by) {
  _KtShader *s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "distant");
  if (!s) return nullptr;
  arg_float(s, "intensity", intensity);
  arg_point(s, "location", x, y, z, by);
  arg_point(s, "to", 0, 0, 0);
  arg_bool(s, "shadows", true);
  arg_int(s, "shadow resolution", 256);
  arg_int(s, "shadow quality", 8);
  arg_float(s, "shadow softness", 2.0);
  return ks_sn_light_create(text("$Distant"), s);
}

// The lights go into the studio first and the finished studio then goes into the scene. Both
// callers choose intensities that sum to 1 (0.1 + 0.9 for materials, 0.4 + 0.6 for styles). The
// coordinates give the distant light's position and are divided by the last argument.
void ambient_and_distant(_KtEntity *scene, double ambient, double direct, double x, double y, double z, double by) {
  _KtEntity *studio = fixed_studio();
  if (!studio) return;
  add(light("$Ambient", "ambient", ambient), studio);
  add(distant(direct, x, y, z, by), studio);
  add(studio, scene);
}

// A scenery that holds parts of the scene the user never moves.
_KtEntity *fixed_scenery(const char *name) {
  _KtEntity *scenery = ks_sn_scenery_create(text(name), 0);
  set_var(scenery, kVarSceneryBits, ki::data_bits(kSceneryFixed));
  set_var(scenery, kVarSceneryA, ki::data_word(KI_TYPE_ENUM, 0));
  set_var(scenery, kVarSceneryB, ki::data_word(KI_TYPE_ENUM, 0));
  return scenery;
}

// A primitive entity of the primitive with the material (a copy of the thumbnails'
// default material when none is given); the primitive keeps a reference to the
// material, and the entity owns the primitive from here on.
_KtEntity *part(const char *name, KtPrim *prim, KtMaterial *material) {
  if (!material) material = KiMaterialCopy(ks_sn_thumb_default_material());
  if (prim && material) KiPrimitiveSetMaterial(prim, material);
  // This gives up the caller's hold on the material, and it runs before the check of the primitive
  // so that a material passed in is used up on every path. Callers must not destroy it or use it
  // afterwards.
  if (material) KiMaterialDestroy(material);
  if (!prim) return nullptr;
  _KtEntity *e = ks_sn_primitive_create(text(name), 2, prim);
  if (!e) {
    // Ownership passes to the entity only when one was made, so here the primitive still has to be
    // destroyed by hand.
    KiPrimitiveDestroy(prim);
    return nullptr;
  }
  set_var(e, kVarPrimFlags, ki::data_bits(kFlagSet | 0x2u));
  return e;
}

struct Corner {
  double x, y, z;
};

// Builds a closed box from eight corners and six four-sided faces; the 24 indices are read four at
// a time, and each must lie in 0 to 7. The corners are divided by the scale before they are handed
// over.
KtPrim *mesh(const Corner (&points)[8], const KtNat32 (&faces)[24], double by) {
  KtFloat positions[8][3];
  for (int i = 0; i < 8; ++i) {
    positions[i][0] = static_cast<KtFloat>(points[i].x / by);
    positions[i][1] = static_cast<KtFloat>(points[i].y / by);
    positions[i][2] = static_cast<KtFloat>(points[i].z / by);
  }
  const KtNat32 sides[6] = {4, 4, 4, 4, 4, 4};
  const KtNat32 codes[] = {KI_VERT_PROPERTY_WORLD};
  const _data values[] = {ki::data_ptr(positions)};
  return KiPrimitiveCreateMesh(6, nullptr, sides, faces, 1, codes, values);
}

KtPrim *quad(const Corner (&corners)[4], double by) {
  KtFloat positions[4][3];
  for (int i = 0; i < 4; ++i) {
    positions[i][0] = static_cast<KtFloat>(corners[i].x / by);
    positions[i][1] = static_cast<KtFloat>(corners[i].y / by);
    positions[i][2] = static_cast<KtFloat>(corners[i].z / by);
  }
  const KtNat32 codes[] = {KI_VERT_PROPERTY_WORLD};
  const _data values[] = {ki::data_ptr(positions)};
  return KiPrimitiveCreatePolygon(4, 1, codes, values);
}

KtPoint scaled(double x, double y, double z, double by) {
  return {static_cast<KtFloat>(x / by), static_cast<KtFloat>(y / by), static_cast<KtFloat>(z / by)};
}

// A session view of the record's kind: the icons' auxiliary flag, the sample
// geometry of the kind (which brings the record's scene in), and the method given.
// The record holds the view from the start, so that the geometry finds it.
KtStatus make_view(SceneRecord &r, const char *name, KtView view, KtNat32 sample, KtNat32 execute) {
  _KtEntity *e = ks_sn_thumbnail_view_create(text(name), view);
  if (!e) return kSnNoMemory;
  // This must come before the geometry action. That action can ask for the same kind's scene on
  // this thread, and scene_of then returns at its check of the view; with the field still null it
  // would start a second build inside the first.
  r.view = e;
  set_var(e, kVarAuxFlags, ki::data_bits(kFlagSet | 0x1u));
  KtEntityWord geometry[] = {kSetOwn, sample, 0};
  KtStatus s = ks_sn_entity_action(e, kActionSetGeometry, geometry);
  _data method = ki::data_word(KI_TYPE_ENUM, execute);
  if (!KI_FAILED(s)) s = ks_sn_entity_set_variable(e, kVarStandardMethod, &method);
  if (KI_FAILED(s)) {
    ks_sn_entity_destroy(e, kForced);
    // Clearing the field makes the next demand try again. The builders find their recorded scene
    // and go straight to the view.
    r.view = nullptr;
  }
  return s;
}

/* ---- the three scenes -------------------------------------------------------------------------------------- */

// A white background; with the layered background of the table, white over a soft
// grey gradient. The white is the table's "plain" background, by name.
void material_background(_KtEntity *scene) {
  // The plain shader is made first because it serves both outcomes: front layer of the layered
  // background, or the whole background when the layered one cannot be made. Without it the scene
  // gets no background, and the build goes on.
  _KtShader *primary = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
  if (!primary) return;
  arg_colour(primary, "colour", 1, 1, 1);
  _KtEntity *front = ks_sn_background_create(text("primary shader"), primary);
  auto *layered =
      static_cast<_KtShader *>(ks_sn_shade_create_shader(KI_SHADER_CLASS_BACKGROUND, kLayeredBackgroundIndex));
  if (!layered) {
    add(front, scene);
    return;
  }
  _KtEntity *both = ks_sn_background_create(text("$Background"), layered);
  if (!both) {
    add(front, scene);
    return;
  }
  add(front, both);
  // The gradient is optional: if its shader cannot be made, the layered background goes into the
  // scene with the white front alone.
  if (_KtShader *graduated = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "graduated")) {
    arg_colour(graduated, "top colour", 0.7f, 0.7f, 0.7f);
    arg_colour(graduated, "bottom colour", 1.2f, 1.2f, 1.2f);
    add(ks_sn_background_create(text("secondary shader"), graduated), both);
  }
  add(both, scene);
}

KtStatus material_view(SceneRecord &r, double s) {
  // Eye and target are divided by the same number, so the viewing direction and the framing of the
  // equally scaled sample stay the same in every unit. The 41.5548 below is passed unscaled.
  const KtPoint eye = scaled(3, -5.4687, 1.4, s), at = scaled(-0.919165, -0.623629, -0.7, s);
  return make_view(r, "$General material", ks_sn_thumbnail_pinhole(eye, at, {0, 0, 1}, 2, 41.5548), kSampleMaterial,
                   kMaterialExecute);
}

KtStatus build_material(SceneRecord &r) {
  const double s = divisor();
  // The scene survived an earlier attempt whose view failed; building it again would put a second
  // one into the directory.
  if (r.scene) return material_view(r, s);
  _KtEntity *scene = ks_sn_scene_create(text("$Material scene"), nullptr);
  if (!scene) return kSnNoMemory;
  material_background(scene);
  ambient_and_distant(scene, 0.1, 0.9, 3, -2, 5, s);
  KtStatus st = add(scene, r.directory);
  if (KI_FAILED(st)) return st;
  // The scene is recorded before the view is made, because the view's sample geometry asks for it
  // through ks_sn_thumbnail_query, which answers kSnBad while this field is null. The other two
  // builders keep the same order.
  r.scene = scene;
  return material_view(r, s);
}

// The view's bounds follow its geometry: a session view's bounds variable cannot be
// written.
KtStatus studio_view(SceneRecord &r, double s) {
  return make_view(r, "$Studio icon view",
                   ks_sn_thumbnail_pinhole(scaled(1.73205, -0.1, -0.15, s), scaled(0, 0, -0.35, s), {0, 0, 1}, 2, 27.4),
                   kSampleStudio, kStudioExecute);
}

KtStatus build_studio(SceneRecord &r) {
  const double s = divisor();
  if (r.scene) return studio_view(r, s);
  _KtEntity *scene = ks_sn_scene_create(text("$Studio scene"), nullptr);
  if (!scene) return kSnNoMemory;
  if (_KtEntity *scenery = fixed_scenery("$Studio icon scenery")) {
    // Each group of four indices is one face. The first, 0 1 2 3, is the floor at z = -0.5; it
    // runs counter-clockwise seen from above, so by the right-hand rule its normal points up, into
    // the box. The other five are wound the same way, with normals facing inwards like the walls
    // of a room. Reversing a group would turn its wall outwards.
    constexpr KtNat32 faces[24] = {0, 1, 2, 3, 7, 6, 5, 4, 4, 5, 1, 0, 5, 6, 2, 1, 6, 7, 3, 2, 7, 4, 0, 3};
    const Corner points[8] = {{0.8, -0.5, -0.5}, {0.8, 0.5, -0.5}, {-0.5, 0.5, -0.5}, {-0.5, -0.5, -0.5},
                              {0.8, -0.5, 0.5},  {0.8, 0.5, 0.5},  {-0.5, 0.5, 0.5},  {-0.5, -0.5, 0.5}};
    // The null material makes part use a copy of the thumbnails' default material.
    add(part("$Studio icon scenery box", mesh(points, faces, s), nullptr), scenery);
    add(scenery, scene);
  }
  KtStatus st = add(scene, r.directory);
  if (KI_FAILED(st)) return st;
  r.scene = scene;
  return studio_view(r, s);
}

KtStatus style_view(SceneRecord &r, double s) {
  return make_view(r, "$Render Style icon view",
                   ks_sn_thumbnail_pinhole(scaled(0.662, 1.413, 0.8, s), scaled(-0.039, 0.073, -0.103, s), {0, 0, 1}, 2,
                                           60),
                   kSampleStyle, kStyleExecute);
}

KtStatus build_style(SceneRecord &r) {
  const double s = divisor();
  if (r.scene) return style_view(r, s);
  _KtEntity *scene = ks_sn_scene_create(text("$Render Style scene"), nullptr);
  if (!scene) return kSnNoMemory;
  if (_KtEntity *scenery = fixed_scenery("$Render Style icon scenery")) {
    // A ground of 200 by 200 units at z = -0.5, wound counter-clockwise from above so that its
    // normal points up towards the eye at z = 0.8.
    KtPrim *base = quad({{100, -100, -0.5}, {100, 100, -0.5}, {-100, 100, -0.5}, {-100, -100, -0.5}}, s);
    // The ground may receive shadows but is kept from casting them. quad can return null, hence
    // the check; part accepts null and still releases the matte material.
    if (base) KiPrimitiveSetShadowCast(base, 0);
    add(part("$Render Style icon scenery base", base, ks_sn_thumbnail_matte({1, 1, 1}, 1.2, 1.2)), scenery);
    add(scenery, scene);
  }
  if (_KtShader *plain = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain")) {
    arg_colour(plain, "colour", 1, 1, 1);
    add(ks_sn_background_create(text("$Render style background"), plain), scene);
  }
  ambient_and_distant(scene, 0.4, 0.6, 1.32, -0.39, 2.5, s);
  KtStatus st = add(scene, r.directory);
  if (KI_FAILED(st)) return st;
  r.scene = scene;
  return style_view(r, s);
}

struct Kind {
  KtNat32 kind;
  const char *directory;
  SceneRecord *record;
  KtStatus (*build)(SceneRecord &);
};

// The table ties each kind to its directory name, record and builder, so a new kind needs an entry
// here and a record that ks_sn_thumbnail_scenes_release resets. The pointer returned refers to
// static storage; an unknown kind gives null.
const Kind *kind_of(KtNat32 kind) {
  static const Kind kinds[] = {{kSnThumbMaterial, "$General Material", &g_scenes.material, build_material},
                               {kSnThumbStudio, "$Light Studio", &g_scenes.studio, build_studio},
                               {kSnThumbStyle, "$Render Style", &g_scenes.style, build_style}};
  for (const Kind &k : kinds)
    if (k.kind == kind) return &k;
  return nullptr;
}

_KtEntity *sub_directory(const char *name) {
  _KtEntity *top = ks_sn_thumb_directory();
  if (!top) return nullptr;
  _KtEntity *d = ks_sn_directory_create(text(name), KI_MASK_ALL_ENTITIES);
  // A directory that cannot be created and one that cannot be added both end as null, and add has
  // already destroyed the latter.
  return KI_FAILED(add(d, top)) ? nullptr : d;
}

// The record of the kind with its scene and session view, made on first demand. A
// scene that was made but whose view failed stays, and the view is tried again.
KtStatus scene_of(KtNat32 kind, SceneRecord **out) {
  const Kind *k = kind_of(kind);
  if (!k) return kSnBad;
  SceneRecord &r = *k->record;
  *out = &r;
  // Besides the finished case, this serves the nested call made while the view is being set up:
  // make_view has recorded the view by then, so the builder is not entered twice.
  if (r.view) return 0;
  if (!r.directory) {
    // The top directory is made by ks_sn_thumb_update, which has to run before sub_directory,
    // since that returns null without a top.
    if (!ks_sn_thumb_directory()) {
      const KtStatus made = ks_sn_thumb_update();
      if (KI_FAILED(made)) return made;
    }
    r.directory = sub_directory(k->directory);
    if (!r.directory) return kSnNoMemory;
  }
  // The flag spans the whole build, so a query that arrives from inside it gets the scene without
  // a view configuration.
  r.building = true;
  const KtStatus s = k->build(r);
  r.building = false;
  return s;
}

/* ---- the flat scene of wrapped images ------------------------------------------------------------------------ */

// A material's component of the slot (0 colour ... 4 texture space), or null.
_KtEntity *component(_KtEntity *material, KtNat32 slot) {
  _data d = ki::data_none();
  // The component variables are numbered consecutively from the colour: slot 0 reads 0x300004 and
  // slot 4, the texture space, reads 0x300008.
  if (KI_FAILED(ks_sn_entity_get_variable(material, kVarMaterialColour + slot, &d))) return nullptr;
  return static_cast<_KtEntity *>(d.value.ptr);
}

// The material's colour component when its shader-table index is the wrapped
// image's, else null.
_KtEntity *wrapped_colour(_KtEntity *material) {
  _KtEntity *colour = component(material, 0);
  _data index = ki::data_none();
  if (!colour || KI_FAILED(ks_sn_entity_get_variable(colour, kVarShaderIndex, &index))) return nullptr;
  return index.value.nat32 == kWrappedImageIndex ? colour : nullptr;
}

KtStatus build_flat(FlatRecord &r) {
  const double s = divisor();
  if (!r.directory) r.directory = sub_directory("$Wrapped image material");
  if (!r.directory) return kSnNoMemory;
  // The plane is recorded once it is in the directory and is reused if only the view failed last
  // time. r.view is set at the very end, so flat_icon calls this function again until everything
  // has worked.
  if (!r.plane) {
    KtMaterial *m = KiMaterialCreate();
    if (!m) return kSnNoMemory;
    KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain");
    KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "constant");
    KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_TRANSPARENCY, "none");
    KtPrim *square = quad({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, s);
    if (square)
      if (_KtShader *space = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "arbitrary plane")) {
        KiPrimitiveSetTextureSpace(square, space);
        KiShaderDestroy(space);
      }
    // The copy has to be taken before the call to part, which releases m. One material ends up on
    // the primitive, the other in an entity that can hold the icon's references.
    _KtEntity *held = ks_sn_material_create(text("$Wrapped-image material"), KiMaterialCopy(m));
    _KtEntity *plane = part("$Wrapped-image plane", square, m);
    if (!plane) {
      // The material entity has no parent yet at this point, so nothing else would destroy it.
      if (held) ks_sn_entity_destroy(held, kForced);
      return kSnNoMemory;
    }
    add(held, plane);
    KtStatus st = add(plane, r.directory);
    if (KI_FAILED(st)) return st;
    r.plane = plane;
    r.plane_material = held && held->parent == plane ? held : nullptr;
  }
  // The eye looks straight down at the centre of the unit square from one unit above. The view's
  // last argument, 1.0 / s, equals the side of the scaled square: with s = 0.001 both are 1000.
  // They must change together or the square no longer matches the frame.
  const KtPoint eye = scaled(0.5, 0.5, 1, s), at = scaled(0.5, 0.5, 0, s);
  _KtEntity *e =
      ks_sn_thumbnail_view_create(text("$Wrapped-image view"), ks_sn_thumbnail_pinhole(eye, at, {0, 1, 0}, 1, 1.0 / s));
  if (!e) return kSnNoMemory;
  constexpr KtNat32 kFlat = KI_SESSION_VIEW_NO_DEFAULT_LIGHTS | KI_SESSION_VIEW_DISABLE_SCENE;
  set_var(e, kVarViewFlags, ki::data_bits(kFlagSet | kFlat));
  set_var(e, kVarAuxFlags, ki::data_bits(kFlagSet | 0x1u));
  // The view is given the plane entity itself as geometry, unlike make_view, which names a sample
  // that brings a scene along.
  KtEntityWord geometry[] = {kSetOwn, kIdPrimitiveEntity, reinterpret_cast<KtEntityWord>(r.plane)};
  KtStatus st = ks_sn_entity_action(e, kActionSetGeometry, geometry);
  _data method = ki::data_word(KI_TYPE_ENUM, kFlatExecute);
  if (!KI_FAILED(st)) st = ks_sn_entity_set_variable(e, kVarStandardMethod, &method);
  if (KI_FAILED(st)) {
    ks_sn_entity_destroy(e, kForced);
    return st;
  }
  r.view = e;
  return 0;
}

void drop(_KtEntity **e) {
  // The entity may have been destroyed elsewhere since it was recorded, so the handle is tested
  // first. The pointer is cleared in either case, which makes a repeated call harmless.
  if (*e && sn_handle_is_live(*e)) ks_sn_entity_destroy(*e, kForced);
  *e = nullptr;
}

// The colour child (and, unless the session manager says otherwise, the material's
// texture space) shown on the plane through references.
KtStatus flat_icon(_KtEntity *material, _KtEntity *colour, void **slot) {
  FlatRecord &r = g_scenes.flat;
  if (!r.view) {
    const KtStatus s = build_flat(r);
    if (KI_FAILED(s)) return s;
  }
  if (!r.plane_material) return kSnNoMemory;
  // The last icon's colour is taken out before the new one goes in, so that the plane's material
  // does not hold the colours of two materials.
  drop(&r.material_ref);
  _KtEntity *ref = ks_sn_reference_create(text("$Material ref"), nullptr, colour);
  KtStatus s = add(ref, r.plane_material);
  // kSnUnread here means that the reference itself could not be made, which is reported as lack of
  // memory.
  if (KI_FAILED(s)) return s == kSnUnread ? kSnNoMemory : s;
  r.material_ref = ref;
  KtSnModule *m = ks_sn_module();
  if (!(m && (m->manager_flags & 0x8u)))
    if (_KtEntity *space = component(material, kSpaceSlot)) {
      _KtEntity *space_ref = ks_sn_reference_create(text("$Material tex-sp ref"), nullptr, space);
      // A texture space that cannot be attached is not an error; the icon is then rendered without
      // it.
      if (!KI_FAILED(add(space_ref, r.plane_material))) r.space_ref = space_ref;
    }
  // The plane's state is updated after both references are in place and before the render that
  // depends on them.
  ks_sn_entity_update_state(r.plane, 0, nullptr);
  s = ks_sn_thumbnail_render(r.view, slot);
  // Dropped even when the render failed, so that a following material with no texture space of its
  // own does not pick up this one's.
  drop(&r.space_ref);
  return s;
}

}  // namespace

// Returns a view that the caller owns, or null. The callers here pass it straight to
// ks_sn_thumbnail_view_create, which returns null for a null view and destroys the view if its
// entity cannot be made, so they have nothing to free.
KtView ks_sn_thumbnail_pinhole(const KtPoint &from, const KtPoint &to, const KtVector &up, KtEnum kind,
                                double dimension) {
  KtView view = KiViewCreate();
  if (view && KI_FAILED(KiViewSetPinhole(view, &from, &to, &up, kind, dimension))) {
    KiViewDestroy(view);
    return nullptr;
  }
  return view;
}

KtStatus ks_sn_thumbnail_query(KtNat32 kind, _KtEntity **scene, _KtEntity **view_config) {
  // Both results are cleared before the first check, so a failed call leaves nulls and no stale
  // handles. The scene is required, the configuration optional.
  if (scene) *scene = nullptr;
  if (view_config) *view_config = nullptr;
  if (!scene) return kSnBad;
  std::lock_guard<std::recursive_mutex> hold(g_scenes.lock);
  SceneRecord *r = nullptr;
  KtStatus s = scene_of(kind, &r);
  if (KI_FAILED(s)) return s;
  // A missing view is acceptable only during the build, when the scene is already usable.
  if (!r->scene || (!r->view && !r->building)) return kSnBad;
  // The view being made takes the scene and keeps its own configuration.
  _KtEntity *config = nullptr;
  if (view_config && !r->building) {
    _data d = ki::data_none();
    if (KI_FAILED(ks_sn_entity_get_variable(r->view, kVarViewConfig | KI_ENTITY_VAR_OWNER_ACCESS, &d)) || !d.value.ptr)
      return kSnBad;
    // A reference copy goes to the caller, so the entity held by the icon view stays where it is.
    config = ks_sn_entity_copy(static_cast<_KtEntity *>(d.value.ptr), nullptr, kCopyReference);
    if (!config) return kSnNoMemory;
  }
  *scene = ks_sn_entity_copy(r->scene, nullptr, kCopyReference);
  if (!*scene) {
    // The call hands over both results or neither: the configuration was copied first, so it is
    // undone when the scene's copy fails.
    if (config) ks_sn_entity_destroy(config, kForced);
    return kSnNoMemory;
  }
  if (view_config) *view_config = config;
  return 0;
}

KtStatus ks_sn_thumbnail_create(_KtEntity *entity, KtNat32 flags, void **slot) {
  if (!entity || !slot) return kSnBad;
  // The lock is held through the render. The views are shared by all icons of a kind, so another
  // thread could otherwise swap the material or studio between assignment and drawing.
  std::lock_guard<std::recursive_mutex> hold(g_scenes.lock);
  SceneRecord *r = nullptr;
  KtStatus s = 0;
  switch (ks_sn_entity_get_type(entity, nullptr)) {
    case KI_ENTITY_TYPE_MATERIAL: {
      // Bit 0 of the flags allows the flat scene, which is taken when the colour is a wrapped
      // image. A failure there is returned as it is, with no second attempt in the sample scene.
      if (flags & 0x1u)
        if (_KtEntity *colour = wrapped_colour(entity)) return flat_icon(entity, colour, slot);
      s = scene_of(kSnThumbMaterial, &r);
      if (KI_FAILED(s)) return s;
      KtEntityWord assign[] = {KI_ENTITY_TYPE_MATERIAL, reinterpret_cast<KtEntityWord>(entity), kSetOwn};
      s = ks_sn_entity_action(r->view, kActionAssign, assign);
      return KI_FAILED(s) ? s : ks_sn_thumbnail_render(r->view, slot);
    }
    case KI_ENTITY_TYPE_LIGHT_STUDIO:
      s = scene_of(kSnThumbStudio, &r);
      // The studio icon needs the scene as well as the view, because the studio's copy is placed
      // in the scene itself.
      return KI_FAILED(s) ? s : ks_sn_thumbnail_studio_icon(r->view, r->scene, entity, slot);
    case KI_ENTITY_TYPE_RENDER_STYLE:
      s = scene_of(kSnThumbStyle, &r);
      return KI_FAILED(s) ? s : ks_sn_thumbnail_style_icon(r->view, entity, slot);
    default: return kSnBad;
  }
}

// Reports the view without building it: null for an unknown kind and for one whose icon scene has
// not been made yet.
_KtEntity *ks_sn_thumbnail_view(KtNat32 kind) {
  std::lock_guard<std::recursive_mutex> hold(g_scenes.lock);
  const Kind *k = kind_of(kind);
  return k ? k->record->view : nullptr;
}

KtStatus ks_sn_thumbnail_scenes_release(void) {
  std::lock_guard<std::recursive_mutex> hold(g_scenes.lock);
  KtStatus s = 0;
  // This comes first because the shown studio copy is destroyed only if its scene is still alive
  // and still its parent. It takes the studio icons' own lock inside this one, the same order as
  // in ks_sn_thumbnail_create.
  ks_sn_thumbnail_studio_release();
  for (SceneRecord *r : {&g_scenes.material, &g_scenes.studio, &g_scenes.style}) {
    // Only the views are destroyed here, if still alive; the scenes and directories are forgotten
    // by the reset below. Statuses are combined with OR, so one failure does not stop the
    // remaining releases. With the records empty, a later demand builds from the start.
    if (r->view && sn_handle_is_live(r->view)) s |= ks_sn_entity_destroy(r->view, kForced);
    *r = SceneRecord{};
  }
  FlatRecord &f = g_scenes.flat;
  if (f.view && sn_handle_is_live(f.view)) s |= ks_sn_entity_destroy(f.view, kForced);
  f = FlatRecord{};
  return s;
}
