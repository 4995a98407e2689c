// The stroke module's entry, its controls and their defaults, the call-back table,
// the bytecode stubs and the ids it does not answer.

#include <string>

#include "np_test.h"

namespace {

using nptest::get;
using nptest::NprTest;
using nptest::set;

using ModuleTest = NprTest;

// Checks the stroke module from outside, through its entry function, the control calls and the
// call-back table. Every ModuleTest case gets a new kernel from the fixture, so controls begin at
// their defaults and a setting made in one case does not reach the next. The stub cases instead
// read what the fake bytecode machine recorded while the kernel started, then call KiSystemUpdate
// to see whether anything is registered again. Most checks pair a status code with the value left
// behind, since a refused call must also leave the old state in place.
TEST_F(ModuleTest, EntryAnswersTheModulesRecordAndNoProcessNames) {
  _data a = ki::data_none();
  ASSERT_EQ(KiEntryNPR(4, &a), 0u);
  EXPECT_EQ(a.value.nat32, 96u);
  ASSERT_EQ(KiEntryNPR(6, &a), 0u);
  EXPECT_STREQ(a.value.string, "kinpr");
  ASSERT_EQ(KiEntryNPR(11, &a), 0u);
  EXPECT_STREQ(a.value.string, "RAVD 7.71.7 (release)   Built for macintel/osx/gcc4");
  ASSERT_EQ(KiEntryNPR(13, &a), 0u);
  EXPECT_EQ(a.value.nat32, 0x07071307u);
  ASSERT_EQ(KiEntryNPR(15, &a), 0u);
  EXPECT_EQ(a.value.nat32, 0x45c8d5eeu);
  ASSERT_EQ(KiEntryNPR(16, &a), 0u);
  EXPECT_EQ(a.type, KI_TYPE_BOOLEAN);
  EXPECT_EQ(a.value.boolean, 1);
  // Queries without an answer still succeed and are told apart by the null type alone. The record
  // still holds the boolean from query 16 when this loop starts, so the entry has to write that
  // type itself.
  for (KtNat32 q : {7u, 14u, 20u, 21u, 99u}) {
    ASSERT_EQ(KiEntryNPR(q, &a), 0u);
    EXPECT_EQ(a.type, KI_TYPE_NULL) << "query " << q;
  }
}

TEST_F(ModuleTest, ControlsStartAtTheirDefaults) {
  struct Row {
    KtNat32 id;
    KtType type;
    double value;
  };
  const Row rows[] = {
      {0x600002, KI_TYPE_BOOLEAN, 1}, {0x600003, KI_TYPE_BOOLEAN, 1}, {0x600005, KI_TYPE_FLOAT, 0.0},
      {0x600006, KI_TYPE_FLOAT, 0.002}, {0x600007, KI_TYPE_FLOAT, 0.0}, {0x600008, KI_TYPE_FLOAT, 0.002},
      {0x600009, KI_TYPE_FLOAT, 1.0}, {0x60000a, KI_TYPE_BOOLEAN, 0}, {0x60000b, KI_TYPE_FLOAT, 1.0},
      {0x60000c, KI_TYPE_BOOLEAN, 0}, {0x60000d, KI_TYPE_FLOAT, 1.0}, {0x60000e, KI_TYPE_FLOAT, 1.0},
      {0x60000f, KI_TYPE_FLOAT, 1.0}, {0x600010, KI_TYPE_FLOAT, 10.0}, {0x600011, KI_TYPE_FLOAT, 10.0},
      {0x600012, KI_TYPE_FLOAT, 0.0}, {0x600013, KI_TYPE_BOOLEAN, 0}, {0x600014, KI_TYPE_FLOAT, 0.0},
      {0x600015, KI_TYPE_FLOAT, 0.0}, {0x600016, KI_TYPE_BOOLEAN, 0}, {0x600017, KI_TYPE_BOOLEAN, 0},
      {0x600018, KI_TYPE_BITFIELD, 4}, {0x600019, KI_TYPE_DOUBLE, 1.0},
  };
  for (const Row &r : rows) {
    _data v = ki::data_none();
    ASSERT_EQ(KiControlGet(r.id, &v), 0u) << std::hex << r.id;
    EXPECT_EQ(v.type, r.type) << std::hex << r.id;
    // The value is read from the union member that fits its type; BOOLEAN and BITFIELD controls
    // are both read as nat32.
    const double got = r.type == KI_TYPE_FLOAT ? v.value.flt : r.type == KI_TYPE_DOUBLE ? v.value.dbl : v.value.nat32;
    // Compared in float precision: a control holding 0.002f, widened to double, is not equal to
    // the double 0.002, but both round to the same float.
    EXPECT_FLOAT_EQ(got, r.value) << std::hex << r.id;
  }
  EXPECT_EQ(get(KI_CTL_NPR_EDGES).type, KI_TYPE_POINTER);
  EXPECT_EQ(get(KI_CTL_NPR_EDGES).value.ptr, nullptr);
  // The default stroke material: "z colour" over "constant".
  auto *m = static_cast<KtMaterial *>(get(KI_CTL_NPR_MATERIAL).value.ptr);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR), nullptr);
  EXPECT_NE(KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE), nullptr);
  // Asked without a primitive, the getter falls back on the module-wide material, the same pointer
  // the control answers.
  EXPECT_EQ(KiPrimitiveGetNPREdgeMaterial(nullptr), m);
}

TEST_F(ModuleTest, UnknownIdsAndWrongTypesAreRefused) {
  _data v = ki::data_bool(1);
  // This id comes directly after 0x600019, the last one in the table of defaults.
  EXPECT_EQ(KiControlGet(0x60001a, &v), 2u);
  EXPECT_EQ(KiControlSet(0x60001a, &v), 2u);
  EXPECT_EQ(KiControlSet(0x600000, &v), 2u);
  _data wrong = ki::data_double(3.0);
  // A double is not converted for a float control. The call is refused, and the next line makes
  // sure that 3.0 did not get through.
  EXPECT_EQ(KiControlSet(KI_CTL_NPR_NEAR_Z, &wrong), KI_STATUS_BAD_ARG);
  EXPECT_FLOAT_EQ(get(KI_CTL_NPR_NEAR_Z).value.flt, 0.0f);
  // 0x600006 is a valid control, as the defaults show, yet it cannot be executed and gets the same
  // answer as 0x600000.
  EXPECT_EQ(KiExecute(0x600006), 0x102u);
  EXPECT_EQ(KiExecute(0x600000), 0x102u);
}

TEST_F(ModuleTest, BooleanDefaultsAnswerOneForAnyNonZeroValue) {
  for (KtNat32 id : {KI_CTL_NPR_SKETCHY, KI_CTL_NPR_WOBBLE, KI_CTL_NPR_WOBBLE_OBJECT, KI_CTL_NPR_CONTINUOUS}) {
    ASSERT_EQ(set(id, ki::data_bool(7)), 0u);
    EXPECT_EQ(get(id).value.boolean, 1) << std::hex << id;
    ASSERT_EQ(set(id, ki::data_bool(0)), 0u);
    EXPECT_EQ(get(id).value.boolean, 0) << std::hex << id;
  }
  set(KI_CTL_NPR_WOBBLE, ki::data_bool(5));
  // Without a primitive the getter follows the module's own flag. Only non-zero is asked for, so
  // the test does not settle whether it answers 5 or 1.
  EXPECT_NE(KiPrimitiveGetNPRWobbleEnabled(nullptr), 0);
  set(KI_CTL_NPR_WOBBLE, ki::data_bool(0));
  EXPECT_EQ(KiPrimitiveGetNPRWobbleEnabled(nullptr), 0);
}

TEST_F(ModuleTest, CallBacksYieldThePublicFunctionsAndNothingIsReplaced) {
  struct Row {
    KtNat32 id;
    KtFunc f;
  };
  const Row rows[] = {
      {0x600400, ki::as_func(KiNPRBackgroundSample)},    {0x600403, ki::as_func(KiPrimitiveSetNPREdgeGroup)},
      {0x600421, ki::as_func(KiPrimitiveSetNPREdgeMaterial)}, {0x600424, ki::as_func(KiNPRAddHintPoint)},
      {0x600429, ki::as_func(KiNPREdgeReferenceCopy)},   {0x600430, ki::as_func(KiNPREdgeCreateFromHPoints)},
  };
  for (const Row &r : rows) EXPECT_EQ(KiCallBackGet(r.id), r.f) << std::hex << r.id;
  // Starts as a real function, so that finding null after the failed lookup proves the call-back
  // cleared it.
  KtFunc word = ki::as_func(KiNPREdgeDebug);
  EXPECT_EQ(KiEntryNPR(12, nullptr), KI_STATUS_BAD_ARG);
  _data cb = ki::data_none();
  ASSERT_EQ(KiEntryNPR(12, &cb), 0u);
  // The record carries a generic function pointer, which must be cast back to its real type before
  // it may be called.
  auto callback = reinterpret_cast<KtModuleCallBackFunc>(cb.value.func);
  EXPECT_EQ(callback(KI_CALLBACK_GET, 0x600431, &word), 0x20000012u);
  EXPECT_EQ(word, nullptr);
  word = ki::as_func(KiNPREdgeDebug);
  // Setting is refused even for an id that can be looked up, and the table must still answer the
  // original function afterwards.
  EXPECT_EQ(callback(KI_CALLBACK_SET, 0x600400, &word), 0x20000012u);
  EXPECT_EQ(KiCallBackGet(0x600400), ki::as_func(KiNPRBackgroundSample));
  // The paper backgrounds are not available yet.
  EXPECT_EQ(KiNPRBackgroundCreate(nullptr, 10, 10, 0, nullptr), nullptr);
  EXPECT_EQ(KiNPRBackgroundSample(nullptr, 0, 0, nullptr), 0);
}

TEST_F(ModuleTest, StubsAreRegisteredOnceInTheirOrder) {
  const std::vector<std::string> run = kernel.vm.run_from("KiNPRBackgroundSample", 53);
  ASSERT_EQ(run.size(), 53u);
  EXPECT_EQ(run[3], "KiPrimitiveSetNPREdgeGroup");
  EXPECT_EQ(run[34], "KiPrimitiveGetNPREdgeMaterial");
  EXPECT_EQ(run[37], "KiNPREdgeReferenceGetNext");
  EXPECT_EQ(run[52], "KiEntryNPR");
  // The machine records the stubs of every module in one growing list, so only entries past this
  // point can come from the update.
  const size_t before = kernel.vm.all().size();
  KiSystemUpdate();
  EXPECT_EQ(kernel.vm.run_from("KiEntryNPR", 1).size(), 1u);
  size_t again = 0;
  for (size_t i = before; i < kernel.vm.all().size(); ++i) again += kernel.vm.all()[i].name == "KiEntryNPR";
  EXPECT_EQ(again, 0u);
}

// A kernel whose bytecode machine refuses one stub: the next update registers them.
TEST(ModuleStubs, ARefusedRegistrationIsTriedAgainAtTheNextUpdate) {
  // The kernel is built here and not by the fixture, because the refusal must be armed before the
  // stroke module registers its stubs.
  nptest::Kernel k("KiNPRAddHintPoint");
  auto count = [&] {
    size_t n = 0;
    for (const auto &r : k.vm.all()) n += r.name == "KiNPREdgeCreateFromHPoints";
    return n;
  };
  // Taken as a baseline because the stub counted is not the one refused: the checks hold whether
  // or not the first attempt got as far as registering it. One more after the first update shows
  // the retry, and no more after the second shows that success is remembered.
  const size_t first = count();
  KiSystemUpdate();
  EXPECT_EQ(count(), first + 1);
  KiSystemUpdate();
  EXPECT_EQ(count(), first + 1);
}

TEST_F(ModuleTest, SettingTheStrokeListReplacesItAndItsOwnListIsKept) {
  const KtFloat p[6] = {0, 0, 0, 1, 0, 0};
  _KtNPREdgeRef *a = KiNPREdgeReferenceCreate(KiNPREdgeCreateFromPoints(p, 2, nullptr, 0));
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(set(KI_CTL_NPR_EDGES, ki::data_ptr(a)), 0u);
  EXPECT_EQ(get(KI_CTL_NPR_EDGES).value.ptr, a);
  // Handing the held list back must not free it (the sanitizer run sees a reuse).
  ASSERT_EQ(set(KI_CTL_NPR_EDGES, ki::data_ptr(a)), 0u);
  ASSERT_EQ(get(KI_CTL_NPR_EDGES).value.ptr, a);
  // Reads through the list after it was handed back, so a list freed by mistake would be touched
  // here. The count is 2 for the six floats, three to a point.
  EXPECT_EQ(static_cast<_KtNPREdge *>(a->datum)->count, 2u);
  ASSERT_EQ(set(KI_CTL_NPR_EDGES, ki::data_ptr(nullptr)), 0u);
  EXPECT_EQ(get(KI_CTL_NPR_EDGES).value.ptr, nullptr);
}

}  // namespace
