// The advanced shaders' descriptor pattern: what every descriptor of this library
// writes the same way on top of the shader frame (ki_shader_frame.hpp), so that a
// shader's source file holds its own tables and functions and nothing of the
// registration's mechanics.
//
// A descriptor is `KtStatus kss_<shader>()` returning ki::shframe::register_shader of
// its table:
//   - parameters in argument order: the current definition of each argument, then
//     the older ones; each own row with its uid (49 upwards), version word, range and
//     hint (rows below); a derived standard argument is a standard() row;
//   - histories: for each argument that changed form, its current and older
//     definitions by position (the shading functions read arguments by the same
//     positions);
//   - uniforms in uniform order (uid = position, version 0): "Unnamed" values the
//     shader computes, and the named ones its GPU programs read;
//   - default flags from advanced_flags (words 3 and 6 to 8 are the same for all);
//   - the capability list of its class (class_capability), the adaptors newest first
//     (the frame sets entry 16 once for each, in table order), and its hex-encoded
//     GPU texts with their helper texts and libraries.
#ifndef KI_PO_SHADERS_HPP
#define KI_PO_SHADERS_HPP

#include "ki_shader_frame.hpp"
#include "ki_param.h"

namespace po::shaders {

using namespace ki::shframe;

/* Parameter kinds of the library's tables. */
constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL;
constexpr KtBitfield kOwnScale = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_SCALE;
constexpr KtBitfield kOwnDimension = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_DIMENSION;
constexpr KtBitfield kPredefined = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
constexpr KtBitfield kUniform = KI_PARAM_TYPE_UNIFORM;
constexpr KtBitfield kGpuUniform = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2;
constexpr KtBitfield kCgTexture = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_TEXTURE;
constexpr KtBitfield kGlslTexture = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_OPENGL2 | KI_PARAM_TYPE_TEXTURE;

/* Predefined arguments through which the shading core's material queries read a
 * reflectance's diffuse reflectance and specular transmission. */
constexpr KtNat32 kReflectanceKdUid = 5, kReflectanceKtUid = 6;

/* The values of a boolean argument's range. */
constexpr KtNat32 kFalseTrue[] = {0, 1};

/* The default flag words of an advanced shader: words 0, 1, 2, 4 and 5 are the
 * shader's; word 3 is 35 and words 6 to 8 start cleared in every one of them. */
constexpr Flags advanced_flags(KtNat32 w0, KtNat32 w1, KtNat32 w2, KtNat32 w4, KtNat32 w5) {
  return {w0, w1, w2, 35, w4, w5, 0, 0, 0};
}

/* The capability every shader of a class declares: its class code counted from the
 * colour class (0 colour, 1 reflectance, 2 transparency, 3 displacement, 5
 * foreground, 11 tone). */
template <KtNat32 Class> constexpr KtNat32 class_capability[] = {Class - KI_SHADER_CLASS_COLOUR};

/* An own argument (kind kOwn unless given). */
constexpr Param own(const char *name, KtType type, Value def, KtNat32 uid, KtNat32 version, Limits range = {},
                    Limits hint = {}, KtBitfield flags = kOwn) {
  return {.name = name, .type = type, .flags = flags, .def = def, .version = version, .uid = uid, .range = range,
          .hint = hint};
}
/* An own boolean argument, whose range holds false and true. */
constexpr Param own_boolean(const char *name, bool def, KtNat32 uid, KtNat32 version) {
  Param p = own(name, KI_TYPE_BOOLEAN, num(def ? 1 : 0), uid, version);
  p.choices = kFalseTrue;
  return p;
}
/* "reflectance kd" and "reflectance kt", which a reflectance's uniforms keep up to date. */
constexpr Param reflectance_kd(KtNat32 version) {
  return own("reflectance kd", KI_TYPE_FLOAT, num(0), kReflectanceKdUid, version, {}, {}, kPredefined);
}
constexpr Param reflectance_kt(KtNat32 version) {
  return own("reflectance kt", KI_TYPE_FLOAT, num(0), kReflectanceKtUid, version, {}, {}, kPredefined);
}
/* A standard argument of the dictionary under a uid of the shader's own, with the
 * shader's default and version: name, type, constraints and texts are the
 * dictionary's, and the copy is marked with the standard uid. */
constexpr Param standard(KtNat32 standard_uid, Value def, KtNat32 uid, KtNat32 version) {
  return {.source = Source::standard, .def = def, .version = version, .uid = standard_uid, .own_uid = uid};
}
/* A uniform: "Unnamed" for a value only the shading functions read, else the name
 * its GPU programs know it by. */
constexpr Param uniform(KtType type, const char *name = "Unnamed", KtBitfield flags = kUniform) {
  return {.source = Source::uniform, .name = name, .type = type, .flags = flags};
}

}  // namespace po::shaders

#endif
