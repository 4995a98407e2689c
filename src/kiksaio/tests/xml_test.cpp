// The XML form: texts escaped so that every string reads back as written,
// enumerations and bitfields as entity references, shared objects as "_ref" keys,
// the same objects read back as from the binary form, what the parser refuses to
// load, and the DTD and schema made from the tag table (checked with xmllint).

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "ki_diag_capture.h"
#include "kinds_test.h"

namespace {

using namespace latest;

// Each test gets its own kernel and has the node elements declared before its body runs. A failed
// start ends the setup at the assertion, so no node is declared on a kernel that did not come up.
struct Xml : ::testing::Test {
  kindtest::Kernel k;
  void SetUp() override {
    ASSERT_EQ(k.start_status, 0u);
    declare_nodes();
  }
  // Sets the flag back to true after each test, so that a test that changed it does not alter how
  // the next one writes nodes.
  void TearDown() override { write_shared() = true; }
};

std::string text_of(const Bytes &b) { return std::string(b.begin(), b.end()); }

// A memory source of either form holding the bytes.
KcDataSource *text_source(const std::string &t) {
  KcDataSource *s = KsKSACreateDataSourceMemory(1);
  // At least one byte is asked for, so that an empty text still has a block to hand over. The
  // length given to the source below stays the true one, zero in that case.
  void *block = KiAllocate(KtNat32(t.size() ? t.size() : 1));
  std::memcpy(block, t.data(), t.size());
  KsKSADataSourceMemorySetBuffer(s, block, KtNat32(t.size()));
  return s;
}

// Runs a complete write: open, root start, the records in order, root end, close. The statuses are
// ORed together, so the result is zero only if each step returned zero; a mixture of several
// failures is not a code to compare with.
std::string write_xml(const std::vector<_KtKSAObject> &records, KtStatus *status = nullptr) {
  KcDataSource *s = KsKSACreateDataSourceMemory(1);
  KcObjectWriter w;
  KtStatus st = w.Open(s);
  st |= w.WriteRootStart();
  // The id goes through unchanged, so a caller can OR a flag such as KI_KSA_WRITE_REFERENCE into
  // it.
  for (const _KtKSAObject &r : records) st |= w.Write(r.data, r.id, 0, nullptr, r.flags, r.group);
  st |= w.WriteRootEnd();
  st |= w.Close();
  if (status) *status = st;
  // The text is copied out before the source that holds the bytes is destroyed.
  const std::string t = text_of(contents(s));
  KsKSADestroyDataSource(s);
  return t;
}

// Reads a whole document and hands back the root's children, which the caller passes to
// destroy_records. The status is optional, and after a failed read the list may still hold
// records, so it has to be destroyed then too.
std::vector<_KtKSAObject *> read_xml(const std::string &t, KtStatus *status = nullptr) {
  KcDataSource *s = text_source(t);
  _KtKSAObject root{};
  const KtStatus st = KsKSARead(s, &root);
  if (status) *status = st;
  // The children are taken off the root first; destroying the root before that would leave the
  // caller with records that are gone.
  std::vector<_KtKSAObject *> kids = take_children(root);
  KiKSAObjectDestroy(&root);
  KsKSADestroyDataSource(s);
  return kids;
}

// Gives null for a missing record and for one with another id, so the cast is made only on data
// that the id says is a Node.
Node *node_of(_KtKSAObject *r) { return r && r->id == kNode ? static_cast<Node *>(r->data) : nullptr; }

TEST_F(Xml, ATabInAStringIsEscapedAndReadBackInAttributesAndContentsAlike) {
  Node *n = make_node(7, "a\tb");
  const std::string t = write_xml({{kNode, n, 0, 0}});
  // The escape is the character U+00FF, written as a reference, followed by the byte in two
  // hexadecimal digits: a tab is 0x09, hence "&#255;09".
  EXPECT_NE(t.find("text=\"a&#255;09b\""), std::string::npos) << t;
  auto kids = read_xml(t);
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(node_of(kids[0])->text, "a\tb");
  destroy_records(kids);
  release(n);
  // A string as contents: written on one line, read back the same.
  _data s = ki::data_string("x\ty");
  const std::string c = write_xml({{la::kIdString, &s, 0, 0}});
  EXPECT_NE(c.find("<KtString>x&#255;09y</KtString>\n"), std::string::npos) << c;
  kids = read_xml(c);
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_STREQ(static_cast<_data *>(kids[0]->data)->value.string, "x\ty");
  destroy_records(kids);
}

TEST_F(Xml, EveryStringReadsBackAsWritten) {
  // Every byte, line ends, quotes, UTF-8 text, U+00FF itself, and bytes that are
  // not UTF-8 at all.
  std::string all;
  // The loop starts at 1 because the same text also goes through data_string as a C string, which
  // a zero byte would end early.
  for (int b = 1; b < 256; ++b) all.push_back(char(b));
  // U+00FF followed by "41" looks just like the escape of 'A' (0x41), so it reads back only if the
  // escape character is itself escaped. The literals are split because "\xBF41" would be taken as
  // one long hexadecimal escape. The last text has an overlong form, a surrogate, and U+FFFE,
  // which is well-formed UTF-8 but no XML character.
  const std::string texts[] = {all, "line\nend\r\ncarriage\rreturn", "\"quoted\" & 'apostrophes' <tags>",
                               "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xBF" "41 and \xFF" "41",
                               "\xC0\xAF \xED\xA0\x80 \xEF\xBF\xBE"};
  for (const std::string &text : texts) {
    Node *n = make_node(1, text);
    _data s = ki::data_string(text.c_str());
    const std::string t = write_xml({{kNode, n, 0, 0}, {la::kIdString, &s, 0, 0}});
    auto kids = read_xml(t);
    ASSERT_EQ(kids.size(), 2u) << t;
    EXPECT_EQ(node_of(kids[0])->text, text);
    EXPECT_EQ(std::string(static_cast<_data *>(kids[1]->data)->value.string), text);
    destroy_records(kids);
    release(n);
  }
}

TEST_F(Xml, LineEndsInAttributesAndCarriageReturnsAreCharacterReferences) {
  Node *n = make_node(1, "a\nb\rc");
  _data s = ki::data_string("d\ne\rf");
  const std::string t = write_xml({{kNode, n, 0, 0}, {la::kIdString, &s, 0, 0}});
  // An XML parser turns a literal line end in an attribute into a space, so both characters must
  // be references there.
  EXPECT_NE(t.find("text=\"a&#10;b&#13;c\""), std::string::npos) << t;
  // In contents a line feed survives as it is, but a literal carriage return would be read as a
  // line feed, so only that one is a reference.
  EXPECT_NE(t.find(">d\ne&#13;f</KtString>"), std::string::npos) << t;
  release(n);
}

// "Mask" (element 0x0C0001): a bitfield attribute and an enumeration with entries.
constexpr KtNat32 kMask = 0x0C0001;
// The values mask_write puts out. It ignores the object it is given, so a test sets both of these
// before it calls write_xml.
KtNat32 g_mask_bits = 0, g_mask_enum = 0;
// The entry with value 0 gives a name to "no bits set"; the entry with a null name ends the table.
constexpr KtNameValue kBits[] = {{"A", 0x1}, {"B", 0x2}, {"C", 0x4}, {"Z", 0}, {nullptr, 0}};
constexpr KtNameValue kKinds[] = {{"K_ONE", 1}, {"K_TWO", 2}, {nullptr, 0}};

KtStatus mask_write(KcWriter *w, void *, KcTagAttributes *a) {
  _data b = ki::data_bits(g_mask_bits), e = ki::data_nat32(g_mask_enum);
  // The value stays in the 32-bit field; only the type changes, so that it is written as an
  // enumeration and not as a plain number.
  e.type = KI_TYPE_ENUM;
  // The attributes are added first because the start element is written from the finished list.
  KtStatus st = KsKSAAttributeAdd(a, 1, &b, 0) | KsKSAAttributeAdd(a, 2, &e, 0);
  return st | KsKSAWriteStartElement(w, kMask, a);
}

// Turns a Mask element into two 32-bit words, the bits and then the kind, which the tests read by
// index. A failed status is passed on before anything is allocated.
KtStatus mask_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  auto *words = static_cast<KtNat32 *>(KiAllocate(8));
  const _data *b = KsKSAReadStackGetAttribute(e, 1, 1), *k = KsKSAReadStackGetAttribute(e, 2, 1);
  // An absent attribute becomes 0xFFFFFFFF, a value no test writes, so a lost attribute cannot
  // pass for a zero.
  words[0] = b ? b->value.bits : 0xFFFFFFFF;
  words[1] = k ? k->value.nat32 : 0xFFFFFFFF;
  return KsKSAReadStackReturn(e, words);
}

// Returns void because the ASSERT macros leave the function with a plain return. Each enumeration
// is attached after its attribute exists, since it is looked up by that attribute's number.
void declare_mask() {
  KcTagIntBase *m = KsKSAInterpreterDeclare(kMask, "Mask", 0x07050000u, nullptr, mask_read, mask_write, nullptr,
                                            nullptr, nullptr, nullptr);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(KsKSAInterpreterDeclareAttributeEx(m, 1, "bits", KI_TYPE_BITFIELD, 0, nullptr), 0u);
  ASSERT_EQ(KsKSAInterpreterDeclareAttributeEx(m, 2, "kind", KI_TYPE_ENUM, 0, nullptr), 0u);
  ASSERT_EQ(KsKSAInterpreterDefineEnumerationByObject(m, 1, kBits), 0u);
  ASSERT_EQ(KsKSAInterpreterDefineEnumerationByObject(m, 2, kKinds), 0u);
}

TEST_F(Xml, BitfieldsAndEnumerationsAreWrittenAsTheirEntities) {
  declare_mask();
  KtInt32 unused = 0;
  // 0x5 is A (1) and C (4). 0x9 has a bit without a name, and then the whole value follows the
  // names, not the rest of 8: 1 | 9 is still 9. 0x10 matches no name and is written as decimal 16
  // alone, and a kind without an entry, such as 7, is a plain number.
  const struct Case {
    KtNat32 bits, kind;
    const char *bits_text, *kind_text;
  } cases[] = {{0x5, 1, "&A; | &C;", "&K_ONE;"},
               {0x9, 2, "&A; | 9", "&K_TWO;"},
               {0, 7, "&Z;", "7"},
               {0x10, 0, "16", "0"}};
  for (const Case &c : cases) {
    g_mask_bits = c.bits;
    g_mask_enum = c.kind;
    const std::string t = write_xml({{kMask, &unused, 0, 0}});
    EXPECT_NE(t.find(std::string("bits=\"") + c.bits_text + "\""), std::string::npos) << t;
    EXPECT_NE(t.find(std::string("kind=\"") + c.kind_text + "\""), std::string::npos) << t;
    // The parser resolves the entities from this system's DTD.
    auto kids = read_xml(t);
    ASSERT_EQ(kids.size(), 1u) << t;
    const auto *w = static_cast<const KtNat32 *>(kids[0]->data);
    EXPECT_EQ(w[0], c.bits);
    EXPECT_EQ(w[1], c.kind);
    destroy_records(kids);
  }
}

TEST_F(Xml, ASharedObjectIsWrittenOnceAndReferredToAfterwards) {
  Node *shared = make_node(5, "shared");
  Node *a = make_node(1), *b = make_node(2);
  a->kids.push_back(shared);
  b->kids.push_back(shared);
  // Three holds: the test's own and one for each of the two lists. The three releases at the end
  // match them.
  shared->refs = 3;
  const std::string t = write_xml({{kNode | KI_KSA_WRITE_REFERENCE, a, 0, 0}, {kNode | KI_KSA_WRITE_REFERENCE, b, 0, 0}});
  // One full element with its "_ref", one empty element with the same one.
  const size_t full = t.find("<Node _ref=\"3\"\n");
  // Later searches start from this place, so the empty element must come after the full one. The
  // line end after the key marks the element that goes on with attributes, and "/>" the mere
  // reference.
  ASSERT_NE(full, std::string::npos) << t;
  EXPECT_NE(t.find("text=\"shared\"", full), std::string::npos) << t;
  EXPECT_NE(t.find("<Node _ref=\"3\"/>\n", full), std::string::npos) << t;
  auto kids = read_xml(t);
  ASSERT_EQ(kids.size(), 2u);
  Node *ra = node_of(kids[0]), *rb = node_of(kids[1]);
  ASSERT_EQ(ra->kids.size(), 1u);
  ASSERT_EQ(rb->kids.size(), 1u);
  EXPECT_EQ(ra->kids[0], rb->kids[0]) << "one object, and a reference to it";
  EXPECT_EQ(ra->kids[0]->text, "shared");
  destroy_records(kids);
  release(a);
  release(b);
  release(shared);
  // Reaches zero only if the objects made by the reader, the shared one included, went away with
  // their records as well as the ones written.
  EXPECT_EQ(live_nodes(), 0);
}

TEST_F(Xml, TheXmlFormIsReadOnlyWhole) {
  Node *n = make_node(3);
  KcDataSource *s = text_source(write_xml({{kNode, n, 0, 0}}));
  release(n);
  KcDataSourceAddress at;
  _KtKSAObject r{};
  // Neither partial read, at an address or of children, is done on this form; both give the same
  // status.
  EXPECT_EQ(KsKSAReadAddress(s, &at, &r), 0x20000012u);
  KtGenericReference kids = nullptr;
  EXPECT_EQ(KsKSAReadChildren(s, nullptr, 0, &kids), 0x20000012u);
  KsKSADestroyDataSource(s);
}

TEST_F(Xml, ArchivesReadBackIntoTheObjectsOfTheBinaryForm) {
  // A tree of nodes with untyped values, leaves as typed contents, and the built-in
  // value, matrix and view elements.
  Node *top = make_node(-12, "top <tree>");
  top->any = ki::data_float(2.5f);
  Node *kid = make_node(4, "kid");
  kid->leaves = {1, -2, 3};
  top->kids.push_back(kid);
  // One third, the 1e-20f below and the matrix steps of 0.1 have no short exact decimal form, so
  // they come back equal only if enough digits are written.
  _data d = ki::data_double(1.0 / 3.0), u = ki::data_nat32(0xFFFFFFFFu);
  _data floats = ki::data_none();
  floats.type = KI_TYPE_FLOAT_ARRAY;
  KtFloat values[3] = {0.5f, -1.25f, 1e-20f};
  floats.value.array.count = 3;
  floats.value.array.elements = values;
  KtDouble matrix[16];
  for (int i = 0; i < 16; ++i) matrix[i] = i * 0.1 - 0.7;
  const std::vector<_KtKSAObject> records = {{kNode, top, 0, 0},           {la::kIdDouble, &d, 0, 0},
                                             {la::kIdNat32, &u, 0, 0},     {117, &floats, 0, 0},
                                             {la::kIdMatrix, matrix, 0, 0}};
  // Starts as a failure, so the check below cannot pass unless write_xml really stored a status.
  KtStatus st = 1;
  const std::string xml = write_xml(records, &st);
  ASSERT_EQ(st, 0u);
  auto from_xml = read_xml(xml, &st);
  ASSERT_EQ(st, 0u) << xml;
  // The same records go through the binary form, which serves as the measure: the two results are
  // compared record by record, by index.
  auto from_binary = read_records(write_records(records));
  ASSERT_EQ(from_xml.size(), from_binary.size());
  ASSERT_EQ(from_xml.size(), records.size());
  Node *x = node_of(from_xml[0]), *b = node_of(from_binary[0]);
  EXPECT_EQ(x->value, b->value);
  EXPECT_EQ(x->text, b->text);
  EXPECT_EQ(x->any.type, KtType{KI_TYPE_FLOAT});
  ASSERT_EQ(x->kids.size(), 1u);
  EXPECT_EQ(x->kids[0]->leaves, b->kids[0]->leaves);
  // Records 1 to 3 hold _data values and can be compared as such; record 0 is the node and record
  // 4 the bare matrix.
  for (size_t i = 1; i < 4; ++i) {
    KtBoolean equal = 0;
    ASSERT_EQ(KiDataCompare(static_cast<_data *>(from_xml[i]->data), static_cast<_data *>(from_binary[i]->data), &equal),
              0u);
    EXPECT_TRUE(equal) << i;
  }
  const auto *mx = static_cast<const _data *>(from_xml[4]->data);
  (void)mx;
  EXPECT_EQ(std::memcmp(from_xml[4]->data, from_binary[4]->data, sizeof matrix), 0) << "the matrix bit for bit";
  destroy_records(from_xml);
  destroy_records(from_binary);
  release(top);
}

TEST_F(Xml, WithoutAParserTheXmlFormCannotBeRead) {
  kitest::DiagnosticCapture diagnostics;
  // The document below is written after the three parser callbacks are cleared; the read is the
  // step that is expected to fail.
  for (KtNat32 id : {KI_CB_KSA_PARSER_START, KI_CB_KSA_PARSER_END, KI_CB_KSA_PARSER_PARSE})
    ASSERT_EQ(KiCallBackSet(id, nullptr), 0u);
  Node *n = make_node(3);
  const std::string t = write_xml({{kNode, n, 0, 0}});
  release(n);
  KcDataSource *s = text_source(t);
  _KtKSAObject r{};
  EXPECT_EQ(KsKSARead(s, &r), 0x20000006u);
  EXPECT_EQ(diagnostics.numbered(1338).size(), 2u) << "made and destroyed";
  KsKSADestroyDataSource(s);
}

// The white space between the children of one element is not looked at again at
// each child: reading grows with the number of children, not with its square (at
// this count a reader that did so spends seconds, this one a small part of one).
TEST_F(Xml, ManyChildrenOfOneElementReadInTimeProportionalToTheirNumber) {
  constexpr size_t kChildren = 40000;
  _data v = ki::data_int32(7);
  // All the records point at the one value, which is enough because they are only written from;
  // the reader makes a record for each.
  const std::vector<_KtKSAObject> records(kChildren, _KtKSAObject{la::kIdInt32, &v, 0, 0});
  const std::string xml = write_xml(records);
  // Processor time, not wall time, so waiting on a busy machine does not count. Writing the
  // document comes before the start, and destroying the records after the end.
  const std::clock_t start = std::clock();
  KtStatus st = 1;
  auto kids = read_xml(xml, &st);
  const double seconds = double(std::clock() - start) / CLOCKS_PER_SEC;
  EXPECT_EQ(st, 0u);
  EXPECT_EQ(kids.size(), kChildren);
  destroy_records(kids);
  EXPECT_LT(seconds, 2.0) << "processor time of the read";
}

// A folder of its own for the files a test writes, removed afterwards.
struct Folder {
  // The destructor removes the folder by this name, so a Folder is passed by reference: a copy
  // going out of scope would delete the files under the original.
  std::string path;
  Folder() {
    // An array and not a pointer to a literal, since mkdtemp writes the chosen name over the X's.
    char t[] = "/tmp/ki_xml_XXXXXX";
    path = mkdtemp(t);
  }
  ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string file(const std::string &name) const { return path + "/" + name; }
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // anything else opens it.
  void put(const std::string &name, const std::string &text) const { std::ofstream(file(name)) << text; }
  // A file that cannot be opened gives an empty string, the same as an empty file.
  std::string get(const std::string &name) const {
    std::ifstream in(file(name));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

bool have_xmllint() { return std::system("xmllint --version >/dev/null 2>&1") == 0; }

// Runs xmllint on a file of the folder: its exit status, and what it wrote to its error stream.
int xmllint(const Folder &f, const std::string &options, const std::string &name, std::string *errors) {
  // Running inside the folder lets the document's relative DTD name find the file beside it, and
  // puts errors.txt where get looks for it.
  const std::string command = "cd '" + f.path + "' && xmllint --noout --nonet " + options + " '" + name + "' 2>errors.txt";
  // This is the value of std::system, which on POSIX is a wait status and not the bare exit code,
  // so compare it with zero only.
  const int rc = std::system(command.c_str());
  *errors = f.get("errors.txt");
  return rc;
}

TEST_F(Xml, XmllintAcceptsEveryFileWrittenWithTheDtdBesideIt) {
  if (!have_xmllint()) GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
  declare_mask();
  Folder f;
  ASSERT_EQ(KsKSADTDExport(f.path.c_str()), 0u);
  g_mask_bits = 0x5;
  g_mask_enum = 2;
  KtInt32 unused = 0;
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(char(b));
  Node *n = make_node(1, all);
  // Class 0x50001 is 327681, the value of KI_SHADER_CLASS_COLOUR. With bits 0x5 (A and C) and kind
  // 2 (K_TWO) it accounts for the four entities looked for at the end.
  KtShader *s = KiShaderCreate(0x50001, "plain");
  ASSERT_NE(s, nullptr);
  f.put("a.ksa", write_xml({{kMask, &unused, 0, 0}, {kNode, n, 0, 0}, {la::kIdShader, s, 0, 0}}));
  release(n);
  KiShaderDestroy(s);
  std::string errors;
  EXPECT_EQ(xmllint(f, "--loaddtd", "a.ksa", &errors), 0);
  EXPECT_EQ(errors, "");
  // Without the DTD every entity reference is reported undefined.
  xmllint(f, "", "a.ksa", &errors);
  for (const char *entity : {"A", "C", "K_TWO", "KI_SHADER_CLASS_COLOUR"})
    EXPECT_NE(errors.find(std::string("Entity '") + entity + "' not defined"), std::string::npos) << errors;
}

TEST_F(Xml, TheParserLoadsNothingTheDocumentNames) {
  declare_mask();
  Folder f;
  // Written as "&C;" and "&K_ONE;". The file put beside the document would make them 64 and 2; the
  // system's own table gives 4 and 1, which is what the checks expect.
  g_mask_bits = 0x4;
  g_mask_enum = 1;
  KtInt32 unused = 0;
  const std::string t = write_xml({{kMask, &unused, 0, 0}});
  // A DTD beside the file that gives the entities other values is not read: the
  // system's own are used.
  f.put(KsKSADTDGetFileName(), "<!ENTITY C \"64\">\n<!ENTITY K_ONE \"2\">\n");
  f.put("a.ksa", t);
  const std::string path = f.file("a.ksa");  // the source keeps the name, not a copy
  KcDataSource *named = KsKSACreateDataSourceFileName(path.c_str(), 1);
  _KtKSAObject root{};
  ASSERT_EQ(KsKSARead(named, &root), 0u);
  auto kids = take_children(root);
  KiKSAObjectDestroy(&root);
  KsKSADestroyDataSource(named);
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(static_cast<KtNat32 *>(kids[0]->data)[0], 4u);
  EXPECT_EQ(static_cast<KtNat32 *>(kids[0]->data)[1], 1u);
  destroy_records(kids);
  // An external entity the document declares is refused, and its file never read.
  f.put("secret.txt", "SECRET");
  // The file named here exists and can be read, so its text would turn up in the string if the
  // entity were loaded.
  const std::string hostile = "<?xml version='1.0'?>\n<!DOCTYPE KSARoot [<!ENTITY x SYSTEM \"" + f.file("secret.txt") +
                              "\">]>\n<KSARoot>\n<KtString>&x;</KtString>\n</KSARoot>\n";
  kitest::DiagnosticCapture diagnostics;
  KtStatus st = 0;
  kids = read_xml(hostile, &st);
  EXPECT_TRUE(KI_FAILED(st));
  // A failed read can still leave records, so each string among them is looked at.
  for (_KtKSAObject *r : kids) {
    if (r->id == la::kIdString) {
      EXPECT_STRNE(static_cast<_data *>(r->data)->value.string, "SECRET");
    }
  }
  destroy_records(kids);
  EXPECT_TRUE(diagnostics.has(1339));
  // A parameter entity naming another DTD is not read either.
  const std::string parameter = "<?xml version='1.0'?>\n<!DOCTYPE KSARoot [<!ENTITY % p SYSTEM \"" +
                                f.file(KsKSADTDGetFileName()) + "\"> %p;]>\n<KSARoot>\n</KSARoot>\n";
  read_xml(parameter, &st);
  EXPECT_TRUE(KI_FAILED(st));
}

TEST_F(Xml, DamagedDocumentsFailCleanly) {
  Node *n = make_node(3, "x");
  n->leaves = {5};
  const std::string good = write_xml({{kNode, n, 0, 0}});
  release(n);
  const std::string bad[] = {
      good.substr(0, good.size() / 2),                                                     // cut short
      "<?xml version='1.0'?><KSARoot><Nope/></KSARoot>",                                   // undeclared element
      "<?xml version='1.0'?><KSARoot><Node value=\"x\"/></KSARoot>",                        // a value that does not parse
      "<?xml version='1.0'?><KSARoot><Node colour=\"1\"/></KSARoot>",                       // an undeclared attribute
      "<?xml version='1.0'?><KSARoot><Node><Leaf>1 2</Leaf></Node></KSARoot>",             // contents of the wrong form
      "<?xml version='1.0'?><KSARoot><Node _ref=\"99999\"/><Node _group_id=\"x\"/></KSARoot>",
      std::string("<?xml version='1.0'?><KSARoot>") + std::string(3000, 'x') + "</KSARoot>",
  };
  // These reads need only return and leave records that can be destroyed; their status is not
  // checked. The node count at the end covers them all.
  for (const std::string &t : bad) {
    KtStatus st = 0;
    auto kids = read_xml(t, &st);
    destroy_records(kids);
  }
  std::string deep = "<?xml version='1.0'?><KSARoot>";
  // 5000 nested elements, none of them closed, so the document is both very deep and cut off; here
  // the read has to report failure.
  for (int i = 0; i < 5000; ++i) deep += "<Node>";
  KtStatus st = 0;
  auto kids = read_xml(deep, &st);
  EXPECT_TRUE(KI_FAILED(st));
  destroy_records(kids);
  EXPECT_EQ(live_nodes(), 0);
}

/* ---- the DTD and the schema ------------------------------------------------------------------------------------------ */

TEST_F(Xml, TheFileNamesCarryTheNewestElementVersion) {
  // The newest element of this kernel: the shader database's prototypes, 7.6.
  EXPECT_STREQ(KsKSADTDGetFileName(), "ksa7_6d.dtd");
  EXPECT_STREQ(KsKSAXMLSchemaGetFileName(), "ksa7_6d.xsd");
  const std::string t = write_xml({});
  // Searching backwards from position 0 can match only at the start, so this asks whether the text
  // begins with these lines.
  EXPECT_EQ(t.rfind("<?xml version='1.0'?>\n\n<!DOCTYPE KSARoot SYSTEM \"ksa7_6d.dtd\">\n\n", 0), 0u) << t;
  EXPECT_NE(t.find("xsi:noNamespaceSchemaLocation=\"ksa7_6d.xsd\""), std::string::npos) << t;
  // Declaring an element with a newer version changes the file name at once: in 0x07060310 the
  // first two bytes give 7 and 6, and the last, 0x10, gives the 16.
  ASSERT_NE(KsKSAInterpreterDeclare(0x0C0002, "Later", 0x07060310u, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr),
            nullptr);
  EXPECT_STREQ(KsKSADTDGetFileName(), "ksa7_6_0_16r.dtd");
}

TEST_F(Xml, TheDtdDeclaresTheEnumerationEntries) {
  Folder f;
  // Every enumeration table taken away (other modules' elements have some too): no
  // attribute is enumerated, nothing is declared.
  std::vector<std::pair<KcTagArgEx *, const KtNameValue *>> tables;
  KcTagManager::Instance()->ints.each([&](KcTagIntBase *i) {
    i->decls.each([&](KcTagArg *a) {
      // Only extended declarations have an enumeration table, so the cast must come after this
      // test.
      if (!a->IsExtended()) return;
      auto *x = static_cast<KcTagArgEx *>(a);
      // The table is noted before the pointer is cleared, so that it can be put back at the end.
      if (x->enums) tables.emplace_back(x, x->enums);
      x->enums = nullptr;
    });
  });
  ASSERT_EQ(KsKSADTDExport(f.path.c_str()), 0u);
  EXPECT_EQ(f.get(KsKSADTDGetFileName()), "");
  // The shader classes' table alone.
  auto *klass = static_cast<KcTagArgEx *>(KsKSAInterpreterGet(la::kIdShader)->Declaration(2));
  for (const auto &[x, table] : tables)
    if (x == klass) x->enums = table;
  ASSERT_EQ(KsKSADTDExport(f.path.c_str()), 0u);
  const std::string dtd = f.get(KsKSADTDGetFileName());
  size_t lines = 0;
  for (size_t at = dtd.find("<!ENTITY "); at != std::string::npos; at = dtd.find("<!ENTITY ", at + 1)) ++lines;
  EXPECT_EQ(lines, 15u);
  EXPECT_EQ(dtd.rfind("<!ENTITY KI_SHADER_CLASS_COLOUR \"327681\">\n", 0), 0u) << dtd;
  // A table that two declarations share is declared with each of them.
  KcTagIntBase *other = KsKSAInterpreterDeclare(0x0C0004, "OtherClass", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(KsKSAInterpreterDeclareAttributeEx(other, 1, "class", KI_TYPE_ENUM, 0, nullptr), 0u);
  // Gives the new attribute the very table of the shader class, so two declarations now point at
  // the same 15 entries and the export has 30 lines.
  ASSERT_EQ(KsKSAInterpreterDefineEnumeration(0x0C0004, 1, klass->enums), 0u);
  ASSERT_EQ(KsKSADTDExport(f.path.c_str()), 0u);
  const std::string twice = f.get(KsKSADTDGetFileName());
  lines = 0;
  for (size_t at = twice.find("<!ENTITY "); at != std::string::npos; at = twice.find("<!ENTITY ", at + 1)) ++lines;
  EXPECT_EQ(lines, 30u);
  // The first and the last place of the line differ only if it occurs more than once.
  EXPECT_NE(twice.find("<!ENTITY KI_SHADER_CLASS_COLOUR \"327681\">\n"),
            twice.rfind("<!ENTITY KI_SHADER_CLASS_COLOUR \"327681\">\n"))
      << twice;
  // The declarations belong to the tag manager and not to this test, so each gets its own table
  // back.
  for (const auto &[x, table] : tables) x->enums = table;
  EXPECT_EQ(KsKSADTDExport("/nonexistent/folder"), 0x20000012u);
}

TEST_F(Xml, TheSchemaDescribesEveryElementKind) {
  Folder f;
  // An element with untyped contents, and one with children.
  KcTagIntBase *any = KsKSAInterpreterDeclare(0x0C0003, "AnyValue", 0x07050000u, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr);
  ASSERT_NE(any, nullptr);
  ASSERT_EQ(KsKSAInterpreterDeclareAttribute(any, 0, nullptr, 0), 0u);
  ASSERT_EQ(KsKSAXMLSchemaExport(f.path.c_str()), 0u);
  const std::string xsd = f.get(KsKSAXMLSchemaGetFileName());
  EXPECT_EQ(xsd.rfind("<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">\n\n", 0), 0u);
  const size_t enums = xsd.find("<xsd:simpleType name=\"ShaderclassEnum\">");
  ASSERT_NE(enums, std::string::npos) << xsd;
  // Cut off at the end of this one type, so that the enumerations of other types are not counted.
  // The 15 are the same entries the DTD test counts.
  const std::string shader_enum = xsd.substr(enums, xsd.find("</xsd:simpleType>", enums) - enums);
  size_t values = 0;
  for (size_t at = shader_enum.find("<xsd:enumeration"); at != std::string::npos;
       at = shader_enum.find("<xsd:enumeration", at + 1))
    ++values;
  EXPECT_EQ(values, 15u);
  EXPECT_NE(xsd.find("<xsd:attribute name=\"class\" type=\"ShaderclassEnum\" use = \"required\"/>"), std::string::npos);
  size_t declared = 0;
  for (size_t at = xsd.find("_AnyValue\" type=\""); at != std::string::npos; at = xsd.find("_AnyValue\" type=\"", at + 1))
    ++declared;
  EXPECT_EQ(declared, 19u) << "once per scalar type";
  // The skip ends the test here, after the checks on the text, so those run even where the tool is
  // missing.
  if (!have_xmllint()) GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
  std::string errors;
  // No schema option is given, so this checks the exported file as well-formed XML, not a document
  // against it.
  EXPECT_EQ(xmllint(f, "", KsKSAXMLSchemaGetFileName(), &errors), 0);
  EXPECT_EQ(errors, "");
}

}  // namespace
