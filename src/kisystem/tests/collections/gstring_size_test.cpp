// The size of a UTF-8 string holding bytes that start no character: every such byte
// is a character, so the buffers callers size from it hold the string.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ki_fake_module.h"
#include "ki_string.h"

namespace {

TEST(Utf8Size, EveryByteThatStartsNoCharacterIsOne) {
  kitest::KernelUp up;
  ASSERT_FALSE(KI_FAILED(up.init_status));
  ASSERT_EQ(KsGStringSetType(KI_GSTRING_UTF8), 0u);
  struct {
    const char *text;
    KtInt32 chars;
  } cases[] = {
      {"h\xC3\xA9", 2},          // whole characters only
      {"\x80\x80", 2},           // stray continuation bytes
      {"h\xC3\xA9\xA9", 3},      // one after a whole character
      {"\xE2\x82" "A", 2},       // a cut sequence is one character, then the letter
      {"\xC0\x80", 1},           // an overlong form, one (refused) character
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    KtInt32 bytes = 0;
    ASSERT_EQ(KsGStringSize(c.text, &bytes), c.chars);
    EXPECT_EQ(bytes, KtInt32(std::strlen(c.text)));
    // The usual buffers: size + 1 characters for a copy, twice the size + 1 for the
    // string twice over (AddressSanitizer sees a write past either).
    char *copy = KsGStringAlloc(KtNat32(c.chars + 1));
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(KsGStringCopy(copy, c.text), 0u);
    EXPECT_STREQ(copy, c.text);
    char *twice = KsGStringAlloc(KtNat32(2 * c.chars + 1));
    ASSERT_NE(twice, nullptr);
    KsGStringCopy(twice, c.text);
    ASSERT_EQ(KsGStringConcat(twice, c.text), 0u);
    EXPECT_EQ(std::strlen(twice), 2 * std::strlen(c.text));
    KsGStringDealloc(copy);
    KsGStringDealloc(twice);
  }
}

}  // namespace
