// The material preview on the rendering system itself: the binding started from the
// template archive the build makes, whose "Cube" session the preview renders through
// "kidrvmy" into its own buffer, here on the calling thread and on a thread of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "ki_image_tools.h"
#include "ki_support.hpp"
#include "kidrvmy.h"
#include "my_binding.hpp"
#include "my_ks_calls.hpp"
#include "my_mat_preview.hpp"
#include "my_plugin.hpp"
#include "my_template.hpp"

namespace {

std::atomic<int> g_rows{0}, g_starts{0}, g_ends{0};
std::int32_t count_events(void *, eDrawFuncEvent event) {
  (event == kDrawFuncRows ? g_rows : event == kDrawFuncStart ? g_starts : g_ends).fetch_add(1);
  return 0;
}

class PreviewPicture : public ::testing::Test {
 protected:
  void SetUp() override {
    ks::calls() = ks::system_calls();
    ovApplicationInfo::instance().setRootPath(KIDRVMY_ARCHIVE_ROOT);
    ovExecutionEngine &engine = ovExecutionEngine::instance();
    engine.initialise();
    ASSERT_TRUE(engine.initialised());
    ASSERT_NE(TemplateEngine::instance().previewScene, nullptr) << "the archive has no preview session";
    g_rows = g_starts = g_ends = 0;
    material = ovRefPtr<ovMaterial>(new ovMaterial(7));  // a model's material, as the dialog shows one
    material->isDefault = false;
    const float red[3] = {0.8f, 0.05f, 0.05f};
    for (int k = 0; k < 3; ++k) material->colour[k] = red[k];
  }
  void TearDown() override {
    preview.reset();
    material = ovRefPtr<ovMaterial>();
    KSTerminate();
  }
  // A preview of the red material with the finish, ready to render.
  void prepare(int width, int height, const char *finish) {
    preview = std::make_unique<cMatPreview>();
    ASSERT_TRUE(preview->SetDims(width, height).SetDrawFunc(count_events, nullptr).Prepare());
    preview->SetOrvalisMaterial(material.get()).SetFinish(finish).SetReflectance(50);
  }
  kitest::Picture picture() {
    kitest::Picture p;
    std::vector<std::uint8_t> rgba;
    EXPECT_TRUE(preview->CopyImage(&rgba, &p.width, &p.height));
    for (std::size_t i = 0; i < rgba.size(); i += 4) p.rgb.insert(p.rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    return p;
  }
  // Written where the picture check asks for it.
  static void keep(const kitest::Picture &p, const std::string &name) {
    if (const char *dir = std::getenv("KI_PICTURE_DIR")) kitest::write_ppm(std::string(dir) + "/" + name, p);
  }

  ovRefPtr<ovMaterial> material;
  std::unique_ptr<cMatPreview> preview;
};

const std::uint8_t *at(const kitest::Picture &p, int x, int y) { return &p.rgb[(y * p.width + x) * 3]; }
bool white(const std::uint8_t *c) { return c[0] > 240 && c[1] > 240 && c[2] > 240; }
bool red(const std::uint8_t *c) { return c[0] > 60 && c[0] > 2 * c[1] + 20 && c[0] > 2 * c[2] + 20; }

TEST_F(PreviewPicture, TheCubeShowsInTheMaterialsColourOnWhite) {
  ASSERT_NO_FATAL_FAILURE(prepare(128, 128, "Plastic"));
  ASSERT_TRUE(preview->Render(false));
  EXPECT_EQ(g_starts.load(), 1);
  EXPECT_EQ(g_ends.load(), 1);
  EXPECT_GE(g_rows.load(), 128) << "every row reached the drawing function";
  const kitest::Picture p = picture();
  keep(p, "preview_plastic.ppm");
  ASSERT_EQ(p.width, 128);
  ASSERT_EQ(p.height, 128);
  EXPECT_TRUE(red(at(p, 64, 64))) << int(at(p, 64, 64)[0]) << " " << int(at(p, 64, 64)[1]) << " "
                                  << int(at(p, 64, 64)[2]);
  for (int x : {1, 126})
    for (int y : {1, 126}) EXPECT_TRUE(white(at(p, x, y))) << x << "," << y;
  // The custom-render mode ended with the render: the main image gets its rows again.
  const std::uint8_t row[3] = {};
  EXPECT_FALSE(MyKcExSesmanNotification::instance().HandleCustomRenderScanline(0, row));
}

// On its thread, as the materials dialog renders it: a second render stops the first,
// and the last one's picture is whole.
TEST_F(PreviewPicture, ASecondRenderOnItsThreadStopsTheFirstAndFinishes) {
  ASSERT_NO_FATAL_FAILURE(prepare(96, 96, "Matte"));
  ASSERT_TRUE(preview->Render(true));
  ASSERT_TRUE(preview->Render(true));
  for (int i = 0; i < 60000 && preview->busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(preview->busy());
  EXPECT_FALSE(preview->TerminateRender());
  EXPECT_EQ(g_starts.load(), 2);
  EXPECT_EQ(g_ends.load(), 2);
  const kitest::Picture p = picture();
  keep(p, "preview_matte.ppm");
  EXPECT_TRUE(red(at(p, 48, 48)));
  EXPECT_TRUE(white(at(p, 1, 1)));
  EXPECT_FALSE(MyKcExSesmanNotification::instance().IsInterrupted());
}

}  // namespace
