// The "polynomial approximation" tone after its automatic set-up: the table the set-up
// made through "tone linear ceiling" always matches the instance's counts, so a count
// changed afterwards never reads past it.

#include "kiview.h"
#include "pp_test.h"

namespace pptest {
namespace {

class PolynomialSetup : public PostTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(kernel.start & KI_STATUS_FAIL, 0u);
    _data on = ki::data_bool(1);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SCREEN_BUFFER_NO_OUTPUT, &on), 0u);
    ASSERT_EQ(KiViewSetResolution(KiViewGet(), 8, 6, 1.0), 0u);
    tone = make(KI_SHADER_CLASS_TONE, "polynomial approximation");
    ASSERT_NE(tone, nullptr);
    record = KiShaderAutoSetupCreate();
    ASSERT_NE(record, nullptr);
    _data none = ki::data_nat32(0);
    none.type = KI_TYPE_ENUM;
    ASSERT_EQ(KiShaderAutoSetupSetArg(record, KI_AUTO_SETUP_RENDER, &none), 0u);
    KiShaderAutoSetupSet(record);
  }
  void TearDown() override {
    KiShaderAutoSetupSet(nullptr);
    if (record) KiShaderAutoSetupDestroy(record);
    PostTest::TearDown();
  }
  KtShaderData *data() const { return static_cast<KtShaderData *>(tone->data); }
  const void *table() const { return data()->args[2].value.ptr; }
  void auto_setup() { ASSERT_EQ(KiShaderAutoSetup(tone, record) & KI_STATUS_FAIL, 0u); }
  void set_nat(const char *name, KtNat32 v) {
    _data value = ki::data_nat32(v);
    ASSERT_EQ(KiShaderSetArg(tone, name, &value), 0u) << name;
  }
  // Shades one colour (after the reset that builds the uniforms and the inverse table).
  KtColour shade(KtColour c) {
    EXPECT_EQ(KiShaderReset(tone), 0u);
    KtShaderGlobals *g = KiShaderGetGlobals();
    g->Co = c;
    EXPECT_EQ(KiShaderExecute(tone), 0u);
    const KtColour out = g->Co;
    g->Co = KtColour{0.5f, 0.5f, 0.5f};
    EXPECT_EQ(KiShaderInverse(tone), 0u);
    return out;
  }

  KtShader *tone = nullptr;
  KtShaderAutoSetup *record = nullptr;
};

TEST_F(PolynomialSetup, ACountChangedAfterTheSetUpDropsTheTableUntilTheNextSetUp) {
  auto_setup();
  ASSERT_NE(table(), nullptr);
  EXPECT_EQ(data()->args[0].value.nat32, 100u);
  const KtNat32 coefficients = data()->args[1].value.nat32;
  shade(KtColour{0.3f, 0.2f, 0.1f});
  // The same counts again keep the table.
  set_nat("interval count", 100);
  set_nat("coefficient count", coefficients);
  EXPECT_NE(table(), nullptr);

  struct Change {
    const char *name;
    KtNat32 value;
  };
  KtNat32 intervals = 100;
  for (const Change &c : {Change{"interval count", 256}, Change{"interval count", 16},
                          Change{"coefficient count", coefficients + 2}}) {
    SCOPED_TRACE(c.name);
    set_nat(c.name, c.value);
    if (std::string(c.name) == "interval count") intervals = c.value;
    EXPECT_EQ(table(), nullptr);
    const KtColour in{0.3f, 0.2f, 0.1f};
    const KtColour out = shade(in);  // no table: unchanged, and nothing read past its end
    EXPECT_EQ(out.r, in.r);
    EXPECT_EQ(out.b, in.b);
    // The next set-up builds a table of the count now asked for (the coefficients come
    // from the set-up post-process).
    set_nat("coefficient count", coefficients);
    auto_setup();
    ASSERT_NE(table(), nullptr);
    EXPECT_EQ(data()->args[0].value.nat32, intervals);
    shade(in);
  }
}

}  // namespace
}  // namespace pptest
