// A closed unit box of matte faces (diffuse factor 0.5) looking in, on a kernel that
// traces rays and has area lights, with point and area lights to add, and the
// vertex colours of its entities.
#ifndef KI_RP_LIT_BOX_H
#define KI_RP_LIT_BOX_H

#include <gtest/gtest.h>

#include <vector>

#include "ki_light.h"
#include "ki_lighting.h"
#include "ki_material.h"
#include "rp_scene.h"
#include "rp_solve.h"
#include "rp_test.h"

namespace rptest {

using rpscene::P3;

// The unit box with its faces (counter-clockwise about their normals) looking in:
// floor, ceiling, then the four walls.
inline std::vector<KtPrim *> inward_box() {
  using rpscene::quad;
  // The normal of a quad follows its first edge crossed with its second, so the order of the edges
  // decides which way a face looks. The floor has x then y, giving +z; the ceiling has y then x,
  // giving -z. Swapping the two edges turns a face outwards.
  return {quad({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), quad({0, 0, 1}, {0, 1, 0}, {1, 0, 0}),
          quad({0, 0, 0}, {0, 0, 1}, {1, 0, 0}), quad({0, 1, 0}, {1, 0, 0}, {0, 0, 1}),
          quad({0, 0, 0}, {0, 1, 0}, {0, 0, 1}), quad({1, 0, 0}, {0, 0, 1}, {0, 1, 0})};
}

// SetUp builds the box and makes it the active primitive list; a test then adds lights, calls
// solve and reads colours back through the static helpers. The kernel is a member, so it is up
// before SetUp and outlives TearDown, whose calls need it.
class LitBox : public ::testing::Test {
 protected:
  rpscene::Kernel kernel{true, true};
  std::vector<KtPrim *> prims, extra;
  _pref *input = nullptr;
  // TearDown destroys each shader in here, so a test can push one it made itself and leave the
  // clean-up to the fixture.
  std::vector<KtShader *> shaders;
  KtShaderReference lights = nullptr;
  KtMaterial *material = nullptr;

  rp::State &state() { return *rp::ks_ra_state(); }
  void SetUp() override {
    ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
    prims = inward_box();
    input = rpscene::ring_of(prims);
    ASSERT_EQ(KiPrimitiveListSet(input), 0u);
    material = KiMaterialCreate();
    ASSERT_EQ(KiMaterialSetShaderByPrototype(material, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
    const _data factor = ki::data_float(0.5f);
    ASSERT_EQ(KiShaderSetArg(KiMaterialGetShader(material, KI_SHADER_CLASS_REFLECTANCE), "diffuse factor", &factor),
              0u);
    for (KtPrim *p : prims) ASSERT_EQ(KiPrimitiveSetMaterial(p, material), 0u);
  }
  void add_light(KtShader *l) {
    shaders.push_back(l);
    // The list grows from null and is set again after each append, so a second light joins the
    // first instead of replacing it.
    lights = KiShaderReferenceAppend(lights, KiShaderReferenceCreate(l));
    ASSERT_EQ(KiLightListSet(lights), 0u);
  }
  void point_light(P3 at) {
    KtShader *l = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
    ASSERT_NE(l, nullptr);
    _data where = ki::data_none();
    where.type = KI_TYPE_POINT;
    where.value.point = KtPoint{at[0], at[1], at[2]};
    KiShaderSetArg(l, "location", &where);
    const _data fall = rptest::enumeration(KI_LIGHT_FALL_OFF_INVERSE_SQUARE);
    KiShaderSetArg(l, "fall off", &fall);
    add_light(l);
  }
  // A small panel under the ceiling that emits, given to the light only.
  void area_light() {
    // The edges run y then x, so the panel faces down; it spans 0.25 to 0.75 both ways, an area of
    // 0.25.
    KtPrim *panel = rpscene::quad({0.25f, 0.25f, 0.9f}, {0, 0.5f, 0}, {0.5f, 0, 0});
    extra.push_back(panel);
    KtShader *l = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "area");
    ASSERT_NE(l, nullptr);
    const _data g = ki::data_ptr(panel);
    ASSERT_EQ(KiShaderSetArg(l, "primitive", &g), 0u);
    add_light(l);
  }
  KtStatus solve(KtNat32 steps) {
    // EXPECT, since ASSERT can't be used in a function that returns a value.
    EXPECT_EQ(rptest::set(KI_CONTROL_RAD_NUM_STEPS, rptest::nat(steps)), 0u);
    return KiExecute(KI_PROCESS_RADIOS_N_STEPS);
  }
  void TearDown() override {
    KiRayTraceTerminate();
    // Users go before what they use: the solution and active lists are let go first, then the
    // references, and last the shaders, primitives and material they name.
    KiExecute(KI_PROCESS_RADIOS_RESET);
    KiLightListSet(nullptr);
    if (lights) KiShaderReferenceDestroy(lights, 0);
    for (KtShader *s : shaders) KiShaderDestroy(s);
    KiPrimitiveListSet(nullptr);
    if (input) KiPrimitiveReferenceDestroy(input, 0);
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
    for (KtPrim *p : extra) KiPrimitiveDestroy(p);
    if (material) KiMaterialDestroy(material);
  }

  // The entity of a primitive of the box.
  static rp::Entity *entity_of(KtPrim *source) {
    for (rp::Entity *e : rpscene::entities())
      if (e->source == source) return e;
    return nullptr;
  }
  static std::vector<KtFloat *> vertex_colours(rp::Entity *e) {
    std::vector<KtFloat *> out;
    rp::ks_ra_prim_get_offset(e->mesh);
    const rp::Layout &l = rp::ks_ra_model().layout;
    KtVert *first = rp::word<KtVert *>(e->mesh->properties, l.verts);
    // Ends on a null link or on coming back to the first vertex; a mesh without vertices gives an
    // empty result. The pointers lead into the mesh itself, so they last no longer than it does.
    for (KtVert *v = first; v;) {
      out.push_back(rp::field<KtFloat>(v, l.v_colour));
      v = rp::word<KtVert *>(v, l.v_next);
      if (v == first) break;
    }
    return out;
  }
  static std::vector<float> values(rp::Entity *e) {
    std::vector<float> out;
    for (KtFloat *c : vertex_colours(e)) out.insert(out.end(), c, c + 3);
    return out;
  }
  static std::vector<float> all_values() {
    std::vector<float> out;
    for (rp::Entity *e : rpscene::entities()) {
      const auto v = values(e);
      out.insert(out.end(), v.begin(), v.end());
    }
    return out;
  }
  static void expect_equal(const std::vector<float> &a, const std::vector<float> &b, float tolerance = 0.0f) {
    // Stops here on different lengths, so the loop can't read past the end of b. With three
    // channels a vertex, channel 7 is the green of the third vertex.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], tolerance) << "channel " << i;
  }
};

}  // namespace rptest

#endif
