// The PostScript document: header, pixel rows, paths and trailer, written as text
// to the driver's stream.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ki_kernel.h"
#include "ps_internal.h"

namespace ps {
namespace {

// Formats the document and keeps the polyline that is still being gathered. Between start and end
// the open flag is set; outside that span, pen settings are only stored and the next header writes
// them. Segments collect in a cache until one does not join or ks_ps_flush is called, and they are
// stroked with the pen current at that moment, so each change of pen has to flush first. Vector
// coordinates pass through one placement rule that differs between EPS and page output. Each gsave
// written to the document needs its grestore, and these pairs are spread over several functions.
constexpr KtInt32 kCacheStep = 500;   // points the pending-line cache grows by
// Gives lines of 82 digits. The breaks may fall anywhere, even inside a pixel, because
// readhexstring skips characters that are not hexadecimal digits.
constexpr int kValuesPerLine = 41;    // hexadecimal values on one data line

// Only reports the trouble. The functions that start and end a document return no status, so this
// is how their write errors become known.
void diagnose_stream(const char *what) {
  KiDiagnosticBegin(KI_STATUS_ERROR, kMessageFailure, kModule);
  KiDiagnosticString(what);
  KiDiagnosticEnd();
}

// A comment's text on one line: line breaks become blanks.
std::string one_line(const std::string &text) {
  std::string s = text;
  // A PostScript comment ends at the line break, so the rest of a two-line title would otherwise
  // be read as program text.
  std::replace_if(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return s;
}

// The body of a PostScript string: backslashes and parentheses escaped.
std::string string_body(const std::string &text) {
  std::string s;
  for (char c : text) {
    // An unmatched parenthesis would end the string early or leave it open. The title f(x) is
    // written with a backslash before each of its two parentheses.
    if (c == '\\' || c == '(' || c == ')') s += '\\';
    s += c;
  }
  return s;
}

void write_comments(Writer &w, FILE *f) {
  // Begins with a blank because it continues the first header line, which the caller leaves
  // without a line break.
  std::fprintf(f, " EPSF-3.0\n");
  std::fprintf(f, "%%%%BoundingBox: 0 0 %d %d\n", w.width, w.height);
  const char *user = std::getenv("USER");
  if (w.has_creator)
    std::fprintf(f, "%%%%Creator: %s\n", one_line(w.creator).c_str());
  else if (user)
    std::fprintf(f, "%%%%Creator: %s\n", one_line(user).c_str());
  else
    std::fprintf(f, "%%%%Creator: (Unknown)\n");
  if (w.has_title)
    std::fprintf(f, "%%%%Title: %s\n", one_line(w.title).c_str());
  else
    std::fprintf(f, "%%%%Title: (No title)\n");
  std::fprintf(f, "%%%%EndComments\n");
}

void write_procedures(FILE *f) {
  // The gsave here is undone by the last grestore of ks_ps_end_document. The procedure l finds two
  // points on the stack and moveto takes the upper one, so the line runs from the second point to
  // the first.
  std::fputs("%%EndProlog\n%%Page: 1 1\ngsave\n/mt { moveto } def\n/lt { lineto } def\n/np { newpath } def\n"
             "/st { stroke } def\n/cp { closepath } def\n/l { newpath moveto lineto stroke } def\n",
             f);
}

void write_page_box(const Writer &w, FILE *f) {
  // pathbbox leaves four numbers on the stack. Each is copied by its index and stored under a
  // name, and the four are popped at the end. The path from clippath stays current, so the fill
  // below paints the whole page.
  std::fputs("% Get the clippath of the page\nclippath pathbbox\n\n3 index /LLx exch def\n\n"
             "2 index /LLy exch def\n\n1 index /URx exch def\n\n0 index /URy exch def\n\npop pop pop pop\n\n",
             f);
  std::fprintf(f, "%% Set the background colour\n%f %f %f setrgbcolor\nfill\n\n", w.background[0],
               w.background[1], w.background[2]);
  std::fprintf(f, "%% Set the foreground colour\n%f %f %f setrgbcolor\n\n", w.colour[0], w.colour[1], w.colour[2]);
}

// Fits the image onto a landscape page without margins.
void write_page_fit(const Writer &w, FILE *f) {
  const double margin = 0.0;
  // The longer side of the page becomes the width. On a 612 by 792 page, width is 792, height 612
  // and the ratio 0.773. An image of 640 by 480 has 0.75, which is below it, so the width decides:
  // the factor is 792 / 640 = 1.2375, and the 594 units of height fit into 612.
  std::fputs("% Scale image to fit the default pagesize\n% Work out the dimensions of the page\n"
             "LLy URy sub abs /y_dim exch def\nLLx URx sub abs /x_dim exch def\n\n"
             "% Get width and height of a landscape page\n% Subtracting a margin on all sides\nx_dim y_dim ge\n",
             f);
  std::fprintf(f, "{ /width x_dim %g sub def /height y_dim %g sub def }\n", margin, margin);
  std::fprintf(f, "{ /width y_dim %g sub def /height x_dim %g sub def }\n", margin, margin);
  std::fputs("ifelse\n\n% Get the aspect ratio of a landscape page\n/aspect_ratio height width div def\n\n"
             "% Get the scaling factor to fit image\n",
             f);
  std::fprintf(f, "%f %f div aspect_ratio ge\n", double(w.height), double(w.width));
  std::fprintf(f, "{ /hsf height %g div def /wsf hsf def }\n", double(w.height));
  std::fprintf(f, "{ /hsf width %g div def /wsf hsf def } ifelse\n", double(w.width));
  // The rotation stands outside the gsave, so the grestore at the document's end drops the shift
  // and the scale but keeps the landscape direction for the title.
  std::fputs("90 rotate\ngsave\n", f);
  std::fprintf(f, "LLy %g add height LLx add %g add neg translate\n", margin, margin);
  // The page is scaled by wsf, so dividing by it keeps the pen width in points whatever the size
  // of the image. Dashes and later width changes do the same.
  std::fprintf(f, "wsf hsf scale\n%3.4g wsf div setlinewidth\n", double(w.line_width));
}

void write_dash(const Writer &w, FILE *f) {
  if (w.dash_count < 0) {
    std::fputs("[]0 setdash\n", f);
    return;
  }
  const auto *v = reinterpret_cast<const float *>(w.dash.bytes());
  const KtInt32 n = 2 * w.dash_count;
  // setdash repeats its array in turns of on and off, so a pattern of equal runs needs just one
  // number: [3] draws the same as [3 3].
  const bool equal = std::all_of(v, v + n, [&](float x) { return x == v[0]; });
  const char *one = w.eps ? "%3.4g " : "%3.4g wsf div ";
  std::fputs("[ ", f);
  for (KtInt32 i = 0; i < (equal ? 1 : n); ++i) std::fprintf(f, one, double(v[i]));
  std::fputs("]0 setdash\n", f);
}

void write_points(const Writer &w, const Point *points, KtInt32 count) {
  FILE *f = w.out();
  for (KtInt32 i = 0; i < count; ++i) {
    const Point p = ks_ps_place(w, points[i]);
    // No newpath is written, so the current path must be empty here; fill and stroke leave it
    // empty.
    std::fprintf(f, i == 0 ? "%d %d mt\n" : "%d %d lt\n", p.x, p.y);
  }
}

Point *cache_points(const Writer &w) { return reinterpret_cast<Point *>(w.cache.bytes()); }

void fill_or_stroke(FILE *f, bool filled) { std::fputs(filled ? "fill\n\n" : "stroke\n\n", f); }

// A primitive's centre, scaled and placed like every vector coordinate.
void place_centre(const Writer &w, double cx, double cy, double *x, double *y) {
  // Centres keep their fraction, unlike points from ks_ps_scaled: at scale 2.8346457 a centre of
  // 10 lands on 28.346, not on 28.
  cx *= w.scale;
  cy *= w.scale;
  *x = w.eps ? cx + w.x_offset : (w.width - cx) + w.x_offset;
  *y = w.eps ? (w.height - cy) + w.y_offset : cy + w.y_offset;
}

// The unit circle's frame at the centre; the radii carry the same turn-over as the
// coordinates, so that arcs sweep as they do in the image.
void write_unit_frame(const Writer &w, double cx, double cy, double rx, double ry) {
  FILE *f = w.out();
  double x, y;
  place_centre(w, cx, cy, &x, &y);
  rx *= w.scale;
  ry *= w.scale;
  // The path is emptied before the gsave, so the matching grestore brings back an empty path. The
  // matrix is saved before the frame is scaled, so that the callers can set it again before they
  // stroke.
  std::fputs("np\n/cmtx matrix currentmatrix def\ngsave\n", f);
  std::fprintf(f, "%f %f translate\n", x, y);
  // One radius is negative, the one along the axis that the placement turns over. In EPS an arc
  // from 0 to 90 degrees therefore runs downwards, as it does in image rows.
  std::fprintf(f, "%f %f scale\n", w.eps ? rx : -rx, w.eps ? -ry : ry);
}

}  // namespace

Point ks_ps_place(const Writer &w, Point p) {
  // With height 480 and no offsets, the image point (10, 20) goes to (10, 460) in EPS. On a page
  // of width 640 it goes to (630, 20).
  if (w.eps) return {p.x + w.x_offset, (w.height - p.y) + w.y_offset};
  return {(w.width - p.x) + w.x_offset, p.y + w.y_offset};
}

KtInt32 ks_ps_scaled(const Writer &w, KtInt32 v) { return static_cast<KtInt32>(static_cast<float>(v) * w.scale); }

void ks_ps_start_document(Writer &w) {
  FILE *f = w.out();
  w.open = true;
  std::fputs("%!PS-Adobe-3.0", f);
  if (w.eps)
    write_comments(w, f);
  else
    std::fputs("\n", f);
  if (!w.eps && w.has_title) std::fputs("%%DocumentFonts: AvantGarde-Demi\n", f);
  write_procedures(f);
  write_page_box(w, f);
  if (w.eps)
    std::fprintf(f, "%3.4g setlinewidth\n", double(w.line_width));
  else
    write_page_fit(w, f);
  // The pen width and dash are part of every header, because changes made while no document was
  // open were only stored.
  std::fputs("0 setlinejoin\n", f);
  write_dash(w, f);
  std::fputs("np\n", f);
  // The picture's definition waits for the first row, so a document of lines alone contains none.
  w.procedure_pending = true;
  if (std::ferror(f)) diagnose_stream("Error writing start of Postscript file");
}

void ks_ps_end_document(Writer &w) {
  FILE *f = w.out();
  // Must come before the grestore, as the pending segments still need the image's scale and pen.
  ks_ps_flush(w);
  if (!w.eps) {
    // Ends the fitted frame, so the title's font size and position below are in points.
    std::fputs("grestore\n", f);
    if (w.has_title) {
      std::fputs("/AvantGarde-Demi findfont 17 scalefont setfont\n0.3 setlinewidth\nnewpath\n", f);
      std::fprintf(f, "LLy 5 add %g add URx neg 5 add %g add moveto\n", 0.0, 0.0);
      // The letters become a path. Filling would consume it, so it is saved first, filled white,
      // then restored and stroked as an outline.
      std::fprintf(f, "( %s ) true charpath gsave\n", string_body(w.title).c_str());
      std::fputs("1 setgray fill\ngrestore stroke\n", f);
    }
  }
  std::fputs("grestore\nshowpage\n%%Trailer\n", f);
  // Without the flush, a failure on text still in the buffer would not show in the test that
  // follows.
  std::fflush(f);
  if (std::ferror(f)) diagnose_stream("Error writing end of Postscript file");
  w.open = false;
}

namespace {

void write_procedure(Writer &w, FILE *f) {
  const KtInt32 W = w.width, H = w.height;
  // One row of grey values, or a third of a colour row; the image operator calls the procedure
  // again until it has all its data.
  std::fprintf(f, "/picstr %d string def\n", W);
  if (w.greyscale) {
    // The matrix maps the first row to the top of the unit square, and the scale below makes one
    // pixel one unit.
    std::fprintf(f, "/grey_image { %d %d 8 [ %d 0 0 %d 0 %d ] ", W, H, W, -H, H);
    std::fputs("{ currentfile picstr readhexstring pop } image } def\n", f);
  } else {
    std::fprintf(f, "/colour_image { %d %d 8 [ %d 0 0 %d 0 %d] ", W, H, W, -H, H);
    std::fputs("{ currentfile picstr readhexstring pop }\nfalse 3 colorimage } def\n", f);
  }
  // This gsave is closed by ks_ps_write_row when it has counted the last row.
  std::fprintf(f, "gsave\n%d %d scale\n%s", W, H, w.greyscale ? "grey_image\n" : "colour_image\n");
  w.procedure_pending = false;
}

// One value moved by the dither: up one, down one or kept, by the draw's low bits.
int dithered(Dither &d, int v) {
  // Of the four cases one goes up, one down and two keep the value: 128 becomes 129, 127 or stays.
  // The ends are held, so 255 does not pass 255 and 0 stays 0.
  switch (d.draw() & 3u) {
    case 3: return std::min(v + 1, 255);
    case 0: return v > 0 ? v - 1 : 0;
    default: return v;
  }
}

}  // namespace

KtStatus ks_ps_write_row(Writer &w, const KtNat8 *rgb) {
  static constexpr char kHex[] = "0123456789abcdef";
  FILE *f = w.out();
  if (w.procedure_pending) write_procedure(w, f);
  const size_t values = w.greyscale ? size_t(w.width) : 3 * size_t(w.width);
  std::string &line = w.row_text;
  // Two digits a value, one break for each full line and one at the end: 640 colour pixels are
  // 1920 values and need 3840 + 46 + 1 characters. The loop writes without any check, so this
  // count has to match its breaks.
  line.resize(values * 2 + values / kValuesPerLine + 1);
  char *q = line.data();
  int on_line = 0;
  for (size_t i = 0; i < values; ++i) {
    int v;
    if (w.greyscale) {
      // The mean of the three components, rounded down. The row holds three bytes a pixel in this
      // mode too.
      v = (rgb[3 * i] + rgb[3 * i + 1] + rgb[3 * i + 2]) / 3;
      // Full white is kept and takes no draw, so white areas stay even.
      if (v <= 254) v = dithered(w.dither, v);
    } else {
      v = dithered(w.dither, rgb[i]);
    }
    *q++ = kHex[v >> 4];
    *q++ = kHex[v & 15];
    if (++on_line == kValuesPerLine) {
      *q++ = '\n';
      on_line = 0;
    }
  }
  *q++ = '\n';
  line.resize(size_t(q - line.data()));
  std::fwrite(line.data(), 1, line.size(), f);
  if (++w.rows == w.height) {
    std::fputs("grestore\n", f);
    w.rows = 0;
  }
  // The error flag stays set and output is buffered, so the failure may stem from an earlier row.
  return std::ferror(f) ? kWriteFailed : 0;
}

KtStatus ks_ps_make_cache(Writer &w) {
  if (w.cache_points > 0) return 0;
  // Room for 501 points is room for 500 joined segments.
  if (!w.cache.reserve(sizeof(Point) * (kCacheStep + 1))) return kNoMemory;
  w.cache_points = kCacheStep + 1;
  return 0;
}

KtStatus ks_ps_segment(Writer &w, Point from, Point to) {
  // With lines switched off segments are dropped, and that counts as success.
  if (!w.lines_on) return 0;
  if (KtStatus s = ks_ps_make_cache(w)) return s;
  // Only the last pending end point is compared, so a segment given in the opposite direction
  // starts a new polyline.
  const bool joins = w.segments > 0 && cache_points(w)[w.segments] == from;
  if (!joins) ks_ps_flush(w);
  // Room for the new end point (and the start of a new polyline).
  if (w.segments + 2 > w.cache_points) {
    if (!w.cache.reserve(sizeof(Point) * size_t(w.cache_points + kCacheStep))) return kNoMemory;
    w.cache_points += kCacheStep;
  }
  // Taken after the growth, which may have moved the block.
  Point *p = cache_points(w);
  if (!joins) p[0] = from;
  p[++w.segments] = to;
  return 0;
}

void ks_ps_flush(Writer &w) {
  const KtInt32 n = w.segments + 1;
  // Reset before any return, so pending segments are dropped when lines are off.
  w.segments = 0;
  if (n < 2 || !w.lines_on) return;
  FILE *f = w.out();
  const Point *p = cache_points(w);
  if (n == 2) {
    const Point a = ks_ps_place(w, p[0]), b = ks_ps_place(w, p[1]);
    std::fprintf(f, "%d %d %d %d l\n", a.x, a.y, b.x, b.y);
    return;
  }
  // A polyline that returns to its start is written without the repeated point and closed with cp,
  // which joins the corner instead of leaving two line ends: 4 points with equal ends give 3 and a
  // cp.
  const bool closed = p[n - 1] == p[0];
  write_points(w, p, closed ? n - 1 : n);
  std::fputs(closed ? "cp\nst\n" : "st\n", f);
}

void ks_ps_fill_path(Writer &w, const Point *points, KtInt32 count) {
  write_points(w, points, count);
  std::fputs("fill\n", w.out());
}

void ks_ps_outline_path(Writer &w, const Point *points, KtInt32 count) {
  // Switching lines off suppresses the outline but not the fill.
  if (!w.lines_on) return;
  write_points(w, points, count);
  std::fputs("cp\nst\n", w.out());
}

void ks_ps_clear(Writer &w) {
  // Before a document is open there is nothing to paint; the header's page box uses the stored
  // background.
  if (!w.open) return;
  std::fprintf(w.out(),
               "%% Get the clippath of the page\nclippath pathbbox\n%% Set the background colour\n"
               "%f %f %f setrgbcolor\nfill\n\n",
               w.background[0], w.background[1], w.background[2]);
}

void ks_ps_pen_colour(Writer &w) {
  if (!w.open) return;
  std::fprintf(w.out(), "%% Set the foreground colour\n%f %f %f setrgbcolor\nnp\n\n", w.colour[0], w.colour[1],
               w.colour[2]);
}

void ks_ps_line_width(Writer &w, float width) {
  ks_ps_flush(w);
  w.line_width = width;
  if (w.open) std::fprintf(w.out(), w.eps ? "%g setlinewidth\n" : "%g wsf div setlinewidth\n", double(width));
}

void ks_ps_dash(Writer &w) {
  // Must run before lines_on changes, so that segments drawn under the former setting are still
  // written.
  ks_ps_flush(w);
  w.lines_on = w.dash_count != 0;
  if (w.dash_count != 0 && w.open) write_dash(w, w.out());
}

void ks_ps_circle(Writer &w, KtInt32 cx, KtInt32 cy, KtInt32 r, bool filled) {
  FILE *f = w.out();
  double x, y;
  place_centre(w, cx, cy, &x, &y);
  std::fputs("% output driver primitive circle.\n", f);
  // A full circle looks the same when an axis is turned over, so it needs no unit frame.
  std::fprintf(f, "np\n%f %f %f 0.0 360.0 arc\n", x, y, double(r) * w.scale);
  fill_or_stroke(f, filled);
}

void ks_ps_ellipse(Writer &w, KtInt32 cx, KtInt32 cy, KtInt32 rx, KtInt32 ry, bool filled) {
  FILE *f = w.out();
  std::fputs("% output driver primtive Ellipse.\n", f);
  write_unit_frame(w, cx, cy, rx, ry);
  // The old matrix returns after the path is built and before it is stroked; otherwise the pen
  // would be stretched by the two radii.
  std::fputs("0 0 1 0 360 arc\ncmtx setmatrix\n", f);
  fill_or_stroke(f, filled);
  std::fputs("grestore\n", f);
}

void ks_ps_arc(Writer &w, const KtFloat *v, bool filled, KtBitfield code) {
  FILE *f = w.out();
  std::fputs("% output driver primtive arc.\n", f);
  write_unit_frame(w, v[0], v[1], v[2], v[3]);
  // arc draws a line from the current point to its own start, so the move to the centre gives the
  // first edge of the pie. The fill closes the other one.
  if (filled && (code & KI_IMAGE_PRIM_ARC_PIE)) std::fputs("0 0 moveto\nclosepath\n", f);
  std::fprintf(f, "0 0 1 %f %f arc\n", double(v[4]), double(v[5]));
  std::fputs("cmtx setmatrix\n", f);
  // The chord also applies to an arc that is not filled, where it is stroked with the curve.
  if (code & KI_IMAGE_PRIM_ARC_CHORD) std::fputs("closepath\n", f);
  fill_or_stroke(f, filled);
  std::fputs("grestore\n", f);
}

}  // namespace ps
