// The composite runs: render-and-postprocess with and without a buffer of the
// caller's, and the feature-following run, what it leaves as it found it, the picture
// it makes, and its refusals.

#include <algorithm>
#include <cmath>

#include "ff_test.h"
#include "ki_fault.hpp"
#include "kimultit.h"
#include "kirayful.h"
#include "kiview.h"
#include "shading_test.h"
#include "sp_internal.h"
#include "sp_lights.h"

namespace fftest {
namespace {

constexpr KtNat32 kFakeRender = 0x990001u, kFakePost = 0x990002u;

// What the fake render and post-process saw.
struct Seen {
  int renders = 0, posts = 0;
  _KtScreenBuffer *buffer = nullptr;
  KtNat32 width = 0, height = 0;
  KtStatus render_answer = 0;
};
Seen g_seen;

KtStatus fake_execute(KtNat32 id) {
  if (id == kFakeRender) {
    ++g_seen.renders;
    g_seen.buffer = KiScreenBufferGet();
    if (g_seen.buffer) sp::get_buffer_resolution(g_seen.buffer, &g_seen.width, &g_seen.height);
    return g_seen.render_answer;
  }
  ++g_seen.posts;
  return 0;
}

_data process(KtNat32 id) {
  _data v = ki::data_nat32(id);
  v.type = KI_TYPE_ENUM;
  return v;
}

class RenderRunTest : public FeatureTest {
 protected:
  void SetUp() override {
    FeatureTest::SetUp();
    view(20, 10);
    kitest::FakeModule &m = kitest::make_fake(0x99, "renders");
    m.on_execute = fake_execute;
    KiInstallModule(m.entry());
    ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
    g_seen = Seen{};
    ASSERT_EQ(set(KI_CONTROL_POSTPROCESS_RENDER_PROCESS, process(kFakeRender)), 0u);
    ASSERT_EQ(set(KI_CONTROL_POSTPROCESS_PROCESS, process(kFakePost)), 0u);
  }
  void TearDown() override {
    set(KI_CONTROL_POSTPROCESS_RENDER_PROCESS, process(KI_PROCESS_POSTPROCESS_NONE));
    set(KI_CONTROL_POSTPROCESS_PROCESS, process(KI_PROCESS_POSTPROCESS_NONE));
    FeatureTest::TearDown();  // the kernel's end lets go of the fake module
  }
};

TEST_F(RenderRunTest, WithoutABufferTheRenderGoesIntoOneOfTheViewsSizeShownAndDestroyed) {
  ASSERT_EQ(KiScreenBufferGet(), nullptr);
  g_rows = 0;
  EXPECT_EQ(KiExecute(KI_PROCESS_POSTPROCESS_RENDER), 0u);
  EXPECT_EQ(g_seen.renders, 1);
  EXPECT_EQ(g_seen.posts, 1);
  EXPECT_NE(g_seen.buffer, nullptr);
  EXPECT_EQ(g_seen.width, 20u);
  EXPECT_EQ(g_seen.height, 10u);
  EXPECT_EQ(g_rows.load(), 10) << "displayed";
  EXPECT_EQ(KiScreenBufferGet(), nullptr);
}

TEST_F(RenderRunTest, TheCallersBufferIsRenderedIntoAndStaysCurrent) {
  _KtScreenBuffer *mine = buffer(KI_SCREEN_BUFFER_COLOUR);
  EXPECT_EQ(KiExecute(KI_PROCESS_POSTPROCESS_RENDER), 0u);
  EXPECT_EQ(g_seen.buffer, mine);
  EXPECT_EQ(KiScreenBufferGet(), mine);
}

TEST_F(RenderRunTest, AFailedRenderRunsNoPostProcessAndShowsNothing) {
  g_seen.render_answer = KI_STATUS_BAD_ARG;
  g_rows = 0;
  EXPECT_EQ(KiExecute(KI_PROCESS_POSTPROCESS_RENDER), KI_STATUS_BAD_ARG);
  EXPECT_EQ(g_seen.renders, 1);
  EXPECT_EQ(g_seen.posts, 0);
  EXPECT_EQ(g_rows.load(), 0);
  EXPECT_EQ(KiScreenBufferGet(), nullptr);
}

TEST_F(RenderRunTest, TheProcessNamesOfTheRuns) {
  _data f = ki::data_none();
  ASSERT_EQ(KiEntryPostprocess(20, &f), 0u);
  auto name = reinterpret_cast<const char *(*)(KtNat32)>(f.value.func);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name(5), "Render & Postprocess");
  EXPECT_STREQ(name(7), "Feature Following");
}

// A square seen by the full ray tracer; the feature-following run over it.
class FeatureRunTest : public FeatureTest {
 protected:
  void SetUp() override {
    FeatureTest::SetUp();
    view(32, 24);
    quad(8.3, 6.3, 23.7, 17.7);
    scene();
  }
  void TearDown() override {
    set(KI_CONTROL_MULTITHREAD_WORKER_OUTPUT, ki::data_bool(0));
    set(KI_CONTROL_RTF_PROPAGATE, ki::data_bits(0));
    FeatureTest::TearDown();
  }
};

TEST_F(FeatureRunTest, ItLeavesTheCallersListBufferAndControlsAsItFoundThem) {
  _KtScreenBuffer *mine = buffer(KI_SCREEN_BUFFER_COLOUR);
  KtShader *tone = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "none");
  ASSERT_NE(tone, nullptr);
  _KtShaderReference node{};
  node.datum = tone;
  node.next = &node;
  ASSERT_EQ(KiPostprocessListSet(&node), 0u);
  ASSERT_EQ(set(KI_CONTROL_MULTITHREAD_WORKER_OUTPUT, ki::data_bool(1)), 0u);
  const _data render = get(KI_CONTROL_POSTPROCESS_RENDER_PROCESS), post = get(KI_CONTROL_POSTPROCESS_PROCESS);
  EXPECT_EQ(KiExecute(KI_PROCESS_POSTPROCESS_FEATURE_FOLLOWING), 0u);
  EXPECT_EQ(KiPostprocessListGet(), &node);
  EXPECT_EQ(KiScreenBufferGet(), mine);
  KtScreenBufferVal planes = 0;
  ASSERT_EQ(KiScreenBufferCheckContents(mine, &planes), 0u);
  EXPECT_EQ(planes & KI_SCREEN_BUFFER_COUNTER, 0u) << "the counter plane it made is gone";
  EXPECT_EQ(get(KI_CONTROL_RTF_PROPAGATE).value.bits, KI_RTF_PROPAGATE_MARK);
  EXPECT_EQ(get(KI_CONTROL_MULTITHREAD_WORKER_OUTPUT).value.boolean, 1u);
  EXPECT_EQ(get(KI_CONTROL_POSTPROCESS_RENDER_PROCESS).value.nat32, render.value.nat32);
  EXPECT_EQ(get(KI_CONTROL_POSTPROCESS_PROCESS).value.nat32, post.value.nat32);
  KiPostprocessListSet(nullptr);
  KiShaderDestroy(tone);
}

TEST_F(FeatureRunTest, TheSquaresEdgesGetIntermediateColoursAndItsInsideStaysAsTraced) {
  buffer(KI_SCREEN_BUFFER_COLOUR);
  ASSERT_EQ(KiExecute(KI_PROCESS_POSTPROCESS_FEATURE_FOLLOWING), 0u);
  // Column 8 is 70 % covered, row 17 70 %: between the black around and the square.
  const KtColour inside = lit_colour(15, 12), left = colour(8, 12), bottom = colour(15, 17);
  EXPECT_GT(left.r, 0.1f);
  EXPECT_LT(left.r, 0.75f);
  EXPECT_GT(bottom.r, 0.1f);
  EXPECT_LT(bottom.r, 0.75f);
  EXPECT_NEAR(colour(15, 12).r, inside.r, 1e-6);
  EXPECT_EQ(colour(3, 3).r, 0.0f);
}

// A render-lights pass run while the feature-following run traces: it replaces the
// module's light pixel buffer, and the new one is what the module keeps afterwards.
std::atomic<int> g_passes{0};
void *g_made_inside = nullptr;
KtStatus lights_pass_sky(KtShaderProto *, void *globals, void *) {
  static_cast<KtShaderGlobals *>(globals)->Cb = KtColour{0, 0, 0};
  if (g_passes++ == 0) {
    KiExecute(KI_PROCESS_POSTPROCESS_LIGHTS);
    g_made_inside = sp::context()->light_pixels;
  }
  return 0;
}

TEST_F(FeatureRunTest, ALightPixelBufferMadeInsideTheRunIsTheOneKeptAfterIt) {
  buffer(KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_COUNTER);
  KtShader *lamp = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
  ASSERT_NE(lamp, nullptr);
  KiShaderReset(lamp);
  _KtShaderReference *lights = KiShaderListCreate(1, &lamp);
  ASSERT_EQ(KiLightListSet(lights), 0u);
  ASSERT_EQ(KiExecute(KI_PROCESS_POSTPROCESS_LIGHTS), 0u);
  // The last pass's buffer is taken aside, so that the one made inside the run cannot
  // take its place in memory (a pass frees the buffer it replaces before it makes its
  // own): a run that put back what it found would leave none.
  auto *before = static_cast<sp::PixelBuffer *>(sp::context()->light_pixels);
  ASSERT_NE(before, nullptr);
  sp::context()->light_pixels = nullptr;
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_BACKGROUND, "lights pass", lights_pass_sky));
  KtShader *sky = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "lights pass");
  ASSERT_EQ(KiBackgroundSet(sky), 0u);
  g_passes = 0;
  g_made_inside = nullptr;
  EXPECT_EQ(KiExecute(KI_PROCESS_POSTPROCESS_FEATURE_FOLLOWING), 0u);
  ASSERT_GT(g_passes.load(), 0);
  EXPECT_NE(g_made_inside, before);
  EXPECT_NE(g_made_inside, nullptr);
  EXPECT_EQ(sp::context()->light_pixels, g_made_inside);
  sp::ks_sp_pixbuf_destroy(before);
  KiBackgroundSet(background);
  KiShaderDestroy(sky);
  KiLightListSet(nullptr);
  KiShaderReferenceDestroy(lights, 1);
}

TEST_F(FeatureRunTest, ABufferThatCannotBeMadeEndsTheRunAtOnce) {
  ASSERT_EQ(KiScreenBufferGet(), nullptr);
  {
    ki::fault::Scope fail(ki::fault::Site::allocate, 1, true);
    EXPECT_EQ(KiExecute(KI_PROCESS_POSTPROCESS_FEATURE_FOLLOWING), KI_STATUS_NO_MEMORY);
  }
  EXPECT_TRUE(shadings().empty());
  EXPECT_EQ(KiScreenBufferGet(), nullptr);
}

// The caller's buffer whose counter plane cannot be made: nothing is traced, and the
// run still puts back what it found and reports its end.
TEST_F(FeatureRunTest, ACounterPlaneThatCannotBeMadeStillEndsTheRun) {
  _KtScreenBuffer *mine = buffer(KI_SCREEN_BUFFER_COLOUR);
  pptest::ProgressCapture progress;
  KtStatus s = 0;
  {
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    s = KiExecute(KI_PROCESS_POSTPROCESS_FEATURE_FOLLOWING);
  }
  EXPECT_EQ(s, KI_STATUS_NO_MEMORY);
  EXPECT_TRUE(shadings().empty());
  EXPECT_EQ(KiScreenBufferGet(), mine);
  const std::vector<KtNat32> want = {0x440703u, 0x440709u};
  EXPECT_EQ(progress.codes(), want);
}

// Every allocation of the run failing in turn, from the buffer's counter plane and
// the two post-processes with their list (the run's own, which it answers with "no
// memory") to those of the trace: the caller gets its list, buffer and controls back
// each time, and a run that traced nothing says it failed.
TEST_F(FeatureRunTest, AnAllocationFailingAnywhereLeavesTheCallerAsItWas) {
  _KtScreenBuffer *mine = buffer(KI_SCREEN_BUFFER_COLOUR);
  KtShader *tone = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "none");
  ASSERT_NE(tone, nullptr);
  _KtShaderReference node{};
  node.datum = tone;
  node.next = &node;
  ASSERT_EQ(KiPostprocessListSet(&node), 0u);
  const KtNat32 render = get(KI_CONTROL_POSTPROCESS_RENDER_PROCESS).value.nat32;
  std::vector<KtStatus> untraced;  // the statuses of the runs that traced nothing, in order
  const std::uint64_t failed = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t n) {
    SCOPED_TRACE(testing::Message() << "allocation " << n);
    clear_shadings();
    const KtStatus s = KiExecute(KI_PROCESS_POSTPROCESS_FEATURE_FOLLOWING);
    if (ki::fault::injected(ki::fault::Site::allocate) > 0 && shadings().empty()) {
      untraced.push_back(s);
      EXPECT_TRUE(KI_FAILED(s)) << std::hex << s;
    }
    EXPECT_EQ(KiPostprocessListGet(), &node);
    EXPECT_EQ(KiScreenBufferGet(), mine);
    KtScreenBufferVal planes = 0;
    EXPECT_EQ(KiScreenBufferCheckContents(mine, &planes), 0u);
    EXPECT_EQ(planes & KI_SCREEN_BUFFER_COUNTER, 0u);
    EXPECT_EQ(get(KI_CONTROL_POSTPROCESS_RENDER_PROCESS).value.nat32, render);
  });
  EXPECT_GT(failed, 0u);
  const auto own = std::find_if(untraced.begin(), untraced.end(), [](KtStatus s) { return s != KI_STATUS_NO_MEMORY; });
  EXPECT_GE(own - untraced.begin(), 4) << "the counter plane, the two post-processes and their list";
  KiPostprocessListSet(nullptr);
  KiShaderDestroy(tone);
}

// Without the built-in shaders the run's two post-processes cannot be made.
class BareRunTest : public FeatureTest {
 protected:
  BareRunTest() : FeatureTest(false) {}
};

TEST_F(BareRunTest, WithoutItsShadersTheRunFailsAfterPuttingBackWhatItChanged) {
  view(16, 16);
  _KtScreenBuffer *mine = buffer(KI_SCREEN_BUFFER_COLOUR);
  const _data render = get(KI_CONTROL_POSTPROCESS_RENDER_PROCESS);
  EXPECT_EQ(KiExecute(KI_PROCESS_POSTPROCESS_FEATURE_FOLLOWING), KI_STATUS_NO_MEMORY);
  EXPECT_EQ(KiPostprocessListGet(), nullptr);
  EXPECT_EQ(KiScreenBufferGet(), mine);
  KtScreenBufferVal planes = 0;
  ASSERT_EQ(KiScreenBufferCheckContents(mine, &planes), 0u);
  EXPECT_EQ(planes, KI_SCREEN_BUFFER_COLOUR);
  EXPECT_EQ(get(KI_CONTROL_POSTPROCESS_RENDER_PROCESS).value.nat32, render.value.nat32);
  EXPECT_TRUE(shadings().empty()) << "nothing was rendered";
}

}  // namespace
}  // namespace fftest
