// "pen": redraws the picture as pen-and-ink hatching. A few stroke templates (cubic
// Bezier curves drawn with a round pen at a finer resolution and averaged down) are
// made once per run; then a fixed number of placements is tried at random pixels, a
// dark seed pixel being likelier to get one, and each stroke stamps a template in
// ink or in the seed's colour. The output's alpha records the ink coverage.

#include <algorithm>
#include <cmath>
#include <span>

#include "ki_numeric.h"
#include "np_internal.h"
#include "np_post.h"

namespace kinpr {
namespace {

using namespace ki::shframe;

// These are indexes into the shader's argument array, so their order must be that of kPenParams
// below. Inserting an argument in only one of the two lists shifts the meaning of those after it.
// kPenArgs counts them, and pen checks it before reading any argument.
enum : KtNat32 {
  kStrokeCount = 0,
  kVariance,
  kAngleVariance,
  kLength,
  kLengthVariance,
  kWidth,
  kAngle,
  kQuality,
  kSubdivision,
  kContrast,
  kTransparency,
  kStrokeColour,
  kMaskModelZ,
  kCount,
  kThreshold,
  kCurve,
  kSeed,
  kBackground,
  kMaskIntensity,
  kObjectColours,
  kConstantColours,
  kConstantIntensity,
  kIgnoreAlpha,
  kIgnoreZ,
  kPenArgs
};

struct Point {
  float x, y;
};

// Weighs the four control points by the Bernstein polynomials, whose sum is 1 for any t, so the
// curve stays inside their hull. At t = 0.5 the weights are 1/8, 3/8, 3/8 and 1/8.
Point bezier(const Point *c, float t) {
  const float s = 1 - t;
  const float a = s * s * s, b = 3 * t * s * s, d = 3 * t * t * s, e = t * t * t;
  return {a * c[0].x + b * c[1].x + d * c[2].x + e * c[3].x, a * c[0].y + b * c[1].y + d * c[2].y + e * c[3].y};
}

// The fine-resolution mask a template is drawn into.
struct Mask {
  // One byte per fine pixel, 0 or 1, row by row. Overlapping discs write the same 1 again, so ink
  // is not counted twice when make_template sums the bytes. The buffer is borrowed from
  // make_template.
  KtInt32 w, h;
  unsigned char *bytes;
  // Both ends are inclusive and clipped, so a disc may reach past the edge of the mask. A span
  // wholly outside ends with x0 > x1 and writes nothing.
  void span(KtInt32 x0, KtInt32 x1, KtInt32 y) const {
    if (y < 0 || y >= h) return;
    if (x0 < 0) x0 = 0;
    if (x1 > w - 1) x1 = w - 1;
    for (KtInt32 x = x0; x <= x1; ++x) bytes[static_cast<std::size_t>(y) * w + x] = 1;
  }
  // A filled disc (midpoint circle, horizontal spans).
  void disc(KtInt32 cx, KtInt32 cy, KtInt32 r) const {
    // The middle row comes first; for radius 0 this single pixel is the whole disc.
    span(cx - r, cx + r, cy);
    if (r <= 0) return;
    // u grows from the axis while v shrinks from r, and the sign of d tells whether the circle has
    // moved inward. For r = 2 the loop gives rows 3, 5, 5, 5 and 3 pixels wide.
    KtInt32 u = 0, v = r, d = 1 - r;
    do {
      if (d < 0) {
        d += 2 * u + 3, u += 1;
      } else {
        // The rows at distance v are filled just before v shrinks, when u has reached its widest
        // for them.
        span(cx - u, cx + u, cy - v), span(cx - u, cx + u, cy + v);
        d += 2 * (u - v) + 5, u += 1, v -= 1;
      }
      span(cx - v, cx + v, cy - u), span(cx - v, cx + v, cy + u);
    } while (u < v);
  }
  // A straight segment drawn with the pen: a Bresenham walk with a disc at every pixel.
  void segment(KtInt32 xa, KtInt32 ya, KtInt32 xb, KtInt32 yb, KtInt32 r) const {
    // Ordering the ends by x leaves y as the only coordinate that can run backwards, which `step`
    // handles.
    if (xb < xa) std::swap(xa, xb), std::swap(ya, yb);
    const KtInt32 dx = xb - xa, dy = std::abs(yb - ya), step = yb >= ya ? 1 : -1;
    KtInt32 x = xa, y = ya;
    disc(x, y, r);
    if (dy < dx) {
      // The sign of d tells when the minor axis must step. From (0,0) to (4,1), d runs -2, 0, 2,
      // -4, -2, so y steps between x = 2 and x = 3 and the walk ends exactly on (4,1).
      KtInt32 d = 2 * dy - dx;
      while (x < xb) {
        if (d > 0)
          x += 1, y += step, d += 2 * (dy - dx);
        else
          x += 1, d += 2 * dy;
        disc(x, y, r);
      }
    } else {
      // Here y leads, since dy >= dx. The loop tests for inequality because y may count down. A
      // segment of no length also comes here and leaves just the first disc.
      KtInt32 d = 2 * dx - dy;
      while (y != yb) {
        if (d > 0)
          x += 1, y += step, d += 2 * (dx - dy);
        else
          y += step, d += 2 * dx;
        disc(x, y, r);
      }
    }
  }
};

// A stroke at output resolution: coverage holds width x height fractions from 0 to 1, row by row,
// and (cx, cy) is the cell laid on the seed pixel. The struct has no destructor, so its holder
// must release coverage with KiDeallocate.
struct Template {
  KtNat32 width = 0, height = 0;
  KtInt32 cx = 0, cy = 0;
  KtFloat *coverage = nullptr;  // null: nothing to stamp
};

// quality is the number of fine pixels per output pixel along each axis, and radius is in fine
// pixels. Angles are in degrees and length is in output pixels, while length_variance and variance
// are plain factors.
struct Shape {
  KtInt32 quality, radius, subdivision;
  double angle, angle_variance, length, length_variance, variance;
};

// One template; four draws of the system generator, whatever fails.
void make_template(const Shape &sh, Template &t) {
  // The draws come before anything that can fail, so a failed allocation does not shift the random
  // sequence for later templates and placements. They steer, in turn, the angle, the length and
  // the two bends of the curve.
  const float r1 = KiRandomFloat(), r2 = KiRandomFloat(), r3 = KiRandomFloat(), r4 = KiRandomFloat();
  // Folded into 0 ... 180 as repeated steps of 180 would fold it.
  double a = r1 * sh.angle_variance + sh.angle;
  // A non-finite angle would carry through the sine and cosine into the integer conversions below,
  // where it has no defined result.
  if (!std::isfinite(a)) {
    a = 0;
  } else if (a > 180) {
    // Only angles above 180 are reduced, so a multiple of 180 ends on 180 and not on 0: 360 gives
    // 180, while 405 gives 45.
    a = std::fmod(a, 180.0);
    if (a == 0) a = 180;
  } else if (a < 0) {
    // The remainder keeps the sign of a, so a negative one is lifted by 180: -30 becomes 150.
    a = std::fmod(a, 180.0);
    if (a < 0) a += 180;
  }
  // The draw is mapped from 0 ... 1 to -1 ... 1, so length 10 with variance 0.2 gives 8 to 12. The
  // negated test below also turns a NaN length into 1.
  auto len = static_cast<float>(((2.0 * r2 - 1) * sh.length_variance + 1) * sh.length);
  if (!(len >= 1)) len = 1;
  const auto theta = static_cast<float>(a * 0.017453292519943295);
  // m only places the curve about the point (m/2, m/2). Its position drops out when the bounding
  // box is subtracted further down.
  const float dx = std::cos(theta) * len, dy = std::sin(theta) * len, m = std::max(dx, dy);
  const auto t1 = static_cast<float>(r3 * sh.variance), t2 = static_cast<float>(r4 * sh.variance);
  // The ends lie at either side of the centre. The inner points start at the centre and move at
  // right angles to the stroke, in opposite directions when t1 and t2 have the same sign, which
  // bends it into an S. With both at 0 the stroke is straight.
  const Point P[4] = {{(m - dx) / 2, (m - dy) / 2},
                      {(m + t1 * dy) / 2, (m - t1 * dx) / 2},
                      {(m - t2 * dy) / 2, (m + t2 * dx) / 2},
                      {(m + dx) / 2, (m + dy) / 2}};
  const KtInt32 Q = sh.quality, R = sh.radius;
  KtInt32 X[4], Y[4];
  for (int i = 0; i < 4; ++i)
    X[i] = static_cast<KtInt32>(Q * P[i].x + 0.5f), Y[i] = static_cast<KtInt32>(Q * P[i].y + 0.5f);
  // The curve cannot leave the box around its control points, so this box, widened by the pen
  // radius, is enough for the mask. No point on the curve needs to be searched for.
  const KtInt32 minX = std::min({X[0], X[1], X[2], X[3]}), maxX = std::max({X[0], X[1], X[2], X[3]});
  const KtInt32 minY = std::min({Y[0], Y[1], Y[2], Y[3]}), maxY = std::max({Y[0], Y[1], Y[2], Y[3]});
  const KtInt32 ox = minX - R, oy = minY - R;
  const Mask mask{maxX - minX + 2 * R, maxY - minY + 2 * R, nullptr};
  Point C[4];
  // Moves the points into the mask, half a pixel low. The drawing loop adds 0.5 before truncating,
  // so a point at X = ox + R lands on column R.
  for (int i = 0; i < 4; ++i) C[i] = {X[i] - ox - 0.5f, Y[i] - oy - 0.5f};
  // The extra cell takes the remainder: a mask 30 wide at Q = 4 needs 8 cells, the last covering
  // two columns. For an exact multiple the extra cell stays at zero coverage.
  t.width = static_cast<KtNat32>(mask.w) / static_cast<KtNat32>(Q) + 1;
  t.height = static_cast<KtNat32>(mask.h) / static_cast<KtNat32>(Q) + 1;
  // The anchor is the curve's halfway point in output pixels, so a stroke is centred on its seed
  // rather than starting there.
  const Point M = bezier(C, 0.5f);
  t.cx = static_cast<KtInt32>((M.x + 0.5f) / Q), t.cy = static_cast<KtInt32>((M.y + 0.5f) / Q);
  post::Owned<unsigned char> bytes(post::allocate<unsigned char>(static_cast<std::size_t>(mask.w) * mask.h));
  t.coverage = post::allocate<KtFloat>(static_cast<std::size_t>(t.width) * t.height);
  if (!bytes || !t.coverage) {
    // Either allocation may have failed, so coverage is released and set to null. pen_and_ink
    // takes null as a template with nothing to stamp.
    KiDeallocate(t.coverage);
    t.coverage = nullptr;
    return;
  }
  Mask mk = mask;
  mk.bytes = bytes.p;
  std::memset(mk.bytes, 0, static_cast<std::size_t>(mk.w) * mk.h);
  Point p = bezier(C, 0);
  // The curve is drawn as `subdivision` straight chords, each starting where the last one ended.
  // With 0 the mask stays blank and the template stamps nothing.
  for (KtInt32 j = 1; j <= sh.subdivision; ++j) {
    const Point q = bezier(C, static_cast<float>(j) / static_cast<float>(sh.subdivision));
    mk.segment(static_cast<KtInt32>(p.x + 0.5f), static_cast<KtInt32>(p.y + 0.5f), static_cast<KtInt32>(q.x + 0.5f),
               static_cast<KtInt32>(q.y + 0.5f), R);
    p = q;
  }
  // Edge cells are also divided by the full Q x Q, because the part beyond the mask counts as
  // blank. At Q = 4, eight set bytes give a coverage of 0.5.
  const float cells = static_cast<float>(Q) * static_cast<float>(Q);
  for (KtNat32 r = 0; r < t.height; ++r)
    for (KtNat32 c = 0; c < t.width; ++c) {
      KtInt32 sum = 0;
      for (KtInt32 my = Q * static_cast<KtInt32>(r); my < Q * static_cast<KtInt32>(r + 1) && my < mk.h; ++my)
        for (KtInt32 mx = Q * static_cast<KtInt32>(c); mx < Q * static_cast<KtInt32>(c + 1) && mx < mk.w; ++mx)
          sum += mk.bytes[static_cast<std::size_t>(my) * mk.w + mx];
      t.coverage[static_cast<std::size_t>(r) * t.width + c] = static_cast<float>(sum) / cells;
    }
}

// Borrowed views of pen's arrays, W x H pixels each, with three floats per pixel in colour and
// four in out. A null alpha, model_z or intensity switches off the test that would use it.
struct Buffers {
  KtNat32 W, H;
  KtFloat *alpha = nullptr, *model_z = nullptr, *stroke_z = nullptr, *intensity = nullptr;
  KtFloat *colour = nullptr, *out = nullptr;
  // With stroke_z, strokes are tested only against other strokes. Without it they are tested
  // against model_z and also write to it, so later seeds read the changed depths.
  KtFloat *depth() const { return stroke_z ? stroke_z : model_z; }
};

struct Placement {
  double threshold, curve, contrast, transparency, constant_intensity;
  bool object_colours, constant_colours;
  KtColour ink;
};

// Places `count` strokes; false when interrupted.
bool pen_and_ink(const Buffers &b, const Placement &pl, std::span<const Template> templates, KtInt32 count) {
  const std::size_t N = templates.size();
  for (KtInt32 i = 0; i < count; ++i) {
    const KtInt32 rem = count - i;
    // The remaining count is tested, so the interrupt is polled once in 50 placements, whether or
    // not they yield a stroke.
    if (rem % 50 == 0 && post::interrupted()) return false;
    if (rem % 16 == 0) post::progress((1.0 - static_cast<double>(rem) / count) * 100);
    // The generator can answer 1.0: such a draw lands on the last row or column.
    const KtNat32 x = std::min(b.W - 1, static_cast<KtNat32>(static_cast<KtFloat>(b.W) * KiRandomFloat()));
    const KtNat32 y = std::min(b.H - 1, static_cast<KtNat32>(static_cast<KtFloat>(b.H) * KiRandomFloat()));
    const std::size_t at = static_cast<std::size_t>(y) * b.W + x;
    const KtFloat alpha = b.alpha ? b.alpha[at] : 1.0f, z = b.model_z ? b.model_z[at] : 1.0f;
    const KtFloat *c = b.colour + 3 * at;
    // This test comes before the acceptance draw, so a placement uses two, three or four random
    // numbers, depending on how far it gets. Moving a draw or a test changes every later stroke
    // for the same seed.
    if (alpha <= 0.001f) continue;
    // The largest component serves as brightness, so a saturated colour counts as bright.
    const KtFloat I = std::max({c[0], c[1], c[2]});
    if (I >= pl.threshold) continue;
    // p is the chance of rejecting the seed. With threshold 1 and curve 1, a brightness of 0.25 is
    // dropped one time in four; curve 2 lowers that to 0.0625 and so gives more strokes.
    const auto p = static_cast<float>(std::pow(I / pl.threshold, pl.curve));
    if (KiRandomFloat() < p) continue;
    double ink[3] = {pl.ink.r, pl.ink.g, pl.ink.b};
    if (pl.object_colours) {
      // Constant colours scale the seed so that its largest component becomes constant_intensity:
      // (0.2, 0.1, 0) at 0.5 gives (0.5, 0.25, 0). Seeds with p of 0.001 or less keep their
      // colour, which, for a positive curve, keeps black out of the division.
      const double k = pl.constant_colours && p > 0.001f ? pl.constant_intensity / I : 1.0;
      for (int j = 0; j < 3; ++j) ink[j] = c[j] * k;
    }
    // The factor 0.999 keeps the index below N even for a draw of 1.0: with N = 4 the highest is
    // 3.
    const Template &t = templates[static_cast<std::size_t>(KiRandomFloat() * 0.999 * static_cast<double>(N))];
    // Darker seeds give stronger strokes: p = 0.25 with contrast 1 and transparency 0 gives
    // strength 0.75.
    const auto s = static_cast<float>((1 - p * pl.contrast) * (1 - pl.transparency));
    if (!t.coverage) continue;
    // Signed 64-bit positions are needed because a stroke near the left or top edge starts at a
    // negative pixel, which unsigned arithmetic would wrap.
    const long long left = static_cast<long long>(x) - t.cx, top = static_cast<long long>(y) - t.cy;
    if (left + t.width < 0 || top + t.height < 0) continue;
    KtFloat *depth = b.depth();
    for (KtNat32 r = 0; r < t.height; ++r) {
      const long long py = top + r;
      if (py < 0 || py >= b.H) continue;
      for (KtNat32 col = 0; col < t.width; ++col) {
        const long long px = left + col;
        if (px < 0 || px >= b.W) continue;
        const KtFloat v = t.coverage[static_cast<std::size_t>(r) * t.width + col];
        if (v <= 0.001f) continue;
        const std::size_t o = static_cast<std::size_t>(py) * b.W + static_cast<std::size_t>(px);
        // The whole stroke uses its seed's depth z and marks just the pixels whose recorded depth
        // is greater, so strokes from nearer surfaces stay on top.
        if (depth && !(depth[o] > z)) continue;
        const KtFloat a = s * v;
        // With the intensity buffer, a pixel takes a new stroke only if it is stronger than the
        // strongest so far, so equal strokes do not pile up. Without it, any positive strength is
        // blended in.
        if (b.intensity ? !(a > b.intensity[o]) : !(a > 0)) continue;
        // A partly covered pixel records a greater depth, 2.002 z at half coverage, so strokes
        // from somewhat farther seeds may still fill a soft edge. The factor 1.001 lets a stroke
        // of equal depth pass the test at full coverage. v is above 0.001 here, so the division
        // holds.
        if (depth) depth[o] = z / v * 1.001f;
        if (b.intensity) b.intensity[o] = a;
        KtFloat *q = b.out + 4 * o;
        for (int j = 0; j < 3; ++j) q[j] = static_cast<KtFloat>(a * ink[j] + (1.0 - a) * q[j]);
        q[3] = static_cast<KtFloat>(static_cast<double>(a) * alpha + (1.0 - a) * q[3]);
      }
    }
  }
  return true;
}

// Returns 0 on every path; failed allocations are reported through post::status_or. The picture is
// read in full before the first stroke, and the result is written only at the end.
KtStatus pen(KtShaderProto *, void *globals, void *data) {
  if (post::status_word() != 0) return 0;
  auto *g = static_cast<KtShaderGlobals *>(globals);
  if (!g || !post::has_args(data, kPenArgs)) return 0;
  auto *bi = static_cast<_KtScreenBuffer *>(g->Bi), *bo = static_cast<_KtScreenBuffer *>(g->Bo);
  post::Frame f;
  if (!bo || !post::frame_of(bi, f)) return 0;
  auto A = [&](KtNat32 i) -> const _data & { return post::arg(data, i); };
  const std::size_t n = static_cast<std::size_t>(f.W) * f.H;
  const bool want_z = f.depth() && !A(kIgnoreZ).value.boolean;
  post::Owned<KtFloat> alpha(f.alpha() ? post::allocate<KtFloat>(n) : nullptr);
  post::Owned<KtFloat> model_z(want_z ? post::allocate<KtFloat>(n) : nullptr);
  post::Owned<KtFloat> stroke_z;
  // When the model is not to mask strokes, they get a depth buffer of their own, filled with a
  // huge value so that the first stroke on a pixel passes.
  if (model_z && !A(kMaskModelZ).value.boolean) {
    stroke_z.p = post::allocate<KtFloat>(n);
    if (stroke_z)
      std::fill(stroke_z.p, stroke_z.p + n, 1e20f);
    else
      post::status_or(post::kNoMemory);
  }
  post::Owned<KtFloat> out(post::allocate<KtFloat>(4 * n));
  post::Owned<KtFloat> intensity;
  if (A(kMaskIntensity).value.boolean) {
    intensity.p = post::allocate<KtFloat>(n);
    if (intensity)
      std::fill(intensity.p, intensity.p + n, 0.0f);
    else
      post::status_or(post::kNoMemory);
  }
  post::Owned<KtFloat> colour(post::allocate<KtFloat>(3 * n));
  // Sized for the widest layout, red, green, blue, alpha and depth; narrower ones use the front of
  // it.
  post::Owned<KtFloat> row(post::allocate<KtFloat>(std::size_t{5} * f.W));
  if (!out || !colour || !row) {
    post::status_or(post::kNoMemory);
    return 0;
  }
  const KtColour bg = A(kBackground).value.colour;
  for (std::size_t i = 0; i < n; ++i) out[4 * i] = bg.r, out[4 * i + 1] = bg.g, out[4 * i + 2] = bg.b, out[4 * i + 3] = 0;
  // Must come before the first template, since templates and placements draw from the same
  // sequence.
  KiRandomInitialise(A(kSeed).value.int32);

  const bool has_alpha = f.alpha(), has_z = f.depth();
  // The flags add 0 or 1, so a pixel has 3 to 5 floats. Depth follows alpha if there is one, at
  // index 4, and otherwise sits at index 3. The scan call chosen below must agree with this
  // stride.
  const int stride = 3 + has_alpha + has_z;
  for (KtNat32 r = 0; r < f.H; ++r) {
    if (has_alpha && has_z)
      KiScreenBufferGetScanRGBAZFloat(bi, r, row.p);
    else if (has_alpha)
      KiScreenBufferGetScanRGBAFloat(bi, r, row.p);
    else if (has_z)
      KiScreenBufferGetScanRGBZFloat(bi, r, row.p);
    else
      KiScreenBufferGetScanRGBFloat(bi, r, row.p);
    for (KtNat32 c = 0; c < f.W; ++c) {
      const KtFloat *px = row.p + static_cast<std::size_t>(stride) * c;
      const std::size_t at = static_cast<std::size_t>(r) * f.W + c;
      colour[3 * at] = px[0], colour[3 * at + 1] = px[1], colour[3 * at + 2] = px[2];
      if (alpha) alpha[at] = px[3];
      if (model_z) model_z[at] = px[3 + has_alpha];
    }
  }

  // Templates: none for a count below 1, and then no stroke either.
  const KtInt32 N = A(kStrokeCount).value.int32;
  // Stays true when no stroke is tried, so that the plain background is still written.
  bool placed = true;
  if (N >= 1) {
    // At least 1, because template sizes are divided by Q. The radius beside it is half the width
    // in fine pixels, rounded down: width 1 at Q = 4 gives 2.
    const KtInt32 Q = std::max(1, A(kQuality).value.int32);
    const Shape shape{Q,
                      static_cast<KtInt32>(A(kWidth).value.flt * static_cast<KtFloat>(Q)) / 2,
                      std::max(0, A(kSubdivision).value.int32),
                      A(kAngle).value.flt,
                      A(kAngleVariance).value.flt,
                      A(kLength).value.flt,
                      A(kLengthVariance).value.flt,
                      A(kVariance).value.flt};
    post::Owned<Template> array(post::allocate<Template>(static_cast<std::size_t>(N)));
    if (array) {
      const std::span<Template> templates(array.p, static_cast<std::size_t>(N));
      // The array arrives as raw memory, so each element is reset before make_template fills it.
      for (Template &t : templates) t = Template{}, make_template(shape, t);
      const Buffers b{f.W, f.H, alpha.p, model_z.p, stroke_z.p, intensity.p, colour.p, out.p};
      const Placement pl{A(kThreshold).value.flt,          A(kCurve).value.flt,
                         A(kContrast).value.flt,           A(kTransparency).value.flt,
                         A(kConstantIntensity).value.flt,  A(kObjectColours).value.boolean != 0,
                         A(kConstantColours).value.boolean != 0, A(kStrokeColour).value.colour};
      placed = pen_and_ink(b, pl, templates, std::max(0, A(kCount).value.int32));
      // Releasing the array does not release the coverage arrays inside it. This loop also runs
      // after an interrupt, before the early return.
      for (Template &t : templates) KiDeallocate(t.coverage);
    }
  }
  // An interrupted run leaves the output buffer as it was.
  if (!placed) return 0;
  for (KtNat32 r = 0; r < f.H; ++r) KiScreenBufferSetScanRGBAFloat(bo, r, out.p + std::size_t{4} * f.W * r);
  return 0;
}

KtStatus nothing(void *) { return 0; }

const Param kPenParams[] = {
    post::own("stroke count", KI_TYPE_INT32, num(1), 49),
    post::own("stroke variance", KI_TYPE_FLOAT, num(1.0), 50),
    post::own("stroke angle variance", KI_TYPE_FLOAT, num(20.0), 51),
    post::own("stroke length", KI_TYPE_FLOAT, num(10.0), 52),
    post::own("stroke length variance", KI_TYPE_FLOAT, num(0.2), 53),
    post::own("stroke width", KI_TYPE_FLOAT, num(1.0), 54),
    post::own("stroke angle", KI_TYPE_FLOAT, num(45.0), 55),
    post::own("stroke quality", KI_TYPE_INT32, num(4), 56),
    post::own("stroke subdivision", KI_TYPE_INT32, num(20), 57),
    post::own("stroke contrast", KI_TYPE_FLOAT, num(1.0), 58),
    post::own("stroke transparency", KI_TYPE_FLOAT, num(0.0), 59),
    post::own("stroke colour", KI_TYPE_COLOUR, rgb(0, 0, 0), 60),
    post::own("mask modelz", KI_TYPE_BOOLEAN, num(1), 61),
    post::own("count", KI_TYPE_INT32, num(1000), 62),
    post::own("threshold", KI_TYPE_FLOAT, num(1.0), 63),
    post::own("curve", KI_TYPE_FLOAT, num(1.0), 64),
    post::own("seed", KI_TYPE_INT32, num(1), 65),
    post::own("background colour", KI_TYPE_COLOUR, rgb(1, 1, 1), 66),
    post::own("mask intensity", KI_TYPE_BOOLEAN, num(1), 67),
    post::own("use object colours", KI_TYPE_BOOLEAN, num(1), 68),
    post::own("constant colours", KI_TYPE_BOOLEAN, num(1), 69),
    post::own("constant intensity", KI_TYPE_FLOAT, num(0.5), 70),
    post::own("ignore alpha", KI_TYPE_BOOLEAN, num(0), 71),
    post::own("ignore z", KI_TYPE_BOOLEAN, num(0), 72),
};
// Catches a missing or extra row, but not two rows in the wrong order.
static_assert(sizeof kPenParams / sizeof kPenParams[0] == kPenArgs);
constexpr const char *kGlobals[] = {"Bi", "Bo"};

}  // namespace

KtStatus register_pen() {
  return post::register_postprocess("pen", kPenParams, kGlobals, {.preview = pen, .full = pen, .uniforms = nothing},
                                    35);
}

}  // namespace kinpr
