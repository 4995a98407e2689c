// Session views under test: a kernel with the memory module, the shader database, a
// stand-in interfaces module that makes interface shaders by name, and stand-ins of
// the modules whose controls fill the interface shaders' arguments; the interface
// shaders of the renderers with the arguments the methods set; a stand-in
// render-style class.
#ifndef KI_SN_VIEW_TEST_H
#define KI_SN_VIEW_TEST_H

#include <map>
#include <string>
#include <vector>

#include "kimemman.h"
#include "kishaddb.h"
#include "views/sn_session_view.h"
#include "sn_test.h"

namespace viewtest {

// The modules whose controls the methods read, by module number.
constexpr KtNat32 kControlModules[] = {2, 12, 25, 32, 68, 80, 111, 114, 116, 133};

struct ViewKernel : kitest::KernelUp {
  // With real_objects the object-stream modules run instead of the stand-in stream.
  explicit ViewKernel(bool real_objects = false);
  // Sets (or with a null type, removes) a control of a stand-in module.
  void control(KtNat32 id, _data value);
  void remove_control(KtNat32 id);
  std::map<KtNat32, kitest::FakeModule *> modules;
  kitest::FakeModule *interfaces = nullptr;  // the stand-in interfaces module (140)
  KtStatus start_status = 0;
};

// The words a stand-in object stream took and will give.
extern std::vector<KtNat32> g_stream;
extern std::vector<_KtEntity *> g_stream_entities;  // the encoded entities, in order

// Registers "vector", "simple shaded", "photorealistic", "real time shaded" and "IIR".
void register_interfaces();
// While false the stand-in interfaces module makes no shader.
extern bool g_make_interfaces;

// The name of a shader's prototype, and an argument's value.
std::string shader_name(_KtShader *s);
_data arg(_KtShader *s, const char *name);

// A stand-in render style: an interface shader (owned) and an update mode.
struct Style {
  _KtShader *interface = nullptr;
  KtBitfield update_mode = 0;
  static KtEntityClass *cls();
  static _KtEntity *make(const char *name, const char *shader, KtBitfield update_mode = 0);
  static int destroyed;
};

class ViewTest : public ::testing::Test {
 protected:
  explicit ViewTest(bool real_objects = false) : kernel(real_objects) {}
  ViewKernel kernel;
  sntest::Units units;
  void SetUp() override;
  void TearDown() override;
  static _data get(_KtEntity *e, KtNat32 id, KtStatus expect = 0);
  static KtStatus set(_KtEntity *e, KtNat32 id, _data value) { return KiEntitySetVariable(e, id, &value); }
  _KtEntity *session = nullptr;
};

}  // namespace viewtest

#endif
