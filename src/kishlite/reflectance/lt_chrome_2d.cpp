// "chrome 2D": polished chrome without ray tracing. Besides ambient, diffuse and
// specular light it adds a reflection looked up in a fixed picture of a blotchy
// environment, indexed by the direction of the reflected view ray: the column by its
// azimuth, the row by its polar angle. The picture is 200 x 200 colours, bilinear
// patches between a 20 x 20 lattice of control colours drawn from a private
// generator seeded with 0, so that it is the same in every run whatever else draws
// random numbers; it is built with the first loaded instance, shared by all and
// freed with the last, under the library's table lock. The real-time programs read
// a 256 x 256 copy of it.
//
// The scatter entries describe the specular lobe to the final gather's glossy pass,
// which uses them while bit 0x1 of flag word 8 is set: while "specular factor" is
// above 0.

#include <cmath>
#include <mutex>
#include <new>
#include <set>

#include "kimemman.h"
#include "kiraycor.h"
#include "ki_support.hpp"
#include "kiview.h"
#include "lt_internal.h"
#include "lt_lookup.h"

namespace {

using namespace lt;

enum Arg : KtNat32 { kAmbient, kDiffuse, kSpecular, kChrome, kRoughness, kReflectanceKd, kReflectanceKt,
                     kRoughness56, kAmbient56, kDiffuse56, kSpecular56, kChrome56 };
enum Uniform : KtNat32 { kAzimuthScale, kPolarScale, kExponent, kEye, kPinhole, kParam1, kCgTable, kGlslTable,
                         kSpecExp };

constexpr int kSide = 200;            // of the software table
constexpr int kTextureSide = 256;     // of the real-time copy
constexpr int kControlSide = 20;      // control colours per row and column
constexpr int kPatch = kSide / kControlSide;
constexpr KtFloat kStep = 0.1f;       // 1 / kPatch, added up patch by patch
constexpr KtNat32 kTableSeed = 0;
constexpr KtFloat kAzimuthPerRadian = 63.66197586f, kPolarPerRadian = 31.83098793f;  // 200 / pi, 100 / pi
constexpr KtDouble kSmallestRoughness = 0.0001, kShortestEyeVector = 0.000001;
constexpr KtFloat kSmoothestExponent = 10000.0f;
constexpr KtDouble kHalfPi = 1.5707963267948966, kThreeHalfPi = 4.71238898038469;
constexpr KtInt32 kImageSample = 5, kAlphaRay = 3;
constexpr KtNat32 kWordGather = 8, kGatherGlossy = 0x1u;
constexpr KtNat32 kAskReflect = 0x1u, kAskGlossy = 0x8u, kGlossyReflected = 0x840000u;
// The real-time program's globals: N, Co, UnitI, Ambient, Diffuse and Specular.
constexpr KtNat32 kProgramUnitI = 0x10000u, kProgramAmbient = 0x20000u, kProgramDiffuse = 0x40000u,
                  kProgramSpecular = 0x80000u;
constexpr KtNat32 kProgramGlobals =
    kProgramN | kProgramCo | kProgramUnitI | kProgramAmbient | kProgramDiffuse | kProgramSpecular;
constexpr KtNat32 kSpecExpKind = 5;

constexpr KtColour kReflectionColours[] = {{0.25f, 0.25f, 0.25f}, {0.9f, 0.9f, 0.9f}, {0.4f, 0.4f, 0.5f},
                                           {0.9f, 0.9f, 1.0f},    {0.5f, 0.6f, 0.6f}, {0.5f, 0.5f, 0.6f},
                                           {1.0f, 1.0f, 1.0f},    {1.0f, 1.0f, 1.0f}, {0.5f, 0.5f, 0.7f},
                                           {0.15f, 0.15f, 0.26f}};
constexpr KtFloat kLastColour = 9.0f;

// The tables all loaded instances share and how many hold them, under table_lock().
// An instance whose load found no memory for them holds none, and must not give
// back the share of one loaded after it: the holders are known by their data.
KtColour *data = nullptr;     // kSide x kSide, row n (polar), column m (azimuth)
KtColour *cg_data = nullptr;  // kTextureSide x kTextureSide, black beyond the table
KtNat32 instances = 0;
std::set<const KtShaderData *> &holders() {
  static std::set<const KtShaderData *> all;
  return all;
}

KtColour mix(const KtColour &a, const KtColour &b, KtFloat f) {
  return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
}

// One 10 x 10 patch from its four corner colours: A top left, B below it, C right
// of it, D diagonally.
void interpolate(KtColour *t, int row, int column, const KtColour &A, const KtColour &B, const KtColour &C,
                 const KtColour &D) {
  KtFloat fa = 0;
  for (int a = 0; a < kPatch; ++a, fa += kStep) {
    const KtColour L = mix(A, B, fa), R = mix(C, D, fa);
    KtFloat fb = 0;
    for (int b = 0; b < kPatch; ++b, fb += kStep) t[(row + a) * kSide + column + b] = mix(L, R, fb);
  }
}

void draw_table(KtColour *t) {
  Lcg48 generator(kTableSeed);
  for (int i = 0; i < kControlSide; ++i)
    for (int j = 0; j < kControlSide; ++j) {
      const int k = static_cast<int>(generator.next_float() * kLastColour + 0.5f);
      t[kPatch * i * kSide + kPatch * j] = kReflectionColours[k];
    }
  const auto control = [t](int i, int j) { return t[kPatch * (i % kControlSide) * kSide + kPatch * (j % kControlSide)]; };
  for (int i = 0; i < kControlSide; ++i)
    for (int j = 0; j < kControlSide; ++j)
      interpolate(t, kPatch * i, kPatch * j, control(i, j), control(i + 1, j), control(i, j + 1),
                  control(i + 1, j + 1));
}

void copy_for_programs(const KtColour *t, KtColour *out) {
  for (int n = 0; n < kTextureSide; ++n)
    for (int m = 0; m < kTextureSide; ++m)
      out[n * kTextureSide + m] = n < kSide && m < kSide ? t[n * kSide + m] : KtColour{0, 0, 0};
}

void share_tables(const KtShaderData *d) {
  const std::lock_guard hold(table_lock());
  try {
    if (!holders().insert(d).second) return;  // a second load of the instance takes no second share
  } catch (const std::bad_alloc &) {
    return;  // no room to note the share: the instance holds none and shades nothing
  }
  if (instances) {
    ++instances;
    return;
  }
  data = static_cast<KtColour *>(KiAllocate(kSide * kSide * sizeof(KtColour)));
  if (!data) {  // the next load tries again
    holders().erase(d);
    return;
  }
  cg_data = static_cast<KtColour *>(KiAllocate(kTextureSide * kTextureSide * sizeof(KtColour)));
  draw_table(data);
  if (cg_data) copy_for_programs(data, cg_data);
  instances = 1;
}

void release_tables(const KtShaderData *d) {
  const std::lock_guard hold(table_lock());
  if (holders().erase(d) == 0 || --instances) return;
  KiDeallocate(data);
  if (cg_data) KiDeallocate(cg_data);
  data = cg_data = nullptr;
}

KtTextureInfo *table_texture(KtNat32 target) {
  return lookup_texture({.pixels = cg_data,
                         .width = kTextureSide,
                         .height = kTextureSide,
                         .format = kFormatRGB,
                         .component = kComponentFloat,
                         .target = target});
}

KtStatus ki_load_function_chrome_2D_reflectance(void *d_) {
  KtShaderData *d = data_of(d_);
  share_tables(d);
  d->uniforms[kCgTable].value.ptr = table_texture(kTargetRectangle);
  d->uniforms[kGlslTable].value.ptr = table_texture(kTarget2D);
  d->flags[kWordProgram] = kProgramGlobals;
  return 0;
}

KtStatus ki_unload_function_chrome_2D_reflectance(void *d_) {
  KtShaderData *d = data_of(d_);
  for (Uniform u : {kCgTable, kGlslTable}) {
    release_lookup_texture(static_cast<KtTextureInfo *>(d->uniforms[u].value.ptr));
    d->uniforms[u].value.ptr = nullptr;
  }
  release_tables(d);
  return 0;
}

KtStatus ki_uniforms_function_chrome_2D_reflectance(void *d_) {
  KtShaderData *d = data_of(d_);
  _data *a = d->args, *u = d->uniforms;
  a[kReflectanceKd].value.flt = a[kDiffuse].value.flt;
  const KtFloat roughness = a[kRoughness].value.flt;
  const KtFloat p =
      std::fabs(static_cast<KtDouble>(roughness)) < kSmallestRoughness ? kSmoothestExponent : 1 / roughness;
  u[kExponent].value.flt = p;
  u[kSpecExp].value.flt = p;
  u[kPolarScale].value.flt = kPolarPerRadian;
  u[kAzimuthScale].value.flt = kAzimuthPerRadian;
  u[kParam1].value.hpoint = KtHPoint{a[kAmbient].value.flt, a[kChrome].value.flt, a[kDiffuse].value.flt,
                                     a[kSpecular].value.flt};
  if (a[kSpecular].value.flt > 0) {
    d->flags[kWordGather] |= kGatherGlossy;
  } else {
    d->flags[kWordGather] &= ~kGatherGlossy;
  }
  return 0;
}

// The eye of the current view, and whether the view is a pinhole one (asked of the
// view's kind: its projection parameter numbers projections, not kinds).
KtStatus ki_prerender_function_chrome_2D_reflectance(void *d_) {
  KtShaderData *d = data_of(d_);
  _data *u = d->uniforms;
  KtView view = KiViewGet();
  _data eye = ki::data_none();
  const bool have_eye = KiViewGetParameter(view, KI_VIEW_PARAM_FROM, &eye) == 0 && eye.value.ptr;
  u[kEye].value.point = have_eye ? *static_cast<const KtPoint *>(eye.value.ptr) : KtPoint{0, 0, 0};
  KtInt32 kind = KI_VIEW_TYPE_UNKNOWN;
  void *unused = nullptr;
  u[kPinhole].value.boolean = have_eye && KiViewGetType(view, &kind, &unused) == 0 && kind == KI_VIEW_TYPE_PINHOLE;
  return 0;
}

// The direction the view ray arrives in: from the eye through the point for a pinhole
// view's samples that start at the eye, where the renderer's own may be approximate.
KtVector incident_of(const KtShaderGlobals *g, const _data *u) {
  const bool from_eye =
      u[kPinhole].value.boolean &&
      (g->sample_type == kImageSample || (g->sample_type == kAlphaRay && KsRayTraceShadingEyeSample()));
  if (!from_eye) return g->unitI;
  const KtPoint &e = u[kEye].value.point;
  const KtVector v{g->Pw->x - e.x, g->Pw->y - e.y, g->Pw->z - e.z};
  const KtFloat length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (!(static_cast<KtDouble>(length) >= kShortestEyeVector)) return g->unitI;
  return {v.x / length, v.y / length, v.z / length};
}

// The column of a reflected direction by its azimuth. Directions half a turn apart
// about z share a column; a direction in the x-z plane, and one that is not a number,
// takes column 0.
int column_of(const KtVector &r, KtFloat azimuth_scale) {
  if (!(r.y > 0) && !(r.y < 0)) return 0;
  const KtDouble phi = static_cast<KtFloat>(std::atan2(static_cast<KtDouble>(r.y), static_cast<KtDouble>(r.x)));
  const KtDouble turned = (phi + (r.y > 0 ? kHalfPi : kThreeHalfPi)) * azimuth_scale;
  return static_cast<int>(static_cast<long>(turned) % kSide);
}

// The row by the polar angle: 0 straight up, 100 straight down.
int row_of(const KtVector &r, KtFloat polar_scale) {
  const KtFloat z = !(r.z > -1) ? -1.0f : std::fmin(r.z, 1.0f);
  return static_cast<int>(std::acos(z) * polar_scale) % kSide;
}

KtStatus ki_shader_function_chrome_2D_reflectance(KtShaderProto *, void *globals, void *d_) {
  KtShaderGlobals *g = globals_of(globals);
  const KtShaderData *d = data_of(d_);
  const KtColour *table = data;
  if (!table) return 0;
  const _data *a = d->args, *u = d->uniforms;
  const KtFloat ka = a[kAmbient].value.flt, kd = a[kDiffuse].value.flt, ks = a[kSpecular].value.flt,
                kc = a[kChrome].value.flt;
  const KtColour surface = g->Co;
  KtColour c{0, 0, 0}, term{0, 0, 0};
  if (ka != 0) {
    KiAmbientTerm(&term);
    c = KtColour{ka * term.r, ka * term.g, ka * term.b};
  }
  if (kd != 0) {
    KiDiffuseTerm(&term);
    c = KtColour{c.r + kd * term.r, c.g + kd * term.g, c.b + kd * term.b};
  }
  c = KtColour{c.r * surface.r, c.g * surface.g, c.b * surface.b};
  if (ks != 0) {
    KiSpecularTerm(&term, u[kExponent].value.flt);
    c = KtColour{c.r + ks * term.r, c.g + ks * term.g, c.b + ks * term.b};
  }
  if (kc != 0) {
    const KtVector in = incident_of(g, u);
    KtVector r{};
    KiReflect(&r, &in, g->N);
    const KtColour &e = table[row_of(r, u[kPolarScale].value.flt) * kSide + column_of(r, u[kAzimuthScale].value.flt)];
    c = KtColour{c.r + kc * e.r, c.g + kc * e.g, c.b + kc * e.b};
  }
  g->Co = c;
  return 0;
}

KtStatus ki_scatter_function_chrome_2D_reflectance(void *globals, void *d_, void *, KtNat32, const KtVector *in,
                                                   KtVector *out, KtNat32 *flags, KtColour *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  if (!flags) return KI_STATUS_BAD_ARG;
  if ((*flags & (kAskReflect | kAskGlossy)) != (kAskReflect | kAskGlossy) || !g || !g->N) {
    *flags = 0;
    return 0;
  }
  *flags = kGlossyReflected;
  return KiSpecularScatter(g->N, data_of(d_)->uniforms[kExponent].value.flt, in, out, nullptr);
}

KtStatus ki_scatter_integral_function_chrome_2D_reflectance(void *globals, void *d_, KtNat32, const KtVector *in,
                                                            KtFloat *result) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  if (!result) return KI_STATUS_BAD_ARG;
  KtDouble v = 0;
  const KtStatus s = KsSpecularScatterIntegral(g ? g->N : nullptr, g ? &g->Ng : nullptr, const_cast<KtVector *>(in),
                                               data_of(d_)->uniforms[kExponent].value.flt, &v);
  *result = static_cast<KtFloat>(v);
  return s;
}

// Both texts read the table at the lower corner of the texel of the reflected
// direction's row and column, which nearest filtering takes as that texel.
constexpr auto cgki_shader_function_chrome_2D_reflectance = sf::hex_lower(
    "float3 surface_colour = Co;\n"
    "Co = Ambient * Param1.x + Diffuse * Param1.z;\n"
    "Co *= surface_colour;\n"
    "Co += Specular * Param1.w;\n"
    "float3 rf = reflect(UnitI, N);\n"
    "float2 coords;\n"
    "if (rf.y > 0.0) coords.x = floor((atan2(rf.y, rf.x) + 1.57079632679489661923) * 63.6619772385);\n"
    "else if (rf.y == 0.0) coords.x = 0.0;\n"
    "else coords.x = floor((atan2(rf.y, rf.x) + 3.0 * 1.57079632679489661923) * 63.6619772385);\n"
    "rf.z = min(max(rf.z, -1.0), 1.0);\n"
    "coords.y = floor(acos(rf.z) * 31.8309886192);\n"
    "coords = fmod(coords, 200.0);\n"
    "float3 value = texRECT(LookUpTable, coords).xyz;\n"
    "Co += value * Param1.y;\n");
constexpr auto openglki_shader_function_chrome_2D_reflectance = sf::hex_lower(
    "vec3 surface_colour = Co;\n"
    "Co = Ambient * Param1.x + Diffuse * Param1.z;\n"
    "Co *= surface_colour;\n"
    "Co += Specular * Param1.w;\n"
    "vec3 rf = reflect(UnitI, N);\n"
    "vec2 coords;\n"
    "if (rf.y > 0.0) coords.x = floor((atan(rf.y, rf.x) + 1.57079632679489661923) * 63.6619772385);\n"
    "else if (rf.y == 0.0) coords.x = 0.0;\n"
    "else coords.x = floor((atan(rf.y, rf.x) + 3.0 * 1.57079632679489661923) * 63.6619772385);\n"
    "rf.z = min(max(rf.z, -1.0), 1.0);\n"
    "coords.y = floor(acos(rf.z) * 31.8309886192);\n"
    "coords = mod(coords, 200.0) - 200.0 * sign(clamp(-coords, 0.0, 1.0));\n"
    "coords = coords * vec2(1.0 / 256.0, 1.0 / 256.0);\n"
    "vec3 value = texture2D(glsl_LookUpTable, coords).xyz;\n"
    "Co += value * Param1.y;\n");

constexpr sf::Param kParams[] = {
    standard(KI_PARAM_AMBIENT_FACTOR_ID),
    standard(KI_PARAM_DIFFUSE_FACTOR_ID),
    standard(KI_PARAM_SPECULAR_FACTOR_ID),
    standard(KI_PARAM_CHROME_FACTOR_ID),
    standard(KI_PARAM_ROUGHNESS_ID),
    predefined("reflectance kd", KI_TYPE_FLOAT, sf::num(0), 5),
    predefined("reflectance kt", KI_TYPE_FLOAT, sf::num(0), 6),
    own("roughness", KI_TYPE_FLOAT, sf::num(0.1), KI_VERSION_RAVD56, 54, sf::between(0, 1)),
    own("ambient factor", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 55, sf::between(0, 1)),
    own("diffuse factor", KI_TYPE_FLOAT, sf::num(0.5), KI_VERSION_RAVD56, 56, sf::between(0, 1)),
    own("specular factor", KI_TYPE_FLOAT, sf::num(0.5), KI_VERSION_RAVD56, 57, sf::between(0, 1)),
    own("chrome factor", KI_TYPE_FLOAT, sf::num(0.3), KI_VERSION_RAVD56, 58, sf::between(0, 1)),
};
constexpr sf::History kHistories[] = {{kAmbient, kAmbient56},
                                      {kDiffuse, kDiffuse56},
                                      {kSpecular, kSpecular56},
                                      {kChrome, kChrome56},
                                      {kRoughness, kRoughness56}};
constexpr sf::Param kUniforms[] = {
    unnamed(KI_TYPE_FLOAT),
    unnamed(KI_TYPE_FLOAT),
    unnamed(KI_TYPE_FLOAT),
    unnamed(KI_TYPE_POINT),
    unnamed(KI_TYPE_BOOLEAN),
    program_uniform("Param1", KI_TYPE_HPOINT),
    program_uniform("LookUpTable", KI_TYPE_POINTER, KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_TEXTURE),
    program_uniform("glsl_LookUpTable", KI_TYPE_POINTER,
                    KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_OPENGL2 | KI_PARAM_TYPE_TEXTURE),
    sf::Param{.source = sf::Source::uniform, .name = "SpecExp", .type = KI_TYPE_FLOAT,
              .flags = kProgramUniform | KI_PARAM_TYPE_EXTENDED, .extended = kSpecExpKind},
};
static_assert(std::size(kUniforms) == kSpecExp + 1);

constexpr const char *kGlobals[] = {"Co", "Pw", "Ng", "N", "unitI", "sample_type"};
constexpr KtNat32 kCapabilities[] = {kReflectanceKind};

}  // namespace

KtStatus kss_chrome_2D_reflectance(void) {
  return register_shader({.name = "chrome 2D",
                          .class_id = KI_SHADER_CLASS_REFLECTANCE,
                          .version = KI_VERSION_RAVD56,
                          .params = kParams,
                          .histories = kHistories,
                          .uniforms = kUniforms,
                          .globals = kGlobals,
                          .flags = {3, 0, 4, 35, 0, 1, 0, 0, 0},
                          .roles = {.preview = ki_shader_function_chrome_2D_reflectance,
                                    .full = ki_shader_function_chrome_2D_reflectance,
                                    .uniforms = ki_uniforms_function_chrome_2D_reflectance,
                                    .prerender = ki_prerender_function_chrome_2D_reflectance,
                                    .scatter_integral = ki_scatter_integral_function_chrome_2D_reflectance,
                                    .scatter = ki_scatter_function_chrome_2D_reflectance,
                                    .load = ki_load_function_chrome_2D_reflectance,
                                    .unload = ki_unload_function_chrome_2D_reflectance},
                          .cg = cgki_shader_function_chrome_2D_reflectance.c_str(),
                          .glsl = openglki_shader_function_chrome_2D_reflectance.c_str(),
                          .capabilities = kCapabilities});
}
