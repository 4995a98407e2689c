/*
 * qt_movie.h - what object and panoramic movies share: the working view, the
 * table of frame sizes, time stamps and the video track's atoms; and the
 * geometry of both kinds, kept apart from the rendering so it can be checked.
 */
#ifndef KI_QT_MOVIE_H
#define KI_QT_MOVIE_H

#include "kidriver.h"
#include "qt_atoms.h"
#include "qt_internal.h"

namespace qt {

constexpr KtStatus kNullFile = 2;
constexpr KtStatus kNoCopy = 4;
constexpr KtStatus kNoImage = 6;
constexpr KtStatus kNoDriver = 0x80;
constexpr KtStatus kWriteFailed = KI_STATUS_FAIL;
constexpr KtNat32 kTimeScale = 600;

// The pan and tilt positions of an object movie, from the controls.
struct ObjectGrid {
  KtNat32 columns = 1, rows = 1;
  double first_pan = 0, pan_step = 0;
  double first_tilt = 0, tilt_step = 0;  // rows go down from the first tilt
  KtNat32 poster = 0;
};
ObjectGrid object_grid(const _KtQtvrState &s);

// The vertical pan limits of a panorama of the field of view (degrees) at the tilt.
struct PanLimits {
  double top, bottom;
  bool corrected;  // the tilt had to move for the field to fit
};
PanLimits pan_limits(double fov, double tilt);

// The part [a, b] of the square view a panorama strip sees at the tilt, and the
// tilt used (moved inside 80 degrees of the horizon).
struct VerticalWindow {
  double a, b, tilt;
};
VerticalWindow vertical_window(double fov, double tilt);

// The movie's clock: seconds since 1904.
KtNat32 time_stamp();

// Makes a copy of the current view current, its up vector made perpendicular to the
// viewing direction; restore makes the saved view current again and drops the copy.
KtStatus setup_state(_KtQtvrState &s);
KtStatus restore_state(_KtQtvrState &s);

// Appends one frame's byte size; false when the table cannot grow.
bool record_frame(_KtQtvrState &s, KtNat32 size);
// Frees the table and clears the counters, at the end of every movie.
void clear_frames(_KtQtvrState &s);

// A video track of JPEG frames, each its own chunk.
struct VideoTrack {
  KtNat32 flags, id, duration;
  double width, height;
  KtNat16 quality;          // of the media header
  bool apple_made;          // the handlers name their manufacturer
  KtNat32 sample_duration;  // of every frame
  const KtNat32 *sizes;
  KtNat32 count;
  KtNat32 gap_after_first;  // bytes between the first frame and the second
};
void write_video_track(AtomWriter &w, const VideoTrack &t);

// The track header, edit list and media header every track has.
void write_track_header(AtomWriter &w, KtNat32 flags, KtNat32 id, KtNat32 duration, double width, double height);
void write_edits(AtomWriter &w, KtNat32 duration);
void write_media_header(AtomWriter &w, KtNat32 duration, KtNat16 quality);
// The header fields a movie and its media share: version, the two time stamps,
// the time scale and the duration.
void write_clock(AtomWriter &w, KtNat32 duration);
void write_data_handler(AtomWriter &w, bool apple_made);
void write_one_chunk_table(AtomWriter &w);

// The copyright, information and source texts that are set, in that order.
void write_user_texts(AtomWriter &w, const _KtQtvrState &s);

// The JPEG driver found by name, made a second output writing into the movie's
// file; at the end it writes to the file it had before again, never to the movie's
// closed one.
class JpegOutput {
 public:
  KtStatus open(FILE *file);
  _KtDriver *driver() const { return driver_; }
  ~JpegOutput();

 private:
  _KtDriver *driver_ = nullptr;
  FILE *previous_ = nullptr;
};

}  // namespace qt

#endif /* KI_QT_MOVIE_H */
