// The "wrapped mirror map" reflectance: a plastic-like surface whose traced mirror
// reflection is weighted by a picture wrapped on through the texture coordinates
// (bright: a mirror, dark: none; the first channel only). The picture is an image
// handed over or a file; softness widens or narrows its filtering, and scale, aspect
// ratio, width and height set how often it repeats. Its scatter role picks an
// absorbed, diffuse, glossy or mirror event in proportion to the four factors.

#include <cstring>

#include "cs_internal.h"
#include "cs_reflectance.hpp"
#include "ki_pipeline.h"
#include "ki_reflectance.h"
#include "ki_shading_util.h"
#include "ki_shclas.hpp"
#include "ki_support.hpp"
#include "ki_texture.h"
#include "kimemman.h"
#include "kixform.h"

namespace {

using namespace cs::refl;

// Positions in args, which follow the rows of kParams one for one. The rows after kScatterData are
// older definitions, reached through kHistories and not through this list, so a new argument
// shifts them and the pairs there must follow.
enum : KtNat32 {
  kKa = 0, kKd, kKs, kKm, kRoughness, kFileName, kImage, kScale, kAspect, kWidth, kHeight, kSoftness, kImagePtr,
  kImageFile, kReflectanceKd, kReflectanceKt, kScatterData
};
// Positions in uniforms, in the order of kUniforms. The reset writes the exponent and the two
// pointers here for the shading entry to read.
enum : KtNat32 { kUSoftness = 0, kUExponent, kUTexture, kUSpace };

constexpr KtNat32 kRequestReflect = KI_SCATTER_REFLECT, kRequestGlossy = 0x8u;
constexpr KtNat32 kAbsorbed = 0x10000u, kDiffuseReflection = 0x440000u, kMirrorReflection = 0x1040000u;
// The smallest height used as a divisor at the reset, so that a height of 0 gives no division by
// zero.
constexpr KtDouble kSmallest = 1e-6;

void *&uniform_ptr(KtShaderData *d, KtNat32 i) { return d->uniforms[i].value.ptr; }

// Destroys the texture and the copied file name, both owned by this instance, and nulls them so
// that a second call finds nothing to free. The image in kImagePtr belongs to the caller and is
// left alone.
void release_texture(KtShaderData *d) {
  if (auto *t = static_cast<KtTexture *>(uniform_ptr(d, kUTexture))) KiTextureDestroy(t);
  uniform_ptr(d, kUTexture) = nullptr;
  if (char *copy = d->args[kImageFile].value.string) KiDeallocate(copy);
  d->args[kImageFile].value.string = nullptr;
}
void release_space(KtShaderData *d) {
  if (auto *space = static_cast<KtTextureSpace2D *>(uniform_ptr(d, kUSpace))) KiTextureSpace2DDestroy(space);
  uniform_ptr(d, kUSpace) = nullptr;
}

// The texture coordinates, filter widths and derivatives of the thread, put back at
// the end of the look-up.
struct SavedCoordinates {
  // The derivatives sit behind pointers, so their values are copied and not the pointers. The
  // destructor writes back through the same pointers, which therefore must not be changed while
  // this object lives.
  explicit SavedCoordinates(KtShaderGlobals *g) : g(g), s(g->s), t(g->t), ds(g->ds), dt(g->dt) {
    if (g->dPds) dPds = *g->dPds;
    if (g->dPdt) dPdt = *g->dPdt;
  }
  ~SavedCoordinates() {
    g->s = s;
    g->t = t;
    g->ds = ds;
    g->dt = dt;
    if (g->dPds) *g->dPds = dPds;
    if (g->dPdt) *g->dPdt = dPdt;
  }
  SavedCoordinates(const SavedCoordinates &) = delete;
  SavedCoordinates &operator=(const SavedCoordinates &) = delete;
  KtShaderGlobals *g;
  KtFloat s, t, ds, dt;
  KtVector dPds{}, dPdt{};
};

// The first channel of the picture at the point, filtered as the softness asks. Without
// its texture space (out of memory at the reset) the picture lies on the surface's own
// coordinates.
KtFloat mirror_map_value(KtShaderGlobals *g, KtShaderData *d, KtTexture *texture) {
  // Declared before the transform, which gets pointers to the thread's own s, t, widths and
  // derivatives and works on them in place. Without the restore, the reflection traced next and
  // later shading at this point would see the picture's coordinates.
  const SavedCoordinates saved(g);
  KiTextureSpace2DTransform(static_cast<KtTextureSpace2D *>(uniform_ptr(d, kUSpace)), &g->s, &g->t, nullptr, &g->ds,
                            &g->dt, g->dPds, g->dPdt);
  KtFloat sample[3] = {0, 0, 0};
  const KtFloat f = d->uniforms[kUSoftness].value.flt;
  // Exact comparisons hold here because the reset stores precisely 1 or 0 for the two special
  // cases. Any other f scales both widths: a softness of 2 is stored as 0.5 and halves them, one
  // of 0.5 is stored as 2 and doubles them.
  if (f == 1.0f) {
    KiTextureSampleArea(sample, 3, texture);
  } else if (f == 0.0f) {
    KiTextureSamplePoint(sample, 3, texture);
  } else {
    g->ds *= f;
    g->dt *= f;
    KiTextureSampleArea(sample, 3, texture);
  }
  return sample[0];
}

KtStatus ki_shader_function_wrapped_mirror_map_reflectance(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = globals_of(globals);
  KtShaderData *d = data_of(data);
  const KtFloat ka = arg(d, kKa), kd = arg(d, kKd), ks = arg(d, kKs), km = arg(d, kKm);
  KtVector &normal = normal_of(g);
  // The reference makes the clamped normal the one in the globals, so this has to come before the
  // light terms and the mirror direction.
  KiClampNormal(&normal, &g->unitI, &g->Ng);
  // Co holds the surface colour on entry and the result on return, so it is read before it is
  // overwritten.
  const KtColour c = g->Co;
  KtColour co{0, 0, 0};
  if (ka > 0) {
    KtColour a{};
    KiAmbientTerm(&a);
    co = KtColour{ka * a.r, ka * a.g, ka * a.b};
  }
  if (kd > 0) {
    KtColour l{};
    KiDiffuseTerm(&l);
    co = KtColour{co.r + kd * l.r, co.g + kd * l.g, co.b + kd * l.b};
  }
  // The surface colour tints what has been summed so far, ambient and diffuse. Specular and mirror
  // light are added after this product and stay untinted, so moving a term across this line
  // changes its colour.
  co = KtColour{co.r * c.r, co.g * c.g, co.b * c.b};
  if (ks > 0) {
    KtColour s{};
    KiSpecularTerm(&s, d->uniforms[kUExponent].value.flt);
    co = KtColour{co.r + ks * s.r, co.g + ks * s.g, co.b + ks * s.b};
  }
  KtFloat w = km;
  auto *texture = static_cast<KtTexture *>(uniform_ptr(d, kUTexture));
  // With a mirror factor of 0.8 and a picture value of 0.5 the weight is 0.4, and a traced colour
  // of 1 adds 0.4. A black spot gives 0 and traces no ray. Without a texture the plain factor
  // applies everywhere.
  if (texture) w = km * mirror_map_value(g, d, texture);
  if (w > 0 && g->Pw) {
    KtVector r{};
    KiReflect(&r, &g->unitI, &normal);
    KtColour seen{0, 0, 0};
    KiRayTraceReflected(&seen, g->Pw, &r, w);
    co = KtColour{co.r + w * seen.r, co.g + w * seen.g, co.b + w * seen.b};
  }
  g->Co = co;
  return 0;
}

KtStatus ki_uniforms_function_wrapped_mirror_map_reflectance(void *data) {
  KtShaderData *d = data_of(data);
  d->args[kReflectanceKd].value.flt = arg(d, kKd);
  d->uniforms[kUExponent].value.flt = cs::specular_exponent(arg(d, kRoughness));
  // The table exists between the prescatter and postscatter calls. A reset in that time refills
  // it, so that the scatter role follows the changed factors.
  if (probabilities(d, kScatterData)) fill_probabilities(d, kScatterData);
  // The picture: an image wins over a file name.
  release_texture(d);
  // The old texture is gone by now and a new one is made at every reset. At most one of the two
  // hidden records, image pointer and file name copy, is set afterwards, and it names the source
  // in use.
  auto *image = static_cast<KtImage *>(d->args[kImage].value.ptr);
  const char *file = d->args[kFileName].value.string;
  d->args[kImagePtr].value.ptr = nullptr;
  if (image) {
    uniform_ptr(d, kUTexture) = KiTextureCreate(image, 3);
    d->args[kImagePtr].value.ptr = image;
  } else if (file && file[0]) {
    uniform_ptr(d, kUTexture) = KiTextureRead(file, 3);
    // The count includes the closing zero. If the copy cannot be allocated, the hidden name stays
    // null while the texture that was read remains in use.
    const std::size_t n = std::strlen(file) + 1;
    if (auto *copy = static_cast<char *>(KiAllocate(static_cast<KtNat32>(n)))) {
      std::memcpy(copy, file, n);
      d->args[kImageFile].value.string = copy;
    }
  }
  const KtDouble softness = arg(d, kSoftness);
  KtFloat f = 0;
  // Values close to 1 are snapped to exactly 1 and those below 0.001 to 0, because the look-up
  // chooses its branch by equality. The second case also keeps a softness of 0 away from the
  // division.
  if (softness < 0.001) f = 0;
  else if (softness > 0.9999 && softness < 1.0001) f = 1;
  else f = static_cast<KtFloat>(1.0 / softness);
  d->uniforms[kUSoftness].value.flt = f;
  // The size of one copy of the picture.
  const KtDouble h = arg(d, kHeight);
  // The factors handed on are a * v and v. With scale 2, aspect ratio 1, width 3 and height 4, a
  // is 0.75 and v is 8, giving 6 and 8: the height cancels out of the first. At height 0 both
  // factors are 0.
  const KtDouble a = arg(d, kAspect) * (arg(d, kWidth) / (h > kSmallest ? h : kSmallest));
  const KtDouble v = static_cast<KtDouble>(arg(d, kScale)) * h;
  release_space(d);
  KtStatus status = 0;
  if (KtTextureSpace2D *space = KiTextureSpace2DCreate()) {
    // The space needs its mode (argument 1) and its transform (argument 12) before the reset
    // below. If no transform can be created, the space is still reset and used without one.
    _data mode = ki::data_none();
    mode.type = KI_TYPE_ENUM;
    mode.value.enumeration = KI_TEXTURE_SPACE_2D_TRANSFORM;
    KiTextureSpace2DSetArg(space, 1, &mode);
    if (KtTransform t = KiTransformCreate()) {
      KiTransformScale(t, a * v, v, 1.0);
      const _data value = ki::data_ptr(t);
      KiTextureSpace2DSetArg(space, 12, &value);
      KiTransformDestroy(t);
    }
    status = KiTextureSpace2DReset(space);
    // Stored even if the reset above reported an error, so that release_space can destroy it
    // later. That error is what this function returns.
    uniform_ptr(d, kUSpace) = space;
  }
  set_glossy_lobe(d, arg(d, kKs) > 0);
  return status;
}

// The first reset releases whatever these pointers hold, so they must be null before it. A null
// scatter table also tells the reset and the scatter role that no prescatter call has been made.
KtStatus ki_load_function_wrapped_mirror_map_reflectance(void *data) {
  KtShaderData *d = data_of(data);
  uniform_ptr(d, kUTexture) = nullptr;
  uniform_ptr(d, kUSpace) = nullptr;
  probabilities(d, kScatterData) = nullptr;
  return 0;
}
KtStatus ki_unload_function_wrapped_mirror_map_reflectance(void *data) {
  KtShaderData *d = data_of(data);
  release_texture(d);
  release_space(d);
  free_probabilities(d, kScatterData);
  return 0;
}
KtStatus ki_prescatter_function_wrapped_mirror_map_reflectance(void *data) {
  return make_probabilities(data_of(data), kScatterData);
}
KtStatus ki_postscatter_function_wrapped_mirror_map_reflectance(void *data) {
  free_probabilities(data_of(data), kScatterData);
  return 0;
}

// On entry *event holds the kinds of scattering asked for, on return the kind chosen. A direction
// is written to out for diffuse, glossy and mirror events, none for an absorbed one.
KtStatus ki_scatter_function_wrapped_mirror_map_reflectance(void *globals, void *data, void *, KtNat32,
                                                            const KtVector *in, KtVector *out, KtNat32 *event,
                                                            KtColour *) {
  KtShaderGlobals *g = globals_of(globals);
  KtShaderData *d = data_of(data);
  KtVector &normal = normal_of(g);
  KiClampNormal(&normal, in, &g->Ng);
  auto glossy = [&] {
    *event = KI_SCATTER_GLOSSY_REFLECTION;
    return KiSpecularScatter(&normal, d->uniforms[kUExponent].value.flt, in, out, nullptr);
  };
  // Kept in a local because the branches below overwrite *event.
  const KtNat32 request = *event;
  if (!(request & kRequestReflect)) {
    *event = kAbsorbed;
    return 0;
  }
  // A request for glossy scattering skips the random choice and needs no table.
  if (request & kRequestGlossy) return glossy();
  const KtFloat *p = probabilities(d, kScatterData);
  if (!p) {
    *event = 0;
    return 0;
  }
  // One random number is compared with rising limits, so the table must hold running sums. With
  // 0.2, 0.5 and 0.9, a value of 0.1 is absorbed, 0.3 is diffuse, 0.6 glossy and 0.95 falls
  // through to the mirror.
  const KtFloat r = KiShadeRandomFloat();
  if (p[0] > r) {
    *event = kAbsorbed;
    return 0;
  }
  if (p[1] > r) {
    *event = kDiffuseReflection;
    return KiDiffuseScatter(&normal, out);
  }
  if (p[2] > r) return glossy();
  *event = kMirrorReflection;
  KiReflect(out, in, &normal);
  return 0;
}

KtStatus ki_scatter_integral_function_wrapped_mirror_map_reflectance(void *globals, void *data, KtNat32,
                                                                     const KtVector *in, KtFloat *result) {
  KtShaderGlobals *g = globals_of(globals);
  KtVector &normal = normal_of(g);
  // Without an incoming direction the normal is used as it stands. The value starts at 0, so a
  // call that leaves it unset yields 0.
  if (in) KiClampNormal(&normal, in, &g->Ng);
  KtDouble value = 0;
  const KtStatus s = KsSpecularScatterIntegral(&normal, &g->Ng, const_cast<KtVector *>(in),
                                               data_of(data)->uniforms[kUExponent].value.flt, &value);
  if (result) *result = static_cast<KtFloat>(value);
  return s;
}

// A dictionary definition taken as it is from the version given on, cloned before.
constexpr Param standard_since(KtNat32 uid, KtNat32 version) {
  return Param{.source = Source::standard, .version = version, .uid = uid};
}
constexpr Param own_of(const char *name, KtType type, KtNat32 uid, Value def = none()) {
  return Param{.name = name, .type = type, .flags = kOwn, .def = def, .version = KI_VERSION_RAVD56, .uid = uid};
}

// Rows 0 to 16 are the current arguments in the order of the enum above. Rows 17 to 23 are earlier
// definitions of seven of them.
const Param kParams[] = {
    standard(KI_PARAM_AMBIENT_FACTOR_ID),
    standard_copy(KI_PARAM_DIFFUSE_FACTOR_ID, 50, 0.1),
    standard_copy(KI_PARAM_SPECULAR_FACTOR_ID, 51, 0.8),
    standard(KI_PARAM_MIRROR_FACTOR_ID),
    standard_copy(KI_PARAM_ROUGHNESS_ID, 53, 0.0625),
    Param{.source = Source::standard, .def = text(""), .version = KI_VERSION_RAVD71, .uid = KI_PARAM_FILE_NAME_ID,
          .own_uid = 54},
    standard_since(KI_PARAM_IMAGE_ID, KI_VERSION_RAVD71),
    standard_since(KI_PARAM_SCALE_ID, KI_VERSION_RAVD71),
    standard_since(KI_PARAM_ASPECT_RATIO_ID, KI_VERSION_RAVD71),
    standard_since(10076, KI_VERSION_RAVD76),
    standard_since(10077, KI_VERSION_RAVD76),
    own("softness", 62, 1.0, at_least(0)),
    hidden("shader image ptr", 3, KI_TYPE_POINTER),
    Param{.name = "shader image file", .type = KI_TYPE_STRING, .flags = kHidden, .def = text(""),
          .version = KI_VERSION_RAVD56, .uid = 4},
    hidden("reflectance kd", 5),
    hidden("reflectance kt", 6),
    hidden("scatter data", 14, KI_TYPE_POINTER),
    own_of("file name", KI_TYPE_STRING, 56, text("")),
    own_of("image", KI_TYPE_POINTER, 57),
    own("ambient factor", 63, 0.1, between(0, 1)),
    own("diffuse factor", 64, 0.1, between(0, 1)),
    own("specular factor", 65, 0.8, between(0, 10), between(0, 1)),
    own("mirror factor", 66, 0.8, between(0, 1), between(0.1, 0.8)),
    own("roughness", 67, 0.0625, between(0, 1), between(0.001, 0.1)),
};
// Each pair joins a current row to its earlier definition: {5, 17} is "file name" and {6, 18} is
// "image". The numbers are positions in kParams and must move with its rows.
const History kHistories[] = {{0, 19}, {1, 20}, {2, 21}, {3, 22}, {4, 23}, {5, 17}, {6, 18}};
// The rows have no telling names, so order and type alone tie them to the enum: two numbers, then
// two pointers.
const Param kUniforms[] = {
    uniform("Unnamed", KI_TYPE_FLOAT, kSoftware),
    uniform("Unnamed", KI_TYPE_FLOAT, kSoftware),
    uniform("Unnamed", KI_TYPE_POINTER, kSoftware),
    uniform("Unnamed", KI_TYPE_POINTER, kSoftware),
};
constexpr const char *kGlobals[] = {"Co", "Pw", "Ng", "N", "s", "t", "dPds", "dPdt", "unitI", "ds", "dt"};

}  // namespace

// Preview and full shading share one function. Prescatter and postscatter go together, as the
// first makes the table that the second frees.
KtStatus kss_wrapped_mirror_map_reflecta(void) {
  return register_shader({.name = "wrapped mirror map",
                          .class_id = KI_SHADER_CLASS_REFLECTANCE,
                          .version = KI_VERSION_RAVD56,
                          .params = kParams,
                          .histories = kHistories,
                          .uniforms = kUniforms,
                          .globals = kGlobals,
                          .raytrace = true,
                          .flags = {3, 0, 4, 35, 0, 1, 0, 0, 0},
                          .roles = {.preview = ki_shader_function_wrapped_mirror_map_reflectance,
                                    .full = ki_shader_function_wrapped_mirror_map_reflectance,
                                    .uniforms = ki_uniforms_function_wrapped_mirror_map_reflectance,
                                    .prescatter = ki_prescatter_function_wrapped_mirror_map_reflectance,
                                    .scatter_integral = ki_scatter_integral_function_wrapped_mirror_map_reflectance,
                                    .scatter = ki_scatter_function_wrapped_mirror_map_reflectance,
                                    .postscatter = ki_postscatter_function_wrapped_mirror_map_reflectance,
                                    .load = ki_load_function_wrapped_mirror_map_reflectance,
                                    .unload = ki_unload_function_wrapped_mirror_map_reflectance},
                          .capabilities = kReflectanceCapabilities});
}
