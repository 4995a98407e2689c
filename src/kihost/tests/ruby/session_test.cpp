// A session as the user has it, through the stand-in's Ruby on the rendering system
// the build made: renders of the example room before and after a change in a dialog.
// It runs in a process of its own: the rendering system it starts stays up.
#include <gtest/gtest.h>

#include <string>

#include "my_plugin.hpp"
#include "my_ui.hpp"
#include "ruby_harness.hpp"

namespace {

// The mean brightness of a picture's lowest quarter, where the example room's floor is.
double floor_brightness(const std::string &path) {
  ui::Picture p;
  if (!ui::loadPicture(path, &p) || p.width <= 0 || p.height <= 0) return -1;
  double sum = 0;
  std::size_t n = 0;
  for (int y = p.height * 3 / 4; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x, ++n) {
      const unsigned char *px = &p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4];
      sum += px[0] + px[1] + px[2];
    }
  return sum / (3.0 * static_cast<double>(n));
}

// The example room rendered, the lighting dialog with natural light off and OK, the
// room rendered again.
TEST(ScriptedSession, NaturalLightOffDarkensTheRoomsFloor) {
  Ruby r;
  RenderWrapper::renderBody() = nullptr;
  const std::string dir = temp_dir();
  auto render = [&](const std::string &out) {
    return r.eval("Vemra.run(['render', '" KIHOST_EXAMPLE_ROOM "', '--quality', 'preview', '--quiet', '-o', '" + out +
                  "'], '" KIHOST_ROOT "')");
  };
  ASSERT_EQ(render(dir + "/before.png"), "0");
  EXPECT_EQ(r.eval("VemraHost.dialog_press('lighting OK')"), "false");  // no dialog runs yet
  r.eval("MyExt.CVDoCorvaneLighting()");
  EXPECT_EQ(r.eval("VemraHost.dialog_check('natural light', false)"), "true");
  EXPECT_EQ(r.eval("VemraHost.dialog_press('materials OK')"), "false");  // not the dialog that runs
  EXPECT_EQ(r.eval("VemraHost.dialog_press('lighting OK')"), "true");
  EXPECT_FALSE(ovLightingManager::instance().naturalLightsOn());
  ASSERT_EQ(render(dir + "/after.png"), "0");
  const double before = floor_brightness(dir + "/before.png"), after = floor_brightness(dir + "/after.png");
  ASSERT_GT(before, 0);
  EXPECT_LT(after, before - 5) << before << " then " << after;
}

}  // namespace
