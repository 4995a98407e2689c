// Triangle strips and fans: small meshes with known strips, and grids and spheres
// whose strips, decoded, give back exactly their triangles in the orientations the
// flags claim, for each builder and orientation option; the mesh a primitive keeps,
// shared by its copies; and the mesh's two stored forms.

#include <algorithm>
#include <map>
#include <string>

#include "go_prim_test.h"
#include "ki_fake_module.h"
#include "ki_fault.hpp"
#include "ki_object_type.hpp"

namespace {

using namespace goprim;

using Tri = std::array<KtVert *, 3>;

// A triangle by its corners in order, turned so that the least address comes first.
Tri canonical(KtVert *a, KtVert *b, KtVert *c) {
  Tri t = {a, b, c};
  std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
  return t;
}

std::multiset<Tri> input_triangles(KtPrim *p) {
  std::multiset<Tri> out;
  for (KtPolygon *q : polygons(p)) {
    const std::vector<KtVert *> c = corners(p, q);
    EXPECT_EQ(c.size(), 3u);
    out.insert(canonical(c[0], c[1], c[2]));
  }
  return out;
}

std::vector<KtVert *> strip_vertices(KtTriStrip *s) {
  std::vector<KtVert *> out;
  KtVertexReference *first = KiTriStripGetFirstVertex(s);
  for (KtVertexReference *r = first; r;) {
    out.push_back(static_cast<KtVert *>(r->datum));
    r = r->next;
    if (r == first) break;
  }
  return out;
}

KtTriMesh *mesh_of(KtPrim *p) {
  _data v = ki::data_none();
  EXPECT_EQ(KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_TRI_MESH, &v), 0u);
  return v.value.ptr ? *static_cast<KtTriMesh **>(v.value.ptr) : nullptr;
}

struct Decoded {
  std::multiset<Tri> triangles;
  size_t strips = 0, vertices = 0;
};

// Every strip's triangles (k, k+1, k+2) turned by their parity and the strip's flag,
// every fan's (0, k+1, k+2); triangles with a repeated corner (swaps) are passed.
Decoded decode(KtTriMesh *m) {
  Decoded d;
  for (KtTriStrip *s = KiTriMeshGetTriStrip(m); s; s = KiTriStripGetNext(s)) {
    const std::vector<KtVert *> v = strip_vertices(s);
    const KtNat32 flags = KiTriStripGetFlags(s);
    EXPECT_EQ(KiTriStripGetPolygonDirection(s), flags & 0x10u);
    EXPECT_GE(v.size(), 3u);
    ++d.strips;
    d.vertices += v.size();
    for (size_t k = 0; k + 2 < v.size(); ++k) {
      KtVert *a, *b, *c;
      if (flags & KI_TRI_STRIP_FAN) {
        a = v[0], b = v[k + 1], c = v[k + 2];
      } else {
        EXPECT_TRUE(flags & KI_TRI_STRIP_STRIP);
        const bool with = (k % 2 == 0) != ((flags & KI_TRI_STRIP_AGAINST) != 0);
        a = v[k], b = with ? v[k + 1] : v[k + 2], c = with ? v[k + 2] : v[k + 1];
      }
      if (a == b || b == c || a == c) continue;
      d.triangles.insert(canonical(a, b, c));
    }
  }
  return d;
}

void set_options(KtBitfield options, KtBoolean swaps) {
  _data o = ki::data_bits(options), v = ki::data_bool(swaps);
  ASSERT_EQ(KiControlSet(KI_CTL_GEOPS_TRI_MESH_OPTIONS, &o), 0u);
  ASSERT_EQ(KiControlSet(KI_CTL_GEOPS_TRI_MESH_VARIANT, &v), 0u);
}

struct Strips : ::testing::Test {
  Kernel kernel;
  void SetUp() override { ASSERT_EQ(kernel.start_status, 0u); }
  void TearDown() override { set_options(13, 0); }
};

TEST_F(Strips, OneAndTwoTriangles) {
  for (KtBitfield options : {13u, 0x0Cu}) {
    set_options(options, 0);
    KtPrim *one = mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    ASSERT_EQ(KiPrimitiveTriMesh(one), 0u);
    KtTriMesh *m = mesh_of(one);
    ASSERT_NE(m, nullptr);
    KtTriStrip *s = KiTriMeshGetTriStrip(m);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(KiTriStripGetNext(s), nullptr);
    EXPECT_EQ(strip_vertices(s).size(), 3u);
    EXPECT_EQ(KiTriStripGetFlags(s) & 0x3u, options & 1 ? 0x1u : 0x2u);
    EXPECT_EQ(decode(m).triangles, input_triangles(one));
    KiPrimitiveDestroy(one);
  }
  set_options(13, 0);
  KtPrim *two = mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {2, 3, 0}});
  ASSERT_EQ(KiPrimitiveTriMesh(two), 0u);
  KtTriStrip *s = KiTriMeshGetTriStrip(mesh_of(two));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(KiTriStripGetNext(s), nullptr) << "one strip";
  EXPECT_EQ(strip_vertices(s).size(), 4u);
  EXPECT_EQ(decode(mesh_of(two)).triangles, input_triangles(two));

  // Accessors of nothing, and kinds that are not meshed.
  EXPECT_EQ(KiTriMeshGetTriStrip(nullptr), nullptr);
  EXPECT_EQ(KiTriStripGetNext(nullptr), nullptr);
  EXPECT_EQ(KiTriStripGetFirstVertex(nullptr), nullptr);
  EXPECT_EQ(KiTriStripGetFlags(nullptr), 0u);
  EXPECT_EQ(KiTriStripGetPolygonDirection(nullptr), 0u);
  EXPECT_EQ(KiPrimitiveTriMesh(nullptr), 0u);
  KtPrim *group = KiPrimitiveCreate(nullptr, KI_PRIM_TYPE_GROUP);
  const KtContents *contents = group->contents;
  EXPECT_EQ(KiPrimitiveTriMesh(group), 0u);
  EXPECT_EQ(group->contents, contents) << "left as it was";
  KiPrimitiveDestroy(group);
  KiPrimitiveDestroy(two);
}

// A closed sphere of quads and triangle caps, facing out, triangulated.
KtPrim *sphere(int rings, int sectors) {
  std::vector<P3> points = {{0, 0, 1}};
  for (int i = 1; i < rings; ++i)
    for (int j = 0; j < sectors; ++j) {
      const double t = M_PI * i / rings, f = 2 * M_PI * j / sectors;
      points.push_back({float(std::sin(t) * std::cos(f)), float(std::sin(t) * std::sin(f)), float(std::cos(t))});
    }
  points.push_back({0, 0, -1});
  const KtNat32 south = KtNat32(points.size() - 1);
  auto at = [&](int i, int j) { return KtNat32(1 + (i - 1) * sectors + (j % sectors)); };
  std::vector<std::vector<KtNat32>> faces;
  for (int j = 0; j < sectors; ++j) faces.push_back({0, at(1, j), at(1, j + 1)});
  for (int i = 1; i + 1 < rings; ++i)
    for (int j = 0; j < sectors; ++j) faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
  for (int j = 0; j < sectors; ++j) faces.push_back({south, at(rings - 1, j + 1), at(rings - 1, j)});
  KtPrim *p = mesh(points, faces);
  EXPECT_EQ(KiPrimitiveTriangulate(p, 0), 0u);
  return p;
}

KtPrim *triangulated_grid(int n, int m) {
  KtPrim *p = grid(n, m);
  EXPECT_EQ(KiPrimitiveTriangulate(p, 0), 0u);
  return p;
}

TEST_F(Strips, DecodedStripsGiveBackEveryTriangleInItsOrientation) {
  struct Option {
    KtBitfield options;
    KtBoolean swaps;
  } options[] = {{13, 0}, {0x5, 0}, {13, 1}, {0x5, 1}, {0x9, 0}, {0x0C, 0}};
  for (auto o : options) {
    set_options(o.options, o.swaps);
    KtPrim *shapes[] = {triangulated_grid(12, 7), sphere(9, 14), triangulated_grid(1, 30)};
    for (KtPrim *p : shapes) {
      ASSERT_EQ(KiPrimitiveTriMesh(p), 0u) << o.options;
      const Decoded d = decode(mesh_of(p));
      const std::multiset<Tri> in = input_triangles(p);
      EXPECT_TRUE(d.triangles == in) << "options " << o.options << " swaps " << o.swaps << ": " << d.triangles.size()
                                     << " of " << in.size() << " triangles decoded";
      EXPECT_LT(d.strips, in.size() / 2) << "strips take several triangles each";
      for (KtTriStrip *s = KiTriMeshGetTriStrip(mesh_of(p)); s; s = KiTriStripGetNext(s)) {
        const KtNat32 f = KiTriStripGetFlags(s);
        if (o.options == 0x5) {
          EXPECT_EQ(f & 0x10u, 0u) << "every strip starts with its polygon";
        } else if (o.options == 0x9) {
          EXPECT_EQ(f & 0x10u, 0x10u) << "every strip starts against its polygon";
        }
      }
      // Marks are cleared: a second call replaces the mesh with the same cover.
      KtTriMesh *first = mesh_of(p);
      ASSERT_EQ(KiPrimitiveTriMesh(p), 0u);
      EXPECT_NE(mesh_of(p), nullptr);
      EXPECT_TRUE(decode(mesh_of(p)).triangles == in) << "again";
      (void)first;
      KiPrimitiveDestroy(p);
    }
  }
}

// The first strip or fan grows from the first triangle L = (0, 1, 2), with a neighbour
// across each of its edges or not, and a neighbour taken already or not. Its first two
// edges follow from which of L's edges P (L's own), S (after P) and W (after S) have a
// neighbour and whether it is taken: the fan starts at the vertex they share, then the
// far end of the second edge and that of the first, in L's direction; a strip has the far
// end of the first edge, the shared vertex and the far end of the second in a row.
// Without swaps the candidates follow from which neighbours there are; the one that
// takes the most triangles is kept, the later one on a tie.
TEST_F(Strips, TheFirstTwoEdgesFollowFromTheNeighbours) {
  enum Pick { P, S, W };
  using Pairs = std::vector<std::array<Pick, 2>>;
  // By neighbour across P, across S, across W.
  const auto candidates = [](bool p, bool s, bool w) -> Pairs {
    if ((p && s) || (p && w) || (s && w)) return {{P, S}, {S, W}, {W, P}};
    if (p) return {{W, P}, {P, S}};
    if (s) return {{P, S}, {S, W}};
    return {{W, S}, {W, P}};
  };
  struct Row {
    bool across_p, across_s, p_taken, s_taken;
    Pick fan[2], strip[2];
  } rows[] = {
      {true, true, true, false, {W, S}, {W, S}},   {true, true, true, true, {W, S}, {W, S}},
      {true, true, false, true, {W, P}, {W, P}},   {true, true, false, false, {S, P}, {S, P}},
      {true, false, false, false, {P, W}, {P, W}}, {false, true, false, false, {W, S}, {W, S}},
      {false, false, false, false, {W, S}, {W, S}},
  };
  const std::vector<P3> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5f, -1, 0}, {1, 1, 0}, {-1, 0.5f, 0}};
  // The neighbour across each side of L, and its far vertex.
  const std::vector<KtNat32> side[3] = {{1, 0, 3}, {2, 1, 4}, {0, 2, 5}};
  enum Builder { kFan, kSwaps, kNoSwaps };
  for (Builder builder : {kFan, kSwaps, kNoSwaps}) {
    const bool fans = builder == kFan;
    set_options(fans ? 0x0Cu : 13u, builder == kSwaps);
    for (const Row &r : rows)
      for (int w_side = 0; w_side < 2; ++w_side) {
        // Which of L's sides P is comes from the topology: a first run finds it.
        std::vector<std::vector<KtNat32>> faces = {{0, 1, 2}, side[0], side[1], side[2]};
        KtPrim *probe = mesh(points, faces);
        ASSERT_EQ(KiPrimitiveTriMesh(probe), 0u);
        KtPolygon *l = polygons(probe)[0];
        ASSERT_EQ(corners(probe, l), (std::vector<KtVert *>{vertices(probe)[0], vertices(probe)[1], vertices(probe)[2]}));
        auto *edge = static_cast<KtEdge *>(ptr_at(l, offset(probe, KI_POLY_PROPERTY_EDGES)));
        auto *ref = static_cast<KtVertexReference *>(ptr_at(edge, offset(probe, KI_EDGE_PROPERTY_VREFS)));
        const auto index = [&](void *v) {
          const auto vs = vertices(probe);
          return int(std::find(vs.begin(), vs.end(), v) - vs.begin());
        };
        const int a = index(ref->datum), b = index(ref->next->datum);
        // L's side i runs from corner i to corner i + 1.
        const int p_side = (a + 1) % 3 == b ? a : b;
        KiPrimitiveDestroy(probe);

        const int at[3] = {p_side, (p_side + 1) % 3, (p_side + 2) % 3};  // P, S, W
        const bool present[3] = {r.across_p, r.across_s, w_side == 1};
        faces = {{0, 1, 2}};
        std::vector<int> taken;
        for (int k = 0; k < 3; ++k)
          if (present[k]) {
            faces.push_back(side[at[k]]);
            if ((k == 0 && r.p_taken) || (k == 1 && r.s_taken)) taken.push_back(int(faces.size() - 1));
          }
        KtPrim *m = mesh(points, faces);
        ASSERT_EQ(KiPrimitiveTriMesh(m), 0u);  // the flags the marks live in
        const KtInt32 flags = offset(m, KI_POLY_PROPERTY_FLAGS);
        const auto polys = polygons(m);
        ASSERT_EQ(polys.size(), faces.size());
        ASSERT_EQ(ptr_at(polys[0], offset(m, KI_POLY_PROPERTY_EDGES)) != nullptr, true);
        {
          auto *e = static_cast<KtEdge *>(ptr_at(polys[0], offset(m, KI_POLY_PROPERTY_EDGES)));
          auto *q = static_cast<KtVertexReference *>(ptr_at(e, offset(m, KI_EDGE_PROPERTY_VREFS)));
          const auto mv = vertices(m);
          const int qa = int(std::find(mv.begin(), mv.end(), q->datum) - mv.begin());
          const int qb = int(std::find(mv.begin(), mv.end(), q->next->datum) - mv.begin());
          ASSERT_EQ((qa + 1) % 3 == qb ? qa : qb, p_side) << "L's own edge is the same side";
        }
        for (int k : taken) *reinterpret_cast<KtBitfield *>(reinterpret_cast<char *>(polys[k]) + flags) |= 0x80u;
        ASSERT_EQ(KiPrimitiveTriMesh(m), 0u);
        KtTriStrip *first = nullptr;
        for (KtTriStrip *t = KiTriMeshGetTriStrip(mesh_of(m)); t; t = KiTriStripGetNext(t)) first = t;
        ASSERT_NE(first, nullptr);
        const auto vs = vertices(m);
        std::vector<int> got;
        for (KtVert *v : strip_vertices(first)) got.push_back(int(std::find(vs.begin(), vs.end(), v) - vs.begin()));
        std::array<Pick, 2> pick = fans ? std::array<Pick, 2>{r.fan[0], r.fan[1]}
                                        : std::array<Pick, 2>{r.strip[0], r.strip[1]};
        if (builder == kNoSwaps) {
          // A candidate takes L and each free neighbour across its two edges.
          const auto gain = [&](Pick k) { return present[k] && !(k == P && r.p_taken) && !(k == S && r.s_taken); };
          int most = -1;
          for (const auto &c : candidates(present[P], present[S], present[W])) {
            const int n = 1 + gain(c[0]) + gain(c[1]);
            if (n >= most) most = n, pick = c;
          }
        }
        int e1 = at[pick[0]], e2 = at[pick[1]];
        const char *names[] = {"fan", "strip with swaps", "strip without swaps"};
        const std::string what = std::string(names[builder]) + " row " + std::to_string(&r - rows) +
                                 (w_side ? " with" : " without") + " W";
        if (fans) {
          if (e2 != (e1 + 1) % 3) std::swap(e1, e2);
          const int x = e2, far2 = (e2 + 1) % 3, far1 = e1;  // side i joins corners i and i + 1
          ASSERT_GE(got.size(), 3u) << what;
          EXPECT_EQ(got[0], x) << what;
          const auto b = std::find(got.begin(), got.end(), far2);
          ASSERT_TRUE(b != got.end() && b + 1 != got.end()) << what;
          EXPECT_EQ(*(b + 1), far1) << what;
        } else {
          const int x = (e1 + 1) % 3 == e2 ? e2 : e1;  // the corner the two sides share
          const int first_end = x == e2 ? e1 : (e1 + 1) % 3, second_end = x == e2 ? (e2 + 1) % 3 : e2;
          const std::vector<int> start = {first_end, x, second_end};
          EXPECT_NE(std::search(got.begin(), got.end(), start.begin(), start.end()), got.end()) << what;
        }
        KiPrimitiveDestroy(m);
      }
  }
}

// Memory that runs out at any one allocation of the strip building, for each builder: the
// status says so, and the strips kept hold only triangles of the primitive. The building
// is told apart from the topology made before it by a call that finds every polygon
// taken already and so builds nothing.
// The allocations of a call on p that finds every triangle taken and builds nothing.
std::uint64_t allocations_building_nothing(KtPrim *p) {
  const KtInt32 flags = KiContentsFindOffset(KiPrimitiveGetContents(p), KI_POLY_PROPERTY_FLAGS);
  EXPECT_GE(flags, 0);
  if (flags < 0) return 0;
  for (KtPolygon *q : polygons(p)) *reinterpret_cast<KtBitfield *>(reinterpret_cast<char *>(q) + flags) |= 0x80u;
  ki::fault::arm(ki::fault::Site::allocate, ~std::uint64_t{0});
  EXPECT_EQ(KiPrimitiveTriMesh(p), 0u);
  return ki::fault::calls(ki::fault::Site::allocate);
}

TEST_F(Strips, EveryShortageOfMemoryWhileBuildingIsReported) {
  using ki::fault::Site;
  struct Option {
    KtBitfield options;
    KtBoolean swaps;
  } options[] = {{13, 0}, {0x5, 0}, {13, 1}, {0x0C, 0}};
  for (auto o : options) {
    set_options(o.options, o.swaps);
    for (std::uint64_t n = 1;; ++n) {
      KtPrim *p = triangulated_grid(5, 4);
      const std::multiset<Tri> in = input_triangles(p);
      ASSERT_EQ(KiPrimitiveTriMesh(p), 0u);
      const std::uint64_t before = allocations_building_nothing(p);
      ki::fault::arm(Site::allocate, before + n);
      const KtStatus s = KiPrimitiveTriMesh(p);
      const bool injected = ki::fault::injected(Site::allocate) != 0;
      ki::fault::disarm(Site::allocate);
      const std::string at = "options " + std::to_string(o.options) + " swaps " + std::to_string(o.swaps) +
                             " allocation " + std::to_string(n);
      EXPECT_EQ(s, injected ? 0x40000006u : 0u) << at;
      KtTriMesh *m = mesh_of(p);
      ASSERT_NE(m, nullptr) << at;
      const Decoded d = decode(m);
      for (const Tri &t : d.triangles) EXPECT_EQ(in.count(t), 1u) << at;
      if (!injected) {
        EXPECT_TRUE(d.triangles == in) << at;
      }
      KiPrimitiveDestroy(p);
      if (!injected) break;
    }
  }
}

// A rebuild draws its strips, their vertex references (those of discarded
// candidates taken again) and the candidates' lists from the module's records once
// these have room: it allocates no more than a call that finds every triangle taken.
TEST_F(Strips, ARebuildAllocatesNothingForItsStrips) {
  using ki::fault::Site;
  struct Option {
    KtBitfield options;
    KtBoolean swaps;
  } options[] = {{13, 0}, {0x5, 0}, {0x0C, 0}, {13, 1}, {0x0C, 1}, {0x0, 0}};
  for (auto o : options) {
    SCOPED_TRACE("options " + std::to_string(o.options) + " swaps " + std::to_string(o.swaps));
    set_options(o.options, o.swaps);
    KtPrim *p = triangulated_grid(9, 7);
    const std::multiset<Tri> in = input_triangles(p);
    ASSERT_EQ(KiPrimitiveTriMesh(p), 0u);
    const std::uint64_t nothing_built = allocations_building_nothing(p);
    ki::fault::arm(Site::allocate, ~std::uint64_t{0});
    ASSERT_EQ(KiPrimitiveTriMesh(p), 0u);
    const std::uint64_t built = ki::fault::calls(Site::allocate);
    ki::fault::disarm(Site::allocate);
    EXPECT_EQ(built, nothing_built);
    EXPECT_TRUE(decode(mesh_of(p)).triangles == in);
    KiPrimitiveDestroy(p);
  }
}

// Memory that runs out anywhere in the call, at one allocation or a free-list record
// and, as when it stays short, at every one from there on: the topology made for the
// strips included. The call answers 0 with every triangle in the mesh, or a
// no-memory failure with only the primitive's triangles in it; the primitive, once
// destroyed, leaves nothing in use.
TEST_F(Strips, RunningOutOfMemoryAnywhereIsReportedAndLeavesNothingBehind) {
  using ki::fault::Site;
  {
    // The contents the call moves a grid to are made once, by the first.
    KtPrim *p = triangulated_grid(5, 4);
    ASSERT_EQ(KiPrimitiveTriMesh(p), 0u);
    KiPrimitiveDestroy(p);
  }
  for (const Site site : {Site::allocate, Site::free_list}) {
    for (const bool sticky : {false, true}) {
      std::uint64_t n = 1;
      for (;; ++n) {
        const std::string at = std::string(site == Site::allocate ? "allocation " : "free-list record ") +
                               std::to_string(n) + (sticky ? " and on" : "");
        const std::uint64_t before = kitest::free_list_items_in_use();
        KtPrim *p = triangulated_grid(5, 4);
        const std::multiset<Tri> in = input_triangles(p);
        ki::fault::arm(site, n, sticky);
        const KtStatus s = KiPrimitiveTriMesh(p);
        const bool injected = ki::fault::injected(site) != 0;
        ki::fault::disarm(site);
        KtTriMesh *m = mesh_of(p);
        if (s == 0) {
          ASSERT_NE(m, nullptr) << at;
          EXPECT_TRUE(decode(m).triangles == in) << at;
          EXPECT_TRUE(p->flags & KI_PRIM_FLAG_EDGES) << at;
        } else {
          EXPECT_TRUE(KI_FAILED(s) && (s & KI_COND_NO_MEMORY) == KI_COND_NO_MEMORY) << at << ": " << s;
          if (m) {
            for (const Tri &t : decode(m).triangles) EXPECT_EQ(in.count(t), 1u) << at;
          }
        }
        KiPrimitiveDestroy(p);
        EXPECT_EQ(kitest::free_list_items_in_use(), before) << at;
        if (!injected) break;
      }
      EXPECT_GT(n, 1u);
    }
  }
}

TEST_F(Strips, CopiesShareTheMeshAndTheLastOwnerFreesIt) {
  KtPrim *p = triangulated_grid(4, 4);
  ASSERT_EQ(KiPrimitiveTriMesh(p), 0u);
  KtTriMesh *m = mesh_of(p);
  KtPrim *copy = KiPrimitiveCopy(p, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(mesh_of(copy), m);
  EXPECT_EQ(m->refs, 2u);
  const std::uint64_t in_use = kitest::free_list_items_in_use();
  ASSERT_EQ(KiPrimitiveDestroy(copy), 0u);
  EXPECT_EQ(m->refs, 1u);
  const std::uint64_t copy_gone = kitest::free_list_items_in_use();
  // Replacing the mesh frees the old one with its strips and references.
  ASSERT_EQ(KiPrimitiveTriMesh(p), 0u);
  EXPECT_EQ(kitest::free_list_items_in_use(), copy_gone) << "as many records as before";
  EXPECT_LT(copy_gone, in_use);
  KiPrimitiveDestroy(p);
}

/* ---- stored forms ------------------------------------------------------------------------------------------
 * The geometry model's own forms of vertex references are not part of these tests'
 * modules: a stand-in writes a ring as the indices of its vertices in a table the
 * test fills, and reads it back the same way. */

std::vector<KtVert *> g_table;

KtNat32 index_of(KtVert *v) { return KtNat32(std::find(g_table.begin(), g_table.end(), v) - g_table.begin()); }

std::vector<KtNat32> ring_indices(KtVertexReference *first) {
  std::vector<KtNat32> out;
  for (KtVertexReference *r = first; r;) {
    out.push_back(index_of(static_cast<KtVert *>(r->datum)));
    r = r->next;
    if (r == first) break;
  }
  return out;
}

KtVertexReference *ring_of(const std::vector<KtNat32> &indices, KtVertexReference *first = nullptr) {
  KtVertexReference *last = nullptr;
  for (KtNat32 i : indices) {
    KtVertexReference *r = first && !last ? first : KiVertexReferenceCreate(nullptr);
    r->datum = i < g_table.size() ? g_table[i] : nullptr;
    if (last) last->next = r;
    if (!first) first = r;
    last = r;
  }
  if (last) last->next = first;
  return first;
}

using ValueFn = KtStatus (*)(KtNat32, void *, void *);

KtStatus vref_encode(void *value, KtObjectStream *s) {
  auto write = ki::callback<ValueFn>(KI_CB_DATA_OBJECT_WRITE);
  std::vector<KtNat32> idx = ring_indices(static_cast<KtVertexReference *>(value));
  KtNat32 n = KtNat32(idx.size());
  KtStatus st = write(KI_DATA_OBJECT_NAT32, &n, s);
  for (KtNat32 &i : idx) st |= write(KI_DATA_OBJECT_NAT32, &i, s);
  return st;
}
KtStatus vref_decode(void *value, KtObjectStream *s) {
  auto read = ki::callback<ValueFn>(KI_CB_DATA_OBJECT_READ);
  KtNat32 n = 0;
  KtStatus st = read(KI_DATA_OBJECT_NAT32, &n, s);
  std::vector<KtNat32> idx(n);
  for (KtNat32 &i : idx) st |= read(KI_DATA_OBJECT_NAT32, &i, s);
  ring_of(idx, static_cast<KtVertexReference *>(value));
  return st;
}
void *vref_alloc(KtNat32) { return KiVertexReferenceCreate(nullptr); }
KtStatus vref_free(void *) { return 0; }
void *vref_reference(void *object) { return object; }

KtStatus vref_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  std::string text;
  for (KtNat32 i : ring_indices(static_cast<KtVertexReference *>(object))) text += std::to_string(i) + " ";
  _data d = ki::data_string(text.c_str());
  KtStatus st = KsKSAAttributeAdd(attributes, 1, &d, 0);
  return st | KsKSAWriteStartElement(w, 0x20007u, attributes) | KsKSAWriteEndElement(w, 0x20007u);
}
KtStatus vref_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  const _data *d = KsKSAReadStackGetAttribute(e, 1, 1);
  if (!d) return 2;
  std::vector<KtNat32> idx;
  for (const char *c = d->value.string; *c;) {
    char *end;
    idx.push_back(KtNat32(std::strtoul(c, &end, 10)));
    c = end;
    while (*c == ' ') ++c;
  }
  return KsKSAReadStackReturn(e, ring_of(idx));
}
void vref_destroy(_KtKSAObject *) {}

// A "TriMesh" element whose one child, its strip, is written under the role (1: named).
KtNat8 g_role = 1;
KtStatus named_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  auto *m = static_cast<KtTriMesh *>(object);
  KtStatus st = KsKSAWriteStartElement(w, KI_OBJECT_TRI_MESH, attributes);
  st |= KsKSAInterpreterWrite(KI_OBJECT_TRI_STRIP, w, g_role, 0, KiTriMeshGetTriStrip(m));
  return st | KsKSAWriteEndElement(w, KI_OBJECT_TRI_MESH);
}
constexpr KtNat32 kNamedTag = 0x7E0001u;

// The geometry module's own "Vref" is the corner ring of a primitive being written
// or read: a strip alone has no primitive for it. The stand-in of indices is
// declared while the modules start, before the geometry module declares its
// elements (which then keeps the one it finds).
KtStatus declare_vref_stand_in() {
  KcTagIntBase *vref = KsKSAInterpreterDeclare(0x20007u, "Vref", 0x7040000u, nullptr, vref_read, vref_write,
                                               vref_destroy, nullptr, nullptr, nullptr);
  if (!vref) return KI_STATUS_FAIL;
  return KsKSAInterpreterDeclareAttribute(vref, 1, "indices", KI_TYPE_STRING) | KsKSAMapTAG2LOB(0x20007u, 0x20006u);
}
struct StripKernel : kitest::KernelUp {
  StripKernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryKSAIO);
    KiInstallModule(KiEntryObject);
    KiInstallModule(KiEntryIOManager);
    kitest::FakeModule &stand_in = kitest::make_fake(0x7E, "vrefstandin");
    stand_in.on_initialise = declare_vref_stand_in;
    KiInstallModule(stand_in.entry());
    KiInstallModule(KiEntryGeometryOperators);
    start_status = KiSystemStart();
  }
  KtStatus start_status = 0;
};

struct StoredStrips : ::testing::Test {
  StripKernel kernel;
  void SetUp() override {
    ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
    ASSERT_EQ(ki::declare_object_type(0x20006u, 1, vref_encode, vref_decode, vref_alloc, vref_free, vref_reference), 0u);
    ASSERT_NE(KsKSAInterpreterGet(0x20007u), nullptr);
    ASSERT_NE(KsKSAInterpreterDeclare(kNamedTag, "NamedStripMesh", 0x7040000u, nullptr, nullptr, named_write, nullptr,
                                      nullptr, nullptr, nullptr),
              nullptr);
  }
};

// The strips of a mesh as index lists with their flags.
std::vector<std::pair<KtNat32, std::vector<KtNat32>>> described(KtTriMesh *m) {
  std::vector<std::pair<KtNat32, std::vector<KtNat32>>> out;
  for (KtTriStrip *s = KiTriMeshGetTriStrip(m); s; s = KiTriStripGetNext(s))
    out.push_back({KiTriStripGetFlags(s), ring_indices(KiTriStripGetFirstVertex(s))});
  return out;
}

void free_read_mesh(KtTriMesh *m) {
  while (KtTriStrip *s = m->first) {
    m->first = s->next;
    KiVertexReferenceDestroy(nullptr, s->first, 0);
    ks_go_tri_strip_free(s);
  }
  KiFreeListDeallocate(ks_go_vars()->tri_meshes, m);
}

TEST_F(StoredStrips, AMeshRoundTripsThroughAnObjectStreamAndAnArchive) {
  EXPECT_NE(KiObjectGetFunc(KI_OBJECT_TRI_MESH, KI_OBJECT_FUNC_WRITER), nullptr);
  EXPECT_NE(KsKSAInterpreterGet(KI_OBJECT_TRI_STRIP), nullptr);
  KtPrim *p = sphere(5, 6);
  ASSERT_EQ(KiPrimitiveTriMesh(p), 0u);
  g_table = vertices(p);
  KtTriMesh *m = mesh_of(p);
  const auto expected = described(m);
  ASSERT_GT(expected.size(), 1u);

  // Object stream: the mesh by reference, twice; read back as one mesh held twice.
  KtObjectStream *s = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  KtTriMesh *refs[2] = {m, m};
  ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_REFERENCE | KI_OBJECT_TRI_MESH, &refs[0], s), 0u);
  ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_REFERENCE | KI_OBJECT_TRI_MESH, &refs[1], s), 0u);
  std::vector<unsigned char> bytes(static_cast<unsigned char *>(KsStreamMemoryStart(s)),
                                   static_cast<unsigned char *>(KsStreamMemoryStart(s)) + KsStreamLength(s));
  KiStreamClose(s, 1);
  s = KiStreamOpenMemory(bytes.data(), KtNat32(bytes.size()), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
  KtTriMesh *got[2] = {};
  ASSERT_EQ(KiDataObjectRead(KI_DATA_OBJECT_REFERENCE | KI_OBJECT_TRI_MESH, &got[0], s), 0u);
  ASSERT_EQ(KiDataObjectRead(KI_DATA_OBJECT_REFERENCE | KI_OBJECT_TRI_MESH, &got[1], s), 0u);
  KiStreamClose(s, 0);
  ASSERT_NE(got[0], nullptr);
  EXPECT_NE(got[0], m);
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(got[0]->refs, 2u);
  EXPECT_EQ(described(got[0]), expected);
  free_read_mesh(got[0]);

  // Archive.
  KcDataSource *source = KsKSACreateDataSourceMemory(0);
  _KtKSAObject out{KI_OBJECT_TRI_MESH, m, 0, 0};
  ASSERT_EQ(KsKSAWrite(source, &out, 0), 0u);
  _KtKSAObject in{};
  ASSERT_EQ(KsKSARead(source, &in), 0u);
  EXPECT_EQ(in.id & KI_KSA_ID_MASK, KI_OBJECT_TRI_MESH);
  auto *back = static_cast<KtTriMesh *>(in.data);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->refs, 1u);
  EXPECT_EQ(described(back), expected);
  free_read_mesh(back);
  KsKSADestroyDataSource(source);

  // A "TriMesh" whose only child is named is refused (no mesh read); unnamed, it is read.
  for (KtNat8 role : {1, 0}) {
    g_role = role;
    source = KsKSACreateDataSourceMemory(0);
    _KtKSAObject named{kNamedTag, m, 0, 0};
    ASSERT_EQ(KsKSAWrite(source, &named, 0), 0u);
    _KtKSAObject read{};
    KsKSARead(source, &read);
    if (role) {
      EXPECT_EQ(read.data, nullptr);
    } else {
      ASSERT_NE(read.data, nullptr);
      EXPECT_EQ(described(static_cast<KtTriMesh *>(read.data)), expected);
      free_read_mesh(static_cast<KtTriMesh *>(read.data));
    }
    KsKSADestroyDataSource(source);
  }
  KiPrimitiveDestroy(p);
}

}  // namespace
