// "Simple GI Controller": the second global-illumination controller of the plug-in.
// From a use, a lighting situation, an image quality and an accuracy it sets the
// render's radiosity and final gather controllers; every setting is a straight line
// between a minimum and a maximum, stepped in tenths by the quality or the accuracy.
// It recomputes only once one of its arguments has been set.

#include <cmath>

#include "ki_shader_frame.hpp"
#include "ki_support.hpp"
#include "my_ks_calls.hpp"
#include "shaders/sd_internal.hpp"

namespace sd {
namespace {

using namespace ki::shframe;
namespace e = entry;

constexpr KtNat32 kVersion = 0x07070300u;
constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL, kLength = 0x81u, kReference = 0x8001u;
constexpr KtNat32 kActionSetAttribute = 0x800B, kAttrFlags = 0x170010;

// Positions in the argument array, matching kParams. Two layouts are relied on: the five preset
// sizes follow kSizeSite in the order of the "approximate size" values, and each Max directly
// follows its Min, because step() reads the two as neighbours.
enum : KtNat32 {
  kUsage = 0, kLighting, kQuality, kAccuracy, kApproximateSize, kSceneSize, kRadiosityArg, kGatherArg, kSizeSite,
  kDetailFactor = 13, kMaxRadiusFactor, kDetailPower, kClutterMin, kClutterMax, kMinElementFactor, kMeshMin, kMeshMax,
  kRaysMin, kRaysMax, kNormalMin, kNormalMax, kInterpMin, kInterpMax, kSpecRaysMin, kSpecRaysMax, kFirstMin,
  kFirstMax, kSecondMin, kSecondMax, kSpecularOn, kMaxElementMin, kMaxElementMax, kMaxPatchMin, kMaxPatchMax,
  kMinElementMin, kMinElementMax, kDomeIndirect, kRayLengthOverride, kArgCount
};
// Uniform slots: the two controller entities delivered by the reference hooks, and the mark that
// an ordinary argument has been set.
enum : KtNat32 { kRadiosityController = 0, kGatherController = 1, kChanged = 2 };

KtFloat f(const KtShaderData *d, KtNat32 at) { return d->args[at].value.flt; }
KtNat32 n(const KtShaderData *d, KtNat32 at) { return d->args[at].value.nat32; }

// Brings the argument flags of the specular term on G to `wanted` (bit 0 clear when
// the specular term is wanted).
void set_specular_flag(_KtEntity *G, bool wanted) {
  if (!G) return;
  _data flags = ki::data_none();
  if (ks::action(G, ks::kActionArgGet, e::kSpecularTerm, kAttrFlags, &flags) & 2u) return;
  flags.type = KI_TYPE_BITFIELD;
  flags.value.bits = wanted ? (flags.value.bits & ~1u) : (flags.value.bits | 1u);
  ks::action(G, kActionSetAttribute, e::kSpecularTerm, kAttrFlags, &flags);
}

}  // namespace

// Runs in the uniforms role: settles the scene size, then hands the arguments and both stored
// entities to the set-up functions below.
KtStatus simple_gi_uniforms(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || d->arg_count < kArgCount) return 0;
  const KtNat32 size = n(d, kApproximateSize);
  // Values 0 to 4 index the preset sizes: "Room" is 2 and reads argument 10, by default 10 metres.
  // 5 takes the user's own scene size, and a value beyond that falls back to 1.
  const KtFloat s = size <= 4 ? f(d, kSizeSite + size) : (size == 5 ? f(d, kSceneSize) : 1.0f);
  // The set-up reads the size from this argument alone, so a preset has to be copied into it. With
  // "Custom" it already holds the user's value.
  if (size != 5) d->args[kSceneSize].value.flt = s;
  // Until a hook has raised this mark, the controllers keep the settings they came with.
  if (!d->uniforms[kChanged].value.boolean) return 0;
  KsBasicGIControlSetUp(static_cast<_KtEntity *>(d->uniforms[kRadiosityController].value.ptr),
                        static_cast<_KtEntity *>(d->uniforms[kGatherController].value.ptr), d->args, d->arg_count);
  return 0;
}

}  // namespace sd

using namespace sd;

namespace {
// Counterparts of the readers above for a bare argument array, which is what the two exported
// functions receive.
KtFloat f(const _data *a, KtNat32 at) { return a[at].value.flt; }
KtNat32 n(const _data *a, KtNat32 at) { return a[at].value.nat32; }
// A tenth of the way from a minimum to the maximum stored right after it. For the mesh accuracy,
// 30 and 70 give 4, so level 0 means 30 and level 10 means 70.
KtFloat step(const _data *a, KtNat32 min) { return (f(a, min + 1) - f(a, min)) / 10; }
}  // namespace

// The scene size in the model's units and what follows from it and the accuracy.
KI_API KtStatus KsBasicGIControlSetUp(_KtEntity *radiosity, _KtEntity *gather, const _data *args, KtNat32 count) {
  // Every position used below is smaller than kArgCount, so this one test covers all the reads.
  if (!args || count < kArgCount) return KI_STATUS_BAD_ARG;
  // Metres become model units here: 10 metres in a model kept in millimetres give 10000. The
  // lengths derived from S inherit that unit.
  const KtFloat S = static_cast<KtFloat>(f(args, kSceneSize) * units_per_metre());
  const KtFloat a = static_cast<KtFloat>(n(args, kAccuracy));
  // Counts down from the maximum, so higher accuracy gives a smaller size: with the defaults and
  // accuracy 2 the factor is 0.2 - 2 * 0.01 = 0.18.
  const KtFloat clutter = S * (f(args, kClutterMax) - a * step(args, kClutterMin));
  // Falls with a power of the accuracy instead of a straight line. With the defaults, S = 10 and
  // accuracy 2, it is 10 * 0.1 / 2^1.5, about 0.35. The accuracy must not be 0, which its range
  // from 1 upwards ensures.
  const KtFloat detail =
      S * f(args, kDetailFactor) / static_cast<KtFloat>(std::pow(static_cast<double>(a), f(args, kDetailPower)));
  // Real-time use takes its radiosity level from twice the image quality, so quality 2 gives level
  // 4; the other uses take the accuracy.
  const KtFloat level = n(args, kUsage) == 2 ? 2.0f * static_cast<KtFloat>(n(args, kQuality)) : a;
  return KsGIControlSetUp(radiosity, gather, args, count, S, clutter, detail, level);
}

// Writes the settings to the controllers. S, clutter and detail must already be in model units;
// `level` drives just the convergence of the radiosity phases, the rest follows accuracy, quality
// and usage from `args`.
KI_API KtStatus KsGIControlSetUp(_KtEntity *R, _KtEntity *G, const _data *args, KtNat32 count, KtFloat S,
                                 KtFloat clutter, KtFloat detail, KtFloat level) {
  if (!args || count < kArgCount) return KI_STATUS_BAD_ARG;
  const KtFloat a = static_cast<KtFloat>(n(args, kAccuracy));
  const KtNat32 Q = n(args, kQuality), usage = n(args, kUsage);
  // Either may be null, in which case its block below is skipped and the remaining settings are
  // still written.
  _KtEntity *C = entity_arg(R, e::kRadiosityControl), *M = entity_arg(R, e::kRadiosityRefinement);
  // Rendering a well lit scene uses final gather alone, and a partially lit one adds radiosity.
  // Lighting design uses radiosity and, from quality 2 up, final gather as well. Real-time uses
  // radiosity alone.
  const bool radiosity = n(args, kLighting) == 1 || usage == 1 || usage == 2;
  const bool gathering = usage == 0 || (usage == 1 && Q > 1);
  // The threshold defaults to 9 and may be set to 11, which an accuracy limited to 10 can't reach,
  // so that value keeps the specular term off.
  const bool specular = gathering && n(args, kAccuracy) >= n(args, kSpecularOn);
  enable(R, radiosity);
  enable(G, gathering);
  set_specular_flag(G, specular);

  if (C) {
    // With the defaults and level 2 the phases become 30 + 2 * 3 = 36 and 50 + 2 * 5 = 60. The
    // third phase shares the second's value.
    const KtFloat first = f(args, kFirstMin) + level * step(args, kFirstMin);
    KtFloat second = f(args, kSecondMin) + level * step(args, kSecondMin);
    // With the default range of 50 to 100, level 10 gives exactly 100, which is written as 99.
    if (second == 100.0f) second = 99.0f;
    write_float(C, e::kFirstPhase, first);
    write_float(C, e::kSecondPhase, second);
    write_float(C, e::kThirdPhase, second);
    write_bool(C, e::kRadiosityEnabled, true);
    write_bool(C, e::kRadiosityNotRealTime, usage != 2);
  }
  if (M) {
    // The upper size limits shrink as accuracy grows: at accuracy 2 the default factors 0.2 and
    // 0.5 give 0.5 - 2 * 0.03 = 0.44 of the scene size.
    const KtFloat max_patch = S * (f(args, kMaxPatchMax) - a * step(args, kMaxPatchMin));
    const KtFloat max_element = S * (f(args, kMaxElementMax) - a * step(args, kMaxElementMin));
    // A positive factor ties the smallest element to the final gather detail size. The default of
    // 0 selects the straight line over the scene size instead.
    const KtFloat min_element = f(args, kMinElementFactor) > 0
                                    ? detail * f(args, kMinElementFactor)
                                    : S * (f(args, kMinElementMax) - a * step(args, kMinElementMin));
    write_float(M, e::kMinElement, min_element);
    write_float(M, e::kMaxElement, max_element);
    write_float(M, e::kMinPatch, clutter);
    write_float(M, e::kMaxPatch, max_patch);
    write_bool(M, e::kAdaptiveMeshing, true);
    write_bool(M, e::kKeepEdges, false);
    write_float(M, e::kMeshAccuracy, f(args, kMeshMin) + a * step(args, kMeshMin));
    // Built as a count and then retagged, because write_count has no way to store a bitfield.
    ks::arg_set(M, e::kMeshBits, [] {
      _data v = ki::data_nat32(5);
      v.type = KI_TYPE_BITFIELD;
      return v;
    }());
    // The sizes above have already been multiplied by the scene size, so they are lengths and not
    // fractions.
    write_bool(M, e::kAbsoluteSizes, true);
  }
  _KtEntity *F = entity_arg(G, e::kGatherParameters), *P = entity_arg(G, e::kSpecularTerm), *E = nullptr;
  if (F) {
    // Integer arithmetic: the defaults at quality 2 give 100 + 900 / 10 * 2 = 280. The division
    // comes first, so a span below 10 adds nothing, and as the values are unsigned the maximum
    // must not lie below the minimum.
    write_count(F, e::kRays, n(args, kRaysMin) + (n(args, kRaysMax) - n(args, kRaysMin)) / 10 * Q);
    write_float(F, e::kMinRadius, detail);
    // Inversely proportional to the accuracy: S = 10, accuracy 2 and the default factor 0.5 give
    // 2.5.
    write_float(F, e::kMaxRadius, S / a * f(args, kMaxRadiusFactor));
    // The default override of -1 means none, and rays then reach as far as the scene size. A
    // positive override is written as it stands, without scaling by S.
    write_float(F, e::kMaxRayLength, f(args, kRayLengthOverride) > 0 ? f(args, kRayLengthOverride) : S);
    write_float(F, e::kInterpolation, f(args, kInterpMin) + static_cast<KtFloat>(Q) * step(args, kInterpMin));
    write_float(F, e::kNormalTolerance, f(args, kNormalMin) + a * step(args, kNormalMin));
    write_bool(F, e::kResetCache, true);
    // Looked up only when the gather parameters were found, so E stays null and its block is
    // skipped otherwise.
    E = entity_arg(G, e::kGatherExtra);
  }
  // The ray count is written even while the specular term is switched off; the flag set earlier
  // decides whether it is wanted.
  if (P)
    write_count(P, e::kSpecularRays,
                n(args, kSpecRaysMin) + (n(args, kSpecRaysMax) - n(args, kSpecRaysMin)) / 10 * Q);
  if (E) {
    // Falls as quality rises: 1.8 at quality 2, 1.0 at quality 10.
    write_float(E, e::kExtraFactor, 2.0f - static_cast<KtFloat>(Q) / 10);
    write_bool(E, e::kExtraFlag, true);
  }
  return 0;
}

namespace sd {

namespace {

KtStatus on_set_radiosity_control(void *data) {
  return take_into_slot(static_cast<KtShaderData *>(data), kRadiosityArg, kRadiosityController);
}
KtStatus on_set_final_gather_control(void *data) {
  return take_into_slot(static_cast<KtShaderData *>(data), kGatherArg, kGatherController);
}
// Shared by all the ordinary arguments. It just raises the mark, so setting several arguments in a
// row leads to one set-up in the next uniforms run rather than one per argument.
KtStatus on_set_normal_parameter(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (d && d->uniform_count > kChanged) d->uniforms[kChanged].value.boolean = 1;
  return 0;
}
KtStatus nothing(void *) { return 0; }
// A controller has nothing to shade; its work is done in the uniforms role.
KtStatus shade_nothing(KtShaderProto *, void *, void *) { return 0; }

// The set-up compares usage and lighting with literal numbers, and the sizes select neighbouring
// arguments, so these values can't be renumbered on their own.
constexpr KtNat32 kUsages[] = {0, 1, 2}, kLightings[] = {0, 1}, kSizes[] = {0, 1, 2, 3, 4, 5};
constexpr const char *kUsageNames[] = {"Rendering", "Lighting Design", "Real-Time"};
constexpr const char *kLightingNames[] = {"Well Lit", "Partially Lit"};
constexpr const char *kSizeNames[] = {"Site", "Building", "Room", "Large Object", "Small Object", "Custom"};
constexpr KtNat32 kCapabilities[] = {16, 128, 303};

// Attaches the hook that requests a new set-up. An argument declared without it could change and
// leave the controllers as they were.
constexpr Param hooked(Param p) {
  p.on_set = on_set_normal_parameter;
  return p;
}
constexpr Param enumerated(const char *name, KtNat32 uid, double def, std::span<const KtNat32> values,
                           std::span<const char *const> names) {
  return hooked({.name = name, .type = KI_TYPE_ENUM, .flags = kOwn, .def = num(def), .version = kVersion, .uid = uid,
                 .choices = values, .value_names = names});
}
constexpr Param value(const char *name, KtNat32 uid, double def, double lo, double hi) {
  return hooked({.name = name, .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(def), .version = kVersion,
                 .uid = uid, .range = between(lo, hi)});
}
// Has a lower bound only. The ray length override passes -1 for it so that its "none" value is
// admitted.
constexpr Param length(const char *name, KtNat32 uid, double def, double lo = 0) {
  return hooked({.name = name, .type = KI_TYPE_FLOAT, .flags = kLength, .def = num(def), .version = kVersion,
                 .uid = uid, .range = at_least(lo)});
}
constexpr Param count(const char *name, KtNat32 uid, double def, double lo, double hi, bool open = false) {
  return hooked({.name = name, .type = KI_TYPE_NAT32, .flags = kOwn, .def = num(def), .version = kVersion,
                 .uid = uid, .range = open ? at_least(lo, hi) : between(lo, hi)});
}
// Entity handles arrive here (see "Basic GI"): no capability list.
constexpr Param reference(const char *name, KtNat32 uid, KtShaderDataMethod hook) {
  return {.name = name, .type = KI_TYPE_INTERFACE, .flags = kReference, .version = kVersion, .uid = uid,
          .on_set = hook};
}

// A new entry needs its place in the argument enumeration too, and must not split a minimum from
// its maximum or break the run of preset sizes.
const Param kParams[] = {
    enumerated("usage", 49, 0, kUsages, kUsageNames),
    enumerated("lighting", 50, 0, kLightings, kLightingNames),
    count("image quality", 51, 2, 1, 10),
    count("accuracy", 52, 2, 1, 10),
    enumerated("approximate size", 53, 2, kSizes, kSizeNames),
    length("scene size", 54, 10),
    reference("radiosity control", 55, on_set_radiosity_control),
    reference("final gather control", 56, on_set_final_gather_control),
    length("size_site_val", 57, 100), length("size_building_val", 58, 30), length("size_room_val", 59, 10),
    length("size_large_object_val", 60, 1), length("size_small_object_val", 61, 0.2),
    value("fg_detail_size_factor", 62, 0.1, 0, 10), value("fg_max_radius_factor", 63, 0.5, 0, 10),
    value("fg_detail_size_power", 64, 1.5, 0, 10), value("rad_clutter_size_factor_min", 65, 0.1, 0, 10),
    value("rad_clutter_size_factor_max", 66, 0.2, 0, 10), value("rad_min_element_factor", 67, 0, 0, 10),
    value("rad_mesh_acc_min", 68, 30, 0, 100), value("rad_mesh_acc_max", 69, 70, 0, 100),
    count("fg_num_ray_min", 70, 100, 0, 10000000, true), count("fg_num_ray_max", 71, 1000, 0, 10000000, true),
    value("fg_norm_tol_min", 72, 30, 0, 100), value("fg_norm_tol_max", 73, 60, 0, 100),
    value("fg_interp_qual_min", 74, 0.5, 0, 1), value("fg_interp_qual_max", 75, 0.85, 0, 1),
    count("fg_spec_num_ray_min", 76, 10, 0, 10000000, true), count("fg_spec_num_ray_max", 77, 100, 0, 10000000, true),
    value("rad_first_phase_min", 78, 30, 0, 100), value("rad_first_phase_max", 79, 60, 0, 100),
    value("rad_second_phase_min", 80, 50, 0, 100), value("rad_second_phase_max", 81, 100, 0, 100),
    count("fg_specular_on", 82, 9, 1, 11),
    value("rad_max_elem_size_factor_min", 83, 0.2, 0, 1), value("rad_max_elem_size_factor_max", 84, 0.5, 0, 1),
    value("rad_max_patch_size_factor_min", 85, 0.2, 0, 1), value("rad_max_patch_size_factor_max", 86, 0.5, 0, 1),
    value("rad_min_elem_size_factor_min", 87, 0.1, 0, 1), value("rad_min_elem_size_factor_max", 88, 0.2, 0, 1),
    hooked({.name = "fg_gather_domelight_indirect", .type = KI_TYPE_BOOLEAN, .flags = kOwn, .def = num(0),
            .version = kVersion, .uid = 89}),
    length("fg_max_ray_length_override", 90, -1, -1),
};
// Catches an entry missing from the table or the enumeration, but not two entries that have
// changed places.
static_assert(sizeof kParams / sizeof kParams[0] == kArgCount);

const Param kUniforms[] = {
    {.source = Source::uniform, .name = "Unnamed", .type = KI_TYPE_POINTER, .flags = KI_PARAM_TYPE_UNIFORM},
    {.source = Source::uniform, .name = "Unnamed", .type = KI_TYPE_POINTER, .flags = KI_PARAM_TYPE_UNIFORM},
    {.source = Source::uniform, .name = "Unnamed", .type = KI_TYPE_BOOLEAN, .flags = KI_PARAM_TYPE_UNIFORM},
};

}  // namespace
}  // namespace sd

void kss_Simple_GI_Controller_interf(void) {
  using namespace sd;
  register_shader({.name = "Simple GI Controller",
                   .class_id = KI_SHADER_CLASS_INTERFACE,
                   .version = kVersion,
                   .params = kParams,
                   .uniforms = kUniforms,
                   .flags = {0, 0, 4, 0x23, 0x10, 0, 0, 0, 0},
                   .roles = {.preview = shade_nothing,
                             .full = shade_nothing,
                             .uniforms = simple_gi_uniforms,
                             .load = receive_entities,
                             .unload = nothing},
                   .capabilities = kCapabilities});
}
