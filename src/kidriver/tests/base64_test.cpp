// Base64: the RFC 4648 alphabet with CR LF after every 72 characters, and decoding
// that skips whatever is not in the alphabet.

#include <random>

#include "dr_test.h"
#include "ki_fault.hpp"

using namespace drtest;

namespace {

// Checks the Base64 encoder and decoder through string helpers on a fixture that holds a Kernel
// for each test. The helpers check the status, copy the result into a std::string and free the
// buffer, so the tests compare plain strings. The last test calls the functions directly, because
// the helpers expect success.
struct Base64Test : ::testing::Test {
  Kernel k{1};
  std::string encode(const std::string &in) {
    char *text = nullptr;
    EXPECT_EQ(KiBase64Encode(static_cast<KtNat32>(in.size()), in.data(), &text), 0u);
    std::string out = text ? text : "<null>";
    KiDeallocate(text);
    return out;
  }
  std::string decode(const char *text) {
    KtNat32 n = 99;
    // Both outputs start with false values, so a decoder that left one unwritten would show. An
    // empty result must be length 0 with a null pointer.
    void *bytes = reinterpret_cast<void *>(1);
    EXPECT_EQ(KiBase64Decode(text, &n, &bytes), 0u);
    if (n == 0) {
      EXPECT_EQ(bytes, nullptr);
    }
    std::string out(static_cast<const char *>(bytes), n);
    KiDeallocate(bytes);
    return out;
  }
};

std::string strip(std::string s) {
  std::string out;
  for (char c : s)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

TEST_F(Base64Test, TheRfcVectors) {
  const std::pair<const char *, const char *> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (auto &[plain, coded] : vectors) {
    const std::string text = encode(plain);
    EXPECT_EQ(strip(text), coded) << plain;
    // An empty text has no line end, and size() - 2 would wrap to a huge position at which substr
    // throws.
    if (*plain) {
      EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    }
    EXPECT_EQ(decode(text.c_str()), plain);
    EXPECT_EQ(decode(coded), plain) << "without the line end";
  }
  EXPECT_EQ(encode(""), "");
}

TEST_F(Base64Test, LinesOfSeventyTwoCharacters) {
  // 54 bytes give 54 / 3 * 4 = 72 characters and one line end, 74 in all. 57 bytes give 76
  // characters, laid out as 72 + 2 + 4 + 2 = 80, so the second line starts at 74.
  const std::string a(54, 'a'), b(57, 'b');
  const std::string ta = encode(a), tb = encode(b);
  EXPECT_EQ(ta.size(), 74u);
  EXPECT_EQ(ta.find("\r\n"), 72u);
  EXPECT_EQ(tb.size(), 80u);
  EXPECT_EQ(tb.find("\r\n"), 72u);
  EXPECT_EQ(tb.substr(74), "YmJi\r\n") << "the second line";
  EXPECT_EQ(decode(tb.c_str()), b);
}

TEST_F(Base64Test, DecodingSkipsWhatIsNotInTheAlphabet) {
  EXPECT_EQ(decode("Zm 9v\t"), "foo");
  EXPECT_EQ(decode("Z*m=9!v"), "foo");
  EXPECT_EQ(decode("Zg"), "f") << "no padding needed";
  EXPECT_EQ(decode("Z"), "") << "a single character gives nothing";
  EXPECT_EQ(decode(""), "");
  EXPECT_EQ(decode("=\r\n ~"), "");
}

TEST_F(Base64Test, RoundTripsOfEveryLength) {
  std::mt19937 random(7);
  for (size_t n = 0; n < 300; ++n) {
    std::string bytes(n, '\0');
    for (char &c : bytes) c = static_cast<char>(random());
    EXPECT_EQ(decode(encode(bytes).c_str()), bytes) << n;
  }
}

TEST_F(Base64Test, AllocationFailuresLeaveNoResult) {
  char *text = reinterpret_cast<char *>(1);
  KtNat32 n = 5;
  void *bytes = reinterpret_cast<void *>(1);
  // The scope covers both calls; each must overwrite the false values set above.
  ki::fault::Scope fail(ki::fault::Site::allocate, 1, true);
  EXPECT_EQ(KiBase64Encode(3, "abc", &text), 0x40000006u);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(KiBase64Decode("Zm9v", &n, &bytes), 0x40000006u);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(bytes, nullptr);
}

}  // namespace
