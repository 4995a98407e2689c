// The "scattering medium" foreground: every viewing ray is a path through a medium
// that absorbs each colour channel exponentially, glows with a uniform ambient term
// and scatters the scene's lights towards the eye. The path is clipped to an optional
// box and an optional maximum depth, the sample is dimmed by the medium's
// transmission, the ambient glow is added in closed form, and every light that can
// illuminate ray segments adds its in-scattered light through the lighting core,
// which this shader gives a light-medium record and one of five phase functions.

#include <algorithm>
#include <cmath>

#include "ki_kernel.h"
#include "ki_light.h"
#include "ki_light_media.h"
#include "ki_shader_frame.hpp"
#include "ki_shpro_media.hpp"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kimemman.h"
#include "kishader.h"
#include "kishpro.h"
#include "kishslte.h"
#include "po_internal.h"

namespace {

using namespace ki::shframe;

// Indices into args, in the row order of kParams. A new parameter has to take the same position in
// both.
enum : KtNat32 {
  kDensity = 0, kColour, kAttenuation, kAmbient, kShadows, kMinLod, kMaxLod, kErrorBound, kModel, kEccentricity,
  kMaxDepth, kBoundsOn, kBoundsVolume, kDensityShader, kOlderDensityShader
};
// Indices into uniforms, in the order of kUniforms. The medium record lasts from load to unload,
// while the light list is built for a render and freed after it.
enum : KtNat32 { kUMedium = 0, kULights, kUBuilt, kUSigma, kUExtinction };

constexpr KtNat32 kDiagEnquire = 1125, kDiagNotColour = 1126, kDiagFlags = 1127;

KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }
KtLightMedium *medium_of(const KtShaderData *d) { return static_cast<KtLightMedium *>(d->uniforms[kUMedium].value.ptr); }

// One light that can illuminate rays. The node belongs to this shader, but the alias is borrowed
// from the render's light list and is not freed with it.
struct LightNode {
  KtShader *alias;
  LightNode *next;
};
// Gives the uniform slot itself as a reference, so that callers can both walk the list and replace
// its head.
LightNode *&lights_of(KtShaderData *d) { return reinterpret_cast<LightNode *&>(d->uniforms[kULights].value.ptr); }

// The factor of a phase function at the cosine, rounded to a float.
KtStatus scale_colour(KtDouble factor, const KtColour *in, KtColour *out) {
  const auto f = static_cast<KtFloat>(factor);
  *out = KtColour{in->r * f, in->g * f, in->b * f};
  return 0;
}
// The dot product equals the cosine for unit vectors alone, and nothing here normalises them. The
// value is rounded to float before the phase formulas use it as a double.
KtDouble cosine(const KtVector *a, const KtVector *b) {
  return static_cast<KtFloat>(a->x * b->x + a->y * b->y + a->z * b->z);
}

KtStatus rayleigh_phase(void *, const KtPoint *, const KtVector *a, const KtVector *b, const KtColour *in,
                        KtColour *out) {
  // Symmetric forwards and backwards: 1.5 at cosine 1 or -1 and 0.75 at 0. Its mean over all
  // directions is 1, so it redistributes light without adding any.
  const KtDouble c = cosine(a, b);
  return scale_colour(0.75 * (1 + c * c), in, out);
}
KtStatus mie_hazy_phase(void *, const KtPoint *, const KtVector *a, const KtVector *b, const KtColour *in,
                        KtColour *out) {
  // Maps the cosine from -1..1 to 0..1, so the power favours one direction: the factor is 10 at
  // cosine 1, about 1.04 at 0 and 1 at -1.
  const KtDouble x = (1 + cosine(a, b)) * 0.5;
  return scale_colour(1 + 9 * std::pow(x, 8), in, out);
}
KtStatus mie_murky_phase(void *, const KtPoint *, const KtVector *a, const KtVector *b, const KtColour *in,
                         KtColour *out) {
  // The same mapping with a much narrower peak: 51 at cosine 1, and already practically 1 at
  // cosine 0.
  const KtDouble x = (1 + cosine(a, b)) * 0.5;
  return scale_colour(1 + 50 * std::pow(x, 32), in, out);
}
KtStatus henyey_greenstein_phase(void *data, const KtPoint *, const KtVector *a, const KtVector *b, const KtColour *in,
                                 KtColour *out) {
  // data points to the eccentricity; without it g is 0 and the factor is 1 in every direction.
  // With g 0.5 the factor is 6 at cosine 1 and about 0.22 at -1. The parameter's range of -0.99 to
  // 0.99 keeps the divisor above zero.
  const KtDouble g = data ? *static_cast<const KtFloat *>(data) : 0.0;
  const KtDouble c = cosine(a, b);
  return scale_colour((1 - g * g) / std::pow(1 + g * g - 2 * g * c, 1.5), in, out);
}

// The comparisons are strict, so a box that is flat on one axis does not count as valid, nor does
// one holding a NaN.
bool box_valid(const KtFloat *b) { return b[0] < b[1] && b[2] < b[3] && b[4] < b[5]; }

// The argument's box (x min, x max, y min, ...) into the record's (minimum x, y, z,
// maximum x, y, z), with its diagonal; zeros for a box that is not valid.
void set_box(KtLightMedium *m, const KtFloat *b) {
  // For example 0, 4, 0, 3, 0, 12 becomes minimum 0, 0, 0 and maximum 4, 3, 12, with a diagonal of
  // 13. The test is made once, before the loop, so a box with one bad axis is zeroed on all three.
  const bool valid = box_valid(b);
  for (int axis = 0; axis < 3; ++axis) {
    m->bounds[axis] = valid ? b[2 * axis] : 0.0f;
    m->bounds[3 + axis] = valid ? b[2 * axis + 1] : 0.0f;
  }
  const KtFloat dx = m->bounds[3] - m->bounds[0], dy = m->bounds[4] - m->bounds[1], dz = m->bounds[5] - m->bounds[2];
  m->distant_path = std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Gives an empty string when there is no name, so the diagnostics can print the result as it is.
const char *name_of(KtShader *s) {
  const char *name = nullptr;
  KiShaderEnquire(s, nullptr, &name, nullptr, nullptr);
  return name ? name : "";
}

// A density shader must be a colour shader whose flag word 0 is 2.
bool density_shader_usable(KtShader *s) {
  // Each refusal reports its own diagnostic and returns false; the caller then goes on without a
  // density shader instead of failing.
  KtNat32 class_id = 0;
  if (KiShaderEnquire(s, &class_id, nullptr, nullptr, nullptr) != 0) {
    ki::diagnostic(KI_STATUS_BAD_ARG, kDiagEnquire, KI_MODULE_PRO_SHADERS);
    return false;
  }
  if (class_id != KI_SHADER_CLASS_COLOUR) {
    ki::diagnostic(KI_STATUS_BAD_ARG, kDiagNotColour, KI_MODULE_PRO_SHADERS, name_of(s));
    return false;
  }
  KtNat32 word = 0;
  if (KiShaderGetFlags(s, 0, &word) != 0) {
    ki::diagnostic(KI_STATUS_BAD_ARG, kDiagEnquire, KI_MODULE_PRO_SHADERS);
    return false;
  }
  if (word != 2) {
    ki::diagnostic(KI_STATUS_BAD_ARG, kDiagFlags, KI_MODULE_PRO_SHADERS, name_of(s));
    return false;
  }
  return true;
}

KtStatus ki_uniforms_function_scattering_medium_foreground(void *data) {
  KtShaderData *d = data_of(data);
  // The bit is ORed in so that the other bits of this flag word stay as they were.
  d->flags[KI_SHADER_FLAG_CHAIN] |= 0x4u;
  KtLightMedium *m = medium_of(d);
  // The record is null if its creation failed at load. Absorption and glow still work then, as
  // they take their values from the arguments and uniforms.
  if (m) {
    m->scattering = d->args[kDensity].value.flt;
    // The record gets the attenuation as entered. The value scaled to scene units, which the
    // shader function absorbs with, is worked out separately in set_extinction.
    m->extinction = d->args[kAttenuation].value.flt;
    m->shadows = d->args[kShadows].value.boolean;
    m->flags = 3;
    // Cleared first because one model alone uses it; otherwise a change from model 4 to another
    // would leave the old pointer behind.
    m->phase_data = nullptr;
    switch (d->args[kModel].value.enumeration) {
      case 1: m->phase = rayleigh_phase; break;
      case 2: m->phase = mie_hazy_phase; break;
      case 3: m->phase = mie_murky_phase; break;
      case 4:
        m->phase = henyey_greenstein_phase;
        // Points into the arguments, not at a copy, so the phase function reads the eccentricity
        // as it stands when called.
        m->phase_data = &d->args[kEccentricity].value.flt;
        break;
      default: m->phase = nullptr; break;
    }
    m->colour = d->args[kColour].value.colour;
    // Cleared before the test below, so a density shader that was removed or is refused does not
    // stay active from an earlier call.
    m->density = nullptr;
    m->density_data = nullptr;
    if (auto *shader = static_cast<KtShader *>(d->args[kDensityShader].value.ptr)) {
      if (density_shader_usable(shader)) {
        KiShaderReset(shader);
        m->density = KiLightMediumShaderDensity;
        m->density_data = shader;
        m->colour = d->args[kColour].value.colour;
      }
    }
    // With the bounds off, the record keeps its previous box. The shader function tests the same
    // switch before it clips against it.
    if (d->args[kBoundsOn].value.boolean) set_box(m, d->args[kBoundsVolume].value.floats);
  }
  lights_of(d) = nullptr;
  d->uniforms[kUBuilt].value.boolean = 0;
  return 0;
}

// *light is written in either case, so it may be set even when the result is false. The prerender
// and postrender share this test, which makes them pick the same lights for creating and
// destroying ray data.
bool lights_rays(KtShader *shader, KtGenericLight **light) {
  *light = shader ? KiLightAliasGetLight(shader) : nullptr;
  return *light && ((*light)->flags & KI_LIGHT_FLAG_ILLUMINATE_RAYS);
}

void free_lights(KtShaderData *d) {
  for (LightNode *n = lights_of(d); n;) {
    // The link is read before the node is freed, since it is gone afterwards.
    LightNode *next = n->next;
    KiDeallocate(n);
    n = next;
  }
  lights_of(d) = nullptr;
}

// The extinction of the medium per scene unit.
void set_extinction(KtShaderData *d) {
  // Starts at 1, so the value is defined before the call that sets it.
  KtFloat scale = 1.0f;
  KiUnitsLinearScale(&scale);
  // The floor of 1e-6 keeps some absorption even at attenuation 0, so a channel of colour 1 does
  // not get an extinction of exactly zero.
  const KtFloat sigma = std::max(1e-6f, d->args[kAttenuation].value.flt) * scale;
  d->uniforms[kUSigma].value.flt = sigma;
  const KtColour c = d->args[kColour].value.colour;
  // Brighter channels are absorbed less: the factor is 1 for a channel at 1 and 2 for a channel at
  // 0. With sigma 0.1 the colour 1, 0.5, 0 gives 0.1, 0.15 and 0.2.
  d->uniforms[kUExtinction].value.colour = KtColour{sigma * (2 - c.r), sigma * (2 - c.g), sigma * (2 - c.b)};
}

KtStatus ki_prerender_function_scattering_medium_foreground(void *data) {
  KtShaderData *d = data_of(data);
  // Child threads share the uniforms with the thread that fills them, so this decides below who
  // may write there. The ray data of the lights, in contrast, is made in every thread.
  const bool child = KiThreadIsChild();
  // The medium absorbs whether or not any light shines into it.
  if (!child) set_extinction(d);
  KtShaderReference list = KiLightListGet();
  if (!list) return 0;
  KtGenericReference n = list;
  // The light list is a ring. Stepping before the work and stopping on return to the start visits
  // each entry once, the starting one last, and also suits a ring of one.
  do {
    n = n->next;
    KtGenericLight *light = nullptr;
    if (lights_rays(static_cast<KtShader *>(n->datum), &light)) KiLightRayDataCreate(light, medium_of(d));
  } while (n != list);
  // A child stops here; writing the shared list as well would race with the other threads.
  if (child) return 0;
  // The main or render thread lists the lights once for every thread.
  free_lights(d);
  n = list;
  do {
    n = n->next;
    KtGenericLight *light = nullptr;
    auto *shader = static_cast<KtShader *>(n->datum);
    if (!lights_rays(shader, &light)) continue;
    auto *node = static_cast<LightNode *>(KiAllocate(sizeof(LightNode)));
    // When memory runs out this light is left out of the list and adds nothing, but the loop goes
    // on with the others.
    if (!node) continue;
    node->alias = shader;
    // New nodes go to the front, so the list runs in the reverse order of the light list.
    node->next = lights_of(d);
    lights_of(d) = node;
  } while (n != list);
  d->uniforms[kUBuilt].value.boolean = 1;
  return 0;
}

KtStatus ki_postrender_function_scattering_medium_foreground(void *data) {
  KtShaderData *d = data_of(data);
  // Walks the render's light list and not the shader's own, so ray data is also destroyed for a
  // light whose node could not be allocated. It comes before the child test, because every thread
  // created its own.
  if (KtShaderReference list = KiLightListGet()) {
    KtGenericReference n = list;
    do {
      n = n->next;
      KtGenericLight *light = nullptr;
      if (lights_rays(static_cast<KtShader *>(n->datum), &light)) KiLightRayDataDestroy(light);
    } while (n != list);
  }
  if (KiThreadIsChild()) return 0;
  // As in the prerender, the shared list is left to the thread that built it.
  free_lights(d);
  d->uniforms[kUBuilt].value.boolean = 0;
  return 0;
}

KtStatus ki_load_function_scattering_medium_foreground(void *data) {
  KtShaderData *d = data_of(data);
  // The uniforms function fills this record again at each call. It may be null, which is why
  // medium_of results are tested before the record is written.
  d->uniforms[kUMedium].value.ptr = KiLightMediumCreate();
  d->args[kDensityShader].value.ptr = nullptr;
  return 0;
}

KtStatus ki_unload_function_scattering_medium_foreground(void *data) {
  KtShaderData *d = data_of(data);
  // Also catches a list still present because no postrender followed the last prerender.
  free_lights(d);
  if (KtLightMedium *m = medium_of(d)) KiLightMediumDestroy(m);
  d->uniforms[kUMedium].value.ptr = nullptr;
  return 0;
}

KtStatus ki_shader_function_scattering_medium_foreground(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  KtShaderData *d = data_of(data);
  const KtVector dir = g->unitI;
  // t0 and t1 are distances from the eye along the ray; the path starts at the eye and ends where
  // the ray meets the surface.
  KtFloat t0 = 0, t1 = g->modI;
  const KtFloat depth = d->args[kMaxDepth].value.flt;
  // A depth of 0 means no limit. Otherwise the nearer of depth and surface ends the path.
  if (depth != 0.0f) t1 = std::min(depth, t1);
  KtLightMedium *m = medium_of(d);
  if (d->args[kBoundsOn].value.boolean && m) {
    KtInt32 inside = 0;
    KiRayClipToBounds(m->bounds, &g->E, &dir, &t0, &t1, &inside);
    // A ray that misses the box crosses no medium, so the colour stays as it is.
    if (!inside) return 0;
  }
  KtPoint start = g->E;
  KtFloat L = t1;
  // When the medium begins beyond the eye, the path starts where the ray enters it, so the clear
  // stretch before does not absorb. With t0 5 and t1 10 the length is 5.
  if (t0 > 0.0f) {
    start = KtPoint{g->E.x + t0 * dir.x, g->E.y + t0 * dir.y, g->E.z + t0 * dir.z};
    L = t1 - t0;
  }
  const KtColour sc = d->uniforms[kUExtinction].value.colour;
  // Transmission per channel: a length of 5 at an extinction of 0.1 lets exp(-0.5), about 0.61,
  // through. The picture's colour is dimmed before glow and light are added, because both already
  // account for their own absorption.
  const KtColour T{std::exp(-L * sc.r), std::exp(-L * sc.g), std::exp(-L * sc.b)};
  g->Co = KtColour{g->Co.r * T.r, g->Co.g * T.g, g->Co.b * T.b};
  const KtFloat A = d->args[kAmbient].value.flt;
  if (A > 0.0f) {
    const KtColour c = d->args[kColour].value.colour;
    // The sum of ambient A along the path, each part absorbed on its way to the eye. With A 0.2,
    // extinction 0.1 and length 5 it is about 0.79, against 1 without absorption. For a tiny
    // extinction the quotient nears 0/0, so its limit A * L is used.
    auto glow = [&](KtFloat t, KtFloat s) { return s > 1e-8f ? (1.0f - t) * A / s : A * L; };
    g->Co.r += glow(T.r, sc.r) * c.r;
    g->Co.g += glow(T.g, sc.g) * c.g;
    g->Co.b += glow(T.b, sc.b) * c.b;
  }
  const KtFloat lo = d->args[kMinLod].value.flt, hi = d->args[kMaxLod].value.flt, err = d->args[kErrorBound].value.flt;
  // Each light adds to the already dimmed colour. The list is only read here, so threads can walk
  // it at the same time.
  for (const LightNode *n = lights_of(d); n; n = n->next)
    KiLightIlluminateRay(n->alias, &start, &dir, 0, L, m, lo, hi, err, &g->Co);
  return 0;
}

// A box that is not valid on some axis switches the bounds off.
KtStatus ki_on_set_bounds_volume(void *data) {
  KtShaderData *d = data_of(data);
  // Runs when the volume is set. A box of 0, 1, 0, 1, 2, 2 is flat in z and turns the bounds off.
  if (!box_valid(d->args[kBoundsVolume].value.floats)) d->args[kBoundsOn].value.boolean = 0;
  return 0;
}

constexpr KtNat32 kForegroundKind = 5;
inline constexpr KtNat32 kForegrounds[] = {kForegroundKind};
inline constexpr KtNat32 kColourShaders[] = {0};
// The models that the uniforms function and scattering_medium_phase both switch on, so a new one
// must be added to each. Model 0 has no phase function.
inline constexpr KtNat32 kModels[] = {0, 1, 2, 3, 4};

// range is the limit of the parameter, while hint may name a narrower span inside it: the density
// may be anything from 0 up, with a hint of 0 to 1.
constexpr Param fl(const char *name, KtNat32 uid, double def, Limits range, Limits hint = {}) {
  return {.name = name, .type = KI_TYPE_FLOAT, .flags = KI_PARAM_TYPE_LOCAL, .def = num(def),
          .version = KI_VERSION_RAVD56, .uid = uid, .range = range, .hint = hint};
}
constexpr Param flag(const char *name, KtNat32 uid, double def) {
  return {.name = name, .type = KI_TYPE_BOOLEAN, .flags = KI_PARAM_TYPE_LOCAL, .def = num(def),
          .version = KI_VERSION_RAVD56, .uid = uid};
}

// Row n describes args[n]. Two rows share the name "density shader" and differ in uid and version;
// the uniforms function reads the first of them.
const Param kParams[] = {
    fl("medium density", 49, 0.01, at_least(0), between(0, 1)),
    {.name = "medium colour", .type = KI_TYPE_COLOUR, .flags = KI_PARAM_TYPE_LOCAL, .def = rgb(1, 1, 1),
     .version = KI_VERSION_RAVD56, .uid = 50, .range = at_least(0), .hint = between(0, 1)},
    fl("medium attenuation", 51, 0.0, at_least(0), between(0, 0.5)),
    fl("medium ambient", 52, 0.0, at_least(0), between(0, 1)),
    flag("medium shadows", 53, 1),
    fl("min lod", 54, 0.1, at_least(0), between(0, 1)),
    fl("max lod", 55, 1.0, at_least(0), between(0, 1)),
    fl("error bound", 56, 0.1, between(0, 1), between(0, 0.2)),
    {.name = "scattering model", .type = KI_TYPE_ENUM, .flags = KI_PARAM_TYPE_LOCAL, .def = num(0),
     .version = KI_VERSION_RAVD56, .uid = 57, .choices = kModels},
    fl("eccentricity", 58, 0.5, between(-0.99, 0.99)),
    fl("max depth", 59, 1000.0, at_least(0)),
    flag("bounds on", 60, 0),
    {.name = "bounds volume", .type = KI_TYPE_BOUNDS, .flags = KI_PARAM_TYPE_LOCAL, .version = KI_VERSION_RAVD56,
     .uid = 61, .on_set = ki_on_set_bounds_volume},
    {.name = "density shader", .type = KI_TYPE_SHADER, .flags = KI_PARAM_TYPE_LOCAL, .version = KI_VERSION_RAVD60,
     .uid = 62, .choices = kColourShaders},
    {.name = "density shader", .type = KI_TYPE_SHADER, .flags = KI_PARAM_TYPE_LOCAL, .version = KI_VERSION_RAVD56,
     .uid = 63},
};
// Ties the two rows of the same name together by their indices, so it must follow if rows are
// moved.
const History kHistories[] = {{kDensityShader, kOlderDensityShader}};
constexpr Param unnamed(KtType type) {
  return {.source = Source::uniform, .name = "Unnamed", .type = type, .flags = KI_PARAM_TYPE_UNIFORM};
}
const Param kUniforms[] = {unnamed(KI_TYPE_POINTER), unnamed(KI_TYPE_POINTER), unnamed(KI_TYPE_BOOLEAN),
                           unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_COLOUR)};
constexpr const char *kGlobals[] = {"Co", "E", "unitI", "modI"};

}  // namespace

// Evaluates the render's own phase functions for a single cosine, giving the plain factor: model 1
// at cosine 0 yields 0.75. Models without a function yield 1.
KtFloat po::scattering_medium_phase(KtInt32 model, KtFloat eccentricity, KtFloat c) {
  using Phase = KtStatus (*)(void *, const KtPoint *, const KtVector *, const KtVector *, const KtColour *, KtColour *);
  Phase f = model == 1 ? rayleigh_phase
            : model == 2 ? mie_hazy_phase
            : model == 3 ? mie_murky_phase
            : model == 4 ? henyey_greenstein_phase
                         : nullptr;
  if (!f) return 1.0f;
  // Two unit vectors whose dot product is c. The maximum guards the square root when rounding has
  // pushed c slightly beyond 1.
  const KtVector a{1, 0, 0}, b{c, std::sqrt(std::max(0.0f, 1 - c * c)), 0};
  const KtColour one{1, 1, 1};
  KtColour out{};
  // The colour is white, so each channel of the result equals the factor and reading r is enough.
  f(&eccentricity, nullptr, &a, &b, &one, &out);
  return out.r;
}

// Preview and full share one function, so both show the same medium. The postrender role is
// required, since it destroys the ray data that the prerender creates.
KtStatus kss_scattering_medium_foregroun(void) {
  return register_shader({.name = "scattering medium",
                          .class_id = KI_SHADER_CLASS_FOREGROUND,
                          .version = KI_VERSION_RAVD56,
                          .params = kParams,
                          .histories = kHistories,
                          .uniforms = kUniforms,
                          .globals = kGlobals,
                          .flags = {3, 0, 4, 35, 16, 0, 0, 0, 0},
                          .roles = {.preview = ki_shader_function_scattering_medium_foreground,
                                    .full = ki_shader_function_scattering_medium_foreground,
                                    .uniforms = ki_uniforms_function_scattering_medium_foreground,
                                    .prerender = ki_prerender_function_scattering_medium_foreground,
                                    .postrender = ki_postrender_function_scattering_medium_foreground,
                                    .load = ki_load_function_scattering_medium_foreground,
                                    .unload = ki_unload_function_scattering_medium_foreground},
                          .capabilities = kForegrounds});
}
