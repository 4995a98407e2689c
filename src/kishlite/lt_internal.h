// Inside the lite shader library: what every shader unit shares. A unit holds one
// shader: its role functions, then its rows (arguments, parameter histories,
// uniforms) as constant tables made with the builders below, then its descriptor
// `kss_<shader>`, which hands one ki::shframe::Shader table to lt::register_shader.
#ifndef KI_LT_INTERNAL_H
#define KI_LT_INTERNAL_H

#include "ki_shader_frame.hpp"
#include "ki_texture.h"
#include "ki_shlite.hpp"
#include "kishaddb.h"
#include "kishader.h"
#include "kishslte.h"

namespace lt {

namespace sf = ki::shframe;

inline KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }
inline KtShaderGlobals *globals_of(void *globals) { return static_cast<KtShaderGlobals *>(globals); }

// Capability codes: the role in which a shader may be plugged into a shader-valued
// argument.
constexpr KtNat32 kColourKind = 0, kReflectanceKind = 1, kTransparencyKind = 2, kDisplacementKind = 3,
                  kForegroundKind = 5, kBackgroundKind = 6;

// Flag words of an instance.
constexpr KtNat32 kWordCoordinates = 0;  // 1 and 3: the shader needs a texture space
constexpr KtNat32 kWordState = 4;        // run-time state bits
constexpr KtNat32 kWordProgram = 7;      // the variables of the generated real-time program
// Word 0 values: none, texture coordinates (or screen position), solid, derived.
constexpr KtNat32 kNoCoordinates = 0, kSurfaceCoordinates = 1, kSolidCoordinates = 2, kOwnCoordinates = 3;
// Word 4 bits: the shader filters its own footprint; the shader is a background or
// a foreground.
constexpr KtNat32 kStateOwnFootprint = 0x1u, kStateLayer = 0x2u;
// Word 7 bits.
constexpr KtNat32 kProgramN = 0x2u, kProgramP = 0x4u, kProgramCi = 0x10u, kProgramCo = 0x20u,
                  kProgramAlpha = 0x40u, kProgramTi = 0x80u, kProgramTo = 0x100u, kProgramTexCoords = 0x600u,
                  kProgramDPds = 0x2000u, kProgramDPdt = 0x4000u;

// The default flag words of a shader of the library: word 2 is 3 for the shaders
// driven by texture coordinates (word 0 of 1) and 4 for the others, word 3 always 35.
constexpr sf::Flags flags_of(KtNat32 word0, KtNat32 word1) {
  return {word0, word1, word0 == kSurfaceCoordinates ? 3u : 4u, 35, 0, 0, 0, 0, 0};
}

// Argument flags: every argument is the shader's own (0x1); a predefined argument is
// read by name by the rest of the system (0x4); a placeholder (0x8) ends an
// argument at its version and leaves the argument list when the prototype is built.
constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL;
constexpr KtBitfield kPredefined = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
constexpr KtBitfield kPlaceholder = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_OBSOLETE;

// An argument of the shader's own.
constexpr sf::Param own(const char *name, KtType type, sf::Value def, KtNat32 version, KtNat32 uid,
                        sf::Limits range = sf::no_limits(), sf::Limits hint = sf::no_limits()) {
  return sf::Param{.name = name, .type = type, .flags = kOwn, .def = def, .version = version, .uid = uid,
                   .range = range, .hint = hint};
}
// An enumeration whose Range is a list of values.
constexpr sf::Param choice(const char *name, sf::Value def, KtNat32 version, KtNat32 uid,
                           std::span<const KtNat32> values) {
  return sf::Param{.name = name, .type = KI_TYPE_ENUM, .flags = kOwn, .def = def, .version = version, .uid = uid,
                   .choices = values};
}
// A predefined argument of the first version.
constexpr sf::Param predefined(const char *name, KtType type, sf::Value def, KtNat32 uid) {
  return sf::Param{.name = name, .type = type, .flags = kPredefined, .def = def, .version = KI_VERSION_RAVD56,
                   .uid = uid};
}
// The placeholder that ends an argument at `version`.
constexpr sf::Param placeholder(const char *name, KtType type, sf::Value def, KtNat32 version, KtNat32 uid) {
  return sf::Param{.name = name, .type = type, .flags = kPlaceholder, .def = def, .version = version, .uid = uid};
}
// A standard argument of the dictionary, required at `version`: the dictionary's
// own definition when it is as recent, else a copy at that version.
constexpr sf::Param standard(KtNat32 uid, KtNat32 version = KI_VERSION_RAVD60) {
  return sf::Param{.source = sf::Source::standard, .version = version, .uid = uid};
}
// A private entry of the uniform block.
constexpr sf::Param unnamed(KtType type) {
  return sf::Param{.source = sf::Source::uniform, .name = "Unnamed", .type = type, .flags = KI_PARAM_TYPE_UNIFORM};
}

// Uniforms handed to the real-time programs: a value, and a texture map (the
// generator makes a texture of its description and passes a sampler).
constexpr KtBitfield kProgramUniform = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2;
constexpr KtBitfield kProgramTexture = kProgramUniform | KI_PARAM_TYPE_TEXTURE;
constexpr sf::Param program_uniform(const char *name, KtType type, KtBitfield flags = kProgramUniform) {
  return sf::Param{.source = sf::Source::uniform, .name = name, .type = type, .flags = flags};
}
// A standard argument always taken as a copy at `version` under an id of the
// shader's own (`own_uid`, the dictionary's uid when 0), with the given default.
constexpr sf::Param standard_copy(KtNat32 uid, KtNat32 version, KtNat32 own_uid = 0, sf::Value def = sf::none()) {
  return sf::Param{.source = sf::Source::standard, .def = def, .version = version, .uid = uid,
                   .own_uid = own_uid ? own_uid : uid};
}

// The edge function of the real-time texts, written out in place: the language's
// smoothstep, which leaves edges that meet or cross undefined; there (a fuzz of 0, a
// line or band of no width) the hard step of the software evaluations, 0 up to and
// including the lower edge and 1 beyond it. E0, E1 and X are expressions of the text
// (literals); a text is a function's body and defines no functions of its own.
#define KI_LT_EDGE(E0, E1, X) \
  "(" E1 " <= " E0 " ? (" X " > " E0 " ? 1.0 : 0.0) : smoothstep(" E0 ", " E1 ", " X "))"

/* ---- what the image-driven shaders share (lt_tiling.cpp) ---- */

// A copy of a text from KiAllocate; null when there is no memory for it.
char *copy_text(const char *text);
// Frees the text an output argument holds (the instance's own copy) and empties it.
void release_text(_data &output);
// A side of a texture (key 0 width, 1 height); 0 without a texture.
KtInt32 texture_side(KtTexture *t, KtNat32 key);
// The copy of an image the bump service is given (it overwrites the pixels of its
// image with gradients, and reads only pictures in bytes): a duplicate of a picture
// in bytes, a copy in bytes of the colours of any other (a float picture, or bytes
// read through their texel table); null without memory. The caller destroys it.
KtImage *bump_source_copy(KtImage *image);
// The factor on the footprint of an area sample: 0 (point sampling) for a softness
// below 0.001, 1 (the footprint as it is) for one within 0.0001 of 1, else its
// reciprocal (a softness that is not a number too).
KtFloat softness_factor(KtDouble softness);

// The extents in texture units of one copy of an image laid over s and t: along t
// scale x height, along s that times aspect x width / height (a height not above
// 1e-6 counts as 1e-6 in the division).
struct Extents {
  KtFloat s, t;
};
Extents tile_extents(KtFloat scale, KtFloat aspect, KtFloat width, KtFloat height);
// A 2D texture space that maps (s, t) to (s / extent s, t / extent t), one copy of the
// image per unit; null when none can be made. A zero extent leaves its reset failed
// and the coordinates unmoved.
KtTextureSpace2D *tiling_space(const Extents &e);

// The texture coordinates, their footprint and the derivative vectors of a sample,
// saved when an evaluation moves them into an image's space and put back, bit for
// bit, when it ends.
class SavedFootprint {
 public:
  explicit SavedFootprint(KtShaderGlobals *g)
      : g_(g), s_(g->s), t_(g->t), ds_(g->ds), dt_(g->dt), dPds_(*g->dPds), dPdt_(*g->dPdt) {}
  ~SavedFootprint() {
    *g_->dPdt = dPdt_;
    *g_->dPds = dPds_;
    g_->dt = dt_;
    g_->ds = ds_;
    g_->t = t_;
    g_->s = s_;
  }
  SavedFootprint(const SavedFootprint &) = delete;
  SavedFootprint &operator=(const SavedFootprint &) = delete;

 private:
  KtShaderGlobals *g_;
  KtFloat s_, t_, ds_, dt_;
  KtVector dPds_, dPdt_;
};

// The shading entries of the bumps made from a picture, whose uniforms begin with the
// bump map, its strength, the softness factor of the area sample and the 2D texture
// space that moves a sample into the picture. Preview: the sample's (s, t) moved
// there, a point sample of the map tilts N, (s, t) put back. Full: the footprint and
// derivatives moved too, the footprint scaled by the softness factor (a factor of 0
// point-samples), an area sample, everything put back. Without a texture space N stays;
// the "tiled" entries then sample the map at the sample's own (s, t) instead.
constexpr KtNat32 kImageBumpMap = 0, kImageBumpStrength = 1, kImageBumpFootprint = 2, kImageBumpSpace = 3;
KtStatus shade_image_bump_point(KtShaderProto *proto, void *globals, void *data);
KtStatus shade_image_bump_area(KtShaderProto *proto, void *globals, void *data);
KtStatus shade_tiled_bump_point(KtShaderProto *proto, void *globals, void *data);
KtStatus shade_tiled_bump_area(KtShaderProto *proto, void *globals, void *data);

// Registers a shader of the library: the frame's protocol, with a failure reported
// under the shader's name wherever it happens.
inline KtStatus register_shader(sf::Shader shader) {
  shader.named_report = true;
  return sf::register_shader(shader);
}

}  // namespace lt

#endif  // KI_LT_INTERNAL_H
