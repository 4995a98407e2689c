// The post-process module's tests: a kernel with the screen buffer, the farm, the
// shading core, the shader database and the interfaces module (which registers the
// built-in shaders), stand-in post-process and tone prototypes, and helpers for
// buffers, lists and progress events.
#ifndef KI_PP_TEST_H
#define KI_PP_TEST_H

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_support.hpp"
#include "kiscrbuf.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishpost.h"

namespace pptest {

struct Kernel : kitest::KernelUp {
  Kernel();
  ~Kernel();
  KtStatus start = 0;
  struct _KtDriver *display = nullptr;  // current: takes rows and text, answers the interrupt check
};
extern std::atomic<KtNat32> g_interrupt;  // the display's interrupt answer
extern std::atomic<int> g_rows;           // 8-bit rows the display got
// The entry of that display driver.
KtStatus display_entry(KtNat32 query, _data *answer);

class PostTest : public ::testing::Test {
 protected:
  void TearDown() override;
  Kernel kernel;
  std::vector<KtShader *> shaders;
  std::deque<_KtShaderReference> nodes;  // of the lists made here
  std::vector<_KtScreenBuffer *> buffers;

  // A current screen buffer with a colour plane, pixel (x, y) = f(x, y).
  _KtScreenBuffer *current(KtNat32 width, KtNat32 height, const std::function<KtColour(KtNat32, KtNat32)> &f,
                           KtScreenBufferVal planes = KI_SCREEN_BUFFER_COLOUR);
  KtShader *make(KtNat32 class_id, const char *name);
  // A ring of references to the shaders, in order; its handle is the last node.
  KtShaderReference list(const std::vector<KtShader *> &members);
};

// A stand-in prototype of the class with the given mode ("KSD:default mode"), main
// entry, uniforms entry and globals; answers the commit's status.
using MainEntry = KtStatus (*)(KtShaderProto *, void *, void *);
using DataEntry = KtStatus (*)(void *);
KtStatus define(KtNat32 class_id, const char *name, KtInt32 mode, MainEntry main, DataEntry uniforms = nullptr,
                std::vector<const char *> globals = {});

std::vector<KtColour> pixels(_KtScreenBuffer *sb);
KtColour pixel(_KtScreenBuffer *sb, KtNat32 x, KtNat32 y);

// Every progress event of module 68 while alive.
class ProgressCapture {
 public:
  ProgressCapture();
  ~ProgressCapture();
  std::vector<KtNat32> codes() const;
  std::vector<std::string> names() const;  // the texts of the shader-begin events
};

// Writes the buffer as a binary PPM for a picture check, its colours raised to
// 1 / gamma first (1: as they are, 2.2: display-encoded), in the 8-bit rounding.
void write_ppm(_KtScreenBuffer *sb, KtNat32 w, KtNat32 h, const std::string &path, double gamma = 1.0);

KtStatus set_control(KtNat32 id, _data value);
_data get_control(KtNat32 id);

}  // namespace pptest

#endif  // KI_PP_TEST_H
