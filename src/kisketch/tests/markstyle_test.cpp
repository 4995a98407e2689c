// The mark-making styles: the post-process shaders they build from their parameters,
// their numbered parameters, their passes (what is installed while each runs and what
// is back afterwards), the background laid under the picture, and their failures.

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "ki_fault.hpp"
#include "ki_shadow.h"
#include "kimultit.h"
#include "kiraycor.h"
#include "sk_markstyles.h"
#include "sk_test.h"

namespace {

using namespace sktest;
using kisketch::KcContour;
using kisketch::KcMosaic;
using kisketch::KcOilPainting;
using kisketch::KcPenInk;
using kisketch::KcStipple;

// Walks a circular list: the handle is the last node and the one after it is the first. Each
// shader is stored before the node is compared with the handle, so the last is included. With
// nodes A and B and handle B the walk stores A, then B, and stops; a single node is its own
// successor and is stored once. A null list gives an empty vector, which stands for no list
// installed.
std::vector<KtShader *> shaders(KtShaderReference list) {
  std::vector<KtShader *> out;
  if (!list) return out;
  KtShaderReference node = KiShaderReferenceGetNext(list);  // the first; the handle is the last
  for (;;) {
    out.push_back(KiShaderReferenceGetShader(node));
    if (node == list) break;
    node = KiShaderReferenceGetNext(node);
  }
  return out;
}
std::string name_of(KtShader *s) {
  const char *name = nullptr;
  KiShaderEnquire(s, nullptr, &name, nullptr, nullptr);
  return name ? name : "";
}
std::vector<std::string> names(KtShaderReference list) {
  std::vector<std::string> out;
  for (KtShader *s : shaders(list)) out.push_back(name_of(s));
  return out;
}
// Uses EXPECT because ASSERT returns without a value and cannot be used in a function that returns
// one. After a failure the test goes on with whatever v holds.
_data arg(KtShader *s, const char *name) {
  _data v = ki::data_none();
  EXPECT_EQ(KiShaderGetArg(s, name, &v), 0u) << name;
  return v;
}
// One value of a shader argument: a number, or the first component of a colour.
double number(const _data &v) {
  // The result is a double so that a 32-bit count stays exact: 2147483647 as a float would round
  // to 2147483648, and the clamping test compares for equality. A pointer counts only as set or
  // unset. Types without a case are read as floats.
  switch (v.type) {
    case KI_TYPE_INT32: return v.value.int32;
    case KI_TYPE_BOOLEAN: return v.value.boolean;
    case KI_TYPE_COLOUR: return v.value.colour.r;
    case KI_TYPE_POINTER: return v.value.ptr ? 1 : 0;
    default: return v.value.flt;
  }
}

// Holds the buffer, lights and paper a test may create. They start as null, and TearDown releases
// the ones that are set, so a test that destroys one of them itself has to clear the member too.
class MarkTest : public SketchTest {
 protected:
  // Oil painting's "render depth" renders its depths through the ray tracer where the
  // ray-trace core is there.
  bool ray_core = true;
  void SetUp() override {
    SketchTest::SetUp();
    if (ray_core) {
      KiInstallModule(KiEntryMultiThread);
      KiInstallModule(KiEntryRayTraceCore);
      ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
    }
    view(400, 300);
  }
  // A small scene drawn into a current buffer with colour and alpha.
  void small_scene(KtNat32 w = 40, KtNat32 h = 30, bool own_light = true) {
    // Replaces the 400 x 300 view made by SetUp with a smaller one and makes a buffer of the same
    // size current. With own_light false no light list is set, which leaves the scene to the
    // default light.
    view(KtInt32(w), KtInt32(h));
    picture(KtInt32(w), KtInt32(h));
    box_scene();
    KtShader *light = own_light ? KiShaderCreate(KI_SHADER_CLASS_LIGHT, "ambient") : nullptr;
    if (light) {
      lights = KiShaderReferenceCreate(light);
      KiLightListSet(lights);
    }
    buffer = KiScreenBufferCreate();
    // The rectangle is inclusive, x limits first: 40 x 30 gives 0 to 39 and 0 to 29.
    const KtNat32 size[2] = {w, h}, rect[4] = {0, w - 1, 0, h - 1};
    _data v = ki::data_ptr(size);
    ASSERT_EQ(KiScreenBufferSetControl(buffer, KI_CONTROL_SCREEN_BUFFER_SIZE, &v) |
                  KiScreenBufferSetSubImage(buffer, rect) |
                  KiScreenBufferAllocateData(buffer, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA) |
                  KiScreenBufferSet(buffer),
              0u);
    _data q = ki::data_word(KI_TYPE_ENUM, 0xC0005u);
    KiControlSet(KI_CONTROL_SR_PIXEL_FORMAT, &q);
  }
  void TearDown() override {
    // The callback, list, background, buffer and lights are global settings. Each is cleared
    // before the object it may refer to is destroyed, and all before the base class tears down
    // what it set up.
    KsCallBackSet(KI_CB_PROGRESS, nullptr);
    KiPostprocessListSet(nullptr);
    KiBackgroundSet(nullptr);
    if (paper) KiShaderDestroy(paper);
    KiScreenBufferSet(nullptr);
    if (buffer) KiScreenBufferDestroy(buffer);
    if (lights) {
      KiLightListSet(nullptr);
      KiShaderReferenceDestroy(lights, 1);
    }
    SketchTest::TearDown();
  }
  void blue_paper() {
    paper = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
    ASSERT_NE(paper, nullptr);
    // The background test computes with the same three numbers, so a change here needs one there
    // too.
    _data blue = kisketch::colour_of(KtColour{0.2f, 0.3f, 1.0f});
    KiShaderSetArg(paper, "colour", &blue);
    ASSERT_EQ(KiBackgroundSet(paper), 0u);
  }
  std::vector<KtFloat> pixels() const {
    std::vector<KtFloat> all, row;
    KtNat32 w = 0, h = 0;
    kisketch::sub_image_size(&w, &h);
    row.resize(size_t(w) * 4);
    // Rows follow each other with four floats a pixel, so the pixel at x, y starts at (y * w + x)
    // * 4. In a 40 x 30 picture 20, 15 starts at 2480.
    for (KtNat32 y = 0; y < h; ++y) {
      KiScreenBufferGetScanRGBAFloat(buffer, y, row.data());
      all.insert(all.end(), row.begin(), row.end());
    }
    return all;
  }
  _KtScreenBuffer *buffer = nullptr;
  KtShaderReference lights = nullptr;
  KtShader *paper = nullptr;
};

// The same styles on a system without the ray-trace core.
struct ScanLineMarkTest : MarkTest {
  // The base part is complete, with ray_core true, before this body runs, and SetUp is called only
  // after construction, so it sees false and skips the modules.
  ScanLineMarkTest() { ray_core = false; }
};

/* ---- the shaders each style builds --------------------------------------------------------- */

struct Expected {
  const char *arg;
  double value;
};

// A 400 x 300 view with the pixel size unset: widths and lengths in points are pixels.
TEST_F(MarkTest, TheStylesBuildTheirPostProcessShadersFromTheirParameters) {
  struct Row {
    const char *what;
    std::function<KtShaderReference()> build;
    std::vector<std::string> list;
    size_t shader;  // the one whose arguments are checked
    std::vector<Expected> args;
  };
  KcStipple stipple;
  KcStipple sparse;
  // No dots asked still gives some: a count of 4 x 400 x 300 x 0.05 = 24000, against 480000 x 0.85
  // = 408000 by default. Turning anti-aliasing off drops the stroke quality from 4 to 1.
  sparse.dot_count = 0;
  sparse.anti_alias = 0;
  KcPenInk pen;
  KcOilPainting oil;
  KcContour contour;
  KcContour plain_contour;
  // The curve depends on this switch: 4 with object colours, 1 with the style's own colour.
  plain_contour.object_colours = 0;
  KcMosaic mosaic;
  KcMosaic covering;
  // The tile background turns "use alpha" off, and anti_alias 0 turns "smooth width" off; both are
  // 1 for the default mosaic.
  covering.tile_background = 1;
  covering.anti_alias = 0;
  const double W = 400, H = 300;
  Row rows[] = {
      {"stipple", [&] { return stipple.CreateShaders(); }, {"pen"}, 0,
       {{"count", 408000}, {"stroke length", 1}, {"stroke width", 1}, {"stroke quality", 4}, {"threshold", 0.9f},
        {"curve", 1}, {"use object colours", 0}, {"ignore z", 1}}},
      {"stipple, no dots asked", [&] { return sparse.CreateShaders(); }, {"pen"}, 0,
       {{"count", 4 * W * H * 0.05}, {"stroke quality", 1}}},
      {"hatch", [&] { return pen.CreateShaders(); }, {"pen"}, 0,
       {{"count", 29160}, {"stroke count", 10}, {"stroke length", 10}, {"stroke width", 1}, {"stroke angle", -45},
        {"stroke variance", 0}, {"stroke angle variance", 0}, {"mask modelz", 0}, {"mask intensity", 1},
        {"threshold", 1}, {"constant colours", 0}, {"ignore z", 1}}},
      {"oil painting", [&] { return oil.CreateShaders(); }, {"render depth", "pen"}, 1,
       {{"count", 30600}, {"stroke length", 10}, {"stroke width", 6}, {"stroke transparency", 0.3f * 0.95f},
        {"stroke angle variance", 45}, {"curve", 1000}, {"threshold", 1.001f}, {"use object colours", 1},
        {"ignore alpha", 1}}},
      {"contour, object colours", [&] { return contour.SetUpPostProcess(); },
       {"random stipple", "line integral convolution"}, 0,
       {{"dot count", 4 * W * H * 0.525}, {"threshold", 1.01f}, {"curve", 4}, {"object colours", 1}}},
      {"contour, own colour", [&] { return plain_contour.SetUpPostProcess(); },
       {"random stipple", "line integral convolution"}, 0, {{"curve", 1}, {"object colours", 0}}},
      {"contour's smear", [&] { return contour.SetUpPostProcess(); },
       {"random stipple", "line integral convolution"}, 1, {{"integral length", 15}}},
      {"mosaic", [&] { return mosaic.CreateShaders(); }, {"random grid"}, 0,
       {{"size", 10}, {"edge width", 1.5f}, {"random amplitude", 0.25f}, {"random scale", 0.3f}, {"use alpha", 1},
        {"smooth width", 1}, {"output alpha", 1}, {"npr background", 0}, {"edge transparency", 0}}},
      {"mosaic over its background", [&] { return covering.CreateShaders(); }, {"random grid"}, 0,
       {{"use alpha", 0}, {"smooth width", 0}}},
  };
  for (Row &r : rows) {
    SCOPED_TRACE(r.what);
    KtShaderReference list = r.build();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(names(list), r.list);
    KtShader *s = shaders(list).at(r.shader);
    for (const Expected &e : r.args) EXPECT_NEAR(number(arg(s, e.arg)), e.value, 1e-6) << e.arg;
    KiShaderReferenceDestroy(list, 1);
  }
  // The smear follows the contour's own field.
  ASSERT_EQ(contour.CreateScreenBuffer(), 0u);
  KtShaderReference list = contour.SetUpPostProcess();
  EXPECT_EQ(arg(shaders(list).at(1), "vector field").value.ptr, contour.vector_field);
  KiShaderReferenceDestroy(list, 1);
}

// With a pixel size the point sizes are converted: 72 points are one inch.
TEST_F(MarkTest, APixelSizeTurnsPointsIntoPixels) {
  KcPenInk pen;
  KcMosaic mosaic;
  const KtFloat mm = 25.4f / 144;  // 144 pixels an inch: one point is two pixels
  pen.SetPixelSize(mm, mm);
  mosaic.SetPixelSize(mm, mm);
  KtShaderReference hatch = pen.CreateShaders(), grid = mosaic.CreateShaders();
  // The unset pixel size gave 1, 10, 10 and 1.5 for these four; at 144 / 72 = 2 pixels a point
  // each is doubled.
  EXPECT_NEAR(arg(shaders(hatch)[0], "stroke width").value.flt, 2.0f, 1e-4);
  EXPECT_NEAR(arg(shaders(hatch)[0], "stroke length").value.flt, 20.0f, 1e-4);
  EXPECT_NEAR(arg(shaders(grid)[0], "size").value.flt, 20.0f, 1e-4);
  EXPECT_NEAR(arg(shaders(grid)[0], "edge width").value.flt, 3.0f, 1e-4);
  KiShaderReferenceDestroy(hatch, 1);
  KiShaderReferenceDestroy(grid, 1);
}

// Densities far beyond the range give the largest count, not an undefined conversion.
TEST_F(MarkTest, HugeMarkCountsAreClamped) {
  constexpr double kMost = std::numeric_limits<KtInt32>::max();
  KcStipple stipple;
  stipple.dot_count = 1e9f;
  KcPenInk pen;
  pen.line_density = 1e9f;
  KcOilPainting oil;
  oil.mark_count = 1e9f;
  KcContour contour;
  contour.line_density = 1e9f;
  struct Row {
    KtShaderReference list;
    size_t shader;
    const char *arg;
  } rows[] = {{stipple.CreateShaders(), 0, "count"},
              {pen.CreateShaders(), 0, "count"},
              {oil.CreateShaders(), 1, "count"},
              {contour.SetUpPostProcess(), 0, "dot count"}};
  for (const Row &r : rows) {
    ASSERT_NE(r.list, nullptr);
    EXPECT_EQ(number(arg(shaders(r.list).at(r.shader), r.arg)), kMost) << names(r.list).back();
    KiShaderReferenceDestroy(r.list, 1);
  }
  // NaN compares false with every limit, so clamping by comparison alone would let it through; it
  // has to become 0. Values in range lose their fraction, as 12.9 becomes 12.
  EXPECT_EQ(kisketch::mark_count(std::nan("")), 0);
  EXPECT_EQ(kisketch::mark_count(-1e12), std::numeric_limits<KtInt32>::min());
  EXPECT_EQ(kisketch::mark_count(12.9), 12);
}

/* ---- parameters ---------------------------------------------------------------------------- */

struct Param {
  KtNat32 number;
  KtType type;
  double value;  // the first component of a colour
};

TEST_F(MarkTest, ParametersAnswerTheirDefaultsAndRefuseOtherTypes) {
  struct Row {
    const char *style;
    KcPluginStyle *(*make)(void);
    std::vector<Param> params;
    KtInt32 renders, shadows;
  } rows[] = {
      {"stipple", KiSketchStyleCreateStipple,
       {{0, KI_TYPE_COLOUR, 0}, {1, KI_TYPE_FLOAT, 0.8f}, {2, KI_TYPE_BOOLEAN, 0}}, 2, 1},
      {"pen and ink", KiSketchStyleCreatePenInk,
       {{0, KI_TYPE_FLOAT, 1}, {1, KI_TYPE_COLOUR, 0}, {2, KI_TYPE_FLOAT, 0}, {3, KI_TYPE_FLOAT, 0.2f},
        {4, KI_TYPE_FLOAT, 0.8f}, {5, KI_TYPE_BOOLEAN, 0}}, 2, 1},
      {"oil painting", KiSketchStyleCreateOilPainting,
       {{0, KI_TYPE_FLOAT, 0.5f}, {1, KI_TYPE_FLOAT, 0.5f}, {2, KI_TYPE_FLOAT, 0.3f}}, 3, 1},
      {"contour", KiSketchStyleCreateContour,
       {{0, KI_TYPE_FLOAT, 0.5f}, {1, KI_TYPE_FLOAT, 0.5f}, {2, KI_TYPE_COLOUR, 0}, {3, KI_TYPE_BOOLEAN, 1}}, 4, 1},
      {"mosaic", KiSketchStyleCreateMosaic,
       {{0, KI_TYPE_COLOUR, 0}, {1, KI_TYPE_FLOAT, 1.5f}, {2, KI_TYPE_FLOAT, 0.25f}, {3, KI_TYPE_FLOAT, 0.5f},
        {4, KI_TYPE_BOOLEAN, 0}, {5, KI_TYPE_FLOAT, 0}}, 2, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.style);
    KcPluginStyle *style = r.make();
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->NumberOfRenders(), r.renders);
    EXPECT_EQ(style->RequireShadows(), r.shadows);
    for (const Param &p : r.params) {
      _data v = ki::data_none();
      ASSERT_EQ(KiSketchStyleGetArg(style, p.number, &v), 0u) << p.number;
      EXPECT_EQ(v.type, p.type) << p.number;
      EXPECT_NEAR(number(v), p.value, 1e-7) << p.number;
      // A value of another type is refused and nothing is stored.
      _data other = p.type == KI_TYPE_FLOAT ? ki::data_int32(7) : ki::data_float(7);
      EXPECT_EQ(KiSketchStyleSetArg(style, p.number, &other), KI_STATUS_BAD_ARG) << p.number;
      _data after = ki::data_none();
      KiSketchStyleGetArg(style, p.number, &after);
      // Compares the whole value, including bytes a small type such as a boolean does not use.
      // That works because v and after both start from data_none, and mine starts as a copy of v.
      EXPECT_EQ(std::memcmp(&after.value, &v.value, sizeof v.value), 0) << p.number;
      // Its own type is stored.
      _data mine = v;
      if (p.type == KI_TYPE_COLOUR) mine.value.colour = KtColour{0.25f, 0.5f, 0.75f};
      else if (p.type == KI_TYPE_FLOAT) mine.value.flt = 0.125f;
      else mine.value.boolean = !v.value.boolean;
      ASSERT_EQ(KiSketchStyleSetArg(style, p.number, &mine), 0u);
      KiSketchStyleGetArg(style, p.number, &after);
      EXPECT_EQ(std::memcmp(&after.value, &mine.value, sizeof v.value), 0) << p.number;
    }
    _data v = ki::data_float(1);
    // Parameters are numbered from 0, so their count is the first unknown number. An unknown
    // number answers KI_STATUS_FAIL, unlike a wrong type, which answers KI_STATUS_BAD_ARG.
    const KtNat32 beyond = KtNat32(r.params.size());
    EXPECT_EQ(KiSketchStyleGetArg(style, beyond, &v), KI_STATUS_FAIL);
    EXPECT_EQ(KiSketchStyleSetArg(style, beyond, &v), KI_STATUS_FAIL);
    EXPECT_EQ(KiSketchStyleSetArg(style, 1000, &v), KI_STATUS_FAIL);
    KiSketchStyleDestroy(style);
  }
}

/* ---- passes -------------------------------------------------------------------------------- */

// What was installed when each phase began.
struct Seen {
  KtNat32 event;
  // Stored as names rather than as the list handle, since the style's list is no longer installed
  // when the test reads this.
  std::vector<std::string> list;
  KtShader *background;
  KtEnum render_process, post_process;
};
std::vector<Seen> g_seen;
KtStatus note_phase(KtNat32 id, _data *) {
  // The mask drops the second byte from the right, which tells the phases apart. 0x820203 and
  // 0x820303 both become 0x820003 and are recorded; an end event differs in the lowest byte and is
  // passed over.
  if ((id & 0xFFFF00FFu) != (0x820000u | KI_SKETCH_EVENT_BEGIN)) return 0;
  g_seen.push_back({id, names(static_cast<KtShaderReference>(KiPostprocessListGet())), KiBackgroundGet(),
                    nptest::get(KI_CONTROL_POSTPROCESS_RENDER_PROCESS).value.enumeration,
                    nptest::get(KI_CONTROL_POSTPROCESS_PROCESS).value.enumeration});
  return 0;
}

constexpr KtNat32 kPrimary = 0x820203u, kSupplementary = 0x820303u;

TEST_F(MarkTest, DrawStylesRenderWithoutBackgroundUnderTheirListAndPutBothBack) {
  small_scene();
  blue_paper();
  // The session's own list, which must come back.
  KtShader *tone = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "random grid");
  ASSERT_NE(tone, nullptr);
  KtShaderReference own = KiShaderReferenceCreate(tone);
  ASSERT_EQ(KiPostprocessListSet(own), 0u);
  struct Row {
    KcPluginStyle *(*make)(void);
    std::vector<std::string> list;
  } rows[] = {{KiSketchStyleCreateStipple, {"pen"}},
              {KiSketchStyleCreatePenInk, {"pen"}},
              {KiSketchStyleCreateOilPainting, {"render depth", "pen"}}};
  KsCallBackSet(KI_CB_PROGRESS, ki::as_func(note_phase));
  for (const Row &r : rows) {
    SCOPED_TRACE(r.list.front() + std::to_string(r.list.size()));
    KcPluginStyle *style = r.make();
    g_seen.clear();
    EXPECT_EQ(style->Render(1), 0u);
    ASSERT_EQ(g_seen.size(), 3u) << "render, post-process, background";
    EXPECT_EQ(g_seen[0].event, kPrimary);
    // The paper is set, yet the first render has to run without it; the third phase brings it back
    // to be combined with the drawing.
    EXPECT_EQ(g_seen[0].background, nullptr);
    EXPECT_EQ(g_seen[0].list, r.list);
    EXPECT_EQ(g_seen[1].event, kSupplementary);
    EXPECT_EQ(g_seen[1].list, r.list);
    EXPECT_EQ(g_seen[2].background, paper) << "combined with the scene's background";
    EXPECT_EQ(KiPostprocessListGet(), own);
    EXPECT_EQ(KiBackgroundGet(), paper);
    KiSketchStyleDestroy(style);
  }
  KiPostprocessListSet(nullptr);
  KiShaderReferenceDestroy(own, 1);
}

// Without the ray-trace core the depths come from the scan-line depth pass: oil
// painting's "render depth" fills the depth plane, and the style renders.
TEST_F(ScanLineMarkTest, OilPaintingRendersItsDepthsWithoutTheRayTracer) {
  small_scene();
  // The call answers 0 when the module is there, so a non-zero result proves its absence.
  ASSERT_NE(KiModuleIsInitialised(KI_MODULE_RAY_TRACE_CORE, 0), 0u) << "no ray-trace core";
  KcPluginStyle *oil = KiSketchStyleCreateOilPainting();
  EXPECT_EQ(oil->Render(1), 0u);
  KtScreenBufferVal planes = 0;
  ASSERT_EQ(KiScreenBufferCheckContents(buffer, &planes), 0u);
  // small_scene allocated colour and alpha alone, so the depth plane was added during the render.
  ASSERT_TRUE(planes & KI_SCREEN_BUFFER_DEPTH);
  // The box lies in the middle of the picture, nearer than the empty corners.
  _data middle = ki::data_none(), corner = ki::data_none();
  // 20, 15 is the centre of the 40 x 30 picture. A smaller depth is nearer.
  ASSERT_EQ(KiScreenBufferGetPixel(buffer, KI_SCREEN_BUFFER_DEPTH, 20, 15, &middle), 0u);
  ASSERT_EQ(KiScreenBufferGetPixel(buffer, KI_SCREEN_BUFFER_DEPTH, 0, 0, &corner), 0u);
  EXPECT_LT(middle.value.flt, corner.value.flt);
  KiSketchStyleDestroy(oil);
}

TEST_F(MarkTest, ContourSeedsItsFieldThenDotsAndSmearsOverWhite) {
  small_scene();
  blue_paper();
  struct Row {
    KtNat32 flag;
    KtEnum render, post;
  } rows[] = {{1, 0x200002u, 0x440002u}, {0, 0x200004u, 0x440001u}};
  KsCallBackSet(KI_CB_PROGRESS, ki::as_func(note_phase));
  // What the render and post-process controls held before: the style puts it back.
  nptest::set(KI_CONTROL_POSTPROCESS_RENDER_PROCESS, ki::data_word(KI_TYPE_ENUM, 0x200001u));
  nptest::set(KI_CONTROL_POSTPROCESS_PROCESS, ki::data_word(KI_TYPE_ENUM, KI_PROCESS_POSTPROCESS_NONE));
  for (const Row &r : rows) {
    SCOPED_TRACE(r.flag);
    auto *contour = static_cast<KcContour *>(KiSketchStyleCreateContour());
    g_seen.clear();
    EXPECT_EQ(contour->Render(r.flag), 0u);
    ASSERT_EQ(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[0].event, kPrimary);
    EXPECT_EQ(g_seen[0].background, nullptr);
    EXPECT_EQ(g_seen[1].list, (std::vector<std::string>{"random stipple", "line integral convolution"}));
    // Neither null nor the scene's paper: for this phase the style installs a background of its
    // own. The paper returns for the third phase and stays after Render.
    ASSERT_NE(g_seen[1].background, nullptr);
    EXPECT_NE(g_seen[1].background, paper);
    EXPECT_EQ(g_seen[1].render_process, r.render);
    EXPECT_EQ(g_seen[1].post_process, r.post);
    EXPECT_EQ(g_seen[2].background, paper);
    EXPECT_EQ(KiPostprocessListGet(), nullptr);
    EXPECT_EQ(KiBackgroundGet(), paper);
    // The field lives no longer than the render; a test that wants its contents has to copy them
    // from a callback.
    EXPECT_EQ(contour->vector_field, nullptr);
    // 0x200001 is neither 0x200002 nor 0x200004, the values in force during the second phase, so
    // finding it here means it was put back.
    EXPECT_EQ(nptest::get(KI_CONTROL_POSTPROCESS_RENDER_PROCESS).value.enumeration, 0x200001u);
    EXPECT_EQ(nptest::get(KI_CONTROL_POSTPROCESS_PROCESS).value.enumeration, KI_PROCESS_POSTPROCESS_NONE);
    KiSketchStyleDestroy(contour);
  }
}

// The field, read as the render ends and as the post-process run begins.
KcContour *g_contour = nullptr;
std::vector<std::vector<KtFloat>> g_fields;
// Copies the field twice: at the start of the first render, when it still holds its fill value,
// and at the start of the second phase, when the render has written to it. The copies are needed
// because the field is gone when Render returns. The length is two floats a pixel for
// small_scene's default 40 x 30, so this callback suits only that size.
KtStatus note_field(KtNat32 id, _data *) {
  if ((id == kPrimary || id == kSupplementary) && g_contour && g_contour->vector_field)
    g_fields.emplace_back(g_contour->vector_field, g_contour->vector_field + 40 * 30 * 2);
  return 0;
}

TEST_F(MarkTest, ContourFillsItsFieldThroughThePencilSeed) {
  small_scene();
  auto *contour = static_cast<KcContour *>(KiSketchStyleCreateContour());
  g_contour = contour;
  g_fields.clear();
  KsCallBackSet(KI_CB_PROGRESS, ki::as_func(note_field));
  EXPECT_EQ(contour->Render(1), 0u);
  // The callback stays installed until TearDown, so the pointer is cleared before the style is
  // destroyed.
  g_contour = nullptr;
  ASSERT_EQ(g_fields.size(), 2u);
  for (KtFloat f : g_fields[0]) ASSERT_EQ(f, 0.1f) << "before the render";
  size_t written = 0, untouched = 0;
  // An element counts as untouched if it still equals the fill value exactly. The box covers part
  // of the picture, so of the 2400 floats both groups must hold more than 40.
  for (KtFloat f : g_fields[1]) (f == 0.1f ? untouched : written)++;
  EXPECT_GT(written, 40u) << "the box's pixels";
  EXPECT_GT(untouched, 40u) << "where nothing was drawn";
  KiSketchStyleDestroy(contour);
}

// A shadow map made while the contour's pencil seed stands in for the materials'
// colours (its depth pass resets every material, which shades each colour shader once
// at a sample of no pixel, in the light's view) leaves the field as it was.
TEST_F(MarkTest, AShadowMapMadeUnderThePencilSeedLeavesItsFieldAlone) {
  small_scene();
  KtShader *spot = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "spot");
  ASSERT_NE(spot, nullptr);
  _data on = ki::data_bool(1), above = ki::data_none();
  above.type = KI_TYPE_POINT;
  above.value.point = KtPoint{0, 0, 8};
  ASSERT_EQ(KiShaderSetArg(spot, "shadows", &on) | KiShaderSetArg(spot, "location", &above), 0u);
  auto *contour = static_cast<KcContour *>(KiSketchStyleCreateContour());
  // The steps of a render are called one by one, so that the shadow map can be made between
  // SaveShaders, which puts the pencil seed in place, and CleanUpRender, which takes it out. The
  // field is created before the seed that writes to it and freed after the seed is gone.
  ASSERT_EQ(contour->CreateScreenBuffer(), 0u);
  ASSERT_EQ(contour->SaveShaders(), 0u);
  EXPECT_EQ(KiLightCreateShadow(spot), 0u);
  size_t written = 0;
  for (size_t i = 0; i < 40 * 30 * 2; ++i) written += contour->vector_field[i] != 0.1f;
  EXPECT_EQ(written, 0u);
  contour->CleanUpRender();
  contour->FreeField();
  KiSketchStyleDestroy(contour);
  KiShaderDestroy(spot);
}

TEST_F(MarkTest, MosaicTilesTheRenderAndLeavesNoListInstalled) {
  small_scene();
  KtShader *tone = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "random grid");
  KtShaderReference own = KiShaderReferenceCreate(tone);
  ASSERT_EQ(KiPostprocessListSet(own), 0u);
  KsCallBackSet(KI_CB_PROGRESS, ki::as_func(note_phase));
  KcPluginStyle *mosaic = KiSketchStyleCreateMosaic();
  g_seen.clear();
  EXPECT_EQ(mosaic->Render(0), 0u);
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].list, std::vector<std::string>{"random grid"});
  EXPECT_EQ(g_seen[1].event, kSupplementary);
  // Unlike the drawing styles, mosaic does not bring back the list that was installed before. That
  // is also why own is destroyed below without being uninstalled first.
  EXPECT_EQ(KiPostprocessListGet(), nullptr);
  KiSketchStyleDestroy(mosaic);
  KiShaderReferenceDestroy(own, 1);
}

// Without a background the picture keeps the render's alpha; with one, each colour
// gains (1 - alpha) x background and alpha stays.
TEST_F(MarkTest, TheBackgroundIsLaidUnderTheDrawing) {
  small_scene();
  struct Row {
    const char *what;
    KcPluginStyle *(*make)(void);
  } rows[] = {{"stipple", KiSketchStyleCreateStipple}, {"contour", KiSketchStyleCreateContour}};
  const KtFloat blue[3] = {0.2f, 0.3f, 1.0f};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    KcPluginStyle *style = r.make();
    const _data clear = ki::data_none();
    // Both renders start from a cleared buffer, so the second cannot pick up pixels of the first.
    // The comparison below also needs both to draw the same marks.
    KiScreenBufferClear(buffer, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA, &clear);
    ASSERT_EQ(style->Render(1), 0u);
    const std::vector<KtFloat> bare = pixels();
    blue_paper();
    KiScreenBufferClear(buffer, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA, &clear);
    ASSERT_EQ(style->Render(1), 0u);
    const std::vector<KtFloat> laid = pixels();
    // The paper goes before the next row, whose first render has to be bare. The member is set to
    // null so that TearDown does not destroy it a second time.
    KiBackgroundSet(nullptr);
    KiShaderDestroy(paper);
    paper = nullptr;
    size_t clear_pixels = 0, drawn = 0;
    for (size_t i = 0; i < bare.size(); i += 4) {
      const KtFloat a = bare[i + 3];
      clear_pixels += a == 0.0f;
      drawn += a > 0.5f;
      // An alpha of 0 gives the blue itself and 1 keeps the drawing. With alpha 0.25 and a red of
      // 0.1 the result is 0.1 + 0.75 * 0.2 = 0.25.
      for (int k = 0; k < 3; ++k) ASSERT_NEAR(laid[i + k], bare[i + k] + (1 - a) * blue[k], 1e-5) << i / 4;
      ASSERT_EQ(laid[i + 3], a) << i / 4;
    }
    // Makes sure the formula met both uncovered and mostly covered pixels; a picture of one kind
    // would prove little.
    EXPECT_GT(clear_pixels, 0u) << "some of the picture is uncovered";
    EXPECT_GT(drawn, 0u);
    KiSketchStyleDestroy(style);
  }
}

// Whatever allocation fails, the session's list and background come back, nothing is
// leaked, and contour's field is gone (also when its first render fails).
TEST_F(MarkTest, EveryFailedAllocationLeavesTheSceneAsItWas) {
  // The picture is small because the render is repeated for each allocation that is made to fail.
  small_scene(16, 12);
  blue_paper();
  KtShader *tone = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "random grid");
  KtShaderReference own = KiShaderReferenceCreate(tone);
  struct Row {
    const char *what;
    KcPluginStyle *(*make)(void);
    bool keeps_list;
  } rows[] = {{"stipple", KiSketchStyleCreateStipple, true},
              {"oil painting", KiSketchStyleCreateOilPainting, true},
              {"contour", KiSketchStyleCreateContour, false},
              {"mosaic", KiSketchStyleCreateMosaic, false}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    KcPluginStyle *style = r.make();
    std::uint64_t failed = 0;
    const std::uint64_t runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t n) {
      // Installed anew in each run, since contour or mosaic may have left the list empty in the
      // run before.
      ASSERT_EQ(KiPostprocessListSet(own), 0u);
      const KtStatus st = style->Render(1);
      // Counted, not asserted: a failed allocation need not make the whole render fail. The scene
      // checks below have to hold for either result.
      failed += st != 0;
      // Contour and mosaic clear the list once they have installed their own.
      if (r.keeps_list) {
        EXPECT_EQ(KiPostprocessListGet(), own) << n;
      } else {
        // A failure before the style installs its own list leaves the session's in place; a later
        // one leaves none.
        EXPECT_TRUE(KiPostprocessListGet() == own || KiPostprocessListGet() == nullptr) << n;
      }
      EXPECT_EQ(KiBackgroundGet(), paper) << n;
      EXPECT_EQ(KiScreenBufferSet(KiScreenBufferGet()), 0u) << n << ": the current buffer stays whole";
      // The cast gives null for the other styles, so the field is checked for contour alone.
      if (auto *contour = dynamic_cast<KcContour *>(style)) {
        EXPECT_EQ(contour->vector_field, nullptr) << n;
      }
    }, 3000);
    EXPECT_GT(runs, 10u);
    EXPECT_GT(failed, 0u) << "some failures are reported";
    KiSketchStyleDestroy(style);
  }
  KiPostprocessListSet(nullptr);
  KiShaderReferenceDestroy(own, 1);
}

// Every allocation of the first render fails: the render's failure is returned, the
// field is freed, nothing is dotted or smeared and the scene state is back.
KtStatus starve_primary(KtNat32 id, _data *) {
  // Armed at the begin event and disarmed at the end event, so the failures are confined to the
  // first render and the clean-up after it can allocate again.
  if (id == kPrimary) ki::fault::arm(ki::fault::Site::allocate, 1, true);
  if (id == ((kPrimary & ~0xFFu) | KI_SKETCH_EVENT_END)) ki::fault::disarm(ki::fault::Site::allocate);
  return 0;
}

TEST_F(MarkTest, AContourWhoseFirstRenderFailsFreesItsField) {
  small_scene();
  blue_paper();
  auto *contour = static_cast<KcContour *>(KiSketchStyleCreateContour());
  KsCallBackSet(KI_CB_PROGRESS, ki::as_func(starve_primary));
  const KtStatus st = contour->Render(1);
  // Disarmed once more in case the end event never came; otherwise later allocations, in this test
  // and the next, would go on failing.
  ki::fault::disarm(ki::fault::Site::allocate);
  EXPECT_NE(st & KI_STATUS_FAIL, 0u);
  EXPECT_EQ(contour->vector_field, nullptr);
  EXPECT_EQ(KiBackgroundGet(), paper);
  EXPECT_EQ(KiPostprocessListGet(), nullptr);
  KiSketchStyleDestroy(contour);
}

// The background pass sets the lights aside; a scene lit by the default light is lit
// the same way by the next render.
TEST_F(MarkTest, TheDefaultLightSurvivesTheBackgroundPass) {
  small_scene(40, 30, false);
  blue_paper();
  auto plain = [&] {
    const _data clear = ki::data_none();
    KiScreenBufferClear(buffer, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA, &clear);
    EXPECT_EQ(KiExecute(0x200002u), 0u);
    return pixels();
  };
  const std::vector<KtFloat> before = plain();
  const KtFloat centre = before[(15 * 40 + 20) * 4];
  EXPECT_GT(centre, 0.05f) << "the box is lit";
  KcPluginStyle *stipple = KiSketchStyleCreateStipple();
  EXPECT_EQ(stipple->Render(1), 0u);
  KiSketchStyleDestroy(stipple);
  // No list was set before the render, so none may be left behind when the lights come back.
  EXPECT_EQ(KiLightListGet(), nullptr);
  // Compares the whole picture exactly, since the same scene under the same light has to give the
  // same floats.
  EXPECT_EQ(plain(), before);
}

}  // namespace
