/*
 * kiview.h - the view module (9): view configuration records, the current view
 * and the view stack of each thread, view parameters and their evaluation into
 * the matrices and vectors that carry points between world, screen and image,
 * image resolution, sub-image and viewport, the four view interface shaders, the
 * projection and clipping of primitives, camera navigation and fitting, the
 * rectangle a box covers in the image, and polylines drawn through the view into
 * the current driver.
 *
 * Coordinates: matrices are 4 x 4 doubles applied to row vectors (p' = p M, the
 * translation in the last row). Screen points are homogeneous (x, y, z, w)
 * floats; after division by w, x runs from 0 at the left to 1 at the right edge
 * of the full image, y from 0 at the top to 1 at the bottom, z from 0 at the near
 * to 1 at the far clipping distance. Image pixel (0, 0) is the top-left one and
 * pixel centres lie at +0.5.
 *
 * Every operation that takes a view handle takes null for the calling thread's
 * current view. The current view's data lives in the thread's working copy while
 * it is installed; every change marks the view modified, and the next use
 * evaluates it again.
 */
#ifndef KI_KIVIEW_H
#define KI_KIVIEW_H

#include "ki_types.h"
#include "kigeom.h"

#define KI_MODULE_VIEW 9u

/* ---- view kinds (KiViewGetType) and projections ---------------------------------------- */
#define KI_VIEW_TYPE_UNKNOWN 0
#define KI_VIEW_TYPE_PINHOLE 1
#define KI_VIEW_TYPE_MATRIX 2
#define KI_VIEW_TYPE_OPENGL 3
#define KI_VIEW_TYPE_GENERAL 4

#define KI_VIEW_KIND_PINHOLE "pinhole view"
#define KI_VIEW_KIND_GENERAL "general view"
#define KI_VIEW_KIND_MATRIX "matrix view"
#define KI_VIEW_KIND_OPENGL "opengl view"

#define KI_VIEW_PROJECTION_ORTHOGRAPHIC 1u
#define KI_VIEW_PROJECTION_PERSPECTIVE 2u

/* ---- record flags -------------------------------------------------------------------------- */
#define KI_VIEW_FLAG_RESOLUTION_SET 0x1u  /* the aspect comes from the resolution */
#define KI_VIEW_FLAG_CLIPPING_SET 0x2u    /* near and far come from KiViewSetClipping */
#define KI_VIEW_FLAG_VIEWPORT_SET 0x4u
#define KI_VIEW_FLAG_INSTALLED 0x1000000u /* the record is a thread's current view */
#define KI_VIEW_FLAG_MODIFIED 0x80000000u /* the derived data must be evaluated again */

/* ---- the view vectors: indexes into vectors_double and vectors_float ---------------------- */
#define KI_VIEW_VECTORS 39u
#define KI_VIEW_VEC_ASPECT 0u
#define KI_VIEW_VEC_INVERSE_ASPECT 1u
#define KI_VIEW_VEC_WINDOW_ORIGIN 2u  /* 3 values: the world point of screen (0, 0) */
#define KI_VIEW_VEC_VPR 5u            /* view-plane right vector (screen x axis) */
#define KI_VIEW_VEC_SCREEN_Y_AXIS 8u  /* unit world direction of screen +y */
#define KI_VIEW_VEC_WINDOW_X 11u      /* world vector spanning the window's width */
#define KI_VIEW_VEC_WINDOW_Y 14u      /* ... and its height */
#define KI_VIEW_VEC_FROM 17u
#define KI_VIEW_VEC_TO 20u
#define KI_VIEW_VEC_UP 23u
#define KI_VIEW_VEC_DIRECTION 26u
#define KI_VIEW_VEC_VPN 29u
#define KI_VIEW_VEC_VIEW_ANGLE 32u
#define KI_VIEW_VEC_PIXEL_ANGLE 33u
#define KI_VIEW_VEC_PIXEL_ANGLE_TANGENT 34u
#define KI_VIEW_VEC_VIEW_DIMENSION 35u
#define KI_VIEW_VEC_WINDOW_DISTANCE 36u
#define KI_VIEW_VEC_NEAR 37u
#define KI_VIEW_VEC_FAR 38u

/* ---- `given` bits of the evaluation block ------------------------------------------------- */
#define KI_VIEW_GIVEN_FROM 0x1u
#define KI_VIEW_GIVEN_TO 0x2u
#define KI_VIEW_GIVEN_UP 0x4u
#define KI_VIEW_GIVEN_DIRECTION 0x8u
#define KI_VIEW_GIVEN_VIEW_DIMENSION 0x10u
#define KI_VIEW_GIVEN_PROJECTION 0x20u
#define KI_VIEW_GIVEN_VPN 0x40u
#define KI_VIEW_GIVEN_VPR 0x80u
#define KI_VIEW_GIVEN_ASPECT 0x100u
#define KI_VIEW_GIVEN_NEAR 0x200u
#define KI_VIEW_GIVEN_FAR 0x400u
#define KI_VIEW_GIVEN_VIEW_ANGLE 0x800u
#define KI_VIEW_GIVEN_WORLD_TO_SCREEN 0x1000u
#define KI_VIEW_GIVEN_SCREEN_TO_WORLD 0x2000u
#define KI_VIEW_OBLIQUE 0x10000u     /* the projection direction is not the view-plane normal */
#define KI_VIEW_SKEWED 0x20000u      /* the screen x axis is not the view plane's own right vector */
#define KI_VIEW_EVALUATING 0x80000000u /* the interface shader is running */

/* ---- numbered parameters (KiViewGetParameter, KiViewSetParameter) ------------------------- */
#define KI_VIEW_PARAM_SCREEN_WINDOW 1u
#define KI_VIEW_PARAM_ASPECT 3u
#define KI_VIEW_PARAM_FROM 4u
#define KI_VIEW_PARAM_WORLD_TO_SCREEN_BLOCK 6u
#define KI_VIEW_PARAM_IMAGE_RECT 9u
#define KI_VIEW_PARAM_PROJECTION 11u
#define KI_VIEW_PARAM_RESOLUTION 12u
#define KI_VIEW_PARAM_WINDOW_XY 14u
#define KI_VIEW_PARAM_WINDOW_ORIGIN 15u
#define KI_VIEW_PARAM_VPR 16u
#define KI_VIEW_PARAM_TO 17u
#define KI_VIEW_PARAM_UP 18u
#define KI_VIEW_PARAM_DIRECTION 19u
#define KI_VIEW_PARAM_NEAR 20u
#define KI_VIEW_PARAM_FAR 21u
#define KI_VIEW_PARAM_RECORD 22u
#define KI_VIEW_PARAM_VPN 23u
#define KI_VIEW_PARAM_VIEW_ANGLE 24u
#define KI_VIEW_PARAM_PIXEL_ANGLE 25u
#define KI_VIEW_PARAM_PIXEL_ANGLE_TANGENT 26u
#define KI_VIEW_PARAM_WINDOW_ORIGIN_D 27u
#define KI_VIEW_PARAM_WINDOW_XY_D 28u
#define KI_VIEW_PARAM_VPR_D 29u
#define KI_VIEW_PARAM_SHUTTER_INTERVAL 30u
#define KI_VIEW_PARAM_WORLD_TO_SCREEN 31u
#define KI_VIEW_PARAM_SCREEN_TO_WORLD 32u
#define KI_VIEW_PARAM_VIEW_DIMENSION 33u
#define KI_VIEW_PARAM_WINDOW_DISTANCE 34u
#define KI_VIEW_PARAM_ASPECT_D 35u
#define KI_VIEW_PARAM_FROM_D 36u
#define KI_VIEW_PARAM_TO_D 37u
#define KI_VIEW_PARAM_UP_D 38u
#define KI_VIEW_PARAM_DIRECTION_D 39u
#define KI_VIEW_PARAM_NEAR_D 40u
#define KI_VIEW_PARAM_FAR_D 41u
#define KI_VIEW_PARAM_VPN_D 42u
#define KI_VIEW_PARAM_VIEW_ANGLE_D 43u
#define KI_VIEW_PARAM_PIXEL_ANGLE_D 44u
#define KI_VIEW_PARAM_PIXEL_ANGLE_TANGENT_D 45u
#define KI_VIEW_PARAM_VIEW_DIMENSION_D 47u
#define KI_VIEW_PARAM_WINDOW_DISTANCE_D 48u

/* ---- comparison bits (KiViewCompare) ------------------------------------------------------- */
#define KI_VIEW_CMP_SCREEN_WINDOW 0x1u
#define KI_VIEW_CMP_ASPECT 0x2u
#define KI_VIEW_CMP_FROM 0x4u
#define KI_VIEW_CMP_MATRICES 0x8u
#define KI_VIEW_CMP_IMAGE_X_MIN 0x10u
#define KI_VIEW_CMP_PROJECTION 0x20u
#define KI_VIEW_CMP_IMAGE_WIDTH 0x40u
#define KI_VIEW_CMP_WINDOW_X 0x80u
#define KI_VIEW_CMP_WINDOW_ORIGIN 0x100u
#define KI_VIEW_CMP_VPR 0x200u
#define KI_VIEW_CMP_TO 0x400u
#define KI_VIEW_CMP_UP 0x800u
#define KI_VIEW_CMP_DIRECTION 0x1000u
#define KI_VIEW_CMP_NEAR 0x2000u
#define KI_VIEW_CMP_FAR 0x4000u
#define KI_VIEW_CMP_STAMP 0x8000u
#define KI_VIEW_CMP_VPN 0x10000u
#define KI_VIEW_CMP_VIEW_ANGLE 0x20000u
#define KI_VIEW_CMP_PIXEL_ANGLE 0x40000u
#define KI_VIEW_CMP_PIXEL_ANGLE_TANGENT 0x80000u
#define KI_VIEW_CMP_SHUTTER 0x100000u
#define KI_VIEW_CMP_WORLD_TO_SCREEN 0x200000u
#define KI_VIEW_CMP_SCREEN_TO_WORLD 0x400000u
#define KI_VIEW_CMP_VIEW_DIMENSION 0x800000u
#define KI_VIEW_CMP_WINDOW_DISTANCE 0x1000000u
#define KI_VIEW_CMP_IMAGE 0x2000000u
#define KI_VIEW_CMP_ALL 0x80000000u  /* every part; stops at the first difference */

/* ---- viewport flags (KiViewSetViewport) ----------------------------------------------------- */
#define KI_VIEWPORT_RESTART 0x1u    /* start from the full image */
#define KI_VIEWPORT_RESOLUTION 0x2u /* the viewport becomes the new resolution */
#define KI_VIEWPORT_BAKE 0x4u       /* turn the view into a general view of the viewport */
#define KI_VIEWPORT_FRACTIONS 0x100u /* the rectangle holds four KtFloat fractions */

/* ---- controls (each thread's own; at start) ------------------------------------------------------ */
#define KI_CONTROL_VIEW_FIXED_UP 0x90001u        /* KtBoolean, on: a camera change keeps the view-up */
#define KI_CONTROL_VIEW_AUTO_CLIPPING 0x90002u   /* KtBoolean, off: a camera change clips to the scene */
#define KI_CONTROL_VIEW_CAMERA_PROCESS 0x90003u  /* KtEnum, 0: the process run after a camera change */
#define KI_CONTROL_VIEW_FIT_MARGIN 0x90005u      /* KtFloat percent (at most 49), -100: off */
#define KI_CONTROL_VIEW_MATRIX_OPTIONS 0x90006u  /* KtBitfield, 0 */
#define KI_CONTROL_VIEW_CAMERA_PRESERVE 0x90007u /* KtBoolean, off: a camera change keeps a general or matrix view */
#define KI_VIEW_MATRIX_KEEPS_ASPECT 0x1u
#define KI_VIEW_MATRIX_KEEPS_DEPTH 0x2u

/* ---- call-back ids ---------------------------------------------------------------------------------- */
#define KI_CB_VIEW_CLIP_POLY_CREATE 0x90001u  /* KtPolygon *(KtPrim *, KtPolygon *, const KtInt32 *, const KtFloat *, KtInt32) */
#define KI_CB_VIEW_CLIP_POLY_DESTROY 0x90002u /* KtStatus (KtPrim *, KtPolygon *clip, KtPolygon *source) */
#define KI_CB_VIEW_API_FIRST 0x90400u         /* KiViewEvaluate */
#define KI_CB_VIEW_API_LAST 0x9043Fu          /* KiViewCreate */

/* ---- diagnostics of module 9 ------------------------------------------------------------------------ */
#define KI_DIAG_VIEW_COPY_MISSING 208u
#define KI_DIAG_VIEW_DESTROY_REFUSED 209u
#define KI_DIAG_VIEW_INSTALL_REFUSED 210u
#define KI_DIAG_VIEW_ZERO_SIZE 487u
#define KI_DIAG_VIEW_PIXEL_ASPECT 488u
#define KI_DIAG_VIEW_DIMENSION 489u
#define KI_DIAG_VIEW_UP_SHORT 496u
#define KI_DIAG_VIEW_SINGULAR 514u
#define KI_DIAG_VIEW_EVALUATE_INTERFACE 1093u
#define KI_DIAG_VIEW_EVALUATE_IMAGE 1094u
#define KI_DIAG_VIEW_EVALUATE_CLIPPING 1095u
#define KI_DIAG_VIEW_PARAM_OUTSIDE 1096u
#define KI_DIAG_VIEW_PARAM_REFUSED 1097u
#define KI_DIAG_VIEW_PARAM_UNKNOWN 1098u
#define KI_DIAG_VIEW_PINHOLE_OBLIQUE 1099u
#define KI_DIAG_VIEW_SCREEN_SIZE 1113u
#define KI_DIAG_VIEW_DECOMPOSE 1202u
#define KI_DIAG_VIEW_VANISHING_POINT 1204u
#define KI_DIAG_VIEW_LEFT_HANDED 1205u
#define KI_DIAG_VIEW_OPENGL_DECOMPOSE 1208u

/* The size of a view record as the call interface reports it. */
#define KI_VIEW_SIZE 1084u

/* ---- records ---------------------------------------------------------------------------------------- */

/* A clip function: the signed distance of a homogeneous screen point from one plane
 * of the view volume; the point is inside when the distance is greater than 0. */
typedef KtFloat (*KtViewClipFunc)(const KtFloat *point, void *context);

/* The screen-mapping block of a view. */
typedef struct _KtViewScreenData {
  KtMatrix world_to_screen;
  KtMatrix screen_to_world;
  KtDouble shutter_interval;
  KtFloat screen_window[4]; /* x min, x max, y min, y max, fractions of the full image */
  KtFloat depth_range[2];   /* always 0 and 1 */
  KtEnum projection;        /* 1 orthographic, 2 perspective */
  KtNat32 image_width, image_height;
  KtNat32 image_x_min, image_x_max, image_y_min, image_y_max; /* the rendered pixels */
} KtViewScreenData;

/* The evaluation block: what the interface gave and what the evaluation derived. */
typedef struct _KtViewEvaluation {
  KtMatrix world_to_screen;
  KtMatrix screen_to_world;
  KtDouble determinant; /* of the world-to-screen matrix the interface gave; 0 before */
  KtDouble from[3], to[3], up[3], direction[3], vpn[3], vpr[3];
  KtDouble aspect;
  KtDouble view_angle;     /* radians across the window's shorter side (perspective) */
  KtDouble view_dimension; /* the window's shorter side at the window distance */
  KtDouble near_distance, far_distance;
  KtInt32 perspective;     /* 1 perspective, 0 orthographic */
  KtNat32 given;
  struct _view_config *view;
} KtViewEvaluation;

/* A view configuration record. */
typedef struct _view_config {
  KtInt32 evaluation_stamp;
  struct _view_config *data;       /* the record holding this view's data */
  struct _view_config *stack_next; /* the record below on the view stack */
  KtInt32 sub_image_enabled;
  KtNat32 width, height;
  KtNat32 sub_image_x_min, sub_image_x_max, sub_image_y_min, sub_image_y_max;
  KtDouble pixel_aspect;
  KtViewScreenData *screen_data;
  KtFloat *vectors_float;   /* KI_VIEW_VECTORS floats */
  KtDouble *vectors_double; /* KI_VIEW_VECTORS doubles */
  KtViewEvaluation *evaluation;
  KtDouble clip_near, clip_far;
  KtViewClipFunc clip_functions[6]; /* right, left, top, bottom, near, far */
  KtDouble viewport_x, viewport_y, viewport_scale_x, viewport_scale_y;
  KtNat32 viewport_width, viewport_height;
  void *interface;
  KtNat32 flags;
  KtInt32 stacked; /* 1 while the record is on a view stack (the bottom one included) */
} _view_config;
typedef _view_config *KtView;

KI_BEGIN_DECLS

/* ---- module ------------------------------------------------------------------------------------------- */
KI_API KtStatus KiEntryView(KtNat32 query, _data *answer);

/* ---- records and the current view ------------------------------------------------------------------- */
KI_API KtView KiViewCreate(void);
KI_API KtView KiViewCopy(KtView view);
KI_API KtStatus KiViewDestroy(KtView view);
KI_API KtStatus KiViewSet(KtView view);
KI_API KtView KiViewGet(void);
KI_API KtView KiViewPush(void);
KI_API KtStatus KiViewPop(void);
KI_API KtNat32 KiViewSize(void);
KI_API KtStatus KiViewCompare(KtView a, KtView b, KtNat32 mask, KtNat32 *bits);
KI_API KtStatus KiViewSetType(KtView view, const char *kind);
KI_API KtStatus KiViewGetType(KtView view, KtInt32 *kind, void **interface);
KI_API KtStatus KiViewSetInterface(KtView view, void *interface);
KI_API void *KiViewGetInterface(KtView view);

/* ---- parameters ------------------------------------------------------------------------------------------ */
KI_API KtStatus KiViewSetPinhole(KtView view, const KtPoint *from, const KtPoint *to, const KtVector *up,
                                 KtEnum projection, KtDouble view_dimension);
KI_API KtStatus KiViewGetPinhole(KtView view, KtPoint *from, KtPoint *to, KtVector *up, KtEnum *projection,
                                 KtDouble *view_dimension);
/* A null vpn is to - from, a null vpr vpn x up. */
KI_API KtStatus KiViewSetGeneral(KtView view, const KtDoublePoint *from, const KtDoublePoint *to,
                                 const KtDoubleVector *up, KtEnum projection, KtDouble screen_size,
                                 const KtDoubleVector *vpn, const KtDoubleVector *vpr);
KI_API KtStatus KiViewGetGeneral(KtView view, KtDoublePoint *from, KtDoublePoint *to, KtDoubleVector *up,
                                 KtEnum *projection, KtDouble *screen_size, KtDoubleVector *vpn,
                                 KtDoubleVector *vpr);
KI_API KtStatus KiViewSetMatrices(KtView view, const KtMatrix world_to_screen, const KtMatrix screen_to_world);
KI_API KtStatus KiViewGetMatrices(KtView view, KtMatrix world_to_screen, KtMatrix screen_to_world);
KI_API KtStatus KiViewSetOpenGLMatrices(KtView view, const KtMatrix model, const KtMatrix projection);
KI_API KtStatus KiViewGetOpenGLMatrices(KtView view, KtMatrix model, KtMatrix projection);
KI_API KtStatus KiViewSetOpenGLViewingVolume(KtView view, KtEnum projection, KtDouble left, KtDouble right,
                                             KtDouble bottom, KtDouble top, KtDouble near_distance,
                                             KtDouble far_distance);
KI_API KtStatus KiViewGetOpenGLViewingVolume(KtView view, KtEnum *projection, KtDouble *left, KtDouble *right,
                                             KtDouble *bottom, KtDouble *top, KtDouble *near_distance,
                                             KtDouble *far_distance);
KI_API KtStatus KiViewSetShutterInterval(KtView view, KtDouble interval);
KI_API KtDouble KiViewGetShutterInterval(KtView view);
/* The value is a pointer into the view's own data, valid until the view changes. */
KI_API KtStatus KiViewGetParameter(KtView view, KtNat32 id, _data *value);
KI_API KtStatus KiViewParamGet(KtNat32 id, _data *value);
/* Only while the view's interface runs in an evaluation. */
KI_API KtStatus KiViewSetParameter(KtView view, KtNat32 id, const _data *value);

/* ---- evaluation and projections -------------------------------------------------------------------------- */
KI_API KtStatus KiViewEvaluate(KtView view);
KI_API KtStatus KiViewProjectWorldToScreen(const KtPoint *world, KtHPoint *screen);
KI_API KtStatus KiViewProjectScreenToWorld(const KtHPoint *screen, KtPoint *world);
KI_API KtStatus KiViewProjectScreenToImage(const KtHPoint *screen, KtInt32 *pixel);
KI_API KtStatus KiViewProjectWorldToImage(const KtPoint *world, KtInt32 *pixel);
KI_API KtStatus KiViewProjectImageToWorld(const KtInt32 *pixel, KtPoint *point, KtVector *direction);
KI_API KtStatus KsViewProjectImageToWorld(KtView view, const KtFloat *position, KtPoint *point,
                                          KtVector *direction);
KI_API KtStatus KsViewProjectWorldToScreen(KtView view, const KtPoint *world, KtHPoint *screen);
KI_API KtStatus KsViewProjectScreenToWorld(KtView view, const KtHPoint *screen, KtPoint *world);

/* ---- image: rectangles are four KtNat32, x min, x max, y min, y max, inclusive ----------------------- */
KI_API KtStatus KiViewSetResolution(KtView view, KtNat32 width, KtNat32 height, KtDouble pixel_aspect);
KI_API KtStatus KiViewGetResolution(KtView view, KtNat32 *width, KtNat32 *height, KtDouble *pixel_aspect);
KI_API KtStatus KiViewSetSubImage(KtView view, const KtNat32 *rectangle);
KI_API KtStatus KiViewGetSubImage(KtView view, KtNat32 *rectangle);
KI_API KtStatus KiViewScaleImage(KtView view, KtNat32 factor);
KI_API KtStatus KiViewSetViewport(KtView view, const KtNat32 *rectangle, KtNat32 flags);
KI_API KtStatus KiViewGetViewport(KtView view, KtNat32 *rectangle);

/* ---- clipping and projection of primitives (always the current view) ------------------------------------ */
/* A primitive whose contents lack the vertex "screen" or the polygon "vrefsclip"
 * property is first given contents that hold them. */
KI_API KtInt32 KiPrimitiveProject(KtPrim *prim);
KI_API KtInt32 KiPrimitiveProjectAndClip(KtPrim *prim);
KI_API KtInt32 KiPolygonClip(KtPrim *prim, KtPolygon *poly);
/* 0 all outside one plane, 1 crossing, 2 all inside (also for no points). */
KI_API KtInt32 KiViewClassifyScreenPoints(KtNat32 count, const KtHPoint *points);
KI_API KtStatus KiViewSetClipping(KtView view, KtDouble near_distance, KtDouble far_distance);
KI_API KtStatus KiViewGetClipping(KtView view, KtDouble *near_distance, KtDouble *far_distance);
/* A null box means the scene bounds. */
KI_API KtStatus KiViewGetBoundsClipping(KtView view, const KtFloat *bounds, KtDouble *near_distance,
                                        KtDouble *far_distance);
KI_API KtStatus KiViewAutoClipping(KtView view);
/* There are no general clipping planes: both do nothing. */
KI_API KtStatus KiViewSetGeneralClipping(KtView view, void *planes);
KI_API KtStatus KiViewGetGeneralClipping(KtView view, void *planes);

/* ---- camera navigation: angles in degrees ------------------------------------------------------------ */
KI_API KtStatus KiViewOrbit(KtView view, KtDouble a, KtDouble b);
KI_API KtStatus KiViewPan(KtView view, KtDouble a, KtDouble b);
KI_API KtStatus KiViewTrack(KtView view, KtDouble a, KtDouble b, KtDouble c);
KI_API KtStatus KiViewUpTrack(KtView view, KtDouble a, KtDouble b, KtDouble c);
KI_API KtStatus KiViewRoll(KtView view, KtDouble angle);
/* A positive factor divides the window size, a negative one multiplies it by its size. */
KI_API KtStatus KiViewZoom(KtView view, KtDouble factor);
KI_API KtStatus KiViewMove(KtView view, KtDouble factor);
KI_API KtStatus KiViewWalk(KtView view, KtDouble distance, KtDouble angle);

/* ---- fitting, window, view-up and projection changes ------------------------------------------------- */
/* A null box means the scene bounds. */
KI_API KtStatus KiViewFit(KtView view, const KtFloat *bounds);
#define KI_VIEW_WINDOW_ZOOM 0x1u  /* scale the window to the rectangle */
#define KI_VIEW_WINDOW_SLIDE 0x2u /* slide the eye instead of turning it */
/* The rectangle is four KtInt32 pixels (x first, x last, y first, y last); the point is
 * null, KI_VIEW_WINDOW_MIDPOINT (aim at the rectangle's centre between the clipping
 * planes) or a world point to aim at. */
#define KI_VIEW_WINDOW_MIDPOINT ((const KtDoublePoint *)1)
KI_API KtStatus KiViewSetWindow(KtView view, const KtInt32 *rectangle, KtNat32 flags, const KtDoublePoint *point);
/* Selection 0: the vector; bit 0x1: the allowed axis nearest the current up; other
 * values: the first allowed axis. Axes: 0x2 -X, 0x4 +X, 0x8 -Y, 0x10 +Y, 0x20 -Z, 0x40 +Z. */
#define KI_VIEW_UP_NEAREST 0x1u
#define KI_VIEW_UP_MINUS_X 0x2u
#define KI_VIEW_UP_PLUS_X 0x4u
#define KI_VIEW_UP_MINUS_Y 0x8u
#define KI_VIEW_UP_PLUS_Y 0x10u
#define KI_VIEW_UP_MINUS_Z 0x20u
#define KI_VIEW_UP_PLUS_Z 0x40u
KI_API KtStatus KiViewSetViewUp(KtView view, KtInt32 selection, const KtDoubleVector *up);
KI_API KtStatus KiViewSetProjection(KtView view, KtEnum projection);

/* ---- bounds in the image (the current view): 0 not visible, 1 partly, 2 wholly inside ----------------- */
#define KI_VIEW_BOUNDS_HIDDEN 0
#define KI_VIEW_BOUNDS_PARTLY 1
#define KI_VIEW_BOUNDS_INSIDE 2
KI_API KtInt32 KiViewProjectBoundsToImage(const KtFloat *bounds, KtInt32 *rectangle);
/* Codes: a bit for each side a corner lay beyond, and one for a corner behind the eye. */
#define KI_VIEW_BOUNDS_LEFT 0x1u
#define KI_VIEW_BOUNDS_RIGHT 0x2u
#define KI_VIEW_BOUNDS_TOP 0x4u
#define KI_VIEW_BOUNDS_BOTTOM 0x8u
#define KI_VIEW_BOUNDS_NEAR 0x10u
#define KI_VIEW_BOUNDS_FAR 0x20u
#define KI_VIEW_BOUNDS_BEHIND 0x100u
KI_API KtInt32 KsViewProjectBoundsToImage(const KtFloat *bounds, KtInt32 *rectangle, KtNat32 *codes);

/* ---- view paths: polylines clipped by the current view into the current driver ------------------------- */
#define KI_VIEW_PATH_PRIMITIVE 0x404u /* the image-primitive kind of a path segment */
KI_API KtStatus KiPathBegin(void);
KI_API KtStatus KiPathPoint4(const KtHPoint *point);
KI_API KtStatus KiPathPoint3(const KtPoint *point);
KI_API KtStatus KiPathEnd(void);
KI_API KtStatus KiViewDebug(void);

KI_END_DECLS

#endif /* KI_KIVIEW_H */
