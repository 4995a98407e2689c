// The light pixel buffer (clusters of neighbouring pixels, its cursor), the camera
// store, and the render-lights pass's refusals.

#include <tuple>
#include <vector>

#include "pp_test.h"
#include "sp_internal.h"
#include "sp_lights.h"

namespace pptest {
namespace {

// A light is kept in two steps: the buffer makes an info, the caller fills it in, and storing it
// at a pixel puts it into a cluster. store() does this for one light, and walk() reads everything
// back through a cursor.
class LightPixels : public PostTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(kernel.start & KI_STATUS_FAIL, 0u);
    buffer = sp::ks_sp_pixbuf_create();
    ASSERT_NE(buffer, nullptr);
  }
  void TearDown() override {
    sp::ks_sp_pixbuf_destroy(buffer);
    PostTest::TearDown();
  }
  // The info comes from the buffer itself and not from the caller's memory. Storing the same pixel
  // twice is allowed and keeps both lights.
  sp::PixelInfo *store(KtInt32 x, KtInt32 y, KtFloat mean) {
    sp::PixelInfo *info = sp::ks_sp_pixbuf_create_info(buffer);
    EXPECT_NE(info, nullptr);
    info->mean = mean;
    EXPECT_EQ(sp::ks_sp_pixbuf_store(buffer, x, y, info), 0u);
    return info;
  }
  // (x, y, mean, cluster) of every info in cursor order.
  std::vector<std::tuple<KtInt32, KtInt32, double, KtNat32>> walk() {
    std::vector<std::tuple<KtInt32, KtInt32, double, KtNat32>> out;
    // The cursor is separate from the buffer and has to be destroyed by its user. A status other
    // than 0 ends the walk, so an empty buffer gives an empty list.
    sp::PixelCursor *cursor = sp::ks_sp_pixbuf_cursor_create(buffer);
    KtInt32 x, y;
    sp::PixelInfo *info;
    KtNat32 cluster;
    while (sp::ks_sp_pixbuf_next_pixel(cursor, &x, &y, &info, &cluster) == 0) out.emplace_back(x, y, info->mean, cluster);
    sp::ks_sp_pixbuf_cursor_destroy(cursor);
    return out;
  }
  sp::PixelBuffer *buffer = nullptr;
};

// The second light makes no new cluster, span or slot: it goes in front of the first within the
// slot of pixel (4, 4). The cursor therefore gives 2.0 before 1.0, both with cluster 0.
TEST_F(LightPixels, TwoLightsOnOnePixelShareASlotTheLaterFirst) {
  store(4, 4, 1);
  store(4, 4, 2);
  ASSERT_NE(buffer->clusters, nullptr);
  EXPECT_EQ(buffer->clusters->next, nullptr);
  EXPECT_EQ(buffer->clusters->spans->slot_count, 1u);
  using T = std::tuple<KtInt32, KtInt32, double, KtNat32>;
  EXPECT_EQ(walk(), (std::vector<T>{{4, 4, 2.0, 0}, {4, 4, 1.0, 0}}));
}

TEST_F(LightPixels, NeighboursJoinOneClusterAndStrangersMakeNewOnes) {
  store(10, 5, 1);
  store(11, 5, 2);
  // Checked before the far pixel is stored, because a new cluster goes to the head of the list and
  // clusters would then point to that one.
  ASSERT_EQ(buffer->clusters->spans->first, 10);
  ASSERT_EQ(buffer->clusters->spans->last, 11);
  store(11, 6, 3);  // under the span: the same cluster
  store(12, 7, 4);  // diagonally below (x - 1, y - 1): the same cluster
  store(30, 30, 5); // far away: a new cluster
  using T = std::tuple<KtInt32, KtInt32, double, KtNat32>;
  // The newest cluster comes first and carries the higher number. Within a cluster the rows come
  // from the highest down, 7, 6, 5, while the pixels of one span come from left to right, 10
  // before 11.
  EXPECT_EQ(walk(), (std::vector<T>{{30, 30, 5.0, 1}, {12, 7, 4.0, 0}, {11, 6, 3.0, 0}, {10, 5, 1.0, 0},
                                    {11, 5, 2.0, 0}}));
  // The older cluster has moved to second place. Joining (11, 6) and (12, 7) stretched its rows
  // from 5 alone to 5 through 7.
  EXPECT_EQ(buffer->clusters->next->low_row, 5);
  EXPECT_EQ(buffer->clusters->next->high_row, 7);
}

TEST_F(LightPixels, TheCursorAnswersItsEndAndRefusals) {
  EXPECT_TRUE(walk().empty());
  KtInt32 x, y;
  sp::PixelInfo *info;
  KtNat32 cluster;
  EXPECT_EQ(sp::ks_sp_pixbuf_next_pixel(nullptr, &x, &y, &info, &cluster), KI_STATUS_BAD_ARG);
  // Resetting a null cursor answers 2, unlike the other calls here, which answer
  // KI_STATUS_BAD_ARG.
  EXPECT_EQ(sp::ks_sp_pixbuf_cursor_reset(nullptr), 2u);
  EXPECT_EQ(sp::ks_sp_pixbuf_store(buffer, 0, 0, nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(sp::ks_sp_pixbuf_store(nullptr, 0, 0, nullptr), KI_STATUS_BAD_ARG);
}

// The camera store is shared and not part of a fixture object, so it is emptied before a test, to
// be rid of what the start put there, and again after it.
class Cameras : public PostTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(kernel.start & KI_STATUS_FAIL, 0u);
    sp::ks_sp_cam_purge();  // the lens presets
  }
  void TearDown() override {
    sp::ks_sp_cam_purge();
    PostTest::TearDown();
  }
};

TEST_F(Cameras, SortByNameAndRefuseASecondOfOneName) {
  // Stored out of order on purpose. Names compare byte by byte: the capital in "Zeta" sorts before
  // the small letters, and "lens105" before "lens35" because '1' is below '3'.
  for (const char *name : {"star4", "lens35", "standard", "Zeta", "lens105"}) {
    sp::Camera *c = sp::ks_sp_cam_camera_create(name);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(sp::ks_sp_cam_store(c), 0u) << name;
  }
  sp::Camera *first = sp::ks_sp_cam_retrieve("standard");
  sp::Camera *again = sp::ks_sp_cam_camera_create("standard");
  EXPECT_EQ(sp::ks_sp_cam_store(again), KI_STATUS_BAD_ARG);
  EXPECT_EQ(sp::ks_sp_cam_retrieve("standard"), first);
  // A refused camera is not taken over by the store and stays the caller's to destroy. The one
  // stored first keeps its place under the name.
  sp::ks_sp_cam_camera_destroy(again);
  EXPECT_EQ(sp::ks_sp_cam_store(nullptr), KI_STATUS_BAD_ARG);
  for (const char *name : {"Zeta", "lens105", "lens35", "standard", "star4"}) {
    sp::Camera *c = sp::ks_sp_cam_retrieve(name);
    ASSERT_NE(c, nullptr) << name;
    // The camera that sorts last has no next one, so there is nothing to compare it with.
    if (c->next) {
      EXPECT_LT(std::string(c->name), std::string(c->next->name));
    }
  }
  EXPECT_EQ(sp::ks_sp_cam_retrieve("lens50"), nullptr);
}

TEST_F(Cameras, HoldResetCopiesOfPostProcessesByName) {
  sp::Camera *c = sp::ks_sp_cam_camera_create("mine");
  KtShader *none = make(KI_SHADER_CLASS_POSTPROCESS, "none");
  KtShader *colour = make(KI_SHADER_CLASS_COLOUR, "plain");
  EXPECT_EQ(sp::ks_sp_cam_set_shader(c, colour), KI_STATUS_BAD_ARG);
  ASSERT_EQ(sp::ks_sp_cam_set_shader(c, none), 0u);
  KtShader *held = sp::ks_sp_cam_get_shader(c, "none");
  ASSERT_NE(held, nullptr);
  EXPECT_NE(held, none) << "a copy; the caller keeps its own";
  ASSERT_EQ(sp::ks_sp_cam_set_shader(c, none), 0u);
  // The second copy takes the place of the first, so held must not be used from here on. It is not
  // compared with the new pointer either, as an address can be used again.
  KtShader *replaced = sp::ks_sp_cam_get_shader(c, "none");
  ASSERT_NE(replaced, nullptr);
  // The shaders form a ring, in which a single one is its own neighbour.
  EXPECT_EQ(c->shaders->next, c->shaders) << "one shader of the name";
  EXPECT_EQ(sp::ks_sp_cam_get_shader(c, "tone"), nullptr);
  sp::ks_sp_cam_camera_destroy(c);  // not stored: destroyed with its shaders
}

TEST_F(Cameras, RenderLightsRefusesWithoutAScreenBuffer) {
  kitest::DiagnosticCapture capture;
  EXPECT_EQ(KiExecute(KI_PROCESS_POSTPROCESS_LIGHTS), KI_STATUS_BAD_ARG);
  EXPECT_TRUE(capture.has(KI_DIAG_POSTPROCESS_LIGHTS_NO_BUFFER));
}

}  // namespace
}  // namespace pptest
