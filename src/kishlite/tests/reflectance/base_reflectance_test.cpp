// "base" reflectance: the surface colour modulated by the incoming colour; its two
// predefined arguments are the database's to read and set.

#include "lt_test.h"

namespace {

using lttest::Lite;

class BaseReflectance : public Lite {};

TEST_F(BaseReflectance, TheSurfaceColourIsModulatedByTheIncomingColour) {
  KtShader *s = make(KI_SHADER_CLASS_REFLECTANCE, "base");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(KiShaderReset(s), 0u);
  const KtColour surface{0.8f, 0.4f, 0.25f};
  // Each expected value is the product per channel: {0.5, 2, 0} on the surface {0.8, 0.4, 0.25}
  // gives {0.4, 0.8, 0}, so an incoming factor above 1 is not clamped.
  const struct {
    KtColour incoming, expected;
  } cases[] = {{{1, 1, 1}, surface},
               {{0, 0, 0}, {0, 0, 0}},
               {{0.5f, 2, 0}, {0.4f, 0.8f, 0}}};
  for (const auto &c : cases)
    for (KtNat32 entry : {KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_FULL}) {
      *g->Ci = c.incoming;
      // The shader writes its result over Co, so the surface colour is put back before each run;
      // otherwise the second entry would modulate the first one's product.
      g->Co = surface;
      ASSERT_EQ(KiShaderExecuteEntry(s, entry, nullptr), 0u);
      EXPECT_FLOAT_EQ(g->Co.r, c.expected.r) << entry;
      EXPECT_FLOAT_EQ(g->Co.g, c.expected.g) << entry;
      EXPECT_FLOAT_EQ(g->Co.b, c.expected.b) << entry;
    }
}

TEST_F(BaseReflectance, ThePredefinedArgumentsAreSetByNameAndUnreadByTheShader) {
  KtShader *s = make(KI_SHADER_CLASS_REFLECTANCE, "base");
  ASSERT_NE(s, nullptr);
  for (const char *name : {"reflectance kd", "reflectance kt"}) {
    const _data v = ki::data_float(0.75f);
    KtBoolean set = 0;
    ASSERT_EQ(KiShaderSetPredefinedArg(s, name, &v, &set), 0u) << name;
    EXPECT_TRUE(set) << name;
    _data back = ki::data_none();
    KtBoolean found = 0;
    ASSERT_EQ(KiShaderGetPredefinedArg(s, name, &back, &found), 0u) << name;
    EXPECT_TRUE(found) << name;
    EXPECT_EQ(back.value.flt, 0.75f) << name;
  }
  // Both predefined arguments still hold 0.75 at this point, so a result of exactly 0.5 * 1 shows
  // that neither of them scales the colour.
  ASSERT_EQ(KiShaderReset(s), 0u);
  *g->Ci = KtColour{0.5f, 0.5f, 0.5f};
  g->Co = KtColour{1, 1, 1};
  ASSERT_EQ(KiShaderExecuteEntry(s, KI_SHADER_ENTRY_FULL, nullptr), 0u);
  EXPECT_EQ(g->Co.r, 0.5f);
}

}  // namespace
