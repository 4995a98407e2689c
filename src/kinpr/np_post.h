// What the module's post-process shaders share: the engine's interrupt and progress
// calls (replaceable, so that tests can drive them), the input's frame and planes,
// working buffers from the system allocator, pixel access, and the registration of a
// post-process shader with its arguments.
#ifndef KI_NP_POST_H
#define KI_NP_POST_H

#include <cstddef>
#include <cstring>
#include <span>

#include "ki_shader_frame.hpp"
#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kiscrbuf.h"
#include "kishader.h"

namespace kinpr::post {

constexpr KtStatus kNoMemory = 0x20000006u;

struct Hooks {
  KtStatus (*interrupted)(void);
  KtStatus (*progress)(KtDouble percentage);
};
// The engine's calls by default.
Hooks &hooks();
inline bool interrupted() { return hooks().interrupted() != 0; }
inline void progress(double percentage) { hooks().progress(percentage); }

// The system status word (0 when nothing has failed).
KtStatus status_word();
void status_or(KtStatus bits);

// A buffer's sub-image and planes.
struct Frame {
  KtNat32 x0 = 0, x1 = 0, y0 = 0, y1 = 0, W = 0, H = 0;
  KtScreenBufferVal contents = 0;
  bool alpha() const { return contents & KI_SCREEN_BUFFER_ALPHA; }
  bool depth() const { return contents & KI_SCREEN_BUFFER_DEPTH; }
};
// False for a missing buffer or an empty sub-image.
bool frame_of(_KtScreenBuffer *sb, Frame &f);

// `count` elements of T from the system allocator, uninitialised; null when the
// size does not fit in one block or memory runs out.
template <typename T> T *allocate(std::size_t count) {
  if (count == 0 || count > 0xFFFFFFFFu / sizeof(T)) return nullptr;
  return static_cast<T *>(KiAllocate(static_cast<KtNat32>(count * sizeof(T))));
}
// Frees what it holds at the end of its scope.
template <typename T> struct Owned {
  T *p = nullptr;
  Owned() = default;
  explicit Owned(T *q) : p(q) {}
  Owned(const Owned &) = delete;
  Owned &operator=(const Owned &) = delete;
  ~Owned() { KiDeallocate(p); }
  T &operator[](std::size_t i) const { return p[i]; }
  explicit operator bool() const { return p != nullptr; }
};

// Single pixels of a screen buffer (absolute coordinates).
KtColour colour_at(_KtScreenBuffer *sb, KtNat32 x, KtNat32 y);
KtFloat float_at(_KtScreenBuffer *sb, KtScreenBufferVal plane, KtNat32 x, KtNat32 y);
void set_colour(_KtScreenBuffer *sb, KtNat32 x, KtNat32 y, KtColour c);
void set_float(_KtScreenBuffer *sb, KtScreenBufferVal plane, KtNat32 x, KtNat32 y, KtFloat v);

// The arguments of an instance.
inline const _data &arg(const void *data, KtNat32 i) { return static_cast<const KtShaderData *>(data)->args[i]; }
inline bool has_args(const void *data, KtNat32 count) {
  return data && static_cast<const KtShaderData *>(data)->arg_count >= count;
}

constexpr ki::shframe::Param own(const char *name, KtType type, ki::shframe::Value def, KtNat32 uid) {
  return {.name = name, .type = type, .flags = KI_PARAM_TYPE_LOCAL, .def = def, .version = KI_VERSION_RAVD56,
          .uid = uid};
}

// Registers a post-process shader of the module: the names history, the arguments,
// the uniforms, the globals, flags 0, 0, 4, mode, 0, 0, 0, 0, 0, the default mode
// and capability 15.
KtStatus register_postprocess(const char *name, std::span<const ki::shframe::Param> params,
                              std::span<const char *const> globals, const ki::shframe::Roles &roles, KtInt32 mode,
                              std::span<const ki::shframe::Param> uniforms = {});

}  // namespace kinpr::post

#endif  // KI_NP_POST_H
