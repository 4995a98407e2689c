// Object and panoramic movies: their geometry, the files they write and how they fail.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_fault.hpp"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kidrvjpg.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kimemman.h"
#include "kiqtvr.h"
#include "kishaddb.h"
#include "ki_lighting.h"
#include "kishader.h"
#include "kishslte.h"
#include "kiview.h"
#include "kixform.h"
#include "qt_movie.h"

namespace {

/* ---- geometry ------------------------------------------------------------------------------------- */

TEST(QtvrGeometry, ObjectGrids) {
  // The first seven fields are the settings, the rest the grid expected from them. A whole turn is
  // divided by the step count (360 / 36 = 10), since its last column would repeat the first. A
  // part turn is divided by one less (90 / 3 = 30), so that both ends get a column. An empty range
  // gives a single column or row and a step of 0.
  struct Case {
    float pan_start, pan_end;
    KtNat32 pan_steps;
    float tilt_start, tilt_end;
    KtNat32 tilt_steps;
    KtNat32 columns, rows;
    double first_pan, pan_step, first_tilt, tilt_step;
    KtNat32 poster;
  };
  // The poster is row x columns + column, with both fractions truncated. For the defaults the
  // column is trunc(180 / 360 x 35) = 17 and the row trunc(90 / 180 x 18) = 9, so 9 x 36 + 17 =
  // 341. Rows count down from the end tilt, which is why the first tilt is 90.
  const Case cases[] = {
      {0, 360, 36, -90, 90, 19, 36, 19, 0, 10, 90, 10, 341},  // the defaults
      {0, 90, 4, -90, 90, 19, 4, 19, 0, 30, 90, 10, 1 + 9 * 4},
      {45, 45, 36, -90, 90, 19, 1, 19, 45, 0, 90, 10, 9},
      {0, 360, 36, 30, 30, 19, 36, 1, 0, 10, 30, 0, 17},
      {0, 360, 36, -90, 90, 1, 36, 1, 0, 10, 0, 0, 17},
  };
  for (const Case &c : cases) {
    qt::_KtQtvrState s;
    s.pan_start = c.pan_start;
    s.pan_end = c.pan_end;
    s.pan_steps = c.pan_steps;
    // The initial pan has to lie inside the case's range, as the poster column is worked out from
    // it: 30 of 0-90 with 4 columns gives trunc(30 / 90 x 3) = 1.
    s.pan_initial = c.pan_start == c.pan_end ? c.pan_start : (c.pan_end == 90 ? 30 : 180);
    s.tilt_start = c.tilt_start;
    s.tilt_end = c.tilt_end;
    s.tilt_steps = c.tilt_steps;
    s.tilt_initial = c.tilt_start == c.tilt_end ? c.tilt_start : 0;
    const qt::ObjectGrid g = qt::object_grid(s);
    SCOPED_TRACE(testing::Message() << "pan " << c.pan_start << "-" << c.pan_end << " tilt " << c.tilt_start << "-"
                                    << c.tilt_end << " steps " << c.tilt_steps);
    EXPECT_EQ(g.columns, c.columns);
    EXPECT_EQ(g.rows, c.rows);
    EXPECT_DOUBLE_EQ(g.first_pan, c.first_pan);
    EXPECT_DOUBLE_EQ(g.pan_step, c.pan_step);
    EXPECT_DOUBLE_EQ(g.first_tilt, c.first_tilt);
    EXPECT_DOUBLE_EQ(g.tilt_step, c.tilt_step);
    EXPECT_EQ(g.poster, c.poster);
  }
}

// Checks the share of the upright window that a strip covers and the tilt limits stored for the
// viewer. The limits are the tilt plus and minus half the field until they pass a bound: 90
// degrees at tilt 60 would reach 105, so the top becomes 80 and the strip tilt 80 - 45 = 35. At
// tilt -45 the limits are corrected to 0 and -60 while the strip tilt stays -45.
TEST(QtvrGeometry, PanoramaWindowsAndPanLimits) {
  struct Case {
    double fov, tilt;
    double a, b, strip_tilt;
    double top, bottom;
    bool corrected;
  };
  const Case cases[] = {
      {60, 0, 0, 1, 0, 30, -30, false},
      {60, 20, -0.5321, 0.6527, 20, 50, -10, false},
      {90, 60, std::nan(""), std::nan(""), 35, 80, -10, true},
      {60, -45, std::nan(""), std::nan(""), -45, 0, -60, true},  // the field lies below the horizon
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "fov " << c.fov << " tilt " << c.tilt);
    const qt::VerticalWindow w = qt::vertical_window(c.fov, c.tilt);
    EXPECT_DOUBLE_EQ(w.tilt, c.strip_tilt);
    // NaN in a case means that no window edges are expected for it. It has to be tested with
    // isnan, because NaN compares unequal even to itself.
    if (!std::isnan(c.a)) {
      EXPECT_NEAR(w.a, c.a, 1e-4);
      EXPECT_NEAR(w.b, c.b, 1e-4);
    }
    const qt::PanLimits l = qt::pan_limits(c.fov, c.tilt);
    EXPECT_DOUBLE_EQ(l.top, c.top);
    EXPECT_DOUBLE_EQ(l.bottom, c.bottom);
    EXPECT_EQ(l.corrected, c.corrected);
  }
  // The window's share times the untilted size gives the strip's pixels: 0.6527 + 0.5321 = 1.1848,
  // and 1.1848 x 457 = 541.4, cut to 541.
  EXPECT_EQ(KtNat32((qt::vertical_window(60, 20).b - qt::vertical_window(60, 20).a) * 457), 541u);
}

/* ---- a kernel with views and the JPEG driver -------------------------------------------------------- */

// A stand-in renderer: rows of one grey level, given by its process, to the
// current driver.
KtStatus draw_rows(KtNat8 level) {
  KtNat32 rw = 0, rh = 0;
  KtDouble aspect = 1;
  KiViewGetResolution(KiViewGet(), &rw, &rh, &aspect);
  const KtInt32 w = KtInt32(rw), h = KtInt32(rh);
  // Three bytes a pixel. The level is the same everywhere, so one buffer serves for every row.
  std::vector<KtNat8> row(size_t(w) * 3, level);
  // The image bounds are inclusive, hence w - 1 and h - 1. The statuses are ORed together so that
  // a failure in one row is not lost behind a later success.
  KtStatus st = KiDriverImageBegin(nullptr, 0, w - 1, 0, h - 1);
  for (KtInt32 y = 0; y < h; ++y) st |= KiDriverScanRGBNat8(nullptr, y, row.data());
  return st | KiDriverImageEnd(nullptr);
}

// The two levels lie far apart compared with the tolerance of 3 used on decoded frames, so a
// frame's grey tells which renderer drew it.
constexpr KtNat8 kScanLevel = 200, kLineLevel = 60;

// A running kernel with the modules the movies need and two fake renderers that draw through
// draw_rows. The system is started once after the memory and driver modules and again after the
// rest, and both results end up in status, which a test must find to be 0 before it goes on.
struct MovieKernel : kitest::KernelUp {
  explicit MovieKernel(bool with_jpeg = true) {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryDriver);
    status = KiSystemStart();
    // Left out for the test that checks what the movies answer when their frames cannot be
    // compressed.
    if (with_jpeg) KiInstallModule(KiEntryDriverJPG);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntrySuperLiteShaders);
    KiInstallModule(KiEntryQuickTimeVR);
    // The module number forms the upper half of a process id: 0x20 with process 1 is 0x200001.
    // Other ids are answered with a bad-argument condition, so a wrongly built id shows up as a
    // failure.
    kitest::FakeModule &scan = kitest::make_fake(0x20, "kirenscan");
    scan.on_execute = [](KtNat32 id) -> KtStatus { return id == 0x200001u ? draw_rows(kScanLevel) : KI_COND_BAD_ARG; };
    KiInstallModule(scan.entry());
    kitest::FakeModule &lines = kitest::make_fake(0x0A, "kirenline");
    lines.on_execute = [](KtNat32 id) -> KtStatus {
      // Its status is not looked at: what it drew counts.
      return id == 0xA0001u ? draw_rows(kLineLevel) | KI_STATUS_WARNING : KI_COND_BAD_ARG;
    };
    KiInstallModule(lines.entry());
    status |= KiSystemStart();
  }
  KtStatus status = 0;
};

// The hook paints each frame or strip one grey level by its number.
std::function<KtStatus(KtImage *, KtNat32, KtNat32)> g_paint;
// Frame or strip numbers in the order the hook received them, counted from 1. It outlives a test,
// so it has to be cleared before each use, as does g_paint.
std::vector<KtNat32> g_calls;

// The callback is a plain function pointer and cannot carry state, so it records the call and
// hands over to g_paint when a test has set one. Otherwise it fills the rows itself: frame 2
// becomes grey 14. Rows are stepped by row_offset, but just the width x 3 pixel bytes are written.
KtStatus paint_hook(KtImage *image, KtNat32 frame, KtNat32 frames) {
  g_calls.push_back(frame);
  if (g_paint) return g_paint(image, frame, frames);
  for (KtInt32 y = 0; y < image->height; ++y)
    std::memset(static_cast<KtNat8 *>(image->data) + size_t(y) * image->row_offset, int(frame * 7 % 256),
                size_t(image->width) * 3);
  (void)frames;
  return 0;
}

// QuickTime files store numbers with the high byte first: 00 00 02 58 reads as 600. The caller
// must make sure that four bytes are there, since the index is not checked.
KtNat32 be32(const std::vector<unsigned char> &b, size_t at) {
  return KtNat32(b[at]) << 24 | KtNat32(b[at + 1]) << 16 | KtNat32(b[at + 2]) << 8 | b[at + 3];
}

// The path joins the types from the top with slashes, such as moov/trak/tkhd. The offset is that
// of the atom's size field and the size counts the 8-byte header, so the contents start at offset
// + 8.
struct Atom {
  std::string path;
  size_t at, size;
};

// Walks the atoms of the containers; false when a size runs past its parent.
bool walk(const std::vector<unsigned char> &b, size_t from, size_t to, const std::string &prefix,
          std::vector<Atom> &out) {
  // Just these types have their contents walked as atoms. Any other type is recorded as a leaf,
  // because its contents are plain fields.
  static const char *kContainers[] = {"moov", "trak", "mdia", "minf", "stbl", "edts", "dinf", "udta", "gmhd"};
  size_t at = from;
  // Four bytes are enough to go on, not eight, because user data may end in a bare four-byte zero
  // that has no type after it.
  while (at + 4 <= to) {
    const size_t size = be32(b, at);
    if (size == 0 && prefix.ends_with("udta/")) return at + 4 == to;  // the user data's end
    // A size below 8 cannot hold its own header, and a size of 0 would keep the loop in place for
    // good. Passing this check also proves that the type at offset 4 lies inside the parent.
    if (size < 8 || at + size > to) {
      ADD_FAILURE() << prefix << " at " << at << " size " << size << " of " << to;
      return false;
    }
    const std::string type(reinterpret_cast<const char *>(&b[at + 4]), 4), path = prefix + type;
    // The parent is recorded before its children, so the list stays in file order. The lookup of
    // an nth atom with the same path depends on that.
    out.push_back({path, at, size});
    for (const char *c : kContainers)
      if (type == c && !walk(b, at + 8, at + size, path + "/", out)) return false;
    at += size;
  }
  // One to three bytes left over at the end count as an error too.
  return at == to;
}

// Reads a counted list of 32-bit numbers. The count sits just before the first entry: stsz has its
// entries at 20 and the count at 16, stco has them at 16 and the count at 12, both measured from
// the start of the atom.
std::vector<KtNat32> table(const std::vector<unsigned char> &b, const Atom &a, size_t first) {
  std::vector<KtNat32> v;
  const KtNat32 n = be32(b, a.at + first - 4);
  for (KtNat32 i = 0; i < n; ++i) v.push_back(be32(b, a.at + first + 4 * i));
  return v;
}

// The movies' view: 32 x 24 pixels looking down -z from 10 at a 60-degree field.
void frame_the_view() {
  KtView view = KiViewGet();
  const KtPoint from{0, 0, 10}, to{0, 0, 0};
  const KtVector up{0, 1, 0.3f};  // not square to the viewing direction
  ASSERT_EQ(KiViewSetPinhole(view, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 60), 0u);
  ASSERT_EQ(KiViewSetResolution(view, 32, 24, 1), 0u);
  // Inclusive pixel bounds, so 0-31 and 0-23 cover the full 32 x 24 image.
  const KtNat32 sub[4] = {0, 31, 0, 23};
  ASSERT_EQ(KiViewSetSubImage(view, sub), 0u);
}

// Brings up a kernel for each test, frames the view, installs paint_hook and names a file for the
// movie. A test sets its controls, makes the movie and then reads the file back through bytes(),
// atoms() and find().
class MovieTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(k.status, 0u);
    g_calls.clear();
    g_paint = nullptr;
    // The process id and test name keep tests that run at the same time from writing to one file.
    path = testing::TempDir() + "qtvr_" + std::to_string(getpid()) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name() + ".mov";
    frame_the_view();
    hook(paint_hook);
  }
  // Runs after a failed assertion in the test body as well. Faults are disarmed first so that none
  // is left armed for the kernel's teardown or the next test. The file may not exist, so the
  // result of removing it is ignored.
  void TearDown() override {
    ki::fault::disarm_all();
    std::remove(path.c_str());
  }
  // Returns nothing because a fatal gtest assertion can be used just in functions that return
  // void.
  void hook(KtStatus (*f)(KtImage *, KtNat32, KtNat32)) {
    ASSERT_EQ(KiCallBackSet(KI_CALLBACK_QTVR_RENDER_FRAME, reinterpret_cast<KtFunc>(f)), 0u);
  }
  // Takes the value as a copy so that a test can pass a temporary, while the kernel call needs an
  // address.
  KtStatus set(KtNat32 key, _data v) { return KiControlSet(key, &v); }
  // Opens the file anew, so it sees what has reached the file and not what another stream still
  // buffers. A file that cannot be opened gives an empty result.
  std::vector<unsigned char> bytes() {
    std::vector<unsigned char> b;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return b;
    int c;
    while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
    return b;
  }
  std::vector<Atom> atoms(const std::vector<unsigned char> &b) {
    std::vector<Atom> a;
    EXPECT_TRUE(walk(b, 0, b.size(), "", a)) << "atom sizes add up to the file";
    return a;
  }
  // Both tracks have atoms with the same paths, so nth picks between them in file order: 0 is the
  // first track's, 1 the second's. The counter goes down on a matching path alone. The result
  // points into the list passed in and is valid as long as that list is unchanged.
  const Atom *find(const std::vector<Atom> &a, const std::string &path, int nth = 0) {
    for (const Atom &x : a)
      if (x.path == path && nth-- == 0) return &x;
    return nullptr;
  }
  MovieKernel k;
  std::string path;
};

TEST_F(MovieTest, ObjectMovieFramesAndAtoms) {
  // The order of these settings matters: an end of 90 is refused while the initial pan is still
  // 180, and accepted once the initial pan is 30. With 4 columns and 2 rows the movie then has 8
  // frames.
  ASSERT_EQ(set(KI_CONTROL_QTVR_PAN_END, ki::data_float(90)), KI_COND_BAD_ARG) << "pan initial is 180";
  ASSERT_EQ(set(KI_CONTROL_QTVR_PAN_INITIAL, ki::data_float(30)), 0u);
  ASSERT_EQ(set(KI_CONTROL_QTVR_PAN_END, ki::data_float(90)), 0u);
  ASSERT_EQ(set(KI_CONTROL_QTVR_PAN_STEPS, ki::data_nat32(4)), 0u);
  ASSERT_EQ(set(KI_CONTROL_QTVR_TILT_STEPS, ki::data_nat32(2)), 0u);
  ASSERT_EQ(set(KI_CONTROL_QTVR_COPYRIGHT, ki::data_string("(c) us")), 0u);
  KtView before = KiViewGet();
  FILE *f = std::fopen(path.c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(KiQuickTimeVRObjectMovie(f), 0u);
  EXPECT_EQ(KiViewGet(), before) << "the saved view is current again";
  EXPECT_EQ(g_calls, (std::vector<KtNat32>{1, 2, 3, 4, 5, 6, 7, 8}));

  // The test does not close f itself, so reading the file here through a second stream also checks
  // that the movie has been written out by the time the call returned.
  const std::vector<unsigned char> b = bytes();
  const std::vector<Atom> a = atoms(b);
  ASSERT_GE(a.size(), 2u);
  EXPECT_EQ(a[0].path, "mdat");
  EXPECT_EQ(a[0].at, 0u);
  const Atom *stsz = find(a, "moov/trak/mdia/minf/stbl/stsz"), *stco = find(a, "moov/trak/mdia/minf/stbl/stco");
  ASSERT_TRUE(stsz && stco);
  const std::vector<KtNat32> sizes = table(b, *stsz, 20), offsets = table(b, *stco, 16);
  ASSERT_EQ(sizes.size(), 8u);
  ASSERT_EQ(offsets.size(), 8u);
  // The media data atom opens the file, so the first frame follows its 8-byte header. Each later
  // offset must be the one before plus that frame's size, with no gaps.
  KtNat32 at = 8;
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(offsets[i], at);
    EXPECT_EQ(b[at], 0xFF) << "a JPEG stream starts at each offset";
    EXPECT_EQ(b[at + 1], 0xD8);
    at += sizes[i];
  }
  EXPECT_EQ(at, a[0].size) << "the frames fill the media data atom";
  const Atom *mvhd = find(a, "moov/mvhd");
  ASSERT_TRUE(mvhd);
  EXPECT_EQ(be32(b, mvhd->at + 20), 600u);
  // One time unit a frame: 8 frames last 8 units.
  EXPECT_EQ(be32(b, mvhd->at + 24), 8u) << "duration";
  // Row 0 x 4 columns + column 1 gives the 1 expected here.
  EXPECT_EQ(be32(b, mvhd->at + 8 + 72), 1u) << "poster: column trunc(30 / 90 x 3), row trunc(0.5)";
  const Atom *navg = find(a, "moov/udta/NAVG");
  ASSERT_TRUE(navg);
  EXPECT_EQ(be32(b, navg->at + 8), 0x00010004u) << "version 1, 4 columns";
  EXPECT_EQ(be32(b, navg->at + 12) >> 16, 2u) << "rows";
  // Angles are stored as 16.16 fixed point with the whole degrees in the upper half: 0xB4 is 180,
  // 0x5A is 90, and -90 in two's complement is 0xFFA6.
  EXPECT_EQ(be32(b, navg->at + 24), 0x00B40000u) << "field of view 180";
  EXPECT_EQ(be32(b, navg->at + 32), 0x005A0000u) << "end pan 90";
  EXPECT_EQ(be32(b, navg->at + 36), 0xFFA60000u) << "end tilt -90";
  // The literal is split because a hex escape takes in every hex digit that follows, and the c of
  // cpy would be read as part of it.
  EXPECT_TRUE(find(a, "moov/udta/\xA9" "cpy"));
  EXPECT_TRUE(find(a, "moov/udta/ctyp"));
  // The sample description's entry starts at 16, after the atom header, the version and the entry
  // count. The entry's own size comes first, which puts its format code at 20.
  const Atom *stsd = find(a, "moov/trak/mdia/minf/stbl/stsd");
  ASSERT_TRUE(stsd);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[stsd->at + 20]), 4), "jpeg");
  // Width and height are 16-bit fields side by side, so one read returns both: 0x0020 is 32 and
  // 0x0018 is 24.
  EXPECT_EQ(be32(b, stsd->at + 16 + 32), 0x00200018u) << "32 x 24";
  EXPECT_EQ(be32(b, stsd->at + 16 + 28), 869u) << "spatial quality of quality 85";
}

TEST_F(MovieTest, ObjectMovieFailuresKeepTheFileAndView) {
  ASSERT_EQ(set(KI_CONTROL_QTVR_TILT_STEPS, ki::data_nat32(1)), 0u);
  ASSERT_EQ(set(KI_CONTROL_QTVR_PAN_STEPS, ki::data_nat32(3)), 0u);
  EXPECT_EQ(KiQuickTimeVRObjectMovie(nullptr), 2u);
  EXPECT_EQ(KiQuickTimeVRPanoramicMovie(nullptr), 2u);

  // A pipe cannot be patched: refused before any frame.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FILE *w = fdopen(fds[1], "wb");
  KtView before = KiViewGet();
  EXPECT_TRUE(KI_FAILED(KiQuickTimeVRObjectMovie(w)));
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(KiViewGet(), before);
  close(fds[0]);

  // A file that takes no writes: the movie fails, never a success.
  { FILE *make = std::fopen(path.c_str(), "wb"); ASSERT_NE(make, nullptr); std::fclose(make); }
  // The file is created beforehand because opening for reading does not create one. The stream is
  // valid, then, and it is the writing that fails.
  EXPECT_TRUE(KI_FAILED(KiQuickTimeVRObjectMovie(std::fopen(path.c_str(), "rb"))));
  EXPECT_TRUE(g_calls.empty());
  EXPECT_TRUE(KI_FAILED(KiQuickTimeVRPanoramicMovie(std::fopen(path.c_str(), "rb"))));

  // A frame that fails: its status, no movie atom, the media atom still open.
  g_paint = [](KtImage *, KtNat32 frame, KtNat32) -> KtStatus { return frame == 2 ? 0x40000012u : 0u; };
  EXPECT_EQ(KiQuickTimeVRObjectMovie(std::fopen(path.c_str(), "w+b")), 0x40000012u);
  std::vector<unsigned char> b = bytes();
  ASSERT_GE(b.size(), 8u);
  // These four bytes hold the atom's size in a finished movie. The marker shows that the size is
  // filled in at the end, so a movie that was cut short cannot pass for a whole one.
  EXPECT_EQ(be32(b, 0), 0xDEADBEEFu);
  EXPECT_EQ(std::string(b.begin() + 4, b.begin() + 8), "mdat");
  EXPECT_EQ(std::string(b.begin(), b.end()).find("moov"), std::string::npos);
  EXPECT_EQ(KiViewGet(), before);

  // The frame-size table cannot grow: 4.
  g_calls.clear();
  // The fault is armed from inside frame 1, so that allocations made before the first frame
  // succeed and the failure falls on what follows it.
  g_paint = [](KtImage *image, KtNat32 frame, KtNat32) -> KtStatus {
    if (frame == 1) ki::fault::arm(ki::fault::Site::allocate, 1, true);
    std::memset(image->data, 0x80, size_t(image->height) * image->row_offset);
    return 0;
  };
  EXPECT_EQ(KiQuickTimeVRObjectMovie(std::fopen(path.c_str(), "w+b")), 4u);
  ki::fault::disarm_all();
  // Frame 2 must not be asked for once the failure has happened.
  EXPECT_EQ(g_calls.size(), 1u);
}

// Without the JPEG driver neither movie has anything to write its frames with: 0x80,
// the media data atom's header alone in the file and the view of before current.
TEST(QtvrMovies, WithoutTheJpegDriverBothMoviesAnswer0x80) {
  // The fixture's kernel comes with the JPEG driver, so this test builds its own and repeats the
  // fixture's setup by hand.
  MovieKernel k(false);
  ASSERT_EQ(k.status, 0u);
  frame_the_view();
  g_calls.clear();
  g_paint = nullptr;
  ASSERT_EQ(KiCallBackSet(KI_CALLBACK_QTVR_RENDER_FRAME, reinterpret_cast<KtFunc>(paint_hook)), 0u);
  _data one = ki::data_nat32(1), two = ki::data_nat32(2);
  ASSERT_EQ(KiControlSet(KI_CONTROL_QTVR_TILT_STEPS, &one), 0u);
  ASSERT_EQ(KiControlSet(KI_CONTROL_QTVR_PAN_STEPS, &two), 0u);
  const std::string path = testing::TempDir() + "qtvr_" + std::to_string(getpid()) + "_nojpeg.mov";
  const struct {
    const char *kind;
    KtStatus (*movie)(FILE *);
  } movies[] = {{"object", KiQuickTimeVRObjectMovie}, {"panorama", KiQuickTimeVRPanoramicMovie}};
  for (const auto &m : movies) {
    SCOPED_TRACE(m.kind);
    KtView before = KiViewGet();
    EXPECT_EQ(m.movie(std::fopen(path.c_str(), "w+b")), 0x80u);
    EXPECT_EQ(KiViewGet(), before);
    FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    unsigned char b[16] = {};
    // Asks for 16 bytes although 8 are expected, so that anything written after the header shows
    // up in the count.
    EXPECT_EQ(std::fread(b, 1, sizeof b, f), 8u) << "the media data atom's header only";
    std::fclose(f);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(b) + 4, 4), "mdat");
  }
  // The object movie gives up before it renders, while the panorama renders its 32 strips before
  // it compresses the first tile, so the whole count comes from the panorama.
  EXPECT_EQ(g_calls.size(), 32u) << "no object frame; the panorama's strips come before its tiles";
  std::remove(path.c_str());
}

TEST_F(MovieTest, ObjectProcessWritesTheControlsFile) {
  ASSERT_EQ(set(KI_CONTROL_QTVR_TILT_STEPS, ki::data_nat32(1)), 0u);
  ASSERT_EQ(set(KI_CONTROL_QTVR_PAN_STEPS, ki::data_nat32(2)), 0u);
  FILE *f = std::fopen(path.c_str(), "w+b");
  // The process takes no arguments, so the open file reaches it through a control. The control is
  // set back to null afterwards so that the pointer does not stay behind in it.
  ASSERT_EQ(set(KI_CONTROL_QTVR_FILE, ki::data_ptr(f)), 0u);
  EXPECT_EQ(KiExecute(KI_PROCESS_QTVR_OBJECT), 0u);
  ASSERT_EQ(set(KI_CONTROL_QTVR_FILE, ki::data_ptr(nullptr)), 0u);
  EXPECT_EQ(g_calls.size(), 2u);
  const std::vector<unsigned char> b = bytes();
  EXPECT_GE(atoms(b).size(), 10u);
  // An unknown process number must be refused, just as an unknown API number below must yield a
  // null function.
  EXPECT_EQ(KiExecute(KI_ID(KI_MODULE_QTVR, 3)), KI_STATUS_BAD_ARG);

  EXPECT_EQ(KiCallBackGet(KI_API_QTVR_OBJECT_MOVIE), reinterpret_cast<KtFunc>(KiQuickTimeVRObjectMovie));
  EXPECT_EQ(KiCallBackGet(KI_API_QTVR_CALC_STRIP_SIZE),
            reinterpret_cast<KtFunc>(KiQuickTimeVRCalcPanoramicMovieStripSize));
  EXPECT_EQ(KiCallBackGet(KI_ID(KI_MODULE_QTVR, 0x403)), nullptr);
}

TEST_F(MovieTest, StripSizes) {
  struct Case {
    KtNat32 length, strips;
    double fov;
    KtNat32 strip, vertical;
  };
  // The strip is the panorama's length divided by the strip count: 2496 / 32 and 3744 / 48 both
  // give 78. The vertical size grows with the field of view and with the length.
  const Case cases[] = {{2496, 32, 60, 78, 457}, {2496, 32, 90, 78, 792}, {3744, 48, 60, 78, 687}};
  for (const Case &c : cases) {
    ASSERT_EQ(set(KI_CONTROL_QTVR_PANORAMA_LENGTH, ki::data_nat32(c.length)), 0u);
    ASSERT_EQ(set(KI_CONTROL_QTVR_STRIPS, ki::data_nat32(c.strips)), 0u);
    KtNat32 v = 0, s = 0;
    EXPECT_EQ(KiQuickTimeVRCalcPanoramicMovieStripSize(640, 480, c.fov, 0, &v, &s), 0u);
    EXPECT_EQ(s, c.strip);
    EXPECT_EQ(v, c.vertical);
  }
  KtNat32 v = 0;
  // Both outputs are required: a missing one gives 2.
  EXPECT_EQ(KiQuickTimeVRCalcPanoramicMovieStripSize(640, 480, 60, 0, &v, nullptr), 2u);
}

TEST_F(MovieTest, PanoramaStripsTilesAndAtoms) {
  // Static so that the hook's lambda can reach it without a capture. It keeps its contents between
  // runs, so it is cleared first.
  static std::vector<std::pair<KtInt32, KtInt32>> sizes;
  sizes.clear();
  g_paint = [](KtImage *image, KtNat32 strip, KtNat32 strips) -> KtStatus {
    sizes.push_back({image->width, image->height});
    EXPECT_EQ(strips, 32u);
    for (KtInt32 y = 0; y < image->height; ++y)
      std::memset(static_cast<KtNat8 *>(image->data) + size_t(y) * image->row_offset, int(strip * 8 % 256),
                  size_t(image->width) * 3);
    return 0;
  };
  KtView before = KiViewGet();
  FILE *f = std::fopen(path.c_str(), "w+b");
  ASSERT_EQ(KiQuickTimeVRPanoramicMovie(f), 0u);
  EXPECT_EQ(KiViewGet(), before);
  ASSERT_EQ(sizes.size(), 32u);
  // Strips lie on their side: the image's width is the panorama's vertical size, 457, and its
  // height is the 78 pixels the strip takes of the length. 32 x 78 makes up the 2496.
  EXPECT_EQ(sizes[0], (std::pair<KtInt32, KtInt32>{457, 78}));

  const std::vector<unsigned char> b = bytes();
  const std::vector<Atom> a = atoms(b);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a[0].path, "mdat");
  const Atom *scene_sz = find(a, "moov/trak/mdia/minf/stbl/stsz");
  const Atom *scene_co = find(a, "moov/trak/mdia/minf/stbl/stco");
  const Atom *pano_co = find(a, "moov/trak/mdia/minf/stbl/stco", 1);
  ASSERT_TRUE(scene_sz && scene_co && pano_co);
  const std::vector<KtNat32> tiles = table(b, *scene_sz, 20), offsets = table(b, *scene_co, 16);
  // Tiles do not match strips one to one: the 2496 rows are cut into 24 tiles of 104.
  ASSERT_EQ(tiles.size(), 24u);
  ASSERT_EQ(offsets.size(), 24u);
  EXPECT_EQ(offsets[0], 8u);
  // The 64-byte panorama header sample lies between the first and second tile, so the second
  // starts at 8 + 64 + the first tile's size. The loop below allows for that gap at i == 1 alone.
  EXPECT_EQ(offsets[1], 72u + tiles[0]);
  KtNat32 total = 64;
  for (size_t i = 0; i < tiles.size(); ++i) {
    EXPECT_EQ(b[offsets[i]], 0xFF);
    EXPECT_EQ(b[offsets[i] + 1], 0xD8);
    if (i > 0) {
      EXPECT_EQ(offsets[i], offsets[i - 1] + tiles[i - 1] + (i == 1 ? 64 : 0));
    }
    total += tiles[i];
  }
  EXPECT_EQ(total + 8, a[0].size);
  const KtNat32 header = 8 + tiles[0];
  EXPECT_EQ(be32(b, header), 64u);
  EXPECT_EQ(std::string(b.begin() + header + 4, b.begin() + header + 8), "pHdr");
  // The second track has a single sample, and its offset must be that of the header between the
  // tiles.
  EXPECT_EQ(table(b, *pano_co, 16), (std::vector<KtNat32>{header}));
  const Atom *pano = find(a, "moov/trak/mdia/minf/stbl/stsd", 1);
  ASSERT_TRUE(pano);
  const size_t d = pano->at + 16;  // the description entry
  EXPECT_EQ(std::string(b.begin() + d + 4, b.begin() + d + 8), "pano");
  // The sum steps over the fields in front of the limits, 100 bytes from the start of the entry.
  // The tilted panorama's test uses the same sum, so a change in the layout has to be made in
  // both.
  const size_t limits = d + 8 + 8 + 4 + 8 + 24 + 4 + 36 + 8;
  EXPECT_EQ(be32(b, limits), 0x001E0000u) << "top 30";
  EXPECT_EQ(be32(b, limits + 4), 0xFFE20000u) << "bottom -30";
  EXPECT_EQ(be32(b, limits + 16), 457u);
  EXPECT_EQ(be32(b, limits + 20), 2496u);
  // The scene track's frames are the panorama's rows: 457 wide, 104 high.
  const Atom *tkhd = find(a, "moov/trak/tkhd");
  ASSERT_TRUE(tkhd);
  // The track's size is 16.16 fixed point, hence the shift by 16.
  EXPECT_EQ(be32(b, tkhd->at + 8 + 76), 457u << 16);
  EXPECT_EQ(be32(b, tkhd->at + 8 + 80), 104u << 16);
}

TEST_F(MovieTest, PanoramaRefusesAParallelView) {
  KtView view = KiViewGet();
  const KtPoint from{0, 0, 10}, to{0, 0, 0};
  const KtVector up{0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(view, &from, &to, &up, 1, 10), 0u);
  FILE *f = std::fopen(path.c_str(), "w+b");
  // The capture has to exist before the call to receive its diagnostic.
  kitest::DiagnosticCapture diagnostics;
  EXPECT_EQ(KiQuickTimeVRPanoramicMovie(f), 2u);
  EXPECT_TRUE(diagnostics.has(971));
  EXPECT_TRUE(g_calls.empty());
  // A successful write proves that the refusal left the stream to its caller, so this test closes
  // it itself.
  EXPECT_EQ(std::fputc('x', f), 'x') << "the file is left open";
  std::fclose(f);
}

// Uses a non-fatal check because the function returns a value, which rules out the fatal
// assertions.
KtPoint location_of(KtShader *light) {
  _data v = ki::data_none();
  EXPECT_EQ(KiShaderGetArg(light, "location", &v), 0u);
  return v.value.point;
}

double distance(const KtPoint &a, const KtPoint &b) {
  return std::sqrt(double(a.x - b.x) * (a.x - b.x) + double(a.y - b.y) * (a.y - b.y) + double(a.z - b.z) * (a.z - b.z));
}

TEST_F(MovieTest, LightsFollowTheCameraOnCopies) {
  KtShader *light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
  ASSERT_NE(light, nullptr);
  _data where = ki::data_none();
  where.type = KI_TYPE_POINT;
  where.value.point = KtPoint{1, 0, 10};  // one unit beside the camera
  ASSERT_EQ(KiShaderSetArg(light, "location", &where), 0u);
  KtShaderReference list = KiShaderReferenceCreate(light);
  ASSERT_EQ(KiLightListSet(list), 0u);
  // Two steps over a part turn put the frames at both ends, pan 0 and pan 180. The camera then
  // stands on opposite sides of the point it looks at.
  ASSERT_EQ(set(KI_CONTROL_QTVR_PAN_END, ki::data_float(180)), 0u);
  ASSERT_EQ(set(KI_CONTROL_QTVR_PAN_STEPS, ki::data_nat32(2)), 0u);
  ASSERT_EQ(set(KI_CONTROL_QTVR_TILT_STEPS, ki::data_nat32(1)), 0u);
  ASSERT_EQ(set(KI_CONTROL_QTVR_LIGHTS_FOLLOW, ki::data_bool(1)), 0u);
  static KtShaderReference s_list;
  static std::vector<double> s_gaps;
  static std::vector<KtPoint> s_at;
  s_list = list;
  s_gaps.clear();
  s_at.clear();
  g_paint = [](KtImage *, KtNat32, KtNat32) -> KtStatus {
    KtShaderReference now = KiLightListGet();
    EXPECT_NE(now, s_list) << "the movie lights a copy";
    // Leaves early rather than follow a null list or the scene's own. Nothing is recorded then, so
    // the count of gaps after the movie fails the test.
    if (!now || now == s_list) return 0;
    KtPoint from, to;
    KtVector up;
    KtEnum kind;
    KtDouble fov;
    KiViewGetPinhole(KiViewGet(), &from, &to, &up, &kind, &fov);
    // The list holds one light, so the next entry's datum is the copy of that light.
    const KtPoint at = location_of(static_cast<KtShader *>(now->next->datum));
    s_gaps.push_back(distance(at, from));
    s_at.push_back(at);
    return 0;
  };
  ASSERT_EQ(KiQuickTimeVRObjectMovie(std::fopen(path.c_str(), "w+b")), 0u);
  ASSERT_EQ(s_gaps.size(), 2u);
  for (double gap : s_gaps) EXPECT_NEAR(gap, 1.0, 1e-4) << "the light keeps its place beside the camera";
  // The light starts at (1, 0, 10), and half a turn about the y axis takes it to (-1, 0, -10),
  // about 20 units away. A light that stayed put would give 0.
  EXPECT_GT(distance(s_at[0], s_at[1]), 10.0) << "half a turn apart";
  EXPECT_EQ(KiLightListGet(), list) << "the scene's list is current again";
  // The original light must still be at its old place, as the movement was applied to copies.
  const KtPoint kept = location_of(light);
  EXPECT_EQ(kept.x, 1.0f);
  EXPECT_EQ(kept.z, 10.0f);
  // The list is taken out of use before it is destroyed, so the kernel does not keep a pointer to
  // it.
  ASSERT_EQ(KiLightListSet(nullptr), 0u);
  KiShaderReferenceDestroy(list, 1);
}

// The grey level in the middle of frame `index` of a movie.
int frame_level(const std::vector<unsigned char> &b, const std::vector<Atom> &a, size_t index, KtInt32 width = 32,
                KtInt32 height = 24) {
  const Atom *stsz = nullptr, *stco = nullptr;
  for (const Atom &x : a) {
    if (x.path == "moov/trak/mdia/minf/stbl/stsz" && !stsz) stsz = &x;  // the first track's
    if (x.path == "moov/trak/mdia/minf/stbl/stco" && !stco) stco = &x;
  }
  if (!stsz || !stco) return -1;
  const std::vector<KtNat32> sizes = table(b, *stsz, 20), offsets = table(b, *stco, 16);
  // Like missing tables and a failed decompression, an index past the end gives -1, which lies
  // outside the tolerance around the expected levels.
  if (index >= sizes.size()) return -1;
  KtImage *image = KiImageCreate();
  image->width = width;
  image->height = height;
  int level = -1;
  // The frames are grey, so the first byte of the middle pixel stands for the whole pixel. For 32
  // x 24 that is row 12, byte 48.
  if (KiDriverJPGDecompress(&b[offsets[index]], sizes[index], image) == 0)
    level = static_cast<const KtNat8 *>(image->data)[size_t(height / 2) * image->row_offset + size_t(width / 2) * 3];
  KiImageDestroy(image);
  return level;
}

TEST_F(MovieTest, RenderersWithoutAHookReachTheFrames) {
  // The fixture has installed paint_hook, so it must be removed for the movie to turn to the
  // renderer.
  ASSERT_EQ(KiCallBackSet(KI_CALLBACK_QTVR_RENDER_FRAME, nullptr), 0u);
  ASSERT_EQ(set(KI_CONTROL_QTVR_PAN_STEPS, ki::data_nat32(2)), 0u);
  ASSERT_EQ(set(KI_CONTROL_QTVR_TILT_STEPS, ki::data_nat32(1)), 0u);
  auto renderer = [](KtNat32 id) {
    _data d = ki::data_nat32(id);
    // The helper builds a plain number, and the type is changed afterwards because this control is
    // given an enum.
    d.type = KI_TYPE_ENUM;
    return d;
  };
  struct Case {
    KtNat32 renderer;
    int level;
  };
  for (const Case c : {Case{0x200001u, kScanLevel}, Case{0xA0001u, kLineLevel}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.renderer);
    ASSERT_EQ(set(KI_CONTROL_QTVR_RENDERER, renderer(c.renderer)), 0u);
    _KtDriver *before = KiDriverGet();
    ASSERT_EQ(KiQuickTimeVRObjectMovie(std::fopen(path.c_str(), "w+b")), 0u);
    EXPECT_EQ(KiDriverGet(), before) << "the driver of before is current again";
    const std::vector<unsigned char> b = bytes();
    const std::vector<Atom> a = atoms(b);
    // JPEG is lossy, so the level is compared with a tolerance of 3.
    for (size_t i = 0; i < 2; ++i) EXPECT_NEAR(frame_level(b, a, i), c.level, 3);
  }
  ASSERT_EQ(set(KI_CONTROL_QTVR_RENDERER, renderer(0x300001u)), 0u);
  // Masked, because the status may carry more bits than those that mark a failure.
  EXPECT_EQ(KiQuickTimeVRObjectMovie(std::fopen(path.c_str(), "w+b")) & KI_STATUS_FAIL, KI_STATUS_FAIL)
      << "a renderer that is not there fails the movie";
}

TEST_F(MovieTest, PanoramaStripsFromTheRendererThroughTheMemoryDriver) {
  ASSERT_EQ(KiCallBackSet(KI_CALLBACK_QTVR_RENDER_FRAME, nullptr), 0u);
  _KtDriver *before = KiDriverGet();
  ASSERT_EQ(KiQuickTimeVRPanoramicMovie(std::fopen(path.c_str(), "w+b")), 0u);
  EXPECT_EQ(KiDriverGet(), before);
  const std::vector<unsigned char> b = bytes();
  const std::vector<Atom> a = atoms(b);
  // No renderer is set here, so the scan level also shows which one is the default. The first and
  // last of the 24 tiles are checked, which shows that the picture reaches both ends of the
  // panorama.
  for (size_t tile : {size_t(0), size_t(23)}) EXPECT_NEAR(frame_level(b, a, tile, 457, 104), kScanLevel, 3);
}

TEST_F(MovieTest, AHighTiltIsMovedInsideTheLimits) {
  KtView view = KiViewGet();
  const KtPoint from{0, 0, 10}, to{0, 0, 0};
  const KtVector up{0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(view, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 90), 0u);
  ASSERT_EQ(set(KI_CONTROL_QTVR_PANORAMA_TILT, ki::data_float(60)), 0u);
  static KtInt32 s_width;
  s_width = 0;
  g_paint = [](KtImage *image, KtNat32, KtNat32) -> KtStatus {
    s_width = image->width;
    return 0;
  };
  kitest::DiagnosticCapture diagnostics;
  ASSERT_EQ(KiQuickTimeVRPanoramicMovie(std::fopen(path.c_str(), "w+b")), 0u);
  // Tilt 35 for the strips: the window's share of V = 792.
  const qt::VerticalWindow w = qt::vertical_window(90, 35);
  // Tilt 60 with a 90-degree field would put the top at 105, so the strips are rendered at 35,
  // where the top is 35 + 45 = 80. 792 is the untilted vertical size for this field and the
  // default length.
  EXPECT_EQ(s_width, KtInt32((w.b - w.a) * 792));
  const std::vector<kitest::Diagnostic> moved = diagnostics.numbered(1189);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].module, KI_MODULE_QTVR);
  ASSERT_EQ(moved[0].args.size(), 2u);
  EXPECT_DOUBLE_EQ(moved[0].args[0].value.dbl, 35.0);
  EXPECT_DOUBLE_EQ(moved[0].args[1].value.dbl, 80.0);
  const std::vector<unsigned char> b = bytes();
  const std::vector<Atom> a = atoms(b);
  const Atom *pano = find(a, "moov/trak/mdia/minf/stbl/stsd", 1);
  ASSERT_TRUE(pano);
  const size_t limits = pano->at + 16 + 8 + 8 + 4 + 8 + 24 + 4 + 36 + 8;
  EXPECT_EQ(be32(b, limits), 80u << 16);
  // The bottom is -10 degrees in fixed point, written as an unsigned subtraction that wraps round
  // to 0xFFF60000.
  EXPECT_EQ(be32(b, limits + 4), 0u - (10u << 16));
  const Atom *stsz = find(a, "moov/trak/mdia/minf/stbl/stsz");
  ASSERT_TRUE(stsz);
  // The first entry of the size table is the first tile's size, and the panorama header starts
  // right after that tile.
  const KtNat32 header = 8 + be32(b, stsz->at + 20);
  EXPECT_EQ(be32(b, header + 20), qt::fixed32(0.01f + 90.0f)) << "the default zoom";
}

// What ffprobe reads of the movie's first video stream: "width,height,frames", or
// empty without ffprobe.
std::string probe(const std::string &path) {
  if (std::system("command -v ffprobe > /dev/null 2>&1") != 0) return "";
  // Counting makes ffprobe read through the frames instead of relying on a count stored in the
  // file. The path is put in single quotes, so it must not contain one.
  const std::string command = "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                              "stream=width,height,nb_read_frames -of csv=p=0 '" + path + "'";
  FILE *p = popen(command.c_str(), "r");
  if (!p) return "";
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, p) != nullptr;
  pclose(p);
  // A question mark means that ffprobe ran but printed nothing. That keeps an unreadable movie
  // apart from a missing ffprobe, which gives an empty string.
  std::string s = read ? line : "?";
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

TEST_F(MovieTest, AMovieReaderParsesBothKinds) {
  if (std::system("command -v ffprobe > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ffprobe";
  ASSERT_EQ(set(KI_CONTROL_QTVR_TILT_STEPS, ki::data_nat32(1)), 0u);
  ASSERT_EQ(set(KI_CONTROL_QTVR_PAN_STEPS, ki::data_nat32(3)), 0u);
  ASSERT_EQ(KiQuickTimeVRObjectMovie(std::fopen(path.c_str(), "w+b")), 0u);
  EXPECT_EQ(probe(path), "32,24,3");
  // Opening with w+b empties the file, so nothing of the object movie is left for the second probe
  // to find.
  ASSERT_EQ(KiQuickTimeVRPanoramicMovie(std::fopen(path.c_str(), "w+b")), 0u);
  EXPECT_EQ(probe(path), "457,104,24");
}

}  // namespace
