// What object and panoramic movies share: the grid and panorama geometry, the
// working view, the frame-size table, time stamps and the video track's atoms.

#include <cmath>
#include <ctime>

#include "ki_kernel.h"
#include "ki_support.hpp"
#include "kidrvjpg.h"
#include "kimemman.h"
#include "qt_movie.h"

namespace qt {

namespace {

// Supplies the parts from which a movie is assembled: camera angles, a private view to render
// with, a table of frame sizes and the atoms of a video track. setup_state() must come before
// rendering and restore_state() after it. Each rendered frame's size goes through record_frame(),
// and the size and offset tables of the track are later written from such a list. The atom
// functions only append fields in their fixed order and leave error checks to the writer's sticky
// flag.
constexpr double kTinyRange = 1e-5;
constexpr double kFullTurnSlack = 0.001;
constexpr double kHighestTilt = 80;  // degrees a panorama's field may reach from the horizon
constexpr double kRadians = M_PI / 180.0;
// 66 years with 17 leap days: 24107 days of 86400 seconds.
constexpr KtNat32 kSecondsFrom1904To1970 = 2082844800u;
constexpr KtNat32 kFullTemporalQuality = 1023;
constexpr KtNat32 kDefaultSpatialQuality = 869;  // quality 85
constexpr KtNat16 kGraphicsModeDitherCopy = 0x40;
constexpr KtNat16 kOpColour = 0x8000;
constexpr KtNat32 kAliasSelfContained = 1;
constexpr KtNat32 kFirstOffset = 8;  // past the media data atom's header
constexpr double kScreenResolution = 72.0;
constexpr KtNat16 kDepth = 24;
constexpr KtNat16 kNoColourTable = 0xFFFF;
constexpr size_t kCompressorField = 32;

// The index of the position at or before an offset when count positions span the range: 180 of 360
// with 36 positions is 0.5 * 35 = 17.5, so 17. An empty range gives 0 and avoids a division by
// zero.
double trunc_index(double offset, double range, KtNat32 count) {
  if (std::fabs(range) < kTinyRange || count == 0) return 0;
  return std::trunc(offset / range * (count - 1));
}

}  // namespace

ObjectGrid object_grid(const _KtQtvrState &s) {
  ObjectGrid g;
  const double d = double(s.pan_end) - s.pan_start;
  g.columns = std::fabs(d) < kTinyRange ? 1 : s.pan_steps;
  // The tolerance grows with the values, about 0.72 degrees near 360. A full turn is divided by
  // the number of columns, since its end is its start again: 36 columns are 10 degrees apart and
  // the last is at 350.
  if (std::fabs(d - 360) < kFullTurnSlack * (std::fabs(d) + 1 + 360)) {
    g.first_pan = s.pan_start;
    g.pan_step = g.columns == 1 ? 0 : d / g.columns;
  } else if (g.columns == 1) {
    g.first_pan = (double(s.pan_start) + s.pan_end) / 2;
  } else {
    g.first_pan = s.pan_start;
    // A partial range includes both ends, hence one step fewer than columns: 0 to 90 in 10 columns
    // gives steps of 10.
    g.pan_step = d / (g.columns - 1);
  }
  const double t = double(s.tilt_end) - s.tilt_start;
  // A single row sits midway between the tilt limits. Otherwise both limits get a row and the
  // first is the upper one; -90 to 90 in 19 rows gives a step of 10.
  if (std::fabs(t) < kTinyRange || s.tilt_steps < 2) {
    g.rows = 1;
    g.first_tilt = (double(s.tilt_start) + s.tilt_end) / 2;
  } else {
    g.rows = s.tilt_steps;
    g.first_tilt = s.tilt_end;
    g.tilt_step = t / (g.rows - 1);
  }
  const double column = trunc_index(double(s.pan_initial) - s.pan_start, d, g.columns);
  const double row = trunc_index(double(s.tilt_initial) - s.tilt_start, t, g.rows);
  // Frames are numbered row by row. With the default settings column 17 and row 9 give 17 + 9 * 36
  // = 341.
  g.poster = static_cast<KtNat32>(column + row * g.columns);
  return g;
}

// Moves the tilt until the field stays within 80 degrees of the horizon, then until it contains
// the horizon. For a field of 60 and a tilt of 70, the first rule gives 50 and the second 30, so
// the limits are 60 and 0 and the last value reports the change.
PanLimits pan_limits(double fov, double tilt) {
  const double h = fov / 2;
  double c = tilt;
  if (c > 0 && h > kHighestTilt - c) c = kHighestTilt - h;
  else if (c <= 0 && h > c + kHighestTilt) c = h - kHighestTilt;
  if (c + h < 0) c = -h;
  else if (c - h > 0) c = h;
  return {c + h, c - h, c != tilt};
}

// Unlike pan_limits(), this lets the field leave the horizon; only the 80-degree rule applies.
VerticalWindow vertical_window(double fov, double tilt) {
  const double h = fov / 2;
  double c = tilt;
  if (c > 0 && h > kHighestTilt - c) c = kHighestTilt - h;
  else if (c < 0 && h > c + kHighestTilt) c = h - kHighestTilt;
  if (c == 0) return {0, 1, c};
  const double th = std::tan(h * kRadians), t = c * kRadians;
  // Gives the edges of the tilted field as fractions of an untilted image's height, 0 at the top
  // and 1 at the bottom. A field of 60 tilted up by 20 runs from about -0.53 to 0.65, where the
  // negative value lies above the untilted image.
  return {(th - std::tan(h * kRadians + t)) / (2 * th), (th - std::tan(t - h * kRadians)) / (2 * th), c};
}

// Seconds since the start of 1904 in local time, as mktime reads the date. Where mktime cannot
// express that date, the fixed distance to 1970 is added instead.
KtNat32 time_stamp() {
  std::tm epoch{};
  epoch.tm_year = 4;  // 1904
  epoch.tm_mday = 1;
  epoch.tm_isdst = -1;
  const std::time_t now = std::time(nullptr);
  const std::time_t start = std::mktime(&epoch);
  if (start == static_cast<std::time_t>(-1)) return static_cast<KtNat32>(now + kSecondsFrom1904To1970);
  return static_cast<KtNat32>(static_cast<long long>(std::difftime(now, start)));
}

namespace {

bool unit(double *v) {
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (n <= 0) return false;
  for (int i = 0; i < 3; ++i) v[i] /= n;
  return true;
}

void cross(const double *a, const double *b, double *out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// The up vector made perpendicular to the viewing direction: (D x U) x D.
KtStatus square_up(KtView view) {
  KtPoint from, to;
  KtVector up;
  KtEnum projection = 0;
  KtDouble dimension = 0;
  KtStatus st = KiViewGetPinhole(view, &from, &to, &up, &projection, &dimension);
  if (KI_FAILED(st)) return st;
  double d[3] = {double(from.x) - to.x, double(from.y) - to.y, double(from.z) - to.z};
  double u[3] = {up.x, up.y, up.z}, side[3], square[3];
  // A camera without a direction or an up vector is left as it is and counts as success; so is one
  // whose up runs along the view, which makes the squared vector zero below.
  if (!unit(d) || !unit(u)) return 0;  // nothing to straighten
  cross(d, u, side);
  cross(side, d, square);
  if (!unit(square)) return 0;
  const KtVector fixed{float(square[0]), float(square[1]), float(square[2])};
  return KiViewSetPinhole(view, &from, &to, &fixed, projection, dimension);
}

}  // namespace

// Rendering uses a copy of the current view, so camera changes never reach the caller's own. If
// the copy cannot be made current it is destroyed and the pointer cleared, but if only the
// straightening fails the copy stays current and restore_state() is still needed.
KtStatus setup_state(_KtQtvrState &s) {
  s.saved_view = KiViewGet();
  s.working_view = s.saved_view ? KiViewCopy(s.saved_view) : nullptr;
  if (!s.working_view) return kNoCopy;
  KtStatus st = KiViewSet(s.working_view);
  if (KI_FAILED(st)) {
    KiViewDestroy(s.working_view);
    s.working_view = nullptr;
    return st;
  }
  return square_up(s.working_view);
}

KtStatus restore_state(_KtQtvrState &s) {
  if (!s.working_view) return 0;
  // The saved view becomes current first, because the view about to be destroyed is the current
  // one.
  KtStatus st = KiViewSet(s.saved_view);
  st |= KiViewDestroy(s.working_view);
  s.working_view = s.saved_view = nullptr;
  return st;
}

bool record_frame(_KtQtvrState &s, KtNat32 size) {
  if (s.frames_written == s.frame_capacity) {
    const KtNat32 capacity = s.frame_capacity ? 2 * s.frame_capacity : 64;
    // The table grows from 64 entries by doubling. The result is tested before it replaces the old
    // pointer, so after a failure the record still holds its table and counts for clear_frames().
    auto *grown = static_cast<KtNat32 *>(KiReallocate(s.frame_sizes, capacity * KtNat32(sizeof(KtNat32))));
    if (!grown) return false;
    s.frame_sizes = grown;
    s.frame_capacity = capacity;
  }
  s.frame_sizes[s.frames_written++] = size;
  s.bytes_written += size;
  return true;
}

void clear_frames(_KtQtvrState &s) {
  KiDeallocate(s.frame_sizes);
  s.frame_sizes = nullptr;
  // The capacity must fall to zero with the pointer; otherwise the next record_frame() would write
  // through null.
  s.frame_capacity = s.frames_written = s.frames_total = s.bytes_written = 0;
}

void write_track_header(AtomWriter &w, KtNat32 flags, KtNat32 id, KtNat32 duration, double width, double height) {
  const long tkhd = w.atom_begin("tkhd");
  const KtNat32 now = time_stamp();
  w.nat32(flags);
  w.nat32(now);
  w.nat32(now);
  w.nat32(id);
  w.reserved(4);
  w.nat32(duration);
  w.reserved(8);
  w.nat16(0);  // layer
  w.nat16(0);  // alternate group
  // The volume, in 8.8 form.
  w.fixed16(1.0);
  w.reserved(2);
  w.identity_matrix();
  w.fixed32(width);
  w.fixed32(height);
  w.atom_end(tkhd);
}

// One edit that plays the whole track from its beginning at normal speed.
void write_edits(AtomWriter &w, KtNat32 duration) {
  const long edts = w.atom_begin("edts");
  const long elst = w.atom_begin("elst");
  w.nat32(0);
  w.nat32(1);
  w.nat32(duration);
  w.nat32(0);  // media time
  w.fixed32(1.0);
  w.atom_end(elst);
  w.atom_end(edts);
}

void write_clock(AtomWriter &w, KtNat32 duration) {
  const KtNat32 now = time_stamp();
  w.nat32(0);  // version and flags
  w.nat32(now);
  w.nat32(now);
  w.nat32(kTimeScale);
  w.nat32(duration);
}

void write_media_header(AtomWriter &w, KtNat32 duration, KtNat16 quality) {
  const long mdhd = w.atom_begin("mdhd");
  write_clock(w, duration);
  w.nat16(0);  // language
  w.nat16(quality);
  w.atom_end(mdhd);
}

namespace {

void write_handler(AtomWriter &w, const char *kind, const char *subtype, const char *maker, const char *name) {
  const long hdlr = w.atom_begin("hdlr");
  w.nat32(0);
  w.ostype(kind);
  w.ostype(subtype);
  // A missing maker still takes four bytes, so the fields after it keep their places.
  if (maker) w.ostype(maker);
  else w.reserved(4);
  w.reserved(8);  // flags and flags mask
  w.pstring(name, 0);
  w.atom_end(hdlr);
}

// One entry covers all samples, which therefore share a single duration.
void write_samples_of(AtomWriter &w, KtNat32 count, KtNat32 duration) {
  const long stts = w.atom_begin("stts");
  w.nat32(0);
  w.nat32(1);
  w.nat32(count);
  w.nat32(duration);
  w.atom_end(stts);
}

KtNat32 spatial_quality() {
  _data q = ki::data_none();
  if (KI_FAILED(KiControlGet(KI_CONTROL_JPEG_QUALITY, &q)) || q.type == KI_TYPE_NULL) return kDefaultSpatialQuality;
  // Scales a percentage to 0 to 1023 in whole numbers: 85 * 1023 / 100 is 869, the same as the
  // default used when the driver gives no value.
  return q.value.nat32 * kFullTemporalQuality / 100;
}

void write_jpeg_description(AtomWriter &w, KtNat16 width, KtNat16 height) {
  const long stsd = w.atom_begin("stsd");
  w.nat32(0);
  w.nat32(1);
  const long jpeg = w.atom_begin("jpeg");
  w.reserved(6);
  w.nat16(1);  // data reference index
  w.nat16(0);  // version
  w.nat16(0);  // revision
  w.ostype("appl");
  w.nat32(kFullTemporalQuality);
  w.nat32(spatial_quality());
  w.nat16(width);
  w.nat16(height);
  w.fixed32(kScreenResolution);
  w.fixed32(kScreenResolution);
  w.nat32(0);  // data size
  w.nat16(1);  // frames per sample
  // This name field has a fixed length of 32 bytes, so it is padded; the handler names above are
  // written without padding.
  w.pstring("Photo - JPEG", kCompressorField);
  w.nat16(kDepth);
  w.nat16(kNoColourTable);
  w.atom_end(jpeg);
  w.atom_end(stsd);
}

void write_sizes(AtomWriter &w, const KtNat32 *sizes, KtNat32 count) {
  const long stsz = w.atom_begin("stsz");
  w.nat32(0);
  // A common size of zero tells the reader that a size for each sample follows.
  w.nat32(0);  // sizes differ
  w.nat32(count);
  for (KtNat32 i = 0; i < count; ++i) w.nat32(sizes[i]);
  w.atom_end(stsz);
}

// Each frame a chunk of its own: the frames follow one another from offset 8, with
// `gap` bytes of something else after the first.
void write_offsets(AtomWriter &w, const KtNat32 *sizes, KtNat32 count, KtNat32 gap) {
  const long stco = w.atom_begin("stco");
  w.nat32(0);
  w.nat32(count);
  KtNat32 at = kFirstOffset;
  for (KtNat32 i = 0; i < count; ++i) {
    w.nat32(at);
    // With sizes 100, 50 and 70 and a gap of 20, the offsets are 8, 128 and 178.
    at += sizes[i] + (i == 0 ? gap : 0);
  }
  w.atom_end(stco);
}

}  // namespace

void write_data_handler(AtomWriter &w, bool apple_made) {
  write_handler(w, "dhlr", "alis", apple_made ? "appl" : nullptr, "Apple Alias Data Handler");
  const long dinf = w.atom_begin("dinf");
  const long dref = w.atom_begin("dref");
  w.nat32(0);
  w.nat32(1);
  // This entry's size is known beforehand, so it is written directly: 4 bytes each for size, type
  // and flags.
  w.nat32(12);
  w.ostype("alis");
  w.nat32(kAliasSelfContained);
  w.atom_end(dref);
  w.atom_end(dinf);
}

void write_one_chunk_table(AtomWriter &w) {
  const long stsc = w.atom_begin("stsc");
  w.nat32(0);
  w.nat32(1);
  w.nat32(1);  // first chunk
  // One sample in each chunk, which matches the separate offset that write_offsets() gives each
  // frame.
  w.nat32(1);  // samples per chunk
  w.nat32(1);  // sample description
  w.atom_end(stsc);
}

// The sizes array must hold count entries, because the size and offset tables both read it. Inner
// atoms are closed before outer ones so that each size is taken at the true end of its content.
void write_video_track(AtomWriter &w, const VideoTrack &t) {
  const long trak = w.atom_begin("trak");
  write_track_header(w, t.flags, t.id, t.duration, t.width, t.height);
  write_edits(w, t.duration);
  const long mdia = w.atom_begin("mdia");
  write_media_header(w, t.duration, t.quality);
  write_handler(w, "mhlr", "vide", t.apple_made ? "appl" : nullptr, "Apple Video Media Handler");
  const long minf = w.atom_begin("minf");
  const long vmhd = w.atom_begin("vmhd");
  w.nat32(1);
  w.nat16(kGraphicsModeDitherCopy);
  for (int i = 0; i < 3; ++i) w.nat16(kOpColour);
  w.atom_end(vmhd);
  write_data_handler(w, t.apple_made);
  const long stbl = w.atom_begin("stbl");
  write_jpeg_description(w, static_cast<KtNat16>(t.width), static_cast<KtNat16>(t.height));
  write_samples_of(w, t.count, t.sample_duration);
  write_one_chunk_table(w);
  write_sizes(w, t.sizes, t.count);
  write_offsets(w, t.sizes, t.count, t.gap_after_first);
  w.atom_end(stbl);
  w.atom_end(minf);
  w.atom_end(mdia);
  w.atom_end(trak);
}

void write_user_texts(AtomWriter &w, const _KtQtvrState &s) {
  // The type strings are split after the escape because a hexadecimal escape takes every hex digit
  // that follows; the c of cpy would otherwise become part of it.
  const struct {
    bool set;
    const std::string &text;
    const char *type;
  } texts[] = {{s.has_copyright, s.copyright, "\xA9" "cpy"},
               {s.has_info, s.info, "\xA9" "inf"},
               {s.has_source, s.source, "\xA9" "src"}};
  for (const auto &t : texts) {
    // The flag decides, not the length, so a text set to an empty string still gets an atom.
    if (!t.set) continue;
    const long atom = w.atom_begin(t.type);
    w.inat_pstring(t.text.c_str());
    w.atom_end(atom);
  }
}

KtStatus JpegOutput::open(FILE *file) {
  driver_ = KiDriverFindFromName("kidrvjpg");
  if (!driver_) return kNoDriver;
  _data was = ki::data_none();
  // The driver's current file is noted before it is replaced, so that the destructor can put it
  // back. As driver_ is already set, this also happens when a later step here fails.
  if (!KI_FAILED(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_FILE, &was))) previous_ = static_cast<FILE *>(was.value.ptr);
  KtStatus st = KiDriverEnable(driver_);
  if (KI_FAILED(st)) return st;
  _data out = ki::data_ptr(file);
  return KiDriverSetControl(driver_, KI_CONTROL_DRIVER_FILE, &out);
}

JpegOutput::~JpegOutput() {
  if (!driver_) return;
  _data back = ki::data_ptr(previous_);
  KiDriverSetControl(driver_, KI_CONTROL_DRIVER_FILE, &back);
}

}  // namespace qt
