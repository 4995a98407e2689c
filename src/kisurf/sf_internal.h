/*
 * sf_internal.h - the contract between the files of the surfaces module: the
 * module variables, the surface-class and surface-curve-class records, the
 * comparison of parameters and the steps of the parts built so far.
 */
#ifndef KI_SF_INTERNAL_H
#define KI_SF_INTERNAL_H

#include <atomic>
#include <cmath>

#include "ki_freelist.h"
#include "ki_kernel.h"
#include "ki_stub.hpp"
#include "ki_support.hpp"
#include "ki_value_call.hpp"
#include "kigeom.h"
#include "kisurf.h"

namespace sf {

constexpr KtNat32 kModule = KI_MODULE_SURFACES;
constexpr KtStatus kBad = KI_STATUS_SURF_BAD;
constexpr KtStatus kNoMemory = KI_STATUS_SURF_NO_MEMORY;
constexpr KtStatus kNoEvaluation = KI_STATUS_SURF_NO_EVALUATION;
constexpr KtStatus kNoCallBack = KI_STATUS_SURF_NO_CALL_BACK;
constexpr KtStatus kUnanswered = KI_STATUS_BAD_ARG;  // 0x20000012: an id not answered
constexpr KtNat32 kThreadsModule = 82, kObjectModule = 112, kArchiveModule = 150;
constexpr int kArchiveCallBacks = 12;
// The archive module's functions, fetched at update in this order while it runs.
enum {
  kArDeclare, kArDeclareAttribute, kArWriteStart, kArWriteEnd, kArReturn, kArGetAttribute, kArInterpreterWrite,
  kArAttributeAdd, kArSubElements, kArInterpreterGet, kArMapTag, kArGetId
};

// Two values are the same when |a - b| < eps (1 + |a| + |b|).
inline bool near(KtDouble a, KtDouble b, KtDouble eps) { return std::fabs(a - b) < eps * (1 + std::fabs(a) + std::fabs(b)); }

constexpr KtDouble kParameterEps = 1e-10;

}  // namespace sf

struct _KtSurfaceClass {
  char name[KI_SURF_CLASS_NAME_SIZE];
  KtFunc call_backs[KI_SURF_CLASS_CALL_BACKS];
  _KtSurfaceClass *next;
  KtInt32 tag;
  KtNat32 users; /* surface primitives naming the class */
};

struct _KtSurfaceCurveClass {
  char name[KI_SURF_CLASS_NAME_SIZE];
  KtFunc call_backs[KI_SURF_CURVE_CLASS_CALL_BACKS];
  _KtSurfaceCurveClass *next;
  KtInt32 tag;
  KtNat32 users; /* surface curves of the class */
};

/* The connection settings the controls reach. */
struct SfConnectSettings {
  KtDouble tolerance;
  KtDouble tolerance_sq;      /* tolerance squared */
  KtDouble half_tolerance_sq; /* half of that: the flatness bound of the sample rings */
  KtDouble active_tolerance;  /* the tolerance a connect run started with */
  KtDouble min_length;
  KtBitfield quality;
  KtBoolean multi_link;
  KtBoolean consist_mode;
  KtBoolean connected;
  KtBoolean add_trim_boundary;
  KtFunc reorientate;
};

struct SfVars {
  KtDouble window[4]; /* the parameter range used when a caller gives none */
  SfConnectSettings connect;
  KtFreeList classes; /* 0xE0001; null while the surface classes are down */
  _KtSurfaceClass *class_head;
  KtFreeList curve_classes; /* 0xE0003 */
  KtFreeList curves;        /* 0xE0004 */
  _KtSurfaceCurveClass *curve_class_head;
  KtCurveClass *curve_table; /* the surface curves' table; null while they are down */
  bool properties_declared;
  bool interpreters_declared;
  std::atomic<KtStatus *> status_word;
  KtFunc archive[sf::kArchiveCallBacks];
  ki::StubRegistry stubs;
  struct SfTopoVars *topo; /* the trimming topology's lists and entity classes */
  struct SfExpandVars *expand; /* surface objects, update, expansion and faceting workers */
  struct SfConnectWork *connect_work; /* pools and working state of stitching (sf_connect.h) */
};

/* The module variables; null while the module is down. */
SfVars *ks_sf_vars(void);

/* Stores a status in the system status word; answers the word's address. */
KtStatus *ks_surf_set_status(KtStatus status);
/* The status last stored (0 when there is no word). */
KtStatus ks_surf_get_status(void);

/* The built-in reorientate call-back: accepts every primitive as it is. */
KtStatus ks_sf_default_reorientate(KtPrim *prim, void *data);

/* ---- the module's steps ------------------------------------------------------------------------ */
KtStatus KsInitialiseSurfVars(void);
KtStatus KsPurgeSurfVars(void);
KtStatus KsTerminateSurfVars(void);
KtStatus KsInitialiseSurfThread(void);
KtStatus KsTerminateSurfThread(void);
KtStatus KsInitialiseSurfCurve(void);
KtStatus KsPurgeSurfCurve(void);
KtStatus KsTerminateSurfCurve(void);

/* ---- classes (sf_class.cpp) ------------------------------------------------------------------ */
KtStatus KsInitialiseEvalSurfaces(void);
KtStatus KsTerminateEvalSurfaces(void);
/* Counts one more, or one fewer, surface primitive naming the class. */
void ks_sf_class_hold(KtSurfaceClass *surface_class);
void ks_sf_class_release(KtSurfaceClass *surface_class);

/* ---- properties (sf_props.cpp) ---------------------------------------------------------------- */
KtStatus KsInitialiseSurfaceProperties(void);
KtStatus KsTerminateSurfaceProperties(void);
KtStatus ks_sf_init_props_ksa_interp(void);
/* The prim-face at the root of a primitive's topology (sf_topo.h). */
struct KtPrimFace;
KtStatus ks_sf_prim_face_release(KtPrimFace *face, KtPrim *holder);
KtStatus ks_sf_prim_face_hold(KtPrimFace *face, KtPrim *holder);
KtPrim *ks_sf_prim_face_owner(const KtPrimFace *face);
KtStatus KsDestroyFacets(KtPrimFace *face, KtPrim *prim);

/* ---- stubs (sf_stubs.cpp) --------------------------------------------------------------------- */
KtStatus ks_sf_register_vm_stubs(void);

#endif /* KI_SF_INTERNAL_H */
