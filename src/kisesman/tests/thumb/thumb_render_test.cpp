// One icon render through a session view: the view draws a forced main update at
// 48 x 48 into a new image; the owner's slot takes it only when the render worked,
// and the view is left without the image as its device either way.

#include "ki_fault.hpp"
#include "ki_image.h"
#include "ki_shader_frame.hpp"
#include "kishaddb.h"
#include <span>
#include <vector>

#include "kidriver.h"
#include "kiview.h"
#include "thumb/sn_thumb.h"
#include "entities/sn_tree.h"
#include "../views/view_test.h"

namespace {

using namespace viewtest;

KtStatus plain_driver(KtNat32 query, _data *a) {
  if (query == KI_QUERY_NAME) return ki::answer(a, ki::data_string("kidrvpln"));
  return KI_STATUS_FAIL;
}

class ThumbRenderTest : public ViewTest {
 protected:
  _KtDriver *driver = nullptr;
  _KtEntity *e = nullptr;
  KtSessionViewData *v = nullptr;
  void *slot = nullptr;

  void SetUp() override {
    ViewTest::SetUp();
    register_interfaces();
    driver = KiDriverCreate(plain_driver);
    ASSERT_NE(driver, nullptr);
    KiDriverSet(driver);
    e = KiEntityCreateSessionView("icon view", session, nullptr, nullptr, nullptr);
    ASSERT_NE(e, nullptr);
    v = ks_sn_session_view_data(e);
    v->view_flags |= KI_SESSION_VIEW_DISABLE_SCENE;
    ASSERT_EQ(set(e, 0xB08017, ki::data_ptr(driver)), 0u);
    v->view_copy = KiViewCreate();
    ASSERT_NE(v->view_copy, nullptr);
    ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0xC0003), 0u);
  }
  void TearDown() override {
    if (slot) KiImageDestroy(static_cast<KtImage *>(slot));
    EXPECT_EQ(KiEntityDestroy(e), 0u);
    KiDriverDestroy(driver);
    ViewTest::TearDown();
  }
  // The renderer records the size and device of each update it runs and answers
  // `answer`.
  struct Seen {
    KtNat32 width = 0, height = 0;
    void *device = nullptr;
    int runs = 0;
  };
  void render_answering(KtStatus answer, Seen *seen) {
    kernel.modules[12]->on_execute = [this, answer, seen](KtNat32) {
      seen->width = v->render_width;
      seen->height = v->render_height;
      seen->device = v->device;
      ++seen->runs;
      return answer;
    };
  }
};

TEST_F(ThumbRenderTest, ASuccessfulRenderReplacesTheIconWithANew48By48Image) {
  Seen seen;
  render_answering(0, &seen);
  KtImage *old = KiImageCreate();
  ASSERT_NE(old, nullptr);
  slot = old;
  ASSERT_EQ(ks_sn_thumbnail_render(e, &slot) & KI_STATUS_FAIL, 0u);
  EXPECT_EQ(seen.runs, 1);
  EXPECT_EQ(seen.width, kSnIconSide);
  EXPECT_EQ(seen.height, kSnIconSide);
  ASSERT_NE(slot, nullptr);
  EXPECT_NE(slot, static_cast<void *>(old)) << "a new image (the old one went; the sanitizers see a double free)";
  EXPECT_EQ(seen.device, slot) << "the render drew into the image it stored";
  EXPECT_EQ(v->device, nullptr) << "the view does not keep the icon as its device";

  // A second icon replaces the first the same way.
  void *first = slot;
  ASSERT_EQ(ks_sn_thumbnail_render(e, &slot) & KI_STATUS_FAIL, 0u);
  EXPECT_NE(slot, first);
  EXPECT_EQ(seen.runs, 2);
}

TEST_F(ThumbRenderTest, AFailedRenderKeepsThePreviousIconAndAnswersTheFailure) {
  Seen seen;
  render_answering(0, &seen);
  ASSERT_EQ(ks_sn_thumbnail_render(e, &slot) & KI_STATUS_FAIL, 0u);
  void *kept = slot;
  ASSERT_NE(kept, nullptr);
  render_answering(0x20000006u, &seen);
  EXPECT_EQ(ks_sn_thumbnail_render(e, &slot), 0x20000006u);
  EXPECT_EQ(slot, kept) << "the slot still holds the earlier icon";
  EXPECT_EQ(v->device, nullptr);
  // With no icon yet a failure leaves the slot empty.
  void *empty = nullptr;
  EXPECT_EQ(ks_sn_thumbnail_render(e, &empty), 0x20000006u);
  EXPECT_EQ(empty, nullptr);
}

TEST_F(ThumbRenderTest, NoViewOrSlotIsRefusedAndAFailedImageAllocationLeavesTheSlot) {
  EXPECT_EQ(ks_sn_thumbnail_render(nullptr, &slot), 0x20000012u);
  EXPECT_EQ(ks_sn_thumbnail_render(e, nullptr), 0x20000012u);
  Seen seen;
  render_answering(0, &seen);
  ASSERT_EQ(ks_sn_thumbnail_render(e, &slot) & KI_STATUS_FAIL, 0u);
  void *kept = slot;
  ki::fault::arm(ki::fault::Site::allocate, 1);
  const KtStatus s = ks_sn_thumbnail_render(e, &slot);
  ki::fault::disarm_all();
  EXPECT_EQ(s, 0x20000006u);
  EXPECT_EQ(slot, kept);
  EXPECT_EQ(seen.runs, 1) << "nothing rendered without an image";
}

}  // namespace

namespace {

using namespace viewtest;

constexpr KtNat32 kRealTimeCaps[] = {212};
constexpr KtNat32 kScanLineCaps[] = {16};

int notes_213(const sntest::Recorder &r) {
  int n = 0;
  for (const sntest::Note &note : r.notes) n += note.message == 213 && note.kind == KI_NOTIFY_WARNING;
  return n;
}

class ThumbStyleTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    ks_sn_thumbnail_style_reset();
  }
  void TearDown() override {
    for (KtShader *s : shaders) KiShaderDestroy(s);
    ks_sn_thumbnail_style_reset();
    ViewTest::TearDown();
  }
  KtShader *style(const char *name, std::span<const KtNat32> caps) {
    ki::shframe::Shader proto{name, 0x8C0001u, 0x07000000u};
    proto.capabilities = caps;
    EXPECT_EQ(ki::shframe::register_shader(proto), 0u);
    KtShader *s = KiShaderCreate(0x8C0001u, name);
    EXPECT_NE(s, nullptr);
    shaders.push_back(s);
    return s;
  }
  std::vector<KtShader *> shaders;
};

TEST_F(ThumbStyleTest, AnOpenGLOnlyStyleGetsAScanLineStandInAndOneWarningPerRun) {
  KtShader *real_time = style("real time only", kRealTimeCaps);
  KtShader *scan_line = style("scan line", kScanLineCaps);
  sntest::Recorder r;
  struct Case {
    KtShader *shader;
    KtNat32 index, method;
  };
  const Case cases[] = {
      {scan_line, 1395, 0},              // renders its own icon, whatever its index
      {real_time, 1395, 0xA0001u},       // the wireframe style's stand-in
      {real_time, 1396, 0xC0003u},       // every other: Phong
      {nullptr, 1395, 0xA0001u},         // an unreadable shader is treated alike
      {nullptr, 7, 0xC0003u},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ks_sn_thumbnail_style_fallback(c.shader, c.index), c.method) << "index " << c.index;
  EXPECT_EQ(notes_213(r), 1) << "the warning goes out the first time only";
  ks_sn_thumbnail_style_reset();
  ks_sn_thumbnail_style_fallback(real_time, 1);
  EXPECT_EQ(notes_213(r), 2) << "a new run warns again";
}

// Methods with an interface run through the interfaces module's call-back, which
// notes the style and process of the view's standard method at each run.
constexpr KtNat32 kRunStyle = 0x8C0400u;
KtSessionViewData *g_view = nullptr;
std::vector<std::pair<_KtEntity *, KtNat32>> g_runs;
KtStatus run_style(_KtShader *) {
  g_runs.emplace_back(g_view->std_method.style, g_view->std_method.execute);
  return 0;
}

class ThumbStyleIconTest : public ThumbRenderTest {
 protected:
  void SetUp() override {
    ThumbRenderTest::SetUp();
    ks_sn_thumbnail_style_reset();
    g_runs.clear();
    g_view = v;
    ASSERT_EQ(KiCallBackSet(kRunStyle, ki::as_func(run_style)), 0u);
  }
  void TearDown() override {
    KiCallBackSet(kRunStyle, nullptr);
    for (_KtEntity *s : styles) KiEntityDestroy(s);
    ks_sn_thumbnail_style_reset();
    ThumbRenderTest::TearDown();
  }
  _KtEntity *style(const char *shader) {
    _KtEntity *s = Style::make("style", shader);
    EXPECT_NE(s, nullptr);
    styles.push_back(s);
    return s;
  }
  std::vector<_KtEntity *> styles;
};

TEST_F(ThumbStyleIconTest, AStyleThatCannotRenderHereIsDrawnByItsStandInAndAnotherThroughACopyOfItself) {
  sntest::Recorder r;
  // Real-time only: the Phong stand-in becomes the standard method, without a style.
  ASSERT_EQ(ks_sn_thumbnail_style_icon(e, style("real time shaded"), &slot) & KI_STATUS_FAIL, 0u);
  ASSERT_EQ(g_runs.size(), 1u);
  EXPECT_EQ(g_runs[0], std::make_pair(static_cast<_KtEntity *>(nullptr), 0xC0003u));
  EXPECT_NE(slot, nullptr);
  EXPECT_EQ(notes_213(r), 1);

  // A style that renders here renders as a copy the view drops afterwards.
  _KtEntity *photo = style("photorealistic");
  void *first = slot;
  Style::destroyed = 0;
  ASSERT_EQ(ks_sn_thumbnail_style_icon(e, photo, &slot) & KI_STATUS_FAIL, 0u);
  ASSERT_EQ(g_runs.size(), 2u);
  EXPECT_NE(g_runs[1].first, nullptr);
  EXPECT_NE(g_runs[1].first, photo) << "the caller's style stays out of the icon scene";
  EXPECT_EQ(v->std_method.style, nullptr);
  EXPECT_FALSE(sn_handle_is_live(g_runs[1].first)) << "the copy went with the reset";
  EXPECT_TRUE(sn_handle_is_live(photo));
  EXPECT_EQ(Style::destroyed, 0) << "the copy shares the caller's style record";
  EXPECT_NE(slot, first);
  EXPECT_EQ(notes_213(r), 1);

  // No copy: refused, nothing rendered, the icon kept.
  void *kept = slot;
  ki::fault::arm(ki::fault::Site::allocate, 1, true);
  const KtStatus s = ks_sn_thumbnail_style_icon(e, photo, &slot);
  ki::fault::disarm_all();
  EXPECT_EQ(s, 0x20000012u);
  EXPECT_EQ(slot, kept);
  EXPECT_EQ(g_runs.size(), 2u);
  EXPECT_EQ(ks_sn_thumbnail_style_icon(e, nullptr, &slot), 0x20000012u);
}

}  // namespace
