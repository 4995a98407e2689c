/*
 * qt_internal.h - the movie writer's state record, shared by its controls and
 * the object and panoramic movies.
 */
#ifndef KI_QT_INTERNAL_H
#define KI_QT_INTERNAL_H

#include <cstdio>
#include <string>

#include "ki_types.h"
#include "kiview.h"

namespace qt {

constexpr KtNat32 kDefaultRenderer = 0x200001u;
constexpr KtNat32 kShortestLength = 2496;
constexpr KtNat32 kPanoramaTiles = 24;

struct _KtQtvrState {
  KtBoolean lights_follow = 0;
  float pan_start = 0, pan_end = 360, pan_initial = 180;
  KtNat32 pan_steps = 36;
  float tilt_start = -90, tilt_end = 90, tilt_initial = 0;
  KtNat32 tilt_steps = 19;
  std::string info, copyright, source;
  bool has_info = false, has_copyright = false, has_source = false;
  KtNat32 renderer = kDefaultRenderer;
  void *render_style = nullptr;
  KtBoolean reset_bounds = 0;
  KtNat32 panorama_length = kShortestLength;
  KtNat32 panorama_vertical = 768;
  KtNat32 panorama_tiles = kPanoramaTiles;
  KtNat32 zoom_percent = 0;
  float panorama_tilt = 0;
  KtView saved_view = nullptr, working_view = nullptr;
  KtNat32 frames_written = 0, frames_total = 0;
  KtNat32 *frame_sizes = nullptr;  // KiAllocate'd, frames_written entries
  KtNat32 frame_capacity = 0;
  KtNat32 bytes_written = 0;
  KtNat32 window_width = 440, window_height = 220;
  KtNat32 strips = 32;
  KtNat32 strips_rendered = 0;
  double vertical_fov = 0;
  KtFunc render_frame = nullptr;
  FILE *file = nullptr;  // null: standard output
};

// The running module's state, null before initialise.
_KtQtvrState *state();

// The hook's form: (image, frame from 1, frames) -> status.
using FrameHook = KtStatus (*)(KtImage *, KtNat32, KtNat32);

}  // namespace qt

#endif /* KI_QT_INTERNAL_H */
