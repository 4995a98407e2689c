// Brick bonds (pattern kind 5): brick courses over the texture coordinates (s, t), s
// along a course and t from course to course, in one of six bonds: stretcher, common
// (four stretcher courses, then a header course), flemish (stretchers and headers
// alternating within a course), english (stretcher and header courses alternating),
// stack (stretchers without offset) and rowlock (flemish with the brick's height and
// depth exchanged). Stretchers take a colour between the two side colours, headers
// one between the two end colours, by a random value per brick moved by noise; the
// joints take the mortar colour through smooth steps as soft as the fuzz. A
// low-frequency noise roughens the whole layout.
//
// This file: the arguments, the reset, the brick colour functions and the point
// sampler; the area sampler is in si_bbonds_area.cpp.

#include <cmath>
#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

#include "ki_noise.h"
#include "ki_shading_util.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "patterns/si_bbonds.h"
#include "patterns/si_pattern.h"
#include "si_internal.h"

namespace {

// Stores the arguments of a brick wall, turns them into periods, joint steps and averages, and
// finds the colour at a point. Setters write plain arguments and the reset rebuilds the derived
// fields that both samplers read, so a reset must come between a change and the next sample. A
// point sample scales (s, t) to periods, shifts the result by noise, asks the bond's brick
// function for a colour and a position in the brick, and blends with mortar by that position.
// ks_si_brick_at gives the area sampler the same look-up, so both see the same bricks.
constexpr KtStatus kBadArg = 0x20000012u;
constexpr KtStatus kRefused = 2;
constexpr KtFloat kLeastSize = 0.000001f;
constexpr double kLeastPeriod = 0.0001;
// Keys are mostly 230 * course + column, so they are not unique: course 0, column 230 and course
// 1, column 0 both give 230 and share a random value.
constexpr std::int64_t kCourseKeys = 230;
constexpr std::int64_t kCommonBlockKeys = 1150;  // five courses

// The get function indexes its tables by index - kArgScale and index - kArgSide1, so the five
// sizes and the five colours must stay in unbroken runs, in the order of those tables.
enum : KtNat32 {
  kArgScale = 43,
  kArgWidth,
  kArgHeight,
  kArgDepth,
  kArgMortar,
  kArgSide1,
  kArgSide2,
  kArgEnd1,
  kArgEnd2,
  kArgMortarColour,
  kArgRoughScale,
  kArgRoughAmplitude,
  kArgBond,
  kArgFuzz,
  kFirstDerived = 57,
  kLastDerived = 79
};

/* ---- the reset ---------------------------------------------------------------------------------- */

// A period in world units, never below kLeastPeriod; its reciprocal beside it.
std::pair<KtFloat, KtFloat> period(double length) {
  // Periods are divisors in the reset, so tiny lengths are raised: scale 1, no mortar and a width
  // of 0.000001 would give 0.000001, and 0.0001 is stored instead.
  const double l = std::fabs(length);
  if (l < kLeastPeriod) return {static_cast<KtFloat>(kLeastPeriod), 10000.0f};
  return {static_cast<KtFloat>(l), static_cast<KtFloat>(1 / l)};
}

// The joint steps of one period: a joint of width v centred on the period's start,
// the brick's face of length `face` between.
void steps(KtFloat c0, KtFloat c1, KtFloat face, KtFloat length, SiStep *start, SiStep *end) {
  *start = {c0 / length, c1 / length};
  *end = {(face + c0) / length, (face + c1) / length};
}

// The headers' share of the wall, used to weight the mean colour. 1 - t is lh / lr: the default
// sizes give ls 1.1, lh 0.8 and t 0.579, so flemish headers count for 0.421.
KtFloat header_share(KtEnum bond, KtFloat t) {
  switch (bond) {
    case kBondCommon: return 0.2f;
    case kBondFlemish:
    case kBondRowlock: return 1 - t;
    case kBondEnglish: return 0.5f;
    default: return 0;
  }
}

// Default sizes give Mx 0.091 and Ny 0.167, so with fuzz 0.5 mx is 0.083, O 0.042 and P 0.067.
// Footprints up to O use the point sample alone, those from P on the area estimate alone.
void area_values(_KtBrickBondPattern *b) {
  const double u = b->fuzz, mx = std::max(b->Mx * u, u * b->Ny);
  const double O = mx / 2, P = 0.8 * mx;
  b->O = static_cast<KtFloat>(O);
  b->P = static_cast<KtFloat>(P);
  b->average_limit = 7.5f;
  // With fuzz 0 or mortar 0 both limits are 0. The slope 0 avoids the division and is never used,
  // because a footprint above O is then above P as well.
  b->blend_slope = P - O > 0 ? static_cast<KtFloat>(1 / (P - O)) : 0.0f;
  b->fade_slope = 7.5 - O > 0 ? static_cast<KtFloat>(1 / (7.5 - O)) : 0.0f;
  b->min_width = static_cast<KtFloat>(b->Mx * 0.375 * u);
  b->min_height = static_cast<KtFloat>(0.375 * u * b->Ny);
}

// Works from the arguments alone, so running it twice changes nothing. The order matters: t needs
// ls and lh, the mean needs t, and area_values needs Mx and Ny. The random table is left alone, so
// bricks keep their random values when an argument changes.
void bbonds_reset_record(_KtBrickBondPattern *b) {
  const bool rowlock = b->bond == kBondRowlock;
  const KtFloat S = b->S, mo = b->mortar, u = b->fuzz;
  const KtFloat h = rowlock ? b->depth : b->height, d = rowlock ? b->height : b->depth;
  std::tie(b->ls, b->inv_ls) = period(static_cast<double>(mo + b->width) * S);
  auto [lc, inv_lc] = period(static_cast<double>(h + mo) * S);
  b->lc = lc;
  // Half the reciprocal, because the brick functions count y in pairs of courses: with lc 0.6, a t
  // of 1.2 gives y = 1.
  b->half_inv_lc = 0.5f * inv_lc;
  std::tie(b->lh, b->inv_lh) = period(static_cast<double>(mo + d) * S);
  b->lr = b->ls + b->lh;
  b->inv_lr = 1 / b->lr;
  b->t = b->ls / b->lr;
  const KtFloat v = std::fabs(S * mo);
  // c0 and c1 lie around half the joint width, since half a joint falls at either end of a brick's
  // period. The defaults give v 0.1, c0 0.025 and c1 0.075; over ls 1.1 the left step runs from
  // 0.023 to 0.068 and the right one from 0.932 to 0.977.
  const KtFloat c0 = static_cast<KtFloat>((1.0 - u) / 2) * v, c1 = static_cast<KtFloat>((1.0 + u) / 2) * v;
  steps(c0, c1, std::fabs(S * b->width), b->ls, &b->stretcher_left, &b->stretcher_right);
  steps(c0, c1, std::fabs(d * S), b->lh, &b->header_left, &b->header_right);
  steps(c0, c1, std::fabs(h * S), b->lc, &b->course_lower, &b->course_upper);
  b->Mx = v / b->ls;
  b->Ny = v / b->lc;
  b->Mh = v / b->lh;
  b->Mr = v / b->lr;
  // Below 0.0001 the frequency stays at 10 / 0.0001 = 100000, which also avoids a division by 0.
  b->frequency = std::fabs(b->rough_scale) < kLeastPeriod ? 100000.0f : 10 / b->rough_scale;
  b->amplitude = 0.05f * b->rough_amplitude;
  b->course_offset = b->bond == kBondStack ? 0.0f : 0.5f;
  b->header_offset = 0.5f;
  const KtColour aS = si_towards(b->side1, b->side2, 0.5f), aE = si_towards(b->end1, b->end2, 0.5f);
  b->mean = si_towards(aS, aE, header_share(b->bond, b->t));
  area_values(b);
}

/* ---- bricks ---------------------------------------------------------------------------------------- */

// The course of y (pairs of courses) and the position in it, 0 at its lower end.
struct Course {
  std::int64_t course;
  bool odd;
  double fy;
};
// One unit of y holds an even course, then an odd one, and fy stretches either half to 0..1: y =
// 3.7 gives course 7, odd, with fy 2 * (0.7 - 0.5) = 0.4.
Course course_of(double y) {
  const double e = si_wrap(y);
  const bool odd = !(e < 0.5);
  return {2 * si_cell(y) + (odd ? 1 : 0), odd, odd ? 2 * (e - 0.5) : 2 * e};
}

// The key picks the table entry, so all points of one brick must arrive with the same key. fx and
// column stay 0 here; the caller sets them, as they depend on the bond.
SiBrick brick(const _KtBrickBondPattern &b, double x, double y, const Course &c, std::int64_t key, bool header) {
  const KtFloat hv = ks_si_perturbed_index(b.random[si_key_index(key)], static_cast<KtFloat>(x),
                                           static_cast<KtFloat>(y), 5, 0.75f);
  SiBrick k{};
  k.colour = header ? si_towards(b.end2, b.end1, hv) : si_towards(b.side2, b.side1, hv);
  k.header = header;
  k.fy = c.fy;
  k.course = c.course;
  k.key = key;
  return k;
}

// A header course: headers offset by half a header against the stretchers.
struct Header {
  std::int64_t column;
  double fx;
};
// Counts in header periods, e = x * ls / lh. Header n runs from n - 0.5 to n + 0.5: e = 2.7 gives
// column 3 with fx 0.2, and e = 3.3 gives column 3 with fx 0.8.
Header header_in_course(const _KtBrickBondPattern &b, double x) {
  const double e = x * b.ls / b.lh, f = si_wrap(e);
  return f > 0.5 ? Header{si_cell(e) + 1, f - 0.5} : Header{si_cell(e), f + 0.5};
}

SiBrick brick_colour_stretcher(const _KtBrickBondPattern &b, double x, double y) {
  const Course c = course_of(y);
  std::int64_t column = si_cell(x);
  double fx = si_wrap(x);
  if (c.odd) {
    // Moves odd courses by half a brick: x = 2.7 gives column 3, fx 0.2. In the stack bond h0 is
    // 0, so fx keeps its value and the column just counts one higher.
    const double h0 = b.course_offset;
    if (fx > h0) {
      column += 1;
      fx -= h0;
    } else {
      fx += h0;
    }
  }
  SiBrick k = brick(b, x, y, c, kCourseKeys * c.course + column, false);
  k.column = column;
  k.fx = fx;
  return k;
}

SiBrick brick_colour_common(const _KtBrickBondPattern &b, double x, double y) {
  // y counts pairs, so 0.4 * y counts blocks of five courses, and c5 below 0.8 means the first
  // four. y = 2.3 gives 0.92, in the header course of block 0.
  const double blocks = 0.4 * y, c5 = si_wrap(blocks);
  if (c5 < 0.8) return brick_colour_stretcher(b, x, y);
  // Every fifth course is a header course.
  const Header h = header_in_course(b, x);
  const Course c = course_of(y);
  SiBrick k = brick(b, x, y, c, kCommonBlockKeys * si_cell(blocks) + kCourseKeys + h.column, true);
  k.column = h.column;
  k.fx = h.fx;
  // Taken from c5, the value that chose this branch, so that the joint position agrees with the
  // choice where rounding near a course border would make course_of differ. For c5 = 0.92 it is
  // 0.6.
  k.fy = (c5 - 0.8) * 5;
  return k;
}

SiBrick brick_colour_flemish(const _KtBrickBondPattern &b, double x, double y) {
  const Course c = course_of(y);
  double e = si_wrap(x);
  // A flemish period holds two columns, an even one for the stretcher and the next odd one for the
  // header. Moving to the next period therefore adds 2.
  std::int64_t column = 2 * si_cell(x);
  if (c.odd) {
    const double h0 = b.course_offset;
    if (e > h0) {
      column += 2;
      e -= h0;
    } else {
      e += h0;
    }
  }
  // With t 0.579, x = 3.7 in an even course lies on header 7, at fx (0.7 - 0.579) * 1.9 / 0.8 =
  // 0.29. In an odd course e becomes 0.2 and the point lies on stretcher 8.
  const bool header = e > b.t;
  if (header) column += 1;
  SiBrick k = brick(b, x, y, c, kCourseKeys * c.course + column, header);
  k.column = column;
  k.fx = header ? (e - b.t) * b.lr / b.lh : e * b.lr / b.ls;
  return k;
}

// Odd courses ignore course_offset, as header_in_course already shifts them by half a header.
SiBrick brick_colour_english(const _KtBrickBondPattern &b, double x, double y) {
  const Course c = course_of(y);
  if (!c.odd) {
    SiBrick k = brick(b, x, y, c, kCourseKeys * c.course + si_cell(x), false);
    k.column = si_cell(x);
    k.fx = si_wrap(x);
    return k;
  }
  const Header h = header_in_course(b, x);
  SiBrick k = brick(b, x, y, c, kCourseKeys * c.course + h.column, true);
  k.column = h.column;
  k.fx = h.fx;
  return k;
}

inline KtFloat SS(const SiStep &s, double z) { return KiSmoothStep(s.lo, s.hi, z); }

// The product lets any of the four edges pull the result to 0, the mortar, while the brick's face
// keeps 1. Headers need their own steps because the same joint is a different part of their
// period.
KtFloat coverage(const _KtBrickBondPattern &b, const SiBrick &k) {
  const SiStep &left = k.header ? b.header_left : b.stretcher_left;
  const SiStep &right = k.header ? b.header_right : b.stretcher_right;
  return SS(left, k.fx) * (1 - SS(right, k.fx)) * SS(b.course_lower, k.fy) * (1 - SS(b.course_upper, k.fy));
}

/* ---- the kind functions ------------------------------------------------------------------------- */

void defaults(_KtBrickBondPattern *b) {
  b->S = 1.0f;
  b->width = 1.0f;
  b->height = 0.5f;
  b->depth = 0.7f;
  b->mortar = 0.1f;
  b->side1 = {0.9f, 0.4f, 0.1f};
  b->side2 = {0.7f, 0.35f, 0.05f};
  b->end1 = {0.5f, 0.25f, 0};
  b->end2 = {0.35f, 0.18f, 0};
  b->mortar_colour = {0.3f, 0.3f, 0.3f};
  b->rough_scale = 1.0f;
  b->rough_amplitude = 1.0f;
  b->bond = kBondStretcher;
  b->fuzz = 0.5f;
}

// Returns null when no memory is left. The random table is filled here and not in the reset, and
// the closing reset makes the new record ready to sample.
void *ks_si_bbonds_create(void) {
  auto *b = static_cast<_KtBrickBondPattern *>(KiAllocate(sizeof(_KtBrickBondPattern)));
  if (!b) return nullptr;
  std::memset(b, 0, sizeof *b);
  defaults(b);
  ks_si_tile_randoms(b->random);
  bbonds_reset_record(b);
  return b;
}

KtStatus ks_si_bbonds_destroy(void *data) { return ks_si_pattern_record_destroy(data); }

void *ks_si_bbonds_copy(const void *data) { return ks_si_pattern_record_copy(data, sizeof(_KtBrickBondPattern)); }

KtStatus ks_si_bbonds_reset(void *data) {
  if (!data) return kBadArg;
  bbonds_reset_record(static_cast<_KtBrickBondPattern *>(data));
  return 0;
}

KtStatus set_float(KtFloat *field, const _data *v, bool accepted) {
  return ks_si_set_float_arg(field, v, accepted, kBadArg);
}

// Sizes and the scale: never below kLeastSize, so that no period is 0.
KtStatus set_size(KtFloat *field, const _data *v) {
  // The negated comparison also refuses not-a-number; 0 is accepted and stored as kLeastSize.
  if (v->type != KI_TYPE_FLOAT || !(v->value.flt >= 0)) return kBadArg;
  *field = v->value.flt > kLeastSize ? v->value.flt : kLeastSize;
  return 0;
}

KtStatus set_colour(KtColour *field, const _data *v) { return ks_si_set_colour_arg(field, v, kBadArg); }

// Writes the argument alone: periods, steps, offsets and mean keep their old values until
// ks_si_bbonds_reset runs.
KtStatus ks_si_bbonds_set_arg(void *data, KtNat32 index, const _data *v) {
  auto *b = static_cast<_KtBrickBondPattern *>(data);
  if (!b || !v) return kBadArg;
  const KtFloat f = v->value.flt;
  switch (index) {
    case kArgScale: return set_size(&b->S, v);
    case kArgWidth: return set_size(&b->width, v);
    case kArgHeight: return set_size(&b->height, v);
    case kArgDepth: return set_size(&b->depth, v);
    case kArgMortar: return set_float(&b->mortar, v, f >= 0);
    case kArgSide1: return set_colour(&b->side1, v);
    case kArgSide2: return set_colour(&b->side2, v);
    case kArgEnd1: return set_colour(&b->end1, v);
    case kArgEnd2: return set_colour(&b->end2, v);
    case kArgMortarColour: return set_colour(&b->mortar_colour, v);
    case kArgRoughScale: return set_float(&b->rough_scale, v, f > kLeastSize);
    case kArgRoughAmplitude: return set_float(&b->rough_amplitude, v, f >= 0);
    case kArgBond:
      // kBonds marks the end of the enumeration and is no bond itself; kBondNone is accepted.
      if (v->type != KI_TYPE_ENUM || v->value.enumeration >= kBonds) return kBadArg;
      b->bond = v->value.enumeration;
      return 0;
    case kArgFuzz: return set_float(&b->fuzz, v, f >= 0 && f <= 1);
    default: return kBadArg;
  }
}

// The values real-time programs read to draw the same bond, by index 57..79.
KtFloat derived(const _KtBrickBondPattern &b, KtNat32 index) {
  // The order is the contract: index 66 reads values[9], which is t. The index is not checked
  // here, so the caller must test the range first.
  const KtFloat values[kLastDerived - kFirstDerived + 1] = {
      b.inv_ls,          b.inv_lh,           b.inv_lr,           b.half_inv_lc,      b.amplitude,
      b.frequency,       b.course_offset,    b.header_offset,    b.ls,               b.t,
      b.lr,              b.stretcher_left.lo, b.stretcher_left.hi, b.stretcher_right.lo, b.stretcher_right.hi,
      b.course_lower.lo, b.course_lower.hi,  b.course_upper.lo,  b.course_upper.hi,  b.header_right.lo,
      b.header_right.hi, b.header_left.lo,   b.header_left.hi};
  return values[index - kFirstDerived];
}

// Arguments come back as last set but derived values as of the last reset, so the two can disagree
// in between.
KtStatus ks_si_bbonds_get_arg(void *data, KtNat32 index, _data *v) {
  const auto *b = static_cast<const _KtBrickBondPattern *>(data);
  if (!b || !v) return kBadArg;
  if (index >= kFirstDerived && index <= kLastDerived) {
    *v = ki::data_float(derived(*b, index));
    return 0;
  }
  const KtFloat sizes[] = {b->S, b->width, b->height, b->depth, b->mortar};
  const KtColour colours[] = {b->side1, b->side2, b->end1, b->end2, b->mortar_colour};
  switch (index) {
    case kArgScale:
    case kArgWidth:
    case kArgHeight:
    case kArgDepth:
    case kArgMortar: *v = ki::data_float(sizes[index - kArgScale]); return 0;
    case kArgSide1:
    case kArgSide2:
    case kArgEnd1:
    case kArgEnd2:
    case kArgMortarColour: *v = ks_si_colour_data(colours[index - kArgSide1]); return 0;
    case kArgRoughScale: *v = ki::data_float(b->rough_scale); return 0;
    case kArgRoughAmplitude: *v = ki::data_float(b->rough_amplitude); return 0;
    case kArgBond:
      *v = ki::data_none();
      v->type = KI_TYPE_ENUM;
      v->value.enumeration = b->bond;
      return 0;
    case kArgFuzz: *v = ki::data_float(b->fuzz); return 0;
    default: return kBadArg;
  }
}

// The point comes from the shading state, not from the sample argument. A null record is refused,
// while bond none succeeds and leaves the caller's colour as it was.
KtStatus ks_si_bbonds_sample_point(void *data, KtColour *colour, const _KtPatternSample *) {
  const auto *b = static_cast<const _KtBrickBondPattern *>(data);
  if (!b) return kRefused;
  if (b->bond == kBondNone) return 0;
  KtFloat s = 0, t = 0;
  ks_si_shading_st(&s, &t);
  *colour = ks_si_bbonds_point_sample(*b, s, t);
  return 0;
}

}  // namespace

// x must be in flemish periods for flemish and rowlock and in stretcher periods otherwise.
// Stretcher and stack share the default, as course_offset alone tells them apart.
SiBrick ks_si_brick_at(const _KtBrickBondPattern &b, double x, double y) {
  switch (b.bond) {
    case kBondCommon: return brick_colour_common(b, x, y);
    case kBondFlemish:
    case kBondRowlock: return brick_colour_flemish(b, x, y);
    case kBondEnglish: return brick_colour_english(b, x, y);
    default: return brick_colour_stretcher(b, x, y);
  }
}

namespace {

// A bond's point sample at (s, t): the point roughened by the noise, the brick there
// and its joints blended in by their smooth steps.
using BrickColour = SiBrick (*)(const _KtBrickBondPattern &, double, double);
template <BrickColour kBrick>
void point_sample_of(const _KtBrickBondPattern &b, KtColour *colour, KtFloat s, KtFloat t) {
  const bool flemish = kBrick == brick_colour_flemish;
  double x = s * (flemish ? b.inv_lr : b.inv_ls), y = t * b.half_inv_lc;
  // One noise value, looked up before the shift, moves both axes. pixel_parameters in the area
  // sampler computes the same n, so a change here must be made there too.
  const double n = (KiNoise2(x * b.frequency, y * b.frequency) - 0.5) * b.amplitude;
  // n is in stretcher periods; t = ls / lr converts it to flemish ones, so the shift in world
  // units stays the same.
  x += flemish ? n * b.t : n;
  y += n;
  const SiBrick k = kBrick(b, x, y);
  const KtFloat c = coverage(b, k);
  if (c == 0) *colour = b.mortar_colour;
  else *colour = c < 1 ? si_towards(b.mortar_colour, k.colour, c) : k.colour;
}

constexpr auto point_sample_stretcher = point_sample_of<brick_colour_stretcher>;
constexpr auto point_sample_common = point_sample_of<brick_colour_common>;
constexpr auto point_sample_flemish = point_sample_of<brick_colour_flemish>;
constexpr auto point_sample_english = point_sample_of<brick_colour_english>;

}  // namespace

// Bond none would be drawn as stretchers by the default case, so the callers test for it first.
KtColour ks_si_bbonds_point_sample(const _KtBrickBondPattern &b, KtFloat s, KtFloat t) {
  KtColour c{};
  switch (b.bond) {
    case kBondCommon: point_sample_common(b, &c, s, t); break;
    case kBondFlemish:
    case kBondRowlock: point_sample_flemish(b, &c, s, t); break;
    case kBondEnglish: point_sample_english(b, &c, s, t); break;
    default: point_sample_stretcher(b, &c, s, t); break;
  }
  return c;
}

// Filled by position, so the entries must keep the member order of _KtPattern.
const _KtPattern ks_si_bbonds_kind = {KI_PATTERN_BRICK_BONDS,      nullptr,           ks_si_bbonds_create,
                                      ks_si_bbonds_destroy, ks_si_bbonds_copy, ks_si_bbonds_reset,
                                      ks_si_bbonds_get_arg,        ks_si_bbonds_set_arg, ks_si_bbonds_sample_point,
                                      ks_si_bbonds_sample_area};
