// Environments as OpenGL textures on Mesa: their sizes, the face flips, invalidation
// and the rebuild in another context.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gl_environment.h"
#include "gl_test.h"
#include "ki_environment.h"
#include "ki_image.h"

using namespace kiopengl;

namespace {

// Takes the value by copy, so that a temporary from ki::data_word or ki::data_bool can be passed
// where KiControlSet wants an address.
KtStatus set(KtNat32 key, _data value) { return KiControlSet(key, &value); }

// Size and depth go in before KiImageAllocateData, which takes no size of its own. No pixels are
// written here, and the caller destroys the image.
KtImage *image(KtInt32 w, KtInt32 h, KtInt32 depth) {
  KtImage *i = KiImageCreate();
  i->width = w, i->height = h;
  EXPECT_EQ(KiImageSetDepth(i, depth), 0u);
  EXPECT_EQ(KiImageAllocateData(i), 0u);
  return i;
}

// A 4 x 4 face whose pixel (x, y) holds the byte 16 y + x (in every component).
KtImage *numbered_face(KtInt32 depth) {
  KtImage *i = image(4, 4, depth);
  const int step = depth / 8;
  // Rows are stepped by row_offset and not by 4 * step, so padding at a row's end does no harm.
  // The bytes run from 0 at (0, 0) to 51 at (3, 3) and all differ, so a byte found after a flip
  // tells which pixel it came from.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      std::memset(static_cast<unsigned char *>(i->data) + y * i->row_offset + x * step, 16 * y + x, step);
  return i;
}
// Reads the first component only, which is enough because numbered_face gives all components of a
// pixel the same byte.
int at(const KtImage *i, int x, int y) {
  return static_cast<const unsigned char *>(i->data)[y * i->row_offset + x * (i->depth / 8)];
}

class Environments : public ::testing::Test {
 protected:
  void SetUp() override {
    OD_NEED_EGL();
    ASSERT_EQ(kernel_.start_status, 0u);
    set(KI_CTL_OGLDRV_MODE, ki::data_word(KI_TYPE_ENUM, KI_OGLDRV_MODE_CLIENT));
    set(KI_CTL_OGLDRV_SHARE, ki::data_bool(0));
    // Client mode with sharing off is set before the first target exists, so that each target gets
    // a context with its own textures; the test with two contexts depends on it.
    ASSERT_EQ(KiOpenGLInitialise(), 0u);
    target();
  }
  void TearDown() override {
    // The global environment is unset first, so that it does not name one that the next line
    // destroys. The kernel is a member and goes only after TearDown, so these calls still have it.
    KiEnvironmentSet(nullptr);
    for (KtEnvironment *e : environments_) KiEnvironmentDestroy(e);
    for (KtImage *i : targets_) {
      KiOGLDrvImageTerminate(i);
      KiImageDestroy(i);
    }
  }
  void target() {
    KtImage *i = KiImageCreate();
    i->width = i->height = 8;
    ASSERT_EQ(KiOGLDrvImageInitialise(i, nullptr), 0u);
    ASSERT_EQ(KiOGLDrvImageSetCurrent(i), 0u);
    // The newest target is at the back; AnotherContextRebuildsAndDeletesTheOldTexture reads it
    // there before it adds a second.
    targets_.push_back(i);
  }
  // A null environment fails the test but is still returned and not stored, so a caller that goes
  // on to use the result has to check it.
  KtEnvironment *keep(KtEnvironment *e) {
    EXPECT_NE(e, nullptr);
    if (e) environments_.push_back(e);
    return e;
  }
  // A latitude-longitude environment of a w x h picture, destroyed after the test.
  KtEnvironment *lat_long(KtInt32 w, KtInt32 h) {
    KtImage *picture = image(w, h, 24);
    KtEnvironment *e = keep(KiEnvironmentCreateLatitudeLongitude(picture));
    // The picture goes as soon as the environment has been made from it, so no test can reach the
    // pixels through it later.
    KiImageDestroy(picture);
    return e;
  }
  // The texture's size at level 0 on its target, in the open frame.
  static void size_of(GLenum target, GLenum face, GLuint texture, GLint *w, GLint *h) {
    // OpenGL binds a cube map as a whole but gives level sizes by face, hence the two enums; for a
    // 2D texture both are GL_TEXTURE_2D. Afterwards nothing is bound on the target.
    glBindTexture(target, texture);
    glGetTexLevelParameteriv(face, 0, GL_TEXTURE_WIDTH, w);
    glGetTexLevelParameteriv(face, 0, GL_TEXTURE_HEIGHT, h);
    glBindTexture(target, 0);
  }

  gltest::SceneKernel kernel_;
  std::vector<KtEnvironment *> environments_;
  std::vector<KtImage *> targets_;
};

TEST_F(Environments, FaceFlipsMovePixelsAsTheirMirrorsSay) {
  // The cases expect (x, y) to move to (x, 3 - y) by mirror_horiz, to (3 - x, y) by mirror_vert,
  // to (y, x) by mirror_neg45 and to (3 - y, 3 - x) by mirror_pos45. So mirror_pos45 takes (1, 0)
  // to (3, 2), where the byte 16 * 0 + 1 = 1 must then be found.
  struct Case {
    void (*flip)(KtImage *);
    int from_x, from_y, to_x, to_y;
    const char *what;
  } cases[] = {
      {mirror_horiz, 1, 0, 1, 3, "rows 0 and 3 exchanged"},   {mirror_horiz, 2, 1, 2, 2, "rows 1 and 2"},
      {mirror_vert, 0, 2, 3, 2, "columns 0 and 3"},            {mirror_vert, 1, 0, 2, 0, "columns 1 and 2"},
      {mirror_neg45, 3, 0, 0, 3, "(3, 0) to (0, 3)"},          {mirror_neg45, 1, 1, 1, 1, "the diagonal stays"},
      {mirror_pos45, 0, 0, 3, 3, "(0, 0) to (3, 3)"},          {mirror_pos45, 0, 3, 0, 3, "(0, 3) stays"},
      {mirror_pos45, 3, 0, 3, 0, "(3, 0) stays"},              {mirror_pos45, 1, 0, 3, 2, "(1, 0) to (3, 2)"},
  };
  // One and three bytes a pixel: a flip that moved single bytes would pass at depth 8 and fail at
  // 24.
  for (const KtInt32 depth : {8, 24})
    for (const Case &c : cases) {
      // The flips work in place, so each case needs a fresh face.
      KtImage *face = numbered_face(depth);
      c.flip(face);
      EXPECT_EQ(at(face, c.to_x, c.to_y), 16 * c.from_y + c.from_x) << c.what << ", depth " << depth;
      KiImageDestroy(face);
    }
  // Float faces: three floats a pixel.
  KtImage *f = KiHDRIImageCreate();
  f->width = f->height = 4;
  ASSERT_EQ(KiImageAllocateData(f), 0u);
  auto *px = static_cast<KtFloat *>(f->data);
  // Only the first float of a pixel is numbered, and i * 3 counts on rows that follow each other
  // without padding.
  for (int i = 0; i < 16; ++i) px[i * 3] = static_cast<KtFloat>(i);
  mirror_neg45(f);
  // The index and the message are written row first: row 0, column 3 must hold 12, the number that
  // row 3, column 0 had. px was read before the flip, so the flip has to keep the same buffer.
  EXPECT_EQ(px[(0 * 4 + 3) * 3], 12.0f) << "(0, 3) now holds (3, 0)";
  EXPECT_EQ(px[(3 * 4 + 0) * 3], 3.0f);
  KiImageDestroy(f);
}

TEST_F(Environments, TexturesArePowersOfTwoOfTheEnvironmentsResolution) {
  // Each side is rounded up by itself: 1000 gives 1024 and 300 gives 512.
  KtEnvironment *flat = lat_long(1000, 300);
  std::vector<KtImage *> faces;
  for (int i = 0; i < 6; ++i) faces.push_back(image(1000, 600, 24));
  KtEnvironment *cube = keep(KiEnvironmentCreateCube(faces.data()));
  for (KtImage *f : faces) KiImageDestroy(f);
  ASSERT_EQ(KiOpenGLImageBegin(), 0u);
  CachedEnvironment *e = get_environment(flat);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->layout, kLayoutLatLong);
  EXPECT_EQ(e->flags, 0u);
  GLint w = 0, h = 0;
  size_of(GL_TEXTURE_2D, GL_TEXTURE_2D, e->texture, &w, &h);
  EXPECT_EQ(w, 1024);
  EXPECT_EQ(h, 512);
  // keep has already failed the test if there is no cube; the check only prevents the use of a
  // null pointer.
  if (cube) {
    CachedEnvironment *c = get_environment(cube);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->layout, kLayoutCube);
    size_of(GL_TEXTURE_CUBE_MAP_ARB, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z_ARB, c->texture, &w, &h);
    EXPECT_EQ(w, 1024) << "the larger side, rounded up";
    EXPECT_EQ(h, 1024);
  }
  EXPECT_EQ(get_environment(flat), e) << "a valid element is used as it is";
  ASSERT_EQ(KiOpenGLImageEnd(), 0u);
}

TEST_F(Environments, InvalidationRereadsOrRebuilds) {
  ASSERT_EQ(KiEnvironmentSet(lat_long(64, 32)), 0u);
  // An environment is set, but no frame has asked for it, so there is no cached element to mark.
  EXPECT_EQ(KiOpenGLInvalidate(nullptr, 1, 0x2), KI_STATUS_KERNEL_DOWN) << "nothing built yet";
  ASSERT_EQ(KiOpenGLImageBegin(), 0u);
  CachedEnvironment *e = get_current_environment();
  ASSERT_NE(e, nullptr);
  const GLuint texture = e->texture;
  ASSERT_NE(texture, 0u);
  ASSERT_EQ(KiOpenGLImageEnd(), 0u);
  EXPECT_EQ(KiOpenGLInvalidate(nullptr, 1, 0x2), 0u);
  // The invalidation only records the flag; the work waits until a frame asks for the environment,
  // which then clears it.
  EXPECT_EQ(e->flags, 0x2u);
  ASSERT_EQ(KiOpenGLImageBegin(), 0u);
  EXPECT_EQ(get_current_environment(), e);
  EXPECT_EQ(e->texture, texture) << "0x2 keeps the texture";
  EXPECT_EQ(e->flags, 0u);
  ASSERT_EQ(KiOpenGLImageEnd(), 0u);
  EXPECT_EQ(KiOpenGLInvalidate(nullptr, 1, 0x1), 0u);
  ASSERT_EQ(KiOpenGLImageBegin(), 0u);
  // glIsTexture needs a current context, so the question comes after KiOpenGLImageBegin. The
  // texture must be gone before get_current_environment is called.
  EXPECT_FALSE(glIsTexture(texture)) << "0x1 drops the texture";
  CachedEnvironment *again = get_current_environment();
  ASSERT_NE(again, nullptr);
  // Only a nonzero name is required, since OpenGL may give the freed name out again.
  EXPECT_NE(again->texture, 0u);
  ASSERT_EQ(KiOpenGLImageEnd(), 0u);
}

// Without a global environment the frame draws with the default one, but an
// invalidation of the global environment names none and finds nothing to mark.
TEST_F(Environments, InvalidatingNoGlobalEnvironmentLeavesTheDefaultAlone) {
  ASSERT_EQ(KiEnvironmentGet(), nullptr);
  ASSERT_EQ(KiOpenGLImageBegin(), 0u);
  CachedEnvironment *e = get_current_environment();
  ASSERT_NE(e, nullptr);
  const GLuint texture = e->texture;
  ASSERT_EQ(KiOpenGLImageEnd(), 0u);
  for (KtBitfield flags : {0x2u, 0x1u}) {
    SCOPED_TRACE(flags);
    EXPECT_EQ(KiOpenGLInvalidate(nullptr, 1, flags), KI_STATUS_KERNEL_DOWN);
    // Neither flag may reach the default element, or the next frame would reread or rebuild it for
    // nothing.
    EXPECT_EQ(e->flags, 0u);
  }
  ASSERT_EQ(KiOpenGLImageBegin(), 0u);
  EXPECT_EQ(get_current_environment(), e);
  EXPECT_EQ(e->texture, texture);
  ASSERT_EQ(KiOpenGLImageEnd(), 0u);
}

TEST_F(Environments, AnotherContextRebuildsAndDeletesTheOldTexture) {
  ASSERT_EQ(KiEnvironmentSet(lat_long(16, 8)), 0u);
  ASSERT_EQ(KiOpenGLImageBegin(), 0u);
  CachedEnvironment *first = get_current_environment();
  ASSERT_NE(first, nullptr);
  const GLuint texture = first->texture;
  // Texture and context are kept as values, because the rebuild may change or replace the element
  // behind first.
  const KtInt32 context = first->context_id;
  ASSERT_EQ(KiOpenGLImageEnd(), 0u);
  KtImage *first_target = targets_.back();
  target();
  ASSERT_EQ(KiOpenGLImageBegin(), 0u);
  CachedEnvironment *second = get_current_environment();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->context_id, context);
  EXPECT_NE(second->texture, 0u);
  ASSERT_EQ(KiOpenGLImageEnd(), 0u);
  ASSERT_EQ(KiOGLDrvImageSetCurrent(first_target), 0u);
  ASSERT_EQ(KiOGLDrvContextMakeCurrent(context), 0u);
  // Without sharing, a texture name means something only in its own context, so the first one is
  // made current again before asking.
  EXPECT_FALSE(glIsTexture(texture)) << "deleted in its own context";
  KiOGLDrvContextRelease();
}

}  // namespace
