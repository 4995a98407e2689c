// Shadow tests: how much of a light reaches a shaded point. Soft shadows are
// filtered look-ups in the light's map (spot, orthographic, omni and area maps);
// hard shadows are shadow rays of the ray tracer, reached through the call-backs the
// module's connection to it fills (without one nothing occludes); transparent shadows
// follow the shadow ray through see-through surfaces and shade each hit. The
// evaluations are the generic light's shadow methods 7 to 10 and 12; the module's
// process 0x50064 is the ray tracer's depth pass with the shadow-map pipeline.

#include <cmath>
#include <cstring>

#include "kigeom.h"
#include "kimemman.h"
#include "kishaddb.h"
#include "lights/si_lights.h"
#include "lights/si_shadow.h"
#include "si_antialias.h"
#include "si_internal.h"

namespace {

using si::kBad;

using OccluderFunc = KtFloat (*)(const KtPoint *, const KtVector *, KtDouble, KtDouble, KtPolygon *);
using IntersectFunc = KtStatus (*)(KtPrim **, KtPolygon **, KtPoint *);
using EmptyPixelFunc = KtStatus (*)(KtShaderGlobals *, SiContext *, KtBitfield);

// The deepest chain of see-through surfaces a transparent shadow follows; a light
// behind more is taken as blocked.
constexpr KtInt32 kTransparentDepth = 32;
// The ray tracer's depth pass and the scan-line renderer's control it runs under.
constexpr KtNat32 kRayTraceDepthPass = 0x880064u;
constexpr KtNat32 kScanLineConvertRow = 0xC000Eu;
constexpr KtNat32 kReflectanceTransmits = 0x4u;  // bit of the reflectance's flag word 1: "glob_kt" holds kt

inline KtDouble dot(const KtVector &a, const KtVector &b) {
  return static_cast<KtDouble>(a.x) * b.x + static_cast<KtDouble>(a.y) * b.y + static_cast<KtDouble>(a.z) * b.z;
}

// The cube face of a vector: its largest component, x before y before z on ties.
KtInt32 main_face(const KtVector &d) {
  const KtFloat ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
  if (ax >= ay && ax >= az) return d.x > 0 ? 0 : 1;
  if (ay >= az) return d.y > 0 ? 2 : 3;
  return d.z > 0 ? 4 : 5;
}

KtFloat along_face_axis(const KtVector &d, KtInt32 face) { return face < 2 ? d.x : face < 4 ? d.y : d.z; }

KtStatus spot_shadow(KtShadowMap *map, const KtVector &L, const KtVector &N, KtFloat x,
                     KtFloat *shadow) {
  const KtFloat o = map->normal_offset;
  const KtVector D{-x * L.x + x * o * N.x, -x * L.y + x * o * N.y, -x * L.z + x * o * N.z};
  const KtFloat w = static_cast<KtFloat>(1.0 / dot(D, map->view_direction));
  const KtFloat u = static_cast<KtFloat>(w * dot(D, map->screen_x) + 0.5);
  const KtFloat v = static_cast<KtFloat>(w * dot(D, map->screen_y) + 0.5);
  *shadow = KiLightSampleShadow(u, v, dot(D, D) * map->depth_scale2, map, &map->faces[0]);
  return 0;
}

KtStatus ortho_shadow(KtShadowMap *map, const KtPoint &P, const KtVector &N, KtFloat *shadow) {
  const KtFloat k = map->ortho_width * map->normal_offset;
  const KtVector H{P.x - map->eye.x + k * N.x, P.y - map->eye.y + k * N.y, P.z - map->eye.z + k * N.z};
  const KtFloat u = static_cast<KtFloat>(dot(H, map->screen_x) / map->ortho_width + 0.5);
  const KtFloat v = static_cast<KtFloat>(dot(H, map->screen_y) / map->ortho_width + 0.5);
  *shadow = KiLightSampleShadow(u, v, (dot(H, map->view_direction) - map->ortho_near) * map->depth_scale, map,
                                &map->faces[0]);
  return 0;
}

// The omni map's look-up: the filter region on the main face and, where it crosses
// the face's edges, on the neighbouring faces, summed.
KtStatus omni_shadow(SiContext *c, const KtShadowMap *map, const KtVector &L, const KtVector &N,
                     KtFloat x, KtFloat *shadow) {
  *shadow = 1.0f;
  KtShadowMap copy = *map;
  copy.flags |= KI_SHADOW_MAP_FLAG_OWN_FACE_ONLY;
  const KtFloat o = copy.normal_offset;
  const KtVector D{-x * L.x + x * o * N.x, -x * L.y + x * o * N.y, -x * L.z + x * o * N.z};
  const KtDouble depth = dot(D, D) * copy.depth_scale2;
  const KtInt32 face = main_face(D);
  KtFloat u = 0, v = 0;
  si_get_shadow_uv(&u, &v, &D, face);
  KtInt32 region[4];
  KtBoolean inside = 0;
  si_get_shadow_region(u, v, &copy, &region[0], &region[1], &region[2], &region[3], &inside);
  SiSpill spill;
  si_shadow_spill(face, u, v, copy.resolution, region[0], region[1], region[2], region[3], inside, &spill);
  const KtInt32 faces[3] = {face, spill.face[0], spill.face[1]};
  KtInt32 occluded = 0, total = 0;
  const KtInt32 R = copy.resolution;
  for (int k = 0; k < 3; ++k) {
    const KtInt32 f = faces[k];
    if (f < 0 || f >= KI_SHADOW_MAP_FACES || !(std::fabs(along_face_axis(D, f)) >= 1e-10f)) continue;
    KtFloat fu = 0, fv = 0;
    si_get_shadow_uv(&fu, &fv, &D, f);
    KtInt32 x0 = k == 0 ? region[0] : spill.x0[k - 1], x1 = k == 0 ? region[1] : spill.x1[k - 1];
    KtInt32 y0 = k == 0 ? region[2] : spill.y0[k - 1], y1 = k == 0 ? region[3] : spill.y1[k - 1];
    x0 = std::max(x0, 0);
    x1 = std::min(x1, R);
    y0 = std::max(y0, 0);
    y1 = std::min(y1, R);
    KtInt32 occ = 0, tot = 0;
    si_sample_shadow_region(c, x0, x1, y0, fu, fv, depth, y1, &copy, &copy.faces[f], &occ, &tot);
    occluded += occ;
    total += tot;
  }
  if (total > 0) *shadow = 1.0f - static_cast<KtFloat>(occluded) / static_cast<KtFloat>(total);
  return 0;
}

// The area map's look-up: a filter as wide as the penumbra the nearest blocker casts.
KtStatus area_shadow(const KtShadowMap *map, const KtPoint &P, const KtVector &N, KtFloat *shadow) {
  KtShadowMap copy = *map;
  copy.flags |= KI_SHADOW_MAP_FLAG_OWN_FACE_ONLY;
  const KtVector F{P.x - copy.eye.x, P.y - copy.eye.y, P.z - copy.eye.z};
  const KtFloat s = (std::fabs(F.x) + std::fabs(F.y) + std::fabs(F.z)) * copy.normal_offset;
  const KtVector D{F.x + s * N.x, F.y + s * N.y, F.z + s * N.z};
  const KtDouble Z = std::sqrt(dot(D, D));
  const KtDouble depth = dot(D, D) * copy.depth_scale2;
  constexpr KtDouble kPi = 3.14159265358979323846;
  const KtDouble r =
      copy.single_primitive ? std::sqrt(copy.total_area / kPi) : std::sqrt(copy.total_area / kPi * 0.25);
  const KtInt32 face = main_face(D);
  KtFloat u = 0, v = 0;
  si_get_shadow_uv(&u, &v, &D, face);
  KtDouble blocker = 0;
  if (!KiLightGetShadowDistance(u, v, 0.1, &copy, &copy.faces[face], Z * Z, &blocker)) {
    *shadow = 1.0f;
    return 0;
  }
  const KtFloat Y = static_cast<KtFloat>(std::sqrt(blocker));
  if (Y < r && Y < r * Z / (r + Z)) {
    *shadow = 1.0f;
    return 0;
  }
  const KtDouble cosine = std::fabs(along_face_axis(D, face)) / Z;
  const KtDouble p = ((Z - Y) * r / Z) / (2.0 * Y * cosine);
  const KtFloat k = static_cast<KtFloat>(256.0 * p);
  if (!(k > 0.1f)) {
    *shadow = 1.0f;
    return 0;
  }
  const KtStatus st = KiLightShadowMapSetSampling(&copy, copy.normal_offset, copy.sample_count,
                                                  k * map->filter_size, 1.0f - map->depth_scale);
  *shadow = KiLightSampleShadow(u, v, depth, &copy, &copy.faces[face]);
  return st;
}

// What the ray tracer's shadow ray finds in the way: 0 free, 1 blocked; without a ray
// tracer nothing is in the way.
KtFloat occlusion(KtFunc tracer, const KtPoint *origin, const KtVector *direction, KtDouble start, KtDouble end,
                  KtPolygon *ignore) {
  if (!tracer || tracer == ki::as_func(default_ray_trace_shadow)) return 0.0f;
  return reinterpret_cast<OccluderFunc>(tracer)(origin, direction, start, end, ignore);
}

// The hit point's vertex data where the material needs them: the vertex buffer sized
// to the hit primitive's vertices, the point located in the polygon and interpolated,
// the vertex pipeline run on it.
KtStatus hit_vertex(SiContext *c, KtShaderGlobals *g, KtPrim *prim, KtPolygon *poly) {
  SiBuffer &b = c->transparent_shadow_buffer;
  const KtNat32 size = KiContentsGetEntitySize(prim->contents, KI_CONTENTS_VERTEX);
  if (b.key != prim->contents) {
    if (size > b.capacity) {
      void *grown = KiReallocate(b.data, size);
      if (!grown) return si::kNoMemory;
      b.data = grown;
      b.capacity = size;
    }
    b.key = prim->contents;
  }
  KtFloat weights[4];
  KtVert *corners[4];
  ks_si_visible_point(prim, poly, &g->Ng, g->Pw, weights, corners);
  if (!corners[0]) return KI_STATUS_FAIL;
  std::memset(b.data, 0, size);
  KtStatus s = KiVertexInterpolate(prim, nullptr, 4, corners, weights, static_cast<KtVert *>(b.data));
  if (c->vertex_pipeline.shader) s |= KsShaderExecute(c->vertex_pipeline.shader, g, b.data);
  return s;
}

KtFloat glob_kt(const KtShaderGlobals *g) {
  KtFloat kt;
  std::memcpy(&kt, &g->glob_kt, sizeof kt);
  return kt;
}

// The shading of a transparent shadow's hit that decides how much light it lets
// through: its vertex data where needed, texture space, displacement, transparency,
// colour and, where it transmits, the reflectance. The globals hold the outcome.
KtStatus shade_hit(SiContext *c, KtInt32 mode, KtPrim *prim, KtPolygon *poly, KtMaterial *m, KtNat32 flags) {
  KtShaderGlobals *g = c->globals;
  KtStatus s = 0;
  KtContents *contents = prim->contents;
  const bool coords = KiContentsFindOffset(contents, KI_VERT_PROPERTY_TEXCOORDS) >= 0 ||
                      KiContentsFindOffset(contents, KI_VERT_PROPERTY_PARAMETRICCOORDS) >= 0;
  if (g->transform || (mode & 2) || (m->requires_texture_space && coords)) s |= hit_vertex(c, g, prim, poly);
  if (KtShader *own = KiPrimitiveGetTextureSpace(prim)) s |= KiShaderExecute(own);
  if (m->texture_space) s |= KiShaderExecute(m->texture_space);
  if ((mode & 4) && m->displacement) s |= KiShaderExecute(m->displacement);
  g->alpha = 1.0f;
  g->To = KtColour{0, 0, 0};
  if (m->transparency) s |= KiShaderExecute(m->transparency);
  if (m->colour) s |= KiShaderExecute(m->colour);
  if (flags != 0 && m->reflectance) s |= KiShaderEvaluateReflectance(m->reflectance, nullptr, nullptr, nullptr, nullptr);
  return s;
}

// Whether anything may read the texture derivatives of a transparent shadow's hit
// while it is shaded: a texture space transforms them; a follower of the polygon
// initialisation may look at them; the shaders shade_hit runs (a vertex pipeline other
// than the module's own, the transparency, the colour, the displacement where the mode
// asks for it, the reflectance where it transmits) read them when they ask for them.
// The globals go back to the caller's afterwards, so derivatives nothing reads are
// not worked out.
bool hit_reads_derivatives(SiContext *c, KtInt32 mode, KtPrim *prim, const KtMaterial *m, KtNat32 flags) {
  if (m->texture_space || KiPrimitiveGetTextureSpace(prim)) return true;
  if (c->events && c->events->heads[KI_EVENT_POLYGON_INITIALISED]) return true;
  KtShader *vertex = c->vertex_pipeline.shader;
  if (vertex && vertex != c->default_vertex && ks_si_shader_wants_derivatives(vertex)) return true;
  return ks_si_shader_wants_derivatives(m->transparency) || ks_si_shader_wants_derivatives(m->colour) ||
         ((mode & 4) && ks_si_shader_wants_derivatives(m->displacement)) ||
         (flags != 0 && ks_si_shader_wants_derivatives(m->reflectance));
}

// Whether the shaded hit lets any light through.
bool lets_through(const KtShaderGlobals *g, const KtMaterial *m) {
  const KtColour T = g->To;
  return g->alpha < 1.0f || T.r > 0.0f || T.g > 0.0f || T.b > 0.0f || glob_kt(g) > 0.0f ||
         m->specular_transmission > 0.0f;
}

// One level: the first occluder along the ray, and when it lets light through, the
// light that comes from behind it filtered by its colour and transparency.
KtStatus transparent_shadow(SiContext *c, KtInt32 mode, KtPolygon *ignore, KtFloat start, KtFloat end,
                            const KtPoint *origin, const KtVector *direction, KtFunc tracer, KtFloat *out,
                            KtColour *colour, KtInt32 level) {
  KtShaderGlobals *g = c->globals;
  KtStatus s = 0;
  SiEnvironmentLevel environment(g);
  KtFloat shadow = 1.0f - occlusion(tracer, origin, direction, start, end, ignore);
  g->inside_shadow = 1;
  if (shadow < 1.0f) {
    // Beyond the deepest chain the light counts as blocked.
    if (level >= kTransparentDepth) {
      shadow = 0.0f;
    } else if (auto intersect = reinterpret_cast<IntersectFunc>(c->ray_trace_intersect)) {
      KtPrim *prim = nullptr;
      KtPolygon *poly = nullptr;
      KtPoint hit{0, 0, 0};
      intersect(&prim, &poly, &hit);
      KtMaterial *m = prim ? ks_si_thread_get_material_func(&c->thread_tables, KiPrimitiveGetMaterial(prim)) : nullptr;
      KtNat32 flags = 0;
      if (m && m->reflectance) KiShaderGetFlags(m->reflectance, 1, &flags);
      if (m && (m->transparent || m->specular_transmission > 0.0f || flags != 0)) {
        g->Pw = &g->Pw_storage;
        g->Pw_storage = hit;
        g->poly = nullptr;
        const KtBoolean unread = c->derivatives_unread;
        c->derivatives_unread = hit_reads_derivatives(c, mode, prim, m, flags) ? 0 : 1;
        KtStatus init = KiShadingInitialisePolygon(prim, poly);
        c->derivatives_unread = unread;
        _data plane = ki::data_none();
        if (!KI_FAILED(init)) init |= KiPolygonGetProperty(prim, poly, KI_POLY_PROPERTY_PLANE, &plane);
        const auto *abch = static_cast<const KtFloat *>(plane.value.ptr);
        const KtDouble den =
            abch ? abch[0] * direction->x + abch[1] * direction->y + abch[2] * static_cast<KtDouble>(direction->z) : 0;
        if (KI_FAILED(init) || !abch) {
          s |= init ? init : KI_STATUS_FAIL;
        } else if (den != 0.0) {
          // A hit plane parallel to the ray has no place along it: the level stays opaque.
          const KtDouble t = (abch[0] * origin->x + abch[1] * origin->y + abch[2] * origin->z + abch[3]) / den;
          g->unitI = *direction;
          KtFloat behind = 0.0f;
          // What lies behind the hit first: the hit is shaded only when light comes
          // from there.
          s |= transparent_shadow(c, mode, poly, start, static_cast<KtFloat>(end - std::fabs(t)), &hit, direction,
                                  c->ray_trace_shadow_next, &behind, colour, level + 1);
          if (behind > 0.0f) {
            s |= shade_hit(c, mode, prim, poly, m, flags);
            const KtFloat a = g->alpha;
            const KtColour C = g->Co, T = g->To;
            const KtFloat kt = (flags & kReflectanceTransmits) ? glob_kt(g) : m->specular_transmission;
            if (lets_through(g, m)) {
              if (colour) {
                colour->r *= kt * a * C.r + C.r * a * T.r + (1.0f - a);
                colour->g *= kt * a * C.g + C.g * a * T.g + (1.0f - a);
                colour->b *= kt * a * C.b + C.b * a * T.b + (1.0f - a);
              }
              KtFloat q = 1.0f - a;
              if (kt > 0.0f) q += (kt * C.r + kt * C.g + kt * C.b) / 3.0f;
              if (T.r > 0.0f || T.g > 0.0f || T.b > 0.0f) q += a * (C.r * T.r + C.g * T.g + C.b * T.b) / 3.0f;
              shadow = q * behind;
            } else {
              shadow = 0.0f;
            }
          }
        }
      }
    }
  }
  environment.end();
  *out = std::min(shadow, 1.0f);
  if (si_shadow_interrupted(c)) s |= KI_STATUS_INTERRUPTED;
  return s;
}

inline void set_visible(const KtLightSample *sample, KtBoolean *visible) {
  if (visible) *visible = sample->transmission > 0.0f ? 1 : 0;
}

KtShadowMap *valid_map(const KtGenericLight *light) {
  auto *map = static_cast<KtShadowMap *>(light->shadow_map);
  return map && map->valid == 1 ? map : nullptr;
}

// The empty-pixel hook of the ray-traced depth pass: samples less covered than the
// alpha threshold see nothing.
KtStatus rt_shadows_empty_pixel(KtShaderGlobals *g, SiContext *c, KtBitfield) {
  if (g && c && c->alpha_threshold > g->alpha) g->modI = KI_SHADOW_EMPTY;
  return 0;
}

}  // namespace

/* ---- point to point ---------------------------------------------------------------------------------------- */

KI_API KtStatus KiLightPointToPointSoftShadow(KtShadowMap *map, const KtPoint *point, const KtVector *direction,
                                              const KtVector *normal, KtFloat distance, KtFloat *shadow) {
  if (!map || !point || !direction || !normal || !shadow) return kBad;
  if (map->kind < KI_SHADOW_MAP_OMNI || map->kind > KI_SHADOW_MAP_AREA) return kBad;
  if (!si_shadow_map_has_data(map)) {
    *shadow = 1.0f;
    return 0;
  }
  switch (map->kind) {
    case KI_SHADOW_MAP_SPOT: return spot_shadow(map, *direction, *normal, distance, shadow);
    case KI_SHADOW_MAP_PARALLEL:
    case KI_SHADOW_MAP_ORTHO: return ortho_shadow(map, *point, *normal, shadow);
    case KI_SHADOW_MAP_OMNI: return omni_shadow(ks_si_context(), map, *direction, *normal, distance, shadow);
    default: return area_shadow(map, *point, *normal, shadow);
  }
}

KI_API KtStatus KiLightPointToPointHardShadow(KtPolygon *ignore, const KtPoint *origin, const KtVector *direction,
                                              KtFloat start, KtFloat end, KtFloat *shadow) {
  SiContext *c = ks_si_context();
  if (!c || !origin || !direction || !shadow) return kBad;
  const bool pushed = ks_si_push_environment(c) == 0;
  *shadow = 1.0f - occlusion(c->ray_trace_shadow, origin, direction, start, end, ignore);
  if (pushed) ks_si_pop_environment(c);
  return c->shadow.interrupt_word & kSiInterrupted;
}

KI_API KtStatus KiLightPointToPointTransparentHardShadow(KtInt32 mode, KtPolygon *ignore, const KtPoint *origin,
                                                         const KtVector *direction, KtFloat start, KtFloat end,
                                                         KtFloat *shadow, KtColour *colour) {
  SiContext *c = ks_si_context();
  if (!c || !c->globals || !origin || !direction || !shadow) return kBad;
  return transparent_shadow(c, mode, ignore, start, end, origin, direction, c->ray_trace_shadow, shadow, colour, 0);
}

/* ---- the shadow methods -------------------------------------------------------------------------------------- */

KI_API KtStatus KiLightEvaluateSoftShadow(KtGenericLight *light, KtLightContext *ctx, KtLightSample *sample,
                                          KtBoolean *visible) {
  if (!light || !ctx || !sample) return kBad;
  KtStatus s = 0;
  if (KtShadowMap *map = valid_map(light)) {
    // One look-up per point and light: later samples of the point use the value.
    if (!ctx->shadow_cached) {
      s = KiLightPointToPointSoftShadow(map, &ctx->point, &sample->direction, &ctx->normal, sample->distance,
                                        &sample->transmission);
      ctx->shadow_value = sample->transmission;
      ctx->shadow_cached = 1;
    } else {
      sample->transmission = ctx->shadow_value;
    }
  } else {
    sample->transmission = 1.0f;
  }
  set_visible(sample, visible);
  return s;
}

KI_API KtStatus KiLightEvaluateHardShadow(KtGenericLight *light, KtLightContext *ctx, KtLightSample *sample,
                                          KtBoolean *visible) {
  if (!light || !ctx || !sample) return kBad;
  SiContext *c = ks_si_context();
  KtAAState *aa = c ? c->aa_state : nullptr;
  if (aa) aa->current_light_sample = sample;
  const KtStatus s = KiLightPointToPointHardShadow(static_cast<KtPolygon *>(ctx->polygon), &ctx->point,
                                                   &sample->direction, 0.0f, sample->distance, &sample->transmission);
  if (aa) aa->current_light_sample = nullptr;
  set_visible(sample, visible);
  return s;
}

KI_API KtStatus KiLightEvaluateTransparentHardShadow(KtGenericLight *light, KtLightContext *ctx,
                                                     KtLightSample *sample, KtBoolean *visible) {
  if (!light || !ctx || !sample) return kBad;
  SiContext *c = ks_si_context();
  KtAAState *aa = c ? c->aa_state : nullptr;
  if (aa) aa->current_light_sample = sample;
  const KtStatus s = KiLightPointToPointTransparentHardShadow(ctx->transparency, static_cast<KtPolygon *>(ctx->polygon),
                                                              &ctx->point, &sample->direction, 0.0f, sample->distance,
                                                              &sample->transmission, &sample->colour);
  if (aa) aa->current_light_sample = nullptr;
  set_visible(sample, visible);
  return s;
}

KI_API KtStatus KiLightApproximateHardShadow(KtGenericLight *light, KtLightContext *ctx, KtLightSample *sample,
                                             KtBoolean *visible, KtInt32 *decided) {
  if (!light || !ctx || !sample) return kBad;
  KtInt32 cls = KI_SHADOW_UNDECIDED;
  KtStatus s = 0;
  const KtShadowMap *map = valid_map(light);
  if (!map) {
    sample->transmission = 1.0f;
  } else if (ctx->shadow_cached) {
    cls = static_cast<KtInt32>(ctx->shadow_cached);
    sample->transmission = ctx->shadow_value;
  } else {
    // A sharper look-up of a private copy: a small offset, a few more samples.
    KtShadowMap copy = *map;
    s = KiLightShadowMapSetSampling(&copy, 0.001f, std::max(2, map->sample_count), std::max(1.5f, map->filter_size),
                                    std::min(0.05f, 1.0f - map->depth_scale));
    KtFloat t = 1.0f;
    s |= KiLightPointToPointSoftShadow(&copy, &ctx->point, &sample->direction, &ctx->normal, sample->distance, &t);
    if (ctx->transparency & 1) {
      if (t == 1.0f) {
        cls = KI_SHADOW_SETTLED;
      } else if (t < 0.01f) {
        t = 0.0f;
        cls = KI_SHADOW_NEAR_SETTLED;
      }
    } else if (t == 0.0f || t == 1.0f) {
      cls = KI_SHADOW_SETTLED;
    } else if (t < 0.01f || t > 0.99f) {
      t = 0.0f;
      cls = KI_SHADOW_NEAR_SETTLED;
    }
    sample->transmission = t;
    ctx->shadow_cached = static_cast<KtBoolean>(cls);
    ctx->shadow_value = t;
  }
  if (decided) *decided = cls;
  set_visible(sample, visible);
  return s;
}

KI_API KtStatus KiLightEvaluateTransparentSoftShadow(KtGenericLight *light, KtLightContext *ctx,
                                                     KtLightSample *sample, KtBoolean *visible) {
  KtInt32 cls = 0;
  KtStatus s = KiLightApproximateHardShadow(light, ctx, sample, visible, &cls);
  if (cls != KI_SHADOW_SETTLED) s |= KiLightEvaluateTransparentHardShadow(light, ctx, sample, visible);
  return s;
}

/* ---- the ray-traced depth pass (process 0x50064) ------------------------------------------------------------------ */

KtStatus ks_si_execute_rt_shadows(void) {
  SiContext *c = ks_si_context();
  if (!c) return kBad;
  const SiPipelineSlot pipeline = c->shading_pipeline;
  const KtFunc empty = c->empty_pixel_shade_hook;
  c->empty_pixel_shade_hook = ki::as_func(rt_shadows_empty_pixel);
  KtStatus s = c->shadow_map_pipeline ? ks_si_set_shading_pipeline(c, c->shadow_map_pipeline) : kBad;
  if (s == 0) {
    _data saved = ki::data_none();
    const bool kept = KiControlGet(kScanLineConvertRow, &saved) == 0;
    _data one = ki::data_nat32(1);
    KiControlSet(kScanLineConvertRow, &one);
    s |= KiExecute(kRayTraceDepthPass);
    if (kept) KiControlSet(kScanLineConvertRow, &saved);
  }
  if (pipeline.shader)
    s |= ks_si_set_shading_pipeline(c, pipeline.shader);
  else
    c->shading_pipeline = pipeline;
  c->empty_pixel_shade_hook = empty;
  return s;
}
