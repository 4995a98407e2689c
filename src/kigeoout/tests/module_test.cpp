// Module 59: the entry's answers, the controls, the call-back table, the processes,
// writing to the driver's text output, interrupts, bad input, and running out of
// memory while starting and while writing.

#include "ge_internal.h"
#include "ge_test.h"
#include "ki_fake_driver.h"
#include "ki_fault.hpp"
#include "ki_start_fault.h"

namespace {

using namespace getest;

_data ask(KtNat32 query) {
  _data a = ki::data_none();
  EXPECT_EQ(KiEntryGeometryOutput(query, &a), 0u);
  return a;
}

TEST(GeooutEntry, AnswersTheKernelsQueries) {
  for (KtNat32 q : {1u, 2u, 5u, 8u, 9u, 10u, 12u}) EXPECT_EQ(ask(q).type, KtType{KI_TYPE_FUNC}) << q;
  EXPECT_EQ(ask(3).value.int32, 4);
  EXPECT_EQ(ask(4).value.nat32, 59u);
  EXPECT_STREQ(ask(6).value.string, "kigeoout");
  EXPECT_STREQ(ask(11).value.string, "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4");
  EXPECT_EQ(ask(13).value.nat32, 0x0707030Au);
  EXPECT_EQ(ask(14).type, KtType{KI_TYPE_STRING});
  EXPECT_EQ(ask(15).value.nat32, 0x4567823Bu);
  EXPECT_EQ(ask(16).value.boolean, 1u);
  // No purge, progress, process-name or pre-terminate function.
  for (KtNat32 q : {0u, 7u, 17u, 18u, 19u, 20u, 21u, 99u}) EXPECT_EQ(ask(q).type, KtType{KI_TYPE_NULL}) << q;
}

TEST(GeooutControls, DefaultsMaskAndUnknownKeys) {
  Kernel k;
  ASSERT_EQ(k.start_status, 0u);
  const struct {
    KtNat32 key;
    KtType type;
  } rows[] = {{KI_CTL_GEOOUT_FILE, KI_TYPE_POINTER}, {KI_CTL_GEOOUT_EXPAND, KI_TYPE_BOOLEAN},
              {KI_CTL_GEOOUT_SELECTION, KI_TYPE_BITFIELD}};
  for (const auto &r : rows) {
    _data d = ki::data_none();
    ASSERT_EQ(KiControlGet(r.key, &d), 0u) << std::hex << r.key;
    EXPECT_EQ(d.type, r.type) << std::hex << r.key;
    EXPECT_EQ(d.value.nat32, 0u) << std::hex << r.key;
  }
  // The selection keeps three bits whatever the type of the value set.
  _data bits = ki::data_bits(0xFFu);
  ASSERT_EQ(KiControlSet(KI_CTL_GEOOUT_SELECTION, &bits), 0u);
  _data d = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CTL_GEOOUT_SELECTION, &d), 0u);
  EXPECT_EQ(d.value.bits, 7u);
  for (KtNat32 key : {0x3B0000u, 0x3B0002u, 0x3B0005u}) {
    _data v = ki::data_nat32(1);
    EXPECT_EQ(KiControlSet(key, &v), 2u) << std::hex << key;
    EXPECT_EQ(KiControlGet(key, &v), 2u) << std::hex << key;
  }
}

TEST(GeooutCallBacks, TheTwoWritersAndNothingElse) {
  Kernel k;
  ASSERT_EQ(k.start_status, 0u);
  EXPECT_EQ(KiCallBackGet(KI_CB_GEOOUT_POLYGON), reinterpret_cast<KtFunc>(KiPolygonOutput));
  EXPECT_EQ(KiCallBackGet(KI_CB_GEOOUT_PRIMITIVE), reinterpret_cast<KtFunc>(KiPrimitiveOutput));
  for (KtNat32 id : {0x3B0001u, 0x3B0402u}) EXPECT_EQ(KiCallBackGet(id), nullptr) << std::hex << id;
  EXPECT_NE(KiCallBackSet(KI_CB_GEOOUT_PRIMITIVE, reinterpret_cast<KtFunc>(KiPolygonOutput)) & 0x12u, 0u);
  EXPECT_EQ(KiCallBackGet(KI_CB_GEOOUT_PRIMITIVE), reinterpret_cast<KtFunc>(KiPrimitiveOutput));
}

// Without a current list the run writes nothing; another process id only clears the
// status word and answers an error.
TEST(GeooutProcess, EmptySceneAndOtherProcesses) {
  Kernel k;
  ASSERT_EQ(k.start_status, 0u);
  Capture c;
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(KiExecute(0x3B0002u) & ~KI_STATUS_FAIL, 0x40000000u);
  EXPECT_EQ(KiPrimitiveOutput(nullptr), 0u);
  EXPECT_EQ(KiPolygonOutput(nullptr, nullptr), 0u);
  EXPECT_EQ(c.text(), "");
}

// A file that takes no writing fails the run; nothing is kept from it.
TEST(GeooutProcess, UnwritableFileFails) {
  Kernel k;
  ASSERT_EQ(k.start_status, 0u);
  KtPrim *p = polygon({{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}});
  _pref *input = list_of({p});
  ASSERT_EQ(KiPrimitiveListSet(input), 0u);
  std::FILE *f = std::fopen("/dev/null", "r");
  ASSERT_NE(f, nullptr);
  _data d = ki::data_ptr(f);
  ASSERT_EQ(KiControlSet(KI_CTL_GEOOUT_FILE, &d), 0u);
  EXPECT_TRUE(KI_FAILED(run()));
  EXPECT_TRUE(KI_FAILED(KiPrimitiveOutput(p)));
  d = ki::data_ptr(nullptr);
  KiControlSet(KI_CTL_GEOOUT_FILE, &d);
  std::fclose(f);
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(input, 1);
}

// With no file every line goes to the current driver's text output; an interrupt
// stops the list and stays in the system status word.
TEST(GeooutProcess, DriverTextAndInterrupts) {
  auto &driver = kitest::FakeDriverModule::get();
  driver.reset();
  Kernel k({driver.entry()});
  ASSERT_EQ(k.start_status, 0u);
  KtPrim *a = polygon({{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}});
  KtPrim *b = polygon({{{0, 0, 1}}, {{1, 0, 1}}, {{0, 1, 1}}});
  _pref *input = list_of({a, b});
  ASSERT_EQ(KiPrimitiveListSet(input), 0u);
  EXPECT_EQ(run(), 0u);
  std::string text;
  for (const auto &e : driver.events("text")) text += e.text;
  EXPECT_NE(text.find("adv = KiDataCreate\n\n\n#\n# Create Geometry"), std::string::npos) << text;
  EXPECT_NE(text.find("KiPrimitiveListSet " + name(input->next) + " \n"), std::string::npos) << text;

  _data word = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CTL_STATUS_WORD, &word), 0u);
  auto *status_word = static_cast<KtStatus *>(word.value.ptr);
  driver.reset();
  driver.check_interrupt_answer = 1;
  EXPECT_EQ(run() & KI_STATUS_INTERRUPTED, KI_STATUS_INTERRUPTED);
  EXPECT_EQ(*status_word & KI_STATUS_INTERRUPTED, KI_STATUS_INTERRUPTED);
  text.clear();
  for (const auto &e : driver.events("text")) text += e.text;
  EXPECT_NE(text.find("KiPrimitiveCreatePolygon"), std::string::npos) << text;
  EXPECT_EQ(text.find(name(b) + " = KiPrimitiveCreatePolygon"), std::string::npos) << text;
  EXPECT_EQ(text.find("KiPrimitiveListCreate"), std::string::npos) << text;
  EXPECT_EQ(KiPrimitiveOutput(a), KI_STATUS_INTERRUPTED);
  driver.check_interrupt_answer = 0;

  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(input, 1);
  driver.reset();
}

// KiPolygonOutput asks for an interrupt between polygons only: the first polygon of a
// primitive, and a polygon named alone, are written whatever the driver answers.
TEST(GeooutProcess, PolygonOutputChecksForAnInterruptBetweenPolygons) {
  auto &driver = kitest::FakeDriverModule::get();
  driver.reset();
  Kernel k({driver.entry()});
  ASSERT_EQ(k.start_status, 0u);
  KtPrim *m = mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
  ASSERT_NE(m, nullptr);
  auto polygons_written = [&] {
    size_t n = 0;
    for (const auto &e : driver.events("text"))
      if (std::string(e.text).find("KiPrimitiveCreatePolygon") != std::string::npos) ++n;
    return n;
  };
  driver.check_interrupt_answer = 1;
  EXPECT_EQ(KiPolygonOutput(m, nullptr), KI_STATUS_INTERRUPTED);
  EXPECT_EQ(polygons_written(), 1u);
  const KtInt32 polys = KiContentsFindOffset(m->contents, KI_PRIM_PROPERTY_POLYS);
  KtPolygon *first = nullptr;
  std::memcpy(&first, static_cast<char *>(m->properties) + polys, sizeof first);
  driver.reset();
  driver.check_interrupt_answer = 1;
  EXPECT_EQ(KiPolygonOutput(m, first), 0u);
  EXPECT_EQ(polygons_written(), 1u);
  driver.check_interrupt_answer = 0;
  KiPrimitiveDestroy(m);
  driver.reset();
}

// A line longer than the first line buffer is written whole.
TEST(GeooutWriter, LongLinesAreWrittenWhole) {
  Kernel k;
  ASSERT_EQ(k.start_status, 0u);
  const std::string long_text(5000, 'x');
  Capture c;
  EXPECT_EQ(kigeoout::emit("KiDataSetString adv \"%s\"\n", long_text.c_str()), 0u);
  EXPECT_EQ(kigeoout::emit("%s", "short\n"), 0u);
  EXPECT_EQ(c.text(), "KiDataSetString adv \"" + long_text + "\"\nshort\n");
  for (const void *p : {static_cast<const void *>(nullptr), reinterpret_cast<const void *>(0x1a2b3c)})
    EXPECT_STREQ(kigeoout::name_of(p).text, p ? "Pc3b2a1x0 " : "P0x0 ");
}

// The module's own start, run again with each of its allocations failing in turn:
// the plain out-of-memory condition, and nothing kept.
TEST(GeooutMemory, ItsStartAnswersSixWhenMemoryRunsOut) {
  Kernel k;
  ASSERT_EQ(k.start_status, 0u);
  using Step = KtStatus (*)(void);
  const auto initialise = reinterpret_cast<Step>(ask(KI_QUERY_INITIALISE).value.func);
  const auto terminate = reinterpret_cast<Step>(ask(KI_QUERY_TERMINATE).value.func);
  ASSERT_TRUE(initialise && terminate);
  ASSERT_EQ(terminate(), 0u);
  for (std::uint64_t n = 1; n <= 3; ++n) {
    ki::fault::arm(ki::fault::Site::allocate, n);
    const KtStatus s = initialise();
    const bool hit = ki::fault::injected(ki::fault::Site::allocate) > 0;
    ki::fault::disarm(ki::fault::Site::allocate);
    ASSERT_TRUE(hit) << n;
    EXPECT_EQ(s, 6u) << n;
  }
  EXPECT_EQ(initialise(), 0u);
}

TEST(GeooutMemory, StartingWithEachAllocationFailing) {
  const std::uint64_t failed = kitest::each_start_failure(KiEntryGeometryOutput, [] {
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryTransforms);
  });
  EXPECT_GT(failed, 0u);
}

// Each allocation of a run failing in turn: the run reports the failure or writes
// the whole script, and gives back everything it took.
TEST(GeooutMemory, RunningWithEachAllocationFailing) {
  Kernel k;
  ASSERT_EQ(k.start_status, 0u);
  KtPrim *m = mesh({{{0, 0, 0}}, {{1, 0, 0}}, {{1, 1, 0}}, {{0, 1, 0}}}, {{0, 1, 2}, {0, 2, 3}});
  _pref *members = list_of({polygon({{{0, 0, 1}}, {{1, 0, 1}}, {{0, 1, 1}}})});
  KtPrim *g = KiPrimitiveCreateGroup(members);
  _pref *input = list_of({m, g});
  ASSERT_EQ(KiPrimitiveListSet(input), 0u);
  std::string whole;
  {
    Capture c;
    ASSERT_EQ(run(), 0u);
    whole = c.text();
  }
  std::uint64_t n = 1;
  for (;; ++n) {
    Capture c;
    ki::fault::arm(ki::fault::Site::allocate, n);
    const KtStatus s = run();
    const bool hit = ki::fault::injected(ki::fault::Site::allocate) > 0;
    ki::fault::disarm(ki::fault::Site::allocate);
    if (!hit) break;
    if (!KI_FAILED(s)) {
      EXPECT_EQ(c.text(), whole) << "allocation " << n;
    }
  }
  EXPECT_GT(n, 1u) << "a run allocates";
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(input, 0);
  KiPrimitiveDestroy(g);
  KiPrimitiveReferenceDestroy(members, 1);
  KiPrimitiveDestroy(m);
}

}  // namespace
