// General strings in each encoding: sizes, copies, the usual allocate-then-copy,
// searching, stepping forward and back, replacing characters, bounded copies,
// concatenation, printing and the conversions between encodings, on any bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <clocale>
#include <cstdint>
#include <string>
#include <vector>

#include "ki_fuzz.h"

namespace {

// The test string in its own heap block of exactly its size, so that any read past
// its terminator is seen.
struct Source {
  std::vector<char> bytes;
  Source(KtNat32 code, const std::string &raw) {
    if (code == KI_GSTRING_WIDE) {
      const size_t words = raw.size() / 4;
      bytes.assign(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(words * 4));
      bytes.insert(bytes.end(), 4, '\0');
    } else {
      bytes.assign(raw.begin(), raw.end());
      bytes.push_back('\0');
    }
  }
  char *get() { return bytes.data(); }
};

size_t terminator(KtNat32 code) { return code == KI_GSTRING_WIDE ? 4 : 1; }

// The string's bytes without its terminator.
size_t byte_length(KtNat32 code, const char *s) {
  if (code != KI_GSTRING_WIDE) return std::strlen(s);
  size_t n = 0;
  for (KtInt32 w; std::memcpy(&w, s + n, 4), w != 0;) n += 4;
  return n;
}

bool same_bytes(KtNat32 code, const char *a, const char *b) {
  const size_t n = byte_length(code, a);
  return n == byte_length(code, b) && std::memcmp(a, b, n) == 0;
}

// A new buffer for `characters` characters holding a copy of s; null when it cannot be made.
char *copy_in(const char *s, KtInt32 characters) {
  char *b = KsGStringAlloc(static_cast<KtNat32>(characters));
  if (b) KsGStringCopy(b, s);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::setlocale(LC_ALL, "C.UTF-8");  // the multibyte encoding is the locale's
  kifuzz::start_kernel();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  const KtNat32 code = in.ConsumeIntegralInRange<KtNat32>(0, KI_GSTRING_ENCODINGS - 1);
  const KtInt32 character = in.ConsumeBool() ? in.ConsumeIntegralInRange<KtInt32>(0, 0x7F)
                                             : in.ConsumeIntegral<KtInt32>();
  const KtInt32 step = in.ConsumeIntegralInRange<KtInt32>(0, 64);
  const KtNat32 print_size = in.ConsumeIntegralInRange<KtNat32>(1, 300);
  Source source(code, in.ConsumeRemainingBytesAsString());
  const char *s = source.get();
  kifuzz::check(!KI_FAILED(KsGStringSetType(code)), "every encoding can be made current");

  KtInt32 bytes = -1;
  const KtInt32 n = KsGStringSize(s, &bytes);
  char *found = nullptr;
  if (KsGStringContainsChar(s, character, &found) >= 0)
    kifuzz::check(found >= s && found <= s + byte_length(code, s), "a character found lies in the string");
  for (KtNat32 target = 0; target < KI_GSTRING_ENCODINGS; ++target) {
    const char *c = KsGStringConvert(s, code, target);
    if (!c || target != KI_GSTRING_WIDE || code == KI_GSTRING_WIDE) continue;
    // Through wide characters and back, a string comes back unchanged.
    if (const char *back = KsGStringConvert(c, KI_GSTRING_WIDE, code))
      kifuzz::check(same_bytes(code, s, back), "a conversion to wide characters and back changes nothing");
  }
  if (n < 0) return 0;  // what follows needs the string's size
  kifuzz::check(bytes >= 0 && static_cast<size_t>(bytes) == byte_length(code, s), "the size tells the bytes");

  // A copy, and the usual buffer of size + 1 characters the string is copied into.
  if (char *copy = KsGStringNew(s)) {
    kifuzz::check(KsGStringsAreEqual(s, copy) && KsGStringCompare(s, copy, -1) == 0, "a copy equals its source");
    KsGStringDealloc(copy);
  }
  if (char *b = copy_in(s, n + 1)) KsGStringDealloc(b);

  // Forward by `step` characters and back again.
  const KtInt32 k = step < n ? step : n;
  if (const char *p = KsGStringOffset(s, k)) {
    KsGStringGetChar(p);
    if (const char *back = KsGStringOffset(p, -k)) kifuzz::check(back == s, "back as far as forward");
  }

  // Replacing the character after and before a position, in a buffer with room for
  // one character more. (In ASCII and wide strings a replaced character is a set one:
  // the terminator is not replaced.)
  const bool fixed_width = code == KI_GSTRING_ASCII || code == KI_GSTRING_WIDE;
  if (char *work = copy_in(s, n + 2)) {
    if (char *p = KsGStringOffset(work, k); p && (k < n || !fixed_width)) KsGStringReplaceChar(p, character);
    KsGStringSize(work, nullptr);
    KsGStringDealloc(work);
  }
  if (char *work = copy_in(s, n + 2)) {
    if (char *p = KsGStringOffset(work, k > 0 ? k : 1); p && k > 0) KsGStringSetPrevChar(p, character);
    KsGStringSize(work, nullptr);
    KsGStringDealloc(work);
  }

  // The first k characters into an empty buffer; the string twice over.
  if (char *d = KsGStringAlloc(static_cast<KtNat32>(n + 1))) {
    std::memset(d, 0, terminator(code));
    KsGStringNCopy(d, s, k);
    KsGStringDealloc(d);
  }
  if (char *d = copy_in(s, 2 * n + 1)) {
    KsGStringConcat(d, s);
    // (In UTF-8 the seam may join a cut sequence into one character.)
    if (code == KI_GSTRING_ASCII || code == KI_GSTRING_MULTIBYTE) {
      KtInt32 twice = 0;
      kifuzz::check(KsGStringSize(d, &twice) == 2 * n && twice == 2 * bytes, "a string twice over is twice as long");
    }
    KsGStringDealloc(d);
  }

  // Printing into a buffer that may be too small, and the plain-string helpers.
  if (code != KI_GSTRING_WIDE) {
    std::vector<char> out(print_size);
    const KtStatus printed = KsGStringSPrintF(out.data(), print_size, "<%s>", s);
    kifuzz::check(KI_FAILED(printed) == (static_cast<size_t>(bytes) + 2 >= print_size),
                  "printing fails exactly when the text does not fit");
    std::string plain(s);
    KsStringsAreEqualIgnoreCase(plain.c_str(), s);
    KsStringCapitalise(plain.data(), nullptr);
  }
  return 0;
}
