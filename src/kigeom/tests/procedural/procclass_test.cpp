// Procedural primitive classes: the class list and names, instantiating a
// procedural primitive, and the call-backs through which the module creates,
// copies, destroys, bounds and expands it.

#include <array>
#include <string>

#include "geom_test.h"

namespace {

using geomtest::GeomTest;
using ki::as_func;

void *key(uintptr_t k) { return reinterpret_cast<void *>(k); }

struct Call {
  std::string role;
  KtPrim *prim;
  void *data;
};
std::vector<Call> g_calls;

KtStatus on_create(KtPrim *p, void *data) {
  g_calls.push_back({"create", p, data});
  return 0;
}
KtStatus on_destroy(KtPrim *p, void *data) {
  g_calls.push_back({"destroy", p, data});
  return 0;
}
KtStatus on_bounds(KtPrim *p, void *data) {
  g_calls.push_back({"bounds", p, data});
  const KtFloat box[6] = {-1, 1, -2, 2, -3, 3};
  return geomtest::set(p, KI_PRIM_PROPERTY_BOUNDS, box);
}
void *on_copy(KtPrim *p, void *data) {
  g_calls.push_back({"copy", p, data});
  return key(reinterpret_cast<uintptr_t>(data) + 1);
}
void *g_expand_argument;
KtNat32 g_expand_flags;
_pref *g_expansion;
_pref *on_expand(KtPrim *p, void *data, void *argument, KtNat32 flags) {
  g_calls.push_back({"expand", p, data});
  g_expand_argument = argument;
  g_expand_flags = flags;
  return g_expansion;
}

TEST_F(GeomTest, AProceduralPrimitiveCallsItsClass) {
  g_calls.clear();  // the call record is shared by every test of this file
  KtProceduralClass *c = KiProceduralClassCreate();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(KiProceduralClassSetCallBack(c, KI_PROC_CB_CREATE, as_func(on_create)), 0u);
  EXPECT_EQ(KiProceduralClassSetCallBack(c, KI_PROC_CB_DESTROY, as_func(on_destroy)), 0u);
  EXPECT_EQ(KiProceduralClassSetCallBack(c, KI_PROC_CB_BOUNDS, as_func(on_bounds)), 0u);
  EXPECT_EQ(KiProceduralClassSetCallBack(c, KI_PROC_CB_EXPAND, as_func(on_expand)), 0u);
  KtPrim *p = KiPrimitiveCreateProcedural(c, key(42));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->flags & KI_PRIM_TYPE_MASK, KI_PRIM_TYPE_PROCEDURAL);
  EXPECT_EQ(p->contents, KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_PROCEDURAL));
  EXPECT_EQ(geomtest::get<KtProceduralClass *>(p, KI_PRIM_PROPERTY_PROCCLASS), c);
  EXPECT_EQ(geomtest::get<void *>(p, KI_PRIM_PROPERTY_PROCDATA), key(42));
  EXPECT_NE(KiPrimitiveGetTag(p), 0u);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].role, "create");
  EXPECT_EQ(g_calls[0].prim, p);
  EXPECT_EQ(g_calls[0].data, key(42));
  // The class gives the bounds: they are asked of it while they do not stand.
  EXPECT_FALSE(p->flags & KI_PRIM_FLAG_BOUNDS_VALID);
  std::array<KtFloat, 6> asked{};
  KtStatus status = 1;
  EXPECT_TRUE(ks_pg_procedural_bounds(p, asked.data(), &status));
  EXPECT_EQ(status, 0u);
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[1].role, "bounds");
  EXPECT_EQ(g_calls[1].data, key(42));
  EXPECT_EQ((geomtest::get<std::array<KtFloat, 6>>(p, KI_PRIM_PROPERTY_BOUNDS)[5]), 3.0f);
  EXPECT_EQ(asked[5], 3.0f) << "what the class stored is handed back";
  p->flags |= KI_PRIM_FLAG_BOUNDS_VALID;
  EXPECT_FALSE(ks_pg_procedural_bounds(p, asked.data(), &status));
  EXPECT_EQ(g_calls.size(), 2u);
  // Expansion hands over the class's list as it comes.
  g_expansion = KiPrimitiveReferenceCreate(p);
  EXPECT_EQ(ks_pg_procedural_call_expand(p, key(5), 0x44u), g_expansion);
  ASSERT_EQ(g_calls.size(), 3u);
  EXPECT_EQ(g_calls[2].role, "expand");
  EXPECT_EQ(g_calls[2].data, key(42));
  EXPECT_EQ(g_expand_argument, key(5));
  EXPECT_EQ(g_expand_flags, 0x44u);
  KiPrimitiveReferenceDestroy(g_expansion, 0);
  // Destroying the primitive hands its data to the class.
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  ASSERT_EQ(g_calls.size(), 4u);
  EXPECT_EQ(g_calls[3].role, "destroy");
  EXPECT_EQ(g_calls[3].prim, p);
  EXPECT_EQ(g_calls[3].data, key(42));
  EXPECT_EQ(KiProceduralClassDestroy(c), 0u);
}

TEST_F(GeomTest, AClassWithoutCallBacksLeavesItsPrimitivesAlone) {
  g_calls.clear();  // the call record is shared by every test of this file
  KtProceduralClass *c = KiProceduralClassCreate();
  KtPrim *p = KiPrimitiveCreateProcedural(c, key(1));
  ASSERT_NE(p, nullptr);
  // No bounds call-back: the stored bounds stand (zero until set).
  EXPECT_TRUE(p->flags & KI_PRIM_FLAG_BOUNDS_VALID);
  KtFloat asked[6];
  KtStatus status = 0;
  EXPECT_FALSE(ks_pg_procedural_bounds(p, asked, &status));
  const auto box = geomtest::get<std::array<KtFloat, 6>>(p, KI_PRIM_PROPERTY_BOUNDS);
  for (KtFloat f : box) EXPECT_EQ(f, 0.0f);
  EXPECT_EQ(ks_pg_procedural_call_expand(p, nullptr, 0), nullptr);
  // Kinds outside 1-11 change nothing; a null class is accepted.
  EXPECT_EQ(KiProceduralClassSetCallBack(c, 0, as_func(on_expand)), 0u);
  EXPECT_EQ(KiProceduralClassSetCallBack(c, 12, as_func(on_expand)), 0u);
  EXPECT_EQ(KiProceduralClassSetCallBack(nullptr, KI_PROC_CB_EXPAND, as_func(on_expand)), 0u);
  EXPECT_EQ(ks_pg_procedural_call_expand(p, nullptr, 0), nullptr);
  for (KtNat32 kind = 1; kind <= KI_PROC_CB_COUNT; ++kind) EXPECT_EQ(ks_pg_procedural_callback(c, kind), nullptr);
  // A primitive that is not procedural has no class.
  KtPrim *mesh = KiPrimitiveCreate(nullptr, KI_PRIM_TYPE_MESH);
  EXPECT_EQ(ks_pg_procedural_class(mesh, nullptr), nullptr);
  EXPECT_EQ(ks_pg_procedural_call_expand(mesh, nullptr, 0), nullptr);
  EXPECT_EQ(KiPrimitiveDestroy(mesh), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(KiPrimitiveCreateProcedural(nullptr, key(1)), nullptr);
  EXPECT_EQ(KiProceduralClassDestroy(c), 0u);
}

TEST_F(GeomTest, CopyingProceduralDataGoesThroughTheClass) {
  g_calls.clear();  // the call record is shared by every test of this file
  KtProceduralClass *c = KiProceduralClassCreate();
  KtPrim *source = KiPrimitiveCreateProcedural(c, key(100));
  KtPrim *target = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_PROCEDURAL), KI_PRIM_TYPE_PROCEDURAL);
  const KtNat32 index = KI_PROPERTY_INDEX(KI_PRIM_PROPERTY_PROCDATA);
  const KtInt32 offset = KiContentsFindOffset(source->contents, KI_PRIM_PROPERTY_PROCDATA);
  ASSERT_GE(offset, 0);
  // Without a copy call-back the copy shares the data.
  ASSERT_EQ(ks_pg_copy_property(pg::kPrim, index, source, target, source->properties, target->properties, offset,
                                offset),
            0u);
  EXPECT_EQ(geomtest::get<void *>(target, KI_PRIM_PROPERTY_PROCDATA), key(100));
  KiProceduralClassSetCallBack(c, KI_PROC_CB_COPY, as_func(on_copy));
  ASSERT_EQ(ks_pg_copy_property(pg::kPrim, index, source, target, source->properties, target->properties, offset,
                                offset),
            0u);
  EXPECT_EQ(geomtest::get<void *>(target, KI_PRIM_PROPERTY_PROCDATA), key(101));
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].prim, source);
  EXPECT_EQ(g_calls[0].data, key(100));
  KiPrimitiveDestroy(target);
  KiPrimitiveDestroy(source);
  KiProceduralClassDestroy(c);
}

TEST_F(GeomTest, ClassNamesAndTheClassList) {
  g_calls.clear();  // the call record is shared by every test of this file
  KtProceduralClass *older = KiProceduralClassCreate(), *newer = KiProceduralClassCreate();
  EXPECT_EQ(KiProceduralClassGetName(older), nullptr);
  EXPECT_EQ(KiProceduralClassGetName(nullptr), nullptr);
  EXPECT_EQ(KiProceduralClassSetName(nullptr, "x"), 0x12u);
  EXPECT_EQ(KiProceduralClassSetName(older, nullptr), 0x12u);
  EXPECT_EQ(KiProceduralClassSetName(older, ""), 0x12u);
  char name[] = "KSD:SPHERES";
  EXPECT_EQ(KiProceduralClassSetName(older, name), 0u);
  name[0] = 'X';  // the class keeps a copy
  EXPECT_STREQ(KiProceduralClassGetName(older), "KSD:SPHERES");
  EXPECT_EQ(KiProceduralClassSetName(newer, "KSD:SPHERES"), 0u);
  // Look-ups take the class made last.
  EXPECT_EQ(ks_pg_procedural_class_find("KSD:SPHERES"), newer);
  EXPECT_EQ(ks_pg_procedural_class_find("KSD:SPHERE"), nullptr);
  EXPECT_EQ(KiProceduralClassSetName(newer, "KSD:CONES"), 0u);
  EXPECT_EQ(ks_pg_procedural_class_find("KSD:SPHERES"), older);
  EXPECT_EQ(ks_pg_procedural_class_find("KSD:CONES"), newer);
  EXPECT_EQ(KiProceduralClassDestroy(newer), 0u);
  EXPECT_EQ(ks_pg_procedural_class_find("KSD:CONES"), nullptr);
  EXPECT_EQ(KiProceduralClassDestroy(newer), 0x20000012u);  // not in the list any more
  EXPECT_EQ(KiProceduralClassDestroy(nullptr), 0u);
  EXPECT_EQ(KiProceduralClassDestroy(older), 0u);
  EXPECT_EQ(ks_pg_procedural_class_find("KSD:SPHERES"), nullptr);
  // A class the application leaves is released with the module.
  KiProceduralClassSetName(KiProceduralClassCreate(), "KSD:LEFT");
}

TEST_F(GeomTest, FlatteningFollowsTheFlagsAndTheModuleControl) {
  g_calls.clear();  // the call record is shared by every test of this file
  EXPECT_FALSE(ks_pg_procedural_flattens(0));
  EXPECT_TRUE(ks_pg_procedural_flattens(0x40000));
  _data d = ki::data_bits(0x1400 | 0x40000);
  ASSERT_EQ(KiControlSet(KI_CONTROL_EXPANSION_FLAGS, &d), 0u);
  EXPECT_TRUE(ks_pg_procedural_flattens(0));
}

}  // namespace
