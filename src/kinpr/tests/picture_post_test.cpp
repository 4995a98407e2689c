// The room of the stroke picture test rendered by the scan-line renderer, then
// redrawn by each post-process of the module, run by the post-process engine. With KI_ROOM_POST_PICTURES set to a
// directory, the input and each result are written there as PPMs for the Pillow
// check.

#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include <deque>

#include "kicolour.h"
#include "kimultit.h"
#include "kishpost.h"
#include "np_post_test.h"

namespace {

using nptest::PostTest;

constexpr KtInt32 kWidth = 320, kHeight = 240;

class RoomPost : public PostTest {
 protected:
  _KtScreenBuffer *bi = nullptr;
  std::deque<_KtShaderReference> nodes;
  void SetUp() override {
    PostTest::SetUp();
    kinpr::post::hooks() = saved;  // the engine's own
    KiInstallModule(KiEntryColourUtilities);
    KiInstallModule(KiEntryMultiThread);
    KiInstallModule(KiEntryPostprocess);
    ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
    KsModuleUpdate("kishpost");
    _data on = ki::data_bool(1);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SCREEN_BUFFER_NO_OUTPUT, &on), 0u);
    std::vector<KtPrim *> room = {
        keep(nptest::mesh({-4, 0, -4, 4, 0, -4, 4, 0, 4, -4, 0, 4}, {4}, {0, 3, 2, 1})),    // floor
        keep(nptest::mesh({-4, 0, -4, 4, 0, -4, 4, 3, -4, -4, 3, -4}, {4}, {0, 1, 2, 3})),  // back wall
        keep(nptest::mesh({-4, 0, -4, -4, 3, -4, -4, 3, 4, -4, 0, 4}, {4}, {0, 1, 2, 3})),  // left wall
        keep(nptest::box(-1, 0, -1.5f, 1.2f, 0.8f, 0)),                                      // table
        keep(nptest::box(2, 0, -3.5f, 3.2f, 1.8f, -2.6f)),                                   // cabinet
    };
    scene(room);
    view(kWidth, kHeight, KI_VIEW_PROJECTION_PERSPECTIVE, KtPoint{2.5f, 2.2f, 6.5f}, KtPoint{-0.5f, 0.8f, -2});
    picture(kWidth, kHeight);
    ASSERT_EQ(KiExecute(0x200002u) & KI_STATUS_FAIL, 0u);
    bi = buffer(kWidth, kHeight, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA, [&](KtNat32 x, KtNat32 y) {
      const unsigned char *p = pixel(KtInt32(x), KtInt32(y));
      return KtColour{p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
    });
  }
  void TearDown() override {
    KiPostprocessListSet(nullptr);
    KiScreenBufferSet(nullptr);
    PostTest::TearDown();
  }
  // The shader alone in the post-process list, run over a copy of the room by the
  // engine's full process; the current buffer afterwards.
  _KtScreenBuffer *engine(KtShader *s) {
    _KtScreenBuffer *sb = KiScreenBufferCopy(bi);
    EXPECT_NE(sb, nullptr);
    buffers.push_back(sb);
    EXPECT_EQ(KiScreenBufferSet(sb), 0u);
    _KtShaderReference &node = nodes.emplace_back();
    node.datum = s, node.next = &node;
    EXPECT_EQ(KiPostprocessListSet(&node), 0u);
    EXPECT_EQ(KiExecute(KI_PROCESS_POSTPROCESS_FULL) & KI_STATUS_FAIL, 0u);
    KiPostprocessListSet(nullptr);
    return KiScreenBufferGet();
  }
  static void write(_KtScreenBuffer *sb, const std::string &name) {
    const char *dir = std::getenv("KI_ROOM_POST_PICTURES");
    if (!dir) return;
    if (std::FILE *f = std::fopen((std::string(dir) + "/" + name + ".ppm").c_str(), "wb")) {
      std::fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
      for (KtInt32 y = 0; y < kHeight; ++y)
        for (KtInt32 x = 0; x < kWidth; ++x) {
          const KtColour c = colour(sb, KtNat32(x), KtNat32(y));
          const unsigned char rgb[3] = {static_cast<unsigned char>(std::clamp(c.r, 0.0f, 1.0f) * 255 + 0.5f),
                                        static_cast<unsigned char>(std::clamp(c.g, 0.0f, 1.0f) * 255 + 0.5f),
                                        static_cast<unsigned char>(std::clamp(c.b, 0.0f, 1.0f) * 255 + 0.5f)};
          std::fwrite(rgb, 1, 3, f);
        }
      std::fclose(f);
    }
  }
  static float intensity(KtColour c) { return std::max({c.r, c.g, c.b}); }
};

TEST_F(RoomPost, EveryPostProcessRedrawsTheRoom) {
  write(bi, "room");
  // The rendered room has dark and light areas.
  int dark = 0, light = 0;
  for (KtNat32 y = 0; y < kHeight; ++y)
    for (KtNat32 x = 0; x < kWidth; ++x) (intensity(colour(bi, x, y)) < 0.35f ? dark : light) += 1;
  ASSERT_GT(dark, 2000);
  ASSERT_GT(light, 2000);

  std::vector<KtFloat> field(2 * size_t(kWidth) * kHeight);
  for (size_t i = 0; i < field.size(); i += 2) field[i] = 0.8f, field[i + 1] = 0.6f;
  for (const char *name :
       {"pen", "line integral convolution", "lowpass filter", "painting", "random grid", "random stipple"}) {
    SCOPED_TRACE(name);
    KtShader *s = shader(name);
    ASSERT_NE(s, nullptr);
    if (std::string(name) == "pen") arg_int(s, "count", 20000), arg_bool(s, "use object colours", false);
    if (std::string(name) == "line integral convolution") arg_ptr(s, "vector field", field.data()), arg_float(s, "integral length", 12);
    if (std::string(name) == "painting") arg_int(s, "mark count", 6000);
    if (std::string(name) == "random stipple") arg_int(s, "dot count", 30000);
    if (std::string(name) == "lowpass filter") arg_float(s, "cutoff frequency", 0.1f), arg_int(s, "filter size", 9);
    _KtScreenBuffer *bo = engine(s);
    ASSERT_NE(bo, nullptr);
    std::string file = name;
    std::replace(file.begin(), file.end(), ' ', '_');
    write(bo, file);
    if (std::string(name) == "pen") {
      // Dark areas take more ink than light ones.
      double ink_dark = 0, ink_light = 0;
      for (KtNat32 y = 0; y < kHeight; ++y)
        for (KtNat32 x = 0; x < kWidth; ++x)
          (intensity(colour(bi, x, y)) < 0.35f ? ink_dark : ink_light) += alpha(bo, x, y);
      EXPECT_GT(ink_dark / dark, 2 * ink_light / light);
    }
    if (std::string(name) == "random grid") {
      // Tiles: the inside of the cells holds colours of the picture, and few of them.
      std::set<std::tuple<float, float, float>> in, tiles;
      for (KtNat32 y = 0; y < kHeight; ++y)
        for (KtNat32 x = 0; x < kWidth; ++x) {
          const KtColour a = colour(bi, x, y), b = colour(bo, x, y);
          in.insert({a.r, a.g, a.b});
          tiles.insert({b.r, b.g, b.b});
        }
      size_t from_picture = 0;
      for (const auto &c : tiles) from_picture += in.count(c);
      EXPECT_GT(from_picture, 100u);
      EXPECT_LT(from_picture, size_t(kWidth) * kHeight / 50);
    }
  }
}

}  // namespace
