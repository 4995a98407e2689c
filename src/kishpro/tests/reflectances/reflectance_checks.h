// What the reflectances' tests share: the registration of a reflectance checked as
// the library describes it, an allocation-failure run of descriptors, lighting
// oracles standing in for reflectance terms, and the running of one shading entry.
#ifndef KI_PO_REFLECTANCE_CHECKS_H
#define KI_PO_REFLECTANCE_CHECKS_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "ki_lighting.h"
#include "ki_shader_checks.h"
#include "ki_shader_instance.h"
#include "ki_shslte.hpp"
#include "ki_support.hpp"
#include "po_test_kernel.h"

namespace potest {

struct Registration {
  const char *name;
  std::vector<KtNat32> flags;    // of a new instance
  std::vector<KtNat32> entries;  // the non-null native entries
  bool same_preview_and_full;
  std::vector<const char *> globals;
  KtNat32 params, histories, uniforms;  // sizes of the collections (0: none)
};

// A registered reflectance as `r` describes it, with capability 1.
inline void expect_registered(const Registration &r) {
  SCOPED_TRACE(r.name);
  KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_REFLECTANCE, r.name);
  ASSERT_NE(p, nullptr);
  KtShader *s = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, r.name);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(kitest::capabilities_of(p), std::vector<KtNat32>{1});
  EXPECT_EQ(kitest::flags_of(s), r.flags);
  std::vector<KtNat32> entries;
  for (KtNat32 e : {1u, 2u, 3u, 4u, 5u, 6u, 11u, 13u, 14u, 15u, 18u, 19u, 20u, 21u, 22u, 23u}) {
    _data d = ki::data_none();
    if (KiShaderGetEntry(s, e, &d) == 0 && d.value.func) entries.push_back(e);
  }
  EXPECT_EQ(entries, r.entries);
  _data preview = ki::data_none(), full = ki::data_none();
  KiShaderGetEntry(s, KI_SHADER_ENTRY_PREVIEW, &preview);
  KiShaderGetEntry(s, KI_SHADER_ENTRY_FULL, &full);
  EXPECT_EQ(preview.value.func == full.value.func, r.same_preview_and_full);
  for (const char *name : r.globals) EXPECT_TRUE(KiShaderGetGlobalUse(p, name)) << name;
  const auto size = [&](const char *key) {
    KtCollection *c = kitest::collection(p, key);
    return c ? kitest::count(c) : 0u;
  };
  EXPECT_EQ(size("KSD:parameters"), r.params);
  EXPECT_EQ(size("KSD:histories"), r.histories);
  EXPECT_EQ(size("KSD:uniforms"), r.uniforms);
  KiShaderDestroy(s);
}

// Every allocation of each descriptor failing in turn registers nothing of its name.
inline void expect_descriptors_fail_cleanly(std::initializer_list<std::pair<KtStatus (*)(void), const char *>> list) {
  Kernel kernel;
  ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
  ASSERT_EQ(kss_shader_arguments_dictionary(), 0u);
  for (auto [descriptor, name] : list)
    kitest::expect_allocation_failures_register_nothing(*kernel.capture, descriptor, KI_SHADER_CLASS_REFLECTANCE,
                                                        name);
}

// One oracle answering for the given reflectance classes while it lives.
class Oracles {
 public:
  Oracles(KtLightingOracleFunc function, std::initializer_list<KtNat32> classes) : classes_(classes) {
    oracle_ = KsLightingOracleCreate();
    EXPECT_NE(oracle_, nullptr);
    oracle_->function = function;
    for (KtNat32 id : classes_) EXPECT_EQ(KsLightingOracleSet(id, oracle_), 0u) << id;
  }
  ~Oracles() {
    for (KtNat32 id : classes_) KsLightingOracleSet(id, nullptr);
    KsLightingOracleDestroy(oracle_);
  }
  Oracles(const Oracles &) = delete;
  Oracles &operator=(const Oracles &) = delete;

 private:
  std::vector<KtNat32> classes_;
  KtLightingOracle *oracle_ = nullptr;
};

// Instances of the built-in shaders on a kernel with them, destroyed at the end.
class ReflectanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
  }
  void TearDown() override {
    for (KtShader *s : made) KiShaderDestroy(s);
    made.clear();
  }
  KtShader *make(const char *name, KtNat32 class_id = KI_SHADER_CLASS_REFLECTANCE) {
    KtShader *s = KiShaderCreate(class_id, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) made.push_back(s);
    return s;
  }
  static void set(KtShader *s, const char *name, KtFloat v) {
    const _data d = ki::data_float(v);
    ASSERT_EQ(KiShaderSetArg(s, name, &d), 0u) << name;
  }
  static KtShaderData *data_of(KtShader *s) { return static_cast<KtShaderData *>(s->data); }

  Kernel kernel{{.interfaces = true}};
  KtShaderGlobals *g = nullptr;
  std::vector<KtShader *> made;
};

// Runs one shading entry of an instance on the globals; its status.
inline KtStatus run_entry(KtShader *s, KtNat32 entry, KtShaderGlobals *g) {
  _data e = ki::data_none();
  KiShaderGetEntry(s, entry, &e);
  return reinterpret_cast<KtShaderExecuteFunc>(e.value.func)(nullptr, g, s->data);
}

}  // namespace potest

#endif
