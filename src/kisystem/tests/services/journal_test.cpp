// The API journal: the frame of a journalled call, the writers' texts, pointer and
// result names, continuation lines, the header of a journal file, remote-call
// brackets, whole records from threads journalling at once, and lines kept in order
// when memory runs out.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ki_fake_module.h"
#include "ki_fault.hpp"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kisystem.h"
#include "ss_internal.h"

namespace {

using kitest::KernelUp;

// Guards g_texts, because journalling threads reach capture through the kernel while the test's
// own thread empties the list with take.
std::mutex g_lock;
std::vector<std::string> g_texts;

// Runs as the KI_CB_JOURNAL_TEXT call-back. It copies the text into a string of its own, so the
// captured entry does not depend on how long the caller's buffer lives.
KtStatus capture(const char *text) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_texts.emplace_back(text);
  return 0;
}

// Swaps in an empty list under the lock, so a test sees just the texts handed on since the
// previous take. The tests lean on this to tell one call's output from the next.
std::vector<std::string> take() {
  std::lock_guard<std::mutex> hold(g_lock);
  return std::exchange(g_texts, {});
}

std::string joined(const std::vector<std::string> &texts) {
  std::string all;
  for (const std::string &t : texts) all += t;
  return all;
}

// The newline is dropped from each line, and a text that ends in a newline gives no extra empty
// line at the end.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A text with its continuations undone.
std::string unfolded(std::string text) {
  for (size_t at; (at = text.find("\\\n")) != std::string::npos;) text.erase(at, 2);
  return text;
}

// The text with every result variable's number left out ("Z12" becomes "Z").
std::string unnumbered(std::string text) {
  for (size_t at = 0; (at = text.find('Z', at)) != std::string::npos;) {
    // The increment steps past the Z before the digits are looked for, so the letter stays and the
    // next search starts behind it. For "Z12 = " the digits run from 1 to 3 and two characters go.
    // Digits that reach the end of the text give npos, hence the fallback to the size.
    const size_t digits = text.find_first_not_of("0123456789", ++at);
    text.erase(at, (digits == std::string::npos ? text.size() : digits) - at);
  }
  return text;
}

// A failed ASSERT leaves this helper and not the test that called it; the failure is still
// recorded.
void set_control(KtNat32 id, _data value) { ASSERT_EQ(KiControlSet(id, &value), 0u); }

// The flush comes first so that buffered text is in the file before it is read. Reading runs to
// the end of the file, which is what lets the same stream be written again afterwards without
// another seek.
std::string file_text(FILE *f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  // The character is held in an int so that a byte of 0xFF is not taken for EOF.
  for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
  return s;
}

// Just the digits of this address matter: "0x1a2b30" written backwards is "03b2a1x0", and a P in
// front gives the P03b2a1x0 expected throughout these tests.
const void *const kPointer = reinterpret_cast<const void *>(0x1a2b30);

// A running kernel with the journal on, a file set and its texts captured (the
// header of the file already taken).
class Journal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(k.init_status, 0u);
    file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // The call-back goes in before the file and the control, because switching the journal on with
    // a file set is what writes the header, and that text has to land in g_texts.
    ASSERT_EQ(KsCallBackSet(KI_CB_JOURNAL_TEXT, ki::as_func(capture)), 0u);
    set_control(KI_CTL_JOURNAL_FILE, ki::data_ptr(file));
    set_control(KI_CTL_JOURNAL_CONTROL, ki::data_bits(KI_JOURNAL_ON));
    header = joined(take());
  }
  void TearDown() override {
    // g_texts outlives the fixture, so what is left over is dropped here and cannot show up in the
    // next test.
    take();
    std::fclose(file);
  }
  // One call framed as a journalled public function does it.
  static void journalled(const char *name, const std::function<void()> &arguments,
                         const std::function<void()> &result = [] {}) {
    // The first KiJournalEnd closes the call line. Whatever result writes then forms a second
    // line, closed by the second KiJournalEnd; with the default empty result that second end adds
    // no text. The lock must return 1 before anything is written.
    ASSERT_EQ(KiJournalLockNewStyle(), 1u);
    KsJournalFunction(name);
    arguments();
    KiJournalEnd();
    result();
    KiJournalEnd();
    KiJournalUnlock();
  }
  KernelUp k;
  FILE *file = nullptr;
  std::string header;
};

TEST(JournalOff, LocksNothingAndWritesNothing) {
  KernelUp k;
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(KsCallBackSet(KI_CB_JOURNAL_TEXT, ki::as_func(capture)), 0u);
  set_control(KI_CTL_JOURNAL_FILE, ki::data_ptr(f));
  // With the journal off both kinds of lock return 0, and the writers called after them anyway
  // must hand nothing to capture.
  EXPECT_EQ(KiJournalLockNewStyle(), 0u);
  EXPECT_EQ(KiJournalLock(), 0u);
  KsJournalFunction("KiShaderCreate");
  KiJournalText("text");
  KiJournalGenericPtr(kPointer);
  KiJournalEnd();
  KiJournalUnlock();
  EXPECT_TRUE(take().empty());
  // On without a file: the call is framed, nothing is handed on.
  set_control(KI_CTL_JOURNAL_FILE, ki::data_ptr(nullptr));
  set_control(KI_CTL_JOURNAL_CONTROL, ki::data_bits(KI_JOURNAL_ON));
  EXPECT_EQ(KiJournalLockNewStyle(), 1u);
  KsJournalFunction("KiShaderCreate");
  KiJournalEnd();
  KiJournalUnlock();
  EXPECT_TRUE(take().empty());
  std::fclose(f);
}

TEST_F(Journal, TheFirstCallNamesZ1AndItsPointerResultIsBoundToIt) {
  journalled(
      "KiShaderPrototypeFindFromName",
      [] {
        KiJournalBitfield(1);
        KiJournalString("name");
      },
      [] { KiJournalGenericPtr(kPointer); });
  // The bitfield is written as eight hexadecimal digits, and the returned pointer becomes a name
  // bound to Z1, so that later lines can refer to it.
  EXPECT_EQ(joined(take()), "Z1 = KiShaderPrototypeFindFromName 0x00000001 \"name\" \nP03b2a1x0 = Z1 \n");
}

TEST_F(Journal, ResultVariablesAreNumberedWithTheirDigitsReversed) {
  std::vector<std::string> texts;
  for (int i = 0; i < 12; ++i) {
    journalled("KiShaderCreate", [] {}, [] { KiJournalGenericPtr(nullptr); });
    texts.push_back(joined(take()));
  }
  EXPECT_EQ(texts[0], "Z1 = KiShaderCreate \n# NULL = Z1 \n");
  // The twelfth call has the number 12, written backwards as 21. A null result has no name to
  // bind, so its line becomes a comment starting with #.
  EXPECT_EQ(texts[11], "Z21 = KiShaderCreate \n# NULL = Z21 \n") << "the twelfth result";
}

TEST_F(Journal, ACallWithoutResultVariableAndACallToSkip) {
  ASSERT_EQ(KiJournalLock(), 1u);
  KsJournalFunction("# KiShaderPrototypeCommit");
  KiJournalStatus(0);
  KiJournalEnd();
  KiJournalUnlock();
  EXPECT_EQ(joined(take()), "#  KiShaderPrototypeCommit 0 \n");
  // A nested lock on the same thread is refused; the outer call goes on.
  ASSERT_EQ(KiJournalLockNewStyle(), 1u);
  // The refused lock returns 0 and takes nothing, so the single unlock below is enough to balance
  // the outer one.
  EXPECT_EQ(KiJournalLockNewStyle(), 0u);
  KiJournalUnlock();
}

TEST_F(Journal, EachWriterWritesItsText) {
  // These are static so that the lambdas in the table can use them without a capture.
  static const KtVector v{1, 2, 3};
  static const KtFloat fs[] = {0.5f, 2};
  static const KtNat16 ns[] = {7, 8};
  static void *const ps[] = {const_cast<void *>(kPointer), nullptr};
  static const KtDouble m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  struct Row {
    const char *what;
    std::function<void()> write;
    const char *text;
  };
  // Each expected text carries its own trailing space. Precision differs by type: 0.1 as a float
  // is written "0.1", while as a double it takes 17 digits, "0.10000000000000001".
  const std::vector<Row> rows = {
      {"int32", [] { KiJournalInt32(-5); }, "-5 "},
      {"nat8", [] { KiJournalNat8(200); }, "200 "},
      {"bitfield", [] { KiJournalBitfield(0x1a); }, "0x0000001a "},
      {"boolean", [] { KiJournalBoolean(0); }, "FALSE "},
      {"float", [] { KiJournalFloat(0.1f); }, "0.1 "},
      {"double", [] { KiJournalDouble(0.1); }, "0.10000000000000001 "},
      {"escapes", [] { KiJournalString("a\"b\nc\\d\te"); }, "\"a\\\"b\\nc\\\\d\\te\" "},
      {"null text", [] { KiJournalString(nullptr); }, "\"NULL\" "},
      {"null pointer", [] { KiJournalGenericPtr(nullptr); }, "NULL "},
      {"address of a pointer", [] { KiJournalAddressOfGenericPtr(kPointer); }, "&P03b2a1x0 "},
      {"null function", [] { KiJournalFuncPtr(nullptr); }, "NULL "},
      {"vector", [] { KiJournalVector(&v); }, "[ 1 2 3 ] "},
      {"null vector", [] { KiJournalVector(nullptr); }, "NULL "},
      {"null homogeneous point", [] { KiJournalHPoint(nullptr); }, "[] "},
      {"float array", [] { KiJournalFloatArray(2, fs); }, "[ 0.5 2 ] "},
      {"nat16 array", [] { KiJournalNat16Array(2, ns); }, "[ 7 8 ] "},
      {"pointer array", [] { KiJournalGenericPtrArray(2, ps); }, "[ P03b2a1x0 NULL ] "},
      {"null array", [] { KiJournalInt32Array(3, nullptr); }, "[] "},
      {"matrix", [] { KiJournalMatrix(m); }, "[ 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 ] "},
      {"out-pointers", [] {
         // Pointers to results add no text, whether null or not; the call line is still written
         // with its name.
         KtNat32 n = 0;
         KiJournalNat32Ptr(&n);
         KiJournalStringPtr(nullptr);
       }, ""},
  };
  for (const Row &r : rows) {
    journalled("F", r.write);
    const std::string text = joined(take());
    // The number of the result variable grows from row to row, so it is read from the output
    // itself and the rest of the line is what gets compared.
    const std::string variable = text.substr(0, text.find(" = "));
    EXPECT_EQ(text, variable + " = F " + r.text + "\n") << r.what;
  }
}

TEST_F(Journal, ATypedValueSetsTheValueVariableOnALineBeforeTheCall) {
  // The type held in each value picks the setter: float, bitfield or string. The call line itself
  // shows just ADV in each value's place.
  const _data half = ki::data_float(0.5f), word = ki::data_bits(5), text = ki::data_string("x");
  journalled("KiShaderSetArg", [&] {
    KiJournalShader(kPointer);
    KiJournalDataPtr(&half);
    KiJournalDataPtr(&word);
    KiJournalDataPtr(&text);
  });
  EXPECT_EQ(joined(take()),
            "KiDataSetFloat ADV 0.5 \nKiDataSetBitfield ADV 0x00000005 \nKiDataSetString ADV \"x\" \n"
            "Z1 = KiShaderSetArg P03b2a1x0 ADV ADV ADV \n");
  // An output value that is a pointer is named after the call.
  _data out = ki::data_ptr(const_cast<void *>(kPointer));
  // For an output no setter is written in front of the call; the pointer can be named only once
  // the call has filled the value in. The number is Z2 because the counter goes on from the call
  // above.
  journalled("KiShaderGetArg", [&] { KiJournalDataPtrForOutput(&out); });
  EXPECT_EQ(joined(take()), "Z2 = KiShaderGetArg ADV \nP03b2a1x0 = KiDataGetGenericPtr ADV \n");
}

TEST_F(Journal, LongLinesGoOnAfterABackslashAndTheirValueLinesStayInFront) {
  const std::string name(300, 'x');
  const _data half = ki::data_float(0.5f);
  journalled("KiShaderSetArg", [&] {
    KiJournalString(name.c_str());
    KiJournalDataPtr(&half);
  });
  const std::string text = joined(take());
  const auto lines = lines_of(text);
  ASSERT_GE(lines.size(), 4u) << text;
  EXPECT_EQ(lines[0], "KiDataSetFloat ADV 0.5 ") << "before every part of the call line";
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), 198u);
    EXPECT_EQ(lines[i].back(), '\\') << i;
  }
  EXPECT_EQ(unfolded(text), "KiDataSetFloat ADV 0.5 \nZ1 = KiShaderSetArg \"" + name + "\" ADV \n");
  // A raw text longer than a line is kept too.
  ASSERT_EQ(KiJournalLock(), 1u);
  KiJournalText(name.c_str());
  KiJournalEnd();
  KiJournalUnlock();
  EXPECT_EQ(unfolded(joined(take())), name + " \n");
}

TEST_F(Journal, PointerNamesTakeThePrefixAndNullIsP0x0) {
  ASSERT_EQ(KiJournalLock(), 1u);
  // This declaration comes before the prefix is set, so its name has none. The one after it, under
  // the same lock, already uses "app_", so the prefix takes effect at once. Each declaration ends
  // its own line without KiJournalEnd.
  KiJournalVariableDeclaration("KtShader", nullptr);
  set_control(KI_CTL_JOURNAL_PREFIX, ki::data_string("app_"));
  KiJournalVariableDeclaration("KtShader", kPointer);
  KiJournalUnlock();
  EXPECT_EQ(joined(take()), "KtShader P0x0 \nKtShader app_P03b2a1x0 \n");
  _data prefix = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CTL_JOURNAL_PREFIX, &prefix), 0u);
  EXPECT_STREQ(prefix.value.string, "app_");
}

TEST_F(Journal, APointerWrittenBetweenCallsMakesTheNextCallAnAssignment) {
  ASSERT_EQ(KiJournalLock(), 1u);
  // Order matters: a pointer written before the function name becomes the left side of the
  // assignment, where a pointer written after the call's end would be bound to a result variable.
  KiJournalGenericPtr(kPointer);
  KsJournalFunction("KiShaderCreate");
  KiJournalEnd();
  KiJournalUnlock();
  EXPECT_EQ(joined(take()), "P03b2a1x0 = KiShaderCreate \n");
}

// No text call-back is set in this test, so the journal's output is read back from the files
// themselves.
TEST(JournalFile, ANewFileGetsOneHeaderAndTheCounterStartsAgain) {
  KernelUp k;
  FILE *first = std::tmpfile(), *second = std::tmpfile();
  ASSERT_TRUE(first && second);
  // Set while off: the header waits for the journal to be switched on.
  set_control(KI_CTL_JOURNAL_FILE, ki::data_ptr(first));
  EXPECT_EQ(file_text(first), "");
  set_control(KI_CTL_JOURNAL_CONTROL, ki::data_bits(KI_JOURNAL_ON));
  auto call = [] {
    ASSERT_EQ(KiJournalLockNewStyle(), 1u);
    KsJournalFunction("KiShaderCreate");
    KiJournalEnd();
    KiJournalUnlock();
  };
  call();
  call();
  const std::string text = file_text(first);
  EXPECT_EQ(text.rfind("# Journal file generated: ", 0), 0u) << text;
  EXPECT_NE(text.find("\n# Kestrova version: RAVD"), std::string::npos);
  EXPECT_NE(text.find("\n# KI_CODE = "), std::string::npos);
  EXPECT_NE(text.find("\n# kisystem  id 1 "), std::string::npos) << "the modules";
  const size_t end = text.find("ADV = KiDataCreate\n\n");
  ASSERT_NE(end, std::string::npos);
  // The search starts at 1 to pass over the header found at 0; any further match would be a second
  // header.
  EXPECT_EQ(text.find("# Journal file generated: ", 1), std::string::npos) << "one header";
  // The marker is 20 characters long, 18 of text and two newlines, so what follows it is the calls
  // alone.
  EXPECT_EQ(text.substr(end + 20), "Z1 = KiShaderCreate \nZ2 = KiShaderCreate \n");
  // The journal stays on while the file changes. The second file must get a header of its own and
  // number its first call Z1 again, although the first file had reached Z2.
  set_control(KI_CTL_JOURNAL_FILE, ki::data_ptr(second));
  call();
  const std::string next = file_text(second);
  EXPECT_EQ(next.rfind("# Journal file generated: ", 0), 0u);
  EXPECT_EQ(next.substr(next.find("ADV = KiDataCreate\n\n") + 20), "Z1 = KiShaderCreate \n");
  EXPECT_EQ(file_text(first).size(), text.size()) << "the first file is left";
  std::fclose(first);
  std::fclose(second);
}

TEST_F(Journal, TheModuleInformationIsWrittenAsComments) {
  EXPECT_EQ(KsSystemJournalModuleInfo(), 0u);
  const std::string text = joined(take());
  EXPECT_EQ(text.rfind("# kisystem  id 1  version 7074303  built ", 0), 0u) << text;
  // A shorter text would make the subtraction below wrap round and substr throw, so the test stops
  // here first.
  ASSERT_GE(text.size(), 3u);
  EXPECT_EQ(text.substr(text.size() - 3), "\n\n\n");
}

TEST_F(Journal, RemoteCallsKeepTheJournalOffAndTheOutermostUnlockSwitchesItOn) {
  // Reads the control afresh at each call. EXPECT is used because ASSERT cannot stand in a lambda
  // that returns a value.
  auto control = [] {
    _data d = ki::data_none();
    EXPECT_EQ(KiControlGet(KI_CTL_JOURNAL_CONTROL, &d), 0u);
    return d.value.bits;
  };
  using Bracket = KtStatus (*)(void);
  auto rpc_lock = ki::callback<Bracket>(KI_CB_REMOTE_CALL_LOCK);
  auto rpc_unlock = ki::callback<Bracket>(KI_CB_REMOTE_CALL_UNLOCK);
  ASSERT_TRUE(rpc_lock && rpc_unlock);
  rpc_lock();
  rpc_lock();
  EXPECT_EQ(control(), 0u);
  EXPECT_EQ(KiJournalLockNewStyle(), 0u);
  // Switching on inside a bracket works until the next lock, which clears the control again. That
  // lock is the third, so two unlocks leave the control at 0 and the third turns it on.
  set_control(KI_CTL_JOURNAL_CONTROL, ki::data_bits(KI_JOURNAL_ON));
  rpc_lock();
  EXPECT_EQ(control(), 0u) << "every lock clears the control";
  rpc_unlock();
  rpc_unlock();
  EXPECT_EQ(control(), 0u) << "still inside the outer bracket";
  rpc_unlock();
  EXPECT_EQ(control(), KI_JOURNAL_ON);
  rpc_unlock();  // unbalanced: nothing
  EXPECT_EQ(control(), KI_JOURNAL_ON);
  // Whatever the control held before the bracket, its end leaves the journal on.
  for (KtBitfield before : {0u, 0x3u}) {
    set_control(KI_CTL_JOURNAL_CONTROL, ki::data_bits(before));
    rpc_lock();
    rpc_unlock();
    EXPECT_EQ(control(), KI_JOURNAL_ON) << before;
  }
  // An unbalanced unlock does not swallow the next bracket's end.
  set_control(KI_CTL_JOURNAL_CONTROL, ki::data_bits(0));
  // If this unlock took a nesting count to -1, the lock would bring it to 0 and the next unlock to
  // -1 again, and the journal would stay off. Expecting it on shows that an extra unlock leaves no
  // such debt.
  rpc_unlock();
  rpc_lock();
  rpc_unlock();
  EXPECT_EQ(control(), KI_JOURNAL_ON);
}

TEST_F(Journal, EightThreadsJournallingAtOnceGiveWholeRecords) {
  constexpr int kThreads = 8, kCalls = 100;
  static const _data half = ki::data_float(0.5f);
  KtThread threads[kThreads];
  for (KtThread &t : threads) {
    t = KiThreadCreate(
        [](void *) {
          for (int i = 0; i < kCalls; ++i) {
            // A lock held by another thread must not be refused as a nested one on the same thread
            // is: each of these calls has to get 1.
            ASSERT_EQ(KiJournalLockNewStyle(), 1u);
            KsJournalFunction("KiShaderSetArg");
            KiJournalString(std::string(150, 'a' + i % 26).c_str());
            KiJournalDataPtr(&half);
            KiJournalEnd();
            KiJournalGenericPtr(kPointer);
            KiJournalEnd();
            KiJournalUnlock();
          }
        },
        nullptr, nullptr);
    ASSERT_NE(t, nullptr);
  }
  for (KtThread t : threads) KiThreadJoin(t, nullptr);
  const auto texts = take();
  // Eight threads of 100 calls give 800 texts, so each record, with its setter, call and binding
  // lines, must reach capture as one text. The threads are joined before the take, so none is
  // still to come.
  ASSERT_EQ(texts.size(), size_t(kThreads * kCalls));
  std::set<std::string> variables;
  for (const std::string &t : texts) {
    const auto lines = lines_of(unfolded(t));
    ASSERT_EQ(lines.size(), 3u) << t;
    EXPECT_EQ(lines[0], "KiDataSetFloat ADV 0.5 ");
    const std::string z = lines[1].substr(0, lines[1].find(' '));
    EXPECT_EQ(lines[2], "P03b2a1x0 = " + z + " ");
    // The insert fails on a name seen before, so two threads given the same number would show up
    // here.
    EXPECT_TRUE(variables.insert(z).second) << "one counter: " << z;
  }
}

TEST_F(Journal, LinesThatCannotBeKeptTogetherAreHandedOnInOrder) {
  // Each run on a thread of its own, whose record has not grown yet.
  const std::string name(250, 'n');
  auto one_call = [&] {
    std::thread([&] {
      const _data half = ki::data_float(0.5f);
      journalled(
          "KiShaderSetArg", [&] { KiJournalDataPtr(&half); }, [] { KiJournalGenericPtr(kPointer); });
      ASSERT_EQ(KiJournalLock(), 1u);
      KiJournalText(name.c_str());
      KiJournalEnd();
      KiJournalUnlock();
    }).join();
    // Joining the texts makes the number of pieces irrelevant, so just content and order count.
    // The numbers are left out because the counter goes on from run to run.
    return unnumbered(unfolded(joined(take())));
  };
  const std::string whole = one_call();
  ASSERT_EQ(whole, "KiDataSetFloat ADV 0.5 \nZ = KiShaderSetArg ADV \nP03b2a1x0 = Z \n" + name + " \n");
  // The call is repeated for each allocation number n and must give the same text as the
  // undisturbed run.
  const auto runs = ki::fault::each_failure(ki::fault::Site::allocate,
                                            [&](std::uint64_t n) { EXPECT_EQ(one_call(), whole) << "allocation " << n; });
  // Without this the test would pass even if no allocation had been made to fail and nothing had
  // been compared.
  EXPECT_GT(runs, 0u);
}

// The geometry module's property description, as module 2 answers call-back 0x20001.
KtStatus describe(KtNat32 code, const char **name, KtType *type, KtNat32 *count, KtNat32 *size) {
  // One property code is known: two floats of 4 bytes each, 8 bytes in all. For any other code the
  // outputs are left untouched.
  if (code != 0x101) return KI_STATUS_FAIL;
  *name = "weights";
  *type = KI_TYPE_FLOAT;
  *count = 2;
  *size = 8;
  return 0;
}

TEST_F(Journal, GeometryPropertiesAreDeclaredAndFilledByTheReplay) {
  kitest::FakeModule &geometry = kitest::make_fake(2, "kigeom");
  geometry.callbacks[0x20001] = ki::as_func(describe);
  ASSERT_EQ(KiInstallModule(geometry.entry()), 0u);
  KiSystemStart();
  // Drops whatever installing and starting the module wrote, so the next take holds the call
  // alone.
  take();
  static const KtFloat weights[] = {0.25f, 4};
  const _data record = ki::data_ptr(const_cast<KtFloat *>(weights));
  char name[32];
  // The address changes from run to run, so the expected name is built here: hexadecimal digits
  // without 0x, reversed, between "P" and "x0".
  std::snprintf(name, sizeof name, "%jx", static_cast<std::uintmax_t>(reinterpret_cast<std::uintptr_t>(weights)));
  const std::string hex(name), p = "P" + std::string(hex.rbegin(), hex.rend()) + "x0";
  journalled("KiPrimitiveSetProperty", [&] { KiJournalPropertyData(0x101, &record); });
  // The array is declared and filled before ADV is pointed at it, and ADV is set to 0 in between;
  // the call then takes ADV like any other value.
  EXPECT_EQ(joined(take()), "KtFloat[2] " + p + " \n" + p + " = [ 0.25 4 ] \nKiDataSetGenericPtr ADV 0\n" +
                                "KiDataSetGenericPtr ADV " + p + " \nZ1 = KiPrimitiveSetProperty ADV \n");
  // Values laid out by property code: four floats, two floats, three by default.
  static const KtFloat values[] = {1, 2, 3, 4, 5, 6, 7, 8};
  const _data all = ki::data_ptr(const_cast<KtFloat *>(values));
  journalled("V", [&] {
    // Two items of four floats give 1 to 8. The later calls get the same record, so their numbers
    // start again at 1.
    KiJournalPropValues(2, 0x403, &all);
    KiJournalPropValues(1, 0x407, &all);
    KiJournalPropValues(1, 0x40C, &all);
    KiJournalPropValues(1, 0x111, &all);
  });
  EXPECT_EQ(joined(take()), "Z2 = V 1 2 3 4 5 6 7 8 1 2 1 2 3 \n");
}

}  // namespace
