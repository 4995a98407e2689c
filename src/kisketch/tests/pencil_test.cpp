// The pencil styles: the stroke controls and material they set up from their
// parameters and the model's size, their passes, and what they leave behind.

#include <cmath>

#include "ki_material.h"
#include "sk_test.h"

namespace {

using namespace sktest;
using kisketch::KcHandDrawn;
using kisketch::KcRoughSketch;
using kisketch::KcSoftPencil;

// Each side is 2 long, so the diagonal is the root of 4 + 4 + 4, about 3.4641. The styles scale
// their noise and wobble by it, and the expected values below are built from it.
const double kBoxSize = std::sqrt(12.0);  // the diagonal of the box from -1 to 1

// One expected control value, held as a double whatever type the control has.
struct Expect {
  KtNat32 id;
  double value;
};
// Compares each control by the type it actually holds: switches and doubles exactly, floats within
// a relative tolerance. For 1/80 that allows about 1.35e-8; the fixed 1e-9 keeps the tolerance
// above zero when the expected value is 0.
void expect_controls(const std::vector<Expect> &rows) {
  for (const Expect &e : rows) {
    const _data v = nptest::get(e.id);
    if (v.type == KI_TYPE_BOOLEAN) EXPECT_EQ(v.value.boolean, KtBoolean(e.value)) << std::hex << e.id;
    else if (v.type == KI_TYPE_DOUBLE) EXPECT_EQ(v.value.dbl, e.value) << std::hex << e.id;
    else EXPECT_NEAR(v.value.flt, e.value, 1e-6 * std::fabs(e.value) + 1e-9) << std::hex << e.id;
  }
}

// Reads the control anew at each call, so calls before and after a set-up show whether the style
// has swapped the material.
KtMaterial *stroke_material() { return static_cast<KtMaterial *>(nptest::get(KI_CTL_NPR_MATERIAL).value.ptr); }

class PencilTest : public SketchTest {
 protected:
  void SetUp() override {
    SketchTest::SetUp();
    view(40, 30);
    picture(40, 30);
    box_scene();
    // The hidden-line module has no continuous collection yet.
    ASSERT_EQ(nptest::set(KI_CTL_NPR_CONTINUOUS, ki::data_bool(0)), 0u);
  }
};

TEST_F(PencilTest, HandDrawnSetsWobblyTaperedStrokesAndCapsTheTapering) {
  auto *style = static_cast<KcHandDrawn *>(KiSketchStyleCreateHandDrawn());
  ASSERT_NE(style, nullptr);
  style->line_colour = KtColour{0.5f, 0, 0};
  // The set-up is called directly, not through a render, so that the controls can be inspected
  // before the clean-up changes them.
  ASSERT_EQ(style->SetUpRender(), 0u);
  const double S = kBoxSize;
  // With S about 3.4641 the first noise scale is 0.55 * 3 * S, about 5.716, its amplitude about
  // 0.01386 and the wobble interval about 0.01039. The casts to KtFloat round the expected values
  // to the precision of the controls.
  expect_controls({{KI_CTL_NPR_NEAR_Z_SIZE, 1.0 / 80},
                   {KI_CTL_NPR_FAR_Z_SIZE, 1.0 / 80},
                   {KI_CTL_NPR_MIN_WIDTH, 0.5},
                   {KI_CTL_NPR_WOBBLE, 1},
                   {KI_CTL_NPR_SKETCHY, 1},
                   {KI_CTL_NPR_NOISE1_SCALE, KtFloat((1 - 0.5 + 0.05) * 3 * S)},
                   {KI_CTL_NPR_NOISE1_AMPLITUDE, KtFloat(0.2f * S / 50)},
                   {KI_CTL_NPR_WOBBLE_INTERVAL, KtFloat(S / 50 * 0.15)},
                   {KI_CTL_NPR_NOISE2_SCALE, 1},
                   {KI_CTL_NPR_NOISE2_AMPLITUDE, 0},
                   {KI_CTL_NPR_WOBBLE_RANDOM, 0},
                   {KI_CTL_NPR_SKETCHY_THIN_MUL, KtFloat(1.0 - double(0.999f))}});
  _data tapering = ki::data_none();
  // The capped tapering can be read back from the style's own argument. The thinning multiplier
  // above is 1 minus that same float, about 0.001, so strokes keep a trace of width at their ends.
  ASSERT_EQ(KiSketchStyleGetArg(style, 4, &tapering), 0u);
  EXPECT_EQ(tapering.value.flt, 0.999f);
  KtShader *colour = KiMaterialGetShader(stroke_material(), KI_SHADER_CLASS_COLOUR);
  _data c = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(colour, "colour", &c), 0u);
  EXPECT_EQ(c.value.colour.r, 0.5f) << "the line colour stays in the stroke material";
  // The clean-up must switch wobble and sketchy strokes off, or they would carry over into later
  // stroke drawing.
  style->CleanUpRender();
  expect_controls({{KI_CTL_NPR_WOBBLE, 0}, {KI_CTL_NPR_SKETCHY, 0}});
  KiSketchStyleDestroy(style);
}

// The one-pass styles draw the box's outline and leave the rest of the buffer alone.
TEST_F(PencilTest, OnePassStylesDrawTheOutlineIntoTheCurrentBuffer) {
  _KtScreenBuffer *sb = KiScreenBufferCreate();
  const KtNat32 size[2] = {40, 30}, rect[4] = {0, 39, 0, 29};
  _data v = ki::data_ptr(size);
  // Alpha is allocated here along with colour because the test reads it after the render. Alpha
  // that a render adds for itself is gone by then.
  ASSERT_EQ(KiScreenBufferSetControl(sb, KI_CONTROL_SCREEN_BUFFER_SIZE, &v) | KiScreenBufferSetSubImage(sb, rect) |
                KiScreenBufferAllocateData(sb, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA) | KiScreenBufferSet(sb),
            0u);
  struct Row {
    const char *name;
    KcPluginStyle *(*make)(void);
  } rows[] = {{"hand drawn", KiSketchStyleCreateHandDrawn}, {"soft pencil", KiSketchStyleCreateSoftPencil}};
  std::vector<KtFloat> row(40 * 4);
  for (const Row &r : rows) {
    // Clearing before each style keeps the first style's strokes out of the second one's count.
    const _data clear = ki::data_none();
    KiScreenBufferClear(sb, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA, &clear);
    KtMaterial *material = stroke_material();
    KcPluginStyle *style = r.make();
    EXPECT_EQ(KiSketchStyleRender(style, 0), 0u) << r.name;
    int covered = 0;
    for (KtNat32 y = 0; y < 30; ++y) {
      ASSERT_EQ(KiScreenBufferGetScanRGBAFloat(sb, y, row.data()), 0u);
      // A pixel takes four floats with alpha last, so pixel 2 has its alpha at index 11.
      for (int x = 0; x < 40; ++x) covered += row[4 * x + 3] > 0.25f;
    }
    // Of the 1200 pixels more than 20 and fewer than 600 must be covered: enough for an outline,
    // too few for a filled picture.
    EXPECT_GT(covered, 20) << r.name;
    EXPECT_LT(covered, 40 * 30 / 2) << r.name;
    EXPECT_EQ(stroke_material(), material) << r.name;
    KiSketchStyleDestroy(style);
  }
  KiScreenBufferSet(nullptr);
  KiScreenBufferDestroy(sb);
}

// The noise offset each pass renders with, read when the pass begins.
std::vector<float> g_offsets;
// Progress arrives under several ids, and all but this one are ignored. The offset is read at once
// because it changes from pass to pass. The results go into a global since the call-back has no
// parameter for the test's own data.
KtStatus note_offset(KtNat32 id, _data *) {
  if (id == 0x820303u) g_offsets.push_back(nptest::get(KI_CTL_NPR_NOISE_OFFSET).value.flt);
  return 0;
}

TEST_F(PencilTest, RoughPencilDrawsOnePassPerFifthOfItsLineCountWithMovingNoise) {
  // The noise moves by half the box's diagonal from one pass to the next, about 1.732.
  const float S = KtFloat(0.5 * KtFloat(kBoxSize));
  // A line count of 0.5 is 2.5 fifths and gives three drawing passes, at offsets 0, 1.732 and
  // 3.464; 0.1 is half a fifth and gives one. The combining step adds one more render to each,
  // hence 4 and 2.
  struct Row {
    float line_count;
    KtInt32 renders;
    std::vector<float> offsets;  // the last is the combining step's, after the reset
  } rows[] = {{0.5f, 4, {0, S, 2 * S, 0}}, {0.1f, 2, {0, 0}}};
  KsCallBackSet(KI_CB_PROGRESS, ki::as_func(note_offset));
  for (const Row &r : rows) {
    auto *style = static_cast<KcRoughSketch *>(KiSketchStyleCreateRoughPencil());
    style->line_count = r.line_count;
    EXPECT_EQ(style->NumberOfRenders(), r.renders);
    g_offsets.clear();
    EXPECT_EQ(KiSketchStyleRender(style, 1), 0u);
    // This has to stop the test on a mismatch, because the loop below indexes the recorded offsets
    // by the length of the expected ones.
    ASSERT_EQ(g_offsets.size(), r.offsets.size()) << r.line_count;
    for (size_t i = 0; i < r.offsets.size(); ++i) EXPECT_NEAR(g_offsets[i], r.offsets[i], 1e-5) << i;
    KiSketchStyleDestroy(style);
  }
  // The call-back is removed again so that later renders do not go on adding to the list.
  KsCallBackSet(KI_CB_PROGRESS, nullptr);
}

TEST_F(PencilTest, RoughPencilLaysItsPassesOverWhiteAndGivesTheMaterialBack) {
  _KtScreenBuffer *sb = KiScreenBufferCreate();
  const KtNat32 size[2] = {40, 30}, rect[4] = {0, 39, 0, 29};
  _data v = ki::data_ptr(size);
  ASSERT_EQ(KiScreenBufferSetControl(sb, KI_CONTROL_SCREEN_BUFFER_SIZE, &v) | KiScreenBufferSetSubImage(sb, rect) |
                KiScreenBufferAllocateData(sb, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA) | KiScreenBufferSet(sb),
            0u);
  // The material and both its shaders are noted before the style exists, so the comparison at the
  // end covers creation as well as rendering.
  KtMaterial *material = stroke_material();
  KtShader *colour = KiMaterialGetShader(material, KI_SHADER_CLASS_COLOUR);
  KtShader *transparency = KiMaterialGetShader(material, KI_SHADER_CLASS_TRANSPARENCY);
  KcPluginStyle *style = KiSketchStyleCreateRoughPencil();
  EXPECT_EQ(KiSketchStyleRender(style, 0), 0u);
  std::vector<KtFloat> row(40 * 4);
  // The first pixel of row 0 lies clear of the box. The paper there is white in colour but has
  // alpha 0, so it does not count as drawn.
  ASSERT_EQ(KiScreenBufferGetScanRGBAFloat(sb, 0, row.data()), 0u);
  EXPECT_EQ(row[0], 1.0f);
  EXPECT_EQ(row[1], 1.0f);
  EXPECT_EQ(row[2], 1.0f);
  EXPECT_EQ(row[3], 0.0f) << "nothing drawn here";
  int drawn = 0;
  for (KtNat32 y = 0; y < 30; ++y) {
    KiScreenBufferGetScanRGBAFloat(sb, y, row.data());
    // Bare paper fails both conditions, with alpha 0 and red 1. A pixel counts when a stroke has
    // both covered and darkened it.
    for (int x = 0; x < 40; ++x) drawn += row[4 * x + 3] > 0.0f && row[4 * x] < 0.9f;
  }
  EXPECT_GT(drawn, 10);
  EXPECT_EQ(stroke_material(), material);
  EXPECT_EQ(KiMaterialGetShader(material, KI_SHADER_CLASS_COLOUR), colour);
  EXPECT_EQ(KiMaterialGetShader(material, KI_SHADER_CLASS_TRANSPARENCY), transparency);
  // No stroke list may stay in the control after the render, and the noise offset must be back at
  // 0, or the next drawing would start with shifted noise.
  EXPECT_EQ(nptest::get(KI_CTL_NPR_EDGES).value.ptr, nullptr);
  EXPECT_EQ(nptest::get(KI_CTL_NPR_NOISE_OFFSET).value.flt, 0.0f);
  KiSketchStyleDestroy(style);
  KiScreenBufferSet(nullptr);
  KiScreenBufferDestroy(sb);
}

TEST_F(PencilTest, SoftPencilErodesItsLinesAndGivesTheMaterialBack) {
  auto *style = static_cast<KcSoftPencil *>(KiSketchStyleCreateSoftPencil());
  // Zero coverage is below what the style passes on: the shader below receives 0.1 in its place,
  // while the bluriness of 0.25 arrives unchanged as "fuzz".
  style->coverage = 0;
  style->bluriness = 0.25f;
  KtMaterial *material = stroke_material();
  KtShader *colour = KiMaterialGetShader(material, KI_SHADER_CLASS_COLOUR);
  KtShader *transparency = KiMaterialGetShader(material, KI_SHADER_CLASS_TRANSPARENCY);
  ASSERT_EQ(style->SetUpRender(), 0u);
  KtMaterial *working = stroke_material();
  // The set-up puts a different material in the control instead of altering the caller's, which is
  // why the caller's shaders can be the same ones afterwards.
  ASSERT_NE(working, material);
  KtShader *eroded = KiMaterialGetShader(working, KI_SHADER_CLASS_TRANSPARENCY);
  ASSERT_NE(eroded, nullptr);
  // The scale follows the model's size: 0.55 * 3.4641 / 30 is about 0.0635.
  struct Arg {
    const char *name;
    float value;
  } args[] = {{"fuzz", 0.25f}, {"coverage", 0.1f}, {"scale", KtFloat((0.5 + 0.05) * KtFloat(kBoxSize) / 30)}};
  for (const Arg &a : args) {
    _data v = ki::data_none();
    ASSERT_EQ(KiShaderGetArg(eroded, a.name, &v), 0u);
    EXPECT_NEAR(v.value.flt, a.value, 1e-6) << a.name;
  }
  // Unlike the hand-drawn style this one wobbles without sketchy strokes. Its noise scale is about
  // 5.196, its amplitude about 0.0433 and its wobble interval about 0.0346.
  expect_controls({{KI_CTL_NPR_NEAR_Z_SIZE, 3.0 / 80},
                   {KI_CTL_NPR_WOBBLE, 1},
                   {KI_CTL_NPR_SKETCHY, 0},
                   {KI_CTL_NPR_NOISE1_SCALE, KtFloat(1.5 * KtFloat(kBoxSize))},
                   {KI_CTL_NPR_NOISE1_AMPLITUDE, KtFloat(KtFloat(kBoxSize) / 80.0)},
                   {KI_CTL_NPR_WOBBLE_INTERVAL, KtFloat(KtFloat(kBoxSize) / 100.0)}});
  // The working material and its shader are inspected before this call, which puts the caller's
  // material back in the control.
  style->CleanUpRender();
  EXPECT_EQ(stroke_material(), material);
  EXPECT_EQ(KiMaterialGetShader(material, KI_SHADER_CLASS_COLOUR), colour);
  EXPECT_EQ(KiMaterialGetShader(material, KI_SHADER_CLASS_TRANSPARENCY), transparency);
  expect_controls({{KI_CTL_NPR_WOBBLE, 0}});
  KiSketchStyleDestroy(style);
}

}  // namespace
