// What a program does not know: archives written by a program with more element
// kinds and attributes are read by one with fewer, kept as unknown data, written
// back and read again by the first; each archive's definitions decode its own
// elements; and converting an archive gives the same bytes.

#include "ki_diag_capture.h"
#include "la_test.h"

namespace {

using namespace latest;

// Gives the tree that several tests here share: a node with attribute 4 set to 42, leaves 5, 6 and
// 7 and one kid, then a leaf of its own at top level in group 3. The caller must hold a started
// Kernel with the kinds and attribute 4 declared. The records only point at the node and at the
// local integer, so the bytes are made before either goes.
Bytes tree_archive() {
  Node *top = make_node(1, "top");
  top->extra = 42;
  top->leaves = {5, 6, 7};
  top->kids = {make_node(2, "kid")};
  KtInt32 loose = 9;
  const Bytes b = write_records({{kNode | KI_KSA_WRITE_REFERENCE, top, 0, 0}, {kLeaf, &loose, 3, 0}});
  release(top);
  return b;
}

// Three programs run one after the other, each with a Kernel in a block of its own, so that no
// declaration of one reaches the next. Just the bytes in first and second pass between them.
TEST(Unknown, ElementsAndAttributesAProgramLacksAreKeptAndWrittenBack) {
  Bytes first, second;
  {
    Kernel k;
    declare_nodes(true, true, true);
    first = tree_archive();
  }
  {
    Kernel k;
    kitest::DiagnosticCapture diagnostics;
    declare_nodes(true, false, false);  // no "Leaf", no attribute 4
    // The status starts at 1, so a read that left it untouched would fail the check for 0.
    KtStatus st = 1;
    std::vector<_KtKSAObject *> kids = read_records(first, &st);
    ASSERT_EQ(st, 0u);
    ASSERT_EQ(kids.size(), 2u);
    ASSERT_EQ(kids[0]->id, kNode);
    Node *top = static_cast<Node *>(kids[0]->data);
    EXPECT_EQ(top->extra, 0) << "not known here";
    ASSERT_NE(top->unknown, nullptr) << "kept with the node";
    const KcUnknownElement *u = top->unknown;
    ASSERT_NE(u->attributes, nullptr);
    // The element is held through const pointers, and the cast is there only to call GetValue;
    // nothing is changed.
    const _data *extra = const_cast<KcTagAttributes *>(u->attributes)->GetValue(4, 0);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra->type, KtType(KI_TYPE_INT32));
    EXPECT_EQ(extra->value.int32, 42);
    EXPECT_EQ(u->attributes->Find(1), nullptr) << "only the unknown attributes";
    // The kid is of a known kind and so went into top->kids; the count covers the leaves 5, 6 and
    // 7 alone.
    ASSERT_EQ(u->sub_count, 3u) << "the leaves";
    for (KtNat32 i = 0; i < 3; ++i) {
      EXPECT_EQ(u->subs[i]->id, kLeaf);
      EXPECT_TRUE(u->subs[i]->flags & KI_KSA_RECORD_UNKNOWN);
    }
    ASSERT_EQ(top->kids.size(), 1u);
    EXPECT_EQ(top->kids[0]->text, "kid");
    // The loose leaf at the top is an unknown element of its own.
    EXPECT_EQ(kids[1]->id, kLeaf);
    EXPECT_TRUE(kids[1]->flags & KI_KSA_RECORD_UNKNOWN);
    EXPECT_EQ(kids[1]->group, 3);
    EXPECT_EQ(static_cast<KcUnknownElement *>(kids[1]->data)->id, kLeaf);
    // The records are copied into the list, but their data pointers still belong to kids. Writing
    // must therefore come before destroy_records, and while the unknown data still hangs on the
    // node.
    second = write_records({*kids[0], *kids[1]});
    EXPECT_TRUE(diagnostics.has(1362)) << "unknown data was written back";
    destroy_records(kids);
    EXPECT_EQ(live_nodes(), 0);
  }
  {
    Kernel k;
    declare_nodes(true, true, true);
    KtStatus st = 1;
    // With all kinds declared again, what the second program could only carry along must turn back
    // into plain members: 42 into extra, the three sub-elements into leaves.
    std::vector<_KtKSAObject *> kids = read_records(second, &st);
    ASSERT_EQ(st, 0u);
    ASSERT_EQ(kids.size(), 2u);
    const Node *top = static_cast<Node *>(kids[0]->data);
    EXPECT_EQ(top->value, 1);
    EXPECT_EQ(top->extra, 42);
    EXPECT_EQ(top->leaves, (std::vector<KtInt32>{5, 6, 7})) << "in the order they were read";
    ASSERT_EQ(top->kids.size(), 1u);
    EXPECT_EQ(top->kids[0]->value, 2);
    // Nothing may be left over as unknown, or the data would be there twice when the node is
    // written again.
    EXPECT_EQ(top->unknown, nullptr);
    EXPECT_EQ(kids[1]->id, kLeaf);
    EXPECT_EQ(kids[1]->group, 3);
    EXPECT_EQ(*static_cast<KtInt32 *>(kids[1]->data), 9);
    destroy_records(kids);
    EXPECT_EQ(live_nodes(), 0);
  }
}

// "Box": a node under a kind of a module the reading program does not have at all;
// its kids named "box" are boxes themselves.
constexpr KtNat32 kBox = 0x0B0001;

// Adds the attribute before the start element, which is handed the attribute set, and the children
// after it, so that they land inside the box. Leaves go before kids: a box with leaves 1 and 2 and
// two kids gives sub-elements 0 and 1 as leaves and 2 and 3 as the kids, the positions the test
// below looks at.
KtStatus box_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *n = static_cast<Node *>(object);
  _data v = ki::data_int32(n->value);
  KtStatus st = KsKSAAttributeAdd(a, 1, &v, 0);
  st |= KsKSAWriteStartElement(w, kBox, a);
  for (KtInt32 leaf : n->leaves) {
    KtInt32 copy = leaf;
    st |= KsKSAInterpreterWrite(kLeaf, w, 0, 0, &copy);
  }
  // The text alone decides the kind: a kid named "box" goes out as kBox, whatever else it holds,
  // and any other as kNode.
  for (Node *k : n->kids) st |= KsKSAInterpreterWrite(k->text == "box" ? kBox : kNode, w, 0, 0, k);
  return st;
}

// Turns a finished element back into a node, taking over the data of its sub-elements. A failed
// status is passed on before anything is allocated, so there is nothing to free on that path.
KtStatus box_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  Node *n = make_node(0);
  if (_data *v = KsKSAReadStackGetAttribute(e, 1, 1)) n->value = v->value.int32;
  if (KtGenericReference ring = KsKSAReadStackGetSubElements(e))
    for (KtGenericReference p = ring->next;; p = p->next) {
      auto *r = static_cast<_KtKSAObject *>(p->datum);
      if (r && r->data && (r->id == kNode || r->id == kBox)) {
        n->kids.push_back(static_cast<Node *>(r->data));
        // The node now belongs to n; clearing the pointer keeps the record from destroying it a
        // second time.
        r->data = nullptr;
      } else if (r && r->data && r->id == kLeaf) {
        n->leaves.push_back(*static_cast<KtInt32 *>(r->data));
        // A leaf is kept by value, so its memory is given back here and the record's pointer
        // cleared, unlike a kid, whose pointer itself moves into n.
        KiDeallocate(r->data);
        r->data = nullptr;
      }
      // The reference names the last entry of the ring and its next the first, so the walk starts
      // at next and tests for the end only after handling an entry. A single child, whose next is
      // itself, is thus seen exactly once, and the children come in written order.
      if (p == ring) break;
    }
  const KtStatus st = KsKSAReadStackReturn(e, n);
  // A node that could not be handed over has no other owner, so it is released here.
  if (st) release(n);
  return st;
}

// Declares the box with its own read and write and the node's destroy, share and unknown
// call-backs, which works because a box is a Node in memory. The attribute id 1 must agree with
// box_write and box_read. A failed ASSERT leaves only this function, not the test that called it.
void declare_box() {
  KcTagIntBase *b = KsKSAInterpreterDeclare(kBox, "Box", kNodeVersion, nullptr, box_read, box_write, node_destroy,
                                            node_share, node_unknown, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(KsKSAInterpreterDeclareAttribute(b, 1, "value", KI_TYPE_INT32), 0u);
}

// An element of a module the program lacks keeps the elements inside it, known and
// unknown (a box in the box), in their order, and writes them back where they were.
TEST(Unknown, AnElementOfAModuleTheProgramLacksKeepsItsSubElements) {
  Bytes first, second;
  {
    Kernel k;
    declare_nodes(true, true, false);
    declare_box();
    // The tree: box 7 with leaves 1 and 2; in it node 3 with leaf 4 and a kid 5, then box 8 with
    // leaf 9. Each number occurs once, so a value that ends up in the wrong place shows.
    Node *box = make_node(7);
    box->leaves = {1, 2};
    Node *inner = make_node(3, "inner");
    inner->leaves = {4};
    Node *deeper = make_node(5);
    inner->kids = {deeper};
    Node *small = make_node(8, "box");
    small->leaves = {9};
    box->kids = {inner, small};
    KcDataSource *s = KsKSACreateDataSourceMemory(0);
    KcObjectWriter w;
    // The statuses are or-ed together, so one check at the end catches a failure in any step from
    // opening to closing.
    KtStatus st = w.Open(s);
    st |= w.WriteRootStart();
    st |= w.Write(box, kBox, 0, nullptr, 0, 0);
    st |= w.WriteRootEnd();
    st |= w.Close();
    EXPECT_EQ(st, 0u);
    first = contents(s);
    KsKSADestroyDataSource(s);
    release(box);
  }
  {
    Kernel k;
    declare_nodes(true, true, false);  // nothing of the box's module
    KtStatus st = 1;
    std::vector<_KtKSAObject *> kids = read_records(first, &st);
    ASSERT_EQ(st, 0u);
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_TRUE(kids[0]->flags & KI_KSA_RECORD_UNKNOWN);
    const auto *u = static_cast<const KcUnknownElement *>(kids[0]->data);
    ASSERT_NE(u, nullptr);
    // Only direct children count. Leaf 4 and node 5 sit inside the inner node and leaf 9 inside
    // the small box, so they are not among the four.
    ASSERT_EQ(u->sub_count, 4u) << "two leaves, the inner node and the small box";
    EXPECT_EQ(u->subs[0]->id, kLeaf);
    EXPECT_EQ(u->subs[1]->id, kLeaf);
    EXPECT_EQ(u->subs[3]->id, kBox);
    EXPECT_TRUE(u->subs[3]->flags & KI_KSA_RECORD_UNKNOWN);
    const auto *small = static_cast<const KcUnknownElement *>(u->subs[3]->data);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->sub_count, 1u) << "its leaf";
    ASSERT_EQ(u->subs[2]->id, kNode);
    ASSERT_NE(u->subs[2]->data, nullptr);
    const Node *inner = static_cast<const Node *>(u->subs[2]->data);
    EXPECT_EQ(inner->value, 3) << "a kind the program knows is read as its own";
    EXPECT_EQ(inner->leaves, (std::vector<KtInt32>{4}));
    ASSERT_EQ(inner->kids.size(), 1u);
    KcDataSource *s = KsKSACreateDataSourceMemory(0);
    KcObjectWriter w;
    st = w.Open(s);
    st |= w.WriteRootStart();
    // The record's own flags go along, with the unknown bit among them, because the data is a
    // KcUnknownElement and not a Node. The id stays kBox although this program has no such kind.
    st |= w.Write(kids[0]->data, kids[0]->id, 0, nullptr, kids[0]->flags, kids[0]->group);
    st |= w.WriteRootEnd();
    st |= w.Close();
    EXPECT_EQ(st, 0u);
    second = contents(s);
    KsKSADestroyDataSource(s);
    destroy_records(kids);
    EXPECT_EQ(live_nodes(), 0);
  }
  {
    Kernel k;
    declare_nodes(true, true, false);
    declare_box();
    KtStatus st = 1;
    std::vector<_KtKSAObject *> kids = read_records(second, &st);
    ASSERT_EQ(st, 0u);
    ASSERT_EQ(kids.size(), 1u);
    ASSERT_EQ(kids[0]->id, kBox);
    const Node *box = static_cast<const Node *>(kids[0]->data);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->value, 7);
    // The order inside the box must have survived the program in the middle: leaves 1 and 2, then
    // the inner node as kid 0 and the small box as kid 1.
    EXPECT_EQ(box->leaves, (std::vector<KtInt32>{1, 2}));
    ASSERT_EQ(box->kids.size(), 2u);
    EXPECT_EQ(box->kids[1]->value, 8);
    EXPECT_EQ(box->kids[1]->leaves, (std::vector<KtInt32>{9}));
    EXPECT_EQ(box->kids[0]->value, 3);
    EXPECT_EQ(box->kids[0]->text, "inner");
    EXPECT_EQ(box->kids[0]->leaves, (std::vector<KtInt32>{4}));
    ASSERT_EQ(box->kids[0]->kids.size(), 1u);
    EXPECT_EQ(box->kids[0]->kids[0]->value, 5);
    destroy_records(kids);
    EXPECT_EQ(live_nodes(), 0);
  }
}

// Reads the same tree as the first test, but with keeping switched off. Dropping is no failure:
// the status stays 0 and each lost element leaves a note.
TEST(Unknown, WithoutKeepingUnknownDataItIsDroppedWithANote) {
  Bytes first;
  {
    Kernel k;
    declare_nodes(true, true, true);
    first = tree_archive();
  }
  Kernel k;
  kitest::DiagnosticCapture diagnostics;
  declare_nodes(true, false, false);
  // The control belongs to the running kernel, so it is set after the start and before the read.
  ASSERT_EQ(set_control(KI_CTL_KSA_KEEP_UNKNOWN, KI_TYPE_BOOLEAN, 0), 0u);
  KtStatus st = 1;
  std::vector<_KtKSAObject *> kids = read_records(first, &st);
  EXPECT_EQ(st, 0u);
  ASSERT_EQ(kids.size(), 1u) << "the loose leaf is gone";
  EXPECT_EQ(static_cast<Node *>(kids[0]->data)->unknown, nullptr);
  const std::vector<kitest::Diagnostic> notes = diagnostics.numbered(1341);
  // Leaves 5, 6 and 7 and the loose 9 make four. Attribute 4 is lost too, but it adds no note
  // under this number.
  ASSERT_EQ(notes.size(), 4u) << "three leaves and the loose one";
  EXPECT_EQ(notes[0].status, 0x08000000u);
  EXPECT_EQ(notes[0].module, 150u);
  destroy_records(kids);
}

// Writes the bare start element and never looks at the object, so the test can pass the address of
// any variable.
KtStatus quiet_write(KcWriter *w, void *, KcTagAttributes *a) { return KsKSAWriteStartElement(w, 0x0A0800, a); }

// "Quiet" is declared with version 0 and the second program does not declare it at all, so its
// element ends the read with status 2. "X" below, declared with 0x07050000, arrives as unknown
// data instead.
TEST(Unknown, AKindTheFileDoesNotDefineCannotBeRead) {
  Bytes first;
  {
    Kernel k;
    // Kinds of the first versions are defined only for their unknown parts.
    KsKSAInterpreterDeclare(0x0A0800, "Quiet", 0, nullptr, nullptr, quiet_write, nullptr, nullptr, nullptr, nullptr);
    int dummy = 0;
    first = write_records({{0x0A0800, &dummy, 0, 0}});
  }
  Kernel k;
  KtStatus st = 0;
  std::vector<_KtKSAObject *> kids = read_records(first, &st);
  EXPECT_EQ(st, 2u);
  destroy_records(kids);
}

// "X": one attribute 1 whose type differs from program to program.
constexpr KtNat32 kX = 0x0A0900;
// The object is itself a typed value and is added as it is, so the same function serves an "X" of
// any attribute type.
KtStatus x_write(KcWriter *w, void *object, KcTagAttributes *a) {
  KtStatus st = KsKSAAttributeAdd(a, 1, static_cast<_data *>(object), 0);
  return st | KsKSAWriteStartElement(w, kX, a);
}
// Runs as a program of its own: the Kernel ends on return and only the bytes stay, so callers use
// it before they start theirs. Attribute 1 is declared with the type of the value given, which is
// how two archives come to define one id differently.
Bytes x_archive(const _data &value) {
  Kernel k;
  KcTagIntBase *x = KsKSAInterpreterDeclare(kX, "X", 0x07050000, nullptr, nullptr, x_write, nullptr, nullptr, nullptr,
                                            nullptr);
  KsKSAInterpreterDeclareAttribute(x, 1, "v", value.type);
  _data v = value;
  return write_records({{kX, &v, 0, 0}});
}

// Gives attribute 1 of an unknown "X", or null when the record is missing, is not unknown or has
// no attributes. The flag is tested before the cast, since only with it set is the data known to
// be a KcUnknownElement.
const _data *x_value(const _KtKSAObject *r) {
  if (!r || !(r->flags & KI_KSA_RECORD_UNKNOWN)) return nullptr;
  auto *u = static_cast<KcUnknownElement *>(r->data);
  return u->attributes ? u->attributes->GetValue(1, 0) : nullptr;
}

TEST(Unknown, EachArchiveDecodesWithItsOwnDefinitions) {
  const Bytes a = x_archive(ki::data_int32(11));
  const Bytes b = x_archive(ki::data_string("eleven"));
  Bytes c;
  {
    Kernel k;
    // Both archives open at once: the same id, two types.
    KcDataSource *sa = source_of(a), *sb = source_of(b);
    _KtKSAObject ra{}, rb{};
    ASSERT_EQ(KsKSARead(sa, &ra), 0u);
    ASSERT_EQ(KsKSARead(sb, &rb), 0u);
    // The children are taken out of the roots first, so the roots can be destroyed while the
    // children are still examined.
    std::vector<_KtKSAObject *> ka = take_children(ra), kb = take_children(rb);
    KiKSAObjectDestroy(&ra);
    KiKSAObjectDestroy(&rb);
    ASSERT_EQ(ka.size(), 1u);
    ASSERT_EQ(kb.size(), 1u);
    ASSERT_NE(x_value(ka[0]), nullptr);
    ASSERT_NE(x_value(kb[0]), nullptr);
    EXPECT_EQ(x_value(ka[0])->type, KtType(KI_TYPE_INT32));
    EXPECT_EQ(x_value(ka[0])->value.int32, 11);
    EXPECT_EQ(x_value(kb[0])->type, KtType(KI_TYPE_STRING));
    EXPECT_STREQ(x_value(kb[0])->value.string, "eleven");
    EXPECT_EQ(KsKSAInterpreterGet(kX), nullptr) << "the program's table stays as it was";
    KsKSADestroyDataSource(sa);
    KsKSADestroyDataSource(sb);
    // Written together after their archives are gone: each value says its type.
    c = write_records({*ka[0], *kb[0]});
    destroy_records(ka);
    destroy_records(kb);
  }
  Kernel k;
  KtStatus st = 1;
  std::vector<_KtKSAObject *> kc = read_records(c, &st);
  ASSERT_EQ(st, 0u);
  ASSERT_EQ(kc.size(), 2u);
  EXPECT_EQ(x_value(kc[0])->value.int32, 11);
  EXPECT_STREQ(x_value(kc[1])->value.string, "eleven");
  destroy_records(kc);
}

// The first program declares four attributes for this id, the second only the first three. Reading
// notes the extra one once and must leave no changed definition behind for the archive.
TEST(Unknown, TheOneAttributeOfPrimitiveEntitiesTheSessionManagerDropsIsNotAdded) {
  Bytes first;
  {
    Kernel k;
    KcTagIntBase *p = KsKSAInterpreterDeclare(0x170072, "PrimEntities", 0x07050000, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr);
    for (KtNat32 a = 1; a <= 4; ++a) KsKSAInterpreterDeclareAttribute(p, a, "a", KI_TYPE_INT32);
    // The archive has no records, so the note below can only come from the definitions it carries.
    first = write_records({});
  }
  Kernel k;
  kitest::DiagnosticCapture diagnostics;
  KcTagIntBase *p = KsKSAInterpreterDeclare(0x170072, "PrimEntities", 0x07050000, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
  for (KtNat32 a = 1; a <= 3; ++a) KsKSAInterpreterDeclareAttribute(p, a, "a", KI_TYPE_INT32);
  KcDataSource *s = source_of(first);
  _KtKSAObject root{};
  ASSERT_EQ(KsKSARead(s, &root), 0u);
  ASSERT_EQ(diagnostics.numbered(1449).size(), 1u);
  EXPECT_EQ(diagnostics.numbered(1449)[0].status, 0x08000000u);
  // Both outcomes mean the same: the archive has no overlay at all, or it has one without an entry
  // for this id.
  EXPECT_TRUE(s->overlay == nullptr || s->overlay->Get(0x170072) == nullptr);
  KiKSAObjectDestroy(&root);
  KsKSADestroyDataSource(s);
}

/* ---- converting ------------------------------------------------------------------------------------------------------- */

Bytes converted(const Bytes &b, KtStatus *status = nullptr) {
  // The target takes its settings from the controls in force at this moment, so one input can give
  // different bytes after a control is changed. The output is returned on failure too, and callers
  // tell the cases apart by the status.
  KcDataSource *from = source_of(b), *to = KsKSACreateDataSourceMemory(0);
  const KtStatus st = KsKSAConvert(from, to);
  if (status) *status = st;
  Bytes out = contents(to);
  KsKSADestroyDataSource(from);
  KsKSADestroyDataSource(to);
  return out;
}

Bytes rich_archive() {
  Node *top = make_node(1, "top");
  Node *shared = make_node(2, "shared");
  // Four references: three for the places in top->kids and one for this function. Releasing top
  // gives up the first three, and release(shared) the last.
  shared->refs = 4;
  shared->leaves = {4};
  // The null in the second place tests an empty reference between real ones; read back, the four
  // places give three kids.
  top->kids = {shared, nullptr, shared, shared};
  top->any = ki::data_float(0.5f);
  KtInt32 loose = 3;
  const Bytes b = write_records({{kNode | KI_KSA_WRITE_REFERENCE, top, 7, 0},
                                 {kNode | KI_KSA_WRITE_REFERENCE, shared, 0, 0},
                                 {kLeaf, &loose, 1, 0}});
  release(top);
  release(shared);
  return b;
}

// Equal bytes are expected only while the settings match those the input was written with, so each
// archive is converted before the next control is changed.
TEST(Converting, ABinaryArchiveConvertsToTheSameBytes) {
  Bytes plain, packed, small;
  {
    Kernel k;
    declare_nodes(true, true, true);
    packed = rich_archive();
    KtStatus st = 1;
    EXPECT_EQ(converted(packed, &st), packed);
    EXPECT_EQ(st, 0u);
    ASSERT_EQ(set_control(KI_CTL_KSA_PAGER_FLAGS, KI_TYPE_BITFIELD, 0), 0u);
    plain = rich_archive();
    EXPECT_EQ(converted(plain), plain);
    // Into other settings: another archive of the same objects.
    ASSERT_EQ(set_control(KI_CTL_KSA_PAGE_EXPONENT, KI_TYPE_NAT8, 8), 0u);
    // Here packed meets both changed controls, the pager flags and the page exponent. The bytes
    // must differ, so the contents are checked by reading the objects instead.
    small = converted(packed);
    EXPECT_NE(small, packed);
    std::vector<_KtKSAObject *> kids = read_records(small, &st);
    ASSERT_EQ(st, 0u);
    ASSERT_EQ(kids.size(), 3u);
    const Node *top = static_cast<Node *>(kids[0]->data);
    EXPECT_EQ(kids[0]->group, 7);
    ASSERT_EQ(top->kids.size(), 3u) << "the null child delivers no node";
    EXPECT_EQ(top->kids[0], top->kids[2]);
    EXPECT_EQ(top->kids[0], kids[1]->data) << "the top-level reference resolves to the same node";
    EXPECT_EQ(top->any.value.flt, 0.5f);
    destroy_records(kids);
  }
  // A program that lacks "Leaf" and attribute 4 converts the archive all the same.
  Kernel k;
  declare_nodes(true, false, false);
  KtStatus st = 1;
  // Since packed was written before the controls were changed, equal bytes also need this new
  // kernel to start with the first settings again.
  EXPECT_EQ(converted(packed, &st), packed);
  EXPECT_EQ(st, 0u);
  EXPECT_EQ(live_nodes(), 0);
}

// A source that fails to read leaves the target without a single byte, and null sources are
// answered with a status of their own.
TEST(Converting, AnArchiveThatCannotBeReadIsNotConverted) {
  Kernel k;
  KtStatus st = 0;
  const Bytes junk = {'K', 'i', 'K', 'S', 'A', 0, 0, 0, 3};
  EXPECT_TRUE(converted(junk, &st).empty());
  EXPECT_TRUE(KI_FAILED(st));
  EXPECT_EQ(KsKSAConvert(nullptr, nullptr), 0x20000012u);
}

}  // namespace
