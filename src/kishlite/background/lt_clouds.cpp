// "clouds": a sky of fractal noise over the image plane. Each octave adds the noise's
// distance from its middle, at twice the frequency and half the weight of the one
// before; the first weight makes the octaves' weights add up to 2, so that a noise
// straying its full half-range in every octave reaches the background colour and a
// noise at its middle leaves the clouds colour. The pattern follows the sample's
// position across the view, not its direction: it stays on the image when the camera
// turns.

#include <algorithm>
#include <cmath>

#include "ki_noise.h"
#include "lt_layers.h"

namespace {

using namespace lt;

enum Arg : KtNat32 { kScale, kBackground, kClouds, kDetail, kDetail56 };
enum Uniform : KtNat32 { kFrequency, kFirstWeight, kOctaves };

constexpr KtDouble kSmallestScale = 0.0001;
constexpr KtFloat kLargestFrequency = 100000.0f, kFrequencyPerScale = 10.0f;
constexpr KtInt32 kFewestOctaves = 1, kMostOctaves = 10;

KtFloat frequency_of(KtFloat scale) {
  // A scale that is not a number fails the comparison below and takes the division.
  return std::fabs(static_cast<KtDouble>(scale)) < kSmallestScale ? kLargestFrequency : kFrequencyPerScale / scale;
}

// 1 / (0.5 + 0.25 + ...) over n octaves, summed in single precision.
KtFloat first_weight(KtInt32 octaves) {
  KtFloat total = 0, w = 0.5f;
  for (KtInt32 i = 0; i < octaves; ++i, w *= 0.5f) total += w;
  return 1.0f / total;
}

KtStatus ki_uniforms_function_clouds_background(void *data) {
  KtShaderData *d = data_of(data);
  mark_layer(d);
  const KtInt32 octaves = std::clamp(d->args[kDetail].value.int32, kFewestOctaves, kMostOctaves);
  d->uniforms[kFrequency].value.flt = frequency_of(d->args[kScale].value.flt);
  d->uniforms[kFirstWeight].value.flt = first_weight(octaves);
  d->uniforms[kOctaves].value.int32 = octaves;
  return 0;
}

KtStatus ki_shader_function_clouds_background(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = globals_of(globals);
  const KtShaderData *d = data_of(data);
  const _data *u = d->uniforms;
  const ViewFraction at = view_fraction(g);
  const KtFloat f = u[kFrequency].value.flt;
  KtFloat x = f * at.x, y = f * at.y, w = u[kFirstWeight].value.flt, sum = 0;
  for (KtInt32 i = 0; i < u[kOctaves].value.int32; ++i) {
    sum += std::fabs(0.5f - KiNoise2(x, y)) * w;
    x += x;
    y += y;
    w *= 0.5f;
  }
  const KtColour &clouds = d->args[kClouds].value.colour, &back = d->args[kBackground].value.colour;
  g->Cb = KtColour{clouds.r + (back.r - clouds.r) * sum, clouds.g + (back.g - clouds.g) * sum,
                   clouds.b + (back.b - clouds.b) * sum};
  return 0;
}

constexpr sf::Param kParams[] = {
    own("scale", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 49, sf::at_least(0)),
    own("background colour", KI_TYPE_COLOUR, sf::rgb(0, 0, 1), KI_VERSION_RAVD56, 50, sf::at_least(0),
        sf::between(0, 1)),
    own("clouds colour", KI_TYPE_COLOUR, sf::rgb(1, 1, 1), KI_VERSION_RAVD56, 51, sf::at_least(0),
        sf::between(0, 1)),
    own("detail", KI_TYPE_INT32, sf::num(2), KI_VERSION_RAVD60, 52, sf::between(1, 10), sf::between(1, 5)),
    own("detail", KI_TYPE_INT32, sf::num(2), KI_VERSION_RAVD56, 53, sf::between(1, 16), sf::between(5, 15)),
};
constexpr sf::History kHistories[] = {{kDetail, kDetail56}};
constexpr sf::Param kUniforms[] = {unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_INT32)};
static_assert(std::size(kUniforms) == kOctaves + 1);

constexpr const char *kGlobals[] = {"Cb", "xi", "yi"};
constexpr KtNat32 kCapabilities[] = {kBackgroundKind};

}  // namespace

KtStatus kss_clouds_background(void) {
  return register_shader({.name = "clouds",
                          .class_id = KI_SHADER_CLASS_BACKGROUND,
                          .version = KI_VERSION_RAVD56,
                          .params = kParams,
                          .histories = kHistories,
                          .uniforms = kUniforms,
                          .globals = kGlobals,
                          .flags = {1, 0, 3, 35, 0, 0, 0, 0, 0},
                          .roles = {.preview = ki_shader_function_clouds_background,
                                    .full = ki_shader_function_clouds_background,
                                    .uniforms = ki_uniforms_function_clouds_background},
                          .capabilities = kCapabilities});
}
