// Two more grooved reflectances over the anisotropic terms.
//
// "wrapped circular anisotropic" lays a grid of cells over (s, t) with one set of
// circular scratches in each, as a rotating polisher leaves them: the grooves run
// around the nearest circle centre, so the direction across them is radial. With
// "overlap area" above 0 the circles of the next cells along +s and +t reach into a
// cell and win over its own; a point in no circle takes its own cell's centre with
// constant ring noise.
//
// "wrapped woven anisotropic" is a cloth of two families of threads, one along t
// (grooves across dPds) and one along s (grooves across dPdt), mixed by "bias"; a
// bias of 0 or 1 lights only one family.

#include <algorithm>
#include <cmath>

#include "ki_noise.h"
#include "ki_shader_instance.h"
#include "kishader.h"
#include "po_aniso.h"
#include "po_shaders.hpp"

namespace po {
namespace {

using namespace shaders;

// The two limits are reciprocals of each other (1 / 1e-6 = 1e6), so a reciprocal that grows as its
// input shrinks meets the cap without a jump. Change one and the other has to follow.
constexpr double kLeast = 1e-6;
constexpr KtFloat kLargest = 1e6f;

KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }
// Zero, negative and NaN inputs fail the comparison and take kLargest, so no division by zero
// happens here. A thickness of 0.01 gives 100.
KtFloat reciprocal_or_largest(KtFloat v) { return v >= kLeast ? 1 / v : kLargest; }

// Both shaders share this load and unload pair. The slot is nulled at load so that release_series,
// called at unload, never finds an unset pointer there.
KtStatus ki_load_function_grooved(void *data) {
  data_of(data)->uniforms[aniso::kTermUniforms].value.ptr = nullptr;
  return 0;
}
KtStatus ki_unload_function_grooved(void *data) {
  aniso::release_series(data_of(data));
  return 0;
}

/* ---- wrapped circular anisotropic ------------------------------------------------------- */

namespace circular {

// Positions in kParams, so both have to change together. The first seven come from grooved_head(),
// the next ten from the array below, which puts kOlderAmbient at 17, the first entry of
// grooved_older(). kHeight belongs to the shared head; the "height" of a cell is kCellHeight.
enum : KtNat32 {
  kAmbient = 0, kDiffuse, kSpecular, kRoughness, kColour, kHeight, kDistance, kScale, kWidth, kCellHeight, kOverlap,
  kScratches, kThickness, kVariation, kVariationScale, kReflectanceKd, kReflectanceKt, kOlderAmbient
};
// Slots of this shader's own uniforms. Slot 5 is skipped because kUniforms declares it as a
// pointer, and 0 to 2 are likewise not named here; writing a float to any of them would overwrite
// a value of another type or owner.
enum : KtNat32 { kPerWidth = 3, kPerHeight = 4, kRadius2 = 6, kRings = 7, kAlongRings = 8 };
constexpr aniso::Args kArgs{kAmbient, kDiffuse, kSpecular, kRoughness, kColour, kHeight, kDistance, kReflectanceKd};

// Unlike reciprocal_or_largest this tests the magnitude, so a negative size keeps its sign: -2
// gives -0.5. A size near zero, from a zero width, height or scale, gives 1e6.
KtFloat per_cell(KtFloat size) { return std::fabs(size) < kLeast ? kLargest : 1 / size; }

KtStatus ki_uniforms_function_wrapped_circular_anisotropic_reflectance(void *data) {
  KtShaderData *d = data_of(data);
  const _data *a = d->args;
  _data *u = d->uniforms;
  aniso::common_uniforms(d, kArgs);
  // The spread runs from 1 at no overlap to 2.5 at full overlap. The lattice cell shrinks by 1 /
  // spread while the radius grows to spread / 2 cells, so along each axis a circle keeps half the
  // given width or height. With overlap 1 and width 1 a cell is 0.4 wide and the radius 1.25
  // cells, which is 0.5 again.
  const double spread = 1.5 * a[kOverlap].value.flt + 1;
  const auto o = static_cast<KtFloat>(1 / spread);
  const KtFloat scale = a[kScale].value.flt;
  u[kPerWidth].value.flt = per_cell(scale * a[kWidth].value.flt * o);
  u[kPerHeight].value.flt = per_cell(scale * a[kCellHeight].value.flt * o);
  // Kept squared so that ring_of can compare squared distances and take a root only for the circle
  // that wins. Overlap 0 gives 0.25 and overlap 1 gives 1.5625.
  u[kRadius2].value.flt = static_cast<KtFloat>((spread * 0.5) * (spread * 0.5));
  const KtFloat m = std::min(a[kWidth].value.flt, a[kCellHeight].value.flt);
  // The smaller side of the cell divided by the thickness, so thickness is measured in the units
  // of width and height. Sides of 1 and 0.01 give 100, and the noise then runs over 0 to 50 from
  // centre to rim at no overlap. "scale" is not part of it, so scaling the pattern leaves the
  // number of rings alone.
  u[kRings].value.flt = reciprocal_or_largest(a[kThickness].value.flt) * m;
  u[kAlongRings].value.flt = reciprocal_or_largest(a[kVariationScale].value.flt) * m;
  return 0;
}

// Where the point lies from the centre of its circle (cell units), its distance and
// its angle from +t; a point in no circle lies from its own cell's centre at 0, 0.
struct Ring {
  KtFloat ds, dt, rho, theta;
};

// Tries four candidate centres in a fixed order and takes the first whose circle holds the point,
// not the nearest. At a = b = 0.9 the centre (1.5, 1.5) is 0.72 away squared: inside 1.5625 at
// full overlap, so the diagonal cell wins. At no overlap the limit is 0.25 and even the own
// centre, at 0.32, is too far, so the point falls through to the last return.
Ring ring_of(KtFloat a, KtFloat b, KtFloat radius2) {
  const double fa = std::floor(a), fb = std::floor(b);
  // Offsets along s and t. The order decides which circle lies on top: the diagonal neighbour,
  // then +t, then +s, then the cell itself. Reordering the rows changes the visible overlap.
  constexpr int kOrder[4][2] = {{1, 1}, {0, 1}, {1, 0}, {0, 0}};
  for (const auto &c : kOrder) {
    const KtFloat ds = a - static_cast<KtFloat>(fa + c[0] + 0.5), dt = b - static_cast<KtFloat>(fb + c[1] + 0.5);
    const KtFloat r2 = ds * ds + dt * dt;
    // Written as a negation so that a NaN distance is passed over as well.
    if (!(r2 < radius2)) continue;
    const KtFloat rho = std::sqrt(r2);
    // The arc cosine spans 0 to pi, so points mirrored across the t axis share an angle. At the
    // centre itself the division by rho is avoided; dt is then close to 0 and the angle close to
    // pi / 2.
    return {ds, dt, rho, rho > kLeast ? std::acos(dt / rho) : std::acos(dt)};
  }
  // The offset is still the true one, so the grooves go on turning around the cell's centre. The
  // zero distance and angle are what hold both noises constant between the circles.
  return {a - static_cast<KtFloat>(fa + 0.5), b - static_cast<KtFloat>(fb + 0.5), 0, 0};
}

// Turns the offset into a direction in space through the surface derivatives, each weighted by
// g->ds or g->dt. A null derivative counts as a zero vector, so the other one alone gives the
// direction.
KtVector radial(const KtShaderGlobals *g, const Ring &r) {
  const KtVector ps = g->dPds ? *g->dPds : KtVector{0, 0, 0}, pt = g->dPdt ? *g->dPdt : KtVector{0, 0, 0};
  const KtFloat ks = r.ds * g->ds, kt = r.dt * g->dt;
  KtVector D{ps.x * ks + pt.x * kt, ps.y * ks + pt.y * kt, ps.z * ks + pt.z * kt};
  KtFloat len = std::sqrt(D.x * D.x + D.y * D.y + D.z * D.z);
  // At the centre of a circle the offset vanishes and has no direction to normalise, so the sum of
  // both derivatives stands in. If that is zero too, D is returned as zero rather than divided by
  // its length.
  if (len < kLeast) {
    D = KtVector{ps.x + pt.x, ps.y + pt.y, ps.z + pt.z};
    len = std::sqrt(D.x * D.x + D.y * D.y + D.z * D.z);
  }
  // Without any direction the terms choose one of their own.
  if (len > 0) D = KtVector{D.x / len, D.y / len, D.z / len};
  return D;
}

KtStatus ki_shader_function_wrapped_circular_anisotropic_reflectance(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtShaderData *d = data_of(data);
  const _data *a = d->args, *u = d->uniforms;
  const Ring r = ring_of(g->s * u[kPerWidth].value.flt, g->t * u[kPerHeight].value.flt, u[kRadius2].value.flt);
  KtVector D = radial(g, r);
  // The noise depends on the distance alone, which makes it constant around each ring.
  const KtFloat E = KiNoise1(r.rho * u[kRings].value.flt);
  // The angle is brought to 0..1 and shifted by the ring's own noise, so the variation does not
  // start at the same place on every ring. With theta = pi / 2 and E = 0.7 the sum 1.2 wraps to
  // 0.2; at 10 cells along the ring the noise is read at 2.
  const KtFloat V = KiNoise1(u[kAlongRings].value.flt * std::fmod(r.theta / std::numbers::pi + E, 1.0));
  // Both noises act around 0.5, which leaves the factor at 1. With scratches at 0.3, E = 1 and V =
  // 0.5 give 1.15, and E = 0 gives 0.85.
  const double f = (E - 0.5) * a[kScratches].value.flt + 1 + a[kVariation].value.flt * (V - 0.5);
  return aniso::shade_tail(g, d, kArgs, f, &D);
}

// The lower limit of kThin equals kLeast, the point where reciprocal_or_largest starts to cap.
constexpr Limits kUnit = between(0, 1), kThin = at_least(1e-6);

// The order has to match the enum above, since the functions fetch arguments by position.
constexpr auto kParams = aniso::joined(
    aniso::grooved_head(),
    std::array<Param, 10>{
        aniso::brought_to(KI_PARAM_SCALE_ID, KI_VERSION_RAVD71),
        own("width", KI_TYPE_FLOAT, num(1), 57, KI_VERSION_RAVD56, at_least(0), {}, kOwnDimension),
        own("height", KI_TYPE_FLOAT, num(1), 58, KI_VERSION_RAVD56, at_least(0), {}, kOwnDimension),
        own("overlap area", KI_TYPE_FLOAT, num(0), 59, KI_VERSION_RAVD76, kUnit),
        own("scratches", KI_TYPE_FLOAT, num(0.3), 60, KI_VERSION_RAVD76, kUnit),
        own("scratches thickness", KI_TYPE_FLOAT, num(0.01), 61, KI_VERSION_RAVD76, kThin, between(1e-6, 0.05)),
        own("scratches variation", KI_TYPE_FLOAT, num(0.15), 62, KI_VERSION_RAVD76, kUnit),
        own("scratches variation scale", KI_TYPE_FLOAT, num(0.1), 63, KI_VERSION_RAVD76, kThin, at_least(0.05)),
        reflectance_kd(KI_VERSION_RAVD56), reflectance_kt(KI_VERSION_RAVD56)},
    aniso::grooved_older(64));
constexpr auto kHistories = aniso::grooved_histories(kOlderAmbient);
// In slot order: slots 3 and 4 are the cell counts, 5 the pointer, and 6 to 8 the squared radius
// and the two ring frequencies.
const Param kUniforms[] = {uniform(KI_TYPE_FLOAT), uniform(KI_TYPE_INT32), uniform(KI_TYPE_COLOUR),
                           uniform(KI_TYPE_FLOAT), uniform(KI_TYPE_FLOAT), uniform(KI_TYPE_POINTER),
                           uniform(KI_TYPE_FLOAT), uniform(KI_TYPE_FLOAT), uniform(KI_TYPE_FLOAT)};
// ds and dt are listed because radial() weights the derivatives by them; the woven shader has no
// such step and leaves them out.
constexpr const char *kGlobals[] = {"Co", "s", "t", "dPds", "dPdt", "ds", "dt", "specular_power"};

}  // namespace circular

/* ---- wrapped woven anisotropic ------------------------------------------------------------ */

namespace woven {

// Seven head entries and seven of this shader's own put kOlderAmbient at 14. kOlderBias comes
// after the entries of grooved_older(), so the + 4 holds just as long as that returns four of
// them.
enum : KtNat32 {
  kAmbient = 0, kDiffuse, kSpecular, kRoughness, kColour, kHeight, kDistance, kBias, kThreads, kThickness,
  kVariation, kVariationScale, kReflectanceKd, kReflectanceKt, kOlderAmbient, kOlderBias = kOlderAmbient + 4
};
enum : KtNat32 { kAcross = 3, kAlong = 4 };
constexpr aniso::Args kArgs{kAmbient, kDiffuse, kSpecular, kRoughness, kColour, kHeight, kDistance, kReflectanceKd};

KtStatus ki_uniforms_function_wrapped_woven_anisotropic_reflectance(void *data) {
  KtShaderData *d = data_of(data);
  const _data *a = d->args;
  aniso::common_uniforms(d, kArgs);
  // A thickness of 0.006 gives about 167 noise steps per unit of s or t. The same two frequencies
  // serve both families.
  d->uniforms[kAcross].value.flt = reciprocal_or_largest(a[kThickness].value.flt);
  d->uniforms[kAlong].value.flt = reciprocal_or_largest(a[kVariationScale].value.flt);
  return 0;
}

// One family of threads: its light with grooves across `direction`, the noise across
// the threads at `across` and along each thread at `along`.
struct Family {
  // The defaults matter: a family that is not lit stays black with status 0, so it adds nothing to
  // the mix or to the returned status.
  aniso::Light light{{0, 0, 0}, {0, 0, 0}, 0};
  KtFloat noise = 0, variation = 0;
};

// The caller swaps s and t between the two families, so one function serves both: `across` picks
// the thread and `along` the place on it.
Family family(const KtShaderData *d, KtVector *direction, KtFloat across, KtFloat along) {
  const _data *u = d->uniforms;
  Family f;
  f.light = aniso::grooved_light(d, kArgs, direction);
  f.noise = KiNoise1(across * u[kAcross].value.flt);
  // The thread's own noise shifts the start of its variation, so neighbouring threads do not vary
  // in step. Noise 0.6 at 0.75 along gives 1.35, wrapped to 0.35; with a variation scale of 0.2
  // the noise is read at 1.75. fmod keeps the sign, so negative coordinates give negative
  // positions.
  f.variation = KiNoise1(u[kAlong].value.flt * std::fmod(double(f.noise) + along, 1.0));
  return f;
}

// Bias 0 gives `a` and bias 1 gives `b`, the same ends at which the shader leaves the other family
// unlit.
KtColour mixed(const KtColour &a, const KtColour &b, KtFloat bias) {
  return {a.r + (b.r - a.r) * bias, a.g + (b.g - a.g) * bias, a.b + (b.b - a.b) * bias};
}

KtStatus ki_shader_function_wrapped_woven_anisotropic_reflectance(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtShaderData *d = data_of(data);
  const _data *a = d->args;
  KtColour amb;
  KtStatus s = aniso::begin_sample(g, d, &amb);
  const KtFloat bias = a[kBias].value.flt;
  // A bias of 1 or 0 leaves one family out of the mix: it is not lit at all.
  const Family along_t = bias != 1 ? family(d, g->dPds, g->s, g->t) : Family{};
  // The test is against exactly 0, and against exactly 1 for the other family; with any bias
  // between them both families are lit and the cost is double.
  const Family along_s = bias != 0 ? family(d, g->dPdt, g->t, g->s) : Family{};
  aniso::Light l{mixed(along_t.light.diffuse, along_s.light.diffuse, bias),
                 mixed(along_t.light.specular, along_s.light.specular, bias),
                 along_t.light.status | along_s.light.status};
  // The noises are mixed with the same weights as the light, so an unlit family's zero noise is
  // multiplied by zero. Bias 0.25 takes a quarter from the threads along s and three quarters from
  // those along t.
  const auto E = static_cast<KtFloat>(bias * along_s.noise + (1 - double(bias)) * along_t.noise);
  const auto V = static_cast<KtFloat>(bias * along_s.variation + (1 - double(bias)) * along_t.variation);
  const double f = (E - 0.5) * a[kThreads].value.flt + 1 + a[kVariation].value.flt * (V - 0.5);
  aniso::reflect(g, d, kArgs, amb, l, f);
  return s | l.status;
}

constexpr Limits kUnit = between(0, 1), kThin = at_least(1e-6);

// "bias" appears twice: at position 7 with the range 0 to 1, and last, at kOlderBias, as the older
// entry with its own uid and the range 0 to 6. The shader reads the first.
constexpr auto kParams = aniso::joined(
    aniso::grooved_head(),
    std::array<Param, 7>{
        own("bias", KI_TYPE_FLOAT, num(0.5), 56, KI_VERSION_RAVD76, kUnit),
        own("threads", KI_TYPE_FLOAT, num(0.3), 57, KI_VERSION_RAVD76, kUnit),
        own("threads thickness", KI_TYPE_FLOAT, num(0.006), 58, KI_VERSION_RAVD76, kThin, between(1e-6, 0.05)),
        own("threads variation", KI_TYPE_FLOAT, num(0.15), 59, KI_VERSION_RAVD76, kUnit),
        own("threads variation scale", KI_TYPE_FLOAT, num(0.2), 60, KI_VERSION_RAVD76, kThin, at_least(0.05),
            kOwnScale),
        reflectance_kd(KI_VERSION_RAVD56), reflectance_kt(KI_VERSION_RAVD56)},
    aniso::grooved_older(61),
    std::array<Param, 1>{own("bias", KI_TYPE_FLOAT, num(0.5), 65, KI_VERSION_RAVD56, between(0, 6))});
// Adds the pair that ties the current "bias" to its older entry to the pairs for the shared head.
constexpr auto kHistories = aniso::joined_histories(aniso::grooved_histories(kOlderAmbient),
                                                    History{kBias, kOlderBias});
const Param kUniforms[] = {uniform(KI_TYPE_FLOAT), uniform(KI_TYPE_INT32), uniform(KI_TYPE_COLOUR),
                           uniform(KI_TYPE_FLOAT), uniform(KI_TYPE_FLOAT), uniform(KI_TYPE_POINTER)};
constexpr const char *kGlobals[] = {"Co", "s", "t", "dPds", "dPdt", "specular_power"};

}  // namespace woven

}  // namespace
}  // namespace po

KtStatus kss_wrapped_circular_anisotropi(void) {
  using namespace po;
  using namespace po::circular;
  // Preview and full rendering run the same function. The tables are named with their namespace
  // because the woven shader has tables of the same names.
  return register_shader({.name = "wrapped circular anisotropic",
                          .class_id = KI_SHADER_CLASS_REFLECTANCE,
                          .version = KI_VERSION_RAVD56,
                          .params = circular::kParams,
                          .histories = circular::kHistories,
                          .uniforms = circular::kUniforms,
                          .globals = circular::kGlobals,
                          .flags = shaders::advanced_flags(1, 0, 3, 0, 0),
                          .roles = {.preview = ki_shader_function_wrapped_circular_anisotropic_reflectance,
                                    .full = ki_shader_function_wrapped_circular_anisotropic_reflectance,
                                    .uniforms = ki_uniforms_function_wrapped_circular_anisotropic_reflectance,
                                    .load = ki_load_function_grooved,
                                    .unload = ki_unload_function_grooved},
                          .capabilities = shaders::class_capability<KI_SHADER_CLASS_REFLECTANCE>});
}

KtStatus kss_wrapped_woven_anisotropic_r(void) {
  using namespace po;
  using namespace po::woven;
  return register_shader({.name = "wrapped woven anisotropic",
                          .class_id = KI_SHADER_CLASS_REFLECTANCE,
                          .version = KI_VERSION_RAVD56,
                          .params = woven::kParams,
                          .histories = woven::kHistories,
                          .uniforms = woven::kUniforms,
                          .globals = woven::kGlobals,
                          .flags = shaders::advanced_flags(1, 0, 3, 0, 0),
                          .roles = {.preview = ki_shader_function_wrapped_woven_anisotropic_reflectance,
                                    .full = ki_shader_function_wrapped_woven_anisotropic_reflectance,
                                    .uniforms = ki_uniforms_function_wrapped_woven_anisotropic_reflectance,
                                    .load = ki_load_function_grooved,
                                    .unload = ki_unload_function_grooved},
                          .capabilities = shaders::class_capability<KI_SHADER_CLASS_REFLECTANCE>});
}
