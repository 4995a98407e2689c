// Strings: interned constants and the type switch, special strings, the per-thread
// ring of temporaries, the extended formatted print over typed arguments, and
// strings in object streams.

#include <cwchar>
#include <thread>

#include "ki_thread_exit_probe.h"
#include "sn_test.h"
#include "services/sn_services.h"

namespace {

using namespace sntest;

// Adds nothing to SnTest but a suite name and a base for StreamTest.
class StringTest : public SnTest {};

TEST_F(StringTest, ALiteralIsInternedOnceUntilTheTypeChanges) {
  char *a = ks_sn_string_get_constant("Materials");
  ASSERT_NE(a, nullptr);
  // Pointers are compared, not text: equal literals must share one stored string, and a shorter
  // one must not match its longer neighbour.
  EXPECT_EQ(ks_sn_string_get_constant("Materials"), a);
  EXPECT_NE(ks_sn_string_get_constant("Material"), a);
  EXPECT_EQ(ks_sn_string_get_constant(nullptr), nullptr);
  ASSERT_EQ(ks_sn_string_set_type(KI_GSTRING_WIDE), 0u);
  char *b = ks_sn_string_get_constant("Materials");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(ks_sn_string_type(), static_cast<KtNat32>(KI_GSTRING_WIDE));
  // Text of any type travels as char *, so a wide string has to be cast back before it is read.
  EXPECT_EQ(std::wcscmp(reinterpret_cast<wchar_t *>(b), L"Materials"), 0);
  EXPECT_EQ(ks_sn_string_get_constant("Materials"), b);
  ASSERT_EQ(ks_sn_string_set_type(KI_GSTRING_ASCII), 0u);
  EXPECT_STREQ(ks_sn_string_get_constant("Materials"), "Materials");
}

TEST_F(StringTest, AFixedStringTypeIsNotSwitched) {
  char *a = ks_sn_string_get_constant("x");
  ks_sn_module()->manager_flags |= kSnManagerStringTypeFixed;
  // With the flag set the call still answers 0 but changes nothing. A caller who needs to know the
  // type must ask for it.
  ASSERT_EQ(ks_sn_string_set_type(KI_GSTRING_UTF8), 0u);
  EXPECT_EQ(ks_sn_string_type(), static_cast<KtNat32>(KI_GSTRING_ASCII));
  EXPECT_EQ(ks_sn_string_get_constant("x"), a);
}

TEST_F(StringTest, SpecialStrings) {
  EXPECT_STREQ(ks_sn_string_get_special(kSnSpecialNull), "<Null>");
  EXPECT_STREQ(ks_sn_string_get_special(kSnSpecialMarker), "\x01");
  EXPECT_STREQ(ks_sn_string_get_special(kSnSpecialConversions), "aAcdeEfgGinopsuxX");
  // Repeated requests give the same pointer, so a special string is not built anew for each call.
  EXPECT_EQ(ks_sn_string_get_special(kSnSpecialSlash), ks_sn_string_get_special(kSnSpecialSlash));
  // An index without a special string gives null.
  EXPECT_EQ(ks_sn_string_get_special(11), nullptr);
}

TEST_F(StringTest, TemporariesComeFromARingOfTenPerThread) {
  std::vector<char *> mine;
  for (int i = 0; i < 10; ++i) mine.push_back(ks_sn_string_get_temp(16));
  // The eleventh request gets the first slot again, so a temporary keeps its contents only until
  // ten more have been asked for on the same thread.
  EXPECT_EQ(ks_sn_string_get_temp(16), mine[0]);
  for (int i = 1; i < 10; ++i) EXPECT_NE(mine[i], mine[i - 1]);
  char *grown = ks_sn_string_get_temp(4000);  // slot 1 is given more room
  ASSERT_NE(grown, nullptr);
  // Writes to the last byte, so a slot that was not enlarged would be overrun here.
  std::memset(grown, 'x', 4000);
  std::vector<char *> theirs;
  std::thread t([&] {
    for (int i = 0; i < 10; ++i) theirs.push_back(ks_sn_string_get_temp(16));
  });
  t.join();
  for (char *p : theirs)
    for (char *q : mine) EXPECT_NE(p, q);  // another thread never hands out this thread's strings
}

// A thread's ring is kept without a thread-local object the C library must register
// a destructor for: a registration that ends the process when memory is short.
TEST_F(StringTest, AThreadsRingNeedsNoThreadExitRegistration) {
  // Twelve requests go two past the ring of ten, so both the first use of the slots and their
  // reuse are covered.
  const int registered = kitest::thread_exit_registrations([] {
    for (int i = 0; i < 12; ++i) EXPECT_NE(ks_sn_string_get_temp(16), nullptr);
  });
  EXPECT_EQ(registered, 0);
}

TEST_F(StringTest, NumbersAndPrefixes) {
  const char *end = nullptr;
  KtNat32 v = 0;
  EXPECT_EQ(ks_sn_string_get_nat32("3101abc", &end, &v), 0u);
  EXPECT_EQ(v, 3101u);
  // Parsing stops at the first character that is not a digit, and end is left pointing there.
  EXPECT_STREQ(end, "abc");
  EXPECT_EQ(ks_sn_string_has_prefix("Light Studios", "Light"), 1);
  EXPECT_EQ(ks_sn_string_has_prefix("Light", "Light Studios"), 0);
  // A null text has no prefix and is not read.
  EXPECT_EQ(ks_sn_string_has_prefix(nullptr, "x"), 0);
}

// ---- the extended formatted print --------------------------------------------------------------------

struct Arg {
  char type;  // i u d s p
  KtInt32 i = 0;
  KtDouble d = 0;
  const char *s = nullptr;
};
Arg I(KtInt32 v) { Arg a{'i'}; a.i = v; return a; }
// Shares the signed field: 4000000000 is stored as a negative number and cast back to the same
// value in args_of.
Arg U(KtNat32 v) { Arg a{'u'}; a.i = static_cast<KtInt32>(v); return a; }
Arg D(KtDouble v) { Arg a{'d'}; a.d = v; return a; }
Arg S(const char *v) { Arg a{'s'}; a.s = v; return a; }

// Adds the arguments in list order, which is the order the :n suffixes count in, from 1. The type
// recorded with each one is what the print later checks its conversion against.
KtSnArgs args_of(std::initializer_list<Arg> list) {
  KtSnArgs out;
  for (const Arg &a : list) {
    switch (a.type) {
      case 'i': out.add_int(a.i); break;
      case 'u': out.add_nat(static_cast<KtNat32>(a.i)); break;
      case 'd': out.add_double(a.d); break;
      case 's': out.add_string(a.s); break;
      default: out.add_pointer(a.s); break;
    }
  }
  return out;
}

TEST_F(StringTest, DirectivesNameTheArgumentTheyPrint) {
  struct Case {
    const char *format;
    KtSnArgs args;
    const char *text;
  };
  // A :n suffix picks argument n, which may repeat or leave others unused. In a format with
  // numbered directives, %d:0 takes its argument and prints nothing, so "%s:1 %d:0 %s" gives A,
  // two spaces and B. Without other numbers, or with a letter after it, the colon is plain text,
  // as in "5:0" and "A:x". A lone % at the end is dropped.
  const Case cases[] = {
      {"%s:2 %s:1", args_of({S("A"), S("B")}), "B A"},
      {"%d:1 %d:1", args_of({I(7)}), "7 7"},
      {"%s %d:0", args_of({S("x"), I(5)}), "x 5:0"},
      {"%s:1 %d:0 %s", args_of({S("A"), I(5), S("B")}), "A  B"},
      {"100%%", args_of({}), "100%"},
      {"abc%", args_of({}), "abc"},
      {"%s:x", args_of({S("A")}), "A:x"},
      {"%5.2f|%-4s|%x|%c|%+d", args_of({D(3.14159), S("ab"), U(255), I(65), I(3)}), " 3.14|ab  |ff|A|+3"},
      {"%lu %hd %Lg", args_of({U(4000000000u), I(-2), D(0.5)}), "4000000000 -2 0.5"},
      {"%d:3 %s:1", args_of({S("one"), I(2), I(3)}), "3 one"},
      {"no arguments", args_of({}), "no arguments"},
  };
  for (const Case &c : cases) {
    char out[256];
    EXPECT_EQ(ks_sn_string_ext_format(out, sizeof out, c.format, c.args), 0u) << c.format;
    EXPECT_STREQ(out, c.text) << c.format;
  }
}

TEST_F(StringTest, MalformedAndMismatchedFormatsFail) {
  // One conversion more than the 32 arguments in many.
  std::string thirty_three;
  for (int i = 0; i < 33; ++i) thirty_three += "%d";
  struct Case {
    std::string format;
    KtSnArgs args;
    KtStatus status;
  };
  KtSnArgs many;
  for (int i = 0; i < 32; ++i) many.add_int(i);
  KtSnArgs untyped;
  // Without types no conversion can be checked, so each is refused, while a format holding only %%
  // still prints.
  untyped.typed = false;
  // Status 2 means the directive itself is not understood. 0x20000012 means the argument is
  // missing, untyped or of the wrong kind, or the count goes past 32. %n is refused even with an
  // integer at hand, as in C it writes through its argument instead of printing it.
  const Case cases[] = {
      {"%q", args_of({I(1)}), 2},
      {"%*d", args_of({I(1), I(2)}), 2},
      {thirty_three, many, 0x20000012u},
      {"%d:33", many, 0x20000012u},
      {"%d", args_of({S("text")}), 0x20000012u},   // the conversion does not fit the argument
      {"%s", args_of({I(5)}), 0x20000012u},
      {"%f", args_of({I(5)}), 0x20000012u},
      {"%s:3", args_of({S("a"), S("b")}), 0x20000012u},  // beyond the arguments given
      {"%s %s", args_of({S("a")}), 0x20000012u},
      {"%n", args_of({I(0)}), 0x20000012u},
      {"%s", untyped, 0x20000012u},
  };
  for (const Case &c : cases) {
    char out[64];
    EXPECT_EQ(ks_sn_string_ext_format(out, sizeof out, c.format.c_str(), c.args), c.status) << c.format;
  }
  char out[64];
  EXPECT_EQ(ks_sn_string_ext_format(out, sizeof out, "plain %% text", untyped), 0u);
  EXPECT_STREQ(out, "plain % text");
}

TEST_F(StringTest, OutputIsBoundedByTheBuffer) {
  const std::string long_text(5000, 'y');
  char out[8];
  // Seven characters and the terminator fit. Cutting the text short is no error: the status stays
  // 0, so callers cannot tell from it.
  EXPECT_EQ(ks_sn_string_ext_format(out, sizeof out, "%s and more", args_of({S(long_text.c_str())})), 0u);
  EXPECT_STREQ(out, "yyyyyyy");
  char wide_out[16];
  // The huge field width must not lead to a write past the 16 bytes, so just the resulting length
  // is checked.
  EXPECT_EQ(ks_sn_string_ext_format(wide_out, sizeof wide_out, "%99999999d", args_of({I(1)})), 0u);
  EXPECT_EQ(std::strlen(wide_out), 15u);
}

TEST_F(StringTest, WideFormatsPrintThroughUtf8) {
  ASSERT_EQ(ks_sn_string_set_type(KI_GSTRING_WIDE), 0u);
  const wchar_t *format = L"%s:2 \u00e9 %d:1";
  const wchar_t *arg = L"w\u00e8";
  KtSnArgs a;
  a.add_int(4);
  a.add_string(reinterpret_cast<const char *>(arg));
  wchar_t out[32];
  // The size is given in bytes, not in wide characters, also when the output is wide.
  ASSERT_EQ(ks_sn_string_ext_format(reinterpret_cast<char *>(out), sizeof out, reinterpret_cast<const char *>(format), a),
            0u);
  EXPECT_EQ(std::wcscmp(out, L"w\u00e8 \u00e9 4"), 0);
}

// ---- object streams ------------------------------------------------------------------------------------

std::string g_stored;
bool g_null_string = false;
KtStatus g_read_status = 0;
std::string g_written;

KtStatus stream_read(KtNat32 code, void *value, void *) {
  // Code 6 is the one kind of value these two call-backs handle, and others get status 2.
  if (code != 6) return 2;
  // Returns before touching the caller's pointer, so a null result after a failure has to come
  // from ks_sn_string_decode.
  if (KI_FAILED(g_read_status)) return g_read_status;
  auto **out = static_cast<char **>(value);
  if (g_null_string) {
    *out = nullptr;
    return 0;
  }
  // The reader allocates the text with the length it finds in the stream.
  *out = static_cast<char *>(KiAllocate(static_cast<KtNat32>(g_stored.size() + 1)));
  // The extra byte copies the terminator too.
  std::memcpy(*out, g_stored.c_str(), g_stored.size() + 1);
  return 0;
}

KtStatus stream_write(KtNat32 code, void *value, void *) {
  if (code != 6) return 2;
  // As the object streams take it: the characters themselves.
  const char *text = static_cast<const char *>(value);
  // Marks a null text, so it can be told from an empty one.
  g_written = text ? text : "<null>";
  return 0;
}

class StreamTest : public StringTest {
 protected:
  void SetUp() override {
    kitest::FakeModule &objects = kitest::make_fake(112, "kiobject");
    // 0x70 is 112, the module's number, and the low part tells write (4) from read (5). Both are
    // entered before the module is installed and the system started.
    objects.callbacks[0x700004] = ki::as_func(stream_write);
    objects.callbacks[0x700005] = ki::as_func(stream_read);
    KiInstallModule(objects.entry());
    ASSERT_EQ(KiSystemStart(), 0u);
    g_null_string = false;
    g_read_status = 0;
  }
};

TEST_F(StreamTest, AStoredStringIsReadWhateverItsLength) {
  // Length 0 must still give an empty string and not null, which the check below insists on.
  for (size_t length : {0u, 10u, 2051u, 2052u, 9000u}) {
    g_stored = std::string(length, 'k');
    char *s = nullptr;
    ASSERT_EQ(ks_sn_string_decode(&s, nullptr), 0u) << length;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s), g_stored) << length;
    // The caller owns a decoded string and gives it back through the string functions of the
    // current type.
    ks_sn_string_functions()->dealloc(s);
  }
}

TEST_F(StreamTest, NullAndFailedReadsGiveNoString) {
  // A junk non-null start shows that decode itself writes the null.
  char *s = reinterpret_cast<char *>(1);
  g_null_string = true;
  EXPECT_EQ(ks_sn_string_decode(&s, nullptr), 0u);
  EXPECT_EQ(s, nullptr);
  g_null_string = false;
  g_read_status = 0x20000022u;
  s = reinterpret_cast<char *>(1);
  EXPECT_EQ(ks_sn_string_decode(&s, nullptr), 0x20000022u);
  EXPECT_EQ(s, nullptr);
}

TEST_F(StreamTest, StringsAreWrittenAsUtf8) {
  ASSERT_EQ(ks_sn_string_set_type(KI_GSTRING_WIDE), 0u);
  const wchar_t *text = L"caf\u00e9";
  EXPECT_EQ(ks_sn_string_encode(reinterpret_cast<const char *>(text), nullptr), 0u);
  // The é leaves as the two bytes c3 a9, although the current type is wide.
  EXPECT_EQ(g_written, "caf\xc3\xa9");
  EXPECT_EQ(ks_sn_string_encode(nullptr, nullptr), 0u);
  EXPECT_EQ(g_written, "<null>");
  g_stored = "caf\xc3\xa9";
  char *s = nullptr;
  ASSERT_EQ(ks_sn_string_decode(&s, nullptr), 0u);
  // Reading turns the stored UTF-8 back into the current type, so the text makes the full round
  // trip.
  EXPECT_EQ(std::wcscmp(reinterpret_cast<wchar_t *>(s), text), 0);
  ks_sn_string_functions()->dealloc(s);
}

// Uses no fixture, so the object module of StreamTest is not installed and both directions are
// refused.
TEST(StringStreams, WithoutObjectStreamsNothingIsReadOrWritten) {
  Kernel kernel;
  Units units;
  char *s = nullptr;
  EXPECT_EQ(ks_sn_string_decode(&s, nullptr), 0x20000012u);
  EXPECT_EQ(ks_sn_string_encode("x", nullptr), 0x20000012u);
}

}  // namespace
