/*
 * fa_internal.h - the contract between the files of the faceter: the faceter
 * context (one record holding every part's state, copied byte for byte for the
 * worker threads of the faceting process), the facet-refinement record and its
 * usable copy, and the steps and services of the parts built so far.
 */
#ifndef KI_FA_INTERNAL_H
#define KI_FA_INTERNAL_H

#include <atomic>

#include "fa_cove.h"
#include "fa_memory.h"
#include "fa_quad.h"
#include "fa_segment.h"
#include "fa_silhouette.h"
#include "fa_tessellate.h"
#include "ki_freelist.h"
#include "ki_kernel.h"
#include "ki_support.hpp"
#include "kifacet.h"

namespace fa {

constexpr KtNat32 kModule = KI_MODULE_FACETER;
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;       // 0x20000012
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY; // 0x20000006
constexpr KtStatus kNoPrecision = 0x20000022u;
constexpr int kTolerances = 5;
constexpr int kSamples = 16;
constexpr int kArchiveCallBacks = 10;

}  // namespace fa

/* ---- facet refinements -------------------------------------------------------------------------- */

/* Flag bits of a refinement's lower half: criteria set (in field order), levels,
 * boundary factor, view-independent criteria (usable copies only), criteria changed,
 * destroyed through the public interface. The upper half holds the user flags. */
enum : KtNat32 {
  kFrFlatness = 0x1u,
  kFrSilTol = 0x2u,
  kFrMinPixelArea = 0x4u,
  kFrSurfDev = 0x8u,
  kFrNormDev = 0x10u,
  kFrMinFacetSize = 0x20u,
  kFrAspectRatio = 0x40u,
  kFrUvFlatness = 0x80u,
  kFrArcLength = 0x100u,
  kFrMinLevel = 0x200u,
  kFrMaxLevel = 0x400u,
  kFrBdyFactor = 0x800u,
  kFrViewIndependent = 0x1000u,
  kFrChanged = 0x4000u,
  kFrDestroyed = 0x8000u,
  kFrViewDependent = kFrFlatness | kFrSilTol | kFrMinPixelArea,
  kFrUserShift = 16,
};

struct _KtFacetRefinement {
  KtDouble flatness;
  KtDouble sil_tol;
  KtDouble min_pixel_area;
  KtDouble surf_dev;
  KtDouble norm_dev; /* degrees */
  KtDouble min_facet_size;
  KtDouble aspect_ratio;
  KtDouble uv_flatness;
  KtDouble arc_length;
  KtDouble bdy_factor;
  KtNat32 flags;
  KtNat16 min_level;
  KtNat16 max_level;
  KtNat32 refs; /* holders; changed atomically */
};

/* A refinement prepared for one faceting call: squared lengths, normal deviations as
 * 1 - cosine, and the boundary variants. */
struct KtUsableFacetRefinement {
  _KtFacetRefinement r;
  KtDouble bdy_flatness;
  KtDouble bdy_surf_dev;
  KtDouble bdy_norm_dev;
};

/* ---- the faceter context ------------------------------------------------------------------------ */

/* The refinements' block: the built-in record, the default refinement (holding one
 * reference), the automatic view-independent switch, the record pool, and the object
 * streams' and archives' functions fetched at update. */
struct FaRefinements {
  _KtFacetRefinement builtin;
  KtFacetRefinement *default_refinement;
  KtBoolean view_independent; /* shared across threads: reached only through std::atomic_ref */
  KtFreeList records;
  KtFunc stream_write, stream_read, stream_version;
  KtFunc archive[fa::kArchiveCallBacks];
  void *interpreter;
  KtBoolean initialised;
};

/* The curve faceting's words: its part started, and a run left open by the interval
 * before (kept only between the pieces of one run). */
struct FaCurveWords {
  KtBoolean initialised;
  KtBoolean run_pending;
};

struct FaContext {
  KtDouble tolerance[fa::kTolerances];
  KtDouble tolerance_default[fa::kTolerances];
  KtDouble tolerance_min[fa::kTolerances];
  KtDouble tolerance_max[fa::kTolerances];
  KtBoolean retain_edge_data;
  KtBitfield share_mode;
  KtNat8 sampling[4]; /* direction 0 count and level limit, direction 1 count and level limit */
  KtDouble *sample_table;
  KtEnum quality;
  KtNat32 output_edge_mask;
  KtBitfield failure_mask;
  KtNat32 spare;
  /* The precision tolerances derived from tolerance 4, kept with the tolerances so
   * that a worker's own settings stay its own. */
  KtDouble precision[3];
  struct {
    KtDouble tolerance; /* ten times the first precision tolerance */
    KtBoolean fast_connect;
  } cove;
  KtThreadLock lock; /* serialises the building of a face edge's segment lists */
  /* The generator lines: the mode, the thread's working block (facet data, class
   * tables, collected loop polylines) and the pool of generator curves. */
  struct {
    KtBoolean mode;
    void *work;
    KtFreeList curves;
  } generators;
  /* The face driver: the thread's surface-data record, reused by every faceting
   * call, and the one in use (null between calls). */
  struct {
    void *working;
    void *in_use;
  } facet;
  FaMemory memory;
  FaQuads quads;
  FaQuadSubdivision subdivision;
  FaSegments segments;
  FaCoveWork cove_work;
  FaTileWork tile;
  FaSilhouetteWork silhouette;
  FaRefinements refinements;
  void *current_surface_data;
  FaCurveWords curve;
  /* The edge records' pools (shared by every thread: a shared edge's records may be
   * freed by a face faceted on another thread), and the scratch of the shared edge
   * being faceted: current edge segment and its list, current face-edge segment and
   * its list, and whether a record of it could not be had. */
  struct {
    KtFreeList lists[4];
    void *eseg, *eseg_list, *feseg, *feseg_list;
    KtBoolean lost;
  } edges;
  /* The segmentation of one face's trimming loops: facet tolerances 0 and 1, the
   * surface data, the loop list being built, the last segment made, the first segment
   * of the current face edge, the current face loop and face edge. */
  struct {
    KtDouble tolerance[2];
    void *data;
    void *loops;
    void *last;
    void *edge_first;
    void *face_loop;
    void *face_edge;
  } face_loops;
  /* The convergence tests' scratch, rewritten by each test: the surface data being
   * subdivided, the edge bits, the projected surface middles of the four edges and
   * the diagonal, the four edge deviations and the trimming segments being merged. */
  struct {
    void *data;
    KtNat8 edge_bits[4];
    KtHPoint projected[5];
    KtDouble deviation[4];
    void *trim_segments;
    KtDouble share_tolerance; /* read once for a quad's merges */
  } convergence;
  /* The preprocessing of trimming loops: the classification loop (or list) the keep
   * test of spike tips reads, its mode (0 one loop, 1 the whole list) and the
   * inverted flag of the classification. */
  struct {
    void *vertex;
    void *classification;
    KtInt32 mode;
    KtInt32 inverted;
  } preprocess;
  /* The monotone regions: the linear flag of new vertices and the tolerance. */
  struct {
    KtBoolean initialised;
    KtInt32 linear;
    KtDouble tolerance;
  } monotone;
  /* The trimmed quad tree: its cell pool, the classification loops and call-backs
   * of the subdivision under way, and whether cuts respect the trimming chords. */
  struct {
    KtFreeList cells;
    void *classification;
    KtBoolean respect_segments;
    KtBoolean initialised;
    void *converge, *vertex, *made;
    KtInt32 tessellation;
    void *output, *polygon, *mark;
  } tile_cove;
  /* The tessellation of one face: the coincidence tolerance, the surface data and
   * its output builder, the collapsed edges, the edge bits, the retaining
   * generators' index buffer and the generator. */
  struct {
    KtDouble tolerance;
    void *data;
    void *builder;
    KtNat8 collapsed;
    KtNat8 edge_bits[4];
    KtInt32 *index;
    KtNat32 capacity;
    void *generator;
  } tessellate;
  struct {
    KtDouble silhouette_tolerance;
    KtDouble share_tolerance; /* facet tolerance 0, read when a vertex scope opens */
    KtDouble snap_tolerance;  /* ten times the share tolerance */
    KtFreeList global_pool;
    KtFreeList pool;          /* in use: the global one, or a worker's child of it */
    void *current;            /* the surface data of the innermost open scope */
    void *saved;              /* the one it hides */
  } surface_vertices;
  struct {
    void *object_transform;
    KtGenericReference instance_transforms;
    KtGenericReference view_transforms;
    KtBoolean initialised;
  } utilities;
  /* The facet output builder, once up: the properties every output has, the system's
   * generic-reference list, and the reference generator of a worker copy's thread. */
  struct {
    const KtNat32 *required;
    KtNat32 required_count;
    KtFreeList system_references;
    KtFreeList references;
  } facet_data;
  /* Facet merging: the stores of merge nodes (0xD0063), of stitching's parameter
   * nodes (0xD0061), of pending-split records (0xD0065) and of replacement records
   * (0xD0064), and the stamp every merge raises, which marks the shared edges it has
   * stitched. */
  struct {
    KtFreeList nodes, parameters, splits, replacements;
    KtNat32 stamp;
  } merge;
  KtNat32 stubs_registered;
};

/* The global context: the one every thread uses outside the faceting process. */
extern std::atomic<FaContext *> g_fa_global;

/* The calling thread's context: its own copy while process 0xE0001 runs, else the
 * global one; null while the module is down. */
FaContext *KsFacetGetContext(void);

/* ---- context (fa_module.cpp) --------------------------------------------------------------------- */
KtStatus fa_contx_copy(void *context, void **copy);
KtStatus fa_contx_delete(void *copy);
KtStatus fa_contx_update(void *context);
KtStatus KsInitialiseFacetVars(void);
KtStatus KsPurgeFacetVars(void);
KtStatus KsTerminateFacetVars(void);
KtStatus KsInitialiseFacetUtilities(void);
KtStatus KsPurgeFacetUtilities(void);
KtStatus KsTerminateFacetUtilities(void);

/* ---- controls and tolerances (fa_control.cpp) ----------------------------------------------------- */
KtStatus KsInitialiseFaceterControl(void);
KtStatus KsTerminateFaceterControl(void);
/* 1 when the value was taken as given (or a value <= 0 restored the default), 0 when clamped. */
KtInt32 KsSetFacetTolerance(KtInt32 index, KtDouble value);
KtDouble KsGetFacetTolerance(KtInt32 index);
KtStatus ks_fa_refresh_precision_tols(void);
/* The calling thread's precision tolerances: relative, absolute, angular. */
const KtDouble *ks_fa_get_precision_tols(void);
KtStatus KsSetFacetSubdivisionSampling(KtInt32 kind, KtNat32 count, KtNat32 level);
const KtDouble *KsGetFacetSubdivisionSampling(KtInt32 kind, KtNat32 *count, KtNat32 *level);
KtStatus KsSetRetainDataForEdgeSharing(KtBoolean flag);
KtBoolean KsRetainDataForEdgeSharing(void);
KtStatus KsSetFacetShareMode(KtBitfield bits);
KtBitfield KsGetFacetShareMode(void);
KtStatus KsSetFacetGeneratorMode(KtBoolean mode);
KtBoolean KsGetFacetGeneratorMode(void);
KtStatus KsFacetSetQuality(KtEnum level);
KtEnum KsFacetGetQuality(void);
KtStatus KsFacetSetFailureMask(KtBitfield bits);
KtBitfield KsFacetGetFailureMask(void);
KtStatus KsCoveSetFastConnectLoops(KtBoolean flag);
KtBoolean KsCoveGetFastConnectLoops(void);
KtStatus KsFacetCheckForFailure(KtNat32 failure, KtPrim *primitive);
/* The generators' working block, mode 0 (fa_generators.cpp). */
KtStatus KsInitialiseGenerators(void);

/* ---- refinements (fa_refine.cpp, fa_refine_io.cpp) -------------------------------------------------- */
KtStatus KsInitialiseFacetRefinements(void);
KtStatus KsUpdateFacetRefinements(void);
KtStatus KsPurgeFacetRefinements(void);
KtStatus KsTerminateFacetRefinements(void);
KtFacetRefinement *KsFacetRefinementCreate(void);
KtFacetRefinement *KsFacetRefinementCopy(const KtFacetRefinement *refinement);
KtStatus KsFacetRefinementDelete(KtFacetRefinement *refinement);
/* Takes one more reference and answers the record. */
KtFacetRefinement *ks_fa_refinement_hold(KtFacetRefinement *refinement);
KtStatus KsFacetRefinementDebug(KtFacetRefinement *refinement);
KtStatus KsFacetRefinementSetUserFlags(KtFacetRefinement *refinement, KtBitfield value);
KtBitfield KsFacetRefinementGetUserFlags(const KtFacetRefinement *refinement);
KtStatus KsFacetRefinementSetDefault(KtFacetRefinement *refinement);
KtFacetRefinement *KsFacetRefinementGetDefault(void);
KtStatus KsEnableViewIndepRefinements(KtBoolean on);
KtBoolean KsQueryViewIndepRefinements(void);
KtStatus KsGetUseableFacetRefinement(KtFacetRefinement *refinement, KtUsableFacetRefinement *usable);
KtStatus KsFacetRefinementScale(KtUsableFacetRefinement *usable, KtDouble scale, KtInt32 level_offset);
/* Declares the object type and the archive element while those modules run. */
KtStatus ks_fa_refinement_bind_streams(FaRefinements &block);
KtStatus ks_fa_refinement_bind_archives(FaRefinements &block);

/* ---- bytecode stubs (fa_stubs.cpp) ---------------------------------------------------------------------- */
KtStatus ks_fa_register_vm_stubs(void);

#endif /* KI_FA_INTERNAL_H */
