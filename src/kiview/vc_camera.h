// Inside the view module: the camera bracket that navigation, fitting, the window,
// view-up and projection changes share, and the small geometry they use.
#ifndef KI_VC_CAMERA_H
#define KI_VC_CAMERA_H

#include "vc_internal.h"

namespace vc {

// Operation flags given to camera begin.
constexpr KtNat32 kClipFirst = 0x1000u;          // clip automatically before the evaluation
constexpr KtNat32 kFrameFromUp = 0x100u;         // frame from the up vector
constexpr KtNat32 kFrameFromDirection = 0x200u;  // frame from the viewing direction
constexpr KtNat32 kFrameFromVpn = 0x400u;        // frame from the view-plane normal
constexpr KtNat32 kWriteGeneral = 0x10u;
constexpr KtNat32 kWriteMatrix = 0x20u;
constexpr KtNat32 kWritePinhole = 0x40u;
constexpr KtNat32 kWriteKinds = kWriteGeneral | kWriteMatrix | kWritePinhole;

// Each operation's flags; the low four bits name the operation.
constexpr KtNat32 kOrbitFlags = 0x100u, kPanFlags = 0x102u, kTrackFlags = 0x211u, kRollFlags = 0x13u,
                  kZoomFlags = 0x14u, kMoveFlags = 0x15u, kFitFlags = 0x17u, kWalkFlags = 0x118u,
                  kUpTrackFlags = 0x119u, kViewUpFlags = 0x1Au, kWindowFlags = 0x4Bu, kProjectionFlags = 0x1016u;

// The camera of one operation: what begin took from the view and what end writes back.
struct Camera {
  VcContext *context = nullptr;
  KtView view = nullptr;
  const _view_config *record = nullptr;
  double from[3]{}, to[3]{};
  double back_axis[3]{}, right_axis[3]{}, up_axis[3]{};
  double vpn[3]{}, vpr[3]{};
  KtEnum projection = 0;
  double view_dimension = 0;
  KtMatrix matrix{};
  KtNat32 flags = 0;
  bool fixed_up = false;
  KtViewEvaluation snapshot{};
  const KtViewScreenData *screen = nullptr;
  const KtDouble *vectors = nullptr;
  const KtFloat *clip_bounds = nullptr;  // null: the scene bounds
};

// Evaluates the view and takes its camera; 0x20000012 when the view cannot be
// evaluated or the frame has no right axis.
KtStatus camera_begin(Camera &s, KtView view, KtNat32 flags);
// Writes the camera back, turns a plain general or matrix view into a pinhole view,
// re-clips when asked and runs the camera process.
KtStatus camera_end(const Camera &s, bool reclip);
// The clipping distances that enclose the camera's clip bounds.
KtStatus auto_clip(const Camera &s);

// Rotation by `angle` radians about the axis through the centre (null: the origin).
void rotation(KtMatrix m, const double *centre, const double *axis, double angle);
void transform_point(const KtMatrix m, double *p);
void transform_direction(const KtMatrix m, const double *v, double *out);
// The direction turned, normalised and rounded to single precision.
void turned_unit(const KtMatrix m, const double *v, double *out);
// a x b normalised and rounded to single precision.
void unit_cross(const double *a, const double *b, double *out);

}  // namespace vc

#endif  // KI_VC_CAMERA_H
