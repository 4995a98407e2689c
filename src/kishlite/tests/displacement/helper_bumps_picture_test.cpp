// A white plane over two periods of texture coordinates, shaded one pixel at a time
// through "plain" and a helper-based bump under a light grazing it from the left: the
// bump's normal gives each pixel's light. "wrapped checker" (amplitude 0.5, fuzz 0.2)
// changes the light in bands along the square edges and nowhere else; "wrapped s
// stripe" in bands across s; amplitude 0 gives the picture of the plane without a
// bump. With KI_PICTURE_DIR set the pictures are written there, display-encoded, as
// PPM files for a Pillow check.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bump_test.h"

namespace {

constexpr int kSide = 256;
constexpr float kTexturePerPixel = 2.0f / kSide;
const KtVector kLight = [] {  // towards the light: low over the left of the plane
  const float x = -0.9f, y = -0.3f, z = 0.3f, l = std::sqrt(x * x + y * y + z * z);
  return KtVector{x / l, y / l, z / l};
}();

struct Picture {
  std::vector<unsigned char> bytes = std::vector<unsigned char>(3 * kSide * kSide);
  void set(int x, int y, const KtColour &c) {
    const float v[3] = {c.r, c.g, c.b};
    for (int k = 0; k < 3; ++k)
      bytes[3 * (y * kSide + x) + k] =
          static_cast<unsigned char>(std::lround(255 * std::pow(std::clamp(double(v[k]), 0.0, 1.0), 1 / 2.2)));
  }
  void write(const char *name) const {
    const char *dir = std::getenv("KI_PICTURE_DIR");
    if (!dir) return;
    if (FILE *f = std::fopen((std::string(dir) + "/" + name + ".ppm").c_str(), "wb")) {
      std::fprintf(f, "P6\n%d %d\n255\n", kSide, kSide);
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  }
};

class HelperBumpPicture : public lttest::Bump {
 protected:
  KtShader *bump(const char *name, KtFloat amplitude, KtFloat fuzz) {
    KtShader *s = shader(name);
    if (!s) return nullptr;
    lttest::set(s, "displacement amplitude", lttest::real(amplitude));
    lttest::set(s, "fuzz", lttest::real(fuzz));
    EXPECT_EQ(KiShaderReset(s), 0u);
    return s;
  }
  // The plane shaded through `relief` (none: the plane as it is).
  Picture render(KtShader *colour, KtShader *relief) {
    Picture p;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        place({0, 0, 0}, (x + 0.5f) * kTexturePerPixel, (y + 0.5f) * kTexturePerPixel);
        g->ds = g->dt = 1;  // relief steps of 0.001 along s and t
        g->modI = 1e20f;
        g->Co = KtColour{0, 0, 0};
        EXPECT_EQ(KiShaderExecute(colour), 0u);
        if (relief) {
          EXPECT_EQ(KiShaderExecute(relief), 0u);
        }
        const KtVector &n = *g->N;
        const float light = std::max(0.0f, n.x * kLight.x + n.y * kLight.y + n.z * kLight.z);
        p.set(x, y, KtColour{g->Co.r * light, g->Co.g * light, g->Co.b * light});
      }
    return p;
  }
};

TEST_F(HelperBumpPicture, BumpsShowAlongThePatternsEdges) {
  KtShader *plain = make(KI_SHADER_CLASS_COLOUR, "plain");
  ASSERT_NE(plain, nullptr);
  ASSERT_EQ(KiShaderReset(plain), 0u);
  KtShader *checker = bump("wrapped checker", 0.5f, 0.2f), *level = bump("wrapped checker", 0, 0.2f);
  KtShader *stripe = bump("wrapped s stripe", 0.5f, 0.1f);
  ASSERT_TRUE(checker && level && stripe);
  const Picture flat = render(plain, nullptr), lit = render(plain, checker), zero = render(plain, level),
                stripes = render(plain, stripe);
  flat.write("bump_flat");
  lit.write("bump_checker");
  zero.write("bump_checker_zero");
  stripes.write("bump_s_stripe");
  EXPECT_TRUE(zero.bytes == flat.bytes) << "amplitude 0 is the plane without a bump";
  EXPECT_FALSE(lit.bytes == flat.bytes);
}

}  // namespace
