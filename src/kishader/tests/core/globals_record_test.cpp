// The globals records: the calling thread's record and its binding, the reset, the
// environment stack, worker records and the render thread's record.

#include <cstring>

#include "shading_test.h"

namespace {

using namespace shadetest;
using kitest::DiagnosticCapture;

// The status that the tests below expect from calls refused for a missing record or an empty
// environment stack.
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

// Compares raw bytes, not members: pointer members count by the address they hold, and a float of
// -0 would differ from +0.
bool same_record(const KtShaderGlobals &a, const KtShaderGlobals &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(ShaderGlobalsRecord, NoRecordBeforeTheModuleStartsNorAfterItEnds) {
  {
    // The kernel runs without the shading module at first, so getters give null and calls that
    // need a record are refused. The inner scope ends this object before the last check, which
    // shows that the thread's binding goes away with the module and leaves no stale pointer.
    Kernel kernel({.shading = false});
    EXPECT_EQ(KiShaderGetGlobals(), nullptr);
    EXPECT_EQ(KiShaderFindGlobalAddress("s"), nullptr);
    EXPECT_EQ(KiShaderPushEnvironment(), kBad);
    EXPECT_EQ(KiShaderGlobalsReset(), kBad);
    KiInstallModule(KiEntryShader);
    ASSERT_EQ(KiSystemStart(), 0u);
    EXPECT_NE(KiShaderGetGlobals(), nullptr);
    // The thread's binding and the context must name the same record; the other tests reach it
    // through either of the two.
    EXPECT_EQ(KiShaderGetGlobals(), context()->globals);
  }
  EXPECT_EQ(KiShaderGetGlobals(), nullptr);
}

TEST_F(ShadingTest, GlobalAddressesAreInTheThreadsRecordAndOnlyForNames) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(KiShaderFindGlobalAddress("s"), &g->s);
  EXPECT_EQ(KiShaderFindGlobalAddress("Ni"), &g->Ni);
  EXPECT_EQ(KiShaderFindGlobalAddress("N"), static_cast<void *>(&g->N)) << "the slot that points at N";
  // "n" differs from the valid "N" only in case; the unknown name, the empty string and the null
  // pointer get null as well.
  for (const char *name : {"n", "raytrace", ""}) EXPECT_EQ(KiShaderFindGlobalAddress(name), nullptr) << name;
  EXPECT_EQ(KiShaderFindGlobalAddress(nullptr), nullptr);
}

TEST_F(ShadingTest, AddingGlobalsIsNotSupported) {
  // Built before the call, so that the diagnostic the call raises is among those it captures.
  DiagnosticCapture capture;
  EXPECT_EQ(KiShaderAddGlobal(), 1u);
  const auto d = capture.numbered(KI_DIAG_SHADING_ADD_GLOBAL);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].status, 1u);
  EXPECT_EQ(d[0].module, KI_MODULE_SHADER);
  EXPECT_TRUE(d[0].args.empty());
  EXPECT_EQ(KiShaderGlobals(), 0u);
}

TEST_F(ShadingTest, ResetGivesTheStateANewSampleStartsFrom) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  // Something of an earlier sample everywhere the reset looks.
  std::memset(&g->alpha, 0x5A, reinterpret_cast<char *>(&g->texture_space_done) - reinterpret_cast<char *>(&g->alpha));
  // Only the address of this int matters: it is a non-null value for prim and poly that the reset
  // has to turn back into null.
  int prim = 0;
  g->prim = g->poly = &prim;
  // The fill above starts at alpha, which lies behind the pointer slots, so these pointers are
  // spoiled by hand. The reset must aim N and P at the storage inside this same record again, and
  // give Ti a target although it starts from null.
  g->N = nullptr;
  g->P = nullptr;
  g->Ti = nullptr;  // as in a record no polygon was ever set up in
  g->last_prim_tag = 7;
  // The fill covered xi too. It gets a known value here so that the last check can tell a member
  // the reset leaves alone from one it clears.
  g->xi = 12;
  ASSERT_EQ(KiShaderGlobalsReset(), 0u);
  const SiContext *c = context();
  EXPECT_EQ(g->N, &g->N_storage);
  EXPECT_EQ(g->P, &g->P_storage);
  EXPECT_EQ(g->Pw, &g->Pw_storage);
  EXPECT_EQ(g->Ci, &g->Ci_storage);
  // No vertex gives a transparency: the module's constant black stands for it.
  EXPECT_EQ(g->Ti, &c->black);
  // These two point at vectors held by the context, not at storage in the record. dPdu uses the
  // same default as dPds, (1, 0, 0), while dPdv has its own, (0, 1, 0), with the opposite sign to
  // the (0, -1, 0) of dPdt.
  EXPECT_EQ(g->dPdu, &c->default_dPds);
  EXPECT_EQ(g->dPdv, &c->default_dPdv);
  auto expect_vector = [](const KtVector &v, float x, float y, float z) {
    EXPECT_EQ(v.x, x);
    EXPECT_EQ(v.y, y);
    EXPECT_EQ(v.z, z);
  };
  expect_vector(*g->N, 0, 0, 1);
  expect_vector(g->Ni, 0, 0, 1);
  expect_vector(*g->dPds, 1, 0, 0);
  expect_vector(*g->dPdt, 0, -1, 0);
  expect_vector(*g->dPdu, 1, 0, 0);
  expect_vector(*g->dPdv, 0, 1, 0);
  EXPECT_EQ(g->alpha, 1.0f);
  EXPECT_EQ(g->du, 1.0f);
  EXPECT_EQ(g->dv, 1.0f);
  // One component stands for each point and for Ci, so a change to the reset that misses another
  // component would not show here.
  for (float f : {g->u, g->v, g->s, g->t, g->Co.r, g->Co.g, g->Co.b, g->To.r, g->P->x, g->Pw->z, g->Pm.y, g->Ci->g,
                  g->kgauss, g->kmean, g->kabs, g->kmin, g->kmax})
    EXPECT_EQ(f, 0.0f);
  EXPECT_EQ(g->reverse, 0u);
  EXPECT_EQ(g->prim, nullptr);
  EXPECT_EQ(g->poly, nullptr);
  EXPECT_EQ(g->last_prim_tag, 0u);
  EXPECT_EQ(g->xi, 12) << "everything else keeps its value";
}

TEST_F(ShadingTest, PushesAndPopsRestoreTheRecordExactly) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  KiShaderGlobalsReset();
  g->s = 0.125f;
  g->Co = KtColour{1, 2, 3};
  // Two levels are saved. The first push keeps s = 0.125 and Co = (1, 2, 3); the second keeps s =
  // 0.5 and the changed normal. The pops return them in reverse order, and a third pop, one more
  // than the pushes, is refused.
  const KtShaderGlobals before = *g;
  ASSERT_EQ(KiShaderPushEnvironment(), 0u);
  g->s = 0.5f;
  // The vector lies inside the record, so the saved copy has to carry its value and not just the
  // pointer N.
  g->N_storage = KtVector{1, 0, 0};
  const KtShaderGlobals middle = *g;
  ASSERT_EQ(KiShaderPushEnvironment(), 0u);
  g->Co = KtColour{9, 9, 9};
  g->xs = -1;
  ASSERT_EQ(KiShaderPopEnvironment(), 0u);
  EXPECT_TRUE(same_record(*g, middle));
  ASSERT_EQ(KiShaderPopEnvironment(), 0u);
  EXPECT_TRUE(same_record(*g, before));
  EXPECT_EQ(KiShaderPopEnvironment(), kBad);
  EXPECT_TRUE(same_record(*g, before)) << "a pop with nothing saved changes nothing";
}

// Deleting the last saved copy releases it: the next pop restores the one below it.
TEST_F(ShadingTest, DeleteDropsTheLastSavedCopyAndTheLinkMovesOn) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  g->s = 1;
  const KtShaderGlobals first = *g;
  ASSERT_EQ(KiShaderPushEnvironment(), 0u);
  g->s = 2;
  ASSERT_EQ(KiShaderPushEnvironment(), 0u);
  g->s = 3;
  // At this point copies with s = 1 and s = 2 are saved and the record holds 3. The delete
  // discards the copy with 2 and leaves the 3 in place; the pop then brings back 1. After that the
  // stack is empty, and delete and pop are both refused.
  EXPECT_EQ(KiShaderDeleteEnvironment(), 0u);
  EXPECT_EQ(g->s, 3.0f) << "nothing restored";
  ASSERT_EQ(KiShaderPopEnvironment(), 0u);
  EXPECT_TRUE(same_record(*g, first));
  EXPECT_EQ(KiShaderDeleteEnvironment(), kBad);
  EXPECT_EQ(KiShaderPopEnvironment(), kBad);
}

// Records come from the thread's free list: once it has no item left and no memory,
// a push fails and changes nothing, and every earlier push still pops.
TEST_F(ShadingTest, APushWithoutMemoryChangesNothing) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  g->s = -1;
  const KtShaderGlobals before = *g;
  int pushed = 0;
  KtStatus s = 0;
  {
    ki::fault::Scope fail(ki::fault::Site::allocate, 1, true);
    // Items on the free list can let pushes succeed while allocation fails, so the loop runs to
    // the first refusal. If none came, the bound of 1000 would end it with s still 0, and the
    // status check below would fail.
    while (pushed < 1000) {
      const KtShaderGlobals now = *g;
      s = KiShaderPushEnvironment();
      if (s != 0) {
        EXPECT_TRUE(same_record(*g, now));
        break;
      }
      // Numbers the levels, so that every saved copy differs: the first holds -1, the next 1, then
      // 2 and so on.
      g->s = static_cast<float>(++pushed);
    }
  }
  EXPECT_EQ(s, KI_STATUS_NO_MEMORY);
  // The block above has ended and with it the simulated failure, so the pops run under normal
  // conditions.
  for (int i = 0; i < pushed; ++i) ASSERT_EQ(KiShaderPopEnvironment(), 0u) << i;
  EXPECT_TRUE(same_record(*g, before));
  EXPECT_EQ(KiShaderPopEnvironment(), kBad);
}

// A worker's record starts as the main record as it is now, except Co; its pointers
// point into its own record, never the main one.
TEST_F(ShadingTest, AWorkersRecordIsACopyOfTheMainRecordWithItsOwnStorage) {
  KtShaderGlobals *main = KiShaderGetGlobals();
  KiShaderGlobalsReset();
  main->s = 0.75f;
  // A green Co, so that the r = 1 and g = 0 read on the worker cannot have come from the main
  // record.
  main->Co = KtColour{0, 1, 0};
  main->N_storage = KtVector{0, 1, 0};
  ASSERT_EQ(on_worker([&] {
              KtShaderGlobals *g = KiShaderGetGlobals();
              ASSERT_NE(g, nullptr);
              EXPECT_NE(g, main);
              EXPECT_EQ(g, context()->globals);
              EXPECT_EQ(g->module_context, context());
              EXPECT_EQ(g->s, 0.75f);
              // Read through the worker's own N: the value came over with the copy, while the
              // pointer was moved to the new record.
              EXPECT_EQ(g->N->y, 1.0f);
              EXPECT_EQ(g->Co.r, 1.0f);
              EXPECT_EQ(g->Co.g, 0.0f);
              // dPdu and dPdv are not in this list, because the reset points them at vectors of
              // the context and not into the record.
              for (const void *p : {static_cast<const void *>(g->N), static_cast<const void *>(g->P),
                                    static_cast<const void *>(g->Pw), static_cast<const void *>(g->Ci),
                                    static_cast<const void *>(g->dPds), static_cast<const void *>(g->dPdt)}) {
                EXPECT_GE(p, static_cast<const void *>(g));
                // g + 1 is the address just past the record, so the two checks together place each
                // pointer inside it.
                EXPECT_LT(p, static_cast<const void *>(g + 1));
              }
              // The worker's stack is its own.
              EXPECT_EQ(KiShaderPushEnvironment(), 0u);
              g->s = 0;
              EXPECT_EQ(KiShaderPopEnvironment(), 0u);
              EXPECT_EQ(g->s, 0.75f);
            }),
            0u);
  EXPECT_EQ(main->Co.g, 1.0f);
  EXPECT_EQ(KiShaderPopEnvironment(), kBad) << "the worker pushed nothing here";
}

// Notes the record at four moments: before the render start, after it, as the context has it, and
// after the render end. If the start fails the function returns early, and the caller's marks in
// the other slots stay.
void render_thread(void *argument) {
  auto *seen = static_cast<KtShaderGlobals **>(argument);
  seen[0] = KiShaderGetGlobals();
  if (KsThreadRenderInitialise() != 0) return;
  seen[1] = KiShaderGetGlobals();
  seen[2] = context() ? context()->globals : nullptr;
  KsThreadRenderTerminate();
  seen[3] = KiShaderGetGlobals();
}

// The kernel's render-thread start binds the thread to its context's record.
TEST_F(ShadingTest, ARenderThreadStartedThroughTheKernelReadsItsRecord) {
  KtShaderGlobals *seen[4] = {};
  // A non-null mark that is never dereferenced. A thread that returned early would leave it there,
  // and the final check for null would fail instead of passing by accident.
  seen[3] = reinterpret_cast<KtShaderGlobals *>(1);
  KtThread t = KiThreadCreate(render_thread, seen, nullptr);
  ASSERT_NE(t, nullptr);
  // The thread writes into an array on this stack frame, so it must be joined before the array is
  // read or goes out of scope.
  ASSERT_EQ(KiThreadJoin(t, nullptr), 0u);
  EXPECT_EQ(seen[0], nullptr) << "no record before the render start";
  ASSERT_NE(seen[1], nullptr);
  EXPECT_EQ(seen[1], seen[2]);
  EXPECT_EQ(seen[3], nullptr) << "released at the render end";
}

}  // namespace
