// Pulse generators, reconstructors and the sampling loop that joins them: lattice
// positions, the adaptive subdivision's order of positions and its end, the weights
// of the three reconstructors, and what a run answers when samples fail or lie
// outside the polygon.

#include <cmath>
#include <functional>

#include "fi_test.h"

namespace {

using namespace fitest;
using Positions = std::vector<std::array<KtFloat, 2>>;

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;
constexpr KtFloat kThird = 1.0f / 3.0f;

class SamplingTest : public FilterModuleTest {};

_KtPulseGenerator *lattice(KtInt32 columns, KtInt32 rows) {
  _KtPulseGenerator *g = KiPulseGeneratorCreate(KiPulseLatticeRect);
  const _data c = ki::data_int32(columns), r = ki::data_int32(rows);
  EXPECT_EQ(KiPulseGeneratorSetArg(g, KI_PULSE_ARG_COLUMNS, &c), 0u);
  EXPECT_EQ(KiPulseGeneratorSetArg(g, KI_PULSE_ARG_ROWS, &r), 0u);
  return g;
}

TEST_F(SamplingTest, TheLatticeLiesStrictlyInsideThePixel) {
  struct Case {
    KtInt32 columns, rows;
    Positions expected;
  } cases[] = {
      {1, 1, {{0.5f, 0.5f}}},
      {2, 2, {{kThird, kThird}, {2 * kThird, kThird}, {kThird, 2 * kThird}, {2 * kThird, 2 * kThird}}},
      {3, 1, {{0.25f, 0.5f}, {0.5f, 0.5f}, {0.75f, 0.5f}}},
  };
  for (const Case &c : cases) {
    _KtPulseGenerator *g = lattice(c.columns, c.rows);
    const Positions got = positions(g, sc);
    ASSERT_EQ(got.size(), c.expected.size()) << c.columns << " x " << c.rows;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_FLOAT_EQ(got[i][0], c.expected[i][0]) << i;
      EXPECT_FLOAT_EQ(got[i][1], c.expected[i][1]) << i;
    }
    EXPECT_EQ(KiPulseGeneratorFinished(g), 1u);
    EXPECT_EQ(KiPulseGeneratorDestroy(g), 0u);
  }
  _KtPulseGenerator *g = KiPulseGeneratorCreate(KiPulseLatticeRect);
  _data v = ki::data_none();
  ASSERT_EQ(KiPulseGeneratorGetArg(g, KI_PULSE_ARG_ROWS, &v), 0u);
  EXPECT_EQ(v.type, KtType{KI_TYPE_INT32});
  EXPECT_EQ(v.value.int32, 2) << "2 x 2 by default";
  EXPECT_EQ(KiPulseGeneratorGetArg(g, KI_PULSE_ARG_LEVEL, &v), kBad);
  EXPECT_EQ(KiPulseGeneratorSetArg(g, KI_PULSE_ARG_THRESHOLD, &v), kBad);
  EXPECT_EQ(KiPulseGeneratorPreSample(g), 0u) << "the lattice samples every fragment";
  v = ki::data_int32(0);
  KiPulseGeneratorSetArg(g, KI_PULSE_ARG_COLUMNS, &v);
  EXPECT_EQ(KiPulseGeneratorReset(g), KI_STATUS_FAIL);
  KiPulseGeneratorDestroy(g);
}

// A run of a filter with a map and a sampler of the test's making.
struct Trial {
  std::function<bool(KtFloat, KtFloat)> inside = [](KtFloat, KtFloat) { return true; };
  std::function<KtColour(KtFloat, KtFloat)> colour = [](KtFloat, KtFloat) { return KtColour{0.5f, 0.5f, 0.5f}; };
  std::function<KtStatus(int)> status = [](int) { return KtStatus{0}; };
  Positions shaded, mapped;
};
Trial *g_run = nullptr;

KtStatus map(KtShadeContext *sc, KtSCref *) {
  KtFloat x = 0, y = 0;
  KiShadeContextGetXo(sc, &x);
  KiShadeContextGetYo(sc, &y);
  g_run->mapped.push_back({x, y});
  return g_run->inside(x, y) ? 0 : KI_STATUS_FAIL;
}

KtStatus sampler(KtShadeContext *sc, void *) {
  KtFloat x = 0, y = 0;
  KiShadeContextGetXo(sc, &x);
  KiShadeContextGetYo(sc, &y);
  g_run->shaded.push_back({x, y});
  const KtColour c = g_run->colour(x, y);
  KiShadeContextSetCo(sc, &c);
  const KtColour to{0.25f, 0, 0};
  KiShadeContextSetTo(sc, &to);
  KiShadeContextSetAlpha(sc, 1.0f);
  return g_run->status(static_cast<int>(g_run->shaded.size()));
}

KtStatus execute(_KtPulseGenerator *g, KtFilterClassFunc recon, Trial &run, KtShadeContext *sc) {
  g_run = &run;
  _KtReconstructor *r = KiReconstructorCreate(recon);
  _KtFilter *f = KiFilterCreate(g, r);
  const KtStatus s = KiFilterExecute(f, map, nullptr, sampler, sc, nullptr);
  EXPECT_EQ(KiFilterDestroy(f), nullptr);
  KiReconstructorDestroy(r);
  g_run = nullptr;
  return s;
}

TEST_F(SamplingTest, ARunGivesTheReconstructorsValueNotTheLastSample) {
  Trial run;
  run.colour = [](KtFloat x, KtFloat) { return KtColour{x, 0, 1 - x}; };
  const KtColour before{9, 9, 9};
  KiShadeContextSetCo(sc, &before);
  _KtPulseGenerator *g = lattice(2, 1);
  ASSERT_EQ(execute(g, KiReconstructorBox, run, sc), 0u);
  KtColour co{};
  KiShadeContextGetCo(sc, &co);
  EXPECT_FLOAT_EQ(co.r, 0.5f);
  EXPECT_FLOAT_EQ(co.b, 0.5f);
  KtColour to{};
  KiShadeContextGetTo(sc, &to);
  EXPECT_FLOAT_EQ(to.r, 0.25f);
  KiPulseGeneratorDestroy(g);
}

// A class that is finished as soon as it is reset.
KtBoolean always_finished(void *) { return 1; }
KtStatus finished_class(KtNat32 query, _data *answer) {
  if (query == 4) {
    *answer = ki::data_func(always_finished);
    return 0;
  }
  return KiPulseLatticeRect(query, answer);
}

TEST_F(SamplingTest, RunsThatAccumulateNothingFail) {
  {
    Trial run;
    _KtPulseGenerator *g = KiPulseGeneratorCreate(finished_class);
    EXPECT_EQ(execute(g, KiReconstructorBox, run, sc), KI_STATUS_FAIL);
    EXPECT_TRUE(run.mapped.empty());
    EXPECT_TRUE(run.shaded.empty());
    KiPulseGeneratorDestroy(g);
  }
  {
    Trial run;  // every position outside the polygon
    run.inside = [](KtFloat, KtFloat) { return false; };
    _KtPulseGenerator *g = lattice(2, 2);
    EXPECT_EQ(execute(g, KiReconstructorBox, run, sc), KI_STATUS_FAIL);
    EXPECT_EQ(run.mapped.size(), 4u);
    EXPECT_TRUE(run.shaded.empty());
    KiPulseGeneratorDestroy(g);
  }
  {
    Trial run;  // the first sample fails: the lattice shades on, nothing is accumulated
    run.status = [](int n) { return n == 1 ? KtStatus{KI_STATUS_BAD_ARG} : KtStatus{0}; };
    _KtPulseGenerator *g = lattice(2, 2);
    EXPECT_EQ(execute(g, KiReconstructorBox, run, sc), KI_STATUS_BAD_ARG | KI_STATUS_FAIL);
    EXPECT_EQ(run.shaded.size(), 4u);
    KiPulseGeneratorDestroy(g);
  }
}

// A lattice that counts the feedback it is given.
int g_feedbacks = 0;
KtStatus count_feedback(void *, KtShadeContext *) {
  ++g_feedbacks;
  return 0;
}
KtStatus counting_class(KtNat32 query, _data *answer) {
  if (query == 7) {
    *answer = ki::data_func(count_feedback);
    return 0;
  }
  return KiPulseLatticeRect(query, answer);
}

// A position outside the polygon and a shaded sample are fed back; once a sample has
// failed, no later one is.
TEST_F(SamplingTest, FeedbackStopsWithTheFirstFailedSample) {
  struct Case {
    const char *name;
    int fails_at;  // the sample that fails, 0 for none
    bool outside_first;
    int feedbacks;
  } cases[] = {{"every sample shaded", 0, false, 4},
               {"the first position outside", 0, true, 4},
               {"the second sample fails", 2, false, 1},
               {"the first position outside, then a failure", 1, true, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Trial run;
    const int fails_at = c.fails_at;
    run.status = [fails_at](int n) { return n == fails_at ? KtStatus{KI_STATUS_BAD_ARG} : KtStatus{0}; };
    if (c.outside_first) run.inside = [](KtFloat x, KtFloat y) { return !(x < 0.5f && y < 0.5f); };
    _KtPulseGenerator *g = KiPulseGeneratorCreate(counting_class);
    const _data two = ki::data_int32(2);
    KiPulseGeneratorSetArg(g, KI_PULSE_ARG_COLUMNS, &two);
    KiPulseGeneratorSetArg(g, KI_PULSE_ARG_ROWS, &two);
    g_feedbacks = 0;
    execute(g, KiReconstructorBox, run, sc);
    EXPECT_EQ(run.mapped.size(), 4u) << "every position is still handed out";
    EXPECT_EQ(g_feedbacks, c.feedbacks);
    KiPulseGeneratorDestroy(g);
  }
}

// A class function that records the queries asked of it and refuses one.
std::vector<KtNat32> g_queries;
KtNat32 g_refused = 99;
KtStatus recorded_generator(KtNat32 query, _data *answer) {
  g_queries.push_back(query);
  return query == g_refused ? KtStatus{KI_STATUS_FAIL} : KiPulseLatticeRect(query, answer);
}
KtStatus recorded_reconstructor(KtNat32 query, _data *answer) {
  g_queries.push_back(query);
  return query == g_refused ? KtStatus{KI_STATUS_FAIL} : KiReconstructorBox(query, answer);
}

// Creating a generator or a reconstructor asks every query of its class in turn, a
// refused one among them; an answer is kept while every query before it succeeded.
TEST_F(SamplingTest, CreationAsksEveryQueryInTurn) {
  g_refused = 2;
  g_queries.clear();
  _KtPulseGenerator *g = KiPulseGeneratorCreate(recorded_generator);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g_queries, (std::vector<KtNat32>{0, 1, 2, 3, 4, 7, 8, 5, 6}));
  EXPECT_EQ(KiPulseGeneratorReset(g), 0u) << "no reset kept";
  EXPECT_TRUE(KiPulseGeneratorFinished(g)) << "no finished kept";
  const _data three = ki::data_int32(3);
  EXPECT_EQ(KiPulseGeneratorSetArg(g, KI_PULSE_ARG_COLUMNS, &three), 0u) << "the arguments are kept apart";
  KiPulseGeneratorDestroy(g);
  g_queries.clear();
  _KtReconstructor *r = KiReconstructorCreate(recorded_reconstructor);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(g_queries, (std::vector<KtNat32>{0, 1, 2, 3, 4}));
  EXPECT_EQ(KiReconstructorReset(r), kBad) << "no reset kept";
  KiReconstructorDestroy(r);
  g_refused = 99;
}

_KtPulseGenerator *adaptive(KtNat32 level) {
  _KtPulseGenerator *g = KiPulseGeneratorCreate(KiPulseAdaptiveRect);
  const _data l = ki::data_nat32(level);
  EXPECT_EQ(KiPulseGeneratorSetArg(g, KI_PULSE_ARG_LEVEL, &l), 0u);
  return g;
}

void expect_positions(const Positions &got, const Positions &want) {
  ASSERT_GE(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_FLOAT_EQ(got[i][0], want[i][0]) << i;
    EXPECT_FLOAT_EQ(got[i][1], want[i][1]) << i;
  }
}

TEST_F(SamplingTest, AdaptiveSimilarCornersAreEnough) {
  Trial run;
  _KtPulseGenerator *g = adaptive(2);
  ASSERT_EQ(execute(g, KiReconstructorBox, run, sc), 0u);
  EXPECT_EQ(run.shaded.size(), 4u);
  // The generator's own corners without a hint, the last taken handed out first.
  expect_positions(run.shaded, {{0.9f, 0.9f}, {0.1f, 0.9f}, {0.9f, 0.1f}, {0.1f, 0.1f}});
  // With a hint its runs are the corners.
  fragment().hint_status = 0;
  Trial hinted;
  ASSERT_EQ(execute(g, KiReconstructorBox, hinted, sc), 0u);
  expect_positions(hinted.shaded, {{0.9375f, 0.875f}, {0.0625f, 0.875f}, {0.9375f, 0.125f}, {0.0625f, 0.125f}});
  // A hint that answers 0 but writes nothing (an empty mask) leaves the generator's
  // own corners.
  fragment().hint_writes = false;
  Trial unhinted;
  ASSERT_EQ(execute(g, KiReconstructorBox, unhinted, sc), 0u);
  expect_positions(unhinted.shaded, {{0.9f, 0.9f}, {0.1f, 0.9f}, {0.9f, 0.1f}, {0.1f, 0.1f}});
  KiPulseGeneratorDestroy(g);
}

TEST_F(SamplingTest, AdaptiveDifferingCornersSubdivideChildFourFirst) {
  Trial run;
  run.colour = [](KtFloat x, KtFloat y) { return KtColour{x * x, y, 0}; };
  _KtPulseGenerator *g = adaptive(2);
  ASSERT_EQ(execute(g, KiReconstructorBox, run, sc), 0u);
  expect_positions(run.shaded, {{0.9f, 0.9f}, {0.1f, 0.9f}, {0.9f, 0.1f}, {0.1f, 0.1f},  // the corners
                                {0.5f, 0.5f},                                            // the centre
                                {0.1f, 0.5f}, {0.5f, 0.9f}, {0.9f, 0.5f}, {0.5f, 0.1f},  // m02, m23, m13, m01
                                {0.7f, 0.7f}});                                          // child 4's centre
  // Level 2 stops below the grandchildren: every position lies on the 1/10 .. 9/10
  // lattice of step 0.1.
  for (const auto &p : run.shaded) {
    EXPECT_NEAR(std::fmod(p[0] * 10.0f + 0.5f, 1.0f), 0.5f, 1e-4) << p[0];
    EXPECT_NEAR(std::fmod(p[1] * 10.0f + 0.5f, 1.0f), 0.5f, 1e-4) << p[1];
  }
  EXPECT_LT(run.shaded.size(), 81u);
  KiPulseGeneratorDestroy(g);
}

TEST_F(SamplingTest, AdaptiveCornersOutsideAreFourPositionsAndNothingElse) {
  Trial run;
  run.inside = [](KtFloat, KtFloat) { return false; };
  _KtPulseGenerator *g = adaptive(2);
  EXPECT_EQ(execute(g, KiReconstructorBox, run, sc), KI_STATUS_FAIL);
  EXPECT_EQ(run.mapped.size(), 4u);
  EXPECT_TRUE(run.shaded.empty());
  KiPulseGeneratorDestroy(g);
}

TEST_F(SamplingTest, AnAdaptiveRunWithFailingSamplesEnds) {
  Trial run;
  run.status = [](int) { return KtStatus{KI_STATUS_BAD_ARG}; };
  run.colour = [](KtFloat x, KtFloat) { return KtColour{x, 0, 0}; };
  _KtPulseGenerator *g = adaptive(3);
  EXPECT_EQ(execute(g, KiReconstructorBox, run, sc), KI_STATUS_BAD_ARG | KI_STATUS_FAIL);
  EXPECT_EQ(run.shaded.size(), 4u) << "each failed sample counts as outside";
  KiPulseGeneratorDestroy(g);
}

TEST_F(SamplingTest, AdaptiveAreaTestsAndArguments) {
  _KtPulseGenerator *g = adaptive(2);
  fragment().area = 1.0f / 16.0f;
  EXPECT_EQ(KiPulseGeneratorPreSample(g), 0u);
  fragment().area = 0.06f;
  EXPECT_EQ(KiPulseGeneratorPreSample(g), KI_STATUS_FAIL);
  EXPECT_EQ(KiPulseGeneratorReset(g), KI_STATUS_FAIL);
  const _data zero = ki::data_nat32(0);
  ASSERT_EQ(KiPulseGeneratorSetArg(g, KI_PULSE_ARG_LEVEL, &zero), 0u);
  fragment().area = 0.99f;
  EXPECT_EQ(KiPulseGeneratorPreSample(g), KI_STATUS_FAIL) << "level 0: only whole pixels";
  fragment().area = 1.0f;
  EXPECT_EQ(KiPulseGeneratorPreSample(g), 0u);
  _data v = ki::data_none();
  ASSERT_EQ(KiPulseGeneratorGetArg(g, KI_PULSE_ARG_LEVEL, &v), 0u);
  EXPECT_EQ(v.type, KtType{KI_TYPE_NAT32});
  ASSERT_EQ(KiPulseGeneratorGetArg(g, KI_PULSE_ARG_THRESHOLD, &v), 0u);
  EXPECT_EQ(v.type, KtType{KI_TYPE_FLOAT});
  EXPECT_FLOAT_EQ(v.value.flt, 0.1f);
  EXPECT_EQ(KiPulseGeneratorGetArg(g, KI_PULSE_ARG_COLUMNS, &v), kBad);
  // Level 0 subdivides nothing.
  Trial run;
  run.colour = [](KtFloat x, KtFloat) { return KtColour{x, 0, 0}; };
  ASSERT_EQ(execute(g, KiReconstructorBox, run, sc), 0u);
  EXPECT_EQ(run.shaded.size(), 5u) << "the corners and the centre";
  KiPulseGeneratorDestroy(g);
}

// One accumulated sample at (x, y) of a colour.
void sample(_KtReconstructor *r, KtShadeContext *sc, KtFloat x, KtFloat y, KtColour c, KtVector n = {0, 0, 1}) {
  KiShadeContextSetXo(sc, x);
  KiShadeContextSetYo(sc, y);
  KiShadeContextSetCo(sc, &c);
  KiShadeContextSetN(sc, &n);
  KiShadeContextSetAlpha(sc, c.g);
  EXPECT_EQ(KiReconstructorAccumulate(r, sc), 0u);
}

TEST_F(SamplingTest, ReconstructorsWeighByPosition) {
  const KtColour red{1, 0, 0}, blue{0, 0, 1};
  const auto value = [&](_KtReconstructor *r) {
    KtColour c{};
    EXPECT_EQ(KiReconstructorValue(r, sc), 0u);
    KiShadeContextGetCo(sc, &c);
    return c;
  };
  _KtReconstructor *box = KiReconstructorCreate(KiReconstructorBox);
  ASSERT_EQ(KiReconstructorReset(box), 0u);
  EXPECT_EQ(KiReconstructorValue(box, sc), KI_STATUS_FAIL) << "nothing accumulated";
  sample(box, sc, 0.1f, 0.1f, red);
  sample(box, sc, 0.9f, 0.9f, blue);
  EXPECT_EQ(value(box), (KtColour{0.5f, 0, 0.5f}));

  _KtReconstructor *tri = KiReconstructorCreate(KiReconstructorTriangle);
  KiReconstructorReset(tri);
  sample(tri, sc, 0.0f, 0.5f, blue);  // on the border: no weight
  EXPECT_EQ(KiReconstructorValue(tri, sc), KI_STATUS_FAIL);
  sample(tri, sc, 0.5f, 0.5f, red);    // weight 2
  sample(tri, sc, 0.25f, 0.5f, blue);  // weight 1
  KtColour c = value(tri);
  EXPECT_FLOAT_EQ(c.r, 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(c.b, 1.0f / 3.0f);
  KiReconstructorReset(tri);
  sample(tri, sc, 0.75f, 0.25f, red);  // min(1, 1)
  sample(tri, sc, 0.25f, 0.5f, blue);
  c = value(tri);
  EXPECT_FLOAT_EQ(c.r, 0.5f);

  _KtReconstructor *gauss = KiReconstructorCreate(KiReconstructorGaussian);
  KiReconstructorReset(gauss);
  sample(gauss, sc, 0.5f, 0.5f, red);
  sample(gauss, sc, 1.0f, 0.0f, blue);  // a corner, d = 0.5: still counts
  const KtFloat centre = static_cast<KtFloat>(2.2673644641825876);
  const KtFloat corner = static_cast<KtFloat>(std::exp(-8.0) * 2.2673644641825876);
  c = value(gauss);
  const KtFloat total = centre + corner;
  EXPECT_FLOAT_EQ(c.r, (1.0f / total) * centre);
  EXPECT_FLOAT_EQ(c.b, (1.0f / total) * corner);
  KiReconstructorReset(gauss);
  sample(gauss, sc, 1.0f, 1.01f, red);  // beyond the corners
  EXPECT_EQ(KiReconstructorValue(gauss, sc), KI_STATUS_FAIL);

  // One sample is its own value, with its normal made a unit vector; To is the mean.
  for (_KtReconstructor *r : {box, tri, gauss}) {
    KiReconstructorReset(r);
    sample(r, sc, 0.4f, 0.6f, KtColour{0.2f, 0.3f, 0.4f}, KtVector{0, 3, 4});
    c = value(r);
    EXPECT_FLOAT_EQ(c.r, 0.2f);
    EXPECT_FLOAT_EQ(c.g, 0.3f);
    KtVector n{};
    KiShadeContextGetN(sc, &n);
    EXPECT_FLOAT_EQ(n.y, 0.6f);
    EXPECT_FLOAT_EQ(n.z, 0.8f);
    KtFloat alpha = 0;
    KiShadeContextGetAlpha(sc, &alpha);
    EXPECT_FLOAT_EQ(alpha, 0.3f);
    EXPECT_EQ(KiReconstructorDestroy(r), 0u);
  }
}

// A generator whose class state cannot be had is made all the same and fails its
// reset, so that a filter of it shades plainly; a reconstructor without its state is
// not made.
TEST_F(SamplingTest, AClassWhoseStateCannotBeHad) {
  // Warm the free lists, so that the next allocation is the class state's.
  KiPulseGeneratorDestroy(KiPulseGeneratorCreate(KiPulseLatticeRect));
  KiReconstructorDestroy(KiReconstructorCreate(KiReconstructorBox));
  for (KtFilterClassFunc k : {KiPulseLatticeRect, KiPulseAdaptiveRect}) {
    _KtPulseGenerator *g = nullptr;
    {
      ki::fault::Scope fail(ki::fault::Site::allocate, 1);
      g = KiPulseGeneratorCreate(k);
    }
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(KiPulseGeneratorReset(g), KI_STATUS_FAIL);
    EXPECT_EQ(KiPulseGeneratorDestroy(g), 0u);
  }
  for (KtFilterClassFunc k : {KiReconstructorBox, KiReconstructorTriangle, KiReconstructorGaussian}) {
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    EXPECT_EQ(KiReconstructorCreate(k), nullptr);
  }
  // And every class answers its queries.
  for (KtFilterClassFunc k : {KiPulseLatticeRect, KiPulseAdaptiveRect}) {
    _data a = ki::data_none();
    for (KtNat32 q = 0; q <= 6; ++q) EXPECT_EQ(k(q, &a), 0u) << q;
    EXPECT_EQ(k(9, &a), KI_STATUS_FAIL);
  }
  _data a = ki::data_none();
  EXPECT_EQ(KiPulseLatticeRect(8, &a), KI_STATUS_FAIL) << "the lattice has no pre-sample";
  EXPECT_EQ(KiPulseLatticeRect(7, &a), 0u);
  EXPECT_EQ(a.value.func, nullptr) << "nor a feedback";
}

}  // namespace
