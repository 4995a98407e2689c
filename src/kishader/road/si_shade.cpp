// The shading pipeline: the road of one sample. A renderer hands over a primitive, a
// polygon and an interpolated vertex; the polygon initialisation prepares the
// thread's globals for the polygon, the vertex pipeline fills them from the vertex and
// the shading pipeline runs the surface's slot shaders, leaving Co, To and alpha. The
// same road serves eye samples, hits of rays and secondary rays shot by shaders; the
// calls a pipeline shader makes are here too.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kimemman.h"
#include "kishaddb.h"
#include "road/si_pipeline.hpp"
#include "road/si_road.h"
#include "si_internal.h"

namespace {

using si::kBad;

using ExecuteFunc = KtStatus (*)(KtShaderProto *, void *, void *);
using VertexFunc = KtStatus (*)(KtShaderProto *, void *, void *, void *);
using PolygonHookFunc = KtStatus (*)(KtPrim *, KtPolygon *);
using PixelRayFunc = void (*)(KtPrim *, void *);
using IntersectFunc = KtStatus (*)(KtPrim **, KtPolygon **, KtPoint *);
using LightGroupFunc = KtStatus (*)(void *, void *, KtColour *);

constexpr KtPrimFlag kTwoSided = 0x40u;
constexpr KtPrimFlag kFlag40000000 = 0x40000000u;
constexpr KtPrimFlag kFlagBit15 = 0x8000u;
constexpr KtPrimFlag kInverseTone = 0x80000000u;
constexpr KtBitfield kAntialiasingMaterialFlag = 0x7D4u;
constexpr KtBitfield kOrientationFromDerivatives = 0x4u;

// The vertex properties of the layout cache, in its order.
constexpr KtNat32 kVertexCodes[13] = {
    KI_VERT_PROPERTY_WORLD,              KI_VERT_PROPERTY_COLOUR,            KI_VERT_PROPERTY_TRANSPARENCY,
    KI_VERT_PROPERTY_NORMAL,             KI_VERT_PROPERTY_TEXCOORDS,         KI_VERT_PROPERTY_PARAMETRICCOORDS,
    KI_VERT_PROPERTY_PARAMETRICCHANGE,   KI_VERT_PROPERTY_PARAMETRICDERIVS,  KI_VERT_PROPERTY_GAUSSIAN_CURVATURE,
    KI_VERT_PROPERTY_MEAN_CURVATURE,     KI_VERT_PROPERTY_ABSOLUTE_CURVATURE, KI_VERT_PROPERTY_MINIMUM_CURVATURE,
    KI_VERT_PROPERTY_MAXIMUM_CURVATURE,
};
// Indices into vertex_offsets, so they must follow the order of kVertexCodes. An offset below 0
// means that the vertex does not carry the property.
constexpr int kOffsetColour = 1, kOffsetTransparency = 2, kOffsetNormal = 3, kOffsetTexcoords = 4;

// An empty slot counts as success, so a context with no pipeline bound shades nothing and reports
// 0.
inline KtStatus run(const SiPipelineSlot &p, KtShaderGlobals *g) {
  auto f = reinterpret_cast<ExecuteFunc>(p.function);
  return f ? f(p.prototype, g, p.data) : 0;
}

inline KtFloat dot(const KtVector &a, const KtVector &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// An eye sample takes the shadow maps' jitter from where its raster position puts it
// in the table, and starts its random streams from there, not from where the thread's
// earlier samples left them: the threads of a render trace what they happen to be
// handed, and a picture traced by several must take the numbers a one-thread picture
// takes.
void seed_sample(SiContext *c, KtFloat xs, KtFloat ys) {
  std::uint32_t x = 0, y = 0;
  std::memcpy(&x, &xs, sizeof x);
  std::memcpy(&y, &ys, sizeof y);
  // Works on the bits of the two floats, so equal positions give equal seeds. The constant added
  // to y keeps position (0,0) from hashing to 0, and the different multipliers keep (x,y) and
  // (y,x) apart. The shifts below carry high bits into the low ones.
  std::uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  ks_si_random_start_context(c, h);
}

void *transform_of(KtPrim *prim) {
  _data v = ki::data_none();
  // The property's value is the address of the stored pointer, hence the extra indirection. A
  // primitive without a transform gives null.
  if (KiPrimitiveGetProperty(prim, KI_PRIM_PROPERTY_TRANSFORM, &v) != 0 || !v.value.ptr) return nullptr;
  return *static_cast<void **>(v.value.ptr);
}

// The material's combined flag: flag word 0 of any of its main shaders.
bool combined_flag(const KtMaterial *m) {
  for (KtShader *s : {m->colour, m->transparency, m->reflectance, m->displacement}) {
    KtNat32 w = 0;
    // A shader whose flags cannot be read does not count here, whereas
    // ks_si_shader_wants_derivatives takes the same failure as a yes.
    if (s && KiShaderGetFlags(s, KI_SHADER_FLAG_TEXSPACE, &w) == 0 && w != 0) return true;
  }
  return false;
}

// Decides whether polygon_part works out real texture derivatives or takes the defaults. It reads
// g->material, so the surface's shaders must have been bound before.
bool derivatives_wanted(SiContext *c, const KtShaderGlobals *g) {
  const auto *m = static_cast<const KtMaterial *>(g->material);
  if (!m) return false;
  if (g->sample_type == KI_SAMPLE_PIXEL) {
    switch (c->shading_method) {
      case 0:
      case 1: return false;
      // For eye samples under method 2 a displacement shader decides alone; the reflectance shader
      // is asked only when there is none.
      case 2: return ks_si_shader_wants_derivatives(m->displacement ? m->displacement : m->reflectance);
      case 3:
        return ks_si_shader_wants_derivatives(m->displacement) || ks_si_shader_wants_derivatives(m->reflectance) ||
               combined_flag(m);
      default: return true;
    }
  }
  // For samples other than eye samples the displacement and reflectance shaders are asked whatever
  // the method. The combined flag counts only under method 3 or one of the masked anti-aliasing
  // modes.
  if (ks_si_shader_wants_derivatives(m->displacement) || ks_si_shader_wants_derivatives(m->reflectance)) return true;
  return ((c->antialiasing_mode & kAntialiasingMaterialFlag) || c->shading_method == 3) && combined_flag(m);
}

// The primitive part of a polygon's initialisation.
void begin_primitive(SiContext *c, KtShaderGlobals *g, KtPrim *prim) {
  // The offsets come first because the Ti and Ci choices below read them. ks_si_shad_init_poly
  // runs this before polygon_part, which needs the offsets, the two-sided flag and the bound
  // shaders.
  ks_si_initialise_offsets(prim, g);
  g->transform = transform_of(prim);
  const KtPrimFlag flags = prim->flags;
  g->prim_flag_40000000 = (flags & kFlag40000000) ? 1 : 0;
  g->prim_two_sided = (flags & kTwoSided) ? 1 : 0;
  g->prim_flag_15_clear = (flags & kFlagBit15) ? 0 : 1;
  // A vertex without this property lends its pointer to the context's one black colour. That
  // colour is shared, so nothing may be written through Ti or Ci in this state.
  if (g->vertex_offsets[kOffsetTransparency] < 0) g->Ti = &c->black;
  if (g->vertex_offsets[kOffsetColour] < 0) g->Ci = &c->black;
  si_init_shaders_for_surface(prim, nullptr, nullptr, c, true);
}

// The first corner of the polygon's vertex ring, or null.
void *first_corner(KtPrim *prim, KtPolygon *poly) {
  _data refs = ki::data_none();
  // The property holds the address of the ring pointer. A null result is handed on to the
  // pixel-ray function as a missing vertex.
  if (!poly || KiPolygonGetProperty(prim, poly, KI_POLY_PROPERTY_VREFS, &refs) != 0 || !refs.value.ptr) return nullptr;
  const KtVertexReference *ring = *static_cast<KtVertexReference **>(refs.value.ptr);
  return ring ? ring->datum : nullptr;
}

void polygon_part(SiContext *c, KtShaderGlobals *g, KtPrim *prim, KtPolygon *poly) {
  // Points the derivatives back at the globals' own storage before anything is written through
  // them, whatever an earlier sample left there.
  g->dPds = &g->dPds_storage;
  g->dPdt = &g->dPdt_storage;
  // A scan-line renderer sets the polygon up before it knows the pixel (the pixel
  // position still names an earlier sample, possibly of another polygon), so with a
  // view the eye is aimed at a corner of this polygon: the side a two-sided polygon is
  // seen from is then the side the eye is on, the same for every point of its plane.
  if (g->sample_type == KI_SAMPLE_PIXEL && c->non_ray_traced_image && c->pixel_ray_function)
    reinterpret_cast<PixelRayFunc>(c->pixel_ray_function)(prim, c->rays.valid ? first_corner(prim, poly) : nullptr);
  _data plane = ki::data_none();
  if (poly && KiPolygonGetProperty(prim, poly, KI_POLY_PROPERTY_PLANE, &plane) == 0 && plane.value.ptr) {
    const auto *p = static_cast<const KtFloat *>(plane.value.ptr);
    g->Ng = KtVector{p[0], p[1], p[2]};
  }
  if (g->prim_two_sided) {
    // Needs unitI to be aimed already. If Ng points the same way as the ray, the back is seen: Ng
    // (0,0,1) with unitI (0,0,1) gives a dot of 1, so reverse becomes 1 and Ng becomes (0,0,-1).
    g->reverse = dot(g->Ng, g->unitI) > 0.0f ? 1 : 0;
    if (g->reverse) g->Ng = KtVector{-g->Ng.x, -g->Ng.y, -g->Ng.z};
  } else {
    g->reverse = 0;
  }
  if (c->solid_inside_test) g->inside_solid = g->reverse;
  // Marks the raster position as unknown. Callers that still need it, KiEyeRayShade and ray_shade,
  // save it before the polygon's set-up and put it back.
  g->xs = g->ys = -1.0f;
  // Has to follow the flip above, so that the normal standing in for a missing vertex normal faces
  // the viewer as well.
  if (g->vertex_offsets[kOffsetNormal] < 0) {
    g->N = &g->N_storage;
    g->N_storage = g->Ng;
  }
  g->derivative_orientation = 1;
  // The tests run from cheap to costly, and the calculation is reached only if all of them pass.
  // If one does not, or the calculation fails, control falls through to the default derivatives
  // with ds = dt = 1.
  if (g->vertex_offsets[kOffsetTexcoords] >= 0 && !c->derivatives_unread && derivatives_wanted(c, g) &&
      !KI_FAILED(ks_si_polygon_calculate_texture_derivatives(prim, poly, &g->Ng, g->dPds, g->dPdt, &g->ds, &g->dt,
                                                             &g->derivative_orientation)))
    return;
  *g->dPds = c->default_dPds;
  *g->dPdt = c->default_dPdt;
  g->ds = g->dt = 1.0f;
}

// Runs the vertex pipeline (the surface's, else the module's) on the vertex.
inline void run_vertex_pipeline(SiContext *c, KtShaderGlobals *g, void *vertex) {
  KtFunc f = g->execute[kSlotVertex];
  void *data = g->shader_data[kSlotVertex];
  auto *prototype = static_cast<KtShaderProto *>(g->prototypes[kSlotVertex]);
  // Function, data and prototype are replaced together; taking one from the surface and another
  // from the module would run a shader on foreign data.
  if (!f) {
    f = c->vertex_pipeline.function;
    data = c->vertex_pipeline.data;
    prototype = c->vertex_pipeline.prototype;
  }
  if (f) reinterpret_cast<VertexFunc>(f)(prototype, g, data, vertex);
}

inline void run_shading_pipeline(SiContext *c, KtShaderGlobals *g) {
  if (g->execute[kSlotPipeline]) si_run(g, kSlotPipeline);
  else run(c->shading_pipeline, g);
}

// The thread's vertex buffer, made to fit one vertex of the contents; null (status 6)
// when it cannot grow.
KtVert *vertex_buffer(SiContext *c, KtContents *contents, KtNat32 *size) {
  SiBuffer &b = c->vertex_buffer;
  *size = KiContentsGetEntitySize(contents, KI_CONTENTS_VERTEX);
  // The contents serve as the key, so polygons of one layout share the buffer without a size
  // check. It only grows: a smaller layout reuses the larger block. If growing fails, the record
  // is left untouched and null goes back.
  if (b.key != contents) {
    if (*size > b.capacity) {
      void *grown = KiReallocate(b.data, *size);
      if (!grown) return nullptr;
      b.data = grown;
      b.capacity = *size;
    }
    b.key = contents;
  }
  return static_cast<KtVert *>(b.data);
}

// The hit point *Pw located in the polygon and interpolated into the vertex buffer.
KtStatus interpolate_hit(SiContext *c, KtShaderGlobals *g, KtPrim *prim, KtPolygon *poly, KtVert **vertex) {
  KtNat32 size = 0;
  // The buffer belongs to the context, so the vertex handed out is good only until the next hit is
  // interpolated there. Callers do not free it.
  KtVert *buffer = vertex_buffer(c, prim->contents, &size);
  if (!buffer) return KI_STATUS_VERTEX_BUFFER;
  KtFloat weights[4];
  KtVert *corners[4];
  ks_si_visible_point(prim, poly, &g->Ng, g->Pw, weights, corners);
  KtVertexInterpolateFunc interpolate = KiContentsGetVertexInterpolateFunc(prim->contents);
  if (!corners[0] || !interpolate) return KI_STATUS_FAIL;  // nothing to interpolate from
  // The buffer still holds the last hit. Clearing one whole vertex keeps a property that the
  // interpolation does not write from carrying over.
  std::memset(buffer, 0, size);
  const KtStatus s = interpolate(prim, nullptr, 4, corners, weights, buffer);
  *vertex = buffer;
  return s;
}

void inside_solid_of_hit(SiContext *c, KtShaderGlobals *g) {
  // There are two ways to tell: by the side of the polygon seen, or by comparing the surface's
  // material with that of the medium the ray travels in. A null material never counts as inside.
  if (c->solid_inside_test) g->inside_solid = g->reverse;
  else g->inside_solid = g->material && g->material == g->medium_material ? 1 : 0;
}

// Steps 1 to 8 of the shading of a hit at *Pw, modI from the eye point.
KtStatus ray_shade(SiContext *c, KtShaderGlobals *g, const KtPoint *eye, const KtVector *direction, KtPrim *prim,
                   KtPolygon *poly) {
  // Only eye samples shaded by the full entry get their raster position back; for others the value
  // set by the polygon's initialisation stays.
  const bool keep_screen = g->sample_type == KI_SAMPLE_PIXEL && c->execution_entry == KI_SHADER_ENTRY_FULL;
  const KtFloat xs = g->xs, ys = g->ys;
  const KtStatus init = KiShadingInitialisePolygon(prim, poly);
  if (keep_screen) {
    g->xs = xs;
    g->ys = ys;
  }
  // An eye sample starts the path at modI. Other samples add to it: path 10 and modI 4 give
  // alpha_depth 10 and path 14. If alpha lies below the threshold, alpha_depth moves on to 14 as
  // well.
  if (g->sample_type == KI_SAMPLE_PIXEL) {
    g->ray_path_length = g->alpha_depth = g->modI;
  } else {
    g->alpha_depth = g->ray_path_length;
    g->ray_path_length += g->modI;
    if (c->alpha_threshold > g->alpha) g->alpha_depth = g->ray_path_length;
  }
  if (direction) g->unitI = *direction;
  if (eye) g->E = *eye;
  KtStatus s = init;
  if (prim) {
    // A hit that cannot be located in its polygon is not shaded; its status is added to that of
    // the initialisation. Without a primitive there is nothing to shade and only the latter is
    // returned.
    KtVert *vertex = nullptr;
    const KtStatus located = interpolate_hit(c, g, prim, poly, &vertex);
    if (located == 0) {
      inside_solid_of_hit(c, g);
      s |= ks_si_vertex_shade_core(c, g, prim, vertex);
    } else {
      s |= located;
    }
  }
  // Whatever the pipeline left in P and N, both point at the globals' own storage again
  // afterwards.
  g->P = &g->P_storage;
  g->N = &g->N_storage;
  return s;
}

// Stands in for the light group and the lighting oracles while KiShaderEvaluateReflectance runs;
// null_ray_shade does the same for the ray hook.
KtStatus null_lighting(void *, void *, KtColour *out) {
  if (out) *out = KtColour{0, 0, 0};
  return 0;
}

KtStatus null_ray_shade(KtColour *out, KtInt32, const KtPoint *, const KtVector *, KtDouble) {
  if (out) *out = KtColour{0, 0, 0};
  return 0;
}

KtStatus bind_pipeline(SiContext *c, KtShader *shader, KtNat32 class_id) {
  // The class test comes before any write, so a null shader or one of the wrong class leaves the
  // current pipeline bound.
  if (!shader || ks_si_shader_get_class(shader) != class_id) return kBad;
  const bool vertex = class_id == KI_SHADER_CLASS_VERTEX;
  SiPipelineSlot &slot = vertex ? c->vertex_pipeline : c->shading_pipeline;
  const KtShaderExecuteMethods *m = KsShaderGetExecuteMethods(shader);
  slot.shader = shader;
  // The full entry is bound whatever the shading method is. A shader without a method table gives
  // an empty slot, which runs as nothing.
  slot.function = m ? m->full : nullptr;
  slot.data = KiShaderGetData(shader);
  slot.prototype = KsShaderPrototypeFromShader(shader);
  // The run functions look at the globals' slot before the context's, so without this copy a newly
  // bound pipeline could stay hidden behind the earlier one.
  if (KtShaderGlobals *g = c->globals) {
    const int i = vertex ? kSlotVertex : kSlotPipeline;
    g->execute[i] = slot.function;
    g->shader_data[i] = slot.data;
    g->prototypes[i] = slot.prototype;
  }
  return 0;
}

// The shader "default" of a class made and bound as the current pipeline of that class.
KtStatus make_default(SiContext *c, KtNat32 class_id, const char *name, KtShader **owned) {
  KtShader *shader = KiShaderCreate(class_id, name);
  if (!shader) return KI_STATUS_FAIL;
  *owned = shader;
  // The shader is handed to its owner before the binding, so that it can still be destroyed if the
  // binding fails.
  return bind_pipeline(c, shader, class_id);
}

}  // namespace

// A shader's flag word 0 asks for texture derivatives; a shader that cannot tell asks too.
bool ks_si_shader_wants_derivatives(KtShader *shader) {
  if (!shader) return false;
  KtNat32 w = 0;
  // The call fills w before the second test reads it. A null shader was answered with no above and
  // never reaches this line.
  return KiShaderGetFlags(shader, KI_SHADER_FLAG_TEXSPACE, &w) != 0 || w != 0;
}

/* ---- pipelines: controls 0x50023 and 0x50024, module steps --------------------------------------- */

KtStatus ks_si_set_shading_pipeline(SiContext *c, KtShader *shader) {
  return bind_pipeline(c, shader, KI_SHADER_CLASS_PIPELINE);
}

KtStatus ks_si_set_vertex_pipeline(SiContext *c, KtShader *shader) {
  return bind_pipeline(c, shader, KI_SHADER_CLASS_VERTEX);
}

KtStatus ks_si_init_render_interface(SiContext *) { return 0; }
KtStatus ks_si_term_render_interface(SiContext *) { return 0; }

KtStatus ks_si_init_pipeline(SiContext *c) {
  if (!c) return 0;
  // A prototype kept from an earlier start of the module is used again.
  return KsShaderExists(KI_SHADER_CLASS_PIPELINE, "default") ? 0 : kss_default_pipeline();
}

KtStatus ks_si_init_vertex(SiContext *c) {
  if (!c) return 0;
  // The prototype has to be registered before a shader named "default" can be made from it. A
  // default vertex shader that already exists is kept and not bound again.
  KtStatus s = KsShaderExists(KI_SHADER_CLASS_VERTEX, "default") ? 0 : kss_default_vertex();
  if (!c->default_vertex) s |= make_default(c, KI_SHADER_CLASS_VERTEX, "default", &c->default_vertex);
  return s;
}

KtStatus ks_si_update_pipeline(SiContext *c) {
  if (!c) return 0;
  KtStatus s = 0;
  // Each shader is made only if it is missing, so repeated updates are harmless. The default is
  // also bound as the current pipeline, while the shadow map one is merely created and kept.
  if (!c->default_pipeline) s |= make_default(c, KI_SHADER_CLASS_PIPELINE, "default", &c->default_pipeline);
  if (!c->shadow_map_pipeline) {
    c->shadow_map_pipeline = KiShaderCreate(KI_SHADER_CLASS_PIPELINE, "shadow map");
    if (!c->shadow_map_pipeline) s |= KI_STATUS_FAIL;
  }
  return s;
}

KtStatus ks_si_term_pipeline(SiContext *c) {
  if (!c) return 0;
  KtStatus s = 0;
  if (c->default_pipeline) {
    // The slot is emptied before the shader it refers to is destroyed. A slot holding some other
    // shader is left alone, as that one is not owned here.
    if (c->shading_pipeline.shader == c->default_pipeline) c->shading_pipeline = SiPipelineSlot{};
    s = KiShaderDestroy(c->default_pipeline);
    c->default_pipeline = nullptr;
  }
  if (c->shadow_map_pipeline) {
    s = KiShaderDestroy(c->shadow_map_pipeline);
    c->shadow_map_pipeline = nullptr;
  }
  return s;
}

KtStatus ks_si_term_vertex(SiContext *c) {
  if (!c || !c->default_vertex) return 0;
  if (c->vertex_pipeline.shader == c->default_vertex) c->vertex_pipeline = SiPipelineSlot{};
  const KtStatus s = KiShaderDestroy(c->default_vertex);
  c->default_vertex = nullptr;
  return s;
}

/* ---- the vertex-layout cache --------------------------------------------------------------------- */

void ks_si_initialise_offsets(KtPrim *prim, KtShaderGlobals *g) {
  KtContents *contents = prim ? prim->contents : nullptr;
  // The layout is looked up again only when the contents change; polygons sharing one contents
  // cost a single comparison. Without contents the offsets become -1, which the other code reads
  // as absent.
  if (contents == g->vertex_layout) return;
  g->vertex_layout = contents;
  for (int i = 0; i < 13; ++i) g->vertex_offsets[i] = contents ? KiContentsFindOffset(contents, kVertexCodes[i]) : -1;
}

/* ---- polygons ------------------------------------------------------------------------------------ */

KI_API KtStatus KiShadingInitialisePolygon(struct _prim *prim, struct _KtPolygon *poly) {
  SiContext *c = ks_si_context();
  // Goes through a replaceable hook, and ray_shade and KsRayShadePipeline call this function too,
  // so a replacement hook serves rays as well as direct calls.
  auto hook = c ? reinterpret_cast<PolygonHookFunc>(c->polygon_init_hook) : nullptr;
  return hook ? hook(prim, poly) : kBad;
}

KtStatus ks_si_shad_init_poly(KtPrim *prim, KtPolygon *poly) {
  SiContext *c = ks_si_context();
  KtShaderGlobals *g = c ? c->globals : nullptr;
  if (!g) return kBad;
  if (prim) {
    // The tag guards against a new primitive at an old one's address: same pointer but another tag
    // means a full set-up. A tag of 0 proves nothing and leads to a set-up each time.
    const KtNat32 tag = KiPrimitiveGetTag(prim);
    // The vertex shade names its primitive before the shaders are bound for it: the
    // primitive counts as set up only when the slots were bound for it.
    const bool same_primitive =
        prim == g->prim && prim == g->surface_prim && tag != 0 && tag == g->last_prim_tag;
    // Three cases: the same primitive and polygon skip everything, a new polygon of the same
    // primitive redoes the polygon part alone, and a new primitive redoes both.
    if (!(same_primitive && poly == g->poly)) {
      g->last_prim_tag = tag;
      g->poly = poly;
      g->prim = prim;
      if (!same_primitive) begin_primitive(c, g, prim);
      polygon_part(c, g, prim, poly);
    }
  }
  // The event is signalled even when nothing had to be set up and when the primitive is null, so
  // listeners see each call.
  KtPolygonEventData what{prim, poly};
  ks_si_event_signal(c, KI_EVENT_POLYGON_INITIALISED, &what);
  return 0;
}

KI_API KtStatus KsShadingInitialisePrimitive(struct _prim *prim, KtMaterial *material, struct _KtShader *texture_space,
                                             KtBitfield flags) {
  SiContext *c = ks_si_context();
  KtShaderGlobals *g = c ? c->globals : nullptr;
  if (!g) return kBad;
  if (!prim) {
    g->prim = g->poly = nullptr;
    return 0;
  }
  // A primitive that is already set up returns here without its material being looked at. To bind
  // it with another material, call first with a null primitive, which clears g->prim.
  if (prim == g->prim && prim == g->surface_prim) return 0;
  g->prim = prim;
  // Forgetting the polygon makes the next polygon initialisation run its polygon part, even for
  // the polygon used last.
  g->poly = nullptr;
  g->transform = transform_of(prim);
  const KtPrimFlag f = prim->flags;
  g->prim_flag_40000000 = (f & kFlag40000000) ? 1 : 0;
  g->prim_two_sided = (f & kTwoSided) ? 1 : 0;
  g->prim_flag_15_clear = (f & kFlagBit15) ? 0 : 1;
  si_init_shaders_for_surface(prim, material, texture_space, c, false);
  g->derivative_orientation = 1;
  // Compares dPds x dPdt with Ng. Derivatives (1,0,0) and (0,1,0) give (0,0,1): with Ng (0,0,1)
  // the orientation is 0, with Ng (0,0,-1) it is 1. Without the flag it stays 1. The derivatives
  // must be valid before this call.
  if (flags & kOrientationFromDerivatives) {
    const KtVector &s = *g->dPds, &t = *g->dPdt;
    const KtVector n{s.y * t.z - s.z * t.y, s.z * t.x - s.x * t.z, s.x * t.y - s.y * t.x};
    g->derivative_orientation = dot(n, g->Ng) < 0.0f ? 1 : 0;
  }
  if (!g->prim_two_sided) g->reverse = 0;
  return 0;
}

/* ---- samples ------------------------------------------------------------------------------------- */

KtStatus ks_si_vertex_shade_core(SiContext *c, KtShaderGlobals *g, KtPrim *prim, void *vertex) {
  void *v = vertex;
  ks_si_event_signal(c, KI_EVENT_VERTEX_SHADE_BEGIN, &v);
  g->prim = prim;
  g->vertex_data = vertex;
  // The offsets are brought up to date before the vertex pipeline runs, because this function can
  // be reached without a polygon initialisation, as KiVertexShade does.
  ks_si_initialise_offsets(prim, g);
  run_vertex_pipeline(c, g, vertex);
  // Placed after the vertex pipeline so that a modI written there counts, and before the shading
  // so that shaders see the new path length. Samples that are not eye samples keep the length set
  // by ray_shade.
  if (g->sample_type == KI_SAMPLE_PIXEL) g->ray_path_length = g->alpha_depth = g->modI;
  // The surface is shaded either by the filters or by the pipeline, not both. The function returns
  // 0 whatever either of them reports.
  if (g->filter_method) ks_si_filter_shading(c, g);
  else run_shading_pipeline(c, g);
  ks_si_event_signal(c, KI_EVENT_VERTEX_SHADE_END, nullptr);
  return 0;
}

KI_API KtStatus KiVertexShade(struct _prim *prim, struct _KtVert *vertex) {
  SiContext *c = ks_si_context();
  KtShaderGlobals *g = c ? c->globals : nullptr;
  if (!g) return kBad;
  KtStatus s = ks_si_vertex_shade_core(c, g, prim, vertex);
  // Only primitives carrying the flag are passed through the inverse tone. The eye functions leave
  // the forward tone out for the same primitives.
  if (prim && (prim->flags & kInverseTone)) s |= ks_si_inverse_tone(c);
  return s;
}

KI_API KtStatus KiEyeVertexShade(struct _prim *prim, struct _KtVert *vertex, KtBoolean front, KtDouble width,
                                 KtDouble height) {
  SiContext *c = ks_si_context();
  KtShaderGlobals *g = c ? c->globals : nullptr;
  if (!g) return kBad;
  KtDouble size[2] = {width, height};
  // Uses the raster position that the renderer left in the globals, so xs and ys must be set
  // before the call.
  seed_sample(c, g->xs, g->ys);
  ks_si_event_signal(c, front ? KI_EVENT_FRONT_SAMPLE_BEGIN : KI_EVENT_BACK_SAMPLE_BEGIN, size);
  // Aims the globals' ray at this vertex before the shading reads it.
  if (c->pixel_ray_function) reinterpret_cast<PixelRayFunc>(c->pixel_ray_function)(prim, vertex);
  const KtStatus s = ks_si_vertex_shade_core(c, g, prim, vertex);
  KtStatus tone = 0;
  if (s == 0) {
    // Tone and clamping come last and only after a clean shading; a status from the shading is
    // returned ahead of one from the tone.
    if (!prim || !(prim->flags & kInverseTone)) tone = ks_si_tone_and_clamp(c);
    if (c->eye_alpha_rays) {
      KtColour behind{0, 0, 0};
      KiRayTraceAlpha(&behind, g->Pw, &g->unitI);
    }
  }
  ks_si_event_signal(c, front ? KI_EVENT_FRONT_SAMPLE_END : KI_EVENT_BACK_SAMPLE_END, nullptr);
  return s != 0 ? s : tone;
}

KI_API KtStatus KiRayShade(const KtPoint *eye, const KtVector *direction, struct _prim *prim,
                           struct _KtPolygon *poly) {
  SiContext *c = ks_si_context();
  KtShaderGlobals *g = c ? c->globals : nullptr;
  if (!g) return kBad;
  // Leaves the colour without tone mapping, unlike KiEyeRayShade, which uses the same shading for
  // a finished eye sample.
  KtStatus s = ray_shade(c, g, eye, direction, prim, poly);
  if (prim && (prim->flags & kInverseTone)) s |= ks_si_inverse_tone(c);
  return s;
}

KI_API KtStatus KiEyeRayShade(const KtPoint *eye, const KtVector *direction, struct _prim *prim,
                              struct _KtPolygon *poly, KtBoolean front, KtDouble width, KtDouble height) {
  SiContext *c = ks_si_context();
  KtShaderGlobals *g = c ? c->globals : nullptr;
  if (!g) return kBad;
  // The raster position as the tracer gave it: a new polygon's set-up clears it.
  const KtFloat xs = g->xs, ys = g->ys;
  // Done ahead of the begin event, so listeners find the polygon already in place. ray_shade
  // initialises the same polygon again, which normally finds it unchanged and only repeats the
  // event.
  const KtStatus init = KiShadingInitialisePolygon(prim, poly);
  KtDouble size[2] = {width, height};
  // Takes the saved position, because the set-up above may have put -1 into both coordinates and
  // all such samples would then share one seed.
  seed_sample(c, xs, ys);
  ks_si_event_signal(c, front ? KI_EVENT_FRONT_SAMPLE_BEGIN : KI_EVENT_BACK_SAMPLE_BEGIN, size);
  const KtStatus s = ray_shade(c, g, eye, direction, prim, poly);
  ks_si_event_signal(c, front ? KI_EVENT_FRONT_SAMPLE_END : KI_EVENT_BACK_SAMPLE_END, nullptr);
  // The tracer's position again: a tracer moving one coordinate for its next sample
  // (along a pixel's edge) keeps the other, whether or not this sample's polygon, or
  // a polygon its rays met, was set up anew, which depends on what the thread shaded
  // before.
  g->xs = xs;
  g->ys = ys;
  // Tone mapping needs both statuses to be 0, so even a warning leaves the colour untoned and is
  // returned instead.
  if (init == 0 && s == 0 && (!prim || !(prim->flags & kInverseTone))) return ks_si_tone_and_clamp(c);
  return init | s;
}

KI_API KtStatus KsRayShadePipeline(const KtPoint *origin, const KtVector *direction, struct _KtShader *pipeline,
                                   KtColour *out) {
  if (!origin || !direction || !out) return kBad;
  SiContext *c = ks_si_context();
  KtShaderGlobals *g = c ? c->globals : nullptr;
  if (!g) return kBad;
  *out = KtColour{0, 0, 0};
  // At the depth limit the ray ends in black and reports success, which bounds shaders that keep
  // shooting rays.
  if (c->ray_depth >= KI_RAY_DEPTH_LIMIT) return 0;
  // From here on each way out has to lower the depth again, or later rays would hit the limit too
  // early.
  ++c->ray_depth;
  KtPrim *prim = nullptr;
  KtPolygon *poly = nullptr;
  KtPoint hit{0, 0, 0};
  // Without an intersect call-back the primitive stays null, which is treated like a miss: black
  // and status 0.
  if (auto intersect = reinterpret_cast<IntersectFunc>(c->ray_trace_intersect)) intersect(&prim, &poly, &hit);
  if (!prim) {
    --c->ray_depth;
    return 0;
  }
  // 4. The sample is shaded by preview entries, with the given pipeline.
  const KtInt32 method = c->shading_method;
  KtInt32 *aa_word = ks_si_aa_ray_word(c);
  const KtInt32 aa_saved = aa_word ? *aa_word : 0;
  const SiPipelineSlot saved_pipeline = c->shading_pipeline;
  const KtBoolean re_aim = c->non_ray_traced_image;
  c->shading_method = 2;
  if (aa_word) *aa_word = 0;
  if (pipeline) ks_si_set_shading_pipeline(c, pipeline);
  // 5.
  g->unitI = *direction;
  g->E = *origin;
  g->I = KtVector{hit.x - origin->x, hit.y - origin->y, hit.z - origin->z};
  g->Pw = &g->Pw_storage;
  g->Pw_storage = hit;
  g->modI = std::sqrt(dot(g->I, g->I));
  // 6, 7.
  c->non_ray_traced_image = 0;
  // With non_ray_traced_image at 0 during this call, polygon_part does not aim the eye at a
  // corner, which would replace the ray's direction set above.
  KtStatus s = KiShadingInitialisePolygon(prim, poly);
  c->non_ray_traced_image = re_aim;
  // A primitive that was already set up may still hold slots bound for another method. They are
  // rebound for method 2 here and for the restored method at the end.
  const bool rebound = static_cast<KtNat32>(c->shading_method) != g->bound_method;
  if (rebound) si_init_shaders_for_surface(prim, nullptr, nullptr, c, false);
  // 8.
  if (!KI_FAILED(s)) {
    KtVert *vertex = nullptr;
    const KtStatus located = interpolate_hit(c, g, prim, poly, &vertex);
    s |= located;
    if (located == 0) {
      inside_solid_of_hit(c, g);
      // Follows the steps of ks_si_vertex_shade_core, but leaves the path length alone and does
      // not consult the filters, so the given pipeline is the one that shades.
      void *v = vertex;
      ks_si_event_signal(c, KI_EVENT_VERTEX_SHADE_BEGIN, &v);
      g->prim = prim;
      g->vertex_data = vertex;
      run_vertex_pipeline(c, g, vertex);
      run_shading_pipeline(c, g);
      *out = g->Co;
      ks_si_event_signal(c, KI_EVENT_VERTEX_SHADE_END, nullptr);
    }
  }
  g->P = &g->P_storage;
  g->N = &g->N_storage;
  // 9.
  c->shading_method = method;
  if (aa_word) *aa_word = aa_saved;
  // Must come after shading_method is restored, as the binding goes by the method current at the
  // time.
  if (rebound) si_init_shaders_for_surface(prim, nullptr, nullptr, c, false);
  if (pipeline) {
    // Going through the setter also puts the former pipeline back into the globals' slots, which
    // are looked at before the context's.
    if (saved_pipeline.shader) ks_si_set_shading_pipeline(c, saved_pipeline.shader);
    else c->shading_pipeline = saved_pipeline;
  }
  --c->ray_depth;
  return s;
}

/* ---- one shader ------------------------------------------------------------------------------------ */

KtStatus ks_si_shader_execute(SiContext *c, KtShader *shader, KtShaderGlobals *g) {
  if (!shader) return 0;
  const KtShaderProto *p = shader->prototype;
  const KtNat32 class_id = p ? p->header.id : 0;
  // A vertex shader needs a vertex, which this function does not receive; KsShaderExecute runs
  // that class.
  if (class_id == KI_SHADER_CLASS_VERTEX) return KI_STATUS_VERTEX_SHADER_NOT_RUN;
  const KtNat32 entry = c ? static_cast<KtNat32>(c->execution_entry) : static_cast<KtNat32>(KI_SHADER_ENTRY_PREVIEW);
  if (g) {
    g->dPds = &g->dPds_storage;
    g->dPdt = &g->dPdt_storage;
  }
  switch (class_id) {
    case KI_SHADER_CLASS_REFLECTANCE:
      // Samples gathered for an earlier shader are dropped before the reflectance shader runs, and
      // the lights are closed after it.
      if (c) ks_si_clear_light_samples(c);
      KsShaderPerformExecution(shader, g, entry);
      if (c) ks_si_shading_terminate_lights(c);
      break;
    case KI_SHADER_CLASS_TEXTURE_SPACE:
      KsShaderPerformExecution(shader, g, entry);
      if (c && g) {
        // The derivatives are transformed only once the texture-space shader has run.
        // texture_space_done then tells KiCalculateNormal2D to perturb N directly instead of going
        // by way of Ng.
        ks_si_derivatives_transform(shader, g->transform, g->N, c, g->dPds, g->dPdt, &g->ds, &g->dt);
        g->texture_space_done = 1;
        ks_si_event_signal(c, KI_EVENT_TEXTURE_COORDINATES_RESET, nullptr);
      }
      break;
    default:
      KsShaderPerformExecution(shader, g, entry);
      break;
  }
  return 0;
}

KI_API KtStatus KiShaderExecute(struct _KtShader *shader) {
  SiContext *c = ks_si_context();
  // Without a context the globals come from KiShaderGetGlobals, and the shader is run by its
  // preview entry.
  return ks_si_shader_execute(c, shader, c ? c->globals : KiShaderGetGlobals());
}

KI_API KtStatus KsShaderExecute(struct _KtShader *shader, struct _KtShaderGlobals *globals, void *vertex) {
  if (!shader) return 0;
  KtShaderProto *p = shader->prototype;
  if (p && p->header.id == KI_SHADER_CLASS_VERTEX) {
    // Vertex shaders run by their full entry whatever the image's method is; one without an entry
    // is passed over and 0 returned.
    if (auto f = reinterpret_cast<VertexFunc>(p->execute.full)) f(p, globals, KiShaderGetData(shader), vertex);
    return 0;
  }
  return ks_si_shader_execute(ks_si_context(), shader, globals);
}

KI_API KtStatus KiShaderPrepareVertex(struct _KtShaderGlobals *globals, void *vertex) {
  SiContext *c = ks_si_context();
  return c && c->default_vertex ? KsShaderExecute(c->default_vertex, globals, vertex) : kBad;
}

KI_API KtStatus KiShaderEvaluateReflectance(struct _KtShader *shader, void *, KtColour *colour,
                                            KtColour *transparency, KtFloat *alpha) {
  SiContext *c = ks_si_context();
  KtShaderGlobals *g = c ? c->globals : nullptr;
  if (!g || !shader || ks_si_shader_get_class(shader) != KI_SHADER_CLASS_REFLECTANCE) return kBad;
  const KtShaderExecuteMethods *m = KsShaderGetExecuteMethods(shader);
  const KtFunc f = m ? (c->execution_entry == KI_SHADER_ENTRY_FULL ? m->full : m->preview) : nullptr;
  // Checked before any hook is exchanged. From here to the end there must be no early return, or
  // the context would keep the null functions.
  if (!f) return kBad;
  // 2. No light reaches the surface and no ray leaves it.
  const KtFunc group = c->light_group_function;
  KtFunc oracles[kSiLightingOracles] = {};
  c->light_group_function = ki::as_func(null_lighting);
  for (KtNat32 i = 0; i < kSiLightingOracles; ++i)
    if (KtFunc *slot = ks_si_lighting_oracle_function(c, i)) {
      // Each oracle's function is saved before it is replaced. If oracles 1 and 3 share a slot, 1
      // saves the real function and 3 saves null_lighting.
      oracles[i] = *slot;
      *slot = ki::as_func(null_lighting);
    }
  const KtFunc ray_shade_hook = c->ray_shade_hook;
  c->ray_shade_hook = ki::as_func(null_ray_shade);
  // 3, 4.
  reinterpret_cast<ExecuteFunc>(f)(KsShaderPrototypeFromShader(shader), g, KiShaderGetData(shader));
  // The results are read from the globals, where they also remain after the call. Each output
  // pointer may be null.
  if (colour) *colour = g->Co;
  if (transparency) *transparency = g->To;
  if (alpha) *alpha = g->alpha;
  // 5. Slots that share one oracle end with the function they had before.
  c->ray_shade_hook = ray_shade_hook;
  c->light_group_function = group;
  // Restoring from the highest index down writes the lowest index's value last. In the example
  // with oracles 1 and 3, null_lighting is put back first and the real function then replaces it.
  for (KtNat32 i = kSiLightingOracles; i-- > 0;)
    if (oracles[i])
      if (KtFunc *slot = ks_si_lighting_oracle_function(c, i)) *slot = oracles[i];
  return 0;
}

/* ---- the calls of a pipeline shader -------------------------------------------------------------------- */

KI_API KtStatus KiPipelineBegin(struct _KtShaderGlobals *g, KtPipelineSaved *saved) {
  if (!g) return kBad;
  // The last argument is the only difference from KiPipelineNoLightingBegin, which passes false.
  // Each begin has its own end.
  si_pipeline_begin(g, saved, true);
  return 0;
}

KI_API KtStatus KiPipelineNoLightingBegin(struct _KtShaderGlobals *g, KtPipelineSaved *saved) {
  if (!g) return kBad;
  si_pipeline_begin(g, saved, false);
  return 0;
}

KI_API KtStatus KiPipelineEnd(struct _KtShaderGlobals *g, const KtPipelineSaved *saved) {
  return g ? si_pipeline_end(g, saved) : kBad;
}

KI_API KtStatus KiPipelineNoLightingEnd(struct _KtShaderGlobals *g, const KtPipelineSaved *saved) {
  if (!g) return kBad;
  // Only the derivatives are restored, as no lighting was begun; without a saved record there is
  // nothing to do.
  if (saved) si_restore_derivatives(g, saved);
  return 0;
}

KI_API KtBoolean KiPipelineHasTransparency(struct _KtShaderGlobals *g) {
  // Null globals answer 0 like a surface without transparency, not an error, since the return type
  // has no room for a status.
  return g && si_has_transparency(g) ? 1 : 0;
}

KI_API KtStatus KiPipelineExecuteColour(struct _KtShaderGlobals *g) { return g ? si_run(g, kSlotColour) : kBad; }

KI_API KtStatus KiPipelineExecuteTransparency(struct _KtShaderGlobals *g) {
  return g ? si_run(g, kSlotTransparency) : kBad;
}

KI_API KtStatus KiPipelineExecuteDisplacement(struct _KtShaderGlobals *g) {
  return g ? si_run(g, kSlotDisplacement) : kBad;
}

KI_API KtStatus KiPipelineExecuteReflectance(struct _KtShaderGlobals *g) {
  return g ? si_execute_reflectance(g) : kBad;
}

KI_API KtStatus KiPipelineExecuteTextureSpace(struct _KtShaderGlobals *g) {
  return g ? si_execute_texture_space(g) : kBad;
}

KI_API KtStatus KiPipelineExecuteMaterialTextureSpace(struct _KtShaderGlobals *g) {
  return g ? si_execute_material_texture_space(g) : kBad;
}

KI_API KtStatus KiPipelineExecuteForeground(struct _KtShaderGlobals *g) {
  return g ? si_execute_foreground(g) : kBad;
}

KI_API KtStatus KiPipelineInitialiseTransparency(struct _KtShaderGlobals *g) {
  if (!g) return kBad;
  si_initialise_transparency(g);
  return 0;
}

KI_API void *KiPipelineGetVertexData(struct _KtShaderGlobals *g) { return g ? g->vertex_data : nullptr; }

KI_API KtStatus KiPipelineSetVertexData(struct _KtShaderGlobals *g, void *vertex) {
  if (!g) return kBad;
  // Stores the pointer only; the vertex stays the caller's and has to outlive its use.
  // ks_si_vertex_shade_core overwrites it for the next sample.
  g->vertex_data = vertex;
  return 0;
}
