// Module 41, "kidrvps": the PostScript driver's entry, controls and call-backs.
// Every image goes to the writer as one document: rows as hexadecimal pixels,
// segments through the pending-line cache, primitives as paths.

#include <cmath>

#include "ki_kernel.h"
#include "ki_module.hpp"
#include "ps_internal.h"

namespace ps {
namespace {

// Turns the kernel's driver calls into calls of the PostScript writer. The initialise step creates
// one global state and registers the driver, and function then maps call-back ids to the routines
// that work on that state. An image runs from image_begin, which opens a document, through rows,
// segments and primitives to image_end, which closes it. Pen settings and controls are stored in
// the same state and may change between images, and the next document header picks them up.
// Call-backs that use g_state do not test it, so they may run only between initialise and
// terminate.
constexpr const char *kName = "kidrvps";
constexpr const char *kBanner = "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x0707030Au;
constexpr KtNat32 kBuildTime = 0x45678233u;
constexpr KtBitfield kCapability = 0x7A10u;
constexpr KtStatus kRefused = KI_COND_BAD_ARG;  // 0x12
constexpr KtStatus kNotHandled = KI_DRIVER_NOT_HANDLED;
constexpr KtStatus kInitFailed = KI_STATUS_FATAL_MEMORY;
constexpr KtInt32 kPointBufferStart = 50;
// Maps a byte onto the 0 to 1 range that setrgbcolor takes: 255 gives 1.0 and 51 gives about 0.2.
constexpr float kByteToUnit = 0.003921568627451f;  // 1/255
constexpr KtNat32 kViewScreenToImage = 0x9040Fu;
using ViewScreenToImage = KtStatus (*)(const KtHPoint *screen, KtInt32 *image);

enum Units : KtInt32 { kPoints = 0, kMillimetres = 1, kMils = 2, kPica = 3, kUser = 4 };

// The driver state beside the writer: the point buffer of primitives and the gamma
// it reports.
struct State {
  // Raw storage that gather_points fills and the primitives read back as Point. Its contents last
  // only until the next primitive, and point_capacity counts points, not bytes.
  ki::imgfile::Block points;
  KtInt32 point_capacity = 0;
  double gamma = 1.0;
  Writer writer;
};

State *g_state = nullptr;
// Set only once the segment cache exists, so a display begin that failed for lack of memory can be
// tried again.
bool g_display_begun = false;

void diagnose(KtStatus cls, KtNat32 number, const char *text = nullptr) {
  KiDiagnosticBegin(cls, number, kModule);
  if (text) KiDiagnosticString(text);
  KiDiagnosticEnd();
}

/* ---- call-backs ------------------------------------------------------------------------------ */

KtStatus display_begin() {
  // A repeated begin must not reset the size and colours that were set since the first one.
  if (g_display_begun) return 0;
  Writer &w = g_state->writer;
  w.width = w.height = 1;
  w.background[0] = w.background[1] = w.background[2] = 1.0f;
  w.colour[0] = w.colour[1] = w.colour[2] = 0.0f;
  // ks_ps_segment makes the cache too if it has to; doing it here reports a lack of memory before
  // any drawing starts.
  if (KtStatus s = ks_ps_make_cache(w)) return s;
  g_display_begun = true;
  return 0;
}

KtStatus display_end() {
  g_display_begun = false;
  return 0;
}

void read_title(Writer &w) {
  _data v = ki::data_none();
  const KtStatus s = KiControlGet(KI_CONTROL_DRIVER_TITLE, &v);
  // A failed query, a value of another type and a null string all count as no title. The title is
  // held in the writer's own string because a page document prints it only at its end.
  w.has_title = !KI_FAILED(s) && v.type == KI_TYPE_STRING && v.value.string;
  w.title = w.has_title ? v.value.string : "";
}

bool clear_wanted() {
  _data v = ki::data_none();
  // A failed query counts as no, so the document then starts without the extra clear.
  return !KI_FAILED(KiControlGet(KI_CONTROL_DRIVER_CLEAR, &v)) && v.value.boolean;
}

KtStatus image_begin(KtInt32 x0, KtInt32 x1, KtInt32 y0, KtInt32 y1) {
  // Both bounds are inclusive, so 0 to 639 gives 640 columns. The sums use 64 bits because the
  // span of two 32-bit bounds can exceed 32 bits; such a span is refused below, before anything is
  // written.
  const int64_t width = int64_t{x1} - x0 + 1, height = int64_t{y1} - y0 + 1;
  // An image without columns or rows has no document.
  if (x1 == 0 || y1 == 0 || width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return kRefused;
  Writer &w = g_state->writer;
  w.rows = 0;
  w.width = static_cast<KtInt32>(width);
  w.height = static_cast<KtInt32>(height);
  // Restarting the sequence here makes the pixel text independent of the images written before.
  w.dither.reset();
  // Must come before the document starts, since the header already depends on whether there is a
  // title.
  read_title(w);
  ks_ps_start_document(w);
  // The order matters: ks_ps_clear writes only into an open document and leaves the background as
  // the current colour, so the pen colour has to follow it.
  if (clear_wanted()) ks_ps_clear(w);
  ks_ps_pen_colour(w);
  return 0;
}

KtStatus image_end() {
  ks_ps_end_document(g_state->writer);
  return 0;
}

KtStatus clear() {
  ks_ps_clear(g_state->writer);
  return 0;
}

void colour_from_bytes(float *to, const KtNat8 *rgb) {
  for (int i = 0; i < 3; ++i) to[i] = rgb[i] * kByteToUnit;
}

KtStatus colour_nat8(const KtNat8 *rgb) {
  if (!rgb) return kRefused;
  Writer &w = g_state->writer;
  // Pending segments take whatever colour is current when they are written, so they must go out
  // before the new colour does.
  ks_ps_flush(w);
  colour_from_bytes(w.colour, rgb);
  ks_ps_pen_colour(w);
  return 0;
}

KtStatus bg_colour_nat8(const KtNat8 *rgb) {
  if (!rgb) return kRefused;
  // Only stored here. It shows at the next clear, or in the page box of the next document.
  colour_from_bytes(g_state->writer.background, rgb);
  return 0;
}

KtStatus colour_float(const KtColour *c) {
  if (!c) return kRefused;
  Writer &w = g_state->writer;
  ks_ps_flush(w);
  w.colour[0] = c->r, w.colour[1] = c->g, w.colour[2] = c->b;
  ks_ps_pen_colour(w);
  return 0;
}

KtStatus bg_colour_float(const KtColour *c) {
  if (!c) return kRefused;
  Writer &w = g_state->writer;
  w.background[0] = c->r, w.background[1] = c->g, w.background[2] = c->b;
  ks_ps_clear(w);
  return 0;
}

KtStatus scan_rgb_nat8(KtInt32, const KtNat8 *row) {
  Writer &w = g_state->writer;
  if (!row) return kRefused;
  // Rows need the header that image_begin writes, so without an open document nothing is written.
  if (!w.open) return KI_DRIVER_WRONG_STATE;
  // Segments drawn before the first row must reach the document ahead of the picture, so that the
  // pixels paint over them.
  ks_ps_flush(w);
  return ks_ps_write_row(w, row);
}

KtStatus input_test(KtImage *) { return kNotHandled; }

KtStatus line2(const KtInt32 *from, const KtInt32 *to) {
  if (!from || !to) return kRefused;
  Writer &w = g_state->writer;
  // Scaling comes before the cache, so segments are joined by comparing whole document units. At
  // scale 0.072 the coordinates 100 and 110 both become 7 and count as the same point.
  return ks_ps_segment(w, {ks_ps_scaled(w, from[0]), ks_ps_scaled(w, from[1])},
                       {ks_ps_scaled(w, to[0]), ks_ps_scaled(w, to[1])});
}

// Accepts each type without looking at it.
KtStatus image_type(KtInt32) { return 0; }

// The primitive's points into the point buffer (room for one more), scaled or not.
KtStatus gather_points(KtBitfield code, KtInt32 count, const KtImagePrimitivePoints *record, bool scale) {
  State &s = *g_state;
  // The extra place is for the closing point that polygon may append, so the starting room of 50
  // takes primitives of up to 49 points. The buffer grows and is not reduced again.
  if (count + 1 > s.point_capacity) {
    if (!s.points.reserve(sizeof(Point) * (size_t(count) + 1))) return kNoMemory;
    s.point_capacity = count + 1;
  }
  auto *p = reinterpret_cast<Point *>(s.points.bytes());
  if (code & KI_IMAGE_PRIM_IMAGE_POINTS) {
    // A null pointer, here or for a single point, ends the primitive as not handled. Nothing has
    // been written for it by then, because the points are gathered completely first.
    if (!record->image) return kNotHandled;
    for (KtInt32 i = 0; i < count; ++i) {
      if (!record->image[i]) return kNotHandled;
      p[i] = {record->image[i][0], record->image[i][1]};
    }
  } else if (code & KI_IMAGE_PRIM_SCREEN_POINTS) {
    // The projection is looked up for each primitive, so screen points are refused as long as no
    // such call-back can be found.
    auto project = ki::callback<ViewScreenToImage>(kViewScreenToImage);
    if (!record->screen || !project) return kNotHandled;
    for (KtInt32 i = 0; i < count; ++i) {
      if (!record->screen[i]) return kNotHandled;
      KtInt32 xy[2];
      if (KI_FAILED(project(record->screen[i], xy))) return kNotHandled;
      p[i] = {xy[0], xy[1]};
    }
  } else {
    return kNotHandled;
  }
  // Polygons are scaled here once; polyline asks for raw points and scales each pair itself, so
  // scaling in both places would apply the factor twice.
  if (scale)
    for (KtInt32 i = 0; i < count; ++i) p[i] = {ks_ps_scaled(s.writer, p[i].x), ks_ps_scaled(s.writer, p[i].y)};
  return 0;
}

KtStatus polygon(KtBitfield code, KtInt32 count, const KtImagePrimitivePoints *record) {
  // An empty polygon is a success that writes nothing.
  if (count <= 0) return 0;
  if (KtStatus st = gather_points(code, count, record, true)) return st;
  Writer &w = g_state->writer;
  auto *p = reinterpret_cast<Point *>(g_state->points.bytes());
  // Closes the ring explicitly: a triangle of 3 distinct points becomes 4, the last equal to the
  // first. The test works on scaled points, so ends that fall on the same unit are not doubled.
  // One or two points are left as they are.
  if (count > 2 && !(p[count - 1] == p[0])) p[count++] = p[0];
  ks_ps_fill_path(w, p, count);
  // The outline goes over the fill, and needs at least three points, counting the closing one.
  if ((code & KI_IMAGE_PRIM_POLYLINE) && count > 2) ks_ps_outline_path(w, p, count);
  return 0;
}

KtStatus polyline(KtBitfield code, KtInt32 count, const KtImagePrimitivePoints *record) {
  if (count <= 1) return 0;
  if (KtStatus st = gather_points(code, count, record, false)) return st;
  Writer &w = g_state->writer;
  const auto *p = reinterpret_cast<const Point *>(g_state->points.bytes());
  // Each segment starts at the point where the one before ended, so the cache joins them into one
  // path: 4 points give 3 segments and a single stroke.
  for (KtInt32 i = 0; i + 1 < count; ++i) {
    const Point a{ks_ps_scaled(w, p[i].x), ks_ps_scaled(w, p[i].y)};
    const Point b{ks_ps_scaled(w, p[i + 1].x), ks_ps_scaled(w, p[i + 1].y)};
    if (KtStatus st = ks_ps_segment(w, a, b)) return st;
  }
  return 0;
}

// The numbers of a circle, ellipse or arc: the first entry of the record's pointers.
const void *primitive_numbers(const KtImagePrimitivePoints *record) {
  // The pointer has no type of its own. Circles read it as three KtInt32 (centre and radius),
  // ellipses as four (centre and two radii), and arcs as six KtFloat (centre, radii and two
  // angles).
  return record->image ? record->image[0] : nullptr;
}

KtStatus image_primitive(KtBitfield flags, KtInt32 count, const KtImagePrimitivePoints *record) {
  if (!record) return kNotHandled;
  Writer &w = g_state->writer;
  // The switch needs the bare selection bits, while the point routines get the full flags because
  // they test there whether the points are image or screen points.
  const KtBitfield code = flags & KI_IMAGE_PRIM_SELECT;
  // The filled forms are told apart by the polygon bit, which lets one case serve both the outline
  // and the filled primitive.
  const bool filled = code & KI_IMAGE_PRIM_POLYGON;
  switch (code) {
    case KI_IMAGE_PRIM_POLYGON:
      ks_ps_flush(w);
      return polygon(flags, count, record);
    case KI_IMAGE_PRIM_POLYGON | KI_IMAGE_PRIM_POLYLINE: return polygon(flags, count, record);
    case KI_IMAGE_PRIM_POLYLINE: return polyline(flags, count, record);
    default: break;
  }
  const void *numbers = primitive_numbers(record);
  switch (code) {
    case KI_IMAGE_PRIM_CIRCLE:
    case KI_IMAGE_PRIM_CIRCLE_FILL: {
      if (!numbers) return kNotHandled;
      const auto *v = static_cast<const KtInt32 *>(numbers);
      ks_ps_circle(w, v[0], v[1], v[2], filled);
      return 0;
    }
    case KI_IMAGE_PRIM_ELLIPSE:
    case KI_IMAGE_PRIM_ELLIPSE_FILL: {
      if (!numbers) return kNotHandled;
      const auto *v = static_cast<const KtInt32 *>(numbers);
      ks_ps_ellipse(w, v[0], v[1], v[2], v[3], filled);
      return 0;
    }
    case KI_IMAGE_PRIM_ARC:
    case KI_IMAGE_PRIM_ARC_FILL:
      if (!numbers) return kNotHandled;
      // The full flags go along because ks_ps_arc tests the pie and chord bits.
      ks_ps_arc(w, static_cast<const KtFloat *>(numbers), filled, flags);
      return 0;
    default: return kNotHandled;
  }
}

KtStatus line_thickness(KtFloat t) {
  Writer &w = g_state->writer;
  ks_ps_flush(w);
  // Zero keeps this width of 1.0 whatever the units. Positive values are scaled, so 2 in
  // millimetres gives about 5.67 points, and negative values or NaN give a quarter of a unit.
  float width = 1.0f;
  if (t > 0)
    width = t * w.scale;
  else if (t < 0 || std::isnan(t))
    width = 0.25f * w.scale;
  ks_ps_line_width(w, width);
  return 0;
}

KtStatus line_pattern(const KtFloat *runs, KtInt32 pairs) {
  Writer &w = g_state->writer;
  if (pairs > 0) {
    if (!runs) return kRefused;
    // The whole pattern is tested before any of it is stored, so a refused one leaves the former
    // pattern in force. The test is on the scaled run, so a scale of zero is refused too.
    for (KtInt32 i = 0; i < 2 * pairs; ++i)
      if (runs[i] * w.scale == 0.0f) {
        diagnose(KI_STATUS_WARNING, kMessageDash);
        return kRefused;
      }
    if (!w.dash.reserve(sizeof(float) * 2 * size_t(pairs))) return kNoMemory;
    auto *v = reinterpret_cast<float *>(w.dash.bytes());
    for (KtInt32 i = 0; i < 2 * pairs; ++i) v[i] = runs[i] * w.scale;
  }
  // Every negative count becomes -1 for a solid line; 0 is kept and switches lines off in
  // ks_ps_dash.
  w.dash_count = pairs < 0 ? -1 : pairs;
  ks_ps_dash(w);
  return 0;
}

KtFunc function(KtNat32 id) {
  switch (id) {
    case KI_CALLBACK_DRIVER_DISPLAY_BEGIN: return ki::as_func(display_begin);
    case KI_CALLBACK_DRIVER_DISPLAY_END: return ki::as_func(display_end);
    case KI_CALLBACK_DRIVER_IMAGE_BEGIN: return ki::as_func(image_begin);
    case KI_CALLBACK_DRIVER_IMAGE_END: return ki::as_func(image_end);
    case KI_CALLBACK_DRIVER_CLEAR: return ki::as_func(clear);
    case KI_CALLBACK_DRIVER_COLOUR_RGB_NAT8: return ki::as_func(colour_nat8);
    case KI_CALLBACK_DRIVER_BG_COLOUR_RGB_NAT8: return ki::as_func(bg_colour_nat8);
    case KI_CALLBACK_DRIVER_COLOUR_RGB_FLOAT: return ki::as_func(colour_float);
    case KI_CALLBACK_DRIVER_BG_COLOUR_RGB_FLOAT: return ki::as_func(bg_colour_float);
    case KI_CALLBACK_DRIVER_SCAN_RGB_NAT8: return ki::as_func(scan_rgb_nat8);
    case KI_CALLBACK_DRIVER_INPUT_TEST: return ki::as_func(input_test);
    case KI_CALLBACK_DRIVER_LINE2: return ki::as_func(line2);
    case KI_CALLBACK_DRIVER_IMAGE_TYPE: return ki::as_func(image_type);
    case KI_CALLBACK_DRIVER_IMAGE_PRIMITIVE: return ki::as_func(image_primitive);
    case KI_CALLBACK_DRIVER_LINE_THICKNESS: return ki::as_func(line_thickness);
    case KI_CALLBACK_DRIVER_LINE_PATTERN: return ki::as_func(line_pattern);
    // A null function marks an id this driver does not serve.
    default: return nullptr;
  }
}

KtStatus call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  return ki::imgfile::answer_callback(function, operation, id, word);
}

/* ---- controls ---------------------------------------------------------------------------------- */

KtStatus set_units(Writer &w, KtInt32 units) {
  switch (units) {
    case kPoints: w.scale = 1.0f; break;
    // PostScript counts 72 units to the inch, so a millimetre is 72 / 25.4 of them and a mil 72 /
    // 1000.
    case kMillimetres: w.scale = 2.8346457f; break;
    case kMils: w.scale = 0.072f; break;
    case kPica: w.scale = 1.00375f; break;
    // Leaves the scale as it stands, so the factor of the former unit holds until set_scale
    // changes it.
    case kUser: break;
    default:
      // An unknown unit is a warning, not an error: points are used and the call still succeeds.
      diagnose(KI_STATUS_WARNING, kMessageUnits);
      w.units = kPoints;
      w.scale = 1.0f;
      return 0;
  }
  w.units = units;
  return 0;
}

KtStatus set_scale(Writer &w, KtFloat scale) {
  // The scale belongs to the chosen unit unless that is kUser, so user units must be selected
  // first. Otherwise the value is dropped with a warning and the status is still 0.
  if (w.units != kUser) {
    diagnose(KI_STATUS_WARNING, kMessageScale);
    return 0;
  }
  w.scale = scale;
  return 0;
}

KtStatus control(bool set, KtNat32 key, _data *value) {
  if (!value || !g_state) return kRefused;
  Writer &w = g_state->writer;
  switch (key) {
    case KI_CONTROL_DRIVER_GAMMA:
      // The comma stores the value and then returns 0. Without it the stored value itself would
      // become the status; the setters below work the same way.
      if (set) return g_state->gamma = value->value.dbl, 0;
      return ki::answer(value, ki::data_double(g_state->gamma));
    case KI_CONTROL_DRIVER_WIDTH:
    case KI_CONTROL_DRIVER_HEIGHT: {
      KtInt32 &side = key == KI_CONTROL_DRIVER_WIDTH ? w.width : w.height;
      // A size set here holds only until the next image_begin, which replaces it with the size of
      // the image.
      if (set) return side = value->value.int32, 0;
      return ki::answer(value, ki::data_int32(side));
    }
    case KI_CONTROL_DRIVER_FILE: return ki::imgfile::file_control(set, w.stream, w.stream, value);
    case KI_CONTROL_DRIVER_XOFFSET:
    case KI_CONTROL_DRIVER_YOFFSET: {
      KtInt32 &offset = key == KI_CONTROL_DRIVER_XOFFSET ? w.x_offset : w.y_offset;
      // The control carries an unsigned value while the writer adds the offset as a signed one, so
      // a negative offset travels as its 32-bit pattern.
      if (set) return offset = static_cast<KtInt32>(value->value.nat32), 0;
      return ki::answer(value, ki::data_nat32(static_cast<KtNat32>(offset)));
    }
    case KI_CONTROL_DRIVER_LOGICAL_UNITS:
      if (set) return set_units(w, value->value.int32);
      return ki::answer(value, ki::imgfile::data_enum(w.units));
    case KI_CONTROL_DRIVER_SCALE:
      if (set) return set_scale(w, value->value.flt);
      return ki::answer(value, ki::data_float(w.scale));
    case KI_CONTROL_PS_ENCAPSULATED:
      if (set) return w.eps = value->value.boolean != 0, 0;
      return ki::answer(value, ki::data_bool(w.eps ? 1 : 0));
    case KI_CONTROL_PS_MODE:
      if (set) return w.greyscale = value->value.int32 == 1, 0;
      return ki::answer(value, ki::imgfile::data_enum(w.greyscale ? 1 : 0));
    case KI_CONTROL_PS_CREATOR:
      if (!set) return ki::answer(value, ki::data_string(w.has_creator ? w.creator.c_str() : nullptr));
      // A copy: the caller's string may go before the next document is written.
      w.has_creator = value->value.string != nullptr;
      w.creator = w.has_creator ? value->value.string : "";
      return 0;
    default: break;
  }
  return ki::imgfile::fact_control(set, {kName, ".ps", kCapability, nullptr}, key, value);
}

/* ---- lifecycle ------------------------------------------------------------------------------------ */

KtStatus initialise() {
  g_display_begun = false;
  // A second call keeps the state and its settings; only the display flag is reset.
  if (g_state) return 0;
  g_state = ki::imgfile::create_state<State>();
  if (!g_state) {
    diagnose(KI_STATUS_ERROR, kMessageFailure, "Memory allocation for internal variables failed");
    return kInitFailed;
  }
  if (!KiDriverCreate(KiEntryDriverPS)) {
    // Without a driver nothing would use the state, so it is given back before the failure is
    // reported.
    ki::imgfile::destroy_state(g_state);
    diagnose(KI_STATUS_ERROR, kMessageFailure, "Driver creation failed");
    return kInitFailed;
  }
  if (!g_state->points.reserve(sizeof(Point) * kPointBufferStart)) return kInitFailed;
  g_state->point_capacity = kPointBufferStart;
  return 0;
}

KtStatus terminate() {
  if (!g_state) return 0;
  // The driver goes first, while the state that its call-backs read still exists.
  if (_KtDriver *d = KiDriverFindFromName(kName)) KiDriverDestroy(d);
  ki::imgfile::destroy_state(g_state);
  g_display_begun = false;
  return 0;
}

constexpr ki::ModuleInfo kInfo = {
    .number = kModule,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = initialise,
    .terminate = terminate,
    .control_set = ki::imgfile::control_set<control>,
    .control_get = ki::imgfile::control_get<control>,
    .callback = call_back,
    .build_time = kBuildTime,
};

}  // namespace
}  // namespace ps

KI_API KtStatus KiEntryDriverPS(KtNat32 query, _data *answer) { return ki::answer_entry(ps::kInfo, query, answer); }
