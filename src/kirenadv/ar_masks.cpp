// Coverage masks of 8 x 4 samples: segment masks and their lattice table, areas, the
// shading sample of a mask and the sample hints shaders ask for.

#include <algorithm>
#include <bit>
#include <cmath>

#include "ar_internal.h"

namespace ar {

namespace {

constexpr KtFloat kFirstX = 0.0625f, kFirstY = 0.125f, kStepX = 0.125f, kStepY = 0.25f;

// The seven 2 x 2 quads, from the centre outward, as the two bits of a byte they cover,
// the shift that brings them down to bits 1..0, and the x of their left side.
constexpr KtNat8 kQuads[7] = {0x18, 0x30, 0x0C, 0x60, 0x06, 0xC0, 0x03};
constexpr int kQuadShift[7] = {3, 4, 2, 5, 1, 6, 0};
constexpr KtFloat kQuadX[7] = {0.375f, 0.25f, 0.5f, 0.125f, 0.625f, 0.0f, 0.75f};

// Centre of the covered samples of a quad pattern (upper bits x 4 + lower bits, the
// left sample bit 1) relative to the quad's left side and the pair's base.
struct Offset {
  KtFloat x, y;
};
constexpr Offset kQuadPattern[16] = {
    {-100.0f, -100.0f}, {0.1875f, 0.375f}, {0.0625f, 0.375f}, {0.125f, 0.375f}, {0.1875f, 0.125f}, {0.1875f, 0.25f},
    {0.125f, 0.25f},    {0.125f, 0.25f},   {0.0625f, 0.125f}, {0.125f, 0.25f},  {0.0625f, 0.25f},  {0.125f, 0.25f},
    {0.125f, 0.125f},   {0.125f, 0.25f},   {0.125f, 0.25f},   {0.125f, 0.25f}};

int quad_search(KtNat32 upper, KtNat32 lower, KtFloat *x, KtFloat base, KtFloat *y) {
  if (upper == 0 && lower == 0) return 255;
  for (int q = 0; q < 7; ++q) {
    if (((upper | lower) & kQuads[q]) == 0) continue;
    const KtNat32 p = ((upper >> kQuadShift[q]) & 3u) * 4u + ((lower >> kQuadShift[q]) & 3u);
    *x = kQuadPattern[p].x + kQuadX[q];
    *y = base + kQuadPattern[p].y;
    return q;
  }
  return 255;
}

std::vector<KtNat32> build_table() {
  std::vector<KtNat32> t(static_cast<size_t>(kTableWidth) * kTableWidth, 0);
  for (int ya = 0; ya <= 4; ++ya)
    for (int xa = 0; xa <= 8; ++xa)
      for (int yb = 0; yb <= 4; ++yb)
        for (int xb = 0; xb <= 8; ++xb) {
          if (ya == yb) continue;  // a horizontal segment covers nothing
          const double ax = xa / 8.0, ay = ya / 4.0, bx = xb / 8.0, by = yb / 4.0;
          const KtNat32 m = ay < by ? generate_mask(ax, ay, bx, by) : generate_mask(bx, by, ax, ay);
          t[static_cast<size_t>((xa + kLatticeWidth * ya) * kTableWidth + xb + kLatticeWidth * yb)] = m;
        }
  return t;
}

// A run of set bits in one sample row; false for an empty byte.
bool row_run(KtNat32 byte, KtFloat y, KtFloat *first, KtFloat *last) {
  byte &= 0xFFu;
  if (byte == 0) return false;
  int c = 0;
  while (!(byte & (0x80u >> c))) ++c;
  int end = c;
  while (end < 8 && (byte & (0x80u >> end))) ++end;
  first[0] = c * kStepX + kFirstX;
  first[1] = y;
  last[0] = end * kStepX - kFirstX;
  last[1] = y;
  return true;
}

KtNat32 row_byte(KtNat32 mask, int row) { return (mask >> (8 * (3 - row))) & 0xFFu; }

}  // namespace

KtNat32 generate_mask(double x0, double y0, double x1, double y1) {
  KtNat32 mask = 0;
  for (int j = 0; j < 4; ++j) {
    const double y = kFirstY + kStepY * j;
    KtNat32 byte = 0;
    if (!(y < y0 || y >= y1)) {
      int skipped = 0;
      for (; skipped < 8; ++skipped) {
        const double x = kFirstX + kStepX * skipped;
        if ((x - x0) * (y0 - y1) + (x1 - x0) * (y - y0) < 0) break;
      }
      byte = 0xFFu >> skipped;
    }
    mask = mask * 256u + byte;
  }
  return mask;
}

const std::vector<KtNat32> &mask_table() {
  static const std::vector<KtNat32> table = build_table();
  return table;
}

int snap(KtInt32 dx, KtInt32 dy) { return (dx + 16) / 32 + kLatticeWidth * ((dy + 32) / 64); }

KtFloat areaof(KtNat32 mask) { return static_cast<KtFloat>(std::popcount(mask)) * kSampleArea; }

int fragment_sample(KtNat32 mask, bool *middle_rows, KtFloat *x, KtFloat *y) {
  int q = quad_search(row_byte(mask, 1), row_byte(mask, 2), x, 0.25f, y);
  *middle_rows = q != 255;
  if (q != 255) return q;
  q = quad_search(row_byte(mask, 0), row_byte(mask, 1), x, 0.0f, y);
  if (q != 255) return q;
  return quad_search(row_byte(mask, 2), row_byte(mask, 3), x, 0.5f, y);
}

bool sample_hint(KtNat32 mask, KtFloat *p0, KtFloat *p1, KtFloat *q0, KtFloat *q1) {
  if (mask == 0) return false;
  int top = 0;
  while (row_byte(mask, top) == 0) ++top;
  row_run(row_byte(mask, top), kFirstY + kStepY * top, p0, p1);
  for (int below = 3; below > top; --below)
    if (row_run(row_byte(mask, below), kFirstY + kStepY * below, q0, q1)) return true;
  q0[0] = p0[0];
  q0[1] = p0[1];
  q1[0] = p1[0];
  q1[1] = p1[1];
  return true;
}

/* ---- a polygon's coverage of one pixel ------------------------------------------------------------- */

namespace {

bool on_row_line(KtInt32 y) { return y % 256 == 0; }
bool on_left_side(const EdgePoint &p, KtInt32 column) { return p.x == 256 * column && p.xr == 0; }

// Counts an end point on the pixel's top or bottom line.
void count_line_point(Poly *p, KtInt32 y, KtInt32 row) {
  if (y / 256 == row)
    ++p->top_count;
  else
    ++p->bottom_count;
}

// A crossing of the pixel's left side at y, kept in the polygon's list by ascending y.
void add_crossing(Poly *p, Edge *e, KtInt32 y) {
  e->crossing_y = y;
  Edge **at = &p->crossings;
  while (*at && (*at)->crossing_y < y) at = &(*at)->crossing_next;
  e->crossing_next = *at;
  *at = e;
  ++p->left_count;
}

KtNat32 segment(int a, int b) { return mask_table()[static_cast<size_t>(a * kTableWidth + b)]; }

// The lattice number of a crossing of the left side (x index 0).
int left_point(KtInt32 y, KtInt32 row) { return kLatticeWidth * ((y - 256 * row + 32) / 64); }

// The samples left of the polygon's segments in the pixel: vertical segments on the
// left side between its crossings, from the states of its two left corners.
KtNat32 left_side(const Poly *p, KtInt32 row, bool upper_left, bool lower_left) {
  constexpr int kTop = 0, kBottom = 4 * kLatticeWidth;
  const Edge *c = p->crossings;
  if (!c) return lower_left ? segment(kTop, kBottom) : 0u;
  KtNat32 mask = 0;
  KtInt32 n = p->left_count;
  if (upper_left) {
    mask ^= segment(kTop, left_point(c->crossing_y, row));
    c = c->crossing_next;
    --n;
  }
  for (KtInt32 pairs = n / 2; pairs > 0 && c && c->crossing_next; --pairs, c = c->crossing_next->crossing_next)
    mask ^= segment(left_point(c->crossing_y, row), left_point(c->crossing_next->crossing_y, row));
  if (lower_left && c) mask ^= segment(left_point(c->crossing_y, row), kBottom);
  return mask;
}

std::int64_t widen(std::int64_t z, std::int64_t *lo, std::int64_t *hi) {
  *lo = std::min(*lo, z);
  *hi = std::max(*hi, z);
  return z;
}

// The corners of the pixel inside the polygon widen its depth range; then the region
// left of its segments is added.
void finish_coverage(Poly *p, const Edge *e, KtInt32 column, KtInt32 row) {
  const std::int64_t gx = p->base.depth_step_x, gy = p->base.depth_step_y;
  const EdgePoint &in = {e->base.x, e->base.x_remainder, e->base.y, e->base.zero_word, e->base.z};
  const std::int64_t zbl = in.z + static_cast<std::int64_t>(std::trunc((256.0 * column - in.x) * gx / 256.0)) +
                           static_cast<std::int64_t>(std::trunc((256.0 * row - in.y + 256.0) * gy / 256.0));
  const bool lower_left = !p->outside, lower_right = lower_left ^ (p->bottom_count & 1),
             upper_left = lower_left ^ (p->left_count & 1), upper_right = upper_left ^ (p->top_count & 1);
  if (lower_left) widen(zbl, &p->zmin, &p->zmax);
  if (lower_right) widen(zbl + gx, &p->zmin, &p->zmax);
  if (upper_left) widen(zbl - gy, &p->zmin, &p->zmax);
  if (upper_right) widen(zbl - gy + gx, &p->zmin, &p->zmax);
  p->mask ^= left_side(p, row, upper_left, lower_left);
}

}  // namespace

int fragment_edge(KtInt32 column, KtInt32 row, Edge *e) {
  Poly *p = poly_of(e->base.polygon);
  const EdgePoint in{e->base.x, e->base.x_remainder, e->base.y, e->base.zero_word, e->base.z};
  const EdgePoint &out = e->out;
  if (p->countdown == 0) {
    p->countdown = p->edges_in_pixel;
    p->top_count = p->bottom_count = p->left_count = 0;
    p->area = 0;
    p->mask = 0;
    p->crossings = nullptr;
    p->zmin = std::min(in.z, out.z);
    p->zmax = std::max(in.z, out.z);
  } else {
    widen(in.z, &p->zmin, &p->zmax);
    widen(out.z, &p->zmin, &p->zmax);
  }
  if (e->degenerate) {
    // A point of the edge on the pixel's bottom line is where it crosses into the row
    // below: it counts there and on the left side.
    if (in.y / 256 > row) {
      ++p->bottom_count;
      add_crossing(p, e, in.y);
    }
    e->degenerate = false;
  } else {
    const KtInt32 left = 256 * column, top = 256 * row;
    const KtNat32 seg = segment(snap(in.x - left, in.y - top), snap(out.x - left, out.y - top));
    p->mask ^= seg;
    const bool in_left = on_left_side(in, column), out_left = on_left_side(out, column);
    if (on_row_line(in.y))
      count_line_point(p, in.y, row);
    else if (in_left && !out_left)
      add_crossing(p, e, in.y);
    if (on_row_line(out.y))
      count_line_point(p, out.y, row);
    else if (out_left && in_left)
      p->mask ^= seg;  // along the left side: it covers nothing
    else if (out_left)
      add_crossing(p, e, out.y);
  }
  if (--p->countdown > 0) return 0;
  p->countdown = 0;
  finish_coverage(p, e, column, row);
  return p->mask != 0 ? 1 : 0;
}

}  // namespace ar

#define KI_AR_B2(n) n, n + 1, n + 1, n + 2
#define KI_AR_B4(n) KI_AR_B2(n), KI_AR_B2(n + 1), KI_AR_B2(n + 1), KI_AR_B2(n + 2)
#define KI_AR_B6(n) KI_AR_B4(n), KI_AR_B4(n + 1), KI_AR_B4(n + 1), KI_AR_B4(n + 2)
KI_API const KtNat8 ks_ar_bitcount[256] = {KI_AR_B6(0), KI_AR_B6(1), KI_AR_B6(1), KI_AR_B6(2)};
#undef KI_AR_B6
#undef KI_AR_B4
#undef KI_AR_B2
