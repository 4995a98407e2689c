// "base" colour: the surface colour is the incoming colour, in software and in the
// real-time program alike.

#include "lt_internal.h"

namespace {

using namespace lt;

KtStatus ki_shader_function_base_colour(KtShaderProto *, void *globals, void *) {
  KtShaderGlobals *g = globals_of(globals);
  g->Co = *g->Ci;
  return 0;
}

// The generated program needs Ci and Co.
KtStatus ki_uniforms_function_base_colour(void *data) {
  data_of(data)->flags[kWordProgram] |= kProgramCi | kProgramCo;
  return 0;
}

// One statement serves both languages.
constexpr auto kProgram = sf::hex_lower("Co = Ci;");
constexpr const char *kGlobals[] = {"Ci", "Co"};
constexpr KtNat32 kCapabilities[] = {kColourKind};

}  // namespace

KtStatus kss_base_colour(void) {
  return register_shader({.name = "base",
                          .class_id = KI_SHADER_CLASS_COLOUR,
                          .version = KI_VERSION_RAVD56,
                          .globals = kGlobals,
                          .flags = flags_of(kNoCoordinates, 0),
                          .roles = {.preview = ki_shader_function_base_colour,
                                    .full = ki_shader_function_base_colour,
                                    .uniforms = ki_uniforms_function_base_colour},
                          .cg = kProgram.c_str(),
                          .glsl = kProgram.c_str(),
                          .capabilities = kCapabilities});
}
