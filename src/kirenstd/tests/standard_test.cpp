// The standard renderer's three processes over small fixed scenes: coverage by the
// centre rule, depth order, the colours of each shading method and the 8-bit
// conversion of flat colours.

#include <cmath>

#include "kipoly.h"
#include "render_test.h"
#include "sr_internal.h"

namespace {

using namespace rendertest;

using Points = std::vector<std::array<float, 3>>;

// The covered pixels of the driver's 8-bit image: those that are not black.
std::vector<bool> coverage(KtNat32 width, KtNat32 height) {
  std::vector<bool> mask(width * height, false);
  const auto &rows = driver().rows;
  for (KtNat32 y = 0; y < height && y < rows.size(); ++y)
    for (KtNat32 x = 0; x < width && 3 * x + 2 < rows[y].size(); ++x)
      mask[y * width + x] = rows[y][3 * x] || rows[y][3 * x + 1] || rows[y][3 * x + 2];
  return mask;
}

std::string picture(const std::vector<bool> &m, KtNat32 width) {
  std::string s;
  for (size_t i = 0; i < m.size(); ++i) {
    s += m[i] ? '#' : '.';
    if ((i + 1) % width == 0) s += '\n';
  }
  return s;
}

const KtNat32 kProcesses[] = {KI_PROCESS_RENDER_FLAT, KI_PROCESS_RENDER_GOURAUD, KI_PROCESS_RENDER_PHONG};

class StandardTest : public RenderTest {};

TEST_F(StandardTest, EachMethodCoversThePixelsWhoseCentresLieInTheTriangle) {
  const Points shapes[] = {
      {{1.3f, 0.7f, 5}, {6.9f, 2.2f, 5}, {2.6f, 7.4f, 5}},
      {{0.5f, 0.5f, 5}, {7.5f, 0.5f, 5}, {0.5f, 7.5f, 5}},  // edges through the centres
      {{3.2f, 1.1f, 5}, {3.7f, 6.8f, 5}, {3.3f, 6.9f, 5}},  // thinner than a pixel
  };
  const KtVector n{0, 0, 1};
  KtMaterial *m = material("fixed");
  for (const Points &shape : shapes) {
    prims.push_back(polygon(shape, m, &n));
    scene();
    const auto expected = reference_coverage(shape, 8, 8);
    for (KtNat32 process : kProcesses) {
      SCOPED_TRACE(testing::Message() << std::hex << process);
      driver() = Driver{};
      ASSERT_EQ(KiExecute(process), 0u);
      EXPECT_EQ(picture(coverage(8, 8), 8), picture(expected, 8));
      EXPECT_EQ(driver().calls.front(), "type 2");
      EXPECT_EQ(driver().calls[1], "begin 0 7 0 7");
      EXPECT_EQ(driver().calls.back(), "end");
      EXPECT_EQ(driver().count("row"), 8);
    }
    KiPrimitiveListSet(nullptr);
    KiPrimitiveDestroy(prims.back());
    prims.pop_back();
  }
}

// The 8-bit pixel (r, g, b) of the driver's image.
std::array<int, 3> pixel(KtNat32 x, KtNat32 y) {
  const auto &r = driver().rows.at(y);
  return {r.at(3 * x), r.at(3 * x + 1), r.at(3 * x + 2)};
}

KtStatus sky(KtShaderProto *, void *globals, void *) {
  static_cast<KtShaderGlobals *>(globals)->Cb = KtColour{0.2f, 0.4f, 0.3f};
  return 0;
}

// A material of the colour whose reflectance passes the colour through.
KtMaterial *coloured(RenderTest *t, std::vector<KtMaterial *> &keep, KtColour c) {
  (void)t;
  KtMaterial *m = KiMaterialCreate();
  EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "constant"), 0u);
  EXPECT_EQ(KiMaterialSetColour(m, &c), 0u);
  keep.push_back(m);
  return m;
}

// The edges of the three classes, each with the vertex made for it to interpolate into.
KtSlInsertEdgeFunc g_insert = nullptr;
int g_edges = 0, g_edges_with_vertex = 0;
void count_edge(KtScanLinePolygon *p, KtInt32 row, KtScanLineEdge *e) {
  ++g_edges;
  g_edges_with_vertex += e->scratch != nullptr;
  g_insert(p, row, e);
}

TEST_F(StandardTest, EveryEdgeHasAVertexOfItsOwn) {
  prims.push_back(polygon({{1.3f, 0.7f, 5}, {6.9f, 2.2f, 5}, {2.6f, 7.4f, 5}}, material("nl")));
  prims.push_back(polygon({{0.5f, 0.5f, 6}, {7.5f, 0.5f, 6}, {7.5f, 7.5f, 6}, {0.5f, 7.5f, 6}}, material("fixed")));
  scene();
  sr::State &s = sr::state();
  for (KtScanLineClass *cls : {s.flat, s.gouraud, s.phong}) {
    g_edges = g_edges_with_vertex = 0;
    g_insert = cls->insert_edge;
    cls->insert_edge = count_edge;
    const KtNat32 process = cls == s.flat ? KI_PROCESS_RENDER_FLAT : cls == s.gouraud ? KI_PROCESS_RENDER_GOURAUD
                                                                                       : KI_PROCESS_RENDER_PHONG;
    EXPECT_EQ(KiExecute(process), 0u);
    cls->insert_edge = g_insert;
    EXPECT_GT(g_edges, 4);
    EXPECT_EQ(g_edges_with_vertex, g_edges) << "process " << std::hex << process;
  }
}

TEST_F(StandardTest, TheNearerPolygonWinsAndOfTwoAtOneDepthTheLaterOne) {
  struct Case {
    float first_depth, second_depth;
    std::array<int, 3> overlap;
  };
  const Case cases[] = {
      {5, 5, {0, 255, 0}},  // coplanar: the later one
      {3, 5, {255, 0, 0}},  // the first is nearer
      {5, 3, {0, 255, 0}},
  };
  KtMaterial *red = coloured(this, materials, KtColour{1, 0, 0});
  KtMaterial *green = coloured(this, materials, KtColour{0, 1, 0});
  const KtVector n{0, 0, 1};
  for (const Case &k : cases) {
    prims.push_back(polygon({{0.2f, 0.2f, k.first_depth}, {5.8f, 0.2f, k.first_depth}, {5.8f, 5.8f, k.first_depth},
                             {0.2f, 5.8f, k.first_depth}},
                            red, &n));
    prims.push_back(polygon({{2.2f, 2.2f, k.second_depth}, {7.8f, 2.2f, k.second_depth},
                             {7.8f, 7.8f, k.second_depth}, {2.2f, 7.8f, k.second_depth}},
                            green, &n));
    scene();
    for (KtNat32 process : kProcesses) {
      SCOPED_TRACE(testing::Message() << "depths " << k.first_depth << ", " << k.second_depth << ", process "
                                      << std::hex << process);
      driver() = Driver{};
      ASSERT_EQ(KiExecute(process), 0u);
      EXPECT_EQ(pixel(1, 1), (std::array<int, 3>{255, 0, 0}));
      EXPECT_EQ(pixel(4, 4), k.overlap);
      EXPECT_EQ(pixel(6, 6), (std::array<int, 3>{0, 255, 0}));
      EXPECT_EQ(pixel(7, 0), (std::array<int, 3>{0, 0, 0})) << "the background is black";
    }
    KiPrimitiveListSet(nullptr);
    for (int i = 0; i < 2; ++i) {
      KiPrimitiveDestroy(prims.back());
      prims.pop_back();
    }
  }
}

// Far more primitives than one block of the row queues holds, all on one plane: the
// rows take them in the order they were queued, so the tie at every pixel goes to the
// same one (the first made) as it does for a few.
TEST_F(StandardTest, ManyPrimitivesOnOnePlaneKeepTheirOrder) {
  KtMaterial *red = coloured(this, materials, KtColour{1, 0, 0});
  KtMaterial *green = coloured(this, materials, KtColour{0, 1, 0});
  const KtVector n{0, 0, 1};
  constexpr int kCount = 2500;
  for (int i = 0; i < kCount; ++i) {
    prims.push_back(polygon({{0.2f, 0.2f, 5}, {7.8f, 0.2f, 5}, {7.8f, 7.8f, 5}, {0.2f, 7.8f, 5}},
                            i == 0 ? green : red, &n));
  }
  scene();
  for (KtNat32 process : kProcesses) {
    SCOPED_TRACE(testing::Message() << std::hex << process);
    driver() = Driver{};
    ASSERT_EQ(KiExecute(process), 0u);
    for (KtNat32 y = 0; y < 8; ++y) {
      EXPECT_EQ(pixel(3, y), (std::array<int, 3>{0, 255, 0})) << "row " << y;
    }
  }
}

TEST_F(StandardTest, FlatTakesTheMeanGouraudInterpolatesShadesAndPhongNormals) {
  // N . L of the light (0, 0, 1) at the three corners: 1, 0 and 0.5 (the corners run
  // counter-clockwise seen from the eye, so the front is seen).
  const float s = std::sqrt(0.75f);
  const KtVector normals[3] = {{0, 0, 1}, {1, 0, 0}, {s, 0, 0.5f}};
  std::vector<float> world;
  for (const auto &p : Points{{1.2f, 1.2f, 5}, {1.2f, 6.8f, 5}, {6.8f, 1.2f, 5}}) world.insert(world.end(), {p[0], 8 - p[1], -p[2]});
  std::vector<float> n;
  for (const KtVector &v : normals) n.insert(n.end(), {v.x, v.y, v.z});
  const KtNat32 codes[2] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL};
  const _data values[2] = {ki::data_ptr(world.data()), ki::data_ptr(n.data())};
  KtPrim *p = KiPrimitiveCreatePolygon(3, 2, codes, values);
  ASSERT_NE(p, nullptr);
  KiPrimitiveSetSidedness(p, 1);
  KiPrimitiveSetMaterial(p, material("nl"));
  prims.push_back(p);
  scene();
  ASSERT_EQ(KiExecute(KI_PROCESS_RENDER_FLAT), 0u);
  EXPECT_EQ(pixel(2, 2), (std::array<int, 3>{128, 128, 128})) << "a mean of 0.5 gives 128";
  // Gouraud interpolates the corner shades, Phong the corner normals: compared with
  // the interpolation of each at the pixel centres well inside the triangle.
  const Points corners{{1.2f, 1.2f, 5}, {1.2f, 6.8f, 5}, {6.8f, 1.2f, 5}};
  const auto inside = reference_coverage(corners, 8, 8);
  const float shades[3] = {1.0f, 0.0f, 0.5f};
  for (KtNat32 process : {KI_PROCESS_RENDER_GOURAUD, KI_PROCESS_RENDER_PHONG}) {
    SCOPED_TRACE(testing::Message() << std::hex << process);
    driver() = Driver{};
    ASSERT_EQ(KiExecute(process), 0u);
    int compared = 0;
    for (KtNat32 y = 0; y < 8; ++y)
      for (KtNat32 x = 0; x < 8; ++x) {
        if (!inside[y * 8 + x]) continue;
        // Barycentric weights of the centre: along +y towards the second corner, +x the third.
        const float wb = (y + 0.5f - 1.2f) / 5.6f, wc = (x + 0.5f - 1.2f) / 5.6f, wa = 1 - wb - wc;
        if (wa < 0.02f || wb < 0.02f || wc < 0.02f) continue;
        double expected;
        if (process == KI_PROCESS_RENDER_GOURAUD) {
          expected = wa * shades[0] + wb * shades[1] + wc * shades[2];
        } else {
          // Normals are interpolated along the edges and normalised there, then across
          // the span and normalised again: the left edge runs from the first corner to
          // the second, the right one from the third to the second.
          auto unit = [](double x, double z, double out[2]) {
            const double l = std::sqrt(x * x + z * z);
            out[0] = x / l;
            out[1] = z / l;
          };
          const double t = wb;
          double left[2], right[2], n[2];
          unit((1 - t) * normals[0].x + t * normals[1].x, (1 - t) * normals[0].z + t * normals[1].z, left);
          unit((1 - t) * normals[2].x + t * normals[1].x, (1 - t) * normals[2].z + t * normals[1].z, right);
          const double f = (x + 0.5 - 1.2) / (5.6 * (1 - t));
          unit((1 - f) * left[0] + f * right[0], (1 - f) * left[1] + f * right[1], n);
          expected = n[1];
        }
        EXPECT_NEAR(pixel(x, y)[0], byte_of(expected), 2) << x << " " << y;
        ++compared;
      }
    EXPECT_GT(compared, 8);
  }
}

TEST_F(StandardTest, AMeanComponentOfOneGives255AndAHalf128) {
  const KtVector n{0, 0, 1};
  prims.push_back(polygon({{0.2f, 0.2f, 5}, {7.8f, 0.2f, 5}, {7.8f, 7.8f, 5}, {0.2f, 7.8f, 5}}, material("fixed"), &n));
  scene();
  struct Case {
    KtColour colour;
    std::array<int, 3> bytes;
  };
  const Case cases[] = {
      {{1.0f, 0.5f, 0.0f}, {255, 128, 0}},
      {{0.25f, 0.75f, 1.0f}, {64, 191, 255}},
  };
  for (const Case &k : cases) {
    g_fixed = k.colour;
    for (KtNat32 process : kProcesses) {
      driver() = Driver{};
      ASSERT_EQ(KiExecute(process), 0u);
      EXPECT_EQ(pixel(3, 3), k.bytes) << std::hex << process;
    }
  }
}

TEST_F(StandardTest, PhongShadesVerticesWithoutAUsableNormalWithTheGeometricNormal) {
  g_light = KtVector{0, 0.6f, 0.8f};
  const KtVector zero{0, 0, 0};
  const Points shape{{0.5f, 0.5f, 5}, {7.5f, 0.5f, 5}, {7.5f, 7.5f, 5}, {0.5f, 7.5f, 5}};
  for (const KtVector *normal : {static_cast<const KtVector *>(nullptr), &zero}) {
    SCOPED_TRACE(normal ? "zero normals" : "no normals");
    prims.push_back(polygon(shape, material("nl"), normal));
    scene();
    driver() = Driver{};
    ASSERT_EQ(KiExecute(KI_PROCESS_RENDER_PHONG), 0u);
    for (KtNat32 y = 1; y < 7; ++y)
      for (KtNat32 x = 1; x < 7; ++x) EXPECT_EQ(pixel(x, y), (std::array<int, 3>{204, 204, 204})) << x << " " << y;
    KiPrimitiveListSet(nullptr);
    KiPrimitiveDestroy(prims.back());
    prims.pop_back();
  }
}

TEST_F(StandardTest, TheBackgroundIsTheShadersColourTimesTheBackgroundScale) {
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_BACKGROUND, "sky", sky));
  KtShader *bg = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "sky");
  ASSERT_NE(bg, nullptr);
  struct Case {
    bool shader;
    double scale;
    std::array<int, 3> bytes;
  };
  const Case cases[] = {
      {false, 2.0, {0, 0, 0}},
      {true, 1.0, {51, 102, 77}},
      {true, 2.0, {102, 204, 153}},
  };
  for (const Case &k : cases) {
    ASSERT_EQ(KiBackgroundSet(k.shader ? bg : nullptr), 0u);
    _data scale = ki::data_double(k.scale);
    ASSERT_EQ(KiControlSet(KI_CTL_SHADING_BACKGROUND_SCALE, &scale), 0u);
    for (KtNat32 process : kProcesses) {
      driver() = Driver{};
      ASSERT_EQ(KiExecute(process), 0u);
      EXPECT_EQ(pixel(5, 2), k.bytes) << std::hex << process << " scale " << k.scale;
    }
  }
  KiBackgroundSet(nullptr);
  KiShaderDestroy(bg);
}

}  // namespace

namespace {

KtStatus halving(KtShaderProto *, void *globals, void *) {
  KtShaderGlobals *g = static_cast<KtShaderGlobals *>(globals);
  g->Co = KtColour{g->Co.r / 2, g->Co.g / 2, g->Co.b / 2};
  return 0;
}

TEST_F(StandardTest, TheToneListTonesTheBackgroundWhenItsFlagsAskForIt) {
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_BACKGROUND, "toned sky", sky));
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_TONE, "halving", halving));
  KtShader *bg = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "toned sky");
  KtShader *tone = KiShaderCreate(KI_SHADER_CLASS_TONE, "halving");
  ASSERT_NE(bg, nullptr);
  ASSERT_NE(tone, nullptr);
  _KtShaderReference ring{};
  ring.next = &ring;
  ring.datum = tone;
  ASSERT_EQ(KiToneListSet(&ring), 0u);
  ASSERT_EQ(KiBackgroundSet(bg), 0u);
  _data one = ki::data_double(1.0);
  ASSERT_EQ(KiControlSet(KI_CTL_SHADING_BACKGROUND_SCALE, &one), 0u);
  struct Case {
    KtNat32 word4;
    KtEnum mode;
    std::array<int, 3> bytes;
  };
  const Case cases[] = {
      {0x4, 2, {26, 51, 38}},   // the background asks to be toned
      {0x0, 2, {51, 102, 77}},  // it does not
      {0x6, 2, {51, 102, 77}},  // it refuses
      {0x4, 1, {51, 102, 77}},  // the control does not leave it to the shader
  };
  for (const Case &k : cases) {
    static_cast<KtShaderData *>(bg->data)->flags[4] = k.word4;
    _data mode = ki::data_nat32(k.mode);
    mode.type = KI_TYPE_ENUM;
    ASSERT_EQ(KiControlSet(KI_CTL_SHADING_TONE_BACKGROUND, &mode), 0u);
    driver() = Driver{};
    ASSERT_EQ(KiExecute(kProcesses[0]), 0u);
    EXPECT_EQ(pixel(5, 2), k.bytes) << "flags " << k.word4 << " mode " << k.mode;
  }
  _data two = ki::data_nat32(2);
  two.type = KI_TYPE_ENUM;
  KiControlSet(KI_CTL_SHADING_TONE_BACKGROUND, &two);
  KiToneListSet(nullptr);
  KiBackgroundSet(nullptr);
  KiShaderDestroy(bg);
  KiShaderDestroy(tone);
}

}  // namespace
