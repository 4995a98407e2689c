// General strings: the four encodings and their conversions, the per-thread ring
// of temporaries, and the plain-string helpers.

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ki_fake_module.h"
#include "ki_string.h"
#include "kimemman.h"
#include "kisystem.h"

namespace {

using kitest::FakeModule;
using kitest::KernelUp;
using kitest::make_fake;

const char *wide(const wchar_t *w) { return reinterpret_cast<const char *>(w); }
const wchar_t *as_wide(const char *s) { return reinterpret_cast<const wchar_t *>(s); }

std::string hex(const char *s) {
  if (!s) return "(null)";
  std::string out;
  char buf[4];
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; ++p) {
    std::snprintf(buf, sizeof buf, "%02X ", *p);
    out += buf;
  }
  return out;
}

// A kernel whose string state is up, in the C.UTF-8 locale (so that the multibyte
// encoding is UTF-8 as the C library sees it).
class Strings : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(KI_FAILED(up.init_status));
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr) << "the C.UTF-8 locale is needed";
  }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
  void use(KtNat32 code) { ASSERT_EQ(KsGStringSetType(code), 0u); }
  KernelUp up;
};

// ---- encoding selection -------------------------------------------------------------------

TEST_F(Strings, AsciiIsCurrentAfterStartAndSetTypeSwitchesWithAnUpdatePass) {
  const KtGStringFuncs *table = nullptr;
  EXPECT_EQ(KsGStringGetType(&table), KI_GSTRING_ASCII);
  EXPECT_EQ(table, KsGStringGetFuncs(KI_GSTRING_ASCII));

  FakeModule &m = make_fake(20, "kialpha");
  ASSERT_EQ(KiInstallModule(m.entry()), 0u);
  KiSystemStart();
  const int before = m.count("update");
  EXPECT_EQ(KsGStringSetType(KI_GSTRING_UTF8), 0u);
  EXPECT_EQ(m.count("update"), before + 1) << "modules pick up the change";
  EXPECT_EQ(KsGStringGetType(&table), KI_GSTRING_UTF8);
  EXPECT_EQ(table, KsGStringGetFuncs(KI_GSTRING_UTF8));
  EXPECT_EQ(KsGStringSetType(KI_GSTRING_UTF8), 0u);
  EXPECT_EQ(m.count("update"), before + 1) << "no change, no update";

  EXPECT_EQ(KsGStringSetType(5), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KsGStringSetType(KI_GSTRING_CURRENT), KI_STATUS_BAD_ARG) << "4 names no table";
  EXPECT_EQ(KsGStringGetType(nullptr), KI_GSTRING_UTF8);
}

TEST_F(Strings, TablesCarryTheirCodesAndCharacterSizes) {
  for (KtNat32 code = 0; code < KI_GSTRING_ENCODINGS; ++code) {
    const KtGStringFuncs *t = KsGStringGetFuncs(code);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->code, code);
  }
  EXPECT_EQ(KsGStringGetFuncs(KI_GSTRING_CURRENT), nullptr);
  EXPECT_EQ(KsGStringGetFuncs(KI_GSTRING_ASCII)->bytes_per_char, 1u);
  EXPECT_EQ(KsGStringGetFuncs(KI_GSTRING_WIDE)->bytes_per_char, 4u);
  EXPECT_EQ(KsGStringGetFuncs(KI_GSTRING_UTF8)->bytes_per_char, 6u) << "the longest UTF-8 form";
  const KtGStringFuncs *mb = KsGStringGetFuncs(KI_GSTRING_MULTIBYTE);
  EXPECT_EQ(mb->bytes_per_char, 0u);
  ASSERT_NE(mb->char_size, nullptr);
  EXPECT_EQ(mb->char_size(), static_cast<KtInt32>(MB_CUR_MAX));
  use(KI_GSTRING_MULTIBYTE);
  EXPECT_EQ(KsGStringCharSize(), static_cast<KtInt32>(MB_CUR_MAX));
  use(KI_GSTRING_UTF8);
  EXPECT_EQ(KsGStringCharSize(), 6);
}

TEST(StringsDown, WithoutTheKernelNothingRuns) {
  EXPECT_EQ(KsGStringGetType(nullptr), KI_GSTRING_CURRENT);
  EXPECT_EQ(KsGStringNew("x"), nullptr);
  EXPECT_EQ(KsGStringSize("x", nullptr), -1);
  EXPECT_EQ(KsGStringSetType(KI_GSTRING_UTF8), KI_STATUS_BAD_ARG);
  {
    KernelUp up;
    EXPECT_EQ(KsGStringGetType(nullptr), KI_GSTRING_ASCII);
    EXPECT_EQ(KsGStringSetType(KI_GSTRING_WIDE), 0u);
  }
  EXPECT_EQ(KsGStringGetType(nullptr), KI_GSTRING_CURRENT) << "terminate leaves no encoding";
  KernelUp again;
  EXPECT_EQ(KsGStringGetType(nullptr), KI_GSTRING_ASCII) << "a new start begins with ASCII";
}

// ---- UTF-8 codec ------------------------------------------------------------------------------

TEST_F(Strings, Utf8EncodesTheSixByteForms) {
  struct {
    wchar_t value;
    const char *bytes;
  } cases[] = {
      {0x41, "\x41"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0xE9, "\xC3\xA9"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x263A, "\xE2\x98\xBA"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xE000, "\xEE\x80\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10348, "\xF0\x90\x8D\x88"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      // Surrogates and the forms beyond 0x10FFFF are the table's as well.
      {0xD800, "\xED\xA0\x80"},
      {0xDFFF, "\xED\xBF\xBF"},
      {0x110000, "\xF4\x90\x80\x80"},
      {0x1FFFFF, "\xF7\xBF\xBF\xBF"},
      {0x200000, "\xF8\x88\x80\x80\x80"},
      {0x3FFFFFF, "\xFB\xBF\xBF\xBF\xBF"},
      {0x4000000, "\xFC\x84\x80\x80\x80\x80"},
      {0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF"},
  };
  for (auto &c : cases) {
    const wchar_t w[] = {c.value, 0};
    const char *u = KsGStringConvert(wide(w), KI_GSTRING_WIDE, KI_GSTRING_UTF8);
    EXPECT_EQ(hex(u), hex(c.bytes)) << std::hex << unsigned(c.value);
    const char *back = KsGStringConvert(c.bytes, KI_GSTRING_UTF8, KI_GSTRING_WIDE);
    ASSERT_NE(back, nullptr) << std::hex << unsigned(c.value);
    EXPECT_EQ(as_wide(back)[0], c.value);
    EXPECT_EQ(as_wide(back)[1], 0);
    EXPECT_EQ(KsGStringGetFuncs(KI_GSTRING_UTF8)->get_char(c.bytes), static_cast<KtInt32>(c.value));
  }
}

TEST_F(Strings, Utf8RefusesOverlongAndMalformedForms) {
  const char *invalid[] = {
      "\xC0\x80",                  // overlong 0
      "\xC1\xBF",                  // overlong 0x7F
      "\xE0\x80\x80",              // overlong 0
      "\xE0\x9F\xBF",              // overlong 0x7FF
      "\xF0\x8F\xBF\xBF",          // overlong 0xFFFF
      "\xF8\x87\xBF\xBF\xBF",      // overlong 0x1FFFFF
      "\xFC\x83\xBF\xBF\xBF\xBF",  // overlong 0x3FFFFFF
      "\x80",                      // lone continuation
      "\xC3",                      // truncated
      "\xE2\x98",                  // truncated
      "\xFC\x84\x80\x80\x80",      // truncated six-byte form
      "\xC3\x41",                  // continuation missing
      "\xFE",
      "\xFF",
  };
  const KtGStringFuncs *u = KsGStringGetFuncs(KI_GSTRING_UTF8);
  for (const char *s : invalid) {
    EXPECT_EQ(u->get_char(s), -1) << hex(s);
    EXPECT_EQ(KsGStringConvert(s, KI_GSTRING_UTF8, KI_GSTRING_WIDE), nullptr) << hex(s);
    EXPECT_EQ(u->offset(s, 1), nullptr) << hex(s);
  }
  // Only values beyond 0x7FFFFFFF (negative character values) have no encoding.
  for (KtInt32 v : {-1, static_cast<KtInt32>(0x80000000u)}) {
    const KtInt32 w[] = {'a', v, 0};
    EXPECT_EQ(KsGStringConvert(reinterpret_cast<const char *>(w), KI_GSTRING_WIDE, KI_GSTRING_UTF8), nullptr) << v;
    char buf[8] = {};
    EXPECT_EQ(u->set_char(buf, v), KI_STATUS_BAD_ARG) << v;
  }
  EXPECT_EQ(u->get_char(nullptr), 0);
}

TEST_F(Strings, Utf8StringsOfEveryFormReadBack) {
  // Values at the edges of every form, surrogates among them, through wide text,
  // a UTF-8 copy, its characters set one by one, and back.
  std::vector<KtInt32> values;
  for (KtNat32 edge : {0x7Fu, 0x7FFu, 0xFFFFu, 0x1FFFFFu, 0x3FFFFFFu, 0x7FFFFFFFu})
    for (KtNat32 v : {edge, edge - 1, edge + 1})
      if (v <= 0x7FFFFFFFu && v != 0) values.push_back(static_cast<KtInt32>(v));
  for (KtInt32 v : {0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0x10FFFF, 0x110000}) values.push_back(v);
  std::vector<KtInt32> w(values);
  w.push_back(0);
  const char *utf8 = KsGStringConvert(reinterpret_cast<const char *>(w.data()), KI_GSTRING_WIDE, KI_GSTRING_UTF8);
  ASSERT_NE(utf8, nullptr);
  use(KI_GSTRING_UTF8);
  char *copy = KsGStringNew(utf8);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(KsGStringSize(copy, nullptr), static_cast<KtInt32>(values.size()));
  char *built = KsGStringAlloc(static_cast<KtNat32>(values.size()) + 1);
  ASSERT_NE(built, nullptr);
  char *at = built;
  for (KtInt32 v : values) {
    ASSERT_EQ(KsGStringSetChar(at, v), 0u) << std::hex << v;
    at = KsGStringOffset(at, 1);
    ASSERT_NE(at, nullptr) << std::hex << v;
  }
  EXPECT_STREQ(built, copy);
  const KtInt32 *back = reinterpret_cast<const KtInt32 *>(KsGStringConvert(copy, KI_GSTRING_UTF8, KI_GSTRING_WIDE));
  ASSERT_NE(back, nullptr);
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(back[i], values[i]) << i;
  EXPECT_EQ(back[values.size()], 0);
  // Stepping back from the end visits every character again.
  const char *p = copy + std::strlen(copy);
  for (size_t i = values.size(); i-- > 0;) {
    p = KsGStringOffset(p, -1);
    ASSERT_NE(p, nullptr) << i;
    EXPECT_EQ(KsGStringGetChar(p), values[i]) << i;
  }
  EXPECT_EQ(p, copy);
  KsGStringDealloc(built);
  KsGStringDealloc(copy);
}

// The UTF-8 codec agrees with the C library's UTF-8 locale on every encodable
// value (sampled) and on the validity of short byte sequences.
TEST_F(Strings, Utf8AgreesWithTheCLibrary) {
  std::vector<wchar_t> values;
  for (wchar_t v = 1; v <= 0x10FFFF; v += (v < 0x1000 ? 1 : 61)) {
    if (v >= 0xD800 && v <= 0xDFFF) continue;
    values.push_back(v);
  }
  values.push_back(0x10FFFF);
  for (size_t start = 0; start < values.size(); start += 500) {
    std::vector<wchar_t> w(values.begin() + start, values.begin() + std::min(values.size(), start + 500));
    w.push_back(0);
    std::string want(w.size() * 4 + 1, '\0');
    const size_t n = std::wcstombs(want.data(), w.data(), want.size());
    ASSERT_NE(n, static_cast<size_t>(-1));
    want.resize(n);
    const char *ours = KsGStringConvert(wide(w.data()), KI_GSTRING_WIDE, KI_GSTRING_UTF8);
    ASSERT_NE(ours, nullptr);
    ASSERT_EQ(std::string(ours), want) << "block at " << start;
    // The multibyte table, run by the C library, gives the same bytes.
    const char *mb = KsGStringConvert(wide(w.data()), KI_GSTRING_WIDE, KI_GSTRING_MULTIBYTE);
    ASSERT_NE(mb, nullptr);
    ASSERT_EQ(std::string(mb), want);
    // And decoding them again gives the values back, as mbstowcs does.
    const char *again = KsGStringConvert(want.c_str(), KI_GSTRING_UTF8, KI_GSTRING_WIDE);
    ASSERT_NE(again, nullptr);
    std::vector<wchar_t> lib(w.size());
    ASSERT_EQ(std::mbstowcs(lib.data(), want.c_str(), lib.size()), w.size() - 1);
    EXPECT_EQ(std::wmemcmp(as_wide(again), lib.data(), w.size()), 0);
  }
  // Validity of every one- and two-byte sequence and of three-byte sequences led by
  // E0 and ED (the overlong and surrogate boundaries), and four-byte F0 / F4 leads.
  auto check = [](const std::string &seq) {
    std::mbstate_t st{};
    wchar_t wc;
    const size_t r = std::mbrtowc(&wc, seq.data(), seq.size(), &st);
    const bool lib_ok = r == seq.size();
    KtInt32 v = KsGStringGetFuncs(KI_GSTRING_UTF8)->get_char(seq.c_str());
    const char *next = KsGStringGetFuncs(KI_GSTRING_UTF8)->offset(seq.c_str(), 1);
    const bool ours_ok = v >= 0 && next == seq.c_str() + seq.size();
    if (ours_ok && v >= 0xD800 && v <= 0xDFFF) {
      // The C library refuses the surrogates that the six-byte table encodes.
      EXPECT_FALSE(lib_ok) << hex(seq.c_str());
      return;
    }
    EXPECT_EQ(ours_ok, lib_ok) << hex(seq.c_str());
    if (ours_ok && lib_ok) {
      EXPECT_EQ(v, static_cast<KtInt32>(wc)) << hex(seq.c_str());
    }
  };
  for (int a = 1; a < 256; ++a) {
    check(std::string(1, char(a)));
    for (int b = 1; b < 256; ++b) check(std::string{char(a), char(b)});
  }
  for (int lead : {0xE0, 0xED, 0xEF})
    for (int b = 0x80; b < 0xC0; ++b)
      for (int c : {0x80, 0xBF, 0x41}) check(std::string{char(lead), char(b), char(c)});
  for (int lead : {0xF0, 0xF4, 0xF5, 0xF7})
    for (int b = 0x80; b < 0xC0; ++b) check(std::string{char(lead), char(b), char(0x80), char(0x80)});
  for (int lead : {0xF8, 0xFB})
    for (int b = 0x80; b < 0xC0; ++b) check(std::string{char(lead), char(b), char(0x80), char(0x80), char(0x80)});
  for (int lead : {0xFC, 0xFD})
    for (int b = 0x80; b < 0xC0; ++b)
      check(std::string{char(lead), char(b), char(0x80), char(0x80), char(0x80), char(0x80)});
}

// ---- sizes, allocation ----------------------------------------------------------------------------

TEST_F(Strings, SizesCountCharactersAndBytes) {
  struct {
    KtNat32 code;
    const char *s;
    KtInt32 chars, bytes;
  } cases[] = {
      {KI_GSTRING_ASCII, "h\xC3\xA9", 3, 3},
      {KI_GSTRING_UTF8, "h\xC3\xA9", 2, 3},
      {KI_GSTRING_MULTIBYTE, "h\xC3\xA9", 2, 3},
      {KI_GSTRING_UTF8, "\xE2\x98\xBA\xF0\x90\x8D\x88", 2, 7},
      {KI_GSTRING_WIDE, wide(L"h\u00E9\u263A"), 3, 12},
      {KI_GSTRING_UTF8, "", 0, 0},
      {KI_GSTRING_MULTIBYTE, "a\xC0\x80", -1, -7},  // invalid: -1, bytes untouched
  };
  for (auto &c : cases) {
    KtInt32 bytes = -7;
    EXPECT_EQ(KsGStringGetFuncs(c.code)->size(c.s, &bytes), c.chars) << c.code << " " << hex(c.s);
    EXPECT_EQ(bytes, c.bytes) << c.code << " " << hex(c.s);
    EXPECT_EQ(KsGStringGetFuncs(c.code)->size(nullptr, &bytes), -1);
  }
}

TEST_F(Strings, Utf8BuffersHoldFourByteCharacters) {
  use(KI_GSTRING_UTF8);
  // Three characters of four bytes each fill a buffer of three characters.
  char *b = KsGStringAlloc(3);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b[0], 0) << "zero-filled";
  EXPECT_EQ(KsGStringSetChar(b, 0x10348), 0u);
  EXPECT_EQ(KsGStringSetChar(b + 4, 0x1F600), 0u);
  EXPECT_EQ(KsGStringSetChar(b + 8, 0x10FFFF), 0u);
  EXPECT_EQ(std::memcmp(b + 8, "\xF4\x8F\xBF\xBF", 4), 0);
  EXPECT_EQ(KsGStringDealloc(b), 0u);

  const char *text = "\xF0\x90\x8D\x88\xF0\x9F\x98\x80";
  char *copy = KsGStringNew(text);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, text);
  // The copy has room for its characters at their longest form.
  EXPECT_EQ(KsGStringReplaceChar(copy, 0x10FFFF), 0u);
  EXPECT_EQ(KsGStringReplaceChar(KsGStringOffset(copy, 1), 0x10FFFF), 0u);
  EXPECT_STREQ(copy, "\xF4\x8F\xBF\xBF\xF4\x8F\xBF\xBF");
  KsGStringDealloc(copy);

  // A run of stray continuation bytes has no lead bytes, but its copy still fits.
  char *stray = KsGStringNew("\x80\x80\x80\x80\x80\x80\x80\x80\x80");
  ASSERT_NE(stray, nullptr);
  EXPECT_EQ(std::strlen(stray), 9u);
  KsGStringDealloc(stray);
  EXPECT_EQ(KsGStringDealloc(nullptr), KI_STATUS_BAD_ARG);
}

// A UTF-8 string is counted in units: a lead byte with the continuation bytes of its
// form, and any other byte alone.
TEST_F(Strings, Utf8StrayBytesCountAsCharacters) {
  struct {
    const char *s;
    KtInt32 units;
  } cases[] = {
      {"\x80", 1},
      {"\x80\x80\x80", 3},
      {"\xC3\xA9\xA9", 2},              // one continuation byte too many
      {"\xE2\x98", 1},                  // a truncated form is one unit
      {"\xE2\x98" "a", 2},
      {"\xFE\x80\xFF", 3},              // bytes that lead no form
      {"\xFC\x80\x80\x80\x80\x80\x80", 2},  // an overlong six-byte form, then a stray
      {"a\xC3\xA9\x80" "b", 4},
  };
  const KtGStringFuncs *u = KsGStringGetFuncs(KI_GSTRING_UTF8);
  for (auto &c : cases) {
    KtInt32 bytes = 0;
    EXPECT_EQ(u->size(c.s, &bytes), c.units) << hex(c.s);
    EXPECT_EQ(bytes, static_cast<KtInt32>(std::strlen(c.s))) << hex(c.s);
  }
}

// Allocating size + 1 characters and copying fits every byte string, and so does
// replacing any of its characters by one of the longest form (checked by the
// address sanitizer on every string of one to three bytes and on longer runs).
TEST_F(Strings, Utf8AllocationFromTheSizeAlwaysHoldsTheText) {
  use(KI_GSTRING_UTF8);
  auto exercise = [](const std::string &text) {
    const KtInt32 n = KsGStringSize(text.c_str(), nullptr);
    ASSERT_GE(n, 0);
    char *b = KsGStringAlloc(static_cast<KtNat32>(n) + 1);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(KsGStringCopy(b, text.c_str()), 0u);
    for (size_t i = 0; b[i]; ++i) KsGStringReplaceChar(b + i, 0x7FFFFFFF);
    EXPECT_EQ(KsGStringSize(b, nullptr), n) << hex(text.c_str());
    KsGStringDealloc(b);
  };
  std::vector<int> bytes;
  for (int b = 1; b < 256; ++b) bytes.push_back(b);
  for (int a : bytes) {
    exercise(std::string(1, char(a)));
    for (int b : bytes) exercise(std::string{char(a), char(b)});
  }
  for (int a : {0x41, 0x80, 0xC3, 0xE2, 0xF0, 0xFC, 0xFE})
    for (int b : bytes)
      for (int c : {0x41, 0x80, 0xBF, 0xC3}) exercise(std::string{char(a), char(b), char(c)});
  for (int run : {5, 6, 7, 13, 64}) {
    exercise(std::string(run, '\x80'));
    exercise("\xFC" + std::string(run, '\x80'));
    exercise(std::string(run, 'a'));
  }
}

// Stepping back over text that cannot be decoded reads no byte before the
// character it would step over, and setting the previous character there writes
// only over the byte before the position. The texts sit in blocks of their exact
// size, so the address sanitizer sees any byte read or written outside them.
TEST_F(Strings, SteppingBackOverMalformedTextStaysInTheText) {
  const char *texts[] = {"A\xC3", "A\xE2\x98", "A\x80", "AB\x80\x80\x80\x80\x80\x80\x80",
                         "A\xFF", "A\xC3\xA9\x80", "A\xF0\x90\x80"};
  for (KtNat32 code : {KI_GSTRING_MULTIBYTE, KI_GSTRING_UTF8}) {
    use(code);
    for (const char *t : texts) {
      const size_t n = std::strlen(t);
      std::vector<char> exact(t, t + n + 1);
      char *end = exact.data() + n;
      // Back as far as the text can be decoded; each step lands inside the text.
      for (const char *p = end; p && p > exact.data();) {
        p = KsGStringOffset(p, -1);
        if (p) {
          EXPECT_GE(p, exact.data()) << code << " " << hex(t);
        }
      }
      // Room for the rest to move up by the longest form.
      std::vector<char> room(n + 1 + 8, '\0');
      std::memcpy(room.data(), t, n + 1);
      std::vector<char> edited(room.begin(), room.end());
      char *prev = KsGStringSetPrevChar(edited.data() + n, 0x263A);
      ASSERT_NE(prev, nullptr) << code << " " << hex(t);
      EXPECT_GE(prev, edited.data() + 1) << "the leading A stays";
      EXPECT_EQ(edited[0], 'A');
      EXPECT_EQ(KsGStringGetChar(prev), 0x263A) << code << " " << hex(t);
    }
  }
}

// ---- conversions -----------------------------------------------------------------------------------------

TEST_F(Strings, ConvertRulesForCodesAndNulls) {
  const char *s = "plain";
  EXPECT_EQ(KsGStringConvert(s, KI_GSTRING_CURRENT, KI_GSTRING_CURRENT), s);
  EXPECT_EQ(KsGStringConvert(s, KI_GSTRING_ASCII, KI_GSTRING_CURRENT), s);
  EXPECT_EQ(KsGStringConvert(s, KI_GSTRING_UTF8, KI_GSTRING_UTF8), s)
      << "equal codes need no conversion, current or not";
  EXPECT_EQ(KsGStringConvert(nullptr, KI_GSTRING_ASCII, KI_GSTRING_WIDE), nullptr);
  EXPECT_EQ(KsGStringConvert(s, 5, KI_GSTRING_WIDE), nullptr);
  EXPECT_EQ(KsGStringConvert(s, KI_GSTRING_ASCII, 5), nullptr);
  EXPECT_EQ(KsGStringGetFuncs(KI_GSTRING_ASCII)->convert(s, 9), nullptr);

  use(KI_GSTRING_WIDE);
  const char *w = KsGStringConvert(s, KI_GSTRING_ASCII, KI_GSTRING_CURRENT);
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(reinterpret_cast<const wchar_t *>(w), L"plain");
  EXPECT_EQ(KsGStringConvert(w, KI_GSTRING_CURRENT, KI_GSTRING_WIDE), w);
}

TEST_F(Strings, ConversionsBetweenAllEncodings) {
  // "Aé☺" in every encoding (ASCII keeps only the low bytes).
  const char *utf8 = "A\xC3\xA9\xE2\x98\xBA";
  const wchar_t wide_text[] = L"A\u00E9\u263A";
  const char ascii[] = {'A', char(0xE9), char(0x3A), 0};
  const char *forms[4] = {ascii, wide(wide_text), utf8, utf8};

  for (KtNat32 from = 1; from < 4; ++from)
    for (KtNat32 to = 0; to < 4; ++to) {
      if (from == to) continue;
      const char *out = KsGStringConvert(forms[from], from, to);
      ASSERT_NE(out, nullptr) << from << " -> " << to;
      if (to == KI_GSTRING_WIDE) EXPECT_STREQ(as_wide(out), wide_text) << from << " -> " << to;
      else EXPECT_EQ(hex(out), hex(forms[to])) << from << " -> " << to;
    }
  // ASCII widens byte by byte; its multibyte form is the same text.
  const char *w = KsGStringConvert("Ab", KI_GSTRING_ASCII, KI_GSTRING_WIDE);
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(as_wide(w), L"Ab");
  const char *same = "Ab";
  EXPECT_EQ(KsGStringConvert(same, KI_GSTRING_ASCII, KI_GSTRING_MULTIBYTE), same);
  EXPECT_EQ(hex(KsGStringConvert("A\xC3\xA9", KI_GSTRING_ASCII, KI_GSTRING_UTF8)), hex("A\xC3\xA9"))
      << "read as the locale's multibyte text";
  // An invalid character fails the conversion.
  EXPECT_EQ(KsGStringConvert("a\xFF", KI_GSTRING_MULTIBYTE, KI_GSTRING_WIDE), nullptr);

  // The plain string in the current encoding.
  use(KI_GSTRING_WIDE);
  EXPECT_STREQ(as_wide(KsStringToGString(utf8)), wide_text);
  use(KI_GSTRING_UTF8);
  EXPECT_EQ(hex(KsStringToGString(utf8)), hex(utf8));
}

TEST_F(Strings, TemporariesComeFromARingOfTenPerThread) {
  auto tmp = [](const char *s) { return KsGStringConvert(s, KI_GSTRING_ASCII, KI_GSTRING_WIDE); };
  std::vector<const char *> mine;
  mine.push_back(tmp("first"));
  // Another thread's conversions use a ring of their own.
  std::vector<const char *> theirs;
  std::thread([&] {
    for (int i = 0; i < 20; ++i) theirs.push_back(tmp("other"));
    EXPECT_STREQ(as_wide(theirs[19]), L"other");
  }).join();
  for (int i = 1; i < 10; ++i) mine.push_back(tmp("next"));
  for (int i = 0; i < 10; ++i)
    for (int j = i + 1; j < 10; ++j) EXPECT_NE(mine[i], mine[j]) << i << " " << j;
  for (const char *t : theirs)
    for (const char *m : mine) EXPECT_NE(t, m);
  EXPECT_STREQ(as_wide(mine[0]), L"first") << "still valid after nine more";
  const char *eleventh = tmp("again");
  EXPECT_EQ(eleventh, mine[0]) << "the eleventh temporary reuses the first slot";
  EXPECT_STREQ(as_wide(eleventh), L"again");
  // A longer text than the slot holds gets a bigger buffer, still correct.
  const std::string longer(500, 'x');
  for (int i = 0; i < 9; ++i) tmp("x");
  const char *big = tmp(longer.c_str());
  EXPECT_EQ(std::wcslen(as_wide(big)), 500u);
}

// A conversion asked for by a thread-local object's destructor, late in the
// thread's end, still gets a temporary of the thread's own (its ring is let go only
// after the thread-local objects), and reads back whole: no freed ring is touched.
TEST_F(Strings, AConversionLateInTheThreadsEndGetsALiveTemporary) {
  struct Late {
    std::wstring *out;
    ~Late() {
      const char *t = KsGStringConvert("late", KI_GSTRING_ASCII, KI_GSTRING_WIDE);
      *out = t ? as_wide(t) : L"none";
    }
  };
  std::wstring late;
  std::thread([&] {
    thread_local Late l{&late};  // made before the ring
    (void)l;
    EXPECT_NE(KsGStringConvert("early", KI_GSTRING_ASCII, KI_GSTRING_WIDE), nullptr);
  }).join();
  EXPECT_EQ(late, L"late");
}

// ---- character-wise operations ------------------------------------------------------------------------

TEST_F(Strings, CharacterWiseCompare) {
  struct {
    const char *a, *b;
    KtInt32 n, want;
  } cases[] = {
      {"", "", -1, 0},
      {"", "a", -1, -1},
      {"a", "", -1, 1},
      {"abc", "abd", -1, -3},
      {"abd", "abc", -1, 3},
      {"ab", "abc", -1, -3},
      {"abc", "ab", -1, 3},
      {"abc", "abd", 2, 0},
      {"abc", "abd", 3, -3},
      {"abc", "xyz", 0, 0},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", -1, 0},
      {"\xC3\xA9", "e", -1, 1},                 // U+00E9 above 'e'
      {"a\xE2\x98\xBA", "a\xC3\xA9", -1, 2},    // by character value, position 2
      {nullptr, nullptr, -1, 0},
      {nullptr, "a", -1, -1},
      {"a", nullptr, -1, 1},
  };
  for (KtNat32 code : {KI_GSTRING_MULTIBYTE, KI_GSTRING_UTF8}) {
    use(code);
    for (auto &c : cases)
      EXPECT_EQ(KsGStringCompare(c.a, c.b, c.n), c.want)
          << code << ": " << hex(c.a) << "| " << hex(c.b) << "| " << c.n;
  }
  use(KI_GSTRING_ASCII);
  EXPECT_EQ(KsGStringCompare(nullptr, nullptr, -1), 0);
  EXPECT_EQ(KsGStringCompare(nullptr, "a", -1), -1);
  EXPECT_EQ(KsGStringCompare("a", nullptr, -1), 1);
  EXPECT_LT(KsGStringCompare("abc", "abd", -1), 0);
  EXPECT_EQ(KsGStringCompare("abc", "abd", 2), 0);
  EXPECT_TRUE(KsGStringsAreEqual("abc", "abc"));
  EXPECT_FALSE(KsGStringsAreEqual("abc", "ab"));
  EXPECT_TRUE(KsGStringsAreEqual(nullptr, nullptr));
  EXPECT_FALSE(KsGStringsAreEqual("a", nullptr));
}

TEST_F(Strings, CharacterWiseNCopy) {
  struct {
    const char *dst, *src;
    KtInt32 n;
    const char *want;
  } cases[] = {
      {"zzzzzzzz", "\xC3\xA9" "b", 5, "\xC3\xA9" "b"},           // short source: whole, padded
      {"ab", "\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},  // short destination: n characters
      {"abcd", "\xC3\xA9\xC3\xA9x", 2, "\xC3\xA9\xC3\xA9" "cd"},  // longer run: the rest moves up
      {"\xC3\xA9\xC3\xA9\xC3\xA9-rest", "abcd", 2, "ab\xC3\xA9-rest"}, // shorter run: it moves down
      {"abc", "xyz", 0, "abc"},
  };
  for (KtNat32 code : {KI_GSTRING_MULTIBYTE, KI_GSTRING_UTF8}) {
    use(code);
    for (auto &c : cases) {
      char buf[64];
      std::memset(buf, 'Q', sizeof buf);
      std::strcpy(buf, c.dst);
      ASSERT_EQ(KsGStringNCopy(buf, c.src, c.n), 0u) << code << " " << c.dst;
      EXPECT_EQ(hex(buf), hex(c.want)) << code << " " << c.dst << " <- " << hex(c.src);
    }
    // The short source is padded with zero bytes up to n - characters + bytes + 1.
    char buf[16];
    std::memset(buf, 'Q', sizeof buf);
    ASSERT_EQ(KsGStringNCopy(buf, "\xC3\xA9" "b", 5), 0u);
    for (int i = 3; i < 7; ++i) EXPECT_EQ(buf[i], 0) << i;
    EXPECT_EQ(buf[7], 'Q');
    EXPECT_EQ(KsGStringNCopy(buf, "a", -1), KI_STATUS_BAD_ARG);
    EXPECT_EQ(KsGStringNCopy(nullptr, "a", 1), KI_STATUS_BAD_ARG);
  }
}

TEST_F(Strings, Utf8CharacterEditingAndWalking) {
  use(KI_GSTRING_UTF8);
  char s[32] = "a\xC3\xA9" "b";  // a é b
  EXPECT_EQ(KsGStringGetChar(s + 1), 0xE9);
  EXPECT_EQ(KsGStringOffset(s, 2), s + 3);
  EXPECT_EQ(KsGStringOffset(s, 9), s + 4) << "stops at the terminator";
  EXPECT_EQ(KsGStringOffset(s + 3, -1), s + 1);
  EXPECT_EQ(KsGStringOffset(s + 4, -3), s);
  EXPECT_EQ(KsGStringOffset(s + 2, -1), nullptr) << "from inside a character";
  EXPECT_EQ(KsGStringSetPos(s, 2), s + 12);

  char *pos = nullptr;
  EXPECT_EQ(KsGStringContainsChar(s, 'b', &pos), 2);
  EXPECT_EQ(pos, s + 3);
  EXPECT_EQ(KsGStringContainsChar(s, 0xE9, nullptr), 1);
  EXPECT_EQ(KsGStringContainsChar(s, 'z', nullptr), -1);
  EXPECT_EQ(KsGStringContainsChar("", 'z', nullptr), -1);
  EXPECT_EQ(KsGStringContainsChar("\xFF" "b", 'b', nullptr), -1) << "invalid text";

  EXPECT_EQ(KsGStringReplaceChar(s + 1, 'x'), 0u);
  EXPECT_STREQ(s, "axb") << "shorter: the rest moves down";
  EXPECT_EQ(KsGStringReplaceChar(s + 1, 0x263A), 0u);
  EXPECT_STREQ(s, "a\xE2\x98\xBA" "b") << "longer: the rest moves up";
  EXPECT_EQ(KsGStringReplaceChar(s + 5, 'c'), 0u);
  EXPECT_STREQ(s, "a\xE2\x98\xBA" "bc") << "at the terminator: appended";
  EXPECT_EQ(KsGStringReplaceChar(s + 1, -1), KI_STATUS_BAD_ARG) << "no encoding";

  char *prev = KsGStringSetPrevChar(s + 4, 'y');
  EXPECT_EQ(prev, s + 1);
  EXPECT_STREQ(s, "aybc");
  prev = KsGStringSetPrevChar(s + 2, 0);
  EXPECT_EQ(prev, s + 1);
  EXPECT_STREQ(s, "a");

  // Set char writes the encoding in place, without moving anything.
  char t[8] = "abcdef";
  EXPECT_EQ(KsGStringSetChar(t, 0xE9), 0u);
  EXPECT_EQ(hex(t), hex("\xC3\xA9" "cdef"));
  EXPECT_EQ(KsGStringSetChar(t + 2, 0), 0u);
  EXPECT_STREQ(t, "\xC3\xA9");
}

TEST_F(Strings, MultibyteCharacterEditingFollowsTheLocale) {
  use(KI_GSTRING_MULTIBYTE);
  char s[32] = "a\xC3\xA9" "b";
  EXPECT_EQ(KsGStringGetChar(s + 1), 0xE9);
  EXPECT_EQ(KsGStringGetChar(s + 2), 0) << "invalid gives 0";
  EXPECT_EQ(KsGStringGetChar(""), 0);
  EXPECT_EQ(KsGStringOffset(s, 2), s + 3);
  EXPECT_EQ(KsGStringOffset(s + 3, -2), s);
  EXPECT_EQ(KsGStringSetPos(s, 3), s + 3 * MB_CUR_MAX);
  EXPECT_EQ(KsGStringContainsChar(s, 'b', nullptr), 2);
  EXPECT_EQ(KsGStringReplaceChar(s + 1, 0x263A), 0u);
  EXPECT_STREQ(s, "a\xE2\x98\xBA" "b");
  EXPECT_EQ(KsGStringSetPrevChar(s + 4, 'q'), s + 1);
  EXPECT_STREQ(s, "aqb");
  EXPECT_EQ(KsGStringSetChar(s, -5), KI_STATUS_BAD_ARG) << "no encoding";
  char *b = KsGStringAlloc(4);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(KsGStringSize(b, nullptr), 0) << "zero-filled";
  EXPECT_EQ(KsGStringCopy(b, "\xF0\x90\x8D\x88\xF0\x90\x8D\x88"), 0u);
  EXPECT_EQ(KsGStringConcat(b, "\xC3\xA9"), 0u);
  EXPECT_EQ(KsGStringSize(b, nullptr), 3);
  KsGStringDealloc(b);
}

TEST_F(Strings, AsciiAndWideOperations) {
  char s[16] = "ab\xE9";
  const KtGStringFuncs *a = KsGStringGetFuncs(KI_GSTRING_ASCII);
  EXPECT_EQ(a->get_char(s + 2), -23) << "the byte, sign-extended";
  EXPECT_EQ(a->offset(s, 2), s + 2);
  EXPECT_EQ(a->contains_char(s, 'b', nullptr), 1);
  EXPECT_EQ(a->set_prev_char(s + 2, 'X'), s + 1);
  EXPECT_STREQ(s, "aX\xE9");
  EXPECT_TRUE(a->is_null(""));
  EXPECT_TRUE(a->is_null(nullptr));
  EXPECT_FALSE(a->is_null("a"));

  const KtGStringFuncs *w = KsGStringGetFuncs(KI_GSTRING_WIDE);
  wchar_t ws[8] = L"x\u263Ay";
  char *p = reinterpret_cast<char *>(ws);
  EXPECT_EQ(w->get_char(w->offset(p, 1)), 0x263A);
  EXPECT_EQ(w->offset(p, 2), reinterpret_cast<char *>(ws + 2));
  char *found = nullptr;
  EXPECT_EQ(w->contains_char(p, 'y', &found), 2) << "index in characters";
  EXPECT_EQ(found, reinterpret_cast<char *>(ws + 2));
  EXPECT_EQ(w->set_prev_char(p + 8, L'z'), p + 4);
  EXPECT_STREQ(ws, L"xzy");
  EXPECT_TRUE(w->is_null(wide(L"")));
  EXPECT_LT(w->compare(wide(L"ab"), wide(L"ac"), -1), 0);
  EXPECT_EQ(w->compare(wide(L"ab"), wide(L"ac"), 1), 0);
  char *copy = w->make(p);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(w->are_equal(copy, p));
  EXPECT_EQ(w->ncopy(copy, wide(L"QQQQ"), 2), 0u);
  EXPECT_STREQ(as_wide(copy), L"QQy");
  w->dealloc(copy);
  // Wide to ASCII keeps the low byte of each character.
  const char *narrow = w->convert(wide(L"A\u263A"), KI_GSTRING_ASCII);
  EXPECT_STREQ(narrow, "A:");
}

TEST_F(Strings, FormattedPrintNeverWritesPastTheBuffer) {
  char buf[8];
  EXPECT_EQ(KsGStringSPrintF(buf, sizeof buf, "%d-%s", 42, "ab"), 0u);
  EXPECT_STREQ(buf, "42-ab");
  EXPECT_EQ(KsGStringSPrintF(buf, sizeof buf, "%s", "far too long"), KI_STATUS_BAD_ARG);
  EXPECT_EQ(std::strlen(buf), sizeof buf - 1) << "cut and terminated";
  EXPECT_EQ(KsGStringSPrintF(nullptr, 8, "x"), KI_STATUS_BAD_ARG);
  use(KI_GSTRING_UTF8);
  EXPECT_EQ(KsGStringSPrintF(buf, sizeof buf, "%s", "\xC3\xA9"), 0u);
  EXPECT_STREQ(buf, "\xC3\xA9");
  use(KI_GSTRING_WIDE);
  std::memset(buf, 'Q', sizeof buf);
  EXPECT_EQ(KsGStringSPrintF(buf, sizeof buf, "%d", 1), 0u);
  EXPECT_EQ(buf[0], 'Q') << "the wide print writes nothing";
}

// ---- plain strings ---------------------------------------------------------------------------------

TEST(PlainStrings, NewCompareIgnoringCaseAndCapitalise) {
  char *copy = KsStringNew("Text");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "Text");
  KiDeallocate(copy);
  EXPECT_EQ(KsStringNew(nullptr), nullptr);

  struct {
    const char *a, *b;
    KtBoolean want;
  } eq[] = {{"ABC", "abc", 1}, {"ab", "abc", 0}, {"abc", "ab", 0}, {nullptr, nullptr, 1},
            {"a", nullptr, 0}, {nullptr, "a", 0}, {"", "", 1},       {"MiXeD 1", "mIxEd 1", 1},
            {"a1", "a2", 0}};
  for (auto &c : eq) EXPECT_EQ(KsStringsAreEqualIgnoreCase(c.a, c.b), c.want) << (c.a ? c.a : "null");

  struct {
    const char *in, *want;
  } caps[] = {
      {"hello world-wide 3d", "Hello World-wide 3d"},
      {"x-ray vision", "X-ray Vision"},
      {"  two  spaces", "  Two  Spaces"},
      {"a.b,c", "A.B,C"},
      {"ALREADY Up", "ALREADY Up"},
      {"-dash start", "-dash Start"},
      {"", ""},
  };
  for (auto &c : caps) {
    char out[64];
    EXPECT_EQ(KsStringCapitalise(c.in, out), 0u);
    EXPECT_STREQ(out, c.want);
    char in_place[64];
    std::strcpy(in_place, c.in);
    EXPECT_EQ(KsStringCapitalise(in_place, nullptr), 0u);
    EXPECT_STREQ(in_place, c.want);
  }
  EXPECT_EQ(KsStringCapitalise(nullptr, nullptr), KI_STATUS_BAD_ARG);
}

TEST(StringCallBacks, PublishedUnderTheirIds) {
  KernelUp up;
  EXPECT_EQ(KiCallBackGet(0x104D9), reinterpret_cast<KtFunc>(KsGStringGetType));
  EXPECT_EQ(KiCallBackGet(0x104DA), reinterpret_cast<KtFunc>(KsGStringConvert));
}

}  // namespace
