// The environment light: the environment rendered into a latitude-longitude image of
// W x W/2 pixels, the image reduced by structured importance sampling to at most one
// centre per distant light, and each centre made a distant light towards its pixel
// with the colour of all the pixels it stands for. The base record keeps each
// light's colour length in the light's word.
//
// The image is made again only when the environment, the map width, the number of
// lights or the hemisphere changed; a new saturation alone is applied to the colours
// the lights have, after the old one is taken off.

#include <cmath>

#include "ki_environment.h"
#include "ki_image.h"
#include "ki_support.hpp"
#include "kicolour.h"
#include "kimemman.h"
#include "po_agarwal.h"
#include "po_envlight.h"

namespace po {
namespace {

constexpr KtStatus kBad = KI_STATUS_ERROR | KI_COND_BAD_ARG;           // 0x40000012
constexpr KtStatus kNotMine = KI_STATUS_ERROR | KI_COND_NOT_AVAILABLE;  // 0x40000102
constexpr KtStatus kNotReady = KI_STATUS_KERNEL_DOWN;                   // 0x20000082
constexpr KtNat32 kChangeEnvironment = 0x1000, kChangeMapWidth = 0x2000, kChangeGlobal = 0x4000,
                  kChangeSaturation = 0x8000, kChangeUseGlobal = kEnvChangeUseGlobal,
                  kChangeUpperOnly = kEnvChangeUpperOnly;
constexpr KtNat32 kResampleAlways = kChangeMapWidth | kChangeLightCount | kChangeUseGlobal | kChangeUpperOnly;
constexpr KtFloat kTwoOverPi = 0.63661975f, kInverseFourPi = 0.07957747f;
constexpr KtFloat kLuxPerFootCandle = 10.76391f, kKilo = 1000.0f, kLeastSaturation = 1e-6f;
constexpr KtDouble kLeastMagnitude = 1e-6;
constexpr KtEnum kLux = 5, kKilolux = 6, kFootCandles = 8;
constexpr KtDouble kPi = 3.141592653589793;
constexpr KtFloat kPiF = 3.1415927f, kTwoPiF = 6.2831855f;
constexpr KtPoint kOrigin{0, 0, 0};
// The solid-angle cap of the metric: regions larger than this count as this large.
KtFloat g_solid_angle_cap = 0.01f;


MapExtension *ext(KtLightBaseEnvironment *r) { return static_cast<MapExtension *>(r->extension); }

KtStatus create_env_extension(void **field) {
  auto *e = static_cast<MapExtension *>(KiAllocate(sizeof(MapExtension)));
  if (!e) return KI_STATUS_NO_MEMORY;
  *e = MapExtension{};
  *field = e;
  return 0;
}

KtStatus copy_env_extension(void *source, void *copy) {
  *static_cast<MapExtension *>(copy) = *static_cast<const MapExtension *>(source);
  return 0;
}

KtStatus delete_env_extension(void *e) { return KiDeallocate(e); }

bool needs_resampling(const KtLightBaseEnvironment *r, const MapExtension *e) {
  const KtNat32 environment = e->environment ? kChangeEnvironment : kChangeGlobal;
  return (r->changes & (kResampleAlways | environment)) != 0;
}

// The rows below the horizon made black.
KtStatus blacken_lower_half(KtImage *image) {
  if (!image->data)
    if (const KtStatus s = KiImageDataDecode(image); KI_FAILED(s)) return s;
  if (!image->data) return kBad;
  const KtNat32 w = static_cast<KtNat32>(image->width), h = static_cast<KtNat32>(image->height);
  auto *p = static_cast<KtFloat *>(image->data);
  for (KtNat32 y = h - h / 2; y < h; ++y)
    for (KtNat32 i = 0; i < w * 3; ++i) p[(static_cast<std::size_t>(y) * w) * 3 + i] = 0.0f;
  return 0;
}

// The centres of the image, with the sampling controls the light needs for the run.
KtStatus sample_image(KtImage *image, KtNat32 count, KtConnectedComponent ***regions, KtNat32 *region_count,
                      KtChosenSampleInfo ***centres, KtNat32 *centre_count) {
  KtAgarwalControls saved{}, mine{};
  KtStatus s = agarwal_controls_save(&saved);
  s |= KsAgarwalControlsSetDefault(&mine);
  if (KI_FAILED(s)) return s;
  mine.sample_count = count;
  mine.user_data = &g_solid_angle_cap;
  agarwal_controls_restore(mine);
  s = KsAgarwalImageSampling(image, regions, region_count, centres, centre_count);
  agarwal_controls_restore(saved);
  return s;
}

// The length of the summed colour of every centre's pixels, at least 1.
KtDouble magnitude_of(KtChosenSampleInfo **centres, KtNat32 n) {
  KtDouble r = 0, g = 0, b = 0;
  for (KtNat32 i = 0; i < n; ++i) {
    const KtDouble count = centres[i]->count;
    r += count * centres[i]->average[0];
    g += count * centres[i]->average[1];
    b += count * centres[i]->average[2];
  }
  const KtDouble m = std::sqrt(r * r + g * g + b * b);
  return m < 1 ? 1.0 : m;
}

// The direction of a centre's pixel in the W x H image.
KtVector centre_direction(const KtSample *s, KtNat32 W, KtNat32 H) {
  KtFloat phi = static_cast<KtFloat>((W - 1) - s->coords[0]) / static_cast<KtFloat>(W) * kTwoPiF - kPiF;
  if (phi < 0) phi += kTwoPiF;
  const KtDouble half = H / 2.0;
  const KtFloat theta = static_cast<KtFloat>((half - s->coords[1]) / half * (kPi / 2));
  return KtVector{std::cos(phi) * std::cos(theta), std::sin(phi) * std::cos(theta), std::sin(theta)};
}

KtFloat light_scale(const KtLightBaseEnvironment *r, const MapExtension *e) {
  return static_cast<KtFloat>(r->intensity * 4 / e->magnitude);
}

// A distant light towards one centre, coloured by the centre's pixels.
KtStatus centre_light(KtLightBaseEnvironment *r, const KtChosenSampleInfo *c, KtNat32 i, KtNat32 W, KtNat32 H,
                      KtInt32 mask) {
  const MapExtension *e = ext(r);
  KtShader *light = po_benv_distant_create();
  if (!light) return KI_STATUS_NO_MEMORY;
  const KtFloat count = static_cast<KtFloat>(c->count);
  KtColour colour{c->average[0] * count, c->average[1] * count, c->average[2] * count};
  KtStatus s = set_point(light, "to", KtVector{0, 0, 0});
  s |= set_point(light, "location", centre_direction(c->sample, W, H));
  if (e->saturation != 0) s |= ks_po_envl_saturate(&colour, e->saturation, &colour);
  KtColour unit{};
  set_light_word(r, i, ks_po_benv_normalise_colour(&unit, &colour));
  s |= set_colour(light, "colour", unit);
  s |= ks_po_benv_set_light_intensity(r, light, light_word(r, i), light_scale(r, e), mask);
  s |= po_benv_set_shadow_args(r, light, true);
  if (!KI_FAILED(s)) s |= po_benv_reset_light(r, light);
  if (!KI_FAILED(s)) s |= po_benv_ring_append(r, light);
  if (KI_FAILED(s)) KiShaderDestroy(light);
  return s;
}

KtStatus resample(KtLightBaseEnvironment *r, KtGenericLight *owner) {
  MapExtension *e = ext(r);
  const KtNat32 W = e->map_width, H = W / 2;
  KtImage *image = KsEnvironmentCreateLatLongMap(e->environment, W, H);
  if (!image) return kBad;
  e->appearance_factor = static_cast<KtFloat>(std::floor(static_cast<KtDouble>(W) * W / 2) * kTwoOverPi * kInverseFourPi);
  KtStatus s = e->upper_only ? blacken_lower_half(image) : 0;
  const KtInt32 mask = e->upper_only ? kReceiverUp : kReceiversAll;
  s |= po_benv_ring_destroy(r, owner);
  KtConnectedComponent **regions = nullptr;
  KtChosenSampleInfo **centres = nullptr;
  KtNat32 region_count = 0, centre_count = 0;
  if (!KI_FAILED(s)) s |= sample_image(image, r->light_count, &regions, &region_count, &centres, &centre_count);
  if (!KI_FAILED(s) && (!r->light_words || centre_count > r->light_count)) s |= kNotReady;
  if (!KI_FAILED(s)) {
    e->magnitude = magnitude_of(centres, centre_count);
    if (r->intensity_mode != 0) s |= ks_po_benv_reorient_receivers(r, e->environment);
    for (KtNat32 i = 0; i < centre_count && !KI_FAILED(s); ++i) s |= centre_light(r, centres[i], i, W, H, mask);
  }
  KiImageDestroy(image);
  po_release_array_of_components(regions, region_count);
  po_release_array_of_chosen_samples(centres, centre_count);
  if (!KI_FAILED(s)) r->changes = 0;
  return s;
}

// A light's colour with the old saturation p taken off and the new one a put on, in
// HLS space: S back from S + p (1 - S) or S + p S, then S + a (1 - S) or S + a S. The
// colour was saturated before it was made unit length, so taking p off may overshoot;
// the saturation is kept within 0 to 1, where a negative one would turn the hue to its
// complement and a grey in between would lose it.
KtStatus resaturate_colour(KtColour *c, KtFloat p, KtFloat a) {
  const KtFloat m = std::fmax(std::fmax(c->r, c->g), c->b);
  if (!(m > 0)) return 0;
  KtColour rgb = m > 1 ? KtColour{c->r / m, c->g / m, c->b / m} : *c;
  KtColour hls{};
  if (const KtStatus s = KiColourRGBFloatToHLS(&rgb, &hls); KI_FAILED(s)) return s;
  KtFloat S = hls.b;
  if (p > 0)
    S = (S - p) / (1 - p);
  else if (p < 0)
    S = S / (p + 1);
  S = std::fmin(std::fmax(S, 0.0f), 1.0f);
  if (a > 0)
    S += a * (1 - S);
  else if (a < 0)
    S += a * S;
  hls.b = S;
  if (const KtStatus s = KiColourHLSToRGBFloat(&hls, &rgb); KI_FAILED(s)) return s;
  *c = m > 1 ? KtColour{rgb.r * m, rgb.g * m, rgb.b * m} : rgb;
  return 0;
}

KtStatus resaturate(KtShader *light, const MapExtension *e) {
  KtColour c{};
  KtStatus s = get_colour(light, "colour", &c);
  s |= resaturate_colour(&c, e->previous_saturation, e->saturation);
  return s | set_colour(light, "colour", c);
}

// Without a new image every light keeps its direction and colour.
KtStatus update(KtLightBaseEnvironment *r, KtGenericLight *owner) {
  const MapExtension *e = ext(r);
  if (!r->light_words) return kNotReady;
  RingCursor ring(r->ring);
  KtStatus s = 0;
  KtNat32 i = 0;
  while (KtShader *light = ring.take()) {
    if (const KtStatus d = po_benv_drop_changed_shadow(r, light, owner); KI_FAILED(d)) return s | d;
    if (r->changes & kChangeSaturation) s |= resaturate(light, e);
    s |= ks_po_benv_set_light_intensity(r, light, light_word(r, i), light_scale(r, e), kReceiversAll);
    s |= po_benv_set_shadow_args(r, light, true);
    s |= po_benv_reset_light(r, light);
    ++i;
  }
  if (!KI_FAILED(s)) r->changes = 0;
  return s;
}

void track_global(KtLightBaseEnvironment *r, MapExtension *e) {
  KtEnvironment *g = KiEnvironmentGet();
  const KtNat32 stamp = KiEnvironmentTimestampGet(g);
  if (g == e->global_seen && stamp == e->global_stamp_seen) return;
  r->changes |= kChangeGlobal;
  e->global_seen = g;
  e->global_stamp_seen = stamp;
}

KtStatus populate_lights(KtLightBaseEnvironment *r, KtGenericLight *owner) {
  MapExtension *e = ext(r);
  if (!e) return kBad;
  track_global(r, e);
  return needs_resampling(r, e) ? resample(r, owner) : update(r, owner);
}

KtFloat appearance_factor(const KtLightBaseEnvironment *r, const MapExtension *e) {
  const KtFloat f = e->appearance_factor * r->scaled_intensity;
  switch (r->intensity_mode) {
    case kKilolux: return f * kKilo;
    case kFootCandles: return f * kLuxPerFootCandle;
    case kLux: return f;
    default: return e->magnitude > kLeastMagnitude ? static_cast<KtFloat>(f * 4 / e->magnitude) : 0.0f;
  }
}

KtStatus appearance(KtLightBaseEnvironment *r, const KtVector *d, KtColour *out) {
  *out = KtColour{0, 0, 0};
  const MapExtension *e = ext(r);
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
  MapExtension *e = ext(r);
  const bool ring = r->ring != nullptr;
  switch (id) {
    case KI_ENVL_ARG_ENVIRONMENT: {
      if (v->type != KI_TYPE_POINTER) return kBad;
      auto *environment = static_cast<KtEnvironment *>(v->value.ptr);
      const KtNat32 stamp = KiEnvironmentTimestampGet(environment);
      if (ring && (environment != e->environment || stamp != e->environment_stamp)) r->changes |= kChangeEnvironment;
      e->environment = environment;
      e->environment_stamp = stamp;
      return 0;
    }
    case KI_ENVL_ARG_MAP_WIDTH:
      if (v->type != KI_TYPE_NAT32) return kBad;
      if (ring && e->map_width != v->value.nat32) r->changes |= kChangeMapWidth;
      e->map_width = v->value.nat32;
      return 0;
    case KI_ENV_ARG_SATURATION:
      if (v->type != KI_TYPE_FLOAT) return kBad;
      if (ring && floats_differ(e->saturation, v->value.flt)) r->changes |= kChangeSaturation;
      e->previous_saturation = e->saturation;
      e->saturation = v->value.flt;
      return 0;
    default: return po_set_environment_flag(r, e, id, v);
  }
}

}  // namespace
}  // namespace po

using namespace po;

KI_API KtStatus KiLightEnvironmentSetup(KtLightBaseEnvironment *r) {
  if (!r) return kBad;
  r->context_filter = nullptr;
  r->direction_filter = nullptr;
  r->create_extension = create_env_extension;
  r->copy_extension = copy_env_extension;
  r->delete_extension = delete_env_extension;
  r->populate = populate_lights;
  r->appearance = appearance;
  r->state |= kStateLightWords;
  return 0;
}

KI_API KtStatus KiLightEnvironmentSetArg(KtGenericLight *owner, KtLightBaseEnvironment *r, KtNat32 id,
                                         const _data *v) {
  return owner_set_arg(
      owner, r, id, v, [](KtNat32) {}, [&](KtNat32 own) { return set_own_arg(r, own, v); });
}
