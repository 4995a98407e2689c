// Wood and wrapped-wood patterns (pattern kinds 1 and 2). Wood colours space by
// growth rings around a trunk axis, disturbed by noise, with a fuzzy ring profile and
// an optional grain; area sampling integrates the ring profile over the range of ring
// positions the footprint covers. Wrapped wood cuts every plank of a 2D texture space's
// replication from its own place in a virtual trunk along x, gives it its own
// brightness, and colours the grooves between planks.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "ki_numeric.h"
#include "ki_shading_util.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "patterns/si_pattern.h"
#include "patterns/si_sequence.h"
#include "si_internal.h"

namespace {

// Colours a point or a footprint as solid wood, or as planks cut from such wood. One flat record
// holds the arguments, the values derived from them and, for planks, a brightness table and a
// grid. Create fills in defaults, set_arg writes raw arguments, and a reset must follow before the
// derived values match them. Sampling only reads the record: a point becomes a ring count, whose
// fraction passes through the ring profile to mix two colours, with grain laid on top. Area
// sampling averages the profile between the lowest and highest ring count found at the footprint's
// corners. The plank kind first asks the texture space which plank is hit, then maps it into the
// trunk and reuses the wood functions.
constexpr KtStatus kRefused = 2;
constexpr int kPlankFactors = 1000;

// One flat block: copies are byte for byte.
struct Wood {
  KtFloat spacing;
  KtColour wood, ring;
  KtFloat fuzz_in, fuzz_out, width, gnarl;
  KtColour grain_colour;
  KtFloat grain_scale, grain, fuzz_grain;
  KtFloat grain_factor, spacing_grain, inverse_spacing;
  // Positions within one ring, as fractions from 0 to 1: plain wood up to ring_start, a rise to
  // rise_end, full ring colour to fall_start, then a fall that ends at 1.
  KtFloat ring_start, rise_end, fall_start, smaller_edge, rise_width, fall_width;
  KtColour mean;
  KtFloat mean_grain;
  KtPoint centre;
  KtVector direction;
  KtColour groove;
  KtFloat variation;
  KtFloat plank[kPlankFactors];
  KtFloat mean_plank;
  std::uint64_t d, b, db;  // the trunk grid: 64 bits, so that large grids never wrap
  // Null until argument 16 is set. The plank kind refuses to reset or sample without it, and a
  // byte copy of the record refers to the same space.
  KtTextureSpace2D *space;
};

/* ---- small vector arithmetic ------------------------------------------------------------------ */

inline KtVector sub(const KtPoint &a, const KtPoint &b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline KtFloat dot(const KtVector &a, const KtVector &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline KtVector axpy(const KtVector &o, KtFloat k, const KtVector &d) {
  return {o.x + k * d.x, o.y + k * d.y, o.z + k * d.z};
}
inline KtPoint scaled(const KtVector &v, KtFloat k) { return {v.x * k, v.y * k, v.z * k}; }
inline KtColour mix(const KtColour &a, const KtColour &b, KtFloat t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
inline KtColour times(const KtColour &c, KtFloat k) { return {c.r * k, c.g * k, c.b * k}; }
// The result is lifted above zero for negative input, so that ring positions keep running upwards
// through zero: -0.25 gives 0.75, not 0.25.
inline KtDouble frac(KtDouble r) {
  const KtDouble f = std::fmod(r, 1.0);
  return f < 0 ? f + 1.0 : f;
}

/* ---- defaults and the reset ------------------------------------------------------------------- */

void defaults(Wood *w) {
  // Clears the padding too, so that the byte copies of a record have defined contents throughout.
  std::memset(w, 0, sizeof *w);
  w->spacing = 0.01f;
  w->centre = {0, 0, 0};
  w->direction = {1, 0, 0};
  w->wood = {1.0f, 0.96f, 0.8f};
  w->ring = {0.98f, 0.85f, 0.53f};
  w->width = 0.5f;
  w->fuzz_in = 0.3f;
  w->fuzz_out = 0.1f;
  w->gnarl = 0.2f;
  w->grain = 0.0f;
  w->fuzz_grain = 0.3f;
  w->grain_colour = {0.15f, 0.05f, 0.05f};
  w->grain_scale = 0.4f;
  w->groove = {0.05f, 0.05f, 0.0f};
  w->space = nullptr;
  w->variation = 0.1f;
  for (KtFloat &f : w->plank) f = 1.0f;
  w->mean_plank = 1.0f;
  // The grid counts start at 1 because sti_2_trunk divides by b and db; the plank reset replaces
  // them with real counts.
  w->d = w->b = w->db = 1;
}

// The derived values of kind 1 (initialise_wood_parameters); 2 and nothing changed
// when an argument is inconsistent.
KtStatus initialise_wood_parameters(Wood *w) {
  const KtFloat dl = std::sqrt(dot(w->direction, w->direction));
  // The tests are written as negated comparisons so that a not-a-number argument fails them as
  // well. They all run before the first write to the record.
  if (!(w->spacing > 0) || !(w->width >= 0 && w->width <= 1) || !(w->fuzz_in >= 0) || !(w->fuzz_out >= 0) ||
      !(w->gnarl >= 0) || !(w->grain >= 0) || !(w->fuzz_grain >= 0) || !(w->grain_scale > 0) || !(dl >= 0.001f))
    return kRefused;
  // Caps the density at 10000 rings per unit; a spacing of 0.00005 gives 10000 rather than 20000.
  w->inverse_spacing = std::fabs(w->spacing) < 1e-4f ? 10000.0f : 1.0f / w->spacing;
  if (w->gnarl > 10000.0f) w->gnarl = 10000.0f;
  w->spacing_grain = w->spacing * w->grain_scale;
  w->grain_factor = std::fabs(w->spacing_grain) < 1e-6f ? 1e6f : 1.0f / w->spacing_grain;
  // Unit length is needed by the ring count, which takes the dot product with this vector as the
  // distance along the axis. The normalised vector replaces the argument, so get_arg returns it
  // after a reset.
  w->direction = {w->direction.x / dl, w->direction.y / dl, w->direction.z / dl};
  KtFloat u = w->fuzz_in, v = w->fuzz_out;
  const KtFloat width = w->width;
  // Keeps ring_start from going below 0. With width 0.9 and fuzz 0.3 and 0.1 the sum is 1.1, so
  // both fuzz values become 0.05 and the ring starts at 0.05.
  if ((u + v) / 2 + width > 1) u = v = (1 - width) / 2;
  // The flat top of the profile is width - (u + v) / 2 long, so a larger fuzz would put fall_start
  // before rise_end. Scaling brings the mean fuzz to half the width: width 0.1 with fuzz 0.3 and
  // 0.1 gives k = 0.25, fuzz 0.075 and 0.025, and a top 0.05 long.
  if ((u + v) / 2 > width) {
    const KtFloat k = 0.5f * width / ((u + v) / 2);
    u *= k, v *= k;
  }
  // The fitted values overwrite the arguments, so the next reset starts from these and not from
  // the values first set.
  w->fuzz_in = u, w->fuzz_out = v;
  // Placed so that the area under the profile equals width. The defaults give a start of 0.3, a
  // rise to 0.6 and a fall from 0.9: 0.15 + 0.3 + 0.05 = 0.5. The averaging code relies on this
  // when it counts a whole ring as width.
  w->ring_start = 1 - width - (u + v) / 2;
  w->rise_end = w->ring_start + u;
  w->fall_start = 1 - v;
  w->rise_width = w->rise_end - w->ring_start;
  w->fall_width = 1 - w->fall_start;
  w->smaller_edge = std::min(w->rise_width, w->fall_width);
  w->mean = mix(w->wood, w->ring, width);
  const KtFloat g = w->grain;
  // Estimated mean of the grain weight, in three pieces that meet: 0.2 at a grain of 1 and 0.4 at
  // a grain of 5, constant beyond that.
  w->mean_grain = g < 1 ? 0.2f * g : g < 5 ? 0.05f * g + 0.15f : 0.4f;
  return 0;
}

// The trunk grid count of a plank size: quotient / max(1, round(size x 1e5)), and 1
// when that is 0 or the rounded size does not fit 32 bits.
std::uint64_t grid_count(KtFloat size, std::uint64_t quotient) {
  const KtDouble r = std::round(static_cast<KtDouble>(size) * 1e5);
  // The negated test also catches not-a-number, and it comes before the conversion to an integer,
  // which would be undefined for such values.
  if (!(r < 4294967296.0)) return 1;
  const std::uint64_t q = quotient / std::max<std::uint64_t>(1, r > 0 ? static_cast<std::uint64_t>(r) : 0);
  return q ? q : 1;
}

KtStatus wrp_wood_reset(Wood *w) {
  SiPlankLayout q{};
  // The layout is read here to size the grid, while sampling reads it afresh. A space whose plank
  // size changes needs another reset before the grid follows.
  if (!w->space || !ks_si_texspace2d_planks(w->space, &q)) return kRefused;
  // Planks are cut along x from a trunk through the origin, so any axis and centre set as
  // arguments are overwritten before the derived values are computed.
  w->direction = {1, 0, 0};
  w->centre = {0, 0, 0};
  if (const KtStatus s = initialise_wood_parameters(w)) return s;
  if (!(w->variation >= 0)) return kRefused;
  // A fixed seed gives the same table at each reset. With variation 0.1, draws from 0 to 1 give
  // factors from 1 down to 0.92; mean_plank is the factor of a draw of 0.5, here 0.96.
  SiSeededSequence random(5);
  for (KtFloat &f : w->plank) f = 1 - 0.8f * w->variation * random.next();
  w->mean_plank = 1 - 0.4f * w->variation;
  // The grid covers about 0.9 units across and 20 along the trunk: a plank 0.1 wide and 1 long
  // gives b = 90000 / 10000 = 9, d = 2000000 / 100000 = 20 and db = 180.
  w->b = grid_count(q.W, 90000);
  w->d = grid_count(q.L, 2000000);
  w->db = w->d * w->b;
  return 0;
}

/* ---- rings --------------------------------------------------------------------------------------- */

struct Radial {
  KtDouble R;  // rings from the axis
  KtVector o;  // offset from the trunk centre
  KtFloat h;   // along the axis
};

// The ring count at offset o from the trunk centre, with h = o . D along the axis.
KtDouble radial_distance_randomised(const Wood &w, const KtVector &o, KtFloat h) {
  const KtVector &D = w.direction;
  const KtFloat rr = dot(o, o) - h * h;
  // Rounding can leave rr slightly below zero for a point near the axis; the square root would
  // then be not-a-number and spoil the colour.
  const KtFloat radius = rr > 0 ? std::sqrt(rr) : 0.0f;
  KtDouble R = static_cast<KtDouble>(radius) * w.inverse_spacing;
  if (w.gnarl != 0) {
    const auto k = static_cast<KtFloat>(0.09 * w.inverse_spacing);
    // Taking away half the axial part stretches the disturbance to twice its length along the
    // trunk, so rings wander slowly from end to end.
    const KtPoint q = scaled(axpy(o, -0.5f * h, D), k);
    R += 33.0 * w.gnarl * KiNoise3(&q);
  }
  if (w.fuzz_grain != 0) {
    // The axial part is scaled by grain_scale and then by 1 / (spacing x grain_scale), which
    // leaves h / spacing. At a grain_scale of 0.4 the fine noise is thus 2.5 times longer along
    // the trunk than across it.
    const KtPoint q = scaled(axpy(o, -h * (1 - w.grain_scale), D), w.grain_factor);
    // Doubling and subtracting 1 makes noise of 0.5 neutral, so this term moves a ring edge either
    // way by a fraction of a ring.
    R += (2.0 * KiNoise3(&q) - 1.0) * w.fuzz_grain;
  }
  return R;
}

// The ring count at a point, and with it the offset and h the grain needs.
Radial radial_distance_extended(const Wood &w, const KtPoint &p) {
  Radial r;
  r.o = sub(p, w.centre);
  r.h = dot(r.o, w.direction);
  r.R = radial_distance_randomised(w, r.o, r.h);
  return r;
}
KtDouble radial_distance(const Wood &w, const KtPoint &p) { return radial_distance_extended(w, p).R; }

inline KtFloat profile(const Wood &w, KtDouble f) {
  return KiSmoothStep(w.ring_start, w.rise_end, f) * (1 - KiSmoothStep(w.fall_start, 1, f));
}

// The grain weight at an offset (never above 1).
KtFloat grain_weight(const Wood &w, const KtVector &o, KtFloat h) {
  // Only 0.15 of the axial distance remains, which draws the noise out into streaks nearly seven
  // times longer than they are wide.
  const KtPoint q = scaled(axpy(o, -0.85f * h, w.direction), w.grain_factor);
  const KtFloat k = KiNoise3(&q);
  // Noise up to 0.5 gives no grain, which leaves gaps between streaks. With grain 1, noise of 0.75
  // gives a weight of 0.5; a larger grain reaches the cap of 1 sooner.
  return std::min(1.0f, w.grain * std::max(0.0f, 2 * (k - 0.5f)));
}

KtColour wood_pattern(const Wood &w, const KtPoint &p) {
  const Radial r = radial_distance_extended(w, p);
  KtColour c = mix(w.wood, w.ring, profile(w, frac(r.R)));
  if (w.grain > 0) c = mix(c, w.grain_colour, grain_weight(w, r.o, r.h));
  return c;
}

// The integral of the ring profile from lo to hi within one ring (midpoint rule on
// the quadratic edges).
KtDouble profile_integral(const Wood &w, KtDouble lo, KtDouble hi) {
  // Expects lo <= hi, both within 0 to 1. The branches ask where hi falls, then where lo falls,
  // and add up rise, flat top and fall. With the defaults, 0 to 1 gives 0.15 for the rise, 0.3 for
  // the top and 0.05 for the fall.
  const KtDouble S = w.ring_start, A = w.rise_end, F = w.fall_start;
  KtDouble E = 0;
  if (hi < S) {
    E = 0;
  } else if (hi < A) {
    const KtDouble l = std::max(lo, S);
    E = KiSmoothStep(S, A, (l + hi) / 2) * (hi - l);
  } else if (hi < F) {
    if (lo >= A) {
      E = hi - lo;
    } else {
      const KtDouble l = std::max(lo, S);
      E = KiSmoothStep(S, A, (l + A) / 2) * (A - l) + (hi - A);
    }
  } else {
    KtDouble G = 0, start = lo;
    if (lo < A) {
      const KtDouble l = std::max(lo, S);
      G = KiSmoothStep(S, A, (l + A) / 2) * (A - l) + (F - A);
      start = F;
    } else if (lo < F) {
      G = F - lo;
      start = F;
    }
    E = (hi - start) * (1 - KiSmoothStep(F, 1, (start + hi) / 2)) + G;
  }
  // The midpoint rule can overshoot on part of an edge. The cap holds the result to one ring's
  // full area, so that width - E in average_wood_colour cannot turn negative.
  return std::min<KtDouble>(E, w.width);
}

// average_wood_colour: the ring colour averaged over ring positions Rmin..Rmax.
KtColour average_wood_colour(const Wood &w, KtDouble rmin, KtDouble rmax) {
  KtDouble d = rmax - rmin;
  // Widens larger ranges so that they reach the mean colour sooner: a range of 0.4 grows by 0.1 at
  // each end to 0.6. The change is continuous at 0.15.
  if (d > 0.15) {
    const KtDouble e = 0.4 * (d - 0.15);
    rmin -= e, rmax += e;
    d = rmax - rmin;
  }
  const KtDouble n = std::floor(d);
  const KtDouble a = frac(rmin + n), b = frac(rmax);
  // True when the part left after n whole rings runs over a ring boundary. That part is then the
  // complement of b..a: for a final range of 2.7 to 3.2 with the defaults, E over 0.2..0.7 is
  // 0.25, so u = (0.5 - 0.25) / 0.5 = 0.5.
  const bool wrap = a > b;
  const KtDouble lo = std::min(a, b), hi = std::max(a, b);
  KtDouble u = 0;
  const KtDouble width = w.width;
  // Tiny ranges take the profile directly, which avoids dividing by a d near or at zero. From
  // three rings on, the leftover part matters little and the mean is used.
  if (d < 0.001) {
    u = profile(w, lo);
  } else if (d >= 3) {
    u = width;
  } else {
    const KtDouble E = profile_integral(w, lo, hi);
    u = wrap ? (width - E + n * width) / d : (n * width + E) / d;
  }
  return mix(w.wood, w.ring, static_cast<KtFloat>(u));
}

// The grain over a footprint of the given largest extent, faded to its mean once its
// streaks are smaller than the footprint.
KtColour with_grain(const Wood &w, KtColour c, const Radial &first, KtFloat extent) {
  if (!(w.grain > 0)) return c;
  KtFloat a = grain_weight(w, first.o, first.h);
  // The product is the footprint's extent measured in grain noise units. With the default factor
  // of 250, an extent of 0.056 is 14 units, so m = 0.5 and half the weight comes from the mean. A
  // zero extent makes m infinite, which leaves the grain unfaded.
  const KtFloat m = 7.0f / (extent * w.grain_factor);
  if (m < 1) a = a * m + (1 - m) * w.mean_grain;
  return mix(c, w.grain_colour, a);
}

// xyz_cube_wood_pattern: the box from c - x / 2 with extents x.
KtColour xyz_cube_wood_pattern(const Wood &w, const KtPoint &c, const KtVector &x) {
  KtPoint p{c.x - x.x / 2, c.y - x.y / 2, c.z - x.z / 2};
  const Radial first = radial_distance_extended(w, p);
  KtDouble lo = first.R, hi = first.R;
  // A walk along the box edges that reaches each remaining corner once: three steps finish the
  // lower face, the fourth rises in z and the last three go round the upper face. The order
  // matters because each step starts where the previous one ended.
  const KtVector steps[] = {{x.x, 0, 0}, {0, x.y, 0}, {-x.x, 0, 0}, {0, 0, x.z}, {x.x, 0, 0}, {0, -x.y, 0},
                            {-x.x, 0, 0}};
  // A box without depth needs just its four lower corners; the plank sampler passes such flat
  // boxes.
  const int n = x.z > 0 ? 7 : 3;
  for (int i = 0; i < n; ++i) {
    p = {p.x + steps[i].x, p.y + steps[i].y, p.z + steps[i].z};
    const KtDouble R = radial_distance(w, p);
    lo = std::min(lo, R), hi = std::max(hi, R);
  }
  const KtColour col = average_wood_colour(w, lo, hi);
  return with_grain(w, col, first, std::max({x.x, x.y, x.z}));
}

// sti_2_trunk: the point of the virtual trunk at which plank k's wood is cut.
KtPoint sti_2_trunk(const Wood &w, const SiPlankLayout &q, KtInt32 k, KtFloat s, KtFloat t) {
  // Plank number to grid cell: b planks side by side, d rows along x, then a new layer 0.03 higher
  // in z. With b = 9 and db = 180, plank 200 has i = 20, so row 2, column 2 and z = -0.42.
  // Negative numbers share the cell of plank 0.
  const auto kk = static_cast<std::uint64_t>(k < 0 ? 0 : k);
  const std::uint64_t i = kk % w.db;
  const KtFloat x = q.L * (static_cast<KtFloat>(i / w.b) + s);
  KtFloat y = q.W * (static_cast<KtFloat>(i % w.b) + t + 0.2f * static_cast<KtFloat>(kk % 2));
  KtFloat z = 0.03f * static_cast<KtFloat>(kk / w.db) - 0.45f;
  // Here o is the plank's centre line in y, independent of t, so the whole plank moves as one
  // piece and its pattern stays unbroken. Planks nearer the plane y = 0 than 0.37 |z| move out to
  // that distance and closer in z: o = 0.05 at z = -0.45 gives m = 0.1665 and z of about -0.38.
  const KtFloat m = 0.37f * std::fabs(z), o = y + (0.5f - t) * q.W;
  if (m > o) {
    y += m - o;
    z *= 1 - 0.5f * o / m;
  }
  return {x, y, z};
}

// The unsigned cast keeps the index within the table for negative plank numbers too. Brightness
// repeats after 1000 planks.
inline KtFloat plank_factor(const Wood &w, KtInt32 k) { return w.plank[static_cast<std::uint32_t>(k) % kPlankFactors]; }

/* ---- the kind functions ------------------------------------------------------------------------ */

void *ks_si_wood_create(void) {
  auto *w = static_cast<Wood *>(KiAllocate(sizeof(Wood)));
  if (!w) return nullptr;
  defaults(w);
  // Both kinds are created here, so a new plank record has only the plain wood values derived; its
  // table and grid wait for ks_si_wrp_wood_reset.
  if (initialise_wood_parameters(w) != 0) {
    KiDeallocate(w);
    return nullptr;
  }
  return w;
}

KtStatus ks_si_wood_destroy(void *data) { return ks_si_pattern_record_destroy(data); }

void *ks_si_wood_copy(const void *data) { return ks_si_pattern_record_copy(data, sizeof(Wood)); }

KtStatus ks_si_wood_reset(void *data) { return data ? initialise_wood_parameters(static_cast<Wood *>(data)) : kRefused; }
KtStatus ks_si_wrp_wood_reset(void *data) { return data ? wrp_wood_reset(static_cast<Wood *>(data)) : kRefused; }

inline bool is_float(const _data *v) { return v->type == KI_TYPE_FLOAT; }
inline bool is_colour(const _data *v) { return v->type == KI_TYPE_COLOUR; }

KtStatus ks_si_wood_set_arg(void *data, KtNat32 index, const _data *v) {
  auto *w = static_cast<Wood *>(data);
  if (!w || !v) return kRefused;
  const KtFloat f = v->value.flt;
  // Checks the type before storing, and a refused value leaves the field as it was. Not-a-number
  // fails the range tests passed in as ok.
  auto set_float = [&](KtFloat *field, bool ok) {
    if (!is_float(v) || !ok) return kRefused;
    *field = f;
    return KtStatus{0};
  };
  auto set_colour = [&](KtColour *field) {
    if (!is_colour(v)) return kRefused;
    *field = v->value.colour;
    return KtStatus{0};
  };
  switch (index) {
    case 2:
      if (!is_float(v)) return kRefused;
      if (f > 1e-6f) {
        w->spacing = f;
        return 0;
      }
      // Unlike the other arguments, a spacing that is too small still changes the record: it is
      // stored as 1e-6 while the call reports refusal.
      w->spacing = 1e-6f;
      return kRefused;
    case 3:
      if (v->type != KI_TYPE_POINT) return kRefused;
      w->centre = v->value.point;
      return 0;
    case 4: {
      if (v->type != KI_TYPE_VECTOR) return kRefused;
      const KtVector &d = v->value.vector;
      // The same least length as in the reset, which divides by it. The vector is stored
      // unnormalised until then.
      if (!(std::sqrt(dot(d, d)) >= 0.001f)) return kRefused;
      w->direction = d;
      return 0;
    }
    case 5: return set_colour(&w->wood);
    case 6: return set_colour(&w->ring);
    // Only the lower bound is checked here; a width above 1 is stored and makes the next reset
    // refuse.
    case 7: return set_float(&w->width, f >= 0);
    case 8: return set_float(&w->fuzz_in, f >= 0);
    case 9: return set_float(&w->fuzz_out, f >= 0);
    case 10: return set_float(&w->gnarl, f >= 0);
    case 11: return set_float(&w->grain, f >= 0);
    case 12: return set_float(&w->fuzz_grain, f >= 0);
    case 13: return set_colour(&w->grain_colour);
    case 14: return set_float(&w->grain_scale, f >= 1e-6f);
    case 15: return set_colour(&w->groove);
    case 16:
      if (v->type != KI_TYPE_POINTER) return kRefused;
      w->space = static_cast<KtTextureSpace2D *>(v->value.ptr);
      return 0;
    case 17: return set_float(&w->variation, f >= 0 && f <= 1);
    default: return kRefused;
  }
}

KtStatus ks_si_wood_get_arg(void *data, KtNat32 index, _data *v) {
  const auto *w = static_cast<const Wood *>(data);
  if (!w || !v) return kRefused;
  switch (index) {
    case 2: *v = ki::data_float(w->spacing); return 0;
    case 3:
      *v = ki::data_none();
      v->type = KI_TYPE_POINT;
      v->value.point = w->centre;
      return 0;
    case 4:
      *v = ki::data_none();
      v->type = KI_TYPE_VECTOR;
      v->value.vector = w->direction;
      return 0;
    case 5: *v = ks_si_colour_data(w->wood); return 0;
    case 6: *v = ks_si_colour_data(w->ring); return 0;
    case 7: *v = ki::data_float(w->width); return 0;
    case 8:
    // Numbers from 80 up read derived values and cannot be set. This one and 96 share the fields
    // of 8 and 9, because the reset writes the fitted fuzz back into the arguments.
    case 95: *v = ki::data_float(w->fuzz_in); return 0;
    case 9:
    case 96: *v = ki::data_float(w->fuzz_out); return 0;
    case 10: *v = ki::data_float(w->gnarl); return 0;
    case 11: *v = ki::data_float(w->grain); return 0;
    case 12: *v = ki::data_float(w->fuzz_grain); return 0;
    case 13: *v = ks_si_colour_data(w->grain_colour); return 0;
    case 14: *v = ki::data_float(w->grain_scale); return 0;
    case 15: *v = ks_si_colour_data(w->groove); return 0;
    case 16: *v = ki::data_ptr(w->space); return 0;
    case 17: *v = ki::data_float(w->variation); return 0;
    case 80: *v = ki::data_float(w->inverse_spacing); return 0;
    case 81: *v = ki::data_float(w->spacing_grain); return 0;
    case 82: *v = ki::data_float(w->fall_start); return 0;
    case 83: *v = ki::data_float(w->ring_start); return 0;
    case 84: *v = ki::data_float(w->rise_end); return 0;
    case 85: *v = ki::data_float(w->rise_width); return 0;
    case 86: *v = ki::data_float(w->fall_width); return 0;
    case 87: *v = ki::data_float(w->smaller_edge); return 0;
    case 88: *v = ks_si_colour_data(w->mean); return 0;
    case 89: *v = ki::data_float(w->mean_grain); return 0;
    case 90: *v = ki::data_float(w->grain_factor); return 0;
    case 91: *v = ki::data_float(w->mean_plank); return 0;
    // The 64-bit counts are returned as floats, so large ones are rounded.
    case 92: *v = ki::data_float(static_cast<KtFloat>(w->b)); return 0;
    case 93: *v = ki::data_float(static_cast<KtFloat>(w->d)); return 0;
    case 94: *v = ki::data_float(static_cast<KtFloat>(w->db)); return 0;
    default: return kRefused;
  }
}

KtStatus ks_si_wood_sample_point(void *data, KtColour *colour, const _KtPatternSample *s) {
  *colour = wood_pattern(*static_cast<const Wood *>(data), s->point);
  return 0;
}

KtStatus ks_si_wood_sample_area(void *data, KtColour *colour, const _KtPatternSample *s) {
  const Wood &w = *static_cast<const Wood *>(data);
  KtPoint corners[kSiFootprintCorners];
  KtNat32 n = 0;
  // Without a footprint the area sample becomes a point sample.
  if (!ks_si_pattern_footprint(s, corners, &n)) return ks_si_wood_sample_point(data, colour, s);
  Radial first{0, {0, 0, 0}, 0};
  KtDouble lo = 0, hi = 0;
  KtPoint bmin{0, 0, 0}, bmax{0, 0, 0};
  for (KtNat32 i = 0; i < n; ++i) {
    const Radial r = radial_distance_extended(w, corners[i]);
    const KtPoint &p = corners[i];
    if (i == 0) {
      // The grain is evaluated at the first corner only; with_grain makes up for this by fading
      // towards the mean as the box grows.
      first = r;
      lo = hi = r.R;
      bmin = bmax = p;
      continue;
    }
    lo = std::min(lo, r.R), hi = std::max(hi, r.R);
    bmin = {std::min(bmin.x, p.x), std::min(bmin.y, p.y), std::min(bmin.z, p.z)};
    bmax = {std::max(bmax.x, p.x), std::max(bmax.y, p.y), std::max(bmax.z, p.z)};
  }
  const KtColour c = average_wood_colour(w, lo, hi);
  *colour = with_grain(w, c, first, std::max({bmax.x - bmin.x, bmax.y - bmin.y, bmax.z - bmin.z}));
  return 0;
}

// The texture s and t of the sample, scaled by the replication.
bool wrapped_layout(const Wood &w, SiPlankLayout *q) { return w.space && ks_si_texspace2d_planks(w.space, q); }

KtStatus ks_si_wrp_wood_sample_point(void *data, KtColour *colour, const _KtPatternSample *) {
  const Wood &w = *static_cast<const Wood *>(data);
  SiPlankLayout q{};
  if (!wrapped_layout(w, &q)) return kRefused;
  const SiContext *c = ks_si_context();
  const KtShaderGlobals *g = c ? c->globals : nullptr;
  const KtFloat s0 = (g ? g->s : 0.0f) * q.inverse_scale, t0 = (g ? g->t : 0.0f) * q.inverse_scale;
  KtFloat s = 0, t = 0;
  KtInt32 k = 0;
  ks_si_texspace2d_plank_at(w.space, s0, t0, &s, &t, &k);
  // Here s and t run from 0 to 1 over the plank. Each plank gives up a strip at all four sides, so
  // a groove is made of two halves from neighbouring planks.
  if (s < q.half_along || s > 1 - q.half_along || t < q.half_across || t > 1 - q.half_across) {
    *colour = w.groove;
    return 0;
  }
  *colour = times(wood_pattern(w, sti_2_trunk(w, q, k, s, t)), plank_factor(w, k));
  return 0;
}

KtStatus ks_si_wrp_wood_sample_area(void *data, KtColour *colour, const _KtPatternSample *sample) {
  const Wood &w = *static_cast<const Wood *>(data);
  SiPlankLayout q{};
  if (!wrapped_layout(w, &q)) return kRefused;
  SiPlankFootprint f{};
  ks_si_texspace2d_plank_filter(w.space, &f);
  if (f.corners == 0) return ks_si_wrp_wood_sample_point(data, colour, sample);
  // A footprint wholly in the groove needs no wood evaluation at all.
  if (f.groove >= 1) {
    *colour = w.groove;
    return 0;
  }
  const KtInt32 k = f.id;
  // Fades a plank's own brightness towards the mean as the filter weight drops: a factor of 0.92
  // with mean 0.96 gives 0.94 at weight 0.5.
  auto weighted = [&](KtInt32 id) { return w.mean_plank + (plank_factor(w, id) - w.mean_plank) * f.weight; };
  KtColour c{};
  // The share is the neighbour's part of the mix. From 0.001 up, the footprint is treated as a
  // flat box in each of the two planks; below that it lies in practice in one plank, and its
  // actual corners are used.
  if (f.share >= 0.001f) {
    const KtVector x{f.along * q.L, f.across * q.W, 0};
    c = times(xyz_cube_wood_pattern(w, sti_2_trunk(w, q, k, f.local_s, f.local_t), x), weighted(k));
    if (f.share > 0.001f) {
      KtFloat s = f.centre_s, t = f.centre_t;
      // Moves the centre by half the footprint, at most q.L or q.W, over the edge the filter
      // names, so that the lookup finds the plank on the other side.
      const KtFloat ds = std::min(q.L, f.extent_s / 2), dt = std::min(q.W, f.extent_t / 2);
      switch (f.edge) {
        case 1: s += ds; break;
        case 2: s -= ds; break;
        case 3: t += dt; break;
        case 4: t -= dt; break;
        default: break;
      }
      KtFloat s2 = 0, t2 = 0;
      KtInt32 k2 = 0;
      ks_si_texspace2d_plank_at(w.space, s, t, &s2, &t2, &k2);
      const KtColour nb = times(xyz_cube_wood_pattern(w, sti_2_trunk(w, q, k2, s2, t2), x), weighted(k2));
      c = mix(c, nb, f.share);
    }
  } else {
    Radial first{0, {0, 0, 0}, 0};
    KtDouble lo = 0, hi = 0;
    KtFloat smin = 0, smax = 0, tmin = 0, tmax = 0;
    for (KtNat32 i = 0; i < f.corners; ++i) {
      // All corners are mapped with the same plank number, so they lie in one piece of trunk and
      // their ring counts form a meaningful range.
      const Radial r = radial_distance_extended(w, sti_2_trunk(w, q, k, f.corner_s[i], f.corner_t[i]));
      if (i == 0) {
        first = r;
        lo = hi = r.R;
        smin = smax = f.corner_s[i];
        tmin = tmax = f.corner_t[i];
        continue;
      }
      lo = std::min(lo, r.R), hi = std::max(hi, r.R);
      smin = std::min(smin, f.corner_s[i]), smax = std::max(smax, f.corner_s[i]);
      tmin = std::min(tmin, f.corner_t[i]), tmax = std::max(tmax, f.corner_t[i]);
    }
    c = with_grain(w, average_wood_colour(w, lo, hi), first, std::max(smax - smin, tmax - tmin));
    c = times(c, weighted(k));
  }
  // Grooves are blended last, over the finished wood colour and unaffected by plank brightness: a
  // groove part of 0.25 leaves three quarters wood.
  if (f.groove > 0) c = mix(w.groove, c, 1 - f.groove);
  *colour = c;
  return 0;
}

}  // namespace

const _KtPattern ks_si_wood_kind = {KI_PATTERN_WOOD, nullptr,      ks_si_wood_create,  ks_si_wood_destroy,
                                    ks_si_wood_copy,       ks_si_wood_reset,   ks_si_wood_get_arg, ks_si_wood_set_arg,
                                    ks_si_wood_sample_point, ks_si_wood_sample_area};
// Differs from the plain kind in its number, reset and two samplers; the record and its argument
// numbers are the same.
const _KtPattern ks_si_wrp_wood_kind = {KI_PATTERN_WRAPPED_WOOD, nullptr,      ks_si_wood_create,  ks_si_wood_destroy,
                                        ks_si_wood_copy,               ks_si_wrp_wood_reset,    ks_si_wood_get_arg, ks_si_wood_set_arg,
                                        ks_si_wrp_wood_sample_point,        ks_si_wrp_wood_sample_area};
