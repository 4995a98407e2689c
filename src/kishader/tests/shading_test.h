// A running kernel with the memory module, the shader database, the geometry module
// and the shading module (optionally the transform and view modules before it), the
// stand-in shaders a shader library would register, and helpers for worker threads.
#ifndef KI_SHADING_TEST_H
#define KI_SHADING_TEST_H

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <initializer_list>
#include <mutex>
#include <thread>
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

// Exact comparisons and printing of the small value records, for expectations.
inline bool operator==(const KtColour &a, const KtColour &b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
inline bool operator==(const KtPoint &a, const KtPoint &b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
inline bool operator==(const KtVector &a, const KtVector &b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
inline std::ostream &operator<<(std::ostream &o, const KtColour &c) {
  return o << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}
inline std::ostream &operator<<(std::ostream &o, const KtPoint &p) {
  return o << "(" << p.x << ", " << p.y << ", " << p.z << ")";
}
inline std::ostream &operator<<(std::ostream &o, const KtVector &p) {
  return o << "(" << p.x << ", " << p.y << ", " << p.z << ")";
}

namespace shadetest {

struct Modules {
  bool transform = false;
  bool view = false;
  bool shading = true;
  bool polygons = false;
  bool images = false;  // the driver module, before the shader database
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

// An entry of a prototype set after the execute entries (to split them or to add
// prerender, postrender and the like).
struct Entry {
  KtNat32 code;
  KtFunc function;
};

// Registers a prototype of the class under the name, with the shading function as
// both execute entries, the arguments and the further entries given; false when the
// commit fails.
bool define(KtNat32 class_id, const char *name, ShadeFunc shade = nullptr, const std::vector<Arg> &args = {},
            const std::vector<Entry> &entries = {});

// The default material's shaders as the basic library names them: "plain" colour
// (Co = its "colour" argument, counting its runs), "matte" reflectance ("reflectance
// kd" 0.8, "reflectance kt" 0), "none" transparency and displacement.
void define_default_shaders();
extern int g_plain_runs;
// A transparency that covers half the sample: alpha 0.5, To (0.6, 0.6, 0.6).
KtStatus half_transparency(KtShaderProto *, void *globals, void *);

// A unit quad in the plane z = 0 facing +z, corners (0,0,0), (1,0,0), (1,1,0),
// (0,1,0) with normals (0,0,1) and, when asked, texture coordinates (x, y); tagged,
// with a material of its own (made from the default material) when asked.
struct Quad {
  KtPrim *prim = nullptr;
  KtPolygon *poly = nullptr;
  std::vector<KtVert *> vertices;
};
Quad make_quad(bool texcoords, bool two_sided, KtMaterial *material = nullptr);

// Records the events of one thread: every id a handler follows, with the thread.
struct EventLog {
  std::vector<KtNat32> ids;
  std::vector<std::thread::id> threads;
  KtEventHandler *handler = nullptr;
  explicit EventLog(std::initializer_list<KtNat32> follow);
  ~EventLog();
  int count(KtNat32 id) const;
};

// Copies the context on a plain thread with its n-th allocation failing, for n = 1,
// 2, ... until a copy needs no more: each such copy must report the failure, the
// last must succeed, and every copy is deleted as the kernel deletes a thread's.
// Answers the first n that failed nothing.
std::uint64_t copy_under_allocation_failures(SiContext *source);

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
