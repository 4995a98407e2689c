// Module contexts: the master table, registration, KiContext on each kind of
// thread, the copy and destroy passes of worker threads, and the render thread's
// shared table.

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ki_fake_module.h"
#include "ki_kernel.h"
#include "ki_support.hpp"
#include "ss_internal.h"

// Tests how the kernel keeps one context per module for each kind of thread. Fake copy and delete
// functions write a line to a shared log, and each pass is judged by comparing that log with the
// expected calls and by checking which address KiContext answers: one in the fixture's master
// array, or one in g_copies. Tests register contexts first, run KiContextCopy and KiContextDestroy
// on a worker, and read the results there or after the join. The render thread tests use host
// threads instead and expect the master addresses, with nothing copied or deleted.
KtNat32 ks_ss_context_master_size(void);

using kitest::FakeModule;
using kitest::KernelUp;
using kitest::make_fake;

namespace {

using Log = std::vector<std::string>;

// A module's context: the master one, or a copy made for a thread.
struct Context {
  // Also the index into g_copies and into the fixture's master array, both of 200 entries, so it
  // must stay below 200.
  KtNat32 module;
  bool copy;
};

// Guards g_log, because the fakes write to it on worker or host threads while the test's own
// thread may empty it.
std::mutex g_log_lock;
Log g_log;
KtStatus g_copy_status = 0;  // what the fake copy function answers

void note(const std::string &s) {
  std::lock_guard<std::mutex> hold(g_log_lock);
  g_log.push_back(s);
}

// Empties the log as it reads it, so each comparison covers just the calls made since the last
// take.
Log take_log() {
  std::lock_guard<std::mutex> hold(g_log_lock);
  Log out;
  out.swap(g_log);
  return out;
}

// One copy per module and thread would be the real thing; the tests run one worker at
// a time, so one copy object per module is enough.
Context g_copies[200];

// The entry is filled in before the status is answered, so a copy that reports a failure still
// leaves a context behind for the destroy pass to find.
KtStatus fake_copy(void *master, void **entry) {
  auto *m = static_cast<Context *>(master);
  note("copy " + std::to_string(m->module));
  g_copies[m->module] = Context{m->module, true};
  *entry = &g_copies[m->module];
  return g_copy_status;
}

// The context may be null: a module registered with a delete function but no copy function has a
// null entry in a worker's table, and the pass still calls delete for it.
KtStatus fake_delete(void *context) {
  auto *c = static_cast<Context *>(context);
  note(c ? "delete " + std::to_string(c->module) + (c->copy ? " copy" : " master") : "delete null");
  return 0;
}

// Runs the body on a thread made by KiThreadCreate and joins it.
template <typename F> void on_worker(F body) {
  // The lambda captures nothing, so it converts to a plain function pointer and the body travels
  // through the void pointer. Passing the address of a local is sound because the join below comes
  // before the body goes out of scope.
  KtThread t = KiThreadCreate([](void *p) { (*static_cast<F *>(p))(); }, &body, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(KiThreadJoin(t, nullptr), 0u);
}

// A kernel thread that keeps the threads-active flag set until it is let go.
struct KeepThreadsActive {
  // Must be declared before gone, whose initialiser takes its future from it. The thread starts in
  // the constructor's body, when both exist.
  std::promise<void> go;
  std::shared_future<void> gone = go.get_future().share();
  KtThread thread;
  KeepThreadsActive() {
    thread = KiThreadCreate([](void *p) { static_cast<KeepThreadsActive *>(p)->gone.wait(); }, this,
                            nullptr);
  }
  ~KeepThreadsActive() {
    // Has to come before the join: the thread waits on this promise, and the join would never
    // return without it.
    go.set_value();
    KiThreadJoin(thread, nullptr);
  }
};

// Each test gets a new fixture object, with its own KernelUp and master array. Entry i carries
// module number i, so both a log line and an address tell which module was reached.
struct Contexts : ::testing::Test {
  KernelUp kernel;
  Context master[200];
  void SetUp() override {
    ASSERT_EQ(kernel.init_status, 0u);
    for (KtNat32 i = 0; i < 200; ++i) master[i] = Context{i, false};
    // The log and the copy status are globals that outlive a test. AFailingCopyDoesNotStopThePass
    // leaves the status at KI_STATUS_NO_MEMORY, which would make the copies of a later test fail
    // if it were not reset here.
    take_log();
    g_copy_status = 0;
  }
  KtStatus reg(KtNat32 module, bool copy, bool del) {
    return KiContextRegister(module, &master[module], copy ? fake_copy : nullptr,
                             del ? fake_delete : nullptr, nullptr);
  }
};

// A plain TEST, because the fixture would bring the kernel up before the first check. The master
// size used as a module number is the first one outside the table.
TEST(ContextLookup, IsNullBeforeTheKernelIsUpAndForNumbersBeyondTheTable) {
  EXPECT_EQ(KiContext(5), nullptr) << "before KiSystemInitialise";
  KernelUp k;
  EXPECT_EQ(KiContext(ks_ss_context_master_size()), nullptr);
  EXPECT_EQ(KiContext(0xFFFF), nullptr);
}

// The table holds entries 0 up to the highest number, so 136 needs 137 of them. The 86 new entries
// below it, 50 to 135, must read as null.
TEST_F(Contexts, RegisteringModule136GrowsTheMasterTableTo137) {
  EXPECT_EQ(ks_ss_context_master_size(), 50u);
  ASSERT_EQ(reg(136, true, true), 0u);
  EXPECT_EQ(ks_ss_context_master_size(), 137u);
  EXPECT_EQ(KiContext(136), &master[136]);
  EXPECT_EQ(KiContextDebug(136), &master[136]);
  for (KtNat32 n = 50; n < 136; ++n) EXPECT_EQ(KiContextDebug(n), nullptr) << n;
  EXPECT_EQ(KiContextDebug(137), nullptr) << "outside the table";
  ASSERT_EQ(reg(40, true, true), 0u);
  EXPECT_EQ(ks_ss_context_master_size(), 137u) << "a number inside the table does not grow it";
  EXPECT_EQ(KiContext(40), &master[40]);

  // A worker's table is as large as the master table.
  on_worker([&] {
    EXPECT_EQ(KiContextCopy(), 0u);
    EXPECT_EQ(KiContext(136), &g_copies[136]);
    EXPECT_EQ(KiContextDestroy(), 0u);
  });
  // Module 136 was registered before 40, so it is copied first: the order is that of registration,
  // not of module number.
  EXPECT_EQ(take_log(), (Log{"copy 136", "copy 40", "delete 40 copy", "delete 136 copy"}));
}

// The four modules cover each pairing of copy and delete function, present or null.
TEST_F(Contexts, CopyRunsInRegistrationOrderAndDestroyInReverse) {
  ASSERT_EQ(reg(30, true, true), 0u);    // copy and delete
  ASSERT_EQ(reg(31, false, true), 0u);   // delete only
  ASSERT_EQ(reg(32, true, false), 0u);   // copy only
  ASSERT_EQ(reg(33, false, false), 0u);  // neither
  on_worker([&] {
    EXPECT_EQ(KiContextCopy(), 0u);
    // Modules 31 and 33 leave no line here, having no copy function to call.
    EXPECT_EQ(take_log(), (Log{"copy 30", "copy 32"}));
    EXPECT_EQ(KiContext(30), &g_copies[30]);
    EXPECT_EQ(KiContext(31), nullptr) << "no copy function: null in the copy";
    EXPECT_EQ(KiContext(32), &g_copies[32]);
    EXPECT_EQ(KiContext(33), nullptr);
    EXPECT_EQ(KiContextDebug(30), &g_copies[30]);
    EXPECT_NE(KiThreadDebugTSDGet(ks_ss_context_key()), nullptr) << "the table is the key's value";

    EXPECT_EQ(KiContextDestroy(), 0u);
    // 33 and 32 have no delete function; 31 gets its entry, which is null in the copy.
    EXPECT_EQ(take_log(), (Log{"delete null", "delete 30 copy"}));
    EXPECT_EQ(KiContextDebug(30), nullptr) << "the thread has no table any more";
    EXPECT_EQ(KiThreadDebugTSDGet(ks_ss_context_key()), nullptr);
  });
  EXPECT_EQ(KiContext(30), &master[30]) << "the master contexts are untouched";
}

// The fake fails for both modules. The pass still reaches 31 after 30 has failed, answers the
// failure at the end, and leaves a table that KiContextDestroy accepts.
TEST_F(Contexts, AFailingCopyDoesNotStopThePass) {
  ASSERT_EQ(reg(30, true, true), 0u);
  ASSERT_EQ(reg(31, true, true), 0u);
  g_copy_status = KI_STATUS_NO_MEMORY;
  on_worker([&] {
    EXPECT_EQ(KiContextCopy(), KI_STATUS_NO_MEMORY);
    EXPECT_EQ(take_log(), (Log{"copy 30", "copy 31"}));
    EXPECT_EQ(KiContextDestroy(), 0u);
  });
}

TEST_F(Contexts, MainReadsTheMasterTableAndWorkersTheirCopies) {
  ASSERT_EQ(reg(30, true, true), 0u);
  EXPECT_EQ(KiContext(30), &master[30]);
  EXPECT_NE(KiThreadDebugTSDGet(ks_ss_context_key()), nullptr) << "the main thread's value";
  // Two promises hold the worker still between its copy and its destroy pass, so the main thread
  // can look at its own view while a worker with copies is alive.
  std::promise<void> copied, checked;
  // Written by the worker and compared only after the join, so the two threads never touch them at
  // once.
  void *before_copy = nullptr, *after_copy = nullptr;
  auto body = [&] {
    before_copy = KiContext(30);  // no table of its own yet
    EXPECT_EQ(KiContextCopy(), 0u);
    after_copy = KiContext(30);
    copied.set_value();
    checked.get_future().wait();
    EXPECT_EQ(KiContextDestroy(), 0u);
  };
  // on_worker would not do here: it joins before it returns, leaving no moment to check the main
  // thread while the worker runs.
  KtThread t = KiThreadCreate([](void *p) { (*static_cast<decltype(body) *>(p))(); }, &body, nullptr);
  ASSERT_NE(t, nullptr);
  copied.get_future().wait();
  ASSERT_TRUE(KsThreadsActive());
  EXPECT_EQ(KiContext(30), &master[30]) << "main thread while a worker runs";
  // A thread the kernel did not make and that has no table reads the master table.
  std::thread([&] { EXPECT_EQ(KiContext(30), &master[30]); }).join();
  checked.set_value();
  EXPECT_EQ(KiThreadJoin(t, nullptr), 0u);
  EXPECT_EQ(before_copy, &master[30]);
  EXPECT_EQ(after_copy, &g_copies[30]);
  // With the worker joined the flag is off again, and the lookups below repeat the checks in that
  // state.
  EXPECT_FALSE(KsThreadsActive());
  EXPECT_EQ(KiContext(30), &master[30]);
  std::thread([&] { EXPECT_EQ(KiContext(30), &master[30]); }).join();
}

// Registration order is 40, 41, 42, so the cases remove the first, the middle and the last entry
// in turn. Both passes are checked because they walk the list in opposite directions.
TEST_F(Contexts, UnregisteringTheHeadMiddleOrTailKeepsTheListWhole) {
  struct Case {
    KtNat32 removed;
    Log copies;
    Log deletes;
  };
  const Case cases[] = {
      {40, {"copy 41", "copy 42"}, {"delete 42 copy", "delete 41 copy"}},
      {41, {"copy 40", "copy 42"}, {"delete 42 copy", "delete 40 copy"}},
      {42, {"copy 40", "copy 41"}, {"delete 41 copy", "delete 40 copy"}},
  };
  for (const Case &c : cases) {
    for (KtNat32 m : {40u, 41u, 42u}) ASSERT_EQ(reg(m, true, true), 0u);
    EXPECT_EQ(KiContextUnregister(c.removed), 0u);
    // Unregistering clears the master entry as well as taking the module off the list.
    EXPECT_EQ(KiContext(c.removed), nullptr);
    on_worker([&] {
      EXPECT_EQ(KiContextCopy(), 0u);
      EXPECT_EQ(take_log(), c.copies) << "removed " << c.removed;
      EXPECT_EQ(KiContextDestroy(), 0u);
      EXPECT_EQ(take_log(), c.deletes) << "removed " << c.removed;
    });
    // Clears the list for the next round, which registers the same numbers again. One of the three
    // is already gone, and unregistering it a second time still answers 0.
    for (KtNat32 m : {40u, 41u, 42u}) EXPECT_EQ(KiContextUnregister(m), 0u);
  }

  // Down to nothing and back: the only registration is both first and last.
  ASSERT_EQ(reg(43, true, true), 0u);
  EXPECT_EQ(KiContextUnregister(43), 0u);
  on_worker([&] {
    EXPECT_EQ(KiContextCopy(), 0u);
    EXPECT_EQ(KiContextDestroy(), 0u);
  });
  EXPECT_TRUE(take_log().empty());
  // A registration after the list has been emptied must be found by both passes, so neither end
  // may still refer to the removed module 43.
  ASSERT_EQ(reg(44, true, true), 0u);
  on_worker([&] {
    EXPECT_EQ(KiContextCopy(), 0u);
    EXPECT_EQ(KiContextDestroy(), 0u);
  });
  EXPECT_EQ(take_log(), (Log{"copy 44", "delete 44 copy"}));
  EXPECT_EQ(KiContextUnregister(99), 0u) << "nothing registered there";
}

// Three calls, each refused when the calling thread's table is not the kind it works on. On the
// worker the sequence goes from no table, to copies, to no table again.
TEST_F(Contexts, PassesOnTheWrongTableAreRefused) {
  ASSERT_EQ(reg(30, true, true), 0u);
  // The main thread's table is the master table: never copied over or deleted.
  EXPECT_EQ(KiContextDestroy(), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiContextCopy(), KI_STATUS_BAD_ARG);
  EXPECT_EQ(ks_ss_context_release(), KI_STATUS_BAD_ARG);
  EXPECT_TRUE(take_log().empty());
  EXPECT_EQ(KiContext(30), &master[30]);
  on_worker([&] {
    EXPECT_EQ(KiContextDestroy(), KI_STATUS_BAD_ARG) << "no copies yet";
    EXPECT_EQ(KiContextCopy(), 0u);
    EXPECT_EQ(KiContextCopy(), KI_STATUS_BAD_ARG) << "would lose the first copies";
    EXPECT_EQ(ks_ss_context_release(), KI_STATUS_BAD_ARG) << "copies are not a shared table";
    EXPECT_EQ(KiContextDestroy(), 0u);
    EXPECT_EQ(KiContextDestroy(), KI_STATUS_BAD_ARG);
  });
  // One copy and one delete, although each pass was called more than once on the worker: the
  // refused calls reached no module function.
  EXPECT_EQ(take_log(), (Log{"copy 30", "delete 30 copy"}));
}

// ---- the render thread ---------------------------------------------------------------------

// Runs `render` on a thread of the host's (not made by the kernel), then `meanwhile`
// on the calling thread while the render thread waits, then `after` on the render thread.
template <typename R, typename M, typename A> void on_render_thread(R render, M meanwhile, A after) {
  // ready lets the caller go on once render is done, and resume lets the thread finish once
  // meanwhile is done. All of render and after run on one thread, which matters because the render
  // role and the shared table belong to a thread.
  std::promise<void> ready, resume;
  std::thread t([&] {
    render();
    ready.set_value();
    resume.get_future().wait();
    after();
  });
  ready.get_future().wait();
  meanwhile();
  resume.set_value();
  t.join();
}

TEST_F(Contexts, TheRenderThreadSharesTheMasterContexts) {
  ASSERT_EQ(reg(30, true, true), 0u);
  ASSERT_EQ(reg(31, false, true), 0u);
  // Set on the render thread before ready is signalled and read after the wait, so the promise
  // orders the two accesses.
  void *render_id = nullptr;
  on_render_thread(
      [&] {
        EXPECT_EQ(KiContext(30), &master[30]) << "threads off: the master table";
        EXPECT_EQ(KsThreadRenderInitialise(), 0u);
        render_id = KiThreadSelf();
        EXPECT_EQ(KiThreadRender(), render_id);
        EXPECT_FALSE(KiThreadIsChild());
        EXPECT_EQ(KiContextDebug(30), &master[30]) << "shared, not copied";
        EXPECT_EQ(KiContextDebug(31), nullptr) << "no copy function: not shared";
        EXPECT_EQ(KiContextCopy(), KI_STATUS_BAD_ARG) << "it has its table";
      },
      [&] {
        EXPECT_EQ(KsThreadRenderInitialise(), KI_STATUS_BAD_ARG) << "on the main thread";
        EXPECT_EQ(KsThreadRenderTerminate(), KI_STATUS_BAD_ARG) << "on the main thread";
        std::thread([] {
          EXPECT_EQ(KsThreadRenderInitialise(), KI_STATUS_BAD_ARG) << "another holds the role";
          EXPECT_EQ(KsThreadRenderTerminate(), KI_STATUS_BAD_ARG) << "not the render thread";
          // A host thread without the render role counts as a child, unlike the render thread
          // above.
          EXPECT_TRUE(KiThreadIsChild());
        }).join();
        EXPECT_EQ(KiThreadRender(), render_id);
        EXPECT_EQ(KiContext(30), &master[30]);
      },
      [&] {
        {
          // With threads off, KiContext reads the master table, and the shared one would go
          // untested. The inner block ends this helper before the role is given back.
          KeepThreadsActive active;
          ASSERT_TRUE(KsThreadsActive());
          EXPECT_EQ(KiContext(30), &master[30]) << "threads on: its shared table";
          // master[31] is registered, so a null answer shows that the lookup went to the shared
          // table and not to the master one.
          EXPECT_EQ(KiContext(31), nullptr);
        }
        EXPECT_EQ(KsThreadRenderTerminate(), 0u);
        EXPECT_EQ(KiThreadRender(), KiThreadMain());
        EXPECT_EQ(KiContextDebug(30), nullptr) << "the shared table is released";
        EXPECT_EQ(KsThreadRenderTerminate(), KI_STATUS_BAD_ARG) << "the role is back";
      });
  EXPECT_TRUE(take_log().empty()) << "sharing copies and deletes nothing";
  EXPECT_EQ(KiContext(30), &master[30]);
  EXPECT_EQ(KiThreadRender(), KiThreadSelf());
}

// The shading core's per-thread set-up and release, reached as call-backs 0x506D4/5.
KtStatus g_setup_status = 0;
// Answers whatever the test put in g_setup_status, so one function serves for both a successful
// and a failing set-up.
KtStatus shading_setup() {
  note("set-up");
  return g_setup_status;
}
// A non-zero status that can be recognised in the answer of KsThreadRenderTerminate.
KtStatus shading_release() {
  note("release");
  return 0x100;
}

TEST_F(Contexts, RenderThreadSetUpOfTheShadingCoreAndItsFailure) {
  ASSERT_EQ(reg(30, true, true), 0u);
  // The upper 16 bits of an id are the module number: 0x506D4 is module 5, index 0x6D4. The fake
  // therefore has to be module 5 for the kernel to find these call-backs.
  FakeModule &shading = make_fake(5, "kishader");
  shading.callbacks[0x506D4] = ki::as_func(shading_setup);
  shading.callbacks[0x506D5] = ki::as_func(shading_release);
  ASSERT_EQ(KiInstallModule(shading.entry()), 0u);
  KiSystemStart();
  ASSERT_EQ(KiCallBackGet(0x506D4), ki::as_func(shading_setup));
  take_log();

  std::thread([&] {
    EXPECT_EQ(KsThreadRenderInitialise(), 0u);
    EXPECT_EQ(KsThreadRenderTerminate(), 0x100u) << "the release's status is ORed in";
  }).join();
  EXPECT_EQ(take_log(), (Log{"set-up", "release"}));

  // The failure comes after the thread has taken the role and the shared table, so both have to be
  // undone before KsThreadRenderInitialise answers.
  g_setup_status = KI_STATUS_ERROR | 0x22;
  std::thread([&] {
    EXPECT_EQ(KsThreadRenderInitialise(), KI_STATUS_ERROR | 0x22u);
    EXPECT_EQ(KiThreadRender(), KiThreadMain()) << "the role went back";
    EXPECT_EQ(KiContextDebug(30), nullptr) << "the shared table went with it";
    EXPECT_EQ(KsThreadRenderTerminate(), KI_STATUS_BAD_ARG);
  }).join();
  // No release line: a set-up that failed is not followed by the release call-back.
  EXPECT_EQ(take_log(), (Log{"set-up"}));

  g_setup_status = 0;
  std::thread([&] {
    EXPECT_EQ(KsThreadRenderInitialise(), 0u) << "the role can be taken again";
    EXPECT_EQ(KsThreadRenderTerminate(), 0x100u);
  }).join();
}

}  // namespace
