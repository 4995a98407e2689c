// Cube maps rendered from the scene: six square perspective renders of the advanced
// renderer from one point, one along each axis, caught row by row from the scan-line
// renderer's row hook and made into a cube map. The view, the shader globals, the row
// hook and the pixel format are put back whatever happens; the face block is never
// kept.

#include <cstring>

#include "environment/si_envmap.hpp"
#include "kimemman.h"

namespace {

using si::kNoMemory;

constexpr KtStatus kNote = 0x08000000u;
constexpr KtNat32 kRowHook = 0xC0001u;       // the scan-line renderer's row output
constexpr KtNat32 kPixelFormat = 0xC000Fu;   // the renderer's pixel format
constexpr KtNat32 kBytePixels = 0xC0001u;    // clamped 8-bit RGB
constexpr KtNat32 kAdvancedRender = 0x200002u;
constexpr KtNat32 kLargestFace = 2048;
constexpr KtNat32 kViewAutoClipping = 0x90414u, kViewGetClipping = 0x90416u, kViewSetResolution = 0x9041Eu,
                  kViewSetPinhole = 0x90433u, kViewPop = 0x90438u, kViewPush = 0x90439u;

using SetPinhole = KtStatus (*)(void *, const KtPoint *, const KtPoint *, const KtVector *, KtEnum, KtDouble);
using AutoClipping = KtStatus (*)(void *);
using GetClipping = KtStatus (*)(void *, KtDouble *, KtDouble *);
using SetResolution = KtStatus (*)(void *, KtNat32, KtNat32, KtDouble);
using Push = void *(*)(void);
using Pop = KtStatus (*)(void);

// Where the row hook writes: the calling thread's face block.
struct FaceWriter {
  // While the cursor is null, the hook drops each row it is given.
  KtNat8 *cursor = nullptr, *end = nullptr;
  std::size_t row_bytes = 0;
};
// The hook receives no pointer to its target, so the target is kept here. Being per thread, it
// lets renders on different threads write to separate blocks.
thread_local FaceWriter t_writer;

// Copies one finished row and moves the cursor on, so rows land in the order the renderer delivers
// them. The row number is ignored.
KtStatus environment_map_scanline_func(KtInt32, void *row) {
  FaceWriter &w = t_writer;
  // Rows beyond the end of the current face are dropped, which keeps them out of the next face and
  // off the end of the block.
  if (!row || !w.cursor || w.cursor + w.row_bytes > w.end) return 0;
  std::memcpy(w.cursor, row, w.row_bytes);
  w.cursor += w.row_bytes;
  return 0;
}

struct FaceView {
  KtVector axis, up;
};
// The order matches the record's textures: +X, -X, +Y, -Y, +Z, -Z. The last two need an up vector
// along X, since Z would be parallel to the view axis.
constexpr FaceView kFaces[6] = {{{1, 0, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 0, 1}}, {{0, 1, 0}, {0, 0, 1}},
                                {{0, -1, 0}, {0, 0, 1}}, {{0, 0, 1}, {-1, 0, 0}}, {{0, 0, -1}, {1, 0, 0}}};

// Returns a new map or null. Each exit after the pushes must undo those that succeeded, hence the
// two restore lambdas.
KtEnvironment *render_cube(KtNat32 side, KtPoint p, bool fixed) {
  SiContext *c = ks_si_context();
  if (!c) return nullptr;
  ki::diagnostic(kNote, KI_DIAG_ENV_CREATE, KI_MODULE_SHADER);
  const bool pushed = ks_si_push_environment(c) == 0;
  auto push = ki::callback<Push>(kViewPush);
  auto pop = ki::callback<Pop>(kViewPop);
  const bool view_pushed = push && push() != nullptr;
  auto restore_view = [&] {
    if (view_pushed && pop) pop();
  };
  auto restore_globals = [&] {
    if (pushed) ks_si_pop_environment(c);
  };
  // Sides become powers of two up to the limit: 0 gives 1, 300 gives 512, 5000 gives 2048. At 2048
  // the six faces take 75,497,472 bytes, so the size still fits the 32-bit cast below.
  const KtNat32 n = side <= 1 ? 1 : std::min(si::pow2_at_least(side), kLargestFace);
  const std::size_t face_bytes = std::size_t{3} * n * n;
  auto *block = static_cast<KtNat8 *>(KiAllocate(static_cast<KtNat32>(6 * face_bytes + 6 * sizeof(void *))));
  if (!block) {
    ki::diagnostic(kNoMemory, KI_DIAG_ENV_NO_MEMORY, KI_MODULE_SHADER);
    ki::diagnostic(kNote, KI_DIAG_ENV_CREATED, KI_MODULE_SHADER);
    restore_view();
    restore_globals();
    return nullptr;
  }
  KtNat8 *faces = block + 6 * sizeof(void *);
  // Rows that never arrive stay black.
  std::memset(faces, 0, 6 * face_bytes);
  t_writer = FaceWriter{faces, faces + 6 * face_bytes, std::size_t{3} * n};

  auto set_pinhole = ki::callback<SetPinhole>(kViewSetPinhole);
  auto auto_clipping = ki::callback<AutoClipping>(kViewAutoClipping);
  auto get_clipping = ki::callback<GetClipping>(kViewGetClipping);
  auto set_resolution = ki::callback<SetResolution>(kViewSetResolution);
  // A missing callback or a refused view push gives a nonzero status, which skips the rendering
  // but still runs the restoring steps below.
  KtStatus status = view_pushed && set_pinhole && auto_clipping && get_clipping && set_resolution ? 0 : 2;
  if (status == 0) status = set_resolution(nullptr, n, n, 1.0);
  _data format = ki::data_none();
  // Must be read before the loop's format is set; it is written back only if this read succeeded.
  const bool format_read = KiControlGet(kPixelFormat, &format) == 0;
  KtDouble far_most = -1.0;
  if (status == 0) {
    KiCallBackSet(kRowHook, ki::as_func(environment_map_scanline_func));
    _data bytes = ki::data_nat32(kBytePixels);
    bytes.type = KI_TYPE_ENUM;
    KiControlSet(kPixelFormat, &bytes);
    for (int f = 0; f < 6 && status == 0; ++f) {
      // Restarting here keeps faces aligned even if the previous one delivered too few rows. With
      // n = 256 a face takes 196,608 bytes, so face 2 starts at 393,216.
      t_writer.cursor = faces + f * face_bytes;  // each face starts at its own place
      t_writer.end = t_writer.cursor + face_bytes;
      const KtPoint to{p.x + kFaces[f].axis.x, p.y + kFaces[f].axis.y, p.z + kFaces[f].axis.z};
      // Six square views of 90 degrees meet at their edges and together cover all directions
      // around p.
      status = set_pinhole(nullptr, &p, &to, &kFaces[f].up, 2, 90.0);
      if (status == 0) status = auto_clipping(nullptr);
      KtDouble near_d = 0.0, far_d = 0.0;
      // Keeps the largest far distance of the six views, to size a fixed map. A failed query
      // leaves the status alone.
      if (status == 0 && get_clipping(nullptr, &near_d, &far_d) == 0 && far_d > far_most) far_most = far_d;
      if (status == 0) status = KiExecute(kAdvancedRender);
    }
    KiCallBackSet(kRowHook, nullptr);
    if (format_read) KiControlSet(kPixelFormat, &format);
  }
  // Clears the pointers into the block before it is freed.
  t_writer = FaceWriter{};
  // The globals come back before the view, the view last.
  restore_globals();
  restore_view();
  if (status != 0) {
    KiDeallocate(block);
    ki::diagnostic(kNote, KI_DIAG_ENV_CREATED, KI_MODULE_SHADER);
    return nullptr;
  }
  KtNat8 *face_pixels[6];
  for (int f = 0; f < 6; ++f) face_pixels[f] = faces + f * face_bytes;
  KtEnvironment *e = KsEnvironmentCreate();
  // The faces must stay allocated until this returns. On failure the half-built record is deleted
  // here.
  if (e && ks_si_env_populate_cube_rgb(e, face_pixels, n) != 0) {
    ks_si_env_delete(e);
    e = nullptr;
  }
  KiDeallocate(block);
  if (!e) {
    ki::diagnostic(kNoMemory, KI_DIAG_ENV_NO_MEMORY, KI_MODULE_SHADER);
    return nullptr;
  }
  e->resolution = n;
  // The face block is already freed, so the record must not refer to it.
  e->buffer = nullptr;
  // The size is a full cube side, so a farthest distance of 50 gives a side of 100, with each face
  // 50 from p.
  if (fixed) ks_si_env_place_fixed(e, p, 2.0 * far_most);
  ki::diagnostic(kNote, KI_DIAG_ENV_CREATED, KI_MODULE_SHADER);
  return e;
}

}  // namespace

KI_API KtEnvironment *KiEnvironmentRenderCube(KtNat32 side, KtPoint position) {
  return render_cube(side, position, true);
}

// Leaves the map without a fixed size or centre, so position only sets where the scene is rendered
// from.
KI_API KtEnvironment *KiEnvironmentRenderInfiniteCube(KtNat32 side, KtPoint position) {
  return render_cube(side, position, false);
}
