// The sample capture of a cache render: the vertex shader "IIR" in the vertex pipeline,
// the eye-sample events that open a pixel's primary layer, and the ray-shade hook that
// follows each secondary ray into the layer it reaches.

#include <cstring>
#include <new>
#include <vector>

#include "ir_capture.h"
#include "ir_changes.h"
#include "ir_layers.h"
#include "ir_store.h"
#include "ki_kernel.h"
#include "ki_pipeline.h"
#include "ki_reflectance.h"
#include "ki_support.hpp"
#include "kishader.h"

namespace ir {
namespace {

using RayShadeFunc = KtStatus (*)(KtColour *, KtInt32, const KtPoint *, const KtVector *, KtDouble);
using ConnectFunc = KtStatus (*)(void *);
using VertexInit = KtStatus (*)(void *, void *);

// Holds what one capture must remember between capture_begin and capture_end: the hooks and the
// pipeline value it found, with a flag where a value may not have been read. ray_shade is saved
// later than the rest, when ir_connect_rt runs.
struct Capture {
  KtIIRObject *object = nullptr;
  KtNat32 mode = 0;
  bool active = false;
  KtFunc connect = nullptr, ray_shade = nullptr;
  bool ray_shade_saved = false;
  _data pipeline{};
  bool have_pipeline = false;
  KtEventHandler *handler = nullptr;
  bool registered = false;
  KtFloat scale_x = 1.0f, scale_y = 1.0f;
  std::vector<bool> eye_pushed;  // per open eye sample, whether its state was pushed
};
// One per thread, like the state behind shade_state(). The begin, the render's callbacks and the
// end must run on the same thread: a callback on another one would find no object and no saved
// hooks.
thread_local Capture g_capture;

_KtShader *saved_pipeline() {
  return g_capture.have_pipeline ? static_cast<_KtShader *>(g_capture.pipeline.value.ptr) : nullptr;
}

// The vertex shader that held the pipeline before the capture still runs, and runs first, so its
// changes to the globals are in place before a sample copies them.
KtStatus run_saved_pipeline(void *globals, void *vertex) {
  _KtShader *pipeline = saved_pipeline();
  return pipeline ? KsShaderExecute(pipeline, static_cast<KtShaderGlobals *>(globals), vertex) : 0;
}

// Sample words are integers, so the float's bits are copied: 1.5f is stored as 0x3FC00000, where
// an assignment would store 1.
void put_float(KtNat32 *w, KtFloat f) { std::memcpy(w, &f, sizeof f); }
// A null vector leaves its three words as they were.
void put_vector(KtNat32 *w, const KtVector *v) {
  if (!v) return;
  put_float(w, static_cast<KtFloat>(v->x));
  put_float(w + 1, static_cast<KtFloat>(v->y));
  put_float(w + 2, static_cast<KtFloat>(v->z));
}
void put_point(KtNat32 *w, const KtPoint *p) {
  if (!p) return;
  put_float(w, static_cast<KtFloat>(p->x));
  put_float(w + 1, static_cast<KtFloat>(p->y));
  put_float(w + 2, static_cast<KtFloat>(p->z));
}
void put_colour(KtNat32 *w, const KtColour &c) {
  put_float(w, c.r);
  put_float(w + 1, c.g);
  put_float(w + 2, c.b);
}

// Every field of the sample from the globals; the layer's flags choose what reaches
// the planes. Parameter or texture coordinates by what the layer keeps.
void copy_globals(KtNat32 *w, const KtShaderGlobals *g, KtNat32 layer_flags) {
  put_point(w + 0, g->Pw);
  put_point(w + 3, g->P);
  put_vector(w + 6, g->N);
  put_vector(w + 9, &g->Ng);
  // Parameter coordinates need kParameters set and bit 0x20 clear; with both bits set, or neither,
  // s and t are taken. The one choice governs words 12 to 21, so a sample does not mix the two
  // sets.
  const bool parametric = (layer_flags & layer_flag::kParameters) != 0 && (layer_flags & 0x20u) == 0;
  put_float(w + 12, parametric ? g->u : g->s);
  put_float(w + 13, parametric ? g->v : g->t);
  put_float(w + 14, parametric ? g->du : g->ds);
  put_float(w + 15, parametric ? g->dv : g->dt);
  put_vector(w + 16, parametric ? g->dPdu : g->dPds);
  put_vector(w + 19, parametric ? g->dPdv : g->dPdt);
  if (g->Ci) put_colour(w + 22, *g->Ci);
  put_float(w + 25, g->kgauss);
  put_float(w + 26, g->kmean);
  put_float(w + 27, g->kabs);
  put_float(w + 28, g->kmin);
  put_float(w + 29, g->kmax);
  // Words 30 to 32 are not written here: they hold the shaded colour, which is known only after
  // shading. trace_action and cached_action put it there and shaded_colour reads it.
  put_float(w + 33, g->modI);
  w[34] = g->reverse ? 1u : 0u;
  w[35] = g->inside_solid ? 1u : 0u;
}

// A new sample of the layer at the current pixel, made current.
KtStatus start_sample(Layer *layer) {
  ShadeState &state = shade_state();
  Context *c = context();
  if (!c || !c->store) return kBadArg;
  KtStatus s = 0;
  KtNat32 *sample = c->store->new_sample(layer->samples, state.x, state.y, &s);
  // Set even when no sample could be had. The layer still becomes the parent of rays leaving this
  // point, while the null sample makes cache_init_vert and trace_action skip their writes.
  state.layer = layer;
  state.sample = sample;
  return sample ? 0 : s;
}

KtStatus cache_init_vert(void *globals, void *vertex) {
  KtStatus s = run_saved_pipeline(globals, vertex);
  ShadeState &state = shade_state();
  // Both are tested because push clears the layer but keeps the sample pointer. At a pixel without
  // a primitive, the sample of an earlier state could otherwise receive these globals.
  if (state.sample && state.layer && globals)
    copy_globals(state.sample, static_cast<KtShaderGlobals *>(globals), state.layer->flags);
  return s;
}

// Captures the point a secondary ray hits. An eye sample's layer is opened beforehand by
// eye_sample_event, but here it is known only from the primitive now in the globals. The layer is
// looked up among those linked to the parent for this ray kind and made current, so that rays
// leaving this point take it as their parent.
KtStatus cache_init_secondary_vert(void *globals, void *vertex) {
  KtStatus s = run_saved_pipeline(globals, vertex);
  ShadeState &state = shade_state();
  Context *c = context();
  auto *g = static_cast<KtShaderGlobals *>(globals);
  // kind indexes the parent's links, so a value such as kOutside (-1) must not get further. The
  // parent is null when the ray left a point that had no layer.
  if (!g || !c || !state.parent || state.ray_kind < 0 || state.ray_kind >= static_cast<KtInt32>(kRayKinds))
    return s;
  KtStatus made = 0;
  Layer *layer = linked_layer(g_capture.object, c->descriptions, state.parent, static_cast<KtNat32>(state.ray_kind),
                              static_cast<KtPrim *>(g->prim), &made);
  if (!layer) return s | made;
  if (const KtStatus started = start_sample(layer)) return s | started;
  copy_globals(state.sample, g, layer->flags);
  return s;
}

// Each begin event records in eye_pushed whether its push succeeded, and the end event pops
// accordingly. If the stack was full, the entry is false and the end removes just that entry,
// leaving the enclosing states alone.
KtStatus eye_sample_event(void *, KtNat32 id, void *) {
  ShadeState &state = shade_state();
  Context *c = context();
  if (!c || state.mode != kModeCaching) return 0;
  if (id == KI_EVENT_FRONT_SAMPLE_END) {
    // Only what the matching begin pushed is popped.
    if (g_capture.eye_pushed.empty()) return 0;
    if (g_capture.eye_pushed.back()) state.pop();
    g_capture.eye_pushed.pop_back();
    return 0;
  }
  c->vertex_init = cache_init_vert;
  const KtShaderGlobals *g = KiShaderGetGlobals();
  const bool pushed = g && state.push(ShadeState::kEye);
  try {
    g_capture.eye_pushed.push_back(pushed);
  } catch (const std::bad_alloc &) {
    // Without an entry in eye_pushed the end event could not know of this state, so the push is
    // undone at once.
    if (pushed) state.pop();
    return kNoMemory;
  }
  if (!pushed) return 0;
  state.x = g->xp;
  state.y = g->yp;
  KtStatus s = 0;
  Layer *layer = g->prim ? primary_layer(g_capture.object, c->descriptions, static_cast<KtPrim *>(g->prim), &s)
                         : nullptr;
  // With no primitive, s is 0 and the state stays pushed without a layer; the matching end event
  // still pops it.
  if (!layer) return s;
  return start_sample(layer);
}

}  // namespace

namespace {

KtColour shaded_colour(const KtNat32 *w) {
  KtColour c{};
  std::memcpy(&c, w + 30, sizeof c);
  return c;
}

// The ray traced anew; the points it reaches are captured as while caching.
KtStatus trace_action(Context *c, RayShadeFunc shade, KtColour *colour, KtInt32 kind, const KtPoint *origin,
                      const KtVector *direction, KtDouble weight) {
  // The switch to caching matters during a regeneration: rays nested in this one then trace as
  // well, instead of choosing cached actions. Mode and vertex_init are put back as soon as the
  // hook returns.
  ShadeState &state = shade_state();
  const KtNat32 saved_mode = state.mode;
  VertexInit saved_init = c->vertex_init;
  state.mode = kModeCaching;
  c->vertex_init = cache_init_secondary_vert;
  const KtStatus answer = shade(colour, kind, origin, direction, weight);
  c->vertex_init = saved_init;
  state.mode = saved_mode;
  if (answer == 0 && state.parent && kind >= 0 && kind < static_cast<KtInt32>(kRayKinds)) {
    // Nothing reached: the ray's pixels go to the parent's empty layer of this kind.
    KtStatus made = 0;
    if (Layer *empty = linked_layer(g_capture.object, c->descriptions, state.parent, static_cast<KtNat32>(kind),
                                    nullptr, &made))
      start_sample(empty);
  }
  // Nested rays have popped their states by now, so the current sample is the point this ray
  // reached, or the one in the empty layer. A later fetch reads the colour from it.
  if (state.sample) put_colour(state.sample + 30, *colour);
  return answer;
}

// The action of the layer the ray reached when cached, at the current pixel; the trace
// action when the rays of its kind are to be traced anew or none was cached.
KtNat32 choose_action(Context *c, KtInt32 kind) {
  // Besides its answer, this sets state.layer and state.sample, which cached_action relies on.
  // When the answer is the trace action both stay as the caller left them, which is null.
  ShadeState &state = shade_state();
  Layer *parent = state.parent;
  if (!parent || kind < 0 || kind >= static_cast<KtInt32>(kRayKinds)) return kActionTrace;
  if (parent->state && parent->state->link_state[kind] != 0) return kActionTrace;
  Layer *reached = set_find_by_pixel(parent->linked[kind], state.x, state.y);
  if (!reached) return kActionTrace;
  bool none = true;
  KtStatus s = 0;
  KtNat32 *sample = c->store->get_sample(reached->samples, state.x, state.y, &none, &s, true);
  if (!sample || none) return kActionTrace;
  state.layer = reached;
  state.sample = sample;
  return reached->action;
}

// Runs a cached layer's action at the current point (not the trace action).
KtStatus cached_action(Context *c, KtNat32 action, KtColour *colour, const KtPoint *origin,
                       const KtVector *direction) {
  // The answer follows the ray-shade hook as trace_action reads it: 1 when the ray met a
  // primitive, 0 when it met nothing.
  ShadeState &state = shade_state();
  KtShaderGlobals *g = KiShaderGetGlobals();
  KtStatus answer = 0;
  switch (action) {
    case kActionFetch:
      answer = 1;
      break;
    case kActionShade:
      if (g) {
        // Seen along this ray, as a traced ray's point is shaded.
        if (origin) g->E = *origin;
        if (direction) g->unitI = *direction;
        c->vertex_init = regen_init_vert;
        KiVertexShade(static_cast<KtPrim *>(state.layer->primitive), nullptr);
        KiRayTraceAlpha(&g->Co, origin, direction);
        // The new colour must go into the sample, since the result is read from there below.
        // Without globals nothing is shaded and the cached colour is the result.
        put_colour(state.sample + 30, g->Co);
      }
      answer = 1;
      break;
    case kActionEmptyShade:
      if (g) {
        g->modI = 1.0e20f;
        // The globals may still name the primitive shaded last, while this ray met none.
        g->prim = g->poly = nullptr;
        if (origin) g->E = *origin;
        if (direction) g->unitI = *direction;
        KiEmptyPixelShade(0);
        put_colour(state.sample + 30, g->Co);
      }
      break;
    default:  // empty fetch: the cached colour, seen through nothing
      if (g) g->alpha = 0.0f;
      break;
  }
  *colour = shaded_colour(state.sample);
  return answer;
}

}  // namespace

KtStatus ir_ray_trace(KtColour *out, KtInt32 kind, const KtPoint *origin, const KtVector *direction,
                      KtDouble weight) {
  ShadeState &state = shade_state();
  Context *c = context();
  auto shade = reinterpret_cast<RayShadeFunc>(g_capture.ray_shade);
  // No room for another state: the ray is not followed.
  if (!c || !state.push(kind)) {
    if (out) KiAmbientTerm(out);
    return 0;
  }
  // pop does not restore the weight, so it is kept here. Two nested rays of weight 0.5 run at
  // 0.25, and the outer one gets its 0.5 back.
  const KtFloat saved_weight = state.weight;
  state.weight *= static_cast<KtFloat>(weight);
  // push keeps the sample of the point the ray left. Were it not cleared, a ray that reaches no
  // sample of its own would write its colour over that point's.
  state.sample = nullptr;  // the ray's own point, once it reaches one
  KtStatus answer = 0;
  KtColour colour{};
  // While caching, the eye sample is itself depth 1. With 2 bounces allowed max_depth is 3: the
  // first ray has depth 2, the second 3, and a third, at 4, gets the ambient term. With the
  // ray-tracing control off max_depth is 0, so no ray passes.
  if (state.depth > state.max_depth || state.weight < state.min_weight || !shade) {
    KiAmbientTerm(&colour);
  } else {
    const KtNat32 action = state.mode == kModeRegenerating ? choose_action(c, kind) : kActionTrace;
    if (action == kActionTrace)
      answer = trace_action(c, shade, &colour, kind, origin, direction, weight);
    else
      answer = cached_action(c, action, &colour, origin, direction);
  }
  if (out) *out = colour;
  state.weight = saved_weight;
  state.pop();
  return answer;
}

// Regeneration without ray tracing: only what was cached is seen along a ray; where
// nothing was, black.
KtStatus ir_fixed_path_ray_trace(KtColour *out, KtInt32 kind, const KtPoint *origin, const KtVector *direction,
                                 KtDouble) {
  ShadeState &state = shade_state();
  Context *c = context();
  if (!c || !state.push(kind)) {
    if (out) KiAmbientTerm(out);
    return 0;
  }
  state.sample = nullptr;
  KtStatus answer = 0;
  KtColour colour{};
  // Depth alone limits the path here; the ray's weight is neither accumulated nor tested.
  if (state.depth > state.max_depth) {
    KiAmbientTerm(&colour);
  } else {
    const KtNat32 action = choose_action(c, kind);
    if (action != kActionTrace && state.sample) answer = cached_action(c, action, &colour, origin, direction);
  }
  if (out) *out = colour;
  state.pop();
  return answer;
}

KtStatus ir_connect_rt(void *shading_context) {
  KtStatus s = 0;
  // The saved hook must run first: it may install its own ray-shade hook, which is then the one
  // saved and replaced. In the other order it could overwrite ours.
  if (auto connect = reinterpret_cast<ConnectFunc>(g_capture.connect)) s = connect(shading_context);
  g_capture.ray_shade = KiCallBackGet(KI_CB_SHADING_RAY_SHADE);
  g_capture.ray_shade_saved = true;
  const bool fixed = g_capture.mode != kModeCaching && g_capture.object && g_capture.object->ray_tracing_off;
  s |= KiCallBackSet(KI_CB_SHADING_RAY_SHADE, fixed ? ki::as_func(ir_fixed_path_ray_trace) : ki::as_func(ir_ray_trace));
  return s;
}

KtStatus capture_begin(KtIIRObject *object, KtNat32 mode) {
  // An earlier capture must be undone before the hooks are read. Otherwise ir_connect_rt would be
  // saved as the previous hook and would call itself.
  capture_end();
  Context *c = context();
  if (!object || !c) return kBadArg;
  g_capture.object = object;
  g_capture.mode = mode;
  // Set before the first hook changes, so that capture_end also undoes a begin that fails further
  // on.
  g_capture.active = true;
  g_capture.scale_x = object->width ? 1.0f / static_cast<KtFloat>(object->width) : 1.0f;
  g_capture.scale_y = object->height ? 1.0f / static_cast<KtFloat>(object->height) : 1.0f;
  KiSystemUpdate();
  g_capture.connect = KiCallBackGet(KI_CB_SHADING_CONNECT_RAY_TRACER);
  g_capture.pipeline = ki::data_none();
  g_capture.have_pipeline = KiControlGet(KI_CTL_SHADING_VERTEX_PIPELINE, &g_capture.pipeline) == 0;
  KtStatus s = KiCallBackSet(KI_CB_SHADING_CONNECT_RAY_TRACER, ki::as_func(ir_connect_rt));
  _data pipeline = ki::data_none();
  pipeline.type = KI_TYPE_SHADER;
  pipeline.value.ptr = vertex_shader();
  // A failure is only noted in the status and the setup goes on; cache_render then skips the base
  // render and still runs the ends.
  if (!vertex_shader() || KiControlSet(KI_CTL_SHADING_VERTEX_PIPELINE, &pipeline) != 0) s |= 0x2u;
  if (mode == kModeCaching) {
    if (!g_capture.handler) g_capture.handler = KiEventHandlerCreate();
    if (!g_capture.handler) return s | kNoMemory;
    KiEventHandlerCallBackSet(g_capture.handler, KI_EVENT_FRONT_SAMPLE_BEGIN, eye_sample_event);
    KiEventHandlerCallBackSet(g_capture.handler, KI_EVENT_FRONT_SAMPLE_END, eye_sample_event);
    s |= KiEventHandlerRegister(g_capture.handler);
    g_capture.registered = true;
    c->vertex_init = cache_init_vert;
  }
  KiShaderGlobalsReset();
  return s;
}

KtStatus capture_end() {
  if (!g_capture.active) return 0;
  g_capture.active = false;
  KtStatus s = 0;
  // Put back only if ir_connect_rt ran; before that, nothing was saved and the hook was not
  // replaced.
  if (g_capture.ray_shade_saved) s |= KiCallBackSet(KI_CB_SHADING_RAY_SHADE, g_capture.ray_shade);
  g_capture.ray_shade_saved = false;
  s |= KiCallBackSet(KI_CB_SHADING_CONNECT_RAY_TRACER, g_capture.connect);
  if (g_capture.have_pipeline) s |= KiControlSet(KI_CTL_SHADING_VERTEX_PIPELINE, &g_capture.pipeline);
  g_capture.have_pipeline = false;
  if (g_capture.registered) {
    KiEventHandlerUnregister(g_capture.handler);
    g_capture.registered = false;
  }
  if (g_capture.handler) KiEventHandlerDestroy(g_capture.handler);
  g_capture.handler = nullptr;
  if (Context *c = context()) c->vertex_init = nullptr;
  g_capture.object = nullptr;
  // An interrupted render can leave eye samples open; their entries must not be matched with the
  // next capture's end events.
  g_capture.eye_pushed.clear();
  return s;
}

bool capture_active() { return g_capture.active; }

}  // namespace ir
