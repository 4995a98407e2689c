/*
 * kisurf.h - public interface of the surfaces module (14): its controls,
 * call-back ids and processes, surface classes (named tables of evaluators),
 * surface primitives (type 12) and their evaluation, the properties they carry,
 * curve and surface objects with arc length, and robust surface normals.
 */
#ifndef KI_KISURF_H
#define KI_KISURF_H

#include "kigeom.h"

#define KI_MODULE_SURFACES 14u

/* ---- controls ------------------------------------------------------------------------------ */
#define KI_CTL_SURF_CONNECT_TOLERANCE 0xE0001u  /* KtDouble, 0.01; values <= 0 are ignored */
#define KI_CTL_SURF_MULTI_LINK 0xE0002u         /* KtBoolean, 0 */
#define KI_CTL_SURF_CONNECT_QUALITY 0xE0003u    /* KtBitfield, 4 */
#define KI_CTL_SURF_CONSIST_MODE 0xE0004u       /* KtBoolean, 0 */
#define KI_CTL_SURF_CONNECTED 0xE0005u          /* KtBoolean, 1 */
#define KI_CTL_SURF_ADD_TRIM_BOUNDARY 0xE0006u  /* KtBoolean, 0 */
#define KI_CTL_SURF_CONNECT_MIN_LENGTH 0xE0007u /* KtDouble, 0.0001 */

/* ---- call-back ids --------------------------------------------------------------------------- */
#define KI_CB_SURF_EXPAND 0xE0001u      /* the expansion call-back of surface primitives */
#define KI_CB_SURF_REORIENTATE 0xE0002u /* get and set; a null set restores the default */
#define KI_CB_SURF_API_FIRST 0xE0400u   /* KiCurveInitialise */
#define KI_CB_SURF_CALCULATE_NORMAL 0xE0404u
#define KI_CB_SURF_API_LAST 0xE042Eu    /* KiSurfaceClassCreate */

/* ---- processes ------------------------------------------------------------------------------- */
#define KI_PROCESS_SURF_FACET 0xE0001u
#define KI_PROCESS_SURF_DESTROY_FACETS 0xE0002u
#define KI_PROCESS_SURF_CREATE_GENERATORS 0xE0003u
#define KI_PROCESS_SURF_DESTROY_GENERATORS 0xE0004u
#define KI_PROCESS_SURF_CONNECT 0xE0005u
#define KI_PROCESS_SURF_CONSISTENT 0xE0006u
#define KI_PROCESS_SURF_DISCONNECT 0xE0007u

/* Diagnostics of module 14. */
#define KI_DIAG_SURF_NO_THREADS 883u
#define KI_DIAG_SURF_CLASS 402u
#define KI_DIAG_SURF_CLASS_CALL_BACK 403u
#define KI_DIAG_SURF_DATA 404u
#define KI_DIAG_SURF_ARRAY 405u
#define KI_DIAG_SURF_ARRAY_ONE 406u
#define KI_DIAG_SURF_ARRAY_TWO 407u
#define KI_DIAG_SURF_ARRAY_ROW 408u
#define KI_DIAG_SURF_FLAG 409u

/* Statuses beyond the kernel's. */
#define KI_STATUS_SURF_BAD 0x40000012u          /* bad or missing argument */
#define KI_STATUS_SURF_NO_MEMORY 0x40000006u
#define KI_STATUS_SURF_NO_EVALUATION 0x40000022u /* evaluation failed at every sample */
#define KI_STATUS_SURF_NO_CALL_BACK 0x20000020u  /* a class call-back is missing (no failure bit) */

/* ---- primitive properties (codes fixed by their names) --------------------------------------- */
#define KI_SURF_PROPERTY_FACE_LOOP 273u
#define KI_SURF_PROPERTY_NUM_U_DISC 274u
#define KI_SURF_PROPERTY_NUM_V_DISC 275u
#define KI_SURF_PROPERTY_SURF_BOUND 276u
#define KI_SURF_PROPERTY_CLASS 277u
#define KI_SURF_PROPERTY_DATA 278u
#define KI_SURF_PROPERTY_FLAGS 279u
#define KI_SURF_PROPERTY_UV_BOUND 280u
#define KI_SURF_PROPERTY_U_DISC 281u
#define KI_SURF_PROPERTY_U_PERIOD 282u
#define KI_SURF_PROPERTY_V_DISC 283u
#define KI_SURF_PROPERTY_V_PERIOD 284u
#define KI_SURF_PROPERTY_TOPO_DATA 298u
#define KI_SURF_PROPERTY_CONTENTS 303u
#define KI_SURF_POLY_PROPERTY_TOPO_DATA 532u
#define KI_SURF_VERT_PROPERTY_TOPO_DATA 1040u

/* The archive element that carries a primitive's class and data. */
#define KI_SURF_CLASS_TAG 0xE0001u
#define KI_SURF_ARCHIVE_VERSION 0x7040000u

/* ---- surface flags (property "flags") ----------------------------------------------------------- */
#define KI_SURF_FLAG_POLE_V_MIN 0x1u
#define KI_SURF_FLAG_POLE_U_MAX 0x2u
#define KI_SURF_FLAG_POLE_V_MAX 0x4u
#define KI_SURF_FLAG_POLE_U_MIN 0x8u
#define KI_SURF_FLAG_POLES 0xFu
#define KI_SURF_FLAG_U_CLOSED 0x10u
#define KI_SURF_FLAG_V_CLOSED 0x20u
#define KI_SURF_FLAG_U_LINEAR 0x40u
#define KI_SURF_FLAG_V_LINEAR 0x80u
#define KI_SURF_FLAG_PLANAR 0x100u
#define KI_SURF_FLAG_UV_PLANAR 0x200u
#define KI_SURF_FLAG_REVERSED 0x400u
#define KI_SURF_FLAG_LEFT_HANDED 0x800u
#define KI_SURF_FLAG_FACET_MODE 0x7000u
#define KI_SURF_FLAG_SHARING 0x3F0000u
/* Evaluation bits of a surface object's flag word. */
#define KI_SURF_OBJECT_HAS_NORMAL 0x2000000u
#define KI_SURF_OBJECT_HAS_DERIVS 0x4000000u

/* ---- surface classes ------------------------------------------------------------------------------ */
typedef struct _KtSurfaceClass KtSurfaceClass;
typedef struct _KtSurfaceCurveClass KtSurfaceCurveClass;

/* Call-back numbers of KiSurfaceClassSetCallBack. */
#define KI_SURF_CLASS_DESTROY 0u
#define KI_SURF_CLASS_POINT 1u
#define KI_SURF_CLASS_NORMAL 2u
#define KI_SURF_CLASS_DERIVS 3u
#define KI_SURF_CLASS_DERIVS2 4u
#define KI_SURF_CLASS_BOUNDS 5u
#define KI_SURF_CLASS_PROP 6u
#define KI_SURF_CLASS_COPY 7u
#define KI_SURF_CLASS_WRITE 8u
#define KI_SURF_CLASS_READ 9u
#define KI_SURF_CLASS_DEBUG 10u
#define KI_SURF_CLASS_CALL_BACKS 11u
#define KI_SURF_CURVE_CLASS_CALL_BACKS 7u
#define KI_SURF_CLASS_NAME_SIZE 32u

/* The shapes of the class call-backs (uv: two doubles; points and vectors three). */
typedef KtStatus (*KtSurfDestroyFunc)(void *data);
typedef KtStatus (*KtSurfPointFunc)(void *data, const KtDouble *uv, KtDouble *point);
typedef KtStatus (*KtSurfNormalFunc)(void *data, const KtDouble *uv, KtDouble *normal);
typedef KtStatus (*KtSurfDerivsFunc)(void *data, const KtDouble *uv, KtDouble *point, KtDouble *du, KtDouble *dv);
typedef KtStatus (*KtSurfDerivs2Func)(void *data, const KtDouble *uv, KtDouble *point, KtDouble *du, KtDouble *dv,
                                      KtDouble *duu, KtDouble *duv, KtDouble *dvv);
typedef KtStatus (*KtSurfBoundsFunc)(void *data, const KtDouble *box, KtFloat *bounds);
typedef KtStatus (*KtSurfPropFunc)(void *data, KtDouble *a, KtDouble *b, KtInt32 c);
typedef void *(*KtSurfCopyFunc)(void *data);
typedef KtStatus (*KtSurfWriteFunc)(void *data, void *stream);
typedef void *(*KtSurfReadFunc)(void *stream);
typedef KtStatus (*KtSurfDebugFunc)(void *data);

KI_API KtSurfaceClass *KiSurfaceClassCreate(void);
/* Refused (0x40000012) while surface primitives still name the class. */
KI_API KtStatus KiSurfaceClassDestroy(KtSurfaceClass *surface_class);
KI_API KtStatus KiSurfaceClassSetName(KtSurfaceClass *surface_class, const char *name);
KI_API KtStatus KiSurfaceClassSetCallBack(KtSurfaceClass *surface_class, KtNat32 number, KtFunc function);
KI_API KtStatus KsSurfaceClassSetKSATag(KtSurfaceClass *surface_class, KtInt32 tag);
KI_API KtSurfaceClass *KsEvalSurfaceLookup(const char *name);
/* The class's name (empty when unnamed) and its number of primitives. */
KI_API const char *KsSurfaceClassGetName(const KtSurfaceClass *surface_class);
KI_API KtNat32 KsSurfaceClassGetUsers(const KtSurfaceClass *surface_class);

KI_API KtSurfaceCurveClass *KiSurfaceCurveClassCreate(void);
KI_API KtStatus KiSurfaceCurveClassDestroy(KtSurfaceCurveClass *curve_class);
KI_API KtStatus KiSurfaceCurveClassSetName(KtSurfaceCurveClass *curve_class, const char *name);
KI_API KtStatus KiSurfaceCurveClassSetCallBack(KtSurfaceCurveClass *curve_class, KtNat32 number, KtFunc function);
/* Call-back numbers of KiSurfaceCurveClassSetCallBack. */
#define KI_SURF_CURVE_DESTROY 0u
#define KI_SURF_CURVE_UV_POINT 1u
#define KI_SURF_CURVE_UV_DERIV 2u
#define KI_SURF_CURVE_COPY 3u
#define KI_SURF_CURVE_WRITE 4u
#define KI_SURF_CURVE_READ 5u
#define KI_SURF_CURVE_DEBUG 6u

/* ---- surface primitives ----------------------------------------------------------------------------- */
KI_API KtPrim *KiPrimitiveCreateSurface(KtSurfaceClass *surface_class, void *data);
KI_API KtStatus KiPrimitiveSetSurfaceFlags(KtPrim *prim, KtNat32 value, KtNat32 mask);
KI_API KtNat32 KiPrimitiveGetSurfaceFlags(KtPrim *prim, KtNat32 mask);
/* range: u0, u1, v0, v1. */
KI_API KtStatus KsQuerySurfacePrimitive(KtPrim *prim, KtSurfaceClass **surface_class, void **data, KtDouble *range);
KI_API KtStatus KiPrimitiveSurfacePoint(KtPrim *prim, const KtDouble *uv, KtDouble *point);
KI_API KtStatus KiPrimitiveSurfaceNormal(KtPrim *prim, const KtDouble *uv, KtDouble *normal);
KI_API KtStatus KiPrimitiveSurfaceDerivs1(KtPrim *prim, const KtDouble *uv, KtDouble *point, KtDouble *du,
                                          KtDouble *dv);
KI_API KtStatus KiPrimitiveSurfaceDerivs2(KtPrim *prim, const KtDouble *uv, KtDouble *point, KtDouble *du,
                                          KtDouble *dv, KtDouble *duu, KtDouble *duv, KtDouble *dvv);
KI_API KtStatus KiSurfaceWriteObject(KtNat32 type, void *value, void *stream);
KI_API KtStatus KiSurfaceReadObject(KtNat32 type, void *value, void *stream);
KI_API void *KiSurfaceSetCallBackJournalFile(void *file);

/* ---- curve and surface objects ------------------------------------------------------------------------ */
/* A curve record's first word addresses its class table; a surface object's first
 * word its table and its second a flag word. */
typedef struct _KtCurveClass KtCurveClass;
typedef struct _KtCurve {
  KtCurveClass *table;
} KtCurve;

typedef struct _KtSurfaceObjectClass KtSurfaceObjectClass;
typedef struct _KtSurfaceObject {
  KtSurfaceObjectClass *table;
  KtNat32 flags;
} KtSurfaceObject;

/* The slots of a curve class table. */
struct _KtCurveClass {
  KtStatus (*destroy)(KtCurve *curve);
  const char *(*name)(KtCurve *curve);
  KtNat32 (*type)(KtCurve *curve);
  KtBoolean (*periodic)(KtCurve *curve);
  KtDouble (*period)(KtCurve *curve);
  KtBoolean (*param_range)(KtCurve *curve, KtDouble *start, KtDouble *end);
  KtBoolean (*closed)(KtCurve *curve);
  KtInt32 (*order)(KtCurve *curve);
  KtNat32 (*discs)(KtCurve *curve, KtDouble **discs);
  KtFunc unused9, unused10;
  KtSurfaceObject *(*get_surface)(KtCurve *curve);
  KtStatus (*t_to_uv_point)(KtCurve *curve, KtDouble t, KtDouble *uv);
  KtStatus (*t_to_uv_deriv)(KtCurve *curve, KtDouble t, KtDouble *uv, KtDouble *duv);
  KtStatus (*t_to_point)(KtCurve *curve, KtDouble t, KtDouble *point);
  KtStatus (*t_to_deriv)(KtCurve *curve, KtDouble t, KtDouble *deriv);
  KtStatus (*t_to_prop)(KtCurve *curve, KtDouble t, void *a, void *b);
  KtStatus (*evaluate)(KtCurve *curve, KtDouble t, KtDouble *point, KtDouble *deriv);
  KtFunc unused18;
  KtDouble (*arc_length)(KtCurve *curve, KtDouble start, KtDouble end, KtDouble tolerance);
  KtNat32 (*arc_length_parameter)(KtCurve *curve, KtDouble *t, KtDouble *length, KtDouble tolerance);
  KtStatus (*debug)(KtCurve *curve);
};

/* The slots of a surface-object table. */
struct _KtSurfaceObjectClass {
  KtStatus (*destroy)(KtSurfaceObject *surface);
  const char *(*name)(KtSurfaceObject *surface);
  KtNat32 (*type)(KtSurfaceObject *surface);
  KtDouble (*u_period)(KtSurfaceObject *surface);
  KtBoolean (*u_param_range)(KtSurfaceObject *surface, KtDouble *min, KtDouble *max);
  KtNat32 (*u_disc)(KtSurfaceObject *surface, KtDouble **discs);
  KtDouble (*v_period)(KtSurfaceObject *surface);
  KtBoolean (*v_param_range)(KtSurfaceObject *surface, KtDouble *min, KtDouble *max);
  KtNat32 (*v_disc)(KtSurfaceObject *surface, KtDouble **discs);
  KtFunc unused9, unused10;
  KtStatus (*point)(KtSurfaceObject *surface, const KtDouble *uv, KtDouble *point);
  KtStatus (*normal)(KtSurfaceObject *surface, const KtDouble *uv, KtDouble *normal);
  KtStatus (*derivs1)(KtSurfaceObject *surface, const KtDouble *uv, KtDouble *point, KtDouble *du, KtDouble *dv);
  KtStatus (*derivs2)(KtSurfaceObject *surface, const KtDouble *uv, KtDouble *point, KtDouble *du, KtDouble *dv,
                      KtDouble *duu, KtDouble *duv, KtDouble *dvv);
  KtStatus (*bound)(KtSurfaceObject *surface, const KtDouble *box, KtFloat *bounds);
  KtStatus (*prop)(KtSurfaceObject *surface, void *a, void *b, KtInt32 c);
  KtStatus (*copy)(KtSurfaceObject *surface);
  KtStatus (*debug)(KtSurfaceObject *surface);
};

/* Surface-object type codes (slot type). */
#define KI_SURF_OBJECT_UNDEFINED 0xE0001u
#define KI_SURF_OBJECT_EVALUATED 0xE0002u
#define KI_SURF_OBJECT_DISC 0xE0003u

/* Span flags of KiCurveApply. */
#define KI_CURVE_SPAN_AT_START 1u
#define KI_CURVE_SPAN_AT_END 2u
#define KI_CURVE_SPAN_FROM_DISC 4u
#define KI_CURVE_SPAN_TO_DISC 8u

/* Status bits of arc_length_parameter: the end walked to (1 the range start, 2 its
 * end), 4 when the curve ended before the length, 8 when it has no range. */
#define KI_CURVE_LENGTH_TO_START 1u
#define KI_CURVE_LENGTH_TO_END 2u
#define KI_CURVE_LENGTH_LEFT 4u
#define KI_CURVE_LENGTH_NO_RANGE 8u

typedef KtStatus (*KtCurveSpanFunc)(KtCurve *curve, void *state, KtNat32 flags, KtDouble start, KtDouble end);

KI_API void KiCurveInitialise(KtCurve *curve, KtCurveClass *table);
KI_API KtStatus KiCurveApply(KtCurve *curve, void *state, KtDouble start, KtDouble end, KtCurveSpanFunc function);
KI_API void KsSurfaceCreate(KtSurfaceObject *surface, KtSurfaceObjectClass *table, KtNat32 flags);
KI_API KtStatus KsSurfaceDebug(KtSurfaceObject *surface);

/* ---- normals and non-zero derivatives --------------------------------------------------------------- */
/* range: u min, u max, v min, v max, or null for the module's default window. */
KI_API KtStatus KiSurfaceGetNormal(KtSurfaceObject *surface, const KtDouble *uv, const KtDouble *range,
                                   KtDouble *normal);
KI_API KtStatus KiSurfaceGetNormalFromDerivs(KtSurfaceObject *surface, const KtDouble *uv, const KtDouble *range,
                                             const KtDouble *du, const KtDouble *dv, KtDouble *normal);
KI_API KtStatus KiSurfaceCalculateNormal(KtSurfaceObject *surface, const KtDouble *uv, const KtDouble *range,
                                         KtDouble *normal);
KI_API KtStatus KiSurfaceGetNonZeroDerivatives(KtSurfaceObject *surface, const KtDouble *uv, const KtDouble *range,
                                               KtDouble *point, KtDouble *du, KtDouble *dv);
KI_API KtStatus KiSurfaceGetNonZeroDerivatives2(KtSurfaceObject *surface, const KtDouble *uv, const KtDouble *range,
                                                KtDouble *point, KtDouble *du, KtDouble *dv, KtDouble *duu,
                                                KtDouble *duv, KtDouble *dvv);

/* ---- debug printers ---------------------------------------------------------------------------------- */
KI_API KtStatus KsDebugDoubleArray(const char *label, KtNat32 count, const KtDouble *values);
KI_API KtStatus KsDebugFloatArray(const char *label, KtNat32 count, const KtFloat *values);
KI_API KtStatus KsDebugDoublePointArray(const char *label, KtNat32 count, const KtDouble *points);

KI_API KtStatus KiEntrySurfaces(KtNat32 query, _data *answer);

/* ---- trimming topology ------------------------------------------------------------------------------ */
typedef struct KtSfFaceEdge KtSfFaceEdge;
typedef struct KtSfFaceLoop KtSfFaceLoop;
/* Topology-data flags. */
#define KI_SURF_TOPO_FACE 0x01u
#define KI_SURF_TOPO_FACE_LOOP 0x02u
#define KI_SURF_TOPO_FACE_EDGE 0x04u
#define KI_SURF_TOPO_EDGE 0x08u
#define KI_SURF_TOPO_START_VERTEX 0x10u
#define KI_SURF_TOPO_FINISH_VERTEX 0x20u
#define KI_SURF_TOPO_ALL 0x3Fu
/* With curve_class and data the same pointer, data is an existing surface curve. */
KI_API KtSfFaceEdge *KiFaceEdgeCreate(KtSurfaceCurveClass *curve_class, void *data, KtDouble start, KtDouble finish,
                                      KtBoolean closed, KtBoolean linear, KtNat32 count, const KtDouble *discs);
KI_API KtStatus KiFaceLoopAddFaceEdge(KtSfFaceLoop **loop, KtSfFaceEdge *face_edge);
KI_API KtStatus KiFaceLoopDestroy(KtSfFaceLoop *loop);
KI_API KtStatus KiPrimitiveAddFaceLoop(KtPrim *prim, KtSfFaceLoop *loop);
KI_API KtStatus KiFaceEdgeLink(KtSfFaceEdge *a, KtSfFaceEdge *b, KtBoolean reversed);
/* An end selector names the start when non-zero, the finish when zero. */
KI_API KtStatus KiFaceEdgeLinkEnds(KtSfFaceEdge *a, KtBoolean a_start, KtSfFaceEdge *b, KtBoolean b_start);
KI_API KtSfFaceLoop *KiFaceLoopConcatenate(KtSfFaceLoop *first, KtSfFaceLoop *second);
KI_API KtStatus KiPrimitiveSetTopologyData(KtPrim *prim, KtNat32 flags, void *value);
KI_API KtStatus KiFaceLoopSetTopologyData(KtSfFaceLoop *loop, KtNat32 flags, void *value);
KI_API KtStatus KiFaceEdgeSetTopologyData(KtSfFaceEdge *face_edge, KtNat32 flags, void *value);
KI_API KtStatus KiPrimitiveReferenceFaceEdgeOrder(_pref *list);

/* ---- connecting surfaces ------------------------------------------------------------------------------ */
/* Stitches the face edges of neighbouring surface primitives that run along one curve
 * into shared Edges; B may be A. */
KI_API KtStatus KiPrimitiveConnectSurfaces(KtPrim *a, KtPrim *b);
KI_API KtStatus KiPrimitiveReferenceConnectSurfaces(_pref *list);
/* Without `other` every face edge of the list leaves its Edge; with it, those with a
 * companion on a primitive of `other`. */
KI_API KtStatus KiPrimitiveReferenceDisconnectSurfaces(_pref *list, _pref *other);
/* Reports the share of face edges with companions over the current primitive list. */
KI_API KtStatus KiConnectSurfacesDebug(void);
/* Turns the list's touching primitives to face one way; with make_groups answers a list
 * of one group primitive per connected set (else null). The status is left as the
 * module status. */
KI_API _pref *KiPrimitiveConsistentSurfaces(_pref *list, KtBoolean make_groups);

/* ---- evaluated surfaces and the surface update ------------------------------------------------------ */
/* The primitive's evaluated surface, bound to its class and flags; null on failure. */
KI_API KtSurfaceObject *KiPrimitiveGetSurface(KtPrim *prim);
/* Binds the evaluated surface and builds the sub-faces at the discontinuities once. */
KI_API KtStatus KiPrimitiveUpdateSurface(KtPrim *prim);

/* ---- working properties of face edges (codes 257...) and face loops (513...) ------------------------- */
/* Get answers the address of the stored value, or of the declared default. */
KI_API KtStatus KiFaceEdgeResetSurfProperty(KtPrim *prim, KtSfFaceEdge *face_edge, KtNat32 code);
KI_API KtStatus KiFaceEdgeGetSurfProperty(KtPrim *prim, KtSfFaceEdge *face_edge, KtNat32 code, _data *value);
KI_API KtStatus KiFaceEdgeSetSurfProperty(KtPrim *prim, KtSfFaceEdge *face_edge, KtNat32 code, const _data *value);
KI_API KtStatus KiFaceEdgeDestroySurfProperty(KtPrim *prim, KtNat32 code);
KI_API KtStatus KiFaceEdgeSurfDebug(void);
KI_API KtStatus KiFaceLoopResetSurfProperty(KtPrim *prim, KtSfFaceLoop *loop, KtNat32 code);
KI_API KtStatus KiFaceLoopGetSurfProperty(KtPrim *prim, KtSfFaceLoop *loop, KtNat32 code, _data *value);
KI_API KtStatus KiFaceLoopSetSurfProperty(KtPrim *prim, KtSfFaceLoop *loop, KtNat32 code, const _data *value);
KI_API KtStatus KiFaceLoopDestroySurfProperty(KtPrim *prim, KtNat32 code);
KI_API KtStatus KiFaceLoopSurfDebug(void);

#endif /* KI_KISURF_H */
