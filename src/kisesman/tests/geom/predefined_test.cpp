// The pre-defined shapes: slots filled on first request (the rooms' slots together),
// the orientation of the closed shapes, wireframes, slots without a shape, the
// procedural primitives that show a slot and the two instances of the material
// thumbnail.

#include <gtest/gtest.h>

#include "geom/sn_predefined.h"
#include "geom_test.h"
#include "ki_geom_expand.h"
#include "ki_material.h"
#include "kishaddb.h"
#include "kishader.h"
#include "scene/sn_primlist.h"

namespace {

using namespace geomtest;

// Every module is installed before the single start, and the start's result is kept in status
// because a constructor cannot return it. The member's initialiser runs before the constructor's
// body, so the |= begins from 0.
struct ShapesKernel : kitest::KernelUp {
  ShapesKernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryShader);
    status |= KiSystemStart();
  }
  KtStatus status = 0;
};

// Shapes are initialised after the kernel has started and terminated in TearDown, before the
// kernel member is destroyed. The lists that the slots hand out stay theirs: the tests read them
// and never destroy them.
class PreDefined : public ::testing::Test {
 protected:
  ShapesKernel kernel;
  void SetUp() override {
    ASSERT_EQ(kernel.status, 0u);
    ASSERT_EQ(ks_sn_predefined_initialise(), 0u);
  }
  void TearDown() override { EXPECT_EQ(ks_sn_predefined_terminate(), 0u); }

  // The list is a ring and its pointer is the last node, so the walk starts at next and stops
  // after storing the node it was given. A ring of A, B, C is passed as C and comes out in the
  // order A, B, C; a single node points to itself and is stored once. Null gives an empty vector.
  static std::vector<KtPrim *> members(_pref *list) {
    std::vector<KtPrim *> out;
    if (!list) return out;
    for (_pref *n = list->next;; n = n->next) {
      out.push_back(static_cast<KtPrim *>(n->datum));
      if (n == list) break;
    }
    return out;
  }
  // The sense of every polygon of the primitive against the direction from `from`.
  static void expect_facing(KtPrim *p, std::array<float, 3> from, float sign, const char *what) {
    // A sign of 1 asks for polygons facing away from the point and -1 for polygons facing it,
    // since the product must be positive in both cases.
    for (auto &c : polygons(p)) {
      auto m = centre(p, c);
      EXPECT_GT(sign * facing(p, c, {m[0] - from[0], m[1] - from[1], m[2] - from[2]}), 0.0f) << what;
    }
  }
};

TEST_F(PreDefined, RoomSlotsAreMadeTogetherAndKept) {
  _pref *walls = sn_primitive_get_pre_defined_geometry(kSnPreBoxWalls);
  ASSERT_NE(walls, nullptr);
  _pref *floor = sn_primitive_get_pre_defined_geometry(kSnPreBoxFloor);
  ASSERT_NE(floor, nullptr);
  // Asking again must give the very same list, so pointers are compared and not contents. The
  // floor's slot has to survive the walls' request and the reverse.
  EXPECT_EQ(sn_primitive_get_pre_defined_geometry(kSnPreBoxFloor), floor);
  EXPECT_EQ(sn_primitive_get_pre_defined_geometry(kSnPreBoxWalls), walls);
  // The walls are one primitive of four polygons; floor and ceiling have slots of their own.
  EXPECT_EQ(polygons(members(walls)[0]).size(), 4u);
  // The box room faces inwards.
  expect_facing(members(walls)[0], {0, 0, 0}, -1.0f, "walls");
  expect_facing(members(floor)[0], {0, 0, 0}, -1.0f, "floor");
  expect_facing(members(sn_primitive_get_pre_defined_geometry(kSnPreBoxCeiling))[0], {0, 0, 0}, -1.0f, "ceiling");
  // The round room: floor up, wall of three pieces facing in, ceiling down.
  _pref *round_wall = sn_primitive_get_pre_defined_geometry(kSnPreRoundWall);
  // Fatal, so that a missing piece is not passed over by the loop below, which checks only what
  // the list holds.
  ASSERT_EQ(members(round_wall).size(), 3u);
  for (KtPrim *p : members(round_wall)) expect_facing(p, {0, 0, 0}, -1.0f, "round wall");
  expect_facing(members(sn_primitive_get_pre_defined_geometry(kSnPreRoundCeiling))[0], {0, 0, 0}, -1.0f, "ceiling");
  KtBounds b;
  ASSERT_EQ(ks_sn_prim_list_get_bounds(round_wall, b), 0u);
  // Entry 1 is the largest x over all three pieces of the wall, because the bounds are taken of
  // the whole list.
  EXPECT_NEAR(b[1], 0.8535534f, 1e-5);  // the tori's ring and tube reach the cylinder's radius
}

TEST_F(PreDefined, ClosedShapesFaceTheWayTheyShould) {
  // The dome faces inwards, the cube outwards, the square is two-sided.
  expect_facing(members(sn_primitive_get_pre_defined_geometry(kSnPreDome))[0], {0, 0, 0}, -1.0f, "dome");
  expect_facing(members(sn_primitive_get_pre_defined_geometry(kSnPreCube))[0], {0, 0, 0}, 1.0f, "cube");
  expect_facing(members(sn_primitive_get_pre_defined_geometry(kSnPreSphere))[0], {0, 0, 0}, 1.0f, "sphere");
  KtPrim *square = members(sn_primitive_get_pre_defined_geometry(kSnPreSquare))[0];
  // A two-sided square has no wrong side, so the flag is checked in place of a direction.
  EXPECT_TRUE(KiPrimitiveGetSidedness(square));
  // The cylinder is closed: bottom disk down at z -0.5, side out, top disk up at 0.5.
  auto cyl = members(sn_primitive_get_pre_defined_geometry(kSnPreCylinder));
  ASSERT_EQ(cyl.size(), 3u);
  // The members come in a fixed order of bottom, side and top. As the cylinder is centred on the
  // origin, one outward test from there suits all three: down for the bottom, sideways for the
  // side and up for the top.
  expect_facing(cyl[0], {0, 0, 0}, 1.0f, "cylinder bottom");
  expect_facing(cyl[1], {0, 0, 0}, 1.0f, "cylinder side");
  expect_facing(cyl[2], {0, 0, 0}, 1.0f, "cylinder top");
  // A disk is flat, so any one vertex gives its height.
  EXPECT_NEAR(position(cyl[0], vertices(cyl[0])[0])[2], -0.5f, 1e-6);
  EXPECT_NEAR(position(cyl[2], vertices(cyl[2])[0])[2], 0.5f, 1e-6);
  auto cone = members(sn_primitive_get_pre_defined_geometry(kSnPreCone));
  ASSERT_EQ(cone.size(), 2u);
  expect_facing(cone[1], {0, 0, 0}, 1.0f, "cone cap");
}

TEST_F(PreDefined, WireframeSlotsArePolyLinesAndEmptySlotsGiveNull) {
  for (KtNat32 index : {kSnPreWireSquare, kSnPreWireCube, kSnPreWireCylinder, kSnPreWireSphere, kSnPreWireCone}) {
    auto prims = members(sn_primitive_get_pre_defined_geometry(index));
    // A slot that gave null also arrives here as an empty vector, and without this check the loop
    // below would pass without testing anything.
    ASSERT_FALSE(prims.empty()) << index;
    for (KtPrim *p : prims) {
      // One line and a set of lines are different primitive types, and a wire shape may be made of
      // either.
      const KtNat32 type = KiPrimitiveGetFlags(p) & KI_PRIM_TYPE_MASK;
      EXPECT_TRUE(type == KI_PRIM_TYPE_POLY_LINE || type == KI_PRIM_TYPE_POLY_LINE_SET) << index;
    }
  }
  EXPECT_EQ(members(sn_primitive_get_pre_defined_geometry(kSnPreWireCone)).size(), 2u);
  for (KtNat32 index : {0u, 1u, 9u, 15u, 35u, 49u, 50u, 1000u})
    EXPECT_EQ(sn_primitive_get_pre_defined_geometry(index), nullptr) << index;
}

TEST_F(PreDefined, ProceduralPrimitiveHasTheSlotsBoundsAndAnEmptySlotExpandsToNothing) {
  KtPrim *sphere = ks_sn_primitive_create_predefined(kSnPreSphere);
  ASSERT_NE(sphere, nullptr);
  EXPECT_TRUE(KiPrimitiveGetFlags(sphere) & KI_PRIM_FLAG_COMPLEX_PROCEDURAL);
  KtBounds b;
  ASSERT_EQ(KiPrimitiveGetBounds(sphere, b), 0u);
  // On a grid of 32 columns and 16 rows, -x falls halfway between two columns, 5.8 degrees from
  // each, and the nearest rows lie 6 degrees off the equator. That reaches 0.5 * 0.995 * 0.995,
  // about 0.495, which the tolerance of 0.01 allows. The pole at +z is an exact vertex, hence the
  // tighter check after it.
  EXPECT_NEAR(b[0], -0.5f, 0.01f);  // no column sits exactly at -x
  EXPECT_NEAR(b[5], 0.5f, 1e-5);
  _pref *out = KiPrimitiveExpand(sphere, nullptr, 0);
  ASSERT_EQ(members(out).size(), 1u);
  EXPECT_EQ(KiPrimitiveGetFlags(members(out)[0]) & KI_PRIM_TYPE_MASK, KI_PRIM_TYPE_INSTANCE);
  // The expansion belongs to the caller and is released before the primitive it came from.
  KiPrimitiveReferenceDestroy(out, 1);
  KiPrimitiveDestroy(sphere);

  // Slot 9 has no shape, yet the primitive is still made. The empty slot shows only when it is
  // expanded, as a null list.
  KtPrim *none = ks_sn_primitive_create_predefined(9);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(KiPrimitiveExpand(none, nullptr, 0), nullptr);
  KiPrimitiveDestroy(none);
}

TEST_F(PreDefined, MaterialThumbnailExpandsToTwoInstancesTheFirstWithTheMaterial) {
  KtPrim *thumb = ks_sn_primitive_create_predefined(kSnPreMaterialThumbnail);
  ASSERT_NE(thumb, nullptr);
  KtMaterial *m = KiMaterialCreate();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(KiPrimitiveSetMaterial(thumb, m), 0u);
  _pref *out = KiPrimitiveExpand(thumb, nullptr, 0);
  auto instances = members(out);
  ASSERT_EQ(instances.size(), 2u);
  EXPECT_EQ(KiPrimitiveGetMaterial(instances[0]), m);
  // A material set on the procedural primitive reaches only the first instance, so the order of
  // the expansion matters.
  EXPECT_NE(KiPrimitiveGetMaterial(instances[1]), m);
  KiPrimitiveReferenceDestroy(out, 1);
  KiPrimitiveDestroy(thumb);
  // The material goes last, after the instances and the primitive that refer to it.
  KiMaterialDestroy(m);
}

}  // namespace
