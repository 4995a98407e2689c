// The anti-aliasing room's own declarations: the configuration data of the automatic
// and fixed configurations, the ray events, the configurations and their footprints,
// the approximations, the screen pixel polygons, shade-context rings and the texture
// derivatives, as the room's files call each other.
#ifndef KI_SI_CONFIGURATIONS_H
#define KI_SI_CONFIGURATIONS_H

#include <cmath>

#include "si_antialias.h"

namespace si {

constexpr KtStatus kDegenerate = KI_STATUS_AA_DEGENERATE;        // 0x2000000A
constexpr KtStatus kNoState = KI_STATUS_AA_NO_STATE;             // 0x20000082

constexpr KtNat32 kListShadeContexts = 0x5000Au;  // owner id of both shade-context lists
// Controls of other modules read here.
constexpr KtNat32 kControlRenderDepth = 0xC0013u;

// The dominant axis of a normal (x when |x| >= |y| and |x| > |z|, y when |y| is the
// largest, z otherwise) and the two after it.
inline void plane_axes(const V3 &n, KtNat32 *first, KtNat32 *second) {
  const KtDouble ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
  const KtNat32 dominant = (ax >= ay && ax > az) ? 0u : ((ay > ax && ay > az) ? 1u : 2u);
  *first = (dominant + 1) % 3;
  *second = (dominant + 2) % 3;
}

}  // namespace si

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

/* The event data a context receives with the ray events: the new ray's direction and
 * the eye point of the surface it leaves. */
struct SiAARayEvent {
  const KtVector *direction;
  const KtPoint *eye;
};

/* ---- the thread's state ---------------------------------------------------------------------------- */
KtStatus ks_si_aa_defaults(KtAAState *state);
// The texture antialiasing mode (control 0x5001C).
KtBitfield ks_si_get_antialiasing_mode(SiContext *c);
KtStatus ks_si_notify_aa_objects(SiContext *c, KtNat32 event, void *data, KtAAState *state);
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
KtStatus ks_si_polygon_world_to_texture_transform(KtPrim *prim, KtPolygon *poly, void *unused,
                                                  KtDouble transform[2][3]);
#endif /* KI_SI_CONFIGURATIONS_H */
