// Camera navigation: orbit, pan, track, up-track, roll, zoom, move and walk of the
// default view (eye (1, 0, 0), target at the origin, up +Z), checked against
// rotations built independently, and the write-back, re-clipping and follow-up
// process every move ends with.

#include <Eigen/Geometry>

#include "vc_internal.h"
#include "view_test.h"

namespace {

using viewtest::ViewTest;
using Eigen::AngleAxisd;
using Eigen::Vector3d;

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;
constexpr double kRad = 0.017453292519943295;

// Evaluates the current view first, so the numbers read are those of the last move. With no
// evaluation it records a failure and returns a zeroed static, letting the test go on comparing
// instead of dereferencing null. The helper doesn't own what it refers to, so values needed across
// a move are copied out beforehand.
const KtViewEvaluation &evaluated() {
  EXPECT_EQ(KiViewEvaluate(nullptr), 0u);
  const KtViewEvaluation *e = viewtest::evaluation_of(nullptr);
  EXPECT_NE(e, nullptr);
  static KtViewEvaluation none{};
  return e ? *e : none;
}

Vector3d v3(const double *a) { return Vector3d(a[0], a[1], a[2]); }

KtInt32 kind_of_current() {
  KtInt32 kind = 0;
  KiViewGetType(nullptr, &kind, nullptr);
  return kind;
}

// The value is taken by copy so that its address can be passed on. ASSERT_EQ returns from this
// helper only; the calling test carries on after a refused control.
void set_control(KtNat32 key, _data value) { ASSERT_EQ(KiControlSet(key, &value), 0u) << std::hex << key; }

// Bounds the length of the difference vector, not each component, so one tolerance covers an error
// in any direction.
void expect_near(const Vector3d &got, const Vector3d &want, const char *what, const std::string &name) {
  EXPECT_LT((got - want).norm(), 2e-5) << name << " " << what << ": (" << got.transpose() << ") against ("
                                       << want.transpose() << ")";
}

// The view is set afresh for each angle, so the orbits don't add up. The angle 170 would carry the
// eye over the pole to negative x if nothing held it back; held at 0.01 radians from the pole, x
// stays at about sin(0.01) = 0.01.
TEST_F(ViewTest, AFixedOrbitStopsJustShortOfTheUpAxis) {
  for (double b : {90.0, -90.0, 170.0}) {
    const KtPoint from = {1, 0, 0}, to = {0, 0, 0};
    const KtVector up = {0, 0, 1};
    ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 90.0), 0u);
    ASSERT_EQ(KiViewOrbit(nullptr, 0, b), 0u) << b;
    const KtViewEvaluation &e = evaluated();
    const Vector3d eye = v3(e.from).normalized();
    const Vector3d pole = Vector3d(0, 0, b > 0 ? 1 : -1);
    // Both vectors have unit length, so the dot product is the cosine of the angle between them.
    EXPECT_NEAR(std::acos(eye.dot(pole)), 0.01, 1e-5) << b;
    EXPECT_GT(eye.x(), 0.0) << b << ": not past the pole";
    EXPECT_NEAR(v3(e.from).norm(), 1.0, 1e-6) << b;
    EXPECT_EQ(kind_of_current(), KI_VIEW_TYPE_PINHOLE) << b;
  }
}

// Each move of the default view and where it should leave eye, target and up.
struct Move {
  std::string name;
  // Written to the fixed-up control before the move runs; it selects between the two orbit rows,
  // which make the same call.
  bool fixed_up;
  std::function<KtStatus()> run;
  Vector3d from, to, up;
  // False only for the free orbit, whose row carries the unturned up axis and so makes no
  // prediction about up.
  bool check_up;
};

// Works out each expected pose with Eigen alone, so the table shares no arithmetic with the calls
// it checks.
std::vector<Move> moves() {
  const Vector3d eye(1, 0, 0), target(0, 0, 0), up = Vector3d::UnitZ(), right = Vector3d::UnitY();
  const double a = 30 * kRad, b = 20 * kRad;
  // Elevation comes first, while +Y is still the eye's right axis, then the turn about up. With 30
  // and 20 degrees the eye goes to (0.940, 0, 0.342) and ends at (0.814, 0.470, 0.342).
  const Vector3d orbited = AngleAxisd(a, up) * (AngleAxisd(-b, right) * eye);
  // The eye stays and the line of sight turns, with signs opposite to the orbit's: positive angles
  // look right and up. The direction becomes (-0.814, 0.470, 0.342), so the target lands at
  // (0.186, 0.470, 0.342).
  const Vector3d panned = eye + AngleAxisd(-a, up) * (AngleAxisd(b, right) * (target - eye));
  // Turning about the viewing direction leans up towards +Y, giving (0, 0.423, 0.906); eye and
  // target don't move.
  const Vector3d rolled_up = AngleAxisd(25 * kRad, Vector3d(-1, 0, 0)) * up;
  // Walking: forward horizontally by 0.5, then the target turns about the new eye.
  const Vector3d walked_eye = eye + Vector3d(-0.5, 0, 0), walked_target = target + Vector3d(-0.5, 0, 0);
  // The offset from the new eye is still (-1, 0, 0); turned by -20 degrees it is (-0.940, 0.342,
  // 0), which puts the target at (-0.440, 0.342, 0).
  const Vector3d walked_to = walked_eye + AngleAxisd(-b, up) * (walked_target - walked_eye);
  // Track and up-track: right, up, and forward (towards the target).
  const Vector3d step = 0.1 * right + 0.2 * up + 0.3 * Vector3d(-1, 0, 0);
  // Both track rows expect the same step because the default view looks level, so the view's own
  // up and the world's coincide: the eye goes to (0.7, 0.1, 0.2) and the target to (-0.3, 0.1,
  // 0.2).
  return {
      {"fixed orbit", true, [] { return KiViewOrbit(nullptr, 30, 20); }, orbited, target, up, true},
      {"free orbit", false, [] { return KiViewOrbit(nullptr, 30, 20); }, orbited, target, up, false},
      {"fixed pan", true, [] { return KiViewPan(nullptr, 30, 20); }, eye, panned, up, true},
      {"roll", true, [] { return KiViewRoll(nullptr, 25); }, eye, target, rolled_up, true},
      {"walk", true, [] { return KiViewWalk(nullptr, 0.5, 20); }, walked_eye, walked_to, up, true},
      {"track", true, [] { return KiViewTrack(nullptr, 0.1, 0.2, 0.3); }, eye + step, target + step, up, true},
      {"up-track", true, [] { return KiViewUpTrack(nullptr, 0.1, 0.2, 0.3); }, eye + step, target + step, up, true},
  };
}

TEST_F(ViewTest, MovesMatchRotationsBuiltIndependently) {
  for (const Move &m : moves()) {
    const KtPoint from = {1, 0, 0}, to = {0, 0, 0};
    const KtVector up = {0, 0, 1};
    // Each move starts from the default pose again; otherwise it would build on the one before and
    // miss its row.
    ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 90.0), 0u);
    set_control(KI_CONTROL_VIEW_FIXED_UP, ki::data_bool(m.fixed_up));
    ASSERT_EQ(m.run(), 0u) << m.name;
    const KtViewEvaluation &e = evaluated();
    expect_near(v3(e.from), m.from, "eye", m.name);
    // The target is checked through the direction of sight, so its distance from the eye doesn't
    // enter the comparison.
    const Vector3d direction = (m.to - m.from).normalized();
    expect_near(v3(e.direction), direction, "direction", m.name);
    if (m.check_up) expect_near(v3(e.up).normalized(), m.up, "up", m.name);
  }
}

// The steps build on each other: the first quarter turn takes the eye to (0, 1, 0), the second
// takes it on to (-1, 0, 0).
TEST_F(ViewTest, AFreeOrbitWritesAMatrixViewThatTurnsBackIntoAPinhole) {
  set_control(KI_CONTROL_VIEW_FIXED_UP, ki::data_bool(0));
  ASSERT_EQ(KiViewOrbit(nullptr, 90, 0), 0u);
  EXPECT_EQ(kind_of_current(), KI_VIEW_TYPE_PINHOLE) << "neither oblique nor skewed";
  expect_near(v3(evaluated().from), Vector3d(0, 1, 0), "eye", "free orbit");

  set_control(KI_CONTROL_VIEW_CAMERA_PRESERVE, ki::data_bool(1));
  ASSERT_EQ(KiViewOrbit(nullptr, 90, 0), 0u);
  EXPECT_EQ(kind_of_current(), KI_VIEW_TYPE_MATRIX) << "preserved";
  expect_near(v3(evaluated().from), Vector3d(-1, 0, 0), "eye", "preserved orbit");

  // Nothing to turn: the view is left as it is.
  ASSERT_EQ(KiViewOrbit(nullptr, 0, 0), 0u);
  EXPECT_EQ(kind_of_current(), KI_VIEW_TYPE_MATRIX);
  // Evaluating after the preserved orbit cleared the modified flag, so a set flag here could only
  // come from the zero orbit.
  EXPECT_FALSE(viewtest::flags_of(nullptr) & KI_VIEW_FLAG_MODIFIED);
}

TEST_F(ViewTest, ZoomScalesTheWindowAndRefusesZero) {
  struct Case {
    double factor;
    KtStatus status;
    double scale;  // of the window's size
  };
  // A positive factor divides the window and a negative one multiplies it by its magnitude, so -2
  // and 0.5 both double it. 1e-8 is refused like 0. Each case starts from the size the last one
  // left.
  const Case cases[] = {{2, 0, 0.5}, {-2, 0, 2}, {0.5, 0, 2}, {1, 0, 1}, {0, kBad, 1}, {1e-8, kBad, 1}};
  for (const Case &c : cases) {
    const KtViewEvaluation &before = evaluated();
    // Copied before the zoom, since the evaluation behind the reference may be rewritten by the
    // next one.
    const double size = before.view_dimension;
    const KtInt32 stamp = viewtest::record_of(nullptr)->evaluation_stamp;
    ASSERT_EQ(KiViewZoom(nullptr, c.factor), c.status) << c.factor;
    // Covers the factor 1 and both refused factors: none may mark the view modified or cause a new
    // evaluation.
    if (c.scale == 1) {
      EXPECT_FALSE(viewtest::flags_of(nullptr) & KI_VIEW_FLAG_MODIFIED) << c.factor << " changes nothing";
      EXPECT_EQ(viewtest::record_of(nullptr)->evaluation_stamp, stamp) << c.factor;
    }
    EXPECT_NEAR(evaluated().view_dimension, size * c.scale, 1e-6 * size) << c.factor;
    EXPECT_EQ(kind_of_current(), KI_VIEW_TYPE_PINHOLE);
  }
}

// Each move multiplies the distance the last one left: 1 to 0.5, then 0.5 * 1e-6 raised to the
// least distance 0.001, then 0.004, then back to 0.001.
TEST_F(ViewTest, MoveScalesTheEyesDistanceAndStopsShortOfTheTarget) {
  ASSERT_EQ(KiViewMove(nullptr, 0.5), 0u);
  expect_near(v3(evaluated().from), Vector3d(0.5, 0, 0), "eye", "move 0.5");
  ASSERT_EQ(KiViewMove(nullptr, 1e-6), 0u);
  expect_near(v3(evaluated().from), Vector3d(0.001, 0, 0), "eye", "move to the closest");
  ASSERT_EQ(KiViewMove(nullptr, 4), 0u);
  expect_near(v3(evaluated().from), Vector3d(0.004, 0, 0), "eye", "move 4");
  // A factor of 0 leaves the eye at the least distance on its side, not nowhere.
  ASSERT_EQ(KiViewMove(nullptr, 0), 0u);
  expect_near(v3(evaluated().from), Vector3d(0.001, 0, 0), "eye", "move 0");
}

// The camera mode word and the preserve switch are the calling thread's settings the
// controls reach.
TEST_F(ViewTest, TheCameraSettingsAreTheControlsWords) {
  EXPECT_EQ(ks_vc_get_camera_mode(), kVcCameraFixedUp) << "fixed up at start";
  EXPECT_EQ(ks_vc_get_camera_preserve(), 0u);
  // Setting the mode replaces the whole word, so giving auto clipping alone also turns fixed up
  // off, as the control read below confirms.
  ASSERT_EQ(ks_vc_set_camera_mode(kVcCameraAutoClipping), 0u);
  ASSERT_EQ(ks_vc_set_camera_preserve(1), 0u);
  _data v = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CONTROL_VIEW_FIXED_UP, &v), 0u);
  EXPECT_EQ(v.value.boolean, 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_VIEW_AUTO_CLIPPING, &v), 0u);
  EXPECT_NE(v.value.boolean, 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_VIEW_CAMERA_PRESERVE, &v), 0u);
  EXPECT_EQ(v.value.boolean, 1u);
  set_control(KI_CONTROL_VIEW_FIXED_UP, ki::data_bool(1));
  // The control changes only its own bit: auto clipping, set through the mode word, is still
  // there.
  EXPECT_EQ(ks_vc_get_camera_mode(), kVcCameraFixedUp | kVcCameraAutoClipping);
  // Without fixed up an orbit writes a matrix view, and preserved it stays one.
  ASSERT_EQ(ks_vc_set_camera_mode(0), 0u);
  ASSERT_EQ(KiViewOrbit(nullptr, 20, 0), 0u);
  EXPECT_EQ(kind_of_current(), KI_VIEW_TYPE_MATRIX);
}

TEST_F(ViewTest, OnlyMovesAlongTheViewReClipUnderAutoClipping) {
  const KtBounds scene = {-0.5f, 0.5f, -0.5f, 0.5f, -0.5f, 0.5f};
  ASSERT_EQ(KiBoundsSet(scene), 0u);
  set_control(KI_CONTROL_VIEW_AUTO_CLIPPING, ki::data_bool(1));
  // Reads both distances as a pair so that they can be compared exactly; untouched clipping must
  // come back unchanged.
  auto clipping = [] {
    KtDouble n = 0, f = 0;
    KiViewGetClipping(nullptr, &n, &f);
    return std::array<double, 2>{n, f};
  };
  ASSERT_EQ(KiViewSetClipping(nullptr, 0.25, 100), 0u);
  ASSERT_EQ(KiViewTrack(nullptr, 0.1, 0.1, 0), 0u);
  EXPECT_EQ(clipping(), (std::array<double, 2>{0.25, 100})) << "c = 0 keeps the clipping";
  // A negative third argument backs away, taking the eye from x = 1 to x = 3. The scene's nearest
  // face lies at x = 0.5, hence a near distance of about 2.5 less a small margin.
  ASSERT_EQ(KiViewTrack(nullptr, 0, 0, -2), 0u);
  KtDouble n = 0, f = 0;
  ASSERT_EQ(KiViewGetBoundsClipping(nullptr, scene, &n, &f), 0u);
  EXPECT_EQ(clipping(), (std::array<double, 2>{n, f})) << "c moves the eye: clipped to the scene";
  EXPECT_NEAR(n, 2.5, 0.01);

  set_control(KI_CONTROL_VIEW_AUTO_CLIPPING, ki::data_bool(0));
  ASSERT_EQ(KiViewSetClipping(nullptr, 0.25, 100), 0u);
  ASSERT_EQ(KiViewTrack(nullptr, 0, 0, 1), 0u);
  EXPECT_EQ(clipping(), (std::array<double, 2>{0.25, 100})) << "without auto clipping";
}

TEST_F(ViewTest, EveryMoveEndsWithTheCameraProcess) {
  kitest::FakeModule &m = kitest::make_fake(201, "camera follower");
  m.executes = {1};
  KtStatus answer = 0;
  int runs = 0;
  // Captures by reference, so changing the answer later changes what the installed process returns
  // without installing it again.
  m.on_execute = [&](KtNat32) {
    ++runs;
    return answer;
  };
  KiInstallModule(m.entry());
  ASSERT_EQ(KiSystemStart() & 2u, 0u);
  // Moves of the eye clip to the scene before the process runs.
  const KtBounds scene = {-0.5f, 0.5f, -0.5f, 0.5f, -0.5f, 0.5f};
  ASSERT_EQ(KiBoundsSet(scene), 0u);
  // The module number sits in the high 16 bits and the procedure number in the low ones, matching
  // the fake module's 201 and its procedure 1.
  const KtNat32 process = (201u << 16) | 1u;
  _data id = ki::data_nat32(process);
  // The value is built as a plain number and then retagged, because the control is given its
  // process as an enum.
  id.type = KI_TYPE_ENUM;
  set_control(KI_CONTROL_VIEW_CAMERA_PROCESS, id);
  // The arguments are chosen so that each call really changes the view; one that changed nothing
  // would not run the process and would upset the count.
  const std::function<KtStatus()> ops[] = {
      [] { return KiViewOrbit(nullptr, 10, 5); }, [] { return KiViewPan(nullptr, 10, 0); },
      [] { return KiViewTrack(nullptr, 0.1, 0, 0); }, [] { return KiViewUpTrack(nullptr, 0, 0.1, 0); },
      [] { return KiViewRoll(nullptr, 5); },          [] { return KiViewZoom(nullptr, 2); },
      [] { return KiViewMove(nullptr, 0.9); },        [] { return KiViewWalk(nullptr, 0.1, 0); },
  };
  int expected = 0;
  for (const auto &op : ops) {
    ASSERT_EQ(op(), 0u);
    // Compared after each move, so a move running the process twice can't make up for one that
    // skips it.
    EXPECT_EQ(runs, ++expected);
  }
  // A move that changes nothing runs nothing.
  ASSERT_EQ(KiViewZoom(nullptr, 1), 0u);
  EXPECT_EQ(runs, expected);
  // The process's failure is the move's.
  answer = KI_STATUS_BAD_ARG | 0x100u;
  EXPECT_EQ(KiViewZoom(nullptr, 2), answer);
}

}  // namespace
