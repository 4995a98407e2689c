// Trimming curves in the (u, v) plane: the polyline's segment lookup in any order of
// parameters, the tangent-turn filter, B-spline curves polynomial and rational, and
// stored forms that are checked against their counts.

#include <string>

#include "ki_diag_capture.h"
#include "pt_test.h"

namespace {

using namespace pttest;
using V = std::vector<double>;
using Bytes = std::vector<unsigned char>;

struct Curves : Running {};

const KtCurve2dFuncs &line() { return *KsPieceWiseLine2dFuncs(); }
const KtCurve2dFuncs &spline() { return *KsBSplineCurve2dFuncs(); }

// The count comes from t, so uv must hold two values for each parameter.
KtPieceWiseLine2d *polyline(const V &t, const V &uv) { return KsPieceWiseLine2dCreate(KtNat32(t.size()), t.data(), uv.data()); }

struct At {
  double t, u, v, du, dv;
};

TEST_F(Curves, APolylineFindsItsSegmentInAnyOrder) {
  KtPieceWiseLine2d *c = polyline({0, 1, 2}, {0, 0, 1, 0, 1, 1});
  // Forward, backward (the search restarts), at the breakpoint and beyond both ends.
  const At rows[] = {{0.5, 0.5, 0, 1, 0}, {1.5, 1, 0.5, 0, 1}, {0.5, 0.5, 0, 1, 0}, {2, 1, 1, 0, 1},
                     {1, 1, 0, 1, 0},     {-1, -1, 0, 1, 0},   {3, 1, 2, 0, 1}};
  // The order of the rows matters, because a search may start from the segment the last one found.
  // At the breakpoint 1 the earlier segment answers, with derivative (1, 0). Outside the range the
  // end segments are extended: t = 3 gives v = (3 - 1) * 1 = 2.
  for (const At &r : rows) {
    double uv[2], d[2];
    ASSERT_EQ(line().deriv(c, r.t, uv, d), 0u);
    EXPECT_EQ(V(uv, uv + 2), (V{r.u, r.v})) << r.t;
    EXPECT_EQ(V(d, d + 2), (V{r.du, r.dv})) << r.t;
  }
  // Two equal parameters make a segment of no length in t: its derivative is 0.
  KtPieceWiseLine2d *stall = polyline({0, 1, 1, 2}, {0, 0, 1, 0, 1, 1, 2, 1});
  double uv[2], d[2];
  ASSERT_EQ(line().deriv(stall, 1, uv, d), 0u);
  // The second call repeats the lookup from whatever segment the first one left, and must land on
  // the same point.
  ASSERT_EQ(line().deriv(stall, 1, uv, d), 0u);
  EXPECT_EQ(V(uv, uv + 2), (V{1, 0}));
  KsPieceWiseLine2dDestroy(stall);
  KsPieceWiseLine2dDestroy(c);
}

// A curve handed out again at the same address never meets the old cached segment.
TEST_F(Curves, DestroyingACurveEmptiesTheSegmentCache) {
  KtPieceWiseLine2d *a = polyline({0, 1, 2, 3}, {0, 0, 1, 0, 2, 0, 3, 0});
  double uv[2], d[2];
  // Leaves the last of the three segments, the one from 2 to 3, as the remembered one.
  ASSERT_EQ(line().deriv(a, 2.5, uv, d), 0u);
  KsPieceWiseLine2dDestroy(a);
  // This curve has a single segment, so a remembered position from the first curve would point
  // past its two parameters.
  KtPieceWiseLine2d *b = polyline({2.6, 2.8}, {0, 0, 0, 2});
  ASSERT_EQ(line().deriv(b, 2.7, uv, d), 0u);
  // The parameter 2.7 is halfway between 2.6 and 2.8, so v is half of 2, and the derivative is 2 /
  // 0.2 = 10.
  EXPECT_NEAR(uv[1], 1, 1e-12);
  EXPECT_NEAR(d[1], 10, 1e-9);
  KsPieceWiseLine2dDestroy(b);
}

TEST_F(Curves, OnlyTurningCandidatesStay) {
  // The zero-length segment has no direction to compare, so the candidates at both its ends are
  // kept. The shallow bend turns by about 0.01 radians, too little to count. In the last row only
  // t = 2, at the corner (2, 0), is a turn.
  const struct {
    const char *what;
    V t, uv, candidates, kept;
  } rows[] = {{"a right angle", {0, 1, 2}, {0, 0, 1, 0, 1, 1}, {1}, {1}},
              {"a straight line", {0, 1, 2}, {0, 0, 1, 0, 2, 0}, {1}, {}},
              {"a zero-length segment", {0, 1, 2, 3}, {0, 0, 1, 0, 1, 0, 2, 0}, {1, 2}, {1, 2}},
              {"a shallow bend", {0, 1, 2}, {0, 0, 1, 0, 2, 0.01}, {1}, {}},
              {"bends among straights", {0, 1, 2, 3, 4}, {0, 0, 1, 0, 2, 0, 2, 1, 2, 2}, {1, 2, 3}, {2}}};
  for (const auto &r : rows) {
    KtPieceWiseLine2d *c = polyline(r.t, r.uv);
    // The check filters the array in place and lowers the count, so it works on a copy and the row
    // keeps its own candidates.
    V values = r.candidates;
    KtNat32 count = KtNat32(values.size());
    ASSERT_EQ(KsCheckCurve2dDiscontinuities(c, &line(), r.t.front(), r.t.back(), &count, values.data()), 0u);
    // Only the first count values mean anything after the call.
    values.resize(count);
    EXPECT_EQ(values, r.kept) << r.what;
    KsPieceWiseLine2dDestroy(c);
  }
}

// Five points of order 3 with 5 + 3 = 8 knots. The rational form stores each point multiplied by
// its weight, followed by the weight: (1, 2) with w = 2 becomes 2, 4, 2. As the weight is the same
// for all points it cancels, and the curve keeps its shape. Without rational, w is ignored.
KtBSplineCurve2d *quadratic(bool rational, double w = 1) {
  const V knots = {0, 0, 0, 0.4, 0.7, 1, 1, 1};
  const V uv = {0, 0, 1, 2, 2, -1, 3, 1, 4, 0};
  V points;
  for (size_t i = 0; i < 5; ++i) {
    if (rational)
      points.insert(points.end(), {uv[2 * i] * w, uv[2 * i + 1] * w, w});
    else
      points.insert(points.end(), {uv[2 * i], uv[2 * i + 1]});
  }
  return KsBSplineCurve2dCreate(rational, 5, 3, knots.data(), points.data());
}

TEST_F(Curves, BSplineCurvesEvaluateAndClampTheirParameter) {
  // The common weight 3 divides out, so both curves must give the same points and derivatives
  // although their stored values differ.
  KtBSplineCurve2d *plain = quadratic(false), *weighted = quadratic(true, 3);
  for (double t : {0.0, 0.2, 0.4, 0.55, 0.9, 1.0}) {
    double a[2], da[2], b[2], db[2];
    ASSERT_EQ(spline().deriv(plain, t, a, da), 0u);
    ASSERT_EQ(spline().deriv(weighted, t, b, db), 0u);
    for (int c = 0; c < 2; ++c) {
      EXPECT_NEAR(a[c], b[c], 1e-12) << t;
      EXPECT_NEAR(da[c], db[c], 1e-11) << t;
    }
    // A central difference checks the derivative independently. It is skipped at 0 and 1, where t
    // - h or t + h would leave the range and be clamped. The inner knots are simple, so the first
    // derivative is continuous there and the difference also works at 0.4.
    const double h = 1e-6;
    double p[2], m[2];
    if (t > h && t < 1 - h) {
      spline().point(plain, t + h, p);
      spline().point(plain, t - h, m);
      for (int c = 0; c < 2; ++c) EXPECT_NEAR(da[c], (p[c] - m[c]) / (2 * h), 1e-4) << t;
    }
  }
  // The ends are the end points; beyond them the parameter is clamped with a warning.
  double uv[2];
  {
    // The capture lives only in this block, so it sees nothing but the call at 1.5.
    kitest::DiagnosticCapture capture;
    ASSERT_EQ(spline().point(plain, 1.5, uv), 0u);
    EXPECT_TRUE(capture.has(KI_DIAG_PATCH_OUT_OF_RANGE));
  }
  // The clamped parameter is 1, where the curve meets its last control point. The call still
  // returned 0: leaving the range is a warning and not a failure.
  EXPECT_EQ(V(uv, uv + 2), (V{4, 0}));
  // Order 1: steps with no derivative.
  const V knots = {0, 0.5, 1}, points = {0, 0, 1, 1};
  // Two points of order 1 need 3 knots. The parameter 0.75 lies between 0.5 and 1, so the value is
  // the second point.
  KtBSplineCurve2d *step = KsBSplineCurve2dCreate(0, 2, 1, knots.data(), points.data());
  double d[2];
  ASSERT_EQ(spline().deriv(step, 0.75, uv, d), 0u);
  EXPECT_EQ(V(uv, uv + 2), (V{1, 1}));
  EXPECT_EQ(V(d, d + 2), (V{0, 0}));
  for (KtBSplineCurve2d *c : {plain, weighted, step}) KsBSplineCurve2dDestroy(c);
}

// A debug print's diagnostics as (message, its arguments' types and values) in the
// order they were raised; every one is a debug diagnostic of module 24.
struct Printed {
  KtNat32 number;
  V values;  // the numeric arguments; a pointer argument is checked apart
};

// Integer and double arguments go into one list in the order they were raised. An argument of
// another type fails the test but does not stop the walk, so the rest is still compared.
std::vector<Printed> printed(const kitest::DiagnosticCapture &capture, const void *curve) {
  std::vector<Printed> out;
  for (const kitest::Diagnostic &d : capture.all()) {
    EXPECT_EQ(d.status, KtStatus(KI_STATUS_DEBUG)) << d.number;
    EXPECT_EQ(d.module, 24u) << d.number;
    Printed p{d.number, {}};
    for (const KtDiagnosticArg &a : d.args) {
      // An address differs from run to run, so it is compared with the curve here and left out of
      // the values.
      if (a.type == KI_TYPE_POINTER)
        EXPECT_EQ(a.value.ptr, curve) << d.number;
      else if (a.type == KI_TYPE_INT32)
        p.values.push_back(a.value.int32);
      else if (a.type == KI_TYPE_DOUBLE)
        p.values.push_back(a.value.dbl);
      else
        ADD_FAILURE() << "argument type " << a.type << " in " << d.number;
    }
    out.push_back(p);
  }
  return out;
}

// These operators stand in the namespace of Printed so that the test macros find them for the
// elements of a vector. The values are compared exactly, without a tolerance.
bool operator==(const Printed &a, const Printed &b) { return a.number == b.number && a.values == b.values; }
std::ostream &operator<<(std::ostream &o, const Printed &p) {
  o << p.number << ":";
  for (double x : p.values) o << " " << x;
  return o;
}

// The polyline prints its count and then each point with its parameter; the spline
// its counts, its knots (rows of three, then the rest), a heading, and each stored
// control point with its index.
TEST_F(Curves, DebugPrintsListCountsThenEveryPointInOrder) {
  KtPieceWiseLine2d *l = polyline({0, 1, 2}, {0, 0, 1, 0, 1, 1});
  {
    kitest::DiagnosticCapture capture;
    ASSERT_EQ(line().debug(l), 0u);
    const std::vector<Printed> want = {{KI_DIAG_PATCH_LINE2D, {3}},
                                       {KI_DIAG_PATCH_LINE2D_POINT, {0, 0, 0}},
                                       {KI_DIAG_PATCH_LINE2D_POINT, {1, 1, 0}},
                                       {KI_DIAG_PATCH_LINE2D_POINT, {2, 1, 1}}};
    EXPECT_EQ(printed(capture, l), want);
    // The helper checks a pointer only if there is one, so this line proves that the heading
    // really begins with it.
    EXPECT_EQ(capture.numbered(KI_DIAG_PATCH_LINE2D).at(0).args.at(0).type, KtType(KI_TYPE_POINTER));
  }
  KtBSplineCurve2d *s = quadratic(true, 2);
  {
    kitest::DiagnosticCapture capture;
    ASSERT_EQ(spline().debug(s), 0u);
    // The heading holds the rational flag, 5 points, order 3 and 8 knots. A knot row gives its
    // first and last index before the values; 8 knots make two rows of three and a remainder of
    // two. The points appear as stored, weight included, so (1, 2) prints as 2, 4, 2.
    const std::vector<Printed> want = {{KI_DIAG_PATCH_BSPLINE2D, {1, 5, 3, 8}},
                                       {KI_DIAG_PATCH_KNOT_ROW, {0, 2, 0, 0, 0}},
                                       {KI_DIAG_PATCH_KNOT_ROW, {3, 5, 0.4, 0.7, 1}},
                                       {KI_DIAG_PATCH_KNOT_TWO, {6, 7, 1, 1}},
                                       {KI_DIAG_PATCH_POINTS, {}},
                                       {KI_DIAG_PATCH_BSPLINE2D_POINT, {0, 0, 0, 2}},
                                       {KI_DIAG_PATCH_BSPLINE2D_POINT, {1, 2, 4, 2}},
                                       {KI_DIAG_PATCH_BSPLINE2D_POINT, {2, 4, -2, 2}},
                                       {KI_DIAG_PATCH_BSPLINE2D_POINT, {3, 6, 2, 2}},
                                       {KI_DIAG_PATCH_BSPLINE2D_POINT, {4, 8, 0, 2}}};
    EXPECT_EQ(printed(capture, s), want);
  }
  KsPieceWiseLine2dDestroy(l);
  KsBSplineCurve2dDestroy(s);
}

/* ---- stored forms -------------------------------------------------------------------------------------- */

// The words and arrays a writer leaves: two words, then arrays of the sizes given.
Bytes stream_of(std::initializer_list<KtNat32> words, std::initializer_list<KtNat32> arrays) {
  // Builds a stream by hand, so that a test can give counts and arrays that disagree, which no
  // real curve would write.
  KtObjectStream *s = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  KtStatus st = 0;
  // The statuses are gathered and tested once at the end. That test is an EXPECT, because an
  // ASSERT cannot be used in a function that returns a value.
  for (KtNat32 w : words) st |= KiSurfaceWriteObject(KI_DATA_OBJECT_NAT32, &w, s);
  for (KtNat32 n : arrays) {
    V values(n);
    // The values rise steadily, so the arrays can pass for knots or parameters and a refusal comes
    // from the counts.
    for (KtNat32 i = 0; i < n; ++i) values[i] = 0.1 * i;
    KtDataObjectArray a{n, KI_DATA_OBJECT_DOUBLE, values.data()};
    st |= KiSurfaceWriteObject(KI_DATA_OBJECT_ARRAY, &a, s);
  }
  EXPECT_EQ(st, 0u);
  auto *b = static_cast<unsigned char *>(KsStreamMemoryStart(s));
  // The bytes are copied while the stream is still open; its memory is not touched after the
  // close.
  Bytes out(b, b + KsStreamLength(s));
  KiStreamClose(s, 1);
  return out;
}

TEST_F(Curves, StreamsHoldTheCountsAndRefuseWhatDisagrees) {
  KtBSplineCurve2d *c = quadratic(true, 2);
  const Bytes bytes = stream_bytes(c, spline().write);
  // The words 0x00030005 and 1, then 8 knots and 15 point values.
  Bytes expected = stream_of({0x00030005u, 1}, {8, 15});
  // Only the lengths are compared, since the hand-made arrays hold other values than the real
  // curve.
  ASSERT_EQ(bytes.size(), expected.size());
  // The upper half of the first word is the order and the lower half the count, so 0x00030005
  // means order 3 and 5 points; the second word is the rational flag. The arrays follow with 5 + 3
  // = 8 knots and 5 * 3 = 15 values. Reading this form shows that the hand-made layout is valid,
  // so the rows below fail for their changes.
  auto *check = static_cast<KtBSplineCurve2d *>(stream_read(expected, spline().read));
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->n, 5);
  EXPECT_EQ(check->order, 3);
  EXPECT_EQ(check->rational, 1u);
  KsBSplineCurve2dDestroy(check);
  auto *back = static_cast<KtBSplineCurve2d *>(stream_read(bytes, spline().read));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->rational, 1u);
  EXPECT_EQ(V(back->points, back->points + 15), V(c->points, c->points + 15));
  KsBSplineCurve2dDestroy(back);
  KsBSplineCurve2dDestroy(c);
  KtPieceWiseLine2d *l = polyline({0, 1, 2}, {0, 0, 1, 0, 1, 1});
  auto *lback = static_cast<KtPieceWiseLine2d *>(stream_read(stream_bytes(l, line().write), line().read));
  ASSERT_NE(lback, nullptr);
  EXPECT_EQ(V(lback->uv, lback->uv + 6), V(l->uv, l->uv + 6));
  KsPieceWiseLine2dDestroy(lback);
  KsPieceWiseLine2dDestroy(l);
  // Taken after the curves above are destroyed, so any increase comes from the refused reads.
  const std::uint64_t before = kitest::free_list_items_in_use();
  // Where it can, a row keeps the rest consistent: order 6 over 5 points comes with its 11 knots,
  // and the polyline of one point with 1 parameter and 2 coordinates, so the arrays agree and the
  // count alone is at fault.
  const struct {
    const char *what;
    Bytes bytes;
    bool spline;
  } rows[] = {{"knots one short", stream_of({0x00030005u, 1}, {7, 15}), true},
              {"points one short", stream_of({0x00030005u, 1}, {8, 14}), true},
              {"order above the count", stream_of({0x00060005u, 1}, {11, 15}), true},
              {"order 0", stream_of({0x00000005u, 0}, {5, 15}), true},
              {"params one short", stream_of({3}, {2, 6}), false},
              {"points one short", stream_of({3}, {3, 5}), false},
              {"one point", stream_of({1}, {1, 2}), false}};
  for (const auto &r : rows)
    EXPECT_EQ(stream_read(r.bytes, r.spline ? spline().read : line().read), nullptr) << r.what;
  EXPECT_EQ(kitest::free_list_items_in_use(), before) << "no record is left behind";
}


TEST_F(Curves, ArchivesRoundTripAndRefuseMissingOrShortArrays) {
  KtBSplineCurve2d *c = quadratic(true, 2);
  KtPieceWiseLine2d *l = polyline({0, 1, 2}, {0, 0, 1, 0, 1, 1});
  const std::string ctext = archive_text(KI_BSPLINE_CURVE2D_TAG, c), ltext = archive_text(KI_PIECEWISE_LINE2D_TAG, l);
  // The unchanged texts must load first; otherwise the refusals below could have some other cause
  // than the cut.
  for (const std::string *t : {&ctext, &ltext}) {
    _KtKSAObject in{};
    ASSERT_EQ(read_archive_text(*t, &in), 0u);
    ASSERT_NE(in.data, nullptr) << *t;
    KiKSAObjectDestroy(&in);
  }
  const std::uint64_t before = kitest::free_list_items_in_use();
  auto drop = [](const std::string &t, const char *name) {
    return without_attribute(t, name);
  };
  auto shorten = [](const std::string &t, const char *name) {
    return without_first_value(t, name);
  };
  // Each text loses either a whole attribute or one value of an array, for example 7 knots where
  // order 3 and 5 points call for 8.
  const std::string cut[] = {drop(ctext, "uv_control_points"), drop(ctext, "order"), shorten(ctext, "knots"),
                             drop(ltext, "params"), shorten(ltext, "uv_points"), drop(ltext, "npoints")};
  for (const std::string &t : cut) {
    // The object starts zeroed, so its data is null unless the read sets it.
    _KtKSAObject in{};
    read_archive_text(t, &in);
    // The refusal is judged by the missing data and not by the status, and the object is destroyed
    // in either case.
    EXPECT_EQ(in.data, nullptr) << t;
    KiKSAObjectDestroy(&in);
  }
  EXPECT_EQ(kitest::free_list_items_in_use(), before) << "no record is left behind";
  KsBSplineCurve2dDestroy(c);
  KsPieceWiseLine2dDestroy(l);
}

}  // namespace
