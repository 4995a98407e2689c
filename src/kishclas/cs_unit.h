// Inside the classic shader library: the shape every built-in shader unit shares.
//
// A unit is one source file holding one shader:
//   1. its entry functions (ki_load_function_<shader>_<class>, the unload, the
//      uniforms entry and the two shading entries prevki_/fullki_shader_function_...),
//      local to the file;
//   2. its constant rows, made with the builders below: the arguments in the order
//      of the parameter list, the parameter histories (sf::History, positions in
//      that list: current definition first), the uniforms (uid = position);
//   3. its descriptor kss_<shader>_<class> (cut to 31 characters), which hands one
//      sf::Shader table to ki::shframe::register_shader and answers the commit's
//      status. KiInitialiseShaders (kiitface/if_shaders.cpp) runs it at its place in
//      the start-up order, after the dictionary of standard arguments.
//
// The database reaches a unit only through its entries: the shading entries get
// (prototype, the calling thread's globals, the data block), the others the data
// block alone. Arguments and uniforms are addressed by position, never by name.
// Program texts are stored hex-encoded (sf::hex); their records name the GPU
// libraries the texts call.
#ifndef KI_CS_UNIT_H
#define KI_CS_UNIT_H

#include "ki_noise.h"
#include "ki_shader_frame.hpp"
#include "kishaddb.h"
#include "kishader.h"
#include "kishslte.h"

namespace cs::unit {

namespace sf = ki::shframe;

inline KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }
inline KtShaderGlobals *globals_of(void *globals) { return static_cast<KtShaderGlobals *>(globals); }

// The module number of the diagnostics a preparation entry raises about an argument.
constexpr KtNat32 kArgumentDiagnostics = 5;
// Reports a bad argument value (0x20000012, no arguments); the entry goes on with a
// replacement value.
void complain(KtNat32 message);

// Capability codes of the shader classes.
constexpr KtNat32 kColourCapability = 0, kDisplacementCapability = 3;

// Flag words: word 0 the texture kind, word 4 the instance state (bit 0: the shader
// filters its own footprint, so the shading core keeps the anti-aliasing context).
constexpr KtNat32 kWordTexture = 0, kWordState = 4;
constexpr KtNat32 kTextureNone = 0, kTextureWrapped = 1, kTextureSolid = 2, kTextureFloor = 3;
constexpr KtNat32 kStatePrepared = 1;
// Words 2 and 3 are the same in every unit (sf::flags_with); word 4 of a displacement
// says that its arguments hold shaders.
constexpr KtNat32 kStateShaderArguments = 0x10;

// Argument flags: the unit's own (LOCAL), and its private slot kept out of the
// named arguments (LOCAL and PREDEF).
constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL;
constexpr KtBitfield kPrivate = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;

// An argument of the unit's own (KiParameterCreate with LOCAL).
constexpr sf::Param own(const char *name, KtType type, sf::Value def, KtNat32 version, KtNat32 uid,
                        sf::Limits range = sf::no_limits(), sf::Limits hint = sf::no_limits()) {
  return sf::Param{.name = name, .type = type, .flags = kOwn, .def = def, .version = version, .uid = uid,
                   .range = range, .hint = hint};
}
// An own enumeration whose range is the list of its values.
constexpr sf::Param choice(const char *name, sf::Value def, KtNat32 version, KtNat32 uid,
                           std::span<const KtNat32> values) {
  return sf::Param{.name = name, .type = KI_TYPE_ENUM, .flags = kOwn, .def = def, .version = version, .uid = uid,
                   .choices = values};
}
// The dictionary's definition of `uid` as it is when it is at least as recent as
// `floor`, else a copy at `floor` under the same uid.
constexpr sf::Param standard(KtNat32 uid, KtNat32 floor = KI_VERSION_RAVD60) {
  return sf::Param{.source = sf::Source::standard, .version = floor, .uid = uid};
}
// A copy of the dictionary's definition of `uid` at `version` with the unit's own
// uid and default; it keeps the standard name, range and hint.
constexpr sf::Param standard_copy(KtNat32 uid, KtNat32 version, KtNat32 own_uid, sf::Value def) {
  return sf::Param{.source = sf::Source::standard, .def = def, .version = version, .uid = uid, .own_uid = own_uid};
}
// The per-instance object slot of the arguments, private to the unit.
constexpr sf::Param private_data(const char *name, KtNat32 version, KtNat32 uid) {
  return sf::Param{.name = name, .type = KI_TYPE_POINTER, .flags = kPrivate, .def = sf::num(0), .version = version,
                   .uid = uid};
}

// Uniforms: a private slot that only the unit's entries read, and a value handed to
// the real-time programs of both languages.
constexpr sf::Param unnamed(KtType type) {
  return sf::Param{.source = sf::Source::uniform, .name = "Unnamed", .type = type, .flags = KI_PARAM_TYPE_UNIFORM};
}
constexpr KtBitfield kProgramUniform = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2;
constexpr sf::Param program_uniform(const char *name, KtType type) {
  return sf::Param{.source = sf::Source::uniform, .name = name, .type = type, .flags = kProgramUniform};
}

// A pattern object held in a data block's uniform (null when it could not be made).
inline _KtPattern *pattern_in(const KtShaderData *d, KtNat32 uniform) {
  return static_cast<_KtPattern *>(d->uniforms[uniform].value.ptr);
}
// Hands one value to a pattern argument as the given type.
KtStatus set_pattern_arg(_KtPattern *p, KtNat32 index, KtType type, const _data &value);

}  // namespace cs::unit

#endif
