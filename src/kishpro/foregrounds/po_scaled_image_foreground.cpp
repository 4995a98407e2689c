// The "scaled image" foreground: an image laid over the finished picture. Each sample
// looks the image up at its place in the picture and blends it over the colour
// already there, weighted by "coverage" and by an optional mask image.
//
// The image is fitted to the picture in one of four aspect modes (0 stretched and
// shifted by the offsets, 1 covering the picture from the offsets, 2 whole and centred,
// nothing drawn beside it, 3 its shorter side fitted, centred), turned by a quarter
// turn at a time, brightened, and filtered more or less softly. Picture and mask come
// from in-memory images or from files; "keep texture" keeps the textures made once
// across refreshes.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki_antialias.h"
#include "ki_image.h"
#include "ki_lighting.h"
#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "ki_texture.h"
#include "kimemman.h"
#include "kishader.h"
#include "kiview.h"
#include "po_shaders.hpp"

namespace po {
namespace {

using namespace shaders;

// Indices into args. They follow the rows of kForegroundParams one for one, so a parameter added
// in one place needs its partner at the same position in the other, or later reads land in the
// wrong slot.
enum : KtNat32 {
  kAspectMode = 0, kXOffset, kYOffset, kBrightness, kFileName, kImage, kMaskFileName, kMaskImage, kCoverage,
  kInvertMask, kRotation, kKeepTexture, kSoftness, kXResolution, kYResolution, kImagePtr, kImageFile
};
// Indices into uniforms, in step with the types listed in kForegroundUniforms. The texture slots
// come in pairs: the owned one is what gets destroyed, its partner is what the lookup samples.
enum : KtNat32 {
  kMask = 0, kSoftnessFactor, kPicture, kOwnedPicture, kOwnedMask, kRotationCopy, kSDerivative, kTDerivative, kDs,
  kDt, kSScale, kTScale, kImageWidth, kImageHeight, kViewNormal, kOrigin, kOriginDistance, kUnused, kXShift, kYShift,
  kClip
};
// The values a user may choose, as listed in kModes. fitting treats a value other than 1, 2 or 3
// as kStretch.
enum : KtInt32 { kStretch = 0, kCover = 1, kWhole = 2, kShortSide = 3 };

constexpr KtNat32 kPictureChannels = 3, kGreyChannels = 1;
// A mask image of this depth becomes a one-channel texture; other depths are given three channels.
constexpr KtInt32 kGreyDepth = 8;
constexpr KtNat32 kWidthKey = 0, kHeightKey = 1;
constexpr KtNat32 kLoadWord0 = 0, kLoadWord4 = 4, kLoadWord0Value = 1, kLoadWord4Value = 2;

KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }
KtTexture *texture_at(const _data *u, KtNat32 i) { return static_cast<KtTexture *>(u[i].value.ptr); }
KtVector vector_at(const _data *u, KtNat32 i) {
  return KtVector{u[i].value.floats[0], u[i].value.floats[1], u[i].value.floats[2]};
}
void set_vector(_data *u, KtNat32 i, const KtVector &v) {
  u[i].value.floats[0] = v.x;
  u[i].value.floats[1] = v.y;
  u[i].value.floats[2] = v.z;
}

// The copy includes the terminating zero and belongs to the caller, to be given back with
// KiDeallocate. It is null when the allocation fails. The text itself must not be null, since
// strlen reads it at once.
char *copy_text(const char *text) {
  const std::size_t n = std::strlen(text) + 1;
  auto *copy = static_cast<char *>(KiAllocate(static_cast<KtNat32>(n)));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}
void release_image_file(KtShaderData *d) {
  KiDeallocate(d->args[kImageFile].value.string);
  // The slot is cleared so that the freed string cannot be read or freed again through it.
  d->args[kImageFile].value.string = nullptr;
}

/* ---- load, uniforms, unload --------------------------------------------------------------- */

KtStatus ki_load_function_scaled_image_foreground(void *data) {
  KtShaderData *d = data_of(data);
  d->args[kImage].value.ptr = nullptr;
  d->args[kMaskImage].value.ptr = nullptr;
  // The first uniforms call tests the owned slots to decide whether a kept texture exists, so they
  // must be null before it rather than hold leftover bits.
  for (KtNat32 slot : {kMask, kPicture, kOwnedPicture, kOwnedMask}) d->uniforms[slot].value.ptr = nullptr;
  d->flags[kLoadWord0] = kLoadWord0Value;
  d->flags[kLoadWord4] = kLoadWord4Value;
  return 0;
}

// Destroys the texture in the owned slot and clears both slots, because they can hold the same
// pointer and a lookup would otherwise sample a destroyed texture.
void release_owned(KtShaderData *d, KtNat32 owned, KtNat32 in_use) {
  KiTextureDestroy(texture_at(d->uniforms, owned));
  d->uniforms[owned].value.ptr = nullptr;
  d->uniforms[in_use].value.ptr = nullptr;
}

// Drops both textures whatever "keep texture" says; keeping them spans refreshes, not the life of
// the shader's data.
KtStatus ki_unload_function_scaled_image_foreground(void *data) {
  KtShaderData *d = data_of(data);
  release_owned(d, kOwnedPicture, kPicture);
  release_owned(d, kOwnedMask, kMask);
  release_image_file(d);
  return 0;
}

// The picture texture from the given image, else from the file; the outputs say which.
void make_picture(KtShaderData *d) {
  // The file name of the previous picture goes first, so the output stays null when this picture
  // comes from an image or when there is no picture at all.
  release_image_file(d);
  _data *a = d->args;
  auto *image = static_cast<KtImage *>(a[kImage].value.ptr);
  const char *file = a[kFileName].value.string;
  KtTexture *t = nullptr;
  a[kImagePtr].value.ptr = nullptr;
  // An in-memory image wins over a file name. With neither, t stays null and the lookup has no
  // picture to sample.
  if (image) {
    t = KiTextureCreate(image, kPictureChannels);
    a[kImagePtr].value.ptr = image;
  } else if (file && *file) {
    t = KiTextureRead(file, kPictureChannels);
    // The name is recorded without looking at t, so this output says which file was asked for, not
    // that it was read.
    a[kImageFile].value.string = copy_text(file);
  }
  // Both slots get the same texture. The caller must have released the old one before, since its
  // pointer is overwritten here.
  d->uniforms[kPicture].value.ptr = t;
  d->uniforms[kOwnedPicture].value.ptr = t;
}

// Works like make_picture, the image before the file, but reports nothing in the outputs. Whatever
// number of channels the mask has, look_up takes a single one from it.
void make_mask(KtShaderData *d) {
  const _data *a = d->args;
  auto *image = static_cast<KtImage *>(a[kMaskImage].value.ptr);
  const char *file = a[kMaskFileName].value.string;
  KtTexture *t = nullptr;
  if (image)
    t = KiTextureCreate(image, KiImageGetDepth(image) == kGreyDepth ? kGreyChannels : kPictureChannels);
  else if (file && *file)
    t = KiTextureRead(file, kPictureChannels);
  d->uniforms[kMask].value.ptr = t;
  d->uniforms[kOwnedMask].value.ptr = t;
}

// Width or height of a texture as a whole number, 0 when there is no texture or the property
// cannot be read. The null test comes first so that the query is not made without a texture.
KtInt32 texture_side(KtTexture *t, KtNat32 key) {
  _data v = ki::data_none();
  return t && KiTexturePropertyGet(t, key, &v) == 0 ? static_cast<KtInt32>(v.value.nat32) : 0;
}

// Turns softness into the factor for ds and dt. Softness 2 gives 0.5 and softness 0.5 gives 2. Two
// results act as signals in look_up: 0, for softness under 0.001, asks for a point sample and also
// avoids a division by zero; exactly 1, for softness within about 0.0001 of 1, leaves the
// footprint alone.
KtFloat softness_factor(KtFloat softness) {
  if (softness < 0.001f) return 0.0f;
  if (softness > 0.9999f && softness < 1.0001f) return 1.0f;
  return 1.0f / softness;
}

KtStatus ki_uniforms_function_scaled_image_foreground(void *data) {
  KtShaderData *d = data_of(data);
  _data *a = d->args, *u = d->uniforms;
  // With "keep texture" on, an existing texture is used again even if the image or file name has
  // changed since. A picture that came out null is tried again at each refresh, because the test
  // looks for a texture and not for an earlier attempt.
  const bool keep = a[kKeepTexture].value.boolean != 0;
  if (keep && texture_at(u, kOwnedPicture)) {
    u[kPicture].value.ptr = u[kOwnedPicture].value.ptr;
  } else {
    // Releasing has to come before making, as make_picture overwrites the only pointer to the old
    // texture.
    release_owned(d, kOwnedPicture, kPicture);
    make_picture(d);
  }
  // The prerender and the lookup both read this copy, so placement and sampling agree on one
  // rotation.
  u[kRotationCopy].value.enumeration = a[kRotation].value.enumeration;
  KtTexture *picture = texture_at(u, kPicture);
  const KtInt32 w = texture_side(picture, kWidthKey), h = texture_side(picture, kHeightKey);
  // The outputs show the true size, 0 by 0 without a picture. The uniforms below fall back to 1
  // instead, because fitting divides by both sides.
  a[kXResolution].value.int32 = w;
  a[kYResolution].value.int32 = h;
  u[kImageWidth].value.flt = w > 0 ? static_cast<KtFloat>(w) : 1.0f;
  u[kImageHeight].value.flt = h > 0 ? static_cast<KtFloat>(h) : 1.0f;
  u[kSoftnessFactor].value.flt = softness_factor(a[kSoftness].value.flt);
  // The mask is kept or made again independently of the picture, so one can be reused while the
  // other is loaded.
  if (keep && texture_at(u, kOwnedMask)) {
    u[kMask].value.ptr = u[kOwnedMask].value.ptr;
  } else {
    release_owned(d, kOwnedMask, kMask);
    make_mask(d);
  }
  u[kClip].value.boolean = 0;
  return 0;
}

/* ---- prerender: the placement on the current view ------------------------------------------ */

struct V3 {
  // Doubles carry the sums and the square root of the prerender; as_vector narrows to float when
  // the result is stored.
  double x = 0, y = 0, z = 0;
};
V3 operator+(const V3 &a, const V3 &b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(const V3 &a) { return {-a.x, -a.y, -a.z}; }
KtVector as_vector(const V3 &v) {
  return KtVector{static_cast<KtFloat>(v.x), static_cast<KtFloat>(v.y), static_cast<KtFloat>(v.z)};
}

// The `index`-th three floats of a view parameter; zero when the view has none.
V3 view_vector(KtNat32 id, int index = 0) {
  _data v = ki::data_none();
  if (KiViewParamGet(id, &v) != 0 || !v.value.ptr) return {};
  // A parameter holding two vectors is read with index 0 and 1, the second starting at float 3.
  // The index must stay within what the parameter holds, as nothing checks it here.
  const auto *f = static_cast<const KtFloat *>(v.value.ptr) + 3 * index;
  return {f[0], f[1], f[2]};
}

// How the image lies on the picture for an aspect mode: shifts as fractions of the
// picture, scales of s and t, the lookup's ds and dt, and whether it is clipped.
struct Fitting {
  // fitting fills these by position, so the order of the members is part of its contract. The
  // defaults describe an image stretched over the whole picture.
  double x = 0, y = 0, su = 1, sv = 1, ds = 0, dt = 0;
  bool clip = false;
};

// W and H are the picture's sides as the turned image sees them, w and h the image's own; all four
// must be above zero. Comparing the two aspect ratios tells which side fits exactly and which one
// is left over or cut off.
Fitting fitting(KtInt32 mode, double W, double H, double w, double h, double x_offset, double y_offset) {
  const double ri = w / h, rv = W / H;
  switch (mode) {
    case kCover:
      // The picture is wider than the image, so the width fits and the height is cut. A 100 by 100
      // image on a 200 by 100 picture gets dt 200 and a t scale of 0.5: the picture shows t from 0
      // to 0.5 at zero offset.
      if (rv > ri) {
        const double dt = h * W / w;
        return {x_offset, y_offset, 1, H / dt, W, dt, false};
      } else {
        const double ds = w * H / h;
        return {x_offset, y_offset, W / ds, 1, ds, H, false};
      }
    case kWhole:
      // Here the height fits and the sides stay free. A 100 by 100 image on a 200 by 100 picture
      // gets a shift of 0.25 and an s scale of 2, so s runs from 0 to 1 between 0.25 and 0.75 of
      // the width and clipping removes the rest.
      if (rv > ri) {
        const double ds = w * H / h;
        return {(W - ri * H) * 0.5 / W, 0, W / ds, 1, ds, H, true};
      } else {
        const double dt = h * W / w;
        return {0, (H - W / ri) * 0.5 / H, 1, H / dt, W, dt, true};
      }
    case kShortSide: {
      // The image's shorter side takes the length of the picture's shorter side. ew and eh are how
      // far each image side exceeds the shorter one, as a fraction of it, so at least one of them
      // is 0; a 200 by 100 image has ew 1 and eh 0.
      const double m = std::min(w, h), ew = (w - m) / m, eh = (h - m) / m;
      double x = 0, y = 0;
      if (rv > 1) {
        x = (rv - ew - 1) / (2 * rv);
        y = -0.5 * eh;
      } else {
        x = -0.5 * ew;
        y = (1 / rv - eh - 1) / (2 / rv);
      }
      // Each scale is chosen so that the picture's centre meets the image's centre: (0.5 - x) * su
      // = 0.5. A 200 by 100 image on a square picture has x -0.5 and su 0.5, so s runs from 0.25
      // to 0.75. The divisors stay above zero, since x and y are below 0.5 for positive sides.
      const double sv = 0.5 / (0.5 - y), su = 0.5 / (0.5 - x);
      return {x, y, su, sv, su * W, H * sv, true};
    }
    default: return {x_offset, y_offset, 1, 1, W, H, false};
  }
}

// The centred modes turn their shifts with the image.
void turn_shifts(Fitting &f, KtEnum rotation) {
  // Both old values are copied first, because each new shift may need the one just overwritten. At
  // 180 degrees a shift of 0.25 becomes -0.25; with an s scale of 2, place_sample then gets s =
  // (0.75 - xi) * 2, which is again 0 to 1 over the middle half.
  const double x = f.x, y = f.y;
  switch (rotation) {
    case 180: f.x = -x, f.y = -y; break;
    case 270: f.x = y, f.y = -x; break;
    case 90: f.x = -y, f.y = x; break;
    default: break;
  }
}

// Runs after the uniforms function, whose image size and rotation copy it reads, and leaves in the
// uniforms all the placement values that a sample needs.
KtStatus ki_prerender_function_scaled_image_foreground(void *data) {
  KtShaderData *d = data_of(data);
  const _data *a = d->args;
  _data *u = d->uniforms;
  KtNat32 width = 0, height = 0;
  KtDouble pixel_aspect = 1;
  KiViewGetResolution(nullptr, &width, &height, &pixel_aspect);
  // A size of zero becomes 1 so that the ratios and fractions in fitting stay defined.
  double W = width ? width : 1, H = height ? height : 1;
  u[kXShift].value.flt = 0;
  u[kYShift].value.flt = 0;
  V3 origin = view_vector(KI_VIEW_PARAM_WINDOW_ORIGIN);
  const V3 A = view_vector(KI_VIEW_PARAM_VPR, 0), B = view_vector(KI_VIEW_PARAM_VPR, 1);
  const V3 R = view_vector(KI_VIEW_PARAM_WINDOW_XY, 0), D = view_vector(KI_VIEW_PARAM_WINDOW_XY, 1);
  const KtEnum rotation = u[kRotationCopy].value.enumeration;
  V3 ds_vector = A, dt_vector = -B;
  // The origin moves to the picture corner where s and t are both zero. At 90 degrees place_sample
  // has s = y and t = 1 - x, zero at x 1 and y 0, hence the added R. Quarter turns also swap W and
  // H, since s then runs along the picture's height: a 200 by 100 picture is fitted as 100 by 200.
  switch (rotation) {
    case 180: ds_vector = -A, dt_vector = B, origin = origin + R + D; break;
    case 270: ds_vector = -B, dt_vector = -A, std::swap(W, H), origin = origin + D; break;
    case 90: ds_vector = B, dt_vector = A, std::swap(W, H), origin = origin + R; break;
    default: break;
  }
  set_vector(u, kSDerivative, as_vector(ds_vector));
  set_vector(u, kTDerivative, as_vector(dt_vector));
  set_vector(u, kOrigin, as_vector(origin));
  const KtInt32 mode = a[kAspectMode].value.int32;
  // Must follow the switch above, which may have swapped W and H.
  Fitting f = fitting(mode, W, H, u[kImageWidth].value.flt, u[kImageHeight].value.flt, a[kXOffset].value.flt,
                      a[kYOffset].value.flt);
  // The centred shifts were worked out along the image's axes and need turning. The offsets of the
  // other two modes are the user's own and stay along the picture's axes.
  if (mode == kWhole || mode == kShortSide) turn_shifts(f, rotation);
  u[kXShift].value.flt = static_cast<KtFloat>(f.x);
  u[kYShift].value.flt = static_cast<KtFloat>(f.y);
  u[kSScale].value.flt = static_cast<KtFloat>(f.su);
  u[kTScale].value.flt = static_cast<KtFloat>(f.sv);
  u[kDs].value.flt = static_cast<KtFloat>(f.ds);
  u[kDt].value.flt = static_cast<KtFloat>(f.dt);
  u[kClip].value.boolean = f.clip ? 1 : 0;
  set_vector(u, kViewNormal, as_vector(view_vector(KI_VIEW_PARAM_VPN)));
  // The distance from the eye to the turned origin; the full lookup uses it as modI.
  const V3 to_origin = origin + -view_vector(KI_VIEW_PARAM_FROM);
  u[kOriginDistance].value.flt = static_cast<KtFloat>(
      std::sqrt(to_origin.x * to_origin.x + to_origin.y * to_origin.y + to_origin.z * to_origin.z));
  return 0;
}

/* ---- shading ------------------------------------------------------------------------------- */

// What one sample of the image gives: its colour and its mask weight.
struct Lookup {
  KtColour colour{0, 0, 0};
  // A sample that misses a clipped image keeps this 0, which leaves the finished colour untouched
  // while the mask is not inverted.
  KtFloat mask = 0;
};

// The sample's texture coordinates and footprint, written to the (saved) globals;
// false when a clipped image does not reach the sample.
bool place_sample(KtShaderGlobals *g, const _data *u, KtVector *ds_vector, KtVector *dt_vector) {
  // Overwriting xi and yi is possible because look_up has pushed the environment before and pops
  // it afterwards.
  const KtFloat x = g->xi - u[kXShift].value.flt;
  const KtFloat y = g->yi - u[kYShift].value.flt;
  g->xi = x;
  g->yi = y;
  const KtFloat su = u[kSScale].value.flt, sv = u[kTScale].value.flt;
  switch (u[kRotationCopy].value.enumeration) {
    case 180: g->s = (1 - x) * su, g->t = (1 - y) * sv; break;
    case 270: g->s = (1 - y) * su, g->t = x * sv; break;
    case 90: g->s = y * su, g->t = (1 - x) * sv; break;
    default: g->s = x * su, g->t = y * sv; break;
  }
  g->xs = g->ys = 0;
  g->ds = u[kDs].value.flt;
  g->dt = u[kDt].value.flt;
  *ds_vector = vector_at(u, kSDerivative);
  *dt_vector = vector_at(u, kTDerivative);
  // The globals keep the addresses, not the values. The vectors therefore belong to look_up and
  // live until its sampling is done; locals of this function would be gone by then.
  g->dPds = ds_vector;
  g->dPdt = dt_vector;
  // Modes that do not clip may pass s and t outside 0 to 1 on to the texture lookup. For the
  // others the image's edges count as inside.
  if (!u[kClip].value.boolean) return true;
  return g->s >= 0 && g->s <= 1 && g->t >= 0 && g->t <= 1;
}

// out needs room for as many floats as there are channels. The area lookup works over the
// footprint in the globals, the point lookup takes a single place.
void sample(KtTexture *t, KtNat32 channels, bool area, KtFloat *out) {
  if (area)
    KiTextureSampleArea(out, channels, t);
  else
    KiTextureSamplePoint(out, channels, t);
}

Lookup look_up(KtShaderGlobals *g, const KtShaderData *d, bool full) {
  const _data *u = d->uniforms;
  KtTexture *picture = texture_at(u, kPicture), *mask = texture_at(u, kMask);
  Lookup l;
  // Everything written to the globals from here to the pop is temporary. A return added in between
  // would leave the changed state behind for the rest of the shading.
  KiShaderPushEnvironment();
  KtAAContext *aa = full ? KiAAContextGet() : nullptr;
  if (full) {
    // The full lookup is set up as a point at the turned origin, facing along the view normal, and
    // no longer as the surface that the ray has hit.
    g->modI = u[kOriginDistance].value.flt;
    KtPoint origin{u[kOrigin].value.floats[0], u[kOrigin].value.floats[1], u[kOrigin].value.floats[2]};
    KtVector normal = vector_at(u, kViewNormal);
    KiShadingInitialisePoint(&origin, &normal);
    // The antialiasing context is taken away during the lookup and put back before the pop, so
    // both ends have to stay in pairs.
    KiAAContextSet(nullptr);
  }
  KtVector ds_vector{}, dt_vector{};
  const bool inside = place_sample(g, u, &ds_vector, &dt_vector);
  // A mask without a picture still counts: the colour stays black and the mask decides how far the
  // sample darkens.
  if (inside && (picture || mask)) {
    const KtFloat factor = u[kSoftnessFactor].value.flt;
    if (full && factor != 0 && factor != 1) {  // a softer or sharper footprint
      g->ds *= factor;
      g->dt *= factor;
    }
    // A softness near zero switches just the picture to a point sample; the mask keeps its area
    // sample in the full role. The three channels land in r, g and b through the address of r, so
    // these must lie next to each other.
    if (picture) sample(picture, kPictureChannels, full && factor != 0, &l.colour.r);
    // Without a mask the image has full weight.
    l.mask = 1;
    if (mask) {
      sample(mask, kGreyChannels, full, &l.mask);  // its first channel
    }
  }
  if (full) KiAAContextSet(aa);
  KiShaderPopEnvironment();
  return l;
}

KtStatus shade(void *globals, void *data, bool full) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtShaderData *d = data_of(data);
  const _data *a = d->args;
  Lookup l = look_up(g, d, full);
  // Inverting needs a mask texture; otherwise the plain weight of 1 would turn to 0 and hide the
  // whole image.
  if (a[kInvertMask].value.boolean && texture_at(d->uniforms, kMask)) l.mask = 1 - l.mask;
  // A straight blend from the old colour to the brightened image. With coverage 0.5 and mask 0.5,
  // k is 0.25, so an old value of 0.8 and an image value of 0.4 give 0.7. Nothing is clamped, so a
  // coverage above 1 goes past the image colour.
  const KtFloat k = a[kCoverage].value.flt * l.mask, b = a[kBrightness].value.flt;
  g->Co = KtColour{g->Co.r + k * (l.colour.r * b - g->Co.r), g->Co.g + k * (l.colour.g * b - g->Co.g),
                   g->Co.b + k * (l.colour.b * b - g->Co.b)};
  return 0;
}

// The preview takes point samples and leaves the shading point and antialiasing context alone; the
// full role sets up both and samples areas.
KtStatus prevki_shader_function_scaled_image_foreground(KtShaderProto *, void *globals, void *data) {
  return shade(globals, data, false);
}
KtStatus fullki_shader_function_scaled_image_foreground(KtShaderProto *, void *globals, void *data) {
  return shade(globals, data, true);
}

/* ---- descriptor ------------------------------------------------------------------------------ */

constexpr KtNat32 kModes[] = {0, 1, 2, 3};
// Degrees, matching the cases in place_sample, turn_shifts and the prerender. A new angle would
// need a case in all three, since their defaults mean no turn.
constexpr KtNat32 kQuarterTurns[] = {0, 270, 90, 180};
// Ids of the outputs, kept apart from the 49 to 61 of the parameters that a user sets.
constexpr KtNat32 kWrappedXResolutionUid = 1, kWrappedYResolutionUid = 2, kImagePtrUid = 3, kImageFileUid = 4;

// The span refers to the caller's array without copying it, so the array has to outlive the
// parameter table.
constexpr Param choice(const char *name, KtNat32 uid, std::span<const KtNat32> values) {
  Param p = own(name, KI_TYPE_ENUM, num(0), uid, KI_VERSION_RAVD75);
  p.choices = values;
  return p;
}
constexpr Param output(const char *name, KtType type, Value def, KtNat32 uid) {
  return own(name, type, def, uid, KI_VERSION_RAVD75, {}, {}, kPredefined);
}

// Row n describes args[n]. The last four rows are results, written by the uniforms function.
// "coverage" has no range, unlike the offsets, brightness and softness.
const Param kForegroundParams[] = {
    choice("aspect mode", 49, kModes),
    own("x offset", KI_TYPE_FLOAT, num(0), 50, KI_VERSION_RAVD75, between(-1, 1)),
    own("y offset", KI_TYPE_FLOAT, num(0), 51, KI_VERSION_RAVD75, between(-1, 1)),
    own("image brightness", KI_TYPE_FLOAT, num(1), 52, KI_VERSION_RAVD75, at_least(0)),
    own("file name", KI_TYPE_STRING, text(""), 53, KI_VERSION_RAVD75),
    own("image", KI_TYPE_POINTER, none(), 54, KI_VERSION_RAVD75),
    own("mask file name", KI_TYPE_STRING, text(""), 55, KI_VERSION_RAVD75),
    own("mask image", KI_TYPE_POINTER, none(), 56, KI_VERSION_RAVD75),
    own("coverage", KI_TYPE_FLOAT, num(1), 57, KI_VERSION_RAVD75),
    own("invert mask", KI_TYPE_BOOLEAN, num(0), 58, KI_VERSION_RAVD75),
    choice("rotation", 59, kQuarterTurns),
    own("keep texture", KI_TYPE_BOOLEAN, num(0), 60, KI_VERSION_RAVD75),
    own("softness", KI_TYPE_FLOAT, num(1), 61, KI_VERSION_RAVD75, at_least(0)),
    output("wrapped x resolution", KI_TYPE_INT32, num(0), kWrappedXResolutionUid),
    output("wrapped y resolution", KI_TYPE_INT32, num(0), kWrappedYResolutionUid),
    output("shader image ptr", KI_TYPE_POINTER, none(), kImagePtrUid),
    output("shader image file", KI_TYPE_STRING, text(""), kImageFileUid),
};
// Entry n gives the type of uniforms[n]. The entry for kUnused has to stay, as it holds the
// positions of the shifts and the clip flag after it.
const Param kForegroundUniforms[] = {
    uniform(KI_TYPE_POINTER), uniform(KI_TYPE_FLOAT),  uniform(KI_TYPE_POINTER), uniform(KI_TYPE_POINTER),
    uniform(KI_TYPE_POINTER), uniform(KI_TYPE_ENUM),   uniform(KI_TYPE_VECTOR),  uniform(KI_TYPE_VECTOR),
    uniform(KI_TYPE_FLOAT),   uniform(KI_TYPE_FLOAT),  uniform(KI_TYPE_FLOAT),   uniform(KI_TYPE_FLOAT),
    uniform(KI_TYPE_FLOAT),   uniform(KI_TYPE_FLOAT),  uniform(KI_TYPE_VECTOR),  uniform(KI_TYPE_POINT),
    uniform(KI_TYPE_FLOAT),   uniform(KI_TYPE_ENUM),   uniform(KI_TYPE_FLOAT),   uniform(KI_TYPE_FLOAT),
    uniform(KI_TYPE_BOOLEAN),
};
// The globals touched here. look_up changes all but Co and restores them; Co is what shade changes
// for good.
constexpr const char *kForegroundGlobals[] = {"Co", "s", "t", "dPds", "dPdt", "xi", "yi", "modI", "ds", "dt", "xs", "ys"};
constexpr KtNat32 kForegroundCapability[] = {KI_SHADER_CLASS_FOREGROUND - KI_SHADER_CLASS_COLOUR};

}  // namespace
}  // namespace po

// No postrender role is given: textures stay until the next uniforms call replaces them or the
// unload frees them.
KtStatus kss_scaled_image_foreground(void) {
  using namespace po;
  return register_shader({.name = "scaled image",
                          .class_id = KI_SHADER_CLASS_FOREGROUND,
                          .version = KI_VERSION_RAVD75,
                          .params = kForegroundParams,
                          .uniforms = kForegroundUniforms,
                          .globals = kForegroundGlobals,
                          .flags = advanced_flags(3, 0, 4, 0, 0),
                          .roles = {.preview = prevki_shader_function_scaled_image_foreground,
                                    .full = fullki_shader_function_scaled_image_foreground,
                                    .uniforms = ki_uniforms_function_scaled_image_foreground,
                                    .prerender = ki_prerender_function_scaled_image_foreground,
                                    .load = ki_load_function_scaled_image_foreground,
                                    .unload = ki_unload_function_scaled_image_foreground},
                          .capabilities = kForegroundCapability});
}
