// "mixed": a background blending two other backgrounds by a ratio. Both sub-shaders
// see the same incoming globals: the base shader runs on a saved copy that is put
// back before the mixed shader runs, and the mixed shader's other writes stay.
//
// A chain of mixed backgrounds may lead back to the instance that holds it. The
// uniforms entry follows the plugged chain (to a bounded depth) and takes a
// sub-shader that leads back, or one too deep to follow, as inactive, so that neither
// the resets nor the shading go round the loop; a thread that re-enters an instance
// it is already shading (a loop made after the last reset) gets black from it.

#include <cmath>

#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "lt_internal.h"

namespace {

using namespace lt;

enum Arg : KtNat32 { kBase, kMixed, kRatio, kMixed56, kBase56 };
enum Uniform : KtNat32 { kBaseWeight, kMixedWeight, kBaseActive, kMixedActive, kAnyActive };

constexpr KtDouble kSmallestWeight = 0.000001;
// The longest chain of mixed backgrounds followed when looking for a loop.
constexpr int kDeepestChain = 32;
// Instances a thread may have in evaluation at once, nested: deeper nesting is
// refused like a loop.
constexpr int kDeepestNesting = kDeepestChain;

KtStatus ki_shader_function_mixed_background(KtShaderProto *, void *globals, void *data);

KtShader *plugged(const KtShaderData *d, Arg which) { return static_cast<KtShader *>(d->args[which].value.ptr); }

// The data of `s` when it is a mixed background, else null.
const KtShaderData *mixed_data_of(KtShader *s) {
  _data e[2] = {ki::data_none(), ki::data_none()};
  if (KiShaderGetEntry(s, KI_SHADER_ENTRY_FULL, e) != 0) return nullptr;
  if (e[0].value.func != reinterpret_cast<KtFunc>(&ki_shader_function_mixed_background)) return nullptr;
  return static_cast<const KtShaderData *>(KiShaderGetData(s));
}

// Whether the chain plugged below `s` reaches `self`, or is deeper than can be told.
bool leads_to(KtShader *s, const KtShader *self, int depth) {
  if (!s) return false;
  if (s == self || depth >= kDeepestChain) return true;
  const KtShaderData *d = mixed_data_of(s);
  if (!d) return false;
  return leads_to(plugged(d, kBase), self, depth + 1) || leads_to(plugged(d, kMixed), self, depth + 1);
}

bool active(const KtShaderData *d, Arg which, KtDouble weight) {
  KtShader *s = plugged(d, which);
  return s && weight > kSmallestWeight && !leads_to(s, static_cast<const KtShader *>(d->shader), 0);
}

KtStatus ki_uniforms_function_mixed_background(void *data) {
  KtShaderData *d = data_of(data);
  _data *u = d->uniforms;
  d->flags[kWordState] |= kStateLayer;
  KtFloat &ratio = d->args[kRatio].value.flt;  // clamped in place; a NaN passes both tests
  if (ratio > 1) ratio = 1;
  if (ratio < 0) ratio = 0;
  u[kBaseWeight].value.flt = 1 - ratio;
  u[kMixedWeight].value.flt = ratio;
  u[kBaseActive].value.boolean = active(d, kBase, u[kBaseWeight].value.flt);
  if (u[kBaseActive].value.boolean) KiShaderReset(plugged(d, kBase));
  u[kMixedActive].value.boolean = active(d, kMixed, u[kMixedWeight].value.flt);
  if (u[kMixedActive].value.boolean) KiShaderReset(plugged(d, kMixed));
  u[kAnyActive].value.boolean = u[kBaseActive].value.boolean || u[kMixedActive].value.boolean;
  return 0;
}

KtStatus ki_prerender_function_mixed_background(void *data) {
  const KtShaderData *d = data_of(data);
  if (d->uniforms[kBaseActive].value.boolean) KiShaderPrerender(plugged(d, kBase));
  if (d->uniforms[kMixedActive].value.boolean) KiShaderPrerender(plugged(d, kMixed));
  return 0;
}

// The instances the calling thread is evaluating, innermost last.
class Nesting {
 public:
  // False when `d` is already being evaluated on this thread (or nesting is too deep).
  static bool enter(const KtShaderData *d) {
    if (depth_ >= kDeepestNesting) return false;
    for (int i = 0; i < depth_; ++i)
      if (open_[i] == d) return false;
    open_[depth_++] = d;
    return true;
  }
  static void leave() { --depth_; }

 private:
  static thread_local const KtShaderData *open_[kDeepestNesting];
  static thread_local int depth_;
};
thread_local const KtShaderData *Nesting::open_[kDeepestNesting];
thread_local int Nesting::depth_ = 0;

KtColour weighted(const KtColour &c, KtFloat w) { return {w * c.r, w * c.g, w * c.b}; }

KtStatus ki_shader_function_mixed_background(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = globals_of(globals);
  const KtShaderData *d = data_of(data);
  const _data *u = d->uniforms;
  if (!u[kAnyActive].value.boolean || !Nesting::enter(d)) {
    g->Cb = KtColour{0, 0, 0};
    return 0;
  }
  // Without a saved copy (no memory) there is nothing of ours to pop: popping would
  // consume the copy an enclosing evaluation saved.
  const bool saved = KiShaderPushEnvironment() == 0;
  KtColour base{0, 0, 0}, mixed{0, 0, 0};
  if (u[kBaseActive].value.boolean) {
    KiShaderExecute(plugged(d, kBase));
    base = weighted(g->Cb, u[kBaseWeight].value.flt);
  }
  if (saved) KiShaderPopEnvironment();
  if (u[kMixedActive].value.boolean) {
    KiShaderExecute(plugged(d, kMixed));
    mixed = weighted(g->Cb, u[kMixedWeight].value.flt);
  }
  Nesting::leave();
  g->Cb = KtColour{base.r + mixed.r, base.g + mixed.g, base.b + mixed.b};
  return 0;
}

constexpr KtNat32 kBackgroundsOnly[] = {kBackgroundKind};

constexpr sf::Param shader_arg(const char *name, KtNat32 version, KtNat32 uid, std::span<const KtNat32> kinds = {}) {
  return sf::Param{.name = name, .type = KI_TYPE_SHADER, .flags = kOwn, .def = sf::none(), .version = version,
                   .uid = uid, .choices = kinds};
}

constexpr sf::Param kParams[] = {
    shader_arg("base shader", KI_VERSION_RAVD60, 49, kBackgroundsOnly),
    shader_arg("mixed shader", KI_VERSION_RAVD60, 50, kBackgroundsOnly),
    own("mixing ratio", KI_TYPE_FLOAT, sf::num(0.5), KI_VERSION_RAVD56, 51, sf::between(0, 1)),
    shader_arg("mixed shader", KI_VERSION_RAVD56, 53),
    shader_arg("base shader", KI_VERSION_RAVD56, 52),
};
constexpr sf::History kHistories[] = {{kBase, kBase56}, {kMixed, kMixed56}};
constexpr sf::Param kUniforms[] = {unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_BOOLEAN),
                                   unnamed(KI_TYPE_BOOLEAN), unnamed(KI_TYPE_BOOLEAN)};
static_assert(std::size(kUniforms) == kAnyActive + 1);

constexpr const char *kGlobals[] = {"Cb", "unitI"};
constexpr KtNat32 kCapabilities[] = {kBackgroundKind};

}  // namespace

KtStatus kss_mixed_background(void) {
  return register_shader({.name = "mixed",
                          .class_id = KI_SHADER_CLASS_BACKGROUND,
                          .version = KI_VERSION_RAVD56,
                          .params = kParams,
                          .histories = kHistories,
                          .uniforms = kUniforms,
                          .globals = kGlobals,
                          .flags = {3, 0, 4, 35, 16, 0, 0, 0, 0},
                          .roles = {.preview = ki_shader_function_mixed_background,
                                    .full = ki_shader_function_mixed_background,
                                    .uniforms = ki_uniforms_function_mixed_background,
                                    .prerender = ki_prerender_function_mixed_background},
                          .capabilities = kCapabilities});
}
