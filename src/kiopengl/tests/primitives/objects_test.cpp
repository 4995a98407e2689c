// The OpenGL form of a primitive: its vertex arrays drawn on Mesa, display lists,
// what each invalidation drops or marks dirty, when recorded settings go stale, and
// the texture-space flags.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "draw_fixture.h"
#include "gl_prim_objects.h"
#include "ki_material.h"
#include "ki_shader_calls.h"
#include "ki_shader_instance.h"
#include "kishaddb.h"

using namespace kiopengl;

namespace {

using Objects = gltest::DrawFixture;

// A quad over the whole target as one strip of four, in normalised coordinates.
void fill_quad(KcDataCache &cache, std::array<KtFloat, 4> rgba) {
  // The corners run in zigzag, lower left, lower right, upper left, upper right, as a triangle
  // strip needs: triangles 0-1-2 and 1-2-3 then cover the square. Taken around the outline
  // instead, they would leave part of it empty.
  const KtFloat corners[4][3] = {{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}, {1, 1, 0}};
  auto *p = static_cast<KtFloat *>(cache.Grow(KcDataCache::kPositions, 4));
  auto *n = static_cast<KtFloat *>(cache.Grow(KcDataCache::kNormals, 4));
  auto *c = static_cast<KtFloat *>(cache.Grow(KcDataCache::kColours, 4));
  auto *lengths = static_cast<GLsizei *>(cache.Grow(KcDataCache::kStripLengths, 1));
  // A fatal assertion returns from this helper alone, so the test that called it still runs on
  // after a failed Grow.
  ASSERT_TRUE(p && n && c && lengths);
  for (int v = 0; v < 4; ++v) {
    // Positions and normals are packed three floats to a vertex and colours four, so vertex 2
    // starts at p[6] and n[6] but at c[8]. Each normal is (0, 0, 1).
    for (int i = 0; i < 3; ++i) p[v * 3 + i] = corners[v][i], n[v * 3 + i] = i == 2 ? 1 : 0;
    for (int i = 0; i < 4; ++i) c[v * 4 + i] = rgba[i];
  }
  lengths[0] = 4;
  cache.InitialiseCache(4, 1, GL_TRIANGLE_STRIP);
}

std::array<unsigned char, 4> centre_pixel() {
  std::array<unsigned char, 4> px{};
  glReadPixels(gltest::kSide / 2, gltest::kSide / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  return px;
}

void clear_black() {
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
}

TEST_F(Objects, TheCacheDrawsItsStripsWithColoursOnlyWhenThePassUsesThem) {
  glViewport(0, 0, gltest::kSide, gltest::kSide);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  // With lighting off, the pixel shows the vertex colour or GL's current colour directly, which is
  // what the comparison below rests on.
  glDisable(GL_LIGHTING);
  KcDataCache cache;
  fill_quad(cache, {1, 0.5f, 0, 1});
  struct Case {
    KtBitfield pass_flags;
    std::array<unsigned char, 3> seen;
  };
  // The first two passes take the orange from the colour array. The pass with normals alone must
  // leave that array out, so the quad comes out in the current colour, blue.
  for (const Case c : {Case{kPassPrimColours, {255, 128, 0}}, Case{kPassEvalColours, {255, 128, 0}},
                       Case{kPassNormals, {0, 0, 255}}}) {
    clear_black();
    // Set anew for each pass, because drawing with a colour array enabled leaves GL's current
    // colour undefined.
    glColor4f(0, 0, 1, 1);
    ASSERT_EQ(cache.ExportData(4, 1, c.pass_flags), 0u);
    const auto px = centre_pixel();
    // The tolerance covers rounding: a green of 0.5 is 127.5 on the scale of 255.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(px[i], c.seen[i], 2) << c.pass_flags;
    // Starts out true, so a query that writes nothing fails the check instead of passing it.
    GLboolean arrays = GL_TRUE;
    glGetBooleanv(GL_VERTEX_ARRAY, &arrays);
    EXPECT_FALSE(arrays);
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(Objects, AStripLongerThanTheArraysIsNotDrawn) {
  KcDataCache cache;
  fill_quad(cache, {1, 1, 1, 1});
  // Changed after the cache was set up for four vertices, so the strip now claims 40 where the
  // arrays hold 4. ExportData still answers 0, but it must skip the strip.
  cache.Lengths()[0] = 40;
  clear_black();
  glDisable(GL_LIGHTING);
  ASSERT_EQ(cache.ExportData(4, 1, kPassPrimColours), 0u);
  EXPECT_EQ(centre_pixel()[0], 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(Objects, ADisplayListReplaysWhatItCompiled) {
  glDisable(GL_LIGHTING);
  KcDataCache cache;
  fill_quad(cache, {0, 1, 0, 1});
  GLuint name = 0;
  {
    KcDisplayList list;
    // Nothing has been compiled yet, so there is no list to run and the answer is 2.
    EXPECT_EQ(list.Execute(), 2u);
    ASSERT_EQ(list.BeginCompile(GL_COMPILE), 0u);
    cache.ExportData(4, 1, kPassPrimColours);
    list.EndCompile();
    EXPECT_GT(list.context_id, 0);
    // Clearing after the compile means that green at the second read can only come from Execute.
    clear_black();
    EXPECT_EQ(centre_pixel()[1], 0);
    ASSERT_EQ(list.Execute(), 0u);
    EXPECT_EQ(centre_pixel()[1], 255);
    EXPECT_TRUE(glIsList(list.name));
    // Copied out because the list object ends with this scope, and the name is needed afterwards
    // to ask GL whether the list is gone.
    name = list.name;
  }
  // Deleted in its own context, which is still current after.
  ASSERT_NE(glGetString(GL_VERSION), nullptr);
  EXPECT_FALSE(glIsList(name));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(Objects, CachesAreCountedWhileTheyLive) {
  // The count is shared by all caches, so the test compares with the value found here and does not
  // assume zero.
  const KtNat32 before = KcDataCache::m_ObjCount;
  KcDataCache *a = KsGLDataCacheCreate();
  EXPECT_EQ(KcDataCache::m_ObjCount, before + 1);
  KsGLDataCacheDestroy(a);
  EXPECT_EQ(KcDataCache::m_ObjCount, before);
  EXPECT_EQ(KsGLDataCacheDestroy(nullptr), 0u);
}

class PrimObject : public Objects {
 protected:
  void SetUp() override {
    Objects::SetUp();
    // A skipped or failed base set-up leaves both pointers null. TearDown runs even so, which is
    // why it checks vars() before using it.
    if (IsSkipped() || HasFatalFailure()) return;
    saved_ = vars()->settings;
    prim_ = KiPrimitiveCreate(nullptr, KI_PRIM_TYPE_POLYGON);
    ASSERT_NE(prim_, nullptr);
    prims_.push_back(prim_);
    object_ = KsGLPrimitiveCreate(prim_);
    ASSERT_NE(object_, nullptr);
  }
  void TearDown() override {
    KsGLPrimitiveDestroy(object_);
    if (vars()) vars()->settings = saved_;
    Objects::TearDown();
  }
  KtPrim *prim_ = nullptr;
  KcOpenGLPrim *object_ = nullptr;
  Settings saved_;
};

TEST_F(PrimObject, StartsInvalidUntilValidatedAndKeepsEveryMaskGiven) {
  // All eight low bits are set at the start, so the object counts as invalid until it is
  // validated.
  EXPECT_EQ(object_->invalid, 255u);
  EXPECT_EQ(object_->source, prim_);
  EXPECT_TRUE(object_->flags & kObjWorld);
  EXPECT_EQ(object_->transform, nullptr);
  EXPECT_FALSE(KsGLPrimitiveIsValid(object_));
  KsGLPrimitiveValidate(object_);
  EXPECT_TRUE(KsGLPrimitiveIsValidForMaterial(object_, nullptr));
  KsGLPrimitiveInvalidate(object_, 0x8);
  KsGLPrimitiveInvalidate(object_, 0x20);
  EXPECT_EQ(object_->invalid, 0x28u);
  // The masks add up, 0x8 and 0x20 giving 0x28. The history holds just the masks passed in,
  // without the 255 the object started with.
  EXPECT_EQ(object_->history, 0x28u);
  EXPECT_FALSE(KsGLPrimitiveIsValid(nullptr));
  EXPECT_EQ(KsGLPrimitiveInvalidate(nullptr, 1), 0u);
  EXPECT_EQ(KsGLPrimitiveCreate(nullptr), nullptr);
}

TEST_F(PrimObject, EachInvalidationMarksItsArraysAndDropsAStaleList) {
  struct Case {
    KtNat32 mask;
    KtBitfield dirty;
    bool list_kept, cache_kept;
  };
  // A list can outlive a change to the arrays: 0x4 marks 0xB800 dirty yet keeps it. Only 0x1 drops
  // the cache as well, and 0x100 touches neither.
  const Case cases[] = {
      {0x1, 0, false, false},       {0x2, 0x7800 | 0x8000, false, true}, {0x4, 0xB800, true, true},
      {0x80, 0xF800, false, true},  {0x40, 0xB800, false, true},         {0x10, 0, false, true},
      {0x8, 0x1C, false, true},     {0x20, 0x8000, false, true},         {0x100, 0, true, true},
  };
  for (const Case &c : cases) {
    object_->cache = new KcDataCache;
    // Cleared first, so that the bits found afterwards are those this one invalidation set.
    object_->cache->dirty = 0;
    object_->display_list = new KcDisplayList;
    KcDataCache *cache = object_->cache;
    KcDisplayList *list = object_->display_list;
    object_->Invalidate(c.mask);
    EXPECT_EQ(object_->display_list == list, c.list_kept) << c.mask;
    EXPECT_EQ(object_->cache == cache, c.cache_kept) << c.mask;
    // A dropped cache has been let go, so its dirty word may be read only where the cache is kept.
    if (c.cache_kept) {
      EXPECT_EQ(cache->dirty, c.dirty) << c.mask;
    }
    delete object_->cache;
    delete object_->display_list;
    // Reset so that neither the next case nor TearDown meets a pointer already deleted.
    object_->cache = nullptr;
    object_->display_list = nullptr;
  }
}

TEST_F(PrimObject, RecordedSettingsGoStaleStrictlyOrLeniently) {
  struct Case {
    KtNat32 recorded_mode, recorded_faceting, recorded_detail;
    KtNat32 mode, faceting, detail;
    bool strict, lenient;
  };
  // The lenient check depends on direction. Mode 0 recorded serves when 2 is asked for, but not 2
  // when 0 is; faceting 2 serves for 1 but not for 0, while 3 does serve for 0. Whatever passes
  // strictly also passes leniently.
  const Case cases[] = {
      {1, 1, 20, 1, 1, 20, true, true},
      {1, 1, 20, 1, 1, 30, false, true},   // finer detail asked: the coarser one still serves
      {1, 1, 30, 1, 1, 20, false, false},  // coarser detail asked
      {0, 1, 30, 0, 1, 20, true, true},    // detail does not matter without a cache
      {0, 1, 20, 2, 1, 20, false, true},
      {2, 1, 20, 0, 1, 20, false, false},
      {3, 1, 20, 1, 1, 20, false, true},
      {1, 2, 20, 1, 1, 20, false, true},
      {1, 2, 20, 1, 0, 20, false, false},
      {1, 1, 20, 1, 2, 20, false, false},
      {1, 3, 20, 1, 0, 20, false, true},
  };
  for (const Case &c : cases) {
    for (const bool strict : {true, false}) {
      object_->recorded_cache_mode = c.recorded_mode;
      object_->recorded_faceting = c.recorded_faceting;
      object_->recorded_detail = c.recorded_detail;
      vars()->settings.lighting_cache_mode = c.mode;
      vars()->settings.faceting_level = c.faceting;
      vars()->settings.lighting_cache_detail = c.detail;
      // The message gives the row's index in the table, since the cases have no names.
      EXPECT_EQ(object_->IsStateValid(strict), strict ? c.strict : c.lenient) << (&c - cases) << " " << strict;
    }
  }
}

TEST_F(Objects, TextureSpaceFlagsFollowTheWordAndThePrototype) {
  struct Case {
    const char *name;
    KtNat32 word;
    KtBitfield flags;
  };
  // Bit 0x4 brings a different companion with each prototype: 0x8 for uv (0x5 gives 0xD), 0x10 for
  // the auto ones (0x4 gives 0x14), none for z plane. Bit 0x2 adds nothing, and uv ignores the
  // higher bits, so 0xFF gives 0xD too.
  const Case cases[] = {
      {"uv", 0x5, 0xD},         {"uv", 0x1, 0x1},          {"uv", 0xFF, 0xD},
      {"auto axis", 0x4, 0x14}, {"local auto axis", 0x6, 0x14}, {"auto plane", 0x5, 0x15},
      {"z plane", 0x4, 0x4},    {"auto axis", 0x2, 0x0},
  };
  for (const Case &c : cases) {
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, c.name);
    ASSERT_NE(s, nullptr) << c.name;
    ASSERT_EQ(KsShaderSetFlags(s, 5, &c.word), 0u);
    EXPECT_EQ(KSDeduceTexSpaceFlags(s), c.flags) << c.name << " " << c.word;
    KiShaderDestroy(s);
  }
  EXPECT_EQ(KSDeduceTexSpaceFlags(nullptr), 0u);
}

}  // namespace
