// "base" transparency: the incoming transparency, colour and all, is the outgoing
// one; the material learns from flag word 1 that it is coloured.

#include "lt_test.h"

namespace {

using lttest::Lite;

class BaseTransparency : public Lite {};

TEST_F(BaseTransparency, AColouredTransparencyPassesThrough) {
  KtShader *s = make(KI_SHADER_CLASS_TRANSPARENCY, "base");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(KiShaderReset(s), 0u);
  for (KtColour ti : {KtColour{1, 0, 0}, KtColour{0.25f, 0.5f, 0.75f}})
    for (KtNat32 entry : {KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_FULL}) {
      g->Ti = &ti;  // the pipeline points it at the transparency that comes in
      g->To = KtColour{9, 9, 9};
      ASSERT_EQ(KiShaderExecuteEntry(s, entry, nullptr), 0u);
      EXPECT_EQ(g->To.r, ti.r) << entry;
      EXPECT_EQ(g->To.g, ti.g) << entry;
      EXPECT_EQ(g->To.b, ti.b) << entry;
    }
  KtNat32 word = 0;
  ASSERT_EQ(KiShaderGetFlags(s, 1, &word), 0u);
  EXPECT_EQ(word, 2u) << "a coloured transparency";
}

// Run on the globals as a reset leaves them, with no polygon set up: no transparency
// comes in, so none goes out.
TEST_F(BaseTransparency, AfterAResetAloneNoTransparencyComesThrough) {
  KtShader *s = make(KI_SHADER_CLASS_TRANSPARENCY, "base");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(KiShaderReset(s), 0u);
  g->Ti = nullptr;  // a record no polygon was ever set up in
  ASSERT_EQ(KiShaderGlobalsReset(), 0u);
  ASSERT_NE(g->Ti, nullptr);
  for (KtNat32 entry : {KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_FULL}) {
    g->To = KtColour{9, 9, 9};
    ASSERT_EQ(KiShaderExecuteEntry(s, entry, nullptr), 0u);
    EXPECT_EQ(g->To.r, 0.0f) << entry;
    EXPECT_EQ(g->To.g, 0.0f) << entry;
    EXPECT_EQ(g->To.b, 0.0f) << entry;
  }
}

}  // namespace
