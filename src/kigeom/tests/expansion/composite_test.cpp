// Groups and instances, the handing down of materials and texture spaces, the
// instances made for render lists, and the bounds of primitives and the scene.

#include "expand_test.h"

using namespace expandtest;
using meshtest::Mesh;

namespace {

// The shading module declares the material and texture-space properties; these
// tests declare them the same way.
void declare_shading_properties() {
  ASSERT_EQ(KiPrimitiveDeclareProperty("kishader:material:15", KI_TYPE_POINTER, 1), KI_PRIM_PROPERTY_MATERIAL);
  ASSERT_EQ(KiPrimitiveDeclareProperty("kishader:texspace:16", KI_TYPE_POINTER, 1), KI_PRIM_PROPERTY_TEXSPACE);
}

void *material_of(KtPrim *p) {
  if (KiContentsFindOffset(p->contents, KI_PRIM_PROPERTY_MATERIAL) < 0) return nullptr;
  return geomtest::get<void *>(p, KI_PRIM_PROPERTY_MATERIAL);
}

KtPrim *make(KtPrim *(*create)(_pref *), std::initializer_list<KtPrim *> members) {
  _pref *l = list_of(members);
  KtPrim *c = create(l);
  KiPrimitiveReferenceDestroy(l, 0);
  return c;
}

TEST_F(ExpandTest, CompositesHoldTheirMembersInOrder) {
  Mesh a = two_triangles(), b = two_triangles();
  KtPrim *g = make(KiPrimitiveCreateGroup, {a.p, b.p});
  KtPrim *i = make(KiPrimitiveCreateInstance, {b.p, a.p});
  EXPECT_EQ(pg_type(g), KI_PRIM_TYPE_GROUP);
  EXPECT_EQ(pg_type(i), KI_PRIM_TYPE_INSTANCE);
  EXPECT_EQ(prims(geomtest::get<_pref *>(g, KI_PRIM_PROPERTY_PREFS)), (std::vector<KtPrim *>{a.p, b.p}));
  EXPECT_EQ(prims(geomtest::get<_pref *>(i, KI_PRIM_PROPERTY_PREFS)), (std::vector<KtPrim *>{b.p, a.p}));
  // An untransformed group expands to its members themselves.
  _pref *r = KiPrimitiveExpand(g, nullptr, 0);
  EXPECT_EQ(prims(r), (std::vector<KtPrim *>{a.p, b.p}));
  KiPrimitiveReferenceDestroy(r, 0);
  // An instance without members expands to one empty entry.
  KtPrim *empty = KiPrimitiveCreateInstance(nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(geomtest::get<_pref *>(empty, KI_PRIM_PROPERTY_PREFS), nullptr);
  r = KiPrimitiveExpand(empty, nullptr, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->next, r);
  EXPECT_EQ(r->datum, nullptr);
  KiPrimitiveReferenceDestroy(r, 0);
  for (KtPrim *p : {g, i, empty, a.p, b.p}) KiPrimitiveDestroy(p);
}

// A transformed instance (and a group holding its own transform) bake the
// transform into world-space copies of their polygonal members.
TEST_F(ExpandTest, TransformedCompositesGiveWorldSpaceMembers) {
  Mesh a = two_triangles();
  KtTransform t = translation(5, 0, 0);
  KtPrim *inst = make(KiPrimitiveCreateInstance, {a.p});
  KtPrim *group = make(KiPrimitiveCreateGroup, {a.p});
  ASSERT_EQ(KiPrimitiveSetTransform(inst, t), 0u);
  ASSERT_EQ(set_control_bool(KI_CTL_XFORM_GROUP_MEMBERS, 1), 0u);  // the group itself holds it
  ASSERT_EQ(KiPrimitiveSetTransform(group, t), 0u);
  ASSERT_EQ(set_control_bool(KI_CTL_XFORM_GROUP_MEMBERS, 0), 0u);
  ASSERT_EQ(KiPrimitiveGetTransform(a.p), nullptr);
  for (KtPrim *c : {inst, group}) {
    _pref *r = KiPrimitiveExpand(c, nullptr, 0);
    ASSERT_EQ(prims(r).size(), 1u);
    KtPrim *q = prims(r)[0];
    EXPECT_NE(q, a.p);
    EXPECT_FALSE(q->flags & KI_PRIM_FLAG_TRANSFORMED);
    const auto vs = meshtest::vertices(q);
    ASSERT_EQ(vs.size(), 4u);
    EXPECT_FLOAT_EQ(world(q, vs[1])[0], 6.0f);
    release(r);
  }
  EXPECT_FLOAT_EQ(world(a.p, a.v[1])[0], 1.0f);
  for (KtPrim *p : {inst, group, a.p}) KiPrimitiveDestroy(p);
  KiTransformDestroy(t);
}

TEST_F(ExpandTest, GroupMemberOfAnInstanceIsCopiedAsAnInstanceSharingItsMembers) {
  Mesh a = two_triangles();
  KtPrim *group = make(KiPrimitiveCreateGroup, {a.p});
  KtPrim *inst = make(KiPrimitiveCreateInstance, {group});
  _pref *r = KiPrimitiveExpand(inst, nullptr, 0);
  ASSERT_EQ(prims(r).size(), 1u);
  KtPrim *copy = prims(r)[0];
  EXPECT_NE(copy, group);
  EXPECT_EQ(pg_type(copy), KI_PRIM_TYPE_INSTANCE);
  EXPECT_EQ(prims(geomtest::get<_pref *>(copy, KI_PRIM_PROPERTY_PREFS)), std::vector<KtPrim *>{a.p});
  release(r);
  for (KtPrim *p : {inst, group, a.p}) KiPrimitiveDestroy(p);
}

// Material passing of instance expansion: flags 0x400 and 0x800 (control 0x20009
// cleared so that only the flags given count).
TEST_F(ExpandTest, InstanceHandsDownItsMaterialPerFlags) {
  declare_shading_properties();
  ASSERT_EQ(set_control_bits(KI_CONTROL_EXPANSION_FLAGS, 0), 0u);
  int own_material = 0, composite_material = 0;
  void *const own = &own_material, *const handed = &composite_material;
  struct Case {
    KtNat32 flags;
    bool member_has_own;
    void *expected;
  } const cases[] = {
      {0, false, nullptr},
      {0, true, own},
      {KI_EXPAND_PASS_MATERIAL, false, handed},
      {KI_EXPAND_PASS_MATERIAL, true, own},
      {KI_EXPAND_REPLACE_MATERIAL, true, handed},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags << " own " << c.member_has_own);
    Mesh a = two_triangles();
    if (c.member_has_own) {
      ASSERT_EQ(geomtest::set(a.p, KI_PRIM_PROPERTY_MATERIAL, own), 0u);
    }
    KtPrim *inst = make(KiPrimitiveCreateInstance, {a.p});
    ASSERT_EQ(geomtest::set(inst, KI_PRIM_PROPERTY_MATERIAL, handed), 0u);
    _pref *r = KiPrimitiveExpand(inst, nullptr, c.flags);
    ASSERT_EQ(prims(r).size(), 1u);
    EXPECT_EQ(material_of(prims(r)[0]), c.expected);
    release(r);
    for (KtPrim *p : {inst, a.p}) KiPrimitiveDestroy(p);
  }
}

// Instances for render lists: numbered from 2000000000, flattened, holding the
// member; the member's own material wins unless 0x800 says otherwise.
TEST_F(ExpandTest, RenderListInstancesAreNumberedAndTakeMaterials) {
  declare_shading_properties();
  int own_material = 0, handed_material = 0;
  Mesh a = two_triangles(), b = two_triangles();
  ASSERT_EQ(geomtest::set(a.p, KI_PRIM_PROPERTY_MATERIAL, static_cast<void *>(&own_material)), 0u);
  // b's contents hold the property, without a value.
  ASSERT_EQ(KiPrimitiveSetContents(b.p, KiContentsUnion(b.p->contents, 1, std::array<KtNat32, 1>{KI_PRIM_PROPERTY_MATERIAL}.data())), 0u);
  KtTransform t = translation(0, 0, 1);
  _pref *members = list_of({a.p, b.p});
  PgRenderTags tags{};
  _pref *r = ks_pg_create_instances_from_pref(members, t, &handed_material, nullptr, 0, nullptr, 0, &tags);
  auto got = prims(r);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(KiPrimitiveGetTag(got[0]), 2000000000u);
  EXPECT_EQ(KiPrimitiveGetTag(got[1]), 2000000001u);
  for (KtPrim *q : got) {
    EXPECT_EQ(pg_type(q), KI_PRIM_TYPE_INSTANCE);
    EXPECT_TRUE(q->flags & KI_PRIM_FLAG_FLATTENED);
    EXPECT_EQ(KiPrimitiveGetTransform(q), t);
  }
  EXPECT_EQ(prims(geomtest::get<_pref *>(got[0], KI_PRIM_PROPERTY_PREFS)), std::vector<KtPrim *>{a.p});
  EXPECT_EQ(material_of(got[0]), &own_material);
  EXPECT_EQ(material_of(got[1]), nullptr);  // b has the property but no material
  KiPrimitiveReferenceDestroy(r, 1);
  // With 0x800 the handed-down material wins; the numbering goes on.
  r = ks_pg_create_instances_from_pref(members, nullptr, &handed_material, nullptr, KI_EXPAND_REPLACE_MATERIAL,
                                       nullptr, 0, &tags);
  got = prims(r);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(KiPrimitiveGetTag(got[0]), 2000000002u);
  EXPECT_EQ(material_of(got[0]), &handed_material);
  EXPECT_EQ(material_of(got[1]), &handed_material);
  EXPECT_EQ(KiPrimitiveGetTransform(got[0]), nullptr);
  KiPrimitiveReferenceDestroy(r, 1);
  KiPrimitiveReferenceDestroy(members, 0);
  for (KtPrim *p : {a.p, b.p}) KiPrimitiveDestroy(p);
  KiTransformDestroy(t);
}

// Flattening: nested instances combine their transforms into one instance per
// leaf; groups vanish; a polygon passes through as itself.
TEST_F(ExpandTest, FlatteningMakesOneInstancePerLeaf) {
  Mesh a = two_triangles(), b = two_triangles();
  KtTransform inner_t = translation(1, 0, 0), outer_t = translation(0, 10, 0);
  KtPrim *inner = make(KiPrimitiveCreateInstance, {a.p});
  KiPrimitiveSetTransform(inner, inner_t);
  KtPrim *outer = make(KiPrimitiveCreateInstance, {inner});
  KiPrimitiveSetTransform(outer, outer_t);
  KtPrim *group = make(KiPrimitiveCreateGroup, {outer, b.p});

  _pref *r = KiPrimitiveExpand(group, nullptr, KI_EXPAND_FLATTEN);
  auto got = prims(r);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], b.p);
  KtPrim *leaf = got[0];
  ASSERT_EQ(pg_type(leaf), KI_PRIM_TYPE_INSTANCE);
  EXPECT_TRUE(leaf->flags & KI_PRIM_FLAG_FLATTENED);
  EXPECT_EQ(prims(geomtest::get<_pref *>(leaf, KI_PRIM_PROPERTY_PREFS)), std::vector<KtPrim *>{a.p});
  // The leaf's transform moves by both: its expansion is the mesh at (1, 10, 0).
  _pref *baked = KiPrimitiveExpand(leaf, nullptr, 0);
  ASSERT_EQ(prims(baked).size(), 1u);
  KtPrim *q = prims(baked)[0];
  const F3 corner = world(q, meshtest::vertices(q)[0]);
  EXPECT_FLOAT_EQ(corner[0], 1.0f);
  EXPECT_FLOAT_EQ(corner[1], 10.0f);
  release(baked);
  KiPrimitiveDestroy(leaf);
  KiPrimitiveReferenceDestroy(r, 0);
  EXPECT_EQ(ks_pg_release_expansion_transforms(), 0u);
  // A group without members gives nothing to flatten.
  KtPrim *empty = KiPrimitiveCreateGroup(nullptr);
  _pref *none = KiPrimitiveExpand(empty, nullptr, KI_EXPAND_FLATTEN);
  for (KtPrim *p : prims(none)) EXPECT_EQ(p, nullptr);
  KiPrimitiveReferenceDestroy(none, 0);
  for (KtPrim *p : {empty, group, outer, inner, a.p, b.p}) KiPrimitiveDestroy(p);
  KiTransformDestroy(inner_t);
  KiTransformDestroy(outer_t);
}

/* ---- bounds ------------------------------------------------------------------------------------------------- */

KtPrim *boxed(const std::array<KtFloat, 6> &b) {
  KtPrim *p = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_MESH), KI_PRIM_TYPE_MESH);
  EXPECT_EQ(KiPrimitiveSetBounds(p, b.data()), 0u);
  return p;
}

TEST_F(ExpandTest, SceneBoundsAreTheUnionAndStayUntilReset) {
  KtPrim *a = boxed({0, 1, 0, 1, 0, 1}), *b = boxed({2, 3, -1, 0, 5, 6});
  _pref *scene = list_of({a, b});
  ASSERT_EQ(KiGeometryStateSetInputList(nullptr, scene), 0u);
  KtFloat box[6];
  ASSERT_EQ(KiBoundsGet(box), 0u);
  EXPECT_EQ((std::array<KtFloat, 6>{box[0], box[1], box[2], box[3], box[4], box[5]}),
            (std::array<KtFloat, 6>{0, 3, -1, 1, 0, 6}));
  // Computed once: a change that does not invalidate is not seen.
  const std::array<KtFloat, 6> far{-9, 9, -9, 9, -9, 9};
  geomtest::set(a, KI_PRIM_PROPERTY_BOUNDS, far);
  ASSERT_EQ(KiBoundsGet(box), 0u);
  EXPECT_EQ(box[0], 0.0f);
  // Locked, a reset leaves the box; unlocked, the next get computes it again.
  ASSERT_EQ(KsBoundsLock(1), 0u);
  ASSERT_EQ(KiBoundsReset(), 0u);
  ASSERT_EQ(KiBoundsGet(box), 0u);
  EXPECT_EQ(box[0], 0.0f);
  ASSERT_EQ(KsBoundsLock(0), 0u);
  using Reset = KtStatus (*)(void);
  auto reset = reinterpret_cast<Reset>(KiCallBackGet(KI_CB_GEOMETRY_BOUNDS_RESET));
  ASSERT_NE(reset, nullptr);
  ASSERT_EQ(reset(), 0u);
  ASSERT_EQ(KiBoundsGet(box), 0u);
  EXPECT_EQ(box[0], -9.0f);
  EXPECT_EQ(box[5], 9.0f);
  // KiBoundsSet stands until the next invalidation.
  const KtFloat set[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(KiBoundsSet(set), 0u);
  ASSERT_EQ(KiBoundsGet(box), 0u);
  EXPECT_EQ(box[2], 3.0f);
  // Without a list the stored box comes back with a warning.
  ASSERT_EQ(KiGeometryStateSetInputList(nullptr, nullptr), 0u);
  ASSERT_EQ(KiPrimitiveSetBounds(b, set), 0u);  // invalidates
  EXPECT_EQ(KiBoundsGet(box), KI_STATUS_BAD_ARG);
  EXPECT_EQ(box[2], 3.0f);
  KiPrimitiveReferenceDestroy(scene, 0);
  for (KtPrim *p : {a, b}) KiPrimitiveDestroy(p);
}

TEST_F(ExpandTest, CompositeAndTransformedBounds) {
  KtPrim *a = boxed({0, 1, 0, 1, 0, 1}), *b = boxed({2, 3, -1, 0, 5, 6});
  KtTransform t = translation(10, 0, 0);
  KiPrimitiveSetTransform(b, t);
  KtPrim *g = make(KiPrimitiveCreateGroup, {a, b});
  KtFloat box[6];
  ASSERT_EQ(KiPrimitiveGetBounds(g, box), 0u);
  EXPECT_EQ(box[0], 0.0f);
  EXPECT_EQ(box[1], 13.0f);  // b's box moved by its transform
  EXPECT_EQ(box[4], 0.0f);
  EXPECT_EQ(box[5], 6.0f);
  EXPECT_EQ(KiPrimitiveGetBounds(nullptr, box), 0x10u);
  EXPECT_EQ(KiPrimitiveGetBounds(g, nullptr), 0x10u);
  EXPECT_EQ(KiPrimitiveSetBounds(nullptr, box), 0x10u);
  KtPrim *empty = KiPrimitiveCreateGroup(nullptr);
  EXPECT_EQ(ks_pg_composite_get_bounds(empty, box), KI_STATUS_BAD_ARG);
  EXPECT_EQ(box[1], 0.0f);
  for (KtPrim *p : {g, empty, a, b}) KiPrimitiveDestroy(p);
  KiTransformDestroy(t);
}

KtStatus class_bounds(KtPrim *p, void *) {
  const std::array<KtFloat, 6> b{-1, 1, -2, 2, -3, 3};
  return geomtest::set(p, KI_PRIM_PROPERTY_BOUNDS, b);
}

TEST_F(ExpandTest, ProceduralBoundsComeFromTheClass) {
  KtProceduralClass *cls = KiProceduralClassCreate();
  KiProceduralClassSetCallBack(cls, KI_PROC_CB_BOUNDS, ki::as_func(class_bounds));
  KtPrim *p = KiPrimitiveCreateProcedural(cls, nullptr);
  KtFloat box[6];
  ASSERT_EQ(KiPrimitiveGetBounds(p, box), 0u);
  EXPECT_EQ(box[5], 3.0f);
  KiPrimitiveDestroy(p);
  KiProceduralClassDestroy(cls);
}

}  // namespace
