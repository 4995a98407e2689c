// The "scale" tone: a colour's luminance scaled by the "scale factor" (times 179/pi)
// and clamped to the displayable range, with the colour's chromaticity kept; its
// inverse, and the automatic set-up that takes the factor from a measuring post-process
// run over a rendered image of the scene.
//
// The display encoding is the image driver's: the driver applies its gamma to the rows
// it is given (KI_CONTROL_DRIVER_GAMMA is the gamma the drivers apply), so the tone
// leaves its colours linear and its gamma uniform at 1. Raising them to the driver's
// gamma as well would encode every picture twice.

#include <cmath>

#include "ki_support.hpp"
#include "kicolour.h"
#include "kishader.h"
#include "sl_internal.h"

namespace {

using namespace ki::shframe;

constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL;
constexpr KtFloat kLuminanceFactor = 56.97747f;  // 179 / pi
constexpr double kThreshold = 0.0001;
constexpr KtFloat kNoEncoding = 1.0f;  // the gamma uniform: the driver encodes
constexpr double kReciprocalThreshold = 0.00001;
constexpr KtFloat kReciprocalCap = 100000.0f;

enum { kScaleFactor = 0, kSetupName = 1, kSetupShader = 2 };
enum { kReciprocal = 0, kGamma = 1 };

using ParamHook = KtStatus (*)(KtShader *shader, const char *name, _data *value);

struct Xyz {
  KtFloat x, y, z;
};

Xyz to_xyz(const KtColour &c) {
  return {static_cast<KtFloat>(0.478 * c.r + 0.299 * c.g + 0.175 * c.b),
          static_cast<KtFloat>(0.263 * c.r + 0.655 * c.g + 0.082 * c.b),
          static_cast<KtFloat>(0.020 * c.r + 0.160 * c.g + 0.908 * c.b)};
}

void to_rgb(KtFloat x, KtFloat y, KtFloat z, KtColour *out) {
  *out = KtColour{static_cast<KtFloat>(2.739 * x - 1.145 * y - 0.424 * z),
                  static_cast<KtFloat>(-1.119 * x + 2.029 * y + 0.033 * z),
                  static_cast<KtFloat>(0.138 * x - 0.333 * y + 1.105 * z)};
  if (out->r < 0 || out->g < 0 || out->b < 0) KiColourClipNonNegative(out);
}

KtFloat clamp01(KtFloat v) { return v > 1.0f ? 1.0f : (v < 0.0f ? 0.0f : v); }

KtStatus ki_shader_function_scale_tone(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = sl::globals_of(globals);
  const KtShaderData *d = sl::data_of(data);
  const Xyz c = to_xyz(g->Co);
  const KtFloat sum = c.z + (c.x + c.y);
  if (std::fabs(sum) < kThreshold) return 0;
  const KtFloat x = c.x / sum, y = c.y / sum;
  if (std::fabs(y) < kThreshold) return 0;
  const KtFloat l = clamp01(c.y * d->args[kScaleFactor].value.flt * kLuminanceFactor);
  const auto yd = static_cast<KtFloat>(std::pow(static_cast<double>(l), 1.0 / d->uniforms[kGamma].value.flt));
  const KtFloat xd = x * yd / y, zd = yd * (1.0f - x - y) / y;
  to_rgb(xd, yd, zd, &g->Co);
  return 0;
}

// On the calling thread's "Co".
KtStatus ki_inverse_function_scale_tone(void *data) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!g) return 0;
  const KtShaderData *d = sl::data_of(data);
  const Xyz c = to_xyz(g->Co);
  const KtFloat sum = c.z + (c.x + c.y);
  if (std::fabs(static_cast<double>(sum)) < kThreshold) return 0;
  const double x = static_cast<double>(c.x) / sum, y = static_cast<double>(c.y) / sum;
  if (std::fabs(y) < kThreshold) return 0;
  const KtFloat b = clamp01(c.y);
  const KtFloat l = static_cast<KtFloat>(std::pow(static_cast<double>(b), d->uniforms[kGamma].value.flt)) *
                    d->uniforms[kReciprocal].value.flt / kLuminanceFactor;
  to_rgb(static_cast<KtFloat>(x / y * l), l, static_cast<KtFloat>((1.0 - x - y) / y * l), &g->Co);
  return 0;
}

KtStatus ki_uniforms_function_scale_tone(void *data) {
  KtShaderData *d = sl::data_of(data);
  const double factor = d->args[kScaleFactor].value.flt;
  d->uniforms[kReciprocal].value.flt =
      std::fabs(factor) >= kReciprocalThreshold ? static_cast<KtFloat>(1.0 / factor) : kReciprocalCap;
  d->uniforms[kGamma].value.flt = kNoEncoding;
  return 0;
}

// Runs the set-up post-process over a rendered image of the scene and takes the
// factor it measured. A set-up shader that cannot be made is handed on all the same:
// its set-up and its measurement are refused, the factor stays, and the buffer is
// reset as after any set-up.
KtStatus ki_autosetup_function_scale_tone(void *data) {
  KtShaderData *d = sl::data_of(data);
  KtShaderAutoSetup *buffer = KiShaderAutoSetupGet();
  auto *given = static_cast<KtShader *>(d->args[kSetupShader].value.ptr);
  KtShader *setup = given ? given : KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, d->args[kSetupName].value.string);
  KtStatus s = KiShaderAutoSetup(setup, buffer);
  if (KiShaderAutoSetupSetBuffer(buffer) == 0) {
    s |= KiShaderAutoSetupPostProcess(setup);
    _data hook = ki::data_none();
    KtBoolean found = 0;
    s |= KiShaderGetPredefinedArg(setup, "tone parameter get", &hook, &found);
    if (found && hook.value.ptr) {
      _data value = ki::data_none();
      reinterpret_cast<ParamHook>(hook.value.ptr)(setup, "scale factor", &value);
      d->args[kScaleFactor].value = value.value;
      // The uniforms (the inverse's reciprocal) follow the new factor at the next reset.
      d->last_reset = d->last_change - 1;
    }
  }
  s |= KiShaderAutoSetupResetBuffer(buffer);
  if (!given && setup) KiShaderDestroy(setup);
  return s;
}

constexpr KtNat32 kSetupCapabilities[] = {15, 239};

const Param kScaleParams[] = {
    {.name = "scale factor", .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(1.0), .version = KI_VERSION_RAVD56,
     .uid = 49},
    {.name = "auto setup shader name", .type = KI_TYPE_STRING, .flags = kOwn, .def = text("tone contrast scale"),
     .version = KI_VERSION_RAVD56, .uid = 50},
    {.name = "auto setup shader", .type = KI_TYPE_SHADER, .flags = 0x8001u, .version = KI_VERSION_RAVD60, .uid = 51,
     .choices = kSetupCapabilities},
    {.name = "auto setup shader", .type = KI_TYPE_SHADER, .flags = kOwn, .version = KI_VERSION_RAVD56, .uid = 52},
};
const History kScaleHistories[] = {{2, 3}};
const Param kScaleUniforms[] = {
    {.source = Source::uniform, .name = "Unnamed", .type = KI_TYPE_FLOAT, .flags = KI_PARAM_TYPE_UNIFORM},
    {.source = Source::uniform, .name = "Unnamed", .type = KI_TYPE_FLOAT, .flags = KI_PARAM_TYPE_UNIFORM},
};
constexpr const char *kCo[] = {"Co"};
constexpr KtNat32 kScaleCapabilities[] = {sl::kToneKind};

}  // namespace

KtStatus kss_scale_tone(void) {
  return register_shader({.name = "scale",
                          .class_id = KI_SHADER_CLASS_TONE,
                          .version = KI_VERSION_RAVD56,
                          .params = kScaleParams,
                          .histories = kScaleHistories,
                          .uniforms = kScaleUniforms,
                          .globals = kCo,
                          .flags = {0, 0, 4, 35, 16, 0, 0, 0, 0},
                          .roles = {.preview = ki_shader_function_scale_tone,
                                    .full = ki_shader_function_scale_tone,
                                    .inverse = ki_inverse_function_scale_tone,
                                    .autosetup = ki_autosetup_function_scale_tone,
                                    .uniforms = ki_uniforms_function_scale_tone},
                          .capabilities = kScaleCapabilities});
}
