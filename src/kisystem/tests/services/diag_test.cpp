// Diagnostics: the recorder, the standard text and the message-file text of
// KsDiagnosticFormat, the severity mask, where the default output writes, nesting,
// concurrent diagnostics and the system status word.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_support.hpp"
#include "ss_internal.h"

using kitest::DiagnosticCapture;
using kitest::DiagnosticTextCapture;
using kitest::FakeModule;
using kitest::KernelUp;
using kitest::make_fake;

namespace {

// The zeroing covers the whole value and not only the member a caller sets later. An argument made
// with a type alone therefore has a defined value of zero.
KtDiagnosticArg arg(KtType type) {
  KtDiagnosticArg a;
  std::memset(&a, 0, sizeof a);
  a.type = type;
  return a;
}
KtDiagnosticArg arg_i(KtInt32 v) { auto a = arg(KI_TYPE_INT32); a.value.int32 = v; return a; }
KtDiagnosticArg arg_u(KtNat32 v) { auto a = arg(KI_TYPE_NAT32); a.value.nat32 = v; return a; }
KtDiagnosticArg arg_d(KtDouble v) { auto a = arg(KI_TYPE_DOUBLE); a.value.dbl = v; return a; }
KtDiagnosticArg arg_s(const char *v) { auto a = arg(KI_TYPE_STRING); a.value.string = v; return a; }
KtDiagnosticArg arg_p(const void *v) { auto a = arg(KI_TYPE_POINTER); a.value.ptr = v; return a; }
// Copies the bits of the float. A cast would convert the value instead and turn 2.5 into 2.
KtNat32 float_word(float f) {
  KtNat32 w;
  std::memcpy(&w, &f, sizeof w);
  return w;
}
// The argument has no float member in use here: the bits go into the 32-bit word, and only the
// type says that they are a float.
KtDiagnosticArg arg_f(float f) {
  auto a = arg(KI_TYPE_FLOAT);
  std::memcpy(&a.value.nat32, &f, sizeof f);
  return a;
}

struct Formatted {
  std::string text;
  KtStatus result;
};

// The buffer is 16 bytes longer than the size passed on and filled with '#', so a write just past
// the limit shows up at buffer[size]. The result is read as a NUL-terminated string, so the size
// must be at least 1; the test for size 0 calls KsDiagnosticFormat directly.
Formatted format(KtStatus status, KtNat32 number, KtNat32 module,
                 const std::vector<KtDiagnosticArg> &args, KtNat32 size = 4096) {
  std::vector<char> buffer(size + 16, '#');
  KtStatus r = KsDiagnosticFormat(buffer.data(), size, status, number, module,
                                  static_cast<KtNat32>(args.size()), args.data());
  EXPECT_EQ(buffer[size], '#') << "wrote past the buffer";
  return {std::string(buffer.data()), r};
}

// This has to return void, as ASSERT_EQ leaves the function with a plain return. A failure ends
// only the helper, not the test that called it.
void set_pointer_control(KtNat32 id, void *p) {
  _data v = ki::data_ptr(p);
  ASSERT_EQ(KiControlSet(id, &v), 0u);
}

void set_mask(KtNat32 mask) {
  _data v = ki::data_nat32(mask);
  ASSERT_EQ(KiControlSet(KI_CTL_SEVERITY_MASK, &v), 0u);
}

// A message file in a temporary file, handed to control 0x10001.
class MessageFile {
 public:
  // The kernel has to be up before one of these is made, since the constructor sets a control.
  // Tests declare KernelUp first, and locals are destroyed in reverse order, so the kernel is also
  // still up when the destructor runs. The rewind lets reading begin at the first message.
  explicit MessageFile(const std::string &contents) : file_(std::tmpfile()) {
    std::fputs(contents.c_str(), file_);
    std::rewind(file_);
    set_pointer_control(KI_CTL_MESSAGE_FILE, file_);
  }
  ~MessageFile() {
    // The control is set to null before the file is closed. The other way round the kernel would
    // for a moment hold a pointer to a closed file.
    _data v = ki::data_ptr(nullptr);
    KiControlSet(KI_CTL_MESSAGE_FILE, &v);
    std::fclose(file_);
  }

 private:
  FILE *file_;
};

// The four messages without which a file is not used.
const std::string kBasics = "1 one\n2 two\n3 three\n5 five\n";

// ---- standard text ----------------------------------------------------------------------------

TEST(DiagnosticFormat, StandardTextByteExact) {
  KernelUp k;
  int local = 0;
  // How %p writes an address depends on the C library, so the expected text is made with the same
  // conversion.
  const void *address = &local;
  char address_text[32];
  std::snprintf(address_text, sizeof address_text, "%p", address);
  // Only the high bits of the status choose the word at the start of the line. The low ones, such
  // as the 0x12 in 0x20000012, leave no trace, and a status with low bits alone gives "<UNKNOWN>".
  // Doubles are written with up to 15 significant digits, and a float argument gives "?" in this
  // text.
  struct Case {
    KtStatus status;
    KtNat32 number, module;
    std::vector<KtDiagnosticArg> args;
    std::string expected;
  } cases[] = {
      {0x20000000, 891, 1, {arg_i(23)}, "WARNING:  Module 1, diagnostic code 891 [ 23 ]\n"},
      {0x40000006, 7, 17, {}, "ERROR:  Module 17, diagnostic code 7\n"},
      {0x08000000, 12, 2, {}, "INFO:  Module 2, diagnostic code 12\n"},
      {0x10000082, 481, 1, {arg_s("kigeom"), arg_i(-5)},
       "DEBUG:  Module 1, diagnostic code 481 [ \"kigeom\" -5 ]\n"},
      {0x00000002, 3, 4, {}, "<UNKNOWN>:  Module 4, diagnostic code 3\n"},
      // error wins over warning, information over debug
      {0x60000012, 1, 1, {}, "ERROR:  Module 1, diagnostic code 1\n"},
      {0x18000000, 1, 1, {}, "INFO:  Module 1, diagnostic code 1\n"},
      {0x20000012, 9, 3, {arg_u(4000000000u), arg_d(0.1), arg_d(1.0 / 3.0), arg(KI_TYPE_FLOAT)},
       "WARNING:  Module 3, diagnostic code 9 [ 4000000000 0.1 0.333333333333333 ? ]\n"},
      {0x20000012, 9, 3, {arg_p(address)},
       std::string("WARNING:  Module 3, diagnostic code 9 [ ") + address_text + " ]\n"},
  };
  for (const Case &c : cases) {
    Formatted f = format(c.status, c.number, c.module, c.args);
    EXPECT_EQ(f.text, c.expected);
    EXPECT_EQ(f.result, 0u) << c.expected;
  }
}

TEST(DiagnosticFormat, AddressesKeepTheirFullWidth) {
  KernelUp k;
  // The address needs more than 32 bits: cut to half its width it would read 0x87654320. It is
  // only printed and not read through.
  const void *high = reinterpret_cast<const void *>(uintptr_t{0x7fedcba987654320});
  EXPECT_EQ(format(0x20000000, 1, 1, {arg_p(high)}).text,
            "WARNING:  Module 1, diagnostic code 1 [ 0x7fedcba987654320 ]\n");
}

TEST(DiagnosticFormat, LongTextArgumentsAreQuotedIn508CharacterParts) {
  KernelUp k;
  const std::string head = "WARNING:  Module 1, diagnostic code 2 [";
  struct Case {
    size_t length;
    std::vector<size_t> parts;
  } cases[] = {{0, {0}}, {507, {507}}, {508, {508, 0}}, {1000, {508, 492}}, {1016, {508, 508, 0}}};
  // A part shorter than 508 characters ends the text, so a length that is a multiple of 508 gets
  // an empty part at the end: 508 gives 508 and 0, and 1016 gives 508, 508 and 0. An empty text is
  // a single empty part.
  for (const Case &c : cases) {
    std::string text;
    // The letters repeat every 26 characters, and 508 is no multiple of 26: the second part starts
    // with 'o'. A character lost or doubled at the seam would therefore change the result.
    for (size_t i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);
    std::string expected = head;
    size_t from = 0;
    for (size_t n : c.parts) {
      expected += " \"" + text.substr(from, n) + "\"";
      from += n;
    }
    expected += " ]\n";
    Formatted f = format(0x20000000, 2, 1, {arg_s(text.c_str())});
    EXPECT_EQ(f.text, expected) << c.length;
    EXPECT_EQ(f.result, 0u);
  }
}

TEST(DiagnosticFormat, StandardTextStopsAtTheFirstPartThatDoesNotFit) {
  KernelUp k;
  const std::string whole = "WARNING:  Module 1, diagnostic code 891 [ 23 \"abc\" ]\n";
  // The text up to the bracket has 41 characters and " 23" brings it to 44. Size 45 has room for
  // that and the NUL; size 44 does not, so the number is dropped as a whole. The closing " ]" and
  // its newline are one part too, so one byte too few loses all three characters. A cut text
  // returns 2.
  std::vector<KtDiagnosticArg> args = {arg_i(23), arg_s("abc")};
  // Buffer sizes (with the NUL) and what fits: whole parts only, no newline added.
  struct Case {
    KtNat32 size;
    std::string expected;
    KtStatus result;
  } cases[] = {
      {static_cast<KtNat32>(whole.size() + 1), whole, 0},
      {static_cast<KtNat32>(whole.size()), "WARNING:  Module 1, diagnostic code 891 [ 23 \"abc\"", 2},
      {45, "WARNING:  Module 1, diagnostic code 891 [ 23", 2},
      {44, "WARNING:  Module 1, diagnostic code 891 [", 2},
      {20, "WARNING:  Module 1", 2},
      {9, "", 2},
      {1, "", 2},
  };
  for (const Case &c : cases) {
    Formatted f = format(0x20000000, 891, 1, args, c.size);
    EXPECT_EQ(f.text, c.expected) << c.size;
    EXPECT_EQ(f.result, c.result) << c.size;
  }
  char none = 'x';
  // With size 0 there is not even room for the NUL, so the byte stays as it was and the call
  // fails.
  EXPECT_TRUE(KI_FAILED(KsDiagnosticFormat(&none, 0, 0x20000000, 1, 1, 0, nullptr)));
  EXPECT_EQ(none, 'x');
}

TEST(DiagnosticFormat, SeverityMaskFiltersWholeDiagnostics) {
  KernelUp k;
  DiagnosticTextCapture out;
  // The mask is applied in two places that are both checked: KsDiagnosticFormat leaves an empty
  // text and still returns 0, and the output writes nothing. 0x10000000 has no bit in common with
  // the mask; 0x20000012 shares the warning bit and passes, whatever its low bits are.
  set_mask(0x20000000);
  Formatted f = format(0x10000000, 5, 1, {});
  EXPECT_EQ(f.text, "");
  EXPECT_EQ(f.result, 0u);
  ki::diagnostic(0x10000000, 5, 1);
  EXPECT_EQ(out.text(), "") << "a masked diagnostic writes nothing";
  ki::diagnostic(0x20000012, 6, 1, KtInt32{4});
  EXPECT_EQ(out.text(), "WARNING:  Module 1, diagnostic code 6 [ 4 ]\n");
  _data mask;
  ASSERT_EQ(KiControlGet(KI_CTL_SEVERITY_MASK, &mask), 0u);
  EXPECT_EQ(mask.type, static_cast<KtType>(KI_TYPE_NAT32));
  EXPECT_EQ(mask.value.nat32, 0x20000000u);
}

TEST(Diagnostics, AssertWritesOneDebugLine) {
  KernelUp k;
  DiagnosticTextCapture out;
  KiAssert("render.cpp", 120);
  EXPECT_EQ(out.text(), "DEBUG:  Module 1, diagnostic code 100 [ \"render.cpp\" 120 ]\n");
}

// ---- message file -------------------------------------------------------------------------------

TEST(MessageFile, PlaceholdersAndEscapes) {
  KernelUp k;
  // The last message has no newline after it, so the end of the file has to end it. Its backslash
  // has nothing to escape and is dropped, and the result gets no newline either.
  MessageFile file(kBasics +
                   "42 %d of %d\n"
                   "43 [%05d] [%5d] [%5s] [%x] [%04x] [%u]\n"
                   "44 %q%d\n"
                   "45 %s %s %s\n"
                   "46 %d %d\n"
                   "47 a\\tb\\\"c\\'d\\?e\\\\f\\zg\\n\n"
                   "48 %f %f %g %g %f\n"
                   "52 %f %g %f %g %5f\n"
                   "49 %p\n"
                   "50 100%% %d\n"
                   "51 ends with a backslash\\");
  const void *high = reinterpret_cast<const void *>(uintptr_t{0x7fedcba987654320});
  // Each text starts with its number in four digits. In message 43 a width pads numbers on the
  // left but text on the right. In message 47 the unknown escape "\z" vanishes with its letter,
  // and the written "\n" comes on top of the line's own newline, so two newlines end the text.
  struct Case {
    KtNat32 number;
    std::vector<KtDiagnosticArg> args;
    std::string expected;
  } cases[] = {
      {42, {arg_i(3), arg_i(7)}, "0042: 3 of 7\n"},
      {43, {arg_i(42), arg_i(42), arg_s("ab"), arg_u(255), arg_u(255), arg_u(4000000000u)},
       "0043: [00042] [   42] [ab   ] [ff] [00ff] [4000000000]\n"},
      // an unknown conversion writes nothing and leaves the argument for the next one
      {44, {arg_i(9)}, "0044: 9\n"},
      {45, {arg_s("x"), arg_i(1), arg_s(nullptr)}, "0045: x ? <null string>\n"},
      // no argument left: "?" and the character after the percent sign dropped
      {46, {arg_i(5)}, "0046: 5 ?\n"},
      {47, {}, "0047: a\tb\"c'd?e\\fg\n\n"},
      // %f and %g by the argument's real type
      {48, {arg_d(1.5), arg_f(2.25f), arg_d(0.1), arg_d(1.0 / 3.0), arg_d(1.0 / 3.0)},
       "0048: 1.5 2.25 0.1 0.333333333333333 0.333333\n"},
      // a word argument is read as the float it holds: callers pass floats as KtNat32
      {52, {arg_u(float_word(2.5f)), arg_u(float_word(-0.125f)), arg_i(KtInt32(float_word(1e-3f))),
            arg_u(float_word(1.0f / 3.0f)), arg_u(float_word(7.0f))},
       "0052: 2.5 -0.125 0.001 0.333333 7\n"},
      {49, {arg_p(high)}, "0049: 0x7fedcba987654320\n"},
      // "%%" is a conversion that writes nothing
      {50, {arg_i(1), arg_i(2)}, "0050: 100 1\n"},
      {51, {}, "0051: ends with a backslash"},
  };
  for (const Case &c : cases) {
    Formatted f = format(0x20000000, c.number, 1, c.args);
    EXPECT_EQ(f.text, c.expected) << c.number;
    EXPECT_EQ(f.result, 0u) << c.number;
  }
}

TEST(MessageFile, MissingNumberGivesUnknownCodeAndTheStandardText) {
  KernelUp k;
  // The prefix appears only when a usable file lacks the number. With no usable file the standard
  // text stands alone.
  MessageFile file(kBasics + "42 forty-two\n");
  EXPECT_EQ(format(0x20000012, 77, 3, {arg_i(8)}).text,
            "<UNKNOWN CODE[77]> WARNING:  Module 3, diagnostic code 77 [ 8 ]\n");
}

TEST(MessageFile, NumbersMatchOnlyAsWholeNumbers) {
  KernelUp k;
  // The order of the lines matters: 1000 and 100x stand before 100, so a search that compared only
  // the leading digits would stop too early. Leading zeros and a tab after the number are
  // accepted, and asking for 4 must not find 0042.
  MessageFile file(kBasics +
                   "1000 thousand\n"
                   "100x not a number line\n"
                   "100 hundred\n"
                   "0042\tforty-two with zeros\n"
                   "10 ten\n");
  EXPECT_EQ(format(0x20000000, 100, 1, {}).text, "0100: hundred\n");
  EXPECT_EQ(format(0x20000000, 1000, 1, {}).text, "1000: thousand\n");
  EXPECT_EQ(format(0x20000000, 42, 1, {}).text, "0042: forty-two with zeros\n");
  EXPECT_EQ(format(0x20000000, 10, 1, {}).text, "0010: ten\n");
  EXPECT_EQ(format(0x20000000, 4, 1, {}).text,
            "<UNKNOWN CODE[4]> WARNING:  Module 1, diagnostic code 4\n");
}

// The message file the build ships: usable, every number in it once, and the texts of
// what a start and a render raise filled from their arguments.
TEST(MessageFile, TheShippedFileGivesTheDiagnosticsTheirTexts) {
  KernelUp k;
  std::FILE *shipped = std::fopen(KI_SHIPPED_MESSAGES, "r");
  ASSERT_NE(shipped, nullptr) << KI_SHIPPED_MESSAGES;
  std::vector<long> numbers;
  char line[1024];
  while (std::fgets(line, sizeof line, shipped)) {
    char *end = nullptr;
    const long n = std::strtol(line, &end, 10);
    // If no digits were read, strtol leaves the end pointer at the start of the line. This is how
    // lines that are not messages are told apart.
    if (end == line) continue;  // a comment
    // The number has to be followed by a space and then some text, so a message with nothing to
    // say fails here.
    EXPECT_TRUE(*end == ' ' && end[1] != '\n') << line;
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), n), 0) << "message " << n << " twice";
    numbers.push_back(n);
  }
  // The loop above read to the end of the file, so it is set back to its start before the kernel
  // is given it.
  std::rewind(shipped);
  set_pointer_control(KI_CTL_MESSAGE_FILE, shipped);
  struct Case {
    KtNat32 number;
    std::vector<KtDiagnosticArg> args;
    const char *text;
  };
  // The arguments are passed in the order in which the text uses them. For 204 they belong
  // together: 0xA40002 has 0xA4, which is 164, as its module part and 2 as its index.
  const Case cases[] = {
      {822, {arg_s("kisystem"), arg_i(1)}, "0822: Module \"kisystem\" (1) started\n"},
      {203, {}, "0203: The modules have started\n"},
      {204, {arg_i(0xA40002), arg_i(164), arg_i(2)}, "0204: Id 0xa40002 cannot be reached: module 164 does not answer index 0x2\n"},
      {591, {arg_s("KI_CONTROL_DRIVER_GAMMA"), arg_s("kidrvnul")},
       "0591: Control KI_CONTROL_DRIVER_GAMMA cannot be read from the driver \"kidrvnul\"\n"},
      // the lights' set-up failures carry their own text
      {106, {arg_s("Error in portal")}, "0106: Error in portal\n"},
      {1126, {arg_s("wood")}, "1126: The density shader \"wood\" is not a colour shader\n"},
      // the ray tracer's octree short of memory, with its budget
      {849, {arg_u(268435456u)}, "0849: Memory ran out for the ray tracer's octree (a budget of 268435456 bytes): it was not made\n"},
      {850, {arg_u(268435456u)},
       "0850: Memory ran out again after the ray tracer's octree was rebuilt (a budget of 268435456 bytes): the ray finds "
       "nothing\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(format(KI_STATUS_DEBUG, c.number, 1, c.args).text, c.text) << c.number;
  // There is no MessageFile object here to do this, so the test itself takes the file away from
  // the kernel before closing it.
  set_pointer_control(KI_CTL_MESSAGE_FILE, nullptr);
  std::fclose(shipped);
}

TEST(MessageFile, UsedOnlyWhenItHoldsTheFourBasicMessages) {
  KernelUp k;
  {
    // One missing basic message rules out the whole file: 42 is in it and is still answered with
    // the standard text, without the prefix for an unknown code.
    MessageFile file("1 one\n2 two\n3 three\n42 forty-two\n");  // no message 5
    EXPECT_EQ(format(0x20000000, 42, 1, {}).text, "WARNING:  Module 1, diagnostic code 42\n");
  }
  {
    MessageFile file(kBasics + "42 forty-two\n");
    EXPECT_EQ(format(0x20000000, 42, 1, {}).text, "0042: forty-two\n");
    _data answer;
    ASSERT_EQ(KiControlGet(KI_CTL_MESSAGE_FILE, &answer), 0u);
    EXPECT_EQ(answer.type, static_cast<KtType>(KI_TYPE_POINTER));
    EXPECT_NE(answer.value.ptr, nullptr);
  }
  // The file was set back to null: standard text again.
  EXPECT_EQ(format(0x20000000, 42, 1, {}).text, "WARNING:  Module 1, diagnostic code 42\n");
}

TEST(MessageFile, CutTextEndsWithANewlineWhenOneByteIsFree) {
  KernelUp k;
  MessageFile file(kBasics + "12 ab%d\n" + "13 abcdefghij\n");
  // "0012: ab" fits in 11 characters, the 6 digits do not: a newline still fits.
  Formatted f = format(0x20000000, 12, 1, {arg_i(123456)}, 12);
  // Text produced by a conversion goes in whole or not at all, while the plain text of a message
  // is cut character by character. The result is 2 in both cases, so a caller can tell a cut text
  // from a complete one.
  EXPECT_EQ(f.text, "0012: ab\n");
  EXPECT_EQ(f.result, 2u);
  // Cut one character at a time until the buffer is full: no room for the newline.
  f = format(0x20000000, 13, 1, {}, 11);
  EXPECT_EQ(f.text, "0013: abcd");
  EXPECT_EQ(f.result, 2u);
  // The text has 17 characters with its newline, so 18 with the NUL is the smallest buffer that
  // holds all of it.
  f = format(0x20000000, 13, 1, {}, 18);
  EXPECT_EQ(f.text, "0013: abcdefghij\n");
  EXPECT_EQ(f.result, 0u);
}

TEST(MessageFile, DefaultOutputWritesTheNumberedText) {
  KernelUp k;
  DiagnosticTextCapture out;
  MessageFile file(kBasics + "891 module %d is not multithread safe\n");
  ki::diagnostic(0x20000000, 891, 1, KtInt32{23});
  EXPECT_EQ(out.text(), "0891: module 23 is not multithread safe\n");
}

// ---- where the default output writes --------------------------------------------------------------

std::vector<std::string> g_driver_texts;
KtStatus driver_text_output(const char *text) {
  // The vector holds strings, so this copies the text and does not depend on how long the pointer
  // stays valid.
  g_driver_texts.push_back(text);
  return 0;
}

TEST(DiagnosticOutput, StandardErrorWhenNothingElseIsThere) {
  KernelUp k;
  // The capture of standard error has to start before the diagnostic is raised. The leading '*'
  // belongs to this destination: a line written to an output file or a driver does not have it.
  testing::internal::CaptureStderr();
  ki::diagnostic(0x20000000, 891, 1, KtInt32{23});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "*WARNING:  Module 1, diagnostic code 891 [ 23 ]\n");
}

TEST(DiagnosticOutput, ImageDriverTextOutputUnlessAnOutputFileIsSet) {
  KernelUp k;
  g_driver_texts.clear();
  FakeModule &driver = make_fake(26, "kidriver");
  // The key is an id: 0x1A is module 26, the fake driver, and 0x0017 is the index of its text
  // output. Another module number in make_fake would need another key.
  driver.callbacks[0x1A0017] = ki::as_func(driver_text_output);
  ASSERT_EQ(KiInstallModule(driver.entry()), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));  // the update pass chooses the driver
  g_driver_texts.clear();                      // the start's own reports
  ki::diagnostic(0x20000000, 1, 5);
  ASSERT_EQ(g_driver_texts.size(), 1u);
  EXPECT_EQ(g_driver_texts[0], "WARNING:  Module 5, diagnostic code 1\n");
  {
    // While this object lives an output file is set, and it takes precedence over the driver. The
    // driver's count therefore stays at 1, and the end of the block brings the driver back.
    DiagnosticTextCapture out;
    ki::diagnostic(0x20000000, 2, 5);
    EXPECT_EQ(out.text(), "WARNING:  Module 5, diagnostic code 2\n");
    EXPECT_EQ(g_driver_texts.size(), 1u);
  }
  ki::diagnostic(0x20000000, 3, 5);  // the output file was cleared: back to the driver
  ASSERT_EQ(g_driver_texts.size(), 2u);
  EXPECT_EQ(g_driver_texts[1], "WARNING:  Module 5, diagnostic code 3\n");
}

TEST(DiagnosticOutput, FileWriterHandsOverToADriverThatAppearsLater) {
  KernelUp k;
  g_driver_texts.clear();
  FakeModule &driver = make_fake(26, "kidriver");
  ASSERT_EQ(KiInstallModule(driver.entry()), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));  // no text output yet: the file writer is chosen
  // The text output is added only after the start has chosen the file writer, and no update runs
  // in between. The driver must therefore be found when a diagnostic is written. The empty
  // standard error shows that the first line is not written twice or lost to the old destination.
  driver.callbacks[0x1A0017] = ki::as_func(driver_text_output);
  g_driver_texts.clear();
  testing::internal::CaptureStderr();
  ki::diagnostic(0x20000000, 1, 5);
  ki::diagnostic(0x20000000, 2, 5);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(g_driver_texts.size(), 2u);
  EXPECT_EQ(g_driver_texts[1], "WARNING:  Module 5, diagnostic code 2\n");
}

TEST(DiagnosticOutput, NoOutputFunctionDropsTheDiagnostic) {
  KernelUp k;
  DiagnosticTextCapture out;
  // A null output function means silence: the default is not used in its place, and the default
  // function has to be set again by hand.
  ASSERT_EQ(KsCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, nullptr), 0u);
  ki::diagnostic(0x20000000, 1, 1);
  EXPECT_EQ(out.text(), "");
  KsCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, ki::as_func(ks_default_diagnostic));
  ki::diagnostic(0x20000000, 1, 1);
  EXPECT_EQ(out.text(), "WARNING:  Module 1, diagnostic code 1\n");
}

// ---- controls ---------------------------------------------------------------------------------------

TEST(DiagnosticControls, DefaultsAndUnknownIds) {
  KernelUp k;
  _data answer;
  // Both file controls answer a null pointer with status 0, so an unset file can be told from an
  // unknown id, which gives a bad argument.
  for (KtNat32 id : {KI_CTL_MESSAGE_FILE, KI_CTL_DIAGNOSTIC_FILE}) {
    ASSERT_EQ(KiControlGet(id, &answer), 0u);
    EXPECT_EQ(answer.type, static_cast<KtType>(KI_TYPE_POINTER));
    EXPECT_EQ(answer.value.ptr, nullptr);
  }
  ASSERT_EQ(KiControlGet(KI_CTL_SEVERITY_MASK, &answer), 0u);
  EXPECT_EQ(answer.value.nat32, 0xFFFFFFFFu);
  _data value = ki::data_nat32(1);
  EXPECT_EQ(ks_ss_diag_control_set(0x10004, &value), KI_STATUS_BAD_ARG);
  EXPECT_EQ(ks_ss_diag_control_get(0x10009, &answer), KI_STATUS_BAD_ARG);
}

// ---- recorder ---------------------------------------------------------------------------------------

TEST(DiagnosticRecorder, ArgumentsByTypeNullTextAndTheTwentyArgumentBound) {
  KernelUp k;
  DiagnosticCapture cap;
  int local = 0;
  KiDiagnosticBegin(0x20000012, 300, 9);
  KiDiagnosticInt32(-1);
  KiDiagnosticNat32(2);
  KiDiagnosticDouble(0.5);
  KiDiagnosticString(nullptr);  // appends nothing
  KiDiagnosticString("t");
  KiDiagnosticGenericPtr(&local);
  KiDiagnosticEnd();
  ASSERT_EQ(cap.all().size(), 1u);
  const auto &d = cap.all()[0];
  EXPECT_EQ(d.status, 0x20000012u);
  EXPECT_EQ(d.number, 300u);
  EXPECT_EQ(d.module, 9u);
  // Six arguments were offered and five are kept. The null text leaves no gap, so "t" moves up to
  // index 3 and the pointer to index 4.
  ASSERT_EQ(d.args.size(), 5u);
  EXPECT_EQ(d.args[0].type, static_cast<KtType>(KI_TYPE_INT32));
  EXPECT_EQ(d.args[0].value.int32, -1);
  EXPECT_EQ(d.args[1].type, static_cast<KtType>(KI_TYPE_NAT32));
  EXPECT_EQ(d.args[2].value.dbl, 0.5);
  EXPECT_EQ(d.args[3].type, static_cast<KtType>(KI_TYPE_STRING));
  EXPECT_EQ(d.args[4].value.ptr, &local);

  cap.clear();
  KiDiagnosticBegin(0x20000000, 301, 9);
  // Thirty values are offered and the first twenty kept, so the last one is 19. The surplus is
  // dropped without losing the diagnostic itself.
  for (int i = 0; i < 30; ++i) KiDiagnosticInt32(i);
  KiDiagnosticEnd();
  ASSERT_EQ(cap.all().size(), 1u);
  EXPECT_EQ(cap.all()[0].args.size(), KI_DIAGNOSTIC_MAX_ARGS);
  EXPECT_EQ(cap.all()[0].args.back().value.int32, 19);

  cap.clear();
  KiDiagnosticInt32(1);  // no diagnostic open: nothing happens
  KiDiagnosticEnd();
  EXPECT_TRUE(cap.all().empty());
}

TEST(DiagnosticRecorder, DiagnosticRaisedWhileAnotherIsBeingBuilt) {
  KernelUp k;
  DiagnosticCapture cap;
  KiDiagnosticBegin(0x20000000, 400, 1);
  KiDiagnosticInt32(1);
  // The inner diagnostic is begun and ended while the outer one is still open, so it comes out
  // first. The outer one keeps the 1 it already had and takes the 3 afterwards, so each open
  // diagnostic needs its own list of arguments.
  ki::diagnostic(0x40000000, 401, 2, KtInt32{99}, "inner");
  KiDiagnosticInt32(3);
  KiDiagnosticEnd();
  ASSERT_EQ(cap.all().size(), 2u);
  EXPECT_EQ(cap.all()[0].text, "ERROR:  Module 2, diagnostic code 401 [ 99 \"inner\" ]\n");
  EXPECT_EQ(cap.all()[1].text, "WARNING:  Module 1, diagnostic code 400 [ 1 3 ]\n");
}

// A replacement output that raises a diagnostic of its own before writing the outer one
// through the default output.
KtStatus nesting_output(KtStatus status, KtNat32 number, KtNat32 module, KtNat32 count,
                        const KtDiagnosticArg *args) {
  // The test on the number stops the recursion: 501 comes back through this same function and is
  // then only written. The arguments of 500 are used after that, so the nested diagnostic must not
  // overwrite them.
  if (number == 500) ki::diagnostic(0x08000000, 501, 1, "from the output");
  return ks_default_diagnostic(status, number, module, count, args);
}

TEST(DiagnosticRecorder, DiagnosticRaisedWhileOneIsBeingEmitted) {
  KernelUp k;
  DiagnosticTextCapture out;
  KsCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, ki::as_func(nesting_output));
  ki::diagnostic(0x20000000, 500, 1, KtInt32{7}, "outer");
  EXPECT_EQ(out.text(),
            "INFO:  Module 1, diagnostic code 501 [ \"from the output\" ]\n"
            "WARNING:  Module 1, diagnostic code 500 [ 7 \"outer\" ]\n");
}

KtStatus deep_output(KtStatus status, KtNat32 number, KtNat32 module, KtNat32 count,
                     const KtDiagnosticArg *args) {
  // Each level raises the next number before it writes its own, so the deepest text comes first.
  // From 510 the chain would reach 520, eleven levels. The argument is the number of the level
  // that raised it, which is why 511 carries 510.
  if (number < 520) ki::diagnostic(status, number + 1, module, static_cast<KtInt32>(number));
  return ks_default_diagnostic(status, number, module, count, args);
}

TEST(DiagnosticRecorder, NestingBeyondTheBoundStaysSafe) {
  KernelUp k;
  DiagnosticTextCapture out;
  KsCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, ki::as_func(deep_output));
  ki::diagnostic(0x20000000, 510, 1, KtInt32{0});
  std::string text = out.text();
  // The outermost diagnostics are written whole, last of all; the deepest are dropped.
  const std::string last = "WARNING:  Module 1, diagnostic code 510 [ 0 ]\n";
  ASSERT_GE(text.size(), last.size());
  // Compares the end of the output, because 510 is the outermost diagnostic and is written after
  // all those nested in it.
  EXPECT_EQ(text.substr(text.size() - last.size()), last);
  EXPECT_NE(text.find("WARNING:  Module 1, diagnostic code 511 [ 510 ]\n"), std::string::npos);
  // Afterwards the recorder is balanced again.
  KsCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, ki::as_func(ks_default_diagnostic));
  DiagnosticCapture cap;
  // A level left open by the dropped diagnostics would show here: one diagnostic raised has to
  // give exactly one captured.
  ki::diagnostic(0x20000000, 1, 1);
  EXPECT_EQ(cap.all().size(), 1u);
}

// ---- threads ----------------------------------------------------------------------------------------

TEST(DiagnosticThreads, ConcurrentDiagnosticsArriveAsWholeLines) {
  KernelUp k;
  DiagnosticTextCapture out;
  constexpr int kThreads = 8, kEach = 150;
  std::string names[kThreads];
  // The names are complete before the first thread starts and are only read afterwards, so the
  // threads can share them without a lock. The added 40 characters make each line longer and a
  // torn one easier to notice.
  for (int t = 0; t < kThreads; ++t) names[t] = "thread-" + std::to_string(t) + std::string(40, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &names] {
      for (int i = 0; i < kEach; ++i) {
        KiDiagnosticBegin(0x20000000, 600, 1);
        KiDiagnosticInt32(t);
        KiDiagnosticInt32(i);
        // Gives up the processor while the diagnostic is half built, so that other threads get a
        // chance to add their arguments in between. If the open diagnostic were shared, lines with
        // mixed arguments would appear.
        std::this_thread::yield();
        KiDiagnosticString(names[t].c_str());
        KiDiagnosticEnd();
      }
    });
  }
  for (auto &th : threads) th.join();
  std::string text = out.text();
  // Holds the next counter value expected from each thread. Lines of different threads may come in
  // any order, but those of one thread must count up from 0 without a gap.
  int next[kThreads] = {};
  size_t lines = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    std::string line = text.substr(at, end - at);
    at = end + 1;
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "WARNING:  Module 1, diagnostic code 600 [ %d %d", &t, &i), 2)
        << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(i, next[t]++) << "each thread's diagnostics in order";
    char expected[160];
    std::snprintf(expected, sizeof expected, "WARNING:  Module 1, diagnostic code 600 [ %d %d \"%s\" ]", t,
                  i, names[t].c_str());
    EXPECT_EQ(line, expected);
    ++lines;
  }
  // Eight threads with 150 diagnostics each make 1200 lines. This finds lines missing at the end
  // of a thread's run, which the counters above cannot notice.
  EXPECT_EQ(lines, static_cast<size_t>(kThreads * kEach));
}

TEST(DiagnosticThreads, ConcurrentMessageFileLookups) {
  KernelUp k;
  MessageFile file(kBasics + "700 first %d\n701 second %s\n702 third %x\n");
  constexpr int kThreads = 6, kEach = 100;
  std::vector<std::thread> threads;
  // Each thread writes only its own element and the test reads them after the join, so no lock is
  // needed.
  std::vector<int> bad(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &bad] {
      for (int i = 0; i < kEach; ++i) {
        // Six threads share three messages, two threads to each. All lookups go through one file
        // with one read position, so lookups that disturbed each other would give the text of a
        // wrong message or none.
        KtNat32 number = 700 + static_cast<KtNat32>(t % 3);
        KtDiagnosticArg a = t % 3 == 1 ? arg_s("s") : arg_i(t * 1000 + i);
        char buffer[128];
        KsDiagnosticFormat(buffer, sizeof buffer, 0x20000000, number, 1, 1, &a);
        char expected[128];
        if (t % 3 == 0) std::snprintf(expected, sizeof expected, "0700: first %d\n", t * 1000 + i);
        if (t % 3 == 1) std::snprintf(expected, sizeof expected, "0701: second s\n");
        if (t % 3 == 2) std::snprintf(expected, sizeof expected, "0702: third %x\n", t * 1000 + i);
        if (std::strcmp(buffer, expected) != 0) ++bad[t];
      }
    });
  }
  for (auto &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(bad[t], 0) << t;
}

// ---- status word and alignment -----------------------------------------------------------------------

TEST(SystemStatusWord, OredAtomicallyFromThreadsAndNeverCleared) {
  KernelUp k;
  _data answer;
  ASSERT_EQ(KiControlGet(KI_CTL_STATUS_WORD, &answer), 0u);
  ASSERT_EQ(answer.type, static_cast<KtType>(KI_TYPE_POINTER));
  // The control gives the address of the live word and not a copy, so bits can be set in it
  // without calling the kernel.
  auto *word = static_cast<KtStatus *>(answer.value.ptr);
  ASSERT_NE(word, nullptr);
  EXPECT_EQ(KsSystemStatusGet(), 0u);

  constexpr int kThreads = 16;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, word] {
      for (int i = 0; i < 2000; ++i) {
        // Each thread sets two bits by two routes: bit t through the kernel function and bit t +
        // 16 directly in the word. Sixteen threads cover all 32 bits, so the final value is
        // 0xFFFFFFFF. The direct route has to be atomic too, or it could wipe out a bit set at the
        // same time. Relaxed order is enough, as the word is read only after the join.
        if (i % 2)
          KsSystemStatusOr(1u << t);
        else
          __atomic_fetch_or(word, 1u << (t + kThreads), __ATOMIC_RELAXED);
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(KsSystemStatusGet(), 0xFFFFFFFFu) << "no OR was lost";
  EXPECT_EQ(*word, 0xFFFFFFFFu);

  KiSystemStart();
  KiSystemUpdate();
  EXPECT_EQ(KsSystemStatusGet(), 0xFFFFFFFFu) << "the kernel never clears it";
}

TEST(SystemStatusWord, StartsAtZeroWithEveryKernel) {
  {
    // The inner block ends this kernel before the next one is made, so the 0 read below belongs to
    // a fresh kernel and not to a second fixture over the same one.
    KernelUp k;
    KsSystemStatusOr(0x20000006);
    EXPECT_EQ(KsSystemStatusGet(), 0x20000006u);
  }
  KernelUp again;
  EXPECT_EQ(KsSystemStatusGet(), 0u);
}

TEST(Alignment, AnswersTheBuildsRecordAlignment) {
  EXPECT_EQ(KiAlignmentGet(), static_cast<KtNat32>(alignof(_data)));
  // The first check would follow any change in the alignment of _data. The fixed 8 makes such a
  // change fail here.
  EXPECT_EQ(KiAlignmentGet(), 8u);
}

}  // namespace
