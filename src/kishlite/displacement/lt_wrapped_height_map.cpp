// "wrapped height map": bumps made from a grey-level picture (an image in memory, or
// a file read by the bump service) tiled over the surface's s and t. One copy of the
// picture covers "scale" x "height" texture units along t and that times "aspect
// ratio" x "width" / "height" along s; "shift axis" and "shift" stagger every other
// course of copies, like courses of bricks. The uniforms entry makes the bump tile
// and the tiling 2D texture space that moves a sample into it; the shading entries
// move the sample's coordinates (and, in full shading, its footprint) there, let the
// bump service tilt N by the tile's gradients and put everything back.
//
// "amplitude" x "depth scale" scales the gradients; "softness" scales the footprint
// of the area sample (0 gives a point sample). The shader keeps the arguments' older
// forms ("file name", "amplitude", "image" and "scale" of its first version) so that
// stored materials resolve through the parameter histories.

#include "ki_bump.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "lt_internal.h"

namespace {

using namespace lt;

enum Arg : KtNat32 {
  kFileName,
  kAmplitude,
  kImage,
  kSoftness,
  kScale,
  kShiftAxis,
  kShift,
  kDepthScale,
  kAspect,
  kWidth,
  kHeight,
  kImagePtr,
  kImageFile,
  kFileName70,
  kAmplitude70,
  kImage70,
  kScale70,
};

enum Uniform : KtNat32 { kBumpTile, kStrength, kFootprint, kSpace, kProgramParams, kDescription };
static_assert(kBumpTile == kImageBumpMap && kStrength == kImageBumpStrength && kFootprint == kImageBumpFootprint &&
                  kSpace == kImageBumpSpace,
              "the layout the shared shading entries read");

// A stored gradient byte of 255 stands for a full step of the picture's levels.
constexpr KtFloat kGradientScale = 255.0f;
// Keys of the texture description handed to the real-time programs.
constexpr KtNat32 kInfoPixels = 0, kInfoWidth = 1, kInfoHeight = 2, kInfoMipMapped = 12, kInfoFromImage = 13,
                  kInfoSource = 14;
constexpr KtBitfield kSourceBumpMap = 4;  // the texture is built from the bump tile's own texels
// Keys of the tiling texture space.
constexpr KtNat32 kSpaceKind = 1, kSpaceTile = 13, kSpaceDirection = 14, kSpaceShift = 15, kSpaceSize = 16,
                  kSpaceAspect = 17;
// A "height" not above this counts as this in the aspect's division.
constexpr KtDouble kSmallestHeight = 0.000001;
constexpr KtNat32 kProgramGlobals = kProgramN | kProgramTexCoords | kProgramDPds | kProgramDPdt;

KtTexture *tile_of(const KtShaderData *d) { return static_cast<KtTexture *>(d->uniforms[kBumpTile].value.ptr); }
KtTextureSpace2D *space_of(const KtShaderData *d) {
  return static_cast<KtTextureSpace2D *>(d->uniforms[kSpace].value.ptr);
}
KtTextureInfo *description_of(const KtShaderData *d) {
  return static_cast<KtTextureInfo *>(d->uniforms[kDescription].value.ptr);
}
KtFloat arg_float(const KtShaderData *d, KtNat32 i) { return d->args[i].value.flt; }

_data enum_value(KtNat32 v) {
  _data e = ki::data_none();
  e.type = KI_TYPE_ENUM;
  e.value.enumeration = v;
  return e;
}

/* ---- load, uniforms and unload ------------------------------------------------------------------------ */

KtStatus ki_load_function_wrapped_height_map_displacement(void *data) {
  KtShaderData *d = data_of(data);
  d->uniforms[kBumpTile].value.ptr = nullptr;
  d->args[kImagePtr].value.ptr = nullptr;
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

void release_tile(KtShaderData *d) {
  KiBumpDestroy(tile_of(d));
  d->uniforms[kBumpTile].value.ptr = nullptr;
}

// "shader image file" is the instance's own copy of the file name the tile was read
// from (the database frees a text left in the block and copies it for a copy of the
// instance): freed before it is replaced and at unload, never shared.
void release_image_file(KtShaderData *d) { release_text(d->args[kImageFile]); }

// An image wins over a file name. A file that cannot be read leaves no tile (the bump
// service reports why) but is still named as the source tried.
void make_tile(KtShaderData *d) {
  auto *image = static_cast<KtImage *>(d->args[kImage].value.ptr);
  const char *file = d->args[kFileName].value.string;
  const auto axis = static_cast<KtInt32>(d->args[kShiftAxis].value.enumeration);
  const KtFloat shift = arg_float(d, kShift);
  d->args[kImagePtr].value.ptr = nullptr;
  if (image) {
    KtImage *copy = bump_source_copy(image);
    d->uniforms[kBumpTile].value.ptr = copy ? KiBumpTileCreate(copy, axis, shift) : nullptr;
    KiImageDestroy(copy);
    d->args[kImagePtr].value.ptr = image;
  } else if (file && *file) {
    d->uniforms[kBumpTile].value.ptr = KiBumpTileRead(file, axis, shift);
    d->args[kImageFile].value.string = copy_text(file);  // left empty when there is no memory for it
  }
}

// The s extent of a copy against its t extent: "aspect ratio" x "width" / "height",
// a "height" not above 1e-6 dividing as 1e-6 (in double precision).
KtFloat tile_aspect(const KtShaderData *d) {
  const KtFloat aspect = arg_float(d, kAspect), width = arg_float(d, kWidth), height = arg_float(d, kHeight);
  if (height > kSmallestHeight) return aspect * (width / height);
  return static_cast<KtFloat>(aspect * (width / kSmallestHeight));
}

// The tiling space of the current tile, copies `size` units along t and `aspect`
// times that along s. The space refuses a size or an aspect below 1e-6 in magnitude
// and keeps its own value then.
void replace_space(KtShaderData *d, KtFloat size, KtFloat aspect) {
  if (KtTextureSpace2D *old = space_of(d)) KiTextureSpace2DDestroy(old);
  KtTextureSpace2D *space = KiTextureSpace2DCreate();
  d->uniforms[kSpace].value.ptr = space;
  if (!space) return;
  const _data kind = enum_value(KI_TEXTURE_SPACE_2D_TILE), tile = ki::data_ptr(tile_of(d)),
              direction = enum_value(d->args[kShiftAxis].value.enumeration),
              shift = ki::data_float(arg_float(d, kShift)), c = ki::data_float(size),
              a = ki::data_float(aspect);
  KiTextureSpace2DSetArg(space, kSpaceKind, &kind);
  KiTextureSpace2DSetArg(space, kSpaceTile, &tile);
  KiTextureSpace2DSetArg(space, kSpaceDirection, &direction);
  KiTextureSpace2DSetArg(space, kSpaceShift, &shift);
  KiTextureSpace2DSetArg(space, kSpaceSize, &c);
  KiTextureSpace2DSetArg(space, kSpaceAspect, &a);
  KiTextureSpace2DReset(space);  // fails without a tile: the space then moves nothing
}

void describe_texture(KtShaderData *d, KtTextureInfo *info) {
  const _data none = ki::data_ptr(nullptr), zero = ki::data_nat32(0), no = ki::data_bool(0);
  KiTextureInfoSet(info, kInfoPixels, &none);
  KiTextureInfoSet(info, kInfoWidth, &zero);
  KiTextureInfoSet(info, kInfoHeight, &zero);
  KiTextureInfoSet(info, kInfoFromImage, &no);
  const _data pixels = ki::data_ptr(tile_of(d)), source = ki::data_bits(kSourceBumpMap),
              from_image = ki::data_bool(d->args[kImagePtr].value.ptr ? 1 : 0);
  KiTextureInfoSet(info, kInfoPixels, &pixels);
  KiTextureInfoSet(info, kInfoSource, &source);
  KiTextureInfoSet(info, kInfoFromImage, &from_image);
}

KtStatus ki_uniforms_function_wrapped_height_map_displacement(void *data) {
  KtShaderData *d = data_of(data);
  release_tile(d);
  release_image_file(d);
  make_tile(d);
  d->uniforms[kFootprint].value.flt = softness_factor(arg_float(d, kSoftness));
  const KtFloat size = arg_float(d, kScale) * arg_float(d, kHeight);
  replace_space(d, size, tile_aspect(d));
  const KtFloat strength = kGradientScale * arg_float(d, kAmplitude) * arg_float(d, kDepthScale);
  d->uniforms[kStrength].value.flt = strength;
  if (KtTextureInfo *info = description_of(d)) {
    describe_texture(d, info);
    KtHPoint &p = d->uniforms[kProgramParams].value.hpoint;
    p = KtHPoint{1.0f / size, strength, arg_float(d, kSoftness), p.w};
  }
  return 0;
}

KtStatus ki_unload_function_wrapped_height_map_displacement(void *data) {
  KtShaderData *d = data_of(data);
  release_tile(d);
  release_image_file(d);
  if (KtTextureSpace2D *space = space_of(d)) KiTextureSpace2DDestroy(space);
  d->uniforms[kSpace].value.ptr = nullptr;
  if (KtTextureInfo *info = description_of(d)) KiTextureInfoDestroy(info, 0);
  d->uniforms[kDescription].value.ptr = nullptr;
  return 0;
}

/* ---- shading -------------------------------------------------------------------------------------------- */

constexpr KtShaderExecuteFunc prevki_shader_function_wrapped_height_map_displacement = shade_tiled_bump_point;
constexpr KtShaderExecuteFunc fullki_shader_function_wrapped_height_map_displacement = shade_tiled_bump_area;

/* ---- the descriptor -------------------------------------------------------------------------------------- */

#define KI_LT_HEIGHT_MAP_MAIN(VEC2, LOOKUP)                        \
  VEC2 " st_Coords = Params.x * TexCoords.xy;\n"                   \
  VEC2 " disp = " LOOKUP "(BumpMap, st_Coords).xy;\n"              \
  "disp = (disp - 0.5) * 2.0 * Params.y;\n"                        \
  "N = N - dPds * disp.x;\n"                                       \
  "N = N - dPdt * disp.y;\n"                                       \
  "N = normalize(N);\n"

constexpr auto cgki_shader_function_wrapped_height_map_displacement =
    sf::hex_lower(KI_LT_HEIGHT_MAP_MAIN("float2", "tex2D"));
constexpr auto openglki_shader_function_wrapped_height_map_displacement =
    sf::hex_lower(KI_LT_HEIGHT_MAP_MAIN("vec2", "texture2D"));

constexpr KtNat32 V70 = KI_VERSION_RAVD70, V71 = KI_VERSION_RAVD71;
constexpr KtNat32 kFileNameUid = 10057, kImageUid = 10062, kScaleUid = 10001, kAspectUid = 10071,
                  kWidthUid = 10076, kHeightUid = 10077;
// The outputs the shader writes itself, of its first version.
constexpr sf::Param written_back(const char *name, KtType type, sf::Value def, KtNat32 uid) {
  sf::Param p = predefined(name, type, def, uid);
  p.version = V70;
  return p;
}
constexpr KtNat32 kShiftAxes[] = {KI_BUMP_TILE_NONE, KI_BUMP_TILE_S, KI_BUMP_TILE_T};

constexpr sf::Param kParams[] = {
    standard_copy(kFileNameUid, V71, 49, sf::text("")),
    own("amplitude", KI_TYPE_FLOAT, sf::num(0.1), V71, 51, sf::any_value(), sf::between(-1, 1)),
    standard(kImageUid, V71),
    own("softness", KI_TYPE_FLOAT, sf::num(1), V70, 55, sf::at_least(0)),
    standard(kScaleUid, V71),
    choice("shift axis", sf::num(KI_BUMP_TILE_NONE), V70, 58, kShiftAxes),
    own("shift", KI_TYPE_FLOAT, sf::num(1), V70, 59, sf::any_value()),
    own("depth scale", KI_TYPE_FLOAT, sf::num(1), V70, 60, sf::between(0, 1.5)),
    standard(kAspectUid, KI_VERSION_RAVD75),
    standard(kWidthUid, KI_VERSION_RAVD76),
    standard(kHeightUid, KI_VERSION_RAVD76),
    written_back("shader image ptr", KI_TYPE_POINTER, sf::none(), 3),
    written_back("shader image file", KI_TYPE_STRING, sf::text(""), 4),
    own("file name", KI_TYPE_STRING, sf::text(""), V70, 50),
    own("amplitude", KI_TYPE_FLOAT, sf::num(0.1), V70, 52, sf::any_value(), sf::between(-1, 1)),
    own("image", KI_TYPE_POINTER, sf::none(), V70, 54),
    own("scale", KI_TYPE_FLOAT, sf::num(1), V70, 57, sf::at_least(0)),
};
static_assert(std::size(kParams) == kScale70 + 1);
constexpr sf::History kHistories[] = {
    {kFileName, kFileName70}, {kAmplitude, kAmplitude70}, {kImage, kImage70}, {kScale, kScale70}};
constexpr sf::Param kUniforms[] = {
    unnamed(KI_TYPE_POINTER), unnamed(KI_TYPE_FLOAT),
    unnamed(KI_TYPE_FLOAT),   unnamed(KI_TYPE_POINTER),
    program_uniform("Params", KI_TYPE_HPOINT), program_uniform("BumpMap", KI_TYPE_POINTER, kProgramTexture),
};
static_assert(std::size(kUniforms) == kDescription + 1);

constexpr const char *kGlobals[] = {"N", "s", "t", "dPds", "dPdt", "ds", "dt"};
constexpr KtNat32 kCapabilities[] = {kDisplacementKind};

}  // namespace

KtStatus kss_wrapped_height_map_displace(void) {
  return register_shader({.name = "wrapped height map",
                          .class_id = KI_SHADER_CLASS_DISPLACEMENT,
                          .version = V70,
                          .params = kParams,
                          .histories = kHistories,
                          .uniforms = kUniforms,
                          .globals = kGlobals,
                          .flags = flags_of(kOwnCoordinates, 0),
                          .roles = {.preview = prevki_shader_function_wrapped_height_map_displacement,
                                    .full = fullki_shader_function_wrapped_height_map_displacement,
                                    .uniforms = ki_uniforms_function_wrapped_height_map_displacement,
                                    .load = ki_load_function_wrapped_height_map_displacement,
                                    .unload = ki_unload_function_wrapped_height_map_displacement},
                          .cg = cgki_shader_function_wrapped_height_map_displacement.c_str(),
                          .glsl = openglki_shader_function_wrapped_height_map_displacement.c_str(),
                          .capabilities = kCapabilities});
}
