// The journalled public forms: with the kernel's journal on every wrapper writes one
// whole record under its own name ("# " before the ones a replay skips); calls by
// call-back id and calls nested in a journalled call write nothing.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "db_test.h"
#include "ki_journal.h"
#include "ki_shunknown.hpp"

namespace {

using dbtest::DbTest;
using dbtest::V700;

// Guards g_records, because the hook runs on the thread that makes the journalled call and one
// test below has two threads journalling at once. Both capture() and take() hold it.
std::mutex g_lock;
std::vector<std::string> g_records;
// What capture() answers to the kernel. A test may set it to a failure; SetUp puts it back to 0,
// so the change does not reach the next test.
KtStatus g_hook_status = 0;

// Stores a copy of the text before it answers, so a record is kept even when g_hook_status is a
// failure. The tests count on that to see records of a failing journal.
KtStatus capture(const char *text) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_records.emplace_back(text);
  return g_hook_status;
}

// Splits at newlines and drops them. A closing newline adds no empty line, so "a\nb\n" gives two
// lines and an empty record gives none; the line counts asserted below depend on this.
std::vector<std::string> lines_of(const std::string &record) {
  std::vector<std::string> out;
  std::istringstream in(record);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The call line of a record: "[# ]Z<n> = <name> <arguments>".
struct Call {
  bool marked = false;
  // The digits stay text, exactly as written after the Z, so that they can be compared with the
  // result line of the same record. The arguments keep their trailing blank.
  std::string variable, name, arguments;
};

// Takes one line apart from left to right and answers false at the first mismatch. For "# Z7 =
// KiShaderPrototypeCommit 0 " the Z is at 2, the digits end at 4, the name runs from 7 to 30, and
// the arguments are "0 ". Result lines such as "# 18 " or "P1x0 = Z7 " fail at the Z check.
bool parse_call(const std::string &line, Call &c) {
  size_t at = 0;
  // Clears what an earlier parse left, since callers use one Call for several lines. After a false
  // answer the fields may be partly filled, so only a true answer makes them usable.
  c = {};
  if (line.rfind("#", 0) == 0) {
    c.marked = true;
    at = line.find_first_not_of(' ', 1);
    if (at == std::string::npos) return false;
  }
  // The size test comes first, so an empty line is refused before line[at] is read.
  if (at >= line.size() || line[at] != 'Z') return false;
  size_t digits = at + 1;
  while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
  // A Z without digits leaves digits at at + 1. When fewer than three characters follow, compare()
  // sees a shorter text and answers unequal, so a cut-off line is refused without reading past its
  // end.
  if (digits == at + 1 || line.compare(digits, 3, " = ") != 0) return false;
  c.variable = line.substr(at + 1, digits - at - 1);
  const size_t name = digits + 3, blank = line.find(' ', name);
  // The blank after the name is required even for a call without arguments; two blanks in a row
  // would mean an empty name.
  if (blank == std::string::npos || blank == name) return false;
  c.name = line.substr(name, blank - name);
  c.arguments = line.substr(blank + 1);
  return true;
}

// Finds the first line that parses as a call, because a record may begin with lines that set up
// argument values, such as "KiDataSetFloat ADV 0.5 ".
Call call_of(const std::string &record) {
  Call c;
  for (const std::string &line : lines_of(record))
    if (parse_call(line, c)) return c;
  // Answers a new empty Call and not c, which may still have marked set from a last line like "# 0
  // " that began with # but was no call.
  return {};
}

// The name a replay gives a pointer: its hexadecimal digits backwards between P and x0.
std::string pointer_name(const void *p) {
  // Ample room: a 64-bit address has at most 16 hexadecimal digits. For an address of 0x1a2b the
  // buffer holds "1a2b" and the name becomes "Pb2a1x0".
  char hex[32];
  std::snprintf(hex, sizeof hex, "%jx", static_cast<std::uintmax_t>(reinterpret_cast<std::uintptr_t>(p)));
  std::string digits(hex);
  return "P" + std::string(digits.rbegin(), digits.rend()) + "x0";
}

// A load method that succeeds and leaves no trace, so that creating a shader runs a real method
// without adding anything to what a test looks at.
KtStatus quiet_load(void *) { return 0; }

// Gives each test one committed prototype "plain" with one float argument, a shader of it, and a
// running journal whose records arrive in g_records. Prototype and shader are made before the
// journal is switched on, so their own calls leave no record.
class Journalled : public DbTest {
 protected:
  void SetUp() override {
    _data half = ki::data_float(0.5f);
    KtStatus s = KiShaderPrototypeCreate(
        KI_SHADER_CLASS_COLOUR, dbtest::names({{"plain", V700}}),
        dbtest::collection({dbtest::param("roughness", V700, 12, 0, KI_TYPE_FLOAT, &half)}), nullptr, nullptr);
    const _data load = ki::data_func(quiet_load);
    // The statuses of create and set entry are ORed together and handed to the commit, so one
    // check on the commit's answer ends the definition.
    s |= KiShaderSetEntry(KI_SHADER_ENTRY_LOAD, &load);
    ASSERT_EQ(KiShaderPrototypeCommit(s), 0u);
    prototype = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "plain");
    shader = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
    ASSERT_NE(shader, nullptr);
    g_hook_status = 0;
    file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // The hook is in place before the journal is switched on; that is why the header text reaches
    // g_records and has to be cleared at the end of SetUp.
    ASSERT_EQ(KsCallBackSet(KI_CB_JOURNAL_TEXT, ki::as_func(capture)), 0u);
    _data f = ki::data_ptr(file), on = ki::data_bits(KI_JOURNAL_ON);
    ASSERT_EQ(KiControlSet(KI_CTL_JOURNAL_FILE, &f), 0u);
    ASSERT_EQ(KiControlSet(KI_CTL_JOURNAL_CONTROL, &on), 0u);
    g_records.clear();  // the file's header
  }
  void TearDown() override {
    // The journal goes off first, so destroying the shader is not recorded and the file is closed
    // only after journalling has stopped.
    _data off = ki::data_bits(0);
    KiControlSet(KI_CTL_JOURNAL_CONTROL, &off);
    if (shader) KiShaderDestroy(shader);
    std::fclose(file);
  }
  // Hands over the records and leaves an empty list under a single hold of the lock. Reading and
  // clearing in two steps could lose a record that another thread adds in between.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> hold(g_lock);
    return std::exchange(g_records, {});
  }
  KtShaderProto *prototype = nullptr;
  KtShader *shader = nullptr;
  FILE *file = nullptr;
};

// Walks a table of calls and checks for each that it leaves one record with the right name, mark
// and a fresh variable. What the calls answer is not checked here, as some are meant to be
// refused.
TEST_F(Journalled, EveryWrapperWritesOneRecordUnderItsOwnName) {
  kitest::DiagnosticCapture diags;  // several calls below are refused on purpose
  KtShaderProto *p = prototype;
  KtShader *s = shader;
  KtShader *made = nullptr, *copy = nullptr;
  KtShaderProto *scratch = nullptr;
  // The null function lets the KiShaderSetEntry row pass a well-formed value although no prototype
  // is being defined at that point.
  _data out = ki::data_none(), half = ki::data_float(0.5f), none = ki::data_func(static_cast<KtFunc>(nullptr));
  KtNat32 n = 0, word = 0, cls = 0, flags = 0;
  KtBoolean b = 0;
  const char **names = nullptr;
  const char *name = nullptr;
  KtColour colour{1, 0, 0};
  KtVector v{0, 0, 1}, vout{};
  KtFloat f = 0;
  int globals = 0;
  struct Row {
    const char *name;
    bool marked;
    std::function<void()> call;
  };
  // The order of rows matters, because the lambdas share these locals by reference. Create
  // instance fills scratch for the two rows after it, unregister is followed by register so that
  // "plain" can be found again, KiShaderCreate and KiShaderCopy fill the shaders used by replace
  // and compare, and the last row destroys made. The set-entry-code row gives back what the get
  // row before it read into out.
  const std::vector<Row> rows = {
      {"KiEntryShaderDatabase", false, [&] { KiEntryShaderDatabase(KI_QUERY_MODULE_NUMBER, &out); }},
      {"KiShaderPrototypeFindFromName", false, [&] { KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "plain"); }},
      {"KiShaderPrototypeCommit", true, [&] { KiShaderPrototypeCommit(0); }},
      {"KiShaderPrototypeCreate", false,
       [&] { KiShaderPrototypeCreate(KI_SHADER_CLASS_COLOUR, nullptr, nullptr, nullptr, nullptr); }},
      {"KiShaderGetPrototypes", false, [&] { KiShaderGetPrototypes(KI_SHADER_CLASS_COLOUR, &n, &names); }},
      {"KiShaderSetEntry", true, [&] { KiShaderSetEntry(KI_SHADER_ENTRY_LOAD, &none); }},
      {"KiShaderGetEntry", true, [&] { KiShaderGetEntry(s, KI_SHADER_ENTRY_LOAD, &out); }},
      {"KiShaderPrototypeGetEntryCode", true,
       [&] { KiShaderPrototypeGetEntryCode(p, KI_SHADER_ENTRY_LOAD, KI_SHADER_CODE_NATIVE, &out); }},
      {"KiShaderPrototypeSetEntryCode", true,
       [&] { KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_LOAD, KI_SHADER_CODE_NATIVE, &out); }},
      {"KiShaderUseGlobal", true, [&] { KiShaderUseGlobal("N"); }},
      {"KiShaderSetGlobalUse", true, [&] { KiShaderSetGlobalUse(p, "N"); }},
      {"KiShaderGetGlobalUse", true, [&] { KiShaderGetGlobalUse(p, "N"); }},
      {"KiShaderPrototypeOverride", false, [&] { KiShaderPrototypeOverride(p, 0x12345, &half); }},
      {"KiShaderGetShaderPrototype", false, [&] { KiShaderGetShaderPrototype(s); }},
      {"KiShaderParameterEnquire", false,
       [&] { KiShaderParameterEnquire(s, "roughness", KI_SHADER_PARAM_QUERY_TYPE, &out); }},
      {"KiShaderPrototypeEnquire", false,
       [&] { KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_QUERY_NAME, nullptr, &out); }},
      {"KiShaderPrototypeHide", false, [&] { KiShaderPrototypeHide(p); }},
      {"KiShaderPrototypeUnhide", false, [&] { KiShaderPrototypeUnhide(p); }},
      {"KiShaderPrototypeIsHidden", false, [&] { KiShaderPrototypeIsHidden(p); }},
      {"KiShaderArgFindFromName", false, [&] { KiShaderArgFindFromName(p, "roughness"); }},
      {"KiShaderPrototypeCreateInstance", false, [&] { scratch = KiShaderPrototypeCreateInstance(); }},
      {"KiShaderPrototypeCreateInterfaces", false, [&] { KiShaderPrototypeCreateInterfaces(scratch); }},
      {"KiShaderPrototypeDestroyInstance", false, [&] { KiShaderPrototypeDestroyInstance(scratch); }},
      {"KiShaderPrototypeUnregister", false, [&] { KiShaderPrototypeUnregister(p); }},
      {"KiShaderPrototypeRegister", false, [&] { KiShaderPrototypeRegister(p); }},
      {"KiShaderPrototypeSetArg", false, [&] { KiShaderPrototypeSetArg(p, "KSD:no such", nullptr, &half); }},
      {"KiShaderPrototypeGetArg", false, [&] { KiShaderPrototypeGetArg(p, "KSD:name", nullptr, &out); }},
      {"KiShaderDebug", false, [&] { KiShaderDebug(s, 0); }},
      {"KiShaderCreate", false, [&] { made = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain"); }},
      {"KiShaderReplace", false, [&] { KiShaderReplace(made, "plain"); }},
      {"KiShaderCopy", false, [&] { copy = KiShaderCopy(s); }},
      {"KiShaderCompare", false, [&] { KiShaderCompare(s, copy, &n, nullptr); }},
      {"KiShaderEnquire", false, [&] { KiShaderEnquire(s, &cls, &name, &n, &names); }},
      {"KiShaderSetArg", false, [&] { KiShaderSetArg(s, "roughness", &half); }},
      {"KiShaderGetArg", false, [&] { KiShaderGetArg(s, "roughness", &out); }},
      {"KiShaderSetArgFlags", false, [&] { KiShaderSetArgFlags(s, "roughness", 0x3); }},
      {"KiShaderGetArgFlags", false, [&] { KiShaderGetArgFlags(s, "roughness", &word); }},
      {"KiShaderSetPredefinedArg", false, [&] { KiShaderSetPredefinedArg(s, "roughness", &half, &b); }},
      {"KiShaderGetPredefinedArg", false, [&] { KiShaderGetPredefinedArg(s, "roughness", &out, &b); }},
      {"KiShaderSetColour", false, [&] { KiShaderSetColour(s, &colour); }},
      {"KiShaderSetArgById", false, [&] { KiShaderSetArgById(s, 12, &half); }},
      {"KiShaderGetArgById", false, [&] { KiShaderGetArgById(s, 12, &out); }},
      {"KiShaderGetFlags", false, [&] { KiShaderGetFlags(s, 0, &word); }},
      {"KiShaderReset", false, [&] { KiShaderReset(s); }},
      {"KiShaderPrerender", false, [&] { KiShaderPrerender(s); }},
      {"KiShaderPrescatter", false, [&] { KiShaderPrescatter(s); }},
      {"KiShaderPostscatter", false, [&] { KiShaderPostscatter(s); }},
      {"KiShaderScatter", false, [&] { KiShaderScatter(s, &globals, nullptr, 1, &v, &vout, &flags, &colour); }},
      {"KiShaderScatterIntegral", false, [&] { KiShaderScatterIntegral(s, &globals, 1, &v, &f); }},
      {"KiShaderDestroy", false, [&] { KiShaderDestroy(made); }},
  };
  std::set<std::string> variables;
  for (const Row &r : rows) {
    // Drops anything still waiting, so the count below belongs to this call alone.
    take();
    r.call();
    const auto records = take();
    // Exactly one record shows two things at once: the wrapper does journal, and no public call
    // made inside it adds a second record.
    ASSERT_EQ(records.size(), 1u) << r.name;
    const Call c = call_of(records[0]);
    EXPECT_EQ(c.name, r.name);
    EXPECT_EQ(c.marked, r.marked) << r.name;
    EXPECT_TRUE(variables.insert(c.variable).second) << r.name << ": each call has its own result variable";
    // In a marked record the result lines need the mark as well, or a replay would skip the call
    // but read its results. Unmarked records can also hold "# " lines, so nothing is asserted
    // about theirs.
    if (r.marked) {
      for (const std::string &line : lines_of(records[0])) EXPECT_EQ(line.rfind("# ", 0), 0u) << r.name << ": " << line;
    }
  }
  // No row destroys the copy, unlike made, so it is released here.
  KiShaderDestroy(copy);
}

TEST_F(Journalled, ACommitJournalsTheStatusGivenAndTheStatusReturned) {
  kitest::DiagnosticCapture diags;
  EXPECT_EQ(KiShaderPrototypeCommit(0), 0x12u) << "nothing under definition";
  const auto records = take();
  ASSERT_EQ(records.size(), 1u);
  const auto lines = lines_of(records[0]);
  ASSERT_EQ(lines.size(), 2u) << records[0];
  Call c;
  ASSERT_TRUE(parse_call(lines[0], c)) << lines[0];
  EXPECT_TRUE(c.marked);
  EXPECT_EQ(c.name, "KiShaderPrototypeCommit");
  EXPECT_EQ(c.arguments, "0 ") << "the status it was given";
  // The returned status is written in decimal: 0x12 is 16 + 2 = 18. The status given, 0, stands in
  // the call line instead, so the two cannot be mixed up.
  EXPECT_EQ(lines[1], "# 18 ");
}

TEST_F(Journalled, ArgumentsByIdAreJournalledUnderTheirOwnNames) {
  const _data half = ki::data_float(0.5f);
  EXPECT_EQ(KiShaderSetArgById(shader, 12, &half), 0u);
  _data out = ki::data_none();
  EXPECT_EQ(KiShaderGetArgById(shader, 12, &out), 0u);
  const auto records = take();
  ASSERT_EQ(records.size(), 2u);
  const std::string ptr = pointer_name(shader);
  // A set by id takes three lines: one that puts the value into ADV, the call that names ADV as
  // its argument, and the status. The value line has to come before the call for a replay to have
  // something to pass.
  auto set = lines_of(records[0]);
  ASSERT_EQ(set.size(), 3u) << records[0];
  EXPECT_EQ(set[0], "KiDataSetFloat ADV 0.5 ");
  Call c;
  ASSERT_TRUE(parse_call(set[1], c)) << set[1];
  EXPECT_FALSE(c.marked);
  EXPECT_EQ(c.name, "KiShaderSetArgById");
  EXPECT_EQ(c.arguments, ptr + " 12 ADV ");
  EXPECT_EQ(set[2], "# 0 ");
  auto get = lines_of(records[1]);
  ASSERT_EQ(get.size(), 2u) << records[1];
  ASSERT_TRUE(parse_call(get[0], c)) << get[0];
  EXPECT_EQ(c.name, "KiShaderGetArgById");
  // The address of the output value is not among the arguments; only the shader and the id are.
  EXPECT_EQ(c.arguments, ptr + " 12 ");
}

TEST_F(Journalled, APointerResultIsBoundToTheCallsVariable) {
  KtShader *made = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
  ASSERT_NE(made, nullptr);
  {
    // The inner scope limits the capture to the one call that is meant to fail.
    kitest::DiagnosticCapture diags;
    EXPECT_EQ(KiShaderCreate(KI_SHADER_CLASS_COLOUR, "no such"), nullptr);
  }
  const auto records = take();
  ASSERT_EQ(records.size(), 2u);
  auto lines = lines_of(records[0]);
  ASSERT_EQ(lines.size(), 2u) << records[0];
  const Call c = call_of(records[0]);
  EXPECT_EQ(c.arguments, "0x00050001 \"plain\" ");
  // The result line ties the pointer's name to the variable of its own call. If the call had
  // variable 7, the line ends in "= Z7 ", and later records can then use the pointer by name.
  EXPECT_EQ(lines[1], pointer_name(made) + " = Z" + c.variable + " ");
  lines = lines_of(records[1]);
  ASSERT_EQ(lines.size(), 2u);
  // A null result is written behind a mark, so a replay binds no name to it.
  EXPECT_EQ(lines[1], "# NULL = Z" + call_of(records[1]).variable + " ");
  KiShaderDestroy(made);
}

TEST_F(Journalled, TextsAreEscapedAndLongOnesGoOnOverContinuations) {
  kitest::DiagnosticCapture diags;
  KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "a\"b\n\\c");
  const std::string long_name(600, 'x');
  KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, long_name.c_str());
  KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, nullptr);
  const auto records = take();
  ASSERT_EQ(records.size(), 3u);
  // The name holds a quote, a real newline and one backslash. Each comes out as a two-character
  // escape, which keeps the record on one line and the closing quote unambiguous.
  EXPECT_EQ(call_of(records[0]).arguments, R"(0x00050001 "a\"b\n\\c" )");
  // 600 characters cannot fit in three lines of 198, which hold 594, so this name forces several
  // continuations.
  for (const std::string &line : lines_of(records[1])) EXPECT_LE(line.size(), 198u);
  std::string unfolded = records[1];
  // Joins the pieces by removing each backslash and newline pair. Without this, call_of() would
  // see only the first piece of the name.
  for (size_t at; (at = unfolded.find("\\\n")) != std::string::npos;) unfolded.erase(at, 2);
  EXPECT_EQ(call_of(unfolded).arguments, "0x00050001 \"" + long_name + "\" ") << "nothing of it is dropped";
  // A null text is written as NULL inside quotes, whereas a null pointer argument, as in the
  // scatter test below, is written without them.
  EXPECT_EQ(call_of(records[2]).arguments, "0x00050001 \"NULL\" ");
}

TEST_F(Journalled, AJournalSwitchedOffWritesNothingAndTheCounterIsTheKernels) {
  _data off = ki::data_bits(0), on = ki::data_bits(KI_JOURNAL_ON);
  ASSERT_EQ(KiControlSet(KI_CTL_JOURNAL_CONTROL, &off), 0u);
  const _data half = ki::data_float(0.5f);
  EXPECT_EQ(KiShaderSetArg(shader, "roughness", &half), 0u);
  // The calls keep their normal answers with the journal off; only the records are missing.
  EXPECT_EQ(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "plain"), prototype);
  EXPECT_TRUE(take().empty());
  // Only the control is set again. The file and the hook given in SetUp still hold, so records
  // arrive at once.
  ASSERT_EQ(KiControlSet(KI_CTL_JOURNAL_CONTROL, &on), 0u);
  KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "plain");
  // A call journalled by the kernel's own framing takes the next variable.
  ASSERT_EQ(KiJournalLockNewStyle(), 1u);
  KsJournalFunction("KiEntityCreateSession");
  KiJournalEnd();
  KiJournalUnlock();
  KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "plain");
  const auto records = take();
  ASSERT_EQ(records.size(), 3u);
  const int first = std::stoi(call_of(records[0]).variable);
  EXPECT_EQ(call_of(records[1]).name, "KiEntityCreateSession");
  auto reversed = [](int n) {
    std::string d = std::to_string(n);
    return std::string(d.rbegin(), d.rend());
  };
  EXPECT_EQ(call_of(records[1]).variable, reversed(std::stoi(reversed(first)) + 1));
  EXPECT_EQ(call_of(records[2]).variable, reversed(std::stoi(reversed(first)) + 2));
}

TEST_F(Journalled, ScatterJournalsItsOutputsAfterTheCall) {
  int globals = 0;
  const KtVector in{1, 2, 3};
  KtVector out{};
  KtNat32 flags = 0x5;
  KtColour colour{};
  // The prototype "plain" has no scatter method, so the call answers 0 and the outputs keep their
  // starting values. That makes the journalled outputs predictable.
  EXPECT_EQ(KiShaderScatter(shader, &globals, nullptr, 2, &in, &out, &flags, &colour), 0u);
  const auto records = take();
  ASSERT_EQ(records.size(), 1u);
  auto lines = lines_of(records[0]);
  ASSERT_EQ(lines.size(), 2u) << records[0];
  EXPECT_EQ(call_of(records[0]).arguments,
            pointer_name(shader) + " " + pointer_name(&globals) + " NULL 2 [ 1 2 3 ] ");
  // The call line lists only the inputs; out, flags and colour follow the status here. The flags
  // are written as eight hexadecimal digits, so 0x5 becomes 0x00000005.
  EXPECT_EQ(lines[1], "# 0 [ 0 0 0 ] 0x00000005 [ 0 0 0 ] ");
}

TEST_F(Journalled, CallsByIdAndNestedCallsAreNotJournalled) {
  using Create = KtShader *(*)(KtNat32, const char *);
  using Find = KtShaderProto *(*)(KtNat32, const char *);
  // Fetches the function by its call-back id and calls it directly. It does the same work as the
  // public form, as the checks on the results show, but leaves no record.
  KtShader *made = ki::callback<Create>(0x9B0415)(KI_SHADER_CLASS_COLOUR, "plain");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(ki::callback<Find>(0x9B0444)(KI_SHADER_CLASS_COLOUR, "plain"), prototype);
  EXPECT_TRUE(take().empty());
  // A load method that uses a public form while KiShaderCreate is being journalled.
  static KtShaderProto *seen = nullptr;
  // The plus sign turns the lambda into a plain function pointer, which is possible only without
  // captures; that is why seen is static.
  prototype->methods.load = ki::as_func(+[](void *) -> KtStatus {
    seen = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "plain");
    return 0;
  });
  KtShader *nested = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
  EXPECT_EQ(seen, prototype);
  const auto records = take();
  // The method ran, since seen was filled, yet only the outer create was journalled.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(call_of(records[0]).name, "KiShaderCreate");
  prototype->methods.load = ki::as_func(quiet_load);
  KiShaderDestroy(nested);
  KiShaderDestroy(made);
}

TEST_F(Journalled, AFailingJournalDoesNotChangeTheCall) {
  // From here on the hook reports a failure for each record it is given.
  g_hook_status = 0x40000002;
  const _data quarter = ki::data_float(0.25f);
  EXPECT_EQ(KiShaderSetArg(shader, "roughness", &quarter), 0u);
  _data out = ki::data_none();
  EXPECT_EQ(KiShaderGetArg(shader, "roughness", &out), 0u);
  EXPECT_EQ(out.value.flt, 0.25f);
  // Both records still arrived, because capture() stores the text before it answers. The calls
  // themselves returned 0 and the value was stored.
  EXPECT_EQ(take().size(), 2u);
}

TEST_F(Journalled, RecordsOfThreadsJournallingAtOnceStayWhole) {
  constexpr int kCalls = 200;
  struct Work {
    KtShaderProto *expected;
    // Each thread counts only in its own element, and the totals are read after the join, so no
    // lock is needed.
    int found = 0;
  } work[2] = {{prototype}, {prototype}};
  KtThread threads[2];
  for (auto &t : threads) {
    // The lambda captures nothing, so it can serve as a thread function; its work arrives through
    // the argument. The difference &t - threads is the index of the thread, 0 or 1.
    t = KiThreadCreate(
        [](void *arg) {
          auto *w = static_cast<Work *>(arg);
          for (int i = 0; i < kCalls; ++i)
            if (KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "plain") == w->expected) ++w->found;
        },
        &work[&t - threads], nullptr);
    ASSERT_NE(t, nullptr);
  }
  for (KtThread t : threads) KiThreadJoin(t, nullptr);
  EXPECT_EQ(work[0].found, kCalls);
  EXPECT_EQ(work[1].found, kCalls);
  const auto records = take();
  // Two threads with 200 calls each must leave 400 records: none lost, none merged.
  ASSERT_EQ(records.size(), 2u * kCalls);
  std::set<std::string> variables;
  for (const std::string &r : records) {
    Call c;
    const auto lines = lines_of(r);
    ASSERT_EQ(lines.size(), 2u) << r;
    ASSERT_TRUE(parse_call(lines[0], c)) << r;
    EXPECT_EQ(c.name, "KiShaderPrototypeFindFromName");
    EXPECT_EQ(c.arguments, "0x00050001 \"plain\" ");
    // Rebuilds the whole record from its call line and compares every byte. Text of the other
    // thread mixed in, or a result line carrying the other thread's variable, would show up here.
    EXPECT_EQ(r, lines[0] + "\n" + pointer_name(prototype) + " = Z" + c.variable + " \n");
    EXPECT_TRUE(variables.insert(c.variable).second);
  }
}

}  // namespace

// A placeholder is defined, and a shader of it made, through the public calls, as any
// descriptor and any maker of shaders does: a replay defines and makes them again.
TEST_F(Journalled, APlaceholderIsDefinedAndMadeThroughThePublicCalls) {
  ASSERT_EQ(kss_unknown_background(), 0u);
  // Collects the call names in the order they were journalled; the checks below need the create
  // first and the commit last, with the argument and entry calls in between.
  std::vector<std::string> names;
  for (const std::string &r : take()) names.push_back(call_of(r).name);
  for (const char *name : {"KiShaderPrototypeCreate", "KiShaderPrototypeSetArg", "KiShaderSetEntry",
                           "KiShaderPrototypeCommit"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  EXPECT_EQ(names.front(), "KiShaderPrototypeCreate");
  EXPECT_EQ(names.back(), "KiShaderPrototypeCommit");

  KtShader *placeholder = KsUnknownShaderCreate(KI_SHADER_CLASS_BACKGROUND, 0x07050000u, "gone", nullptr);
  ASSERT_NE(placeholder, nullptr);
  const auto made = take();
  ASSERT_EQ(made.size(), 1u);
  const Call c = call_of(made[0]);
  EXPECT_EQ(c.name, "KiShaderCreate");
  // The shader name must begin with "unknown" right after the opening quote. If neither were
  // found, npos would be compared with npos + 1, which is 0, so the check would still fail.
  EXPECT_EQ(c.arguments.find("unknown"), c.arguments.find('"') + 1) << c.arguments;
  KiShaderDestroy(placeholder);
}
