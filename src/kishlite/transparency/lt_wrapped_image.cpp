// "wrapped image" and "wrapped mask": a transparency taken from a picture (an image
// in memory, or a file) laid over the surface's s and t, one copy per W x H texture
// units, and repeated. The image shader takes a coloured transparency from the
// picture's three channels, the mask a coverage from its single channel (an 8-bit
// image) or its first. The two shaders differ only in those channels, their names
// and the names of their globals and texture uniform, so they share one unit.
//
// Both publish the image they use and its resolution through their output
// arguments, which the rest of the system reads by name.

#include "ki_support.hpp"
#include "kimemman.h"
#include "lt_internal.h"

namespace {

using namespace lt;

enum Arg : KtNat32 {
  kFileName,
  kImage,
  kScale,
  kAspect,
  kWidth,
  kHeight,
  kSoftness,
  kXResolution,
  kYResolution,
  kImagePtr,
  kImageFile,
  kFileName56,
  kImage56,
};

enum Uniform : KtNat32 { kTexture, kFootprint, kSpace, kProgramParams, kDescription };

// Keys of the texture description handed to the real-time programs.
constexpr KtNat32 kInfoPixels = 0, kInfoWidth = 1, kInfoHeight = 2, kInfoChannels = 4, kInfoSource = 14;
constexpr KtBitfield kSourceTexture = 2;            // the description holds a texture
constexpr KtEnum kGreyChannel = 3, kColourChannels = 0;  // what the mask's program reads
constexpr KtNat32 kGreyDepth = 8;
constexpr KtNat32 kGrey = 1, kColour = 3;  // channels of a texture
constexpr KtNat32 kProgramGlobals = kProgramTo | kProgramAlpha | kProgramTexCoords;

struct Kind {
  bool mask;
};
constexpr Kind kImageKind{false}, kMaskKind{true};

KtTexture *texture_of(const KtShaderData *d) { return static_cast<KtTexture *>(d->uniforms[kTexture].value.ptr); }
KtTextureSpace2D *space_of(const KtShaderData *d) {
  return static_cast<KtTextureSpace2D *>(d->uniforms[kSpace].value.ptr);
}
KtTextureInfo *description_of(const KtShaderData *d) {
  return static_cast<KtTextureInfo *>(d->uniforms[kDescription].value.ptr);
}
KtFloat arg_float(const KtShaderData *d, KtNat32 i) { return d->args[i].value.flt; }

/* ---- load, uniforms and unload ------------------------------------------------------------------------ */

KtStatus load(void *data) {
  KtShaderData *d = data_of(data);
  d->uniforms[kTexture].value.ptr = nullptr;
  d->uniforms[kSpace].value.ptr = nullptr;
  d->uniforms[kDescription].value.ptr = KiTextureInfoCreate();
  d->flags[kWordProgram] = kProgramGlobals;
  return 0;
}

void release_texture(KtShaderData *d) {
  KiTextureDestroy(texture_of(d));
  d->uniforms[kTexture].value.ptr = nullptr;
}

// The output "shader image file" is the instance's own copy of the file name (the
// database frees a text left in the block when the instance goes, and copies it for
// a copy of the instance): freed before it is replaced and at unload, never shared.
void release_image_file(KtShaderData *d) { release_text(d->args[kImageFile]); }

// An image wins over a file name and stays its caller's. A mask of an 8-bit image
// has one channel; any other picture, a file's too, three. Whether the mask's
// texture is grey is the answer.
bool make_texture(KtShaderData *d, const Kind &kind) {
  auto *image = static_cast<KtImage *>(d->args[kImage].value.ptr);
  const char *file = d->args[kFileName].value.string;
  d->args[kImagePtr].value.ptr = nullptr;
  if (image) {
    const bool grey = kind.mask && image->depth == kGreyDepth;
    d->uniforms[kTexture].value.ptr = KiTextureCreate(image, grey ? kGrey : kColour);
    d->args[kImagePtr].value.ptr = image;
    return grey;
  }
  if (file && *file) {
    d->uniforms[kTexture].value.ptr = KiTextureRead(file, kColour);
    d->args[kImageFile].value.string = copy_text(file);  // left empty when there is no memory for it
  }
  return false;
}

void describe_texture(KtShaderData *d, KtTextureInfo *info, const Kind &kind, bool grey) {
  const _data none = ki::data_ptr(nullptr), zero = ki::data_nat32(0);
  KiTextureInfoSet(info, kInfoPixels, &none);
  KiTextureInfoSet(info, kInfoWidth, &zero);
  KiTextureInfoSet(info, kInfoHeight, &zero);
  const _data pixels = ki::data_ptr(texture_of(d)), source = ki::data_bits(kSourceTexture);
  KiTextureInfoSet(info, kInfoPixels, &pixels);
  KiTextureInfoSet(info, kInfoSource, &source);
  if (!kind.mask) return;
  _data channels = ki::data_nat32(grey ? kGreyChannel : kColourChannels);
  channels.type = KI_TYPE_ENUM;
  KiTextureInfoSet(info, kInfoChannels, &channels);
}

KtStatus uniforms(void *data, const Kind &kind) {
  KtShaderData *d = data_of(data);
  release_texture(d);
  release_image_file(d);
  const bool grey = make_texture(d, kind);
  KtTexture *t = texture_of(d);
  d->args[kXResolution].value.int32 = texture_side(t, 0);
  d->args[kYResolution].value.int32 = texture_side(t, 1);
  d->uniforms[kFootprint].value.flt = softness_factor(arg_float(d, kSoftness));
  const Extents e = tile_extents(arg_float(d, kScale), arg_float(d, kAspect), arg_float(d, kWidth),
                                 arg_float(d, kHeight));
  if (KtTextureSpace2D *old = space_of(d)) KiTextureSpace2DDestroy(old);
  d->uniforms[kSpace].value.ptr = tiling_space(e);
  if (KtTextureInfo *info = description_of(d)) describe_texture(d, info, kind, grey);
  // The mask's program reads the alpha channel of a grey texture, the red of others.
  const KtFloat red = kind.mask && !grey ? 1.0f : 0.0f;
  d->uniforms[kProgramParams].value.hpoint = KtHPoint{1.0f / e.t, 1.0f / e.s, red, 0};
  return 0;
}

KtStatus unload(void *data) {
  KtShaderData *d = data_of(data);
  release_texture(d);
  release_image_file(d);
  if (KtTextureSpace2D *space = space_of(d)) KiTextureSpace2DDestroy(space);
  d->uniforms[kSpace].value.ptr = nullptr;
  if (KtTextureInfo *info = description_of(d)) KiTextureInfoDestroy(info, 0);
  d->uniforms[kDescription].value.ptr = nullptr;
  return 0;
}

/* ---- shading -------------------------------------------------------------------------------------------- */

// Without a picture the sample is zero: a black transparency, or no coverage.
void write_sample(KtShaderGlobals *g, const KtFloat *c, const Kind &kind) {
  if (kind.mask) g->alpha = c[0];
  else g->To = KtColour{c[0], c[1], c[2]};
}
KtNat32 channels_of(const Kind &kind) { return kind.mask ? kGrey : kColour; }

KtStatus preview(void *globals, void *data, const Kind &kind) {
  KtShaderGlobals *g = globals_of(globals);
  const KtShaderData *d = data_of(data);
  KtFloat c[3] = {0, 0, 0};
  if (KtTextureSpace2D *space = space_of(d)) {
    const KtFloat s = g->s, t = g->t;
    KiTextureSpace2DTransform(space, &g->s, &g->t, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (KtTexture *texture = texture_of(d)) KiTextureSamplePoint(c, channels_of(kind), texture);
    g->s = s;
    g->t = t;
  }
  write_sample(g, c, kind);
  return 0;
}

KtStatus full(void *globals, void *data, const Kind &kind) {
  KtShaderGlobals *g = globals_of(globals);
  const KtShaderData *d = data_of(data);
  KtFloat c[3] = {0, 0, 0};
  KtTextureSpace2D *space = space_of(d);
  KtTexture *texture = texture_of(d);
  if (space && texture) {
    const SavedFootprint saved(g);
    KiTextureSpace2DTransform(space, &g->s, &g->t, nullptr, &g->ds, &g->dt, g->dPds, g->dPdt);
    const KtFloat f = d->uniforms[kFootprint].value.flt;
    if (f == 0.0f) {
      KiTextureSamplePoint(c, channels_of(kind), texture);
    } else {
      if (f != 1.0f) {  // a softer or sharper footprint
        g->ds *= f;
        g->dt *= f;
      }
      KiTextureSampleArea(c, channels_of(kind), texture);
    }
  }
  write_sample(g, c, kind);
  return 0;
}

KtStatus ki_load_function_wrapped_image_transparency(void *data) { return load(data); }
KtStatus ki_uniforms_function_wrapped_image_transparency(void *data) { return uniforms(data, kImageKind); }
KtStatus ki_unload_function_wrapped_image_transparency(void *data) { return unload(data); }
KtStatus prevki_shader_function_wrapped_image_transparency(KtShaderProto *, void *g, void *d) {
  return preview(g, d, kImageKind);
}
KtStatus fullki_shader_function_wrapped_image_transparency(KtShaderProto *, void *g, void *d) {
  return full(g, d, kImageKind);
}

KtStatus ki_load_function_wrapped_mask_transparency(void *data) { return load(data); }
KtStatus ki_uniforms_function_wrapped_mask_transparency(void *data) { return uniforms(data, kMaskKind); }
KtStatus ki_unload_function_wrapped_mask_transparency(void *data) { return unload(data); }
KtStatus prevki_shader_function_wrapped_mask_transparency(KtShaderProto *, void *g, void *d) {
  return preview(g, d, kMaskKind);
}
KtStatus fullki_shader_function_wrapped_mask_transparency(KtShaderProto *, void *g, void *d) {
  return full(g, d, kMaskKind);
}

/* ---- the descriptors ------------------------------------------------------------------------------------- */

// The real-time image gives the picture's colour as the transparency, as the
// software does, and a coverage that is full only where the picture is black.
constexpr auto cgki_shader_function_wrapped_image_transparency = sf::hex_lower(
    "float2 st = float2(Params.y * TexCoords.x, Params.x * TexCoords.y);\n"
    "To = tex2D(Filter, st).rgb;\n"
    "float3 clear = float3(1.0, 1.0, 1.0) - To;\n"
    "Alpha = min(min(clear.x, clear.y), clear.z);\n");
constexpr auto openglki_shader_function_wrapped_image_transparency = sf::hex_lower(
    "vec2 st = vec2(Params.y * TexCoords.x, Params.x * TexCoords.y);\n"
    "To = texture2D(Filter, st).rgb;\n"
    "vec3 clear = vec3(1.0, 1.0, 1.0) - To;\n"
    "Alpha = min(min(clear.x, clear.y), clear.z);\n");
constexpr auto cgki_shader_function_wrapped_mask_transparency = sf::hex_lower(
    "float2 st = float2(Params.y * TexCoords.x, Params.x * TexCoords.y);\n"
    "float4 m = tex2D(TextureMap, st);\n"
    "Alpha = Params.z < 0.5 ? m.a : m.r;\n");
constexpr auto openglki_shader_function_wrapped_mask_transparency = sf::hex_lower(
    "vec2 st = vec2(Params.y * TexCoords.x, Params.x * TexCoords.y);\n"
    "vec4 m = texture2D(TextureMap, st);\n"
    "Alpha = Params.z < 0.5 ? m.a : m.r;\n");

constexpr KtNat32 kFileNameUid = 10057, kImageUid = 10062, kScaleUid = 10001, kAspectUid = 10071,
                  kWidthUid = 10076, kHeightUid = 10077;

constexpr sf::Param kParams[] = {
    standard_copy(kFileNameUid, KI_VERSION_RAVD71, 49, sf::text("")),
    standard(kImageUid, KI_VERSION_RAVD71),
    standard(kScaleUid, KI_VERSION_RAVD71),
    standard(kAspectUid, KI_VERSION_RAVD71),
    standard(kWidthUid, KI_VERSION_RAVD76),
    standard(kHeightUid, KI_VERSION_RAVD76),
    own("softness", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 57, sf::at_least(0)),
    predefined("wrapped x resolution", KI_TYPE_INT32, sf::num(0), 1),
    predefined("wrapped y resolution", KI_TYPE_INT32, sf::num(0), 2),
    predefined("shader image ptr", KI_TYPE_POINTER, sf::none(), 3),
    predefined("shader image file", KI_TYPE_STRING, sf::text(""), 4),
    own("file name", KI_TYPE_STRING, sf::text(""), KI_VERSION_RAVD56, 51),
    own("image", KI_TYPE_POINTER, sf::none(), KI_VERSION_RAVD56, 52),
};
constexpr sf::History kHistories[] = {{kFileName, kFileName56}, {kImage, kImage56}};

constexpr sf::Param kImageUniforms[] = {
    unnamed(KI_TYPE_POINTER), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_POINTER),
    program_uniform("Params", KI_TYPE_HPOINT), program_uniform("Filter", KI_TYPE_POINTER, kProgramTexture),
};
constexpr sf::Param kMaskUniforms[] = {
    unnamed(KI_TYPE_POINTER), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_POINTER),
    program_uniform("Params", KI_TYPE_HPOINT), program_uniform("TextureMap", KI_TYPE_POINTER, kProgramTexture),
};
static_assert(std::size(kImageUniforms) == kDescription + 1 && std::size(kMaskUniforms) == kDescription + 1);

constexpr const char *kImageGlobals[] = {"To", "s", "t", "dPds", "dPdt", "ds", "dt"};
constexpr const char *kMaskGlobals[] = {"s", "t", "dPds", "dPdt", "alpha", "ds", "dt"};
constexpr KtNat32 kCapabilities[] = {kTransparencyKind};
constexpr KtNat32 kColouredTransparency = 2, kGreyTransparency = 1;

}  // namespace

KtStatus kss_wrapped_image_transparency(void) {
  return register_shader({.name = "wrapped image",
                          .class_id = KI_SHADER_CLASS_TRANSPARENCY,
                          .version = KI_VERSION_RAVD56,
                          .params = kParams,
                          .histories = kHistories,
                          .uniforms = kImageUniforms,
                          .globals = kImageGlobals,
                          .flags = flags_of(kSurfaceCoordinates, kColouredTransparency),
                          .roles = {.preview = prevki_shader_function_wrapped_image_transparency,
                                    .full = fullki_shader_function_wrapped_image_transparency,
                                    .uniforms = ki_uniforms_function_wrapped_image_transparency,
                                    .load = ki_load_function_wrapped_image_transparency,
                                    .unload = ki_unload_function_wrapped_image_transparency},
                          .cg = cgki_shader_function_wrapped_image_transparency.c_str(),
                          .glsl = openglki_shader_function_wrapped_image_transparency.c_str(),
                          .capabilities = kCapabilities});
}

KtStatus kss_wrapped_mask_transparency(void) {
  return register_shader({.name = "wrapped mask",
                          .class_id = KI_SHADER_CLASS_TRANSPARENCY,
                          .version = KI_VERSION_RAVD56,
                          .params = kParams,
                          .histories = kHistories,
                          .uniforms = kMaskUniforms,
                          .globals = kMaskGlobals,
                          .flags = flags_of(kSurfaceCoordinates, kGreyTransparency),
                          .roles = {.preview = prevki_shader_function_wrapped_mask_transparency,
                                    .full = fullki_shader_function_wrapped_mask_transparency,
                                    .uniforms = ki_uniforms_function_wrapped_mask_transparency,
                                    .load = ki_load_function_wrapped_mask_transparency,
                                    .unload = ki_unload_function_wrapped_mask_transparency},
                          .cg = cgki_shader_function_wrapped_mask_transparency.c_str(),
                          .glsl = openglki_shader_function_wrapped_mask_transparency.c_str(),
                          .capabilities = kCapabilities});
}
