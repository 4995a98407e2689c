// The control-point grid tests that decide a patch's flags and box, the patch header's
// stream and archive forms, and the per-thread grid cache, which must never hand a
// record's grid to another record at the same address.

#include <vector>

#include "pt_test.h"

namespace {

using namespace pttest;

using Grid = std::vector<double>;

// A 3 x 3 polynomial grid on z = 0 over [0, 2]^2 near 1, with the middle point lifted.
Grid flat(double lift) {
  Grid g;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      // x and y take the values 1, 1.5 and 2, and z is 1 everywhere except at the middle point.
      // Near 1 a lift of 1e-12 is still far above the spacing of doubles, so it isn't lost.
      g.push_back(1 + 0.5 * i);
      g.push_back(1 + 0.5 * j);
      g.push_back(1 + (i == 1 && j == 1 ? lift : 0));
    }
  return g;
}

TEST(ControlMesh, TheFlagTestsAnswerTheirCases) {
  // In these grids u runs fastest: nu points make a row, with three values per point, or four when
  // rational.
  const Grid rows_collapsed = {1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2};  // 3 x 2, each row a point
  // A single point fixes no plane, so it isn't planar, yet its rows end where they start, so it is
  // closed.
  const Grid one_point = {4, 5, 6, 4, 5, 6, 4, 5, 6, 4, 5, 6};                         // 2 x 2
  const Grid bent_rows = {0, 0, 0, 1, 0, 0, 2, 1, 0, 0, 1, 0, 1, 1, 0, 2, 2, 0};       // 3 x 2
  // All four z values are 0, but the last corner has weight 0 and so no projected position, which
  // is enough for the answer "not planar".
  const Grid zero_corner = {0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1, 1, 1, 0, 0};           // rational 2 x 2
  // The function pointer lets one table drive five tests of the same signature. The two lifted
  // grids place the planarity tolerance between 1e-12 and 1e-6 for coordinates of this size.
  const struct {
    const char *what;
    KtBoolean (*test)(KtBoolean, KtNat16, KtNat16, const KtDouble *);
    bool rational;
    KtNat16 nu, nv;
    Grid g;
    KtBoolean expected;
  } rows[] = {
      {"u-linear with nu = 2 whatever the points", KsCMeshIsULinear, false, 2, 2, {0, 0, 0, 5, 1, 2, 0, 3, 9, 1, 1, 1}, 1},
      {"u-linear with every row one point", KsCMeshIsULinear, false, 3, 2, rows_collapsed, 0},
      {"u-linear with a bent row", KsCMeshIsULinear, false, 3, 2, bent_rows, 0},
      {"v-linear with nv = 2", KsCMeshIsVLinear, false, 3, 2, bent_rows, 1},
      {"planar with a rational corner of weight 0", KsCMeshIsPlanar, true, 2, 2, zero_corner, 0},
      {"planar lifted 1e-12", KsCMeshIsPlanar, false, 3, 3, flat(1e-12), 1},
      {"planar lifted 1e-6", KsCMeshIsPlanar, false, 3, 3, flat(1e-6), 0},
      {"planar when all in one point", KsCMeshIsPlanar, false, 2, 2, one_point, 0},
      {"u-closed when every row ends where it starts", KsCMeshIsUClosed, false, 2, 2, one_point, 1},
      {"v-closed with open columns", KsCMeshIsVClosed, false, 3, 2, bent_rows, 0},
  };
  for (const auto &r : rows) EXPECT_EQ(r.test(r.rational, r.nu, r.nv, r.g.data()), r.expected) << r.what;
}

TEST(ControlMesh, PolesAreTheBordersThatCollapse) {
  const Grid one_point = {4, 5, 6, 4, 5, 6, 4, 5, 6, 4, 5, 6};
  // Every border has collapsed, so all four border bits are set.
  EXPECT_EQ(KsCMeshHasPoles(0, 2, 2, one_point.data()), 0x0Fu);
  // Row 0 in one point only: the v-min border.
  const Grid cone = {0, 0, 1, 0, 0, 1, 0, 0, 1, -1, 0, 0, 0, 1, 0, 1, 0, 0};
  EXPECT_EQ(KsCMeshHasPoles(0, 3, 2, cone.data()), 0x01u);
  // Rational points are compared projected: (2, 2, 2, 2) is (1, 1, 1).
  const Grid weighted = {1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 1, 5, 0, 0, 1};
  // Compared as stored, the first two points would differ and the border would not count as a
  // pole.
  EXPECT_EQ(KsCMeshHasPoles(1, 2, 2, weighted.data()), 0x01u);
}

TEST(ControlMesh, TheBoxOfMixedWeightsIsSymmetricAboutTheOrigin) {
  const Grid g = {1, 2, 3, 1, -2, -1, -4, -1, 3, 4, 5, 1, 0, 0, 0, 0};  // the last point has no valid weight
  KtFloat box[6];
  // With weights of both signs, each axis runs from minus to plus the largest magnitude. In x the
  // magnitudes are 1, 2 and 3, giving -3 to 3. The point of weight 0 adds nothing.
  ASSERT_EQ(KsCMeshGetBound(1, 2, 2, g.data(), box), 0u);
  const KtFloat expected[6] = {-3, 3, -4, 4, -5, 5};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(box[i], expected[i]) << i;
  // With no valid weight at all the box stays as it was.
  const Grid none = {1, 1, 1, 0, 2, 2, 2, 0};
  KtFloat kept[6] = {9, 9, 9, 9, 9, 9};
  // The call still reports success, so the status alone does not tell a caller that the box was
  // never filled.
  ASSERT_EQ(KsCMeshGetBound(1, 2, 1, none.data(), kept), 0u);
  for (KtFloat f : kept) EXPECT_EQ(f, 9.0f);
}

struct Header : Running {};

using Bytes = std::vector<unsigned char>;

Bytes written(KtPatch *p) {
  KtObjectStream *s = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  EXPECT_EQ(KsWritePatch(p, s), 0u);
  auto *b = static_cast<unsigned char *>(KsStreamMemoryStart(s));
  Bytes out(b, b + KsStreamLength(s));
  KiStreamClose(s, 1);
  return out;
}

KtStatus read_back(Bytes b, KtPatch *p) {
  // The stream reads straight from b, which ends with this function. The patch must therefore hold
  // points of its own by the time it is returned.
  KtObjectStream *s = KiStreamOpenMemory(b.data(), KtNat32(b.size()), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
  const KtStatus st = KsReadPatch(p, s);
  KiStreamClose(s, 0);
  return st;
}

TEST_F(Header, APatchRoundTripsThroughAStream) {
  const Grid points = {1, 2, 3, 2, 4, 5, 6, 1, 7, 8, 9, 2, 1, 0, 1, 1, 0, 1, 0, 4, 3, 3, 3, 1};
  KtPatch p{};
  KsInitPatch(&p, KI_PATCH_KIND_BEZIER, KI_PATCH_FLAG_RATIONAL | KI_PATCH_FLAG_REVERSED, 3, 2,
              KsCMeshCreate(1, 3, 2, points.data()));
  // The reference count is not part of the stored form: 5 goes in, and the patch read back starts
  // at 1.
  p.references = 5;
  KtPatch back{};
  ASSERT_EQ(read_back(written(&p), &back), 0u);
  EXPECT_EQ(back.kind, p.kind);
  EXPECT_EQ(back.flags, p.flags);
  EXPECT_EQ(back.nu, 3);
  EXPECT_EQ(back.nv, 2);
  EXPECT_EQ(back.references, 1);
  ASSERT_NE(back.mesh, nullptr);
  EXPECT_EQ(Grid(back.mesh, back.mesh + points.size()), points);
  // Equal contents do not make the same patch: the one read back has its own generation.
  EXPECT_NE(back.generation, p.generation);
  KsDestroyPatch(&back);
  KsDestroyPatch(&p);
}

TEST_F(Header, ASharedPatchWritesTwoWordsAndReadsNoPoints) {
  KtDouble a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
  auto **refs = static_cast<KtDouble **>(KiAllocate(2 * sizeof(KtDouble *)));
  refs[0] = a;
  refs[1] = b;
  KtPatch p{};
  KsInitPatch(&p, KI_PATCH_KIND_BILINEAR, KI_PATCH_FLAG_SHARED_MESH, 2, 1, refs);
  // With a shared mesh the points are reached through the pointer table, so code that reads mesh
  // directly must expect null.
  EXPECT_EQ(p.mesh, nullptr);
  const Bytes shared = written(&p);
  KtPatch own{};
  const Grid points = {1, 2, 3, 4, 5, 6};
  KsInitPatch(&own, KI_PATCH_KIND_BILINEAR, 0, 2, 1, KsCMeshCreate(0, 2, 1, points.data()));
  EXPECT_LT(shared.size(), written(&own).size());
  KtPatch back{};
  ASSERT_EQ(read_back(shared, &back), 0u);
  EXPECT_EQ(back.mesh, nullptr);
  EXPECT_EQ(back.flags, KI_PATCH_FLAG_SHARED_MESH);
  KtFloat box[6];
  // This reads refs, the table that was handed to p, so p is destroyed only afterwards. The box
  // runs from x minimum 1 at index 0 to z maximum 6 at index 5.
  ASSERT_EQ(KsCMeshGetSharedBound(0, 2, 1, refs, box), 0u);
  EXPECT_EQ(box[0], 1.0f);
  EXPECT_EQ(box[5], 6.0f);
  KsDestroyPatch(&p);
  KsDestroyPatch(&own);
}

// The two header words and an array of `count` doubles, as a writer that disagrees
// with itself would leave them.
Bytes header_stream(KtNat32 nu, KtNat32 nv, KtNat32 count) {
  KtObjectStream *s = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  // The second word holds nv in its upper 16 bits and nu in its lower: nu = 2 and nv = 3 give
  // 0x00030002. The first has only the kind, so no flag is set and points have three values.
  KtNat32 words[2] = {KI_PATCH_KIND_BSPLINE << 16, nv << 16 | nu};
  for (KtNat32 &w : words) EXPECT_EQ(KiSurfaceWriteObject(KI_DATA_OBJECT_NAT32, &w, s), 0u);
  std::vector<double> values(count, 1.5);
  KtDataObjectArray a{count, KI_DATA_OBJECT_DOUBLE, values.data()};
  EXPECT_EQ(KiSurfaceWriteObject(KI_DATA_OBJECT_ARRAY, &a, s), 0u);
  auto *b = static_cast<unsigned char *>(KsStreamMemoryStart(s));
  Bytes out(b, b + KsStreamLength(s));
  KiStreamClose(s, 1);
  return out;
}

TEST_F(Header, AStreamWhoseArrayDisagreesWithTheCountsIsRefused) {
  KtPatch back{};
  // 2 x 2 points of 3 values need exactly 12, so this stream is accepted and index 11 is its last
  // value.
  ASSERT_EQ(read_back(header_stream(2, 2, 12), &back), 0u);
  EXPECT_EQ(back.mesh[11], 1.5);
  KsDestroyPatch(&back);
  const struct {
    KtNat32 nu, nv, count;
  } rows[] = {{2, 3, 12}, {2, 2, 13}, {0, 2, 0}, {2, 2, 0}};
  for (const auto &r : rows) {
    KtPatch p{};
    EXPECT_TRUE(read_back(header_stream(r.nu, r.nv, r.count), &p) & KI_STATUS_FAIL) << r.nu << " " << r.nv << " " << r.count;
    EXPECT_EQ(p.mesh, nullptr);
  }
  // Cut short.
  Bytes cut = header_stream(2, 2, 12);
  // Eight bytes are the size of one double, so the header words still read well and the failure
  // comes late.
  cut.resize(cut.size() - 8);
  EXPECT_TRUE(read_back(cut, &back) & KI_STATUS_FAIL);
  EXPECT_EQ(back.mesh, nullptr);
}

TEST_F(Header, TheGridCacheNeverServesARecordHandedOutAgain) {
  const std::vector<double> first = grid(4, 4);
  KtBSplinePatch *a = make_patch(false, 4, 4, clamped(4), 4, 4, clamped(4), first);
  const KtDouble *cached = KsGetCMesh(&a->header);
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(KsGetCMesh(&a->header), cached) << "the same patch reuses its grid";
  // The cached grid has four values per point although the patch stores three, so index 3 is the
  // weight of the first point.
  EXPECT_EQ(cached[3], 1.0) << "w = 1 for a polynomial patch";
  // Another thread's cache still names the record when it goes back to its free list
  // and comes out again for a different patch.
  pt::PatchArea stale = pt::context()->patch;
  // The live cache is blanked so that destroying a cannot touch the grid named by the copy, just
  // as it could not reach the cache of another thread.
  pt::context()->patch.grid = nullptr;
  pt::context()->patch.patch = nullptr;
  KsBSplinePatchDestroy(a);
  std::vector<double> moved = first;
  for (size_t i = 2; i < moved.size(); i += 3) moved[i] += 10;
  KtBSplinePatch *b = make_patch(false, 4, 4, clamped(4), 4, 4, clamped(4), moved);
  // If the address were not used again, the rest would pass without testing anything, so the test
  // stops here.
  ASSERT_EQ(static_cast<void *>(b), static_cast<void *>(a)) << "the free list hands the address out again";
  pt::context()->patch = stale;
  const KtDouble *fresh = KsGetCMesh(&b->header);
  ASSERT_NE(fresh, nullptr);
  // The stale entry names the same address, so comparing pointers would not be enough to reject
  // it. The new z values are 10 higher, which shows whose points were used.
  EXPECT_EQ(fresh[2], moved[2]);
  const double uv[2] = {0.5, 0.5};
  double p[3];
  ASSERT_EQ(funcs().point(b, uv, p), 0u);
  EXPECT_GT(p[2], 10) << "evaluated from the new patch's points";
  KsBSplinePatchDestroy(b);
}

TEST_F(Header, AFailedGridAllocationLeavesTheCacheEmpty) {
  KtBSplinePatch *a = make_patch(false, 4, 4, clamped(4), 4, 4, clamped(4), grid(4, 4));
  {
    ki::fault::Scope fail(ki::fault::Site::allocate, 1, true);
    EXPECT_EQ(KsGetCMesh(&a->header), nullptr);
    const double uv[2] = {0.5, 0.5};
    double p[3];
    // Evaluation reports 0x20000006 when the grid can't be allocated, not the 0x40000006 that
    // bounds and segments give for lack of memory.
    EXPECT_EQ(funcs().point(a, uv, p), 0x20000006u);
  }
  // The entry must not name a patch whose grid was never built. Left empty, it lets the next call
  // try again, which now succeeds.
  EXPECT_EQ(pt::context()->patch.patch, nullptr);
  EXPECT_NE(KsGetCMesh(&a->header), nullptr);
  KsBSplinePatchDestroy(a);
}

}  // namespace
