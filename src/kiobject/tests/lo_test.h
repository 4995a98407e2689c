// A running kernel with the memory module and the object-stream module, and
// helpers for looking at the bytes of streams.
#ifndef KI_LO_TEST_H
#define KI_LO_TEST_H

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "ki_fake_module.h"
#include "ki_support.hpp"
#include "kiobject.h"
#include "kimemman.h"
#include "lo_internal.h"

namespace lotest {

struct Kernel : kitest::KernelUp {
  Kernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryObject);
    start_status = KiSystemStart();
  }
  KtStatus start_status = 0;
};

using Bytes = std::vector<unsigned char>;

constexpr KtNat32 kPreambleHead = 16 + 1024;  // magic, three words, the table

// The words of a byte run, big-endian.
inline std::vector<KtNat32> words(const unsigned char *p, size_t n) {
  std::vector<KtNat32> w;
  for (size_t i = 0; i + 4 <= n; i += 4) w.push_back(KtNat32(p[i]) << 24 | KtNat32(p[i + 1]) << 16 | KtNat32(p[i + 2]) << 8 | p[i + 3]);
  return w;
}
inline std::vector<KtNat32> words(const Bytes &b, size_t from = 0) {
  return from <= b.size() ? words(b.data() + from, b.size() - from) : std::vector<KtNat32>{};
}

inline KtNat32 be(const Bytes &b, size_t at) { return words(b.data() + at, 4).at(0); }

inline void put_be(Bytes &b, KtNat32 v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

inline KtNat32 float_bits(float f) {
  KtNat32 w;
  std::memcpy(&w, &f, 4);
  return w;
}

// The bytes a big-endian memory stream has written so far.
inline Bytes contents(KtObjectStream *s) {
  auto *p = static_cast<unsigned char *>(KsStreamMemoryStart(s));
  return Bytes(p, p + KsStreamLength(s));
}

// The size of the preamble this system writes.
inline size_t preamble_size(const Bytes &b) { return kPreambleHead + 4 + 12 * size_t(be(b, kPreambleHead)); }

// A big-endian memory stream being written; `done` gives its bytes and closes it.
struct Writer {
  KtObjectStream *s = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  Bytes done() {
    Bytes b = contents(s);
    KiStreamClose(s, 1);
    s = nullptr;
    return b;
  }
  ~Writer() {
    if (s) KiStreamClose(s, 1);
  }
};

// A big-endian memory stream reading a copy of the bytes (the copy outlives it).
struct Reader {
  explicit Reader(const Bytes &b, KtNat32 mode = KI_STREAM_READ | KI_STREAM_BIG_ENDIAN) : bytes(b) {
    if (bytes.empty()) bytes.push_back(0);
    s = KiStreamOpenMemory(bytes.data(), static_cast<KtNat32>(b.size()), mode);
  }
  ~Reader() {
    if (s) KiStreamClose(s, 0);
  }
  Bytes bytes;
  KtObjectStream *s = nullptr;
};

// The checksum a record of these bytes closes with.
inline KtNat32 checksum(const Bytes &record) {
  KtNat32 sum = 13;
  for (size_t k = 0; k < record.size(); ++k) sum += KtNat32(record[k]) << (k % 24);
  return sum;
}

// The preamble of a stream that lists the given type entries {id, version, size}.
inline Bytes preamble(const std::vector<std::array<KtNat32, 3>> &entries) {
  Bytes b = {'K', 'i', 'O', 'b'};
  put_be(b, 3);
  put_be(b, 1);
  put_be(b, 1);
  b.resize(kPreambleHead, 0);
  put_be(b, static_cast<KtNat32>(entries.size()));
  for (const auto &e : entries)
    for (KtNat32 w : e) put_be(b, w);
  return b;
}

// The entries this system lists, read from a stream it wrote.
inline std::vector<std::array<KtNat32, 3>> entries_of(const Bytes &b) {
  std::vector<std::array<KtNat32, 3>> e;
  const KtNat32 n = be(b, kPreambleHead);
  for (KtNat32 i = 0; i < n; ++i) {
    const size_t at = kPreambleHead + 4 + 12 * size_t(i);
    e.push_back({be(b, at), be(b, at + 4), be(b, at + 8)});
  }
  return e;
}

// A record: its words and the checksum word that closes it.
inline Bytes record(const std::vector<KtNat32> &body) {
  Bytes r;
  for (KtNat32 w : body) put_be(r, w);
  put_be(r, checksum(r));
  return r;
}

inline Bytes operator+(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A caller's handle for handle streams: bytes in memory, with a write that can be
// made to fail; install its hooks with use_memory_hooks.
struct Handle {
  Bytes bytes;
  size_t at = 0;
  int writes = 0;
  int fail_write = -1;  // the index of the write that fails
};

inline KtStatus memory_write(const void *p, KtNat32 n, void *h) {
  auto *m = static_cast<Handle *>(h);
  if (m->writes++ == m->fail_write) return 2;
  m->bytes.insert(m->bytes.end(), static_cast<const unsigned char *>(p), static_cast<const unsigned char *>(p) + n);
  return 0;
}

inline KtStatus memory_read(void *p, KtNat32 n, void *h) {
  auto *m = static_cast<Handle *>(h);
  if (m->at + n > m->bytes.size()) return 2;
  if (p) std::memcpy(p, m->bytes.data() + m->at, n);
  m->at += n;
  return 0;
}

}  // namespace lotest

#endif
