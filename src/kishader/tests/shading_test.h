// A running kernel with the memory module, the shader database, the geometry module
// and the shading module (optionally the transform and view modules before it), the
// stand-in shaders a shader library would register, and helpers for worker threads.
#ifndef KI_SHADING_TEST_H
#define KI_SHADING_TEST_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_fault.hpp"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kimemman.h"
#include "kishaddb.h"
#include "kishader.h"
#include "si_internal.h"

namespace shadetest {

struct Modules {
  bool transform = false;
  bool view = false;
  bool shading = true;
};

struct Kernel : kitest::KernelUp {
  explicit Kernel(Modules m = {});
  KtStatus start_status = 0;
};

class ShadingTest : public ::testing::Test {
 protected:
  Kernel kernel;
};

// Native shading functions of the stand-in prototypes.
using ShadeFunc = KtStatus (*)(KtShaderProto *, void *globals, void *data);

struct Arg {
  const char *name;
  _data value;  // its type and default
};

// Registers a prototype of the class under the name, with the shading function as
// both execute entries and the arguments given; false when the commit fails.
bool define(KtNat32 class_id, const char *name, ShadeFunc shade = nullptr, const std::vector<Arg> &args = {});

// The default material's shaders as the basic library names them: "plain" colour
// (Co = its "colour" argument, counting its runs), "matte" reflectance ("reflectance
// kd" 0.8, "reflectance kt" 0), "none" transparency and displacement.
void define_default_shaders();
extern int g_plain_runs;

// Runs `body` on a new kernel thread that has copied the module contexts, then
// destroys its copies; answers the status of the copy.
KtStatus on_worker(const std::function<void()> &body);

// The calling thread's shading module context.
inline SiContext *context() { return ks_si_context(); }

inline _data colour_value(float r, float g, float b) {
  _data d = ki::data_none();
  d.type = KI_TYPE_COLOUR;
  d.value.colour = KtColour{r, g, b};
  return d;
}

inline KtStatus set_control(KtNat32 key, _data v) { return KiControlSet(key, &v); }
inline _data get_control(KtNat32 key) {
  _data v = ki::data_none();
  EXPECT_EQ(KiControlGet(key, &v), 0u) << std::hex << key;
  return v;
}

}  // namespace shadetest

#endif
