// Procedural transforms and transform classes: names, call-back indices, the three
// families of application operations, sharing and duplicating data, updates,
// debug output and destroying classes.

#include <string>

#include "ki_diag_capture.h"
#include "xf_test.h"

namespace {

using namespace xftest;

// User data: a translation by (dx, 0, 0), with counts of what the call-backs did.
struct Shift {
  // Tests that leave dx alone expect a shift of one, so the point (1, 2, 3) comes out with x = 2.
  double dx = 1;
  // shift_matrix hands out pointers into these two members and not to locals, so the matrices
  // remain valid after the call-back has returned.
  KtMatrix m, n;
  int destroyed = 0;
  int copies = 0;
};

Shift *g_last_destroyed = nullptr;
// Counts and frees nothing, because the records live on the stack of the tests. The count tells
// how many times the library gave the user data up.
KtStatus shift_destroy(void *u) {
  auto *s = static_cast<Shift *>(u);
  ++s->destroyed;
  g_last_destroyed = s;
  return 0;
}
void *shift_copy(void *u) {
  auto *s = static_cast<Shift *>(u);
  ++s->copies;
  return s;  // the same record stands for the duplicate; counts tell them apart
}
// A null result is how a copy call-back reports failure. The caller then gets no copy, and
// concatenation reports KI_STATUS_NO_MEMORY.
void *shift_copy_fails(void *) { return nullptr; }
// Reads dx at the time of the call, so a test that changes dx sees the new shift in points at
// once, without an update. The matrix path lags behind until KiTransformUpdate.
KtStatus shift_point(KtDouble out[3], const KtDouble in[3], void *u) {
  out[0] = in[0] + static_cast<Shift *>(u)->dx;
  out[1] = in[1];
  out[2] = in[2];
  return 0;
}
// Takes away what shift_point adds: with dx = 3, x = 1 goes to -2.
KtStatus shift_inverse_point(KtDouble out[3], const KtDouble in[3], void *u) {
  out[0] = in[0] - static_cast<Shift *>(u)->dx;
  out[1] = in[1];
  out[2] = in[2];
  return 0;
}
// A translation leaves directions alone, so the normal passes through unchanged and the point is
// ignored. For the same reason this function can also be set as the inverse normal call-back.
KtStatus shift_normal(KtDouble out[3], const KtDouble[3], const KtDouble n[3], void *) {
  out[0] = n[0], out[1] = n[1], out[2] = n[2];
  return 0;
}
KtStatus shift_matrix(void *u, KtDouble **m, KtDouble **n) {
  auto *s = static_cast<Shift *>(u);
  // Both matrices are built afresh from the current dx in each call. Points are row vectors, so
  // the shift stands in row 3: with dx = 10, m[3][0] is 10 and the inverse n[3][0] is -10.
  identity(s->m);
  identity(s->n);
  s->m[3][0] = s->dx;
  s->n[3][0] = -s->dx;
  // Either output may be null when the caller wants just one of the matrices.
  if (m) *m = &s->m[0][0];
  if (n) *n = &s->n[0][0];
  return 0;
}
// Leaves both outputs unwritten, so an update that gets this status has no new matrix to take
// over.
KtStatus failing_matrix(void *, KtDouble **, KtDouble **) { return 0x20000012u; }
// A non-zero answer tells KiTransformUpdate that the data changed. The count then goes up with
// every update, and a class with a matrix call-back has its matrix fetched again.
KtInt32 always_changed(void *) { return 1; }
// The value is there to be recognised: KiTransformDebug is expected to pass it on as its own
// result.
KtStatus shift_debug(void *) { return 0x10u; }

TEST(TransformClass, NamesAndRefusedIndices) {
  Kernel k;
  KtTransformClass c = KiTransformClassCreate();
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->name, "ks:unnamed-transform");
  EXPECT_EQ(c->kind, KI_TRANSFORM_KIND_PROCEDURAL);
  // Longer than a class name can hold. The call still succeeds and keeps the first 31 characters,
  // whereas an empty or null name is refused.
  const std::string forty(40, 'n');
  EXPECT_EQ(KiTransformClassSetName(c, forty.c_str()), 0u);
  EXPECT_EQ(std::string(c->name), forty.substr(0, 31));
  EXPECT_EQ(KiTransformClassSetName(c, ""), kBad);
  EXPECT_EQ(KiTransformClassSetName(c, nullptr), kBad);
  EXPECT_EQ(KiTransformClassSetName(nullptr, "x"), kBad);
  // These indices lie between or outside the accepted ones and are refused even with a valid
  // function. The message prints the index, as the loop would otherwise hide which one failed.
  for (KtInt32 index : {2, 3, 7, 8, 9, 14, -1, 100})
    EXPECT_EQ(KiTransformClassSetCallBack(c, index, ki::as_func(shift_point)), kBad) << index;
  // Null is a valid value for every accepted index: it clears the call-back.
  for (KtInt32 index : {0, 1, 4, 5, 6, 10, 11, 12, 13}) EXPECT_EQ(KiTransformClassSetCallBack(c, index, nullptr), 0u);
  EXPECT_EQ(KiTransformClassSetCallBack(nullptr, 0, nullptr), kBad);

  // The class keeps working after the long name.
  Shift s;
  KiTransformClassSetCallBack(c, KI_TRANSFORM_CALLBACK_POINT, ki::as_func(shift_point));
  KtTransform t = KiTransformCreateProcedural(c, &s);
  KtPoint p{1, 2, 3}, out;
  ASSERT_EQ(KiTransformPoint(&out, &p, t), 0u);
  EXPECT_EQ(out.x, 2);
  KiTransformDestroy(t);
  EXPECT_EQ(KiTransformCreateProcedural(nullptr, &s), nullptr);
  EXPECT_EQ(KiTransformClassDestroy(c), 0u);
}

TEST(TransformClass, NullFamilyRefusesEverything) {
  Kernel k;
  KtTransformClass c = KiTransformClassCreate();
  KtTransform t = KiTransformCreateProcedural(c, nullptr);
  // The outputs start at 5, a value no transform here would yield, so the checks below show that a
  // refused call leaves them unwritten.
  KtPoint p{1, 2, 3}, out{5, 5, 5};
  KtVector v{1, 0, 0}, vo{5, 5, 5};
  KtBounds b = {0, 1, 0, 1, 0, 1}, bo;
  KtFloat e[4] = {0, 0, 1, 0}, eo[4];
  KtDoublePoint dpt{1, 2, 3}, dpo;
  EXPECT_EQ(KiTransformPoint(&out, &p, t), kBad);
  EXPECT_EQ(KiTransformVector(&vo, &v, t), kBad);
  EXPECT_EQ(KiTransformNormal(&vo, &p, &v, t), kBad);
  EXPECT_EQ(KiTransformInversePoint(&out, &p, t), kBad);
  EXPECT_EQ(KiTransformInverseNormal(&vo, &p, &v, t), kBad);
  EXPECT_EQ(KiTransformInverseVector(&vo, &v, t), kBad);
  EXPECT_EQ(KiTransformBounds(bo, b, t), kBad);
  EXPECT_EQ(KiTransformPlaneEquation(eo, e, t), kBad);
  EXPECT_EQ(KiTransformDoublePoint(&dpo, &dpt, t), kBad);
  EXPECT_EQ(out.x, 5);
  EXPECT_EQ(vo.x, 5);
  KtMatrix m;
  EXPECT_EQ(KiTransformGetMatrix(t, m), kBad);
  // Invert succeeds even though the class has neither call-backs nor a matrix. Its answer is one
  // more than the 1 that an update of a new, unchanged transform gives, so the inversion counts as
  // a change.
  EXPECT_EQ(KiTransformInvert(t), 2u);
  KiTransformDestroy(t);
  KiTransformClassDestroy(c);
}

TEST(TransformClass, UserFamilyAndTheWayBackToTheMatrixOrToRefusal) {
  Kernel k;
  Shift s;
  s.dx = 3;
  KtTransformClass c = KiTransformClassCreate();
  KiTransformClassSetCallBack(c, KI_TRANSFORM_CALLBACK_POINT, ki::as_func(shift_point));
  KiTransformClassSetCallBack(c, KI_TRANSFORM_CALLBACK_INVERSE_POINT, ki::as_func(shift_inverse_point));
  KiTransformClassSetCallBack(c, KI_TRANSFORM_CALLBACK_NORMAL, ki::as_func(shift_normal));
  KtTransform t = KiTransformCreateProcedural(c, &s);
  KtPoint p{1, 2, 3}, out;
  ASSERT_EQ(KiTransformPoint(&out, &p, t), 0u);
  EXPECT_EQ(out.x, 4);
  KtDoublePoint dpt{1, 2, 3}, dpo;
  // One double-precision call-back serves both the KtPoint and the KtDoublePoint operations, with
  // the same 1 + 3 = 4.
  ASSERT_EQ(KiTransformDoublePoint(&dpo, &dpt, t), 0u);
  EXPECT_EQ(dpo.x, 4);
  ASSERT_EQ(KiTransformInverseDoublePoint(&dpo, &dpt, t), 0u);
  EXPECT_EQ(dpo.x, -2);
  KtVector n{0, 1, 0}, no;
  ASSERT_EQ(KiTransformNormal(&no, &p, &n, t), 0u);
  EXPECT_EQ(no.y, 1);
  KtVector v{1, 0, 0}, vo;
  EXPECT_EQ(KiTransformVector(&vo, &v, t), kBad) << "no matrix: vectors stay refused";

  // Without a matrix, clearing the point call-back refuses points again.
  KiTransformClassSetCallBack(c, KI_TRANSFORM_CALLBACK_POINT, nullptr);
  // Call-backs are changed on the class, yet t, which was created earlier, follows the change at
  // once.
  EXPECT_EQ(KiTransformPoint(&out, &p, t), kBad);

  // With a matrix, points follow the matrix once the user's call-back is gone.
  KiTransformClassSetCallBack(c, KI_TRANSFORM_CALLBACK_POINT, ki::as_func(shift_point));
  KiTransformClassSetCallBack(c, KI_TRANSFORM_CALLBACK_GET_MATRIX, ki::as_func(shift_matrix));
  // Without this call-back an update would report no change, and the count below would stay at 1.
  KiTransformClassSetCallBack(c, KI_TRANSFORM_CALLBACK_UPDATE, ki::as_func(always_changed));
  // Changed before any update: the user's point call-back already gives 1 + 10 = 11, while the
  // internal matrix has not been fetched yet.
  s.dx = 10;
  ASSERT_EQ(KiTransformPoint(&out, &p, t), 0u);
  EXPECT_EQ(out.x, 11) << "the user's point call-back still serves points";
  ASSERT_EQ(KiTransformVector(&vo, &v, t), 0u) << "vectors follow the matrix (identity until updated)";
  EXPECT_EQ(vo.x, 1);
  // Takes the user's function away so that points fall back to the internal matrix. That is still
  // the identity, hence x stays 1 until the update.
  KiTransformClassSetCallBack(c, KI_TRANSFORM_CALLBACK_POINT, nullptr);
  ASSERT_EQ(KiTransformPoint(&out, &p, t), 0u);
  EXPECT_EQ(out.x, 1) << "the internal transform is still the identity";
  // The first reported change takes the count from 1 to 2 and brings in the matrix for dx = 10, so
  // the same point now goes to 11.
  EXPECT_EQ(KiTransformUpdate(t), 2u);
  ASSERT_EQ(KiTransformPoint(&out, &p, t), 0u);
  EXPECT_EQ(out.x, 11);
  KtBounds b = {0, 1, 0, 1, 0, 1}, bo;
  ASSERT_EQ(KiTransformBounds(bo, b, t), 0u);
  // The box from 0 to 1 in x moves to 10 to 11.
  EXPECT_EQ(bo[0], 10);
  KtHPoint h{1, 0, 0, 1}, ho;
  ASSERT_EQ(KiTransformHPoint(&ho, &h, t), 0u);
  EXPECT_EQ(ho.x, 11);
  KtFloat e[4] = {1, 0, 0, 0}, eo[4];
  ASSERT_EQ(KiTransformPlaneEquation(eo, e, t), 0u);
  // The plane is stored as a x + b y + c z + d = 0. Moved by 10, x = 0 becomes x - 10 = 0, so d is
  // -10.
  EXPECT_EQ(eo[3], -10) << "the plane x = 0 moves to x = 10";
  s.dx = 20;  // the user's call-backs see it at once, the matrix at the next update
  // No update follows the change of dx, so the two inverse paths can be told apart: the call-back
  // uses 20 and gives 1 - 20 = -19, while the matrix still holds 10 and gives 1 - 10 = -9 below.
  ASSERT_EQ(KiTransformInversePoint(&out, &p, t), 0u);
  EXPECT_EQ(out.x, -19) << "the user's inverse point call-back still serves";
  KiTransformClassSetCallBack(c, KI_TRANSFORM_CALLBACK_INVERSE_POINT, nullptr);
  ASSERT_EQ(KiTransformInversePoint(&out, &p, t), 0u);
  EXPECT_EQ(out.x, -9);
  EXPECT_EQ(KiTransformUpdate(t), 3u);
  KiTransformDestroy(t);
  EXPECT_EQ(KiTransformClassDestroy(c), 0u);
}

TEST(ProceduralTransform, CopiesShareDataWithoutAUserCopy) {
  Kernel k;
  Shift s;
  KtTransformClass c = KiTransformClassCreate();
  KiTransformClassSetCallBack(c, KI_TRANSFORM_CALLBACK_DESTROY, ki::as_func(shift_destroy));
  KiTransformClassSetCallBack(c, KI_TRANSFORM_CALLBACK_POINT, ki::as_func(shift_point));
  KtTransform a = KiTransformCreateProcedural(c, &s);
  KtTransform b = KiTransformCopy(a);
  ASSERT_NE(b, nullptr);
  // Without a copy call-back the library cannot duplicate the user data, so both transforms point
  // to one shared data record.
  EXPECT_EQ(a->data, b->data);
  // Destroying the original must leave the data alive, because b still uses it. The point call
  // below goes through that shared record.
  KiTransformDestroy(a);
  EXPECT_EQ(s.destroyed, 0);
  KtPoint p{0, 0, 0}, out;
  ASSERT_EQ(KiTransformPoint(&out, &p, b), 0u);
  EXPECT_EQ(out.x, 1);
  KiTransformDestroy(b);
  EXPECT_EQ(s.destroyed, 1) << "the user destroy runs once, with the last one";
  EXPECT_EQ(KiTransformClassDestroy(c), 0u);
}

TEST(ProceduralTransform, CopiesDuplicateDataWithAUserCopy) {
  Kernel k;
  Shift s;
  KtTransformClass c = KiTransformClassCreate();
  KiTransformClassSetCallBack(c, KI_TRANSFORM_CALLBACK_DESTROY, ki::as_func(shift_destroy));
  KiTransformClassSetCallBack(c, KI_TRANSFORM_CALLBACK_COPY, ki::as_func(shift_copy));
  KtTransform a = KiTransformCreateProcedural(c, &s);
  KtTransform b = KiTransformCopy(a);
  ASSERT_NE(b, nullptr);
  // The user pointer is the same in both, as shift_copy returns its argument, but each transform
  // has a data record of its own around it.
  EXPECT_NE(a->data, b->data);
  EXPECT_EQ(s.copies, 1);
  KiTransformDestroy(a);
  // Each duplicate is released by itself, so the shared counter goes to 1 and then to 2, in
  // contrast to the single call for shared data.
  EXPECT_EQ(s.destroyed, 1);
  KiTransformDestroy(b);
  EXPECT_EQ(s.destroyed, 2);

  // A user copy that fails gives no copy at all.
  KiTransformClassSetCallBack(c, KI_TRANSFORM_CALLBACK_COPY, ki::as_func(shift_copy_fails));
  KtTransform d = KiTransformCreateProcedural(c, &s);
  EXPECT_EQ(KiTransformCopy(d), nullptr);
  KtTransform list = translation(1, 0, 0);
  // Concatenating takes a duplicate of d as the list's member, so the failing copy fails it as
  // well. The target has to stay as it was, a plain linear transform.
  EXPECT_EQ(KiTransformConcatenate(list, d), KI_STATUS_NO_MEMORY) << "nor a list member";
  EXPECT_EQ(kind(list), KI_TRANSFORM_KIND_LINEAR);
  KiTransformDestroy(d);
  KiTransformDestroy(list);
  // A class can be destroyed only when no transform of it is left, so success here also shows that
  // the failed copies left none behind.
  EXPECT_EQ(KiTransformClassDestroy(c), 0u);
}

TEST(ProceduralTransform, UpdatesCountChangesAndFailuresMarkTheTransform) {
  Kernel k;
  Shift s;
  KtTransformClass plain = KiTransformClassCreate();
  KtTransform t = KiTransformCreateProcedural(plain, &s);
  EXPECT_EQ(KiTransformUpdate(t), 1u) << "no update call-back";
  EXPECT_EQ(KiTransformUpdate(t), 1u);
  KiTransformClassSetCallBack(plain, KI_TRANSFORM_CALLBACK_UPDATE, ki::as_func(always_changed));
  // The count starts at 1 and moves by one per reported change, giving 2 and then 3. Updates that
  // find no change return the current value.
  EXPECT_EQ(KiTransformUpdate(t), 2u);
  EXPECT_EQ(KiTransformUpdate(t), 3u);

  // A matrix that cannot be had fails the update and keeps the previous matrix.
  KiTransformClassSetCallBack(plain, KI_TRANSFORM_CALLBACK_GET_MATRIX, ki::as_func(shift_matrix));
  s.dx = 4;
  // Fetches a good matrix with a shift of 4, which the failing update below must preserve.
  EXPECT_EQ(KiTransformUpdate(t), 4u);
  KiTransformClassSetCallBack(plain, KI_TRANSFORM_CALLBACK_GET_MATRIX, ki::as_func(failing_matrix));
  // Zero is the failure answer and not a count, which is why counting starts at 1.
  EXPECT_EQ(KiTransformUpdate(t), 0u);
  EXPECT_TRUE(t->flags & KI_TRANSFORM_FLAG_UPDATE_FAILED);
  KtPoint p{0, 0, 0}, out;
  ASSERT_EQ(KiTransformPoint(&out, &p, t), 0u);
  // The class has no point call-back, so this result comes from the matrix and proves that the one
  // with dx = 4 survived.
  EXPECT_EQ(out.x, 4);
  KiTransformDestroy(t);
  EXPECT_EQ(KiTransformClassDestroy(plain), 0u);
}

TEST(ProceduralTransform, DebugShowsTheCallBacksAndCounts) {
  Kernel k;
  Shift s;
  KtTransformClass c = KiTransformClassCreate();
  KiTransformClassSetCallBack(c, KI_TRANSFORM_CALLBACK_DESTROY, ki::as_func(shift_destroy));
  KiTransformClassSetCallBack(c, KI_TRANSFORM_CALLBACK_GET_MATRIX, ki::as_func(shift_matrix));
  KiTransformClassSetCallBack(c, KI_TRANSFORM_CALLBACK_DEBUG, ki::as_func(shift_debug));
  KiTransformClassSetCallBack(c, KI_TRANSFORM_CALLBACK_INVERSE_NORMAL, ki::as_func(shift_normal));
  KtTransform t = KiTransformCreateProcedural(c, &s);
  // The class has no copy call-back, so u shares the data of t. That is what makes the share count
  // in the output 2.
  KtTransform u = KiTransformCopy(t);
  // The capture has to exist before the debug call, whose messages it collects.
  kitest::DiagnosticCapture capture;
  EXPECT_EQ(KiTransformDebug(t), 0x10u) << "the user debug's status";
  auto d = capture.numbered(896);
  ASSERT_EQ(d.size(), 1u);
  ASSERT_EQ(d[0].strings.size(), 1u);
  // Four call-backs were set above and four letters appear. The other five places show dashes.
  EXPECT_EQ(d[0].strings[0], "d-g-d---N");
  EXPECT_EQ(d[0].args[1].value.ptr, &s);
  EXPECT_EQ(d[0].args[2].value.nat32, 1u);
  EXPECT_EQ(d[0].args[3].value.nat32, 2u) << "shared with the copy";
  EXPECT_EQ(capture.numbered(366)[0].strings[0], "P#----#----");
  KiTransformDestroy(t);
  KiTransformDestroy(u);
  KiTransformClassDestroy(c);
}

TEST(TransformClass, DestroyIsRefusedWhileTransformsOfItExistOrOutsideTheChain) {
  Kernel k;
  KtTransformClass c = KiTransformClassCreate();
  KtTransform t = KiTransformCreateProcedural(c, nullptr);
  KtTransform list = translation(0, 0, 1);
  KiTransformConcatenate(list, t);  // a member of the class too
  EXPECT_EQ(KiTransformClassDestroy(c), kBad);
  // Destroying t is not enough: concatenation gave the list a member of its own, and that member
  // still depends on the class.
  KiTransformDestroy(t);
  EXPECT_EQ(KiTransformClassDestroy(c), kBad) << "the list's member is of the class";
  // Resetting drops the list's members and with them the last transform of the class, so the class
  // can go.
  KiTransformReset(list);
  EXPECT_EQ(KiTransformClassDestroy(c), 0u);
  EXPECT_EQ(KiTransformClassDestroy(c), kBad) << "no longer in the chain";
  EXPECT_EQ(KiTransformClassDestroy(nullptr), kBad);
  // The built-in classes are part of the module's state and not made by KiTransformClassCreate, so
  // a user's destroy must not take them.
  KtXfState *s = ks_xf_state();
  EXPECT_EQ(KiTransformClassDestroy(&s->general_class), kBad);
  EXPECT_EQ(KiTransformClassDestroy(&s->linear_class), kBad);
  KiTransformDestroy(list);
}

}  // namespace
