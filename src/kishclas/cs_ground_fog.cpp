// The "ground fog" foreground: every sample is blended towards the fog colour by the
// fog's transmission along the viewing ray. The fog's density falls off exponentially
// with the height above a ground plane (uniform with a height of 0 or less); the
// ray's optical depth through the layer is integrated in closed form, clipped where
// the ray meets the ground or leaves the useful part of the layer, and a maximum
// density bounds how opaque the fog gets. Far background samples can be left clear.

#include <algorithm>
#include <cmath>

#include "cs_internal.h"
#include "ki_kernel.h"
#include "ki_support.hpp"
#include "ki_shader_frame.hpp"
#include "ki_shclas.hpp"
#include "kishader.h"
#include "kishslte.h"
#include "kiview.h"

namespace {

using namespace ki::shframe;

// The values index d->args, so their order has to match the entries of kParams.
enum : KtNat32 {
  kDistance = 0, kHeight, kColour, kGroundPoint, kGroundNormal, kMaxDensity, kIgnoreBackground, kOlderNormal
};
// Slots of the values that the uniforms function derives from the arguments, so that the shading
// of a sample needs no normalising and fewer divisions. The order has to match kUniforms.
enum : KtNat32 {
  kUInvDistance = 0, kUInvHeight, kUNormal, kUOffset, kUTop, kUReach, kUMinTransmission, kUBackground, kUFloor
};

KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }
KtFloat dot(const KtVector &a, const KtPoint &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
KtFloat dot(const KtVector &a, const KtVector &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

// Returns the share of the sample's colour that survives the fog over the distance s. The path is
// reduced to a length and the heights at its two ends, from which the optical depth follows. When
// the ray runs wholly below the ground, *unchanged is set and the caller must leave the sample
// alone; the 1 returned then has not been through the maximum density.
KtFloat cs::ground_fog_transmission(const KtShaderData *d, const KtPoint &eye, const KtVector &dir, KtFloat s,
                                    const KtPoint *surface, bool *unchanged) {
  const _data *u = d->uniforms;
  *unchanged = false;
  // Written as a negation so that a NaN height also takes the uniform branch. With a distance of
  // 1000 and s = 1000 the result is exp(-1) = 0.368, or 0.5 if the maximum density is 0.5.
  if (!(d->args[kHeight].value.flt > 0.0f)) {
    const auto t = static_cast<KtFloat>(std::exp(-static_cast<KtDouble>(s * u[kUInvDistance].value.flt)));
    return std::max(t, u[kUMinTransmission].value.flt);
  }
  const KtVector n = u[kUNormal].value.vector;
  const KtDouble offset = u[kUOffset].value.flt, top4 = u[kUTop].value.flt;
  // Height of the eye above the ground, measured along the unit normal.
  KtDouble hE = static_cast<KtDouble>(dot(n, eye)) + offset, top;
  const bool above = hE > 0 || std::isnan(hE);
  if (above) {
    // The top is kept at least twice as high as the eye, so top - hE stays positive even for an
    // eye above the layer. With a fog height of 10 the top is 140; an eye at 100 raises it to 200.
    top = std::max(2.0 * hE, top4);
  } else {
    // An eye below the ground counts as standing on it: only the part of the ray above the ground
    // passes through fog.
    hE = 0;
    top = std::max(0.0, top4);
  }
  KtDouble dz = dot(n, dir);
  // The slope is a divisor below, so a nearly level ray is given a slope of 1e-6 with its sign
  // kept; exactly 0 counts as rising.
  if (dz > -1e-6 && dz < 0) dz = -1e-6;
  else if (dz >= 0 && dz < 1e-6) dz = 1e-6;
  const bool shallow = std::fabs(dz) < 0.1 && above;
  // Distance at which a ray of slope 0.1 would reach the top. Shallower rays that go further than
  // this get a lowered end height.
  const KtDouble climb = (top - hE) / 0.1;
  KtDouble len = 0, h1 = 0;
  auto into_open = [&] {
    len = (top - hE) / dz;
    // With the top at 140 and a slope of 0.05, the end height becomes 140 * 0.05 / 0.1 = 70, which
    // gives the long, flat path a denser mean.
    h1 = (shallow && len > climb) ? top * dz / 0.1 : top;
  };
  // Nothing was hit: a falling ray ends at the ground, a rising one at the top of the layer.
  if (s >= 1e20f || !surface) {
    if (dz < 0) {
      if (!above) {
        *unchanged = true;
        return 1;
      }
      len = -hE / dz;
      h1 = 0;
    } else {
      into_open();
    }
  } else {
    // Height of the shaded point; its sign tells whether the ground cuts the path short.
    const KtDouble hP = static_cast<KtFloat>(dot(n, *surface) + static_cast<KtFloat>(offset));
    const KtDouble sd = s;
    auto along = [&] {
      len = sd;
      h1 = (shallow && sd > climb) ? hP * ((top - hE) / sd) / 0.1 : hP;
    };
    if (dz < 0) {
      if (!above) {
        *unchanged = true;
        return 1;
      }
      // The point lies under the ground, so the fog ends where the ray crosses the plane: from a
      // height of 20 with slope -0.5 that is after 40 units.
      if (hP < 0) {
        len = -hE / dz;
        h1 = 0;
      } else {
        along();
      }
    } else {
      if (hP <= 0) {
        *unchanged = true;
        return 1;
      }
      if (hP > top) into_open();
      else if (!above) {
        // The eye is underground and the point above: only the stretch after the crossing counts,
        // 10 units for a point at height 5 and slope 0.5.
        len = hP / dz;
        h1 = hP;
      } else {
        along();
      }
    }
  }
  // Optical depth the path would have if the density were that of the ground all along.
  const KtDouble L = len * u[kUInvDistance].value.flt;
  const KtDouble a = hE * u[kUInvHeight].value.flt, b = h1 * u[kUInvHeight].value.flt;
  const KtDouble floor = u[kUFloor].value.flt;
  const KtDouble A = a >= 60 ? floor : std::exp(-a), B = b >= 60 ? floor : std::exp(-b);
  // The mean of exp(-x) between a and b is (A - B) / (b - a); for a = 0 and b = 1 that is 0.632.
  // When both ends are almost equal this would tend to 0 / 0, so their average is used instead.
  const KtDouble C = std::fabs(A - B) < 1e-6 ? (A + B) * 0.5 * L : (A - B) / (b - a) * L;
  const KtFloat T = C > 14 ? 0.0f : static_cast<KtFloat>(std::exp(-C));
  return std::max(T, u[kUMinTransmission].value.flt);
}

namespace {

KtStatus ki_shader_function_ground_fog_foreground(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtShaderData *d = data_of(data);
  const KtFloat s = g->modI;
  bool unchanged = false;
  const KtFloat t = cs::ground_fog_transmission(d, g->E, g->unitI, s, g->Pw, &unchanged);
  if (unchanged) return 0;
  // Samples beyond the background distance stay clear when the argument asks for it.
  if (d->args[kIgnoreBackground].value.boolean && s > d->uniforms[kUBackground].value.flt) return 0;
  const KtColour f = d->args[kColour].value.colour;
  // With t = 0.25, a fog of 1 and a sample of 0.2, the result is 1 - 0.8 * 0.25 = 0.8.
  if (t > 0.001f) g->Co = KtColour{f.r + (g->Co.r - f.r) * t, f.g + (g->Co.g - f.g) * t, f.b + (g->Co.b - f.b) * t};
  else g->Co = f;
  return 0;
}

KtStatus ki_uniforms_function_ground_fog_foreground(void *data) {
  KtShaderData *d = data_of(data);
  _data *u = d->uniforms;
  d->flags[KI_SHADER_FLAG_CHAIN] = 2;
  const KtFloat distance = d->args[kDistance].value.flt, height = d->args[kHeight].value.flt;
  // A distance of 0 or less acts like a distance of 1, which avoids a division by zero.
  u[kUInvDistance].value.flt = distance > 0.0f ? 1.0f / distance : 1.0f;
  u[kUInvHeight].value.flt = height > 0.0f ? 1.0f / height : 1.0f;
  // A normal too short to give a direction would make the fog NaN everywhere: the
  // ground is then horizontal.
  KtVector n = d->args[kGroundNormal].value.vector;
  const KtDouble length = std::sqrt(static_cast<KtDouble>(n.x) * n.x + static_cast<KtDouble>(n.y) * n.y +
                                    static_cast<KtDouble>(n.z) * n.z);
  if (!(length >= 0.001)) {
    n = KtVector{0, 0, 1};
  } else {
    const KtDouble r = 1.0 / length;
    n = KtVector{static_cast<KtFloat>(n.x * r), static_cast<KtFloat>(n.y * r), static_cast<KtFloat>(n.z * r)};
  }
  u[kUNormal].value.vector = n;
  // Needs the normalised n: dot(n, p) plus this offset is then the true height of p above the
  // ground.
  u[kUOffset].value.flt = -dot(n, d->args[kGroundPoint].value.point);
  // At 14 fog heights the density is exp(-14), less than a millionth of that at the ground.
  u[kUTop].value.flt = 14.0f * height;
  u[kUReach].value.flt = 14.0f * distance;
  // A maximum density of 0.8 leaves at least 0.2 of the sample visible.
  u[kUMinTransmission].value.flt = std::clamp(1.0f - d->args[kMaxDensity].value.flt, 0.0f, 1.0f);
  KtDouble near_d = 0, far_d = 0;
  const bool clipped = KiViewGetClipping(nullptr, &near_d, &far_d) == 0;
  // The far clipping distance counts only if the view could be read and it exceeds 100000.
  u[kUBackground].value.flt = clipped && far_d > 100000.0 ? static_cast<KtFloat>(far_d) : 100000.0f;
  u[kUFloor].value.flt = static_cast<KtFloat>(std::exp(-60.0));
  return 0;
}

constexpr KtNat32 kForegroundKind = 5;
inline constexpr KtNat32 kForegrounds[] = {kForegroundKind};

constexpr Param fl(const char *name, KtNat32 uid, double def, Limits range, Limits hint) {
  return {.name = name, .type = KI_TYPE_FLOAT, .flags = KI_PARAM_TYPE_LOCAL, .def = num(def),
          .version = KI_VERSION_RAVD56, .uid = uid, .range = range, .hint = hint};
}
constexpr Param triple(const char *name, KtType type, KtNat32 uid, Value def, Limits range, Limits hint,
                       KtNat32 version = KI_VERSION_RAVD56) {
  return {.name = name, .type = type, .flags = KI_PARAM_TYPE_LOCAL, .def = def, .version = version, .uid = uid,
          .range = range, .hint = hint};
}

const Param kParams[] = {
    fl("fog distance", 49, 1000.0, at_least(0), at_least(0)),
    fl("fog height", 50, 0.0, any_value(), any_value()),
    triple("fog colour", KI_TYPE_COLOUR, 51, rgb(1, 1, 1), at_least(0), between(0, 1)),
    triple("ground point", KI_TYPE_POINT, 52, rgb(0, 0, 0), any_value(), no_limits()),
    triple("ground normal", KI_TYPE_VECTOR, 53, rgb(0, 0, 1), any_value(), between(-1, 1), KI_VERSION_RAVD60),
    fl("max density", 54, 1.0, between(0, 1), no_limits()),
    {.name = "ignore background", .type = KI_TYPE_BOOLEAN, .flags = KI_PARAM_TYPE_LOCAL, .def = num(1),
     .version = KI_VERSION_RAVD56, .uid = 55},
    triple("ground normal", KI_TYPE_VECTOR, 56, rgb(0, 0, 1), between(-1, 1), no_limits()),
};
// Pairs the two "ground normal" entries, which differ in uid, version and limits; the shading
// reads only kGroundNormal.
const History kHistories[] = {{kGroundNormal, kOlderNormal}};
constexpr Param unnamed(KtType type) {
  return {.source = Source::uniform, .name = "Unnamed", .type = type, .flags = KI_PARAM_TYPE_UNIFORM};
}
// One entry for each slot of the uniforms enum, in its order; the third, the normal, is the only
// vector.
const Param kUniforms[] = {
    unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_VECTOR), unnamed(KI_TYPE_FLOAT),
    unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT),  unnamed(KI_TYPE_FLOAT),
    unnamed(KI_TYPE_FLOAT),
};
constexpr const char *kGlobals[] = {"Co", "Pw", "E", "unitI", "modI"};

}  // namespace

KtStatus kss_ground_fog_foreground(void) {
  return register_shader({.name = "ground fog",
                          .class_id = KI_SHADER_CLASS_FOREGROUND,
                          .version = KI_VERSION_RAVD56,
                          .params = kParams,
                          .histories = kHistories,
                          .uniforms = kUniforms,
                          .globals = kGlobals,
                          .flags = {3, 0, 4, 35, 0, 1, 0, 0, 0},
                          .roles = {.preview = ki_shader_function_ground_fog_foreground,
                                    .full = ki_shader_function_ground_fog_foreground,
                                    .uniforms = ki_uniforms_function_ground_fog_foreground},
                          .capabilities = kForegrounds});
}
