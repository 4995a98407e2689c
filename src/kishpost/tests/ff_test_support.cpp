#include "ff_test.h"

#include <cmath>
#include <mutex>

#include "kicolour.h"
#include "kidriver.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kimemman.h"
#include "kimultit.h"
#include "kipoly.h"
#include "kiraycor.h"
#include "kirayful.h"
#include "kirayshw.h"
#include "kirenstd.h"
#include "kishaddb.h"
#include "kishslte.h"
#include "kiview.h"
#include "kixform.h"
#include "pp_test.h"
#include "shading_test.h"

namespace fftest {

namespace {

std::mutex g_lock;
std::vector<Shading> g_shadings;
KtNat32 g_height = 0;

// World y runs up and pixel rows run down, so y is flipped here: at g_height 32, a hit at y = 30
// is logged as py = 2.
void record(const KtShaderGlobals *g, const KtPoint &at, const KtColour &c) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_shadings.push_back({g->xp, g->yp, at.x, g_height - at.y, c});
}

// The colour depends on the place alone, with no light involved, so a test can work out the
// expected value by calling lit_colour itself.
KtStatus lit(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtPoint p = g->P ? *g->P : KtPoint{0, 0, 0};
  g->Co = lit_colour(p.x, g_height - p.y);
  record(g, p, g->Co);
  return 0;
}

// A ray that met nothing has no surface point, so its origin E is logged. In an orthographic view
// the origin moves with the pixel, so its x and y still name a place on the image plane.
KtStatus sky(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->Cb = KtColour{0, 0, 0};
  record(g, g->E, g->Cb);
  return 0;
}

}  // namespace

// Constant red sets a hit apart from the black background, while green and blue encode x and y:
// (10, 20) gives 0.8, 0.54, 0.38.
KtColour lit_colour(double px, double py) {
  return KtColour{0.8f, static_cast<KtFloat>(0.5 + 0.004 * px), static_cast<KtFloat>(0.3 + 0.004 * py)};
}

std::vector<Shading> shadings() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_shadings;
}

void clear_shadings() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_shadings.clear();
}

std::map<std::pair<KtInt32, KtInt32>, std::vector<Shading>> by_pixel() {
  std::map<std::pair<KtInt32, KtInt32>, std::vector<Shading>> m;
  // The copy that shadings() returns lives until the loop ends, so the lock is not held while the
  // map fills. Within a pixel the shadings keep the order of recording.
  for (const Shading &s : shadings()) m[{s.xp, s.yp}].push_back(s);
  return m;
}

Kernel::Kernel(bool built_in_shaders) {
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryDriver);
  start = KiSystemStart();
  KiInstallModule(KiEntryScreenBuffer);
  KiInstallModule(KiEntryColourUtilities);
  KiInstallModule(KiEntryMultiThread);
  KiInstallModule(KiEntryShaderDatabase);
  KiInstallModule(KiEntryView);
  KiInstallModule(KiEntryGeometry);
  KiInstallModule(KiEntryTransforms);
  KiInstallModule(KiEntryPolygons);
  KiInstallModule(KiEntryShader);
  if (built_in_shaders) KiInstallModule(KiEntryInterfaces);
  KiInstallModule(KiEntryRayTraceCore);
  KiInstallModule(KiEntryRayTraceShadows);
  KiInstallModule(KiEntryStandardRenderer);
  KiInstallModule(KiEntryRayTraceFull);
  if (built_in_shaders) KiInstallModule(KiEntrySuperLiteShaders);
  start |= KiSystemStart();
  // Without the built-in shaders the module still needs "none" for its defaults.
  if (!built_in_shaders)
    start |= KiShaderClassCreate(KI_SHADER_CLASS_POSTPROCESS, KI_SHADER_CLASS_POSTPROCESS_NAME) | kss_none_postprocess();
  // Installed after the others, once the "none" post-process shader is there for its defaults. The
  // statuses are or-ed into start, so an early failure is still seen in SetUp.
  KiInstallModule(KiEntryPostprocess);
  start |= KiSystemStart();
  pptest::g_interrupt = 0;
  g_rows = 0;
  display = KiDriverCreate(pptest::display_entry);
  start |= display ? KiDriverSet(display) : KI_STATUS_FAIL;
  start |= KsModuleUpdate("kishpost");
}

Kernel::~Kernel() {
  KiDriverSet(nullptr);
  if (display) KiDriverDestroy(display);
}

void FeatureTest::SetUp() {
  ASSERT_EQ(kernel.start & KI_STATUS_FAIL, 0u);
  shadetest::define_default_shaders();
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_REFLECTANCE, "lit", lit));
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_BACKGROUND, "sky", sky));
  background = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "sky");
  ASSERT_EQ(KiBackgroundSet(background), 0u);
  ASSERT_EQ(set(KI_CONTROL_MULTITHREAD_THREADS, ki::data_int32(0)), 0u);
  _data f = ki::data_nat32(KI_SR_FORMAT_RGB_FLOAT);
  f.type = KI_TYPE_ENUM;
  ASSERT_EQ(set(KI_CONTROL_SR_PIXEL_FORMAT, f), 0u);
  clear_shadings();
  g_rows = 0;
}

// Everything is taken out of use before it is destroyed, and users go before what they use: the
// list, then the primitives, then their materials. The null checks cover tests that never made a
// buffer or a scene.
void FeatureTest::TearDown() {
  KiPostprocessListSet(nullptr);
  KiScreenBufferSet(nullptr);
  if (sb) KiScreenBufferDestroy(sb);
  KiBackgroundSet(nullptr);
  if (background) KiShaderDestroy(background);
  KiPrimitiveListSet(nullptr);
  if (list_) KiPrimitiveReferenceDestroy(list_, 0);
  for (KtPrim *p : prims) KiPrimitiveDestroy(p);
  for (KtMaterial *m : materials) KiMaterialDestroy(m);
}

// The eye is 100 above the centre of the image, well inside the clipping range of 1 to 1000. One
// world unit is one pixel.
void FeatureTest::view(KtNat32 w, KtNat32 h) {
  width = w;
  height = h;
  g_height = h;
  const float cx = w / 2.0f, cy = h / 2.0f;
  const KtPoint from{cx, cy, 100}, to{cx, cy, 0};
  const KtVector up{0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, std::min(w, h)), 0u);
  ASSERT_EQ(KiViewSetResolution(nullptr, w, h, 1.0), 0u);
  ASSERT_EQ(KiViewSetClipping(nullptr, 1.0, 1000.0), 0u);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
}

void FeatureTest::quad(double x0, double y0, double x1, double y1) { polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}); }

void FeatureTest::polygon(const std::vector<std::pair<double, double>> &pixels) {
  std::vector<float> world;
  // The subtraction is done in double, so a point below the image gives a negative y instead of
  // wrapping: height 16 and py 20 give -4.
  for (const auto &[px, py] : pixels) world.insert(world.end(), {float(px), float(height - py), 0.0f});
  const KtNat32 code = KI_VERT_PROPERTY_WORLD;
  const _data value = ki::data_ptr(world.data());
  KtPrim *p = KiPrimitiveCreatePolygon(static_cast<KtNat32>(pixels.size()), 1, &code, &value);
  ASSERT_NE(p, nullptr);
  KiPrimitiveSetTag(p, KiPrimitiveTagGenerate());
  KiPrimitiveSetSidedness(p, 1);
  KtMaterial *m = KiMaterialCreate();
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "lit"), 0u);
  materials.push_back(m);
  KiPrimitiveSetMaterial(p, m);
  prims.push_back(p);
}

// Takes the primitives collected so far, so call it once, after the last polygon.
void FeatureTest::scene() {
  list_ = KiPrimitiveListCreate(static_cast<KtNat32>(prims.size()), prims.data());
  ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
}

_KtScreenBuffer *FeatureTest::buffer(KtScreenBufferVal planes) {
  sb = KiScreenBufferCreate();
  const KtNat32 size[2] = {width, height};
  _data v = ki::data_ptr(size);
  EXPECT_EQ(KiScreenBufferSetControl(sb, KI_CONTROL_SCREEN_BUFFER_SIZE, &v), 0u);
  EXPECT_EQ(KiScreenBufferAllocateData(sb, planes), 0u);
  EXPECT_EQ(KiScreenBufferSet(sb), 0u);
  return sb;
}

void FeatureTest::mark(KtNat32 x, KtNat32 y, KtNat32 bits) {
  _data v = ki::data_nat32(stencil(x, y) | bits);
  ASSERT_EQ(KiScreenBufferSetPixel(sb, KI_SCREEN_BUFFER_COUNTER, x, y, &v), 0u);
}

KtNat32 FeatureTest::stencil(KtNat32 x, KtNat32 y) {
  _data v = ki::data_none();
  EXPECT_EQ(KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_COUNTER, x, y, &v), 0u);
  return v.value.nat32;
}

KtColour FeatureTest::colour(KtNat32 x, KtNat32 y) {
  _data v = ki::data_none();
  EXPECT_EQ(KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_COLOUR, x, y, &v), 0u);
  return v.value.colour;
}

std::vector<KtNat32> FeatureTest::stencils() {
  std::vector<KtNat32> out;
  for (KtNat32 y = 0; y < height; ++y)
    for (KtNat32 x = 0; x < width; ++x) out.push_back(stencil(x, y));
  return out;
}

std::vector<KtColour> FeatureTest::colours() {
  std::vector<KtColour> out;
  for (KtNat32 y = 0; y < height; ++y)
    for (KtNat32 x = 0; x < width; ++x) out.push_back(colour(x, y));
  return out;
}

KtStatus FeatureTest::propagate(KtNat32 samples, KtNat32 early_out, KtDouble sensitivity, KtInt32 y_radix,
                                KtInt32 x_radix, bool keep_seed, bool batch, KtNat32 feedback) {
  KiRayTraceInitialise();
  // The status is held back so that the ray tracer is shut down whether or not the pass succeeded.
  const KtStatus s = ks_sp_propagate_image(samples, early_out, sensitivity, y_radix, x_radix, keep_seed ? 1 : 0,
                                           batch ? 1 : 0, 0, feedback);
  KiRayTraceTerminate();
  return s;
}

}  // namespace fftest
