// The tree-mask shaders: "treemask" colours a tree's quads with its image, darkened
// by a brightness factor, and "treemasktrans" makes the image's near-black texels
// transparent, so that a tree drawn on black shows only the tree. Both read the image
// named by their "file name" and point-sample it at the sample's texture coordinates.

#include <cstdint>

#include "ki_file.h"
#include "ki_numeric.h"
#include "ki_shader_frame.hpp"
#include "ki_texture.h"
#include "kishader.h"
#include "tr_internal.h"
#include "tr_mask.h"

namespace tr {
namespace {

namespace sf = ki::shframe;

// The database takes no argument older than its shader: the arguments carry the
// shader's version.
constexpr KtNat32 kVersion = 0x5060300u, kParamVersion = kVersion;
constexpr KtNat32 kTextureRead = 3;
constexpr std::uintptr_t kFileContext = 4;
constexpr KtNat32 kColourCapability = 0, kTransparencyCapability = 2;
// Indexes into an instance's uniforms, in the order of the uniform tables below. Slot 0 holds the
// texture in both shaders, so read_texture, load and unload can serve either. Slot 1 is the
// brightness in the colour shader and the threshold in the transparency shader.
enum : KtNat32 { uTexture, uBrightness };
enum : KtNat32 { uThreshold = 1, uMultiplier };

constexpr sf::Param kColourParams[] = {
    {.name = "file name", .type = KI_TYPE_STRING, .flags = KI_PARAM_TYPE_LOCAL, .def = sf::text(""),
     .version = kParamVersion, .uid = 49},
};
// The file name must stay first: read_texture takes args[0] for both shaders.
constexpr sf::Param kTransparencyParams[] = {
    kColourParams[0],
    {.name = "coverage", .type = KI_TYPE_FLOAT, .flags = KI_PARAM_TYPE_LOCAL, .def = sf::num(0),
     .version = kParamVersion, .uid = 50},
};
// An entry for a value the shader works out itself in its uniforms step, as opposed to the named
// parameters above.
constexpr sf::Param unnamed(KtType type) {
  return sf::Param{.source = sf::Source::uniform, .name = "Unnamed", .type = type, .flags = KI_PARAM_TYPE_UNIFORM};
}
constexpr sf::Param kColourUniforms[] = {unnamed(KI_TYPE_POINTER), unnamed(KI_TYPE_FLOAT)};
constexpr sf::Param kTransparencyUniforms[] = {unnamed(KI_TYPE_POINTER), unnamed(KI_TYPE_FLOAT),
                                               unnamed(KI_TYPE_FLOAT)};
constexpr const char *kColourGlobals[] = {"Co", "s", "t"};
constexpr const char *kTransparencyGlobals[] = {"s", "t", "alpha"};
constexpr KtNat32 kColourCapabilities[] = {kColourCapability};
constexpr KtNat32 kTransparencyCapabilities[] = {kTransparencyCapability};

KtShaderData *data_of(void *d) { return static_cast<KtShaderData *>(d); }
// Yields a reference to the pointer inside the uniform slot, so assigning through it changes the
// instance. The slot owns its texture: whoever replaces or clears it destroys the old one first.
KtTexture *&texture_of(KtShaderData *d) { return reinterpret_cast<KtTexture *&>(d->uniforms[uTexture].value.ptr); }

// The instance's image, read anew; none for an empty or unreadable file.
void read_texture(KtShaderData *d) {
  // The uniforms step may run again on an instance that already has an image. Destroying the old
  // one here keeps it from leaking, and clearing the slot leaves no stale pointer while the new
  // file is read.
  if (KtTexture *old = texture_of(d)) KiTextureDestroy(old);
  texture_of(d) = nullptr;
  // A file context already in place is kept; one is set only where there is none.
  if (!KiFileGetContext()) KiFileSetContext(reinterpret_cast<void *>(kFileContext));
  const char *file = d->args[0].value.string;
  texture_of(d) = file && *file ? KiTextureRead(file, kTextureRead) : nullptr;
}

KtStatus load(void *data) {
  // Nothing is destroyed here, because the slot holds no texture of this instance yet. It must be
  // null before read_texture or unload sees it, since both destroy whatever non-null pointer they
  // find.
  texture_of(data_of(data)) = nullptr;
  return 0;
}

KtStatus unload(void *data) {
  KtShaderData *d = data_of(data);
  if (KtTexture *t = texture_of(d)) KiTextureDestroy(t);
  // Cleared so that a later unload or read does not destroy the same texture twice.
  texture_of(d) = nullptr;
  return 0;
}

KtStatus colour_uniforms(void *data) {
  KtShaderData *d = data_of(data);
  // The draw comes from the simple sequence (each instance takes the next value); the
  // system generator is seeded for it and given back as it was.
  KiRandomPush();
  KiRandomInitialise(1);
  const KtFloat x = KiSimpleRandomFloat();
  KiRandomPop();
  // Drawn once per instance and kept, so all samples of a tree share one factor while different
  // trees can differ. A draw of 0.5, for example, gives 0.85.
  d->uniforms[uBrightness].value.flt = tree_brightness(x);
  read_texture(d);
  return 0;
}

KtStatus transparency_uniforms(void *data) {
  KtShaderData *d = data_of(data);
  d->uniforms[uThreshold].value.flt = kTreeMaskThreshold;
  d->uniforms[uMultiplier].value.flt = kTreeMaskMultiplier;
  read_texture(d);
  return 0;
}

KtStatus colour_shade(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  KtShaderData *d = data_of(data);
  // Starts black, so a sampling that writes nothing yields black and not stray memory. The status
  // still goes back to the caller.
  KtFloat c[3] = {0, 0, 0};
  const KtStatus s = KiTextureSamplePoint(c, 3, texture_of(d));
  const KtFloat f = d->uniforms[uBrightness].value.flt;
  g->Co = KtColour{c[0] * f, c[1] * f, c[2] * f};
  return s;
}

KtStatus transparency_shade(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  KtShaderData *d = data_of(data);
  KtFloat c[3] = {0, 0, 0};
  const KtStatus s = KiTextureSamplePoint(c, 3, texture_of(d));
  // If the sampling left c at zero, the result is 0, fully see-through, where the colour shader
  // would give black.
  g->alpha = tree_mask_alpha(c, d->uniforms[uThreshold].value.flt, d->uniforms[uMultiplier].value.flt);
  return s;
}

}  // namespace

// Keeps the factor from 0.7 up to 1 for x in [0, 1), so no tree is darkened by more than 30 per
// cent. A draw of 0.2 becomes 0.76, while 0.8 is used as it is.
KtFloat tree_brightness(KtFloat x) { return x >= 0.7f ? x : 0.7f + 0.3f * x; }

// All three components must be strictly below the threshold for a texel to count as dark; one
// component at or above it makes the texel opaque. For a dark texel only green sets the opacity:
// with threshold 0.004 and multiplier 255, (0, 0.002, 0) gives 0.51 and pure black gives 0, while
// (0.2, 0, 0) gives 1.
KtFloat tree_mask_alpha(const KtFloat *c, KtFloat threshold, KtFloat multiplier) {
  const bool dark = threshold > c[0] && threshold > c[1] && threshold > c[2];
  return dark ? 1.0f - (1.0f - c[1] * multiplier) : 1.0f;
}

// Preview and full rendering share one shading function, so a tree's colour is computed the same
// way in both.
KtStatus kss_treemask_colour(void) {
  return sf::register_shader({.name = KI_TREE_MASK_COLOUR,
                              .class_id = KI_SHADER_CLASS_COLOUR,
                              .version = kVersion,
                              .params = kColourParams,
                              .uniforms = kColourUniforms,
                              .globals = kColourGlobals,
                              .flags = {1, 0, 3, 35, 0, 0, 0, 0, 0},
                              .roles = {.preview = colour_shade,
                                        .full = colour_shade,
                                        .uniforms = colour_uniforms,
                                        .load = load,
                                        .unload = unload},
                              .capabilities = kColourCapabilities});
}

// Shares load and unload with the colour shader, which works because both keep their texture in
// the same uniform slot. Each shader still reads its own copy of the image.
KtStatus kss_treemasktrans_transparency(void) {
  return sf::register_shader({.name = KI_TREE_MASK_TRANSPARENCY,
                              .class_id = KI_SHADER_CLASS_TRANSPARENCY,
                              .version = kVersion,
                              .params = kTransparencyParams,
                              .uniforms = kTransparencyUniforms,
                              .globals = kTransparencyGlobals,
                              .flags = {1, 1, 3, 35, 0, 0, 0, 0, 0},
                              .roles = {.preview = transparency_shade,
                                        .full = transparency_shade,
                                        .uniforms = transparency_uniforms,
                                        .load = load,
                                        .unload = unload},
                              .capabilities = kTransparencyCapabilities});
}

}  // namespace tr
