// A roof plane bumped by "wrapped roof shingles" and lit by the library's lights,
// rendered sample by sample: the displacement perturbs the normal at each pixel's
// texture coordinates (differences a pixel's footprint apart) and the light list's
// diffuse term shades it. Lit from up the roof, every bottom edge turns away from the
// light: the picture shows one dark line across the roof per row of shingles, and
// nothing dark between them. With KI_PICTURE_DIR set the picture is written there as
// a PPM file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ki_lighting.h"
#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "patterns/po_shingles.hpp"
#include "po_test_kernel.h"
#include "si_internal.h"

namespace {

constexpr int kSide = 200;            // pixels across and down
constexpr double kTexturePerPixel = 0.006;
const KtNat32 kFootprintSide = 2000;  // a texture unit spans this many pixels: steps of 0.0005

// The view's projection as the shading core asks it: x and y kept (w = 1).
KtStatus flat_projection(const KtPoint *p, KtHPoint *out) {
  *out = KtHPoint{p->x, p->y, p->z, 1.0f};
  return 0;
}

_data point_value(KtFloat x, KtFloat y, KtFloat z) {
  _data d = ki::data_none();
  d.type = KI_TYPE_POINT;
  d.value.point = KtPoint{x, y, z};
  return d;
}

TEST(RoofShinglesPicture, ALitRoofShowsOneDarkLinePerRowOfShingles) {
  potest::Kernel kernel({.interfaces = true});
  ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
  KtShader *roof = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, "wrapped roof shingles");
  ASSERT_NE(roof, nullptr);
  const _data scale = ki::data_float(2), grain = ki::data_float(0);
  ASSERT_EQ(KiShaderSetArg(roof, "scale", &scale), 0u);
  ASSERT_EQ(KiShaderSetArg(roof, "grain amplitude", &grain), 0u);
  ASSERT_EQ(KiShaderReset(roof), 0u);
  const double pitch = static_cast<po::Shingles *>(static_cast<KtShaderData *>(roof->data)->uniforms[0].value.ptr)->pitch;

  // A distant light low over the top of the roof (t runs down it) and an ambient one.
  KtShader *sun = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "distant");
  KtShader *sky = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "ambient");
  ASSERT_NE(sun, nullptr);
  ASSERT_NE(sky, nullptr);
  _data from = point_value(0, -1, 0.6f), to = point_value(0, 0, 0);
  ASSERT_EQ(KiShaderSetArg(sun, "location", &from), 0u);
  ASSERT_EQ(KiShaderSetArg(sun, "to", &to), 0u);
  KiShaderReset(sun);
  KiShaderReset(sky);
  KtShaderReference lights = KiShaderReferenceAppend(KiShaderReferenceCreate(sky), KiShaderReferenceCreate(sun));
  ASSERT_EQ(KiLightListSet(lights), 0u);
  KtNat32 kinds = 0;
  KiLightShadingInitialise(0, &kinds);

  SiContext *c = ks_si_context();
  ASSERT_NE(c, nullptr);
  c->view_world_to_screen = ki::as_func(flat_projection);
  c->view_parameters[6] = &kFootprintSide;
  c->view_parameters[7] = &kFootprintSide;
  KtShaderGlobals *g = KiShaderGetGlobals();
  KtVector normal{0, 0, 1};
  KtPoint at{0, 0, 0};
  g->N = &normal;
  g->Ng = normal;
  g->Pw = &at;
  g->unitI = KtVector{0, 0.5f, -std::sqrt(0.75f)};
  g->inside_solid = 0;
  g->ds = g->dt = 1;
  for (KtInt32 &o : g->vertex_offsets) o = -1;

  std::vector<double> grey(kSide * kSide);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      g->s = static_cast<KtFloat>((x + 0.5) * kTexturePerPixel);
      g->t = static_cast<KtFloat>((y + 0.5) * kTexturePerPixel);
      g->dPds_storage = KtVector{1, 0, 0};
      g->dPdt_storage = KtVector{0, 1, 0};
      normal = KtVector{0, 0, 1};
      ASSERT_EQ(KiShaderExecute(roof), 0u);
      KtColour d{0, 0, 0};
      KiDiffuseTerm(&d);
      KiShadingTerminateLights();
      grey[y * kSide + x] = (d.r + d.g + d.b) / 3;
    }

  if (const char *dir = std::getenv("KI_PICTURE_DIR")) {
    const double top = *std::max_element(grey.begin(), grey.end());
    if (FILE *f = std::fopen((std::string(dir) + "/roof_shingles.ppm").c_str(), "wb")) {
      std::fprintf(f, "P6\n%d %d\n255\n", kSide, kSide);
      for (double v : grey) {
        const auto level = static_cast<unsigned char>(std::clamp(255 * std::pow(v / top, 1 / 2.2), 0.0, 255.0));
        const unsigned char rgb[3] = {level, level, level};
        std::fwrite(rgb, 1, 3, f);
      }
      std::fclose(f);
    }
  }

  // The light of each line of pixels across the roof, away from the tiles' sides; a
  // dark line is a run of lines below half the roof's median.
  std::vector<double> across(kSide);
  for (int y = 0; y < kSide; ++y) {
    std::vector<double> line(grey.begin() + y * kSide, grey.begin() + (y + 1) * kSide);
    std::nth_element(line.begin(), line.begin() + kSide / 2, line.end());
    across[y] = line[kSide / 2];
  }
  std::vector<double> sorted = across;
  std::nth_element(sorted.begin(), sorted.begin() + kSide / 2, sorted.end());
  const double median = sorted[kSide / 2];
  ASSERT_GT(median, 0.0) << "the roof is lit";
  std::vector<int> dark_lines;  // the first pixel line of each dark run
  for (int y = 0; y < kSide; ++y)
    if (across[y] < 0.5 * median && (y == 0 || across[y - 1] >= 0.5 * median)) dark_lines.push_back(y);
  const double depth = kSide * kTexturePerPixel;
  const int edges = static_cast<int>(depth / pitch);  // bottom edges at t = k pitch
  ASSERT_EQ(static_cast<int>(dark_lines.size()), edges) << "pitch " << pitch;
  for (int k = 0; k < edges; ++k) {
    const double edge = (k + 1) * pitch / kTexturePerPixel;  // in pixel lines
    EXPECT_NEAR(dark_lines[k], edge, 4) << "row " << k;
  }

  KiLightListSet(nullptr);
  KiShaderReferenceDestroy(lights, 1);
  KiShaderDestroy(roof);
}

}  // namespace
