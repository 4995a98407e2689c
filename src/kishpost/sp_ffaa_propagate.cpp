// Feature-following propagation: from the seeds of the stencil, every pixel of a
// feature is re-traced with up to N ray-traced sub-pixel samples placed by a Halton
// sequence (stopping once E are left and the samples agree), its mean colour written
// back, and the feature followed into the neighbouring pixels and rows as long as
// their samples disagree.
//
// The image goes to the kernel's workers in packets of whole rows. A worker traces
// only inside its packet; where a feature leads into a row of another packet it
// leaves a pending mark there instead, and reports itself still active, so that the
// farm runs another pass over every packet. Packets run on the calling thread (no
// workers, or a task too small to split) repeat their pass in the same way.
//
// Lock order: the stencil lock alone. Rows where two packets meet are the only pixels
// two workers touch: their stencil is read and changed under the stencil lock, and
// so are the pending marks; colours are written under it too.

#include <cmath>
#include <cstring>

#include "kimemman.h"
#include "kimultit.h"
#include "kiraycor.h"
#include "kirayful.h"
#include "kishader.h"
#include "kiview.h"
#include "sp_ffaa.h"

namespace sp {
namespace {

using namespace ffaa;

constexpr KtNat32 kSeed = KI_SP_FF_SEED, kDone = KI_SP_FF_DONE, kFeature = KI_SP_FF_FEATURE,
                  kPending = KI_SP_FF_PENDING;
constexpr KtInt32 kDefaultXRadix = 2, kDefaultYRadix = 3;
constexpr KtInt32 kPreviewShading = 2;
constexpr KtFloat kDefaultContrast = 0.125f;  // the full ray tracer's threshold by default
constexpr KtDouble kPerspectiveNear = 0.001, kFarAway = 1e20, kSmallW = 1e-6;
constexpr KtStatus kLockFailed = KI_STATUS_FAIL;
// An eye sample, shaded as the full ray tracer shades its corner rays.
constexpr KtRayTraceEyeInfo kEyeSample{1, 1, 0.65, 0.65};

struct Sample {
  KtColour colour;
  KtInt32 row, column;   // the pixel it was last traced for
  KtFloat u, v;          // its offsets over the image: K / height, R / width
  KtDouble n;            // samples taken with it
  KtDouble threshold;    // (n B)^2
  KtDouble offset[3];    // R Vx + K Vy
  KtDouble rx, ky;       // R and K, in pixels
};

// The current view as the samples see it.
struct Geometry {
  bool perspective;
  KtDouble eye[3], s0[3], vx[3], vy[3], direction[3];
  KtDouble near_distance, far_distance;
  KtNat32 width, height;
};

struct Span {
  KtInt32 row, left, right;
};

// A worker's state for one run: its packet, its sample table and display row.
struct Worker {
  SpContext *c;
  _KtScreenBuffer *sb;
  KtShaderGlobals *g;
  Geometry geo;
  KtDouble contrast;
  Sample *table;
  KtNat8 *row;
  KtInt32 x_min, x_max, y_min, y_max;  // the packet
  KtInt32 main_row;
  bool deferred, multithreading;
  KtDouble percent, step;
};

/* ---- the Halton sequence ------------------------------------------------------------------------- */

template <typename T> const T *view_param(KtNat32 id) {
  _data d = ki::data_none();
  return KiViewParamGet(id, &d) == 0 ? static_cast<const T *>(d.value.ptr) : nullptr;
}

// The largest distance from the eye to the far corners of the view, from the
// screen-to-world matrix; 1e20 when a corner lies at infinity.
KtDouble far_corner_distance(const KtDouble *m, const KtDouble *eye) {
  KtDouble far = 0;
  for (int k = 0; k < 4; ++k) {
    const KtDouble s[4] = {static_cast<KtDouble>(k >> 1), static_cast<KtDouble>(k & 1), 1, 1};
    KtDouble w[4];
    for (int j = 0; j < 4; ++j) w[j] = s[0] * m[j] + s[1] * m[4 + j] + s[2] * m[8 + j] + s[3] * m[12 + j];
    if (std::fabs(w[3]) < kSmallW) return kFarAway;
    const KtDouble d[3] = {w[0] / w[3] - eye[0], w[1] / w[3] - eye[1], w[2] / w[3] - eye[2]};
    far = std::fmax(far, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
  }
  return far;
}

bool read_geometry(Geometry &v) {
  const auto *eye = view_param<KtFloat>(KI_VIEW_PARAM_FROM);
  const auto *base = view_param<KtDouble>(KI_VIEW_PARAM_WINDOW_ORIGIN_D);
  const auto *axes = view_param<KtDouble>(KI_VIEW_PARAM_WINDOW_XY_D);
  const auto *projection = view_param<KtEnum>(KI_VIEW_PARAM_PROJECTION);
  const auto *direction = view_param<KtFloat>(KI_VIEW_PARAM_DIRECTION);
  const auto *res = view_param<KtNat32>(KI_VIEW_PARAM_RESOLUTION);
  if (!eye || !base || !axes || !direction || !res || !res[0] || !res[1]) return false;
  v.perspective = projection && *projection == KI_VIEW_PROJECTION_PERSPECTIVE;
  v.width = res[0];
  v.height = res[1];
  for (int i = 0; i < 3; ++i) {
    v.eye[i] = eye[i];
    v.direction[i] = direction[i];
    v.vx[i] = axes[i] / v.width;
    v.vy[i] = axes[3 + i] / v.height;
    v.s0[i] = base[i] - (v.perspective ? v.eye[i] : v.direction[i]);
  }
  if (v.perspective) {
    const auto *m = view_param<KtDouble>(KI_VIEW_PARAM_SCREEN_TO_WORLD);
    v.near_distance = kPerspectiveNear;
    v.far_distance = kPerspectiveNear + (m ? far_corner_distance(m, v.eye) : kFarAway);
    return true;
  }
  const auto *near_d = view_param<KtDouble>(KI_VIEW_PARAM_NEAR_D);
  const auto *far_d = view_param<KtDouble>(KI_VIEW_PARAM_FAR_D);
  if (!near_d || !far_d) return false;
  v.near_distance = *near_d;
  v.far_distance = *far_d;
  return true;
}

KtDouble contrast_unit(KtDouble sensitivity) {
  _data t = ki::data_none();
  const KtDouble b = KiControlGet(KI_CONTROL_RTF_THRESHOLD, &t) == 0 ? t.value.flt : kDefaultContrast;
  return sensitivity > 0 ? b / sensitivity : b;
}

void fill_table(Worker &w, const Propagation &p) {
  KtDouble r = 0, k = 0;
  for (KtNat32 i = 0; i < p.samples; ++i) {
    Sample &s = w.table[i];
    s = Sample{};
    s.row = s.column = -1;
    s.u = static_cast<KtFloat>(k / w.geo.height);
    s.v = static_cast<KtFloat>(r / w.geo.width);
    s.n = i + 1.0;
    s.threshold = (s.n * w.contrast) * (s.n * w.contrast);
    for (int a = 0; a < 3; ++a) s.offset[a] = r * w.geo.vx[a] + k * w.geo.vy[a];
    s.rx = r;
    s.ky = k;
    r = ks_sp_radical_inverse_step(r, p.x_radix);
    k = ks_sp_radical_inverse_step(k, p.y_radix);
  }
}

/* ---- the stencil and colours, shared with the neighbouring packets ------------------------------ */

// Holds the stencil lock while alive, when asked to.
class Held {
 public:
  Held(const SpContext *c, bool take) : lock_(take ? c->stencil_lock : nullptr) {
    if (lock_) KiThreadDebugLock(lock_, &status_);
  }
  ~Held() {
    KtStatus s = 0;
    if (lock_ && status_ == 0) KiThreadDebugUnlock(lock_, &s);
  }
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;
  bool failed() const { return status_ != 0; }

 private:
  KtThreadLock lock_;
  KtStatus status_ = 0;
};

// A packet's first and last rows meet the neighbouring packets' pending marks.
bool shared_row(const Worker &w, KtInt32 y) { return y == w.y_min || y == w.y_max; }

KtNat32 stencil_of(Worker &w, KtInt32 y, KtInt32 x) {
  Held hold(w.c, shared_row(w, y));
  KtNat32 s = 0;
  read_stencil(w.sb, static_cast<KtNat32>(x), static_cast<KtNat32>(y), &s);
  return s;
}

// The new stencil value of pixel (column, row) with `bits` exclusive-ored in; 0 when
// the worker has no buffer or the pixel cannot be read.
KtNat32 ks_sp_propagate_image_stencil_xor(KtInt32 row, KtInt32 column, KtNat32 bits, Worker &w) {
  if (!w.sb) return 0;
  Held hold(w.c, shared_row(w, row));
  KtNat32 s = 0;
  if (!read_stencil(w.sb, static_cast<KtNat32>(column), static_cast<KtNat32>(row), &s)) return 0;
  s ^= bits;
  return write_stencil(w.sb, static_cast<KtNat32>(column), static_cast<KtNat32>(row), s) ? s : 0;
}

/* ---- showing the packet ---------------------------------------------------------------------------- */

void propagate_image_flush(Worker &w, const Propagation &p) {
  if (p.batch) return;
  const auto x0 = static_cast<KtNat32>(w.x_min), x1 = static_cast<KtNat32>(w.x_max);
  if (p.palette)
    for (KtInt32 y = w.y_min; y <= w.y_max; ++y) {
      {
        Held hold(w.c, shared_row(w, y));
        stencil_row(w.sb, static_cast<KtNat32>(y), x0, x1, p.palette, w.row);
      }
      send_row(y, w.row);
    }
  for (KtInt32 y = w.y_min; y <= w.y_max; ++y) {
    colour_row(w.sb, static_cast<KtNat32>(y), x0, x1, w.row);
    send_row(y, w.row);
  }
}

/* ---- tracing a pixel ------------------------------------------------------------------------------ */

// The ray of sample i of pixel (x, y): from the eye through the sample's point of the
// image plane, or along the view direction from that point.
void trace_sample(Worker &w, Sample &s, KtInt32 y, KtInt32 x) {
  const Geometry &v = w.geo;
  KtShaderGlobals *g = w.g;
  KtDouble q[3];
  for (int a = 0; a < 3; ++a) q[a] = v.s0[a] + y * v.vy[a] + x * v.vx[a] + s.offset[a];
  KtPoint origin;
  KtVector direction;
  if (v.perspective) {
    const KtDouble l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
    const KtDouble k = l > 0 ? 1.0 / l : 1.0;
    origin = KtPoint{static_cast<KtFloat>(v.eye[0]), static_cast<KtFloat>(v.eye[1]), static_cast<KtFloat>(v.eye[2])};
    direction = KtVector{static_cast<KtFloat>(q[0] * k), static_cast<KtFloat>(q[1] * k), static_cast<KtFloat>(q[2] * k)};
  } else {
    origin = KtPoint{static_cast<KtFloat>(q[0]), static_cast<KtFloat>(q[1]), static_cast<KtFloat>(q[2])};
    direction = KtVector{static_cast<KtFloat>(v.direction[0]), static_cast<KtFloat>(v.direction[1]),
                         static_cast<KtFloat>(v.direction[2])};
  }
  // The sample's place over the image in "xi" and "yi" (the pixel's centre as a
  // fraction of the image, moved by the sample's offset) and on the raster in "xs"
  // and "ys".
  g->xi = static_cast<KtFloat>((x + 0.5) / v.width) + s.v;
  g->yi = static_cast<KtFloat>((y + 0.5) / v.height) + s.u;
  g->xs = static_cast<KtFloat>(x + s.rx);
  g->ys = static_cast<KtFloat>(y + s.ky);
  g->E = origin;
  g->unitI = direction;
  void *poly = g->poly;
  g->poly = nullptr;
  KtColour c{0, 0, 0};
  KsRayTrace(&c, &origin, &direction, v.near_distance, v.far_distance, nullptr, nullptr, 1.0, &kEyeSample);
  g->poly = poly;
  s.colour = c;
  s.row = y;
  s.column = x;
}

// The weighted variance of the samples so far, times n squared.
KtDouble spread_of(KtDouble n, const KtDouble sum[3], KtDouble squares) {
  return n * squares - (kRedWeight * sum[0] * sum[0] + kGreenWeight * sum[1] * sum[1] + kBlueWeight * sum[2] * sum[2]);
}

// Traces pixel (x, y) when it has not been: its flags as they were before it was
// marked done (lacking kDone: traced now for the first time).
KtNat32 propagate_pixel(Worker &w, const Propagation &p, KtInt32 y, KtInt32 x) {
  const KtNat32 s = stencil_of(w, y, x);
  if (s & kDone) return s;
  if (p.keep_seed && (s & kSeed)) {
    ks_sp_propagate_image_stencil_xor(y, x, kDone, w);
    return s;
  }
  w.g->xp = x;
  w.g->yp = y;
  KtDouble sum[3] = {0, 0, 0}, squares = 0;
  bool unsettled = false;
  KtNat32 n = 0;
  while (n < p.samples && (p.samples - n > p.early_out || unsettled)) {
    Sample &sample = w.table[n];
    trace_sample(w, sample, y, x);
    const KtColour &c = sample.colour;
    sum[0] += c.r, sum[1] += c.g, sum[2] += c.b;
    squares += kRedWeight * double(c.r) * c.r + kGreenWeight * double(c.g) * c.g + kBlueWeight * double(c.b) * c.b;
    ++n;
    if (spread_of(n, sum, squares) >= sample.threshold) unsettled = true;
  }
  if (n > 0) {
    const KtColour mean{static_cast<KtFloat>(sum[0] / n), static_cast<KtFloat>(sum[1] / n),
                        static_cast<KtFloat>(sum[2] / n)};
    Held hold(w.c, true);
    set_pixel_colour(w.sb, static_cast<KtNat32>(x), static_cast<KtNat32>(y), mean);
  }
  KtNat32 flags = s;
  if (unsettled && !(s & kFeature)) flags = ks_sp_propagate_image_stencil_xor(y, x, kFeature, w);
  ks_sp_propagate_image_stencil_xor(y, x, kDone, w);
  return flags;
}

/* ---- following a feature -------------------------------------------------------------------------- */

struct Followed {
  KtStatus status;
  KtInt32 right;  // where the span ended
};

Followed propagate_feature(Worker &w, const Propagation &p, Span s, const Span &parent);

// Follows row r under (or over) span s, pixel by pixel from its left end.
KtStatus span_loop(Worker &w, const Propagation &p, KtInt32 r, const Span &s) {
  for (KtInt32 start = s.left; start <= s.right;) {
    const Followed f = propagate_feature(w, p, Span{r, start, start}, s);
    if (f.status) return f.status;
    start = f.right + 1;
  }
  return 0;
}

// Leaves pending marks in row r under span s for the packet that owns it, on pixels
// that are no feature and were neither traced nor seeded. Never in the first or last
// row of the whole sub-image.
KtStatus write_back_loop(Worker &w, KtInt32 r, const Span &s) {
  const SpContext *c = w.c;
  if (!(static_cast<KtInt32>(c->sub_image[2]) < r && r < static_cast<KtInt32>(c->sub_image[3]))) return 0;
  for (KtInt32 x = s.left; x <= s.right; ++x) {
    Held hold(c, true);
    if (hold.failed()) return kLockFailed;
    KtNat32 v = 0;
    if (!read_stencil(w.sb, static_cast<KtNat32>(x), static_cast<KtNat32>(r), &v)) continue;
    if (v & (kFeature | kDone | kSeed)) continue;
    if (write_stencil(w.sb, static_cast<KtNat32>(x), static_cast<KtNat32>(r), kPending)) w.deferred = true;
  }
  return 0;
}

KtStatus follow_or_write_back(Worker &w, const Propagation &p, KtInt32 r, bool inside, const Span &s) {
  return inside ? span_loop(w, p, r, s) : write_back_loop(w, r, s);
}

// Spreads from span s (reached from its parent) into the rows above and below.
KtStatus spread(Worker &w, const Propagation &p, const Span &s, const Span &parent, bool back) {
  KtStatus r = 0;
  const KtInt32 row = s.row;
  if (row > parent.row) {
    if (back) r |= follow_or_write_back(w, p, row - 1, row > w.y_min, s);
    if (row > w.main_row)
      r |= write_back_loop(w, row + 1, s);
    else
      r |= follow_or_write_back(w, p, row + 1, row + 1 < w.y_max, s);
    return r;
  }
  if (back) r |= follow_or_write_back(w, p, row + 1, row + 1 < w.y_max, s);
  r |= follow_or_write_back(w, p, row - 1, row > w.y_min, s);
  return r;
}

// Traces span s and widens it along the row while its pixels are features, then
// follows the feature into the neighbouring rows.
Followed propagate_feature(Worker &w, const Propagation &p, Span s, const Span &parent) {
  KtNat32 f = propagate_pixel(w, p, s.row, s.right), acc = f;
  if ((f & kFeature) && s.right + 1 < w.x_max) {
    KtInt32 x = s.right + 1;
    for (; x < w.x_max; ++x) {
      const KtNat32 t = propagate_pixel(w, p, s.row, x);
      if (!(t & kFeature)) break;
      acc &= t;
    }
    s.right = x < w.x_max ? x : w.x_max - 1;
  }
  const KtNat32 l = propagate_pixel(w, p, s.row, s.left);
  if (l & kFeature) {
    acc &= l;
    while (s.left > w.x_min) {
      const KtNat32 t = propagate_pixel(w, p, s.row, s.left - 1);
      --s.left;
      if (!(t & kFeature)) break;
      acc &= t;
    }
  }
  const bool fresh = !(acc & kDone);
  if (fresh && (ks_sp_check_interrupt() || (status_word() & KI_STATUS_INTERRUPTED))) return {kInterrupted, s.right};
  if (!(acc & kFeature)) return {0, s.right};
  if (s.row == w.main_row) return {spread(w, p, s, parent, true), s.right};
  if (fresh && s.row < w.main_row) {
    const bool beyond = s.left < parent.left || s.right > parent.right;
    return {spread(w, p, s, parent, beyond), s.right};
  }
  return {0, s.right};
}

/* ---- packets and workers ---------------------------------------------------------------------------- */

void report_row(Worker &w) {
  if (w.multithreading) {
    KsMultiThreadPostProcessProgress();
    return;
  }
  w.percent += w.step;
  ks_sp_progress(w.percent);
}

// A worker of a running farm, not the calling thread working through the packets.
bool on_worker_thread() { return KiMultiThreadIsMultiThreading() && KiMultiThreadIsWorker(); }

bool to_follow(KtNat32 s) { return (s & kPending) || ((s & kSeed) && (s & kFeature)); }

KtStatus packet_rows(Worker &w, const Propagation &p) {
  for (KtInt32 y = w.y_min; y <= w.y_max; ++y) {
    w.main_row = y;
    for (KtInt32 x = w.x_min; x <= w.x_max;) {
      if (!to_follow(stencil_of(w, y, x))) {
        ++x;
        continue;
      }
      const Span here{y, x, x};
      const Followed f = propagate_feature(w, p, here, here);
      if (p.dump_each_stage) propagate_image_flush(w, p);
      if (f.status) return f.status;
      x = f.right + 1;
    }
    if (!p.dump_each_stage && y % static_cast<KtInt32>(p.feedback_rate) == 0) propagate_image_flush(w, p);
    report_row(w);
  }
  return 0;
}

KtStatus worker_message_handler(KtInt32 code, void *data, void *user) {
  if (code != KI_MT_MSG_PACKET || !data || !user) return 0;
  auto &w = *static_cast<Worker *>(user);
  const Propagation &p = w.c->propagation;
  KtMultiThreadSubImage packet;
  std::memcpy(&packet, data, sizeof packet);
  w.x_min = packet.first_x, w.x_max = packet.last_x, w.y_min = packet.first_y, w.y_max = packet.last_y;
  w.deferred = false;
  w.multithreading = on_worker_thread();
  w.percent = 0;
  w.step = w.y_max > 0 ? 100.0 / w.y_max : 100.0;
  if (!w.multithreading) ks_sp_progress(0.0);
  propagate_image_flush(w, p);
  KtStatus r = packet_rows(w, p);
  propagate_image_flush(w, p);
  if (w.multithreading)
    r |= w.deferred ? KiMultiThreadWorkerActive() : KiMultiThreadWorkerFinished();
  else if (w.deferred)
    w.c->propagation.deferred = 1;
  return r;
}

KtStatus thread_begin(void *) { return KiShadingInitialiseThread(); }
KtStatus thread_end(void *) { return KiShadingTerminateThread(); }

bool has_stencil(_KtScreenBuffer *sb) {
  KtScreenBufferVal contents = 0;
  return sb && KiScreenBufferCheckContents(sb, &contents) == 0 && (contents & KI_SCREEN_BUFFER_COUNTER);
}

// The packets of a pass, on this worker; on the calling thread the pass repeats while
// a packet left pending marks in rows its pass had already gone by.
KtStatus work(Worker &w) {
  Propagation &p = w.c->propagation;
  KtStatus s = KiMultiThreadWorker(worker_message_handler, &w);
  while (!on_worker_thread() && p.deferred && !KI_FAILED(s) && !(s & kInterrupted)) {
    p.deferred = 0;
    s |= KiMultiThreadTaskReset(p.task);
    s |= KiMultiThreadWorker(worker_message_handler, &w);
  }
  return s;
}

void sp_worker(void) {
  KtStatus s = KiMultiThreadWorkerBegin(thread_begin, nullptr);
  SpContext *c = context();
  Worker w{};
  w.c = c;
  w.sb = KiScreenBufferGet();
  w.g = KiShaderGetGlobals();
  if (c && w.g && has_stencil(w.sb) && read_geometry(w.geo)) {
    const Propagation &p = c->propagation;
    const KtNat32 width = c->sub_image[1] - c->sub_image[0] + 1, height = c->sub_image[3] - c->sub_image[2] + 1;
    w.contrast = contrast_unit(p.sensitivity);
    w.row = static_cast<KtNat8 *>(KiAllocate(3 * width + 3));
    w.table = static_cast<Sample *>(KiAllocate(static_cast<KtNat32>(p.samples * sizeof(Sample))));
    if (w.row && w.table) {
      s |= KiMultiThreadSetImageInfo(3, width, height);
      fill_table(w, p);
      s |= work(w);
    }
    KiDeallocate(w.row);
    KiDeallocate(w.table);
  }
  KiMultiThreadWorkerEnd(thread_end, nullptr, s);
}

// Rows the workers show reach the driver from the farmer.
KtStatus farmer_handler(KtInt32 row, void *data, void *) {
  if (row >= 0 && data) send_row(row, static_cast<const KtNat8 *>(data));
  return 0;
}

// A pending mark that has been followed asks for nothing more. Whether a traced pixel
// still carries one depends only on whether its mark arrived before or after it was
// traced, which is the workers' timing: the marks of traced pixels go, so that the
// stencil, like the colours, is the same however many threads traced it.
void clear_followed_marks(_KtScreenBuffer *sb, const KtNat32 *sub) {
  if (sub[1] < sub[0] || sub[3] < sub[2]) return;
  for (KtNat32 y = sub[2]; y <= sub[3]; ++y)
    for (KtNat32 x = sub[0]; x <= sub[1]; ++x) {
      KtNat32 v = 0;
      if (read_stencil(sb, x, y, &v) && (v & kDone) && (v & kPending)) write_stencil(sb, x, y, v & ~kPending);
    }
}

KtInt32 radix_or(KtInt32 radix, KtInt32 otherwise) { return radix >= 2 ? radix : otherwise; }

KtStatus multithread_output(bool on, _data *old) {
  if (old && KiControlGet(KI_CONTROL_MULTITHREAD_WORKER_OUTPUT, old) != 0) *old = ki::data_bool(0);
  _data v = on ? ki::data_bool(1) : ki::data_bool(0);
  return KiControlSet(KI_CONTROL_MULTITHREAD_WORKER_OUTPUT, &v);
}

// The run's parameters: at least one sample, fewer left early than taken, a radix
// of 2 or more (a smaller one takes the default: the radical inverse needs it), a
// feedback rate of at least 1.
Propagation parameters(KtNat32 samples, KtNat32 early_out, KtDouble sensitivity, KtInt32 y_radix, KtInt32 x_radix,
                       KtBoolean keep_seed, KtBoolean batch, KtBoolean dump_each_stage, KtNat32 feedback_rate,
                       KtMultiThreadTask task) {
  Propagation p{};
  p.samples = samples > 0 ? samples : 1;
  p.early_out = early_out < p.samples ? early_out : p.samples - 1;
  p.sensitivity = sensitivity;
  p.y_radix = radix_or(y_radix, kDefaultYRadix);
  p.x_radix = radix_or(x_radix, kDefaultXRadix);
  p.keep_seed = keep_seed;
  p.batch = batch;
  p.dump_each_stage = dump_each_stage;
  p.feedback_rate = feedback_rate > 0 ? feedback_rate : 1;
  p.task = task;
  return p;
}

// The farm over the task: parameters and palette in place, the workers run.
KtStatus farm(SpContext *c, const Propagation &given) {
  Propagation &p = c->propagation;
  p = given;
  KtNat8 *palette = make_palette();
  p.palette = palette;
  KtStatus s = palette ? 0 : kNoMemory;
  s |= KiMultiThreadSetImageInfo(3, c->sub_image[1] - c->sub_image[0] + 1, c->sub_image[3] - c->sub_image[2] + 1);
  if (KiMultiThreadFarmerBegin(sp_worker) != 0)
    s |= kBad;
  else
    s |= KiMultiThreadFarmer(farmer_handler, c);
  s |= KiMultiThreadFarmerEnd();
  p.palette = nullptr;
  KiDeallocate(palette);
  return s;
}

}  // namespace
}  // namespace sp

using namespace sp;

KtDouble ks_sp_radical_inverse_step(KtDouble x, KtInt32 base) {
  const KtDouble q = 1.0 / (base >= 2 ? base : kDefaultXRadix);
  const KtDouble r = 1.0 - x - 1e-10;
  if (q < r) return x + q;
  KtDouble h = q;
  while (h * q >= r) h *= q;
  return x + h + h * q - 1.0;
}

KtStatus ks_sp_propagate_image(KtNat32 samples, KtNat32 early_out, KtDouble relative_sensitivity, KtInt32 y_radix,
                               KtInt32 x_radix, KtBoolean keep_seed, KtBoolean batch_mode, KtBoolean dump_each_stage,
                               KtNat32 feedback_rate) {
  SpContext *c = context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  _KtScreenBuffer *sb = KiScreenBufferGet();
  if (!sb || KiScreenBufferGetSubImage(sb, c->sub_image) != 0) {
    const KtNat32 empty[4] = {1, 0, 1, 0};
    std::memcpy(c->sub_image, empty, sizeof empty);
    return ki::diagnostic(kBad, KI_DIAG_POSTPROCESS_SUB_IMAGE, kModule);
  }
  _data output = ki::data_none();
  multithread_output(false, &output);
  KtMultiThreadTask task = ks_sp_exec_task_init(c->sub_image);
  if (!task) {
    KiControlSet(KI_CONTROL_MULTITHREAD_WORKER_OUTPUT, &output);
    return kNoMemory;
  }
  KtNat32 running = 0;
  KiExecuteGet(&running);
  ks_ss_execute_set(KI_PROCESS_POSTPROCESS_FEATURE_FOLLOWING);
  KtStatus s = KiShadingInitialiseImage(kPreviewShading);
  // The image's shading ends any earlier connection to the ray tracer; the workers
  // trace with the geometry this thread's ray tracer fetches, so it starts first.
  if (!KI_FAILED(s))
    if (const auto start = ki::callback<KtStatus (*)(void)>(KI_CB_RT_INITIALISE)) start();
  if (!KI_FAILED(s)) s |= KiMultiThreadBegin(task);
  if (!KI_FAILED(s)) {
    const Propagation p = parameters(samples, early_out, relative_sensitivity, y_radix, x_radix, keep_seed,
                                     batch_mode, dump_each_stage, feedback_rate, task);
    s |= farm(c, p);
    clear_followed_marks(sb, c->sub_image);
  }
  s |= KiMultiThreadEnd();
  KiShadingTerminateImage();
  ks_ss_execute_set(running);
  ks_sp_exec_task_term(task);
  c->propagation = Propagation{};
  KiControlSet(KI_CONTROL_MULTITHREAD_WORKER_OUTPUT, &output);
  return s;
}
