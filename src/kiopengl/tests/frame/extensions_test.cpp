// The extension table: each extension asked once, alternative names, entry points
// fetched in full even after one is missing, answers kept for good, and the table
// against the machine's OpenGL.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "gl_extension_table.h"
#include "od_test.h"

namespace {

// A driver that lists some names and lacks some entry points, counting what it is
// asked.
struct FakeDriver {
  std::string listed;  // blank-separated, as a context gives them
  std::set<std::string> missing;
  // With no context both functions below still count the call, then answer KI_OGLDRV_NO_CONTEXT,
  // so a test can tell a refused question from one that was not put.
  bool context = true;
  int queries = 0, fetches = 0;
};
// The driver hooks are plain function pointers without a user argument, so they reach the
// fixture's driver through this pointer. SetUp must fill it before anything is asked.
FakeDriver *g_fake = nullptr;
int g_entry_point = 0;  // what every fetched slot points at

KtStatus fake_query(const char *name) {
  ++g_fake->queries;
  if (!g_fake->context) return KI_OGLDRV_NO_CONTEXT;
  // Blanks on both sides make the search match whole words: " GL_ARB_shadow " is not found in "
  // GL_ARB_shadow_ambient GL_EXT_texture3D ", although the bare name is a prefix of the first
  // word.
  const std::string words = " " + g_fake->listed + " ";
  return words.find(" " + std::string(name) + " ") == std::string::npos ? KI_OGLDRV_NOT_FOUND : 0;
}

KtStatus fake_get_function(const char *name, void **function) {
  ++g_fake->fetches;
  if (!g_fake->context) return KI_OGLDRV_NO_CONTEXT;
  *function = g_fake->missing.count(name) ? nullptr : &g_entry_point;
  return *function ? 0 : KI_OGLDRV_NOT_FOUND;
}

class ExtensionTable : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = &fake_;
    ks_gl_set_extension_driver(fake_query, fake_get_function);
    table_ = CreateExtensionPtrs();
    ASSERT_NE(table_, nullptr);
    ks_gl_set_current_extensions(table_);
  }
  // The table stops being current before it is deleted, so the has... functions cannot reach freed
  // memory. g_fake is cleared last, once the fake functions are no longer installed.
  void TearDown() override {
    ks_gl_set_current_extensions(nullptr);
    DeleteExtensionPtrs(table_);
    ks_gl_set_extension_driver(nullptr, nullptr);
    g_fake = nullptr;
  }
  FakeDriver fake_;
  KcGLExtension *table_ = nullptr;
};

TEST_F(ExtensionTable, OnlyTheWholeNameMakesAnExtensionAvailable) {
  fake_.listed = "GL_ARB_shadow_ambient GL_EXT_texture3D";
  EXPECT_FALSE(hasARBShadow());
  EXPECT_TRUE(hasARBShadowAmbient());
  EXPECT_FALSE(hasEXTTexture());
  // The stored answer has two settled values here: 2 after a refusal and 1 after a success.
  EXPECT_EQ(table_->state("ARBShadow"), 2);
  EXPECT_EQ(table_->state("ARBShadowAmbient"), 1);
}

TEST_F(ExtensionTable, ASecondQuestionAsksTheDriverNothing) {
  fake_.listed = "GL_ARB_multitexture";
  EXPECT_TRUE(table_->hasARBMultitexture());
  const int queries = fake_.queries, fetches = fake_.fetches;
  EXPECT_EQ(queries, 1);
  EXPECT_EQ(fetches, 34);
  EXPECT_TRUE(table_->hasARBMultitexture());
  EXPECT_FALSE(table_->hasARBShadow());
  EXPECT_FALSE(table_->hasARBShadow());
  // ARBShadow is asked about twice but costs one query, so a negative answer is kept as well. It
  // adds no fetch, because its name is not listed.
  EXPECT_EQ(fake_.queries, queries + 1);
  EXPECT_EQ(fake_.fetches, fetches);
}

TEST_F(ExtensionTable, OneMissingEntryPointMakesTheExtensionUnavailable) {
  fake_.listed = "GL_ARB_multitexture";
  fake_.missing = {"glMultiTexCoord4svARB"};
  EXPECT_FALSE(hasARBMultitexture());
  EXPECT_EQ(fake_.fetches, 34);  // every slot is still tried
  // The slots fetched around the missing one keep their pointers although the extension as a whole
  // counts as unavailable. A filled slot is therefore no proof of availability.
  EXPECT_EQ(*table_->slot("glActiveTextureARB"), &g_entry_point);
  EXPECT_EQ(*table_->slot("glMultiTexCoord4svARB"), nullptr);
}

TEST_F(ExtensionTable, AlternativeNamesAreTriedInOrder) {
  struct Case {
    const char *listed;
    bool rectangle, float_texture;
  };
  const Case cases[] = {{"GL_ARB_texture_rectangle", true, false},
                        {"GL_EXT_texture_rectangle", true, false},
                        {"GL_NV_texture_rectangle GL_ATI_texture_float", true, true},
                        {"GL_APPLE_float_pixels", false, true},
                        {"GL_ARB_texture_float", false, false}};
  for (const Case &c : cases) {
    // Answers stay in the table that asked, so each case needs a fresh one. The fixture's table
    // becomes current again before the fresh one is deleted.
    KcGLExtension *t = CreateExtensionPtrs();
    ks_gl_set_current_extensions(t);
    fake_.listed = c.listed;
    EXPECT_EQ(hasNVTextureRectangle() != 0, c.rectangle) << c.listed;
    EXPECT_EQ(hasATITextureFloat() != 0, c.float_texture) << c.listed;
    ks_gl_set_current_extensions(table_);
    DeleteExtensionPtrs(t);
  }
}

TEST_F(ExtensionTable, AnAnswerGivenWithoutAContextStaysForGood) {
  fake_.listed = "GL_ARB_multitexture GL_EXT_abgr";
  fake_.context = false;
  EXPECT_FALSE(hasARBMultitexture());
  EXPECT_FALSE(hasEXTAbgr());
  fake_.context = true;
  EXPECT_FALSE(hasARBMultitexture());
  EXPECT_FALSE(hasEXTAbgr());
  // The first question was answered by the query alone, and the repeated one after the context
  // came back used the stored refusal, so no entry point was fetched.
  EXPECT_EQ(fake_.fetches, 0);
  // Another table asks again.
  KcGLExtension *other = CreateExtensionPtrs();
  EXPECT_TRUE(other->hasEXTAbgr());
  DeleteExtensionPtrs(other);
}

TEST_F(ExtensionTable, WithoutACurrentTableNothingIsAvailable) {
  fake_.listed = "GL_EXT_abgr";
  ks_gl_set_current_extensions(nullptr);
  EXPECT_FALSE(hasEXTAbgr());
  EXPECT_EQ(fake_.queries, 0);
  DeleteExtensionPtrs(nullptr);
}

TEST_F(ExtensionTable, TheTableHoldsEveryEntryPointOnce) {
  EXPECT_EQ(KI_GL_EXTENSION_COUNT, 97);
  EXPECT_EQ(KI_GL_ENTRY_POINT_COUNT, 476);
  // Expansion order: the leftmost brace varies slowest.
  fake_.listed = "GL_ARB_multitexture";
  std::vector<std::string> asked;
  // A lambda converts to a plain function pointer only without captures, so it reaches the local
  // vector through a static. The static is set again on each run, before the driver is installed.
  static std::vector<std::string> *names;
  names = &asked;
  ks_gl_set_extension_driver(fake_query, [](const char *name, void **f) -> KtStatus {
    names->push_back(name);
    *f = &g_entry_point;
    return 0;
  });
  EXPECT_TRUE(hasARBMultitexture());
  ASSERT_EQ(asked.size(), 34u);
  EXPECT_EQ(asked[2], "glMultiTexCoord1dARB");
  EXPECT_EQ(asked[3], "glMultiTexCoord1dvARB");
  // Each dimension takes eight names, four types with and without the v, after two leading names.
  // 2 + 8 = 10 is thus the first name of dimension 2, and 2 + 4 * 8 = 34 is the total.
  EXPECT_EQ(asked[10], "glMultiTexCoord2dARB");
  EXPECT_EQ(asked[33], "glMultiTexCoord4svARB");
}

// The table on the machine's OpenGL, through the driver.
TEST(ExtensionTableOnGL, WrappersCallTheContextsEntryPoints) {
  OD_NEED_EGL();
  odtest::Kernel kernel;
  KtImage *image = KiImageCreate();
  image->width = image->height = 4;
  ASSERT_EQ(KiOGLDrvImageInitialise(image, nullptr), 0u);
  // The context has to be current before the first question, since an answer given without one
  // would stick to the table.
  ASSERT_EQ(KiOGLDrvContextMakeCurrent(0), 0u);
  KcGLExtension *t = CreateExtensionPtrs();
  ks_gl_set_current_extensions(t);
  ASSERT_TRUE(hasARBMultitexture());
  EXPECT_FALSE(hasNVRegisterCombiners());  // Mesa has no register combiners
  KS_glActiveTextureARB(GL_TEXTURE1_ARB);
  GLint unit = 0;
  // Reading the unit back with a direct OpenGL call shows that the wrapper reached this context
  // and not just some non-null pointer.
  glGetIntegerv(GL_ACTIVE_TEXTURE_ARB, &unit);
  EXPECT_EQ(unit, GL_TEXTURE1_ARB);
  ks_gl_set_current_extensions(nullptr);
  DeleteExtensionPtrs(t);
  KiOGLDrvContextRelease();
  KiOGLDrvImageTerminate(image);
  KiImageDestroy(image);
}

}  // namespace
