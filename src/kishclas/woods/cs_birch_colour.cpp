// "birch" colour: pale birch: fine, light rings and a coarse grain. One of the six solid wood colours
// (cs_wood.h): this unit holds the kind's defaults and the values its uniforms entry
// puts in place of bad arguments.

#include "woods/cs_wood.h"
#include "ki_shclas.hpp"

namespace {

using namespace cs::wood;

// Places 3 to 12 and 15 marked standard keep the dictionary's default.
constexpr Defaults kBirch{
    .name = "birch",
    .scale = 0.005,
    .wood_colour = {0.67f, 0.44f, 0.28f},
    .ring_colour = {0.62f, 0.37f, 0.24f},
    .fuzz_in = 0.3,
    .fuzz_out = 0.3,
    .ring_width = 0.4,
    .gnarl = 0.07,
    .grain = 0.4,
    .fuzz_grain = 0.1,
    .grain_colour = {0.1f, 0.06f, 0.03f},
    .grain_scale = 0.05,
    .first_ring_width = 0.2,
    .fuzz_hint = {0, 0.9},
    .fuzz_grain_hint = {0, 0.5},
    .standard = bit(3) | bit(5) | bit(7) | bit(9) | bit(11) | bit(12),
    .pattern_scale_uid = 63,
    .pattern_scale_first = false,
};

constexpr Replacements kReplacements{
    .scale = 0.005f,
    .fuzz_out = 0.3f,
    .fuzz_in = 0.3f,
    .ring_width = 0.2f,
    .balance_in = 0.3f,
    .balance_out = 0.3f,
    .balance_width = 0.2f,
    .gnarl = 0.07f,
    .grain_scale = 0.05f,
    .grain_scale_inclusive = false,
    .grain = 0.4f,
    .fuzz_grain = 0.1f,
};

KtStatus ki_load_function_birch_colour(void *data) { return load(data); }
KtStatus ki_unload_function_birch_colour(void *data) { return unload(data); }
KtStatus ki_uniforms_function_birch_colour(void *data) { return prepare(data, kReplacements); }
KtStatus prevki_shader_function_birch_colour(KtShaderProto *, void *globals, void *data) {
  return sample_point(globals, data);
}
KtStatus fullki_shader_function_birch_colour(KtShaderProto *, void *globals, void *data) {
  return sample_area(globals, data);
}

}  // namespace

KtStatus kss_birch_colour(void) {
  const auto params = parameters(kBirch);
  return register_kind("birch", params,
                       {.preview = prevki_shader_function_birch_colour,
                        .full = fullki_shader_function_birch_colour,
                        .uniforms = ki_uniforms_function_birch_colour,
                        .load = ki_load_function_birch_colour,
                        .unload = ki_unload_function_birch_colour},
                       kBirch.pattern_scale_first);
}
