// The pipe module's frame: its entry, the controls with their types and the
// refinement's reference counting, the two properties, the class and the call-back.

#include <cstring>
#include <string>

#include "ki_fake_vm.h"
#include "pe_test.h"

namespace {

using namespace petest;

struct PipeModule : ::testing::Test {
  Kernel k;
  void SetUp() override { ASSERT_FALSE(KI_FAILED(k.start_status)); }
};

KtModuleVoidFunc entry_function(KtNat32 query) {
  _data a = ki::data_none();
  EXPECT_EQ(KiEntryPipe(query, &a), 0u);
  EXPECT_EQ(a.type, KI_TYPE_FUNC) << query;
  return reinterpret_cast<KtModuleVoidFunc>(a.value.func);
}

TEST_F(PipeModule, TheEntryAnswersItsQueriesAndNoOthers) {
  _data a = ki::data_none();
  struct Word {
    KtNat32 query;
    KtType type;
    KtNat32 value;
  };
  const Word words[] = {{3, KI_TYPE_INT32, 4},          {4, KI_TYPE_NAT32, 71},
                        {13, KI_TYPE_NAT32, 0x0707030Au}, {15, KI_TYPE_NAT32, 0x45678274u},
                        {16, KI_TYPE_BOOLEAN, 1}};
  for (const Word &w : words) {
    ASSERT_EQ(KiEntryPipe(w.query, &a), 0u);
    EXPECT_EQ(a.type, w.type) << w.query;
    EXPECT_EQ(a.value.nat32, w.value) << w.query;
  }
  ASSERT_EQ(KiEntryPipe(6, &a), 0u);
  EXPECT_STREQ(a.value.string, "kipipe");
  ASSERT_EQ(KiEntryPipe(11, &a), 0u);
  EXPECT_EQ(std::string(a.value.string).rfind("RAVD 7.70.10 (release)", 0), 0u);
  for (KtNat32 q : {1u, 2u, 5u, 9u, 10u, 12u}) {
    ASSERT_EQ(KiEntryPipe(q, &a), 0u);
    EXPECT_EQ(a.type, KI_TYPE_FUNC) << q;
  }
  for (KtNat32 q : {7u, 8u, 17u}) {  // purge and execute among them
    ASSERT_EQ(KiEntryPipe(q, &a), 0u);
    EXPECT_EQ(a.type, KI_TYPE_NULL) << q;
  }
}

TEST_F(PipeModule, ControlsStartWithTheDefaults) {
  EXPECT_EQ(get(KI_CTL_PIPE_WIDTH).type, KI_TYPE_DOUBLE);
  EXPECT_EQ(get(KI_CTL_PIPE_WIDTH).value.dbl, 1.0);
  EXPECT_EQ(get(KI_CTL_PIPE_FLAGS).type, KI_TYPE_BITFIELD);
  EXPECT_EQ(get(KI_CTL_PIPE_FLAGS).value.bits, 15u);
  EXPECT_EQ(get(KI_CTL_PIPE_MATERIAL).type, KI_TYPE_POINTER);
  EXPECT_EQ(get(KI_CTL_PIPE_MATERIAL).value.ptr, nullptr);
  // The refinement made at the start: two levels, neither flatness nor aspect ratio.
  const _data r = get(KI_CTL_PIPE_REFINEMENT);
  EXPECT_EQ(r.type, KI_TYPE_POINTER);
  auto *made = static_cast<KtFacetRefinement *>(r.value.ptr);
  ASSERT_NE(made, nullptr);
  struct Criterion {
    KtNat32 id;
    double value;
  };
  for (const Criterion &c : {Criterion{KI_FACET_CRITERION_MIN_LEVEL, 2}, Criterion{KI_FACET_CRITERION_MAX_LEVEL, 2},
                             Criterion{KI_FACET_CRITERION_FLATNESS, 0}, Criterion{KI_FACET_CRITERION_ASPECT_RATIO, 0}}) {
    _data v = ki::data_none();
    ASSERT_EQ(KiFacetRefinementGetCriterion(made, c.id, &v), 0u);
    EXPECT_EQ(v.type == KI_TYPE_DOUBLE ? v.value.dbl : double(v.value.nat32), c.value) << c.id;
  }
  _data none = ki::data_none();
  EXPECT_EQ(KiControlGet(0x470009u, &none) & 2u, 2u);
  EXPECT_EQ(set(0x470009u, ki::data_double(1)) & 2u, 2u);
}

// A value of another type is refused and changes nothing: it would be stored as
// some other kind of value (a number becoming a pointer). The module's own
// control function refuses it as the kernel does.
TEST_F(PipeModule, AValueOfTheWrongTypeIsRefusedAndChangesNothing) {
  _data a = ki::data_none();
  ASSERT_EQ(KiEntryPipe(1, &a), 0u);
  auto control_set = reinterpret_cast<KtModuleControlFunc>(a.value.func);
  const _data before[] = {get(KI_CTL_PIPE_WIDTH), get(KI_CTL_PIPE_FLAGS), get(KI_CTL_PIPE_REFINEMENT),
                          get(KI_CTL_PIPE_MATERIAL)};
  struct Case {
    KtNat32 key;
    _data value;
  };
  const Case cases[] = {
      {KI_CTL_PIPE_WIDTH, ki::data_float(2.0f)},      {KI_CTL_PIPE_WIDTH, ki::data_ptr(&before)},
      {KI_CTL_PIPE_WIDTH, ki::data_double(-1)},       {KI_CTL_PIPE_WIDTH, ki::data_double(NAN)},
      {KI_CTL_PIPE_FLAGS, ki::data_nat32(3)},          {KI_CTL_PIPE_FLAGS, ki::data_double(3)},
      {KI_CTL_PIPE_REFINEMENT, ki::data_float(0.5f)},  {KI_CTL_PIPE_REFINEMENT, ki::data_nat32(7)},
      {KI_CTL_PIPE_MATERIAL, ki::data_double(1)},      {KI_CTL_PIPE_MATERIAL, ki::data_bits(1)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.key << " type " << std::dec << c.value.type);
    EXPECT_EQ(set(c.key, c.value) & 2u, 2u);
    _data direct = c.value;
    EXPECT_EQ(control_set(c.key, &direct), 2u);
    const _data after[] = {get(KI_CTL_PIPE_WIDTH), get(KI_CTL_PIPE_FLAGS), get(KI_CTL_PIPE_REFINEMENT),
                           get(KI_CTL_PIPE_MATERIAL)};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(after[i].type, before[i].type);
      EXPECT_EQ(std::memcmp(&after[i].value, &before[i].value, sizeof before[i].value), 0) << i;
    }
  }
  // Values of the right type are taken.
  EXPECT_EQ(set(KI_CTL_PIPE_WIDTH, ki::data_double(0.25)), 0u);
  EXPECT_EQ(get(KI_CTL_PIPE_WIDTH).value.dbl, 0.25);
  EXPECT_EQ(set(KI_CTL_PIPE_FLAGS, ki::data_bits(5)), 0u);
  EXPECT_EQ(get(KI_CTL_PIPE_FLAGS).value.bits, 5u);
  int material = 0;
  EXPECT_EQ(set(KI_CTL_PIPE_MATERIAL, ki::data_ptr(&material)), 0u);
  EXPECT_EQ(get(KI_CTL_PIPE_MATERIAL).value.ptr, &material);
}

// The default holds a reference on the refinement it names: setting one takes a
// reference and lets the old go; the module's end gives back only what it holds.
TEST_F(PipeModule, TheRefinementDefaultIsReferenceCounted) {
  auto *made = static_cast<KtFacetRefinement *>(get(KI_CTL_PIPE_REFINEMENT).value.ptr);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->refs, 2u) << "the module's own record, held by the default";
  KtFacetRefinement *mine = KiFacetRefinementCreate();
  ASSERT_EQ(mine->refs, 1u);
  ASSERT_EQ(set(KI_CTL_PIPE_REFINEMENT, ki::data_ptr(mine)), 0u);
  EXPECT_EQ(get(KI_CTL_PIPE_REFINEMENT).value.ptr, mine);
  EXPECT_EQ(mine->refs, 2u);
  EXPECT_EQ(made->refs, 1u);
  ASSERT_EQ(set(KI_CTL_PIPE_REFINEMENT, ki::data_ptr(mine)), 0u);
  EXPECT_EQ(mine->refs, 2u) << "setting the same one again holds it once";
  // Null is a value too: pipes then use the faceter's default.
  ASSERT_EQ(set(KI_CTL_PIPE_REFINEMENT, ki::data_ptr(nullptr)), 0u);
  EXPECT_EQ(mine->refs, 1u);
  ASSERT_EQ(set(KI_CTL_PIPE_REFINEMENT, ki::data_ptr(mine)), 0u);
  // The end of the module leaves the caller's refinement whole and usable.
  ASSERT_EQ(entry_function(9)(), 0u);
  EXPECT_EQ(mine->refs, 1u);
  EXPECT_FALSE(mine->flags & kFrDestroyed);
  _data level = ki::data_none();
  EXPECT_EQ(KiFacetRefinementGetCriterion(mine, KI_FACET_CRITERION_MAX_LEVEL, &level), 0u);
  EXPECT_EQ(KiFacetRefinementDestroy(mine), 0u);
  // A new start makes a new record of its own.
  ASSERT_EQ(entry_function(5)(), 0u);
  auto *again = static_cast<KtFacetRefinement *>(get(KI_CTL_PIPE_REFINEMENT).value.ptr);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->refs, 2u);
}

TEST_F(PipeModule, StartingTwiceOrStoppingTwiceIsRefused) {
  EXPECT_EQ(entry_function(5)(), KI_STATUS_BAD_ARG);
  ASSERT_EQ(entry_function(9)(), 0u);
  EXPECT_EQ(entry_function(9)(), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiPrimitiveCreatePipeFromMesh(triangle()), nullptr) << "no class while stopped";
  // The properties stay declared with their call-backs, which give the initial defaults.
  KtPrim *m = triangle();
  _data v = ki::data_none();
  ASSERT_EQ(KiPrimitiveGetProperty(m, KI_PIPE_PROPERTY_WIDTH, &v), 0u);
  ASSERT_NE(v.value.ptr, nullptr);
  EXPECT_EQ(*static_cast<KtDouble *>(v.value.ptr), 1.0);
  ASSERT_EQ(KiPrimitiveGetProperty(m, KI_PIPE_PROPERTY_FLAGS, &v), 0u);
  ASSERT_NE(v.value.ptr, nullptr);
  EXPECT_EQ(*static_cast<KtEnum *>(v.value.ptr), 15);
  KiPrimitiveDestroy(m);
  // A later start finds its properties declared and starts again.
  ASSERT_EQ(entry_function(5)(), 0u);
}

TEST_F(PipeModule, ThePropertiesHaveTheirCodesNamesAndDefaults) {
  struct Property {
    KtNat32 code;
    const char *name;
    KtType type;
  };
  for (const Property &p : {Property{KI_PIPE_PROPERTY_WIDTH, "kipipe:pipewidth", KI_TYPE_DOUBLE},
                            Property{KI_PIPE_PROPERTY_FLAGS, "kipipe:pipeflags", KI_TYPE_ENUM}}) {
    const char *name = nullptr;
    KtType type = 0;
    KtNat32 count = 0, size = 0;
    ASSERT_EQ(KiPropertyEnquire(p.code, &name, &type, &count, &size), 0u);
    EXPECT_STREQ(name, p.name);
    EXPECT_EQ(type, p.type);
    EXPECT_EQ(count, 1u);
  }
  // A pipe without its own reads the module's defaults; one given its own takes the
  // defaults of the moment it got them.
  KtPrim *m = triangle();
  KtPrim *pipe = KiPrimitiveCreatePipeFromMesh(m);
  ASSERT_NE(pipe, nullptr);
  ASSERT_EQ(set(KI_CTL_PIPE_WIDTH, ki::data_double(3)), 0u);
  _data v = ki::data_none();
  ASSERT_EQ(KiPrimitiveGetProperty(pipe, KI_PIPE_PROPERTY_WIDTH, &v), 0u);
  EXPECT_EQ(*static_cast<KtDouble *>(v.value.ptr), 3.0);
  ASSERT_EQ(KiPrimitiveGetProperty(pipe, KI_PIPE_PROPERTY_FLAGS, &v), 0u);
  EXPECT_EQ(*static_cast<KtEnum *>(v.value.ptr), 15);
  KtContents *with = KiContentsUnion(KiPrimitiveGetContents(pipe), 1, std::array<KtNat32, 1>{KI_PIPE_PROPERTY_WIDTH}.data());
  ASSERT_EQ(KiPrimitiveSetContents(pipe, with), 0u);
  ASSERT_EQ(set(KI_CTL_PIPE_WIDTH, ki::data_double(4)), 0u);
  ASSERT_EQ(KiPrimitiveGetProperty(pipe, KI_PIPE_PROPERTY_WIDTH, &v), 0u);
  EXPECT_EQ(*static_cast<KtDouble *>(v.value.ptr), 3.0);
  KiPrimitiveDestroy(pipe);
  KiPrimitiveDestroy(m);
}

TEST_F(PipeModule, TheClassAndTheCallBack) {
  KtPrim *m = triangle();
  KtPrim *pipe = KiPrimitiveCreatePipeFromMesh(m);
  ASSERT_NE(pipe, nullptr);
  EXPECT_EQ(KiPrimitiveGetFlags(pipe) & KI_PRIM_TYPE_MASK, KI_PRIM_TYPE_PROCEDURAL);
  EXPECT_TRUE(KiPrimitiveGetFlags(pipe) & KI_PRIM_FLAG_COMPLEX_PROCEDURAL);
  _data v = ki::data_none();
  ASSERT_EQ(KiPrimitiveGetProperty(pipe, KI_PRIM_PROPERTY_PROCCLASS, &v), 0u);
  EXPECT_STREQ(KiProceduralClassGetName(*static_cast<KtProceduralClass **>(v.value.ptr)), KI_PIPE_CLASS_NAME);
  ASSERT_EQ(KiPrimitiveGetProperty(pipe, KI_PRIM_PROPERTY_PROCDATA, &v), 0u);
  EXPECT_EQ(*static_cast<KtPrim **>(v.value.ptr), m);
  // The mesh was given its edge list; destroying the pipe leaves the mesh.
  EXPECT_GE(KiContentsFindOffset(KiPrimitiveGetContents(m), KI_PRIM_PROPERTY_EDGES), 0);
  EXPECT_EQ(KiPrimitiveDestroy(pipe), 0u);
  EXPECT_EQ(KiPrimitiveGetFlags(m) & KI_PRIM_TYPE_MASK, KI_PRIM_TYPE_MESH);
  EXPECT_EQ(KiPrimitiveCreatePipeFromMesh(nullptr), nullptr);
  KiPrimitiveDestroy(m);

  EXPECT_EQ(KiCallBackGet(KI_CB_PIPE_CREATE_FROM_MESH), ki::as_func(KiPrimitiveCreatePipeFromMesh));
  EXPECT_EQ(KiCallBackGet(0x470401u), nullptr);
  EXPECT_EQ(KiCallBackSet(KI_CB_PIPE_CREATE_FROM_MESH, ki::as_func(KiEntryPipe)) & 2u, 2u);
  EXPECT_EQ(KiCallBackGet(KI_CB_PIPE_CREATE_FROM_MESH), ki::as_func(KiPrimitiveCreatePipeFromMesh));
}

// The stubs go to the bytecode machine once, both or again at the next update.
TEST(PipeStubs, AreRegisteredOnceAndRetriedAfterAFailure) {
  const std::vector<std::string> expected = {"KiPrimitiveCreatePipeFromMesh", "KiEntryPipe"};
  kitest::KernelUp up;
  kitest::FakeVirtualMachine vm;
  vm.fail_once("KiEntryPipe");
  KiInstallModule(KiEntryMemory);
  KiInstallModule(vm.entry());
  KiInstallModule(KiEntryMultiThread);
  KiInstallModule(KiEntryGeometry);
  KiInstallModule(KiEntryPolygons);
  KiInstallModule(KiEntryFaceter);
  KiInstallModule(KiEntryPipe);
  KiSystemStart();  // the start's update reports the refused registration
  ASSERT_EQ(KiModuleIsInitialised(KI_MODULE_PIPE, 0), 0u);
  EXPECT_EQ(vm.run_from(expected[0], 2), expected);
  vm.clear();
  KiSystemUpdate();
  EXPECT_EQ(vm.run_from(expected[0], 2), expected) << "both again after a refusal";
  const KtNativeStub create = vm.stub(expected[0]);
  vm.clear();
  KiSystemUpdate();
  EXPECT_TRUE(vm.run_from(expected[0], 2).empty()) << "and never more";
  // The stub makes a pipe from the machine's argument.
  KtPrim *m = triangle();
  _data args[1] = {ki::data_ptr(m)};
  _data result = ki::data_none();
  ASSERT_NE(create, nullptr);
  ASSERT_EQ(create(args, 1, &result), 0u);
  auto *pipe = static_cast<KtPrim *>(result.value.ptr);
  ASSERT_NE(pipe, nullptr);
  EXPECT_EQ(KiPrimitiveGetFlags(pipe) & KI_PRIM_TYPE_MASK, KI_PRIM_TYPE_PROCEDURAL);
  KiPrimitiveDestroy(pipe);
  KiPrimitiveDestroy(m);
}

// The default refinement is the faceter's record: without the faceter it cannot be
// made, and the module does not start.
TEST(PipeStart, NeedsTheFaceter) {
  kitest::KernelUp up;
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryGeometry);
  KiInstallModule(KiEntryPipe);
  KiSystemStart();
  EXPECT_NE(KiModuleIsInitialised(KI_MODULE_PIPE, 0), 0u);
  _data a = ki::data_none();
  EXPECT_EQ(KiControlGet(KI_CTL_PIPE_WIDTH, &a) & 2u, 2u);
}

}  // namespace
