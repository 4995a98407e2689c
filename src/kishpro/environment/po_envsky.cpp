// The simple sky light: a uniform sky over the hemisphere around "up", lit by a ring
// of distant lights at directions drawn uniformly over that hemisphere, each with an
// equal share of the intensity. Points facing straight down and jittered directions
// at the horizon are refused.

#include <cmath>

#include "ki_light_eval.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "po_envlight.h"

namespace po {
namespace {

constexpr KtStatus kBad = KI_STATUS_ERROR | KI_COND_BAD_ARG;           // 0x40000012
constexpr KtStatus kNotMine = KI_STATUS_ERROR | KI_COND_NOT_AVAILABLE;  // 0x40000102
constexpr KtStatus kNotReady = KI_STATUS_KERNEL_DOWN;                   // 0x20000082
constexpr KtNat32 kChangeColour = 0x1000, kChangeTemperature = 0x2000, kChangeUp = 0x4000;
constexpr KtFloat kStraightDown = -0.9998477f;  // cos 179 degrees
constexpr KtDouble kAboveHorizon = 0.001;
constexpr KtFloat kInversePi = 0.31830987f;
constexpr KtDouble kUnitTolerance = 1e-6;
constexpr KtFloat kLeastIntensity = 1e-6f;


SkyExtension *ext(KtLightBaseEnvironment *r) { return static_cast<SkyExtension *>(r->extension); }

KtStatus create_ssky_extension(void **field) {
  auto *e = static_cast<SkyExtension *>(KiAllocate(sizeof(SkyExtension)));
  if (!e) return KI_STATUS_NO_MEMORY;
  *e = SkyExtension{};
  e->unit_up = KtVector{0, 0, 1};
  e->sky = KtColour{1, 1, 1};
  *field = e;
  return 0;
}

KtStatus copy_ssky_extension(void *source, void *copy) {
  *static_cast<SkyExtension *>(copy) = *static_cast<const SkyExtension *>(source);
  return 0;
}

KtStatus delete_ssky_extension(void *e) { return KiDeallocate(e); }

KtDouble dot(const KtVector &a, const KtVector &b) {
  return static_cast<KtDouble>(a.x) * b.x + static_cast<KtDouble>(a.y) * b.y + static_cast<KtDouble>(a.z) * b.z;
}

// "up" made unit length; a vector within rounding of unit length is kept as given.
KtVector unit_up(const KtVector &up) {
  const KtDouble d = std::sqrt(dot(up, up));
  if (!(d > kUnitTolerance)) return KtVector{0, 0, 1};
  if (std::fabs(1 - d) < (d + 2) * kUnitTolerance) return up;
  return KtVector{static_cast<KtFloat>(up.x / d), static_cast<KtFloat>(up.y / d), static_cast<KtFloat>(up.z / d)};
}

KtInt32 skip_point(KtLightBaseEnvironment *r, KtLightContext *ctx) {
  const SkyExtension *e = ext(r);
  if (!e || ctx->no_normal) return 0;
  return dot(ctx->normal, e->unit_up) < kStraightDown ? 1 : 0;
}

KtInt32 point_outside(const KtVector *direction, KtLightBaseEnvironment *r) {
  const SkyExtension *e = ext(r);
  return e && !(dot(*direction, e->unit_up) > kAboveHorizon) ? 1 : 0;
}

// One distant light of the sky: its direction when the ring or "up" is new, its share
// of the sky's colour and the record's shadow settings.
KtStatus set_sky_light(KtLightBaseEnvironment *r, KtShader *light) {
  const SkyExtension *e = ext(r);
  KtStatus s = set_point(light, "to", KtVector{0, 0, 0});
  if (r->changes & (kChangeLightCount | kChangeUp)) s |= set_point(light, "location", po_benv_hemisphere_direction(e->unit_up));
  if (r->intensity_mode != 0) {
    s |= set_colour(light, "colour", e->unit_sky);
    s |= ks_po_benv_set_light_intensity(r, light, e->sky_length, 0, kReceiverUp);
  } else {
    s |= set_colour(light, "colour", e->sky);
    s |= set_float(light, "intensity", 1.0f);
  }
  _data plain = ki::data_none();
  plain.type = KI_TYPE_ENUM;
  s |= set_float(light, "colour temperature", 0);
  s |= KiShaderSetArg(light, "intensity units", &plain);
  return s | po_benv_set_shadow_args(r, light, false);
}

// The lit face of the up receiver measured in the units the lights' colour is given
// in, so that the normalisation divides by what one light really sends.
KtStatus rescale_up_receiver(KtLightBaseEnvironment *r) {
  KtShader *first = po_benv_ring_light(r, 0);
  if (!first) return 0;
  KtFloat p = 0;
  KtStatus s = get_float(first, "intensity", &p);
  if (!(p >= kLeastIntensity)) return s;
  KtColour c{};
  s |= KiLightDistantEvaluateColour(&ext(r)->unit_sky, p, 0, static_cast<KtInt32>(r->intensity_mode), &c);
  const KtDouble L = std::sqrt(static_cast<KtDouble>(c.r) * c.r + static_cast<KtDouble>(c.g) * c.g +
                               static_cast<KtDouble>(c.b) * c.b);
  if (L > 0) r->illuminances[0] *= static_cast<KtDouble>(p) / L;
  return s;
}

// Sets one light up and, when it is new, appends it. Any answer but 0 ends the
// populate; a light made for the ring that has not joined it then goes.
KtStatus place_sky_light(KtLightBaseEnvironment *r, KtShader *light, KtGenericLight *owner, bool fresh) {
  KtStatus s = set_sky_light(r, light);
  if (!s) s = po_benv_drop_changed_shadow(r, light, owner);
  if (!s) s = po_benv_reset_light(r, light);
  if (!s && fresh) s = po_benv_ring_append(r, light);
  if (s && fresh) KiShaderDestroy(light);
  return s;
}

KtStatus populate_lights(KtLightBaseEnvironment *r, KtGenericLight *owner) {
  SkyExtension *e = ext(r);
  if (!e) return kBad;
  const KtFloat share = r->intensity / static_cast<KtFloat>(r->light_count);
  if (KI_FAILED(KiLightDistantEvaluateColour(&e->colour, share, e->temperature,
                                             static_cast<KtInt32>(r->intensity_mode), &e->sky)))
    e->sky = KtColour{1, 1, 1};
  e->sky_length = ks_po_benv_normalise_colour(&e->unit_sky, &e->sky);
  const bool fresh = r->changes & kChangeLightCount;
  // A ring left half made by a failed populate is made again whole.
  if (fresh && r->ring) po_benv_ring_destroy(r, owner);
  RingCursor ring(r->ring);
  for (KtNat32 i = 0; i < r->light_count; ++i) {
    KtShader *light = fresh ? po_benv_distant_create() : ring.take();
    if (!light) return fresh ? KI_STATUS_NO_MEMORY : kNotReady;
    if (const KtStatus s = place_sky_light(r, light, owner, fresh)) return s;
  }
  KtStatus s = 0;
  if (r->intensity_mode != 0) s |= rescale_up_receiver(r);
  r->changes = 0;
  return s;
}

KtStatus appearance(KtLightBaseEnvironment *r, const KtVector *direction, KtColour *out) {
  *out = KtColour{0, 0, 0};
  const SkyExtension *e = ext(r);
  if (!e) return kBad;
  if (dot(*direction, e->unit_up) < 0) return 0;  // below the horizon the sky is black
  KtFloat k = static_cast<KtFloat>(r->light_count) * kInversePi;
  if (r->intensity_mode == 0) k *= 0.5f;
  *out = KtColour{e->sky.r * k, e->sky.g * k, e->sky.b * k};
  return 0;
}

KtStatus set_own_arg(KtLightBaseEnvironment *r, KtNat32 id, const _data *v) {
  SkyExtension *e = ext(r);
  const bool ring = r->ring != nullptr;
  switch (id) {
    case KI_SSKY_ARG_COLOUR:
      if (v->type != KI_TYPE_COLOUR) return kBad;
      if (ring && colours_differ(e->colour, v->value.colour)) r->changes |= kChangeColour;
      e->colour = v->value.colour;
      return 0;
    case KI_SSKY_ARG_COLOUR_TEMPERATURE:
      if (v->type != KI_TYPE_FLOAT) return kBad;
      if (ring && floats_differ(e->temperature, v->value.flt)) r->changes |= kChangeTemperature;
      e->temperature = v->value.flt;
      return 0;
    case KI_SSKY_ARG_UP:
      if (v->type != KI_TYPE_VECTOR) return kBad;
      if (ring && vectors_differ(e->up, v->value.vector)) r->changes |= kChangeUp;
      e->up = v->value.vector;
      e->unit_up = unit_up(e->up);
      return 0;
    default: return kNotMine;
  }
}

}  // namespace
}  // namespace po

using namespace po;

KI_API KtStatus KiLightSimpleSkySetup(KtLightBaseEnvironment *r) {
  if (!r) return kBad;
  r->context_filter = skip_point;
  r->direction_filter = point_outside;
  r->create_extension = create_ssky_extension;
  r->copy_extension = copy_ssky_extension;
  r->delete_extension = delete_ssky_extension;
  r->populate = populate_lights;
  r->appearance = appearance;
  return 0;
}

KI_API KtStatus KiLightSimpleSkySetArg(KtGenericLight *owner, KtLightBaseEnvironment *r, KtNat32 id,
                                       const _data *v) {
  return owner_set_arg(
      owner, r, id, v, [](KtNat32) {}, [&](KtNat32 own) { return set_own_arg(r, own, v); });
}
