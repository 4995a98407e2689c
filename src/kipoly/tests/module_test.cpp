// Module 3: the entry's answers, the three controls, the call-back table, the
// bytecode names, and terminating with a build left open.

#include <algorithm>
#include <string>
#include <vector>

#include "ki_stub.hpp"
#include "ki_fake_vm.h"
#include "py_test.h"

namespace {

using namespace pytest;

// The status is dropped, and the answer starts out empty, so a query without an answer is
// recognised by its null type.
_data ask(KtNat32 query) {
  _data a = ki::data_none();
  KiEntryPolygons(query, &a);
  return a;
}

// A plain TEST, without the fixture: the entry is asked directly.
TEST(PolyEntry, AnswersTheKernelsQueries) {
  EXPECT_EQ(ask(3).value.int32, 4);
  EXPECT_EQ(ask(4).type, KtType{KI_TYPE_NAT32});
  EXPECT_EQ(ask(4).value.nat32, 3u);
  EXPECT_STREQ(ask(6).value.string, "kipoly");
  EXPECT_STREQ(ask(11).value.string, "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4");
  EXPECT_EQ(ask(13).value.nat32, 0x0707030Au);
  EXPECT_EQ(ask(15).type, KtType{KI_TYPE_NAT32});
  EXPECT_EQ(ask(16).value.boolean, 1u);
  // Only the type is compared here, since these answers are functions.
  for (KtNat32 q : {1u, 2u, 5u, 9u, 10u, 12u}) EXPECT_EQ(ask(q).type, KtType{KI_TYPE_FUNC}) << q;
  // No purge, execute or build machine.
  for (KtNat32 q : {7u, 8u, 14u, 18u, 20u, 21u}) EXPECT_EQ(ask(q).type, KtType{KI_TYPE_NULL}) << q;
}

TEST_F(PolyTest, ControlsKeepTheirTypesAndValues) {
  struct Row {
    KtNat32 id;
    KtType type;
    KtNat32 word;  // default value word
  };
  // Defaults are compared as raw 32-bit words, so one row layout serves floats and bit fields
  // alike; 0x322BCC77 is the bit pattern of 1e-8f.
  for (const Row &r : {Row{KI_CONTROL_POLYGONS_EPSILON, KI_TYPE_FLOAT, 0x322BCC77u},
                       Row{KI_CONTROL_POLYGONS_CHECKS, KI_TYPE_BITFIELD, 0}, Row{KI_CONTROL_POLYGONS_TOLERANT, KI_TYPE_BITFIELD, 1}}) {
    _data v = ki::data_none();
    ASSERT_EQ(KiControlGet(r.id, &v), 0u) << std::hex << r.id;
    EXPECT_EQ(v.type, r.type);
    EXPECT_EQ(v.value.nat32, r.word);
    // A set stores the value word.
    _data w = ki::data_none();
    w.type = r.type;
    // As a float this word is 0.5, and for the bit fields it is just a pattern. Reading back the
    // same word shows that a set neither converts nor masks it.
    w.value.nat32 = 0x3F000000u;
    ASSERT_EQ(KiControlSet(r.id, &w), 0u);
    ASSERT_EQ(KiControlGet(r.id, &v), 0u);
    EXPECT_EQ(v.value.nat32, 0x3F000000u);
  }
  _data v = ki::data_none();
  // Ids that name no control get status 2 from both the get and the set.
  EXPECT_EQ(KiControlGet(0x30004u, &v), 2u);
  EXPECT_EQ(KiControlSet(0x30000u, &v), 2u);
}

TEST_F(PolyTest, CallBackTableGivesThePublicFunctions) {
  // The ids run without a gap from 0x30400 to 0x3040F, and as_func brings the differing signatures
  // to one pointer type so that they can be compared.
  const std::vector<std::pair<KtNat32, KtFunc>> table = {
      {0x30400u, ki::as_func(KiPolygonalAddVertexData)},  {0x30401u, ki::as_func(KiPolygonalAddVertexRef)},
      {0x30402u, ki::as_func(KiPolygonalAddNewVertex)},   {0x30403u, ki::as_func(KiPolygonalEndLoop)},
      {0x30404u, ki::as_func(KiPolygonalBeginLoop)},      {0x30405u, ki::as_func(KiPolygonalEndAddVertices)},
      {0x30406u, ki::as_func(KiPolygonalBeginAddVertices)}, {0x30407u, ki::as_func(KiPolygonalEndPolygon)},
      {0x30408u, ki::as_func(KiPolygonalBeginPolygon)},   {0x30409u, ki::as_func(KiPolygonalSetProperties)},
      {0x3040Au, ki::as_func(KiPrimitiveEndPolygonal)},   {0x3040Bu, ki::as_func(KiPrimitiveBeginPolygonal)},
      {0x3040Cu, ki::as_func(KiPrimitiveCreatePolyLineSet)}, {0x3040Du, ki::as_func(KiPrimitiveCreatePolyLine)},
      {0x3040Eu, ki::as_func(KiPrimitiveCreateMesh)},     {0x3040Fu, ki::as_func(KiPrimitiveCreatePolygon)},
  };
  for (const auto &[id, f] : table) EXPECT_EQ(KiCallBackGet(id), f) << std::hex << id;
  // The first id after the table, so this catches a bound that is one too large.
  EXPECT_EQ(KiCallBackGet(0x30410u), nullptr);
  EXPECT_EQ(KiCallBackGet(0x30001u), nullptr);
  // Only gets: the call-back function refuses anything else.
  _data cb = ask(KI_QUERY_CALLBACK);
  // The answer carries a generic function pointer, which has to be cast back to its real type
  // before it may be called.
  auto callback = reinterpret_cast<KtModuleCallBackFunc>(cb.value.func);
  // Starts non-null so that the last check can show it was cleared during the refused calls and
  // not merely left alone.
  KtFunc word = ki::as_func(KiPolygonalEndLoop);
  EXPECT_EQ(callback(KI_CALLBACK_SET, 0x30403u, &word), KI_STATUS_BAD_ARG);
  EXPECT_EQ(callback(KI_CALLBACK_GET, 0x30499u, &word), KI_STATUS_BAD_ARG);
  EXPECT_EQ(word, nullptr);
}

TEST_F(PolyTest, RegistersEveryNameOnceThroughTheMachine) {
  kitest::FakeVirtualMachine vm;
  vm.fail_once("KiPolygonalEndLoop");
  KiInstallModule(vm.entry());
  KiSystemStart();  // one registration fails: the table is tried again at the next update
  // Reads the machine's record afresh at each call, so the clear() between steps limits each list
  // to the registrations of one step.
  auto our_names = [&] { return vm.run_from("KiPolygonalSetEdgeFlag", 21); };
  // All 21 names are there despite the injected failure: one refused registration does not stop
  // the rest of the table.
  ASSERT_EQ(our_names().size(), 21u);
  vm.clear();
  KiSystemUpdate();
  const std::vector<std::string> names = our_names();
  // The retry goes through the whole table again, not just the name that failed, which stands at
  // index 7.
  ASSERT_EQ(names.size(), 21u);
  EXPECT_EQ(names[7], "KiPolygonalEndLoop");
  EXPECT_EQ(names[19], "KiPrimitiveCreatePolygon");
  EXPECT_EQ(names[20], "KiEntryPolygons");
  vm.clear();
  KiSystemUpdate();
  EXPECT_TRUE(our_names().empty()) << "registered once";
}

TEST_F(PolyTest, StubsDriveTheBuilder) {
  _data none[1] = {ki::data_none()}, result = ki::data_none();
  _data kind[1] = {ki::data_nat32(KI_POLYGONAL_TRIANGLE_MESH)};
  // Two results are checked at each step: the stub's own return, and the status of the called
  // function, which arrives in result.
  ASSERT_EQ(ki::native_status_stub<KiPrimitiveBeginPolygonal>(kind, 1, &result), 0u);
  EXPECT_EQ(result.value.status, 0u);
  const KtPoint q[3] = {pt(0, 0), pt(1, 0), pt(0, 1)};
  for (const KtPoint &p : q) {
    _data args[3] = {ki::data_ptr(nullptr), ki::data_ptr(&p), ki::data_ptr(nullptr)};
    ASSERT_EQ(ki::native_status_stub<KiPolygonalAddNewVertex>(args, 3, &result), 0u);
    EXPECT_EQ(result.value.status, 0u);
  }
  // The end call takes no arguments, hence the count 0, and answers a pointer, so it goes through
  // the other stub and the primitive is read from value.ptr.
  ASSERT_EQ(ki::native_stub<KiPrimitiveEndPolygonal>(none, 0, &result), 0u);
  auto *p = static_cast<KtPrim *>(result.value.ptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(polygons(p).size(), 1u);
  KiPrimitiveDestroy(p);
}

TEST(PolyLifecycle, TerminationFreesAnOpenBuild) {
  // Under the sanitizers a primitive left behind by the termination would be a leak.
  Kernel k;
  ASSERT_EQ(k.start_status, 0u);
  ASSERT_EQ(KiPrimitiveBeginPolygonal(KI_POLYGONAL_POLYGONS), 0u);
  ASSERT_EQ(KiPolygonalBeginPolygon(), 0u);
  for (const KtPoint &q : {pt(0, 0), pt(1, 0), pt(1, 1)}) ASSERT_EQ(KiPolygonalAddNewVertex(key(0), &q, nullptr), 0u);
  ASSERT_EQ(KiPolygonalBeginLoop(), 0u);
  const KtPoint h = pt(0.5f, 0.2f);
  // No end call follows. The hole has a single vertex, and loop, polygon and primitive are all
  // unfinished, so the termination has to release a build stopped at its deepest level.
  ASSERT_EQ(KiPolygonalAddNewVertex(nullptr, &h, nullptr), 0u);
}

}  // namespace
