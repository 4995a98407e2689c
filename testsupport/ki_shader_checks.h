// Reading what a shader library's descriptor registered: a prototype's capability
// codes and collections, an instance's flag words, and a descriptor run with each of
// its allocations failing in turn. For tests that link the shader database.
#ifndef KI_TEST_SHADER_CHECKS_H
#define KI_TEST_SHADER_CHECKS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fault.hpp"
#include "ki_journal.h"
#include "ki_kernel.h"
#include "ki_support.hpp"
#include "kishaddb.h"

namespace kitest {

inline void *element(const KtCollection *c, KtNat32 i) {
  void *e = nullptr;
  KiCollectionGetElement(c, KI_COLLECTION_INDEX_INSERTION, i, &e);
  return e;
}
inline KtNat32 count(const KtCollection *c) {
  KtNat32 n = 0;
  if (c) KiCollectionGetCount(c, KI_COLLECTION_INDEX_INSERTION, &n);
  return n;
}
// A collection the prototype keeps under `key` ("KSD:parameters", "KSD:histories",
// "KSD:uniforms", "KSD:capabilities"), or null.
inline KtCollection *collection(KtShaderProto *p, const char *key) {
  _data d = ki::data_none();
  if (KiShaderPrototypeGetArg(p, key, nullptr, &d) != 0) return nullptr;
  return static_cast<KtCollection *>(d.value.ptr);
}
inline std::vector<KtNat32> capabilities_of(KtShaderProto *p) {
  std::vector<KtNat32> out;
  KtCollection *c = collection(p, "KSD:capabilities");
  for (KtNat32 i = 0, n = c ? count(c) : 0; i < n; ++i) out.push_back(static_cast<KtCollectable *>(element(c, i))->id);
  return out;
}
inline KtNat32 enquire(const KtParamDef *d, KtNat32 key) {
  _data a = ki::data_none();
  KiParameterEnquire(d, key, &a);
  return a.value.nat32;
}
inline std::vector<KtNat32> flags_of(KtShader *s) {
  std::vector<KtNat32> out;
  for (KtNat32 w = 0; w < KI_SHADER_FLAG_WORDS; ++w) {
    KtNat32 word = 99;
    EXPECT_EQ(KiShaderGetFlags(s, w, &word), 0u);
    out.push_back(word);
  }
  return out;
}

// The entries of the descriptor frame's native slots that hold a function.
inline std::vector<KtNat32> native_entries(KtShader *s) {
  std::vector<KtNat32> set;
  for (KtNat32 e : {1, 2, 3, 4, 5, 6, 11, 13, 14, 15, 18, 19, 20, 21, 22, 23}) {
    _data d = ki::data_none();
    if (KiShaderGetEntry(s, e, &d) == 0 && d.value.func) set.push_back(e);
  }
  return set;
}
// The public argument names of an instance, in order.
inline std::vector<std::string> argument_names(KtShader *s) {
  KtNat32 count = 0;
  const char **names = nullptr;
  EXPECT_EQ(KiShaderEnquire(s, nullptr, nullptr, &count, &names), 0u);
  return names ? std::vector<std::string>(names, names + count) : std::vector<std::string>{};
}
// The size of a prototype's collection (0: none).
inline KtNat32 collection_size(KtShaderProto *p, const char *key) {
  KtCollection *c = collection(p, key);
  return c ? count(c) : 0u;
}

// Runs a descriptor once with each of its allocations failing in turn: a failure the
// calls below cannot make up for registers nothing and is reported once (1251 of the
// shader database); one they make up for (a scratch buffer) still registers the whole
// prototype, which is taken away again for the next run.
inline void expect_allocation_failures_register_nothing(DiagnosticCapture &capture, KtStatus (*descriptor)(void),
                                                        KtNat32 class_id, const char *name) {
  std::uint64_t refused = 0;
  for (std::uint64_t n = 1;; ++n) {
    capture.clear();
    ki::fault::arm(ki::fault::Site::allocate, n);
    const KtStatus s = descriptor();
    const bool injected = ki::fault::injected(ki::fault::Site::allocate) > 0;
    ki::fault::disarm(ki::fault::Site::allocate);
    KtShaderProto *p = KiShaderPrototypeFindFromName(class_id, name);
    if (!injected) {
      EXPECT_EQ(s, 0u);
      EXPECT_NE(p, nullptr);
      break;
    }
    if (s == 0) {
      ASSERT_NE(p, nullptr) << "allocation " << n;
      EXPECT_FALSE(capture.has(1251)) << "allocation " << n;
      KiShaderPrototypeUnregister(p);
      KiShaderPrototypeDestroyInstance(p);
      continue;
    }
    ++refused;
    EXPECT_EQ(s & KI_STATUS_NO_MEMORY, KI_STATUS_NO_MEMORY) << "allocation " << n;
    const auto commits = capture.numbered(1251);
    ASSERT_EQ(commits.size(), 1u) << "allocation " << n;
    EXPECT_EQ(commits[0].module, 155u);
    ASSERT_EQ(p, nullptr) << "allocation " << n;
  }
  EXPECT_GT(refused, 10u);
}

// The texts the API journal writes while `run` runs, one per journalled call (its
// call and result lines together), in the order of the calls.
namespace journal_detail {
inline std::mutex &lock() {
  static std::mutex m;
  return m;
}
inline std::vector<std::string> &texts() {
  static std::vector<std::string> t;
  return t;
}
inline KtStatus keep(const char *text) {
  std::lock_guard<std::mutex> hold(lock());
  texts().emplace_back(text);
  return 0;
}
}  // namespace journal_detail
template <typename F> std::vector<std::string> journalled(F run) {
  FILE *file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  EXPECT_EQ(KsCallBackSet(KI_CB_JOURNAL_TEXT, ki::as_func(journal_detail::keep)), 0u);
  _data to = ki::data_ptr(file), on = ki::data_bits(KI_JOURNAL_ON), off = ki::data_bits(0);
  EXPECT_EQ(KiControlSet(KI_CTL_JOURNAL_FILE, &to), 0u);
  EXPECT_EQ(KiControlSet(KI_CTL_JOURNAL_CONTROL, &on), 0u);
  {
    std::lock_guard<std::mutex> hold(journal_detail::lock());
    journal_detail::texts().clear();  // the file's header
  }
  run();
  KiControlSet(KI_CTL_JOURNAL_CONTROL, &off);
  to = ki::data_ptr(nullptr);
  KiControlSet(KI_CTL_JOURNAL_FILE, &to);
  KsCallBackSet(KI_CB_JOURNAL_TEXT, nullptr);
  if (file) std::fclose(file);
  std::lock_guard<std::mutex> hold(journal_detail::lock());
  return std::exchange(journal_detail::texts(), {});
}

}  // namespace kitest

#endif
