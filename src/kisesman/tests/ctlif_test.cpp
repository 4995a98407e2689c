// The post-process, tone-map and control-interface entities: their variables, their
// copies, the run-time shader their update keeps and their archive elements.

#include "archive_test.h"
#include "kiksaio.h"
#include "kishaddb.h"
#include "sn_ctlif.h"
#include "sn_entry.h"
#include "sn_persist.h"
#include "sn_shade.h"
#include "sn_shader_desc.h"
#include "sn_shent.h"
#include "sn_test.h"

namespace {

using namespace sntest;

// 0x2345 is also the low 16 bits of 0x12345, the value VariablesOfTheThreeClasses sets as an
// index.
constexpr KtNat32 kGiIndex = 0x2344, kRenderingIndex = 0x2345;

class CtlifTest : public ::testing::Test {
 protected:
  // Constructed before SetUp runs, which is why its start status is checked there first.
  ShaderKernel kernel;
  Units units;
  // Puts one class or shader into the shade table. A word of 0 leaves the word the new entry
  // already has.
  void add(KtNat32 index, KtNat32 parent, KtNat16 kind, const char *name, KtNat32 word = 0) {
    KtSnShadeEntry *e = sn_shade_new_entry(name, index, parent, kind);
    ASSERT_NE(e, nullptr);
    if (word) e->word = word;
    ASSERT_EQ(sn_shade_add_entry_to_table(e, false), 0u);
  }
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    ks_sn_register_builtin_interfaces();
    // The class entry 14 goes in before the shaders that name it as their parent.
    add(14, 0, kShadeClass, "interface", 0x8C0001);
    add(kGiIndex, 14, kShadeShader, "GI controller");
    add(kRenderingIndex, 14, kShadeShader, "rendering controller");
    add(301, 14, kShadeShader, "render controller");
    add(12, 0, kShadeClass, "tone map", 0x5000C);
    ASSERT_EQ(ks_sn_post_initialise(), 0u);
    ASSERT_EQ(ks_sn_tone_initialise(), 0u);
    ASSERT_EQ(ks_sn_control_if_initialise(), 0u);
    EXPECT_EQ(ks_sn_control_if_initialise(), kSnBad);  // once
  }
  // Terminates the three classes in the reverse of the order in which SetUp initialised them.
  void TearDown() override {
    ks_sn_control_if_terminate();
    ks_sn_tone_terminate();
    ks_sn_post_terminate();
  }
  // Reads one variable and checks the exact status, which need not be success. If nothing is
  // stored, the caller gets the empty value v started with.
  static _data get(_KtEntity *e, KtNat32 id, KtStatus expect = 0) {
    _data v = ki::data_none();
    EXPECT_EQ(KiEntityGetVariable(e, id, &v), expect) << std::hex << id;
    return v;
  }
};

TEST_F(CtlifTest, VariablesOfTheThreeClasses) {
  // The shader is made by name only; the index read below, 0x2344, is that of the table entry
  // called "GI controller".
  _KtEntity *control = ks_sn_control_interface_create("tree", KiShaderCreate(0x8C0001, "GI controller"));
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(sn_type_of(control), 28u);
  EXPECT_EQ(get(control, 0x4F).value.bits, 128u);
  EXPECT_EQ(get(control, 0x8045).value.nat32, kGiIndex);
  EXPECT_EQ(get(control, 0x47).value.bits, 0x8C0001u);
  // Only the low 16 bits are kept: 0x12345 is read back as 0x2345.
  _data index = ki::data_nat32(0x12345);
  ASSERT_EQ(KiEntitySetVariable(control, 0x8045, &index), 0u);
  EXPECT_EQ(get(control, 0x8045).value.nat32, 0x2345u);
  // An index given as a float is refused.
  _data wrong = ki::data_float(1);
  EXPECT_EQ(KiEntitySetVariable(control, 0x8045, &wrong), kSnBad);
  // The state: a snapshot taken, then dropped.
  _data take = ki::data_bits(0x100);
  EXPECT_FALSE(KI_FAILED(KiEntitySetVariable(control, 0x8046, &take)));
  EXPECT_EQ(get(control, 0x8046).value.bits, 2u);

  _KtEntity *tone = ks_sn_tone_map_create("tone", KiShaderCreate(0x8C0001, "tone map controller"));
  ASSERT_NE(tone, nullptr);
  EXPECT_EQ(sn_type_of(tone), 27u);
  get(tone, 0x4F, 2);  // not a variable of tone maps
  EXPECT_EQ(KiEntityDestroy(tone), 0u);
  EXPECT_EQ(KiEntityDestroy(control), 0u);
}

TEST_F(CtlifTest, UpdatesKeepARunTimeCopyAndCopiesTheirOwnShader) {
  _KtEntity *control = ks_sn_control_interface_create("tree", KiShaderCreate(0x8C0001, "GI controller"));
  ASSERT_NE(control, nullptr);
  // The first update makes the run-time shader; the second must find it and leave the pointer as
  // it is.
  KiEntityUpdate(control, 0);
  void *run_time = get(control, 0x41).value.ptr;
  ASSERT_NE(run_time, nullptr);
  KiEntityUpdate(control, 0);
  EXPECT_EQ(get(control, 0x41).value.ptr, run_time);  // kept
  _KtEntity *copy = KiEntityCopy(control, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(get(copy, 0x8045).value.nat32, kGiIndex);
  EXPECT_NE(get(copy, 0x41).value.ptr, run_time);  // a run-time copy of its own
  EXPECT_EQ(KiEntityDestroy(copy), 0u);
  EXPECT_EQ(KiEntityDestroy(control), 0u);
}

TEST_F(CtlifTest, AControllerIsEnabledUntilDisabledAndCanBeSwitchedBothWays) {
  _KtEntity *control = ks_sn_control_interface_create("tree", KiShaderCreate(0x8C0001, "GI controller"));
  ASSERT_NE(control, nullptr);
  // Asks without changing the state: with the check flag added, bit 0x2 of the answer stands for
  // disabled. It is a lambda so that each expectation asks afresh.
  auto enabled = [&] { return !(ks_sn_entity_enable(control, KI_ENTITY_ENABLE | KI_ENTITY_ENABLE_CHECK) & 0x2u); };
  EXPECT_TRUE(enabled());
  // The action's argument is the wanted state: 0 disables and 1 enables.
  EXPECT_FALSE(KI_FAILED(KiEntityAction(control, KI_ENTITY_ACTION_ENABLE, KtEntityWord{0})));
  EXPECT_FALSE(enabled());
  EXPECT_FALSE(KI_FAILED(KiEntityAction(control, KI_ENTITY_ACTION_ENABLE, KtEntityWord{1})));
  EXPECT_TRUE(enabled());
  EXPECT_EQ(KiEntityDestroy(control), 0u);
}

TEST_F(CtlifTest, PublicCreatorsCheckTheShader) {
  // The number 301 is passed in place of a shader pointer. It is the index of "render controller"
  // in the table, and the entity reports it as its own index.
  _KtEntity *control = KiEntityCreateControlInterface("c", reinterpret_cast<void *>(uintptr_t{301}));
  ASSERT_NE(control, nullptr);  // made from the index
  EXPECT_EQ(get(control, 0x8045).value.nat32, 301u);
  // The shader has class word 0x8C0001, that of the interface class, whereas the tone map class
  // added in SetUp has 0x5000C.
  _KtShader *tone = KiShaderCreate(0x8C0001, "tone map controller");
  EXPECT_EQ(KiEntityCreateToneMap("t", tone), nullptr);  // not a tone shader
  EXPECT_EQ(KiEntityCreatePostprocess("p", nullptr), nullptr);
  // The refused creation did not take the shader over, so the test still has to destroy it.
  KiShaderDestroy(tone);
  EXPECT_EQ(KiEntityDestroy(control), 0u);
}

TEST_F(CtlifTest, EachClassComesBackFromAnArchiveWithItsShader) {
  // The archive module keeps the elements and lets go of them when it stops.
  KiInstallModule(KiEntryKSAIO);
  ASSERT_EQ(KiSystemStart(), 0u);
  // The element readers and writers are declared after the archive module has started, and before
  // the first entity is written.
  ASSERT_EQ(ks_sn_entity_declare_ksa_interpreters(), 0u);
  ASSERT_EQ(ks_sn_shading_declare_ksa_interpreters(), 0u);
  ASSERT_EQ(ks_sn_ctlif_declare_ksa_interpreters(), 0u);
  // The three creators share one signature, so a single loop covers them. Type and index are what
  // the entity must report after reading, such as 27 and 0x2345 for the tone map.
  const struct {
    _KtEntity *(*create)(const char *, void *);
    const char *shader;
    KtNat32 type, index;
  } cases[] = {
      {ks_sn_control_interface_create, "GI controller", 28, kGiIndex},
      {ks_sn_control_interface_create, "render controller", 28, 301},
      {ks_sn_tone_map_create, "rendering controller", 27, kRenderingIndex},
      {ks_sn_postprocess_create, "GI controller", 26, kGiIndex},
  };
  for (const auto &c : cases) {
    _KtEntity *e = c.create("held", KiShaderCreate(0x8C0001, c.shader));
    ASSERT_NE(e, nullptr) << c.shader;
    KtStatus written = 0;
    // The entities read back are new objects owned by the test, so they are destroyed apart from
    // the one written.
    std::vector<_KtEntity *> back = archive_round_trip({e}, &written);
    EXPECT_FALSE(KI_FAILED(written)) << c.shader;
    // Asserted, not just expected, because the lines below use back[0].
    ASSERT_EQ(back.size(), 1u) << c.shader;
    EXPECT_EQ(sn_type_of(back[0]), c.type) << c.shader;
    EXPECT_EQ(get(back[0], 0x8045).value.nat32, c.index) << c.shader;
    // The run-time shader is looked for after an update, which shows that the shader read from the
    // archive can be used and not merely named.
    KiEntityUpdate(back[0], 0);
    EXPECT_NE(get(back[0], 0x41).value.ptr, nullptr) << "the read shader runs: " << c.shader;
    for (_KtEntity *x : back) EXPECT_EQ(KiEntityDestroy(x), 0u);
    EXPECT_EQ(KiEntityDestroy(e), 0u);
  }
}

}  // namespace
