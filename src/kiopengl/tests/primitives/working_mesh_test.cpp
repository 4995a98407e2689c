// The working mesh of a primitive object: which primitive it is and how it is cut up
// under the drawing settings, and what it counts: per polygon, per triangle and per
// strip, with the extra vertex of a strip that starts against its polygon; poly-lines
// count their rings; a mesh without polygons is refused.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "draw_fixture.h"
#include "gl_internal.h"
#include "gl_prim_objects.h"
#include "gl_test.h"
#include "ki_support.hpp"
#include "kigeops.h"
#include "kipoly.h"

namespace {

using namespace kiopengl;

struct P3 {
  KtFloat x, y, z;
};

class WorkingMesh : public ::testing::Test {
 protected:
  WorkingMesh()
      : kernel_([] {
          KiInstallModule(KiEntryPolygons);
          KiInstallModule(KiEntryGeometryOperators);
        }) {}
  void TearDown() override {
    for (KtPrim *p : prims_) KiPrimitiveDestroy(p);
  }
  // A mesh of the points, with polygons as index lists; all normals (0, 0, 1) when asked.
  KtPrim *mesh(const std::vector<P3> &points, const std::vector<std::vector<KtNat32>> &polygons, bool normals) {
    std::vector<KtNat32> counts, indices;
    for (const auto &p : polygons) {
      counts.push_back(KtNat32(p.size()));
      indices.insert(indices.end(), p.begin(), p.end());
    }
    const std::vector<P3> up(points.size(), P3{0, 0, 1});
    KtNat32 codes[2] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL};
    _data values[2] = {ki::data_ptr(points.data()), ki::data_ptr(up.data())};
    KtPrim *p = KiPrimitiveCreateMesh(KtInt32(polygons.size()), nullptr, counts.data(), indices.data(),
                                      normals ? 2 : 1, codes, values);
    if (p) prims_.push_back(p);
    return p;
  }
  struct Count {
    KtStatus status;
    GLenum draw_kind;
    KtNat32 vertex_count, strip_count;
  };
  // Counts `working` as the working mesh of an object made from `source`.
  static Count counted(KtPrim *working, bool lines, KtPrim *source = nullptr) {
    KcOpenGLPrim object(source ? source : working);
    object.working = working;
    const KtStatus status = lines ? object.CountPolyLineVertices() : object.CountMeshVertices();
    object.working = nullptr;
    return {status, object.draw_kind, object.vertex_count, object.strip_count};
  }

  gltest::SceneKernel kernel_;
  std::vector<KtPrim *> prims_;
};

// Two quads side by side (a 2 x 1 grid) and a lone triangle.
const std::vector<P3> kGrid = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {3, 3, 0}};
const std::vector<std::vector<KtNat32>> kQuads = {{0, 1, 4, 3}, {1, 2, 5, 4}};

TEST_F(WorkingMesh, PolygonsTrianglesAndStripsCountWhatGLIsHanded) {
  ASSERT_EQ(kernel_.start_status, 0u);
  struct Case {
    const char *name;
    bool triangulate, strips;
    GLenum kind;
    KtNat32 strip_count;
  } cases[] = {
      {"polygons", false, false, GL_POLYGON, 2},
      {"triangles", true, false, GL_TRIANGLES, 4},
      {"strips", true, true, GL_TRIANGLE_STRIP, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KtPrim *p = mesh(kGrid, kQuads, true);
    ASSERT_NE(p, nullptr);
    if (c.triangulate) {
      ASSERT_EQ(KiPrimitiveTriangulate(p, KI_TRIANGULATE_POLYGON_COUNT), 0u);
    }
    if (c.strips) {
      ASSERT_EQ(KiPrimitiveTriMesh(p), 0u);
    }
    const Count o = counted(p, false);
    EXPECT_EQ(o.status, 0u);
    EXPECT_EQ(o.draw_kind, c.kind);
    if (!c.strips) {
      EXPECT_EQ(o.strip_count, c.strip_count);
      EXPECT_EQ(o.vertex_count, c.kind == GL_POLYGON ? 8u : 12u);
      continue;
    }
    // Every strip holds its ring, and one vertex more when it starts against its polygon.
    KtTriMesh *m = tri_mesh_of(p);
    ASSERT_NE(m, nullptr);
    KtNat32 strips = 0, expected = 0;
    for (KtTriStrip *s = KiTriMeshGetTriStrip(m); s; s = KiTriStripGetNext(s), ++strips) {
      KtNat32 ring = 0;
      KtVertexReference *first = KiTriStripGetFirstVertex(s);
      for (KtVertexReference *r = first; r; r = r->next == first ? nullptr : r->next) ++ring;
      expected += ring + (KiTriStripGetPolygonDirection(s) ? 1 : 0);
    }
    EXPECT_GT(strips, 0u);
    EXPECT_EQ(o.strip_count, strips);
    EXPECT_EQ(o.vertex_count, expected);
  }
}

TEST_F(WorkingMesh, AStripAgainstItsPolygonRepeatsItsFirstVertex) {
  ASSERT_EQ(kernel_.start_status, 0u);
  std::vector<KtNat32> seen;
  for (KtNat32 options : {KI_TRI_MESH_STRIPS | KI_TRI_MESH_WITH_POLYGON, KI_TRI_MESH_STRIPS | KI_TRI_MESH_AGAINST_POLYGON}) {
    SCOPED_TRACE(options);
    _data v = ki::data_word(KI_TYPE_BITFIELD, options);
    KiControlSet(0x16000E, &v);
    KtPrim *p = mesh(kGrid, {{0, 1, 4}}, true);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(KiPrimitiveTriangulate(p, KI_TRIANGULATE_POLYGON_COUNT), 0u);
    ASSERT_EQ(KiPrimitiveTriMesh(p), 0u);
    KtTriMesh *m = tri_mesh_of(p);
    ASSERT_NE(m, nullptr);
    const Count o = counted(p, false);
    EXPECT_EQ(o.status, 0u);
    EXPECT_EQ(o.strip_count, 1u);
    EXPECT_EQ(o.vertex_count, KiTriStripGetPolygonDirection(KiTriMeshGetTriStrip(m)) ? 4u : 3u);
    seen.push_back(o.vertex_count);
  }
  // One orientation option starts the strip with its polygon, the other against it.
  EXPECT_EQ(seen, (std::vector<KtNat32>{3, 4}));
}

TEST_F(WorkingMesh, PolyLinesCountTheirRingsAndEmptyMeshesAreRefused) {
  ASSERT_EQ(kernel_.start_status, 0u);
  const KtNat32 per_line[2] = {3, 2};
  const P3 points[5] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  const KtNat32 indices[5] = {0, 1, 2, 3, 4};
  KtNat32 code = KI_VERT_PROPERTY_WORLD;
  _data value = ki::data_ptr(points);
  KtPrim *lines = KiPrimitiveCreatePolyLineSet(2, per_line, indices, 1, &code, &value);
  ASSERT_NE(lines, nullptr);
  prims_.push_back(lines);
  const Count o = counted(lines, true);
  EXPECT_EQ(o.status, 0u);
  EXPECT_EQ(o.draw_kind, 1u);
  EXPECT_EQ(o.strip_count, 2u);
  EXPECT_EQ(o.vertex_count, 5u);

  const Count none = counted(nullptr, false, lines);
  EXPECT_EQ(none.status, 2u);
  EXPECT_EQ(none.vertex_count, 0u);
}

void install_mesh_modules() {
  KiInstallModule(KiEntryPolygons);
  KiInstallModule(KiEntryGeometryOperators);
}

class MeshArrays : public gltest::DrawFixture {
 protected:
  MeshArrays() : DrawFixture(install_mesh_modules) {}
  void SetUp() override {
    DrawFixture::SetUp();
    glViewport(0, 0, gltest::kSide, gltest::kSide);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glDisable(GL_LIGHTING);
    // As a frame does: the renderer knows the context it draws in.
    vars()->current_context_id = KiOGLDrvContextGetCurrentID();
  }
  // The lower half of the target, two quads, each corner's colour given.
  KtPrim *lower_half(const std::vector<P3> &colours) {
    const std::vector<P3> points = {{-1, -1, 0}, {0, -1, 0}, {1, -1, 0}, {-1, 0, 0}, {0, 0, 0}, {1, 0, 0}};
    const std::vector<KtNat32> counts = {4, 4}, indices = {0, 1, 4, 3, 1, 2, 5, 4};
    const std::vector<P3> up(points.size(), P3{0, 0, 1});
    KtNat32 codes[3] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL, KI_VERT_PROPERTY_COLOUR};
    _data values[3] = {ki::data_ptr(points.data()), ki::data_ptr(up.data()), ki::data_ptr(colours.data())};
    KtPrim *p = KiPrimitiveCreateMesh(2, nullptr, counts.data(), indices.data(), 3, codes, values);
    if (p) prims_.push_back(p);
    return p;
  }
  // Each row's pixels, bottom first.
  static std::vector<std::array<unsigned char, 4>> column(int x) {
    std::vector<std::array<unsigned char, 4>> out(gltest::kSide);
    for (int y = 0; y < gltest::kSide; ++y) glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out[y].data());
    return out;
  }
};

// Strips that start with or against their polygon, triangles and polygons all cover
// the lower half with their front faces, in the vertices' colour or the evaluated one.
TEST_F(MeshArrays, EveryCutOfTheMeshCoversItsPixelsFrontFacing) {
  ASSERT_EQ(kernel_.start_status, 0u);
  Settings &s = vars()->settings;
  const Settings saved = s;
  struct Case {
    const char *name;
    KtNat32 cache_mode, draw_style, strip_options;
  } cases[] = {
      {"strips with their polygons", 0, 1, KI_TRI_MESH_STRIPS | KI_TRI_MESH_WITH_POLYGON},
      {"strips against their polygons", 0, 1, KI_TRI_MESH_STRIPS | KI_TRI_MESH_AGAINST_POLYGON},
      {"triangles", 2, 1, 0},
      {"polygons", 0, 4, 0},
  };
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    s.lighting_cache_mode = c.cache_mode;
    s.draw_style = c.draw_style;
    if (c.strip_options) {
      _data v = ki::data_word(KI_TYPE_BITFIELD, c.strip_options);
      KiControlSet(0x16000E, &v);
    }
    KtPrim *p = lower_half(std::vector<P3>(6, P3{1, 0.5f, 0}));
    ASSERT_NE(p, nullptr);
    KcOpenGLPrim o(p);
    ASSERT_EQ(o.ExpandPrim(0x3), 0u);
    KcDataCache cache;
    ASSERT_EQ(o.RenderMesh(nullptr, kPassNormals | kPassPrimColours, &cache), 0u);
    EXPECT_EQ(cache.dirty & (kDirtyPositions | kDirtyNormals | kDirtyColours), 0u);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_EQ(cache.ExportData(o.vertex_count, o.strip_count, kPassNormals | kPassPrimColours), 0u);
    for (int x : {0, gltest::kSide / 2, gltest::kSide - 1}) {
      const auto rows = column(x);
      for (int y = 0; y < gltest::kSide; ++y) {
        SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
        const std::array<unsigned char, 4> want =
            y < gltest::kSide / 2 ? std::array<unsigned char, 4>{255, 128, 0, 255}
                                  : std::array<unsigned char, 4>{0, 0, 0, 255};
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(rows[y][i], want[i], 2);
      }
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }
  glDisable(GL_CULL_FACE);
  s = saved;
}

// The working mesh is triangulated as it stands: a meshing refinement the primitive
// carries (here a polygon count the triangulation could refine to) is not applied.
TEST_F(MeshArrays, TheWorkingMeshIsTriangulatedWithoutItsRefinement) {
  ASSERT_EQ(kernel_.start_status, 0u);
  Settings &s = vars()->settings;
  const Settings saved = s;
  s.lighting_cache_mode = 2;  // triangles, no strips
  s.draw_style = 1;
  KtMeshingRefinement *refinement = KiMeshingRefinementCreate();
  ASSERT_NE(refinement, nullptr);
  _data target = ki::data_word(KI_TYPE_NAT32, 64);
  ASSERT_EQ(KiMeshingRefinementSetCriterion(refinement, KI_MESHREF_TARGET_POLYGONS, &target), 0u);
  KtPrim *p = lower_half(std::vector<P3>(6, P3{1, 1, 1}));
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(KiPrimitiveSetMeshingRefinement(p, refinement), 0u);
  KtPrim *refined = KiPrimitiveCopy(p, nullptr);
  ASSERT_NE(refined, nullptr);
  prims_.push_back(refined);
  ASSERT_EQ(KiPrimitiveTriangulate(refined, KI_TRIANGULATE_POLYGON_COUNT), 0u);
  KcOpenGLPrim o(p);
  ASSERT_EQ(o.ExpandPrim(0x3), 0u);
  EXPECT_EQ(o.draw_kind, GLenum(GL_TRIANGLES));
  EXPECT_EQ(o.vertex_count, 12u) << "the two quads' four triangles";
  KcOpenGLPrim r(refined);
  ASSERT_EQ(r.ExpandPrim(0x3), 0u);
  EXPECT_GT(r.vertex_count, 12u) << "refined to the count, the mesh would have more";
  s = saved;
  KiMeshingRefinementDestroy(refinement);
}

TEST_F(MeshArrays, WithoutColoursInThePassOnlyPositionsAndNormalsAreFilled) {
  ASSERT_EQ(kernel_.start_status, 0u);
  KtPrim *p = lower_half(std::vector<P3>(6, P3{0, 1, 0}));
  ASSERT_NE(p, nullptr);
  KcOpenGLPrim o(p);
  ASSERT_EQ(o.ExpandPrim(0x3), 0u);
  KcDataCache cache;
  ASSERT_EQ(o.RenderMesh(nullptr, kPassNormals, &cache), 0u);
  EXPECT_EQ(cache.dirty & (kDirtyPositions | kDirtyNormals), 0u);
  EXPECT_NE(cache.dirty & kDirtyColours, 0u);
  EXPECT_EQ(cache.Capacity(KcDataCache::kColours), 0u);
  // Every stored normal is the vertices' own.
  for (KtNat32 i = 0; i < o.vertex_count; ++i) EXPECT_EQ(cache.Floats(KcDataCache::kNormals)[3 * i + 2], 1.0f);
  EXPECT_EQ(o.RenderMesh(nullptr, kPassNormals, nullptr), 2u);
}

// A pass that takes the texture derivatives without the texture coordinates (a program
// reading only the derivatives) gets the same derivatives from the vertices'
// coordinates as one that takes both, in strips and in triangles.
TEST_F(MeshArrays, TheDerivativesComeWithOrWithoutTheTextureCoordinates) {
  ASSERT_EQ(kernel_.start_status, 0u);
  Settings &s = vars()->settings;
  const Settings saved = s;
  // The lower half of the target, s along y and t along x.
  const std::vector<P3> points = {{-1, -1, 0}, {0, -1, 0}, {1, -1, 0}, {-1, 0, 0}, {0, 0, 0}, {1, 0, 0}};
  std::vector<std::array<KtFloat, 2>> st;
  for (const P3 &q : points) st.push_back({q.y, q.x});
  const std::vector<KtNat32> counts = {4, 4}, indices = {0, 1, 4, 3, 1, 2, 5, 4};
  const std::vector<P3> up(points.size(), P3{0, 0, 1});
  KtNat32 codes[3] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL, KI_VERT_PROPERTY_TEXCOORDS};
  _data values[3] = {ki::data_ptr(points.data()), ki::data_ptr(up.data()), ki::data_ptr(st.data())};
  for (const KtNat32 cache_mode : {0u, 2u}) {
    SCOPED_TRACE(cache_mode == 2 ? "triangles" : "strips");
    s.lighting_cache_mode = cache_mode;
    KtPrim *p = KiPrimitiveCreateMesh(2, nullptr, counts.data(), indices.data(), 3, codes, values);
    ASSERT_NE(p, nullptr);
    prims_.push_back(p);
    KcOpenGLPrim o(p);
    ASSERT_EQ(o.ExpandPrim(0x3), 0u);
    KcDataCache both, alone;
    ASSERT_EQ(o.RenderMesh(nullptr, kPassNormals | kPassPrimTexCoords | kPassDerivsA, &both), 0u);
    ASSERT_EQ(o.RenderMesh(nullptr, kPassNormals | kPassDerivsA, &alone), 0u);
    EXPECT_EQ(alone.dirty & (kDirtyDPds | kDirtyDPdt), 0u);
    EXPECT_NE(alone.dirty & kDirtyTexCoords, 0u);
    EXPECT_EQ(alone.Capacity(KcDataCache::kTexCoords), 0u);
    ASSERT_GE(alone.Capacity(KcDataCache::kDPds), o.vertex_count);
    ASSERT_GE(alone.Capacity(KcDataCache::kDPdt), o.vertex_count);
    for (KtNat32 i = 0; i < o.vertex_count; ++i) {
      SCOPED_TRACE(i);
      for (KtNat32 k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(alone.Floats(KcDataCache::kDPds)[3 * i + k], both.Floats(KcDataCache::kDPds)[3 * i + k]);
        EXPECT_FLOAT_EQ(alone.Floats(KcDataCache::kDPdt)[3 * i + k], both.Floats(KcDataCache::kDPdt)[3 * i + k]);
      }
      // s grows along y: its derivative is no default.
      EXPECT_GT(std::abs(alone.Floats(KcDataCache::kDPds)[3 * i + 1]), std::abs(alone.Floats(KcDataCache::kDPds)[3 * i]));
    }
  }
  s = saved;
}

// A material of one pass whose pass flags are set by the test.
struct OnePass {
  static KtNat32 passes(_KtOpenGLMaterial *) { return 1; }
  static KtStatus begin(_KtOpenGLMaterial *, KtNat32, KtTransform, struct _KtShader *) {
    if (draw_state()->context) draw_state()->context->pass_flags = flags;
    ++begun;
    return 0;
  }
  static KtStatus end(_KtOpenGLMaterial *, KtNat32) {
    ++ended;
    return 0;
  }
  static inline KtBitfield flags = kPassNormals | kPassPrimColours;
  static inline int begun = 0, ended = 0;
};

// Recolours every vertex of the primitive in place, telling nobody.
void recolour(KtPrim *p, P3 c) {
  const KtInt32 at = KiContentsFindOffset(p->contents, KI_VERT_PROPERTY_COLOUR);
  void *first = nullptr, *v = nullptr;
  std::memcpy(&first, static_cast<char *>(p->properties) + KiContentsFindOffset(p->contents, KI_PRIM_PROPERTY_VERTS),
              sizeof first);
  const KtInt32 next = KiContentsFindOffset(p->contents, KI_VERT_PROPERTY_NEXT);
  for (v = first; v;) {
    std::memcpy(static_cast<char *>(v) + at, &c, sizeof c);
    std::memcpy(&v, static_cast<char *>(v) + next, sizeof v);
    if (v == first) break;
  }
}

// What the second frame shows when the vertices changed unannounced tells whether the
// arrays were refilled: the object's cache keeps them, a display list keeps them while
// the pass's needs stay, immediate drawing refills; a material change refills all, and
// an instance drawn with a borrowed material or texture space is drawn immediately.
TEST_F(MeshArrays, TheCacheModeDecidesWhatASecondFrameRefills) {
  ASSERT_EQ(kernel_.start_status, 0u);
  Settings &s = vars()->settings;
  const Settings saved = s;
  const P3 first{1, 0, 0}, second{0, 0, 1};
  struct Case {
    const char *name;
    KtNat32 cache_mode;
    bool bump_material;
    KtBitfield second_pass;
    P3 seen;
    KtBitfield render_flags = 0;
  } cases[] = {
      {"immediate", 0, false, kPassNormals | kPassPrimColours, second},
      {"display list", 1, false, kPassNormals | kPassPrimColours, first},
      {"display list, a pass without colours", 1, false, kPassNormals, {1, 1, 1}},
      {"persistent cache", 3, false, kPassNormals | kPassPrimColours, first},
      {"persistent cache, material changed", 3, true, kPassNormals | kPassPrimColours, second},
      {"display list, an instance with a borrowed material", 1, false, kPassNormals | kPassPrimColours, second,
       0x4 | 0x1},
      {"persistent cache, an instance with a borrowed texture space", 3, false, kPassNormals | kPassPrimColours, second,
       0x4 | 0x2},
      {"persistent cache, a borrowed material outside an instance", 3, false, kPassNormals | kPassPrimColours, first,
       0x1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    s.lighting_cache_mode = c.cache_mode;
    KtPrim *p = lower_half(std::vector<P3>(6, first));
    ASSERT_NE(p, nullptr);
    _KtOpenGLMaterial m{};
    m.num_passes = OnePass::passes;
    m.begin_pass = OnePass::begin;
    m.end_pass = OnePass::end;
    m.unlit_colour[3] = 1;
    OnePass::begun = OnePass::ended = 0;
    OnePass::flags = kPassNormals | kPassPrimColours;
    KcOpenGLPrim o(p);
    glColor4f(1, 1, 1, 1);
    ASSERT_EQ(o.Render(c.render_flags, &m, nullptr), 0u);
    recolour(p, second);
    if (c.bump_material) ++m.change_count;
    OnePass::flags = c.second_pass;
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glColor4f(1, 1, 1, 1);
    ASSERT_EQ(o.Render(c.render_flags, &m, nullptr), 0u);
    EXPECT_EQ(OnePass::begun, 2);
    EXPECT_EQ(OnePass::ended, 2);
    std::array<unsigned char, 4> px{};
    glReadPixels(gltest::kSide / 2, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    EXPECT_NEAR(px[0], c.seen.x * 255, 2);
    EXPECT_NEAR(px[1], c.seen.y * 255, 2);
    EXPECT_NEAR(px[2], c.seen.z * 255, 2);
    const bool immediate = (c.render_flags & 0x4) && (c.render_flags & 0x3);
    EXPECT_EQ(o.cache != nullptr, c.cache_mode == 3 && !immediate);
    EXPECT_EQ(o.display_list != nullptr, c.cache_mode == 1 && !immediate);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }
  s = saved;
}

// A poly-line is drawn unlit in the material's unlit colour, or in the override colour
// for single-pass outlines, as one line strip per line.
TEST_F(MeshArrays, PolyLinesAreDrawnAsLineStripsInTheirColour) {
  ASSERT_EQ(kernel_.start_status, 0u);
  Settings &s = vars()->settings;
  const Settings saved = s;
  const P3 points[2] = {{-1, 0.125f, 0}, {1, 0.125f, 0}};
  KtNat32 code = KI_VERT_PROPERTY_WORLD;
  _data value = ki::data_ptr(points);
  KtPrim *line = KiPrimitiveCreatePolyLine(2, 1, &code, &value);
  ASSERT_NE(line, nullptr);
  prims_.push_back(line);
  struct Case {
    KtNat32 draw_style;
    std::array<int, 3> seen;
  } cases[] = {{1, {0, 255, 0}}, {2, {255, 255, 255}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.draw_style);
    s.draw_style = c.draw_style;
    _KtOpenGLMaterial m{};
    m.unlit_colour[1] = m.unlit_colour[3] = 1;
    KcOpenGLPrim o(line);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    switch_lighting(true);  // as a lit primitive drawn before leaves it
    ASSERT_EQ(o.Render(0, &m, nullptr), 0u);
    EXPECT_EQ(o.draw_kind, 1u);
    const auto rows = column(gltest::kSide / 2);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rows[gltest::kSide / 2][i], c.seen[i]);
    EXPECT_EQ(rows[1][0] + rows[1][1] + rows[1][2], 0);
    // The lit primitive drawn next gets its lighting back.
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    switch_lighting(true);
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    switch_lighting(false);
  }
  s = saved;
}

TEST_F(WorkingMesh, TheSettingsDecideWhatTheWorkingMeshIs) {
  ASSERT_EQ(kernel_.start_status, 0u);
  Settings &s = vars()->settings;
  const Settings saved = s;
  struct Case {
    const char *name;
    KtNat32 cache_mode, draw_style, copy;
    bool own_copy;
    GLenum kind;
  } cases[] = {
      {"strips from the primitive itself", 0, 1, 0, false, GL_TRIANGLE_STRIP},
      {"triangles without strips in the plain mode", 2, 1, 0, false, GL_TRIANGLES},
      {"polygons left whole for edges", 3, 4, 0, false, GL_POLYGON},
      {"a private copy", 3, 1, 1, true, GL_TRIANGLE_STRIP},
      {"no copy for edges", 0, 4, 1, false, GL_POLYGON},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    s.lighting_cache_mode = c.cache_mode;
    s.draw_style = c.draw_style;
    s.copy_primitives = c.copy;
    KtPrim *p = mesh(kGrid, kQuads, true);
    ASSERT_NE(p, nullptr);
    KcOpenGLPrim o(p);
    EXPECT_EQ(o.ExpandPrim(0x3), 0u);
    ASSERT_NE(o.working, nullptr);
    EXPECT_EQ(o.working != p, c.own_copy);
    EXPECT_EQ(o.draw_kind, c.kind);
    EXPECT_EQ(o.invalid & kInvalidExpand, 0u);
    EXPECT_EQ(o.recorded_cache_mode, c.cache_mode);
    EXPECT_EQ(o.recorded_draw_style, c.draw_style);
    EXPECT_EQ(o.strip_count == 2 && o.vertex_count == 8, c.kind == GL_POLYGON);
    EXPECT_EQ(o.strip_count == 4 && o.vertex_count == 12, c.kind == GL_TRIANGLES);
  }
  s = saved;
}

TEST_F(WorkingMesh, AGroupIsDrawnAsItselfButStaysToBeExpanded) {
  ASSERT_EQ(kernel_.start_status, 0u);
  KtPrim *member = mesh(kGrid, kQuads, true);
  ASSERT_NE(member, nullptr);
  _pref *list = KiPrimitiveReferenceCreate(member);
  KtPrim *group = KiPrimitiveCreateGroup(list);
  KiPrimitiveReferenceDestroy(list, false);
  ASSERT_NE(group, nullptr);
  prims_.insert(prims_.begin(), group);
  KcOpenGLPrim o(group);
  EXPECT_EQ(o.ExpandPrim(0x3) & 0x20000102u, 0x20000102u);
  EXPECT_EQ(o.working, group);
  EXPECT_NE(o.invalid & kInvalidExpand, 0u);
}

}  // namespace
