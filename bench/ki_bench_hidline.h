// What the hidden-line store and chaining benchmarks share: the kernel with the
// hidden-line module at 1920 x 1080, and scenes of screen segments (x0, y0, x1, y1 in
// [0, 1]).
#ifndef KI_BENCH_HIDLINE_H
#define KI_BENCH_HIDLINE_H

#include <array>
#include <cmath>
#include <vector>

#include "ki_bench_kernel.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kipoly.h"
#include "kirenhid.h"
#include "kishaddb.h"
#include "kiview.h"
#include "kixform.h"

namespace kibench::hidline {

using Segment = std::array<float, 4>;

struct System {
  System() {
    kibench::kernel();
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntryHiddenLine);
    KiSystemStart();
    KiViewSetResolution(nullptr, 1920, 1080, 1.0);
  }
};
inline System &sys() {
  static System s;
  return s;
}

// A regular polygon of n sides around the centre.
inline std::vector<Segment> polygon(int n) {
  std::vector<Segment> out;
  for (int i = 0; i < n; ++i) {
    const double a0 = 2 * M_PI * i / n, a1 = 2 * M_PI * (i + 1) / n;
    out.push_back({float(0.5 + 0.4 * std::cos(a0)), float(0.5 + 0.4 * std::sin(a0)), float(0.5 + 0.4 * std::cos(a1)),
                   float(0.5 + 0.4 * std::sin(a1))});
  }
  return out;
}

inline std::vector<Segment> quad_planes(int m) {
  std::vector<Segment> out;
  const float step = 0.9f / m, o = 0.05f;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) {
      const float x0 = o + i * step, y0 = o + j * step, x1 = x0 + step, y1 = y0 + step;
      out.push_back({x0, y0, x1, y0});
      out.push_back({x1, y0, x1, y1});
      out.push_back({x1, y1, x0, y1});
      out.push_back({x0, y1, x0, y0});
    }
  return out;
}

// A cylinder of 256 sides and 64 rings seen from the side and a little above: its
// rings as ellipses of short pieces and its sides as vertical lines.
inline std::vector<Segment> cylinder() {
  std::vector<Segment> out;
  const int sides = 256, rings = 64;
  for (int r = 0; r <= rings; ++r) {
    const float y = 0.1f + 0.8f * r / rings;
    for (int s = 0; s < sides; ++s) {
      const double a0 = 2 * M_PI * s / sides, a1 = 2 * M_PI * (s + 1) / sides;
      out.push_back({float(0.5 + 0.3 * std::cos(a0)), float(y + 0.05 * std::sin(a0)), float(0.5 + 0.3 * std::cos(a1)),
                     float(y + 0.05 * std::sin(a1))});
    }
  }
  for (int s = 0; s < sides; ++s)
    for (int r = 0; r < rings; ++r) {
      const double a = 2 * M_PI * s / sides;
      const float x = float(0.5 + 0.3 * std::cos(a)), dy = float(0.05 * std::sin(a));
      out.push_back({x, 0.1f + 0.8f * r / rings + dy, x, 0.1f + 0.8f * (r + 1) / rings + dy});
    }
  return out;
}

}  // namespace kibench::hidline

#endif
