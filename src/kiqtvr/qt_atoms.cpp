// The movie file's field and atom writers.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sys/stat.h>

#include "qt_atoms.h"

namespace qt {

namespace {
// Packs numbers, texts and matrices into big-endian bytes and wraps them in sized atoms. The field
// writers all end in one checked byte writer, and once a write falls short ok_ stays false and
// later writes do nothing. An atom is opened with a temporary size, filled, then closed by seeking
// back to store the real one, so the start returned by the opening call must be kept for the
// closing call.
constexpr KtNat32 kPlaceholderSize = 0xDEADBEEFu;
constexpr size_t kPStringMax = 255;
}  // namespace

// Converts the magnitude first, so excess precision is cut towards zero, then negates in two's
// complement: -1.5 gives 0x00018000, then 0xFFFE8000.
KtNat32 fixed32(double value) {
  const double m = std::fabs(value);
  const KtNat32 whole = static_cast<KtNat32>(m);
  const KtNat32 fraction = static_cast<KtNat32>((m - whole) * 65536.0);
  const KtNat32 word = (whole << 16) | (fraction & 0xFFFFu);
  return value < 0 ? 0u - word : word;
}

KtNat16 fixed16(double value) {
  const double m = std::fabs(value);
  const KtNat32 whole = static_cast<KtNat32>(m);
  const KtNat32 fraction = static_cast<KtNat32>((m - whole) * 256.0);
  const KtNat16 word = static_cast<KtNat16>((whole << 8) | (fraction & 0xFFu));
  return value < 0 ? static_cast<KtNat16>(0u - word) : word;
}

bool seekable(FILE *f) {
  if (!f) return false;
  struct stat st;
  const int fd = fileno(f);
  if (fd >= 0 && fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) return false;
  return std::ftell(f) >= 0;
}

// Skipping n == 0 lets the text writers pass a null text with length zero.
void AtomWriter::bytes(const void *p, size_t n) {
  if (ok_ && n > 0 && std::fwrite(p, 1, n, f_) != n) ok_ = false;
}

void AtomWriter::nat32(KtNat32 v) {
  const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  bytes(b, 4);
}

void AtomWriter::nat16(KtNat16 v) {
  const unsigned char b[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  bytes(b, 2);
}

void AtomWriter::nat8(KtNat8 v) { bytes(&v, 1); }

void AtomWriter::ostype(const char *type) { bytes(type, 4); }

void AtomWriter::reserved(size_t count) {
  static const unsigned char kZeros[64] = {};
  while (count > 0) {
    const size_t n = std::min(count, sizeof kZeros);
    bytes(kZeros, n);
    count -= n;
  }
}

// With field 32, a 12-character text becomes its length byte, 12 characters and 19 zeros, 32 bytes
// in all.
void AtomWriter::pstring(const char *text, size_t field) {
  size_t n = std::min(text ? std::strlen(text) : 0, kPStringMax);
  if (field > 0) n = std::min(n, field - 1);
  nat8(static_cast<KtNat8>(n));
  bytes(text, n);
  if (field > 0) reserved(field - 1 - n);
}

void AtomWriter::inat_pstring(const char *text) {
  const size_t n = std::min<size_t>(text ? std::strlen(text) : 0, 0xFFFF);
  nat16(static_cast<KtNat16>(n));
  nat16(0);
  bytes(text, n);
}

void AtomWriter::identity_matrix() {
  const KtNat32 m[9] = {0x10000u, 0, 0, 0, 0x10000u, 0, 0, 0, 0x40000000u};
  for (KtNat32 v : m) nat32(v);
}

long AtomWriter::atom_begin(const char *type) {
  const long start = ok_ ? std::ftell(f_) : -1;
  if (start < 0) ok_ = false;
  nat32(kPlaceholderSize);
  ostype(type);
  return ok_ ? start : -1;
}

// The size counts the atom's own 8-byte header, so an empty atom holds 8.
void AtomWriter::atom_end(long start) {
  if (!ok_ || start < 0) {
    ok_ = false;
    return;
  }
  const long end = std::ftell(f_);
  if (end < start || end - start > long(0xFFFFFFFFu) || std::fseek(f_, start, SEEK_SET) != 0) {
    ok_ = false;
    return;
  }
  nat32(static_cast<KtNat32>(end - start));
  // Without this return to the end, the next atom would overwrite this one's content.
  if (std::fseek(f_, end, SEEK_SET) != 0) ok_ = false;
}

}  // namespace qt
