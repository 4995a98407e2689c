// "oak" colour: brown oak with dark, sharp-edged rings and black grain. One of the six solid wood colours
// (cs_wood.h): this unit holds the kind's defaults and the values its uniforms entry
// puts in place of bad arguments.

#include "woods/cs_wood.h"
#include "ki_shclas.hpp"

namespace {

using namespace cs::wood;

// Places 3 to 12 and 15 marked standard keep the dictionary's default.
constexpr Defaults kOak{
    .name = "oak",
    .scale = 0.03,
    .wood_colour = {0.57f, 0.29f, 0.12f},
    .ring_colour = {0.3f, 0.18f, 0.06f},
    .fuzz_in = 0.15,
    .fuzz_out = 0.4,
    .ring_width = 0.4,
    .gnarl = 0.3,
    .grain = 0.3,
    .fuzz_grain = 0.5,
    .grain_colour = {0, 0, 0},
    .grain_scale = 0.2,
    .first_ring_width = 0.4,
    .fuzz_hint = {0.1, 1},
    .fuzz_grain_hint = {0, 0.5},
    .standard = bit(4) | bit(7),
    .pattern_scale_uid = 63,
    .pattern_scale_first = false,
};

constexpr Replacements kReplacements{
    .scale = 0.03f,
    .fuzz_out = 0.4f,
    .fuzz_in = 0.15f,
    .ring_width = 0.4f,
    .balance_in = 0.15f,
    .balance_out = 0.4f,
    .balance_width = 0.4f,
    .gnarl = 0.3f,
    .grain_scale = 0.2f,
    .grain_scale_inclusive = true,
    .grain = 0.3f,
    .fuzz_grain = 0.5f,
};

KtStatus ki_load_function_oak_colour(void *data) { return load(data); }
KtStatus ki_unload_function_oak_colour(void *data) { return unload(data); }
KtStatus ki_uniforms_function_oak_colour(void *data) { return prepare(data, kReplacements); }
KtStatus prevki_shader_function_oak_colour(KtShaderProto *, void *globals, void *data) {
  return sample_point(globals, data);
}
KtStatus fullki_shader_function_oak_colour(KtShaderProto *, void *globals, void *data) {
  return sample_area(globals, data);
}

}  // namespace

KtStatus kss_oak_colour(void) {
  const auto params = parameters(kOak);
  return register_kind("oak", params,
                       {.preview = prevki_shader_function_oak_colour,
                        .full = fullki_shader_function_oak_colour,
                        .uniforms = ki_uniforms_function_oak_colour,
                        .load = ki_load_function_oak_colour,
                        .unload = ki_unload_function_oak_colour},
                       kOak.pattern_scale_first);
}
