// The pixel operators ("linear scale", "matrix", "add grounds"), "interlace", and
// field rendering (process 0x440005) with its default filter and composer.

#include <algorithm>
#include <set>

#include "ki_shpost.hpp"
#include "ki_pipeline.h"
#include "kiview.h"
#include "pp_test.h"

namespace pptest {
namespace {

// Runs the pixel operators and field rendering on small pictures whose results can be worked out
// by hand. A test makes a current screen buffer, builds a shader with its arguments, runs it as a
// one-shader list and reads back pixels, status and diagnostics. Shaders work on whatever buffer
// is current, so the picture comes first, and helpers that make extra buffers put the output back
// afterwards. Where pixels alone can't show what happened, a replaced callback or a recording
// shader writes to file-scope vectors, which the fixtures clear in their set-up.
KtColour grey(KtFloat v) { return KtColour{v, v, v}; }

// Base of the grounds, interlace and field fixtures, which call its SetUp before their own, since
// their shaders and controls need the started kernel.
class PixelOpsTest : public PostTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(kernel.start & KI_STATUS_FAIL, 0u);
    _data on = ki::data_bool(1);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SCREEN_BUFFER_NO_OUTPUT, &on), 0u);
  }
  // Replaces the current post-process list with a single reference and runs it over the current
  // buffer. The returned status is that of the run alone. A failed list set is reported but
  // doesn't stop the run.
  KtStatus run_one(KtShader *shader) {
    EXPECT_EQ(KiPostprocessListSet(list({shader})), 0u);
    return KiExecute(KI_PROCESS_POSTPROCESS_FULL);
  }
  // Takes the value by copy, so callers can pass a temporary although the argument setter wants an
  // address.
  static void set(KtShader *s, const char *name, _data v) { EXPECT_EQ(KiShaderSetArg(s, name, &v), 0u) << name; }
};

TEST_F(PixelOpsTest, LinearScaleMapsMinAndMaxOntoZeroAndOne) {
  // With the range 0.2 to 0.6, 0.4 becomes (0.4 - 0.2) / (0.6 - 0.2) = 0.5. The outer values, 0.1
  // and 0.8, lie outside the range and check the clamping to 0 and 1.
  const KtFloat values[] = {0.1f, 0.2f, 0.4f, 0.6f, 0.8f};
  const KtFloat expected[] = {0.0f, 0.0f, 0.5f, 1.0f, 1.0f};
  _KtScreenBuffer *sb = current(5, 1, [&](KtNat32 x, KtNat32) { return grey(values[x]); });
  KtShader *scale = make(KI_SHADER_CLASS_POSTPROCESS, "linear scale");
  set(scale, "min intensity", ki::data_float(0.2f));
  set(scale, "max intensity", ki::data_float(0.6f));
  ASSERT_EQ(run_one(scale), 0u);
  for (KtNat32 x = 0; x < 5; ++x) EXPECT_NEAR(pixel(sb, x, 0).g, expected[x], 1e-6) << values[x];
}

TEST_F(PixelOpsTest, LinearScaleWithItsDefaultsFailsWith818) {
  _KtScreenBuffer *sb = current(2, 2, [](KtNat32, KtNat32) { return grey(0.3f); });
  KtShader *scale = make(KI_SHADER_CLASS_POSTPROCESS, "linear scale");
  // Opened before the run, so that what the run reports is caught.
  kitest::DiagnosticCapture diags;
  EXPECT_TRUE(KI_FAILED(run_one(scale)));
  EXPECT_TRUE(diags.has(818));
  // A failed run must leave the picture as it was, not half scaled.
  for (const KtColour &p : pixels(sb)) EXPECT_FLOAT_EQ(p.r, 0.3f);
}

// The pixels an impulse in the middle of a dark picture spreads to under a filter.
struct Spread {
  // Numbers of distinct columns and rows that hold a lit pixel, not the extent between the
  // outermost ones, so a gap inside the pattern would lower them.
  KtNat32 columns, rows;
};
Spread spread_of(_KtScreenBuffer *sb, KtNat32 w, KtNat32 h) {
  // Sets drop the repeats: a lit block 3 wide and 5 high has 15 lit pixels but leaves 3 entries in
  // xs and 5 in ys.
  std::set<KtNat32> xs, ys;
  for (KtNat32 y = 0; y < h; ++y)
    for (KtNat32 x = 0; x < w; ++x)
      if (pixel(sb, x, y).r > 0) xs.insert(x), ys.insert(y);
  return {static_cast<KtNat32>(xs.size()), static_cast<KtNat32>(ys.size())};
}

TEST_F(PixelOpsTest, MatrixWithoutAMatrixFiltersByTheThreeByFiveDefault) {
  // The impulse at (4, 4) has four dark pixels on every side, so a window of 3 x 5 is cut off
  // nowhere and the weights are divided by their full sum.
  _KtScreenBuffer *sb = current(9, 9, [](KtNat32 x, KtNat32 y) { return grey(x == 4 && y == 4 ? 1.0f : 0.0f); });
  KtShader *m = make(KI_SHADER_CLASS_POSTPROCESS, "matrix");
  kitest::DiagnosticCapture diags;
  ASSERT_EQ(run_one(m), 0u);
  // Falling back on the default matrix is reported even though the run succeeds.
  EXPECT_TRUE(diags.has(815));
  const Spread s = spread_of(sb, 9, 9);
  EXPECT_EQ(s.columns, 3u);
  EXPECT_EQ(s.rows, 5u);
  // The centre weight over the default matrix's sum.
  EXPECT_NEAR(pixel(sb, 4, 4).r, 24.0f / 94.0f, 1e-5);
}

TEST_F(PixelOpsTest, MatrixChecksItsSize) {
  // Sixteen weights cover the largest window tried, 4 x 3 = 12. The shader argument holds a
  // pointer to the array.
  static const KtFloat kOnes[4 * 4] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  struct Case {
    KtInt32 rows, columns;
    KtNat32 diagnostic;
  };
  // The first two cases each have one even side, once the rows and once the columns. A count of
  // zero gets a diagnostic of its own.
  for (const Case &c : {Case{4, 3, 817}, Case{3, 2, 817}, Case{0, 3, 816}}) {
    // A bright column one pixel wide shows any filtering: equal weights over three columns would
    // bring it down to 1/3, over two columns to 1/2.
    _KtScreenBuffer *sb = current(5, 5, [](KtNat32 x, KtNat32) { return grey(x == 2 ? 1.0f : 0.0f); });
    KtShader *m = make(KI_SHADER_CLASS_POSTPROCESS, "matrix");
    set(m, "rows", ki::data_int32(c.rows));
    set(m, "columns", ki::data_int32(c.columns));
    set(m, "matrix", ki::data_ptr(kOnes));
    kitest::DiagnosticCapture diags;
    EXPECT_TRUE(KI_FAILED(run_one(m))) << c.rows << " x " << c.columns;
    EXPECT_TRUE(diags.has(c.diagnostic)) << c.rows << " x " << c.columns;
    EXPECT_FLOAT_EQ(pixel(sb, 2, 2).r, 1.0f) << "nothing filtered";
  }
}

// A window whose kernel (rows x columns x 3 floats) does not fit the allocator's
// 32-bit size is refused as out of memory before anything is allocated or run.
TEST_F(PixelOpsTest, AMatrixTooLargeForTheAllocatorIsRefused) {
  // One weight is all that is behind the pointer, so the refusal has to come before the matrix is
  // read.
  static const KtFloat kOne[1] = {1};
  _KtScreenBuffer *sb = current(3, 3, [](KtNat32 x, KtNat32) { return grey(0.1f * x); });
  // 65537 is odd, so the size isn't one of the even ones refused with 817. Its square is
  // 4295098369, which cut to 32 bits is only 131073, so a size worked out in 32 bits would look
  // small enough to allocate.
  KtShader *m = make(KI_SHADER_CLASS_POSTPROCESS, "matrix");
  set(m, "rows", ki::data_int32(65537));
  set(m, "columns", ki::data_int32(65537));
  set(m, "matrix", ki::data_ptr(kOne));
  kitest::DiagnosticCapture diags;
  // Masked, because the status may carry other bits besides the out-of-memory ones.
  EXPECT_EQ(run_one(m) & KI_STATUS_NO_MEMORY, KI_STATUS_NO_MEMORY);
  EXPECT_TRUE(diags.has(KI_DIAG_POSTPROCESS_NO_MEMORY));
  for (KtNat32 x = 0; x < 3; ++x) EXPECT_FLOAT_EQ(pixel(sb, x, 1).r, 0.1f * x);
}

TEST_F(PixelOpsTest, AddGroundsWithOnlyABackgroundAndNoDepthDoesNothing) {
  // The buffer has the default colour plane only, so there is no depth to tell which pixels saw
  // nothing, and no foreground is set either.
  _KtScreenBuffer *sb = current(3, 3, [](KtNat32, KtNat32) { return grey(0.4f); });
  KtShader *bg = make(KI_SHADER_CLASS_BACKGROUND, "plain");
  ASSERT_EQ(KiBackgroundSet(bg), 0u);
  KtShader *grounds = make(KI_SHADER_CLASS_POSTPROCESS, "add grounds");
  EXPECT_EQ(run_one(grounds), 0u);
  for (const KtColour &p : pixels(sb)) EXPECT_FLOAT_EQ(p.r, 0.4f);
  // The background must still be set after the run, even though it wasn't used.
  EXPECT_EQ(KiBackgroundGet(), bg);
  KiBackgroundSet(nullptr);
}

// The empty-pixel shade replaced by one that records what each pixel was shaded with.
struct Shade {
  // The flags the shade was called with, tested for the set-up and keep-modI bits.
  KtBitfield flags;
  KtFloat modI;
  // Whether a background was set at the moment of the call, which shows the operator switching it
  // off and on between pixels.
  bool background;
};
// At file scope because the callback is a plain function and can't capture a fixture. Entries
// follow the order of the calls, so in a one-row picture the index is also x.
std::vector<Shade> g_shades;
// Adds 1 to red on top of the colour it finds, so a shaded pixel shows in the buffer and its old
// value can still be told: 0.25 comes out as 1.25.
KtStatus recording_shade(KtShaderGlobals *g, void *, KtBitfield flags) {
  g_shades.push_back({flags, g->modI, KiBackgroundGet() != nullptr});
  g->Co = KtColour{g->Co.r + 1, g->Co.g, g->Co.b};
  return 0;
}

class GroundsTest : public PixelOpsTest {
 protected:
  void SetUp() override {
    PixelOpsTest::SetUp();
    g_shades.clear();
    // Read before the replacement goes in, so that TearDown can put the original shade back.
    kept = KiCallBackGet(KI_CB_SHADING_EMPTY_PIXEL_SHADE);
    ASSERT_EQ(KiCallBackSet(KI_CB_SHADING_EMPTY_PIXEL_SHADE, ki::as_func(recording_shade)), 0u);
    background = make(KI_SHADER_CLASS_BACKGROUND, "plain");
    foreground = make(KI_SHADER_CLASS_FOREGROUND, "none");
    ASSERT_EQ(KiBackgroundSet(background), 0u);
    ASSERT_EQ(KiForegroundSet(foreground), 0u);
  }
  // Undoes the callback and both grounds before the base tear-down.
  void TearDown() override {
    KiCallBackSet(KI_CB_SHADING_EMPTY_PIXEL_SHADE, kept);
    KiBackgroundSet(nullptr);
    KiForegroundSet(nullptr);
    PixelOpsTest::TearDown();
  }
  KtFunc kept = nullptr;
  KtShader *background = nullptr, *foreground = nullptr;
};

TEST_F(GroundsTest, WithoutDepthOnlyTheForegroundIsAppliedAtInfinity) {
  _KtScreenBuffer *sb = current(3, 2, [](KtNat32, KtNat32) { return grey(0.25f); });
  ASSERT_EQ(run_one(make(KI_SHADER_CLASS_POSTPROCESS, "add grounds")), 0u);
  // One call for each of the 3 x 2 pixels.
  ASSERT_EQ(g_shades.size(), 6u);
  for (const Shade &s : g_shades) {
    EXPECT_FLOAT_EQ(s.modI, 1e20f);
    EXPECT_TRUE(s.flags & KI_EMPTY_PIXEL_KEEP_MODI);
    EXPECT_FALSE(s.background) << "the background is off meanwhile";
  }
  EXPECT_EQ(KiBackgroundGet(), background) << "and set again afterwards";
  for (const KtColour &p : pixels(sb)) EXPECT_FLOAT_EQ(p.r, 1.25f);
}

TEST_F(GroundsTest, OnlyPixelsThatSawNothingGetTheBackground) {
  // Depths along the row: seen, nothing, nothing (within 1 %), seen, nothing.
  const KtFloat depth[] = {25.0f, 1e20f, 0.995e20f, 4.0f, 1e20f};
  // A pinhole view, which the distance check at the end of the test depends on.
  const KtPoint from{0, 0, 0}, to{0, 0, -1};
  const KtVector up{0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(KiViewGet(), &from, &to, &up, 2, 45.0), 0u);
  _KtScreenBuffer *sb =
      current(5, 1, [](KtNat32, KtNat32) { return grey(0.5f); }, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_DEPTH);
  // The picture function fills only colour, so the depths are written pixel by pixel.
  for (KtNat32 x = 0; x < 5; ++x) {
    _data v = ki::data_float(depth[x]);
    ASSERT_EQ(KiScreenBufferSetPixel(sb, KI_SCREEN_BUFFER_DEPTH, x, 0, &v), 0u);
  }
  ASSERT_EQ(run_one(make(KI_SHADER_CLASS_POSTPROCESS, "add grounds")), 0u);
  // Pixels that saw something are shaded too, for the foreground, so there is one call per pixel.
  ASSERT_EQ(g_shades.size(), 5u);
  const bool background[] = {false, true, true, false, true};
  // Pixel 2 needs no set-up because the background is on for it as it was for pixel 1. Pixels 1, 3
  // and 4 each differ from the one before.
  const bool set_up[] = {true, true, false, true, true};  // the first pixel and each switch
  for (KtNat32 x = 0; x < 5; ++x) {
    EXPECT_EQ(g_shades[x].background, background[x]) << x;
    EXPECT_EQ((g_shades[x].flags & KI_EMPTY_PIXEL_SETUP) != 0, set_up[x]) << x;
  }
  // The stored depth of 4 reaches the shade as 2, its square root.
  EXPECT_FLOAT_EQ(g_shades[3].modI, 2.0f) << "the eye distance of a perspective view";
  // The local array hides the member of the same name, hence the explicit this.
  EXPECT_EQ(KiBackgroundGet(), this->background);
}

/* ---- "interlace" ------------------------------------------------------------------------------------------ */

class InterlaceTest : public PixelOpsTest {
 protected:
  // Field k's row r has the value 10 k + r.
  _KtScreenBuffer *field(int k, KtNat32 w, KtNat32 h) {
    // Making a buffer also makes it current, so the output is remembered here and set back;
    // otherwise the operator would write into the field.
    _KtScreenBuffer *before = KiScreenBufferGet();
    _KtScreenBuffer *sb = current(w, h, [k](KtNat32, KtNat32 y) { return grey(10.0f * k + y); });
    KiScreenBufferSet(before);
    return sb;
  }
  // Passes only the two fields as arguments. The output is the buffer current at the time of the
  // run.
  KtShader *interlace(_KtScreenBuffer *a, _KtScreenBuffer *b, bool half) {
    KtShader *s = make(KI_SHADER_CLASS_POSTPROCESS, "interlace");
    set(s, "buffer1", ki::data_ptr(a));
    set(s, "buffer2", ki::data_ptr(b));
    set(s, "half resolution", ki::data_bool(half));
    return s;
  }
};

TEST_F(InterlaceTest, HalfResolutionTakesEachRowPairFromOneRowOfEachField) {
  struct Case {
    KtEnum order;
    int even_field, odd_field;
  };
  // The order names the field that gives the even rows: the full process the first, the preview
  // process the second.
  for (const Case &c : {Case{KI_PROCESS_POSTPROCESS_FULL, 1, 2}, Case{KI_PROCESS_POSTPROCESS_PREVIEW, 2, 1}}) {
    // Filled with -1, a value no field row has, so a row left unwritten would show.
    _KtScreenBuffer *out = current(4, 6, [](KtNat32, KtNat32) { return grey(-1); });
    _KtScreenBuffer *a = field(1, 4, 3), *b = field(2, 4, 3);
    _data order = ki::data_none();
    order.type = KI_TYPE_ENUM;
    order.value.enumeration = c.order;
    ASSERT_EQ(set_control(KI_CONTROL_POSTPROCESS_FIELD_ORDER, order), 0u);
    ASSERT_EQ(run_one(interlace(a, b, true)), 0u);
    for (KtNat32 k = 0; k < 3; ++k) {
      // For k = 2 in the first case, row 4 takes row 2 of field 1, which is 12, and row 5 takes
      // row 2 of field 2, which is 22.
      EXPECT_FLOAT_EQ(pixel(out, 1, 2 * k).r, 10.0f * c.even_field + k) << "row " << 2 * k;
      EXPECT_FLOAT_EQ(pixel(out, 1, 2 * k + 1).r, 10.0f * c.odd_field + k) << "row " << 2 * k + 1;
    }
  }
}

TEST_F(InterlaceTest, AnOrderNamingNoFieldFailsAtTheFirstRow) {
  _KtScreenBuffer *out = current(4, 4, [](KtNat32, KtNat32) { return grey(-1); });
  _data order = ki::data_none();
  order.type = KI_TYPE_ENUM;
  order.value.enumeration = 0x440009;
  ASSERT_EQ(set_control(KI_CONTROL_POSTPROCESS_FIELD_ORDER, order), 0u);
  // Both fields have the full size that this mode wants, so the order alone makes the run fail.
  EXPECT_TRUE(KI_FAILED(run_one(interlace(field(1, 4, 4), field(2, 4, 4), false))));
  for (const KtColour &p : pixels(out)) EXPECT_FLOAT_EQ(p.r, -1.0f);
}

TEST_F(InterlaceTest, FieldsMustMatchTheOutput) {
  struct Case {
    KtNat32 fw, fh;
    bool half;
    KtNat32 diagnostic;
  };
  // For a 4 x 4 output, half resolution needs fields of 4 x 2 and full resolution 4 x 4. The cases
  // are too many rows, too few columns and too few rows.
  for (const Case &c : {Case{4, 4, true, 863}, Case{3, 2, true, 863}, Case{4, 2, false, 863}}) {
    current(4, 4, [](KtNat32, KtNat32) { return grey(-1); });
    kitest::DiagnosticCapture diags;
    EXPECT_TRUE(KI_FAILED(run_one(interlace(field(1, c.fw, c.fh), field(2, c.fw, c.fh), c.half))));
    EXPECT_TRUE(diags.has(c.diagnostic)) << c.fw << " x " << c.fh;
  }
  current(4, 4, [](KtNat32, KtNat32) { return grey(-1); });
  kitest::DiagnosticCapture diags;
  // The second field fits, so the missing first one is the cause, and it has a diagnostic
  // different from that of a wrong size.
  EXPECT_TRUE(KI_FAILED(run_one(interlace(nullptr, field(2, 4, 4), false))));
  EXPECT_TRUE(diags.has(859));
}

/* ---- field rendering ---------------------------------------------------------------------------------------- */

// Records the size of every buffer it runs over: the stand-in "render" of a field.
std::vector<std::pair<KtNat32, KtNat32>> g_rendered;
// Adds one entry per run and leaves the pixels alone, so the length of g_rendered counts runs. The
// buffer comes from the Bi global, which the prototype has to list.
KtStatus record_size(KtShaderProto *, void *gv, void *) {
  auto *g = static_cast<KtShaderGlobals *>(gv);
  _data w = ki::data_none(), h = ki::data_none();
  KiScreenBufferGetControl(static_cast<_KtScreenBuffer *>(g->Bi), KI_CONTROL_SCREEN_BUFFER_WIDTH, &w);
  KiScreenBufferGetControl(static_cast<_KtScreenBuffer *>(g->Bi), KI_CONTROL_SCREEN_BUFFER_HEIGHT, &h);
  g_rendered.emplace_back(w.value.nat32, h.value.nat32);
  ks_sp_set_exec_status(0);
  return 0;
}

// The recorder has nothing to prepare, but this entry still has to report success.
KtStatus no_uniforms(void *) {
  ks_sp_set_exec_status(0);
  return 0;
}

// Runs field rendering with the recorder in place of a real renderer, so tests can see how many
// buffers were rendered and at what size.
class FieldTest : public PixelOpsTest {
 protected:
  void SetUp() override {
    PixelOpsTest::SetUp();
    g_rendered.clear();
    ASSERT_EQ(define(KI_SHADER_CLASS_POSTPROCESS, "record size", 0x13, record_size, no_uniforms, {"Bi"}), 0u);
    recorder = make(KI_SHADER_CLASS_POSTPROCESS, "record size");
  }
  void TearDown() override {
    for (KtView v : views) KiViewDestroy(v);
    // The controls hold plain pointers, so they are cleared rather than left pointing at destroyed
    // views or at this test's filter.
    set_control(KI_CONTROL_POSTPROCESS_FIELD_VIEW_1, ki::data_ptr(nullptr));
    set_control(KI_CONTROL_POSTPROCESS_FIELD_VIEW_2, ki::data_ptr(nullptr));
    set_control(KI_CONTROL_POSTPROCESS_FIELD_FILTER, ki::data_ptr(nullptr));
    PixelOpsTest::TearDown();
  }
  KtView view(KtNat32 w, KtNat32 h) {
    KtView v = KiViewCreate();
    EXPECT_EQ(KiViewSetResolution(v, w, h, 1.0), 0u);
    // Kept so that TearDown destroys the view even when the test stops early.
    views.push_back(v);
    return v;
  }
  // The "render" is a preview run of the caller's list, whose one shader records
  // the buffer it is given.
  void fields(KtView a, KtView b, KtEnum mode) {
    // A failed assertion here leaves only this helper; the calling test goes on.
    ASSERT_EQ(set_control(KI_CONTROL_POSTPROCESS_FIELD_VIEW_1, ki::data_ptr(a)), 0u);
    ASSERT_EQ(set_control(KI_CONTROL_POSTPROCESS_FIELD_VIEW_2, ki::data_ptr(b)), 0u);
    _data e = ki::data_none();
    e.type = KI_TYPE_ENUM;
    e.value.enumeration = mode;
    ASSERT_EQ(set_control(KI_CONTROL_POSTPROCESS_FIELD_MODE, e), 0u);
    e.value.enumeration = KI_PROCESS_POSTPROCESS_PREVIEW;
    ASSERT_EQ(set_control(KI_CONTROL_POSTPROCESS_RENDER_PROCESS, e), 0u);
    // No process is asked for on the composed picture, so the recorder counts the field renders
    // and filter runs alone.
    e.value.enumeration = KI_PROCESS_POSTPROCESS_NONE;
    ASSERT_EQ(set_control(KI_CONTROL_POSTPROCESS_PROCESS, e), 0u);
    // The handle is kept so that tests can check that the same list is current after the run.
    ASSERT_EQ(KiPostprocessListSet(callers_list = list({recorder})), 0u);
  }
  KtShader *recorder = nullptr;
  KtShaderReference callers_list = nullptr;
  std::vector<KtView> views;
};

TEST_F(FieldTest, HalfModeRendersHalfHeightFieldsIntoADoubleHeightOutput) {
  // An odd height shows the rounding: half of 481 rows is taken as 241, and two such fields make
  // 482, so the output itself grows by one row.
  _KtScreenBuffer *out = current(640, 481, [](KtNat32, KtNat32) { return grey(0); });
  KtView before = KiViewGet();
  fields(view(640, 481), view(640, 481), KI_FIELD_MODE_HALF);
  ASSERT_EQ(KiExecute(KI_PROCESS_POSTPROCESS_FIELD), 0u);
  ASSERT_EQ(g_rendered.size(), 2u);
  for (const auto &[w, h] : g_rendered) {
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 241u);
  }
  KtNat32 w = 0, h = 0;
  _data wv = ki::data_none(), hv = ki::data_none();
  KiScreenBufferGetControl(out, KI_CONTROL_SCREEN_BUFFER_WIDTH, &wv);
  KiScreenBufferGetControl(out, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &hv);
  w = wv.value.nat32, h = hv.value.nat32;
  EXPECT_EQ(w, 640u);
  EXPECT_EQ(h, 482u);
  // The run switches list, buffer and view for its own work, and the caller must find all three as
  // they were.
  EXPECT_EQ(KiPostprocessListGet(), callers_list);
  EXPECT_EQ(KiScreenBufferGet(), out);
  EXPECT_EQ(KiViewGet(), before);
}

// A field run leaves the module at its own process: percentages reported after it,
// by a shader of a list run outside any process, carry index 6.
TEST_F(FieldTest, AfterTheRunPercentagesAreReportedUnderTheFieldProcess) {
  current(16, 8, [](KtNat32, KtNat32) { return grey(0); });
  fields(view(16, 8), view(16, 8), KI_FIELD_MODE_FULL);
  ASSERT_EQ(KiExecute(KI_PROCESS_POSTPROCESS_FIELD), 0u);
  // Opened after the field run, so the codes come from the single progress call below.
  ProgressCapture capture;
  ks_sp_progress(50.0);
  ASSERT_FALSE(capture.codes().empty());
  EXPECT_EQ(capture.codes().back(), 0x440604u);
}

TEST_F(FieldTest, FieldViewsOfDifferentHeightsRenderNothing) {
  _KtScreenBuffer *out = current(8, 8, [](KtNat32, KtNat32) { return grey(0.5f); });
  // Only the heights differ, 8 against 6. The empty record shows that the views are compared
  // before the first field is rendered.
  fields(view(8, 8), view(8, 6), KI_FIELD_MODE_FULL);
  EXPECT_EQ(KiExecute(KI_PROCESS_POSTPROCESS_FIELD), KI_STATUS_BAD_ARG);
  EXPECT_TRUE(g_rendered.empty());
  for (const KtColour &p : pixels(out)) EXPECT_FLOAT_EQ(p.r, 0.5f);
  EXPECT_EQ(KiPostprocessListGet(), callers_list);
}

// In split mode the scan-line renderer is told which field it renders, through its
// field control, and finds the control as it was once both are done; the other modes
// leave the control alone.
TEST_F(FieldTest, SplitModeTellsTheScanLineRendererWhichFieldItRenders) {
  constexpr KtNat32 kScanLineRender = 0xC0001u, kFieldControl = 0xC0012u;
  constexpr KtEnum kUntouched = 0xC0003u, kFirst = 0xC0001u, kSecond = 0xC0002u;
  kitest::FakeModule &scan = kitest::make_fake(12, "kirenstd");
  _data untouched = ki::data_none();
  untouched.type = KI_TYPE_ENUM;
  untouched.value.enumeration = kUntouched;
  // A starting value that names neither field, so an untouched control can be told from one set to
  // the first or second.
  scan.controls[kFieldControl] = untouched;
  std::vector<KtEnum> seen;
  // Called during the field run, so it reads the control as a renderer would see it. Any process
  // other than the scan-line render is refused.
  scan.on_execute = [&](KtNat32 id) -> KtStatus {
    if (id != kScanLineRender) return KI_STATUS_BAD_ARG;
    _data field = ki::data_none();
    EXPECT_EQ(KiControlGet(kFieldControl, &field), 0u);
    seen.push_back(field.value.enumeration);
    return 0;
  };
  // The fixture's kernel is already up, so the system is started again after the module is
  // installed.
  KiInstallModule(scan.entry());
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  const struct {
    KtEnum mode;
    std::vector<KtEnum> fields;
  } cases[] = {{KI_FIELD_MODE_SPLIT, {kFirst, kSecond}}, {KI_FIELD_MODE_FULL, {kUntouched, kUntouched}}};
  current(6, 6, [](KtNat32, KtNat32) { return grey(0); });
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.mode);
    seen.clear();
    fields(view(6, 6), view(6, 6), c.mode);
    // Has to follow the fields() call, which sets the render process to preview. The number is
    // stored as a nat32 and then marked as an enumeration.
    _data render = ki::data_nat32(kScanLineRender);
    render.type = KI_TYPE_ENUM;
    ASSERT_EQ(set_control(KI_CONTROL_POSTPROCESS_RENDER_PROCESS, render), 0u);
    ASSERT_EQ(KiExecute(KI_PROCESS_POSTPROCESS_FIELD), 0u);
    EXPECT_EQ(seen, c.fields);
    _data after = ki::data_none();
    ASSERT_EQ(KiControlGet(kFieldControl, &after), 0u);
    EXPECT_EQ(after.value.enumeration, kUntouched);
  }
  // FieldTest's tear-down doesn't reset the render process, so this test does it.
  _data none = ki::data_nat32(KI_PROCESS_POSTPROCESS_NONE);
  none.type = KI_TYPE_ENUM;
  set_control(KI_CONTROL_POSTPROCESS_RENDER_PROCESS, none);
}

// The filter over each field is a list run of its own: the recorder in the filter's
// place shows whether and how often one ran.
TEST_F(FieldTest, TheFieldFilterRunsOverEachFieldUnlessSwitchedOff) {
  current(6, 6, [](KtNat32, KtNat32) { return grey(0); });
  fields(view(6, 6), view(6, 6), KI_FIELD_MODE_FULL);
  // The same shader serves as the caller's list and as the filter, so both kinds of run land in
  // g_rendered: 2 + 2 = 4.
  ASSERT_EQ(set_control(KI_CONTROL_POSTPROCESS_FIELD_FILTER, ki::data_ptr(recorder)), 0u);
  ASSERT_EQ(KiExecute(KI_PROCESS_POSTPROCESS_FIELD), 0u);
  EXPECT_EQ(g_rendered.size(), 4u) << "two renders, then the filter over both fields";
  g_rendered.clear();
  // This pointer value means no filter at all. Null is different: in half mode it selects the
  // matrix.
  const void *off = reinterpret_cast<void *>(static_cast<uintptr_t>(0xFFFFFFFFu));
  ASSERT_EQ(set_control(KI_CONTROL_POSTPROCESS_FIELD_FILTER, ki::data_ptr(off)), 0u);
  ASSERT_EQ(KiExecute(KI_PROCESS_POSTPROCESS_FIELD), 0u);
  EXPECT_EQ(g_rendered.size(), 2u) << "the renders only";
  EXPECT_EQ(KiPostprocessListGet(), callers_list);
}

// With no filter set, half mode filters each field by the 3 x 3 matrix: a field
// with one bright row comes out with that row spread to its neighbours.
TEST_F(FieldTest, ANullFilterInHalfModeFiltersBothFieldsByTheMatrix) {
  _KtScreenBuffer *out = current(5, 6, [](KtNat32, KtNat32) { return grey(0); });
  _KtScreenBuffer *before = out;
  _KtScreenBuffer *fb[2];
  // Each new field becomes the current buffer, so the output is set back after the loop.
  for (auto &b : fb) {
    b = current(5, 3, [](KtNat32, KtNat32 y) { return grey(y == 1 ? 1.0f : 0.0f); });
  }
  KiScreenBufferSet(before);
  ASSERT_EQ(set_control(KI_CONTROL_POSTPROCESS_FIELD_BUFFER_1, ki::data_ptr(fb[0])), 0u);
  ASSERT_EQ(set_control(KI_CONTROL_POSTPROCESS_FIELD_BUFFER_2, ki::data_ptr(fb[1])), 0u);
  _data e = ki::data_none();
  e.type = KI_TYPE_ENUM;
  e.value.enumeration = KI_PROCESS_POSTPROCESS_NONE;
  // With no render process the fields keep the pictures drawn above, and what changes in them is
  // the filter's work.
  ASSERT_EQ(set_control(KI_CONTROL_POSTPROCESS_RENDER_PROCESS, e), 0u);
  e.value.enumeration = KI_FIELD_MODE_HALF;
  ASSERT_EQ(set_control(KI_CONTROL_POSTPROCESS_FIELD_MODE, e), 0u);
  ASSERT_EQ(KiExecute(KI_PROCESS_POSTPROCESS_FIELD), 0u);
  // Cleared so that the module keeps no pointer to this test's buffers.
  set_control(KI_CONTROL_POSTPROCESS_FIELD_BUFFER_1, ki::data_ptr(nullptr));
  set_control(KI_CONTROL_POSTPROCESS_FIELD_BUFFER_2, ki::data_ptr(nullptr));
  // The bright row keeps the matrix's middle row (13, 43, 13), its neighbours get
  // an outer row (1, 9.5, 1), over the sum of the weights inside the field (92 in
  // the middle, 80.5 on an edge row).
  for (_KtScreenBuffer *b : fb) {
    // Column 2 of 5 is clear of the sides, so whole matrix rows count: 13 + 43 + 13 = 69, and the
    // two dark neighbour rows add 11.5 each to the divisor, 92. An edge row has one neighbour
    // inside the field, hence 69 + 11.5 = 80.5.
    EXPECT_NEAR(pixel(b, 2, 1).r, 69.0f / 92.0f, 1e-5);
    EXPECT_NEAR(pixel(b, 2, 0).r, 11.5f / 80.5f, 1e-5);
    EXPECT_NEAR(pixel(b, 2, 2).r, 11.5f / 80.5f, 1e-5);
  }
  EXPECT_EQ(KiScreenBufferGet(), before);
  // Output row 2 is the even row of pair 1, so it comes from row 1 of the first field, after
  // filtering.
  EXPECT_FLOAT_EQ(pixel(out, 2, 2).r, pixel(fb[0], 2, 1).r) << "composed: row 2 from row 1 of the first field";
}

}  // namespace
}  // namespace pptest
