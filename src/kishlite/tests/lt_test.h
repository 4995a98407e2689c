// What the lite library's tests share: a kernel with images, the shader database,
// views, the geometry, the shading, the interfaces (whose start registers the
// built-in shaders) and the basic and lite libraries; instances made and destroyed
// with the test; typed values; pictures as images in memory.
#ifndef KI_LT_TEST_H
#define KI_LT_TEST_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fault.hpp"
#include "ki_fake_module.h"
#include "ki_image.h"
#include "ki_image_tools.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishlite.h"
#include "kiview.h"

namespace lttest {

struct Kernel : kitest::KernelUp {
  explicit Kernel(bool with_interfaces = true);
  ~Kernel();
  std::unique_ptr<kitest::DiagnosticCapture> capture;
  KtStatus start_status = 0;
};

class Lite : public ::testing::Test {
 protected:
  explicit Lite(bool with_interfaces = true) : lib(with_interfaces) {}
  void SetUp() override {
    ASSERT_EQ(lib.start_status & KI_STATUS_FAIL, 0u);
    ASSERT_EQ(KiShaderGlobalsReset(), 0u);
  }
  void TearDown() override;

  // An instance destroyed with the test.
  KtShader *make(KtNat32 class_id, const char *name);
  // An image in memory made from 8-bit pixels, destroyed with the test.
  KtImage *image_of(const kitest::Picture &picture, const char *name = nullptr);
  // A TGA file of the picture, removed with the test.
  std::string tga_file(const kitest::Picture &picture);
  // An instance of a picture-driven shader given an image and a file name (either
  // may be null), reset.
  KtShader *with_picture(KtNat32 class_id, const char *name, KtImage *image, const char *file);

  Kernel lib;
  KtShaderGlobals *g = KiShaderGetGlobals();
  std::vector<KtShader *> made;
  std::vector<KtImage *> images;
  std::vector<std::unique_ptr<kitest::TempFile>> files;
};

inline KtShaderData *data_of(KtShader *s) { return static_cast<KtShaderData *>(KiShaderGetData(s)); }

// Puts the sample at the centre of pixel (x, y) of the current view, as the renderers
// do: "xi" and "yi" are that centre as a fraction of the view's width and height (a
// view without a resolution counts as one pixel square).
inline void at_pixel(KtShaderGlobals *g, KtInt32 x, KtInt32 y) {
  KtNat32 width = 0, height = 0;
  KtDouble aspect = 1;
  KiViewGetResolution(nullptr, &width, &height, &aspect);
  g->xi = (static_cast<KtFloat>(x) + 0.5f) / (width ? static_cast<KtFloat>(width) : 1.0f);
  g->yi = (static_cast<KtFloat>(y) + 0.5f) / (height ? static_cast<KtFloat>(height) : 1.0f);
}

// What the texture's footprint query of an eye sample saw of the sample's globals.
struct Seen {
  int queries = 0;
  KtFloat s = 0, t = 0, ds = 0, dt = 0, modI = 0;
  KtPoint pw{};
  KtVector n{}, ng{}, dpds{}, dpdt{};
  bool record_storage = false;  // a global pointed into the record's own storage
};
extern Seen g_seen;

// An eye sample of an anti-aliased image whose footprint is asked of a context that
// records what it sees in g_seen (and answers a tiny square around s and t).
class EyeSample {
 public:
  EyeSample();
  ~EyeSample();
  EyeSample(const EyeSample &) = delete;
  EyeSample &operator=(const EyeSample &) = delete;

 private:
  static constexpr KtInt32 kAreaSampling = 3;  // the shading method of anti-aliased images
  struct _KtAAContext *ctx_, *saved_;
  KtDouble size_[2] = {1, 1};
};

// A picture whose every texel says where it is: x and y in the red and green bytes,
// their high bits in the blue one; the texel a sampled colour names.
kitest::Picture positional(int width, int height);
struct Texel {
  long x, y;
  bool operator==(const Texel &) const = default;
};
inline std::ostream &operator<<(std::ostream &o, const Texel &t) { return o << "(" << t.x << ", " << t.y << ")"; }
Texel texel_of(const KtColour &c);

_data typed(KtType type, KtNat32 word);
_data colour(KtFloat r, KtFloat g, KtFloat b);
// Sets an argument and expects it taken.
void set(KtShader *s, const char *name, const _data &v);

// An instance made with its N-th allocation failing, for N = 1, 2, ... until the
// making allocates less, for which `fits` (which may set it up) holds; null when none
// does. The instances tried and not kept are destroyed.
template <typename Fits> KtShader *made_short_of_memory(KtNat32 class_id, const char *name, Fits fits) {
  for (std::uint64_t n = 1; n < 200; ++n) {
    ki::fault::arm(ki::fault::Site::allocate, n);
    KtShader *s = KiShaderCreate(class_id, name);
    ki::fault::disarm(ki::fault::Site::allocate);
    const bool reached = ki::fault::injected(ki::fault::Site::allocate) > 0;
    if (!s) continue;
    if (reached && fits(s)) return s;
    KiShaderDestroy(s);
    if (!reached) break;
  }
  return nullptr;
}

}  // namespace lttest

#endif
