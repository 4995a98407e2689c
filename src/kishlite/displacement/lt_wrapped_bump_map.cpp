// "wrapped bump map": bumps made from a picture (an image in memory, or a file read
// by the bump service) laid over the surface's s and t, one copy per "width" x
// "height" texture units times "scale", stretched along s by "aspect ratio", and
// repeated. The shader does no image work of its own: its uniforms entry makes the
// bump map and the 2D texture space that moves a sample into the picture, and its
// shading entries move the sample's coordinates (and footprint) there, let the bump
// service tilt N by the map's gradients and put the coordinates back.
//
// "amplitude" scales the gradients (negative values invert the bumps); "softness"
// scales the footprint of the area sample, 0 giving a point sample.

#include "ki_bump.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "lt_internal.h"

namespace {

using namespace lt;

enum Arg : KtNat32 {
  kFileName,
  kAmplitude,
  kScale,
  kAspect,
  kWidth,
  kHeight,
  kImage,
  kSoftness,
  kImagePtr,
  kImageFile,
  kFileName56,
  kImage56,
};

enum Uniform : KtNat32 { kBumpMap, kStrength, kFootprint, kSpace, kProgramParams, kDescription };
static_assert(kBumpMap == kImageBumpMap && kStrength == kImageBumpStrength && kFootprint == kImageBumpFootprint &&
                  kSpace == kImageBumpSpace,
              "the layout the shared shading entries read");

// A stored gradient byte of 255 stands for a full step of the picture's levels.
constexpr KtFloat kGradientScale = 255.0f;
// Keys of the texture description handed to the real-time programs.
constexpr KtNat32 kInfoPixels = 0, kInfoWidth = 1, kInfoHeight = 2, kInfoMipMapped = 12, kInfoSource = 14;
constexpr KtBitfield kSourceBumpMap = 4;  // the texture is built from the bump map's own texels
constexpr KtNat32 kProgramGlobals = kProgramN | kProgramTexCoords | kProgramDPds | kProgramDPdt;

KtTexture *bump_of(const KtShaderData *d) { return static_cast<KtTexture *>(d->uniforms[kBumpMap].value.ptr); }
KtTextureSpace2D *space_of(const KtShaderData *d) {
  return static_cast<KtTextureSpace2D *>(d->uniforms[kSpace].value.ptr);
}
KtTextureInfo *description_of(const KtShaderData *d) {
  return static_cast<KtTextureInfo *>(d->uniforms[kDescription].value.ptr);
}
KtFloat arg_float(const KtShaderData *d, KtNat32 i) { return d->args[i].value.flt; }

/* ---- load, uniforms and unload ------------------------------------------------------------------------ */

KtStatus ki_load_function_wrapped_bump_map_displacement(void *data) {
  KtShaderData *d = data_of(data);
  d->uniforms[kBumpMap].value.ptr = nullptr;
  d->uniforms[kSpace].value.ptr = nullptr;
  KtTextureInfo *info = KiTextureInfoCreate();
  d->uniforms[kDescription].value.ptr = info;
  if (info) {
    const _data no = ki::data_bool(0);
    KiTextureInfoSet(info, kInfoMipMapped, &no);
  }
  d->flags[kWordProgram] = kProgramGlobals;
  return 0;
}

void release_bump_map(KtShaderData *d) {
  KiBumpDestroy(bump_of(d));
  d->uniforms[kBumpMap].value.ptr = nullptr;
}

// The output "shader image file" is the instance's own copy of the file name (the
// database frees a text left in the block when the instance goes, and copies it for
// a copy of the instance): freed before it is replaced and at unload, never shared.
void release_image_file(KtShaderData *d) { release_text(d->args[kImageFile]); }

// An image wins over a file name; a map that cannot be made leaves the uniform empty
// (the service reports why).
void make_bump_map(KtShaderData *d) {
  auto *image = static_cast<KtImage *>(d->args[kImage].value.ptr);
  const char *file = d->args[kFileName].value.string;
  d->args[kImagePtr].value.ptr = nullptr;
  if (image) {
    KtImage *copy = bump_source_copy(image);
    d->uniforms[kBumpMap].value.ptr = copy ? KiBumpCreate(copy) : nullptr;
    KiImageDestroy(copy);
    d->args[kImagePtr].value.ptr = image;
  } else if (file && *file) {
    d->uniforms[kBumpMap].value.ptr = KiBumpRead(file);
    d->args[kImageFile].value.string = copy_text(file);  // left empty when there is no memory for it
  }
}

void replace_space(KtShaderData *d, const Extents &e) {
  if (KtTextureSpace2D *old = space_of(d)) KiTextureSpace2DDestroy(old);
  d->uniforms[kSpace].value.ptr = tiling_space(e);
}

void describe_texture(KtShaderData *d, KtTextureInfo *info) {
  const _data none = ki::data_ptr(nullptr), zero = ki::data_nat32(0);
  KiTextureInfoSet(info, kInfoPixels, &none);
  KiTextureInfoSet(info, kInfoWidth, &zero);
  KiTextureInfoSet(info, kInfoHeight, &zero);
  const _data pixels = ki::data_ptr(bump_of(d)), source = ki::data_bits(kSourceBumpMap);
  KiTextureInfoSet(info, kInfoPixels, &pixels);
  KiTextureInfoSet(info, kInfoSource, &source);
}

KtStatus ki_uniforms_function_wrapped_bump_map_displacement(void *data) {
  KtShaderData *d = data_of(data);
  const KtFloat strength = kGradientScale * arg_float(d, kAmplitude);
  d->uniforms[kStrength].value.flt = strength;
  release_bump_map(d);
  release_image_file(d);
  make_bump_map(d);
  d->uniforms[kFootprint].value.flt = softness_factor(arg_float(d, kSoftness));
  const Extents e = tile_extents(arg_float(d, kScale), arg_float(d, kAspect), arg_float(d, kWidth),
                                 arg_float(d, kHeight));
  replace_space(d, e);
  if (KtTextureInfo *info = description_of(d)) {
    describe_texture(d, info);
    d->uniforms[kProgramParams].value.hpoint = KtHPoint{1.0f / e.t, strength, 1.0f / e.s, arg_float(d, kSoftness)};
  }
  return 0;
}

KtStatus ki_unload_function_wrapped_bump_map_displacement(void *data) {
  KtShaderData *d = data_of(data);
  release_bump_map(d);
  release_image_file(d);
  if (KtTextureSpace2D *space = space_of(d)) KiTextureSpace2DDestroy(space);
  d->uniforms[kSpace].value.ptr = nullptr;
  if (KtTextureInfo *info = description_of(d)) KiTextureInfoDestroy(info, 0);
  d->uniforms[kDescription].value.ptr = nullptr;
  return 0;
}

/* ---- shading -------------------------------------------------------------------------------------------- */

constexpr KtShaderExecuteFunc prevki_shader_function_wrapped_bump_map_displacement = shade_image_bump_point;
constexpr KtShaderExecuteFunc fullki_shader_function_wrapped_bump_map_displacement = shade_image_bump_area;

/* ---- the descriptor -------------------------------------------------------------------------------------- */

constexpr auto cgki_shader_function_wrapped_bump_map_displacement = sf::hex_lower(
    "float2 st_Coords = float2(Params.z * TexCoords.x, Params.x * TexCoords.y);\n"
    "float2 disp = tex2D(BumpMap, st_Coords).xy;\n"
    "disp = (disp - 0.5) * 2.0 * Params.y;\n"
    "N = normalize(N - dPds * disp.x - dPdt * disp.y);\n");
constexpr auto openglki_shader_function_wrapped_bump_map_displacement = sf::hex_lower(
    "vec2 st_Coords = vec2(Params.z * TexCoords.x, Params.x * TexCoords.y);\n"
    "vec2 disp = texture2D(BumpMap, st_Coords).xy;\n"
    "disp = (disp - 0.5) * 2.0 * Params.y;\n"
    "N = normalize(N - dPds * disp.x - dPdt * disp.y);\n");

constexpr KtNat32 kFileNameUid = 10057, kImageUid = 10062, kScaleUid = 10001, kAspectUid = 10071,
                  kWidthUid = 10076, kHeightUid = 10077;

constexpr sf::Param kParams[] = {
    standard_copy(kFileNameUid, KI_VERSION_RAVD71, 49, sf::text("")),
    own("amplitude", KI_TYPE_FLOAT, sf::num(0.1), KI_VERSION_RAVD56, 51, sf::any_value(), sf::between(-1, 1)),
    standard(kScaleUid, KI_VERSION_RAVD71),
    standard(kAspectUid, KI_VERSION_RAVD71),
    standard(kWidthUid, KI_VERSION_RAVD76),
    standard(kHeightUid, KI_VERSION_RAVD76),
    standard(kImageUid, KI_VERSION_RAVD71),
    own("softness", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 58, sf::at_least(0)),
    predefined("shader image ptr", KI_TYPE_POINTER, sf::none(), 3),
    predefined("shader image file", KI_TYPE_STRING, sf::text(""), 4),
    own("file name", KI_TYPE_STRING, sf::text(""), KI_VERSION_RAVD56, 50),
    own("image", KI_TYPE_POINTER, sf::none(), KI_VERSION_RAVD56, 57),
};
constexpr sf::History kHistories[] = {{kFileName, kFileName56}, {kImage, kImage56}};
constexpr sf::Param kUniforms[] = {
    unnamed(KI_TYPE_POINTER), unnamed(KI_TYPE_FLOAT),
    unnamed(KI_TYPE_FLOAT),   unnamed(KI_TYPE_POINTER),
    program_uniform("Params", KI_TYPE_HPOINT), program_uniform("BumpMap", KI_TYPE_POINTER, kProgramTexture),
};
static_assert(std::size(kUniforms) == kDescription + 1);

constexpr const char *kGlobals[] = {"N", "s", "t", "dPds", "dPdt", "ds", "dt"};
constexpr KtNat32 kCapabilities[] = {kDisplacementKind};

}  // namespace

KtStatus kss_wrapped_bump_map_displaceme(void) {
  return register_shader({.name = "wrapped bump map",
                          .class_id = KI_SHADER_CLASS_DISPLACEMENT,
                          .version = KI_VERSION_RAVD56,
                          .params = kParams,
                          .histories = kHistories,
                          .uniforms = kUniforms,
                          .globals = kGlobals,
                          .flags = flags_of(kOwnCoordinates, 0),
                          .roles = {.preview = prevki_shader_function_wrapped_bump_map_displacement,
                                    .full = fullki_shader_function_wrapped_bump_map_displacement,
                                    .uniforms = ki_uniforms_function_wrapped_bump_map_displacement,
                                    .load = ki_load_function_wrapped_bump_map_displacement,
                                    .unload = ki_unload_function_wrapped_bump_map_displacement},
                          .cg = cgki_shader_function_wrapped_bump_map_displacement.c_str(),
                          .glsl = openglki_shader_function_wrapped_bump_map_displacement.c_str(),
                          .capabilities = kCapabilities});
}
