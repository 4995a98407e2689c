// The simple environment light: distant lights at random directions, each coloured
// by the environment seen in its direction over a footprint of its share of the
// sphere. Over the whole sphere the first half of the lights lies around +Z and the
// rest around -Z; with "use upper hemisphere only" all of them lie around +Z.
// The base record keeps each light's colour length in the light's word.

#include <cmath>

#include "ki_environment.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "po_envlight.h"

namespace po {
namespace {

constexpr KtStatus kBad = KI_STATUS_ERROR | KI_COND_BAD_ARG;           // 0x40000012
constexpr KtStatus kNotMine = KI_STATUS_ERROR | KI_COND_NOT_AVAILABLE;  // 0x40000102
constexpr KtStatus kNotReady = KI_STATUS_KERNEL_DOWN;                   // 0x20000082
constexpr KtNat32 kChangeSoftness = 0x1000, kChangeEnvironment = 0x2000, kChangeGlobal = 0x4000,
                  kChangeSaturation = 0x8000, kChangeUseGlobal = kEnvChangeUseGlobal,
                  kChangeUpperOnly = kEnvChangeUpperOnly;
// What gives a light a new direction and colour.
constexpr KtNat32 kNewDirections = kChangeLightCount | kChangeSoftness | kChangeEnvironment | kChangeUseGlobal |
                                   kChangeUpperOnly;
constexpr int kTries = 10;
constexpr KtDouble kFourPi = 12.566370614359172;
constexpr KtFloat kInverseTwoPi = 0.15915494f, kInverseFourPi = 0.07957747f;
constexpr KtFloat kLuxPerFootCandle = 10.76391f, kKilo = 1000.0f, kLeastSaturation = 1e-6f;
constexpr KtEnum kLux = 5, kKilolux = 6, kFootCandles = 8;
constexpr KtVector kUp{0, 0, 1}, kDown{0, 0, -1};
constexpr KtPoint kOrigin{0, 0, 0};


SimpleExtension *ext(KtLightBaseEnvironment *r) { return static_cast<SimpleExtension *>(r->extension); }

KtStatus create_senv_extension(void **field) {
  auto *e = static_cast<SimpleExtension *>(KiAllocate(sizeof(SimpleExtension)));
  if (!e) return KI_STATUS_NO_MEMORY;
  *e = SimpleExtension{};
  e->axis = kUp;
  *field = e;
  return 0;
}

KtStatus copy_senv_extension(void *source, void *copy) {
  *static_cast<SimpleExtension *>(copy) = *static_cast<const SimpleExtension *>(source);
  return 0;
}

KtStatus delete_senv_extension(void *e) { return KiDeallocate(e); }

bool lit(const KtColour &c) { return c.r > 0 || c.g > 0 || c.b > 0; }

// The environment in one direction, saturated as the light asks.
KtStatus sample_direction(const SimpleExtension *e, const KtVector &d, KtDouble footprint, KtColour *colour) {
  KtStatus s = KiEnvironmentSample(colour, e->environment, kOrigin, d, footprint);
  if (e->saturation != 0) s |= ks_po_envl_saturate(colour, e->saturation, colour);
  return s;
}

// A new direction around the axis with the environment seen there: up to ten tries
// for one that is not black (the last is kept).
KtStatus new_direction(KtShader *light, const SimpleExtension *e, KtDouble footprint, KtColour *colour) {
  KtStatus s = 0;
  for (int t = 0; t < kTries; ++t) {
    const KtVector d = po_benv_hemisphere_direction(e->axis);
    s |= set_point(light, "location", d);
    *colour = KtColour{0, 0, 0};
    s |= KiEnvironmentSample(colour, e->environment, kOrigin, d, footprint);
    if (lit(*colour)) break;
  }
  s |= set_point(light, "to", KtVector{0, 0, 0});
  if (e->saturation != 0) s |= ks_po_envl_saturate(colour, e->saturation, colour);
  return s;
}

bool needs_new_direction(const KtLightBaseEnvironment *r, const SimpleExtension *e) {
  return (r->changes & kNewDirections) || ((r->changes & kChangeGlobal) && !e->environment);
}

// Direction, colour (its length in the light's word), intensity and shadow settings
// of light j.
KtStatus set_simple_light(KtLightBaseEnvironment *r, KtShader *light, KtNat32 j, KtInt32 mask) {
  SimpleExtension *e = ext(r);
  const KtDouble footprint = static_cast<KtFloat>(kFourPi / e->light_count * e->softness);
  KtStatus s = 0;
  KtColour colour{0, 0, 0};
  bool coloured = false;
  if (needs_new_direction(r, e)) {
    s |= new_direction(light, e, footprint, &colour);
    coloured = true;
  } else if (r->changes & kChangeSaturation) {
    KtVector d{};
    s |= get_point(light, "location", &d);
    s |= sample_direction(e, d, footprint, &colour);
    coloured = true;
  }
  if (coloured) {
    KtColour unit{};
    set_light_word(r, j, ks_po_benv_normalise_colour(&unit, &colour));
    s |= set_colour(light, "colour", unit);
  }
  s |= ks_po_benv_set_light_intensity(r, light, light_word(r, j), e->populate_intensity / static_cast<KtFloat>(e->light_count),
                                      mask);
  return s | po_benv_set_shadow_args(r, light, true);
}

// Lights k to k + the record's current number - 1 around the extension's axis.
KtStatus populate_half(KtNat32 k, KtLightBaseEnvironment *r, KtGenericLight *owner, KtInt32 mask) {
  const bool fresh = r->changes & kChangeLightCount;
  if (!r->light_words) return kNotReady;
  for (KtNat32 i = 0; i < r->light_count; ++i) {
    const KtNat32 j = k + i;
    KtShader *light = fresh ? po_benv_distant_create() : po_benv_ring_light(r, j);
    if (!light) return fresh ? KI_STATUS_NO_MEMORY : kNotReady;
    KtStatus s = set_simple_light(r, light, j, mask);
    if (!KI_FAILED(s)) s |= po_benv_reset_light(r, light);
    if (!KI_FAILED(s)) s |= po_benv_drop_changed_shadow(r, light, owner);
    if (!KI_FAILED(s) && fresh) s |= po_benv_ring_append(r, light);
    if (KI_FAILED(s)) {
      if (fresh) KiShaderDestroy(light);
      return s;
    }
  }
  return 0;
}

// The global environment, when it is another or was rebuilt, marks the lights that
// sample it.
void track_global(KtLightBaseEnvironment *r, KtEnvironment **seen, KtNat32 *stamp_seen) {
  KtEnvironment *g = KiEnvironmentGet();
  const KtNat32 stamp = KiEnvironmentTimestampGet(g);
  if (g == *seen && stamp == *stamp_seen) return;
  r->changes |= kChangeGlobal;
  *seen = g;
  *stamp_seen = stamp;
}

KtStatus populate_lights(KtLightBaseEnvironment *r, KtGenericLight *owner) {
  SimpleExtension *e = ext(r);
  if (!e) return kBad;
  track_global(r, &e->global_seen, &e->global_stamp_seen);
  if (r->changes == 0) return 0;
  KtStatus s = 0;
  if (r->intensity_mode != 0) s |= ks_po_benv_reorient_receivers(r, e->environment);
  e->populate_intensity = r->intensity_mode == 0 && e->upper_only ? r->intensity * 0.5f : r->intensity;
  e->light_count = r->light_count;
  const KtNat32 n = r->light_count;
  // A ring left half made by a failed populate is made again whole.
  if ((r->changes & kChangeLightCount) && r->ring) po_benv_ring_destroy(r, owner);
  if (!KI_FAILED(s)) {
    if (e->upper_only) {
      e->axis = kUp;
      s |= populate_half(0, r, owner, kReceiverUp);
    } else {
      const KtNat32 h = n / 2;
      r->light_count = h;
      e->axis = kUp;
      s |= populate_half(0, r, owner, kReceiversAll);
      r->light_count = n - h;
      e->axis = kDown;
      if (!KI_FAILED(s)) s |= populate_half(h, r, owner, kReceiversAll);
    }
  }
  e->axis = kUp;
  r->light_count = e->light_count;
  if (!KI_FAILED(s)) r->changes = 0;
  return s;
}

// The light's factor for the photometric units it may be given in.
KtFloat appearance_factor(const KtLightBaseEnvironment *r, const SimpleExtension *e) {
  const KtFloat k = static_cast<KtFloat>(r->light_count) * kInverseTwoPi;
  const KtFloat half = e->upper_only ? 1.0f : 0.5f;
  switch (r->intensity_mode) {
    case kKilolux: return kKilo * r->scaled_intensity * k * half;
    case kFootCandles: return kLuxPerFootCandle * r->scaled_intensity * k * half;
    case kLux: return r->scaled_intensity * k * half;
    default: return kInverseFourPi * r->scaled_intensity;
  }
}

KtStatus appearance(KtLightBaseEnvironment *r, const KtVector *d, KtColour *out) {
  *out = KtColour{0, 0, 0};
  const SimpleExtension *e = ext(r);
  if (!e) return kBad;
  const KtVector &up = r->oriented_receivers[0];
  if (e->upper_only && d->x * up.x + d->y * up.y + d->z * up.z < 0) return 0;
  KtColour c{0, 0, 0};
  KtStatus s = KiEnvironmentSample(&c, e->environment, kOrigin, *d, 0.0);
  const KtFloat f = appearance_factor(r, e);
  *out = KtColour{c.r * f, c.g * f, c.b * f};
  if (std::fabs(e->saturation) > kLeastSaturation) s |= ks_po_envl_saturate(out, e->saturation, out);
  return s;
}

KtStatus set_own_arg(KtLightBaseEnvironment *r, KtNat32 id, const _data *v) {
  SimpleExtension *e = ext(r);
  const bool ring = r->ring != nullptr;
  switch (id) {
    case KI_SENV_ARG_SOFTNESS:
      if (v->type != KI_TYPE_FLOAT) return kBad;
      if (ring && floats_differ(e->softness, v->value.flt)) r->changes |= kChangeSoftness;
      e->softness = v->value.flt;
      return 0;
    case KI_SENV_ARG_ENVIRONMENT: {
      if (v->type != KI_TYPE_POINTER) return kBad;
      auto *environment = static_cast<KtEnvironment *>(v->value.ptr);
      const KtNat32 stamp = KiEnvironmentTimestampGet(environment);
      if (ring && (environment != e->environment || stamp != e->environment_stamp)) r->changes |= kChangeEnvironment;
      e->environment = environment;
      e->environment_stamp = stamp;
      return 0;
    }
    case KI_ENV_ARG_SATURATION:
      if (v->type != KI_TYPE_FLOAT) return kBad;
      if (ring && floats_differ(e->saturation, v->value.flt)) r->changes |= kChangeSaturation;
      e->saturation = v->value.flt;
      return 0;
    default: return po_set_environment_flag(r, e, id, v);
  }
}

}  // namespace
}  // namespace po

using namespace po;

KI_API KtStatus KiLightSimpleEnvironmentSetup(KtLightBaseEnvironment *r) {
  if (!r) return kBad;
  r->context_filter = nullptr;
  r->direction_filter = nullptr;
  r->create_extension = create_senv_extension;
  r->copy_extension = copy_senv_extension;
  r->delete_extension = delete_senv_extension;
  r->populate = populate_lights;
  r->appearance = appearance;
  r->state |= kStateLightWords;
  return 0;
}

KI_API KtStatus KiLightSimpleEnvironmentSetArg(KtGenericLight *owner, KtLightBaseEnvironment *r, KtNat32 id,
                                               const _data *v) {
  return owner_set_arg(
      owner, r, id, v,
      [r](KtNat32 base_id) {
        if (base_id == KI_BENV_ARG_LIGHT_COUNT) ext(r)->light_count = r->light_count;
      },
      [&](KtNat32 own) { return set_own_arg(r, own, v); });
}
