// Transform objects: type words, the creator's destroy against other holders,
// copies, assignment, reset, update, concatenation and its flag algebra, debug
// output, and the builders' per-thread temporaries.

#include <thread>
#include <vector>

#include "ki_diag_capture.h"
#include "xf_test.h"

namespace {

using namespace xftest;

// A procedural class whose user destroy counts, to see when the last holder lets go.
int g_user_destroyed = 0;
// Ignores its argument, so it also serves transforms created with null data. The counter is
// global, and tests that compare it set it to zero first.
KtStatus count_destroy(void *) {
  ++g_user_destroyed;
  return 0;
}

// The destroy call-back is set on the class before the transform is created from it. The caller
// owns the one reference to the result.
KtTransform counted_procedural() {
  KtTransformClass c = KiTransformClassCreate();
  KiTransformClassSetCallBack(c, KI_TRANSFORM_CALLBACK_DESTROY, ki::as_func(count_destroy));
  return KiTransformCreateProcedural(c, nullptr);
}

TEST(TransformType, IsTheKindWithTheFlagsAndZeroForIdentity) {
  Kernel k;
  EXPECT_EQ(KiTransformGetType(nullptr), 0u);
  KtTransform id = KiTransformCreate();
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(KiTransformGetType(id), 0u);
  // The mark is written straight into the flags, so no reference is given up and id stays usable.
  id->flags |= KI_TRANSFORM_FLAG_DESTROYED;
  EXPECT_EQ(KiTransformGetType(id), 0u) << "identity whatever its flags";
  // Without clearing the mark, the KiTransformDestroy at the end would be refused as a second
  // destroy by the creator.
  id->flags = 0;

  KtTransform t = translation(1, 2, 3);
  EXPECT_EQ(KiTransformGetType(t), 0x21u);
  // The expected word is 0x1000 for mirrored plus 0x20 for orthogonal plus kind 1, giving 0x1021;
  // the 0x4000 of the destroyed mark is left out.
  t->flags = KI_TRANSFORM_FLAG_ORTHOGONAL | KI_TRANSFORM_FLAG_MIRRORED | KI_TRANSFORM_FLAG_DESTROYED;
  EXPECT_EQ(KiTransformGetType(t), 0x1021u) << "orthogonal mirrored linear, destroyed mark removed";
  t->flags = KI_TRANSFORM_FLAG_ORTHOGONAL;

  // The type of a transform that is already linear cannot be overwritten, and the refusal must
  // leave the old word in place.
  EXPECT_EQ(KiTransformSetType(t, 0x41), kBad);
  EXPECT_EQ(KiTransformGetType(t), 0x21u);
  KiTransformDestroy(t);
  KiTransformDestroy(id);
}

TEST(TransformDestroy, MarksWhileAnotherHolderKeepsTheTransformAlive) {
  Kernel k;
  g_user_destroyed = 0;
  KtTransform t = counted_procedural();
  ASSERT_NE(t, nullptr);
  // The slot has to start as null, because KiTransformAssign releases whatever transform it finds
  // there.
  KtTransform slot = nullptr;
  ASSERT_EQ(KiTransformAssign(&slot, t), 0u);
  EXPECT_EQ(refs(t), 2);

  // Destroy gives up the creator's reference, taking the count from 2 to 1, and leaves the mark.
  // The mark is what lets the second destroy be refused, so it cannot take the reference that
  // belongs to the slot.
  EXPECT_EQ(KiTransformDestroy(t), 0u);
  EXPECT_TRUE(t->flags & KI_TRANSFORM_FLAG_DESTROYED);
  EXPECT_EQ(refs(t), 1);
  EXPECT_EQ(g_user_destroyed, 0) << "the slot still holds it";
  EXPECT_EQ(KiTransformDestroy(t), kBad) << "a second destroy by the creator";
  EXPECT_EQ(refs(t), 1);

  KtTransform copy = KiTransformCopy(t);
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(copy->flags & KI_TRANSFORM_FLAG_DESTROYED) << "copies start without the mark";
  // Destroying the copy must not run the user's destroy, as the original still uses the same data.
  // It runs once, when the slot releases the last holder.
  EXPECT_EQ(KiTransformDestroy(copy), 0u);
  EXPECT_EQ(g_user_destroyed, 0) << "the copy shared the data";

  ASSERT_EQ(KiTransformAssign(&slot, nullptr), 0u);  // the last holder lets go
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(g_user_destroyed, 1);
  EXPECT_EQ(KiTransformDestroy(nullptr), kBad);
}

// The count of a goes 1, 2, 2, 1: assigning the transform a slot already holds changes nothing,
// and replacing it releases it. The count of b goes 1, 2, 1, and the creator's reference remains
// for the destroy at the end.
TEST(TransformAssign, CountsReferencesAndIgnoresTheSameTransform) {
  Kernel k;
  KtTransform a = translation(1, 0, 0), b = translation(0, 1, 0);
  KtTransform slot = nullptr;
  KiTransformAssign(&slot, a);
  KiTransformAssign(&slot, a);
  EXPECT_EQ(refs(a), 2);
  KiTransformAssign(&slot, b);
  EXPECT_EQ(refs(a), 1);
  EXPECT_EQ(refs(b), 2);
  KiTransformAssign(&slot, nullptr);
  EXPECT_EQ(refs(b), 1);
  EXPECT_EQ(KiTransformAssign(nullptr, a), kBad);
  KiTransformDestroy(a);
  KiTransformDestroy(b);
}

TEST(TransformConcatenate, FlagAlgebra) {
  struct Case {
    KtNat16 a, b, combined;
  } cases[] = {
      {0x1040, 0x1040, 0x0040},  // two mirrors cancel
      {0x0020, 0x0040, 0x0040},  // orthogonal then affine: affine
      {0x0040, 0x0020, 0x0040},
      {0x1020, 0x0040, 0x1040},
      {0x0080, 0x0100, 0x0100},  // the more general classification wins
      {0x2020, 0x8040, 0xA040},  // 0x2000 and 0x8000 are ORed
      {0x4020, 0x0020, 0x0020},  // the destroyed mark never passes
      {0x0023, 0x0041, 0x0040},  // nor the low four bits
  };
  // For 0x1020 then 0x0040, the single mirror bit 0x1000 survives because nothing cancels it, and
  // the classification 0x40 outranks 0x20, which gives 0x1040.
  for (const Case &c : cases)
    EXPECT_EQ(KsTransformConcatenateFlags(c.a, c.b), c.combined) << std::hex << c.a << " then " << c.b;
}

TEST(TransformConcatenate, TransformsCombineTheirClassifications) {
  Kernel k;
  // Two mirrors in different planes: a rotation, no longer mirrored.
  KtTransform t = KiTransformCreate();
  KtDoublePoint o = dp(0, 0, 0);
  KtDoubleVector z = dv(0, 0, 1), x = dv(1, 0, 0);
  // A mirror is classified as affine, not orthogonal: 0x1041 is 0x1000 for mirrored, 0x40 for
  // affine and 1 for linear. After the second mirror 0x1000 cancels but 0x40 stays, so the
  // rotation still reads as 0x41.
  ASSERT_EQ(KiTransformMirror(t, &o, &z), 0u);
  EXPECT_EQ(KiTransformGetType(t), 0x1041u);
  KtTransform m = KiTransformCreate();
  KiTransformMirror(m, &o, &x);
  ASSERT_EQ(KiTransformConcatenate(t, m), 0u);
  EXPECT_EQ(KiTransformGetType(t), 0x41u);

  // Orthogonal then affine gives affine.
  KtTransform u = translation(1, 2, 3);
  ASSERT_EQ(KiTransformScale(u, 1, 2, 3), 0u);
  EXPECT_EQ(KiTransformGetType(u), 0x41u);

  // A null second operand stands for the identity and succeeds without change, whereas a null
  // target has nowhere to put a result and is refused.
  EXPECT_EQ(KiTransformConcatenate(u, nullptr), 0u);
  EXPECT_EQ(KiTransformGetType(u), 0x41u);
  EXPECT_EQ(KiTransformConcatenate(nullptr, u), kBad);
  for (KtTransform d : {t, m, u}) KiTransformDestroy(d);
}

TEST(TransformConcatenate, IdentityOntoAnythingCopiesAndAnythingOntoIdentityIsNothing) {
  Kernel k;
  KtTransformClass c = KiTransformClassCreate();
  KtTransform linear = translation(1, 2, 3);
  KtTransform procedural = KiTransformCreateProcedural(c, nullptr);
  // Appending the procedural transform turns this linear one into a list, which provides the third
  // kind of source for the loop.
  KtTransform list = translation(0, 0, 1);
  ASSERT_EQ(KiTransformConcatenate(list, procedural), 0u);
  ASSERT_EQ(kind(list), KI_TRANSFORM_KIND_LIST);

  for (KtTransform source : {linear, procedural, list}) {
    KtTransform t = KiTransformCreate();
    t->flags |= KI_TRANSFORM_FLAG_DESTROYED;  // the mark of the target stays
    ASSERT_EQ(KiTransformConcatenate(t, source), 0u);
    EXPECT_EQ(kind(t), kind(source));
    // The words can be equal although only the target is marked, because KiTransformGetType leaves
    // the mark out.
    EXPECT_EQ(KiTransformGetType(t), KiTransformGetType(source));
    EXPECT_TRUE(t->flags & KI_TRANSFORM_FLAG_DESTROYED);
    if (kind(source) == KI_TRANSFORM_KIND_LIST) {
      EXPECT_EQ(members(t), members(source));
    }
    if (kind(source) == KI_TRANSFORM_KIND_LINEAR) {
      // Linear data must not be shared, since later operations change a linear transform in place
      // and would alter the source too.
      EXPECT_NE(t->data, source->data) << "a copy of the linear data";
      KtMatrix a, b;
      KiTransformGetMatrix(t, a);
      KiTransformGetMatrix(source, b);
      expect_matrix_near(a, b, 0);
    }
    // Clears the mark that was set by hand; otherwise the destroy would be refused and the
    // transform would stay allocated.
    t->flags = 0;
    KiTransformDestroy(t);
  }

  KtTransform id = KiTransformCreate();
  KtMatrix before;
  KiTransformGetMatrix(linear, before);
  // Appending the identity must leave the matrix exactly as it was, hence the comparison with a
  // tolerance of 0.
  ASSERT_EQ(KiTransformConcatenate(linear, id), 0u);
  KtMatrix after;
  KiTransformGetMatrix(linear, after);
  expect_matrix_near(before, after, 0);
  EXPECT_EQ(KiTransformGetType(linear), 0x21u);
  for (KtTransform d : {linear, procedural, list, id}) KiTransformDestroy(d);
  // The class goes last, after the transforms that were made from it.
  EXPECT_EQ(KiTransformClassDestroy(c), 0u);
}

TEST(TransformConcatenate, WithItsInverseLeavesTheIdentity) {
  Kernel k;
  KtTransform t = translation(1, 2, 3);
  KiTransformScale(t, 2, 3, 4);
  // KiTransformInvert works in place, so the inverse is made from a copy and t keeps its own
  // matrix.
  KtTransform inverse = KiTransformCopy(t);
  ASSERT_EQ(KiTransformInvert(inverse), 0u);
  ASSERT_EQ(KiTransformConcatenate(t, inverse), 0u);
  // The product has to be recognised as the identity and lose its linear kind; a linear transform
  // that merely holds a unit matrix would fail here.
  EXPECT_EQ(kind(t), KI_TRANSFORM_KIND_IDENTITY);
  EXPECT_EQ(KiTransformGetType(t), 0u);
  KiTransformDestroy(t);
  KiTransformDestroy(inverse);
}

TEST(TransformMatrix, NullAndIdentityGiveTheIdentityAndAnAbsentOutIsRefused) {
  Kernel k;
  KtMatrix m, id;
  identity(id);
  EXPECT_EQ(KiTransformGetMatrix(nullptr, nullptr), kBad);
  // A wrong element is planted first, so the check fails if the call succeeds without writing the
  // matrix.
  m[0][0] = 7;
  EXPECT_EQ(KiTransformGetMatrix(nullptr, m), 0u);
  expect_matrix_near(m, id, 0);
  KtTransform t = KiTransformCreate();
  m[1][2] = 5;
  EXPECT_EQ(KiTransformGetMatrix(t, m), 0u);
  expect_matrix_near(m, id, 0);
  KiTransformDestroy(t);
}

TEST(TransformReset, ListReleasesItsMembersAndKeepsTheDestroyedMark) {
  Kernel k;
  g_user_destroyed = 0;
  KtTransform list = translation(1, 0, 0);
  KtTransform p = counted_procedural();
  ASSERT_EQ(KiTransformConcatenate(list, p), 0u);
  ASSERT_EQ(members(list), 2);
  KtTransform slot = nullptr;
  // The slot's reference keeps the list alive past its creator's destroy, so that a marked
  // transform can be reset.
  KiTransformAssign(&slot, list);
  KiTransformDestroy(list);  // marked; the slot keeps it
  // The creator lets go of p, but the user's destroy has to wait until the list's member is
  // released by the reset.
  KiTransformDestroy(p);
  EXPECT_EQ(g_user_destroyed, 0) << "the list's member holds the data";
  EXPECT_EQ(KiTransformReset(list), 0u);
  EXPECT_EQ(g_user_destroyed, 1) << "the member was released";
  EXPECT_EQ(kind(list), KI_TRANSFORM_KIND_IDENTITY);
  // Equality, not a bit test: the mark must be the only flag left, with the classification of the
  // list gone.
  EXPECT_EQ(list->flags, KI_TRANSFORM_FLAG_DESTROYED);
  EXPECT_EQ(KiTransformReset(nullptr), 0u);
  KiTransformAssign(&slot, nullptr);
}

TEST(TransformUpdate, NullAndIdentityGiveOneAndLinearGivesOne) {
  Kernel k;
  EXPECT_EQ(KiTransformUpdate(nullptr), 1u);
  KtTransform t = KiTransformCreate();
  EXPECT_EQ(KiTransformUpdate(t), 1u);
  KiTransformTranslate(t, nullptr);  // refused, still identity
  KtDoubleVector v = dv(0, 0, 2);
  KiTransformTranslate(t, &v);
  EXPECT_EQ(KiTransformUpdate(t), 1u);
  // Null stands for the identity, which is its own inverse, so there is nothing to do and the call
  // succeeds.
  EXPECT_EQ(KiTransformInvert(nullptr), 0u);
  KiTransformDestroy(t);
}

TEST(TransformDebug, HeaderFlagsStringAndMatrices) {
  Kernel k;
  kitest::DiagnosticCapture capture;
  // A null transform still yields one header, 386, but no flags line, 366.
  EXPECT_EQ(KiTransformDebug(nullptr), 0u);
  EXPECT_EQ(capture.numbered(386).size(), 1u);
  EXPECT_TRUE(capture.numbered(366).empty());
  capture.clear();

  KtTransform t = KiTransformCreate();
  KtDoublePoint o = dp(0, 0, 0);
  KtDoubleVector z = dv(0, 0, 1);
  KiTransformMirror(t, &o, &z);
  KtTransform slot = nullptr;
  // Keeps t alive after the destroy, so the output can be checked for a transform that carries the
  // mark.
  KiTransformAssign(&slot, t);
  KiTransformDestroy(t);
  // Set by hand, as the steps above do not produce this flag, to see it in the flags string as
  // well.
  t->flags |= 0x2000;
  EXPECT_EQ(KiTransformDebug(t), 0u);
  auto header = capture.numbered(386);
  ASSERT_EQ(header.size(), 1u);
  EXPECT_EQ(header[0].module, KI_MODULE_XFORM);
  EXPECT_EQ(header[0].status, 0x10000000u);
  EXPECT_EQ(header[0].args[0].value.ptr, t);
  auto flags = capture.numbered(366);
  ASSERT_EQ(flags.size(), 1u);
  ASSERT_EQ(flags[0].strings.size(), 1u);
  EXPECT_EQ(flags[0].strings[0], "L#-A--#RTD-");
  EXPECT_EQ(flags[0].args[1].value.int32, 1);
  EXPECT_EQ(capture.numbered(895).size(), 1u);
  auto matrices = capture.numbered(367);
  ASSERT_EQ(matrices.size(), 2u);
  EXPECT_EQ(matrices[0].strings[0], "Transformation matrix");
  EXPECT_EQ(matrices[1].strings[0], "Inverse transformation matrix");
  ASSERT_EQ(matrices[0].args.size(), 17u);
  // Index 11 is 1 + 2 * 4 + 2: one argument comes before the sixteen elements, which follow row by
  // row and bring the total to 17.
  EXPECT_EQ(matrices[0].args[11].value.dbl, -1.0) << "M[2][2] of the mirror in z = 0";
  KiTransformAssign(&slot, nullptr);
}

TEST(TransformBuilders, HandOutTemporariesThatNobodyCanHoldOrRelease) {
  Kernel k;
  KtDoubleVector v = dv(1, 2, 3);
  // A temporary has a count of 0 and belongs to the builder, so destroying it, deallocating it or
  // using it as the target of a concatenation must fail and leave the count at 0.
  KtTransform temp = KsTranslateTransformation(&v);
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(refs(temp), 0);
  EXPECT_EQ(KiTransformGetType(temp), 0x21u);
  EXPECT_EQ(KiTransformDestroy(temp), kBad);
  EXPECT_EQ(KsDeallocateTransform(temp), kBad);
  EXPECT_EQ(KiTransformConcatenate(temp, temp), kBad);
  EXPECT_EQ(refs(temp), 0);

  KtTransform slot = nullptr;
  // Assign cannot add a reference to a temporary, so it stores a new transform with a count of 1
  // instead.
  ASSERT_EQ(KiTransformAssign(&slot, temp), 0u);
  ASSERT_NE(slot, nullptr);
  EXPECT_NE(slot, temp) << "the slot holds a copy of its own";
  EXPECT_EQ(refs(slot), 1);
  KtDoubleVector w = dv(9, 9, 9);
  KsTranslateTransformation(&w);  // the next build overwrites the temporary, not the copy
  KtPoint p{0, 0, 0}, out;
  KiTransformPoint(&out, &p, slot);
  // The copy still moves the origin by the first vector, giving 1 and 3; a slot that shared the
  // temporary would give 9.
  EXPECT_FLOAT_EQ(out.x, 1);
  EXPECT_FLOAT_EQ(out.z, 3);
  KiTransformAssign(&slot, nullptr);

  // A scale of zero along one axis has no inverse, so the builder gives null and callers have to
  // check for it.
  EXPECT_EQ(KsScaleTransformation(1, 1, 0), nullptr);
  KtMatrix id;
  identity(id);
  // A unit matrix is recognised and gives the identity kind, not a linear transform.
  KtTransform i = KsMatrixTransformation(id);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(kind(i), KI_TRANSFORM_KIND_IDENTITY);
}

TEST(TransformBuilders, EachThreadBuildsInItsOwnTemporary) {
  Kernel k;
  constexpr int kThreads = 4, kRounds = 2000;
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so no lock is needed, and the checks run in the main
  // thread after the joins.
  std::vector<int> wrong(kThreads, 0);
  for (int n = 0; n < kThreads; ++n)
    threads.emplace_back([n, &wrong] {
      for (int i = 0; i < kRounds; ++i) {
        // In any one round the threads use different values, so a temporary shared between them
        // would show up as a wrong point.
        const double x = n * 1000 + i;
        KtDoubleVector v = dv(x, -x, 2 * x);
        KtTransform t = KsTranslateTransformation(&v);
        KtDoublePoint p = dp(0, 0, 0), out;
        KiTransformDoublePoint(&out, &p, t);
        // Exact comparison is sound here: x is a whole number of at most 3 * 1000 + 1999 = 4999,
        // and it and its double are represented exactly.
        if (out.x != x || out.y != -x || out.z != 2 * x) ++wrong[n];
        // Appending goes through a temporary on the caller's stack.
        KtTransform own = KiTransformCreate();
        KiTransformTranslate(own, &v);
        KiTransformDoublePoint(&out, &p, own);
        if (out.x != x) ++wrong[n];
        KiTransformDestroy(own);
      }
    });
  // All threads must have finished before wrong is read, and a std::thread that is still joinable
  // when destroyed ends the program.
  for (auto &t : threads) t.join();
  for (int n = 0; n < kThreads; ++n) EXPECT_EQ(wrong[n], 0) << "thread " << n;
}

}  // namespace
