// Module 13: the entry's answers, the control keys with their defaults, types and
// rules, the call-back table, the faceter context and its worker copies, the
// bytecode stubs, and starting and stopping again (also when memory runs out).

#include <cmath>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "fa_facet.h"
#include "fa_output.h"
#include "fa_test.h"
#include "ki_fake_vm.h"
#include "ki_fault.hpp"
#include "ki_thread_exit_probe.h"
#include "ki_start_fault.h"
#include "memory/ss_freelist.h"

namespace {

using namespace fatest;

// The entry must return 0 even for a query it has no answer to. Such a query is recognised by its
// type, KI_TYPE_NULL, and not by the status.
_data ask(KtNat32 query) {
  _data a = ki::data_none();
  EXPECT_EQ(KiEntryFaceter(query, &a), 0u);
  return a;
}

// The cast is not checked, so F has to be the type that belongs to the query: KtModuleControlFunc
// for 1 and 2, KtModuleCallBackFunc for 12, KtModuleVoidFunc for 5, 7, 9 and 10. An answer that is
// not a function comes back as null.
template <class F> F entry_function(KtNat32 query) {
  _data a = ask(query);
  return a.type == KI_TYPE_FUNC ? reinterpret_cast<F>(a.value.func) : nullptr;
}

TEST(FacetEntry, AnswersTheKernelsQueries) {
  for (KtNat32 q : {1u, 2u, 5u, 7u, 9u, 10u, 12u}) EXPECT_EQ(ask(q).type, KtType{KI_TYPE_FUNC}) << q;
  EXPECT_EQ(ask(3).type, KtType{KI_TYPE_INT32});
  EXPECT_EQ(ask(3).value.int32, 4);
  EXPECT_EQ(ask(4).value.nat32, 13u);
  EXPECT_STREQ(ask(6).value.string, "kifacet");
  EXPECT_EQ(ask(11).type, KtType{KI_TYPE_STRING});
  EXPECT_EQ(ask(13).value.nat32, 0x0707030Au);
  EXPECT_EQ(ask(14).type, KtType{KI_TYPE_STRING});
  EXPECT_EQ(ask(15).type, KtType{KI_TYPE_NAT32});
  EXPECT_EQ(ask(16).value.boolean, 1u);
  for (KtNat32 q : {0u, 8u, 17u, 18u, 19u, 20u, 21u}) EXPECT_EQ(ask(q).type, KtType{KI_TYPE_NULL}) << q;
}

TEST(FacetControls, DefaultsAndTypes) {
  Kernel k;
  ASSERT_EQ(k.start_status, 0u);
  const struct {
    KtNat32 key;
    KtType type;
    double value;
  } rows[] = {{0xD0001, KI_TYPE_POINTER, 0},   {0xD0002, KI_TYPE_BOOLEAN, 1},  {0xD0003, KI_TYPE_BOOLEAN, 0},
              {0xD0004, KI_TYPE_BITFIELD, 0},  {0xD0005, KI_TYPE_DOUBLE, 1e-5}, {0xD0006, KI_TYPE_DOUBLE, 1e-10},
              {0xD0007, KI_TYPE_NAT32, 0x02020202}, {0xD0008, KI_TYPE_BOOLEAN, 0}, {0xD0009, KI_TYPE_ENUM, 0},
              {0xD000A, KI_TYPE_BITFIELD, 0x180}, {0xD000B, KI_TYPE_DOUBLE, 1e-10}, {0xD000C, KI_TYPE_BOOLEAN, 1}};
  for (const auto &r : rows) {
    const _data d = get(r.key);
    EXPECT_EQ(d.type, r.type) << std::hex << r.key;
    // Brings every type to a double so that one column can hold all the expected values. A pointer
    // counts as 0 or 1 by whether it is set, and the other types are read through nat32. A double
    // holds each 32-bit value exactly, so 0x180 compares as 384 without rounding.
    const double v = d.type == KI_TYPE_DOUBLE ? d.value.dbl : d.type == KI_TYPE_POINTER ? (d.value.ptr ? 1 : 0) : d.value.nat32;
    EXPECT_EQ(v, r.value) << std::hex << r.key;
  }
  EXPECT_EQ(KsGetFacetTolerance(2), 1e-10);
  EXPECT_EQ(KsGetFacetTolerance(3), 2.5e-7);
  const KtDouble *precision = ks_fa_get_precision_tols();
  EXPECT_EQ(precision[0], 1e-10);
  EXPECT_EQ(precision[1], 1e-10);
  // The margin leaves room for rounding in the last bits only: neighbouring doubles near 2.5e-7
  // lie about 5e-23 apart.
  EXPECT_NEAR(precision[2], 2.5e-7, 1e-20);
  KtNat32 count = 0, limit = 0;
  const KtDouble *table = KsGetFacetSubdivisionSampling(0, &count, &limit);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table[0], 0.318309886);
  EXPECT_EQ(table[15], 0.6921941534586402);

  // Keys outside 0xd0001-0xd000c, and values of another type, change nothing.
  auto setter = entry_function<KtModuleControlFunc>(1);
  auto getter = entry_function<KtModuleControlFunc>(2);
  _data d = ki::data_double(0.5);
  for (KtNat32 key : {0xD0000u, 0xD000Du, 0xD0400u}) {
    EXPECT_EQ(setter(key, &d), 0x20000012u) << std::hex << key;
    EXPECT_EQ(getter(key, &d), 0x20000012u) << std::hex << key;
  }
  // The value 1 would do for a boolean, but its type is nat32, so key 0xD0002 refuses it just as
  // the double key does: the setter checks the type and does not convert. The two reads after it
  // show that the defaults survived the refusals.
  _data word = ki::data_nat32(1);
  EXPECT_EQ(setter(0xD0005, &word), 0x20000012u);
  EXPECT_EQ(setter(0xD0002, &word), 0x20000012u);
  EXPECT_EQ(get(0xD0005).value.dbl, 1e-5);
  EXPECT_EQ(get(0xD0002).value.boolean, 1u);
  // The fast connection of the cove takes any value.
  _data zero = ki::data_double(0);
  // Neither value has the boolean type this key reports, and both are taken: a double 0 turns the
  // flag off and a nat32 1 turns it on again.
  EXPECT_EQ(setter(0xD000C, &zero), 0u);
  EXPECT_EQ(get(0xD000C).value.boolean, 0u);
  EXPECT_EQ(setter(0xD000C, &word), 0u);
  EXPECT_EQ(get(0xD000C).value.boolean, 1u);
}

TEST(FacetControls, TolerancesAndTheirPrecision) {
  Kernel k;
  // A status of 0x20000012 does not mean that nothing was stored. A value out of range is refused
  // in the status but stored at the nearest limit: 0.01 leaves 0.001 and 1e-20 leaves 1e-15. Zero
  // and negative values are no errors; they bring the default back with status 0.
  const struct {
    KtNat32 key;
    double given;
    KtStatus status;
    double stored;
  } cases[] = {{0xD0005, 0.0001, 0, 0.0001},       {0xD0005, 0, 0, 1e-5},      {0xD0005, -3, 0, 1e-5},
               {0xD0005, 0.01, 0x20000012, 0.001}, {0xD0005, 0.5, 0x20000012, 0.001},
               {0xD0005, 1e-20, 0x20000012, 1e-15}, {0xD0006, 2e-9, 0, 2e-9}, {0xD0006, 0, 0, 1e-10}};
  // The cases share one context and build on each other, so their order counts. The first stores
  // 0.0001, which lets the second show that 0 really restores 1e-5 and does not just leave the
  // value alone.
  for (const auto &c : cases) {
    EXPECT_EQ(set(c.key, ki::data_double(c.given)), c.status) << std::hex << c.key << " " << c.given;
    EXPECT_EQ(get(c.key).value.dbl, c.stored) << std::hex << c.key << " " << c.given;
  }
  // Tolerance 4 gives the precision tolerances and the cove tolerance.
  ASSERT_EQ(set(0xD000B, ki::data_double(1e-5)), 0u);
  const KtDouble *precision = ks_fa_get_precision_tols();
  // The first two precision values follow tolerance 4 exactly. The third and the cove tolerance
  // are derived, to 5e-4 and 1e-4 for a tolerance of 1e-5, and so are compared with a margin.
  EXPECT_EQ(precision[0], 1e-5);
  EXPECT_EQ(precision[1], 1e-5);
  EXPECT_NEAR(precision[2], 5e-4, 1e-15);
  EXPECT_NEAR(KsFacetGetContext()->cove.tolerance, 1e-4, 1e-19);
  // The index is taken modulo 5: index 7 is tolerance 2, which has no key.
  EXPECT_EQ(KsSetFacetTolerance(7, 3e-6), 1);
  EXPECT_EQ(KsGetFacetTolerance(2), 3e-6);
  // Index -1 wraps to 4, as the next read shows; a plain C++ remainder would stay at -1. The value
  // 1 is cut to 0.001. This function returns 1 for a value taken as given and 0 for a clamped one,
  // the other way round from the control keys, where 0 is success.
  EXPECT_EQ(KsSetFacetTolerance(-1, 1), 0) << "clamped";
  EXPECT_EQ(KsGetFacetTolerance(4), 0.001);
}

TEST(FacetControls, SamplingBytes) {
  Kernel k;
  FaContext *c = KsFacetGetContext();
  // Copies the four bytes at each call, so every expectation sees the present state. Bytes 0 and 1
  // are the pair of direction 0, bytes 2 and 3 that of direction 1, with the count first in each
  // pair.
  auto bytes = [&] { return std::vector<int>(c->sampling, c->sampling + 4); };
  // The lowest byte of the word goes to sampling[0]: 0x05 becomes the count 5 and 0x03 the second
  // byte. A byte of 0xFF leaves its entry as it was, so direction 1 keeps its zeros.
  ASSERT_EQ(set(0xD0007, ki::data_nat32(0xFFFF0305)), 0u);
  EXPECT_EQ(bytes(), (std::vector<int>{5, 3, 0, 0})) << "direction 1 unchanged";
  EXPECT_EQ(get(0xD0007).value.nat32, 0x03050305u) << "direction 1 reads direction 0's pair while its count is 0";
  // A count above 8 is cut to 8 with status 0, so the 9 given here is stored as 8. The second byte
  // of a pair has no such limit, as the 12 in the next word shows.
  ASSERT_EQ(set(0xD0007, ki::data_nat32(0xFFFF0309)), 0u);
  EXPECT_EQ(bytes(), (std::vector<int>{8, 3, 0, 0}));
  ASSERT_EQ(set(0xD0007, ki::data_nat32(0x07040C02)), 0u);
  EXPECT_EQ(bytes(), (std::vector<int>{2, 12, 4, 7})) << "only the counts are limited";
  EXPECT_EQ(get(0xD0007).value.nat32, 0x07040C02u);
  // A byte of 0xFE brings back the default of its entry. All four together turn 2, 12, 4, 7 into
  // 2, 2, 0, 0, which the key reads as 0x02020202, because a direction 1 with count 0 shows the
  // pair of direction 0.
  ASSERT_EQ(set(0xD0007, ki::data_nat32(0xFEFEFEFE)), 0u);
  EXPECT_EQ(bytes(), (std::vector<int>{2, 2, 0, 0}));
}

TEST(FacetControls, PlainStores) {
  Kernel k;
  ASSERT_EQ(set(0xD0002, ki::data_bool(0)), 0u);
  EXPECT_EQ(get(0xD0002).value.boolean, 0u);
  EXPECT_EQ(KsQueryViewIndepRefinements(), 1u) << "kept negated";
  ASSERT_EQ(set(0xD0002, ki::data_bool(1)), 0u);
  EXPECT_EQ(KsQueryViewIndepRefinements(), 0u);
  const struct {
    KtNat32 key;
    _data value;
  } rows[] = {{0xD0003, ki::data_bool(1)}, {0xD0004, ki::data_bits(0x30)}, {0xD0008, ki::data_bool(1)},
              {0xD0009, typed(KI_TYPE_ENUM, 2)}, {0xD000A, ki::data_bits(0x1FF)}};
  for (const auto &r : rows) {
    ASSERT_EQ(set(r.key, r.value), 0u) << std::hex << r.key;
    EXPECT_EQ(get(r.key).value.nat32, r.value.value.nat32) << std::hex << r.key;
  }
  // The getters read the stored settings without going through the keys, so they show that each
  // key reaches its own setting. The values 0x30, 2 and 0x1FF differ, so a mix-up among those
  // three would be noticed.
  EXPECT_EQ(KsRetainDataForEdgeSharing(), 1u);
  EXPECT_EQ(KsGetFacetShareMode(), 0x30u);
  EXPECT_EQ(KsGetFacetGeneratorMode(), 1u);
  EXPECT_EQ(KsFacetGetQuality(), 2u);
  EXPECT_EQ(KsFacetGetFailureMask(), 0x1FFu);
}

TEST(FacetCallBacks, EveryFunctionOfTheTableAnswersAtItsIds) {
  Kernel k;
  using ki::as_func;
  // Many functions answer at two ids, one low and one from 0xD0400 up, and each id has its own
  // row. An id added to the module's table needs a row here too, or the count below no longer
  // agrees.
  const std::pair<KtNat32, KtFunc> built[] = {
      {0xD0001, as_func(KiPrimitiveCreateFacets)},       {0xD0413, as_func(KiPrimitiveCreateFacets)},
      {0xD0002, as_func(KiPrimitiveDetachFacets)},       {0xD0412, as_func(KiPrimitiveDetachFacets)},
      {0xD0003, as_func(KsDestroyFacetsProperty)},       {0xD0004, as_func(KiPrimitiveCreateGenerators)},
      {0xD0410, as_func(KiPrimitiveCreateGenerators)},   {0xD0005, as_func(KiPrimitiveDetachGenerators)},
      {0xD040F, as_func(KiPrimitiveDetachGenerators)},   {0xD0006, as_func(KiPrimitiveDestroyGenerators)},
      {0xD040E, as_func(KiPrimitiveDestroyGenerators)},  {0xD000C, as_func(KiPrimitiveSetFacetRefinement)},
      {0xD000D, as_func(KiPrimitiveGetFacetRefinement)}, {0xD0402, as_func(KiFaceEdgeGetVertices)},
      {0xD040A, as_func(KiPrimitiveRefPolygonCount)},    {0xD0411, as_func(KiPrimitiveDestroyFacets)},
      {0xD000A, as_func(KiFacetRefinementCreate)},       {0xD000B, as_func(KiFacetRefinementDestroy)},
      {0xD000E, as_func(KiFacetRefinementSetCriterion)}, {0xD000F, as_func(KiFacetRefinementGetCriterion)},
      {0xD0406, as_func(KiFacetRefinementDebug)},        {0xD0408, as_func(KiFacetRefinementCopy)},
      {0xD0007, as_func(KiPrimitiveCreateSegments)},     {0xD040D, as_func(KiPrimitiveCreateSegments)},
      {0xD0008, as_func(KiPrimitiveDetachSegments)},     {0xD040C, as_func(KiPrimitiveDetachSegments)},
      {0xD0009, as_func(KiPrimitiveDestroySegments)},    {0xD040B, as_func(KiPrimitiveDestroySegments)},
      {0xD0403, as_func(KiPrimitiveMergeFacets)}};
  for (auto [id, f] : built) EXPECT_EQ(KiCallBackGet(id), f) << std::hex << id;
  int answered = 0;
  // Walks the whole range, gaps included. The ids in the rows are all different, so an equal count
  // means that no other id in the range answers.
  for (KtNat32 id = 0xD0000; id < 0xD0500; ++id) answered += KiCallBackGet(id) != nullptr;
  EXPECT_EQ(answered, static_cast<int>(std::size(built))) << "no id beyond the table";
  auto callback = entry_function<KtModuleCallBackFunc>(12);
  // A function that stands in no row serves as the marker. Since it is not null, a refused call
  // that cleared the result would be caught as well as one that filled it in.
  const KtFunc untouched = ki::as_func(KiEntryFaceter);
  for (KtNat32 id : {0xD0400u, 0xD0401u, 0xD0404u, 0xD0405u, 0xD0407u, 0xD0409u, 0xD0010u}) {
    KtFunc f = untouched;
    EXPECT_EQ(callback(0, id, &f), 0x20000012u) << std::hex << id;
    EXPECT_EQ(f, untouched) << "nothing written";
  }
  KtFunc f = untouched;
  // The id 0xD000A is in the table and answers when the first argument is 0, so the refusal here
  // comes from the request to replace it.
  EXPECT_EQ(callback(1, 0xD000A, &f), 0x20000012u) << "nothing is replaceable";
  EXPECT_EQ(f, untouched);
  EXPECT_EQ(KiPrimitiveCreateSegments(nullptr, nullptr), 0u);
  EXPECT_EQ(KiPrimitiveDetachSegments(nullptr), nullptr);
  EXPECT_EQ(KiPrimitiveDestroySegments(nullptr), 0u);
}

/* ---- the context --------------------------------------------------------------------------------------- */

struct Seen {
  // The worker fills these in and the test reads them after the join. The context pointer is kept
  // for comparing addresses only, because the worker has given up its context by then.
  FaContext *context = nullptr;
  KtThreadLock lock = nullptr;
  KtDouble tolerance = 0;
  // Holds the third precision value, which is derived from tolerance 4 and so shows whose
  // tolerance 4 was used.
  KtDouble precision = 0;
  KtNat8 sampling = 0;
  KtFreeList references = nullptr, thread_references = nullptr;
};

// A worker made as the faceting farm makes them: it changes its settings.
void worker(void *argument) {
  Seen &seen = *static_cast<Seen *>(argument);
  // Has to come first: it decides whether KsFacetGetContext finds a copy or the global context on
  // this thread, and everything below works on what it finds.
  KiContextCopy();
  FaContext *c = KsFacetGetContext();
  seen.context = c;
  seen.lock = c->lock;
  seen.sampling = c->sampling[0];
  set(0xD000B, ki::data_double(1e-5));
  set(0xD0005, ki::data_double(1e-4));
  // Read on the worker's own thread, since the same calls made from the test's thread would answer
  // from that thread's context.
  seen.tolerance = KsGetFacetTolerance(0);
  seen.precision = ks_fa_get_precision_tols()[2];
  seen.references = c->facet_data.references;
  seen.thread_references = ks_fa_thread_references();
  KiContextDestroy();
}

Seen run_worker() {
  Seen seen;
  KtThread t = KiThreadCreate(worker, &seen, nullptr);
  EXPECT_NE(t, nullptr);
  // The join is needed before the return: the worker writes into seen, which lives on this stack
  // frame. If the thread could not be made, the caller gets the initial nulls and zeros.
  if (t) KiThreadJoin(t, nullptr);
  return seen;
}

TEST(FacetContext, GlobalOutsideTheFacetingProcessAndAByteCopyInside) {
  Kernel k;
  kitest::FakeModule &surfaces = kitest::make_fake(14, "kisurf");
  Seen inside;
  // Runs inside KiExecute, while the faceting process is active, which is the state in which
  // KiContextCopy makes a real copy. It works on locals of the test by reference, so the module
  // must not be executed after the test returns.
  surfaces.on_execute = [&](KtNat32 id) -> KtStatus {
    if (id != KI_PROCESS_FACETING) return KI_STATUS_BAD_ARG;
    EXPECT_EQ(KsFacetGetContext(), g_fa_global.load()) << "the thread running the process keeps the global one";
    inside = run_worker();
    return 0;
  };
  KiInstallModule(surfaces.entry());
  ASSERT_EQ(KiSystemStart(), 0u);
  FaContext *g = g_fa_global.load();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(KsFacetGetContext(), g);
  // Set before the process starts, so that the copy has something other than the default to
  // inherit: the low byte 0x05 is the count the worker should see in sampling[0].
  ASSERT_EQ(set(0xD0007, ki::data_nat32(0xFFFF0205)), 0u);

  ASSERT_EQ(KiExecute(KI_PROCESS_FACETING), 0u);
  EXPECT_NE(inside.context, g);
  EXPECT_EQ(inside.lock, g->lock) << "the copy shares the lock";
  EXPECT_EQ(inside.sampling, 5) << "and starts with the settings";
  EXPECT_EQ(inside.tolerance, 1e-4);
  EXPECT_NEAR(inside.precision, 5e-4, 1e-15);
  EXPECT_NE(inside.references, nullptr) << "the copy takes its thread's reference generator";
  EXPECT_EQ(inside.references, inside.thread_references);
  EXPECT_EQ(g->facet_data.references, nullptr) << "the global context has none of its own";
  // The worker's settings stayed on its copy, its precision too.
  EXPECT_EQ(KsGetFacetTolerance(0), 1e-5);
  EXPECT_EQ(KsGetFacetTolerance(4), 1e-10);
  EXPECT_NEAR(ks_fa_get_precision_tols()[2], 2.5e-7, 1e-20);

  // The same worker, now with no process active. Its two settings land on the global context, so
  // tolerance 0 changes from 1e-5 to 1e-4 for everyone.
  const Seen outside = run_worker();
  EXPECT_EQ(outside.context, g);
  EXPECT_EQ(KsGetFacetTolerance(0), 1e-4) << "outside the process the thread works on the global context";
}

TEST(FacetContext, CopiesAreMadeOnlyInsideTheProcessAndMemoryMayRunOut) {
  Kernel k;
  FaContext *g = g_fa_global.load();
  // Declared outside the lambda because the copy made there is deleted only after the process has
  // ended.
  void *copy = nullptr;
  EXPECT_EQ(fa_contx_copy(g, &copy), 0u);
  EXPECT_EQ(copy, g) << "outside the process: the global context itself";
  // Deleting what is really the global context must succeed and leave it alone; the copies below
  // are still made from g.
  EXPECT_EQ(fa_contx_delete(copy), 0u);
  kitest::FakeModule &surfaces = kitest::make_fake(14, "kisurf");
  surfaces.on_execute = [&](KtNat32) -> KtStatus {
    {
      // The braces keep the failure to this one call, so the second attempt in the same process
      // finds memory again and succeeds.
      ki::fault::Scope none(ki::fault::Site::allocate, 1);
      EXPECT_EQ(fa_contx_copy(g, &copy), 0x20000006u);
    }
    // The variable still held g from the call outside the process, so null here shows that the
    // failed copy cleared it.
    EXPECT_EQ(copy, nullptr) << "the thread gets no faceter context";
    EXPECT_EQ(fa_contx_copy(g, &copy), 0u);
    EXPECT_NE(copy, g);
    return 0;
  };
  KiInstallModule(surfaces.entry());
  ASSERT_EQ(KiSystemStart(), 0u);
  ASSERT_EQ(KiExecute(KI_PROCESS_FACETING), 0u);
  // A copy goes when its thread does, also after the process has ended.
  EXPECT_EQ(fa_contx_delete(copy), 0u);
  EXPECT_EQ(g_fa_global.load(), g);
}

// A faceting thread makes its vertex references from its own generator, without the
// system list's lock; the references go into output that outlives the thread, and
// some are given back while it lives. All stay good after its end, and the system
// list counts each once. A thread still holding one at the terminate gives it back
// there.
TEST(FacetContext, AThreadsReferencesOutliveItAndAreCountedOnce) {
  Kernel k;
  ASSERT_EQ(KiSystemStart(), 0u);
  KtFreeList system = KiGenericReferenceGetFreeList();
  // The list belongs to the whole system and may already have items out, so the test compares with
  // this count and not with zero.
  const KtNat32 before = system->items_in_use.load();
  KtVert *marks[4] = {reinterpret_cast<KtVert *>(&marks[0]), reinterpret_cast<KtVert *>(&marks[1]),
                      reinterpret_cast<KtVert *>(&marks[2]), reinterpret_cast<KtVert *>(&marks[3])};
  KtVertexReference *kept = nullptr;
  // The thread's record is kept without a thread-exit registration (which the C library
  // ends the process for when it has no memory to make it).
  const int registered = kitest::thread_exit_registrations([&] {
    FaFacetData fd{};
    fd.references = ks_fa_thread_references();
    ASSERT_NE(fd.references, nullptr);
    EXPECT_EQ(ks_fa_thread_references(), fd.references) << "one for the thread's life";
    for (int i = 0; i < 400; ++i) {
      KtVertexReference *r = KsFacetDataCreateVref(&fd, marks[i % 4]);
      ASSERT_NE(r, nullptr);
      // Odd references go back at once and even ones are kept, 200 of each. The kept ones
      // therefore carry marks[0], marks[2], marks[0] and so on.
      if (i % 2) KiVertexReferenceDestroy(nullptr, r, 0);  // back to the system list now
      else kept = KiVertexReferenceAppend(kept, r);
    }
  });
  EXPECT_EQ(registered, 0);
  int n = 0;
  bool in_order = true;
  // The list is a ring and kept is its last element, so the walk steps to next before it looks and
  // begins with the oldest. The n-th element should carry marks[(2 * n) % 4], and the limit of
  // 1000 ends the walk if the ring is broken.
  KtVertexReference *r = kept;
  do {
    r = r->next;
    in_order &= r->datum == marks[(2 * n++) % 4];
  } while (r != kept && n < 1000);
  EXPECT_EQ(n, 200);
  EXPECT_TRUE(in_order);
  // One call on the last element gives back the whole ring of 200, which brings the count to where
  // it began.
  EXPECT_EQ(KiVertexReferenceDestroy(nullptr, kept, 0), 0u);
  EXPECT_EQ(system->items_in_use.load(), before);

  // This thread's generator is still alive at the terminate, which gives it back.
  KtVertexReference *late = KiGenericReferenceGeneratorAllocate(marks[0], ks_fa_thread_references());
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(ks_fa_thread_references_terminate(), 0u);
  // The generator is gone but the reference taken from it still counts, as exactly one. Its unused
  // stock must not stay counted, and the reference itself must remain good for the destroy below.
  EXPECT_EQ(system->items_in_use.load(), before + 1);
  EXPECT_EQ(KiVertexReferenceDestroy(nullptr, late, 0), 0u);
  EXPECT_EQ(system->items_in_use.load(), before);
}

/* ---- stubs and lifecycle --------------------------------------------------------------------------------- */

TEST(FacetBytecode, RegistersItsNamesOncePerContext) {
  Kernel k;
  kitest::FakeVirtualMachine vm;
  // The name that fails is the last of the run of 21, names[20]. The whole run is thus attempted
  // in the first round and a single failure still keeps stubs_registered at 0.
  vm.fail_once("KiEntryFaceter");
  KiInstallModule(vm.entry());
  KiSystemStart();
  ASSERT_EQ(vm.run_from("KiPrimitiveGetFacetRefinement", 21).size(), 21u);
  EXPECT_EQ(g_fa_global.load()->stubs_registered, 0u) << "a registration failed";
  vm.clear();
  // With the flag still 0, the update registers the whole run again from its first name, not just
  // the one that failed. The clear before it keeps the first round out of the count.
  KiSystemUpdate();
  const std::vector<std::string> names = vm.run_from("KiPrimitiveGetFacetRefinement", 21);
  ASSERT_EQ(names.size(), 21u);
  EXPECT_EQ(names[9], "KiFacetRefinementCreate");
  EXPECT_EQ(names[20], "KiEntryFaceter");
  _data result = ki::data_none();
  // Called with no arguments. The create function takes none and succeeds, while the stub of
  // KiPrimitiveCreateFacets further down refuses the empty list. The refinement made here belongs
  // to the test, which destroys it.
  ASSERT_EQ(vm.stub("KiFacetRefinementCreate")(nullptr, 0, &result), 0u);
  auto *r = static_cast<KtFacetRefinement *>(result.value.ptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->flatness, 0.5);
  EXPECT_EQ(KiFacetRefinementDestroy(r), 0u);
  EXPECT_EQ(vm.stub("KiPrimitiveCreateFacets")(nullptr, 0, &result), 0x20000012u);
  vm.clear();
  // The round before succeeded completely, so this update must register nothing at all.
  KiSystemUpdate();
  EXPECT_TRUE(vm.all().empty());
}

TEST(FacetLifecycle, TerminatesAndStartsAgainFromAFreshState) {
  Kernel k;
  auto initialise = entry_function<KtModuleVoidFunc>(5);
  auto terminate = entry_function<KtModuleVoidFunc>(9);
  auto purge = entry_function<KtModuleVoidFunc>(7);
  auto update = entry_function<KtModuleVoidFunc>(10);
  // Each initialise refuses to run twice, both through the entry and for every part called
  // directly, so a second call cannot replace state in use.
  EXPECT_EQ(initialise(), 0x20000012u) << "initialised already";
  EXPECT_EQ(KsInitialiseFaceterControl(), 0x20000012u);
  EXPECT_EQ(KsInitialiseFacetRefinements(), 0x20000012u);
  EXPECT_EQ(KsInitialiseFacetUtilities(), 0x20000012u);
  EXPECT_EQ(KsInitialiseFacetData(), 0x20000012u);
  EXPECT_EQ(KsInitialiseFacetMerge(), 0x20000012u);
  // Puts a value other than the default in two keys, so that 1e-5 and null after the restart can
  // only come from a new context.
  ASSERT_EQ(set(0xD0005, ki::data_double(1e-4)), 0u);
  KtFacetRefinement *r = KiFacetRefinementCreate();
  ASSERT_EQ(set(0xD0001, ki::data_ptr(r)), 0u);
  EXPECT_EQ(purge(), 0u);
  EXPECT_EQ(terminate(), 0u);
  EXPECT_EQ(g_fa_global.load(), nullptr);
  EXPECT_EQ(KiFacetRefinementCreate(), nullptr) << "no records without the module";
  EXPECT_EQ(KsFacetGetContext(), nullptr);
  EXPECT_EQ(terminate(), 0x20000012u);
  // The same function that was refused at the top succeeds now, because the terminate between them
  // took the context away.
  ASSERT_EQ(initialise(), 0u);
  EXPECT_EQ(update(), 0u);
  EXPECT_EQ(get(0xD0005).value.dbl, 1e-5) << "a fresh context";
  EXPECT_EQ(get(0xD0001).value.ptr, nullptr);
  EXPECT_EQ(get(0xD000C).value.boolean, 1u);
}

// The output builder's part notes the properties every output has and the system's
// reference list; the merge's part keeps its four stores and the stamp each merge
// raises. Both answer 0x20000012 where they are not up.
TEST(FacetLifecycle, TheBuilderAndTheMergeKeepTheirPartsOfTheContext) {
  Kernel k;
  // The pointer stays good through the whole test: only parts of the context are ended and started
  // again below, never the context itself.
  FaContext *c = KsFacetGetContext();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->facet_data.required_count, 7u);
  const KtNat32 required[] = {0x106, 0x10A, 0x204, 0x202, 0x402, 0x401, 0x405};
  for (KtNat32 i = 0; i < 7; ++i) EXPECT_EQ(c->facet_data.required[i], required[i]) << i;
  EXPECT_EQ(c->facet_data.system_references, KiGenericReferenceGetFreeList());
  EXPECT_EQ(KsPurgeFacetData(), 0u);

  // The order has to match the ids beside it, which do not rise evenly: splits is 0xD0065 and
  // replacements 0xD0064.
  const KtFreeList stores[] = {c->merge.parameters, c->merge.nodes, c->merge.splits, c->merge.replacements};
  const KtNat32 ids[] = {0xD0061u, 0xD0063u, 0xD0065u, 0xD0064u};
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(stores[i], nullptr) << i;
    EXPECT_EQ(stores[i]->id, ids[i]) << i;
  }
  EXPECT_EQ(c->merge.stamp, 0u);
  EXPECT_EQ(KiPrimitiveMergeFacets(nullptr, 0), nullptr);
  EXPECT_EQ(c->merge.stamp, 1u) << "every merge raises the stamp, an empty one too";
  EXPECT_EQ(KsPurgeFacetMerge(), 0u);

  EXPECT_EQ(KsTerminateFacetMerge(), 0u);
  // Reads the fields of the context again, since the array above still holds the old pointers.
  for (KtFreeList list : {c->merge.parameters, c->merge.nodes, c->merge.splits, c->merge.replacements})
    EXPECT_EQ(list, nullptr);
  EXPECT_EQ(KsPurgeFacetMerge(), 0x20000012u);
  EXPECT_EQ(KsTerminateFacetMerge(), 0x20000012u);
  EXPECT_EQ(KiPrimitiveMergeFacets(nullptr, 0), nullptr);
  EXPECT_EQ(KsInitialiseFacetMerge(), 0u);
  // The stamp had reached 1 and starts from 0 again with the new stores.
  EXPECT_EQ(c->merge.stamp, 0u);

  EXPECT_EQ(KsTerminateFacetData(), 0u);
  EXPECT_EQ(c->facet_data.required, nullptr);
  EXPECT_EQ(KsPurgeFacetData(), 0x20000012u);
  EXPECT_EQ(KsTerminateFacetData(), 0x20000012u);
  EXPECT_EQ(KsInitialiseFacetData(), 0u);
  // A zeroed context on the stack stands in for a worker's copy. It holds no generator yet, so the
  // first thread terminate is refused; after the initialise it holds this thread's generator until
  // the second terminate clears the field.
  FaContext copy{};
  EXPECT_EQ(KsThreadTerminateFacetData(&copy), 0x20000012u) << "nothing taken";
  EXPECT_EQ(KsThreadInitialiseFacetData(&copy), 0u);
  EXPECT_EQ(copy.facet_data.references, ks_fa_thread_references());
  EXPECT_EQ(KsThreadTerminateFacetData(&copy), 0u);
  EXPECT_EQ(copy.facet_data.references, nullptr);
}

TEST(FacetStart, StartsWhateverAllocationFailsAndRetries) {
  // The count must be above zero, so that the leak check after it does not pass merely because no
  // failing start was tried.
  EXPECT_GT(kitest::each_start_failure(KiEntryFaceter), 0u);
  EXPECT_FALSE(kitest::leaks_found());
}

}  // namespace
