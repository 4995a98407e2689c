// The image a view renders into: resolution and pixel aspect, the sub-image that is
// actually rendered, scaling for supersampling, and the viewport (a part of the
// image enlarged to become the whole picture); and their steps of the evaluation.

#include <cstdint>
#include <limits>

#include "vc_internal.h"

namespace {

using vc::kBad;
using vc::kLocalBad;

KtStatus zero_size() { return ki::diagnostic(kLocalBad, KI_DIAG_VIEW_ZERO_SIZE, vc::kModule, KtInt32{0}); }

// NaN and negative values fail the first test and give 0. Both limits are tested before the cast
// because converting a double outside the target's range is undefined.
KtNat32 clamp_nat32(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<KtNat32>(v);
}

// The integer part of a pixel position, held to what 32 bits take.
KtInt32 pixel_of(double v) {
  // The negated comparison also catches NaN, which becomes the smallest integer.
  if (!(v > -2147483648.0)) return std::numeric_limits<KtInt32>::min();
  if (v >= 2147483647.0) return std::numeric_limits<KtInt32>::max();
  return static_cast<KtInt32>(v);
}

// Sets a viewport from its corner and far corner (or, with fractions, its offset
// and size).
KtStatus set_viewport(VcContext *c, KtView view, double a, double b, double cc, double d, KtNat32 flags) {
  // The record is used unchecked: the caller has already found it non-null.
  _view_config *r = ks_vc_data(c, view);
  // Without a restart, a viewport set on top of another is measured in the picture now shown, so
  // successive calls zoom further in. Otherwise it starts from the whole image.
  if (!(r->flags & KI_VIEW_FLAG_VIEWPORT_SET) || (flags & KI_VIEWPORT_RESTART)) {
    r->viewport_x = r->viewport_y = 0.0;
    r->viewport_scale_x = r->viewport_scale_y = 1.0;
    r->viewport_width = r->width;
    r->viewport_height = r->height;
  }
  double x, y, sx, sy;
  if (flags & KI_VIEWPORT_FRACTIONS) {
    x = a;
    y = b;
    sx = cc;
    sy = d;
  } else {
    const double w = r->viewport_width, h = r->viewport_height;
    // Pixel edges are inclusive, hence the + 1 in the sizes. In a picture 100 wide, edges 25 and
    // 74 give x = 0.25 and sx = 50 / 100 = 0.5.
    x = a / w;
    y = b / h;
    sx = (cc - a + 1) / w;
    sy = (d - b + 1) / h;
  }
  if (!(flags & KI_VIEWPORT_RESOLUTION)) {
    // The viewport keeps the image's shape.
    if (sx > sy) {
      y -= (sx - sy) / 2;
      sy = sx;
    } else {
      x -= (sy - sx) / 2;
      sx = sy;
    }
  } else {
    // Here the picture takes the rectangle's own size, so half of a width of 100 becomes 50. The
    // scales can be negative, a size cannot.
    r->viewport_width = clamp_nat32(std::fabs(sx) * r->viewport_width);
    r->viewport_height = clamp_nat32(std::fabs(sy) * r->viewport_height);
  }
  // The new offset is a fraction of the old viewport, so it must be added before the scales
  // change. Applying offset 0.25 and scale 0.5 twice gives offset 0.25 + 0.25 x 0.5 = 0.375 and
  // scale 0.25.
  r->viewport_x += x * r->viewport_scale_x;
  r->viewport_y += y * r->viewport_scale_y;
  r->viewport_scale_x *= sx;
  r->viewport_scale_y *= sy;
  r->flags |= KI_VIEW_FLAG_VIEWPORT_SET;
  ks_vc_mark_modified(c, view);
  r->sub_image_enabled = 0;
  if (!(flags & KI_VIEWPORT_BAKE)) return 0;

  // Baking: the view becomes a general view of the viewport's part of the scene.
  KtStatus s = ks_vc_evaluate(c, r);
  if (KI_FAILED(s)) return s;
  // Everything needed is copied out first, so the setters below do not depend on what they change
  // in the record.
  const KtViewEvaluation e = *r->evaluation;
  const KtNat32 width = r->viewport_width, height = r->viewport_height;
  const KtDoublePoint from = {e.from[0], e.from[1], e.from[2]}, to = {e.to[0], e.to[1], e.to[2]};
  const KtDoubleVector up = {e.up[0], e.up[1], e.up[2]}, vpn = {e.vpn[0], e.vpn[1], e.vpn[2]},
                       vpr = {e.vpr[0], e.vpr[1], e.vpr[2]};
  s = KiViewSetGeneral(view, &from, &to, &up,
                       e.perspective ? KI_VIEW_PROJECTION_PERSPECTIVE : KI_VIEW_PROJECTION_ORTHOGRAPHIC,
                       e.view_dimension, &vpn, &vpr);
  if (flags & KI_VIEWPORT_RESOLUTION) s |= KiViewSetResolution(view, width, height, r->pixel_aspect);
  return KI_FAILED(s) ? s : 0;
}

}  // namespace

KI_API KtStatus KiViewSetResolution(KtView view, KtNat32 width, KtNat32 height, KtDouble pixel_aspect) {
  // All three arguments are tested before returning, so one call can report several diagnostics;
  // the view is untouched on failure.
  KtStatus s = 0;
  if (width == 0) s = zero_size();
  if (height == 0) s = zero_size();
  if (pixel_aspect <= 1e-5) s = ki::diagnostic(kLocalBad, KI_DIAG_VIEW_PIXEL_ASPECT, vc::kModule, pixel_aspect);
  if (s) return kLocalBad;
  VcContext *c = ks_vc_context();
  _view_config *r = ks_vc_data(c, view);
  if (!r) return kBad;
  // The flag belongs to the test: a first call with values equal to the stored ones must still set
  // it, or ks_vc_evaluate_image would not derive the aspect from the resolution.
  if (width == r->width && height == r->height && pixel_aspect == r->pixel_aspect && !r->sub_image_enabled &&
      (r->flags & KI_VIEW_FLAG_RESOLUTION_SET)) {
    r->flags &= ~KI_VIEW_FLAG_VIEWPORT_SET;
    return 0;
  }
  r->width = width;
  r->height = height;
  r->pixel_aspect = pixel_aspect;
  // The sub-image bounds are inclusive and follow the image even while disabled: a width of 640
  // gives 0 to 639.
  r->sub_image_x_min = 0;
  r->sub_image_x_max = width - 1;
  r->sub_image_y_min = 0;
  r->sub_image_y_max = height - 1;
  r->sub_image_enabled = 0;
  ks_vc_mark_modified(c, view);
  r->flags |= KI_VIEW_FLAG_RESOLUTION_SET;
  r->flags &= ~KI_VIEW_FLAG_VIEWPORT_SET;
  return 0;
}

KI_API KtStatus KiViewGetResolution(KtView view, KtNat32 *width, KtNat32 *height, KtDouble *pixel_aspect) {
  _view_config *r = ks_vc_data(ks_vc_context(), view);
  if (!r) return kBad;
  if (width) *width = r->width;
  if (height) *height = r->height;
  if (pixel_aspect) *pixel_aspect = r->pixel_aspect;
  return 0;
}

KI_API KtStatus KiViewSetSubImage(KtView view, const KtNat32 *rect) {
  VcContext *c = ks_vc_context();
  _view_config *r = ks_vc_data(c, view);
  if (!r || !rect) return kBad;
  // Equal bounds are allowed and select a single row or column. The image size is not checked
  // here; ks_vc_evaluate_image limits the rectangle to it.
  if (rect[1] < rect[0] || rect[3] < rect[2]) return kLocalBad;
  // A disabled sub-image with the same bounds still counts as a change, because it has to be
  // switched on.
  if (!r->sub_image_enabled || rect[0] != r->sub_image_x_min || rect[1] != r->sub_image_x_max ||
      rect[2] != r->sub_image_y_min || rect[3] != r->sub_image_y_max) {
    r->sub_image_x_min = rect[0];
    r->sub_image_x_max = rect[1];
    r->sub_image_y_min = rect[2];
    r->sub_image_y_max = rect[3];
    r->sub_image_enabled = 1;
    ks_vc_mark_modified(c, view);
  }
  r->flags &= ~KI_VIEW_FLAG_VIEWPORT_SET;
  return 0;
}

KI_API KtStatus KiViewGetSubImage(KtView view, KtNat32 *rect) {
  _view_config *r = ks_vc_data(ks_vc_context(), view);
  if (!r || !rect) return kBad;
  rect[0] = r->sub_image_x_min;
  rect[1] = r->sub_image_x_max;
  rect[2] = r->sub_image_y_min;
  rect[3] = r->sub_image_y_max;
  return 0;
}

KI_API KtStatus KiViewScaleImage(KtView view, KtNat32 factor) {
  if (factor == 0) return zero_size();
  VcContext *c = ks_vc_context();
  _view_config *r = ks_vc_data(c, view);
  if (!r) return kBad;
  r->width *= factor;
  r->height *= factor;
  r->sub_image_x_min *= factor;
  // An inclusive maximum is scaled through the count of pixels: 9 with factor 2 becomes (9 + 1) x
  // 2 - 1 = 19, so both halves of the last pixel are kept.
  r->sub_image_x_max = (r->sub_image_x_max + 1) * factor - 1;
  r->sub_image_y_min *= factor;
  r->sub_image_y_max = (r->sub_image_y_max + 1) * factor - 1;
  ks_vc_mark_modified(c, view);
  r->flags &= ~KI_VIEW_FLAG_VIEWPORT_SET;
  return 0;
}

KI_API KtStatus KiViewSetViewport(KtView view, const KtNat32 *rect, KtNat32 flags) {
  VcContext *c = ks_vc_context();
  _view_config *r = ks_vc_data(c, view);
  if (!r || !rect) return kBad;
  if (rect[0] != rect[1] && rect[2] != rect[3]) {
    double v[4];
    if (flags & KI_VIEWPORT_FRACTIONS) {
      for (int i = 0; i < 4; ++i) {
        KtFloat f;
        // With fractions the words hold the bit patterns of floats, so they are copied bytewise; a
        // numeric conversion would give other values.
        std::memcpy(&f, &rect[i], sizeof f);
        v[i] = f;
      }
    } else {
      for (int i = 0; i < 4; ++i) v[i] = rect[i];
    }
    // The rectangle lists both x words, then both y words, while set_viewport takes the corner
    // first; hence the middle two are swapped.
    return set_viewport(c, view, v[0], v[2], v[1], v[3], flags);
  }
  // Four zero words switch the viewport off.
  if (rect[0] == 0 && rect[1] == 0 && rect[2] == 0 && rect[3] == 0) {
    r->flags &= ~KI_VIEW_FLAG_VIEWPORT_SET;
    ks_vc_mark_modified(c, view);
    return 0;
  }
  return kBad;
}

KI_API KtStatus KiViewGetViewport(KtView view, KtNat32 *rect) {
  _view_config *r = ks_vc_data(ks_vc_context(), view);
  if (!r || !rect) return kBad;
  // A viewport widened to keep the image's shape may start before the image: its
  // edges are signed, in the rectangle's unsigned words as they are.
  const double w = r->width, h = r->height;
  const KtInt32 x0 = pixel_of(w * r->viewport_x), y0 = pixel_of(h * r->viewport_y);
  // The sums are made in 64 bits, where they cannot overflow. For width 100, offset 0.25 and scale
  // 0.5 the edges are 25 and 25 + 50 - 1 = 74, the form KiViewSetViewport takes.
  const std::int64_t edges[4] = {x0, std::int64_t{x0} + pixel_of(w * r->viewport_scale_x) - 1, y0,
                            std::int64_t{y0} + pixel_of(h * r->viewport_scale_y) - 1};
  for (int i = 0; i < 4; ++i) rect[i] = static_cast<KtNat32>(static_cast<KtInt32>(edges[i]));
  return 0;
}

/* ---- steps of the evaluation ---------------------------------------------------------------------------- */

KtStatus ks_vc_evaluate_image(_view_config *r, KtViewEvaluation *e) {
  KtViewScreenData *s = r->screen_data;
  // A zero size counts as 1, which keeps the divisions and the w - 1 below valid.
  const KtNat32 w = r->width ? r->width : 1, h = r->height ? r->height : 1;
  s->image_width = w;
  s->image_height = h;
  if (r->sub_image_enabled) {
    // The rendered rectangle stays inside the image and never turns over.
    s->image_x_max = std::min(std::max(r->sub_image_x_min, r->sub_image_x_max), w - 1);
    s->image_x_min = std::min(std::min(r->sub_image_x_min, r->sub_image_x_max), s->image_x_max);
    s->image_y_max = std::min(std::max(r->sub_image_y_min, r->sub_image_y_max), h - 1);
    s->image_y_min = std::min(std::min(r->sub_image_y_min, r->sub_image_y_max), s->image_y_max);
    // The window is in fractions of the image, with the far edge past the last pixel: 0 to 49 of
    // 100 gives 0 to 0.5.
    s->screen_window[0] = static_cast<KtFloat>(static_cast<double>(s->image_x_min) / w);
    s->screen_window[1] = static_cast<KtFloat>(static_cast<double>(s->image_x_max + 1.0) / w);
    s->screen_window[2] = static_cast<KtFloat>(static_cast<double>(s->image_y_min) / h);
    s->screen_window[3] = static_cast<KtFloat>(static_cast<double>(s->image_y_max + 1.0) / h);
  } else {
    s->image_x_min = 0;
    s->image_x_max = w - 1;
    s->image_y_min = 0;
    s->image_y_max = h - 1;
    s->screen_window[0] = 0.0f;
    s->screen_window[1] = 1.0f;
    s->screen_window[2] = 0.0f;
    s->screen_window[3] = 1.0f;
  }
  s->depth_range[0] = 0.0f;
  s->depth_range[1] = 1.0f;
  if (r->flags & KI_VIEW_FLAG_RESOLUTION_SET) {
    // An image of 200 by 100 with pixel aspect 1 gives 2. Without a set resolution the aspect in
    // the evaluation is left alone.
    e->aspect = static_cast<double>(w) * r->pixel_aspect / h;
    e->given |= KI_VIEW_GIVEN_ASPECT;
  }
  return 0;
}

KtStatus ks_vc_evaluate_viewport(_view_config *r, KtViewEvaluation *e, VcWindow *window) {
  KtViewScreenData *s = r->screen_data;
  if (!(r->flags & KI_VIEW_FLAG_VIEWPORT_SET)) {
    KiMatrixAssign(s->world_to_screen, e->world_to_screen);
    KiMatrixAssign(s->screen_to_world, e->screen_to_world);
    return 0;
  }
  const KtNat32 w = r->viewport_width ? r->viewport_width : 1, h = r->viewport_height ? r->viewport_height : 1;
  // The viewport fills the whole picture, so these replace the size and pixel rectangle left by
  // ks_vc_evaluate_image.
  s->image_width = w;
  s->image_height = h;
  s->image_x_min = 0;
  s->image_y_min = 0;
  s->image_x_max = w - 1;
  s->image_y_max = h - 1;
  const double sx = r->viewport_scale_x, sy = r->viewport_scale_y;
  // Written so that NaN is refused as well as zero; the inverse below divides by both scales.
  if (!(std::fabs(sx) > 0.0) || !(std::fabs(sy) > 0.0)) return kBad;
  KtMatrix v, v_inverse, t;
  KiMatrixSetIdentity(v);
  // For row vectors, v takes the viewport's unit square to its place in the image: with scale 0.5
  // and offset 0.25, x from 0 to 1 lands on 0.25 to 0.75. v_inverse undoes this.
  v[0][0] = sx;
  v[1][1] = sy;
  v[3][0] = r->viewport_x;
  v[3][1] = r->viewport_y;
  KiMatrixSetIdentity(v_inverse);
  v_inverse[0][0] = 1.0 / sx;
  v_inverse[1][1] = 1.0 / sy;
  v_inverse[3][0] = -r->viewport_x / sx;
  v_inverse[3][1] = -r->viewport_y / sy;
  // The viewport step comes first on the way to the world and last on the way back. The results go
  // to the screen block only; the evaluation's own matrices stay those of the whole image.
  KiMatrixMultiply(t, v, e->screen_to_world);
  KiMatrixAssign(s->screen_to_world, t);
  KiMatrixMultiply(t, e->world_to_screen, v_inverse);
  KiMatrixAssign(s->world_to_screen, t);

  double centre[3];
  if (!vc::map_point(s->screen_to_world, 0.5, 0.5, 0, 1, centre, 1e-20)) return kBad;
  if (e->perspective) {
    double span[3], reach[3];
    vc::sub3(e->to, e->from, span);
    // The ratio must be taken before window->distance is replaced. With a distance of 2 and a
    // target 10 away, k is 5, and a new centre 2.5 from the eye puts the target 12.5 away.
    const double k = window->distance > 0.0 ? vc::length(span) / window->distance : 1.0;
    vc::sub3(centre, e->from, reach);
    const double distance = vc::length(reach);
    vc::copy3(e->direction, reach);
    vc::normalise(e->direction, 0.0);
    for (int i = 0; i < 3; ++i) e->to[i] = e->from[i] + k * reach[i];
    window->distance = distance;
  } else {
    for (int i = 0; i < 3; ++i) {
      // In a parallel view the eye and target shift together, so the direction stays. The shift is
      // measured from the old centre, which is therefore replaced only after the loop.
      const double moved = centre[i] - window->centre[i];
      e->from[i] += moved;
      e->to[i] += moved;
    }
  }
  vc::copy3(window->centre, centre);
  double scale = sx;
  if (!vc::near_equal(sx, sy)) {
    const double old_aspect = e->aspect;
    const double aspect = (sx / sy) * old_aspect;
    e->aspect = aspect;
    // The scale is that of the shorter side, which can change from height to width. With aspect 2,
    // sx = 0.25 and sy = 1, a 2 by 1 window becomes 0.5 by 1: the aspect is 0.5 and the scale 0.5
    // x 1 = 0.5.
    scale = old_aspect > 1.0 ? (aspect > 1.0 ? sy : aspect * sy) : (aspect > 1.0 ? sx / aspect : sx);
  }
  e->view_dimension *= scale;
  window->size *= scale;
  e->given &= ~KI_VIEW_GIVEN_VIEW_ANGLE;
  // This test needs the final direction, which the perspective branch may have turned; the bit is
  // set or cleared to match.
  if (std::fabs(vc::dot(e->direction, e->vpr)) >= vc::kTiny)
    e->given |= KI_VIEW_OBLIQUE;
  else
    e->given &= ~KI_VIEW_OBLIQUE;
  return 0;
}
