// The conversion methods of the colour index utilities: rows of 8-bit RGB become
// indices by nearest level (or grey), random dither, Floyd-Steinberg error
// diffusion with or without noise, and ordered dither. Every per-pixel step is a
// table lookup or an integer addition; only the optional noise is floating point.

#include <cmath>

#include "dr_internal.h"
#include "ki_numeric.h"

namespace {

using namespace dr;

KtInt32 clamp_byte(KtInt32 v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

KtStatus keep_width(KtImageUtils *u, KtInt32 width, KtInt32) {
  u->pixels = width;
  return 0;
}

void nothing(KtImageUtils *) {}

// The end of a method whose record is one block.
void free_method(KtImageUtils *u) {
  KiDeallocate(u->method);
  u->method = nullptr;
}

/* ---- nearest level and greyscale ----------------------------------------------------------- */

void nearest_row(KtImageUtils *u, const KtNat8 *rgb, KtInt32 *out) {
  const KtInt32 *lr = u->lookup[0], *lg = u->lookup[1], *lb = u->lookup[2];
  const KtInt32 base = u->base;
  for (KtInt32 i = 0, n = u->pixels; i < n; ++i, rgb += 3) out[i] = base + lr[rgb[0]] + lg[rgb[1]] + lb[rgb[2]];
}

/* ---- random dither ------------------------------------------------------------------------------ */

struct Random {
  KtFloat amplitude;
};

void random_row(KtImageUtils *u, const KtNat8 *rgb, KtInt32 *out) {
  const KtFloat a = static_cast<Random *>(u->method)->amplitude;
  const KtFloat scale[3] = {static_cast<KtFloat>(u->step[0]) * a, static_cast<KtFloat>(u->step[1]) * a,
                            static_cast<KtFloat>(u->step[2]) * a};
  KiSimpleRandomFloatReset();
  for (KtInt32 i = 0, n = u->pixels; i < n; ++i, rgb += 3) {
    const KtFloat noise = 2.0f * KiSimpleRandomFloat() - 1.0f;
    KtInt32 index = u->base;
    for (int c = 0; c < 3; ++c) {
      const KtInt32 v = static_cast<KtInt32>(static_cast<KtFloat>(rgb[c]) + scale[c] * noise + 0.5f);
      index += u->lookup[c][clamp_byte(v)];
    }
    out[i] = index;
  }
}

/* ---- Floyd-Steinberg ------------------------------------------------------------------------------ */

// What one channel value gives: its part of the index and the four shares of its
// error (3/16 below left, 5/16 below, 7/16 right, the rest below right), looked up
// by the value itself so that a pixel costs one table entry per channel.
struct Cell {
  KtInt32 lookup, t3, t5, t7, t1;
};

struct Diffusion {
  KtInt32 *rows[2];   // current and next: width + 2 entries of three errors
  KtInt32 width;      // of the rows, -1 while there are none
  Cell cells[3][256];
  KtFloat amplitude;
  bool noise;
};

void cells_make(Diffusion *f, const KtImageUtils *u) {
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) {
      KtInt32 share[4];
      ks_id_fs_shares(u->error[c][v], share);
      f->cells[c][v] = Cell{u->lookup[c][v], share[0], share[1], share[2], share[3]};
    }
}

KtStatus diffusion_size(KtImageUtils *u, KtInt32 width, KtInt32) {
  auto *f = static_cast<Diffusion *>(u->method);
  u->pixels = width;
  if (width != f->width) {
    KiDeallocate(f->rows[0]);
    KiDeallocate(f->rows[1]);
    f->rows[0] = f->rows[1] = nullptr;
    f->width = -1;
    const size_t bytes = (static_cast<size_t>(width) + 2) * 3 * sizeof(KtInt32);
    if (bytes > 0xFFFFFFFFu) return kNoMemory;
    f->rows[0] = static_cast<KtInt32 *>(KiAllocate(static_cast<KtNat32>(bytes)));
    f->rows[1] = static_cast<KtInt32 *>(KiAllocate(static_cast<KtNat32>(bytes)));
    if (!f->rows[0] || !f->rows[1]) {
      KiDeallocate(f->rows[0]);
      KiDeallocate(f->rows[1]);
      f->rows[0] = f->rows[1] = nullptr;
      return kNoMemory;
    }
    f->width = width;
  }
  std::memset(f->rows[0], 0, (static_cast<size_t>(width) + 2) * 3 * sizeof(KtInt32));
  return 0;
}

// One row left to right. The errors that move on (right, and the two entries of the
// next row still receiving shares) are carried in registers; each pixel reads one
// entry of the current row and finishes one of the next.
template <bool Noise> void diffuse(KtImageUtils *u, Diffusion *f, const KtNat8 *rgb, KtInt32 *out) {
  const KtInt32 *current = f->rows[0];
  KtInt32 *next = f->rows[1];
  KtFloat scale[3] = {0.0f, 0.0f, 0.0f};
  if constexpr (Noise) {
    KiSimpleRandomFloatReset();
    for (int c = 0; c < 3; ++c) scale[c] = f->amplitude * static_cast<KtFloat>(u->step[c]);
  }
  // carry: the error of the pixel itself; below, beyond: what entries i and i + 1
  // of the next row have received so far.
  KtInt32 carry[3] = {current[3], current[4], current[5]};
  KtInt32 below[3] = {0, 0, 0}, beyond[3] = {0, 0, 0};
  const KtInt32 base = u->base;
  const KtInt32 n = u->pixels;
  for (KtInt32 i = 0; i < n; ++i, rgb += 3) {
    KtFloat noise = 0.0f;
    if constexpr (Noise) noise = 2.0f * KiSimpleRandomFloat() - 1.0f;
    const KtInt32 *ahead = current + 3 * (i + 2);
    KtInt32 *finished = next + 3 * i;
    KtInt32 index = base;
    for (int c = 0; c < 3; ++c) {
      KtInt32 v = rgb[c] + carry[c];
      if constexpr (Noise) v = static_cast<KtInt32>(static_cast<KtFloat>(v) + scale[c] * noise + 0.5f);
      const Cell &k = f->cells[c][clamp_byte(v)];
      index += k.lookup;
      carry[c] = ahead[c] + k.t7;
      finished[c] = below[c] + k.t3;
      below[c] = beyond[c] + k.t5;
      beyond[c] = k.t1;
    }
    out[i] = index;
  }
  for (int c = 0; c < 3; ++c) {
    next[3 * n + c] = below[c];
    next[3 * n + 3 + c] = beyond[c];
  }
  f->rows[0] = next;
  f->rows[1] = const_cast<KtInt32 *>(current);
}

void diffusion_row(KtImageUtils *u, const KtNat8 *rgb, KtInt32 *out) {
  auto *f = static_cast<Diffusion *>(u->method);
  if (!f->rows[0] || f->width < u->pixels) {  // no size set: no errors to carry
    nearest_row(u, rgb, out);
    return;
  }
  if (f->noise)
    diffuse<true>(u, f, rgb, out);
  else
    diffuse<false>(u, f, rgb, out);
}

void diffusion_end(KtImageUtils *u) {
  auto *f = static_cast<Diffusion *>(u->method);
  if (!f) return;
  KiDeallocate(f->rows[0]);
  KiDeallocate(f->rows[1]);
  KiDeallocate(f);
  u->method = nullptr;
}

/* ---- ordered dither --------------------------------------------------------------------------------- */

// Per channel value: its level's part of the index, its error within the level and
// what one level up adds (nothing at the top level).
struct Step {
  KtInt32 level, error, up;
};

struct Ordered {
  KtInt32 threshold[3][256];
  Step steps[3][256];
};

constexpr KtInt32 kMatrix[4][4] = {{0, 14, 3, 13}, {11, 5, 8, 6}, {12, 2, 15, 1}, {7, 9, 4, 10}};

void ordered_make(Ordered *o, const KtImageUtils *u) {
  for (int c = 0; c < 3; ++c) {
    const KtInt32 s = u->step[c];
    const KtInt32 m = static_cast<KtInt32>(u->mult[c]);
    const KtInt32 cap = u->highest[c] * m;
    for (KtInt32 v = 0; v < 256; ++v) {
      const KtInt32 level = (v / s) * m;
      const KtInt32 error = v == 255 ? 0 : v - (v / s) * s;  // white is never raised a level
      o->steps[c][v] = Step{level, error, level < cap ? m : 0};
    }
    // Red's scale is a whole number, green's and blue's are not.
    const double k = c == 0 ? static_cast<double>((s - 1) / 16) : (s - 1) * 0.0625;
    for (int x = 0; x < 16; ++x)
      for (int y = 0; y < 16; ++y)
        o->threshold[c][16 * x + y] =
            static_cast<KtInt32>(kMatrix[x % 4][y % 4] * k + 0.5 + kMatrix[x / 4][y / 4] * 0.0625 * k);
  }
}

// The table position of pixel i of row y is 16 (i mod 16) + (y mod 16).
void ordered_row(KtImageUtils *u, const KtNat8 *rgb, KtInt32 *out) {
  const auto *o = static_cast<const Ordered *>(u->method);
  const KtInt32 row = u->row & 15;
  for (KtInt32 i = 0, n = u->pixels; i < n; ++i, rgb += 3) {
    const KtInt32 at = ((i << 4) | row) & 255;
    KtInt32 index = u->base;
    for (int c = 0; c < 3; ++c) {
      const Step &st = o->steps[c][rgb[c]];
      index += st.level + (o->threshold[c][at] < st.error ? st.up : 0);
    }
    out[i] = index;
  }
}

}  // namespace

void ks_id_fs_shares(KtInt32 e, KtInt32 shares[4]) {
  // C++ division truncates towards zero.
  shares[0] = (3 * e + 8) / 16;
  shares[1] = (5 * e + 8) / 16;
  shares[2] = (7 * e + 8) / 16;
  shares[3] = e - shares[0] - shares[1] - shares[2];
}

KtStatus ks_id_method_init(KtImageUtils *u, DrMethod method, KtFloat amplitude) {
  u->set_size = keep_width;
  u->terminate = nothing;
  switch (method) {
    case DrMethod::kNearest:
    case DrMethod::kGreyscale: u->convert = nearest_row; return 0;
    case DrMethod::kRandom: {
      const KtStatus table = KiSimpleRandomFloatInitialise(200);
      auto *r = static_cast<Random *>(KiAllocate(sizeof(Random)));
      if (!r) return kNoMemory | table;
      r->amplitude = amplitude;
      u->method = r;
      u->convert = random_row;
      u->terminate = free_method;
      return table;
    }
    case DrMethod::kFloydSteinberg: {
      const KtStatus table = KiSimpleRandomFloatInitialise(100);
      auto *f = static_cast<Diffusion *>(KiAllocate(sizeof(Diffusion)));
      if (!f) return kNoMemory | table;
      std::memset(f, 0, sizeof *f);
      f->width = -1;
      f->amplitude = amplitude;
      f->noise = amplitude > 0.0f;
      cells_make(f, u);
      u->method = f;
      u->set_size = diffusion_size;
      u->convert = diffusion_row;
      u->terminate = diffusion_end;
      return table;
    }
    case DrMethod::kOrdered: {
      auto *o = static_cast<Ordered *>(KiAllocate(sizeof(Ordered)));
      if (!o) return kNoMemory;
      ordered_make(o, u);
      u->method = o;
      u->convert = ordered_row;
      u->terminate = free_method;
      return 0;
    }
  }
  return kNotHandled;
}
