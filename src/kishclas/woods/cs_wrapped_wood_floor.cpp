// "wrapped wood floor" colour: a pale generic wood in squares of narrow strips. One of the six wrapped plank
// floor colours (cs_floor.h): this unit holds the kind's values and its entries.
// Squares give each strip the width pl / strips: the groove replacement follows it.

#include "woods/cs_floor.h"
#include "ki_shclas.hpp"

namespace {

using namespace cs::floor;

constexpr Kind kWood{
    .name = "wrapped wood floor",
    .own_replication = true,
    .replication = 1,
    .strips = 4,
    .offset = 0.5,
    .groove_width = 0.02,
    .groove_colour = {0.05f, 0.05f, 0},
    .variation = 0.1,
    .variation_hint = {0, 0.5},
    .pattern_scale = 0.01,
    .wood_colour = {1, 0.96f, 0.8f},
    .ring_colour = {0.98f, 0.85f, 0.53f},
    .fuzz_in = 0.3,
    .fuzz_out = 0.1,
    .ring_width = 0.5,
    .fuzz_in_hint = {0, 1},
    .fuzz_out_hint = {0, 1},
    .gnarl = 0.5,
    .gnarl_hint = {0, 2},
    .grain = 0,
    .grain_hint = {0, 2},
    .fuzz_grain = 0.3,
    .grain_colour = {0.15f, 0.05f, 0.05f},
    .grain_scale = 0.4,
    .first_length = 0.4,
    .first_length_hint = {0.0001, 1},
    .first_width = 0.1,
    .first_width_hint = {0.0001, 1},
    .effective_width = true,
    .flags_at_preparation = false,
};

KtStatus ki_load_function_wrapped_wood_floor_colour(void *data) { return load(data, kWood); }
KtStatus ki_unload_function_wrapped_wood_floor_colour(void *data) { return unload(data, kWood); }
KtStatus ki_uniforms_function_wrapped_wood_floor_colour(void *data) { return prepare(data, kWood); }
KtStatus prevki_shader_function_wrapped_wood_floor_colour(KtShaderProto *, void *globals, void *data) {
  return sample_point(globals, data);
}
KtStatus fullki_shader_function_wrapped_wood_floor_colour(KtShaderProto *, void *globals, void *data) {
  return sample_area(globals, data);
}

}  // namespace

KtStatus kss_wrapped_wood_floor_colour(void) {
  const auto params = parameters(kWood);
  return register_kind(kWood, params,
                       {.preview = prevki_shader_function_wrapped_wood_floor_colour,
                        .full = fullki_shader_function_wrapped_wood_floor_colour,
                        .uniforms = ki_uniforms_function_wrapped_wood_floor_colour,
                        .load = ki_load_function_wrapped_wood_floor_colour,
                        .unload = ki_unload_function_wrapped_wood_floor_colour});
}
