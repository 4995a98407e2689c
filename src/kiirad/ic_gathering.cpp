// The "final gathering" interface shader: the settings of an irradiance cache (rays,
// radii, interpolation, normal tolerance, translucency), applied to the cache that
// its "interface data" holds whenever the instance is prepared, and a reset or an
// update of the cache when it is executed before a render.

#include <cmath>

#include "ic_internal.h"
#include "ki_support.hpp"
#include "ki_shader_frame.hpp"
#include "kigeom.h"
#include "kiitface.h"
#include "kishaddb.h"
#include "kishader.h"

namespace ic {
namespace {

using namespace ki::shframe;

// The arguments date from the shader's first version (the database takes no argument
// older than the shader's name); "normal tolerance" changed form in 0x07070000.
constexpr KtNat32 kNameVersion = 0x07060300u, V76 = kNameVersion, V77 = 0x07070000u;
constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL, kHooked = 0x91u, kSubShader = 0x4001u, kData = 0x5u;

// Positions in the argument block, in the same order as kParams, so a new argument has to be added
// to both at the same place. kArgCount is 10, which is also the kParams index of the older
// tolerance entry placed after the live ones.
enum Arg : KtNat32 {
  kRays, kMinRadius, kMaxRadius, kMaxRayLength, kQuality, kTolerance, kResetCache, kInitialisation, kTranslucency,
  kInterfaceData, kArgCount
};
// Indexes the uniform block and follows the order of kUniforms.
enum Uniform : KtNat32 { kCacheType, kResetRequest, kInterpolationSamples, kUniformCount };

KtStatus on_set_min_radius(void *data);
KtStatus on_set_max_radius(void *data);
KtStatus on_set_max_raylen(void *data);

constexpr KtNat32 kNeedsInitialisation[] = {KI_SHADER_CAPABILITY_INTERFACE, 211};

const Param kParams[] = {
    {.name = "number of rays", .type = KI_TYPE_NAT32, .flags = kOwn, .def = num(500), .version = V76, .uid = 49,
     .range = between(10, 10000)},
    {.name = "minimum radius", .type = KI_TYPE_FLOAT, .flags = kHooked, .def = num(0.1), .version = V76, .uid = 50,
     .range = at_least(0.0001), .on_set = on_set_min_radius},
    {.name = "maximum radius", .type = KI_TYPE_FLOAT, .flags = kHooked, .def = num(10.0), .version = V76, .uid = 51,
     .range = at_least(0.001), .on_set = on_set_max_radius},
    {.name = "maximum ray length", .type = KI_TYPE_FLOAT, .flags = kHooked, .def = num(0.0), .version = V76,
     .uid = 52, .range = at_least(0), .on_set = on_set_max_raylen},
    {.name = "interpolation quality", .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(0.0), .version = V76,
     .uid = 53, .range = between(0, 1)},
    {.name = "normal tolerance", .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(30.0), .version = V77, .uid = 54,
     .range = between(1, 90)},
    {.name = "reset cache", .type = KI_TYPE_BOOLEAN, .flags = kOwn, .def = num(0), .version = V76, .uid = 55},
    {.name = "initialisation", .type = KI_TYPE_INTERFACE, .flags = kSubShader, .version = V76, .uid = 56,
     .choices = kNeedsInitialisation},
    {.name = "handle translucency", .type = KI_TYPE_BOOLEAN, .flags = kOwn, .def = num(0), .version = V76, .uid = 57},
    {.name = "interface data", .type = KI_TYPE_POINTER, .flags = kData, .version = V76, .uid = 13},
    // The tolerance as the earlier version defined it.
    {.name = "normal tolerance", .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(30.0), .version = V76, .uid = 58,
     .range = between(0.01, 90)},
};
// Pairs the current tolerance (index 5, range from 1) with its earlier definition (index 10, range
// from 0.01). Inserting a parameter before either entry must move the matching enumerator too.
constexpr History kHistories[] = {{kTolerance, kArgCount}};

// None of the entries has a distinguishing name, so position alone tells them apart. uniforms()
// writes the first two, but only reads the third.
const Param kUniforms[] = {
    {.source = Source::uniform, .name = "Unnamed", .type = KI_TYPE_ENUM, .flags = KI_PARAM_TYPE_UNIFORM,
     .def = num(1)},
    {.source = Source::uniform, .name = "Unnamed", .type = KI_TYPE_BOOLEAN, .flags = KI_PARAM_TYPE_UNIFORM,
     .def = num(0)},
    {.source = Source::uniform, .name = "Unnamed", .type = KI_TYPE_NAT32, .flags = KI_PARAM_TYPE_UNIFORM,
     .def = num(1)},
};

constexpr KtNat32 kCapabilities[] = {KI_SHADER_CAPABILITY_INTERFACE, 128, 210};

// Each callback goes through this check, which makes indexing args by any Arg value in range. A
// longer block is accepted; a missing or shorter one gives null, which the callers turn into
// kCondBad.
KtShaderData *shader_data(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  return d && d->args && d->arg_count >= kArgCount ? d : nullptr;
}

// The pointer is borrowed: load() clears it, unload() does not free it, and it may be null, so
// callers test it before use.
KcIrradianceCache *cache_of(const KtShaderData *d) {
  return static_cast<KcIrradianceCache *>(d->args[kInterfaceData].value.ptr);
}

// The scene diagonal, when the bounds can be read.
bool diagonal(KtFloat *d, KtStatus *status) {
  KtFloat b[6] = {0, 0, 0, 0, 0, 0};
  const KtStatus s = KiBoundsGet(b);
  // The status is handed out on success as well, so a caller that passes a pointer gets a defined
  // value either way.
  if (status) *status = s;
  if (KI_FAILED(s)) return false;
  const KtFloat dx = b[1] - b[0], dy = b[3] - b[2], dz = b[5] - b[4];
  *d = std::sqrt(dx * dx + dy * dy + dz * dz);
  return true;
}

// Derives both radii from the scene size: a diagonal of 20 gives a maximum of 10 and a minimum of
// 0.2. The ratio of 50 to 1 keeps the minimum below the maximum without a further check.
void radii_from(KtShaderData *d, KtFloat diag) {
  // Written as a negation so that a NaN diagonal is turned away along with an empty or point-sized
  // scene; the radii then keep their values.
  if (!(diag > 1e-5f)) return;
  d->args[kMaxRadius].value.flt = 0.5f * diag;
  d->args[kMinRadius].value.flt = 0.01f * diag;
}

// Keeps minimum <= maximum by moving the other radius: a minimum of 12 against a maximum of 10
// raises the maximum to 12. The value just set wins.
KtStatus on_set_min_radius(void *data) {
  KtShaderData *d = shader_data(data);
  if (!d) return kCondBad;
  if (d->args[kMinRadius].value.flt > d->args[kMaxRadius].value.flt)
    d->args[kMaxRadius].value.flt = d->args[kMinRadius].value.flt;
  return 0;
}

// The mirror case: a maximum of 0.05 against a minimum of 0.1 lowers the minimum to 0.05.
KtStatus on_set_max_radius(void *data) {
  KtShaderData *d = shader_data(data);
  if (!d) return kCondBad;
  if (d->args[kMaxRadius].value.flt < d->args[kMinRadius].value.flt)
    d->args[kMinRadius].value.flt = d->args[kMaxRadius].value.flt;
  return 0;
}

// Setting the length to zero asks for automatic radii, which overwrites any radii set earlier.
// Other lengths leave them alone, and unreadable bounds are ignored, since the radii can stay as
// they are.
KtStatus on_set_max_raylen(void *data) {
  KtShaderData *d = shader_data(data);
  if (!d) return kCondBad;
  KtFloat diag = 0;
  if (d->args[kMaxRayLength].value.flt == 0 && diagonal(&diag, nullptr)) radii_from(d, diag);
  return 0;
}

// Gives the instance its own initialisation sub-shader, then replaces the fixed radius defaults
// with scene-based ones. The sub-shader already exists when a bounds failure is returned, and
// unload() is what destroys it.
KtStatus load(void *data) {
  KtShaderData *d = shader_data(data);
  if (!d) return kCondBad;
  d->args[kInterfaceData].value.ptr = nullptr;
  d->args[kInitialisation].type = KI_TYPE_INTERFACE;
  d->args[kInitialisation].value.ptr = KiInterfaceCreate("view dependent ic initialisation");
  KtFloat diag = 0;
  KtStatus s = 0;
  if (!diagonal(&diag, &s)) return s;
  radii_from(d, diag);
  return 0;
}

KtStatus unload(void *data) {
  KtShaderData *d = shader_data(data);
  if (!d) return kCondBad;
  KtStatus s = 0;
  if (auto *init = static_cast<struct _KtShader *>(d->args[kInitialisation].value.ptr)) s = KiShaderDestroy(init);
  // Cleared even when the destruction fails, so a repeated unload finds nothing to destroy.
  d->args[kInitialisation].value.ptr = nullptr;
  return s;
}

// Copies the settings into the cache and decides whether the next shade() resets it. Without a
// cache, only the cache type uniform is written and the sub-shader is still prepared.
KtStatus uniforms(void *data) {
  KtShaderData *d = shader_data(data);
  if (!d || !d->uniforms || d->uniform_count < kUniformCount) return kCondBad;
  _data *a = d->args, *u = d->uniforms;
  u[kCacheType].value.nat32 = KI_IC_CACHE_BUMP;
  KcIrradianceCache *cache = cache_of(d);
  if (cache) {
    u[kResetRequest].value.boolean = 0;
    ks_ic_cache_set_num_i_samples(cache, u[kInterpolationSamples].value.nat32);
    // Maps the quality range 0 to 1 onto a minimum weight of 0 to 8; a quality of 0.5 gives 4.
    ks_ic_cache_set_min_weight(cache, 8 * a[kQuality].value.flt);
    ks_ic_cache_set_normal_tolerance(cache, a[kTolerance].value.flt);
    const KtInt32 rays = static_cast<KtInt32>(a[kRays].value.nat32);
    bool reset = a[kResetCache].value.boolean != 0;
    // A cache of another type is converted, and its reset is then forced whatever the user asked
    // for.
    if (ks_ic_cache_get_type(cache) != KI_IC_CACHE_BUMP) {
      reset = true;
      ks_ic_cache_set_type(cache, KI_IC_CACHE_BUMP);
    }
    // Must run before the new count is stored below, or the comparison would see equal values.
    // Going from 500 to 1000 rays forces a reset; going from 1000 to 500 does not.
    if (ks_ic_cache_get_num_fg_samples(cache) < rays) reset = true;
    u[kResetRequest].value.boolean = reset ? 1 : 0;
    ks_ic_cache_set_num_fg_samples(cache, rays);
    ks_ic_cache_set_min_radius(cache, a[kMinRadius].value.flt);
    ks_ic_cache_set_max_radius(cache, a[kMaxRadius].value.flt);
    ks_ic_cache_set_infinity(cache, a[kMaxRayLength].value.flt);
    // Without its pipeline shader the cache's rays would shade nothing: the reset
    // answers the want of memory (a uniforms' own answer is not handed on).
    if (short_of_memory(ks_ic_cache_set_handle_translucency(cache, a[kTranslucency].value.boolean)))
      tell_no_memory(context());
  }
  // The sub-shader receives the same cache pointer, null included, on each preparation, so it does
  // not keep one from an earlier preparation.
  if (auto *init = static_cast<struct _KtShader *>(a[kInitialisation].value.ptr)) {
    const _data v = ki::data_ptr(cache);
    KiShaderSetArg(init, "interface data", &v);
    KiShaderReset(init);
  }
  return 0;
}

// Relies on uniforms() having run first, because the choice between reset and update is read from
// the uniform block. Having no cache counts as success, and the sub-shader is then not run.
KtStatus shade(KtShaderProto *, void *, void *data) {
  KtShaderData *d = shader_data(data);
  if (!d || !d->uniforms || d->uniform_count < kUniformCount) return kCondBad;
  KcIrradianceCache *cache = cache_of(d);
  if (!cache) return 0;
  // A cache pass begins: materials may have changed since the last analysis.
  clear_material_analysis();
  // The request is not cleared here; it holds until uniforms() computes it again.
  if (d->uniforms[kResetRequest].value.boolean)
    ks_ic_cache_reset(cache);
  else
    ks_ic_cache_update_store(cache);
  // Runs last, once the cache has been reset or updated, and its status becomes the result.
  if (auto *init = static_cast<struct _KtShader *>(d->args[kInitialisation].value.ptr)) return KiShaderExecute(init);
  return 0;
}

}  // namespace
}  // namespace ic

KI_INNER KtStatus kss_final_gathering_interface(void) {
  using namespace ki::shframe;
  return register_shader({.name = "final gathering",
                          .class_id = KI_SHADER_CLASS_INTERFACE,
                          .version = ic::kNameVersion,
                          .params = ic::kParams,
                          .histories = ic::kHistories,
                          .uniforms = ic::kUniforms,
                          .flags = {0, 0, 4, 35, 16, 0, 0, 0, 0},
                          .roles = {.preview = ic::shade,
                                    .full = ic::shade,
                                    .uniforms = ic::uniforms,
                                    .load = ic::load,
                                    .unload = ic::unload},
                          .capabilities = ic::kCapabilities});
}
