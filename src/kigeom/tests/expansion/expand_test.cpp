// Primitive expansion: meshes with and without transforms, the filter hook,
// retention and contraction, ancestry, re-entry and cycles, the system status
// word, and the reference-list forms.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "expand_test.h"
#include "ki_fake_vm.h"

using namespace expandtest;
using meshtest::Mesh;

namespace {

void expect_near3(const F3 &a, const F3 &b) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1e-5) << i;
}

// Every polygon's stored plane is the plane of its corners, as computed afresh.
void expect_planes_fit(KtPrim *c) {
  for (KtPolygon *f : meshtest::polygons(c)) {
    const auto stored = meshtest::poly_get<std::array<KtFloat, 4>>(c, f, KI_POLY_PROPERTY_PLANE);
    KtFloat fresh[4];
    ASSERT_EQ(ks_pg_polygon_plane_equation(c, f, fresh), 0u);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(stored[i], fresh[i], 1e-5) << i;
  }
}

// The primitive expands to one copy whose planes fit its corners.
void expect_copy_planes_fit(KtPrim *p) {
  _pref *r = KiPrimitiveExpand(p, nullptr, 0);
  ASSERT_EQ(prims(r).size(), 1u);
  expect_planes_fit(prims(r)[0]);
  release(r);
}

// Polygons of every size in runs of mixed lengths (copies make their planes many at
// a time, polygons of one size side by side): each plane a copy or an expansion
// stores is, bit for bit, what the polygon's own ring gives, and a polygon without
// a plane keeps the value it had.
TEST_F(ExpandTest, EveryCopiedPlaneIsExactlyThatOfItsOwnRing) {
  KtPrim *p = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_MESH), KI_PRIM_TYPE_MESH);
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
  };
  const float scales[] = {1e-3f, 1.0f, 250.0f, 3e4f};
  const KtNat32 sizes[] = {4, 4, 4, 4, 4, 3, 4, 4, 4, 4, 3, 3, 3, 3, 3, 5, 6, 7, 8, 9, 12, 33, 40, 4, 1, 2, 3, 8};
  const std::array<KtFloat, 4> kept = {0.5f, -0.25f, 2.0f, 7.0f};
  std::vector<KtPolygon *> fs;
  for (int round = 0; round < 12; ++round)
    for (size_t k = 0; k < std::size(sizes); ++k) {
      const KtNat32 n = sizes[(k + round * 5) % std::size(sizes)];
      const float scale = scales[(k + round) % std::size(scales)];
      const float centre = round % 3 == 0 ? 1e5f : 0.0f;  // far from the origin: offsets cancel
      const bool flat = (k + round) % 11 == 0;              // corners on one line: no plane
      std::vector<KtVert *> vs;
      for (KtNat32 i = 0; i < n; ++i) {
        const float t = static_cast<float>(i);
        vs.push_back(flat ? geomtest::add_vertex(p, centre + t * scale, centre + 2 * t * scale, centre)
                          : geomtest::add_vertex(p, centre + next() * scale, centre + next() * scale,
                                                 centre + next() * scale * 0.1f));
      }
      KtPolygon *f = geomtest::add_polygon(p, vs);
      ASSERT_EQ(meshtest::poly_set(p, f, KI_POLY_PROPERTY_PLANE, kept), 0u);
      fs.push_back(f);
    }
  auto bits = [](const std::array<KtFloat, 4> &plane) {
    std::array<std::uint32_t, 4> b;
    std::memcpy(b.data(), plane.data(), sizeof b);
    return b;
  };
  // Polygon by polygon against the plane of the copied ring, reckoned alone.
  auto expect_exact = [&](KtPrim *copy, const char *what) {
    const auto cs = meshtest::polygons(copy);
    ASSERT_EQ(cs.size(), fs.size()) << what;
    for (size_t i = 0; i < cs.size(); ++i) {
      std::array<KtFloat, 4> alone = kept;
      ks_pg_polygon_plane_equation(copy, cs[i], alone.data());
      EXPECT_EQ(bits(meshtest::poly_get<std::array<KtFloat, 4>>(copy, cs[i], KI_POLY_PROPERTY_PLANE)), bits(alone))
          << what << " polygon " << i << " of " << meshtest::refs(copy, cs[i]).size() << " corners";
    }
  };
  KtPrim *copy = KiPrimitiveCopy(p, nullptr);
  ASSERT_NE(copy, nullptr);
  expect_exact(copy, "copy");
  KiPrimitiveDestroy(copy);
  // An expansion reads the moved corners of the copy.
  KtTransform t = KiTransformCreate();
  KtDoublePoint o{1, 2, 3};
  KtDoubleVector axis{0.3, 0.4, 0.5}, by{-7, 11, 0.5};
  ASSERT_EQ(KiTransformRotateAxis(t, &o, &axis, 37.0), 0u);
  ASSERT_EQ(KiTransformScale(t, 1.5, 0.75, 2), 0u);
  ASSERT_EQ(KiTransformTranslate(t, &by), 0u);
  ASSERT_EQ(KiPrimitiveSetTransform(p, t), 0u);
  _pref *r = KiPrimitiveExpand(p, nullptr, 0);
  ASSERT_EQ(prims(r).size(), 1u);
  expect_exact(prims(r)[0], "expansion");
  release(r);
  KiPrimitiveDestroy(p);
  KiTransformDestroy(t);
}

TEST_F(ExpandTest, UntransformedMeshIsBaseGeometry) {
  Mesh m = two_triangles();
  EXPECT_EQ(KiPrimitiveExpand(m.p, nullptr, 0), nullptr);
  // Full: the mesh itself, not a copy.
  _pref *full = KiPrimitiveExpand(m.p, nullptr, KI_EXPAND_FULL);
  ASSERT_EQ(prims(full), std::vector<KtPrim *>{m.p});
  release(full);
  _pref *base = KiPrimitiveExpandBase(m.p, nullptr, 0);
  EXPECT_EQ(prims(base), std::vector<KtPrim *>{m.p});
  KiPrimitiveReferenceDestroy(base, 0);
  // In place: the mesh takes the contents asked for.
  const KtNat32 colour = KI_VERT_PROPERTY_COLOUR;
  KtContents *more = KiContentsUnion(m.p->contents, 1, &colour);
  EXPECT_EQ(KiPrimitiveExpand(m.p, more, KI_EXPAND_IN_PLACE), nullptr);
  EXPECT_EQ(m.p->contents, more);
  KiPrimitiveDestroy(m.p);
}

// A base expansion asked for clipped vertex references gives them to a mesh that
// lacks them, under the sub-expansion lock; a mesh that holds them is expanded
// without that lock, which every thread expanding shares: here it is held by the
// test while another thread expands.
TEST_F(ExpandTest, BaseExpansionsTakeTheSubExpansionLockOnlyToGiveClippedReferences) {
  const KtNat32 clip = KI_POLY_PROPERTY_VREFSCLIP;
  KtContents *with = KiContentsUnion(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_MESH), 1, &clip);
  KtContents *without = KiContentsSubtract(with, 1, &clip);
  ASSERT_NE(with, nullptr);
  ASSERT_NE(without, nullptr);
  ASSERT_LT(KiContentsFindOffset(without, clip), 0);
  Mesh lacking = two_triangles(without), holding = two_triangles(with);
  auto expand_while_locked = [&](KtPrim *p) {
    KtStatus l = 0;
    KiThreadDebugLock(g_pg->sub_expansion_lock, &l);
    EXPECT_EQ(l, 0u);
    auto run = std::async(std::launch::async, [&] {
      _pref *r = KiPrimitiveExpandBase(p, with, 0);
      KiPrimitiveReferenceDestroy(r, 0);
    });
    const bool done = run.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    KiThreadDebugUnlock(g_pg->sub_expansion_lock, &l);
    run.wait();
    return done;
  };
  EXPECT_TRUE(expand_while_locked(holding.p)) << "no lock for a mesh that holds them";
  EXPECT_FALSE(expand_while_locked(lacking.p)) << "the lock for one that lacks them";
  EXPECT_GE(KiContentsFindOffset(KiPrimitiveGetContents(lacking.p), clip), 0) << "given them";
  EXPECT_TRUE(expand_while_locked(lacking.p)) << "and from then on expanded without the lock";
  KiPrimitiveDestroy(lacking.p);
  KiPrimitiveDestroy(holding.p);
}

TEST_F(ExpandTest, TransformedMeshGivesAWorldSpaceCopy) {
  const KtNat32 normal = KI_VERT_PROPERTY_NORMAL;
  Mesh m = two_triangles(KiContentsUnion(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_MESH), 1, &normal));
  for (size_t i = 0; i < 4; ++i) m.set_normal(i, {0, 0, 1});
  ASSERT_EQ(KiPrimitiveSetTag(m.p, 77), 0u);
  // A quarter turn about z, then a move by (10, 0, 0).
  KtTransform t = KiTransformCreate();
  KtDoublePoint o{0, 0, 0};
  KtDoubleVector axis{0, 0, 1}, by{10, 0, 0};
  ASSERT_EQ(KiTransformRotateAxis(t, &o, &axis, 90.0), 0u);
  ASSERT_EQ(KiTransformTranslate(t, &by), 0u);
  ASSERT_EQ(KiPrimitiveSetTransform(m.p, t), 0u);
  ASSERT_TRUE(m.p->flags & KI_PRIM_FLAG_TRANSFORMED);
  // Planes follow the geometry under a scale that is not uniform, too.
  {
    Mesh tilted = two_triangles();
    meshtest::vert_set(tilted.p, tilted.v[3], KI_VERT_PROPERTY_WORLD, F3{1, 1, 1});
    for (KtPolygon *f : tilted.f) KiPolygonResetProperty(tilted.p, f, KI_POLY_PROPERTY_PLANE);
    KtTransform s = KiTransformCreate();
    ASSERT_EQ(KiTransformScale(s, 1, 3, 0.5), 0u);
    ASSERT_EQ(KiTransformRotateAxis(s, &o, &axis, 30.0), 0u);
    KiPrimitiveSetTransform(tilted.p, s);
    expect_copy_planes_fit(tilted.p);
    KiPrimitiveDestroy(tilted.p);
    KiTransformDestroy(s);
  }

  _pref *r = KiPrimitiveExpand(m.p, nullptr, 0);
  ASSERT_EQ(prims(r).size(), 1u);
  KtPrim *c = prims(r)[0];
  ASSERT_NE(c, m.p);
  EXPECT_FALSE(c->flags & KI_PRIM_FLAG_TRANSFORMED);
  EXPECT_TRUE(c->flags & KI_PRIM_FLAG_TEMPORARY);
  EXPECT_TRUE(c->flags & KI_PRIM_FLAG_COPIED);
  EXPECT_FALSE(c->flags & KI_PRIM_FLAG_MARKED);
  EXPECT_EQ(KiPrimitiveGetTag(c), 77u);
  const auto cv = meshtest::vertices(c);
  ASSERT_EQ(cv.size(), 4u);
  expect_near3(world(c, cv[1]), {10, 1, 0});  // (1,0,0) turned to (0,1,0), moved
  expect_near3(world(c, cv[2]), {9, 0, 0});
  expect_near3(meshtest::vert_get<F3>(c, cv[1], KI_VERT_PROPERTY_NORMAL), {0, 0, 1});
  // The source keeps its geometry; the copy's bounds are its own.
  expect_near3(world(m.p, m.v[1]), {1, 0, 0});
  KtFloat b[6];
  ASSERT_EQ(KiPrimitiveGetBounds(c, b), 0u);
  EXPECT_NEAR(b[0], 9, 1e-5);
  EXPECT_NEAR(b[1], 10, 1e-5);
  // The result is temporary: contracting the list destroys it (ASan checks the rest).
  EXPECT_EQ(KiPrimitiveReferenceContract(r), 0u);
  KiPrimitiveDestroy(m.p);
  KiTransformDestroy(t);
}

// Every plane of the copy is made afresh from its world-space corners, whatever
// the source stored.
TEST_F(ExpandTest, TheCopysPlanesAreRecomputed) {
  Mesh m = two_triangles();
  for (KtPolygon *f : m.f) meshtest::poly_set(m.p, f, KI_POLY_PROPERTY_PLANE, std::array<KtFloat, 4>{0, 0, 0, 7});
  KtTransform t = translation(1, 2, 3);
  ASSERT_EQ(KiPrimitiveSetTransform(m.p, t), 0u);
  expect_copy_planes_fit(m.p);
  KiPrimitiveDestroy(m.p);
  KiTransformDestroy(t);
}

// Without contents asked for, the copy is laid out from the source's contents;
// when the parent or the ancestors are recorded, from the default contents with
// the property that records them (the source's own vertex properties then need
// 0x40).
TEST_F(ExpandTest, ContentsOfACopyThatRecordsItsParent) {
  const KtNat32 colour = KI_VERT_PROPERTY_COLOUR;
  Mesh m = two_triangles(KiContentsUnion(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_MESH), 1, &colour));
  KtTransform t = translation(1, 0, 0);
  ASSERT_EQ(KiPrimitiveSetTransform(m.p, t), 0u);
  struct Case {
    KtNat32 flags;
    bool colour, parent, ancestors;
  } const cases[] = {
      {0, true, false, false},
      {KI_EXPAND_PARENT, false, true, false},
      {KI_EXPAND_ROOT_ANCESTOR, false, true, true},
      {KI_EXPAND_PARENT | KI_EXPAND_KEEP_VERTEX_PROPS, true, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags);
    _pref *r = KiPrimitiveExpand(m.p, nullptr, c.flags);
    ASSERT_EQ(prims(r).size(), 1u);
    KtContents *got = prims(r)[0]->contents;
    EXPECT_EQ(KiContentsFindOffset(got, KI_VERT_PROPERTY_COLOUR) >= 0, c.colour);
    EXPECT_EQ(KiContentsFindOffset(got, KI_PRIM_PROPERTY_PARENT) >= 0, c.parent);
    EXPECT_EQ(KiContentsFindOffset(got, KI_PRIM_PROPERTY_ANCESTORS) >= 0, c.ancestors);
    release(r);
  }
  KiPrimitiveDestroy(m.p);
  KiTransformDestroy(t);
}

// Under a mirror the copy's polygons run the other way round when control 0x20008
// is set; its edges are connected again.
TEST_F(ExpandTest, ReflectingTransformReversesPolygonsOnlyWhenAsked) {
  for (KtBoolean reverse : {0, 1}) {
    SCOPED_TRACE(int(reverse));
    ASSERT_EQ(set_control_bool(KI_CONTROL_REVERSE_MIRRORED, reverse), 0u);
    Mesh m = two_triangles(meshtest::mesh_contents(
        {KI_PRIM_PROPERTY_EDGES, KI_EDGE_PROPERTY_POLYS, KI_EDGE_PROPERTY_EDGES, KI_POLY_PROPERTY_EDGES}));
    ASSERT_EQ(m.build_edges(), 0u);
    ASSERT_EQ(meshtest::edges(m.p).size(), 5u);
    KtTransform t = mirror_x();
    ASSERT_TRUE(KiTransformGetType(t) & KI_TRANSFORM_FLAG_MIRRORED);
    ASSERT_EQ(KiPrimitiveSetTransform(m.p, t), 0u);
    _pref *r = KiPrimitiveExpand(m.p, nullptr, 0);
    ASSERT_EQ(prims(r).size(), 1u);
    KtPrim *c = prims(r)[0];
    const auto faces = meshtest::polygons(c);
    ASSERT_EQ(faces.size(), 2u);
    const std::vector<F3> got = corners(c, faces[0]);
    const std::vector<F3> same = {{0, 0, 0}, {-1, 0, 0}, {0, 1, 0}};
    const std::vector<F3> reversed = {{0, 0, 0}, {0, 1, 0}, {-1, 0, 0}};
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < 3; ++i) expect_near3(got[i], reverse ? reversed[i] : same[i]);
    // Five edges, the shared one between the two polygons.
    const auto es = meshtest::edges(c);
    ASSERT_EQ(es.size(), 5u);
    int shared = 0;
    for (KtEdge *e : es) {
      const auto flags = meshtest::edge_get<KtNat32>(c, e, KI_EDGE_PROPERTY_FLAGS);
      const auto polys = meshtest::edge_get<std::array<KtPolygon *, 2>>(c, e, KI_EDGE_PROPERTY_POLYS);
      if (flags & 0x10) {
        ++shared;
        EXPECT_TRUE(polys[0] && polys[1] && polys[0] != polys[1]);
      } else {
        EXPECT_EQ(flags, 2u);
      }
    }
    EXPECT_EQ(shared, 1);
    expect_planes_fit(c);
    release(r);
    KiPrimitiveDestroy(m.p);
    KiTransformDestroy(t);
  }
}

KtInt32 veto_everything(KtPrim *) { return 1; }

TEST_F(ExpandTest, FilterHookGivesAnEmptyOneNodeList) {
  Mesh m = two_triangles();
  KtTransform t = translation(1, 0, 0);
  KiPrimitiveSetTransform(m.p, t);
  ASSERT_EQ(KiCallBackSet(KI_CB_GEOMETRY_EXPANSION_VETO, ki::as_func(veto_everything)), 0u);
  for (KtNat32 flags : {0u, KI_EXPAND_FULL}) {
    _pref *r = KiPrimitiveExpand(m.p, nullptr, flags);
    ASSERT_NE(r, nullptr) << flags;
    EXPECT_EQ(r->next, r);
    EXPECT_EQ(r->datum, nullptr);
    KiPrimitiveReferenceDestroy(r, 0);
  }
  KiCallBackSet(KI_CB_GEOMETRY_EXPANSION_VETO, nullptr);
  KiPrimitiveDestroy(m.p);
  KiTransformDestroy(t);
}

// Two retaining expansions share one retained list; it goes at the second release,
// and only while control 0x2000B allows it.
TEST_F(ExpandTest, RetainedExpansionIsReleasedAtTheLastContraction) {
  for (KtBoolean contract : {1, 0}) {
    SCOPED_TRACE(int(contract));
    ASSERT_EQ(set_control_bool(KI_CONTROL_CONTRACT_GEOMETRY, contract), 0u);
    Mesh m = two_triangles();
    KtTransform t = translation(0, 0, 5);
    KiPrimitiveSetTransform(m.p, t);
    _pref *a = KiPrimitiveExpand(m.p, nullptr, KI_EXPAND_RETAIN);
    _pref *b = KiPrimitiveExpand(m.p, nullptr, KI_EXPAND_RETAIN);
    ASSERT_EQ(prims(a).size(), 1u);
    EXPECT_EQ(prims(a), prims(b));  // the same retained copy
    KtPrim *copy = prims(a)[0];
    EXPECT_FALSE(copy->flags & KI_PRIM_FLAG_TEMPORARY);
    EXPECT_TRUE(m.p->flags & KI_PRIM_FLAG_RETAINED);
    EXPECT_EQ(m.p->retained_users, 2u);
    // Contracting the handed-out lists frees nodes only: the copy is not temporary.
    KiPrimitiveReferenceContract(a);
    KiPrimitiveReferenceContract(b);
    EXPECT_EQ(KiPrimitiveContractRetained(m.p), 0u);
    EXPECT_TRUE(m.p->flags & KI_PRIM_FLAG_RETAINED);
    EXPECT_EQ(KiPrimitiveContractRetained(m.p), 0u);
    EXPECT_EQ((m.p->flags & KI_PRIM_FLAG_RETAINED) == 0, contract != 0);
    // Without a release the copy goes with the source.
    KiPrimitiveDestroy(m.p);
    KiTransformDestroy(t);
  }
}

TEST_F(ExpandTest, RetainedNothingMakesLaterExpansionsNull) {
  Mesh m = two_triangles();
  // An untransformed mesh yields nothing; retained, that stays so.
  EXPECT_EQ(KiPrimitiveExpand(m.p, nullptr, KI_EXPAND_RETAIN), nullptr);
  EXPECT_TRUE(m.p->flags & KI_PRIM_FLAG_RETAINED);
  EXPECT_EQ(KiPrimitiveExpand(m.p, nullptr, KI_EXPAND_FULL), nullptr);
  EXPECT_EQ(KiPrimitiveContractRetained(m.p), 0u);
  EXPECT_FALSE(m.p->flags & KI_PRIM_FLAG_RETAINED);
  KiPrimitiveDestroy(m.p);
}

// A group retained by its expansion holds references to its members: destroying
// the group leaves them alone.
TEST_F(ExpandTest, DestroyingAPrimitiveKeepsTheSceneItsRetainedListNames) {
  Mesh m = two_triangles();
  _pref *members = list_of({m.p});
  KtPrim *g = KiPrimitiveCreateGroup(members);
  KiPrimitiveReferenceDestroy(members, 0);
  _pref *r = KiPrimitiveExpand(g, nullptr, KI_EXPAND_RETAIN);
  EXPECT_EQ(prims(r), std::vector<KtPrim *>{m.p});
  KiPrimitiveReferenceDestroy(r, 0);
  EXPECT_EQ(KiPrimitiveDestroy(g), 0u);
  EXPECT_EQ(meshtest::vertices(m.p).size(), 4u);  // still alive (ASan would object)
  KiPrimitiveDestroy(m.p);
}

// Root -> middle -> instance of a transformed mesh: the ancestors of the result.
TEST_F(ExpandTest, AncestorsRecordTheChainOrTheRoot) {
  Mesh m = two_triangles();
  KtTransform t = translation(1, 1, 1);
  _pref *l = list_of({m.p});
  KtPrim *inst = KiPrimitiveCreateInstance(l);
  KiPrimitiveReferenceDestroy(l, 0);
  KiPrimitiveSetTransform(inst, t);
  l = list_of({inst});
  KtPrim *middle = KiPrimitiveCreateGroup(l);
  KiPrimitiveReferenceDestroy(l, 0);
  l = list_of({middle});
  KtPrim *root = KiPrimitiveCreateGroup(l);
  KiPrimitiveReferenceDestroy(l, 0);

  _pref *r = KiPrimitiveExpand(root, nullptr, KI_EXPAND_FULL | KI_EXPAND_ANCESTORS);
  ASSERT_EQ(prims(r).size(), 1u);
  KtPrim *q = prims(r)[0];
  EXPECT_NE(q, m.p);
  // The chain, and the source member the copy was made from.
  for (KtPrim *a : {root, middle, inst, m.p}) {
    KtBoolean is = 0;
    EXPECT_EQ(KiPrimitiveIsAncestor(a, q, &is), 0u);
    EXPECT_TRUE(is);
  }
  Mesh stranger = two_triangles();
  KtBoolean is = 1;
  EXPECT_EQ(KiPrimitiveIsAncestor(stranger.p, q, &is), 0u);
  EXPECT_FALSE(is);
  KiPrimitiveDestroy(stranger.p);
  EXPECT_EQ(KiPrimitiveGetRootParent(q), root);
  // The chain is designated by the root's node: root, ..., parent.
  _pref *chain = KiPrimitiveGetAncestors(q, 1);
  const auto got = ring_from(chain);
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got.front(), root);
  EXPECT_EQ(got[1], middle);
  KiGenericReferenceDestroy(chain, nullptr);
  // The parent is recorded as well (0x8000 brings 0x20).
  EXPECT_NE(geomtest::get<KtPrim *>(q, KI_PRIM_PROPERTY_PARENT), nullptr);
  release(r);

  r = KiPrimitiveExpand(root, nullptr, KI_EXPAND_FULL | KI_EXPAND_ROOT_ANCESTOR);
  ASSERT_EQ(prims(r).size(), 1u);
  q = prims(r)[0];
  EXPECT_EQ(KiPrimitiveGetRootParent(q), root);
  EXPECT_EQ(KiPrimitiveIsAncestor(root, q, &is), KI_STATUS_ERROR | KI_COND_BAD_ARG);
  release(r);
  EXPECT_EQ(KiPrimitiveIsAncestor(root, m.p, &is), KI_STATUS_ERROR | KI_COND_BAD_ARG);

  for (KtPrim *p : {root, middle, inst, m.p}) KiPrimitiveDestroy(p);
  KiTransformDestroy(t);
}

/* ---- re-entry and cycles ------------------------------------------------------------------------- */

struct Reentry {
  KtPrim *other = nullptr;
  _pref *inner = reinterpret_cast<_pref *>(1);
  KtStatus contract = 0;
};
Reentry g_reentry;

_pref *expand_again(KtPrim *, void *, void *, KtNat32) {
  g_reentry.inner = KiPrimitiveExpand(g_reentry.other, nullptr, KI_EXPAND_FULL);
  g_reentry.contract = KiPrimitiveContractRetained(g_reentry.other);
  return KiPrimitiveReferenceCreate(g_reentry.other);
}

TEST_F(ExpandTest, ExpandingInsideAnExpanderIsRefusedNotDeadlocked) {
  Mesh m = two_triangles();
  KtProceduralClass *cls = KiProceduralClassCreate();
  KiProceduralClassSetCallBack(cls, KI_PROC_CB_EXPAND, ki::as_func(expand_again));
  KtPrim *p = KiPrimitiveCreateProcedural(cls, nullptr);
  g_reentry = Reentry{};
  g_reentry.other = m.p;
  kitest::DiagnosticCapture diags;
  _pref *r = KiPrimitiveExpand(p, nullptr, KI_EXPAND_FULL);
  EXPECT_EQ(g_reentry.inner, nullptr);
  EXPECT_TRUE(KI_FAILED(g_reentry.contract));
  EXPECT_EQ(diags.numbered(KI_DIAG_GEOM_EXPAND_REENTERED).size(), 2u);
  EXPECT_EQ(prims(r), std::vector<KtPrim *>{m.p});
  KiPrimitiveReferenceDestroy(r, 0);
  // The lock was given back: expansion works again.
  r = KiPrimitiveExpand(m.p, nullptr, KI_EXPAND_FULL);
  EXPECT_EQ(prims(r), std::vector<KtPrim *>{m.p});
  KiPrimitiveReferenceDestroy(r, 0);
  KiPrimitiveDestroy(p);
  KiPrimitiveDestroy(m.p);
  KiProceduralClassDestroy(cls);
}

// Expansions on several threads wait for one another: none is refused as if it
// were nested.
TEST_F(ExpandTest, ExpansionsOnSeveralThreadsAllSucceed) {
  Mesh m = two_triangles();
  KtTransform t = translation(0, 0, 1);
  KiPrimitiveSetTransform(m.p, t);
  std::atomic<int> good{0};
  kitest::DiagnosticCapture diags;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 25; ++k) {
        _pref *r = KiPrimitiveExpand(m.p, nullptr, 0);
        if (prims(r).size() == 1 && prims(r)[0] != m.p) ++good;
        KiPrimitiveReferenceContract(r);
      }
    });
  for (auto &th : threads) th.join();
  EXPECT_EQ(good.load(), 100);
  EXPECT_FALSE(diags.has(KI_DIAG_GEOM_EXPAND_REENTERED));
  KiPrimitiveDestroy(m.p);
  KiTransformDestroy(t);
}

_pref *yield_self(KtPrim *p, void *, void *, KtNat32) { return KiPrimitiveReferenceCreate(p); }

void expect_empty(_pref *r) {
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->next, r);
  EXPECT_EQ(r->datum, nullptr);
  KiPrimitiveReferenceDestroy(r, 0);
}

// Every way of containing oneself ends in the empty one-node list with a
// diagnostic, in full and in flatten mode.
TEST_F(ExpandTest, PrimitivesContainingThemselvesExpandToNothing) {
  KtProceduralClass *cls = KiProceduralClassCreate();
  KiProceduralClassSetCallBack(cls, KI_PROC_CB_EXPAND, ki::as_func(yield_self));
  KtPrim *proc = KiPrimitiveCreateProcedural(cls, nullptr);
  KtPrim *complex = KiPrimitiveCreateProcedural(cls, nullptr);
  complex->flags |= KI_PRIM_FLAG_COMPLEX_PROCEDURAL;
  KtPrim *self_group = KiPrimitiveCreateGroup(nullptr);
  _pref *l = list_of({self_group});
  geomtest::set(self_group, KI_PRIM_PROPERTY_PREFS, l);
  KtPrim *a = KiPrimitiveCreateGroup(nullptr);
  KtPrim *b = KiPrimitiveCreateGroup(nullptr);
  _pref *la = list_of({b}), *lb = list_of({a});
  geomtest::set(a, KI_PRIM_PROPERTY_PREFS, la);
  geomtest::set(b, KI_PRIM_PROPERTY_PREFS, lb);
  KtPrim *self_inst = KiPrimitiveCreateInstance(nullptr);
  _pref *li = list_of({self_inst});
  geomtest::set(self_inst, KI_PRIM_PROPERTY_PREFS, li);

  struct Case {
    const char *name;
    KtPrim *p;
    KtNat32 flags;
  } const cases[] = {
      {"group in itself, full", self_group, KI_EXPAND_FULL},
      {"two groups, full", a, KI_EXPAND_FULL},
      {"instance in itself, full", self_inst, KI_EXPAND_FULL},
      {"instance in itself, one level", self_inst, 0},
      {"procedural yielding itself, full", proc, KI_EXPAND_FULL},
      {"complex procedural yielding itself, full", complex, KI_EXPAND_FULL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    kitest::DiagnosticCapture diags;
    _pref *r = KiPrimitiveExpand(c.p, nullptr, c.flags);
    expect_empty(r);
    EXPECT_TRUE(diags.has(KI_DIAG_GEOM_EXPAND_CYCLE));
  }
  // Flattening what contains itself gives no instances (groups vanish, the result
  // may be null) and also ends.
  for (KtPrim *p : {self_group, a, self_inst, complex}) {
    kitest::DiagnosticCapture diags;
    _pref *r = KiPrimitiveExpand(p, nullptr, KI_EXPAND_FLATTEN);
    EXPECT_TRUE(diags.has(KI_DIAG_GEOM_EXPAND_CYCLE));
    for (KtPrim *q : prims(r))
      if (q) {
        EXPECT_NE(pg_type(q), KI_PRIM_TYPE_PROCEDURAL);
      }
    KiPrimitiveReferenceDestroy(r, 0);
  }
  // The rings are the test's own: emptied before the groups go.
  for (KtPrim *g : {self_group, a, b, self_inst}) {
    _pref *none = nullptr;
    geomtest::set(g, KI_PRIM_PROPERTY_PREFS, none);
  }
  for (_pref *ring : {l, la, lb, li}) KiGenericReferenceDestroy(ring, nullptr);
  for (KtPrim *p : {proc, complex, self_group, a, b, self_inst}) KiPrimitiveDestroy(p);
  KiProceduralClassDestroy(cls);
}

// A mesh met twice (a shared member, a group used twice) is no cycle.
TEST_F(ExpandTest, SharedMembersAreNoCycle) {
  Mesh m = two_triangles();
  _pref *l = list_of({m.p, m.p});
  KtPrim *inner = KiPrimitiveCreateGroup(l);
  KiPrimitiveReferenceDestroy(l, 0);
  l = list_of({inner, inner});
  KtPrim *outer = KiPrimitiveCreateGroup(l);
  KiPrimitiveReferenceDestroy(l, 0);
  kitest::DiagnosticCapture diags;
  _pref *r = KiPrimitiveExpand(outer, nullptr, KI_EXPAND_FULL);
  EXPECT_EQ(prims(r), (std::vector<KtPrim *>{m.p, m.p, m.p, m.p}));
  EXPECT_FALSE(diags.has(KI_DIAG_GEOM_EXPAND_CYCLE));
  KiPrimitiveReferenceDestroy(r, 0);
  for (KtPrim *p : {outer, inner, m.p}) KiPrimitiveDestroy(p);
}

/* ---- base expansion and the system status word ------------------------------------------------------ */

TEST_F(ExpandTest, StatusWordDropsInstanceExpansionsUntilCleared) {
  Mesh m = two_triangles();
  KtTransform t = translation(3, 0, 0);
  _pref *l = list_of({m.p});
  KtPrim *inst = KiPrimitiveCreateInstance(l);
  KiPrimitiveReferenceDestroy(l, 0);
  KiPrimitiveSetTransform(inst, t);
  KiPrimitiveSetTag(inst, 4242);

  _data word = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CTL_STATUS_WORD, &word), 0u);
  auto *status = static_cast<KtStatus *>(word.value.ptr);
  ASSERT_NE(status, nullptr);
  *status = KI_STATUS_NO_MEMORY;  // a failure some module reported
  {
    kitest::DiagnosticCapture diags;
    EXPECT_EQ(KiPrimitiveExpandBase(inst, nullptr, 0), nullptr);
    EXPECT_TRUE(diags.has(KI_DIAG_GEOM_EXPAND_BASE_NONE));
  }
  // The render process clears the word when it starts: instances come back.
  *status = 0;
  _pref *r = KiPrimitiveExpandBase(inst, nullptr, 0);
  ASSERT_EQ(prims(r).size(), 1u);
  KtPrim *q = prims(r)[0];
  EXPECT_EQ(KiPrimitiveGetTag(q), 4242u);
  expect_near3(world(q, meshtest::vertices(q)[1]), {4, 0, 0});
  KiPrimitiveReferenceDestroy(r, 0);
  EXPECT_EQ(KiPrimitiveContractRetained(inst), 0u);
  for (KtPrim *p : {inst, m.p}) KiPrimitiveDestroy(p);
  KiTransformDestroy(t);
}

TEST_F(ExpandTest, BaseExpansionOfNothingRaisesItsDiagnostic) {
  kitest::DiagnosticCapture diags;
  EXPECT_EQ(KiPrimitiveExpandBase(nullptr, nullptr, 0), nullptr);
  KtPrim *g = KiPrimitiveCreateGroup(nullptr);
  EXPECT_EQ(KiPrimitiveExpandBase(g, nullptr, 0), nullptr);
  EXPECT_EQ(diags.numbered(KI_DIAG_GEOM_EXPAND_BASE_NONE).size(), 2u);
  KiPrimitiveDestroy(g);
}

/* ---- tags ---------------------------------------------------------------------------------------------- */

TEST_F(ExpandTest, InstanceResultTagsAreStableUntilTagReset) {
  Mesh m = two_triangles();
  _pref *l = list_of({m.p});
  KtPrim *inst = KiPrimitiveCreateInstance(l);
  KiPrimitiveReferenceDestroy(l, 0);
  auto tag_of_expansion = [&] {
    _pref *r = KiPrimitiveExpand(inst, nullptr, 0);
    EXPECT_EQ(prims(r).size(), 1u);
    const KtNat32 tag = r ? KiPrimitiveGetTag(prims(r)[0]) : 0;
    release(r);
    return tag;
  };
  const KtNat32 first = tag_of_expansion();
  EXPECT_NE(first, 0u);
  EXPECT_NE(first, KiPrimitiveGetTag(m.p));
  EXPECT_EQ(tag_of_expansion(), first);
  ASSERT_EQ(KiPrimitiveTagReset(), 0u);
  // The sources keep their tags; what they hand out is new.
  const KtNat32 renewed = tag_of_expansion();
  EXPECT_NE(renewed, 0u);
  EXPECT_NE(renewed, first);
  EXPECT_EQ(tag_of_expansion(), renewed);
  for (KtPrim *p : {inst, m.p}) KiPrimitiveDestroy(p);
}

/* ---- reference lists ------------------------------------------------------------------------------------- */

TEST_F(ExpandTest, ReferenceListsExpandInOrderAndContractOnlyTemporaries) {
  Mesh a = two_triangles(), b = two_triangles(), c = two_triangles();
  KtTransform t = translation(0, 2, 0);
  KiPrimitiveSetTransform(b.p, t);
  _pref *l = list_of({a.p, b.p, c.p});
  _pref *r = KiPrimitiveReferenceExpand(l, 0);
  const auto got = prims(r);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], a.p);
  EXPECT_NE(got[1], b.p);
  EXPECT_TRUE(got[1]->flags & KI_PRIM_FLAG_TEMPORARY);
  EXPECT_EQ(got[2], c.p);
  EXPECT_EQ(KiPrimitiveReferenceContract(r), 0u);
  // The sources survive the contraction.
  EXPECT_EQ(meshtest::vertices(a.p).size(), 4u);
  EXPECT_EQ(meshtest::vertices(c.p).size(), 4u);
  EXPECT_EQ(KiPrimitiveReferenceExpand(nullptr, 0), nullptr);
  EXPECT_EQ(KiPrimitiveReferenceContractRetained(nullptr), 0u);
  KiPrimitiveReferenceDestroy(l, 0);
  for (KtPrim *p : {a.p, b.p, c.p}) KiPrimitiveDestroy(p);
  KiTransformDestroy(t);
}

TEST_F(ExpandTest, FunctionsAreReachableByTheirIds) {
  struct Id {
    KtNat32 id;
    KtFunc f;
  } const ids[] = {
      {0x20497, ki::as_func(KiPrimitiveExpand)},       {0x20496, ki::as_func(KiPrimitiveContract)},
      {0x20495, ki::as_func(KiPrimitiveContractRetained)}, {0x20494, ki::as_func(KiPrimitiveExpandUpdate)},
      {0x20493, ki::as_func(KiPrimitiveExpandUpdateProcedural)}, {0x20492, ki::as_func(KiPrimitiveExpandBase)},
      {0x20447, ki::as_func(KiPrimitiveGetRootParent)}, {0x20446, ki::as_func(KiPrimitiveGetAncestors)},
      {0x20445, ki::as_func(KiPrimitiveIsAncestor)},    {0x2045E, ki::as_func(KiBoundsReset)},
      {0x20448, ki::as_func(KiPrimitiveCreateInstance)}, {0x20449, ki::as_func(KiPrimitiveCreateGroup)},
      {0x20469, ki::as_func(KiPrimitiveReferenceExpand)}, {0x20468, ki::as_func(KiPrimitiveReferenceContract)},
      {0x20467, ki::as_func(KiPrimitiveReferenceContractRetained)},
  };
  for (const Id &i : ids) EXPECT_EQ(KiCallBackGet(i.id), i.f) << std::hex << i.id;
}

// The module's public functions reach the bytecode machine once; a refused one
// makes the table go again at the next update.
TEST(GeometryBytecode, StubsAreRegisteredOnce) {
  kitest::KernelUp up;
  kitest::FakeVirtualMachine vm;
  vm.fail_once("KiPrimitiveContract");
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryGeometry);
  KiInstallModule(vm.entry());
  KiSystemStart();  // the refused registration fails this start's update
  KiSystemUpdate();
  std::vector<std::string> names = vm.names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "KiPrimitiveContract"), 2);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "KiEntryGeometry");
  EXPECT_EQ(std::count(names.begin(), names.end(), "KiUnitsGetArg"), 2);
  // The second pass, after the refusal, is the whole table in its order.
  static const char *const kOrder[] = {
      "KiUnitsGetArg", "KiUnitsInverseSquareScale", "KiUnitsSquareScale", "KiUnitsInverseLinearScale",
      "KiUnitsLinearScale", "KiSubscriberDebug", "KiQueryResultDebug", "KiGeometryQueryDebug",
      "KiGeometryElementDebug", "KiGeometryStateDebug", "KiSubscriberNotifyChange", "KiSubscriberDestroy",
      "KiSubscriberCreate", "KiQueryResultAddDependent", "KiQueryResultRemoveDependent",
      "KiQueryResultRemoveSubscriber", "KiQueryResultAddSubscriber", "KiQueryResultNotifyChange",
      "KiQueryResultSetResult", "KiQueryResultGetResult", "KiQueryResultSetFlags", "KiQueryResultGetFlags",
      "KiQueryResultDestroy", "KiQueryResultCreate", "KiGeometryQueryRemoveDependent", "KiGeometryQueryAddDependent",
      "KiGeometryQueryNotifyChange", "KiGeometryQueryAddResult", "KiGeometryQueryGetResult",
      "KiGeometryQuerySetClass", "KiGeometryQueryGetCallBack", "KiGeometryQuerySetCallBack", "KiGeometryQueryExecute",
      "KiGeometryQueryClear", "KiGeometryQueryDestroy", "KiGeometryQueryCreate", "KiGeometryQueryDefinitionDestroy",
      "KiGeometryQueryDefinitionCreate", "KiGeometryElementNotifyChange", "KiGeometryElementGetQuery",
      "KiGeometryElementAddQuery", "KiGeometryElementQueryClear", "KiGeometryElementQuery",
      "KiGeometryElementSetData", "KiGeometryElementDestroy", "KiGeometryElementCreate", "KiGeometryStateRead",
      "KiGeometryStateWrite", "KiGeometryStateGetContext", "KiGeometryStateSetContext",
      "KiGeometryStateElementGetData", "KiGeometryStateElementSetData", "KiGeometryStateGetInputList",
      "KiGeometryStateSetInputList", "KiGeometryStateQueryClear", "KiGeometryStateQuery",
      "KiGeometryStateElementQueryClear", "KiGeometryStateElementQuery", "KiGeometryStateGet", "KiGeometryStateSet",
      "KiGeometryStateDestroy", "KiGeometryStateCreate", "KiPrimitiveCreateProcGeom", "KiPrimitiveCreateProcedural",
      "KiProceduralClassGetName", "KiProceduralClassSetName", "KiProceduralClassSetCallBack",
      "KiProceduralClassDestroy", "KiProceduralClassCreate", "KiPrimitiveIsAncestor", "KiPrimitiveGetAncestors",
      "KiPrimitiveGetRootParent", "KiPrimitiveCreateInstance", "KiPrimitiveCreateGroup",
      "KiPrimTypeGetDefaultContents", "KiPrimitiveGetBackDrop", "KiPrimitiveSetBackDrop",
      "KiPrimitiveGetShadowReceive", "KiPrimitiveSetShadowReceive", "KiPrimitiveGetShadowCast",
      "KiPrimitiveSetShadowCast", "KiPrimitiveTagSetSeed", "KiPrimitiveTagReset", "KiPrimitiveTagGenerate",
      "KiPrimitiveSetTag", "KiPrimitiveGetTag", "KiPrimitiveGetFlags", "KiPrimitiveSetFlags",
      "KiPrimitiveGetContents", "KiPrimitiveSetContents", "KiPrimitiveGetSidedness", "KiPrimitiveSetSidedness",
      "KiPrimitiveSetBounds", "KiPrimitiveGetBounds", "KiBoundsReset", "KiBoundsGet", "KiBoundsSet",
      "KiPrimitiveListExpandBase", "KiRenderPrimitiveListRelease", "KiRenderPrimitiveListGet", "KiPrimitiveListSet",
      "KiPrimitiveListGet", "KiPrimitiveListCreate", "KiPrimitiveReferenceGetPrim", "KiPrimitiveReferenceSetPrim",
      "KiPrimitiveReferenceGetNext", "KiPrimitiveReferenceSetNext", "KiPrimitiveReferenceContractRetained",
      "KiPrimitiveReferenceContract", "KiPrimitiveReferenceExpand", "KiPrimitiveReferenceRemove",
      "KiPrimitiveReferenceAppend", "KiPrimitiveReferenceDestroy", "KiPrimitiveReferenceCopy",
      "KiPrimitiveReferenceCreate", "KiEdgeReferenceGetEdge", "KiEdgeReferenceSetEdge", "KiEdgeReferenceGetNext",
      "KiEdgeReferenceSetNext", "KiEdgeReferenceDestroy", "KiEdgeReferenceCreate", "KiVertexReferenceGetVert",
      "KiVertexReferenceSetVert", "KiVertexReferenceGetNext", "KiVertexReferenceSetNext", "KiVertexReferenceRemove",
      "KiVertexReferenceAppend", "KiVertexReferenceDestroy", "KiVertexReferenceCreate", "KiSurfPropertySetCallBack",
      "KiFaceLoopDeclareSurfProperty", "KiFaceEdgeDeclareSurfProperty", "KiVertexIncrement", "KiVertexAssign",
      "KiVertexInterpolate", "KiVertexDebug", "KiVertexResetProperty", "KiVertexGetProperty", "KiVertexSetProperty",
      "KiVertexDestroy", "KiVertexCopy", "KiVertexCreate", "KiEdgeDebug", "KiEdgeResetProperty", "KiEdgeGetProperty",
      "KiEdgeSetProperty", "KiEdgeDestroy", "KiEdgeCopy", "KiEdgeCreate", "KiPolygonDebug", "KiPolygonResetProperty",
      "KiPolygonGetProperty", "KiPolygonSetProperty", "KiPolygonDestroy", "KiPolygonCopy", "KiPolygonCreate",
      "KiPrimitiveExpandBase", "KiPrimitiveExpandUpdateProcedural", "KiPrimitiveExpandUpdate",
      "KiPrimitiveContractRetained", "KiPrimitiveContract", "KiPrimitiveReferenceDebug", "KiPrimitiveDebug",
      "KiPrimitiveResetProperty", "KiPrimitiveGetProperty", "KiPrimitiveSetProperty", "KiPrimitiveDestroy",
      "KiPrimitiveCopy", "KiPrimitiveCreate", "KiContentsGetId", "KiContentsThreadMerge", "KiContentsGetEntitySize",
      "KiContentsGetVertexInterpolateFunc", "KiContentsUnionContents", "KiContentsIsSubset", "KiContentsGetDefault",
      "KiContentsSetDefault", "KiContentsFindOffset", "KiContentsSubtract", "KiContentsUnion", "KiPropertiesMatch",
      "KiContentsMatch", "KiContentsDebug", "KiSurfPropertyEnquire", "KiPrimitiveGetSurfContents",
      "KiPrimitiveSetSurfContents", "KiSurfContentsFindOffset", "KiSurfObjDebugSurfProperty", "KiSurfObjDestroy",
      "KiSurfObjCreate", "KiSurfObjDestroyEntityProperty", "KiSurfObjSetEntityProperty", "KiSurfObjGetEntityProperty",
      "KiSurfObjResetSurfProperty", "KiSurfContentsSubtract", "KiSurfContentsUnion", "KiSurfPropertiesMatch",
      "KiSurfContentsMatch", "KiSurfContentsDebug", "KiPropertyEnquire", "KiPropertySetCallBack",
      "KiVertexDeclareProperty", "KiEdgeDeclareProperty", "KiPolygonDeclareProperty", "KiPrimitiveDeclareProperty",
      "KiEntryGeometry",
  };
  const auto second = std::find(names.rbegin(), names.rend(), "KiUnitsGetArg").base() - 1;
  EXPECT_EQ(std::vector<std::string>(second, names.end()), std::vector<std::string>(std::begin(kOrder), std::end(kOrder)));
  const KtNativeStub base = vm.stub("KiPrimitiveExpandBase");
  ASSERT_NE(base, nullptr);
  vm.clear();
  KiSystemUpdate();
  EXPECT_TRUE(vm.all().empty());
  // A stub unpacks its arguments: a null primitive has no base expansion.
  _data args[3] = {ki::data_ptr(nullptr), ki::data_ptr(nullptr), ki::data_nat32(0)};
  _data result = ki::data_ptr(&args);
  ASSERT_EQ(base(args, 3, &result), 0u);
  EXPECT_EQ(result.value.ptr, nullptr);
}

TEST_F(ExpandTest, ExpandUpdateMarksNewResults) {
  Mesh m = two_triangles();
  KtPrim *r = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_MESH), KI_PRIM_TYPE_MESH);
  EXPECT_EQ(KiPrimitiveExpandUpdate(nullptr, r, 1), KI_STATUS_BAD_ARG);
  m.p->flags |= KI_PRIM_FLAG_NO_LOCAL_TRANSFORM;
  KiPrimitiveSetTag(m.p, 9);
  EXPECT_EQ(KiPrimitiveExpandUpdate(m.p, r, 1), 0u);
  EXPECT_TRUE(r->flags & KI_PRIM_FLAG_TEMPORARY);
  EXPECT_TRUE(r->flags & KI_PRIM_FLAG_COPIED);
  EXPECT_TRUE(r->flags & KI_PRIM_FLAG_NO_LOCAL_TRANSFORM);
  EXPECT_EQ(KiPrimitiveGetTag(r), 9u);
  EXPECT_EQ(KiPrimitiveContract(r), 0u);  // temporary: destroyed
  EXPECT_EQ(KiPrimitiveContract(m.p), 0u);  // not temporary: kept
  EXPECT_EQ(meshtest::vertices(m.p).size(), 4u);
  KiPrimitiveDestroy(m.p);
}

// A temporary group (a result of an earlier expansion) expanded in full stays the
// caller's: only what the expansion made is contracted on the way.
TEST_F(ExpandTest, FullExpansionKeepsATemporarySource) {
  Mesh m = two_triangles();
  _pref *l = list_of({m.p});
  KtPrim *g = KiPrimitiveCreateGroup(l);
  KiPrimitiveReferenceDestroy(l, 0);
  g->flags |= KI_PRIM_FLAG_TEMPORARY;
  for (KtNat32 flags : {KI_EXPAND_FULL, KI_EXPAND_FLATTEN}) {
    _pref *r = KiPrimitiveExpand(g, nullptr, flags);
    EXPECT_EQ(prims(r), std::vector<KtPrim *>{m.p}) << flags;
    KiPrimitiveReferenceDestroy(r, 0);
    EXPECT_EQ(g->flags & KI_PRIM_TYPE_MASK, KI_PRIM_TYPE_GROUP);  // still there
  }
  KiPrimitiveDestroy(g);
  KiPrimitiveDestroy(m.p);
}

}  // namespace
