// Archives written, read and converted while memory runs out: every allocation
// fails in turn; each run fails cleanly or gives the whole result, and nothing
// is lost.

#include "ki_fault.hpp"
#include "ki_start_fault.h"
#include "la_test.h"

namespace {

using namespace latest;

// The shared node fills two of the three slots, hence its count of 2: releasing the top lets go of
// it once per slot. The null between them makes an empty slot part of the archive as well.
Node *tree() {
  Node *top = make_node(1, "top");
  Node *shared = make_node(2, "shared");
  shared->refs = 2;
  shared->leaves = {3, 4};
  top->kids = {shared, nullptr, shared};
  top->extra = 5;
  top->any = ki::data_float(2.5f);
  return top;
}

// Statuses are combined with or, so each step runs and Close is reached even after a failure. The
// sum is 0 only if all steps gave 0, but it need not be a single meaningful code.
KtStatus write_tree(KcDataSource *s, Node *top) {
  KtInt32 loose = 8;
  KcObjectWriter w;
  KtStatus st = w.Open(s);
  st |= w.WriteRootStart();
  st |= w.Write(top, kNode | KI_KSA_WRITE_REFERENCE, 0, nullptr);
  st |= w.Write(&loose, kLeaf, 0, nullptr, 0, 2);
  st |= w.WriteRootEnd();
  st |= w.Close();
  return st;
}

// Reads an archive; answers the top-level records' kinds, and releases everything.
KtStatus read_all(const Bytes &b, std::vector<KtNat32> *kinds, Bytes *again = nullptr) {
  KcDataSource *s = source_of(b);
  if (!s) return KI_STATUS_NO_MEMORY;
  _KtKSAObject root{};
  KtStatus st = KsKSARead(s, &root);
  KsKSADestroyDataSource(s);
  // Done after a failed read too, since records that had already arrived still have to be
  // released.
  std::vector<_KtKSAObject *> kids = take_children(root);
  for (_KtKSAObject *k : kids) kinds->push_back(k->id);
  // Writes the records out again with their flags and group. If any step fails, the output stays
  // empty and cannot pass for a whole archive.
  if (again && !KI_FAILED(st)) {
    KcDataSource *out = KsKSACreateDataSourceMemory(0);
    if (out) {
      KcObjectWriter w;
      KtStatus ws = w.Open(out);
      ws |= w.WriteRootStart();
      for (_KtKSAObject *k : kids) ws |= w.Write(k->data, k->id, 0, nullptr, k->flags, k->group);
      ws |= w.WriteRootEnd();
      ws |= w.Close();
      if (!KI_FAILED(ws)) *again = contents(out);
      KsKSADestroyDataSource(out);
    }
  }
  // Comes after the rewriting, which still uses the records' data.
  destroy_records(kids);
  KiKSAObjectDestroy(&root);
  return st;
}

// The archive of a tree.
Bytes tree_bytes(Node *top) {
  KcDataSource *s = KsKSACreateDataSourceMemory(0);
  EXPECT_EQ(write_tree(s, top), 0u);
  const Bytes whole = contents(s);
  KsKSADestroyDataSource(s);
  return whole;
}

TEST(ArchiveFaults, WritingFailsCleanlyAtEveryAllocation) {
  Kernel k;
  declare_nodes(true, true, true);
  Node *top = tree();
  const Bytes whole = tree_bytes(top);
  std::uint64_t failed = 0;
  const std::uint64_t runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t n) {
    KcDataSource *m = KsKSACreateDataSourceMemory(0);
    if (!m) return;
    const KtStatus st = write_tree(m, top);
    // A run may survive its failed allocation, but success must then mean the complete bytes.
    if (KI_FAILED(st))
      ++failed;
    else
      EXPECT_EQ(contents(m), whole) << n;
    KsKSADestroyDataSource(m);
  });
  // Guards against a test that passes because hardly any allocation was tried.
  EXPECT_GT(runs, 10u);
  EXPECT_GT(failed, 0u);
  // All runs write the same tree. That no node is left after one release shows that failed writes
  // kept no references.
  release(top);
  EXPECT_EQ(live_nodes(), 0);
  EXPECT_FALSE(kitest::leaks_found());
}

TEST(ArchiveFaults, ReadingFailsCleanlyAtEveryAllocationAlsoWithUnknownData) {
  Bytes bytes;
  {
    // The archive is made under a kernel of its own, so the later ones can start with fewer kinds
    // declared.
    Kernel k;
    declare_nodes(true, true, true);
    Node *top = tree();
    bytes = tree_bytes(top);
    release(top);
  }
  for (bool all_known : {true, false}) {
    Kernel k;
    declare_nodes(true, all_known, all_known);
    std::vector<KtNat32> expected;
    Bytes again;
    ASSERT_EQ(read_all(bytes, &expected, &again), 0u);
    ASSERT_EQ(expected.size(), 2u);
    std::uint64_t whole = 0;
    const std::uint64_t runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
      std::vector<KtNat32> kinds;
      Bytes written;
      const KtStatus st = read_all(bytes, &kinds, &written);
      // Counts runs that gave both records and identical rewritten bytes; a failure during the
      // rewriting leaves the output empty and is not counted.
      if (!KI_FAILED(st) && kinds == expected && written == again) ++whole;
    });
    EXPECT_GT(runs, 10u) << all_known;
    EXPECT_GT(whole, 0u) << "some allocations are given up on without losing anything";
    EXPECT_EQ(live_nodes(), 0) << all_known;
    EXPECT_FALSE(kitest::leaks_found()) << all_known;
  }
}

TEST(ArchiveFaults, ConvertingFailsCleanlyAtEveryAllocation) {
  Kernel k;
  declare_nodes(true, true, true);
  Node *top = tree();
  const Bytes whole = tree_bytes(top);
  release(top);
  const std::uint64_t runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t n) {
    KcDataSource *from = source_of(whole);
    KcDataSource *to = KsKSACreateDataSourceMemory(0);
    if (from && to && !KI_FAILED(KsKSAConvert(from, to))) {
      EXPECT_EQ(contents(to), whole) << n;
    }
    // Either source may be null when its own creation was the allocation that failed, so each is
    // released separately.
    if (from) KsKSADestroyDataSource(from);
    if (to) KsKSADestroyDataSource(to);
  });
  EXPECT_GT(runs, 10u);
  EXPECT_FALSE(kitest::leaks_found());
}

}  // namespace
