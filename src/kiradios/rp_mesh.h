// The radiosity mesh model: entities (a scene primitive and the triangle mesh the
// module made of it), patches (the shooters: the triangles of the first meshing
// stage), elements (the mesh's polygons, the receivers) and the edge records between
// elements; the property layout of the mesh primitive being worked on; the
// module-wide lists and counters; and the operations that the meshing hooks and the
// refinement are made of.
//
// Storage modes: in vertex mode (the default) every vertex keeps its own unshot
// radiosity in "delta_rad"; in mid-point mode radiosity is sampled at element
// centres, unshot radiosity lives in the delta array (indexed from "delta_prad_index"
// of elements and "delta_vrad_index" of vertices), and every vertex keeps 1/n for its
// n incident elements in "inverse_face_count".
#ifndef KI_RP_MESH_H
#define KI_RP_MESH_H

#include <cstring>

#include "ki_geom_entities.h"
#include "kiview.h"
#include "rp_internal.h"

namespace rp {

/* ---- property codes the module declares -------------------------------------------------------- */

constexpr KtNat32 kPrimDiffuseFactor = 0x140;  // KtFloat: the material's diffuse reflectance
constexpr KtNat32 kPolyEdges = 0x20C;          // 4 Edge pointers: the sides 0->1, 1->2, 2->0, the longest
constexpr KtNat32 kPolyMaxEdgeLen = 0x20D;     // KtFloat: the length of the edge in slot 3
constexpr KtNat32 kPolyPatch = 0x210;          // Patch pointer
constexpr KtNat32 kPolyDeltaIndex = 0x217;     // KtNat32 (mid-point mode)
constexpr KtNat32 kVertDeltaRad = 0x40E;       // 3 KtFloat (vertex mode): unshot radiosity
constexpr KtNat32 kVertDeltaIndex = 0x411;     // KtNat32 (mid-point mode)
constexpr KtNat32 kVertInverseFaceCount = 0x412;  // KtFloat (mid-point mode): 1/n, 0 for none

/* ---- records ----------------------------------------------------------------------------------- */

struct Entity;

// An edge between elements. The left element runs start->end in its vertex order,
// the right element (null on a boundary) runs it end->start.
// Its endpoints change only through ks_rp_edge_move, which keeps the entity's
// lookup index up to date.
struct Edge {
  KtPolygon *left;
  KtPolygon *right;
  KtVert *start;
  KtVert *end;
  Edge *next;  // the entity's ring
  KtNat32 serial;  // creation order within the entity
  bool candidate = false;  // waits on the Delaunay candidate stack
};

struct EdgeIndex;  // the entity's edges by their endpoints (rp_element.cpp)

// Patch flags.
enum : KtNat32 {
  kPatchColourCached = 0x1,
  kPatchNoBounce = 0x2,
  kPatchBounceCounter = 0xFF00,  // shots made, used by the solution loop
};

// A shooter: one triangle of the first meshing stage, kept while its triangle is
// refined into elements.
struct Patch {
  Patch *next;  // the entity's list
  Entity *entity;
  KtColour unshot;
  KtFloat area;
  KtVert *vertices[3];
  KtFloat *plane;  // the triangle's plane (a, b, c, d) in the mesh primitive
  KtNat32 flags;
  KtColour colour;  // the cached reflectance colour (kPatchColourCached)
  KtColour received;  // what the source group in work has added to the unshot radiosity
};

// Entity flags.
enum : KtNat32 {
  kEntitySmooth = 0x1,     // the mesh has vertex normals, or the source is a surface
  kEntityEmitter = 0x2,    // a light is attached to it
  kEntityMeshed = 0x4,     // initial meshing finished for it
  kEntityVisible = 0x8,    // some vertex is visible (always so without view dependence)
  kEntityAverage = 0x10,   // the material's average colour is cached
  kEntityNoBounce = 0x20,  // its patches never shoot
  kEntityBoxTested = 0x40,  // its patches are tested against the module's bounds
  kEntityTurned = 0x80      // its vertex normals point behind its elements' planes
};

// A primitive of the scene that takes part in the solution, and its mesh.
struct Entity {
  KtPrim *source;            // the scene's primitive
  KtPrim *mesh;              // the module's triangle mesh (type 3, KI_PRIM_FLAG_RP_GENERATED)
  KtPolygon *first_element;  // the mesh's first polygon once meshed
  KtNat32 element_count;
  Edge *edges;               // the most recent edge of the ring
  EdgeIndex *edge_index;     // the ring's edges by endpoints, made with the first edge
  Patch *patches;
  KtNat32 *extra;            // polygon properties of the source the elements carry over
  KtNat16 extra_count;
  KtNat16 flags;
  void *source_record;       // the emitter record when a light is attached
  Entity *next;              // the module's entity list
  KtColour average;          // the material's average colour (kEntityAverage)
  struct _KtMaterial *material;  // the material the entity is lit with
};

/* ---- the property layout of the mesh primitive being worked on --------------------------------- */

struct Layout {
  KtContents *contents = nullptr;  // what was resolved last
  KtInt32 verts = -1, polys = -1, diffuse = -1;
  KtInt32 p_edges = -1, p_area = -1, p_max_len = -1, p_centre = -1, p_plane = -1, p_patch = -1, p_next = -1,
          p_vrefs = -1, p_flags = -1, p_delta = -1;
  KtInt32 v_point = -1, v_normal = -1, v_colour = -1, v_delta_rad = -1, v_flags = -1, v_next = -1, v_ifc = -1,
          v_delta = -1, v_texcoords = -1, v_param = -1, v_param_change = -1, v_param_derivs = -1, v_covert = -1;
};

template <class T>
inline T *field(void *block, KtInt32 offset) {
  return reinterpret_cast<T *>(static_cast<char *>(block) + offset);
}
template <class T>
inline T word(const void *block, KtInt32 offset) {
  T v;
  std::memcpy(&v, static_cast<const char *>(block) + offset, sizeof v);
  return v;
}
template <class T>
inline void set_word(void *block, KtInt32 offset, T v) {
  std::memcpy(static_cast<char *>(block) + offset, &v, sizeof v);
}

/* ---- the module-wide model ------------------------------------------------------------------------- */

struct Model {
  Layout layout;
  KtFreeList entity_records = nullptr;
  KtFreeList patch_records = nullptr;
  KtFreeList edge_records = nullptr;
  Entity *current = nullptr;  // the entity the meshing hooks work on
  Entity *resume = nullptr;   // where an interrupted initial meshing continues (behind it)
  Entity *cursor = nullptr;   // the entity the averaging walks with
  KtNat32 entity_count = 0;
  KtNat32 vertices = 0, vertex_refs = 0;
  KtFloat box[6] = {0, 0, 0, 0, 0, 0};  // x min, x max, y min, y max, z min, z max
  bool box_valid = false;
  // Initial meshing.
  KtNat32 meshing_pass = 0;  // 1 to 5 while meshing, 6 once finished
  KtNat32 meshing_state = 0; // 2 once meshing has finished
  bool facet_started = false;
  // The scene size the derived criteria sizes were computed for.
  KtFloat criteria_scene_size = -1.0f;
  // View dependence: the view the visibility tests see from, and the visibility rays cast.
  struct ViewRecord *view = nullptr;
  bool view_started = false;
  KtNat32 visibility_rays = 0;
  // Progress: the sub-process records, the process an interruption stopped and how far
  // it had come (percent), whether a parent progress is open, and the percentage the
  // present run of an interrupted process started at.
  KtFreeList progress_records = nullptr;
  KtNat32 interrupted_process = 0;
  double interrupted_percentage = 0.0;
  bool parent_open = false;
  double interruption_progress = 0.0;
};

Model &ks_ra_model();

inline Entity *&entity_list() { return ks_ra_globals().entities; }

/* ---- entities, vertices, layout (rp_entity.cpp) ------------------------------------------------------ */

KtStatus ks_ra_prim_get_offset(KtPrim *mesh);
// Declares the module's property "kiradios:<name>:<code>" unless it is declared; the
// code it got (another one, or 0, when the declaration was refused).
KtNat32 ks_rp_declare_property(const char *name, KtNat32 code, KtType type, KtNat32 count);
Entity *ks_rp_create_entity(State &s, KtPrim *source, KtPrim *mesh, KtNat32 creation_flags);
KtStatus ks_rp_deallocate_entity(State &s, Entity *e);
Entity *ks_rp_entity_from_prim(KtPrim *prim);
KtStatus ks_rp_clean_bad_entities(State &s, KtNat32 n);
KtStatus ks_rp_scene_aabb(State &s);
KtStatus ks_rp_scene_modified(State &s);
KtStatus ks_ra_init_surfaces(State &s);
KtStatus ks_ra_reset_surfaces(State &s, KtNat32 reset);
KtStatus ks_ra_term_surfaces(State &s);
// Area of the entity's mesh: the sum of its polygons' "area" values.
double rp_enti_area(Entity *e);
// Marks a smooth entity whose vertex normals point, over most of its area, behind
// its elements' planes (a reflected instance keeps its winding and mirrors its
// normals): its elements shoot to the front of their planes, so its vertices gather
// there too, with the normals turned round.
void rp_entity_facing(Entity *e);

// A vertex of the entity's mesh at the point (with the normal when the entity is
// smooth), black, nothing unshot, visible, right after the mesh's first vertex; null
// (and the out-of-memory flag) when it cannot be made.
KtVert *ks_ra_create_vert(State &s, Entity *e, const KtFloat point[3], const KtFloat *normal);
void ks_ra_deallocate_vref(KtPrim *mesh, KtVertexReference *ref);
// The edges of the triangle v0 v1 v2 in the entity's ring (either direction), or null.
void ks_rp_vert_find_edges(Entity *e, KtVert *v0, KtVert *v1, KtVert *v2, Edge **e01, Edge **e12, Edge **e20);
// The kind of a property code (KI_ENTITY_...), and whether a saved mesh keeps it.
KtNat32 ks_rp_prop_specifics(KtNat32 code, bool *in_range);
// Base-10 logarithms of the positive channels (0 for the others): false when a
// channel was not positive. The largest channel, from -1e20.
bool ks_ra_log10_spectrum(KtColour *out, const KtColour &in);
KtFloat ks_ra_max_spectral_value(const KtColour &c);
// The next entry of the delta array (mid-point mode), growing it by 25, 50 or 100
// zeroed entries as it gets larger; -1 (and the out-of-memory flag) without memory.
KtInt32 ks_ra_delta_take(State &s);

// Inverse face count arithmetic (mid-point mode).
KtFloat ifc_add(KtFloat value);
KtFloat ifc_remove(KtFloat value);

/* ---- elements and edges (rp_element.cpp) ---------------------------------------------------------------- */

Edge *ks_rp_create_edge(Entity *e, KtVert *start, KtVert *end, KtNat32 *match, bool search);
KtStatus ks_rp_destroy_edge(Entity *e);
// Gives the edge new endpoints.
KtStatus ks_rp_edge_move(Entity *e, Edge *edge, KtVert *start, KtVert *end);
double rp_edge_eval_length(const Edge *edge);
bool edge_vsum_metric(const Edge *a, const Edge *b);
Edge *ks_rp_longest_edge(Edge *const slots[3], double *length);
bool ks_rp_sharp_edge(const Edge *edge);
KtStatus ks_rp_edge_split(Entity *e, KtPolygon *a, KtVertexReference *side, KtPolygon *b);
KtStatus rp_poly_geometry(KtPolygon *poly, bool with_plane);
void rp_poly_new_edges(KtPolygon *poly);
KtStatus rp_poly_init_edges(Entity *e, KtPolygon *poly);
KtStatus ks_rp_poly_geometry(KtPolygon *poly, Entity *e);
KtStatus ks_rp_poly_tri_props(State &s, Entity *e, KtPolygon *poly, bool midpoint);
// The vertex at the side's mid-point, whatever fraction the triangulator asked for.
KtVert *ks_rp_poly_edge_split(KtPrim *mesh, KtPolygon *poly, KtVertexReference *side, KtPolygon *neighbour,
                              KtVertexReference *neighbour_link);
KtPolygon *ks_rp_poly_insert_bridge(State &s, Entity *e, KtPolygon *p, KtVertexReference *a, KtVertexReference *b,
                                    bool midpoint);
KtStatus ks_rp_poly_edge_swap(Entity *e, KtPolygon *p, KtVertexReference *a, KtPolygon *q, KtVertexReference *b,
                              bool midpoint);
KtPolygon *ks_rp_create_poly(State &s, Entity *e, Patch *patch, KtVert *v0, KtVert *v1, KtVert *v2, Edge *e0,
                             Edge *e1, Edge *e2);
KtStatus ks_rp_sort_poly_props(Entity *e, KtPolygon *fresh, KtPolygon *old);
KtStatus ks_ra_clear_poly(KtPolygon *poly);
KtStatus ks_rp_init_entity_vert_IFCs(Entity *e);
// The three vertices of an element, from its first reference.
void poly_vertices(KtPolygon *poly, KtVert *out[3]);
// The element's centre, in mid-point mode (layouts with a centre).
void rp_poly_centre(KtPolygon *poly);
inline Edge **poly_edges(KtPolygon *poly) { return field<Edge *>(poly, ks_ra_model().layout.p_edges); }
inline const KtFloat *vert_point(const KtVert *v) {
  return reinterpret_cast<const KtFloat *>(reinterpret_cast<const char *>(v) + ks_ra_model().layout.v_point);
}

/* ---- patches (rp_patch.cpp) ------------------------------------------------------------------------------- */

constexpr KtNat32 kReasonNew = 4, kReasonNoBounce = 8;
Patch *ks_rp_create_patch(State &s, Entity *e, KtPolygon *triangle);
void ks_rp_patch_new_poly(State &s, Patch *p, KtPolygon *triangle, KtNat32 reasons);
int rp_patch_outside_box(const KtFloat box[6], const Patch *p);
KtStatus ks_rp_get_patch_colour(Patch *p, KtColour *out);
KtStatus ks_ra_deallocate_patch(State &s, Entity *e, Patch *p);
// Books one element's unshot energy into its patch and the four statistics: 0 and 2
// for a bouncing patch (energy, energy not reflected), 1 and 3 for a non-bouncing one.
KtStatus ks_rp_patch_energy_stats(State &s, Entity *e, KtPolygon *element, double divisor, double stats[4]);
// A patch of a restored solution over the three vertices; the caller links it and
// sets its plane.
Patch *ks_rp_restore_patch(State &s, Entity *e, KtVert *const v[3], const KtColour &unshot);
KtStatus ks_rp_init_patches(State &s);
KtStatus ks_rp_reset_patches(State &s, KtNat32 reset);
KtStatus ks_rp_term_patches(State &s);

/* ---- effective criteria (rp_merge.cpp) ----------------------------------------------------------------------- */

KtStatus ks_rp_ref_merge(State &s, Entity *e, KtRadiosityRefinement *primitive, bool given);
void rp_order_areas(KtRadiosityRefinement *r);
// A new scene of another size: the derived sizes of every criteria object in reach
// are computed again.
void ks_rp_ref_invalidate_sizes(State &s, const _pref *solution);
// Derives the relative sizes not derived yet of the criteria every entity's primitive
// holds and of the default criteria; 0x40000022 while the scene has no size.
KtStatus ks_rp_ref_validate_scene(State &s);

/* ---- the scene (rp_scene.cpp) and the initial meshing (rp_meshing.cpp) ------------------------------------------ */

KtStatus ks_rp_create_scene(State &s);
// A sub-process of a simulation process, for progress: kind 1 initial meshing, 4 a
// solution step, 5 converging. The list is a ring held at its first record.
struct SubProcess {
  KtNat32 kind;
  double weight;
  SubProcess *next;
};
// Meshes or continues meshing; with a list in the slot the meshing reports as its
// current record and the slot moves on once meshing has finished.
KtStatus ks_rp_initial_meshing(State &s, SubProcess **slot = nullptr);
// The edge-split hooks of both meshing stages (mid-point and vertex mode): the side
// of element a at r is split at its mid-point, in the neighbour b after link too.
KtVert *ks_rp_facet_edge_split_mp(KtPrim *mesh, KtPolygon *a, KtVertexReference *r, KtPolygon *b,
                                  KtVertexReference *link, KtDouble fraction);
KtVert *ks_rp_facet_edge_split_vtx(KtPrim *mesh, KtPolygon *a, KtVertexReference *r, KtPolygon *b,
                                   KtVertexReference *link, KtDouble fraction);
KtStatus ks_rp_init_mesh(State &s);
KtStatus ks_rp_init_poly(State &s);
KtStatus ks_rp_reset_poly(State &s, KtNat32 reset);
KtStatus ks_ra_init_facet(State &s);
KtStatus ks_ra_term_facet(State &s);
KtStatus ks_ra_reset_facet(State &s, KtNat32 reset);
KtStatus ks_rp_reset_mesh(State &s, KtNat32 reset);

/* ---- view dependence (rp_view.cpp) ------------------------------------------------------------------------------------ */

struct ViewRecord {
  KtFloat eye[3];
  KtFloat planes[6][4];  // the faces of the view volume
};
// The plane through a, b and c (unit normal and offset); 0x40000002 for a degenerate triangle.
KtStatus plane_from_3points(const KtFloat a[3], const KtFloat b[3], const KtFloat c[3], KtFloat out[4]);
// A view record of the view (evaluated here), or null.
ViewRecord *ks_rp_view_create(KtView view);
// Replaces the module's view record by one of the current view; 0x40000002 (the old
// record kept) when none can be made.
KtStatus ks_rp_view_dependence(State &s);
// Inside the view and, with a view record, not hidden from the eye.
bool ks_ra_vert_visible(Entity *e, KtVert *v);
// Marks the entity's vertices visible (vertex flag 1) as the test says, or all of them
// without the test, and the entity visible when some vertex is; non-zero then.
KtNat32 ks_rp_entity_visibility(Entity *e, bool test);
KtStatus ks_rp_init_view(State &s);
KtStatus ks_rp_reset_view(State &s, KtNat32 reset);
KtStatus ks_rp_term_view(State &s);

// Progress reports of the module (kind 1 to 6), sent to the kernel's progress service
// (rp_progress.cpp).
KtStatus ks_rp_prgrs_begin(KtNat32 kind, bool top);
KtStatus ks_rp_prgrs_end(KtNat32 kind, bool top);
KtStatus ks_rp_prgrs_weight(KtNat32 kind, double weight);
// Also records the interruption progress.
KtStatus ks_rp_progress(KtNat32 kind, double percentage, double interruption, bool top);
// The weighted sub-processes of a simulation process, normalised (and scaled down by
// what an interrupted run of the same process did); a longer list opens the parent
// progress.
KtStatus ks_rp_prgrs_subplist(State &s, KtNat32 process, SubProcess **list);
KtStatus ks_rp_prgrs_clean(KtNat32 process, SubProcess **list);
KtStatus ks_rp_init_prgrs(State &s);
KtStatus ks_rp_reset_prgrs(State &s, KtNat32 reset);
KtStatus ks_rp_term_prgrs(State &s);

}  // namespace rp

#endif  // KI_RP_MESH_H
