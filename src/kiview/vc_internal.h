// Inside the view module: the per-thread module context, the handles of the shared
// free lists, and the helpers the module's files share.
#ifndef KI_VC_INTERNAL_H
#define KI_VC_INTERNAL_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "ki_freelist.h"
#include "kimemman.h"
#include "ki_kernel.h"
#include "ki_numeric.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kishaddb.h"
#include "kiview.h"

namespace vc {

constexpr KtNat32 kModule = KI_MODULE_VIEW;
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;        // 0x20000012
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY; // 0x20000006
constexpr KtStatus kLocalBad = KI_COND_BAD_ARG;      // 0x12, the pinhole and image setters' status
constexpr double kTiny = 1e-7;                       // lengths, dots, angles and w below are zero
constexpr double kPi = 3.14159265358979323846;
constexpr double kDegrees = 57.29577951308232;
constexpr double kRadians = 0.017453292519943295;

// Free-list ids.
constexpr KtNat32 kListRecords = 0x90001u;
constexpr KtNat32 kListScreens = 0x90002u;
constexpr KtNat32 kListFloats = 0x90003u;
constexpr KtNat32 kListDoubles = 0x90004u;
constexpr KtNat32 kListEvaluations = 0x90005u;
constexpr KtNat32 kListMatrices = 0x90006u;

// Positions of the interface shaders' arguments in their argument blocks.
enum PinholeArg { kPinFrom, kPinTo, kPinUp, kPinProjection, kPinDimension, kPinData, kPinCount };
enum GeneralArg { kGenFrom, kGenTo, kGenUp, kGenProjection, kGenSize, kGenVpn, kGenVpr, kGenData, kGenCount };
enum MatrixArg { kMatWorldToScreen, kMatScreenToWorld, kMatData, kMatCount };
enum OpenGLArg {
  kGlModel,
  kGlProjectionMatrix,
  kGlLeft,
  kGlRight,
  kGlBottom,
  kGlTop,
  kGlNear,
  kGlFar,
  kGlProjection,
  kGlFlags,
  kGlData,
  kGlCount
};
constexpr KtNat32 kGlModelSet = 0x1u, kGlProjectionValid = 0x2u, kGlVolumeSet = 0x4u;

}  // namespace vc

// The property offsets clipping reads, for the contents last clipped on the thread
// (none while contents is null).
struct VcClipOffsets {
  KtContents *contents;
  KtInt32 verts, polys, poly_next, vrefs, clip, plane, vert_next, world, screen;
};

// The camera state the camera controls set: the camera mode's fixed-up and
// auto-clipping bits, the process run after a camera change, the fit margin as a
// fraction of the view (negative: off) and whether a general or matrix view is kept.
struct VcCamera {
  KtNat32 mode;
  KtEnum process;
  KtFloat fit_margin;
  KtBoolean preserve;
};
constexpr KtNat32 kVcCameraAutoClipping = 0x1u, kVcCameraFixedUp = 0x2u;
constexpr VcCamera kVcCameraAtStart = {kVcCameraFixedUp, 0, -1.0f, 0};

// The driver call-backs a thread binds at each update: the interrupt check, primitive
// begin and end, and the 2-D, 3-D and homogeneous points.
enum VcDriverSlot { kVcCheckInterrupt, kVcPrimBegin, kVcPrimEnd, kVcPoint2, kVcPoint3, kVcPoint4, kVcDriverSlots };

// A polyline being drawn through the view: the previous point, whether the next
// point starts the path, whether the end of the last segment sent was cut, and the
// two point buffers of the segment being clipped with the record handed to the driver.
struct VcPath {
  KtHPoint last;
  KtInt32 starting;
  KtInt32 end_clipped;
  KtHPoint *segment[2];
  KtHPoint buffers[2];
  KtImagePrimitivePoints primitive;
};

// The view module's context: one per thread. The free lists are shared by every
// copy; the master context (the thread that started the module) owns them.
struct VcContext {
  KtView current;
  KtView stack_top;
  _view_config working_copy;
  _view_config default_view;
  KtViewScreenData working_screen, default_screen;
  KtFloat working_float[KI_VIEW_VECTORS], default_float[KI_VIEW_VECTORS];
  KtDouble working_double[KI_VIEW_VECTORS], default_double[KI_VIEW_VECTORS];
  KtViewEvaluation working_evaluation;
  KtFreeList records, screens, floats, doubles, evaluations, matrices;
  KtInt32 evaluation_counter;  // the thread's own: a worker's starts as its creator's
  KtMatrix clip_to_screen, screen_to_clip;
  KtBitfield matrix_options;
  VcCamera camera;
  bool master;
  VcClipOffsets clip_offsets;
  KtFunc driver[kVcDriverSlots];
  bool driver_bound;  // a worker's copy binds its own driver's call-backs at first use
  VcPath path;
};

/* ---- context and handles ------------------------------------------------------------------------------ */
VcContext *ks_vc_context(void);
// The handle a view stands for: null and the working copy mean the current view.
KtView ks_vc_handle(VcContext *c, KtView view);
// The record that holds a view's data (the working copy for the current view).
_view_config *ks_vc_data(VcContext *c, KtView view);
// The next stamp of the context's evaluation counter (0 without a context). Stamps
// are unique within one thread only.
KtInt32 ks_vc_next_stamp(VcContext *c);

/* ---- camera settings ------------------------------------------------------------------------------------ */
// The camera settings of a context as the module starts them, and their end (nothing
// to give back).
void ks_vc_init_camera(VcContext *c);
void ks_vc_term_camera(VcContext *c);
// The calling thread's camera mode word (the auto-clipping and fixed-up bits) and
// its preserve switch.
KtStatus ks_vc_set_camera_mode(KtNat32 mode);
KtNat32 ks_vc_get_camera_mode(void);
KtStatus ks_vc_set_camera_preserve(KtBoolean preserve);
KtBoolean ks_vc_get_camera_preserve(void);

/* ---- records ---------------------------------------------------------------------------------------------- */
void ks_vc_mark_modified(VcContext *c, KtView view);
// Copies the source's data into the destination (which keeps its own blocks and
// stack place); with `interface_copy` the destination gets an interface of its own.
KtStatus ks_vc_copy_record(VcContext *c, _view_config *destination, _view_config *source, bool interface_copy);
// The default view's settings on a record whose blocks are in place.
KtStatus ks_vc_make_default(VcContext *c, _view_config *record);
KtStatus ks_vc_install(VcContext *c, KtView view);
KtStatus ks_vc_set_type(VcContext *c, KtView view, const char *kind);
KtStatus ks_vc_destroy(VcContext *c, KtView view);
KtStatus ks_vc_pop(VcContext *c);
// The matrix free list shared by every thread (null while the module is down).
KtFreeList ks_vc_matrices(void);
// A new interface of the same shader with the source's arguments (not its
// "interface data"), owned by `owner`; null on failure.
void *ks_vc_interface_clone(void *interface, KtView owner);
// The view's kind name ("" without interface or prototype).
const char *ks_vc_kind_name(void *interface);
KtStatus ks_vc_set_interface_data(void *interface, KtView view);

/* ---- evaluation ------------------------------------------------------------------------------------------ */
KtStatus ks_vc_evaluate(VcContext *c, _view_config *record);
// Generates an OpenGL projection matrix from a viewing volume (row vectors).
KtStatus ks_vc_opengl_generate(KtEnum projection, const KtDouble volume[6], KtMatrix out);
// Recovers projection kind and volume from an OpenGL projection matrix.
KtStatus ks_vc_opengl_decompose(const KtMatrix m, KtEnum *projection, KtDouble volume[6]);
// The world-to-clip pair of the evaluated view: the camera's viewing matrix and the
// projection that follows it.
KtStatus ks_vc_opengl_from_evaluation(VcContext *c, const KtViewEvaluation *e, KtMatrix model, KtMatrix projection);

/* ---- interface shaders --------------------------------------------------------------------------------------- */
KtStatus ks_vc_declare_interfaces(void);
KtStatus kss_pinhole_view_interface(void);
KtStatus kss_general_view_interface(void);
KtStatus kss_matrix_view_interface(void);
KtStatus kss_opengl_view_interface(void);

/* ---- clipping ------------------------------------------------------------------------------------------------ */
void ks_vc_default_clipping(_view_config *record);
// The clipping step of the module's start: the plain clippers in the working copy and
// the path's segment buffers.
void ks_vc_clipping_initialise(VcContext *c);
// Chooses the clip functions from the sub-image and takes the clipping distances.
KtStatus ks_vc_evaluate_clipping(VcContext *c, _view_config *record, KtViewEvaluation *e);
KtPolygon *ks_vc_clip_poly_create(KtPrim *prim, KtPolygon *source, const KtInt32 *indices, const KtFloat *values,
                                  KtInt32 count);
KtStatus ks_vc_clip_poly_destroy(KtPrim *prim, KtPolygon *clip, KtPolygon *source);
// KiViewClassifyScreenPoints of points against the context's current clip functions.
KtInt32 ks_vc_classify_points(VcContext *c, KtNat32 count, const KtHPoint *points);
// The same for the eight corners of a box, given also by coordinate (x, y, z, w rows).
KtInt32 ks_vc_classify_corners(VcContext *c, const KtFloat by_coordinate[4][8], const KtHPoint corners[8]);
// Whether the context clips to the plain planes (no sub-image).
bool ks_vc_plain_clipping(const VcContext *c);
// How many of a box's eight corners (by coordinate) lie outside plain plane `plane`
// (0 to 5: right, left, top, bottom, near, far).
[[gnu::always_inline]] inline int ks_vc_corners_outside(const KtFloat h[4][8], int plane) {
  const KtFloat *x = h[0], *y = h[1], *z = h[2], *w = h[3];
  int outside = 0;
  switch (plane) {
    case 0: for (int k = 0; k < 8; ++k) outside += !(w[k] - x[k] > 0.0f); break;
    case 1: for (int k = 0; k < 8; ++k) outside += !(x[k] > 0.0f); break;
    case 2: for (int k = 0; k < 8; ++k) outside += !(y[k] > 0.0f); break;
    case 3: for (int k = 0; k < 8; ++k) outside += !(w[k] - y[k] > 0.0f); break;
    case 4: for (int k = 0; k < 8; ++k) outside += !(z[k] > 0.0f); break;
    default: for (int k = 0; k < 8; ++k) outside += !(w[k] - z[k] > 0.0f); break;
  }
  return outside;
}

/* ---- paths and driver call-backs ---------------------------------------------------------------------- */
// Points the path's segment at the context's own buffers.
void ks_vc_init_path(VcContext *c);
// Binds the calling thread's current driver call-backs into its context.
void ks_vc_bind_driver(VcContext *c);
// The bound call-backs, bound first on a thread that has not bound them yet.
inline const KtFunc *ks_vc_driver(VcContext *c) {
  if (!c->driver_bound) ks_vc_bind_driver(c);
  return c->driver;
}
// Registers the public functions with the bytecode machine once (0 while it is absent).
KtStatus ks_vc_register_vm_stubs(void);
void ks_vc_forget_vm_stubs(void);

/* ---- image ------------------------------------------------------------------------------------------------------ */
// The near window of an evaluation: its centre, the eye's distance to it, the size
// of its shorter side, and the world direction of screen +y.
struct VcWindow {
  double centre[3];
  double distance;
  double size;
  double screen_y_axis[3];
};
KtStatus ks_vc_evaluate_image(_view_config *record, KtViewEvaluation *e);
// Copies the matrices into the screen-mapping block, adjusted for a viewport.
KtStatus ks_vc_evaluate_viewport(_view_config *record, KtViewEvaluation *e, VcWindow *window);

/* ---- small vector helpers ------------------------------------------------------------------------------------------ */
namespace vc {

inline double dot(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline double length(const double *a) { return std::sqrt(dot(a, a)); }
inline void cross(const double *a, const double *b, double *out) {
  const double x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}
inline void set3(double *out, double x, double y, double z) {
  out[0] = x;
  out[1] = y;
  out[2] = z;
}
inline void copy3(double *out, const double *in) { std::memcpy(out, in, 3 * sizeof(double)); }
inline void sub3(const double *a, const double *b, double *out) {
  for (int i = 0; i < 3; ++i) out[i] = a[i] - b[i];
}
inline void scale3(double *a, double k) {
  for (int i = 0; i < 3; ++i) a[i] *= k;
}
// a / |a|, false (a unchanged) when |a| is below the tolerance.
inline bool normalise(double *a, double tolerance = kTiny) {
  const double l = length(a);
  if (!(l >= tolerance)) return false;
  scale3(a, 1.0 / l);
  return true;
}
inline void round_float3(double *a) {
  for (int i = 0; i < 3; ++i) a[i] = static_cast<KtFloat>(a[i]);
}
// |a - b| < (1 + |a| + |b|) x tolerance.
inline bool near_equal(double a, double b, double tolerance = kTiny) {
  return std::fabs(a - b) < (1.0 + std::fabs(a) + std::fabs(b)) * tolerance;
}
// (x, y, z, w) M divided by w; false when |w| is below the limit.
bool map_point(const KtMatrix m, double x, double y, double z, double w, double *out, double limit);

inline KtStatus diagnostic_view(KtNat32 number, const void *view) {
  return ki::diagnostic(kBad, number, kModule, view);
}

}  // namespace vc

#endif  // KI_VC_INTERNAL_H
