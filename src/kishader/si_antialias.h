// The module's own side of the footprints: the configuration data of anti-aliasing
// contexts, the records of the screen pixel polygon, shade contexts, and the steps
// the rest of the module calls (module life, the thread's state, texture derivatives).
#ifndef KI_SI_ANTIALIAS_H
#define KI_SI_ANTIALIAS_H

#include <cmath>

#include "si_internal.h"

namespace si {

constexpr KtStatus kNotAvailable = KI_STATUS_AA_NOT_AVAILABLE;  // 0x20000102
constexpr KtStatus kDegenerate = KI_STATUS_AA_DEGENERATE;        // 0x2000000A
constexpr KtStatus kNoState = KI_STATUS_AA_NO_STATE;             // 0x20000082

constexpr KtNat32 kListShadeContexts = 0x5000Au;  // owner id of both shade-context lists
constexpr KtNat32 kFootprintPoints = 20;
constexpr KtNat32 kSppCorners = 4;
// Controls of other modules read here.
constexpr KtNat32 kControlRenderDepth = 0xC0013u;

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
// The dominant axis of a normal (x when |x| >= |y| and |x| > |z|, y when |y| is the
// largest, z otherwise) and the two after it.
inline void plane_axes(const V3 &n, KtNat32 *first, KtNat32 *second) {
  const KtDouble ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
  const KtNat32 dominant = (ax >= ay && ax > az) ? 0u : ((ay > ax && ay > az) ? 1u : 2u);
  *first = (dominant + 1) % 3;
  *second = (dominant + 2) % 3;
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

/* ---- configuration data of the automatic and fixed configurations ------------------------------- */
struct SiAAData {
  KtFloat s_size, t_size;
  KtFloat half_s, half_t;
  KtVector spp_normal;          // PP argument 9
  KtInt32 spp_normal_set;       // until it is, the corners take the surface's Ng
  KtFloat half_diagonals[6];    // PP argument 8: a, then b
  KtFloat points[si::kFootprintPoints][3];
  KtNat32 vertex_count;
  KtNat32 rect_capacity, rect_count;
  KtSTRect *rects;
  KtFloat normals[si::kFootprintPoints][3];
  KtFloat positions[si::kFootprintPoints][3];
  KtFloat corners[si::kFootprintPoints][3];  // the pixel-polygon corners handed out
  SiSpp spp;
  KtAAState *state;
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

/* The event data a context receives with the ray events: the new ray's direction and
 * the eye point of the surface it leaves. */
struct SiAARayEvent {
  const KtVector *direction;
  const KtPoint *eye;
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
KtStatus ks_si_aa_defaults(KtAAState *state);
// The texture antialiasing mode (control 0x5001C) and the wrapped image quality (0x5001B).
KtBitfield ks_si_get_antialiasing_mode(SiContext *c);
KtStatus ks_si_set_antialiasing_mode(SiContext *c, KtBitfield mode);
KtEnum ks_si_get_wrapped_image_quality(SiContext *c);
KtStatus ks_si_set_wrapped_image_quality(SiContext *c, KtEnum quality);
KtStatus ks_si_notify_aa_objects(SiContext *c, KtNat32 event, void *data, KtAAState *state);
// The view's functions the footprints call (fetched at update and at thread start).
void ks_si_aa_fetch_view_functions(SiContext *c);
KtDouble ks_si_render_depth(void);
// The sample's screen position in screen units (its pixel's centre).
void ks_si_sample_screen_position(const SiContext *c, const KtShaderGlobals *g, KtDouble *x, KtDouble *y);

/* ---- configurations (si_footprint.cpp) ------------------------------------------------------------- */
KtStatus ks_si_aac_conf_st_automatic(KtAAContext *ctx);
KtStatus ks_si_aac_conf_st_fixed(KtAAContext *ctx, KtNat32 arg);
KtStatus ks_si_aac_conf_pp_automatic(KtAAContext *ctx, KtNat32 arg);
KtStatus ks_si_aac_conf_pp_fixed(KtAAContext *ctx, KtNat32 arg);
KtStatus ks_si_aac_conf_st_project_to_image(KtAAContext *ctx, KtNat32 arg);
KtStatus ks_si_aac_conf_st_use_texspace(KtAAContext *ctx, KtNat32 arg);
KtStatus ks_si_aac_conf_st_use_derivatives(KtAAContext *ctx, KtNat32 arg);
KtStatus ks_si_aac_conf_pp_project_to_image(KtAAContext *ctx, KtNat32 arg);
// Carries three rays (direction, origin pairs of doubles) back through one surface.
void ks_si_backward_ray_transform(const SiRayInteraction *interaction, KtDouble rays[3][2][3]);
// The record's parallelogram for the current sample, computed unless the cached one holds.
KtStatus ks_si_tr2scn_parallelogram(KtAAContext *ctx, SiTr2Scn *r);
// Whether a record's cached parallelogram is the current one.
bool ks_si_starea_cached(const SiTr2Scn *r);
KtStatus ks_si_tr2scn_decompose(KtAAContext *ctx, SiTr2Scn *r, KtInt32 method, KtDouble tolerance, KtBoolean clamp,
                                KtNat32 *count, KtSTRect **rectangles);
// The rectangle array made to hold at least count; 0x20000006 when it cannot grow.
KtStatus ks_si_rects_reserve(KtSTRect **rects, KtNat32 *capacity, KtNat32 count);
// The image-plane values of the view as the context holds them (false without a view).
struct SiViewPlane {
  KtDouble U[3], V[3], origin[3], eye[3], direction[3];
  KtDouble x_resolution, y_resolution;
  bool perspective;
};
bool ks_si_view_plane(const SiContext *c, SiViewPlane *out);

/* ---- approximations (si_approx.cpp) ------------------------------------------------------------------ */
void rectangular_approx(SiTr2Scn *r, KtDouble tolerance, KtDouble split);
void square_approx(SiTr2Scn *r, KtDouble tolerance, KtDouble split);
KtStatus rectangularisation_test(void);
KtStatus total_performance_test(KtNat32 n);
KtStatus dump_rectangle(KtInt32 enabled, KtNat32 count, KtDouble x, KtDouble y, KtNat32 produced,
                        const KtFloat *centre, const KtFloat *a, const KtFloat *b, const KtSTRect *rects);

/* ---- screen pixel polygons (si_spp.cpp) ------------------------------------------------------------ */
KtStatus ks_si_aac_spp_create(SiSpp *spp);
void ks_si_aac_spp_destroy(SiSpp *spp);
KtStatus ks_si_spp_update(SiSpp *spp, KtPrim *prim);
KtStatus ks_si_spp_context_update(KtSCref *polygon, void *const *blocks, KtNat32 count);
void ks_si_aac_spp_set_mode(KtAAContext *ctx, KtNat32 mode);
void ks_si_aac_spp_restore_mode(KtAAContext *ctx, KtNat32 mode);
KtStatus ks_si_aac_conf_pp_use_tpp(KtAAContext *ctx);
KtStatus ks_si_aac_conf_transp_shadow(KtAAContext *ctx);
// The finders each configuration installs.
void ks_si_spp_install_automatic(KtAAContext *ctx);
void ks_si_spp_install_fixed(KtAAContext *ctx);
void ks_si_spp_install_projected(KtAAContext *ctx);
// The transparent-shadow configuration's event operation.
KtStatus ks_si_transp_shadow_event(SiContext *c, KtAAContext *ctx, KtNat32 event, void *data, KtNat32 index);
// Clears what a byte copy of configuration data must not share.
void ks_si_spp_forget(SiSpp *spp);
// The renderer's pixel polygon as a shade-context polygon (the caller's), null without
// one or when it cannot be made; *found tells whether there was a pixel polygon.
KtSCref *ks_si_renderer_polygon(bool *found);
// The vertex normal of a polygon at a point, bilinear between its two bracketing edges
// (v[0], v[1]) and (v[2], v[3]) found along the second axis, normalised; false when the
// four vertices give none.
bool ks_si_interpolate_normal(KtVert *const v[4], KtInt32 offset_world, KtInt32 offset_normal, KtNat32 first,
                              KtNat32 second, const si::V3 &at, si::V3 *out);

/* ---- shade contexts (si_shadectx.cpp) ------------------------------------------------------------------ */
// A circle of n references, each with a new shade context; null when one cannot be had.
KtSCref *ks_si_shade_ring_create(KtNat32 n);
// The (s, t) of a ring's contexts, at most limit, stride floats apart; answers how many.
KtNat32 ks_si_ring_st(KtSCref *ring, KtFloat *points, KtNat32 stride, KtNat32 limit);
// Clears the two cached groups that follow from the vertex data.
void ks_si_shade_context_invalidate(KtShadeContext *sc);
// KiShadeContextToGlobals for a caller that holds the thread's module context.
KtStatus ks_si_shade_context_to_globals(SiContext *c, KtShadeContext *sc, KtShaderGlobals *g);

/* ---- texture derivatives (si_derivs.cpp) ---------------------------------------------------------------- */
using SiMatrix3 = KtDouble[3][3];
void si_assign_3x3(SiMatrix3 destination, const SiMatrix3 source);
KtDouble si_det_3x3(const SiMatrix3 m);
void si_solve_3x3(const SiMatrix3 m, const KtDouble *right, KtDouble *solution, KtDouble determinant);
KtInt32 si_points_make_good_triangle(const KtDouble points[3][3]);
KtStatus si_find_base_triangle(KtPrim *prim, KtPolygon *poly, KtDouble points[3][3], KtDouble coords[3][3],
                               KtInt32 *s_constant, KtInt32 *t_constant);
KtStatus si_calc_single_derivative(KtInt32 coordinate, const KtDouble points[3][3], const KtDouble coords[3][3],
                                   const KtDouble *normal, KtDouble *direction, KtDouble *length);
KtStatus ks_si_find_world_to_texture_transform(KtDouble points[3][3], const KtDouble coords[3][3],
                                               KtDouble transform[2][3]);
KtStatus ks_si_calc_texture_derivatives(const KtDouble transform[2][3], const KtDouble *point,
                                        const KtDouble *coords, const KtDouble *normal, KtVector *dPds,
                                        KtVector *dPdt, KtFloat *ds, KtFloat *dt);
KtStatus ks_si_polygon_world_to_texture_transform(KtPrim *prim, KtPolygon *poly, void *unused,
                                                  KtDouble transform[2][3]);
void ks_si_texture_space_derivatives(KtDouble step_s, KtDouble step_t, KtFloat *extent_s, KtFloat *extent_t,
                                     KtDouble size);

#endif /* KI_SI_ANTIALIAS_H */
