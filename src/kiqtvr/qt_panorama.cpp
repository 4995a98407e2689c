// Panoramic movies: a cylinder of narrow strips rendered around the camera, kept
// turned by 90 degrees (one image row per horizontal pixel), cut into 24 JPEG
// tiles of a scene track, described by a panorama track.

#include <cmath>
#include <cstring>

#include "ki_file.h"
#include "ki_kernel.h"
#include "ki_numeric.h"
#include "ki_support.hpp"
#include "ki_geom_expand.h"
#include "kiitface.h"
#include "kiqtvr.h"
#include "qt_movie.h"

namespace qt {
namespace {

constexpr KtNat32 kModule = KI_MODULE_QTVR;
constexpr KtNat32 kDiagParallelView = 971;
constexpr KtNat32 kDiagTiltMoved = 1189;
constexpr KtEnum kParallel = 1;
constexpr KtStatus kImageFailed = 4;  // the bit added to an image's failure
constexpr KtNat32 kTileDuration = 300;
// 24 tiles of 300 units at 600 units a second make 7200 units, or 12 seconds, for the movie and
// for both of its tracks.
constexpr KtNat32 kPanoramaDuration = kPanoramaTiles * kTileDuration;
// Must equal the bytes write_panorama_header puts out: 20 up to the zoom, 4 for the zoom, 24 of
// zeros and 16 reserved. The sample size and the gap in the scene track rely on it too.
constexpr KtNat32 kHeaderSize = 64;
constexpr KtNat32 kSceneTrackFlags = 14;     // in movie, preview and poster; not enabled
constexpr KtNat32 kPanoramaTrackFlags = 15;  // and enabled
constexpr double kHighestTiltShown = 80.0;
constexpr double kFullTurn = 360.0;

// The window matrix that shows the screen rectangle [a, a + ve] x [u0, u0 + he] of
// the square view, and its inverse.
void window_matrices(double a, double ve, double u0, double he, KtMatrix m, KtMatrix inverse) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[i][j] = inverse[i][j] = i == j ? 1 : 0;
  // Points are row vectors, so the offsets sit in the last row. With a = 0.25 and ve = 0.5, x = 0
  // maps to 0.25 and x = 1 to 0.75; the inverse takes 0.75 back to 1.5 - 0.5 = 1. Neither ve nor
  // he may be zero.
  m[0][0] = ve;
  m[1][1] = he;
  m[3][0] = a;
  m[3][1] = u0;
  inverse[0][0] = 1 / ve;
  inverse[1][1] = 1 / he;
  inverse[3][0] = -a / ve;
  inverse[3][1] = -u0 / he;
}

// A frame hook wins over a render style, and a style over the plain renderer. The hook counts
// strips from 1, while strips_rendered starts at 0 and goes up only after a strip has succeeded.
KtStatus render_strip_image(const _KtQtvrState &s, KtImage *strip, KtNat32 total) {
  if (s.render_frame) return reinterpret_cast<FrameHook>(s.render_frame)(strip, s.strips_rendered + 1, total);
  if (s.render_style) return KiRenderStyleExecute(static_cast<_KtShader *>(s.render_style));
  return KiExecute(s.renderer);
}

// The current strip's view: its resolution cut to the strip and its matrices
// narrowed to the strip's window.
KtStatus narrow_to_strip(double a, double ve, double u0, double he) {
  KtView view = KiViewGet();
  KtStatus st = KiViewEvaluate(view);
  KtNat32 w = 0, h = 0;
  KtDouble aspect = 1;
  KtMatrix to_screen, to_world;
  st |= KiViewGetResolution(view, &w, &h, &aspect);
  st |= KiViewGetMatrices(view, to_screen, to_world);
  if (KI_FAILED(st)) return st;
  // The wider side of the window keeps its resolution and the other shrinks in proportion,
  // rounded. A square view of 792 with ve = 1 and he = 78 / 792 becomes 792 by 78, the size of the
  // strip image. If the tilt halves both the view and ve, 396 * he / 0.5 still gives 78 rows.
  if (std::fabs(ve) > std::fabs(he)) h = static_cast<KtNat32>(h * std::fabs(he) / std::fabs(ve) + 0.5);
  else w = static_cast<KtNat32>(w * std::fabs(ve) / std::fabs(he) + 0.5);
  st = KiViewSetResolution(view, w, h, aspect);
  KtMatrix window, inverse, new_world, new_screen;
  window_matrices(a, ve, u0, he, window, inverse);
  // The order of both products matters: a screen point goes through the window first and then to
  // the world, and a world point reaches the full screen first and then the window's inverse. That
  // keeps the two matrices inverse to each other.
  st |= KiMatrixMultiply(new_world, window, to_world);
  st |= KiMatrixMultiply(new_screen, to_screen, inverse);
  if (KI_FAILED(st)) return st;
  st = KiViewSetMatrices(view, new_screen, new_world);
  KiViewAutoClipping(view);  // without a scene there is nothing to fit
  return st;
}

// Turns the view one strip on: pan, then a rolled copy on the view stack.
KtStatus turn_to_strip(const _KtQtvrState &s, double angle) {
  // The pan changes the view below and the roll only the pushed copy. Popping the copy therefore
  // drops the roll but keeps the pan, so the turns add up from an upright view.
  KtStatus st = KiViewPan(KiViewGet(), angle, 0);
  if (KI_FAILED(st) || !KiViewPush()) return st | KI_STATUS_FAIL;
  st |= KiViewRoll(KiViewGet(), 90);
  if (s.reset_bounds) KiBoundsReset();
  KiViewAutoClipping(KiViewGet());
  return st;
}

// The caller owns the image. Any non-zero answer from the allocation counts as a failure, and both
// failures carry kImageFailed beside their own status.
KtImage *new_image(KtNat32 width, KtNat32 height, KtStatus *st) {
  KtImage *image = KiImageCreate();
  if (!image) {
    *st = KI_COND_NO_MEMORY | kImageFailed;
    return nullptr;
  }
  image->width = static_cast<KtInt32>(width);
  image->height = static_cast<KtInt32>(height);
  *st = KiImageAllocateData(image);
  if (*st) {
    *st |= kImageFailed;
    KiImageDestroy(image);
    return nullptr;
  }
  return image;
}

// Pixel sizes in the turned image: strip is the rows one strip fills, vertical the width of a row,
// and length the rows of the whole panorama.
struct Strips {
  KtNat32 strip = 0, vertical = 0, length = 0;
};

// Renders the strips into the panorama image, one after another down its rows.
KtStatus render_strips(_KtQtvrState &s, const Strips &p, double v0, const VerticalWindow &win, KtImage *panorama,
                       KtImage *strip) {
  const double angle = kFullTurn / s.strips;
  // The strip is a slit centred in the square view: with v0 = 792 and strip = 78 it starts at u0 =
  // 0.451 and is he = 0.098 wide.
  const double u0 = 0.5 * (v0 - p.strip) / v0, he = p.strip / v0, ve = win.b - win.a;
  // Rounded up to match the loop below: a length of 100 with strips of 30 takes 4 passes, the last
  // one only partly used.
  const KtNat32 total = (p.length + p.strip - 1) / p.strip;
  const size_t block = static_cast<size_t>(strip->height) * static_cast<size_t>(strip->row_offset);
  const size_t room = static_cast<size_t>(panorama->height) * static_cast<size_t>(panorama->row_offset);
  // Half a step first, so that strip edges and not a strip's centre fall on the starting
  // direction. With 32 strips the centres lie at -5.625, -16.875 degrees and so on.
  KtStatus st = turn_to_strip(s, -angle / 2);
  for (KtNat32 filled = 0; !KI_FAILED(st) && filled < p.length; filled += p.strip) {
    st = narrow_to_strip(win.a, ve, u0, he);
    if (!KI_FAILED(st)) st = render_strip_image(s, strip, total);
    // Tests for any non-zero status, not just the failure bit, so a strip that reports a mere
    // condition is not copied.
    if (st) break;
    const size_t at = static_cast<size_t>(s.strips_rendered) * block;
    ++s.strips_rendered;
    // Both images have the same row width, so whole blocks can be copied. The last block is cut to
    // the room left: with 100 rows and strips of 30, strip 4 starts at row 90 and only 10 rows are
    // copied.
    if (at < room) std::memcpy(static_cast<KtNat8 *>(panorama->data) + at, strip->data, std::min(block, room - at));
    KiViewPop();
    st = turn_to_strip(s, -angle);
  }
  // Drops the view pushed by the last turn, which no strip used, or the one of a strip that
  // failed.
  KiViewPop();
  // Reset after a failure as well, since the next movie takes both its hook numbers and its copy
  // positions from this counter.
  s.strips_rendered = 0;
  return st;
}

// The panorama image of the working view, or null with the failure.
KtImage *render_panorama(_KtQtvrState &s, KtStatus *st) {
  KtView view = s.working_view;
  KtPoint from, to;
  KtVector up;
  KtEnum projection = 0;
  KtDouble fov = 0, aspect = 1;
  KtNat32 width = 0, height = 0;
  *st = KiViewEvaluate(view);
  *st |= KiViewGetPinhole(view, &from, &to, &up, &projection, &fov);
  *st |= KiViewSetPinhole(view, &from, &to, &up, projection, fov);
  *st |= KiViewGetResolution(view, &width, &height, &aspect);
  if (KI_FAILED(*st)) return nullptr;
  Strips p;
  p.length = s.panorama_length;
  KiQuickTimeVRCalcPanoramicMovieStripSize(width, height, fov, 0, &p.vertical, &p.strip);
  // Kept for later steps: the zoom in the panorama header and the pan limits are worked out from
  // it.
  s.vertical_fov = fov;
  // The full height before the tilt cuts it. The slit's position and width are fractions of this
  // uncut square, so render_strips needs it beside the reduced p.vertical.
  const double v0 = p.vertical;
  const VerticalWindow win = vertical_window(fov, s.panorama_tilt);
  if (win.tilt != 0) p.vertical = static_cast<KtNat32>((win.b - win.a) * p.vertical);
  s.panorama_vertical = p.vertical;
  // A zero strip would divide by zero when the strips are counted and when the window is inverted.
  if (p.strip == 0 || p.vertical == 0) {
    *st = KI_STATUS_BAD_ARG;
    return nullptr;
  }
  KtImage *panorama = new_image(p.vertical, p.length, st);
  KtImage *strip = panorama ? new_image(p.vertical, p.strip, st) : nullptr;
  if (!strip) {
    KiImageDestroy(panorama);
    return nullptr;
  }
  _KtDriver *remembered = KiDriverGet();
  _KtDriver *memory = KiDriverFindFromName("kidrvimg");
  // Without the driver (0x80, no failure bit) no strip is rendered.
  *st = memory ? KiDriverEnable(memory) : kNoDriver;
  const bool ready = memory && !KI_FAILED(*st);
  if (ready) {
    *st = KiDriverSet(memory);  // its display open, it takes the image
    // The driver is given one strip image for the whole run, so each strip must be copied out
    // before the next is drawn over it.
    _data target = ki::data_ptr(strip);
    if (!KI_FAILED(*st)) *st |= KiDriverSetControl(memory, KI_CONTROL_DRIVER_IMAGE, &target);
  }
  if (ready && !KI_FAILED(*st)) {
    *st = KiViewSetResolution(view, p.vertical, p.vertical, 1);
    if (s.reset_bounds) KiBoundsReset();
    KiViewAutoClipping(view);
    *st |= render_strips(s, p, v0, win, panorama, strip);
  }
  *st |= KiDriverSet(remembered);
  KiImageDestroy(strip);
  // Any remaining status, even one without the failure bit, discards the panorama. A returned
  // image thus comes with status 0 and belongs to the caller.
  if (*st) {
    KiImageDestroy(panorama);
    return nullptr;
  }
  return panorama;
}

void write_panorama_header(AtomWriter &w, const _KtQtvrState &s) {
  w.nat32(kHeaderSize);
  w.ostype("pHdr");
  w.nat32(1);  // node id
  w.fixed32(0);
  w.fixed32(0);
  // A field of 60 degrees with a zoom of 25 percent gives 0.01 + 60 * 0.75 = 45.01. The 0.01 keeps
  // the value above zero at 100 percent.
  const float zoom = 0.01f + static_cast<float>(s.vertical_fov) * (100.0f - s.zoom_percent) / 100.0f;
  w.fixed32(zoom);
  for (int i = 0; i < 6; ++i) w.fixed32(0);
  w.reserved(16);
}

void write_movie_header(AtomWriter &w) {
  const long mvhd = w.atom_begin("mvhd");
  write_clock(w, kPanoramaDuration);
  w.fixed32(1.0);
  w.fixed16(1.0);
  w.reserved(10);
  w.identity_matrix();
  w.reserved(24);  // preview, poster, selection and current times
  w.nat32(3);      // next track id
  w.atom_end(mvhd);
}

void write_panorama_description(AtomWriter &w, const _KtQtvrState &s, const PanLimits &limits) {
  const long stsd = w.atom_begin("stsd");
  w.nat32(0);
  w.nat32(1);
  const long pano = w.atom_begin("pano");
  w.reserved(8);
  w.nat16(0);  // major version
  w.nat16(0);  // minor version
  // Must match the id that write_panorama_movie_atom gives the scene track.
  w.nat32(1);  // scene track
  w.nat32(0);  // low-resolution scene track
  w.reserved(24);
  w.nat32(0);  // hot-spot track
  w.reserved(36);
  w.fixed32(0);
  w.fixed32(kFullTurn);
  w.fixed32(limits.top);
  w.fixed32(limits.bottom);
  w.fixed32(0);  // zoom limits
  w.fixed32(0);
  // These are the sizes of the turned image, so the tiles stack up as one column of rows.
  w.nat32(s.panorama_vertical);
  w.nat32(s.panorama_length);
  w.nat32(kPanoramaTiles);
  w.reserved(2);
  w.nat16(1);
  w.nat16(kPanoramaTiles);
  w.nat16(24);  // colour depth
  w.nat32(0);   // hot-spot size
  w.nat32(0);
  w.reserved(2);
  w.nat16(0);  // hot-spot frames
  w.nat16(0);
  w.nat16(8);  // hot-spot colour depth
  w.atom_end(pano);
  w.atom_end(stsd);
}

// The track has a single sample, the panorama header lying among the tiles in the media data, and
// it lasts the whole movie.
void write_panorama_track(AtomWriter &w, const _KtQtvrState &s, const PanLimits &limits) {
  const long trak = w.atom_begin("trak");
  write_track_header(w, kPanoramaTrackFlags, 2, kPanoramaDuration, s.window_width, s.window_height);
  write_edits(w, kPanoramaDuration);
  const long mdia = w.atom_begin("mdia");
  write_media_header(w, kPanoramaDuration, 0);
  const long hdlr = w.atom_begin("hdlr");
  w.nat32(0);
  w.ostype("mhlr");
  w.ostype("STpn");
  w.ostype("vod ");
  w.reserved(8);
  w.pstring("", 0);
  w.atom_end(hdlr);
  const long minf = w.atom_begin("minf");
  const long gmhd = w.atom_begin("gmhd");
  const long gmin = w.atom_begin("gmin");
  w.nat32(0);
  w.nat16(0x40);
  for (int i = 0; i < 3; ++i) w.nat16(0x8000);
  w.nat16(0);  // balance
  w.reserved(2);
  w.atom_end(gmin);
  w.atom_end(gmhd);
  write_data_handler(w, true);
  const long stbl = w.atom_begin("stbl");
  write_panorama_description(w, s, limits);
  const long stts = w.atom_begin("stts");
  w.nat32(0);
  w.nat32(1);
  w.nat32(1);
  w.nat32(kPanoramaDuration);
  w.atom_end(stts);
  write_one_chunk_table(w);
  const long stsz = w.atom_begin("stsz");
  w.nat32(0);
  w.nat32(kHeaderSize);
  w.nat32(1);
  w.nat32(kHeaderSize);
  w.atom_end(stsz);
  const long stco = w.atom_begin("stco");
  w.nat32(0);
  w.nat32(1);
  // The file offset of the panorama header: the 8 bytes that open the media atom, then the first
  // tile. A first tile of 5000 bytes puts it at 5008. This holds only because the media atom
  // starts at the beginning of the file.
  w.nat32(8 + s.frame_sizes[0]);
  w.atom_end(stco);
  w.atom_end(stbl);
  w.atom_end(minf);
  w.atom_end(mdia);
  w.atom_end(trak);
}

KtStatus write_panorama_movie_atom(FILE *file, const _KtQtvrState &s) {
  const PanLimits limits = pan_limits(s.vertical_fov, s.panorama_tilt);
  if (limits.corrected)
    ki::diagnostic(KI_STATUS_DEBUG, kDiagTiltMoved, kModule, (limits.top + limits.bottom) / 2, kHighestTiltShown);
  AtomWriter w(file);
  const long moov = w.atom_begin("moov");
  write_movie_header(w);
  // The frame size is that of one turned tile. The gap tells the chunk offsets to skip the
  // panorama header between the first tile and the second.
  const VideoTrack scene{kSceneTrackFlags, 1, kPanoramaDuration, double(s.panorama_vertical),
                         double(s.panorama_length / kPanoramaTiles), 0, true, kTileDuration, s.frame_sizes,
                         s.frames_written, kHeaderSize};
  write_video_track(w, scene);
  write_panorama_track(w, s, limits);
  const long udta = w.atom_begin("udta");
  const long ctyp = w.atom_begin("ctyp");
  w.ostype("STpn");
  w.atom_end(ctyp);
  write_user_texts(w, s);
  w.nat32(0);
  w.atom_end(udta);
  w.atom_end(moov);
  // Flushing here brings out a failed buffered write while it can still change the status.
  if (w.ok() && std::fflush(file) != 0) return kWriteFailed;
  return w.ok() ? 0 : kWriteFailed;
}

// The tiles, the panorama header after the first, and the movie atom.
KtStatus write_tiles(_KtQtvrState &s, FILE *file, KtImage *panorama) {
  AtomWriter media(file);
  const long mdat = media.atom_begin("mdat");
  if (!media.ok()) return kWriteFailed;
  const KtInt32 ymin = panorama->ymin, ymax = panorama->ymax;
  _KtDriver *remembered = KiDriverGet();
  // Destroyed when this function returns, before the caller closes the file it writes to.
  JpegOutput output;
  KtStatus st = output.open(file);
  const KtInt32 tile = static_cast<KtInt32>(s.panorama_length / kPanoramaTiles);
  for (KtNat32 k = 0; !st && k < kPanoramaTiles; ++k) {
    // Each tile is cut out by moving the image's row limits, without copying pixels: a length of
    // 2496 gives tiles of 104 rows, and tile 1 covers rows 104 to 207.
    panorama->ymin = static_cast<KtInt32>(k) * tile;
    panorama->ymax = panorama->ymin + tile - 1;
    // The driver writes to this same file, so the distance the position moves is the tile's JPEG
    // size. A failed second reading is -1 and is caught as after < before.
    const long before = std::ftell(file);
    st = KiDriverCopyImage(output.driver(), panorama);
    const long after = std::ftell(file);
    if (st) break;
    if (before < 0 || after < before) st = kWriteFailed;
    else if (!record_frame(s, static_cast<KtNat32>(after - before))) st = kNoCopy;
    // Written after the first tile has been measured and before the next starts, so its bytes
    // count towards neither tile.
    if (!st && k == 0) {
      write_panorama_header(media, s);
      s.bytes_written += kHeaderSize;
      if (!media.ok()) st = kWriteFailed;
    }
  }
  st |= KiDriverSet(remembered);
  if (!st) media.atom_end(mdat);
  // The limits are put back after a failure too, so the caller gets the whole image again.
  panorama->ymin = ymin;
  panorama->ymax = ymax;
  if (st) return st;
  if (!media.ok()) return kWriteFailed;
  return write_panorama_movie_atom(file, s);
}

KtEnum projection_of(KtView view) {
  KtPoint from, to;
  KtVector up;
  KtEnum projection = 0;
  KtDouble dimension = 0;
  KiViewGetPinhole(view, &from, &to, &up, &projection, &dimension);
  return projection;
}

}  // namespace
}  // namespace qt

// Works without the module's state too, using the default length and 32 strips. The second size is
// ignored.
KI_API KtStatus KiQuickTimeVRCalcPanoramicMovieStripSize(KtNat32 width, KtNat32, KtDouble fov, KtBoolean fit,
                                                        KtNat32 *vertical, KtNat32 *strip) {
  using namespace qt;
  if (!vertical || !strip) return kNullFile;
  const _KtQtvrState *s = state();
  const KtNat32 length = s ? s->panorama_length : kShortestLength, strips = s ? s->strips : 32;
  // e is half a strip's angle. The width cancels out, leaving vertical = strip * tan(half) /
  // tan(e), which gives both directions the same pixels per angle at the centre. With 32 strips of
  // 78 pixels and a field of 90 degrees, 78 / 0.0985 rounds to 792.
  const double half = fov / 2 * M_PI / 180.0, e = 360.0 / (2.0 * strips) * M_PI / 180.0;
  const double w = width ? width : 1;  // only its ratio to itself is used
  *strip = length / strips;
  *vertical = static_cast<KtNat32>(0.5 + w / (w * std::cos(half) / std::sin(half) * std::sin(e) / std::cos(e) / *strip));
  if (fit && *vertical > 0) {
    const double r = double(*strip) / *vertical;
    if (r < 1) *strip = static_cast<KtNat32>(*vertical * r + 0.5);
    else *vertical = static_cast<KtNat32>(*vertical / r + 0.5);
  }
  return 0;
}

// Once the early checks are passed the file is closed here, whether or not the movie succeeds; the
// early returns leave it open.
KI_API KtStatus KiQuickTimeVRPanoramicMovie(FILE *file) {
  using namespace qt;
  _KtQtvrState *s = state();
  if (!file) return kNullFile;
  if (!s) return KI_STATUS_MODULE_UNINIT;
  // Checked before setup_state, so nothing has to be undone. A parallel view has no field of view
  // from which to size the strips.
  if (projection_of(KiViewGet()) == kParallel) {
    ki::diagnostic(KI_STATUS_DEBUG, kDiagParallelView, kModule);
    return kNullFile;
  }
  KtStatus st = setup_state(*s);
  KtImage *panorama = nullptr;
  if (!st) {
    // The offsets in the movie atom count from the start of the file.
    std::rewind(file);
    st = seekable(file) ? 0 : kWriteFailed;
  }
  if (!st) panorama = render_panorama(*s, &st);
  // The panorama is complete before the first byte is written, and status 0 here means the image
  // exists.
  if (!st) st = write_tiles(*s, file, panorama);
  KiImageDestroy(panorama);
  clear_frames(*s);
  KiFileClose(file);
  return st | restore_state(*s);
}
