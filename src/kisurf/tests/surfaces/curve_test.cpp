// Curves: completing a class table, walking an interval span by span between
// discontinuities, arc length, and the parameter reached after a length.

#include <vector>

#include "sf_test.h"

namespace {

// A curve t -> (t, a t^2, 0) on [0, 1] with its own discontinuities; evaluations
// are counted.
struct Parabola {
  KtCurve curve{};
  double a = 0;
  std::vector<double> discs;
  double r0 = 0, r1 = 1;
  bool ranged = true;
  int evaluations = 0;
};
Parabola *of(KtCurve *c) { return reinterpret_cast<Parabola *>(c); }

KtStatus deriv(KtCurve *c, KtDouble t, KtDouble *d) {
  ++of(c)->evaluations;
  d[0] = 1, d[1] = 2 * of(c)->a * t, d[2] = 0;
  return 0;
}
KtNat32 discs(KtCurve *c, KtDouble **d) {
  *d = of(c)->discs.data();
  return KtNat32(of(c)->discs.size());
}
KtBoolean range(KtCurve *c, KtDouble *t0, KtDouble *t1) {
  *t0 = of(c)->r0, *t1 = of(c)->r1;
  return of(c)->ranged;
}

KtCurveClass parabola_table() {
  KtCurveClass t{};
  t.t_to_deriv = deriv;
  t.discs = discs;
  t.param_range = range;
  return t;
}

struct Span {
  double a, b;
  KtNat32 flags;
  bool operator==(const Span &o) const { return a == o.a && b == o.b && flags == o.flags; }
};
std::ostream &operator<<(std::ostream &o, const Span &s) { return o << "[" << s.a << ", " << s.b << "] " << s.flags; }

KtStatus record(KtCurve *, void *state, KtNat32 flags, KtDouble a, KtDouble b) {
  static_cast<std::vector<Span> *>(state)->push_back({a, b, flags});
  return 0;
}

TEST(Curves, InitialiseCompletesTheTable) {
  KtCurveClass t = parabola_table();
  Parabola p;
  KiCurveInitialise(&p.curve, &t);
  EXPECT_EQ(p.curve.table, &t);
  EXPECT_STREQ(t.name(&p.curve), "undefined_curve");
  EXPECT_EQ(t.type(&p.curve), KI_SURF_OBJECT_UNDEFINED);
  ASSERT_NE(t.arc_length, nullptr);
  ASSERT_NE(t.arc_length_parameter, nullptr);
  KtSurfaceObjectClass st{};
  KtSurfaceObject s{};
  KsSurfaceCreate(&s, &st, 0x30);
  EXPECT_EQ(s.flags, 0x30u);
  EXPECT_STREQ(st.name(&s), "undefined_surface");
  EXPECT_EQ(KsSurfaceDebug(&s), 0u);
}

TEST(Curves, WalksBetweenDiscontinuities) {
  KtCurveClass t = parabola_table();
  const struct {
    std::vector<double> discs;
    double from, to;
    std::vector<Span> spans;
  } cases[] = {
      {{}, 0, 1, {{0, 1, 3}}},
      {{0.5}, 0, 1, {{0, 0.5, 9}, {0.5, 1, 6}}},
      {{0.5}, 0.5, 1, {{0.5, 1, 7}}},
      {{0.5}, 1, 0, {{1, 0.5, 9}, {0.5, 0, 6}}},
      {{0.5}, 0, 0.5, {{0, 0.5, 11}}},
      {{0.5}, 0.6, 1, {{0.6, 1, 3}}},
      {{0.5}, 0, 0.4, {{0, 0.4, 3}}},
      {{0.25, 0.5, 0.75}, 0, 0.75, {{0, 0.25, 9}, {0.25, 0.5, 12}, {0.5, 0.75, 14}}},
      {{0.25, 0.5, 0.75}, 0.25, 0.6, {{0.25, 0.5, 13}, {0.5, 0.6, 6}}},
      {{0.25, 0.5, 0.75}, 0.9, 0.1, {{0.9, 0.75, 9}, {0.75, 0.5, 12}, {0.5, 0.25, 12}, {0.25, 0.1, 6}}},
  };
  for (const auto &c : cases) {
    Parabola p;
    p.discs = c.discs;
    KiCurveInitialise(&p.curve, &t);
    std::vector<Span> spans;
    EXPECT_EQ(KiCurveApply(&p.curve, &spans, c.from, c.to, record), 0u);
    EXPECT_EQ(spans, c.spans) << c.from << " -> " << c.to;
  }
  // A failing span ends the walk with its status.
  Parabola p;
  p.discs = {0.25, 0.5};
  KiCurveInitialise(&p.curve, &t);
  int calls = 0;
  auto fail_second = [](KtCurve *, void *state, KtNat32, KtDouble, KtDouble) -> KtStatus {
    return ++*static_cast<int *>(state) == 2 ? 0x40000012u : 0u;
  };
  EXPECT_EQ(KiCurveApply(&p.curve, &calls, 0, 1, fail_second), 0x40000012u);
  EXPECT_EQ(calls, 2);
}

TEST(Curves, ArcLengths) {
  KtCurveClass t = parabola_table();
  Parabola line;
  KiCurveInitialise(&line.curve, &t);
  EXPECT_EQ(t.arc_length(&line.curve, 0.3, 0.3, 1e-10), 0.0);
  EXPECT_EQ(line.evaluations, 0) << "a zero-length interval is not evaluated";
  EXPECT_DOUBLE_EQ(t.arc_length(&line.curve, 0, 1, 1e-10), 1.0);
  EXPECT_DOUBLE_EQ(t.arc_length(&line.curve, 1, 0, 1e-10), -1.0);
  Parabola parabola;
  parabola.a = 1;
  KiCurveInitialise(&parabola.curve, &t);
  EXPECT_NEAR(t.arc_length(&parabola.curve, 0, 1, 1e-10), 1.4789428575, 1.4789428575e-6);
  // A curve of the same table with a discontinuity walks its spans; the first curve
  // initialised does not decide for it.
  Parabola broken;
  broken.a = 1;
  broken.discs = {0.5};
  KiCurveInitialise(&broken.curve, &t);
  const double whole = t.arc_length(&broken.curve, 0, 1, 1e-10);
  EXPECT_NEAR(whole, 1.4789428575, 1e-5);
  EXPECT_NE(whole, t.arc_length(&parabola.curve, 0, 1, 1e-10)) << "the span ends are sampled inside";
}

TEST(Curves, ParameterAtALength) {
  KtCurveClass t = parabola_table();
  Parabola line;
  KiCurveInitialise(&line.curve, &t);
  double at = 0.25, length = 0.5;
  EXPECT_EQ(t.arc_length_parameter(&line.curve, &at, &length, 1e-10), 0u);
  EXPECT_NEAR(at, 0.75, 1e-12);
  EXPECT_EQ(length, 0.0);
  // Past the end: code + 4, t at the end, the rest in the length.
  at = 0.25, length = 2;
  EXPECT_EQ(t.arc_length_parameter(&line.curve, &at, &length, 1e-10), KI_CURVE_LENGTH_TO_END | KI_CURVE_LENGTH_LEFT);
  EXPECT_EQ(at, 1.0);
  EXPECT_NEAR(length, 1.25, 1e-12);
  at = 0.25, length = -0.25;
  EXPECT_EQ(t.arc_length_parameter(&line.curve, &at, &length, 1e-10), KI_CURVE_LENGTH_TO_START);
  EXPECT_EQ(at, 0.0);
  // Without a range nothing changes.
  line.ranged = false;
  at = 0.25, length = 0.5;
  EXPECT_EQ(t.arc_length_parameter(&line.curve, &at, &length, 1e-10), KI_CURVE_LENGTH_NO_RANGE);
  EXPECT_EQ(at, 0.25);
  EXPECT_EQ(length, 0.5);

  // On a parabola the parameter found gives the length asked for.
  Parabola parabola;
  parabola.a = 1;
  KiCurveInitialise(&parabola.curve, &t);
  at = 0, length = 1;
  EXPECT_EQ(t.arc_length_parameter(&parabola.curve, &at, &length, 1e-10), 0u);
  EXPECT_NEAR(t.arc_length(&parabola.curve, 0, at, 1e-10), 1.0, 1e-9);
  // Across a discontinuity: the spans are walked and the remainder found in the last.
  Parabola broken;
  broken.discs = {0.5};
  KiCurveInitialise(&broken.curve, &t);
  at = 0.1, length = 0.7;
  EXPECT_EQ(t.arc_length_parameter(&broken.curve, &at, &length, 1e-10), KI_CURVE_LENGTH_TO_END);
  EXPECT_NEAR(at, 0.8, 1e-9);
  EXPECT_EQ(length, 0.0);
  at = 0.1, length = 5;
  EXPECT_EQ(t.arc_length_parameter(&broken.curve, &at, &length, 1e-10), KI_CURVE_LENGTH_TO_END | KI_CURVE_LENGTH_LEFT);
  EXPECT_EQ(at, 1.0);
  EXPECT_NEAR(length, 4.1, 1e-9);
}

// A curve standing still in the middle of its range: the speed there is 0.
KtStatus stalls(KtCurve *, KtDouble t, KtDouble *d) {
  d[0] = std::fabs(t - 0.5) < 0.2 ? 0 : 1, d[1] = d[2] = 0;
  return 0;
}

TEST(Curves, TheNewtonStepStaysInTheSpanWhereTheSpeedVanishes) {
  KtCurveClass t = parabola_table();
  t.t_to_deriv = stalls;
  Parabola p;
  KiCurveInitialise(&p.curve, &t);
  double at = 0, length = 0.25;
  EXPECT_EQ(t.arc_length_parameter(&p.curve, &at, &length, 1e-10), 0u);
  EXPECT_TRUE(std::isfinite(at));
  EXPECT_GE(at, 0.0);
  EXPECT_LE(at, 1.0);
}

}  // namespace
