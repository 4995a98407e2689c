// A solution in a picture: a closed box lit by a point light under a small opaque
// shade, which keeps the light off the whole ceiling. The ray-traced preview of the
// solution's meshes, shaded through the radiosity light source, shows the ceiling lit
// by what the walls and floor reflect; the same preview of the scene itself leaves it
// black. Both pictures are written side by side to the test's temporary directory.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kidriver.h"
#include "kirenstd.h"
#include "rp_lit_box.h"

namespace {

using rpscene::P3;

/* ---- a driver of the test's own that keeps the rows it is given ------------------------------------- */

struct Picture {
  std::mutex lock;
  KtInt32 width = 0, height = 0;
  std::map<KtInt32, std::vector<KtColour>> rows;
  int ends = 0;
};
Picture g_picture;

KtStatus image_begin(KtInt32 x0, KtInt32 x1, KtInt32 y0, KtInt32 y1) {
  std::lock_guard<std::mutex> hold(g_picture.lock);
  g_picture.width = x1 - x0 + 1;
  g_picture.height = y1 - y0 + 1;
  g_picture.rows.clear();
  return 0;
}
KtStatus image_end() {
  std::lock_guard<std::mutex> hold(g_picture.lock);
  ++g_picture.ends;
  return 0;
}
KtStatus row_float(KtInt32 y, const void *data) {
  std::lock_guard<std::mutex> hold(g_picture.lock);
  const auto *c = static_cast<const KtColour *>(data);
  g_picture.rows[y].assign(c, c + g_picture.width);
  return 0;
}
KtStatus quiet() { return 0; }

KtStatus picture_call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (operation != KI_CALLBACK_GET || !word) return KI_STATUS_BAD_ARG;
  switch (id) {
    case KI_CALLBACK_DRIVER_DISPLAY_BEGIN:
    case KI_CALLBACK_DRIVER_DISPLAY_END:
    case KI_CALLBACK_DRIVER_IMAGE_TYPE:
    case KI_CALLBACK_DRIVER_CHECK_INTERRUPT: *word = ki::as_func(quiet); return 0;
    case KI_CALLBACK_DRIVER_IMAGE_BEGIN: *word = ki::as_func(image_begin); return 0;
    case KI_CALLBACK_DRIVER_IMAGE_END: *word = ki::as_func(image_end); return 0;
    case KI_CALLBACK_DRIVER_SCAN_RGB_FLOAT: *word = ki::as_func(row_float); return 0;
    default: *word = nullptr; return KI_STATUS_BAD_ARG;
  }
}
KtStatus picture_entry(KtNat32 query, _data *a) {
  a->type = KI_TYPE_NULL;
  switch (query) {
    case KI_QUERY_NAME: return ki::answer(a, ki::data_string("picture keeper"));
    case KI_QUERY_CALLBACK: return ki::answer(a, ki::data_func(picture_call_back));
    default: return 0;
  }
}

/* ---- the kernel: the radiosity scene's modules with the image driver and the scan-line renderer ------ */

struct Kernel : kitest::KernelUp {
  Kernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryMultiThread);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryGeometryOperators);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntryStandardRenderer);
    KiInstallModule(KiEntrySuperLiteShaders);
    KiInstallModule(KiEntryRayTraceCore);
    KiInstallModule(KiEntryRayTraceShadows);
    KiInstallModule(KiEntryRadiosity);
    start_status = KiSystemStart();
  }
  KtStatus start_status = 0;
};

constexpr P3 kLight{0.5f, 0.5f, 0.7f};
constexpr KtFloat kShadeHeight = 0.75f, kShadeHalf = 0.1f;
// Dim enough that no wall the pictures are compared on comes near white.
constexpr KtFloat kIntensity = 0.1f;

class PictureTest : public ::testing::Test {
 protected:
  Kernel kernel;
  std::vector<KtPrim *> prims;
  _pref *input = nullptr;
  KtMaterial *material = nullptr;
  KtShader *lamp = nullptr;
  KtShaderReference lights = nullptr;
  _KtDriver *driver = nullptr;

  void SetUp() override {
    ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
    prims = rptest::inward_box();
    // The shade: two-sided, so that it stops the light from below and the light the
    // ceiling sends back from above.
    KtPrim *shade = rpscene::quad({0.5f - kShadeHalf, 0.5f - kShadeHalf, kShadeHeight}, {2 * kShadeHalf, 0, 0},
                                  {0, 2 * kShadeHalf, 0});
    KiPrimitiveSetFlags(shade, KiPrimitiveGetFlags(shade) | KI_PRIM_FLAG_SIDEDNESS);
    prims.push_back(shade);
    input = rpscene::ring_of(prims);
    ASSERT_EQ(KiPrimitiveListSet(input), 0u);
    material = KiMaterialCreate();
    ASSERT_EQ(KiMaterialSetShaderByPrototype(material, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
    const _data factor = ki::data_float(0.5f);
    ASSERT_EQ(KiShaderSetArg(KiMaterialGetShader(material, KI_SHADER_CLASS_REFLECTANCE), "diffuse factor", &factor),
              0u);
    for (KtPrim *p : prims) ASSERT_EQ(KiPrimitiveSetMaterial(p, material), 0u);

    lamp = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
    ASSERT_NE(lamp, nullptr);
    _data where = ki::data_none();
    where.type = KI_TYPE_POINT;
    where.value.point = KtPoint{kLight[0], kLight[1], kLight[2]};
    const _data fall = rptest::enumeration(KI_LIGHT_FALL_OFF_INVERSE_SQUARE), on = ki::data_bool(1),
                traced = rptest::enumeration(KI_LIGHT_SHADOW_RAY_TRACED), intensity = ki::data_float(kIntensity);
    ASSERT_EQ(KiShaderSetArg(lamp, "location", &where), 0u);
    ASSERT_EQ(KiShaderSetArg(lamp, "intensity", &intensity), 0u);
    ASSERT_EQ(KiShaderSetArg(lamp, "fall off", &fall), 0u);
    ASSERT_EQ(KiShaderSetArg(lamp, "shadows", &on), 0u);
    ASSERT_EQ(KiShaderSetArg(lamp, "shadow type", &traced), 0u);
    lights = KiShaderReferenceCreate(lamp);
    ASSERT_EQ(KiLightListSet(lights), 0u);

    driver = KiDriverCreate(picture_entry);
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(KiDriverSet(driver), 0u);
    _data format = ki::data_nat32(KI_SR_FORMAT_RGB_FLOAT);
    format.type = KI_TYPE_ENUM;
    ASSERT_EQ(KiControlSet(KI_CONTROL_SR_PIXEL_FORMAT, &format), 0u);
    // Traced on the calling thread.
    const _data no_workers = ki::data_int32(0);
    ASSERT_EQ(KiControlSet(KI_CONTROL_MULTITHREAD_THREADS, const_cast<_data *>(&no_workers)), 0u);

    // From low by the near wall, looking up at the far half of the ceiling.
    const KtPoint from{0.5f, 0.02f, 0.45f}, to{0.5f, 1.0f, 0.8f};
    const KtVector up{0, 0, 1};
    ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 70.0), 0u);
    ASSERT_EQ(KiViewSetResolution(nullptr, kWidth, kHeight, 1.0), 0u);
    ASSERT_EQ(KiViewSetClipping(nullptr, 0.001, 10.0), 0u);
    ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  }
  void TearDown() override {
    KiRayTraceTerminate();
    KiExecute(KI_PROCESS_RADIOS_RESET);
    KiDriverSet(nullptr);
    if (driver) KiDriverDestroy(driver);
    KiLightListSet(nullptr);
    if (lights) KiShaderReferenceDestroy(lights, 0);
    if (lamp) KiShaderDestroy(lamp);
    KiPrimitiveListSet(nullptr);
    if (input) KiPrimitiveReferenceDestroy(input, 0);
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
    if (material) KiMaterialDestroy(material);
  }

  static constexpr KtNat32 kWidth = 64, kHeight = 48;

  // The preview of the primitives of `list`; the pixels row by row.
  static std::vector<KtColour> render(_pref *list) {
    EXPECT_EQ(KiPrimitiveListSet(list), 0u);
    KiRayTraceTerminate();  // the next ray builds its octree from this list
    g_picture.ends = 0;
    EXPECT_EQ(KiExecute(KI_PROCESS_RT_PREVIEW), 0u);
    EXPECT_EQ(g_picture.ends, 1);
    std::vector<KtColour> out(size_t(kWidth) * kHeight, KtColour{-1, -1, -1});
    EXPECT_EQ(g_picture.rows.size(), size_t(kHeight));
    for (auto &[y, row] : g_picture.rows)
      if (y >= 0 && y < KtInt32(kHeight) && row.size() == kWidth)
        std::copy(row.begin(), row.end(), out.begin() + ptrdiff_t(y) * kWidth);
    KiRayTraceTerminate();
    return out;
  }

  // Where the eye ray through the centre of pixel (x, y) meets the box first: the
  // face (0 floor, 1 ceiling, 2 to 5 the walls, 6 the shade) and the point.
  struct Hit {
    int face = -1;
    double p[3] = {0, 0, 0};
  };
  static Hit hit_of(KtInt32 x, KtInt32 y) {
    auto param = [](KtNat32 id) {
      _data d = ki::data_none();
      EXPECT_EQ(KiViewParamGet(id, &d), 0u);
      return d.value.ptr;
    };
    const auto *c = static_cast<const KtDouble *>(param(KI_VIEW_PARAM_WINDOW_ORIGIN_D));
    const auto *s = static_cast<const KtDouble *>(param(KI_VIEW_PARAM_WINDOW_XY_D));
    const auto *eye = static_cast<const KtDouble *>(param(KI_VIEW_PARAM_FROM_D));
    double d[3];
    for (int i = 0; i < 3; ++i)
      d[i] = c[i] - eye[i] + (x + 0.5) / kWidth * s[i] + (y + 0.5) / kHeight * s[3 + i];
    Hit best;
    double nearest = 1e30;
    auto plane = [&](int face, int axis, double at, double lo0, double hi0, double lo1, double hi1) {
      if (std::fabs(d[axis]) < 1e-12) return;
      const double t = (at - eye[axis]) / d[axis];
      if (t <= 0 || t >= nearest) return;
      double q[3];
      for (int i = 0; i < 3; ++i) q[i] = eye[i] + t * d[i];
      const int a = (axis + 1) % 3, b = (axis + 2) % 3;
      if (q[a] < lo0 || q[a] > hi0 || q[b] < lo1 || q[b] > hi1) return;
      nearest = t;
      best.face = face;
      std::memcpy(best.p, q, sizeof q);
    };
    plane(0, 2, 0, 0, 1, 0, 1);
    plane(1, 2, 1, 0, 1, 0, 1);
    plane(2, 1, 0, 0, 1, 0, 1);
    plane(3, 1, 1, 0, 1, 0, 1);
    plane(4, 0, 0, 0, 1, 0, 1);
    plane(5, 0, 1, 0, 1, 0, 1);
    plane(6, 2, kShadeHeight, 0.5 - kShadeHalf, 0.5 + kShadeHalf, 0.5 - kShadeHalf, 0.5 + kShadeHalf);
    return best;
  }

  // Both pictures side by side as a binary PPM, white at 2.5 times the light's
  // intensity (above the walls, below the shade's underside), gamma 2.2.
  static std::string write(const std::vector<KtColour> &a, const std::vector<KtColour> &b) {
    const std::string path = ::testing::TempDir() + "radiosity_box.ppm";
    FILE *f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr) << path;
    if (!f) return path;
    const float peak = 2.5f * kIntensity;
    std::fprintf(f, "P6\n%u %u\n255\n", 2 * kWidth + 2, kHeight);
    auto byte = [peak](float v) {
      const float g = std::pow(std::clamp(v / peak, 0.0f, 1.0f), 1.0f / 2.2f);
      return static_cast<unsigned char>(std::lround(g * 255));
    };
    for (KtNat32 y = 0; y < kHeight; ++y) {
      for (const auto *img : {&a, &b}) {
        for (KtNat32 x = 0; x < kWidth; ++x) {
          const KtColour &c = (*img)[size_t(y) * kWidth + x];
          const unsigned char px[3] = {byte(c.r), byte(c.g), byte(c.b)};
          std::fwrite(px, 1, 3, f);
        }
        if (img == &a) {
          const unsigned char gap[6] = {255, 0, 255, 255, 0, 255};
          std::fwrite(gap, 1, 6, f);
        }
      }
    }
    EXPECT_EQ(std::fclose(f), 0);
    return path;
  }
};

// The radiosity the solution holds at a point of an entity's mesh: the vertex colours
// of the element that holds the point, weighted by its barycentric coordinates;
// -1 when no element holds it.
double solution_at(rp::Entity *e, const double q[3]) {
  rp::ks_ra_prim_get_offset(e->mesh);
  const rp::Layout &l = rp::ks_ra_model().layout;
  KtPolygon *first = e->first_element;
  for (KtPolygon *p = first; p;) {
    KtVert *v[3];
    rp::poly_vertices(p, v);
    const KtFloat *a = rp::vert_point(v[0]), *b = rp::vert_point(v[1]), *c = rp::vert_point(v[2]);
    double u[3], w[3], r[3];
    for (int k = 0; k < 3; ++k) u[k] = double(b[k]) - a[k], w[k] = double(c[k]) - a[k], r[k] = q[k] - a[k];
    const double uu = u[0] * u[0] + u[1] * u[1] + u[2] * u[2], ww = w[0] * w[0] + w[1] * w[1] + w[2] * w[2],
                 uw = u[0] * w[0] + u[1] * w[1] + u[2] * w[2], ru = r[0] * u[0] + r[1] * u[1] + r[2] * u[2],
                 rw = r[0] * w[0] + r[1] * w[1] + r[2] * w[2], det = uu * ww - uw * uw;
    if (det > 0) {
      const double s = (ru * ww - rw * uw) / det, t = (rw * uu - ru * uw) / det;
      if (s >= -1e-6 && t >= -1e-6 && s + t <= 1 + 1e-6)
        return (1 - s - t) * rp::field<KtFloat>(v[0], l.v_colour)[0] + s * rp::field<KtFloat>(v[1], l.v_colour)[0] +
               t * rp::field<KtFloat>(v[2], l.v_colour)[0];
    }
    p = rp::word<KtPolygon *>(p, l.p_next);
    if (p == first) break;
  }
  return -1;
}

rp::Entity *entity_of(KtPrim *source) {
  for (rp::Entity *e : rpscene::entities())
    if (e->source == source) return e;
  return nullptr;
}

// The far wall (y = 1) under the light and away from the ceiling: the shade lets the
// light reach it, and its direct radiosity is 0.5 I cos / d^2.
bool lit_wall(const double p[3]) { return p[0] > 0.1 && p[0] < 0.9 && p[2] > 0.1 && p[2] < 0.6; }
double direct_on_wall(const double p[3]) {
  const double d[3] = {kLight[0] - p[0], kLight[1] - p[1], kLight[2] - p[2]};
  const double d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  return 0.5 * kIntensity * (-d[1]) / std::sqrt(d2) / d2;
}
bool inner_ceiling(const double p[3]) { return p[0] > 0.1 && p[0] < 0.9 && p[1] > 0.1 && p[1] < 0.9; }

TEST_F(PictureTest, TheSolutionLightsTheCeilingThatTheLightCannotSee) {
  const std::vector<KtColour> direct = render(input);

  ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_CONVERGENCE, rptest::flt(95)), 0u);
  ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_CONVERGE) & KI_STATUS_FAIL, 0u);
  _pref *solution = KiRadiosityGetSolution();
  ASSERT_NE(solution, nullptr);
  ASSERT_NE(solution, input);
  const std::vector<KtColour> lit = render(solution);
  KiPrimitiveListSet(input);
  const std::string path = write(direct, lit);
  std::printf("pictures (left without radiosity, right with it): %s\n", path.c_str());

  rp::Entity *ceiling = entity_of(prims[1]), *wall = entity_of(prims[3]);
  ASSERT_NE(ceiling, nullptr);
  ASSERT_NE(wall, nullptr);
  // Every pixel of the ceiling away from its edges, and of the lower far wall: the
  // render without radiosity against the direct light, the render of the solution
  // against the radiosity of its meshes at the point the pixel shows.
  int ceiling_pixels = 0, wall_pixels = 0;
  double ceiling_lit = 0, wall_lit = 0, wall_direct = 0;
  for (KtInt32 y = 0; y < KtInt32(kHeight); ++y)
    for (KtInt32 x = 0; x < KtInt32(kWidth); ++x) {
      const Hit h = hit_of(x, y);
      const size_t i = size_t(y) * kWidth + size_t(x);
      const KtColour &d = direct[i], &r = lit[i];
      EXPECT_NEAR(r.g, r.r, 1e-5) << "grey light on grey walls";
      if (h.face == 1 && inner_ceiling(h.p)) {
        ++ceiling_pixels;
        EXPECT_EQ(d.r, 0.0f) << "the shade keeps the light off the ceiling at " << x << ", " << y;
        const double want = solution_at(ceiling, h.p);
        ASSERT_GT(want, 0.0) << x << ", " << y;
        EXPECT_NEAR(r.r, want, 0.005 * want + 1e-5) << "pixel " << x << ", " << y;
        ceiling_lit += r.r;
      } else if (h.face == 3 && lit_wall(h.p)) {
        ++wall_pixels;
        const double light = direct_on_wall(h.p);
        EXPECT_NEAR(d.r, light, 0.005 * light) << "pixel " << x << ", " << y;
        const double want = solution_at(wall, h.p);
        ASSERT_GT(want, 0.0) << x << ", " << y;
        EXPECT_NEAR(r.r, want, 0.005 * want) << "pixel " << x << ", " << y;
        wall_direct += d.r;
        wall_lit += r.r;
      }
    }
  ASSERT_GT(ceiling_pixels, 100);
  ASSERT_GT(wall_pixels, 100);
  ceiling_lit /= ceiling_pixels;
  wall_lit /= wall_pixels;
  wall_direct /= wall_pixels;
  std::printf("ceiling 0 -> %g (%d pixels), wall %g -> %g (%d pixels)\n", ceiling_lit, ceiling_pixels, wall_direct,
              wall_lit, wall_pixels);
  // The light reflected about the room is about a third of what reaches the wall
  // directly; the ceiling receives as much of it as the wall does.
  EXPECT_GT(ceiling_lit, 0.3 * wall_direct);
  EXPECT_GT(wall_lit, wall_direct + 0.5 * ceiling_lit);
}

}  // namespace
