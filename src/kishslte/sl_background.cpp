// The backgrounds: "plain" (one colour), "graduated" (top to bottom),
// "graduated three colour" (top to middle to bottom) and "image" (a picture laid
// over the image pixel for pixel, repeated when it is smaller). Each writes the
// sample's background colour Cb.

#include <cstring>

#include "ki_image.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "sl_internal.h"

struct _view_config;  // the view module's record

namespace {

using namespace ki::shframe;

constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL;
constexpr KtBitfield kPredefined = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;

// Call-backs of the view module and the scan-line renderer's oversampling control.
constexpr KtNat32 kCbViewGet = 0x9043Au, kCbViewGetResolution = 0x9041Du;
constexpr KtNat32 kOversampling = 0xC000Eu;
using View = struct _view_config *;  // the view module's record
using ViewGetFunc = View (*)(void);
using ViewResolutionFunc = KtStatus (*)(View, KtNat32 *, KtNat32 *, KtDouble *);

constexpr const char *kCb[] = {"Cb"};
constexpr const char *kCbYi[] = {"Cb", "yi"};
constexpr const char *kImageGlobals[] = {"Cb", "xi", "yi", "xp", "yp"};
constexpr KtNat32 kBackgroundCapabilities[] = {sl::kBackgroundKind};
constexpr Flags kPlainFlags = {0, 0, 4, 35, 0, 0, 0, 0, 0};
constexpr Flags kPositionFlags = {1, 0, 3, 35, 0, 0, 0, 0, 0};

KtColour colour_arg(const KtShaderData *d, KtNat32 i) { return d->args[i].value.colour; }

KtColour blend(const KtColour &a, const KtColour &b, KtFloat f) {
  return KtColour{a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
}

// The colour backgrounds also give the calling thread their first colour when a reset
// runs their uniforms, that is after their arguments changed.
KtStatus first_colour_at_reset(KtShaderData *d) {
  d->flags[KI_SHADER_FLAG_CHAIN] = 2;
  if (KtShaderGlobals *g = KiShaderGetGlobals()) g->Cb = colour_arg(d, 0);
  return 0;
}

/* ---- "plain" ------------------------------------------------------------------------------------------ */

KtStatus ki_shader_function_plain_background(KtShaderProto *, void *globals, void *data) {
  sl::globals_of(globals)->Cb = colour_arg(sl::data_of(data), 0);
  return 0;
}
KtStatus ki_uniforms_function_plain_background(void *data) { return first_colour_at_reset(sl::data_of(data)); }

/* ---- "graduated" and "graduated three colour" ------------------------------------------------------------ */

KtStatus ki_shader_function_graduated_background(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = sl::globals_of(globals);
  const KtShaderData *d = sl::data_of(data);
  g->Cb = blend(colour_arg(d, 0), colour_arg(d, 1), g->yi);
  return 0;
}
KtStatus ki_uniforms_function_graduated_background(void *data) { return first_colour_at_reset(sl::data_of(data)); }

// The middle of the image (0.5 itself) belongs to the upper half.
KtStatus ki_shader_function_graduated_three_colour_background(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = sl::globals_of(globals);
  const KtShaderData *d = sl::data_of(data);
  const KtFloat y = g->yi;
  g->Cb = y > 0.5f ? blend(colour_arg(d, 1), colour_arg(d, 2), (y - 0.5f) * 2) : blend(colour_arg(d, 0), colour_arg(d, 1), y * 2);
  return 0;
}
KtStatus ki_uniforms_function_graduated_three_colour_background(void *data) {
  return first_colour_at_reset(sl::data_of(data));
}

/* ---- "image" ----------------------------------------------------------------------------------------------- */

enum ImageArg : KtNat32 { kFileName, kImage, kXResolution, kYResolution, kImagePtr, kImageFile };
enum ImageUniform : KtNat32 { kSampleWidth, kSampleHeight, kFullResolution, kOversamplingSeen, kOwned };

KtNat32 &nat_uniform(KtShaderData *d, KtNat32 i) { return d->uniforms[i].value.nat32; }
KtBoolean &bool_uniform(KtShaderData *d, KtNat32 i) { return d->uniforms[i].value.boolean; }

// Gives back what the last reset acquired: the pixel access it began, the picture when
// it was read from the file, and the copy of the file name.
void release_picture(KtShaderData *d) {
  if (auto *picture = static_cast<KtImage *>(d->args[kImagePtr].value.ptr)) {
    KiImageDataEnd(picture);
    if (bool_uniform(d, kOwned)) KiImageDestroy(picture);
  }
  d->args[kImagePtr].value.ptr = nullptr;
  bool_uniform(d, kOwned) = 0;
  if (char *copy = d->args[kImageFile].value.string) KiDeallocate(copy);
  d->args[kImageFile].value.string = nullptr;
}

KtStatus ki_load_function_image_background(void *data) {
  KtShaderData *d = sl::data_of(data);
  bool_uniform(d, kOwned) = 0;
  bool_uniform(d, kFullResolution) = 1;
  nat_uniform(d, kOversamplingSeen) = 0;
  return 0;
}

KtStatus ki_unload_function_image_background(void *data) {
  release_picture(sl::data_of(data));
  return 0;
}

// A given image wins over the file name and stays its caller's; a picture read from
// the file belongs to the instance.
KtStatus ki_uniforms_function_image_background(void *data) {
  KtShaderData *d = sl::data_of(data);
  d->flags[KI_SHADER_FLAG_CHAIN] = 2;
  release_picture(d);
  KtImage *picture = static_cast<KtImage *>(d->args[kImage].value.ptr);
  const char *file = d->args[kFileName].value.string;
  if (picture) {
    d->args[kImagePtr].value.ptr = picture;
  } else if (file && file[0] && (picture = KiImageRead(file))) {
    d->args[kImagePtr].value.ptr = picture;
    bool_uniform(d, kOwned) = 1;
    const std::size_t n = std::strlen(file) + 1;
    if (auto *copy = static_cast<char *>(KiAllocate(static_cast<KtNat32>(n)))) {
      std::memcpy(copy, file, n);
      d->args[kImageFile].value.string = copy;
    }
  }
  if (picture) KiImageDataBegin(picture);  // the pixels ready for shading; a failure shows as black samples
  d->args[kXResolution].value.int32 = picture ? picture->width : 0;
  d->args[kYResolution].value.int32 = picture ? picture->height : 0;
  // What was read comes from outside the arguments (the file, the caller's image): the
  // next reset takes it again.
  KsShaderDataMarkInvalid(d);
  return 0;
}

// Before each image: the resolution the samples are spread over, which oversampling
// multiplies. An oversampling level that cannot be read, or one below 1, counts as 1.
KtStatus ki_prerender_function_image_background(void *data) {
  KtShaderData *d = sl::data_of(data);
  KtNat32 width = 0, height = 0;
  KtDouble aspect = 1;
  const auto view_get = ki::callback<ViewGetFunc>(kCbViewGet);
  const auto get_resolution = ki::callback<ViewResolutionFunc>(kCbViewGetResolution);
  if (!view_get || !get_resolution || get_resolution(view_get(), &width, &height, &aspect) != 0) width = height = 0;
  nat_uniform(d, kSampleWidth) = width;
  nat_uniform(d, kSampleHeight) = height;
  _data v = ki::data_none();
  KtNat32 n = 1;
  if (KiControlGet(kOversampling, &v) == 0 && v.value.nat32 >= 1) n = v.value.nat32;
  if (n != 1) {
    nat_uniform(d, kSampleWidth) = width / n;
    nat_uniform(d, kSampleHeight) = height / n;
    bool_uniform(d, kFullResolution) = 0;
  } else {
    bool_uniform(d, kFullResolution) = 1;
  }
  nat_uniform(d, kOversamplingSeen) = n;
  return 0;
}

// A position across the image scaled to pixels: below 0 (or not a number) gives 0,
// beyond the range of a 32-bit pixel index its largest value.
KtNat32 pixel_of(KtNat32 size, KtFloat position) {
  const KtFloat v = static_cast<KtFloat>(size) * position;
  if (!(v > 0.0f)) return 0;
  if (v >= 4294967296.0f) return 0xFFFFFFFFu;
  return static_cast<KtNat32>(v);
}

KtStatus ki_shader_function_image_background(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = sl::globals_of(globals);
  KtShaderData *d = sl::data_of(data);
  auto *picture = static_cast<KtImage *>(d->args[kImagePtr].value.ptr);
  KtStatus s = 1;
  if (picture) {
    if (bool_uniform(d, kFullResolution) && nat_uniform(d, kOversamplingSeen) == 1) {
      s = KiImageGetPixelExt(picture, g->xp, g->yp, &g->Cb);
    } else {
      // The pixel index is taken modulo the picture's size as an unsigned number.
      const KtNat32 x = pixel_of(nat_uniform(d, kSampleWidth), g->xi);
      const KtNat32 y = pixel_of(nat_uniform(d, kSampleHeight), g->yi);
      s = KiImageGetPixelExt(picture, static_cast<KtInt32>(x), static_cast<KtInt32>(y), &g->Cb);
    }
  }
  if (s != 0) g->Cb = KtColour{0, 0, 0};
  return 0;
}

/* ---- parameters ------------------------------------------------------------------------------------------ */

constexpr Param colour_param(const char *name, Value def, KtNat32 version, KtNat32 uid) {
  return Param{.name = name, .type = KI_TYPE_COLOUR, .flags = kOwn, .def = def, .version = version, .uid = uid,
               .range = at_least(0), .hint = between(0, 1)};
}
constexpr Param image_param(const char *name, KtType type, KtBitfield flags, Value def, KtNat32 uid) {
  return Param{.name = name, .type = type, .flags = flags, .def = def, .version = KI_VERSION_RAVD56, .uid = uid};
}
constexpr Param unnamed_uniform(KtType type) {
  return Param{.source = Source::uniform, .name = "Unnamed", .type = type, .flags = KI_PARAM_TYPE_UNIFORM};
}

const Param kPlainParams[] = {colour_param("colour", rgb(0, 0, 0), KI_VERSION_RAVD56, 49)};
const Param kGraduatedParams[] = {colour_param("top colour", rgb(0, 0, 0), KI_VERSION_RAVD56, 49),
                                  colour_param("bottom colour", rgb(1, 1, 1), KI_VERSION_RAVD56, 50)};
const Param kThreeColourParams[] = {colour_param("top colour", rgb(1, 0, 0), KI_VERSION_RAVD77, 49),
                                    colour_param("middle colour", rgb(0.5f, 0.5f, 0.5f), KI_VERSION_RAVD77, 50),
                                    colour_param("bottom colour", rgb(0, 1, 0), KI_VERSION_RAVD77, 51)};
const Param kImageParams[] = {
    image_param("file name", KI_TYPE_STRING, kOwn, text(""), 49),
    image_param("image", KI_TYPE_POINTER, kOwn, none(), 50),
    image_param("wrapped x resolution", KI_TYPE_INT32, kPredefined, num(0), 1),
    image_param("wrapped y resolution", KI_TYPE_INT32, kPredefined, num(0), 2),
    image_param("shader image ptr", KI_TYPE_POINTER, kPredefined, none(), 3),
    image_param("shader image file", KI_TYPE_STRING, kPredefined, text(""), 4),
};
const Param kImageUniforms[] = {unnamed_uniform(KI_TYPE_NAT32), unnamed_uniform(KI_TYPE_NAT32),
                                unnamed_uniform(KI_TYPE_BOOLEAN), unnamed_uniform(KI_TYPE_NAT32),
                                unnamed_uniform(KI_TYPE_BOOLEAN)};

Shader colour_background(const char *name, KtNat32 version, std::span<const Param> params,
                         std::span<const char *const> globals, const Flags &flags, KtShaderExecuteFunc shade,
                         KtShaderDataMethod uniforms) {
  return Shader{.name = name,
                .class_id = KI_SHADER_CLASS_BACKGROUND,
                .version = version,
                .params = params,
                .globals = globals,
                .flags = flags,
                .roles = {.preview = shade, .full = shade, .uniforms = uniforms},
                .capabilities = kBackgroundCapabilities};
}

}  // namespace

KtStatus kss_plain_background(void) {
  return register_shader(colour_background("plain", KI_VERSION_RAVD56, kPlainParams, kCb, kPlainFlags,
                                           ki_shader_function_plain_background,
                                           ki_uniforms_function_plain_background));
}

KtStatus kss_graduated_background(void) {
  return register_shader(colour_background("graduated", KI_VERSION_RAVD56, kGraduatedParams, kCbYi, kPositionFlags,
                                           ki_shader_function_graduated_background,
                                           ki_uniforms_function_graduated_background));
}

KtStatus kss_graduated_three_colour_back(void) {
  return register_shader(colour_background("graduated three colour", KI_VERSION_RAVD77, kThreeColourParams, kCbYi,
                                           kPositionFlags, ki_shader_function_graduated_three_colour_background,
                                           ki_uniforms_function_graduated_three_colour_background));
}

KtStatus kss_image_background(void) {
  return register_shader({.name = "image",
                          .class_id = KI_SHADER_CLASS_BACKGROUND,
                          .version = KI_VERSION_RAVD56,
                          .params = kImageParams,
                          .uniforms = kImageUniforms,
                          .globals = kImageGlobals,
                          .flags = kPositionFlags,
                          .roles = {.preview = ki_shader_function_image_background,
                                    .full = ki_shader_function_image_background,
                                    .uniforms = ki_uniforms_function_image_background,
                                    .prerender = ki_prerender_function_image_background,
                                    .load = ki_load_function_image_background,
                                    .unload = ki_unload_function_image_background},
                          .capabilities = kBackgroundCapabilities});
}
