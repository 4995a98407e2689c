// Running one shader by itself: a null shader, a vertex shader (never run here) and
// every other class through its shading function.

#include <gtest/gtest.h>

#include "ki_fake_module.h"
#include "ki_string.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kishaddb.h"
#include "kishader.h"

namespace {

int g_runs = 0;
// Keeps the data pointer passed to the last run, to be compared with the shader's own data.
void *g_data = nullptr;

KtStatus shade(KtShaderProto *, void *, void *data) {
  ++g_runs;
  g_data = data;
  return KI_STATUS_BAD_ARG;  // its own status is not what the execution answers
}
// Takes one argument more than the other shading functions. It counts its runs so that the test
// can prove it was not called.
KtStatus vertex_shade(KtShaderProto *, void *, void *, void *) {
  ++g_runs;
  return 0;
}
KtStatus uniforms(void *) { return 0; }

// Defines and commits a prototype with one name, then returns a new shader made from it, which the
// caller must destroy.
KtShader *instance_of(KtNat32 class_id, const char *name, KtFunc f) {
  KtHistory *names = KiHistoryCreate();
  auto *r = static_cast<KtHistoryElement *>(KiAllocate(sizeof(KtHistoryElement)));
  KiHistoryElementInitialise(r, class_id, KsStringNew(name), 0x07000000u);
  KiHistoryAddElement(names, r);
  // The entries are set between create and commit, on the prototype being defined. Each status is
  // or-ed into s, so a failure in any step reaches the commit and its check.
  KtStatus s = KiShaderPrototypeCreate(class_id, names, nullptr, nullptr, nullptr);
  _data e = ki::data_func(f), u = ki::data_func(uniforms);
  // The same function serves preview and full shading, so the result does not depend on which of
  // the two is in force.
  s |= KiShaderSetEntry(KI_SHADER_ENTRY_PREVIEW, &e);
  s |= KiShaderSetEntry(KI_SHADER_ENTRY_FULL, &e);
  s |= KiShaderSetEntry(KI_SHADER_ENTRY_UNIFORMS, &u);
  EXPECT_EQ(KiShaderPrototypeCommit(s), 0u) << name;
  return KiShaderCreate(class_id, name);
}

struct Kernel : kitest::KernelUp {
  Kernel() {
    // Both modules must be installed before the system is started.
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryShaderDatabase);
    KiSystemStart();
  }
};

TEST(ShaderExecute, RunsTheShadingFunctionOfEveryClassButTheVertexShaders) {
  Kernel kernel;
  EXPECT_EQ(KiShaderExecute(nullptr), 0u);
  struct Case {
    KtNat32 class_id;
    const char *name;
    KtFunc f;
    KtStatus status;
    int runs;
  };
  // The shading function returns a bad-argument status, yet 0 is expected for the first two
  // classes. The vertex shader is refused with status 256 and zero runs.
  const Case cases[] = {
      {KI_SHADER_CLASS_INTERFACE, "an interface", ki::as_func(shade), 0, 1},
      {KI_SHADER_CLASS_COLOUR, "a colour", ki::as_func(shade), 0, 1},
      {KI_SHADER_CLASS_VERTEX, "a vertex shader", ki::as_func(vertex_shade), 256, 0},
  };
  for (const Case &c : cases) {
    KtShader *s = instance_of(c.class_id, c.name, c.f);
    ASSERT_NE(s, nullptr) << c.name;
    g_runs = 0;
    g_data = nullptr;
    EXPECT_EQ(KiShaderExecute(s), c.status) << c.name;
    EXPECT_EQ(g_runs, c.runs) << c.name;
    // When nothing ran, g_data is still null, so there is no pointer to compare.
    if (c.runs) {
      EXPECT_EQ(g_data, KiShaderGetData(s)) << "the shader's own data: " << c.name;
    }
    KiShaderDestroy(s);
  }
}

}  // namespace
