// The change notices of materials and shader entities: which parts of a shading-core
// material a material's update reports to the material-changed listener, what its
// destruction reports, the nested update that hands its bits to the caller, and the
// shader entity's notice of its new run-time shader.

#include <vector>

#include "ki_material.h"
#include "kishaddb.h"
#include "shading/sn_shader_desc.h"
#include "entities/sn_tree.h"
#include "shading_test.h"

namespace {

using namespace sntest;

struct Heard {
  void *what;
  KtNat32 flags;
};
std::vector<Heard> g_materials, g_shaders;
KtStatus g_answer = 0;

KtStatus heard_material(void *material, KtNat32 flags) {
  g_materials.push_back({material, flags});
  return g_answer;
}
KtStatus heard_shader(void *shader, KtNat32 flags) {
  g_shaders.push_back({shader, flags});
  return 0;
}

class MaterialChangeTest : public ShadingTest {
 protected:
  void SetUp() override {
    ShadingTest::SetUp();
    listen(true);
  }
  void TearDown() override {
    listen(false);
    ShadingTest::TearDown();
  }
  static void listen(bool on) {
    KtSnModule *m = ks_sn_module();
    ASSERT_NE(m, nullptr);
    m->change_callbacks_enabled = on ? 1 : 0;
    m->material_changed = on ? heard_material : nullptr;
    m->shader_changed = on ? heard_shader : nullptr;
    g_materials.clear();
    g_shaders.clear();
    g_answer = 0;
  }
  static KtMaterial *material_of(_KtEntity *m) { return static_cast<KtMaterial *>(get(m, 0x42).value.ptr); }
  // A material with a colour of a shader whose "width" is a length, brought up to date.
  static _KtEntity *striped(_KtEntity **colour) {
    _KtEntity *m = ks_sn_material_create("m", nullptr);
    *colour = ks_sn_shader_create("stripes", KiShaderCreate(0x50001, "test stripes"));
    EXPECT_EQ(ks_sn_entity_exchange(*colour, m, nullptr, EXCHANGE_ATTACH), 0u);
    ks_sn_entity_update_state(m, 0, nullptr);
    return m;
  }
  // The flags the listener heard for the material since the last look.
  static std::vector<KtNat32> heard_for(_KtEntity *m) {
    std::vector<KtNat32> out;
    for (const Heard &h : g_materials)
      if (h.what == material_of(m)) out.push_back(h.flags);
    g_materials.clear();
    return out;
  }
  static KtStatus set_arg(_KtEntity *e, KtNat32 index, _data v) {
    return KiEntityAction(e, 0x8009u, KtEntityWord{index}, reinterpret_cast<KtEntityWord>(&v));
  }
};

// Each of the fifteen bits stands for one part of the material (a component's shader,
// its arguments, its length); the listener hears them as its own flags.
TEST_F(MaterialChangeTest, InvalidationBitsReachTheListenerAsItsFlags) {
  constexpr KtNat32 kFlagOf[15] = {0x1,   0x8,  0x2,   0x10,  0x4,   0x20,  0x100, 0x40,
                                   0x200, 0x80, 0x400, 0x100, 0x800, 0x200, 0x80};
  int material = 0;
  for (KtNat32 bit = 0; bit < 15; ++bit) {
    SCOPED_TRACE(bit);
    EXPECT_EQ(ks_sn_material_invalidate(&material, 1u << bit), 0u);
    ASSERT_EQ(g_materials.size(), 1u);
    EXPECT_EQ(g_materials[0].what, &material);
    EXPECT_EQ(g_materials[0].flags, kFlagOf[bit]);
    g_materials.clear();
  }
  EXPECT_EQ(ks_sn_material_invalidate(&material, 0x7FFFu), 0u);
  ASSERT_EQ(g_materials.size(), 1u);
  EXPECT_EQ(g_materials[0].flags, 0xFFFu);
  g_materials.clear();
  g_answer = 0x20000022u;
  EXPECT_EQ(ks_sn_material_invalidate(&material, 0x1u), 0x20000022u) << "the listener answers";
  EXPECT_EQ(ks_sn_material_invalidate(&material, 0x8000u), kSnBad) << "no flag";
  // Switched off, or with nobody listening, nothing is told and nothing fails.
  ks_sn_module()->change_callbacks_enabled = 0;
  EXPECT_EQ(ks_sn_material_invalidate(&material, 0x1u), 0u);
  ks_sn_module()->change_callbacks_enabled = 1;
  ks_sn_module()->material_changed = nullptr;
  EXPECT_EQ(ks_sn_material_invalidate(&material, 0x1u), 0u);
  EXPECT_EQ(g_materials.size(), 1u) << "only the call the listener answered";
}

// An update tells the listener what changed of the material's components since the
// last one: a component's arguments, its shader, its one length under a new scale;
// an update that finds nothing changed tells nothing.
TEST_F(MaterialChangeTest, AnUpdateTellsWhichPartsOfTheMaterialChanged) {
  _KtEntity *colour = nullptr;
  _KtEntity *m = striped(&colour);
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(heard_for(m).empty()) << "the first update meets every component anew";

  ks_sn_entity_set_modified(m);
  ks_sn_entity_update_state(m, 0, nullptr);
  EXPECT_TRUE(heard_for(m).empty()) << "nothing changed";

  _data tint = ki::data_none();
  tint.type = KI_TYPE_COLOUR;
  tint.value.floats[0] = 0.25f;
  ASSERT_EQ(set_arg(colour, 7012, tint), 0u);
  ks_sn_entity_update_state(m, 0, nullptr);
  EXPECT_EQ(heard_for(m), std::vector<KtNat32>{0x20u}) << "the colour's arguments";

  _data width = ki::data_float(0.75f);
  ASSERT_EQ(set_arg(colour, 7011, width), 0u);
  ks_sn_entity_update_state(m, 0, nullptr);
  EXPECT_EQ(heard_for(m), std::vector<KtNat32>{0x400u}) << "the colour's length, not its arguments";

  _data scale = ki::data_double(2.0);
  ASSERT_EQ(KiEntitySetVariable(m, 0x308002, &scale), 0u);
  ks_sn_entity_update_state(m, 0, nullptr);
  EXPECT_EQ(heard_for(m), std::vector<KtNat32>{0x400u}) << "the colour's length";

  const char *path[2] = {"colour", "plain"};
  _data plain = ki::data_nat32(ks_sn_shade_get_index(2, path));
  ASSERT_NE(plain.value.nat32, 0u);
  ASSERT_EQ(KiEntitySetVariable(colour, 0x8045, &plain), 0u);
  ks_sn_entity_update_state(m, 0, nullptr);
  const std::vector<KtNat32> replaced = heard_for(m);
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_NE(replaced[0] & 0x1u, 0u) << "the colour's shader";
  EXPECT_EQ(replaced[0] & ~0x421u, 0u) << "nothing of the other components";

  KtMaterial *core = material_of(m);
  EXPECT_EQ(KiEntityDestroy(m), 0u);
  ASSERT_EQ(g_materials.size(), 1u);
  EXPECT_EQ(g_materials[0].what, core);
  EXPECT_EQ(g_materials[0].flags, 0xFFFu) << "everything of a material that goes";
}

// A caller that brings a material up to date for itself gets the bits that update
// collected, added to its own; a material already up to date adds nothing.
TEST_F(MaterialChangeTest, ANestedUpdateHandsItsBitsToTheCaller) {
  _KtEntity *colour = nullptr;
  _KtEntity *m = striped(&colour);
  ASSERT_NE(m, nullptr);
  KtNat32 bits = 0x4000u;
  EXPECT_EQ(ks_sn_material_update(m, 0, &bits), 0u);
  EXPECT_EQ(bits, 0x4000u) << "up to date: nothing added";
  _data tint = ki::data_none();
  tint.type = KI_TYPE_COLOUR;
  ASSERT_EQ(set_arg(colour, 7012, tint), 0u);
  EXPECT_EQ(ks_sn_material_update(m, 0, &bits), 0u);
  EXPECT_EQ(bits, 0x4020u) << "the colour's arguments, beside the caller's own";
  EXPECT_EQ(KiEntityDestroy(m), 0u);
}

// A shader entity brought up to date tells the shader-changed listener of its run-time
// shader, whole; switched off, it tells nobody.
TEST_F(MaterialChangeTest, AShaderEntitysUpdateTellsOfItsRunTimeShader) {
  for (bool on : {true, false}) {
    SCOPED_TRACE(on);
    ks_sn_module()->change_callbacks_enabled = on ? 1 : 0;
    g_shaders.clear();
    _KtEntity *e = ks_sn_shader_create("stripes", KiShaderCreate(0x50001, "test stripes"));
    ASSERT_NE(e, nullptr);
    void *run_time = get(e, 0x41).value.ptr;
    ASSERT_NE(run_time, nullptr);
    if (on) {
      ASSERT_EQ(g_shaders.size(), 1u);
      EXPECT_EQ(g_shaders[0].what, run_time);
      EXPECT_EQ(g_shaders[0].flags, 7u);
    } else {
      EXPECT_TRUE(g_shaders.empty());
    }
    EXPECT_EQ(KiEntityDestroy(e), 0u);
  }
}

}  // namespace
