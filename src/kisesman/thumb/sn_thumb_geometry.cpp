// The thumbnails' sample geometry. Lengths are divided by the session manager's
// length scale unless it is 1 (within 1e-5), so that the icon scenes keep their size
// in the world whatever unit the model uses.

#include <cmath>
#include <mutex>

#include "geom/sn_geom.h"
#include "ki_geom_expand.h"
#include "kipoly.h"
#include "kixform.h"
#include "sn_internal.h"
#include "sn_session_record.h"
#include "thumb/sn_thumb.h"

namespace {

constexpr double kScaleTolerance = 1e-5;

struct Geometry {
  std::mutex lock;
  _pref *material = nullptr, *light_studio = nullptr, *render_style = nullptr;
};
Geometry g_geometry;

// The divisor of every sample length.
double scale() {
  const double s = ks_sn_session_length_scale();
  return (s > 0 && std::fabs(s - 1.0) >= kScaleTolerance) ? s : 1.0;
}

struct Point {
  KtFloat c[3];
};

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
  const KtNat32 sides[6] = {4, 4, 4, 4, 4, 4};
  const KtNat32 codes[] = {KI_VERT_PROPERTY_WORLD};
  const _data values[] = {ki::data_ptr(positions)};
  return KiPrimitiveCreateMesh(6, nullptr, sides, faces, 1, codes, values);
}

KtPrim *translated(KtPrim *p, double x, double y, double z) {
  if (!p) return nullptr;
  KtTransform t = KiTransformCreate();
  const KtDoubleVector offset = {x, y, z};
  if (!t || KiTransformTranslate(t, &offset) != 0 || KiPrimitiveSetTransform(p, t) != 0) {
    if (t) KiTransformDestroy(t);
    KiPrimitiveDestroy(p);
    return nullptr;
  }
  KiTransformDestroy(t);
  return p;
}

// The material icon: the outer sphere, the inner (reversed) sphere, then the room.
_pref *material_geometry() {
  const double s = scale();
  KtPrim *outer = translated(ks_sn_geometry_create(kSnGeomSphere, 0, 1.7 / s, 0, 0, 0, nullptr), -0.6 / s,
                             -0.2 / s, -0.2 / s);
  KtPrim *inner = translated(ks_sn_geometry_create(kSnGeomSphere, kSnGeomReversed, 1.3 / s, 0, 0, 0, nullptr),
                             -0.6 / s, -0.2 / s, -0.2 / s);
  if (outer) {
    KiPrimitiveSetShadowCast(outer, 1);
    KiPrimitiveSetSidedness(outer, 1);
  }
  if (inner) {
    KiPrimitiveSetShadowCast(inner, 0);
    KiPrimitiveSetShadowReceive(inner, 0);
    KiPrimitiveSetSidedness(inner, 1);
  }
  KtPrim *shadowed = quad({{-3, -2.5f, -2.4f}, {2.5f, -2.5f, -2.4f}, {2.5f, 2.7f, -2.4f}, {-3, 2.7f, -2.4f}}, s);
  KtPrim *back = quad({{-2.4f, -2, -2}, {-2.4f, 4, -2}, {-2.4f, 4, 1.2f}, {-2.4f, -2, 1.2f}}, s);
  KtPrim *floor = quad({{-2.4f, -2, -2}, {0, -2, -2}, {0, 4, -2}, {-2.4f, 4, -2}}, s);
  KtPrim *left = quad({{-2.4f, -2, 1.2f}, {0, -2, 1.2f}, {0, -2, -4}, {-2.4f, -2, -4}}, s);
  if (shadowed) KiPrimitiveSetShadowCast(shadowed, 0);
  if (left) KiPrimitiveSetShadowCast(left, 0);
  return ks_sn_geometry_list({outer, inner, shadowed, back, floor, left});
}

_pref *light_studio_geometry() {
  const double s = scale();
  constexpr KtNat32 faces[24] = {3, 2, 1, 0, 4, 5, 6, 7, 0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6, 3, 0, 4, 7};
  const Point points[8] = {{-0.2764f, 0.0996f, -0.5f},    {-0.0735f, -0.0127f, -0.5f}, {0.0615f, 0.2311f, -0.5f},
                           {-0.1414f, 0.3434f, -0.5f},    {-0.2764f, 0.0996f, -0.2619f}, {-0.0735f, -0.0127f, -0.2619f},
                           {0.0615f, 0.2311f, -0.2619f}, {-0.1414f, 0.3434f, -0.2619f}};
  KtPrim *box = box_mesh(points, faces, s);
  KtPrim *sphere = translated(ks_sn_geometry_create(kSnGeomSphere, 0, 0.178 / s, 0, 0, 0, nullptr), 0.159 / s,
                              -0.144 / s, -0.315 / s);
  return ks_sn_geometry_list({box, sphere});
}

_pref *render_style_geometry() {
  const double s = scale();
  constexpr KtNat32 faces[24] = {3, 2, 1, 0, 4, 5, 6, 7, 0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6, 3, 0, 4, 7};
  const Point points[8] = {{0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f}, {-0.5f, -0.5f, -0.5f},
                           {0.5f, -0.5f, 0.5f},  {0.5f, 0.5f, 0.5f},  {-0.5f, 0.5f, 0.5f},  {-0.5f, -0.5f, 0.5f}};
  // One quad per face, each a primitive of its own.
  KtPrim *quads[6];
  for (int f = 0; f < 6; ++f) {
    Point corners[4];
    for (int i = 0; i < 4; ++i) corners[i] = points[faces[f * 4 + i]];
    quads[f] = quad(corners, s);
  }
  return ks_sn_geometry_list({quads[0], quads[1], quads[2], quads[3], quads[4], quads[5]});
}

}  // namespace

KtStatus ks_sn_thumbnail_get_geometry(KtNat32 entity_class, _pref **list) {
  if (!list) return kSnBad;
  std::lock_guard<std::mutex> hold(g_geometry.lock);
  _pref **slot = nullptr;
  _pref *(*make)() = nullptr;
  switch (entity_class) {
    case KI_ENTITY_TYPE_MATERIAL: slot = &g_geometry.material, make = material_geometry; break;
    case KI_ENTITY_TYPE_LIGHT_STUDIO: slot = &g_geometry.light_studio, make = light_studio_geometry; break;
    case KI_ENTITY_TYPE_RENDER_STYLE: slot = &g_geometry.render_style, make = render_style_geometry; break;
    default: return kSnBad;
  }
  if (!*slot) *slot = make();
  *list = *slot;
  return *slot ? 0 : kSnNoMemory;
}

KtStatus ks_sn_thumbnail_geometry_release(void) {
  std::lock_guard<std::mutex> hold(g_geometry.lock);
  KtStatus s = 0;
  for (_pref **slot : {&g_geometry.material, &g_geometry.light_studio, &g_geometry.render_style}) {
    if (*slot) s |= KiPrimitiveReferenceDestroy(*slot, 1);
    *slot = nullptr;
  }
  return s;
}

KtStatus ks_sn_thumbnail_query(KtNat32, _KtEntity **scene, _KtEntity **view_config) {
  if (scene) *scene = nullptr;
  if (view_config) *view_config = nullptr;
  return kSnBad;
}
