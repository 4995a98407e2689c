// Changes of the camera as a whole: fitting to a box, aiming and zooming at an image
// rectangle, a new up vector, a new projection; and the rectangle of pixels a box
// covers in the current view.

#include <cstdint>

#include "vc_camera.h"

namespace vc {
namespace {

constexpr double kFitSine = 0.5;                    // sin 30 degrees: twice the radius away
constexpr double kFitTangent = 0.57735026918962573;  // tan 30 degrees: a 60 degree view
// (3, 2, 1) normalised and rounded to single precision: the fitting direction when
// eye and target coincide.
constexpr double kDefaultDirection[3] = {0.80178356f, 0.53452206f, 0.26726103f};

// box holds its limits in pairs, low then high, for x, y and z. Bits 2, 1 and 0 of corner pick the
// high limit of x, y and z, so corner 5 (binary 101) is high x, low y, high z. Values 0 to 7 reach
// each corner once.
void corner_of(const KtFloat *box, int corner, double *p) {
  // x limits outermost, z innermost.
  set3(p, box[(corner & 4) ? 1 : 0], box[(corner & 2) ? 3 : 2], box[(corner & 1) ? 5 : 4]);
}

// x and y are fractions of the image, with 0.5, 0.5 at its centre, and z runs from 0 on the near
// plane to 1 on the far plane. The matrix belongs to the view as it was evaluated, so changes
// already made to s.from or s.to do not affect the result.
bool unproject(const Camera &s, double x, double y, double z, double *out) {
  return map_point(s.screen->screen_to_world, x, y, z, 1.0, out, kTiny);
}

/* ---- fit ---------------------------------------------------------------------------------------------- */

// The first pass: the box's bounding sphere fills a 60 degree view (perspective) or
// the window (orthographic).
KtStatus fit_sphere(Camera &s, const KtFloat *box) {
  // The direction from target to eye is kept, so the fit changes the distance and not the side the
  // box is seen from. It must be taken before the loop below overwrites s.to.
  double d[3];
  sub3(s.from, s.to, d);
  if (!normalise(d)) copy3(d, kDefaultDirection);
  double e[3];
  for (int i = 0; i < 3; ++i) {
    s.to[i] = (box[2 * i] + box[2 * i + 1]) / 2.0;
    e[i] = static_cast<double>(box[2 * i + 1]) - box[2 * i];
  }
  // The radius is half the box's diagonal. Sides of 4, 4 and 2 give a diagonal of 6 and r = 3: a
  // perspective eye then stands 6 from the centre, an orthographic one 3 away with a window 6
  // across. A box without extent is refused before anything is written back.
  const double r = length(e) / 2.0;
  if (r < kTiny) return kBad;
  double distance = r;
  if (s.projection == KI_VIEW_PROJECTION_PERSPECTIVE) {
    distance = r / kFitSine;
    // Here view_dimension is the window's length at the window distance, not the angle that
    // window_perspective stores in the same field.
    s.view_dimension = 2.0 * s.vectors[KI_VIEW_VEC_WINDOW_DISTANCE] * kFitTangent;
  } else {
    s.view_dimension = 2.0 * r;
  }
  for (int i = 0; i < 3; ++i) s.from[i] = s.to[i] + distance * d[i];
  copy3(s.up_axis, s.snapshot.up);
  // d points from the target to the eye, so the normal is its negative and the view looks straight
  // at the box's centre.
  set3(s.vpn, -d[0], -d[1], -d[2]);
  unit_cross(s.vpn, s.snapshot.up, s.vpr);
  return camera_end(s, true);
}

// The second pass: the window is scaled so that the box fills 1 - 2 margin of the
// limiting screen direction.
KtStatus fit_margin(const KtFloat *box, KtView view, double margin) {
  // A new begin: automatic clipping from here on encloses the scene, not the box.
  Camera s;
  // The shares below are measured through world_to_screen, so the first pass must already have
  // written its camera back.
  if (KI_FAILED(camera_begin(s, view, kFitFlags))) return kBad;
  double least[3] = {1e30, 1e30, 1e30}, most[3] = {-1e30, -1e30, -1e30};
  bool any = false;
  for (int corner = 0; corner < 8; ++corner) {
    double p[3];
    corner_of(box, corner, p);
    const KtMatrix &m = s.screen->world_to_screen;
    double h[4];
    // Points are row vectors: the translation sits in row 3 of the matrix, and h[3] is the
    // homogeneous w.
    for (int j = 0; j < 4; ++j) h[j] = p[0] * m[0][j] + p[1] * m[1][j] + p[2] * m[2][j] + m[3][j];
    // A corner level with the eye or behind it has no usable image position, and dividing by its w
    // would mirror it. It is left out of the extent, and the fit fails only if no corner remains.
    if (!(h[3] > 0)) continue;
    any = true;
    const KtFloat iw = static_cast<KtFloat>(1.0 / h[3]);
    for (int j = 0; j < 3; ++j) {
      const KtFloat v = static_cast<KtFloat>(h[j] * iw);
      least[j] = std::fmin(least[j], v);
      most[j] = std::fmax(most[j], v);
    }
  }
  if (!any) return kBad;
  // The share of the width is measured symmetrically about the window's centre, from the smaller
  // of the two free margins. Limits of 0.1 and 0.8 leave 0.1 and 0.2, so u = 0.8. A box reaching
  // past the window has a negative margin, which makes u exceed 1 and the window grow.
  const double u = 1.0 - 2.0 * std::fmin(least[0], 1.0 - most[0]);
  const double v = 1.0 - 2.0 * std::fmin(least[1], 1.0 - most[1]);
  const double image = static_cast<double>(s.screen->image_width) * s.record->pixel_aspect / s.screen->image_height;
  // If the box is wider in proportion than the image, the horizontal share limits the fit,
  // otherwise the vertical one. With a share of 0.8 and a margin of 0.1 the factor is 0.8 / 0.8 =
  // 1 and the window keeps its size.
  const double k = u * s.snapshot.aspect / v > image ? u : v;
  s.view_dimension *= k / (1.0 - 2.0 * margin);
  copy3(s.up_axis, s.snapshot.up);
  copy3(s.vpn, s.snapshot.vpn);
  copy3(s.vpr, s.snapshot.vpr);
  KtStatus st = camera_end(s, true);
  if (KI_FAILED(st) || s.projection == KI_VIEW_PROJECTION_PERSPECTIVE) return st;
  // An orthographic view: the eye steps forward so that the near plane keeps the
  // same share of the clipping range in front of the box.
  if (!(s.context->camera.mode & kVcCameraAutoClipping)) {
    st = auto_clip(s);
    if (KI_FAILED(st)) return st;
  }
  KtPoint from{}, to{};
  KtVector up{};
  KtEnum projection = 0;
  KtDouble dimension = 0, n = 0, f = 0;
  st = KiViewGetPinhole(view, &from, &to, &up, &projection, &dimension);
  if (KI_FAILED(st)) return st;
  KiViewGetClipping(view, &n, &f);
  // With n = 10, f = 30 and a margin of 0.1, t is 10 - 2 = 8: the eye advances by 8 and the planes
  // become 2 and 22. The planes stay where they were in the world because eye and planes use the
  // same t, so the two calls below belong together.
  const KtFloat t = static_cast<KtFloat>(n - (f - n) * margin);
  const double *dir = s.snapshot.direction;
  from.x += static_cast<KtFloat>(t * dir[0]);
  from.y += static_cast<KtFloat>(t * dir[1]);
  from.z += static_cast<KtFloat>(t * dir[2]);
  KiViewSetPinhole(view, &from, &to, &up, projection, dimension);
  return KiViewSetClipping(view, n - t, f - t);
}

/* ---- window --------------------------------------------------------------------------------------------- */

struct Window {
  double x0, x1, y0, y1;  // the rectangle's edges in pixels
  // W and H are the image size in pixels, cx and cy the rectangle's centre as fractions of the
  // image, and dx and dy the rectangle's size in pixels.
  double W, H, cx, cy, dx, dy;
  bool degenerate;
  // The factor by which flag 0x1 scales the window: the rectangle's side that limits it.
  double zoom() const { return dx / dy > W / H ? dx / W : dy / H; }
};

// r is ordered x0, x1, y0, y1, and the image size must not be zero. In an 800 by 600 image {100,
// 300, 50, 150} gives cx = 400 / 1600 = 0.25, dx = 200 and dy = 100. Its ratio 2 exceeds 4 / 3, so
// zoom() returns 200 / 800 = 0.25. The casts to double come before the sums so that large
// coordinates cannot overflow an integer.
Window window_of(const Camera &s, const KtInt32 *r) {
  Window w{};
  w.x0 = r[0];
  w.x1 = r[1];
  w.y0 = r[2];
  w.y1 = r[3];
  w.W = s.screen->image_width;
  w.H = s.screen->image_height;
  w.cx = (static_cast<double>(r[0]) + r[1]) / (2.0 * w.W);
  w.cy = (static_cast<double>(r[2]) + r[3]) / (2.0 * w.H);
  w.dx = static_cast<double>(r[1]) - r[0];
  w.dy = static_cast<double>(r[3]) - r[2];
  w.degenerate = r[0] == r[1] || r[2] == r[3];
  return w;
}

// The midpoint request is a marker recognised by its address alone. It has to be tested before any
// code reads the point's coordinates.
bool is_midpoint(const KtDoublePoint *point) { return point == KI_VIEW_WINDOW_MIDPOINT; }

// The rectangle's centre halfway between the far and the near plane.
bool midpoint(const Camera &s, const Window &w, const double *far_point, double *out) {
  // The average is taken between world positions. Unprojecting depth 0.5 would not do in a
  // perspective view, where screen depth is not linear in distance.
  double near_point[3];
  if (!unproject(s, w.cx, w.cy, 0.0, near_point)) return false;
  for (int i = 0; i < 3; ++i) out[i] = (far_point[i] + near_point[i]) / 2.0;
  return true;
}

// The offset o leads from the window's centre to the rectangle's centre on the far plane. With the
// slide flag the eye moves by o; without it the eye stays, and a changed target turns the view
// instead.
KtStatus window_orthographic(Camera &s, const Window &w, KtNat32 flags, const KtDoublePoint *point,
                             const double *F) {
  double o[3] = {0, 0, 0};
  if ((flags & KI_VIEW_WINDOW_SLIDE) || !point) {
    double centre[3];
    if (!unproject(s, 0.5, 0.5, 1.0, centre)) return kBad;
    sub3(F, centre, o);
  }
  if (!point) {
    for (int i = 0; i < 3; ++i) s.to[i] += o[i];
  } else if (is_midpoint(point)) {
    if (!midpoint(s, w, F, s.to)) return kBad;
  } else {
    set3(s.to, point->x, point->y, point->z);
  }
  if (flags & KI_VIEW_WINDOW_SLIDE)
    for (int i = 0; i < 3; ++i) s.from[i] += o[i];
  // A rectangle without width or height only re-aims the view; the window keeps its size.
  if ((flags & KI_VIEW_WINDOW_ZOOM) && !w.degenerate) s.view_dimension *= w.zoom();
  return 0;
}

double distance(const double *a, const double *b) {
  double d[3];
  sub3(a, b, d);
  return length(d);
}

// The full view angle across the shorter image side, as seen from the snapshot's eye.
bool view_angle(const Camera &s, const Window &w, double *angle) {
  // The two points are the middles of opposite image edges. Their depth does not matter as long as
  // it is the same kind of point on each edge's ray, because only the angle at the eye is used.
  // The law of cosines gives that angle: three equal distances yield a cosine of 0.5, or 60
  // degrees.
  double q1[3], q2[3];
  const bool ok = w.W > w.H ? unproject(s, 0.5, 0.0, 0.5, q1) && unproject(s, 0.5, 1.0, 0.5, q2)
                            : unproject(s, 0.0, 0.5, 0.5, q1) && unproject(s, 1.0, 0.5, 0.5, q2);
  if (!ok) return false;
  const double d1 = distance(q1, s.snapshot.from), d2 = distance(q2, s.snapshot.from), d12 = distance(q1, q2);
  if (d1 < kTiny || d2 < kTiny) return false;
  *angle = std::acos(std::clamp((d1 * d1 + d2 * d2 - d12 * d12) / (2.0 * d1 * d2), -1.0, 1.0));
  return true;
}

// Half the world length of the rectangle's limiting side at screen depth z.
bool extent(const Camera &s, const Window &w, double z, double *half) {
  // The length is measured along the shorter image side, the one view_angle uses, so that the two
  // can be combined. If the rectangle's other side limits it, that side's share of the image is
  // carried over: 400 by 100 pixels in an 800 by 600 image spans 0.25 either side of cy, 300
  // pixels high. The rectangle must not be degenerate, because dy is a divisor.
  const double image = w.W / w.H, rect = w.dx / w.dy;
  double p1[3], p2[3];
  bool ok;
  if (image > 1.0) {
    ok = image >= rect ? unproject(s, w.cx, w.y0 / w.H, z, p1) && unproject(s, w.cx, w.y1 / w.H, z, p2)
                       : unproject(s, w.cx, w.cy - w.dx / (2 * w.W), z, p1) &&
                             unproject(s, w.cx, w.cy + w.dx / (2 * w.W), z, p2);
  } else {
    ok = rect >= image ? unproject(s, w.x0 / w.W, w.cy, z, p1) && unproject(s, w.x1 / w.W, w.cy, z, p2)
                       : unproject(s, w.cx - w.dy / (2 * w.H), w.cy, z, p1) &&
                             unproject(s, w.cx + w.dy / (2 * w.H), w.cy, z, p2);
  }
  if (!ok) return false;
  *half = distance(p1, p2) / 2.0;
  return true;
}

KtStatus window_perspective(Camera &s, const Window &w, KtNat32 flags, const KtDoublePoint *point,
                            const double *F) {
  // The new viewing direction runs from the eye through the rectangle's centre on the far plane.
  double n[3];
  sub3(F, s.from, n);
  if (!normalise(n)) return kBad;
  round_float3(n);
  if (!point) {
    // Without a point the target keeps its distance from the eye and only swings onto the new
    // direction.
    const double d = distance(s.to, s.from);
    for (int i = 0; i < 3; ++i) s.to[i] = s.from[i] + n[i] * d;
  } else if (is_midpoint(point)) {
    if (!midpoint(s, w, F, s.to)) return kBad;
  } else {
    const double p[3] = {point->x, point->y, point->z};
    double v[3];
    sub3(p, s.from, v);
    // The point sets only the depth of the target, which is the foot of the perpendicular on the
    // viewing ray. With the eye at the origin and n = (0, 0, 1), the point (3, 0, 10) gives the
    // target (0, 0, 10). A point level with the eye gives no depth and is refused.
    const double along = dot(v, n);
    if (std::fabs(along) < kTiny) return kBad;
    for (int i = 0; i < 3; ++i) s.to[i] = s.from[i] + n[i] * along;
  }
  double screen_to[3];
  // In perspective, lengths on the screen depend on depth, so the slide and the extent are both
  // measured at the target's depth.
  if (!map_point(s.screen->world_to_screen, s.to[0], s.to[1], s.to[2], 1.0, screen_to, kTiny)) return kBad;
  const double z = screen_to[2];
  double shift[3] = {0, 0, 0};
  if (flags & KI_VIEW_WINDOW_SLIDE) {
    double centre[3];
    if (!unproject(s, 0.5, 0.5, z, centre)) return kBad;
    sub3(s.to, centre, shift);
    // A slide keeps the old viewing direction, so the eye has to back away from the new target
    // along that direction and not along the ray through the rectangle.
    copy3(n, s.snapshot.direction);
  }
  // The perspective write-back takes an angle: the current one, or the one the
  // scaled window subtends.
  double a = 0;
  if (!view_angle(s, w, &a)) return kBad;
  if (!w.degenerate && !(flags & KI_VIEW_WINDOW_ZOOM)) {
    double half = 0;
    if (!extent(s, w, z, &half)) return kBad;
    // Without the zoom flag the angle stays and the eye moves until the rectangle's limiting side
    // fills it. A half length of 1 and an angle of 60 degrees put the eye 1 / tan 30 = 1.73 from
    // the target. The position is built from s.to, which already includes the slide, so shift is
    // not added here.
    for (int i = 0; i < 3; ++i) s.from[i] = s.to[i] - n[i] * half / std::tan(a / 2.0);
    s.view_dimension = a * kDegrees;
    return 0;
  }
  // The window's size at a fixed distance is proportional to the tangent of half the angle, so the
  // factor applies to the tangent and not to the angle. 60 degrees with a factor of 0.25 becomes
  // about 16.4 degrees.
  if (!w.degenerate) a = 2.0 * std::atan(std::tan(a / 2.0) * w.zoom());
  // The angle is stored for a degenerate rectangle too, unchanged.
  s.view_dimension = a * kDegrees;
  for (int i = 0; i < 3; ++i) s.from[i] += shift[i];
  return 0;
}

/* ---- view up ---------------------------------------------------------------------------------------------- */

constexpr KtNat32 kAxisBits[6] = {KI_VIEW_UP_MINUS_X, KI_VIEW_UP_PLUS_X,  KI_VIEW_UP_MINUS_Y,
                                  KI_VIEW_UP_PLUS_Y,  KI_VIEW_UP_MINUS_Z, KI_VIEW_UP_PLUS_Z};
constexpr KtNat32 kAllAxes = 0x7Eu;

// Indices follow the order of kAxisBits: i / 2 is the coordinate, and an odd i is the positive
// direction, so 5 is +z.
void axis(int i, double *out) {
  set3(out, 0, 0, 0);
  out[i / 2] = (i & 1) ? 1.0 : -1.0;
}

// The new up vector a selection asks for; false when a given vector has no length.
bool chosen_up(const Camera &s, KtInt32 selection, const KtDoubleVector *up, double *U) {
  // A selection of zero takes the caller's vector. Any other value ignores it.
  const KtNat32 bits = static_cast<KtNat32>(selection);
  if (bits == 0) {
    if (!up) return false;
    set3(U, up->x, up->y, up->z);
    if (!normalise(U)) return false;
    round_float3(U);
    return true;
  }
  // With no axis named, the nearest search considers all six, so allowed is never empty.
  const KtNat32 allowed = (bits & kAllAxes) ? bits & kAllAxes : kAllAxes;
  if (bits & KI_VIEW_UP_NEAREST) {
    // On equal dot products the earlier axis wins.
    int best = -1;
    // Starting below any absolute value lets the first allowed axis win even with a dot product of
    // 0, so best is a valid index after the loop.
    double best_dot = -1.0;
    for (int i = 0; i < 6; ++i) {
      if (!(allowed & kAxisBits[i])) continue;
      double a[3];
      axis(i, a);
      const double d = std::fabs(dot(a, s.snapshot.up));
      if (d > best_dot) best = i, best_dot = d;
    }
    axis(best, U);
    return true;
  }
  // A selection with bits set, but neither the nearest flag nor an axis, falls back to +z.
  if (!(bits & kAllAxes)) {
    axis(5, U);
    return true;
  }
  for (int i = 0; i < 6; ++i)
    if (bits & kAxisBits[i]) {
      // If several axes are named without the nearest flag, the first in table order is taken.
      axis(i, U);
      break;
    }
  return true;
}

/* ---- bounds in the image ---------------------------------------------------------------------------------- */

enum Side { kLeft, kRight, kTop, kBottom, kNear, kFar, kSides };

// One corner can raise several of the counters, for example left and top, but raises outside only
// once. rect is ordered x low, x high, y low, y high, and stays zero if no corner has a pixel.
struct BoundsImage {
  KtInt32 counters[kSides]{};
  KtInt32 rect[4]{};
  bool behind = false;  // a corner with w <= 0
  int outside = 0;
  bool started = false;
};

void widen(BoundsImage &b, KtInt32 x, KtInt32 y) {
  if (!b.started) {
    b.rect[0] = b.rect[1] = x;
    b.rect[2] = b.rect[3] = y;
    b.started = true;
    return;
  }
  b.rect[0] = std::min(b.rect[0], x);
  b.rect[1] = std::max(b.rect[1], x);
  b.rect[2] = std::min(b.rect[2], y);
  b.rect[3] = std::max(b.rect[3], y);
}

void whole(const KtViewScreenData *sd, KtInt32 *rect) {
  rect[0] = static_cast<KtInt32>(sd->image_x_min);
  rect[1] = static_cast<KtInt32>(sd->image_x_max);
  rect[2] = static_cast<KtInt32>(sd->image_y_min);
  rect[3] = static_cast<KtInt32>(sd->image_y_max);
}

// Counts the corners beyond each side; `clamp_pixels` gives a corner beyond a side
// the rendered rectangle's edge instead of its own pixel.
BoundsImage count_corners(const KtViewScreenData *sd, const KtFloat *box, bool clamp_pixels) {
  BoundsImage b;
  for (int corner = 0; corner < 8; ++corner) {
    double p[3];
    corner_of(box, corner, p);
    const KtPoint world = {static_cast<KtFloat>(p[0]), static_cast<KtFloat>(p[1]), static_cast<KtFloat>(p[2])};
    KtHPoint h{};
    KiViewProjectWorldToScreen(&world, &h);
    // The negated test also catches a w that is not a number. Such a corner counts as beyond the
    // near plane and adds no pixel to the rectangle.
    if (!(h.w > 0)) {
      ++b.counters[kNear];
      ++b.outside;
      b.behind = true;
      continue;
    }
    const KtFloat x = h.x / h.w, y = h.y / h.w, z = h.z / h.w;
    bool out = false;
    KtInt32 px = static_cast<KtInt32>(x * static_cast<KtFloat>(sd->image_width));
    KtInt32 py = static_cast<KtInt32>(y * static_cast<KtFloat>(sd->image_height));
    // A corner exactly on a limit counts as inside. Left and right exclude each other, as do top
    // and bottom, and near and far.
    if (x < sd->screen_window[0]) {
      ++b.counters[kLeft], out = true;
      if (clamp_pixels) px = static_cast<KtInt32>(sd->image_x_min);
    } else if (x > sd->screen_window[1]) {
      ++b.counters[kRight], out = true;
      if (clamp_pixels) px = static_cast<KtInt32>(sd->image_x_max);
    }
    if (y < sd->screen_window[2]) {
      ++b.counters[kTop], out = true;
      if (clamp_pixels) py = static_cast<KtInt32>(sd->image_y_min);
    } else if (y > sd->screen_window[3]) {
      ++b.counters[kBottom], out = true;
      if (clamp_pixels) py = static_cast<KtInt32>(sd->image_y_max);
    }
    if (z < sd->depth_range[0])
      ++b.counters[kNear], out = true;
    else if (z > sd->depth_range[1])
      ++b.counters[kFar], out = true;
    if (out) ++b.outside;
    widen(b, px, py);
  }
  return b;
}

// A box is hidden only if all eight corners lie beyond the same side. Four corners to the left and
// four to the right are all outside, yet the box may cross the view, so it counts as partly
// visible.
KtInt32 visibility(const BoundsImage &b) {
  if (b.outside == 8) {
    for (KtInt32 n : b.counters)
      if (n == 8) return KI_VIEW_BOUNDS_HIDDEN;
  }
  return b.outside == 0 ? KI_VIEW_BOUNDS_INSIDE : KI_VIEW_BOUNDS_PARTLY;
}

// The current view's screen data, evaluated first as the point projections do: a
// view that cannot be evaluated keeps the data of its last evaluation.
const KtViewScreenData *current_screen(void) {
  VcContext *c = ks_vc_context();
  if (!c) return nullptr;
  KiViewEvaluate(nullptr);
  return c->working_copy.screen_data;
}

}  // namespace
}  // namespace vc

using namespace vc;

KI_API KtStatus KiViewFit(KtView view, const KtFloat *bounds) {
  // The array is declared outside the block because bounds may point to it until the function
  // returns.
  KtBounds scene;
  if (!bounds) {
    const KtStatus st = KiBoundsGet(scene);
    if (KI_FAILED(st)) return st;
    bounds = scene;
  }
  Camera s;
  if (KI_FAILED(camera_begin(s, view, kFitFlags))) return kBad;
  // This has to be set before fit_sphere ends the camera, so that the first pass has the box at
  // hand for its clipping.
  s.clip_bounds = bounds;
  KtStatus st = fit_sphere(s, bounds);
  if (KI_FAILED(st)) return st;
  const double margin = s.context->camera.fit_margin;
  // A negative margin in the context switches the second pass off; zero still runs it and fills
  // the window to its edge.
  if (margin < 0) return 0;
  return fit_margin(bounds, view, margin);
}

KI_API KtStatus KiViewSetWindow(KtView view, const KtInt32 *rectangle, KtNat32 flags, const KtDoublePoint *point) {
  if (!rectangle) return kBad;
  Camera s;
  if (KI_FAILED(camera_begin(s, view, kWindowFlags))) return kBad;
  // window_of divides by both image sizes.
  if (!s.screen->image_width || !s.screen->image_height) return kBad;
  const Window w = window_of(s, rectangle);
  double F[3];
  if (!unproject(s, w.cx, w.cy, 1.0, F)) return kBad;
  const KtStatus st = s.projection == KI_VIEW_PROJECTION_PERSPECTIVE ? window_perspective(s, w, flags, point, F)
                                                                      : window_orthographic(s, w, flags, point, F);
  if (KI_FAILED(st)) return st;
  copy3(s.up_axis, s.snapshot.up);
  return camera_end(s, false);
}

KI_API KtStatus KiViewSetViewUp(KtView view, KtInt32 selection, const KtDoubleVector *up) {
  Camera s;
  if (KI_FAILED(camera_begin(s, view, kViewUpFlags))) return kBad;
  const KtViewEvaluation &e = s.snapshot;
  double U[3] = {0, 0, 0};
  if (!chosen_up(s, selection, up, U)) return kBad;
  // r0 and r1 are the view's right-hand vectors for the old and the new up vector. Both are
  // perpendicular to the view-plane normal, so the angle between them is the roll that is needed.
  double r0[3], r1[3];
  unit_cross(e.vpn, e.up, r0);
  cross(e.vpn, U, r1);
  // An up vector parallel to the view-plane normal defines no roll and is refused.
  if (!normalise(r1)) return kBad;
  const double angle = std::acos(std::clamp(dot(r0, r1), -1.0, 1.0));
  if (angle < kTiny) return 0;
  // A half turn has no axis of its own: it turns about the view-plane normal.
  double turn_axis[3];
  // The cross product lies along the normal with the sign of the turn, so the angle from acos
  // needs no sign of its own.
  cross(r0, r1, turn_axis);
  if (normalise(turn_axis))
    round_float3(turn_axis);
  else
    copy3(turn_axis, e.vpn);
  KtMatrix m;
  rotation(m, nullptr, turn_axis, angle);
  turned_unit(m, e.vpr, s.vpr);
  copy3(s.up_axis, U);
  copy3(s.vpn, e.vpn);
  return camera_end(s, false);
}

KI_API KtStatus KiViewSetProjection(KtView view, KtEnum projection) {
  if (projection != KI_VIEW_PROJECTION_ORTHOGRAPHIC && projection != KI_VIEW_PROJECTION_PERSPECTIVE) return kBad;
  Camera s;
  if (KI_FAILED(camera_begin(s, view, kProjectionFlags))) return kBad;
  const KtViewEvaluation &e = s.snapshot;
  const double window_distance = s.vectors[KI_VIEW_VEC_WINDOW_DISTANCE];
  if (projection != s.projection) {
    if (projection == KI_VIEW_PROJECTION_ORTHOGRAPHIC) {
      // By similar triangles this is the window's size at the near plane, where objects keep their
      // size. A dimension of 2 at window distance 1 with the near plane at 5 becomes 10.
      s.view_dimension = e.near_distance * s.view_dimension / window_distance;
    } else {
      // The distance at which a 60 degree view shows the current window; the near
      // plane stays where it was.
      const double D = s.view_dimension / kFitTangent / 2.0;
      // The depth between the planes is kept. A dimension of 10 gives D = 8.66, so planes at 5 and
      // 25 become 8.66 and 28.66.
      KiViewSetClipping(view, D, D - e.near_distance + e.far_distance);
      s.view_dimension = window_distance * s.view_dimension / D;
      // The eye retreats by the amount the near distance grew. Plane distances run along the
      // normal, so the step along a slanted direction is longer by the division. It must use
      // e.near_distance, the value from before the change.
      const double back = (D - e.near_distance) / dot(e.direction, e.vpn);
      for (int i = 0; i < 3; ++i) s.from[i] -= e.direction[i] * back;
    }
    s.projection = projection;
  }
  copy3(s.up_axis, e.up);
  copy3(s.vpn, e.vpn);
  copy3(s.vpr, e.vpr);
  return camera_end(s, projection == KI_VIEW_PROJECTION_PERSPECTIVE);
}

KI_API KtInt32 KiViewProjectBoundsToImage(const KtFloat *bounds, KtInt32 *rectangle) {
  const KtViewScreenData *sd = current_screen();
  if (!bounds || !rectangle || !sd) return KI_VIEW_BOUNDS_HIDDEN;
  const BoundsImage b = count_corners(sd, bounds, true);
  const KtInt32 result = visibility(b);
  std::memcpy(rectangle, b.rect, sizeof b.rect);
  // Once a corner lies before the near plane, the corners' pixels no longer enclose the visible
  // part of the box, so the whole rendered rectangle is reported. The same is done when all
  // corners are outside but on different sides.
  if (result == KI_VIEW_BOUNDS_PARTLY && (b.outside == 8 || b.counters[kNear] != 0)) whole(sd, rectangle);
  return result;
}

KI_API KtInt32 KsViewProjectBoundsToImage(const KtFloat *bounds, KtInt32 *rectangle, KtNat32 *codes) {
  const KtViewScreenData *sd = current_screen();
  if (!bounds || !rectangle || !sd) return KI_VIEW_BOUNDS_HIDDEN;
  const BoundsImage b = count_corners(sd, bounds, false);
  const KtInt32 result = visibility(b);
  std::memcpy(rectangle, b.rect, sizeof b.rect);
  if (result == KI_VIEW_BOUNDS_PARTLY && b.behind) whole(sd, rectangle);
  // With codes the caller gets the corners' own pixels, which may reach past the image, plus a bit
  // for each side that some corner lies beyond. Without codes the rectangle is clamped below.
  if (codes) {
    constexpr KtNat32 kCodes[kSides] = {KI_VIEW_BOUNDS_LEFT,   KI_VIEW_BOUNDS_RIGHT, KI_VIEW_BOUNDS_TOP,
                                        KI_VIEW_BOUNDS_BOTTOM, KI_VIEW_BOUNDS_NEAR,  KI_VIEW_BOUNDS_FAR};
    KtNat32 code = b.behind ? KI_VIEW_BOUNDS_BEHIND : 0u;
    for (int i = 0; i < kSides; ++i)
      if (b.counters[i]) code |= kCodes[i];
    *codes = code;
    return result;
  }
  const KtInt32 lo[2] = {static_cast<KtInt32>(sd->image_x_min), static_cast<KtInt32>(sd->image_y_min)};
  const KtInt32 hi[2] = {static_cast<KtInt32>(sd->image_x_max), static_cast<KtInt32>(sd->image_y_max)};
  // i / 2 is 0 for the two x entries and 1 for the two y entries.
  for (int i = 0; i < 4; ++i) rectangle[i] = std::clamp(rectangle[i], lo[i / 2], hi[i / 2]);
  return result;
}
