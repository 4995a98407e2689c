// The module's own side of the footprints that several rooms read: the thread's
// anti-aliasing state, the record of the projection configuration (with its screen
// pixel polygon and the surfaces its rays went through), shade contexts, small vector
// helpers, and the steps the rest of the module calls (module life, the thread's
// state, texture derivatives). The anti-aliasing room's own declarations are in
// antialias/si_configurations.h.
#ifndef KI_SI_ANTIALIAS_H
#define KI_SI_ANTIALIAS_H

#include <cmath>

#include "si_internal.h"

namespace si {

constexpr KtStatus kNotAvailable = KI_STATUS_AA_NOT_AVAILABLE;  // 0x20000102

constexpr KtNat32 kFootprintPoints = 20;
constexpr KtNat32 kSppCorners = 4;

// Small vector helpers in double precision.
struct V3 {
  KtDouble x, y, z;
};
inline V3 v3(const KtVector &v) { return V3{v.x, v.y, v.z}; }
inline V3 v3(const KtFloat *p) { return V3{p[0], p[1], p[2]}; }
inline V3 operator+(const V3 &a, const V3 &b) { return V3{a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(const V3 &a, const V3 &b) { return V3{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(KtDouble k, const V3 &a) { return V3{k * a.x, k * a.y, k * a.z}; }
inline KtDouble dot(const V3 &a, const V3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(const V3 &a, const V3 &b) {
  return V3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline KtDouble length(const V3 &a) { return std::sqrt(dot(a, a)); }
inline KtDouble at(const V3 &a, KtNat32 i) { return i == 0 ? a.x : (i == 1 ? a.y : a.z); }
inline KtVector vec(const V3 &a) {
  return KtVector{static_cast<KtFloat>(a.x), static_cast<KtFloat>(a.y), static_cast<KtFloat>(a.z)};
}
inline KtPoint point(const V3 &a) {
  return KtPoint{static_cast<KtFloat>(a.x), static_cast<KtFloat>(a.y), static_cast<KtFloat>(a.z)};
}
inline void store(KtFloat *out, const V3 &a) {
  out[0] = static_cast<KtFloat>(a.x);
  out[1] = static_cast<KtFloat>(a.y);
  out[2] = static_cast<KtFloat>(a.z);
}

}  // namespace si

/* ---- the screen pixel polygon of a configuration ------------------------------------------------- */
struct SiSpp {
  KtPrim *primitive;    // whose vertex layout the blocks follow
  KtNat32 vertex_size;  // bytes of each block
  KtNat32 tag;          // of the primitive when the size was taken
  void *blocks[si::kSppCorners];
  KtSCref *polygon;     // four references, one shade context each
  KtInt32 created;
};

/* ---- one surface a secondary ray went through ---------------------------------------------------- */
struct SiRayInteraction {
  KtInt32 kind;  // 1 reflection, 0 refraction
  KtPoint Pw;
  KtVector N;
  KtVector unitI;
  KtVector direction;  // refraction only
  KtFloat plane;       // N . Pw
  KtPolygon *poly;
  KtPrim *prim;
};

/* ---- what a light evaluation keeps of the sample it lights --------------------------------------- */
struct SiShadowSnapshot {
  KtPoint Pw;
  KtVector N, Ng, unitI;
  KtFloat modI;
  KtFloat eye_distance;
  KtFunc displacement;
  void *displacement_data;
  void *displacement_prototype;
  KtPolygon *poly;
  KtPrim *prim;
  KtFloat plane;  // N . Pw
  KtAAContext *enclosing;
};

/* ---- configuration data of the projection, texture-space and transparent-shadow
 *      configurations ---------------------------------------------------------------------------- */
struct SiTr2Scn {
  KtInt32 sample_kind;  // 1 eye samples, 2 secondary rays, 5 light evaluation (the configuration's argument)
  KtFloat a[2], b[2];  // half-diagonals of the s/t parallelogram
  KtFloat centre[2];
  KtFloat points[si::kFootprintPoints][3];
  KtNat32 point_count;
  KtNat32 rect_capacity, rect_count;  // rect_count holds the pieces asked for on entry to the approximations
  KtSTRect *rects;
  SiRayInteraction *interactions;
  KtNat32 interactions_used, interactions_allocated;
  KtNat32 interactions_lost;  // rays begun whose surface the chain could not grow for
  KtInt32 softness_scaled;
  KtDouble softness_scale;
  KtInt32 clamp;
  SiSpp spp;
  KtFloat corner_normals[si::kFootprintPoints][3];
  KtFloat corner_positions[si::kFootprintPoints][3];
  KtPolygon *cached_polygon;  // whose interpolation axes are kept
  KtNat32 axis_first, axis_second;
  KtInt32 offset_world, offset_normal;
  KtInt32 reduced_footprint;
  KtFunc none_displacement;   // entry 3 of the displacement shader named "none"
  SiShadowSnapshot snapshot;
  // Perspective projection, filled at thread start.
  KtDouble n[3], d, eye_minus_origin[3], x_axis[3], y_axis[3], eye[3];
  KtDouble pixel_angle;
  KtDouble centre_distance;   // the eye's distance to the image centre
  KtAAState *state;
};

/* ---- shade contexts ------------------------------------------------------------------------------ */
struct _KtShadeContext {
  KtFloat xo, yo;
  KtPrim *prim;
  void *vert;
  KtPoint P, Pw;
  KtFloat alpha;
  KtColour Co;
  KtFloat ds, dt;
  KtVector dPds, dPdt;
  KtVector dPdu, dPdv;
  KtFloat du, dv;
  KtVector I;
  KtFloat modI;
  KtVector N, Ng;
  KtFloat s, t;
  KtFloat u;
  KtVector unitI;
  KtFloat v;
  KtBoolean st_valid, unitI_valid, uv_valid, own_alpha, base_valid;
};

/* ---- the thread's state ---------------------------------------------------------------------------- */
inline KtAAContext *ks_si_aa_context_get(const SiContext *c) {
  const KtAAState *s = c ? c->aa_state : nullptr;
  if (!s || !s->aa_active || s->current_index == 0) return nullptr;
  return s->contexts[s->current_index];
}
// Marks the cached s/t parallelogram of the current sample stale.
inline void ks_si_starea_invalidate(SiContext *c) {
  if (c && c->aa_state) c->aa_state->st_area_valid = 0;
}
// The texture antialiasing mode (control 0x5001C) and the wrapped image quality (0x5001B).
KtStatus ks_si_set_antialiasing_mode(SiContext *c, KtBitfield mode);
KtEnum ks_si_get_wrapped_image_quality(SiContext *c);
KtStatus ks_si_set_wrapped_image_quality(SiContext *c, KtEnum quality);
// The view's functions the footprints call (fetched at update and at thread start).
void ks_si_aa_fetch_view_functions(SiContext *c);

/* ---- shade contexts (si_shadectx.cpp) ------------------------------------------------------------------ */
// KiShadeContextToGlobals for a caller that holds the thread's module context.
KtStatus ks_si_shade_context_to_globals(SiContext *c, KtShadeContext *sc, KtShaderGlobals *g);

/* ---- texture derivatives (si_derivs.cpp) ---------------------------------------------------------------- */
KtStatus ks_si_find_world_to_texture_transform(KtDouble points[3][3], const KtDouble coords[3][3],
                                               KtDouble transform[2][3]);
KtStatus ks_si_calc_texture_derivatives(const KtDouble transform[2][3], const KtDouble *point,
                                        const KtDouble *coords, const KtDouble *normal, KtVector *dPds,
                                        KtVector *dPdt, KtFloat *ds, KtFloat *dt);
void ks_si_texture_space_derivatives(KtDouble step_s, KtDouble step_t, KtFloat *extent_s, KtFloat *extent_t,
                                     KtDouble size);

#endif /* KI_SI_ANTIALIAS_H */
