// The "wrapped paint splat" colour: round, noise-edged splats of paint over the input
// colour, one in some cells of a jittered grid over s and t, each of a random size and
// of a colour between "colour 1" and "colour 2". The full function widens the splat
// edges by the pixel footprint and, as the footprint grows past a few cells, fades to
// the average look of the paint; from 4 cells on it visits no cell at all.
//
// It carries capability 226 besides its colour capability, so that "layered" accepts
// it as a layer.

#include <algorithm>
#include <cmath>

#include "ki_antialias.h"
#include "ki_noise.h"
#include "ki_shader_instance.h"
#include "ki_shading_util.h"
#include "kishader.h"
#include "po_shaders.hpp"

namespace po {
namespace {

using namespace shaders;

// Indices into args, in the row order of kSplatParams; a row moved there without its entry here
// makes the functions read the wrong argument.
enum : KtNat32 { kScale = 0, kDensity, kSizeVariance, kColour1, kColour2, kShapeDetail, kOlderScale, kOlderDetail };
enum : KtNat32 { kSubdivision = 0, kCellSize, kNoiseOffset, kAverageColour, kAverageCoverage, kFrequency, kRadiusMin,
                 kRadiusMax };

constexpr KtFloat kSmallestRadius = 1e-5f, kLargestRadius = 2.0f;
constexpr double kSmallestDensity = 1e-6, kSmallestDivisor = 1.1000000238418578e-6, kSmallestCell = 1e-6;
constexpr KtFloat kLargestFrequency = 1e6f;
constexpr KtFloat kSplatChance = 0.2f;
// The fade weight (w - 0.5) / 3.5 reaches 1 just at w = 4, where the far-field return takes over.
// Start and width must keep adding up to kFarField, or the colour jumps there.
constexpr KtFloat kFarField = 4.0f, kFadeStart = 0.5f, kFadeWidth = 3.5f;
constexpr KtFloat kPi = 3.14159265358979f;

KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }

KtColour mix(const KtColour &from, const KtColour &to, KtFloat t) {
  return KtColour{from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t, from.b + (to.b - from.b) * t};
}

KtStatus ki_uniforms_function_wrapped_paint_splat_colour(void *data) {
  KtShaderData *d = data_of(data);
  const _data *a = d->args;
  _data *u = d->uniforms;
  const KtFloat density = a[kDensity].value.flt;
  u[kSubdivision].value.int32 = 1;
  u[kCellSize].value.flt = 1.0f;
  // Density 0.2 with size variance 0.1 gives radii from 0.18 to 0.22 of a cell. A density of 0
  // clamps both to 1e-5, which cell_splat rejects, so no paint is laid.
  const KtFloat r_min = std::clamp((1 - a[kSizeVariance].value.flt) * density, kSmallestRadius, kLargestRadius);
  const KtFloat r_max = std::clamp(density * 1.1f, kSmallestRadius, kLargestRadius);
  u[kRadiusMin].value.flt = r_min;
  u[kRadiusMax].value.flt = r_max;
  // Shape detail and both radii go into the offset, so editing them also rearranges which cells
  // are painted and where their splats lie.
  u[kNoiseOffset].value.flt =
      KiTurbulence2(a[kShapeDetail].value.flt * 41.5 + 0.13, r_min * 113.1 + r_max * 171.7, 10) * 14.71f;
  u[kAverageColour].value.colour = mix(a[kColour2].value.colour, a[kColour1].value.colour, 0.5f);
  const KtFloat mid = r_min + (r_max - r_min) * 0.5f;
  // The weight of the paint in the far look: radii 0.18 and 0.22 give 0.2 x 0.2 x pi / 4, about
  // 0.031.
  u[kAverageCoverage].value.flt = mid * mid * kPi * 0.25f;
  // Scale 0.02 and density 0.2 give f = 0.01 / 0.22 and a frequency of 22. The floor on the
  // divisor covers density 0; the cap on the frequency covers scale 0, where 1 / f would be
  // infinite.
  const double divisor = density > kSmallestDensity ? 1.1 * density : kSmallestDivisor;
  const double f = 0.5 * a[kScale].value.flt / divisor;
  u[kFrequency].value.flt = f < kSmallestCell ? kLargestFrequency : static_cast<KtFloat>(1.0 / f);
  return 0;
}

// One cell's splat, if it has one: its centre, radius at the point and colour.
struct Splat {
  KtFloat x, y, r;
  KtColour colour;
};

// Apart from the edge wobble, a splat is drawn from noise at its cell's indices, so points that
// visit the cell from different sides agree on it without stored state. On false, *out is left
// untouched.
bool cell_splat(const KtShaderData *d, KtFloat a, KtFloat b, KtFloat x, KtFloat y, Splat *out) {
  const _data *u = d->uniforms, *args = d->args;
  const KtFloat T = u[kNoiseOffset].value.flt, U = u[kCellSize].value.flt;
  if (!(KiNoise2(T + 3 * a, 2.4 * b) > kSplatChance)) return false;
  KtFloat cx = (a + 0.5f) * U, cy = (b + 0.5f) * U;
  const KtFloat r_min = u[kRadiusMin].value.flt, r_max = u[kRadiusMax].value.flt;
  // The radius is drawn at the unmoved centre, so this must come before the jitter changes cx and
  // cy.
  KtFloat r = r_min + (r_max - r_min) * KiNoise2(22.1 * cx + T, 23.7 * cy);
  if (!(r > kSmallestRadius)) return false;
  // Smaller splats wander further: r = 0.2 gives a reach of 1.44, and a noise value of 0.75 then
  // moves the centre by 0.72. A radius of a full cell or more stays centred.
  const KtFloat jitter = (U - r) * 1.8f;
  if (jitter > 0) {
    cx += (2 * KiNoise2(T + a + 0.5, b + 0.5) - 1) * jitter;
    cy += (2 * KiNoise2(a + 1.5, b + 4 + T) - 1) * jitter;
  }
  if (const KtFloat detail = args[kShapeDetail].value.flt; detail > 0) {
    // The noise frequency grows as the radius shrinks, so small splats ripple as much for their
    // size as large ones. Detail 1 with a noise value of 0.7 makes r 1.2 times as large.
    const double wobble = 2 * detail / r;
    r = (detail * (KiNoise2(wobble * x, wobble * y) - 0.5f) + 1) * r;
  }
  const KtFloat n = KiNoise2(a + 3.2, b + 0.3);
  *out = Splat{cx, cy, r, mix(args[kColour2].value.colour, args[kColour1].value.colour, n)};
  return true;
}

// The nine cells around the point, in the order their splats are laid.
template <typename F> void each_cell(const KtShaderData *d, KtFloat x, KtFloat y, F &&visit) {
  const KtFloat subdivision = static_cast<KtFloat>(d->uniforms[kSubdivision].value.int32);
  const KtFloat cx = std::floor(x * subdivision), cy = std::floor(y * subdivision);
  // Later cells are laid over earlier ones. The order follows the cell indices, so where two
  // splats overlap the same one stays on top when the point moves into the next cell.
  for (int i = -1; i <= 1; ++i)
    for (int j = -1; j <= 1; ++j) {
      Splat splat{};
      const bool has = cell_splat(d, cx + static_cast<KtFloat>(i), cy + static_cast<KtFloat>(j), x, y, &splat);
      // Empty cells are reported as null rather than skipped, because the full function fades once
      // per visit.
      visit(has ? &splat : nullptr);
    }
}

KtColour input_colour(const KtShaderGlobals *g) { return g->Ci ? *g->Ci : g->Co; }

KtStatus prevki_shader_function_wrapped_paint_splat_colour(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtShaderData *d = data_of(data);
  const KtFloat F = d->uniforms[kFrequency].value.flt, x = F * g->s, y = F * g->t;
  KtColour c = input_colour(g);
  each_cell(d, x, y, [&](const Splat *s) {
    if (!s) return;
    const KtFloat dx = x - s->x, dy = y - s->y;
    if (s->r * s->r > dx * dx + dy * dy) c = s->colour;
  });
  g->Co = c;
  return 0;
}

KtStatus fullki_shader_function_wrapped_paint_splat_colour(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtShaderData *d = data_of(data);
  const _data *u = d->uniforms;
  const KtFloat F = u[kFrequency].value.flt, x = F * g->s, y = F * g->t;
  KtDouble range[4] = {0, 0, 0, 0};
  // A failed range query gives a footprint of 0, which leaves the narrowest edge, 0.01, and no
  // fade.
  const KtFloat w = KiShadingSTRange(range) == 0
                        ? static_cast<KtFloat>(F * std::max(range[1] - range[0], range[3] - range[2]))
                        : 0.0f;
  const KtFloat edge = 1.25f * w > 0.02f ? 0.5f * 1.25f * w : 0.01f;
  const KtColour in = input_colour(g);
  const KtColour far = mix(in, u[kAverageColour].value.colour, u[kAverageCoverage].value.flt);
  if (w >= kFarField) {
    g->Co = far;
    return 0;
  }
  KtColour c = in;
  each_cell(d, x, y, [&](const Splat *s) {
    if (s) {
      const KtFloat R = s->r + edge, dx = x - s->x, dy = y - s->y, d2 = dx * dx + dy * dy;
      if (R * R > d2) {
        if (R > w) {
          // For r = 0.2 and w = 0.1 the ramp runs from 0.1375 to 0.2625; k = 0 leaves pure paint
          // and k = 1 what lay below.
          const KtFloat k = KiSmoothStep(std::max(s->r - edge, 0.0f), std::min(R, 1.0f), std::sqrt(d2));
          c = mix(s->colour, c, k);
        } else {
          // A splat no wider than the footprint gets one flat weight instead of a ramp: r = 0.2 at
          // w = 0.6 weighs 0.2 / 0.96, about 0.21.
          c = mix(c, s->colour, s->r / (1.6f * w));
        }
      }
    }
    // Runs for empty cells too, so the fade compounds nine times however many splats there are: at
    // w = 2.25 each visit mixes in half of the far colour.
    if (w > kFadeStart) c = mix(c, far, (w - kFadeStart) / kFadeWidth);
  });
  g->Co = c;
  return 0;
}

/* ---- descriptor ------------------------------------------------------------------------------ */

constexpr Limits kUnit = between(0, 1);
constexpr KtNat32 kSplatCapabilities[] = {0, 226};

constexpr Param paint(const char *name, KtNat32 uid) {
  return own(name, KI_TYPE_COLOUR, rgb(1, 1, 1), uid, KI_VERSION_RAVD75, at_least(0), kUnit);
}

// The last two rows repeat scale and shape detail under their own uids and the RAVD75 version; the
// shader's functions read the first row of each.
const Param kSplatParams[] = {
    standard(KI_PARAM_SCALE_ID, num(0.02), 49, KI_VERSION_RAVD76),
    own("density", KI_TYPE_FLOAT, num(0.2), 50, KI_VERSION_RAVD75, kUnit),
    own("size variance", KI_TYPE_FLOAT, num(0.1), 51, KI_VERSION_RAVD75, kUnit),
    paint("colour 1", 52),
    paint("colour 2", 53),
    own("shape detail", KI_TYPE_FLOAT, num(1.0), 54, KI_VERSION_RAVD76, between(0, 10), kUnit),
    standard(KI_PARAM_SCALE_ID, num(1.0), 55, KI_VERSION_RAVD75),
    own("shape detail", KI_TYPE_FLOAT, num(1.0), 56, KI_VERSION_RAVD75, at_least(0), kUnit),
};
const History kSplatHistories[] = {{kScale, kOlderScale}, {kShapeDetail, kOlderDetail}};
const Param kSplatUniforms[] = {uniform(KI_TYPE_INT32), uniform(KI_TYPE_FLOAT),  uniform(KI_TYPE_FLOAT),
                                uniform(KI_TYPE_COLOUR), uniform(KI_TYPE_FLOAT), uniform(KI_TYPE_FLOAT),
                                uniform(KI_TYPE_FLOAT),  uniform(KI_TYPE_FLOAT)};
constexpr const char *kSplatGlobals[] = {"Ci", "Co", "s", "t"};

}  // namespace
}  // namespace po

KtStatus kss_wrapped_paint_splat_colour(void) {
  using namespace po;
  return register_shader({.name = "wrapped paint splat",
                          .class_id = KI_SHADER_CLASS_COLOUR,
                          .version = KI_VERSION_RAVD75,
                          .params = kSplatParams,
                          .histories = kSplatHistories,
                          .uniforms = kSplatUniforms,
                          .globals = kSplatGlobals,
                          .flags = advanced_flags(1, 0, 3, 0, 0),
                          .roles = {.preview = prevki_shader_function_wrapped_paint_splat_colour,
                                    .full = fullki_shader_function_wrapped_paint_splat_colour,
                                    .uniforms = ki_uniforms_function_wrapped_paint_splat_colour},
                          .capabilities = kSplatCapabilities});
}
