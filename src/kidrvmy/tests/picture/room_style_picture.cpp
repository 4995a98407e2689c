// The example room converted through the binding on the rendering system and rendered
// by its session view, in Standard quality and then with a line style.
#include "room_style_picture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host_model.hpp"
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
  // The picture's own size, not the render window's area.
  ovImageControlManager &size = ovImageControlManager::instance();
  size.useWindowSize = false, size.width = kRoomWidth, size.height = kRoomHeight;
}

void render_standard(TestWindow &win) {
  RenderWrapper &road = RenderWrapper::instance();
  road.corvaneStandardRender(&win, false);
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

kitest::Picture picture_of(const KtImage *image) {
  kitest::Picture p;
  p.width = image->width, p.height = image->height;
  for (int y = 0; y < p.height; ++y) {
    const auto *row = static_cast<const std::uint8_t *>(image->data) + size_t(y) * image->row_offset;
    p.rgb.insert(p.rgb.end(), row, row + 3 * p.width);
  }
  return p;
}

// The sheet the line render draws on: white paper of the picture's size.
KtImage *g_sheet = nullptr;

// At the render's start, on the render thread: the plug-in's own driver takes rows
// only, so the start that would make it current is passed over (as for a render to a
// file), and the memory driver current there draws on the sheet (the session view
// gives it no image of its own).
bool draw_on_the_sheet() {
  _data image = ki::data_ptr(g_sheet);
  KiControlSet(KI_CONTROL_DRIVER_IMAGE, &image);
  return true;
}

// The line render: the style offered among the template's render styles and chosen,
// as a user picks one, drawn by the memory driver on the session view's image.
void render_lines(TestWindow &win, _KtShader *instance, kitest::Picture *lines) {
  ovKSRenderManager &rm = ovKSRenderManager::instance();
  TemplateEngine &t = TemplateEngine::instance();
  _KtEntity *style = KiEntityCreateRenderStyle("lines under test", instance);
  ASSERT_NE(style, nullptr);
  ASSERT_FALSE(ks::put(t.folders.renderStyles, style) & 2u);
  t.renderStyles.Initialise(t.folders.renderStyles, 17);
  const int lines_style = t.renderStyles.FindEntityIndex("lines under test");
  ASSERT_GE(lines_style, 0);
  rm.setRenderMethod("Standard");
  ASSERT_TRUE(rm.currentRender);
  _data memory = ki::data_ptr(KiDriverFindFromName("kidrvimg"));
  ASSERT_NE(memory.value.ptr, nullptr);
  _data window_driver = ki::data_none();
  ASSERT_FALSE(KiEntityGetVariable(rm.sessionView, ks::kViewDriver, &window_driver) & 2u);
  KtImage *sheet = rm.get_outputImage();
  ASSERT_NE(sheet, nullptr);
  KiImageDeallocateData(sheet);
  sheet->width = kRoomWidth, sheet->height = kRoomHeight, sheet->depth = 24, sheet->format = KI_IMAGE_FORMAT_RGB;
  ASSERT_EQ(KiImageAllocateData(sheet), 0u);
  std::memset(sheet->data, 255, size_t(sheet->row_offset) * kRoomHeight);

  const int type = rm.currentRender->renderType;
  bool (*to_file)() = MyKcExSesmanNotification::render_to_file;
  rm.currentRender->renderType = lines_style;
  g_sheet = sheet;
  MyKcExSesmanNotification::render_to_file = draw_on_the_sheet;
  ASSERT_FALSE(KiEntitySetVariable(rm.sessionView, ks::kViewDriver, &memory) & 2u);
  render_standard(win);
  KiEntitySetVariable(rm.sessionView, ks::kViewDriver, &window_driver);
  MyKcExSesmanNotification::render_to_file = to_file;
  g_sheet = nullptr;
  rm.currentRender->renderType = type;
  EXPECT_TRUE(rm.lastRenderDone);
  *lines = picture_of(sheet);
}

}  // namespace

void save_room_picture(const kitest::Picture &p, const char *name) {
  if (const char *dir = std::getenv("KI_PICTURE_DIR")) kitest::write_ppm(std::string(dir) + "/" + name, p);
}

void render_room_with_style(const std::function<_KtShader *()> &make_instance, kitest::Picture *shaded,
                            kitest::Picture *lines) {
  TestWindow win;
  Room room;
  ASSERT_NO_FATAL_FAILURE(start_engine(room));
  RenderWrapper::renderBody() = nullptr;
  ASSERT_EQ(RenderWrapper::instance().createNotificationHandler(), 0u);
  render_standard(win);
  EXPECT_TRUE(ovKSRenderManager::instance().lastRenderDone);
  *shaded = snapshot();
  if (_KtShader *instance = make_instance())
    render_lines(win, instance, lines);
  else
    ADD_FAILURE() << "no instance of the style";
  KSTerminate();
}

