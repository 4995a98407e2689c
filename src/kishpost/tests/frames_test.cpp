// Frame averaging into the current screen buffer, and writing the buffer to a file
// through a named image driver (also as the "average frames" and "archive"
// post-processes).

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ki_shpost.hpp"
#include "kidriver.h"
#include "kidrvtga.h"
#include "kidrvtif.h"
#include "pp_test.h"

namespace pptest {
namespace {

namespace fs = std::filesystem;

KtColour grey(KtFloat v) { return KtColour{v, v, v}; }

// The fixture asks nothing more of the kernel than a start without the failure bit. Averaging has
// no target argument: ks_sp_mblur_image() writes into whichever buffer is current, so the tests
// make the target with current() first and then the source with other(), which must not take its
// place.
class FramesTest : public PostTest {
 protected:
  void SetUp() override { ASSERT_EQ(kernel.start & KI_STATUS_FAIL, 0u); }
  // A buffer that is not current.
  _KtScreenBuffer *other(KtNat32 w, KtNat32 h, KtColour c, KtScreenBufferVal planes = KI_SCREEN_BUFFER_COLOUR) {
    // current() leaves the buffer it makes as the current one, so the one before it is noted here
    // and put back afterwards. Without that the source would be averaged into itself and the
    // target would keep its old pixels.
    _KtScreenBuffer *before = KiScreenBufferGet();
    _KtScreenBuffer *sb = current(w, h, [c](KtNat32, KtNat32) { return c; }, planes);
    KiScreenBufferSet(before);
    return sb;
  }
};

// The expected value is (old * n + new) / (n + 1), where n frames are already in the average. For
// n = 3 that is (0.4 * 3 + 0.8) / 4 = 0.5, and for n = 1 it is (0 + 1) / 2 = 0.5. With n = 0 the
// old 0.9 weighs nothing and the new value is taken as it is.
TEST_F(FramesTest, AveragingWeighsTheOldAverageByTheFramesInIt) {
  struct Case {
    KtNat32 accumulated;
    KtFloat old_value, new_value, expected;
  };
  for (const Case &c : {Case{0, 0.9f, 0.2f, 0.2f}, Case{3, 0.4f, 0.8f, 0.5f}, Case{1, 0.0f, 1.0f, 0.5f}}) {
    _KtScreenBuffer *target = current(4, 3, [&](KtNat32, KtNat32) { return grey(c.old_value); });
    _KtScreenBuffer *source = other(4, 3, grey(c.new_value));
    // As the tests here use them, the arguments after the source are the frames already in the
    // average, dithering, showing the result, batch mode, and the number of rows between two
    // showings.
    EXPECT_EQ(ks_sp_mblur_image(source, c.accumulated, 0, 0, 1, 1), 0u);
    for (const KtColour &p : pixels(target)) EXPECT_FLOAT_EQ(p.g, c.expected) << "accumulated " << c.accumulated;
  }
}

// The source covers columns 0 to 319 and rows 0 to 239 of the larger target. Pixel (319, 239) is
// the last one covered; (320, 0) and (0, 240) lie one step outside in either direction and keep
// their 0.
TEST_F(FramesTest, BuffersOfDifferentSizesAreAveragedOverTheirCommonCorner) {
  _KtScreenBuffer *target = current(640, 480, [](KtNat32, KtNat32) { return grey(0); });
  _KtScreenBuffer *source = other(320, 240, grey(1));
  ASSERT_EQ(ks_sp_mblur_image(source, 0, 0, 0, 1, 1), 0u);
  EXPECT_FLOAT_EQ(pixel(target, 319, 239).r, 1.0f);
  EXPECT_FLOAT_EQ(pixel(target, 0, 0).r, 1.0f);
  EXPECT_FLOAT_EQ(pixel(target, 320, 0).r, 0.0f);
  EXPECT_FLOAT_EQ(pixel(target, 0, 240).r, 0.0f);
  EXPECT_FLOAT_EQ(pixel(target, 639, 479).r, 0.0f);
}

TEST_F(FramesTest, DitheringIntoAnEmptyAverageTakesTheSourceAndItsWeights) {
  // Nine pixels a side is one more than the period of eight, so column 8 and row 8 exist to be
  // compared with column 0 and row 0.
  _KtScreenBuffer *target =
      current(9, 9, [](KtNat32, KtNat32) { return grey(0.7f); }, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA);
  const _data zero = ki::data_float(0);
  // An alpha of 0 says that nothing has been averaged into the pixel yet. The old 0.7 then has no
  // weight and the source colour comes through exactly, although the call names 5 accumulated
  // frames.
  ASSERT_EQ(KiScreenBufferClear(target, KI_SCREEN_BUFFER_ALPHA, &zero), 0u);
  _KtScreenBuffer *source = other(9, 9, KtColour{0.25f, 0.5f, 0.75f});
  ASSERT_EQ(ks_sp_mblur_image(source, 5, 1, 0, 1, 1), 0u);
  std::vector<KtFloat> weights;
  for (KtNat32 y = 0; y < 9; ++y)
    for (KtNat32 x = 0; x < 9; ++x) {
      const KtColour c = pixel(target, x, y);
      EXPECT_FLOAT_EQ(c.r, 0.25f);
      EXPECT_FLOAT_EQ(c.b, 0.75f);
      _data a = ki::data_none();
      ASSERT_EQ(KiScreenBufferGetPixel(target, KI_SCREEN_BUFFER_ALPHA, x, y, &a), 0u);
      // The dithered weight lies around 1: from 0.5 up to 0.5 + 255/256 = 1.49609375. It is stored
      // in the alpha plane as the weight the pixel now has.
      EXPECT_GE(a.value.flt, 0.5f);
      EXPECT_LE(a.value.flt, 1.49609375f);
      weights.push_back(a.value.flt);
    }
  // The table repeats every 8 pixels and is not flat.
  EXPECT_FLOAT_EQ(weights[0], weights[8]);
  // The weights were pushed row by row, so index y * 9 + x belongs to pixel (x, y): 8 is the ninth
  // pixel of the first row and 8 * 9 the first pixel of the ninth row.
  EXPECT_FLOAT_EQ(weights[0], weights[8 * 9]);
  EXPECT_NE(*std::min_element(weights.begin(), weights.end()), *std::max_element(weights.begin(), weights.end()));
}

TEST_F(FramesTest, TheAverageIsShownOnlyOutsideBatchMode) {
  current(4, 4, [](KtNat32, KtNat32) { return grey(0); });
  _KtScreenBuffer *source = other(4, 4, grey(1));
  // The counter of rows sent to the display runs on between calls, so it is zeroed once the
  // buffers exist. The first call must leave it at 0, and that lets the second call be counted
  // from there without another reset.
  g_rows = 0;
  ASSERT_EQ(ks_sp_mblur_image(source, 1, 0, 1, 1, 1), 0u);
  EXPECT_EQ(g_rows.load(), 0) << "batch mode sends nothing";
  ASSERT_EQ(ks_sp_mblur_image(source, 1, 0, 1, 0, 2), 0u);
  // With a step of 2, a buffer of 4 rows is shown after row 0, after row 2 and at the end. A
  // showing sends the whole buffer, which gives 3 * 4 = 12 rows.
  EXPECT_EQ(g_rows.load(), 3 * 4) << "after rows 0 and 2, and once at the end";
}

// The target has a colour plane only, so neither the old weight can be read nor the new one
// written. That makes one diagnostic of both kinds for the 3 * 2 = 6 pixels. The colours still
// change: with no weight read, the old 0.9 counts for nothing and the source's 0.1 is taken.
TEST_F(FramesTest, DitheringWithoutAnAlphaPlaneRaisesAReadAndAWriteForEveryPixel) {
  _KtScreenBuffer *target = current(3, 2, [](KtNat32, KtNat32) { return grey(0.9f); });
  _KtScreenBuffer *source = other(3, 2, grey(0.1f));
  kitest::DiagnosticCapture diags;
  ks_sp_mblur_image(source, 4, 1, 0, 1, 1);
  EXPECT_EQ(diags.numbered(KI_DIAG_POSTPROCESS_STENCIL_READ).size(), 6u);
  EXPECT_EQ(diags.numbered(KI_DIAG_POSTPROCESS_STENCIL_WRITE).size(), 6u);
  for (const KtColour &p : pixels(target)) EXPECT_FLOAT_EQ(p.r, 0.1f);
}

TEST_F(FramesTest, AveragingASourceWithoutColourLeavesTheTarget) {
  _KtScreenBuffer *target = current(2, 2, [](KtNat32, KtNat32) { return grey(0.3f); });
  // Built by hand because the source needs a depth plane and no colour plane. The size matches the
  // target's, so the missing colour is the one thing left to refuse.
  _KtScreenBuffer *depth_only = KiScreenBufferCreate();
  buffers.push_back(depth_only);
  const KtNat32 size[2] = {2, 2};
  _data v = ki::data_ptr(size);
  KiScreenBufferSetControl(depth_only, KI_CONTROL_SCREEN_BUFFER_SIZE, &v);
  ASSERT_EQ(KiScreenBufferAllocateData(depth_only, KI_SCREEN_BUFFER_DEPTH), 0u);
  kitest::DiagnosticCapture diags;
  // The refusal comes before any pixel is written, which the loop over the target's untouched 0.3
  // checks.
  EXPECT_EQ(ks_sp_mblur_image(depth_only, 0, 0, 0, 1, 1), KI_STATUS_BAD_ARG);
  EXPECT_TRUE(diags.has(KI_DIAG_POSTPROCESS_PLANES));
  for (const KtColour &p : pixels(target)) EXPECT_FLOAT_EQ(p.r, 0.3f);
}

/* ---- writing files ----------------------------------------------------------------------------------------- */

// Rows a named driver received, and whether it was given a file.
struct Recorded {
  // One entry for a row that was accepted, three bytes to a pixel, in the order in which the rows
  // arrived.
  std::vector<std::vector<KtNat8>> rows;
  int begins = 0, ends = 0;
  bool had_file = false;
  // Rows count from 0, so -1 matches none of them and no write fails.
  int fail_at = -1;  // the row whose write fails
};
// The driver's call-backs are plain function pointers and get no context argument, so they record
// into globals. WriteTest::SetUp() resets this one before every test.
Recorded g_rec;
// Set by rec_begin() and read by rec_row(), which has no other way to know how long a row is. An
// image must therefore be begun before its first row is sent.
KtNat32 g_width = 0;

KtStatus rec_begin(KtInt32 x0, KtInt32 x1, KtInt32, KtInt32) {
  ++g_rec.begins;
  // Both ends of the range belong to the image: x0 = 0 and x1 = 2 make a width of 3.
  g_width = static_cast<KtNat32>(x1 - x0 + 1);
  return 0;
}
KtStatus rec_end(void) {
  ++g_rec.ends;
  return 0;
}
KtStatus rec_row(KtInt32 y, const KtNat8 *row) {
  // The failing row is refused before it is recorded, so rows holds just those that were accepted.
  if (y == g_rec.fail_at) return KI_STATUS_FAIL;
  // The bytes are copied, since the pointer is the writer's and need not stay valid after the
  // call.
  g_rec.rows.emplace_back(row, row + 3 * g_width);
  return 0;
}
// Hands out the three functions that the recording driver has. For another id the word is set to
// null as well as refused, so the caller is not left with an old pointer. Setting a call-back is
// refused too.
KtStatus rec_call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (operation != KI_CALLBACK_GET || !word) return KI_STATUS_BAD_ARG;
  switch (id) {
    case KI_CALLBACK_DRIVER_IMAGE_BEGIN: *word = ki::as_func(rec_begin); return 0;
    case KI_CALLBACK_DRIVER_IMAGE_END: *word = ki::as_func(rec_end); return 0;
    case KI_CALLBACK_DRIVER_SCAN_RGB_NAT8: *word = ki::as_func(rec_row); return 0;
    default: *word = nullptr; return KI_STATUS_BAD_ARG;
  }
}
KtStatus rec_entry(KtNat32 query, _data *a) {
  // The answer starts as null, so a query without a case below returns status 0 and a null value
  // instead of what the caller had in it.
  a->type = KI_TYPE_NULL;
  switch (query) {
    // This is the name by which ks_sp_write_image() and the "archive" post-process find the
    // driver.
    case KI_QUERY_NAME: return ki::answer(a, ki::data_string("recording"));
    case KI_QUERY_CALLBACK: return ki::answer(a, ki::data_func(rec_call_back));
    default: return 0;
  }
}

// Adds the recording driver and a scratch directory. The display driver plays the part of the
// caller's driver: it is current before a write, and the tests check that it is current again
// afterwards.
class WriteTest : public FramesTest {
 protected:
  void SetUp() override {
    FramesTest::SetUp();
    g_rec = Recorded{};
    recorder = KiDriverCreate(rec_entry);
    ASSERT_NE(recorder, nullptr);
    // Puts the display driver in place whatever creating the recorder did to the current one,
    // because the tests compare KiDriverGet() with it.
    KiDriverSet(kernel.display);
    // The process id keeps test programs that run side by side out of each other's directory.
    // Tests within one process share the name, and TearDown() empties it between them.
    dir = fs::temp_directory_path() / ("kishpost_write_" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    // The display driver is made current first, so that the recorder is not the current driver
    // while it is destroyed. The recorder is null when SetUp() stopped at its assertion.
    KiDriverSet(kernel.display);
    if (recorder) KiDriverDestroy(recorder);
    fs::remove_all(dir);
    FramesTest::TearDown();
  }
  std::string path(const char *name) const { return (dir / name).string(); }
  _KtDriver *recorder = nullptr;
  fs::path dir;
};

TEST_F(WriteTest, ColoursAreWrittenAsBytesRowByRow) {
  current(1, 1, [](KtNat32, KtNat32) { return KtColour{1.5f, -0.2f, 0.5f}; });
  ASSERT_EQ(ks_sp_write_image("recording", path("one.img").c_str()), 0u);
  ASSERT_EQ(g_rec.rows.size(), 1u);
  // Components outside 0 to 1 are clamped and do not wrap: 1.5 becomes 255 and -0.2 becomes 0. The
  // middle value 0.5 becomes 128.
  EXPECT_EQ(g_rec.rows[0], (std::vector<KtNat8>{255, 0, 128}));
  EXPECT_EQ(g_rec.begins, 1);
  EXPECT_EQ(g_rec.ends, 1);
  EXPECT_TRUE(fs::exists(path("one.img")));
  // No file with the added ".partial" may stay beside a finished picture.
  EXPECT_FALSE(fs::exists(path("one.img.partial")));
  EXPECT_EQ(KiDriverGet(), kernel.display);
}

// Three failures in turn: a driver name nobody registered (574), a file in a directory that does
// not exist (517), and no current screen buffer (752). The last comes at the end because the two
// before it need a buffer to get as far as they do.
TEST_F(WriteTest, TheCallersDriverIsCurrentAfterwardsWhateverHappened) {
  current(2, 2, [](KtNat32, KtNat32) { return grey(0.5f); });
  kitest::DiagnosticCapture diags;
  EXPECT_EQ(ks_sp_write_image("no such driver", path("x.img").c_str()), KI_STATUS_BAD_ARG);
  EXPECT_TRUE(diags.has(574));
  EXPECT_EQ(KiDriverGet(), kernel.display);
  EXPECT_FALSE(fs::exists(path("x.img")));
  EXPECT_EQ(ks_sp_write_image("recording", (dir / "missing" / "x.img").string().c_str()), KI_STATUS_BAD_ARG);
  EXPECT_TRUE(diags.has(517));
  EXPECT_EQ(KiDriverGet(), kernel.display);
  KiScreenBufferSet(nullptr);
  EXPECT_EQ(ks_sp_write_image("recording", path("x.img").c_str()), KI_STATUS_BAD_ARG);
  EXPECT_TRUE(diags.has(752));
  EXPECT_EQ(KiDriverGet(), kernel.display);
}

TEST_F(WriteTest, AWriteFailingPartWayLeavesTheOldFileAndFails) {
  const std::string file = path("kept.img");
  // The temporary stream is closed at the end of this statement, so the old text is in the file
  // before the writer starts.
  std::ofstream(file) << "old picture";
  current(3, 5, [](KtNat32, KtNat32) { return grey(0.5f); });
  // Rows 0 and 1 of the five are accepted and row 2 fails, so the error comes when part of the
  // picture has already been written. The old file must survive that, which means the target name
  // may not be touched until the whole picture is there.
  g_rec.fail_at = 2;
  EXPECT_NE(ks_sp_write_image("recording", file.c_str()), 0u);
  std::ifstream in(file);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "old picture");
  EXPECT_FALSE(fs::exists(file + ".partial"));
  EXPECT_EQ(g_rec.ends, 1) << "the image is still ended";
}

// A TGA or TIFF file written from the buffer reads back pixel for pixel.
class FileDriverTest : public WriteTest {
 protected:
  void SetUp() override {
    WriteTest::SetUp();
    KiInstallModule(KiEntryDriverTga);
    KiInstallModule(KiEntryDriverTif);
    // The two drivers are installed after the kernel came up, so another start is needed to bring
    // them up. The display driver is then made current again for the comparison at the end of the
    // test.
    ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
    KiDriverSet(kernel.display);
  }
};

TEST_F(FileDriverTest, TgaAndTiffReadBackPixelForPixel) {
  if (std::system("convert -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick is not installed";
  constexpr KtNat32 kW = 7, kH = 5;
  // Red grows with x and green with y, from 0 to 1 over the picture, so every pixel has a colour
  // of its own. Rows written upside down, mirrored columns or swapped channels would all show.
  // Pixel (6, 4) is (1, 1, 0.25).
  const auto colour = [](KtNat32 x, KtNat32 y) {
    return KtColour{static_cast<KtFloat>(x) / (kW - 1), static_cast<KtFloat>(y) / (kH - 1), 0.25f};
  };
  current(kW, kH, colour);
  for (const auto &[driver, name] : {std::pair{"kidrvtga", "p.tga"}, std::pair{"kidrvtif", "p.tif"}}) {
    const std::string file = path(name), raw = file + ".rgb";
    ASSERT_EQ(ks_sp_write_image(driver, file.c_str()), 0u) << driver;
    // The picture is decoded by another program into bare bytes without a header, three to a
    // pixel: 3 * 7 * 5 = 105 of them.
    ASSERT_EQ(std::system(("convert " + file + " -depth 8 rgb:" + raw).c_str()), 0) << driver;
    std::ifstream in(raw, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as the declaration
    // of a function.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 3u * kW * kH) << driver;
    for (KtNat32 y = 0; y < kH; ++y)
      for (KtNat32 x = 0; x < kW; ++x) {
        const KtColour c = colour(x, y);
        // Pixel (2, 1) starts at byte 3 * (1 * 7 + 2) = 27.
        const size_t at = 3 * (static_cast<size_t>(y) * kW + x);
        // A plain char may be signed, in which case a stored 255 would compare as -1 without the
        // cast.
        EXPECT_EQ(static_cast<KtNat8>(bytes[at]), KsColourFloatToNat8(c.r)) << driver << " " << x << "," << y;
        EXPECT_EQ(static_cast<KtNat8>(bytes[at + 1]), KsColourFloatToNat8(c.g)) << driver << " " << x << "," << y;
        EXPECT_EQ(static_cast<KtNat8>(bytes[at + 2]), KsColourFloatToNat8(c.b)) << driver << " " << x << "," << y;
      }
  }
  EXPECT_EQ(KiDriverGet(), kernel.display);
}

/* ---- the post-processes ------------------------------------------------------------------------------------- */

TEST_F(FramesTest, AverageFramesWithDitherNeedsAnAlphaPlaneAndLeavesTheBuffer) {
  // The target has no alpha plane. Called directly, the averaging reports such a target pixel by
  // pixel and still writes colours; the post-process refuses it beforehand and leaves the buffer
  // alone.
  _KtScreenBuffer *target = current(3, 3, [](KtNat32, KtNat32) { return grey(0.6f); });
  _KtScreenBuffer *source = other(3, 3, grey(0.1f));
  KtShader *avg = make(KI_SHADER_CLASS_POSTPROCESS, "average frames");
  const _data src = [&] {
    _data d = ki::data_ptr(source);
    // data_ptr() makes a value of the general pointer type, while the argument takes a screen
    // buffer, so the type is changed by hand.
    d.type = KI_TYPE_SCREEN_BUFFER;
    return d;
  }();
  const _data on = ki::data_bool(1);
  ASSERT_EQ(KiShaderSetArg(avg, "source buffer", &src), 0u);
  ASSERT_EQ(KiShaderSetArg(avg, "dither", &on), 0u);
  ASSERT_EQ(KiPostprocessListSet(list({avg})), 0u);
  kitest::DiagnosticCapture diags;
  EXPECT_TRUE(KI_FAILED(KiExecute(KI_PROCESS_POSTPROCESS_FULL)));
  EXPECT_TRUE(diags.has(KI_DIAG_POSTPROCESS_PLANES));
  for (const KtColour &p : pixels(target)) EXPECT_FLOAT_EQ(p.r, 0.6f);
  // Without dithering the same list averages.
  const _data off = ki::data_bool(0);
  ASSERT_EQ(KiShaderSetArg(avg, "dither", &off), 0u);
  EXPECT_EQ(KiExecute(KI_PROCESS_POSTPROCESS_FULL), 0u);
  // One frame counts as already accumulated here: (0.6 + 0.1) / 2 = 0.35. The result also relies
  // on the refused run having left 0.6 in the target.
  for (const KtColour &p : pixels(target)) EXPECT_FLOAT_EQ(p.r, 0.35f);
}

TEST_F(WriteTest, ArchiveFailsInTheWriterAndAdds753) {
  current(2, 2, [](KtNat32, KtNat32) { return grey(0.5f); });
  KtShader *archive = make(KI_SHADER_CLASS_POSTPROCESS, "archive");
  ASSERT_EQ(KiPostprocessListSet(list({archive})), 0u);
  struct Case {
    const char *driver;
    // A std::string, not a pointer, because path() returns a temporary. The case owns the text for
    // as long as the argument made from it is in use.
    std::string file;
    KtNat32 writer_diagnostic;
  };
  for (const Case &c : {Case{"no such driver", path("a.img"), 574}, Case{"recording", path("none/a.img"), 517}}) {
    const _data d = ki::data_string(c.driver), f = ki::data_string(c.file.c_str());
    ASSERT_EQ(KiShaderSetArg(archive, "drivername", &d), 0u);
    ASSERT_EQ(KiShaderSetArg(archive, "filename", &f), 0u);
    kitest::DiagnosticCapture diags;
    EXPECT_TRUE(KI_FAILED(KiExecute(KI_PROCESS_POSTPROCESS_FULL))) << c.driver;
    EXPECT_TRUE(diags.has(c.writer_diagnostic)) << c.driver;
    // The writer reports its own reason first and the post-process adds this second diagnostic, so
    // both are expected for one failure.
    EXPECT_TRUE(diags.has(KI_DIAG_POSTPROCESS_BUFFER_READ)) << c.driver;
  }
  const std::string good = path("good.img");
  const _data d = ki::data_string("recording"), f = ki::data_string(good.c_str());
  KiShaderSetArg(archive, "drivername", &d);
  KiShaderSetArg(archive, "filename", &f);
  EXPECT_EQ(KiExecute(KI_PROCESS_POSTPROCESS_FULL), 0u);
  // The recorder is not reset between the runs, so two rows, the height of the buffer, also show
  // that the failed runs sent it none.
  EXPECT_EQ(g_rec.rows.size(), 2u);
  EXPECT_TRUE(fs::exists(good));
}

}  // namespace
}  // namespace pptest
