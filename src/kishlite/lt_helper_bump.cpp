// The instance protocol of the displacements that bump through a helper colour and a
// "colour displacement" (lt_helper_bump.h).

#include "lt_helper_bump.h"

#include "ki_support.hpp"
#include "lt_bump.h"

namespace lt {

namespace {

constexpr const char kColourDisplacement[] = "colour displacement";
constexpr const char *kDisplacementLibraries[] = {"KSD displacement"};
// Word 4 of the default flags: the shader carries real-time texts of its own.
constexpr KtNat32 kHelperBumpState = 16;
// Word 0 starts without coordinates for every helper-based shader; load_helpers switches it on per
// instance, for the surface patterns only.
constexpr sf::Flags kHelperBumpFlags = {kNoCoordinates, 0, 4, 35, kHelperBumpState, 0, 0, 0, 0};

// Null when the creation at load failed or after unload, so callers test the result before using
// it.
KtShader *helper(const KtShaderData *d, HelperSlot slot) { return static_cast<KtShader *>(d->uniforms[slot].value.ptr); }

// The value carries the bare pointer, retagged from a plain pointer to a shader; the slot in the
// uniforms remains the owner.
_data shader_value(KtShader *s) {
  _data v = ki::data_ptr(s);
  v.type = KI_TYPE_SHADER;
  return v;
}

}  // namespace

_data float_value(KtFloat v) { return ki::data_float(v); }

// Three equal channels make the colour's brightness follow the level directly, which the relief
// then reads as height.
_data grey_value(KtFloat level) {
  _data v = ki::data_none();
  v.type = KI_TYPE_COLOUR;
  v.value.colour = KtColour{level, level, level};
  return v;
}

void pass(KtShader *helper, const char *name, const _data &v) { KiShaderSetArg(helper, name, &v); }

// Neither creation is checked here: an empty slot is handled by the reset, shading and unload
// entries. The program word is OR-ed for a surface pattern but replaced for a solid one, so bits
// set earlier survive only in the first case.
void load_helpers(KtShaderData *d, const HelperBump &bump) {
  d->uniforms[kHelperColour].value.ptr = KiShaderCreate(KI_SHADER_CLASS_COLOUR, bump.colour);
  d->uniforms[kHelperDisplacement].value.ptr = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, kColourDisplacement);
  switch (bump.space) {
    case BumpSpace::surface:
      d->flags[kWordCoordinates] = kSurfaceCoordinates;
      d->flags[kWordProgram] |= kWrappedBumpProgram;
      break;
    case BumpSpace::solid:
      d->flags[kWordProgram] = kSolidBumpProgram;
      break;
    case BumpSpace::solid_without_program:
      break;
  }
}

// The colour is set and reset before the relief that samples it. Since pass_on runs before
// program_uniforms, an argument clamped in the latter reaches the colour one reset later: a fuzz
// of 1.5 is passed on as it is, becomes 1 in the argument, and the next reset passes 1. The
// real-time uniforms are filled even when a helper is absent.
void reset_helpers(KtShaderData *d, const HelperBump &bump) {
  KtShader *colour = helper(d, kHelperColour), *relief = helper(d, kHelperDisplacement);
  if (colour && relief) {
    bump.pass_on(colour, d->args);
    KiShaderReset(colour);
    pass(relief, "colour shader", shader_value(colour));
    pass(relief, "amplitude", float_value(d->args[kAmplitudeArg].value.flt));
    pass(relief, "view dependent sampling", ki::data_bool(1));
    KiShaderReset(relief);
  }
  bump.program_uniforms(d);
  KsShaderDataMarkInvalid(d);
}

KtStatus shade_through_helpers(KtShaderProto *, void *, void *data) {
  if (KtShader *relief = helper(data_of(data), kHelperDisplacement)) KiShaderExecute(relief);
  return 0;
}

KtStatus unload_helpers(void *data) {
  KtShaderData *d = data_of(data);
  // The list order is the destruction order: the relief holds a pointer to the colour, so it goes
  // first. Clearing each slot keeps a repeated unload from destroying a helper twice.
  for (HelperSlot slot : {kHelperDisplacement, kHelperColour}) {
    if (KtShader *s = helper(d, slot)) KiShaderDestroy(s);
    d->uniforms[slot].value.ptr = nullptr;
  }
  return 0;
}

// Starts from the surface frame and drops its library list, so a solid pattern with real-time
// texts must name its libraries itself.
sf::Shader solid_helper_bump_shader(const char *name, KtShaderDataMethod uniforms, KtShaderDataMethod load) {
  sf::Shader sh = helper_bump_shader(name, uniforms, load);
  sh.gpu_libraries = {};
  return sh;
}

// The lists named here are constants at namespace scope, so they outlive the frame returned by
// value.
sf::Shader helper_bump_shader(const char *name, KtShaderDataMethod uniforms, KtShaderDataMethod load) {
  return {.name = name,
          .class_id = KI_SHADER_CLASS_DISPLACEMENT,
          .version = KI_VERSION_RAVD76,
          .flags = kHelperBumpFlags,
          .roles = {.preview = shade_through_helpers,
                    .full = shade_through_helpers,
                    .uniforms = uniforms,
                    .load = load,
                    .unload = unload_helpers},
          .gpu_libraries = kDisplacementLibraries,
          .capabilities = kDisplacementCapabilities};
}

}  // namespace lt
