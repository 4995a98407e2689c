// Conversion runs and undos on real scenes: which primitives are converted, the
// images they leave, the textured primitives swapped in and what undo puts back.

#include <cmath>
#include <cstdio>

#include "kidriver.h"
#include "kipoly.h"
#include "kishaddb.h"
#include "kiview.h"
#include "kixform.h"
#include "tx_test.h"

namespace {

using namespace txtest;

TEST_F(TexGenTest, AFlatQuadIsReplacedByItsTexturedCopyAndUndoPutsItBack) {
  KtPrim *q = quad(2, 1);
  scene();
  ASSERT_EQ(run(), 0u);
  std::vector<KtPrim *> now = list();
  ASSERT_EQ(now.size(), 1u);
  KtPrim *t = now[0];
  ASSERT_NE(t, q);
  EXPECT_EQ(state(t), KI_TEXGEN_STATE_REPLACED);
  EXPECT_EQ(record(t)->replaced, q);
  const Image image = read("tex/text001.ksi");
  // With no texel size set, the smaller side is divided by 10: 1 / 10 gives a texel of 0.1, and so
  // 2 / 0.1 = 20 by 1 / 0.1 = 10 texels.
  EXPECT_EQ(image.width, 20);
  EXPECT_EQ(image.height, 10);

  // The corners take the image's corners, and the image's top-left texel shows the
  // corner that has texture coordinates (0, 0).
  const auto uv = texcoords(t);
  ASSERT_EQ(uv.size(), 4u);
  const Point *origin = nullptr, *far = nullptr;
  // The bindings must be references: origin and far keep addresses of points inside uv after the
  // loop, and addresses of copies would be dead by then.
  for (const auto &[p, c] : uv) {
    EXPECT_TRUE((c[0] == 0 || c[0] == 1) && (c[1] == 0 || c[1] == 1)) << c[0] << ", " << c[1];
    if (c[0] == 0 && c[1] == 0) origin = &p;
    if (c[0] == 1 && c[1] == 1) far = &p;
  }
  ASSERT_TRUE(origin && far);
  // Texture corners (0, 0) and (1, 1) must lie diagonally opposite on the quad, so they differ by
  // its full width and height. The absolute value leaves open which way round the image was taken.
  EXPECT_FLOAT_EQ(std::fabs((*origin)[0] - (*far)[0]), 2);
  EXPECT_FLOAT_EQ(std::fabs((*origin)[1] - (*far)[1]), 1);
  const KtNat32 corner = image.at(0, 0);
  // The low byte stands for x / 4 and the next one for y / 4, so a corner at x = 2 should give
  // about 0.5, a byte near 128. The tolerance covers the texel's centre lying half a texel inside
  // the corner: 0.05 units, or 0.0125 on this scale.
  EXPECT_NEAR(double(corner & 0xFF) / 255, (*origin)[0] / 4, 0.05) << std::hex << corner;
  EXPECT_NEAR(double((corner >> 8) & 0xFF) / 255, (*origin)[1] / 4, 0.05) << std::hex << corner;

  // A second run finds nothing to convert.
  ASSERT_EQ(run(), 0u);
  EXPECT_FALSE(exists("tex/text002.ksi"));
  EXPECT_EQ(list(), now);

  ASSERT_EQ(undo(), 0u);
  EXPECT_EQ(list(), std::vector<KtPrim *>{q});
  // The undone swap's state record went back with its primitive.
  const std::uint64_t in_use = kitest::free_list_items_in_use();
  ASSERT_EQ(run(), 0u);
  ASSERT_EQ(undo(), 0u);
  EXPECT_EQ(kitest::free_list_items_in_use(), in_use);
  // The counter starts again.
  std::filesystem::remove("tex/text001.ksi");
  ASSERT_EQ(run(), 0u);
  EXPECT_TRUE(exists("tex/text001.ksi"));
}

}  // namespace

namespace {

using namespace txtest;

// The image a lone quad gives under the settings, or none when it is refused.
TEST_F(TexGenTest, TheImageSizeFollowsTheFrameTheTexelAndTheSettings) {
  struct Case {
    float width, height, texel;
    bool square, power_of_two;
    KtNat32 minimum_pixels;
    int image_width, image_height;  // 0: refused
  };
  // The power of two is taken upwards, 20 to 32 and 10 to 16. Square widens the smaller side
  // first, so 3 by 2 becomes 3 by 3. The minimum is inclusive: 8 x 4 = 32 passes a minimum of 32,
  // and 5 x 5 = 25 passes 25 but not 100.
  const Case cases[] = {
      {2, 1, 0, false, false, 100, 20, 10},     // automatic texel: the smaller side over 10
      {2, 1, 0, false, true, 100, 32, 16},
      {3, 2, 0, true, false, 100, 10, 10},      // both sides 3, texel 0.3
      {2, 1, 0.25f, false, false, 32, 8, 4},
      {0.5f, 0.5f, 1, false, false, 100, 0, 0}, // the texel is larger than the quad
      {0.5f, 0.5f, 0.1f, false, false, 100, 0, 0},  // 25 pixels
      {0.5f, 0.5f, 0.1f, false, false, 25, 5, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " texel " << c.texel << " square " << c.square
                                    << " power of two " << c.power_of_two << " minimum " << c.minimum_pixels);
    ASSERT_EQ(set(KI_CTL_TEXGEN_TEXEL_SIZE, ki::data_float(c.texel)), 0u);
    ASSERT_EQ(set(KI_CTL_TEXGEN_SQUARE, ki::data_bool(c.square)), 0u);
    ASSERT_EQ(set(KI_CTL_TEXGEN_POWER_OF_TWO, ki::data_bool(c.power_of_two)), 0u);
    ASSERT_EQ(set(KI_CTL_TEXGEN_MINIMUM_PIXELS, ki::data_nat32(c.minimum_pixels)), 0u);
    KtPrim *q = quad(c.width, c.height);
    scene();
    // A refused quad is no error: the run still answers 0 and the quad just stays in the list.
    EXPECT_EQ(run(), 0u);
    const Image image = read("tex/text001.ksi");
    EXPECT_EQ(image.width, c.image_width);
    EXPECT_EQ(image.height, c.image_height);
    EXPECT_EQ(list()[0] == q, c.image_width == 0) << "the quad is swapped exactly when it is rendered";
    EXPECT_EQ(c.image_width == 0 ? 0u : KI_TEXGEN_STATE_REPLACED, state(list()[0]));
    // An undo with nothing to put back also answers 0. It is called for refused quads too, and it
    // restarts the numbering, so the next case writes 001 again.
    EXPECT_EQ(undo(), 0u);
    EXPECT_EQ(list()[0], q);
    drop_scene();
    // A file left here would be read as the next case's image and hide a refusal.
    std::filesystem::remove("tex/text001.ksi");
  }
}

TEST_F(TexGenTest, ACubeGivesOneTexturedPrimitivePerFaceAndUndoRemovesThem) {
  KtPrim *cube = box({0, 0, 0}, {1, 1, 1});
  scene();
  ASSERT_EQ(run(), 0u);
  const std::vector<KtPrim *> now = list();
  // The first face's copy takes the cube's own place in the list and alone remembers the cube; the
  // other five are appended with no link back, and undo removes them by their ADDED state.
  ASSERT_EQ(now.size(), 6u);
  EXPECT_EQ(state(now[0]), KI_TEXGEN_STATE_REPLACED);
  EXPECT_EQ(record(now[0])->replaced, cube);
  for (size_t i = 1; i < now.size(); ++i) {
    EXPECT_EQ(state(now[i]), KI_TEXGEN_STATE_ADDED) << i;
    EXPECT_EQ(record(now[i])->replaced, nullptr) << i;
  }
  for (int i = 1; i <= 6; ++i) {
    const Image image = read("tex/text00" + std::to_string(i) + ".ksi");
    EXPECT_EQ(image.width, 10) << i;
    EXPECT_EQ(image.height, 10) << i;
  }
  // Each face's copy keeps its own face: four corners, all of one plane.
  for (KtPrim *t : now) {
    const auto uv = texcoords(t);
    // Stops the test before the loop below can index past the end of uv.
    ASSERT_GE(uv.size(), 4u);
    int corners = 0;
    for (size_t i = 0; i < 4; ++i) corners += (uv[i].second[0] == 0 || uv[i].second[0] == 1) ? 1 : 0;
    EXPECT_EQ(corners, 4);
  }
  // Capture starts after the run, so only what the undo reports is looked at: none of the six
  // primitives may be refused.
  kitest::DiagnosticCapture diagnostics;
  ASSERT_EQ(undo(), 0u);
  EXPECT_EQ(list(), std::vector<KtPrim *>{cube});
  EXPECT_FALSE(diagnostics.has(900));
}

TEST_F(TexGenTest, AThinBoxIsLeftAsItIsWhenOneOfItsFacesIsRefused) {
  // Its two large faces come first and are rendered; the narrow ones are refused.
  KtPrim *thin = box({0, 0, 0}, {1, 1, 0.01f});
  scene();
  ASSERT_EQ(set(KI_CTL_TEXGEN_TEXEL_SIZE, ki::data_float(0.1f)), 0u);
  ASSERT_EQ(run(), 0u);
  // The swap is all or nothing: the box is exchanged only when its faces have all been rendered.
  // The images already written stay on disk, and the numbering stops at the refused face, which
  // gets no file.
  EXPECT_EQ(list(), std::vector<KtPrim *>{thin});
  EXPECT_EQ(state(thin), 0u);
  EXPECT_TRUE(exists("tex/text001.ksi"));
  EXPECT_TRUE(exists("tex/text002.ksi"));
  EXPECT_FALSE(exists("tex/text003.ksi"));
}

TEST_F(TexGenTest, WithDestroyReplacedNothingIsUndoneAndTheUndoSaysSo) {
  quad(2, 1);
  scene();
  ASSERT_EQ(set(KI_CTL_TEXGEN_DESTROY_REPLACED, ki::data_bool(1)), 0u);
  ASSERT_EQ(run(), 0u);
  KtPrim *t = list()[0];
  // With the replaced primitive destroyed there is nothing to go back to, so the state is DONE and
  // the link is null.
  EXPECT_EQ(state(t), KI_TEXGEN_STATE_DONE);
  EXPECT_EQ(record(t)->replaced, nullptr);
  kitest::DiagnosticCapture diagnostics;
  const KtStatus s = undo();
  // The undo warns without failing, and the textured copy must stay: taking it out would leave a
  // hole in the scene.
  EXPECT_EQ(s & KI_STATUS_WARNING, KI_STATUS_WARNING);
  EXPECT_FALSE(KI_FAILED(s));
  EXPECT_EQ(list(), std::vector<KtPrim *>{t});
  EXPECT_TRUE(diagnostics.has(899));
  // The lone reference is looked at once: one refusal.
  const auto refused = diagnostics.numbered(900);
  ASSERT_EQ(refused.size(), 1u);
  ASSERT_EQ(refused[0].args.size(), 1u);
  EXPECT_EQ(refused[0].args[0].value.nat32, 1u);
}

TEST_F(TexGenTest, AMaximumCountConvertsTheLargestVolumesFirstOrTheFirstInTheList) {
  for (bool list_order : {false, true}) {
    SCOPED_TRACE(list_order ? "list order" : "largest first");
    // Flat quads: a zero extent counts as 1. The last is too large to be eligible.
    KtPrim *small = polygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    KtPrim *large = polygon({{3, 0, 0}, {5, 0, 0}, {5, 2, 0}, {3, 2, 0}});
    KtPrim *middle = polygon({{6, 0, 0}, {8, 0, 0}, {8, 1, 0}, {6, 1, 0}});
    // Its volume of 2e4 x 2e4 x 1 = 4e8 would put it first in the default order, so finding it
    // untouched shows that it was left out before the sorting.
    KtPrim *huge = polygon({{0, 0, -1}, {2e4f, 0, -1}, {2e4f, 2e4f, -1}, {0, 2e4f, -1}});
    (void)huge;
    scene();
    // The volumes are 1, 4 and 2 for small, large and middle. Two conversions therefore go to
    // large and middle by volume, but to small and large in list order.
    ASSERT_EQ(set(KI_CTL_TEXGEN_MAXIMUM_COUNT, ki::data_nat32(2)), 0u);
    ASSERT_EQ(set(KI_CTL_TEXGEN_LIST_ORDER, ki::data_bool(list_order)), 0u);
    ASSERT_EQ(run(), 0u);
    const std::vector<KtPrim *> now = list();
    ASSERT_EQ(now.size(), 4u);
    // A copy stands where its original stood, so the index tells which quad was converted; a
    // missing record gives null and means the quad is still the original.
    const std::vector<KtPrim *> converted_from = {record(now[0]) ? record(now[0])->replaced : nullptr,
                                                  record(now[1]) ? record(now[1])->replaced : nullptr,
                                                  record(now[2]) ? record(now[2])->replaced : nullptr};
    if (list_order) {
      EXPECT_EQ(converted_from, (std::vector<KtPrim *>{small, large, nullptr}));
    } else {
      EXPECT_EQ(converted_from, (std::vector<KtPrim *>{nullptr, large, middle}));
    }
    EXPECT_EQ(now[3], huge);
    // The count holds until an undo.
    ASSERT_EQ(run(), 0u);
    EXPECT_FALSE(exists("tex/text003.ksi"));
    ASSERT_EQ(undo(), 0u);
    drop_scene();
    // The folder is emptied so that the check for a third image starts clean in the second pass.
    std::filesystem::remove_all("tex");
    std::filesystem::create_directory("tex");
  }
}

TEST_F(TexGenTest, OnlyPolygonAndMeshPrimitivesAreCandidates) {
  const float world[] = {0, 0, 0, 2, 0, 0, 2, 1, 0};
  const KtNat32 code = KI_VERT_PROPERTY_WORLD;
  const _data value = ki::data_ptr(world);
  KtPrim *line = KiPrimitiveCreatePolyLine(3, 1, &code, &value);
  ASSERT_NE(line, nullptr);
  // This line was not made by one of the fixture's helpers, so it is added to the scene's
  // primitives by hand.
  prims.push_back(line);
  // A primitive marked skipped is no candidate either.
  KtPrim *marked = quad(2, 1);
  // (outlives the test body: the fixture reads it when it clears the scene)
  static KtTexGenPrimState skip;
  // Assigned at each run of the test, because a static's initialiser would run only once in a
  // process that repeats the test.
  skip = KtTexGenPrimState{nullptr, KI_TEXGEN_STATE_SKIP};
  KtTexGenPrimState *held = &skip;
  // The property's value is itself a pointer, so the address of held is passed and not the address
  // of the record.
  _data d = ki::data_ptr(&held);
  ASSERT_EQ(KiPrimitiveSetProperty(marked, KI_PRIM_PROPERTY_TEXGEN_STATE, &d), 0u);
  scene();
  ASSERT_EQ(run(), 0u);
  EXPECT_EQ(list(), (std::vector<KtPrim *>{line, marked}));
  EXPECT_FALSE(exists("tex/text001.ksi"));
}

TEST_F(TexGenTest, APrimitiveToRetryHasOrientationsOfItsOwn) {
  // The cube before it has six orientations; the quad has one.
  box({0, 0, 0}, {1, 1, 1});
  KtPrim *q = polygon({{3, 0, 0}, {5, 0, 0}, {5, 1, 0}, {3, 1, 0}});
  static KtTexGenPrimState retry;
  retry = KtTexGenPrimState{nullptr, KI_TEXGEN_STATE_RETRY};
  KtTexGenPrimState *held = &retry;
  _data d = ki::data_ptr(&held);
  ASSERT_EQ(KiPrimitiveSetProperty(q, KI_PRIM_PROPERTY_TEXGEN_STATE, &d), 0u);
  scene();
  ASSERT_EQ(run(), 0u);
  const std::vector<KtPrim *> now = list();
  ASSERT_EQ(now.size(), 7u);
  // The cube's first face keeps slot 0 and the quad's copy keeps slot 1; the cube's other five
  // faces are appended behind, giving 7 in all.
  KtPrim *t = now[1];
  EXPECT_NE(t, q);
  // The record the quad already had is reused and moves to the copy; no second one is made for it.
  EXPECT_EQ(record(t), &retry);
  EXPECT_EQ(retry.state, KI_TEXGEN_STATE_REPLACED);
  EXPECT_EQ(retry.replaced, q);
  // The cube uses up 001 to 006, so the quad's only image is 007. A count of orientations carried
  // over from the cube would produce an 008 as well.
  const Image image = read("tex/text007.ksi");
  EXPECT_EQ(image.width, 20);
  EXPECT_EQ(image.height, 10);
  EXPECT_FALSE(exists("tex/text008.ksi"));
  ASSERT_EQ(undo(), 0u);
  EXPECT_EQ(list()[1], q);
  // The caller's record outlives the undo and is marked DONE, so its state can still be read here.
  EXPECT_EQ(retry.state, KI_TEXGEN_STATE_DONE);
}

TEST_F(TexGenTest, AMeshOfManyPolygonsTakesMoreTexelsAcross) {
  // 20 x 20 unit squares: 400 polygons, so 20 texels across the smaller side.
  std::vector<Point> points;
  std::vector<std::vector<KtNat32>> squares;
  for (KtNat32 y = 0; y <= 20; ++y)
    for (KtNat32 x = 0; x <= 20; ++x) points.push_back({float(x) / 5, float(y) / 5, 0});
  for (KtNat32 y = 0; y < 20; ++y)
    for (KtNat32 x = 0; x < 20; ++x) {
      // A row holds 21 points, so i + 21 is the point one row on and i + 22 its neighbour. The
      // last square starts at 19 x 21 + 19 = 418 and ends at 440, the last of the 441 points.
      const KtNat32 i = y * 21 + x;
      squares.push_back({i, i + 1, i + 22, i + 21});
    }
  faces(points, squares, KI_PRIM_TYPE_MESH);
  scene();
  ASSERT_EQ(run(), 0u);
  const Image image = read("tex/text001.ksi");
  // The mesh measures 4 by 4, so 20 texels across make a texel of 0.2; the division by 10 used for
  // a lone quad would give only 10 by 10.
  EXPECT_EQ(image.width, 20);
  EXPECT_EQ(image.height, 20);
  EXPECT_EQ(state(list()[0]), KI_TEXGEN_STATE_REPLACED);
}

TEST_F(TexGenTest, AnUnwritableFolderIsDroppedFromThePrefixOnce) {
  quad(2, 1);
  scene();
  ASSERT_EQ(set(KI_CTL_TEXGEN_FILE_PREFIX, ki::data_string("out/tex")), 0u);
  kitest::DiagnosticCapture diagnostics;
  ASSERT_EQ(run(), 0u);
  const auto cut = diagnostics.numbered(915);
  // One report, holding the old and the new prefix. The shortened prefix is written back to the
  // control, so later files go straight to the working folder and the run goes on to convert the
  // quad.
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].strings, (std::vector<std::string>{"out/tex", "tex"}));
  EXPECT_TRUE(exists("tex001.ksi"));
  EXPECT_EQ(read("tex001.ksi").width, 20);
  _data prefix = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CTL_TEXGEN_FILE_PREFIX, &prefix), 0u);
  EXPECT_STREQ(prefix.value.string, "tex");
  EXPECT_EQ(state(list()[0]), KI_TEXGEN_STATE_REPLACED);
}

TEST_F(TexGenTest, AFileThatCannotBeMadeEndsTheRun) {
  struct Case {
    std::string prefix;
    const char *why;
  };
  const Case cases[] = {
      {std::string(130, 'n'), "a name longer than 127 characters"},
      {"missing/tex", "a folder that cannot be written, then a name taken by a folder"},
  };
  // A folder with the image's name blocks the second case: once "missing/" is dropped, the prefix
  // "tex" leads to tex001.ksi, which cannot be opened as a file.
  std::filesystem::create_directory("tex001.ksi");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    KtPrim *q = quad(2, 1);
    scene();
    ASSERT_EQ(set(KI_CTL_TEXGEN_FILE_PREFIX, ki::data_string(c.prefix.c_str())), 0u);
    kitest::DiagnosticCapture diagnostics;
    const KtStatus s = run();
    // Both bits must be set, unlike a refused size, which leaves the run's status at 0. The quad
    // must be untouched and without a state, so a later run can still take it.
    EXPECT_EQ(s & (KI_STATUS_ERROR | KI_STATUS_FAIL), KI_STATUS_ERROR | KI_STATUS_FAIL) << std::hex << s;
    EXPECT_TRUE(diagnostics.has(916));
    EXPECT_EQ(list(), std::vector<KtPrim *>{q});
    EXPECT_EQ(state(q), 0u);
    EXPECT_EQ(undo(), 0u);  // the counter starts again
    drop_scene();
  }
}

// An image file whose closing fails (here a close that answers 2 after closing it):
// its status is the render's, and the run ends with it.
KtStatus failing_close(FILE *f) {
  std::fclose(f);
  return KI_STATUS_FAIL;
}

TEST_F(TexGenTest, AnImageFileThatDoesNotCloseEndsTheRunWithItsStatus) {
  KtPrim *q = quad(2, 1);
  scene();
  const KtFunc close = KiCallBackGet(KI_CB_FILE_CLOSE);
  KsCallBackSet(KI_CB_FILE_CLOSE, ki::as_func(failing_close));
  const KtStatus s = run();
  // The real close function is put back straight after the run, before the checks, so nothing
  // later goes through the failing one.
  KsCallBackSet(KI_CB_FILE_CLOSE, close);
  // The comparison is exact: the status of the close comes out of the run with no bits added.
  EXPECT_EQ(s, KI_STATUS_FAIL);
  EXPECT_EQ(list(), std::vector<KtPrim *>{q});
}

TEST_F(TexGenTest, RunsWithoutAListOrADriverOrBeyondTheMaximumSizeAreRefused) {
  // The fixture has not made a scene yet, so there is no primitive list; the run and the undo
  // answer alike.
  EXPECT_EQ(run(), 0x40000012u);
  EXPECT_EQ(undo(), 0x40000012u);
  KtPrim *q = quad(2, 1);
  scene();
  // The quad is 2 wide, over the limit of 1.5. Here the run's own status tells of the refusal,
  // whereas a quad too small for its texel leaves it at 0.
  ASSERT_EQ(set(KI_CTL_TEXGEN_MAXIMUM_SIZE, ki::data_float(1.5f)), 0u);
  EXPECT_EQ(run(), 0x20000002u);
  EXPECT_EQ(list(), std::vector<KtPrim *>{q});
  // Raised to the quad's longer side before the driver is taken away, so the next refusal has a
  // status of its own and comes from the missing driver.
  ASSERT_EQ(set(KI_CTL_TEXGEN_MAXIMUM_SIZE, ki::data_float(2)), 0u);
  ASSERT_EQ(set(KI_CTL_TEXGEN_DRIVER, ki::data_ptr(nullptr)), 0u);
  kitest::DiagnosticCapture diagnostics;
  EXPECT_EQ(run(), 0x40000012u);
  EXPECT_TRUE(diagnostics.has(972));
  EXPECT_EQ(list(), std::vector<KtPrim *>{q});
  EXPECT_FALSE(exists("tex/text001.ksi"));
}

TEST_F(TexGenTest, TheOtherProcesses) {
  quad(2, 1);
  scene();
  const std::vector<KtPrim *> before = list();
  EXPECT_EQ(KiExecute(KI_EXEC_TEXGEN_NOTHING), 0u);
  // No process has this number, although a control does: processes and controls are numbered
  // apart.
  EXPECT_EQ(KiExecute(0x660004u), 0x20000012u);
  EXPECT_EQ(list(), before);
}

TEST_F(TexGenTest, WithTheTiffDriverTheImagesAreTiffFiles) {
  KITEST_NEED_TOOL("tiffinfo");
  quad(2, 1);
  scene();
  _KtDriver *tif = KiDriverFindFromName("kidrvtif");
  ASSERT_NE(tif, nullptr);
  ASSERT_EQ(set(KI_CTL_TEXGEN_DRIVER, ki::data_ptr(tif)), 0u);
  ASSERT_EQ(run(), 0u);
  // Error output is joined to the text so that a failing check shows what the tool complained
  // about.
  const auto info = kitest::run("tiffinfo tex/text001.tif 2>&1");
  ASSERT_EQ(info.status, 0) << info.out;
  EXPECT_NE(info.out.find("Image Width: 20 Image Length: 10"), std::string::npos) << info.out;
  EXPECT_EQ(read("tex/text001.tif").width, 20);
}

}  // namespace

namespace {

using namespace txtest;

TEST_F(TexGenTest, AMaterialThatCouldNotBeAttachedIsTriedAgainAndUndoStillRestores) {
  KtPrim *q = quad(2, 1);
  scene();
  KtShaderProto *constant = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_REFLECTANCE, "constant");
  ASSERT_NE(constant, nullptr);
  // Without this prototype the image can still be rendered but its material cannot be built. The
  // copy is swapped in all the same, marked RETRY, and the run answers 0.
  ASSERT_EQ(KiShaderPrototypeUnregister(constant), 0u);
  ASSERT_EQ(run(), 0u);
  KtPrim *first = list()[0];
  EXPECT_NE(first, q);
  EXPECT_EQ(state(first), KI_TEXGEN_STATE_RETRY);
  ASSERT_EQ(KiShaderPrototypeRegister(constant), 0u);
  ASSERT_EQ(run(), 0u);
  KtPrim *second = list()[0];
  EXPECT_NE(second, first);
  EXPECT_EQ(state(second), KI_TEXGEN_STATE_REPLACED);
  // The link must skip the first copy and lead to the quad itself, or the undo would bring back
  // the copy without its material. The second image is 002 because no undo came between the runs.
  EXPECT_EQ(record(second)->replaced, q);
  EXPECT_TRUE(exists("tex/text002.ksi"));
  ASSERT_EQ(undo(), 0u);
  EXPECT_EQ(list(), std::vector<KtPrim *>{q});
}

}  // namespace

namespace {

using namespace txtest;

TEST_F(TexGenTest, ATransformedPrimitiveIsConvertedFromItsExpansion) {
  // The quad stood up about x and moved along it: its face looks along -y.
  KtPrim *q = quad(2, 1);
  KtTransform move = KiTransformCreate();
  const KtDoublePoint origin{0, 0, 0};
  const KtDoubleVector axis{1, 0, 0}, offset{5, 0, 0};
  // The turn takes (x, y, 0) to (x, 0, y) and the move then adds 5 to x, so the quad ends up in
  // the plane y = 0 with x from 5 to 7.
  ASSERT_EQ(KiTransformRotateAxis(move, &origin, &axis, 90), 0u);
  ASSERT_EQ(KiTransformTranslate(move, &offset), 0u);
  ASSERT_EQ(KiPrimitiveSetTransform(q, move), 0u);
  KiTransformDestroy(move);
  // Makes sure the quad really is transformed; otherwise the flag check on the copy would prove
  // nothing.
  ASSERT_NE(KiPrimitiveGetFlags(q) & KI_PRIM_FLAG_TRANSFORMED, 0u);
  scene();
  ASSERT_EQ(run(), 0u);
  KtPrim *t = list()[0];
  ASSERT_NE(t, q);
  EXPECT_EQ(state(t), KI_TEXGEN_STATE_REPLACED);
  // The copy holds points already moved into place, so it must carry no transform that would move
  // them a second time, nor the temporary mark of an expansion.
  EXPECT_EQ(KiPrimitiveGetFlags(t) & (KI_PRIM_FLAG_TRANSFORMED | KI_PRIM_FLAG_TEMPORARY), 0u);
  const Image image = read("tex/text001.ksi");
  EXPECT_EQ(image.width, 20);
  EXPECT_EQ(image.height, 10);
  for (const auto &[p, c] : texcoords(t)) {
    // The points are compared in world space and the image keeps its 20 by 10 texels, since
    // turning and moving do not change the quad's size.
    EXPECT_NEAR(p[1], 0, 1e-5);
    EXPECT_TRUE(p[0] > 4.99f && p[0] < 7.01f) << p[0];
    EXPECT_TRUE((c[0] == 0 || c[0] == 1) && (c[1] == 0 || c[1] == 1)) << c[0] << ", " << c[1];
  }
  ASSERT_EQ(undo(), 0u);
  EXPECT_EQ(list(), std::vector<KtPrim *>{q});
}

TEST_F(TexGenTest, TheMultipleDriverIsNotMadeCurrentAgain) {
  quad(2, 1);
  scene();
  _KtDriver *multiple = KiDriverFindFromName("kidrvmul");
  ASSERT_NE(multiple, nullptr);
  _KtDriver *before = KiDriverGet();
  // A second driver enabled beside the current one makes the multiple driver current.
  ASSERT_EQ(KiDriverSet(KiDriverFindFromName("kidrvtif")), 0u);
  ASSERT_EQ(KiDriverEnable(KiDriverFindFromName("kidrvksi")), 0u);
  ASSERT_EQ(KiDriverGet(), multiple);
  kitest::DiagnosticCapture diagnostics;
  ASSERT_EQ(run(), 0u);
  EXPECT_TRUE(diagnostics.has(901));
  const auto initial = diagnostics.numbered(902), left = diagnostics.numbered(903);
  // Exactly one of the two reports is made, depending on which driver the run leaves current. The
  // name is checked only for 903.
  EXPECT_EQ(initial.size() + left.size(), 1u);
  EXPECT_NE(KiDriverGet(), multiple);
  if (!left.empty()) {
    EXPECT_EQ(left[0].strings, std::vector<std::string>{"kidrvksi"});
  }
  // The driver that was current before the test is put back.
  KiDriverSet(before);
}

// A run that runs out of memory anywhere leaves the scene whole: the quad or its
// textured copy, which an undo turns back into the quad.
TEST_F(TexGenTest, ARunThatRunsOutOfMemoryLeavesTheSceneWhole) {
  KtPrim *q = quad(2, 1);
  scene();
  for (ki::fault::Site site : {ki::fault::Site::allocate, ki::fault::Site::free_list}) {
    bool completed = false;
    // The n-th request fails, with n rising by one per pass, so the failure visits the run's
    // requests one after another. The limit of 2000 only keeps the loop finite; reaching it is
    // caught by the check of completed after the loop.
    for (std::uint64_t n = 1; n < 2000 && !completed; ++n) {
      SCOPED_TRACE(testing::Message() << "site " << unsigned(site) << " failure " << n);
      ki::fault::arm(site, n);
      const KtStatus s = run();
      // Fewer calls than n means the planned failure was never reached. If a run makes 50
      // requests, the pass with n = 51 is the first to finish undisturbed, and only that one must
      // answer 0.
      completed = ki::fault::calls(site) < n;
      // Disarmed before the list is read and the undo runs, so that these have memory again.
      ki::fault::disarm_all();
      const std::vector<KtPrim *> now = list();
      ASSERT_EQ(now.size(), 1u);
      // If the swap did happen before the failure, the copy must already have its state and its
      // link to the quad, or the undo could not find the way back.
      if (now[0] != q) {
        EXPECT_NE(state(now[0]), 0u) << std::hex << s;
        EXPECT_EQ(record(now[0])->replaced, q);
      }
      if (completed) {
        EXPECT_EQ(s, 0u);
      }
      // Undone after failed runs too, so the next pass starts from the same scene and the
      // numbering does not climb.
      ASSERT_EQ(undo(), 0u);
      ASSERT_EQ(list(), std::vector<KtPrim *>{q});
    }
    EXPECT_TRUE(completed);
  }
}

}  // namespace

namespace {

using namespace txtest;

// The clipping distances of the current view as each process starts.
std::vector<std::pair<KtDouble, KtDouble>> g_clipping;
KtStatus note_clipping(KtNat32 *) {
  KtDouble n = 0, f = 0;
  // Called before a process starts, when the view's clipping has been settled for it; the pairs
  // are kept in the order of the calls.
  KiViewGetClipping(nullptr, &n, &f);
  g_clipping.emplace_back(n, f);
  return 0;
}

// The render's clipping is set from the whole scene, before the primitive alone is
// made the scene: the box 13 units behind the quad's eye lies inside it.
TEST_F(TexGenTest, TheRendersClippingHoldsTheWholeScene) {
  quad(2, 1);
  box({-3, -3, -12}, {3, 3, -10});
  scene();
  // One conversion in list order means that only the quad is rendered. By volume the box would
  // come first, with 6 x 6 x 2 = 72 against 2.
  ASSERT_EQ(set(KI_CTL_TEXGEN_MAXIMUM_COUNT, ki::data_nat32(1)), 0u);
  ASSERT_EQ(set(KI_CTL_TEXGEN_LIST_ORDER, ki::data_bool(1)), 0u);
  g_clipping.clear();
  const KtFunc before = KiCallBackGet(KI_CB_PRE_EXECUTE);
  KsCallBackSet(KI_CB_PRE_EXECUTE, ki::as_func(note_clipping));
  const KtStatus s = run();
  // Restored before the assertions, because a failing ASSERT leaves the test at once and the hook
  // would stay in place.
  KsCallBackSet(KI_CB_PRE_EXECUTE, before);
  ASSERT_EQ(s, 0u);
  ASSERT_EQ(g_clipping.size(), 2u) << "the run and the quad's render";
  // Entry 0 belongs to the conversion process itself and entry 1 to the render inside it.
  const auto [n, f] = g_clipping[1];
  // The eye is 1 unit from the quad at z = 0, and the box's far side at z = -12 is then 13 units
  // away. The near distance must be below the one and the far distance must reach the other.
  EXPECT_LT(n, 1);
  EXPECT_GE(f, 13);
}

}  // namespace
