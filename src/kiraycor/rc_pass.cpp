// The pass frame of the ray-traced images (the rows of the current view's window
// traced on one thread, each finished row handed to the image driver, oversampled
// rows averaged down by blocks first), and the two processes of the module that
// trace one eye ray through the centre of every pixel: the preview, whose rows carry
// the shaded colours, and the depth pass, whose rows carry the depth of the first
// surface and go to the scan-line renderer's row hook.

#include <cmath>
#include <cstring>
#include <type_traits>

#include "ki_progress.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kiview.h"
#include "rc_internal.h"

namespace rc {

namespace {

// Scan-line controls and hooks the passes read.
constexpr KtNat32 kCtlOversampling = 0xC000Eu, kCtlOutputFormat = 0xC000Fu;
constexpr KtNat32 kFormatNat8 = 0xC0001u, kFormatFloat = 0xC0002u, kFormatFloatClamp = 0xC0003u,
                  kFormatFloat4Clamp = 0xC0004u, kFormatFloat4 = 0xC0005u;
constexpr KtNat32 kCbRowHook = 0xC0001u, kCbPixelStore = 0xC0002u, kCbMemoryPressure = 0xC0012u;
constexpr KtDouble kNoDepth = 1e20;

bool scan_line_up() { return KiModuleIsInitialised(kScanLineModule, 0) == 0; }

// A row nobody can take: the driver has no row call-back of the format.
KtStatus no_row(KtInt32, void *) { return kFailed; }

// A row of the output format to the calling thread's driver, through the driver's
// call of the format's own type: rows leave by one type whatever their format.
template <typename Pixel, auto Slot> KtStatus send_row(KtInt32 y, void *row) {
  Context *c = context();
  return c && c->*Slot ? (c->*Slot)(y, static_cast<const Pixel *>(row)) : kFailed;
}

/* ---- rows averaged down ----------------------------------------------------------------------- */

// Adds the next traced row into the block's sums; on the block's last row writes the
// means into the row and sends it as row y / f. Bytes are summed in 32-bit words.
template <int N, bool Bytes> KtStatus scale_row(KtInt32 y, void *data) {
  Context *cp = context();
  if (!cp || !data || !cp->accumulation || y < 0) return kBad;
  Context &c = *cp;
  const KtNat32 f = c.scale, outputs = c.scaled_inputs / f;
  using Sum = std::conditional_t<Bytes, KtNat32, KtFloat>;
  using Item = std::conditional_t<Bytes, KtNat8, KtFloat>;
  auto *sums = static_cast<Sum *>(c.accumulation);
  auto *row = static_cast<Item *>(data);
  for (KtNat32 i = 0; i < outputs; ++i)
    for (KtNat32 k = 0; k < f; ++k)
      for (int ch = 0; ch < N; ++ch) sums[i * N + ch] += row[(i * f + k) * N + ch];
  if (static_cast<KtNat32>(y) % f != f - 1) return 0;
  const KtNat32 area = f * f;
  const KtFloat inverse = 1.0f / static_cast<KtFloat>(area);
  for (KtNat32 i = 0; i < outputs * N; ++i) {
    if constexpr (Bytes)
      row[i] = static_cast<KtNat8>(sums[i] / area);
    else
      row[i] = sums[i] * inverse;
    sums[i] = 0;
  }
  return c.row_format(static_cast<KtInt32>(static_cast<KtNat32>(y) / f), data);
}

// Bytes of the accumulation per pixel of the unscaled row.
KtNat32 sum_bytes(Scaling s) {
  switch (s) {
    case Scaling::nat8: return 3 * sizeof(KtNat32);
    case Scaling::rgb: return 3 * sizeof(KtFloat);
    case Scaling::rgba: return 4 * sizeof(KtFloat);
    default: return 0;
  }
}

RowFunc scaling_function(Scaling s) {
  switch (s) {
    case Scaling::rgb: return scale_row<3, false>;
    case Scaling::rgba: return scale_row<4, false>;
    default: return scale_row<3, true>;  // a format outside the table is sent as 8-bit rows
  }
}

void free_scaling(Context &c) {
  if (c.accumulation) KiDeallocate(c.accumulation);
  c.accumulation = nullptr;
  if (c.scaled_view) {
    KiViewSet(c.saved_view);
    KiViewDestroy(c.scaled_view);
  }
  c.saved_view = c.scaled_view = nullptr;
  c.scale = 1;
}

/* ---- pixel rays ------------------------------------------------------------------------------------ */

// The eye rays through pixel centres of the current view: pixel (x, y) lies at
// base + (x + 0.5) du + (y + 0.5) dv, computed afresh for each pixel, so that a
// pixel's ray does not depend on where the window being traced starts.
struct PixelRays {
  bool perspective;
  KtDouble eye[3], base[3], du[3], dv[3], direction[3], vpn[3];
  KtDouble near_distance, far_distance, tmin, tmax;  // the last two: parallel views
};

KtDouble dot3(const KtDouble *a, const KtDouble *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
KtDouble depth_factor(KtDouble c) { return c > 0.001 ? 1.0 / c : 1000.0; }

bool pixel_rays(const Context &c, PixelRays &r) {
  const ViewParams &v = c.view;
  if (!v.resolution || !v.origin || !v.spans || !v.eye || !v.vpn || !v.near_distance || !v.far_distance) return false;
  const KtDouble w = v.resolution[0] ? v.resolution[0] : 1, h = v.resolution[1] ? v.resolution[1] : 1;
  r.perspective = !c.projection || *c.projection == KI_VIEW_PROJECTION_PERSPECTIVE || !c.projection_direction;
  r.near_distance = *v.near_distance;
  r.far_distance = *v.far_distance;
  for (int i = 0; i < 3; ++i) {
    r.du[i] = v.spans[i] / w;
    r.dv[i] = v.spans[3 + i] / h;
    r.eye[i] = v.eye[i];
    r.vpn[i] = v.vpn[i];
    r.direction[i] = r.perspective ? 0.0 : c.projection_direction[i];
  }
  if (r.perspective) {
    for (int i = 0; i < 3; ++i) r.base[i] = v.origin[i] - v.eye[i];
    r.tmin = r.tmax = 0;
  } else {
    const KtDouble k = depth_factor(dot3(r.direction, r.vpn));
    for (int i = 0; i < 3; ++i) r.base[i] = v.origin[i] - r.direction[i] * k;
    r.tmin = r.near_distance * k;
    r.tmax = std::fmax(r.far_distance, r.near_distance) * k;
  }
  return true;
}

void pixel_ray(const PixelRays &r, KtInt32 x, KtInt32 y, KtPoint &origin, KtVector &direction, KtDouble &tmin,
               KtDouble &tmax) {
  const KtDouble fx = x + 0.5, fy = y + 0.5;
  KtDouble q[3];
  for (int i = 0; i < 3; ++i) q[i] = r.base[i] + fx * r.du[i] + fy * r.dv[i];
  if (r.perspective) {
    const KtDouble l = std::sqrt(dot3(q, q));
    const KtDouble inv = l > 0 ? 1.0 / l : 0.0;
    KtDouble d[3] = {q[0] * inv, q[1] * inv, q[2] * inv};
    const KtDouble k = depth_factor(dot3(d, r.vpn));
    tmin = std::fmax(k * r.near_distance, 0.001);
    tmax = std::fmax(k * r.far_distance, tmin);
    origin = KtPoint{static_cast<KtFloat>(r.eye[0]), static_cast<KtFloat>(r.eye[1]), static_cast<KtFloat>(r.eye[2])};
    direction = KtVector{static_cast<KtFloat>(d[0]), static_cast<KtFloat>(d[1]), static_cast<KtFloat>(d[2])};
  } else {
    tmin = r.tmin;
    tmax = r.tmax;
    origin = KtPoint{static_cast<KtFloat>(q[0]), static_cast<KtFloat>(q[1]), static_cast<KtFloat>(q[2])};
    direction = KtVector{static_cast<KtFloat>(r.direction[0]), static_cast<KtFloat>(r.direction[1]),
                         static_cast<KtFloat>(r.direction[2])};
  }
}

/* ---- the pixel loop of both processes -------------------------------------------------------- */

// Counts a row down for the interrupt check: true when the check is due.
bool check_due(Context &c) {
  if (--c.countdown >= 0) return false;
  c.countdown = c.reload;
  return true;
}

void load_countdown(Context &c) {
  c.countdown = c.first_check;
  c.reload = c.check_every;
}

void report(KtNat32 id) {
  _data none = ki::data_none();
  KiProgress(id, &none);
}

KtStatus pass_start() {
  if (Context *c = context()) c->process_index = KI_RT_PROCESS_INDEX;
  report(KI_PROGRESS_RT_START);
  return KsRayTraceBegin(KI_RT_PROCESS_INDEX);
}

KtStatus pass_end() {
  const KtStatus s = KsRayTraceEnd();
  if (Context *c = context()) c->process_index = KI_RT_PROCESS_INDEX;
  report(KI_PROGRESS_RT_END);
  return s;
}

// The window being traced: the rendered pixels of the current (possibly scaled) view.
struct Window {
  KtInt32 x0, x1, y0, y1;
};
Window window_of(const Context &c) {
  const KtNat32 *w = c.view.window;
  if (!w) return Window{0, -1, 0, -1};
  return Window{static_cast<KtInt32>(w[0]), static_cast<KtInt32>(w[1]), static_cast<KtInt32>(w[2]),
                static_cast<KtInt32>(w[3])};
}

// The status word a pass stops on at a row's start; 0 goes on.
using StopTest = KtStatus (*)(const Context &c);

KtStatus preview_stop(const Context &c) {
  const KtStatus word = system_status(c);
  const bool policy_negative =
      !c.error_policy || static_cast<KtInt32>(__atomic_load_n(c.error_policy, __ATOMIC_ACQUIRE)) < 0;
  if (!(word & KI_STATUS_INTERRUPTED) && policy_negative) return c.build_status;
  return word | c.build_status;
}

KtStatus depth_stop(const Context &c) { return system_status(c) | c.build_status; }

// The "xi" (axis 0) or "yi" (axis 1) of pixel column or row n: its centre as a
// fraction of the view's width or height.
KtFloat image_position(const Context &c, int axis, KtInt32 n) {
  const KtNat32 size = c.view.resolution && c.view.resolution[axis] ? c.view.resolution[axis] : 1;
  return static_cast<KtFloat>((n + 0.5) / size);
}

}  // namespace

void clear_pass(Context &c) {
  c.row_buffer = nullptr;
  c.row_output = c.row_format = nullptr;
  c.pixel_bytes = 3;
  c.scaling = Scaling::none;
  c.scale = 1;
  c.scaled_inputs = 0;
  c.saved_view = c.scaled_view = nullptr;
  c.accumulation = nullptr;
  c.image_open = 0;
  c.countdown = c.reload = 0;
  c.pass_argument = 0;
  c.depth_tracking = 0;
  c.tracked_depth = kNoDepth;
}

void choose_format(Context &c) {
  _data v = ki::data_none();
  const KtNat32 format = scan_line_up() && KiControlGet(kCtlOutputFormat, &v) == 0 ? v.value.enumeration : 0;
  constexpr RowFunc nat8 = send_row<KtNat8, &Context::row_nat8>, rgb = send_row<KtColour, &Context::row_float>,
                    rgba = send_row<KtColour4, &Context::row_float4>;
  switch (format) {
    case kFormatNat8: c.pixel_bytes = 3, c.row_format = c.row_nat8 ? nat8 : no_row, c.scaling = Scaling::nat8; break;
    case kFormatFloat:
    case kFormatFloatClamp:
      c.pixel_bytes = 12, c.row_format = c.row_float ? rgb : no_row, c.scaling = Scaling::rgb;
      break;
    case kFormatFloat4Clamp:
    case kFormatFloat4:
      c.pixel_bytes = 16, c.row_format = c.row_float4 ? rgba : no_row, c.scaling = Scaling::rgba;
      break;
    default: c.pixel_bytes = 3, c.row_format = c.row_nat8 ? nat8 : no_row, c.scaling = Scaling::none; break;
  }
  c.row_output = c.row_format;
}

KtStatus execute_preview(KtInt32, void *, void *) {
  Context *cp = context();
  if (!cp) return kBad;
  Context &c = *cp;
  // 1.
  const bool worker = KiMultiThreadIsWorker() != 0;
  auto pressure = worker ? nullptr : ki::callback<PressureFunc>(kCbMemoryPressure);
  refresh_callbacks(c);
  c.rows_finished = 0;
  // The frame cleared the shared system status word for the whole execution; a
  // worker starting a packet leaves what other workers reported there.
  if (!worker && c.system_status) __atomic_store_n(c.system_status, 0, __ATOMIC_RELEASE);
  c.build_status = 0;
  KtStatus result = pass_start();
  if (result != 0) return result | pass_end();
  // 2.
  auto pixel = ki::callback<PixelFunc>(kCbPixelStore);
  load_countdown(c);
  KtShaderGlobals *g = c.globals;
  const Window w = window_of(c);
  PixelRays rays{};
  if (!pixel || !g || !pixel_rays(c, rays)) return result | kFailed | pass_end();
  g->yp = w.y0;
  g->xp = w.x0;
  KsRayTraceProgress(kModule, KI_RT_PROCESS_INDEX, 0.0);
  const KtRayTraceEyeInfo eye{1, 1, 1.0, 1.0};
  const KtDouble step = w.y1 >= w.y0 ? 100.0 / (static_cast<KtDouble>(w.y1) - w.y0 + 1) : 0.0;
  KtDouble percent = 0;
  // 3.
  for (KtInt32 y = w.y0; y <= w.y1; ++y) {
    if (const KtStatus stop = preview_stop(c)) {
      result |= stop;
      break;
    }
    if (check_due(c) && KsRayTraceCheckInterrupt() != 0) {
      result |= KI_STATUS_INTERRUPTED;
      break;
    }
    if (pressure && pressure() != 0) KsRayTraceReleaseMemory();
    g->yi = image_position(c, 1, y);
    g->yp = y;
    void *position = c.row_buffer;
    for (KtInt32 x = w.x0; x <= w.x1; ++x) {
      g->xp = x;
      g->xi = image_position(c, 0, x);
      KtPoint origin;
      KtVector direction;
      KtDouble tmin, tmax;
      pixel_ray(rays, x, y, origin, direction, tmin, tmax);
      g->E = origin;
      g->unitI = direction;
      KtColour colour{0, 0, 0};
      KsRayTrace(&colour, &origin, &direction, tmin, tmax, nullptr, nullptr, 1.0, &eye);
      if (c.build_status != 0) {
        result |= c.build_status;
        break;
      }
      const KtColour kept = g->Co;
      g->Co = colour;
      position = pixel(position, &g->Co);
      g->Co = kept;
    }
    if (const KtStatus sent = c.row_output(y, c.row_buffer)) {
      result |= sent;
      break;
    }
    ++c.rows_finished;
    percent += step;
    KsRayTraceProgress(kModule, KI_RT_PROCESS_INDEX, percent);
  }
  // 4.
  return result | pass_end();
}

KtStatus execute_shadows(KtInt32, void *, void *) {
  Context *cp = context();
  if (!cp) return kBad;
  Context &c = *cp;
  const bool worker = KiMultiThreadIsWorker() != 0;
  refresh_callbacks(c);
  c.rows_finished = 0;
  if (!worker && c.system_status) __atomic_store_n(c.system_status, 0, __ATOMIC_RELEASE);
  c.build_status = 0;
  KtStatus result = pass_start();
  if (result != 0) return result | pass_end();
  // 1.
  const KtNat32 width = c.view.resolution ? c.view.resolution[0] : 0;
  auto *depths = static_cast<KtFloat *>(KiAllocate((width ? width : 1) * static_cast<KtNat32>(sizeof(KtFloat))));
  auto hook = ki::callback<RowFunc>(kCbRowHook);
  KtShaderGlobals *g = c.globals;
  PixelRays rays{};
  if (!depths || !hook || !g || !pixel_rays(c, rays)) {
    if (depths) KiDeallocate(depths);
    return result | pass_end();
  }
  load_countdown(c);
  const Window w = window_of(c);
  g->yp = w.y0;
  g->xp = w.x0;
  KsRayTraceProgress(kModule, KI_RT_PROCESS_INDEX, 0.0);
  const KtRayTraceEyeInfo eye{1, 1, 1.0, 1.0};
  const KtDouble step = w.y1 >= w.y0 ? 100.0 / (static_cast<KtDouble>(w.y1) - w.y0 + 1) : 0.0;
  KtDouble percent = 0;
  // 2.
  result |= depth_stop(c);
  for (KtInt32 y = w.y0; result == 0 && y <= w.y1; ++y) {
    if (check_due(c) && KsRayTraceCheckInterrupt() != 0) {
      result |= KI_STATUS_INTERRUPTED;
      break;
    }
    g->yi = image_position(c, 1, y);
    g->yp = y;
    KtNat32 i = 0;
    for (KtInt32 x = w.x0; x <= w.x1 && i < width; ++x, ++i) {
      g->xp = x;
      g->xi = image_position(c, 0, x);
      KtPoint origin;
      KtVector direction;
      KtDouble tmin, tmax;
      pixel_ray(rays, x, y, origin, direction, tmin, tmax);
      g->E = origin;
      g->unitI = direction;
      // 3. An empty ray leaves the depth of nothing.
      g->alpha_depth = static_cast<KtFloat>(kNoDepth);
      KtColour colour{0, 0, 0};
      KsRayTrace(&colour, &origin, &direction, tmin, tmax, nullptr, nullptr, 1.0, &eye);
      const KtDouble d = g->alpha_depth;
      depths[i] = static_cast<KtFloat>(d < kNoDepth ? d * d : d);
    }
    // 4.
    if (const KtStatus sent = hook(y, depths)) {
      result |= sent;
      break;
    }
    ++c.rows_finished;
    percent += step;
    KsRayTraceProgress(kModule, KI_RT_PROCESS_INDEX, percent);
    result |= depth_stop(c);
  }
  // 5.
  result |= pass_end();
  KiDeallocate(depths);
  return result;
}

}  // namespace rc

using namespace rc;

KI_API KtStatus KsRayTraceBegin(KtInt32 argument) {
  Context *cp = context();
  if (!cp) return kBad;
  Context &c = *cp;
  // 1. A pass left open on this thread is closed first.
  if (c.row_buffer || c.image_open || c.scale > 1) KsRayTraceEnd();
  c.row_buffer = nullptr;
  if (c.build_status != 0) return c.build_status;
  // The module's variables first, so that the rows go to the driver of this thread
  // (the forwarding driver on a worker).
  refresh_callbacks(c);
  KtStatus s = 0;
  // 2.
  c.scale = 1;
  if (scan_line_up()) {
    _data v = ki::data_none();
    if (KiControlGet(kCtlOversampling, &v) == 0 && v.value.nat32 > 1) c.scale = v.value.nat32;
  }
  if (c.scale > 1) {
    c.saved_view = KiViewGet();
    c.scaled_view = KiViewCopy(c.saved_view);
    if (!c.scaled_view || KiViewSet(c.scaled_view) != 0 || KiViewScaleImage(nullptr, c.scale) != 0) {
      if (c.scaled_view) KiViewDestroy(c.scaled_view);
      KiViewSet(c.saved_view);
      c.saved_view = c.scaled_view = nullptr;
      c.scale = 1;
      return kNoMemory;
    }
  }
  // 3.
  s |= KiViewEvaluate(nullptr);
  refresh_view(c);
  choose_format(c);
  const KtNat32 width = c.view.resolution ? c.view.resolution[0] : 0;
  const KtNat32 height = c.view.resolution ? c.view.resolution[1] : 0;
  // 5. (The globals `xi` and `yi` take the pixel's centre as it is traced.)
  const Window w = window_of(c);
  const std::uint64_t bytes = std::uint64_t{width ? width : 1} * c.pixel_bytes;
  c.row_buffer = bytes <= 0xFFFFFFFFu ? KiAllocate(static_cast<KtNat32>(bytes)) : nullptr;
  if (!c.row_buffer) s |= kNoMemory;
  else std::memset(c.row_buffer, 0, bytes);
  KiMultiThreadSetImageInfo(c.pixel_bytes, width, height);
  // 4.
  c.pass_argument = argument;
  c.depth_tracking = 1;
  c.tracked_depth = kNoDepth;
  // 6.
  lookup_pass_shaders(c);
  if (c.image_type) c.image_type(2);
  // 7.
  c.image_open = 1;
  if (c.scale < 2) return s | (c.image_begin ? c.image_begin(w.x0, w.x1, w.y0, w.y1) : kFailed);
  // 8.
  c.scaled_inputs = w.x1 >= w.x0 ? static_cast<KtNat32>(w.x1 - w.x0 + 1) : 0;
  if (c.scaling == Scaling::none) c.scaling = Scaling::nat8;  // a format outside the table: as 8-bit rows
  c.row_output = scaling_function(c.scaling);
  const KtNat32 f = c.scale;
  const std::uint64_t sums = std::uint64_t{c.scaled_inputs / f ? c.scaled_inputs / f : 1} * sum_bytes(c.scaling);
  c.accumulation = sums <= 0xFFFFFFFFu ? KiAllocate(static_cast<KtNat32>(sums)) : nullptr;
  if (!c.accumulation) s |= kNoMemory;
  else std::memset(c.accumulation, 0, sums);
  const KtNat32 x0 = static_cast<KtNat32>(w.x0) / f, x1 = static_cast<KtNat32>(w.x1) / f,
                y0 = static_cast<KtNat32>(w.y0) / f, y1 = static_cast<KtNat32>(w.y1) / f;
  return s | (c.image_begin ? c.image_begin(static_cast<KtInt32>(x0), static_cast<KtInt32>(x1),
                                            static_cast<KtInt32>(y0), static_cast<KtInt32>(y1))
                            : kFailed);
}

KI_API KtStatus KsRayTraceEnd(void) {
  Context *cp = context();
  if (!cp) return kBad;
  Context &c = *cp;
  // Every pass ends its image and frees its rows, whether or not the thread's ray
  // tracer ever started.
  KtStatus s = 0;
  if (c.image_open) s |= c.image_end ? c.image_end() : 0;
  c.image_open = 0;
  if (c.row_buffer) KiDeallocate(c.row_buffer);
  c.row_buffer = nullptr;
  free_scaling(c);
  c.row_output = c.row_format;
  c.pass_argument = 0;
  c.depth_tracking = 0;
  return s;
}

KI_API void *KsRayTraceGetImageBuffer(void) {
  Context *c = context();
  return c ? c->row_buffer : nullptr;
}

KI_API KtRayTraceRowFunc KsRayTraceGetImageScanline(void) {
  Context *c = context();
  return c && c->row_output ? c->row_output : no_row;
}

KI_API KtStatus KsRayTraceProgress(KtNat32 module, KtInt32 index, KtDouble percent) {
  _data v = ki::data_double(percent);
  return KiProgress((module << 16) | ((static_cast<KtNat32>(index) & 0xFFFFFFu) << 8) | 5u, &v);
}
