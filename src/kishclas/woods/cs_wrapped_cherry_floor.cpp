// "wrapped cherry floor" colour: dark red cherry in squares of four strips. One of the six wrapped plank
// floor colours (cs_floor.h): this unit holds the kind's values and its entries.

#include "woods/cs_floor.h"
#include "ki_shclas.hpp"

namespace {

using namespace cs::floor;

// Describes the colour once as a compile-time constant, which registration turns into parameters
// and which the load, uniforms and unload entries pass on to the shared floor code. Shading takes
// a separate path: its two entries forward globals and data without the constant. The lengths and
// strip count belong together: four strips of first_width 0.2 add up to first_length 0.8, which
// makes a square, so change them as a set.
constexpr Kind kCherry{
    .name = "wrapped cherry floor",
    .own_replication = true,
    .replication = 1,
    .strips = 4,
    .offset = 0,
    .groove_width = 0.005,
    .groove_colour = {0.05f, 0.05f, 0},
    .variation = 0,
    .variation_hint = {0, 0.5},
    .pattern_scale = 0.01,
    .wood_colour = {0.5f, 0.12f, 0.08f},
    .ring_colour = {0.4f, 0.1f, 0.05f},
    .fuzz_in = 0.35,
    .fuzz_out = 0.2,
    .ring_width = 0.4,
    .fuzz_in_hint = {0, 1},
    .fuzz_out_hint = {0, 1},
    .gnarl = 0.03,
    .gnarl_hint = {0, 2},
    .grain = 0.4,
    .grain_hint = {0, 2},
    .fuzz_grain = 0.2,
    .grain_colour = {0.1f, 0.06f, 0.03f},
    .grain_scale = 1,
    .first_length = 0.8,
    .first_length_hint = {0.0001, 1},
    .first_width = 0.2,
    .first_width_hint = {0.0001, 1},
    .effective_width = false,
    .flags_at_preparation = false,
};

// The constant has static storage, so the reference passed here stays valid however long the
// shader instance lives.
KtStatus ki_load_function_wrapped_cherry_floor_colour(void *data) { return load(data, kCherry); }
KtStatus ki_unload_function_wrapped_cherry_floor_colour(void *data) { return unload(data, kCherry); }
KtStatus ki_uniforms_function_wrapped_cherry_floor_colour(void *data) { return prepare(data, kCherry); }
KtStatus prevki_shader_function_wrapped_cherry_floor_colour(KtShaderProto *, void *globals, void *data) {
  return sample_point(globals, data);
}
// Differs from the preview entry in the sampler it calls, sample_area instead of sample_point; the
// arguments are the same.
KtStatus fullki_shader_function_wrapped_cherry_floor_colour(KtShaderProto *, void *globals, void *data) {
  return sample_area(globals, data);
}

}  // namespace

KtStatus kss_wrapped_cherry_floor_colour(void) {
  // The table is built from the same constant that register_kind receives, so the two cannot
  // disagree about this kind. It is a local and ends when this function returns.
  const auto params = parameters(kCherry);
  return register_kind(kCherry, params,
                       {.preview = prevki_shader_function_wrapped_cherry_floor_colour,
                        .full = fullki_shader_function_wrapped_cherry_floor_colour,
                        .uniforms = ki_uniforms_function_wrapped_cherry_floor_colour,
                        .load = ki_load_function_wrapped_cherry_floor_colour,
                        .unload = ki_unload_function_wrapped_cherry_floor_colour});
}
