// The radiosity reflectances, which show light levels rather than materials.
//
// "radiosity" turns the light a renderer hands a sample in Ci into reflected colour:
// the surface colour times Ci plus an ambient colour, scaled by a brightness. The
// radiosity module keeps one instance and sets its "ambient" to the solution's
// estimate each time the solution is fetched.
//
// "radiosity stepped false" paints illumination in false colour: the diffuse light
// at the sample (as it arrives, or as the surface reflects it) becomes a luminance,
// and the sample takes one of up to nine band colours between a minimum and a
// maximum luminance (bands equal in luminance or in ln(1 + luminance)), with colours
// of their own below the minimum and above the maximum. Its GPU programs do the same
// with a colour look-up texture. Each instance keeps its band colours and both GPU
// colour tables in its own private block, so that every instance shows its own
// colours; a band index is never past the last band in use.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki_reflectance.h"
#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "ki_texture.h"
#include "kimemman.h"
#include "kiphoto.h"
#include "kishader.h"
#include "po_internal.h"
#include "po_shaders.hpp"

namespace po {
namespace {

using namespace shaders;

KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }

/* ---- radiosity ---------------------------------------------------------------------------- */

enum : KtNat32 { kAmbient = 0, kBrightness };

KtStatus ki_uniforms_function_radiosity_reflectance(void *) { return 0; }

KtStatus ki_shader_function_radiosity_reflectance(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtShaderData *d = data_of(data);
  const KtColour &a = d->args[kAmbient].value.colour;
  const double b = d->args[kBrightness].value.flt;
  // A sample without incoming light is lit by the ambient colour alone.
  const KtColour ci = g->Ci ? *g->Ci : KtColour{0, 0, 0};
  g->Co = KtColour{static_cast<KtFloat>(b * ((double(ci.r) + a.r) * g->Co.r)),
                   static_cast<KtFloat>(b * ((double(ci.g) + a.g) * g->Co.g)),
                   static_cast<KtFloat>(b * ((double(ci.b) + a.b) * g->Co.b))};
  return 0;
}

/* ---- radiosity stepped false ---------------------------------------------------------------- */

enum : KtNat32 {
  kSteps = 0, kMin, kMax, kMinColour, kMaxColour, kColour1,
  kIncident = kColour1 + 9, kLogarithmic, kDiffuse, kReflectanceKd, kReflectanceKt, kOlderDiffuse
};
enum : KtNat32 {
  kBlock = 0, kBandScale, kLogOffset, kCgTable, kGlslTable, kDataSet1, kMinMaxData, kMinColourU, kMaxColourU
};

constexpr KtInt32 kMostBands = 9;
constexpr KtNat32 kBandFloats = 3 * kMostBands;
constexpr KtNat32 kGlslEntries = 16, kGlslFloats = 3 * kGlslEntries;
constexpr KtNat32 kFlagGlobals = 7, kGpuGlobals = 0x40020;  // flag word 7: Co and the diffuse term

// The private block of an instance: its band colours, which the shading reads, and
// the colour tables of its two GPU programs (the bands; the bands then white entries).
struct Bands {
  KtFloat colours[kBandFloats];
  KtFloat cg[kBandFloats];
  KtFloat glsl[kGlslFloats];
};

Bands *bands_of(const KtShaderData *d) { return static_cast<Bands *>(d->uniforms[kBlock].value.ptr); }

KtInt32 band_count(const _data *args) { return std::clamp(args[kSteps].value.int32, 1, kMostBands); }

// The words of a colour table's texture description besides its data and its flags,
// as the real-time renderer reads them: the Cg program samples a rectangle texture of
// the nine bands, the GLSL program a one-dimensional texture of sixteen entries.
struct InfoWord {
  KtNat32 key;
  KtNat32 value;
};
constexpr KtNat32 kInfoData = 0, kInfoWidth = 1, kInfoHeight = 2, kInfoFlags = 14;
constexpr KtBitfield kInfoFilled = 0x1;
constexpr InfoWord kCgLayout[] = {{6, 4}, {5, 1}, {kInfoWidth, kMostBands}, {kInfoHeight, 1}, {7, 0},
                                  {8, 0}, {9, 1}, {10, 1}, {12, 0}};
constexpr InfoWord kGlslLayout[] = {{6, 0}, {5, 1}, {kInfoWidth, kGlslEntries}, {kInfoHeight, 1}, {7, 0},
                                    {8, 0}, {9, 1}, {10, 1}, {12, 0}};

void destroy_table(_data &slot) {
  if (auto *info = static_cast<KtTextureInfo *>(slot.value.ptr)) KiTextureInfoDestroy(info, 0);
  slot.value.ptr = nullptr;
}

// A new description of `table` in place of the slot's old one; the status of its last
// call, 0 when none could be made. A description of no table is none.
KtStatus describe_table(_data &slot, KtFloat *table, std::span<const InfoWord> layout) {
  destroy_table(slot);
  KtTextureInfo *info = table ? KiTextureInfoCreate() : nullptr;
  if (!info) return 0;
  const _data data = ki::data_ptr(table);
  KiTextureInfoSet(info, kInfoData, &data);
  for (const InfoWord &w : layout) {
    const _data v = ki::data_nat32(w.value);
    KiTextureInfoSet(info, w.key, &v);
  }
  _data flags = ki::data_none();
  KiTextureInfoGet(info, kInfoFlags, &flags);
  flags.value.bits |= kInfoFilled;
  slot.value.ptr = info;
  return KiTextureInfoSet(info, kInfoFlags, &flags);
}

KtStatus ki_load_function_radiosity_stepped_false_reflectance(void *data) {
  KtShaderData *d = data_of(data);
  d->uniforms[kBlock].value.ptr = KiAllocate(sizeof(Bands));
  d->uniforms[kCgTable].value.ptr = nullptr;
  d->uniforms[kGlslTable].value.ptr = nullptr;
  d->flags[kFlagGlobals] = kGpuGlobals;
  return 0;
}

KtStatus ki_unload_function_radiosity_stepped_false_reflectance(void *data) {
  KtShaderData *d = data_of(data);
  if (void *block = d->uniforms[kBlock].value.ptr) KiDeallocate(block);
  d->uniforms[kBlock].value.ptr = nullptr;
  destroy_table(d->uniforms[kCgTable]);
  destroy_table(d->uniforms[kGlslTable]);
  return 0;
}

// The bands of the arguments: their colours, the order of "min" and "max", the band
// scale k and the logarithmic offset c0.
void set_bands(KtShaderData *d, Bands &b) {
  _data *a = d->args;
  for (KtInt32 i = 0; i < kMostBands; ++i)
    std::memcpy(&b.colours[3 * i], &a[kColour1 + i].value.colour, sizeof(KtColour));
  const KtInt32 n = band_count(a);
  if (a[kMin].value.flt > a[kMax].value.flt) std::swap(a[kMin].value.flt, a[kMax].value.flt);
  const KtFloat lo = a[kMin].value.flt, hi = a[kMax].value.flt;
  KtFloat c0 = 0, k = static_cast<KtFloat>(n);
  if (lo != hi) {
    if (a[kLogarithmic].value.boolean) {
      c0 = static_cast<KtFloat>(std::log(1.0 + lo));
      const auto top = static_cast<KtFloat>(std::log(1.0 + hi));
      k = static_cast<KtFloat>(n / (double(top) - c0));
    } else {
      k = static_cast<KtFloat>(n / (double(hi) - lo));
    }
  }
  d->uniforms[kBandScale].value.flt = k;
  d->uniforms[kLogOffset].value.flt = c0;
  std::memcpy(b.cg, b.colours, sizeof b.cg);
  std::memcpy(b.glsl, b.colours, sizeof b.colours);
  std::fill(b.glsl + kBandFloats, b.glsl + kGlslFloats, 1.0f);
}

KtStatus ki_uniforms_function_radiosity_stepped_false_reflectance(void *data) {
  KtShaderData *d = data_of(data);
  const _data *a = d->args;
  _data *u = d->uniforms;
  d->args[kReflectanceKd].value.flt = a[kDiffuse].value.flt;
  Bands *b = bands_of(d);
  if (b) set_bands(d, *b);
  const KtFloat k = u[kBandScale].value.flt, c0 = u[kLogOffset].value.flt;
  // The programs clamp their band index to the last band in use, kept beside c0.
  u[kDataSet1].value.hpoint = KtHPoint{a[kIncident].value.boolean ? 1.0f : -1.0f,
                                       a[kLogarithmic].value.boolean ? 1.0f : -1.0f, a[kDiffuse].value.flt, k};
  u[kMinMaxData].value.hpoint =
      KtHPoint{a[kMin].value.flt, a[kMax].value.flt, c0, static_cast<KtFloat>(band_count(a) - 1)};
  u[kMinColourU].value.colour = a[kMinColour].value.colour;
  u[kMaxColourU].value.colour = a[kMaxColour].value.colour;
  describe_table(u[kCgTable], b ? b->cg : nullptr, kCgLayout);
  return describe_table(u[kGlslTable], b ? b->glsl : nullptr, kGlslLayout);
}

KtStatus ki_shader_function_radiosity_stepped_false_reflectance(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtShaderData *d = data_of(data);
  const Bands *b = bands_of(d);
  if (!b) return 0;
  const _data *a = d->args;
  KtColour diffuse{0, 0, 0};
  KiDiffuseTerm(&diffuse);
  if (a[kIncident].value.boolean) {
    g->Co = diffuse;
  } else {
    const double f = a[kDiffuse].value.flt;
    g->Co = KtColour{static_cast<KtFloat>(f * diffuse.r * g->Co.r), static_cast<KtFloat>(f * diffuse.g * g->Co.g),
                     static_cast<KtFloat>(f * diffuse.b * g->Co.b)};
  }
  const KtFloat L = KiPhotoConvertToPhoto(&g->Co);
  const KtFloat lo = a[kMin].value.flt;
  if (L <= lo) {
    g->Co = a[kMinColour].value.colour;
    return 0;
  }
  if (L >= a[kMax].value.flt) {
    g->Co = a[kMaxColour].value.colour;
    return 0;
  }
  const KtFloat x = a[kLogarithmic].value.boolean
                        ? static_cast<KtFloat>(std::log(1.0 + L)) - d->uniforms[kLogOffset].value.flt
                        : L - lo;
  // Just below "max" the product reaches n when the logarithms round to one float.
  const double at = std::trunc(double(d->uniforms[kBandScale].value.flt) * x);
  const KtInt32 last = band_count(a) - 1;
  const KtInt32 i = at >= last ? last : at > 0 ? static_cast<KtInt32>(at) : 0;
  std::memcpy(&g->Co, &b->colours[3 * i], sizeof(KtColour));
  return 0;
}

/* ---- GPU programs ------------------------------------------------------------------------------ */

// Both programs compute the band as the shading function does and differ in how they
// read their colour table.
#define KI_BANDS_PROGRAM(lookup)                                                                   \
  "if (data_set1.x > 0.0)\n"                                                                       \
  "  Co = Diffuse;\n"                                                                              \
  "else\n"                                                                                         \
  "  Co = Co * data_set1.z * Diffuse;\n"                                                           \
  "float luminance = 47.1 * Co.r + 117.2 * Co.g + 14.7 * Co.b;\n"                                  \
  "if (luminance <= MinMaxData.x) {\n"                                                             \
  "  Co = MinColour;\n"                                                                            \
  "} else if (luminance >= MinMaxData.y) {\n"                                                      \
  "  Co = MaxColour;\n"                                                                            \
  "} else {\n"                                                                                     \
  "  float x = data_set1.y > 0.0 ? log(1.0 + luminance) - MinMaxData.z : luminance - MinMaxData.x;\n" \
  "  float index = min(floor(x * data_set1.w), MinMaxData.w);\n"                                  \
  "  Co = " lookup ".rgb;\n"                                                                       \
  "}\n"
constexpr auto cgki_shader_function_radiosity_stepped_false_reflectance =
    hex(KI_BANDS_PROGRAM("texRECT(ColoursLookUpTable, float2(index, 1.0))"));
constexpr auto openglki_shader_function_radiosity_stepped_false_reflectance =
    hex(KI_BANDS_PROGRAM("texture1D(ColoursLookUpTable, index * 0.0625)"));
#undef KI_BANDS_PROGRAM

/* ---- descriptors ---------------------------------------------------------------------------- */

constexpr Limits kNonNegative = at_least(0), kUnit = between(0, 1);

const Param kRadiosityParams[] = {
    own("ambient", KI_TYPE_COLOUR, rgb(0, 0, 0), 49, KI_VERSION_RAVD56, kNonNegative, kUnit),
    own("brightness", KI_TYPE_FLOAT, num(1.0), 50, KI_VERSION_RAVD56, kUnit),
    reflectance_kd(KI_VERSION_RAVD56),
    reflectance_kt(KI_VERSION_RAVD56),
};
constexpr const char *kRadiosityGlobals[] = {"Ci", "Co"};

constexpr Param band_colour(const char *name, KtNat32 uid, float r, float g, float b) {
  return own(name, KI_TYPE_COLOUR, rgb(r, g, b), uid, KI_VERSION_RAVD56, kNonNegative, kUnit);
}

const Param kSteppedParams[] = {
    own("steps", KI_TYPE_INT32, num(9), 49, KI_VERSION_RAVD56, between(1, kMostBands)),
    own("min", KI_TYPE_FLOAT, num(0.0), 50, KI_VERSION_RAVD56, kNonNegative),
    own("max", KI_TYPE_FLOAT, num(1.0), 51, KI_VERSION_RAVD56, kNonNegative),
    band_colour("min colour", 52, 0, 0, 1),
    band_colour("max colour", 53, 1, 0, 0),
    band_colour("colour 1", 54, 0, 0.2f, 0.8f),
    band_colour("colour 2", 55, 0, 0.4f, 0.6f),
    band_colour("colour 3", 56, 0, 0.6f, 0.4f),
    band_colour("colour 4", 57, 0, 0.8f, 0.2f),
    band_colour("colour 5", 58, 0, 1, 0),
    band_colour("colour 6", 59, 0.2f, 0.8f, 0),
    band_colour("colour 7", 60, 0.4f, 0.6f, 0),
    band_colour("colour 8", 61, 0.6f, 0.4f, 0),
    band_colour("colour 9", 62, 0.8f, 0.2f, 0),
    own_boolean("incident", false, 63, KI_VERSION_RAVD56),
    own_boolean("logarithmic", false, 64, KI_VERSION_RAVD60),
    standard(KI_PARAM_DIFFUSE_FACTOR_ID, num(1.0), 65, KI_VERSION_RAVD60),
    reflectance_kd(KI_VERSION_RAVD56),
    reflectance_kt(KI_VERSION_RAVD56),
    own("diffuse factor", KI_TYPE_FLOAT, num(1.0), 66, KI_VERSION_RAVD56, kUnit),
};
const History kSteppedHistories[] = {{kDiffuse, kOlderDiffuse}};
const Param kSteppedUniforms[] = {
    uniform(KI_TYPE_POINTER),
    uniform(KI_TYPE_FLOAT),
    uniform(KI_TYPE_FLOAT),
    uniform(KI_TYPE_POINTER, "ColoursLookUpTable", kCgTexture),
    uniform(KI_TYPE_POINTER, "ColoursLookUpTable", kGlslTexture),
    uniform(KI_TYPE_HPOINT, "data_set1", kGpuUniform),
    uniform(KI_TYPE_HPOINT, "MinMaxData", kGpuUniform),
    uniform(KI_TYPE_COLOUR, "MinColour", kGpuUniform),
    uniform(KI_TYPE_COLOUR, "MaxColour", kGpuUniform),
};
constexpr const char *kSteppedGlobals[] = {"Co"};

}  // namespace
}  // namespace po

KtStatus kss_radiosity_reflectance(void) {
  using namespace po;
  return register_shader({.name = "radiosity",
                          .class_id = KI_SHADER_CLASS_REFLECTANCE,
                          .version = KI_VERSION_RAVD56,
                          .params = kRadiosityParams,
                          .globals = kRadiosityGlobals,
                          .flags = advanced_flags(0, 0, 4, 0, 0),
                          .roles = {.preview = ki_shader_function_radiosity_reflectance,
                                    .full = ki_shader_function_radiosity_reflectance,
                                    .uniforms = ki_uniforms_function_radiosity_reflectance},
                          .capabilities = class_capability<KI_SHADER_CLASS_REFLECTANCE>});
}

KtStatus kss_radiosity_stepped_false_ref(void) {
  using namespace po;
  return register_shader({.name = "radiosity stepped false",
                          .class_id = KI_SHADER_CLASS_REFLECTANCE,
                          .version = KI_VERSION_RAVD56,
                          .params = kSteppedParams,
                          .histories = kSteppedHistories,
                          .uniforms = kSteppedUniforms,
                          .globals = kSteppedGlobals,
                          .flags = advanced_flags(0, 0, 4, 0, 0),
                          .roles = {.preview = ki_shader_function_radiosity_stepped_false_reflectance,
                                    .full = ki_shader_function_radiosity_stepped_false_reflectance,
                                    .uniforms = ki_uniforms_function_radiosity_stepped_false_reflectance,
                                    .load = ki_load_function_radiosity_stepped_false_reflectance,
                                    .unload = ki_unload_function_radiosity_stepped_false_reflectance},
                          .cg = cgki_shader_function_radiosity_stepped_false_reflectance.c_str(),
                          .glsl = openglki_shader_function_radiosity_stepped_false_reflectance.c_str(),
                          .capabilities = class_capability<KI_SHADER_CLASS_REFLECTANCE>});
}
