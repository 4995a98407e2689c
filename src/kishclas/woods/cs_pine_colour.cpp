// "pine" colour: yellow pine with broad orange rings. One of the six solid wood colours
// (cs_wood.h): this unit holds the kind's defaults and the values its uniforms entry
// puts in place of bad arguments.

#include "woods/cs_wood.h"
#include "ki_shclas.hpp"

namespace {

using namespace cs::wood;

// Places 3 to 12 and 15 marked standard keep the dictionary's default.
constexpr Defaults kPine{
    .name = "pine",
    .scale = 0.03,
    .wood_colour = {0.92f, 0.79f, 0.58f},
    .ring_colour = {0.82f, 0.55f, 0.3f},
    .fuzz_in = 0.4,
    .fuzz_out = 0.1,
    .ring_width = 0.4,
    .gnarl = 0.2,
    .grain = 0.2,
    .fuzz_grain = 0.1,
    .grain_colour = {0.32f, 0.15f, 0.07f},
    .grain_scale = 0.2,
    .first_ring_width = 0.4,
    .fuzz_hint = {0.1, 1},
    .fuzz_grain_hint = {0, 1},
    .standard = bit(6) | bit(7) | bit(8),
    .pattern_scale_uid = 63,
    .pattern_scale_first = false,
};

constexpr Replacements kReplacements{
    .scale = 0.03f,
    .fuzz_out = 0.1f,
    .fuzz_in = 0.4f,
    .ring_width = 0.4f,
    .balance_in = 0.4f,
    .balance_out = 0.1f,
    .balance_width = 0.4f,
    .gnarl = 0.2f,
    .grain_scale = 0.2f,
    .grain_scale_inclusive = true,
    .grain = 0.2f,
    .fuzz_grain = 0.1f,
};

KtStatus ki_load_function_pine_colour(void *data) { return load(data); }
KtStatus ki_unload_function_pine_colour(void *data) { return unload(data); }
KtStatus ki_uniforms_function_pine_colour(void *data) { return prepare(data, kReplacements); }
KtStatus prevki_shader_function_pine_colour(KtShaderProto *, void *globals, void *data) {
  return sample_point(globals, data);
}
KtStatus fullki_shader_function_pine_colour(KtShaderProto *, void *globals, void *data) {
  return sample_area(globals, data);
}

}  // namespace

KtStatus kss_pine_colour(void) {
  const auto params = parameters(kPine);
  return register_kind("pine", params,
                       {.preview = prevki_shader_function_pine_colour,
                        .full = fullki_shader_function_pine_colour,
                        .uniforms = ki_uniforms_function_pine_colour,
                        .load = ki_load_function_pine_colour,
                        .unload = ki_unload_function_pine_colour},
                       kPine.pattern_scale_first);
}
