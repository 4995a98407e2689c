// Inside the patch geometry module: the per-thread module context and its areas,
// the shared constants and the functions the module's parts call among themselves.
#ifndef KI_PT_INTERNAL_H
#define KI_PT_INTERNAL_H

#include <cmath>

#include "ki_freelist.h"
#include "ki_support.hpp"
#include "kiksaio.h"
#include "kipatch.h"

namespace pt {

constexpr KtNat32 kModule = KI_MODULE_PATCH;
constexpr KtStatus kBad = 0x40000012u;
constexpr KtStatus kUnanswered = KI_STATUS_BAD_ARG;  // 0x20000012
constexpr KtStatus kNoMemory = KI_STATUS_FATAL_MEMORY;
constexpr KtStatus kThreadNoMemory = KI_STATUS_NO_MEMORY;
constexpr KtStatus kFail = KI_STATUS_FAIL;
constexpr KtNat32 kSurfacesModule = 14, kArchiveModule = 150;

constexpr KtDouble kTolerance = 1e-10;  // relative test and valid weights
constexpr KtInt32 kBreakpoints = 9;     // bounds of B-spline patches: eighths of the range
constexpr KtNat16 kScratchStart = 50;

// a and b agree: |a - b| < t (1 + |a| + |b|).
inline bool same(KtDouble a, KtDouble b, KtDouble t = kTolerance) {
  return std::fabs(a - b) < t * (1 + std::fabs(a) + std::fabs(b));
}
inline bool valid_weight(KtDouble w) { return w >= kTolerance || w <= -kTolerance; }
inline KtNat32 dimension(KtNat32 flags) { return (flags & KI_PATCH_FLAG_RATIONAL) ? 4 : 3; }

// The archive module's functions, fetched by id while it runs, in this order.
enum ArchiveSlot {
  kArDeclare, kArDeclareAttribute, kArWriteStart, kArWriteEnd, kArReturn, kArGetData, kArSetData,
  kArSubElements, kArGetAttribute, kArGetPrev, kArInterpreterWrite, kArAttributeAdd, kArchiveSlots
};

struct BSplineArea {
  KtSurfDerivsFunc derivs;  // of the patch the sampled check works on
  KtDouble tolerance_cosine;
  KtDouble crease_threshold;  // 0: crease checks off
  KtFreeList free_list;       // shared
  KtSurfaceClass *surface_class;
  KtPatchFuncs funcs;
  // The refined copy (8 x 8 spans) of the last patch bounded on this thread.
  const KtBSplinePatch *bounds_patch;
  KtNat32 bounds_generation;
  KtBSplinePatch *refined;
  KtInt32 index_u[kBreakpoints], index_v[kBreakpoints];
  KtDouble break_u[kBreakpoints], break_v[kBreakpoints];
  // Basis values of both directions; each array holds `capacity` doubles.
  KtDouble *scratch[6];
  KtNat16 capacity;
};

struct BiCubicArea {
  KtFreeList free_list;  // shared
  KtSurfaceClass *surface_class;
  KtPatchFuncs funcs;
};

// Piecewise-linear curves and the segment cache of the last curve evaluated here.
struct LineArea {
  KtFreeList free_list;  // shared
  KtSurfaceCurveClass *curve_class;
  KtCurve2dFuncs funcs;
  const KtPieceWiseLine2d *curve;
  KtDouble last_t;  // 1e20 when empty: the next lookup starts at the first segment
  KtInt32 segment;
  KtInt32 deriv_segment;  // the segment (du, dv) belongs to, -1 for none
  KtDouble du, dv;
};

// B-spline curves and this thread's basis scratch.
struct CurveArea {
  KtFreeList free_list;  // shared
  KtSurfaceCurveClass *curve_class;
  KtCurve2dFuncs funcs;
  KtDouble *scratch[2];  // orders k and k - 1
  KtNat16 capacity;
};

struct BiLinearArea {
  KtFreeList free_list;  // shared
  KtSurfaceClass *surface_class;
  KtPatchFuncs funcs;
};

struct BezierArea {
  KtSurfaceClass *surface_class;
  KtPatchFuncs funcs;
};

// The sub-patch of the last (u, v) located on this thread.
struct MeshArea {
  KtFreeList free_list;  // shared
  KtSurfaceClass *surface_class;
  KtPatchFuncs funcs;
  const KtPatchMesh *mesh;
  KtNat32 generation;
  KtNat32 nu;
  KtDouble su, sv;
  const void *patch;
  KtDouble u0, v0;
};

struct PatchArea {
  const KtPatch *patch;  // the patch the cached grid was made for
  KtNat32 generation;
  KtDouble *grid;
  KtBoolean initialised;
};

struct ArchiveArea {
  KtBoolean declared;
  KtFunc slot[kArchiveSlots];
};

struct Context {
  LineArea line;
  CurveArea curve;
  BiLinearArea bilinear;
  BiCubicArea bicubic;
  BezierArea bezier;
  BSplineArea bspline;
  PatchArea patch;
  MeshArea mesh;
  ArchiveArea archive;
  KtBoolean stubs_registered;
};

// The calling thread's context, or null before the module starts.
inline Context *context() { return static_cast<Context *>(KiContext(kModule)); }

template <typename F> F archive(int which) {
  Context *c = context();
  return c ? reinterpret_cast<F>(c->archive.slot[which]) : nullptr;
}

// The standard cubic bases, row-major, [t^3 t^2 t 1] M G: Bezier, uniform B-spline,
// Catmull-Rom, Hermite (geometry point, tangent, point, tangent). Process-wide.
extern const KtDouble kStandardBases[4][16];

// The pre-read of a kind's element: a fresh record (references 1) attached to the
// element for its "Patch" child to fill; destroyed again when it cannot be attached.
template <typename R, typename Make, typename Destroy>
KtStatus pre_read(KcTagStackElement *element, Make make, Destroy destroy) {
  auto set = archive<decltype(&KsKSAReadStackSetData)>(kArSetData);
  if (!set) return kBad;
  R *r = make();
  if (!r) return KI_STATUS_NO_MEMORY;
  const KtStatus s = set(element, r);
  if (s) destroy(r);
  return s;
}

// A fresh generation number for a record that is (re)filled.
KtNat32 next_generation();

// A stored point of a patch: in its own mesh or through its references.
inline const KtDouble *stored_point(const KtPatch *p, KtNat32 index) {
  if (p->mesh) return p->mesh + std::size_t(index) * dimension(p->flags);
  return p->points ? p->points[index] : nullptr;
}

/* ---- evaluation from basis sums ---------------------------------------------------------------------- */

// The control points summed with the basis values (a) and with their derivatives, in
// homogeneous form (x, y, z, w).
struct Sums {
  KtDouble a[4], u[4], v[4], uu[4], uv[4], vv[4];
};

inline void add_weighted(KtDouble *to, KtDouble f, const KtDouble *p) {
  to[0] += f * p[0], to[1] += f * p[1], to[2] += f * p[2], to[3] += f * p[3];
}

// The homogeneous control points of a patch: a rational patch's own mesh, else its
// points as stored.
inline const KtDouble *sums_grid(KtPatch *h) {
  if ((h->flags & KI_PATCH_FLAG_RATIONAL) && h->mesh && !(h->flags & KI_PATCH_FLAG_SHARED_MESH)) return h->mesh;
  return KsGetCMesh(h);
}

inline bool rational_patch(const KtPatch *h) { return (h->flags & KI_PATCH_FLAG_RATIONAL) != 0; }

// P, Pu and Pv of the sums. A polynomial patch's sums are its point and derivatives
// as they stand (its basis weights need not sum to 1: a Hermite tangent is a vector);
// a rational patch's are divided by their weight, by the quotient rule.
inline void sums_first(const Sums &s, bool rational, KtDouble *p, KtDouble *pu, KtDouble *pv) {
  const KtDouble w = rational ? s.a[3] : 1;
  for (int i = 0; i < 3; ++i) {
    p[i] = s.a[i] / w;
    if (pu) pu[i] = rational ? (s.u[i] - s.u[3] * p[i]) / w : s.u[i];
    if (pv) pv[i] = rational ? (s.v[i] - s.v[3] * p[i]) / w : s.v[i];
  }
}

// Puu, Puv and Pvv of the sums, given P, Pu and Pv from sums_first.
inline void sums_second(const Sums &s, bool rational, const KtDouble *p, const KtDouble *pu, const KtDouble *pv,
                        KtDouble *puu, KtDouble *puv, KtDouble *pvv) {
  const KtDouble w = rational ? s.a[3] : 1, wu = s.u[3], wv = s.v[3];
  for (int i = 0; i < 3; ++i) {
    if (!rational) {
      puu[i] = s.uu[i], puv[i] = s.uv[i], pvv[i] = s.vv[i];
      continue;
    }
    puu[i] = (s.uu[i] - s.uu[3] * p[i] - 2 * wu * pu[i]) / w;
    puv[i] = (s.uv[i] - s.uv[3] * p[i] - wv * pu[i] - wu * pv[i]) / w;
    pvv[i] = (s.vv[i] - s.vv[3] * p[i] - 2 * wv * pv[i]) / w;
  }
}

// The knot interval of x for the spline (n, k), x clamped into its range.
KtInt32 find_interval(KtNat32 n, KtNat32 k, const KtDouble *t, KtDouble &x);
// Values of order m (m >= 1) on interval i, in out[0 .. m - 1].
void basis(const KtDouble *t, KtInt32 i, KtDouble x, KtNat32 m, KtDouble *out);
// Raises the k - 1 values in lower to the k values of order k in out.
void raise_basis(const KtDouble *t, KtInt32 i, KtDouble x, KtNat32 k, const KtDouble *lower, KtDouble *out);
// The knot vector is non-decreasing.
bool ascending(const KtDouble *t, KtNat32 count);

}  // namespace pt

/* ---- the parts' lifecycles, called by the module entry ---------------------------------------- */
KtStatus KsInitialisePatches(void);
KtStatus KsPurgePatches(void);
KtStatus KsTerminatePatches(void);
KtStatus KsThreadInitialisePatches(pt::PatchArea *area);
KtStatus KsThreadTerminatePatches(pt::PatchArea *area);
KtStatus ks_pt_init_patch_ksa_interp(void);

KtStatus KsInitialiseBSplinePatches(void);
KtStatus KsPurgeBSplinePatches(void);
KtStatus KsTerminateBSplinePatches(void);
KtStatus KsThreadInitialiseBSplinePatches(pt::BSplineArea *area);
KtStatus KsThreadTerminateBSplinePatches(pt::BSplineArea *area);
KtStatus ks_pt_init_bsplp_ksa_interp(void);

KtStatus KsInitialisePieceWiseLine2d(void);
KtStatus KsPurgePieceWiseLine2d(void);
KtStatus KsTerminatePieceWiseLine2d(void);
KtStatus KsThreadInitialisePieceWiseLine2d(pt::LineArea *area);
KtStatus ks_pt_init_pwln2_ksa_interp(void);
KtStatus KsInitialiseBSplineCurve2d(void);
KtStatus KsPurgeBSplineCurve2d(void);
KtStatus KsTerminateBSplineCurve2d(void);
KtStatus KsThreadInitialiseBSplineCurve2d(pt::CurveArea *area);
KtStatus KsThreadTerminateBSplineCurve2d(pt::CurveArea *area);
KtStatus ks_pt_init_bspl2_ksa_interp(void);
KtStatus ks_pt_make_curve_class(KtSurfaceCurveClass **out, const char *name, const KtCurve2dFuncs &funcs, KtInt32 tag);
// Arrays of exactly `count` doubles from a stream (copied) or an attribute (taken over).
KtStatus ks_pt_read_doubles(void *stream, KtNat32 count, KtDouble **out);
bool ks_pt_take_doubles(_data *value, KtNat32 count, KtDouble **out);

KtStatus KsInitialiseBiLinearPatches(void);
KtStatus KsPurgeBiLinearPatches(void);
KtStatus KsTerminateBiLinearPatches(void);
KtStatus ks_pt_init_blp_ksa_interp(void);
KtStatus KsInitialiseBiCubicPatches(void);
KtStatus KsPurgeBiCubicPatches(void);
KtStatus KsTerminateBiCubicPatches(void);
KtStatus ks_pt_init_bcp_ksa_interp(void);
KtStatus KsInitialiseBezierPatches(void);
KtStatus KsPurgeBezierPatches(void);
KtStatus KsTerminateBezierPatches(void);
KtStatus ks_pt_init_bezp_ksa_interp(void);

KtStatus KsInitialisePatchMeshes(void);
KtStatus KsPurgePatchMeshes(void);
KtStatus KsTerminatePatchMeshes(void);
KtStatus KsThreadInitialisePatchMeshes(pt::MeshArea *area);
KtStatus ks_pt_init_pmesh_ksa_interp(void);

KtStatus ks_pt_register_vm_stubs(void);
KtStatus pt_contx_copy(void *context, void **copy);
KtStatus pt_contx_delete(void *copy);
KtStatus pt_contx_update(void *context);

// A surface class of the given call-backs (slot, function) and archive tag.
struct ClassSlot {
  KtNat32 slot;
  KtFunc f;
};
KtStatus ks_pt_make_class(KtSurfaceClass **out, const char *name, const ClassSlot *slots, std::size_t count,
                          KtInt32 tag);

// Sub-patches along one direction of a grid of `points` (0: the grid makes none).
KtNat32 ks_pt_mesh_count(KtNat32 points, KtNat32 step, bool wrap, bool cubic);
// A mesh of bilinear or bicubic sub-patches referencing the grid (nu x nv points),
// range (0, 1, 0, 1); takes the grid over only when it answers a mesh.
KtPatchMesh *ks_pt_build_mesh(bool cubic, bool rational, KtNat32 nu, KtNat32 u_step, bool u_wrap, KtNat32 nv,
                              KtNat32 v_step, bool v_wrap, KtDouble *grid);

KtStatus ks_pt_kept_declaration(KtNat32 tag);
KtStatus ks_pt_terminate_shared(KtFreeList *free_list, KtSurfaceClass **surface_class);
KtStatus ks_pt_terminate_shared(KtFreeList *free_list, KtSurfaceCurveClass **curve_class);

// The archive's "Patch" child filled the record with the kind and counts expected.
inline bool ks_pt_header_read(const KtPatch *h, KtNat16 kind, KtNat16 nu, KtNat16 nv) {
  if (h->kind != kind || h->nu != nu || h->nv != nv) return false;
  return h->mesh || (h->flags & KI_PATCH_FLAG_SHARED_MESH);
}

// Drops the calling thread's cached grid when it was made for this patch.
void ks_pt_forget_cmesh(const KtPatch *patch);
// Frees a scratch record's mesh and knot vectors (the record stays).
void ks_pt_release_scratch(KtBSplinePatch *patch);
// Fills a scratch record: header, orders, copies of the knot vectors given.
KtStatus pt_BSplinePatchInit(KtBSplinePatch *record, KtNat16 flags, KtNat16 nu, KtNat16 order_u,
                             const KtDouble *knots_u, KtNat16 nv, KtNat16 order_v, const KtDouble *knots_v);
// A record from the shared free list, cleared; null when none is available.
KtBSplinePatch *ks_pt_bspline_record(void);
void ks_pt_bspline_record_free(KtBSplinePatch *record);
// The header and B-spline fields describe a patch that can be evaluated.
bool ks_pt_bspline_valid(const KtBSplinePatch *patch);

#endif /* KI_PT_INTERNAL_H */
