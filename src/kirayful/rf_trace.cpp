// The process body of the full ray tracer: eye rays through the pixel corners of the
// window, the adaptive refinement of every pixel edge whose ends differ, the pixel
// colour from its four edge integrals, and the propagation of the colours and of a
// mark for refined pixels into the current screen buffer.
//
// A corner ray is traced once and shared by the pixels that meet at it; an edge is
// integrated once and shared by the two pixels on its sides (a pixel's right edge is
// the next pixel's left edge, its bottom edge the next row's top edge). Row state
// lives in five flat buffers as wide as the window; nothing is allocated per pixel.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "ki_progress.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kimultit.h"
#include "kiraycor.h"
#include "kiview.h"
#include "rf_internal.h"

namespace rf {

namespace {

constexpr KtNat32 kCbPixelStore = 0xC0002u, kCbMemoryPressure = 0xC0012u;
constexpr KtNat32 kCbSbGet = 0x450001u, kCbSbGetControl = 0x450003u, kCbSbSetPixel = 0x450004u,
                  kCbSbGetPixel = 0x450005u, kCbSbCheckContents = 0x450006u;
constexpr KtBitfield kColourPlane = 0x1u, kCounterPlane = 0x8u;
constexpr KtInt32 kBudget = 4;  // halvings of an edge: at most 15 more rays, 16 counted segments

using PixelFunc = void *(*)(void *out, const KtColour *colour);
using PressureFunc = KtNat32 (*)(void);

KtDouble dot3(const KtDouble *a, const KtDouble *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
KtDouble depth_factor(KtDouble c) { return c > 0.001 ? 1.0 / c : 1000.0; }

template <typename T> const T *view_param(KtNat32 id) {
  _data d = ki::data_none();
  return KiViewParamGet(id, &d) == 0 ? static_cast<const T *>(d.value.ptr) : nullptr;
}

void report(KtNat32 id) {
  _data none = ki::data_none();
  KiProgress(id, &none);
}

/* ---- eye rays ---------------------------------------------------------------------------------- */

// The view as the eye rays need it. Corner (i, j) of the image plane lies at
// base + i sx + j sy: relative to the eye for a perspective view, absolute for a
// parallel one.
struct Camera {
  bool perspective;
  KtDouble eye[3], base[3], sx[3], sy[3], direction[3], vpn[3];
  KtDouble near_distance, far_distance;
  KtDouble corner_tmin, corner_tmax, sub_tmin, sub_tmax;  // parallel views
  KtDouble inv_rx, inv_ry;                                 // one pixel across and down the image

  // The "xi" and "yi" of pixel column x and row y: its centre as a fraction of the
  // image, taken from the pixel so that a stripe's pixels match the whole picture's.
  KtFloat image_x(KtInt32 x) const { return static_cast<KtFloat>((x + 0.5) * inv_rx); }
  KtFloat image_y(KtInt32 y) const { return static_cast<KtFloat>((y + 0.5) * inv_ry); }
};

bool make_camera(Camera &k) {
  const auto *res = view_param<KtNat32>(KI_VIEW_PARAM_RESOLUTION);
  const auto *origin = view_param<KtDouble>(KI_VIEW_PARAM_WINDOW_ORIGIN_D);
  const auto *spans = view_param<KtDouble>(KI_VIEW_PARAM_WINDOW_XY_D);
  const auto *eye = view_param<KtDouble>(KI_VIEW_PARAM_FROM_D);
  const auto *dir = view_param<KtDouble>(KI_VIEW_PARAM_DIRECTION_D);
  const auto *vpn = view_param<KtDouble>(KI_VIEW_PARAM_VPN_D);
  const auto *near_d = view_param<KtDouble>(KI_VIEW_PARAM_NEAR_D);
  const auto *far_d = view_param<KtDouble>(KI_VIEW_PARAM_FAR_D);
  const auto *projection = view_param<KtEnum>(KI_VIEW_PARAM_PROJECTION);
  if (!res || !origin || !spans || !eye || !dir || !vpn || !near_d || !far_d) return false;
  const KtDouble rx = res[0] ? res[0] : 1, ry = res[1] ? res[1] : 1;
  k.inv_rx = 1 / rx;
  k.inv_ry = 1 / ry;
  k.perspective = !projection || *projection == KI_VIEW_PROJECTION_PERSPECTIVE;
  k.near_distance = *near_d;
  k.far_distance = *far_d;
  for (int i = 0; i < 3; ++i) {
    k.sx[i] = spans[i] / rx;
    k.sy[i] = spans[3 + i] / ry;
    k.eye[i] = eye[i];
    k.direction[i] = dir[i];
    k.vpn[i] = vpn[i];
  }
  if (k.perspective) {
    for (int i = 0; i < 3; ++i) k.base[i] = origin[i] - eye[i];
    k.corner_tmin = k.corner_tmax = k.sub_tmin = k.sub_tmax = 0;
    return true;
  }
  const KtDouble f = depth_factor(dot3(k.direction, k.vpn));
  for (int i = 0; i < 3; ++i) k.base[i] = origin[i] - f * k.direction[i];
  k.corner_tmin = k.near_distance * f;
  k.corner_tmax = std::fmax(k.far_distance, k.near_distance) * f;
  // Sub-samples keep their near distance away from zero.
  KtDouble n = k.near_distance;
  if (n > 0 && n <= 0.001) n = 0.001;
  else if (n >= -0.001 && n <= 0) n = -0.001;
  k.sub_tmin = n * f;
  k.sub_tmax = std::fmax(k.far_distance, n) * f;
  return true;
}

// What one traced image-plane point gives.
struct Sample {
  KtFloat colour[3];
  KtDouble alpha;
};

struct Tracer {
  const Camera &camera;
  KtShaderGlobals *g;
  const KtRayTraceEyeInfo eye;
  KtBoolean alpha_contrast;
};

void trace(const Tracer &t, const KtDouble q[3], bool sub, Sample &out) {
  const Camera &k = t.camera;
  KtPoint origin;
  KtVector direction;
  KtDouble tmin, tmax;
  if (k.perspective) {
    const KtDouble l = std::sqrt(dot3(q, q));
    const KtDouble inv = l > 0 ? 1.0 / l : 0.0;
    const KtDouble d[3] = {q[0] * inv, q[1] * inv, q[2] * inv};
    const KtDouble f = depth_factor(dot3(d, k.vpn));
    tmin = std::fmax(f * k.near_distance, 0.001);
    tmax = std::fmax(f * k.far_distance, tmin);
    origin = KtPoint{static_cast<KtFloat>(k.eye[0]), static_cast<KtFloat>(k.eye[1]), static_cast<KtFloat>(k.eye[2])};
    direction = KtVector{static_cast<KtFloat>(d[0]), static_cast<KtFloat>(d[1]), static_cast<KtFloat>(d[2])};
  } else {
    tmin = sub ? k.sub_tmin : k.corner_tmin;
    tmax = sub ? k.sub_tmax : k.corner_tmax;
    origin = KtPoint{static_cast<KtFloat>(q[0]), static_cast<KtFloat>(q[1]), static_cast<KtFloat>(q[2])};
    direction = KtVector{static_cast<KtFloat>(k.direction[0]), static_cast<KtFloat>(k.direction[1]),
                         static_cast<KtFloat>(k.direction[2])};
  }
  t.g->E = origin;
  t.g->unitI = direction;
  KtColour c{0, 0, 0};
  KsRayTrace(&c, &origin, &direction, tmin, tmax, nullptr, nullptr, 1.0, &t.eye);
  out.colour[0] = c.r, out.colour[1] = c.g, out.colour[2] = c.b;
  out.alpha = t.g->alpha;
}

void corner_point(const Camera &k, KtInt32 i, KtInt32 j, KtDouble q[3]) {
  for (int a = 0; a < 3; ++a) q[a] = k.base[a] + i * k.sx[a] + j * k.sy[a];
}

/* ---- edges -------------------------------------------------------------------------------------- */

// A stretch of one pixel edge between two traced points, t running from the edge's
// start corner (0) to its end corner (1).
struct KtEdgeSegment {
  KtDouble t0;
  KtDouble start[3];
  KtFloat start_colour[3];
  KtDouble start_alpha;
  KtDouble t1;
  KtDouble span[3];
  KtFloat end_colour[3];
  KtDouble end_alpha;
  KtInt32 budget;
  KtFloat *position;  // the edge's sum of unresolved positions
  KtFloat *colour;    // its colour integral
  KtFloat *alpha;     // its alpha integral
  KtDouble threshold;
  KtFloat raster_base;  // pixel coordinate of the edge's end corner along the edge
  KtFloat *raster;      // the raster global that sub-samples set (`xs` or `ys`)
};

// One edge's accumulators: unresolved end segments, their positions, the colour
// and alpha integrals (each twice the trapezoid integral over the edge).
struct EdgeSums {
  KtInt32 n;
  KtFloat p;
  KtFloat c[3];
  KtFloat a;
};

KtInt32 anti_alias_edge(const KtEdgeSegment &s, const Tracer &t) {
  // 1.
  KtFloat d = 0;
  for (int i = 0; i < 3; ++i) d = std::max(d, std::fabs(s.start_colour[i] - s.end_colour[i]));
  if (t.alpha_contrast) d = std::max(d, static_cast<KtFloat>(std::fabs(s.start_alpha - s.end_alpha)));
  // 2.
  const KtFloat len = static_cast<KtFloat>(s.t1 - s.t0);
  KtFloat m = 0;
  KtFloat mean[3];
  for (int i = 0; i < 3; ++i) {
    mean[i] = (s.start_colour[i] + s.end_colour[i]) * 0.5f;
    m = std::max(m, mean[i]);
  }
  const KtFloat threshold = static_cast<KtFloat>(s.threshold * len);
  const KtFloat accept = std::max(m * threshold, threshold);
  // 3.
  if (d - accept <= 0 || s.budget <= 0) {
    for (int i = 0; i < 3; ++i) s.colour[i] += len * (s.start_colour[i] + s.end_colour[i]);
    *s.alpha += len * static_cast<KtFloat>(s.start_alpha + s.end_alpha);
    if (s.budget > 0) return 0;
    *s.position += static_cast<KtFloat>((s.t0 + s.t1) / 2);
    return 1;
  }
  // 4.
  const KtInt32 budget = s.budget - 1;
  const KtDouble tm = (s.t0 + s.t1) / 2;
  KtDouble p[3], half[3];
  for (int i = 0; i < 3; ++i) {
    half[i] = s.span[i] / 2;
    p[i] = s.start[i] + half[i];
  }
  *s.raster = static_cast<KtFloat>(s.raster_base + 1 - tm);
  Sample mid;
  trace(t, p, true, mid);
  // 5.
  KtFloat e = 0;
  for (int i = 0; i < 3; ++i) e = std::max(e, std::fabs(mean[i] - mid.colour[i]));
  if (t.alpha_contrast)
    e = std::max(e, static_cast<KtFloat>(std::fabs((s.start_alpha + s.end_alpha) * 0.5 - mid.alpha)));
  // 6.
  if (e <= accept) {
    const KtFloat h = len / 2;
    for (int i = 0; i < 3; ++i) s.colour[i] += h * (s.start_colour[i] + 2 * mid.colour[i] + s.end_colour[i]);
    *s.alpha += h * static_cast<KtFloat>(s.start_alpha + 2 * mid.alpha + s.end_alpha);
    return 0;
  }
  // 7.
  KtEdgeSegment first = s, second = s;
  first.budget = second.budget = budget;
  first.t1 = tm;
  std::memcpy(first.span, half, sizeof half);
  std::memcpy(first.end_colour, mid.colour, sizeof mid.colour);
  first.end_alpha = mid.alpha;
  second.t0 = tm;
  std::memcpy(second.start, p, sizeof p);
  std::memcpy(second.span, half, sizeof half);
  std::memcpy(second.start_colour, mid.colour, sizeof mid.colour);
  second.start_alpha = mid.alpha;
  const KtInt32 n = anti_alias_edge(first, t);
  return n + anti_alias_edge(second, t);
}

// Refines the edge from corner `from` (point and sample) to corner `to` into `sums`.
void refine(const Tracer &t, const KtDouble from[3], const Sample &a, const KtDouble to[3], const Sample &b,
            KtDouble threshold, KtFloat raster_base, KtFloat *raster, EdgeSums &sums) {
  sums = EdgeSums{0, 0, {0, 0, 0}, 0};
  KtEdgeSegment s;
  s.t0 = 0;
  s.t1 = 1;
  for (int i = 0; i < 3; ++i) {
    s.start[i] = from[i];
    s.span[i] = to[i] - from[i];
    s.start_colour[i] = a.colour[i];
    s.end_colour[i] = b.colour[i];
  }
  s.start_alpha = a.alpha;
  s.end_alpha = b.alpha;
  s.budget = kBudget;
  s.position = &sums.p;
  s.colour = sums.c;
  s.alpha = &sums.a;
  s.threshold = threshold;
  s.raster_base = raster_base;
  s.raster = raster;
  sums.n = anti_alias_edge(s, t);
}

/* ---- image propagation -------------------------------------------------------------------------------- */

// Binds the screen buffer and what of the request it can take; 2 when there is none.
KtStatus propagate_start(Context &c) {
  c.sb_calls.check_contents = ki::callback<decltype(c.sb_calls.check_contents)>(kCbSbCheckContents);
  c.sb_calls.get = ki::callback<decltype(c.sb_calls.get)>(kCbSbGet);
  c.sb_calls.get_control = ki::callback<decltype(c.sb_calls.get_control)>(kCbSbGetControl);
  c.sb_calls.get_pixel = ki::callback<decltype(c.sb_calls.get_pixel)>(kCbSbGetPixel);
  c.sb_calls.set_pixel = ki::callback<decltype(c.sb_calls.set_pixel)>(kCbSbSetPixel);
  c.enabled = 0;
  c.screen_buffer = c.sb_calls.get ? c.sb_calls.get() : nullptr;
  if (!c.screen_buffer || !c.sb_calls.get_pixel || !c.sb_calls.set_pixel) return KI_STATUS_FAIL;
  KtBitfield contents = 0;
  if (!c.sb_calls.check_contents || c.sb_calls.check_contents(c.screen_buffer, &contents) != 0) return 0;
  c.enabled = c.propagate & contents;
  return 0;
}

void propagate_end(Context &c) {
  c.sb_calls = ScreenBufferCalls{};
  c.screen_buffer = nullptr;
  c.enabled = 0;
}

// The colour plane's pixel.
KtStatus propagate_colour(Context &c, KtInt32 y, KtInt32 x, const KtColour &colour) {
  _data v = ki::data_none();
  v.type = KI_TYPE_COLOUR;
  v.value.colour = colour;
  return c.sb_calls.set_pixel(c.screen_buffer, kColourPlane, static_cast<KtNat32>(x), static_cast<KtNat32>(y), &v);
}

// Writes counter XOR value into the counter plane and answers what it wrote (0 when
// the counter cannot be read).
KtNat32 propagate_stencil_xor(Context &c, KtInt32 y, KtInt32 x, KtNat32 value) {
  _data v = ki::data_none();
  if (c.sb_calls.get_pixel(c.screen_buffer, kCounterPlane, static_cast<KtNat32>(x), static_cast<KtNat32>(y), &v) != 0)
    return 0;
  _data w = ki::data_nat32(v.value.nat32 ^ value);
  c.sb_calls.set_pixel(c.screen_buffer, kCounterPlane, static_cast<KtNat32>(x), static_cast<KtNat32>(y), &w);
  return w.value.nat32;
}

void propagate_pixel(Context &c, KtInt32 y, KtInt32 x, const KtColour &colour, KtInt32 n) {
  if (c.enabled & KI_RTF_PROPAGATE_MARK) {
    const KtNat32 mark = n != 0 ? KI_RTF_REFINED_MARK : 0;
    const KtNat32 s = propagate_stencil_xor(c, y, x, 0);
    propagate_stencil_xor(c, y, x, s ^ mark);
  }
  if (c.enabled & KI_RTF_PROPAGATE_COLOUR) {
    // A pixel the buffer refuses is reported; the render and the other pixels go on.
    if (const KtStatus s = propagate_colour(c, y, x, colour)) ki::diagnostic(s, KI_DIAG_RTF_PROPAGATION, kModule);
  }
}

/* ---- the process ----------------------------------------------------------------------------------------- */

KtStatus allocate_buffers(Context &c, KtNat32 w) {
  free_buffers(c);
  auto floats = [](std::uint64_t n) {
    return n <= 0x3FFFFFFFull ? static_cast<KtFloat *>(KiAllocate(static_cast<KtNat32>(n * sizeof(KtFloat)))) : nullptr;
  };
  c.corner_alpha = floats(2ull * w + 1);
  c.corner_colour = floats(3ull * (w + 1ull));
  c.top_position = floats(w ? w : 1);
  c.top_colour = floats(3ull * (w ? w : 1));
  c.top_count = static_cast<KtInt32 *>(KiAllocate((w ? w : 1) * static_cast<KtNat32>(sizeof(KtInt32))));
  if (!c.corner_alpha || !c.corner_colour || !c.top_position || !c.top_colour || !c.top_count) {
    free_buffers(c);
    return kNoMemory;
  }
  return 0;
}

KtStatus end_ray_trace_full(Context &c) {
  const KtStatus s = KsRayTraceEnd();
  free_buffers(c);
  c.process = KI_RTF_PROCESS_NUMBER;
  report(KI_PROGRESS_RTF_END);
  return s;
}

// The pixel from its four edges: left, right, top, bottom.
void combine(const EdgeSums &l, const EdgeSums &r, const EdgeSums &t, const EdgeSums &b, KtColour &colour,
             KtFloat &alpha) {
  const KtInt32 n = l.n + b.n + r.n + t.n;
  KtFloat u = 0.5f, v = 0.5f;
  if (n > 0) {
    u = (b.p + t.p + static_cast<KtFloat>(l.n)) / static_cast<KtFloat>(n);
    v = (r.p + l.p + static_cast<KtFloat>(t.n)) / static_cast<KtFloat>(n);
  }
  KtFloat out[3];
  for (int i = 0; i < 3; ++i) out[i] = 0.25f * ((1 - u) * l.c[i] + u * r.c[i] + (1 - v) * t.c[i] + v * b.c[i]);
  colour = KtColour{out[0], out[1], out[2]};
  alpha = 0.25f * ((1 - u) * l.a + u * r.a + (1 - v) * t.a + v * b.a);
}

}  // namespace

KtStatus execute_full(KtInt32, void *, void *) {
  Context *cp = context();
  if (!cp) return kBad;
  Context &c = *cp;
  // 1.
  const bool worker = KiMultiThreadIsWorker() != 0;
  update_vars(c);
  // The frame cleared the shared system status word for the whole execution; a
  // worker starting a packet leaves what other workers reported there.
  if (!worker && c.system_status) __atomic_store_n(c.system_status, 0, __ATOMIC_RELEASE);
  report(KI_PROGRESS_RTF_START);
  KtStatus result = KsRayTraceBegin(KI_RTF_PROCESS_INDEX);
  if (result != 0) return result | end_ray_trace_full(c);
  // 2.
  update_vars(c);
  KtShaderGlobals *g = c.globals;
  const auto *window = view_param<KtNat32>(KI_VIEW_PARAM_IMAGE_RECT);
  Camera camera{};
  if (!g || !window || !make_camera(camera)) return result | KI_STATUS_FAIL | end_ray_trace_full(c);
  const KtInt32 x0 = static_cast<KtInt32>(window[0]), x1 = static_cast<KtInt32>(window[1]),
                y0 = static_cast<KtInt32>(window[2]), y1 = static_cast<KtInt32>(window[3]);
  const KtNat32 w = x1 >= x0 ? static_cast<KtNat32>(x1 - x0 + 1) : 0;
  if (allocate_buffers(c, w) != 0) return result | kNoMemory | end_ray_trace_full(c);
  propagate_start(c);
  g->xi = camera.image_x(x0);
  g->yi = camera.image_y(y0);
  g->yp = y0;
  g->xp = x0;
  KsRayTraceProgress(kModule, KI_RTF_PROCESS_NUMBER, 0.0);
  const Tracer t{camera, g, KtRayTraceEyeInfo{1, 1, static_cast<KtDouble>(0.65f), static_cast<KtDouble>(0.65f)},
                 c.alpha_contrast};
  const KtDouble threshold = c.threshold;

  // 3. The top row of corners and the top edges of the first row of pixels. The rows
  // below trace their bottom corners and edges while on the pixel row above them, the
  // column of the row's last pixel left in "xp" for its first corner; a window that
  // starts below the top of the picture (a thread's stripe) traces its top row as the
  // row above would have, so that shaders reading the pixel (a horizon background)
  // give the same samples however the picture is cut into windows.
  KtDouble upper[3], lower[3];  // the points of corners (x, y) and (x + 1, y)
  Sample sample;
  if (y0 > 0) {
    g->yi = camera.image_y(y0 - 1);
    g->yp = y0 - 1;
    g->xp = x1;
  }
  g->xs = static_cast<KtFloat>(x0);
  g->ys = static_cast<KtFloat>(y0);
  corner_point(camera, x0, y0, upper);
  trace(t, upper, false, sample);
  std::memcpy(c.corner_colour, sample.colour, sizeof sample.colour);
  c.corner_alpha[0] = static_cast<KtFloat>(sample.alpha);
  for (KtInt32 x = x0; x <= x1; ++x) {
    const KtNat32 i = static_cast<KtNat32>(x - x0);
    g->xp = x;
    g->xs = static_cast<KtFloat>(x + 1);
    g->ys = static_cast<KtFloat>(y0);
    Sample right;
    corner_point(camera, x + 1, y0, lower);
    trace(t, lower, false, right);
    std::memcpy(c.corner_colour + 3 * (i + 1), right.colour, sizeof right.colour);
    c.corner_alpha[2 * (i + 1)] = static_cast<KtFloat>(right.alpha);
    EdgeSums top;
    refine(t, lower, right, upper, sample, threshold, static_cast<KtFloat>(x), &g->xs, top);
    c.top_count[i] = top.n;
    c.top_position[i] = top.p;
    std::memcpy(c.top_colour + 3 * i, top.c, sizeof top.c);
    c.corner_alpha[2 * i + 1] = top.a;
    std::memcpy(upper, lower, sizeof lower);
    sample = right;
    g->xi = camera.image_x(x + 1);
  }
  g->yi = camera.image_y(y0);

  // 4.
  auto pixel = ki::callback<PixelFunc>(kCbPixelStore);
  KtRayTraceRowFunc output = KsRayTraceGetImageScanline();
  auto pressure = worker ? nullptr : ki::callback<PressureFunc>(kCbMemoryPressure);
  std::int64_t countdown = c.first_check;
  const std::int64_t reload = c.check_every;
  const KtDouble height = y1 >= y0 ? static_cast<KtDouble>(y1) - y0 + 1 : 1;
  KtNat32 rows = 0;
  if (!pixel) result |= KI_STATUS_FAIL;

  // 5.
  for (KtInt32 y = y0; pixel && y <= y1; ++y) {
    // 5.1
    g->ys = static_cast<KtFloat>(y);
    const KtStatus word = c.system_status ? __atomic_load_n(c.system_status, __ATOMIC_ACQUIRE) : 0;
    const bool set_aside =
        c.memory_failure && static_cast<KtInt32>(__atomic_load_n(c.memory_failure, __ATOMIC_ACQUIRE)) < 0;
    if (set_aside ? (word & KI_STATUS_INTERRUPTED) != 0 : word != 0) {
      result |= word;
      break;
    }
    // 5.2
    if (--countdown < 0) {
      if (KsRayTraceCheckInterrupt() != 0) {
        result |= KI_STATUS_INTERRUPTED;
        break;
      }
      countdown = reload;
    }
    // 5.3 (field rendering is not set: every row takes the threshold control)
    const KtDouble row_threshold = threshold;
    g->xi = camera.image_x(x0);
    g->yp = y;
    // 5.4 The row's first bottom corner and the left edge of its first pixel.
    KtDouble top_left[3], bottom_left[3], bottom_right[3], top_right[3];
    g->xs = static_cast<KtFloat>(x0);
    g->ys = static_cast<KtFloat>(y + 1);
    corner_point(camera, x0, y + 1, bottom_left);
    corner_point(camera, x0, y, top_left);
    Sample below_left, above_left;
    trace(t, bottom_left, false, below_left);
    std::memcpy(above_left.colour, c.corner_colour, sizeof above_left.colour);
    above_left.alpha = c.corner_alpha[0];
    EdgeSums left;
    refine(t, bottom_left, below_left, top_left, above_left, row_threshold, static_cast<KtFloat>(y), &g->ys, left);
    // 5.5
    void *position = KsRayTraceGetImageBuffer();
    if (pressure && pressure() != 0) KsRayTraceReleaseMemory();
    // 5.6
    for (KtInt32 x = x0; x <= x1; ++x) {
      const KtNat32 i = static_cast<KtNat32>(x - x0);
      g->xp = x;
      g->xs = static_cast<KtFloat>(x + 1);
      g->ys = static_cast<KtFloat>(y + 1);
      corner_point(camera, x + 1, y + 1, bottom_right);
      corner_point(camera, x + 1, y, top_right);
      Sample below_right, above_right;
      trace(t, bottom_right, false, below_right);
      std::memcpy(above_right.colour, c.corner_colour + 3 * (i + 1), sizeof above_right.colour);
      above_right.alpha = c.corner_alpha[2 * (i + 1)];
      EdgeSums bottom, right;
      refine(t, bottom_right, below_right, bottom_left, below_left, row_threshold, static_cast<KtFloat>(x), &g->xs,
             bottom);
      g->xs = static_cast<KtFloat>(x + 1);
      refine(t, bottom_right, below_right, top_right, above_right, row_threshold, static_cast<KtFloat>(y), &g->ys,
             right);
      const EdgeSums top{c.top_count[i], c.top_position[i],
                         {c.top_colour[3 * i], c.top_colour[3 * i + 1], c.top_colour[3 * i + 2]},
                         c.corner_alpha[2 * i + 1]};
      KtColour colour;
      KtFloat alpha;
      combine(left, right, top, bottom, colour, alpha);
      propagate_pixel(c, y, x, colour, left.n + right.n + top.n + bottom.n);
      g->alpha = alpha;
      position = pixel(position, &colour);
      g->xi = camera.image_x(x + 1);
      // The shift: this pixel's bottom edge becomes the top edge below it, its
      // bottom-left corner the corner of the row below, its right edge the next
      // pixel's left edge.
      c.top_count[i] = bottom.n;
      c.top_position[i] = bottom.p;
      std::memcpy(c.top_colour + 3 * i, bottom.c, sizeof bottom.c);
      c.corner_alpha[2 * i + 1] = bottom.a;
      std::memcpy(c.corner_colour + 3 * i, below_left.colour, sizeof below_left.colour);
      c.corner_alpha[2 * i] = static_cast<KtFloat>(below_left.alpha);
      left = right;
      below_left = below_right;
      std::memcpy(bottom_left, bottom_right, sizeof bottom_right);
    }
    // 5.7
    std::memcpy(c.corner_colour + 3 * w, below_left.colour, sizeof below_left.colour);
    c.corner_alpha[2 * w] = static_cast<KtFloat>(below_left.alpha);
    if (const KtStatus sent = output(y, KsRayTraceGetImageBuffer())) {
      result |= sent;
      break;
    }
    g->yi = camera.image_y(y + 1);
    ++rows;
    KsRayTraceProgress(kModule, KI_RTF_PROCESS_NUMBER, rows * 100.0 / height);
  }
  // 6.
  propagate_end(c);
  return result | end_ray_trace_full(c);
}

}  // namespace rf
