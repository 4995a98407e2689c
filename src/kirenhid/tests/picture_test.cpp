// Hidden-line drawings on the in-memory driver: a box before a wall, seen in
// perspective from above the box's front, drawn into a 320 x 240 image by the
// hidden-line process in black on white, by the "vector" render style in its line
// colour on white, by the process again in white on black, and over the same scene
// built of components (the wall in a group in an instance, the box in an instance of
// an instance that places it). The wall's lower side runs behind the box and must
// break there; the box's hidden edges must not be drawn, nor, by default, the edges
// between two faces that are both seen. With KI_HIDDEN_LINE_PICTURE,
// KI_VECTOR_PICTURE, KI_WHITE_LINES_PICTURE or KI_COMPONENT_PICTURE set the picture
// is written there as a PPM, with the pixels it was checked at beside it (a ".json"),
// for the Pillow check.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "ki_fake_module.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kigeom.h"
#include "kimemman.h"
#include "kipoly.h"
#include "kirenhid.h"
#include "kishader.h"
#include "kishslte.h"
#include "kiitface.h"
#include "kiview.h"
#include "kixform.h"
#include "renderer_test_support.h"

namespace {

constexpr KtInt32 kWidth = 320, kHeight = 240;
constexpr unsigned char kPaper = 0xFF;

struct Kernel : kitest::KernelUp {
  Kernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryDriver);
    rendertest::install_scene_modules();
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntrySuperLiteShaders);
    KiInstallModule(KiEntryHiddenLine);
    start = KiSystemStart();
  }
  KtStatus start = 0;
};

KtPrim *mesh(const std::vector<float> &v, const std::vector<KtNat32> &loops, const std::vector<KtNat32> &idx) {
  const KtNat32 code = KI_VERT_PROPERTY_WORLD;
  const _data value = ki::data_ptr(v.data());
  return KiPrimitiveCreateMesh(KtInt32(loops.size()), nullptr, loops.data(), idx.data(), 1, &code, &value);
}

KtPrim *box(float x0, float y0, float z0, float x1, float y1, float z1) {
  return mesh({x0, y0, z0, x1, y0, z0, x1, y1, z0, x0, y1, z0, x0, y0, z1, x1, y0, z1, x1, y1, z1, x0, y1, z1},
              {4, 4, 4, 4, 4, 4}, {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 2, 3, 7, 6, 1, 2, 6, 5, 0, 4, 7, 3});
}

// Whether a line passes within a pixel of the point (lines are one pixel wide and
// rounding may move them): a pixel whose green is far from the paper's, so black or
// the style's red on white, white on black.
bool inked(const KtImage *image, KtInt32 x, KtInt32 y, unsigned char paper) {
  for (KtInt32 dy = -1; dy <= 1; ++dy)
    for (KtInt32 dx = -1; dx <= 1; ++dx) {
      const KtInt32 px = x + dx, py = y + dy;
      if (px < 0 || py < 0 || px >= image->width || py >= image->height) continue;
      const auto *p = static_cast<const unsigned char *>(image->data) + size_t(py) * size_t(image->row_offset) +
                      size_t(px) * 3;
      if (std::abs(int(p[1]) - int(paper)) >= 128) return true;
    }
  return false;
}

struct Probe {
  std::string what;
  KtInt32 x, y;
  bool ink;
};

void write_picture(const KtImage *image, const std::vector<Probe> &probes, const char *path) {
  if (std::FILE *f = std::fopen(path, "wb")) {
    std::fprintf(f, "P6\n%d %d\n255\n", image->width, image->height);
    for (KtInt32 y = 0; y < image->height; ++y)
      std::fwrite(static_cast<const unsigned char *>(image->data) + size_t(y) * size_t(image->row_offset), 1,
                  size_t(image->width) * 3, f);
    std::fclose(f);
  }
  const std::string json = std::string(path) + ".json";
  if (std::FILE *f = std::fopen(json.c_str(), "w")) {
    std::fprintf(f, "[\n");
    for (size_t i = 0; i < probes.size(); ++i)
      std::fprintf(f, "  {\"what\": \"%s\", \"x\": %d, \"y\": %d, \"ink\": %s}%s\n", probes[i].what.c_str(),
                   probes[i].x, probes[i].y, probes[i].ink ? "true" : "false", i + 1 < probes.size() ? "," : "");
    std::fprintf(f, "]\n");
    std::fclose(f);
  }
}

// The scene, the view and the in-memory driver on a white image.
struct PictureTest : ::testing::Test {
  Kernel kernel;
  KtPrim *wall = nullptr, *b = nullptr;
  KtImage *image = nullptr;
  _KtDriver *memory = nullptr;
  unsigned char paper = kPaper;
  void SetUp() override {
    ASSERT_EQ(kernel.start & KI_STATUS_FAIL, 0u);
    const KtPoint from{0.6f, 1.5f, 6}, to{0, 0, -5};
    const KtVector up{0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 40), 0u);
    ASSERT_EQ(KiViewSetResolution(nullptr, kWidth, kHeight, 1.0), 0u);
    ASSERT_EQ(KiViewSetClipping(nullptr, 0.5, 100.0), 0u);
    // The wall stands at z = -10; the box (x, y in [-1, 1] x [-2, 0], z in [-6, -4])
    // hides the middle of the wall's lower side (y = -1).
    wall = mesh({-4, -1, -10, 4, -1, -10, 4, 3, -10, -4, 3, -10}, {4}, {0, 1, 2, 3});
    b = box(-1, -2, -6, 1, 0, -4);
    ASSERT_NE(wall, nullptr);
    ASSERT_NE(b, nullptr);
    KtPrim *top[2] = {wall, b};
    ASSERT_EQ(KiPrimitiveListSet(KiPrimitiveListCreate(2, top)), 0u);

    image = KiImageCreate();
    ASSERT_NE(image, nullptr);
    image->width = kWidth, image->height = kHeight, image->depth = 24, image->format = KI_IMAGE_FORMAT_RGB;
    ASSERT_EQ(KiImageAllocateData(image), 0u);
    std::memset(image->data, kPaper, size_t(image->row_offset) * size_t(kHeight));
    memory = KiDriverFindFromName("kidrvimg");
    ASSERT_NE(memory, nullptr);
    ASSERT_EQ(KiDriverSet(memory), 0u);
    _data target = ki::data_ptr(image);
    ASSERT_EQ(KiDriverDisplayBegin(memory) | KiDriverSetControl(memory, KI_CONTROL_DRIVER_IMAGE, &target), 0u);
    _data no_clear = ki::data_bool(0);
    KiControlSet(KI_CONTROL_DRIVER_CLEAR, &no_clear);
    const KtColour ink{0, 0, 0};
    KiDriverColourRGBFloat(memory, &ink);
  }
  void TearDown() override {
    if (memory) KiDriverDisplayEnd(memory);
    KiPrimitiveListSet(nullptr);
    for (auto c = components.rbegin(); c != components.rend(); ++c) KiPrimitiveDestroy(*c);
    if (b) KiPrimitiveDestroy(b);
    if (wall) KiPrimitiveDestroy(wall);
    if (image) KiImageDestroy(image);
  }
  // What a test made beyond the fixture's scene, members before their composites.
  std::vector<KtPrim *> components;
  // A group or an instance (by the call that makes it) of one member.
  KtPrim *composite(KtPrim *(*create)(_pref *), KtPrim *member) {
    _pref *one = KiPrimitiveReferenceCreate(member);
    KtPrim *c = create(one);
    KiPrimitiveReferenceDestroy(one, 0);
    if (c) components.push_back(c);
    return c;
  }
  // What the drawing must show and leave out, checked here and written for Pillow.
  void check(const char *variable) {
    auto pixel = [](float x, float y, float z) {
      const KtPoint p{x, y, z};
      KtInt32 px[2] = {0, 0};
      KiViewProjectWorldToImage(&p, px);
      return std::pair<KtInt32, KtInt32>{px[0], px[1]};
    };
    std::vector<Probe> probes;
    auto probe = [&](const char *what, float x, float y, float z, bool want) {
      const auto [px, py] = pixel(x, y, z);
      probes.push_back(Probe{what, px, py, want});
    };
    probe("wall's lower side left of the box", -3.5f, -1, -10, true);
    probe("wall's lower side right of the box", 3.5f, -1, -10, true);
    probe("wall's lower side behind the box", 0.1f, -1, -10, false);
    probe("wall's upper side", 0.5f, 3, -10, true);
    probe("box's front bottom edge", 0.2f, -2, -4, true);
    // Between two faces that are both seen: not an edge of the drawing by default.
    probe("box's front top edge", 0.2f, 0, -4, false);
    probe("box's front left edge", -1, -1, -4, true);
    probe("box's top back edge", 0.3f, 0, -6, true);
    probe("box's hidden bottom back edge", 0.3f, -2, -6, false);
    probe("inside the box's front face", 0.3f, -1.2f, -4, false);
    for (const Probe &p : probes)
      EXPECT_EQ(inked(image, p.x, p.y, paper), p.ink) << p.what << " at " << p.x << ", " << p.y;
    if (const char *path = std::getenv(variable)) write_picture(image, probes, path);
  }
};

TEST_F(PictureTest, TheBoxBreaksTheWallsSideAndHidesItsOwnBackEdges) {
  ASSERT_EQ(KiExecute(KI_PROCESS_HIDDEN_LINE), 0u);
  check("KI_HIDDEN_LINE_PICTURE");
}

// Drawn on black in white, the colour the caller gives the driver for every kind of
// edge by replacing the driver's edge-flag call-back, as the "vector" style does.
static KtStatus white_edges(KtBitfield) {
  const KtColour white{1, 1, 1};
  return KiDriverColourRGBFloat(nullptr, &white);
}

TEST_F(PictureTest, LinesTakeTheColourGivenToTheDriver) {
  paper = 0;
  std::memset(image->data, paper, size_t(image->row_offset) * size_t(kHeight));
  const KtFunc flags = KiDriverGetCallBack(memory, KI_CALLBACK_DRIVER_EDGE_FLAG);
  ASSERT_EQ(KiDriverSetCallBack(memory, KI_CALLBACK_DRIVER_EDGE_FLAG, ki::as_func(white_edges)), 0u);
  ASSERT_EQ(KiExecute(KI_PROCESS_HIDDEN_LINE), 0u);
  ASSERT_EQ(KiDriverSetCallBack(memory, KI_CALLBACK_DRIVER_EDGE_FLAG, flags), 0u);
  check("KI_WHITE_LINES_PICTURE");
}

// The same drawing of a component model: the wall the member of a group in an
// instance, the box made about the origin and placed by the outer of two nested
// instances.
TEST_F(PictureTest, ComponentsDrawTheEdgesOfTheirMembers) {
  KtPrim *centred = box(-1, -1, -1, 1, 1, 1);
  ASSERT_NE(centred, nullptr);
  components.push_back(centred);
  KtPrim *placed = composite(KiPrimitiveCreateInstance, composite(KiPrimitiveCreateInstance, centred));
  KtPrim *walls = composite(KiPrimitiveCreateInstance, composite(KiPrimitiveCreateGroup, wall));
  ASSERT_NE(placed, nullptr);
  ASSERT_NE(walls, nullptr);
  KtTransform t = KiTransformCreate();
  const KtDoubleVector offset{0, -1, -5};
  ASSERT_EQ(KiTransformTranslate(t, &offset), 0u);
  ASSERT_EQ(KiPrimitiveSetTransform(placed, t), 0u);
  KiTransformDestroy(t);
  KtPrim *top[2] = {walls, placed};
  ASSERT_EQ(KiPrimitiveListSet(KiPrimitiveListCreate(2, top)), 0u);
  ASSERT_EQ(KiExecute(KI_PROCESS_HIDDEN_LINE), 0u);
  check("KI_COMPONENT_PICTURE");
}

// The "vector" render style with "show all edges" off draws the same hidden lines,
// in its line colour.
TEST_F(PictureTest, TheVectorStyleDrawsHiddenLinesInItsColour) {
  KtShader *style = KiInterfaceCreate("vector");
  ASSERT_NE(style, nullptr);
  _data off = ki::data_bool(0);
  ASSERT_EQ(KiShaderSetArg(style, "show all edges", &off), 0u);
  _data red = ki::data_none();
  red.type = KI_TYPE_COLOUR;
  red.value.colour = KtColour{1, 0, 0};
  ASSERT_EQ(KiShaderSetArg(style, "line colour", &red), 0u);
  EXPECT_EQ(KiRenderStyleExecute(style), 0u);
  check("KI_VECTOR_PICTURE");
  // Every line is drawn in the style's colour.
  size_t red_pixels = 0, black_pixels = 0;
  for (KtInt32 y = 0; y < kHeight; ++y)
    for (KtInt32 x = 0; x < kWidth; ++x) {
      const auto *p = static_cast<const unsigned char *>(image->data) + size_t(y) * size_t(image->row_offset) +
                      size_t(x) * 3;
      if (p[0] > 128 && p[1] < 128) ++red_pixels;
      if (p[0] < 128) ++black_pixels;
    }
  EXPECT_GT(red_pixels, 200u);
  EXPECT_EQ(black_pixels, 0u);
  KiShaderDestroy(style);
}

}  // namespace
