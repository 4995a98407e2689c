// The base environment light answering the light protocol: each request is forwarded
// to every distant light of the ring in turn. Context creation writes the context
// records inside the distant lights and moves sample directions while it tests
// shadows, so each shading thread lights points with a copy of the render's record of
// its own (po_thread_copies.h); the render's record itself is only read, to copy it.
//
// For soft shadows a light's direction is moved at random inside a cone of about
// 2 pi / n steradians while its shadow is tested.

#include <cmath>

#include "ki_shader_calls.h"
#include "ki_shader_instance.h"
#include "po_envlight.h"
#include "po_internal.h"

namespace po {
namespace {

constexpr KtStatus kBad = KI_STATUS_ERROR | KI_COND_BAD_ARG;  // 0x40000012
constexpr KtStatus kNotReady = KI_STATUS_KERNEL_DOWN;         // 0x20000082: no record, never populated
constexpr KtStatus kNoShaderData = KI_COND_VM;                // 34: a distant light without its light record
constexpr KtEnum kJitteredShadows = 2;
constexpr KtInt32 kImageSample = 5;
constexpr KtDouble kTwoPi = 6.283185307179586;

using ShadowFunc = KtStatus (*)(KtGenericLight *, KtLightContext *, KtLightSample *, KtBoolean *);
using ApproximateFunc = KtStatus (*)(KtGenericLight *, KtLightContext *, KtLightSample *, KtBoolean *, KtBoolean *);

KtGenericLight *light_of(KtShader *shader) { return static_cast<KtGenericLight *>(KsShaderGetShaderData(shader)); }

// Walks the ring in order until f answers non-zero, which is answered.
template <typename F> KtStatus each_light_until(KtShaderReference ring, F f) {
  if (!ring) return 0;
  KtShaderReference n = ring;
  do {
    n = n->next;
    if (const KtStatus s = f(static_cast<KtShader *>(n->datum))) return s;
  } while (n != ring);
  return 0;
}

KtLightBaseEnvironment *owner_record(KtGenericLight *owner) {
  return static_cast<KtLightBaseEnvironment *>(owner_uniform_record(owner));
}

void *make_thread_copy(void *record, KtStatus *status) {
  KtLightBaseEnvironment *c = KiLightBaseEnvironmentCopy(static_cast<KtLightBaseEnvironment *>(record));
  if (!c) *status = KI_STATUS_NO_MEMORY;
  return c;
}

// A thread's copy shares the render copy's shadow data, which it must not free.
KtStatus destroy_thread_copy(void *copy) {
  auto *c = static_cast<KtLightBaseEnvironment *>(copy);
  KiLightBaseEnvironmentDetachShadowData(c);
  return KiLightBaseEnvironmentDestroy(c);
}

KtVector cross(const KtVector &a, const KtVector &b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// d moved by the cone radius at a random angle about itself; the auxiliary axis is
// that of d's smallest component (ties: z, then y, then x).
KtVector jittered(const KtLightBaseEnvironment *r, const KtVector &d, KtRandomGenerator g) {
  const KtFloat ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
  KtVector e{1, 0, 0};
  if (az <= ay && az <= ax)
    e = KtVector{0, 0, 1};
  else if (ay <= ax)
    e = KtVector{0, 1, 0};
  KtVector v = cross(e, d);
  const KtFloat length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  const KtFloat scale = length > 0 ? r->cone_radius / length : 0.0f;
  v = KtVector{v.x * scale, v.y * scale, v.z * scale};
  const KtVector w = cross(d, v);
  const KtDouble phi = kTwoPi * KiRandomGeneratorDouble(g);
  const KtFloat c = r->cone_cosine, cp = static_cast<KtFloat>(std::cos(phi)), sp = static_cast<KtFloat>(std::sin(phi));
  return KtVector{c * d.x + cp * w.x + sp * v.x, c * d.y + cp * w.y + sp * v.y, c * d.z + cp * w.z + sp * v.z};
}

// Tests the shadow of one sample (its direction jittered for the test when the
// record asks for soft shadows).
KtStatus shade_sample(const KtLightBaseEnvironment *r, KtGenericLight *l, KtLightContext *ctx, KtLightSample *s,
                      KtBoolean *inside_shadow, KtBoolean *visible) {
  s->transmission = 0.0f;
  if (!ctx->shadows) {
    s->transmission = 1.0f;
    *visible = 1;
    return 0;
  }
  if (inside_shadow) *inside_shadow = 1;
  const KtVector direction = s->direction;
  const Context *c = context();
  KtRandomGenerator g = c ? c->generator : nullptr;
  if (r->noise_factor != 0 && r->shadow_type == kJitteredShadows && KiRandomGeneratorFloat(g) < r->noise_factor) {
    KtVector moved = jittered(r, direction, g);
    if (!(r->direction_filter && r->direction_filter(&moved, const_cast<KtLightBaseEnvironment *>(r))))
      s->direction = moved;
  }
  const KtStatus status = po_test_light_shadow(l, ctx, s, visible);
  if (!(ctx->transparency & 1) && *visible) {
    s->colour.r *= s->transmission;
    s->colour.g *= s->transmission;
    s->colour.b *= s->transmission;
  }
  s->direction = direction;
  if (inside_shadow) *inside_shadow = 0;
  return status;
}

// The visible samples of a thread's record at the caller's point.
KtStatus light_point(KtLightBaseEnvironment *r, KtLightContext *caller, KtBoolean *inside_shadow,
                     KtLightSample **visible_list) {
  return each_light_until(r->ring, [&](KtShader *shader) -> KtStatus {
    KtGenericLight *l = light_of(shader);
    if (!l) return kNoShaderData;
    if (!r->distant.create_context) return 0;
    po_wrapped_light_context(r, caller, l);
    KtLightContext *ctx = &l->context;
    if (const KtStatus s = r->distant.create_context(l, &ctx); KI_FAILED(s)) return s;
    if (!ctx) return 0;
    KtLightSample *sample = ctx->samples ? ctx->samples->next : &ctx->embedded_sample;
    KtBoolean visible = 0;
    if (const KtStatus s = shade_sample(r, l, ctx, sample, inside_shadow, &visible); KI_FAILED(s)) return s;
    if (visible) {
      sample->next = sample;
      *visible_list = KiLightSampleVisibleAppend(*visible_list, sample);
    }
    return 0;
  });
}

}  // namespace

void *owner_uniform_record(KtGenericLight *owner) {
  const auto *d = owner ? static_cast<const KtShaderData *>(owner->shader_data) : nullptr;
  if (!d || d->uniform_count == 0 || !d->uniforms) return nullptr;
  return d->uniforms[0].value.ptr;
}

KtStatus po_test_light_shadow(KtGenericLight *l, KtLightContext *ctx, KtLightSample *s, KtBoolean *visible) {
  KtStatus status = 0;
  KtBoolean settled = 0;
  auto approximate = reinterpret_cast<ApproximateFunc>(l->approximate_method);
  if (approximate) status |= approximate(l, ctx, s, visible, &settled);
  if (approximate && settled == 1) return status;
  if (auto full = reinterpret_cast<ShadowFunc>(l->shadow_method)) return status | full(l, ctx, s, visible);
  if (!approximate) {
    s->transmission = 1.0f;
    *visible = 1;
  }
  return status;
}

KtLightBaseEnvironment *ks_po_benv_thread_copy(KtLightBaseEnvironment *record, KtStatus *status) {
  return static_cast<KtLightBaseEnvironment *>(
      thread_copy(&record->copies, record, make_thread_copy, destroy_thread_copy, status));
}

}  // namespace po

using namespace po;

KI_API KtStatus KiLightBaseEnvironmentCreateContext(KtLightContext *lc, KtLightContext **out,
                                                    KtLightBaseEnvironment *record, KtInt32 sample_type,
                                                    KtBoolean *inside_shadow) {
  if (!out) return kBad;
  if (!lc || !record) {
    *out = nullptr;
    return kBad;
  }
  KtStatus s = 0;
  // A record not yet populated has no ring to write into and lights nothing, so it
  // needs no copy of its own.
  KtLightBaseEnvironment *r = record->ring ? ks_po_benv_thread_copy(record, &s) : record;
  if (!r) {
    *out = nullptr;
    return s;
  }
  if (r->context_filter && r->context_filter(r, lc)) {
    *out = nullptr;
    return 0;
  }
  lc->complete = 1;
  lc->render_kind_5 = sample_type == kImageSample ? 1 : 0;
  KtLightSample *visible = nullptr;
  s = light_point(r, lc, inside_shadow, &visible);
  if (KI_FAILED(s) || !visible) {
    *out = nullptr;
    return KI_FAILED(s) ? s : 0;
  }
  lc->samples = visible;
  *out = lc;
  return s;
}

KI_API KtStatus KiLightBaseEnvironmentCreateShadowMap(KtGenericLight *owner, KtLightBaseEnvironment *r) {
  if (!r || !r->ring) return kNotReady;
  bool found = false;
  return each_light_until(r->ring, [&](KtShader *shader) -> KtStatus {
    KtGenericLight *l = light_of(shader);
    if (!l || !r->distant.create_map) return 0;
    if (const KtStatus s = r->distant.create_map(l); KI_FAILED(s)) return s;
    if (owner && !found && l->shadow_map) {
      owner->shadow_map = l->shadow_map;
      found = true;
    }
    return 0;
  });
}

KI_API KtStatus KiLightBaseEnvironmentDestroyShadowMap(KtGenericLight *owner) {
  KtLightBaseEnvironment *r = owner_record(owner);
  if (!r || !r->ring) return 0;
  const KtStatus s = each_light_until(r->ring, [&](KtShader *shader) -> KtStatus {
    KtGenericLight *l = light_of(shader);
    return l && r->distant.destroy_map ? r->distant.destroy_map(l) : 0;
  });
  owner->shadow_map = nullptr;
  return s;
}

KI_API KtStatus KiLightBaseEnvironmentEvaluatePower(KtGenericLight *owner, KtColour *power) {
  if (!power) return kBad;
  *power = KtColour{0, 0, 0};
  KtLightBaseEnvironment *r = owner_record(owner);
  if (!r || !r->ring) return kNotReady;
  return each_light_until(r->ring, [&](KtShader *shader) -> KtStatus {
    KtGenericLight *l = light_of(shader);
    if (!l || !r->distant.power) return 0;
    KtColour c{0, 0, 0};
    KtBoolean per_unit_area = 0;
    if (const KtStatus s = r->distant.power(l, &c, &per_unit_area); KI_FAILED(s)) return s;
    power->r += c.r;
    power->g += c.g;
    power->b += c.b;
    return 0;
  });
}

KI_API KtStatus KiLightBaseEnvironmentReset(KtGenericLight *owner) {
  KtLightBaseEnvironment *r = owner_record(owner);
  if (!r) return 0;
  return each_light_until(r->ring, [](KtShader *shader) -> KtStatus {
    const KtStatus s = KiShaderReset(shader);
    return KI_FAILED(s) ? s : 0;
  });
}

KI_API KtStatus KiLightBaseEnvironmentDetachShadowData(KtLightBaseEnvironment *r) {
  if (!r) return kBad;
  return each_light_until(r->ring, [](KtShader *shader) -> KtStatus {
    if (KtGenericLight *l = light_of(shader)) l->shadow_map = nullptr;
    return 0;
  });
}

KI_API KtStatus KiLightBaseEnvironmentAppearance(KtLightBaseEnvironment *r, const KtVector *direction,
                                                 KtColour *out) {
  if (!out) return kBad;
  *out = KtColour{0, 0, 0};
  if (!r || !direction || !r->appearance) return kBad;
  return r->appearance(r, direction, out);
}
