// Shading events: handlers, their registration in the chains of the events they
// follow, the order and status of a signal, and handlers whose call-backs change or
// that are destroyed while registered.

#include <cstdlib>

#include "core/si_core.h"
#include "shading_test.h"

namespace {

using namespace shadetest;

// Registers handlers for numbered events, signals the events and compares the recorded calls with
// the expected list. The two call-backs append a letter and the event id to a shared list and
// return a status the test chooses, so order, skipped handlers and the combined status can all be
// checked. A handler is created, given its call-backs, registered, and later unregistered and
// destroyed; the tests also take these steps out of order. The registry belongs to the module and
// is shared by the contexts of its threads, which the last two tests check.
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

// No lock guards this list. The worker test reads it only after on_worker has returned.
std::vector<std::string> g_calls;
KtStatus g_a_answer = 0, g_b_answer = 0;
// Written by handler_a alone and not cleared between tests, so it says something only after A has
// run in the same test.
void *g_context_seen = nullptr;

KtStatus handler_a(void *context, KtNat32 id, void *) {
  g_calls.push_back("A" + std::to_string(id));
  g_context_seen = context;
  return g_a_answer;
}
KtStatus handler_b(void *, KtNat32 id, void *) {
  g_calls.push_back("B" + std::to_string(id));
  return g_b_answer;
}

int g_destroyed = 0;
// The 7 has no meaning of its own; it lets a test recognise this status when KiEventHandlerDestroy
// passes it on.
KtStatus count_destruction(KtEventHandler *) {
  ++g_destroyed;
  return 7;
}

class EventTest : public ShadingTest {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_a_answer = g_b_answer = 0;
    g_destroyed = 0;
  }
  // Returns a handler that is not yet registered; the test does that itself and so controls the
  // order. The checks are EXPECT because the fatal ASSERT forms cannot be used in a function that
  // returns a value.
  KtEventHandler *handler(KtEventFunc f, std::initializer_list<KtNat32> ids) {
    KtEventHandler *h = KiEventHandlerCreate();
    EXPECT_NE(h, nullptr);
    for (KtNat32 id : ids) EXPECT_EQ(KiEventHandlerCallBackSet(h, id, f), 0u);
    return h;
  }
};

TEST_F(EventTest, HandlersRunInRegistrationOrderAndTheLastNonZeroStatusWins) {
  KtEventHandler *a = handler(handler_a, {11});
  KtEventHandler *b = handler(handler_b, {11});
  ASSERT_EQ(KiEventHandlerRegister(a), 0u);
  ASSERT_EQ(KiEventHandlerRegister(b), 0u);
  struct Case {
    KtStatus a, b, signal;
  };
  // Both call-backs run in every case, so a status other than 0 from A does not stop the signal. A
  // later 0 does not wipe out an earlier status (5 then 0 gives 5), but a later non-zero one
  // replaces it (5 then 9 gives 9).
  for (const Case &k : {Case{0, 0, 0}, Case{5, 0, 5}, Case{0, 9, 9}, Case{5, 9, 9}}) {
    g_calls.clear();
    g_a_answer = k.a;
    g_b_answer = k.b;
    EXPECT_EQ(KiEventSignal(11, nullptr), k.signal) << k.a << " " << k.b;
    EXPECT_EQ(g_calls, (std::vector<std::string>{"A11", "B11"}));
  }
  EXPECT_EQ(g_context_seen, context()) << "the call-back gets the calling thread's context";
  EXPECT_EQ(KiEventSignal(12, nullptr), 0u) << "no handler follows 12";
  // The list of handlers runs opposite to the order of the calls: B comes first here although A is
  // called first.
  EXPECT_EQ(KsEventHandlerGetFirst(), b) << "the most recently registered first";
  EXPECT_EQ(KsEventHandlerGetNext(b), a);
  EXPECT_EQ(KsEventHandlerGetNext(a), nullptr);
  EXPECT_EQ(KiEventHandlerUnregister(a), 0u);
  EXPECT_EQ(KiEventHandlerUnregister(b), 0u);
  KiEventHandlerDestroy(a);
  KiEventHandlerDestroy(b);
}

TEST_F(EventTest, IdsBeyond27AndSecondRegistrationsAreRefused) {
  // 27 is the highest id accepted, so it must work in every call where 28 is refused.
  KtEventHandler *a = handler(handler_a, {3, 27});
  EXPECT_EQ(KiEventSignal(28, nullptr), kBad);
  EXPECT_EQ(KiEventHandlerCallBackSet(a, 28, handler_a), kBad);
  EXPECT_EQ(KiEventHandlerDataSet(a, 28, a), kBad);
  EXPECT_EQ(KiEventHandlerCallBackGet(a, 28), nullptr);
  EXPECT_EQ(KiEventHandlerDataGet(a, 28), nullptr);
  EXPECT_EQ(KiEventHandlerCallBackGet(a, 27), handler_a);
  EXPECT_EQ(KiEventHandlerDataSet(a, 27, a), 0u);
  EXPECT_EQ(KiEventHandlerDataGet(a, 27), a);
  EXPECT_EQ(KiEventHandlerUnregister(a), kBad) << "not registered";
  ASSERT_EQ(KiEventHandlerRegister(a), 0u);
  EXPECT_EQ(KiEventHandlerRegister(a), kBad);
  EXPECT_EQ(KiEventSignal(3, nullptr), 0u);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"A3"})) << "the chains are as after the first registration";
  EXPECT_EQ(KiEventHandlerUnregister(a), 0u);
  EXPECT_EQ(KiEventHandlerUnregister(a), kBad);
  EXPECT_EQ(KiEventHandlerDestroy(a), 0u) << "without a destructor";
}

// A handler leaves exactly the chains it is in, whatever its call-backs are by then:
// one changed after registration neither stays linked nor unlinks others.
TEST_F(EventTest, UnregisteringFollowsMembershipNotTheCurrentCallBacks) {
  KtEventHandler *a = handler(handler_a, {11, 14});
  KtEventHandler *b = handler(handler_b, {11, 16});
  ASSERT_EQ(KiEventHandlerRegister(a), 0u);
  ASSERT_EQ(KiEventHandlerRegister(b), 0u);
  // A's call-backs change while it is registered.
  KiEventHandlerCallBackSet(a, 11, nullptr);
  // A now has a call-back for 16 without being in that chain, and none for 11 although it is in
  // that one. Unregistering by call-back would leave A linked in 11, where the next signal would
  // reach a destroyed handler, and would look for it in 16, where only B is.
  KiEventHandlerCallBackSet(a, 16, handler_a);
  EXPECT_EQ(KiEventSignal(11, nullptr), 0u);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"B11"})) << "a call-back taken away is skipped";
  ASSERT_EQ(KiEventHandlerUnregister(a), 0u);
  KiEventHandlerDestroy(a);  // nothing may reach it any more
  g_calls.clear();
  for (KtNat32 id : {11u, 14u, 16u}) EXPECT_EQ(KiEventSignal(id, nullptr), 0u);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"B11", "B16"}));
  // A handler registered after that is linked after B.
  KtEventHandler *c = handler(handler_a, {11, 16});
  ASSERT_EQ(KiEventHandlerRegister(c), 0u);
  g_calls.clear();
  // Chain 16 is the one A was given a call-back for but never joined. B followed by the new
  // handler shows that it is intact and still grows at its end.
  KiEventSignal(16, nullptr);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"B16", "A16"}));
  EXPECT_EQ(KiEventHandlerUnregister(b), 0u);
  EXPECT_EQ(KiEventHandlerUnregister(c), 0u);
  KiEventHandlerDestroy(b);
  KiEventHandlerDestroy(c);
}

TEST_F(EventTest, AHandlerDestroyedWhileRegisteredLeavesTheChains) {
  KtEventHandler *a = handler(handler_a, {11});
  KtEventHandler *b = handler(handler_b, {11});
  KiEventHandlerDestructorSet(a, count_destruction);
  ASSERT_EQ(KiEventHandlerRegister(a), 0u);
  ASSERT_EQ(KiEventHandlerRegister(b), 0u);
  // Destroying also takes the handler out of its chains, so no unregister is needed first. B is
  // left registered at the end on purpose; the next test shows that such handlers go with the
  // module.
  EXPECT_EQ(KiEventHandlerDestroy(a), 7u) << "the destructor's status";
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(KiEventSignal(11, nullptr), 0u);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"B11"}));
  EXPECT_EQ(KsEventHandlerGetFirst(), b);
  EXPECT_EQ(KsEventHandlerGetNext(b), nullptr);
}

TEST(Events, HandlersLeftRegisteredGoWithTheModule) {
  // This test does not use the EventTest fixture, so it has to reset the counter itself.
  g_destroyed = 0;
  {
    Kernel kernel;
    ASSERT_EQ(kernel.start_status, 0u);
    // Two handlers, so that releasing only the head of the list would be noticed. The count is
    // read after the inner block, once the kernel has been destroyed.
    for (int i = 0; i < 2; ++i) {
      KtEventHandler *h = KiEventHandlerCreate();
      KiEventHandlerCallBackSet(h, 1, handler_a);
      KiEventHandlerDestructorSet(h, count_destruction);
      ASSERT_EQ(KiEventHandlerRegister(h), 0u);
    }
  }
  EXPECT_EQ(g_destroyed, 2);
}

TEST(Events, WithoutTheModuleNothingRegisters) {
  kitest::KernelUp up;
  KtEventHandler *h = KiEventHandlerCreate();
  ASSERT_NE(h, nullptr) << "a handler is a plain block";
  KiEventHandlerCallBackSet(h, 1, handler_a);
  // Registering needs the module's registry and is refused, while a signal without it counts as
  // having no handlers and returns 0.
  EXPECT_EQ(KiEventHandlerRegister(h), kBad);
  EXPECT_EQ(KiEventSignal(1, nullptr), 0u);
  EXPECT_EQ(KsEventHandlerGetFirst(), nullptr);
  KiEventHandlerDestroy(h);
}

TEST_F(EventTest, EveryWorkerSignalsThroughTheOneRegistry) {
  KtEventHandler *a = handler(handler_a, {5});
  ASSERT_EQ(KiEventHandlerRegister(a), 0u);
  const SiEventRegistry *shared = context()->events;
  // Holds only the address, for comparison once the worker has ended; it must not be dereferenced
  // then.
  void *worker_context = nullptr;
  EXPECT_EQ(on_worker([&] {
              EXPECT_EQ(context()->events, shared);
              EXPECT_EQ(KiEventSignal(5, nullptr), 0u);
              worker_context = context();
            }),
            0u);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"A5"}));
  EXPECT_EQ(g_context_seen, worker_context) << "the worker's own context";
  EXPECT_NE(context()->events, nullptr) << "the worker's deletion left the registry";
  KiEventHandlerUnregister(a);
  KiEventHandlerDestroy(a);
}

// The module's copy step hands a copied context the source's registry, and the
// destroy step of a copy leaves it.
TEST_F(EventTest, ACopiedContextIsGivenTheSourcesRegistryAndLeavesIt) {
  // Zeroed memory, so the registry pointer starts null and a value found there later can only come
  // from the copy step.
  auto *copy = static_cast<SiContext *>(std::calloc(1, sizeof(SiContext)));
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(ks_si_events_copy(context(), copy), 0u);
  EXPECT_EQ(copy->events, context()->events);
  EXPECT_NE(copy->events, nullptr);
  EXPECT_EQ(ks_si_events_destroy(copy), 0u);
  EXPECT_EQ(context()->events, copy->events) << "still the module's";
  EXPECT_EQ(ks_si_events_copy(context(), nullptr), kBad);
  // A plain free is enough: the only thing the block was given is a pointer to the registry, which
  // the source context still uses.
  std::free(copy);
}

}  // namespace
