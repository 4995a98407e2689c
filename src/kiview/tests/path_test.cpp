// View paths: polylines clipped by the current view and drawn into the current
// driver, checked with recording drivers (one per thread in the worker test).

#include <mutex>
#include <thread>

#include "kidriver.h"
#include "view_test.h"

namespace {

// What a recording driver received: a segment's kind, count and two points, or a
// primitive end (kind 0).
struct Drawn {
  KtBitfield kind;
  KtInt32 count;
  // Screen points, copied from the driver call. They stay zero for a primitive end or a primitive
  // without two screen points.
  KtHPoint a, b;
  // The thread that made the driver call, so the worker test can tell who drew.
  std::thread::id thread;
};

// Collects driver calls under a lock, since they may come from more than one thread. take() hands
// over the log and empties it in one step, so each check sees only what was drawn since the take
// before.
struct Recorder {
  std::mutex lock;
  std::vector<Drawn> log;
  std::vector<Drawn> take() {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<Drawn> out;
    out.swap(log);
    return out;
  }
  void hit(const Drawn &d) {
    std::lock_guard<std::mutex> hold(lock);
    log.push_back(d);
  }
};

// The driver call-backs are plain functions that get no pointer to an instance. The template
// number therefore gives each driver its own set of functions and its own recorder.
template <int N> struct Driver {
  // The recorder is static and outlives the kernel of a single test, so entries left by one test
  // stay until somebody takes them.
  static Recorder &r() {
    static Recorder recorder;
    return recorder;
  }
  static KtStatus primitive(KtBitfield kind, KtInt32 count, const KtImagePrimitivePoints *points) {
    Drawn d{kind, count, {}, {}, std::this_thread::get_id()};
    // Any other primitive is still logged, with zero points, so an unexpected call shows up in the
    // counts.
    if (points && points->screen && count == 2) {
      d.a = *points->screen[0];
      d.b = *points->screen[1];
    }
    r().hit(d);
    return 0;
  }
  static KtStatus prim_end(void) {
    r().hit(Drawn{0, 0, {}, {}, std::this_thread::get_id()});
    return 0;
  }
  static KtStatus display(void) { return 0; }
  // Answers only requests to get a call-back. For an id it does not know it stores a null word and
  // returns a bad-argument status.
  static KtStatus call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
    if (operation != KI_CALLBACK_GET || !word) return KI_STATUS_BAD_ARG;
    switch (id) {
      case KI_CALLBACK_DRIVER_IMAGE_PRIMITIVE: *word = ki::as_func(primitive); break;
      case KI_CALLBACK_DRIVER_PRIM_END: *word = ki::as_func(prim_end); break;
      case KI_CALLBACK_DRIVER_DISPLAY_BEGIN:
      case KI_CALLBACK_DRIVER_DISPLAY_END: *word = ki::as_func(display); break;
      default: *word = nullptr;
    }
    return *word ? 0 : KI_STATUS_BAD_ARG;
  }
  static KtStatus entry(KtNat32 query, _data *a) {
    // The answer is empty until a query fills it, so queries not handled below succeed with no
    // value.
    a->type = KI_TYPE_NULL;
    switch (query) {
      case KI_QUERY_NAME: return ki::answer(a, ki::data_string(N == 0 ? "path recorder" : "worker recorder"));
      case KI_QUERY_CALLBACK: return ki::answer(a, ki::data_func(call_back));
      default: return 0;
    }
  }
};

// Starts the kernel in two steps. The memory and driver modules come up first, so that the driver
// mode can be set before the view, geometry and interface modules are installed and started.
// Statuses are or-ed together, so a later success does not hide an earlier failure.
struct PathKernel : kitest::KernelUp {
  PathKernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryDriver);
    start_status |= KiSystemStart();
    // Drivers become current only when set.
    _data mode = ki::data_bits(1);
    start_status |= KiControlSet(KI_CONTROL_DRIVER_MODE, &mode);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryInterfaces);
    start_status |= KiSystemStart();
  }
  KtStatus start_status = 0;
};

class PathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only this bit of the combined start status stops the tests; other bits are let through.
    ASSERT_EQ(kernel.start_status & 2u, 0u);
    driver = KiDriverCreate(Driver<0>::entry);
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(KiDriverSet(driver), 0u);
    KiSystemUpdate();  // binds the new driver's call-backs
    // Drops whatever an earlier test or the set-up itself left in the static recorder.
    Driver<0>::r().take();
  }
  // Runs before the kernel member is destroyed, so the driver goes while the kernel is still up.
  void TearDown() override { KiDriverDestroy(driver); }
  PathKernel kernel;
  _KtDriver *driver = nullptr;
};

// The defaults put a point halfway into the depth range, with w = 1, so x and y alone decide
// whether it is visible.
KtHPoint hp(float x, float y, float z = 0.5f, float w = 1.0f) { return KtHPoint{x, y, z, w}; }

// A failed assertion here ends this helper but not the test that called it.
void path(std::initializer_list<KtHPoint> points) {
  ASSERT_EQ(KiPathBegin(), 0u);
  for (const KtHPoint &p : points) ASSERT_EQ(KiPathPoint4(&p), 0u);
  ASSERT_EQ(KiPathEnd(), 0u);
}

void expect_point(const KtHPoint &got, const KtHPoint &want, const char *what) {
  EXPECT_NEAR(got.x, want.x, 1e-6) << what;
  EXPECT_NEAR(got.y, want.y, 1e-6) << what;
  EXPECT_NEAR(got.z, want.z, 1e-6) << what;
  EXPECT_NEAR(got.w, want.w, 1e-6) << what;
}

TEST_F(PathTest, OnePointDrawsNothing) {
  path({hp(0.5f, 0.5f)});
  EXPECT_TRUE(Driver<0>::r().take().empty()) << "no segment and no primitive end";
  EXPECT_EQ(KiViewDebug(), 0u);
}

TEST_F(PathTest, SegmentsAreSentCutOrDropped) {
  struct Case {
    const char *what;
    KtHPoint a, b;
    bool sent;
    KtHPoint sent_a, sent_b;
    bool ends;  // the path end reaches the driver
  };
  // A point is visible while its coordinates lie between 0 and w. With w = 2 the x limit is 2:
  // going from 0.5 to 3 it is reached at (2 - 0.5) / 2.5 = 0.6, which gives y = 0.5 + 0.6 * 0.5 =
  // 0.8. The path end reaches the driver in the cases whose last point is visible.
  const Case cases[] = {
      {"inside", hp(0.25f, 0.5f), hp(0.75f, 0.5f), true, hp(0.25f, 0.5f), hp(0.75f, 0.5f), true},
      {"out through the right", hp(0.5f, 0.5f), hp(1.5f, 0.5f), true, hp(0.5f, 0.5f), hp(1.0f, 0.5f), false},
      {"in from the left", hp(-1.0f, 0.5f), hp(0.5f, 0.5f), true, hp(0.0f, 0.5f), hp(0.5f, 0.5f), true},
      {"beyond the far plane", hp(0.2f, 0.2f, 1.5f), hp(0.8f, 0.8f, 2.0f), false, {}, {}, false},
      {"homogeneous, w = 2", hp(0.5f, 0.5f, 1.0f, 2.0f), hp(3.0f, 1.0f, 1.0f, 2.0f), true, hp(0.5f, 0.5f, 1.0f, 2.0f),
       hp(2.0f, 0.8f, 1.0f, 2.0f), false},
  };
  for (const Case &c : cases) {
    path({c.a, c.b});
    const std::vector<Drawn> drawn = Driver<0>::r().take();
    const size_t expected = (c.sent ? 1u : 0u) + (c.ends ? 1u : 0u);
    // Must hold before the entries are indexed below; it also catches a dropped segment that was
    // sent after all.
    ASSERT_EQ(drawn.size(), expected) << c.what;
    if (c.sent) {
      EXPECT_EQ(drawn[0].kind, KI_VIEW_PATH_PRIMITIVE) << c.what;
      EXPECT_EQ(drawn[0].count, 2) << c.what;
      expect_point(drawn[0].a, c.sent_a, c.what);
      expect_point(drawn[0].b, c.sent_b, c.what);
    }
    if (c.ends) {
      EXPECT_EQ(drawn.back().kind, 0u) << c.what;
    }
  }
}

TEST_F(PathTest, APolylineContinuesFromEachPointAndWorldPointsAreProjected) {
  const KtPoint world[3] = {{-0.5f, -0.2f, 0.1f}, {-0.5f, 0.2f, 0.1f}, {-1.0f, 0.2f, -0.3f}};
  ASSERT_EQ(KiPathBegin(), 0u);
  for (const KtPoint &p : world) ASSERT_EQ(KiPathPoint3(&p), 0u);
  ASSERT_EQ(KiPathEnd(), 0u);
  const std::vector<Drawn> drawn = Driver<0>::r().take();
  ASSERT_EQ(drawn.size(), 3u) << "two segments and the end";
  KtHPoint s[3];
  // The same points projected one by one are the reference. They are compared uncut, so the three
  // points have to be visible.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(KiViewProjectWorldToScreen(&world[i], &s[i]), 0u);
  expect_point(drawn[0].a, s[0], "first segment, start");
  expect_point(drawn[0].b, s[1], "first segment, end");
  // The shared point is sent again as the start of the next segment: three points give two
  // separate pairs.
  expect_point(drawn[1].a, s[1], "second segment, start");
  expect_point(drawn[1].b, s[2], "second segment, end");
  EXPECT_EQ(drawn[2].kind, 0u);
}

TEST_F(PathTest, AWorkerDrawsIntoItsOwnDriver) {
  // The fixture empties only the first recorder, so the worker's has to be emptied here.
  Driver<1>::r().take();
  struct Work {
    std::vector<KtStatus> statuses;
    _KtDriver *driver = nullptr;
  } work;
  auto run = [](void *argument) {
    auto *w = static_cast<Work *>(argument);
    // The new thread needs a context of its own before it sets a driver or opens a path. The
    // statuses are collected and checked by the creating thread after the join.
    w->statuses.push_back(KiContextCopy());
    w->driver = KiDriverCreate(Driver<1>::entry);
    w->statuses.push_back(KiDriverSet(w->driver));
    const KtHPoint a = hp(0.25f, 0.5f), b = hp(0.75f, 0.5f);
    w->statuses.push_back(KiPathBegin());
    w->statuses.push_back(KiPathPoint4(&a));
    w->statuses.push_back(KiPathPoint4(&b));
    w->statuses.push_back(KiPathEnd());
    // The driver is destroyed while the worker still has its context.
    KiDriverDestroy(w->driver);
    KiContextDestroy();
  };
  // The creating thread is in the middle of a path of its own.
  const KtHPoint mine[2] = {hp(0.1f, 0.1f), hp(0.2f, 0.2f)};
  ASSERT_EQ(KiPathBegin(), 0u);
  // One point is pending when the worker starts. If path state were shared, the worker's points
  // would join on to this one.
  ASSERT_EQ(KiPathPoint4(&mine[0]), 0u);
  KtThread t = KiThreadCreate(run, &work, nullptr);
  ASSERT_NE(t, nullptr);
  KtStatus status = 0;
  ASSERT_EQ(KiThreadJoin(t, &status), 0u);
  for (KtStatus s : work.statuses) EXPECT_EQ(s, 0u);
  const std::vector<Drawn> drawn = Driver<1>::r().take();
  ASSERT_EQ(drawn.size(), 2u) << "the segment and the end, on the worker's driver";
  EXPECT_EQ(drawn[0].kind, KI_VIEW_PATH_PRIMITIVE);
  EXPECT_EQ(drawn[1].kind, 0u);
  EXPECT_NE(drawn[1].thread, std::this_thread::get_id());
  EXPECT_TRUE(Driver<0>::r().take().empty()) << "nothing reached the creating thread's driver";
  ASSERT_EQ(KiPathPoint4(&mine[1]), 0u);
  const std::vector<Drawn> own = Driver<0>::r().take();
  // One segment and no end, since this path has not been closed. It starts at the point given
  // before the worker ran.
  ASSERT_EQ(own.size(), 1u);
  expect_point(own[0].a, mine[0], "the creating thread's path goes on from its own point");
}

}  // namespace
