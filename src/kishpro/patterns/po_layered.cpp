// The colours that combine other colour shaders.
//
// "layered" runs a base colour shader and up to five layers after it, each layer seeing
// the colour so far as its input Ci. "wrapped random image" picks one of up to five
// image colour shaders, and one of four mirrorings of s and t, from its "selector" at
// each refresh, so that objects given different selectors show different images.
//
// A shader-valued argument that would lead back to its own instance is refused when it
// is assigned, and an instance re-entered on one thread is shaded as if unset.

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "ki_shader_calls.h"
#include "ki_thread_own.hpp"
#include "ki_shader_instance.h"
#include "kishader.h"
#include "patterns/po_links.h"
#include "po_shaders.hpp"

namespace po {

namespace links {
namespace {

// The instances running on this thread, kept by the thread's key: a thread-local
// object's first use would take the C library's memory, and end the process when
// there is none.
struct RunningInstances {
  std::vector<const void *> instances;
};

// The shaders the instance's own arguments hold.
template <typename F> void each_held_shader(const KtShader *shader, F &&visit) {
  if (!shader || !shader->prototype || shader->prototype->header.id == KI_SHADER_CLASS_LIGHT) return;
  const auto *d = static_cast<const KtShaderData *>(shader->data);
  if (!d) return;
  for (KtNat32 i = 0; i < d->arg_count; ++i) {
    const _data &v = d->args[i];
    if ((v.type == KI_TYPE_SHADER || v.type == KI_TYPE_INTERFACE) && v.value.ptr)
      visit(static_cast<const KtShader *>(v.value.ptr));
  }
}

}  // namespace

bool loops_back(const KtShader *shader) {
  // A walk over the graph of held shaders, each visited once.
  std::vector<const KtShader *> seen, pending;
  each_held_shader(shader, [&](const KtShader *s) { pending.push_back(s); });
  while (!pending.empty()) {
    const KtShader *s = pending.back();
    pending.pop_back();
    if (s == shader) return true;
    if (std::find(seen.begin(), seen.end(), s) != seen.end()) continue;
    seen.push_back(s);
    each_held_shader(s, [&](const KtShader *held) { pending.push_back(held); });
  }
  return false;
}

KtStatus refuse_loops(void *data) {
  const auto *d = static_cast<const KtShaderData *>(data);
  return d && loops_back(static_cast<const KtShader *>(d->shader)) ? KI_STATUS_BAD_ARG : 0;
}

// Without memory to note the instance it is not entered, as if it ran already: no
// loop can go round unseen.
Running::Running(const void *instance) : instance_(instance), entered_(false) {
  RunningInstances *running = ki::ThreadOwn<RunningInstances>::get();
  if (!running) return;
  std::vector<const void *> &v = running->instances;
  if (std::find(v.begin(), v.end(), instance) != v.end()) return;
  try {
    v.push_back(instance);
  } catch (const std::bad_alloc &) {
    return;
  }
  entered_ = true;
}
Running::~Running() {
  if (entered_) ki::ThreadOwn<RunningInstances>::peek()->instances.pop_back();
}

}  // namespace links

namespace {

using namespace shaders;

KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }
KtShader *shader_at(const _data *args, KtNat32 i) { return static_cast<KtShader *>(args[i].value.ptr); }

/* ---- layered ------------------------------------------------------------------------------- */

constexpr KtNat32 kBase = 0, kLayers = 6;
constexpr KtNat32 kTextureSpaceWord = 0, kAnySpace = 3;

KtStatus ki_uniforms_function_layered_colour(void *data) {
  KtShaderData *d = data_of(data);
  const links::Running running(d);
  if (!running.entered()) return 0;
  // The texture-space requirement the layers agree on: one that is not 0 wins unless
  // two of them differ.
  KtNat32 combined = kAnySpace;
  bool seen = false;
  for (KtNat32 i = 0; i < kLayers; ++i) {
    KtShader *layer = shader_at(d->args, i);
    if (!layer) continue;
    KiShaderReset(layer);
    KtNat32 f = 0;
    KiShaderGetFlags(layer, kTextureSpaceWord, &f);
    if (seen && f != combined && combined != 0 && f != 0) {
      combined = kAnySpace;
      break;
    }
    combined = f;
    seen = true;
  }
  d->flags[kTextureSpaceWord] = combined;
  return 0;
}

KtStatus ki_shader_function_layered_colour(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtShaderData *d = data_of(data);
  // Without an input colour the layers are handed one of their own.
  KtColour input = g->Ci ? *g->Ci : g->Co;
  KtColour *const given = g->Ci;
  if (!given) g->Ci = &input;
  KtColour c = *g->Ci;
  const links::Running running(d);
  if (running.entered()) {
    if (KtShader *base = shader_at(d->args, kBase)) {
      KiShaderExecute(base);
      c = g->Co;
    }
    for (KtNat32 i = kBase + 1; i < kLayers; ++i) {
      KtShader *layer = shader_at(d->args, i);
      if (!layer) continue;
      *g->Ci = c;
      KiShaderExecute(layer);
      c = g->Co;
    }
  }
  g->Ci = given;
  g->Co = c;
  return 0;
}

/* ---- wrapped random image ------------------------------------------------------------------- */

enum : KtNat32 { kSelector = 0, kFirstImage = 1, kImages = 5, kVariants = 6 };
enum : KtNat32 { kChosen = 0, kSFactor, kTFactor };
constexpr KtNat32 kMirrorings = 4;

KtStatus ki_load_function_wrapped_random_image_colour(void *) { return 0; }
KtStatus ki_unload_function_wrapped_random_image_colour(void *) { return 0; }

KtStatus ki_uniforms_function_wrapped_random_image_colour(void *data) {
  KtShaderData *d = data_of(data);
  _data *a = d->args, *u = d->uniforms;
  KtShader *set[kImages];
  KtNat32 n = 0;
  for (KtNat32 i = 0; i < kImages; ++i)
    if (KtShader *s = shader_at(a, kFirstImage + i)) set[n++] = s;
  u[kChosen].type = KI_TYPE_SHADER;
  if (n == 0) {
    u[kChosen].value.ptr = nullptr;
    a[kVariants].value.nat32 = 0;
    return 0;
  }
  a[kVariants].value.nat32 = kMirrorings * n;
  const auto k = static_cast<KtNat32>(std::floor(static_cast<KtFloat>(kMirrorings * n) * a[kSelector].value.flt));
  u[kChosen].value.ptr = set[k % n];
  const KtNat32 q = k / n;
  u[kSFactor].value.flt = q % 2 == 1 ? -1.0f : 1.0f;
  u[kTFactor].value.flt = q == 2 || q == 3 ? -1.0f : 1.0f;
  return 0;
}

KtStatus ki_shader_function_wrapped_random_image_colour(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtShaderData *d = data_of(data);
  auto *chosen = static_cast<KtShader *>(d->uniforms[kChosen].value.ptr);
  if (!chosen) return 0;
  const links::Running running(d);
  if (!running.entered()) return 0;
  KiShaderPushEnvironment();
  g->t *= d->uniforms[kTFactor].value.flt;
  g->s *= d->uniforms[kSFactor].value.flt;
  KiShaderExecute(chosen);
  const KtColour c = g->Co;
  KiShaderPopEnvironment();
  g->Co = c;
  return 0;
}

/* ---- descriptors ---------------------------------------------------------------------------- */

constexpr KtNat32 kColourCapability[] = {0};
constexpr KtNat32 kLayerCapability[] = {226};

constexpr Param shader_arg(const char *name, KtNat32 uid, std::span<const KtNat32> required) {
  Param p = own(name, KI_TYPE_SHADER, none(), uid, KI_VERSION_RAVD75);
  p.choices = required;
  p.on_set = links::refuse_loops;
  return p;
}

const Param kLayeredParams[] = {
    shader_arg("base shader", 49, kColourCapability),     shader_arg("layer 1 shader", 50, kLayerCapability),
    shader_arg("layer 2 shader", 51, kLayerCapability),   shader_arg("layer 3 shader", 52, kLayerCapability),
    shader_arg("layer 4 shader", 53, kLayerCapability),   shader_arg("layer 5 shader", 54, kLayerCapability),
};
constexpr const char *kLayeredGlobals[] = {"Ci", "Co"};

const Param kRandomImageParams[] = {
    own("selector", KI_TYPE_FLOAT, num(0.0), 49, KI_VERSION_RAVD75, between(0, 1)),
    shader_arg("image 1 shader", 50, kColourCapability),
    shader_arg("image 2 shader", 51, kColourCapability),
    shader_arg("image 3 shader", 52, kColourCapability),
    shader_arg("image 4 shader", 53, kColourCapability),
    shader_arg("image 5 shader", 54, kColourCapability),
    own("variants count", KI_TYPE_NAT32, num(0), 55, KI_VERSION_RAVD75, between(0, 20)),
};
const Param kRandomImageUniforms[] = {uniform(KI_TYPE_SHADER), uniform(KI_TYPE_FLOAT), uniform(KI_TYPE_FLOAT)};
constexpr const char *kRandomImageGlobals[] = {"Co", "s", "t"};

}  // namespace
}  // namespace po

KtStatus kss_layered_colour(void) {
  using namespace po;
  return register_shader({.name = "layered",
                          .class_id = KI_SHADER_CLASS_COLOUR,
                          .version = KI_VERSION_RAVD75,
                          .params = kLayeredParams,
                          .globals = kLayeredGlobals,
                          .flags = advanced_flags(0, 0, 4, 16, 0),
                          .roles = {.preview = ki_shader_function_layered_colour,
                                    .full = ki_shader_function_layered_colour,
                                    .uniforms = ki_uniforms_function_layered_colour},
                          .capabilities = class_capability<KI_SHADER_CLASS_COLOUR>});
}

KtStatus kss_wrapped_random_image_colour(void) {
  using namespace po;
  return register_shader({.name = "wrapped random image",
                          .class_id = KI_SHADER_CLASS_COLOUR,
                          .version = KI_VERSION_RAVD75,
                          .params = kRandomImageParams,
                          .uniforms = kRandomImageUniforms,
                          .globals = kRandomImageGlobals,
                          .flags = advanced_flags(1, 0, 3, 16, 0),
                          .roles = {.preview = ki_shader_function_wrapped_random_image_colour,
                                    .full = ki_shader_function_wrapped_random_image_colour,
                                    .uniforms = ki_uniforms_function_wrapped_random_image_colour,
                                    .load = ki_load_function_wrapped_random_image_colour,
                                    .unload = ki_unload_function_wrapped_random_image_colour},
                          .capabilities = class_capability<KI_SHADER_CLASS_COLOUR>});
}
