// Transform lists and linear motion: forming and growing lists, their matrices,
// application forward and inverse, updates, and the motion class.

#include <thread>
#include <vector>

#include "ki_fault.hpp"
#include "ki_time.h"
#include "xf_test.h"

namespace {

using namespace xftest;

// A procedural class that hands out a fixed matrix and reports a change at its first update.
struct Fixed {
  // The matrix and its inverse. The call-back hands out pointers into these arrays, so a Fixed has
  // to outlive the use of any transform made from it.
  KtMatrix m, n;
  // Counts the update calls of every transform that shares this object, so just the first of them
  // sees a change.
  int updates = 0;
  // What the first update returns: 1 reports a change, 0 none. The failing call-back further down
  // returns 2.
  KtInt32 answer = 1;
};
// Either output may be null when the caller wants one matrix alone. Nothing is copied; the results
// point into the Fixed object.
KtStatus fixed_matrix(void *user, KtDouble **m, KtDouble **n) {
  auto *f = static_cast<Fixed *>(user);
  if (m) *m = &f->m[0][0];
  if (n) *n = &f->n[0][0];
  return 0;
}
KtInt32 fixed_update(void *user) {
  auto *f = static_cast<Fixed *>(user);
  return f->updates++ == 0 ? f->answer : 0;
}

// Both call-backs are plain functions that find their data through the user pointer, so one class
// can serve several Fixed objects with different matrices.
struct FixedClass {
  KtTransformClass cls = KiTransformClassCreate();
  FixedClass() {
    KiTransformClassSetCallBack(cls, KI_TRANSFORM_CALLBACK_GET_MATRIX, ki::as_func(fixed_matrix));
    KiTransformClassSetCallBack(cls, KI_TRANSFORM_CALLBACK_UPDATE, ki::as_func(fixed_update));
  }
};

// A procedural transform scaling by (sx, sy, sz), brought up to date.
KtTransform scaler(FixedClass &c, Fixed &f, double sx, double sy, double sz) {
  // Both matrices are reset first, so the diagonal assignments below are enough. The factors must
  // not be zero, as the inverse is written as their reciprocals.
  identity(f.m);
  identity(f.n);
  f.m[0][0] = sx, f.m[1][1] = sy, f.m[2][2] = sz;
  f.n[0][0] = 1 / sx, f.n[1][1] = 1 / sy, f.n[2][2] = 1 / sz;
  KtTransform t = KiTransformCreateProcedural(c.cls, &f);
  // The first update reports a change, which takes the version to 2. It has to run here so that
  // tests can map points straight away.
  EXPECT_EQ(KiTransformUpdate(t), 2u);
  return t;
}

TEST(TransformList, LinearFollowedByProceduralKeepsTheLinearDataInItsFirstMember) {
  Kernel k;
  FixedClass c;
  Fixed f;
  KtTransform t = translation(1, 2, 3);
  // The uneven scale gives the linear part class 0x40, which has to show again in the type of the
  // list.
  KiTransformScale(t, 1, 2, 1);
  // Remembered before t becomes a list in place, to show that its data block is moved into the
  // first member and not duplicated.
  void *linear_data = t->data;
  const KtNat16 flags = t->flags;
  KtTransform p = scaler(c, f, 2, 2, 2);
  // Set by hand so that the list has flags to take over from its second member as well as from its
  // first.
  p->flags = KI_TRANSFORM_FLAG_MIRRORED | 0x2000;
  ASSERT_EQ(KiTransformConcatenate(t, p), 0u);
  ASSERT_EQ(kind(t), KI_TRANSFORM_KIND_LIST);
  ASSERT_EQ(members(t), 2);
  EXPECT_EQ(member(t, 0)->data, linear_data);
  EXPECT_EQ(kind(member(t, 0)), KI_TRANSFORM_KIND_LINEAR);
  EXPECT_EQ(member(t, 0)->flags, flags);
  EXPECT_NE(member(t, 1), p) << "members are copies";
  // The member has a reference count of its own, so p can be destroyed without regard to the list.
  EXPECT_EQ(refs(member(t, 1)), 1);
  EXPECT_EQ(t->flags, KsTransformConcatenateFlags(flags, p->flags));
  // The list kind 3, class 0x40 from the linear member, and 0x1000 and 0x2000 from the procedural
  // one add up to 0x3043.
  EXPECT_EQ(KiTransformGetType(t), 0x3043u);
  KiTransformDestroy(t);
  KiTransformDestroy(p);
}

TEST(TransformList, GrowsAtItsEndAndNeverNests) {
  Kernel k;
  FixedClass c;
  Fixed f1, f2;
  KtTransform a = translation(1, 0, 0);
  KtTransform pa = scaler(c, f1, 2, 1, 1);
  KiTransformConcatenate(a, pa);
  KtTransform b = translation(0, 1, 0);
  KtTransform pb = scaler(c, f2, 1, 3, 1);
  KiTransformConcatenate(b, pb);
  ASSERT_EQ(members(a), 2);
  KtTransform third = translation(0, 0, 5);
  ASSERT_EQ(KiTransformConcatenate(a, third), 0u);
  EXPECT_EQ(members(a), 3) << "a third transform appends one member";
  KtTransform four = translation(0, 0, 0);
  KiTransformReset(four);
  KtTransform a2 = KiTransformCopy(b);
  // The members of b are appended one by one; b does not become a single nested member, which the
  // loop below confirms.
  ASSERT_EQ(KiTransformConcatenate(a2, b), 0u);
  EXPECT_EQ(members(a2), 4) << "two and two members give four";
  for (int i = 0; i < 4; ++i) EXPECT_NE(kind(member(a2, i)), KI_TRANSFORM_KIND_LIST);
  KtPoint o{1, 1, 1}, out;
  ASSERT_EQ(KiTransformPoint(&out, &o, a2), 0u);
  // (1,1,1) +y -> (1,2,1) scale y 3 -> (1,6,1) +y -> (1,7,1) scale y 3 -> (1,21,1)
  EXPECT_FLOAT_EQ(out.y, 21);
  // Self-concatenation doubles the members.
  ASSERT_EQ(KiTransformConcatenate(a2, a2), 0u);
  EXPECT_EQ(members(a2), 8);
  for (KtTransform x : {a, pa, b, pb, third, four, a2}) KiTransformDestroy(x);
}

TEST(TransformList, MatrixIsTheProductAndInverseTheReversedProduct) {
  Kernel k;
  FixedClass c;
  Fixed f;
  KtTransform a = KiTransformCreate();
  KtDoubleVector axis{1, 1, 0}, shift{1, 2, 3};
  KiTransformRotateAxis(a, nullptr, &axis, 40);
  KiTransformTranslate(a, &shift);
  KtMatrix A, Ai, B, Bi, M, N;
  KiTransformGetMatrix(a, A);
  // The inverse is read from the linear data, because KiTransformGetMatrix gives the forward
  // matrix alone.
  std::memcpy(Ai, ks_xf_linear(a)->inverse, sizeof Ai);
  KtTransform b = scaler(c, f, 2, 3, 4);
  std::memcpy(B, f.m, sizeof B);
  std::memcpy(Bi, f.n, sizeof Bi);
  KtTransform list = KiTransformCopy(a);
  ASSERT_EQ(KiTransformConcatenate(list, b), 0u);
  ASSERT_EQ(KiTransformGetMatrix(list, M), 0u);
  KtMatrix AB, BiAi;
  // With row vectors the first transform stands on the left, so the list is A B and its inverse
  // B^-1 A^-1, in the opposite order.
  product(AB, A, B);
  product(BiAi, Bi, Ai);
  expect_matrix_near(M, AB, 1e-12, "A B");
  KtDouble *m = nullptr, *n = nullptr;
  // Goes through the class entry to reach the inverse, which comes back as a pointer and is copied
  // out at once.
  ASSERT_EQ(list->cls->get_matrix(list, &m, &n), 0u);
  std::memcpy(N, n, sizeof N);
  expect_matrix_near(N, BiAi, 1e-12, "B^-1 A^-1");

  // A member that an update found to be the identity adds nothing.
  KtTransform noop = KiTransformCreate();
  KtDoubleVector none{0, 0, 0};
  // A shift by zero still makes the transform linear. It is the update of the list below that
  // recognises the member as the identity.
  KiTransformTranslate(noop, &none);
  ASSERT_EQ(kind(noop), KI_TRANSFORM_KIND_LINEAR);
  KtTransform l2 = KiTransformCopy(noop);
  KiTransformConcatenate(l2, b);
  KiTransformUpdate(l2);
  ASSERT_EQ(kind(member(l2, 0)), KI_TRANSFORM_KIND_IDENTITY);
  ASSERT_EQ(KiTransformGetMatrix(l2, M), 0u);
  // No tolerance: with the identity member skipped, the product is B itself.
  expect_matrix_near(M, B, 0);

  KtMatrix before;
  KiTransformGetMatrix(list, before);
  // A list is not inverted in place. The call answers 2 and the matrix must stay the same to the
  // last bit.
  EXPECT_EQ(KiTransformInvert(list), 2u);
  KiTransformGetMatrix(list, M);
  expect_matrix_near(M, before, 0);
  for (KtTransform x : {a, b, list, noop, l2}) KiTransformDestroy(x);
}

TEST(TransformList, InverseMappingsRunTheMembersBackwards) {
  Kernel k;
  FixedClass c;
  Fixed f;
  KtTransform list = KiTransformCreate();
  KtDoubleVector axis{0, 0, 1};
  KiTransformRotateAxis(list, nullptr, &axis, 90);
  KtTransform p = scaler(c, f, 1, 2, 4);
  KiTransformConcatenate(list, p);
  KtTransform tail = translation(1, 2, 3);
  KiTransformConcatenate(list, tail);
  ASSERT_EQ(members(list), 3);

  KtPoint x{1, 0, 0}, fwd, back;
  ASSERT_EQ(KiTransformPoint(&fwd, &x, list), 0u);
  // rotate: (0,1,0); scale: (0,2,0); shift: (1,4,3)
  EXPECT_NEAR(fwd.x, 1, 1e-6);
  EXPECT_NEAR(fwd.y, 4, 1e-6);
  EXPECT_NEAR(fwd.z, 3, 1e-6);
  // Undoes the members from the last to the first: (1, 4, 3) less the shift is (0, 2, 0), unscaled
  // (0, 1, 0), and turned back (1, 0, 0).
  ASSERT_EQ(KiTransformInversePoint(&back, &fwd, list), 0u);
  EXPECT_NEAR(back.x, 1, 1e-6);
  EXPECT_NEAR(back.y, 0, 1e-6);
  KtDoublePoint dfwd{1, 4, 3}, dback;
  ASSERT_EQ(KiTransformInverseDoublePoint(&dback, &dfwd, list), 0u);
  EXPECT_NEAR(dback.x, 1, 1e-12);
  // Running backwards must not reorder the stored members, because the same list is used forward
  // again below.
  ASSERT_EQ(member(list, 0)->cls->kind, KI_TRANSFORM_KIND_LINEAR) << "the chain keeps its order";

  // Normals forward through the planes; backward through the members in reverse.
  KtMatrix M, N;
  KiTransformGetMatrix(list, M);
  KtDouble *mp = nullptr, *np = nullptr;
  list->cls->get_matrix(list, &mp, &np);
  std::memcpy(N, np, sizeof N);
  // The length is about 0.99, so a result that had not been normalised would miss the 1e-6
  // tolerance.
  const double n0[3] = {0.3, -0.5, 0.8};
  auto expect_unit_along = [](const double *got, const double *dir, const char *what) {
    const double l = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], dir[i] / l, 1e-6) << what << " " << i;
  };
  double want[3];
  // Normals follow the transposed inverse: each component is a row of N times the normal. Using M
  // here would be wrong once the scale is uneven, as it is with 1, 2, 4.
  for (int i = 0; i < 3; ++i) want[i] = N[i][0] * n0[0] + N[i][1] * n0[1] + N[i][2] * n0[2];
  KtPoint at{1, 1, 1};
  KtVector fn{float(n0[0]), float(n0[1]), float(n0[2])}, fo;
  ASSERT_EQ(KiTransformNormal(&fo, &at, &fn, list), 0u);
  const double fod[3] = {fo.x, fo.y, fo.z};
  expect_unit_along(fod, want, "normal");
  KtDoublePoint dat{1, 1, 1};
  // The output starts at 7 in each component, so a call that wrote nothing could not pass.
  KtDoubleVector dn{n0[0], n0[1], n0[2]}, dno{7, 7, 7};
  ASSERT_EQ(KiTransformDoubleNormal(&dno, &dat, &dn, list), 0u);
  const double dnod[3] = {dno.x, dno.y, dno.z};
  expect_unit_along(dnod, want, "double normal");

  // For the inverse mapping the two matrices change places, so the rows of M are used.
  for (int i = 0; i < 3; ++i) want[i] = M[i][0] * n0[0] + M[i][1] * n0[1] + M[i][2] * n0[2];
  KtVector io{7, 7, 7};
  ASSERT_EQ(KiTransformInverseNormal(&io, &at, &fn, list), 0u);
  const double iod[3] = {io.x, io.y, io.z};
  expect_unit_along(iod, want, "inverse normal");
  KtDoubleVector dio{7, 7, 7};
  ASSERT_EQ(KiTransformInverseDoubleNormal(&dio, &dat, &dn, list), 0u);
  const double diod[3] = {dio.x, dio.y, dio.z};
  expect_unit_along(diod, want, "inverse double normal");

  KtVector v{1, 0, 0}, vo{5, 5, 5};
  // Inverse mapping of plain vectors is refused for this list, and the output keeps its earlier
  // value.
  EXPECT_EQ(KiTransformInverseVector(&vo, &v, list), kBad);
  EXPECT_EQ(vo.x, 5);
  for (KtTransform t : {list, p, tail}) KiTransformDestroy(t);
}

TEST(TransformList, ThreadsApplyTheSameListForwardAndBackwardAtOnce) {
  Kernel k;
  KtDoubleVector v{1, 0, 0};
  KtTransform motion = KiTransformCreateLinearMotion(&v);
  KtTransform list = KiTransformCreate();
  KtDoubleVector axis{0, 1, 0};
  KiTransformRotateAxis(list, nullptr, &axis, 30);
  KiTransformConcatenate(list, motion);
  KtTransform s = translation(0, 0, 1);
  KiTransformScale(s, 1, 2, 3);
  KiTransformConcatenate(list, s);
  // Time and update are settled before any thread starts; the threads themselves only map and read
  // matrices.
  KiTimeSet(3.0);
  KiTransformUpdate(list);
  std::vector<std::thread> threads;
  // One counter for each thread. The elements are separate int objects, so the threads can
  // increment them without a lock, and the checks run on the main thread after the joins.
  std::vector<int> wrong(4, 0);
  // n is captured by value because the loop goes on changing it while the threads run.
  for (int n = 0; n < 4; ++n)
    threads.emplace_back([&, n] {
      for (int i = 0; i < 3000; ++i) {
        KtDoublePoint p{double(i), double(n), 1}, q, r;
        if (KiTransformDoublePoint(&q, &p, list) || KiTransformInverseDoublePoint(&r, &q, list)) ++wrong[n];
        if (std::fabs(r.x - p.x) > 1e-9 || std::fabs(r.y - p.y) > 1e-9 || std::fabs(r.z - p.z) > 1e-9) ++wrong[n];
        KtMatrix m;
        // The rotation is about y and the motion adds no scale, so this entry is exactly the y
        // factor 2 of the last member.
        if (KiTransformGetMatrix(list, m) || std::fabs(m[1][1] - 2) > 1e-12) ++wrong[n];
      }
    });
  for (auto &t : threads) t.join();
  for (int n = 0; n < 4; ++n) EXPECT_EQ(wrong[n], 0) << "thread " << n;
  for (KtTransform t : {motion, list, s}) KiTransformDestroy(t);
}

// An update call-back that fails.
KtInt32 failing_update(void *) { return 2; }

TEST(TransformList, UpdateTakesTheHighestVersionAndStopsAtAFailure) {
  Kernel k;
  KtDoubleVector v{1, 0, 0};
  KtTransform motion = KiTransformCreateLinearMotion(&v);
  KtTransform list = translation(0, 1, 0);
  KiTransformConcatenate(list, motion);
  KiTimeSet(1.0);
  // The motion's first change takes it to version 2 and its second to 3. The list reports the
  // highest version among its members, and a repeated update at the same time leaves it at 3.
  EXPECT_EQ(KiTransformUpdate(list), 2u);
  KiTimeSet(2.0);
  EXPECT_EQ(KiTransformUpdate(list), 3u);
  EXPECT_EQ(KiTransformUpdate(list), 3u);

  KtTransformClass bad = KiTransformClassCreate();
  KiTransformClassSetCallBack(bad, KI_TRANSFORM_CALLBACK_UPDATE, ki::as_func(failing_update));
  KtTransform b = KiTransformCreateProcedural(bad, nullptr);
  KiTransformConcatenate(list, b);
  // 0 stands for failure, not for a version. The list also keeps a flag of it, which can be read
  // after the call.
  EXPECT_EQ(KiTransformUpdate(list), 0u);
  EXPECT_TRUE(list->flags & KI_TRANSFORM_FLAG_UPDATE_FAILED);
  for (KtTransform t : {motion, list, b}) KiTransformDestroy(t);
  // Comes after the transforms of the class are gone, including the copy that the list held.
  EXPECT_EQ(KiTransformClassDestroy(bad), 0u);
}

TEST(LinearMotion, TranslatesByTimeTimesVelocity) {
  Kernel k;
  KtDoubleVector v{1, 0, 0};
  KtTransform motion = KiTransformCreateLinearMotion(&v);
  ASSERT_NE(motion, nullptr);
  // The bare procedural kind: before an update a motion has no class bits such as 0x20.
  EXPECT_EQ(KiTransformGetType(motion), 2u);
  // Preset to 7 because the expected answer is the origin; a call that did nothing would otherwise
  // look right.
  KtPoint o{0, 0, 0}, out{7, 7, 7};
  ASSERT_EQ(KiTransformPoint(&out, &o, motion), 0u);
  EXPECT_EQ(out.x, 0) << "the identity before its first update";
  KtMatrix m, id;
  identity(id);
  ASSERT_EQ(KiTransformGetMatrix(motion, m), 0u);
  expect_matrix_near(m, id, 0);

  KiTimeSet(0.0);  // the first update changes whatever the time
  EXPECT_EQ(KiTransformUpdate(motion), 2u);
  KiTimeSet(2.5);
  // The displacement is time times velocity, here 2.5 * (1, 0, 0), and the change of time raises
  // the version from 2 to 3.
  EXPECT_EQ(KiTransformUpdate(motion), 3u);
  ASSERT_EQ(KiTransformPoint(&out, &o, motion), 0u);
  EXPECT_FLOAT_EQ(out.x, 2.5f);
  EXPECT_EQ(KiTransformUpdate(motion), 3u) << "no change at the same time keeps the version";
  KtPoint back;
  ASSERT_EQ(KiTransformInversePoint(&back, &out, motion), 0u);
  EXPECT_FLOAT_EQ(back.x, 0);
  KtVector n{1, 0, 0}, no;
  // A translation leaves directions alone, so the normal comes back as (1, 0, 0).
  EXPECT_EQ(KiTransformNormal(&no, &o, &n, motion), 0u) << "forward normals follow the matrix";
  EXPECT_FLOAT_EQ(no.x, 1);
  EXPECT_EQ(KiTransformCreateLinearMotion(nullptr), nullptr);
  KiTransformDestroy(motion);
}

TEST(LinearMotion, FollowedByTranslationsFormsAGrowingList) {
  Kernel k;
  KtDoubleVector v{1, 0, 0};
  KtTransform t = KiTransformCreateLinearMotion(&v);
  KiTimeSet(2.0);
  KiTransformUpdate(t);
  KtDoubleVector y{0, 1, 0}, z{0, 0, 1};
  // The builder acts on a motion, which cannot take up a matrix, so t turns into a list with the
  // motion first and the translation second.
  ASSERT_EQ(KiTransformTranslate(t, &y), 0u);
  ASSERT_EQ(members(t), 2);
  KtPoint o{0, 0, 0}, out;
  ASSERT_EQ(KiTransformPoint(&out, &o, t), 0u);
  EXPECT_FLOAT_EQ(out.x, 2);
  EXPECT_FLOAT_EQ(out.y, 1);
  EXPECT_FLOAT_EQ(out.z, 0);
  // A second translation becomes a third member. It is not merged into the linear member at the
  // end.
  ASSERT_EQ(KiTransformTranslate(t, &z), 0u);
  ASSERT_EQ(members(t), 3);
  ASSERT_EQ(KiTransformPoint(&out, &o, t), 0u);
  EXPECT_FLOAT_EQ(out.x, 2);
  EXPECT_FLOAT_EQ(out.y, 1);
  EXPECT_FLOAT_EQ(out.z, 1);
  KtTransform copy = KiTransformCopy(t);
  ASSERT_EQ(members(copy), 3);
  // The copy has members of its own, which is why it still maps points after the original list is
  // destroyed.
  for (int i = 0; i < 3; ++i) EXPECT_NE(member(copy, i), member(t, i));
  KiTransformDestroy(t);
  ASSERT_EQ(KiTransformPoint(&out, &o, copy), 0u);
  EXPECT_FLOAT_EQ(out.z, 1);
  KiTransformDestroy(copy);
}

}  // namespace

/* ---- lists map as their members do, one after the other ------------------------------------------- */

// One record through the list and through its members one after the other (from the
// last member back for an inverse mapping), with the public function `apply`: the
// same status and the same values, each rounded where its member rounds it.
template <class C, class R, class Apply>
void expect_through_members(KtTransform list, const R &in, Apply apply, bool inverse, const char *what) {
  // R is the record and C its component type. The expected value starts as the input and is then
  // mapped in place, member after member.
  R got, want = in;
  const KtStatus status = apply(&got, &in, list);
  KtStatus member_status = 0;
  const int n = members(list);
  // Stops at the first member that fails, so the list has to report that member's status. With
  // three members an inverse mapping visits 2, 1, 0.
  for (int k = 0; k < n && member_status == 0; ++k) member_status = apply(&want, &want, member(list, inverse ? n - 1 - k : k));
  ASSERT_EQ(status, member_status) << what;
  // After a matching failure the output values are not compared.
  if (status != 0) return;
  // Assumes that R consists of components of type C and nothing else: a point of three floats
  // gives 3 parts, a plane of four doubles 4.
  constexpr size_t kParts = sizeof(R) / sizeof(C);
  C g[kParts], w[kParts];
  std::memcpy(g, &got, sizeof g);
  std::memcpy(w, &want, sizeof w);
  // Exact equality on purpose: the list has to round at the same places as the separate calls do.
  for (size_t i = 0; i < kParts; ++i) EXPECT_EQ(g[i], w[i]) << what << " [" << i << "]";
}

// Wraps the four coefficients in a type that can be copied and initialised like the point records,
// which a bare array cannot.
struct Plane {
  KtDouble e[4];
};

// What a list maps to is what its members map to in turn, for a spread of records in
// every kind of mapping that goes through the members one by one. Affine members
// multiplied into one matrix would round otherwise.
void expect_maps_as_its_members(KtTransform list, const std::string &what) {
  // Without members the comparison would hold for any mapping that returns its input, so an empty
  // list is ruled out first.
  ASSERT_GT(members(list), 0) << what;
  for (int i = 0; i < 8; ++i) {
    // The records mix signs and fractions: i = 0 gives (0.5, 1, -4) and i = 3 gives (3.5, -5, -1).
    // The thirds in c are not exact in binary, so differences in rounding can show.
    const float a = 0.5f + float(i), b = -2.0f * float(i) + 1, c = float(i * i) / 3 - 4;
    SCOPED_TRACE(what + ", record " + std::to_string(i));
    expect_through_members<KtFloat>(list, KtPoint{a, b, c}, KiTransformPoint, false, "point");
    expect_through_members<KtFloat>(list, KtPoint{a, b, c}, KiTransformInversePoint, true, "inverse point");
    expect_through_members<KtFloat>(list, KtVector{a, b, c}, KiTransformVector, false, "vector");
    expect_through_members<KtDouble>(list, KtDoublePoint{a, b, c}, KiTransformDoublePoint, false,
                                     "double point");
    expect_through_members<KtDouble>(list, KtDoublePoint{a, b, c}, KiTransformInverseDoublePoint, true,
                                     "inverse double point");
    // The weight is 2 and not 1, so a mapping that ignored the fourth component would be noticed.
    expect_through_members<KtDouble>(list, KtDoubleHPoint{a, b, c, 2}, KiTransformDoubleHPoint, false,
                                     "double homogeneous point");
    // Adapts the function, which takes bare arrays, to the argument order that the helper calls.
    auto plane = [](Plane *o, const Plane *e, KtTransform t) { return KiTransformDoublePlaneEquation(o->e, e->e, t); };
    expect_through_members<KtDouble>(list, Plane{{a, b, c, 1}}, plane, false, "plane equation");
  }
}

// A point call-back that moves every point by 100 along x.
KtStatus shift_x(KtDouble *out, const KtDouble *in, void *) {
  out[0] = in[0] + 100;
  out[1] = in[1];
  out[2] = in[2];
  return 0;
}

TEST(TransformListMembers, MapsAsItsMembersWhateverChangesThem) {
  Kernel k;
  KtDoubleVector axis{1, 2, 2}, velocity{0.5, -1, 0};
  KtTransform motion = KiTransformCreateLinearMotion(&velocity);
  KtTransform list = KiTransformCreate();
  KiTransformRotateAxis(list, nullptr, &axis, 37);
  KiTransformConcatenate(list, motion);  // the member shares the motion's data
  // The transform is already a list at this point, so the scale is appended as a third member.
  KiTransformScale(list, 1.5, 0.5, 2);
  KiTimeSet(3.0);
  KiTransformUpdate(list);
  ASSERT_EQ(members(list), 3);
  expect_maps_as_its_members(list, "rotation, motion, scale");

  // The motion moves from (1.5, -3, 0) to (2.5, -5, 0). Anything the list keeps from the earlier
  // position must not be used any more.
  KiTimeSet(5.0);
  KiTransformUpdate(list);
  expect_maps_as_its_members(list, "updated at a new time");

  // The caller's own motion transform is updated, not the list: its member moves too.
  KiTimeSet(7.0);
  KiTransformUpdate(motion);
  KtPoint o{0, 0, 0}, moved;
  KiTransformPoint(&moved, &o, member(list, 1));
  ASSERT_FLOAT_EQ(moved.x, 3.5f) << "the member shares the motion's data";
  expect_maps_as_its_members(list, "its motion updated outside the list");

  KtTransform copy = KiTransformCopy(list);
  expect_maps_as_its_members(copy, "a copy");

  // Grows the list to four members, while the copy taken above keeps its three.
  KiTransformTranslate(list, &axis);
  ASSERT_EQ(members(list), 4);
  expect_maps_as_its_members(list, "grown by a translation");

  // The weight becomes 1 + z / 4, so this member divides and cannot be treated as affine. Where it
  // refuses a record, the list must refuse it with the same status.
  KtTransform perspective = define({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0.25, 0, 0, 0, 1});
  KiTransformConcatenate(copy, perspective);
  expect_maps_as_its_members(copy, "grown by a projective member");

  // A class that gives a point mapping of its own after lists of it were formed.
  FixedClass c;
  Fixed f;
  KtTransform scaled = scaler(c, f, 2, 3, 4);
  KtTransform mixed = translation(1, 2, 3);
  KiTransformConcatenate(mixed, scaled);
  expect_maps_as_its_members(mixed, "translation, procedural scale");
  // The class is changed after the list was formed and used, so the list has to follow the new
  // call-back. The x of q goes 1 + 1 = 2 and then 2 + 100 = 102; the former scale would give 4.
  ASSERT_EQ(KiTransformClassSetCallBack(c.cls, KI_TRANSFORM_CALLBACK_POINT, ki::as_func(shift_x)), 0u);
  KtPoint q{1, 1, 1}, r;
  ASSERT_EQ(KiTransformPoint(&r, &q, mixed), 0u);
  EXPECT_FLOAT_EQ(r.x, 102) << "the class's own point mapping";
  expect_maps_as_its_members(mixed, "its class's point mapping changed");

  for (KtTransform t : {motion, list, copy, perspective, scaled, mixed}) KiTransformDestroy(t);
}

TEST(TransformListMembers, BoxesGoThroughTheMembersInTurn) {
  Kernel k;
  KtDoubleVector z{0, 0, 1}, velocity{1, 0, 0};
  KtTransform motion = KiTransformCreateLinearMotion(&velocity);
  KtTransform list = KiTransformCreate();
  KiTransformRotateAxis(list, nullptr, &z, 45);
  KiTransformConcatenate(list, motion);
  KiTransformRotateAxis(list, nullptr, &z, -45);
  KiTimeSet(0.0);
  KiTransformUpdate(list);
  // Forward and back again as one map, but the box grows at the first member.
  const KtBounds unit = {-1, 1, -1, 1, -1, 1};
  KtBounds got, want;
  std::memcpy(want, unit, sizeof want);
  ASSERT_EQ(KiTransformBounds(got, unit, list), 0u);
  // The expected box is mapped in place through the members, so each one encloses the box that the
  // member before it produced.
  for (int m = 0; m < members(list); ++m) KiTransformBounds(want, want, member(list, m));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], want[i]) << i;
  // Turning the square by 45 degrees widens it to about 1.414, and turning that box back widens it
  // to 2. One combined matrix would be the identity and leave it at 1.
  EXPECT_GT(got[1], 1.9f) << "a box of a box";
  for (KtTransform t : {motion, list}) KiTransformDestroy(t);
}

TEST(TransformListMembers, AListFormedWhileMemoryRunsOutMapsThroughItsMembersOrIsUnchanged) {
  Kernel k;
  KtDoubleVector axis{0, 1, 1}, velocity{0, 0, 2};
  KtTransform motion = KiTransformCreateLinearMotion(&velocity);
  KiTimeSet(1.5);
  KiTransformUpdate(motion);
  // Built outside the callback, so the failures hit just the copying and the concatenation.
  KtTransform rotation = KiTransformCreate();
  KiTransformRotateAxis(rotation, nullptr, &axis, 20);
  const std::uint64_t runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    KtTransform list = KiTransformCopy(rotation);
    // The copy itself may be what fails; then there is no list to look at.
    if (!list) return;
    const KtStatus s = KiTransformConcatenate(list, motion);
    if (s == 0) {
      EXPECT_EQ(members(list), 2);
      // Disarmed before the comparison, so that the mappings run without a failure pending.
      ki::fault::disarm_all();
      expect_maps_as_its_members(list, "formed with an allocation failing");
    } else {
      EXPECT_EQ(s, KI_STATUS_NO_MEMORY);
      // A failed concatenation has to leave the single linear transform and not a half-formed
      // list.
      EXPECT_EQ(kind(list), KI_TRANSFORM_KIND_LINEAR) << "unchanged";
    }
    KiTransformDestroy(list);
  });
  // Guards against a pass in which no allocation was made to fail.
  EXPECT_GT(runs, 0u);
  for (KtTransform t : {motion, rotation}) KiTransformDestroy(t);
}

TEST(TransformListMembers, GoesWithTheModuleWhenItsListOutlivesIt) {
  // (LeakSanitizer sees what of a list is left behind when the process ends.)
  Kernel k;
  KtDoubleVector velocity{1, 0, 0};
  // Neither transform is destroyed in this test; both are still alive when k goes out of scope at
  // its end.
  KtTransform motion = KiTransformCreateLinearMotion(&velocity);
  KtTransform list = translation(0, 1, 0);
  ASSERT_EQ(KiTransformConcatenate(list, motion), 0u);
  // The list is put to use first, so whatever it sets up while mapping exists as well when the
  // kernel ends.
  expect_maps_as_its_members(list, "a list the kernel's end takes with it");
}
