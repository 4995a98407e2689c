/*
 * Brings up a kernel whose driver either records what it receives or is the real one, and builds
 * the views, primitives and materials that tests render. The driver callbacks write into one
 * shared record, which a new Kernel empties before it installs a module. Image positions become
 * world points through the current view's height, so a view has to be set before polygon() or
 * reference_coverage() runs. The reference mask is computed here in integer sub-pixel arithmetic
 * and takes only the vertex projection from the kernel.
 */
#include "render_test.h"
#include "renderer_test_support.h"

#include <algorithm>
#include <cmath>

#include "kicolour.h"
#include "kidriver.h"
#include "kiscrbuf.h"
#include "kimemman.h"

namespace rendertest {

bool g_with_screen_buffer = false;
KtColour g_fixed{1, 1, 1};
KtVector g_light{0, 0, 1};

namespace {

Driver g_driver;

KtStatus image_begin(KtInt32 x0, KtInt32 x1, KtInt32 y0, KtInt32 y1) {
  g_driver.calls.push_back(begin_call(x0, x1, y0, y1));
  // Both ends are inclusive, so 0 to 7 gives 8. store() takes its row length from this, so an
  // image must begin before rows arrive.
  g_driver.width = x1 - x0 + 1;
  return 0;
}
KtStatus image_end() {
  g_driver.calls.push_back("end");
  return 0;
}
KtStatus image_type(KtInt32 type) {
  g_driver.calls.push_back("type " + std::to_string(type));
  return 0;
}
KtStatus check_interrupt() {
  const KtInt32 n = g_driver.checks++;
  g_driver.calls.push_back("interrupt");
  // Checks count from 0: with interrupt_after at 2 the first two answer 0, the third and later
  // ones 1.
  return g_driver.interrupt_after >= 0 && n >= g_driver.interrupt_after ? 1 : 0;
}
// A negative row is logged and numbered but leaves no pixels. Rows may come in any order: if row 5
// comes first, rows 0 to 4 exist but stay empty. A row sent again replaces the earlier one.
template <typename T> void store(std::vector<std::vector<T>> &rows, KtInt32 y, const T *row, KtInt32 per_pixel) {
  g_driver.calls.push_back("row " + std::to_string(y));
  g_driver.row_numbers.push_back(y);
  if (y < 0) return;
  if (rows.size() <= static_cast<size_t>(y)) rows.resize(static_cast<size_t>(y) + 1);
  rows[static_cast<size_t>(y)].assign(row, row + g_driver.width * per_pixel);
}
KtStatus scan_nat8(KtInt32 y, const KtNat8 *row) {
  store(g_driver.rows, y, row, 3);
  return 0;
}
KtStatus scan_float(KtInt32 y, const KtColour *row) {
  store(g_driver.float_rows, y, reinterpret_cast<const KtFloat *>(row), 3);
  return 0;
}
KtStatus scan_float4(KtInt32 y, const KtColour4 *row) {
  // Shares float_rows with scan_float, so the length tells them apart: 8 pixels give 32 floats
  // here, 24 there.
  store(g_driver.float_rows, y, reinterpret_cast<const KtFloat *>(row), 4);
  return 0;
}

// Stand-in reflectances: a fixed colour, and N . L of the fixed light into Co.
KtStatus fixed(KtShaderProto *, void *globals, void *) {
  static_cast<KtShaderGlobals *>(globals)->Co = g_fixed;
  return 0;
}
KtStatus n_dot_l(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtVector n = *g->N;
  const float d = std::max(0.0f, n.x * g_light.x + n.y * g_light.y + n.z * g_light.z);
  g->Co = KtColour{d, d, d};
  return 0;
}

// Flips y and negates depth: with a height of 8, (2, 3, 1) becomes the world point (2, 5, -1).
KtPoint world_of(const std::array<float, 3> &p) {
  KtNat32 w = 0, h = 0;
  KtDouble a = 1;
  KiViewGetResolution(nullptr, &w, &h, &a);
  return KtPoint{p[0], static_cast<float>(h) - p[1], -p[2]};
}

}  // namespace

int Driver::count(const std::string &call) const {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string &c) {
    // Matches the whole text or its leading words. The added space keeps "row 1" from counting
    // "row 10".
    return c == call || c.rfind(call + " ", 0) == 0;
  }));
}

Driver &driver() { return g_driver; }

namespace {

void install_recording_driver() {
  kitest::FakeModule &d = kitest::make_fake(26, "kidriver");
  d.callbacks[0x1A0003] = ki::as_func(image_begin);
  d.callbacks[0x1A0004] = ki::as_func(image_end);
  d.callbacks[0x1A000F] = ki::as_func(scan_nat8);
  d.callbacks[0x1A0010] = ki::as_func(scan_float);
  d.callbacks[0x1A0032] = ki::as_func(scan_float4);
  d.callbacks[0x1A001A] = ki::as_func(check_interrupt);
  d.callbacks[0x1A0020] = ki::as_func(image_type);
  KiInstallModule(d.entry());
}

}  // namespace

// The statuses of both system starts are combined with OR, so a failure in either leaves
// start_status non-zero for SetUp to catch.
Kernel::Kernel() {
  g_driver = Driver{};
  KiInstallModule(KiEntryMemory);
  if (g_with_screen_buffer) {
    KiInstallModule(KiEntryDriver);
    start_status |= KiSystemStart();
    KiInstallModule(KiEntryScreenBuffer);
    KiInstallModule(KiEntryColourUtilities);
  } else {
    start_status |= KiSystemStart();
    install_recording_driver();
  }
  install_scene_modules();
  KiInstallModule(KiEntryShader);
  KiInstallModule(KiEntryStandardRenderer);
  start_status |= KiSystemStart();
}

void RenderTest::SetUp() {
  ASSERT_EQ(kernel.start_status, 0u);
  shadetest::define_default_shaders();
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_REFLECTANCE, "fixed", fixed));
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_REFLECTANCE, "nl", n_dot_l));
  g_fixed = KtColour{1, 1, 1};
  g_light = KtVector{0, 0, 1};
  set_view();
}

void RenderTest::TearDown() {
  // The list is cleared before its primitives go, and the materials go after the primitives that
  // may use them. The kernel member outlives this call, so the modules are still up.
  KiPrimitiveListSet(nullptr);
  for (KtPrim *p : prims) KiPrimitiveDestroy(p);
  for (KtMaterial *m : materials) KiMaterialDestroy(m);
}

KtMaterial *RenderTest::material(const char *reflectance) {
  KtMaterial *m = KiMaterialCreate();
  EXPECT_NE(m, nullptr);
  EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, reflectance), 0u);
  materials.push_back(m);
  return m;
}

// polygon() does not add to prims; a test must push its result there to have it drawn here and
// destroyed in TearDown.
void RenderTest::scene() {
  _pref *list = KiPrimitiveListCreate(static_cast<KtNat32>(prims.size()), prims.data());
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);
}

void set_view(KtNat32 width, KtNat32 height, bool perspective) {
  const float cx = width / 2.0f, cy = height / 2.0f;
  const KtPoint from{cx, cy, 10}, to{cx, cy, 0};
  const KtVector up{0, 1, 0};
  // A perspective view sees the image plane z = 0 through a window of the same size.
  const KtDouble dimension = perspective ? 2.0 * std::atan(std::min(width, height) / 2.0 / 10.0) * 180.0 / M_PI
                                         : std::min(width, height);
  // A failed assertion returns from this helper only, and the calling test runs on. An 8 x 8
  // perspective view gets about 43.6 degrees, from 2 atan(4 / 10).
  ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up,
                             perspective ? KI_VIEW_PROJECTION_PERSPECTIVE : KI_VIEW_PROJECTION_ORTHOGRAPHIC,
                             dimension),
            0u);
  ASSERT_EQ(KiViewSetResolution(nullptr, width, height, 1.0), 0u);
  ASSERT_EQ(KiViewSetClipping(nullptr, 1.0, 100.0), 0u);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
}

KtPrim *polygon(const std::vector<std::array<float, 3>> &points, KtMaterial *m, const KtVector *normal) {
  std::vector<float> world, normals;
  for (const auto &p : points) {
    const KtPoint w = world_of(p);
    world.insert(world.end(), {w.x, w.y, w.z});
    if (normal) normals.insert(normals.end(), {normal->x, normal->y, normal->z});
  }
  const KtNat32 codes[2] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL};
  const _data values[2] = {ki::data_ptr(world.data()), ki::data_ptr(normals.data())};
  // Without a normal the count is 1, which leaves the second code and its empty array out of use.
  KtPrim *p = KiPrimitiveCreatePolygon(static_cast<KtNat32>(points.size()), normal ? 2 : 1, codes, values);
  EXPECT_NE(p, nullptr);
  if (!p) return nullptr;
  KiPrimitiveSetTag(p, KiPrimitiveTagGenerate());
  KiPrimitiveSetSidedness(p, 1);
  if (m) KiPrimitiveSetMaterial(p, m);
  return p;
}

std::vector<bool> reference_coverage(const std::vector<std::array<float, 3>> &points, KtNat32 width,
                                     KtNat32 height) {
  struct P {
    std::int64_t x, y;
  };
  std::vector<P> v;
  for (const auto &p : points) {
    const KtPoint w = world_of(p);
    KtHPoint s{};
    KiViewProjectWorldToScreen(&w, &s);
    std::int64_t x = static_cast<std::int64_t>(double(width) * s.x / s.w * 256.0);
    std::int64_t y = static_cast<std::int64_t>(double(height) * s.y / s.w * 256.0);
    x = std::clamp<std::int64_t>(x, 1, width * 256 - 1);
    y = std::clamp<std::int64_t>(y, 1, height * 256 - 1);
    // Positions are in 1/256 pixel. An x on a pixel boundary moves one unit left, 512 to 511; the
    // clamp to at least 1 keeps this from reaching below zero.
    if (x % 256 == 0) --x;
    v.push_back(P{x, y});
  }
  std::vector<bool> mask(width * height, false);
  for (KtNat32 r = 0; r < height; ++r) {
    const std::int64_t yc = r * 256 + 128;
    std::vector<std::int64_t> xs;
    for (size_t i = 0; i < v.size(); ++i) {
      P a = v[(i + v.size() - 1) % v.size()], b = v[i];
      // Ordering the ends makes an edge shared by two polygons give the same crossing whichever
      // way each winds.
      if (a.y > b.y || (a.y == b.y && a.x > b.x)) std::swap(a, b);
      // The half-open test counts a vertex lying on the centre line once where the outline passes
      // through it, so crossings pair up. It also drops horizontal edges, which keeps den above
      // zero.
      if (!(a.y < yc && yc <= b.y)) continue;
      const std::int64_t num = (yc - a.y) * (b.x - a.x), den = b.y - a.y;
      std::int64_t q = num / den;
      // Division truncates toward zero, so a left-leaning edge needs the correction: -5 / 2 gives
      // -2 and becomes -3.
      if (num % den != 0 && (num < 0) != (den < 0)) --q;  // floor
      xs.push_back(a.x + q);
    }
    std::sort(xs.begin(), xs.end());
    for (size_t k = 0; k + 1 < xs.size(); k += 2)
      for (KtNat32 c = 0; c < width; ++c) {
        const std::int64_t xc = c * 256 + 128;
        // Both ends count as inside. Crossings at 511 and 1279 cover the centres 640, 896 and
        // 1152, which are columns 2 to 4.
        if (xs[k] <= xc && xc <= xs[k + 1]) mask[r * width + c] = true;
      }
  }
  return mask;
}

KtNat8 byte_of(double v) {
  // Written as a negation so that NaN also gives 0. In between, values round to nearest: 0.5 gives
  // 128.
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return static_cast<KtNat8>(v * 255.0 + 0.5);
}

}  // namespace rendertest
