// The teapot's 32 Bezier patches as bicubic and Bezier primitives: every sampled point
// lies in its patch's control box, the bounds hold the samples, and the patches whose
// first row collapses (the lid's tip, the bottom's centre) carry the pole bit.

#include "pt_test.h"

namespace {

#include "data/teapot.inc"

using namespace pttest;
using V = std::vector<double>;

struct Teapot : Running {};

// Gathers the patch's 16 control points in table order into 48 doubles, so point k starts at index
// 3 * k. Patches share points through the index table, and each call makes its own copy.
V patch_points(int n) {
  V p;
  for (int k = 0; k < 16; ++k) p.insert(p.end(), kTeapotPoints[kTeapotPatches[n][k]], kTeapotPoints[kTeapotPatches[n][k]] + 3);
  return p;
}

TEST_F(Teapot, EveryPatchStaysInItsControlBoxAndItsBounds) {
  for (int n = 0; n < 32; ++n) {
    const V g = patch_points(n);
    KtPrim *p = KiPrimitiveCreateBiCubicPatch(0, g.data());
    ASSERT_NE(p, nullptr) << n;
    // The start values are beyond the model's coordinates, so the first control point replaces
    // both ends.
    double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
    for (int k = 0; k < 16; ++k)
      for (int c = 0; c < 3; ++c) lo[c] = std::min(lo[c], g[size_t(3 * k + c)]), hi[c] = std::max(hi[c], g[size_t(3 * k + c)]);
    KtSurfaceClass *cls = nullptr;
    void *data = nullptr;
    ASSERT_EQ(KsQuerySurfacePrimitive(p, &cls, &data, nullptr), 0u);
    // The sub-rectangle is u from 0.25 to 0.5 and v from 0.5 to 1; the box comes back as a minimum
    // and maximum pair for each axis, at 2 * c and 2 * c + 1.
    const double quarter[4] = {0.25, 0.5, 0.5, 1};
    KtFloat box[6];
    ASSERT_EQ(KsBiCubicPatchFuncs()->bounds(data, quarter, box), 0u);
    // Sixteenths are exact in binary, so the samples hit the sub-rectangle's edges exactly: i from
    // 4 to 8 and j from 8 to 16 give 45 points checked against the box.
    for (int i = 0; i <= 16; ++i)
      for (int j = 0; j <= 16; ++j) {
        const double uv[2] = {i / 16.0, j / 16.0};
        double q[3];
        ASSERT_EQ(KiPrimitiveSurfacePoint(p, uv, q), 0u);
        for (int c = 0; c < 3; ++c) {
          // Bezier weights are non-negative and sum to 1, so a point can leave the control box by
          // rounding alone. The looser 1e-5 below allows for the box being held in KtFloat.
          ASSERT_GE(q[c], lo[c] - 1e-12) << "patch " << n;
          ASSERT_LE(q[c], hi[c] + 1e-12) << "patch " << n;
          if (uv[0] >= 0.25 && uv[0] <= 0.5 && uv[1] >= 0.5) {
            ASSERT_GE(q[c], box[2 * c] - 1e-5) << "patch " << n;
            ASSERT_LE(q[c], box[2 * c + 1] + 1e-5) << "patch " << n;
          }
        }
      }
    KiPrimitiveDestroy(p);
  }
}

TEST_F(Teapot, TheLidTipAndTheBottomCentreArePoles) {
  for (int n = 0; n < 32; ++n) {
    const V g = patch_points(n);
    KtPrim *p = KiPrimitiveCreateBezierPatch(0, 4, 4, g.data());
    ASSERT_NE(p, nullptr) << n;
    // Patches 20 to 23 and 28 to 31 have the collapsed row; the other 24 must report no pole bit
    // at all.
    const bool collapsed = (n >= 20 && n <= 23) || n >= 28;
    EXPECT_EQ(KiPrimitiveGetSurfaceFlags(p, KI_SURF_FLAG_POLES), collapsed ? KI_SURF_FLAG_POLE_V_MIN : 0u) << n;
    KiPrimitiveDestroy(p);
  }
}

}  // namespace
