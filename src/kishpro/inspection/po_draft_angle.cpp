// The "draft angle evaluation" colour, for checking a part for release from its mould.
//
// The cosine x between the pull direction and the surface normal sorts each sample
// into one of four classes: overhang (x > 0, the surface faces the pull), fail (the
// wall leans away by less than the draft angle), warning (by less than the draft
// angle plus the tolerance) and pass. The full function colours a pixel by the share
// of each class in the range of cosines its footprint's normals cover.

#include <algorithm>
#include <cmath>

#include "ki_antialias.h"
#include "ki_kernel.h"
#include "ki_shader_instance.h"
#include "kishader.h"
#include "inspection/po_inspection.h"
#include "po_shaders.hpp"

namespace po {

namespace inspection {

// Cuts [lo, hi] at b, a and 0 and returns the length of each piece over the whole length, so the
// four weights add up to 1. With lo = -0.5, hi = 0.5, a = -0.2 and b = -0.3 the result is pass
// 0.2, warning 0.1, fail 0.2 and overhang 0.5. This treats the cosines as spread evenly over the
// interval.
DraftWeights draft_weights(KtFloat lo, KtFloat hi, KtFloat a, KtFloat b) {
  const KtFloat d = hi - lo;
  // The two whole-interval cases come first; after them b < hi and lo < 0 hold, which the formulas
  // below rely on. The caller must pass hi > lo, since an empty interval between b and a would end
  // in 0 / 0.
  if (b >= hi) return {1, 0, 0, 0};
  if (lo >= 0) return {0, 0, 0, 1};
  DraftWeights w{b <= lo ? 0 : (b - lo) / d, 0, 0, hi <= 0 ? 0 : hi / d};
  bool warning_set = false;
  if (hi <= 0) {
    if (lo >= a) {
      // The interval lies wholly between a and 0, so it is all fail and the warning share stays 0.
      w.fail = 1;
      warning_set = true;
    } else {
      w.fail = hi > a ? (hi - a) / d : 0;
    }
  } else if (lo >= a) {
    // The interval starts above a and crosses 0: fail is the part from lo up to 0, and nothing is
    // left for warning.
    w.fail = -lo / d;
    warning_set = true;
  } else {
    w.fail = -a / d;
  }
  // Reached with lo < a. The warning piece runs from the higher of lo and b to the lower of a and
  // hi: lo = -0.25, hi = -0.1, a = -0.2 and b = -0.3 give 0.05 / 0.15, one third.
  if (!warning_set) {
    const KtFloat top = std::min(a, hi);
    w.warning = lo >= b ? (top - lo) / d : (top - b) / d;
  }
  return w;
}

}  // namespace inspection

namespace {

using namespace shaders;

// Positions in kDraftParams; the order here and the order of that table must change together.
enum : KtNat32 { kPull = 0, kDraft, kTolerance, kPassColour, kWarningColour, kFailColour, kOverhangColour, kOlderPull };
// Positions in kDraftUniforms, under the same rule. The entries from kPullU on are the ones the
// GPU program reads by name.
enum : KtNat32 {
  kFailCos = 0, kWarningCos, kUnitPull, kDraftInUse, kToleranceInUse, kPullU, kPassU, kWarningU, kFailU, kOverhangU,
  kCosineParam
};

constexpr KtStatus kDiagnosticStatus = 0x20000012u;
constexpr KtNat32 kShaderModule = 5;
constexpr KtNat32 kDiagZeroPull = 982, kDiagDraft = 983, kDiagTolerance = 984, kDiagAngleSum = 985;
constexpr double kDegrees = 0.017453292519943295;
// A pull vector shorter than this has no usable direction and is replaced by +z.
constexpr double kShortestPull = 0.0001;
constexpr KtFloat kDefaultDraft = 1.0f, kDefaultTolerance = 0.5f, kRightAngle = 90.0f;
// Cosine span below which the footprint counts as one normal; it also keeps the division by hi -
// lo in draft_weights away from zero.
constexpr double kFlatFootprint = 0.0001;
constexpr KtNat32 kFlagUniformsRun = 4, kFlagGlobals = 7, kDraftGlobals = 0x22;

KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }

// Only reports: control comes back, and each caller then puts a default in place of the rejected
// value.
void raise(KtNat32 number) {
  KiDiagnosticBegin(kDiagnosticStatus, number, kShaderModule);
  KiDiagnosticEnd();
}

bool outside_right_angle(KtFloat angle) { return angle < 0 || angle > kRightAngle; }

KtStatus ki_load_function_draft_angle_evaluation_colour(void *data) {
  data_of(data)->flags[kFlagGlobals] = kDraftGlobals;
  return 0;
}
KtStatus ki_unload_function_draft_angle_evaluation_colour(void *) { return 0; }

// Derives what the shading functions and the GPU program read from the parameters, so it has to
// run before shading and again after a parameter changes. Rejected input is reported and replaced
// here, which spares the per-sample code these checks.
KtStatus ki_uniforms_function_draft_angle_evaluation_colour(void *data) {
  KtShaderData *d = data_of(data);
  const _data *a = d->args;
  _data *u = d->uniforms;
  d->flags[kFlagUniformsRun] = 1;
  const KtVector &pull = a[kPull].value.vector;
  // The squares are summed in double, so large or tiny float components neither overflow nor
  // vanish before the root.
  const double length = std::sqrt(double(pull.x) * pull.x + double(pull.y) * pull.y + double(pull.z) * pull.z);
  if (length >= kShortestPull) {
    u[kUnitPull].value.vector = KtVector{static_cast<KtFloat>(pull.x / length), static_cast<KtFloat>(pull.y / length),
                                         static_cast<KtFloat>(pull.z / length)};
  } else {
    raise(kDiagZeroPull);
    u[kUnitPull].value.vector = KtVector{0, 0, 1};
  }
  KtFloat draft = a[kDraft].value.flt, tolerance = a[kTolerance].value.flt;
  if (outside_right_angle(draft)) {
    raise(kDiagDraft);
    draft = kDefaultDraft;
  }
  if (outside_right_angle(tolerance)) {
    raise(kDiagTolerance);
    tolerance = kDefaultTolerance;
  }
  // Tested after the single checks, so both angles are already within 0 to 90. A draft of 60 with
  // a tolerance of 40 passes those but sums to 100, and both go back to 1 and 0.5.
  if (draft + tolerance > kRightAngle) {
    raise(kDiagAngleSum);
    draft = kDefaultDraft;
    tolerance = kDefaultTolerance;
  }
  u[kDraftInUse].value.flt = draft;
  u[kToleranceInUse].value.flt = tolerance;
  // A wall leaning away by the draft angle has its normal at 90 + draft degrees from the pull. The
  // defaults 1 and 0.5 give cos 91 = -0.01745 and cos 91.5 = -0.02618. The cosine falls over 90 to
  // 180 degrees, so the warning threshold does not exceed the fail threshold.
  u[kFailCos].value.flt = static_cast<KtFloat>(std::cos((90.0 + draft) * kDegrees));
  u[kWarningCos].value.flt = static_cast<KtFloat>(std::cos((90.0 + draft + tolerance) * kDegrees));
  // Copies for the GPU program; the functions below read the colours from the parameters instead.
  u[kPullU].value.vector = u[kUnitPull].value.vector;
  u[kPassU].value.colour = a[kPassColour].value.colour;
  u[kWarningU].value.colour = a[kWarningColour].value.colour;
  u[kFailU].value.colour = a[kFailColour].value.colour;
  u[kOverhangU].value.colour = a[kOverhangColour].value.colour;
  // The GPU program compares with CosineParam.x first and then .y, so the fail threshold has to be
  // in x.
  u[kCosineParam].value.hpoint.x = u[kFailCos].value.flt;
  u[kCosineParam].value.hpoint.y = u[kWarningCos].value.flt;
  return 0;
}

// A true cosine only when n has unit length; the pull was normalised by the uniforms function.
KtFloat pull_cosine(const KtShaderData *d, const KtVector &n) {
  const KtVector &p = d->uniforms[kUnitPull].value.vector;
  return p.x * n.x + p.y * n.y + p.z * n.z;
}

// The tests run from the highest threshold down and each relies on the ones before having failed.
// They are strict, so a cosine of exactly 0 is fail and one equal to the fail threshold is
// warning. The result refers into the instance's parameters.
const KtColour &class_colour(const KtShaderData *d, KtFloat x) {
  const _data *a = d->args;
  if (x > 0) return a[kOverhangColour].value.colour;
  if (x > d->uniforms[kFailCos].value.flt) return a[kFailColour].value.colour;
  if (x > d->uniforms[kWarningCos].value.flt) return a[kWarningColour].value.colour;
  return a[kPassColour].value.colour;
}

// A sample without a normal cannot be classed and shows the fail colour.
void shade_point(KtShaderGlobals *g, const KtShaderData *d) {
  g->Co = g->N ? class_colour(d, pull_cosine(d, *g->N)) : d->args[kFailColour].value.colour;
}

KtStatus prevki_shader_function_draft_angle_evaluation_colour(KtShaderProto *, void *globals, void *data) {
  shade_point(static_cast<KtShaderGlobals *>(globals), data_of(data));
  return 0;
}

// Takes the lowest and highest cosine over the vertices of the footprint polygon and mixes the
// four colours by draft_weights. Without an antialiasing context or polygon, or with a nearly flat
// footprint, it gives the same result as the preview function.
KtStatus fullki_shader_function_draft_angle_evaluation_colour(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtShaderData *d = data_of(data);
  KtAAContext *aa = KiAAContextGet();
  KtSCref *head = aa ? KiAAContextGetPPAreaPoly(aa, 3) : nullptr;
  if (!head) {
    shade_point(g, d);
    return 0;
  }
  // Starts inverted at the ends of the cosine range, so the first vertex sets both limits.
  KtFloat lo = 1.0f, hi = -1.0f;
  const KtSCref *v = head;
  do {
    KtVector n{0, 0, 0};
    KiShadeContextGetDisplacedN(v->context, &n);
    const KtFloat x = pull_cosine(d, n);
    lo = std::min(lo, x);
    hi = std::max(hi, x);
    // The loop ends on a closed ring as well as on a list that stops with null.
    v = v->next;
  } while (v && v != head);
  if (double(hi) - lo < kFlatFootprint) {
    shade_point(g, d);
    return 0;
  }
  const auto w =
      inspection::draft_weights(lo, hi, d->uniforms[kFailCos].value.flt, d->uniforms[kWarningCos].value.flt);
  const _data *a = d->args;
  const KtColour &o = a[kOverhangColour].value.colour, &f = a[kFailColour].value.colour,
                 &wc = a[kWarningColour].value.colour, &p = a[kPassColour].value.colour;
  g->Co = KtColour{w.overhang * o.r + w.fail * f.r + w.warning * wc.r + w.pass * p.r,
                   w.overhang * o.g + w.fail * f.g + w.warning * wc.g + w.pass * p.g,
                   w.overhang * o.b + w.fail * f.b + w.warning * wc.b + w.pass * p.b};
  return 0;
}

// One program for both languages: the class of the fragment's normal, with a small
// margin before a surface counts as facing the pull.
#define KI_DRAFT_PROGRAM                                        \
  "float cosine_value = dot(NPullDir, N);\n"                    \
  "if (cosine_value > 0.00001)\n"                               \
  "  Co = OverhangColour;\n"                                    \
  "else if (cosine_value > CosineParam.x)\n"                    \
  "  Co = FailColour;\n"                                        \
  "else if (cosine_value > CosineParam.y)\n"                    \
  "  Co = WarningColour;\n"                                     \
  "else\n"                                                      \
  "  Co = PassColour;\n"
// Both texts stay at namespace scope because the registration below hands out their c_str()
// pointers.
constexpr auto cgki_shader_function_draft_angle_evaluation_colour = hex(KI_DRAFT_PROGRAM);
constexpr auto openglki_shader_function_draft_angle_evaluation_colour = hex(KI_DRAFT_PROGRAM);
#undef KI_DRAFT_PROGRAM

constexpr Limits kRightAngles = between(0, 90), kSmallAngles = between(0, 10);
constexpr Limits kNonNegative = at_least(0), kUnit = between(0, 1);

constexpr Param class_colour_param(const char *name, float r, float g, float b, KtNat32 uid) {
  return own(name, KI_TYPE_COLOUR, rgb(r, g, b), uid, KI_VERSION_RAVD56, kNonNegative, kUnit);
}

// The second "pull direction" is the older form of the first, limited to 0 to 1 where the current
// one accepts any value.
const Param kDraftParams[] = {
    own("pull direction", KI_TYPE_VECTOR, rgb(0, 0, 1), 49, KI_VERSION_RAVD60, any_value(), kUnit),
    own("draft angle", KI_TYPE_FLOAT, num(1.0), 50, KI_VERSION_RAVD56, kRightAngles, kSmallAngles),
    own("tolerance angle", KI_TYPE_FLOAT, num(0.5), 51, KI_VERSION_RAVD56, kRightAngles, kSmallAngles),
    class_colour_param("pass colour", 0.2f, 0.9f, 0.1f, 52),
    class_colour_param("warning colour", 1.0f, 0.7f, 0.0f, 53),
    class_colour_param("fail colour", 1.0f, 0.0f, 0.3f, 54),
    class_colour_param("overhang colour", 0.0f, 1.0f, 1.0f, 55),
    own("pull direction", KI_TYPE_VECTOR, rgb(0, 0, 1), 56, KI_VERSION_RAVD56, kUnit),
};
// Pairs the position of the current parameter with that of its older form.
const History kDraftHistories[] = {{kPull, kOlderPull}};
// The quoted names must match the identifiers in KI_DRAFT_PROGRAM; the unnamed entries serve the
// CPU side.
const Param kDraftUniforms[] = {
    uniform(KI_TYPE_FLOAT),
    uniform(KI_TYPE_FLOAT),
    uniform(KI_TYPE_VECTOR),
    uniform(KI_TYPE_FLOAT),
    uniform(KI_TYPE_FLOAT),
    uniform(KI_TYPE_VECTOR, "NPullDir", kGpuUniform),
    uniform(KI_TYPE_COLOUR, "PassColour", kGpuUniform),
    uniform(KI_TYPE_COLOUR, "WarningColour", kGpuUniform),
    uniform(KI_TYPE_COLOUR, "FailColour", kGpuUniform),
    uniform(KI_TYPE_COLOUR, "OverhangColour", kGpuUniform),
    uniform(KI_TYPE_HPOINT, "CosineParam", kGpuUniform),
};
constexpr const char *kDraftGlobalNames[] = {"Co", "N"};

}  // namespace
}  // namespace po

KtStatus kss_draft_angle_evaluation_colo(void) {
  using namespace po;
  return register_shader({.name = "draft angle evaluation",
                          .class_id = KI_SHADER_CLASS_COLOUR,
                          .version = KI_VERSION_RAVD56,
                          .params = kDraftParams,
                          .histories = kDraftHistories,
                          .uniforms = kDraftUniforms,
                          .globals = kDraftGlobalNames,
                          .flags = advanced_flags(3, 0, 4, 0, 0),
                          .roles = {.preview = prevki_shader_function_draft_angle_evaluation_colour,
                                    .full = fullki_shader_function_draft_angle_evaluation_colour,
                                    .uniforms = ki_uniforms_function_draft_angle_evaluation_colour,
                                    .load = ki_load_function_draft_angle_evaluation_colour,
                                    .unload = ki_unload_function_draft_angle_evaluation_colour},
                          .cg = cgki_shader_function_draft_angle_evaluation_colour.c_str(),
                          .glsl = openglki_shader_function_draft_angle_evaluation_colour.c_str(),
                          .capabilities = class_capability<KI_SHADER_CLASS_COLOUR>});
}
