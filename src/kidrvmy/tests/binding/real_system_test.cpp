// The binding on the rendering system itself: the renderers its styles run, and
// materials reaching primitives. The template archive the build makes is checked in
// template_archive_test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ki_material.h"
#include "ki_new_fault.h"
#include "ki_shading.h"
#include "ki_support.hpp"
#include "ki_kernel.h"
#include "kidrvmy.h"
#include "ki_sesman.h"
#include "kisesman.h"
#include "kigeom.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishclas.h"
#include "kishpro.h"
#include "my_ks_calls.hpp"
#include "my_template.hpp"

namespace {

// What the render styles run: the scan-line and advanced renderers, the screen buffer
// and the post-processes are started with the rest.
TEST(BindingStart, TheRenderersTheStylesRunAreStarted) {
  ASSERT_EQ(KSInitialise(KIDRVMY_ROOT_DIR), 0u);
  const std::pair<KtNat32, const char *> modules[] = {
      {12, "standard renderer"}, {32, "advanced renderer"}, {69, "screen buffer"}, {68, "post-processes"}};
  for (auto [number, name] : modules) EXPECT_FALSE(KiModuleIsInitialised(number, 0) & 2u) << name;
  KSTerminate();
}

// A start short of memory in the standard library, from any of its allocations on as
// under a memory limit: the start answers the want of memory (or starts), and no C++
// exception leaves it. Each start runs in a process of its own.
TEST(BindingStart, AStartShortOfMemoryAnswersItAndThrowsNothing) {
  for (std::uint64_t from : {1ull, 10ull, 100ull, 1000ull, 3000ull, 10000ull, 30000ull, 100000ull}) {
    SCOPED_TRACE(from);
    EXPECT_EXIT(
        {
          kitest::fail_new_from(from);
          KtStatus s = 0;
          try {
            s = KSInitialise(KIDRVMY_ROOT_DIR);
          } catch (...) {
            std::_Exit(3);
          }
          kitest::fail_new_from(0);
          std::_Exit(s == 0 || (s & 0xFFFFu) == KI_COND_NO_MEMORY ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// The classic shader library (module 75) is started with the rest: its sun functions
// answer their call-backs and its shaders are registered, the "ray cube" background that
// every render of the plug-in makes among them.
TEST(BindingStart, TheClassicShaderLibraryIsStartedWithItsShaders) {
  ASSERT_EQ(KSInitialise(KIDRVMY_ROOT_DIR), 0u);
  EXPECT_FALSE(KiModuleIsInitialised(KI_MODULE_CLASSIC_SHADERS, 0) & 2u);
  EXPECT_EQ(KiCallBackGet(KI_CB_SUN_POSITION), ki::as_func(KiSunPosition));
  EXPECT_TRUE(KsShaderExists(KI_SHADER_CLASS_LIGHT, "sun"));
  EXPECT_TRUE(KsShaderExists(KI_SHADER_CLASS_BACKGROUND, "ray cube"));
  KSTerminate();
}

// The pro shader library (module 76) is started after the classic one and answers its
// call-backs.
TEST(BindingStart, TheProShaderLibraryIsStarted) {
  ASSERT_EQ(KSInitialise(KIDRVMY_ROOT_DIR), 0u);
  EXPECT_FALSE(KiModuleIsInitialised(KI_MODULE_PRO_SHADERS, 0) & 2u);
  EXPECT_EQ(KiCallBackGet(KI_CB_COLOUR_SATURATE), ki::as_func(KsColourSaturate));
  EXPECT_EQ(KiCallBackGet(KI_CB_LIGHT_SKY_RENDER_DATA_CREATE), ki::as_func(KiLightSkyRenderDataCreate));
  KSTerminate();
}

// The material entity's shading record goes onto the primitive through the session
// manager's own call; an entity of another class than the slot's is refused and leaves
// the primitive's material as it was.
TEST(BindingCalls, AMaterialEntityReachesThePrimitive) {
  ks::calls() = ks::system_calls();
  ASSERT_EQ(KSInitialise(KIDRVMY_ROOT_DIR), 0u);
  {
    ks::Calls &c = ks::calls();
    _KtEntity *red = KiEntityCreateMaterial("Red", nullptr);
    ASSERT_NE(red, nullptr);
    _data record = ki::data_none();
    ASSERT_FALSE(c.KiEntityGetVariable(red, 0x300001, &record) & 2u);
    ASSERT_NE(record.value.ptr, nullptr);

    ASSERT_FALSE(c.KiPrimitiveBeginPolygonal(0) & 2u);
    c.KiPolygonalBeginPolygon();
    static const KtPoint kCorners[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    for (const KtPoint &p : kCorners) c.KiPolygonalAddNewVertex(nullptr, &p, nullptr);
    KtPrim *prim = c.KiPrimitiveEndPolygonal();
    ASSERT_NE(prim, nullptr);
    KtMaterial *before = KiPrimitiveGetMaterial(prim);

    EXPECT_TRUE(c.KiPrimitiveSetEntity(prim, 0x10, red) & 2u);  // a radiosity reference's slot
    EXPECT_TRUE(c.KiPrimitiveSetEntity(nullptr, 3, red) & 2u);
    EXPECT_EQ(KiPrimitiveGetMaterial(prim), before);
    EXPECT_FALSE(c.KiPrimitiveSetEntity(prim, 3, red) & 2u);
    EXPECT_EQ(KiPrimitiveGetMaterial(prim), record.value.ptr);

    KiPrimitiveDestroy(prim);
    c.KiEntityDestroy(red);
  }
  KSTerminate();
}

// The session manager's message file, as the build puts it in the plug-in's folder:
// the entity model's notifications have texts (no "unknown message" warnings on the
// console at the start), and names standing for a message show its text.
TEST(BindingStart, MessagesOfTheEntityModelAndStandardNamesHaveTheirTexts) {
  ks::calls() = ks::system_calls();
  ASSERT_EQ(KSInitialise(KIDRVMY_ROOT_DIR), 0u);
  for (KtNat32 n : {100u, 102u, 105u, 106u, 107u, 108u, 111u, 113u, 114u, 115u, 116u, 117u, 122u, 123u, 127u, 128u,
                    132u, 133u, 170u})
    EXPECT_NE(KiMessageIdGetGString(n), nullptr) << n;
  _KtEntity *session = KiEntityCreateSession("probe", nullptr);
  ASSERT_NE(session, nullptr);
  _data scene = ki::data_none();
  ASSERT_FALSE(KiEntityGetVariable(session, 0xC08808u, &scene) & 2u);
  char name[128] = "";
  ASSERT_TRUE(ks::name_of(static_cast<_KtEntity *>(scene.value.ptr), name, sizeof name));
  EXPECT_STREQ(name, "$Current scene");
  KiEntityDestroy(session);
  KSTerminate();
}

}  // namespace
