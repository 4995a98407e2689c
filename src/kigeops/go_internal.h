/*
 * go_internal.h - the contract between the files of the geometry operators: the
 * module variables, the per-thread context with the 2-D segment pools, the corner
 * record of the ring triangulation, and the module's steps.
 */
#ifndef KI_GO_INTERNAL_H
#define KI_GO_INTERNAL_H

#include <array>
#include <atomic>
#include <deque>
#include <cstring>
#include <vector>

#include "ki_array.hpp"
#include "ki_freelist.h"
#include "ki_kernel.h"
#include "ki_stub.hpp"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kigeops.h"

namespace go {

constexpr KtNat32 kModule = KI_MODULE_GEOPS;
constexpr KtStatus kBad = 0x40000012u;       // bad or missing argument, state refused
constexpr KtStatus kNoMemory = 0x40000006u;  // a corner could not be had
constexpr KtStatus kUnknownControl = KI_STATUS_FAIL;
constexpr KtStatus kBadCallBack = KI_STATUS_BAD_ARG;  // 0x20000012
constexpr KtNat32 kFacetingProcess = 0xE0001u;      // the surfaces module's faceting on workers
constexpr KtNat32 kArchiveModule = 150;
constexpr int kArchiveCallBacks = 12;

constexpr KtNat32 kMeshModeRest = 9;  // mark triangulated, destroy the mesh when done

/* Runs `body`, answering `failed` with the no-memory diagnostic when the standard
 * library runs out of memory in it. Every entry of the call interface whose work
 * keeps standard containers runs in it: its caller, who may be C, takes a want of
 * memory as an answer, never as an exception. */
template <typename R, typename Body> R no_memory_guard(R failed, Body &&body) {
  constexpr KtNat32 kDiagOutOfMemory = 102;
  bool ran_out = true;
  const R r = ki::no_throw(failed, [&] {
    const R done = body();
    ran_out = false;
    return done;
  });
  if (ran_out) ki::diagnostic(kNoMemory, kDiagOutOfMemory, kModule);
  return r;
}

}  // namespace go

/* A corner of the ring being triangulated: corner i stands for the candidate
 * triangle (i, i.next, i.next.next), whose cut deletes i.next. */
struct KtTriangle2d {
  KtDouble size;        /* |cross product|: twice the area */
  KtDouble quality;     /* 4 area / (perimeter circumradius); 0 when degenerate */
  KtDouble centre[2];   /* circumcentre */
  KtDouble radius;      /* 1e20 when degenerate */
  KtDouble radius2;     /* 1e40 when degenerate */
  KtDouble orientation; /* +1 convex, -1 reflex or spike, 0 straight */
  KtTriangle2d *next;
  KtTriangle2d *previous;
  KtSegment *segment;
  KtSegment *alias; /* the segment reported for this corner when another stands on its point */
  KtNat32 flags;
  /* The ring's non-convex corners, linked while ears are cut. */
  KtTriangle2d *reflex_next;
  KtTriangle2d *reflex_previous;
  /* The corners of a cell of the grid that long rings are searched through. */
  KtTriangle2d *grid_next;
  KtTriangle2d *grid_previous;
  KtNat32 grid_cell;
  /* What the ear searches of short rings keep from one search to the next: the
   * moment the corner was last initialised (its edge or its turn changed), whether
   * it has been cut from the ring, whether another corner stands on its point, and
   * the corner last found to block its ear. */
  KtNat32 changed;
  bool removed;
  bool twin;
  KtTriangle2d *witness;
  KtTriangle2d *grave; /* the corners cut from the ring, kept until its end */
};

constexpr KtNat32 kCornerAccepted = 0x08u; /* the ear passed its tests */
constexpr KtNat32 kCornerMarked = 0x10u;   /* must end up on a diagonal */

/* The per-thread context: the main record, and a worker's copy while the surfaces
 * module facets on worker threads. */
struct GoContext {
  KtFreeList segments;        /* 0x160001 */
  KtFreeList loops;           /* 0x160002 */
  KtFreeList active_segments; /* the pool segments come from: a child of `segments` in a copy */
  KtFreeList active_loops;
  KtFreeList corners; /* 0x16000A */
};

/* ---- meshing call-backs and refinements ------------------------------------------------------------ */
struct _KtMeshingCallBacks {
  KtNat32 flags; /* 0x1 bridge, 0x2 split, 0x4 swap, 0x8 triangle properties set; 0x80000000 destroyed */
  KtInt32 refs;
  KtMeshingBridgeFunc bridge;
  KtMeshingSplitFunc split;
  KtMeshingSwapFunc swap;
  KtMeshingTriPropertiesFunc triangle;
};

struct _KtMeshingRefinement {
  KtNat32 flags; /* 0x1-0x80 criterion set; 0x10000 pre-split; 0x20000 renumber; 0x80000000 destroyed */
  KtInt32 refs;
  KtNat32 target;
  KtDouble max_edge;
  KtEnum swap_mode;
  KtEnum orientation;
  KtMeshingCallBacks *callbacks;
  KtEnum method;
};

namespace go {
constexpr KtNat32 kDestroyed = 0x80000000u;
constexpr KtNat32 kPreSplitBit = 0x10000u;
constexpr KtNat32 kRenumberBit = 0x20000u;
}  // namespace go

/* ---- the triangle mesh beside a primitive ---------------------------------------------------------- */
struct KtGoMeshFace;
struct KtGoMeshEdgeRef;

struct KtGoMeshEdge {
  KtVert *first, *second;
  KtGoMeshFace *left, *right;
  KtGoMeshEdge *next;
  KtDouble length;
  bool stacked; /* on the candidate stack */
};

struct KtGoMeshEdgeRef {
  KtGoMeshEdge *edge;
  KtGoMeshEdgeRef *next;
};

constexpr KtNat32 kFaceSourceMask = 0xFFFFFFu;
constexpr KtNat32 kFaceMeshed = 0x1000000u;
constexpr KtNat32 kFaceSplit = 0x2000000u;
constexpr KtNat32 kFaceUnshared = 0x4000000u;

struct KtGoMeshFace {
  KtNat32 flags;
  KtPolygon *polygon;
  KtGoMeshEdgeRef *refs;
  KtGoMeshFace *next;
};

struct GoEdgeMap;

struct KtGoMesh {
  KtPrim *prim;
  KtPolygon *first_triangle; /* of the new triangle ring */
  KtPolygon *last_triangle;
  KtNat32 triangles;
  KtGoMeshEdge *edges; /* the most recent; followed by the oldest */
  KtGoMeshFace *faces;
  KtInt32 polys, vrefs, next, plane, world, prev;
  KtInt32 top, capacity;
  KtGoMeshEdge **candidates;
  GoEdgeMap *map; /* end points to edges while faces are built */
};

/* ---- triangle meshes and strips kept on primitives ------------------------------------------------- */
struct _KtTriStrip {
  KtVertexReference *first;
  struct _KtTriStrip *next;
  KtNat32 flags;
};

struct _KtTriMesh {
  KtTriStrip *first;
  KtNat32 refs;
};

/* The module variables: one record for the process. The controls are set between
 * operations; they are atomic words all the same. */
struct GoVars {
  KtNat32 work[4] = {};  /* interpenetration work words */
  std::atomic<KtNat32> interrupt_period{20};
  std::atomic<KtBoolean> split_both{0};
  std::atomic<KtBoolean> self_intersection{0};
  std::atomic<KtBoolean> merge{1};
  std::atomic<KtFloat> snap{0.005f};
  std::atomic<KtFloat> snap_complement{0.995f};
  std::atomic<KtFloat> epsilon_scale{0.00001f};
  std::atomic<KtFloat> wing_radians{0};
  std::atomic<KtFloat> wing_sine{0};
  std::atomic<KtBoolean> tri_mesh_variant{0};
  std::atomic<KtBitfield> tri_mesh_options{13};
  std::atomic<KtBitfield> coplanar{0};
  std::atomic<KtBoolean> edges_only{0};
  std::atomic<KtFloat> min_segment{0};
  std::atomic<KtStatus *> status_word{nullptr};
  std::atomic<KtFunc> interrupt_check{nullptr}; /* driver call-back 0x1A001A */
  std::atomic<KtNat32> ring_threshold{150};
  std::atomic<KtBitfield> mesh_mode{go::kMeshModeRest};
  std::atomic<void *> client_refinement{nullptr};
  std::atomic<KtNat32> progress_process{1};
  std::atomic<KtNat32> progress_step{100};
  std::atomic<KtFloat> simplify_radians{0.1f};
  std::atomic<KtFloat> simplify_cosine{0};
  bool object_type_registered = false;
  bool interpreters_declared = false;
  KtFunc archive[go::kArchiveCallBacks] = {};
  ki::StubRegistry stubs;
  GoContext main{};
  bool context_registered = false;

  /* Meshing call-backs (0x160011) and refinements (0x160010). */
  KtFreeList callback_records = nullptr;
  KtMeshingCallBacks callback_template{};
  KtMeshingCallBacks *module_callbacks = nullptr;
  KtFreeList refinement_records = nullptr;
  KtMeshingRefinement refinement_template{};
  KtMeshingRefinement *module_refinement = nullptr;
  KtMeshingRefinement *working = nullptr;
  bool refinement_in_use = false;
  bool refinements_up = false;

  /* The mesher: faces, edges, references and meshes (0x16000B-0x16000E). */
  KtFreeList meshes = nullptr, faces = nullptr, edges = nullptr, edge_refs = nullptr;
  KtGoMesh *kept_mesh = nullptr;
  KtNat32 source_counter = 0;
  bool edges_existed = false;
  KtStatus mesh_status = 0; /* what the triangle hooks could not do */
  KtMeshingTriPropertiesFunc triangle_properties = nullptr;

  /* Triangle meshes (0x160008), strips (0x160009) and candidate nodes (0x160003). */
  KtFreeList tri_meshes = nullptr, tri_strips = nullptr, strip_nodes = nullptr;
  bool tri_mesh_up = false;
  /* Edge loops of interpenetration: loop nodes (0x160004), loop records (0x160005),
   * the polygon property that holds a polygon's loops, and the offsets tables of the
   * contents met in the current run. */
  KtNat32 d0_code = 0;
  std::deque<struct GoOffsets> offsets;
  size_t offsets_used = 0;
  bool edge_error = false; /* a wing walk of the current cut failed */
  /* Reference rings a teardown that failed could not release yet (edges still held
   * references into them), by primitive. */
  std::vector<std::pair<KtPrim *, KtVertexReference *>> pending_rings;
  /* Intersections: records along a cut line (0x160006), points of segment chains
   * (0x160007), the tolerance of the current pair, the boundary's sides against a
   * plane, the edges of each polygon of the pair lying in the other's plane, and the
   * wall cut along such edges. */
  double eps = 1e-5;
  std::vector<struct GoSideRecord> sides;
  std::vector<std::array<KtFloat, 6>> on_on[2];
  KtPrim *d0 = nullptr;
};

extern std::atomic<GoVars *> g_go;

/* The free lists of interpenetration, module-wide beside the variables: they outlive
 * the record at the module's stop, whose wall polygon gives its loops back to them.
 * Loop nodes (0x160004) and records (0x160005), records along a cut line (0x160006)
 * and points of segment chains (0x160007). */
struct GoModuleLists {
  KtFreeList eloop_records = nullptr, loop_records = nullptr;
  KtFreeList isect_records = nullptr, point_records = nullptr;
};
extern GoModuleLists g_go_lists;
inline GoVars *ks_go_vars() { return g_go.load(std::memory_order_acquire); }

/* The calling thread's context: its own copy inside the faceting process, else the
 * main record; null while the module is down. */
inline GoContext *ks_go_context() {
  GoVars *v = ks_go_vars();
  if (!v) return nullptr;
  auto *c = static_cast<GoContext *>(KiContext(go::kModule));
  return c ? c : &v->main;
}

/* ---- 2-D segments (go_segs2d.cpp) ------------------------------------------------------------- */
/* The number of segments of a loop's chain: from the first through `last`, or to the
 * segment whose next is null or the first. A chain that runs into a cycle missing
 * the first sets *cycle and counts each segment once. */
KtNat32 ks_go_chain_length(const KtSegmentLoop *loop, bool *cycle);
KtStatus ks_go_init_api(void);
KtStatus ks_go_purge(void);
KtStatus ks_go_term_api(void);
KtStatus go_contx_copy(void *master, void **entry);
KtStatus go_contx_delete(void *context);
KtStatus go_contx_update(void *context);
KtStatus KsGoThreadInitialiseApi(GoContext *copy, const GoContext *main);
KtStatus KsGoThreadTerminateApi(GoContext *copy);

/* ---- ring triangulation (go_triangulate.cpp) ---------------------------------------------------- */
/* strict = 1: a diagonal may touch no loop edge but those at its ends; 0 (the polygon
 * mesher): also edges at points that coincide with its own ends. */
KtStatus KsTriangulateSegmentLoop(KtSegmentLoop *loop, KtBoolean strict, KtSegmentTriangleFunc triangle,
                                  KtSegmentMarkFunc mark);
KtStatus KsInitialiseSegs2dTriangulate(void);
/* With `plain` the ear searches of short rings keep nothing from one search to the
 * next (every blocked ear is tested again in full): the straightforward search,
 * which chooses the same ears more slowly. For tests and benchmarks. */
void ks_go_set_plain_ear_search(bool plain);
KtStatus KsPurgeSegs2dTriangulate(void);
KtStatus KsTerminateSegs2dTriangulate(void);

/* ---- progress and interrupts (go_module.cpp) --------------------------------------------------- */
KtStatus ks_go_progress(KtDouble fraction);
KtStatus ks_go_check_interrupt(void);

/* ---- words inside entity blocks ---------------------------------------------------------------------- */
namespace go {
inline void *block_word(const void *block, KtInt32 at) {
  void *w;
  std::memcpy(&w, static_cast<const char *>(block) + at, sizeof w);
  return w;
}
inline void set_block_word(void *block, KtInt32 at, const void *w) {
  std::memcpy(static_cast<char *>(block) + at, &w, sizeof w);
}
/* Opens a ring held by its last node and hands each node to `give`, first to last. */
template <typename Node, typename Give> void give_ring(Node *last, Give &&give) {
  if (!last) return;
  Node *n = last->next;
  last->next = nullptr;
  while (n) {
    Node *after = n->next;
    give(n);
    n = after;
  }
}
/* The entity a primitive's list property names first (its polygons, vertices or edges). */
inline void *first_entity(KtPrim *prim, KtNat32 code) {
  _data v = ki::data_none();
  if (KI_FAILED(KiPrimitiveGetProperty(prim, code, &v)) || !v.value.ptr) return nullptr;
  return *static_cast<void **>(v.value.ptr);
}
}  // namespace go

/* ---- reversal (go_reverse.cpp) ---------------------------------------------------------------------- */
namespace go {
struct PolygonOffsets {
  KtInt32 vrefs, clip, plane, next;
  explicit PolygonOffsets(KtContents *contents);
};
/* The polygon wound the other way (its first corner kept), its plane negated. */
KtStatus go_reverse_polygon(KtPolygon *poly, const PolygonOffsets &offsets);
}  // namespace go
/* Takes the polygons out of the primitive's polygon ring (go_consistent.cpp). */
void ks_go_unlink_polygons(KtPrim *prim, const std::vector<KtPolygon *> &gone);

/* ---- meshing call-backs (go_callbacks.cpp) ----------------------------------------------------------- */
KtStatus ks_go_callbacks_delete(KtMeshingCallBacks *record);
KtStatus ks_go_callbacks_assign(KtMeshingCallBacks **holder, KtMeshingCallBacks *record);

/* ---- meshing refinements (go_refine.cpp) -------------------------------------------------------------- */
/* The working refinement of the triangulation about to run: the primitive's criteria
 * over the client's or the module's default. */
KtStatus ks_go_meshref_merge(KtPrim *prim);
KtStatus ks_go_meshref_delete(KtMeshingRefinement *refinement);
KtStatus ks_go_meshref_set_default(KtMeshingRefinement *refinement);
/* The working refinement's hooks, the defaults where it names none. */
KtMeshingBridgeFunc ks_go_bridge_hook(void);
KtMeshingSplitFunc ks_go_split_hook(void);
KtMeshingSwapFunc ks_go_swap_hook(void);
KtMeshingTriPropertiesFunc ks_go_triangle_hook(void);

/* ---- the mesher (go_mesh.cpp) --------------------------------------------------------------------------- */
KtStatus ks_go_check_prim(KtPrim *prim);
KtGoMesh *ks_go_prim_mesh_create(KtPrim *prim);
KtStatus ks_go_triangle_mesh_create(KtPrim *prim, KtGoMesh **mesh, bool build_faces);
KtStatus ks_go_mesh_destroy(KtGoMesh *mesh);
/* Faces, edges and references of a mesh. */
KtGoMeshFace *ks_go_create_face(KtGoMesh *mesh, KtPolygon *polygon, KtNat32 flags);
KtGoMeshEdge *go_create_edge(KtGoMesh *mesh, KtVert *first, KtVert *second, KtGoMeshFace *left, KtGoMeshFace *right);
KtGoMeshEdgeRef *go_edge_create_ref(KtGoMeshEdge *edge);
void go_edge_eval_length(KtGoMesh *mesh, KtGoMeshEdge *edge);
KtStatus go_face_destroy(KtGoMesh *mesh, KtGoMeshFace *face);  /* null: every face */
KtStatus go_edge_destroy(KtGoMesh *mesh, KtGoMeshEdge *edge);  /* null: every edge */
KtStatus go_edge_ref_destroy(KtGoMeshEdgeRef *ref);
/* Polygon data through the mesh's offsets. */
KtVertexReference *ks_go_vrefs(const KtGoMesh *mesh, KtPolygon *poly);
void ks_go_set_vrefs(const KtGoMesh *mesh, KtPolygon *poly, KtVertexReference *ring);
const KtFloat *ks_go_world(const KtGoMesh *mesh, KtVert *vertex);
const KtFloat *ks_go_plane(const KtGoMesh *mesh, KtPolygon *poly);
KtStatus ks_go_mesh_initialise(void);
KtStatus ks_go_mesh_terminate(void);

/* ---- swaps and splits (go_swap.cpp) ----------------------------------------------------------------------- */
KtStatus ks_go_DCedges_initialise(KtGoMesh *mesh);
KtStatus ks_go_push_edge(KtGoMesh *mesh, KtGoMeshEdge *edge);
KtStatus ks_go_mesh_CDT(KtGoMesh *mesh, KtEnum swap_mode, KtMeshingSwapFunc swap);
KtStatus process_DCedges(KtGoMesh *mesh, bool all_pairs, KtMeshingSwapFunc swap);
KtStatus ks_go_edge_splitting(KtPrim *prim, KtDouble max_length, bool keep_edges, KtGoMesh **mesh);
KtStatus ks_go_mesh_poly_count(KtGoMesh *mesh, KtNat32 target, KtEnum swap_mode);
KtStatus ks_go_mesh_max_edge_length(KtGoMesh *mesh, KtDouble max_length, KtEnum swap_mode);
KtStatus split_face_edge(KtGoMesh *mesh, KtGoMeshFace *face, KtVertexReference *r, KtGoMeshEdgeRef *s, KtNat32 count,
                         KtMeshingSplitFunc split, bool push);
KtGoMeshEdge *mesh_face_insert_bridge(KtGoMesh *mesh, KtGoMeshFace *face, KtVertexReference *a, KtVertexReference *b,
                                      KtMeshingBridgeFunc bridge, bool push);

/* ---- triangle meshes and strips (go_trimesh.cpp, go_strips.cpp) -------------------------------------------- */
KtStatus ks_go_init_tri_mesh(void);
KtStatus ks_go_term_tri_mesh(void);
KtStatus ks_go_init_tri_mesh_objects(void);
KtStatus ks_go_init_tri_mesh_ksa_interpreters(void);
/* Frees the strips of a mesh with their vertex-reference rings, and the mesh. */
KtStatus ks_go_tri_mesh_free(KtPrim *prim, KtTriMesh *mesh);
KtTriMesh *ks_go_tri_mesh_alloc(void);
KtTriStrip *ks_go_tri_strip_alloc(void);
KtStatus ks_go_tri_strip_free(KtTriStrip *strip);

/* ---- module parts' start and stop ------------------------------------------------------------------------- */
KtStatus ks_go_callbacks_initialise(void);
KtStatus ks_go_callbacks_terminate(void);
KtStatus ks_go_meshref_initialise(void);
KtStatus ks_go_meshref_terminate(void);

/* ---- interpenetration's nearness tests and tolerance (go_near.cpp) ------------------------------ */
/* Bounds are six floats: x min, x max, y min, y max, z min, z max. */
bool go_bounds_overlap(const KtFloat a[6], const KtFloat b[6]);
KtFloat go_eval_geom_epsilon(const KtFloat bounds[6]);
/* p on the infinite line through a and b; p in the axis box of a and b (with slack). */
bool go_pt_near_line(const KtPoint &p, const KtPoint &a, const KtPoint &b);
bool go_point_near_edge(const KtPoint &p, const KtPoint &a, const KtPoint &b);

/* ---- edge loops of interpenetration (go_loops.cpp) ---------------------------------------------- */
/* Where a contents record keeps what interpenetration reads: primitive, polygon,
 * edge and vertex properties; negative when absent. */
struct GoOffsets {
  KtContents *contents;
  KtInt32 prim_bounds, prim_edges, prim_polys, prim_verts;
  KtInt32 poly_edges, poly_vrefs, poly_plane, poly_area, poly_flags, poly_next, poly_loops;
  KtInt32 edge_next, edge_flags, edge_vrefs, edge_polys, edge_wings;
  KtInt32 vert_world, vert_next, vert_covert;
};

namespace go {
/* Edge flags written by interpenetration. */
constexpr KtNat32 kEdgeBoundary = 0x2u;
constexpr KtNat32 kEdgeSplitOff = 0x10u;
constexpr KtNat32 kEdgeMade = 0x20u;  /* without kEdgeCut: a bridge */
constexpr KtNat32 kEdgeCut = 0x200u;
constexpr KtNat32 kEdgeWalkedForward = 0x400u;
constexpr KtNat32 kEdgeWalkedBackward = 0x800u;
constexpr KtNat32 kEdgeDoomed = 0x100000u;
constexpr KtNat32 kEdgeOperators = 0x8000000u;

/* A node of a loop: the edge and the way the loop runs along it. */
constexpr KtNat32 kNodeForward = 0x1u, kNodeBackward = 0x2u, kNodeRepeated = 0x4u;
struct Eloop {
  KtNat32 flags;
  KtEdge *edge;
  Eloop *next;
};
/* Loop codes. */
constexpr KtNat32 kLoopOuter = 0, kLoopIsland = 1, kLoopHole = 2, kLoopUnclassified = 3;
struct Loop {
  KtNat32 code;
  Eloop *ring; /* held by its most recent node */
  Loop *next;
};
}  // namespace go

KtStatus ks_go_init_d0_prop(void);
KtStatus ks_go_loops_free_list_init(void);
KtStatus ks_go_loops_free_list_term(void);
/* The primitive's offsets table, made when its contents are new to this run; null
 * without memory. The count goes back to 0 at the start of every run. */
GoOffsets *ks_go_get_offsets(KtPrim *prim);
void ks_go_reset_offsets(void);
KtStatus ks_go_init_bounds_contents(KtPrim *prim);
KtStatus ks_go_init_contents(KtPrim *prim);
KtStatus ks_go_prim_create_loops(KtPrim *prim);
KtStatus ks_go_prim_destroy_loops(KtPrim *prim);
KtStatus go_add_to_edge_loop(go::Eloop **ring, KtEdge *edge, bool forward);
void go_wipe_eloop(go::Eloop *ring, const GoOffsets *o);
KtNat32 go_loop_classify(go::Eloop *ring, const GoOffsets *o, int a, int b, bool normal_positive, bool boundary_test);
/* The projection of a polygon: the axes across its plane normal's dominant axis. */
void go_projection_axes(const KtFloat normal[3], int *a, int *b, bool *positive);
KtStatus go_check_poly_edge(KtPrim *prim, KtEdge *edge, KtNat32 mask, const GoOffsets *o);
KtEdge *go_create_new_edge(KtPrim *prim, KtPolygon *poly, const GoOffsets *o, KtVert *start, KtVert *end,
                           bool intersection, bool link);
void go_set_wings(KtEdge *made, KtEdge *neighbour, const GoOffsets *o, int kind);
KtStatus go_loop_link_loop(KtPrim *prim, KtPolygon *poly, go::Loop *a, go::Loop *b, const GoOffsets *o);

/* ---- cut edges and polygon splitting (go_cut.cpp) -------------------------------------------------- */
namespace go {
constexpr KtNat32 kSegmentStart = 256, kSegmentEnd = 1024;
}
/* A point of a chain of segments along a cut line, with what it lies on in each of
 * the two polygons of the pair (column 0 the first, 1 the second). */
struct GoPtOnLine {
  GoPtOnLine *next;
  KtNat32 state; /* 256: a segment starts here; 1024: the last segment ends here */
  KtFloat point[3];
  KtFloat t;
  KtVert *vertex[2];
  KtEdge *edge[2];
  KtFloat line[2][3]; /* the 2-D line through the edge */
};
/* ---- intersections of polygon pairs (go_isect.cpp) ----------------------------------------------- */
struct GoSideRecord {
  KtVert *vertex;
  KtEdge *edge;
  KtNat32 side;
  KtFloat dist;
  const KtFloat *pos;
};
/* A place where a polygon's boundary meets the other polygon's plane: up to four
 * codes of how the boundary arrives and leaves (a vertex met by several loop nodes
 * collects one per visit), then the state of the line just after it. */
struct GoIsect {
  KtNat8 codes[4];
  KtNat32 count; /* the codes entered, a fifth visit and beyond counted only */
  KtNat32 state; /* 256 inside, 512 on, 1024 outside */
  KtVert *vertex; /* none where an edge crosses the plane */
  KtEdge *edge;
  KtFloat point[3];
  KtFloat t;
  GoIsect *next;
};
/* Enters a place into a list kept in ascending t, merging it with a record of the
 * same vertex or, for a crossing, of the same edge. */
KtStatus go_update_isect_ll(GoIsect **head, const KtFloat point[3], KtVert *vertex, KtFloat t, KtEdge *edge,
                            KtNat32 code);
/* Gives every record of the list back; the OR of the statuses. */
KtStatus go_clean_isect_ll(GoIsect *list);
KtStatus ks_go_isect_free_list_init(void);
KtStatus ks_go_isect_free_list_term(void);
/* Cuts the first polygon (and with split_both the second) where the two cross. */
KtStatus go_poly_intersect_poly(KtPrim *prim_a, KtPolygon *a, const GoOffsets *oa, KtPrim *prim_b, KtPolygon *b,
                                const GoOffsets *ob, bool split_both);
/* Appends a reference to every polygonal primitive the primitive leads to (itself, or
 * a group's members in turn) at the end of the circular list; 0x40000002 when a
 * reference cannot be made. */
KtStatus go_build_poly_mesh_pref(KtPrim *prim, _pref **list);
/* The polygonal primitives of the list as a new ring; 16 for no list, else the
 * first failure of the collection. The run's offsets tables start afresh. */
KtStatus ks_go_prune_input(_pref *list, _pref **pruned);
/* Process 0x160002 on the current primitive list. */
KtStatus ks_go_poly_interpenetrate(void);
/* The wall polygon of the current run. */
KtStatus go_init_d0(void);
KtStatus go_term_d0(void);

KtStatus ks_go_add_intersect_edges(KtPrim *prim, KtPolygon *poly, const GoOffsets *o, GoPtOnLine *chain,
                                   bool first_polygon);
KtVert *ks_go_create_vertex(KtPrim *prim, KtPolygon *poly, const GoOffsets *o, KtEdge *edge, const KtFloat point[3]);
KtEdge *go_split_edge(KtPrim *prim, KtPolygon *poly, const GoOffsets *o, KtEdge *edge, KtVert *vertex);
KtEdge *go_locate_rCW(const GoOffsets *o, KtEdge *edge);

/* ---- the consistency pass's free lists (go_consistent.cpp) ------------------------------------------- */
/* Face records (0x160012), face-record references (0x160013) and edge records
 * (0x160014); a second start is refused, a list not made answers 0x40000002. */
KtStatus ks_go_norm_initialise(void);
KtStatus ks_go_norm_terminate(void);

/* ---- the module's own steps (go_module.cpp) --------------------------------------------------------- */
KtStatus ks_go_init_vars(void);
KtStatus ks_go_term_vars(void);
KtStatus ks_go_init_prim(void);
KtStatus ks_go_term_prim(void);

/* ---- bytecode stubs (go_stubs.cpp) ------------------------------------------------------------------ */
KtStatus ks_go_register_vm_stubs(void);

#endif /* KI_GO_INTERNAL_H */
