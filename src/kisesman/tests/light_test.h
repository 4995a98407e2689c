// A running kernel with the shader database, transforms and the shading module, the
// session manager's units, the shader-table entries of the light kinds and of the
// scene interfaces, small light shaders, and the light, scene and primitive units.
#ifndef KI_SN_LIGHT_TEST_H
#define KI_SN_LIGHT_TEST_H

#include <string>
#include <vector>

#include "ki_shader_frame.hpp"
#include "kigeom.h"
#include "kishader.h"
#include "kishaddb.h"
#include "kixform.h"
#include "lights/sn_light_prim.h"
#include "scene/sn_primitive.h"
#include "scene/sn_scene.h"
#include "shaders/sn_shade.h"
#include "sn_test.h"

namespace lighttest {

struct LightKernel : kitest::KernelUp {
  LightKernel();
  KtStatus status = 0;
};

class LightTest : public ::testing::Test {
 protected:
  LightKernel kernel;
  sntest::Units units;
  void SetUp() override;
  void TearDown() override;

  // Entities made by the helpers; those still without a parent go at the end.
  static std::vector<_KtEntity *> made;
  static _KtEntity *keep(_KtEntity *e) {
    if (e) made.push_back(e);
    return e;
  }
  static _data get(_KtEntity *e, KtNat32 id, KtStatus expect = 0);
  static KtStatus set(_KtEntity *e, KtNat32 id, _data v) { return ks_sn_entity_set_variable(e, id, &v); }
  static _data dpoint(double x, double y, double z, KtType type = KI_TYPE_DOUBLE_POINT);
  static _data bounds(float lo, float hi);
  // A light of the kind ("point", "spot", "distant") with its arguments set.
  static _KtEntity *light(const char *kind, const char *name, float intensity = 1, KtPoint at = {0, 0, 0},
                          KtPoint to = {0, 0, -1});
  static _KtEntity *studio(const char *name, _KtEntity *into = nullptr);
  static void put(_KtEntity *child, _KtEntity *container);
  static float arg(_KtEntity *light, const char *name);  // of the descriptor's shader
  static KtPoint point_arg(_KtEntity *light, const char *name);
  static void *shader_of(_KtEntity *e);
  // The shaders of a reference list (the list is kept).
  static std::vector<void *> shaders(KtShaderReference list);
  static float compiled_intensity(void *shader);
};

// A light primitive that came back holds a transform moving the origin to z and a
// user primitive of that height.
inline void expect_transform_and_user_primitive(KtPrim *prim, KtFloat z, KtFloat height) {
  ASSERT_NE(prim, nullptr);
  KtTransform t = KiPrimitiveGetTransform(prim);
  ASSERT_NE(t, nullptr);
  KtPoint o = {0, 0, 0};
  KiTransformPoint(&o, &o, t);
  EXPECT_FLOAT_EQ(o.z, z);
  KtPrim *user = ks_sn_light_prim_get_prim(prim, 1);
  ASSERT_NE(user, nullptr);
  KtBounds b;
  ASSERT_EQ(KiPrimitiveGetBounds(user, b), 0u);
  EXPECT_FLOAT_EQ(b[5] - b[4], height);
}

}  // namespace lighttest

#endif
