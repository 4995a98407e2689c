// Screen pixel polygons: the footprint of the current screen sample on the surface
// itself, as corner points (world or shader space, with or without normals) or as a
// four-vertex shade-context polygon whose vertex blocks follow the primitive's
// layout; the finders of every configuration, their per-thread swaps by the
// antialiasing mode, and the transparent-shadow configuration, which carries the
// enclosing sample's footprint through the light onto a transparent occluder.

#include <algorithm>
#include <cstring>

#include "antialias/si_configurations.h"
#include "kimemman.h"
#include "kishaddb.h"
#include "si_antialias.h"

namespace {

using si::kBad;
using si::kNoMemory;
using si::kNotAvailable;
using si::V3;

using ScreenToWorldFunc = KtStatus (*)(const KtHPoint *, KtPoint *);
using InversePointFunc = KtStatus (*)(KtPoint *, const KtPoint *, void *);

// Finders pass local arrays of four corners along with this count, so it must not exceed four, nor
// the number of blocks an SiSpp holds.
constexpr KtNat32 kAllCorners = si::kSppCorners;

// A null state is accepted and falls back to the current module, which can itself be null; callers
// therefore test the result before reading its globals.
SiContext *module_of(const KtAAState *s) { return s && s->module ? s->module : ks_si_context(); }
// The same data pointer holds an SiAAData or an SiTr2Scn depending on the configuration, and
// neither cast checks which. Each finder must be installed on a context of the matching kind;
// is_tr2scn is the test for the second.
SiAAData *aa_data(KtAAContext *ctx) { return static_cast<SiAAData *>(ctx->data); }
SiTr2Scn *tr2scn(KtAAContext *ctx) { return static_cast<SiTr2Scn *>(ctx->data); }
bool is_tr2scn(const KtAAContext *ctx) { return ctx->data && ctx->configuration_kind == KI_AA_ST_PROJECT; }

// A world point into shader space with the module's point-transform hook.
V3 to_shader_space(SiContext *c, const KtShaderGlobals *g, const V3 &p) {
  auto inverse = reinterpret_cast<InversePointFunc>(c ? c->transform_inverse_point : nullptr);
  // Without a transform or a hook the point comes back unchanged, so a shader-space query then
  // yields world coordinates and does not fail.
  if (!g->transform || !inverse) return p;
  const KtPoint in = si::point(p);
  // The hook's status is not read; starting from the input means a hook that writes nothing leaves
  // the world point.
  KtPoint out = in;
  inverse(&out, &in, g->transform);
  return V3{out.x, out.y, out.z};
}

/* ---- the polygon's vertex blocks ------------------------------------------------------------------- */

void write_block(void *block, KtInt32 offset, const V3 &value) {
  // A negative offset means the primitive's layout lacks the property, and a null block means
  // nothing is allocated yet. Both are skipped, so callers can pass offsets straight from the
  // lookup.
  if (block && offset >= 0) si::store(reinterpret_cast<KtFloat *>(static_cast<char *>(block) + offset), value);
}

// Corners first..last of the polygon: positions, and normals when the layout has them.
void write_corners(SiSpp *spp, KtPrim *prim, const V3 *positions, const V3 *normals, KtNat32 first, KtNat32 last) {
  const KtInt32 world = KiContentsFindOffset(prim->contents, KI_VERT_PROPERTY_WORLD);
  const KtInt32 normal = KiContentsFindOffset(prim->contents, KI_VERT_PROPERTY_NORMAL);
  // The range is half open and the same index selects block, position and normal, so a caller with
  // a reduced footprint passes last = 2 and leaves blocks 2 and 3 as they are.
  for (KtNat32 i = first; i < last; ++i) {
    write_block(spp->blocks[i], world, positions[i]);
    if (normals) write_block(spp->blocks[i], normal, normals[i]);
  }
}

// The polygon ready for the primitive with the corners written; null when it cannot be.
KtSCref *polygon_with(SiSpp *spp, KtPrim *prim, const V3 *positions, const V3 *normals, KtNat32 corners) {
  if (!prim) return nullptr;
  if (!spp->created && KI_FAILED(ks_si_aac_spp_create(spp))) return nullptr;
  // The order matters: the update sizes the blocks for this primitive, the corners are then
  // written into them, and only after that are the blocks bound to the contexts and their cached
  // values dropped. Writing before the update could hit blocks that are null or too small.
  if (KI_FAILED(ks_si_spp_update(spp, prim))) return nullptr;
  write_corners(spp, prim, positions, normals, 0, corners);
  ks_si_spp_context_update(spp->polygon, spp->blocks, kAllCorners);
  return spp->polygon;
}

/* ---- automatic ------------------------------------------------------------------------------------- */

V3 automatic_normal(const SiAAData *d, const KtShaderGlobals *g) {
  // An explicitly set normal wins over the geometric normal of the current sample.
  return d->spp_normal_set ? si::v3(d->spp_normal) : si::v3(g->Ng);
}

// Corners are Pw minus and plus two half diagonals, in an order that walks round the outline. With
// Pw = (5,5,0), a = (1,1,0) and b = (1,-1,0) they are (4,4,0), (4,6,0), (6,6,0), (6,4,0). Callers
// must have checked that Pw is set.
void automatic_corners(const SiAAData *d, const KtShaderGlobals *g, V3 out[4]) {
  const V3 pw = si::v3(&g->Pw->x), a = si::v3(d->half_diagonals), b = si::v3(d->half_diagonals + 3);
  out[0] = pw - a;
  out[1] = pw - b;
  out[2] = pw + a;
  out[3] = pw + b;
}

KtShaderGlobals *globals_for(const KtAAState *s) {
  SiContext *c = module_of(s);
  return c ? c->globals : nullptr;
}

// The returned pointer refers to the record's corners array, which the shader-space finder below
// fills too, so a result lasts until the next query of either kind; callers that need both must
// copy.
KtStatus find_spp_pw_only_automatic(KtAAContext *ctx, KtNat32 *count, KtFloat **points) {
  SiAAData *d = aa_data(ctx);
  const KtShaderGlobals *g = globals_for(d->state);
  if (!g || !g->Pw) return kNotAvailable;
  V3 corners[4];
  automatic_corners(d, g, corners);
  for (int i = 0; i < 4; ++i) si::store(d->corners[i], corners[i]);
  *count = 4;
  *points = &d->corners[0][0];
  return 0;
}

KtStatus find_spp_p_only_automatic(KtAAContext *ctx, KtNat32 *count, KtFloat **points) {
  SiAAData *d = aa_data(ctx);
  SiContext *c = module_of(d->state);
  const KtShaderGlobals *g = c ? c->globals : nullptr;
  if (!g || !g->Pw) return kNotAvailable;
  V3 corners[4];
  automatic_corners(d, g, corners);
  // Each world corner is transformed on its own, after the parallelogram has been built in world
  // space from the world-space half diagonals.
  for (int i = 0; i < 4; ++i) si::store(d->corners[i], to_shader_space(c, g, corners[i]));
  *count = 4;
  *points = &d->corners[0][0];
  return 0;
}

// Results go to the positions and normals arrays, not to corners, so this query leaves an earlier
// corner-only result intact. The footprint is flat, hence one normal for all four points.
KtStatus find_spp_pw_n_only_automatic(KtAAContext *ctx, KtNat32 *count, KtFloat **points, KtFloat **normals) {
  SiAAData *d = aa_data(ctx);
  const KtShaderGlobals *g = globals_for(d->state);
  if (!g || !g->Pw) return kNotAvailable;
  V3 corners[4];
  automatic_corners(d, g, corners);
  const V3 n = automatic_normal(d, g);
  for (int i = 0; i < 4; ++i) {
    si::store(d->positions[i], corners[i]);
    si::store(d->normals[i], n);
  }
  *count = 4;
  *points = &d->positions[0][0];
  *normals = &d->normals[0][0];
  return 0;
}

KtSCref *find_spp_poly_automatic(KtAAContext *ctx, KtNat32 id) {
  SiAAData *d = aa_data(ctx);
  const KtShaderGlobals *g = globals_for(d->state);
  // Polygon id 3 is the one id answered here; any other yields null, as does a sample without a
  // position.
  if (id != 3 || !g || !g->Pw) return nullptr;
  V3 corners[4], normals[4];
  automatic_corners(d, g, corners);
  for (V3 &n : normals) n = automatic_normal(d, g);
  // The polygon stays owned by the record and is rewritten by the next query, so the caller must
  // not destroy it.
  return polygon_with(&d->spp, static_cast<KtPrim *>(g->prim), corners, normals, kAllCorners);
}

/* ---- fixed ---------------------------------------------------------------------------------------- */

KtStatus find_spp_pw_only_fixed(KtAAContext *ctx, KtNat32 *count, KtFloat **points) {
  // The stored polygon is handed out in place, without a copy and without looking at the globals.
  // The count can be zero while the pointer is still set.
  SiAAData *d = aa_data(ctx);
  *count = d->vertex_count;
  *points = &d->positions[0][0];
  return 0;
}

KtStatus find_spp_pw_n_only_fixed(KtAAContext *ctx, KtNat32 *count, KtFloat **points, KtFloat **normals) {
  SiAAData *d = aa_data(ctx);
  *count = d->vertex_count;
  *points = &d->positions[0][0];
  *normals = &d->normals[0][0];
  return 0;
}

// The positions in shader space go to a scratch array of their own, so the fixed
// polygon's s/t and positions stay as given.
KtStatus find_spp_p_only_fixed(KtAAContext *ctx, KtNat32 *count, KtFloat **points) {
  // With a transform the converted points land in corners, so vertex_count must fit that array.
  // Without one the stored world positions are returned directly.
  SiAAData *d = aa_data(ctx);
  SiContext *c = module_of(d->state);
  const KtShaderGlobals *g = c ? c->globals : nullptr;
  *count = d->vertex_count;
  if (!g || !g->transform) {
    *points = &d->positions[0][0];
    return 0;
  }
  for (KtNat32 i = 0; i < d->vertex_count; ++i) si::store(d->corners[i], to_shader_space(c, g, si::v3(d->positions[i])));
  *points = &d->corners[0][0];
  return 0;
}

KtSCref *find_spp_poly_fixed(KtAAContext *ctx, KtNat32 id) {
  SiAAData *d = aa_data(ctx);
  const KtShaderGlobals *g = globals_for(d->state);
  // An empty polygon has to be refused here: the count is unsigned, so vertex_count - 1 below
  // would wrap round for zero.
  if (id != 3 || !g || d->vertex_count == 0) return nullptr;
  // Four corners from the first four vertices; a smaller polygon repeats its last one.
  V3 corners[4], normals[4];
  for (KtNat32 i = 0; i < 4; ++i) {
    // With three vertices the indices run 0, 1, 2, 2, giving a quadrilateral whose last edge has
    // no length; vertices past the fourth are not used.
    corners[i] = si::v3(d->positions[std::min(i, d->vertex_count - 1)]);
    normals[i] = automatic_normal(d, g);
  }
  return polygon_with(&d->spp, static_cast<KtPrim *>(g->prim), corners, normals, kAllCorners);
}

/* ---- dummies -------------------------------------------------------------------------------------- */

KtSCref *dummy_find_tpp(KtAAContext *, KtNat32) { return nullptr; }
KtStatus dummy_find_tpp_coords(KtAAContext *, KtNat32 *, KtFloat **) { return kNotAvailable; }
KtSCref *dummy_find_spp(KtAAContext *, KtNat32) { return nullptr; }
KtStatus dummy_find_spp_coords(KtAAContext *, KtNat32 *, KtFloat **) { return kNotAvailable; }
KtStatus dummy_find_spp_pw_n(KtAAContext *, KtNat32 *, KtFloat **, KtFloat **) { return kNotAvailable; }

/* ---- the renderer's pixel polygon ------------------------------------------------------------------ */

KtSCref *renderer_polygon() { return ks_si_renderer_polygon(nullptr); }

// The context owns the polygon and keeps one at a time: a new query destroys the previous one, so
// a caller must not hold on to an earlier result. A query with another id leaves the held polygon
// alone.
KtSCref *find_tpp(KtAAContext *ctx, KtNat32 id) {
  if (id != 3) return nullptr;
  if (ctx->tpp_polygon) KiShadeContextPolygonDestroy(ctx->tpp_polygon);
  ctx->tpp_polygon = renderer_polygon();
  return ctx->tpp_polygon;
}

// Copies the corner coordinates of the renderer's pixel polygon into the record. The kind check
// comes first because the points array used for the result belongs to SiTr2Scn.
KtStatus tpp_coordinates(KtAAContext *ctx, KtNat32 *count, KtFloat **points, bool world) {
  if (!is_tr2scn(ctx)) return kNotAvailable;
  SiTr2Scn *r = tr2scn(ctx);
  KtSCref *ring = renderer_polygon();
  if (!ring) return kNotAvailable;
  KtNat32 n = 0;
  KtSCref *at = ring;
  // The contexts form a closed ring, so the walk ends on returning to its start, or earlier when
  // the points array is full; the body runs once before the test, which is why a null ring is
  // rejected above.
  do {
    KtPoint p{};
    if (world) KiShadeContextGetPw(at->context, &p);
    else KiShadeContextGetP(at->context, &p);
    r->points[n][0] = p.x;
    r->points[n][1] = p.y;
    r->points[n][2] = p.z;
    ++n;
    at = at->next;
  } while (at != ring && n < si::kFootprintPoints);
  // This ring was created for this call and is not stored in the context, so it is released here
  // once its coordinates have been copied.
  KiShadeContextPolygonDestroy(ring);
  r->point_count = n;
  *count = n;
  *points = &r->points[0][0];
  return 0;
}

KtStatus find_tpp_pw_only(KtAAContext *ctx, KtNat32 *count, KtFloat **points) {
  return tpp_coordinates(ctx, count, points, true);
}
KtStatus find_tpp_p_only(KtAAContext *ctx, KtNat32 *count, KtFloat **points) {
  return tpp_coordinates(ctx, count, points, false);
}

/* ---- projected footprints ------------------------------------------------------------------------- */

// Where a ray meets the plane through p with normal n; a ray along the plane is taken
// as meeting it 1e6 times its direction away, so no corner is infinite.
V3 meet(const V3 &origin, const V3 &direction, const V3 &n, const V3 &p) {
  // Solves n.(origin + t * direction) = n.p for t. From origin (0,0,10) along (0,0,-2) to the
  // plane z = 0, nd is -2 and t = (0 - 10) / -2 = 5, which hits (0,0,0). A negative t is accepted,
  // so the point may lie behind the origin.
  KtDouble nd = si::dot(n, direction);
  if (std::fabs(nd) < 1e-6) nd = nd < 0 ? -1e-6 : 1e-6;
  return origin + ((si::dot(n, p) - si::dot(n, origin)) / nd) * direction;
}

// The three rays through the sample's corners (0: +hw +hh, 1: +hw -hh, 2: the centre)
// carried through the chain of surfaces the ray went through, met with the tangent
// plane: corners 0, 1, 2 = 2C - 0, 3 = 2C - 1.
bool general_corners(SiTr2Scn *r, V3 out[4]) {
  // Used where the sample was not necessarily seen directly from the eye. It works from screen
  // points rather than the eye position, so it also serves views without a single eye point.
  SiContext *c = module_of(r->state);
  const KtShaderGlobals *g = c ? c->globals : nullptr;
  const KtAAState *s = r->state;
  auto unproject = reinterpret_cast<ScreenToWorldFunc>(c ? c->view_screen_to_world : nullptr);
  if (!g || !s || !unproject || !g->Pw || !g->N) return false;
  KtDouble x = 0, y = 0;
  ks_si_sample_screen_position(c, g, &x, &y);
  const KtDouble hw = s->half_sample_width, hh = s->half_sample_height;
  // Three rays are enough because the footprint is taken as a parallelogram about the centre ray's
  // hit; the two remaining corners come from reflection.
  const KtDouble at[3][2] = {{x + hw, y + hh}, {x + hw, y - hh}, {x, y}};
  KtDouble rays[3][2][3];
  for (int i = 0; i < 3; ++i) {
    KtPoint p0{}, p1{};
    // Unprojecting the same screen position at depths 0 and 1 gives two world points, and so the
    // ray's origin and its unnormalised direction.
    const KtHPoint near_point{static_cast<KtFloat>(at[i][0]), static_cast<KtFloat>(at[i][1]), 0.0f, 1.0f};
    const KtHPoint far_point{static_cast<KtFloat>(at[i][0]), static_cast<KtFloat>(at[i][1]), 1.0f, 1.0f};
    unproject(&near_point, &p0);
    unproject(&far_point, &p1);
    const V3 o{p0.x, p0.y, p0.z}, d = V3{p1.x, p1.y, p1.z} - o;
    for (int k = 0; k < 3; ++k) {
      // Slot 0 of each ray holds the direction and slot 1 the origin. The backward transform edits
      // this array in place, and the intersection below reads it with the same layout.
      rays[i][0][k] = si::at(d, k);
      rays[i][1][k] = si::at(o, k);
    }
  }
  // Interactions are applied in recorded order, each one starting from the rays the previous one
  // left. With none recorded the screen rays meet the surface unchanged.
  for (KtNat32 i = 0; i < r->interactions_used; ++i) ks_si_backward_ray_transform(&r->interactions[i], rays);
  // The tangent plane here is the one through Pw perpendicular to the shading normal N, not to Ng
  // as in the shadow finders.
  const V3 n = si::v3(*g->N), pw = si::v3(&g->Pw->x);
  V3 hit[3];
  for (int i = 0; i < 3; ++i)
    hit[i] = meet(V3{rays[i][1][0], rays[i][1][1], rays[i][1][2]}, V3{rays[i][0][0], rays[i][0][1], rays[i][0][2]},
                  n, pw);
  out[0] = hit[0];
  out[1] = hit[1];
  // Reflection through the centre hit: with hit 0 at (3,2,0) and the centre at (1,1,0), corner 2
  // becomes (-1,0,0).
  out[2] = 2.0 * hit[2] - hit[0];
  out[3] = 2.0 * hit[2] - hit[1];
  return true;
}

// The eye sample's corners of a perspective view: rays from the eye through the image
// plane, met with the tangent plane.
bool perspective_corners(SiTr2Scn *r, V3 out[4], V3 *centre) {
  // Asks for a view plane but does not test that the view is perspective; its callers are chosen
  // on that condition. Unlike general_corners it ignores recorded interactions, so it suits a
  // directly seen sample.
  SiContext *c = module_of(r->state);
  const KtShaderGlobals *g = c ? c->globals : nullptr;
  const KtAAState *s = r->state;
  SiViewPlane view{};
  if (!g || !s || !g->Pw || !g->N || !ks_si_view_plane(c, &view)) return false;
  KtDouble x = 0, y = 0;
  ks_si_sample_screen_position(c, g, &x, &y);
  const V3 U{view.U[0], view.U[1], view.U[2]}, V{view.V[0], view.V[1], view.V[2]};
  const V3 e = si::v3(s->eye_to_view_plane), eye = si::v3(&g->E.x);
  const V3 n = si::v3(*g->N), pw = si::v3(&g->Pw->x);
  const KtDouble hw = s->half_sample_width, hh = s->half_sample_height;
  // e, U and V are directions relative to the eye, so mid is already the ray direction through the
  // sample's centre and needs no subtraction of the eye position.
  const V3 mid = e + x * U + y * V;
  const V3 dirs[3] = {mid + hw * U + hh * V, mid + hw * U - hh * V, mid};
  V3 hit[3];
  for (int i = 0; i < 3; ++i) hit[i] = meet(eye, dirs[i], n, pw);
  // Same corner numbering as general_corners, so projected_polygon can take either result. The
  // centre hit is returned as well, because the normals are interpolated there too.
  out[0] = hit[0];
  out[1] = hit[1];
  out[2] = 2.0 * hit[2] - hit[0];
  out[3] = 2.0 * hit[2] - hit[1];
  *centre = hit[2];
  return true;
}

// The normals of the projected corners: interpolated from the polygon's vertex normals
// at corners 0 and 1 and at the centre, corners 2 and 3 their reflections through the
// centre's; the pipeline normal for all four where the polygon gives none.
void projected_normals(SiTr2Scn *r, const KtShaderGlobals *g, const V3 corners[4], const V3 &centre, V3 normals[4]) {
  const V3 fallback = si::v3(r->state ? r->state->pipeline_normal : KtVector{0, 0, 1});
  // All four entries are filled first, so each early return below leaves a complete set of usable
  // normals.
  for (int i = 0; i < 4; ++i) normals[i] = fallback;
  auto *prim = static_cast<KtPrim *>(g->prim);
  auto *poly = static_cast<KtPolygon *>(g->poly);
  if (!prim || !poly) return;
  // The projection axes and layout offsets are kept from sample to sample and recomputed when the
  // polygon pointer changes. That pointer is the whole key, so code that repurposes the record
  // must clear cached_polygon.
  if (poly != r->cached_polygon) {
    si::plane_axes(si::v3(g->Ng), &r->axis_first, &r->axis_second);
    r->offset_world = KiContentsFindOffset(prim->contents, KI_VERT_PROPERTY_WORLD);
    r->offset_normal = KiContentsFindOffset(prim->contents, KI_VERT_PROPERTY_NORMAL);
    r->cached_polygon = poly;
  }
  KtVert *v[4];
  // The weighting call takes the second axis before the first, while the interpolation takes the
  // first before the second. On success it leaves in v the four vertices that surround the sample.
  if (r->offset_normal < 0 ||
      ks_si_point_weight_polygon(g->Pw, prim, poly, r->axis_second, r->axis_first, v) != 0)
    return;
  // Without a normal at the centre there is nothing to reflect through, so the corners are not
  // attempted and all four keep the fallback.
  V3 nc{};
  if (!ks_si_interpolate_normal(v, r->offset_world, r->offset_normal, r->axis_first, r->axis_second, centre, &nc))
    return;
  // The status can be ignored: a failed interpolation does not write its output, so that corner
  // keeps the pipeline normal.
  for (int i = 0; i < 2; ++i)
    ks_si_interpolate_normal(v, r->offset_world, r->offset_normal, r->axis_first, r->axis_second, corners[i],
                             &normals[i]);
  // The reflection is not renormalised. With nc = (0,0,1) and corner normal (0.6,0,0.8) the result
  // is (-0.6,0,1.2), about 1.34 long.
  normals[2] = 2.0 * nc - normals[0];
  normals[3] = 2.0 * nc - normals[1];
}

bool has_vertex_normals(const KtShaderGlobals *g) {
  const auto *prim = static_cast<const KtPrim *>(g->prim);
  return prim && KiContentsFindOffset(prim->contents, KI_VERT_PROPERTY_NORMAL) >= 0;
}

// Builds the vertex-block polygon from corners already projected, in the create, update, write,
// bind order of polygon_with, but with a reduced footprint and with normals only where the layout
// stores them.
KtSCref *projected_polygon(SiTr2Scn *r, const V3 corners[4], const V3 &centre) {
  const KtShaderGlobals *g = globals_for(r->state);
  auto *prim = g ? static_cast<KtPrim *>(g->prim) : nullptr;
  if (!prim) return nullptr;
  if (!r->spp.created && KI_FAILED(ks_si_aac_spp_create(&r->spp))) return nullptr;
  if (KI_FAILED(ks_si_spp_update(&r->spp, prim))) return nullptr;
  // A reduced footprint writes corners 0 and 1 alone, yet all four contexts are still bound and
  // invalidated below.
  const KtNat32 last = r->reduced_footprint ? 2 : kAllCorners;
  V3 normals[4];
  const bool with_normals = has_vertex_normals(g);
  if (with_normals) projected_normals(r, g, corners, centre, normals);
  // The normals array is left unset when the layout has no normals, so null must be passed in that
  // case.
  write_corners(&r->spp, prim, corners, with_normals ? normals : nullptr, 0, last);
  ks_si_spp_context_update(r->spp.polygon, r->spp.blocks, kAllCorners);
  return r->spp.polygon;
}

KtSCref *find_spp_proj_to_image_prim_sample_persp(KtAAContext *ctx, KtNat32 id) {
  SiTr2Scn *r = tr2scn(ctx);
  V3 corners[4], centre{};
  if (id != 3 || !perspective_corners(r, corners, &centre)) return nullptr;
  return projected_polygon(r, corners, centre);
}

KtSCref *find_spp_proj_to_image_secnd_sample(KtAAContext *ctx, KtNat32 id) {
  SiTr2Scn *r = tr2scn(ctx);
  V3 corners[4];
  if (id != 3 || !general_corners(r, corners)) return nullptr;
  // Corner 2 was made as 2C minus corner 0, so their average gives back the centre hit: (3,2,0)
  // and (-1,0,0) average to (1,1,0).
  const V3 centre = 0.5 * (corners[0] + corners[2]);
  return projected_polygon(r, corners, centre);
}

// Stores the corners in the record's points array, which the pixel-polygon and shadow shader-space
// queries also use, so a later query overwrites the result.
KtStatus corners_out(SiTr2Scn *r, const V3 corners[4], bool shader_space, KtNat32 *count, KtFloat **points) {
  SiContext *c = module_of(r->state);
  const KtShaderGlobals *g = c ? c->globals : nullptr;
  for (int i = 0; i < 4; ++i) si::store(r->points[i], shader_space && g ? to_shader_space(c, g, corners[i]) : corners[i]);
  r->point_count = 4;
  *count = 4;
  *points = &r->points[0][0];
  return 0;
}

KtStatus find_spp_pw_only(KtAAContext *ctx, KtNat32 *count, KtFloat **points) {
  SiTr2Scn *r = tr2scn(ctx);
  V3 corners[4];
  if (!general_corners(r, corners)) return kNotAvailable;
  return corners_out(r, corners, false, count, points);
}

KtStatus find_spp_p_only(KtAAContext *ctx, KtNat32 *count, KtFloat **points) {
  SiTr2Scn *r = tr2scn(ctx);
  V3 corners[4];
  if (!general_corners(r, corners)) return kNotAvailable;
  return corners_out(r, corners, true, count, points);
}

// Reads up to limit vertices of a shade-context polygon as displaced normal and Pw.
KtNat32 read_polygon(KtSCref *ring, KtNat32 limit, KtFloat normals[][3], KtFloat positions[][3]) {
  // The ring must not be null and limit must be at least one, since the first vertex is read
  // before either end condition is tested.
  KtNat32 n = 0;
  KtSCref *at = ring;
  do {
    KtVector nv{};
    KtPoint pw{};
    KiShadeContextGetDisplacedN(at->context, &nv);
    KiShadeContextGetPw(at->context, &pw);
    si::store(normals[n], si::v3(nv));
    si::store(positions[n], V3{pw.x, pw.y, pw.z});
    ++n;
    at = at->next;
  } while (at != ring && n < limit);
  return n;
}

// Chooses between two sources. Under a real displacement, or without a perspective view, the
// shade-context polygon is evaluated vertex by vertex; otherwise the corners and normals are
// computed directly from the eye rays.
KtStatus find_spp_pw_n_only(KtAAContext *ctx, KtNat32 *count, KtFloat **points, KtFloat **normals) {
  SiTr2Scn *r = tr2scn(ctx);
  SiContext *c = module_of(r->state);
  const KtShaderGlobals *g = c ? c->globals : nullptr;
  if (!g) return kNotAvailable;
  SiViewPlane view{};
  const bool perspective = ks_si_view_plane(c, &view) && view.perspective;
  const KtFunc displacement = g->execute[kSlotDisplacement];
  // The function of the shader named "none", looked up in ks_si_aac_spp_set_mode, counts as no
  // displacement. If that lookup found nothing, every displacement set on the sample counts as
  // real.
  const bool displaced = displacement && displacement != r->none_displacement;
  if (displaced || !perspective) {
    // This polygon comes from the context and is not released here, unlike the one tpp_coordinates
    // creates for itself.
    KtSCref *ring = KiAAContextGetPPAreaPoly(ctx, 3);
    if (!ring) return kNotAvailable;
    *count = read_polygon(ring, r->reduced_footprint ? 2 : si::kFootprintPoints, r->corner_normals,
                          r->corner_positions);
  } else {
    V3 corners[4], centre{}, n[4];
    if (!perspective_corners(r, corners, &centre)) return kNotAvailable;
    const V3 fallback = si::v3(r->state ? r->state->pipeline_normal : KtVector{0, 0, 1});
    for (V3 &k : n) k = fallback;
    // The fallback set above covers layouts without normals; where the layout has them,
    // projected_normals overwrites all four, itself falling back to the pipeline normal.
    if (has_vertex_normals(g)) projected_normals(r, g, corners, centre, n);
    const KtNat32 last = r->reduced_footprint ? 2 : kAllCorners;
    for (KtNat32 i = 0; i < last; ++i) {
      si::store(r->corner_positions[i], corners[i]);
      si::store(r->corner_normals[i], n[i]);
    }
    *count = 4;
  }
  *points = &r->corner_positions[0][0];
  *normals = &r->corner_normals[0][0];
  return 0;
}

/* ---- transparent shadows ------------------------------------------------------------------------------ */

// The globals of the occluder replaced by those of the sample it shades, and back.
class SampleSwap {
 public:
  // The initialisers read the occluder's values before the body overwrites any of them. Fields not
  // swapped, the derivatives among them, keep the occluder's values during the swap.
  SampleSwap(KtShaderGlobals *g, const SiShadowSnapshot &s) : g_(g), Pw_(g->Pw), N_(g->N), Ng_(g->Ng),
        unitI_(g->unitI), modI_(g->modI), eye_(g->ray_path_length), displacement_(g->execute[kSlotDisplacement]),
        data_(g->shader_data[kSlotDisplacement]), prototype_(g->prototypes[kSlotDisplacement]), poly_(g->poly),
        prim_(g->prim), pw_value_(s.Pw), n_value_(s.N) {
    // Pw and N are pointers in the globals, so they are aimed at copies inside this object. A
    // shader that writes through them changes neither the snapshot nor the occluder's own values,
    // but the object must outlive the query.
    g->Pw = &pw_value_;
    g->N = &n_value_;
    g->Ng = s.Ng;
    g->unitI = s.unitI;
    g->modI = s.modI;
    g->ray_path_length = s.eye_distance;
    g->execute[kSlotDisplacement] = s.displacement;
    g->shader_data[kSlotDisplacement] = s.displacement_data;
    g->prototypes[kSlotDisplacement] = s.displacement_prototype;
    g->poly = s.poly;
    g->prim = s.prim;
  }
  // Restoring in the destructor covers early returns from the guarded scope as well.
  ~SampleSwap() {
    g_->Pw = Pw_;
    g_->N = N_;
    g_->Ng = Ng_;
    g_->unitI = unitI_;
    g_->modI = modI_;
    g_->ray_path_length = eye_;
    g_->execute[kSlotDisplacement] = displacement_;
    g_->shader_data[kSlotDisplacement] = data_;
    g_->prototypes[kSlotDisplacement] = prototype_;
    g_->poly = poly_;
    g_->prim = prim_;
  }
  // A copy would restore the globals a second time, possibly after they had moved on, and the
  // globals would still point into the first object.
  SampleSwap(const SampleSwap &) = delete;
  SampleSwap &operator=(const SampleSwap &) = delete;

 private:
  KtShaderGlobals *g_;
  KtPoint *Pw_;
  KtVector *N_;
  KtVector Ng_, unitI_;
  KtFloat modI_, eye_;
  KtFunc displacement_;
  void *data_, *prototype_, *poly_, *prim_;
  KtPoint pw_value_;
  KtVector n_value_;
};

// Null means no light sample is being evaluated, or no state is attached; callers then leave the
// footprint where it is.
const KtLightSample *light_sample(const SiTr2Scn *r) {
  return r->state ? static_cast<const KtLightSample *>(r->state->current_light_sample) : nullptr;
}

// The light's position as seen from the shaded sample: Pw plus distance times direction. For Pw =
// (0,0,0), distance 10 and direction (0,0,1) it is (0,0,10).
V3 light_point(const SiTr2Scn *r, const KtLightSample *l) {
  return V3{r->snapshot.Pw.x, r->snapshot.Pw.y, r->snapshot.Pw.z} + static_cast<KtDouble>(l->distance) *
                                                                        si::v3(l->direction);
}

// The enclosing sample's Pw corners moved along the lines to the light onto the
// occluder's plane; false when there is nothing to move.
bool shadow_corners(KtAAContext *ctx, V3 out[si::kFootprintPoints], KtNat32 *count) {
  SiTr2Scn *r = tr2scn(ctx);
  SiContext *c = module_of(r->state);
  KtShaderGlobals *g = c ? c->globals : nullptr;
  KtAAContext *enclosing = r->snapshot.enclosing;
  // The enclosing context must differ from this one, or the query below would come straight back
  // into this finder without end.
  if (!g || !g->Pw || !enclosing || enclosing == ctx) return false;
  KtNat32 n = 0;
  KtFloat *points = nullptr;
  {
    // The enclosing context must see its own sample's geometry while it answers. The scope closes
    // before Ng and Pw are read below, because those have to be the occluder's again.
    SampleSwap swap(g, r->snapshot);
    if (KI_FAILED(KiAAContextGetSPPCoordsPw(enclosing, &n, &points)) || !points) return false;
  }
  // The enclosing context may report more points than the output array holds, so the count is cut
  // to its size.
  n = std::min(n, si::kFootprintPoints);
  const KtLightSample *l = light_sample(r);
  const V3 ng = si::v3(g->Ng), pw = si::v3(&g->Pw->x);
  for (KtNat32 i = 0; i < n; ++i) {
    const V3 x = si::v3(points + 3 * i);
    if (!l) {
      out[i] = x;
      continue;
    }
    const V3 toward = light_point(r, l) - x;
    const KtDouble below = si::dot(ng, toward);
    // Slides x along its line to the light until it lies in the occluder's plane. With the light
    // at (0,0,10), the plane z = 4 and x = (1,0,0), toward is (-1,0,10) and the factor 4 / 10,
    // giving (0.6,0,4). A line almost parallel to the plane leaves x in place.
    out[i] = std::fabs(below) < 1e-12 ? x : x + ((si::dot(ng, pw) - si::dot(ng, x)) / below) * toward;
  }
  *count = n;
  return true;
}

KtStatus find_spp_pw_only_shadow(KtAAContext *ctx, KtNat32 *count, KtFloat **points) {
  SiTr2Scn *r = tr2scn(ctx);
  V3 corners[si::kFootprintPoints];
  KtNat32 n = 0;
  if (!shadow_corners(ctx, corners, &n)) return kNotAvailable;
  for (KtNat32 i = 0; i < n; ++i) si::store(r->corner_positions[i], corners[i]);
  *count = n;
  *points = &r->corner_positions[0][0];
  return 0;
}

KtStatus find_spp_p_only_shadow(KtAAContext *ctx, KtNat32 *count, KtFloat **points) {
  SiTr2Scn *r = tr2scn(ctx);
  SiContext *c = module_of(r->state);
  V3 corners[si::kFootprintPoints];
  KtNat32 n = 0;
  if (!c || !shadow_corners(ctx, corners, &n)) return kNotAvailable;
  // The globals need no test of their own here, since shadow_corners has already failed when they
  // are missing.
  for (KtNat32 i = 0; i < n; ++i) si::store(r->points[i], to_shader_space(c, c->globals, corners[i]));
  r->point_count = n;
  *count = n;
  *points = &r->points[0][0];
  return 0;
}

KtSCref *find_spp_area_poly(KtAAContext *ctx, KtNat32 id) {
  SiTr2Scn *r = tr2scn(ctx);
  const KtShaderGlobals *g = globals_for(r->state);
  V3 corners[si::kFootprintPoints];
  KtNat32 n = 0;
  // An empty footprint must stop here, because n - 1 below is unsigned and would wrap round.
  if (id != 3 || !g || !shadow_corners(ctx, corners, &n) || n == 0) return nullptr;
  auto *prim = static_cast<KtPrim *>(g->prim);
  if (!prim) return nullptr;
  V3 four[4], normals[4];
  for (KtNat32 i = 0; i < 4; ++i) {
    four[i] = corners[std::min(i, n - 1)];
    // The geometric normal is the starting value, kept for any corner whose interpolation fails
    // and for all of them when the surrounding vertices cannot be found.
    normals[i] = si::v3(g->Ng);
  }
  const KtInt32 world = KiContentsFindOffset(prim->contents, KI_VERT_PROPERTY_WORLD);
  const KtInt32 normal = KiContentsFindOffset(prim->contents, KI_VERT_PROPERTY_NORMAL);
  if (normal >= 0 && g->poly) {
    KtNat32 first = 0, second = 0;
    si::plane_axes(si::v3(g->Ng), &first, &second);
    KtVert *v[4];
    // The surrounding vertices are found once, at the occluder's Pw, and serve all four corners,
    // so a corner outside them gets an extrapolated normal.
    if (ks_si_point_weight_polygon(g->Pw, prim, static_cast<KtPolygon *>(g->poly), second, first, v) == 0)
      for (int i = 0; i < 4; ++i) ks_si_interpolate_normal(v, world, normal, first, second, four[i], &normals[i]);
  }
  const KtNat32 last = r->reduced_footprint ? 2 : kAllCorners;
  if (!r->spp.created && KI_FAILED(ks_si_aac_spp_create(&r->spp))) return nullptr;
  if (KI_FAILED(ks_si_spp_update(&r->spp, prim))) return nullptr;
  write_corners(&r->spp, prim, four, normal >= 0 ? normals : nullptr, 0, last);
  ks_si_spp_context_update(r->spp.polygon, r->spp.blocks, kAllCorners);
  return r->spp.polygon;
}

KtStatus find_spp_pw_n_only_shadow(KtAAContext *ctx, KtNat32 *count, KtFloat **points, KtFloat **normals) {
  SiTr2Scn *r = tr2scn(ctx);
  KtSCref *ring = KiAAContextGetPPAreaPoly(ctx, 3);
  // Normals are read back from the polygon as displaced normals, so this query goes through shade
  // contexts even where no displacement is present.
  if (!ring) return kNotAvailable;
  *count = read_polygon(ring, r->reduced_footprint ? 2 : si::kFootprintPoints, r->corner_normals, r->corner_positions);
  *points = &r->corner_positions[0][0];
  *normals = &r->corner_normals[0][0];
  return 0;
}

// The occluder's derivatives carried along the lines from the light onto the plane of
// the sample it shades.
void project_derivatives(SiTr2Scn *r, KtShaderGlobals *g, const KtLightSample *l) {
  const V3 L = light_point(r, l), q = si::v3(&g->Pw->x);
  const V3 ng = si::v3(r->snapshot.Ng);
  const KtDouble plane = r->snapshot.plane;
  // Projects x from the light L onto the plane ng.y = plane. With L = (0,0,10), ng = (0,0,1),
  // plane = 0 and x = (1,0,5), below is -5 and the factor 2, giving (2,0,0). A line nearly
  // parallel to the plane returns x as it is.
  auto onto = [&](const V3 &x) {
    const KtDouble below = si::dot(ng, x) - si::dot(ng, L);
    if (std::fabs(below) < 1e-5) return x;
    return L + ((plane - si::dot(ng, L)) / below) * (x - L);
  };
  const V3 x0 = onto(q);
  auto carry = [&](KtVector **slot, KtVector *storage, KtFloat *length) {
    if (*slot != storage) {  // the record's own storage, never a shared default
      *storage = **slot;
      *slot = storage;
    }
    // A finite difference: the point and a neighbour 0.001 along the derivative are both
    // projected, and their difference shows how the projection stretches that direction.
    const V3 x1 = onto(q + 0.001 * si::v3(*storage));
    const V3 d = x1 - x0;
    // The factor 1000 undoes the 0.001 step. Continuing the example, dPds = (1,0,0) moves the hit
    // from (2,0,0) to (2.002,0,0), so the length is 0.002 and ds doubles while dPds stays a unit
    // vector. A zero length is stored as it is, avoiding a division by zero.
    const KtDouble len = si::length(d);
    *length = static_cast<KtFloat>(*length * 1000.0 * len);
    *storage = si::vec(len > 0 ? (1.0 / len) * d : d);
  };
  carry(&g->dPds, &g->dPds_storage, &g->ds);
  carry(&g->dPdt, &g->dPdt_storage, &g->dt);
}

// A query of the s/t side answered by the enclosing sample's context: as it is without
// a light sample, else with the occluder's derivatives carried onto the sample's plane
// and the sample's own geometry in the globals.
template <typename Ask> KtStatus through_enclosing(KtAAContext *ctx, Ask ask) {
  SiTr2Scn *r = tr2scn(ctx);
  KtAAContext *enclosing = r->snapshot.enclosing;
  SiContext *c = module_of(r->state);
  KtShaderGlobals *g = c ? c->globals : nullptr;
  // As in shadow_corners, a context that encloses itself is refused, since asking it would
  // recurse.
  if (!enclosing || enclosing == ctx || !g) return kNotAvailable;
  const KtLightSample *l = light_sample(r);
  if (!l) return ask(enclosing);
  // This has to run before the swap: it reads the occluder's Pw from the globals, which the swap
  // replaces with the sample's.
  if (g->Pw && g->dPds && g->dPdt) project_derivatives(r, g, l);
  KtStatus s = 0;
  {
    // The scope ends before the cache is invalidated, so by then the globals describe the occluder
    // again.
    SampleSwap swap(g, r->snapshot);
    s = ask(enclosing);
  }
  ks_si_starea_invalidate(c);  // what the enclosing context cached is the occluder's
  return s;
}

KtStatus find_st_area_decomposed(KtAAContext *ctx, KtInt32 method, KtDouble tolerance, KtBoolean clamp,
                                 KtNat32 *count, KtSTRect **rectangles) {
  // Count and rectangles are filled by the enclosing context; nothing is copied into this one, so
  // the results live as long as that context keeps them.
  return through_enclosing(ctx, [&](KtAAContext *enclosing) {
    return KiAAContextGetDecomposedSTArea(enclosing, method, tolerance, clamp, count, rectangles);
  });
}

KtStatus find_st_area_poly(KtAAContext *ctx, KtNat32 id, KtNat32 *count, KtFloat **points) {
  return through_enclosing(ctx, [&](KtAAContext *enclosing) { return KiAAContextGetSTAreaPoly(enclosing, id, count, points); });
}

// Replaces all four finders together. The pw and p finders share one type, so exchanging them
// would compile without complaint; keep the argument order.
void install(KtAAContext *ctx, KtAASppPolyFunc polygon, KtAASppCoordsFunc pw, KtAASppPwNFunc pw_n,
             KtAASppCoordsFunc p) {
  ctx->spp = KtAASppFinders{polygon, pw, pw_n, p};
}

}  // namespace

/* ---- the polygon and its blocks ------------------------------------------------------------------------ */

KtStatus ks_si_aac_spp_create(SiSpp *spp) {
  // Makes the ring but no vertex blocks. Null blocks, size zero and a null primitive make the
  // first ks_si_spp_update measure the layout and allocate. Call it on a record that holds
  // nothing, since existing pointers are overwritten without being released.
  KtSCref *ring = ks_si_shade_ring_create(kAllCorners);
  if (!ring) return kNoMemory;
  spp->polygon = ring;
  spp->created = 1;
  spp->primitive = nullptr;
  spp->vertex_size = spp->tag = 0;
  for (void *&b : spp->blocks) b = nullptr;
  return 0;
}

// Frees blocks and ring and resets each field, so the record can be created again and a second
// destroy finds no pointers left.
void ks_si_aac_spp_destroy(SiSpp *spp) {
  for (void *&b : spp->blocks) {
    KiDeallocate(b);
    b = nullptr;
  }
  if (spp->polygon) KiShadeContextPolygonDestroy(spp->polygon);
  spp->polygon = nullptr;
  spp->created = 0;
  spp->primitive = nullptr;
  spp->vertex_size = spp->tag = 0;
}

// Clears the record without releasing anything, so the ring and blocks must belong to some other
// record by then.
void ks_si_spp_forget(SiSpp *spp) { std::memset(spp, 0, sizeof *spp); }

KtSCref *ks_si_renderer_polygon(bool *found) {
  void *poly = KiPixelPolygonGet();
  // The flag tells a missing pixel polygon apart from a polygon that exists but could not be
  // turned into contexts. The returned ring belongs to the caller.
  if (found) *found = poly != nullptr;
  if (!poly) return nullptr;
  return KiShadeContextPolygonCreate(static_cast<KtPrim *>(KiPixelPrimitiveGet()), static_cast<KtPolygon *>(poly));
}

// Readies the blocks for a primitive's vertex layout. After it succeeds the caller still has to
// run ks_si_spp_context_update, because after a growth the contexts refer to the old blocks.
KtStatus ks_si_spp_update(SiSpp *spp, KtPrim *prim) {
  if (!prim) return kBad;
  KtNat32 needed = spp->vertex_size;
  const KtNat32 tag = KiPrimitiveGetTag(prim);
  // The tag is compared as well as the pointer, so a primitive at the same address with a
  // different tag is measured again. When both match, the known size is reused and no lookup is
  // made.
  if (prim != spp->primitive || tag != spp->tag) {
    needed = KiContentsGetEntitySize(prim->contents, KI_CONTENTS_VERTEX);
    spp->tag = tag;
  }
  // Blocks grow and do not shrink: holding 32 bytes, a primitive needing 20 keeps them, while one
  // needing 48 gets new blocks. Old contents are not carried over.
  if (needed > spp->vertex_size && spp->polygon) {
    for (void *&b : spp->blocks) {
      void *grown = KiAllocate(needed);
      KiDeallocate(b);
      b = grown;
      // The failed slot is already null and its old block freed, so this pass releases the
      // remaining blocks without freeing one twice. Clearing primitive and size makes the next
      // call measure and allocate from the start.
      if (!grown) {
        for (void *&other : spp->blocks) {
          KiDeallocate(other);
          other = nullptr;
        }
        spp->primitive = nullptr;
        spp->vertex_size = 0;
        return kNoMemory;
      }
      std::memset(grown, 0, needed);  // what the corners do not write reads as zero
    }
    spp->vertex_size = needed;
  } else if (spp->polygon) {
    // The blocks stay, but their vertices are about to be rewritten, so whatever each context has
    // cached must go.
    KtSCref *at = spp->polygon;
    do {
      ks_si_shade_context_invalidate(at->context);
      at = at->next;
    } while (at != spp->polygon);
  }
  spp->primitive = prim;
  return 0;
}

KtStatus ks_si_spp_context_update(KtSCref *polygon, void *const *blocks, KtNat32 count) {
  if (!polygon) return KI_STATUS_FAIL;
  KtSCref *at = polygon;
  // Blocks are matched to contexts in ring order. A count above the ring's length would go round
  // again and rebind the first contexts.
  for (KtNat32 i = 0; i < count; ++i, at = at->next) {
    KiShadeContextSetVert(at->context, blocks[i]);
    ks_si_shade_context_invalidate(at->context);
  }
  return 0;
}

// Bilinear interpolation across two edges, v[0]-v[1] and v[2]-v[3]. The point's place on each edge
// is found along the second axis, then its place between the edges along the first. The output is
// written on success alone, which callers rely on to keep their defaults.
bool ks_si_interpolate_normal(KtVert *const v[4], KtInt32 offset_world, KtInt32 offset_normal, KtNat32 first,
                              KtNat32 second, const V3 &at, V3 *out) {
  if (!v[0] || !v[1] || !v[2] || !v[3] || offset_world < 0 || offset_normal < 0) return false;
  auto value = [&](const KtVert *vertex, KtInt32 offset) {
    return si::v3(reinterpret_cast<const KtFloat *>(reinterpret_cast<const char *>(vertex) + offset));
  };
  // Keeps divisors at least 1e-6 in size with their sign. If an edge's two vertices coincide, the
  // choice of alpha or beta has no effect, since both ends contribute the same value.
  auto span = [](KtDouble d) { return std::fabs(d) < 1e-6 ? (d < 0 ? -1e-6 : 1e-6) : d; };
  const V3 p0 = value(v[0], offset_world), p1 = value(v[1], offset_world), p2 = value(v[2], offset_world),
           p3 = value(v[3], offset_world);
  // In (first, second) coordinates with p0 = (0,0), p1 = (0,2), p2 = (4,0), p3 = (4,2) and the
  // point (1,1), alpha and beta are 0.5 and gamma is 0.25, so the weights are 0.375, 0.375, 0.125,
  // 0.125. Nothing is clamped: points outside the edges extrapolate.
  const KtDouble alpha = (si::at(at, second) - si::at(p0, second)) / span(si::at(p1, second) - si::at(p0, second));
  const KtDouble beta = (si::at(at, second) - si::at(p2, second)) / span(si::at(p3, second) - si::at(p2, second));
  const V3 e1 = p0 + alpha * (p1 - p0), e2 = p2 + beta * (p3 - p2);
  const KtDouble gamma = (si::at(at, first) - si::at(e1, first)) / span(si::at(e2, first) - si::at(e1, first));
  const V3 n = ((1 - gamma) * (1 - alpha)) * value(v[0], offset_normal) +
               ((1 - gamma) * alpha) * value(v[1], offset_normal) + (gamma * (1 - beta)) * value(v[2], offset_normal) +
               (gamma * beta) * value(v[3], offset_normal);
  const KtDouble l = si::length(n);
  // Written as a negation so that a NaN length is refused along with zero.
  if (!(l > 0)) return false;
  *out = (1.0 / l) * n;
  return true;
}

/* ---- finders of each configuration --------------------------------------------------------------------- */

void ks_si_spp_install_automatic(KtAAContext *ctx) {
  install(ctx, find_spp_poly_automatic, find_spp_pw_only_automatic, find_spp_pw_n_only_automatic,
          find_spp_p_only_automatic);
}

// These finders and the automatic ones read the context's data as SiAAData, so they must not be
// installed on a projecting context.
void ks_si_spp_install_fixed(KtAAContext *ctx) {
  install(ctx, find_spp_poly_fixed, find_spp_pw_only_fixed, find_spp_pw_n_only_fixed, find_spp_p_only_fixed);
}

// Installs the general polygon finder, which works for any view; ks_si_aac_spp_set_mode swaps in
// the perspective one where it applies. The context's data must be an SiTr2Scn.
void ks_si_spp_install_projected(KtAAContext *ctx) {
  install(ctx, find_spp_proj_to_image_secnd_sample, find_spp_pw_only, find_spp_pw_n_only, find_spp_p_only);
}

// Only the polygon finder changes; the coordinate finders stay as installed. A polygon still held
// from before is destroyed, so the first query starts with none.
KtStatus ks_si_aac_conf_pp_use_tpp(KtAAContext *ctx) {
  ctx->spp.polygon = find_tpp;
  if (ctx->tpp_polygon) KiShadeContextPolygonDestroy(ctx->tpp_polygon);
  ctx->tpp_polygon = nullptr;
  return 0;
}

KtStatus ks_si_aac_conf_transp_shadow(KtAAContext *ctx) {
  if (!is_tr2scn(ctx)) return kBad;
  SiTr2Scn *r = tr2scn(ctx);
  // The s/t queries are redirected along with the screen ones, so every footprint question about
  // the occluder is answered by way of the enclosing sample.
  install(ctx, find_spp_area_poly, find_spp_pw_only_shadow, find_spp_pw_n_only_shadow, find_spp_p_only_shadow);
  ctx->find_st_area_poly = find_st_area_poly;
  ctx->find_decomposed_st_area = find_st_area_decomposed;
  ctx->event = ks_si_transp_shadow_event;
  // Rectangles and recorded interactions are released with their counts zeroed together, so no
  // later loop over the counts reaches freed memory.
  KiDeallocate(r->rects);
  r->rects = nullptr;
  r->rect_capacity = r->rect_count = 0;
  KiDeallocate(r->interactions);
  r->interactions = nullptr;
  r->interactions_used = r->interactions_allocated = r->interactions_lost = 0;
  r->cached_polygon = nullptr;
  // With no enclosing context the finders report nothing available until the lights-begin event
  // fills the snapshot.
  r->snapshot.enclosing = nullptr;
  return 0;
}

void ks_si_aac_spp_set_mode(KtAAContext *ctx, KtNat32 mode) {
  if (!is_tr2scn(ctx)) return;
  SiTr2Scn *r = tr2scn(ctx);
  SiContext *c = module_of(r->state);
  // Cleared first, so a failed lookup leaves null and not a function from an earlier call.
  r->none_displacement = nullptr;
  if (KtShaderProto *none = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_DISPLACEMENT, "none")) {
    _data entry = ki::data_none();
    if (KiShaderPrototypeGetEntryCode(none, KI_SHADER_ENTRY_FULL, 0, &entry) == 0) r->none_displacement = entry.value.func;
  }
  // The installed finders are saved before anything is swapped, so ks_si_aac_spp_restore_mode can
  // put them back.
  ctx->saved = ctx->spp;
  const KtBitfield aa_mode = c ? c->antialiasing_mode : 0xF7Fu;
  // Mode 1 follows the eye flag, mode 5 leaves the finders alone, and the remaining modes follow
  // the secondary flag. The finder that returns positions with normals is not exchanged in any of
  // them.
  if (mode == 1) {
    SiViewPlane view{};
    const bool perspective = ks_si_view_plane(c, &view) && view.perspective;
    ctx->spp.polygon = perspective ? find_spp_proj_to_image_prim_sample_persp : find_spp_proj_to_image_secnd_sample;
    if (!(aa_mode & KI_AA_MODE_EYE_SPP)) {
      ctx->spp.polygon = find_tpp;
      ctx->spp.pw = find_tpp_pw_only;
      ctx->spp.p = find_tpp_p_only;
    }
  } else if (mode != 5) {
    if (!(aa_mode & KI_AA_MODE_SECONDARY_SPP)) {
      ctx->spp.polygon = dummy_find_tpp;
      ctx->spp.pw = dummy_find_tpp_coords;
      ctx->spp.p = dummy_find_tpp_coords;
    }
  }
}

void ks_si_aac_spp_restore_mode(KtAAContext *ctx, KtNat32 mode) {
  // A null saved polygon means nothing is waiting to be restored; since the saved set is cleared
  // below, a repeated call does nothing.
  if (mode == 5 || !ctx->saved.polygon) return;
  ctx->spp = ctx->saved;
  ctx->saved = KtAASppFinders{};
}

KtStatus ks_si_transp_shadow_event(SiContext *c, KtAAContext *ctx, KtNat32 event, void *, KtNat32) {
  if (!is_tr2scn(ctx)) return 0;
  SiTr2Scn *r = tr2scn(ctx);
  switch (event) {
    case KI_EVENT_THREAD_INITIALISE: {
      // Saved before the dummies may be installed, so termination can bring back the real finders
      // even when the light footprint is switched off.
      ctx->saved = ctx->spp;
      const KtBitfield aa_mode = c ? c->antialiasing_mode : 0xF7Fu;
      if (!(aa_mode & KI_AA_MODE_LIGHT_SPP))
        install(ctx, dummy_find_spp, dummy_find_spp_coords, dummy_find_spp_pw_n, dummy_find_spp_coords);
      if (!r->spp.created) return ks_si_aac_spp_create(&r->spp);
      return 0;
    }
    case KI_EVENT_THREAD_TERMINATE:
      // Undoes the swap made at thread start and releases the polygon that belongs to this
      // thread's record.
      if (ctx->saved.polygon) ctx->spp = ctx->saved;
      ctx->saved = KtAASppFinders{};
      if (r->spp.created) ks_si_aac_spp_destroy(&r->spp);
      return 0;
    // Taken while the globals still describe the sample being lit. Pw and N are copied by value,
    // because the pointers in the globals will later refer to the occluder's.
    case KI_EVENT_LIGHTS_BEGIN: {
      const KtShaderGlobals *g = c ? c->globals : nullptr;
      const KtAAState *s = c ? c->aa_state : nullptr;
      if (!g || !s) return 0;
      SiShadowSnapshot &snap = r->snapshot;
      snap.Pw = g->Pw ? *g->Pw : KtPoint{0, 0, 0};
      // A sample without a shading normal uses its geometric one, so the snapshot's N is defined
      // either way.
      snap.N = g->N ? *g->N : g->Ng;
      snap.Ng = g->Ng;
      snap.unitI = g->unitI;
      snap.modI = g->modI;
      snap.eye_distance = g->ray_path_length;
      snap.displacement = g->execute[kSlotDisplacement];
      snap.displacement_data = g->shader_data[kSlotDisplacement];
      snap.displacement_prototype = g->prototypes[kSlotDisplacement];
      snap.poly = static_cast<KtPolygon *>(g->poly);
      snap.prim = static_cast<KtPrim *>(g->prim);
      snap.plane = static_cast<KtFloat>(si::dot(si::v3(snap.N), V3{snap.Pw.x, snap.Pw.y, snap.Pw.z}));
      // The top of the index stack names the context being evaluated: a depth of 2 reads entry 1,
      // and an empty stack selects context 0.
      const KtNat32 enclosing = s->index_depth ? s->index_stack[s->index_depth - 1] : 0;
      // An index outside the table gives null, which the shadow finders treat as nothing to ask.
      snap.enclosing = enclosing < KI_AA_INDICES ? s->contexts[enclosing] : nullptr;
      return 0;
    }
    default: return 0;
  }
}
