// Inside the lite shader library: the displacements that bump a surface through two
// helper instances instead of a height function of their own. Each owns
//
//   - uniform slot 0: a colour shader of the same pattern whose colours it sets to
//     grey levels, so that the relief is the colour's luminance;
//   - uniform slot 1: a "colour displacement" of that colour, which tilts N by the
//     luminance's slope (its amplitude is the shader's first argument).
//
// Load makes both helpers (a creation that fails leaves its slot empty) and marks the
// instance as one over texture coordinates with the real-time globals N, TexCoords,
// dPds and dPdt. The uniforms entry passes the arguments on to the helpers and resets
// them, then fills the real-time uniforms from the arguments, and last leaves the
// instance out of date (last reset = last change - 1): every later reset runs it again,
// so an argument changed since reaches the helpers at the next reset. The shading entry
// executes the "colour displacement" (nothing without it: N stays). Unload destroys
// the "colour displacement" first, while the colour it points at (without a reference
// of its own) still exists, then the colour.
//
// A shader of this kind describes itself with one constant HelperBump and takes the
// entries below made for it; helper_bump_shader is its registration frame.
#ifndef KI_LT_HELPER_BUMP_H
#define KI_LT_HELPER_BUMP_H

#include "lt_internal.h"

namespace lt {

enum HelperSlot : KtNat32 { kHelperColour = 0, kHelperDisplacement = 1 };
// The first argument of every helper-based displacement: the relief's amplitude.
constexpr KtNat32 kAmplitudeArg = 0;

// What load marks an instance as: a pattern over texture coordinates (flag word 0 := 1,
// word 7 OR the "wrapped" inputs), one on the point whose program reads N and P (word 7
// := 6, word 0 kept), or one without a program of its own (no flag word changed).
enum class BumpSpace : unsigned char { surface, solid, solid_without_program };

struct HelperBump {
  const char *colour;  // the helper colour shader (a colour of the same pattern)
  // Sets the helper colour's arguments from the shader's own ones.
  void (*pass_on)(KtShader *colour, const _data *args);
  // Fills the real-time uniforms from the arguments (and may bring an argument back
  // into its range).
  void (*program_uniforms)(KtShaderData *d);
  BumpSpace space = BumpSpace::surface;
};

// Typed values for the helpers' arguments.
_data float_value(KtFloat v);
_data grey_value(KtFloat level);
// Sets a helper's argument (a helper that refuses it keeps its own value).
void pass(KtShader *helper, const char *name, const _data &v);

// The helpers' grey levels of a part of the pattern raised by d (in [-1, 1]) and of
// one lowered by it; the rest of the pattern stays at the middle grey.
constexpr KtFloat kMiddleGrey = 0.5f;
inline KtFloat raised_grey(KtFloat d) { return kMiddleGrey + kMiddleGrey * d; }
inline KtFloat lowered_grey(KtFloat d) { return kMiddleGrey - kMiddleGrey * d; }

// A fuzz argument brought back into [0, 1] in the argument itself (the helper was
// given it before); the value it then holds.
inline KtFloat clamped_fuzz(_data &fuzz) {
  if (fuzz.value.flt < 0) fuzz.value.flt = 0;
  if (fuzz.value.flt > 1) fuzz.value.flt = 1;
  return fuzz.value.flt;
}

void load_helpers(KtShaderData *d, const HelperBump &bump);
void reset_helpers(KtShaderData *d, const HelperBump &bump);
KtStatus shade_through_helpers(KtShaderProto *proto, void *globals, void *data);
KtStatus unload_helpers(void *data);

template <const HelperBump &Bump> KtStatus load_helper_bump(void *data) {
  load_helpers(data_of(data), Bump);
  return 0;
}
template <const HelperBump &Bump> KtStatus reset_helper_bump(void *data) {
  reset_helpers(data_of(data), Bump);
  return 0;
}

// The registration of a helper-based displacement over texture coordinates: the
// current version, no globals of its own (the helpers read them), flag words
// [0, 0, 4, 35, 16, 0, 0, 0, 0], the helpers' entries, displacement capability and
// the "KSD displacement" library for its real-time texts; the caller adds its rows
// and texts.
sf::Shader helper_bump_shader(const char *name, KtShaderDataMethod uniforms, KtShaderDataMethod load);

// The same for a pattern on the point P: flag word 0 of 0 (no texture space); the
// caller sets the libraries of its texts, or none.
sf::Shader solid_helper_bump_shader(const char *name, KtShaderDataMethod uniforms, KtShaderDataMethod load);

// The two helper slots every such shader's uniform list begins with.
constexpr sf::Param kHelperSlot = unnamed(KI_TYPE_SHADER);

// The smooth step of the real-time texts, in both languages. smoothstep(e0, e1, x) is
// undefined for e0 >= e1, which a fuzz of 0 gives; there the helper is the hard edge of
// the software evaluation: 0 up to and including e0, 1 above it.
#define KI_LT_BUMP_STEP                                                   \
  "float bump_smoothstep(float e0, float e1, float x) {\n"                \
  "  return e1 <= e0 ? (x > e0 ? 1.0 : 0.0) : smoothstep(e0, e1, x);\n"   \
  "}\n"

// A coordinate wrapped into [0, p) in the real-time texts: GLSL's mod is floored; Cg's
// fmod keeps the sign, so a negative remainder takes the period added.
#define KI_LT_WRAP_GLSL "float bump_wrap(float x, float p) {\n  return mod(x, p);\n}\n"
#define KI_LT_WRAP_CG \
  "float bump_wrap(float x, float p) {\n  float r = fmod(x, p);\n  return r < 0.0 ? r + p : r;\n}\n"

}  // namespace lt

#endif  // KI_LT_HELPER_BUMP_H
