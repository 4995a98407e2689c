// Object movies: the scene rendered from a grid of camera positions orbiting the
// view's target, one JPEG frame each, written as a media data atom followed by
// the movie atom with one video track and the object description.

#include <cmath>

#include "ki_file.h"
#include "ki_kernel.h"
#include "ki_numeric.h"
#include "ki_support.hpp"
#include "kiitface.h"
#include "kiqtvr.h"
#include "qt_lights.h"
#include "qt_movie.h"

namespace qt {
namespace {

// Renderers that draw lines into an image through the in-memory driver.
constexpr KtNat32 kLineRenderers[] = {0xA0001u, 0x190001u, 0x190002u};
constexpr KtStatus kNoMemoryDriver = 0x40000002u;
constexpr KtNat32 kObjectTrackFlags = 3;  // enabled, in movie
constexpr KtNat16 kObjectQuality = 60;
constexpr double kObjectFieldOfView = 180.0;
constexpr KtNat16 kObjectRecordVersion = 1;

bool draws_lines(KtNat32 renderer) {
  for (KtNat32 r : kLineRenderers)
    if (r == renderer) return true;
  return false;
}

// The movie's size: the view's sub-image; 0 by 0 when it cannot be read.
void movie_size(KtNat32 *width, KtNat32 *height) {
  KtNat32 r[4] = {};
  *width = *height = 0;
  if (KI_FAILED(KiViewGetSubImage(KiViewGet(), r)) || r[1] < r[0] || r[3] < r[2]) return;
  *width = r[1] - r[0] + 1;
  *height = r[3] - r[2] + 1;
}

struct Pinhole {
  KtPoint from, to;
  KtVector up;
  KtEnum projection = 0;
  KtDouble dimension = 0;
};

KtStatus render_style_or_process(const _KtQtvrState &s) {
  if (s.render_style) return KiRenderStyleExecute(static_cast<_KtShader *>(s.render_style));
  return KiExecute(s.renderer);
}

// A line renderer draws into the frame image through the in-memory driver; the
// image then goes to the JPEG output.
KtStatus render_lines(const _KtQtvrState &s, KtImage *image, _KtDriver *remembered, _KtDriver *jpeg) {
  _KtDriver *memory = KiDriverFindFromName("kidrvimg");
  if (!memory) return kNoMemoryDriver;
  // The driver takes its image once its display is open.
  KtStatus st = KiDriverSet(memory);
  _data target = ki::data_ptr(image);
  if (!KI_FAILED(st)) st |= KiDriverSetControl(memory, KI_CONTROL_DRIVER_IMAGE, &target);
  (void)render_style_or_process(s);  // what it drew is what counts
  st |= KiDriverSet(remembered);
  st |= KiDriverEnable(jpeg);
  if (KI_FAILED(st)) return st;
  return st | KiDriverCopyImage(nullptr, image);
}

KtStatus render_frame(const _KtQtvrState &s, KtImage *image, _KtDriver *remembered, _KtDriver *jpeg) {
  if (s.render_frame) {
    KtStatus st = reinterpret_cast<FrameHook>(s.render_frame)(image, s.frames_written + 1, s.frames_total);
    return KI_FAILED(st) || st ? st : KiDriverCopyImage(nullptr, image);
  }
  if (draws_lines(s.renderer)) return render_lines(s, image, remembered, jpeg);
  return render_style_or_process(s);
}

// Renders every frame of the grid into the file; the first failing status ends it.
// The lights' move to the camera the view has now.
KtStatus follow_camera(FollowingLights &lights, KtView view) {
  if (!lights.active()) return 0;
  Pinhole p;
  CameraFrame frame;
  KtStatus st = KiViewGetPinhole(view, &p.from, &p.to, &p.up, &p.projection, &p.dimension);
  if (KI_FAILED(st) || !camera_frame(p.from, p.to, p.up, &frame)) return st;
  return lights.move(frame);
}

KtStatus render_frames(_KtQtvrState &s, FILE *file, const ObjectGrid &grid, const Pinhole &start, KtImage *image,
                       _KtDriver *remembered, _KtDriver *jpeg, FollowingLights &lights) {
  KtView view = s.working_view;
  double tilt = grid.first_tilt;
  for (KtNat32 row = 0; row < grid.rows; ++row, tilt -= grid.tilt_step) {
    double pan = grid.first_pan;
    for (KtNat32 column = 0; column < grid.columns; ++column, pan += grid.pan_step) {
      KtStatus st = KiViewSetPinhole(view, &start.from, &start.to, &start.up, start.projection, start.dimension);
      st |= KiViewOrbit(view, pan + 180, tilt);
      if (!KI_FAILED(st)) st |= follow_camera(lights, view);
      if (KI_FAILED(st)) return st;
      const long before = std::ftell(file);
      KiViewAutoClipping(view);  // without a scene there is nothing to fit
      st = render_frame(s, image, remembered, jpeg);
      if (st) return st;
      const long after = std::ftell(file);
      if (before < 0 || after < before) return kWriteFailed;
      if (!record_frame(s, static_cast<KtNat32>(after - before))) return kNoCopy;
    }
  }
  return 0;
}

void write_movie_header(AtomWriter &w, KtNat32 frames, KtNat32 poster) {
  const long mvhd = w.atom_begin("mvhd");
  write_clock(w, frames);
  w.fixed32(1.0);
  w.fixed16(1.0);
  w.reserved(10);
  w.identity_matrix();
  w.nat32(poster);  // preview time
  w.nat32(1);       // preview duration
  w.nat32(poster);  // poster time
  w.nat32(poster);  // selection time
  w.nat32(1);       // selection duration
  w.nat32(poster);  // current time
  w.nat32(2);       // next track id
  w.atom_end(mvhd);
}

void write_object_record(AtomWriter &w, const _KtQtvrState &s, const ObjectGrid &grid) {
  const long udta = w.atom_begin("udta");
  const long navg = w.atom_begin("NAVG");
  w.nat16(kObjectRecordVersion);
  w.nat16(static_cast<KtNat16>(grid.columns));
  w.nat16(static_cast<KtNat16>(grid.rows));
  w.reserved(2);
  w.nat16(1);  // loop size
  w.nat16(1);  // frame duration
  w.nat16(1);  // movie type
  w.nat16(0);  // loop ticks
  w.fixed32(kObjectFieldOfView);
  w.fixed32(s.pan_start);
  w.fixed32(s.pan_end);
  w.fixed32(s.tilt_start);  // end tilt
  w.fixed32(s.tilt_end);    // start tilt
  w.fixed32(s.pan_initial);
  w.fixed32(s.tilt_initial);
  w.reserved(4);
  w.atom_end(navg);
  const long ctyp = w.atom_begin("ctyp");
  w.ostype("stna");
  w.atom_end(ctyp);
  write_user_texts(w, s);
  w.nat32(0);
  w.atom_end(udta);
}

KtStatus write_object_movie_atom(FILE *file, const _KtQtvrState &s, const ObjectGrid &grid, KtNat32 width,
                                 KtNat32 height) {
  AtomWriter w(file);
  const KtNat32 n = s.frames_written;
  const long moov = w.atom_begin("moov");
  write_movie_header(w, n, grid.poster);
  const VideoTrack track{kObjectTrackFlags, 1, n, double(width), double(height), kObjectQuality, false, 1,
                         s.frame_sizes, n, 0};
  write_video_track(w, track);
  write_object_record(w, s, grid);
  w.atom_end(moov);
  if (w.ok() && std::fflush(file) != 0) return kWriteFailed;
  return w.ok() ? 0 : kWriteFailed;
}

// A frame image of the movie's size; null with the status when it cannot be made.
// An empty size gives no image and status 0.
KtImage *frame_image(KtNat32 *width, KtNat32 *height, KtStatus *st) {
  KtImage *image = KiImageCreate();
  if (!image) {
    *st = kNoImage;
    return nullptr;
  }
  movie_size(width, height);
  if (*width == 0 || *height == 0) {
    KiImageDestroy(image);
    return nullptr;
  }
  image->width = static_cast<KtInt32>(*width);
  image->height = static_cast<KtInt32>(*height);
  *st = KiImageAllocateData(image);
  if (*st) {
    KiImageDestroy(image);
    return nullptr;
  }
  return image;
}

// Steps 3 to 12: the frames and the movie atom; the caller cleans up.
KtStatus write_object_movie(_KtQtvrState &s, FILE *file) {
  std::rewind(file);
  if (!seekable(file)) return kWriteFailed;
  AtomWriter media(file);
  const long mdat = media.atom_begin("mdat");
  if (!media.ok()) return kWriteFailed;
  _KtDriver *remembered = KiDriverGet();
  JpegOutput output;
  // Any answer but 0 ends the movie: a missing driver's 0x80 has no failure bit.
  KtStatus st = output.open(file);
  if (st) {
    KiDriverSet(remembered);
    return st;
  }
  _KtDriver *jpeg = output.driver();
  const ObjectGrid grid = object_grid(s);
  s.frames_total = grid.columns * grid.rows;
  KtNat32 width = 0, height = 0;
  KtImage *image = nullptr;
  movie_size(&width, &height);
  if (s.render_frame || draws_lines(s.renderer)) {
    image = frame_image(&width, &height, &st);
    if (st) {
      KiDriverSet(remembered);
      return st;
    }
    if (!image) {  // an empty movie
      st |= KiDriverSet(remembered);
      media.atom_end(mdat);
      return st | write_object_movie_atom(file, s, grid, width, height);
    }
  }
  Pinhole start;
  KiViewEvaluate(s.working_view);
  st = KiViewGetPinhole(s.working_view, &start.from, &start.to, &start.up, &start.projection, &start.dimension);
  FollowingLights lights;
  CameraFrame first;
  if (!KI_FAILED(st) && s.lights_follow && camera_frame(start.from, start.to, start.up, &first))
    st = lights.begin(first);
  if (!st) st = render_frames(s, file, grid, start, image, remembered, jpeg, lights);
  st |= lights.end();
  KiImageDestroy(image);
  st |= KiDriverSet(remembered);
  if (st) return st;
  media.atom_end(mdat);
  if (!media.ok()) return kWriteFailed;
  return write_object_movie_atom(file, s, grid, width, height);
}

}  // namespace

}  // namespace qt

KI_API KtStatus KiQuickTimeVRObjectMovie(FILE *file) {
  using namespace qt;
  _KtQtvrState *s = state();
  if (!file) return kNullFile;
  if (!s) return KI_STATUS_MODULE_UNINIT;
  KtStatus st = setup_state(*s);
  if (!st) st = write_object_movie(*s, file);
  clear_frames(*s);
  KiFileClose(file);
  return st | restore_state(*s);
}
