// The engine: the three execution modes, double buffering, the farm, progress codes
// and how a run stops.

#include <atomic>
#include <cmath>

#include "ki_fault.hpp"
#include "ki_shpost.hpp"
#include "kimultit.h"
#include "pp_test.h"

namespace pptest {
namespace {

// The status that failing() reports and that the tests expect back from KiExecute, so a run that
// stops for another reason does not match by accident.
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;
KtShaderGlobals *globals(void *g) { return static_cast<KtShaderGlobals *>(g); }

// Atomic because the mode 2 shaders may run on several worker threads at once. SetUp zeroes it for
// each test; a test that counts more than one run has to zero it again in between.
std::atomic<int> g_calls{0};

// Uniforms entries: a 3 x 3 window, or the window the engine set.
KtStatus window_3x3(void *) {
  // A uniforms entry is not handed the globals as the shader is, so it fetches them itself.
  KtShaderGlobals *g = KiShaderGetGlobals();
  g->Fwidth = g->Fheight = 3;
  return 0;
}
KtStatus keep_window(void *) { return 0; }

// Mode 1: weight 1 in every cell.
KtStatus unit_weight(KtShaderProto *, void *g, void *) {
  ++g_calls;
  // With equal weights in all cells the filter becomes a plain mean, which the tests can work out
  // by hand.
  globals(g)->Co = KtColour{1, 1, 1};
  return 0;
}
// Mode 2: the sum of the neighbours, or twice the pixel itself.
KtStatus neighbour_sum(KtShaderProto *, void *g, void *) {
  ++g_calls;
  // Ci points at the colour of the neighbour being visited. The engine adds up the Co of each call
  // without dividing, so the pixel ends as the sum over its window.
  globals(g)->Co = *globals(g)->Ci;
  return 0;
}
KtStatus centre_twice(KtShaderProto *, void *gv, void *) {
  KtShaderGlobals *g = globals(gv);
  // xf and yf are both 0 only for the pixel itself. Black is returned for the other cells, so the
  // sum over the window is exactly twice the pixel.
  const bool centre = g->xf == 0 && g->yf == 0;
  g->Co = centre ? KtColour{2 * g->Ci->r, 2 * g->Ci->g, 2 * g->Ci->b} : KtColour{0, 0, 0};
  return 0;
}
// Mode 2, reading depths and not alpha: counts the calls that found "alpha" other
// than it left it (the first call of each thread excepted).
constexpr KtFloat kKeptAlpha = -7.0f;
std::atomic<int> g_alpha_changed{0};
KtStatus keeps_alpha(KtShaderProto *, void *gv, void *) {
  // Counted per thread, because a thread's first call finds a value that this shader has not yet
  // written there. From the second call on, anything but -7 means the engine wrote alpha in
  // between.
  thread_local int calls = 0;
  KtShaderGlobals *g = globals(gv);
  if (calls++ > 0 && g->alpha != kKeptAlpha) ++g_alpha_changed;
  g->alpha = kKeptAlpha;
  g->Co = *g->Ci;
  return 0;
}
// Mode 3 with a separate output: each pixel takes its left neighbour's colour.
KtStatus shift_right(KtShaderProto *, void *gv, void *) {
  KtShaderGlobals *g = globals(gv);
  // Bi is the input and Bo the separate output. Reading and writing one buffer in ascending x
  // would smear: a row with reds 1, 2, 3, 4 would end as 1, 1, 1, 1 and not as 1, 1, 2, 3.
  auto *bi = static_cast<_KtScreenBuffer *>(g->Bi), *bo = static_cast<_KtScreenBuffer *>(g->Bo);
  _data w = ki::data_none(), h = ki::data_none();
  KiScreenBufferGetControl(bi, KI_CONTROL_SCREEN_BUFFER_WIDTH, &w);
  KiScreenBufferGetControl(bi, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &h);
  // The inner loop starts at x = 1, since column 0 has no left neighbour. That column is not
  // written here, so it keeps its colour only if the output began as a copy of the input.
  for (KtNat32 y = 0; y < h.value.nat32; ++y)
    for (KtNat32 x = 1; x < w.value.nat32; ++x) {
      _data c = ki::data_none();
      KiScreenBufferGetPixel(bi, KI_SCREEN_BUFFER_COLOUR, x - 1, y, &c);
      KiScreenBufferSetPixel(bo, KI_SCREEN_BUFFER_COLOUR, x, y, &c);
    }
  return 0;
}
// Mode 3: reports a failure through the execution status; counts its runs; records
// the screen buffer's batch control as it runs.
KtBoolean g_batch_seen = 0;
KtStatus failing(KtShaderProto *, void *, void *) {
  ++g_calls;
  _data b = ki::data_none();
  KiControlGet(KI_CONTROL_SCREEN_BUFFER_NO_OUTPUT, &b);
  g_batch_seen = b.value.boolean;
  // The function still returns 0. The failure travels through the execution status alone, so the
  // test shows that the engine looks there as well as at the return value.
  ks_sp_set_exec_status(kBad);
  return 0;
}
KtStatus counting(KtShaderProto *, void *, void *) {
  ++g_calls;
  return 0;
}
// Mode 3 running a farm of its own: each worker tells whether its "Bi" is its own
// view of the screen buffer, the one its copy of the contexts made current.
std::atomic<int> g_own_view{0}, g_other_view{0};
// The packets do no work on pixels: the worker only reports each one finished, and ignore_rows
// accepts whatever reaches the farmer. Only the binding of the globals is under test.
KtStatus count_packet(KtInt32, void *, void *) { return KiMultiThreadWorkerFinished(); }
KtStatus ignore_rows(KtInt32, void *, void *) { return 0; }
void bi_checking_worker(void) {
  KtStatus s = KiMultiThreadWorkerBegin(nullptr, nullptr);
  auto *bi = static_cast<void **>(KiShaderFindGlobalAddress("Bi"));
  // Threads that do not answer as workers are left out of the count. A missing "Bi" counts as the
  // wrong view, so a lost binding fails the test just as a binding to another thread's buffer
  // does.
  if (KiMultiThreadIsWorker()) ++(bi && *bi == KiScreenBufferGet() ? g_own_view : g_other_view);
  // The statuses are OR-ed together, so a failure at the beginning still reaches
  // KiMultiThreadWorkerEnd after the packets are done.
  s |= KiMultiThreadWorker(count_packet, nullptr);
  KiMultiThreadWorkerEnd(nullptr, nullptr, s);
}
// Each stage is closed even when opening it failed: FarmerEnd follows FarmerBegin, and End follows
// Begin, whatever they returned. The task is released last, after the farm that uses it has ended.
// OR-ing the statuses keeps an early failure visible in the result.
KtStatus own_farm(KtShaderProto *, void *, void *) {
  KtNat32 sub[4] = {0, 0, 0, 0};
  KiScreenBufferGetSubImage(KiScreenBufferGet(), sub);
  // The task covers the current sub-image of the buffer. Without a task nothing has been opened
  // yet, so the early return has nothing to close.
  KtMultiThreadTask task = ks_sp_exec_task_init(sub);
  if (!task) return kBad;
  KtStatus s = KiMultiThreadBegin(task);
  if (s == 0) {
    s |= KiMultiThreadFarmerBegin(bi_checking_worker);
    if (s == 0) s |= KiMultiThreadFarmer(ignore_rows, nullptr);
    s |= KiMultiThreadFarmerEnd();
  }
  s |= KiMultiThreadEnd();
  ks_sp_exec_task_term(task);
  return s;
}

// Fixture that registers one shader per behaviour under test and runs lists of them by name. Every
// test starts with screen output switched off and the call counter at zero; a test that needs
// other controls sets them itself.
class EngineTest : public PostTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(kernel.start & KI_STATUS_FAIL, 0u);
    // As in a batch render: displaying the buffer sends nothing (there is no driver).
    _data on = ki::data_bool(1);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SCREEN_BUFFER_NO_OUTPUT, &on), 0u);
    g_calls = 0;
    // The low hex digit of the number is the execution mode: 1 for the kernel, 2 for the neighbour
    // filter, 3 for whole-buffer shaders, and 5 for a mode the engine does not know. The names in
    // braces are the globals the shader declares; "depths" lists "modI" but not "alpha", and its
    // test depends on that.
    ASSERT_EQ(define(KI_SHADER_CLASS_POSTPROCESS, "unit box", 0x21, unit_weight, window_3x3, {"Co", "xf", "yf"}), 0u);
    ASSERT_EQ(define(KI_SHADER_CLASS_POSTPROCESS, "unit whole", 0x21, unit_weight, keep_window), 0u);
    ASSERT_EQ(define(KI_SHADER_CLASS_POSTPROCESS, "sum", 0x22, neighbour_sum, window_3x3, {"Ci", "Co"}), 0u);
    ASSERT_EQ(define(KI_SHADER_CLASS_POSTPROCESS, "depths", 0x22, keeps_alpha, window_3x3, {"Ci", "Co", "modI"}), 0u);
    ASSERT_EQ(define(KI_SHADER_CLASS_POSTPROCESS, "centre", 0x12, centre_twice, window_3x3, {"Ci", "Co"}), 0u);
    ASSERT_EQ(define(KI_SHADER_CLASS_POSTPROCESS, "shift", 0x23, shift_right, keep_window, {"Bi", "Bo"}), 0u);
    ASSERT_EQ(define(KI_SHADER_CLASS_POSTPROCESS, "failing", 0x13, failing, keep_window), 0u);
    ASSERT_EQ(define(KI_SHADER_CLASS_POSTPROCESS, "counting", 0x13, counting, keep_window), 0u);
    ASSERT_EQ(define(KI_SHADER_CLASS_POSTPROCESS, "mode five", 0x15, counting, keep_window), 0u);
    ASSERT_EQ(define(KI_SHADER_CLASS_POSTPROCESS, "own farm", 0x13, own_farm, keep_window, {"Bi"}), 0u);
  }
  // Makes new shaders from the names, installs them in the given order and executes the list. The
  // installation is checked with EXPECT because ASSERT cannot be used in a function that returns a
  // value; after a failed installation the execution is still attempted.
  KtStatus run(const std::vector<const char *> &names, KtNat32 process = KI_PROCESS_POSTPROCESS_FULL) {
    std::vector<KtShader *> members;
    for (const char *n : names) members.push_back(make(KI_SHADER_CLASS_POSTPROCESS, n));
    EXPECT_EQ(KiPostprocessListSet(list(members)), 0u);
    return KiExecute(process);
  }
};

// Red differs for every pixel while the width is at most 10, so a value taken from the wrong place
// shows up: pixel (2, 3) has red 1 + 2 + 30 = 33. Blue is 0.25 everywhere, so no ramp pixel is
// black and the mode 2 filter skips none.
KtColour ramp(KtNat32 x, KtNat32 y) { return KtColour{1.0f + x + 10.0f * y, 0.5f * (x + 1), 0.25f}; }

// Gives every pixel its ramp colour again.
void paint(_KtScreenBuffer *sb, KtNat32 width, KtNat32 height) {
  for (KtNat32 y = 0; y < height; ++y)
    for (KtNat32 x = 0; x < width; ++x) {
      _data c = ki::data_none();
      c.type = KI_TYPE_COLOUR;
      c.value.colour = ramp(x, y);
      KiScreenBufferSetPixel(sb, KI_SCREEN_BUFFER_COLOUR, x, y, &c);
    }
}

// The checks do not abort, so a loop over pixels reports all the wrong ones. The tolerance is
// absolute, which suits small values only.
void expect_near(const KtColour &a, const KtColour &b, const char *what) {
  EXPECT_NEAR(a.r, b.r, 1e-4) << what;
  EXPECT_NEAR(a.g, b.g, 1e-4) << what;
  EXPECT_NEAR(a.b, b.b, 1e-4) << what;
}

TEST_F(EngineTest, AMatrixFilterAveragesTheNeighbourhoodAndRenormalisesClippedWindows) {
  // The middle pixel of the first row is black: it counts as zero in the means.
  auto image = [](KtNat32 x, KtNat32 y) { return x == 1 && y == 0 ? KtColour{0, 0, 0} : ramp(x, y); };
  _KtScreenBuffer *sb = current(4, 4, image);
  ASSERT_EQ(run({"unit box"}), 0u);
  // A filter that called the shader for each of the 16 pixels would give far more than 9 calls.
  EXPECT_EQ(g_calls.load(), 9);  // once per kernel cell, not per pixel
  // Bounds are inclusive, and the divisor is the number of cells that lie inside the image.
  auto mean = [&](KtNat32 x0, KtNat32 x1, KtNat32 y0, KtNat32 y1, float divisor) {
    KtColour m{0, 0, 0};
    for (KtNat32 y = y0; y <= y1; ++y)
      for (KtNat32 x = x0; x <= x1; ++x) {
        const KtColour c = image(x, y);
        m.r += c.r / divisor, m.g += c.g / divisor, m.b += c.b / divisor;
      }
    return m;
  };
  expect_near(pixel(sb, 2, 2), mean(1, 3, 1, 3, 9), "interior");
  // This window contains the black pixel and is still divided by 9. Its red is (1 + 0 + 3 + 36 +
  // 66) / 9, about 11.78.
  expect_near(pixel(sb, 1, 1), mean(0, 2, 0, 2, 9), "interior next to the black pixel");
  // Only four cells of the window are inside the image, so the weights are rescaled to them: red
  // is (23 + 24 + 33 + 34) / 4 = 28.5. Dividing by 9 would darken the corner.
  expect_near(pixel(sb, 3, 3), mean(2, 3, 2, 3, 4), "corner");
  expect_near(pixel(sb, 0, 2), mean(0, 1, 1, 3, 6), "edge");
}

TEST_F(EngineTest, AMatrixFilterLeftAtTheEnginesWindowRunsOncePerCellOfTheWholeKernel) {
  _KtScreenBuffer *sb = current(3, 2, [](KtNat32, KtNat32) { return KtColour{0.5f, 0.25f, 1}; });
  ASSERT_EQ(run({"unit whole"}), 0u);
  // All 35 cells of the kernel are evaluated, although a 3 x 2 image cannot fill the window at any
  // pixel.
  EXPECT_EQ(g_calls.load(), 7 * 5);
  // Every window is clipped: a flat image stays flat.
  for (const KtColour &c : pixels(sb)) expect_near(c, KtColour{0.5f, 0.25f, 1}, "flat");
}

TEST_F(EngineTest, ADoubleBufferedShaderReadsTheInputAsItWasAndItIsCopiedBack) {
  _KtScreenBuffer *sb = current(4, 2, ramp);
  ASSERT_EQ(run({"shift"}), 0u);
  for (KtNat32 y = 0; y < 2; ++y) {
    expect_near(pixel(sb, 0, y), ramp(0, y), "first column keeps its colour");
    for (KtNat32 x = 1; x < 4; ++x) expect_near(pixel(sb, x, y), ramp(x - 1, y), "shifted, not smeared");
  }
}

TEST_F(EngineTest, TheVariableFilterGivesOnePictureOnOneThreadAndOnWorkersForEitherTask) {
  struct Case {
    const char *shader;
    KtInt32 threads;
    KtNat32 kind;
  };
  const Case cases[] = {
      {"sum", 1, KI_MULTITHREAD_TASK_STRIPES},    {"sum", 4, KI_MULTITHREAD_TASK_STRIPES},
      {"sum", 4, KI_MULTITHREAD_TASK_SPLIT},      {"centre", 1, KI_MULTITHREAD_TASK_STRIPES},
      {"centre", 4, KI_MULTITHREAD_TASK_STRIPES}, {"centre", 3, KI_MULTITHREAD_TASK_SPLIT},
  };
  // 23 rows divide evenly neither into stripes of 2 nor among 3 or 4 threads, so uneven pieces are
  // covered too. The width stays under 10 to keep the reds of the ramp distinct.
  constexpr KtNat32 kW = 9, kH = 23;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.shader << " on " << c.threads << " threads, task " << c.kind);
    _data threads = ki::data_int32(c.threads), kind = ki::data_nat32(c.kind), stripe = ki::data_nat32(2);
    // The value is built as a nat32 and then retagged, since the task kind is set as an enum.
    kind.type = KI_TYPE_ENUM;
    ASSERT_EQ(KiControlSet(KI_CONTROL_MULTITHREAD_THREADS, &threads), 0u);
    ASSERT_EQ(KiControlSet(KI_CONTROL_MULTITHREAD_TASK_KIND, &kind), 0u);
    KiControlSet(KI_CONTROL_MULTITHREAD_STRIPE_HEIGHT, &stripe);
    _KtScreenBuffer *sb = current(kW, kH, ramp);
    ASSERT_EQ(run({c.shader}), 0u);
    const bool sum = std::string(c.shader) == "sum";
    for (KtNat32 y = 0; y < kH; ++y)
      for (KtNat32 x = 0; x < kW; ++x) {
        // The expected colour is computed directly from the ramp. Unlike the mode 1 filter, cells
        // outside the image are dropped without rescaling: for "sum", pixel (0, 0) gets red 1 + 2
        // + 11 + 12 = 26.
        KtColour want{0, 0, 0};
        for (KtInt32 dy = -1; dy <= 1; ++dy)
          for (KtInt32 dx = -1; dx <= 1; ++dx) {
            // Signed arithmetic is needed here: with unsigned coordinates, 0 - 1 would wrap round
            // to a huge value and the test for less than 0 would not catch it.
            const KtInt32 nx = static_cast<KtInt32>(x) + dx, ny = static_cast<KtInt32>(y) + dy;
            if (nx < 0 || ny < 0 || nx >= static_cast<KtInt32>(kW) || ny >= static_cast<KtInt32>(kH)) continue;
            const float f = sum ? 1.0f : (dx == 0 && dy == 0 ? 2.0f : 0.0f);
            const KtColour n = ramp(static_cast<KtNat32>(nx), static_cast<KtNat32>(ny));
            want.r += f * n.r, want.g += f * n.g, want.b += f * n.b;
          }
        const KtColour got = pixel(sb, x, y);
        // Looser than expect_near, because the sums get large. At (7, 21) red is 9 x 218 = 1962,
        // where neighbouring floats are already about 0.00012 apart, more than a tolerance of
        // 0.0001.
        ASSERT_NEAR(got.r, want.r, 1e-3) << x << "," << y;
        ASSERT_NEAR(got.g, want.g, 1e-3) << x << "," << y;
        ASSERT_NEAR(got.b, want.b, 1e-3) << x << "," << y;
      }
    // The whole buffer is the sub-image again, not the last strip a packet set on
    // the separate output that was copied back.
    KtNat32 sub[4] = {9, 9, 9, 9};
    // The array starts with 9s, which match none of the expected bounds 0, 8, 0 and 22, so a call
    // that leaves it untouched fails. The bounds are inclusive: first and last column, then first
    // and last row.
    ASSERT_EQ(KiScreenBufferGetSubImage(sb, sub), 0u);
    EXPECT_EQ(sub[0], 0u);
    EXPECT_EQ(sub[1], kW - 1);
    EXPECT_EQ(sub[2], 0u);
    EXPECT_EQ(sub[3], kH - 1);
  }
}

// A thread that copies the contexts while a shader runs gets that shader's globals
// bound: its "Bi" is its own view of the buffer, whoever started the thread.
TEST_F(EngineTest, AWorkerStartedWhileAShaderRunsHasItsGlobalsBoundToItsOwnViewOfTheBuffer) {
  _data threads = ki::data_int32(3), kind = ki::data_nat32(KI_MULTITHREAD_TASK_STRIPES), stripe = ki::data_nat32(4);
  kind.type = KI_TYPE_ENUM;
  ASSERT_EQ(KiControlSet(KI_CONTROL_MULTITHREAD_THREADS, &threads), 0u);
  ASSERT_EQ(KiControlSet(KI_CONTROL_MULTITHREAD_TASK_KIND, &kind), 0u);
  KiControlSet(KI_CONTROL_MULTITHREAD_STRIPE_HEIGHT, &stripe);
  current(8, 24, ramp);
  // SetUp does not reset these two counters.
  g_own_view = g_other_view = 0;
  EXPECT_EQ(run({"own farm"}), 0u);
  // At least one worker must have been counted; otherwise the zero expected of the other counter
  // would prove nothing.
  EXPECT_GT(g_own_view.load(), 0);
  EXPECT_EQ(g_other_view.load(), 0);
  threads = ki::data_int32(1);
  KiControlSet(KI_CONTROL_MULTITHREAD_THREADS, &threads);
}

// Workers that poll for interrupts at every check: the farmer asks the driver, which
// while the farm runs is the farm's own pseudo driver.
TEST_F(EngineTest, AFarmWhoseWorkersPollForInterruptsCompletes) {
  _data threads = ki::data_int32(-1), poll = ki::data_nat32(1), stripe = ki::data_nat32(2);
  ASSERT_EQ(KiControlSet(KI_CONTROL_MULTITHREAD_THREADS, &threads), 0u);
  ASSERT_EQ(KiControlSet(KI_CONTROL_MULTITHREAD_POLL_PERIOD, &poll), 0u);
  KiControlSet(KI_CONTROL_MULTITHREAD_STRIPE_HEIGHT, &stripe);
  _KtScreenBuffer *sb = current(8, 256, ramp);
  ASSERT_EQ(run({"centre"}), 0u);
  // Samples one column at every seventh row, which is enough to meet strips all the way down the
  // buffer.
  for (KtNat32 y = 0; y < 256; y += 7) {
    const KtColour r = ramp(3, y);
    expect_near(pixel(sb, 3, y), KtColour{2 * r.r, 2 * r.g, 2 * r.b}, "doubled");
  }
}

TEST_F(EngineTest, TheVariableFilterRunsTheShaderOnlyForNeighboursThatAreNotBlack) {
  for (KtInt32 n : {1, 4}) {
    SCOPED_TRACE(testing::Message() << n << " threads");
    _data threads = ki::data_int32(n);
    ASSERT_EQ(KiControlSet(KI_CONTROL_MULTITHREAD_THREADS, &threads), 0u);
    // Needed because the loop runs twice within one test, and SetUp zeroes the counter only once.
    g_calls = 0;
    current(5, 5, [](KtNat32 x, KtNat32 y) { return x == 2 && y == 2 ? KtColour{1, 1, 1} : KtColour{0, 0, 0}; });
    ASSERT_EQ(run({"sum"}), 0u);
    // These are the windows of the pixels from (1, 1) to (3, 3). Visiting black neighbours too
    // would make 13 x 13 = 169 calls. The count must be the same on four threads, so no pixel at
    // the border of two pieces may be filtered twice.
    EXPECT_EQ(g_calls.load(), 9);  // the lit pixel lies in nine windows
  }
}

TEST_F(EngineTest, TheVariableFilterSetsAlphaOnlyForAShaderThatReadsIt) {
  g_alpha_changed = 0;
  // The buffer does have an alpha channel, so the engine would have a value to write if it ignored
  // which globals the shader declares.
  current(4, 4, ramp, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA | KI_SCREEN_BUFFER_DEPTH);
  ASSERT_EQ(run({"depths"}), 0u);
  EXPECT_EQ(g_alpha_changed.load(), 0) << "a shader reading only \"modI\" keeps its own \"alpha\"";
}

TEST_F(EngineTest, AnUnknownTaskKindRunsNothingAndRestoresTheWorkerOutputControl) {
  _KtScreenBuffer *sb = current(4, 4, ramp);
  const std::vector<KtColour> before = pixels(sb);
  // Both settings are tried, so the control must return to its earlier value and not merely to
  // some fixed default.
  for (KtBoolean output : {KtBoolean{1}, KtBoolean{0}}) {
    _data kind = ki::data_nat32(2), on = ki::data_bool(output);
    kind.type = KI_TYPE_ENUM;
    ASSERT_EQ(KiControlSet(KI_CONTROL_MULTITHREAD_TASK_KIND, &kind), 0u);
    ASSERT_EQ(KiControlSet(KI_CONTROL_MULTITHREAD_WORKER_OUTPUT, &on), 0u);
    // The kind 2 yields no task, and the run reports that as lack of memory. The shader is not
    // called and the pixels stay as they were.
    EXPECT_EQ(run({"sum"}), KI_STATUS_NO_MEMORY);
    EXPECT_EQ(g_calls.load(), 0);
    EXPECT_EQ(get_control(KI_CONTROL_MULTITHREAD_WORKER_OUTPUT).value.boolean, output);
    const std::vector<KtColour> after = pixels(sb);
    for (size_t i = 0; i < after.size(); ++i) expect_near(after[i], before[i], "unchanged");
  }
}

TEST_F(EngineTest, ProgressCodesOfAFullRun) {
  current(3, 2, ramp);
  struct Case {
    std::vector<const char *> list;
    KtNat32 process;
    std::vector<KtNat32> codes;  // 0x440304: one or more percentages
  };
  // Each list is framed by one opening and one closing code, which differ between a full and a
  // preview run. Every shader adds the pair 0x440802 and 0x440808, and the filter's percentages
  // fall between the two.
  const Case cases[] = {
      {{"tone"}, KI_PROCESS_POSTPROCESS_FULL, {0x440303, 0x440802, 0x440808, 0x440309}},
      {{"tone", "none"}, KI_PROCESS_POSTPROCESS_FULL, {0x440303, 0x440802, 0x440808, 0x440802, 0x440808, 0x440309}},
      {{"none"}, KI_PROCESS_POSTPROCESS_PREVIEW, {0x440203, 0x440802, 0x440808, 0x440209}},
      {{"unit box"}, KI_PROCESS_POSTPROCESS_FULL, {0x440303, 0x440802, 0x440304, 0x440808, 0x440309}},
  };
  for (const Case &c : cases) {
    ProgressCapture capture;
    ASSERT_EQ(run(c.list, c.process), 0u);
    // Neighbouring 0x440304 codes are folded into one, because the number of percentages is not
    // part of what is tested. All other codes are kept, so an unexpected repeat still fails.
    std::vector<KtNat32> codes;
    for (KtNat32 code : capture.codes())
      if (codes.empty() || code != 0x440304 || codes.back() != 0x440304) codes.push_back(code);
    EXPECT_EQ(codes, c.codes);
    EXPECT_EQ(capture.names(), std::vector<std::string>(c.list.begin(), c.list.end()));
  }
}

TEST_F(EngineTest, AFailingShaderStopsTheListAndTheBatchModeIsRestored) {
  current(2, 2, ramp);
  _data off = ki::data_bool(0);
  ASSERT_EQ(KiControlSet(KI_CONTROL_POSTPROCESS_BATCH_MODE, &off), 0u);
  // Starts at 1, so the 0 expected below can only come from the shader having read the control
  // during the run.
  g_batch_seen = 1;
  kitest::DiagnosticCapture capture;
  EXPECT_EQ(run({"failing", "counting"}), kBad);
  // One call means that "failing" ran and "counting", next in the list, did not.
  EXPECT_EQ(g_calls.load(), 1);
  EXPECT_EQ(g_batch_seen, 0u);  // the module's batch mode while the list runs
  // SetUp had set this control to 1. The run put the batch mode's 0 in its place, and the old
  // value must be back even though the list failed.
  EXPECT_EQ(get_control(KI_CONTROL_SCREEN_BUFFER_NO_OUTPUT).value.boolean, 1u);
  EXPECT_TRUE(capture.has(KI_DIAG_POSTPROCESS_RUN_FAILED));
  EXPECT_FALSE(capture.has(KI_DIAG_POSTPROCESS_RUN_END));
}

TEST_F(EngineTest, NotesOfASuccessfulRunAndAnUnknownModeStopsTheList) {
  current(2, 2, ramp);
  {
    kitest::DiagnosticCapture capture;
    ASSERT_EQ(run({"counting"}), 0u);
    for (KtNat32 n : {KI_DIAG_POSTPROCESS_RUN_BEGIN, KI_DIAG_POSTPROCESS_SHADER, KI_DIAG_POSTPROCESS_RUN_END}) {
      const auto d = capture.numbered(n);
      ASSERT_EQ(d.size(), 1u) << n;
      EXPECT_EQ(d[0].status, KI_STATUS_INFO);
      EXPECT_EQ(d[0].module, 69u);
    }
    EXPECT_EQ(capture.numbered(KI_DIAG_POSTPROCESS_SHADER)[0].strings, std::vector<std::string>{"counting"});
  }
  g_calls = 0;
  EXPECT_EQ(run({"mode five", "counting"}), kBad);
  // Both shaders share the function counting(), so zero calls shows that neither the unknown mode
  // nor the valid shader after it was run.
  EXPECT_EQ(g_calls.load(), 0);
}

TEST_F(EngineTest, AnInterruptStopsTheListAndTheBufferIsStillDisplayed) {
  _data output = ki::data_bool(0);
  // Undoes the setting from SetUp, so that displaying the buffer really sends rows that can be
  // counted.
  ASSERT_EQ(KiControlSet(KI_CONTROL_SCREEN_BUFFER_NO_OUTPUT, &output), 0u);
  current(3, 3, ramp);
  g_interrupt = 1;
  g_rows = 0;
  const KtStatus s = run({"unit box", "counting"});
  // Cleared before the checks, so the interrupt does not carry over to later tests whatever they
  // find.
  g_interrupt = 0;
  EXPECT_NE(s & 64u, 0u);
  EXPECT_EQ(g_calls.load(), 9);  // the kernel of the first shader only
  // One per row of the 3 x 3 buffer: the picture is sent although the list was cut short.
  EXPECT_EQ(g_rows.load(), 3);
}

// What a list run leaves when any one allocation fails: a failure status, or the
// whole picture when the failing allocation did not matter; never a crash or a leak.
TEST_F(EngineTest, FailedAllocationsStopTheRunCleanly) {
  _KtScreenBuffer *sb = current(4, 3, ramp);
  // One shader of each execution mode, so the allocations of all three paths are made to fail in
  // turn.
  std::vector<KtShader *> members = {make(KI_SHADER_CLASS_POSTPROCESS, "unit box"),
                                     make(KI_SHADER_CLASS_POSTPROCESS, "shift"),
                                     make(KI_SHADER_CLASS_POSTPROCESS, "sum")};
  ASSERT_EQ(KiPostprocessListSet(list(members)), 0u);
  ASSERT_EQ(KiExecute(KI_PROCESS_POSTPROCESS_FULL), 0u);
  // The reference picture comes from a run without failures. The list stays installed, so the
  // later runs execute the same shaders.
  const std::vector<KtColour> want = pixels(sb);
  bool out_of_memory = false;
  const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    // The list changes the buffer in place, so each round needs the original picture again before
    // it can be compared.
    paint(sb, 4, 3);
    kitest::DiagnosticCapture quiet;
    const KtStatus s = KiExecute(KI_PROCESS_POSTPROCESS_FULL);
    out_of_memory |= (s & 0xFFFFu) == KI_COND_NO_MEMORY;
    if (s == 0) {
      // If the chosen failure has not been used up, it must not strike while the result is being
      // read back.
      ki::fault::disarm_all();
      const std::vector<KtColour> got = pixels(sb);
      for (size_t i = 0; i < got.size(); ++i) expect_near(got[i], want[i], "whole picture");
    }
  });
  EXPECT_GT(runs, 2u);
  // At least one of the failures must reach the caller as lack of memory; otherwise the loop could
  // pass without an error having been reported.
  EXPECT_TRUE(out_of_memory);
}

TEST_F(EngineTest, WorkerThreadsThatCannotStartStillGiveThePicture) {
  _KtScreenBuffer *sb = current(6, 40, ramp);
  ASSERT_EQ(KiPostprocessListSet(list({make(KI_SHADER_CLASS_POSTPROCESS, "centre")})), 0u);
  const auto runs = ki::fault::each_failure(ki::fault::Site::thread_create, [&](std::uint64_t) {
    paint(sb, 6, 40);
    kitest::DiagnosticCapture quiet;
    // Set again in every round, because the thread count goes back to 1 after each run. With 40
    // rows and stripes of 4 there are enough rows for ten strips.
    _data threads = ki::data_int32(3), stripe = ki::data_nat32(4);
    KiControlSet(KI_CONTROL_MULTITHREAD_THREADS, &threads);
    KiControlSet(KI_CONTROL_MULTITHREAD_STRIPE_HEIGHT, &stripe);
    const KtStatus s = KiExecute(KI_PROCESS_POSTPROCESS_FULL);
    // Put back before the status is looked at, so the early return for a failed run cannot skip
    // it.
    threads = ki::data_int32(1);
    KiControlSet(KI_CONTROL_MULTITHREAD_THREADS, &threads);
    // A run may also end with a failure status, and the picture is then not examined. A status of
    // 0, however, promises that every pixel is doubled.
    if (s != 0) return;
    for (KtNat32 y = 0; y < 40; ++y)
      for (KtNat32 x = 0; x < 6; ++x) {
        const KtColour r = ramp(x, y);
        expect_near(pixel(sb, x, y), KtColour{2 * r.r, 2 * r.g, 2 * r.b}, "doubled");
      }
  });
  // Shows that thread creation was really reached; with no rounds the checks above would not have
  // run at all.
  EXPECT_GT(runs, 0u);
}

}  // namespace
}  // namespace pptest
