// The inner-pair protocol of the wood, floor and granite displacements (cs_inner_bump.h).

#include "cs_inner_bump.h"

#include "ki_support.hpp"

namespace cs::inner {

namespace {

// The inner shaders live in the instance's uniforms as plain pointers; a slot may be null, which
// prepare and unload check.
KtShader *slot_of(const KtShaderData *d, KtNat32 slot) { return static_cast<KtShader *>(d->uniforms[slot].value.ptr); }

// The value is built as a plain pointer and then retagged, so that it is passed as a shader
// argument.
_data shader_value(KtShader *s) {
  _data v = ki::data_ptr(s);
  v.type = KI_TYPE_SHADER;
  return v;
}

}  // namespace

_data real(KtFloat v) { return ki::data_float(v); }

_data grey(KtFloat level) {
  _data v = ki::data_none();
  v.type = KI_TYPE_COLOUR;
  v.value.colour = KtColour{level, level, level};
  return v;
}

_data enumerated(KtNat32 v) {
  _data e = ki::data_none();
  e.type = KI_TYPE_ENUM;
  e.value.enumeration = v;
  return e;
}

// The status of the call is dropped, so an argument that the shader refuses goes unnoticed here.
void pass(KtShader *colour, const char *name, const _data &v) { KiShaderSetArg(colour, name, &v); }

// Creates the pair once per instance, still without arguments; prepare fills them in. The wrapped
// flag replaces the texture word that register_inner sets to none.
void load(KtShaderData *d, const InnerBump &bump) {
  d->uniforms[kInnerColour].value.ptr = KiShaderCreate(KI_SHADER_CLASS_COLOUR, bump.name);
  d->uniforms[kInnerRelief].value.ptr = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, "colour displacement");
  if (bump.wrapped) d->flags[unit::kWordTexture] = unit::kTextureWrapped;
}

// Hands the instance's arguments down to the pair. The colour shader has to be complete and reset
// before the relief is, and if either is absent neither is touched.
void prepare(KtShaderData *d, const InnerBump &bump) {
  KtShader *colour = slot_of(d, kInnerColour), *relief = slot_of(d, kInnerRelief);
  if (colour && relief) {
    bump.pass_on(colour, d->args);
    KiShaderReset(colour);
    // The relief's own reset reads the colour's "scale" set above.
    pass(relief, "colour shader", shader_value(colour));
    pass(relief, "amplitude", d->args[kAmplitudeArg]);
    pass(relief, "view dependent sampling", ki::data_bool(1));
    KiShaderReset(relief);
  }
  d->last_reset = d->last_change - 1;  // never up to date: every reset passes the arguments on
}

// Runs just the relief, which got the colour shader as an argument in prepare.
KtStatus shade(KtShaderProto *, void *, void *data) {
  return KiShaderExecute(slot_of(unit::data_of(data), kInnerRelief));
}

// Destroys the relief first, because it refers to the colour shader. The slots are cleared
// afterwards, so a second unload finds nothing to destroy.
KtStatus unload(void *data) {
  KtShaderData *d = unit::data_of(data);
  if (KtShader *relief = slot_of(d, kInnerRelief)) KiShaderDestroy(relief);
  if (KtShader *colour = slot_of(d, kInnerColour)) KiShaderDestroy(colour);
  d->uniforms[kInnerRelief].value.ptr = nullptr;
  d->uniforms[kInnerColour].value.ptr = nullptr;
  return 0;
}

namespace {

constexpr sf::Param kInnerSlots[] = {unit::unnamed(KI_TYPE_SHADER), unit::unnamed(KI_TYPE_SHADER)};
constexpr KtNat32 kCapabilities[] = {unit::kDisplacementCapability};

}  // namespace

// Registers one displacement of the family. The parameters prepare and load hide the functions of
// the same names: those also need an InnerBump, so each displacement supplies its own entry
// points, while shade and unload are shared.
KtStatus register_inner(const char *name, std::span<const sf::Param> params, KtShaderDataMethod prepare,
                        KtShaderDataMethod load) {
  sf::Flags flags = sf::flags_with(unit::kTextureNone, 0);
  flags[unit::kWordState] = unit::kStateShaderArguments;
  return sf::register_shader({.name = name,
                              .class_id = KI_SHADER_CLASS_DISPLACEMENT,
                              .version = KI_VERSION_RAVD76,
                              .params = params,
                              .uniforms = kInnerSlots,
                              .flags = flags,
                              .roles = {.preview = shade, .full = shade, .uniforms = prepare, .load = load,
                                        .unload = unload},
                              .capabilities = kCapabilities});
}

}  // namespace cs::inner
