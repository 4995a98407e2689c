// Shader prototypes through the archive module: what a prototype's element names, the
// arguments and histories that come back, external methods (library includes and
// bytecode) kept as they were, instances of a read prototype like those of the one
// written, the XML schema of the elements, templates, and histories that do not fit
// the definitions read.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "db_test.h"
#include "kinds_test.h"
#include "kivm.h"

namespace {

using namespace latest;
using dbtest::V700;
using dbtest::V705;

// Writes shader prototypes through the archive as binary or XML, reads them back and compares the
// result with what was written. Tests that hold for both forms run once for each; those that edit
// or search the XML text, or write a raw element by hand, stand apart. Each test starts its own
// kernel, since prototypes, modules and the archive need the system running before anything is
// defined. A prototype read back belongs to the test, which destroys it after any instances made
// from it. The two constants are the archive tags of a single prototype and of a list of them.
constexpr KtNat32 kPrototype = 0x9B0001, kList = 0x9B0004;

// Brings the modules up in two stages: the memory module is installed and the system started, then
// the others are installed and the system is started again. Both results are joined by or in
// start_status, so one test of the failure bit covers both starts.
struct Kernel : kitest::KernelUp {
  Kernel() {
    KiInstallModule(KiEntryMemory);
    start_status |= KiSystemStart();
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryVirtualMachine);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntryKSAIO);
    KiInstallModule(KiEntryObject);
    KiInstallModule(KiEntryIOManager);
    start_status |= KiSystemStart();
  }
  KtStatus start_status = 0;
};

enum class Form { binary, xml };

// The form becomes the number write_one expects, 1 for XML and 0 for binary; the flags pass
// through unchanged, and the template test uses them.
std::string write_form(Form form, KtNat32 tag, void *object, KtNat32 flags = 0) {
  return write_one(tag, object, form == Form::xml ? 1 : 0, flags);
}

// The first object of the tag read back (the caller's), and the read's status.
void *read_form(Form form, const std::string &text, KtNat32 tag, KtStatus *status = nullptr) {
  return read_one(text, tag, form == Form::xml ? 1 : 0, status);
}

// Drops the read's status, so a failed read shows only as null; tests that want to print the
// status call read_form themselves. The caller destroys the result.
KtShaderProto *round_trip(Form form, KtShaderProto *p) {
  return static_cast<KtShaderProto *>(read_form(form, write_form(form, kPrototype, p), kPrototype));
}

void destroy(KtShaderProto *p) {
  if (p) ks_db_shader_prototype_destroy(p, nullptr);
}

// Lists the elements in insertion order, and gives an empty list for a null collection. The
// pointers still belong to the collection and are valid only as long as it is. A collection of
// histories can be listed too, if the caller casts the elements back.
std::vector<const KtParamDef *> definitions(const KtCollection *c) {
  std::vector<const KtParamDef *> out;
  KtNat32 n = 0;
  if (c) KiCollectionGetCount(c, KI_COLLECTION_INDEX_INSERTION, &n);
  for (KtNat32 i = 0; i < n; ++i) {
    void *e = nullptr;
    KiCollectionGetElement(c, KI_COLLECTION_INDEX_INSERTION, i, &e);
    out.push_back(static_cast<const KtParamDef *>(e));
  }
  return out;
}

class ProtoArchive : public ::testing::TestWithParam<Form> {
 protected:
  // Looks at the failure bit alone, so other bits in the status do not stop the tests.
  void SetUp() override { ASSERT_EQ(k.start_status & KI_STATUS_FAIL, 0u); }
  Kernel k;
};

INSTANTIATE_TEST_SUITE_P(Forms, ProtoArchive, ::testing::Values(Form::binary, Form::xml),
                         [](const auto &info) { return info.param == Form::xml ? "Xml" : "Binary"; });

TEST_P(ProtoArchive, APrototypeOfTwoVersionsIsNamedByItsEarliestVersionAndCurrentName) {
  KtShaderProto *p = dbtest::define(KI_SHADER_CLASS_COLOUR, "first", V700,
                                    {dbtest::param("weight", V700, 12), dbtest::param("gloss", V705, 13)});
  ASSERT_NE(p, nullptr);
  // Setting this argument renames the prototype after its definition, so the record for V700 stays
  // the earliest name while the current name becomes second.
  const _data second = ki::data_string("second");
  ASSERT_EQ(KiShaderPrototypeSetArg(p, "KSD:name", nullptr, &second), 0u);
  if (GetParam() == Form::xml) {
    const std::string xml = write_form(Form::xml, kPrototype, p);
    EXPECT_NE(xml.find("type_name=\"second\""), std::string::npos) << xml;
    EXPECT_EQ(xml.find("use_globals"), std::string::npos) << "no globals, no ray tracing";
    EXPECT_EQ(xml.find("adaptors"), std::string::npos);
  }
  KtShaderProto *back = round_trip(GetParam(), p);
  ASSERT_NE(back, nullptr);
  void *first = nullptr;
  // The earliest record must carry V700 although gloss also gives the prototype a version V705.
  ASSERT_EQ(KiHistoryGetEarliestElement(back->names, &first), 0u);
  EXPECT_EQ(static_cast<KtShaderNameRecord *>(first)->version, V700);
  EXPECT_STREQ(back->header.name, "second");
  EXPECT_EQ(back->header.id, KI_SHADER_CLASS_COLOUR);
  EXPECT_EQ(dbtest::versions_of(back), (std::vector<KtNat32>{V700, V705})) << "the later argument's version again";
  destroy(back);
}

TEST_P(ProtoArchive, AnObsoleteDefinitionComesBackInItsHistoryOnly) {
  // Two definitions of b share the id 2: the one for V705 is current, the one for V700 is marked
  // obsolete and is reachable only through the history.
  KtParamDef *a = dbtest::param("a", V700, 1), *b_new = dbtest::param("b", V705, 2),
             *b_old = dbtest::param("b", V700, 2, KI_PARAM_TYPE_OBSOLETE);
  KtCollection *h = dbtest::histories({dbtest::history({b_new, b_old})});
  KtShaderProto *p = dbtest::define(KI_SHADER_CLASS_COLOUR, "obsolete probe", V700, {a, b_new, b_old}, h);
  ASSERT_NE(p, nullptr);
  // Three definitions were passed in, but the obsolete one is not kept among the parameters, which
  // leaves a and the newer b.
  ASSERT_EQ(definitions(p->parameters).size(), 2u);
  if (GetParam() == Form::xml) {
    const std::string xml = write_form(Form::xml, kPrototype, p);
    const size_t last = xml.rfind("<ArgDef");
    ASSERT_NE(last, std::string::npos);
    EXPECT_NE(xml.find("KI_PARAM_TYPE_OBSOLETE", last), std::string::npos) << "written after the current ones: " << xml;
    // The first mention in the whole text is the one found after the last ArgDef begins, so no
    // earlier argument element carries the flag.
    EXPECT_EQ(xml.find("KI_PARAM_TYPE_OBSOLETE"), xml.find("KI_PARAM_TYPE_OBSOLETE", last));
  }
  KtStatus st = 0;
  const std::string text = write_form(GetParam(), kPrototype, p);
  auto *back = static_cast<KtShaderProto *>(read_form(GetParam(), text, kPrototype, &st));
  ASSERT_NE(back, nullptr) << std::hex << st << (GetParam() == Form::xml ? text : "");
  const auto params = definitions(back->parameters);
  ASSERT_EQ(params.size(), 2u);
  for (const KtParamDef *d : params) EXPECT_FALSE(d->flags & KI_PARAM_TYPE_OBSOLETE) << d->header.name;
  const auto histories = definitions(back->histories);
  ASSERT_EQ(histories.size(), 1u);
  // The helper hands out each element as a parameter definition, but the elements of this
  // collection are histories, hence the cast back.
  const auto *history = reinterpret_cast<const KtParamHistory *>(histories[0]);
  KtParamDef *earliest = nullptr;
  ASSERT_EQ(KiParameterHistoryGetEarliestDef(history, &earliest), 0u);
  ASSERT_NE(earliest, nullptr);
  EXPECT_TRUE(earliest->flags & KI_PARAM_TYPE_OBSOLETE);
  // Goes through the argument list of each version, since the obsolete definition could be absent
  // from the parameters and still turn up in one of these.
  for (KtNat32 v : dbtest::versions_of(back)) {
    KtCollection *args = nullptr;
    ASSERT_EQ(ks_db_proto_find_version_arg_list(back, v, &args), 0u);
    for (const KtParamDef *d : definitions(args)) EXPECT_NE(d, earliest) << "in no version";
  }
  destroy(back);
}

// Builds a library on the kernel's allocator, because the flag set below makes the library own its
// texts. The name array ends with a null pointer, which readers rely on to find its end: two names
// take three slots.
KtShaderLibrary *library(const char *text, std::vector<const char *> names) {
  auto *lib = static_cast<KtShaderLibrary *>(KiAllocate(sizeof(KtShaderLibrary)));
  lib->text = KsStringNew(text);
  lib->names = static_cast<char **>(KiAllocate(KtNat32((names.size() + 1) * sizeof(char *))));
  for (size_t i = 0; i < names.size(); ++i) lib->names[i] = KsStringNew(names[i]);
  lib->names[names.size()] = nullptr;
  lib->flags = KI_SHADER_LIBRARY_OWNS_TEXTS;
  return lib;
}

TEST_P(ProtoArchive, LibraryIncludesReadAsTheirNamesAndWriteBackAlike) {
  KtShaderProto *p = dbtest::define(KI_SHADER_CLASS_COLOUR, "programmed");
  ASSERT_NE(p, nullptr);
  const _data lib = ki::data_ptr(library("void main() {}\n", {"noise", "colour maps"}));
  // The same code class can hold a library structure or a plain string behind its untyped pointer.
  // This entry is a plain string, the one above a library, and the reader has to cast each
  // accordingly.
  const _data full = ki::data_ptr(KsStringNew("uniform float k;"));
  ASSERT_EQ(KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_TYPE_SPECIFIC, KI_SHADER_CODE_OPENGL2_SHADER, &lib), 0u);
  ASSERT_EQ(KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_FULL, KI_SHADER_CODE_OPENGL2_SHADER, &full), 0u);
  const std::string written = write_form(GetParam(), kPrototype, p);
  auto *back = static_cast<KtShaderProto *>(read_form(GetParam(), written, kPrototype));
  ASSERT_NE(back, nullptr);
  _data got = ki::data_none();
  ASSERT_EQ(KiShaderPrototypeGetEntryCode(back, KI_SHADER_ENTRY_TYPE_SPECIFIC, KI_SHADER_CODE_OPENGL2_SHADER, &got), 0u);
  const auto *read = static_cast<const KtShaderLibrary *>(got.value.ptr);
  ASSERT_NE(read, nullptr);
  std::vector<std::string> names;
  // Walks to the closing null pointer and also copes with a library that has no name array, in
  // which case the comparison fails instead of the loop crashing.
  for (char **n = read->names; n && *n; ++n) names.emplace_back(*n);
  EXPECT_EQ(names, (std::vector<std::string>{"noise", "colour maps"}));
  EXPECT_STREQ(read->text, "void main() {}\n") << "the program text without the directives";
  ASSERT_EQ(KiShaderPrototypeGetEntryCode(back, KI_SHADER_ENTRY_FULL, KI_SHADER_CODE_OPENGL2_SHADER, &got), 0u);
  EXPECT_STREQ(static_cast<const char *>(got.value.ptr), "uniform float k;");
  // Comparing the second writing with the first also covers parts of the prototype not looked at
  // one by one above.
  EXPECT_EQ(write_form(GetParam(), kPrototype, back), written) << "written back the same";
  destroy(back);
}

TEST_P(ProtoArchive, ABytecodeMethodComesBackByteForByte) {
  KtShaderProto *p = dbtest::define(KI_SHADER_CLASS_COLOUR, "compiled");
  ASSERT_NE(p, nullptr);
  std::vector<KtNat8> bytes = {20, 0, 0, 0, 'K', 'S', 'B', 'C', 1, 2, 3, 4, 250, 251, 252, 253, 0, 0, 7, 8};
  // The program is copied into a block from the kernel's allocator, since the prototype keeps the
  // pointer it is given and cannot be left holding the vector's memory.
  auto *block = static_cast<KtNat8 *>(KiAllocate(KtNat32(bytes.size())));
  std::copy(bytes.begin(), bytes.end(), block);
  const _data program = ki::data_ptr(block);
  ASSERT_EQ(KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_INITIALISE, KI_SHADER_CODE_KS_BYTECODE, &program), 0u);
  KtShaderProto *back = round_trip(GetParam(), p);
  ASSERT_NE(back, nullptr);
  // The program was set under the initialise entry only, yet the full and uniforms entries must
  // return the same bytes for this code class.
  for (KtNat32 code : {KI_SHADER_ENTRY_INITIALISE, KI_SHADER_ENTRY_FULL, KI_SHADER_ENTRY_UNIFORMS}) {
    _data got = ki::data_none();
    ASSERT_EQ(KiShaderPrototypeGetEntryCode(back, code, KI_SHADER_CODE_KS_BYTECODE, &got), 0u);
    ASSERT_NE(got.value.ptr, nullptr) << code;
    const auto *read = static_cast<const KtNat8 *>(got.value.ptr);
    EXPECT_EQ(std::vector<KtNat8>(read, read + bytes.size()), bytes) << code;
  }
  destroy(back);
}

TEST_P(ProtoArchive, InstancesOfTheReadPrototypeHaveTheDefaultsOfTheWrittenOne) {
  KtShaderProto *plain = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "plain");
  ASSERT_NE(plain, nullptr) << "registered by the interfaces module";
  KtShaderProto *back = round_trip(GetParam(), plain);
  ASSERT_NE(back, nullptr);
  KtShader *a = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
  KtStatus st = 0;
  // Created straight from the prototype read, because a lookup by name would find the registered
  // one and compare it with itself.
  KtShader *b = ks_db_shader_create(back, &st);
  ASSERT_TRUE(a && b) << std::hex << st;
  ASSERT_NE(plain->current, nullptr);
  // Without a visible argument the loop below would compare nothing and the test would pass
  // emptily.
  ASSERT_GT(plain->current->visible_count, 0u);
  for (KtNat32 i = 0; i < plain->current->visible_count; ++i) {
    const char *name = plain->current->visible_names[i];
    _data va = ki::data_none(), vb = ki::data_none();
    ASSERT_EQ(KiShaderGetArg(a, name, &va), 0u) << name;
    ASSERT_EQ(KiShaderGetArg(b, name, &vb), 0u) << name;
    KtBoolean equal = 0;
    EXPECT_EQ(KiDataCompare(&va, &vb, &equal), 0u);
    EXPECT_TRUE(equal) << name;
  }
  KiShaderDestroy(a);
  // This instance was made from the prototype read back, so it goes before that prototype does.
  // The registered prototype is left alone.
  KiShaderDestroy(b);
  destroy(back);
}

TEST_P(ProtoArchive, AListOfPrototypesReadsBackInOrder) {
  KtShaderProto *one = dbtest::define(KI_SHADER_CLASS_COLOUR, "one"), *two = dbtest::define(KI_SHADER_CLASS_COLOUR, "two");
  ASSERT_TRUE(one && two);
  // Joins the two references into a ring, the form in which the list tag takes its prototypes.
  KtGenericReference ring = KiGenericReferenceAppend(KiGenericReferenceCreate(one), KiGenericReferenceCreate(two));
  auto back = static_cast<KtGenericReference>(read_form(GetParam(), write_form(GetParam(), kList, ring), kList));
  // With no destroy function given, only the references go and both prototypes stay.
  KiGenericReferenceDestroy(ring, nullptr);
  ASSERT_NE(back, nullptr);
  std::vector<std::string> names;
  // The reference returned is the last of the ring, so its next one is the first. The walk starts
  // there and stops after handling the returned one: one, then two.
  for (KtGenericReference n = back->next;; n = n->next) {
    names.emplace_back(static_cast<KtShaderProto *>(n->datum)->header.name);
    // The name has been copied into a string already, and the reference itself outlives its
    // prototype, so the step to the next one still works.
    destroy(static_cast<KtShaderProto *>(n->datum));
    if (n == back) break;
  }
  KiGenericReferenceDestroy(back, nullptr);
  EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
}

TEST(ProtoArchiveXml, ATemplateHasSampleTextsAndNoMethods) {
  Kernel k;
  KtShaderProto *p = dbtest::define(KI_SHADER_CLASS_COLOUR, "template", V700, {dbtest::param("weight", V700, 12)});
  ASSERT_NE(p, nullptr);
  // The flag 0x1 asks for a template: sample locale texts are added and the methods are left out.
  const std::string xml = write_form(Form::xml, kPrototype, p, 0x1);
  EXPECT_NE(xml.find("<!-- Use sample LocaleName tag below to specify locale name and shader's name in that locale. -->"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("name=\"shader name in locale\""), std::string::npos);
  EXPECT_NE(xml.find("help=\"help string in locale\""), std::string::npos);
  EXPECT_EQ(xml.find("<Method"), std::string::npos);
  EXPECT_EQ(xml.find("use_globals"), std::string::npos);
}

// A damaged prototype element reads as nothing, and the definitions read for it, local
// and uniform ones alike, go with it (the leak checker sees any left): its last method
// lacks its code class, or an argument is neither local, uniform nor the dictionary's
// (one the prototype could not own).
TEST(ProtoArchiveXml, ADamagedPrototypeReadsAsNothingAndReleasesTheDefinitionsReadForIt) {
  Kernel k;
  KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "plain");
  ASSERT_NE(p, nullptr);
  const std::string xml = write_form(Form::xml, kPrototype, p);
  // Both kinds of definition must be in the text, or the test could not show that both are
  // released.
  ASSERT_NE(xml.find("KI_PARAM_TYPE_LOCAL"), std::string::npos) << xml;
  ASSERT_NE(xml.find("KI_PARAM_TYPE_UNIFORM"), std::string::npos);
  // The last method has to follow the last argument, so that all definitions have been read by the
  // time the damage is met.
  ASSERT_GT(xml.rfind("code_class="), xml.rfind("<ArgDef"));
  const struct {
    const char *what;
    size_t at;
    std::string from, to;
  } damages[] = {
      {"a method without its code class", xml.rfind("code_class="), "code_class=", "code_kind="},
      {"an argument the prototype cannot own", xml.find("&KI_PARAM_TYPE_UNIFORM; | "), "&KI_PARAM_TYPE_UNIFORM; | ", ""},
  };
  for (const auto &d : damages) {
    SCOPED_TRACE(d.what);
    // Each damage is done to a fresh copy, because the positions were measured in the undamaged
    // text.
    std::string damaged = xml;
    ASSERT_NE(d.at, std::string::npos);
    damaged.replace(d.at, d.from.size(), d.to);
    EXPECT_EQ(read_form(Form::xml, damaged, kPrototype), nullptr);
  }
}

TEST(ProtoArchiveXml, TheSchemaMakesMethodsArgumentsAndLocaleNamesChildrenOfAPrototype) {
  Kernel k;
  // A writable array is needed here: mkdtemp replaces the X characters in place with the name it
  // picks.
  char folder[] = "/tmp/ki_proto_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  ASSERT_EQ(KsKSAXMLSchemaExport(folder), 0u);
  std::ifstream in(std::string(folder) + "/" + KsKSAXMLSchemaGetFileName());
  std::stringstream text;
  text << in.rdbuf();
  // The schema is already in memory, so the folder can go before the checks, and a failing one
  // leaves nothing behind.
  std::system((std::string("rm -rf '") + folder + "'").c_str());
  const std::string xsd = text.str();
  const size_t at = xsd.find("name=\"ShaderPrototype\"");
  ASSERT_NE(at, std::string::npos) << xsd;
  // Cuts the text at the first closing tag after the name, so that a child declared for some other
  // element does not count.
  const std::string element = xsd.substr(at, xsd.find("</xsd:element>", at) - at);
  // Each name is searched with its quotes, so a longer name that merely contains it does not
  // match.
  for (const char *child : {"Method", "ArgDef", "LocaleName"})
    EXPECT_NE(element.find(std::string("\"") + child + "\""), std::string::npos) << child << " in " << element;
}

// A prototype element written by hand inside a probe, with one argument element and
// the histories attribute given.
class ProtoProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(k.start_status & KI_STATUS_FAIL, 0u);
    kindtest::declare_probe();
    kindtest::clear_probe_children();
  }
  void TearDown() override { kindtest::clear_probe_children(); }
  static void write(std::vector<KtNat32> histories) {
    // Static, so that the lambda below can use the words without capturing them; the array value
    // also points into this storage while the element is written.
    static std::vector<KtNat32> words;
    words = std::move(histories);
    kindtest::probe_round_trip([](KcWriter *w) {
      KcTagAttributes a;
      _data klass = ki::data_nat32(KI_SHADER_CLASS_COLOUR), name = ki::data_string("hand made"),
            version = ki::data_nat32(V700), list = ki::data_none();
      // The values are made as plain numbers and then retyped, since class and version are written
      // as enumerations.
      klass.type = version.type = KI_TYPE_ENUM;
      list.type = KI_TYPE_NAT32_ARRAY;
      list.value.array = KtDataArray{KtNat32(words.size()), words.data()};
      a.AddAttribute(1, &klass, 1);
      a.AddAttribute(3, &name, 1);
      a.AddAttribute(2, &version, 1);
      a.AddAttribute(6, &list, 1);
      return kindtest::raw_element(w, kPrototype, &a, 0, [](KcWriter *w2) {
        // The single argument gives the element exactly one definition, so 0 is the only index a
        // history may name. It is destroyed after writing, whatever the status.
        KtParamDef *d = dbtest::param("weight", V700, 12);
        const KtStatus s = KsKSAInterpreterWrite(0x10001, w2, 0, 0, d);
        KiParameterDestroy(d);
        return s;
      });
    });
  }
  // Looks through all the children the probe has gathered, so a test clears them between writes or
  // it would find an earlier prototype again.
  static bool read_a_prototype() {
    for (const _KtKSAObject &r : kindtest::probe_children())
      if (r.id == kPrototype) return true;
    return false;
  }
  Kernel k;
};

TEST_F(ProtoProbe, HistoriesThatDoNotFitTheDefinitionsReadFailTheElement) {
  // The words are a count followed by that many indices: one member, namely definition 0.
  write({1, 0});
  EXPECT_TRUE(read_a_prototype()) << "a history of the one definition";
  EXPECT_FALSE(KI_FAILED(kindtest::probe_status()));
  kindtest::clear_probe_children();
  // In turn: an index of 5 where only 0 exists, a count of three with one index after it, an empty
  // history, and a count of two with one index after it.
  const std::vector<std::vector<KtNat32>> bad = {{1, 5}, {3, 0}, {0}, {2, 0}};
  for (const auto &h : bad) {
    write(h);
    EXPECT_TRUE(KI_FAILED(kindtest::probe_status())) << h.size() << " " << h[0] << " " << std::hex << kindtest::probe_status();
    EXPECT_FALSE(read_a_prototype()) << h.size();
    kindtest::clear_probe_children();
  }
}

// A linked argument read as the id of the argument it follows is linked to the
// definition of that id the parameters' search finds, also when an argument redefined
// in a later version has two definitions of the id.
TEST(ProtoArchiveXml, ALinkReadAsAnIdIsTheDefinitionTheSearchByIdFinds) {
  Kernel k;
  KtParamDef *width = dbtest::param("width", V700, 3), *wider = dbtest::param("width", V705, 3),
             *twin = dbtest::param("twin", V700, 4);
  // Both definitions of width have the id 3 and share a history, with the one for V700 placed
  // first among the parameters.
  KtShaderProto *p = dbtest::define(KI_SHADER_CLASS_COLOUR, "linked probe", V700, {width, wider, twin},
                                    dbtest::histories({dbtest::history({width, wider})}));
  ASSERT_NE(p, nullptr);
  std::string xml = write_form(Form::xml, kPrototype, p);
  const size_t at = xml.find("name=\"twin\"");
  ASSERT_NE(at, std::string::npos) << xml;
  // Inserted just before the name attribute, so it becomes one more attribute of twin's own
  // element, naming the id 3 as the argument it follows.
  xml.insert(at, "kipredef=\"3\" ");
  KtStatus st = 0;
  auto *back = static_cast<KtShaderProto *>(read_form(Form::xml, xml, kPrototype, &st));
  ASSERT_NE(back, nullptr) << std::hex << st << xml;
  const KtParamDef *read_twin = nullptr;
  for (const KtParamDef *d : definitions(back->parameters))
    if (std::strcmp(d->header.name, "twin") == 0) read_twin = d;
  ASSERT_NE(read_twin, nullptr);
  const _data key = ki::data_nat32(3);
  void *found = nullptr;
  ASSERT_EQ(KiCollectionSearchBy(back->parameters, KI_COLLECTION_INDEX_ID, &key, KI_COLLECTION_SEARCH_EXACT, nullptr,
                                 &found),
            0u);
  // Compares pointers, not ids: both definitions of width have the id 3, and only the one the
  // search returns will do.
  EXPECT_EQ(read_twin->linked_param, found);
  EXPECT_EQ(static_cast<const KtParamDef *>(found)->header.version, V700) << "the first definition of the id";
  destroy(back);
}

}  // namespace
