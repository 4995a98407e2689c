// Line integral convolution: the colours of an image averaged along the streamline
// of a vector field through one position, stepping from cell border to cell border
// forwards and backwards; and J1, the Bessel function of the first kind of order one.

#include <cmath>

#include "np_internal.h"

namespace kinpr {
namespace {

constexpr double kTiny = 1e-5, kNoStep = 1e20;

// Moves (px, py) just past the next cell border along (vx, vy); the step length, or 0
// (and no move) for a vector too short to go anywhere.
double cell_step(double &px, double &py, double vx, double vy) {
  const double fx = px - std::floor(px), fy = py - std::floor(py);
  const double sx = vx < -kTiny ? -fx / vx : vx > kTiny ? (1 - fx) / vx : kNoStep;
  const double sy = vy < -kTiny ? -fy / vy : vy > kTiny ? (1 - fy) / vy : kNoStep;
  if (sx == kNoStep && sy == kNoStep) return 0;
  const double s = std::fmin(sx, sy) + kTiny;
  px += vx * s, py += vy * s;
  return s;
}

struct Direction {
  double sum[3] = {0, 0, 0};
  double length = 0, x = 0, y = 0;
};

struct Integration {
  const KtFloat *field, *image;
  double w, h;
  KtNat32 columns;
  double total = 0;
  Direction back, front;

  // One step of a direction (sign +1 forwards, -1 backwards); false when it ends.
  bool step(Direction &d, double sign) {
    const std::size_t c = static_cast<std::size_t>(static_cast<long long>(d.x)) +
                          static_cast<std::size_t>(static_cast<long long>(d.y)) * columns;
    const KtFloat *v = field + 2 * c;
    const double s = cell_step(d.x, d.y, sign * v[0], sign * v[1]);
    if (s < kTiny) return false;
    const KtFloat *colour = image + 3 * c;
    for (int k = 0; k < 3; ++k) d.sum[k] += s * colour[k];
    total += s, d.length += s;
    return d.x >= 0 && d.y >= 0 && d.x < w && d.y < h;
  }
};

enum class Mode { both, forward, backward, none };

}  // namespace
}  // namespace kinpr

KI_API KtInt32 lic(const KtFloat *field, const void *, const KtFloat *image, KtDouble x, KtDouble y, KtNat32 width,
                   KtNat32 height, KtDouble length_limit, KtNat32 step_limit, KtFloat *colour) {
  using kinpr::Mode;
  if (!field || !image || !colour || width == 0 || height == 0) return 0;
  if (!(x >= 0 && y >= 0 && x < width && y < height)) return 0;
  kinpr::Integration in{field, image, static_cast<double>(width), static_cast<double>(height), width, 0, {}, {}};
  in.back.x = in.front.x = x, in.back.y = in.front.y = y;
  Mode mode = Mode::both;
  if (length_limit >= 0 && step_limit > 0) {
    for (KtNat32 count = 0;;) {
      bool go = true;
      switch (mode) {
        case Mode::both:
          if (!in.step(in.front, 1)) {
            mode = Mode::backward;
            go = in.step(in.back, -1);
            if (!go) mode = Mode::none;
          } else if (!in.step(in.back, -1)) {
            mode = Mode::forward;
          }
          break;
        case Mode::forward:
          go = in.step(in.front, 1);
          if (!go) mode = Mode::none;
          break;
        case Mode::backward:
          go = in.step(in.back, -1);
          if (!go) mode = Mode::none;
          break;
        case Mode::none: go = false; break;
      }
      if (!go) break;
      if (in.total > length_limit || ++count >= step_limit) break;
    }
  }
  const double L = in.back.length + in.front.length;
  if (L < 0.001) return 0;
  for (int k = 0; k < 3; ++k) colour[k] = static_cast<KtFloat>((in.front.sum[k] + in.back.sum[k]) / L);
  return 1;
}

KI_API KtDouble ks_np_j1(KtDouble x) {
  if (std::isnan(x)) return x;
  if (std::isinf(x)) return 0.0;
  if (std::fabs(x) < 0x1p-27) return x / 2;
  // glibc's j1 follows the rational approximation below 2 and the asymptotic
  // expansion beyond; it is odd.
  return x < 0 ? -::j1(-x) : ::j1(x);
}
