// Patches, the shooters: making one per triangle of the first meshing stage,
// refreshing it when a meshing hook changed its triangle (which decides whether it
// may bounce), the triangle-box test against the module's bounds, and the cached
// reflectance colour.

#include <algorithm>
#include <cmath>

#include "ki_antialias.h"
#include "ki_material.h"
#include "kishaddb.h"
#include "rp_mesh.h"
#include "rp_solve.h"

namespace rp {
namespace {

constexpr KtNat32 kDiagColourFailed = 1272;
// The most of what it receives that a surface sends on: the material's colour times
// its diffuse factor. A white surface of factor 1 would keep every bounce's light, so
// that light caught between such surfaces is never absorbed and the solution never
// converges (the percentage done counts absorbed light); sampled form factors, which
// overestimate between close elements, would even make it grow.
constexpr KtFloat kMostSentOn = 0.95f;

const Layout &L() { return ks_ra_model().layout; }

// The separating-axis test of a triangle against a box centred at the origin with
// half sizes h: true when some axis separates them strictly.
bool separated(const double v[3][3], const double h[3], const double n[3]) {
  // The box's own axes.
  for (int k = 0; k < 3; ++k) {
    const double lo = std::min({v[0][k], v[1][k], v[2][k]}), hi = std::max({v[0][k], v[1][k], v[2][k]});
    if (lo > h[k] || hi < -h[k]) return true;
  }
  // The triangle's plane: the box corners furthest along and against the normal.
  double vmin[3], vmax[3];
  for (int k = 0; k < 3; ++k) {
    if (n[k] > 0) {
      vmin[k] = -h[k] - v[0][k];
      vmax[k] = h[k] - v[0][k];
    } else {
      vmin[k] = h[k] - v[0][k];
      vmax[k] = -h[k] - v[0][k];
    }
  }
  const double dmin = n[0] * vmin[0] + n[1] * vmin[1] + n[2] * vmin[2];
  const double dmax = n[0] * vmax[0] + n[1] * vmax[1] + n[2] * vmax[2];
  if ((dmin > 0 && dmax > 0) || (dmin < 0 && dmax < 0)) return true;
  // The nine cross products of the box axes with the triangle's edges.
  for (int i = 0; i < 3; ++i) {
    const double e[3] = {v[(i + 1) % 3][0] - v[i][0], v[(i + 1) % 3][1] - v[i][1], v[(i + 1) % 3][2] - v[i][2]};
    for (int k = 0; k < 3; ++k) {
      // axis = unit(k) x e
      double a[3] = {0, 0, 0};
      const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
      a[k1] = -e[k2];
      a[k2] = e[k1];
      const double p0 = a[0] * v[0][0] + a[1] * v[0][1] + a[2] * v[0][2];
      const double p1 = a[0] * v[1][0] + a[1] * v[1][1] + a[2] * v[1][2];
      const double p2 = a[0] * v[2][0] + a[1] * v[2][1] + a[2] * v[2][2];
      const double r = h[0] * std::fabs(a[0]) + h[1] * std::fabs(a[1]) + h[2] * std::fabs(a[2]);
      const double lo = std::min({p0, p1, p2}), hi = std::max({p0, p1, p2});
      if (lo > r || hi < -r) return true;
    }
  }
  return false;
}

}  // namespace

int rp_patch_outside_box(const KtFloat box[6], const Patch *p) {
  if (!(p->entity->flags & kEntityBoxTested)) return 0;
  double c[3], h[3], v[3][3], n[3];
  for (int k = 0; k < 3; ++k) {
    c[k] = (static_cast<double>(box[2 * k]) + box[2 * k + 1]) * 0.5;
    h[k] = (static_cast<double>(box[2 * k + 1]) - box[2 * k]) * 0.5;
  }
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) v[i][k] = vert_point(p->vertices[i])[k] - c[k];
  if (p->plane) {
    for (int k = 0; k < 3; ++k) n[k] = p->plane[k];
  } else {
    const double a[3] = {v[1][0] - v[0][0], v[1][1] - v[0][1], v[1][2] - v[0][2]};
    const double b[3] = {v[2][0] - v[0][0], v[2][1] - v[0][1], v[2][2] - v[0][2]};
    n[0] = a[1] * b[2] - a[2] * b[1];
    n[1] = a[2] * b[0] - a[0] * b[2];
    n[2] = a[0] * b[1] - a[1] * b[0];
  }
  return separated(v, h, n) ? 1 : 0;
}

void ks_rp_patch_new_poly(State &s, Patch *p, KtPolygon *triangle, KtNat32 reasons) {
  poly_vertices(triangle, p->vertices);
  p->area = L().p_area >= 0 ? word<KtFloat>(triangle, L().p_area) : 0.0f;
  p->plane = L().p_plane >= 0 ? field<KtFloat>(triangle, L().p_plane) : nullptr;
  const KtNat32 old = p->flags;
  p->flags = 0;
  const KtFloat min_area = s.effective ? s.effective->min_pat_area_eps : 0.0f;
  if (p->area < min_area || (s.bounds_in_force && rp_patch_outside_box(s.bounds, p)) || (reasons & kReasonNoBounce))
    p->flags |= kPatchNoBounce;
  const bool bouncing = !(p->flags & kPatchNoBounce);
  if ((reasons & kReasonNew) || (old & kPatchNoBounce)) {
    if (bouncing) ++s.bouncing_patches;
  } else if (!bouncing && s.bouncing_patches) {
    --s.bouncing_patches;
  }
}

Patch *ks_rp_create_patch(State &s, Entity *e, KtPolygon *triangle) {
  Model &m = ks_ra_model();
  auto *p = m.patch_records ? static_cast<Patch *>(KiFreeListAllocate(m.patch_records)) : nullptr;
  if (!p) {
    ks_ra_globals().out_of_memory = true;
    return nullptr;
  }
  *p = Patch{};
  set_word(triangle, L().p_patch, p);
  p->next = e->patches;
  e->patches = p;
  p->entity = e;
  KtNat32 reasons = kReasonNew;
  if (e->flags & kEntityNoBounce) {
    p->flags = kPatchNoBounce;
    reasons |= kReasonNoBounce;
  }
  ks_rp_patch_new_poly(s, p, triangle, reasons);
  p->unshot = KtColour{0, 0, 0};
  ++s.patches;
  return p;
}

KtStatus ks_rp_get_patch_colour(Patch *p, KtColour *out) {
  if (p->flags & kPatchColourCached) {
    *out = p->colour;
    return 0;
  }
  Entity *e = p->entity;
  KtStatus st = e->material ? KiMaterialReset(e->material) : kBad;
  if (!KI_FAILED(st)) {
    _data ts = ki::data_none();
    if (KiPrimitiveGetProperty(e->source, KI_PRIM_PROPERTY_TEXSPACE, &ts) == 0 && ts.value.ptr)
      if (auto *shader = *static_cast<struct _KtShader **>(ts.value.ptr)) st = KiShaderReset(shader);
  }
  KtColour c{0, 0, 0};
  if (!KI_FAILED(st)) {
    void *vertices[3] = {p->vertices[0], p->vertices[1], p->vertices[2]};
    KtVector normal{0, 0, 1};
    if (p->plane) normal = KtVector{p->plane[0], p->plane[1], p->plane[2]};
    st = KiShadingEvalPatchColour(e->material, e->source, 3, vertices, &normal, &c);
  }
  if (KI_FAILED(st)) {
    ki::diagnostic(st, kDiagColourFailed, kModule, static_cast<const void *>(p));
    *out = KtColour{0, 0, 0};
    return 0;
  }
  // The diffuse factor is read through the entity's layout, which the caller's own
  // walk may be using for another mesh.
  const Layout kept = L();
  const KtFloat K = rp_diffuse_factor(e);
  ks_ra_model().layout = kept;
  // Scaled as a whole, so that what a surface sends on keeps its hue.
  const KtFloat top = K * std::max({c.r, c.g, c.b});
  if (top > kMostSentOn) {
    const KtFloat f = kMostSentOn / top;
    c = KtColour{c.r * f, c.g * f, c.b * f};
  }
  p->colour = c;
  p->flags |= kPatchColourCached;
  *out = c;
  return 0;
}

KtStatus ks_rp_patch_energy_stats(State &s, Entity *, KtPolygon *element, double divisor, double stats[4]) {
  const Layout &l = L();
  auto *p = word<Patch *>(element, l.p_patch);
  if (!p) return kBad;
  KtColour u{0, 0, 0};
  if (s.midpoints) {
    const KtNat32 i = word<KtNat32>(element, l.p_delta);
    if (static_cast<KtInt32>(i) <= s.delta.last) u = s.delta.entries[i];
  }
  KtColour rho{0, 0, 0};
  ks_rp_get_patch_colour(p, &rho);
  KtFloat area = word<KtFloat>(element, l.p_area);
  const double w = p->area > 0 ? area / p->area : 0.0;
  KiUnitsSquareScale(&area);
  if (!s.midpoints) {
    KtVert *v[3];
    poly_vertices(element, v);
    for (KtVert *x : v) {
      const KtFloat *d = field<KtFloat>(x, l.v_delta_rad);
      u.r += d[0], u.g += d[1], u.b += d[2];
    }
    u = KtColour{u.r * 0.33333334f, u.g * 0.33333334f, u.b * 0.33333334f};
  }
  const KtColour added{static_cast<KtFloat>(u.r * w), static_cast<KtFloat>(u.g * w), static_cast<KtFloat>(u.b * w)};
  p->unshot.r += added.r, p->unshot.g += added.g, p->unshot.b += added.b;
  p->received.r += added.r, p->received.g += added.g, p->received.b += added.b;
  const double E = (static_cast<double>(u.r) + u.g + u.b) * area / divisor;
  const double R = (static_cast<double>(u.r) * rho.r + static_cast<double>(u.g) * rho.g + static_cast<double>(u.b) * rho.b) *
                   area;
  const int k = (p->flags & kPatchNoBounce) ? 1 : 0;
  stats[k] += E;
  stats[k + 2] += E - R;
  return 0;
}

Patch *ks_rp_restore_patch(State &s, Entity *e, KtVert *const v[3], const KtColour &unshot) {
  Model &m = ks_ra_model();
  auto *p = m.patch_records ? static_cast<Patch *>(KiFreeListAllocate(m.patch_records)) : nullptr;
  if (!p) {
    ks_ra_globals().out_of_memory = true;
    return nullptr;
  }
  *p = Patch{};
  p->entity = e;
  for (int i = 0; i < 3; ++i) p->vertices[i] = v[i];
  p->unshot = unshot;
  double a[3], b[3];
  for (int k = 0; k < 3; ++k) {
    a[k] = static_cast<double>(vert_point(v[1])[k]) - vert_point(v[0])[k];
    b[k] = static_cast<double>(vert_point(v[2])[k]) - vert_point(v[0])[k];
  }
  const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  p->area = static_cast<KtFloat>(0.5 * std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]));
  if (e->flags & kEntityNoBounce) {
    p->flags = kPatchNoBounce;
  } else {
    ++s.bouncing_patches;
  }
  ++s.patches;
  return p;
}

KtStatus ks_ra_deallocate_patch(State &s, Entity *, Patch *p) {
  if (!p) return kBad;
  if (!(p->flags & kPatchNoBounce) && s.bouncing_patches) --s.bouncing_patches;
  if (s.patches) --s.patches;
  return ks_ra_model().patch_records ? KiFreeListDeallocate(ks_ra_model().patch_records, p) : 0;
}

KtStatus ks_rp_init_patches(State &s) {
  Model &m = ks_ra_model();
  if (m.patch_records) return kBad;
  m.patch_records = KiFreeListCreate(KI_FREELIST_RADIOS_PATCH, sizeof(Patch));
  if (!m.patch_records) return kNoMemory;
  s.patches = s.bouncing_patches = 0;
  s.bounds_in_force = false;
  std::fill(std::begin(s.bounds), std::end(s.bounds), 0.0f);
  return 0;
}

KtStatus ks_rp_reset_patches(State &s, KtNat32 reset) {
  if (reset == KI_PROCESS_RADIOS_RESET || reset == KI_PROCESS_RADIOS_RESET_KEEP_RESULT) {
    s.bounds_in_force = false;
    std::fill(std::begin(s.bounds), std::end(s.bounds), 0.0f);
  }
  return 0;
}

KtStatus ks_rp_term_patches(State &) {
  Model &m = ks_ra_model();
  if (!m.patch_records) return kBad;
  const KtStatus st = KiFreeListDestroy(m.patch_records);
  m.patch_records = nullptr;
  return st;
}

}  // namespace rp
