// The "goniometric" light: a point light whose intensity depends on the direction of
// emission, as measured for a luminaire. The distribution comes from a photometric
// file ("file name"), an emission image ("image") or an emission set the application
// hands over ("data"); the goniometric light data orient and scale it. The uniforms
// role also builds the 8-bit look-up map the real-time programs read; prerender makes
// the light data each render uses and postrender frees it.

#include <cmath>
#include <cstring>

#include "ki_emission.h"
#include "ki_gonio.h"
#include "po_gonio.h"
#include "ki_image.h"
#include "ki_light.h"
#include "ki_light_eval.h"
#include "ki_light_media.h"
#include "ki_shader_frame.hpp"
#include "ki_shadow.h"
#include "ki_shpro.hpp"
#include "ki_support.hpp"
#include "ki_texture.h"
#include "kimemman.h"
#include "kiphoto.h"
#include "kishader.h"
#include "kishpro.h"

namespace {

using namespace ki::shframe;

// Indices into d->args. They must follow the first 25 rows of kGonioParams in order, since a row
// moved there changes what the roles read.
enum : KtNat32 {
  kIntensity = 0, kColour, kTemperature, kLocation, kTo, kEquatorZero, kRotation, kFallOff, kShadows, kShadowType,
  kTransparency, kAcceleration, kResolution, kQuality, kSoftness, kTolerance, kImage, kFileName, kUnits,
  kScattering, kPowerFromFile, kData, kEmission, kNormalise, kFree
};
// Indices into d->uniforms, in the order of kGonioUniforms. The first five stay on the C++ side;
// the rest go to the real-time programs.
enum : KtNat32 {
  kUColour = 0, kUResolution, kUSource, kUImage, kUMap, kUProgramColour, kUPosition, kUGonioMap, kUParam,
  kUPlane0, kUPlane90, kUDirection
};
// Where the distribution comes from (uniform 2).
constexpr KtBitfield kSourceFile = 1, kSourceSet = 2, kSourceImage = 4;

constexpr KtNat32 kDiagUnits = 943, kDiagLoad = 1018, kDiagMap = 1413;
constexpr KtStatus kNoMemory = 0x20000006u;
constexpr KtStatus kNoData = 0x40000002u;  // an error: no light data
constexpr KtFloat kShadowBias = 0.01f;
constexpr KtNat32 kProgramBits = 0xD0003u;
// Keys of the texture info record.
constexpr KtNat32 kKeyPixels = 0, kKeyWidth = 1, kKeyHeight = 2, kKeyFormat = 4, kKeyComponent = 5,
                  kKeyDimension = 6, kKeyMinify = 7, kKeyMagnify = 8, kKeyWrapS = 9, kKeyWrapT = 10,
                  kKeyMipMaps = 12, kKeyBits = 14;
constexpr KtType kTypeTexturePixels = 11, kTypeBitSet = 39;

KtGenericLight *record_of(void *record) { return static_cast<KtGenericLight *>(record); }
KtShaderData *data_of(const KtGenericLight *light) { return static_cast<KtShaderData *>(light->shader_data); }
// Set by prerender and cleared by postrender, so it can be null; the context and power methods
// check for that.
KtGonioLight *gonio_of(const KtGenericLight *light) { return static_cast<KtGonioLight *>(light->render_data); }

// Whether the emission image of uniform 3 is one the shader made (the application's
// "image" is never destroyed by it).
bool own_image(const KtShaderData *d, const void *image) { return image && image != d->args[kImage].value.ptr; }

// Puts image into uniform 3 and destroys the one it replaces if the shader made it. Passing the
// image already there leaves it alive; null drops the old one.
void replace_image(KtShaderData *d, void *image) {
  void *old = d->uniforms[kUImage].value.ptr;
  if (old != image && own_image(d, old)) KiImageDestroy(static_cast<KtImage *>(old));
  d->uniforms[kUImage].value.ptr = image;
}

// Does nothing while the light has no shadow map, so a new map has to be stored in the light
// before this call.
void set_sampling(KtGenericLight *light, const KtShaderData *d) {
  if (auto *map = static_cast<KtShadowMap *>(light->shadow_map))
    KiLightShadowMapSetSampling(map, kShadowBias, d->args[kQuality].value.int32, d->args[kSoftness].value.flt,
                                d->args[kTolerance].value.flt);
}

}  // namespace

// 255 above 1, else the integer part of 255 x value; negative or NaN values give 0
// (a plain conversion would wrap a negative value round to a large byte).
KtNat32 po::ks_po_gonio_map_byte(KtFloat value, KtFloat scale) {
  // A value of 2 with a scale of 0.25 gives 0.5, then 127.5, stored as 127. The negated comparison
  // below is what sends NaN to 0.
  const KtFloat x = value * scale;
  if (x > 1.0f) return 255;
  if (!(x > 0.0f)) return 0;
  return static_cast<KtNat32>(x * 255.0f);
}

namespace {

// ---- light methods ----

KtStatus gonio_create_context(KtGenericLight *light, KtLightContext **context) {
  // Fills one light sample for the context's point, or sets the context to null with status 0 when
  // the light adds nothing there: no light data, no intensity that way, a point at the light, or a
  // surface turned away. With the normal (0, 0, 1) and the light at (0, 3, 4) from the point, the
  // distance is 5 and the cosine 4 * 0.2 = 0.8.
  KtLightContext *ctx = *context;
  const KtGonioLight *data = gonio_of(light);
  auto none = [&] {
    *context = nullptr;
    return KtStatus{0};
  };
  if (!data) return none();
  const KtPoint P = ctx->point, location = data_of(light)->args[kLocation].value.point;
  const KtVector v{location.x - P.x, location.y - P.y, location.z - P.z};
  KtColour colour{0, 0, 0};
  if (!KiGonioRadiantIntensity(data, &P, &colour)) return none();
  const KtFloat d2 = v.x * v.x + v.y * v.y + v.z * v.z;
  if (!(d2 > 0.0f)) return none();
  const KtFloat distance = std::sqrt(d2);
  // Starting from the distance makes the cosine come out as 1 after the multiplication by 1 /
  // distance when there is no normal.
  KtFloat cosine = distance;
  if (!ctx->no_normal) {
    cosine = ctx->normal.x * v.x + ctx->normal.y * v.y + ctx->normal.z * v.z;
    if (!(cosine > 0.0f)) return none();
  }
  KtLightSample *s = ctx->samples ? ctx->samples->next : &ctx->embedded_sample;
  const KtFloat e = 1.0f / distance;
  s->distance2 = d2;
  s->distance = distance;
  s->inverse_distance = e;
  s->cosine = cosine * e;
  s->direction = KtVector{v.x * e, v.y * e, v.z * e};
  // Without a normal the direction to the light takes its place, which agrees with the cosine of
  // 1.
  if (ctx->no_normal) ctx->normal = s->direction;
  s->colour = colour;
  return 0;
}

// Multiplies the light data's power by the colour. For unit kinds 1 to 4 the normalisation has
// divided that power by the colour's photometric value, so the product carries the requested
// amount. Both outputs are optional; without light data the power is black and the status an
// error.
KtStatus gonio_evaluate_power(KtGenericLight *light, KtColour *power, KtBoolean *per_unit_area) {
  if (per_unit_area) *per_unit_area = 0;
  const KtGonioLight *data = light ? gonio_of(light) : nullptr;
  if (!data) {
    if (power) *power = {0, 0, 0};
    return kNoData;
  }
  const KtFloat p = KiGonioLightPower(data);
  const KtColour c = data_of(light)->uniforms[kUColour].value.colour;
  if (power) *power = {p * c.r, p * c.g, p * c.b};
  return 0;
}

// A resolution of 0 or less means no map and is not an error. The former map is destroyed once a
// new one exists, so a creation that gives no map leaves the light with the one it had.
KtStatus gonio_create_shadow_map(KtGenericLight *light) {
  const KtShaderData *d = data_of(light);
  const KtInt32 resolution = d->args[kResolution].value.int32;
  if (resolution <= 0) return 0;
  KtShadowMap *map = nullptr;
  const KtStatus s = KiLightOmniShadowMapCreate(resolution, &d->args[kLocation].value.point, &map);
  if (map) {
    if (light->shadow_map && light->shadow_map != map)
      KiLightShadowMapDestroy(static_cast<KtShadowMap *>(light->shadow_map));
    light->shadow_map = map;
    set_sampling(light, d);
  }
  return s;
}

// The pointer is cleared whatever status the destruction returns, so a second call finds nothing
// and returns 0.
KtStatus gonio_destroy_shadow_map(KtGenericLight *light) {
  if (!light || !light->shadow_map) return 0;
  const KtStatus s = KiLightShadowMapDestroy(static_cast<KtShadowMap *>(light->shadow_map));
  light->shadow_map = nullptr;
  return s;
}

KtStatus gonio_illuminate_ray(KtGenericLight *light, const KtPoint *origin, const KtVector *direction, KtFloat t0,
                              KtFloat t1, KtLightMedium *medium, KtFloat initial, KtFloat maximum,
                              KtFloat tolerance, KtColour *colour) {
  const KtPoint location = data_of(light)->args[kLocation].value.point;
  return KiLightOmniIlluminateRay(light, &location, origin, direction, t0, t1, medium, initial, maximum, tolerance,
                                  colour);
}

// ---- roles ----

KtStatus set_key(KtTextureInfo *info, KtNat32 key, const _data &value) { return KiTextureInfoSet(info, key, &value); }

// The load of a goniometric data record from the light's source; the function,
// intensity and emission-set slots are the caller's.
KtStatus load_gonio(KtGonioLight *data, KtShaderData *d, KtBitfield source, const KtColour *colour, void **emission,
                    void **normalise, void **free_func, KtFloat *intensity, void **set, KtFloat *power) {
  // The slots hold untyped pointers and are read here as function pointers. Their addresses are
  // passed on, not their contents, because the loaders treat an empty slot as a request for the
  // present or default function.
  auto *e = reinterpret_cast<KtGonioEmissionFunc *>(emission);
  auto *n = reinterpret_cast<KtGonioNormaliseFunc *>(normalise);
  auto *f = reinterpret_cast<KtGonioFreeFunc *>(free_func);
  _data *a = d->args;
  const KtNat32 units = a[kUnits].value.enumeration;
  // An image has its own loader; a file, a set or no source at all go through KiGonioLightLoad,
  // which looks at the file name first. With no source and empty slots the default normalise
  // function reports missing data, and the light becomes an even one with a non-zero status.
  if (source == kSourceImage)
    return KiGonioLightLoadFromImage(data, colour, e, n, f, static_cast<KtImage *>(a[kImage].value.ptr), units,
                                     intensity, power);
  return KiGonioLightLoad(data, colour, e, n, f, a[kFileName].value.string, units, intensity, set, power);
}

// The 4 x 4 map of a uniform emission, shown when the photometric file failed.
KtStatus uniform_map(KtShaderData *d, KtTextureInfo *info) {
  // The new pointer is stored before it is tested, so a failed allocation leaves null in uniform 4
  // and not the freed address.
  KiDeallocate(d->uniforms[kUMap].value.ptr);
  auto *bytes = static_cast<unsigned char *>(KiAllocate(16));
  d->uniforms[kUMap].value.ptr = bytes;
  if (!bytes) return kNoMemory;
  std::memset(bytes, 255, 16);
  _data pixels = ki::data_ptr(bytes);
  pixels.type = kTypeTexturePixels;
  KtStatus s = set_key(info, kKeyPixels, pixels);
  s |= set_key(info, kKeyWidth, ki::data_nat32(4)) | set_key(info, kKeyHeight, ki::data_nat32(4));
  s |= set_key(info, kKeyFormat, ki::data_int32(3)) | set_key(info, kKeyComponent, ki::data_int32(0));
  s |= set_key(info, kKeyDimension, ki::data_int32(1));
  d->uniforms[kUParam].value.hpoint = {4, 4, 0, 0};
  return s;
}

// Fills the 8-bit map from the emission image and describes it in the texture info.
KtStatus fill_map(KtShaderData *d, KtTextureInfo *info, KtFloat scale) {
  // Turns the image of uniform 3 into one byte per pixel and points the texture record at the
  // buffer, which uniform 4 keeps. scale applies to float pixels; byte pixels are copied as they
  // are. program_uniforms has emptied the texture record beforehand, so an early return here
  // leaves no pointer to a freed buffer in it.
  auto *image = static_cast<KtImage *>(d->uniforms[kUImage].value.ptr);
  if (!image) return KI_STATUS_BAD_ARG;
  KtStatus s = 0;
  KtImage *resampled = nullptr;
  s = KiImageResample(image, nullptr, 0, 0, &resampled);
  if (s != 0) {
    replace_image(d, nullptr);
    return s;
  }
  // A null result with status 0 keeps the present image. A resampled one takes its place, and the
  // old one is destroyed if the shader made it.
  if (resampled) {
    replace_image(d, resampled);
    image = resampled;
  }
  if (!image->data && image->encoded) s |= KiImageDataDecode(image);
  const KtInt32 w = image->width, h = image->height;
  if (w <= 0 || h <= 0 || s != 0) return s ? s : KI_STATUS_BAD_ARG;
  // Cleared at once, so that the returns below cannot leave uniform 4 pointing at freed memory.
  KiDeallocate(d->uniforms[kUMap].value.ptr);
  d->uniforms[kUMap].value.ptr = nullptr;
  // Widened before multiplying, as the product of two 32-bit sizes can overflow. The allocation is
  // asked for with a 32-bit count, so larger maps are refused.
  const size_t count = size_t(w) * size_t(h);
  if (count > 0xFFFFFFFFu) return kNoMemory;
  auto *bytes = static_cast<unsigned char *>(KiAllocate(KtNat32(count)));
  d->uniforms[kUMap].value.ptr = bytes;
  if (!bytes) return kNoMemory;
  // Pixels are read as three floats each and the first one is used. Results above 1 after scaling
  // are held at 255.
  if (image->data && image->format == KI_IMAGE_FORMAT_FLOAT) {
    const auto *px = static_cast<const KtFloat *>(image->data);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(po::ks_po_gonio_map_byte(px[3 * i], scale));
  } else if (image->data && image->format == KI_IMAGE_FORMAT_RGB && image->depth >= 8) {
    const auto *px = static_cast<const unsigned char *>(image->data);
    // Bytes per pixel: a depth of 24 gives 3. The first byte of each pixel is copied without the
    // scale.
    const size_t step = size_t(image->depth) / 8;
    for (size_t i = 0; i < count; ++i) bytes[i] = px[step * i];
  } else {
    std::memset(bytes, 0, count);
  }
  _data pixels = ki::data_ptr(bytes);
  pixels.type = kTypeTexturePixels;
  s |= set_key(info, kKeyPixels, pixels);
  s |= set_key(info, kKeyWidth, ki::data_nat32(KtNat32(w))) | set_key(info, kKeyHeight, ki::data_nat32(KtNat32(h)));
  d->uniforms[kUParam].value.hpoint = {static_cast<KtFloat>(w), static_cast<KtFloat>(h), 0, 0};
  s |= set_key(info, kKeyFormat, ki::data_int32(3)) | set_key(info, kKeyComponent, ki::data_int32(0));
  s |= set_key(info, kKeyDimension, ki::data_int32(1));
  s |= set_key(info, kKeyMinify, ki::data_int32(1)) | set_key(info, kKeyMagnify, ki::data_int32(1));
  s |= set_key(info, kKeyWrapS, ki::data_int32(2)) | set_key(info, kKeyWrapT, ki::data_int32(2));
  set_key(info, kKeyMipMaps, ki::data_bool(0));
  _data bits = ki::data_none();
  // Adds one bit and keeps those already in the record. Neither this nor the mip-map key counts
  // towards the returned status.
  if (KiTextureInfoGet(info, kKeyBits, &bits) != 0) bits = ki::data_none();
  bits.type = kTypeBitSet;
  bits.value.bits |= 0x1u;
  set_key(info, kKeyBits, bits);
  return s;
}

// The program uniforms and the look-up map (steps 3 and 4 of a reset); the status of
// the first step that failed, or 0.
KtStatus program_uniforms(KtShaderData *d) {
  // Empties the texture record, makes a temporary light record to get the planes, axis and scale,
  // then turns the source into an image and the image into the 8-bit map. Uniform 0 must hold the
  // final colour by then, because the normalisation divides by its photometric value. The light
  // record is freed before the map is built, so a file is read a second time to have its emission
  // set at hand.
  _data *a = d->args;
  _data *u = d->uniforms;
  u[kUProgramColour].value.colour = u[kUColour].value.colour;
  u[kUPosition].value.point = a[kLocation].value.point;
  u[kUParam].value.hpoint = {0, 0, 0, 0};
  auto *info = static_cast<KtTextureInfo *>(u[kUGonioMap].value.ptr);
  if (!info) return KI_STATUS_BAD_ARG;
  // Comes first, so that a failure in a later step leaves a texture of size 0 and not one that
  // refers to an older map's buffer.
  _data pixels = ki::data_none();
  pixels.type = kTypeTexturePixels;
  KtStatus s = set_key(info, kKeyPixels, pixels);
  s |= set_key(info, kKeyWidth, ki::data_nat32(0)) | set_key(info, kKeyHeight, ki::data_nat32(0));
  if (s != 0) return s;
  const KtBitfield source = u[kUSource].value.bits;
  KtGonioLight *data = KiGonioLightCreate();
  if (!data) return kNoMemory;
  s = KiGonioLightOrient(data, &a[kLocation].value.point, &a[kTo].value.point, &a[kEquatorZero].value.point,
                         a[kRotation].value.flt);
  // Local copies, so that the load works on these slots and leaves the parameters as they are;
  // prerender passes the parameters themselves.
  void *emission = a[kEmission].value.ptr, *normalise = a[kNormalise].value.ptr, *free_func = a[kFree].value.ptr;
  KtFloat intensity = a[kIntensity].value.flt, power = 0, scale = 1.0f;
  void *set = a[kData].value.ptr;
  bool file_failed = false;
  if (s == 0) s = load_gonio(data, d, source, &u[kUColour].value.colour, &emission, &normalise, &free_func,
                             &intensity, &set, &power);
  KtEmissionSet *file_set = nullptr;
  if (s == 0) {
    // The vector and planes are filled as arrays starting at x. scale comes back as file_scale, or
    // as the intensity itself for an even light.
    s = KiGonioLightGetData(data, &u[kUDirection].value.vector.x, &u[kUPlane0].value.hpoint.x,
                            &u[kUPlane90].value.hpoint.x, &scale);
    if (s == 0 && source == kSourceFile) {
      s = KiEmissionSetRead(a[kFileName].value.string, &file_set);
      if (s == 0) s = KiEmissionSetPreProcess(file_set);
    }
  } else {
    // Any frame will do for a failed file: its map is 255 in every texel, so the look-up gives the
    // same wherever it lands.
    u[kUPlane0].value.hpoint = {1, 0, 0, 0};
    u[kUPlane90].value.hpoint = {0, 1, 0, 0};
    u[kUDirection].value.vector = {0, 0, -1};
    file_failed = source == kSourceFile;
  }
  s |= KiGonioLightFree(data);
  // The application's image is used directly; a file or set is first converted into an image that
  // the shader owns.
  if (source == kSourceImage) {
    replace_image(d, a[kImage].value.ptr);
  } else if (s == 0) {
    const KtEmissionSet *from = file_set ? file_set : static_cast<const KtEmissionSet *>(a[kData].value.ptr);
    if (from) {
      KtImage *made = nullptr;
      s = KiEmissionSetToImage(from, &made);
      if (made) replace_image(d, made);
    }
  }
  if (file_set) s |= KiEmissionSetDestroy(file_set);
  // The result of the even map is not looked at: s still holds the load failure, so the caller
  // gives its warning although the program has a map to show.
  if (file_failed) {
    uniform_map(d, info);
  } else if (s == 0) {
    s = fill_map(d, info, scale);
  }
  return s;
}

KtStatus ki_uniforms_function_goniometric_light(void *record) {
  if (!record || !record_of(record)->shader_data) return 0;
  KtGenericLight *light = record_of(record);
  KtShaderData *d = data_of(light);
  _data *a = d->args;
  _data *u = d->uniforms;
  // The first source present wins: file name, then image, then data. The choice is kept in uniform
  // 2, where prerender reads it, so this role has to run before prerender.
  const char *file = a[kFileName].value.string;
  KtBitfield source = 0;
  if (file && *file)
    source = kSourceFile;
  else if (a[kImage].value.ptr)
    source = kSourceImage;
  else if (a[kData].value.ptr)
    source = kSourceSet;
  u[kUSource].value.bits = source;
  const KtInt32 resolution = a[kResolution].value.int32;
  auto type = static_cast<KtInt32>(a[kShadowType].value.enumeration);
  KiLightCalculateShadowType(resolution, &u[kUResolution].value.int32, &type);
  a[kShadowType].value.enumeration = static_cast<KtEnum>(type);
  light->shadows = a[kShadows].value.boolean;
  light->shadow_kind = type;
  light->shadow_options = static_cast<KtInt32>(a[kAcceleration].value.bits);
  light->shadow_transparency = static_cast<KtInt32>(a[kTransparency].value.bits);
  light->fall_off = static_cast<KtInt32>(a[kFallOff].value.enumeration);
  if (a[kScattering].value.boolean)
    light->flags |= KI_LIGHT_FLAG_ILLUMINATE_RAYS;
  else
    light->flags &= ~KI_LIGHT_FLAG_ILLUMINATE_RAYS;
  light->flags |= 0x2u;
  // An unknown unit kind falls back to 0 here, before any load, since ks_po_gonio_normalise
  // refuses it.
  if (a[kUnits].value.enumeration > KI_GONIO_UNITS_KILOLUMEN) {
    ki::diagnostic(KI_STATUS_WARNING, kDiagUnits, KI_MODULE_PRO_SHADERS, static_cast<KtNat32>(a[kUnits].value.enumeration),
                   "goniometric");
    a[kUnits].value.enumeration = 0;
  }
  KtStatus s = 0;
  // A shadow map outlives parameter changes, so an existing one is given the present resolution,
  // location and sampling values again.
  if (auto *map = static_cast<KtShadowMap *>(light->shadow_map)) {
    s |= KiLightOmniShadowMapValidate(map, resolution, &a[kLocation].value.point);
    s |= KiLightShadowMapSetSampling(map, kShadowBias, a[kQuality].value.int32, a[kSoftness].value.flt,
                                     a[kTolerance].value.flt);
  }
  // The colour is copied out before its handle is freed. Without a handle the plain "colour"
  // parameter applies.
  if (KtColour *c = KiPhotoColourHandle(static_cast<KtDouble>(a[kTemperature].value.flt), &a[kColour].value.colour)) {
    u[kUColour].value.colour = *c;
    s |= KiPhotoFreeColourHandle(c);
  } else {
    u[kUColour].value.colour = a[kColour].value.colour;
  }
  light->colour = u[kUColour].value.colour;
  // A shadow map or colour failure skips the look-up map and the remaining uniforms. The role
  // returns 0 either way; a failed map shows up as a warning.
  if (s != 0) return 0;
  // Whatever step of the map fails, from a missing texture record on, is reported.
  if (program_uniforms(d) != 0)
    ki::diagnostic(KI_STATUS_WARNING, kDiagMap, KI_MODULE_PRO_SHADERS, static_cast<const void *>(light->shader));
  return 0;
}

KtStatus ki_prerender_function_goniometric_light(void *record) {
  // Builds the light data that the methods read during the render and stores them in the light
  // once they are set up. The source and the colour come from the uniforms role. If creation or
  // orientation fails, render_data stays null and gonio_create_context gives no sample.
  if (!record || !record_of(record)->shader_data) return 0;
  KtGenericLight *light = record_of(record);
  KtShaderData *d = data_of(light);
  _data *a = d->args;
  if (auto *old = gonio_of(light)) KiGonioLightFree(old);  // one light data per render
  light->render_data = nullptr;
  KtGonioLight *data = KiGonioLightCreate();
  if (!data) return 0;
  if (KiGonioLightOrient(data, &a[kLocation].value.point, &a[kTo].value.point, &a[kEquatorZero].value.point,
                         a[kRotation].value.flt) != 0) {
    KiGonioLightFree(data);
    return 0;
  }
  // The parameter slots are passed directly, so the power the loader reports lands in "power from
  // file". A non-zero status leads to a warning but the data are kept: after an unreadable file
  // they hold an even light.
  const KtStatus s = load_gonio(data, d, d->uniforms[kUSource].value.bits, &d->uniforms[kUColour].value.colour,
                                &a[kEmission].value.ptr, &a[kNormalise].value.ptr, &a[kFree].value.ptr,
                                &a[kIntensity].value.flt, &a[kData].value.ptr, &a[kPowerFromFile].value.flt);
  if (s != 0) ki::diagnostic(KI_STATUS_WARNING, kDiagLoad, KI_MODULE_PRO_SHADERS, static_cast<const void *>(light->shader));
  light->render_data = data;
  return 0;
}

KtStatus ki_postrender_function_goniometric_light(void *record) {
  if (!record || !record_of(record)->shader_data) return 0;
  KtGenericLight *light = record_of(record);
  auto *data = gonio_of(light);
  if (!data) return 0;
  // render_data is cleared even if freeing reports a failure, so the next prerender does not free
  // the same data again.
  const KtStatus s = KiGonioLightFree(data);
  light->render_data = nullptr;
  return s;
}

KtStatus ki_load_function_goniometric_light(void *record) {
  if (!record || !record_of(record)->shader_data) return 0;
  KtGenericLight *light = record_of(record);
  KtShaderData *d = data_of(light);
  // The light starts without application data or functions. The application sets these after the
  // shader is loaded, or the default functions apply.
  for (KtNat32 i : {kData, kEmission, kNormalise, kFree}) d->args[i].value.ptr = nullptr;
  KiLightSetMethod(light, KI_LIGHT_METHOD_CREATE_CONTEXT, ki::as_func(gonio_create_context));
  KiLightSetMethod(light, KI_LIGHT_METHOD_POWER, ki::as_func(gonio_evaluate_power));
  KiLightSetMethod(light, KI_LIGHT_METHOD_CREATE_SHADOW_MAP, ki::as_func(gonio_create_shadow_map));
  KiLightSetMethod(light, KI_LIGHT_METHOD_DESTROY_SHADOW_MAP, ki::as_func(gonio_destroy_shadow_map));
  KiLightSetMethod(light, KI_LIGHT_METHOD_ILLUMINATE_RAY, ki::as_func(gonio_illuminate_ray));
  KiLightSetMethod(light, KI_LIGHT_METHOD_CREATE_RAY_DATA, ki::as_func(KiLightGenericRayDataCreate));
  KiLightSetMethod(light, KI_LIGHT_METHOD_DESTROY_RAY_DATA, ki::as_func(KiLightGenericRayDataDestroy));
  d->flags[7] |= kProgramBits;
  d->uniforms[kUResolution].value.int32 = d->args[kResolution].value.int32;
  // One texture record lasts from load to unload, and program_uniforms refills it. If it could not
  // be made, program_uniforms returns an error and the uniforms role warns.
  d->uniforms[kUGonioMap].value.ptr = KiTextureInfoCreate();
  return 0;
}

KtStatus ki_unload_function_goniometric_light(void *record) {
  if (!record || !record_of(record)->shader_data) return 0;
  KtShaderData *d = data_of(record_of(record));
  // Destroys the image if the shader made it; the application's own is just let go.
  replace_image(d, nullptr);
  KiDeallocate(d->uniforms[kUMap].value.ptr);
  d->uniforms[kUMap].value.ptr = nullptr;
  auto *info = static_cast<KtTextureInfo *>(d->uniforms[kUGonioMap].value.ptr);
  d->uniforms[kUGonioMap].value.ptr = nullptr;
  return info ? KiTextureInfoDestroy(info, 0) : 0;
}

}  // namespace

// The real-time program, in the two languages.
#define KI_GONIO_PROGRAM_BODY(VEC3, TEXTURE, TERMS)                                      \
  VEC3 " L = normalize(Position - Pw);\n"                                                \
  VEC3 " H = normalize(-UnitI + L);\n"                                                   \
  TERMS                                                                                  \
  "float cphi = dot(L, Direction);\n"                                                    \
  "float phi = cphi > 1.0 ? 0.0 : (cphi < -1.0 ? 3.14159265 : acos(cphi));\n"            \
  "float s = phi * (1.0 / 3.14159265);\n"                                                \
  "float dist180 = dot(Plane0_180.xyz, Pw) + Plane0_180.w;\n"                            \
  "float dist270 = dot(Plane90_270.xyz, Pw) + Plane90_270.w;\n"                          \
  "float theta = atan2(dist180, dist270);\n"                                             \
  "if (theta < 0.0) theta += 6.283185;\n"                                                \
  "float t = theta * (1.0 / 6.283185);\n"                                                \
  "float gonio = " TEXTURE "(GonioMap, float2(s, t)).a;\n"                               \
  "Diffuse += diffuseTerm * gonio * Colour;\n"                                           \
  "Specular += specularTerm * gonio * Colour;\n"

namespace {

// Names differ from the C++ side: here phi is the angle from the axis and picks s over 0 to pi,
// while theta is the angle around it and picks t over 0 to 2 pi. A point 45 degrees off the axis
// reads s = 0.25. The order of dist180 and dist270 must match atan2(s1, s2) in
// ks_po_maths_angles_from_direction, or the pattern appears turned.
constexpr auto cg_gonio_program = hex(KI_GONIO_PROGRAM_BODY(
    "float3", "tex2D",
    "float4 weights = lit(dot(L, N), dot(H, N), SpecExp);\n"
    "float diffuseTerm = weights.y;\n"
    "float specularTerm = weights.z;\n"));
// Written out in full, as GLSL spells vector types, the texture call and the two-argument atan
// differently; a change to the shared body has to be repeated here. The specular test keeps a
// negative base out of pow, where the result is undefined.
constexpr auto glsl_gonio_program = hex(
    "vec3 L = normalize(Position - Pw);\n"
    "vec3 H = normalize(-UnitI + L);\n"
    "float LdotN = dot(L, N);\n"
    "float HdotN = dot(H, N);\n"
    "float diffuseTerm = max(LdotN, 0.0);\n"
    "float specularTerm = (LdotN >= 0.0 && HdotN >= 0.0) ? pow(HdotN, SpecExp) : 0.0;\n"
    "float cphi = dot(L, Direction);\n"
    "float phi = cphi > 1.0 ? 0.0 : (cphi < -1.0 ? 3.14159265 : acos(cphi));\n"
    "float s = phi * (1.0 / 3.14159265);\n"
    "float dist180 = dot(Plane0_180.xyz, Pw) + Plane0_180.w;\n"
    "float dist270 = dot(Plane90_270.xyz, Pw) + Plane90_270.w;\n"
    "float theta = atan(dist180, dist270);\n"
    "if (theta < 0.0) theta += 6.283185;\n"
    "float t = theta * (1.0 / 6.283185);\n"
    "float gonio = texture2D(GonioMap, vec2(s, t)).a;\n"
    "Diffuse += diffuseTerm * gonio * Colour;\n"
    "Specular += specularTerm * gonio * Colour;\n");

constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL;
constexpr KtBitfield kPlaced = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_DIMENSION;
constexpr KtBitfield kObsolete = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_OBSOLETE;
constexpr KtBitfield kSoftware = KI_PARAM_TYPE_UNIFORM;
constexpr KtBitfield kProgram = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2;
constexpr KtBitfield kTextureInput = kProgram | KI_PARAM_TYPE_TEXTURE;
constexpr KtNat32 kGonioCapability = 202, kLightCapability = 7;
// The unit kinds that ks_po_gonio_normalise tells apart.
constexpr KtNat32 kUnitValues[] = {0, 1, 2, 3, 4};
constexpr KtNat32 kFallOffs[] = {1, 2, 3, 4, 5};
constexpr KtNat32 kShadowTypes[] = {1, 2};
constexpr KtNat32 kTransparencyMask[] = {0xF};
constexpr KtNat32 kAccelerationMask[] = {0x2};
constexpr KtNat32 kBooleanValues[] = {0, 1};

constexpr Param standard(KtNat32 uid, KtNat32 version = KI_VERSION_RAVD60) {
  return Param{.source = Source::standard, .version = version, .uid = uid};
}
// The range and the narrower hint are separate: "shadow quality" has a range of 1 to 16 and a hint
// of 4 to 9.
constexpr Param row(const char *name, KtType type, KtNat32 uid, Value def, KtNat32 version, Limits range = {},
                    Limits hint = {}, KtBitfield flags = kOwn) {
  return {.name = name, .type = type, .flags = flags, .def = def, .version = version, .uid = uid, .range = range,
          .hint = hint};
}
constexpr Param choice(const char *name, KtType type, KtNat32 uid, double def, std::span<const KtNat32> values,
                       KtNat32 version = KI_VERSION_RAVD56) {
  return {.name = name, .type = type, .flags = kOwn, .def = num(def), .version = version, .uid = uid,
          .choices = values};
}
constexpr Param point(const char *name, KtNat32 uid, KtBitfield flags, KtNat32 version, Value def) {
  return {.name = name, .type = KI_TYPE_POINT, .flags = flags, .def = def, .version = version, .uid = uid,
          .range = any_value()};
}
// No uid or version is given: the C++ side reaches a uniform by its position in kGonioUniforms.
constexpr Param uniform(const char *name, KtType type, KtBitfield flags, Value def = none()) {
  return Param{.source = Source::uniform, .name = name, .type = type, .flags = flags, .def = def};
}

// The first 25 rows follow the index enum. The ten after them are reached by number from
// kGonioHistories, so inserting, dropping or moving a row means changing both places. Rows that
// share a name differ in uid: "location" is 52 in its current form and 76 in the older one.
const Param kGonioParams[] = {
    standard(KI_PARAM_LIGHT_INTENSITY_ID),
    row("colour", KI_TYPE_COLOUR, 50, rgb(1, 1, 1), KI_VERSION_RAVD56, at_least(0), between(0, 1)),
    row("colour temperature", KI_TYPE_FLOAT, 51, num(0), KI_VERSION_RAVD56, between(0, 50000), between(150, 50000)),
    point("location", 52, kPlaced, KI_VERSION_RAVD72, rgb(0, 0, 1)),
    point("to", 53, kPlaced, KI_VERSION_RAVD72, rgb(0, 0, 0)),
    point("equator zero", 54, kPlaced, KI_VERSION_RAVD72, rgb(1, 0, 1)),
    row("rotation", KI_TYPE_FLOAT, 55, num(0), KI_VERSION_RAVD77, between(0, 360)),
    choice("fall off", KI_TYPE_ENUM, 56, 1, kFallOffs),
    standard(KI_PARAM_LIGHT_SHADOWS_ID),
    choice("shadow type", KI_TYPE_ENUM, 58, 1, kShadowTypes),
    choice("shadow transparency", KI_TYPE_BITFIELD, 59, 8, kTransparencyMask),
    standard(KI_PARAM_LIGHT_SHADOW_ACC_ID),
    row("shadow resolution", KI_TYPE_INT32, 61, num(256), KI_VERSION_RAVD56, between(0, 8000), between(50, 2048)),
    row("shadow quality", KI_TYPE_INT32, 62, num(4), KI_VERSION_RAVD60, between(1, 16), between(4, 9)),
    row("shadow softness", KI_TYPE_FLOAT, 63, num(1), KI_VERSION_RAVD56, between(0.1, 20), between(1, 4)),
    row("shadow tolerance", KI_TYPE_FLOAT, 64, num(0), KI_VERSION_RAVD60, between(0, 1), between(0, 0.1)),
    standard(KI_PARAM_IMAGE_ID, 0x07040300u),
    row("file name", KI_TYPE_STRING, 66, text(""), KI_VERSION_RAVD56),
    choice("intensity units", KI_TYPE_ENUM, 67, 0, kUnitValues),
    row("scattering", KI_TYPE_BOOLEAN, 68, num(0), KI_VERSION_RAVD56),
    row("power from file", KI_TYPE_FLOAT, 71, num(0), KI_VERSION_RAVD56),
    row("data", KI_TYPE_POINTER, 72, none(), KI_VERSION_RAVD56),
    row("emission", KI_TYPE_POINTER, 73, none(), KI_VERSION_RAVD56),
    row("normalise", KI_TYPE_POINTER, 74, none(), KI_VERSION_RAVD56),
    row("free", KI_TYPE_POINTER, 75, none(), KI_VERSION_RAVD56),
    // older definitions
    choice("shadow acceleration", KI_TYPE_BITFIELD, 83, 0, kAccelerationMask),
    row("forwards", KI_TYPE_BOOLEAN, 26, num(0), KI_VERSION_RAVD76, {}, {}, kObsolete),
    row("forwards", KI_TYPE_BOOLEAN, 69, num(0), KI_VERSION_RAVD56),
    point("location", 76, kOwn, KI_VERSION_RAVD56, rgb(0, 0, 1)),
    point("to", 77, kOwn, KI_VERSION_RAVD56, rgb(0, 0, 0)),
    point("equator zero", 78, kOwn, KI_VERSION_RAVD56, rgb(1, 0, 1)),
    row("intensity", KI_TYPE_FLOAT, 79, num(1), KI_VERSION_RAVD56, at_least(0), between(0, 1)),
    {.name = "shadows", .type = KI_TYPE_BOOLEAN, .flags = kOwn, .def = num(0), .version = KI_VERSION_RAVD56,
     .uid = 80, .choices = kBooleanValues, .choices_hint = true},
    row("shadow quality", KI_TYPE_INT32, 81, num(4), KI_VERSION_RAVD56, between(1, 16)),
    row("shadow tolerance", KI_TYPE_FLOAT, 82, num(0), KI_VERSION_RAVD56, between(0, 1)),
};
// Catches a row added or lost, which would shift the numbers in the histories; it does not notice
// two rows swapped.
static_assert(sizeof kGonioParams / sizeof kGonioParams[0] == 35);
// Pairs a row with the older definition of the same parameter: {kLocation, 28} joins uid 52 to uid
// 76, and {26, 27} joins the two "forwards" rows, which have no index name.
const History kGonioHistories[] = {{kIntensity, 31}, {kLocation, 28},    {kTo, 29},
                                   {kEquatorZero, 30}, {kShadows, 32},   {kAcceleration, 25},
                                   {kQuality, 33},   {kTolerance, 34},   {26, 27}};
// In the order of the uniform enum. Uniforms the programs read must be spelled as in the program
// text, for example Plane0_180 and GonioMap.
const Param kGonioUniforms[] = {
    uniform("Unnamed", KI_TYPE_COLOUR, kSoftware),
    uniform("Unnamed", KI_TYPE_INT32, kSoftware, num(256)),
    uniform("Unnamed", KI_TYPE_BITFIELD, kSoftware),
    uniform("Unnamed", KI_TYPE_POINTER, kSoftware),
    uniform("Unnamed", KI_TYPE_POINTER, kSoftware),
    uniform("Colour", KI_TYPE_COLOUR, kProgram),
    uniform("Position", KI_TYPE_POINT, kProgram),
    uniform("GonioMap", KI_TYPE_POINTER, kTextureInput),
    uniform("Param", KI_TYPE_HPOINT, kProgram),
    uniform("Plane0_180", KI_TYPE_HPOINT, kProgram),
    uniform("Plane90_270", KI_TYPE_HPOINT, kProgram),
    uniform("Direction", KI_TYPE_VECTOR, kProgram),
};
constexpr KtNat32 kGonioData[] = {KI_LIGHT_KIND_POSITIONAL, KI_LIGHT_FAMILY_POINT, 1};
constexpr KtNat32 kGonioCapabilities[] = {kLightCapability, kGonioCapability};

}  // namespace

// Hands over the static tables, the five roles and both program texts, and returns the status of
// the registration. Load and unload bracket the life of the texture record, prerender and
// postrender that of the light data of one render.
KtStatus kss_goniometric_light(void) {
  return register_shader({.name = "goniometric",
                          .class_id = KI_SHADER_CLASS_LIGHT,
                          .version = KI_VERSION_RAVD56,
                          .params = kGonioParams,
                          .histories = kGonioHistories,
                          .uniforms = kGonioUniforms,
                          .flags = flags_with(0, 0),
                          .light_data = kGonioData,
                          .roles = {.uniforms = ki_uniforms_function_goniometric_light,
                                    .prerender = ki_prerender_function_goniometric_light,
                                    .postrender = ki_postrender_function_goniometric_light,
                                    .load = ki_load_function_goniometric_light,
                                    .unload = ki_unload_function_goniometric_light},
                          .cg = cg_gonio_program.c_str(),
                          .glsl = glsl_gonio_program.c_str(),
                          .capabilities = kGonioCapabilities});
}
