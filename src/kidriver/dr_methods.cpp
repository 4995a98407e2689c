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

void random_end(KtImageUtils *u) {
  KiDeallocate(u->method);
  u->method = nullptr;
}

/* ---- Floyd-Steinberg ------------------------------------------------------------------------------ */

// The four shares of an error e: 3/16 below left, 5/16 below, 7/16 right and what is
// left over below right, so that they add up exactly to e.
struct Shares {
  KtInt32 low;        // the smallest error the tables hold
  KtInt32 *t3, *t5, *t7, *t1;  // indexed by e - low
};

struct Diffusion {
  KtInt32 *rows[2];   // current and next: width + 2 entries of three errors
  KtInt32 width;      // of the rows, -1 while there are none
  Shares shares[3];
  KtInt32 *tables;    // the one block holding every share table
  KtFloat amplitude;
  bool noise;
};

// Share tables over every error the channel's error table can give, -s .. s at least.
bool shares_make(Diffusion *f, const KtImageUtils *u) {
  KtInt32 low[3], count[3];
  size_t total = 0;
  for (int c = 0; c < 3; ++c) {
    KtInt32 lo = -u->step[c], hi = u->step[c];
    for (int v = 0; v < 256; ++v) {
      lo = std::min(lo, u->error[c][v]);
      hi = std::max(hi, u->error[c][v]);
    }
    low[c] = lo;
    count[c] = hi - lo + 1;
    total += 4 * static_cast<size_t>(count[c]);
  }
  f->tables = static_cast<KtInt32 *>(KiAllocate(static_cast<KtNat32>(total * sizeof(KtInt32))));
  if (!f->tables) return false;
  KtInt32 *p = f->tables;
  for (int c = 0; c < 3; ++c) {
    Shares &s = f->shares[c];
    s.low = low[c];
    s.t3 = p;
    s.t5 = p + count[c];
    s.t7 = p + 2 * count[c];
    s.t1 = p + 3 * count[c];
    p += 4 * count[c];
    for (KtInt32 k = 0; k < count[c]; ++k) {
      KtInt32 share[4];
      ks_id_fs_shares(low[c] + k, share);
      s.t3[k] = share[0];
      s.t5[k] = share[1];
      s.t7[k] = share[2];
      s.t1[k] = share[3];
    }
  }
  return true;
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

template <bool Noise> void diffuse(KtImageUtils *u, Diffusion *f, const KtNat8 *rgb, KtInt32 *out) {
  KtInt32 *current = f->rows[0], *next = f->rows[1];
  std::memset(next, 0, 9 * sizeof(KtInt32));
  KtFloat scale[3] = {0.0f, 0.0f, 0.0f};
  if constexpr (Noise) {
    KiSimpleRandomFloatReset();
    for (int c = 0; c < 3; ++c) scale[c] = f->amplitude * static_cast<KtFloat>(u->step[c]);
  }
  const KtInt32 base = u->base;
  for (KtInt32 i = 0, n = u->pixels; i < n; ++i, rgb += 3) {
    KtFloat noise = 0.0f;
    if constexpr (Noise) noise = 2.0f * KiSimpleRandomFloat() - 1.0f;
    KtInt32 *here = current + 3 * (i + 1), *right = here + 3;
    KtInt32 *below_left = next + 3 * i, *below = below_left + 3, *below_right = below + 3;
    KtInt32 index = base;
    for (int c = 0; c < 3; ++c) {
      KtInt32 v = rgb[c] + here[c];
      if constexpr (Noise) v = static_cast<KtInt32>(static_cast<KtFloat>(v) + scale[c] * noise + 0.5f);
      v = clamp_byte(v);
      index += u->lookup[c][v];
      const Shares &s = f->shares[c];
      const KtInt32 k = u->error[c][v] - s.low;
      right[c] += s.t7[k];
      below[c] += s.t5[k];
      below_left[c] += s.t3[k];
      below_right[c] = s.t1[k];
    }
    out[i] = index;
  }
  f->rows[0] = next;
  f->rows[1] = current;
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
  KiDeallocate(f->tables);
  KiDeallocate(f);
  u->method = nullptr;
}

/* ---- ordered dither --------------------------------------------------------------------------------- */

struct Ordered {
  KtInt32 threshold[3][256];
  KtInt32 level[3][256];
  KtInt32 error[3][256];
  KtInt32 cap[3];
};

constexpr KtInt32 kMatrix[4][4] = {{0, 14, 3, 13}, {11, 5, 8, 6}, {12, 2, 15, 1}, {7, 9, 4, 10}};

void ordered_make(Ordered *o, const KtImageUtils *u) {
  for (int c = 0; c < 3; ++c) {
    const KtInt32 s = u->step[c];
    const KtInt32 m = static_cast<KtInt32>(u->mult[c]);
    for (KtInt32 v = 0; v < 256; ++v) {
      o->level[c][v] = (v / s) * m;
      o->error[c][v] = v - (v / s) * s;
    }
    o->error[c][255] = 0;  // white is never raised a level
    o->cap[c] = u->highest[c] * m;
    // Red's scale is a whole number, green's and blue's are not.
    const double k = c == 0 ? static_cast<double>((s - 1) / 16) : (s - 1) * 0.0625;
    for (int x = 0; x < 16; ++x)
      for (int y = 0; y < 16; ++y)
        o->threshold[c][16 * x + y] =
            static_cast<KtInt32>(kMatrix[x % 4][y % 4] * k + 0.5 + kMatrix[x / 4][y / 4] * 0.0625 * k);
  }
}

void ordered_row(KtImageUtils *u, const KtNat8 *rgb, KtInt32 *out) {
  const auto *o = static_cast<const Ordered *>(u->method);
  const KtInt32 row = u->row & 15;
  for (KtInt32 i = 0, n = u->pixels; i < n; ++i, rgb += 3) {
    const KtInt32 at = ((i << 4) | row) & 255;
    KtInt32 index = u->base;
    for (int c = 0; c < 3; ++c) {
      const KtInt32 v = rgb[c];
      KtInt32 part = o->level[c][v];
      if (o->threshold[c][at] < o->error[c][v] && part < o->cap[c]) part += static_cast<KtInt32>(u->mult[c]);
      index += part;
    }
    out[i] = index;
  }
}

void ordered_end(KtImageUtils *u) {
  KiDeallocate(u->method);
  u->method = nullptr;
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
      u->terminate = random_end;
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
      if (!shares_make(f, u)) {
        KiDeallocate(f);
        return kNoMemory | table;
      }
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
      u->terminate = ordered_end;
      return 0;
    }
  }
  return kNotHandled;
}
