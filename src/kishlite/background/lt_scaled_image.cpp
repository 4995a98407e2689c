// "scaled image": a background that shows an image behind the scene, fitted to the
// view (stretched, covering, fitted inside with a border colour, matched on the
// shorter sides, or one texel per pixel), shifted and turned by a multiple of 90
// degrees. The uniforms entry makes the texture, the prerender entry fits it to the
// current view before each render, and the shading entries map the sample's position
// across the view to texture coordinates and sample the texture at the point or
// over the pixel's footprint on the view window.
//
// The renderers give a sample's position across the view in "xi" and "yi": its pixel's
// middle as a fraction of the view's width and height.
//
// A sample's globals are changed only for the texture call: the fields the
// evaluation changes are saved on the stack and put back on every way out, so that
// a sample costs no allocation and leaves nothing behind but its background colour.
// The derivative and point globals are pointed at storage of the evaluation's own
// while it runs, never written through into the storage the record points at.

#include <cmath>
#include <cstring>
#include <utility>

#include "ki_support.hpp"
#include "ki_texture.h"
#include "kimemman.h"
#include "kiview.h"
#include "lt_internal.h"

namespace {

using namespace lt;

/* ---- the argument and uniform blocks ------------------------------------------------------------------ */

// Positions in the argument block: the placeholder that ends "keep aspect" is not in
// it, so the earliest "keep aspect" and "rotation" follow the later arguments.
enum Arg : KtNat32 {
  kBorderColour,
  kAspectMode,
  kXOffset,
  kYOffset,
  kBrightness,
  kFileName,
  kImage,
  kRotation,
  kKeepTexture,
  kSoftness,
  kXResolution,
  kYResolution,
  kImagePtr,
  kImageFile,
  kAspectMode72,
  kKeepAspect56,
  kRotation56,
};

enum Uniform : KtNat32 {
  kSoftnessFactor,
  kTexture,       // sampled
  kOwnedTexture,  // kept between uniforms calls, destroyed when replaced and at unload
  kRotationCopy,
  kSDirection,
  kTDirection,
  kDs,
  kDt,
  kSScale,
  kTScale,
  kImageWidth,
  kImageHeight,
  kViewNormal,
  kOrigin,
  kOriginDistance,
  kUnused,
  kXShift,
  kYShift,
  kClip,
  kBorder,
};

enum AspectMode : KtNat32 { kStretch, kCoverAnchored, kFitInside, kShorterSides, kCoverCentred, kTexelPerPixel };

constexpr KtNat32 kChannels = 3;

KtFloat &float_of(_data *block, KtNat32 i) { return block[i].value.flt; }
KtFloat float_of(const _data *block, KtNat32 i) { return block[i].value.flt; }
KtTexture *texture_of(const _data *block, KtNat32 i) { return static_cast<KtTexture *>(block[i].value.ptr); }
KtVector vector_of(const _data *block, KtNat32 i) {
  return KtVector{block[i].value.floats[0], block[i].value.floats[1], block[i].value.floats[2]};
}
void set_vector(_data *block, KtNat32 i, const KtVector &v) {
  block[i].value.floats[0] = v.x;
  block[i].value.floats[1] = v.y;
  block[i].value.floats[2] = v.z;
}

/* ---- load, uniforms and unload ------------------------------------------------------------------------ */

KtStatus ki_load_function_scaled_image_background(void *data) {
  KtShaderData *d = data_of(data);
  d->args[kImage].value.ptr = nullptr;
  d->uniforms[kTexture].value.ptr = nullptr;
  d->uniforms[kOwnedTexture].value.ptr = nullptr;
  d->flags[kWordState] = kStateLayer;
  d->flags[kWordCoordinates] = kSurfaceCoordinates;
  return 0;
}

// The output "shader image file" is the instance's own copy of the file name (the
// database frees a text left in the block when the instance goes, and copies it for
// a copy of the instance): freed before it is replaced and at unload, never shared.
void release_image_file(KtShaderData *d) { release_text(d->args[kImageFile]); }

void release_texture(KtShaderData *d) {
  KiTextureDestroy(texture_of(d->uniforms, kOwnedTexture));
  d->uniforms[kOwnedTexture].value.ptr = nullptr;
  d->uniforms[kTexture].value.ptr = nullptr;
}

// A given image wins over the file name and stays its caller's.
void make_texture(KtShaderData *d) {
  release_image_file(d);
  auto *image = static_cast<KtImage *>(d->args[kImage].value.ptr);
  const char *file = d->args[kFileName].value.string;
  KtTexture *t = nullptr;
  if (image) {
    t = KiTextureCreate(image, kChannels);
  } else if (file && *file) {
    t = KiTextureRead(file, kChannels);
    d->args[kImageFile].value.string = copy_text(file);  // left empty when there is no memory for it
  }
  d->args[kImagePtr].value.ptr = image;
  d->uniforms[kTexture].value.ptr = t;
  d->uniforms[kOwnedTexture].value.ptr = t;
}

KtStatus ki_uniforms_function_scaled_image_background(void *data) {
  KtShaderData *d = data_of(data);
  const bool keep = d->args[kKeepTexture].value.boolean != 0;
  if (keep && texture_of(d->uniforms, kOwnedTexture)) {
    d->uniforms[kTexture].value.ptr = d->uniforms[kOwnedTexture].value.ptr;
  } else {
    release_texture(d);
    make_texture(d);
  }
  d->uniforms[kRotationCopy].value.enumeration = d->args[kRotation].value.enumeration;
  KtTexture *t = texture_of(d->uniforms, kTexture);
  const KtInt32 width = texture_side(t, 0), height = texture_side(t, 1);
  d->args[kXResolution].value.int32 = width;
  d->args[kYResolution].value.int32 = height;
  float_of(d->uniforms, kImageWidth) = width > 0 ? static_cast<KtFloat>(width) : 1.0f;
  float_of(d->uniforms, kImageHeight) = height > 0 ? static_cast<KtFloat>(height) : 1.0f;
  float_of(d->uniforms, kSoftnessFactor) = softness_factor(float_of(d->args, kSoftness));
  d->uniforms[kClip].value.boolean = 0;
  d->uniforms[kBorder].value.colour = d->args[kBorderColour].value.colour;
  return 0;
}

KtStatus ki_unload_function_scaled_image_background(void *data) {
  KtShaderData *d = data_of(data);
  release_texture(d);
  release_image_file(d);
  return 0;
}

/* ---- prerender: the fitting to the current view ------------------------------------------------------- */

struct V3 {
  double x = 0, y = 0, z = 0;
};
V3 operator+(const V3 &a, const V3 &b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(const V3 &a) { return {-a.x, -a.y, -a.z}; }
KtVector as_vector(const V3 &v) {
  return KtVector{static_cast<KtFloat>(v.x), static_cast<KtFloat>(v.y), static_cast<KtFloat>(v.z)};
}

// The `index`-th vector of three floats of a parameter of the current view; zero when
// the view has no such parameter.
V3 view_vector(KtNat32 id, int index = 0) {
  _data v = ki::data_none();
  if (KiViewParamGet(id, &v) != 0 || !v.value.ptr) return {};
  const auto *f = static_cast<const KtFloat *>(v.value.ptr) + 3 * index;
  return {f[0], f[1], f[2]};
}

// Where the image lies on the view window, by its rotation: the directions of
// increasing s and t, the texture origin and whether the view's sides exchange.
struct Placement {
  V3 s_direction, t_direction, origin;
  bool exchanged = false;
};
Placement placement(KtEnum rotation) {
  const V3 corner = view_vector(KI_VIEW_PARAM_WINDOW_ORIGIN);
  const V3 right = view_vector(KI_VIEW_PARAM_VPR, 0), up = view_vector(KI_VIEW_PARAM_VPR, 1);
  const V3 across = view_vector(KI_VIEW_PARAM_WINDOW_XY, 0), down = view_vector(KI_VIEW_PARAM_WINDOW_XY, 1);
  switch (rotation) {
    case 90: return {up, right, corner + across, true};
    case 180: return {-right, up, corner + across + down, false};
    case 270: return {-up, -right, corner + down, true};
    default: return {right, -up, corner, false};
  }
}

// The fitting of an image of W x Hi texels to a view of w x h pixels: the shifts X
// and Y (fractions of the view), the scales of s and t, the footprint sizes handed
// to ds and dt, and whether samples outside the image show the border colour.
struct Fit {
  double x = 0, y = 0, sx = 1, sy = 1, ds = 0, dt = 0;
  bool clip = false;
};

Fit stretch(double w, double h, double x_offset, double y_offset) { return {x_offset, y_offset, 1, 1, w, h, false}; }

Fit cover_anchored(double w, double h, double W, double Hi, double x_offset, double y_offset) {
  if (w / h > W / Hi) return {x_offset, y_offset, 1, h / ((w / W) * Hi), w, (w / W) * Hi, false};
  return {x_offset, y_offset, w / ((h / Hi) * W), 1, (h / Hi) * W, h, false};
}

Fit fit_inside(double w, double h, double W, double Hi) {
  if (w / h > W / Hi) return {(w - (W / Hi) * h) * 0.5 / w, 0, w / ((h / Hi) * W), 1, (h / Hi) * W, h, true};
  return {0, (h - w / (W / Hi)) * 0.5 / h, 1, h / ((w / W) * Hi), w, (w / W) * Hi, true};
}

// The scales that put the shifted image's far edges where the view's are.
Fit centred(double w, double h, double x, double y) {
  const double sx = 0.5 / (0.5 - x), sy = 0.5 / (0.5 - y);
  return {x, y, sx, sy, sx * w, h * sy, true};
}

Fit shorter_sides(double w, double h, double W, double Hi) {
  const double a = w / h, n = std::fmin(W, Hi), m = (W - n) / n, g = (Hi - n) / n;
  if (a > 1) return centred(w, h, (a - m - 1) / (2 * a), -0.5 * g);
  return centred(w, h, -0.5 * m, (1 / a - g - 1) / (2 / a));
}

Fit cover_centred(double w, double h, double W, double Hi) {
  if (w / h > W / Hi) return centred(w, h, 0, (-0.5 / h) * ((w / W) * Hi - h));
  return centred(w, h, (-0.5 / w) * (W * (h / Hi) - w), 0);
}

Fit fit(KtEnum mode, double w, double h, double W, double Hi, double x_offset, double y_offset) {
  switch (mode) {
    case kCoverAnchored: return cover_anchored(w, h, W, Hi, x_offset, y_offset);
    case kFitInside: return fit_inside(w, h, W, Hi);
    case kShorterSides: return shorter_sides(w, h, W, Hi);
    case kCoverCentred: return cover_centred(w, h, W, Hi);
    case kTexelPerPixel: return {x_offset, y_offset, w / W, h / Hi, w, h, false};
    default: return stretch(w, h, x_offset, y_offset);
  }
}

// The centred fittings turn their shifts with the image.
void turn_shifts(Fit &f, KtEnum rotation) {
  const double x = f.x, y = f.y;
  switch (rotation) {
    case 90: f.x = -y, f.y = x; break;
    case 180: f.x = -x, f.y = -y; break;
    case 270: f.x = y, f.y = -x; break;
    default: break;
  }
}

KtStatus ki_prerender_function_scaled_image_background(void *data) {
  KtShaderData *d = data_of(data);
  _data *u = d->uniforms;
  KtNat32 width = 0, height = 0;
  KtDouble pixel_aspect = 1;
  KiViewGetResolution(nullptr, &width, &height, &pixel_aspect);
  double w = width ? width : 1, h = height ? height : 1;
  const KtEnum rotation = u[kRotationCopy].value.enumeration;
  const Placement p = placement(rotation);
  if (p.exchanged) std::swap(w, h);
  KtEnum mode = d->args[kAspectMode].value.enumeration;
  if (mode > kTexelPerPixel) mode = kStretch;
  Fit f = fit(mode, w, h, float_of(u, kImageWidth), float_of(u, kImageHeight), float_of(d->args, kXOffset),
              float_of(d->args, kYOffset));
  if (mode == kFitInside || mode == kShorterSides || mode == kCoverCentred) turn_shifts(f, rotation);
  set_vector(u, kSDirection, as_vector(p.s_direction));
  set_vector(u, kTDirection, as_vector(p.t_direction));
  set_vector(u, kOrigin, as_vector(p.origin));
  set_vector(u, kViewNormal, as_vector(view_vector(KI_VIEW_PARAM_VPN)));
  const V3 eye = view_vector(KI_VIEW_PARAM_FROM);
  const V3 to_origin = p.origin + -eye;
  float_of(u, kOriginDistance) =
      static_cast<KtFloat>(std::sqrt(to_origin.x * to_origin.x + to_origin.y * to_origin.y + to_origin.z * to_origin.z));
  float_of(u, kXShift) = static_cast<KtFloat>(f.x);
  float_of(u, kYShift) = static_cast<KtFloat>(f.y);
  float_of(u, kSScale) = static_cast<KtFloat>(f.sx);
  float_of(u, kTScale) = static_cast<KtFloat>(f.sy);
  float_of(u, kDs) = static_cast<KtFloat>(f.ds);
  float_of(u, kDt) = static_cast<KtFloat>(f.dt);
  u[kClip].value.boolean = f.clip ? 1 : 0;
  return 0;
}

/* ---- shading ------------------------------------------------------------------------------------------ */

// The globals a sample's evaluation changes, saved when it begins and put back when it
// ends. While it runs the derivatives point at the frame's own vectors; for an area
// sample the shading point and normal do too.
class SampleFrame {
 public:
  SampleFrame(KtShaderGlobals *g, bool area) : g_(g), area_(area) {
    saved_ = Saved{g->s, g->t, g->ds, g->dt, g->xs, g->ys, g->modI, g->dPds, g->dPdt, g->N, g->Pw, g->Ng};
    g->dPds = &dPds_;
    g->dPdt = &dPdt_;
    if (!area) return;
    g->N = &N_;
    g->Pw = &Pw_;
  }
  ~SampleFrame() {
    KtShaderGlobals *g = g_;
    g->s = saved_.s, g->t = saved_.t, g->ds = saved_.ds, g->dt = saved_.dt, g->xs = saved_.xs, g->ys = saved_.ys;
    g->modI = saved_.modI;
    g->dPds = saved_.dPds, g->dPdt = saved_.dPdt;
    if (!area_) return;
    g->N = saved_.N, g->Pw = saved_.Pw, g->Ng = saved_.Ng;
  }
  SampleFrame(const SampleFrame &) = delete;
  SampleFrame &operator=(const SampleFrame &) = delete;

  KtVector dPds_{}, dPdt_{}, N_{};
  KtPoint Pw_{};

 private:
  struct Saved {
    KtFloat s, t, ds, dt, xs, ys, modI;
    KtVector *dPds, *dPdt, *N;
    KtPoint *Pw;
    KtVector Ng;
  };
  KtShaderGlobals *g_;
  bool area_;
  Saved saved_;
};

// Steps the two entries share: the sample's position across the view shifted by the
// fitting, turned with the image into texture coordinates, and the footprint of the
// view window. The position in "xi" and "yi" stays as it is, for the footprint's query.
void place_sample(KtShaderGlobals *g, const KtShaderData *d, SampleFrame &frame) {
  const _data *u = d->uniforms;
  const KtFloat x = g->xi - float_of(u, kXShift);
  const KtFloat y = g->yi - float_of(u, kYShift);
  const KtFloat sx = float_of(u, kSScale), sy = float_of(u, kTScale);
  switch (u[kRotationCopy].value.enumeration) {
    case 90: g->s = y * sx, g->t = (1 - x) * sy; break;
    case 180: g->s = (1 - x) * sx, g->t = (1 - y) * sy; break;
    case 270: g->s = (1 - y) * sx, g->t = x * sy; break;
    default: g->s = x * sx, g->t = y * sy; break;
  }
  g->xs = g->ys = 0;
  g->ds = float_of(u, kDs);
  g->dt = float_of(u, kDt);
  frame.dPds_ = vector_of(u, kSDirection);
  frame.dPdt_ = vector_of(u, kTDirection);
}

// Outside [0, 1] in s or t (or not a number) a clipping fitting shows the border.
bool outside_image(const KtShaderGlobals *g, const KtShaderData *d) {
  if (!d->uniforms[kClip].value.boolean) return false;
  return !(g->s >= 0 && g->s <= 1 && g->t >= 0 && g->t <= 1);
}

KtColour point_sample(KtShaderGlobals *g, const KtShaderData *d) {
  SampleFrame frame(g, false);
  place_sample(g, d, frame);
  if (outside_image(g, d)) return d->uniforms[kBorder].value.colour;
  KtColour c{0, 0, 0};
  KiTextureSamplePoint(&c.r, kChannels, texture_of(d->uniforms, kTexture));
  return c;
}

// The pixel's footprint on the view window: the shading point at the image's origin
// on the window, facing along the view-plane normal, at its distance from the eye (as
// KiShadingInitialisePoint places a point, without the lighting words it also sets,
// which no texture lookup reads).
KtColour area_sample(KtShaderGlobals *g, const KtShaderData *d) {
  SampleFrame frame(g, true);
  place_sample(g, d, frame);
  const _data *u = d->uniforms;
  g->modI = float_of(u, kOriginDistance);
  frame.Pw_ = KtPoint{u[kOrigin].value.floats[0], u[kOrigin].value.floats[1], u[kOrigin].value.floats[2]};
  frame.N_ = vector_of(u, kViewNormal);
  g->Ng = frame.N_;
  if (outside_image(g, d)) return u[kBorder].value.colour;
  KtColour c{0, 0, 0};
  KtTexture *t = texture_of(u, kTexture);
  const KtFloat e = float_of(u, kSoftnessFactor);
  if (e == 0.0f) {
    KiTextureSamplePoint(&c.r, kChannels, t);
  } else {
    if (e != 1.0f) {  // a softer or sharper footprint
      g->ds *= e;
      g->dt *= e;
    }
    KiTextureSampleArea(&c.r, kChannels, t);
  }
  return c;
}

KtColour brightened(const KtColour &c, KtFloat k) { return KtColour{c.r * k, c.g * k, c.b * k}; }

KtStatus prevki_shader_function_scaled_image_background(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = globals_of(globals);
  const KtShaderData *d = data_of(data);
  g->Cb = brightened(point_sample(g, d), float_of(d->args, kBrightness));
  return 0;
}

KtStatus fullki_shader_function_scaled_image_background(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = globals_of(globals);
  const KtShaderData *d = data_of(data);
  g->Cb = brightened(area_sample(g, d), float_of(d->args, kBrightness));
  return 0;
}

/* ---- adaptors of arguments stored by earlier versions ----------------------------------------------- */

// The earliest "rotation", in degrees, becomes the enumeration of its quarter turn;
// anything that is not a quarter turn becomes 0.
KtStatus ki_adaptor_function_scaled_image_background_56r(void *data) {
  KtShaderData *d = data_of(data);
  KtEnum quarter = 0;
  switch (static_cast<KtInt32>(float_of(d->args, kRotation56))) {
    case 90:
    case -270: quarter = 90; break;
    case 180:
    case -180: quarter = 180; break;
    case 270:
    case -90: quarter = 270; break;
    default: break;
  }
  d->args[kRotation].value.enumeration = quarter;
  return 0;
}

// The earliest "keep aspect" set becomes the anchored cover. An instance stored
// when "aspect mode" already existed carries its own mode over and keeps it: this
// adaptor runs for it too, with "keep aspect" at its default.
KtStatus ki_adaptor_function_scaled_image_background_72r(void *data) {
  KtShaderData *d = data_of(data);
  if (d->args[kKeepAspect56].value.boolean) d->args[kAspectMode].value.enumeration = kCoverAnchored;
  return 0;
}

/* ---- the descriptor -------------------------------------------------------------------------------------- */

constexpr KtNat32 kModes[] = {0, 1, 2, 3, 4, 5};
constexpr KtNat32 kEarlierModes[] = {0, 1, 2, 3};
constexpr KtNat32 kQuarterTurns[] = {0, 270, 90, 180};

constexpr sf::Param kParams[] = {
    own("border colour", KI_TYPE_COLOUR, sf::rgb(0, 0, 0), KI_VERSION_RAVD76, 49, sf::at_least(0), sf::between(0, 1)),
    choice("aspect mode", sf::num(0), KI_VERSION_RAVD75, 50, kModes),
    own("x offset", KI_TYPE_FLOAT, sf::num(0), KI_VERSION_RAVD72, 51, sf::between(-1, 1)),
    own("y offset", KI_TYPE_FLOAT, sf::num(0), KI_VERSION_RAVD72, 52, sf::between(-1, 1)),
    own("image brightness", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD72, 54, sf::at_least(0)),
    own("file name", KI_TYPE_STRING, sf::text(""), KI_VERSION_RAVD56, 55),
    own("image", KI_TYPE_POINTER, sf::none(), KI_VERSION_RAVD56, 56),
    choice("rotation", sf::num(0), KI_VERSION_RAVD60, 57, kQuarterTurns),
    own("keep texture", KI_TYPE_BOOLEAN, sf::num(0), KI_VERSION_RAVD56, 58),
    own("softness", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 59, sf::at_least(0)),
    predefined("wrapped x resolution", KI_TYPE_INT32, sf::num(0), 1),
    predefined("wrapped y resolution", KI_TYPE_INT32, sf::num(0), 2),
    predefined("shader image ptr", KI_TYPE_POINTER, sf::none(), 3),
    predefined("shader image file", KI_TYPE_STRING, sf::text(""), 4),
    choice("aspect mode", sf::num(0), KI_VERSION_RAVD72, 53, kEarlierModes),
    placeholder("keep aspect", KI_TYPE_BOOLEAN, sf::num(0), KI_VERSION_RAVD72, 15),
    own("keep aspect", KI_TYPE_BOOLEAN, sf::num(0), KI_VERSION_RAVD56, 60),
    own("rotation", KI_TYPE_FLOAT, sf::num(0), KI_VERSION_RAVD56, 62, sf::between(0, 270)),
};
// Positions in the table above (the placeholder included), newest first.
constexpr sf::History kHistories[] = {{1, 14}, {7, 17}, {15, 16}};

constexpr sf::Param kUniforms[] = {
    unnamed(KI_TYPE_FLOAT),   unnamed(KI_TYPE_POINTER), unnamed(KI_TYPE_POINTER), unnamed(KI_TYPE_ENUM),
    unnamed(KI_TYPE_VECTOR),  unnamed(KI_TYPE_VECTOR),  unnamed(KI_TYPE_FLOAT),   unnamed(KI_TYPE_FLOAT),
    unnamed(KI_TYPE_FLOAT),   unnamed(KI_TYPE_FLOAT),   unnamed(KI_TYPE_FLOAT),   unnamed(KI_TYPE_FLOAT),
    unnamed(KI_TYPE_VECTOR),  unnamed(KI_TYPE_POINT),   unnamed(KI_TYPE_FLOAT),   unnamed(KI_TYPE_ENUM),
    unnamed(KI_TYPE_FLOAT),   unnamed(KI_TYPE_FLOAT),   unnamed(KI_TYPE_BOOLEAN), unnamed(KI_TYPE_COLOUR),
};
static_assert(std::size(kUniforms) == kBorder + 1);

constexpr const char *kGlobals[] = {"Cb", "s", "t", "dPds", "dPdt", "xi", "yi", "modI", "ds", "dt", "xs", "ys"};
constexpr KtNat32 kCapabilities[] = {kBackgroundKind};
constexpr sf::Adaptor kAdaptors[] = {{ki_adaptor_function_scaled_image_background_56r, KI_VERSION_RAVD56},
                                     {ki_adaptor_function_scaled_image_background_72r, KI_VERSION_RAVD72}};

}  // namespace

KtStatus kss_scaled_image_background(void) {
  return register_shader({.name = "scaled image",
                          .class_id = KI_SHADER_CLASS_BACKGROUND,
                          .version = KI_VERSION_RAVD56,
                          .params = kParams,
                          .histories = kHistories,
                          .uniforms = kUniforms,
                          .globals = kGlobals,
                          .flags = flags_of(kOwnCoordinates, 0),
                          .roles = {.preview = prevki_shader_function_scaled_image_background,
                                    .full = fullki_shader_function_scaled_image_background,
                                    .uniforms = ki_uniforms_function_scaled_image_background,
                                    .prerender = ki_prerender_function_scaled_image_background,
                                    .load = ki_load_function_scaled_image_background,
                                    .unload = ki_unload_function_scaled_image_background},
                          .capabilities = kCapabilities,
                          .adaptors = kAdaptors});
}
