// A running kernel with the surfaces module, the object streams and archives and
// the patch module, and small builders of B-spline patches for the tests.
#ifndef KI_PT_TEST_H
#define KI_PT_TEST_H

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "ki_fake_module.h"
#include "ki_fault.hpp"
#include "kiiomgr.h"
#include "kiksaio.h"
#include "kimemman.h"
#include "kimultit.h"
#include "kiobject.h"
#include "pt_internal.h"

namespace pttest {

struct Kernel : kitest::KernelUp {
  explicit Kernel(KtModuleEntry extra = nullptr) {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryMultiThread);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryKSAIO);
    KiInstallModule(KiEntryObject);
    KiInstallModule(KiEntryIOManager);
    KiInstallModule(KiEntrySurfaces);
    if (extra) KiInstallModule(extra);
    KiInstallModule(KiEntryPatchGeometry);
    start_status = KiSystemStart();
  }
  KtStatus start_status = 0;
};

struct Running : ::testing::Test {
  Kernel kernel;
  void SetUp() override { ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u); }
};

inline KtDouble *copy_of(const std::vector<double> &v) {
  auto *d = static_cast<KtDouble *>(KiAllocate(KtNat32(v.size() * sizeof(KtDouble))));
  std::memcpy(d, v.data(), v.size() * sizeof(KtDouble));
  return d;
}

// A patch made of copies of the knots and points given (3 or 4 doubles a point).
inline KtBSplinePatch *make_patch(bool rational, KtNat16 nu, KtNat16 k, const std::vector<double> &tu, KtNat16 nv,
                                  KtNat16 l, const std::vector<double> &tv, const std::vector<double> &points) {
  EXPECT_EQ(tu.size(), size_t(nu + k));
  EXPECT_EQ(tv.size(), size_t(nv + l));
  EXPECT_EQ(points.size(), size_t((rational ? 4 : 3) * nu * nv));
  return KsBSplinePatchCreate(rational ? KI_PATCH_FLAG_RATIONAL : 0, nu, k, copy_of(tu), nv, l, copy_of(tv),
                              copy_of(points));
}

// n copies of a followed by n copies of b.
inline std::vector<double> clamped(int n, double a = 0, double b = 1) {
  std::vector<double> t(size_t(n), a);
  t.insert(t.end(), size_t(n), b);
  return t;
}

// A smooth 4 x 4 grid over [0, 3]^2, heights from a bump; rational with the weights given.
inline std::vector<double> grid(KtNat16 nu, KtNat16 nv, const std::vector<double> &weights = {}) {
  std::vector<double> p;
  for (int j = 0; j < nv; ++j)
    for (int i = 0; i < nu; ++i) {
      const double w = weights.empty() ? 1 : weights[size_t(j * nu + i) % weights.size()];
      const double xyz[3] = {double(i), double(j), 0.3 * i * i - 0.2 * i * j + 0.1 * j};
      for (double c : xyz) p.push_back(weights.empty() ? c : c * w);
      if (!weights.empty()) p.push_back(w);
    }
  return p;
}

inline const KtPatchFuncs &funcs() { return *KsBSplinePatchFuncs(); }

struct Eval {
  double p[3], du[3], dv[3], duu[3], duv[3], dvv[3];
};
inline Eval eval2(KtBSplinePatch *patch, double u, double v) {
  Eval e{};
  const double uv[2] = {u, v};
  EXPECT_EQ(funcs().derivs2(patch, uv, e.p, e.du, e.dv, e.duu, e.duv, e.dvv), 0u);
  return e;
}

// The text form of an archive element written for `object` under `tag`.
inline std::string archive_text(KtNat32 tag, void *object) {
  KcDataSource *source = KsKSACreateDataSourceMemory(1);
  _KtKSAObject out{tag, object, 0, 0};
  EXPECT_EQ(KsKSAWrite(source, &out, 0), 0u);
  void *block = nullptr;
  const KtNat32 n = KsKSADataSourceMemoryGetBuffer(source, &block);
  std::string t(static_cast<const char *>(block), n);
  KsKSADestroyDataSource(source);
  return t;
}

// What reading a text back gives.
inline KtStatus read_archive_text(const std::string &t, _KtKSAObject *in) {
  KcDataSource *source = KsKSACreateDataSourceMemory(1);
  void *block = KiAllocate(KtNat32(t.size()));
  std::memcpy(block, t.data(), t.size());
  KsKSADataSourceMemorySetBuffer(source, block, KtNat32(t.size()));
  *in = {};
  const KtStatus s = KsKSARead(source, in);
  KsKSADestroyDataSource(source);
  return s;
}

// The bytes a stream write leaves, and what a read of bytes gives.
template <typename W> std::vector<unsigned char> stream_bytes(void *object, W write) {
  KtObjectStream *s = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  EXPECT_EQ(write(object, s), 0u);
  auto *b = static_cast<unsigned char *>(KsStreamMemoryStart(s));
  std::vector<unsigned char> out(b, b + KsStreamLength(s));
  KiStreamClose(s, 1);
  return out;
}
template <typename R> void *stream_read(std::vector<unsigned char> b, R read) {
  KtObjectStream *s = KiStreamOpenMemory(b.data(), KtNat32(b.size()), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
  void *object = read(s);
  KiStreamClose(s, 0);
  return object;
}

// Edits of an archive's text for the reads that must refuse it, by plain search.

// The text with every `from` made `to`.
inline std::string replaced(std::string t, const std::string &from, const std::string &to) {
  for (size_t at = t.find(from); at != std::string::npos; at = t.find(from, at + to.size()))
    t.replace(at, from.size(), to);
  return t;
}

// The text without any attribute `name` (with the blanks before it).
inline std::string without_attribute(std::string t, const std::string &name) {
  const std::string key = name + "=\"";
  for (size_t at = t.find(key); at != std::string::npos; at = t.find(key, at)) {
    size_t start = at;
    while (start > 0 && std::isspace(static_cast<unsigned char>(t[start - 1]))) --start;
    const size_t end = t.find('"', at + key.size());
    if (start == at || end == std::string::npos) {
      at += key.size();  // part of a longer name, or not closed
      continue;
    }
    t.erase(start, end + 1 - start);
    at = start;
  }
  return t;
}

// The text with the first of the values of every attribute `name` left out.
inline std::string without_first_value(std::string t, const std::string &name) {
  const std::string key = name + "=\"";
  for (size_t at = t.find(key); at != std::string::npos; at = t.find(key, at)) {
    const size_t first = at + key.size(), blank = t.find(' ', first);
    if (blank != std::string::npos && blank > first) t.erase(first, blank + 1 - first);
    at = first;
  }
  return t;
}

// The text without the elements `tag` that hold nothing but blanks.
inline std::string without_empty_elements(std::string t, const std::string &tag) {
  const std::string open = "<" + tag, close = "</" + tag + ">";
  for (size_t at = t.find(open); at != std::string::npos; at = t.find(open, at)) {
    size_t inside = t.find('>', at);
    if (inside == std::string::npos) break;
    ++inside;
    while (inside < t.size() && std::isspace(static_cast<unsigned char>(t[inside]))) ++inside;
    if (t.compare(inside, close.size(), close) == 0)
      t.erase(at, inside + close.size() - at);
    else
      at += open.size();
  }
  return t;
}

// The text without its first element `tag`.
inline std::string without_first_element(std::string t, const std::string &tag) {
  const std::string close = "</" + tag + ">";
  const size_t at = t.find("<" + tag + ">"), end = at == std::string::npos ? at : t.find(close, at);
  if (end != std::string::npos) t.erase(at, end + close.size() - at);
  return t;
}

}  // namespace pttest

#endif
