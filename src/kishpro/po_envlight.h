// Inside the environment lights: the base record, the call-backs its owners install,
// the change bits, and the steps the owners share (intensities, receivers, colours,
// settings of one distant light).
#ifndef KI_PO_ENVLIGHT_H
#define KI_PO_ENVLIGHT_H

#include <cstring>

#include "ki_env_light.h"
#include "ki_light.h"
#include "ki_shader_calls.h"
#include "ki_shader_instance.h"
#include "ki_shading_util.h"
#include "ki_types.h"
#include "kishpro.h"
#include "po_thread_copies.h"

struct _KtEnvironment;
typedef struct _KtEnvironment KtEnvironment;

namespace po {

using EnvContextFilter = KtInt32 (*)(KtLightBaseEnvironment *record, KtLightContext *context);
using EnvDirectionFilter = KtInt32 (*)(const KtVector *direction, KtLightBaseEnvironment *record);
using EnvCreateExtension = KtStatus (*)(void **extension);
using EnvCopyExtension = KtStatus (*)(void *source, void *copy);
using EnvDeleteExtension = KtStatus (*)(void *extension);
using EnvPopulate = KtStatus (*)(KtLightBaseEnvironment *record, KtGenericLight *owner);
using EnvAppearance = KtStatus (*)(KtLightBaseEnvironment *record, const KtVector *direction, KtColour *out);

// The "distant" light's methods the ring is driven through.
using DistantContextMethod = KtStatus (*)(KtGenericLight *light, KtLightContext **context);
using DistantMapMethod = KtStatus (*)(KtGenericLight *light);
using DistantPowerMethod = KtStatus (*)(KtGenericLight *light, KtColour *power, KtBoolean *per_unit_area);
struct DistantMethods {
  DistantContextMethod create_context;
  DistantMapMethod create_map;
  DistantMapMethod destroy_map;
  DistantPowerMethod power;
};

// Change bits of the base light's own arguments (owners use 0x1000 and above).
constexpr KtNat32 kChangeIntensity = 0x1, kChangeShadowResolution = 0x40, kChangeLightCount = 0x800;
constexpr KtNat32 kChangeOwnerFirst = 0x1000;
constexpr KtNat32 kChangeAll = 0xFFFFFFFFu;
// State bits.
constexpr KtNat32 kStateLightWords = 0x2, kStateIlluminances = 0x4;
// Receiver masks of ks_po_benv_set_light_intensity.
constexpr KtInt32 kReceiverUp = 1, kReceiversAll = -1;

}  // namespace po

struct _KtLightBaseEnvironment {
  KtFloat intensity;
  KtFloat scaled_intensity;
  KtEnum intensity_mode;
  KtBoolean shadows;
  KtEnum shadow_type;
  KtBitfield shadow_transparency;
  KtBitfield shadow_acceleration;
  KtInt32 shadow_resolution;
  KtInt32 shadow_quality;
  KtFloat shadow_softness;
  KtFloat shadow_tolerance;
  KtFloat noise_factor;
  KtNat32 light_count;
  KtVector receivers[3];
  KtVector oriented_receivers[3];
  KtDouble illuminances[6];   // lit face, back face, per receiver in use
  KtNat32 *light_words;       // light_count words for the owner, kept with state bit 2
  KtNat32 state;
  KtNat32 changes;
  KtShaderReference ring;     // the distant lights, oldest first
  KtFloat cone_cosine;
  KtFloat cone_radius;
  po::DistantMethods distant;
  void *extension;
  po::EnvContextFilter context_filter;
  po::EnvDirectionFilter direction_filter;
  po::EnvCreateExtension create_extension;
  po::EnvCopyExtension copy_extension;
  po::EnvDeleteExtension delete_extension;
  po::EnvPopulate populate;
  po::EnvAppearance appearance;
  po::ThreadCopies copies;    // the shading threads' copies of a render's copy
};

namespace po {

/* The owners' extensions. The simple sky's: */
struct SkyExtension {
  KtColour colour;
  KtFloat temperature;
  KtVector up;
  KtVector unit_up;
  KtColour sky;
  KtColour unit_sky;
  KtFloat sky_length;
};
/* The simple environment's (the environment null for the global one): */
struct SimpleExtension {
  KtNat32 light_count;
  KtFloat softness;
  KtEnvironment *environment;
  KtNat32 environment_stamp;
  KtBoolean use_global;
  KtVector axis;
  KtFloat populate_intensity;
  KtBoolean upper_only;
  KtEnvironment *global_seen;
  KtNat32 global_stamp_seen;
  KtFloat saturation;
};
/* The environment light's: */
struct MapExtension {
  KtEnvironment *environment;
  KtNat32 environment_stamp;
  KtNat32 map_width;
  KtBoolean use_global;
  KtBoolean upper_only;
  KtEnvironment *global_seen;
  KtNat32 global_stamp_seen;
  KtDouble magnitude;
  KtFloat saturation;
  KtFloat previous_saturation;
  KtFloat appearance_factor;
};

/* Copies in to out and answers its length; out becomes unit length, or zero when the
 * length is below 1e-6. */
KtFloat ks_po_benv_normalise_colour(KtColour *out, const KtColour *in);
/* Turns the receivers into the frame of the environment (null: the global one);
 * 0x40000012 without one. */
KtStatus ks_po_benv_reorient_receivers(KtLightBaseEnvironment *record, struct _KtEnvironment *environment);
/* Mode 0: "intensity" = a b. Otherwise the light's photometric value of a x its
 * colour, its illuminance added to the receivers of the mask. */
KtStatus ks_po_benv_set_light_intensity(KtLightBaseEnvironment *record, KtShader *light, KtFloat a, KtFloat b,
                                        KtInt32 mask);
void po_clear_total_illuminances(KtLightBaseEnvironment *record);
/* "intensity units" from the mode and the eight shadow settings of the record. */
KtStatus po_benv_set_shadow_args(const KtLightBaseEnvironment *record, KtShader *light, bool units);
/* With change bit 0x40, drops the light's shadow map and the owner's shadow data. */
KtStatus po_benv_drop_changed_shadow(const KtLightBaseEnvironment *record, KtShader *light, KtGenericLight *owner);
/* Resets the light unless the base light will after normalising. */
KtStatus po_benv_reset_light(const KtLightBaseEnvironment *record, KtShader *light);
/* The ring's light number j from the first; null past the end. */
KtShader *po_benv_ring_light(const KtLightBaseEnvironment *record, KtNat32 j);
/* Appends a light to the ring; 0x20000006 when no node can be had. */
KtStatus po_benv_ring_append(KtLightBaseEnvironment *record, KtShader *light);
/* Destroys the ring with its shaders and clears the owner's shadow data. */
KtStatus po_benv_ring_destroy(KtLightBaseEnvironment *record, KtGenericLight *owner);
/* A new "distant" light shader, or null. */
KtShader *po_benv_distant_create();
/* A point uniform over the hemisphere around unit axis U, from two draws of the
 * thread's generator of module 76. */
KtVector po_benv_hemisphere_direction(const KtVector &U);

/* The environment lights keep in light j's word the length of its colour (a float's
 * bits). */
inline KtFloat light_word(const KtLightBaseEnvironment *r, KtNat32 j) {
  KtFloat f;
  std::memcpy(&f, &r->light_words[j], sizeof f);
  return f;
}
inline void set_light_word(KtLightBaseEnvironment *r, KtNat32 j, KtFloat length) {
  std::memcpy(&r->light_words[j], &length, sizeof length);
}

/* Hands out the ring's lights from the first, then null. */
class RingCursor {
 public:
  explicit RingCursor(KtShaderReference ring) : ring_(ring), at_(ring ? ring->next : nullptr) {}
  KtShader *take() {
    if (!at_) return nullptr;
    auto *s = static_cast<KtShader *>(at_->datum);
    at_ = at_ == ring_ ? nullptr : at_->next;
    return s;
  }

 private:
  KtShaderReference ring_, at_;
};

/* Typed shader arguments. */
KtStatus set_point(KtShader *s, const char *name, const KtVector &v);
KtStatus set_colour(KtShader *s, const char *name, const KtColour &c);
KtStatus set_float(KtShader *s, const char *name, KtFloat v);
KtStatus get_colour(KtShader *s, const char *name, KtColour *c);
KtStatus get_point(KtShader *s, const char *name, KtVector *v);
KtStatus get_float(KtShader *s, const char *name, KtFloat *v);

/* The record an owning light keeps: the pointer in uniform slot 0 of its shader data. */
void *owner_uniform_record(KtGenericLight *owner);
/* The light's own shadow tests on a sample: the approximate one first, the full one
 * when that did not settle the answer; without either nothing shadows it. */
KtStatus po_test_light_shadow(KtGenericLight *light, KtLightContext *context, KtLightSample *sample,
                              KtBoolean *visible);

/* The calling thread's copy of a render's record (made at its first call). */
KtLightBaseEnvironment *ks_po_benv_thread_copy(KtLightBaseEnvironment *record, KtStatus *status);

/* A wrapped distant light's context at the caller's point, chained to nothing, with
 * the shadow settings of the record that wraps it (a ring's or a portal's). */
template <typename Record>
KtLightContext *po_wrapped_light_context(const Record *r, const KtLightContext *caller, KtGenericLight *l) {
  KtLightContext *ctx = &l->context;
  *ctx = *caller;
  ctx->light = l;
  ctx->shadow_kind = static_cast<KtInt32>(r->shadow_type);
  ctx->shadow_options = static_cast<KtInt32>(r->shadow_acceleration);
  ctx->transparency = static_cast<KtInt32>(r->shadow_transparency);
  ctx->samples = &ctx->embedded_sample;
  ctx->embedded_sample.next = &ctx->embedded_sample;
  ctx->embedded_sample.context = ctx;
  return ctx;
}

/* "use global" and "upper hemisphere only", taken by both environment lights: either
 * changes the image the lights are sampled from, so a change is marked even before
 * the ring exists. 0x40000102 for another id. */
constexpr KtNat32 kEnvChangeUseGlobal = 0x10000, kEnvChangeUpperOnly = 0x20000;
template <typename Extension>
KtStatus po_set_environment_flag(KtLightBaseEnvironment *r, Extension *e, KtNat32 id, const _data *v) {
  if (id != KI_ENV_ARG_USE_GLOBAL && id != KI_ENV_ARG_UPPER_ONLY) return KI_STATUS_ERROR | KI_COND_NOT_AVAILABLE;
  if (v->type != KI_TYPE_BOOLEAN) return KI_STATUS_ERROR | KI_COND_BAD_ARG;
  const bool use_global = id == KI_ENV_ARG_USE_GLOBAL;
  KtBoolean *field = use_global ? &e->use_global : &e->upper_only;
  if (*field != v->value.boolean) r->changes |= use_global ? kEnvChangeUseGlobal : kEnvChangeUpperOnly;
  *field = v->value.boolean;
  return 0;
}

/* Floats differ when unequal or either is NaN. */
inline bool floats_differ(KtFloat a, KtFloat b) { return !(a == b); }
/* Vectors differ when a component pair is at least (|a| + |b| + 1) 1e-6 apart. */
bool vectors_differ(const KtVector &a, const KtVector &b);

/* The set-argument functions of the owners: ids 1 to 12 go to the base light, whose
 * answer, a refusal too, is theirs (then `after_base` runs on success); only an id the
 * base light does not know is handed to `own`. */
template <typename After, typename Own>
KtStatus owner_set_arg(KtGenericLight *owner, KtLightBaseEnvironment *r, KtNat32 id, const _data *v, After after_base,
                       Own own) {
  constexpr KtStatus kBad = KI_STATUS_ERROR | KI_COND_BAD_ARG;            // 0x40000012
  constexpr KtStatus kNotMine = KI_STATUS_ERROR | KI_COND_NOT_AVAILABLE;  // 0x40000102
  if (!owner || !r || !v || !r->extension) return kBad;
  const KtStatus base = KiLightBaseEnvironmentSetArg(owner, r, id, v);
  if (base != kNotMine) {
    if (!KI_FAILED(base)) after_base(id);
    return base;
  }
  return own(id);
}

/* Colours compare per component with |a - b| >= (|a| + 1 + |b|) 1e-6. */
inline bool colours_differ(const KtColour &a, const KtColour &b) {
  return vectors_differ(KtVector{a.r, a.g, a.b}, KtVector{b.r, b.g, b.b});
}

/* The colour saturation of the environment lights (offered as KsColourSaturate). */
inline KtStatus ks_po_envl_saturate(const KtColour *colour, KtFloat amount, KtColour *out) {
  return KsColourSaturate(colour, amount, out);
}

}  // namespace po

#endif
