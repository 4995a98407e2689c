// View dependence: with the view-dependent setting on, a vertex counts as visible
// only when it lies inside the current view volume and nothing hides it from the eye,
// so that meshing spends elements only on what is seen.

#include <cmath>
#include <new>

#include "kimemman.h"
#include "kiraycor.h"
#include "rp_mesh.h"

namespace rp {
namespace {

constexpr KtStatus kNoPlane = KI_STATUS_ERROR | 0x2u;  // 0x40000002
constexpr double kRayBack = 0.001;                     // the shadow ray stops short of the vertex

void free_record(ViewRecord *&r) {
  if (r) KiDeallocate(r);
  r = nullptr;
}

}  // namespace

KtStatus plane_from_3points(const KtFloat a[3], const KtFloat b[3], const KtFloat c[3], KtFloat out[4]) {
  const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
  const double v[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
  const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (!(len > 1e-15)) return kNoPlane;
  double d = 0;
  for (int i = 0; i < 3; ++i) {
    out[i] = static_cast<KtFloat>(n[i] / len);
    d += n[i] / len * (double(a[i]) + b[i] + c[i]);
  }
  // The offset of the centroid along the unit normal.
  out[3] = static_cast<KtFloat>(-d * 0.33333334);
  return 0;
}

ViewRecord *ks_rp_view_create(KtView view) {
  if (KiViewEvaluate(view) != 0) return nullptr;
  auto *r = static_cast<ViewRecord *>(KiAllocate(sizeof(ViewRecord)));
  if (!r) return nullptr;
  new (r) ViewRecord{};
  // The corners of the unit screen cube, corner i at x = i & 1, y = i & 2, z = i & 4.
  KtPoint corner[8];
  for (int i = 0; i < 8; ++i) {
    const KtHPoint h{KtFloat(i & 1), KtFloat((i >> 1) & 1), KtFloat((i >> 2) & 1), 1.0f};
    if (KiViewProjectScreenToWorld(&h, &corner[i]) != 0) {
      free_record(r);
      return nullptr;
    }
  }
  // Three corners of each face: x = 0, x = 1, y = 0, y = 1, z = 0, z = 1.
  constexpr int kFaces[6][3] = {{0, 2, 6}, {1, 5, 7}, {0, 4, 5}, {2, 3, 7}, {0, 1, 3}, {4, 6, 7}};
  for (int f = 0; f < 6; ++f) {
    const KtPoint &a = corner[kFaces[f][0]], &b = corner[kFaces[f][1]], &c = corner[kFaces[f][2]];
    const KtFloat pa[3] = {a.x, a.y, a.z}, pb[3] = {b.x, b.y, b.z}, pc[3] = {c.x, c.y, c.z};
    if (plane_from_3points(pa, pb, pc, r->planes[f]) != 0) {
      free_record(r);
      return nullptr;
    }
  }
  _data eye = ki::data_none();
  if (KiViewParamGet(KI_VIEW_PARAM_FROM, &eye) != 0 || !eye.value.ptr) {
    free_record(r);
    return nullptr;
  }
  const auto *e = static_cast<const KtFloat *>(eye.value.ptr);
  for (int i = 0; i < 3; ++i) r->eye[i] = e[i];
  return r;
}

KtStatus ks_rp_view_dependence(State &) {
  Model &m = ks_ra_model();
  ViewRecord *r = ks_rp_view_create(KiViewGet());
  if (!r) return kNoPlane;
  free_record(m.view);
  m.view = r;
  return 0;
}

bool ks_ra_vert_visible(Entity *, KtVert *v) {
  Model &m = ks_ra_model();
  const KtFloat *p = vert_point(v);
  const KtPoint world{p[0], p[1], p[2]};
  KtHPoint h{};
  if (KiViewProjectWorldToScreen(&world, &h) != 0) return false;
  // Inside the view volume, its faces included.
  if (!(h.w >= 0 && h.x >= 0 && h.x <= h.w && h.y >= 0 && h.y <= h.w && h.z >= 0 && h.z <= h.w)) return false;
  if (!m.view) return true;
  const KtFloat *eye = m.view->eye;
  double d[3] = {double(p[0]) - eye[0], double(p[1]) - eye[1], double(p[2]) - eye[2]};
  const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (!(len > 0)) return true;  // the vertex is at the eye
  for (double &x : d) x /= len;
  // The distance along the axis the direction is largest on.
  const double ax = std::fabs(d[0]), ay = std::fabs(d[1]), az = std::fabs(d[2]);
  const int axis = (ax > ay && ax > az) ? 0 : (ay > az ? 1 : 2);
  const double distance = (double(p[axis]) - eye[axis]) / d[axis] - kRayBack;
  const KtPoint origin{eye[0], eye[1], eye[2]};
  const KtVector dir{KtFloat(d[0]), KtFloat(d[1]), KtFloat(d[2])};
  const KtFloat blocked = KsRayTraceShadow(&origin, &dir, kRayBack, distance, nullptr);
  ++m.visibility_rays;
  return !(blocked > 0);
}

KtNat32 ks_rp_entity_visibility(Entity *e, bool test) {
  const Layout &l = ks_ra_model().layout;
  if (!e || !e->mesh || l.verts < 0) return 0;
  bool any = false;
  KtVert *first = word<KtVert *>(e->mesh->properties, l.verts);
  for (KtVert *v = first; v;) {
    const bool seen = !test || ks_ra_vert_visible(e, v);
    // Bit 0 only: the word is the geometry's vertex flags.
    if (l.v_flags >= 0) {
      const KtNat32 flags = word<KtNat32>(v, l.v_flags);
      set_word<KtNat32>(v, l.v_flags, seen ? flags | 1u : flags & ~1u);
    }
    any |= seen;
    v = word<KtVert *>(v, l.v_next);
    if (v == first) break;
  }
  if (!test) any = true;
  if (!any) return 0;
  e->flags |= kEntityVisible;
  return 1;
}

KtStatus ks_rp_init_view(State &) {
  Model &m = ks_ra_model();
  if (m.view_started) return kBad;
  m.view_started = true;
  m.view = nullptr;
  return 0;
}

KtStatus ks_rp_term_view(State &) {
  Model &m = ks_ra_model();
  if (!m.view_started) return kBad;
  free_record(m.view);
  m.view_started = false;
  return 0;
}

KtStatus ks_rp_reset_view(State &, KtNat32 reset) {
  Model &m = ks_ra_model();
  if (!m.view_started) return kBad;
  if (reset != KI_PROCESS_RADIOS_RESET_SOLUTION) free_record(m.view);
  return 0;
}

}  // namespace rp
