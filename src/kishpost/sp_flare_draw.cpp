// The lens-flare drawing pass: every pixel brighter than "min intensity" joins the
// seen lights in the light pixel buffer as a flare source, then worker threads add to
// every pixel of their task rectangles the ghosts, halo, glow and rays of every
// source, scaled by its colour. Offsets from a source are measured in degrees of the
// field of view, so flare sizes do not follow the resolution.

#include <cmath>
#include <cstring>

#include "kimemman.h"
#include "kimultit.h"
#include "kiscrbuf.h"
#include "kishader.h"
#include "kiview.h"
#include "sp_flare.h"
#include "sp_internal.h"
#include "sp_lights.h"

namespace sp {
namespace {

// Runs in two stages on one screen buffer. flare_process has collect gather the sources and fill a
// FlarePass on its own stack, then publishes that pass through the context so that the workers can
// read it. Each worker takes packets in flare_message_handler, where prepare_sources turns the
// pixel buffer into per-source scales and ghost offsets and flare_at evaluates one source at one
// pixel. The pass and the pixel buffer are shared and must outlive the farm, while rows, cursors,
// generators and source arrays belong to one worker.
constexpr double kPi = 3.141592653589793;

// What the workers read, made on the calling thread before the farm.
struct FlarePass {
  const _KtFlare *flare;
  PixelBuffer *pixels;
  KtNat32 width, height;       // of the screen buffer
  KtNat32 centre_x, centre_y;  // integer halves
  double angle;                // degrees per pixel
  double inverse_aspect;
  bool depth_plane;
  KtNat32 quality;
};

struct _KtFlareSample {
  // The distance depends on the shape last processed, and sum is distance plus its square, which
  // the ray fall-off divides by. Every process_shape call overwrites all of it except the seed.
  double x, y, distance, distance2, sum, angle;
  KtNat32 seed;
};

// Kind 1 measures a circle, kind 2 the projection on the direction of the blade whose sector holds
// the point, and kind 3 a rounded blade. Any other kind leaves the distance 0.
void process_shape(KtInt32 kind, const _KtFlareShape &shape, _KtFlareSample *s, double x, double y) {
  if (shape.rotated) {
    s->x = shape.cosine * x + shape.sine * y;
    s->y = shape.cosine * y - shape.sine * x;
  } else {
    s->x = x, s->y = y;
  }
  s->angle = (std::fabs(s->x) < 1e-6 && std::fabs(s->y) < 1e-6) ? 0.0 : std::atan2(s->y, s->x);
  double d = 0, d2 = 0;
  auto sector = [&]() -> KtNat32 {
    // Turns the angle so that sectors count from the positive y axis. With six sectors of pi/3,
    // angle 0 gives 3pi/2 and sector 4, while pi/2 gives 2pi and index 6, which is out of range
    // and falls back to 0.
    const double t = s->angle > kPi / 2 ? s->angle - kPi / 2 : s->angle + 3 * kPi / 2;
    const double k = std::floor(t / shape.sector);
    return k >= 0 && k < shape.blade_count ? static_cast<KtNat32>(k) : 0;
  };
  switch (kind) {
    case 1:
      d2 = s->x * s->x + s->y * s->y;
      d = std::sqrt(d2);
      break;
    case 2:
      if (std::fabs(s->x) >= 1e-6 || std::fabs(s->y) >= 1e-6) {
        const KtNat32 k = sector();
        d = shape.blades[2 * k] * s->x + shape.blades[2 * k + 1] * s->y;
        d2 = d * d;
      }
      break;
    case 3: {
      const KtNat32 k = sector();
      const double m = shape.blade_shape, bx = shape.blades[2 * k], by = shape.blades[2 * k + 1];
      // Measures from a point set back by m along the blade, then takes m off again, so the edge
      // is an arc. With m = 1 and blade (1, 0), point (1, 0) gives 2 - 1 = 1 and point (0, 1)
      // gives about 0.41.
      d = std::sqrt((s->x + m * bx) * (s->x + m * bx) + (s->y + m * by) * (s->y + m * by)) - m;
      if (d <= 0) d = 0;
      d2 = d * d;
      break;
    }
    default: break;
  }
  s->distance = d, s->distance2 = d2, s->sum = d + d2;
}

// Folds the angle into a half turn, in the sample itself, so opposite directions match and later
// readers see the folded value. The triangle wave peaks count times per half turn: with count 4,
// pi/8 gives the peak 1 and pi/16 gives 0.5. It is squared sharpness + 1 times, so sharpness 0
// turns 0.5 into 0.25.
double regular_streak(const _KtFlareRays &r, _KtFlareSample *s) {
  if (s->angle < 0) s->angle += kPi;
  double w = std::fmod(2 * s->angle / kPi * r.count, 2.0);
  if (w > 1) w = 2 - w;
  if (w <= 1e-4) return 0;
  for (KtNat32 i = 1;; ++i) {
    w *= w;
    if (i > r.sharpness) return w;
    if (w <= 1e-4) return 0;
  }
}

// The generator must be seeded first, because the result depends on the order of the draws. One
// number shifts the phase and two more scale the strength, but a streak that fades out early
// returns after the first.
double random_streak(const _KtFlareRays &r, const _KtFlareSample &s, KtRandomGenerator g) {
  const double u = KiRandomGeneratorDouble(g);
  const double b = std::fmod((s.angle / kPi + 1) * 51 + r.random_offset * u, 2.0);
  double w = b > 1 ? 2 - b : b;
  for (KtNat32 i = 0; i < r.sharpness; ++i) {
    if (w <= 1e-4) return 0;
    w *= w;
  }
  const double u2 = KiRandomGeneratorDouble(g), u3 = KiRandomGeneratorDouble(g);
  return w * r.random_amplitude * (u2 + u3) * 0.5;
}

// Adds to out rather than setting it, so that several samples of one pixel can be summed by the
// caller.
void process_rays(const _KtFlareRays &r, _KtFlareSample *s, double *out, KtRandomGenerator g) {
  const double sum = s->sum, f = r.fall_off;
  auto seed = [&] {
    // The seed comes only from direction and source, so a streak keeps its random values along its
    // length and whichever thread draws it. At angle 0 with seed_scale 100 and source seed 5 it is
    // 500. Negative values become 0 before the unsigned conversion, which would be undefined for
    // them.
    const double v = std::floor((s->angle / kPi + 1) * r.seed_scale * s->seed);
    KiRandomGeneratorInitialise(static_cast<KtInt32>(static_cast<KtNat32>(v > 0 ? v : 0)), g);
  };
  double v = 0;
  switch (r.type) {
    case 1: {
      seed();
      const double a = random_streak(r, *s, g) * r.factor;
      if (a < 0.001) return;
      v = a / (f * sum + 1);
      break;
    }
    case 2: {
      const double a = regular_streak(r, s) * r.factor;
      if (a < 0.001) return;
      // Regular rays fade more slowly than random ones: at distance 1 the sum is 2, so with
      // fall-off 1 the divisor is 2.2 instead of 3.
      v = a / (0.6 * f * sum + 1);
      break;
    }
    case 3: {
      seed();
      const double r1 = regular_streak(r, s), r2 = random_streak(r, *s, g);
      if (r1 + r2 < 1e-4) return;
      v = (random_streak(r, *s, g) / (f * sum + 1) + r1 / (0.6 * f * sum + 1)) * r.factor;
      break;
    }
    case 4: {
      seed();
      const double a = regular_streak(r, s) * r.factor;
      if (a < 0.001) return;
      const double u = KiRandomGeneratorDouble(g);
      v = a / (f * std::exp((2 - u) * r.spread) * sum + 1);
      break;
    }
    default: return;
  }
  out[0] += v * r.colour.r, out[1] += v * r.colour.g, out[2] += v * r.colour.b;
}

// One source as the task draws it.
struct Source {
  // Position is in pixels, but ghost offsets are in degrees. The offsets point into the worker's
  // shared array and are not freed through the source.
  double x, y, distance;
  double factor[3];
  double halo_scale, glow_scale;
  KtNat32 seed;
  KtFloat *ghost_offsets;  // two per ghost
};

bool bright(const KtColour &c, KtFloat limit) { return c.r >= limit || c.g >= limit || c.b >= limit; }

// The worker's own pieces: row, cursor, generator and the sources of a task.
struct Worker {
  // The source arrays are kept from packet to packet and grow on demand; capacity 0 means that
  // they must be allocated before use.
  KtFloat *row = nullptr;
  PixelCursor *cursor = nullptr;
  KtRandomGenerator random = nullptr;
  Source *sources = nullptr;
  KtFloat *offsets = nullptr;
  KtNat32 capacity = 0;
};

// Walks the pixel buffer twice, first to count and then to fill, so the buffer must not change
// while workers run. The brightness test matters for lights already in the buffer, since collect
// adds only pixels above the limit.
KtStatus prepare_sources(const FlarePass &p, Worker &w, KtNat32 *count) {
  const _KtFlare &f = *p.flare;
  const _KtFlareParams &fp = f.params;
  *count = 0;
  ks_sp_pixbuf_cursor_reset(w.cursor);
  KtInt32 x, y;
  PixelInfo *info;
  KtNat32 cluster;
  KtNat32 n = 0;
  while (ks_sp_pixbuf_next_pixel(w.cursor, &x, &y, &info, &cluster) == 0)
    if (bright(info->colour, fp.min_intensity)) ++n;
  if (n == 0) return 0;
  const KtNat32 ghosts = f.ghosts.shape != 0 ? f.ghosts.count : 0;
  // Old contents can be dropped because every packet rebuilds them. The ghost count is fixed
  // during a pass, so the source count alone decides whether the offsets fit.
  if (n > w.capacity) {
    KiDeallocate(w.sources);
    KiDeallocate(w.offsets);
    w.sources = static_cast<Source *>(KiAllocate(n * sizeof(Source)));
    // The extra element keeps the request above zero bytes when there are no ghosts.
    w.offsets = static_cast<KtFloat *>(KiAllocate((2 * n * ghosts + 1) * sizeof(KtFloat)));
    w.capacity = w.sources && w.offsets ? n : 0;
    if (!w.capacity) return kNoMemory;
  }
  const double pp = p.angle, ia = p.inverse_aspect;
  ks_sp_pixbuf_cursor_reset(w.cursor);
  KtNat32 k = 0;
  while (ks_sp_pixbuf_next_pixel(w.cursor, &x, &y, &info, &cluster) == 0) {
    if (!bright(info->colour, fp.min_intensity)) continue;
    Source &s = w.sources[k];
    s.x = info->x, s.y = info->y, s.distance = info->distance;
    // Sources of one cluster share a streak pattern. Adding 1 keeps cluster 0 from giving seed 0,
    // which would make every direction draw the same random values.
    s.seed = 5 * (cluster + 1);
    // The size factor follows the source's mean brightness. With halo_radius 2 and z 1.5 the halo
    // scale is 1/3, so an offset of 3 degrees lands at distance 1, where the ring lies.
    const double z = f.iris.size_slope * info->mean + f.iris.size_offset;
    s.halo_scale = 1 / (fp.halo_radius * z);
    s.glow_scale = 1 / (z * fp.glow_radius);
    const KtFloat c[3] = {info->colour.r, info->colour.g, info->colour.b};
    for (int i = 0; i < 3; ++i) s.factor[i] = c[i] / fp.max_intensity * fp.intensity;
    s.ghost_offsets = w.offsets + 2 * static_cast<size_t>(k) * ghosts;
    if (ghosts) {
      const double h = std::floor(ia * p.centre_y);
      // Ghosts lie on the line from the source through the picture centre, positive positions
      // towards it and negative ones away. For centre (320, 240), aspect 1 and a source at (20,
      // 240), m is 300 and the far reach about 440 + 300 = 740 pixels, so position 0.5 lands 370
      // pixels along, 70 past the centre.
      const double dx0 = p.centre_x - s.x, dy0 = h - ia * s.y;
      const double m = std::sqrt(dx0 * dx0 + dy0 * dy0);
      // A source at the centre has no direction to divide by. Its zero offsets make flare_at skip
      // its ghosts.
      if (std::fabs(m) < 1e-6) {
        std::memset(s.ghost_offsets, 0, 2 * ghosts * sizeof(KtFloat));
      } else {
        const double ux = dx0 / m, uy = dy0 / m;
        const auto hn = static_cast<KtNat32>(h);
        const KtNat32 squares = p.centre_x * p.centre_x + hn * hn;
        const double far = (std::sqrt(static_cast<double>(squares)) * 1.1f + m) * pp, near = pp * m;
        for (KtNat32 j = 0; j < ghosts; ++j) {
          const double pos = f.ghosts.ghosts[j].position;
          const double reach = pos * (pos > 0 ? far : near);
          s.ghost_offsets[2 * j] = static_cast<KtFloat>(reach * ux);
          s.ghost_offsets[2 * j + 1] = static_cast<KtFloat>(reach * uy);
        }
      }
    }
    ++k;
  }
  *count = k;
  return 0;
}

// The flare of one source at one pixel offset (dx, dy) in degrees.
void flare_at(const FlarePass &p, const Source &s, double dx, double dy, KtRandomGenerator g, double *a) {
  const _KtFlare &f = *p.flare;
  a[0] = a[1] = a[2] = 0;
  _KtFlareSample sample{};
  sample.seed = s.seed;
  if (f.ghosts.shape != 0) {
    for (KtNat32 j = 0; j < f.ghosts.count; ++j) {
      const double ox = s.ghost_offsets[2 * j], oy = s.ghost_offsets[2 * j + 1];
      if (std::fabs(ox) < 1e-4 && std::fabs(oy) < 1e-4) continue;
      const _KtFlareGhost &gh = f.ghosts.ghosts[j];
      const double pq = (dx - ox) / gh.radius, qq = (dy - oy) / gh.radius;
      double l;
      if (f.ghosts.shape == 1) {
        l = pq * pq + qq * qq;
      } else {
        process_shape(f.ghosts.shape, f.iris, &sample, pq, qq);
        l = sample.distance2;
      }
      // The limits apply to the squared distance in ghost radii. Brightness starts at 1.6 in the
      // middle and drops to 0.6 towards inner, rises gently up to middle, then falls with a fourth
      // power. With inner 0.5, a value of 0.25 gives 0.25 + 0.6 = 0.85.
      if (l > gh.outer) continue;
      double h;
      if (l < gh.inner) h = (1 - l / gh.inner) * (1 - l / gh.inner) + 0.6;
      else if (l < gh.middle) h = 0.5 * l + 0.6;
      else {
        const double e = 2 * gh.middle - l;
        h = e * e * e * e * gh.outer_gain;
      }
      a[0] += gh.colour.r * h, a[1] += gh.colour.g * h, a[2] += gh.colour.b * h;
    }
  }
  if (f.halo.shape != 0) {
    process_shape(f.halo.shape, f.iris, &sample, s.halo_scale * dx, s.halo_scale * dy);
    // The halo is a ring around scaled distance 1; width cuts off the tail of the bell curve.
    const double e = std::fabs(sample.distance - 1);
    if (e < f.halo.width) {
      const double k = std::exp(-e * e * f.halo.sharpness);
      a[0] += k * f.halo.colour.r, a[1] += k * f.halo.colour.g, a[2] += k * f.halo.colour.b;
    }
  }
  const double gx = s.glow_scale * dx, gy = s.glow_scale * dy;
  if (f.glow.shape != 0) {
    process_shape(f.glow.shape, f.iris, &sample, gx, gy);
    if (sample.distance < f.glow.extent) {
      const double t = sample.distance * f.glow.table_scale;
      const auto i = static_cast<KtNat32>(t);
      // Interpolation reads entry i + 1, so the last entry can only be an upper neighbour. A
      // position of 10.25 mixes three quarters of entry 10 with one quarter of entry 11.
      if (i < kGlowTableSize - 1) {
        const KtFloat *e = f.glow.table + 3 * i;
        const double w = t - i;
        for (int ch = 0; ch < 3; ++ch) a[ch] += e[ch] + (e[ch + 3] - e[ch]) * w;
      }
    }
  }
  if (f.rays.shape != 0) {
    double r[3] = {0, 0, 0};
    process_shape(f.rays.shape, f.ray_shape, &sample, gx, gy);
    process_rays(f.rays, &sample, r, g);
    // At full quality four more samples around the point are summed into r and the five averaged,
    // which smooths thin streaks. Pixels with hardly any ray light keep the single sample and skip
    // that cost.
    if (p.quality && (r[0] > 0.01 || r[1] > 0.01 || r[2] > 0.01)) {
      const double q = 0.25 * p.angle;
      const double offsets[4][2] = {{q, q}, {q, -q}, {-q, q}, {-q, -q}};
      for (const auto &o : offsets) {
        process_shape(f.rays.shape, f.ray_shape, &sample, gx + o[0], gy + o[1]);
        process_rays(f.rays, &sample, r, g);
      }
      for (double &v : r) v *= 0.2;
    }
    const double c = f.rays.contrast;
    // Contrast moves from the sum of rays and other parts towards their product. With 0.5, 0.4 and
    // contrast 0.5 the result is 0.45 + 0.1 = 0.55 instead of 0.9.
    for (int ch = 0; ch < 3; ++ch) a[ch] = c > 0 ? (a[ch] + r[ch]) * (1 - c) + c * r[ch] * a[ch] : a[ch] + r[ch];
  }
}

KtStatus flare_message_handler(KtInt32 code, void *data, void *user) {
  if (code != KI_MT_MSG_PACKET || !data || !user) return 0;
  auto &w = *static_cast<Worker *>(user);
  SpContext *c = context();
  const auto *p = c ? static_cast<const FlarePass *>(c->flare_pass) : nullptr;
  if (!p) return 0;
  const auto *packet = static_cast<const KtMultiThreadSubImage *>(data);
  _KtScreenBuffer *sb = KiScreenBufferGet();
  KtNat32 saved[4] = {0, 0, 0, 0};
  KiScreenBufferGetSubImage(sb, saved);
  // Rows are read at their own numbers: the whole picture is this thread's sub-image.
  const KtNat32 whole[4] = {0, 0, 0, 0};
  KiScreenBufferSetSubImage(sb, whole);
  KtNat32 count = 0;
  KtStatus s = prepare_sources(*p, w, &count);
  // Every way out after the sub-image was widened has to put the thread's own one back.
  if (s || count == 0) {
    KiScreenBufferSetSubImage(sb, saved);
    return s;
  }
  const _KtFlareParams &fp = p->flare->params;
  const bool depth = p->depth_plane && fp.check_depth;
  const KtNat32 stride = depth ? 4 : 3;
  const KtInt32 x0 = packet->first_x, x1 = packet->last_x, y0 = packet->first_y, y1 = packet->last_y;
  // The source count cancels out below, so each row advances progress by 100 divided by the
  // packet's rows, for example 2 for 50 rows.
  const double step = 100.0 / ((y1 - y0 + 1.0) * count);
  double done = 0;
  for (KtInt32 y = y0; y <= y1; ++y) {
    if (ks_sp_check_interrupt()) break;
    ks_sp_progress(done);
    done += step * count;
    const auto row = static_cast<KtNat32>(y);
    if (depth) KiScreenBufferGetScanRGBZFloat(sb, row, w.row);
    else KiScreenBufferGetScanRGBFloat(sb, row, w.row);
    for (KtNat32 k = 0; k < count; ++k) {
      const Source &src = w.sources[k];
      const double dy = p->inverse_aspect * p->angle * (y - src.y);
      for (KtInt32 x = x0; x <= x1; ++x) {
        KtFloat *px = w.row + stride * static_cast<KtNat32>(x);
        // A source farther away than the surface at this pixel is hidden there and adds nothing.
        if (depth && src.distance > px[3]) continue;
        double a[3];
        flare_at(*p, src, p->angle * (x - src.x), dy, w.random, a);
        for (int ch = 0; ch < 3; ++ch) {
          px[ch] = static_cast<KtFloat>(px[ch] + src.factor[ch] * a[ch]);
          // Clamping also lowers a pixel that was already above 1 before any flare reached it.
          if (fp.clamp_colour && px[ch] > 1) px[ch] = 1;
        }
      }
    }
    if (depth) KiScreenBufferSetScanRGBZFloat(sb, row, w.row);
    else KiScreenBufferSetScanRGBFloat(sb, row, w.row);
  }
  KiScreenBufferSetSubImage(sb, saved);
  return 0;
}

// Begin and end are called on every path, and a failed allocation is reported through the end call
// instead of entering the packet loop. The row has room for four floats per pixel, so it serves
// both with and without depth.
void flare_process_worker(void) {
  KtStatus s = KiMultiThreadWorkerBegin(nullptr, nullptr);
  SpContext *c = context();
  const auto *p = c ? static_cast<const FlarePass *>(c->flare_pass) : nullptr;
  Worker w;
  if (p) {
    w.row = static_cast<KtFloat *>(KiAllocate(4 * p->width * sizeof(KtFloat)));
    w.cursor = ks_sp_pixbuf_cursor_create(p->pixels);
    w.random = KiRandomGeneratorCreate();
  }
  if (!p || !w.row || !w.cursor || !w.random) s |= kNoMemory;
  if (!KI_FAILED(s)) s |= KiMultiThreadWorker(flare_message_handler, &w);
  KiDeallocate(w.row);
  KiDeallocate(w.sources);
  KiDeallocate(w.offsets);
  ks_sp_pixbuf_cursor_destroy(w.cursor);
  if (w.random) KiRandomGeneratorDestroy(w.random);
  KiMultiThreadWorkerEnd(nullptr, nullptr, s);
}

// The workers write their rows into the screen buffer themselves, so the farmer has nothing to do
// per message.
KtStatus farmer_message_handler(KtInt32, void *, void *) { return 0; }

// Adds every pixel brighter than "min intensity" to the pixel buffer.
KtStatus collect(_KtScreenBuffer *sb, _KtFlare *flare, SpContext *c, FlarePass *p) {
  KtNat32 saved[4] = {0, 0, 0, 0};
  KiScreenBufferGetSubImage(sb, saved);
  _data w = ki::data_none(), h = ki::data_none();
  KiScreenBufferGetControl(sb, KI_CONTROL_SCREEN_BUFFER_WIDTH, &w);
  KiScreenBufferGetControl(sb, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &h);
  p->width = w.value.nat32, p->height = h.value.nat32;
  p->centre_x = p->width / 2, p->centre_y = p->height / 2;
  KtScreenBufferVal contents = 0;
  p->depth_plane = KiScreenBufferCheckContents(sb, &contents) == 0 && (contents & KI_SCREEN_BUFFER_DEPTH);
  const KtNat32 stride = p->depth_plane ? 4 : 3;
  auto *row = static_cast<KtFloat *>(KiAllocate(4 * p->width * sizeof(KtFloat)));
  if (!row) return kNoMemory;
  // An existing buffer of seen lights is extended and left to its owner; one made here is marked
  // so that flare_process destroys it after the farm.
  if (c->light_pixels) {
    flare->owns_pixel_buffer = 0;
  } else {
    c->light_pixels = ks_sp_pixbuf_create();
    if (!c->light_pixels) {
      KiDeallocate(row);
      return kNoMemory;
    }
    flare->owns_pixel_buffer = 1;
  }
  p->pixels = static_cast<PixelBuffer *>(c->light_pixels);
  const KtNat32 whole[4] = {0, 0, 0, 0};
  KiScreenBufferSetSubImage(sb, whole);
  const KtFloat limit = flare->params.min_intensity;
  KtStatus s = 0;
  for (KtNat32 y = 0; s == 0 && y < p->height; ++y) {
    if (p->depth_plane) KiScreenBufferGetScanRGBZFloat(sb, y, row);
    else KiScreenBufferGetScanRGBFloat(sb, y, row);
    for (KtNat32 x = 0; x < p->width; ++x) {
      const KtFloat *px = row + stride * x;
      // Written as a negation so that a pixel whose channels are not numbers is skipped too.
      if (!(px[0] > limit || px[1] > limit || px[2] > limit)) continue;
      PixelInfo *info = ks_sp_pixbuf_create_info(p->pixels);
      if (!info) {
        s = kNoMemory;
        break;
      }
      info->colour = KtColour{px[0], px[1], px[2]};
      info->mean = (static_cast<double>(px[0]) + px[1] + px[2]) * 0.3333333333;
      info->distance = p->depth_plane ? px[3] : 0.0;
      info->x = static_cast<KtFloat>(x), info->y = static_cast<KtFloat>(y);
      if (ks_sp_pixbuf_store(p->pixels, static_cast<KtInt32>(x), static_cast<KtInt32>(y), info)) {
        s = kNoMemory;
        break;
      }
    }
  }
  KiScreenBufferSetSubImage(sb, saved);
  KtNat32 vw = 0, vh = 0;
  KtDouble aspect = 1;
  KiViewGetResolution(KiViewGet(), &vw, &vh, &aspect);
  // Rejects zero, negative and not-a-number aspects before the divisions below.
  if (!(aspect > 0)) aspect = 1;
  if (vw == 0 || vh == 0) vw = p->width, vh = p->height;
  const double fov = flare->params.fov;
  // The field of view spans the shorter side. For 640 by 480 at aspect 1 and fov 48, one pixel is
  // 48 / 480 = 0.1 degrees.
  p->angle = vh < vw ? fov * aspect / vh : fov / (vw * aspect);
  p->inverse_aspect = 1 / aspect;
  KiDeallocate(row);
  return s;
}

}  // namespace

KtStatus flare_process(_KtScreenBuffer *sb, _KtFlare *flare) {
  SpContext *c = context();
  if (!c || !flare) return kBad;
  KtNat32 sub[4] = {0, 0, 0, 0};
  const KtStatus read = sb ? KiScreenBufferGetSubImage(sb, sub) : kBad;
  auto *block = static_cast<FlareBlock *>(c->flare_block);
  _data saved = ki::data_none();
  const bool had = KiControlGet(KI_CONTROL_MULTITHREAD_WORKER_OUTPUT, &saved) == 0;
  if (block) block->saved_multithread = had ? saved.value.boolean : 0;
  const _data off = ki::data_bool(0);
  // Worker output is switched off for the pass only; the saved value is put back at the end if it
  // could be read.
  KiControlSet(KI_CONTROL_MULTITHREAD_WORKER_OUTPUT, const_cast<_data *>(&off));
  KtMultiThreadTask task = ks_sp_exec_task_init(sub);
  KtStatus s = task ? 0 : kNoMemory;
  KtNat32 kinds = 0;
  KiLightShadingBegin(7, &kinds);
  if (task) s |= KiMultiThreadBegin(task);
  if (!sb && s == 0) {
    s |= KiMultiThreadFarmerBegin(flare_process_worker);
    s |= KiMultiThreadFarmerEnd();
    s |= kBad;
  } else if (read == 0 && s == 0) {
    FlarePass pass{};
    pass.flare = flare;
    pass.quality = block ? block->quality : 0;
    const KtStatus collected = collect(sb, flare, c, &pass);
    // Must be set before the farm begins, because a worker looks it up as soon as it starts. It
    // points at a local, so it is cleared once the farm has ended.
    c->flare_pass = &pass;
    KtStatus farm = KiMultiThreadFarmerBegin(flare_process_worker);
    if (farm == 0 && collected == 0) farm |= KiMultiThreadFarmer(farmer_message_handler, c);
    farm |= KiMultiThreadFarmerEnd();
    s |= collected | farm;
    c->flare_pass = nullptr;
    // Comes after the farm's end, since the workers' cursors walk this buffer until then.
    if (flare->owns_pixel_buffer) {
      ks_sp_pixbuf_destroy(static_cast<PixelBuffer *>(c->light_pixels));
      c->light_pixels = nullptr;
      flare->owns_pixel_buffer = 0;
    }
    KiScreenBufferSetSubImage(sb, sub);
  } else {
    s |= read;
  }
  // Taken down in reverse order: the multithreading first, then light shading, and the task it ran
  // on last.
  if (task) KiMultiThreadEnd();
  KiLightShadingEnd();
  if (task) ks_sp_exec_task_term(task);
  if (had) KiControlSet(KI_CONTROL_MULTITHREAD_WORKER_OUTPUT, &saved);
  return s;
}

namespace {

// The flares at a quality over the screen buffer of the calling thread's "Bi"; the
// pass's own status is not the entry's.
KtStatus draw_at(_KtFlare *flare, KtNat32 quality) {
  SpContext *c = context();
  if (!c) return 0;
  if (auto *block = static_cast<FlareBlock *>(c->flare_block)) block->quality = quality;
  auto *bi = static_cast<void **>(KiShaderFindGlobalAddress("Bi"));
  flare_process(bi ? static_cast<_KtScreenBuffer *>(*bi) : nullptr, flare);
  return 0;
}

}  // namespace

// Quality 0 takes one ray sample per source and pixel.
KtStatus ks_sp_flare_preview(_KtFlare *flare) { return draw_at(flare, 0); }
KtStatus ks_sp_flare_full(_KtFlare *flare) { return draw_at(flare, 1); }

}  // namespace sp
