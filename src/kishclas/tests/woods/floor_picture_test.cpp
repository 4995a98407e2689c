// A floor plane over 2.4 x 2.4 units of texture coordinates (256 pixels, s across, t
// down) coloured by "wrapped oak floor" through its point entry, once for each plank
// layout, beside a mask of where the layout's 2D texture space puts the grooves. With
// KI_PICTURE_DIR set both are written there, display-encoded, as PPM files for a
// Pillow check.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "woods/cs_floor.h"
#include "cs_units.h"
#include "ki_texture.h"

namespace {

constexpr int kSide = 256;
constexpr float kTexturePerPixel = 2.4f / kSide;

struct Picture {
  std::vector<unsigned char> bytes = std::vector<unsigned char>(3 * kSide * kSide);
  void set(int x, int y, const KtColour &c) {
    const float v[3] = {c.r, c.g, c.b};
    for (int k = 0; k < 3; ++k)
      bytes[3 * (y * kSide + x) + k] =
          static_cast<unsigned char>(std::lround(255 * std::pow(std::clamp(double(v[k]), 0.0, 1.0), 1 / 2.2)));
  }
  void write(const std::string &name) const {
    const char *dir = std::getenv("KI_PICTURE_DIR");
    if (!dir) return;
    if (FILE *f = std::fopen((std::string(dir) + "/" + name + ".ppm").c_str(), "wb")) {
      std::fprintf(f, "P6\n%d %d\n255\n", kSide, kSide);
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  }
};

class FloorPicture : public cstest::Units {};

TEST_F(FloorPicture, EveryLayoutShowsItsPlanks) {
  for (KtNat32 layout = KI_TEXTURE_SPACE_2D_SQUARES; layout <= KI_TEXTURE_SPACE_2D_LADDER; ++layout) {
    KtShader *s = make("wrapped oak floor");
    ASSERT_NE(s, nullptr);
    const _data type = ki::data_word(KI_TYPE_ENUM, layout), length = ki::data_float(0.6f),
                width = ki::data_float(0.15f), strips = ki::data_nat32(2), groove = ki::data_float(0.02f);
    ASSERT_EQ(KiShaderSetArg(s, "replication type", &type), 0u);
    ASSERT_EQ(KiShaderSetArg(s, "plank length", &length), 0u);
    ASSERT_EQ(KiShaderSetArg(s, "plank width", &width), 0u);
    ASSERT_EQ(KiShaderSetArg(s, "strips", &strips), 0u);
    ASSERT_EQ(KiShaderSetArg(s, "groove width", &groove) & KI_STATUS_FAIL, 0u);
    ASSERT_EQ(KiShaderReset(s), 0u);
    auto *d = cstest::data_of(s);
    auto *ts = static_cast<KtTextureSpace2D *>(d->uniforms[cs::floor::kTextureSpace].value.ptr);
    const KtHPoint border = d->uniforms[6 + cs::floor::kReplParam4].value.hpoint;
    Picture floor, mask;
    int grooves = 0;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        g->s = (x + 0.5f) * kTexturePerPixel;
        g->t = (y + 0.5f) * kTexturePerPixel;
        KiShaderExecuteEntry(s, KI_SHADER_ENTRY_PREVIEW, nullptr);
        floor.set(x, y, g->Co);
        KtFloat ps = g->s, pt = g->t;
        KiTextureSpace2DTransform(ts, &ps, &pt, nullptr, nullptr, nullptr, nullptr, nullptr);
        const bool in_groove = ps < border.x || ps > 1 - border.x || pt < border.y || pt > 1 - border.y;
        grooves += in_groove;
        mask.set(x, y, in_groove ? KtColour{1, 1, 1} : KtColour{0, 0, 0});
      }
    EXPECT_GT(grooves, 0) << layout;
    floor.write("floor_" + std::to_string(layout));
    mask.write("floor_grooves_" + std::to_string(layout));
  }
}

}  // namespace
