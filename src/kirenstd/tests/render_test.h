// A running kernel for the standard renderer: memory, shader database, geometry,
// polygons, transforms, views, interfaces and shading, a recording image driver in
// place of the driver module, and the renderer; an 8 x 8 orthographic view in which
// a world point (x, 8 - y) lands on image position (x, y); helpers that build
// triangles and quads, stand-in reflectances and a reference rasteriser.
#ifndef KI_RENDER_TEST_H
#define KI_RENDER_TEST_H

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_fault.hpp"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kirenstd.h"
#include "kishader.h"
#include "kiview.h"
#include "shading_test.h"

namespace rendertest {

// What reached the recording driver.
struct Driver {
  std::vector<std::string> calls;  // "type 2", "begin x0 x1 y0 y1", "row y", "end", "interrupt"
  std::vector<std::vector<KtNat8>> rows;   // 8-bit rows by driver row (empty when not sent)
  std::vector<std::vector<KtFloat>> float_rows;
  std::vector<KtInt32> row_numbers;        // in the order they came
  KtNat32 interrupt_answer = 0;
  KtInt32 interrupt_after = -1;            // answer the interrupt from this check on (-1: never)
  KtInt32 checks = 0;
  KtInt32 width = 0;                       // pixels of a row, from the image begin
  int count(const std::string &call) const;
};
Driver &driver();

// When set before a test's fixture is made, the kernel has the real driver and
// screen-buffer modules instead of the recording driver.
extern bool g_with_screen_buffer;

struct Kernel : kitest::KernelUp {
  Kernel();
  KtStatus start_status = 0;
};

// The colour a stand-in reflectance writes, and the light direction of "nl".
extern KtColour g_fixed;
extern KtVector g_light;

class RenderTest : public ::testing::Test {
 protected:
  Kernel kernel;
  void SetUp() override;
  void TearDown() override;
  // A material whose reflectance is the named stand-in ("fixed" or "nl").
  KtMaterial *material(const char *reflectance);
  // The scene: the primitives made so far, handed to the geometry module.
  void scene();
  std::vector<KtPrim *> prims;
  std::vector<KtMaterial *> materials;
};

// An 8 x 8 (or w x h) orthographic view looking down -z onto z = 0.
void set_view(KtNat32 width = 8, KtNat32 height = 8, bool perspective = false);

// A polygon through image positions (x, y) at depth z (world z = -z, nearer is smaller),
// with vertex normals when given.
KtPrim *polygon(const std::vector<std::array<float, 3>> &image_points, KtMaterial *m,
                const KtVector *normal = nullptr);

// The reference coverage of a polygon by the centre rule, from the engine's
// sub-pixel vertex positions: one flag per pixel of the w x h image.
std::vector<bool> reference_coverage(const std::vector<std::array<float, 3>> &image_points, KtNat32 width,
                                     KtNat32 height);

// The byte of a colour component as the 8-bit conversion makes it.
KtNat8 byte_of(double v);

inline KtStatus set_nat32(KtNat32 id, KtNat32 v) {
  _data d = ki::data_nat32(v);
  return KiControlSet(id, &d);
}

}  // namespace rendertest

#endif
