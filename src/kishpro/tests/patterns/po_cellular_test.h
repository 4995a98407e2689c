// What the leather and paving tests share: the C library's draws that the shaders'
// tables must equal, and running an instance's entry directly.
#ifndef KI_PO_CELLULAR_TEST_H
#define KI_PO_CELLULAR_TEST_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "kishaddb.h"
#include "kishader.h"
#include "po_test_kernel.h"

namespace potest {

// What KiRandomFloat gives after KiRandomInitialise (seed), from the C library's own
// generator of the same family.
inline std::vector<KtFloat> reference_draws(long seed, KtNat32 count) {
  srand48(seed);
  std::vector<KtFloat> r(count);
  for (KtFloat &v : r) v = static_cast<KtFloat>(lrand48()) * 0x1p-31f;
  return r;
}

inline KtShaderData *data_of(KtShader *s) { return static_cast<KtShaderData *>(s->data); }

// Runs the instance's entry as the database would, also after arguments changed
// through a path that checks nothing.
inline void run_entry(KtShader *s, KtNat32 entry) {
  _data f = ki::data_none();
  ASSERT_EQ(KiShaderGetEntry(s, entry, &f), 0u);
  ASSERT_EQ(reinterpret_cast<KtShaderDataMethod>(f.value.func)(data_of(s)), 0u);
}

// A kernel with the built-in shaders, the calling thread's shading globals pointing
// at the fixture's normal and points, and the instances a test made, destroyed after it.
class CellularTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    g->N = &n;
    g->P = &p;
    g->Pw = &pw;
  }
  void TearDown() override {
    g->N = nullptr;
    g->P = g->Pw = nullptr;
    for (KtShader *s : made) KiShaderDestroy(s);
  }
  // A new instance, its uniforms run.
  KtShader *make(KtNat32 class_id, const char *name) {
    KtShader *s = KiShaderCreate(class_id, name);
    EXPECT_NE(s, nullptr) << name;
    made.push_back(s);
    if (s) {
      EXPECT_EQ(KiShaderReset(s), 0u);
    }
    return s;
  }
  static void set(KtShader *s, const char *name, _data v) {
    ASSERT_EQ(KiShaderSetArg(s, name, &v), 0u) << name;
    ASSERT_EQ(KiShaderReset(s), 0u);
  }

  Kernel kernel{{.interfaces = true}};
  KtShaderGlobals *g = nullptr;
  KtVector n{0, 0, 1};
  KtPoint p{0, 0, 0}, pw{0, 0, 0};
  std::vector<KtShader *> made;
};

}  // namespace potest

#endif
