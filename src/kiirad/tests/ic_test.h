// The irradiance-cache module on a running kernel with the ray-trace core; fake ray
// functions with constant answers; small vector helpers.
#ifndef KI_IC_TEST_H
#define KI_IC_TEST_H

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ic_internal.h"
#include "kiirad.h"
#include "rc_test.h"

namespace ictest {

constexpr double kPi = 3.14159265358979323846;

// What the constant ray function answers, and the directions it was asked (when
// recording). One per thread.
struct RayAnswer {
  KtColour radiance{1, 1, 1};
  KtFloat distance = 1e20f;  // beyond any maximum: the maximum length is kept
  KtStatus status = 0;
  bool record = false;
  std::vector<KtVector> directions;
  int calls = 0;
};
RayAnswer &ray_answer();
KtStatus constant_ray(const KtPoint *origin, const KtVector *direction, KtFloat max_distance,
                      struct _KtPolygon *exclude, void *hemisphere, struct _KtShader *pipeline, KtNat32 flags,
                      KtFloat *distance, KtColour *radiance);

// A stand-in for the polygon under a shading point (the sampler only passes it on).
inline struct _KtPolygon *some_polygon() { return reinterpret_cast<struct _KtPolygon *>(0x1000); }

class IcTest : public rctest::RayTest {
 protected:
  explicit IcTest(rctest::Modules m = {}) : RayTest(m) {}
  void SetUp() override;
  // A flat rectangle 60 x 80 at z = 0 (scene diagonal 100), made the input list.
  void floor_scene();
  ic::Context &context() { return *ic::context(); }
};

inline double dot(const KtFloat *a, const KtFloat *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace ictest

#endif
