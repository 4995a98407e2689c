// The edge-and-shading styles: the stroke set-up and edge material of the edge pass,
// the materials of the shaded pass, how each style lays its edge buffer over the
// picture, colour wash's tints, the hatching of lines and colour fill, and their
// numbered parameters.

#include <array>
#include <cmath>
#include <memory>
#include <string>

#include "ki_fault.hpp"
#include "ki_material.h"
#include "kishlite.h"
#include "sk_edge.h"
#include "sk_test.h"

namespace {

using namespace sktest;
using namespace kisketch;

// One row per edge style, for the tests that expect the same refusal from all of them. A style
// added here joins those loops without further change.
struct Made {
  const char *name;
  KcPluginStyle *(*make)(void);
};
const Made kStyles[] = {{"lines and shadow", KiSketchStyleCreateLinesShadows},
                        {"cartoon", KiSketchStyleCreateCartoon},
                        {"ink print", KiSketchStyleCreateInkPrint},
                        {"colour wash", KiSketchStyleCreateColourWash},
                        {"lines and colour fill", KiSketchStyleCreateLinesColourFill}};

// Styles come from the KiSketchStyleCreate functions and must go back through
// KiSketchStyleDestroy. Holding them this way also releases them when an ASSERT leaves the test
// early.
struct StyleDeleter {
  void operator()(KcPluginStyle *s) const { KiSketchStyleDestroy(s); }
};
using Style = std::unique_ptr<KcEdgeRender, StyleDeleter>;
// The downcast is unchecked, so the factory must make a style derived from KcEdgeRender.
Style make(KcPluginStyle *(*factory)(void)) { return Style(static_cast<KcEdgeRender *>(factory())); }

// A missing shader or a failed enquiry gives an empty string, never null, so results can go into a
// std::string or a string comparison and show up as an ordinary mismatch.
const char *name_of(KtShader *s) {
  const char *name = nullptr;
  KtNat32 class_id = 0;
  if (!s || KiShaderEnquire(s, &class_id, &name, nullptr, nullptr) != 0) return "";
  return name;
}
// Uses EXPECT because a function with a result cannot use ASSERT: a missing argument is reported
// by name and the test carries on with whatever v holds.
KtColour colour_arg(KtShader *s, const char *arg) {
  _data v = ki::data_none();
  EXPECT_EQ(KiShaderGetArg(s, arg, &v), 0u) << arg;
  return v.value.colour;
}
KtFloat float_arg(KtShader *s, const char *arg) {
  _data v = ki::data_none();
  EXPECT_EQ(KiShaderGetArg(s, arg, &v), 0u) << arg;
  return v.value.flt;
}
void expect_colour(const KtColour &c, float r, float g, float b, const std::string &what) {
  EXPECT_NEAR(c.r, r, 1e-5) << what;
  EXPECT_NEAR(c.g, g, 1e-5) << what;
  EXPECT_NEAR(c.b, b, 1e-5) << what;
}
// Reads the stroke module's current material through its control. The caller gets no reference of
// its own and must not destroy it.
KtMaterial *stroke_material() { return static_cast<KtMaterial *>(nptest::get(KI_CTL_NPR_MATERIAL).value.ptr); }

// A buffer of w x h RGBA floats, the whole of it its sub-image, holding `pixels`
// (row-major) or zeros.
_KtScreenBuffer *buffer(KtNat32 w, KtNat32 h, const std::vector<KtFloat> &pixels = {}) {
  _KtScreenBuffer *sb = KiScreenBufferCreate();
  // The size counts pixels while the sub-image names the first and last ones: a 3 x 1 buffer has
  // size {3, 1} and sub-image {0, 2, 0, 0}.
  const KtNat32 size[2] = {w, h}, rect[4] = {0, w - 1, 0, h - 1};
  _data v = ki::data_ptr(size);
  EXPECT_EQ(KiScreenBufferSetControl(sb, KI_CONTROL_SCREEN_BUFFER_SIZE, &v) | KiScreenBufferSetSubImage(sb, rect) |
                KiScreenBufferAllocateData(sb, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA),
            0u);
  // Four floats a pixel, so row y starts at 4 * w * y; in a buffer two pixels wide, row 1 starts
  // at element 8.
  if (!pixels.empty())
    for (KtNat32 y = 0; y < h; ++y) KiScreenBufferSetScanRGBAFloat(sb, y, pixels.data() + 4 * w * y);
  return sb;
}
std::vector<KtFloat> pixels_of(_KtScreenBuffer *sb, KtNat32 w, KtNat32 h) {
  std::vector<KtFloat> out(size_t(4) * w * h);
  for (KtNat32 y = 0; y < h; ++y) EXPECT_EQ(KiScreenBufferGetScanRGBAFloat(sb, y, out.data() + 4 * w * y), 0u);
  return out;
}

// Fixture for the tests that need a running system. It owns the background shader and every buffer
// made through current(), and gives both up at the end; styles belong to the tests themselves.
class EdgeTest : public SketchTest {
 protected:
  void SetUp() override {
    SketchTest::SetUp();
    // The module has to be installed before KiSystemStart, which is what brings it up.
    KiInstallModule(KiEntryLiteShaders);
    ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
    ASSERT_EQ(nptest::set(KI_CTL_NPR_CONTINUOUS, ki::data_bool(0)), 0u);
  }
  void TearDown() override {
    // Background and screen buffer are first taken out of use, then destroyed, so the system is
    // not left pointing at freed objects. All of this comes before the base class takes its own
    // part down.
    KiBackgroundSet(nullptr);
    if (paper) KiShaderDestroy(paper);
    KiScreenBufferSet(nullptr);
    for (_KtScreenBuffer *sb : buffers) KiScreenBufferDestroy(sb);
    SketchTest::TearDown();
  }
  // A view and a picture on the in-memory driver of that size.
  void frame(KtInt32 w, KtInt32 h) {
    view(w, h);
    picture(w, h);
  }
  // A plain background of the colour, current.
  void background(const KtColour &c) {
    // The fixture keeps its own handle in paper, so a test can remove the background and set the
    // same shader again. There is room for one handle only: call this at most once in a test.
    paper = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
    _data v = ki::data_none();
    // The type has to be set by hand here, as data_none() gives a value that is not yet a colour.
    v.type = KI_TYPE_COLOUR;
    v.value.colour = c;
    KiShaderSetArg(paper, "colour", &v);
    ASSERT_EQ(KiBackgroundSet(paper), 0u);
  }
  _KtScreenBuffer *current(KtNat32 w, KtNat32 h, const std::vector<KtFloat> &pixels = {}) {
    _KtScreenBuffer *sb = buffer(w, h, pixels);
    // Registered before use, so TearDown destroys the buffer even if the test stops early. A
    // second call makes a new buffer current and keeps the earlier one alive until then.
    buffers.push_back(sb);
    KiScreenBufferSet(sb);
    return sb;
  }
  // A box whose material has a "plain" colour shader of the colour.
  KtMaterial *coloured_box(const KtColour &c, std::array<float, 6> corners = {-1, -1, -1, 1, 1, 1}) {
    // The corners are the minimum x, y, z followed by the maximum x, y, z; the default is a cube
    // of side 2 around the origin.
    const auto &[x0, y0, z0, x1, y1, z1] = corners;
    KtPrim *p = keep(nptest::box(x0, y0, z0, x1, y1, z1));
    KtMaterial *m = KiMaterialCreate();
    KtShader *plain = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
    _data v = ki::data_none();
    v.type = KI_TYPE_COLOUR;
    v.value.colour = c;
    KiShaderSetArg(plain, "colour", &v);
    KiMaterialSetShader(m, plain);
    // The material holds the shader from here on, so only the local handle is given up.
    KiShaderDestroy(plain);
    KiPrimitiveSetMaterial(p, m);
    KiMaterialDestroy(m);  // the primitive holds it
    scene({p});
    // The result belongs to the primitive. Tests compare its address to see whether a style put
    // back the very same material.
    return KiPrimitiveGetMaterial(p);
  }
  KtShader *paper = nullptr;
  std::vector<_KtScreenBuffer *> buffers;
};

/* ---- the edge pass's set-up ------------------------------------------------------------------ */

// A 1-point line on a 400-pixel-wide image without a pixel size: a stroke size of
// 1 / 800 at both ends, and the edge material each style draws its lines with.
TEST_F(EdgeTest, TheEdgeSetUpSizesTheStrokesAndDressesTheEdgeMaterial) {
  struct Row {
    const char *name;
    KcPluginStyle *(*make)(void);
    const char *colour;  // the edge colour shader
    bool sketchy;
    KtInt32 shadows;
  } rows[] = {{"lines and shadow", KiSketchStyleCreateLinesShadows, "plain", false, 1},
              {"cartoon", KiSketchStyleCreateCartoon, "plain", false, 1},
              {"ink print", KiSketchStyleCreateInkPrint, "z colour", false, 0},
              {"colour wash", KiSketchStyleCreateColourWash, "plain", true, 1},
              {"lines and colour fill", KiSketchStyleCreateLinesColourFill, "plain", false, 1}};
  const _data one = ki::data_float(1.0f), red = [] {
    _data v = ki::data_none();
    v.type = KI_TYPE_COLOUR;
    v.value.colour = KtColour{0.8f, 0.1f, 0};
    return v;
  }();
  // The line width's and line colour's style parameter numbers.
  const std::pair<KtNat32, KtNat32> numbers[] = {{1, 0}, {1, 0}, {1, 0}, {0, 1}, {15, 20}};
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row &r = rows[i];
    SCOPED_TRACE(r.name);
    // Both controls are switched on before every style, so the values expected below must have
    // been written by SetEdgeParams and cannot be left over from the previous row.
    nptest::set(KI_CTL_NPR_SKETCHY, ki::data_bool(1));
    nptest::set(KI_CTL_NPR_WOBBLE, ki::data_bool(1));
    Style style = make(r.make);
    _data width = one, colour = red;
    ASSERT_EQ(KiSketchStyleSetArg(style.get(), numbers[i].first, &width), 0u);
    // Ink print is left out because its edge shader is "z colour", which is expected to be white
    // whatever ink was chosen.
    if (std::string(r.colour) == "plain") {
      ASSERT_EQ(KiSketchStyleSetArg(style.get(), numbers[i].second, &colour), 0u);
    }
    EXPECT_EQ(style->NumberOfRenders(), 3);
    EXPECT_EQ(style->RequireShadows(), r.shadows);
    ASSERT_EQ(style->SetEdgeParams(400, 300), 1);
    // Half of the 1-pixel width over the 400-pixel image: 0.5 / 400 = 0.00125. The height of 300
    // has no part in it.
    EXPECT_EQ(nptest::get(KI_CTL_NPR_NEAR_Z_SIZE).value.flt, 0.00125f);
    EXPECT_EQ(nptest::get(KI_CTL_NPR_FAR_Z_SIZE).value.flt, 0.00125f);
    EXPECT_EQ(nptest::get(KI_CTL_NPR_MIN_WIDTH).value.dbl, 0.5);
    EXPECT_EQ(nptest::get(KI_CTL_NPR_SKETCHY).value.boolean, KtBoolean(r.sketchy));
    EXPECT_EQ(nptest::get(KI_CTL_NPR_WOBBLE).value.boolean, 0u);
    if (r.sketchy) {
      EXPECT_EQ(nptest::get(KI_CTL_NPR_SKETCHY_THIN_MUL).value.flt, 0.05f);
    }
    KtMaterial *m = stroke_material();
    KtShader *c = KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR);
    EXPECT_STREQ(name_of(c), r.colour);
    if (std::string(r.colour) == "plain") {
      expect_colour(colour_arg(c, "colour"), 0.8f, 0.1f, 0, "line colour");
    } else {
      // With both distances at 0 and both colours white, the shader has one colour at every depth.
      // Ink print's edges serve as a mask: ink_formula further down reads nothing of them but
      // alpha.
      EXPECT_EQ(float_arg(c, "near z"), 0.0f);
      EXPECT_EQ(float_arg(c, "far z"), 0.0f);
      expect_colour(colour_arg(c, "near colour"), 1, 1, 1, "near colour");
      expect_colour(colour_arg(c, "far colour"), 1, 1, 1, "far colour");
    }
    EXPECT_STREQ(name_of(KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE)), "constant");
    EXPECT_STREQ(name_of(KiMaterialGetShader(m, KI_SHADER_CLASS_TRANSPARENCY)), "none");
  }
}

TEST_F(EdgeTest, ErodedLinesAndAPixelSizeChangeTheEdgeSetUp) {
  Style fill = make(KiSketchStyleCreateLinesColourFill);
  auto *f = static_cast<KcLinesColourFill *>(fill.get());
  f->solid_lines = 0;
  f->line_erosion_scale = 2.5f;
  f->SetPixelSize(0.5f, 0.5f);  // 1 point = 25.4 / 72 / 0.5 pixels
  ASSERT_EQ(f->SetEdgeParams(400, 300), 1);
  KtShader *t = KiMaterialGetShader(stroke_material(), KI_SHADER_CLASS_TRANSPARENCY);
  EXPECT_STREQ(name_of(t), "eroded");
  EXPECT_EQ(float_arg(t, "scale"), 2.5f);
  EXPECT_NEAR(nptest::get(KI_CTL_NPR_NEAR_Z_SIZE).value.flt, 25.4 / 72 / 0.5 / 800, 1e-7);
}

// A view without width has no stroke size: the set-up refuses instead of dividing
// by zero, and leaves the stroke controls alone.
TEST_F(EdgeTest, AZeroWidthRefusesTheEdgeSetUp) {
  for (const Made &m : kStyles) {
    Style style = make(m.make);
    // A marker value that no set-up in these tests would produce; finding it again shows the
    // control was not written.
    nptest::set(KI_CTL_NPR_NEAR_Z_SIZE, ki::data_float(0.25f));
    EXPECT_EQ(style->SetEdgeParams(0, 300), 0) << m.name;
    EXPECT_EQ(nptest::get(KI_CTL_NPR_NEAR_Z_SIZE).value.flt, 0.25f) << m.name;
  }
}

/* ---- the shaded pass --------------------------------------------------------------------------- */

// What each style puts in place of a red "plain" material while it renders, and that
// the material is back (the same one) afterwards.
TEST_F(EdgeTest, TheShadedPassReplacesTheMaterialsAndPutsThemBack) {
  frame(8, 6);
  background({0.2f, 0.4f, 0.6f});
  struct Row {
    const char *name;
    KcPluginStyle *(*make)(void);
    const char *colour, *reflectance;  // null: the material's own
  } rows[] = {{"lines and shadow", KiSketchStyleCreateLinesShadows, "plain", "shadow"},
              {"cartoon", KiSketchStyleCreateCartoon, nullptr, "phong cartoon"},
              {"ink print", KiSketchStyleCreateInkPrint, "plain", "constant"},
              {"colour wash", KiSketchStyleCreateColourWash, "solid clouds", "constant"},
              {"lines and colour fill", KiSketchStyleCreateLinesColourFill, nullptr, nullptr}};
  // One box is enough, since the loop looks only at the first node of the render primitive list.
  KtMaterial *own = coloured_box({1, 0, 0});
  KtShader *own_colour = KiMaterialGetShader(own, KI_SHADER_CLASS_COLOUR);
  KtShader *own_reflectance = KiMaterialGetShader(own, KI_SHADER_CLASS_REFLECTANCE);
  // Taken while only the scene holds the material. The same count after each style shows that the
  // extra reference taken during replacement was given back.
  const KtInt32 references = own->reference_count;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    Style style = make(r.make);
    ASSERT_EQ(style->SaveShaders(), 0u);
    _pref *list = KiRenderPrimitiveListGet();
    ASSERT_NE(list, nullptr);
    KtMaterial *working = KiPrimitiveGetMaterial(static_cast<KtPrim *>(list->datum));
    // Each fetch of the list needs its own release. The material pointer stays good afterwards
    // because the primitive still holds the working copy.
    KiRenderPrimitiveListRelease();
    // The working material must be a separate object even for a style that changes no shader, or
    // the style would be writing to the scene's own material.
    ASSERT_NE(working, own);
    KtShader *c = KiMaterialGetShader(working, KI_SHADER_CLASS_COLOUR);
    KtShader *refl = KiMaterialGetShader(working, KI_SHADER_CLASS_REFLECTANCE);
    EXPECT_STREQ(name_of(c), r.colour ? r.colour : name_of(own_colour));
    // Where a style supplies no shader, the copy must share the original one, so the address is
    // compared and not just the name.
    if (!r.colour) {
      EXPECT_EQ(c, own_colour);
    }
    EXPECT_STREQ(name_of(refl), r.reflectance ? r.reflectance : name_of(own_reflectance));
    if (!r.reflectance) {
      EXPECT_EQ(refl, own_reflectance);
    }
    if (std::string(r.name) == "lines and shadow") {
      expect_colour(colour_arg(c, "colour"), 1, 1, 1, "white objects");
      expect_colour(colour_arg(refl, "fill colour"), 1, 1, 1, "fill colour");
      expect_colour(colour_arg(refl, "shadow colour"), 0, 0, 0, "shadow colour");
    }
    if (std::string(r.name) == "cartoon") {
      EXPECT_EQ(float_arg(refl, "highlight intensity"), 0.0f);
    }
    ASSERT_EQ(style->RestoreShaders(), 0u);
    _pref *after = KiRenderPrimitiveListGet();
    EXPECT_EQ(KiPrimitiveGetMaterial(static_cast<KtPrim *>(after->datum)), own);
    KiRenderPrimitiveListRelease();
    EXPECT_EQ(own->reference_count, references);
  }
}

// The "shadow" reflectance shows the background in the shadows only when asked to.
TEST_F(EdgeTest, LinesAndShadowHandsTheBackgroundToItsShadowsOnlyWithUseBackground) {
  background({0.2f, 0.4f, 0.6f});
  for (KtBoolean use : {KtBoolean(1), KtBoolean(0)}) {
    // A fresh style for each setting, so neither run can see a shader made for the other.
    Style style = make(KiSketchStyleCreateLinesShadows);
    static_cast<KcLinesShadows *>(style.get())->use_background = use;
    KtShader *s = style->CreateReflectanceShader();
    ASSERT_NE(s, nullptr);
    _data bg = ki::data_none();
    KiShaderGetArg(s, "bg shader", &bg);
    // Null is expected without use_background even though a background is current, so the setting
    // decides and not the scene.
    EXPECT_EQ(bg.value.ptr, use ? paper : nullptr) << int(use);
    _data lights = ki::data_none();
    KiShaderGetArg(s, "light list", &lights);
    EXPECT_EQ(lights.value.ptr, KiLightListGet());
    KiShaderDestroy(s);
  }
}

// The host callback is a plain function pointer that cannot carry test state, so what it sees is
// collected in a global; the test clears it first.
std::vector<KtBitfield> g_transparent_shadows;
KtStatus note_shadow_mode(KtNat32 id, _data *) {
  // 0x820203 is the event base with phase 2 in the second byte and event code 3 in the low one.
  // Other events pass by unrecorded, so the mode is sampled within that phase alone.
  if (id == 0x820203u) g_transparent_shadows.push_back(nptest::get(KI_CTL_SHADING_TRANSPARENT_SHADOW).value.bits);
  return 0;
}

// Starts from mode 3 and samples the mode from inside the render by way of the progress callback.
// The single recorded 0 shows the mode is cleared during the pass, and the final read shows 3 has
// returned.
TEST_F(EdgeTest, LinesAndShadowRendersWithoutTransparentShadowsAndPutsTheModeBack) {
  frame(8, 6);
  box_scene();
  ASSERT_EQ(nptest::set(KI_CTL_SHADING_TRANSPARENT_SHADOW, ki::data_bits(3)), 0u);
  g_transparent_shadows.clear();
  KsCallBackSet(KI_CB_PROGRESS, ki::as_func(note_shadow_mode));
  KcPluginStyle *style = KiSketchStyleCreateLinesShadows();
  EXPECT_EQ(KiSketchStyleRender(style, 0), 0u);
  // Removed before the checks, so no later render calls into this test's recorder.
  KsCallBackSet(KI_CB_PROGRESS, nullptr);
  EXPECT_EQ(g_transparent_shadows, std::vector<KtBitfield>{0});
  EXPECT_EQ(nptest::get(KI_CTL_SHADING_TRANSPARENT_SHADOW).value.bits, 3u);
  KiSketchStyleDestroy(style);
}

/* ---- combining the edge buffer ---------------------------------------------------------------- */

// Four pixels of picture (premultiplied RGBA) and edges: untouched, half covered,
// empty picture under a solid edge, and a light edge.
const std::vector<KtFloat> kPicture = {0.5f, 0.25f, 0.1f, 0.5f, 1, 1, 1, 1, 0, 0, 0, 0, 0.2f, 0.8f, 0.4f, 1};
// Pixel by pixel against the picture above: no edge, edge alpha 0.6, a black edge of alpha 1, and
// a faint red edge of alpha 0.25.
const std::vector<KtFloat> kEdges = {0, 0, 0, 0, 0.3f, 0.3f, 0.3f, 0.6f, 0, 0, 0, 1, 0.1f, 0, 0, 0.25f};
const KtFloat kBackground[3] = {0.2f, 0.4f, 0.6f};

using Formula = void (*)(const KtFloat *c, const KtFloat *e, KtFloat *out);
void over_formula(const KtFloat *c, const KtFloat *e, KtFloat *out) {
  for (int k = 0; k < 4; ++k) out[k] = (1 - e[3]) * c[k] + e[k];
}
// The background first fills what the picture leaves open, then the edge goes on top. In pixel 2
// the empty picture becomes pure background, which the solid edge covers completely: black with
// alpha 1.
void shadow_formula(const KtFloat *c, const KtFloat *e, KtFloat *out) {
  for (int k = 0; k < 3; ++k) out[k] = ((1 - c[3]) * kBackground[k] + c[3] * c[k]) * (1 - e[3]) + e[k];
  out[3] = c[3] * (1 - e[3]) + e[3];
}
// Edges cut through to the background and lower the alpha. Pixel 3: green is 0.75 x 0.8 + 0.25 x
// 0.4 = 0.7 and alpha is 0.75 x 1. Pixel 2 ends as the background colour with alpha 0.
void ink_formula(const KtFloat *c, const KtFloat *e, KtFloat *out) {
  for (int k = 0; k < 3; ++k) out[k] = (1 - e[3]) * c[k] + e[3] * kBackground[k];
  out[3] = (1 - e[3]) * c[3];
}
// With no background to show, an edge only thins the picture: pixel 1 becomes 0.4 in all four
// channels.
void ink_clear_formula(const KtFloat *c, const KtFloat *e, KtFloat *out) {
  for (int k = 0; k < 4; ++k) out[k] = (1 - e[3]) * c[k];
}

// Runs the same four pixels through every style and compares them with a formula written out
// above. "Lines and shadow" and "ink print" come twice because their result depends on whether a
// background is set.
TEST_F(EdgeTest, EachStyleLaysItsEdgesOverThePictureByItsOwnFormula) {
  frame(2, 2);
  struct Row {
    const char *name;
    KcPluginStyle *(*make)(void);
    bool with_background;
    Formula formula;
  } rows[] = {{"cartoon", KiSketchStyleCreateCartoon, true, over_formula},
              {"colour wash", KiSketchStyleCreateColourWash, true, over_formula},
              {"lines and shadow", KiSketchStyleCreateLinesShadows, true, shadow_formula},
              {"lines and shadow", KiSketchStyleCreateLinesShadows, false, over_formula},
              {"ink print", KiSketchStyleCreateInkPrint, true, ink_formula},
              {"ink print", KiSketchStyleCreateInkPrint, false, ink_clear_formula}};
  background({kBackground[0], kBackground[1], kBackground[2]});
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string(r.name) + (r.with_background ? " over a background" : " alone"));
    KiBackgroundSet(r.with_background ? paper : nullptr);
    // A new picture for each row, since combining writes its result into the current buffer.
    _KtScreenBuffer *sb = current(2, 2, kPicture);
    Style style = make(r.make);
    _KtScreenBuffer *edges = style->CreateEdgeBuffer(2, 2);
    ASSERT_NE(edges, nullptr);
    EXPECT_EQ(pixels_of(edges, 2, 2), std::vector<KtFloat>(16, 0.0f)) << "an edge buffer starts clear";
    // Two pixels of four floats make eight values a row.
    for (KtNat32 y = 0; y < 2; ++y) KiScreenBufferSetScanRGBAFloat(edges, y, kEdges.data() + 8 * y);
    ASSERT_EQ(style->CombineBuffers(edges), 1);
    style->DestroyEdgeBuffer(edges);
    const std::vector<KtFloat> got = pixels_of(sb, 2, 2);
    for (int p = 0; p < 4; ++p) {
      KtFloat want[4];
      r.formula(&kPicture[4 * p], &kEdges[4 * p], want);
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[4 * p + k], want[k], 1e-5) << "pixel " << p << " channel " << k;
    }
  }
}

// Without rows to work in, or with a picture of another size than the view's, the
// edges are not combined: the picture stays as it was.
TEST_F(EdgeTest, CombiningRefusesBuffersOfAnotherSizeAndAMissingRow) {
  frame(2, 2);
  for (const Made &m : kStyles) {
    SCOPED_TRACE(m.name);
    Style style = make(m.make);
    _KtScreenBuffer *edges = style->CreateEdgeBuffer(2, 2);
    // Three columns against the two of the view; 3 x 2 x 4 = 24 floats fill it.
    current(3, 2, std::vector<KtFloat>(24, 0.5f));
    EXPECT_EQ(style->CombineBuffers(edges), 0);
    _KtScreenBuffer *sb = current(2, 2, kPicture);
    ki::fault::arm(ki::fault::Site::allocate, 1, true);
    const KtInt32 combined = style->CombineBuffers(edges);
    // Disarmed before anything is checked, so the injected failure can only hit CombineBuffers and
    // not the reading back.
    ki::fault::disarm(ki::fault::Site::allocate);
    EXPECT_EQ(combined, 0);
    // Compared exactly: a refused combination must not have written even one row.
    EXPECT_EQ(pixels_of(sb, 2, 2), kPicture);
    style->DestroyEdgeBuffer(edges);
  }
}

// The view is 4 x 3 and the picture 5 x 3. The edge pass must report the mismatch as a failure
// through its status, where CombineBuffers answers 0.
TEST_F(EdgeTest, AnEdgePassIntoAPictureOfAnotherSizeFails) {
  frame(4, 3);
  box_scene();
  for (const Made &m : kStyles) {
    Style style = make(m.make);
    current(5, 3);
    EXPECT_EQ(style->RenderEdges(0), KI_STATUS_FAIL) << m.name;
  }
}

/* ---- colour wash -------------------------------------------------------------------------------- */

// The wash is a pale tint of the material's own colour: a grey stays grey, a hue
// keeps its hue with less saturation; the grain follows the object's size, the
// diagonal of its own bounds wherever it stands.
TEST_F(EdgeTest, ColourWashTintsEachObjectFromItsOwnColour) {
  // The second box is a unit cube away from the origin. Its diagonal of sqrt(3) tells a size taken
  // from the object's own bounds from one that depends on its position.
  struct Row {
    KtColour own, background, clouds;
    std::array<float, 6> box;
    double diagonal;
  } rows[] = {
      {{0.5f, 0.5f, 0.5f}, {0.75f, 0.75f, 0.75f}, {0.8f, 0.8f, 0.8f}, {-1, -1, -1, 1, 1, 1}, std::sqrt(12.0)},
      {{1, 0, 0},
       {0.95f, 0.95f * 0.45f, 0.95f * 0.45f},
       {0.95f, 0.95f * 0.89f, 0.95f * 0.89f},
       {0, 5, 0, 1, 6, 1},
       std::sqrt(3.0)},
  };
  for (const Row &r : rows) {
    KtMaterial *own = coloured_box(r.own, r.box);
    Style style = make(KiSketchStyleCreateColourWash);
    ASSERT_EQ(style->SaveShaders(), 0u);
    _pref *list = KiRenderPrimitiveListGet();
    KtMaterial *w = KiPrimitiveGetMaterial(static_cast<KtPrim *>(list->datum));
    KiRenderPrimitiveListRelease();
    KtShader *clouds = KiMaterialGetShader(w, KI_SHADER_CLASS_COLOUR);
    ASSERT_STREQ(name_of(clouds), "solid clouds");
    expect_colour(colour_arg(clouds, "background colour"), r.background.r, r.background.g, r.background.b, "background");
    expect_colour(colour_arg(clouds, "clouds colour"), r.clouds.r, r.clouds.g, r.clouds.b, "clouds");
    // For the first box 3.4641 x 50 x 0.61 is about 105.66, for the second 1.7321 x 50 x 0.61
    // about 52.83.
    EXPECT_NEAR(float_arg(clouds, "scale"), r.diagonal * 50 * 0.61, 1e-3);
    style->RestoreShaders();
    list = KiRenderPrimitiveListGet();
    EXPECT_EQ(KiPrimitiveGetMaterial(static_cast<KtPrim *>(list->datum)), own);
    KiRenderPrimitiveListRelease();
    // Empties the scene, so the next row's box is the one found at the head of the list.
    KiPrimitiveListSet(nullptr);
  }
}

// A working material that cannot be made puts back those made so far.
TEST_F(EdgeTest, ColourWashWithoutMemoryLeavesEveryMaterialAsItWas) {
  // Two primitives are needed: when the second one's material fails, the first has already been
  // replaced and must be put back.
  KtPrim *a = keep(nptest::box(-1, -1, -1, 0, 0, 0)), *b = keep(nptest::box(0, 0, 0, 1, 1, 1));
  scene({a, b});
  KtMaterial *ma = KiPrimitiveGetMaterial(a), *mb = KiPrimitiveGetMaterial(b);
  bool failed_once = false;
  // Fails the first allocation, then the second, and so on, with a new style each time. The loop
  // ends at the first run in which nothing was injected; the limit of 400 only keeps it finite.
  for (std::uint64_t n = 1; n < 400; ++n) {
    Style style = make(KiSketchStyleCreateColourWash);
    ki::fault::arm(ki::fault::Site::allocate, n);
    const KtStatus s = style->SaveShaders();
    const bool injected = ki::fault::injected(ki::fault::Site::allocate) > 0;
    ki::fault::disarm(ki::fault::Site::allocate);
    if (s != 0) {
      failed_once = true;
      EXPECT_EQ(KiPrimitiveGetMaterial(a), ma) << n;
      EXPECT_EQ(KiPrimitiveGetMaterial(b), mb) << n;
    }
    // Called after failed runs too, where it has to change nothing; after a successful run this is
    // the call that restores.
    style->RestoreShaders();
    EXPECT_EQ(KiPrimitiveGetMaterial(a), ma) << n;
    EXPECT_EQ(KiPrimitiveGetMaterial(b), mb) << n;
    if (!injected) break;
  }
  // Without this the test would also pass if no allocation ever made SaveShaders fail.
  EXPECT_TRUE(failed_once);
}

/* ---- lines and colour fill ----------------------------------------------------------------------- */

TEST(PenStrokeCount, CoversThePictureAndStaysInRange) {
  // The first row fits 400 x 300 x 10 / (8 x 1.2) = 125000, just missed because 1.2f lies slightly
  // above 1.2. The fourth would be about 7 x 10^14 and stops at the largest 32-bit count. An area
  // of 1e-4 x 1e-3 = 1e-7 counts as none, while 0.01 x 0.01 still counts.
  struct Row {
    KtNat32 w, h;
    KtFloat density, length, width;
    KtInt32 count;
  } rows[] = {
      {400, 300, 10, 8, 1.2f, 124999},       // the defaults (10 / 9.6 in float, truncated)
      {400, 300, 10, 1e-4f, 1e-3f, 0},       // strokes without area
      {400, 300, 10, 0, 1.2f, 0},            //
      {60000, 60000, 20, 0.01f, 0.01f, 2147483647},  // beyond what a count holds
      {400, 300, -5, 8, 1.2f, 0},            // no negative count
  };
  for (const Row &r : rows)
    EXPECT_EQ(pen_stroke_count(r.w, r.h, r.density, r.length, r.width), r.count) << r.w << " " << r.length;
}

// Inspects the post-process list without rendering. Angle and anti-aliasing are set away from
// their initial values, so their arrival in the shader is visible; the other strokes use the
// style's defaults.
TEST_F(EdgeTest, TheHatchingIsOnePenPostProcessWithTheStyleStrokes) {
  frame(40, 30);
  Style style = make(KiSketchStyleCreateLinesColourFill);
  auto *f = static_cast<KcLinesColourFill *>(style.get());
  f->stroke_angle = 30;
  f->anti_alias = 0;
  KtShaderReference list = f->SetUpPostProcess();
  ASSERT_NE(list, nullptr);
  // The list is circular, so a node that is its own successor is the only one.
  ASSERT_EQ(list->next, list) << "one shader";
  auto *pen = static_cast<KtShader *>(list->datum);
  EXPECT_STREQ(name_of(pen), "pen");
  const auto i32 = [&](const char *arg) {
    _data v = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(pen, arg, &v), 0u) << arg;
    return v.value.int32;
  };
  const auto boolean = [&](const char *arg) {
    _data v = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(pen, arg, &v), 0u) << arg;
    return v.value.boolean;
  };
  EXPECT_EQ(i32("stroke count"), 10);
  EXPECT_EQ(i32("stroke quality"), 1);
  // Expected through the same function with the 40 x 30 picture and the default density, length
  // and width, so this checks what is passed in; PenStrokeCount checks the arithmetic.
  EXPECT_EQ(i32("count"), pen_stroke_count(40, 30, 10, 8, 1.2f));
  EXPECT_EQ(float_arg(pen, "stroke angle"), 30.0f);
  EXPECT_EQ(float_arg(pen, "stroke transparency"), 0.4f);
  expect_colour(colour_arg(pen, "background colour"), 1, 1, 1, "background colour");
  EXPECT_EQ(boolean("ignore alpha"), 1u);
  EXPECT_EQ(boolean("ignore z"), 1u);
  EXPECT_EQ(boolean("mask modelz"), 0u);
  // The list was handed to the caller, who has to destroy it.
  KiShaderReferenceDestroy(list, 1);
}

// The order of the phase-3 steps: P for the pen's post-process, e for any other (the
// edge pass has two: strokes, then combining; preparing the background one).
std::string g_steps;
KtStatus note_step(KtNat32 id, _data *) {
  // 0x820303 is phase 3 with event code 3. Whether a post-process list is set at that moment is
  // what tells the pen's pass from the others.
  if (id == 0x820303u) g_steps += KiPostprocessListGet() ? 'P' : 'e';
  return 0;
}

// "eeeP" is background, strokes, combining, pen; "ePee" is background, pen, strokes, combining.
// Both have four steps with one P, so the setting moves the edges to the other side of the
// hatching without drawing them twice or leaving them out.
TEST_F(EdgeTest, LinesAndColourFillDrawsItsEdgesOnceBeforeOrAfterTheHatching) {
  frame(16, 12);
  box_scene();
  background({1, 1, 1});
  struct Row {
    KtBoolean post_process_lines;
    const char *steps;
  } rows[] = {{1, "eeeP"}, {0, "ePee"}};
  KsCallBackSet(KI_CB_PROGRESS, ki::as_func(note_step));
  for (const Row &r : rows) {
    Style style = make(KiSketchStyleCreateLinesColourFill);
    static_cast<KcLinesColourFill *>(style.get())->post_process_lines = r.post_process_lines;
    g_steps.clear();
    EXPECT_EQ(KiSketchStyleRender(style.get(), 0), 0u);
    EXPECT_EQ(g_steps, r.steps) << int(r.post_process_lines);
    EXPECT_EQ(KiPostprocessListGet(), nullptr) << "no post-process list afterwards";
  }
  KsCallBackSet(KI_CB_PROGRESS, nullptr);
}

// Where the scene left the picture empty (the prepared alpha below one half) the
// hatching is multiplied onto the background; elsewhere it stays.
TEST_F(EdgeTest, TheHatchingIsMultipliedOntoTheBackgroundWhereTheSceneIsEmpty) {
  frame(3, 1);
  Style style = make(KiSketchStyleCreateLinesColourFill);
  auto *f = static_cast<KcLinesColourFill *>(style.get());
  // Three equal pixels, so differences in the result come from the prepared alpha alone: 0, 0.25
  // and exactly 0.5, the last to show that the limit itself counts as covered.
  const std::vector<KtFloat> hatched = {0.5f, 0.6f, 0.7f, 1, 0.5f, 0.6f, 0.7f, 1, 0.5f, 0.6f, 0.7f, 1};
  const std::vector<KtFloat> prepared = {0.2f, 0.4f, 0.8f, 0, 0.2f, 0.4f, 0.8f, 0.25f, 0.2f, 0.4f, 0.8f, 0.5f};
  _KtScreenBuffer *sb = current(3, 1, hatched);
  // Made with buffer() and not current(), so the hatched picture stays the current buffer and
  // TearDown does not know about this one.
  EXPECT_EQ(f->CombineBackground(buffer(3, 1, prepared)), 0u);
  // Pixel 0 is the plain product: 0.5 x 0.2 = 0.1. Pixel 1 is that product times 1 - 0.25: 0.1 x
  // 0.75 = 0.075. Pixel 2 keeps the hatching.
  const std::vector<KtFloat> want = {0.1f,   0.24f, 0.56f, 1, 0.075f, 0.18f, 0.42f, 1,
                                     0.5f,   0.6f,  0.7f,  1};
  const std::vector<KtFloat> got = pixels_of(sb, 3, 1);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << i;
  // Without a background nothing is prepared and the final step changes nothing.
  KiBackgroundSet(nullptr);
  // A pointer that is neither null nor usable: reading back null proves PrepareBackground wrote
  // the slot. It is never followed.
  _KtScreenBuffer *prepared_none = reinterpret_cast<_KtScreenBuffer *>(1);
  EXPECT_EQ(f->PrepareBackground(&prepared_none), 0u);
  EXPECT_EQ(prepared_none, nullptr);
  EXPECT_EQ(f->CombineBackground(nullptr), 0u);
  EXPECT_EQ(pixels_of(sb, 3, 1), got);
}

// The prepared buffer takes its colour from the background and its alpha from the current picture.
// The shaded colours differ from the background on purpose, so a copy of them would be noticed;
// alphas 1, 0 and 0.25 must arrive unchanged.
TEST_F(EdgeTest, ThePreparedBackgroundCarriesTheSceneCoverage) {
  frame(3, 1);
  background({0.2f, 0.4f, 0.8f});
  const std::vector<KtFloat> shaded = {0.5f, 0.5f, 0.5f, 1, 0, 0, 0, 0, 0.1f, 0.1f, 0.1f, 0.25f};
  current(3, 1, shaded);
  Style style = make(KiSketchStyleCreateLinesColourFill);
  _KtScreenBuffer *prepared = nullptr;
  ASSERT_EQ(static_cast<KcLinesColourFill *>(style.get())->PrepareBackground(&prepared), 0u);
  ASSERT_NE(prepared, nullptr);
  const std::vector<KtFloat> got = pixels_of(prepared, 3, 1);
  for (int p = 0; p < 3; ++p) {
    EXPECT_NEAR(got[4 * p], 0.2f, 1e-5);
    EXPECT_NEAR(got[4 * p + 2], 0.8f, 1e-5);
    EXPECT_EQ(got[4 * p + 3], shaded[4 * p + 3]) << p;
  }
  // The buffer belongs to the caller once PrepareBackground has succeeded.
  KiScreenBufferDestroy(prepared);
}

/* ---- numbered parameters -------------------------------------------------------------------------- */

// A value of another type is refused (it would be read as the wrong words) and
// nothing is stored; cartoon and lines and colour fill tell an unknown number apart.
TEST_F(EdgeTest, ParametersRefuseOtherTypesAndUnknownNumbers) {
  // "Lines and colour fill" has two rows because its numbers start at 1: both 0, below the range,
  // and 21, above it, must be refused.
  struct Row {
    const char *name;
    KcPluginStyle *(*make)(void);
    KtNat32 float_number, unknown;
    KtStatus unknown_status;
  } rows[] = {{"lines and shadow", KiSketchStyleCreateLinesShadows, 1, 5, KI_STATUS_FAIL},
              {"cartoon", KiSketchStyleCreateCartoon, 1, 2, 0x20000102u},
              {"ink print", KiSketchStyleCreateInkPrint, 1, 2, KI_STATUS_FAIL},
              {"colour wash", KiSketchStyleCreateColourWash, 0, 4, KI_STATUS_FAIL},
              {"lines and colour fill", KiSketchStyleCreateLinesColourFill, 2, 0, 0x20000102u},
              {"lines and colour fill", KiSketchStyleCreateLinesColourFill, 2, 21, 0x20000102u}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    Style style = make(r.make);
    _data before = ki::data_none(), after = ki::data_none();
    // The current value is remembered first, so the check after the refused calls holds whatever
    // the default is.
    ASSERT_EQ(KiSketchStyleGetArg(style.get(), r.float_number, &before), 0u);
    ASSERT_EQ(before.type, KI_TYPE_FLOAT);
    _data wrong = ki::data_int32(7);
    EXPECT_EQ(KiSketchStyleSetArg(style.get(), r.float_number, &wrong), KI_STATUS_BAD_ARG);
    EXPECT_EQ(KiSketchStyleSetArg(style.get(), r.float_number, nullptr), KI_STATUS_BAD_ARG);
    EXPECT_EQ(KiSketchStyleGetArg(style.get(), r.float_number, nullptr), KI_STATUS_BAD_ARG);
    KiSketchStyleGetArg(style.get(), r.float_number, &after);
    EXPECT_EQ(after.value.flt, before.value.flt);
    // A valid float this time, so the number is the only reason left to refuse it.
    _data v = ki::data_float(1);
    EXPECT_EQ(KiSketchStyleSetArg(style.get(), r.unknown, &v), r.unknown_status);
    EXPECT_EQ(KiSketchStyleGetArg(style.get(), r.unknown, &v), r.unknown_status);
  }
  // Numbers 15 and 19 are the same line width.
  Style fill = make(KiSketchStyleCreateLinesColourFill);
  // Written through one number and read through the other, which works only if both reach the same
  // field.
  _data width = ki::data_float(3.5f), read = ki::data_none();
  ASSERT_EQ(KiSketchStyleSetArg(fill.get(), 19, &width), 0u);
  ASSERT_EQ(KiSketchStyleGetArg(fill.get(), 15, &read), 0u);
  EXPECT_EQ(read.value.flt, 3.5f);
}

// Whichever allocation fails, preparing the background tells it and leaves no
// buffer behind (the sanitizer build sees a leak) and the picture current.
TEST_F(EdgeTest, PreparingTheBackgroundWithoutMemoryLeavesNothingBehind) {
  frame(8, 6);
  background({0.9f, 0.9f, 0.9f});
  _KtScreenBuffer *sb = current(8, 6);
  Style style = make(KiSketchStyleCreateLinesColourFill);
  auto *f = static_cast<KcLinesColourFill *>(style.get());
  int failed = 0;
  // Each round fails a later allocation, until one finishes without reaching it; that clean round
  // must succeed and ends the loop.
  for (std::uint64_t n = 1;; ++n) {
    _KtScreenBuffer *prepared = nullptr;
    ki::fault::arm(ki::fault::Site::allocate, n);
    const KtStatus s = f->PrepareBackground(&prepared);
    const bool injected = ki::fault::injected(ki::fault::Site::allocate) > 0;
    ki::fault::disarm(ki::fault::Site::allocate);
    // Checked in every round, since preparing draws into another buffer and must make the picture
    // current again on failure as well.
    EXPECT_EQ(KiScreenBufferGet(), sb) << n;
    if (s != 0) {
      ++failed;
      EXPECT_EQ(prepared, nullptr) << n;
    } else {
      // Also reached when an allocation failed and the call still succeeded. That is allowed, but
      // then there must be a buffer, and it is destroyed here.
      ASSERT_NE(prepared, nullptr) << n;
      KiScreenBufferDestroy(prepared);
    }
    if (!injected) {
      EXPECT_EQ(s, 0u);
      break;
    }
  }
  // Requires at least three failing rounds, so the test cannot pass by hardly reaching the error
  // paths.
  EXPECT_GT(failed, 2);
}

}  // namespace
