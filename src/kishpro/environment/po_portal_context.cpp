// The portal light at a shaded point: the wrapped light makes its sample as usual,
// then a ray from the point towards the light decides: the sample counts only when
// the first primitive the ray meets is the portal or was expanded from it. Shadows are
// then tested by the wrapped light's own functions.
//
// Context creation writes the wrapped light's context record and the one-entry cache
// of the last primitive hit, so each shading thread lights points with a copy of the
// render's record of its own. The cache spares the ancestor walk while consecutive
// rays meet the same primitive, the common case for a portal of few primitives.

#include "ki_geom_expand.h"
#include "kiraycor.h"
#include "environment/po_portal.h"

namespace po {
namespace {

constexpr KtStatus kBad = KI_STATUS_ERROR | KI_COND_BAD_ARG;         // 0x40000012
constexpr KtStatus kNotReady = KI_STATUS_KERNEL_DOWN;                // 0x20000082
constexpr KtStatus kNoLightData = KI_STATUS_WARNING | KI_COND_VM;    // 0x20000022
constexpr KtDouble kRayStart = 0.0001, kRayEnd = 1e20;
constexpr KtInt32 kImageSample = 5;

KtGenericLight *light_of(KtShader *shader) {
  return shader ? static_cast<KtGenericLight *>(KsShaderGetShaderData(shader)) : nullptr;
}

void *make_thread_copy(void *record, KtStatus *status) {
  KtLightPortal *c = portal_copy(static_cast<KtLightPortal *>(record), false);
  if (!c) *status = KI_STATUS_NO_MEMORY;
  return c;
}

KtStatus destroy_thread_copy(void *copy) { return KiLightPortalDestroy(static_cast<KtLightPortal *>(copy)); }

// Whether the primitive is the portal or was expanded from it.
bool expanded_from(KtPrim *prim, const KtPrim *portal) {
  _pref *ancestors = KiPrimitiveGetAncestors(prim, 0);
  if (!ancestors) return false;
  _pref *n = ancestors;
  do {
    if (n->datum == portal) return true;
    n = n->next;
  } while (n != ancestors);
  return false;
}

// Whether the ray from the point towards the light first meets the portal.
bool through_portal(KtLightPortal *r, const KtLightContext *ctx, const KtLightSample *s) {
  if (!r->portal) return false;
  if (!KiRayTraceVisibility(&ctx->point, &s->direction, kRayStart, kRayEnd, static_cast<KtPolygon *>(ctx->polygon)))
    return false;
  KtPrim *hit = KiRayTraceIntersectPrimitive();
  if (hit == r->portal) return true;
  if (hit != r->last_hit) {
    r->last_hit = hit;
    r->last_hit_is_portal = hit && expanded_from(hit, r->portal);
  }
  return r->last_hit_is_portal != 0;
}

KtStatus shade_sample(KtGenericLight *l, KtLightContext *ctx, KtLightSample *s, KtBoolean *inside_shadow,
                      KtBoolean *visible) {
  s->transmission = 0.0f;
  if (!ctx->shadows) {
    s->transmission = 1.0f;
    *visible = 1;
    return 0;
  }
  if (inside_shadow) *inside_shadow = 1;
  const KtStatus status = po_test_light_shadow(l, ctx, s, visible);
  if (!(ctx->transparency & 1) && *visible) {
    s->colour.r *= s->transmission;
    s->colour.g *= s->transmission;
    s->colour.b *= s->transmission;
  }
  if (inside_shadow) *inside_shadow = 0;
  return status;
}

}  // namespace

KtLightPortal *ks_po_portal_thread_copy(KtLightPortal *record, KtStatus *status) {
  return static_cast<KtLightPortal *>(
      thread_copy(&record->copies, record, make_thread_copy, destroy_thread_copy, status));
}

}  // namespace po

using namespace po;

KI_API KtStatus KiLightPortalCreateContext(KtLightContext *lc, KtLightContext **out, KtLightPortal *record,
                                           KtInt32 sample_type, KtBoolean *inside_shadow) {
  if (!out) return kBad;
  *out = nullptr;
  if (!lc || !record) return kBad;
  if (!record->active.create_context) return kNotReady;  // never populated
  KtStatus s = 0;
  KtLightPortal *r = ks_po_portal_thread_copy(record, &s);
  if (!r) return s;
  lc->complete = 1;
  lc->render_kind_5 = sample_type == kImageSample ? 1 : 0;
  KtGenericLight *l = light_of(r->light);
  if (!l) return kNoLightData;
  KtLightContext *ctx = po_wrapped_light_context(r, lc, l);
  if (const KtStatus made = r->active.create_context(l, &ctx); KI_FAILED(made)) return made;
  if (!ctx) return 0;
  KtLightSample *sample = ctx->samples ? ctx->samples->next : &ctx->embedded_sample;
  if (!through_portal(r, ctx, sample)) return 0;
  KtBoolean visible = 0;
  if (const KtStatus shaded = shade_sample(l, ctx, sample, inside_shadow, &visible); KI_FAILED(shaded)) return shaded;
  if (!visible) return 0;
  sample->next = sample;
  lc->samples = sample;
  *out = lc;
  return 0;
}

KI_API KtStatus KiLightPortalCreateShadowMap(KtGenericLight *owner, KtLightPortal *r) {
  if (!r || !r->light) return kNotReady;
  KtGenericLight *l = light_of(r->light);
  if (!l) return 0;
  if (!r->active.create_map) return kNotReady;
  const KtStatus s = r->active.create_map(l);
  if (!KI_FAILED(s) && owner) owner->shadow_map = l->shadow_map;
  return s;
}

KI_API KtStatus KiLightPortalDestroyShadowMap(KtGenericLight *owner) {
  auto *r = static_cast<KtLightPortal *>(owner_uniform_record(owner));
  if (!r || !r->light) return 0;
  KtGenericLight *l = light_of(r->light);
  const KtStatus s = l && r->active.destroy_map ? r->active.destroy_map(l) : 0;
  owner->shadow_map = nullptr;
  return s;
}

KI_API KtStatus KiLightPortalDetachShadowData(void) { return 0; }
