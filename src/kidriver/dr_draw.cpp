// Drawing of the in-memory driver: points, Bresenham lines, polylines, convex
// polygons filled by scan conversion, midpoint circles and ellipses (outlined and
// filled) and elliptic arcs, all in integer arithmetic straight into the image rows.

#include <algorithm>
#include <cmath>

#include "dr_internal.h"

namespace {

using namespace dr;

// Radii beyond this draw nothing: the recurrences would leave 64-bit integers.
constexpr int64_t kMaxRadius = int64_t{1} << 20;

KtInt32 to_int32(int64_t v) { return static_cast<KtInt32>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A block of `count` items of `size` bytes from the kernel's allocator, or null.
void *allocate(size_t count, size_t size) {
  if (count == 0) count = 1;
  if (count > 0xFFFFFFFFu / size) return nullptr;
  return KiAllocate(static_cast<KtNat32>(count * size));
}

struct Free {
  void *p;
  ~Free() { KiDeallocate(p); }
};

// The turn at b of the path a, b, c: positive clockwise on the screen.
__int128 turn(int64_t ax, int64_t ay, int64_t bx, int64_t by, int64_t cx, int64_t cy) {
  return static_cast<__int128>(bx - ax) * (cy - by) - static_cast<__int128>(by - ay) * (cx - bx);
}

DrState *state() { return ks_id_state(); }

// The current level with a usable image, and the pen of its drawing colour.
struct Target {
  DrState *s = nullptr;
  DrMemLevel *l = nullptr;
  DrCanvas c{};
  DrPen pen{};
  KtStatus status = 0;  // non-zero: nothing can be drawn

  Target() {
    s = state();
    if (!s) {
      status = KI_COND_NOT_INIT;
      return;
    }
    l = s->mem_level;
    if (!l) {
      status = kFail;
      return;
    }
    if (l->image) KiImageDataDecode(l->image);
    status = ks_id_mem_canvas(l, &c);
  }
  // The pen: 0x102 for a format that takes no colours at the image's depth.
  KtStatus pick_pen() {
    ks_id_mem_refresh_index(s, l);
    return ks_id_mem_pen(c, l->colour, l->colour_index, &pen) ? 0 : kNotAvailable;
  }
  bool drawable() const { return c.bytes != 0; }
  void put(int64_t x, int64_t y) const {
    if (ks_id_mem_inside(c, x, y)) ks_id_mem_put(c, pen, static_cast<KtInt32>(x), static_cast<KtInt32>(y));
  }
  // The span rule: [left, right) of row y, cut to the window (whose last column a
  // cut span never reaches).
  void span(int64_t y, int64_t left, int64_t right) const {
    if (right < c.xmin || left > c.xmax || y < c.ymin || y > c.ymax || right < left) return;
    left = std::max<int64_t>(left, c.xmin);
    right = std::min<int64_t>(right, c.xmax);
    ks_id_mem_fill(c, pen, static_cast<KtInt32>(y), static_cast<KtInt32>(left), static_cast<KtInt32>(right));
  }
  KtStatus report(int64_t x0, int64_t y0, int64_t x1, int64_t y1) const {
    return ks_id_mem_report(s, l, c, to_int32(std::min(x0, x1)), to_int32(std::max(x0, x1)),
                            to_int32(std::min(y0, y1)), to_int32(std::max(y0, y1)));
  }
};

/* ---- lines -------------------------------------------------------------------------------------- */

// Bresenham from (x0, y0) to (x1, y1), both ends written; a tie moves the minor
// coordinate. `Checked` tests every pixel against the window.
template <bool Checked> void bresenham(const Target &t, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  const int64_t ax = 2 * std::abs(x1 - x0), ay = 2 * std::abs(y1 - y0);
  const int64_t sx = x1 > x0 ? 1 : (x1 < x0 ? -1 : 0), sy = y1 > y0 ? 1 : (y1 < y0 ? -1 : 0);
  auto write = [&](int64_t x, int64_t y) {
    if constexpr (Checked)
      t.put(x, y);
    else
      ks_id_mem_put(t.c, t.pen, static_cast<KtInt32>(x), static_cast<KtInt32>(y));
  };
  int64_t x = x0, y = y0;
  write(x, y);
  if (ay < ax) {
    int64_t d = ay - (ax >> 1);
    while (x != x1) {
      x += sx;
      if (d < 0) {
        d += ay;
      } else {
        y += sy;
        d += ay - ax;
      }
      write(x, y);
    }
  } else {
    int64_t d = ax - (ay >> 1);
    while (y != y1) {
      y += sy;
      if (d < 0) {
        d += ax;
      } else {
        x += sx;
        d += ax - ay;
      }
      write(x, y);
    }
  }
}

KtStatus line(const KtInt32 *from, const KtInt32 *to) {
  Target t;
  if (t.status) return t.status;
  if (!from || !to) return kBad;
  if (KtStatus p = t.pick_pen()) return p;
  if (!t.drawable()) return 0;
  KtInt32 a[2] = {to_int32(int64_t{from[0]} - t.l->bias_x), to_int32(int64_t{from[1]} - t.l->bias_y)};
  KtInt32 b[2] = {to_int32(int64_t{to[0]} - t.l->bias_x), to_int32(int64_t{to[1]} - t.l->bias_y)};
  const KtInt32 ua[2] = {a[0], a[1]}, ub[2] = {b[0], b[1]};
  if (!KiDriverLineClip(a, b)) return 0;
  KtStatus st = t.report(ua[0], ua[1], ub[0], ub[1]);
  // Clipping rounds its cuts: ends a pixel outside the window are drawn checked.
  if (ks_id_mem_inside(t.c, a[0], a[1]) && ks_id_mem_inside(t.c, b[0], b[1]))
    bresenham<false>(t, a[0], a[1], b[0], b[1]);
  else
    bresenham<true>(t, a[0], a[1], b[0], b[1]);
  return st;
}

KtStatus point(const KtInt32 *p) {
  Target t;
  if (t.status) return t.status;
  if (!p) return kBad;
  const int64_t x = int64_t{p[0]} - t.l->bias_x, y = int64_t{p[1]} - t.l->bias_y;
  KtStatus st = t.report(x, y, x, y);
  if (KtStatus pen = t.pick_pen()) return st | pen;
  if (t.drawable()) t.put(x, y);
  return st;
}

/* ---- polylines and polygons ------------------------------------------------------------------------ */

// A vertex of a polygon or polyline: the first word's pairs, or with flag 0x4 the
// screen points projected to image pixels.
KtStatus vertex(KtBitfield code, const KtImagePrimitivePoints *data, KtInt32 i, int64_t *x, int64_t *y) {
  if (code & KI_IMAGE_PRIM_SCREEN_POINTS) {
    if (!data->screen || !data->screen[i]) return kBad;
    auto project = ki::callback<ViewScreenToImage>(kViewScreenToImage);
    if (!project) return kNotAvailable;
    KtInt32 image[2] = {0, 0};
    const KtStatus st = project(data->screen[i], image);
    if (KI_FAILED(st)) return st;
    *x = image[0];
    *y = image[1];
    return 0;
  }
  const auto *pairs = static_cast<const KtInt32 *>(data->values);
  if (!pairs) return kBad;
  *x = pairs[2 * i];
  *y = pairs[2 * i + 1];
  return 0;
}

KtStatus polyline(KtBitfield code, KtInt32 count, const KtImagePrimitivePoints *data) {
  if (code & KI_IMAGE_PRIM_UNSUPPORTED) return kNotAvailable;
  if (count < 2) return kBadArg;
  if (!data) return kBad;
  KtStatus st = 0;
  int64_t px = 0, py = 0;
  for (KtInt32 i = 0; i < count; ++i) {
    int64_t x, y;
    const KtStatus v = vertex(code, data, i, &x, &y);
    if (KI_FAILED(v)) return st | v;
    if (i > 0) {
      const KtInt32 a[2] = {static_cast<KtInt32>(px), static_cast<KtInt32>(py)};
      const KtInt32 b[2] = {static_cast<KtInt32>(x), static_cast<KtInt32>(y)};
      st |= line(a, b);
    }
    px = x;
    py = y;
  }
  return st;
}

// One edge of a chain: dy - skip values, one per row from y0 + skip, stored as the
// left or right end of those rows. Rows above the kept ones are passed over in one
// step: a vertex far outside the window costs no more than one inside it.
void scan_edge(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t *ends, int64_t first_row, int64_t rows,
               KtInt32 skip) {
  const int64_t dy = y1 - y0;
  if (dy <= 0) return;  // a horizontal (or rising) edge adds no row
  const int64_t dx = x1 - x0, s = dx > 0 ? 1 : -1, a = std::abs(dx);
  y1 = std::min(y1, first_row + rows);  // rows below the kept ones are not needed
  // Steps from the edge's top to its first kept row.
  const int64_t steps = std::max<int64_t>(skip, first_row - y0);
  int64_t y = y0 + steps;
  if (y >= y1) return;
  // The x of the edge after k steps of the error-term walk below: whole steps of
  // a / dy each, and a step more each time the error term, starting at e0 and
  // growing by a % dy, passes 0; the error term is left in *e.
  const int64_t q = a / dy, r = a % dy, e0 = dx < 0 ? 1 - dy : 0;
  auto after = [&](int64_t k, int64_t *e) {
    const __int128 grown = static_cast<__int128>(e0) + static_cast<__int128>(k) * r;
    const __int128 extra = grown > 0 ? (grown + dy - 1) / dy : 0;
    *e = static_cast<int64_t>(grown - extra * dy);
    return x0 + s * static_cast<int64_t>(static_cast<__int128>(k) * q + extra);
  };
  int64_t e, x = after(steps, &e);
  int64_t *out = ends + (y - first_row);
  for (; y < y1; ++y) {
    *out++ = x;
    x += s * q;
    e += r;
    if (e > 0) {
      x += s;
      e -= dy;
    }
  }
}

// A convex polygon whose vertices turn clockwise on the screen, filled row by row;
// its bottom row and the column of its rightmost vertex stay unpainted.
KtStatus polygon(const Target &t, KtBitfield code, KtInt32 count, const KtImagePrimitivePoints *data) {
  if (code & KI_IMAGE_PRIM_UNSUPPORTED) return kNotAvailable;
  if (count < 2) return kBadArg;
  if (!data) return kBad;
  const size_t n = static_cast<size_t>(count);
  auto *v = static_cast<int64_t *>(allocate(n, 2 * sizeof(int64_t)));
  if (!v) return KI_COND_NO_MEMORY;
  Free hold{v};
  // The orientation is tested on the integer vertices when there are any.
  const bool integers = data->values != nullptr;
  for (KtInt32 i = 0; i < count; ++i) {
    const KtStatus st = vertex(integers ? (code & ~KI_IMAGE_PRIM_SCREEN_POINTS) : code, data, i, &v[2 * i], &v[2 * i + 1]);
    if (KI_FAILED(st)) return st;
  }
  auto X = [&](size_t i) { return v[2 * (i % n)]; };
  auto Y = [&](size_t i) { return v[2 * (i % n) + 1]; };
  for (size_t i = 0; i < n; ++i) {
    const size_t p = (i + n - 1) % n, nx = (i + 1) % n;
    if (turn(X(p), Y(p), X(i), Y(i), X(nx), Y(nx)) < 0) return kFail;
  }
  if (integers && (code & KI_IMAGE_PRIM_SCREEN_POINTS))
    for (KtInt32 i = 0; i < count; ++i) {
      const KtStatus st = vertex(code, data, i, &v[2 * i], &v[2 * i + 1]);
      if (KI_FAILED(st)) return st;
    }

  size_t top = 0, bottom = 0;
  for (size_t i = 1; i < n; ++i) {
    if (Y(i) < Y(top)) top = i;
    if (Y(i) > Y(bottom)) bottom = i;
  }
  const int64_t ymin = Y(top), ymax = Y(bottom);
  if (ymin == ymax) return kFail;
  // The run of vertices at the top that holds the first top vertex.
  size_t forward = top, backward = top;
  for (size_t k = 0; k + 1 < n && Y(forward + 1) == ymin; ++k) forward = (forward + 1) % n;
  for (size_t k = 0; k + 1 < n && Y(backward + n - 1) == ymin; ++k) backward = (backward + n - 1) % n;
  const bool flat = X(forward) != X(backward);
  bool left_forward;
  if (flat) {
    left_forward = X(forward) < X(backward);
  } else {
    const size_t next = (forward + 1) % n, prev = (backward + n - 1) % n;
    left_forward = static_cast<__int128>(X(next) - X(top)) * (Y(prev) - Y(top)) -
                       static_cast<__int128>(Y(next) - Y(top)) * (X(prev) - X(top)) <
                   0;
  }
  const int64_t first_row = flat ? ymin : ymin + 1;
  const int64_t rows = ymax - first_row;  // row ymax is never filled
  if (rows <= 0) return kFail;
  // Rows outside the window are never painted: only those inside are kept.
  const int64_t lo = std::max<int64_t>(first_row, t.c.ymin), hi = std::min<int64_t>(ymax - 1, t.c.ymax);
  const int64_t kept = hi >= lo ? hi - lo + 1 : 0;
  auto *ends = static_cast<int64_t *>(allocate(static_cast<size_t>(kept), 2 * sizeof(int64_t)));
  if (!ends) return KI_COND_NO_MEMORY;
  Free hold_ends{ends};
  int64_t *left = ends, *right = ends + kept;
  for (int64_t r = 0; r < kept; ++r) {
    left[r] = INT64_MAX;  // rows no edge reaches stay empty
    right[r] = INT64_MIN;
  }
  auto chain = [&](size_t start, bool forwards, int64_t *out) {
    size_t i = start;
    KtInt32 skip = flat ? 0 : 1;
    for (size_t k = 0; k < n && i != bottom; ++k) {
      const size_t j = forwards ? (i + 1) % n : (i + n - 1) % n;
      scan_edge(X(i), Y(i), X(j), Y(j), out, lo, kept, skip);
      if (Y(j) > Y(i)) skip = 0;
      i = j;
    }
  };
  chain(left_forward ? forward : backward, left_forward, left);
  chain(left_forward ? backward : forward, !left_forward, right);
  for (int64_t r = 0; r < kept; ++r) t.span(lo + r, left[r], right[r]);
  return 0;
}

/* ---- circles and ellipses ---------------------------------------------------------------------------- */

bool radius_ok(int64_t r) { return r >= -kMaxRadius && r <= kMaxRadius; }

void circle(const Target &t, int64_t cx, int64_t cy, int64_t r) {
  t.put(cx, cy + r);
  t.put(cx, cy - r);
  t.put(cx + r, cy);
  t.put(cx - r, cy);
  if (r < 1) return;
  int64_t x = 0, y = r, d = 3 - 2 * r;
  do {
    if (d < 0) {
      d += 4 * x + 6;
    } else {
      d += 4 * (x - y) + 10;
      --y;
    }
    ++x;
    for (int64_t sx : {-1, 1})
      for (int64_t sy : {-1, 1}) {
        t.put(cx + sx * x, cy + sy * y);
        t.put(cx + sx * y, cy + sy * x);
      }
  } while (x < y);
}

void circle_fill(const Target &t, int64_t cx, int64_t cy, int64_t r) {
  t.span(cy, cx - r, cx + r);
  if (r < 1) return;
  int64_t x = 0, y = r, d = 3 - 2 * r;
  do {
    if (d < 0) {
      d += 4 * x + 6;
    } else {
      d += 4 * (x - y) + 10;
      --y;
    }
    ++x;
    t.span(cy + y, cx - x, cx + x);
    t.span(cy - y, cx - x, cx + x);
    t.span(cy + x, cx - y, cx + y);
    t.span(cy - x, cx - y, cx + y);
  } while (x < y);
}

void four(const Target &t, int64_t cx, int64_t cy, int64_t x, int64_t y) {
  t.put(cx + x, cy + y);
  t.put(cx - x, cy + y);
  t.put(cx + x, cy - y);
  t.put(cx - x, cy - y);
}

// One region of the outline: u steps by one from 0 while w, starting at r, steps
// down when the midpoint leaves the ellipse; the second region is the first with
// the axes exchanged (`swap` writes the point (w, u)).
void outline_region(const Target &t, int64_t cx, int64_t cy, int64_t a2, int64_t b2, int64_t r, bool swap) {
  int64_t p = a2 / 4 - a2 * r, tu = 0, tw = 2 * a2 * r, u = 0, w = r;
  for (;;) {
    const int64_t ntu = tu + 2 * b2;
    const bool stay = p + b2 + tu < 0;
    const int64_t ntw = stay ? tw : tw - 2 * a2;
    if (ntu >= ntw) break;
    ++u;
    p += b2 + tu;
    if (!stay) {
      p += 2 * a2 - tw;
      --w;
    }
    if (swap)
      four(t, cx, cy, w, u);
    else
      four(t, cx, cy, u, w);
    tu = ntu;
    tw = ntw;
  }
}

void ellipse(const Target &t, int64_t cx, int64_t cy, int64_t rx, int64_t ry) {
  const int64_t a2 = rx * rx, b2 = ry * ry;
  t.put(cx, cy + ry);
  t.put(cx, cy - ry);
  outline_region(t, cx, cy, a2, b2, ry, false);
  t.put(cx + rx, cy);
  t.put(cx - rx, cy);
  outline_region(t, cx, cy, b2, a2, rx, true);
}

void ellipse_fill(const Target &t, int64_t cx, int64_t cy, int64_t rx, int64_t ry) {
  const int64_t a2 = rx * rx, b2 = ry * ry;
  t.put(cx, cy + ry);
  t.put(cx, cy - ry);
  {
    int64_t p = a2 / 4 - a2 * ry, tx = 0, ty = 2 * a2 * ry, x = 0, y = ry;
    do {
      p += tx + b2;
      if (p >= 0) {
        t.span(cy + y, cx - x, cx + x);
        t.span(cy - y, cx - x, cx + x);
        const int64_t before = ty;
        ty -= 2 * a2;
        --y;
        p += 2 * a2 - before;
      }
      tx += 2 * b2;
      ++x;
    } while (tx < ty);
  }
  t.span(cy, cx - rx, cx + rx);
  {
    int64_t q = b2 / 4 - rx * b2, u = 2 * rx * b2, v = 0, x = rx, lower = cy + 1, upper = cy - 1;
    do {
      q += v + a2;
      if (q >= 0) {
        const int64_t before = u;
        u -= 2 * b2;
        --x;
        q += 2 * b2 - before;
      }
      v += 2 * a2;
      t.span(lower, cx - x, cx + x);
      t.span(upper, cx - x, cx + x);
      ++lower;
      --upper;
    } while (v < u);
  }
}

/* ---- arcs ------------------------------------------------------------------------------------------- */

// An angle's quarter (1 right and below the centre, 2 left and below, 3 left and
// above, 4 right and above, image rows growing downwards) and its boundary point.
struct Bound {
  int quarter;
  int64_t x, y;
};

// An angle in degrees taken into [0, 360]: a turn either way is the same angle, and
// one far from zero would overflow the radians to infinity, whose cosine is NaN.
KtFloat within_one_turn(KtFloat angle) {
  angle = std::fmod(angle, 360.0f);
  return angle < 0.0f ? angle + 360.0f : angle;
}

Bound bound_of(KtFloat angle, int64_t rx, int64_t ry) {
  angle = within_one_turn(angle);
  int quarter = 1;
  while (angle >= 90.0f) {
    angle -= 90.0f;
    quarter = quarter % 4 + 1;
  }
  if (quarter == 2 || quarter == 4) angle = 90.0f - angle;
  const KtFloat radians = angle * 6.2831855f / 360.0f;
  return Bound{quarter, static_cast<int64_t>(static_cast<KtFloat>(rx) * std::cos(radians) + 0.5f),
               static_cast<int64_t>(static_cast<KtFloat>(ry) * std::sin(radians) + 0.5f)};
}

// Whether an axis angle lies on the arc from start to end, ends included: within the
// quarter when both ends share one, else on the way up from start to end.
bool on_arc(KtFloat angle, KtFloat start, KtFloat end, bool same_quarter) {
  KtFloat s = within_one_turn(start), e = end == 360.0f ? 360.0f : within_one_turn(end);
  if (same_quarter && s > e) std::swap(s, e);
  if (s > e) return angle >= s || angle <= e;
  return (angle >= s && angle <= e) || (angle + 360.0f >= s && angle + 360.0f <= e);
}

KtStatus arc(const Target &t, const KtFloat *f) {
  for (int i = 0; i < 6; ++i)
    if (!std::isfinite(f[i])) return kBadArg;
  for (int i = 0; i < 4; ++i)
    if (std::fabs(f[i]) > static_cast<KtFloat>(kMaxRadius)) return kBadArg;
  const int64_t cx = static_cast<int64_t>(f[0]), cy = static_cast<int64_t>(f[1]);
  const int64_t rx = static_cast<int64_t>(f[2]), ry = static_cast<int64_t>(f[3]);
  const KtFloat start = f[4], end = f[5];
  if (start == end || (start == 0.0f && end == 360.0f)) {
    ellipse(t, cx, cy, rx, ry);
    return 0;
  }
  const int64_t a2 = rx * rx, b2 = ry * ry;
  Bound s = bound_of(start, rx, ry), e = bound_of(end, rx, ry);
  const bool same = s.quarter == e.quarter;
  if (same && (s.quarter == 2 || s.quarter == 4)) {
    std::swap(s.x, e.x);
    std::swap(s.y, e.y);
  }
  bool whole[5] = {false, false, false, false, false};
  if (!same)
    for (int q = s.quarter % 4 + 1; q != e.quarter; q = q % 4 + 1) whole[q] = true;
  const bool odd_s = s.quarter == 1 || s.quarter == 3, odd_e = e.quarter == 1 || e.quarter == 3;

  bool drawn[5];
  auto decide = [&](int64_t v, bool x_region) {
    for (int q = 1; q <= 4; ++q) drawn[q] = whole[q];
    if (same) {
      bool in;
      if (x_region)
        in = s.x < e.x ? v <= s.x : (e.x <= v && v <= s.x);
      else
        in = e.y < s.y ? v <= e.y : (s.y <= v && v <= e.y);
      drawn[s.quarter] = in;
      return;
    }
    if (x_region) {
      drawn[s.quarter] = odd_s ? v <= s.x : v >= s.x;
      drawn[e.quarter] = odd_e ? v >= e.x : v <= e.x;
    } else {
      drawn[s.quarter] = odd_s ? v >= s.y : v <= s.y;
      drawn[e.quarter] = odd_e ? v <= e.y : v >= e.y;
    }
  };
  auto quarters = [&](int64_t x, int64_t y) {
    if (drawn[1]) t.put(cx + x, cy + y);
    if (drawn[2]) t.put(cx - x, cy + y);
    if (drawn[3]) t.put(cx - x, cy - y);
    if (drawn[4]) t.put(cx + x, cy - y);
  };

  // A region of the filled ellipse's recurrence: u steps by one from 0, w starts at
  // r; the quarters' flags follow u, that of the step before. The second region is
  // the first with the axes exchanged.
  auto region = [&](int64_t a, int64_t b, int64_t r, bool swap) {
    int64_t p = a / 4 - a * r, tu = 0, tw = 2 * a * r, u = 0, w = r;
    if (tw == 0) return;
    do {
      decide(u, !swap);
      p += tu + b;
      if (p >= 0) {
        tw -= 2 * a;
        p -= tw;
        --w;
      }
      tu += 2 * b;
      ++u;
      if (swap)
        quarters(w, u);
      else
        quarters(u, w);
    } while (tu < tw);
  };
  if (on_arc(90.0f, start, end, same)) t.put(cx, cy + ry);
  if (on_arc(270.0f, start, end, same)) t.put(cx, cy - ry);
  region(a2, b2, ry, false);
  if (on_arc(0.0f, start, end, same)) t.put(cx + rx, cy);
  if (on_arc(180.0f, start, end, same)) t.put(cx - rx, cy);
  region(b2, a2, rx, true);
  return 0;
}

}  // namespace

KtStatus ks_id_mem_point(const KtInt32 *p) { return point(p); }
KtStatus ks_id_mem_line(const KtInt32 *from, const KtInt32 *to) { return line(from, to); }

KtStatus ks_id_mem_primitive(KtBitfield code, KtInt32 count, const KtImagePrimitivePoints *data) {
  const KtBitfield kind = code & KI_IMAGE_PRIM_SELECT;
  if (kind == KI_IMAGE_PRIM_POLYLINE) return polyline(code, count, data);
  const bool known = kind == KI_IMAGE_PRIM_POLYGON || kind == 0x600u || kind == KI_IMAGE_PRIM_CIRCLE ||
                     kind == KI_IMAGE_PRIM_CIRCLE_FILL || kind == KI_IMAGE_PRIM_ELLIPSE ||
                     kind == KI_IMAGE_PRIM_ELLIPSE_FILL || kind == KI_IMAGE_PRIM_ARC;
  if (!known) return kNotHandled;
  Target t;
  if (t.status) return t.status;
  if (KtStatus p = t.pick_pen()) return p;
  if (!t.drawable()) return 0;
  if (kind == KI_IMAGE_PRIM_POLYGON || kind == 0x600u) return polygon(t, code, count, data);
  if (!data || !data->values) return kBad;
  if (kind == KI_IMAGE_PRIM_ARC) return arc(t, static_cast<const KtFloat *>(data->values));
  const auto *n = static_cast<const KtInt32 *>(data->values);
  const bool round = kind == KI_IMAGE_PRIM_CIRCLE || kind == KI_IMAGE_PRIM_CIRCLE_FILL;
  const int64_t cx = n[0], cy = n[1], rx = n[2], ry = round ? n[2] : n[3];
  if (!radius_ok(rx) || !radius_ok(ry)) return kBadArg;
  switch (kind) {
    case KI_IMAGE_PRIM_CIRCLE: circle(t, cx, cy, rx); break;
    case KI_IMAGE_PRIM_CIRCLE_FILL: circle_fill(t, cx, cy, rx); break;
    case KI_IMAGE_PRIM_ELLIPSE: ellipse(t, cx, cy, rx, ry); break;
    default: ellipse_fill(t, cx, cy, rx, ry); break;
  }
  return 0;
}
