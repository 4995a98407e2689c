// Granite (pattern kind 3): mineral grains around random feature points on up to
// five nested levels whose grains halve in size from level to level. A grain of a
// level is final or divided into the grains of the next level; a final grain takes one
// of four mineral colours. The look-up point is distorted by fractal noise; large
// grains break into fragments with light cracks between them; a fractal colour noise
// lies over everything. Area sampling fades levels finer than the footprint into their
// average colours and blends the neighbouring grain in near a border.
//
// Cell coordinates stay in double and their hashes are reduced modulo 256 in double,
// so that huge or not-a-number points never reach an out-of-range conversion.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki_numeric.h"
#include "ki_shading_util.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "patterns/si_pattern.h"
#include "patterns/si_sequence.h"
#include "si_internal.h"

namespace {

// Computes a grain colour at a point or over a footprint from seeded random tables. The reset
// turns type, sizes, seed and colours into the derived fields of one record, which the samplers
// read but never change, so a reset must follow a changed argument. Sampling scales and distorts
// the point, divides space around hashed feature points level by level, picks a mineral for the
// grain it finds, and adds lightness shifts for fragments, cracks and noise. The area sampler
// keeps the divisions of several levels at once, so that it can weigh in neighbours near a border
// and fade fine levels out.
constexpr KtStatus kBadArg = 0x20000012u;
// Sizes the level tables and the arrays in the record. The magnitudes below need fewer: types 0 to
// 4 give 2, 3, 3, 4 and 4 levels.
constexpr int kMaxLevels = 5;
constexpr int kTypes = 6;  // types 0..5; row 5 is zero: no mineral has a share

constexpr double scale[kMaxLevels] = {1, 0.5, 0.25, 0.125, 0.0625};
constexpr double inv_scale[kMaxLevels] = {1, 2, 4, 8, 16};
// 0.6 and 6.8 times the grain scale of the level: a footprint below the first leaves the level
// sharp, one above the second replaces it by its average colour. All four tables must change
// together.
constexpr double fade_min_level[kMaxLevels] = {0.6, 0.3, 0.15, 0.075, 0.0375};
constexpr double fade_max_level[kMaxLevels] = {6.8, 3.4, 1.7, 0.85, 0.425};
// Relative weights of the four minerals. The rows need not add up to 1, as the reset normalises
// the shares of each level.
constexpr float amounts[kTypes][4] = {
    {2.0f, 0.4f, 0.75f, 0.75f}, {1.5f, 1.0f, 1.0f, 1.0f}, {2.0f, 1.0f, 0.5f, 0.5f},
    {0.5f, 0.5f, 0.6f, 0.6f},   {0.5f, 0.3f, 1.0f, 1.0f},   {0, 0, 0, 0}};
// Relative grain sizes, which decide the levels a mineral appears on: 1 belongs to level 0, 0.5 to
// level 1, and 0.2 falls between levels 2 and 3. A row must be all zero or have no zero, because
// the reset divides by the smallest entry and converts the logarithm to int.
constexpr float magnitudes[kTypes][4] = {
    {1.0f, 0.5f, 0.5f, 0.5f}, {1.0f, 0.5f, 0.25f, 0.25f}, {1.0f, 0.5f, 0.25f, 0.25f},
    {1.0f, 0.25f, 0.2f, 0.2f}, {1.0f, 0.5f, 0.125f, 0.125f}, {0, 0, 0, 0}};
constexpr unsigned char perm[256] = {
    225, 155, 210, 108, 175, 199, 221, 144, 203, 116, 70,  213, 69,  158, 33,  252, 5,   82,  173, 133, 222, 139,
    174, 27,  9,   71,  90,  246, 75,  130, 91,  191, 169, 138, 2,   151, 194, 235, 81,  7,   25,  113, 228, 159,
    205, 253, 134, 142, 248, 65,  224, 217, 22,  121, 229, 63,  89,  103, 96,  104, 156, 17,  201, 129, 36,  8,
    165, 110, 237, 117, 231, 56,  132, 211, 152, 20,  181, 111, 239, 218, 170, 163, 51,  172, 157, 47,  80,  212,
    176, 250, 87,  49,  99,  242, 136, 189, 162, 115, 44,  43,  124, 94,  150, 16,  141, 247, 32,  10,  198, 223,
    255, 72,  53,  131, 84,  57,  220, 197, 58,  50,  208, 11,  241, 28,  3,   192, 62,  202, 18,  215, 153, 24,
    76,  41,  15,  179, 39,  46,  55,  6,   128, 167, 23,  188, 106, 34,  187, 140, 164, 73,  112, 182, 244, 195,
    227, 13,  35,  77,  196, 185, 26,  200, 226, 119, 31,  123, 168, 125, 249, 68,  183, 230, 177, 135, 160, 180,
    12,  1,   243, 148, 102, 166, 38,  238, 251, 37,  240, 126, 64,  74,  161, 40,  184, 149, 171, 178, 101, 66,
    29,  59,  146, 61,  254, 107, 42,  86,  154, 4,   236, 232, 120, 21,  233, 209, 45,  98,  193, 114, 78,  19,
    206, 14,  118, 127, 48,  79,  147, 85,  30,  207, 219, 54,  88,  234, 190, 122, 95,  67,  143, 109, 137, 214,
    145, 93,  92,  100, 245, 0,   216, 186, 60,  83,  105, 97,  204, 52};

// One flat block: copies are byte for byte.
struct Granite {
  // 258 entries, because space_div reads A at h, h + 1 and h + 2 with h up to 255.
  KtFloat A[258], B[258];  // in [-1, 1]
  KtFloat scale, noise_scale, fragment_size;
  KtEnum type;
  KtInt32 seed;
  KtFloat inverse_scale;
  KtColour colour[4];
  KtFloat distortion, frequency;
  KtInt32 octaves;
  KtFloat fragment, inverse_fragment;  // effective size and its inverse
  KtFloat fragment_amplitude, fragment_frequency;
  KtInt32 fragment_octaves;
  KtFloat variation, cracks, crack_width;
  KtFloat colour_noise, effective_noise_scale;
  KtInt32 noise_octaves;
  KtInt32 levels;
  // share[l] holds the running odds of the four minerals among the grains that end on level l;
  // stop[l] is the chance that a grain reaching level l ends there.
  KtFloat share[kMaxLevels][4], stop[kMaxLevels];
  KtColour average[kMaxLevels];
  KtFloat fade_lo, fade_hi;
};

/* ---- small vector arithmetic (double) ---------------------------------------------------------- */

struct V3 {
  double x, y, z;
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }
inline double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline KtPoint to_point(V3 a) {
  return {static_cast<KtFloat>(a.x), static_cast<KtFloat>(a.y), static_cast<KtFloat>(a.z)};
}

/* ---- cells -------------------------------------------------------------------------------------- */

// A floored cell coordinate; not-a-number counts as cell 0.
inline double cell_of(double x) {
  const double f = std::floor(x);
  return f == f ? f : 0.0;
}
// Gives the coordinate modulo 256, also below zero: -1 becomes -1 + 256 = 255. For an infinite
// coordinate the difference is not-a-number, fails both tests and gives 0.
inline unsigned low8(double c) {
  const double m = c - 256.0 * std::floor(c / 256.0);
  return m >= 0.0 && m < 256.0 ? static_cast<unsigned>(m) : 0u;
}
// Chains three look-ups so that the order of i, j and k matters. The masks keep each index within
// the table, and the result is 0..255.
inline unsigned hash(double i, double j, double k) {
  return perm[(low8(i) + perm[(low8(j) + perm[low8(k)]) & 255u]) & 255u];
}

struct Entry {
  // offset runs from the feature to the point. Feature, offset and distance are rescaled per
  // level, but i, j and k stay whole cell numbers, so h() gives the same hash before and after.
  V3 feature, offset;
  bool final;
  double distance;
  double i, j, k;
  unsigned h() const { return hash(i, j, k); }
};
struct CellList {
  // nearest is an index into e. The array holds four entries, so space_div must not be asked for
  // more.
  int count = 0, nearest = 0;
  Entry e[4];
};

// space_div: the c nearest feature points of the 27 cells around p.
void space_div(const Granite &g, V3 p, int c, CellList *out) {
  CellList &L = *out;
  L.count = 0;
  int largest = 0;
  const double ci = cell_of(p.x), cj = cell_of(p.y), ck = cell_of(p.z);
  for (int a = -1; a <= 1; ++a)
    for (int b = -1; b <= 1; ++b)
      for (int d = -1; d <= 1; ++d) {
        const double i = ci + a, j = cj + b, k = ck + d;
        const unsigned h = hash(i, j, k);
        // A feature lies within 0.45 of its cell's whole-number corner on each axis, so features
        // of neighbouring cells stay at least 0.1 apart along the axis that separates them.
        const V3 f{i + 0.45 * g.A[h], j + 0.45 * g.A[h + 1], k + 0.45 * g.A[h + 2]};
        const V3 o = p - f;
        // Squares are enough for ranking; the roots are taken once at the end, for the entries
        // that were kept.
        const double d2 = dot(o, o);
        Entry e{f, o, false, d2, i, j, k};
        if (L.count < c) {
          L.e[L.count++] = e;
        } else if (d2 < L.e[largest].distance) {
          L.e[largest] = e;
        } else {
          continue;
        }
        // largest is valid only once the list is full, and every replacement may change it, so it
        // is searched again after each stored entry. The continue above skips this when nothing
        // changed.
        if (L.count == c) {
          largest = 0;
          for (int n = 1; n < c; ++n)
            if (L.e[n].distance > L.e[largest].distance) largest = n;
        }
      }
  L.nearest = 0;
  for (int n = 0; n < L.count; ++n) {
    // The root comes before the comparison, so that both sides are distances: the entry at nearest
    // has had its root taken already.
    L.e[n].distance = std::sqrt(L.e[n].distance);
    if (L.e[n].distance < L.e[L.nearest].distance) L.nearest = n;
  }
}

// space_div_level: the division at level l, in the units of p.
void space_div_level(const Granite &g, V3 p, int l, int c, CellList *out) {
  // Scaling the point up makes the grains of any level one cell wide, so one search serves all
  // levels; the results are scaled back below, to be comparable between levels.
  space_div(g, p * inv_scale[l], c, out);
  for (int n = 0; n < out->count; ++n) {
    Entry &e = out->e[n];
    // |B| is spread over 0..1, so a grain ends here with probability stop[l]. The last level is
    // always final, which ends the descent. The mineral is drawn from A instead, independent of
    // this choice.
    e.final = l >= g.levels - 1 || std::fabs(g.B[e.h()]) <= g.stop[l];
    e.feature = e.feature * scale[l];
    e.offset = e.offset * scale[l];
    e.distance *= scale[l];
  }
}

/* ---- noise -------------------------------------------------------------------------------------- */

V3 fractal_curve(V3 p, int octaves, double amplitude, double frequency) {
  // The frequency scales only the look-up, not the shift, which is added to the unscaled p. With 0
  // octaves p comes back unchanged.
  V3 q = p * frequency;
  double sx = 0, sy = 0, sz = 0, w = 1;
  for (int o = 0; o < octaves; ++o) {
    const KtPoint a = to_point(q), b = to_point(q + V3{0, 3.1415927, 6.2831855});
    // Two noise values serve three axes: x and y take one each, and z takes their mean.
    const double t1 = (0.5 - KiNoise3(&a)) * w, t2 = (0.5 - KiNoise3(&b)) * w;
    sx += t1, sy += t2, sz += (t1 + t2) / 2;
    q = q * 2;
    w /= 2;
  }
  return p + V3{sx, sy, sz} * amplitude;
}

// The one-channel counterpart of fractal_curve: each octave doubles the frequency and halves the
// weight, and subtracting from 0.5 lets the sum lighten as well as darken.
double fractal_noise(V3 p, int octaves, double amplitude, double frequency) {
  V3 q = p * frequency;
  double s = 0, w = 1;
  for (int o = 0; o < octaves; ++o) {
    const KtPoint a = to_point(q);
    s += (0.5 - KiNoise3(&a)) * w;
    q = q * 2;
    w /= 2;
  }
  return amplitude * s;
}

/* ---- colours ------------------------------------------------------------------------------------- */

inline KtFloat clamp01(double v) { return static_cast<KtFloat>(v < 0 ? 0 : v > 1 ? 1 : v); }
// Adds the same amount to the three channels, so it changes lightness and clamps the result to
// 0..1.
inline KtColour shifted(const KtColour &c, double h) { return {clamp01(c.r + h), clamp01(c.g + h), clamp01(c.b + h)}; }
inline KtColour mix(const KtColour &a, const KtColour &b, double t) {
  return {static_cast<KtFloat>(a.r + (b.r - a.r) * t), static_cast<KtFloat>(a.g + (b.g - a.g) * t),
          static_cast<KtFloat>(a.b + (b.b - a.b) * t)};
}

// Draws s from A and takes the first mineral whose running share reaches it. On level 1 of type 0
// the shares are 0, 0.21, 0.39 and 0.39, so s = 0.5 passes 0.21 and stops at 0.61, mineral 2.
KtColour grain_colour(const Granite &g, const Entry &e, int l) {
  const unsigned h = e.h();
  const double s = std::fabs(g.A[h]);
  // The last mineral is the fallback for a running sum that rounding leaves just below s.
  int m = 3;
  double run = 0;
  for (int n = 0; n < 4; ++n) {
    run += g.share[l][n];
    if (run >= s) {
      m = n;
      break;
    }
  }
  KtColour c = g.colour[m];
  // Grains no larger than a fragment get one lightness shift as a whole. Larger ones get theirs
  // from fragments_variation, under the opposite test in the samplers, so the shift is never
  // applied twice.
  if (g.fragment >= scale[l]) c = shifted(c, g.B[h] * g.variation);
  return c;
}

// The distance from the point in grain P to the border with grain Q, within the
// surface of normal N.
double distance_to_border(const Entry &P, const Entry &Q, V3 N) {
  // The border is the plane halfway between the two features, and u points across it from P to Q.
  // Features, offset and distance must share one unit. The value 1e20 stands for no border within
  // reach.
  const V3 u0 = Q.feature - P.feature;
  const double D = std::sqrt(dot(u0, u0));
  if (!(D > 0)) return 1e20;
  const V3 u = u0 * (1 / D);
  const double c = dot(u, N);
  // Fails when the surface runs parallel to the border plane and so never meets it, and also for
  // not-a-number.
  if (!(std::fabs(c) < 1)) return 1e20;
  // Dividing by the sine turns the perpendicular distance into the one along the surface: D = 1, a
  // projection of 0.2 and 30 degrees between u and N give 0.3 / 0.5 = 0.6. A zero normal gives
  // sine 1, the plain distance.
  const double sn = std::sqrt(1 - c * c);
  if (sn < 1e-6) return 1e20;
  const double inv = P.distance < 1e-6 ? 1e6 : 1 / P.distance;
  return (D / 2 - P.distance * dot(P.offset * inv, u)) / sn;
}

struct Fragments {
  double variation, crack;
};

Fragments fragments_variation(const Granite &g, V3 p0, const Entry &e, int c, double w, V3 N) {
  // Makes a fragment one cell wide and moves the lattice by the grain's own cell numbers, so that
  // neighbouring grains do not share one fragment pattern.
  V3 p = p0 * g.inverse_fragment + V3{e.i, e.j, e.k};
  p = fractal_curve(p, g.fragment_octaves, g.fragment_amplitude, g.fragment_frequency);
  CellList L;
  space_div(g, p, c, &L);
  const Entry &G = L.e[L.nearest];
  double sum = g.A[G.h()], weight = 1, dmin = 1e20;
  for (int n = 0; n < L.count; ++n) {
    if (n == L.nearest) continue;
    const Entry &K = L.e[n];
    // The search ran in fragment cells; the factor brings the distance back to pattern units, in
    // which w and crack_width are given.
    const double t = distance_to_border(G, K, N) * g.fragment;
    dmin = std::min(dmin, t);
    if (t <= w) {
      // The weight is 1 on the border and 0 at distance w. On the border, values of 0.4 and -0.2
      // average to 0.1 from either side, so the shift does not jump there.
      const double s = KiSmoothStep(-w, w, t), wk = 1 - 2 * (s - 0.5);
      sum += wk * g.A[K.h()];
      weight += wk;
    }
  }
  Fragments f{sum * g.variation / weight, 0};
  // Strongest on the border and gone at crack_width. Without a neighbour dmin stays 1e20 and no
  // crack appears.
  if (g.cracks > 0) f.crack = g.cracks * (1 - KiSmoothStep(0, g.crack_width, dmin));
  return f;
}

// Without a context or a normal the result is zero, which distance_to_border accepts as no
// particular surface direction.
V3 shading_normal() {
  const SiContext *c = ks_si_context();
  const KtShaderGlobals *gl = c ? c->globals : nullptr;
  if (!gl || !gl->N) return {0, 0, 0};
  return {gl->N->x, gl->N->y, gl->N->z};
}

inline V3 of(const KtPoint &p) { return {p.x, p.y, p.z}; }

KtColour granite_point_sample(const Granite &g, const KtPoint &P) {
  const V3 p0 = of(P) * g.inverse_scale;
  const V3 p = fractal_curve(p0, g.octaves, g.distortion, g.frequency);
  CellList L;
  int l = 0;
  for (;; ++l) {
    space_div_level(g, p, l, 3, &L);
    // The deeper look-up starts again from the same p, so each pass simply replaces the list. The
    // second test repeats the rule that the last level is final, and bounds the loop.
    if (L.e[L.nearest].final || l >= g.levels - 1) break;
  }
  const Entry grain = L.e[L.nearest];
  const KtColour c = grain_colour(g, grain, l);
  double h = 0;
  if (scale[l] > g.fragment) {
    // Takes p0, not the distorted p, because fragments_variation applies a distortion of its own.
    const Fragments f = fragments_variation(g, p0, grain, 3, 0.02, shading_normal());
    h = f.variation + f.crack;
  }
  if (g.colour_noise > 0) h += fractal_noise(p0, g.noise_octaves, g.colour_noise, g.effective_noise_scale);
  return shifted(c, h);
}

// The colour of entry x at level a with the levels finer than the footprint faded
// into their average colours (fade of each level up to the deepest, lmax).
KtColour attenuated_grain_colour(const Granite &g, const Entry &x, int a, int lmax, const double *fade) {
  KtColour c{};
  if (fade[a] < 1) {
    // An undivided look at a grain that really splits further, possible at lmax alone, takes the
    // average of the next level, as no single mineral belongs to it.
    c = a == lmax && !x.final && a + 1 < kMaxLevels ? g.average[a + 1] : grain_colour(g, x, a);
    c = mix(c, g.average[a], fade[a]);
  } else {
    c = g.average[a];
  }
  // Goes on to the coarser levels, whose fade is smaller. With a footprint of 2, level 1 mixes in
  // 0.55 of its average and level 0 then 0.23 of its own.
  for (int m = a - 1; m >= 0 && fade[m] < 1; --m) c = mix(c, g.average[m], fade[m]);
  return c;
}

KtColour granite_area_sample(const Granite &g, const KtPoint &P, const KtPoint *corners, KtNat32 count) {
  // The footprint's size in pattern space.
  V3 lo{0, 0, 0}, hi{0, 0, 0};
  // Builds the bounding box of the corners; its diagonal is the footprint size. Without corners
  // both ends stay 0 and so does the size.
  for (KtNat32 i = 0; i < count; ++i) {
    const V3 c = of(corners[i]);
    if (i == 0) lo = hi = c;
    lo = {std::min(lo.x, c.x), std::min(lo.y, c.y), std::min(lo.z, c.z)};
    hi = {std::max(hi.x, c.x), std::max(hi.y, c.y), std::max(hi.z, c.z)};
  }
  const V3 diag = hi - lo;
  const double fw = std::sqrt(dot(diag, diag)) * g.inverse_scale;
  const V3 N = shading_normal();
  const V3 p0 = of(P) * g.inverse_scale;
  const V3 p = fractal_curve(p0, g.octaves, g.distortion, g.frequency);
  // Half the width of the blend at grain borders: it grows with the footprint but never drops
  // below 0.01.
  const double bw = 1.25 * fw > 0.02 ? 0.625 * fw : 0.01;
  // The deepest level not yet fully faded. A footprint of 2 gives log2(6.8 / 2) = 1.77, rounded up
  // to 2, less 1: level 1, whose limit is 3.4, while level 2 ends at 1.7.
  double deepest = std::ceil(std::log(fw / 6.8) / -0.6931470036506653) - 1;
  // The limits are applied before the conversion to int: a zero footprint gives infinity and ends
  // at the last level, not-a-number gives 0.
  if (!(deepest >= 0)) deepest = 0;
  if (deepest > g.levels - 1) deepest = g.levels - 1;
  const int lmax = static_cast<int>(deepest);
  CellList L[kMaxLevels];
  double fade[kMaxLevels] = {};
  for (int j = 0; j <= lmax; ++j) {
    space_div_level(g, p, j, 4, &L[j]);
    fade[j] = fw > fade_max_level[j] ? 1 : fw < fade_min_level[j] ? 0 : (fw - fade_min_level[j]) / (fade_max_level[j] - fade_min_level[j]);
  }
  // E is the level where the grain at the point ends. If none up to lmax is final, it stays lmax
  // and the grain counts as unfinished.
  int E = lmax;
  for (int j = 0; j <= lmax; ++j)
    if (L[j].e[L[j].nearest].final) {
      E = j;
      break;
    }
  const Entry &grain = L[E].e[L[E].nearest];
  auto attenuated = [&](const Entry &x, int a) { return attenuated_grain_colour(g, x, a, lmax, fade); };
  KtColour base = attenuated(grain, E);
  double r = base.r, gr = base.g, b = base.b, weight = 1, dmin = 1e20;
  // The base grain has weight 1 and a neighbour on the border also 1, so both count half there;
  // the sums are divided by the total weight below.
  auto add = [&](const KtColour &c, double w) {
    r += w * c.r, gr += w * c.g, b += w * c.b;
    weight += w;
  };
  // Coarser levels are visited too, since a large final grain can border the small one at the
  // point. Divided neighbours above E are passed over, as their parts show up on the finer levels.
  for (int i = 0; i <= E; ++i) {
    const CellList &Li = L[i];
    const Entry &nearest = Li.e[Li.nearest];
    for (int n = 0; n < Li.count; ++n) {
      const Entry &J = Li.e[n];
      if (J.final || i == lmax) {
        if (n == Li.nearest) continue;
        const double t = distance_to_border(nearest, J, N);
        dmin = std::min(dmin, t);
        if (t < bw) add(attenuated(J, i), 1 - 2 * (KiSmoothStep(-bw, bw, t) - 0.5));
      } else if (i == E) {
        const double t = distance_to_border(grain, J, N);
        if (t < bw) {
          V3 u = grain.feature - J.feature;
          const double ul = std::sqrt(dot(u, u));
          if (ul > 0) u = u * (1 / ul);
          const double y1 = u.y * N.x - u.x * N.y;
          const double dx = (u.x * N.z - u.z * N.x) * N.z - N.y * y1;
          const double dy = N.x * y1 - N.z * dx;
          const double dz = N.y * dx - N.x * dy;
          const V3 d{dx, dy, dz};
          const double dl = std::sqrt(dot(d, d));
          const V3 X = dl > 0 ? p + d * ((t + 0.01) / dl) : p;
          int level = lmax;
          const Entry *across = nullptr;
          for (int q = E + 1; q <= lmax; ++q) {
            const CellList &Lq = L[q];
            int best = 0;
            double bd = 0;
            for (int m = 0; m < Lq.count; ++m) {
              const V3 o = X - Lq.e[m].feature;
              const double dd = dot(o, o);
              if (m == 0 || dd < bd) best = m, bd = dd;
            }
            across = &Lq.e[best];
            level = q;
            if (across->final) break;
          }
          if (across) add(attenuated(*across, level), 1 - 2 * (KiSmoothStep(-bw, bw, t) - 0.5));
        }
        dmin = std::min(dmin, t);
      }
    }
  }
  KtColour c{static_cast<KtFloat>(r / weight), static_cast<KtFloat>(gr / weight), static_cast<KtFloat>(b / weight)};
  double h = 0;
  if (scale[E] > g.fragment) {
    // Fades the fragments as the level tables fade grains: full up to fade_lo, gone from fade_hi
    // on.
    const double ff = fw > g.fade_hi ? 0 : fw < g.fade_lo ? 1 : 1 - (fw - g.fade_lo) / (g.fade_hi - g.fade_lo);
    // Falls to 0 at the grain's border, where the fragment pattern changes from one grain to the
    // next and would show a jump. The cracks are not scaled by it.
    const double s = KiSmoothStep(0, bw, dmin);
    if (s * ff > 1e-6) {
      const Fragments f = fragments_variation(g, p0, grain, 4, bw, N);
      // Cracks fade by footprint alone, from full at 0.3 to none at 1.2; a footprint of 0.75 gives
      // 0.5.
      const double cw = fw > 1.2 ? 0 : fw >= 0.3 ? 1 - (fw - 0.3) / 0.9 : 1;
      h = s * ff * f.variation + cw * f.crack;
    }
  }
  if (g.colour_noise > 0) {
    // The footprint measured in noise periods. Up to 0.75 the noise counts in full, and from 1.5
    // on it is left out; z = 1.2 gives 0.4.
    const double z = fw * g.effective_noise_scale;
    if (z <= 1.5) {
      const double wn = z < 0.75 ? 1 : 1 - (z - 0.75) / 0.75;
      if (wn > 0) h += wn * fractal_noise(p0, g.noise_octaves, g.colour_noise, g.effective_noise_scale);
    }
  }
  return shifted(c, h);
}

/* ---- the reset ---------------------------------------------------------------------------------- */

KtStatus granite_reset_record(Granite *g) {
  // Tested before anything is written, since the type indexes the tables below; a refused record
  // keeps its old derived values.
  if (g->type >= static_cast<KtEnum>(kTypes)) return kBadArg;
  // The same seed gives the same tables. A and B draw in turn from one sequence, so changing the
  // order or the count of draws changes the whole pattern.
  SiSeededSequence random(g->seed);
  for (int i = 0; i < 258; ++i) {
    g->A[i] = 2 * (random.next() - 0.5f);
    g->B[i] = 2 * (random.next() - 0.5f);
  }
  g->inverse_scale = g->scale < 1e-6f ? 1e6f : 1 / g->scale;
  // Limits the fragment to 0.001..1, so neither it nor its inverse can be 0 or infinite.
  const KtFloat f = std::max(g->fragment_size, 0.001f);
  g->fragment = std::min(f, 1.0f);
  g->inverse_fragment = f > 1 ? 1.0f : 1 / f;
  g->effective_noise_scale = std::max(g->noise_scale, 1e-6f);
  g->fade_lo = 0.6f * g->fragment;
  g->fade_hi = 6.8f * g->fragment;
  const float *M = magnitudes[g->type], *Am = amounts[g->type];
  double mmax = 0, mmin = 1;
  for (int m = 0; m < 4; ++m) mmax = std::max<double>(mmax, M[m]), mmin = std::min<double>(mmin, M[m]);
  if (!(mmax > 0)) {
    // No mineral has a size (type 5): one level of final grains. No running share
    // reaches a grain's draw, so every grain takes the last mineral, and that is the
    // average too.
    g->levels = 1;
    std::memset(g->share, 0, sizeof g->share);
    for (int k = 0; k < kMaxLevels; ++k) g->stop[k] = 1, g->average[k] = g->colour[3];
    return 0;
  }
  // One level per halving from the largest to the smallest grain, plus the first: magnitudes from
  // 1 to 0.125 give 3 + 1 = 4.
  const int n = std::min(kMaxLevels, static_cast<int>(std::ceil(std::log2(mmax / mmin))) + 1);
  g->levels = n;
  std::memset(g->share, 0, sizeof g->share);
  for (int m = 0; m < 4; ++m) {
    const double v = std::log2(mmax / M[m]);
    const int lo = static_cast<int>(std::floor(v)), hi = static_cast<int>(std::ceil(v));
    // A size that matches a level exactly still sends a tenth of its amount to the level above,
    // and a tenth to the one below unless that is the last, so levels do not hold one size alone.
    if (lo == hi) {
      double spill = 0;
      if (lo >= 1 && n >= 2) g->share[lo - 1][m] = 0.1f * Am[m], spill = 0.1;
      if (lo < n - 2) g->share[lo + 1][m] = 0.1f * Am[m], spill += 0.1;
      g->share[lo][m] = static_cast<KtFloat>((1 - spill) * Am[m]);
    } else {
      // A size between two levels is split by its closeness to each: magnitude 0.2 with amount 0.6
      // lies between 0.25 and 0.125, giving 0.36 to level 2 and 0.24 to level 3.
      const double gm = M[m] / mmax, span = scale[lo] - scale[hi];
      g->share[lo][m] = static_cast<KtFloat>((gm - scale[hi]) * Am[m] / span);
      g->share[hi][m] = static_cast<KtFloat>((scale[lo] - gm) * Am[m] / span);
    }
  }
  double t[kMaxLevels] = {};
  for (int k = 0; k < n; ++k)
    for (int m = 0; m < 4; ++m) t[k] += g->share[k][m];
  for (int k = 0; k < n; ++k) {
    double rest = 0;
    for (int j = k; j < n; ++j) rest += t[j];
    // The level's amount over all that is left from here down. Type 0 has 2.19 on level 0 and 1.71
    // on level 1, so stop[0] is 2.19 / 3.9 = 0.56.
    g->stop[k] = k == n - 1 || !(rest > 0) ? 1.0f : static_cast<KtFloat>(t[k] / rest);
    // After this the shares of a level add up to 1, as grain_colour compares them with a draw in
    // 0..1. The totals t had to be taken before.
    if (t[k] > 0)
      for (int m = 0; m < 4; ++m) g->share[k][m] = static_cast<KtFloat>(g->share[k][m] / t[k]);
  }
  for (int k = n; k < kMaxLevels; ++k) g->stop[k] = 1;
  KtColour own[kMaxLevels] = {};
  for (int k = 0; k < n; ++k)
    for (int m = 0; m < 4; ++m) {
      own[k].r += g->share[k][m] * g->colour[m].r;
      own[k].g += g->share[k][m] * g->colour[m].g;
      own[k].b += g->share[k][m] * g->colour[m].b;
    }
  // Runs from the deepest level up, because each average includes the finished ones below it: with
  // three levels, average[1] is (own[1] + average[2]) / 2.
  for (int k = n - 1; k >= 0; --k) {
    KtColour s = own[k];
    for (int j = k + 1; j < n; ++j) s.r += g->average[j].r, s.g += g->average[j].g, s.b += g->average[j].b;
    const auto d = static_cast<KtFloat>(n - k);
    g->average[k] = {s.r / d, s.g / d, s.b / d};
  }
  for (int k = n; k < kMaxLevels; ++k) g->average[k] = g->average[n - 1];
  return 0;
}

/* ---- the kind functions ------------------------------------------------------------------------- */

void *ks_si_granite_create(void) {
  auto *g = static_cast<Granite *>(KiAllocate(sizeof(Granite)));
  if (!g) return nullptr;
  std::memset(g, 0, sizeof *g);
  g->type = 0;
  g->scale = 1.0f;
  g->colour[0] = {0.78f, 0.76f, 0.71f};
  g->colour[1] = {0.38f, 0.31f, 0.29f};
  g->colour[2] = {0.06f, 0.07f, 0.07f};
  g->colour[3] = {0.67f, 0.62f, 0.54f};
  g->distortion = 0.5f;
  g->frequency = 1.0f;
  g->octaves = 1;
  g->fragment_size = 0.8f;
  g->fragment_amplitude = 0.25f;
  g->fragment_frequency = 2.5f;
  g->fragment_octaves = 1;
  g->variation = 0.2f;
  g->cracks = 0.08f;
  g->crack_width = 0.07f;
  g->colour_noise = 0.15f;
  g->noise_scale = 1.0f;
  g->noise_octaves = 2;
  g->seed = 29;
  if (granite_reset_record(g) != 0) {
    KiDeallocate(g);
    return nullptr;
  }
  return g;
}

KtStatus ks_si_granite_destroy(void *data) { return ks_si_pattern_record_destroy(data); }

void *ks_si_granite_copy(const void *data) { return ks_si_pattern_record_copy(data, sizeof(Granite)); }

KtStatus ks_si_granite_reset(void *data) { return data ? granite_reset_record(static_cast<Granite *>(data)) : kBadArg; }

// Stores the value without deriving anything. Distortion, variation and cracks are read directly
// by the samplers, but type, scale, colours, fragment size, noise scale and seed need a reset to
// take full effect.
KtStatus ks_si_granite_set_arg(void *data, KtNat32 index, const _data *v) {
  auto *g = static_cast<Granite *>(data);
  if (!g || !v) return kBadArg;
  const KtFloat f = v->value.flt;
  // Both the type and the range must fit. The range is judged by the caller beforehand, from a
  // value that means nothing when the type is wrong; not-a-number fails the comparisons.
  auto set_float = [&](KtFloat *field, bool ok) {
    if (v->type != KI_TYPE_FLOAT || !ok) return kBadArg;
    *field = f;
    return KtStatus{0};
  };
  switch (index) {
    case 18:
      if (v->type != KI_TYPE_ENUM || v->value.enumeration >= static_cast<KtEnum>(kTypes)) return kBadArg;
      g->type = v->value.enumeration;
      return 0;
    case 19:
      if (v->type != KI_TYPE_FLOAT || !(f >= 0)) return kBadArg;
      g->scale = f > 1e-6f ? f : 1e-6f;
      return 0;
    case 20:
    case 21:
    case 22:
    case 23:
      if (v->type != KI_TYPE_COLOUR) return kBadArg;
      g->colour[index - 20] = v->value.colour;
      return 0;
    case 24: return set_float(&g->distortion, f <= 2);
    case 25: return set_float(&g->frequency, f >= 0);
    case 26: return set_float(&g->fragment_size, f >= 0.001f && f <= 1);
    case 27: return set_float(&g->variation, f >= 0 && f <= 1);
    case 28: return set_float(&g->cracks, f >= 0 && f <= 1);
    case 29: return set_float(&g->colour_noise, f >= 0 && f <= 1);
    case 30: return set_float(&g->noise_scale, f >= 1e-6f);
    case 31:
      if (v->type != KI_TYPE_INT32 || v->value.int32 < 0) return kBadArg;
      g->seed = v->value.int32;
      return 0;
    default: return kBadArg;
  }
}

KtStatus ks_si_granite_get_arg(void *data, KtNat32 index, _data *v) {
  const auto *g = static_cast<const Granite *>(data);
  if (!g || !v) return kBadArg;
  switch (index) {
    case 18:
      *v = ki::data_none();
      v->type = KI_TYPE_ENUM;
      v->value.enumeration = g->type;
      return 0;
    case 19: *v = ki::data_float(g->scale); return 0;
    case 20:
    case 21:
    case 22:
    case 23:
      *v = ki::data_none();
      v->type = KI_TYPE_COLOUR;
      v->value.colour = g->colour[index - 20];
      return 0;
    case 24: *v = ki::data_float(g->distortion); return 0;
    case 25: *v = ki::data_float(g->frequency); return 0;
    case 26: *v = ki::data_float(g->fragment_size); return 0;
    case 27: *v = ki::data_float(g->variation); return 0;
    case 28: *v = ki::data_float(g->cracks); return 0;
    case 29: *v = ki::data_float(g->colour_noise); return 0;
    case 30: *v = ki::data_float(g->noise_scale); return 0;
    case 31: *v = ki::data_int32(g->seed); return 0;
    default: return kBadArg;
  }
}

// Neither pointer is tested, so the record and the sample must exist.
KtStatus ks_si_granite_sample_point(void *data, KtColour *colour, const _KtPatternSample *s) {
  *colour = granite_point_sample(*static_cast<const Granite *>(data), s->point);
  return 0;
}

KtStatus ks_si_granite_sample_area(void *data, KtColour *colour, const _KtPatternSample *s) {
  KtPoint corners[kSiFootprintCorners];
  KtNat32 n = 0;
  // Without a footprint there is nothing to filter over, so the point sample stands in.
  if (!ks_si_pattern_footprint(s, corners, &n)) return ks_si_granite_sample_point(data, colour, s);
  *colour = granite_area_sample(*static_cast<const Granite *>(data), s->point, corners, n);
  return 0;
}

}  // namespace

// The count as of the last reset, or 0 without a record.
KtInt32 ks_si_granite_levels(const void *data) { return data ? static_cast<const Granite *>(data)->levels : 0; }

const _KtPattern ks_si_granite_kind = {KI_PATTERN_GRANITE,   nullptr,         ks_si_granite_create,  ks_si_granite_destroy,
                                       ks_si_granite_copy,         ks_si_granite_reset,   ks_si_granite_get_arg, ks_si_granite_set_arg,
                                       ks_si_granite_sample_point, ks_si_granite_sample_area};
