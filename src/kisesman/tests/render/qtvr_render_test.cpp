// A panoramic movie of a session view of a box, written by the movie writer from the
// view's pinhole copy into the file the view names: a whole movie file whose atoms
// nest and add up to the file.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kidrvjpg.h"
#include "kiqtvr.h"
#include "render_test.h"
#include "shading_test.h"
#include "views/sn_session_view.h"
#include "../sn_test.h"

namespace {

using namespace rendertest;

KtNat32 be32(const std::vector<unsigned char> &b, size_t at) {
  return KtNat32(b[at]) << 24 | KtNat32(b[at + 1]) << 16 | KtNat32(b[at + 2]) << 8 | b[at + 3];
}

// The atom paths of a movie; false when a size runs past its parent or the sizes do
// not add up to it.
bool walk(const std::vector<unsigned char> &b, size_t from, size_t to, const std::string &prefix,
          std::vector<std::string> &out) {
  static const char *kContainers[] = {"moov", "trak", "mdia", "minf", "stbl", "edts", "dinf", "udta", "gmhd"};
  size_t at = from;
  while (at + 4 <= to) {
    const size_t size = be32(b, at);
    if (size == 0 && prefix.ends_with("udta/")) return at + 4 == to;
    if (size < 8 || at + size > to) return false;
    const std::string type(reinterpret_cast<const char *>(&b[at + 4]), 4);
    out.push_back(prefix + type);
    for (const char *c : kContainers)
      if (type == c && !walk(b, at + 8, at + size, prefix + type + "/", out)) return false;
    at += size;
  }
  return at == to;
}

class QtvrRenderTest : public ::testing::Test {
 protected:
  QtvrRenderTest() {
    KiInstallModule(KiEntryDriverJPG);
    KiInstallModule(KiEntryQuickTimeVR);
    kernel.status |= KiSystemStart();
  }
  RenderKernel kernel;
  sntest::Units units;
  void SetUp() override {
    ASSERT_EQ(kernel.status & KI_STATUS_FAIL, 0u);
    ASSERT_EQ(units.status, 0u);
    shadetest::define_default_shaders();
    ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_REFLECTANCE, "white", white));
    ASSERT_EQ(ks_sn_view_initialise(), 0u);
    ASSERT_EQ(ks_sn_view_update(), 0u);
    recorded.make(16);
    if (HasFatalFailure()) return;
    v = recorded.data;
    v->view_flags |= KI_SESSION_VIEW_DISABLE_SCENE | KI_SESSION_VIEW_NO_DEFAULT_LIGHTS;
    material = KiMaterialCreate();
    ASSERT_NE(material, nullptr);
    ASSERT_EQ(KiMaterialSetShaderByPrototype(material, KI_SHADER_CLASS_REFLECTANCE, "white"), 0u);
    const float lo[3] = {4, 4, -3}, hi[3] = {12, 8, -1};
    add_box(lo, hi, material, prims);
    v->geometry = KiPrimitiveListCreate(static_cast<KtNat32>(prims.size()), prims.data());
    v->geom_id = 256;
    // A perspective view of the box.
    KtView view = static_cast<KtView>(v->view_copy);
    const KtPoint from{8, -10, 2}, to{8, 6, -2};
    const KtVector up{0, 0, 1};
    ASSERT_EQ(KiViewSetPinhole(view, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 60.0f), 0u);
    ASSERT_EQ(KiViewSetClipping(view, 1.0, 100.0), 0u);
    path = testing::TempDir() + "sview_qtvr_" + std::to_string(getpid()) + ".mov";
  }
  void TearDown() override {
    recorded.destroy();
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
    if (material) KiMaterialDestroy(material);
    recorded.destroy_rest();
    std::remove(path.c_str());
  }
  RecordedView recorded;
  KtSessionViewData *v = nullptr;
  KtMaterial *material = nullptr;
  std::vector<KtPrim *> prims;
  std::string path;
};

// The strips are painted by the writer's frame hook: what is looked at here is what
// the session view hands the writer (its view, the file, the sizes).
KtStatus paint(KtImage *image, KtNat32 strip, KtNat32) {
  for (KtInt32 y = 0; y < image->height; ++y)
    std::memset(static_cast<KtNat8 *>(image->data) + size_t(y) * image->row_offset, int(strip * 8 % 256),
                size_t(image->width) * 3);
  return 0;
}

TEST_F(QtvrRenderTest, APanoramaOfTheViewIsAWholeMovie) {
  ASSERT_EQ(KiCallBackSet(KI_CALLBACK_QTVR_RENDER_FRAME, reinterpret_cast<KtFunc>(paint)), 0u);
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0x200001u), 0u);
  v->std_method.qtvr_execute = KI_PROCESS_QTVR_PANORAMA;
  // The view draws into the image driver, which the writer also draws its strips with.
  _KtDriver *images = KiDriverFindFromName("kidrvimg");
  ASSERT_NE(images, nullptr);
  ASSERT_EQ(KiDriverEnable(images), 0u);
  _data d = ki::data_ptr(images);
  ASSERT_EQ(KiEntitySetVariable(recorded.entity, 0xB08017, &d), 0u);
  KiDriverSet(images);
  _data file = ki::data_ptr(path.c_str());
  ASSERT_EQ(KiEntitySetVariable(recorded.entity, 0xB08028u, &file), 0u);
  ASSERT_EQ(KiEntityAction(recorded.entity, 0xB00001u, KtEntityWord{0}), 0u);
  std::vector<unsigned char> b;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    for (int c; (c = std::fgetc(f)) != EOF;) b.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
  }
  ASSERT_GT(b.size(), 8u);
  std::vector<std::string> atoms;
  EXPECT_TRUE(walk(b, 0, b.size(), "", atoms));
  ASSERT_FALSE(atoms.empty());
  EXPECT_EQ(atoms[0], "mdat");
  int descriptions = 0;
  for (const std::string &a : atoms) descriptions += a == "moov/trak/mdia/minf/stbl/stsd";
  EXPECT_EQ(descriptions, 2);  // the scene's tiles and the panorama
}

}  // namespace
