// The mouse actions that move the camera of a session view, set its viewport, window
// or sub-image from a rubber band, and the band itself. Rates turn pixels into
// fractions of the render size: a drag across the whole width orbits half a turn.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kiview.h"
#include "views/sn_mouse.h"
#include "views/sn_session_view.h"

namespace {

constexpr KtDouble kHalfTurn = 180.0, kQuarterTurn = 90.0;
// Zoom and move factors 1 - L stay positive: at L >= 1 they would give a zero field
// of view or a camera through its target.
constexpr KtDouble kLeastFactor = 0.01;
// A rubber band this many pixels or less across is a click: the full view.
constexpr KtInt32 kBandMinimum = 9;
constexpr KtNat32 kParallel = 1, kPerspective = 2;
constexpr KtNat32 kViewportBake = 4;
constexpr KtNat32 kWindowPerspective = 0, kWindowParallel = 3;
// The nearest hit on the view's geometry and scenery, flags as given.
constexpr KtNat32 kPickUnderPointer = kSnPickRay | kSnPickScenery | kSnPickComplete | kSnPickNearest;

KtView view_of(const KtSnMouse *m) { return static_cast<KtView>(m->view); }

// s(bit, v): v with the camera-sense bit set, -v without.
KtDouble sensed(const KtSnMouse *m, KtNat32 bit, KtDouble v) { return (m->camera_sense & bit) ? v : -v; }

bool drag_step(KtNat32 f) { return (f & kSnMouseDrag) && !(f & kSnMousePress); }
bool ends_band(KtNat32 f) { return f & (kSnMouseEnd | kSnMouseClick | kSnMouseDoubleClick); }

KtDouble least_factor(KtDouble f) { return std::max(f, kLeastFactor); }

KtNat32 projection_kind(const KtSnMouse *m) {
  _data value = ki::data_none();
  if (KI_FAILED(KiViewGetParameter(view_of(m), KI_VIEW_PARAM_PROJECTION, &value)) || !value.value.ptr) return 0;
  return static_cast<KtNat32>(*static_cast<const KtEnum *>(value.value.ptr));
}

// Half the depth of the view's bounds, scaled by the drag's length: what tracking in
// and walking move by. Dragging down (b > 0) goes back.
KtStatus in_distance(const KtSnMouse *m, KtDouble a, KtDouble b, KtDouble *d) {
  KtDouble near_d = 0, far_d = 0;
  KtStatus s = KiViewGetBoundsClipping(view_of(m), m->view_record->bounds, &near_d, &far_d);
  if (KI_FAILED(s)) return s;
  *d = 0.5 * (far_d - near_d) * std::sqrt(a * a + b * b);
  if (b > 0) *d = -*d;
  return 0;
}

KtStatus zoom_step(const KtSnMouse *m, KtInt32 dx, KtInt32 dy) {
  const KtDouble c = -dx * m->rate_x, d = dy * m->rate_y * sensed(m, kSnSenseZoom, 1);
  const KtDouble l = std::sqrt(c * c + d * d);
  return KiViewZoom(view_of(m), d >= 0 ? 1 + l : least_factor(1 - l));
}

// Tracking moves the camera in the view plane by the drag's share of the window; on a
// perspective view the window is taken halfway through the clipping depth.
KtStatus track_step(const KtSnMouse *m, KtInt32 dx, KtInt32 dy, bool up) {
  _data window = ki::data_none();
  KtStatus s = KiViewGetParameter(view_of(m), KI_VIEW_PARAM_WINDOW_XY_D, &window);
  if (KI_FAILED(s)) return s;
  const KtDouble *w = static_cast<const KtDouble *>(window.value.ptr);
  KtDouble ex = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  KtDouble ey = std::sqrt(w[3] * w[3] + w[4] * w[4] + w[5] * w[5]);
  if (projection_kind(m) == kPerspective) {
    _data n = ki::data_none(), f = ki::data_none(), e = ki::data_none();
    s = KiViewGetParameter(view_of(m), KI_VIEW_PARAM_NEAR_D, &n);
    if (!KI_FAILED(s)) s = KiViewGetParameter(view_of(m), KI_VIEW_PARAM_FAR_D, &f);
    if (!KI_FAILED(s)) s = KiViewGetParameter(view_of(m), KI_VIEW_PARAM_WINDOW_DISTANCE_D, &e);
    if (KI_FAILED(s)) return s;
    const KtDouble near_d = *static_cast<const KtDouble *>(n.value.ptr);
    const KtDouble far_d = *static_cast<const KtDouble *>(f.value.ptr);
    const KtDouble eye_d = *static_cast<const KtDouble *>(e.value.ptr);
    if (eye_d != 0) {
      const KtDouble k = (near_d + (far_d - near_d) * 0.5) / eye_d;
      ex *= k;
      ey *= k;
    }
  }
  const KtDouble u = -dx * m->rate_x * ex * sensed(m, kSnSenseTrack, 1);
  const KtDouble v = dy * m->rate_y * ey * sensed(m, kSnSenseTrack, 1);
  return up ? KiViewUpTrack(view_of(m), u, v, 0) : KiViewTrack(view_of(m), u, v, 0);
}

// The point under the pointer on the view's geometry and scenery, if any.
bool picked_point(KtSnMouse *m, KtDoublePoint *p) {
  if (sn_mouse_pick(m, kPickUnderPointer, false) != reinterpret_cast<void *>(kSnPickedRay) || !m->intersection)
    return false;
  *p = {m->intersection->point[0], m->intersection->point[1], m->intersection->point[2]};
  return true;
}

// A click on the geometry re-centres the camera on the point hit along its old viewing
// direction, keeping the eye's distance to the point measured along the view normal.
KtStatus recentre(KtSnMouse *m) {
  KtDoublePoint p{};
  if (!picked_point(m, &p)) return 0;
  KtDoublePoint from{}, to{};
  KtDoubleVector up{}, vpn{}, vpr{};
  KtEnum projection = 0;
  KtDouble size = 0;
  KtStatus s = KiViewGetGeneral(view_of(m), &from, &to, &up, &projection, &size, &vpn, &vpr);
  if (KI_FAILED(s)) return s;
  const KtDouble along = vpn.x * (from.x - to.x) + vpn.y * (from.y - to.y) + vpn.z * (from.z - to.z);
  if (along == 0) return 0;
  const KtDouble k = ((from.x - p.x) * vpn.x + (from.y - p.y) * vpn.y + (from.z - p.z) * vpn.z) / along;
  const KtDoublePoint eye{p.x + (from.x - to.x) * k, p.y + (from.y - to.y) * k, p.z + (from.z - to.z) * k};
  return KiViewSetGeneral(view_of(m), &eye, &p, &up, projection, size, &vpn, &vpr);
}

}  // namespace

void sn_mouse_get_viewport(const KtSnMouse *m, bool zoom_out, KtInt32 r[4]) {
  const KtInt32 w = static_cast<KtInt32>(m->view_record->render_width);
  const KtInt32 h = static_cast<KtInt32>(m->view_record->render_height);
  const KtInt32 ax = m->acc_dx, ay = m->acc_dy;
  KtInt32 cx, cy, hx, hy;
  if (m->camera_sense & kSnSenseCentred) {
    cx = m->press_x;
    cy = m->press_y;
    const bool band = 2 * std::abs(ax) > kBandMinimum && 2 * std::abs(ay) > kBandMinimum;
    hx = band ? std::abs(ax) : w / 2;
    hy = band ? std::abs(ay) : h / 2;
  } else {
    cx = m->press_x + ax / 2;
    cy = m->press_y + ay / 2;
    const bool band = std::abs(ax) > kBandMinimum && std::abs(ay) > kBandMinimum;
    hx = band ? std::abs(ax) >> 1 : w / 2;
    hy = band ? std::abs(ay) >> 1 : h / 2;
    if (zoom_out && band && ax < 0) {
      // A leftward drag asks for more than the view: the band grows with its length.
      const KtDouble l = (std::sqrt((KtDouble(ax) * ax + KtDouble(ay) * ay) / (KtDouble(w) * w + KtDouble(h) * h)) + 1) * 0.5;
      hx = static_cast<KtInt32>(w * l);
      hy = static_cast<KtInt32>(h * l);
    }
  }
  r[0] = cx - hx;
  r[1] = cx + hx;
  r[2] = cy - hy;
  r[3] = cy + hy;
}

#define SN_MOUSE_RECORD(m)                  \
  KtSnMouse *m = ks_sn_mouse_current();     \
  if (!m) return kSnBad

KtStatus sn_mouse_none(_KtEntity *, KtNat32, KtInt32, KtInt32) { return 0; }

KtStatus sn_mouse_orbit(_KtEntity *, KtNat32 f, KtInt32 dx, KtInt32 dy) {
  SN_MOUSE_RECORD(m);
  if (!drag_step(f)) return 0;
  return KiViewOrbit(view_of(m), -dx * m->rate_x * sensed(m, kSnSenseOrbit, kHalfTurn),
                     dy * m->rate_y * sensed(m, kSnSenseOrbit, kQuarterTurn));
}

KtStatus sn_mouse_pan(_KtEntity *, KtNat32 f, KtInt32 dx, KtInt32 dy) {
  SN_MOUSE_RECORD(m);
  if (!drag_step(f)) return 0;
  return KiViewPan(view_of(m), -dx * m->rate_x * sensed(m, kSnSensePan, kHalfTurn),
                   dy * m->rate_y * sensed(m, kSnSensePan, kQuarterTurn));
}

KtStatus sn_mouse_zoom(_KtEntity *, KtNat32 f, KtInt32 dx, KtInt32 dy) {
  SN_MOUSE_RECORD(m);
  return drag_step(f) ? zoom_step(m, dx, dy) : 0;
}

KtStatus sn_mouse_move(_KtEntity *, KtNat32 f, KtInt32 dx, KtInt32 dy) {
  SN_MOUSE_RECORD(m);
  if (!drag_step(f)) return 0;
  const KtDouble c = -dx * m->rate_x, d = dy * m->rate_y * sensed(m, kSnSenseMove, 1);
  const KtDouble l = std::sqrt(c * c + d * d);
  return KiViewMove(view_of(m), d > 0 ? least_factor(1 - l) : 1 + l);
}

KtStatus sn_mouse_track_in(_KtEntity *, KtNat32 f, KtInt32 dx, KtInt32 dy) {
  SN_MOUSE_RECORD(m);
  if (!drag_step(f)) return 0;
  KtDouble d = 0;
  KtStatus s = in_distance(m, -dx * m->rate_x, dy * m->rate_y, &d);
  if (!KI_FAILED(s)) s = KiViewTrack(view_of(m), 0, 0, d);
  if (KI_FAILED(s)) return s;
  if ((m->camera_sense & kSnSenseTrackZoom) && projection_kind(m) == kParallel) return zoom_step(m, dx, dy);
  return s;
}

KtStatus sn_mouse_walk(_KtEntity *, KtNat32 f, KtInt32 dx, KtInt32 dy) {
  SN_MOUSE_RECORD(m);
  if (!drag_step(f)) return 0;
  KtDouble d = 0;
  KtStatus s = in_distance(m, 0, dy * m->rate_y, &d);
  if (KI_FAILED(s)) return s;
  return KiViewWalk(view_of(m), d, -dx * m->rate_x * sensed(m, kSnSensePan, kHalfTurn));
}

// Circling the image centre rolls the camera: the sign of the turn is the side of the
// centre the pointer passes.
KtStatus sn_mouse_roll(_KtEntity *, KtNat32 f, KtInt32 dx, KtInt32 dy) {
  SN_MOUSE_RECORD(m);
  if (!drag_step(f)) return 0;
  const KtDouble l = std::hypot(dx * m->rate_x, dy * m->rate_y);
  const KtDouble qx = m->current_x - dx, qy = m->current_y - dy;
  const KtDouble hw = m->view_record->render_width / 2, hh = m->view_record->render_height / 2;
  const KtDouble z = dx * (hh - qy) - dy * (hw - qx);
  const KtDouble angle = z < 0 ? l : -l;
  return KiViewRoll(view_of(m), sensed(m, kSnSenseRoll, angle * kHalfTurn));
}

KtStatus sn_mouse_track(_KtEntity *, KtNat32 f, KtInt32 dx, KtInt32 dy) {
  SN_MOUSE_RECORD(m);
  if ((f & 0xFFu) >= kSnMouseClick) return recentre(m);
  return drag_step(f) ? track_step(m, dx, dy, false) : 0;
}

KtStatus sn_mouse_view_up_track(_KtEntity *, KtNat32 f, KtInt32 dx, KtInt32 dy) {
  SN_MOUSE_RECORD(m);
  if ((f & 0xFFu) >= kSnMouseClick) return recentre(m);
  return drag_step(f) ? track_step(m, dx, dy, true) : 0;
}

KtStatus sn_mouse_viewport(_KtEntity *, KtNat32 f, KtInt32, KtInt32) {
  SN_MOUSE_RECORD(m);
  if (!ends_band(f)) return 0;
  KtInt32 r[4];
  sn_mouse_get_viewport(m, true, r);
  const KtNat32 rect[4] = {static_cast<KtNat32>(std::max(r[0], 0)), static_cast<KtNat32>(std::max(r[1], 0)),
                           static_cast<KtNat32>(std::max(r[2], 0)), static_cast<KtNat32>(std::max(r[3], 0))};
  return KiViewSetViewport(view_of(m), rect, kViewportBake);
}

KtStatus sn_mouse_window(_KtEntity *, KtNat32 f, KtInt32, KtInt32) {
  SN_MOUSE_RECORD(m);
  if (!ends_band(f)) return 0;
  KtInt32 r[4];
  sn_mouse_get_viewport(m, true, r);
  m->current_x = (r[0] + r[1]) / 2;
  m->current_y = (r[2] + r[3]) / 2;
  const KtNat32 kind = projection_kind(m) == kPerspective ? kWindowPerspective : kWindowParallel;
  KtDoublePoint interest{};
  const bool hit = picked_point(m, &interest);
  return KiViewSetWindow(view_of(m), r, kind, hit ? &interest : nullptr);
}

// The sub-image of a drag: its corner at the press (or centred there), normalised and
// clamped to the render size as the view's own sub-image variable is; an empty one
// is none.
KtStatus sn_mouse_sub_image(_KtEntity *, KtNat32 f, KtInt32, KtInt32) {
  SN_MOUSE_RECORD(m);
  KtSessionViewData *v = m->view_record;
  if (f & (kSnMouseClick | kSnMouseDoubleClick)) {
    v->view_int_flags &= ~kSnViewSubImage;
    return 0;
  }
  if (!(f & kSnMouseEnd)) return 0;
  const bool centred = m->camera_sense & kSnSenseCentred;
  const KtInt32 ox = centred ? m->press_x - std::abs(m->acc_dx) : m->press_x;
  const KtInt32 oy = centred ? m->press_y - std::abs(m->acc_dy) : m->press_y;
  const KtInt32 sx = centred ? 2 * std::abs(m->acc_dx) : m->acc_dx;
  const KtInt32 sy = centred ? 2 * std::abs(m->acc_dy) : m->acc_dy;
  v->view_int_flags &= ~kSnViewSubImage;
  if (std::abs(sx) <= kBandMinimum || std::abs(sy) <= kBandMinimum) return 0;
  const KtInt32 x0 = std::max(ox, 0), y0 = std::max(oy, 0);
  auto clamp = [](KtInt32 a, KtInt32 size) { return static_cast<KtNat32>(std::clamp(a, 0, size)); };
  const KtInt32 w = static_cast<KtInt32>(v->render_width), h = static_cast<KtInt32>(v->render_height);
  KtNat32 r[4] = {clamp(std::min(x0, x0 + sx), w), clamp(std::max(x0, x0 + sx), w), clamp(std::min(y0, y0 + sy), h),
                  clamp(std::max(y0, y0 + sy), h)};
  if (r[0] >= r[1] || r[2] >= r[3]) return 0;
  for (KtNat32 i = 0; i < 4; ++i) v->sub_image[i] = r[i];
  v->view_int_flags |= kSnViewSubImage;
  return 0;
}
