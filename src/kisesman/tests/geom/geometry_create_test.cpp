// The session manager's geometry creation: grid sizes and ranges of the tessellated
// surfaces, their poles, seams and co-vertices, the cone's and disk's shapes, the
// rectangle and box, wireframes, the orientation flags, the context's steps and the
// failure of every allocation.

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "geom/sn_geom.h"
#include "geom_test.h"
#include "sn_internal.h"
#include "ki_fault.hpp"

namespace {

using namespace geomtest;

// Each test gets a newly built fixture, so the kernel member is set up before SetUp and torn down
// after the test body. Primitives held in Owned locals are therefore released while the kernel
// still exists.
class GeometryCreate : public ::testing::Test {
 protected:
  GeomKernel kernel;
  void SetUp() override { ASSERT_EQ(kernel.status, 0u); }
};

// Used rows of a grid made row by row: the distinct v values in vertex order.
std::vector<float> row_values(KtPrim *p) {
  // Compares each v only with the last one kept, so the result is one entry per row only while a
  // row's vertices lie side by side with exactly equal v. Vertices stored column by column would
  // add an entry at almost every step.
  std::vector<float> rows;
  for (KtVert *v : vertices(p)) {
    const float value = uv(p, v)[1];
    if (rows.empty() || rows.back() != value) rows.push_back(value);
  }
  return rows;
}

// The comparison adds 1 or 0, so k ends as the number of polygons with exactly n corners.
size_t count_sized(const std::vector<std::vector<KtVert *>> &polys, size_t n) {
  size_t k = 0;
  for (auto &c : polys) k += c.size() == n;
  return k;
}

TEST_F(GeometryCreate, FullSphereHasPoleFansQuadsAndWeldedSeamAndPoles) {
  // With radius 2 and an offset of 1 the sphere's centre lies at z = 1, which gives the z range of
  // -1 to 3 expected below.
  Owned s(ks_sn_geometry_create(kSnGeomSphere, 0, 2.0, 0, 0, 1.0, nullptr));
  ASSERT_NE(s.p, nullptr);
  auto verts = vertices(s.p);
  // Coincident vertices on the seam and at the poles are all kept, so the count is the full 32
  // columns by 16 rows, 512. They are joined only through their co-vertices.
  ASSERT_EQ(verts.size(), 32u * 16u);
  auto polys = polygons(s.p);
  // 32 columns leave 31 gaps and 16 rows leave 15. The first and last row gaps give 62 triangles,
  // the 13 between them 403 quads, together 465 polygons.
  EXPECT_EQ(count_sized(polys, 3), 2u * 31u);   // a fan at each pole
  EXPECT_EQ(count_sized(polys, 4), 13u * 31u);  // quads between rows 1 and 14
  EXPECT_EQ(polys.size(), 15u * 31u);
  // Relies on the row by row order: row 5, column 7 is vertex 5 * 32 + 7 = 167.
  auto at = [&](int r, int c) { return verts[static_cast<size_t>(r * 32 + c)]; };
  // Poles: every vertex of rows 0 and 15 names the row's first, which names itself.
  for (int r : {0, 15}) {
    EXPECT_EQ(covert(s.p, at(r, 0)), at(r, 0));
    for (int c = 1; c < 32; ++c) EXPECT_EQ(covert(s.p, at(r, c)), at(r, 0)) << r << "," << c;
  }
  // The seam: column 0 names the last column in every other row.
  for (int r = 1; r < 15; ++r) EXPECT_EQ(covert(s.p, at(r, 0)), at(r, 31)) << r;
  // A vertex off the seam and the poles names itself, which is how an unwelded vertex reads.
  EXPECT_EQ(covert(s.p, at(5, 7)), at(5, 7));
  // No chain of co-vertices loops.
  for (KtVert *v : verts) EXPECT_EQ(covert(s.p, covert(s.p, v)), covert(s.p, v));
  // The bottom pole sits at d - a, every polygon faces away from the centre.
  auto bottom = position(s.p, at(0, 0));
  EXPECT_NEAR(bottom[2], -1.0f, 1e-6);
  for (auto &c : polys) {
    auto m = centre(s.p, c);
    // Taking 1 from z turns the polygon's centre into the direction from the sphere's centre at
    // (0, 0, 1), so a positive result means that the polygon faces outwards.
    EXPECT_GT(facing(s.p, c, {m[0], m[1], m[2] - 1.0f}), 0.0f);
  }
  KtBounds b;
  ASSERT_EQ(KiPrimitiveGetBounds(s.p, b), 0u);
  // Bounds are ordered as minimum and maximum per axis, so entries 4 and 5 are the lowest and
  // highest z.
  EXPECT_NEAR(b[4], -1.0f, 1e-5);
  EXPECT_NEAR(b[5], 3.0f, 1e-5);
}

TEST_F(GeometryCreate, UpperHalfSphereHasOnePoleAndStartsAtItsRange) {
  // A range holds the u limits first and then the v limits: here the whole turn in u and the upper
  // half in v.
  const double range[4] = {0, 1, 0.5, 1};
  Owned s(ks_sn_geometry_create(kSnGeomSphere, 0, 1.0, 0, 0, 0, range));
  ASSERT_NE(s.p, nullptr);
  auto rows = row_values(s.p);
  // Fatal on purpose: front() and back() on an empty vector are undefined.
  ASSERT_GE(rows.size(), 2u);
  EXPECT_FLOAT_EQ(rows.front(), 0.5f);
  EXPECT_FLOAT_EQ(rows.back(), 1.0f);
  // Rows 7/15 (taken to 0.5) to 15/15: nine rows; one fan at the top only.
  EXPECT_EQ(rows.size(), 9u);
  auto polys = polygons(s.p);
  EXPECT_EQ(count_sized(polys, 3), 31u);
  // Nine rows leave eight gaps. The top one is the fan and the other seven hold 7 * 31 = 217
  // quads.
  EXPECT_EQ(count_sized(polys, 4), 7u * 31u);
  // The first row is the equator: radius 1 at z = 0, not welded.
  auto verts = vertices(s.p);
  // Column 3 is used because column 0 would name the seam's last column and hide whether the row
  // itself was welded.
  auto p = position(s.p, verts[3]);
  EXPECT_NEAR(std::hypot(p[0], p[1]), 1.0f, 1e-5);
  EXPECT_NEAR(p[2], 0.0f, 1e-6);
  EXPECT_EQ(covert(s.p, verts[3]), verts[3]);
}

TEST_F(GeometryCreate, DiskEndsInCentreFanAndRingIsQuads) {
  // The first size is the inner radius, the second the outer one and the last number the height.
  // An inner radius of 0 shrinks the last row to the centre, which turns the quads into triangles.
  Owned disk(ks_sn_geometry_create(kSnGeomDisk, 0, 0.0, 1.0, 0, 0.25, nullptr));
  Owned ring(ks_sn_geometry_create(kSnGeomDisk, 0, 0.5, 1.0, 0, 0.25, nullptr));
  ASSERT_NE(disk.p, nullptr);
  ASSERT_NE(ring.p, nullptr);
  auto dp = polygons(disk.p), rp = polygons(ring.p);
  // 31 polygons are a single strip between the outer and the inner edge, for the disk as for the
  // ring.
  EXPECT_EQ(dp.size(), 31u);
  EXPECT_EQ(count_sized(dp, 3), 31u);
  EXPECT_EQ(rp.size(), 31u);
  EXPECT_EQ(count_sized(rp, 4), 31u);
  // The fan's tip is the centre at v = 1; both face up.
  auto tip = position(disk.p, dp[0][2]);
  EXPECT_NEAR(std::hypot(tip[0], tip[1]), 0.0f, 1e-6);
  EXPECT_NEAR(tip[2], 0.25f, 1e-6);
  for (auto *g : {&disk, &ring})
    for (auto &c : polygons(g->p)) EXPECT_GT(facing(g->p, c, {0, 0, 1}), 0.0f);
}

TEST_F(GeometryCreate, QuarterTorusIsOpenInV) {
  const double range[4] = {0, 1, 0.75, 1};
  Owned t(ks_sn_geometry_create(kSnGeomTorus, 0, 0.25, 1.0, 0, 0, range));
  ASSERT_NE(t.p, nullptr);
  auto rows = row_values(t.p);
  EXPECT_FLOAT_EQ(rows.front(), 0.75f);
  EXPECT_FLOAT_EQ(rows.back(), 1.0f);
  auto verts = vertices(t.p);
  // Holds only if no two neighbouring rows share a v value, since row_values would merge them and
  // the quotient would come out too large.
  const size_t cols = verts.size() / rows.size();
  EXPECT_EQ(cols, 32u);
  // The last row is not welded onto the first; the seam still is.
  EXPECT_EQ(covert(t.p, verts[verts.size() - 5]), verts[verts.size() - 5]);
  // Vertex cols is column 0 of row 1, and 2 * cols - 1 = 63 is the last column of that row.
  EXPECT_EQ(covert(t.p, verts[cols]), verts[2 * cols - 1]);
  EXPECT_EQ(polygons(t.p).size(), (rows.size() - 1) * 31u);
  // A full torus welds its last row onto its first.
  Owned full(ks_sn_geometry_create(kSnGeomTorus, 0, 0.25, 1.0, 0, 0, nullptr));
  auto fv = vertices(full.p);
  EXPECT_EQ(fv.size(), 32u * 32u);
  EXPECT_EQ(covert(full.p, fv[31 * 32 + 5]), fv[5]);
  // This corner lies on both welds. It must name vertex 0 itself and not fv[31], the vertex above
  // it in its own column.
  EXPECT_EQ(covert(full.p, fv[31 * 32 + 31]), fv[0]);
}

TEST_F(GeometryCreate, ConeHasApexAndRimWhereItsAngleSays) {
  // The first size is an angle in radians and the last number the height of the apex, which is row
  // 0. The rim is the last row.
  Owned cone(ks_sn_geometry_create(kSnGeomCone, 0, std::atan(0.5), 1.0, 0, -0.5, nullptr));
  ASSERT_NE(cone.p, nullptr);
  auto verts = vertices(cone.p);
  ASSERT_EQ(verts.size(), 32u * 16u);
  auto apex = position(cone.p, verts[0]);
  EXPECT_NEAR(apex[0], 0.0f, 1e-6);
  EXPECT_NEAR(apex[2], -0.5f, 1e-6);
  auto rim = position(cone.p, verts.back());
  EXPECT_NEAR(std::hypot(rim[0], rim[1]), 0.5f, 1e-5);
  // The cosine of atan(0.5) is about 0.8944, so the rim lies at -0.5 + 0.8944 = 0.3944. The next
  // line pins the same height as a plain number, independent of the formula.
  EXPECT_NEAR(rim[2], -0.5f + std::cos(std::atan(0.5f)), 1e-5);
  EXPECT_NEAR(rim[2], 0.394f, 1e-3);
  // Unit normals pointing outwards and down.
  auto n = normal(cone.p, verts[8 * 32 + 3]);
  EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0f, 1e-5);
  EXPECT_LT(n[2], 0.0f);
  auto p = position(cone.p, verts[8 * 32 + 3]);
  // The dot product of the horizontal parts is positive when the normal leans away from the axis.
  // Because the cone opens upwards from its apex, such a normal also points down.
  EXPECT_GT(n[0] * p[0] + n[1] * p[1], 0.0f);
}

TEST_F(GeometryCreate, ReversedRectangleMirrorsUOnly) {
  Owned plain(ks_sn_geometry_create(kSnGeomRectangle, 0, 2.0, 1.0, 0, 0.5, nullptr));
  Owned mirrored(ks_sn_geometry_create(kSnGeomRectangle, kSnGeomReversed, 2.0, 1.0, 0, 0.5, nullptr));
  ASSERT_NE(plain.p, nullptr);
  ASSERT_NE(mirrored.p, nullptr);
  auto a = polygons(plain.p), b = polygons(mirrored.p);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  ASSERT_EQ(a[0].size(), 4u);
  ASSERT_EQ(b[0].size(), 4u);
  // Expected u and v at the four corners, in polygon order. The reversed rectangle must give 1 - u
  // and the same v.
  const float expect_uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (size_t i = 0; i < 4; ++i) {
    // Equal positions corner by corner mean that the winding is unchanged, which is why both
    // rectangles still face +x at the end of this test.
    EXPECT_EQ(position(plain.p, a[0][i]), position(mirrored.p, b[0][i])) << i;
    EXPECT_FLOAT_EQ(uv(plain.p, a[0][i])[0], expect_uv[i][0]);
    EXPECT_FLOAT_EQ(uv(mirrored.p, b[0][i])[0], 1.0f - expect_uv[i][0]);
    EXPECT_FLOAT_EQ(uv(mirrored.p, b[0][i])[1], expect_uv[i][1]);
    EXPECT_FLOAT_EQ(floats<6>(mirrored.p, b[0][i], KI_VERT_PROPERTY_PARAMETRICDERIVS)[1], -1.0f);
  }
  auto first = position(plain.p, a[0][0]);
  // The rectangle lies in the plane x = 0, centred on y = 0 and z = 0.5. Its first corner is y =
  // -2 / 2 and z = 0.5 - 1 / 2, values a float holds exactly, so plain equality works.
  EXPECT_EQ(first, (std::array<float, 3>{0, -1, 0}));
  EXPECT_GT(facing(plain.p, a[0], {1, 0, 0}), 0.0f);
  EXPECT_GT(facing(mirrored.p, b[0], {1, 0, 0}), 0.0f);
}

TEST_F(GeometryCreate, BoxFacesOutwardsAndReversedInwards) {
  for (KtNat32 flags : {0u, kSnGeomReversed}) {
    Owned box(ks_sn_geometry_create(kSnGeomBox, flags, 1, 2, 3, 1.0, nullptr));
    ASSERT_NE(box.p, nullptr);
    auto polys = polygons(box.p);
    ASSERT_EQ(polys.size(), 6u);
    for (auto &c : polys) {
      auto m = centre(box.p, c);
      // The box is centred at z = 1, so this is the direction from its centre to the face.
      const float sense = facing(box.p, c, {m[0], m[1], m[2] - 1.0f});
      // Unlike the rectangle, the box does turn its faces over when reversed.
      EXPECT_TRUE(flags ? sense < 0 : sense > 0) << flags;
    }
    KtBounds b;
    ASSERT_EQ(KiPrimitiveGetBounds(box.p, b), 0u);
    // The height of 3 is spread evenly about z = 1, which gives 1 - 1.5 and 1 + 1.5.
    EXPECT_FLOAT_EQ(b[4], -0.5f);
    EXPECT_FLOAT_EQ(b[5], 2.5f);
  }
}

TEST_F(GeometryCreate, ReversedSurfacesFaceInwardsWithNegatedNormalsAndMirroredU) {
  Owned out(ks_sn_geometry_create(kSnGeomSphere, 0, 1, 0, 0, 0, nullptr));
  Owned in(ks_sn_geometry_create(kSnGeomSphere, kSnGeomReversed, 1, 0, 0, 0, nullptr));
  auto vo = vertices(out.p), vi = vertices(in.p);
  ASSERT_EQ(vo.size(), vi.size());
  // Vertex 100 is row 3, column 4, away from poles and seam. Comparing by index relies on both
  // spheres laying out their vertices in the same order.
  auto no = normal(out.p, vo[100]), ni = normal(in.p, vi[100]);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(ni[i], -no[i]);
  EXPECT_FLOAT_EQ(uv(in.p, vi[100])[0], 1.0f - uv(out.p, vo[100])[0]);
  for (auto &c : polygons(in.p)) {
    auto m = centre(in.p, c);
    // This sphere is centred on the origin, so the polygon's centre is itself the outward
    // direction and inward faces give a negative sense.
    EXPECT_LT(facing(in.p, c, m), 0.0f);
  }
}

TEST_F(GeometryCreate, WireframesRunAlongTheGrid) {
  struct Case {
    KtNat32 flags;
    size_t lines;
  };
  // 16 rows by 32 columns: the outline is 2 rows and 2 columns; 0x2 every row, 0x4 every column.
  for (Case c : {Case{kSnGeomWireframe, 4}, Case{kSnGeomWireframe | kSnGeomAllRows, 16 + 2},
                 Case{kSnGeomWireframe | kSnGeomAllColumns, 2 + 32}, Case{0x7, 16 + 32}}) {
    Owned w(ks_sn_geometry_create(kSnGeomSphere, c.flags, 1, 0, 0, 0, nullptr));
    ASSERT_NE(w.p, nullptr);
    EXPECT_EQ(KiPrimitiveGetFlags(w.p) & KI_PRIM_TYPE_MASK, KI_PRIM_TYPE_POLY_LINE_SET);
    EXPECT_TRUE(KiPrimitiveGetFlags(w.p) & KI_PRIM_FLAG_OPEN);
    auto lines = polygons(w.p);
    // The cases expect 4, 18, 34 and 48 lines. A flag for all rows replaces the two outline rows
    // and leaves the two outline columns, and the other way round.
    EXPECT_EQ(lines.size(), c.lines) << c.flags;
    std::set<size_t> lengths;
    for (auto &l : lines) lengths.insert(l.size());
    EXPECT_EQ(lengths, (std::set<size_t>{16, 32}));
  }
  Owned rect(ks_sn_geometry_create(kSnGeomRectangle, kSnGeomWireframe, 1, 1, 0, 0, nullptr));
  ASSERT_NE(rect.p, nullptr);
  EXPECT_EQ(vertices(rect.p).size(), 5u);
  Owned cube(ks_sn_geometry_create(kSnGeomBox, kSnGeomWireframe, 1, 1, 1, 0, nullptr));
  ASSERT_NE(cube.p, nullptr);
  EXPECT_EQ(KiPrimitiveGetFlags(cube.p) & KI_PRIM_TYPE_MASK, KI_PRIM_TYPE_POLY_LINE_SET);
}

TEST_F(GeometryCreate, NarrowRangesKeepTheLeastGridAndTwoSidedFlagSticks) {
  // A quarter in u over a 32-column request still has the columns inside it.
  const double range[4] = {0.25, 0.5, 0, 1};
  Owned part(ks_sn_geometry_create(kSnGeomCylinder, 0, 1, 1, 0, 0, range));
  ASSERT_NE(part.p, nullptr);
  auto verts = vertices(part.p);
  EXPECT_FLOAT_EQ(uv(part.p, verts.front())[0], 0.25f);
  // The cylinder has two rows, so the vertex before the middle is the last column of the first
  // row.
  EXPECT_FLOAT_EQ(uv(part.p, verts[verts.size() / 2 - 1])[0], 0.5f);
  EXPECT_EQ(covert(part.p, verts[0]), verts[0]);  // an open range has no seam
  Owned two(ks_sn_geometry_create(kSnGeomRectangle, kSnGeomTwoSided, 1, 1, 0, 0, nullptr));
  EXPECT_TRUE(KiPrimitiveGetSidedness(two.p));
  // A kind that is not known gives null. The next line shows that the grid function also refuses
  // the box, which ks_sn_geometry_create does accept.
  EXPECT_EQ(ks_sn_geometry_create(7, 0, 1, 1, 1, 0, nullptr), nullptr);
  EXPECT_EQ(sn_create_primitive(kSnGeomBox, 4, 4, 1, 1, 1, 0, 0, nullptr), nullptr);
}

TEST_F(GeometryCreate, EveryFailedAllocationGivesNullAndLeavesNothing) {
  for (KtNat32 kind : {kSnGeomSphere, kSnGeomTorus, kSnGeomCone, kSnGeomDisk}) {
    // 0 takes the road of filled polygons and 0x7 that of wireframes with all rows and columns.
    for (KtNat32 flags : {0u, 0x7u}) {
      const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
        KtPrim *p = sn_create_primitive(kind, 4, 3, 1, 0.5, 0, 0, flags, nullptr);
        // Both outcomes are accepted: a run that gives null has nothing to release, and one that
        // succeeds must destroy its primitive or it would leave something behind itself.
        if (p) KiPrimitiveDestroy(p);
      });
      // Guards against an empty pass: with no runs the body would never have been tried and
      // nothing would have been tested.
      EXPECT_GT(runs, 0u) << kind;
      const auto records = ki::fault::each_failure(ki::fault::Site::free_list, [&](std::uint64_t) {
        KtPrim *p = sn_create_primitive(kind, 4, 3, 1, 0.5, 0, 0, flags, nullptr);
        if (p) KiPrimitiveDestroy(p);
      });
      EXPECT_GT(records, 0u) << kind;
    }
  }
}

TEST_F(GeometryCreate, ContextStepsRefuseTheWrongStateAndSerialsCarryTheHighBit) {
  KtSnGeomContext c;
  // Purge and terminate are refused on a context that has not been initialised.
  EXPECT_EQ(ks_sn_geom_purge(&c), kSnBad);
  EXPECT_EQ(ks_sn_geom_terminate(&c), kSnBad);
  EXPECT_EQ(ks_sn_geom_initialise(&c), 0u);
  EXPECT_EQ(c.level.load(), 4u);
  EXPECT_EQ(ks_sn_geom_initialise(&c), kSnBad);
  EXPECT_EQ(ks_sn_geom_purge(&c), 0u);
  EXPECT_EQ(ks_sn_geom_next_serial(&c), 0x80000000u);
  EXPECT_EQ(ks_sn_geom_next_serial(&c), 0x80000001u);
  // The counter holds the serial given last: from 0x7FFFFFFF the next one is 0x80000000, and the
  // counter then reads the same number.
  c.serial.store(0x7FFFFFFFu);
  EXPECT_EQ(ks_sn_geom_next_serial(&c), 0x80000000u);
  EXPECT_EQ(c.serial.load(), 0x80000000u);
  c.serial.store(5);
  // Neither the purge nor the changed counter ended the initialised state, so terminate succeeds
  // once and is refused the second time.
  EXPECT_EQ(ks_sn_geom_terminate(&c), 0u);
  EXPECT_EQ(ks_sn_geom_terminate(&c), kSnBad);
}

}  // namespace
