// What the tests of the classic library's pattern-driven colour units share: the
// started library, the calling thread's globals, and instances destroyed with the test.
#ifndef KI_CS_UNITS_TEST_H
#define KI_CS_UNITS_TEST_H

#include <vector>

#include "cs_test.h"

namespace cstest {

class Units : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(lib.start_status & KI_STATUS_FAIL, 0u);
    ASSERT_EQ(KiShaderGlobalsReset(), 0u);
    g = KiShaderGetGlobals();
  }
  void TearDown() override {
    for (KtShader *s : made) KiShaderDestroy(s);
  }
  KtShader *make(const char *name, KtNat32 class_id = KI_SHADER_CLASS_COLOUR) {
    KtShader *s = KiShaderCreate(class_id, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) made.push_back(s);
    return s;
  }

  Library lib;
  KtShaderGlobals *g = nullptr;
  std::vector<KtShader *> made;
};

inline KtShaderData *data_of(KtShader *s) { return static_cast<KtShaderData *>(KiShaderGetData(s)); }

// Both shading entries of an instance without a working pattern answer 2 and leave
// Co as it was.
inline void expect_entries_leave_co(KtShader *s, KtShaderGlobals *g) {
  for (KtNat32 e : {KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_FULL}) {
    _data entry = ki::data_none();
    ASSERT_EQ(KiShaderGetEntry(s, e, &entry), 0u);
    g->Co = KtColour{0.25f, 0.5f, 0.75f};
    EXPECT_EQ(reinterpret_cast<KtShaderExecuteFunc>(entry.value.func)(s->prototype, g, data_of(s)), KI_STATUS_FAIL);
    EXPECT_EQ(g->Co.r, 0.25f);
    EXPECT_EQ(g->Co.g, 0.5f);
    EXPECT_EQ(g->Co.b, 0.75f);
  }
}

}  // namespace cstest

#endif
