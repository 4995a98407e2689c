// The curvature colours, for judging curved surfaces by colour.
//
// "absolute curvature", "gaussian curvature" and "mean curvature" map one curvature
// global of the sample onto a hue ramp from red (at or below "min curvature") through
// yellow, green, cyan and blue to magenta (at or above "max curvature").
//
// "geometric curvature" lets the user pick the measure and paints it as a blend of two
// cut-off colours, or as bands of a colour table (the user's "colour array" or the
// blend sampled at equal steps). Each instance owns its band table; an instance whose
// table could not be made blends continuously, as with no division at all.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kicolour.h"
#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kishader.h"
#include "po_shaders.hpp"

namespace po {
namespace {

using namespace shaders;

KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }
KtShaderGlobals *globals_of(void *globals) { return static_cast<KtShaderGlobals *>(globals); }

KtColour blend(const KtColour &a, const KtColour &b, KtFloat t) {
  return KtColour{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

/* ---- hue ramps ------------------------------------------------------------------------------ */

enum : KtNat32 { kMinCurvature = 0, kMaxCurvature };
enum : KtNat32 { kInverseRange = 0 };

constexpr KtColour kRampLow{1, 0, 0}, kRampHigh{1, 0, 1};
constexpr KtFloat kRampDegrees = 300.0f;

KtStatus ki_uniforms_function_curvature_ramp(void *data) {
  KtShaderData *d = data_of(data);
  KtFloat range = d->args[kMaxCurvature].value.flt - d->args[kMinCurvature].value.flt;
  if (range <= 0) range = -range;
  d->uniforms[kInverseRange].value.flt = range != 0 ? 1.0f / range : 1.0f;
  return 0;
}

// The ramp colour of curvature k between the instance's limits.
KtColour ramp_colour(const KtShaderData *d, KtFloat k) {
  const KtFloat lo = d->args[kMinCurvature].value.flt;
  if (k <= lo) return kRampLow;
  if (k >= d->args[kMaxCurvature].value.flt) return kRampHigh;
  const KtColour hls{(k - lo) * d->uniforms[kInverseRange].value.flt * kRampDegrees, 0.5f, 1.0f};
  KtColour rgb{0, 0, 0};
  KiColourHLSToRGBFloat(&hls, &rgb);
  return rgb;
}

KtStatus ki_shader_function_absolute_curvature_colour(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = globals_of(globals);
  g->Co = ramp_colour(data_of(data), g->kabs);
  return 0;
}
KtStatus ki_shader_function_gaussian_curvature_colour(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = globals_of(globals);
  g->Co = ramp_colour(data_of(data), g->kgauss);
  return 0;
}
KtStatus ki_shader_function_mean_curvature_colour(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = globals_of(globals);
  g->Co = ramp_colour(data_of(data), g->kmean);
  return 0;
}

/* ---- geometric curvature -------------------------------------------------------------------- */

enum : KtNat32 {
  kType = 0, kMinCutOff, kMaxCutOff, kMinColour, kMaxColour, kDivision, kColourArray, kOlderDivision, kOlderType
};
enum : KtNat32 { kLower = 0, kUpper, kStep, kDivisions, kTable, kTableSize };
enum : KtInt32 { kGaussian = 0, kAbsolute = 1, kMean = 2 };

KtColour *table_of(const KtShaderData *d) { return static_cast<KtColour *>(d->uniforms[kTable].value.ptr); }

void release_table(KtShaderData *d) {
  KiDeallocate(d->uniforms[kTable].value.ptr);
  d->uniforms[kTable].value.ptr = nullptr;
  d->uniforms[kTableSize].value.int32 = 0;
}

KtStatus ki_load_function_geometric_curvature_colour(void *data) {
  KtShaderData *d = data_of(data);
  d->uniforms[kTable].value.ptr = nullptr;
  d->uniforms[kTableSize].value.int32 = 0;
  return 0;
}

KtStatus ki_unload_function_geometric_curvature_colour(void *data) {
  release_table(data_of(data));
  return 0;
}

// The band table of `n` colours: the user's first n, or the blend of the cut-off
// colours at 1/n, 2/n ... 1 (one band: the midpoint). A table that cannot be made
// leaves none.
void make_table(KtShaderData *d, KtInt32 n) {
  auto *table = static_cast<KtColour *>(KiAllocate(sizeof(KtColour) * static_cast<size_t>(n)));
  if (!table) return;
  const _data *a = d->args;
  if (const auto *user = static_cast<const KtColour *>(a[kColourArray].value.ptr)) {
    std::memcpy(table, user, sizeof(KtColour) * static_cast<size_t>(n));
  } else if (n == 1) {
    table[0] = blend(a[kMinColour].value.colour, a[kMaxColour].value.colour, 0.5f);
  } else {
    const auto step = static_cast<KtFloat>(1.0 / n);
    KtFloat e = step;
    for (KtInt32 i = 0; i < n; ++i, e += step)
      table[i] = blend(a[kMinColour].value.colour, a[kMaxColour].value.colour, e);
  }
  d->uniforms[kTable].value.ptr = table;
  d->uniforms[kTableSize].value.int32 = n;
}

KtStatus ki_uniforms_function_geometric_curvature_colour(void *data) {
  KtShaderData *d = data_of(data);
  _data *u = d->uniforms;
  u[kLower].value.flt = d->args[kMinCutOff].value.flt;
  u[kUpper].value.flt = d->args[kMaxCutOff].value.flt;
  KtFloat range = u[kUpper].value.flt - u[kLower].value.flt;
  if (range <= 0) range = -range;
  const KtInt32 division = d->args[kDivision].value.int32;
  u[kDivisions].value.int32 = division;
  if (division > 0)
    u[kStep].value.flt = range / static_cast<KtFloat>(division);
  else
    u[kStep].value.flt = range != 0 ? 1.0f / range : 1.0f;
  release_table(d);
  if (division > 0) make_table(d, division);
  return 0;
}

KtFloat measure(const KtShaderGlobals *g, KtInt32 type) {
  switch (type) {
    case kAbsolute: return g->kabs;
    case kMean: return g->kmean;
    default: return g->kgauss;
  }
}

// The band of k above lo: the first of n equal steps c whose top k does not pass, at
// most the last (the tops are sums, which may stay below the upper cut-off).
KtInt32 band_of(KtFloat k, KtFloat lo, KtFloat c, KtInt32 n) {
  KtFloat top = lo + c;
  if (k <= top || n <= 1) return 0;
  KtInt32 i = 1;
  for (top += c; i < n - 1 && k > top; top += c) ++i;
  return i;
}

KtStatus ki_shader_function_geometric_curvature_colour(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = globals_of(globals);
  const KtShaderData *d = data_of(data);
  const _data *a = d->args, *u = d->uniforms;
  const KtFloat k = measure(g, a[kType].value.int32);
  const KtFloat lo = u[kLower].value.flt, hi = u[kUpper].value.flt;
  const KtColour &low = a[kMinColour].value.colour, &high = a[kMaxColour].value.colour;
  if (k <= lo) {
    g->Co = low;
    return 0;
  }
  if (k >= hi) {
    g->Co = high;
    return 0;
  }
  const KtInt32 n = u[kTableSize].value.int32;
  const KtColour *table = table_of(d);
  if (u[kDivisions].value.int32 > 0 && table && n > 0) {
    g->Co = table[band_of(k, lo, u[kStep].value.flt, n)];
    return 0;
  }
  // No bands, or none could be made: the blend across the cut-offs.
  const KtFloat t = u[kDivisions].value.int32 > 0 ? (k - lo) / (hi - lo) : (k - lo) * u[kStep].value.flt;
  g->Co = blend(low, high, t);
  return 0;
}

// Values stored by the oldest release name the measure as a text.
KtStatus ki_adaptor_function_geometric_curvature_colour_56r(void *data) {
  _data *a = data_of(data)->args;
  const char *older = a[kOlderType].value.string;
  if (!older) return 0;
  constexpr struct {
    const char *text;
    KtInt32 type;
  } kTypes[] = {{"gaussian", kGaussian}, {"absolute", kAbsolute}, {"mean", kMean}};
  for (const auto &t : kTypes)
    if (std::strcmp(older, t.text) == 0) a[kType].value.int32 = t.type;
  return 0;
}

/* ---- descriptors ---------------------------------------------------------------------------- */

constexpr Limits kNonNegative = at_least(0), kUpToTen = between(0, 10), kPlusMinusTen = between(-10, 10);
constexpr Limits kOpen = any_value(), kUnit = between(0, 1);
// A count's open range keeps the bounds a user interface may still show.
constexpr Limits kOpenCount = {true, -10000000, 10000000, false, false};
constexpr const char *kAbsoluteGlobals[] = {"Co", "kabs"};
constexpr const char *kGaussianGlobals[] = {"Co", "kgauss"};
constexpr const char *kMeanGlobals[] = {"Co", "kmean"};
constexpr const char *kGeometricGlobals[] = {"Co", "kgauss", "kmean", "kabs"};
constexpr KtNat32 kTypes[] = {kGaussian, kAbsolute, kMean};

constexpr Param curvature(const char *name, double def, KtNat32 uid, KtNat32 version, Limits range, Limits hint = {}) {
  return own(name, KI_TYPE_FLOAT, num(def), uid, version, range, hint);
}

const Param kAbsoluteParams[] = {
    curvature("min curvature", 0.0, 49, KI_VERSION_RAVD60, kNonNegative, kUpToTen),
    curvature("max curvature", 0.01, 50, KI_VERSION_RAVD60, kNonNegative, kUpToTen),
    curvature("max curvature", 0.01, 52, KI_VERSION_RAVD56, kNonNegative),
    curvature("min curvature", -0.0001, 51, KI_VERSION_RAVD56, kNonNegative),
};
const Param kGaussianParams[] = {
    curvature("min curvature", -0.0001, 49, KI_VERSION_RAVD56, kOpen, kPlusMinusTen),
    curvature("max curvature", 0.01, 50, KI_VERSION_RAVD56, kOpen, kPlusMinusTen),
};
const Param kMeanParams[] = {
    curvature("min curvature", -0.0015, 49, KI_VERSION_RAVD60, kOpen, kPlusMinusTen),
    curvature("max curvature", 3.0, 50, KI_VERSION_RAVD60, kOpen, kPlusMinusTen),
    curvature("max curvature", 3.0, 52, KI_VERSION_RAVD56, kNonNegative, kUpToTen),
    curvature("min curvature", -0.0015, 51, KI_VERSION_RAVD56, kNonNegative, kUpToTen),
};
// Current "min curvature" at 0, its older form at 3; "max curvature" at 1 and 2.
const History kRampHistories[] = {{0, 3}, {1, 2}};
const Param kRampUniforms[] = {uniform(KI_TYPE_FLOAT)};

Param type_param() {
  Param p = own("curvature type", KI_TYPE_ENUM, num(0), 49, KI_VERSION_RAVD70);
  p.choices = kTypes;
  return p;
}
constexpr Param cut_off_colour(const char *name, float v, KtNat32 uid) {
  return own(name, KI_TYPE_COLOUR, rgb(v, v, v), uid, KI_VERSION_RAVD56, kNonNegative, kUnit);
}

const Param kGeometricParams[] = {
    type_param(),
    curvature("min cut off", -0.0001, 50, KI_VERSION_RAVD56, kOpen, kPlusMinusTen),
    curvature("max cut off", 0.0001, 51, KI_VERSION_RAVD56, kOpen, kPlusMinusTen),
    cut_off_colour("min cut off colour", 0, 52),
    cut_off_colour("max cut off colour", 1, 53),
    own("curvature division", KI_TYPE_INT32, num(0), 54, KI_VERSION_RAVD60, kOpenCount, between(0, 20)),
    own("colour array", KI_TYPE_POINTER, none(), 55, KI_VERSION_RAVD56),
    own("curvature division", KI_TYPE_INT32, num(0), 57, KI_VERSION_RAVD56),
    own("curvature type", KI_TYPE_STRING, text("gaussian"), 56, KI_VERSION_RAVD56),
};
const History kGeometricHistories[] = {{kType, kOlderType}, {kDivision, kOlderDivision}};
constexpr Param uniform_of(KtType type, Value def) {
  Param p = uniform(type);
  p.def = def;
  return p;
}
const Param kGeometricUniforms[] = {
    uniform(KI_TYPE_FLOAT),
    uniform(KI_TYPE_FLOAT),
    uniform_of(KI_TYPE_FLOAT, num(1e-5)),  // band step
    uniform_of(KI_TYPE_INT32, num(1)),     // division
    uniform(KI_TYPE_POINTER),
    uniform_of(KI_TYPE_INT32, num(0)),     // colours in the band table
};
const Adaptor kGeometricAdaptors[] = {{ki_adaptor_function_geometric_curvature_colour_56r, KI_VERSION_RAVD56}};

constexpr Flags kCurvatureFlags = advanced_flags(3, 0, 4, 0, 0);

KtStatus register_ramp(const char *name, std::span<const Param> params, std::span<const History> histories,
                       std::span<const char *const> globals, KtShaderExecuteFunc shade) {
  return register_shader({.name = name,
                          .class_id = KI_SHADER_CLASS_COLOUR,
                          .version = KI_VERSION_RAVD56,
                          .params = params,
                          .histories = histories,
                          .uniforms = kRampUniforms,
                          .globals = globals,
                          .flags = kCurvatureFlags,
                          .roles = {.preview = shade, .full = shade, .uniforms = ki_uniforms_function_curvature_ramp},
                          .capabilities = class_capability<KI_SHADER_CLASS_COLOUR>});
}

}  // namespace
}  // namespace po

KtStatus kss_absolute_curvature_colour(void) {
  using namespace po;
  return register_ramp("absolute curvature", kAbsoluteParams, kRampHistories, kAbsoluteGlobals,
                       ki_shader_function_absolute_curvature_colour);
}

KtStatus kss_gaussian_curvature_colour(void) {
  using namespace po;
  return register_ramp("gaussian curvature", kGaussianParams, {}, kGaussianGlobals,
                       ki_shader_function_gaussian_curvature_colour);
}

KtStatus kss_mean_curvature_colour(void) {
  using namespace po;
  return register_ramp("mean curvature", kMeanParams, kRampHistories, kMeanGlobals,
                       ki_shader_function_mean_curvature_colour);
}

KtStatus kss_geometric_curvature_colour(void) {
  using namespace po;
  return register_shader({.name = "geometric curvature",
                          .class_id = KI_SHADER_CLASS_COLOUR,
                          .version = KI_VERSION_RAVD56,
                          .params = kGeometricParams,
                          .histories = kGeometricHistories,
                          .uniforms = kGeometricUniforms,
                          .globals = kGeometricGlobals,
                          .flags = kCurvatureFlags,
                          .roles = {.preview = ki_shader_function_geometric_curvature_colour,
                                    .full = ki_shader_function_geometric_curvature_colour,
                                    .uniforms = ki_uniforms_function_geometric_curvature_colour,
                                    .load = ki_load_function_geometric_curvature_colour,
                                    .unload = ki_unload_function_geometric_curvature_colour},
                          .capabilities = class_capability<KI_SHADER_CLASS_COLOUR>,
                          .adaptors = kGeometricAdaptors});
}
