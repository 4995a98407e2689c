// The post-process, tone-map and control-interface entities: their variables, their
// copies, the run-time shader their update keeps and their archive elements.

#include <cstring>

#include "archive_test.h"
#include "ki_shader_frame.hpp"
#include "ki_shader_instance.h"
#include "kiksaio.h"
#include "kishaddb.h"
#include "shading/sn_ctlif.h"
#include "sn_entry.h"
#include "sn_persist.h"
#include "shaders/sn_shade.h"
#include "shaders/sn_shade_args.h"
#include "shading/sn_shader_desc.h"
#include "shading/sn_shent.h"
#include "sn_test.h"

namespace {

using namespace sntest;

// The first test writes 0x12345 to variable 0x8045 and expects 0x2345 back, which is the second
// index here, so keep these two values and that write in step.
constexpr KtNat32 kGiIndex = 0x2344, kRenderingIndex = 0x2345;

// Brings up the kernel, a small shader table and the three entity modules for each test.
// OwnedSubShaderTest derives from it and adds its own shaders on top of the same table.
class CtlifTest : public ::testing::Test {
 protected:
  // Declared before units, so it is constructed first and destroyed last; SetUp checks that it
  // started before doing anything else.
  ShaderKernel kernel;
  Units units;
  // Adds one table entry below the given parent. A word of 0 means "leave the word the new entry
  // came with", so a zero word cannot be set through this helper. A failed ASSERT returns from
  // this helper alone; the caller carries on with the failure recorded.
  void add(KtNat32 index, KtNat32 parent, KtNat16 kind, const char *name, KtNat32 word = 0) {
    KtSnShadeEntry *e = sn_shade_new_entry(name, index, parent, kind);
    ASSERT_NE(e, nullptr);
    if (word) e->word = word;
    ASSERT_EQ(sn_shade_add_entry_to_table(e, false), 0u);
  }
  // Table entries go in from parent to child: the class with index 14 exists before the three
  // shaders that name 14 as their parent.
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    ks_sn_register_builtin_interfaces();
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
  // Stops the modules in the reverse of the order in which SetUp started them.
  void TearDown() override {
    ks_sn_control_if_terminate();
    ks_sn_tone_terminate();
    ks_sn_post_terminate();
  }
  // The archive module keeps the elements and lets go of them when it stops.
  static void start_archives() {
  // The module has to be installed before the system start that brings it up, and the element
  // interpreters are declared after that. Call this at the head of a test, before the first entity
  // is written or read.
  KiInstallModule(KiEntryKSAIO);
  ASSERT_EQ(KiSystemStart(), 0u);
  ASSERT_EQ(ks_sn_entity_declare_ksa_interpreters(), 0u);
  ASSERT_EQ(ks_sn_shading_declare_ksa_interpreters(), 0u);
  ASSERT_EQ(ks_sn_ctlif_declare_ksa_interpreters(), 0u);
  }
  // Reads one variable and checks the status against the expected one. The check is an EXPECT
  // because an ASSERT cannot be used in a function that returns a value; v starts as an empty
  // value, so a refused read still leaves something defined to return.
  static _data get(_KtEntity *e, KtNat32 id, KtStatus expect = 0) {
    _data v = ki::data_none();
    EXPECT_EQ(KiEntityGetVariable(e, id, &v), expect) << std::hex << id;
    return v;
  }
};

TEST_F(CtlifTest, VariablesOfTheThreeClasses) {
  // The shader goes over to the entity: the test destroys the entity at the end and has no destroy
  // call for the shader.
  _KtEntity *control = ks_sn_control_interface_create("tree", KiShaderCreate(0x8C0001, "GI controller"));
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(sn_type_of(control), 28u);
  EXPECT_EQ(get(control, 0x4F).value.bits, 128u);
  EXPECT_EQ(get(control, 0x8045).value.nat32, kGiIndex);
  EXPECT_EQ(get(control, 0x47).value.bits, 0x8C0001u);
  _data index = ki::data_nat32(0x12345);
  // The write succeeds although the number is too wide; the low 16 bits come back, 0x12345 &
  // 0xFFFF = 0x2345.
  ASSERT_EQ(KiEntitySetVariable(control, 0x8045, &index), 0u);
  EXPECT_EQ(get(control, 0x8045).value.nat32, 0x2345u);
  // The index is an integer variable, and a float is refused with a status instead of being
  // converted.
  _data wrong = ki::data_float(1);
  EXPECT_EQ(KiEntitySetVariable(control, 0x8045, &wrong), kSnBad);
  // The state: a snapshot taken, then dropped.
  _data take = ki::data_bits(0x100);
  // KI_FAILED is used rather than a comparison with 0, so a non-zero status that is no failure
  // would pass here.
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
  KiEntityUpdate(control, 0);
  // Variable 0x41 gives the run-time shader. Its address is remembered because the second update
  // must keep that same object, not make an equal one.
  void *run_time = get(control, 0x41).value.ptr;
  ASSERT_NE(run_time, nullptr);
  KiEntityUpdate(control, 0);
  EXPECT_EQ(get(control, 0x41).value.ptr, run_time);  // kept
  _KtEntity *copy = KiEntityCopy(control, nullptr);
  ASSERT_NE(copy, nullptr);
  // The table index travels with the copy, while the run-time shader read below does not.
  EXPECT_EQ(get(copy, 0x8045).value.nat32, kGiIndex);
  EXPECT_NE(get(copy, 0x41).value.ptr, run_time);  // a run-time copy of its own
  EXPECT_EQ(KiEntityDestroy(copy), 0u);
  EXPECT_EQ(KiEntityDestroy(control), 0u);
}

TEST_F(CtlifTest, AControllerIsEnabledUntilDisabledAndCanBeSwitchedBothWays) {
  _KtEntity *control = ks_sn_control_interface_create("tree", KiShaderCreate(0x8C0001, "GI controller"));
  ASSERT_NE(control, nullptr);
  // The answer's bit 0x2 is read as "disabled": with it set, !(0x2) is false and the lambda
  // reports not enabled. The lambda asks the entity afresh at each call, so it can be used between
  // the two switches.
  auto enabled = [&] { return !(ks_sn_entity_enable(control, KI_ENTITY_ENABLE | KI_ENTITY_ENABLE_CHECK) & 0x2u); };
  EXPECT_TRUE(enabled());
  // The action's word carries the wanted state: 0 disables, 1 enables.
  EXPECT_FALSE(KI_FAILED(KiEntityAction(control, KI_ENTITY_ACTION_ENABLE, KtEntityWord{0})));
  EXPECT_FALSE(enabled());
  EXPECT_FALSE(KI_FAILED(KiEntityAction(control, KI_ENTITY_ACTION_ENABLE, KtEntityWord{1})));
  EXPECT_TRUE(enabled());
  EXPECT_EQ(KiEntityDestroy(control), 0u);
}

TEST_F(CtlifTest, PublicCreatorsCheckTheShader) {
  // The second argument is a small integer cast to a pointer, not the address of a shader. 301 is
  // the index SetUp gave to "render controller", and variable 0x8045 returns the same number.
  _KtEntity *control = KiEntityCreateControlInterface("c", reinterpret_cast<void *>(uintptr_t{301}));
  ASSERT_NE(control, nullptr);  // made from the index
  EXPECT_EQ(get(control, 0x8045).value.nat32, 301u);
  _KtShader *tone = KiShaderCreate(0x8C0001, "tone map controller");
  // ks_sn_tone_map_create accepts this very shader in the first test; the check on the kind of
  // shader belongs to the public creator.
  EXPECT_EQ(KiEntityCreateToneMap("t", tone), nullptr);  // not a tone shader
  EXPECT_EQ(KiEntityCreatePostprocess("p", nullptr), nullptr);
  // After the refusal the shader is still the caller's, so it has to be destroyed here, unlike the
  // shaders passed to a successful create.
  KiShaderDestroy(tone);
  EXPECT_EQ(KiEntityDestroy(control), 0u);
}

TEST_F(CtlifTest, EachClassComesBackFromAnArchiveWithItsShader) {
  start_archives();
  // The internal creators take shaders that are not of their own kind, so interface shaders can
  // stand in for tone maps and post-processes. Types 26, 27 and 28 tell the three classes apart
  // after reading, where the shader alone would not.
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
    // The entities that come back are new ones owned by the test; both they and the original are
    // destroyed at the end of each pass.
    std::vector<_KtEntity *> back = archive_round_trip({e}, &written);
    EXPECT_FALSE(KI_FAILED(written)) << c.shader;
    ASSERT_EQ(back.size(), 1u) << c.shader;
    EXPECT_EQ(sn_type_of(back[0]), c.type) << c.shader;
    EXPECT_EQ(get(back[0], 0x8045).value.nat32, c.index) << c.shader;
    // An update makes the run-time shader, so a non-null 0x41 shows that the shader read can be
    // instantiated and not just named.
    KiEntityUpdate(back[0], 0);
    EXPECT_NE(get(back[0], 0x41).value.ptr, nullptr) << "the read shader runs: " << c.shader;
    for (_KtEntity *x : back) EXPECT_EQ(KiEntityDestroy(x), 0u);
    EXPECT_EQ(KiEntityDestroy(e), 0u);
  }
}


// A second descriptor in an element is not the record's: it is kept aside and written
// back, and released with the record.
TEST_F(CtlifTest, ElementsTheReaderDoesNotTakeAreWrittenBack) {
  start_archives();
  _KtEntity *e = ks_sn_control_interface_create("held", KiShaderCreate(0x8C0001, "GI controller"));
  ASSERT_NE(e, nullptr);
  std::string text = archive_text_of({e}, true);
  // The end is moved past the 13 characters of the closing tag, so that end - start spans the
  // whole element, both tags included.
  const size_t start = text.find("<ShaderDesc"), end = text.find("</ShaderDesc>") + std::strlen("</ShaderDesc>");
  ASSERT_NE(start, std::string::npos) << text;
  // The duplicate goes directly behind the first element, so the reader meets the record's own
  // descriptor first and the extra one second.
  text.insert(end, text.substr(start, end - start));
  std::vector<_KtEntity *> back = archive_read_entities(archive_source(text, true));
  ASSERT_EQ(back.size(), 1u) << text;
  const std::string again = archive_text_of(back, true);
  // The search starts at the first closing tag, so it can match just a second opening tag. If no
  // closing tag exists, the inner find gives npos, the outer one does too, and the check fails as
  // it should.
  EXPECT_NE(again.find("<ShaderDesc", again.find("</ShaderDesc>")), std::string::npos) << again;
  for (_KtEntity *x : back) EXPECT_EQ(KiEntityDestroy(x), 0u);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

// Executing with flag 0x4 merges the second entity into the first: a control interface
// takes the other's argument values.
TEST_F(CtlifTest, ExecutingWithTheMergeFlagMergesTheSecondIntoTheFirst) {
  using namespace ki::shframe;
  // Static storage keeps the parameter table alive after this function returns, so the
  // registration may go on pointing at it. The default of 1 is the value the test expects before
  // the merge.
  static constexpr Param kKnob[] = {{.name = "gain", .type = KI_TYPE_FLOAT, .flags = 0x1, .def = num(1),
                                     .version = 0x07060300u, .uid = 49}};
  ASSERT_EQ(register_shader({.name = "test knob", .class_id = 0x8C0001, .version = 0x07060300u, .params = kKnob}), 0u);
  constexpr KtNat32 kKnobIndex = 0x2360, kGain = 0x2361;
  add(kKnobIndex, 14, kShadeShader, "test knob");
  // The argument's entry hangs below its shader's entry, so the shader has to be added first.
  add(kGain, kKnobIndex, 0x103, "gain");
  _KtEntity *a = ks_sn_control_interface_create("a", KiShaderCreate(0x8C0001, "test knob"));
  _KtEntity *b = ks_sn_control_interface_create("b", KiShaderCreate(0x8C0001, "test knob"));
  ASSERT_TRUE(a && b);
  // Reads the entity's record as if it began with the pointer to its shader descriptor. This holds
  // as long as that pointer stays the record's first member; moving it breaks this cast without a
  // compile error.
  auto master = [](_KtEntity *e) { return static_cast<_KtShader *>((*static_cast<KtSnShaderDesc **>(e->item->data))->shader); };
  auto gain = [&](_KtEntity *e) {
    _data v = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(master(e), "gain", &v), 0u);
    return v.value.flt;
  };
  const _data three = ki::data_float(3);
  // The value is set on b's master shader directly, so the two entities differ, 1 against 3,
  // before anything is executed.
  ASSERT_EQ(KiShaderSetArg(master(b), "gain", &three), 0u);
  // The same pair with another flag is the counter-check: gain(a) must still be 1 here, otherwise
  // the 3 below would prove nothing about flag 0x4.
  EXPECT_EQ(KsEntityExecute(a, b, 0x20), 0u) << "a detach: nothing";
  EXPECT_FLOAT_EQ(gain(a), 1.0f);
  EXPECT_EQ(KsEntityExecute(a, b, 0x4), 0u);
  EXPECT_FLOAT_EQ(gain(a), 3.0f);
  for (_KtEntity *x : {a, b}) EXPECT_EQ(KiEntityDestroy(x), 0u);
}

/* ---- interfaces that own a sub-shader ---------------------------------------------------------- */

// "test owner" holds in "part" a "test part" its load made and its unload destroys
// (the database copies such a sub-shader with its owner); the parts alive are counted.
int g_parts = 0;
// Two shaders and one argument of each: kPartArg belongs below kOwnerIndex and kSizeArg below
// kPartIndex. The argument indexes are what the entity action 0x8009 takes.
constexpr KtNat32 kOwnerIndex = 0x2350, kPartArg = 0x2351, kPartIndex = 0x2352, kSizeArg = 0x2353;

// The comma operator changes the count first and then yields 0, the success status. The unload
// below mirrors it, so g_parts is loads minus unloads.
KtStatus part_load(void *) { return ++g_parts, 0; }
KtStatus part_unload(void *) { return --g_parts, 0; }
// args[0] is "part", the sole parameter of "test owner". Creating the part here runs part_load in
// turn, so one owner made raises g_parts by one.
KtStatus owner_load(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  d->args[0].type = KI_TYPE_INTERFACE;
  d->args[0].value.ptr = KiShaderCreate(0x8C0001, "test part");
  return 0;
}
// The pointer may already be null, since a detach empties the argument before the owner goes.
// Clearing it after the destroy keeps the data from naming a dead shader.
KtStatus owner_unload(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (auto *part = static_cast<_KtShader *>(d->args[0].value.ptr)) KiShaderDestroy(part);
  d->args[0].value.ptr = nullptr;
  return 0;
}

// Adds an owner shader and a part shader to the base fixture, so that ownership can be followed by
// counting parts.
class OwnedSubShaderTest : public CtlifTest {
 protected:
  void SetUp() override {
    // The base comes first: the entries below name parent 14, which it adds to the table.
    CtlifTest::SetUp();
    using namespace ki::shframe;
    static constexpr Param kPart[] = {
        {.name = "size", .type = KI_TYPE_FLOAT, .flags = 0x1, .def = num(1), .version = 0x07060300u, .uid = 49}};
    static constexpr Param kOwner[] = {{.name = "part", .type = KI_TYPE_INTERFACE, .flags = 0x4001,
                                        .version = 0x07060300u, .uid = 49}};
    ASSERT_EQ(register_shader({.name = "test part", .class_id = 0x8C0001, .version = 0x07060300u, .params = kPart,
                               .roles = {.load = part_load, .unload = part_unload}}),
              0u);
    ASSERT_EQ(register_shader({.name = "test owner", .class_id = 0x8C0001, .version = 0x07060300u, .params = kOwner,
                               .roles = {.load = owner_load, .unload = owner_unload}}),
              0u);
    add(kOwnerIndex, 14, kShadeShader, "test owner");
    add(kPartArg, kOwnerIndex, 0x13E, "part");
    add(kPartIndex, 14, kShadeShader, "test part");
    add(kSizeArg, kPartIndex, 0x103, "size");
    // The counter is a global that outlives a test, so it is reset, and last, so that the test's
    // own shaders are what is counted.
    g_parts = 0;
  }
  // Returns the sub-shader without giving the caller a reference to drop; null means that the
  // argument is empty.
  static _KtShader *part_of(void *shader) {
    _data v = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(static_cast<_KtShader *>(shader), "part", &v), 0u);
    return static_cast<_KtShader *>(v.value.ptr);
  }
  static KtFloat size_of(_KtShader *part) {
    _data v = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(part, "size", &v), 0u);
    return v.value.flt;
  }
  // Goes through the entity, which names the argument by its table index, not by its text name.
  static void set_size(_KtEntity *e, KtFloat size) {
    _data v = ki::data_float(size);
    ASSERT_FALSE(KI_FAILED(KiEntityAction(e, 0x8009, kSizeArg, &v)));
  }
};

TEST_F(OwnedSubShaderTest, RunTimeCopiesAndEntityCopiesKeepSubShadersOfTheirOwn) {
  // The pointer is kept to look into the master later, although the entity owns it; do not use it
  // after the owner is destroyed.
  _KtShader *master = KiShaderCreate(0x8C0001, "test owner");
  _KtEntity *owner = ks_sn_control_interface_create("owner", master);
  ASSERT_NE(owner, nullptr);
  KiEntityUpdate(owner, 0);
  void *run_time = get(owner, 0x41).value.ptr;
  ASSERT_NE(run_time, nullptr);
  _KtShader *own = part_of(run_time);
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, part_of(master)) << "the run-time copy was given the master's part";
  // One part belongs to the master and one to its run-time copy; sharing a single part would give
  // 1.
  EXPECT_EQ(g_parts, 2);

  // A part attached as an entity: the copy shares the entity's run-time shader (a
  // reference of its own) and lets its own part go.
  _KtEntity *part = ks_sn_control_interface_create("part", KiShaderCreate(0x8C0001, "test part"));
  ASSERT_NE(part, nullptr);
  // 7 differs from the default of 1, so finding it later shows that the value came from this
  // entity.
  set_size(part, 7);
  _data attach = ki::data_none();
  attach.type = KI_TYPE_SHADER;
  // The value is typed as a shader, but the pointer is that of an entity.
  attach.value.ptr = part;
  ASSERT_FALSE(KI_FAILED(KiEntityAction(owner, 0x8009, kPartArg, &attach)));
  KiEntityUpdate(owner, 0);
  // An ASSERT, because the reads that follow use the old run_time pointer, which must still be the
  // live object.
  ASSERT_EQ(get(owner, 0x41).value.ptr, run_time);
  _KtShader *shared = part_of(run_time);
  EXPECT_EQ(shared, get(part, 0x41).value.ptr);
  EXPECT_FLOAT_EQ(size_of(shared), 7);
  // From 2: the run-time copy drops its own part (1), then the attached entity brings its master
  // and its run-time shader (3).
  EXPECT_EQ(g_parts, 3);  // the master's, the entity's and its run-time copy

  // A copy of the entity: its master has a part of its own, its run-time copy shares
  // its own attached entity's.
  _KtEntity *copy = KiEntityCopy(owner, nullptr);
  ASSERT_NE(copy, nullptr);
  KiEntityUpdate(copy, 0);
  void *copy_run_time = get(copy, 0x41).value.ptr;
  ASSERT_NE(copy_run_time, nullptr);
  EXPECT_NE(part_of(copy_run_time), shared);
  EXPECT_FLOAT_EQ(size_of(part_of(copy_run_time)), 7);
  EXPECT_EQ(KiEntityDestroy(copy), 0u);
  // Back at the count from before the copy: what the copy added has gone with it.
  EXPECT_EQ(g_parts, 3);

  // Detached (and destroyed with it), the argument is emptied on the master, which
  // lets its part go; the copy follows and lets go of the part it still shared.
  attach.value.ptr = nullptr;
  ASSERT_FALSE(KI_FAILED(KiEntityAction(owner, 0x8009, kPartArg, &attach)));
  EXPECT_EQ(part_of(master), nullptr);
  // From 3, the master's part and the attached entity's master go. The entity's run-time shader
  // survives through the reference held by the owner's run-time copy, which leaves 1 until the
  // next update.
  EXPECT_EQ(g_parts, 1);
  KiEntityUpdate(owner, 0);
  EXPECT_EQ(part_of(run_time), nullptr);
  EXPECT_EQ(g_parts, 0);

  // Every part goes exactly once.
  EXPECT_EQ(KiEntityDestroy(owner), 0u);
  // The count was 0 before the owner was destroyed, so a second unload of some part would show
  // here as -1.
  EXPECT_EQ(g_parts, 0);
}

}  // namespace
