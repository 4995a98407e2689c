// A panoramic movie of a session view of a box, written by the movie writer from the
// view's pinhole copy into the file the view names: a whole movie file whose atoms
// nest and add up to the file.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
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
          std::vector<std::string> &out, std::vector<size_t> *starts = nullptr) {
  static const char *kContainers[] = {"moov", "trak", "mdia", "minf", "stbl", "edts", "dinf", "udta", "gmhd"};
  size_t at = from;
  while (at + 4 <= to) {
    const size_t size = be32(b, at);
    if (size == 0 && prefix.ends_with("udta/")) return at + 4 == to;
    if (size < 8 || at + size > to) return false;
    const std::string type(reinterpret_cast<const char *>(&b[at + 4]), 4);
    out.push_back(prefix + type);
    if (starts) starts->push_back(at);
    for (const char *c : kContainers)
      if (type == c && !walk(b, at + 8, at + size, prefix + type + "/", out, starts)) return false;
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
    ASSERT_EQ(ks_sn_sview_initialise(), 0u);
    ASSERT_EQ(ks_sn_sview_update(), 0u);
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
  struct Atom {
    std::string path;
    size_t at;
  };
  // The movie file: whole, its atoms nesting and adding up, with the scene's tiles and
  // the panorama described.
  void expect_whole_movie() {
    movie.clear();
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
      for (int c; (c = std::fgetc(f)) != EOF;) movie.push_back(static_cast<unsigned char>(c));
      std::fclose(f);
    }
    ASSERT_GT(movie.size(), 8u);
    std::vector<std::string> paths;
    std::vector<size_t> starts;
    ASSERT_TRUE(walk(movie, 0, movie.size(), "", paths, &starts));
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths[0], "mdat");
    atoms.clear();
    int descriptions = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
      atoms.push_back({paths[i], starts[i]});
      descriptions += paths[i] == "moov/trak/mdia/minf/stbl/stsd";
    }
    EXPECT_EQ(descriptions, 2);  // the scene's tiles and the panorama
  }
  const Atom *first(const std::string &p) const {
    for (const Atom &a : atoms)
      if (a.path == p) return &a;
    return nullptr;
  }
  // The entries of a sample table whose entries start `skip` bytes into the atom.
  std::vector<KtNat32> table(const Atom &a, size_t skip) const {
    const KtNat32 n = be32(movie, a.at + skip - 4);
    std::vector<KtNat32> out;
    for (KtNat32 i = 0; i < n && a.at + skip + 4 * (i + 1) <= movie.size(); ++i) out.push_back(be32(movie, a.at + skip + 4 * i));
    return out;
  }
  std::vector<unsigned char> movie;
  std::vector<Atom> atoms;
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
  expect_whole_movie();
}

// Behind the view's own driver (the recording one, which is not the memory driver the
// writer draws its strips with) the advanced renderer itself renders the strips of the
// room (its floor, wall and box, seen from its camera): the writer switches to the
// memory driver and back, and the white surfaces show in the tiles.
TEST_F(QtvrRenderTest, TheAdvancedRendererPaintsThePanoramaBehindTheViewsOwnDriver) {
  KiPrimitiveReferenceDestroy(static_cast<_pref *>(v->geometry), 0);
  for (KtPrim *p : prims) KiPrimitiveDestroy(p);
  prims.clear();
  const float floor_lo[3] = {-20, -20, -0.1f}, floor_hi[3] = {20, 15, 0};
  const float wall_lo[3] = {-20, 15, 0}, wall_hi[3] = {20, 15.1f, 20};
  const float box_lo[3] = {-2.5f, -2.5f, 0}, box_hi[3] = {2.5f, 2.5f, 5};
  add_box(floor_lo, floor_hi, material, prims);
  add_box(wall_lo, wall_hi, material, prims);
  add_box(box_lo, box_hi, material, prims);
  v->geometry = KiPrimitiveListCreate(static_cast<KtNat32>(prims.size()), prims.data());
  const KtPoint from{12.5f, -30, 11}, to{0, 2.5f, 3};
  const KtVector up{0, 0, 1};
  ASSERT_EQ(KiViewSetPinhole(static_cast<KtView>(v->view_copy), &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 35.0),
            0u);
  ASSERT_EQ(KiViewSetClipping(static_cast<KtView>(v->view_copy), 1.0, 200.0), 0u);
  ASSERT_EQ(KiCallBackSet(KI_CALLBACK_QTVR_RENDER_FRAME, nullptr), 0u);
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0x200001u), 0u);
  v->std_method.qtvr_execute = KI_PROCESS_QTVR_PANORAMA;
  _data file = ki::data_ptr(path.c_str());
  ASSERT_EQ(KiEntitySetVariable(recorded.entity, 0xB08028u, &file), 0u);
  ASSERT_EQ(KiEntityAction(recorded.entity, 0xB00001u, KtEntityWord{0}), 0u);
  EXPECT_EQ(KiDriverGet(), recorded.driver);
  expect_whole_movie();
  if (HasFatalFailure()) return;
  // The scene track's tiles are JPEG frames of the panorama's rows; the box is white.
  const Atom *stsz = first("moov/trak/mdia/minf/stbl/stsz"), *stco = first("moov/trak/mdia/minf/stbl/stco"),
             *tkhd = first("moov/trak/tkhd");
  ASSERT_TRUE(stsz && stco && tkhd);
  const std::vector<KtNat32> sizes = table(*stsz, 20), offsets = table(*stco, 16);
  ASSERT_EQ(sizes.size(), offsets.size());
  ASSERT_FALSE(sizes.empty());
  KtImage *tile = KiImageCreate();
  tile->width = static_cast<KtInt32>(be32(movie, tkhd->at + 8 + 76) >> 16);
  tile->height = static_cast<KtInt32>(be32(movie, tkhd->at + 8 + 80) >> 16);
  int brightest = 0, darkest = 255;
  for (size_t i = 0; i < sizes.size(); ++i) {
    ASSERT_LE(size_t(offsets[i]) + sizes[i], movie.size());
    ASSERT_EQ(KiDriverJPGDecompress(&movie[offsets[i]], sizes[i], tile), 0u) << i;
    for (KtInt32 y = 0; y < tile->height; ++y)
      for (KtInt32 x = 0; x < tile->width * 3; ++x) {
        const int c = static_cast<const KtNat8 *>(tile->data)[size_t(y) * tile->row_offset + x];
        brightest = std::max(brightest, c), darkest = std::min(darkest, c);
      }
  }
  KiImageDestroy(tile);
  EXPECT_GT(brightest, 200) << "the room's surfaces";
  EXPECT_LT(darkest, 50) << "the background round them";
}

}  // namespace
