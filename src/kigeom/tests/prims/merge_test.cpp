// Contents made by worker threads of the faceting process: their own lists, blocks
// from child lists of the shared layouts, and the merge into the shared lists.

#include <atomic>

#include "geom_test.h"

namespace {

std::atomic<KtBoolean> g_farming{1};
KtBoolean is_farming() { return g_farming.load(); }

struct WorkerResult {
  bool own_lists = false;
  bool child_blocks = false;
  KtContents *thread_contents = nullptr;
  KtContents *merged = nullptr;
  KtStatus merge_status = 99;
  KtStatus destroy_status = 99;
  KtNat32 tag = 99;
  KtPrim *prim = nullptr;
  KtPrim *second = nullptr;
};
WorkerResult g_result;

void worker(void *) {
  WorkerResult &r = g_result;
  KiContextCopy();
  PgContext *c = ks_pg_context();
  r.own_lists = c && c->lists == &c->own;
  const KtNat32 codes[] = {KI_VERT_PROPERTY_COLOUR, KI_PRIM_PROPERTY_LINE_WIDTH};
  r.thread_contents = KiContentsMatch(2, codes);
  r.child_blocks = r.thread_contents && r.thread_contents->layout[pg::kPrim]->child_blocks;
  r.prim = KiPrimitiveCreate(r.thread_contents, 1);
  r.tag = KiPrimitiveGetTag(r.prim);
  // The faceting code hands each finished primitive's contents over through its slot.
  r.merge_status = KiContentsThreadMerge(&r.prim->contents, r.prim->contents);
  r.merged = r.prim->contents;
  // A second primitive keeps the thread's contents until the thread ends.
  r.second = KiPrimitiveCreate(r.thread_contents, 1);
  r.destroy_status = KiContextDestroy();
}

TEST(GeomMerge, FacetingThreadsBuildOwnContentsAndMergeThem) {
  geomtest::Kernel k;
  ASSERT_EQ(k.start_status, 0u);
  kitest::FakeModule &farm = kitest::make_fake(82, "kimultit");
  farm.callbacks[pg::kCbIsFarming] = ki::as_func(is_farming);
  kitest::FakeModule &surf = kitest::make_fake(14, "kisurf");
  surf.on_execute = [](KtNat32 id) -> KtStatus {
    if (id != pg::kProcessFaceting) return KI_STATUS_BAD_ARG;
    KtThread t = KiThreadCreate(worker, nullptr, nullptr);
    if (!t) return KI_STATUS_FAIL;
    return KiThreadJoin(t, nullptr);
  };
  KiInstallModule(farm.entry());
  KiInstallModule(surf.entry());
  ASSERT_EQ(KiSystemStart(), 0u);
  KiSystemUpdate();
  ASSERT_NE(g_pg->services.is_farming, nullptr);

  // Made on the main thread first: the merged contents must be this one.
  const KtNat32 codes[] = {KI_VERT_PROPERTY_COLOUR, KI_PRIM_PROPERTY_LINE_WIDTH};
  EXPECT_EQ(KiExecute(pg::kProcessFaceting), 0u);
  const WorkerResult &r = g_result;
  EXPECT_TRUE(r.own_lists);
  EXPECT_TRUE(r.child_blocks);
  ASSERT_NE(r.thread_contents, nullptr);
  EXPECT_EQ(r.tag, 0u);  // farm workers hand tags on
  EXPECT_EQ(r.merge_status, 0u);
  KtContents *shared = KiContentsMatch(2, codes);
  EXPECT_EQ(r.merged, shared);
  EXPECT_NE(r.merged, r.thread_contents);
  EXPECT_EQ(r.destroy_status, 0u);
  // The shared lists hold no layout twice.
  const PgLists &m = g_pg->master_lists;
  for (int kind = 0; kind < 4; ++kind) {
    std::vector<const KtEntityContents *> seen;
    for (auto *l = m.layouts[kind].load(); l; l = l->next.load()) {
      for (auto *o : seen) EXPECT_FALSE(pg_mask_equal(o->mask, l->mask));
      seen.push_back(l);
    }
  }
  // The thread's layouts are gone, and with them their vertex tables: a table left
  // behind would name a freed layout, whose address a later layout may take.
  for (const KtVertexTable *t = g_pg->vertex_tables; t; t = t->next) {
    bool shared_layout = false;
    for (auto *l = m.layouts[pg::kVert].load(); l; l = l->next.load()) shared_layout |= t->layout == l;
    EXPECT_TRUE(shared_layout);
  }
  // The primitives made on the thread live on with their blocks.
  ASSERT_NE(r.prim, nullptr);
  EXPECT_EQ(geomtest::get<KtNat32>(r.prim, KI_PRIM_PROPERTY_LINE_WIDTH), 1u);
  const KtNat32 width = 3;
  EXPECT_EQ(geomtest::set(r.prim, KI_PRIM_PROPERTY_LINE_WIDTH, width), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(r.prim), 0u);
  ASSERT_NE(r.second, nullptr);
  r.second->contents = shared;  // its thread contents went with the thread; its block stays
  EXPECT_EQ(geomtest::get<KtNat32>(r.second, KI_PRIM_PROPERTY_LINE_WIDTH), 1u);
  EXPECT_EQ(KiPrimitiveDestroy(r.second), 0u);
  // Without the faceting process, threads share the master lists.
  KtPrim *p = KiPrimitiveCreate(shared, 1);
  EXPECT_NE(KiPrimitiveGetTag(p), 0u);
  KiPrimitiveDestroy(p);
}

}  // namespace
