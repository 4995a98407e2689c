// "cherry" colour: dark red cherry with narrow rings. One of the six solid wood colours
// (cs_wood.h): this unit holds the kind's defaults and the values its uniforms entry
// puts in place of bad arguments.

#include "woods/cs_wood.h"
#include "ki_shclas.hpp"

namespace {

using namespace cs::wood;

// Places 3 to 12 and 15 marked standard keep the dictionary's default.
constexpr Defaults kCherry{
    .name = "cherry",
    .scale = 0.01,
    .wood_colour = {0.5f, 0.12f, 0.08f},
    .ring_colour = {0.4f, 0.1f, 0.05f},
    .fuzz_in = 0.35,
    .fuzz_out = 0.2,
    .ring_width = 0.4,
    .gnarl = 0.03,
    .grain = 0.4,
    .fuzz_grain = 0.2,
    .grain_colour = {0.1f, 0.06f, 0.03f},
    .grain_scale = 1,
    .first_ring_width = 0.4,
    .fuzz_hint = {0.1, 1},
    .fuzz_grain_hint = {0, 0.5},
    .standard = bit(7) | bit(9) | bit(10) | bit(11),
    .pattern_scale_uid = 63,
    .pattern_scale_first = false,
};

constexpr Replacements kReplacements{
    .scale = 0.01f,
    .fuzz_out = 0.2f,
    .fuzz_in = 0.35f,
    .ring_width = 0.4f,
    .balance_in = 0.35f,
    .balance_out = 0.2f,
    .balance_width = 0.4f,
    .gnarl = 0.03f,
    .grain_scale = 1,
    .grain_scale_inclusive = true,
    .grain = 0.4f,
    .fuzz_grain = 0.2f,
};

KtStatus ki_load_function_cherry_colour(void *data) { return load(data); }
KtStatus ki_unload_function_cherry_colour(void *data) { return unload(data); }
KtStatus ki_uniforms_function_cherry_colour(void *data) { return prepare(data, kReplacements); }
KtStatus prevki_shader_function_cherry_colour(KtShaderProto *, void *globals, void *data) {
  return sample_point(globals, data);
}
KtStatus fullki_shader_function_cherry_colour(KtShaderProto *, void *globals, void *data) {
  return sample_area(globals, data);
}

}  // namespace

KtStatus kss_cherry_colour(void) {
  const auto params = parameters(kCherry);
  return register_kind("cherry", params,
                       {.preview = prevki_shader_function_cherry_colour,
                        .full = fullki_shader_function_cherry_colour,
                        .uniforms = ki_uniforms_function_cherry_colour,
                        .load = ki_load_function_cherry_colour,
                        .unload = ki_unload_function_cherry_colour},
                       kCherry.pattern_scale_first);
}
