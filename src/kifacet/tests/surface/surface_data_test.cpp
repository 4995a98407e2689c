// Surface data: the set-up from a face (flags, default code, requirements and
// refusals, sharing), the child grid of a split face and its cleaning, the
// repairs at degenerate points, the destroy call-backs and the property call-back.

#include "surface_test.h"

#include <set>
#include <vector>

#include "ki_fault.hpp"

namespace {

using namespace surftest;

// The mode bits compared by the flags test. The flag word also holds the visibility field and the
// sharing requests, so an unmasked comparison would fail on bits that these rows don't cover.
constexpr KtNat32 kModes = kSdMode3 | kSdMode4 | kSdSubdivide;
constexpr KtNat32 kPlane = KI_SURF_FLAG_PLANAR | KI_SURF_FLAG_U_LINEAR | KI_SURF_FLAG_V_LINEAR;

// The low four bits of the default code follow the linear directions. A surface linear in neither
// gives 0x1f, U linear drops 0x5 to give 0x1a, V linear drops 0xa to give 0x15, and the plane,
// linear in both, drops all four to give 0x10.
TEST(FacetSurfaceData, FlagsAndDefaultCodeFollowTheSurfaceAndTheOptions) {
  Kernel k;
  const struct {
    KtNat32 surface, options, modes;
    KtNat8 code;
  } rows[] = {
      {kPlane, 0, kSdSubdivide, 0x10},
      {KI_SURF_FLAG_UV_PLANAR, 0, 0x6000, 0x1f},
      {0, 0, 0x5000, 0x1f},
      {KI_SURF_FLAG_V_LINEAR, 0x5000, 0x1000, 0x15},
      {KI_SURF_FLAG_U_LINEAR, 0x6000, 0x2000, 0x1a},
      {0, 0x3000, kSdSubdivide, 0x1f},
      {0, 0x1000, 0x5000, 0x1f},
      {0, 0x4000, 0, 0x1f},
      {kPlane, 0x8000, kSdSubdivide, 0x10},  // not a faceting option
  };
  for (const auto &r : rows) {
    FakeSurface s = make_surface(Shape::saddle, kAll | r.surface);
    Face face(&s.base);
    KtUsableFacetRefinement c = criteria(0);
    KtSurfaceDataRoot root{};
    // Zero is a refusal, and the rest of the row would then read a record that was not set up, so
    // the test stops here.
    ASSERT_EQ(init(root, face, &c, r.options), 1) << std::hex << r.surface << " " << r.options;
    // The options are not copied into the flags as they stand: on a surface without flags, option
    // 0x1000 gives modes 0x5000, while option 0x4000 leaves none of the mode bits set.
    EXPECT_EQ(root.data.flags & kModes, r.modes) << std::hex << r.surface << " " << r.options;
    EXPECT_EQ(root.default_code, r.code) << std::hex << r.surface;
    EXPECT_EQ(root.data.root, &root);
    // The shift binds tighter than the mask, so this reads the two-bit visibility field, which is
    // 1 after a set-up without criteria.
    EXPECT_EQ(root.data.flags >> kSdVisibilityShift & 3u, 1u);
    EXPECT_EQ(root.output.requirements, kSdReqInitialised);
    // The root is local to one pass of the loop, so its corner vertices must go back before it
    // leaves scope.
    KsSurfaceDataClean(&root);
  }
}

// Requirements are compared for refused rows too. They are noted even when the answer is 0: a
// surface with only a point evaluator and a normal deviation criterion is refused, yet still
// reports that normals were wanted.
TEST(FacetSurfaceData, AsksForWhatTheCriteriaNeedAndRefusesWhatTheSurfaceLacks) {
  Kernel k;
  // The refinement keeps the user's flags in the upper part of its flag word, so the public
  // silhouette flag has to be shifted before it can be passed as a criterion.
  constexpr KtNat32 kSilhouettes = KI_FACET_USER_FLAG_SILHOUETTES << kFrUserShift;
  // With normals but no derivatives, the outcome depends on the surface flags. Under the same
  // normal deviation criterion a curved surface asks for normals and passes, but a plane asks for
  // derivatives and is refused.
  constexpr KtNat32 kPointOnly = kSfCanPoint, kNoDerivs = kSfCanPoint | kSfCanNormal;
  const struct {
    KtNat32 surface, criteria;
    KtInt32 result;
    KtNat32 requirements;
  } rows[] = {
      {kAll, kFrFlatness, 1, kSdReqInitialised | kSdReqViewDependent | kSdReqNormals},  // curved both ways
      {kAll | KI_SURF_FLAG_U_LINEAR, kFrFlatness, 1, kSdReqInitialised | kSdReqViewDependent},
      {kAll | kPlane, kFrFlatness | kFrSilTol | kSilhouettes, 1, kSdReqInitialised | kSdReqViewDependent},
      {kAll | kPlane, kFrNormDev, 1, kSdReqInitialised | kSdReqDerivs},
      {kAll | KI_SURF_FLAG_U_LINEAR, kFrNormDev, 1, kSdReqInitialised | kSdReqNormals},
      {kAll, kSilhouettes, 1, kSdReqInitialised | kSdReqNormals},
      {kAll, kFrMinPixelArea, 1, kSdReqInitialised | kSdReqViewDependent},
      {kPointOnly, kFrNormDev, 0, kSdReqInitialised | kSdReqNormals},      // neither normal nor derivatives
      {kNoDerivs, kFrNormDev, 1, kSdReqInitialised | kSdReqNormals},
      {kNoDerivs | kPlane, kFrNormDev, 0, kSdReqInitialised | kSdReqDerivs},  // derivatives needed
      {kSfCanNormal | kSfCanDerivs2, 0, 0, kSdReqInitialised},              // neither point nor derivatives
      {kSfCanDerivs, 0, 1, kSdReqInitialised},
  };
  for (const auto &r : rows) {
    FakeSurface s = make_surface(Shape::saddle, r.surface);
    Face face(&s.base);
    KtUsableFacetRefinement c = criteria(r.criteria);
    KtSurfaceDataRoot root{};
    // Runs ahead of the count, so that any records it takes or leaves behind stand in both
    // readings and don't look like a leak of the set-up.
    make_output_contents(face, &c);
    const std::uint64_t before = kitest::free_list_items_in_use();
    EXPECT_EQ(init(root, face, &c), r.result) << std::hex << r.surface << " " << r.criteria;
    EXPECT_EQ(root.output.requirements, r.requirements) << std::hex << r.surface << " " << r.criteria;
    // Only an accepted face is cleaned. A refused one must already have given back what it took,
    // which the count in the other branch checks without any cleaning.
    if (r.result)
      KsSurfaceDataClean(&root);
    else
      EXPECT_EQ(kitest::free_list_items_in_use(), before) << "a refused face keeps nothing";
  }
  // A planar surface drops the silhouette criteria of its copy of the refinement.
  FakeSurface plane = make_surface(Shape::plane, kAll | kPlane);
  Face face(&plane.base);
  KtUsableFacetRefinement c = criteria(kFrSilTol | kFrNormDev | kSilhouettes);
  KtSurfaceDataRoot root{};
  ASSERT_EQ(init(root, face, &c), 1);
  // The set-up writes to the caller's own structure: silhouette tolerance and the silhouette user
  // flag are gone from c afterwards, and normal deviation stays. Code that uses one refinement for
  // several faces has to allow for this.
  EXPECT_EQ(c.r.flags, kFrNormDev);
  KsSurfaceDataClean(&root);
  // Bad input.
  EXPECT_EQ(init(root, face, nullptr), 1) << "no criteria: nothing required";
  // The same root is set up again further down, so the corners of this accepted set-up must be
  // released first.
  KsSurfaceDataClean(&root);
  EXPECT_EQ(KsSurfaceDataInit(&root, nullptr, nullptr, nullptr, nullptr, nullptr, &c, nullptr, 0, 0, 1, nullptr,
                              nullptr),
            0);
  // A face without a surface is refused like a null face, before any evaluator could be asked for.
  Face bare(nullptr);
  EXPECT_EQ(init(root, bare, &c), 0);
  EXPECT_EQ(KsSurfaceDataInit(nullptr, face.face(), nullptr, nullptr, nullptr, nullptr, &c, nullptr, 0, 0, 1,
                              nullptr, nullptr),
            0);
}

// In these rows the reversed bit is set when exactly one of the reversed and left-handed surface
// flags is set. The two together cancel, as in the last row. A mirroring transform does not enter
// that sum; it is reported in a bit of its own.
TEST(FacetSurfaceData, SharingFlagsOrientationAndLevels) {
  Kernel k;
  const KtDoublePoint origin = {0, 0, 0};
  const KtDoubleVector x = {1, 0, 0};
  KtTransform mirror = KsMirrorTransformation(&origin, &x);
  // The second and fourth rows rest on the transform being typed as mirrored, so the test stops if
  // it isn't.
  ASSERT_NE(KiTransformGetType(mirror) & KI_TRANSFORM_FLAG_MIRRORED, 0u);
  const struct {
    KtNat32 surface;
    KtTransform transform;
    KtBoolean retain;
    KtNat32 sharing;
  } rows[] = {
      {0, nullptr, 0, 0},
      {KI_SURF_FLAG_REVERSED, mirror, 0, kSdMirrored | kSdReversed},  // keeps the normal vertex order
      {KI_SURF_FLAG_LEFT_HANDED, nullptr, 0, kSdReversed},
      {KI_SURF_FLAG_REVERSED | KI_SURF_FLAG_LEFT_HANDED, mirror, 1, kSdMirrored | kSdRetained},
  };
  for (const auto &r : rows) {
    // The retain setting is held outside the root and read by the set-up, so it has to be in place
    // before init is called.
    KsSetRetainDataForEdgeSharing(r.retain);
    FakeSurface s = make_surface(Shape::saddle, kAll | r.surface);
    Face face(&s.base);
    KtUsableFacetRefinement c = criteria(0, 3);
    KtSurfaceDataRoot root{};
    ASSERT_EQ(init(root, face, &c, 0, r.transform), 1);
    EXPECT_EQ(root.sharing, r.sharing) << std::hex << r.surface;
    EXPECT_EQ(root.output.keep_boundary, r.retain) << "kept for edge sharing";
    EXPECT_EQ(root.transform, r.transform);
    // The 3 given to the criteria comes back as the minimum level in both directions, while the
    // current level still starts at 0.
    EXPECT_EQ(root.min_level_u, 3);
    EXPECT_EQ(root.min_level_v, 3);
    EXPECT_EQ(root.max_level_u, -1);
    EXPECT_EQ(root.level_u, 0);
    KsSurfaceDataClean(&root);
  }
  // The last row left retaining on. Were it still on, the boundary check on the seam request below
  // would pass whether or not sharing asks for the boundary.
  KsSetRetainDataForEdgeSharing(0);
  // The roots hold this same transform pointer, so it is destroyed only after the last of them has
  // been cleaned.
  KiTransformDestroy(mirror);
  // Seam and pole handling is asked for only where the surface has seams and poles,
  // by the caller or by the share mode.
  FakeSurface s = make_surface(Shape::saddle, kAll | KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_POLE_V_MIN);
  Face face(&s.base);
  KtUsableFacetRefinement c = criteria(0);
  KtSurfaceDataRoot root{};
  // The caller asks for both seams but the surface is closed in u only, so the v request is
  // dropped. The pole is not handled either, since nobody asked for it.
  ASSERT_EQ(init(root, face, &c, 0, nullptr, nullptr, kSdSeamU | kSdSeamV), 1);
  EXPECT_EQ(root.data.flags & kSdSharing, kSdSeamU);
  // Retaining is off here, so it is the seam request that makes the output keep its boundary.
  EXPECT_TRUE(root.output.keep_boundary);
  KsSurfaceDataClean(&root);
  KsSetFacetShareMode(0x10000 | kSdSeamV);
  ASSERT_EQ(init(root, face, &c), 1);
  // The share mode asked for the pole bit 0x10000 and the v seam. The surface has that pole but
  // isn't closed in v, so one bit is left; the u seam it does have was not requested this time.
  EXPECT_EQ(root.data.flags & kSdSharing, 0x10000u);
  KsSurfaceDataClean(&root);
}

// The corners run around the rectangle from the lowest u and v: (-1, 3), (2, 3), (2, 5), (-1, 5).
// Their z is the product of u and v, so corner 2 must have z 10; small whole numbers allow exact
// comparison.
TEST(FacetSurfaceData, CornersInTheirOrderHeldTwiceAndReleased) {
  Kernel k;
  FakeSurface s = make_surface(Shape::saddle, kAll, -1, 2, 3, 5);
  Face face(&s.base);
  KtUsableFacetRefinement c = criteria(0);
  make_output_contents(face, &c);
  const std::uint64_t before = kitest::free_list_items_in_use();
  KtSurfaceDataRoot root{};
  ASSERT_EQ(init(root, face, &c), 1);
  // Four of the new records are the corner vertices; whatever else the set-up took is put down to
  // the output.
  const std::uint64_t output_records = kitest::free_list_items_in_use() - before - 4;
  EXPECT_EQ(root.data.range[0], -1);
  EXPECT_EQ(root.data.range[3], 5);
  const KtDouble uv[4][2] = {{-1, 3}, {2, 3}, {2, 5}, {-1, 5}};
  for (int i = 0; i < 4; ++i) {
    KtSurfaceVertex *v = root.data.corners[i];
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->uv[0], uv[i][0]) << i;
    EXPECT_EQ(v->uv[1], uv[i][1]) << i;
    EXPECT_EQ(v->position[2], uv[i][0] * uv[i][1]) << "evaluated";
    // A corner starts with two references, not one. The cleaning drops both, so code that takes a
    // corner elsewhere must add its own reference.
    EXPECT_EQ(v->refs, 2);
  }
  // Since the set-up leaves no scope open, a caller who wants to make more vertices on this record
  // has to begin one.
  EXPECT_EQ(ks_fa_current_vertex_data(), nullptr) << "the corners' scope is closed";
  EXPECT_EQ(kitest::free_list_items_in_use(), before + 4 + output_records);
  EXPECT_NE(root.facet.output, nullptr) << "the output builder is set up";
  EXPECT_EQ(KsSurfaceDataClean(&root), 0u);
  EXPECT_EQ(root.facet.output, nullptr) << "an output not taken goes with the cleaning";
  EXPECT_NE(root.data.flags & kSdCleaned, 0u);
  EXPECT_EQ(root.data.corners[0], nullptr);
  EXPECT_EQ(kitest::free_list_items_in_use(), before);
  EXPECT_EQ(KsSurfaceDataClean(nullptr), 0x20000012u);

  // No record for the output or a corner: refused, and what was made goes back. (A
  // record the geometry module can do without leaves the set-up whole.)
  std::uint64_t refused = 0;
  // The body runs with a different free list request failing each time. The root is not zeroed
  // between passes, so init must cope with a record that was just cleaned or refused.
  ki::fault::each_failure(ki::fault::Site::free_list, [&](std::uint64_t nth) {
    if (init(root, face, &c) == 0) {
      ++refused;
      EXPECT_EQ(root.output.failure, kSdFailMemory) << nth;
      EXPECT_EQ(root.facet.output, nullptr) << nth;
    } else {
      KsSurfaceDataClean(&root);
    }
    // Checked after both outcomes: neither a refusal halfway through the corners nor a completed
    // and cleaned set-up may keep a record.
    EXPECT_EQ(kitest::free_list_items_in_use(), before) << nth;
  });
  // Four corners take one record each, so at least four different requests must end in a refusal.
  EXPECT_GE(refused, 4u) << "every corner's record failed once";
}

// A face's trimming loops can hold segments served from the call's reserve once the
// heap failed (the loop record too). The cleaning gives back only the segments of
// the geometry operators' list: a reserve piece handed to that list would come out
// again as a new segment while the reserve still holds it.
TEST(FacetSurfaceData, TrimmingLoopsFromTheReserveLeaveTheSegmentListAlone) {
  TrimKernel k;
  FakeSurface s = make_surface(Shape::plane, kAll | kPlane);
  Face face(&s.base);
  KtUsableFacetRefinement c = criteria(0);
  FaMemoryCall call;
  // Opens the call whose reserve serves the allocations below. It stays open to the end of the
  // test because the checks ask whether a piece belongs to that reserve.
  ASSERT_EQ(ks_fa_memory_begin(&call, nullptr, "test"), 0u);
  // The lists have items in use: a piece given back would not be ignored.
  KtSegment *kept = KiSegmentCreate(0, 0, nullptr, nullptr);
  KtSegmentLoop *kept_loop = KiSegmentLoopCreate(KI_SEGMENT_LOOP_BORROWED, nullptr, nullptr, nullptr);
  ASSERT_TRUE(kept && kept_loop);
  // The first pass takes the loop record from the operators' list, the second from the reserve.
  // The middle segment is from the reserve in both.
  for (bool reserve_record : {false, true}) {
    KtSurfaceDataRoot root{};
    ASSERT_EQ(init(root, face, &c), 1);
    KtSegment *a = KiSegmentCreate(0.2, 0.2, nullptr, nullptr);
    auto *b = static_cast<KtSegment *>(ks_fa_mem_allocate(sizeof(KtSegment)));
    KtSegment *d = KiSegmentCreate(0.2, 0.8, nullptr, nullptr);
    ASSERT_TRUE(a && b && d);
    *b = KtSegment{0.8, 0.5, nullptr, d};
    // Closes the ring a, b, d and back to a, with the reserve piece between two list pieces. The
    // cleaning has to tell the origin segment by segment, not once for the loop.
    a->next = b;
    d->next = a;
    KtSegmentLoop *loop = nullptr;
    if (reserve_record) {
      loop = static_cast<KtSegmentLoop *>(ks_fa_mem_allocate(sizeof(KtSegmentLoop)));
      ASSERT_NE(loop, nullptr);
      *loop = KtSegmentLoop{0x0B, a, d, nullptr};
    } else {
      loop = KiSegmentLoopCreate(0x0B, a, d, nullptr);
    }
    // From here the record owns the loop and its segments, and the cleaning is what releases them.
    root.data.loops = loop;
    EXPECT_EQ(KsSurfaceDataClean(&root), 0u);
    EXPECT_EQ(root.data.loops, nullptr);
    // Three draws for a ring of three segments. If b had gone to the list along with a and d, one
    // of these draws could hand it out again.
    KtSegment *next[3];
    for (KtSegment *&n : next) {
      n = KiSegmentCreate(0, 0, nullptr, nullptr);
      ASSERT_NE(n, nullptr);
      EXPECT_FALSE(ks_fa_mem_allocated(n)) << reserve_record;
    }
    KtSegmentLoop *record = KiSegmentLoopCreate(0, nullptr, nullptr, nullptr);
    ASSERT_NE(record, nullptr);
    EXPECT_FALSE(ks_fa_mem_allocated(record)) << reserve_record;
    record->flags = KI_SEGMENT_LOOP_BORROWED;
    KiSegmentLoopDestroy(record, nullptr);
    for (KtSegment *n : next) KiSegmentDestroy(n, nullptr);
  }
  KiSegmentDestroy(kept, nullptr);
  KiSegmentLoopDestroy(kept_loop, nullptr);
  // Ends the call last, after the final question about the reserve and after the list items are
  // back.
  ks_fa_memory_end(&call);
}

TEST(FacetSurfaceData, ASplitFaceGetsOneChildPerCellCleanedWithTheRoot) {
  Kernel k;
  // The whole surface is closed in u but has no pole, while the cells have a pole and no closed
  // flag. The sharing bits of a child therefore show which surface they were taken from.
  FakeSurface whole = make_surface(Shape::saddle, kAll | KI_SURF_FLAG_U_CLOSED);
  std::vector<FakeSurface> cells;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 2; ++i) cells.push_back(make_surface(Shape::saddle, kAll | KI_SURF_FLAG_POLE_V_MIN, i, i + 1, j, j + 1));
  // Pointers are collected once all six cells are in place, since push_back may move the elements
  // and leave earlier pointers dangling.
  std::vector<KtSurfaceObject *> surfaces;
  for (FakeSurface &f : cells) surfaces.push_back(&f.base);
  Face face(&whole.base);
  face.split(2, 3, surfaces);
  KtUsableFacetRefinement c = criteria(0);
  make_output_contents(face, &c, kSdSeamU | 0x10000);
  const std::uint64_t before = kitest::free_list_items_in_use();
  KtSurfaceDataRoot root{};
  ASSERT_EQ(init(root, face, &c, 0, nullptr, nullptr, kSdSeamU | 0x10000), 1);
  // Six cells with four corners each make 24 vertex records; neighbouring cells do not use one
  // vertex in common.
  const std::uint64_t output_records = kitest::free_list_items_in_use() - before - 24;
  // These are the highest cell indices, not counts: (1 + 1) * (2 + 1) gives the six children.
  EXPECT_EQ(root.child_u, 1u);
  EXPECT_EQ(root.child_v, 2u);
  ASSERT_NE(root.children, nullptr);
  EXPECT_TRUE(root.output.keep_boundary) << "a split face keeps its boundary data";
  EXPECT_EQ(root.data.corners[0], nullptr) << "the cells hold the corners";
  for (int n = 0; n < 6; ++n) {
    // Cells are stored with u running fastest. Child 5 is column 5 % 2 = 1 and row 5 / 2 = 2, so
    // it covers u from 1 to 2 and v from 2 to 3, and its corner 2 has u = 2.
    const KtSurfaceData &child = root.children[n];
    EXPECT_EQ(child.root, &root);
    EXPECT_EQ(child.face, face.grid[n]);
    EXPECT_EQ(child.surface, &cells[n].base);
    EXPECT_EQ(child.range[0], n % 2);
    EXPECT_EQ(child.range[2], n / 2);
    EXPECT_EQ(child.flags & kSdSharing, 0x10000u) << "the cell's own pole, not the whole's seam";
    EXPECT_EQ(child.flags & kSdSubdivide, root.data.flags & kSdSubdivide) << "the root's modes";
    ASSERT_NE(child.corners[2], nullptr);
    EXPECT_EQ(child.corners[2]->uv[0], n % 2 + 1);
  }
  EXPECT_EQ(kitest::free_list_items_in_use(), before + 24 + output_records);
  KsSurfaceDataChildClean(&root.children[4]);  // one cleaned early is not cleaned again
  EXPECT_EQ(KsSurfaceDataClean(&root), 0u);
  EXPECT_EQ(root.children, nullptr);
  EXPECT_EQ(kitest::free_list_items_in_use(), before);

  // No memory for the output, the grid or a cell's corner: refused with the memory
  // failure noted, and the output and the cells made before it go back.
  for (ki::fault::Site site : {ki::fault::Site::allocate, ki::fault::Site::free_list}) {
    std::uint64_t refused = 0;
    // Fails the first request, then the second, and so on, until a set-up completes without
    // reaching the armed one. That run shows that every request has had its turn.
    for (std::uint64_t nth = 1;; ++nth) {
      ki::fault::arm(site, nth);
      const KtInt32 made = init(root, face, &c);
      // Asked before disarming, so that the answer is about the run just made.
      const bool reached = ki::fault::injected(site) > 0;
      ki::fault::disarm(site);
      if (made == 0) {
        ++refused;
        EXPECT_EQ(root.output.failure, kSdFailMemory) << nth;
        EXPECT_EQ(root.children, nullptr) << nth;
        EXPECT_EQ(root.facet.output, nullptr) << nth;
      } else {
        KsSurfaceDataClean(&root);
      }
      EXPECT_EQ(kitest::free_list_items_in_use(), before) << nth;
      if (!reached) break;
    }
    // For the free list the 24 corner records set the lower bound. For plain allocations a single
    // refusal is enough.
    EXPECT_GE(refused, site == ki::fault::Site::free_list ? 24u : 1u) << "every corner's record failed once";
  }
}

TEST(FacetSurfaceData, RepairsNormalsAndDerivativesOrGivesUp) {
  Kernel k;
  KtUsableFacetRefinement c = criteria(0);
  // The cone's apex: the normal evaluator and du vanish there, not around it.
  FakeSurface cone = make_surface(Shape::cone, kAll);
  Face cone_face(&cone.base);
  KtSurfaceDataRoot cone_root{};
  ASSERT_EQ(init(cone_root, cone_face, &c), 1);
  const KtDouble apex[2] = {0.5, 0};
  KtDouble n[3] = {0, 0, 0};
  EXPECT_EQ(KsSurfaceDataRecalcNormal(&cone_root.data, apex, n), 0u);
  // The repaired normal is taken from around the apex and has the cone's slope, with z at -0.7071.
  // The tolerance of 1e-3 allows for the small distance from the apex; the length must still be 1
  // to 1e-12.
  EXPECT_NEAR(n[2], -std::sqrt(0.5), 1e-3);
  EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1, 1e-12);
  KtDouble m[3] = {0, 0, 0};
  EXPECT_EQ(KsSurfaceDataRecalcDerivNormal(&cone_root.data, apex, m), 0u);
  // One repair uses the normal evaluator and the other the derivatives. Both must agree in
  // direction and in sign, or a normal would depend on which evaluators a surface has.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(m[i], n[i], 1e-6);
  // du starts as the vanished derivative and is to be replaced; dv is given a length well above
  // zero to show that the repair treats the two separately.
  KtDouble du[3] = {0, 0, 0}, dv[3] = {1, 1, 1};
  EXPECT_EQ(KsSurfaceDataRecalcDerivs(&cone_root.data, apex, du, dv), 0u);
  EXPECT_GT(std::sqrt(du[0] * du[0] + du[1] * du[1]), 1e-3) << "the mean of the derivatives around";
  EXPECT_EQ(dv[0], 1) << "a derivative that was not short stays";
  KsSurfaceDataClean(&cone_root);

  // A surface collapsed to a point: the boxes grow to the whole rectangle and stop.
  FakeSurface point = make_surface(Shape::point, kAll);
  Face point_face(&point.base);
  KtSurfaceDataRoot point_root{};
  ASSERT_EQ(init(point_root, point_face, &c), 1);
  const KtDouble at[2] = {0.3, 0.7};
  // Both normal repairs fall back to (0, 0, 1) and report the failure in the status. Starting from
  // 5 shows that the fallback is written.
  for (auto repair : {KsSurfaceDataRecalcNormal, KsSurfaceDataRecalcDerivNormal}) {
    KtDouble g[3] = {5, 5, 5};
    EXPECT_EQ(repair(&point_root.data, at, g), 0x40000022u);
    EXPECT_EQ(g[0], 0);
    EXPECT_EQ(g[1], 0);
    EXPECT_EQ(g[2], 1);
  }
  // Drops the calls made so far, so that the bound covers one repair: four evaluations for each of
  // at most 101 boxes, 404 in all.
  point.normal_calls = 0;
  KtDouble g[3];
  KsSurfaceDataRecalcNormal(&point_root.data, at, g);
  EXPECT_LE(point.normal_calls, 4 * 101) << "at most as many boxes as it takes to cover the rectangle";
  KtDouble zu[3] = {0, 0, 0}, zv[3] = {0, 0, 0};
  // Unlike the normals, derivatives get no fallback value. A caller that ignores the status goes
  // on with the zero vectors it passed in.
  EXPECT_EQ(KsSurfaceDataRecalcDerivs(&point_root.data, at, zu, zv), 0x40000022u);
  EXPECT_EQ(zu[0], 0) << "left unchanged";
  EXPECT_EQ(zv[1], 0);
  // Degenerate rectangle: stops at once.
  point_root.data.range[1] = point_root.data.range[0] = 0.3;
  // The rectangle is now the single point (0.3, 0.7) itself, so there is no room for a box to grow
  // in either direction.
  point_root.data.range[3] = point_root.data.range[2] = 0.7;
  EXPECT_EQ(KsSurfaceDataRecalcNormal(&point_root.data, at, g), 0x40000022u);
  EXPECT_EQ(KsSurfaceDataRecalcNormal(nullptr, at, g), 0x20000012u);
  KsSurfaceDataClean(&point_root);
}

TEST(FacetSurfaceData, DestroyCallBacksReportOnlyFailures) {
  Kernel k;
  FakeSurface s = make_surface(Shape::saddle, kAll);
  Face face(&s.base);
  KtUsableFacetRefinement c = criteria(0);
  KtSurfaceDataRoot root{};
  ASSERT_EQ(init(root, face, &c), 1);
  KtSurfaceVertex *v = root.data.corners[0];
  v->refs = 4;
  // Still referenced is no failure: a count of 2 read as a status would carry bit 0x2.
  EXPECT_EQ(destroy_quad_surface_vertex(v), 0u);
  // The count goes 4, 3, 2 through the two call-backs and then to 1 through the direct call. The
  // call-backs turn the remaining count into 0, while the direct call returns it.
  EXPECT_EQ(v->refs, 3);
  EXPECT_EQ(destroy_segment_surface_vertex(v), 0u);
  EXPECT_EQ(v->refs, 2);
  EXPECT_EQ(KsSurfaceVertexDestroy(v, nullptr, 0), 1u) << "the vertex's own answer keeps the count";
  EXPECT_EQ(destroy_quad_surface_vertex(root.data.corners[1]), 0u);
  EXPECT_EQ(destroy_quad_surface_vertex(nullptr), 0x20000012u);
  // The record's own two references are left for the cleaning.
  v->refs = root.data.corners[1]->refs = 2;
  KiPrimitiveDestroy(root.facet.output);  // the caller takes the output
  // The cleaning destroys an output it still finds in the record, so whoever takes the output must
  // clear the pointer.
  root.facet.output = nullptr;
  // Read after the output is gone, so that the cleaning below accounts for exactly the four
  // corners.
  const std::uint64_t before = kitest::free_list_items_in_use();
  EXPECT_EQ(KsSurfaceDataClean(&root), 0u);
  EXPECT_EQ(kitest::free_list_items_in_use(), before - 4);
}

// Further decisions: the first quarter once more in u.
KtNat8 first_quarter_in_u(KsQuad *quad, KsQuad *) {
  void *corners[4];
  KsGetQuadCorners(quad, corners);
  const KtSurfaceVertex *c0 = static_cast<const KtSurfaceVertex *>(corners[0]);
  // The level matters as well as the corner: the root also starts at (0, 0), and so does one of
  // the halves that this split makes. Quads not chosen for the split pass the decision on to their
  // children.
  return KsCurrentQuadLevel(quad) == 1 && c0->uv[0] == 0 && c0->uv[1] == 0 ? fa::kQuadSplitU : fa::kQuadChildren;
}

void *split_on_surface(void *a, void *b) {
  // The quad tree knows its corners only as untyped pointers. The new vertex is evaluated on the
  // surface and comes from the open vertex scope, so a scope is needed while the tree is split.
  return KsSurfaceVertexInterpolate(static_cast<KtSurfaceVertex *>(a), static_cast<KtSurfaceVertex *>(b));
}

// The call-back gets no argument of the caller's, so it collects here. A set counts a vertex once
// however many quads share it; clear it before each use.
std::set<const KtSurfaceVertex *> g_seen;
void *note_vertex(void *vertex, KtNat32) {
  g_seen.insert(static_cast<const KtSurfaceVertex *>(vertex));
  return nullptr;
}

TEST(FacetSurfaceData, AnUntrimmedFaceIsSubdividedThroughTheQuadTreeAndGivenBack) {
  Kernel k;
  FakeSurface s = make_surface(Shape::saddle, kAll);
  Face face(&s.base);
  // Without criteria a curved surface takes its default division down to the
  // deepest level: the root in four, and there it stops.
  KtUsableFacetRefinement c = criteria(0);
  c.r.max_level = 1;
  make_output_contents(face, &c);
  const std::uint64_t before = kitest::free_list_items_in_use();
  KtSurfaceDataRoot root{};
  ASSERT_EQ(init(root, face, &c), 1);
  ASSERT_NE(root.data.flags & kSdSubdivide, 0u);
  KsSurfaceDataSubdivide(&root.data);
  auto *quad = static_cast<KsQuad *>(root.data.quad);
  ASSERT_NE(quad, nullptr) << "the root is made on the corners";
  EXPECT_EQ(root.output.failure, 0u);
  void *corners[4];
  ASSERT_EQ(KsGetQuadCorners(quad, corners), 0u);
  // The tree stands on the record's own corner vertices, not on copies, so the pointers themselves
  // must match.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(corners[i], root.data.corners[i]) << i;
  EXPECT_EQ(KsGetNumberOfQuadChildren(quad), 4);

  // Driven further by decision words, on the record's own vertices.
  ASSERT_EQ(KsSurfaceVerticesBegin(&root.data), 0u);
  EXPECT_EQ(KsSubdivideQuad(quad, 1, -1, first_quarter_in_u, split_on_surface, nullptr), 1u);
  EXPECT_EQ(KsSurfaceVerticesEnd(), 0u);
  // Leaves and the vertices at their corners, found by walking the tree.
  KtInt32 leaves = 0;
  std::set<const KtSurfaceVertex *> vertices;
  // Walks the tree with a stack of its own. A quad split in one direction has two children, so
  // empty child slots are skipped.
  std::vector<KsQuad *> stack{quad};
  while (!stack.empty()) {
    KsQuad *q = stack.back();
    stack.pop_back();
    if (!KsLeafQuad(q)) {
      for (KsQuad *child : q->child)
        if (child) stack.push_back(child);
      continue;
    }
    ++leaves;
    void *at[4];
    KsGetQuadCorners(q, at);
    for (void *v : at) vertices.insert(static_cast<const KtSurfaceVertex *>(v));
  }
  EXPECT_EQ(leaves, 5) << "three quarters and two halves";
  // The division in four gives a grid of 3 * 3 = 9 vertices. Halving one quarter in u adds a
  // vertex on each of its two cut sides, 11 together.
  EXPECT_EQ(vertices.size(), 11u) << "corners, the four mid-sides and the centre, two more in the first quarter";
  g_seen.clear();
  EXPECT_EQ(KsApplyToQuadVertices(quad, note_vertex), 0u);
  // Of the 11 vertices the centre and the one on the quarter's inner side are not on the boundary.
  // The 9 left are four corners, four mid-sides and the quarter's new outer vertex.
  EXPECT_EQ(g_seen.size(), 9u) << "the boundary's vertices";
  for (const KtSurfaceVertex *v : vertices) EXPECT_DOUBLE_EQ(v->position[2], v->uv[0] * v->uv[1]) << "evaluated";

  // Everything the face made goes back with the cleaning: vertices, tree and output.
  EXPECT_EQ(KsSurfaceDataClean(&root), 0u);
  EXPECT_EQ(root.data.quad, nullptr);
  EXPECT_EQ(kitest::free_list_items_in_use(), before);

  // A stopped run builds nothing more.
  ASSERT_EQ(init(root, face, &c), 1);
  root.output.failure = kSdFailInterrupted;
  KsSurfaceDataSubdivide(&root.data);
  // The first failure stays on record, so the caller can still tell an interruption from a lack of
  // memory.
  EXPECT_EQ(root.output.failure, kSdFailInterrupted);
  EXPECT_EQ(root.data.quad, nullptr);
  EXPECT_EQ(KsSurfaceDataClean(&root), 0u);
  EXPECT_EQ(kitest::free_list_items_in_use(), before);
}

KtStatus fake_prop(KtSurfaceObject *, void *point, void *value, KtInt32 id) {
  // Mixes the point and the identifier, so the result shows that both were passed on: 0.5 + 5
  // gives 5.5. The unusual status 7 shows that the evaluator's own answer is returned.
  static_cast<KtDouble *>(value)[0] = static_cast<KtDouble *>(point)[0] + id;
  return 7;
}

TEST(FacetSurfaceData, PropertyCallBackGivesSecondDerivatives) {
  FakeSurface s = make_surface(Shape::saddle, kAll);
  KtDouble uv[2] = {0.5, 0.5};
  KtDouble value[9];
  // Eight of the nine results are 0, so the array starts at -1 to show that they are written.
  for (KtDouble &x : value) x = -1;
  EXPECT_EQ(surface_data_prop(&s.base, uv, kSdPropDerivs2, value), 0u);
  // The surface is (u, v, u v), whose one second derivative that isn't zero is the z of duv. That
  // is element 5, the last of the second triple.
  const KtDouble expected[9] = {0, 0, 0, 0, 0, 1, 0, 0, 0};  // duu, duv, dvv of u v
  for (int i = 0; i < 9; ++i) EXPECT_EQ(value[i], expected[i]) << i;
  EXPECT_EQ(surface_data_prop(&s.base, uv, 5, value), 0x20000012u) << "no property evaluator";
  // The flag promises an evaluator but the table's slot is still empty, which gives a different
  // status from a missing flag.
  s.base.flags |= kSfCanProperty;
  EXPECT_EQ(surface_data_prop(&s.base, uv, 5, value), 2u) << "an empty slot";
  // A table of the test's own, so that filling the slot leaves the other fake surfaces as they
  // are.
  KtSurfaceObjectClass table = fake_table();
  table.prop = fake_prop;
  s.base.table = &table;
  EXPECT_EQ(surface_data_prop(&s.base, uv, 5, value), 7u);
  EXPECT_EQ(value[0], 5.5);
}

}  // namespace
