// Two birches on a plane, rendered by the a-buffer: the trees' quads stand on a red
// plane seen from above and in front, so that wherever their images are black the
// plane must show through. With KI_PICTURE_DIR set the picture is written there as a
// PPM file for the Pillow check; the test itself checks that both trees show and that
// the plane shows between their branches.

#include <cstdio>
#include <cstdlib>

#include "ki_image.h"
#include "kirenadv.h"
#include "kirenstd.h"
#include "tr_test.h"

namespace {

using namespace trtest;

constexpr KtInt32 kWidth = 160, kHeight = 120;

struct PictureKernel : kitest::KernelUp {
  PictureKernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryDriver);
    KiSystemStart();
    for (KtModuleEntry e : {KiEntryDriverKsi, KiEntryShaderDatabase, KiEntryView, KiEntryGeometry, KiEntryTransforms,
                            KiEntryPolygons, KiEntryShader, KiEntryInterfaces, KiEntrySuperLiteShaders,
                            KiEntryStandardRenderer, KiEntryAdvancedRenderer, KiEntryTree})
      KiInstallModule(e);
    status = KiSystemStart();
    status |= KiSystemUpdate();
  }
  KtStatus status = 0;
};

class TreePicture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kernel.status & KI_STATUS_FAIL, 0u);
    _data path = ki::data_string(KITREE_IMAGE_DIR);
    ASSERT_EQ(KiControlSet(KI_CTL_TREE_PATH, &path), 0u);
    // The in-memory driver draws into the picture while it holds it.
    picture = KiImageCreate();
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(KiImageSetWidth(picture, kWidth), 0u);
    ASSERT_EQ(KiImageSetHeight(picture, kHeight), 0u);
    ASSERT_EQ(KiImageAllocateData(picture), 0u);
    driver = KiDriverFindFromName("kidrvimg");
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(KiDriverSet(driver), 0u);
    _data held = ki::data_ptr(picture);
    ASSERT_EQ(KiDriverSetControl(driver, KI_CONTROL_DRIVER_IMAGE, &held), 0u);
  }
  void TearDown() override {
    KiPrimitiveListSet(nullptr);
    if (list) KiPrimitiveReferenceDestroy(list, 0);
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
    EXPECT_EQ(tr::vars()->records->items_in_use.load(), 0u) << "every tree's record is given back";
    if (plane_material) KiMaterialDestroy(plane_material);
    if (driver) {
      _data none = ki::data_ptr(nullptr);
      KiDriverSetControl(driver, KI_CONTROL_DRIVER_IMAGE, &none);
    }
    if (picture) KiImageDestroy(picture);
  }
  // A red plane z = 0 under "constant", so that every point of it shows the same red.
  void add_plane() {
    plane_material = KiMaterialCreate();
    ASSERT_NE(plane_material, nullptr);
    ASSERT_EQ(KiMaterialSetShaderByPrototype(plane_material, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
    _data red = ki::data_none();
    red.type = KI_TYPE_COLOUR;
    red.value.colour = KtColour{0.9f, 0.1f, 0.1f};
    ASSERT_EQ(KiShaderSetArg(KiMaterialGetShader(plane_material, KI_SHADER_CLASS_COLOUR), "colour", &red), 0u);
    ASSERT_EQ(KiMaterialSetShaderByPrototype(plane_material, KI_SHADER_CLASS_REFLECTANCE, "constant"), 0u);
    const float world[] = {-80, -10, 0, 80, -10, 0, 80, 120, 0, -80, 120, 0};
    const KtNat32 codes[] = {KI_VERT_PROPERTY_WORLD};
    const _data values[] = {ki::data_ptr(world)};
    KtPrim *p = KiPrimitiveCreatePolygon(4, 1, codes, values);
    ASSERT_NE(p, nullptr);
    KiPrimitiveSetMaterial(p, plane_material);
    prims.push_back(p);
  }
  void render() {
    const KtPoint from{0, -14, 10}, to{0, 3, 1};
    const KtVector up{0, 0, 1};
    ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 45), 0u);
    ASSERT_EQ(KiViewSetResolution(nullptr, kWidth, kHeight, 1.0), 0u);
    ASSERT_EQ(KiViewSetClipping(nullptr, 1.0, 400.0), 0u);
    ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
    list = KiPrimitiveListCreate(static_cast<KtNat32>(prims.size()), prims.data());
    ASSERT_EQ(KiPrimitiveListSet(list), 0u);
    ASSERT_EQ(KiExecute(KI_PROCESS_AR_FULL) & KI_STATUS_FAIL, 0u);
    if (const char *dir = std::getenv("KI_PICTURE_DIR")) {
      if (FILE *f = std::fopen((std::string(dir) + "/trees.ppm").c_str(), "wb")) {
        std::fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
        for (KtInt32 y = 0; y < kHeight; ++y) std::fwrite(pixel(0, y), 3, kWidth, f);
        std::fclose(f);
      }
    }
  }
  const KtNat8 *pixel(KtInt32 x, KtInt32 y) const {
    return static_cast<const KtNat8 *>(picture->data) + y * picture->row_offset + 3 * x;
  }
  static bool plane_red(const KtNat8 *c) { return c[0] > 150 && c[1] < 60 && c[2] < 60; }
  static bool leafy(const KtNat8 *c) { return c[1] > c[0] + 20 && c[1] > c[2] + 20; }

  PictureKernel kernel;
  _KtDriver *driver = nullptr;
  KtImage *picture = nullptr;
  std::vector<KtPrim *> prims;
  KtMaterial *plane_material = nullptr;
  _pref *list = nullptr;
};

TEST_F(TreePicture, TwoBirchesShowWithThePlaneBetweenTheirBranches) {
  add_plane();
  for (const auto &[x, y, theta] : {std::tuple{-3.0f, 3.0f, 20.0}, std::tuple{3.0f, 6.0f, -35.0}}) {
    KtPrim *t = KiPrimitiveCreateSimpleTree("birch", 6, theta, std::array<KtPoint, 1>{{{x, y, 0}}}.data());
    ASSERT_NE(t, nullptr);
    prims.push_back(t);
  }
  render();
  // Each half of the picture holds one tree, whose crown lets the plane through.
  for (const auto &[x0, x1] : {std::pair{0, kWidth / 2}, std::pair{kWidth / 2, kWidth}}) {
    SCOPED_TRACE(x0);
    int leaves = 0, plane = 0, black = 0;
    for (KtInt32 y = 0; y < kHeight; ++y)
      for (KtInt32 x = x0; x < x1; ++x) {
        const KtNat8 *c = pixel(x, y);
        leaves += leafy(c) ? 1 : 0;
        plane += plane_red(c) ? 1 : 0;
        black += c[0] + c[1] + c[2] < 30 ? 1 : 0;
      }
    EXPECT_GT(leaves, 200);
    EXPECT_GT(plane, 200);
    EXPECT_LT(black, 20) << "the images' black is masked";
  }
}

}  // namespace
