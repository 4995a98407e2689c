// Texture generation on a running system: the renderers, the shader libraries, the
// KSI and TIFF file drivers and the module, in a fresh folder of its own with the
// default "tex" folder made; helpers that build primitives, read their state and
// texture coordinates, and read back the images.
#ifndef KI_TX_TEST_H
#define KI_TX_TEST_H

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_fault.hpp"
#include "ki_image_tools.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "ki_material.h"
#include "kitexgen.h"

namespace txtest {

using Point = std::array<float, 3>;

struct Kernel : kitest::KernelUp {
  Kernel();
  KtStatus status = 0;
};

struct Image {
  int width = 0, height = 0;
  std::vector<KtNat32> pixels;  // KiImageGetPixel words, rows top first
  KtNat32 at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

class TexGenTest : public ::testing::Test {
 protected:
  Kernel kernel;
  std::filesystem::path folder, home;
  std::vector<KtPrim *> prims;  // given to the scene; destroyed with it
  KtMaterial *paint = nullptr;   // "constant" with the position colour

  void SetUp() override;
  void TearDown() override;

  // A polygonal primitive (type 1) of one polygon, or of the faces given by indices.
  KtPrim *polygon(const std::vector<Point> &points);
  KtPrim *faces(const std::vector<Point> &points, const std::vector<std::vector<KtNat32>> &faces,
                KtNat32 type = KI_PRIM_TYPE_POLYGON);
  KtPrim *box(Point lo, Point hi);
  KtPrim *quad(float width, float height) { return polygon({{0, 0, 0}, {width, 0, 0}, {width, height, 0}, {0, height, 0}}); }
  // Makes the primitives made so far the scene's list.
  void scene();
  // Destroys the scene's list and what it holds, with the primitives it replaced.
  void drop_scene();
  std::vector<KtPrim *> list() const;

  static KtStatus run() { return KiExecute(KI_EXEC_TEXGEN_RUN); }
  static KtStatus undo() { return KiExecute(KI_EXEC_TEXGEN_UNDO); }
  static KtStatus set(KtNat32 id, _data v) { return KiControlSet(id, &v); }
  // The state record's state, or 0 without one.
  static KtNat32 state(KtPrim *p);
  static KtTexGenPrimState *record(KtPrim *p);
  // (world point, texture coordinates) of every vertex.
  static std::vector<std::pair<Point, std::array<float, 2>>> texcoords(KtPrim *p);
  static bool exists(const std::string &path) { return std::filesystem::exists(path); }
  static Image read(const std::string &path);
};

}  // namespace txtest

#endif
