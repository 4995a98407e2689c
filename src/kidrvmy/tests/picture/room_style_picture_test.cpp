// The example room converted through the binding on the rendering system and rendered
// by its session view twice at 320 x 240: in Standard quality, then with a render style
// holding a "vector" instance ("show all edges" off), which draws the room's visible
// edges in black on white. With KI_PICTURE_DIR set both pictures are written there as
// PPMs, for the Pillow check that holds the lines against the ray-traced picture's
// edges.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host_model.hpp"
#include "ki_image_tools.h"
#include "ki_entity.h"
#include "ki_shading.h"
#include "ki_support.hpp"
#include "kidrvmy.h"
#include "kiitface.h"
#include "kishader.h"
#include "my_binding.hpp"
#include "my_image.hpp"
#include "my_ks_calls.hpp"
#include "my_plugin.hpp"
#include "my_scene_preparation.hpp"
#include "my_template.hpp"
#include "../my_test_window.hpp"
#include "binding/my_ks_indices.hpp"
#include "render/my_render.hpp"

namespace {

constexpr int kWidth = 320, kHeight = 240;

void quiet(const char *) {}

struct Room {
  Room() { doc.get()->Release(); }  // the holder keeps the one reference
  std::shared_ptr<host::Model> model = host::load_json_file(KIDRVMY_EXAMPLE_ROOM);
  CComPtr<ISkpDocument> doc{host::make_document(model)};
};

void start_engine(Room &room) {
  ks::calls() = ks::system_calls();
  ovApplicationInfo::instance().setRootPath(KIDRVMY_ARCHIVE_ROOT);
  ovExecutionEngine::converterMaker() = [](ovKSEngine *e) { return ovKSMakeHostConverter(e, quiet); };
  ovExecutionEngine &engine = ovExecutionEngine::instance();
  engine.initialise();
  ASSERT_TRUE(engine.initialised());
  ASSERT_NE(TemplateEngine::instance().archive, nullptr) << KIDRVMY_ARCHIVE_ROOT;
  engine.setCurrentDoc(room.doc.get(), KIDRVMY_EXAMPLE_ROOM);
  ovImageControlManager::instance().width = kWidth, ovImageControlManager::instance().height = kHeight;
}

void render_standard(TestWindow &win, bool reuse) {
  RenderWrapper &road = RenderWrapper::instance();
  road.corvaneStandardRender(&win, reuse);
  while (!road.isFinished()) std::this_thread::yield();
  road.waitOnPreviousRender();
  ui::MainQueue::instance().runPending();
}

kitest::Picture snapshot() {
  kitest::Picture p;
  std::vector<std::uint8_t> pixels;
  if (cRGBImage::instance()->Snapshot(&pixels, &p.width, &p.height)) p.rgb.assign(pixels.begin(), pixels.end());
  return p;
}

void save(const kitest::Picture &p, const char *name) {
  if (const char *dir = std::getenv("KI_PICTURE_DIR")) kitest::write_ppm(std::string(dir) + "/" + name, p);
}

TEST(RoomStylePicture, TheVectorStyleDrawsTheRoomsEdgesInBlackOnWhite) {
  TestWindow win;
  Room room;
  ASSERT_NO_FATAL_FAILURE(start_engine(room));
  RenderWrapper::renderBody() = nullptr;
  ASSERT_EQ(RenderWrapper::instance().createNotificationHandler(), 0u);
  ovKSRenderManager &rm = ovKSRenderManager::instance();

  render_standard(win, false);
  ASSERT_TRUE(rm.lastRenderDone);
  const kitest::Picture shaded = snapshot();
  ASSERT_EQ(shaded.width, kWidth);
  ASSERT_EQ(shaded.height, kHeight);
  save(shaded, "room_standard.ppm");

  // The session view's style: a "vector" instance of the caller's; the render keeps it
  // (no template style is put over it).
  struct _KtShader *vector = KiInterfaceCreate("vector");
  ASSERT_NE(vector, nullptr);
  _data off = ki::data_bool(0);
  ASSERT_EQ(KiShaderSetArg(vector, "show all edges", &off), 0u);
  // Offered among the template's render styles and chosen, as a user picks a style.
  TemplateEngine &t = TemplateEngine::instance();
  _KtEntity *style = KiEntityCreateRenderStyle("lines", vector);
  ASSERT_NE(style, nullptr);
  ASSERT_FALSE(ks::put(t.folders.renderStyles, style) & 2u);
  t.renderStyles.Initialise(t.folders.renderStyles, 17);
  const int lines_style = t.renderStyles.FindEntityIndex("lines");
  ASSERT_GE(lines_style, 0);
  rm.setRenderMethod("Standard");
  ASSERT_TRUE(rm.currentRender);
  const int type = rm.currentRender->renderType;
  rm.currentRender->renderType = lines_style;
  // The lines are drawn by the memory driver on the session view's image, white paper
  // of the picture's size (the window's driver takes pixels, not lines).
  _data memory = ki::data_ptr(KiDriverFindFromName("kidrvimg"));
  ASSERT_NE(memory.value.ptr, nullptr);
  _data window_driver = ki::data_none();
  ASSERT_FALSE(KiEntityGetVariable(rm.sessionView, ks::kViewDriver, &window_driver) & 2u);
  ASSERT_FALSE(KiEntitySetVariable(rm.sessionView, ks::kViewDriver, &memory) & 2u);
  KtImage *sheet = rm.get_outputImage();
  ASSERT_NE(sheet, nullptr);
  KiImageDeallocateData(sheet);
  sheet->width = kWidth, sheet->height = kHeight, sheet->depth = 24, sheet->format = KI_IMAGE_FORMAT_RGB;
  ASSERT_EQ(KiImageAllocateData(sheet), 0u);
  std::memset(sheet->data, 255, size_t(sheet->row_offset) * kHeight);
  render_standard(win, false);
  rm.currentRender->renderType = type;
  KiEntitySetVariable(rm.sessionView, ks::kViewDriver, &window_driver);
  EXPECT_TRUE(rm.lastRenderDone);
  kitest::Picture lines;
  lines.width = sheet->width, lines.height = sheet->height;
  for (int y = 0; y < lines.height; ++y) {
    const auto *row = static_cast<const std::uint8_t *>(sheet->data) + size_t(y) * sheet->row_offset;
    lines.rgb.insert(lines.rgb.end(), row, row + 3 * lines.width);
  }
  ASSERT_EQ(lines.width, kWidth);
  ASSERT_EQ(lines.height, kHeight);
  save(lines, "room_vector.ppm");

  // Black lines on white: most of the picture is paper, and there is ink.
  long ink = 0, paper = 0;
  for (size_t i = 0; i + 2 < lines.rgb.size(); i += 3) {
    const int r = lines.rgb[i], g = lines.rgb[i + 1], b = lines.rgb[i + 2];
    if (r < 100 && g < 100 && b < 100) ++ink;
    if (r > 230 && g > 230 && b > 230) ++paper;
  }
  EXPECT_GT(ink, 200);
  EXPECT_GT(paper, long(kWidth) * kHeight * 8 / 10);
  KSTerminate();
}

}  // namespace
