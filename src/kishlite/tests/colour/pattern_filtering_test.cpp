// What the footprint-filtered patterns share: a full entry whose cost does not grow
// with the footprint (the box averages are integrated, not summed over cells), and
// a receding checker plane that fades to its mean grey towards the horizon instead
// of breaking into moire.

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "ki_image_tools.h"
#include "lt_footprint_test.h"
#include "lt_test.h"

namespace {

using lttest::Footprint;

constexpr KtNat32 kFull = KI_SHADER_ENTRY_FULL;

class PatternFiltering : public lttest::Lite {};

// The best of a few timings of n full samples over footprints of `width` texture
// units round points spread over many periods.
double seconds_per_batch(KtShader *s, KtShaderGlobals *g, float width) {
  constexpr int kSamples = 2000, kTries = 5;
  double best = 1e9;
  for (int k = 0; k < kTries; ++k) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kSamples; ++i) {
      const float x = 0.37f * i - 300, y = 0.53f * i - 400;
      Footprint::around(x, y, width, width);
      g->s = x, g->t = y;
      KiShaderExecuteEntry(s, kFull, nullptr);
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

TEST_F(PatternFiltering, TheFullEntriesCostTheSameAtEveryFootprintWidth) {
  const struct {
    KtNat32 class_id;
    const char *name;
    float period;
  } shaders[] = {{KI_SHADER_CLASS_COLOUR, "wrapped checker", 1},      {KI_SHADER_CLASS_TRANSPARENCY, "wrapped checker", 1},
                 {KI_SHADER_CLASS_COLOUR, "wrapped brick", 1.1f},      {KI_SHADER_CLASS_COLOUR, "wrapped grid", 1},
                 {KI_SHADER_CLASS_TRANSPARENCY, "wrapped grid", 1},    {KI_SHADER_CLASS_TRANSPARENCY, "wrapped square", 1}};
  Footprint f;
  for (const auto &sh : shaders) {
    SCOPED_TRACE(sh.name);
    KtShader *s = make(sh.class_id, sh.name);
    ASSERT_EQ(KiShaderReset(s), 0u);
    std::vector<double> t;
    for (float periods : {0.01f, 0.3f, 3.0f, 300.0f}) t.push_back(seconds_per_batch(s, g, periods * sh.period));
    const double lo = *std::min_element(t.begin(), t.end()), hi = *std::max_element(t.begin(), t.end());
    EXPECT_LT(hi, 3 * lo) << t[0] << " " << t[1] << " " << t[2] << " " << t[3];
  }
}

// A ground plane seen from a camera 1 unit above it, looking along it: row y of a
// w x h picture (counted from the horizon down) has the slope v below the horizon
// and meets the plane at t = 1 / v; across, a pixel spans t / w of s, and along, a
// row spans dv / v^2 of t. Each pixel takes the entry's colour display-encoded with
// gamma 2.2.
struct Plane {
  static constexpr int kWidth = 320, kHeight = 160;
  static constexpr float kSlopes = 0.5f;  // the slope of the picture's bottom row
  kitest::Picture picture;
  Plane() {
    picture.width = kWidth;
    picture.height = kHeight;
    picture.rgb.assign(static_cast<size_t>(kWidth) * kHeight * 3, 0);
  }
  void render(KtShader *shader, KtShaderGlobals *g, KtNat32 entry) {
    constexpr float dv = kSlopes / kHeight;
    for (int y = 0; y < kHeight; ++y) {
      const float v = (y + 0.5f) * dv, t = 1 / v;
      for (int x = 0; x < kWidth; ++x) {
        const float s = ((x + 0.5f) / kWidth - 0.5f) * t + 0.3f;
        Footprint::around(s, t, t / kWidth, dv / (v * v));
        g->s = s, g->t = t;
        KiShaderExecuteEntry(shader, entry, nullptr);
        put(x, y, g->Co.r);
      }
    }
  }
  void put(int x, int y, float linear) {
    const auto level =
        static_cast<unsigned char>(std::lround(255 * std::pow(std::clamp(linear, 0.0f, 1.0f), 1 / 2.2)));
    unsigned char *p = picture.rgb.data() + (static_cast<size_t>(y) * kWidth + x) * 3;
    p[0] = p[1] = p[2] = level;
  }
  // The largest distance, in levels, from the display level of the mean (half of
  // white) over the rows nearest the horizon.
  int spread_near_horizon(int rows) const {
    const int grey = static_cast<int>(std::lround(255 * std::pow(0.5, 1 / 2.2)));
    int spread = 0;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < kWidth; ++x)
        spread = std::max(spread, std::abs(picture.rgb[(static_cast<size_t>(y) * kWidth + x) * 3] - grey));
    return spread;
  }
  // Written where KI_PICTURES names a folder, to be looked at.
  void keep(const char *name) const {
    if (const char *dir = std::getenv("KI_PICTURES")) kitest::write_tga(std::string(dir) + "/" + name, picture);
  }
};

// Towards the horizon the squares shrink below a pixel: filtered, the rows there are
// the board's mean grey; point sampled (the preview), they alias into moire.
TEST_F(PatternFiltering, ARecedingCheckerPlaneFadesToGreyWithoutMoire) {
  KtShader *s = make(KI_SHADER_CLASS_COLOUR, "wrapped checker");
  ASSERT_EQ(KiShaderReset(s), 0u);
  Footprint f;
  Plane filtered, sampled;
  filtered.render(s, g, kFull);
  sampled.render(s, g, KI_SHADER_ENTRY_PREVIEW);
  filtered.keep("wrapped_checker_plane.tga");
  sampled.keep("wrapped_checker_plane_point.tga");
  // The rows where a row of pixels spans two periods or more along t.
  constexpr int kHorizonRows = 12;
  EXPECT_LE(filtered.spread_near_horizon(kHorizonRows), 10);
  EXPECT_GT(sampled.spread_near_horizon(kHorizonRows), 100) << "the check sees aliasing";
  // Near the camera the squares are large and keep their colours.
  EXPECT_GT(filtered.spread_near_horizon(Plane::kHeight), 150);
}

}  // namespace
