// The "brighten up" and "polynomial approximation" tones. Both change a colour's
// luminance only: the colour goes to CIE XYZ, its chromaticity (x, y) is kept, the
// luminance Y is replaced by a mapped value and the colour comes back to RGB.
//
// "brighten up" maps the luminance, normalised between a minimum and a maximum world
// luminance, through 1 - (1 - t^a)^b; "polynomial approximation" maps the world
// luminance (by default its logarithm) through a table of polynomial pieces that a
// measuring post-process fills during the automatic set-up. Each has an inverse
// (display colour back to world colour) and an automatic set-up.

#include <cmath>
#include <cstring>

#include "ki_support.hpp"
#include "ki_shader_instance.h"
#include "kicolour.h"
#include "kimemman.h"
#include "kishader.h"
#include "po_internal.h"
#include "po_shaders.hpp"
#include "tones/po_tones.h"

namespace po {

namespace {

constexpr double kCandela = 56.97746962689853;  // 179 / pi

// A colour in XYZ with its chromaticity; `ok` is false when the chromaticity cannot
// be formed (|s| or |y| at most the threshold, or not a number).
struct Chroma {
  KtFloat X, Y, Z, s;
  double x, y;
};

Chroma to_chroma(const KtColour &c) {
  Chroma k{};
  k.X = static_cast<KtFloat>(0.478 * c.r + 0.299 * c.g + 0.175 * c.b);
  k.Y = static_cast<KtFloat>(0.263 * c.r + 0.655 * c.g + 0.082 * c.b);
  k.Z = static_cast<KtFloat>(0.02 * c.r + 0.16 * c.g + 0.908 * c.b);
  k.s = k.X + k.Y + k.Z;
  k.x = static_cast<double>(k.X) / k.s;
  k.y = static_cast<double>(k.Y) / k.s;
  return k;
}

// The colour of chromaticity (x, y) and luminance `luminance`.
KtColour rebuild(const Chroma &k, double luminance) {
  const auto Y = static_cast<KtFloat>(luminance);
  const auto X = static_cast<KtFloat>(k.x / k.y * Y);
  const auto Z = static_cast<KtFloat>(Y * (1 - k.x - k.y) / k.y);
  KtColour out{static_cast<KtFloat>(2.739 * X - 1.145 * Y - 0.424 * Z),
               static_cast<KtFloat>(-1.119 * X + 2.029 * Y + 0.033 * Z),
               static_cast<KtFloat>(0.138 * X - 0.333 * Y + 1.105 * Z)};
  if (out.r < 0 || out.g < 0 || out.b < 0) KiColourClipNonNegative(&out);
  return out;
}

// Whether a tone leaves the colour's luminance as it is: the colour then stays as it
// is, since its way to XYZ and back would move it by a level or so (the two matrices
// are each other's inverse to three places only, and a saturated colour leaves the
// RGB range on the way). A tone at rest maps every luminance in its range to itself.
bool keeps_luminance(const Chroma &k, double luminance) { return static_cast<KtFloat>(luminance) == k.Y; }

bool finite(const KtColour &c) { return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b); }

KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }

using ParamHook = KtStatus (*)(KtShader *shader, const char *name, _data *value);

// The predefined function argument `name` of a post-process, or null.
ParamHook predefined_hook(KtShader *shader, const char *name) {
  _data hook = ki::data_none();
  KtBoolean found = 0;
  if (KiShaderGetPredefinedArg(shader, name, &hook, &found) != 0 || !found) return nullptr;
  return reinterpret_cast<ParamHook>(hook.value.ptr);
}

// The post-process an automatic set-up measures with: the given one, else one made by
// name (`made` says so, the caller destroys it).
KtShader *setup_shader(const KtShaderData *d, KtNat32 name_at, KtNat32 shader_at, bool *made) {
  auto *given = static_cast<KtShader *>(d->args[shader_at].value.ptr);
  *made = false;
  if (given) return given;
  const char *name = d->args[name_at].value.string;
  KtShader *s = name ? KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, name) : nullptr;
  *made = s != nullptr;
  return s;
}

/* ---- brighten up -------------------------------------------------------------------- */

enum : KtNat32 { kBrightness = 0, kShift, kMaxLum, kMinLum, kBrightSetupName, kBrightSetup };
enum : KtNat32 { kA = 0, kB, kInvA, kInvB, kRange, kInvRange };

// -log2(1 - v) with v clamped into 0.0001..0.9999.
double curve_power(double v) {
  double rest = 1 - v;
  if (v < 0.0001) rest = 0.9999;
  else if (v > 0.9999) rest = 1 - 0.9999;
  return std::log(rest) * -1.442695040889;
}

KtStatus ki_uniforms_function_brighten_up_tone(void *data) {
  KtShaderData *d = data_of(data);
  const double a = curve_power(d->args[kShift].value.flt), b = curve_power(d->args[kBrightness].value.flt);
  _data *u = d->uniforms;
  u[kA].value.flt = static_cast<KtFloat>(a);
  u[kB].value.flt = static_cast<KtFloat>(b);
  u[kInvA].value.flt = static_cast<KtFloat>(1 / a);
  u[kInvB].value.flt = static_cast<KtFloat>(1 / b);
  const KtFloat range = d->args[kMaxLum].value.flt - d->args[kMinLum].value.flt;
  if (range > 0 || std::isnan(range)) {
    u[kRange].value.flt = range;
    u[kInvRange].value.flt = 1 / range;
  } else {
    d->args[kMinLum].value.flt = 0;
    d->args[kMaxLum].value.flt = 1;
    u[kRange].value.flt = 1;
    u[kInvRange].value.flt = 1;
  }
  return 0;
}

KtStatus ki_shader_function_brighten_up_tone(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtShaderData *d = data_of(data);
  const Chroma k = to_chroma(g->Co);
  if (!(k.s > 1e-6) || !(k.y <= -1e-6 || k.y >= 1e-6) || k.Y < d->args[kMinLum].value.flt) {
    g->Co = KtColour{0, 0, 0};
    return 0;
  }
  double mapped = 1;
  if (!(k.Y > d->args[kMaxLum].value.flt)) {
    double t = (static_cast<double>(k.Y) - d->args[kMinLum].value.flt) * d->uniforms[kInvRange].value.flt;
    if (t > 1) t = 1;
    mapped = 1 - std::pow(1 - std::pow(t, d->uniforms[kA].value.flt), static_cast<double>(d->uniforms[kB].value.flt));
  }
  if (keeps_luminance(k, mapped)) return 0;
  g->Co = rebuild(k, mapped);
  return 0;
}

KtStatus ki_inverse_function_brighten_up_tone(void *data) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!g) return 0;
  const KtShaderData *d = data_of(data);
  const Chroma k = to_chroma(g->Co);
  if (!(k.s <= -1e-6 || k.s >= 1e-6) || !(k.y <= -1e-6 || k.y >= 1e-6)) {
    g->Co = KtColour{0, 0, 0};
    return 0;
  }
  const _data *u = d->uniforms;
  double world = d->args[kMaxLum].value.flt;
  if (!(k.Y > 1))
    world = std::pow(1 - std::pow(1 - static_cast<double>(k.Y), static_cast<double>(u[kInvB].value.flt)),
                     static_cast<double>(u[kInvA].value.flt)) *
                u[kRange].value.flt +
            d->args[kMinLum].value.flt;
  if (keeps_luminance(k, world)) return 0;
  g->Co = rebuild(k, world);
  return 0;
}

KtStatus ki_autosetup_function_brighten_up_tone(void *data) {
  KtShaderData *d = data_of(data);
  KtShaderAutoSetup *record = KiShaderAutoSetupGet();
  bool made = false;
  // A post-process that cannot be made is the database's to report.
  KtShader *setup = setup_shader(d, kBrightSetupName, kBrightSetup, &made);
  KtStatus s = KiShaderAutoSetup(setup, record);
  if (KiShaderAutoSetupSetBuffer(record) == 0) {
    s |= KiShaderAutoSetupPostProcess(setup);
    if (ParamHook get = predefined_hook(setup, "tone parameter get")) {
      for (auto [name, at] : {std::pair{"max world luminance", kMaxLum}, std::pair{"min world luminance", kMinLum}}) {
        _data value = ki::data_none();
        if (get(setup, name, &value) == 0) d->args[at].value = value.value;
      }
      // The uniforms follow the measured range at the next reset.
      d->last_reset = d->last_change - 1;
    }
  }
  s |= KiShaderAutoSetupResetBuffer(record);
  if (made) KiShaderDestroy(setup);
  return s;
}

/* ---- polynomial approximation --------------------------------------------------------------- */

enum : KtNat32 { kCount = 0, kCoefficients, kTable, kLogarithm, kPolySetupName, kPolySetup };
enum : KtNat32 { kFirst = 0, kLast, kValueFirst, kValueLast, kValueEnd, kInverse, kMadeTable, kMadeRows, kMadeWidth };
constexpr double kFlat = 1e20;

const double *table_of(const KtShaderData *d) { return static_cast<const double *>(d->args[kTable].value.ptr); }
double *inverse_of(const KtShaderData *d) { return static_cast<double *>(d->uniforms[kInverse].value.ptr); }

void free_inverse(KtShaderData *d) {
  if (void *p = d->uniforms[kInverse].value.ptr) KiDeallocate(p);
  d->uniforms[kInverse] = ki::data_ptr(nullptr);
}

// The table auto set-up made is the instance's own and sized for the counts of that
// moment; a count changed afterwards would read past it (or misread its rows), so the
// table goes and colours pass unchanged until the next auto set-up builds one of the
// new size. A table given through "polynomial function" is sized by whoever gave it.
KtStatus drop_mismatched_table(void *data) {
  KtShaderData *d = data_of(data);
  void *made = d->uniforms[kMadeTable].value.ptr;
  if (!made) return 0;
  if (d->args[kTable].value.ptr != made) {  // replaced by a table given from outside
    d->uniforms[kMadeTable] = ki::data_ptr(nullptr);
    return 0;
  }
  if (d->args[kCount].value.nat32 == d->uniforms[kMadeRows].value.nat32 &&
      d->args[kCoefficients].value.nat32 + 1 == d->uniforms[kMadeWidth].value.nat32)
    return 0;
  free_inverse(d);
  KiDeallocate(made);
  d->args[kTable] = ki::data_ptr(nullptr);
  d->uniforms[kMadeTable] = ki::data_ptr(nullptr);
  return 0;
}

}  // namespace

KtNat32 tone_interval_search(KtNat32 n, KtNat32 width, const double *table, double u) {
  if (n == 0) return 0;
  KtNat32 low = 0, high = n - 1;
  // Each step either answers or halves the range [low, high]; a value that fails every
  // comparison (not a number) ends at the first row rather than circling.
  while (low <= high) {
    const KtNat32 mid = (low + high) / 2;
    if (mid >= n - 1) return n - 1;
    const double at = table[mid * width], next = table[(mid + 1) * width];
    if (u >= at && u < next) return mid;
    if (u >= at) {
      low = mid + 1;
    } else {
      if (mid == 0) return 0;
      high = mid - 1;
    }
  }
  return low >= n ? n - 1 : low;
}

double tone_row_value(KtNat32 row, KtNat32 c, const double *table, double u, const double *companion) {
  const double *r = table + static_cast<std::size_t>(row) * (c + 1);
  switch (c) {
    case 0: return u;
    case 1: return r[1];
    case 2:
      if (r[1] == kFlat) return companion ? companion[static_cast<std::size_t>(row) * (c + 1)] : r[0];
      return r[1] * u + r[2];
    default: {
      double v = r[1];
      for (KtNat32 k = 2; k <= c; ++k) v = v * u + r[k];
      return v;
    }
  }
}

namespace {

KtStatus ki_load_function_polynomial_approximation_tone(void *data) {
  data_of(data)->uniforms[kInverse] = ki::data_ptr(nullptr);
  data_of(data)->uniforms[kMadeTable] = ki::data_ptr(nullptr);
  return 0;
}

KtStatus ki_unload_function_polynomial_approximation_tone(void *data) {
  KtShaderData *d = data_of(data);
  free_inverse(d);
  if (void *p = d->args[kTable].value.ptr) KiDeallocate(p);
  d->args[kTable] = ki::data_ptr(nullptr);
  d->uniforms[kMadeTable] = ki::data_ptr(nullptr);
  return 0;
}

KtStatus ki_uniforms_function_polynomial_approximation_tone(void *data) {
  KtShaderData *d = data_of(data);
  const KtNat32 n = d->args[kCount].value.nat32, c = d->args[kCoefficients].value.nat32;
  const double *t = table_of(d);
  if (n == 0 || !t) return 0;
  const KtNat32 w = c + 1;
  const double x0 = t[0], xl = t[(n - 1) * w];
  // With one interval the mean width is undefined: the domain ends at its only bound.
  const double x_end = n > 1 ? xl + (xl - x0) / (n - 1) : xl;
  _data *u = d->uniforms;
  u[kFirst].value.dbl = x0;
  u[kLast].value.dbl = xl;
  u[kValueFirst].value.dbl = tone_row_value(0, c, t, x0, nullptr);
  u[kValueLast].value.dbl = tone_row_value(n - 1, c, t, xl, nullptr);
  u[kValueEnd].value.dbl = tone_row_value(n - 1, c, t, x_end, nullptr);
  free_inverse(d);
  if (c != 1 && c != 2) return 0;
  auto *inv = static_cast<double *>(KiAllocate(sizeof(double) * w * n));
  if (!inv) return 0;
  for (KtNat32 i = 0; i < n; ++i) {
    const double *r = t + i * w;
    double *o = inv + i * w;
    if (c == 1) {
      o[0] = r[1], o[1] = r[0];
      continue;
    }
    const double slope = r[1], y = slope * r[0] + r[2];
    o[0] = y;
    if (std::fabs(slope) <= 1e-7) {
      o[1] = kFlat, o[2] = -kFlat;
    } else {
      o[1] = 1 / slope, o[2] = r[0] - y / slope;
    }
  }
  u[kInverse] = ki::data_ptr(inv);
  return 0;
}

KtStatus ki_shader_function_polynomial_approximation_tone(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtShaderData *d = data_of(data);
  const KtNat32 n = d->args[kCount].value.nat32, c = d->args[kCoefficients].value.nat32;
  const double *t = table_of(d);
  // A colour that is not finite has no luminance to map: it passes unchanged.
  if (n == 0 || !t || !finite(g->Co)) return 0;
  const Chroma k = to_chroma(g->Co);
  if (!(k.s > 1e-7) || !(k.y > 1e-7)) return 0;
  const bool logarithm = d->args[kLogarithm].value.boolean != 0;
  double l = k.Y * kCandela;
  if (logarithm) l = std::log(l);
  const _data *u = d->uniforms;
  const KtNat32 row = l < u[kFirst].value.dbl    ? 0
                      : l >= u[kLast].value.dbl ? n - 1
                                                : tone_interval_search(n, c + 1, t, l);
  double v = tone_row_value(row, c, t, l, inverse_of(d));
  double lo = u[kValueFirst].value.dbl, hi = u[kValueEnd].value.dbl;
  if (logarithm) v = std::exp(v), lo = std::exp(lo), hi = std::exp(hi);
  const double display = lo < 100 ? std::fmin(std::fmax(v, lo), hi) * 0.01 : hi;
  g->Co = rebuild(k, display);
  return 0;
}

KtStatus ki_inverse_function_polynomial_approximation_tone(void *data) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!g) return 0;
  const KtShaderData *d = data_of(data);
  const KtNat32 n = d->args[kCount].value.nat32, c = d->args[kCoefficients].value.nat32;
  const double *inv = inverse_of(d);
  if (n == 0 || !inv || !table_of(d) || !finite(g->Co)) return 0;
  const Chroma k = to_chroma(g->Co);
  if (!(k.s <= -1e-4 || k.s >= 1e-4) || !(k.y <= -1e-4 || k.y >= 1e-4)) return 0;
  const _data *u = d->uniforms;
  const double t = std::fmin(std::fmax(static_cast<double>(k.Y), 0.0), 1.0);
  const double lo = u[kValueFirst].value.dbl, hi = u[kValueEnd].value.dbl;
  const bool logarithm = d->args[kLogarithm].value.boolean != 0;
  const double w = logarithm ? std::log(t * (std::exp(hi) - std::exp(lo)) + std::exp(lo)) : lo + t * (hi - lo);
  const KtNat32 row = w < lo                         ? 0
                      : w >= u[kValueLast].value.dbl ? n - 1
                                                     : tone_interval_search(n, c + 1, inv, w);
  const double x = tone_row_value(row, c, inv, w, table_of(d));
  g->Co = rebuild(k, (logarithm ? std::exp(x) : x) / kCandela);
  return 0;
}

KtStatus ki_autosetup_function_polynomial_approximation_tone(void *data) {
  KtShaderData *d = data_of(data);
  KtShaderAutoSetup *record = KiShaderAutoSetupGet();
  bool made = false;
  KtShader *setup = setup_shader(d, kPolySetupName, kPolySetup, &made);
  KtStatus s = KiShaderAutoSetup(setup, record);
  if (KiShaderAutoSetupSetBuffer(record) == 0) {
    if (d->args[kCount].value.nat32 == 0) d->args[kCount].value.nat32 = 100;
    if (ParamHook set = predefined_hook(setup, "tone parameter set")) {
      if (ParamHook get = predefined_hook(setup, "tone parameter get")) {
        _data value = ki::data_none();
        if (get(setup, "coeff count", &value) == 0) d->args[kCoefficients].value.nat32 = value.value.nat32;
      }
      free_inverse(d);
      if (void *p = d->args[kTable].value.ptr) KiDeallocate(p);
      const KtNat32 n = d->args[kCount].value.nat32, c = d->args[kCoefficients].value.nat32;
      void *table = KiAllocate(sizeof(double) * (static_cast<std::size_t>(c) + 1) * n);
      if (table) std::memset(table, 0, sizeof(double) * (static_cast<std::size_t>(c) + 1) * n);
      d->args[kTable] = ki::data_ptr(table);
      d->uniforms[kMadeTable] = ki::data_ptr(table);
      d->uniforms[kMadeRows].value.nat32 = n;
      d->uniforms[kMadeWidth].value.nat32 = c + 1;
      if (table) {
        _data as_table = ki::data_ptr(table), count = ki::data_nat32(n);
        set(setup, "polynomial function", &as_table);
        set(setup, "interval count", &count);
      }
    }
    s |= KiShaderAutoSetupPostProcess(setup);
    // The uniforms follow the new table at the next reset.
    d->last_reset = d->last_change - 1;
  }
  s |= KiShaderAutoSetupResetBuffer(record);
  if (made) KiShaderDestroy(setup);
  return s;
}

using namespace shaders;

constexpr KtBitfield kListed = 0x8001u;
constexpr KtNat32 kDiagnosticSetup[] = {15, 240}, kCeilingSetup[] = {15, 241};
constexpr const char *kCo[] = {"Co"};

constexpr Param listed_setup(KtNat32 uid, std::span<const KtNat32> capabilities) {
  return {.name = "auto setup shader", .type = KI_TYPE_SHADER, .flags = kListed, .version = KI_VERSION_RAVD60,
          .uid = uid, .choices = capabilities};
}

const Param kBrightParams[] = {
    own("brightness", KI_TYPE_FLOAT, num(0.8), 49, KI_VERSION_RAVD56, between(0, 1)),
    own("shift", KI_TYPE_FLOAT, num(0.25), 50, KI_VERSION_RAVD56, between(0, 1)),
    own("max world luminance", KI_TYPE_FLOAT, num(1.0), 51, KI_VERSION_RAVD56, at_least(0)),
    own("min world luminance", KI_TYPE_FLOAT, num(0.0), 52, KI_VERSION_RAVD56, at_least(0)),
    own("auto setup shader name", KI_TYPE_STRING, text("tone diagnostic"), 53, KI_VERSION_RAVD56),
    listed_setup(54, kDiagnosticSetup),
    own("auto setup shader", KI_TYPE_SHADER, none(), 55, KI_VERSION_RAVD56),
};
const History kBrightHistories[] = {{kBrightSetup, 6}};
const Param kBrightUniforms[] = {uniform(KI_TYPE_FLOAT), uniform(KI_TYPE_FLOAT), uniform(KI_TYPE_FLOAT),
                                 uniform(KI_TYPE_FLOAT), uniform(KI_TYPE_FLOAT), uniform(KI_TYPE_FLOAT)};

constexpr Param interval_count() {
  Param p = own("interval count", KI_TYPE_NAT32, num(100), 49, KI_VERSION_RAVD65, at_least(1), between(16, 256));
  p.on_set = drop_mismatched_table;
  return p;
}
constexpr Param coefficient_count() {
  Param p = own("coefficient count", KI_TYPE_NAT32, num(2), 50, KI_VERSION_RAVD65, at_least(1));
  p.on_set = drop_mismatched_table;
  return p;
}
const Param kPolyParams[] = {
    interval_count(),
    coefficient_count(),
    own("polynomial function", KI_TYPE_POINTER, none(), 51, KI_VERSION_RAVD56),
    own("logarithm", KI_TYPE_BOOLEAN, num(1), 52, KI_VERSION_RAVD56),
    own("auto setup shader name", KI_TYPE_STRING, text("tone linear ceiling"), 53, KI_VERSION_RAVD56),
    listed_setup(54, kCeilingSetup),
    own("auto setup shader", KI_TYPE_SHADER, none(), 57, KI_VERSION_RAVD56),
    own("interval count", KI_TYPE_INT32, num(0), 55, KI_VERSION_RAVD56),
    own("coefficient count", KI_TYPE_INT32, num(0), 56, KI_VERSION_RAVD56),
};
const History kPolyHistories[] = {{kCount, 7}, {kCoefficients, 8}, {kPolySetup, 6}};
const Param kPolyUniforms[] = {uniform(KI_TYPE_DOUBLE), uniform(KI_TYPE_DOUBLE), uniform(KI_TYPE_DOUBLE),
                               uniform(KI_TYPE_DOUBLE), uniform(KI_TYPE_DOUBLE), uniform(KI_TYPE_POINTER),
                               uniform(KI_TYPE_POINTER), uniform(KI_TYPE_NAT32), uniform(KI_TYPE_NAT32)};

}  // namespace

}  // namespace po

KtStatus kss_brighten_up_tone(void) {
  using namespace po;
  return register_shader({.name = "brighten up",
                          .class_id = KI_SHADER_CLASS_TONE,
                          .version = KI_VERSION_RAVD56,
                          .params = kBrightParams,
                          .histories = kBrightHistories,
                          .uniforms = kBrightUniforms,
                          .globals = kCo,
                          .flags = advanced_flags(0, 0, 4, 16, 0),
                          .roles = {.preview = ki_shader_function_brighten_up_tone,
                                    .full = ki_shader_function_brighten_up_tone,
                                    .inverse = ki_inverse_function_brighten_up_tone,
                                    .autosetup = ki_autosetup_function_brighten_up_tone,
                                    .uniforms = ki_uniforms_function_brighten_up_tone},
                          .capabilities = class_capability<KI_SHADER_CLASS_TONE>});
}

KtStatus kss_polynomial_approximation_to(void) {
  using namespace po;
  return register_shader({.name = "polynomial approximation",
                          .class_id = KI_SHADER_CLASS_TONE,
                          .version = KI_VERSION_RAVD56,
                          .params = kPolyParams,
                          .histories = kPolyHistories,
                          .uniforms = kPolyUniforms,
                          .globals = kCo,
                          .flags = advanced_flags(0, 0, 4, 16, 0),
                          .roles = {.preview = ki_shader_function_polynomial_approximation_tone,
                                    .full = ki_shader_function_polynomial_approximation_tone,
                                    .inverse = ki_inverse_function_polynomial_approximation_tone,
                                    .autosetup = ki_autosetup_function_polynomial_approximation_tone,
                                    .uniforms = ki_uniforms_function_polynomial_approximation_tone,
                                    .load = ki_load_function_polynomial_approximation_tone,
                                    .unload = ki_unload_function_polynomial_approximation_tone},
                          .capabilities = class_capability<KI_SHADER_CLASS_TONE>});
}
