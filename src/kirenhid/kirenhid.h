/*
 * kirenhid.h - the hidden-line module (module 25): turns the current scene, seen
 * through the current view, into the visible (and on request hidden) stretches of
 * its edges and hands them to the current image driver as line primitives.
 * Process 0x190001 sends every stretch at once; process 0x190002 is the continuous
 * form: its stretches go into a vector store where coincident and colinear ones are
 * merged and chained along the scene's edges, and reach the driver at the end of the
 * run as polylines, circles and arcs, hatch lines last. Clients steer a run through
 * the controls and the hook slots below.
 */
#ifndef KI_KIRENHID_H
#define KI_KIRENHID_H

#include "ki_types.h"
#include "kidriver.h"

struct _prim;

#define KI_MODULE_HIDDEN_LINE 25u

/* Processes. */
#define KI_PROCESS_HIDDEN_LINE 0x190001u
#define KI_PROCESS_HIDDEN_LINE_CONTINUOUS 0x190002u

/* Controls (type, default). */
#define KI_CTL_HL_CONSIDERED_EDGES 0x190001u    /* KtBitfield, 0x206 */
#define KI_CTL_HL_OUTPUT_EDGES 0x190002u        /* KtBitfield, 0x8 */
#define KI_CTL_HL_DEPTH_TOLERANCE 0x190003u     /* KtDouble, 1e-5; raises 0x19000f */
#define KI_CTL_HL_PRIM_GEOMETRY 0x190004u       /* KtBoolean, false */
#define KI_CTL_HL_EDGE_GEOMETRY 0x190005u       /* KtBoolean, false */
#define KI_CTL_HL_SHOW_INTERSECTIONS 0x190006u  /* KtBoolean, false */
#define KI_CTL_HL_SILHOUETTE_TOLERANCE 0x190007u /* KtDouble, 1e-4 */
#define KI_CTL_HL_PARAMETRIC 0x190008u          /* KtBoolean, false */
#define KI_CTL_HL_BOUNDARY_OFFSET 0x190009u     /* KtDouble, 1e-4 */
#define KI_CTL_HL_CONTINUOUS 0x19000Au          /* KtBoolean, false */
#define KI_CTL_HL_CONT_TOLERANCE 0x19000Bu      /* KtFloat, 1e-5 */
#define KI_CTL_HL_DROP_REDUNDANT 0x19000Cu      /* KtBoolean, false */
#define KI_CTL_HL_KEEP_COINCIDENT 0x19000Du     /* KtBoolean, true */
#define KI_CTL_HL_COLINEAR_MERGE 0x19000Eu      /* KtBoolean, true */
#define KI_CTL_HL_BOUNDARY_DEPTH_TOLERANCE 0x19000Fu /* KtDouble, 1e-5 */
#define KI_CTL_HL_WORLD_OUTPUT 0x190014u        /* KtBoolean, false */
#define KI_CTL_HL_ALL_EDGES 0x190015u           /* KtBoolean, false */
#define KI_CTL_HL_CONT_WORLD_OUTPUT 0x190016u   /* KtBoolean, false */
#define KI_CTL_HL_EDGE_ON_TOLERANCE 0x190017u   /* KtDouble, 0 */
#define KI_CTL_HL_PROGRESS_STEP 0x190018u       /* KtDouble, 1.0 percent */
#define KI_CTL_HL_DETAILED_PROGRESS 0x190019u   /* KtBoolean, false */
#define KI_CTL_HL_EXCLUDED_EDGES 0x19001Au      /* KtBitfield, 0 */
#define KI_CTL_HL_FIXED_GRID 0x19001Bu          /* KtBoolean, false */
#define KI_CTL_HL_EXTRA_CONTENTS 0x19001Cu      /* KtGenericPtr, null */
#define KI_CTL_HL_AREA 0x19001Du                /* KtBoolean, false */
#define KI_CTL_HL_WALK_LIMIT 0x19001Eu          /* KtNat32, 0 */
#define KI_CTL_HL_EXPAND_AT_ONCE 0x190064u      /* KtBoolean, true */
#define KI_CTL_HL_SUBDIVISION_DEPTH 0x190065u   /* KtNat32, 14 */
#define KI_CTL_HL_SEGMENT_CELL_EDGES 0x190066u  /* KtNat32, 4 */
#define KI_CTL_HL_VISIBILITY_CELL_SEGMENTS 0x190067u /* KtNat32, 4 */
#define KI_CTL_HL_VISIBILITY_CELL_POLYGONS 0x190068u /* KtNat32, 2 */

/* Warning (status 0x20000000, module 25, no arguments): a walk along an occluder's
 * outline in the visibility subdivision stopped at the step limit (0x19001E). */
#define KI_DIAG_HL_WALK_FAILED 1288u

/* The polygon and edge properties a run's primitives carry ("kirenhid:hl_data:530"
 * and ":777", KtGenericPtr): the polygon's screen plane and the edge's record. */
#define KI_POLY_PROPERTY_HL_DATA 530u
#define KI_EDGE_PROPERTY_HL_DATA 777u

/* Edge flag bits of the drawing (edge property 0x302 and the flags sent). */
#define KI_HL_EDGE_HIDDEN 0x1u
#define KI_HL_EDGE_BOUNDARY 0x2u
#define KI_HL_EDGE_SILHOUETTE 0x4u
#define KI_HL_EDGE_VISIBLE 0x8u
#define KI_HL_EDGE_CLIP_X 0x2000u
#define KI_HL_EDGE_CLIP_Y 0x4000u
#define KI_HL_EDGE_CLIP_Z 0x8000u
#define KI_HL_EDGE_ALWAYS 0x200000u
#define KI_HL_EDGE_MARKED 0x400000u
#define KI_HL_EDGE_STARTS_INSIDE 0x2000000u /* continuous: the stretch starts inside its edge */
#define KI_HL_EDGE_ENDS_INSIDE 0x4000000u   /* continuous: the stretch ends inside its edge */

/* Client hooks (call-back ids; there is no 0x190007). */
#define KI_CB_HL_EDGE_CONNECT 0x190001u
#define KI_CB_HL_EDGE_PRIORITY 0x190002u
#define KI_CB_HL_GEOMETRY 0x190003u
#define KI_CB_HL_COLINEAR_ACCEPT 0x190004u
#define KI_CB_HL_SEGMENT_FILTER 0x190005u
#define KI_CB_HL_CIRCLE_CANDIDATE 0x190006u
#define KI_CB_HL_EDGE_COMMON 0x190008u
#define KI_CB_HL_POLYLINE_EDGES 0x190009u
#define KI_CB_HL_VISIBLE_SEGMENT 0x19000Au

/* Progress events: the process index (1 or 2) shifted left by 8, ORed in. */
#define KI_PROGRESS_HL_BEGIN 0x190003u
#define KI_PROGRESS_HL_PERCENT 0x190005u /* a KtDouble */
#define KI_PROGRESS_HL_END 0x190009u

/* Image-primitive types this module sends. */
#define KI_HL_PRIM_LINE_SCREEN 0x404u
#define KI_HL_PRIM_LINE_WORLD 0x408u
#define KI_HL_PRIM_PARAMETRIC 0x1000u

/* The client edge record the hooks receive; records live only during the call. */
typedef struct _KtHlDrvEdge {
  struct _prim *primitive;
  void *edge;
  KtNat32 flags;
  KtFloat start[4];
  KtFloat end[4];
  KtFloat parameters[4]; /* s, t at the start, s, t at the end; -1 when not carried */
  KtNat32 id;
  struct _KtHlDrvEdge *next;
} KtHlDrvEdge;

/* The record handed to the image-primitive call-back: the driver's own two words,
 * then the parametric points (two floats each) and the world points (three floats
 * and a fourth value each), both null unless the type says so. */
typedef struct {
  KtImagePrimitivePoints points;
  KtFloat **parametric;
  KtFloat **world;
} KtHlImagePrimitive;

/* What the circle-candidate hook is asked about: a line of the drawing, and the
 * circle (centre x, y, z, w in screen space) and radius the hook fills in when the
 * line is a piece of one. */
typedef struct {
  struct _prim *primitive;
  void *edge;
  KtNat32 flags;
  KtInt32 id;
  KtFloat start[4];
  KtFloat end[4];
  KtFloat parameters[4];
  KtFloat circle[4];
  KtFloat radius;
} KtHlCircleQuery;
typedef KtInt32 (*KtHlCircleHook)(KtHlCircleQuery *query);

typedef KtInt32 (*KtHlVisibleSegmentHook)(struct _prim *primitive, void *edge);
typedef KtStatus (*KtHlGeometryHook)(KtHlDrvEdge *edge);
typedef KtStatus (*KtHlPolylineEdgesHook)(KtInt32 segments, KtHlDrvEdge *edges);
typedef KtInt32 (*KtHlPairHook)(KtHlDrvEdge *a, KtHlDrvEdge *b);

KI_BEGIN_DECLS

KI_API KtStatus KiEntryHiddenLine(KtNat32 query, _data *answer);

KI_END_DECLS

#endif /* KI_KIRENHID_H */
