// Module 82's entry, controls, call-back table, once-blocks and role queries.

#include "ki_diag_capture.h"
#include "mt_test.h"
#include "ki_start_fault.h"

namespace {

// The answer starts as none, so a query that the module leaves alone comes back with the null
// type; the update and purge checks depend on this.
_data ask(KtNat32 query) {
  _data a = ki::data_none();
  KiEntryMultiThread(query, &a);
  return a;
}

TEST(MultiThreadModule, EntryAnswers) {
  EXPECT_EQ(ask(KI_QUERY_MODULE_NUMBER).value.nat32, 82u);
  EXPECT_STREQ(ask(KI_QUERY_NAME).value.string, "kimultit");
  EXPECT_EQ(ask(KI_QUERY_INTERFACE_VERSION).value.int32, 4);
  _data mt = ask(KI_QUERY_MULTITHREADED);
  EXPECT_EQ(mt.type, static_cast<KtType>(KI_TYPE_BOOLEAN));
  EXPECT_EQ(mt.value.boolean, 1u);
  EXPECT_EQ(ask(KI_QUERY_UPDATE).type, static_cast<KtType>(KI_TYPE_NULL)) << "no update";
  EXPECT_EQ(ask(KI_QUERY_PURGE).type, static_cast<KtType>(KI_TYPE_NULL)) << "no purge";
  for (KtNat32 q : {KI_QUERY_CONTROL_SET, KI_QUERY_CONTROL_GET, KI_QUERY_INITIALISE, KI_QUERY_TERMINATE,
                    KI_QUERY_CALLBACK, KI_QUERY_EXECUTE, KI_QUERY_PROCESS_NAME})
    EXPECT_EQ(ask(q).type, static_cast<KtType>(KI_TYPE_FUNC)) << q;
  // The name function comes back as a plain function value, so it is cast to its real signature
  // before the call.
  auto name = reinterpret_cast<const char *(*)(KtNat32)>(ask(KI_QUERY_PROCESS_NAME).value.func);
  EXPECT_STREQ(name(1), "General");
}

TEST(MultiThreadModule, ControlsHaveTheirDefaultsAndTypes) {
  // Starting with -1 leaves the thread control at its default, which the first row of the table
  // checks.
  mttest::Kernel k(-1);
  struct Row {
    KtNat32 id;
    KtType type;
    KtNat32 value;
  };
  // Values are compared through the 32-bit unsigned member whatever the type, so the default of -1
  // is written as its unsigned bit pattern.
  const Row rows[] = {
      {KI_CONTROL_MULTITHREAD_THREADS, KI_TYPE_INT32, static_cast<KtNat32>(-1)},
      {KI_CONTROL_MULTITHREAD_STRIPE_HEIGHT, KI_TYPE_NAT32, 16},
      {KI_CONTROL_MULTITHREAD_MIN_STRIPE, KI_TYPE_NAT32, 4},
      {KI_CONTROL_MULTITHREAD_TASK_KIND, KI_TYPE_ENUM, 0},
      {KI_CONTROL_MULTITHREAD_POLL_PERIOD, KI_TYPE_NAT32, 16},
      {KI_CONTROL_MULTITHREAD_WORKER_OUTPUT, KI_TYPE_BOOLEAN, 1},
  };
  for (const Row &r : rows) {
    _data a = ki::data_none();
    ASSERT_EQ(KiControlGet(r.id, &a), 0u) << std::hex << r.id;
    EXPECT_EQ(a.type, r.type) << std::hex << r.id;
    EXPECT_EQ(a.value.nat32, r.value) << std::hex << r.id;
    // Copied from the answer to keep the control's own type, because a set with another type is
    // refused. The 7 is read back unchanged for every type, the boolean included.
    _data v = a;
    v.value.nat32 = 7;
    EXPECT_EQ(KiControlSet(r.id, &v), 0u);
    KiControlGet(r.id, &a);
    EXPECT_EQ(a.value.nat32, 7u);
  }
  // Created before the bad request, since the diagnostic has to be captured while the call is
  // made.
  kitest::DiagnosticCapture diags;
  _data a = ki::data_none();
  EXPECT_EQ(KiControlGet(0x520007, &a), 0x12u);
  EXPECT_TRUE(diags.has(204));
  _data wrong = ki::data_bool(1);
  EXPECT_EQ(KiControlSet(KI_CONTROL_MULTITHREAD_STRIPE_HEIGHT, &wrong), KI_STATUS_BAD_ARG) << "kernel type check";
}

TEST(MultiThreadModule, CallBacksByIdAndTheExecute) {
  mttest::Kernel k;
  EXPECT_EQ(KiCallBackGet(0x520406), ki::as_func(KiMultiThreadThreads));
  EXPECT_EQ(KiCallBackGet(0x520400), ki::as_func(KiMultiThreadWorkerOnce));
  EXPECT_EQ(KiCallBackGet(0x520423), ki::as_func(KiMultiThreadFarmerBegin));
  EXPECT_EQ(KiCallBackGet(0x52042D), ki::as_func(KiMultiThreadStackLength));
  EXPECT_EQ(KiCallBackGet(0x520436), ki::as_func(KiMultiThreadQueueCreate));
  EXPECT_EQ(KiCallBackGet(0x520001), ki::as_func(KiMultiThreadOnceCreate));
  EXPECT_EQ(KiCallBackGet(0x52000A), ki::as_func(KiMultiThreadImageRead));
  EXPECT_EQ(KiCallBackGet(0x52000B), ki::as_func(KiMultiThreadIsFarming));
  EXPECT_EQ(KiCallBackGet(0x52000C), ki::as_func(KiMultiThreadScanlineOutput));
  EXPECT_EQ(KiCallBackGet(0x52000D), ki::as_func(KiMultiThreadIsMultiThreading));
  EXPECT_EQ(KiCallBackGet(0x52000E), ki::as_func(KiMultiThreadImageDestroy));
  // Ids without an entry answer null, including the one right after 0x520436.
  EXPECT_EQ(KiCallBackGet(0x520999), nullptr);
  EXPECT_EQ(KiCallBackGet(0x520437), nullptr);

  // The pseudo driver's call-backs, by driver call-back id.
  _data cb = ask(KI_QUERY_CALLBACK);
  // The pseudo driver's entries are asked from the module's own call-back function, as they carry
  // driver ids and not ids of module 82.
  auto callback = reinterpret_cast<KtModuleCallBackFunc>(cb.value.func);
  auto get = [&](KtNat32 id) {
    // Starts as null: an unknown id also answers status 0, so the pointer alone tells whether
    // there is a call-back.
    KtFunc f = nullptr;
    EXPECT_EQ(callback(KI_CALLBACK_GET, id, &f), 0u);
    return f;
  };
  for (KtNat32 id : {0x1A0001u, 0x1A0003u, 0x1A000Fu, 0x1A0010u, 0x1A0017u, 0x1A001Au, 0x1A0032u, 0x1A0034u})
    EXPECT_NE(get(id), nullptr) << std::hex << id;
  EXPECT_EQ(get(0x1A0014), nullptr);
  EXPECT_EQ(get(0x1A0035), nullptr);
  auto fixed = [&](KtNat32 id) { return reinterpret_cast<KtStatus (*)(void)>(get(id))(); };
  EXPECT_EQ(fixed(0x1A0016), static_cast<KtStatus>(-1)) << "text input";
  EXPECT_EQ(fixed(0x1A001C), 0x100u) << "two-dimensional line";
  EXPECT_EQ(fixed(0x1A0007), 0x102u) << "clear";
  EXPECT_EQ(fixed(0x1A0002), 0u) << "display end";
  KtFunc none = nullptr;
  // The table can be read but not changed: a set is refused even for an id that exists.
  EXPECT_EQ(callback(KI_CALLBACK_SET, 0x520406, &none), KI_STATUS_BAD_ARG);

  EXPECT_EQ(KiExecute(0x520001), 2u) << "the module runs no process";
}

TEST(MultiThreadModule, RolesWithoutAContextAnswerYes) {
  kitest::KernelUp k;  // module 82 not installed
  // Without the module all three role queries say yes, while the question about threads says no.
  EXPECT_EQ(KiMultiThreadIsFarmer(), 1u);
  EXPECT_EQ(KiMultiThreadIsWorker(), 1u);
  EXPECT_EQ(KiMultiThreadIsWorkerTerminating(), 1u);
  EXPECT_EQ(KiMultiThreadIsMultiThreading(), 0u);
}

TEST(MultiThreadModule, RolesOfTheMainThread) {
  mttest::Kernel k;
  // With the module installed but no farm begun the same role queries answer 0, unlike in the test
  // before.
  EXPECT_EQ(KiMultiThreadIsFarmer(), 0u);
  EXPECT_EQ(KiMultiThreadIsWorker(), 0u);
  EXPECT_EQ(KiMultiThreadIsFarming(), 0u);
}

TEST(MultiThreadModule, ThePseudoDriverLivesUntilTermination) {
  {
    // The kernel lives in an inner block so that its shutdown happens before the destroy event is
    // counted below.
    mttest::Kernel k;
    KtMultiThreadSubImage area{0, 7, 0, 99};
    KtMultiThreadTask t = KiMultiThreadTaskImageHStripe(&area);
    KiMultiThreadBegin(t);
    KiMultiThreadEnd();
    KiMultiThreadBegin(t);
    KiMultiThreadEnd();
    // Two farms one after the other share the driver created by the first; ending a farm does not
    // destroy it.
    EXPECT_EQ(kitest::FakeDriverModule::get().events("create").size(), 1u);
    KiMultiThreadTaskDestroy(t);
  }
  EXPECT_EQ(kitest::FakeDriverModule::get().events("destroy").size(), 1u);
}

// A running total over the whole test, so each expected value below is the earlier one plus the
// new runs.
int g_calls = 0;
KtStatus bump(void *) {
  ++g_calls;
  return 0;
}

TEST(OnceBlocks, RunOnceInsideAFarmAndEveryTimeOutside) {
  mttest::Kernel k;
  KtMultiThreadOnce b = KiMultiThreadOnceCreate();
  ASSERT_NE(b, nullptr);
  // Outside a farm the block does not hold the function back: two calls, two runs.
  KiMultiThreadOnce(b, bump, nullptr);
  KiMultiThreadOnce(b, bump, nullptr);
  EXPECT_EQ(g_calls, 2) << "outside a farm";
  KtMultiThreadSubImage area{0, 7, 0, 99};
  KtMultiThreadTask t = KiMultiThreadTaskImageHStripe(&area);
  // Beginning the farm is enough for the block to take effect; no worker thread has to be started.
  ASSERT_EQ(KiMultiThreadBegin(t), 0u);
  ASSERT_TRUE(KiMultiThreadIsMultiThreading());
  KiMultiThreadOnce(b, bump, nullptr);
  KiMultiThreadOnce(b, bump, nullptr);
  // Two calls add one run, from 2 to 3.
  EXPECT_EQ(g_calls, 3);
  // Both kinds of reset, of all blocks here and of one block further down, allow exactly one more
  // run in the same farm.
  KiMultiThreadOnceResetAll();
  KiMultiThreadOnce(b, bump, nullptr);
  EXPECT_EQ(g_calls, 4);
  KiMultiThreadOnceReset(b);
  KiMultiThreadOnce(b, bump, nullptr);
  EXPECT_EQ(g_calls, 5);
  KiMultiThreadEnd();
  EXPECT_EQ(KiMultiThreadOnceDestroy(b), 0u);
  KiMultiThreadTaskDestroy(t);
}

TEST(NestedFarms, AFarmBegunInsideAnotherRunsOnTheCaller) {
  mttest::Kernel k;
  KtMultiThreadSubImage outer_area{0, 7, 0, 99}, inner_area{0, 7, 0, 63};
  KtMultiThreadTask outer = KiMultiThreadTaskImageHStripe(&outer_area);
  KtMultiThreadTask inner = KiMultiThreadTaskImageHStripe(&inner_area);
  ASSERT_EQ(KiMultiThreadBegin(outer), 0u);
  ASSERT_TRUE(KiMultiThreadIsMultiThreading());
  // The inner begin succeeds and is not refused; it only gets no threads, so the worker call below
  // handles the packets on this thread.
  ASSERT_EQ(KiMultiThreadBegin(inner), 0u);
  EXPECT_FALSE(KiMultiThreadIsMultiThreading());
  int packets = 0;
  // The handler is a plain function pointer and cannot capture, so the count travels through the
  // user pointer. It needs no atomic, as the caller is the one thread involved.
  auto handler = [](KtInt32, void *, void *user) -> KtStatus {
    ++*static_cast<int *>(user);
    return 0;
  };
  EXPECT_EQ(KiMultiThreadWorker(handler, &packets), 0u);
  // 64 rows in stripes of 16 are four packets.
  EXPECT_EQ(packets, 4) << "the inner task's packets, here";
  // Each end closes the innermost farm: the first brings back the outer farm's state, the second
  // leaves no farm at all.
  EXPECT_EQ(KiMultiThreadEnd(), 0u);
  EXPECT_TRUE(KiMultiThreadIsMultiThreading()) << "the outer farm again";
  EXPECT_EQ(KiMultiThreadEnd(), 0u);
  EXPECT_FALSE(KiMultiThreadIsMultiThreading());
  // The tasks are destroyed by the test, after both farms that used them have ended.
  KiMultiThreadTaskDestroy(inner);
  KiMultiThreadTaskDestroy(outer);
}

}  // namespace

namespace {

TEST(MultiThreadModule, StartsWhateverAllocationFailsAndRetries) {
  EXPECT_GT(kitest::each_start_failure(KiEntryMultiThread), 0u);
  // Asked after the failed starts, so memory that one of them left behind is found here.
  EXPECT_FALSE(kitest::leaks_found());
}

}  // namespace
