// What the tree module's tests share: a kernel with the images, the shader database
// and libraries, the geometry, the object streams and archives and the tree module,
// its images found through the tree path; trees made and destroyed with the test,
// their records, quads and the records still in use.
#ifndef KI_TR_TEST_H
#define KI_TR_TEST_H

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "ki_fake_module.h"
#include "ki_geom_entities.h"
#include "ki_geom_expand.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kidrvksi.h"
#include "kigeom.h"
#include "kiiomgr.h"
#include "kiitface.h"
#include "kiksaio.h"
#include "kimemman.h"
#include "kiobject.h"
#include "kipoly.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishslte.h"
#include "kitree.h"
#include "kiview.h"
#include "kixform.h"
#include "memory/ss_freelist.h"
#include "tr_internal.h"

namespace trtest {

struct Kernel : kitest::KernelUp {
  Kernel() {
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    for (KtModuleEntry e : {KiEntryDriver, KiEntryDriverKsi, KiEntryShaderDatabase, KiEntryView, KiEntryGeometry,
                            KiEntryTransforms, KiEntryPolygons, KiEntryShader, KiEntryInterfaces,
                            KiEntrySuperLiteShaders, KiEntryKSAIO, KiEntryObject, KiEntryIOManager, KiEntryTree})
      KiInstallModule(e);
    start_status = KiSystemStart();
    start_status |= KiSystemUpdate();
  }
  KtStatus start_status = 0;
};

using Box = std::array<float, 6>;
using Quad = std::array<KtPoint, 4>;

class Trees : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
    _data path = ki::data_string(KITREE_IMAGE_DIR);
    ASSERT_EQ(KiControlSet(KI_CTL_TREE_PATH, &path), 0u);
  }
  void TearDown() override {
    for (auto it = made.rbegin(); it != made.rend(); ++it) KiPrimitiveDestroy(*it);
  }
  KtPrim *tree(const char *type, double scale, double theta, KtPoint at) {
    KtPrim *p = KiPrimitiveCreateSimpleTree(type, scale, theta, &at);
    if (p) made.push_back(p);
    return p;
  }
  static KtSimpleTree *record(KtPrim *p) {
    _data v = ki::data_none();
    if (KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_PROCDATA, &v) != 0 || !v.value.ptr) return nullptr;
    return *static_cast<KtSimpleTree **>(v.value.ptr);
  }
  static KtNat32 records_in_use() { return tr::vars()->records->items_in_use.load(); }
  static Box bounds(KtPrim *p) {
    Box b{};
    KiPrimitiveGetBounds(p, b.data());
    return b;
  }
  // The corners of each quad of the tree's expansion, in order.
  static std::vector<Quad> quads(KtPrim *p, std::vector<KtPrim *> *prims = nullptr);

  Kernel kernel;
  std::vector<KtPrim *> made;
};

}  // namespace trtest

#endif
