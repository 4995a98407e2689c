// "wrapped oak floor" colour: brown oak squares with wide grooves and varied planks. One of the six wrapped plank
// floor colours (cs_floor.h): this unit holds the kind's values and its entries.

#include "woods/cs_floor.h"
#include "ki_shclas.hpp"

namespace {

using namespace cs::floor;

// Binds one set of oak values to the shared floor code: registration publishes parameters made
// from it, and the load, uniforms and unload entries pass it along with the instance's data. The
// point and area entries work from globals and data alone. Four strips of first_width 0.25 fill
// first_length 1, so the unit is square; changing one of the three numbers alone breaks that. The
// variation of 0.5 already stands at the top of its hint range.
constexpr Kind kOak{
    .name = "wrapped oak floor",
    .own_replication = true,
    .replication = 1,
    .strips = 4,
    .offset = 0,
    .groove_width = 0.012,
    .groove_colour = {0.1f, 0.05f, 0.02f},
    .variation = 0.5,
    .variation_hint = {0, 0.5},
    .pattern_scale = 0.03,
    .wood_colour = {0.57f, 0.29f, 0.12f},
    .ring_colour = {0.3f, 0.18f, 0.06f},
    .fuzz_in = 0.15,
    .fuzz_out = 0.4,
    .ring_width = 0.4,
    .fuzz_in_hint = {0, 1},
    .fuzz_out_hint = {1, 1},
    .gnarl = 0.3,
    .gnarl_hint = {0, 2},
    .grain = 0.3,
    .grain_hint = {0, 2},
    .fuzz_grain = 0.5,
    .grain_colour = {0, 0, 0},
    .grain_scale = 0.2,
    .first_length = 1,
    .first_length_hint = {0.0001, 1},
    .first_width = 0.25,
    .first_width_hint = {0.0001, 1},
    .effective_width = false,
    .flags_at_preparation = false,
};

KtStatus ki_load_function_wrapped_oak_floor_colour(void *data) { return load(data, kOak); }
KtStatus ki_unload_function_wrapped_oak_floor_colour(void *data) { return unload(data, kOak); }
// Takes the constant again, as load does, so preparation can still consult the kind's fixed values
// and not just what the data block holds.
KtStatus ki_uniforms_function_wrapped_oak_floor_colour(void *data) { return prepare(data, kOak); }
KtStatus prevki_shader_function_wrapped_oak_floor_colour(KtShaderProto *, void *globals, void *data) {
  return sample_point(globals, data);
}
KtStatus fullki_shader_function_wrapped_oak_floor_colour(KtShaderProto *, void *globals, void *data) {
  return sample_area(globals, data);
}

}  // namespace

// The designated names tie each function to its role, which matters because load, unload and
// uniforms share one signature and a swap would still compile.
KtStatus kss_wrapped_oak_floor_colour(void) {
  const auto params = parameters(kOak);
  return register_kind(kOak, params,
                       {.preview = prevki_shader_function_wrapped_oak_floor_colour,
                        .full = fullki_shader_function_wrapped_oak_floor_colour,
                        .uniforms = ki_uniforms_function_wrapped_oak_floor_colour,
                        .load = ki_load_function_wrapped_oak_floor_colour,
                        .unload = ki_unload_function_wrapped_oak_floor_colour});
}
