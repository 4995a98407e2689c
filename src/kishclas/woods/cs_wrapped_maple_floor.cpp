// "wrapped maple floor" colour: light maple floorboards with a fine grain. One of the six wrapped plank
// floor colours (cs_floor.h): this unit holds the kind's values and its entries.
// The texture kind is set by the uniforms entry rather than at load.

#include "woods/cs_floor.h"
#include "ki_shclas.hpp"

namespace {

using namespace cs::floor;

constexpr Kind kMaple{
    .name = "wrapped maple floor",
    .own_replication = false,
    .replication = 3,
    .strips = 1,
    .offset = 0.2,
    .groove_width = 0.004,
    .groove_colour = {0.05f, 0.05f, 0},
    .variation = 0,
    .variation_hint = {0, 0.5},
    .pattern_scale = 0.035,
    .wood_colour = {0.72f, 0.6f, 0.42f},
    .ring_colour = {0.6f, 0.5f, 0.32f},
    .fuzz_in = 0.3,
    .fuzz_out = 0.28,
    .ring_width = 0.4,
    .fuzz_in_hint = {0.1, 1},
    .fuzz_out_hint = {0.1, 1},
    .gnarl = 0.04,
    .gnarl_hint = {0, 0.2},
    .grain = 0.4,
    .grain_hint = {0, 1},
    .fuzz_grain = 0.2,
    .grain_colour = {0.1f, 0.06f, 0.03f},
    .grain_scale = 0.1,
    .first_length = 4,
    .first_length_hint = {0.0001, 1},
    .first_width = 0.3,
    .first_width_hint = {0.0001, 1},
    .effective_width = false,
    .flags_at_preparation = true,
};

KtStatus ki_load_function_wrapped_maple_floor_colour(void *data) { return load(data, kMaple); }
KtStatus ki_unload_function_wrapped_maple_floor_colour(void *data) { return unload(data, kMaple); }
KtStatus ki_uniforms_function_wrapped_maple_floor_colour(void *data) { return prepare(data, kMaple); }
KtStatus prevki_shader_function_wrapped_maple_floor_colour(KtShaderProto *, void *globals, void *data) {
  return sample_point(globals, data);
}
KtStatus fullki_shader_function_wrapped_maple_floor_colour(KtShaderProto *, void *globals, void *data) {
  return sample_area(globals, data);
}

}  // namespace

KtStatus kss_wrapped_maple_floor_colour(void) {
  const auto params = parameters(kMaple);
  return register_kind(kMaple, params,
                       {.preview = prevki_shader_function_wrapped_maple_floor_colour,
                        .full = fullki_shader_function_wrapped_maple_floor_colour,
                        .uniforms = ki_uniforms_function_wrapped_maple_floor_colour,
                        .load = ki_load_function_wrapped_maple_floor_colour,
                        .unload = ki_unload_function_wrapped_maple_floor_colour});
}
