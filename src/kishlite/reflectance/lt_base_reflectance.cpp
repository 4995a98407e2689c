// "base" reflectance: the surface colour modulated by the incoming colour. Its two
// arguments are predefined ones that the shader database and the shading core read
// and set by name; the shader itself never reads them.

#include "lt_internal.h"

namespace {

using namespace lt;

KtStatus ki_shader_function_base_reflectance(KtShaderProto *, void *globals, void *) {
  KtShaderGlobals *g = globals_of(globals);
  const KtColour &ci = *g->Ci;
  g->Co.r *= ci.r;
  g->Co.g *= ci.g;
  g->Co.b *= ci.b;
  return 0;
}

KtStatus ki_uniforms_function_base_reflectance(void *) { return 0; }

constexpr sf::Param kParams[] = {predefined("reflectance kd", KI_TYPE_FLOAT, sf::num(0), 5),
                                 predefined("reflectance kt", KI_TYPE_FLOAT, sf::num(0), 6)};
constexpr const char *kGlobals[] = {"Ci", "Co"};
constexpr KtNat32 kCapabilities[] = {kReflectanceKind};

}  // namespace

KtStatus kss_base_reflectance(void) {
  return register_shader({.name = "base",
                          .class_id = KI_SHADER_CLASS_REFLECTANCE,
                          .version = KI_VERSION_RAVD56,
                          .params = kParams,
                          .globals = kGlobals,
                          .flags = flags_of(kNoCoordinates, 0),
                          .roles = {.preview = ki_shader_function_base_reflectance,
                                    .full = ki_shader_function_base_reflectance,
                                    .uniforms = ki_uniforms_function_base_reflectance},
                          .capabilities = kCapabilities});
}
