// Shooting light through the radiosity scene: the sources (the scene's lights and,
// once they are shot, the brightest patches), the order they are shot in and what
// blocks their light, the form factors from a source to a receiving point, the
// energy bookkeeping and the percentage done, and the progressive solution loop.
#ifndef KI_RP_SOLVE_H
#define KI_RP_SOLVE_H

#include "rp_mesh.h"

struct _KtShader;

namespace rp {

/* ---- sources (rp_source.cpp) ------------------------------------------------------------------ */

// Source kinds.
enum : KtNat32 {
  kSourcePatch = 0,     // a bright patch
  kSourceArea = 1,      // an area light lying on scene geometry (three emission modes: 1, 4, 5)
  kSourcePoint = 2,     // a light evaluated as one sample
  kSourceGeneral = 3,   // a light evaluated as a ring of samples
  kSourceArea4 = 4,
  kSourceArea5 = 5,
  kSourcePortal = 6,
  kSourceKinds = 7
};

struct PatchSourceData {
  Patch *patch;
  KtColour unshot;       // the patch's unshot radiosity times its reflectance colour
  KtNat32 transparent;   // the shading core's transparent-shadow word
};
struct AreaSourceData {
  Entity *entity;        // the emitting entity
  KtColour unshot;
  KtFloat area;          // area factor
};
// Light-flag bits of point-like, general and portal sources.
enum : KtNat32 { kPowerTotal = 0x1, kPowerPerArea = 0x2 };
struct LightSourceData {
  KtNat32 flags;
  KtFloat power;         // the sum of the light's three power channels
};

struct Source {
  KtNat32 kind;
  KtBoolean shadows;     // casts shadows
  KtBoolean negative;    // its form factors are subtracted (overshoot correction)
  struct _KtShader *light;
  void *data;            // the kind's block, held inside the record
  Source *next;          // the list or the group
  union {
    PatchSourceData patch;
    AreaSourceData area;
    LightSourceData point;
  } block;
};

inline PatchSourceData &patch_data(Source *s) { return *static_cast<PatchSourceData *>(s->data); }
inline AreaSourceData &area_data(Source *s) { return *static_cast<AreaSourceData *>(s->data); }
inline LightSourceData &light_data(Source *s) { return *static_cast<LightSourceData *>(s->data); }
inline bool is_area_kind(KtNat32 k) { return k == kSourceArea || k == kSourceArea4 || k == kSourceArea5; }

// The source list of the scene's lights, in the order the scene build appended them,
// and the first of them not yet taken for shooting.
struct Sources {
  KtFreeList records = nullptr;
  Source *list = nullptr;
  Source *cursor = nullptr;
  Source *in_flight = nullptr;   // the group an interrupted step left
  double stats[4] = {0, 0, 0, 0};// the in-flight group's energy statistics
  Entity *resume_entity = nullptr;
  // The overshoot record: the patch of the last overshooting patch source and its colour.
  Patch *overshoot_patch = nullptr;
  KtColour overshoot_colour{0, 0, 0};
  KtNat32 transparent = 0;       // the shading core's transparent-shadow word
  // Occluder arrangements: 0 idle, 1 nothing changed, 2 to 6 the arrangement current.
  KtNat32 visibility = 0;
  _pref *saved_list = nullptr;   // the primitive list while an occluder ring is current
  bool saved = false;
};
Sources &ks_ra_sources();

KtStatus ks_ra_init_sources(State &s);
KtStatus ks_ra_term_sources(State &s);
KtStatus ks_ra_reset_sources(State &s, KtNat32 reset);
// The list head, which becomes the cursor.
Source *ks_ra_init_source_ptr();
Source *ks_ra_create_source(KtNat32 kind);
Source *rp_copy_source(const Source *src);
// Frees the source and every source after it along next; a patch source's patch has
// nothing unshot afterwards.
void ks_ra_delete_source(Source *src);
// Sets a field of a light's source by name: "shadows" and "shader" of every light
// kind; "geometry" (the emitting entity, kept once given) and "unshot" (which makes
// that entity an emitter) of an area kind. Other names, values of another type and
// patch sources leave the source as it is.
void ks_ra_set_source_arg(Source *src, const char *name, const _data &value);
// Appends the chain of sources (linked along next) to the list, counting each.
KtStatus ks_rp_build_src_list(Source *chain);
KtNat32 ks_rp_primaries_2go();
KtNat32 ks_rp_its_for_one_primary(const Source *src);
KtStatus ks_rp_its_for_all_primaries(KtNat32 process, KtNat32 *count);
// The unshot energy of the source and every one after it (null: from the cursor).
KtFloat ks_rp_source_unshot(State &s, const Source *src);
// The progress weight of the k-th source from the cursor.
double ks_rp_src_weight(KtNat32 k);
// The next group of sources to shoot, null when nothing is left.
KtStatus ks_ra_get_next_source(State &s, Source **group, KtNat32 process, KtNat32 steps_left);
// The n brightest patches, brightest first (null slots when fewer); KiDeallocate it.
Patch **rp_find_brightest(State &s, KtNat32 n);
// A patch source of the patch with the colour.
Source *rp_patch_source(State &s, Patch *p, const KtColour &colour);
// Makes the occluder ring of the process's phase the current primitive list.
KtStatus ks_rp_visibility_start(State &s, KtNat32 process);
KtStatus ks_rp_visibility_end();
KtStatus ks_ra_init_visibility(State &s);
KtStatus ks_ra_term_visibility(State &s);
KtStatus ks_ra_reset_visibility(State &s, KtNat32 reset);

/* ---- form factors (rp_formfactor.cpp) ---------------------------------------------------------- */

struct Receiver {
  KtBoolean shadows;  // receives shadows
  const KtFloat *point;
  KtFloat normal[3];
  KtFloat offset;     // -(normal . point)
  KtPrim *primitive;
};

constexpr KtNat32 kSampleRows = 16;
KtStatus rp_build_sample_sets();
void rp_free_sample_sets();
// The sample count and barycentric triples of a row.
KtNat32 rp_set_size(KtNat32 row);
const KtFloat *rp_set_samples(KtNat32 row);
KtStatus rp_pascal_samples(KtNat32 n, KtNat32 row);
KtStatus rp_squares_samples(KtNat32 n, KtNat32 row);
int rp_disk_delta_FF(const KtFloat p[3], const KtFloat n[3], const KtFloat q[3], double a, const KtFloat ns[3],
                     double dir[3], double *distance, double *delta);
KtStatus rp_irradiance(State &s, Source *group, const Receiver &r, KtColour *out, bool *received);
bool rp_ratio_good(State &s, Source *src, const Receiver &r, KtPolygon *element);
void rp_sort_poly_delta_rad(State &s, KtPolygon *element, const KtColour &delta, bool spread);

/* ---- energy (rp_energy.cpp) ----------------------------------------------------------------------- */

KtStatus ks_rp_vert_rad(State &s, Source *group, const Receiver &r, KtFloat K, KtVert *v);
KtStatus ks_rp_midpt_rad(State &s, Source *group, const Receiver &r, KtFloat K, KtPolygon *element);
KtStatus ks_rp_update_unshot(State &s, Entity *e, KtFloat K, double stats[4]);
KtStatus ks_rp_eval_tobounce_unshot(State &s, double *A);
KtStatus ks_rp_eval_percent_done(State &s, double U, const double stats[4]);
KtStatus ks_rp_eval_mean_reflectivity(State &s);
KtStatus ks_ra_estimate_ambient(State &s);
void ks_rp_eval_max_rad(State &s);
KtStatus ks_ra_term_energy(State &s);

/* ---- adaptive refinement (rp_bisect.cpp) ---------------------------------------------------------- */

// Whether the entity may be refined under its effective criteria.
bool rp_sort_local_specifics(State &s, Entity *e);
// One refinement of the entity where its radiosity varies too much; every new sample
// point gets the source's contribution.
KtStatus ks_rp_refine_mesh(State &s, Entity *e, Source *src, bool midpoint);
// Bisects the element and its longest-edge propagation path; count receives the
// number of elements bisected at terminals.
KtStatus ks_rp_rivara97(State &s, Entity *e, KtPolygon *p, Source *src, KtNat32 *count, bool midpoint);
KtStatus rp_split_rad_edge(State &s, Entity *e, Edge *edge, Edge **fresh, KtVert **made);
void rp_vert_rad_interpolate(State &s, KtVert *m, KtVert *a, KtVert *b, KtFloat ifc, bool midpoint);
KtStatus rp_insert_bridge(State &s, Entity *e, KtPolygon *p, Edge *first, Edge *second, KtVert *m, Source *src,
                          bool midpoint);
KtStatus ks_rp_init_riva(State &s);
KtStatus ks_rp_reset_riva(State &s, KtNat32 reset);
KtStatus ks_rp_term_riva(State &s);

/* ---- the radiosity light source (rp_light_source.cpp) ----------------------------------------------- */

KtStatus rp_light_source_execute(struct _KtLightSource *source, struct _KtShaderGlobals *g,
                                 struct _KtReflectanceClass *cls, struct _KtContribution *out);
// The barycentric weight of a at p (never negative, at most 1).
double eval_barycentric(const KtFloat p[3], const KtFloat a[3], const KtFloat b[3], const KtFloat c[3]);
bool near_edge(const KtFloat p[3], const KtFloat *v0, const KtFloat *v1, const KtFloat *v2);
struct _KtLightSource *ks_rp_light_source();
KtStatus ks_rp_make_light_source();
KtStatus ks_ra_init_plug_in(State &s);
KtStatus ks_rp_reset_plugin(State &s, KtNat32 reset);
KtStatus ks_ra_term_plug_in(State &s);

/* ---- the loop (rp_loop.cpp) ------------------------------------------------------------------------ */

KtStatus ks_ra_iterate(State &s, KtNat32 process, SubProcess *list);
KtStatus ks_ra_simulation_start(State &s, KtNat32 process);
KtStatus ks_ra_simulation_end(State &s);
// The receiver at a vertex of the entity (its normal, or the first patch's plane).
void rp_vertex_receiver(Entity *e, KtVert *v, Receiver &r);
KtFloat rp_diffuse_factor(Entity *e);
void ks_ra_init_vert_rad(Entity *e, KtVert *v);
KtStatus ks_ra_reset_vertices(State &s, KtNat32 reset);

// The mean reflectivity of the scene and its luminance ratio.
struct Reflectivity {
  KtColour mean{0, 0, 0};
  KtFloat ratio = 0.0f;
};
Reflectivity &ks_ra_reflectivity();

/* ---- Delaunay improvement of element shapes (rp_delaunay.cpp) ------------------------------------------ */

// The candidate stack: interior edges waiting to be looked at, each once.
bool rp_dce_candidate_on_list(const Edge *edge);
// Pushes an edge with elements on both sides that is not on the stack yet.
KtStatus rp_dce_push(Edge *edge);
// Whether swapping the edge's diagonal stays within one patch and one plane, keeps
// both triangles convex and raises the smallest angle.
bool rp_swappable_edge(const Edge *edge);
KtStatus rp_swap_edge(Edge *edge, bool midpoint);
// Swaps until the stack is empty; an error ends the run with the rest still stacked.
KtStatus rp_process_DCedges(bool midpoint);
// Improves every interior edge of the entity.
KtStatus ks_rp_enti_CDT(Entity *e, bool midpoint);
KtStatus rp_dce_init();
void rp_dce_reset(KtNat32 reset);
void rp_dce_term();
// Cuts the propagation path just before the element's first place on it.
void rp_path_cut(const KtPolygon *p);
// Bisection along the propagation path without a source, improving the shapes after
// every terminal step (0x12 for a missing argument).
KtStatus ks_rp_rivara97_dpi(State &s, Entity *e, KtPolygon *p, KtNat32 *count, bool midpoint);

/* ---- references to sources (rp_source_refs.cpp) --------------------------------------------------------- */

// A ring of references is held by its last member, whose next is the first.
struct SourceRef {
  Source *source;
  SourceRef *next;
};
SourceRef *ks_rp_create_sref(Source *src);
// The second ring follows the first; the joined ring.
SourceRef *ks_rp_append_sref(SourceRef *ring, SourceRef *more);
// Frees the references and, when asked, each referenced source alone.
void ks_rp_destroy_sref(SourceRef *ring, bool delete_sources);
// The ring's sources go into the list right before the cursor and are shot next.
void ks_rp_append_sources(SourceRef *ring);
// The ring's sources leave the list and are freed.
void ks_rp_delete_sources(SourceRef *ring);
// The list's sources of the light: those shot (before the cursor) and those still
// to shoot, as new rings.
KtStatus ks_rp_source_from_shader(struct _KtShader *light, SourceRef **unshot, SourceRef **shot);

/* ---- statistics (rp_stats.cpp) ------------------------------------------------------------------------------- */

// The area-weighted average radiosity and average log radiosity over the visible
// elements (debug diagnostics 370 and 371).
void ks_ra_compute_average_rad(State &s);
const KtColour &ks_ra_average_log();
// The module's counters as diagnostics 368.
void ks_ra_output_counter(State &s);
// The performance layer: kept as a part of the module for its place in the start,
// reset and stop order; it measures nothing, and its timers do no work.
KtStatus ks_ra_init_performance(State &s);
KtStatus ks_ra_reset_performance(State &s, KtNat32 reset);
KtStatus ks_ra_term_performance(State &s);
KtStatus ks_ra_init_timer();
KtStatus ks_ra_reset_timer();
void ks_ra_start_timer();
void ks_ra_stop_timer();

/* ---- direct light taken out and put back (rp_direct.cpp) ------------------------------------------------- */

// Removal actions: the point primaries' light, the area primaries' light, put back.
enum : KtNat32 { kDirectPoint = 4, kDirectArea = 2, kDirectBoth = 6, kDirectPutBack = 1 };
// Copies of the primaries for the removal: area-like sources and point-like sources.
KtStatus rp_create_primary_lists();
KtStatus rp_destroy_primary_lists();
bool rp_primary_lists_exist();
Source *rp_area_primaries();
Source *rp_point_primaries();
KtStatus ks_rp_direct_action(State &s, Entity *e, KtNat32 action, bool midpoint);
KtStatus ks_rp_exec_remove_direct(State &s);
KtStatus ks_rp_exec_replace_direct(State &s);
// What removal took from the entity's vertices is forgotten (the entity goes, or
// the solution is reset).
void rp_direct_forget(const Entity *e);
void rp_direct_forget_all();
// Keeps what a point-like source shot alone gave an element's centre (E and whether
// it received any), for the removal of the direct light to take out again without
// asking the light: a light's answer depends on the receiver and the light alone.
void rp_direct_keep_shot(const State &s, const Source *group, const Receiver &r, const KtPolygon *element,
                         const KtColour &E, bool received);
// The receiver at an element's centre (mid-point mode).
void rp_element_receiver(Entity *e, KtPolygon *p, Receiver &r);
// Whether a point lies in front of a patch's plane, far enough to receive its light.
inline bool rp_before_patch(const Patch *p, const KtFloat point[3]) {
  const KtFloat *ps = p->plane;
  return !(ps[0] * point[0] + ps[1] * point[1] + ps[2] * point[2] + ps[3] < 1e-5f);
}
// A receiver made from the vertex normals of an entity whose normals point behind
// its planes gathers on the side its elements shoot from.
inline void rp_turn_receiver(const Entity *e, Receiver &r) {
  if (!(e->flags & kEntityTurned)) return;
  for (KtFloat &x : r.normal) x = -x;
  r.offset = -r.offset;
}

}  // namespace rp

#endif  // KI_RP_SOLVE_H
