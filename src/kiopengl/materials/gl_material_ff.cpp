// The fixed-function form of a material: OpenGL colours and a shininess from the
// reflectance, an opacity from the transparency, and one 2D texture combining a
// picture of the colour shader with a picture or a constant of the transparency.

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gl_draw.h"
#include "gl_material.h"
#include "gl_program.h"
#include "ki_antialias.h"
#include "ki_image.h"
#include "ki_kernel.h"
#include "ki_material.h"
#include "ki_shader_calls.h"
#include "ki_shader_eval.h"
#include "ki_support.hpp"
#include "kishader.h"

namespace kiopengl {
namespace {

constexpr KtStatus kNoMemory = 0x20000006u, kBadArgument = 0x20000012u;
// Written into the mode's bits by AverageMode while an average colour is taken.
constexpr KtBitfield kTextureAAMode = 0xF5F;
// Indices for flag_of, each selecting one flag word of a shader.
constexpr KtNat32 kFlagTexture = 0, kFlagTransparency = 1, kFlagBlend = 7;
// Values of the kFlagTexture word, on which the colour and transparency conversions switch. Since
// kConstant is 0, a null shader or a failed flag query is treated as constant.
constexpr KtNat32 kConstant = 0, kWrapped = 1, kProcedural = 2;
constexpr KtFloat kMostShininess = 128, kLeastShininess = 1;

// The order matters: make_texture tests kind <= kPlain to find that neither side has a picture, so
// kinds backed by an image must stay above kPlain.
enum ColourKind { kNothing = 1, kPlain = 2, kImage = 3, kMask = 4 };

// Carries the colour shader's result from colour_texture to make_texture. The image is owned by
// the conversion, and simple_material_convert destroys it after the upload.
struct ColourRecord {
  KtColour plain{1, 1, 1};
  KtImage *image = nullptr;
  int kind = kNothing;
};
// The transparency's counterpart to ColourRecord, filled by material_convert_transp. For kMask the
// image holds the mask byte repeated in three channels; for kImage it holds a coloured picture.
struct FilterRecord {
  KtColour colour{1, 1, 1};
  KtFloat opacity = 1;
  KtImage *image = nullptr;
  int kind = kNothing;
};

using WrappedParameters = ProgramWrappedParameters;
constexpr WrappedParameters kWrappedPreset{0, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0};

}  // namespace

// Answers 0 for a null shader or a failed query, which callers read as a constant texture or as no
// transparency.
KtNat32 flag_of(struct _KtShader *shader, KtNat32 index) {
  KtNat32 word = 0;
  if (!shader || KiShaderGetFlags(shader, index, &word)) return 0;
  return word;
}

// The answer is never null, so it can go straight to strcmp; a shader without a name gives the
// empty string.
const char *name_of(struct _KtShader *shader) {
  const char *name = nullptr;
  if (shader) KiShaderEnquire(shader, nullptr, &name, nullptr, nullptr);
  return name ? name : "";
}

// Checks the argument list before asking for the value, and leaves the output alone whenever it
// answers false, so a caller's preset survives. Doubles and 32-bit integers are converted; every
// other type is read as a float.
bool arg_float(struct _KtShader *shader, const char *name, KtFloat *out) {
  if (!in_arg_list(shader, name)) return false;
  _data d = ki::data_none();
  if (KiShaderGetArg(shader, name, &d)) return false;
  switch (d.type) {
    case KI_TYPE_DOUBLE: *out = static_cast<KtFloat>(d.value.dbl); return true;
    case KI_TYPE_INT32: *out = static_cast<KtFloat>(d.value.int32); return true;
    case KI_TYPE_NAT32: *out = static_cast<KtFloat>(d.value.nat32); return true;
    default: *out = d.value.flt; return true;
  }
}
KtFloat float_or(struct _KtShader *shader, const char *name, KtFloat fallback) {
  KtFloat v = fallback;
  return arg_float(shader, name, &v) ? v : fallback;
}
// No type check is made here: the name has to be that of a colour argument.
bool arg_colour(struct _KtShader *shader, const char *name, KtColour *out) {
  if (!in_arg_list(shader, name)) return false;
  _data d = ki::data_none();
  if (KiShaderGetArg(shader, name, &d)) return false;
  *out = d.value.colour;
  return true;
}
void set_float(struct _KtShader *shader, const char *name, KtFloat value) {
  const _data d = ki::data_float(value);
  KiShaderSetArg(shader, name, &d);
}

// Evaluates the shader once in a shading context that lives only for this call. It needs a
// non-null copy, which is reset first so that it evaluates with its present arguments. The
// evaluation's own status is not passed on; only a failure to create the context is reported.
KtStatus TemporaryMaterial::constant_transparency(KtColour &transparency, KtFloat &opacity) const {
  KtShadeContext *context = KiShadeContextCreate();
  if (!context) return kNoMemory;
  KiShadeContextClear(context);
  KiShaderReset(copy);
  KiShaderEvaluateTransparency(context, material, &transparency, &opacity);
  KiShadeContextDestroy(context);
  return 0;
}

namespace {

// Writes three components and leaves the alpha, which transparency_from and
// material_convert_transp manage apart. Clamping is from above only: 1.4 becomes 1, while a
// negative value passes through.
void put(KtFloat (&c)[4], const KtColour &v, bool clamped) {
  c[0] = clamped ? std::min(v.r, 1.0f) : v.r;
  c[1] = clamped ? std::min(v.g, 1.0f) : v.g;
  c[2] = clamped ? std::min(v.b, 1.0f) : v.b;
}
KtColour times(const KtColour &c, KtFloat f) { return {c.r * f, c.g * f, c.b * f}; }
KtColour average(const _KtOpenGLMaterial &m) { return {m.average_colour[0], m.average_colour[1], m.average_colour[2]}; }

// Keeps the exact exponent beside the one GL can take: a raw 500 is stored as 500 with a shininess
// of 128, and a raw 0.2 with a shininess of 1.
void shininess_from(_KtOpenGLMaterial &m, KtFloat raw) {
  m.raw_exponent = raw;
  m.shininess = std::clamp(raw, kLeastShininess, kMostShininess);
}
// Roughness 0.1 gives an exponent of 10. A missing or zero roughness takes the largest exponent,
// which also avoids dividing by zero.
void shininess_from_roughness(_KtOpenGLMaterial &m, struct _KtShader *shader) {
  const KtFloat r = float_or(shader, "roughness", 0);
  shininess_from(m, r == 0 ? kMostShininess : 1 / r);
}
void transparency_from(_KtOpenGLMaterial &m, KtFloat f) {
  if (!(f > 0)) return;
  m.diffuse[3] = m.unlit_colour[3] = f > 0.75f ? 0.25f : 1 - f;
  m.flags |= kMatTransparent;
}

/* ---- images ---------------------------------------------------------------------------- */

KtImage *new_image(KtInt32 width, KtInt32 height) {
  // Answers null for an empty size as well as for any failure; otherwise the caller owns the
  // image.
  if (width <= 0 || height <= 0) return nullptr;
  KtImage *image = KiImageCreate();
  if (!image) return nullptr;
  image->width = width;
  image->height = height;
  // A successful status with null data still counts as failure, and the half-made image is
  // destroyed so that callers need to test only the pointer.
  if (KiImageSetDepth(image, 24) || KiImageAllocateData(image) || !image->data) {
    KiImageDestroy(image);
    return nullptr;
  }
  return image;
}

// Nulls the caller's pointer, so destroying an image twice through the same variable does nothing
// the second time.
void destroy(KtImage *&image) {
  if (image) KiImageDestroy(image);
  image = nullptr;
}

// The first byte, or the three colour bytes, of a pixel of an 8, 24 or 32-bit image.
const unsigned char *pixel(const KtImage *image, KtInt32 x, KtInt32 y) {
  // Rows are stepped by row_offset because they may be padded beyond width times pixel size. The
  // casts widen the products before multiplying, so a large picture does not overflow 32 bits. At
  // depth 24, x = 5 lies 15 bytes into the row.
  const auto *row = static_cast<const unsigned char *>(image->data) + static_cast<ptrdiff_t>(y) * image->row_offset;
  return row + static_cast<ptrdiff_t>(x) * (image->depth / 8);
}
// An 8-bit pixel has a single byte, which goes into the first component with the others zero;
// copying three bytes would pull in neighbouring pixels.
void rgb_at(const KtImage *image, KtInt32 x, KtInt32 y, unsigned char *rgb) {
  const unsigned char *p = pixel(image, x, y);
  if (image->depth == 8) {
    rgb[0] = p[0];
    rgb[1] = rgb[2] = 0;
  } else {
    std::memcpy(rgb, p, 3);
  }
}

// The picture as packed RGB rows, as OpenGL reads it with an alignment of 1.
std::vector<unsigned char> packed_rgb(const KtImage *image) {
  // The picture must have passed decoded(). In the result, pixel (1, 1) of a picture 4 wide starts
  // at byte (1 * 4 + 1) * 3 = 15, with no padding between rows.
  std::vector<unsigned char> out(static_cast<size_t>(image->width) * image->height * 3);
  for (KtInt32 y = 0; y < image->height; ++y)
    for (KtInt32 x = 0; x < image->width; ++x) rgb_at(image, x, y, &out[(static_cast<size_t>(y) * image->width + x) * 3]);
  return out;
}

// The precondition of pixel(), rgb_at() and packed_rgb(): data present, a size that is not empty,
// and a depth of whole bytes that they know how to read.
bool decoded(const KtImage *image) {
  return image && image->data && image->width > 0 && image->height > 0 &&
         (image->depth == 8 || image->depth == 24 || image->depth == 32);
}

// A new 24-bit image of the size with the picture scaled into it; null on failure.
KtImage *scaled(const KtImage *source, KtInt32 width, KtInt32 height) {
  if (!decoded(source)) return nullptr;
  KtImage *target = new_image(width, height);
  if (!target) return nullptr;
  // The source goes through a packed copy, which drops row padding and brings all three depths to
  // RGB before GLU sees them.
  const std::vector<unsigned char> rgb = packed_rgb(source);
  std::vector<unsigned char> out(static_cast<size_t>(width) * height * 3);
  // gluScaleImage obeys GL's pixel store modes. With the default alignment of 4, a packed row of 3
  // RGB pixels would be taken as 12 bytes instead of 9, and the picture would shear.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  if (gluScaleImage(GL_RGB, source->width, source->height, GL_UNSIGNED_BYTE, rgb.data(), width, height,
                    GL_UNSIGNED_BYTE, out.data())) {
    KiImageDestroy(target);
    return nullptr;
  }
  // Copied row by row because the target's rows may be padded while the scaled buffer's are not.
  for (KtInt32 y = 0; y < height; ++y)
    std::memcpy(static_cast<unsigned char *>(target->data) + static_cast<ptrdiff_t>(y) * target->row_offset,
                &out[static_cast<size_t>(y) * width * 3], static_cast<size_t>(width) * 3);
  return target;
}

bool same_size(const KtImage *image, KtInt32 width, KtInt32 height) {
  return image->width == width && image->height == height;
}

// A 24-bit image of the size filled with the colour; 2 for an empty size.
KtStatus create_plain_texture(const KtColour &colour, KtInt32 width, KtInt32 height, KtImage **out) {
  if (width <= 0 || height <= 0) return 2;
  KtImage *image = new_image(width, height);
  if (!image) return kNoMemory;
  // Clamps before converting, since a float outside the byte's range has no defined conversion,
  // and truncates: 0.5 * 255 = 127.5 becomes 127.
  const auto byte = [](KtFloat c) { return static_cast<unsigned char>(std::clamp(c, 0.0f, 1.0f) * 255); };
  const unsigned char rgb[3] = {byte(colour.r), byte(colour.g), byte(colour.b)};
  for (KtInt32 y = 0; y < height; ++y)
    for (KtInt32 x = 0; x < width; ++x)
      std::memcpy(static_cast<unsigned char *>(image->data) + static_cast<ptrdiff_t>(y) * image->row_offset + x * 3,
                  rgb, 3);
  *out = image;
  return 0;
}

// The size of one side of a shader's picture, brought to a power of two. A shader that reports a
// non-zero resolution gets a size based on it, held to the configured limit if limiting is on; any
// other gets the procedural size.
KtInt32 shader_texture_size(struct _KtShader *shader, bool width) {
  const Settings &s = vars()->settings;
  KtInt32 w = 0, h = 0;
  KtBoolean found = 0;
  if (shader && KiShaderGetWrappedResolution(shader, &w, &h, &found) == 0 && found && w && h) {
    const KtInt32 size = width ? w : h;
    return s.limit_texture_size ? get_pow2(size, static_cast<KtInt32>(s.texture_size_limit)) : calc_texture_dim(size);
  }
  // Passing the same number as size and limit rounds down to a power of two: 300 needs 512, which
  // exceeds the limit of 300, so the answer is 256.
  const auto p = static_cast<KtInt32>(s.procedural_texture_size);
  return get_pow2(p, p);
}

// A resolution with a zero side counts as none. The shader must not be null: unlike
// shader_texture_size, this does not test it.
bool reports_resolution(struct _KtShader *shader) {
  KtInt32 w = 0, h = 0;
  KtBoolean found = 0;
  return KiShaderGetWrappedResolution(shader, &w, &h, &found) == 0 && found && w && h;
}

// Coordinates of a baked picture: the shader's predefined range, times the wrap scale.
KtInt32 find_wrapped_parameters(struct _KtShader *shader, WrappedParameters &p) {
  // On entry p.width and p.height hold the wanted size; on return they are powers of two. The
  // remaining coordinate fields are overwritten, and the result is the final height.
  const Vars &v = *vars();
  p.clamp = 0;
  p.min_s = p.min_t = 0;
  p.max_s = p.max_t = 1;
  const struct {
    const char *name;
    KtFloat *field;
  } args[] = {{"texture map min s", &p.min_s},
              {"texture map min t", &p.min_t},
              {"texture map max s", &p.max_s},
              {"texture map max t", &p.max_t}};
  for (const auto &a : args) {
    // An argument that the shader does not predefine leaves its field at the 0 or 1 set above, so
    // the default range is the unit square.
    _data d = ki::data_none();
    KtBoolean found = 0;
    if (KiShaderGetPredefinedArg(shader, a.name, &d, &found) == 0 && found)
      *a.field = d.type == KI_TYPE_DOUBLE ? static_cast<KtFloat>(d.value.dbl) : d.value.flt;
  }
  for (KtFloat *f : {&p.min_s, &p.max_s, &p.min_t, &p.max_t}) *f *= v.settings.wrap_scale;
  // The scale maps the range onto one picture and the offset is the range's start in picture
  // units. A range of 1 to 3 gives a scale of 0.5 and an offset of 0.5. An empty range would
  // divide by zero, so it takes a scale of 1.
  p.s_scale = p.max_s != p.min_s ? 1 / (p.max_s - p.min_s) : 1;
  p.t_scale = p.max_t != p.min_t ? 1 / (p.max_t - p.min_t) : 1;
  const auto limit = static_cast<KtInt32>(v.settings.procedural_texture_size);
  p.width = static_cast<KtNat32>(get_pow2(static_cast<KtInt32>(p.width), limit));
  p.height = static_cast<KtNat32>(get_pow2(static_cast<KtInt32>(p.height), limit));
  p.s_offset = p.min_s * p.s_scale;
  p.t_offset = p.min_t * p.t_scale;
  return static_cast<KtInt32>(p.height);
}

void shader_get_scale(struct _KtShader *shader, KtFloat *scale, KtFloat *aspect) {
  *scale = 1;
  *aspect = 1;
  // Without a scale argument both outputs stay 1 and an aspect ratio is not looked at.
  if (!arg_float(shader, "scale", scale)) return;
  *aspect = float_or(shader, "aspect ratio", 1);
  // A picture shader with its own width and height folds them in. With scale 3, aspect 1, width 4
  // and height 2 the aspect becomes 2 and the scale 6. The floor on the height keeps a zero from
  // dividing.
  KtFloat w = 0, h = 0;
  if (flag_of(shader, kFlagTexture) == kWrapped && reports_resolution(shader) && arg_float(shader, "width", &w) &&
      arg_float(shader, "height", &h)) {
    *aspect *= w / (h > 1e-6f ? h : 1e-6f);
    *scale *= h;
  }
}

// Rounds a positive ratio to the nearest whole number: 2.4 gives 2 and 2.6 gives 3. The extra
// thousandth lets a ratio just short of a half, as float division may leave it, round up.
KtFloat whole(KtFloat x) { return std::trunc(x + 0.001f + 0.5f); }

}  // namespace

// How the colour and transparency pictures share one set of coordinates: the texture
// matrix divides by the larger scale, the picture of the smaller one is baked
// repeated a whole number of times. 1 when the colour picture is baked at scale 1.
KtNat32 find_proper_scale(_KtGLTextureLayer &layer, struct _KtShader *colour, struct _KtShader *transparency) {
  KtFloat aspect = 1, inverse = 1, c = 1, t = 1, ignored = 1;
  KtNat32 answer = 1;
  // Only a transparency that is itself a wrapped picture has to share coordinates with the colour;
  // otherwise the colour's scale alone decides.
  if (transparency && flag_of(transparency, kFlagTransparency) != 0 &&
      flag_of(transparency, kFlagTexture) == kWrapped) {
    shader_get_scale(transparency, &t, &ignored);
    shader_get_scale(colour, &c, &aspect);
    // Scales within a tenth of the larger one count as equal: for 2 and 1.9 the difference of 0.1
    // is below 0.2. Both pictures are then baked once and the matrix uses the colour's scale, here
    // 1/2.
    if (0.1f * std::max(c, t) > std::fabs(c - t)) {
      layer.colour_scale = layer.transparency_scale = 1;
      if (c > 0) inverse = 1 / c;
    } else if (c > t) {
      // For a colour scale of 4 and a transparency scale of 1 the matrix divides by 4 and the
      // transparency is baked at scale 4, while the colour is baked at 1.
      layer.colour_scale = c;
      layer.transparency_scale = whole(c / t);
      inverse = 1 / c;
    } else {
      // The mirror case: a colour scale of 1 under a transparency scale of 3 has the matrix divide
      // by 3 and the colour baked at scale 3. The answer 0 tells wrapped_colour to use
      // colour_scale for baking.
      layer.colour_scale = whole(t / c);
      layer.transparency_scale = t;
      inverse = 1 / t;
      answer = 0;
    }
  } else {
    shader_get_scale(colour, &c, &aspect);
    if (c > 0) {
      layer.colour_scale = c;
      inverse = 1 / c;
    } else {
      layer.colour_scale = -1;
      inverse = c;
    }
    // The -1 marks a scale that no transparency picture has supplied.
    layer.transparency_scale = -1;
  }
  layer.matrix_scale = inverse;
  // Stored inverted for the texture matrix: an aspect of 2 gives 0.5. A ratio that is zero or
  // negative is ignored.
  layer.aspect = aspect > 0 ? 1 / aspect : 1;
  return answer;
}

namespace {

// The texture anti-aliasing mode the shading core averages colours with, for a scope.
class AverageMode {
 public:
  // The old mode is read in the initialiser of saved_, and if that fails the control is neither
  // changed here nor written back by the destructor.
  AverageMode() : saved_(KiControlGet(KI_CTL_SHADING_ANTIALIASING_MODE, &value_) == 0) {
    if (!saved_) return;
    // Starts from a copy of the value read, so its type is kept and only the bits differ.
    _data mode = value_;
    mode.value.bits = kTextureAAMode;
    KiControlSet(KI_CTL_SHADING_ANTIALIASING_MODE, &mode);
  }
  ~AverageMode() {
    if (saved_) KiControlSet(KI_CTL_SHADING_ANTIALIASING_MODE, &value_);
  }
  // A copy would restore the mode a second time, perhaps after someone else had changed it.
  AverageMode(const AverageMode &) = delete;
  AverageMode &operator=(const AverageMode &) = delete;

 private:
  // Must stay declared before saved_: members are initialised in declaration order, and the
  // initialiser of saved_ fills this one. The other way round, data_none() would wipe the value
  // just read.
  _data value_ = ki::data_none();
  bool saved_;
};


/* ---- the colour picture ------------------------------------------------------------------ */

void untextured(ColourRecord &colour, _KtOpenGLMaterial &m) {
  // The fallback when no picture can be had. The kind becomes plain rather than nothing, and the
  // average colour already in the record stands in for the picture.
  colour.kind = kPlain;
  m.flags |= kMatUntextured;
}

// Gets the colour picture in one of two ways: the shader's own image if it has one and is not to
// be repeated, or else a picture baked from the shader over its coordinate range. Arguments are
// changed only on the copy, and the original is just read.
void wrapped_colour(_KtOpenGLMaterial &m, _KtGLTextureLayer &layer, ColourRecord &colour, struct _KtShader *shader,
                    struct _KtShader *copy, struct _KtShader *transparency) {
  const KtInt32 width = shader_texture_size(shader, true), height = shader_texture_size(shader, false);
  KtFloat k = 1;
  // A shader without a scale argument leaves the layer's scale fields alone and is treated as
  // scale 1.
  if (arg_float(shader, "scale", &layer.colour_scale_arg)) {
    layer.proper_scale = find_proper_scale(layer, shader, transparency);
    k = layer.proper_scale ? 1.0f : layer.colour_scale;
    set_float(copy, "scale", k);
  }
  WrappedParameters p = kWrappedPreset;
  p.width = static_cast<KtNat32>(width);
  p.height = static_cast<KtNat32>(height);
  bool own_picture = false;
  // The shader's own image holds one copy of the pattern, so it serves only at a baking scale of
  // 1. At 3, for example, the repeats have to be rendered into the picture.
  if (reports_resolution(shader) && std::fabs(k - 1) < 0.001f) {
    KtImage *picture = KiShaderGetImage(copy);
    // Asks for the pixel data before decoded() looks at it.
    if (picture) KiImageDataBegin(picture);
    if (!decoded(picture)) {
      destroy(picture);
      untextured(colour, m);
      return;
    }
    // A picture of the right size passes to the record as it is. Otherwise a scaled copy does and
    // the first is destroyed, so exactly one image remains owned.
    if (same_size(picture, width, height)) {
      colour.image = picture;
      own_picture = true;
    } else {
      colour.image = scaled(picture, width, height);
      destroy(picture);
      if (!colour.image) {
        untextured(colour, m);
        return;
      }
    }
    // The image spans the unit square, so its coordinates need no further mapping.
    layer.s_scale = layer.t_scale = 1;
    layer.s_offset = layer.t_offset = 0;
  } else {
    find_wrapped_parameters(copy, p);
    KtImage *baked = nullptr;
    if (KsShaderCreateGLColourTextureMap(copy, p.min_s, p.max_s, p.min_t, p.max_t, p.clamp != 0,
                                         static_cast<KtInt32>(p.width), static_cast<KtInt32>(p.height), &baked) ||
        !decoded(baked)) {
      // The baker may fail with or without an image in hand; destroy() takes either.
      destroy(baked);
      untextured(colour, m);
      return;
    }
    colour.image = baked;
    layer.s_scale = p.s_scale;
    layer.t_scale = p.t_scale;
    layer.s_offset = p.s_offset;
    layer.t_offset = p.t_offset;
  }
  colour.kind = kImage;
  m.flags |= kMatTextured;
  (void)own_picture;
  KtColour filter{1, 1, 1};
  // The shader's picture is a copy of its own, so it is tinted where it is.
  if (!std::strcmp(name_of(shader), "wrapped filtered image") && arg_colour(shader, "filter colour", &filter))
    tint_image(colour.image, colour.image, filter);
}

// The average colour of the colour shader alone (white without one), which is also
// the record's unlit colour.
KtColour take_colour_average(_KtOpenGLMaterial &m, const TemporaryMaterial &temporary) {
  KtColour a{1, 1, 1};
  if (temporary.material) {
    // The mode object lives just for the averaging, so the previous anti-aliasing mode is back
    // before anything else runs.
    AverageMode mode;
    KiMaterialGetAverageColour(temporary.material, &a);
  }
  // Conductor and glass later replace the average and constant scales the unlit colour, which is
  // why refresh_reflectance calls this again before it converts.
  m.average_colour[0] = m.unlit_colour[0] = a.r;
  m.average_colour[1] = m.unlit_colour[1] = a.g;
  m.average_colour[2] = m.unlit_colour[2] = a.b;
  return a;
}

// Must run before material_convert_reflect and material_convert_transp: the first multiplies its
// factors by the average stored here, the second looks at the scales that a wrapped colour leaves
// in the layer.
KtStatus colour_texture(_KtOpenGLMaterial &m, _KtGLTextureLayer &layer, ColourRecord &colour,
                        struct _KtShader *shader, struct _KtShader *transparency) {
  TemporaryMaterial temporary(shader);
  colour.plain = take_colour_average(m, temporary);
  switch (flag_of(shader, kFlagTexture)) {
    case kConstant:
      colour.kind = kPlain;
      // strcmp is non-zero for any name but "base", so only that shader gets kMatBaseColour. A
      // null shader has an empty name and ends up untextured.
      m.flags |= std::strcmp(name_of(shader), "base") ? kMatUntextured : kMatBaseColour;
      break;
    // No picture is made here and the kind stays kNothing; should the transparency bring a
    // picture, make_texture lays it over the average colour.
    case kProcedural: m.flags |= kMatProceduralColour; break;
    case kWrapped:
      if (temporary.copy) wrapped_colour(m, layer, colour, shader, temporary.copy, transparency);
      else untextured(colour, m);
      break;
    default: m.flags |= kMatUntextured; break;
  }
  return 0;
}

/* ---- transparency ------------------------------------------------------------------------ */

KtStatus material_convert_transp(struct _KtShader *shader, _KtOpenGLMaterial &m, FilterRecord &filter) {
  const KtNat32 kind = flag_of(shader, kFlagTransparency);
  // Flag value 0 means no transparency, so the material stays as the reflectance left it.
  if (!shader || kind == 0) return 0;
  TemporaryMaterial temporary(shader);
  if (!temporary.copy) return kNoMemory;
  // May be null if no layer could be allocated; the wrapped case tests it before use.
  _KtGLTextureLayer *layer = m.layers;
  switch (flag_of(shader, kFlagTexture)) {
    case kConstant: {
      KtColour t{0, 0, 0};
      KtFloat o = 1;
      if (temporary.constant_transparency(t, o)) return kNoMemory;
      // The kind selects which part of the evaluation counts: 1 and 3 take the scalar opacity, 2
      // takes one minus the transparent colour, and 4 a fixed half. For kind 2 a colour of (0.2,
      // 0.5, 0.8) gives a filter of (0.8, 0.5, 0.2) and an opacity of 0.5.
      if (kind == 1 || kind == 3) {
        filter.colour = {o, o, o};
      } else if (kind == 2) {
        filter.colour = {1 - t.r, 1 - t.g, 1 - t.b};
        o = (filter.colour.r + filter.colour.g + filter.colour.b) / 3;
      } else if (kind == 4) {
        o = 0.5f;
      }
      filter.opacity = o;
      // The diffuse colour is divided by the opacity so that their product keeps its value: 0.4 at
      // opacity 0.5 is stored as 0.8. Near zero a fixed million replaces the reciprocal.
      const KtFloat b = o < 1e-6f ? 1000000.0f : 1 / o;
      // Saves the undivided diffuse colour, so it has to come before the loop that scales it.
      std::copy(m.diffuse, m.diffuse + 3, m.transparent_diffuse);
      m.transparent_diffuse[3] = 1;
      for (int i = 0; i < 3; ++i) m.diffuse[i] *= b;
      m.diffuse[3] = o;
      // A fully opaque result sets no flag and leaves the kind at kNothing, so no blending or
      // texture follows from it.
      if (o < 1) {
        filter.kind = kPlain;
        m.flags |= kMatTransparent;
      }
      break;
    }
    case kWrapped: {
      KiShaderReset(temporary.copy);
      const KtInt32 width = shader_texture_size(shader, true), height = shader_texture_size(shader, false);
      KtFloat s = 1;
      if (layer && arg_float(shader, "scale", &s)) {
        layer->transparency_scale_arg = s;
        // A positive colour_scale means that the colour picture has already settled the shared
        // coordinates. The transparency is then baked to fit them, at the scale find_proper_scale
        // chose for it, and its aspect ratio is neutralised.
        if (layer->colour_scale > 0) {
          set_float(temporary.copy, "scale", layer->proper_scale ? layer->transparency_scale : 1.0f);
          if (in_arg_list(temporary.copy, "aspect ratio")) set_float(temporary.copy, "aspect ratio", 1);
        } else {
          // Here the transparency alone drives the texture matrix: a scale of 4 gives a matrix
          // scale of 0.25 and the picture is baked at scale 1. A scale very close to zero is not
          // inverted.
          if (std::fabs(s) > 0.001f) {
            layer->transparency_scale = s;
            layer->matrix_scale = 1 / s;
          }
          KtFloat a = 1;
          if (arg_float(temporary.copy, "aspect ratio", &a)) {
            layer->aspect = a > 0 ? 1 / a : 1;
            set_float(temporary.copy, "aspect ratio", 1);
          }
          set_float(temporary.copy, "scale", 1);
        }
      }
      KtImage *colour = nullptr, *mask = nullptr;
      if (KiShaderCreateTransparencyTextureMap(temporary.material, width, height, 1, &colour, &mask) == 0 &&
          (decoded(colour) || decoded(mask))) {
        // A mask is preferred to a coloured picture when both come back.
        if (decoded(mask)) {
          filter.image = new_image(mask->width, mask->height);
          if (filter.image) {
            // Spreads the mask's first byte over three channels, because the shared image helpers
            // work on 24-bit pictures; combine_colour_with_mask later reads just the first.
            for (KtInt32 y = 0; y < mask->height; ++y)
              for (KtInt32 x = 0; x < mask->width; ++x)
                std::memset(static_cast<unsigned char *>(filter.image->data) +
                                static_cast<ptrdiff_t>(y) * filter.image->row_offset + x * 3,
                            *pixel(mask, x, y), 3);
            filter.kind = kMask;
          }
        } else if (KiImageDup(colour, &filter.image) == 0 && filter.image) {
          filter.kind = kImage;
        }
        // A failed copy leaves the material opaque instead of flagging a transparency that has no
        // picture.
        if (filter.image) m.flags |= kMatTransparent;
      }
      // Whatever was kept is in filter.image as a separate image, so both results of the baker go.
      destroy(colour);
      destroy(mask);
      break;
    }
    case kProcedural: m.flags |= kMatProceduralTransparency; break;
    default: break;
  }
  // The signed cast tests the top bit of the flag word.
  if (static_cast<KtInt32>(flag_of(shader, kFlagBlend)) < 0) m.flags |= kMatNoBlend;
  return 0;
}

/* ---- the texture ---------------------------------------------------------------------------- */

// Brings an image to the size: a picture scaled into a new one (replacing it), or a
// plain colour filled in. False when no image could be had.
bool bring_to_size(KtImage *&image, int &kind, const KtColour &plain, KtInt32 width, KtInt32 height,
                   std::vector<KtImage *> &made) {
  // Only the caller's pointer moves to the scaled image. The original stays with its record, and
  // the new one is listed in made for the caller to destroy.
  if (kind == kImage || kind == kMask) {
    if (same_size(image, width, height)) return true;
    KtImage *s = scaled(image, width, height);
    if (!s) return false;
    made.push_back(s);
    image = s;
    return true;
  }
  // The kind changes to kImage, so from here on the caller treats the filled colour as a picture.
  // A kind of kNothing falls through and still answers true, with the image left null.
  if (kind == kPlain) {
    KtImage *p = nullptr;
    if (create_plain_texture(plain, width, height, &p)) return false;
    made.push_back(p);
    image = p;
    kind = kImage;
  }
  return true;
}

// Combines the two records into one GL texture, in RGBA when there is transparency and RGB
// otherwise, and stores its name in the layer. Both pictures are first brought to a common size.
KtStatus make_texture(_KtGLTextureLayer &layer, ColourRecord &colour, FilterRecord &filter) {
  // Two plain colours are fully expressed by the material's own colours, so no texture is made and
  // the status is still success.
  if (colour.kind <= kPlain && filter.kind <= kPlain) return 0;
  const Settings &s = vars()->settings;
  // Has to be taken before bring_to_size, which turns a plain filter into kImage too. A baked
  // transparency picture is inverted into opacity, while a plain filter colour already is opacity.
  const bool invert = filter.kind == kImage;
  KtInt32 width = colour.kind == kImage && colour.image ? colour.image->width : 0;
  KtInt32 height = colour.kind == kImage && colour.image ? colour.image->height : 0;
  // Takes the larger of each side separately: a 256 by 128 colour with a 128 by 256 mask gives 256
  // by 256.
  if (filter.image && (filter.kind == kImage || filter.kind == kMask)) {
    width = std::max(width, filter.image->width);
    height = std::max(height, filter.image->height);
  }
  if (width == 0 || height == 0) {
    const auto p = static_cast<KtInt32>(s.procedural_texture_size);
    width = height = get_pow2(p, p);
  }
  std::vector<KtImage *> made;
  // Local pointers, so that scaling does not overwrite the records' images, which their owner
  // still has to destroy.
  KtImage *c = colour.image, *f = filter.image;
  // A colour that has no picture, procedural ones included, is filled with the average, so that a
  // transparency picture has something to combine with.
  int colour_kind = colour.kind == kImage ? kImage : kPlain;
  const bool ok = bring_to_size(c, colour_kind, colour.plain, width, height, made) &&
                  bring_to_size(f, filter.kind, filter.colour, width, height, made);
  KtStatus status = 0;
  if (ok && c) {
    const bool rgba = filter.kind == kMask || (filter.kind == kImage && f);
    std::vector<unsigned char> data;
    if (rgba) {
      data.resize(static_cast<size_t>(width) * height * 4);
      if (filter.kind == kMask) combine_colour_with_mask(c, f, invert, data.data());
      else combine_colour_with_filter(c, f, invert, data.data());
    } else {
      data = packed_rgb(c);
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    gl_calls().bind_texture(GL_TEXTURE_2D, texture);
    // Repeats in both directions, because the picture holds one period and the coordinates run
    // beyond it.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    const GLenum format = rgba ? GL_RGBA : GL_RGB;
    const GLint components = rgba ? 4 : 3;
    // The data is packed: a row of 2 RGB pixels is 6 bytes, where the default alignment would step
    // 8.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (s.mipmaps)
      gluBuild2DMipmaps(GL_TEXTURE_2D, components, width, height, format, GL_UNSIGNED_BYTE, data.data());
    else
      glTexImage2D(GL_TEXTURE_2D, 0, components, width, height, 0, format, GL_UNSIGNED_BYTE, data.data());
    // Acts on the bound texture, so it has to follow the bind above.
    set_texture_quality(texture, s.mipmaps != 0);
    layer.texture = texture;
  } else if (!ok) {
    status = kNoMemory;
  }
  // GL has copied the pixels by now, and the temporary images go on failure too.
  for (KtImage *image : made) KiImageDestroy(image);
  return status;
}

}  // namespace

/* ---- texture services ------------------------------------------------------------------------- */

KtImage *picture_scaled(const KtImage *source, KtInt32 width, KtInt32 height) { return scaled(source, width, height); }
KtStatus plain_picture(const KtColour &colour, KtInt32 width, KtInt32 height, KtImage **out) {
  return create_plain_texture(colour, width, height, out);
}
// The picture must satisfy picture_decoded first; packing reads the pixels without a check.
std::vector<unsigned char> picture_rgb(const KtImage *image) { return packed_rgb(image); }
bool picture_decoded(const KtImage *image) { return decoded(image); }
KtInt32 wrapped_texture_size(struct _KtShader *shader, bool width) { return shader_texture_size(shader, width); }

// Prefers the limit kept with the current context and asks GL only without one. If GL does not
// answer, the result is 0, and get_pow2 then answers 0 for sizes above 2.
KtInt32 max_texture_size() {
  const Vars *v = vars();
  if (v && v->current_gl_context && v->current_gl_context->max_texture_size > 0)
    return v->current_gl_context->max_texture_size;
  GLint size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
  return size;
}

// Rounds up to a power of two if that fits both the limit and the GL maximum, and otherwise takes
// the largest power that does. Size 300 gives 512 under a limit of 1024 but 256 under 400. Sizes
// up to 2 give 2 whatever the limit.
KtInt32 get_pow2(KtInt32 size, KtInt32 limit) {
  if (size <= 2) return 2;
  const KtInt32 c = std::min(max_texture_size(), limit);
  if (c < 1) return 0;
  // 64 bits wide, since rounding up a size above 2^30 reaches 2^31, which a 32-bit signed value
  // cannot hold.
  std::int64_t p = 1;
  while (p < size) p <<= 1;
  if (p <= c) return static_cast<KtInt32>(p);
  std::int64_t q = 1;
  while (q * 2 <= c) q <<= 1;
  return static_cast<KtInt32>(q);
}

// Rounds up with no limit but GL's own, by passing the next power of two as the limit: for 300
// that is 512. The cap at 0x7FFFFFFF keeps a limit of 2^31 within the parameter's type.
KtInt32 calc_texture_dim(KtInt32 size) {
  std::int64_t p = 1;
  for (int i = 0; i < 32 && p < size; ++i) p <<= 1;
  const std::int64_t limit = p >= size ? p : size;
  return get_pow2(size, static_cast<KtInt32>(std::min<std::int64_t>(limit, 0x7FFFFFFF)));
}

// Sets the filters of the texture, which must be the one bound. Mipmap filters are chosen only
// when levels were built, because a texture sampled with them but lacking levels is incomplete in
// GL. A quality above 5 leaves the filters alone.
void set_texture_quality(GLuint texture, bool mipmapped) {
  const KtNat32 quality = vars()->settings.texture_quality;
  if (!texture || quality > 5) return;
  GLint mag = GL_NEAREST, min = GL_NEAREST;
  switch (quality) {
    case 0:
      // Quality 0 copies the filters of GL's default texture, object 0. The texture has to be
      // bound again afterwards, or the calls at the end would change object 0.
      gl_calls().bind_texture(GL_TEXTURE_2D, 0);
      glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
      glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
      gl_calls().bind_texture(GL_TEXTURE_2D, texture);
      break;
    case 1:
    case 3: min = mipmapped ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST; break;
    case 2:
    case 5:
      mag = GL_LINEAR;
      min = mipmapped ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR;
      break;
    // Only quality 4 arrives here, as larger values returned at the top.
    default:
      mag = GL_LINEAR;
      min = mipmapped ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR;
      break;
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
}

// Writes four bytes per pixel, so the buffer must hold width * height * 4 of the colour picture.
// The colour passes through unchanged and the mask becomes the alpha.
KtStatus combine_colour_with_mask(const KtImage *colour, const KtImage *mask, bool invert, unsigned char *out) {
  if (!decoded(colour) || !decoded(mask) || !out) return 2;
  for (KtInt32 y = 0; y < colour->height; ++y)
    for (KtInt32 x = 0; x < colour->width; ++x, out += 4) {
      rgb_at(colour, x, y, out);
      // Pixels beyond a smaller mask take 255 before any inversion. Inverting turns 200 into 55.
      const unsigned char a = x < mask->width && y < mask->height ? *pixel(mask, x, y) : 255;
      out[3] = invert ? static_cast<unsigned char>(~a) : a;
    }
  return 0;
}

KtStatus combine_colour_with_filter(const KtImage *colour, const KtImage *filter, bool invert, unsigned char *out) {
  if (!decoded(colour) || !decoded(filter) || !out) return 2;
  const auto byte = [](KtFloat v) { return static_cast<unsigned char>(std::clamp(v * 255, 0.0f, 255.0f)); };
  for (KtInt32 y = 0; y < colour->height; ++y)
    for (KtInt32 x = 0; x < colour->width; ++x, out += 4) {
      unsigned char c[3], fb[3] = {255, 255, 255};
      rgb_at(colour, x, y, c);
      if (x < filter->width && y < filter->height) rgb_at(filter, x, y, fb);
      const KtFloat fr[3] = {fb[0] / 255.0f, fb[1] / 255.0f, fb[2] / 255.0f};
      // The mean of the three filter components serves as the pixel's opacity.
      const KtFloat o = (fr[0] + fr[1] + fr[2]) * 0.33333334f;
      KtFloat t = 1, u = 0;
      // An opacity of practically zero keeps the preset weights, all filter and no colour.
      if (o >= 1e-6f) {
        t = 1 - o;
        u = o;
      }
      // Exchanges the two weights, for filter pictures that hold transparency instead of opacity.
      if (invert) {
        u = t;
        t = 1 - t;
      }
      // Mixes filter and colour by the weights, and the colour's weight becomes the alpha. A grey
      // filter of 0.2 over white gives 0.2 * 0.8 + 1 * 0.2 = 0.36 with alpha 0.2; inverted it
      // gives 0.2 * 0.2 + 1 * 0.8 = 0.84 with alpha 0.8.
      for (int i = 0; i < 3; ++i) out[i] = byte(fr[i] * t + c[i] / 255.0f * u);
      out[3] = byte(u);
    }
  return 0;
}

// Source and target may be the same image, since each pixel is read whole before it is written. An
// 8-bit target gets one byte, tinted by the red factor, and the fourth byte of a 32-bit target is
// left alone.
KtStatus tint_image(const KtImage *source, KtImage *target, const KtColour &filter) {
  if (!decoded(source) || !decoded(target) || !same_size(source, target->width, target->height)) return 2;
  const KtFloat f[3] = {filter.r, filter.g, filter.b};
  const int channels = target->depth == 8 ? 1 : 3;
  for (KtInt32 y = 0; y < source->height; ++y)
    for (KtInt32 x = 0; x < source->width; ++x) {
      unsigned char rgb[3];
      rgb_at(source, x, y, rgb);
      auto *to = const_cast<unsigned char *>(pixel(target, x, y));
      // A component above 1 brightens up to white rather than wrapping round.
      for (int i = 0; i < channels; ++i) to[i] = static_cast<unsigned char>(std::clamp(rgb[i] * f[i], 0.0f, 255.0f));
    }
  return 0;
}

// Bakes a colour or transparency shader into a new image that the caller owns, and fills the
// parameters with the coordinates that go with it. The size asked for may come back changed, as
// find_wrapped_parameters rounds it to powers of two.
KtStatus generate_texture_image(struct _KtShader *shader, KtNat32 width, KtNat32 height,
                                ProgramWrappedParameters *parameters, struct _image **out) {
  if (!shader || !width || !height || !parameters || !out) return kBadArgument;
  *out = nullptr;
  parameters->width = width;
  parameters->height = height;
  find_wrapped_parameters(shader, *parameters);
  KtNat32 class_id = 0;
  KiShaderEnquire(shader, &class_id, nullptr, nullptr, nullptr);
  // Other shader classes succeed with a null image, so the caller has to test the pointer as well
  // as the status.
  if (class_id != KI_SHADER_CLASS_COLOUR && class_id != KI_SHADER_CLASS_TRANSPARENCY) return 0;
  // The picture holds one copy of the shader; its scale goes to the coordinates.
  KtFloat scale = 1;
  const bool scaled_shader = arg_float(shader, "scale", &scale);
  // This changes the caller's own shader, not a copy, and the block at the end puts the scale
  // back. Nothing between may return early.
  if (scaled_shader) {
    set_float(shader, "scale", 1);
    KiShaderReset(shader);
    // A scale of 0.5 doubles the coordinate scales. Zero is skipped, which leaves the coordinates
    // as the range gave them.
    if (scale != 0) {
      parameters->s_scale /= scale;
      parameters->t_scale /= scale;
    }
  }
  const WrappedParameters &p = *parameters;
  const auto w = static_cast<KtInt32>(p.width), h = static_cast<KtInt32>(p.height);
  KtStatus s = 0;
  if (class_id == KI_SHADER_CLASS_COLOUR) {
    s = KsShaderCreateGLColourTextureMap(shader, p.min_s, p.max_s, p.min_t, p.max_t, p.clamp != 0, w, h, out);
  } else {
    KtImage *colour = nullptr, *mask = nullptr;
    s = KsShaderCreateGLTransparencyTextureMap(shader, p.min_s, p.max_s, p.min_t, p.max_t, p.clamp != 0, w, h,
                                               &colour, &mask);
    // A mask wins over a coloured picture, which is destroyed because only one image can be handed
    // out.
    if (mask) {
      destroy(colour);
      *out = mask;
    } else if (colour) {
      *out = colour;
    } else {
      // Neither picture came back, so the status is made non-zero even if the baker reported
      // success.
      s |= 0x2;
    }
  }
  if (scaled_shader) {
    set_float(shader, "scale", scale);
    KiShaderReset(shader);
  }
  return s;
}

KtStatus reset_emulated_texture_scales(struct _KtShader *texture, struct _KtShader *scale) {
  if (!texture || !scale) return kBadArgument;
  KiShaderReset(texture);
  // Only the scales are used here; the picture size in the parameters plays no part.
  WrappedParameters p = kWrappedPreset;
  find_wrapped_parameters(texture, p);
  const KtFloat own = float_or(texture, "scale", 1);
  // Divides by the texture's own scale, and the reciprocal is what gets set: a unit range with an
  // own scale of 4 gives 0.25, so "s scale" becomes 4.
  const KtFloat s = own != 0 ? p.s_scale / own : p.s_scale, t = own != 0 ? p.t_scale / own : p.t_scale;
  // A shader made for a part that has no coordinate scales ("base", "plastic") keeps
  // none: setting them would raise an error at every upload.
  if (s != 0 && in_arg_list(scale, "s scale")) set_float(scale, "s scale", 1 / s);
  if (t != 0 && in_arg_list(scale, "t scale")) set_float(scale, "t scale", 1 / t);
  // The reset comes last so that the shader takes up the arguments just set.
  return KiShaderReset(scale);
}

/* ---- reflectance ---------------------------------------------------------------------------- */

KtStatus material_convert_reflect(struct _KtShader *shader, _KtOpenGLMaterial *m, bool decal) {
  if (!m) return 2;
  // Without a reflectance the record keeps the colours it came with.
  if (!shader) return 0;
  // The average must already be in the record, from take_colour_average. It is copied because some
  // cases below replace it.
  const KtColour a = average(*m);
  const KtFloat af = float_or(shader, "ambient factor", 0), df = float_or(shader, "diffuse factor", 0),
                sf = float_or(shader, "specular factor", 0);
  KtColour specular_colour{1, 1, 1};
  arg_colour(shader, "specular colour", &specular_colour);
  // Called by the kinds that record all three factors as given. Glass stores its own diffuse
  // factor, and unknown names store only those they have.
  const auto factors = [&] {
    m->ambient_factor = af;
    m->diffuse_factor = df;
    m->specular_factor = sf;
  };
  switch (reflectance_type(name_of(shader))) {
    case 0:  // plastic
    case 4:  // phong
      factors();
      put(m->ambient, times(a, af), true);
      put(m->diffuse, times(a, df), true);
      put(m->specular, times(specular_colour, sf), true);
      // Plastic and phong differ just in where the exponent comes from: the reciprocal of a
      // roughness, or an argument used as it is.
      if (reflectance_type(name_of(shader)) == 0) shininess_from_roughness(*m, shader);
      else shininess_from(*m, float_or(shader, "exponent", 1));
      break;
    case 1:  // matte
      factors();
      put(m->ambient, times(a, af), true);
      put(m->diffuse, times(a, df), true);
      break;
    case 5:  // metal
      factors();
      put(m->ambient, times(a, af), true);
      // Metal tints its highlight with the average colour rather than a specular colour, and its
      // diffuse colour is not written.
      put(m->specular, times(a, sf), true);
      shininess_from_roughness(*m, shader);
      break;
    case 2: {  // constant
      const KtFloat b = float_or(shader, "brightness", 1);
      put(m->emission, {b, b, b}, false);
      // Multiplies in place, so converting twice without taking the average again would apply the
      // brightness twice.
      for (int i = 0; i < 3; ++i) m->unlit_colour[i] *= b;
      m->self_lit = 1;
      break;
    }
    case 3: {  // conductor
      factors();
      const KtColour n{float_or(shader, "refraction red", 1), float_or(shader, "refraction green", 1),
                       float_or(shader, "refraction blue", 1)};
      const KtColour k{float_or(shader, "absorption red", 0), float_or(shader, "absorption green", 0),
                       float_or(shader, "absorption blue", 0)};
      const KtFloat mirror = float_or(shader, "mirror factor", 0);
      // The mirror's share is weighed against the diffuse factor it will be multiplied by: mirror
      // 0.5 with diffuse 0.4 gives 0.5 / 0.5 = 1. The added 0.1 keeps a zero diffuse factor from
      // dividing by zero.
      const KtFloat w = mirror / (df >= 0.9f ? 1 : df + 0.1f);
      KtColour f{0, 0, 0};
      cheap_fresnel(&f, n, k);
      // The weighted reflection colour is added to the average, and the sum replaces it in the
      // record before ambient and diffuse are derived.
      const KtColour now{a.r + w * f.r, a.g + w * f.g, a.b + w * f.b};
      m->average_colour[0] = m->unlit_colour[0] = now.r;
      m->average_colour[1] = m->unlit_colour[1] = now.g;
      m->average_colour[2] = m->unlit_colour[2] = now.b;
      put(m->specular, times(f, sf), true);
      put(m->ambient, times(now, af), true);
      put(m->diffuse, times(now, df), true);
      shininess_from_roughness(*m, shader);
      break;
    }
    case 6: {  // glass
      m->ambient_factor = af;
      m->specular_factor = sf;
      m->diffuse_factor = 0.5f;
      KtColour whole_material = a;
      // Averages the complete material rather than the colour shader alone, and falls back on the
      // colour average if the record has no material.
      if (m->material) KiMaterialGetAverageColour(m->material, &whole_material);
      m->average_colour[0] = whole_material.r;
      m->average_colour[1] = whole_material.g;
      m->average_colour[2] = whole_material.b;
      put(m->diffuse, times(whole_material, 0.5f), true);
      // A decal's layers are drawn opaque, its glass highlights in the body's colour.
      put(m->specular, decal ? times(whole_material, sf) : KtColour{sf, sf, sf}, true);
      shininess_from_roughness(*m, shader);
      if (!decal) transparency_from(*m, float_or(shader, "transmission factor", 0));
      break;
    }
    default: {  // any other name: each argument the shader has
      // Starts from the unscaled average, so a factor that the shader lacks leaves its colour at
      // full strength.
      put(m->ambient, a, false);
      put(m->diffuse, a, false);
      put(m->specular, a, false);
      KtFloat v = 0;
      if (arg_float(shader, "ambient factor", &v)) {
        m->ambient_factor = v;
        put(m->ambient, times(a, v), true);
      }
      if (arg_float(shader, "diffuse factor", &v)) {
        m->diffuse_factor = v;
        put(m->diffuse, times(a, v), true);
      }
      KtColour colour{0, 0, 0};
      if (arg_colour(shader, "specular colour", &colour)) put(m->specular, colour, false);
      // Scales what the record holds at this point, so it must come after the specular colour has
      // been set.
      if (arg_float(shader, "specular factor", &v)) {
        m->specular_factor = v;
        put(m->specular, {m->specular[0] * v, m->specular[1] * v, m->specular[2] * v}, true);
      }
      if (arg_float(shader, "roughness", &v)) shininess_from(*m, v == 0 ? kMostShininess : 1 / v);
      // Comes after roughness, so an exponent wins when a shader has both.
      if (arg_float(shader, "exponent", &v)) shininess_from(*m, v);
      if (decal) break;
      if (arg_float(shader, "transmission factor", &v)) transparency_from(*m, v);
      if (arg_float(shader, "mirror factor", &v))
        for (int i = 0; i < 3; ++i) m->diffuse[i] += v;
      break;
    }
  }
  // The -1 tells a shader without a mirror factor from one whose factor is 0.
  m->mirror_factor = float_or(shader, "mirror factor", -1.0f);
  return 0;
}

KtStatus refresh_reflectance(_KtOpenGLMaterial *m) {
  if (!m) return 2;
  struct _KtMaterial *material = m->material;
  if (!material) return 0;
  // Everything the reflectance and a constant opacity derive, from where the
  // conversion started: otherwise each change would scale the last one's colours.
  {
    TemporaryMaterial temporary(KiMaterialGetShader(material, KI_SHADER_CLASS_COLOUR));
    take_colour_average(*m, temporary);
  }
  // put() leaves the alpha alone, so the diffuse alpha, which a transparency may have lowered, is
  // set back to 1 on its own.
  for (KtFloat(*c)[4] : {&m->ambient, &m->diffuse, &m->specular, &m->emission}) put(*c, {0, 0, 0}, false);
  m->diffuse[3] = 1;
  m->self_lit = 0;
  KtStatus s = material_convert_reflect(KiMaterialGetShader(material, KI_SHADER_CLASS_REFLECTANCE), m);
  struct _KtShader *transparency = KiMaterialGetShader(material, KI_SHADER_CLASS_TRANSPARENCY);
  // Only a constant transparency is derived again; a pictured one sits in the texture, which is
  // not rebuilt here. The constant case makes no image, so the local filter has nothing to
  // destroy.
  if (flag_of(transparency, kFlagTexture) == kConstant) {
    FilterRecord filter;
    s |= material_convert_transp(transparency, *m, filter);
  }
  // Flat drawing takes the same opacity as lit drawing, whichever of the two steps set it.
  m->unlit_colour[3] = m->diffuse[3];
  return s;
}

/* ---- the simple conversion -------------------------------------------------------------------- */

KtStatus simple_material_convert(struct _KtMaterial *material, _KtOpenGLMaterial *m) {
  // Failures do not stop the conversion: the statuses are ORed together and the record still gets
  // its colours and pass functions.
  if (!m) return 2;
  KtStatus status = material_reset(m);
  status |= material_setup_default(m);
  ColourRecord colour;
  FilterRecord filter;
  m->material = material;
  if (material) KiMaterialReset(material);
  struct _KtShader *colour_shader = material ? KiMaterialGetShader(material, KI_SHADER_CLASS_COLOUR) : nullptr;
  struct _KtShader *reflectance = material ? KiMaterialGetShader(material, KI_SHADER_CLASS_REFLECTANCE) : nullptr;
  struct _KtShader *transparency = material ? KiMaterialGetShader(material, KI_SHADER_CLASS_TRANSPARENCY) : nullptr;
  if (_KtGLTextureLayer *layer = mat_props_setup_default()) {
    // The new layer goes to the head of the list, where material_convert_transp and make_texture
    // look for it.
    layer->next = m->layers;
    m->layers = layer;
    status |= colour_texture(*m, *layer, colour, colour_shader, transparency);
  } else {
    status |= kNoMemory;
  }
  // Reflectance comes before transparency because the latter divides the diffuse colour written
  // here by the opacity and sets its alpha.
  status |= material_convert_reflect(reflectance, m);
  status |= material_convert_transp(transparency, *m, filter);
  if (m->layers) {
    status |= make_texture(*m->layers, colour, filter);
    // The flag follows the texture that really exists: wrapped_colour may have set it for a
    // picture whose upload then failed, and a transparency picture can call for it without a
    // colour one.
    if (m->layers->texture) {
      m->flags |= kMatTextured;
      if (vars()->settings.mipmaps) m->mipmapped = 1;
    } else {
      m->flags &= ~kMatTextured;
    }
  }
  // The records' own images end here; the texture keeps no reference to them.
  destroy(colour.image);
  destroy(filter.image);
  m->num_passes = gl_simple_material_num_pass;
  m->begin_pass = gl_simple_material_begin_pass;
  m->end_pass = gl_simple_material_end_pass;
  m->layer_count = 1;
  m->texture_space = material ? KsGLMaterialGetTextureSpace(material) : nullptr;
  return status;
}

}  // namespace kiopengl
