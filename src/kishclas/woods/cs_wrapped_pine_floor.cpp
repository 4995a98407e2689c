// "wrapped pine floor" colour: yellow pine floorboards with a strong gnarl. One of the six wrapped plank
// floor colours (cs_floor.h): this unit holds the kind's values and its entries.

#include "woods/cs_floor.h"
#include "ki_shclas.hpp"

namespace {

using namespace cs::floor;

// Supplies the fixed values from which registration makes the parameter table and which the load,
// uniforms and unload entries pass to the shared floor code. The preview and full entries then
// shade from globals and data, without seeing the constant. The boards have one strip each and are
// about 13 times as long as wide (4 against 0.3). A field left out of this list would silently
// take Kind's default, so add new ones here explicitly.
constexpr Kind kPine{
    .name = "wrapped pine floor",
    .own_replication = false,
    .replication = 3,
    .strips = 1,
    .offset = 0.2,
    .groove_width = 0.004,
    .groove_colour = {0.05f, 0.05f, 0},
    .variation = 0,
    .variation_hint = {0, 0.75},
    .pattern_scale = 0.03,
    .wood_colour = {0.92f, 0.79f, 0.58f},
    .ring_colour = {0.82f, 0.55f, 0.3f},
    .fuzz_in = 0.4,
    .fuzz_out = 0.1,
    .ring_width = 0.4,
    .fuzz_in_hint = {0, 1},
    .fuzz_out_hint = {0, 1},
    .gnarl = 0.2,
    .gnarl_hint = {0, 2},
    .grain = 0.2,
    .grain_hint = {0, 2},
    .fuzz_grain = 0.1,
    .grain_colour = {0.32f, 0.15f, 0.07f},
    .grain_scale = 0.2,
    .first_length = 4,
    .first_length_hint = {0.0001, 1},
    .first_width = 0.3,
    .first_width_hint = {0.0001, 1},
    .effective_width = false,
    .flags_at_preparation = false,
};

// Load, unload and uniforms must name the same constant; mixing in another kind's would compile,
// since they share the type Kind.
KtStatus ki_load_function_wrapped_pine_floor_colour(void *data) { return load(data, kPine); }
KtStatus ki_unload_function_wrapped_pine_floor_colour(void *data) { return unload(data, kPine); }
KtStatus ki_uniforms_function_wrapped_pine_floor_colour(void *data) { return prepare(data, kPine); }
// The unnamed prototype parameter is unused, but the signature has to keep it to match the full
// entry and the shader role it is registered for.
KtStatus prevki_shader_function_wrapped_pine_floor_colour(KtShaderProto *, void *globals, void *data) {
  return sample_point(globals, data);
}
KtStatus fullki_shader_function_wrapped_pine_floor_colour(KtShaderProto *, void *globals, void *data) {
  return sample_area(globals, data);
}

}  // namespace

// Returns the registration's status as it is, so a caller sees a failure directly.
KtStatus kss_wrapped_pine_floor_colour(void) {
  const auto params = parameters(kPine);
  return register_kind(kPine, params,
                       {.preview = prevki_shader_function_wrapped_pine_floor_colour,
                        .full = fullki_shader_function_wrapped_pine_floor_colour,
                        .uniforms = ki_uniforms_function_wrapped_pine_floor_colour,
                        .load = ki_load_function_wrapped_pine_floor_colour,
                        .unload = ki_unload_function_wrapped_pine_floor_colour});
}
