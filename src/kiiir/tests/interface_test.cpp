// The "IIR" render style among fake neighbours (shading, the standard renderer): its
// registration, every control while it renders and bit for bit afterwards, the
// postrender's answer, the process it chooses, and a control already at its value.
#include <cstring>
#include <map>

#include "ir_test.h"
#include "ki_shader_instance.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kishaddb.h"

namespace irtest {
namespace {

constexpr KtNat32 kShadows = 0x50007, kTextureAntialias = 0x5001C, kRayContribution = 0xC0014, kReflectDepth = 0xC0015,
                  kRefractDepth = 0xC0016, kTransparencyDepth = 0xC0017, kReflectContribution = 0xC0018,
                  kRefractContribution = 0xC0019, kTransparencyContribution = 0xC001A, kTagShare = 0x2000A,
                  kContract = 0x2000B;
// Slots in the shader's uniforms as the tests read them: slot 0 holds the process the prerender
// chose, slot 4 the mask of controls it changed.
constexpr KtNat32 kProcessUniform = 0, kChangedUniform = 4;
constexpr KtNat32 kPlainPicture = 0x200002;  // rendered again in full, never captured

_data bits(KtNat32 v) { return typed(KI_TYPE_BITFIELD, v); }

// Values no argument default matches.
std::map<KtNat32, _data> scan_controls() {
  // The fractions are long on purpose: a value put back through rounding, or computed anew, would
  // differ in its last bits and fail the word comparison in same().
  return {{kRayContribution, ki::data_float(0.0123456789f)}, {kReflectDepth, ki::data_nat32(9)},
          {kRefractDepth, ki::data_nat32(8)},                {kTransparencyDepth, ki::data_nat32(11)},
          {kReflectContribution, ki::data_float(0.0333333f)}, {kRefractContribution, ki::data_float(0.0777777f)},
          {kTransparencyContribution, ki::data_float(0.0654321f)}};
}

// Starts the kernel in two steps: the memory module comes up alone, then the fakes and the real
// modules are installed and started together, with KiEntryIIR installed last. Only the second
// start's status is kept. It is stored rather than asserted here because a fatal gtest assertion
// cannot be used in a constructor; SetUp checks it.
struct Neighbours : kitest::KernelUp {
  kitest::FakeModule &threads = kitest::make_fake(82, "kimultit");
  kitest::FakeModule &shading = kitest::make_fake(5, "kishader");
  kitest::FakeModule &scan = kitest::make_fake(12, "kirenstd");
  kitest::FakeModule &advanced = kitest::make_fake(0x20, "kirenadv");
  kitest::FakeVirtualMachine vm;
  KtStatus start_status = 0;
  Neighbours() {
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    // The fakes get their control values before their entries are installed and started, so a
    // module that reads a control while starting already finds it.
    threads.controls[kWorkerThreads] = ki::data_int32(4);
    shading.controls = {{kShadows, bits(5)}, {kTextureAntialias, bits(3)}};
    scan.controls = scan_controls();
    for (KtModuleEntry e : {threads.entry(), shading.entry(), scan.entry(), advanced.entry(), vm.entry()})
      KiInstallModule(e);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryScreenBuffer);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntryIIR);
    start_status = KiSystemStart();
  }
};

// The controls that snapshot() records. The two controls of the IIR object itself are not among
// them, as they are read through the object and not by a kernel id.
std::vector<KtNat32> watched() {
  std::vector<KtNat32> ids = {kShadows,
                              kTextureAntialias,
                              kTagShare,
                              kContract,
                              KI_CONTROL_IIR_INITIAL_INTERRUPT,
                              KI_CONTROL_IIR_INTERRUPT_FREQUENCY,
                              KI_CONTROL_IIR_INITIAL_PROGRESS,
                              KI_CONTROL_IIR_PROGRESS_FREQUENCY,
                              KI_CONTROL_IIR_REGENERATE_FLAGS};
  // Taken from the map rather than listed again, so a control added to scan_controls() is watched
  // without a change here.
  for (auto &[id, v] : scan_controls()) ids.push_back(id);
  return ids;
}

// A control whose read fails is left out instead of stored as empty. A test that compares two
// snapshots can therefore compare their sizes first and then look ids up with at(), which throws
// on one that is gone.
std::map<KtNat32, _data> snapshot() {
  std::map<KtNat32, _data> out;
  for (KtNat32 id : watched()) {
    _data v = ki::data_none();
    if (KiControlGet(id, &v) == 0) out[id] = v;
  }
  return out;
}

// Compares the raw word, also for floats: 0.0 and -0.0 count as different, and a NaN equals
// itself. The type is part of the comparison, so the same word put back under another type fails.
bool same(const _data &a, const _data &b) { return a.type == b.type && a.value.nat32 == b.value.nat32; }

// Holds one style and one object for a test. The object is created but not made current; a test
// that wants a render to act on it calls KiIIRObjectSet itself, and one test relies on there being
// none.
class InterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the failure bits matter here; other status bits from the start are let through.
    ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
    style = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "IIR");
    ASSERT_NE(style, nullptr);
    object = KiIIRObjectCreate();
    ASSERT_NE(object, nullptr);
    // Controls away from the arguments' defaults.
    const std::pair<KtNat32, _data> start[] = {
        {kTagShare, ki::data_bool(0)},
        {kContract, ki::data_bool(0)},
        {KI_CONTROL_IIR_INITIAL_INTERRUPT, ki::data_nat32(7)},
        {KI_CONTROL_IIR_INTERRUPT_FREQUENCY, ki::data_nat32(8)},
        {KI_CONTROL_IIR_INITIAL_PROGRESS, ki::data_nat32(9)},
        {KI_CONTROL_IIR_PROGRESS_FREQUENCY, ki::data_nat32(10)},
        {KI_CONTROL_IIR_REGENERATE_FLAGS, bits(1)},
    };
    // 7, 8, 9 and 10 also differ from one another, so a value put back into the wrong control
    // shows up.
    for (auto [id, v] : start) ASSERT_EQ(KiControlSet(id, &v), 0u) << std::hex << id;
    // The object's own two controls start at 123 and 2, away from the 0 and 5 the render writes,
    // so that both the change and the return can be seen.
    _data limit = ki::data_nat32(123), bounces = ki::data_nat32(2);
    KiIIRObjectSetControl(object, KI_IIR_OBJECT_MEMORY_LIMIT, &limit);
    KiIIRObjectSetControl(object, KI_IIR_OBJECT_MAX_RAY_BOUNCES, &bounces);
  }
  // The current object is cleared before it is destroyed, so the module is not left pointing at
  // freed memory. The kernel is a member of the fixture and goes down only after this, so these
  // calls still find it running.
  void TearDown() override {
    KiIIRObjectSet(nullptr);
    KiIIRObjectDestroy(object);
    KiShaderDestroy(style);
  }
  // A failed ASSERT leaves this helper and not the test that called it, so the test runs on with
  // the argument unset.
  void arg(const char *name, _data v) { ASSERT_EQ(KiShaderSetArg(style, name, &v), 0u) << name; }
  // Returns a reference into the shader's own data, so it shows what the latest prerender left
  // there.
  _data &uniform(KtNat32 i) { return static_cast<KtShaderData *>(style->data)->uniforms[i]; }
  // Two statements fix the order, reset before prerender; in one expression the operands of |
  // could run either way round. The statuses are ORed, so trouble in either call makes the result
  // non-zero.
  KtStatus prerender() {
    KtStatus s = KiShaderReset(style);
    return s | KiShaderPrerender(style);
  }
  // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
  KtNat32 object_control(KtNat32 index) {
    _data v = ki::data_none();
    EXPECT_EQ(KiIIRObjectGetControl(object, index, &v), 0u);
    return v.value.nat32;
  }
  KtNat32 control(KtNat32 id) {
    _data v = ki::data_none();
    EXPECT_EQ(KiControlGet(id, &v), 0u) << std::hex << id;
    return v.value.nat32;
  }
  // For float controls. control() would return the bit pattern of the same value, not a number to
  // compare with 0.05.
  KtFloat fraction(KtNat32 id) {
    _data v = ki::data_none();
    EXPECT_EQ(KiControlGet(id, &v), 0u) << std::hex << id;
    return v.value.flt;
  }

  Neighbours kernel;
  KtShader *style = nullptr;
  KtIIRObject *object = nullptr;
};

TEST_F(InterfaceTest, IsRegisteredWithItsArgumentsAndCapabilities) {
  // Booleans, counts, enums and flags are all compared as one 32-bit word and so share a table;
  // the two float arguments are read separately below.
  const struct {
    const char *name;
    KtNat32 word;
  } words[] = {{"transparency", 1},  {"reflections", 1},      {"regenerate cache", 0}, {"max ray bounces", 5},
               {"IIR ray tracing", 1}, {"IIR memory limit", 0}, {"max refractions", 3},  {"interrupt frequency", 5},
               {"initial interrupt", 1}, {"progress frequency", 20}, {"contract geometry", 1},
               {"regenerate flags", 0}};
  for (const auto &w : words) {
    _data v = ki::data_none();
    // No argument has been set on the style yet, as SetUp changes controls only, so these are the
    // registered defaults.
    ASSERT_EQ(KiShaderGetArg(style, w.name, &v), 0u) << w.name;
    EXPECT_EQ(v.value.nat32, w.word) << w.name;
  }
  _data v = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(style, "min refraction ray contribution", &v), 0u);
  EXPECT_FLOAT_EQ(v.value.flt, 0.05f);
  ASSERT_EQ(KiShaderGetArg(style, "min reflection ray contribution", &v), 0u);
  EXPECT_FLOAT_EQ(v.value.flt, 5.0f);
  for (KtNat32 c : {16u, 117u, 214u, 215u, 218u}) {
    KtBoolean has = 0;
    ASSERT_EQ(KiShaderHasCapability(style, c, &has), 0u) << c;
    EXPECT_EQ(has, 1u) << c;
  }
}

TEST_F(InterfaceTest, SetsTheControlsForTheRenderAndPutsThemBackBitForBit) {
  ASSERT_EQ(KiIIRObjectSet(object), 0u);
  arg("transparency", ki::data_bool(0));
  const auto before = snapshot();
  ASSERT_EQ(prerender(), 0u);
  // Without transparency both depths are 1 and transparent shadows off.
  EXPECT_EQ(control(kRefractDepth), 1u);
  EXPECT_EQ(control(kTransparencyDepth), 1u);
  EXPECT_EQ(control(kShadows), 0u);
  EXPECT_EQ(control(kReflectDepth), 5u);
  // All four thresholds read 0.05 during the render, although the argument "min reflection ray
  // contribution" defaults to 5.0: the argument's number is not what the control holds.
  EXPECT_FLOAT_EQ(fraction(kRayContribution), 0.05f);
  EXPECT_FLOAT_EQ(fraction(kReflectContribution), 0.05f);
  EXPECT_FLOAT_EQ(fraction(kRefractContribution), 0.05f);
  EXPECT_FLOAT_EQ(fraction(kTransparencyContribution), 0.05f);
  EXPECT_EQ(control(kTagShare), 1u);
  EXPECT_EQ(control(kContract), 1u);
  EXPECT_EQ(control(KI_CONTROL_IIR_INITIAL_INTERRUPT), 1u);
  EXPECT_EQ(control(KI_CONTROL_IIR_INTERRUPT_FREQUENCY), 5u);
  EXPECT_EQ(control(KI_CONTROL_IIR_INITIAL_PROGRESS), 1u);
  EXPECT_EQ(control(KI_CONTROL_IIR_PROGRESS_FREQUENCY), 20u);
  EXPECT_EQ(control(KI_CONTROL_IIR_REGENERATE_FLAGS), 0u);
  EXPECT_EQ(object_control(KI_IIR_OBJECT_MAX_RAY_BOUNCES), 5u);
  EXPECT_EQ(object_control(KI_IIR_OBJECT_MEMORY_LIMIT), 0u);
  EXPECT_EQ(uniform(kProcessUniform).value.nat32, KI_PROCESS_IIR_CACHE_PREVIEW);
  EXPECT_NE(uniform(kChangedUniform).value.bits, 0u);

  // The postrender answers a status: the mask ORed into the render's would read as a
  // failure (0x2) or an interrupt (0x40).
  EXPECT_EQ(KiShaderPostrender(style), 0u);
  const auto after = snapshot();
  ASSERT_EQ(after.size(), before.size());
  for (auto &[id, v] : before) EXPECT_TRUE(same(after.at(id), v)) << std::hex << id;
  // The object's controls are not in the snapshot, so their return is checked one by one.
  EXPECT_EQ(object_control(KI_IIR_OBJECT_MAX_RAY_BOUNCES), 2u);
  EXPECT_EQ(object_control(KI_IIR_OBJECT_MEMORY_LIMIT), 123u);
}

TEST_F(InterfaceTest, AControlAtItsValueIsLeftAlone) {
  ASSERT_EQ(KiIIRObjectSet(object), 0u);
  _data five = ki::data_nat32(5);
  // 5 is what the render would set for the reflection depth, as the test above shows. Its bit 0x4
  // in the mask must then stay clear, while the interrupt frequency still goes from 8 to 5 and
  // sets bit 0x1000.
  ASSERT_EQ(KiControlSet(kReflectDepth, &five), 0u);
  ASSERT_EQ(prerender(), 0u);
  EXPECT_EQ(uniform(kChangedUniform).value.bits & 0x4u, 0u);
  EXPECT_NE(uniform(kChangedUniform).value.bits & 0x1000u, 0u);  // the interrupt frequency was 8
  EXPECT_EQ(KiShaderPostrender(style), 0u);
}

TEST_F(InterfaceTest, ChoosesBetweenCachingAndRegenerating) {
  const struct {
    const char *what;
    KtNat32 regenerate_cache;
    bool transparency, same_object;
    KtNat32 process;
  } rows[] = {
      {"a first render caches", 0, true, false, KI_PROCESS_IIR_CACHE_INTERMEDIATE},
      {"without transparency over the preview", 0, false, false, KI_PROCESS_IIR_CACHE_PREVIEW},
      {"2 always regenerates the same object", 2, true, true, KI_PROCESS_IIR_REGENERATE},
      {"1 always caches", 1, true, true, KI_PROCESS_IIR_CACHE_INTERMEDIATE},
      {"0 caches when the scene cannot be reused", 0, true, true, KI_PROCESS_IIR_CACHE_INTERMEDIATE},
  };
  // Each row renders twice. The first render only settles which object counts as the previous one;
  // it still runs with the arguments the row before left on the style, so its process is not
  // checked. The second render is always of `object`, with the row's own arguments, and its choice
  // is compared.
  for (const auto &r : rows) {
    KtIIRObject *other = KiIIRObjectCreate();
    ASSERT_EQ(KiIIRObjectSet(r.same_object ? object : other), 0u);
    ASSERT_EQ(prerender(), 0u);  // the previous object is now the current one
    // The controls must be back before the next prerender, or that one would take the first
    // render's values for the user's.
    KiShaderPostrender(style);
    ASSERT_EQ(KiIIRObjectSet(object), 0u);
    arg("regenerate cache", typed(KI_TYPE_ENUM, r.regenerate_cache));
    arg("transparency", ki::data_bool(r.transparency ? 1 : 0));
    ASSERT_EQ(prerender(), 0u);
    EXPECT_EQ(uniform(kProcessUniform).value.nat32, r.process) << r.what;
    EXPECT_EQ(KiShaderPostrender(style), 0u);
    KiIIRObjectSet(nullptr);
    KiIIRObjectDestroy(other);
  }
}

// A plain picture is regenerated by rendering it again: each pass shows as one render,
// with the flags of its pass.
TEST_F(InterfaceTest, RegenerateFlagsRunAMaterialEditPassThenAFullOneOrOnePass) {
  std::vector<KtNat32> passes;
  // The fake renderer records the flags control at the moment it is asked to render, so the vector
  // shows both how many passes ran and with which flags. KtStatus{0} gives the lambda its return
  // type; a bare 0 would make it int.
  kernel.advanced.on_execute = [&](KtNat32) {
    passes.push_back(control(KI_CONTROL_IIR_REGENERATE_FLAGS));
    return KtStatus{0};
  };
  // A second pass comes only when both bits are set: 0x6 renders with 0x6 and then with 0x0, while
  // 0x4 or 0x2 alone renders once with its own flags.
  const struct {
    KtNat32 flags;
    std::vector<KtNat32> passes;
  } rows[] = {
      {0x6, {0x6, 0x0}},
      {0x4, {0x4}},
      {0x2, {0x2}},
      {0x0, {0x0}},
  };
  ASSERT_EQ(KiIIRObjectSet(object), 0u);
  ASSERT_EQ(prerender(), 0u);  // the object is the previous one from now on
  KiShaderPostrender(style);
  arg("regenerate cache", typed(KI_TYPE_ENUM, 2));
  for (const auto &r : rows) {
    // No real cache render has filled the object, so the fields that say what is cached are set by
    // hand, anew for each row.
    object->cache_valid = 1;
    object->base_process = kPlainPicture;
    passes.clear();
    arg("regenerate flags", bits(r.flags));
    EXPECT_EQ(KiRenderStyleExecute(style), 0u) << r.flags;
    EXPECT_EQ(passes, r.passes) << r.flags;
    // 1 is the value SetUp gave this control, not the row's flags or those of the last pass.
    EXPECT_EQ(control(KI_CONTROL_IIR_REGENERATE_FLAGS), 1u) << "put back after the render";
  }
}

TEST_F(InterfaceTest, WithoutACurrentObjectTheRenderChangesNothingAndAnswersZero) {
  const auto before = snapshot();
  EXPECT_EQ(KiRenderStyleExecute(style), 0u);
  const auto after = snapshot();
  for (auto &[id, v] : before) EXPECT_TRUE(same(after.at(id), v)) << std::hex << id;
  EXPECT_EQ(KsIIRCheckBasicPreConditions(nullptr), 0x12u);
  // Nothing cached: cache anew, or without the scene comparison no cached view to ask.
  _data flags = bits(0);
  ASSERT_EQ(KiControlSet(KI_CONTROL_IIR_REGENERATE_FLAGS, &flags), 0u);
  // The object and its empty cache stay the same in both checks and only flag bit 0x1 changes:
  // without it the answer is 0x28000002, with it 0x12, the same as for no object.
  EXPECT_EQ(KsIIRCheckBasicPreConditions(object), 0x28000002u);
  flags = bits(1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_IIR_REGENERATE_FLAGS, &flags), 0u);
  EXPECT_EQ(KsIIRCheckBasicPreConditions(object), 0x12u);
}

}  // namespace
}  // namespace irtest

namespace irtest {
namespace {

// The hook is a plain function pointer, to which a capturing lambda does not convert, so the count
// and the last vertex live outside the test. The test resets the count itself, since these outlast
// it.
int g_vertex_calls = 0;
void *g_vertex_seen = nullptr;
KtStatus count_vertex(void *, void *vertex) {
  ++g_vertex_calls;
  g_vertex_seen = vertex;
  return 0;
}

TEST_F(InterfaceTest, TheVertexShaderHandsEachPointToTheModule) {
  EXPECT_TRUE(KsShaderExists(0x5000Fu, "IIR"));
  KtShader *vertex = ir::vertex_shader();
  ASSERT_NE(vertex, nullptr);
  KtBoolean has = 0;
  ASSERT_EQ(KiShaderHasCapability(vertex, 14, &has), 0u);
  EXPECT_EQ(has, 1u);
  g_vertex_calls = 0;
  _data none[4] = {};
  EXPECT_EQ(KiShaderExecuteEntry(vertex, 2, none), 0u);  // no capture running: nothing to do
  // Setting the hook by hand takes the place of a running capture. The call before it must not
  // count, so the total is 1 after the next one. The hook is cleared at the end, or later vertex
  // calls would still reach the counter.
  ir::context()->vertex_init = count_vertex;
  EXPECT_EQ(KiShaderExecuteEntry(vertex, 2, none), 0u);
  EXPECT_EQ(g_vertex_calls, 1);
  // The shading module's own call hands over the vertex being shaded.
  int vertex_data = 0;
  // Only the address of vertex_data is compared, so an int can stand for a real vertex.
  EXPECT_EQ(KsShaderExecute(vertex, KiShaderGetGlobals(), &vertex_data), 0u);
  EXPECT_EQ(g_vertex_calls, 2);
  EXPECT_EQ(g_vertex_seen, &vertex_data);
  ir::context()->vertex_init = nullptr;
}

}  // namespace
}  // namespace irtest
