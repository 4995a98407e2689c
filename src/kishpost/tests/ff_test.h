// Feature-following anti-aliasing on a kernel that ray-traces: the post-process
// module's neighbours with the ray-trace core, the full ray tracer and the
// scan-line renderer, an orthographic view of a flat scene of quads (world z = 0),
// stand-in surfaces and a background that record every shading, and a current
// screen buffer with colour and counter planes.
#ifndef KI_FF_TEST_H
#define KI_FF_TEST_H

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <vector>

#include "ki_fake_module.h"
#include "kigeom.h"
#include "kishaddb.h"
#include "ki_shpost.hpp"
#include "ki_support.hpp"
#include "kiscrbuf.h"
#include "kishader.h"
#include "kishpost.h"
#include "pp_test.h"

namespace fftest {

// The stencil marks of a seed pixel.
constexpr KtNat32 kSeedBits = KI_SP_FF_SEED | KI_SP_FF_FEATURE | KI_SP_FF_SEED_MARK;

struct Kernel : kitest::KernelUp {
  // Without the interfaces module no built-in shader is registered.
  explicit Kernel(bool built_in_shaders = true);
  ~Kernel();
  KtStatus start = 0;
  struct _KtDriver *display = nullptr;  // current: counts rows
};
using pptest::g_rows;  // rows the display got

// One shading of a ray: the pixel it was traced for, the point of the image plane it
// passed through (in pixels: from the surface's position, or from the ray's origin
// when it met nothing), and what it gave.
struct Shading {
  KtInt32 xp, yp;
  double px, py;
  KtColour colour;
};
std::vector<Shading> shadings();
void clear_shadings();
// The shadings by pixel (x, y).
std::map<std::pair<KtInt32, KtInt32>, std::vector<Shading>> by_pixel();

class FeatureTest : public ::testing::Test {
 protected:
  explicit FeatureTest(bool built_in_shaders = true) : kernel(built_in_shaders) {}
  void SetUp() override;
  void TearDown() override;
  Kernel kernel;
  KtNat32 width = 0, height = 0;

  // An orthographic view of w x h pixels onto z = 0.
  void view(KtNat32 w, KtNat32 h);
  // A quad over the pixel rectangle (x0, y0) - (x1, y1) of the image plane, its
  // surface "lit" (the colour of the place it is hit), added to the scene.
  void quad(double x0, double y0, double x1, double y1);
  // ... and a polygon through pixel points of the image plane.
  void polygon(const std::vector<std::pair<double, double>> &pixels);
  void scene();
  // A current buffer of the view's size with colour and counter planes, cleared.
  _KtScreenBuffer *buffer(KtScreenBufferVal planes = KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_COUNTER);
  void mark(KtNat32 x, KtNat32 y, KtNat32 bits);
  KtNat32 stencil(KtNat32 x, KtNat32 y);
  KtColour colour(KtNat32 x, KtNat32 y);
  std::vector<KtNat32> stencils();
  std::vector<KtColour> colours();
  // Propagation with the ray tracer set up around it.
  KtStatus propagate(KtNat32 samples, KtNat32 early_out, KtDouble sensitivity = 4.0, KtInt32 y_radix = 3,
                     KtInt32 x_radix = 2, bool keep_seed = false, bool batch = true, KtNat32 feedback = 16);

  std::vector<KtPrim *> prims;
  std::vector<KtMaterial *> materials;
  _pref *list_ = nullptr;
  _KtScreenBuffer *sb = nullptr;
  KtShader *background = nullptr;
};

// The colour "lit" gives a point of the image plane, (px, py) in pixels.
KtColour lit_colour(double px, double py);

inline KtStatus set(KtNat32 id, _data v) { return KiControlSet(id, &v); }
inline _data get(KtNat32 id) {
  _data v = ki::data_none();
  KiControlGet(id, &v);
  return v;
}

}  // namespace fftest

#endif
