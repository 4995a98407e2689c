// The public creators: sub-patch counts of meshes, ranges, crease parameters and
// surface flags; face edges of uv curves, trimming loops and bicubic bases.

#include "ki_diag_capture.h"
#include "pt_test.h"
#include "sf_topo.h"

namespace {

using namespace pttest;
using V = std::vector<double>;

struct Create : Running {};

// The cast to T is unchecked, so the caller must name the type the property really holds. When the
// property is itself a pointer, T is a pointer type and the result points at that pointer. A
// failed lookup and a null value both give nullptr.
template <typename T> const T *prop(KtPrim *p, KtNat32 code) {
  _data v = ki::data_none();
  if (KiPrimitiveGetProperty(p, code, &v) != 0 || !v.value.ptr) return nullptr;
  return static_cast<const T *>(v.value.ptr);
}

// Needs a primitive that has the data property, since the pointer from prop is dereferenced at
// once.
KtPatch *data_of(KtPrim *p) { return *prop<KtPatch *>(p, KI_SURF_PROPERTY_DATA); }

// Copies the crease array out, so the result stays usable after the primitive is destroyed. A
// missing count or array gives an empty vector, which lets a test compare "no creases" with V{}.
V discs(KtPrim *p, KtNat32 count_code, KtNat32 array_code) {
  const KtNat32 *n = prop<KtNat32>(p, count_code);
  const KtDouble *const *a = prop<KtDouble *>(p, array_code);
  if (!n || !a || !*a) return {};
  return V(*a, *a + *n);
}

// A grid of nu x nv points in the plane z = height(i, j).
template <typename H> V grid_of(KtNat32 nu, KtNat32 nv, H height) {
  V g;
  // The u index runs fastest, so point (i, j) starts at value 3 * (j * nu + i). Tests that
  // overwrite single coordinates depend on this: in a 4 x 4 grid point (0, 2) starts at 24.
  for (KtNat32 j = 0; j < nv; ++j)
    for (KtNat32 i = 0; i < nu; ++i) g.insert(g.end(), {double(i), double(j), height(i, j)});
  return g;
}
V flat(KtNat32 nu, KtNat32 nv) {
  return grid_of(nu, nv, [](KtNat32, KtNat32) { return 0.0; });
}

TEST_F(Create, MeshesCountTheirSubPatches) {
  // An open bicubic direction has (nu - 4) / step + 1 sub-patches: 7 points by 3 give 2 and 5
  // points by 1 give 2, while 8 by 3 leaves a remainder and is refused. A wrapped one has nu /
  // step, so 12 by 3 gives 4. Bilinear meshes count nu - 1 open and nu wrapped.
  const struct {
    bool cubic;
    KtNat32 nu, step, wrap;
    int expected;  // -1: none
  } rows[] = {{false, 3, 1, 0, 2}, {false, 3, 1, 1, 3}, {false, 1, 1, 0, -1}, {true, 7, 3, 0, 2},
              {true, 8, 3, 0, -1}, {true, 12, 3, 1, 4}, {true, 5, 1, 0, 2},   {true, 4, 0, 0, -1}};
  for (const auto &r : rows) {
    // Four rows serve both kinds of mesh: the bicubic call reads all 4 and the bilinear call is
    // told of 2, which is one sub-patch in v either way.
    const V g = flat(std::max(r.nu, 1u), 4);
    KtPrim *p = r.cubic ? KiPrimitiveCreateBiCubicMesh(0, r.nu, r.step, r.wrap, 4, 1, 0, g.data())
                        : KiPrimitiveCreateBiLinearMesh(0, r.nu, r.wrap, 2, 0, g.data());
    if (r.expected < 0) {
      EXPECT_EQ(p, nullptr) << r.nu << "/" << r.step;
      continue;
    }
    ASSERT_NE(p, nullptr) << r.nu << "/" << r.step;
    EXPECT_EQ(data_of(p)->nu, r.expected) << r.nu << "/" << r.step;
    EXPECT_EQ(data_of(p)->nv, 1) << r.nu;
    // The flat grid's first and last columns lie apart, so the closed flag has to follow the wrap
    // argument here and not the positions of the points.
    EXPECT_EQ(KiPrimitiveGetSurfaceFlags(p, KI_SURF_FLAG_U_CLOSED) != 0, r.wrap != 0) << r.nu;
    KiPrimitiveDestroy(p);
  }
}

TEST_F(Create, MeshCreasesAreTheSubPatchBordersWhereTheSurfaceFolds) {
  // 7 x 7 points, step 3: 2 x 2 bicubic sub-patches; the candidates are 0.5 and 0.5.
  const V folded = grid_of(7, 7, [](KtNat32 i, KtNat32) { return i <= 3 ? 0.0 : double(i) - 3; });
  KtPrim *p = KiPrimitiveCreateBiCubicMesh(0, 7, 3, 0, 7, 3, 0, folded.data());
  ASSERT_NE(p, nullptr);
  // The height is 0 up to column 3 and then climbs by 1 a column. Column 3 is shared by the two
  // sub-patches, so the normal turns exactly at u = 1/2. The height does not depend on j, so the
  // candidate in v is dropped.
  EXPECT_EQ(discs(p, KI_SURF_PROPERTY_NUM_U_DISC, KI_SURF_PROPERTY_U_DISC), (V{0.5}));
  EXPECT_EQ(discs(p, KI_SURF_PROPERTY_NUM_V_DISC, KI_SURF_PROPERTY_V_DISC), V{}) << "smooth across v = 0.5";
  KiPrimitiveDestroy(p);
  // With the checks switched off every candidate stays.
  ASSERT_EQ(KsSetPatchNormDiscTol(0), 0u);
  const V smooth = flat(7, 7);
  p = KiPrimitiveCreateBiCubicMesh(0, 7, 3, 0, 7, 3, 0, smooth.data());
  // This grid has no fold at all, so 0.5 can appear in both directions only because no candidate
  // was tested.
  EXPECT_EQ(discs(p, KI_SURF_PROPERTY_NUM_U_DISC, KI_SURF_PROPERTY_U_DISC), (V{0.5}));
  EXPECT_EQ(discs(p, KI_SURF_PROPERTY_NUM_V_DISC, KI_SURF_PROPERTY_V_DISC), (V{0.5}));
  KiPrimitiveDestroy(p);
}

TEST_F(Create, FlagsOfBilinearGrids) {
  const V planar = flat(3, 3);
  V row0_collapsed = grid_of(3, 3, [](KtNat32 i, KtNat32 j) { return 0.1 * i * j * j; });
  // In row 0 the y values are already 0, so clearing x and z puts its three points at the origin.
  // The other rows keep z = 0.1 * i * j * j, for example 0.8 at (2, 2), which also keeps the grid
  // from being planar.
  for (int i = 0; i < 3; ++i) row0_collapsed[size_t(3 * i)] = row0_collapsed[size_t(3 * i + 2)] = 0;
  KtPrim *a = KiPrimitiveCreateBiLinearMesh(0, 3, 0, 3, 0, planar.data());
  KtPrim *b = KiPrimitiveCreateBiLinearMesh(0, 3, 0, 3, 0, row0_collapsed.data());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(KiPrimitiveGetSurfaceFlags(a, KI_SURF_FLAG_PLANAR), KI_SURF_FLAG_PLANAR);
  // The mask covers the poles of all borders, so equality also proves that the other borders were
  // not taken for poles.
  EXPECT_EQ(KiPrimitiveGetSurfaceFlags(b, KI_SURF_FLAG_POLES), KI_SURF_FLAG_POLE_V_MIN);
  EXPECT_EQ(KiPrimitiveGetSurfaceFlags(b, KI_SURF_FLAG_PLANAR), 0u);
  const KtFloat *box = prop<KtFloat>(a, KI_PRIM_PROPERTY_BOUNDS);
  ASSERT_NE(box, nullptr);
  // The bounds are minimum and maximum pairs for x, y and z: a 3 x 3 grid spans 0 to 2 in x and y
  // and has no height.
  EXPECT_EQ(std::vector<KtFloat>(box, box + 6), (std::vector<KtFloat>{0, 2, 0, 2, 0, 0}));
  KiPrimitiveDestroy(a);
  KiPrimitiveDestroy(b);
  KtPrim *single = KiPrimitiveCreateBiLinearPatch(0, V{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}.data());
  // The wide mask makes this an exact test: a closed or pole flag within those bits would fail it
  // as surely as a missing linear flag.
  EXPECT_EQ(KiPrimitiveGetSurfaceFlags(single, 0xFFFu),
            KI_SURF_FLAG_U_LINEAR | KI_SURF_FLAG_V_LINEAR | KI_SURF_FLAG_PLANAR);
  KiPrimitiveDestroy(single);
}

TEST_F(Create, BSplinePatchesClampTheirRangeAndDecideOnlyTheBordersItReaches) {
  // u-min column collapsed to one point and the grid closed in u: 0x08 and 0x10 when
  // the range reaches both u ends.
  V g = grid_of(4, 4, [](KtNat32 i, KtNat32 j) { return 0.2 * i + 0.1 * j * j; });
  // A row holds 4 points, so 3 * (4 * j) is the x of the first point in row j. All three
  // coordinates must be cleared, because y differs from row to row and would keep the column from
  // collapsing.
  for (KtNat32 j = 0; j < 4; ++j) g[3 * (4 * j)] = g[3 * (4 * j) + 1] = g[3 * (4 * j) + 2] = 0;
  const V t = {0, 0, 0, 0, 1, 1, 1, 1};
  // Only the u range varies between the calls. The v range stays at the full 0 to 1, so
  // differences in the flags come from u alone.
  auto make = [&](double u0, double u1) {
    return KiPrimitiveCreateBSplinePatch(0, 4, 4, t.data(), u0, u1, 4, 4, t.data(), 0, 1, g.data());
  };
  // A range whose start lies above its end is refused and not swapped.
  EXPECT_EQ(make(0.2, 0.1), nullptr);
  // The start -5 lies far below the first knot and is moved to 0. The range then reaches the
  // collapsed column, so the pole is found as it would be for 0 to 1.
  KtPrim *clamped = make(-5, 1);
  ASSERT_NE(clamped, nullptr);
  EXPECT_EQ(prop<KtDouble>(clamped, KI_SURF_PROPERTY_UV_BOUND)[0], 0);
  EXPECT_EQ(KiPrimitiveGetSurfaceFlags(clamped, KI_SURF_FLAG_POLE_U_MIN), KI_SURF_FLAG_POLE_U_MIN);
  KiPrimitiveDestroy(clamped);
  // Both ends inside: no u pole decided; one end inside: the poles still are.
  KtPrim *inside = make(0.2, 0.8), *one_end = make(0, 0.8);
  EXPECT_EQ(KiPrimitiveGetSurfaceFlags(inside, KI_SURF_FLAG_POLE_U_MIN), 0u);
  EXPECT_EQ(KiPrimitiveGetSurfaceFlags(one_end, KI_SURF_FLAG_POLE_U_MIN), KI_SURF_FLAG_POLE_U_MIN);
  KiPrimitiveDestroy(inside);
  KiPrimitiveDestroy(one_end);
  // A C0 knot gives a crease candidate, kept where the surface folds.
  const V fold = grid_of(4, 3, [](KtNat32 i, KtNat32) { return i >= 2 ? double(i) : 0.0; });
  // Four points of order 2 need 6 knots, and 0.5 is there twice. Below it the surface runs over
  // columns 0 and 1, where z is 0; above it over columns 2 and 3, where z goes from 2 to 3. The
  // normal differs on the two sides, so the candidate stays.
  V knots_u = {0, 0, 0.5, 0.5, 1, 1};
  KtPrim *creased = KiPrimitiveCreateBSplinePatch(0, 4, 2, knots_u.data(), 0, 1, 3, 2, V{0, 0, 0.5, 1, 1}.data(), 0,
                                                  1, fold.data());
  ASSERT_NE(creased, nullptr);
  EXPECT_EQ(discs(creased, KI_SURF_PROPERTY_NUM_U_DISC, KI_SURF_PROPERTY_U_DISC), (V{0.5}));
  KiPrimitiveDestroy(creased);
}

TEST_F(Create, ABezierPrimitiveIsTheBicubicPatchWithBezierBases) {
  // The products of sine and cosine give a surface that bends in both directions, so the second
  // derivatives compared below are not trivially 0.
  const V g = grid_of(4, 4, [](KtNat32 i, KtNat32 j) { return std::sin(double(i)) * std::cos(double(j)); });
  KtPrim *bezier = KiPrimitiveCreateBezierPatch(0, 4, 4, g.data());
  KtPrim *cubic = KiPrimitiveCreateBiCubicPatch(0, g.data());
  ASSERT_NE(bezier, nullptr);
  ASSERT_NE(cubic, nullptr);
  for (double u : {0.0, 0.3, 0.75})
    for (double v : {0.1, 0.5, 1.0}) {
      const double uv[2] = {u, v};
      Eval a{}, b{};
      ASSERT_EQ(KiPrimitiveSurfaceDerivs2(bezier, uv, a.p, a.du, a.dv, a.duu, a.duv, a.dvv), 0u);
      ASSERT_EQ(KiPrimitiveSurfaceDerivs2(cubic, uv, b.p, b.du, b.dv, b.duu, b.duv, b.dvv), 0u);
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(a.p[c], b.p[c], 1e-12);
        EXPECT_NEAR(a.duu[c], b.duu[c], 1e-11);
        EXPECT_NEAR(a.duv[c], b.duv[c], 1e-11);
      }
    }
  // Bases belong to bicubic primitives only.
  const KtDouble *cr = nullptr, *u = nullptr, *v = nullptr;
  EXPECT_EQ(KiGetStandardCubicBasis(4, &cr), 0x40000012u);
  ASSERT_EQ(KiGetStandardCubicBasis(2, &cr), 0u);
  // These four values are the first row of the Catmull-Rom matrix, which tells index 2 apart from
  // the other standard bases.
  EXPECT_EQ(V(cr, cr + 4), (V{-0.5, 1.5, -1.5, 0.5}));
  // The Bezier primitive is refused although it evaluates like the bicubic patch: what counts is
  // the kind it was created as.
  EXPECT_EQ(KiPrimitiveSetBases(bezier, cr, cr), 0x40000012u);
  KtPrim *flat_patch = KiPrimitiveCreateBiLinearPatch(0, V{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}.data());
  EXPECT_EQ(KiPrimitiveSetBases(flat_patch, cr, cr), 0x40000012u);
  // Both matrices must be given; a null one does not mean "keep the present basis".
  EXPECT_EQ(KiPrimitiveSetBases(cubic, cr, nullptr), 0x40000012u);
  // The patch goes on pointing at this vector, as the check on u shows, so it has to outlive the
  // primitive. The changed first entry makes it differ from the standard matrix in content as well
  // as in address.
  V mine(cr, cr + 16);
  mine[0] = -0.75;
  ASSERT_EQ(KiPrimitiveSetBases(cubic, mine.data(), cr), 0u);
  ASSERT_EQ(KiPrimitiveGetBases(cubic, &u, &v), 0u);
  EXPECT_EQ(u, mine.data()) << "the caller's matrix, referenced";
  EXPECT_EQ(v, cr);
  const V mg = flat(7, 4);
  KtPrim *mesh = KiPrimitiveCreateBiCubicMesh(0, 7, 3, 0, 4, 1, 0, mg.data());
  ASSERT_EQ(KiPrimitiveSetBases(mesh, cr, cr), 0u);
  // The cast holds only because this primitive was created as a mesh; data_of gives the general
  // patch type.
  auto *m = reinterpret_cast<KtPatchMesh *>(data_of(mesh));
  // Seven points by step 3 make 2 sub-patches in u and 4 points make 1 in v. Setting the bases on
  // the mesh has to reach both of them.
  for (KtNat32 n = 0; n < 2; ++n) EXPECT_EQ(static_cast<KtBiCubicPatch *>(m->patches[n])->u_basis, cr);
  for (KtPrim *p : {bezier, cubic, flat_patch, mesh}) KiPrimitiveDestroy(p);
}

/* ---- face edges and trimming ------------------------------------------------------------------------------------ */

std::vector<KtSfFaceEdge *> edges(KtSfFaceLoop *l) {
  std::vector<KtSfFaceEdge *> out;
  // The walk ends at the loop's last edge, at a null link or after 64 edges, so even a list that
  // links back on itself comes to an end.
  for (KtSfFaceEdge *e = l->first; e && out.size() < 64; e = e->next) {
    out.push_back(e);
    if (e == l->last) break;
  }
  return out;
}

// Gives the number of edges of each loop, oldest loop first. A primitive without a face gives an
// empty vector, the same as a face with no loops.
std::vector<size_t> loop_sizes(KtPrim *p) {
  std::vector<size_t> out;
  const auto *face = prop<KtPrimFace *>(p, KI_SURF_PROPERTY_FACE_LOOP);
  if (!face || !*face) return out;
  // New loops stand at the head of the list, so each size is inserted at the front to restore the
  // order of creation: a list of 2, 3, 4 is returned as {4, 3, 2}.
  for (KtSfFaceLoop *l = (*face)->f.first; l; l = l->next) out.insert(out.begin(), edges(l).size());
  return out;
}

TEST_F(Create, LinearFaceEdgesSpaceTheirPointsAndKeepTheTurns) {
  // A closed square with one extra point on its first side.
  const V uv = {0, 0, 0.5, 0, 1, 0, 1, 1, 0, 0};
  KtSfFaceEdge *e = KiFaceEdgeCreateLinear(5, nullptr, uv.data());
  ASSERT_NE(e, nullptr);
  auto *curve = static_cast<KtPieceWiseLine2d *>(ks_sf_surf_curve(e->curve)->data);
  // The parameters are spaced by index, i / (n - 1), and not by length: the first two segments are
  // 0.5 long and the third is 1, yet each covers 0.25.
  EXPECT_EQ(V(curve->params, curve->params + 5), (V{0, 0.25, 0.5, 0.75, 1}));
  EXPECT_EQ(ks_sf_surf_curve(e->curve)->t0, 0);
  EXPECT_EQ(ks_sf_surf_curve(e->curve)->t1, 1);
  // Bit 0 is set because the first and last points are both (0, 0).
  EXPECT_EQ(ks_sf_surf_curve(e->curve)->flags & 1u, 1u) << "closed";
  // The point at 0.25 lies in the middle of a straight side. At 0.5 and 0.75 the direction
  // changes, so these two stay. The meeting point of the two ends is not listed.
  EXPECT_EQ(V(ks_sf_surf_curve(e->curve)->discs, ks_sf_surf_curve(e->curve)->discs + ks_sf_surf_curve(e->curve)->count), (V{0.5, 0.75})) << "0.25 does not turn";
  KtSfFaceLoop *l = nullptr;
  // Adding to a null loop pointer makes the loop. From then on the test destroys the loop and not
  // the edge.
  ASSERT_EQ(KiFaceLoopAddFaceEdge(&l, e), 0u);
  KiFaceLoopDestroy(l);
  EXPECT_EQ(KiFaceEdgeCreateLinear(1, nullptr, uv.data()), nullptr);
}

TEST_F(Create, BSplineFaceEdgesAcceptRangesWithinTheTolerance) {
  const V knots = {0, 0, 0, 1, 1, 1}, points = {0, 0, 1, 0, 1, 1};
  // The range ends 1e-12 past the last knot, which is accepted as rounding. The same call with
  // 1e-3 below is refused.
  KtSfFaceEdge *near = KiFaceEdgeCreateBSpline(0, 3, 3, knots.data(), 0, 1 + 1e-12, points.data());
  ASSERT_NE(near, nullptr);
  EXPECT_EQ(ks_sf_surf_curve(near->curve)->flags & 1u, 0u);
  KtSfFaceLoop *l = nullptr;
  ASSERT_EQ(KiFaceLoopAddFaceEdge(&l, near), 0u);
  KiFaceLoopDestroy(l);
  EXPECT_EQ(KiFaceEdgeCreateBSpline(0, 3, 3, knots.data(), 0, 1 + 1e-3, points.data()), nullptr);
  EXPECT_EQ(KiFaceEdgeCreateBSpline(0, 3, 4, knots.data(), 0, 1, points.data()), nullptr) << "order above n";
}

TEST_F(Create, TrimmingLoopsHaveAnEdgeBetweenEachPairOfPoints) {
  const V g = flat(2, 2);
  KtPrim *p = KiPrimitiveCreateBiLinearPatch(0, g.data());
  // A loop of m points has m - 1 edges and is closed by repeating its first point, so counts of 5
  // and 4 give 4 and 3 edges. The coordinates of the loops follow one another in uv.
  const KtNat32 counts[2] = {5, 4};
  const V uv = {0.1, 0.1, 0.9, 0.1, 0.9, 0.9, 0.1, 0.9, 0.1, 0.1, 0.3, 0.3, 0.6, 0.3, 0.3, 0.6, 0.3, 0.3};
  ASSERT_EQ(KiPrimitiveLinearTrimming(p, 2, counts, uv.data()), 0u);
  EXPECT_EQ(loop_sizes(p), (std::vector<size_t>{4, 3}));
  // A loop of one point adds nothing and keeps the loops made.
  const KtNat32 one[2] = {1, 3};
  // The status reports the one-point loop, yet the second loop of 3 points is still made and adds
  // 2 edges. A failed status therefore does not mean that the primitive is unchanged.
  EXPECT_EQ(KiPrimitiveLinearTrimming(p, 2, one, uv.data()), 0x40000012u);
  EXPECT_EQ(loop_sizes(p), (std::vector<size_t>{4, 3, 2}));
  EXPECT_EQ(KiPrimitiveLinearTrimming(nullptr, 2, counts, uv.data()), 0x40000012u);
  // B-spline loops: two curves, then a curve that cannot be made removes every loop.
  const KtNat32 curves[1] = {2}, ns[2] = {3, 3}, orders[2] = {3, 3};
  // The knots of both curves lie end to end, 3 + 3 = 6 for each, while tmin and tmax hold one
  // value for each curve.
  const V knots = {0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1}, tmin = {0, 0}, tmax = {1, 1};
  const V cps = {0.2, 0.2, 0.8, 0.2, 0.8, 0.8, 0.8, 0.8, 0.2, 0.8, 0.2, 0.2};
  ASSERT_EQ(KiPrimitiveBSplineTrimming(p, 0, 1, curves, ns, orders, knots.data(), tmin.data(), tmax.data(), cps.data()),
            0u);
  EXPECT_EQ(loop_sizes(p), (std::vector<size_t>{4, 3, 2, 2}));
  // The first curve is good and the second asks for a range up to 2 while its knots end at 1.
  const V bad_tmax = {1, 2};
  EXPECT_EQ(KiPrimitiveBSplineTrimming(p, 0, 1, curves, ns, orders, knots.data(), tmin.data(), bad_tmax.data(),
                                       cps.data()) & 0x40000012u,
            0x40000012u);
  // The loops from the earlier calls are gone too, unlike after the failed linear trimming, which
  // kept them.
  EXPECT_EQ(loop_sizes(p), std::vector<size_t>{});
  KiPrimitiveDestroy(p);
}

}  // namespace
