// Brick-bond area sampling: the bond filtered over the pixel's footprint in (s, t),
// as the roof tiles filter theirs: the exact share of the footprint on mortar joints
// (from rectangular-wave integrals, every joint being a straight band), a mix of the
// brick under the centre with its nearest neighbour, a fade to the mean brick colour
// for large footprints and a cross-fade with the point sample for small ones.
//
// Footprint units: x in stretcher periods (flemish and rowlock: flemish periods), y in
// courses carrying an offset of two courses, which keeps the header courses of the
// common bond at courses 1 modulo 5; it comes off again before bricks are looked up.
// The footprint is roughened by the noise at its centre just as the point sampler
// roughens its point, so that both see the same joints.

#include <algorithm>
#include <cmath>

#include "ki_noise.h"
#include "ki_shading_util.h"
#include "patterns/si_bbonds.h"

namespace {

constexpr double kPointSize = 0.000001;
constexpr double kCourseOffset = 2;

inline double rect_wave(double a, double b, double duty) {
  return KiRectWaveIntegration(static_cast<KtFloat>(a), static_cast<KtFloat>(b), static_cast<KtFloat>(duty));
}

// The footprint, roughened and widened, with the world centre for the point sample.
struct PixelParameters {
  SiSpan x, y;
  KtFloat sc, tc;
};

bool pixel_parameters(const _KtBrickBondPattern &b, PixelParameters *p) {
  SiSTRange f{};
  if (!ks_si_st_range(&f)) return false;
  const bool flemish = ks_si_bond_is_flemish(b.bond);
  const double xs = flemish ? b.inv_lr : b.inv_ls, ys = 2 * b.half_inv_lc;
  auto x0 = static_cast<KtFloat>(f.s0 * xs), x1 = static_cast<KtFloat>(f.s1 * xs);
  auto y0 = static_cast<KtFloat>(f.t0 * ys), y1 = static_cast<KtFloat>(f.t1 * ys);
  const double xc = (x0 + x1) / 2.0, yc = (y0 + y1) / 2.0;
  // The point sampler moves x by n stretcher periods and y by n pairs of courses.
  const double n = (KiNoise2(b.frequency * xc, b.frequency * yc * 0.5) - 0.5) * b.amplitude;
  const auto dx = static_cast<KtFloat>(flemish ? n * b.t : n), dy = static_cast<KtFloat>(kCourseOffset + 2 * n);
  p->x = ks_si_span(x0 + dx, x1 + dx);
  p->y = ks_si_span(y0 + dy, y1 + dy);
  p->sc = static_cast<KtFloat>((f.s0 + f.s1) / 2);
  p->tc = static_cast<KtFloat>((f.t0 + f.t1) / 2);
  return true;
}

/* ---- joint shares -------------------------------------------------------------------------------- */

// The footprint's height on bed joints, on even-course and on odd-course bodies; a
// point height counts as 1.
struct Heights {
  double wy, bed, even, odd;
};
Heights course_heights(const _KtBrickBondPattern &b, const SiSpan &y) {
  const double Ny = b.Ny, ya = y.lo + Ny / 2;
  if (!(y.width > kPointSize)) {
    if (si_wrap(ya) < Ny) return {1, 1, 0, 0};
    return si_wrap2(ya) < 1 ? Heights{1, 0, 1, 0} : Heights{1, 0, 0, 1};
  }
  const double wy = y.width, yb = y.hi + Ny / 2;
  Heights h{wy, rect_wave(ya, yb, Ny), 2 * rect_wave((ya - Ny) / 2, (yb - Ny) / 2, (1 - Ny) / 2), 0};
  h.odd = std::clamp(wy - h.bed - h.even, 0.0, wy);
  return h;
}

// The footprint's width on joints of the given width starting at a (x units a.. b).
struct Widths {
  bool point;
  double wx;
  double joint(double a, double b, double width) const {
    if (point) return si_wrap(a) < width ? 1 : 0;
    return rect_wave(a, b, width);
  }
};
Widths widths(const SiSpan &x) {
  const bool point = !(x.width > kPointSize);
  return {point, point ? 1.0 : static_cast<double>(x.width)};
}

// Head joints every period, the odd courses moved by the course offset.
double stretcher_joints(const _KtBrickBondPattern &b, const SiSpan &x, const Widths &w, double shift) {
  const double half = b.Mx / 2.0;
  return w.joint(x.lo + shift + half, x.hi + shift + half, b.Mx);
}

// Two head joints every flemish period: before the stretcher and before the header.
double flemish_joints(const _KtBrickBondPattern &b, const SiSpan &x, const Widths &w, double shift) {
  const double width = b.Mr, a = x.lo + width / 2 + shift, e = x.hi + width / 2 + shift, h = 1 - b.t;
  if (w.point) return si_wrap(a) < width || si_wrap(a + h) < width ? 1 : 0;
  return rect_wave(a, e, width) + rect_wave(a + h, e + h, width);
}

// Head joints of a header course, in stretcher periods.
double header_joints(const _KtBrickBondPattern &b, const SiSpan &x, const Widths &w) {
  const double V = b.ls / b.lh, start = 0.5 + b.Mh / 2.0;
  const double j = w.joint(start + x.lo * V, start + x.hi * V, b.Mh);
  return w.point ? j : j / V;
}

double share(const Widths &w, const Heights &h, double body) { return (w.wx * h.bed + body) / (w.wx * h.wy); }

// The english bond: stretcher courses and header courses alternating.
double full_english(const _KtBrickBondPattern &b, const SiSpan &x, const SiSpan &y) {
  const Widths w = widths(x);
  const Heights h = course_heights(b, y);
  return share(w, h, h.even * stretcher_joints(b, x, w, 0) + h.odd * header_joints(b, x, w));
}

double gap_fraction_courses(const _KtBrickBondPattern &b, const SiSpan &x, const SiSpan &y) {
  const Widths w = widths(x);
  const Heights h = course_heights(b, y);
  const double h0 = b.course_offset;
  switch (b.bond) {
    case kBondFlemish:
    case kBondRowlock:
      return share(w, h, h.even * flemish_joints(b, x, w, 0) + h.odd * flemish_joints(b, x, w, h0));
    case kBondEnglish: return full_english(b, x, y);
    default:
      return share(w, h, h.even * stretcher_joints(b, x, w, 0) + h.odd * stretcher_joints(b, x, w, h0));
  }
}

// The common bond: the header courses are the courses 1 modulo 5 here.
double gap_fraction_common(const _KtBrickBondPattern &b, const SiSpan &x, const SiSpan &y) {
  const Widths w = widths(x);
  const double Ny = b.Ny, ya = y.lo + Ny / 2, yb = y.hi + Ny / 2;
  double wy = y.width, bed = 0, headers = 0, even = 0, odd = 0;
  if (!(y.width > kPointSize)) {
    wy = 1;
    const std::int64_t c = si_cell(ya);
    if (si_wrap(ya) < Ny) bed = 1;
    else if (c % 5 == 1 || c % 5 == -4) headers = 1;
    else (si_odd(c) ? odd : even) = 1;
  } else {
    bed = rect_wave(ya, yb, Ny);
    headers = 5 * rect_wave(0.2 * (ya - Ny) + 0.8, 0.2 * (yb - Ny) + 0.8, 0.2 * (1 - Ny));
    const double even_headers = 10 * rect_wave(0.1 * (ya - Ny) + 0.4, 0.1 * (yb - Ny) + 0.4, 0.1 * (1 - Ny));
    even = 2 * rect_wave((ya - Ny) / 2, (yb - Ny) / 2, (1 - Ny) / 2) - even_headers;
    odd = std::clamp(wy - bed - even - headers, 0.0, wy);
  }
  const double body = even * stretcher_joints(b, x, w, 0) + odd * stretcher_joints(b, x, w, b.course_offset) +
                      headers * header_joints(b, x, w);
  return (w.wx * bed + body) / (w.wx * wy);
}

/* ---- mix per bond -------------------------------------------------------------------------------- */

// The course parity of the centre and its place in the course.
struct Place {
  bool odd;
  double yf;
};
Place course_place(double yc) {
  const double y2m = si_wrap2(yc);
  if (y2m < 1) return {false, y2m};
  return {true, y2m == 1 ? y2m : y2m - 1};
}

// The split of a footprint over a header course's bricks.
SiMix header_split(const _KtBrickBondPattern &b, double xc, double yf, const SiSpan &x, const SiSpan &y) {
  const double V = b.ls / b.lh;
  return find_mix_factor_core(static_cast<KtFloat>(si_wrap(xc * V - 0.5)), static_cast<KtFloat>(yf),
                                    static_cast<KtFloat>(x.width * V), y.width);
}

SiMix stretcher_split(const _KtBrickBondPattern &b, double xc, const Place &p, const SiSpan &x, const SiSpan &y) {
  const double xf = si_wrap(p.odd ? xc - b.course_offset : xc);
  return find_mix_factor_core(static_cast<KtFloat>(xf), static_cast<KtFloat>(p.yf), x.width, y.width);
}

SiMix flemish_split(const _KtBrickBondPattern &b, double xc, const Place &p, const SiSpan &x, const SiSpan &y) {
  const double xf = si_wrap(p.odd ? xc - 0.5 : xc);
  const bool header = xf > b.t;
  const double k = header ? b.lr / b.lh : b.lr / b.ls, f = header ? (xf - b.t) * k : xf * k;
  return find_mix_factor_core(static_cast<KtFloat>(f), static_cast<KtFloat>(p.yf),
                                    static_cast<KtFloat>(x.width * k), y.width);
}

// The share of the footprint on the brick under its centre (yc in courses, without
// the offset), and when below 1 a point of the neighbour.
KtFloat mix_factor(const _KtBrickBondPattern &b, const SiSpan &x, const SiSpan &y, double yc, double *x2, double *y2) {
  const double xc = x.centre;
  const Place p = course_place(yc);
  SiMix m{};
  switch (b.bond) {
    case kBondFlemish:
    case kBondRowlock: m = flemish_split(b, xc, p, x, y); break;
    case kBondEnglish: m = p.odd ? header_split(b, xc, p.yf, x, y) : stretcher_split(b, xc, p, x, y); break;
    case kBondCommon: {
      double y5 = std::fmod(yc, 5.0);
      if (y5 < 0) y5 += 5;
      m = y5 >= 4 ? header_split(b, xc, p.yf, x, y) : stretcher_split(b, xc, p, x, y);
      break;
    }
    default: m = stretcher_split(b, xc, p, x, y); break;
  }
  *x2 = m.side == 0 ? xc + m.offset : xc;
  *y2 = m.side == 0 ? yc : yc + m.offset;
  return m.mf;
}

// The brick colour of a footprint point (y in courses, without the offset).
inline KtColour brick_colour(const _KtBrickBondPattern &b, double x, double y) {
  return ks_si_brick_at(b, x, y / 2).colour;
}

KtColour area_estimate(const _KtBrickBondPattern &b, SiSpan x, SiSpan y, KtFloat W) {
  ks_si_span_at_least(&x, b.min_width);
  ks_si_span_at_least(&y, b.min_height);
  const double gf = b.bond == kBondCommon ? gap_fraction_common(b, x, y) : gap_fraction_courses(b, x, y);
  if (!(gf < 1)) return b.mortar_colour;
  KtColour c = b.mean;
  if (W < b.average_limit) {
    const double yc = y.centre - kCourseOffset;
    double x2 = 0, y2 = 0;
    const KtFloat mf = mix_factor(b, x, y, yc, &x2, &y2);
    c = brick_colour(b, x.centre, yc);
    if (mf < 1) c = si_towards(brick_colour(b, x2, y2), c, mf);
    c = si_towards(c, b.mean, (W - b.O) * b.fade_slope);
  }
  return si_towards(c, b.mortar_colour, static_cast<KtFloat>(gf));
}

}  // namespace

KtStatus ks_si_bbonds_sample_area(void *data, KtColour *colour, const _KtPatternSample *) {
  const auto *b = static_cast<const _KtBrickBondPattern *>(data);
  if (!b) return 2;
  if (b->bond == kBondNone) return 0;
  PixelParameters p{};
  if (!pixel_parameters(*b, &p)) {
    KtFloat s = 0, t = 0;
    ks_si_shading_st(&s, &t);
    *colour = ks_si_bbonds_point_sample(*b, s, t);
    return 0;
  }
  const KtFloat W = p.x.width > p.y.width ? p.x.width : p.y.width;
  KtColour area{0, 0, 0};
  if (W > b->O) area = area_estimate(*b, p.x, p.y, W);
  if (W > b->O && W >= b->P) {
    *colour = area;
    return 0;
  }
  KtColour c = ks_si_bbonds_point_sample(*b, p.sc, p.tc);
  if (W > b->O) c = si_towards(c, area, (W - b->O) * b->blend_slope);
  *colour = c;
  return 0;
}
