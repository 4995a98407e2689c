// Composites that contain themselves and composites nested far deeper than a
// call stack could follow: every walk over members (bounds, the flag setters,
// material and texture-space passing, flattening) ends, skips the member that
// closes a cycle and says so with 0x20000012.

#include "expand_test.h"

using namespace expandtest;
using meshtest::Mesh;

namespace {

constexpr KtStatus kBadArg = KI_STATUS_BAD_ARG;  // 0x20000012

KtPrim *group_of(std::initializer_list<KtPrim *> members) {
  _pref *l = list_of(members);
  KtPrim *g = KiPrimitiveCreateGroup(l);
  KiPrimitiveReferenceDestroy(l, 0);
  return g;
}

// Two triangles over the unit square, their stored bounds computed.
Mesh boxed_mesh() {
  Mesh m = two_triangles();
  EXPECT_EQ(KiPrimitiveResetProperty(m.p, KI_PRIM_PROPERTY_BOUNDS), 0u);
  return m;
}

// Appends the member to the composite's own list.
void add_member(KtPrim *c, KtPrim *member) {
  _pref *list = geomtest::get<_pref *>(c, KI_PRIM_PROPERTY_PREFS);
  list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(member));
  ASSERT_EQ(geomtest::set(c, KI_PRIM_PROPERTY_PREFS, list), 0u);
}

// Three cycles round a mesh: a group in itself, two groups in each other, and a
// group holding an instance that holds the group. The mesh is reached from every
// composite.
struct Cycles {
  Mesh mesh = boxed_mesh();
  KtPrim *self = nullptr, *a = nullptr, *b = nullptr, *outer = nullptr, *inst = nullptr;

  Cycles() {
    self = group_of({mesh.p});
    add_member(self, self);
    a = group_of({mesh.p});
    b = group_of({a});
    add_member(a, b);
    outer = group_of({mesh.p});
    inst = KiPrimitiveCreateInstance(nullptr);
    add_member(inst, outer);
    add_member(outer, inst);
  }
  ~Cycles() {
    for (KtPrim *p : {self, a, b, outer, inst}) KiPrimitiveDestroy(p);
    KiPrimitiveDestroy(mesh.p);
  }
  std::vector<KtPrim *> composites() const { return {self, a, b, outer}; }
};

void declare_shading_properties() {
  ASSERT_EQ(KiPrimitiveDeclareProperty("kishader:material:15", KI_TYPE_POINTER, 1), KI_PRIM_PROPERTY_MATERIAL);
  ASSERT_EQ(KiPrimitiveDeclareProperty("kishader:texspace:16", KI_TYPE_POINTER, 1), KI_PRIM_PROPERTY_TEXSPACE);
}

void *pointer_of(KtPrim *p, KtNat32 code) {
  if (KiContentsFindOffset(p->contents, code) < 0) return nullptr;
  return geomtest::get<void *>(p, code);
}

const float kMeshBox[6] = {0, 1, 0, 1, 0, 0};

void expect_box(const KtFloat *box, const float (&want)[6]) {
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(box[i], want[i]) << i;
}

TEST_F(ExpandTest, BoundsOfCompositesContainingThemselvesSkipTheClosingMember) {
  Cycles c;
  for (KtPrim *g : c.composites()) {
    SCOPED_TRACE(testing::Message() << "composite " << g);
    KtFloat box[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(KiPrimitiveGetBounds(g, box), kBadArg);
    expect_box(box, kMeshBox);
    // The bounds default of a group reports the same.
    _data v = ki::data_none();
    EXPECT_EQ(KiPrimitiveGetProperty(g, KI_PRIM_PROPERTY_BOUNDS, &v), kBadArg);
    ASSERT_NE(v.value.ptr, nullptr);
    expect_box(static_cast<const KtFloat *>(v.value.ptr), kMeshBox);
  }
  // The scene bounds over such a group: its other members count.
  Mesh far = boxed_mesh();
  KtTransform t = translation(10, 0, 0);
  ASSERT_EQ(KiPrimitiveSetTransform(far.p, t), 0u);
  _pref *input = list_of({c.self, far.p});
  ASSERT_EQ(KiPrimitiveListSet(input), 0u);
  KtFloat box[6];
  EXPECT_EQ(KiBoundsGet(box), kBadArg);
  expect_box(box, {0, 11, 0, 1, 0, 0});
  ASSERT_EQ(KiPrimitiveListSet(nullptr), 0u);
  KiPrimitiveReferenceDestroy(input, 0);
  KiPrimitiveDestroy(far.p);
  KiTransformDestroy(t);
}

TEST_F(ExpandTest, FlagSettersOfGroupsContainingThemselvesReachEveryOtherMember) {
  struct Setter {
    const char *name;
    KtStatus (*set)(KtPrim *, KtBoolean);
    KtPrimFlag bit;
    KtBoolean value;  // the value that sets the bit
  } const setters[] = {
      {"sidedness", KiPrimitiveSetSidedness, KI_PRIM_FLAG_SIDEDNESS, 1},
      {"shadow cast", KiPrimitiveSetShadowCast, KI_PRIM_FLAG_NO_SHADOW_CAST, 0},
      {"shadow receive", KiPrimitiveSetShadowReceive, KI_PRIM_FLAG_NO_SHADOW_RECEIVE, 0},
      {"backdrop", KiPrimitiveSetBackDrop, KI_PRIM_FLAG_BACKDROP, 1},
  };
  for (const Setter &s : setters) {
    SCOPED_TRACE(s.name);
    Cycles c;
    for (KtPrim *g : {c.self, c.a}) {
      c.mesh.p->flags &= ~s.bit;
      EXPECT_EQ(s.set(g, s.value), kBadArg);
      EXPECT_TRUE(c.mesh.p->flags & s.bit);
      // Groups pass the bit on and keep none of their own.
      EXPECT_FALSE(g->flags & s.bit);
    }
  }
}

TEST_F(ExpandTest, MaterialAndTextureSpaceReachEveryOtherMemberOfAGroupContainingItself) {
  declare_shading_properties();
  int material = 0, texture_space = 0;
  void *const m = &material, *const ts = &texture_space;
  Cycles c;
  EXPECT_EQ(geomtest::set(c.self, KI_PRIM_PROPERTY_MATERIAL, m), kBadArg);
  EXPECT_EQ(pointer_of(c.mesh.p, KI_PRIM_PROPERTY_MATERIAL), m);
  EXPECT_EQ(geomtest::set(c.a, KI_PRIM_PROPERTY_TEXSPACE, ts), kBadArg);
  EXPECT_EQ(pointer_of(c.mesh.p, KI_PRIM_PROPERTY_TEXSPACE), ts);
  EXPECT_EQ(pointer_of(c.b, KI_PRIM_PROPERTY_TEXSPACE), ts);
}

/* ---- nesting deeper than the stack ------------------------------------------------------------------ */

constexpr int kDepth = 40000;

// kDepth composites of the kind, each holding the one before it; the first holds
// the mesh. The composites are destroyed with the chain.
struct Chain {
  std::vector<KtPrim *> links;
  Chain(KtPrim *mesh, KtPrim *(*create)(_pref *)) {
    KtPrim *inner = mesh;
    links.reserve(kDepth);
    for (int i = 0; i < kDepth; ++i) {
      _pref *l = KiPrimitiveReferenceCreate(inner);
      inner = create(l);
      KiPrimitiveReferenceDestroy(l, 0);
      links.push_back(inner);
    }
  }
  ~Chain() {
    for (KtPrim *p : links) KiPrimitiveDestroy(p);
  }
  KtPrim *top() const { return links.back(); }
};

TEST_F(ExpandTest, DeeplyNestedCompositesAreWalkedWithoutRecursion) {
  Mesh mesh = boxed_mesh();
  KtTransform t = translation(0, 0, 5);
  ASSERT_EQ(KiPrimitiveSetTransform(mesh.p, t), 0u);
  const float moved[6] = {0, 1, 0, 1, 5, 5};
  for (auto create : {KiPrimitiveCreateGroup, KiPrimitiveCreateInstance}) {
    Chain chain(mesh.p, create);
    SCOPED_TRACE(create == KiPrimitiveCreateGroup ? "groups" : "instances");
    KtFloat box[6];
    EXPECT_EQ(KiPrimitiveGetBounds(chain.top(), box), 0u);
    expect_box(box, moved);
    // An instance over the chain flattens to one instance of the mesh.
    KtPrim *inst = KiPrimitiveCreateInstance(nullptr);
    add_member(inst, chain.top());
    _pref *r = KiPrimitiveExpand(inst, nullptr, KI_EXPAND_FLATTEN);
    const std::vector<KtPrim *> made = prims(r);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(pg_type(made[0]), KI_PRIM_TYPE_INSTANCE);
    EXPECT_EQ(prims(geomtest::get<_pref *>(made[0], KI_PRIM_PROPERTY_PREFS)), std::vector<KtPrim *>{mesh.p});
    KiPrimitiveReferenceDestroy(r, 1);
    // The flag setters pass through a chain of groups.
    if (create == KiPrimitiveCreateGroup) {
      EXPECT_EQ(KiPrimitiveSetBackDrop(chain.top(), 1), 0u);
      EXPECT_TRUE(mesh.p->flags & KI_PRIM_FLAG_BACKDROP);
    }
    KiPrimitiveDestroy(inst);
  }
  KiPrimitiveDestroy(mesh.p);
  KiTransformDestroy(t);
}

}  // namespace
