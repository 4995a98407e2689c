// Coverage masks of 8 x 4 samples: segment masks and their lattice table, areas, the
// shading sample of a mask and the sample hints shaders ask for.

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

KtNat32 row_mask(int row, double l, double r) {
  // Samples 16 + 32 i with l <= x < r: i from ceil((l - 16) / 32) up to ceil((r - 16) / 32).
  const double a = std::ceil((l - 16.0) / 32.0), b = std::ceil((r - 16.0) / 32.0);
  const int i0 = a < 0 ? 0 : a > 8 ? 8 : static_cast<int>(a);
  const int i1 = b < 0 ? 0 : b > 8 ? 8 : static_cast<int>(b);
  if (i1 <= i0) return 0;
  const KtNat32 byte = (0xFFu >> i0) & ~(0xFFu >> i1) & 0xFFu;
  return byte << (8 * (3 - row));
}

}  // namespace ar
