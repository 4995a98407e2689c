/*
 * go_internal.h - the contract between the files of the geometry operators: the
 * module variables, the per-thread context with the 2-D segment pools, the corner
 * record of the ring triangulation, and the module's steps.
 */
#ifndef KI_GO_INTERNAL_H
#define KI_GO_INTERNAL_H

#include <atomic>

#include "ki_freelist.h"
#include "ki_kernel.h"
#include "ki_stub.hpp"
#include "ki_support.hpp"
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
};

extern std::atomic<GoVars *> g_go;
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

/* ---- steps of parts not built into the module yet (go_later.cpp) --------------------------------- */
KtStatus ks_go_declare_d0_property(void);
KtStatus ks_go_init_edge_loops(void);
KtStatus ks_go_init_intersections(void);
KtStatus ks_go_init_tri_mesh(void);
KtStatus ks_go_init_meshing_callbacks(void);
KtStatus ks_go_init_meshing_refinements(void);
KtStatus ks_go_init_mesher(void);
KtStatus ks_go_init_consistency(void);
KtStatus ks_go_term_consistency(void);
KtStatus ks_go_term_mesher(void);
KtStatus ks_go_term_meshing_refinements(void);
KtStatus ks_go_term_meshing_callbacks(void);
KtStatus ks_go_term_tri_mesh(void);
KtStatus ks_go_term_edge_loops(void);
KtStatus ks_go_term_intersections(void);
KtStatus ks_go_register_tri_mesh_type(void);
KtStatus ks_go_declare_tri_mesh_interpreters(void);

/* ---- bytecode stubs (go_stubs.cpp) ------------------------------------------------------------------ */
KtStatus ks_go_register_vm_stubs(void);

#endif /* KI_GO_INTERNAL_H */
