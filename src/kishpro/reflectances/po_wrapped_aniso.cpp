// "wrapped anisotropic": a reflectance of fine straight scratches laid along t in the
// texture coordinates, one scratch per "scratches thickness" across s. The light
// comes from the anisotropic terms with the grooves across "dPds"; noise across the
// scratches ("scratches") and along each of them ("scratches variation", offset per
// scratch from a table of 128 random values) makes single scratches differ in
// brightness. The full shading function averages the noise over the sample's
// footprint through a prefix-sum table of it, so that scratches narrower than a
// pixel fade to their mean instead of flickering.
//
// Also here: what every grooved reflectance shares (its exponent, its series and its
// shading tail).

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki_kernel.h"
#include "ki_noise.h"
#include "ki_numeric.h"
#include "ki_reflectance.h"
#include "ki_shader_instance.h"
#include "ki_shading_util.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kishader.h"
#include "kiview.h"
#include "po_aniso.h"
#include "po_cellular.hpp"
#include "po_shaders.hpp"

// Modules that may be left out of a build: without them no render style is active and
// no cache is being set up.
extern "C" KI_API struct _KtShader *KsRenderStyleGetActive(void) __attribute__((weak));
extern "C" KI_API KtInt32 KsICFGCacheInitialising(void) __attribute__((weak));

namespace po {

/* ---- shared by the grooved reflectances -------------------------------------------------- */

constexpr double kLeastRoughness = 1e-4, kSharpest = 10000;
// A distance of up to a hundredth from a whole number counts as whole, because a reciprocal taken
// in floating point seldom lands exactly on one.
constexpr double kWholeWithin = 0.01;

// A roughness of 0.05 gives 20. Magnitudes below 1e-4 take 10000, the value 1 / r reaches at that
// bound, so there is neither a division by zero nor a step. A not-a-number roughness stays one.
KtFloat exponent_of_roughness(double r) {
  return static_cast<KtFloat>(std::fabs(r) >= kLeastRoughness || std::isnan(r) ? 1 / r : kSharpest);
}

// Returns the whole number an exponent stands for, or 0 when it is not close to one: 20.004 gives
// 20; 19.995 has a fraction of 0.995, so 1 - f is 0.005 and it gives 20; 12.5 gives 0.
KtInt32 whole_exponent(KtFloat n) {
  auto k = static_cast<KtInt32>(n);
  const double f = double(n) - k;
  if (f >= kWholeWithin || std::isnan(f)) k = 1 - f < kWholeWithin ? k + 1 : 0;
  return k;
}

namespace aniso {

// Clearing the pointer lets the release be followed by another one, as happens when the uniforms
// are made again or the instance is unloaded.
void release_series(KtShaderData *d) {
  KiDeallocate(d->uniforms[kTermUniforms].value.ptr);
  d->uniforms[kTermUniforms].value.ptr = nullptr;
}

// Runs each time the uniforms are made, so the term series of the previous run is released before
// a new one is stored. The slot must therefore hold null or a live series on entry; the load
// function sets it to null for the first run.
void common_uniforms(KtShaderData *d, const Args &a) {
  _data *args = d->args, *u = d->uniforms;
  args[a.reflectance_kd].value.flt = args[a.diffuse].value.flt;
  const KtFloat n = exponent_of_roughness(args[a.roughness].value.flt);
  u[kExponent].value.flt = n;
  u[kIntegerExponent].value.int32 = whole_exponent(n);
  const KtFloat ks = args[a.specular].value.flt;
  const KtColour &c = args[a.colour].value.colour;
  u[kSpecularColour].value.colour = KtColour{ks * c.r, ks * c.g, ks * c.b};
  release_series(d);
  u[kTermUniforms].value.ptr = KiAnisotropicTermUniforms(n);
}

// Fetches the ambient light and publishes the whole exponent as the sample's specular power; that
// is 0 when the exponent is not close to a whole number.
KtStatus begin_sample(KtShaderGlobals *g, const KtShaderData *d, KtColour *amb) {
  *amb = KtColour{0, 0, 0};
  const KtStatus s = KiAmbientTerm(amb);
  g->specular_power = static_cast<KtFloat>(d->uniforms[kIntegerExponent].value.int32);
  return s;
}

// Both terms use the exact exponent and the series prepared for it in common_uniforms, not the
// rounded exponent. Their statuses are joined, so a failure of either reaches the caller while
// both colours are still returned.
Light grooved_light(const KtShaderData *d, const Args &a, KtVector *direction) {
  const _data *args = d->args, *u = d->uniforms;
  auto *series = static_cast<KtAnisotropicUniforms *>(u[kTermUniforms].value.ptr);
  const double n = u[kExponent].value.flt, dist = args[a.distance].value.flt, h = args[a.height].value.flt;
  Light l{{0, 0, 0}, {0, 0, 0}, 0};
  l.status = KiAnisotropicDiffuseTerm(series, &l.diffuse, n, direction, dist, h);
  l.status |= KiAnisotropicSpecularTerm(series, &l.specular, n, direction, dist, h);
  return l;
}

// The scale acts on the diffuse and specular light but not on the ambient light, so scratches do
// not show where only ambient light arrives.
void reflect(KtShaderGlobals *g, const KtShaderData *d, const Args &a, const KtColour &amb, const Light &l,
             double scale) {
  const _data *args = d->args;
  const auto f = static_cast<KtFloat>(scale);
  const double ka = args[a.ambient].value.flt, kd = args[a.diffuse].value.flt;
  const KtColour &sc = d->uniforms[kSpecularColour].value.colour;
  const KtColour &diff = l.diffuse, &spec = l.specular;
  KtColour &co = g->Co;
  // Co comes in as the surface colour and tints ambient and diffuse light only; the highlight
  // takes the specular colour. With ka 0.1, amb 1, kd 0.5, diffuse 0.8, scale 1.1, Co 0.5,
  // specular 0.3 and specular colour 0.4, a channel becomes (0.1 + 0.44) * 0.5 + 0.33 * 0.4 =
  // 0.402.
  co = KtColour{static_cast<KtFloat>((ka * amb.r + kd * (f * diff.r)) * co.r + (f * spec.r) * sc.r),
                static_cast<KtFloat>((ka * amb.g + kd * (f * diff.g)) * co.g + (f * spec.g) * sc.g),
                static_cast<KtFloat>((ka * amb.b + kd * (f * diff.b)) * co.b + (f * spec.b) * sc.b)};
}

KtStatus shade_tail(KtShaderGlobals *g, const KtShaderData *d, const Args &a, double scale, KtVector *direction) {
  KtColour amb;
  KtStatus s = begin_sample(g, d, &amb);
  const Light l = grooved_light(d, a, direction);
  reflect(g, d, a, amb, l, scale);
  return s | l.status;
}

}  // namespace aniso

namespace {

using namespace shaders;

// Positions in the argument array, which must stay in step with the order of kParams below.
enum : KtNat32 {
  kAmbient = 0, kDiffuse, kSpecular, kRoughness, kColour, kHeight, kDistance, kScratches, kThickness, kVariation,
  kVariationScale, kReflectanceKd, kReflectanceKt, kOlderAmbient, kOlderDiffuse, kOlderSpecular, kOlderRoughness
};
// Positions in the uniform array, matching the types in kUniforms. The gaps, 0 to 2 and 5, belong
// to the shared uniforms that common_uniforms fills.
enum : KtNat32 {
  kAcross = 3, kAlong = 4, kNoiseSums = 6, kHalfThickness = 7, kScratchTable = 8, kPixel = 9, kOrthographic = 10,
  kPixelFromView = 11
};
constexpr aniso::Args kArgs{kAmbient, kDiffuse, kSpecular, kRoughness, kColour, kHeight, kDistance, kReflectanceKd};

constexpr KtInt32 kScratchSeed = 1234;
constexpr KtNat32 kScratchEntries = 128;
constexpr KtNat32 kSumEntries = 512, kLastSum = kSumEntries - 1;
constexpr double kNoiseDomain = 256;
constexpr double kLeast = 1e-6, kLargest = 1e6;

KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }

// A thickness of 0.006 gives about 166.7 scratches per unit of s. The comparison also sends zero,
// negative and not-a-number input to the largest value.
KtFloat reciprocal_or_largest(KtFloat v) { return v >= kLeast ? 1 / v : static_cast<KtFloat>(kLargest); }

// Entry i holds the sum of the noise samples 0 to i, so the mean over a range costs two lookups
// however wide the range is. Entry 0 lies at noise coordinate 0 and entry 511 at 256, about half a
// unit apart.
NoiseSums *make_noise_sums() {
  auto *t = static_cast<NoiseSums *>(KiAllocate(sizeof(NoiseSums)));
  auto *data = static_cast<KtFloat *>(KiAllocate(kSumEntries * sizeof(KtFloat)));
  if (!t || !data) {
    KiDeallocate(t);
    KiDeallocate(data);
    return nullptr;
  }
  for (KtNat32 i = 0; i < kSumEntries; ++i) {
    const KtFloat at = static_cast<KtFloat>(i) / static_cast<KtFloat>(kLastSum) * static_cast<KtFloat>(kNoiseDomain);
    data[i] = KiNoise1(double(at));
    if (i > 0) data[i] += data[i - 1];
  }
  *t = NoiseSums{data, kSumEntries, kLastSum};
  return t;
}

// The scratch offsets: the first values the system generator gives after seeding it
// 1234, drawn from a generator of this load's own so that no other user's sequence
// is reset or drawn from meanwhile.
KtFloat *make_scratch_table() {
  auto *table = static_cast<KtFloat *>(KiAllocate(kScratchEntries * sizeof(KtFloat)));
  if (table && !private_random_floats(kScratchSeed, table, kScratchEntries)) {
    KiDeallocate(table);
    return nullptr;
  }
  return table;
}

// A table that could not be made is left null and the load still succeeds: without the scratch
// table the shading uses neutral noise, and without the sums the full function falls back to noise
// at the point.
KtStatus ki_load_function_wrapped_anisotropic_reflectance(void *data) {
  _data *u = data_of(data)->uniforms;
  u[aniso::kTermUniforms].value.ptr = nullptr;
  u[kNoiseSums].value.ptr = make_noise_sums();
  u[kScratchTable].value.ptr = make_scratch_table();
  return 0;
}

KtStatus ki_unload_function_wrapped_anisotropic_reflectance(void *data) {
  KtShaderData *d = data_of(data);
  _data *u = d->uniforms;
  aniso::release_series(d);
  if (auto *t = static_cast<NoiseSums *>(u[kNoiseSums].value.ptr)) {
    // The array goes first, because its address is kept in the structure freed next.
    KiDeallocate(t->data);
    KiDeallocate(t);
  }
  KiDeallocate(u[kScratchTable].value.ptr);
  u[kNoiseSums].value.ptr = u[kScratchTable].value.ptr = nullptr;
  return 0;
}

// The size of one pixel from the view: a length for an orthographic view, a length
// per unit of eye distance for a perspective one; 1 (and not from the view) when the
// view cannot be read.
void pixel_size(_data *u) {
  // The fallback is stored before the view is asked, so the early return leaves a complete set of
  // values.
  u[kPixel].value.flt = 1;
  u[kOrthographic].value.nat32 = 0;
  u[kPixelFromView].value.boolean = 0;
  KtNat32 w = 0, h = 0;
  KtDouble aspect = 1;
  _data dimension = ki::data_none(), kind = ki::data_none();
  if (KiViewGetResolution(nullptr, &w, &h, &aspect) != 0 ||
      KiViewGetParameter(nullptr, KI_VIEW_PARAM_VIEW_ANGLE, &dimension) != 0 || !dimension.value.ptr ||
      KiViewGetParameter(nullptr, KI_VIEW_PARAM_PROJECTION, &kind) != 0 || !kind.value.ptr)
    return;
  const double dim = *static_cast<const KtFloat *>(dimension.value.ptr);
  const auto projection = *static_cast<const KtEnum *>(kind.value.ptr);
  // The perspective size divides by the longer side of the image, the orthographic one by the
  // shorter: a dimension of 10 on 1000 by 500 pixels gives 0.02. Both divisors are at least 1, so
  // an empty resolution cannot divide by zero.
  if (projection == KI_VIEW_PROJECTION_PERSPECTIVE)
    u[kPixel].value.flt = static_cast<KtFloat>(2 * std::tan(dim / std::max({w, h, 1u})) * 0.9);
  else if (projection == KI_VIEW_PROJECTION_ORTHOGRAPHIC)
    u[kPixel].value.flt = static_cast<KtFloat>(dim / std::max(std::min(w, h), 1u));
  u[kOrthographic].value.nat32 = projection == KI_VIEW_PROJECTION_ORTHOGRAPHIC ? 1 : 0;
  u[kPixelFromView].value.boolean = 1;
}

// Outside a render the view is not the render's: the uniforms are made again before
// the instance next shades.
bool outside_render() {
  KtNat32 id = 0;
  // The two functions asked next are weak symbols, so each address is tested before the call.
  if (KiExecuteGet(&id) == 0) return false;
  if (KsRenderStyleGetActive && KsRenderStyleGetActive()) return false;
  return !(KsICFGCacheInitialising && KsICFGCacheInitialising());
}

KtStatus ki_uniforms_function_wrapped_anisotropic_reflectance(void *data) {
  KtShaderData *d = data_of(data);
  const _data *a = d->args;
  _data *u = d->uniforms;
  aniso::common_uniforms(d, kArgs);
  u[kAcross].value.flt = reciprocal_or_largest(a[kThickness].value.flt);
  u[kAlong].value.flt = reciprocal_or_largest(a[kVariationScale].value.flt);
  u[kHalfThickness].value.flt = 0.5f * a[kThickness].value.flt;
  pixel_size(u);
  if (outside_render()) KsShaderDataMarkInvalid(d);
  return 0;
}

}  // namespace

// Mean of the noise over a window of width g centred on x, read from the prefix sums. For x = -3
// and g = 2 the coordinate wraps to 253, the window is 252 to 254, and the table positions are
// about 503.02 and 507.01; the difference of the sums is divided by 3.99.
KtFloat po_sample_sat(const NoiseSums &t, KtFloat x, KtFloat g) {
  double wrapped = std::fmod(double(x), kNoiseDomain);
  if (x < 0) wrapped += kNoiseDomain;
  const auto at = static_cast<KtFloat>(wrapped);
  const KtFloat lo = at - g / 2, hi = at + g / 2;
  const auto M = static_cast<KtFloat>(t.last);
  // A window that crosses an end of the domain is cut there, not wrapped round. The divisor is the
  // width after cutting, so the result is still a mean of what remains.
  const KtFloat a = (lo > 0 ? lo / static_cast<KtFloat>(kNoiseDomain) : 0.0f) * M;
  const KtFloat b = (hi < kNoiseDomain ? hi / static_cast<KtFloat>(kNoiseDomain) : 1.0f) * M;
  const KtFloat width = b - a;
  // Interpolates linearly between neighbouring sums. At the last position the upper index is held
  // to the table's end, where its weight is 0.
  auto sum_at = [&](KtFloat p) {
    const auto i = static_cast<KtNat32>(std::max(0.0f, std::floor(p)));
    const KtFloat r = p - static_cast<KtFloat>(i);
    return static_cast<KtFloat>(double(r) * t.data[std::min(i + 1, t.last)] + double(t.data[i]) * (1 - r));
  };
  return width > kLeast ? (sum_at(b) - sum_at(a)) / width : 0.0f;
}

namespace {

// The noise coordinates of a sample: across the scratches, along its scratch, and
// the weight of the scratch's middle line.
struct Scratch {
  KtFloat x, y, centre;
};

Scratch scratch_of(const KtShaderGlobals *g, const KtShaderData *d) {
  const _data *a = d->args, *u = d->uniforms;
  const KtFloat T = a[kThickness].value.flt;
  const auto *table = static_cast<const KtFloat *>(u[kScratchTable].value.ptr);
  // Every negative s uses the table entry of scratch 0.
  const double q = std::max(0.0, std::floor(double(g->s) / T));
  // A quotient too large for 32 bits would make the cast undefined, so it is replaced by the
  // largest index before the table wraps it; that ends at entry 127.
  const KtNat32 j = (q >= 4294967296.0 ? ~0u : static_cast<KtNat32>(q)) % kScratchEntries;
  Scratch sc;
  sc.x = g->s * u[kAcross].value.flt;
  // The offset is added before scaling, so neighbouring scratches read stretches of the noise far
  // apart instead of the same pattern side by side.
  sc.y = (10 * table[j] + g->t) * u[kAlong].value.flt;
  // fmod keeps the sign of s, so a negative remainder is moved up by one thickness to measure from
  // the scratch's lower edge.
  double m = std::fmod(double(g->s), double(T));
  if (g->s < 0) m += T;
  const double H = std::fabs(m / T - 0.5);
  // The weight is 1 on the middle line and 0 at both edges. There the variation is back at its
  // neutral 0.5, which hides the jump of the noise offset from one scratch to the next.
  sc.centre = 1 - KiSmoothStep(0, 0.5, H);
  return sc;
}

KtStatus shade(KtShaderGlobals *g, const KtShaderData *d, double E, double V) {
  const _data *a = d->args;
  // Noise of 0.5 in both places gives a factor of 1. With the default 0.3 and 0.15, E = 0.9 and V
  // = 0.5 give 0.4 * 0.3 + 1 = 1.12.
  const double f = (E - 0.5) * a[kScratches].value.flt + 1 + a[kVariation].value.flt * (V - 0.5);
  return aniso::shade_tail(g, d, kArgs, f, g->dPds);
}

// Without the scratch table the noise stays neutral.
constexpr double kNeutral = 0.5;

KtStatus prevki_shader_function_wrapped_anisotropic_reflectance(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtShaderData *d = data_of(data);
  if (!d->uniforms[kScratchTable].value.ptr) return shade(g, d, kNeutral, kNeutral);
  const Scratch sc = scratch_of(g, d);
  return shade(g, d, KiNoise1(sc.x), (KiNoise1(sc.y) - 0.5) * sc.centre + 0.5);
}

// How much wider than the point the sample's footprint is, in texture units.
KtFloat footprint(const KtShaderGlobals *g, const KtShaderData *d) {
  const _data *u = d->uniforms;
  const KtVector &I = g->unitI, &Ng = g->Ng;
  const KtPoint &Pw = *g->Pw;
  const KtFloat k = (Pw.x * Ng.x + Pw.y * Ng.y + Pw.z * Ng.z) -
                    ((Pw.x + I.x) * Ng.x + (Pw.y + I.y) * Ng.y + (Pw.z + I.z) * Ng.z);
  const KtVector R{I.x + k * Ng.x, I.y + k * Ng.y, I.z + k * Ng.z};
  KtFloat z = 1;
  if (std::fabs(R.x) >= kLeast || std::fabs(R.y) >= kLeast || std::fabs(R.z) >= kLeast) {
    const KtFloat q = std::fabs(I.x * Ng.x + I.y * Ng.y + I.z * Ng.z);
    const KtFloat r = std::sqrt(R.x * R.x + R.y * R.y + R.z * R.z);
    const KtVector &t = *g->dPdt;
    const KtFloat al = std::fabs((R.x * t.x + R.y * t.y + R.z * t.z) / r);
    // The widening depends on the slant q and on how far the view runs along the scratches. With q
    // = 0.2, a view across them (al = 0) gives gg = 0.2 and a factor of 5; a view along them (al =
    // 1) gives 1, since the stretch then follows the scratch.
    const KtFloat gg = 1 - (1 - q) * (1 - al);
    z = gg >= kLeast ? 1 / gg : static_cast<KtFloat>(kLargest);
  }
  if (u[kPixelFromView].value.boolean)
    z = u[kOrthographic].value.nat32 == 1 ? z * u[kPixel].value.flt : u[kPixel].value.flt * g->modI * z;
  return z;
}

// Picks the noise by w, half the scratch thickness over the footprint, held to at most 1: neutral
// below 0.1, faded means up to 0.2, a blend of mean and point noise up to 0.999, and point noise
// beyond that.
KtStatus fullki_shader_function_wrapped_anisotropic_reflectance(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtShaderData *d = data_of(data);
  const _data *u = d->uniforms;
  if (!u[kScratchTable].value.ptr) return shade(g, d, kNeutral, kNeutral);
  const Scratch sc = scratch_of(g, d);
  // The footprint without its vectors is the point's own.
  KtFloat z = g->Pw && g->dPdt ? footprint(g, d) : 1.0f;
  KtFloat v;
  if (g->ds >= kLeast) {
    z = z / g->ds;
    v = u[kHalfThickness].value.flt / std::max(z, static_cast<KtFloat>(kLeast));
  } else {
    // Without a usable ds the footprint is taken as huge. At the default thickness w is then
    // 0.000003, which selects the neutral noise.
    z = 1000;
    v = u[kHalfThickness].value.flt / 1000;
  }
  const KtFloat w = std::min(v, 1.0f), w2 = v >= 1 ? 1.0f : w * w;
  // The averaging window in noise units, widened by up to a quarter as the scratches get thinner.
  // For thickness 0.006 and z = 0.02, w is 0.15 and G is 1.2125 * 3.33, about 4.04.
  const KtFloat G = ((1 - w) * 0.25f + 1) * (z * u[kAcross].value.flt);
  const auto *sums = static_cast<const NoiseSums *>(u[kNoiseSums].value.ptr);
  double E, V;
  if (w < 0.1f) {
    E = V = kNeutral;
  } else if (w < 0.2f && sums) {
    E = po_sample_sat(*sums, sc.x, G);
    // The last factor brings the variation in from 0 at w = 0.1 to full strength at 0.2, 0.5 at w
    // = 0.15, so it joins the bands on either side without a step.
    V = (po_sample_sat(*sums, sc.y, G) - 0.5) * sc.centre * ((w - 0.1) / 0.1) + 0.5;
  } else if (w < 0.999f && sums) {
    // At w = 0.5 a quarter of the value is noise at the point and three quarters the mean; the
    // point's share grows to nearly all at the upper end of the band.
    E = w2 * KiNoise1(sc.x) + (1 - w2) * po_sample_sat(*sums, sc.x, G);
    V = (po_sample_sat(*sums, sc.y, G) - 0.5) * sc.centre + 0.5;
  } else {
    // Also taken from w = 0.1 upwards when the sums could not be made; the result then equals the
    // preview's.
    E = KiNoise1(sc.x);
    V = (KiNoise1(sc.y) - 0.5) * sc.centre + 0.5;
  }
  return shade(g, d, E, V);
}

/* ---- descriptor ------------------------------------------------------------------------------ */

constexpr Limits kUnit = between(0, 1), kThin = at_least(1e-6);

// The six parameters in the middle take positions 7 to 12 and the older ones follow from 13.
// Inserting one shifts the later positions, so the enumeration and kArgs have to move with it.
constexpr auto kParams = aniso::joined(
    aniso::grooved_head(),
    std::array<Param, 6>{
        own("scratches", KI_TYPE_FLOAT, num(0.3), 56, KI_VERSION_RAVD76, kUnit),
        own("scratches thickness", KI_TYPE_FLOAT, num(0.006), 57, KI_VERSION_RAVD76, kThin, between(1e-6, 0.05)),
        own("scratches variation", KI_TYPE_FLOAT, num(0.15), 58, KI_VERSION_RAVD76, kUnit),
        own("scratches variation scale", KI_TYPE_FLOAT, num(0.2), 59, KI_VERSION_RAVD76, kThin, at_least(0.05),
            kOwnScale),
        reflectance_kd(KI_VERSION_RAVD56), reflectance_kt(KI_VERSION_RAVD56)},
    aniso::grooved_older(60));
constexpr auto kHistories = aniso::grooved_histories(kOlderAmbient);
const Param kUniforms[] = {
    uniform(KI_TYPE_FLOAT),   uniform(KI_TYPE_INT32), uniform(KI_TYPE_COLOUR),  uniform(KI_TYPE_FLOAT),
    uniform(KI_TYPE_FLOAT),   uniform(KI_TYPE_POINTER), uniform(KI_TYPE_POINTER), uniform(KI_TYPE_FLOAT),
    uniform(KI_TYPE_POINTER), uniform(KI_TYPE_FLOAT), uniform(KI_TYPE_ENUM),    uniform(KI_TYPE_BOOLEAN),
};
constexpr const char *kGlobals[] = {"Co", "Pw", "Ng", "s", "t", "dPds", "dPdt", "unitI", "modI", "ds", "specular_power"};

}  // namespace
}  // namespace po

KtStatus kss_wrapped_anisotropic_reflect(void) {
  using namespace po;
  return register_shader({.name = "wrapped anisotropic",
                          .class_id = KI_SHADER_CLASS_REFLECTANCE,
                          .version = KI_VERSION_RAVD56,
                          .params = kParams,
                          .histories = kHistories,
                          .uniforms = kUniforms,
                          .globals = kGlobals,
                          .flags = advanced_flags(3, 0, 4, 0, 1),
                          .roles = {.preview = prevki_shader_function_wrapped_anisotropic_reflectance,
                                    .full = fullki_shader_function_wrapped_anisotropic_reflectance,
                                    .uniforms = ki_uniforms_function_wrapped_anisotropic_reflectance,
                                    .load = ki_load_function_wrapped_anisotropic_reflectance,
                                    .unload = ki_unload_function_wrapped_anisotropic_reflectance},
                          .capabilities = class_capability<KI_SHADER_CLASS_REFLECTANCE>});
}
