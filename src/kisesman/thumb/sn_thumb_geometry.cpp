// The thumbnails' sample geometry. Lengths are divided by the session manager's
// length scale unless it is 1 (within 1e-5), so that the icon scenes keep their size
// in the world whatever unit the model uses.

#include <cmath>
#include <mutex>

#include "geom/sn_geom.h"
#include "ki_geom_expand.h"
#include "ki_material.h"
#include "kipoly.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kixform.h"
#include "sn_internal.h"
#include "sn_session_record.h"
#include "thumb/sn_thumb.h"

namespace {

// A length scale this close to 1 counts as exactly 1, so 1.000005 leaves the sample lengths
// undivided.
constexpr double kScaleTolerance = 1e-5;

// The three lists are built on demand and a null pointer means not built yet. The lock covers both
// the building and the release.
struct Geometry {
  std::mutex lock;
  _pref *material = nullptr, *light_studio = nullptr, *render_style = nullptr;
};
Geometry g_geometry;

// The divisor of every sample length.
double scale() {
  // Zero, negative and NaN scales all fail the first comparison and give 1, so the divisions in
  // the builders never meet a zero divisor. A scale of 1000 turns the outer sphere's 1.7 into
  // 0.0017.
  const double s = ks_sn_session_length_scale();
  return (s > 0 && std::fabs(s - 1.0) >= kScaleTolerance) ? s : 1.0;
}

struct Point {
  KtFloat c[3];
};

// Divides in double precision and narrows to float afterwards. The corners go round the outline in
// order, as the polygon takes them in sequence.
KtPrim *quad(const Point (&corners)[4], double s) {
  KtFloat positions[4][3];
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) positions[i][k] = static_cast<KtFloat>(corners[i].c[k] / s);
  const KtNat32 codes[] = {KI_VERT_PROPERTY_WORLD};
  const _data values[] = {ki::data_ptr(positions)};
  return KiPrimitiveCreatePolygon(4, 1, codes, values);
}

// Six quads over eight points (indices per face).
KtPrim *box_mesh(const Point (&points)[8], const KtNat32 (&faces)[24], double s) {
  KtFloat positions[8][3];
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 3; ++k) positions[i][k] = static_cast<KtFloat>(points[i].c[k] / s);
  // Six faces of four corners use up exactly the 24 indices in faces; changing one of these
  // numbers means changing the others.
  const KtNat32 sides[6] = {4, 4, 4, 4, 4, 4};
  const KtNat32 codes[] = {KI_VERT_PROPERTY_WORLD};
  const _data values[] = {ki::data_ptr(positions)};
  return KiPrimitiveCreateMesh(6, nullptr, sides, faces, 1, codes, values);
}

// Takes over the primitive: on failure it is destroyed and null comes back, so the caller must go
// on with the returned pointer only. A null primitive passes straight through, which lets a
// creation call be nested as the argument.
KtPrim *translated(KtPrim *p, double x, double y, double z) {
  if (!p) return nullptr;
  KtTransform t = KiTransformCreate();
  const KtDoubleVector offset = {x, y, z};
  // The tests run left to right and stop at the first failure, so a transform that could not be
  // made is never used. It is released on both ways out.
  if (!t || KiTransformTranslate(t, &offset) != 0 || KiPrimitiveSetTransform(p, t) != 0) {
    if (t) KiTransformDestroy(t);
    KiPrimitiveDestroy(p);
    return nullptr;
  }
  KiTransformDestroy(t);
  return p;
}

/* ---- the parts' shading ---------------------------------------------------------------------------------- */

void arg(_KtShader *s, const char *name, _data d) {
  // A null shader is skipped and the status is not reported, so the builders can set arguments in
  // a row without checking each one.
  if (s) KiShaderSetArg(s, name, &d);
}
void arg_float(_KtShader *s, const char *name, double v) { arg(s, name, ki::data_float(static_cast<KtFloat>(v))); }
void arg_point(_KtShader *s, const char *name, double x, double y, double z) {
  // The type tag and the union member must be set as a pair; the point and vector helpers differ
  // in just these two.
  _data d = ki::data_none();
  d.type = KI_TYPE_POINT;
  d.value.point = {static_cast<KtFloat>(x), static_cast<KtFloat>(y), static_cast<KtFloat>(z)};
  arg(s, name, d);
}
void arg_vector(_KtShader *s, const char *name, double x, double y, double z) {
  _data d = ki::data_none();
  d.type = KI_TYPE_VECTOR;
  d.value.vector = {static_cast<KtFloat>(x), static_cast<KtFloat>(y), static_cast<KtFloat>(z)};
  arg(s, name, d);
}

// The primitive takes a reference to the material (or the texture space); ours goes.
void dress(KtPrim *p, KtMaterial *m) {
  // The material is destroyed even when the primitive is null. Callers can therefore pass a newly
  // made one directly, and nothing leaks when its quad or sphere could not be created.
  if (!m) return;
  if (p) KiPrimitiveSetMaterial(p, m);
  KiMaterialDestroy(m);
}
void dress(KtPrim *p, _KtShader *space) {
  if (!space) return;
  if (p) KiPrimitiveSetTextureSpace(p, space);
  KiShaderDestroy(space);
}

// A wall of checks: the pattern image wrapped over it.
KtMaterial *checks(const char *file, double ambient, double diffuse) {
  // Starts from a copy of the default material with its own factors, then swaps the colour shader
  // for the image. If the swap fails, the wall still gets the plain white matte material.
  KtMaterial *m = ks_sn_thumbnail_matte({1, 1, 1}, ambient, diffuse);
  if (!m) return nullptr;
  if (KI_FAILED(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "wrapped image"))) return m;
  _data name = ki::data_string(file);
  arg(KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR), "file name", name);
  return m;
}

// The plane the checks lie in, 1.6 units to a tile.
_KtShader *plane_space(double s, const Point &origin, const Point &normal, const Point &up) {
  _KtShader *t = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "arbitrary plane");
  if (!t) return nullptr;
  // Lengths and positions are divided by the scale, while the normal and up vectors are directions
  // and stay as they are. With a scale of 1000 the tile size becomes 0.0016.
  arg_float(t, "scale", 1.6 / s);
  arg_float(t, "aspect ratio", 1.0);
  arg_point(t, "origin", origin.c[0] / s, origin.c[1] / s, origin.c[2] / s);
  arg_vector(t, "normal vector", normal.c[0], normal.c[1], normal.c[2]);
  arg_vector(t, "up", up.c[0], up.c[1], up.c[2]);
  return t;
}

_KtShader *sphere_space(double s) {
  _KtShader *t = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "spherical");
  if (!t) return nullptr;
  arg_float(t, "latitude scale", s);
  arg_float(t, "longitude scale", s);
  arg_point(t, "origin", 1, 0, 0);
  arg_vector(t, "axis direction", 0, 0, 1);
  return t;
}

// The material icon: the outer sphere, the inner (reversed) sphere, then the room.
_pref *material_geometry() {
  // Both spheres are moved to the same centre, (-0.6, -0.2, -0.2) before scaling, so the smaller
  // reversed one sits inside the larger. Changing one offset without the other would take them
  // apart.
  const double s = scale();
  KtPrim *outer = translated(ks_sn_geometry_create(kSnGeomSphere, 0, 1.7 / s, 0, 0, 0, nullptr), -0.6 / s,
                             -0.2 / s, -0.2 / s);
  KtPrim *inner = translated(ks_sn_geometry_create(kSnGeomSphere, kSnGeomReversed, 1.3 / s, 0, 0, 0, nullptr),
                             -0.6 / s, -0.2 / s, -0.2 / s);
  // Creation or translation may have left a sphere null, so the settings are guarded; the dress
  // calls further down cope with null themselves.
  if (outer) {
    KiPrimitiveSetShadowCast(outer, 1);
    KiPrimitiveSetSidedness(outer, 1);
  }
  // The inner sphere neither casts nor receives shadows, which leaves the shadow of the pair to
  // the outer one.
  if (inner) {
    KiPrimitiveSetShadowCast(inner, 0);
    KiPrimitiveSetShadowReceive(inner, 0);
    KiPrimitiveSetSidedness(inner, 1);
  }
  // Lies at z = -2.4, below the floor at z = -2, and reaches beyond it: x runs from -3 to 2.5
  // against the floor's -2.4 to 0.
  KtPrim *shadowed = quad({{-3, -2.5f, -2.4f}, {2.5f, -2.5f, -2.4f}, {2.5f, 2.7f, -2.4f}, {-3, 2.7f, -2.4f}}, s);
  KtPrim *back = quad({{-2.4f, -2, -2}, {-2.4f, 4, -2}, {-2.4f, 4, 1.2f}, {-2.4f, -2, 1.2f}}, s);
  KtPrim *floor = quad({{-2.4f, -2, -2}, {0, -2, -2}, {0, 4, -2}, {-2.4f, 4, -2}}, s);
  KtPrim *left = quad({{-2.4f, -2, 1.2f}, {0, -2, 1.2f}, {0, -2, -4}, {-2.4f, -2, -4}}, s);
  if (shadowed) KiPrimitiveSetShadowCast(shadowed, 0);
  if (left) KiPrimitiveSetShadowCast(left, 0);
  // Each sphere needs a texture space of its own, because dress releases the one it is given. The
  // spheres get no material here.
  dress(outer, sphere_space(s));
  dress(inner, sphere_space(s));
  dress(shadowed, ks_sn_thumbnail_matte({1, 1, 1}, 1.2, 1.2));
  // Each checked wall gets its material and then a texture plane whose normal is the axis the quad
  // is constant in: x for the back, z for the floor, y for the left wall.
  dress(back, checks("textures/patterns/bluegreychecks.tif", 4.5, 1.0));
  dress(back, plane_space(s, {{-2, -2, -2}}, {{1, 0, 0}}, {{0, 0, 1}}));
  dress(floor, checks("textures/patterns/bluewhitechecks.tif", 2.5, 0.9));
  dress(floor, plane_space(s, {{-2.4f, -2, -2}}, {{0, 0, 1}}, {{1, 0, 0}}));
  dress(left, checks("textures/patterns/blackgreychecks.tif", 5.0, 0.9));
  dress(left, plane_space(s, {{-2, -2, -2}}, {{0, 1, 0}}, {{0, 0, 1}}));
  return ks_sn_geometry_list({outer, inner, shadowed, back, floor, left});
}

_pref *light_studio_geometry() {
  const double s = scale();
  // Points 0 to 3 are the bottom corners and 4 to 7 the ones above them. The bottom face is listed
  // backwards (3, 2, 1, 0) so that all six faces run anticlockwise seen from outside; the cube of
  // the render styles uses the same table.
  constexpr KtNat32 faces[24] = {3, 2, 1, 0, 4, 5, 6, 7, 0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6, 3, 0, 4, 7};
  const Point points[8] = {{-0.2764f, 0.0996f, -0.5f},    {-0.0735f, -0.0127f, -0.5f}, {0.0615f, 0.2311f, -0.5f},
                           {-0.1414f, 0.3434f, -0.5f},    {-0.2764f, 0.0996f, -0.2619f}, {-0.0735f, -0.0127f, -0.2619f},
                           {0.0615f, 0.2311f, -0.2619f}, {-0.1414f, 0.3434f, -0.2619f}};
  KtPrim *box = box_mesh(points, faces, s);
  KtPrim *sphere = translated(ks_sn_geometry_create(kSnGeomSphere, 0, 0.178 / s, 0, 0, 0, nullptr), 0.159 / s,
                              -0.144 / s, -0.315 / s);
  // Each part gets a copy because dress destroys what it is handed, and the default material is
  // shared and must survive.
  dress(box, KiMaterialCopy(ks_sn_thumb_default_material()));
  dress(sphere, KiMaterialCopy(ks_sn_thumb_default_material()));
  return ks_sn_geometry_list({box, sphere});
}

_pref *render_style_geometry() {
  const double s = scale();
  constexpr KtNat32 faces[24] = {3, 2, 1, 0, 4, 5, 6, 7, 0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6, 3, 0, 4, 7};
  const Point points[8] = {{0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f}, {-0.5f, -0.5f, -0.5f},
                           {0.5f, -0.5f, 0.5f},  {0.5f, 0.5f, 0.5f},  {-0.5f, 0.5f, 0.5f},  {-0.5f, -0.5f, 0.5f}};
  // One quad per face, each a primitive of its own.
  KtPrim *quads[6];
  // Face f takes four indices from f * 4 on: face 1 reads entries 4 to 7, which are points 4, 5, 6
  // and 7, the side at z = 0.5.
  for (int f = 0; f < 6; ++f) {
    Point corners[4];
    for (int i = 0; i < 4; ++i) corners[i] = points[faces[f * 4 + i]];
    quads[f] = quad(corners, s);
    dress(quads[f], ks_sn_thumbnail_matte({1, 0, 0}, 1.0, 1.0));
  }
  return ks_sn_geometry_list({quads[0], quads[1], quads[2], quads[3], quads[4], quads[5]});
}

}  // namespace

// Works on a copy, so colour and factors never reach the shared default. The reflectance shader
// belongs to the copy and is not released here.
KtMaterial *ks_sn_thumbnail_matte(const KtColour &colour, double ambient, double diffuse) {
  KtMaterial *m = KiMaterialCopy(ks_sn_thumb_default_material());
  if (!m) return nullptr;
  KiMaterialSetColour(m, &colour);
  _KtShader *reflectance = KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE);
  arg_float(reflectance, "ambient factor", ambient);
  arg_float(reflectance, "diffuse factor", diffuse);
  return m;
}

KtStatus ks_sn_thumbnail_get_geometry(KtNat32 entity_class, _pref **list) {
  if (!list) return kSnBad;
  // The lock is held while the geometry is built, and the builders reach
  // ks_sn_thumb_default_material, which takes the module's lock. The order is thus geometry first,
  // then module: code that holds the module's lock must not call this. The mutex is not recursive,
  // so a builder must not ask for another kind's geometry through this function either.
  std::lock_guard<std::mutex> hold(g_geometry.lock);
  _pref **slot = nullptr;
  _pref *(*make)() = nullptr;
  switch (entity_class) {
    case KI_ENTITY_TYPE_MATERIAL: slot = &g_geometry.material, make = material_geometry; break;
    case KI_ENTITY_TYPE_LIGHT_STUDIO: slot = &g_geometry.light_studio, make = light_studio_geometry; break;
    case KI_ENTITY_TYPE_RENDER_STYLE: slot = &g_geometry.render_style, make = render_style_geometry; break;
    default: return kSnBad;
  }
  // A failed build leaves the slot null and the next request tries again. The list is then null
  // along with the no-memory status, whereas an unknown class leaves the caller's pointer
  // untouched. The caller gets the kept list itself and must not destroy it.
  if (!*slot) *slot = make();
  *list = *slot;
  return *slot ? 0 : kSnNoMemory;
}

// Lists handed out earlier are dead after this, so whatever shows them has to be gone first.
// Cleared slots make a second call harmless, with status 0, and let a later request build the
// geometry anew, at the length scale then in force.
KtStatus ks_sn_thumbnail_geometry_release(void) {
  std::lock_guard<std::mutex> hold(g_geometry.lock);
  KtStatus s = 0;
  for (_pref **slot : {&g_geometry.material, &g_geometry.light_studio, &g_geometry.render_style}) {
    if (*slot) s |= KiPrimitiveReferenceDestroy(*slot, 1);
    *slot = nullptr;
  }
  return s;
}


