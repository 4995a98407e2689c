// The template archive the build makes, read back by the template catalogue on the
// rendering system: the render styles where the methods index them, the finishes and
// the default materials.
#include <gtest/gtest.h>

#include <string>

#include "kidrvmy.h"
#include "my_ks_calls.hpp"
#include "my_template.hpp"

namespace {

TEST(TemplateArchive, TheBuiltArchiveHoldsWhatTheMethodsAndMaterialsUse) {
  ks::calls() = ks::system_calls();
  ASSERT_EQ(KSInitialise(KIDRVMY_ROOT_DIR), 0u);
  {
    TemplateEngine t;
    t.setArchivePath(KIDRVMY_ROOT_DIR "/VemraLustrel.ksa");
    ASSERT_NE(t.archive, nullptr);
    EXPECT_EQ(t.InitialiseEngine(), 0);

    ASSERT_EQ(t.renderStyles.GetCount(), 3);
    EXPECT_STREQ(t.renderStyles.GetEntityName(1), "scan line");       // Preview
    EXPECT_STREQ(t.renderStyles.GetEntityName(2), "photorealistic");  // Standard and Presentation
    for (int i = 0; i < 3; ++i) EXPECT_NE(t.renderStyles.GetEntity(i), nullptr) << i;

    ASSERT_EQ(t.finishes.GetCount(), 2);
    EXPECT_STREQ(t.finishes.GetEntityName(0), "Matte");
    EXPECT_STREQ(t.finishes.GetEntityName(1), "Constant");
    for (_KtEntity *m : {t.defaults.defaultMaterial, t.defaults.plain, t.defaults.texture, t.defaults.ground})
      EXPECT_NE(m, nullptr);
    EXPECT_NE(t.folders.weather, nullptr);
    EXPECT_EQ(t.weatherList.GetCount(), 0);
    EXPECT_EQ(t.exteriorIndex, -1);
    ks::calls().KiEntityDestroy(t.archive);  // the catalogue's own live until the host quits
    ks::calls().KiEntityDestroy(t.templateSession);
  }
  KSTerminate();
}

}  // namespace
