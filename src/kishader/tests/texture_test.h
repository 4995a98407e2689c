// The texture tests' ground: a kernel with the driver module and the TGA file driver
// before the shading module, images of any depth and row stride filled from a
// function of the texel, TGA files written by hand, sampling at a given s and t, a
// footprint handed out by an anti-aliasing context of the test's own, and the
// independent references the textures are checked against.
#ifndef KI_TEXTURE_TEST_H
#define KI_TEXTURE_TEST_H

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ki_image.h"
#include "ki_texture.h"
#include "kidrvtga.h"
#include "shading_test.h"
#include "si_texture.h"

namespace textest {

// The value of channel c of texel (x, y), 0 to 255 for 8-bit images.
using Texel = std::function<double(int x, int y, int c)>;

class TextureTest : public ::testing::Test {
 public:
  shadetest::Kernel kernel{shadetest::Modules{.images = true}};
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    KiInstallModule(KiEntryDriverTga);
    ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  }
};

// An image of the depth (8, 24 or 32 bits, or 96 for float RGB) with rows `pad`
// bytes longer than its pixels; an 8-bit image of depth 24 or 32 is RGB.
KtImage *make_image(int width, int height, int depth, const Texel &texel, int pad = 0, const char *name = nullptr);
// Gives an 8-bit image the texel table of `value` (each byte's float), which the
// image owns from then on; false when it could not be set.
bool give_texel_table(KtImage *image, float (*value)(int byte));
// A texture of the kind the mode bit 0x001 chooses: summed-area tables when sat.
KtTexture *make_texture(int width, int height, int depth, const Texel &texel, KtNat32 channels, bool sat = true);
// A 24-bit TGA file of the texels, rows top first.
void write_tga(const std::string &path, int width, int height, const Texel &texel);

// Point and area samples at (s, t) of the calling thread's globals.
std::vector<float> point(KtTexture *t, double s, double tc, KtNat32 count = 3, KtStatus *status = nullptr);
std::vector<float> area(KtTexture *t, double s, double tc, KtNat32 count = 3, KtStatus *status = nullptr);

inline KtStatus set(KtNat32 key, _data v) { return KiControlSet(key, &v); }
inline KtStatus set_nat32(KtNat32 key, KtNat32 v) { return set(key, ki::data_nat32(v)); }
inline KtStatus set_bool(KtNat32 key, KtBoolean v) { return set(key, ki::data_bool(v)); }
inline KtStatus set_mode(KtBitfield mode) { return set(KI_CTL_SHADING_ANTIALIASING_MODE, ki::data_bits(mode)); }

// An anti-aliasing context that hands out the rectangles given, installed for eye
// samples while alive, with the thread inside an eye sample. It remembers the method
// and clamp of the last query.
class FixedFootprint {
 public:
  explicit FixedFootprint(std::vector<KtSTRect> rects, KtNat32 index = KI_AA_INDEX_EYE);
  ~FixedFootprint();
  void set(std::vector<KtSTRect> rects) { rects_ = std::move(rects); }
  KtInt32 method = -1;
  KtBoolean clamp = 0;
  KtNat32 asked = 0;  // the count asked for
  int queries = 0;
  KtAAContext *context() const { return ctx_; }

 private:
  static KtStatus decompose(KtAAContext *ctx, KtInt32 method, KtDouble tolerance, KtBoolean clamp, KtNat32 *count,
                            KtSTRect **rectangles);
  std::vector<KtSTRect> rects_, handed_;
  KtAAContext *ctx_ = nullptr;
  KtAAContext *saved_ = nullptr;
  KtNat32 index_;
  KtNat32 saved_index_ = 0;
};

// The exact mean of the texels over [s0, s1] x [t0, t1] in texture units (inside one
// period), each texel a box of constant value: the reference of summed-area sums.
double box_mean(int width, int height, const Texel &texel, int c, double s0, double s1, double t0, double t1);
// The same sum by a fine grid of the nearest-texel model (a check of box_mean).
double fine_mean(int width, int height, const Texel &texel, int c, double s0, double s1, double t0, double t1,
                 int steps);

// An independent dense mip-map pyramid of one channel: levels[0] the texels, each
// next level the box halving of the one before, to 1 x 1.
struct Pyramid {
  std::vector<int> widths, heights;
  std::vector<std::vector<double>> levels;  // finest first
};
Pyramid box_pyramid(int width, int height, const Texel &texel, int c, bool floats);

}  // namespace textest

#endif
