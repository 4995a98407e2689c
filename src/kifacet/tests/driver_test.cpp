// The face driver on small fake faces: the folding of step statuses into the face's
// failure word, one face in one tree, a face split into cells whose trees are
// aligned and whose borders and corners are shared, and the working record.

#include <deque>
#include <map>
#include <memory>
#include <set>

#include "fa_curve_test.h"
#include "fa_facet.h"
#include "ki_diag_capture.h"
#include "kimultit.h"
#include "kisurf.h"
#include "surface_test.h"

namespace {

using namespace surftest;
using namespace fa;
using curvetest::FaceEdge;
using curvetest::make_uv_line;

TEST(FacetDriver, StepStatusesFoldIntoTheFaceWord) {
  const struct {
    KtNat32 word;
    KtStatus status;
    KtNat32 expected;
  } rows[] = {
      {0, 0, 0},
      {0, 0x20000000u, 0},                    // no failure bit: nothing
      {0, 0x20000012u, 0x1},                  // a lesser failure: faceting goes on
      {0, 0x20000006u, 0x80000100u},          // memory
      {0, 0x20000042u, 0x80000080u},          // interrupted
      {0, 0x20000046u, 0x80000100u},          // memory wins over the interrupt
      {0x10, 0x20000012u, 0x11},              // what the word held stays
  };
  for (const auto &r : rows) EXPECT_EQ(ks_fa_fold_status(r.word, r.status), r.expected) << std::hex << r.status;
}

// The covert root of an output vertex.
KtVert *root_of(KtPrim *mesh, KtVert *v) {
  for (int i = 0; i < 64 && v; ++i) {
    _data d = ki::data_none();
    if (KiVertexGetProperty(mesh, v, KI_VERT_PROPERTY_COVERT, &d) != 0 || !d.value.ptr) return v;
    auto *next = *static_cast<KtVert **>(d.value.ptr);
    if (!next || next == v) return v;
    v = next;
  }
  return v;
}

struct Output {
  std::vector<std::vector<KtVert *>> polygons;
  std::vector<std::vector<std::array<double, 3>>> points;
};
Output read(KtPrim *mesh) {
  Output o;
  _data d = ki::data_none();
  KiPrimitiveGetProperty(mesh, KI_PRIM_PROPERTY_POLYS, &d);
  auto *first = d.value.ptr ? *static_cast<KtPolygon **>(d.value.ptr) : nullptr;
  for (KtPolygon *q = first; q;) {
    std::vector<KtVert *> vs;
    std::vector<std::array<double, 3>> ps;
    _data r = ki::data_none();
    KiPolygonGetProperty(mesh, q, KI_POLY_PROPERTY_VREFS, &r);
    auto *ring = r.value.ptr ? *static_cast<KtVertexReference **>(r.value.ptr) : nullptr;
    for (KtVertexReference *n = ring ? ring->next : nullptr; n; n = n->next) {
      KtVert *v = KiVertexReferenceGetVert(n);
      vs.push_back(v);
      _data w = ki::data_none();
      KiVertexGetProperty(mesh, v, KI_VERT_PROPERTY_WORLD, &w);
      const auto *f = static_cast<const KtFloat *>(w.value.ptr);
      ps.push_back({f[0], f[1], f[2]});
      if (n == ring) break;
    }
    o.polygons.push_back(vs);
    o.points.push_back(ps);
    _data nx = ki::data_none();
    KiPolygonGetProperty(mesh, q, KI_POLY_PROPERTY_NEXT, &nx);
    KtPolygon *next = nx.value.ptr ? *static_cast<KtPolygon **>(nx.value.ptr) : nullptr;
    if (!next || next == first) break;
    q = next;
  }
  return o;
}

// Subdivided to exactly this level.
KtUsableFacetRefinement levels(KtNat16 level) {
  KtUsableFacetRefinement c = criteria(kFrMinLevel | kFrMaxLevel, level);
  c.r.max_level = level;
  return c;
}

struct Driver : ::testing::Test {
  TrimKernel kernel;
  KtContents *contents = nullptr;
  void SetUp() override {
    ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
    const KtNat32 codes[] = {KI_VERT_PROPERTY_COVERT};
    contents = KiContentsUnion(KiContentsGetDefault(), 1, codes);
  }
  KtNat32 facet(Face &face, KtUsableFacetRefinement &c, KtPrim **out, KtNat32 options = 0) {
    return KsPrimFaceCreateFacets(face.face(), nullptr, contents, nullptr, nullptr, &c, nullptr, options, 0, 1, nullptr,
                                  out);
  }
};

TEST_F(Driver, OneFaceIsOneTreeAndItsFacetsAreMarkedAsTheSurfaces) {
  FakeSurface s = make_surface(Shape::saddle, kAll);
  Face face(&s.base);
  KtUsableFacetRefinement c = levels(2);
  const struct {
    KtNat32 options;
    bool triangles;
  } rows[] = {{0x2000, false}, {0x1000, true}, {0, true}};  // a curved face is triangulated by default
  for (const auto &r : rows) {
    KtPrim *mesh = nullptr;
    EXPECT_EQ(facet(face, c, &mesh, r.options), 0u);
    ASSERT_NE(mesh, nullptr);
    EXPECT_NE(KiPrimitiveGetFlags(mesh) & KI_FACET_PRIM_OWNED, 0u);
    EXPECT_EQ((KiPrimitiveGetFlags(mesh) & KI_PRIM_FLAG_TRIANGULATED) != 0, r.triangles);
    const Output o = read(mesh);
    EXPECT_EQ(o.polygons.size(), r.triangles ? 32u : 16u) << "level 2 everywhere";
    for (const auto &p : o.polygons) EXPECT_EQ(p.size(), r.triangles ? 3u : 4u);
    EXPECT_EQ(KsFacetGetContext()->facet.in_use, nullptr);
    EXPECT_EQ(KsPrimFaceDestroyFacets(face.face(), mesh), 0u);
  }
}

TEST_F(Driver, FourCellsMeetingAtACornerGiveOneVertexThere) {
  FakeSurface whole = make_surface(Shape::saddle, kAll);
  std::vector<FakeSurface> cells;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i)
      cells.push_back(make_surface(Shape::saddle, kAll, 0.5 * i, 0.5 * (i + 1), 0.5 * j, 0.5 * (j + 1)));
  std::vector<KtSurfaceObject *> surfaces;
  for (FakeSurface &f : cells) surfaces.push_back(&f.base);
  Face face(&whole.base);
  face.split(2, 2, surfaces);
  KtUsableFacetRefinement c = levels(1);
  KtPrim *mesh = nullptr;
  ASSERT_EQ(facet(face, c, &mesh), 0u);
  ASSERT_NE(mesh, nullptr);
  const Output o = read(mesh);
  std::set<KtVert *> at_centre;
  std::map<std::array<long long, 3>, std::set<KtVert *>> by_position;
  for (size_t k = 0; k < o.polygons.size(); ++k)
    for (size_t i = 0; i < o.polygons[k].size(); ++i) {
      const auto &p = o.points[k][i];
      KtVert *root = root_of(mesh, o.polygons[k][i]);
      by_position[{std::llround(p[0] * 1e6), std::llround(p[1] * 1e6), std::llround(p[2] * 1e6)}].insert(root);
      if (std::fabs(p[0] - 0.5) < 1e-9 && std::fabs(p[1] - 0.5) < 1e-9) at_centre.insert(root);
    }
  EXPECT_EQ(at_centre.size(), 1u) << "the four cells share the corner";
  for (const auto &[where, roots] : by_position)
    EXPECT_EQ(roots.size(), 1u) << "one vertex at " << where[0] << "," << where[1];
  EXPECT_EQ(KsPrimFaceDestroyFacets(face.face(), mesh), 0u);
}

TEST_F(Driver, AFaceThatCannotBeSetUpFailsWithTheInitialisationWord) {
  KtUsableFacetRefinement c = criteria(0);
  KtPrim *mesh = reinterpret_cast<KtPrim *>(1);
  EXPECT_EQ(KsPrimFaceCreateFacets(nullptr, nullptr, contents, nullptr, nullptr, &c, nullptr, 0, 0, 1, nullptr, &mesh),
            kWordInit);
  EXPECT_EQ(mesh, nullptr);
  FakeSurface s = make_surface(Shape::plane, 0);  // it can evaluate nothing
  Face face(&s.base);
  EXPECT_LT(static_cast<KtInt32>(facet(face, c, &mesh)), 0);
  EXPECT_EQ(mesh, nullptr);
}

/* ---- trimmed faces ------------------------------------------------------------------------------------------- */

// Face loops of straight face edges through the points given (closed back to the first).
struct TrimLoops {
  std::deque<std::unique_ptr<FaceEdge>> edges;
  std::deque<KtSfFaceLoop> loops;
  std::vector<std::pair<KtDouble, KtDouble>> starts;  // of every edge, in order
  KtSfFaceLoop *add(KtSurfaceObject *surface, const std::vector<std::pair<KtDouble, KtDouble>> &points) {
    loops.emplace_back();
    KtSfFaceLoop &l = loops.back();
    for (size_t i = 0; i < points.size(); ++i) {
      const auto a = points[i], b = points[(i + 1) % points.size()];
      edges.push_back(std::make_unique<FaceEdge>(make_uv_line(surface, a.first, a.second, b.first - a.first,
                                                              b.second - a.second), 0, 1));
      starts.push_back(a);
      KtSfFaceEdge *fe = edges.back()->get();
      if (!l.first) l.first = fe;
      if (l.last) l.last->next = fe;
      l.last = fe;
    }
    if (loops.size() > 1) loops[loops.size() - 2].next = &l;
    return &l;
  }
};

struct SurfacesKernel : TrimKernel {
  SurfacesKernel() {
    KiInstallModule(KiEntryMultiThread);
    KiInstallModule(KiEntrySurfaces);
    start_status |= KiSystemStart();
  }
};

// A square with a square hole on a plane: the facets cover the square around the
// hole, and every boundary vertex carries the record of its face edge (a corner
// that of the edge starting there).
TEST(FacetDriverTrimmed, ASquareWithAHoleIsCoveredAroundItAndItsBoundaryCarriesTheEdgesRecords) {
  SurfacesKernel kernel;
  ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
  FakeSurface plane = make_surface(Shape::plane, kAll);
  Face face(&plane.base);
  TrimLoops loops;
  loops.add(&plane.base, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  loops.add(&plane.base, {{0.25, 0.25}, {0.25, 0.75}, {0.75, 0.75}, {0.75, 0.25}});
  std::vector<int> marks(loops.edges.size());
  for (size_t i = 0; i < loops.edges.size(); ++i) loops.edges[i]->get()->h.data = &marks[i];
  face.face()->first = &loops.loops.front();
  const KtNat32 codes[] = {KI_VERT_PROPERTY_COVERT, KI_SURF_VERT_PROPERTY_TOPO_DATA};
  KtContents *contents = KiContentsUnion(KiContentsGetDefault(), 2, codes);
  KtUsableFacetRefinement c = levels(2);
  KtPrim *mesh = nullptr;
  const KtNat32 word = KsPrimFaceCreateFacets(face.face(), nullptr, contents, nullptr, nullptr, &c, nullptr, 0, 0, 1,
                                              nullptr, &mesh);
  ASSERT_GE(static_cast<KtInt32>(word), 0) << std::hex << word;
  ASSERT_NE(mesh, nullptr);
  const Output o = read(mesh);
  ASSERT_FALSE(o.polygons.empty());
  double area = 0;
  for (const auto &ps : o.points) {
    double a = 0, cu = 0, cv = 0;
    for (size_t i = 0; i < ps.size(); ++i) {
      const auto &p = ps[i], &q = ps[(i + 1) % ps.size()];
      a += 0.5 * (p[0] * q[1] - q[0] * p[1]);
      cu += p[0] / ps.size(), cv += p[1] / ps.size();
    }
    EXPECT_GT(a, 0) << "counter-clockwise";
    area += a;
    EXPECT_FALSE(cu > 0.25 + 1e-9 && cu < 0.75 - 1e-9 && cv > 0.25 + 1e-9 && cv < 0.75 - 1e-9) << "in the hole";
  }
  EXPECT_NEAR(area, 0.75, 1e-9);
  // The edge whose segment [start, next start) holds the point.
  auto edge_at = [&](double u, double v) -> int {
    for (size_t k = 0; k < loops.starts.size(); ++k) {
      const size_t loop_first = k < 4 ? 0 : 4;
      const auto a = loops.starts[k], b = loops.starts[loop_first + (k - loop_first + 1) % 4];
      const double cross = (b.first - a.first) * (v - a.second) - (b.second - a.second) * (u - a.first);
      const double t = ((u - a.first) * (b.first - a.first) + (v - a.second) * (b.second - a.second)) /
                       ((b.first - a.first) * (b.first - a.first) + (b.second - a.second) * (b.second - a.second));
      if (std::fabs(cross) < 1e-9 && t > -1e-9 && t < 1 - 1e-9) return static_cast<int>(k);
    }
    return -1;
  };
  int checked = 0;
  for (size_t k = 0; k < o.polygons.size(); ++k)
    for (size_t i = 0; i < o.polygons[k].size(); ++i) {
      const int e = edge_at(o.points[k][i][0], o.points[k][i][1]);
      if (e < 0) continue;
      _data d = ki::data_none();
      ASSERT_EQ(KiVertexGetProperty(mesh, o.polygons[k][i], KI_SURF_VERT_PROPERTY_TOPO_DATA, &d), 0u);
      EXPECT_EQ(*static_cast<void **>(d.value.ptr), &marks[static_cast<size_t>(e)])
          << o.points[k][i][0] << "," << o.points[k][i][1];
      ++checked;
    }
  EXPECT_GT(checked, 8);
  EXPECT_EQ(KsPrimFaceDestroyFacets(face.face(), mesh), 0u);
  for (auto &e : loops.edges) EXPECT_EQ(e->get()->work, nullptr) << "the runs are given back";
}

// A plane face trimmed by one square loop of line face edges, with the surfaces
// module running.
struct TrimmedSquareFaceting : ::testing::Test {
  SurfacesKernel kernel;
  FakeSurface plane = make_surface(Shape::plane, kAll);
  Face face{&plane.base};
  TrimLoops loops;
  KtUsableFacetRefinement c = levels(2);
  void SetUp() override {
    ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
    loops.add(&plane.base, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    face.face()->first = &loops.loops.front();
  }
};

// With edge sharing retained, a face edge that belongs to no Edge has no face across
// it to share its run with: the run goes with the faceting as without sharing, and
// faceting the face again takes no further records.
TEST_F(TrimmedSquareFaceting, RetainingKeepsNoRunOfAFaceEdgeWithoutAnEdge) {
  ASSERT_EQ(KsSetRetainDataForEdgeSharing(1), 0u);
  for (int round = 0; round < 2; ++round) {
    KtPrim *mesh = nullptr;
    const KtNat32 word = KsPrimFaceCreateFacets(face.face(), nullptr, KiContentsGetDefault(), nullptr, nullptr, &c,
                                                nullptr, 0, 0, 1, nullptr, &mesh);
    EXPECT_GE(static_cast<KtInt32>(word), 0) << std::hex << word;
    for (auto &e : loops.edges) EXPECT_EQ(e->get()->work, nullptr) << round;
    EXPECT_EQ(KsPrimFaceDestroyFacets(face.face(), mesh), 0u);
  }
  KsSetRetainDataForEdgeSharing(0);
  EXPECT_EQ(KsPrimFaceCleanFacets(face.face(), nullptr), 0u);
}

// The cleaning of a face's record gives its face edges' runs back itself, whoever
// segmented the loops.
TEST_F(TrimmedSquareFaceting, TheCleaningGivesTheFaceEdgesRunsBack) {
  KtSurfaceDataRoot root{};
  ASSERT_EQ(init(root, face, &c), 1);
  ASSERT_EQ(KsFaceLoopCreateSegments(&root.data), 0u);
  for (auto &e : loops.edges) ASSERT_NE(e->get()->work, nullptr);
  EXPECT_EQ(KsSurfaceDataClean(&root), 0u);
  for (auto &e : loops.edges) EXPECT_EQ(e->get()->work, nullptr);
}

// The generic references in use and the pages the system's list and its children
// hold, over every list of that id.
std::pair<KtInt32, KtInt32> references_held() {
  kitest::DiagnosticCapture capture;
  KiMemoryDiagnostic(KI_FREELIST_GENERIC_REFERENCE);
  std::pair<KtInt32, KtInt32> held{0, 0};
  for (const auto &d : capture.numbered(KI_DIAG_FREELIST_REPORT))
    if (d.args.size() == 6) held.first += d.args[3].value.int32, held.second += d.args[4].value.int32;
  return held;
}

// Faceting on the calling thread takes its vertex references from the system's list,
// into which destroying the facets gives them back: round after round the same
// references and pages are held, where a generator of the thread's own, never ended,
// took new ones every round.
TEST_F(TrimmedSquareFaceting, FacetingAgainHoldsNoMoreReferences) {
  std::pair<KtInt32, KtInt32> after_first{};
  for (int round = 0; round < 6; ++round) {
    KtPrim *mesh = nullptr;
    const KtNat32 word = KsPrimFaceCreateFacets(face.face(), nullptr, KiContentsGetDefault(), nullptr, nullptr, &c,
                                                nullptr, 0, 0, 1, nullptr, &mesh);
    ASSERT_GE(static_cast<KtInt32>(word), 0) << std::hex << word;
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(KsPrimFaceDestroyFacets(face.face(), mesh), 0u);
    if (round == 0) after_first = references_held();
  }
  EXPECT_EQ(references_held(), after_first);
}

// The face's poll is asked while its trimming loops are segmented, before any quad
// is made, and stops the face there when it answers.
KtInt32 g_answer = 0;
bool g_asked_before_tree = false;
KtInt32 note_poll(void *) {
  g_asked_before_tree |= KsFacetGetContext()->convergence.data == nullptr;
  return g_answer;
}

TEST_F(TrimmedSquareFaceting, TheFacesPollIsAskedWhileItsLoopsAreSegmented) {
  for (KtInt32 answer : {0, 1}) {
    g_answer = answer;
    g_asked_before_tree = false;
    KsFacetGetContext()->convergence.data = nullptr;
    KtPrim *mesh = nullptr;
    const KtNat32 word = KsPrimFaceCreateFacets(face.face(), nullptr, KiContentsGetDefault(), nullptr, nullptr, &c,
                                                nullptr, 0, 0, 1, note_poll, &mesh);
    EXPECT_TRUE(g_asked_before_tree) << answer;
    if (answer) {
      EXPECT_EQ(word & kWordInterrupted, kWordInterrupted) << std::hex << word;
      EXPECT_EQ(KsFacetGetContext()->convergence.data, nullptr) << "no tree was made";
    } else {
      EXPECT_GE(static_cast<KtInt32>(word), 0) << std::hex << word;
    }
    if (mesh) {
      EXPECT_EQ(KsPrimFaceDestroyFacets(face.face(), mesh), 0u);
    }
  }
}

// Two faces sharing a bowed edge in opposite senses, edge sharing on: the first
// faceting of the edge serves both, so the finer second face takes the coarser
// first's points on it; and destroying both faces' facets (sharing off) gives the
// shared data back.
TEST(FacetDriverTrimmed, TwoFacesSharingAnEdgeGetTheSamePointsOnIt) {
  SurfacesKernel kernel;
  ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
  constexpr double kBow = 0.2;
  // The windows overlap, so that the shared edge lies inside both.
  FakeSurface below = make_surface(Shape::plane, kAll, 0, 1, 0, 1.5), above = make_surface(Shape::plane, kAll, 0, 1, 0.5, 2);
  Face a(&below.base), b(&above.base);
  TrimLoops la, lb;
  la.add(&below.base, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  lb.add(&above.base, {{0, 1}, {1, 1}, {1, 2}, {0, 2}});
  // The top of the lower face runs from (1, 1) to (0, 1), the bottom of the upper one
  // back: both bulge up by kBow sin(pi t).
  la.edges[2]->curve.bow = kBow;
  lb.edges[0]->curve.bow = kBow;
  KtSfEdge edge{};
  curvetest::share(edge, *la.edges[2], true, *lb.edges[0], false);
  a.face()->first = &la.loops.front();
  b.face()->first = &lb.loops.front();
  const KtNat32 codes[] = {KI_VERT_PROPERTY_COVERT};
  KtContents *contents = KiContentsUnion(KiContentsGetDefault(), 1, codes);
  auto on_edge = [&](KtPrim *mesh) {
    std::set<std::pair<long long, long long>> out;
    for (const auto &ps : read(mesh).points)
      for (const auto &p : ps)
        if (std::fabs(p[1] - 1 - kBow * std::sin(M_PI * p[0])) < 1e-6)
          out.insert({std::llround(p[0] * 1e6), std::llround(p[1] * 1e6)});
    return out;
  };
  auto chord = [](double tolerance) {
    KtUsableFacetRefinement c = criteria(kFrSurfDev | kFrMaxLevel);
    c.r.surf_dev = tolerance * tolerance;
    c.r.max_level = 8;
    return c;
  };
  for (bool sharing : {false, true}) {
    ASSERT_EQ(KsSetRetainDataForEdgeSharing(sharing), 0u);
    KtUsableFacetRefinement coarse = chord(0.02), fine = chord(0.0005);
    KtPrim *ma = nullptr, *mb = nullptr;
    ASSERT_GE(static_cast<KtInt32>(KsPrimFaceCreateFacets(a.face(), nullptr, contents, nullptr, nullptr, &coarse,
                                                          nullptr, 0, 0, 1, nullptr, &ma)), 0);
    ASSERT_GE(static_cast<KtInt32>(KsPrimFaceCreateFacets(b.face(), nullptr, contents, nullptr, nullptr, &fine, nullptr,
                                                          0, 0, 1, nullptr, &mb)), 0);
    const auto pa = on_edge(ma), pb = on_edge(mb);
    EXPECT_GT(pa.size(), 2u);
    if (sharing)
      EXPECT_EQ(pa, pb) << "the same points on the shared edge";
    else
      EXPECT_GT(pb.size(), pa.size()) << "each face facets the edge itself";
    EXPECT_EQ(KsSetRetainDataForEdgeSharing(0), 0u);
    EXPECT_EQ(KsPrimFaceDestroyFacets(a.face(), ma), 0u);
    EXPECT_EQ(KsPrimFaceDestroyFacets(b.face(), mb), 0u);
    EXPECT_EQ(ks_fa_shared_edge_list(&edge), nullptr) << "the edge's list went with the last face";
    EXPECT_EQ(a.face()->reserved, nullptr);
  }
}

}  // namespace
