// "Basic GI": an interface shader that turns a few user-level choices (the kind of
// scene, the lighting accuracy, the effort on each part of global illumination) into
// the settings of the render's radiosity and final gather controllers. Every setting
// is blended from a low and a high value by the effort along a curve, and scaled by
// the scene size where it is a length.

#include <cmath>

#include "ki_kernel.h"
#include "ki_shader_frame.hpp"
#include "shaders/sd_internal.hpp"

namespace sd {
namespace {

using namespace ki::shframe;
namespace e = entry;

constexpr KtNat32 kVersion = 0x07070300u;
constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL, kLength = 0x81u, kReference = 0x8001u;

// These are positions in kParams, so the two must keep the same order. From kFgMaxRadius on, each
// name marks the first of three neighbours: low value, high value, curve. kSiteSize likewise
// starts five sizes, one for each scene type in the order of kSceneTypes.
enum : KtNat32 {
  kSceneType = 0, kAccuracy, kRadiosityArg, kGatherArg, kBounceAccuracy, kBounceCompleteness, kGatherAccuracy,
  kGatherSmoothness, kDiffuseGathering, kSpecularGathering, kSceneSize, kClutter, kWall, kDetail, kSiteSize,
  kFgMaxRadius = 19, kFgMinRadius = 22, kFgRays = 25, kFgInterp = 28, kFgNormal = 31, kFgSpecRays = 34,
  kFirstPhase = 37, kSecondPhase = 40, kMaxPatch = 43, kMinPatch = 46, kMaxElement = 49, kMinElement = 52,
  kMeshAccuracy = 55, kArgCount = 58
};
// Positions in kUniforms; the set hooks fill these slots and basic_gi_uniforms reads them.
enum : KtNat32 { kRadiosityController = 0, kGatherController = 1 };

// The flat curve of a curve value k: g(t) = t l / h up to h, a parabola above, meeting
// at (h, l) with equal slope and reaching 1 at 1.
struct Curve {
  // The point (h, l) is where the straight part ends, and A, B and C are the coefficients of the
  // parabola A t t + B t + C that takes over there.
  double h, l, A, B, C;
};
// The sign of k is dropped, so flat and steep share one curve, steep reading it with its axes
// swapped. A larger k bends it more: at 0.01 the knee is about (0.1102, 0.1100), almost on the
// diagonal, and at 10 it is (0.99, 0), which stays at the bottom nearly to the end.
Curve curve_of(double k) {
  k = std::fabs(k);
  // The lower limit keeps the parabola a parabola. At k = 0 both h and l would be 0.11 and A would
  // be 0, and steep divides by 2 A.
  k = k < 0.01 ? 0.01 : (k > 10 ? 10 : k);
  Curve c{};
  c.h = 0.99 / ((std::tan(0.7853981633974483 * (1 - 0.1 * k)) + 0.125) * 8);
  c.h = c.h < 0.11 ? 0.11 : (c.h > 0.99 ? 0.99 : c.h);
  c.l = 0.12375 - 0.125 * c.h;
  // At h = 0.99 the two terms cancel, so rounding alone could leave l a hair below zero.
  if (c.l < 0) c.l = 0;
  const double q = (1 - c.h) * (1 - c.h);
  c.A = (c.h - c.l) / (q * c.h);
  c.B = ((1 + c.h * c.h) * c.l - 2 * c.h * c.h) / (q * c.h);
  c.C = (c.h - c.l) * c.h / q;
  return c;
}
double clamp01(double f) { return f < 0 ? 0 : (f > 1 ? 1 : f); }

// An input outside what the blends are made for is reported (a debug diagnostic
// naming this unit and the check) and the blend goes on with it.
void report_if(bool outside, KtInt32 check) {
  if (outside) KiAssert("sd_bgi", check);
}
enum : KtInt32 {
  kLinearBelow = 330, kLinearAbove = 331,
  kFlatCurveNotPositive = 355, kFlatCurveAbove = 356, kFlatBelow = 357, kFlatAbove = 358,
  kSteepCurveNotNegative = 424, kSteepCurveBelow = 425, kSteepBelow = 426, kSteepAbove = 427
};

// A t outside 0 to 1 is reported but not clamped here, so the result then runs past low or high.
// The two curved blends clamp before they call this.
KtFloat linear(KtFloat low, KtFloat high, double t) {
  report_if(t < 0, kLinearBelow);
  report_if(t > 1, kLinearAbove);
  return static_cast<KtFloat>(high * t + (1 - t) * low);
}

KtFloat flat(KtFloat low, KtFloat high, KtFloat k, double t) {
  report_if(!(k > 0), kFlatCurveNotPositive);
  report_if(k > 10, kFlatCurveAbove);
  report_if(t < 0, kFlatBelow);
  report_if(t > 1, kFlatAbove);
  // The checks above only report, so the limits are applied here again before the curve is built.
  k = k < 0.01f ? 0.01f : (k > 10.0f ? 10.0f : k);
  const Curve c = curve_of(k);
  const double f = t <= c.h ? t * c.l / c.h : c.A * t * t + c.B * t + c.C;
  return linear(low, high, clamp01(f));
}

// The mirror of flat, for negative k: it rises fast and levels off. With k = -5 a t of 0.05 lies
// below l = 0.0951 and already gives 0.05 * 0.2295 / 0.0951, about 0.12.
KtFloat steep(KtFloat low, KtFloat high, KtFloat k, double t) {
  report_if(!(k < 0), kSteepCurveNotNegative);
  report_if(k < -10, kSteepCurveBelow);
  report_if(t < 0, kSteepBelow);
  report_if(t > 1, kSteepAbove);
  k = k < -10.0f ? -10.0f : (k > -0.01f ? -0.01f : k);
  const Curve c = curve_of(k);
  // This is the inverse of the flat curve. Below l the straight part is turned round, and above it
  // A f f + B f + C = t is solved for f, taking the larger root because that is the branch rising
  // to 1.
  const double f = t <= c.l ? t * c.h / c.l : (std::sqrt(c.B * c.B - 4 * c.A * (c.C - t)) - c.B) / (2 * c.A);
  return linear(low, high, clamp01(f));
}

}  // namespace
}  // namespace sd

// Blends one setting by effort, which is accuracy times weight over ten. Accuracy runs from 0 to
// 10 and weight from 0 to 1, so t stays within 0 to 1. With accuracy 1, weight 0.5 and curve 0, t
// is 0.05, and a pair of 0.6 and 0.3 gives 0.585.
KI_API KtFloat KsBasicGIGetValue(KtFloat low, KtFloat high, KtFloat curve, KtFloat accuracy, KtFloat weight) {
  using namespace sd;
  const KtFloat a = accuracy * weight;
  // Written as a negated test so that a NaN effort also ends at low, as a zero or negative one
  // does.
  if (!(a > 0) || low == high) return low;
  const double t = static_cast<double>(0.1f * a);
  // The sign of the curve picks the blend, and values within 0.0001 of zero count as straight.
  // This keeps zero away from flat and steep, which report a curve of the wrong sign.
  if (curve >= 0.0001f) return flat(low, high, curve, t);
  if (curve > -0.0001f) return linear(low, high, t);
  return steep(low, high, curve, t);
}

namespace sd {
namespace {

// Ray counts and phase values are whole-number arguments and the other blend ends are floats, so
// the type tag decides which member of the value is read.
KtFloat flt(const KtShaderData *d, KtNat32 at) {
  const _data &v = d->args[at];
  return v.type == KI_TYPE_NAT32 ? static_cast<KtFloat>(v.value.nat32) : v.value.flt;
}

}  // namespace

// Works out every setting from the arguments and writes it into the entities hanging off the two
// controllers, then switches the controllers on or off. The settings are written even when the
// controller ends up switched off.
KtStatus basic_gi_uniforms(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || d->arg_count < kArgCount) return 0;
  _data *a = d->args;
  const KtFloat accuracy = static_cast<KtFloat>(a[kAccuracy].value.nat32);
  // Takes the low, high and curve values from three neighbouring arguments, so first must be the
  // start of such a group. The weight is the index of the effort argument that drives the setting.
  auto V = [&](KtNat32 first, KtNat32 weight) {
    return KsBasicGIGetValue(flt(d, first), flt(d, first + 1), a[first + 2].value.flt, accuracy, a[weight].value.flt);
  };
  // The scene size, in the model's units from here on.
  if (a[kSceneSize].value.flt == 0 && a[kSceneType].value.nat32 <= 4)
    a[kSceneSize].value.flt = a[kSiteSize + a[kSceneType].value.nat32].value.flt;
  a[kSceneSize].value.flt = static_cast<KtFloat>(a[kSceneSize].value.flt * units_per_metre());
  const double S = a[kSceneSize].value.flt;

  _KtEntity *R = static_cast<_KtEntity *>(d->uniforms[kRadiosityController].value.ptr);
  _KtEntity *G = static_cast<_KtEntity *>(d->uniforms[kGatherController].value.ptr);
  // A controller that was never given leaves its slot null; entity_arg passes the null on, and the
  // blocks below are skipped.
  _KtEntity *C = entity_arg(R, e::kRadiosityControl), *M = entity_arg(R, e::kRadiosityRefinement);
  _KtEntity *F = entity_arg(G, e::kGatherParameters), *P = entity_arg(G, e::kSpecularTerm);

  if (M) {
    // With the default arguments, a scene size of 10 and a unit factor of 1, t is 0.05, so the
    // patches run from 3.9 to 5.85 and the elements from 2.925 to 5.85.
    double min_patch = S * V(kMinPatch, kBounceAccuracy), max_patch = S * V(kMaxPatch, kBounceAccuracy);
    double min_element = S * V(kMinElement, kBounceAccuracy), max_element = S * V(kMaxElement, kBounceAccuracy);
    write_float(M, e::kMeshAccuracy, V(kMeshAccuracy, kBounceAccuracy));
    const double wall = a[kWall].value.flt, clutter = a[kClutter].value.flt;
    // A given wall thickness replaces the blended minimum element before the limits below are
    // applied, so it is still held under the maximum. A wall of 8 against a maximum element of
    // 5.85 ends as 5.85.
    if (wall > 0) min_element = wall;
    if (min_patch >= max_patch) min_patch = 0.9 * max_patch;
    // A given clutter size becomes the minimum patch only when it is smaller than the maximum
    // patch; otherwise the blended value stands.
    if (clutter > 0 && max_patch > clutter) min_patch = clutter;
    // The order matters: the maximum element is first held to the maximum patch, and only then is
    // the minimum element held to that settled maximum.
    if (max_element > max_patch) max_element = max_patch;
    if (min_element > max_element) min_element = max_element;
    write_float(M, e::kMinPatch, min_patch);
    write_float(M, e::kMaxPatch, max_patch);
    write_float(M, e::kMinElement, min_element);
    write_float(M, e::kMaxElement, max_element);
  }
  if (C) {
    KtFloat first = V(kFirstPhase, kBounceCompleteness);
    const KtFloat second = V(kSecondPhase, kBounceCompleteness);
    // The first phase never exceeds the second, whatever the low and high values were set to. The
    // third phase is given the same value as the second.
    if (first > second) first = second;
    write_float(C, e::kFirstPhase, first);
    write_float(C, e::kSecondPhase, second);
    write_float(C, e::kThirdPhase, second);
  }
  if (F) {
    write_float(F, e::kMaxRayLength, S);
    write_float(F, e::kMaxRadius, S * V(kFgMaxRadius, kGatherAccuracy));
    const double detail = a[kDetail].value.flt;
    // A given detail size is used as the minimum radius as it is, in place of the share of the
    // scene size.
    write_float(F, e::kMinRadius, detail > 0 ? detail : S * V(kFgMinRadius, kGatherAccuracy));
    write_float(F, e::kInterpolation, V(kFgInterp, kGatherSmoothness));
    write_float(F, e::kNormalTolerance, V(kFgNormal, kGatherSmoothness));
    // The blend yields a fraction and as_count cuts it to a whole number. The defaults 500 and
    // 2000 at t = 0.05 give 575 rays.
    write_count(F, e::kRays, as_count(V(kFgRays, kDiffuseGathering)));
  }
  // Stays zero when there is no specular entity, so the test further down then asks for it to be
  // off.
  double specular_rays = 0;
  if (P) {
    specular_rays = V(kFgSpecRays, kSpecularGathering);
    write_count(P, e::kSpecularRays, as_count(specular_rays));
  }
  // A lighting accuracy of 0 turns both controllers off, whatever the separate efforts say.
  const bool lit = accuracy > 0;
  enable(R, lit && a[kBounceAccuracy].value.flt > 0);
  if (lit && a[kGatherAccuracy].value.flt > 0) {
    enable(G, true);
    enable(P, a[kSpecularGathering].value.flt > 0 && specular_rays > 0);
  } else {
    // Only the controller itself is switched off; its specular term keeps the state it had.
    enable(G, false);
  }
  return 0;
}

namespace {

KtStatus on_set_radiosity_control(void *data) {
  return take_into_slot(static_cast<KtShaderData *>(data), kRadiosityArg, kRadiosityController);
}
KtStatus on_set_final_gather_control(void *data) {
  return take_into_slot(static_cast<KtShaderData *>(data), kGatherArg, kGatherController);
}
KtStatus nothing(void *) { return 0; }
// The interface colours nothing. Its work is done in basic_gi_uniforms, so both shading roles
// point here.
KtStatus shade_nothing(KtShaderProto *, void *, void *) { return 0; }

// The values double as offsets from kSiteSize, so a new type needs a name, a size argument in the
// same place and a wider test in basic_gi_uniforms.
constexpr KtNat32 kSceneTypes[] = {0, 1, 2, 3, 4};
constexpr const char *kSceneTypeNames[] = {"Site", "Building", "Room", "Furniture", "Object"};
constexpr KtNat32 kCapabilities[] = {16, 128, 303};

constexpr Param fraction(const char *name, KtNat32 uid, double def) {
  return {.name = name, .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(def), .version = kVersion, .uid = uid,
          .range = between(0, 1)};
}
constexpr Param length(const char *name, KtNat32 uid, double def) {
  return {.name = name, .type = KI_TYPE_FLOAT, .flags = kLength, .def = num(def), .version = kVersion, .uid = uid,
          .range = at_least(0)};
}
// The upper limit hi counts only when bounded is true; otherwise the range is open above and hi is
// ignored.
constexpr Param open_float(const char *name, KtNat32 uid, double def, double hi = kNoUpper, bool bounded = false) {
  return {.name = name, .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(def), .version = kVersion, .uid = uid,
          .range = bounded ? between(0, hi) : at_least(0)};
}
constexpr Param count(const char *name, KtNat32 uid, double def) {
  return {.name = name, .type = KI_TYPE_NAT32, .flags = kOwn, .def = num(def), .version = kVersion, .uid = uid,
          .range = at_least(0, 10000000)};
}
// The range matches the limits in flat and steep, and the default 0 selects the straight blend.
constexpr Param curve(const char *name, KtNat32 uid) {
  return {.name = name, .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(0), .version = kVersion, .uid = uid,
          .range = between(-10, 10)};
}
// The session manager writes entity handles into these arguments (flag word 4 bit
// 0x100), which a capability list would take for shaders: they carry none.
constexpr Param reference(const char *name, KtNat32 uid, KtShaderDataMethod hook) {
  return {.name = name, .type = KI_TYPE_INTERFACE, .flags = kReference, .version = kVersion, .uid = uid,
          .on_set = hook};
}

// The order is that of the argument enum, and each uid is 49 plus the index. The three entries of
// a blend must stay together as low, high, curve.
const Param kParams[] = {
    {.name = "scene type", .type = KI_TYPE_ENUM, .flags = kOwn, .def = num(2), .version = kVersion, .uid = 49,
     .choices = kSceneTypes, .value_names = kSceneTypeNames},
    {.name = "lighting accuracy", .type = KI_TYPE_NAT32, .flags = kOwn, .def = num(1), .version = kVersion, .uid = 50,
     .range = between(0, 10)},
    reference("radiosity control", 51, on_set_radiosity_control),
    reference("final gather control", 52, on_set_final_gather_control),
    fraction("bounce accuracy", 53, 0.5), fraction("bounce completeness", 54, 0.5),
    fraction("gathering accuracy", 55, 0.5), fraction("gathering smoothness", 56, 0.5),
    fraction("diffuse gathering", 57, 0.5), fraction("specular gathering", 58, 0.5),
    length("scene size", 59, 0), length("clutter size", 60, 0), length("wall thickness", 61, 0),
    length("detail size", 62, 0), length("scene_type_site_val", 63, 100), length("scene_type_building_val", 64, 30),
    length("scene_type_room_val", 65, 10), length("scene_type_large_object_val", 66, 2.5),
    length("scene_type_object_val", 67, 0.5),
    open_float("fg_max_radius_factor_low", 68, 0.6), open_float("fg_max_radius_factor_high", 69, 0.3),
    curve("fg_max_radius_factor_curve", 70),
    open_float("fg_min_radius_factor_low", 71, 0.2), open_float("fg_min_radius_factor_high", 72, 0.01),
    curve("fg_min_radius_factor_curve", 73),
    count("fg_num_ray_low", 74, 500), count("fg_num_ray_high", 75, 2000), curve("fg_num_ray_curve", 76),
    open_float("fg_interp_qual_low", 77, 0.5), open_float("fg_interp_qual_high", 78, 0.85),
    curve("fg_interp_qual_curve", 79),
    open_float("fg_normal_tolerance_low", 80, 60), open_float("fg_normal_tolerance_high", 81, 30),
    curve("fg_normal_tolerance_curve", 82),
    count("fg_spec_num_rays_low", 83, 100), count("fg_spec_num_rays_high", 84, 1000),
    curve("fg_spec_num_rays_curve", 85),
    count("rad_first_phase_low", 86, 0), count("rad_first_phase_high", 87, 0), curve("rad_first_phase_curve", 88),
    count("rad_second_phase_low", 89, 50), count("rad_second_phase_high", 90, 99),
    curve("rad_second_phase_curve", 91),
    open_float("rad_max_patch_size_factor_low", 92, 0.6), open_float("rad_max_patch_size_factor_high", 93, 0.3),
    curve("rad_max_patch_size_factor_curve", 94),
    open_float("rad_min_patch_size_factor_low", 95, 0.4), open_float("rad_min_patch_size_factor_high", 96, 0.2),
    curve("rad_min_patch_size_factor_curve", 97),
    open_float("rad_max_element_size_factor_low", 98, 0.6),
    open_float("rad_max_element_size_factor_high", 99, 0.3), curve("rad_max_element_size_factor_curve", 100),
    open_float("rad_min_element_size_factor_low", 101, 0.3),
    open_float("rad_min_element_size_factor_high", 102, 0.15), curve("rad_min_element_size_factor_curve", 103),
    open_float("rad_mesh_accuracy_low", 104, 50, 100, true), open_float("rad_mesh_accuracy_high", 105, 80, 100, true),
    curve("rad_mesh_accuracy_curve", 106),
};
// This catches a missing or extra entry, but not two entries that have changed places.
static_assert(sizeof kParams / sizeof kParams[0] == kArgCount);

// The number is not used; it only shows at the call which slot is meant. The position in kUniforms
// is what counts.
constexpr Param slot(KtNat32) {
  return {.source = Source::uniform, .name = "Unnamed", .type = KI_TYPE_POINTER, .flags = KI_PARAM_TYPE_UNIFORM};
}
const Param kUniforms[] = {slot(0), slot(1)};

}  // namespace
}  // namespace sd

void kss_Basic_GI_interface(void) {
  using namespace sd;
  register_shader({.name = "Basic GI",
                   .class_id = KI_SHADER_CLASS_INTERFACE,
                   .version = kVersion,
                   .params = kParams,
                   .uniforms = kUniforms,
                   .flags = {0, 0, 4, 0x23, 0x10, 0, 0, 0, 0},
                   .roles = {.preview = shade_nothing,
                             .full = shade_nothing,
                             .uniforms = basic_gi_uniforms,
                             .load = receive_entities,
                             .unload = nothing},
                   .capabilities = kCapabilities});
}
