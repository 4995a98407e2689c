// The light entity: its coordinates in world terms, what its kind lacks, the fixed
// flag, the cone controls of a spot light, its flags and usage words and copies, and
// the public creators of lights and light studios.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "ki_sesman.h"
#include "light_test.h"
#include "views/sn_sview_roads.h"

namespace {

using namespace lighttest;

using LightEntityTest = LightTest;

TEST_F(LightEntityTest, ThePointLightHasNoTargetAndTheSpotLightHasBoth) {
  _KtEntity *point = light("point", "p", 1, {1, 2, 3});
  _KtEntity *spot = light("spot", "s", 1, {0, 0, 0}, {0, 0, -2});
  ASSERT_TRUE(point && spot);
  struct Case {
    _KtEntity *light;
    KtNat32 id;
    KtStatus read;
  } cases[] = {{point, 0x8048, 0},        {point, 0x8049, kSnBad}, {point, 0x804A, kSnBad},
               {point, 0x804C, kSnBad},   {point, 0x708009, kSnBad}, {spot, 0x8048, 0},
               {spot, 0x8049, 0},         {spot, 0x804A, 0},       {spot, 0x804C, 0}};
  for (const Case &c : cases) {
    _data v = ki::data_none();
    EXPECT_EQ(ks_sn_entity_get_variable(c.light, c.id, &v), c.read) << std::hex << c.id;
    EXPECT_EQ(ks_sn_entity_get_variable(c.light, c.id | KI_ENTITY_VAR_QUERY, nullptr), c.read) << std::hex << c.id;
  }
  const _data at = get(point, 0x8048);
  EXPECT_EQ(at.type, KI_TYPE_DOUBLE_POINT);
  EXPECT_DOUBLE_EQ(at.value.dpoint.z, 3.0);
  EXPECT_EQ(get(spot, 0x53).value.nat32, 4u);
  get(point, 0x53, 2);  // only spot lights have cone controls
  get(point, 0x8080, 2);
}

TEST_F(LightEntityTest, DirectionWritesKeepOrReplaceTheDistance) {
  _KtEntity *spot = light("spot", "s", 1, {1, 0, 0}, {1, 0, -4});
  ASSERT_NE(spot, nullptr);
  // The unit direction turns the light and keeps its reach of 4.
  ASSERT_EQ(set(spot, 0x804C, dpoint(0, 1, 0, KI_TYPE_DOUBLE_VECTOR)), 0u);
  KtPoint to = point_arg(spot, "to");
  EXPECT_FLOAT_EQ(to.x, 1);
  EXPECT_FLOAT_EQ(to.y, 4);
  EXPECT_FLOAT_EQ(to.z, 0);
  const _data unit = get(spot, 0x804C);
  EXPECT_DOUBLE_EQ(unit.value.dvector.y, 1.0);
  // The direction itself sets the reach; a vanishing one is refused.
  ASSERT_EQ(set(spot, 0x804A, dpoint(2, 0, 0, KI_TYPE_DOUBLE_VECTOR)), 0u);
  EXPECT_FLOAT_EQ(point_arg(spot, "to").x, 3);
  EXPECT_EQ(set(spot, 0x804A, dpoint(1e-6, 0, 0, KI_TYPE_DOUBLE_VECTOR)), kSnBad);
  EXPECT_FLOAT_EQ(point_arg(spot, "to").x, 3);
  EXPECT_EQ(set(spot, 0x8048, ki::data_float(1)), kSnBad);  // the wrong type
}

TEST_F(LightEntityTest, ALightInAMovedStudioReportsWorldCoordinatesUnlessFixed) {
  _KtEntity *s = studio("studio");
  _KtEntity *moved = light("point", "moved", 1, {1, 0, 0});
  _KtEntity *fixed = light("point", "fixed", 1, {1, 0, 0});
  put(moved, s);
  put(fixed, s);
  ASSERT_EQ(set(fixed, 0x70C001, ki::data_bits(KI_LIGHT_FIXED)), 0u);
  ASSERT_EQ(set(s, 0x60800E, dpoint(0, 5, 0, KI_TYPE_DOUBLE_VECTOR)), 0u);
  EXPECT_DOUBLE_EQ(get(moved, 0x8048).value.dpoint.y, 5.0);
  EXPECT_DOUBLE_EQ(get(fixed, 0x8048).value.dpoint.y, 0.0);
  // A world position written back lands at the stored place the studio moves.
  ASSERT_EQ(set(moved, 0x8048, dpoint(2, 5, 0)), 0u);
  EXPECT_FLOAT_EQ(point_arg(moved, "location").x, 2);
  EXPECT_FLOAT_EQ(point_arg(moved, "location").y, 0);
}

TEST_F(LightEntityTest, AConeControlThirtyDegreesOffTheAxisMakesASixtyDegreeCone) {
  _KtEntity *spot = light("spot", "s", 1, {0, 0, 0}, {0, 0, -10});
  const double a = 30.0 / 57.29577951308232;
  for (KtNat32 id : {0x8080u, 0x8083u, 0x70801Fu}) {
    ASSERT_EQ(set(spot, 0x8090, ki::data_none()), 2u);  // not a light variable
    ASSERT_EQ(set(spot, id, dpoint(std::sin(a) * 3, 0, -std::cos(a) * 3)), 0u) << std::hex << id;
    EXPECT_NEAR(arg(spot, "cone angle"), 60.0f, 1e-3) << std::hex << id;
  }
  // Behind the light or at its place there is no cone.
  EXPECT_EQ(set(spot, 0x8081, dpoint(0, 1, 1)), kSnBad);
  EXPECT_EQ(set(spot, 0x8081, dpoint(0, 0, 0)), kSnBad);
}

TEST_F(LightEntityTest, ConeControlPointsLieOnTheRimAsTheViewSeesIt) {
  _KtEntity *spot = light("spot", "s", 1, {0, 0, 0}, {0, 0, -10});
  const _data sixty = ki::data_float(60);
  ASSERT_EQ(KiShaderSetArg(static_cast<_KtShader *>(shader_of(spot)), "cone angle", &sixty), 0u);
  get(spot, 0x8082, kSnBad);  // no view to see it from
  KtSnLightView view{KI_LIGHT_USAGE_STANDARD, 0, 0, 0, 0, {0, 0, 0}, {1, 0, -1}};
  ks_sn_light_view_set(&view);
  const double rho = 10 * std::tan(30 / 57.29577951308232);
  double y[4] = {};
  for (KtNat32 c = 0; c < 4; ++c) {
    const _data p = get(spot, 0x8080 + c);
    ASSERT_EQ(p.type, KI_TYPE_DOUBLE_POINT);
    const KtDoublePoint &q = p.value.dpoint;
    EXPECT_NEAR(q.z, -10, 1e-4) << c;  // on the rim, at the target's distance
    EXPECT_NEAR(std::sqrt(q.x * q.x + q.y * q.y), rho, 1e-4) << c;
    y[c] = q.y;
    // Each point set back gives the same cone.
    ASSERT_EQ(set(spot, 0x8080 + c, p), 0u);
    EXPECT_NEAR(arg(spot, "cone angle"), 60, 1e-3) << c;
  }
  // 2 and 3 straight across the view, 0 and 1 mirrored about the plane of view and axis.
  EXPECT_NEAR(y[2], -rho, 1e-4);
  EXPECT_NEAR(y[3], rho, 1e-4);
  EXPECT_NEAR(y[0], -y[1], 1e-6);
  EXPECT_GT(std::fabs(y[0]), 1e-3);
  EXPECT_LT(std::fabs(y[0]), rho - 1e-3);
  // Looking along the axis there is no outline for 0 and 1.
  view.direction = {0, 0, -1};
  get(spot, 0x8080, kSnBad);
}

TEST_F(LightEntityTest, FlagsFollowTheEnabledStateAndUsageKeepsItsForm) {
  _KtEntity *l = light("point", "l");
  EXPECT_EQ(sn_get_light_data(l)->usage, 0xF000Fu);
  ASSERT_EQ(set(l, 0x70C001, ki::data_bits(KI_LIGHT_OFF)), 0u);
  EXPECT_TRUE(l->item->flags & KI_ENTITY_DISABLED);
  ASSERT_EQ(set(l, 0x70C001, ki::data_bits(0)), 0u);
  EXPECT_FALSE(l->item->flags & KI_ENTITY_DISABLED);
  ASSERT_EQ(set(l, 0x70C00C, ki::data_bits(0x12)), 0u);
  EXPECT_EQ(get(l, 0x70C00C).value.bits, 0x2u);
  EXPECT_EQ(sn_get_light_data(l)->usage, 0xF0002u);
  // The enable action switches the light; bit 0x2 only asks.
  KtEntityWord words[1] = {0};
  EXPECT_EQ(ks_sn_entity_action(l, 0x8010, words), 0u);
  EXPECT_EQ(get(l, 0x70C001).value.bits, KI_LIGHT_OFF);
  words[0] = 0x2;
  EXPECT_EQ(ks_sn_entity_action(l, 0x8010, words), 0u);
  EXPECT_EQ(get(l, 0x70C001).value.bits, KI_LIGHT_OFF);
  words[0] = 0x1;
  EXPECT_EQ(ks_sn_entity_action(l, 0x8010, words), 0u);
  EXPECT_EQ(get(l, 0x70C001).value.bits, 0u);
  _KtEntity *copy = keep(ks_sn_entity_copy(l, "copy", 0));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(sn_get_light_data(copy)->usage, 0xF0002u);
  EXPECT_NE(shader_of(copy), shader_of(l));
  EXPECT_EQ(get(copy, 0x8045).value.nat32, 107u);
}

TEST_F(LightEntityTest, TheShaderVariableIsTheDescriptorBroughtUpToDate) {
  _KtEntity *l = light("point", "l", 2);
  const _data v = get(l, 0x41);
  EXPECT_EQ(v.type, KI_TYPE_SHADER);
  ASSERT_NE(v.value.ptr, nullptr);
  EXPECT_NE(v.value.ptr, shader_of(l));
  EXPECT_FLOAT_EQ(compiled_intensity(v.value.ptr), 2);
  EXPECT_EQ(get(l, 0x47).value.bits, 0x50008u);
}

TEST_F(LightEntityTest, PublicCreatorsTakeAShaderOfTheirKindOrATableIndex) {
  auto index = [](std::uintptr_t i) { return reinterpret_cast<void *>(i); };
  _KtShader *spot = KiShaderCreate(0x50008, "spot");
  _KtShader *studio_shader = KiShaderCreate(0x8C0001, "light studio");
  _KtShader *refused = KiShaderCreate(0x50008, "spot");  // stays ours when refused
  ASSERT_TRUE(spot && studio_shader && refused);
  struct Case {
    const char *what;
    _KtEntity *made;
    KtNat32 type;  // 0: refused
  } cases[] = {
      {"a light over a light shader", KiEntityCreateLight("spot", spot), 7},
      {"a light from the table index of a light", KiEntityCreateLight("point", index(107)), 7},
      {"a light over an interface shader", KiEntityCreateLight("wrong", studio_shader), 0},
      {"a light without a shader", KiEntityCreateLight("none", nullptr), 0},
      {"a studio over the studio interface", KiEntityCreateLightStudio("studio", studio_shader), 6},
      {"a studio from the studio interface's index", KiEntityCreateLightStudio("indexed", index(0x609)), 6},
      {"a studio over a light shader", KiEntityCreateLightStudio("wrong", refused), 0},
      {"a studio from a light's index", KiEntityCreateLightStudio("wrong", index(107)), 0},
  };
  for (const Case &c : cases) {
    if (!c.type) {
      EXPECT_EQ(c.made, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(c.made, nullptr) << c.what;
    EXPECT_EQ(sn_type_of(c.made), c.type) << c.what;
    EXPECT_EQ(KiEntityDestroy(c.made), 0u) << c.what;
  }
  EXPECT_EQ(KiShaderDestroy(refused), 0u);
}

TEST_F(LightEntityTest, ShaderArgumentActionsReadAndWriteByTableIndex) {
  constexpr KtNat32 kSpotIntensity = 123, kGetArg = 0x000A, kSetArg = 0x8009, kValue = 0x170002;
  _KtEntity *spot = light("spot", "s", 3);
  ASSERT_NE(spot, nullptr);
  _data v = ki::data_none();
  ASSERT_EQ(KiEntityAction(spot, kGetArg, kSpotIntensity, kValue, &v), 0u);
  EXPECT_FLOAT_EQ(v.value.flt, 3);
  _data four = ki::data_float(4);
  EXPECT_FALSE(KiEntityAction(spot, kSetArg, kSpotIntensity, &four) & 2u);
  EXPECT_FLOAT_EQ(arg(spot, "intensity"), 4);
  EXPECT_TRUE(KiEntityAction(spot, kGetArg, 0x6C, kValue, &v) & 2u) << "an argument of another shader";
}

TEST_F(LightEntityTest, TheLightsOwnTransformComesAfterItsStudios) {
  _KtEntity *s = studio("studio");
  _KtEntity *lamp = light("point", "lamp", 1, {1, 0, 0});
  // Before its first update the light has no primitive to hold a transform: the
  // primitive's refusal is the answer, and the transform handed over is still given
  // back (the sanitizers find it otherwise).
  ASSERT_EQ(sn_get_light_data(lamp)->light_prim, nullptr);
  EXPECT_EQ(set(lamp, 0x804B, ki::data_ptr(KiTransformCreate())), 0x40000012u);
  put(lamp, s);
  ASSERT_EQ(set(s, 0x60800E, dpoint(0, 5, 0, KI_TYPE_DOUBLE_VECTOR)), 0u);
  EXPECT_DOUBLE_EQ(get(lamp, 0x8048).value.dpoint.z, 0.0);  // made its primitive
  ASSERT_NE(sn_get_light_data(lamp)->light_prim, nullptr);
  KtTransform up = KiTransformCreate();
  ASSERT_NE(up, nullptr);
  const KtDoubleVector by = {0, 0, 2};
  ASSERT_EQ(KiTransformTranslate(up, &by), 0u);
  ASSERT_EQ(set(lamp, 0x804B, ki::data_ptr(up)), 0u);  // the light takes it over
  const KtDoublePoint at = get(lamp, 0x8048).value.dpoint;
  EXPECT_DOUBLE_EQ(at.x, 1.0);
  EXPECT_DOUBLE_EQ(at.y, 5.0);
  EXPECT_DOUBLE_EQ(at.z, 2.0);
  // Written back through both, the stored place is where it was.
  ASSERT_EQ(set(lamp, 0x8048, dpoint(1, 5, 2)), 0u);
  EXPECT_FLOAT_EQ(point_arg(lamp, "location").y, 0);
  EXPECT_FLOAT_EQ(point_arg(lamp, "location").z, 0);
}

// What the OpenGL renderer is told while the session views hold its calls.
std::vector<std::pair<const void *, KtBitfield>> g_told;
KtStatus told_shader(_KtShader *s, KtBitfield what) {
  g_told.emplace_back(s, what);
  return 0;
}
KtStatus told_primitive(KtPrim *p, KtBitfield what) {
  g_told.emplace_back(p, what);
  return 0;
}

TEST_F(LightEntityTest, TheOpenGLRendererHearsOfTheLightsUpdatePurgeAndEnd) {
  _KtEntity *lamp = light("point", "lamp");
  ASSERT_NE(lamp, nullptr);
  KtLightData *r = sn_get_light_data(lamp);
  get(lamp, 0x8048);  // brought up to date: the primitive is made
  ASSERT_NE(r->light_prim, nullptr);
  r->compiled = KiShaderCreate(0x50008, "point");  // as a light list would make it
  ASSERT_NE(r->compiled, nullptr);
  void *const compiled = r->compiled, *const prim = r->light_prim;
  KtSnOpenGLCalls &gl = sn_sview_roads()->gl;
  gl.shader_invalidate = told_shader;
  gl.primitive_invalidate = told_primitive;
  g_told.clear();
  auto update = sn_slot<KtEntityUpdateFunc>(sn_class_of(lamp), KI_ENTITY_CB_UPDATE);
  KtInt32 state = 0;
  ASSERT_EQ(update(lamp, r, 0, &state), 0u);
  EXPECT_EQ(state, 4);
  ASSERT_EQ(ks_sn_entity_purge(lamp, 0), 0u);
  made.erase(std::find(made.begin(), made.end(), lamp));
  ASSERT_EQ(ks_sn_entity_destroy(lamp, 0), 0u);
  gl.shader_invalidate = nullptr;
  gl.primitive_invalidate = nullptr;
  const std::vector<std::pair<const void *, KtBitfield>> expected = {
      {prim, 0xFF},                // the update rebuilds the glyph
      {compiled, 3},               // and the shader changed
      {compiled, 0x80000004u},     // the purge dropped its shadow
      {compiled, 0x80000007u},     // the end: the shader goes
      {prim, 0xFF}};               // and the primitive
  EXPECT_EQ(g_told, expected);
}

}  // namespace
