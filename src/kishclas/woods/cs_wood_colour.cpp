// "wood" colour: a pale generic wood with wide rings and strong gnarl. One of the six solid wood colours
// (cs_wood.h): this unit holds the kind's defaults and the values its uniforms entry
// puts in place of bad arguments.

#include "woods/cs_wood.h"
#include "ki_shclas.hpp"

namespace {

using namespace cs::wood;

// Places 3 to 12 and 15 marked standard keep the dictionary's default.
constexpr Defaults kWood{
    .name = "wood",
    .scale = 0.01,
    .wood_colour = {1, 0.96f, 0.8f},
    .ring_colour = {0.98f, 0.85f, 0.53f},
    .fuzz_in = 0.3,
    .fuzz_out = 0.1,
    .ring_width = 0.5,
    .gnarl = 0.5,
    .grain = 0,
    .fuzz_grain = 0.3,
    .grain_colour = {0.15f, 0.05f, 0.05f},
    .grain_scale = 0.4,
    .first_ring_width = 0.5,
    .fuzz_hint = {0.1, 0.9},
    .fuzz_grain_hint = {0, 0.5},
    .standard = bit(5) | bit(6) | bit(15),
    .pattern_scale_uid = 63,
    .pattern_scale_first = false,
};

constexpr Replacements kReplacements{
    .scale = 0.01f,
    .fuzz_out = 0.1f,
    .fuzz_in = 0.3f,
    .ring_width = 0.5f,
    .balance_in = 0.3f,
    .balance_out = 0.1f,
    .balance_width = 0.5f,
    .gnarl = 0.5f,
    .grain_scale = 0.4f,
    .grain_scale_inclusive = false,
    .grain = 0,
    .fuzz_grain = 0.3f,
};

KtStatus ki_load_function_wood_colour(void *data) { return load(data); }
KtStatus ki_unload_function_wood_colour(void *data) { return unload(data); }
KtStatus ki_uniforms_function_wood_colour(void *data) { return prepare(data, kReplacements); }
KtStatus prevki_shader_function_wood_colour(KtShaderProto *, void *globals, void *data) {
  return sample_point(globals, data);
}
KtStatus fullki_shader_function_wood_colour(KtShaderProto *, void *globals, void *data) {
  return sample_area(globals, data);
}

}  // namespace

KtStatus kss_wood_colour(void) {
  const auto params = parameters(kWood);
  return register_kind("wood", params,
                       {.preview = prevki_shader_function_wood_colour,
                        .full = fullki_shader_function_wood_colour,
                        .uniforms = ki_uniforms_function_wood_colour,
                        .load = ki_load_function_wood_colour,
                        .unload = ki_unload_function_wood_colour},
                       kWood.pattern_scale_first);
}
