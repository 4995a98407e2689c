// "fog": the sample's colour blended toward a fog colour by 1 - e^(-distance / "distance"),
// at most "max density" of it. With "ignore background" samples beyond the far
// cut-off (the view's far clipping distance, but never nearer than 100000) keep
// their colour: they are the background, not fogged scenery.

#include <algorithm>
#include <cmath>

#include "lt_layers.h"

namespace {

using namespace lt;

enum Arg : KtNat32 { kDistance, kFogColour, kMaxDensity, kIgnoreBackground };
enum Uniform : KtNat32 { kRate, kCutOff, kClearFloor };

constexpr KtFloat kNearestCutOff = 100000.0f;

KtFloat far_cut_off() {
  KtDouble near = 0, far = 0;
  if (KiViewGetClipping(nullptr, &near, &far) != 0) return kNearestCutOff;
  const KtFloat f = static_cast<KtFloat>(far);
  return f > kNearestCutOff ? f : kNearestCutOff;
}

KtStatus ki_uniforms_function_fog_foreground(void *data) {
  KtShaderData *d = data_of(data);
  mark_layer(d);
  const KtFloat distance = d->args[kDistance].value.flt, density = d->args[kMaxDensity].value.flt;
  // A distance of 0 (or below, or not a number) fogs like a distance of 1.
  d->uniforms[kRate].value.flt = distance > 0 ? -1 / distance : -1.0f;
  d->uniforms[kCutOff].value.flt = far_cut_off();
  d->uniforms[kClearFloor].value.flt = density < 0 ? 1.0f : density > 1 ? 0.0f : 1 - density;
  return 0;
}

KtStatus ki_shader_function_fog_foreground(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = globals_of(globals);
  const KtShaderData *d = data_of(data);
  const _data *u = d->uniforms;
  if (d->args[kIgnoreBackground].value.boolean && g->modI > u[kCutOff].value.flt) return 0;
  const KtFloat clear = std::max(u[kClearFloor].value.flt, std::exp(g->modI * u[kRate].value.flt));
  const KtColour &fog = d->args[kFogColour].value.colour;
  g->Co = KtColour{fog.r + (g->Co.r - fog.r) * clear, fog.g + (g->Co.g - fog.g) * clear,
                   fog.b + (g->Co.b - fog.b) * clear};
  return 0;
}

constexpr sf::Param kParams[] = {
    own("distance", KI_TYPE_FLOAT, sf::num(1000), KI_VERSION_RAVD56, 49, sf::at_least(0)),
    own("fog colour", KI_TYPE_COLOUR, sf::rgb(1, 1, 1), KI_VERSION_RAVD56, 50, sf::at_least(0), sf::between(0, 1)),
    own("max density", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 51, sf::between(0, 1)),
    own("ignore background", KI_TYPE_BOOLEAN, sf::num(1), KI_VERSION_RAVD56, 52),
};
constexpr sf::Param kUniforms[] = {unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT)};
static_assert(std::size(kUniforms) == kClearFloor + 1);

constexpr const char *kGlobals[] = {"Co", "modI"};
constexpr KtNat32 kCapabilities[] = {kForegroundKind};

}  // namespace

KtStatus kss_fog_foreground(void) {
  return register_shader({.name = "fog",
                          .class_id = KI_SHADER_CLASS_FOREGROUND,
                          .version = KI_VERSION_RAVD56,
                          .params = kParams,
                          .uniforms = kUniforms,
                          .globals = kGlobals,
                          .flags = {3, 0, 4, 35, 0, 0, 0, 0, 0},
                          .roles = {.preview = ki_shader_function_fog_foreground,
                                    .full = ki_shader_function_fog_foreground,
                                    .uniforms = ki_uniforms_function_fog_foreground},
                          .capabilities = kCapabilities});
}
