// The checker kernels: the mix factor of a two-colour checkerboard at a point, with
// hard or blended square edges, and its exact box-filtered average over a rectangle
// of texture space. Pure functions: no state, no allocation, no lock, so every render
// thread may call them at once.
//
// Sense: the point kernels give 1 where exactly one coordinate lies in the upper
// half of its period; the average gives the share where both lie in the same half,
// and its callers swap their colours for it.

#include <cmath>

#include "ki_shading_util.h"
#include "kishlite.h"

namespace {

constexpr KtDouble kFullWidth = 0.05;      // the edge band of ks_ba_checker_full, in square widths
constexpr KtDouble kPointSide = 1e-6;      // a rectangle side no longer than this is point sampled
constexpr KtFloat kHalf = 0.5f;            // the duty of the rectangle wave of one period's lower half

// The position within the period, in [0, 1]: a negative whole number gives 1, so
// that the pattern runs on below 0 without a seam.
KtDouble period_fraction(KtDouble x) {
  const KtDouble f = std::fmod(x, 1.0);
  return x < 0 ? f + 1.0 : f;
}

// Exactly 0.5 counts as the lower half.
bool upper_half(KtDouble fraction) { return fraction > 0.5; }

// The distance from a period fraction to the nearest square edge, in square widths:
// 0 on an edge, 0.5 in the middle of a square.
KtDouble edge_distance(KtDouble fraction) {
  KtDouble e = 2.0 * fraction;
  if (e > 1.0) e -= 1.0;
  return e > 0.5 ? 1.0 - e : e;
}

// 1 away from every edge, blended towards 0 across an edge band; at a corner the two
// blends combine so that the corner point itself gives 0.5.
KtDouble edge_factor(KtDouble eu, KtDouble ev, KtDouble w) {
  const bool clear_u = eu > w, clear_v = ev > w;
  if (clear_u && clear_v) return 1.0;
  if (clear_u) return KiSmoothStep(-w, w, ev);
  if (clear_v) return KiSmoothStep(-w, w, eu);
  const KtDouble a = KiSmoothStep(-w, w, eu), b = KiSmoothStep(-w, w, ev);
  return (1.0 - 2.0 * a) * (0.5 - b) + 0.5;
}

// The lengths of [x0, x1] in the lower and in the upper halves of the periods, and
// the length itself; a side too short to integrate is point sampled at x0 with
// length 1.
struct Halves {
  KtFloat low, high, length;
};
Halves halves(KtFloat x0, KtFloat x1) {
  const KtFloat length = x1 - x0;
  if (static_cast<KtDouble>(length) > kPointSide)
    return {KiRectWaveIntegration(x0, x1, kHalf), KiRectWaveIntegration(x0 - kHalf, x1 - kHalf, kHalf), length};
  const bool lower = period_fraction(x0) < 0.5;
  return {lower ? 1.0f : 0.0f, lower ? 0.0f : 1.0f, 1.0f};
}

}  // namespace

KI_API KtDouble ks_ba_checker_preview(KtDouble s, KtDouble t, KtDouble frequency) {
  const bool u = upper_half(period_fraction(s * frequency)), v = upper_half(period_fraction(t * frequency));
  return u == v ? 0.0 : 1.0;
}

KI_API KtFloat ks_ba_checker_blurred(KtDouble s, KtDouble t, KtDouble frequency, KtDouble width) {
  const KtDouble fu = period_fraction(s * frequency), fv = period_fraction(t * frequency);
  const KtDouble h = edge_factor(edge_distance(fu), edge_distance(fv), width);
  return static_cast<KtFloat>(upper_half(fu) == upper_half(fv) ? 1.0 - h : h);
}

KI_API KtFloat ks_ba_checker_full(KtDouble s, KtDouble t, KtDouble frequency) {
  return ks_ba_checker_blurred(s, t, frequency, kFullWidth);
}

KI_API KtFloat average_checker_board_mix_factor(KtFloat s0, KtFloat s1, KtFloat t0, KtFloat t1) {
  const Halves s = halves(s0, s1), t = halves(t0, t1);
  return (s.low * t.low + s.high * t.high) / (s.length * t.length);
}
