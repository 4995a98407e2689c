// Segments and loops: creation from the calling thread's pools, the release of data
// words, loops that own or borrow their segments, chains that end, close or run into
// a cycle of their own, and the worker threads' own pools inside the faceting process.

#include <vector>

#include "go_test.h"

namespace {

using namespace gotest;

std::vector<void *> g_released;
void release(void *data) { g_released.push_back(data); }

struct Segments : ::testing::Test {
  Kernel kernel;
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    g_released.clear();
  }
};

TEST_F(Segments, ASegmentKeepsItsPointDataAndLinkAndReleasesOnlyAWord) {
  int word = 0;
  KtSegment *b = KiSegmentCreate(3, 4, nullptr, nullptr);
  KtSegment *a = KiSegmentCreate(1.5, -2, &word, b);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->u, 1.5);
  EXPECT_EQ(a->v, -2);
  EXPECT_EQ(a->data, &word);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(KiSegmentDestroy(b, release), 0u);
  EXPECT_TRUE(g_released.empty()) << "no call for a null data word";
  EXPECT_EQ(KiSegmentDestroy(a, release), 0u);
  EXPECT_EQ(g_released, std::vector<void *>{&word});
  EXPECT_EQ(KiSegmentDestroy(nullptr, release), 0x40000012u);
  EXPECT_EQ(KiSegmentLoopDestroy(nullptr, release), 0x40000012u);
}

// Loops of four segments with data words 1 to 4, in the forms a chain can take.
struct Chain {
  int words[4] = {1, 2, 3, 4};
  KtSegment *s[4] = {};
  Chain() {
    for (int i = 3; i >= 0; --i) s[i] = KiSegmentCreate(i, 0, &words[i], i < 3 ? s[i + 1] : nullptr);
  }
};

TEST_F(Segments, ALoopFreesItsSegmentsFromFirstThroughItsEnd) {
  const struct {
    const char *form;
    int last;      // index of the loop's last segment, or -1
    int end_link;  // where the fourth segment leads: -1 nowhere, else an index
    int released;  // segments freed with the loop
  } cases[] = {
      {"open chain", -1, -1, 4}, {"ring", -1, 0, 4},       {"ring with its last", 3, 0, 4},
      {"last in the middle", 1, -1, 2}, {"a cycle that misses the first", -1, 1, 4},
  };
  for (const auto &c : cases) {
    g_released.clear();
    Chain chain;
    if (c.end_link >= 0) chain.s[3]->next = chain.s[c.end_link];
    KtSegmentLoop *loop = KiSegmentLoopCreate(0, chain.s[0], c.last >= 0 ? chain.s[c.last] : nullptr, nullptr);
    ASSERT_NE(loop, nullptr);
    bool cycle = false;
    EXPECT_EQ(ks_go_chain_length(loop, &cycle), KtNat32(c.released)) << c.form;
    EXPECT_EQ(cycle, c.end_link == 1) << c.form;
    EXPECT_EQ(KiSegmentLoopDestroy(loop, release), 0u) << c.form;
    ASSERT_EQ(int(g_released.size()), c.released) << c.form;
    for (int i = 0; i < c.released; ++i) EXPECT_EQ(g_released[i], &chain.words[i]) << c.form;
    for (int i = c.released; i < 4; ++i) KiSegmentDestroy(chain.s[i], nullptr);
  }
}

TEST_F(Segments, ABorrowingLoopFreesOnlyItself) {
  Chain chain;
  chain.s[3]->next = chain.s[0];
  KtSegmentLoop *borrower = KiSegmentLoopCreate(KI_SEGMENT_LOOP_BORROWED, chain.s[0], chain.s[3], nullptr);
  KtSegmentLoop *owner = KiSegmentLoopCreate(0, chain.s[0], chain.s[3], borrower);
  ASSERT_TRUE(borrower && owner);
  EXPECT_EQ(owner->next, borrower);
  EXPECT_EQ(owner->flags, 0u);
  EXPECT_EQ(KiSegmentLoopDestroy(borrower, release), 0u);
  EXPECT_TRUE(g_released.empty());
  EXPECT_EQ(chain.s[0]->data, &chain.words[0]) << "the segments live on";
  EXPECT_EQ(KiSegmentLoopDestroy(owner, release), 0u);
  EXPECT_EQ(g_released.size(), 4u);
}

/* ---- worker threads ---------------------------------------------------------------------------- */

struct Seen {
  GoContext *context = nullptr;
  bool child_pools = false;
  bool own_corners = false;
  KtSegment *kept = nullptr;  // made on the thread, destroyed after it ended
  KtStatus triangulated = 1;
  size_t triangles = 0;
};

// A worker made as the faceting farm makes them: with copies of the contexts.
void worker(void *argument) {
  Seen &seen = *static_cast<Seen *>(argument);
  KiContextCopy();
  GoContext *c = ks_go_context();
  GoVars *v = ks_go_vars();
  seen.context = c;
  seen.child_pools = c != &v->main && c->active_segments != v->main.segments && c->active_loops != v->main.loops &&
                     c->segments == v->main.segments;
  seen.own_corners = c->corners != v->main.corners;
  seen.kept = KiSegmentCreate(7, 8, nullptr, nullptr);
  const std::vector<Point> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  triangles().clear();
  KtSegmentLoop *loop = ring(square);
  seen.triangulated = KiSegmentLoopTriangulate(loop, collect, nullptr);
  seen.triangles = triangles().size();
  KiSegmentLoopDestroy(loop, nullptr);
  KiContextDestroy();
}

Seen run_worker() {
  Seen seen;
  KtThread t = KiThreadCreate(worker, &seen, nullptr);
  EXPECT_NE(t, nullptr);
  if (t) KiThreadJoin(t, nullptr);
  return seen;
}

TEST_F(Segments, WorkersGetPoolsOfTheirOwnOnlyInsideTheFacetingProcess) {
  kitest::FakeModule &surfaces = kitest::make_fake(14, "kisurf");
  Seen inside;
  surfaces.on_execute = [&](KtNat32 id) -> KtStatus {
    if (id != go::kFacetingProcess) return KI_STATUS_BAD_ARG;
    inside = run_worker();
    return 0;
  };
  KiInstallModule(surfaces.entry());
  ASSERT_EQ(KiSystemStart(), 0u);
  ASSERT_EQ(KiExecute(0xE0001), 0u);
  EXPECT_TRUE(inside.child_pools);
  EXPECT_TRUE(inside.own_corners);
  EXPECT_EQ(inside.triangulated, 0u);
  EXPECT_EQ(inside.triangles, 2u);
  // The thread's segments went back to the main pool with it.
  ASSERT_NE(inside.kept, nullptr);
  EXPECT_EQ(inside.kept->u, 7);
  EXPECT_EQ(KiSegmentDestroy(inside.kept, nullptr), 0u);

  const Seen outside = run_worker();
  EXPECT_EQ(outside.context, &ks_go_vars()->main) << "the main record, shared";
  EXPECT_EQ(outside.triangles, 2u);
  EXPECT_EQ(KiSegmentDestroy(outside.kept, nullptr), 0u);
}

}  // namespace
