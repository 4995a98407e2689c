/*
 * kirenstd.h - the standard renderer (module 12): the scan-line engine that turns
 * the current scene into image rows, its classes (records of call-backs and
 * controls that describe a renderer's per-row visibility and shading), the active
 * polygon and edge records it steps from row to row, and the Flat, Gouraud and
 * Phong processes built on it.
 *
 * Image-plane positions are integers in sub-pixel units, 256 per pixel: column c
 * covers c*256 to c*256+255 and its centre is c*256+128 (rows alike). Depths are
 * integers from 0 (near) to 2147483647 (far). A span holds the columns whose
 * centre c satisfies xl <= c <= xr; an edge is sampled at every row centre c with
 * start y < c <= end y.
 */
#ifndef KI_KIRENSTD_H
#define KI_KIRENSTD_H

#include "ki_types.h"

#define KI_MODULE_STANDARD_RENDERER 12u

/* ---- processes ------------------------------------------------------------------------- */
#define KI_PROCESS_RENDER_FLAT 0xC0001u
#define KI_PROCESS_RENDER_GOURAUD 0xC0002u
#define KI_PROCESS_RENDER_PHONG 0xC0003u

/* ---- module controls ------------------------------------------------------------------- */
#define KI_CONTROL_SR_FLAT_FIRST_CHECK 0xC0001u     /* KtNat32, 1 */
#define KI_CONTROL_SR_FLAT_CHECK_EVERY 0xC0002u     /* KtNat32, 10 */
#define KI_CONTROL_SR_GOURAUD_FIRST_CHECK 0xC0003u
#define KI_CONTROL_SR_GOURAUD_CHECK_EVERY 0xC0004u
#define KI_CONTROL_SR_PHONG_FIRST_CHECK 0xC0005u
#define KI_CONTROL_SR_PHONG_CHECK_EVERY 0xC0006u
#define KI_CONTROL_SR_SUPERSAMPLE 0xC000Eu          /* KtNat32, 1 to 16 */
#define KI_CONTROL_SR_PIXEL_FORMAT 0xC000Fu         /* KtEnum, 0xC0001 */
#define KI_CONTROL_SR_SPARE_SETTING 0xC0012u        /* KtEnum, 0xC0003; kept for other renderers */
#define KI_CONTROL_SR_MAX_DEPTH 0xC0013u            /* KtNat32, 10 */
#define KI_CONTROL_SR_MIN_CONTRIBUTION 0xC0014u     /* KtFloat, 0.05 */
#define KI_CONTROL_SR_REFLECT_DEPTH 0xC0015u
#define KI_CONTROL_SR_TRANSMIT_DEPTH 0xC0016u
#define KI_CONTROL_SR_ALPHA_DEPTH 0xC0017u
#define KI_CONTROL_SR_REFLECT_CONTRIBUTION 0xC0018u
#define KI_CONTROL_SR_TRANSMIT_CONTRIBUTION 0xC0019u
#define KI_CONTROL_SR_ALPHA_CONTRIBUTION 0xC001Au
#define KI_CONTROL_SR_FLAGS_ADDRESS 0xC0064u        /* KtGenericPtr, read only */

#define KI_SR_SUPERSAMPLE_MAX 16u

/* Pixel formats (values of KI_CONTROL_SR_PIXEL_FORMAT). */
#define KI_SR_FORMAT_RGB_NAT8 0xC0001u
#define KI_SR_FORMAT_RGB_FLOAT 0xC0002u
#define KI_SR_FORMAT_RGB_FLOAT_CLAMP 0xC0003u
#define KI_SR_FORMAT_RGBA_FLOAT_CLAMP 0xC0004u
#define KI_SR_FORMAT_RGBA_FLOAT 0xC0005u

/* ---- module hooks (KiCallBackSet / KiCallBackGet) ------------------------------------------ */
#define KI_CB_SR_ROW_OUTPUT 0xC0001u        /* KtSrRowFunc: replaces the driver */
#define KI_CB_SR_PIXEL_CONVERT 0xC0002u     /* KtSrPixelFunc */
#define KI_CB_SR_BACKGROUND_CONVERT 0xC0003u /* KtSrBackgroundFunc */
#define KI_CB_SR_DEPTH_EXHAUSTED 0xC0011u   /* KtSrDepthColourFunc */
#define KI_CB_SR_MEMORY_RELEASE 0xC0012u    /* KtSrReleaseFunc */
#define KI_CB_SR_MEMORY_EXHAUSTED 0xC0013u  /* KtSrExhaustedFunc: 0 stop, 1 continue, 2 release and continue */

/* Public functions by call-back id. */
#define KI_CB_SR_EXECUTE 0xC0400u
#define KI_CB_SR_LAST 0xC0415u

/* Flags word (its address is control 0xC0064). */
#define KI_SR_FLAG_STOP_ASKED 0x1u
#define KI_SR_FLAG_CONTINUE 0x2u

/* Diagnostics of module 12. */
#define KI_DIAG_SR_SUPERSAMPLE 584u      /* 0x40000000: given and stored factor (KtNat32) */
#define KI_DIAG_SR_LATE_POLYGON 1188u    /* 0x20000010: the polygon, the primitive */
#define KI_DIAG_SR_COORDINATES 1287u     /* 0x10000000 */
#define KI_DIAG_SR_MEMORY_CONTINUE 1415u /* 0x20000000 */
#define KI_DIAG_SR_MEMORY_STOP 1416u     /* 0x20000000 */

#define KI_SR_STATUS_COORDINATES 0x2000000Au
#define KI_SR_STATUS_LATE_POLYGON 0x20000010u

/* ---- class call-back ids (KiScanLineSetCallBack) and control ids ---------------------------- */
#define KI_SL_CB_POLY_INIT 0xC0004u
#define KI_SL_CB_EDGE_INIT 0xC0005u
#define KI_SL_CB_PRE_SHADE 0xC0006u
#define KI_SL_CB_POST_SHADE 0xC0007u
#define KI_SL_CB_SHADE_POSITIVE 0xC0008u
#define KI_SL_CB_SHADE_NEGATIVE 0xC0009u
#define KI_SL_CB_INSERT_EDGE 0xC000Au
#define KI_SL_CB_UPDATE 0xC000Bu
#define KI_SL_CB_INITIALISE 0xC000Cu
#define KI_SL_CB_TERMINATE 0xC000Du
#define KI_SL_CB_CONVERT_ROW 0xC000Eu
#define KI_SL_CB_POLY_TERM 0xC000Fu
#define KI_SL_CB_PROGRESS 0xC0010u

#define KI_SL_CTL_SKIP_FLAT_EDGES 0xC0007u   /* KtBoolean, true */
#define KI_SL_CTL_VERTEX_NORMALS 0xC0008u    /* KtBoolean, true */
#define KI_SL_CTL_POLY_FREE_LIST 0xC0009u    /* KtGenericPtr */
#define KI_SL_CTL_EDGE_FREE_LIST 0xC000Au    /* KtGenericPtr */
#define KI_SL_CTL_ROW_BUFFER 0xC000Bu        /* KtGenericPtr: address of the owner's row pointer */
#define KI_SL_CTL_SHADING_MODE 0xC000Cu      /* KtEnum */
#define KI_SL_CTL_OWNER_FLAG 0xC000Du        /* KtBoolean, false */
#define KI_SL_CTL_FIRST_CHECK 0xC0010u       /* KtNat32, 1 */
#define KI_SL_CTL_CHECK_EVERY 0xC0011u       /* KtNat32, 1 */

/* Free-list ids. */
#define KI_FREELIST_SR_POLYGONS 0xC0001u
#define KI_FREELIST_SR_EDGES 0xC0002u
#define KI_FREELIST_SR_CLASSES 0xC0003u

#define KI_SL_DEPTH_FAR 2147483647
#define KI_SL_NO_X_STEP 0x800000

struct _prim;
struct _KtPolygon;
struct _KtVert;
typedef struct _KtScanLinePolygon KtScanLinePolygon;
typedef struct _KtScanLineEdge KtScanLineEdge;

/* An active polygon: the engine's fields; a class's own follow (the record size is
 * its polygon free list's). */
struct _KtScanLinePolygon {
  KtScanLinePolygon *prev, *next;
  struct _prim *prim;
  struct _KtPolygon *poly;
  KtFloat plane[4];      /* A, B, C, D in normalised screen space */
  KtInt32 edge_count;    /* edges created and not yet retired */
  KtInt32 edges_word;    /* 0 once the edges are created */
  KtInt32 created_word;  /* 1 once the record is created */
  KtInt32 depth_step_x;  /* depth units per pixel column */
  KtInt32 depth_step_y;  /* ... and per row */
  KtInt32 reserved;
};

/* An edge: the engine's fields; a class's own follow. */
struct _KtScanLineEdge {
  KtScanLineEdge *prev, *next;
  KtScanLinePolygon *polygon;
  KtInt32 start_x, start_y, start_z;
  KtInt32 end_x, end_y, end_z;
  KtInt32 abs_dx, dy;
  KtFloat slope;          /* dx/dy; 1.0e20 when dy is 0 */
  KtInt32 x_step, x_step_remainder; /* dx*256 / dy, floor and non-negative remainder */
  KtInt32 class_a, class_b;
  KtInt32 z_step;         /* depth per full row */
  KtInt32 class_c;
  KtInt32 x, x_remainder, y, zero_word, z;
  KtInt32 class_d, class_e;
  KtFloat reciprocal;     /* 1/dy; 1/dx when dy is 0 */
  KtInt32 class_f;
  KtFloat w_difference;   /* end w - start w */
  struct _KtVert *start_vertex, *end_vertex;
  struct _KtVert *scratch;
};

/* A two-word list header over nodes whose first two words are {previous, next}. */
typedef struct {
  void *head, *tail;
} KtScanLineList;

/* Class call-backs. */
typedef KtStatus (*KtSlVoidFunc)(void);
typedef void (*KtSlPolygonFunc)(KtScanLinePolygon *polygon);
typedef void (*KtSlShadeFunc)(KtScanLineEdge *edge, struct _KtVert *previous, struct _KtVert *current);
typedef void (*KtSlEdgeInitFunc)(KtScanLineEdge *edge, KtInt32 *start_row, const KtInt32 *delta,
                                 const KtInt32 *per_unit);
typedef void (*KtSlInsertEdgeFunc)(KtScanLinePolygon *polygon, KtInt32 start_row, KtScanLineEdge *edge);
typedef KtStatus (*KtSlUpdateFunc)(KtInt32 row, KtScanLinePolygon **bucket);
typedef KtStatus (*KtSlConvertRowFunc)(KtInt32 y);
typedef KtStatus (*KtSlProgressFunc)(KtDouble percent);

/* A scan-line class. */
typedef struct _KtScanLineClass {
  KtSlVoidFunc initialise;
  KtSlVoidFunc terminate;
  KtSlPolygonFunc poly_init;
  KtSlPolygonFunc poly_term;
  KtSlPolygonFunc pre_shade;
  KtSlPolygonFunc post_shade;
  KtSlShadeFunc shade_positive;
  KtSlShadeFunc shade_negative;
  KtSlEdgeInitFunc edge_init;
  KtSlInsertEdgeFunc insert_edge;
  KtSlUpdateFunc update;
  KtSlConvertRowFunc convert_row;
  KtBoolean skip_flat_edges;
  KtBoolean vertex_normals;
  KtBoolean owner_flag;
  KtNat32 first_check;
  KtNat32 check_every;
  void *poly_list;
  void *edge_list;
  KtEnum shading_mode;
  void **row_buffer;
  KtSlProgressFunc progress;
} KtScanLineClass;

/* Module hooks. */
typedef KtStatus (*KtSrRowFunc)(KtInt32 y, void *row);
typedef void *(*KtSrPixelFunc)(void *out, const KtColour *colour);
typedef void *(*KtSrBackgroundFunc)(void *out, KtInt32 count);
typedef KtStatus (*KtSrDepthColourFunc)(void *a, void *b, void *c, void *d, KtColour *out);
typedef KtNat32 (*KtSrReleaseFunc)(void);
typedef KtInt32 (*KtSrExhaustedFunc)(void);

KI_BEGIN_DECLS

KI_API KtStatus KiEntryStandardRenderer(KtNat32 query, _data *answer);

KI_API KtStatus KiScanLineExecute(KtScanLineClass *cls);
KI_API KtStatus KiScanLineGetControl(KtScanLineClass *cls, KtNat32 id, _data *value);
KI_API KtStatus KiScanLineSetControl(KtScanLineClass *cls, KtNat32 id, _data *value);
KI_API KtStatus KiScanLineSetCallBack(KtScanLineClass *cls, KtNat32 id, KtFunc function);
KI_API KtStatus KiScanLineDestroyClass(KtScanLineClass *cls);
KI_API KtScanLineClass *KiScanLineCreateClass(void);
KI_API KtStatus KiScanLineCreateEdges(KtScanLinePolygon *polygon);

KI_API KtScanLineEdge *KiScanLineEdgeRemove(KtScanLineList *list, KtScanLineEdge *node);
KI_API KtScanLineEdge *KiScanLineEdgeRemoveLast(KtScanLineList *list);
KI_API KtScanLineEdge *KiScanLineEdgeRemoveFirst(KtScanLineList *list);
KI_API KtStatus KiScanLineEdgeInsertAfter(KtScanLineList *list, KtScanLineEdge *after, KtScanLineEdge *node);
KI_API KtStatus KiScanLineEdgeInsertFirst(KtScanLineList *list, KtScanLineEdge *node);
KI_API KtStatus KiScanLineEdgeInsertLast(KtScanLineList *list, KtScanLineEdge *node);
KI_API KtScanLinePolygon *KiScanLinePolygonRemove(KtScanLineList *list, KtScanLinePolygon *node);
KI_API KtScanLinePolygon *KiScanLinePolygonRemoveLast(KtScanLineList *list);
KI_API KtScanLinePolygon *KiScanLinePolygonRemoveFirst(KtScanLineList *list);
KI_API KtStatus KiScanLinePolygonInsertAfter(KtScanLineList *list, KtScanLinePolygon *after,
                                            KtScanLinePolygon *node);
KI_API KtStatus KiScanLinePolygonInsertFirst(KtScanLineList *list, KtScanLinePolygon *node);
KI_API KtStatus KiScanLinePolygonInsertLast(KtScanLineList *list, KtScanLinePolygon *node);

KI_API KtInt32 KiRenderMemoryExhaustedStop(void);
KI_API KtInt32 KiRenderMemoryExhaustedContinue(void);
KI_API KtInt32 KiRenderMemoryExhaustedReleaseAndContinue(void);

KI_END_DECLS

#endif /* KI_KIRENSTD_H */
