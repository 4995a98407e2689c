// Screen buffers, shader instances and a stand-in for the engine's interrupt and
// progress calls, for the tests of the module's post-process shaders.
#ifndef KI_NP_POST_TEST_H
#define KI_NP_POST_TEST_H

#include <algorithm>
#include <cmath>
#include <functional>

#include "kiscrbuf.h"
#include "np_post.h"
#include "np_test.h"

namespace nptest {

// Extends the kernel fixture with what a post-process shader needs: input and output buffers,
// shader instances and replaced engine hooks. SetUp saves the module's hooks and puts in static
// functions that record checks and progress in the running test; TearDown puts the saved ones
// back. Whatever buffer() and shader() make is listed in the fixture and destroyed at the end, so
// tests never free it. A test fills buffers, sets arguments, calls run() and reads the result with
// colour() and alpha().
class PostTest : public NprTest {
 protected:
  std::vector<_KtScreenBuffer *> buffers;
  std::vector<KtShader *> shaders;
  std::vector<double> progress;
  long checks = 0;
  long stop_at_check = -1;  // the check (from 1) that asks to stop; -1 never
  kinpr::post::Hooks saved{};
  // The hooks take no pointer to their test, so the static functions find it here. It must be set
  // before the hooks go in.
  static inline PostTest *current = nullptr;

  // Counts first and compares afterwards, so with stop_at_check at 3 the answers are 0, 0, 64 and
  // then 0 again. At -1 the count never matches.
  static KtStatus on_check() {
    ++current->checks;
    return current->checks == current->stop_at_check ? 64u : 0u;
  }
  static KtStatus on_progress(KtDouble p) {
    current->progress.push_back(p);
    return 0;
  }
  void SetUp() override {
    NprTest::SetUp();
    KiInstallModule(KiEntryScreenBuffer);
    ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
    current = this;
    saved = kinpr::post::hooks();
    kinpr::post::hooks() = {on_check, on_progress};
  }
  // The hooks go back first; shaders and buffers are destroyed while the kernel is still up,
  // before the base class clears its own scene.
  void TearDown() override {
    kinpr::post::hooks() = saved;
    for (KtShader *s : shaders) KiShaderDestroy(s);
    for (_KtScreenBuffer *b : buffers) KiScreenBufferDestroy(b);
    NprTest::TearDown();
  }

  using ColourAt = std::function<KtColour(KtNat32, KtNat32)>;
  using FloatAt = std::function<KtFloat(KtNat32, KtNat32)>;
  // A float buffer with the planes given; colour, alpha and depth from the functions.
  _KtScreenBuffer *buffer(KtNat32 w, KtNat32 h, KtScreenBufferVal planes, const ColourAt &colour = nullptr,
                          const FloatAt &alpha = nullptr, const FloatAt &depth = nullptr) {
    _KtScreenBuffer *sb = KiScreenBufferCreate();
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns a pointer.
    EXPECT_NE(sb, nullptr);
    const KtNat32 size[2] = {w, h};
    _data v = ki::data_ptr(size);
    // The size is set before the allocation, which is told only the planes.
    EXPECT_EQ(KiScreenBufferSetControl(sb, KI_CONTROL_SCREEN_BUFFER_SIZE, &v), 0u);
    EXPECT_EQ(KiScreenBufferAllocateData(sb, planes), 0u);
    buffers.push_back(sb);
    for (KtNat32 y = 0; y < h; ++y)
      for (KtNat32 x = 0; x < w; ++x) {
        // Colour is written whenever a function is given, without a look at the planes, so pass
        // one only along with the colour plane. Alpha and depth functions are ignored if their
        // plane was not asked for.
        if (colour) kinpr::post::set_colour(sb, x, y, colour(x, y));
        if (alpha && (planes & KI_SCREEN_BUFFER_ALPHA)) kinpr::post::set_float(sb, KI_SCREEN_BUFFER_ALPHA, x, y, alpha(x, y));
        if (depth && (planes & KI_SCREEN_BUFFER_DEPTH)) kinpr::post::set_float(sb, KI_SCREEN_BUFFER_DEPTH, x, y, depth(x, y));
      }
    return sb;
  }
  KtShader *shader(const char *name) {
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, name);
    EXPECT_NE(s, nullptr) << name;
    // A shader that could not be created is not listed, so TearDown does not try to destroy it.
    if (s) shaders.push_back(s);
    return s;
  }
  static void arg(KtShader *s, const char *name, _data v) { EXPECT_EQ(KiShaderSetArg(s, name, &v), 0u) << name; }
  static void arg_int(KtShader *s, const char *name, KtInt32 i) {
    _data v = ki::data_none();
    v.type = KI_TYPE_INT32;
    v.value.int32 = i;
    arg(s, name, v);
  }
  static void arg_float(KtShader *s, const char *name, KtFloat f) { arg(s, name, ki::data_float(f)); }
  static void arg_bool(KtShader *s, const char *name, bool b) {
    _data v = ki::data_none();
    v.type = KI_TYPE_BOOLEAN;
    v.value.boolean = b;
    arg(s, name, v);
  }
  static void arg_colour(KtShader *s, const char *name, KtColour c) {
    _data v = ki::data_none();
    v.type = KI_TYPE_COLOUR;
    v.value.colour = c;
    arg(s, name, v);
  }
  static void arg_ptr(KtShader *s, const char *name, void *p) {
    _data v = ki::data_ptr(p);
    v.type = KI_TYPE_POINTER;
    arg(s, name, v);
  }
  static KtFunc entry(KtShader *s, KtNat32 slot) {
    _data f = ki::data_none();
    EXPECT_EQ(KiShaderGetEntry(s, slot, &f), 0u);
    return f.value.func;
  }
  // One pass as the engine makes it for a shader run once per pass.
  void run(KtShader *s, _KtScreenBuffer *bi, _KtScreenBuffer *bo) {
    // The uniforms step in slot 4 may be absent. It runs on every pass, ahead of the shading step,
    // so arguments changed between two runs are taken up.
    if (KtFunc u = entry(s, 4)) reinterpret_cast<KtStatus (*)(void *)>(u)(s->data);
    KtShaderGlobals *g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    g->Bi = bi, g->Bo = bo;
    reinterpret_cast<KtStatus (*)(KtShaderProto *, void *, void *)>(entry(s, 2))(s->prototype, g, s->data);
  }
  static KtColour colour(_KtScreenBuffer *sb, KtNat32 x, KtNat32 y) { return kinpr::post::colour_at(sb, x, y); }
  static KtFloat alpha(_KtScreenBuffer *sb, KtNat32 x, KtNat32 y) {
    return kinpr::post::float_at(sb, KI_SCREEN_BUFFER_ALPHA, x, y);
  }
};

// Answers the system status word and clears it.
inline KtStatus take_status_word() {
  // The control answers a pointer to the word, not its value, which is why it can be cleared
  // through it. If the word cannot be reached the result is 0, the same as when nothing was
  // reported.
  _data word = ki::data_none();
  if (KiControlGet(KI_CTL_STATUS_WORD, &word) != 0 || !word.value.ptr) return 0;
  auto *w = static_cast<KtStatus *>(word.value.ptr);
  const KtStatus s = *w;
  *w = 0;
  return s;
}

// The tolerance is inclusive and applies to each channel by itself. A NaN in either colour makes
// the result false.
inline bool same(KtColour a, KtColour b, float tol = 1e-6f) {
  return std::fabs(a.r - b.r) <= tol && std::fabs(a.g - b.g) <= tol && std::fabs(a.b - b.b) <= tol;
}

}  // namespace nptest

#endif  // KI_NP_POST_TEST_H
