// Elements: declaring interpreters and attributes, the built-in rows of the tag
// table, attribute sets, the binary attribute lists in both widths, the
// definitions block, shared objects written once and referred to afterwards, the
// "Null" element, system attributes, and the events the binary reader delivers.

#include <cstdio>

#include "ki_diag_capture.h"
#include "la_test.h"

namespace {

using namespace latest;

// GoogleTest builds a new fixture for each test, and the kernel, being a member, exists before
// SetUp and until after TearDown. Declarations, control settings and node releases in a test body
// therefore run while the kernel is up.
struct Elements : ::testing::Test {
  Kernel kernel;
  void SetUp() override {
    // A fatal assertion in SetUp keeps the test body from running, so no test works against a
    // kernel that failed to start.
    ASSERT_EQ(kernel.start_status, 0u);
    declare_nodes();
  }
  // Nodes are counted, both those a test makes and those a read creates. A test must release the
  // first and destroy the records holding the second before it ends, or it fails here even if its
  // own checks passed.
  void TearDown() override { EXPECT_EQ(live_nodes(), 0); }
};

// Upper case, with no prefix and no padding: 0x0A0001 gives "A0001". The longest result, eight
// digits and the terminator, fits the buffer. The event log expectations are written in this form.
std::string hex(KtNat32 v) {
  char b[16];
  std::snprintf(b, sizeof b, "%X", v);
  return b;
}

/* ---- declarations -------------------------------------------------------------------------------------------- */

TEST_F(Elements, AnIdIsDeclaredOnceAndFoundByItsLowBits) {
  KcTagIntBase *first = KsKSAInterpreterGet(kNode);
  ASSERT_NE(first, nullptr);
  // A repeated id gives null instead of the existing interpreter, so a caller that wants the
  // existing one has to look it up.
  EXPECT_EQ(KsKSAInterpreterDeclare(kNode, "Other", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(KsKSAInterpreterGet(kNode), first) << "the first stays";
  EXPECT_STREQ(first->name, "Node");
  // The top eight bits are ignored in the lookup, so an id still carrying header or request flags
  // finds the same interpreter.
  EXPECT_EQ(KsKSAInterpreterGet(kNode | 0xFF000000u), first);
  EXPECT_EQ(KsKSAInterpreterGet(0x0A0999), nullptr);
  // Three different answers: 2 for an attribute already declared, 0x20000006 for a missing
  // interpreter, and 0x20000012 for a target or id that may not be used.
  EXPECT_EQ(KsKSAInterpreterDeclareAttribute(first, 1, "again", KI_TYPE_NAT32), 2u);
  EXPECT_EQ(KsKSAInterpreterDeclareAttribute(nullptr, 1, "x", KI_TYPE_NAT32), 0x20000006u);
  EXPECT_EQ(KsKSAInterpreterDeclareAttribute(KsKSAInterpreterGet(1), 5, "x", KI_TYPE_NAT32), 0x20000012u)
      << "a built-in interpreter";
  EXPECT_EQ(first->Declaration(0x101)->id, 1u) << "attribute ids keep their low eight bits";
  EXPECT_EQ(KsKSAInterpreterDeclareAttribute(first, 255, "end", KI_TYPE_NAT32), 0x20000012u)
      << "255 ends the lists of one-byte ids";
  // The id is cut to eight bits before the check: 0x1FF becomes 255 and is refused like 255
  // itself.
  EXPECT_EQ(KsKSAInterpreterDeclareAttribute(first, 0x1FF, "end", KI_TYPE_NAT32), 0x20000012u);
}

TEST_F(Elements, ReferenceClassesCountTheReferenceableKindsInOrder) {
  // The fixture has already declared kinds that took classes, so the expectations below count from
  // this value and not from zero.
  const KtNat32 before = ks_la_reference_classes();
  EXPECT_EQ(KsKSAInterpreterGet(kNode)->ref_class, 1u);
  EXPECT_EQ(KsKSAInterpreterGet(kLeaf)->ref_class, 0u);
  KcTagIntBase *a = KsKSAInterpreterDeclare(0x0A0100 | KI_KSA_REFERENCEABLE, "A", 0, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
  KcTagIntBase *plain = KsKSAInterpreterDeclare(0x0A0101, "P", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr);
  KcTagIntBase *b = KsKSAInterpreterDeclare(0x0A0102 | KI_KSA_REFERENCEABLE, "B", 0, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(a->ref_class, before + 1);
  EXPECT_EQ(plain->ref_class, 0u);
  EXPECT_EQ(b->ref_class, before + 2);
  // A repeated referenceable id is refused after it has taken its class.
  EXPECT_EQ(KsKSAInterpreterDeclare(0x0A0100 | KI_KSA_REFERENCEABLE, "A again", 0, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(a->ref_class, before + 1) << "the first keeps its class";
  KcTagIntBase *c = KsKSAInterpreterDeclare(0x0A0103 | KI_KSA_REFERENCEABLE, "C", 0, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
  // The classes taken since the start are 1 for A, 2 for B, 3 for the refused repeat and 4 for C.
  // Class 3 stays a gap, so a class number says nothing exact about how many kinds exist.
  EXPECT_EQ(c->ref_class, before + 4);
  EXPECT_EQ(ks_la_reference_classes(), before + 4);
}

TEST_F(Elements, ExtendedDeclarationsKeepDefaultsRequirementsAndEnumerations) {
  KcTagIntBase *i = KsKSAInterpreterDeclare(0x0A0200, "Ex", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
  std::string text = "default";
  _data d = ki::data_string(text.data());
  ASSERT_EQ(KsKSAInterpreterDeclareAttributeEx(i, 1, "name", KI_TYPE_STRING, 1, &d), 0u);
  // Both words have seven letters, so the new text can go into the very buffer that d points to. A
  // declaration that had kept the pointer would then read "changed".
  text = "changed";
  // Declaration hands back the base type. The cast suits attributes declared through the Ex call;
  // attribute 3 below is declared the plain way and must not be cast like this.
  auto *ex = static_cast<KcTagArgEx *>(i->Declaration(1));
  ASSERT_TRUE(ex->IsExtended());
  EXPECT_STREQ(ex->def.value.string, "default") << "the default is copied";
  EXPECT_EQ(ex->required, 1u);
  ASSERT_EQ(KsKSAInterpreterDeclareAttributeEx(i, 2, "mode", KI_TYPE_BITFIELD, 0, nullptr), 0u);
  ASSERT_EQ(KsKSAInterpreterDeclareAttribute(i, 3, "plain", KI_TYPE_ENUM), 0u);
  auto *mode = static_cast<KcTagArgEx *>(i->Declaration(2));
  EXPECT_EQ(mode->GetEnumerationValuesCount(), 0u) << "no table yet";
  EXPECT_EQ(mode->GetEnumerationName(1), nullptr);
  // The entry with the null name ends the table and is not counted, which gives three values.
  // Static storage keeps the table readable for the lookups below whether or not the call copies
  // it.
  static const KtNameValue table[] = {{"A", 1}, {"B", 2}, {"C", 4}, {nullptr, 0}};
  EXPECT_EQ(KsKSAInterpreterDefineEnumeration(0x0A0200, 2, table), 0u);
  EXPECT_EQ(mode->GetEnumerationValuesCount(), 3u);
  EXPECT_STREQ(mode->GetEnumerationName(4), "C");
  // This lookup takes a position from zero, while GetEnumerationName takes the value: position 1
  // is "B", but the value 4 is "C".
  EXPECT_STREQ(mode->GetEnumerationValue(1)->name, "B");
  EXPECT_EQ(KsKSAInterpreterDefineEnumeration(0x0A0200, 3, table), 0x20000012u) << "not extended";
  EXPECT_EQ(KsKSAInterpreterDefineEnumeration(0x0A0200, 9, table), 0x20000012u) << "not declared";
  EXPECT_EQ(KsKSAInterpreterDefineEnumerationByObject(i, 2, nullptr), 0x20000012u);
  EXPECT_EQ(KsKSAInterpreterDefineEnumerationByObject(nullptr, 2, table), 0x20000012u);
}

TEST_F(Elements, ChildrenListsCopiesAndUnknownMarks) {
  KcTagIntBase *node = KsKSAInterpreterGet(kNode);
  EXPECT_EQ(KsKSAInterpreterAssignChild(kNode, kLeaf), 0u);
  EXPECT_EQ(KsKSAInterpreterAssignChildByObject(node, kNode), 0u);
  // A repeated child is accepted with status 0 and changes nothing. Had it been moved or added
  // again, the leaf would now be at the front and the next check would fail.
  EXPECT_EQ(KsKSAInterpreterAssignChild(kNode, kLeaf), 0u) << "once only";
  EXPECT_EQ(node->GetFirstChildElemenet(), kNode) << "new ids go to the front";
  // The walk keeps its position inside the interpreter: GetFirst starts it again and 0 marks its
  // end. Two walks over the same interpreter at the same time would disturb each other.
  EXPECT_EQ(node->GetNextChildElemenet(), kLeaf);
  EXPECT_EQ(node->GetNextChildElemenet(), 0u);
  EXPECT_EQ(KsKSAInterpreterAssignChildByObject(nullptr, 1), 0x20000012u);
  KcTagIntBase *copy = KsKSAInterpreterDeclare(0x0A0300, "Copy", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr);
  ASSERT_EQ(KsKSAInterpreterDeclareAttribute(copy, 2, "own", KI_TYPE_FLOAT), 0u);
  // The 2 is a status, not a number of copies. The clash does not stop the work: attributes 1 and
  // 3 are copied, and attribute 2 keeps the target's own float type.
  EXPECT_EQ(KsKSAInterpreterCopyAttributes(node, copy), 2u) << "attribute 2 is declared already";
  EXPECT_EQ(copy->Declaration(1)->type, KtNat32(KI_TYPE_INT32));
  EXPECT_EQ(copy->Declaration(2)->type, KtNat32(KI_TYPE_FLOAT));
  // Type 0 declares an attribute without a fixed type, and the copy preserves that.
  EXPECT_EQ(copy->Declaration(3)->type, 0u);
  EXPECT_EQ(KsKSAInterpreterCopyAttributes(node, KsKSAInterpreterGet(1)), 0x20000012u);
  EXPECT_EQ(KsKSAInterpreterCopyAttributes(nullptr, copy), 0x20000012u);
  // The mark shows in three places: on the interpreter, on its declaration 1 and in has_unknown.
  // An id without an interpreter is refused.
  EXPECT_EQ(KsKSAInterpreterSetUnknown(0x0A0300, 1), 0u);
  EXPECT_EQ(copy->unknown, 1u);
  EXPECT_EQ(copy->Declaration(1)->unknown, 1u);
  EXPECT_EQ(copy->has_unknown, 1u);
  EXPECT_EQ(KsKSAInterpreterSetUnknown(0x0A0999, 1), 0x20000012u);
}

TEST_F(Elements, TheBuiltInRowsAreThere) {
  // One expected row of the tag table. The checks compare with fixed values, so changing a
  // built-in row means changing this list too.
  struct Row {
    KtNat32 id;
    const char *name;
    KtNat32 version;
    KtNat32 contents;  // 0xFF: none
  };
  const Row rows[] = {{34, "EmbeddedLOB", 0, 47},      {0xFFFFFC, "KSARoot", 0, 0xFF},   {0xFFFFFB, "Null", 0x07040000, 0xFF},
                      {1, "KtInt32", 0, 1},            {3, "KtNat8", 0, 45},             {7, "KtColour4", 0, 49},
                      {16, "KtComplex", 0, 48},        {17, "KtString", 0, 10},          {18, "KtImage", 0x07050000, 47},
                      {19, "KtImageAttr", 0x07050000, 0xFF}, {113, "KtNat16Array", 0x07040000, 38},
                      {121, "KtStringArray", 0x07040000, 32}, {32, "BinaryCode", 0, 47}, {33, "TextCode", 0, 10},
                      {64, "Shader", 0, 0xFF},         {65, "Material", 0, 0xFF},        {67, "Arg", 0, 0xFF},
                      {68, "TimeDate", 0, 0xFF},       {69, "SkyType", 0, 0xFF},         {70, "EmissionSet", 0, 0xFF},
                      {96, "View", 0, 0xFF},           {97, "Matrix", 0, 26}};
  for (const Row &r : rows) {
    KcTagIntBase *i = KsKSAInterpreterGet(r.id);
    // Fatal, because the pointer is used right after. The name is printed since the id alone would
    // not tell which row is absent.
    ASSERT_NE(i, nullptr) << r.name;
    EXPECT_STREQ(i->name, r.name);
    EXPECT_EQ(i->version, r.version) << r.name;
    // The contents type is asked for only when the row has one; for the other rows it is enough
    // that HasContents says no.
    EXPECT_EQ(i->HasContents(), r.contents != 0xFF) << r.name;
    if (r.contents != 0xFF) {
      EXPECT_EQ(i->GetContentsType(), r.contents) << r.name;
    }
    EXPECT_EQ(i->GetClass(), 0u) << r.name;
  }
  KcTagIntBase *image = KsKSAInterpreterGet(18);
  EXPECT_EQ(static_cast<KcTagArgEx *>(image->Declaration(6))->required, 0u) << "row_offset is optional";
  EXPECT_EQ(static_cast<KcTagArgEx *>(image->Declaration(11))->required, 1u);
  EXPECT_EQ(KsKSAInterpreterGet(19)->Declaration(2)->type, 0u) << "an untyped width";
  EXPECT_EQ(KsKSAInterpreterGet(67)->Declaration(4)->type, 0u);
  auto *klass = static_cast<KcTagArgEx *>(KsKSAInterpreterGet(64)->Declaration(2));
  EXPECT_EQ(klass->GetEnumerationValuesCount(), 15u);
  EXPECT_STREQ(klass->GetEnumerationName(0x5000C), "KI_SHADER_CLASS_TONE");
  KcTagIntBase *arg = KsKSAInterpreterGet(67);
  std::vector<KtNat32> kids;
  // Zero ends the walk, so it cannot serve as a child id. Collecting the ids into a vector checks
  // their order as well as their presence.
  for (KtNat32 c = arg->GetFirstChildElemenet(); c; c = arg->GetNextChildElemenet()) kids.push_back(c);
  EXPECT_EQ(kids, (std::vector<KtNat32>{18, 70, 69, 68}));
  EXPECT_EQ(KsKSAInterpreterGet(65)->GetFirstChildElemenet(), 64u);
  EXPECT_EQ(KsKSAInterpreterGet(64)->GetFirstChildElemenet(), 67u);
  // The element-to-object map: first matches.
  EXPECT_EQ(ks_la_get_lob_from_tag(4), 4u) << "never 8";
  // The two directions are not inverses of each other. Element 4 leads to object 4, yet object 8
  // leads back to element 4, because each search stops at its first match.
  EXPECT_EQ(ks_la_get_tag_from_lob(8), 4);
  EXPECT_EQ(ks_la_get_tag_from_lob(6), 17);
  EXPECT_EQ(ks_la_get_tag_from_lob(0x1000020), 96) << "on the low 24 bits";
  // An object id without a row gives -1, while an element id without one gives 0, as the last
  // check shows. Callers must test for a different value in each direction.
  EXPECT_EQ(ks_la_get_tag_from_lob(0x170001), -1);
  // Mapping a pair at run time makes it visible to the same lookup that has just failed.
  ASSERT_EQ(KsKSAMapTAG2LOB(0x17000A, 0x170001), 0u);
  EXPECT_EQ(ks_la_get_tag_from_lob(0x170001), 0x17000A);
  EXPECT_EQ(ks_la_get_lob_from_tag(0x0A0001), 0u);
}

/* ---- attribute sets --------------------------------------------------------------------------------------------- */

TEST_F(Elements, AttributeValuesAreGivenOrLentAndTakenOrLeft) {
  KcTagAttributes *a = KsKSACreateAttributes();
  char *given = KsStringNew("given");
  _data g = ki::data_string(given);
  // The last argument decides ownership: with 1 the set takes the string over and frees it later,
  // with 0 it only borrows it. A string given away has to come from KsStringNew, not from a
  // std::string.
  ASSERT_EQ(KsKSAAttributeAdd(a, 1, &g, 1), 0u);
  std::string lent_text = "lent";
  _data l = ki::data_string(lent_text.data());
  ASSERT_EQ(KsKSAAttributeAdd(a, 2, &l, 0), 0u);
  // The refused add offers ownership of a buffer that belongs to a std::string. A refused value
  // has to stay with the caller, since freeing this one would corrupt memory.
  EXPECT_EQ(KsKSAAttributeAdd(a, 2, &l, 1), 2u) << "a second value of attribute 2";
  EXPECT_EQ(KsKSAAttributeAdd(nullptr, 3, &l, 0), 2u);
  char *taken = KsStringNew("taken");
  _data t = ki::data_string(taken);
  ASSERT_EQ(KsKSAAttributeAdd(a, 3, &t, 1), 0u);
  // The last argument 0 moves ownership of the string to the caller, who must then free it; 1, as
  // used for attribute 1 below, leaves it with the set.
  _data *got = KsKSAAttributeGet(a, 3, 0);  // the caller takes the string
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->value.string, taken);
  EXPECT_STREQ(KsKSAAttributeGet(a, 1, 1)->value.string, "given");
  EXPECT_EQ(KsKSAAttributeGet(a, 9, 1), nullptr);
  EXPECT_EQ(KsKSADestroyAttributes(a), 0u);  // frees "given", not "lent" nor "taken"
  // Reading the string after the set is gone shows that the set no longer counted it as its own.
  EXPECT_STREQ(taken, "taken");
  KiDeallocate(taken);
  // A transfer moves what the target does not have.
  KcTagAttributes *x = KsKSACreateAttributes(), *y = KsKSACreateAttributes();
  _data one = ki::data_int32(1), two = ki::data_int32(2);
  KsKSAAttributeAdd(x, 1, &one, 0);
  KsKSAAttributeAdd(x, 2, &two, 0);
  KsKSAAttributeAdd(y, 2, &one, 0);
  // Status 2 reports the clash, but the rest still moves. Attribute 1 goes to y, attribute 2 stays
  // in x, and y keeps its own value 1 instead of taking the 2.
  EXPECT_EQ(y->Transfer(x), 2u) << "attribute 2 is there";
  EXPECT_EQ(y->count(), 2u);
  EXPECT_EQ(x->count(), 1u);
  EXPECT_EQ(y->GetValue(2, 0)->value.int32, 1);
  EXPECT_EQ(y->Transfer(nullptr), 0x20000012u);
  KsKSADestroyAttributes(x);
  KsKSADestroyAttributes(y);
}

TEST_F(Elements, ValuesMovedBetweenSetsTakeWhatTheyOwnAlong) {
  KcTagAttributes *from = KsKSACreateAttributes(), *to = KsKSACreateAttributes();
  // Ten owned strings, so that a transfer which moved the values but left the ownership behind
  // would show: destroying the source would free the text the target still points to.
  for (KtNat32 id = 1; id <= 10; ++id) {
    _data v = ki::data_string(KsStringNew(std::to_string(id).c_str()));
    ASSERT_EQ(KsKSAAttributeAdd(from, id, &v, 1), 0u);
  }
  _data mine = ki::data_int32(-1);
  KsKSAAttributeAdd(to, 3, &mine, 0);
  EXPECT_EQ(to->Transfer(from), 2u) << "attribute 3 is there already";
  // Nine of the ten values moved. The string for attribute 3 stays behind with its owner and is
  // freed together with the source set.
  EXPECT_EQ(from->count(), 1u);
  EXPECT_EQ(KsKSADestroyAttributes(from), 0u);
  ASSERT_EQ(to->count(), 10u);
  for (KtNat32 id = 1; id <= 10; ++id) {
    // Attribute 3 holds the target's own int32, so reading it as a string pointer would be wrong.
    if (id != 3) {
      EXPECT_EQ(std::string(to->GetValue(id, 0)->value.string), std::to_string(id));
    }
  }
  // A deep copy of every value, then a move of the unknown ones only.
  TagScope scope{KsKSAInterpreterGet(kNode), nullptr};
  KcTagAttributes *copy = KsKSACreateAttributes();
  // With flags 0 every value is copied with storage of its own, which the differing string
  // addresses show. Both sets can then be destroyed in either order.
  EXPECT_EQ(copy->MoveUnknown(scope, to, 0), 0u);
  EXPECT_EQ(copy->count(), 10u);
  EXPECT_NE(copy->GetValue(1, 0)->value.string, to->GetValue(1, 0)->value.string);
  KcTagAttributes *moved = KsKSACreateAttributes();
  // Flags 0x03 restrict the move to values whose declaration is marked unknown. Ids 4 to 10 have
  // no declaration in the node at all, and that does not count as unknown either.
  EXPECT_EQ(moved->MoveUnknown(scope, copy, 0x03), 0u);
  EXPECT_EQ(moved->count(), 0u) << "none of the node's declarations is marked unknown";
  for (KcTagAttributes *a : {to, copy, moved}) KsKSADestroyAttributes(a);
}

/* ---- attribute lists and definitions in the file -------------------------------------------------------------------- */

// The stream bytes of the first page of an archive (plain pages).
Bytes first_page(const Bytes &b) {
  // Lengths are four bytes, high byte first. With h = 10 and d = 40, d itself is read at 19, the
  // definitions start at 23, the page header at 63, its fill count is at 67 and the stream at 71.
  const KtNat32 h = be(b, 5), d = be(b, 9 + h);
  const size_t base = 13 + h + d;
  const KtNat32 fill = be(b, base + 4);
  return Bytes(b.begin() + long(base + 8), b.begin() + long(base + 8 + fill));
}

// The definitions block without its length. It lies ahead of the pages, so the page flags need not
// be cleared before looking at it.
Bytes definitions(const Bytes &b) {
  const KtNat32 h = be(b, 5), d = be(b, 9 + h);
  return Bytes(b.begin() + long(13 + h), b.begin() + long(13 + h + d));
}

bool contains(const Bytes &hay, const Bytes &needle) {
  // A plain byte search that ignores element boundaries, so the needles have to be long or
  // distinctive enough not to match by accident.
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

TEST_F(Elements, FormatFlagsChooseOneOrFourBytesForIdsAndTypes) {
  // Page flags 0 give plain pages, so the element bytes can be searched for directly in the
  // archive.
  ASSERT_EQ(set_control(KI_CTL_KSA_PAGER_FLAGS, KI_TYPE_BITFIELD, 0), 0u);
  // 0x04 makes attribute ids one byte wide, 0x02 does the same for the types in the definitions,
  // and 0x10 adds names. No value here sets 0x04 without 0x02, so one switch is enough for the
  // page bytes below.
  for (KtNat32 flags : {0x2Eu, 0u, 0x10u}) {
    ASSERT_EQ(set_control(KI_CTL_KSA_FORMAT_FLAGS, KI_TYPE_BITFIELD, flags), 0u);
    Node *n = make_node(9);
    n->any = ki::data_float(1.0f);
    KcDataSource *s = KsKSACreateDataSourceMemory(0);
    ASSERT_EQ(write_archive(s, {n}, 0), 0u);
    const Bytes b = contents(s);
    const Bytes page = first_page(b), defs = definitions(b);
    const bool narrow = flags & 0x04;
    // The type of attribute 1 is fixed by its declaration, so only the id and the value are
    // stored: 01 00 00 00 09 in the narrow form, with four bytes for the id in the wide one.
    Bytes value = narrow ? Bytes{1} : be_bytes({1});
    for (unsigned char c : be_bytes({9})) value.push_back(c);
    // This attribute is declared without a type, so the type has to travel with each value,
    // between the id and the data.
    Bytes any = narrow ? Bytes{3, 3} : be_bytes({3, 3});  // attribute 3 of type 3, KtFloat
    // 0x3F800000 is 1.0 as a 32-bit IEEE float.
    for (unsigned char c : be_bytes({0x3F800000})) any.push_back(c);
    EXPECT_TRUE(contains(page, value)) << std::hex << flags;
    EXPECT_TRUE(contains(page, any)) << std::hex << flags;
    // The end mark has the width of an id, which is why no attribute may use 255.
    const Bytes end_of_attributes = narrow ? Bytes{0xFF} : be_bytes({0xFFFFFFFF});
    EXPECT_TRUE(contains(page, cat_bytes(any, end_of_attributes))) << std::hex << flags;
    // The definition of "Node": id, version, the name with flag 0x10, then each
    // declaration in table order (1, 2, 3) with its type, and the end of the list.
    Bytes def = be_bytes({kNode, kNodeVersion});
    if (flags & 0x10) def = cat_bytes(def, cat_bytes(be_bytes({4}), {'N', 'o', 'd', 'e'}));
    // Appends to def through the reference it captured, so the order of the calls below is the
    // expected order in the file. The name, when present, is a four-byte length and the letters
    // without a terminator.
    auto entry = [&](KtNat32 id, const char *name, KtNat32 type) {
      def = cat_bytes(def, narrow ? Bytes{KtNat8(id)} : be_bytes({id}));
      if (flags & 0x10) def = cat_bytes(def, cat_bytes(be_bytes({KtNat32(std::strlen(name))}), Bytes(name, name + std::strlen(name))));
      def = cat_bytes(def, (flags & 0x02) ? Bytes{KtNat8(type)} : be_bytes({type}));
    };
    entry(1, "value", 1);
    entry(2, "text", 10);
    entry(3, "any", 0);
    def = cat_bytes(def, end_of_attributes);
    EXPECT_TRUE(contains(defs, def)) << std::hex << flags;
    EXPECT_EQ(be(defs, 0), flags) << "the format flags";
    // The block ends with a four-byte mark in both widths, unlike the attribute lists inside it,
    // whose end mark shrinks to one byte.
    EXPECT_EQ(Bytes(defs.end() - 4, defs.end()), be_bytes({0xFFFFFFFF}));
    _KtKSAObject root{};
    ASSERT_EQ(KsKSARead(s, &root), 0u);
    auto kids = take_children(root);
    ASSERT_EQ(kids.size(), 1u);
    const Node *r = static_cast<Node *>(kids[0]->data);
    EXPECT_EQ(r->value, 9);
    EXPECT_EQ(r->any.type, KtType(KI_TYPE_FLOAT));
    EXPECT_EQ(r->any.value.flt, 1.0f);
    // Every check on r must come before this line, because the node belongs to the record being
    // destroyed.
    destroy_records(kids);
    KiKSAObjectDestroy(&root);
    KsKSADestroyDataSource(s);
    release(n);
  }
}

TEST_F(Elements, OldKindsAreDefinedOnlyForTheirUnknownParts) {
  KcTagIntBase *old = KsKSAInterpreterDeclare(0x0A0400, "Old", 0x07030300, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr);
  KsKSAInterpreterDeclareAttribute(old, 1, "a", KI_TYPE_INT32);
  KcTagIntBase *marked = KsKSAInterpreterDeclare(0x0A0401, "Marked", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr);
  KsKSAInterpreterDeclareAttribute(marked, 1, "a", KI_TYPE_INT32);
  auto *u = new KcTagArg(2, "b", KI_TYPE_FLOAT);
  // The mark is set before the argument joins the interpreter. This gives a kind with one known
  // and one unknown attribute, the case in which the sparse form must list a part of it.
  u->unknown = 1;
  marked->AddElementCheck(u);
  // The two values differ in bit 0x20 alone. Both keep 0x02 and 0x04, so ids and types take one
  // byte in either round.
  for (KtNat32 flags : {0x2Eu, 0x0Eu}) {
    ASSERT_EQ(set_control(KI_CTL_KSA_FORMAT_FLAGS, KI_TYPE_BITFIELD, flags), 0u);
    KcDataSource *s = KsKSACreateDataSourceMemory(0);
    // Even an archive with no objects carries the definitions: they follow from the declared
    // kinds, not from the kinds used in the file.
    ASSERT_EQ(write_archive(s, {}), 0u);
    const Bytes defs = definitions(contents(s));
    const bool sparse = flags & 0x20;
    EXPECT_EQ(contains(defs, be_bytes({0x0A0400, 0x07030300})), !sparse) << "listed whole only without 0x20";
    // Id 2 with type 3 is the unknown attribute and appears in both forms. The pair 1, 1 for the
    // known attribute appears only in the full listing.
    EXPECT_TRUE(contains(defs, cat_bytes(be_bytes({0x0A0401, 0}), sparse ? Bytes{2, 3, 0xFF} : Bytes{1, 1, 2, 3, 0xFF})));
    EXPECT_TRUE(contains(defs, be_bytes({kNode, kNodeVersion}))) << "newer kinds are listed whole";
    EXPECT_EQ(contains(defs, be_bytes({1, 0})), !sparse) << "KtInt32";
    KsKSADestroyDataSource(s);
  }
}

TEST_F(Elements, ValuesTheFileCouldNotReadBackAreRefused) {
  KcDataSource *s = KsKSACreateDataSourceMemory(0);
  KcBinWriter w(s);
  ASSERT_EQ(w.InitWrite(nullptr), 0u);
  KcTagAttributes *a = KsKSACreateAttributes();
  _data f = ki::data_float(1.5f);
  KsKSAAttributeAdd(a, 2, &f, 0);  // "text" is a string
  // The test is on one bit, so other bits may be set in the status as well. A refused element
  // leaves the writer usable, as the accepted enum further down shows.
  EXPECT_EQ(w.SAX2StartElement(kNode, a) & 2u, 2u);
  KsKSADestroyAttributes(a);
  a = KsKSACreateAttributes();
  KsKSAAttributeAdd(a, 9, &f, 0);  // not declared
  EXPECT_EQ(w.SAX2StartElement(kNode, a) & 2u, 2u);
  KsKSADestroyAttributes(a);
  _data e = ki::data_nat32(4);
  // Only the type label changes, the four value bytes stay as they are. That is why an enum passes
  // for the int32 that the node declares as attribute 1.
  e.type = KI_TYPE_ENUM;
  a = KsKSACreateAttributes();
  KsKSAAttributeAdd(a, 1, &e, 0);  // an enum has the bytes of an int32
  EXPECT_EQ(w.SAX2StartElement(kNode, a), 0u);
  KsKSADestroyAttributes(a);
  EXPECT_EQ(w.SAX2StartElement(0x0A0999, nullptr), 0x20000012u) << "a kind without interpreter";
  KsKSADestroyDataSource(s);
}

/* ---- shared objects ------------------------------------------------------------------------------------------------ */

// The pointer indexes in a page stream of nodes (headers with bit 24).
std::vector<KtNat32> indexes(const Bytes &page) {
  std::vector<KtNat32> out;
  // Tries every byte offset instead of parsing the stream. A match is four bytes of header, then
  // one group byte, then the index, so the index is read at offset 5 and nine bytes must be left.
  for (size_t i = 0; i + 9 <= page.size(); ++i)
    if (be(page, i) == (kNode | la::kHasIndex)) out.push_back(be(page, i + 5));
  return out;
}

TEST_F(Elements, ASharedObjectIsWrittenOnceAndThenAsABareHeader) {
  ASSERT_EQ(set_control(KI_CTL_KSA_PAGER_FLAGS, KI_TYPE_BITFIELD, 0), 0u);
  Node *top = make_node(1, "top");
  Node *shared = make_node(2, "shared");
  top->kids = {shared, shared, shared};
  // The count has to equal the number of places that hold the node, here three entries of one
  // list, so that releasing the top node frees it exactly once.
  shared->refs = 3;
  KcDataSource *s = KsKSACreateDataSourceMemory(0);
  ASSERT_EQ(write_archive(s, {top}), 0u);
  const Bytes page = first_page(contents(s));
  const std::vector<KtNat32> idx = indexes(page);
  // Top gets index 2 and the shared node 3. The first 3 marks the full element, the other two are
  // references to it.
  EXPECT_EQ(idx, (std::vector<KtNat32>{2, 3, 3, 3})) << "top, shared in full, then two references";
  for (KtNat32 i : idx) EXPECT_NE(i, 1u) << "index 1 stands for the null object only";
  // A bare reference is its header alone: header, group, index, and the next element.
  const Bytes bare = cat_bytes(cat_bytes(be_bytes({kNode | la::kHasIndex}), {0}), be_bytes({3, kNode | la::kHasIndex}));
  EXPECT_TRUE(contains(page, bare));
  // The letter s occurs in "shared" but not in "top", so counting it counts how often the shared
  // text was stored.
  EXPECT_EQ(std::count(page.begin(), page.end(), 's'), 1) << "the text is stored once";
  _KtKSAObject root{};
  ASSERT_EQ(KsKSARead(s, &root), 0u);
  auto kids = take_children(root);
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(kids[0]->flags, KI_KSA_RECORD_MAPPED) << "entered under its index";
  const Node *r = static_cast<Node *>(kids[0]->data);
  ASSERT_EQ(r->kids.size(), 3u);
  // The same pointer, not merely equal contents: reading restores the sharing instead of making
  // three copies.
  EXPECT_EQ(r->kids[0], r->kids[1]);
  EXPECT_EQ(r->kids[1], r->kids[2]);
  // Another module's generator is called only for the object met again: the
  // source keeps no reference of its own.
  EXPECT_EQ(r->kids[0]->refs, 3) << "two references made by the reference generator";
  KiKSAObjectDestroy(&root);
  KsKSADestroyDataSource(s);
  // If the source had kept a reference, destroying it would have lowered the count below 3.
  EXPECT_EQ(r->kids[0]->refs, 3) << "the source held none";
  destroy_records(kids);
  // With no references every occurrence is written in full.
  ASSERT_EQ(set_control(KI_CTL_KSA_NO_REFERENCES, KI_TYPE_BOOLEAN, 1), 0u);
  s = KsKSACreateDataSourceMemory(0);
  ASSERT_EQ(write_archive(s, {top}), 0u);
  const Bytes full = first_page(contents(s));
  EXPECT_TRUE(indexes(full).empty());
  // Each of the three occurrences now carries its own text, and none has an index that could be
  // referred to.
  EXPECT_EQ(std::count(full.begin(), full.end(), 's'), 3);
  KsKSADestroyDataSource(s);
  release(top);
}

// Passes a failure on without touching the children. Returning 0 without handing over an object
// makes the element yield nothing, which the holder test relies on.
KtStatus record_kinds(KcTagStackElement *e, KtNat32 status, std::vector<KtNat32> *flags) {
  if (KI_FAILED(status)) return status;
  KtGenericReference ring = KsKSAReadStackGetSubElements(e);
  // The children form a ring whose handle is the last one, so the walk starts at ring->next. The
  // end test comes after the push; testing first would drop the last child, or the only one, whose
  // next is itself. A null handle means there are no children.
  if (ring)
    for (KtGenericReference p = ring->next;; p = p->next) {
      flags->push_back(static_cast<_KtKSAObject *>(p->datum)->flags);
      if (p == ring) break;
    }
  return 0;
}

// The read callback gets no pointer for test data, so its findings go through this global. It must
// be cleared before each read that checks it.
std::vector<KtNat32> g_flags;
KtStatus holder_read(KcTagStackElement *e, KtNat32 status) { return record_kinds(e, status, &g_flags); }
// Starts the element but does not end it; the caller of the write function does that once the
// children are written. Statuses are joined with |, so a later success cannot hide an earlier
// failure.
KtStatus holder_write(KcWriter *w, void *object, KcTagAttributes *a) {
  KtStatus st = KsKSAWriteStartElement(w, 0x0A0500, a);
  for (Node *n : *static_cast<std::vector<Node *> *>(object))
    st |= KsKSAInterpreterWrite(kNode | KI_KSA_WRITE_REFERENCE, w, 0, 0, n);
  return st;
}

TEST_F(Elements, AnObjectReadOnceAndReferredToTwiceGivesOneMappedAndTwoSharedRecords) {
  KsKSAInterpreterDeclare(0x0A0500, "Holder", 0, nullptr, holder_read, holder_write, nullptr, nullptr, nullptr, nullptr);
  Node *n = make_node(4);
  n->refs = 3;
  std::vector<Node *> three = {n, n, n};
  KcDataSource *s = KsKSACreateDataSourceMemory(0);
  _KtKSAObject holder{0x0A0500, &three, 0, 0};
  ASSERT_EQ(KsKSAWrite(s, &holder, 0), 0u);
  _KtKSAObject r{};
  g_flags.clear();
  ASSERT_EQ(KsKSARead(s, &r), 0u);
  // All three records carry bit 0x2. The two met as references carry bit 0x1 too, so a read
  // function can tell them from the first.
  EXPECT_EQ(g_flags, (std::vector<KtNat32>{0x2, 0x3, 0x3}));
  EXPECT_EQ(r.id, 0xFFFFFFFFu) << "the holder returned nothing";
  EXPECT_EQ(r.data, nullptr);
  KsKSADestroyDataSource(s);  // the unused records went with the element
  // The count was set to 3 by hand above, so it takes three releases to free the node.
  release(n);
  release(n);
  release(n);
}

// Holders of shared objects that keep nothing: what each saw of its children.
constexpr KtNat32 kSeer = 0x0A0D00, kPlain = 0x0A0D01;  // kPlain: referenceable, counts no references
// The children are untyped because the cases use both nodes and plain integers; kind tells the
// writer what they all are.
struct Seer {
  KtNat32 kind;
  std::vector<void *> kids;
};
std::vector<std::vector<KtInt32>> g_seen;
KtStatus seer_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  std::vector<KtInt32> values;
  if (KtGenericReference ring = KsKSAReadStackGetSubElements(e))
    for (KtGenericReference p = ring->next;; p = p->next) {
      auto *r = static_cast<_KtKSAObject *>(p->datum);
      // A reference that could not be resolved arrives as a record without data and adds no value.
      // The id decides the cast, as a node keeps its value in a field while the other kind is the
      // integer itself.
      if (r->data) values.push_back(r->id == kNode ? static_cast<Node *>(r->data)->value : *static_cast<KtInt32 *>(r->data));
      if (p == ring) break;
    }
  // Pushed even when empty, so that the outer list has one entry for each holder in the order they
  // end. An empty entry is the result expected of the second holder.
  g_seen.push_back(values);
  return 0;
}
KtStatus seer_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *seer = static_cast<Seer *>(object);
  KtStatus st = KsKSAWriteStartElement(w, kSeer, a);
  for (void *k : seer->kids) st |= KsKSAInterpreterWrite(seer->kind | KI_KSA_WRITE_REFERENCE, w, 0, 0, k);
  return st;
}
// The value is lent with flag 0: an int32 owns no memory, so there is nothing to hand over.
KtStatus plain_write(KcWriter *w, void *object, KcTagAttributes *a) {
  _data v = ki::data_int32(*static_cast<KtInt32 *>(object));
  KtStatus st = KsKSAAttributeAdd(a, 0, &v, 0);
  return st | KsKSAWriteStartElement(w, kPlain, a);
}

TEST_F(Elements, AnotherModulesObjectDroppedByItsHolderIsNotHandedOutAgain) {
  KsKSAInterpreterDeclare(kSeer, "Seer", 0, nullptr, seer_read, seer_write, nullptr, nullptr, nullptr, nullptr);
  KcTagIntBase *plain = KsKSAInterpreterDeclare(kPlain | KI_KSA_REFERENCEABLE, "Plain", 0, nullptr, leaf_read,
                                                plain_write, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(KsKSAInterpreterDeclareAttribute(plain, 0, nullptr, KI_TYPE_INT32), 0u);
  Node *n = make_node(4);
  KtInt32 five = 5;
  // The first seer holds the object in full and drops it when it ends; the second
  // refers to it. The source holds no reference to another module's objects,
  // counted or not: once dropped they are forgotten, and the reference to them
  // gives nothing rather than a freed object.
  const struct {
    KtNat32 kind;
    void *object;
    std::vector<std::vector<KtInt32>> seen;
  } cases[] = {{kNode, n, {{4}, {}}}, {kPlain, &five, {{5}, {}}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(hex(c.kind));
    // The holder's children are written as references but the holder itself is not. Both copies of
    // the holder are therefore full elements, and only the object inside the second one is a bare
    // reference.
    Seer seer{c.kind, {c.object}};
    KcDataSource *s = KsKSACreateDataSourceMemory(0);
    KcObjectWriter w;
    ASSERT_EQ(w.Open(s), 0u);
    ASSERT_EQ(w.WriteRootStart(), 0u);
    ASSERT_EQ(w.Write(&seer, kSeer, 0, nullptr), 0u);
    ASSERT_EQ(w.Write(&seer, kSeer, 0, nullptr), 0u);
    ASSERT_EQ(w.WriteRootEnd(), 0u);
    ASSERT_EQ(w.Close(), 0u);
    g_seen.clear();
    _KtKSAObject root{};
    // Only failure is ruled out, not every non-zero status, because one reference in this archive
    // cannot be resolved.
    EXPECT_EQ(KI_FAILED(KsKSARead(s, &root)), 0u);
    EXPECT_EQ(g_seen, c.seen);
    KiKSAObjectDestroy(&root);
    KsKSADestroyDataSource(s);
  }
  release(n);
}

TEST_F(Elements, AnInterpretersOwnWriteNeverWritesAReference) {
  ASSERT_EQ(set_control(KI_CTL_KSA_PAGER_FLAGS, KI_TYPE_BITFIELD, 0), 0u);
  Node *n = make_node(6);
  KcDataSource *s = KsKSACreateDataSourceMemory(0);
  KcObjectWriter w;
  ASSERT_EQ(w.Open(s), 0u);
  ASSERT_EQ(w.WriteRootStart(), 0u);
  // The node kind is referenceable and the same object is written twice, which would normally give
  // an index and a reference. Called on the interpreter directly, both writes are full elements
  // without an index.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(KsKSAInterpreterObjWrite(KsKSAInterpreterGet(kNode), w.writer, 0, 0, n), 0u);
  ASSERT_EQ(w.WriteRootEnd(), 0u);
  ASSERT_EQ(w.Close(), 0u);
  EXPECT_TRUE(indexes(first_page(contents(s))).empty());
  EXPECT_EQ(KsKSAInterpreterObjWrite(nullptr, nullptr, 0, 0, n), 0x20000012u);
  KsKSADestroyDataSource(s);
  release(n);
}

TEST_F(Elements, AReferenceNamesTheKindOfWhatItRefersTo) {
  ASSERT_EQ(set_control(KI_CTL_KSA_PAGER_FLAGS, KI_TYPE_BITFIELD, 0), 0u);
  // Declared without the referenceable flag, so its class is 0, the same as the leaf's. The reader
  // therefore cannot tell the two kinds apart by class and has to compare the kind itself.
  KsKSAInterpreterDeclare(0x0A0C00, "Other", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  KtInt32 v = 12;
  KcDataSource *s = KsKSACreateDataSourceMemory(0);
  KcObjectWriter w;
  ASSERT_EQ(w.Open(s), 0u);
  ASSERT_EQ(w.WriteRootStart(), 0u);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(w.Write(&v, kLeaf | KI_KSA_WRITE_REFERENCE, 0, nullptr), 0u);
  ASSERT_EQ(w.WriteRootEnd(), 0u);
  ASSERT_EQ(w.Close(), 0u);
  // The bytes are copied out before the source goes, so the same archive can be read once as
  // written and once changed.
  Bytes b = contents(s);
  KsKSADestroyDataSource(s);
  _KtKSAObject root{};
  s = source_of(b);
  ASSERT_EQ(KsKSARead(s, &root), 0u);
  std::vector<_KtKSAObject *> kids = take_children(root);
  ASSERT_EQ(kids.size(), 2u) << "the leaf and a reference to it";
  EXPECT_EQ(kids[0]->data, kids[1]->data);
  // Leaf values are not counted, and both records point to one integer. Without clearing one
  // pointer, destroying the records would free it twice.
  kids[1]->data = nullptr;  // the reference shares the leaf's value
  destroy_records(kids);
  KiKSAObjectDestroy(&root);
  KsKSADestroyDataSource(s);
  // The bare reference made to name another kind of the same reference class.
  const Bytes leaf = be_bytes({kLeaf | la::kHasIndex});
  // The second search starts one byte after the first match, or it would find the same header
  // again. The first match is the leaf in full, the second the reference.
  auto second = std::search(std::search(b.begin(), b.end(), leaf.begin(), leaf.end()) + 1, b.end(), leaf.begin(), leaf.end());
  ASSERT_NE(second, b.end());
  const Bytes other = be_bytes({0x0A0C00 | la::kHasIndex});
  // Both headers are four bytes, so the overwrite leaves the lengths stored in the archive
  // correct.
  std::copy(other.begin(), other.end(), second);
  s = source_of(b);
  // The root is reused, and its children are still taken and destroyed after the error, so
  // whatever was read before it is released.
  EXPECT_EQ(KsKSARead(s, &root), 2u);
  kids = take_children(root);
  destroy_records(kids);
  KiKSAObjectDestroy(&root);
  KsKSADestroyDataSource(s);
}

/* ---- null objects ------------------------------------------------------------------------------------------------------ */

KtStatus nullable_write(KcWriter *w, void *object, KcTagAttributes *a) {
  // Fails for a real object, so a status of 0 from the write further down proves that the function
  // was called with null.
  if (object) return 2;
  return KsKSAWriteStartElement(w, 0x0A0600, a);
}

TEST_F(Elements, ANullObjectIsWrittenAsANullElementNamingItsKind) {
  ASSERT_EQ(set_control(KI_CTL_KSA_PAGER_FLAGS, KI_TYPE_BITFIELD, 0), 0u);
  KsKSAInterpreterDeclare(0x0A0600, "Nullable", 0, nullptr, nullptr, nullable_write, nullptr, nullptr, nullptr, nullptr);
  Node *top = make_node(1);
  top->kids = {nullptr};
  KcDataSource *s = KsKSACreateDataSourceMemory(0);
  ASSERT_EQ(write_archive(s, {top}), 0u);
  // In the bytes expected next, the 0 after the header is the group and the 1 the attribute id. Of
  // the five 0xFF bytes the first ends the one-byte attribute list and the other four end the
  // element.
  const Bytes page = first_page(contents(s));
  // "Null" with attribute 1 "tag" holding the kind, then the ends.
  EXPECT_TRUE(contains(page, cat_bytes(cat_bytes(be_bytes({KI_KSA_ID_NULL}), {0, 1}),
                                       cat_bytes(be_bytes({kNode}), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}))));
  _KtKSAObject root{};
  ASSERT_EQ(KsKSARead(s, &root), 0u);
  auto kids = take_children(root);
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_TRUE(static_cast<Node *>(kids[0]->data)->kids.empty()) << "a child record of kind Node with no object";
  destroy_records(kids);
  KiKSAObjectDestroy(&root);
  KsKSADestroyDataSource(s);
  release(top);
  // Writing through the write function even when the object is null.
  s = KsKSACreateDataSourceMemory(0);
  KcObjectWriter w;
  ASSERT_EQ(w.Open(s), 0u);
  // Without KI_KSA_WRITE_NULL a null object becomes a "Null" element and the kind's write function
  // is not asked. No root is written here, so the element is the very first thing in the page.
  EXPECT_EQ(w.Write(nullptr, 0x0A0600 | KI_KSA_WRITE_NULL, 0, nullptr), 0u);
  ASSERT_EQ(w.Close(), 0u);
  const Bytes b = first_page(contents(s));
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), be_bytes({0x0A0600})) << "the write function's element";
  KsKSADestroyDataSource(s);
}

TEST_F(Elements, ANullElementWithoutItsTagFailsItsParent) {
  Node *top = make_node(1);
  KcDataSource *s = KsKSACreateDataSourceMemory(0);
  // The elements are written by hand, since the normal path names the kind in a "Null" element by
  // itself. Three starts, for the root, the node and the null, need three ends in turn.
  KcBinWriter w(s);
  ASSERT_EQ(w.InitWrite(nullptr), 0u);
  w.SAX2StartElement(KI_KSA_ID_ROOT, nullptr);
  KcTagAttributes *a = KsKSACreateAttributes();
  _data v = ki::data_int32(1);
  KsKSAAttributeAdd(a, 1, &v, 0);
  w.SAX2StartElement(kNode, a);
  w.SAX2StartElement(KI_KSA_ID_NULL, nullptr);
  w.SAX2EndElement(KI_KSA_END);
  w.SAX2EndElement(KI_KSA_END);
  w.SAX2EndElement(KI_KSA_END);
  ASSERT_EQ(w.FinalizeWrite(), 0u);
  KsKSADestroyAttributes(a);
  _KtKSAObject root{};
  // The read as a whole still succeeds: the failure goes up from the null element to the node, and
  // the root simply ends up without a child.
  ASSERT_EQ(KsKSARead(s, &root), 0u);
  auto kids = take_children(root);
  EXPECT_TRUE(kids.empty()) << "the node saw its child fail and failed in turn";
  destroy_records(kids);
  KiKSAObjectDestroy(&root);
  KsKSADestroyDataSource(s);
  release(top);
}

/* ---- the events of the binary reader ---------------------------------------------------------------------------- */

// Records the events a reader delivers.
struct Recorder : KcElementHandler {
  std::vector<std::string> log;
  KcDataSource *ds = nullptr;
  KcDataSourceAddress *after_root = nullptr;
  // The recorder owns the address taken after the root. Copying a recorder that holds one would
  // free it twice, so it is passed by pointer.
  ~Recorder() override { delete after_root; }
  KtStatus SAX2StartElement(KtNat32 h, KcTagAttributes *a) override {
    log.push_back("start " + hex(h) + " " + std::to_string(a ? a->count() : 0));
    // The masked id is compared because the header may carry flag bits. The address is taken once;
    // a second root would otherwise leak the first one.
    if ((h & la::kIdMask) == KI_KSA_ID_ROOT && !after_root) after_root = ds->GetCurrentAddress();
    // The handler owns the attribute set it is given, so the set is counted first and then
    // deleted. It may be null.
    delete a;
    return 0;
  }
  KtStatus SAX2EndElement(KtNat32 e) override {
    log.push_back("end " + hex(e));
    return 0;
  }
  KtStatus SAX2SystemAttributes(KsSystemAttributes &s) override {
    log.push_back("system " + hex(s.element_id) + " group " + std::to_string(s.group) + " key " + hex(s.key));
    return 0;
  }
  KtStatus AddChild(void *, KtNat32 id, KsSystemAttributes &, int) override {
    log.push_back("child " + hex(id));
    return 0;
  }
  KtStatus AddIdxToPointerMap(void *, KtNat32 index, KtNat32 klass, KcDataSource *) override {
    log.push_back("index " + std::to_string(index) + " class " + std::to_string(klass));
    return 0;
  }
};

// Reads from the beginning each time, so one source can be used for several runs. Passing keep
// leaves the recorder, including the address after the root, with the caller; otherwise it ends
// here and only the log is copied out.
std::vector<std::string> events(KcDataSource *s, int single, Recorder *keep = nullptr) {
  Recorder local;
  Recorder &r = keep ? *keep : local;
  r.ds = s;
  s->Reset();
  KcBinReader reader(&r, s, nullptr);
  EXPECT_EQ(reader.InitRead(nullptr), 0u);
  EXPECT_EQ(reader.Read(nullptr, single), 0u);
  return r.log;
}

// The extra bit in the header goes with the key. It shows in the log as the 2 in "20A0700", just
// as the index bit shows as the 1 in "10A0001".
KtStatus keyed_write(KcWriter *w, void *, KcTagAttributes *a) { return KsKSAWriteStartElement(w, 0x0A0700 | la::kHasExtra, a); }

TEST_F(Elements, TheReaderDeliversSystemAttributesStartsEndsAndIndexes) {
  KsKSAInterpreterDeclare(0x0A0700, "Keyed", 0, nullptr, nullptr, keyed_write, nullptr, nullptr, nullptr, nullptr);
  Node *top = make_node(1);
  Node *shared = make_node(2);
  top->kids = {shared, shared};
  shared->refs = 2;
  top->leaves = {7};
  KcDataSource *s = KsKSACreateDataSourceMemory(0);
  KcObjectWriter w;
  ASSERT_EQ(w.Open(s), 0u);
  ASSERT_EQ(w.WriteRootStart(), 0u);
  ASSERT_EQ(w.Write(top, kNode | KI_KSA_WRITE_REFERENCE, 0, nullptr), 0u);
  // The object is not used by the write function, but it must not be null, or a "Null" element
  // would be written in place of the keyed one.
  int dummy = 0;
  ASSERT_EQ(KsKSAInterpreterWrite(0x0A0700, w.writer, 9, 0xA1B2C3D4, &dummy), 0u);
  ASSERT_EQ(w.WriteRootEnd(), 0u);
  ASSERT_EQ(w.Close(), 0u);
  char key[16];
  const KtNat32 k = 0xA1B2C3D4;
  std::snprintf(key, sizeof key, "%X", k);
  // For each element the system attributes come first, then its index if it has one, and then the
  // start. The leaf is written ahead of the child nodes and, having been written without a
  // reference request, has no index.
  const std::vector<std::string> expected = {
      "system FFFFFC group 0 key 0", "start FFFFFC 0",
      "system A0001 group 0 key 0",  "index 2 class 1", "start 10A0001 1",
      "system A0002 group 0 key 0",  "start A0002 1",   "end FFFFFFFF",
      "system A0001 group 0 key 0",  "index 3 class 1", "start 10A0001 1", "end FFFFFFFF",
      "system A0001 group 0 key 0",  // the bare reference: no start, no end
      "end FFFFFFFF",
      std::string("system A0700 group 9 key ") + key, "start 20A0700 0", "end FFFFFFFF",
      "end FFFFFFFF"};
  EXPECT_EQ(events(s, 1), expected);
  EXPECT_EQ(events(s, 0), expected) << "the whole stream: the same, ending cleanly";
  KsKSADestroyDataSource(s);
  release(top);
}

TEST_F(Elements, ReadingOneElementStopsAfterItsEnd) {
  Node *a = make_node(1), *b = make_node(2);
  KcDataSource *s = KsKSACreateDataSourceMemory(0);
  KcObjectWriter w;
  ASSERT_EQ(w.Open(s), 0u);
  // No root encloses the two nodes, so each is a top element and takes a read of its own.
  ASSERT_EQ(w.Write(a, kNode, 0, nullptr), 0u);
  ASSERT_EQ(w.Write(b, kNode, 0, nullptr), 0u);
  ASSERT_EQ(w.Close(), 0u);
  _KtKSAObject r{};
  ASSERT_EQ(KsKSARead(s, &r), 0u);
  EXPECT_EQ(r.id, kNode) << "a top element that is not a root reads as one object";
  EXPECT_EQ(static_cast<Node *>(r.data)->value, 1);
  KiKSAObjectDestroy(&r);
  // The source keeps its position between reads. Rewinding here would deliver the first node
  // again.
  ASSERT_EQ(KsKSARead(s, &r), 0u) << "the next read goes on where the first stopped";
  EXPECT_EQ(static_cast<Node *>(r.data)->value, 2);
  KiKSAObjectDestroy(&r);
  KsKSADestroyDataSource(s);
  release(a);
  release(b);
}

TEST_F(Elements, ReadingOneElementThatIsAReferenceStopsAfterIt) {
  Node *a = make_node(1), *b = make_node(2);
  KcDataSource *s = KsKSACreateDataSourceMemory(0);
  KcObjectWriter w;
  ASSERT_EQ(w.Open(s), 0u);
  for (Node *n : {a, a, b}) ASSERT_EQ(w.Write(n, kNode | KI_KSA_WRITE_REFERENCE, 0, nullptr), 0u);
  ASSERT_EQ(w.Close(), 0u);
  // One read per top element. The second is the bare reference to the first, which
  // went to the caller and was not kept: it gives nothing, and the third read
  // still finds the element after it.
  const KtInt32 reads[] = {1, 0, 2};  // 0: no object
  // Taken by reference so that subtracting the array start gives the number of the read for the
  // trace.
  for (const KtInt32 &want : reads) {
    SCOPED_TRACE(&want - reads);
    _KtKSAObject r{};
    // The unresolved reference is not an error: the status is 0 and only the missing data tells
    // the caller.
    EXPECT_EQ(KsKSARead(s, &r), 0u);
    if (want) {
      EXPECT_EQ(r.id, kNode);
      EXPECT_EQ(r.data ? static_cast<Node *>(r.data)->value : 0, want);
    } else {
      EXPECT_EQ(r.data, nullptr);
    }
    KiKSAObjectDestroy(&r);
  }
  KsKSADestroyDataSource(s);
  release(a);
  release(b);
}

// Returns two results: a zero, then the value read.
KtStatus twice_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  // Allocated with KiAllocate, because a result that is accepted is later released by the reader
  // or by whoever destroys the object.
  auto *zero = static_cast<KtInt32 *>(KiAllocate(4));
  if (!zero) return KI_STATUS_NO_MEMORY;
  *zero = 0;
  const KtStatus st = KsKSAReadStackReturn(e, zero);
  // A refused result still belongs to this function and has to be freed here; an accepted one must
  // not be.
  if (st) KiDeallocate(zero);
  return st ? st : leaf_read(e, status);
}
KtStatus twice_write(KcWriter *w, void *object, KcTagAttributes *a) {
  _data v = ki::data_int32(*static_cast<KtInt32 *>(object));
  KtStatus st = KsKSAAttributeAdd(a, 0, &v, 0);
  return st | KsKSAWriteStartElement(w, 0x0A0E00, a);
}

TEST_F(Elements, ASecondResultOfTheOutermostElementReplacesTheFirst) {
  KcTagIntBase *twice = KsKSAInterpreterDeclare(0x0A0E00, "Twice", 0, nullptr, twice_read, twice_write, nullptr,
                                                nullptr, nullptr, nullptr);
  ASSERT_EQ(KsKSAInterpreterDeclareAttribute(twice, 0, nullptr, KI_TYPE_INT32), 0u);
  KtInt32 v = 8;
  KcDataSource *s = KsKSACreateDataSourceMemory(0);
  KcObjectWriter w;
  ASSERT_EQ(w.Open(s), 0u);
  // Written without a root, so the element is outermost and its results go straight to the
  // caller's object, which has room for one. Below a parent they would become child records.
  ASSERT_EQ(w.Write(&v, 0x0A0E00, 0, nullptr), 0u);
  ASSERT_EQ(w.Close(), 0u);
  _KtKSAObject r{};
  ASSERT_EQ(KsKSARead(s, &r), 0u);
  ASSERT_NE(r.data, nullptr);
  EXPECT_EQ(*static_cast<KtInt32 *>(r.data), 8) << "the last result; the ones before it are released";
  KiKSAObjectDestroy(&r);
  KsKSADestroyDataSource(s);
}

TEST_F(Elements, GroupBytesTravelWithTheirElements) {
  ASSERT_EQ(set_control(KI_CTL_KSA_PAGER_FLAGS, KI_TYPE_BITFIELD, 0), 0u);
  KtInt32 v = 5;
  KcDataSource *s = KsKSACreateDataSourceMemory(0);
  KcObjectWriter w;
  ASSERT_EQ(w.Open(s), 0u);
  ASSERT_EQ(w.WriteRootStart(), 0u);
  // 254 fills the top bit of the one-byte group, so a record that kept it as a signed number would
  // give -2 here and not 254.
  ASSERT_EQ(KsKSAInterpreterWrite(kLeaf, w.writer, 254, 0, &v), 0u);
  ASSERT_EQ(w.WriteRootEnd(), 0u);
  ASSERT_EQ(w.Close(), 0u);
  _KtKSAObject root{};
  ASSERT_EQ(KsKSARead(s, &root), 0u);
  auto kids = take_children(root);
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(kids[0]->group, 254);
  EXPECT_EQ(*static_cast<KtInt32 *>(kids[0]->data), 5);
  destroy_records(kids);
  KiKSAObjectDestroy(&root);
  KsKSADestroyDataSource(s);
}

TEST_F(Elements, AttributesNobodyDeclaresStopTheRead) {
  // Set up before the archive is read, so that the message the failing read produces is caught.
  kitest::DiagnosticCapture diagnostics;
  ASSERT_EQ(set_control(KI_CTL_KSA_PAGER_FLAGS, KI_TYPE_BITFIELD, 0), 0u);
  Node *n = make_node(3, "x");
  KcDataSource *s = KsKSACreateDataSourceMemory(0);
  ASSERT_EQ(write_archive(s, {n}), 0u);
  Bytes b = contents(s);
  KsKSADestroyDataSource(s);
  release(n);
  // The text attribute (id 2, then its count 1 and 'x') becomes attribute 9.
  const Bytes text = {2, 0, 0, 0, 1, 'x'};
  // The pattern relies on one-byte attribute ids and a four-byte count. Changing just the id keeps
  // every length as it was, so the unknown attribute is the one thing wrong with the archive.
  auto at = std::search(b.begin(), b.end(), text.begin(), text.end());
  ASSERT_NE(at, b.end());
  *at = 9;
  s = source_of(b);
  _KtKSAObject root{};
  // Without a declaration the reader cannot know the type of attribute 9, nor how many bytes to
  // skip, so the read stops with an error instead of passing over it.
  EXPECT_EQ(KsKSARead(s, &root), 2u);
  EXPECT_TRUE(diagnostics.has(1361));
  KiKSAObjectDestroy(&root);
  KsKSADestroyDataSource(s);
}

}  // namespace
