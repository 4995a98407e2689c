// The stroke module's tests share one kernel: memory, the image driver with its
// in-memory driver, the scene modules, shading, the super-lite shaders (for
// "constant"), the hidden-line module, the scan-line renderers, a fake bytecode
// machine that records stubs, and the stroke module. A perspective or orthographic
// view, meshes and an RGB image on the in-memory driver are made on demand.
#ifndef KI_NP_TEST_H
#define KI_NP_TEST_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ki_fake_module.h"
#include "ki_fake_vm.h"
#include "ki_kernel.h"
#include "ki_material.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kimemman.h"
#include "kinpr.h"
#include "kipoly.h"
#include "kirenadv.h"
#include "kirenhid.h"
#include "kirenstd.h"
#include "kiscrbuf.h"
#include "kishader.h"
#include "kishslte.h"
#include "kiview.h"
#include "renderer_test_support.h"

namespace nptest {

struct Kernel : kitest::KernelUp {
  kitest::FakeVirtualMachine vm;
  // The bytecode machine refuses the first registration of `refused` (if any).
  explicit Kernel(const char *refused = nullptr) {
    if (refused) vm.fail_once(refused);
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryDriver);
    start = KiSystemStart();
    KiInstallModule(vm.entry());
    rendertest::install_scene_modules();
    KiInstallModule(KiEntryScreenBuffer);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntrySuperLiteShaders);
    KiInstallModule(KiEntryHiddenLine);
    KiInstallModule(KiEntryStandardRenderer);
    KiInstallModule(KiEntryAdvancedRenderer);
    KiInstallModule(KiEntryNPR);
    start |= KiSystemStart();
  }
  KtStatus start = 0;
};

inline KtStatus set(KtNat32 id, _data v) { return KiControlSet(id, &v); }
inline _data get(KtNat32 id) {
  _data v = ki::data_none();
  KiControlGet(id, &v);
  return v;
}

inline KtPrim *mesh(const std::vector<float> &v, const std::vector<KtNat32> &loops, const std::vector<KtNat32> &idx) {
  const KtNat32 code = KI_VERT_PROPERTY_WORLD;
  const _data value = ki::data_ptr(v.data());
  return KiPrimitiveCreateMesh(KtInt32(loops.size()), nullptr, loops.data(), idx.data(), 1, &code, &value);
}

inline KtPrim *box(float x0, float y0, float z0, float x1, float y1, float z1) {
  return mesh({x0, y0, z0, x1, y0, z0, x1, y1, z0, x0, y1, z0, x0, y0, z1, x1, y0, z1, x1, y1, z1, x0, y1, z1},
              {4, 4, 4, 4, 4, 4}, {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 2, 3, 7, 6, 1, 2, 6, 5, 0, 4, 7, 3});
}

inline std::vector<float> points(const _KtNPREdge *e) { return {e->points, e->points + 3 * e->count}; }

// The strokes of a list in visiting order.
inline std::vector<_KtNPREdge *> strokes(_KtNPREdgeRef *list) {
  std::vector<_KtNPREdge *> out;
  if (!list) return out;
  _KtNPREdgeRef *n = list;
  do {
    out.push_back(static_cast<_KtNPREdge *>(n->datum));
    n = n->next;
  } while (n != list);
  return out;
}

// The kernel, a view, and what a test made, released at its end.
class NprTest : public ::testing::Test {
 protected:
  Kernel kernel;
  std::vector<KtPrim *> prims;
  KtImage *image = nullptr;
  _KtDriver *memory = nullptr;

  void SetUp() override { ASSERT_EQ(kernel.start & KI_STATUS_FAIL, 0u); }
  void TearDown() override {
    set(KI_CTL_NPR_EDGES, ki::data_ptr(nullptr));
    if (memory) KiDriverDisplayEnd(memory);
    KiPrimitiveListSet(nullptr);
    for (auto it = prims.rbegin(); it != prims.rend(); ++it) KiPrimitiveDestroy(*it);
    if (image) KiImageDestroy(image);
  }
  KtPrim *keep(KtPrim *p) {
    EXPECT_NE(p, nullptr);
    prims.push_back(p);
    return p;
  }
  void scene(std::vector<KtPrim *> top) { ASSERT_EQ(KiPrimitiveListSet(KiPrimitiveListCreate(KtNat32(top.size()), top.data())), 0u); }
  void view(KtInt32 w, KtInt32 h, KtNat32 projection = KI_VIEW_PROJECTION_PERSPECTIVE, KtPoint from = {0, 0, 10},
            KtPoint to = {0, 0, 0}) {
    const KtVector up{0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, projection, 40), 0u);
    ASSERT_EQ(KiViewSetResolution(nullptr, w, h, 1.0), 0u);
    ASSERT_EQ(KiViewSetClipping(nullptr, 0.5, 100.0), 0u);
    ASSERT_EQ(ks_np_update_view_parameters(), 0u);
  }
  // A black RGB image on the in-memory driver, current.
  void picture(KtInt32 w, KtInt32 h) {
    image = KiImageCreate();
    ASSERT_NE(image, nullptr);
    image->width = w, image->height = h, image->depth = 24, image->format = KI_IMAGE_FORMAT_RGB;
    ASSERT_EQ(KiImageAllocateData(image), 0u);
    std::memset(image->data, 0, size_t(image->row_offset) * size_t(h));
    memory = KiDriverFindFromName("kidrvimg");
    ASSERT_NE(memory, nullptr);
    ASSERT_EQ(KiDriverSet(memory), 0u);
    _data target = ki::data_ptr(image);
    ASSERT_EQ(KiDriverDisplayBegin(memory) | KiDriverSetControl(memory, KI_CONTROL_DRIVER_IMAGE, &target), 0u);
  }
  const unsigned char *pixel(KtInt32 x, KtInt32 y) const {
    return static_cast<const unsigned char *>(image->data) + size_t(y) * size_t(image->row_offset) + size_t(x) * 3;
  }
  bool lit(KtInt32 x, KtInt32 y) const {
    if (x < 0 || y < 0 || x >= image->width || y >= image->height) return false;
    return pixel(x, y)[0] > 128;
  }
  // The picture as a PPM, for looking at.
  void write_ppm(const char *path) const {
    if (std::FILE *f = std::fopen(path, "wb")) {
      std::fprintf(f, "P6\n%d %d\n255\n", image->width, image->height);
      for (KtInt32 y = 0; y < image->height; ++y) std::fwrite(pixel(0, y), 1, size_t(image->width) * 3, f);
      std::fclose(f);
    }
  }
};

}  // namespace nptest

#endif
