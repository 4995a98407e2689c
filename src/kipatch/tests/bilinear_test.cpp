// Bilinear patches: evaluation of flat and rational patches, bounds that take corners
// directly, and the archive element that must hold its "Patch" child.

#include <string>

#include "ki_diag_capture.h"
#include "pt_test.h"

namespace {

using namespace pttest;
using V = std::vector<double>;

struct BiLinear : Running {};

const KtPatchFuncs &lin() { return *KsBiLinearPatchFuncs(); }

KtPatch *bilinear(const V &points) {
  // The length alone picks the kind: 16 values are four points of x, y, z and weight, 12 are four
  // plain points. They go in the order G00, G10, G01, G11, so u varies fastest.
  return KsBiLinearPatchCreate(points.size() == 16 ? KI_PATCH_FLAG_RATIONAL : 0, copy_of(points));
}

Eval eval(KtPatch *p, double u, double v) {
  Eval e{};
  const double uv[2] = {u, v};
  // gtest allows ASSERT_EQ only in functions that return void, so a failure here is recorded and
  // the Eval, zeroed beforehand, still goes back to the caller.
  EXPECT_EQ(lin().derivs2(p, uv, e.p, e.du, e.dv, e.duu, e.duv, e.dvv), 0u);
  return e;
}

TEST_F(BiLinear, ASquareAndAParallelogramEvaluateAsTheirCorners) {
  // G00, G10, G01, G11 of a square of side 2 at height 1.
  KtPatch *square = bilinear({0, 0, 1, 2, 0, 1, 0, 2, 1, 2, 2, 1});
  // At the centre each corner counts 0.25, so x is (0 + 2 + 0 + 2) / 4 = 1. These values are exact
  // in binary, so they can be compared without a tolerance.
  const Eval e = eval(square, 0.5, 0.5);
  EXPECT_EQ(V(e.p, e.p + 3), (V{1, 1, 1}));
  EXPECT_EQ(V(e.du, e.du + 3), (V{2, 0, 0}));
  EXPECT_EQ(V(e.dv, e.dv + 3), (V{0, 2, 0}));
  KsBiLinearPatchDestroy(square);
  KtPatch *parallelogram = bilinear({0, 0, 0, 2, 0, 0, 1, 1, 0, 3, 1, 0});
  // The mixed derivative of a polynomial bilinear patch is G00 - G10 - G01 + G11 at every (u, v).
  // Here that is (0, 0, 1); for the parallelogram it is zero.
  KtPatch *twisted = bilinear({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1});
  for (double u : {0.0, 0.3, 1.0})
    for (double v : {0.2, 0.9}) {
      const Eval a = eval(parallelogram, u, v), b = eval(twisted, u, v);
      EXPECT_EQ(V(a.duv, a.duv + 3), (V{0, 0, 0}));
      EXPECT_EQ(V(b.duv, b.duv + 3), (V{0, 0, 1}));
      EXPECT_EQ(V(b.duu, b.duu + 3), (V{0, 0, 0}));
      EXPECT_EQ(V(b.dvv, b.dvv + 3), (V{0, 0, 0}));
    }
  KsBiLinearPatchDestroy(parallelogram);
  KsBiLinearPatchDestroy(twisted);
}

TEST_F(BiLinear, ARationalPatchMatchesItsProjectionAndDifferences) {
  // Weights 1, 1, 1, 3; G11 = (1, 1, 2).
  KtPatch *p = bilinear({0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1, 3, 3, 6, 3});
  // The stored corner (3, 3, 6, 3) is divided by its weight 3, which gives (1, 1, 2).
  const Eval corner = eval(p, 1, 1);
  EXPECT_EQ(V(corner.p, corner.p + 3), (V{1, 1, 2}));
  const double h = 1e-6, u = 0.3, v = 0.6;
  const Eval e = eval(p, u, v), up = eval(p, u + h, v), um = eval(p, u - h, v), vp = eval(p, u, v + h),
             vm = eval(p, u, v - h);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(e.du[c], (up.p[c] - um.p[c]) / (2 * h), 1e-8);
    EXPECT_NEAR(e.dv[c], (vp.p[c] - vm.p[c]) / (2 * h), 1e-8);
    EXPECT_NEAR(e.duv[c], (vp.du[c] - vm.du[c]) / (2 * h), 1e-6);
    // duu and dvv are held against zero, not against differences as above: the weight 1 + 2uv
    // would make a differenced value nonzero.
    EXPECT_EQ(e.duu[c], 0) << "kept at zero for rational patches too";
    EXPECT_EQ(e.dvv[c], 0);
  }
  KsBiLinearPatchDestroy(p);
}

TEST_F(BiLinear, BoundsTakeCornersOfTheSquareWithoutEvaluating) {
  KtPatch *p = bilinear({0, 0, 0, 4, 0, 1, 0, 4, 2, 4, 4, -1});
  KtFloat box[6];
  const double whole[4] = {0, 1, 0, 1}, inner[4] = {0.25, 0.75, 0.25, 0.75};
  {
    // No grid is made for the corners of the square; the inner corners need one.
    ki::fault::Scope fail(ki::fault::Site::allocate, 1, true);
    EXPECT_EQ(lin().bounds(p, whole, box), 0u);
    // The count is read before the inner call, because that one does try to allocate. The block
    // also precedes any ordinary bounds call on p, so no grid exists yet that could let the inner
    // range succeed.
    EXPECT_EQ(ki::fault::calls(ki::fault::Site::allocate), 0u);
    EXPECT_NE(lin().bounds(p, inner, box), 0u);
  }
  ASSERT_EQ(lin().bounds(p, whole, box), 0u);
  EXPECT_EQ(std::vector<KtFloat>(box, box + 6), (std::vector<KtFloat>{0, 4, 0, 4, -1, 2}));
  ASSERT_EQ(lin().bounds(p, inner, box), 0u);
  // With z = u + 2v - 4uv the inner corners give 0.5, 0.5, 1 and 0, so z spans 0 to 1. x and y are
  // 4u and 4v, from 1 to 3.
  EXPECT_EQ(std::vector<KtFloat>(box, box + 6), (std::vector<KtFloat>{1, 3, 1, 3, 0, 1}));
  KsBiLinearPatchDestroy(p);
}

/* ---- stored forms ----------------------------------------------------------------------------------------- */


TEST_F(BiLinear, StoredFormsComeBackWholeOrNotAtAll) {
  KtPatch *p = bilinear({0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1, 3, 3, 6, 3});
  // Stream.
  KtObjectStream *s = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  ASSERT_EQ(lin().write(p, s), 0u);
  auto *b = static_cast<unsigned char *>(KsStreamMemoryStart(s));
  // The bytes are copied out before the close, since b points into the stream's own memory.
  std::vector<unsigned char> bytes(b, b + KsStreamLength(s));
  KiStreamClose(s, 1);
  KtObjectStream *r = KiStreamOpenMemory(bytes.data(), KtNat32(bytes.size()), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
  auto *back = static_cast<KtPatch *>(lin().read(r));
  KiStreamClose(r, 0);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(V(back->mesh, back->mesh + 16), V(p->mesh, p->mesh + 16));
  KsBiLinearPatchDestroy(back);
  // Archive, whole and without its child.
  const std::string text = archive_text(KI_BILINEAR_PATCH_TAG, p);
  _KtKSAObject in{};
  ASSERT_EQ(read_archive_text(text, &in), 0u);
  ASSERT_NE(in.data, nullptr);
  EXPECT_EQ(V(static_cast<KtPatch *>(in.data)->mesh, static_cast<KtPatch *>(in.data)->mesh + 16),
            V(p->mesh, p->mesh + 16));
  KiKSAObjectDestroy(&in);
  // p is still alive here, so the number after the loop must be equal, not lower by one.
  const std::uint64_t before = kitest::free_list_items_in_use();
  const std::string no_child = without_empty_elements(text, "Patch");
  // If the edit matched nothing, the loop would read the whole text again and test no damaged
  // form.
  ASSERT_NE(no_child, text);
  const std::string bicubic_child = replaced(text, "type=\"1\"", "type=\"2\"");
  ASSERT_NE(bicubic_child, text);
  for (const std::string &t : {no_child, bicubic_child}) {
    _KtKSAObject cut{};
    // The status is not looked at: what counts is that no half-built object comes out.
    read_archive_text(t, &cut);
    EXPECT_EQ(cut.data, nullptr) << t;
    KiKSAObjectDestroy(&cut);
  }
  EXPECT_EQ(kitest::free_list_items_in_use(), before) << "no record is left behind";
  KsBiLinearPatchDestroy(p);
}

// A failed status arriving at the element releases the record it prepared.
TEST_F(BiLinear, AFailedIncomingStatusReleasesTheRecord) {
  // Taken before p exists, unlike in the test above, so p has to be destroyed before the final
  // count.
  const std::uint64_t before = kitest::free_list_items_in_use();
  KtPatch *p = bilinear({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0});
  // Written and read through the text form with the child's points cut short: the
  // "Patch" child fails and hands the failure to the element.
  std::string text = archive_text(KI_BILINEAR_PATCH_TAG, p);
  KsBiLinearPatchDestroy(p);
  text = without_first_value(text, "points");
  _KtKSAObject in{};
  read_archive_text(text, &in);
  EXPECT_EQ(in.data, nullptr);
  KiKSAObjectDestroy(&in);
  EXPECT_EQ(kitest::free_list_items_in_use(), before);
}

}  // namespace
