// The read stack as interpreters meet it: results and children, failures that
// take back only their own results, pre-read refusals and skipped elements,
// stopping, reading the children at an address, definitions read where they lie,
// nesting limits, and archives whose writer start or definitions fail.

#include "ki_diag_capture.h"
#include "la_test.h"

namespace {

using namespace latest;

constexpr KtNat32 kProbe = 0x0A0A00;
constexpr KtNat32 kMeta = 0x0A0B00;

// The mode is written as attribute 1 of the element, so what a probe does while being read is
// decided by the archive and not by the object that was written.
enum Mode : KtInt32 {
  kReturn = 0,      // returns its value
  kNothing = 1,     // returns nothing
  kMetaReturn = 2,  // returns its value under the id of "Meta"
  kFailAfter = 3,   // returns its value, then fails
  kRefuse = 4,      // its pre-read refuses the element
  kStop = 5,        // its pre-read stops the archive
  kSkipped = 6,     // written with the skip request
  kMark = 7,        // remembers where its children begin
  kTakeAndFail = 8, // takes its nodes, lets them go and fails
};

// Neither list owns what it points to: the fixture deletes the probes, and each test releases its
// own nodes.
struct Probe {
  KtInt32 mode = kReturn, value = 0;
  std::vector<Probe *> kids;
  std::vector<Node *> nodes;  // written after the kids, as references
};

std::vector<std::string> g_log;
KcDataSourceAddress *g_mark = nullptr;

// Gives -1 for a missing attribute, a value that matches no mode, so such an element is treated
// like a plain returning one.
KtInt32 attribute(KcTagStackElement *e, KtNat32 id) {
  _data *v = KsKSAReadStackGetAttribute(e, id, 1);
  return v ? v->value.int32 : -1;
}

// The value leaves the interpreter as the data of a result record, so it is put in kernel memory
// and not made with new.
KtInt32 *boxed(KtInt32 v) {
  auto *p = static_cast<KtInt32 *>(KiAllocate(4));
  *p = v;
  return p;
}

// Runs when an element starts, before its children. It logs first, so refused and stopping
// elements show up as well. Refusing is done through the status, while stopping sets a flag on the
// element and still returns 0.
KtStatus probe_push(KcTagStackElement *e) {
  const KtInt32 mode = attribute(e, 1), value = attribute(e, 2);
  g_log.push_back("push " + std::to_string(value));
  if (mode == kRefuse) return 2;
  if (mode == kStop) KsKSAReadStackSetFlag(e, KI_KSA_STACK_STOP);
  if (mode == kMark) {
    // The address belongs to the test, so an earlier mark is deleted before it is replaced.
    // TearDown deletes the last one.
    delete g_mark;
    g_mark = KsKSADataSourceGetCurrentAddress(KsKSAReadStackGetDataSource(e));
  }
  return 0;
}

// Runs when an element ends. It logs the status it is given and every result its children left,
// then acts by mode. Refused, stopping, skipped and marking probes fall to the default and return
// their value, which is why they turn up among the results.
KtStatus probe_pop(KcTagStackElement *e, KtNat32 status) {
  const KtInt32 mode = attribute(e, 1), value = attribute(e, 2);
  std::string line = "pop " + std::to_string(value) + " status " + std::to_string(status) + " [";
  // The children's results form a ring, and the pointer names its last entry. The walk therefore
  // starts at next and stops after handling the entry it was given. Without results the pointer is
  // null.
  if (KtGenericReference ring = KsKSAReadStackGetSubElements(e))
    for (KtGenericReference p = ring->next;; p = p->next) {
      auto *r = static_cast<_KtKSAObject *>(p->datum);
      line += r->id == kMeta    ? " meta"
              : r->id == kProbe ? " probe"
              : r->id == kNode  ? " node"
              : r->id == la::kEnd ? " gone"
                                  : " other";
      if (r->data && r->id == kNode) line += ":" + std::to_string(static_cast<Node *>(r->data)->value);
      else if (r->data) line += ":" + std::to_string(*static_cast<KtInt32 *>(r->data));
      if (p == ring) break;
    }
  g_log.push_back(line + " ]");
  switch (mode) {
    case kNothing: return 0;
    case kTakeAndFail:
      if (KtGenericReference ring = KsKSAReadStackGetSubElements(e))
        for (KtGenericReference p = ring->next;; p = p->next) {
          auto *r = static_cast<_KtKSAObject *>(p->datum);
          if (r->id == kNode && r->data) {
            // The node is let go here and the record emptied, because the failure below makes the
            // stack take the results back, and a pointer left in place would be released twice.
            release(static_cast<Node *>(r->data));
            r->data = nullptr;
          }
          if (p == ring) break;
        }
      return 2;
    case kMetaReturn: return KsKSAReadStackReturnMeta(e, kMeta, boxed(value));
    case kFailAfter:
      // The result is handed over before the failure is reported, so the stack has something to
      // take back.
      KsKSAReadStackReturn(e, boxed(value));
      return 2;
    default: return KsKSAReadStackReturn(e, boxed(value));
  }
}

KtStatus probe_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *p = static_cast<Probe *>(object);
  _data m = ki::data_int32(p->mode), v = ki::data_int32(p->value);
  // Statuses are combined with a bitwise or, so a failure in any step survives the steps after it.
  KtStatus st = KsKSAAttributeAdd(a, 1, &m, 0) | KsKSAAttributeAdd(a, 2, &v, 0);
  st |= KsKSAWriteStartElement(w, kProbe | (p->mode == kSkipped ? KI_KSA_SKIP : 0), a);
  for (Probe *k : p->kids) st |= KsKSAInterpreterWrite(kProbe, w, 0, 0, k);
  // Nodes are written as references: the first time a node is met it goes out in full, later only
  // by its index. Tests that share a node between probes rely on that.
  for (Node *n : p->nodes) st |= KsKSAInterpreterWrite(kNode | KI_KSA_WRITE_REFERENCE, w, 0, 0, n);
  return st;
}

struct Stack : ::testing::Test {
  Kernel kernel;
  std::vector<Probe *> probes;
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    declare_nodes();
    KcTagIntBase *p = KsKSAInterpreterDeclare(kProbe, "Probe", 0x07050000, probe_push, probe_pop, probe_write,
                                              nullptr, nullptr, nullptr, nullptr);
    KsKSAInterpreterDeclareAttribute(p, 1, "mode", KI_TYPE_INT32);
    KsKSAInterpreterDeclareAttribute(p, 2, "value", KI_TYPE_INT32);
    // Meta needs no functions, as no element of that kind is written. The id only has to be known
    // so that a probe can return its value under it.
    KsKSAInterpreterDeclare(kMeta, "Meta", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    g_log.clear();
  }
  // Runs while the kernel is still up, since that is a member of the fixture. The node count comes
  // last and covers everything the test and its reads have made.
  void TearDown() override {
    for (Probe *p : probes) delete p;
    delete g_mark;
    g_mark = nullptr;
    EXPECT_EQ(live_nodes(), 0);
  }
  // Each probe is noted in the fixture, so trees can be built from raw pointers and one probe used
  // in several archives without a question of who deletes it.
  Probe *probe(KtInt32 mode, KtInt32 value, std::vector<Probe *> kids = {}) {
    auto *p = new Probe{mode, value, std::move(kids), {}};
    probes.push_back(p);
    return p;
  }
  // An archive of a root with the given probes.
  Bytes archive(const std::vector<Probe *> &top) {
    std::vector<_KtKSAObject> records;
    for (Probe *p : top) records.push_back({kProbe, p, 0, 0});
    return write_records(records);
  }
  // Reads an archive; the values of the top-level probes.
  KtStatus read(const Bytes &b, std::vector<KtInt32> *top = nullptr) {
    KtStatus st = 0;
    std::vector<_KtKSAObject *> kids = read_records(b, &st);
    for (_KtKSAObject *k : kids)
      if (top && k->data && k->id != kNode) top->push_back(*static_cast<KtInt32 *>(k->data));
    destroy_records(kids);
    return st;
  }
};

TEST_F(Stack, ChildrenSeeTheirSiblingsResultsAndAFailureTakesBackOnlyItsOwn) {
  Probe *parent = probe(kReturn, 100, {probe(kReturn, 1), probe(kNothing, 2), probe(kMetaReturn, 3),
                                        probe(kFailAfter, 4, {probe(kReturn, 5)}), probe(kReturn, 6)});
  std::vector<KtInt32> top;
  // The failure of probe 4 reaches its parent as status 2 but goes no further, because the parent
  // returns its own value. The read as a whole therefore gives 0.
  ASSERT_EQ(read(archive({parent}), &top), 0u);
  EXPECT_EQ(top, std::vector<KtInt32>{100});
  const std::vector<std::string> expected = {
      "push 100", "push 1", "pop 1 status 0 [ ]", "push 2", "pop 2 status 0 [ ]", "push 3", "pop 3 status 0 [ ]",
      "push 4",   "push 5", "pop 5 status 0 [ ]", "pop 4 status 0 [ probe:5 ]",     "push 6", "pop 6 status 0 [ ]",
      // Nothing from 2, 3 under the other id, 4's result taken back, its status seen.
      "pop 100 status 2 [ probe:1 meta:3 gone probe:6 ]"};
  EXPECT_EQ(g_log, expected);
}

// An archive of one element whose read fails gives nothing and says so.
TEST_F(Stack, AnElementWhoseReadFailsFailsTheRead) {
  Probe *failing = probe(kFailAfter, 7, {probe(kReturn, 8)});
  for (KtNat32 text : {0u, 1u}) {
    SCOPED_TRACE(text ? "XML" : "binary");
    KcDataSource *out = KsKSACreateDataSourceMemory(text);
    // Written without a root around it, the element has no parent that could absorb the failure,
    // so the failure becomes the status of the read.
    const _KtKSAObject alone{kProbe, failing, 0, 0};
    ASSERT_EQ(KsKSAWrite(out, &alone, 0), 0u);
    KcDataSource *in = source_of(contents(out), text);
    KsKSADestroyDataSource(out);
    _KtKSAObject back{};
    EXPECT_TRUE(KI_FAILED(KsKSARead(in, &back)));
    EXPECT_EQ(back.data, nullptr);
    KiKSAObjectDestroy(&back);
    KsKSADestroyDataSource(in);
  }
}

TEST_F(Stack, ARefusedElementIsPassedOverAndStillEnded) {
  kitest::DiagnosticCapture diagnostics;
  Probe *refused = probe(kRefuse, 10, {probe(kReturn, 11), probe(kReturn, 12)});
  Probe *skipped = probe(kSkipped, 20, {probe(kReturn, 21)});
  std::vector<KtInt32> top;
  // A refusal is no failure of the read. Probes 10 and 20 are still ended and return their values,
  // and only their children 11, 12 and 21 are missing from the log.
  ASSERT_EQ(read(archive({refused, skipped, probe(kReturn, 30)}), &top), 0u);
  const std::vector<std::string> expected = {"push 10", "pop 10 status 0 [ ]", "push 20", "pop 20 status 0 [ ]",
                                             "push 30", "pop 30 status 0 [ ]"};
  EXPECT_EQ(g_log, expected) << "the bodies are not read";
  EXPECT_EQ(top, (std::vector<KtInt32>{10, 20, 30}));
  const std::vector<kitest::Diagnostic> d = diagnostics.numbered(1360);
  // Two elements are passed over, but diagnostic 1360 is expected just once.
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].status, 0x20000000u);
  EXPECT_EQ(d[0].module, 150u);
  ASSERT_EQ(d[0].strings.size(), 1u);
  EXPECT_EQ(d[0].strings[0], "Probe");
  ASSERT_EQ(d[0].args.size(), 2u);
  EXPECT_EQ(d[0].args[1].value.int32, KtInt32(kProbe));
}

// The XML reader reports the elements inside a refused one: they stay unread, the
// refused element still ends, and what follows it is read.
TEST_F(Stack, ARefusedElementsBodyInTheXmlFormIsPassedOverToo) {
  // Probe 11 holds another element, so the reader has to keep track of depth: the ends of 12, 11
  // and 13 must not be taken for the end of 10.
  Probe *refused = probe(kRefuse, 10, {probe(kReturn, 11, {probe(kReturn, 12)}), probe(kReturn, 13)});
  KcDataSource *out = KsKSACreateDataSourceMemory(1);
  KcObjectWriter w;
  KtStatus st = w.Open(out) | w.WriteRootStart();
  for (Probe *p : {refused, probe(kReturn, 30)}) st |= w.Write(p, kProbe, 0, nullptr, 0, 0);
  st |= w.WriteRootEnd() | w.Close();
  ASSERT_EQ(st, 0u);
  const Bytes xml = contents(out);
  KsKSADestroyDataSource(out);
  std::vector<KtInt32> top;
  std::vector<_KtKSAObject *> kids = read_records(xml, &st, 1);
  for (_KtKSAObject *k : kids)
    if (k->data) top.push_back(*static_cast<KtInt32 *>(k->data));
  destroy_records(kids);
  EXPECT_EQ(st, 0u);
  const std::vector<std::string> expected = {"push 10", "pop 10 status 0 [ ]", "push 30", "pop 30 status 0 [ ]"};
  EXPECT_EQ(g_log, expected);
  EXPECT_EQ(top, (std::vector<KtInt32>{10, 30}));
}

TEST_F(Stack, StoppingEndsEveryOpenElementAndIgnoresTheRest) {
  // Probe 3 asks to stop from its pre-read. Its child 4, the sibling 5 and the second top-level
  // probe 6 are never pushed, while 3, 2 and 1 are ended from the inside out, each seeing the
  // result of the one before.
  Probe *outer = probe(kReturn, 1, {probe(kReturn, 2, {probe(kStop, 3, {probe(kReturn, 4)}), probe(kReturn, 5)})});
  std::vector<KtInt32> top;
  EXPECT_EQ(read(archive({outer, probe(kReturn, 6)}), &top), 0u);
  const std::vector<std::string> expected = {"push 1", "push 2", "push 3", "pop 3 status 0 [ ]",
                                             "pop 2 status 0 [ probe:3 ]", "pop 1 status 0 [ probe:2 ]"};
  EXPECT_EQ(g_log, expected);
  EXPECT_EQ(top, std::vector<KtInt32>{1}) << "the root was ended too, with what it had";
}

TEST_F(Stack, TheChildrenAtAnAddressAreReadAsAList) {
  Probe *marked = probe(kMark, 1, {probe(kReturn, 11), probe(kMetaReturn, 12), probe(kReturn, 13)});
  const Bytes b = archive({marked, probe(kReturn, 2)});
  KcDataSource *s = source_of(b);
  _KtKSAObject root{};
  // This first read is there to run the pre-read of the marked probe, which sets g_mark. The
  // children are then read again from that address.
  ASSERT_EQ(KsKSARead(s, &root), 0u);
  KiKSAObjectDestroy(&root);
  ASSERT_NE(g_mark, nullptr);
  // Taken before the children are read, to show afterwards that the call has gone back to where
  // the source stood.
  KcDataSourceAddress *before = KsKSADataSourceGetCurrentAddress(s);
  KtGenericReference list = nullptr;
  ASSERT_EQ(KsKSAReadChildren(s, g_mark, 1, &list), 0u);
  std::vector<std::pair<KtNat32, KtInt32>> got;
  if (list)
    for (KtGenericReference p = list->next;; p = p->next) {
      auto *r = static_cast<_KtKSAObject *>(p->datum);
      got.emplace_back(r->id, *static_cast<KtInt32 *>(r->data));
      // The caller owns the list. Each record is cleared and then freed, and the ring itself goes
      // last with no destroy function, since its entries now point to freed records.
      KiKSAObjectDestroy(r);
      KiDeallocate(r);
      if (p == list) break;
    }
  KiGenericReferenceDestroy(list, nullptr);
  EXPECT_EQ(got, (std::vector<std::pair<KtNat32, KtInt32>>{{kProbe, 11}, {kMeta, 12}, {kProbe, 13}}));
  EXPECT_TRUE(s->CurrentAddressEqual(before)) << "the position is kept";
  KsKSAAddressDestroy(before);
  EXPECT_EQ(KsKSAReadChildren(s, g_mark, 0, nullptr), 0x20000012u);
  KsKSADestroyDataSource(s);
}

// A node read in full inside a probe that takes it and then fails went with that
// probe: a reference to it after the probe never hands out the freed node. The
// binary form passes over a reference to an object not kept; the XML form reads
// the empty reference element as a node of its own.
TEST_F(Stack, AnObjectThatWentWithAFailedElementIsNotHandedOutAgain) {
  for (KtNat32 text : {0u, 1u}) {
    SCOPED_TRACE(text ? "XML" : "binary");
    g_log.clear();
    Node *shared = make_node(7);
    Probe *taker = probe(kTakeAndFail, 1), *later = probe(kReturn, 2);
    // The taker comes first, so it gets the node in full and the later probe only a reference to
    // it.
    taker->nodes = later->nodes = {shared};
    const std::string bytes = write_one(kProbe, probe(kReturn, 100, {taker, later}), text);
    // The writer's node goes before the read starts, so any node still alive at the end of the
    // round comes from reading.
    release(shared);
    KtStatus st = 0;
    std::vector<_KtKSAObject *> kids = read_records(Bytes(bytes.begin(), bytes.end()), &st, text);
    destroy_records(kids);
    // The taker fails without having returned anything, so its parent sees status 2 but no gone
    // entry, unlike the probe that returns first and then fails.
    const std::vector<std::string> expected = {
        "push 100", "push 1", "pop 1 status 0 [ node:7 ]", "push 2", text ? "pop 2 status 0 [ node:0 ]" : "pop 2 status 0 [ ]",
        "pop 100 status 2 [ probe:2 ]"};
    EXPECT_EQ(g_log, expected);
    EXPECT_EQ(live_nodes(), 0);
  }
}

// Nodes 1..n, each holding the one before as a shared child, written inside a
// refused probe, and the last referred to again after it.
Bytes chained_archive(Stack &t, int n) {
  std::vector<Node *> chain;
  for (int i = 0; i < n; ++i) {
    Node *x = make_node(i + 1);
    if (i) {
      // Each node is held by the vector and also by the next node in the chain, hence the extra
      // count on the one before.
      x->kids = {chain.back()};
      ++chain.back()->refs;
    }
    chain.push_back(x);
  }
  Probe *refused = t.probe(kRefuse, 1);
  // The nodes are written in the order 1 to n, so each one's child has been defined by then and
  // goes out as a reference. Every definition thus lies inside the refused probe, at an address of
  // its own.
  refused->nodes = chain;
  KcDataSource *s = KsKSACreateDataSourceMemory(0);
  KcObjectWriter w;
  // The function returns a value, and the ASSERT macros of GoogleTest work only in functions that
  // return nothing, so failures are recorded and the function goes on.
  EXPECT_EQ(w.Open(s), 0u);
  EXPECT_EQ(w.WriteRootStart(), 0u);
  EXPECT_EQ(w.Write(refused, kProbe, 0, nullptr), 0u);
  EXPECT_EQ(w.Write(chain.back(), kNode | KI_KSA_WRITE_REFERENCE, 0, nullptr), 0u);
  EXPECT_EQ(w.WriteRootEnd(), 0u);
  EXPECT_EQ(w.Close(), 0u);
  Bytes b = contents(s);
  KsKSADestroyDataSource(s);
  for (Node *x : chain) release(x);
  return b;
}

TEST_F(Stack, ADefinitionPassedOverIsReadWhereItLiesWhenReferredTo) {
  const Bytes b = chained_archive(*this, 8);
  KcDataSource *s = source_of(b);
  _KtKSAObject root{};
  // The refused probe leaves all eight definitions unread. The reference to node 8 sends the
  // reader back to its address, where a reference to 7 sends it to the next, and so on down to
  // node 1.
  ASSERT_EQ(KsKSARead(s, &root), 0u);
  std::vector<_KtKSAObject *> kids = take_children(root);
  ASSERT_EQ(kids.size(), 2u);
  ASSERT_EQ(kids[1]->id, kNode);
  int depth = 0;
  for (const Node *x = static_cast<Node *>(kids[1]->data); x; x = x->kids.empty() ? nullptr : x->kids[0]) {
    EXPECT_EQ(x->value, 8 - depth);
    ++depth;
  }
  EXPECT_EQ(depth, 8) << "the whole chain, each read at its own address";
  destroy_records(kids);
  KiKSAObjectDestroy(&root);
  KsKSADestroyDataSource(s);
}

TEST_F(Stack, DefinitionsAtOtherAddressesNestOnlySoDeep) {
  // With 40 nodes the same chain needs more reads nested in one another than the reader allows,
  // and the read fails instead of using up the call stack. The chain of 8 above stays within the
  // limit.
  EXPECT_EQ(read(chained_archive(*this, 40)), 2u);
}

TEST_F(Stack, ElementsNestOnlySoDeep) {
  // The limit on plain nesting lies between these two depths. The nodes here are held by their
  // parents alone, so releasing the top one frees the whole tree.
  for (auto [levels, status] : {std::pair<int, KtStatus>{1000, 0}, {1100, 2}}) {
    Node *top = make_node(0);
    Node *at = top;
    for (int i = 1; i < levels; ++i) {
      Node *n = make_node(i);
      at->kids = {n};
      at = n;
    }
    KcDataSource *s = KsKSACreateDataSourceMemory(0);
    ASSERT_EQ(write_archive(s, {top}, 0), 0u);
    release(top);
    _KtKSAObject root{};
    EXPECT_EQ(KsKSARead(s, &root), status) << levels;
    // Done after the failed read as well: whatever the root holds is taken and destroyed, and the
    // count of live nodes then shows whether half-read ones were left.
    std::vector<_KtKSAObject *> kids = take_children(root);
    destroy_records(kids);
    KiKSAObjectDestroy(&root);
    KsKSADestroyDataSource(s);
    EXPECT_EQ(live_nodes(), 0) << levels;
  }
}

int g_writes_left = 0;
Bytes g_written;
KtStatus failing_write(const void *b, KtNat32 n, void *) {
  // Exactly one write fails. The counter then goes to -1 and later writes succeed again, so the
  // writer has to remember the failure itself; a last write that went well must not hide it.
  if (g_writes_left-- == 0) return 2;
  g_written.insert(g_written.end(), static_cast<const unsigned char *>(b), static_cast<const unsigned char *>(b) + n);
  return 0;
}

TEST_F(Stack, AFailureAtTheStartOfAWriteIsReported) {
  // The magic, the header's length and block, the definitions' length and block.
  for (int fail = 0; fail < 5; ++fail) {
    g_writes_left = fail;
    g_written.clear();
    KcDataSource *s =
        ks_la_create_data_source_user(0, nullptr, failing_write, nullptr, nullptr, nullptr, nullptr, nullptr);
    KcBinWriter w(s);
    EXPECT_EQ(w.InitWrite(nullptr) & 2u, 2u) << "write " << fail;
    KsKSADestroyDataSource(s);
  }
  // With a count that is not used up, the same start succeeds, so the failures above come from the
  // failing write and not from the way the source is made.
  g_writes_left = 1 << 30;
  KcDataSource *s =
      ks_la_create_data_source_user(0, nullptr, failing_write, nullptr, nullptr, nullptr, nullptr, nullptr);
  KcBinWriter w(s);
  EXPECT_EQ(w.InitWrite(nullptr), 0u);
  KsKSADestroyDataSource(s);
}

TEST_F(Stack, DefinitionsAreReadOnlyInsideTheirBlock) {
  const Bytes b = archive({probe(kReturn, 1)});
  // The five bytes of magic are followed by a big-endian length at 5 and the header of h bytes at
  // 9. The length d of the definitions is thus at 9 + h and their block at 13 + h.
  const KtNat32 h = be(b, 5), d = be(b, 9 + h);
  // Builds the archive again up to the definitions, claims the given length for their block and
  // appends only the first keep bytes of it. Whatever followed the block is dropped, so claim and
  // contents can disagree.
  auto with_block = [&](KtNat32 length, size_t keep) {
    Bytes out(b.begin(), b.begin() + long(9 + h));
    put_be(out, length);
    out.insert(out.end(), b.begin() + long(13 + h), b.begin() + long(13 + h + keep));
    return out;
  };
  EXPECT_EQ(read(b), 0u);
  EXPECT_EQ(read(with_block(d - 3, d - 3)), 2u) << "a block that ends inside a definition";
  EXPECT_EQ(read(with_block(8, 8)), 2u) << "flags and start page only: no end marker";
  EXPECT_EQ(read(with_block(d + 100, d)), 2u) << "a block longer than the file";
  // Adding a position of 16 or more to this length wraps around in 32 bits, so a check on the sum
  // alone could take the block for a short one.
  EXPECT_EQ(read(with_block(0xFFFFFFF0u, d)), 2u);
}

TEST_F(Stack, IndexesTheWriterNeverGivesAreRefused) {
  // The element is found below by searching the written bytes for its header, so the pager's flags
  // are cleared before anything is written.
  ASSERT_EQ(set_control(KI_CTL_KSA_PAGER_FLAGS, KI_TYPE_BITFIELD, 0), 0u);
  Node *n = make_node(1);
  KcDataSource *s = KsKSACreateDataSourceMemory(0);
  ASSERT_EQ(write_archive(s, {n}), 0u);
  release(n);
  Bytes b = contents(s);
  KsKSADestroyDataSource(s);
  const Bytes header = be_bytes({kNode | la::kHasIndex});
  auto at = std::search(b.begin(), b.end(), header.begin(), header.end());
  ASSERT_NE(at, b.end());
  for (KtNat32 index : {0u, 0xFFFFFFFFu}) {
    Bytes x = b;
    // The index starts five bytes after the start of the header and is stored with its highest
    // byte first, so the shifts run through 24, 16, 8 and 0.
    const size_t i = size_t(at - b.begin()) + 5;
    for (int k = 0; k < 4; ++k) x[i + k] = static_cast<unsigned char>(index >> (24 - 8 * k));
    EXPECT_EQ(read(x), 2u) << index;
  }
  // Index 1 is the null object: a bare header, and the rest of the element is read
  // as what follows (here: its attributes, which are no element).
  Bytes one = b;
  // Offset 8 is the lowest byte of the index, 5 + 3. Changing that one is enough, as the writer
  // starts counting at 2 and the upper bytes are zero.
  one[size_t(at - b.begin()) + 8] = 1;
  EXPECT_TRUE(KI_FAILED(read(one)));
}

}  // namespace
