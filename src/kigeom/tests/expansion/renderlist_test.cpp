// The scene's primitive lists: the input list, the render list flattened from it
// (shared, counted, refreshed and released), the shadow list, the protection of
// temporary primitives while a render list exists, and the list operations.

#include "ki_fault.hpp"
#include "lists_test.h"

namespace {

using liststest::F3;
using liststest::in_order;
using liststest::list_of;
using liststest::ListsTest;
using liststest::set_control;
using liststest::triangle;
using ki::as_func;

// The result of the current state's query of the class.
KtQueryResult *result_of(KtNat32 klass) {
  KtGeometryElement *e = nullptr;
  KiGeometryStateGetElement(nullptr, 0, reinterpret_cast<void *>(static_cast<uintptr_t>(klass)), &e);
  if (!e) return nullptr;
  auto *q = static_cast<KtGeometryQuery *>(e->slot);
  return q ? static_cast<KtQueryResult *>(q->slot) : nullptr;
}

PgRenderListRecord *record() {
  return static_cast<PgRenderListRecord *>(g_pg->geometry_state.render_list_record);
}

KtPrim *group_of(std::initializer_list<KtPrim *> members) {
  _pref *l = list_of(members);
  KtPrim *g = KiPrimitiveCreateGroup(l);
  KiPrimitiveReferenceDestroy(l, 0);
  return g;
}
KtPrim *instance_of(std::initializer_list<KtPrim *> members) {
  _pref *l = list_of(members);
  KtPrim *i = KiPrimitiveCreateInstance(l);
  KiPrimitiveReferenceDestroy(l, 0);
  return i;
}

// The scene of a test: its input list and the primitives it owns, released at
// the end (the render lists go first, with the input list).
struct Scene {
  std::vector<KtPrim *> owned;
  _pref *input = nullptr;
  KtPrim *own(KtPrim *p) {
    owned.push_back(p);
    return p;
  }
  KtStatus use(_pref *list) {
    if (input) KiPrimitiveReferenceDestroy(input, 0);
    input = list;
    return KiPrimitiveListSet(list);
  }
  ~Scene() {
    KiPrimitiveListSet(nullptr);
    if (input) KiPrimitiveReferenceDestroy(input, 0);
    for (auto it = owned.rbegin(); it != owned.rend(); ++it) KiPrimitiveDestroy(*it);
  }
};

TEST_F(ListsTest, APolygonIsItsOwnRenderList) {
  Scene scene;
  meshtest::Mesh m(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_POLYGON), KI_PRIM_TYPE_POLYGON);
  m.vertex(0, 0, 0);
  m.vertex(1, 0, 0);
  m.vertex(0, 1, 0);
  m.face({0, 1, 2});
  KtPrim *poly = scene.own(m.p);
  ASSERT_EQ(scene.use(list_of({poly})), 0u);
  EXPECT_EQ(KiPrimitiveListGet(), scene.input);

  _pref *r = KiRenderPrimitiveListGet();
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r, scene.input);  // a list of its own
  EXPECT_EQ(in_order(r), std::vector<KtPrim *>{poly});
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(record()->render, r);
  EXPECT_EQ(record()->instances, nullptr);
  EXPECT_EQ(record()->extra, nullptr);
  EXPECT_EQ(KiRenderPrimitiveListRelease(), 0u);
  // The last use given back: the list is gone.
  EXPECT_EQ(record(), nullptr);
  EXPECT_EQ(result_of(KI_QUERY_CLASS_RENDER_LIST)->value, nullptr);
}

// Memory running out while the render list is made is reported, not taken for an
// empty list; nothing is left in use, and the next request makes the whole list.
TEST_F(ListsTest, AFetchThatRunsOutOfMemorySaysSo) {
  using ki::fault::Site;
  Scene scene;
  KtPrim *a = scene.own(triangle(0)), *b = scene.own(triangle(3));
  ASSERT_EQ(scene.use(list_of({a, b})), 0u);
  const auto runs = ki::fault::each_failure(Site::allocate, [&](std::uint64_t n) {
    SCOPED_TRACE(testing::Message() << "failing call " << n);
    _pref *list = nullptr;
    const KtStatus s = KiRenderPrimitiveListFetch(&list);
    ki::fault::disarm(Site::allocate);
    if (s != 0) {
      EXPECT_EQ(s, KI_STATUS_NO_MEMORY);
      EXPECT_EQ(list, nullptr);
      ASSERT_EQ(KiRenderPrimitiveListFetch(&list), 0u) << "made once memory is there";
    }
    EXPECT_EQ(in_order(list), (std::vector<KtPrim *>{a, b}));
    EXPECT_EQ(KiRenderPrimitiveListRelease(), 0u);
    EXPECT_EQ(record(), nullptr) << "the last use given back";
  });
  EXPECT_GT(runs, 0u);
  _pref *none = nullptr;
  EXPECT_EQ(KiRenderPrimitiveListFetch(nullptr), KI_STATUS_BAD_ARG);
  ASSERT_EQ(scene.use(nullptr), 0u);
  EXPECT_EQ(KiRenderPrimitiveListFetch(&none), 0u) << "an empty scene is no failure";
  EXPECT_EQ(none, nullptr);
  KiRenderPrimitiveListRelease();
}

TEST_F(ListsTest, GroupsFlattenAndInstancesAreNumberedForTheRenderList) {
  Scene scene;
  KtPrim *a = scene.own(triangle(0)), *b = scene.own(triangle(2)), *c = scene.own(triangle(4));
  KtPrim *g = scene.own(group_of({a, b}));
  KtPrim *i1 = scene.own(instance_of({c})), *i2 = scene.own(instance_of({c}));
  ASSERT_EQ(scene.use(list_of({g, i1, i2})), 0u);

  const std::vector<KtPrim *> r = in_order(KiRenderPrimitiveListGet());
  ASSERT_EQ(r.size(), 4u);
  // The group's members themselves, in order; the group is not in the list.
  EXPECT_EQ(r[0], a);
  EXPECT_EQ(r[1], b);
  for (int k = 2; k < 4; ++k) {
    ASSERT_NE(r[k], nullptr);
    EXPECT_EQ(pg_type(r[k]), KI_PRIM_TYPE_INSTANCE);
    EXPECT_TRUE(r[k]->flags & KI_PRIM_FLAG_FLATTENED);
    EXPECT_EQ(in_order(geomtest::get<_pref *>(r[k], KI_PRIM_PROPERTY_PREFS)), std::vector<KtPrim *>{c});
  }
  // Render-list instances are numbered from 2000000000.
  EXPECT_EQ(KiPrimitiveGetTag(r[2]), 2000000000u);
  EXPECT_EQ(KiPrimitiveGetTag(r[3]), 2000000001u);
  EXPECT_EQ(in_order(record()->instances), (std::vector<KtPrim *>{r[2], r[3]}));
  for (KtPrim *p : r) EXPECT_FALSE(p == g || p == i1 || p == i2);

  // A new input list drops the render list at once; the next one is made anew,
  // and its instances are numbered from the start again.
  ASSERT_EQ(scene.use(list_of({i2, a})), 0u);
  EXPECT_EQ(record(), nullptr);
  const std::vector<KtPrim *> again = in_order(KiRenderPrimitiveListGet());
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(pg_type(again[0]), KI_PRIM_TYPE_INSTANCE);
  EXPECT_EQ(KiPrimitiveGetTag(again[0]), 2000000000u);
  EXPECT_EQ(again[1], a);
  EXPECT_EQ(KiRenderPrimitiveListRelease(), 0u);
}

TEST(ListsTests, TheRenderListIsSharedAndReleasedWithItsLastUse) {
  for (KtBoolean contract : {KtBoolean(1), KtBoolean(0)}) {
    SCOPED_TRACE(contract);
    liststest::Kernel k;
    ASSERT_EQ(k.start_status, 0u);
    ASSERT_EQ(set_control(KI_CONTROL_CONTRACT_GEOMETRY, ki::data_bool(contract)), 0u);
    Scene scene;
    KtPrim *a = scene.own(triangle(0)), *c = scene.own(triangle(3));
    KtPrim *i = scene.own(instance_of({c}));
    ASSERT_EQ(scene.use(list_of({a, i})), 0u);
    _pref *first = KiRenderPrimitiveListGet();
    ASSERT_NE(first, nullptr);
    PgRenderListRecord *rec = record();
    // A second request shares the list: one more use, nothing made again.
    EXPECT_EQ(KiRenderPrimitiveListGet(), first);
    EXPECT_EQ(record(), rec);
    KtQueryResult *r = result_of(KI_QUERY_CLASS_RENDER_LIST);
    EXPECT_EQ(r->use_count, 2);
    EXPECT_EQ(KiRenderPrimitiveListRelease(), 0u);
    EXPECT_EQ(r->use_count, 1);
    EXPECT_EQ(record(), rec);
    EXPECT_EQ(KiRenderPrimitiveListRelease(), 0u);
    if (contract) {
      EXPECT_EQ(r->value, nullptr);
      EXPECT_EQ(record(), nullptr);
    } else {
      // The list stays for the life of the state, whatever is given back.
      EXPECT_EQ(KiRenderPrimitiveListRelease(), 0u);
      EXPECT_EQ(KiRenderPrimitiveListRelease(), 0u);
      EXPECT_EQ(r->use_count, 1);
      EXPECT_EQ(r->value, rec);
      EXPECT_EQ(KiRenderPrimitiveListGet(), first);
    }
  }
}

TEST_F(ListsTest, AShadowPassGetsTheRenderListsShadowCasters) {
  Scene scene;
  KtPrim *a = scene.own(triangle(0)), *b = scene.own(triangle(2));
  ASSERT_EQ(KiPrimitiveSetShadowCast(b, 0), 0u);
  ASSERT_EQ(scene.use(list_of({a, b, a})), 0u);
  ASSERT_EQ(KiGeometryStateSetContext(nullptr, KI_GEOMETRY_CONTEXT_SHADOW), 0u);
  EXPECT_EQ(in_order(KiRenderPrimitiveListGet()), (std::vector<KtPrim *>{a, a}));
  EXPECT_EQ(in_order(KiRenderPrimitiveListGet()), (std::vector<KtPrim *>{a, a}));
  // The shadow list holds one use of the render list.
  EXPECT_EQ(result_of(KI_QUERY_CLASS_SHADOW_LIST)->use_count, 2);
  EXPECT_EQ(result_of(KI_QUERY_CLASS_RENDER_LIST)->use_count, 1);
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(in_order(record()->render), (std::vector<KtPrim *>{a, b, a}));

  ASSERT_EQ(KiGeometryStateSetContext(nullptr, nullptr), 0u);
  EXPECT_EQ(in_order(KiRenderPrimitiveListGet()), (std::vector<KtPrim *>{a, b, a}));
  EXPECT_EQ(KiRenderPrimitiveListRelease(), 0u);
  ASSERT_EQ(KiGeometryStateSetContext(nullptr, KI_GEOMETRY_CONTEXT_SHADOW), 0u);
  EXPECT_EQ(KiRenderPrimitiveListRelease(), 0u);
  EXPECT_NE(record(), nullptr);
  // The shadow list's last use takes the render list's with it.
  EXPECT_EQ(KiRenderPrimitiveListRelease(), 0u);
  EXPECT_EQ(result_of(KI_QUERY_CLASS_SHADOW_LIST)->value, nullptr);
  EXPECT_EQ(record(), nullptr);
  ASSERT_EQ(KiGeometryStateSetContext(nullptr, nullptr), 0u);
}

KtPrim *g_vetoed = nullptr;
KtStatus veto(KtPrim *p) { return p == g_vetoed ? 1 : 0; }

TEST_F(ListsTest, EntriesThatExpandToNothingLeaveTheListInOrder) {
  Scene scene;
  KtPrim *a = scene.own(triangle(0)), *b = scene.own(triangle(1)), *c = scene.own(triangle(2)),
         *d = scene.own(triangle(3)), *x = scene.own(triangle(4));
  KtPrim *filtered = scene.own(instance_of({x}));
  KtPrim *g = scene.own(group_of({c, d}));
  g_vetoed = filtered;
  ASSERT_EQ(KiCallBackSet(KI_CB_GEOMETRY_EXPANSION_VETO, as_func(veto)), 0u);
  ASSERT_EQ(scene.use(list_of({a, filtered, b, g})), 0u);
  EXPECT_EQ(in_order(KiRenderPrimitiveListGet()), (std::vector<KtPrim *>{a, b, c, d}));
  EXPECT_EQ(record()->instances, nullptr);
  EXPECT_EQ(KiRenderPrimitiveListRelease(), 0u);
  KiCallBackSet(KI_CB_GEOMETRY_EXPANSION_VETO, nullptr);
}

TEST_F(ListsTest, TemporariesAreProtectedWhileTheRenderListExists) {
  Scene scene;
  KtPrim *t = scene.own(triangle(0));
  t->flags |= KI_PRIM_FLAG_TEMPORARY;
  KtPrim *u = scene.own(triangle(5));
  KtPrim *g = scene.own(group_of({u}));
  // The group itself takes the transform (not its members).
  ASSERT_EQ(set_control(KI_CTL_XFORM_GROUP_MEMBERS, ki::data_bool(1)), 0u);
  KtTransform move = liststest::translation(0, 0, 7);
  ASSERT_EQ(KiPrimitiveSetTransform(g, move), 0u);
  KiTransformDestroy(move);
  ASSERT_EQ(scene.use(list_of({t, g})), 0u);

  const std::vector<KtPrim *> r = in_order(KiRenderPrimitiveListGet());
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], t);
  KtPrim *moved = r[1];
  ASSERT_NE(moved, u);  // a copy of the member in the scene's space
  EXPECT_EQ(meshtest::vertices(moved).size(), 3u);
  EXPECT_FLOAT_EQ((meshtest::vert_get<F3>(moved, meshtest::vertices(moved)[0], KI_VERT_PROPERTY_WORLD)[2]), 7.0f);
  // Neither temporary is marked while the list exists: contracting a list of them
  // destroys nothing.
  EXPECT_FALSE(t->flags & KI_PRIM_FLAG_TEMPORARY);
  EXPECT_FALSE(moved->flags & KI_PRIM_FLAG_TEMPORARY);
  EXPECT_EQ(in_order(record()->unflagged_input), std::vector<KtPrim *>{t});
  EXPECT_EQ(in_order(record()->unflagged_render), std::vector<KtPrim *>{moved});
  EXPECT_EQ(KiPrimitiveReferenceContract(list_of({t, moved})), 0u);
  EXPECT_EQ(in_order(record()->render), r);
  // With the list gone, the input's temporary is marked again (and kept); the
  // render list's own went with it.
  EXPECT_EQ(KiRenderPrimitiveListRelease(), 0u);
  EXPECT_EQ(record(), nullptr);
  EXPECT_TRUE(t->flags & KI_PRIM_FLAG_TEMPORARY);
  EXPECT_EQ(meshtest::vertices(t).size(), 3u);
  t->flags &= ~KI_PRIM_FLAG_TEMPORARY;
}

// A procedural class that counts the copies and destructions of its primitives.
int g_copies = 0, g_destroyed = 0;
void *count_copy(KtPrim *, void *data) {
  ++g_copies;
  return data;
}
KtStatus count_destroy(KtPrim *, void *) {
  ++g_destroyed;
  return 0;
}

// A procedural class that counts the copies and destructions of its primitives
// (the counts start at 0), and a group of one of its primitives under a move.
KtProceduralClass *counted_class() {
  KtProceduralClass *counted = KiProceduralClassCreate();
  KiProceduralClassSetCallBack(counted, KI_PROC_CB_COPY, as_func(count_copy));
  KiProceduralClassSetCallBack(counted, KI_PROC_CB_DESTROY, as_func(count_destroy));
  g_copies = g_destroyed = 0;
  return counted;
}
KtPrim *moved_group_of(KtPrim *member) {
  KtPrim *g = group_of({member});
  EXPECT_EQ(set_control(KI_CTL_XFORM_GROUP_MEMBERS, ki::data_bool(1)), 0u);
  KtTransform move = liststest::translation(1, 0, 0);
  EXPECT_EQ(KiPrimitiveSetTransform(g, move), 0u);
  KiTransformDestroy(move);
  return g;
}

TEST_F(ListsTest, RefreshingTheRenderListReleasesWhatItMade) {
  KtProceduralClass *counted = counted_class();
  {
    Scene scene;
    KtPrim *c = scene.own(triangle(0));
    KtPrim *i = scene.own(instance_of({c}));
    KtPrim *u = scene.own(KiPrimitiveCreateProcedural(counted, nullptr));
    KtPrim *g = scene.own(moved_group_of(u));
    ASSERT_EQ(scene.use(list_of({i, g})), 0u);

    const std::vector<KtPrim *> r = in_order(KiRenderPrimitiveListGet());
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(pg_type(r[1]), KI_PRIM_TYPE_PROCEDURAL);
    EXPECT_EQ(g_copies, 1);
    // Every later request makes the lists again to refresh the instances'
    // materials; what it made goes again at once.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(in_order(KiRenderPrimitiveListGet()), r);
    EXPECT_EQ(g_copies, 4);
    EXPECT_EQ(g_destroyed, 3);
    // Kept as it is: no refresh.
    ASSERT_EQ(KiGeometryStateSetContext(nullptr, KI_GEOMETRY_CONTEXT_KEEP), 0u);
    EXPECT_EQ(in_order(KiRenderPrimitiveListGet()), r);
    EXPECT_EQ(g_copies, 4);
    ASSERT_EQ(KiGeometryStateSetContext(nullptr, nullptr), 0u);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(KiRenderPrimitiveListRelease(), 0u);
    EXPECT_EQ(record(), nullptr);
    EXPECT_EQ(g_destroyed, 4);
  }
  KiProceduralClassDestroy(counted);
}

// A render list without instances is made again at every later request too.
TEST_F(ListsTest, ListsWithoutInstancesAreMadeAgainAtEveryRequest) {
  KtProceduralClass *counted = counted_class();
  {
    Scene scene;
    KtPrim *u = scene.own(KiPrimitiveCreateProcedural(counted, nullptr));
    KtPrim *g = scene.own(moved_group_of(u));
    ASSERT_EQ(scene.use(list_of({g})), 0u);
    const std::vector<KtPrim *> r = in_order(KiRenderPrimitiveListGet());
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(record()->instances, nullptr);
    EXPECT_EQ(g_copies, 1);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(in_order(KiRenderPrimitiveListGet()), r);
    EXPECT_EQ(g_copies, 4);
    EXPECT_EQ(g_destroyed, 3);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(KiRenderPrimitiveListRelease(), 0u);
  }
  KiProceduralClassDestroy(counted);
}

TEST_F(ListsTest, RefreshedInstancesTakeTheMaterialsOfTheirMembers) {
  // The material is the shading module's property; declared here in its place.
  ASSERT_EQ(KiPrimitiveDeclareProperty("kishader:material:271", KI_TYPE_POINTER, 1), KI_PRIM_PROPERTY_MATERIAL);
  int m1 = 1, m2 = 2;
  Scene scene;
  KtPrim *c = scene.own(triangle(0));
  ASSERT_EQ(geomtest::set(c, KI_PRIM_PROPERTY_MATERIAL, static_cast<void *>(&m1)), 0u);
  KtPrim *i = scene.own(instance_of({c}));
  ASSERT_EQ(set_control(KI_CONTROL_GROUP_PRIMITIVE_TAG_SHARE, ki::data_bool(1)), 0u);
  ASSERT_EQ(scene.use(list_of({i})), 0u);
  const std::vector<KtPrim *> r = in_order(KiRenderPrimitiveListGet());
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(geomtest::get<void *>(r[0], KI_PRIM_PROPERTY_MATERIAL), &m1);
  ASSERT_EQ(geomtest::set(c, KI_PRIM_PROPERTY_MATERIAL, static_cast<void *>(&m2)), 0u);
  EXPECT_EQ(in_order(KiRenderPrimitiveListGet()), r);
  EXPECT_EQ(geomtest::get<void *>(r[0], KI_PRIM_PROPERTY_MATERIAL), &m2);
  EXPECT_EQ(KiRenderPrimitiveListRelease(), 0u);
  EXPECT_EQ(KiRenderPrimitiveListRelease(), 0u);
}

TEST_F(ListsTest, AnInputListWithAnEmptyEntryIsRefused) {
  Scene scene;
  KtPrim *a = scene.own(triangle(0));
  ASSERT_EQ(scene.use(list_of({a})), 0u);
  _pref *holed = list_of({a, nullptr});
  kitest::DiagnosticCapture diags;
  EXPECT_EQ(KiPrimitiveListSet(holed), KI_STATUS_BAD_ARG);
  ASSERT_TRUE(diags.has(KI_DIAG_GEOM_LIST_EMPTY_ENTRY));
  EXPECT_EQ(diags.numbered(KI_DIAG_GEOM_LIST_EMPTY_ENTRY)[0].status, KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiPrimitiveListGet(), scene.input);
  KiPrimitiveReferenceDestroy(holed, 0);
  // Without an input list there is no render list (the request still counts).
  ASSERT_EQ(scene.use(nullptr), 0u);
  EXPECT_EQ(KiPrimitiveListGet(), nullptr);
  EXPECT_EQ(KiRenderPrimitiveListGet(), nullptr);
  EXPECT_EQ(KiRenderPrimitiveListRelease(), 0u);
}

TEST_F(ListsTest, ListsAreMadeAndExpandedInTheirOrder) {
  KtPrim *a = triangle(0), *b = triangle(1), *c = triangle(2);
  KtPrim *array[] = {a, nullptr, b, c};
  _pref *l = KiPrimitiveListCreate(4, array);
  EXPECT_EQ(in_order(l), (std::vector<KtPrim *>{a, b, c}));
  KtPrim *none[] = {nullptr, nullptr};
  EXPECT_EQ(KiPrimitiveListCreate(2, none), nullptr);
  EXPECT_EQ(KiPrimitiveListCreate(0, array), nullptr);
  // Base geometry of each entry, the handle node's first.
  _pref *base = KiPrimitiveListExpandBase(l, nullptr, 0);
  EXPECT_EQ(in_order(base), (std::vector<KtPrim *>{c, a, b}));
  EXPECT_EQ(KiPrimitiveListExpandBase(nullptr, nullptr, 0), nullptr);
  KiPrimitiveReferenceDestroy(base, 0);
  KiPrimitiveReferenceDestroy(l, 0);
  for (KtPrim *p : {a, b, c}) KiPrimitiveDestroy(p);
  // The module answers the list functions by id.
  EXPECT_EQ(KiCallBackGet(KI_CB_GEOMETRY_LIST_CREATE), as_func(KiPrimitiveListCreate));
  EXPECT_EQ(KiCallBackGet(KI_CB_GEOMETRY_LIST_GET), as_func(KiPrimitiveListGet));
  EXPECT_EQ(KiCallBackGet(KI_CB_GEOMETRY_LIST_SET), as_func(KiPrimitiveListSet));
  EXPECT_EQ(KiCallBackGet(KI_CB_GEOMETRY_RENDER_LIST_GET), as_func(KiRenderPrimitiveListGet));
  EXPECT_EQ(KiCallBackGet(KI_CB_GEOMETRY_RENDER_LIST_RELEASE), as_func(KiRenderPrimitiveListRelease));
  EXPECT_EQ(KiCallBackGet(KI_CB_GEOMETRY_LIST_EXPAND_BASE), as_func(KiPrimitiveListExpandBase));
  EXPECT_EQ(KiCallBackGet(KI_CB_GEOMETRY_CREATE_PROC_GEOM), as_func(KiPrimitiveCreateProcGeom));
}

TEST_F(ListsTest, SceneBoundsOfAShadowPassComeFromTheRenderListOnce) {
  Scene scene;
  KtPrim *a = scene.own(triangle(0)), *b = scene.own(triangle(4));
  KtPrim *g = scene.own(group_of({a, b}));
  ASSERT_EQ(scene.use(list_of({g})), 0u);
  ASSERT_EQ(KiGeometryStateSetContext(nullptr, KI_GEOMETRY_CONTEXT_SHADOW), 0u);
  KtFloat box[6];
  ASSERT_EQ(KiBoundsGet(box), 0u);
  EXPECT_EQ(std::vector<KtFloat>(box, box + 6), (std::vector<KtFloat>{0, 5, 0, 1, 0, 0}));
  // The render list was given back.
  EXPECT_EQ(record(), nullptr);
  // Computed once: a change of the geometry is not seen until the bounds are reset,
  // and not while they are locked.
  const KtFloat far_box[6] = {-9, 9, -9, 9, -9, 9};
  ASSERT_EQ(geomtest::set(b, KI_PRIM_PROPERTY_BOUNDS, far_box), 0u);
  ASSERT_EQ(KiBoundsGet(box), 0u);
  EXPECT_EQ(box[1], 5.0f);
  ASSERT_EQ(KsBoundsLock(1), 0u);
  ASSERT_EQ(KiBoundsReset(), 0u);
  ASSERT_EQ(KiBoundsGet(box), 0u);
  EXPECT_EQ(box[1], 5.0f);
  ASSERT_EQ(KsBoundsLock(0), 0u);
  ASSERT_EQ(KiBoundsReset(), 0u);
  ASSERT_EQ(KiBoundsGet(box), 0u);
  EXPECT_EQ(box[0], -9.0f);
  EXPECT_EQ(box[1], 9.0f);
  ASSERT_EQ(KiGeometryStateSetContext(nullptr, nullptr), 0u);
}

}  // namespace
