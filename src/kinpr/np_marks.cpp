// Post-processes that turn the picture into marks: "painting" dabs discs of the
// picture's colour onto a plain ground, nearer dabs covering farther ones; "random
// grid" fills the cells of a jittered grid with the colour at their grid points and
// draws soft borders between them; "random stipple" lays paper and sets single dots,
// more of them where the picture is dark.

#include <algorithm>
#include <cmath>

#include "ki_noise.h"
#include "ki_numeric.h"
#include "ki_shading_util.h"
#include "np_internal.h"
#include "np_post.h"

namespace kinpr {
namespace {

using namespace ki::shframe;

// A position drawn from the system generator: [0, n), the generator's 1.0 included.
KtNat32 draw_below(KtNat32 n) {
  // With n = 100 a draw of 0.5 gives 50, while a draw of 1.0 gives 100, which min brings back to
  // 99. n must be at least 1, because n - 1 wraps round for 0.
  return std::min(n - 1, static_cast<KtNat32>(static_cast<KtFloat>(n) * KiRandomFloat()));
}

/* ---- painting ------------------------------------------------------------------------------------ */

enum : KtNat32 { kMarkSize = 0, kMarkVariation, kMarkCount, kMarkSeed, kMarkTransparency, kPaintBackground, kUseZ, kPaintArgs };

// Borrows the two working planes, three floats of colour and one of depth a pixel. Coordinates
// count from the frame's corner, not the buffer's.
struct Canvas {
  KtNat32 W, H;
  KtFloat *colour, *depth;
  bool use_z;
  void plot(long long x, long long y, const KtFloat *c, KtFloat z) const {
    // Discs near the border reach outside the frame, so the coordinates are signed and clipped
    // here, before the index is formed.
    if (x < 0 || y < 0 || x >= W || y >= H) return;
    const std::size_t o = static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x);
    if (use_z) {
      // An equal depth passes, so among marks at one depth the later one covers the earlier.
      // Without this test the drawing order alone decides.
      if (z > depth[o]) return;
      depth[o] = z;
    }
    std::copy(c, c + 3, colour + 3 * o);
  }
  // Both ends are included; x0 == x1 plots one pixel.
  void row(long long y, long long x0, long long x1, const KtFloat *c, KtFloat z) const {
    for (long long x = x0; x <= x1; ++x) plot(x, y, c, z);
  }
  // Mirrors one step (u, v) of the outline into filled rows above and below the centre. At u == v
  // the second pair would be the same rows again. Rows that do repeat between steps are harmless,
  // as they carry the same colour and depth.
  void spans(long long x, long long y, long long u, long long v, const KtFloat *c, KtFloat z) const {
    row(y - v, x - u, x + u, c, z), row(y + v, x - u, x + u, c, z);
    if (u != v) row(y - u, x - v, x + v, c, z), row(y + u, x - v, x + v, c, z);
  }
  // Midpoint circle walk over one octant, filled by spans(). For r = 2 it visits (0, 2), (1, 2)
  // and (2, 1), which gives rows 3, 5, 5, 5 and 3 pixels wide. r = 0 gives the single centre
  // pixel.
  void disc(long long x, long long y, long long r, const KtFloat *c, KtFloat z) const {
    double d = 1.25 - static_cast<double>(r);
    long long u = 0, v = r;
    spans(x, y, u, v, c, z);
    while (v > u) {
      // A negative d means the next midpoint lies inside the circle, so v stays; otherwise v moves
      // in by one. u grows on every turn, so the loop ends.
      if (d < 0)
        d += 2.0 * u + 3;
      else
        d += 2.0 * (u - v) + 5, v -= 1;
      u += 1;
      spans(x, y, u, v, c, z);
    }
  }
};

// Paints into working planes and copies them to the output at the end, because transparent marks
// have to read what earlier marks left.
KtStatus painting(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  if (!g || !post::has_args(data, kPaintArgs)) return 0;
  auto *bi = static_cast<_KtScreenBuffer *>(g->Bi), *bo = static_cast<_KtScreenBuffer *>(g->Bo);
  post::Frame f, in;
  if (!bi || !post::frame_of(bo, f)) return 0;
  // The input's frame serves only to tell whether there is a depth plane; size and origin come
  // from the output.
  post::frame_of(bi, in);
  auto A = [&](KtNat32 i) -> const _data & { return post::arg(data, i); };
  const std::size_t n = static_cast<std::size_t>(f.W) * f.H;
  post::Owned<KtFloat> colour(post::allocate<KtFloat>(3 * n)), depth(post::allocate<KtFloat>(n));
  if (!colour || !depth) {
    post::status_or(post::kNoMemory);
    return 0;
  }
  const KtColour ground = A(kPaintBackground).value.colour;
  // The starting depth is far beyond ordinary scene depths, so the first mark on a pixel covers
  // the ground.
  for (std::size_t i = 0; i < n; ++i)
    colour[3 * i] = ground.r, colour[3 * i + 1] = ground.g, colour[3 * i + 2] = ground.b, depth[i] = 1e20f;
  const double s = A(kMarkSize).value.flt;
  // Radii run from s * (1 - variation) up to s. Size 4 with variation 0.25 gives 3 to 4, cut to a
  // whole number when the mark is drawn.
  const auto smin = static_cast<float>(s * (1.0 - A(kMarkVariation).value.flt));
  const double spread = s - smin, t = A(kMarkTransparency).value.flt;
  // Without a depth plane every mark lies at depth 0.
  const bool use_z = A(kUseZ).value.boolean != 0, z_plane = use_z && in.depth();
  // Each mark takes its draws in the order x, y, radius. Adding or reordering a draw changes the
  // picture that a given seed produces.
  KiRandomInitialise(A(kMarkSeed).value.int32);
  const Canvas canvas{f.W, f.H, colour.p, depth.p, use_z};
  for (KtInt32 i = 0, count = A(kMarkCount).value.int32; i < count; ++i) {
    // Leaves the loop rather than the function, so the marks painted so far still reach the
    // output.
    if (post::interrupted()) break;
    const KtNat32 x = draw_below(f.W), y = draw_below(f.H);
    KtColour c = post::colour_at(bi, f.x0 + x, f.y0 + y);
    // The blend is made once, with the canvas colour under the mark's centre, and the whole disc
    // gets the result. At t = 0.25 a quarter comes from the canvas and three quarters from the
    // picture.
    if (t > 0) {
      const KtFloat *under = colour.p + 3 * (static_cast<std::size_t>(y) * f.W + x);
      c = KtColour{static_cast<KtFloat>(t * under[0] + (1 - t) * c.r), static_cast<KtFloat>(t * under[1] + (1 - t) * c.g),
                   static_cast<KtFloat>(t * under[2] + (1 - t) * c.b)};
    }
    const KtFloat z = z_plane ? post::float_at(bi, KI_SCREEN_BUFFER_DEPTH, f.x0 + x, f.y0 + y) : 0.0f;
    const auto radius = static_cast<long long>(KiRandomFloat() * spread + smin);
    const KtFloat rgb[3] = {c.r, c.g, c.b};
    canvas.disc(x, y, radius, rgb, z);
  }
  for (KtNat32 y = 0; y < f.H; ++y)
    for (KtNat32 x = 0; x < f.W; ++x) {
      const KtFloat *c = colour.p + 3 * (static_cast<std::size_t>(y) * f.W + x);
      post::set_colour(bo, f.x0 + x, f.y0 + y, KtColour{c[0], c[1], c[2]});
    }
  return 0;
}

/* ---- random grid --------------------------------------------------------------------------------- */

enum : KtNat32 {
  kSize = 0,
  kAmplitude,
  kScale,
  kEdgeWidth,
  kSmoothWidth,
  kEdgeColour,
  kEdgeTransparency,
  kUseAlpha,
  kGridPaper,
  kGridBackground,
  kOutputAlpha,
  kGridArgs
};

// The nine jittered grid points around the current cell, with the picture's colour and alpha for
// each. The centre cell is [1][1]. Kept between pixels so that noise and picture are read again
// only when the cell changes.
struct Block {
  float px[3][3], py[3][3];  // by column offset, then row offset
  KtColour colour[3][3];
  KtFloat alpha[3][3];
};

// For each pixel finds the nearest and second nearest of the nine jittered points. The nearest
// gives the colour, and the gap between the two gives the soft border.
KtStatus random_grid(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  if (!g || !post::has_args(data, kGridArgs)) return 0;
  auto *bi = static_cast<_KtScreenBuffer *>(g->Bi), *bo = static_cast<_KtScreenBuffer *>(g->Bo);
  post::Frame f, in;
  if (!bi || !post::frame_of(bo, f)) return 0;
  post::frame_of(bi, in);
  auto A = [&](KtNat32 i) -> const _data & { return post::arg(data, i); };
  const float size = A(kSize).value.flt;
  // Written as a negation so that NaN is turned away as well; size is a divisor below.
  if (!(size > 0)) return 0;  // no grid to speak of
  const bool use_alpha = A(kUseAlpha).value.boolean && in.alpha();
  const bool out_alpha = A(kOutputAlpha).value.boolean && f.alpha();
  _data v = ki::data_none();
  KtNat32 W = 0, H = 0;
  // The grid is centred on the whole buffer, not on the frame, so rendering a part of the picture
  // does not shift the cells. A failed query leaves 0, which puts the centre at pixel 0.
  if (KiScreenBufferGetControl(bo, KI_CONTROL_SCREEN_BUFFER_WIDTH, &v) == 0) W = v.value.nat32;
  if (KiScreenBufferGetControl(bo, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &v) == 0) H = v.value.nat32;
  const float amplitude = A(kAmplitude).value.flt, scale = A(kScale).value.flt;
  // The fade limits in grid units: width 4, smooth width 1 and size 10 give 0.3 and 0.5. The value
  // compared with them grows by 2 for each unit away from the border line, so the limits measure
  // the border's full width across both cells.
  const float e0 = (A(kEdgeWidth).value.flt - A(kSmoothWidth).value.flt) / size;
  const float e1 = (A(kEdgeWidth).value.flt + A(kSmoothWidth).value.flt) / size;
  const KtColour edge = A(kEdgeColour).value.colour, ground = A(kGridBackground).value.colour;
  const float tau = A(kEdgeTransparency).value.flt;
  void *paper = A(kGridPaper).value.ptr;
  const float half_w = static_cast<float>(W) * 0.5f, half_h = static_cast<float>(H) * 0.5f;
  Block b{};
  // Loads the block around cell (cx, cy). The points depend only on their grid position, so
  // neighbouring blocks agree on the points they share and no seam appears between cells.
  auto fill = [&](long long cx, long long cy) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        const auto fx = static_cast<float>(cx + j - 1), fy = static_cast<float>(cy + i - 1);
        // The noise picks a direction only; each point moves by exactly the amplitude, in grid
        // units.
        const auto phi = static_cast<float>(KiNoise2(fx * scale, fy * scale) * 2 * M_PI);
        b.px[j][i] = fx + std::cos(phi) * amplitude, b.py[j][i] = fy + std::sin(phi) * amplitude;
        // The colour is taken at the unmoved grid point. With size 10 and W = 640, column 3 reads
        // pixel 350. Points outside the frame are clamped to its edge, so outer cells still have a
        // colour.
        const auto sx = static_cast<long long>(fx * size + half_w), sy = static_cast<long long>(fy * size + half_h);
        const auto x = static_cast<KtNat32>(std::clamp<long long>(sx, f.x0, f.x1));
        const auto y = static_cast<KtNat32>(std::clamp<long long>(sy, f.y0, f.y1));
        b.colour[j][i] = post::colour_at(bi, x, y);
        b.alpha[j][i] = use_alpha ? post::float_at(bi, KI_SCREEN_BUFFER_ALPHA, x, y) : 1.0f;
      }
  };
  for (KtNat32 y = f.y0; y <= f.y1; ++y) {
    if (post::interrupted()) return 0;
    // A frame of one row would divide by zero here.
    post::progress(f.y1 > f.y0 ? static_cast<double>(y - f.y0) * 100 / (f.y1 - f.y0) : 0.0);
    const float gy = static_cast<float>(y) / size - half_h / size;
    // floor(g + 0.5) finds the nearest grid point on both sides of the centre: -1.3 gives -1 and
    // -1.7 gives -2. A plain cast would round towards zero and make the cells around 0 uneven.
    const auto cy = static_cast<long long>(std::floor(gy + 0.5f));
    long long cx = static_cast<long long>(std::floor(static_cast<float>(f.x0) / size - half_w / size + 0.5f));
    // Needed at the start of each row, since the test in the pixel loop watches the column alone.
    fill(cx, cy);
    for (KtNat32 x = f.x0; x <= f.x1; ++x) {
      // Each pixel's own grid coordinate: a sum of steps of 1 / size would drift off
      // the borders.
      const float gx = static_cast<float>(x) / size - half_w / size;
      if (const auto now = static_cast<long long>(std::floor(gx + 0.5f)); now != cx) cx = now, fill(cx, cy);
      KtColour bg = ground;
      if (paper) {
        KtFloat c[3];
        KiNPRBackgroundSample(paper, static_cast<KtInt32>(x), static_cast<KtInt32>(y), c);
        bg = KtColour{c[0], c[1], c[2]};
      }
      // The border colour: the plain edge colour at tau = 0, the background at tau = 1.
      const KtColour k{(1 - tau) * edge.r + tau * bg.r, (1 - tau) * edge.g + tau * bg.g, (1 - tau) * edge.b + tau * bg.b};
      float d1 = INFINITY, d2 = INFINITY;
      int n1i = 1, n1j = 1, n2i = 1, n2j = 1;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
          const float dx = b.px[j][i] - gx, dy = b.py[j][i] - gy, d = dx * dx + dy * dy;
          // The old nearest must move to second place before it is overwritten. Squared distances
          // 5, 3, 4 leave d1 = 3 and d2 = 4.
          if (d < d1)
            d2 = d1, n2i = n1i, n2j = n1j, d1 = d, n1i = i, n1j = j;
          else if (d < d2)
            d2 = d, n2i = i, n2j = j;
        }
      const float Dx = b.px[n1j][n1i] - b.px[n2j][n2i], Dy = b.py[n1j][n1i] - b.py[n2j][n2i];
      const float D = std::sqrt(Dx * Dx + Dy * Dy);
      // The distance from the border, (d2 - d1) / D; written as D - (D² + d1 - d2) / D
      // it loses the border to rounding where d1 equals d2. Two points in one place:
      // the pixel lies on their border.
      const float e = D > 0 ? (d2 - d1) / D : 0.0f;
      const float s = KiSmoothStep(e0, e1, e);
      KtColour out = bg;
      float a = 0;
      // Three cases: the nearest cell is covered and shows its colour; only the second is covered,
      // so just its border spills over the background; or neither is, and the background stays
      // with alpha 0.
      if (b.alpha[n1j][n1i] >= 0.001f) {
        const KtColour c = b.colour[n1j][n1i];
        out = KtColour{(1 - s) * k.r + s * c.r, (1 - s) * k.g + s * c.g, (1 - s) * k.b + s * c.b};
        // Alpha is 1 inside the cell and 1 - tau on the border line. The other branch also reaches
        // 1 - tau there, so the two sides meet without a step.
        a = 1 - (1 - s) * tau;
      } else if (b.alpha[n2j][n2i] >= 0.001f) {
        out = KtColour{(1 - s) * k.r + s * bg.r, (1 - s) * k.g + s * bg.g, (1 - s) * k.b + s * bg.b};
        a = (1 - s) * (1 - tau);
      }
      post::set_colour(bo, x, y, out);
      if (out_alpha) post::set_float(bo, KI_SCREEN_BUFFER_ALPHA, x, y, a);
    }
  }
  return 0;
}

/* ---- random stipple ------------------------------------------------------------------------------ */

enum : KtNat32 { kDotCount = 0, kDotColour, kDotSeed, kThreshold, kCurve, kHighlight, kObjectColours, kStipplePaper, kStippleArgs };

// Lays the paper over the whole output first, then sets dots on top of it. The dots take their
// tone from the input, so earlier dots do not affect later ones.
KtStatus random_stipple(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  if (!g || !post::has_args(data, kStippleArgs)) return 0;
  auto *bi = static_cast<_KtScreenBuffer *>(g->Bi), *bo = static_cast<_KtScreenBuffer *>(g->Bo);
  post::Frame f, in;
  if (!bi || !post::frame_of(bo, f)) return 0;
  post::frame_of(bi, in);
  auto A = [&](KtNat32 i) -> const _data & { return post::arg(data, i); };
  // Four floats a pixel hold either scan layout, so widening and packing are done in place.
  post::Owned<KtFloat> row(post::allocate<KtFloat>(std::size_t{4} * f.W));
  if (!row) return 0;
  void *paper = A(kStipplePaper).value.ptr;
  const KtColour highlight = A(kHighlight).value.colour;
  for (KtNat32 r = 0; r < f.H; ++r) {
    // Without an alpha plane the input is opaque.
    if (in.alpha()) {
      KiScreenBufferGetScanRGBAFloat(bi, r, row.p);
    } else {
      KiScreenBufferGetScanRGBFloat(bi, r, row.p);
      // Widening runs from the last pixel and the last channel backwards. Pixel 1 moves from
      // floats 3-5 to 4-6; going forwards would overwrite values not yet read.
      for (KtNat32 c = f.W; c-- > 0;) {
        for (int k = 2; k >= 0; --k) row[4 * c + k] = row[3 * c + k];
        row[4 * c + 3] = 1.0f;
      }
    }
    for (KtNat32 c = 0; c < f.W; ++c) {
      KtFloat *p = row.p + 4 * c;
      if (paper) {
        KiNPRBackgroundSample(paper, static_cast<KtInt32>(c), static_cast<KtInt32>(r), p);
      } else {
        // The highlight is scaled by the input's alpha, so uncovered pixels become black with
        // alpha 0.
        p[0] = highlight.r * p[3], p[1] = highlight.g * p[3], p[2] = highlight.b * p[3];
      }
    }
    if (f.alpha()) {
      KiScreenBufferSetScanRGBAFloat(bo, r, row.p);
    } else {
      // Packing to three floats runs forwards, as each target lies at or before its source.
      for (KtNat32 c = 0; c < f.W; ++c)
        for (int k = 0; k < 3; ++k) row[3 * c + k] = row[4 * c + k];
      KiScreenBufferSetScanRGBFloat(bo, r, row.p);
    }
  }
  KiRandomInitialise(A(kDotSeed).value.int32);
  const KtInt32 count = A(kDotCount).value.int32;
  const double threshold = A(kThreshold).value.flt, curve = A(kCurve).value.flt;
  const bool object_colours = A(kObjectColours).value.boolean != 0;
  const KtColour dot = A(kDotColour).value.colour;
  // A count of 0 or less skips the loop, so the division by count is never reached with 0.
  for (KtInt32 n = count; n >= 1; --n) {
    if (n % 16 == 0) post::progress((1.0 - static_cast<double>(n) / count) * 100);
    // Polled on every fiftieth dot; the dot in hand is still finished before the loop ends.
    const bool stop = n % 50 == 0 && post::interrupted();
    const KtNat32 px = f.x0 + draw_below(f.W), py = f.y0 + draw_below(f.H);
    const KtFloat alpha = in.alpha() ? post::float_at(bi, KI_SCREEN_BUFFER_ALPHA, px, py) : 1.0f;
    if (alpha > 0.001f) {
      const KtColour c = post::colour_at(bi, px, py);
      // The tone is the brightest channel. The cap keeps full white below a threshold of 1, where
      // it can still get a few dots.
      const KtFloat I = std::min(std::max({c.r, c.g, c.b}), 0.99f);
      if (I < threshold) {
        // p is the chance that the pixel stays blank. With threshold 0.8 and curve 1, a tone of
        // 0.2 gives 0.25, so about three draws in four set a dot; tones from 0.8 up get none. The
        // extra draw happens only for such dark pixels, so the positions that follow depend on the
        // picture as well as the seed.
        const auto p = static_cast<float>(std::pow(I / threshold, curve));
        if (KiRandomFloat() >= p) post::set_colour(bo, px, py, object_colours ? c : dot);
      }
    }
    if (stop) break;
  }
  return 0;
}

KtStatus nothing(void *) { return 0; }
// Runs as the load hook and clears the paper pointer, so that a loaded shader falls back to its
// plain background colour until a paper is set.
KtStatus clear_grid_paper(void *data) {
  if (post::has_args(data, kGridArgs)) static_cast<KtShaderData *>(data)->args[kGridPaper].value.ptr = nullptr;
  return 0;
}
KtStatus clear_stipple_paper(void *data) {
  if (post::has_args(data, kStippleArgs)) static_cast<KtShaderData *>(data)->args[kStipplePaper].value.ptr = nullptr;
  return 0;
}

// The kernels fetch arguments by index, so the rows must keep the order of the enum: "mark count"
// is the third row and kMarkCount is 2.
const Param kPaintingParams[] = {
    post::own("mark size", KI_TYPE_FLOAT, num(4.0), 49),
    post::own("mark variation", KI_TYPE_FLOAT, num(0.0), 50),
    post::own("mark count", KI_TYPE_INT32, num(1000), 51),
    post::own("mark seed", KI_TYPE_INT32, num(0), 52),
    post::own("mark transparency", KI_TYPE_FLOAT, num(0.0), 53),
    post::own("background", KI_TYPE_COLOUR, rgb(1, 1, 1), 54),
    post::own("use z", KI_TYPE_BOOLEAN, num(1), 55),
};
// Again in enum order. "npr background" is the paper pointer and wins over the "background" colour
// where it is set.
const Param kGridParams[] = {
    post::own("size", KI_TYPE_FLOAT, num(10.0), 49),
    post::own("random amplitude", KI_TYPE_FLOAT, num(0.4), 50),
    post::own("random scale", KI_TYPE_FLOAT, num(0.1), 51),
    post::own("edge width", KI_TYPE_FLOAT, num(4.0), 52),
    post::own("smooth width", KI_TYPE_FLOAT, num(1.0), 53),
    post::own("edge colour", KI_TYPE_COLOUR, rgb(0, 0, 0), 54),
    post::own("edge transparency", KI_TYPE_FLOAT, num(0.0), 55),
    post::own("use alpha", KI_TYPE_BOOLEAN, num(0), 56),
    post::own("npr background", KI_TYPE_POINTER, none(), 57),
    post::own("background", KI_TYPE_COLOUR, rgb(1, 1, 1), 58),
    post::own("output alpha", KI_TYPE_BOOLEAN, num(0), 59),
};
// Here "background" is the paper pointer; "highlight" is the plain colour used when it is null.
const Param kStippleParams[] = {
    post::own("dot count", KI_TYPE_INT32, num(1000), 49),
    post::own("dot colour", KI_TYPE_COLOUR, rgb(0, 0, 0), 50),
    post::own("dot seed", KI_TYPE_INT32, num(0), 51),
    post::own("threshold", KI_TYPE_FLOAT, num(0.8), 52),
    post::own("curve", KI_TYPE_FLOAT, num(1.0), 53),
    post::own("highlight", KI_TYPE_COLOUR, rgb(1, 1, 1), 54),
    post::own("object colours", KI_TYPE_BOOLEAN, num(0), 55),
    post::own("background", KI_TYPE_POINTER, none(), 56),
};
constexpr const char *kGlobals[] = {"Bi", "Bo"};

}  // namespace

KtStatus register_painting() {
  return post::register_postprocess("painting", kPaintingParams, kGlobals,
                                    {.preview = painting, .full = painting, .uniforms = nothing}, 35);
}
// Unlike painting, this one has a pointer argument and therefore needs a load hook.
KtStatus register_random_stipple() {
  return post::register_postprocess("random stipple", kStippleParams, kGlobals,
                                    {.preview = random_stipple, .full = random_stipple, .uniforms = nothing,
                                     .load = clear_stipple_paper, .unload = nothing},
                                    35);
}
KtStatus register_random_grid() {
  return post::register_postprocess(
      "random grid", kGridParams, kGlobals,
      {.preview = random_grid, .full = random_grid, .uniforms = nothing, .load = clear_grid_paper, .unload = nothing},
      35);
}

}  // namespace kinpr
