// "wrapped roof tiles": a bump of overlapping roof tiles in rows along t, in eight
// shapes, with a height field of its own (no helpers). Each tile rises across its row
// from its lower edge to the edge hidden under the next row, so the roof climbs by
// one tile thickness per row and drops back by one thickness where the next row
// begins; "height variation" adds a noise grain that fades out near the tile edges.
// The depth of the relief is the tile thickness: the shader has no amplitude.
//
// The uniforms entry works the arguments out into a height record (single precision)
// whose five vectors the real-time texts also receive; the shading entry tilts N by
// the record's height field through the finite-difference normal.

#include <algorithm>
#include <cmath>

#include "lt_bump.h"
#include "lt_helper_bump.h"
#include "lt_lookup.h"
#include "lt_roof_tiles.h"

namespace {

using namespace lt;

// These values index d->args and the rows of kParamRows, so both must keep the same order. The
// static_assert near the rows compares only the counts; two swapped rows would still compile.
enum Arg : KtNat32 { kScale, kPattern, kLength, kWidth, kThickness, kVariation, kVariationScale };
// The five Params slots have to stay adjacent and in this order, because the uniforms entry
// reaches them as kParams0 + i.
enum Uniform : KtNat32 { kRecord, kParams0, kParams1, kParams2, kParams3, kParams4, kProgramPattern };
enum Shape : KtInt32 { kFlat, kScalloped, kDiamond, kHexagonal, kClassic, kEspana, kSpanish, kRoma, kShapes };

/* ---- the uniforms ----------------------------------------------------------------------------------- */

// The row pitch pr and column pitch pc in scene units, and the frequencies that count
// rows and columns.
struct Pitches {
  KtFloat pr, pc;
};
// Called first with the plain pitches of work_out, then again by the diamond and the hexagon,
// whose slanted joints lengthen the row; the later call replaces both frequencies.
void set_frequencies(RoofHeights &r, Pitches q) {
  r.rf = 1 / q.pr;
  r.cf = 1 / q.pc;
}

// The soft sides of a tile across s and its exposed end along t: Flat and the waved
// rows.
void straight_tiles(RoofHeights &r, Pitches q) {
  // Half of the joint, which is one tile thickness wide and is shared by the two tiles beside it.
  const KtFloat half = 0.5f * r.S * r.T;
  // Limits of the two side blends in fractions of a column: up from x to y, down from z to w. With
  // S = 1, T = 0.03 and W = 0.7 the pitch is 0.73 and half is 0.015, giving 0, 0.0205, 0.9795 and
  // 1.
  r.p[0] = KtHPoint{0, static_cast<KtFloat>(KtDouble{half} / q.pc), static_cast<KtFloat>((q.pc - KtDouble{half}) / q.pc),
                    1};
  // The exposed end fades from here to 1. With L = 1, T = 0.03 and S = 1 that is from 1 / 1.03 =
  // 0.971, so the blend takes up the thickness part of the row pitch.
  r.p[1].z = r.S * r.L / q.pr;
  r.p[1].w = 1;
}

void scalloped_tiles(RoofHeights &r, Pitches q) {
  // Run first for the side limits in p[0], which the scalloped tile shares; the z and w of p[1] it
  // also writes are replaced below by the radii of the rounded end.
  straight_tiles(r, q);
  const KtFloat half_width = 0.5f * r.S * r.W;
  r.p[1].z = static_cast<KtFloat>(KtDouble{half_width} / q.pr);
  r.p[1].w = (r.S * r.T + half_width) / q.pr;
  r.p[2].y = half_width / q.pr;
  // The column pitch divided by the row pitch. It turns a distance across the column into row
  // units, so that scalloped() can measure a radius from p and r together.
  r.p[2].z = (r.S * r.W + r.S * r.T) / q.pr;
}

void diamond_tiles(RoofHeights &r) {
  // A tile without width would divide by zero: the steepest diamond stands in.
  constexpr KtFloat kSteepest = 100000;
  const KtFloat F = r.W > 0 ? r.L / r.W : kSteepest;
  // F * J comes to 2T x sqrt(F^2 + 1), the length the slanted joint adds to a row, and J is its
  // share of the column. For L = 1, W = 0.7 and T = 0.03, F is 1.429, J is 0.073 and the row pitch
  // becomes 1.105 at S = 1.
  const KtFloat J = (2 * r.T / F) * std::sqrt(F * F + 1);
  const Pitches q{(F * J + r.L) * r.S, (J + r.W) * r.S};
  set_frequencies(r, q);
  r.p[1].x = 0;
  r.p[1].y = F * J * r.S / q.pr;
  r.p[2].z = (r.T + r.W) * r.S / q.pr;
  constexpr KtDouble kLeastCosine = 1e-6;
  // The cosine divides the next line, so it is kept away from zero; the floor takes effect for
  // slopes F above about a million.
  const KtDouble cs = std::max(std::cos(std::atan(static_cast<KtDouble>(F))), kLeastCosine);
  r.p[4].y = static_cast<KtFloat>(1.5 * r.T / cs);
  // Chosen so that the edge line r = p[4].y + pm * p[2].w ends at r = 1 for pm = 0.5. With p[4].y
  // = 0.078 the slope is 1.843, and 0.078 + 0.5 * 1.843 gives 1.
  r.p[2].w = 2 - 2 * r.p[4].y;
}

// The hexagon's slanted edges rise J over half a tile width; G is the length they add
// to a row. Written as (2T / K) x sqrt(K^2 + 1) x K it is 0/0 where the edges are flat
// (W / 2 = sqrt(3) x L); 2T x sqrt(K^2 + 1) is the same value, finite there too.
void hexagonal_tiles(RoofHeights &r) {
  const KtFloat h = r.W / 2;
  // J turns negative when half the width exceeds sqrt(3) x L, and the slanted edges then lean the
  // other way. For L = 1 and W = 0.7 it is (2 - 1.059) / 3 = 0.314.
  const KtFloat J = (2 * r.L - std::sqrt(r.L * r.L + h * h)) / 3;
  const KtFloat K = J / h;
  const KtFloat G = 2 * r.T * std::sqrt(K * K + 1);
  const Pitches q{(r.L + G) * r.S, (r.W + r.T) * r.S};
  set_frequencies(r, q);
  r.p[1].x = 0;
  r.p[1].y = static_cast<KtFloat>(0.75 * G * r.S / q.pr);
  // The side joint in the mirrored column coordinate, which ends at 0.5. The difference w - z is
  // the joint width, and hexagonal() reuses it for the joint at the other end, pm = 0.
  r.p[0].z = 0.5f - r.S * r.T / q.pc;
  r.p[0].w = 0.5f;
  r.p[2].z = q.pc / q.pr;
  // The slope of the slanted edge in row fractions per column fraction: K scaled by the pitch
  // ratio. With the numbers above it is 0.896 * 0.676 = 0.605.
  r.p[2].w = J * r.p[2].z / h;
}

void work_out(RoofHeights &r, const _data *a) {
  r.pattern = static_cast<KtInt32>(a[kPattern].value.enumeration);
  r.L = a[kLength].value.flt;
  r.W = a[kWidth].value.flt;
  r.T = a[kThickness].value.flt;
  r.S = a[kScale].value.flt;
  // A variation of 1 gives a factor of 0.1, which multiplies the centred noise. It is an unscaled
  // height like T; the scale comes in at the end of roof_tiles_st_func.
  r.ga = a[kVariation].value.flt / 10;
  r.gs = a[kVariationScale].value.flt;
  r.gf = 1 / r.gs;
  const Pitches q{(r.T + r.L) * r.S, (r.T + r.W) * r.S};
  set_frequencies(r, q);
  // Uses the plain row pitch, before the switch can replace it. scalloped() adds this to p[2].y to
  // find where the rounded end starts.
  r.p[2].x = r.S * r.T / q.pr;
  r.p[3].x = r.p[3].y = r.T;
  switch (r.pattern) {
    case kFlat:
    case kClassic:
    case kEspana:
    case kSpanish:
    case kRoma: straight_tiles(r, q); break;
    case kScalloped: scalloped_tiles(r, q); break;
    case kDiamond: diamond_tiles(r); break;
    case kHexagonal: hexagonal_tiles(r); break;
    default: break;
  }
  r.p[3].z = r.ga;
  r.p[3].w = r.gf;
  r.p[4].x = r.gs;
  // Copied after the switch, because the diamond and the hexagon set new frequencies inside it;
  // copied earlier, the real-time texts would count rows and columns of another pitch.
  r.p[4].z = r.rf;
  r.p[4].w = r.cf;
}

// Unlike the helper-based bumps this leaves the stamps alone: it runs again only
// after an argument changes.
KtStatus ki_uniforms_function_wrapped_roof_tiles_displacement(void *data) {
  KtShaderData *d = data_of(data);
  auto *r = record_of<RoofHeights>(d, kRecord);
  // Without a record nothing is written to the uniforms, and the status is the same 0 as after a
  // full run.
  if (!r) return 0;
  work_out(*r, d->args);
  for (KtNat32 i = 0; i < 5; ++i) d->uniforms[kParams0 + i].value.hpoint = r->p[i];
  d->uniforms[kProgramPattern].value.flt =
      r->pattern >= 0 && r->pattern < kShapes ? static_cast<KtFloat>(r->pattern) : 0.0f;
  return 0;
}

}  // namespace

/* ---- the height field ------------------------------------------------------------------------------- */

namespace lt {

namespace {

// The fraction of x in [0, 1), in double precision.
KtDouble frac(KtDouble x) {
  // fmod keeps the sign of x: -0.25 stays -0.25, and the added 1 turns it into 0.75, so the
  // pattern runs on across zero instead of mirroring there.
  const KtDouble f = std::fmod(x, 1.0);
  return x >= 0 ? f : f + 1;
}
KtFloat ffrac(KtDouble x) { return static_cast<KtFloat>(frac(x)); }
// x modulo 2, in [0, 2).
KtDouble mod2(KtDouble x) {
  const KtDouble m = std::fmod(x, 2.0);
  return x < 0 ? m + 2 : m;
}
KtFloat ss(KtDouble lo, KtDouble hi, KtDouble x) { return KiSmoothStep(lo, hi, x); }
// Folds a column about its middle, so that both slanted sides of a tile share one formula: 0.8 and
// 0.2 both give 0.2.
KtFloat mirrored(KtFloat p) { return p > 0.5f ? 1 - p : p; }

// What a shape gives the combination: the base height B, the side and end factors A
// and E, whether the point lies on a tile lowered under its neighbour, and where and
// how near an edge the grain is taken.
struct Profile {
  KtDouble B = 0;
  KtFloat A = 0, E = 0;
  // Set by hexagonal() alone, inside the side joint of the tile that lies below; combined() needs
  // it to pick the right blend there.
  bool lowered = false;
  KtDouble gu = 0, gv = 0;
  // Signed distance to the nearest edge or blend, in fractions of a row or column and capped at 1.
  // It is negative inside a blend, where the smoothstep of grain_of gives 0.
  KtDouble d = 0;
};

// The row of a staggered shape: its coordinate across the row r in [0, 1), every
// second row's tiles shifted half a tile along s. True for the shifted rows.
bool stagger(KtDouble v, KtDouble &u, KtFloat &r, KtDouble &w) {
  // Halving v puts two rows into one period, so one fraction yields both the parity and the place
  // in the row. For v = 3.25, w is 1.625 and f is 0.625: a shifted row with r = 0.25. The callers
  // that use this function also keep w as the grain coordinate along t.
  w = 0.5 * v;
  const KtFloat f = ffrac(w);
  if (f >= 0.5f) {
    r = 2 * (f - 0.5f);
    u -= 0.5;
    return true;
  }
  r = 2 * f;
  return false;
}

Profile flat(const RoofHeights &k, KtDouble u, KtDouble v) {
  Profile o;
  KtFloat r;
  stagger(v, u, r, o.gv);
  const KtFloat p = ffrac(u);
  const KtHPoint &P0 = k.p[0], &P1 = k.p[1];
  // The lower of the rising and the falling side blend: 1 on the body of the tile, 0 at the column
  // borders p = 0 and p = 1.
  o.A = std::min(ss(P0.x, P0.y, p), 1 - ss(P0.z, P0.w, p));
  o.E = 1 - ss(P1.z, P1.w, r);
  o.d = std::min({KtDouble{r}, 1.0, KtDouble{p - P0.y}, KtDouble{P0.z - p}, KtDouble{P1.z - r}});
  o.gu = u;
  // The slope runs from T at r = 0 to 2T at r = 1. At the exposed end E reaches 0 and combined()
  // takes T off again, so away from the side joints the row ends at T, exactly where the next row
  // starts.
  o.B = k.T + r * k.T;
  return o;
}

Profile scalloped(const RoofHeights &k, KtDouble u, KtDouble v) {
  Profile o;
  KtFloat r;
  const bool upper = stagger(v, u, r, o.gv);
  KtFloat p = ffrac(u);
  const KtHPoint &P0 = k.p[0], &P1 = k.p[1], &P2 = k.p[2];
  // By construction this equals P1.w, the outer radius of the rounded end. With L = 1, W = 0.7, T
  // = 0.03 and S = 1 it is 0.340 + 0.029 = 0.369, so the curve starts at r = 0.631.
  const KtFloat overlap = P2.y + P2.x;
  KtFloat e = 1;
  bool next = false;
  o.E = 1;
  if (r > 1.0 - overlap) {  // the rounded end of the tile
    const KtFloat dx = (p - 0.5f) * P2.z, dy = static_cast<KtFloat>(r - (1.0 - overlap));
    // Doubling dy squared flattens the curve along t. In the middle of the tile the radius 0.369
    // is reached at dy = 0.261, about r = 0.892, well before the row ends.
    const auto dist = static_cast<KtFloat>(std::sqrt(KtDouble{dx} * dx + 2.0 * dy * dy));
    if (dist < P1.w) {
      o.E = 1 - ss(P1.z, P1.w, dist);
      e = std::min(P1.z - dist, 1.0f);
    } else {  // beyond the curve: the tile of the next row
      // Moves to the column count of the next row, whose shift is the opposite one: a shifted row
      // gives its half back, an unshifted row takes it. The grain then belongs to the tile that is
      // really seen here.
      u = upper ? u + 0.5 : u - 0.5;
      p = ffrac(p + 0.5);
      o.E = ss(P1.z, P1.w, dist);
      e = std::min(dist - P1.w, 1.0f);
      next = true;
    }
  }
  // Must follow the branch above, since p may by now be the coordinate on the tile of the next
  // row, whose side joints lie half a column away.
  o.A = std::min(ss(P0.x, P0.y, p), 1 - ss(P0.z, P0.w, p));
  o.d = std::min({e, p - P0.y, P0.z - p});
  o.gu = u;
  // Counts r from the start of the next row, which makes it negative here: r = 0.95 becomes -0.05
  // and the base height 0.95T, so that tile's slope continues backwards below T.
  if (next) r -= 1;
  o.B = k.T + r * k.T;
  return o;
}

Profile diamond(const RoofHeights &k, KtDouble u, KtDouble v) {
  Profile o;
  KtFloat r;
  const bool upper = stagger(v, u, r, o.gv);
  const KtFloat pm = mirrored(ffrac(u));
  const KtHPoint &P1 = k.p[1];
  // Signed distance along t from the slanted edge, positive beyond it. The edge runs from r =
  // p[4].y at the column border to r = 1 at the middle, which gives the tile its point.
  const KtFloat dist = r - k.p[4].y - pm * k.p[2].w;
  KtFloat e;
  if (dist > 0) {  // on the neighbouring tile
    u = upper ? u + 0.5 : u - 0.5;
    e = std::min(dist - P1.x, 1.0f);
  } else {
    e = std::min(-dist - P1.y, 1.0f);
  }
  // Rises from 0 on the edge to 1 at P1.y inside it. Beyond the edge E is 0 and combined() yields
  // B - T = r * T, the same height as counting r from the next row, so r needs no correction here.
  o.E = ss(P1.x, P1.y, -dist);
  o.A = 1;
  o.d = e;
  o.gu = u;
  o.B = k.T + r * k.T;
  return o;
}

Profile hexagonal(const RoofHeights &k, KtDouble u, KtDouble v) {
  Profile o;
  o.gv = 0.5 * v;
  const KtFloat f = ffrac(o.gv);
  KtFloat r, p;
  if (f >= 0.5f) {
    r = 2 * (f - 0.5f);
    // Only p takes the half tile shift; u stays as it came and goes unshifted into the grain. This
    // is why stagger(), which changes u, is not used here, and the real-time text does the same.
    p = ffrac(u - 0.5);
  } else {
    r = 2 * f;
    p = ffrac(u);
  }
  const KtFloat pm = mirrored(p);
  const KtHPoint &P0 = k.p[0], &P1 = k.p[1];
  const KtFloat dist = r - pm * k.p[2].w;
  o.E = 1 - ss(P1.x, P1.y, dist);
  // Past the blend of the slanted edge E is 0 and the point lies on the lower tile, whose side
  // joint is at pm = 0.5. Up to it the upper tile shows, with its joint at pm = 0.
  if (dist > P1.y) {
    o.A = 1 - ss(P0.z, P0.w, pm);
    // E is 0 here, so without the flag combined() would take the end blend and the joint of the
    // lower tile would vanish. Where A is 1 the flag can stay off, because the end blend already
    // gives the lowered height B - T.
    o.lowered = o.A < 1;
    o.d = std::min({dist - P1.y, 1.0f, P0.z - pm});
  } else {
    const KtFloat gap = P0.w - P0.z;
    o.A = ss(0, gap, pm);
    // Inside the blend no distance is needed, as combined() drops the grain where E lies strictly
    // between 0 and 1.
    const KtFloat e = dist < P1.x ? std::min(P1.x - dist, 1.0f) : 1.0f;
    o.d = std::min(e, pm - gap);
  }
  o.gu = u;
  o.B = k.T + r * k.T;
  return o;
}

// The waved rows: the row coordinate shifted by the wave a, the extra height q.
struct Wave {
  KtDouble a, q;
};

Wave classic_wave(KtDouble &u, KtDouble v) {
  // u is a reference, so the shift of the even rows also reaches waved(), which corrects it for
  // the grain once the wave is known.
  if (mod2(v) < 1) u += 0.5;
  KtFloat K = ffrac(u);
  // The profile repeats twice per column. At K = 0.15 the ramp gives y = 0.5, hence a row shift of
  // 0.025 and an extra height of 0.0375.
  if (K > 0.5f) K -= 0.5f;
  KtDouble y;
  if (K <= 0.1f || K >= 0.4f) y = 1;
  else if (K < 0.2f) y = (0.2 - K) / 0.1;
  else if (K < 0.3f) y = 0;
  else y = (K - 0.3) / 0.1;
  return {0.05 * y, 0.075 * y};
}
Wave espana_wave(KtDouble u) {
  const KtFloat p = ffrac(u);
  KtDouble y = 1;
  // A crest in the first half of the column and a trough in the second. 5.1 * 0.5^0.7 is 3.139,
  // very nearly pi, so both sines are close to 0 at p = 0.5 and the halves meet near y = 1.
  if (p >= 0.5f) y = std::sin(-5.1 * std::pow(1.0 - p, 0.7)) + 1;
  else if (p > 1e-6f) y = std::sin(5.1 * std::pow(KtDouble{p}, 0.7)) + 1;
  return {0.065 * y, 0.05 * y};
}
Wave spanish_wave(KtDouble u) {
  const KtFloat p = ffrac(u);
  // A half ellipse over the first 65 percent of the column, flat after it. Its top is at p = 0.325
  // with 0.5 * 0.325 = 0.1625; the range test keeps the argument of the root from going negative.
  const KtDouble y = p > 1e-6f && p < 0.65f ? 0.5 * std::sqrt(p * (0.65 - p)) : 0;
  return {y, y};
}
Wave roma_wave(KtDouble u) {
  const KtFloat z = mirrored(ffrac(u));
  KtDouble X = 0;
  // Arcs of radius 0.17 centred on the column border and, in the branch below, on its middle, with
  // a flat strip between. X peaks at 0.17, giving a shift of 0.0595 and a height of 0.085.
  if (z < 0.17f) X = std::sqrt((0.17 - z) * (0.17 + z));
  else if (z > 0.33f) X = std::sqrt((0.17 - (0.5 - z)) * (0.17 + (0.5 - z)));
  return {0.35 * X, 0.5 * X};
}

Profile waved(const RoofHeights &k, KtDouble u, KtDouble v) {
  Wave wave{0, 0};
  switch (k.pattern) {
    case kClassic: wave = classic_wave(u, v); break;
    case kEspana: wave = espana_wave(u); break;
    case kSpanish: wave = spanish_wave(u); break;
    default: wave = roma_wave(u); break;
  }
  // Shifting the row coordinate before taking its fraction bends the exposed edge of the tiles
  // along the wave; everything below has to work with v1, not v.
  const KtDouble v1 = v + static_cast<KtFloat>(wave.a);
  const KtFloat R = ffrac(v1);
  // classic_wave shifted u by the row of v, but the grain belongs to the row of v1. R > a means
  // both are the same row, so the shift is swapped; otherwise the wave crossed into the next row
  // and u already fits. For v = 2.98 and a = 0.05, R is 0.03 and u stays.
  if (k.pattern == kClassic && R > wave.a) u = mod2(v1) < 1 ? u - 0.5 : u + 0.5;
  // Comes after the wave was computed, so it moves the grain of alternate rows by half a column
  // and leaves the rounds of Roma aligned from row to row.
  if (k.pattern == kRoma && frac(0.5 * v1) < 0.5) u += 0.5;
  Profile o;
  const KtHPoint &P1 = k.p[1];
  o.E = 1 - ss(P1.z, P1.w, R);
  // These shapes have no side joints; the wave takes their place, and only the exposed end is
  // blended.
  o.A = 1;
  o.d = std::min({KtDouble{R}, 1.0, KtDouble{P1.z - R}});
  o.gu = u;
  o.gv = v1;
  o.B = static_cast<KtFloat>((k.T + R * k.T) + wave.q);
  return o;
}

Profile profile_of(const RoofHeights &k, KtDouble u, KtDouble v) {
  switch (k.pattern) {
    case kFlat: return flat(k, u, v);
    case kScalloped: return scalloped(k, u, v);
    case kDiamond: return diamond(k, u, v);
    case kHexagonal: return hexagonal(k, u, v);
    case kClassic:
    case kEspana:
    case kSpanish:
    case kRoma: return waved(k, u, v);
    default: return Profile{};  // no relief: the constant height -T
  }
}

// The grain fades out within this distance of a tile edge.
constexpr KtDouble kGrainEdge = 0.02;

KtDouble grain_of(const RoofHeights &k, const Profile &o) {
  if (k.ga == 0) return 0;  // no variation: no noise to look up
  const KtFloat noise = KiNoise2(o.gu * k.gf, o.gv * k.gf);
  // Subtracting a half centres the noise, so the grain can lower the surface as well as raise it.
  return (noise - 0.5f) * k.ga * ss(0, kGrainEdge, o.d);
}

// Blends the base height towards the tile below across the soft sides (A) and the
// exposed end (E); the grain stays off the blends.
KtFloat combined(const RoofHeights &k, const Profile &o, KtDouble G) {
  const KtDouble A = o.A, E = o.E, B = o.B, T = k.T;
  // The body of a tile, compared exactly with 1; the smoothsteps must reach that value for the
  // grain to show here.
  if (o.A == 1 && o.E == 1) return static_cast<KtFloat>(B + G);
  KtDouble b;
  // Picks the deeper of two cuts: the end removes (1 - E) * T, the side (1 - A) * T / 2, and the
  // first is larger exactly when E < 0.5 + 0.5 * A. With A = E = 0.5 the end wins, T / 2 against T
  // / 4.
  if (0.5 * A + 0.5 > E && !o.lowered) {
    b = E * B + (1 - E) * (B - T);
  } else {
    // The lower tile starts a full thickness down and its joint cuts half a thickness more, so the
    // bottom of that joint is at B - 1.5T.
    const KtDouble c = o.lowered ? -T : 0;
    b = A * (c + B) + (1 - A) * (c + B - 0.5 * T);
  }
  const auto h = static_cast<KtFloat>(b);
  if ((o.A > 0 && o.A < 1) || (o.E > 0 && o.E < 1)) return h;
  // Reached with both factors at 0 or 1 but not both 1, for instance on the tile below past an
  // end, which carries grain as well.
  return static_cast<KtFloat>(h + G);
}

}  // namespace

// heights must point to a RoofHeights that work_out has filled. The shape functions work in
// unscaled heights, and the scale multiplies the sum of relief and grain once, at the end.
KtFloat roof_tiles_st_func(KtDouble s, KtDouble t, void *heights) {
  const auto *k = static_cast<const RoofHeights *>(heights);
  const KtDouble u = k->cf * s, v = k->rf * t;
  const Profile o = profile_of(*k, u, v);
  const bool shaped = k->pattern >= 0 && k->pattern < kShapes;  // an unknown shape has no grain either
  return combined(*k, o, shaped ? grain_of(*k, o) : 0) * k->S;
}

}  // namespace lt

namespace {

using namespace lt;

// The record type and slot given here must match the record_of call in the uniforms entry and the
// type given to shade_surface, since all of them work on the same record.
constexpr KtShaderDataMethod ki_load_function_wrapped_roof_tiles_displacement =
    load_pattern<RoofHeights, kRecord, kWrappedBumpProgram>;
constexpr KtShaderDataMethod ki_unload_function_wrapped_roof_tiles_displacement = unload_pattern<kRecord>;
constexpr KtShaderExecuteFunc ki_shader_function_wrapped_roof_tiles_displacement =
    shade_surface<RoofHeights, roof_tiles_st_func>;

/* ---- the texts ------------------------------------------------------------------------------------------- */

// The heights of the software field, unscaled, at pos = (columns, rows): one function
// per family of shapes, each returning the combined height with its grain.
#define KI_LT_ROOF_HEIGHT(VEC2, VEC3, FRACT)                                                                  \
  KI_LT_BUMP_STEP                                                                                       \
  "float roof_combine(float B, float A, float E, bool lowered, " VEC2 " g, float d) {\n"                \
  "  float T = Params3.x;\n"                                                                            \
  "  float G = (ksd_snoise2(g * Params3.w) - 0.5) * Params3.z * bump_smoothstep(0.0, 0.02, d);\n"       \
  "  if (A == 1.0 && E == 1.0) return B + G;\n"                                                         \
  "  float b;\n"                                                                                        \
  "  if (0.5 * A + 0.5 > E && !lowered) b = E * B + (1.0 - E) * (B - T);\n"                             \
  "  else {\n"                                                                                          \
  "    float c = lowered ? -T : 0.0;\n"                                                                 \
  "    b = A * (c + B) + (1.0 - A) * (c + B - 0.5 * T);\n"                                              \
  "  }\n"                                                                                               \
  "  if ((A > 0.0 && A < 1.0) || (E > 0.0 && E < 1.0)) return b;\n"                                     \
  "  return b + G;\n"                                                                                   \
  "}\n"                                                                                                 \
  "float roof_mirror(float p) {\n"                                                                      \
  "  return p > 0.5 ? 1.0 - p : p;\n"                                                                   \
  "}\n"                                                                                                 \
  "float roof_staggered(" VEC2 " pos, float kind) {\n"                                                  \
  "  float T = Params3.x;\n"                                                                            \
  "  float u = pos.x;\n"                                                                                \
  "  float w = 0.5 * pos.y;\n"                                                                          \
  "  float f = " FRACT "(w);\n"                                                                         \
  "  bool upper = f >= 0.5;\n"                                                                          \
  "  float r = upper ? 2.0 * (f - 0.5) : 2.0 * f;\n"                                                    \
  "  if (kind > 2.5) {\n"                                                                               \
  "    float pm = roof_mirror(" FRACT "(upper ? u - 0.5 : u));\n"                                       \
  "    float dist = r - pm * Params2.w;\n"                                                              \
  "    float E = 1.0 - bump_smoothstep(Params1.x, Params1.y, dist);\n"                                  \
  "    if (dist > Params1.y) {\n"                                                                       \
  "      float A = 1.0 - bump_smoothstep(Params0.z, Params0.w, pm);\n"                                  \
  "      return roof_combine(T + r * T, A, E, A < 1.0, " VEC2 "(u, w),\n"                               \
  "                          min(min(dist - Params1.y, 1.0), Params0.z - pm));\n"                       \
  "    }\n"                                                                                             \
  "    float gap = Params0.w - Params0.z;\n"                                                            \
  "    float e = dist < Params1.x ? min(Params1.x - dist, 1.0) : 1.0;\n"                                \
  "    return roof_combine(T + r * T, bump_smoothstep(0.0, gap, pm), E, false, " VEC2 "(u, w),\n"       \
  "                        min(e, pm - gap));\n"                                                        \
  "  }\n"                                                                                               \
  "  if (upper) u = u - 0.5;\n"                                                                         \
  "  float p = " FRACT "(u);\n"                                                                         \
  "  if (kind > 1.5) {\n"                                                                               \
  "    float dist = r - Params4.y - roof_mirror(p) * Params2.w;\n"                                      \
  "    float e = dist > 0.0 ? min(dist - Params1.x, 1.0) : min(-dist - Params1.y, 1.0);\n"              \
  "    if (dist > 0.0) u = upper ? u + 0.5 : u - 0.5;\n"                                                \
  "    float E = bump_smoothstep(Params1.x, Params1.y, -dist);\n"                                       \
  "    return roof_combine(T + r * T, 1.0, E, false, " VEC2 "(u, w), e);\n"                             \
  "  }\n"                                                                                               \
  "  float E = 1.0;\n"                                                                                  \
  "  float e = 1.0;\n"                                                                                  \
  "  if (kind > 0.5) {\n"                                                                               \
  "    float o = Params2.y + Params2.x;\n"                                                              \
  "    if (r > 1.0 - o) {\n"                                                                            \
  "      float dx = (p - 0.5) * Params2.z;\n"                                                           \
  "      float dy = r - (1.0 - o);\n"                                                                   \
  "      float dist = sqrt(dx * dx + 2.0 * dy * dy);\n"                                                 \
  "      if (dist < Params1.w) {\n"                                                                     \
  "        E = 1.0 - bump_smoothstep(Params1.z, Params1.w, dist);\n"                                    \
  "        e = min(Params1.z - dist, 1.0);\n"                                                           \
  "      } else {\n"                                                                                    \
  "        u = upper ? u + 0.5 : u - 0.5;\n"                                                            \
  "        p = " FRACT "(p + 0.5);\n"                                                                   \
  "        E = bump_smoothstep(Params1.z, Params1.w, dist);\n"                                          \
  "        e = min(dist - Params1.w, 1.0);\n"                                                           \
  "        r = r - 1.0;\n"                                                                              \
  "      }\n"                                                                                           \
  "    }\n"                                                                                             \
  "  } else {\n"                                                                                        \
  "    E = 1.0 - bump_smoothstep(Params1.z, Params1.w, r);\n"                                           \
  "    e = min(min(r, 1.0), Params1.z - r);\n"                                                          \
  "  }\n"                                                                                               \
  "  float A = min(bump_smoothstep(Params0.x, Params0.y, p), 1.0 - bump_smoothstep(Params0.z, Params0.w, p));\n" \
  "  return roof_combine(T + r * T, A, E, false, " VEC2 "(u, w), min(min(e, p - Params0.y), Params0.z - p));\n" \
  "}\n"                                                                                                 \
  "float roof_waved(" VEC2 " pos, float kind) {\n"                                                      \
  "  float T = Params3.x;\n"                                                                            \
  "  float u = pos.x;\n"                                                                                \
  "  float v = pos.y;\n"                                                                                \
  "  float a = 0.0;\n"                                                                                  \
  "  float q = 0.0;\n"                                                                                  \
  "  if (kind < 4.5) {\n"                                                                               \
  "    if (" FRACT "(0.5 * v) < 0.5) u = u + 0.5;\n"                                                    \
  "    float K = " FRACT "(u);\n"                                                                       \
  "    if (K > 0.5) K = K - 0.5;\n"                                                                     \
  "    float y = 1.0;\n"                                                                                \
  "    if (K > 0.1 && K < 0.2) y = (0.2 - K) / 0.1;\n"                                                  \
  "    else if (K >= 0.2 && K < 0.3) y = 0.0;\n"                                                        \
  "    else if (K >= 0.3 && K < 0.4) y = (K - 0.3) / 0.1;\n"                                            \
  "    a = 0.05 * y;\n"                                                                                 \
  "    q = 0.075 * y;\n"                                                                                \
  "  } else {\n"                                                                                        \
  "    float p = " FRACT "(u);\n"                                                                       \
  "    if (kind < 5.5) {\n"                                                                             \
  "      float y = 1.0;\n"                                                                              \
  "      if (p >= 0.5) y = sin(-5.1 * pow(1.0 - p, 0.7)) + 1.0;\n"                                      \
  "      else if (p > 1e-6) y = sin(5.1 * pow(p, 0.7)) + 1.0;\n"                                        \
  "      a = 0.065 * y;\n"                                                                              \
  "      q = 0.05 * y;\n"                                                                               \
  "    } else if (kind < 6.5) {\n"                                                                      \
  "      a = p > 1e-6 && p < 0.65 ? 0.5 * sqrt(p * (0.65 - p)) : 0.0;\n"                                \
  "      q = a;\n"                                                                                      \
  "    } else {\n"                                                                                      \
  "      float z = roof_mirror(p);\n"                                                                   \
  "      float X = 0.0;\n"                                                                              \
  "      if (z < 0.17) X = sqrt((0.17 - z) * (0.17 + z));\n"                                            \
  "      else if (z > 0.33) X = sqrt((0.17 - (0.5 - z)) * (0.17 + (0.5 - z)));\n"                       \
  "      a = 0.35 * X;\n"                                                                               \
  "      q = 0.5 * X;\n"                                                                                \
  "    }\n"                                                                                             \
  "  }\n"                                                                                               \
  "  float v1 = v + a;\n"                                                                               \
  "  float R = " FRACT "(v1);\n"                                                                        \
  "  if (kind < 4.5 && R > a) u = " FRACT "(0.5 * v1) < 0.5 ? u - 0.5 : u + 0.5;\n"                     \
  "  if (kind > 6.5 && " FRACT "(0.5 * v1) < 0.5) u = u + 0.5;\n"                                       \
  "  float E = 1.0 - bump_smoothstep(Params1.z, Params1.w, R);\n"                                       \
  "  return roof_combine(T + R * T + q, 1.0, E, false, " VEC2 "(u, v1), min(min(R, 1.0), Params1.z - R));\n" \
  "}\n"                                                                                                 \
  "float roof_height(" VEC2 " pos) {\n"                                                                 \
  "  if (GLReplType < 3.5) return roof_staggered(pos, GLReplType);\n"                                   \
  "  return roof_waved(pos, GLReplType);\n"                                                             \
  "}\n"                                                                                                 \
  VEC3 " roof_normal(float h, float h_ds, float h_dt, " VEC3 " n, " VEC3 " dPds, " VEC3 " dPdt) {\n" \
  "  " VEC3 " m = normalize(cross((h_ds - h) * n + 0.001 * dPds, (h_dt - h) * n + 0.001 * dPdt));\n"        \
  "  return dot(m, n) < 0.0 ? -m : m;\n"                                                                \
  "}\n"
// Params4.w and Params4.z hold the column and row frequencies. The 0.001 offsets are in columns
// and rows, and roof_normal multiplies the tangents by the same 0.001, so the step has to be
// changed in both places.
#define KI_LT_ROOF_MAIN(VEC2)                                                      \
  VEC2 " pos = " VEC2 "(TexCoords.x * Params4.w, TexCoords.y * Params4.z);\n"      \
  "float h = roof_height(pos);\n"                                                  \
  "float h_ds = roof_height(pos + " VEC2 "(0.001, 0.0));\n"                        \
  "float h_dt = roof_height(pos + " VEC2 "(0.0, 0.001));\n"                        \
  "N = roof_normal(h, h_ds, h_dt, N, dPds, dPdt);\n"

// One body serves both languages; the vector type names and the name of the fraction function are
// the only differences, so a change to the macro reaches both programs.
constexpr auto opengl_utilski_shader_function_wrapped_roof_tiles_displacement =
    sf::hex_lower(KI_LT_ROOF_HEIGHT("vec2", "vec3", "fract"));
constexpr auto cg_utilski_shader_function_wrapped_roof_tiles_displacement =
    sf::hex_lower(KI_LT_ROOF_HEIGHT("float2", "float3", "frac"));
// Calls roof_height and roof_normal from the helper text, so a main text and the helpers of its
// language have to be registered together.
constexpr auto openglki_shader_function_wrapped_roof_tiles_displacement = sf::hex_lower(KI_LT_ROOF_MAIN("vec2"));
constexpr auto cgki_shader_function_wrapped_roof_tiles_displacement = sf::hex_lower(KI_LT_ROOF_MAIN("float2"));

/* ---- the rows -------------------------------------------------------------------------------------------- */

constexpr KtNat32 V76 = KI_VERSION_RAVD76;
// Runs parallel to kShapeNames: entry i of one belongs to entry i of the other, and a new shape
// needs a line in both.
constexpr KtNat32 kShapeValues[] = {kFlat, kScalloped, kDiamond, kHexagonal, kClassic, kEspana, kSpanish, kRoma};
constexpr const char *kShapeNames[] = {"Flat", "Scalloped", "Diamond", "Hexagonal",
                                       "Classic", "Espana", "Spanish", "Roma"};

constexpr sf::Param pattern() {
  sf::Param p = choice("pattern", sf::num(kFlat), V76, 50, kShapeValues);
  p.value_names = kShapeNames;
  return p;
}
// The lower limit and the hint range are separate: the thickness, for example, is limited to 1e-6
// but hinted from 0.01 to 0.5.
constexpr sf::Param length(const char *name, double def, KtNat32 uid, double least, double hint_lo,
                           double hint_hi) {
  sf::Param p = own(name, KI_TYPE_FLOAT, sf::num(def), V76, uid, sf::at_least(least), sf::between(hint_lo, hint_hi));
  // Added with |= so that flags already set by own() survive.
  p.flags |= KI_PARAM_TYPE_DIMENSION;
  return p;
}

constexpr sf::Param kParamRows[] = {
    standard(KI_PARAM_SCALE_ID),
    pattern(),
    length("tile length", 1, 51, 1e-4, 0.5, 2),
    length("tile width", 0.7, 52, 1e-4, 0.5, 2),
    length("tile thickness", 0.03, 53, 1e-6, 0.01, 0.5),
    own("height variation", KI_TYPE_FLOAT, sf::num(0), V76, 54, sf::between(0, 1)),
    own("height variation scale", KI_TYPE_FLOAT, sf::num(0.02), V76, 55, sf::at_least(1e-4), sf::between(0.01, 10)),
};
// The first row is the pointer slot for the record. The names of the others are the identifiers
// used in the real-time texts, so renaming one means editing the macros as well.
constexpr sf::Param kUniformRows[] = {unnamed(KI_TYPE_POINTER),
                                      program_uniform("Params0", KI_TYPE_HPOINT),
                                      program_uniform("Params1", KI_TYPE_HPOINT),
                                      program_uniform("Params2", KI_TYPE_HPOINT),
                                      program_uniform("Params3", KI_TYPE_HPOINT),
                                      program_uniform("Params4", KI_TYPE_HPOINT),
                                      program_uniform("GLReplType", KI_TYPE_FLOAT,
                                                      kProgramUniform | kProgramLiteralFlag)};
static_assert(std::size(kParamRows) == kVariationScale + 1 && std::size(kUniformRows) == kProgramPattern + 1);

// The height text takes its noise from ksd_snoise2 and does not define it, so the library is named
// for the program here.
constexpr const char *kLibraries[] = {"KSD simple noise2"};

}  // namespace

// The rows and texts handed over are constants at namespace scope, so the pointers stored in the
// local sh stay valid after this function returns. The result is whatever status register_shader
// gives.
KtStatus kss_wrapped_roof_tiles_displace(void) {
  sf::Shader sh = bump_shader("wrapped roof tiles", kWrappedBumpGlobals,
                              ki_shader_function_wrapped_roof_tiles_displacement,
                              ki_uniforms_function_wrapped_roof_tiles_displacement,
                              ki_load_function_wrapped_roof_tiles_displacement,
                              ki_unload_function_wrapped_roof_tiles_displacement);
  sh.version = V76;
  sh.params = kParamRows;
  sh.uniforms = kUniformRows;
  sh.cg = cgki_shader_function_wrapped_roof_tiles_displacement.c_str();
  sh.glsl = openglki_shader_function_wrapped_roof_tiles_displacement.c_str();
  sh.cg_helpers = cg_utilski_shader_function_wrapped_roof_tiles_displacement.c_str();
  sh.glsl_helpers = opengl_utilski_shader_function_wrapped_roof_tiles_displacement.c_str();
  sh.gpu_libraries = kLibraries;
  return lt::register_shader(sh);
}
