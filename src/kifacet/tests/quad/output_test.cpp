// The facet output builder fed by hand: the output primitive and its contents,
// polygons that are dropped, the vertex list, the parameter mapping of a uv
// window, edges of poly-lines, curvature and other modules' properties asked of
// the surface, and faces that emit nothing or run out of memory.

#include <cmath>
#include <cstdio>
#include <set>
#include <vector>

#include "fa_output.h"
#include "fa_test.h"
#include "ki_fault.hpp"
#include "kimultit.h"

namespace {

// Modules are installed before the system starts. A constructor cannot use gtest's fatal
// assertions, so the start status is kept for the fixture's SetUp to check.
struct Kernel : kitest::KernelUp {
  Kernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryMultiThread);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntrySurfaces);
    KiInstallModule(KiEntryFaceter);
    start_status = KiSystemStart();
  }
  KtStatus start_status = 0;
};

// Parameter bound of a face in the order u start, u end, v start, v end; windows use the same
// order.
constexpr KtDouble kUnit[4] = {0, 1, 0, 1};

// Second derivatives of the unit sphere at (1, 0, 0), and a count of the other
// modules' properties asked for.
int g_asked = 0;
// Stands in for the surface. Code 0x413 fills nine doubles, three vectors in a row (uu, uv, vv);
// any other code gets a single zero, which is enough for one-component properties only.
KtStatus property(const FaSurfaceRecord *, KtDouble, const KtDouble *, KtNat32 code, void *value) {
  auto *d = static_cast<KtDouble *>(value);
  if (code == 0x413) {
    const KtDouble second[9] = {-1, 0, 0, 0, 0, 0, -1, 0, 0};
    for (int i = 0; i < 9; ++i) d[i] = second[i];
    return 0;
  }
  ++g_asked;
  d[0] = 0;
  return 0;
}

struct FacetOutput : ::testing::Test {
  Kernel k;
  FaFacetData fd{};
  void SetUp() override { ASSERT_EQ(k.start_status, 0u); }
  // The output primitive is still reached through fd after the clean, so it has to be destroyed
  // separately and last.
  void TearDown() override {
    KsFacetDataClean(&fd);
    if (fd.output) KiPrimitiveDestroy(fd.output);
  }
  // With polygon_mode set the primitive holds polygons; without it, poly-lines. A null window
  // leaves the parameters unmapped.
  KtStatus init(std::vector<KtNat32> codes, bool polygon_mode, const KtDouble *window = nullptr) {
    KtContents *c = KiContentsMatch(static_cast<KtNat32>(codes.size()), codes.data());
    return KsFacetDataInit(&fd, nullptr, c, nullptr, nullptr, 1, polygon_mode, kUnit, window, nullptr, property,
                           nullptr, nullptr, 1);
  }
  // The point is (u, v, 0), so positions and unmapped parameters agree and expected values can be
  // read straight off the arguments.
  KtVert *vertex(double u, double v, const KtDouble *pu = nullptr, const KtDouble *pv = nullptr) {
    const KtDouble uv[2] = {u, v}, p[3] = {u, v, 0}, n[3] = {0, 0, 1};
    return KsFacetDataCreateVertex(&fd, 0, uv, p, n, pu, pv, nullptr, nullptr);
  }
  // Opening the polygon already adds vs[0], so the list must not be empty and the loop starts at
  // 1. A failed assertion here leaves only this helper, not the calling test.
  void polygon(std::vector<KtVert *> vs) {
    KtDouble at[3];
    ASSERT_NE(KsFacetDataBeginPoly(&fd, world(vs[0], at), vs[0]), nullptr);
    for (size_t i = 1; i < vs.size(); ++i) KsFacetDataAddVertex(&fd, world(vs[i], at), vs[i]);
    KsFacetDataEndPoly(&fd);
  }
  // Widens the stored float position into the caller's buffer, because the builder takes doubles.
  // Property 0x401 must be present even though no test lists it in its codes.
  const KtDouble *world(KtVert *v, KtDouble *out) {
    const KtFloat *w = floats(v, 0x401);
    for (int i = 0; i < 3; ++i) out[i] = w[i];
    return out;
  }
  const KtFloat *floats(KtVert *v, KtNat32 code) {
    _data d = ki::data_none();
    KiVertexGetProperty(fd.output, v, code, &d);
    return static_cast<const KtFloat *>(d.value.ptr);
  }
  const void *prim_value(KtNat32 code) {
    _data d = ki::data_none();
    KiPrimitiveGetProperty(fd.output, code, &d);
    return d.value.ptr;
  }
  // T must match the stored type exactly: KtNat32 for the counts, a pointer for the heads of
  // lists.
  template <typename T> T prim(KtNat32 code) { return *static_cast<const T *>(prim_value(code)); }
  // The vertices of the primitive's ring, each once.
  std::vector<KtVert *> ring() {
    std::vector<KtVert *> out;
    // The link to the next vertex lies inside the vertex itself, at an offset that depends on the
    // contents, so it is looked up rather than fixed.
    const KtInt32 next = KiContentsFindOffset(KiPrimitiveGetContents(fd.output), 0x402);
    KtVert *first = prim<KtVert *>(0x10A), *v = first;
    // The limit of 100 ends the walk if a damaged ring never comes back to its first vertex.
    while (v && out.size() < 100) {
      out.push_back(v);
      v = *reinterpret_cast<KtVert **>(reinterpret_cast<char *>(v) + next);
      if (v == first) break;
    }
    return out;
  }
};

TEST_F(FacetOutput, PolygonsMakeAMeshWithEachVertexListedOnce) {
  ASSERT_EQ(init({0x406, 0x407, 0x10B, 0x109, 0x10D}, true, kUnit), 0u);  // a window equal to the bound
  EXPECT_FALSE(fd.content_flags & fa::kFdMapping);
  KtVert *a = vertex(0, 0), *b = vertex(.5, 0), *c = vertex(.5, .5), *d = vertex(0, .5), *e = vertex(1, 0),
         *f = vertex(1, .25);
  // The three polygons make 4 + 3 + 3 = 10 references to 6 distinct vertices, so a vertex listed
  // once per use would show up in the counts below.
  polygon({a, b, c, d});
  polygon({b, e, c});
  polygon({e, f, c});  // c is in three polygons
  EXPECT_EQ(KsFacetDataSetPrimitiveProps(&fd), 0u);
  EXPECT_EQ(KiPrimitiveGetFlags(fd.output) & 0xFu, 3u);
  EXPECT_EQ(prim<KtNat32>(0x109), 3u);
  EXPECT_EQ(prim<KtNat32>(0x10D), 6u);
  const std::vector<KtVert *> vs = ring();
  EXPECT_EQ(vs.size(), 6u);
  EXPECT_EQ(std::set<KtVert *>(vs.begin(), vs.end()).size(), 6u);
  const auto *bounds = static_cast<const KtFloat *>(prim_value(0x10B));
  EXPECT_EQ(bounds[0], 0);
  EXPECT_EQ(bounds[1], 1);
  EXPECT_EQ(bounds[3], .5);
  const KtFloat *uv = floats(c, 0x407);
  EXPECT_EQ(uv[0], .5f);
  EXPECT_EQ(uv[1], .5f);
  _data plane = ki::data_none();
  KiPolygonGetProperty(fd.output, prim<KtPolygon *>(0x106), 0x206, &plane);
  // The points all lie in z = 0, so the plane normal is along z; its sign is left open.
  EXPECT_FLOAT_EQ(std::fabs(static_cast<const KtFloat *>(plane.value.ptr)[2]), 1);
}

TEST_F(FacetOutput, ShortPolygonsAreDroppedAndTheFaceGoesOn) {
  ASSERT_EQ(init({0x109}, true), 0u);
  KtVert *a = vertex(0, 0), *b = vertex(1, 0), *c = vertex(1, 1);
  polygon({a, b});
  EXPECT_EQ(fd.failure, fa::kFailTwoVertices);
  // Failure bits accumulate: the two-vertex bit from the polygon before stays set.
  polygon({c});
  EXPECT_EQ(fd.failure, fa::kFailTwoVertices | fa::kFailOneVertex);
  polygon({a, b, c});
  EXPECT_EQ(KsFacetDataSetPrimitiveProps(&fd), fa::kFailTwoVertices | fa::kFailOneVertex);
  EXPECT_EQ(prim<KtNat32>(0x109), 1u);
}

TEST_F(FacetOutput, AFaceThatEmitsNothingFails) {
  ASSERT_EQ(init({}, true), 0u);
  // Setup succeeds even with no codes; the failure is raised only here, when the face closes
  // without a polygon.
  EXPECT_TRUE(KsFacetDataSetPrimitiveProps(&fd) & fa::kFailed);
  // Once failed, nothing more is made.
  EXPECT_EQ(vertex(0, 0), nullptr);
  KtDouble p[3] = {0, 0, 0};
  EXPECT_EQ(KsFacetDataBeginPoly(&fd, p, nullptr), nullptr);
}

TEST_F(FacetOutput, EdgesNeedTheirLinksOutsidePolygonMode) {
  const struct {
    std::vector<KtNat32> codes;
    KtStatus status;
    KtNat32 flags;
  } rows[] = {
      {{0x10C, 0x211}, KI_STATUS_BAD_ARG, 0},            // polygons linked to edges, not edges to edges
      {{0x10C, 0x307}, KI_STATUS_BAD_ARG, 0},
      {{0x10C, 0x211, 0x307}, 0, fa::kFdEdges | fa::kFdPolyEdges},
      {{0x10C}, 0, fa::kFdEdges},
  };
  for (const auto &r : rows) {
    // Each row builds a face of its own, which it must release itself because TearDown only knows
    // fd.
    FaFacetData other{};
    KtContents *c = KiContentsMatch(static_cast<KtNat32>(r.codes.size()), r.codes.data());
    EXPECT_EQ(KsFacetDataInit(&other, nullptr, c, nullptr, nullptr, 0, 0, kUnit, nullptr, nullptr, nullptr, nullptr,
                              nullptr, 1),
              r.status);
    EXPECT_EQ(other.content_flags & (fa::kFdEdges | fa::kFdPolyEdges), r.flags);
    // This holds for the refused rows too: a bad argument still leaves an output primitive to
    // destroy.
    EXPECT_EQ(KiPrimitiveGetFlags(other.output) & 0xFu, 6u);
    KsFacetDataClean(&other);
    KiPrimitiveDestroy(other.output);
  }
}

TEST_F(FacetOutput, APolyLineGetsItsEdges) {
  ASSERT_EQ(init({0x10C, 0x10E, 0x305}, false), 0u);
  KtVert *a = vertex(0, 0), *b = vertex(3, 0), *c = vertex(3, 4);
  // The line stays open, so three vertices give two edges, of lengths 3 and 4; a closing edge of
  // length 5 would make the count 3.
  polygon({a, b, c});
  EXPECT_EQ(KsFacetDataSetPrimitiveProps(&fd), 0u);
  EXPECT_EQ(prim<KtNat32>(0x10E), 2u);
  KtEdge *first = prim<KtEdge *>(0x10C);
  ASSERT_NE(first, nullptr);
  _data len = ki::data_none();
  KiEdgeGetProperty(fd.output, first, 0x305, &len);
  EXPECT_FLOAT_EQ(*static_cast<const KtFloat *>(len.value.ptr), 3);
}

TEST_F(FacetOutput, AReversedWindowMapsAndTurnsTheDerivatives) {
  // u runs backwards from 1 to 0 and v from 2 to 4, so (.25, .5) maps to 1 - .25 = .75 and 2 + .5
  // * 2 = 3.
  const KtDouble window[4] = {1, 0, 2, 4};
  ASSERT_EQ(init({0x407, 0x408, 0x409}, true, window), 0u);
  EXPECT_TRUE(fd.content_flags & fa::kFdMapping);
  EXPECT_EQ(fd.u_sign, -1);
  EXPECT_EQ(fd.v_sign, 1);
  const KtDouble pu[3] = {2, 0, 0}, pv[3] = {0, 3, 0};
  KtVert *v = vertex(.25, .5, pu, pv);
  const KtFloat *uv = floats(v, 0x407);
  EXPECT_FLOAT_EQ(uv[0], .75f);
  EXPECT_FLOAT_EQ(uv[1], 3);
  const KtFloat *change = floats(v, 0x408);
  EXPECT_FLOAT_EQ(change[0], 2);    // |Pu| / |scale| with scale -1
  EXPECT_FLOAT_EQ(change[1], 1.5);  // |Pv| / 2
  const KtFloat *d = floats(v, 0x409);
  // Directions come out at unit length: Pu = (2, 0, 0) turns to -x because u is reversed, while Pv
  // = (0, 3, 0) keeps +y, at index 4.
  EXPECT_FLOAT_EQ(d[0], -1);
  EXPECT_FLOAT_EQ(d[4], 1);
}

TEST_F(FacetOutput, CurvatureComesFromTheSurfacesSecondDerivatives) {
  ASSERT_EQ(init({0x414, 0x415, 0x413}, true), 0u);
  // With this outward normal both principal curvatures are -1, which gives the product 1 and the
  // mean -1 expected below.
  const KtDouble uv[2] = {0, 0}, p[3] = {1, 0, 0}, n[3] = {1, 0, 0}, pu[3] = {0, 1, 0}, pv[3] = {0, 0, 1};
  KtVert *v = KsFacetDataCreateVertex(&fd, 0, uv, p, n, pu, pv, nullptr, nullptr);
  ASSERT_NE(v, nullptr);
  EXPECT_FLOAT_EQ(*floats(v, 0x414), 1);
  EXPECT_FLOAT_EQ(*floats(v, 0x415), -1);
  EXPECT_FLOAT_EQ(floats(v, 0x413)[0], -1);
}

TEST_F(FacetOutput, ContentsWithManyPropertiesKeepThemAll) {
  std::vector<KtNat32> codes;
  for (int i = 0; i < 25; ++i) {
    char name[48];
    std::snprintf(name, sizeof name, "kifacet:fa_test_prim_%d", i);
    codes.push_back(KiPrimitiveDeclareProperty(name, KI_TYPE_NAT32, 1));
    std::snprintf(name, sizeof name, "kifacet:fa_test_vert_%d", i);
    codes.push_back(KiVertexDeclareProperty(name, KI_TYPE_FLOAT, 1));
  }
  for (KtNat32 c : codes) ASSERT_NE(c, 0u);
  ASSERT_EQ(init(codes, true), 0u);
  EXPECT_GE(fd.prim.count, 25u);
  EXPECT_GE(fd.vert.count, 25u);
  g_asked = 0;
  ASSERT_NE(vertex(0, 0), nullptr);
  // One request for each declared vertex property; the 25 primitive properties are not asked of
  // the surface, or the count would be 50.
  EXPECT_EQ(g_asked, 25);
}

// Running out of memory anywhere while a face is built stops it with the memory
// failure in its word and leaves nothing behind.
TEST_F(FacetOutput, AFaceRunningOutOfMemoryStopsCleanly) {
  for (auto site : {ki::fault::Site::allocate, ki::fault::Site::free_list}) {
    const auto runs = ki::fault::each_failure(site, [&](std::uint64_t) {
      FaFacetData face{};
      const KtNat32 c[] = {0x406, 0x407, 0x109};
      KtContents *contents = KiContentsMatch(3, c);
      KsFacetDataInit(&face, nullptr, contents, nullptr, nullptr, 1, 1, kUnit, nullptr, nullptr, nullptr, nullptr,
                      nullptr, 1);
      KtVert *vs[4];
      for (int i = 0; i < 4; ++i) {
        // The bits of i give the corners (0,0), (1,0), (0,1), (1,1). The polygon below therefore
        // takes them as 0, 1, 3, 2 to go round the square without crossing itself.
        const KtDouble uv[2] = {double(i & 1), double(i >> 1)}, p[3] = {uv[0], uv[1], 0};
        vs[i] = KsFacetDataCreateVertex(&face, 0, uv, p, nullptr, nullptr, nullptr, nullptr, nullptr);
      }
      const KtDouble p[3] = {0, 0, 0};
      // A null return means no polygon is open, so the adds and the end are skipped.
      if (KsFacetDataBeginPoly(&face, p, vs[0])) {
        KsFacetDataAddVertex(&face, p, vs[1]);
        KsFacetDataAddVertex(&face, p, vs[3]);
        KsFacetDataAddVertex(&face, p, vs[2]);
        KsFacetDataEndPoly(&face);
      }
      const KtNat32 word = KsFacetDataSetPrimitiveProps(&face);
      // A run may also finish without kFailed; one that has it must carry every bit of the memory
      // word.
      if (word & fa::kFailed) {
        EXPECT_EQ(word & fa::kFailMemoryWord, fa::kFailMemoryWord) << std::hex << word;
      }
      KsFacetDataClean(&face);
      if (face.output) {
        // Vertices made but never listed are the builder's caller's to destroy.
        for (KtVert *v : vs)
          if (v && !face.first_vert) KiVertexDestroy(face.output, v);
        KiPrimitiveDestroy(face.output);
      }
    });
    // Zero runs would mean that no failure was ever injected and the checks above proved nothing.
    EXPECT_GT(runs, 0u);
  }
}

}  // namespace
