/*
 * fa_output.h - the facet output builder: collects the polygons, vertices and
 * edges that tessellation emits for one face and assembles them into one output
 * primitive, filling every property of the requested contents that it can
 * compute. Every operation does nothing once the failure word is negative.
 */
#ifndef KI_FA_OUTPUT_H
#define KI_FA_OUTPUT_H

#include "fa_curvature.h"
#include "kigeom.h"

struct FaContext;

namespace fa {
/* Content flags. */
constexpr KtNat32 kFdParametric = 0x1, kFdContentsRead = 0x2, kFdTangents = 0x4, kFdNormals = 0x8,
                  kFdDerivs = 0x10, kFdDerivs2 = 0x20, kFdScreenGiven = 0x40, kFdOtherModules = 0x80,
                  kFdMapping = 0x100, kFdEdges = 0x200, kFdPolyEdges = 0x400, kFdBounds = 0x800,
                  kFdBoundsStarted = 0x1000, kFdPolygonMode = 0x2000, kFdCovert = 0x4000;
/* Curvature flags beyond the selection bits: the running ranges kept. */
constexpr KtNat32 kFdRangeGaussian = 0x20, kFdRangeMean = 0x40, kFdRangeAbsolute = 0x80, kFdRangePrincipal = 0x100;
/* Failure-word bits of the builder. */
constexpr KtNat32 kFailed = 0x80000000u, kFailMemoryWord = 0x80000100u, kFailInterruptWord = 0x80000080u,
                  kFailNoPlane = 0x10, kFailTwoVertices = 0x8, kFailOneVertex = 0x4, kFailOther = 0x1;
constexpr KtNat32 kFdPollMask = 1023;
}  // namespace fa

/* The value of a property of another module at a vertex, or second derivatives
 * (code 0x413, nine doubles Puu, Puv, Pvv): 0 when answered. */
typedef KtStatus (*FaVertexPropertyFunc)(const FaSurfaceRecord *surface, KtDouble t, const KtDouble uv[2],
                                         KtNat32 code, void *value);
/* Projects a point with the faceting view into (x, y, z, w). */
typedef KtBoolean (*FaProjectFunc)(void *view, const KtDouble point[3], KtFloat out[4]);
typedef KtBoolean (*FaInterruptFunc)(void);

/* A property of the output contents and its byte offset in the entity block. */
struct FaPropertySlot {
  KtNat32 code;
  KtInt32 offset;
};
/* A table of slots that grows as the contents need. */
struct FaPropertyTable {
  FaPropertySlot *slots;
  KtNat32 count, capacity;
};

struct FaFacetData {
  KtPrim *source;
  KtPolygon *first_poly, *last_poly;
  KtEdge *first_edge, *last_edge, *poly_first_edge, *poly_last_edge;
  KtVert *first_vert, *last_vert;
  KtVertexReference *first_ref, *prev_ref, *cur_ref;
  KtNat32 npolys, nedges, nrefs, nverts;
  struct {
    KtInt32 poly_next, poly_vrefs, poly_prev, edge_next, edge_vrefs, poly_edges, edge_edges, poly_flags, vert_next,
        vert_world, vert_covert;
  } at;
  FaPropertyTable prim, poly, edge, vert;
  KtFloat bounds[6];
  KtDouble u_offset, u_scale, u_sign, v_offset, v_scale, v_sign;
  KtPolygon *poly_building;
  const FaSurfaceRecord *surface;
  FaVertexPropertyFunc property;
  void *topology;
  KtDouble curvature_range[4][2]; /* Gaussian, mean, absolute, principal: minimum, maximum */
  KtNat32 surface_samples, surface_level, curve_samples, curve_level;
  const KtDouble *sample_table;
  KtNat32 counter, mask;
  FaInterruptFunc interrupt;
  KtPrim *output;
  KtNat32 failure;
  KtStatus *status_word;
  KtNat32 content_flags;
  KtNat32 curvature_flags;
  KtFreeList references;  /* the thread's vertex-reference generator, or null */
  KtFreeList curve_list; /* a working list of curve faceting while it runs */
  void *curve;           /* the curve being faceted */
  void *view;
  FaProjectFunc project;
};

/* The builder's part of the module: the required property table and the system's
 * generic-reference list noted in the context (0x20000012 when up already); purge
 * checks it is up; terminate gives back every thread's reference generator. */
KtStatus KsInitialiseFacetData(void);
KtStatus KsPurgeFacetData(void);
KtStatus KsTerminateFacetData(void);
/* A worker copy takes its thread's reference generator (0x20000006 without memory);
 * the generator outlives the copy, for the thread's later copies, and goes back to
 * the system's list when the thread ends or the module terminates. */
KtStatus KsThreadInitialiseFacetData(FaContext *copy);
KtStatus KsThreadTerminateFacetData(FaContext *copy);

/* Sets the record up; with make_output also builds the output primitive and reads
 * its contents. uv_bound and uv_window are u0, u1, v0, v1 (window may be null). */
KtStatus KsFacetDataInit(FaFacetData *fd, KtPrim *source, KtContents *contents, void *view, FaProjectFunc project,
                         KtBoolean covert, KtBoolean polygon_mode, const KtDouble *uv_bound, const KtDouble *uv_window,
                         const FaSurfaceRecord *surface, FaVertexPropertyFunc property, void *topology,
                         FaInterruptFunc interrupt, KtBoolean make_output);
KtPolygon *KsFacetDataBeginPoly(FaFacetData *fd, const KtDouble position[3], KtVert *vertex);
KtVert *KsFacetDataCreateVertex(FaFacetData *fd, KtDouble t, const KtDouble uv[2], const KtDouble position[3],
                                const KtDouble *normal, const KtDouble *pu, const KtDouble *pv, const KtFloat *screen,
                                KtVert *source);
KtNat32 KsFacetDataAddVertex(FaFacetData *fd, const KtDouble *position, KtVert *vertex);
KtNat32 KsFacetDataEndPoly(FaFacetData *fd);
KtNat32 KsFacetDataAddVertexToPrimitive(FaFacetData *fd, const KtDouble *position, KtVert *vertex);
KtNat32 KsFacetDataSetPrimitiveProps(FaFacetData *fd);
KtStatus KsFacetDataClean(FaFacetData *fd);
KtVertexReference *KsFacetDataCreateVref(FaFacetData *fd, KtVert *vertex);
/* The calling thread's vertex-reference generator, made at its first call (null
 * without memory); all still held are given back by the terminate. */
KtFreeList ks_fa_thread_references(void);
KtStatus ks_fa_thread_references_terminate(void);
KtStatus KsFacetDataDestroyVref(FaFacetData *fd, KtVertexReference *reference);

#endif /* KI_FA_OUTPUT_H */
