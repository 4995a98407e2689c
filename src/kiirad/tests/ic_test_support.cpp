/*
 * Keeps one ray answer per thread, which constant_ray counts, records on request and hands back as
 * set, and starts each test with a fresh answer, the module installed before the kernel starts,
 * and a context that must exist.
 */
#include "ic_test.h"

namespace ictest {

namespace {
thread_local RayAnswer t_answer;
}

RayAnswer &ray_answer() { return t_answer; }

KtStatus constant_ray(const KtPoint *, const KtVector *direction, KtFloat, struct _KtPolygon *, void *,
                      struct _KtShader *, KtNat32, KtFloat *distance, KtColour *radiance) {
  RayAnswer &a = t_answer;
  ++a.calls;
  if (a.record) a.directions.push_back(*direction);
  *distance = a.distance;
  *radiance = a.radiance;
  return a.status;
}

void IcTest::SetUp() {
  RayTest::SetUp();
  t_answer = RayAnswer{};
  ASSERT_EQ(KiInstallModule(KiEntryIrad), 0u);
  ASSERT_EQ(KiSystemStart(), 0u);
  ASSERT_NE(ic::context(), nullptr);
}

void IcTest::floor_scene() {
  polygon({{0, 0, 0}, {60, 0, 0}, {60, 80, 0}, {0, 80, 0}});
  scene();
}

}  // namespace ictest
