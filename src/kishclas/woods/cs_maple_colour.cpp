// "maple" colour: light maple with soft rings. One of the six solid wood colours
// (cs_wood.h): this unit holds the kind's defaults and the values its uniforms entry
// puts in place of bad arguments.

#include "woods/cs_wood.h"
#include "ki_shclas.hpp"

namespace {

using namespace cs::wood;

// Places 3 to 12 and 15 marked standard keep the dictionary's default.
constexpr Defaults kMaple{
    .name = "maple",
    .scale = 0.035,
    .wood_colour = {0.72f, 0.6f, 0.42f},
    .ring_colour = {0.6f, 0.5f, 0.32f},
    .fuzz_in = 0.3,
    .fuzz_out = 0.28,
    .ring_width = 0.4,
    .gnarl = 0.04,
    .grain = 0.4,
    .fuzz_grain = 0.2,
    .grain_colour = {0.1f, 0.06f, 0.03f},
    .grain_scale = 0.1,
    .first_ring_width = 0.4,
    .fuzz_hint = {0.1, 1},
    .fuzz_grain_hint = {0, 0.5},
    .standard = bit(5) | bit(7) | bit(9) | bit(10) | bit(11),
    .pattern_scale_uid = 62,
    .pattern_scale_first = true,
};

constexpr Replacements kReplacements{
    .scale = 0.035f,
    .fuzz_out = 0.28f,
    .fuzz_in = 0.3f,
    .ring_width = 0.4f,
    .balance_in = 0.3f,
    .balance_out = 0.28f,
    .balance_width = 0.4f,
    .gnarl = 0.04f,
    .grain_scale = 0.1f,
    .grain_scale_inclusive = true,
    .grain = 0.4f,
    .fuzz_grain = 0.2f,
};

KtStatus ki_load_function_maple_colour(void *data) { return load(data); }
KtStatus ki_unload_function_maple_colour(void *data) { return unload(data); }
KtStatus ki_uniforms_function_maple_colour(void *data) { return prepare(data, kReplacements); }
KtStatus prevki_shader_function_maple_colour(KtShaderProto *, void *globals, void *data) {
  return sample_point(globals, data);
}
KtStatus fullki_shader_function_maple_colour(KtShaderProto *, void *globals, void *data) {
  return sample_area(globals, data);
}

}  // namespace

KtStatus kss_maple_colour(void) {
  const auto params = parameters(kMaple);
  return register_kind("maple", params,
                       {.preview = prevki_shader_function_maple_colour,
                        .full = fullki_shader_function_maple_colour,
                        .uniforms = ki_uniforms_function_maple_colour,
                        .load = ki_load_function_maple_colour,
                        .unload = ki_unload_function_maple_colour},
                       kMaple.pattern_scale_first);
}
