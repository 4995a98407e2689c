// What the bump pictures share: a white plane over two periods of texture
// coordinates, 256 pixels a side, shaded one pixel at a time through a colour and a
// bump under a light grazing it from the left; the bump's normal gives each pixel's
// light. With KI_PICTURE_DIR set a picture is written there, display-encoded, as a
// PPM file for a Pillow check.
#ifndef KI_LT_BUMP_PICTURE_H
#define KI_LT_BUMP_PICTURE_H

#include <cmath>

#include "bump_test.h"
#include "ki_ppm_picture.h"

namespace lttest {

constexpr int kPictureSide = 256;
constexpr float kTexturePerPixel = 2.0f / kPictureSide;
const KtVector kLight = [] {  // towards the light: low over the left of the plane
  const float x = -0.9f, y = -0.3f, z = 0.3f, l = std::sqrt(x * x + y * y + z * z);
  return KtVector{x / l, y / l, z / l};
}();

using Picture = kitest::PpmPicture<kPictureSide>;

class BumpPicture : public lttest::Bump {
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
    for (int y = 0; y < kPictureSide; ++y)
      for (int x = 0; x < kPictureSide; ++x) {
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

}  // namespace lttest

#endif  // KI_LT_BUMP_PICTURE_H
