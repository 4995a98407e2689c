// Base64 text (the standard alphabet and padding): lines of 72 characters, each
// ended by CR LF; decoding skips every character outside the alphabet.

#include "dr_internal.h"

namespace {

// Converts bytes to base64 text and back, giving each result in a buffer from KiAllocate. Both
// directions rest on one alphabet, since the decoder's lookup table is built from it at compile
// time. Decoding reads the text twice, first to size the buffer and then to fill it, so both
// passes must accept the same characters.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// 18 groups of 4 characters make the 72 of a line, which carries 54 bytes.
constexpr size_t kGroupsPerLine = 18;

struct Decoding {
  signed char value[256];
  constexpr Decoding() : value{} {
    // -1 marks a character to skip. '=' keeps it too, so padding is passed over just like line
    // ends.
    for (int i = 0; i < 256; ++i) value[i] = -1;
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  }
};
constexpr Decoding kDecoding;

// Bytes that `n` counted characters give: 3 per group of 4, k - 1 for a last group of k.
size_t decoded_length(size_t n) { return n / 4 * 3 + (n % 4 ? n % 4 - 1 : 0); }

}  // namespace

KI_API KtStatus KiBase64Encode(KtNat32 length, const void *bytes, char **text) {
  if (!text) return dr::kBad;
  *text = nullptr;
  if (length > 0 && !bytes) return dr::kBad;
  const size_t groups = (static_cast<size_t>(length) + 2) / 3;
  const size_t lines = (groups + kGroupsPerLine - 1) / kGroupsPerLine;
  // 55 bytes make 19 groups on 2 lines: 76 + 4 + 1 = 81. Empty input needs 1, for the terminator
  // alone.
  const size_t size = groups * 4 + lines * 2 + 1;
  if (size > 0xFFFFFFFFu) return KI_STATUS_FATAL_MEMORY;
  char *out = static_cast<char *>(KiAllocate(static_cast<KtNat32>(size)));
  if (!out) return KI_STATUS_FATAL_MEMORY;
  const auto *in = static_cast<const KtNat8 *>(bytes);
  char *o = out;
  for (size_t g = 0; g < groups; ++g) {
    const size_t i = g * 3;
    const size_t left = length - i;
    const KtNat32 word = (KtNat32{in[i]} << 16) | (left > 1 ? KtNat32{in[i + 1]} << 8 : 0) | (left > 2 ? in[i + 2] : 0);
    *o++ = kAlphabet[(word >> 18) & 63];
    *o++ = kAlphabet[(word >> 12) & 63];
    *o++ = left > 1 ? kAlphabet[(word >> 6) & 63] : '=';
    *o++ = left > 2 ? kAlphabet[word & 63] : '=';
    if ((g + 1) % kGroupsPerLine == 0 || g + 1 == groups) {
      *o++ = '\r';
      *o++ = '\n';
    }
  }
  *o = '\0';
  *text = out;
  return 0;
}

KI_API KtStatus KiBase64Decode(const char *text, KtNat32 *length, void **bytes) {
  if (length) *length = 0;
  if (bytes) *bytes = nullptr;
  if (!text || !length || !bytes) return dr::kBad;
  size_t counted = 0;
  for (const char *c = text; *c; ++c) counted += kDecoding.value[static_cast<unsigned char>(*c)] >= 0;
  const size_t n = decoded_length(counted);
  // Text with nothing to decode succeeds, leaving length 0 and a null buffer.
  if (n == 0) return 0;
  if (n > 0xFFFFFFFFu) return KI_STATUS_FATAL_MEMORY;
  auto *out = static_cast<KtNat8 *>(KiAllocate(static_cast<KtNat32>(n)));
  if (!out) return KI_STATUS_FATAL_MEMORY;
  KtNat32 word = 0;
  size_t k = 0, o = 0;
  for (const char *c = text; *c; ++c) {
    const int v = kDecoding.value[static_cast<unsigned char>(*c)];
    if (v < 0) continue;
    word = (word << 6) | static_cast<KtNat32>(v);
    if (++k == 4) {
      out[o++] = static_cast<KtNat8>(word >> 16);
      out[o++] = static_cast<KtNat8>(word >> 8);
      out[o++] = static_cast<KtNat8>(word);
      word = 0;
      k = 0;
    }
  }
  // A last group of k characters: its k * 6 bits, most significant first.
  if (k >= 2) {
    // "QQ" gives 16 and 16, so word is 1040; shifted by 12 it is 0x410000, and its top byte is
    // 0x41.
    word <<= 6 * (4 - k);
    out[o++] = static_cast<KtNat8>(word >> 16);
    if (k == 3) out[o++] = static_cast<KtNat8>(word >> 8);
  }
  *length = static_cast<KtNat32>(n);
  *bytes = out;
  return 0;
}
