// The image frame of the stroke processes: the values of the current view they need,
// cached by every process before it starts, and the mappings between world, screen
// and image. The frame is centred on the picture; its longer side runs from -0.5 to
// 0.5 and the shorter one over the same scale.

#include <cmath>

#include "ki_kernel.h"
#include "ki_support.hpp"
#include "kiview.h"
#include "np_internal.h"

namespace kinpr {
namespace {

// Keeps the current view's values in the module state and converts points between world, screen
// and image coordinates with them. refresh_view() fills the cached ViewValues. The screen-to-image
// and image-to-world mappings read that cache without asking the view again, so a changed view
// needs a refresh before they are used. World-to-image projects through the kernel first, then
// scales by the same cached aspect.
constexpr KtNat32 kImageScaleControl = 0xC000Eu;

// T is not checked against what the parameter really holds, so each caller must name the matching
// element type.
template <typename T> const T *parameter(KtNat32 id) {
  _data v = ki::data_none();
  if (KiViewGetParameter(nullptr, id, &v) != 0 || !v.value.ptr) return nullptr;
  return static_cast<const T *>(v.value.ptr);
}

// A null source leaves the target alone, so a parameter the view cannot give keeps its earlier
// cached value.
void copy3(double *to, const double *from, KtNat32 n = 3) {
  if (from)
    for (KtNat32 i = 0; i < n; ++i) to[i] = from[i];
}

// The image point of divided screen coordinates.
void screen_to_frame(const ViewValues &v, KtFloat sx, KtFloat sy, double *image) {
  // For 320 x 240 the aspect is 0.75, and screen (1, 1) becomes image (0.5, 0.375).
  image[0] = sx - 0.5f;
  image[1] = sy - 0.5f;
  if (v.wide) image[1] *= v.aspect;
  else image[0] *= v.aspect;
}

}  // namespace

KtStatus refresh_view() {
  NpState *s = state();
  if (!s) return KI_STATUS_FAIL;
  ViewValues &v = s->view;
  KiViewEvaluate(nullptr);
  if (const KtNat32 *r = parameter<KtNat32>(KI_VIEW_PARAM_RESOLUTION)) {
    v.width = static_cast<KtInt32>(r[0]);
    v.height = static_cast<KtInt32>(r[1]);
  }
  copy3(v.eye, parameter<double>(KI_VIEW_PARAM_FROM_D));
  copy3(v.up, parameter<double>(KI_VIEW_PARAM_UP_D));
  if (const KtNat32 *p = parameter<KtNat32>(KI_VIEW_PARAM_PROJECTION)) v.projection = *p;
  copy3(v.dir, parameter<double>(KI_VIEW_PARAM_VPN_D));
  // Six doubles in a row: the window's first edge vector, then its second.
  if (const double *e = parameter<double>(KI_VIEW_PARAM_WINDOW_XY_D)) {
    copy3(v.ue, e);
    copy3(v.ve, e + 3);
  }
  copy3(v.origin, parameter<double>(KI_VIEW_PARAM_WINDOW_ORIGIN_D));
  v.wide = v.width >= v.height;
  const double longer = v.wide ? v.width : v.height, shorter = v.wide ? v.height : v.width;
  v.aspect = longer > 0 ? shorter / longer : 1.0;
  // Half the minimum stroke width as a fraction of the picture width: 2 pixels at width 400 give
  // 0.0025.
  v.min_half_width = v.width > 0 ? s->min_width_pixels / (2.0 * v.width) : 0.0;
  return 0;
}

void world_to_image(const KtFloat *p, double *image) {
  const KtPoint w{p[0], p[1], p[2]};
  ks_np_world_to_image(&w, image);
}

}  // namespace kinpr

using namespace kinpr;

KI_API KtStatus ks_np_update_view_parameters(void) { return refresh_view(); }

KI_API KtStatus ks_np_world_to_image(const KtPoint *world, KtDouble *image) {
  NpState *s = state();
  if (!s || !world || !image) return KI_STATUS_BAD_ARG;
  KtHPoint h{0, 0, 0, 1};
  // The mapping runs whatever the projection returns, which is why h starts with w = 1. Either
  // failure shows in the combined status.
  const KtStatus st = KiViewProjectWorldToScreen(world, &h);
  return st | ks_np_screen_to_image(&h, image);
}

KI_API KtStatus ks_np_screen_to_image(const KtHPoint *screen, KtDouble *image) {
  NpState *s = state();
  if (!s || !screen || !image) return KI_STATUS_BAD_ARG;
  screen_to_frame(s->view, screen->x / screen->w, screen->y / screen->w, image);
  return 0;
}

KI_API KtStatus ks_np_image_to_world(const KtDouble *image, KtDouble *origin, KtDouble *direction) {
  NpState *s = state();
  if (!s || !image || !origin || !direction) return KI_STATUS_BAD_ARG;
  const ViewValues &v = s->view;
  // Undoes screen_to_frame: at aspect 0.75 in a wide picture, image y 0.375 goes back to screen 1.
  const double p = v.wide ? image[0] + 0.5 : image[0] / v.aspect + 0.5;
  const double q = v.wide ? image[1] / v.aspect + 0.5 : image[1] + 0.5;
  double Q[3];
  for (int i = 0; i < 3; ++i) Q[i] = v.origin[i] + p * v.ue[i] + q * v.ve[i];
  // A perspective ray starts at the eye and passes through window point Q. Other projections start
  // at Q and share the cached view direction, which is not normalised here.
  if (v.projection == KI_VIEW_PROJECTION_PERSPECTIVE) {
    double d[3] = {Q[0] - v.eye[0], Q[1] - v.eye[1], Q[2] - v.eye[2]};
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int i = 0; i < 3; ++i) {
      origin[i] = v.eye[i];
      direction[i] = static_cast<KtFloat>(len > 0 ? d[i] / len : 0.0);
    }
  } else {
    for (int i = 0; i < 3; ++i) {
      origin[i] = Q[i];
      direction[i] = v.dir[i];
    }
  }
  return 0;
}

KI_API KtStatus ks_np_screen_to_world(const KtHPoint *screen, KtPoint *world) {
  if (!screen || !world) return KI_STATUS_BAD_ARG;
  return KiViewProjectScreenToWorld(screen, world);
}

KI_API KtInt32 ks_np_get_image_scale(void) {
  _data v = ki::data_none();
  // A failed read gives 0, which a caller cannot tell from a stored 0.
  if (KiControlGet(kImageScaleControl, &v) != 0) return 0;
  return v.value.int32;
}
