// The backgrounds: the colours the plain and graduated backgrounds give across the
// image, and the picture the image background lays over it, its resolution with
// oversampling and who owns the picture.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "ki_image.h"
#include "kidriver.h"
#include "kidrvtga.h"
#include "sl_test.h"

namespace {

// The high half, 0xC, is 12, the number of the fake module that carries the control. Without that
// module there is nothing to answer for it.
constexpr KtNat32 kOversampling = 0xC000Eu;

// These outlast a single test, so SetUp writes 800 by 600 again before each one.
KtNat32 g_view_width = 800, g_view_height = 600;
int g_view_token = 0;
void *fake_view_get() { return &g_view_token; }
KtStatus fake_view_resolution(void *view, KtNat32 *width, KtNat32 *height, KtDouble *aspect) {
  // Answers only for the view that fake_view_get handed out, so code that passes any other pointer
  // gets a failure status and leaves the sizes unwritten. The aspect pointer may be null.
  if (view != &g_view_token) return 0x12;
  *width = g_view_width;
  *height = g_view_height;
  if (aspect) *aspect = 1;
  return 0;
}

// The library with images, a view module that answers the current view's resolution
// and, when asked for, a scan-line renderer whose oversampling level is readable.
struct BackgroundLibrary : kitest::KernelUp {
  // The system starts twice, first with the memory module alone and then with all the rest. Only
  // the second start's status is kept for SetUp to check.
  explicit BackgroundLibrary(bool with_oversampling) {
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    auto &view = kitest::make_fake(9, "kiview");
    view.callbacks = {{0x9043Au, ki::as_func(fake_view_get)}, {0x9041Du, ki::as_func(fake_view_resolution)}};
    KiInstallModule(view.entry());
    if (with_oversampling) {
      auto &scan = kitest::make_fake(12, "kirenstd");
      // The level starts at 1, so a test that sets nothing gets one sample per pixel.
      scan.controls = {{kOversampling, ki::data_nat32(1)}};
      KiInstallModule(scan.entry());
    }
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryDriverTga);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntrySuperLiteShaders);
    start_status = KiSystemStart();
  }
  KtStatus start_status = 0;
};

class Backgrounds : public ::testing::Test {
 protected:
  explicit Backgrounds(bool with_oversampling = true) : lib(with_oversampling) {}
  // Members are initialised in the order they are declared, so the library is up before g asks for
  // the shader globals. Moving g above lib would ask a system that has not been started.
  BackgroundLibrary lib;
  KtShaderGlobals *g = KiShaderGetGlobals();
  void SetUp() override {
    // Only the failure bits count, so a start that ends with a mere warning still lets the tests
    // run.
    ASSERT_EQ(lib.start_status & KI_STATUS_FAIL, 0u);
    ASSERT_NE(g, nullptr);
    g_view_width = 800, g_view_height = 600;
  }
  void TearDown() override {
    // Shaders go before the pictures, because an image background keeps a pixel access open on its
    // picture until it is destroyed.
    for (KtShader *s : made) KiShaderDestroy(s);
    for (KtImage *i : images) {
      KiImageDeallocateData(i);
      KiImageDestroy(i);
    }
  }
  KtShader *make(const char *name) {
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) made.push_back(s);
    return s;
  }
  // Calls one role of a shader directly. The image tests need it for the prerender, which they run
  // by hand between the reset and the first execute. A missing role gives 0x12, so a test that
  // expects 0 fails instead of calling null.
  static KtStatus run(KtShader *s, KtNat32 entry) {
    _data f = ki::data_none();
    if (KiShaderGetEntry(s, entry, &f) != 0 || !f.value.func) return 0x12;
    return reinterpret_cast<KtShaderDataMethod>(f.value.func)(KiShaderGetData(s));
  }
  KtColour shade_at_y(KtShader *s, KtFloat y) {
    g->yi = y;
    // 9 lies outside every colour the tests expect, so a shader that writes nothing is noticed.
    g->Cb = KtColour{9, 9, 9};
    KiShaderExecute(s);
    return g->Cb;
  }
  static _data predefined(KtShader *s, const char *name) {
    _data v = ki::data_none();
    KtBoolean found = 0;
    EXPECT_EQ(KiShaderGetPredefinedArg(s, name, &v, &found), 0u);
    EXPECT_TRUE(found) << name;
    return v;
  }
  static void set_oversampling(KtNat32 n) {
    _data v = ki::data_nat32(n);
    ASSERT_EQ(KiControlSet(kOversampling, &v), 0u);
  }
  // An 8-bit RGB picture whose pixel (x, y) is (x, y, 7) / 255.
  KtImage *picture(int width, int height) {
    // Coordinates are stored as bytes, so width and height must stay at 256 or below for every
    // pixel to be told apart; the largest picture here is 250 by 100. The fixture frees the
    // picture in TearDown, which makes the test, not the shader, its owner.
    KtImage *image = KiImageCreate();
    image->width = width;
    image->height = height;
    image->depth = 24;
    EXPECT_EQ(KiImageAllocateData(image), 0u);
    auto *base = static_cast<unsigned char *>(image->data);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // Rows are stepped by the image's own row_offset, not by 3 times the width, so padding at
        // the end of a row does no harm.
        unsigned char *p = base + static_cast<size_t>(y) * image->row_offset + 3 * static_cast<size_t>(x);
        p[0] = static_cast<unsigned char>(x), p[1] = static_cast<unsigned char>(y), p[2] = 7;
      }
    images.push_back(image);
    return image;
  }
  KtShader *image_background(KtImage *image) {
    KtShader *s = make("image");
    const _data v = ki::data_ptr(image);
    EXPECT_EQ(KiShaderSetArg(s, "image", &v), 0u);
    return s;
  }
  // The picture pixel a background sample shows, from its colour.
  static std::pair<int, int> pixel_of(const KtColour &c) {
    // Blue is 7 in every picture pixel, which tells a real sample from black or from a leftover
    // colour. Adding 0.5 rounds, so 50 / 255 times 255 still gives 50 if the float lands just
    // below it.
    EXPECT_FLOAT_EQ(c.b * 255, 7) << "a picture pixel";
    return {static_cast<int>(c.r * 255 + 0.5f), static_cast<int>(c.g * 255 + 0.5f)};
  }
  std::vector<KtShader *> made;
  std::vector<KtImage *> images;
};

inline void expect_colour(const KtColour &c, KtFloat r, KtFloat gr, KtFloat b, const char *what) {
  EXPECT_FLOAT_EQ(c.r, r) << what;
  EXPECT_FLOAT_EQ(c.g, gr) << what;
  EXPECT_FLOAT_EQ(c.b, b) << what;
}

TEST_F(Backgrounds, GraduatedBlendFromTopToBottom) {
  struct Case {
    const char *name;
    KtFloat y;
    KtColour expected;
  } cases[] = {
      {"graduated", 0, {0, 0, 0}},
      {"graduated", 0.5f, {0.5f, 0.5f, 0.5f}},
      {"graduated", 1, {1, 1, 1}},
      {"graduated three colour", 0, {1, 0, 0}},
      {"graduated three colour", 0.25f, {0.75f, 0.25f, 0.25f}},
      {"graduated three colour", 0.5f, {0.5f, 0.5f, 0.5f}},  // the upper formula's end
      {"graduated three colour", 0.75f, {0.25f, 0.75f, 0.25f}},
      {"graduated three colour", 1, {0, 1, 0}},
  };
  for (const Case &c : cases) {
    KtShader *s = make(c.name);
    ASSERT_EQ(KiShaderReset(s), 0u);
    const std::string what = std::string(c.name) + " at " + std::to_string(c.y);
    expect_colour(shade_at_y(s, c.y), c.expected.r, c.expected.g, c.expected.b, what.c_str());
  }
}

// The uniforms run at a reset after an argument changed, and only then: a colour
// background stays up to date until its arguments change again.
TEST_F(Backgrounds, AResetAfterAChangeGivesTheThreadTheFirstColour) {
  KtShader *plain = make("plain");
  const _data colour = sltest::colour(0.1f, 0.2f, 0.3f);
  ASSERT_EQ(KiShaderSetArg(plain, "colour", &colour), 0u);
  // Nothing is executed before the first check, so a colour other than 9 can only have come from
  // the reset itself.
  g->Cb = KtColour{9, 9, 9};
  ASSERT_EQ(KiShaderReset(plain), 0u);
  expect_colour(g->Cb, 0.1f, 0.2f, 0.3f, "after the reset of plain");
  g->Cb = KtColour{9, 9, 9};
  ASSERT_EQ(KiShaderReset(plain), 0u);
  expect_colour(g->Cb, 9, 9, 9, "a second reset without a change runs nothing");
  const _data other = sltest::colour(0.4f, 0.5f, 0.6f);
  ASSERT_EQ(KiShaderSetArg(plain, "colour", &other), 0u);
  ASSERT_EQ(KiShaderReset(plain), 0u);
  expect_colour(g->Cb, 0.4f, 0.5f, 0.6f, "after the colour changed");
  expect_colour(shade_at_y(plain, 0.7f), 0.4f, 0.5f, 0.6f, "plain shades its colour");
  KtNat32 word = 0;
  KiShaderGetFlags(plain, 4, &word);
  EXPECT_EQ(word & 0xFFu, 2u);
  // No argument is set on this shader: a new instance runs its uniforms at its first reset even
  // so, and the top colour, red, arrives.
  KtShader *three = make("graduated three colour");
  g->Cb = KtColour{9, 9, 9};
  ASSERT_EQ(KiShaderReset(three), 0u);
  expect_colour(g->Cb, 1, 0, 0, "after the reset of graduated three colour");
}

TEST_F(Backgrounds, ImageShowsThePictureRepeatedAtFullResolution) {
  KtShader *s = image_background(picture(100, 50));
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(predefined(s, "wrapped x resolution").value.int32, 100);
  EXPECT_EQ(predefined(s, "wrapped y resolution").value.int32, 50);
  // The prerender has to follow the reset, since it is what settles the resolution and the way
  // positions are read.
  ASSERT_EQ(run(s, KI_SHADER_ENTRY_PRERENDER), 0u);
  struct Case {
    int x, y, px, py;
  } cases[] = {{150, 70, 50, 20}, {0, 0, 0, 0}, {99, 49, 99, 49}, {100, 50, 0, 0}, {-1, 0, 0xFFFFFFFFu % 100, 0}};  // wrapped as unsigned indexes
  for (const Case &c : cases) {
    g->xp = c.x, g->yp = c.y;
    KiShaderExecute(s);
    EXPECT_EQ(pixel_of(g->Cb), std::make_pair(c.px, c.py)) << c.x << ", " << c.y;
  }
}

TEST_F(Backgrounds, ImageWithOversamplingSpreadsTheReducedResolution) {
  KtShader *s = image_background(picture(250, 100));
  ASSERT_EQ(KiShaderReset(s), 0u);
  set_oversampling(2);
  ASSERT_EQ(run(s, KI_SHADER_ENTRY_PRERENDER), 0u);
  const KtShaderData *d = static_cast<KtShaderData *>(KiShaderGetData(s));
  // Uniforms 0 and 1 hold the view's size divided by the level, 800 / 2 and 600 / 2. Uniform 2 is
  // 0 when the position comes from xi and yi instead of xp and yp, and uniform 3 is the level.
  EXPECT_EQ(d->uniforms[0].value.nat32, 400u);
  EXPECT_EQ(d->uniforms[1].value.nat32, 300u);
  EXPECT_EQ(d->uniforms[2].value.boolean, 0u);
  EXPECT_EQ(d->uniforms[3].value.nat32, 2u);
  struct Case {
    KtFloat xi, yi;
    int px, py;
  } cases[] = {
      {0.5f, 0.25f, 200, 75},
      {0.999f, 0.999f, 399 % 250, 299 % 100},  // wrapped
      {-0.5f, -1e30f, 0, 0},                   // clamped below
      {1e30f, 0, static_cast<int>(0xFFFFFFFFu % 250u), 0},  // beyond 32 bits: the largest index
  };
  // Were these read, every case would show pixel (1, 1), which none of them expects.
  g->xp = g->yp = 1;  // not read
  for (const Case &c : cases) {
    g->xi = c.xi;
    g->yi = c.yi;
    KiShaderExecute(s);
    EXPECT_EQ(pixel_of(g->Cb), std::make_pair(c.px, c.py)) << c.xi << ", " << c.yi;
  }
  // Back at 1 the samples' own pixel positions are read again.
  set_oversampling(1);
  // The level is taken over in the prerender, so changing the control shows only after another run
  // of it.
  ASSERT_EQ(run(s, KI_SHADER_ENTRY_PRERENDER), 0u);
  EXPECT_EQ(d->uniforms[2].value.boolean, 1u);
  EXPECT_EQ(d->uniforms[3].value.nat32, 1u);
  g->xp = 3, g->yp = 4;
  KiShaderExecute(s);
  EXPECT_EQ(pixel_of(g->Cb), std::make_pair(3, 4));
  // A level of 0 would divide by zero: it counts as 1.
  set_oversampling(0);
  ASSERT_EQ(run(s, KI_SHADER_ENTRY_PRERENDER), 0u);
  EXPECT_EQ(d->uniforms[0].value.nat32, 800u);
  EXPECT_EQ(d->uniforms[3].value.nat32, 1u);
}

TEST_F(Backgrounds, ImageWithoutAPictureIsBlack) {
  KtShader *s = make("image");
  const _data file = ki::data_string("/nonexistent/background.tga");
  // One shader goes through both rounds, first without a name and then with a name that cannot be
  // opened. The reset must return 0 each time: a missing picture is no error, just black.
  for (bool with_file : {false, true}) {
    if (with_file) {
      ASSERT_EQ(KiShaderSetArg(s, "file name", &file), 0u);
    }
    ASSERT_EQ(KiShaderReset(s), 0u);
    ASSERT_EQ(run(s, KI_SHADER_ENTRY_PRERENDER), 0u);
    EXPECT_EQ(predefined(s, "wrapped x resolution").value.int32, 0);
    EXPECT_EQ(predefined(s, "shader image ptr").value.ptr, nullptr);
    EXPECT_EQ(predefined(s, "shader image file").value.string, nullptr);
    // White beforehand shows that the shader really writes black and does not merely leave the
    // colour alone.
    g->Cb = KtColour{1, 1, 1};
    KiShaderExecute(s);
    expect_colour(g->Cb, 0, 0, 0, with_file ? "unreadable file" : "no picture");
  }
}

TEST_F(Backgrounds, AGivenImageWinsAndStaysTheCallers) {
  KtImage *image = picture(4, 4);
  image->codec = KI_IMAGE_CODEC_JPEG;  // an image with a codec counts its pixel accesses
  KtShader *s = image_background(image);
  const _data file = ki::data_string("/nonexistent/background.tga");
  ASSERT_EQ(KiShaderSetArg(s, "file name", &file), 0u);
  // Three resets in a row would leave a count of 3 if each one kept its access open. The count of
  // 1 checked below is the access of the last reset.
  for (int reset = 0; reset < 3; ++reset) ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(predefined(s, "shader image ptr").value.ptr, image);
  EXPECT_EQ(predefined(s, "shader image file").value.string, nullptr);
  // Every reset ended the pixel access it began.
  EXPECT_EQ(image->access_count, 1);
  // The shader is destroyed by hand here, so it must leave the list first or TearDown would
  // destroy it again. Clearing the whole list is enough because it is the only shader made so far.
  made.clear();
  KiShaderDestroy(s);
  EXPECT_EQ(image->access_count, 0);
  EXPECT_EQ(image->width, 4);  // still the caller's, and alive
  KtColour c{};
  EXPECT_EQ(KiImageGetPixelExt(image, 1, 2, &c), 0u);
  EXPECT_EQ(pixel_of(c), std::make_pair(1, 2));
  EXPECT_EQ(image->access_count, 0);
  // The pixels are plain 24-bit data and the codec was set only to switch the counting on, so it
  // is taken off again before TearDown frees the picture.
  image->codec = 0;
}

// A 24-bit uncompressed TGA of the picture, rows top first.
void write_tga(const std::string &path, int width, int height) {
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  unsigned char header[18] = {};
  header[2] = 2;
  // TGA stores sizes as 16 bits, low byte first: a width of 6 gives the bytes 6 and 0.
  header[12] = static_cast<unsigned char>(width), header[13] = static_cast<unsigned char>(width >> 8);
  header[14] = static_cast<unsigned char>(height), header[15] = static_cast<unsigned char>(height >> 8);
  header[16] = 24;
  header[17] = 0x20;  // top-left origin
  std::fwrite(header, 1, sizeof header, f);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // TGA pixels are stored blue, green, red. Writing 7, y, x therefore reads back as (x, y, 7),
      // the pattern pixel_of expects.
      const unsigned char bgr[3] = {7, static_cast<unsigned char>(y), static_cast<unsigned char>(x)};
      std::fwrite(bgr, 1, 3, f);
    }
  std::fclose(f);
}

TEST_F(Backgrounds, APictureReadFromTheFileBelongsToTheInstance) {
  // The process id in the name keeps test processes that run at the same time from overwriting
  // each other's file.
  const std::string file = (std::filesystem::temp_directory_path() /
                            ("sl_background_" + std::to_string(::getpid()) + ".tga")).string();
  write_tga(file, 6, 3);
  KtShader *s = make("image");
  const _data name = ki::data_string(file.c_str());
  ASSERT_EQ(KiShaderSetArg(s, "file name", &name), 0u);
  for (int reset = 0; reset < 2; ++reset) {  // the second reset frees the first picture and reads again
    ASSERT_EQ(KiShaderReset(s), 0u);
    EXPECT_EQ(predefined(s, "wrapped x resolution").value.int32, 6);
    EXPECT_EQ(predefined(s, "wrapped y resolution").value.int32, 3);
    // The text is compared, not the pointer, because the instance keeps its own copy of the name.
    EXPECT_STREQ(predefined(s, "shader image file").value.string, file.c_str());
  }
  ASSERT_EQ(run(s, KI_SHADER_ENTRY_PRERENDER), 0u);
  // The picture is 6 by 3, so x = 8 wraps to 2 and y = 1 stays.
  g->xp = 8, g->yp = 1;
  KiShaderExecute(s);
  EXPECT_EQ(pixel_of(g->Cb), std::make_pair(2, 1));
  std::remove(file.c_str());
  // The instance's picture and name copy go with it (the sanitiser checks for leaks).
}

// The modules are installed while the fixture is being constructed, so leaving one out needs a
// class of its own; a test body would be too late.
class BackgroundsWithoutOversampling : public Backgrounds {
 protected:
  BackgroundsWithoutOversampling() : Backgrounds(false) {}
};

// With no scan-line renderer to ask, the image is taken at one sample per pixel.
TEST_F(BackgroundsWithoutOversampling, ImageCountsAnUnreadableLevelAsOne) {
  KtShader *s = image_background(picture(100, 50));
  ASSERT_EQ(KiShaderReset(s), 0u);
  KtShaderData *d = static_cast<KtShaderData *>(KiShaderGetData(s));
  // 77 is planted so that the 1 checked below must have been written by the prerender and cannot
  // be a value left from before.
  d->uniforms[3].value.nat32 = 77;
  ASSERT_EQ(run(s, KI_SHADER_ENTRY_PRERENDER), 0u);
  EXPECT_EQ(d->uniforms[0].value.nat32, 800u);
  EXPECT_EQ(d->uniforms[1].value.nat32, 600u);
  EXPECT_EQ(d->uniforms[2].value.boolean, 1u);
  EXPECT_EQ(d->uniforms[3].value.nat32, 1u);
  g->xp = 150, g->yp = 70;
  KiShaderExecute(s);
  EXPECT_EQ(pixel_of(g->Cb), std::make_pair(50, 20));
}

}  // namespace
