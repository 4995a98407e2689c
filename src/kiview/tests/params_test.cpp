// View parameters: the setters and getters of the view kinds, the OpenGL viewing
// volume, and the numbered parameters.

#include "ki_fault.hpp"
#include "view_test.h"

namespace {

using namespace viewtest;
using kitest::DiagnosticCapture;

// Sets cameras through the pinhole, general, matrix and OpenGL setters, then checks what the
// getters read back, which diagnostics are raised and whether a refused call leaves the view as it
// was. A null view argument stands for the current view, so a setter, KiViewEvaluate and a getter
// called in a row work on the same record. Some getters return stored arguments and others force
// an evaluation first, which the MODIFIED flag tells apart. One test installs an interface
// function that hands matrices to the view during evaluation and shares a global with it.
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;
// Status returned by a refused pinhole setter and also recorded in each diagnostic it raises. The
// other refusals in these tests are compared with kBad.
constexpr KtStatus kLocal = 0x12;

TEST_F(ViewTest, PinholeAngleAbove179IsCutWithAWarning) {
  DiagnosticCapture diagnostics;
  const KtPoint from = pt(1, 0, 0), to = pt(0, 0, 0);
  const KtVector up = vec(0, 0, 1);
  // Cutting the angle is a warning and not a refusal, so both the call and the recorded diagnostic
  // carry status 0.
  EXPECT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 200), 0u);
  auto d = diagnostics.numbered(KI_DIAG_VIEW_DIMENSION);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].status, 0u);
  // The diagnostic reports the requested 200, while the view keeps 179.
  EXPECT_DOUBLE_EQ(d[0].args.at(0).value.dbl, 200);
  KtDouble dimension = 0;
  EXPECT_EQ(KiViewGetPinhole(nullptr, nullptr, nullptr, nullptr, nullptr, &dimension), 0u);
  EXPECT_DOUBLE_EQ(dimension, 179);
  // An orthographic window of that size is kept.
  diagnostics.clear();
  EXPECT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 200), 0u);
  // This holds only because the capture was cleared: the entry from the perspective call would
  // otherwise still be found.
  EXPECT_FALSE(diagnostics.has(KI_DIAG_VIEW_DIMENSION));
  EXPECT_EQ(KiViewGetPinhole(nullptr, nullptr, nullptr, nullptr, nullptr, &dimension), 0u);
  EXPECT_DOUBLE_EQ(dimension, 200);
}

TEST_F(ViewTest, PinholeRefusalsChangeNothing) {
  // The setter is given far, never from. from repeats the eye of the default camera, which must
  // still be in place after each refusal.
  const KtPoint from = pt(1, 0, 0), to = pt(0, 0, 0), far = pt(7, 7, 7);
  const KtVector up = vec(0, 0, 1), none = vec(0, 0, 0);
  struct Case {
    const char *what;
    KtVector up;
    KtDouble dimension;
    std::vector<KtNat32> diagnostics;
  };
  // The lists are in the order raised. The up vector is tested before the dimension, and a bad up
  // vector does not stop the second test, so the last case raises two diagnostics from one call.
  const Case cases[] = {
      {"up of no length", none, 45, {KI_DIAG_VIEW_UP_SHORT}},
      {"no angle", up, 0, {KI_DIAG_VIEW_DIMENSION}},
      {"both", none, -3, {KI_DIAG_VIEW_UP_SHORT, KI_DIAG_VIEW_DIMENSION}},
  };
  for (const Case &c : cases) {
    // A new capture for each case keeps the diagnostics of the case before out of the comparison.
    DiagnosticCapture diagnostics;
    EXPECT_EQ(KiViewSetPinhole(nullptr, &far, &to, &c.up, KI_VIEW_PROJECTION_PERSPECTIVE, c.dimension), kLocal)
        << c.what;
    // The whole list of numbers is compared, so an extra diagnostic or a changed order fails as
    // well as an absent one.
    std::vector<KtNat32> raised;
    for (auto &d : diagnostics.all()) {
      raised.push_back(d.number);
      EXPECT_EQ(d.status, kLocal) << c.what;
    }
    EXPECT_EQ(raised, c.diagnostics) << c.what;
    KtPoint f{};
    KtVector u{};
    KtDouble dimension = 0;
    EXPECT_EQ(KiViewGetPinhole(nullptr, &f, nullptr, &u, nullptr, &dimension), 0u);
    // A setter that stored the eye before testing the other arguments would leave 7 here instead
    // of 1.
    EXPECT_EQ(f.x, from.x) << c.what;
    EXPECT_EQ(u.z, 1.0f) << c.what;
    EXPECT_DOUBLE_EQ(dimension, 90) << c.what;
  }
}

TEST_F(ViewTest, PinholeOfAPinholeViewReadsTheArgumentsWithoutEvaluating) {
  KtPoint from{}, to{};
  KtVector up{};
  KtEnum projection = 0;
  KtDouble dimension = 0;
  EXPECT_EQ(KiViewGetPinhole(nullptr, &from, &to, &up, &projection, &dimension), 0u);
  EXPECT_EQ(from.x, 1.0f);
  EXPECT_EQ(to.x, 0.0f);
  EXPECT_EQ(up.z, 1.0f);
  EXPECT_EQ(projection, KI_VIEW_PROJECTION_PERSPECTIVE);
  EXPECT_DOUBLE_EQ(dimension, 90);
  // The flag is still set after the read, which shows that the getter returned the stored
  // arguments and ran no evaluation.
  EXPECT_TRUE(flags_of(nullptr) & KI_VIEW_FLAG_MODIFIED);
}

TEST_F(ViewTest, GeneralOfThePinholeDefaultEvaluatesIt) {
  KtDoublePoint from{}, to{};
  KtDoubleVector up{}, vpn{}, vpr{};
  KtEnum projection = 0;
  KtDouble size = 0;
  EXPECT_EQ(KiViewGetGeneral(nullptr, &from, &to, &up, &projection, &size, &vpn, &vpr), 0u);
  // The general values have to be derived from the pinhole arguments, so this getter evaluates the
  // view and the flag is cleared.
  EXPECT_FALSE(flags_of(nullptr) & KI_VIEW_FLAG_MODIFIED);
  // vpn is to - from = (0,0,0) - (1,0,0) = (-1,0,0). vpr is vpn x up = (-1,0,0) x (0,0,1) =
  // (0,1,0).
  EXPECT_DOUBLE_EQ(vpn.x, -1);
  EXPECT_DOUBLE_EQ(vpn.y, 0);
  EXPECT_DOUBLE_EQ(vpn.z, 0);
  EXPECT_DOUBLE_EQ(vpr.x, 0);
  EXPECT_DOUBLE_EQ(vpr.y, 1);
  EXPECT_DOUBLE_EQ(vpr.z, 0);
  EXPECT_EQ(projection, KI_VIEW_PROJECTION_PERSPECTIVE);
  // The default angle of 90 degrees, seen from a distance of 1, gives a window of 2 * tan(45
  // degrees) = 2. The tangent is computed, hence the tolerance.
  EXPECT_NEAR(size, 2, 1e-12);
  EXPECT_DOUBLE_EQ(from.x, 1);
  EXPECT_DOUBLE_EQ(up.z, 1);
}

// A pinhole view turned general while memory runs out may be left without the general
// values: evaluating it must then refuse, and the view can be set again afterwards.
TEST_F(ViewTest, AKindChangeThatRunsOutOfMemoryLeavesAViewThatRefusesEvaluation) {
  const KtDoublePoint from = {0, 0, 10}, to = {0, 0, 0};
  const KtDoubleVector up = {0, 1, 0}, vpn = {0, 0, -1}, vpr = {1, 0, 0};
  const KtPoint pin_from = {0, 0, 10}, pin_to = {0, 0, 0};
  const KtVector pin_up = {0, 1, 0};
  std::uint64_t failed = 0;
  // Round n lets the n-th allocation fail, so the failure moves through the setter and the
  // evaluation one allocation at a time. The loop normally ends at the break below; the bound only
  // stops a run that never gets there.
  for (std::uint64_t n = 1; n < 10000; ++n) {
    KtView v = KiViewCreate();
    ASSERT_NE(v, nullptr);
    // Each round needs a new pinhole view, because the round before left its view general and the
    // change of kind would not happen again.
    ASSERT_EQ(KiViewSetPinhole(v, &pin_from, &pin_to, &pin_up, KI_VIEW_PROJECTION_PERSPECTIVE, 40), 0u);
    ki::fault::arm(ki::fault::Site::allocate, n, true);
    const KtStatus set = KiViewSetGeneral(v, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 2, &vpn, &vpr);
    // Evaluated while the fault is still armed, so the failing allocation may also fall in here
    // after a setter that succeeded.
    const KtStatus evaluated = KiViewEvaluate(v);
    const bool reached = ki::fault::injected(ki::fault::Site::allocate) > 0;
    ki::fault::disarm(ki::fault::Site::allocate);
    // Only a failed setter obliges the evaluation to fail. When the setter succeeds, the result of
    // the evaluation is left open.
    if (KI_FAILED(set)) {
      EXPECT_NE(evaluated, 0u) << n;
    }
    // With the fault disarmed the same view, not a new one, must accept the values and evaluate:
    // the failure may not leave it unusable.
    EXPECT_EQ(KiViewSetGeneral(v, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 2, &vpn, &vpr), 0u) << n;
    EXPECT_EQ(KiViewEvaluate(v), 0u) << n;
    KiViewDestroy(v);
    // A round in which no fault was injected has passed the last allocation. The break comes after
    // the destroy, so that round releases its view too.
    if (!reached) break;
    ++failed;
  }
  // Counts the rounds in which a fault was injected, not the failed setters. At zero the loop
  // would have tested no failure at all.
  EXPECT_GT(failed, 0u);
}

TEST_F(ViewTest, GeneralSetterRefusesAndCuts) {
  const KtDoublePoint from = {0, -5, 0}, to = {0, 0, 0};
  const KtDoubleVector up = {0, 0, 1}, none = {0, 0, 0};
  {
    DiagnosticCapture diagnostics;
    // Both refusals start from the default pinhole view, so the kind read further down shows
    // whether either call converted the view before refusing.
    EXPECT_EQ(KiViewSetGeneral(nullptr, &from, &to, &none, 2, 1, nullptr, nullptr), kBad);
    EXPECT_TRUE(diagnostics.has(KI_DIAG_VIEW_UP_SHORT));
    EXPECT_EQ(KiViewSetGeneral(nullptr, &from, &to, &up, 2, 0, nullptr, nullptr), kBad);
    EXPECT_TRUE(diagnostics.has(KI_DIAG_VIEW_SCREEN_SIZE));
    KtInt32 kind = 0;
    KiViewGetType(nullptr, &kind, nullptr);
    EXPECT_EQ(kind, KI_VIEW_TYPE_PINHOLE) << "nothing was set";
  }
  {
    // The up vector is measured in single precision, as the pinhole setter measures
    // it: just short of 1e-7, this one rounds to a float that is not.
    DiagnosticCapture diagnostics;
    // Floats near 1e-7 are about 7e-15 apart. The first value lies only 1e-16 below 1e-7 and
    // rounds to the same float as 1e-7, so it passes. The second lies 1e-9 below and stays short
    // after rounding.
    const KtDoubleVector barely = {0, 0, 9.99999999e-8}, short_of_it = {0, 0, 9.9e-8};
    EXPECT_EQ(KiViewSetGeneral(nullptr, &from, &to, &barely, 2, 1, nullptr, nullptr), 0u);
    EXPECT_FALSE(diagnostics.has(KI_DIAG_VIEW_UP_SHORT));
    EXPECT_EQ(KiViewSetGeneral(nullptr, &from, &to, &short_of_it, 2, 1, nullptr, nullptr), kBad);
    EXPECT_TRUE(diagnostics.has(KI_DIAG_VIEW_UP_SHORT));
  }
  DiagnosticCapture diagnostics;
  // As with the pinhole setter, a size above 179 is cut with a warning and the call succeeds: 250
  // is stored as 179.
  EXPECT_EQ(KiViewSetGeneral(nullptr, &from, &to, &up, 2, 250, nullptr, nullptr), 0u);
  EXPECT_TRUE(diagnostics.has(KI_DIAG_VIEW_DIMENSION));
  KtDouble size = 0;
  KtDoubleVector vpn{}, vpr{};
  EXPECT_EQ(KiViewGetGeneral(nullptr, nullptr, nullptr, nullptr, nullptr, &size, &vpn, &vpr), 0u);
  EXPECT_DOUBLE_EQ(size, 179);
  // Without vpn and vpr they come from the camera: to - from, and vpn x up.
  EXPECT_DOUBLE_EQ(vpn.y, 5);
  // vpn is (0,0,0) - (0,-5,0) = (0,5,0), and (0,5,0) x (0,0,1) = (5,0,0). Neither vector is scaled
  // to length 1.
  EXPECT_DOUBLE_EQ(vpr.x, 5);
}

TEST_F(ViewTest, PinholeValuesOfAnObliqueViewComeWithAWarning) {
  const KtDoublePoint from = {0, -10, 0}, to = {0, 0, 0};
  // The line of sight to - from is (0,10,0). A vpn of (0.2,1,0) is not parallel to it, which makes
  // the view oblique.
  const KtDoubleVector up = {0, 0, 1}, vpn = {0.2, 1, 0};
  ASSERT_EQ(KiViewSetGeneral(nullptr, &from, &to, &up, 2, 1, &vpn, nullptr), 0u);
  DiagnosticCapture diagnostics;
  KtPoint f{};
  // The bad status does not mean that the outputs are untouched: f is still filled with the eye.
  EXPECT_EQ(KiViewGetPinhole(nullptr, &f, nullptr, nullptr, nullptr, nullptr), kBad);
  EXPECT_TRUE(diagnostics.has(KI_DIAG_VIEW_PINHOLE_OBLIQUE));
  EXPECT_FLOAT_EQ(f.y, -10) << "the values are filled in all the same";
}

TEST_F(ViewTest, MatricesAreTestedBeforeTheyAreTaken) {
  KtMatrix mirror, singular, good;
  const KtDoublePoint origin = {0, 0, 0};
  const KtDoubleVector x = {1, 0, 0};
  // A reflection has a negative determinant and so turns a right-handed system into a left-handed
  // one.
  KiMatrixCreateMirror(mirror, nullptr, &origin, &x);
  KiMatrixSetZero(singular);
  // Takes a usable world-to-screen matrix from the default camera. The view keeps its pinhole
  // kind, on which the checks after each refusal rely.
  ASSERT_EQ(KiViewGetMatrices(nullptr, good, nullptr), 0u);
  struct Case {
    const char *what;
    const KtDouble (*w2s)[4];
    const KtDouble (*s2w)[4];
    KtNat32 diagnostic;  // 0: none
  };
  // The fourth case shows that a good world-to-screen matrix does not excuse its partner: both are
  // tested. With no matrix at all the call is refused without a diagnostic.
  const Case cases[] = {
      {"a mirror", mirror, nullptr, KI_DIAG_VIEW_LEFT_HANDED},
      {"a mirror as the inverse", nullptr, mirror, KI_DIAG_VIEW_LEFT_HANDED},
      {"a singular matrix", singular, nullptr, KI_DIAG_VIEW_SINGULAR},
      {"a mirror beside a good matrix", good, mirror, KI_DIAG_VIEW_LEFT_HANDED},
      {"nothing", nullptr, nullptr, 0},
  };
  for (const Case &c : cases) {
    DiagnosticCapture diagnostics;
    EXPECT_EQ(KiViewSetMatrices(nullptr, c.w2s, c.s2w), kBad) << c.what;
    if (c.diagnostic)
      EXPECT_TRUE(diagnostics.has(c.diagnostic)) << c.what;
    else
      EXPECT_TRUE(diagnostics.all().empty()) << c.what;
    KtInt32 kind = 0;
    KiViewGetType(nullptr, &kind, nullptr);
    // A refused call must not turn the view into a matrix view.
    EXPECT_EQ(kind, KI_VIEW_TYPE_PINHOLE) << c.what;
  }
  // A good one alone: its inverse comes with it.
  EXPECT_EQ(KiViewSetMatrices(nullptr, good, nullptr), 0u);
  KtInt32 kind = 0;
  KiViewGetType(nullptr, &kind, nullptr);
  EXPECT_EQ(kind, KI_VIEW_TYPE_MATRIX);
  KtMatrix w2s, s2w, product;
  EXPECT_EQ(KiViewGetMatrices(nullptr, w2s, s2w), 0u);
  // The matrix handed in has to come back equal to double precision. The inverse was computed, so
  // its product with the matrix is compared with the identity under a small tolerance.
  KiMatrixMultiply(product, w2s, s2w);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      EXPECT_DOUBLE_EQ(w2s[i][j], good[i][j]);
      EXPECT_NEAR(product[i][j], i == j ? 1 : 0, 1e-12);
    }
}

TEST_F(ViewTest, NumberedParametersPointIntoTheViewsData) {
  // The parameters are read from the evaluated record, so the view has to be evaluated before the
  // pointers are used.
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  struct Case {
    KtNat32 id;
    KtType type;
  };
  const Case known[] = {{1, KI_TYPE_FLOAT_PTR},   {3, KI_TYPE_FLOAT_PTR},   {4, KI_TYPE_FLOAT_PTR},
                        {6, KI_TYPE_DOUBLE_PTR},  {9, KI_TYPE_NAT32_PTR},   {11, KI_TYPE_ENUM_PTR},
                        {12, KI_TYPE_NAT32_PTR},  {19, KI_TYPE_FLOAT_PTR},  {22, KI_TYPE_NAT32_PTR},
                        {27, KI_TYPE_DOUBLE_PTR}, {30, KI_TYPE_DOUBLE_PTR}, {32, KI_TYPE_DOUBLE_PTR},
                        {42, KI_TYPE_DOUBLE_PTR}, {47, KI_TYPE_DOUBLE_PTR}, {48, KI_TYPE_DOUBLE_PTR}};
  for (const Case &c : known) {
    _data d = ki::data_none();
    EXPECT_EQ(KiViewParamGet(c.id, &d), 0u) << c.id;
    EXPECT_EQ(d.type, c.type) << c.id;
    EXPECT_NE(d.value.ptr, nullptr) << c.id;
  }
  // Drops the status and returns the bare pointer. The caller must cast it to the element type
  // that belongs to the id.
  auto get = [](KtNat32 id) {
    _data d = ki::data_none();
    KiViewParamGet(id, &d);
    return d.value.ptr;
  };
  // This pointer is kept and read again after the next evaluation, without asking for the
  // parameter a second time.
  const auto *resolution = static_cast<const KtNat32 *>(get(12));
  EXPECT_EQ(resolution[0], 768u);
  EXPECT_EQ(resolution[1], 576u);
  const auto *rect = static_cast<const KtNat32 *>(get(9));
  // The bounds are inclusive and ordered low, high, low, high: 768 columns run from 0 to 767 and
  // 576 rows from 0 to 575.
  EXPECT_EQ((std::array<KtNat32, 4>{rect[0], rect[1], rect[2], rect[3]}), (std::array<KtNat32, 4>{0, 767, 0, 575}));
  EXPECT_EQ(*static_cast<const KtEnum *>(get(11)), KI_VIEW_PROJECTION_PERSPECTIVE);
  EXPECT_EQ(static_cast<const KtFloat *>(get(4))[0], 1.0f);
  EXPECT_EQ(static_cast<const KtFloat *>(get(19))[0], -1.0f);
  EXPECT_EQ(*static_cast<const KtDouble *>(get(40)), 1.0);
  EXPECT_EQ(*static_cast<const KtDouble *>(get(41)), 1000.0);
  EXPECT_EQ(get(22), KiViewGet()->data);
  // The pointer is into the view itself: it follows the next evaluation.
  ASSERT_EQ(KiViewSetResolution(nullptr, 320, 240, 1), 0u);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  EXPECT_EQ(resolution[0], 320u);

  for (KtNat32 id : {0u, 2u, 5u, 7u, 8u, 10u, 13u, 46u, 49u, 1000u}) {
    DiagnosticCapture diagnostics;
    // Starts as a pointer value, so the type 0 found afterwards must have been written by the
    // refused call. Only the address of d is used in its own initializer.
    _data d = ki::data_ptr(&d);
    EXPECT_EQ(KiViewParamGet(id, &d), kBad) << id;
    EXPECT_EQ(d.type, 0u) << id;
    EXPECT_TRUE(diagnostics.has(KI_DIAG_VIEW_PARAM_UNKNOWN)) << id;
  }
}

TEST_F(ViewTest, ParametersAreSetOnlyWhileAnInterfaceRuns) {
  DiagnosticCapture diagnostics;
  _data d = ki::data_double(3);
  // No evaluation is running here, so no interface is being called and the parameter is refused
  // whatever its value.
  EXPECT_EQ(KiViewSetParameter(nullptr, KI_VIEW_PARAM_ASPECT_D, &d), kBad);
  EXPECT_TRUE(diagnostics.has(KI_DIAG_VIEW_PARAM_OUTSIDE));
}

// An interface that hands over ready matrices through parameters 31 and 32.
struct Handed {
  KtMatrix w2s, s2w;
  // Chosen by the test before each evaluation: which of the two matrices the interface passes on.
  bool give_w2s = false, give_s2w = false;
  KtStatus status31 = 0, status32 = 0;
};
// The interface function has no argument through which the test could pass its own data, so both
// sides use this global. It must be filled before the view is evaluated.
Handed g_handed;

// Runs inside KiViewEvaluate, where setting parameters is allowed. The view under evaluation
// arrives as the first shader argument.
KtStatus hand_matrices(KtShaderProto *, void *, void *data) {
  void *view = static_cast<KtShaderData *>(data)->args[0].value.ptr;
  _data m = ki::data_none();
  m.type = KI_TYPE_DOUBLE_PTR;
  // The world-to-screen matrix goes first, so when the two disagree it is the screen-to-world
  // matrix that gets refused.
  if (g_handed.give_w2s) {
    m.value.ptr = g_handed.w2s;
    g_handed.status31 = KiViewSetParameter(static_cast<KtView>(view), KI_VIEW_PARAM_WORLD_TO_SCREEN, &m);
  }
  if (g_handed.give_s2w) {
    m.value.ptr = g_handed.s2w;
    g_handed.status32 = KiViewSetParameter(static_cast<KtView>(view), KI_VIEW_PARAM_SCREEN_TO_WORLD, &m);
  }
  // Returns success even if a parameter was refused; the refusal reaches the test through the
  // stored status, and the evaluation goes on.
  return 0;
}

// The determinant recorded for a screen-to-world matrix is that of the
// world-to-screen matrix it implies: a consistent pair is accepted, and a lone
// screen-to-world matrix is inverted with its own determinant.
TEST_F(ViewTest, HandedMatricesAgreeThroughTheirDeterminants) {
  KtMatrix w2s, s2w;
  // An ordinary camera supplies two matrices that are known to be inverses of each other.
  KtView probe = KiViewCreate();
  const KtPoint from = pt(4, 3, 2), to = pt(0, 0, 0);
  const KtVector up = vec(0, 0, 1);
  ASSERT_EQ(KiViewSetPinhole(probe, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 50), 0u);
  ASSERT_EQ(KiViewGetMatrices(probe, w2s, s2w), 0u);
  KiViewDestroy(probe);
  KiMatrixAssign(g_handed.w2s, w2s);
  KiMatrixAssign(g_handed.s2w, s2w);
  ASSERT_TRUE(define_interface("handed matrices", hand_matrices));

  struct Case {
    const char *what;
    bool w2s, s2w;
    double s2w_scale;
    KtStatus status32;
  };
  const Case cases[] = {
      {"a consistent pair", true, true, 1.0, 0},
      {"a lone screen-to-world matrix", false, true, 1.0, 0},
      {"a pair that disagrees", true, true, 2.0, kBad},
  };
  for (const Case &c : cases) {
    DiagnosticCapture diagnostics;
    KtView v = KiViewCreate();
    install_interface(v, "handed matrices");
    g_handed.give_w2s = c.w2s;
    g_handed.give_s2w = c.s2w;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) g_handed.s2w[i][j] = s2w[i][j] * (i == 0 ? c.s2w_scale : 1.0);
    ASSERT_EQ(KiViewEvaluate(v), 0u) << c.what;
    EXPECT_EQ(g_handed.status32, c.status32) << c.what;
    EXPECT_EQ(diagnostics.has(KI_DIAG_VIEW_PARAM_REFUSED), c.status32 != 0) << c.what;
    KtMatrix a, b;
    ASSERT_EQ(KiViewGetMatrices(v, a, b), 0u);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        // All three cases must end with the probe's matrices. In the last one the doubled matrix
        // was refused, and the screen-to-world result is still the proper inverse. The tolerance
        // grows with the size of the element.
        EXPECT_NEAR(a[i][j], w2s[i][j], 1e-6 * (1 + std::fabs(w2s[i][j]))) << c.what << i << j;
        EXPECT_NEAR(b[i][j], s2w[i][j], 1e-6 * (1 + std::fabs(s2w[i][j]))) << c.what << i << j;
      }
    KiViewDestroy(v);
  }
}

TEST_F(ViewTest, OpenGLVolumesSurviveGenerationAndDecomposition) {
  struct Case {
    KtEnum projection;
    KtDouble l, r, b, t, n, f;
  };
  // Covers symmetric and off-centre windows, and a projection with its near plane at -10.
  const Case cases[] = {
      {2, -1.33333, 1.33333, -1, 1, 1, 1000}, {2, -0.2, 0.6, -0.1, 0.3, 0.5, 50},
      {1, -4, 4, -3, 3, 0.1, 100},           {1, 1, 5, -2, 7, -10, 10},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(KiViewSetOpenGLViewingVolume(nullptr, c.projection, c.l, c.r, c.b, c.t, c.n, c.f), 0u);
    KtMatrix projection;
    ASSERT_EQ(KiViewGetOpenGLMatrices(nullptr, nullptr, projection), 0u);
    // Hand the matrix back alone: the volume is then read out of it.
    ASSERT_EQ(KiViewSetOpenGLMatrices(nullptr, nullptr, projection), 0u);
    KtEnum kind = 0;
    KtDouble v[6] = {};
    ASSERT_EQ(KiViewGetOpenGLViewingVolume(nullptr, &kind, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), 0u);
    EXPECT_EQ(kind, c.projection);
    const KtDouble want[6] = {c.l, c.r, c.b, c.t, c.n, c.f};
    // The allowance scales with the value: for a far plane at 1000 it is about 1e-6, for a bound
    // of 1 it is 2e-9.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(v[i], want[i], 1e-9 * (1 + std::fabs(want[i]))) << c.projection << " " << i;
  }
  DiagnosticCapture diagnostics;
  // Left equal to right here, and near equal to far in the next call, give a volume without
  // extent. Both are refused without a diagnostic.
  EXPECT_EQ(KiViewSetOpenGLViewingVolume(nullptr, 2, 1, 1, -1, 1, 1, 10), kBad);
  EXPECT_EQ(KiViewSetOpenGLViewingVolume(nullptr, 2, -1, 1, -1, 1, 5, 5), kBad);
  EXPECT_TRUE(diagnostics.all().empty());
}

}  // namespace
