// "base" transparency: the outgoing transparency is the incoming one, colour and
// all; flag word 1 (2) marks the material as coloured-transparent.

#include "lt_internal.h"

namespace {

using namespace lt;

constexpr KtNat32 kColouredTransparency = 2;  // flag word 1

// Serves as both the preview and the full entry: copying one colour needs no sample position or
// footprint. It reads no instance data and leaves alpha untouched.
KtStatus ki_shader_function_base_transparency(KtShaderProto *, void *globals, void *) {
  KtShaderGlobals *g = globals_of(globals);
  // Ti is a pointer and must not be null; To lies in the globals themselves, so the colour is
  // copied by value.
  g->To = *g->Ti;
  return 0;
}

// Nothing to derive, as the shader registers neither parameters nor uniforms.
KtStatus ki_uniforms_function_base_transparency(void *) { return 0; }

// Names the globals the shader function reads and writes; keep it in step with that function.
constexpr const char *kGlobals[] = {"Ti", "To"};
constexpr KtNat32 kCapabilities[] = {kTransparencyKind};

}  // namespace

KtStatus kss_base_transparency(void) {
  return register_shader({.name = "base",
                          .class_id = KI_SHADER_CLASS_TRANSPARENCY,
                          .version = KI_VERSION_RAVD56,
                          .globals = kGlobals,
                          .flags = flags_of(kNoCoordinates, kColouredTransparency),
                          .roles = {.preview = ki_shader_function_base_transparency,
                                    .full = ki_shader_function_base_transparency,
                                    .uniforms = ki_uniforms_function_base_transparency},
                          .capabilities = kCapabilities});
}
