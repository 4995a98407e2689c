// "wrapped birch floor" colour: pale birch planks, laid as floorboards. One of the six wrapped plank
// floor colours (cs_floor.h): this unit holds the kind's values and its entries.

#include "woods/cs_floor.h"
#include "ki_shclas.hpp"

namespace {

using namespace cs::floor;

// Feeds one constant to both sides of the shader: registration derives the parameter table from
// it, and the load, unload and uniforms entries hand the same constant to the shared floor code.
// The two shading entries are not given it, so what they know of this kind has to reach them
// through their data or globals. The initialisers must stay in the order in which Kind declares
// its fields, as C++ requires. The boards are long: length 4 to width 0.3 is about 13 to 1.
constexpr Kind kBirch{
    .name = "wrapped birch floor",
    .own_replication = false,
    .replication = 3,
    .strips = 1,
    .offset = 0.2,
    .groove_width = 0.004,
    .groove_colour = {0.05f, 0.05f, 0},
    .variation = 0,
    .variation_hint = {0, 0.5},
    .pattern_scale = 0.005,
    .wood_colour = {0.67f, 0.44f, 0.28f},
    .ring_colour = {0.62f, 0.37f, 0.24f},
    .fuzz_in = 0.3,
    .fuzz_out = 0.3,
    .ring_width = 0.2,
    .fuzz_in_hint = {0.1, 1},
    .fuzz_out_hint = {0.1, 1},
    .gnarl = 0.07,
    .gnarl_hint = {0, 2},
    .grain = 0.4,
    .grain_hint = {0, 2},
    .fuzz_grain = 0.1,
    .grain_colour = {0.1f, 0.06f, 0.03f},
    .grain_scale = 0.05,
    .first_length = 4,
    .first_length_hint = {0.3, 1},
    .first_width = 0.3,
    .first_width_hint = {0.1, 1},
    .effective_width = false,
    .flags_at_preparation = false,
};

KtStatus ki_load_function_wrapped_birch_floor_colour(void *data) { return load(data, kBirch); }
KtStatus ki_unload_function_wrapped_birch_floor_colour(void *data) { return unload(data, kBirch); }
KtStatus ki_uniforms_function_wrapped_birch_floor_colour(void *data) { return prepare(data, kBirch); }
// Ignores the prototype and forwards the rest; a new value in kBirch has no direct path into this
// call.
KtStatus prevki_shader_function_wrapped_birch_floor_colour(KtShaderProto *, void *globals, void *data) {
  return sample_point(globals, data);
}
KtStatus fullki_shader_function_wrapped_birch_floor_colour(KtShaderProto *, void *globals, void *data) {
  return sample_area(globals, data);
}

}  // namespace

// Sits outside the unnamed namespace so that other units can call it, while the entries above are
// reachable from elsewhere just by the pointers handed over here. The status of register_kind is
// returned unchanged.
KtStatus kss_wrapped_birch_floor_colour(void) {
  const auto params = parameters(kBirch);
  return register_kind(kBirch, params,
                       {.preview = prevki_shader_function_wrapped_birch_floor_colour,
                        .full = fullki_shader_function_wrapped_birch_floor_colour,
                        .uniforms = ki_uniforms_function_wrapped_birch_floor_colour,
                        .load = ki_load_function_wrapped_birch_floor_colour,
                        .unload = ki_unload_function_wrapped_birch_floor_colour});
}
