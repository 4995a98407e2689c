// "depth cue": the sample's colour blended linearly toward a colour with its distance
// from the eye, unchanged nearer than "near" and fully that colour from "far" on.
// With "far" not beyond "near" the blend completes one unit beyond "near".

#include <algorithm>

#include "lt_layers.h"

namespace {

using namespace lt;

enum Arg : KtNat32 { kNear, kFar, kCueColour };
enum Uniform : KtNat32 { kSpan, kStart };

KtStatus ki_uniforms_function_depth_cue_foreground(void *data) {
  KtShaderData *d = data_of(data);
  mark_layer(d);
  const KtFloat near = d->args[kNear].value.flt, far = d->args[kFar].value.flt;
  const KtFloat start = near > 0 ? near : 0;  // a NaN "near" starts at the eye
  d->uniforms[kStart].value.flt = start;
  d->uniforms[kSpan].value.flt = far > start ? far - start : 1;
  return 0;
}

KtStatus ki_shader_function_depth_cue_foreground(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = globals_of(globals);
  const KtShaderData *d = data_of(data);
  KtFloat m = (g->modI - d->uniforms[kStart].value.flt) / d->uniforms[kSpan].value.flt;
  m = m < 0 ? 0 : std::min(m, 1.0f);
  const KtColour &cue = d->args[kCueColour].value.colour;
  g->Co = KtColour{g->Co.r + (cue.r - g->Co.r) * m, g->Co.g + (cue.g - g->Co.g) * m, g->Co.b + (cue.b - g->Co.b) * m};
  return 0;
}

constexpr sf::Param kParams[] = {
    own("near", KI_TYPE_FLOAT, sf::num(0), KI_VERSION_RAVD56, 49, sf::at_least(0)),
    own("far", KI_TYPE_FLOAT, sf::num(1000), KI_VERSION_RAVD56, 50, sf::at_least(0)),
    own("background colour", KI_TYPE_COLOUR, sf::rgb(0, 0, 0), KI_VERSION_RAVD56, 51, sf::at_least(0),
        sf::between(0, 1)),
};
constexpr sf::Param kUniforms[] = {unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT)};
static_assert(std::size(kUniforms) == kStart + 1);

constexpr const char *kGlobals[] = {"Co", "modI"};
constexpr KtNat32 kCapabilities[] = {kForegroundKind};

}  // namespace

KtStatus kss_depth_cue_foreground(void) {
  return register_shader({.name = "depth cue",
                          .class_id = KI_SHADER_CLASS_FOREGROUND,
                          .version = KI_VERSION_RAVD56,
                          .params = kParams,
                          .uniforms = kUniforms,
                          .globals = kGlobals,
                          .flags = {3, 0, 4, 35, 0, 0, 0, 0, 0},
                          .roles = {.preview = ki_shader_function_depth_cue_foreground,
                                    .full = ki_shader_function_depth_cue_foreground,
                                    .uniforms = ki_uniforms_function_depth_cue_foreground},
                          .capabilities = kCapabilities});
}
