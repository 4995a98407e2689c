// Mip-maps: resampling to a power-of-two square, the pyramid of box-filtered
// halvings (dense, or with a one-texel margin about every level of a power-of-two
// square), and the three samplers of mip-map textures: the nearest texel at the
// shading point, the trilinear value over the squares of the sample's footprint,
// and the same over a footprint estimated from the texture derivatives.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "kimemman.h"
#include "si_antialias.h"
#include "si_texture.h"
#include "textures/si_texture_build.h"

namespace {

using si::kByteScale;

// Factor 1 / ln 2, which turns a natural logarithm into a base-2 one: ln 8 = 2.0794 gives level 3.
constexpr KtDouble kLog2Scale = 1.442695;
// Sign turned for widths in texture space, where narrower means finer: a width of 0.25 has the
// logarithm -1.3863 and gives level 2.
constexpr KtDouble kNegativeLog2 = -1.4426950216293335;
// Floor under the footprint's width, since the logarithm of zero is infinite. It gives a level of
// about 16.6, which choose_level then limits to level_count.
constexpr KtFloat kSmallestFootprint = 0.00001f;

inline bool bytes(const KtTexture *t) { return t->kind == KI_TEXTURE_KIND_MIPMAP; }
inline KtNat32 value_bytes(const KtTexture *t) { return bytes(t) ? 1u : 4u; }

// Writes count channels of a texel (8-bit values scaled to [0, 1]).
template <typename T>
void texel_out(const T *p, KtNat32 channels, KtNat32 count, KtFloat scale, KtFloat *colour) {
  // A one-channel texel is repeated into three components; with count 1, colour[1] and colour[2]
  // stay untouched.
  colour[0] = static_cast<KtFloat>(p[0]) * scale;
  if (count != 3) return;
  colour[1] = static_cast<KtFloat>(p[channels == 3 ? 1 : 0]) * scale;
  colour[2] = static_cast<KtFloat>(p[channels == 3 ? 2 : 0]) * scale;
}

// Answers footprints that cover the whole texture. Without a level 0 the pixels are read instead,
// and without those the mean is used.
void level0_colour(const KtTexture *t, KtNat32 count, KtFloat *colour) {
  const void *p = t->levels[0] ? t->levels[0] : t->pixels;
  if (!p) {
    ks_si_texture_mean(t, colour, count);
    return;
  }
  // A bordered level keeps its one texel inside a margin.
  const KtNat32 at = t->scale_pow2 && t->level_count > 0 ? 4u * t->channels : 0u;
  if (bytes(t))
    texel_out(static_cast<const KtNat8 *>(p) + at, t->channels, count, kByteScale, colour);
  else
    texel_out(static_cast<const KtFloat *>(p) + at, t->channels, count, 1.0f, colour);
}

/* ---- resampling ------------------------------------------------------------------------------------ */

// Resamples the width x height texels at the top left of the size x size array in
// place, in 10-bit fixed point; the last rows first, so that the source rows still
// needed are never written over. Two scratch rows hold source rows j and j + 1.
template <typename T, typename Acc>
KtInt32 scale(KtTexture *t) {
  const KtNat32 size = t->size, w = t->width, h = t->height, ch = t->channels;
  // A side of 1 leaves nothing to resample, and the steps below divide by size - 1.
  if (size < 2) return 1;
  const std::size_t row_values = static_cast<std::size_t>(w) * ch;
  auto *scratch = static_cast<Acc *>(KiAllocate(static_cast<KtNat32>(2 * row_values * sizeof(Acc))));
  if (!scratch) return 0;
  Acc *upper = scratch, *lower = scratch + row_values;
  T *pixels = static_cast<T *>(t->pixels);
  // row_stride counts bytes, while the pointer steps in T. Rows need room for size texels, because
  // the result goes back with the same stride.
  const std::size_t stride = t->row_stride / sizeof(T);
  auto load = [&](Acc *to, KtNat32 row) {
    for (std::size_t i = 0; i < row_values; ++i) to[i] = static_cast<Acc>(pixels[row * stride + i]);
  };
  // Source distance per output row in 1/1024 of a row, rounded down so that the last position
  // cannot pass row h - 1. For h = 3 and size = 4 the step is 682, and output row 3 lies at 2046:
  // row 1 plus 1022/1024 of the way to row 2.
  const auto vstep = static_cast<std::int64_t>((h - 1) * 1024.0 / (size - 1));
  const auto hstep = static_cast<std::int64_t>((w - 1) * 1024.0 / (size - 1));
  std::int64_t j = h - 1;
  load(upper, static_cast<KtNat32>(j));
  // Nothing lies below row h - 1. A position exactly on that row gives the lower row weight 0, so
  // the zeros keep the sum defined without changing it.
  std::fill(lower, lower + row_values, Acc{});
  for (std::int64_t r = size - 1; r >= 0; --r) {
    const std::int64_t pos = r * vstep;
    // Moves up until source row j lies at or above the position. The swap keeps the former row j
    // as the lower one, and the load replaces the row no longer needed.
    while (pos < j * 1024) {
      --j;
      std::swap(upper, lower);
      load(upper, static_cast<KtNat32>(j));
    }
    const auto wv = static_cast<Acc>(pos - j * 1024);
    auto vertical = [&](std::size_t i) -> Acc {
      if constexpr (std::is_integral_v<Acc>)
        return (upper[i] * (1024 - wv) + lower[i] * wv) >> 10;
      else
        return (upper[i] * (1024 - wv) + lower[i] * wv) * static_cast<Acc>(1.0 / 1024.0);
    };
    // Row r may be overwritten when size is at least h: the step is then at most 1024, so j <= r,
    // and the rows still to be loaded lie above r.
    T *out = pixels + static_cast<std::size_t>(r) * stride;
    for (KtNat32 x = 0; x < size; ++x) {
      const std::int64_t hp = x * hstep;
      const std::int64_t i = hp >> 10;
      const auto f = static_cast<Acc>(hp - i * 1024);
      for (KtNat32 c = 0; c < ch; ++c) {
        const Acc left = vertical(static_cast<std::size_t>(i) * ch + c);
        // The last source column has no right neighbour. With w == size the step is exactly 1024,
        // the last output column lands on i = w - 1, and reading i + 1 would leave the scratch
        // row.
        const Acc right = i + 1 < w ? vertical(static_cast<std::size_t>(i + 1) * ch + c) : left;
        if constexpr (std::is_integral_v<Acc>)
          out[x * ch + c] = static_cast<T>(((1024 - f) * left + right * f) >> 10);
        else
          out[x * ch + c] = static_cast<T>(((1024 - f) * left + right * f) * static_cast<Acc>(1.0 / 1024.0));
      }
    }
  }
  KiDeallocate(scratch);
  return 1;
}

/* ---- reduction ------------------------------------------------------------------------------------- */

// The first source row (column) of output row r when n source rows halve to m: an
// odd source uses its middle row twice, a single row serves both rows of a block.
inline KtNat32 source_index(KtNat32 r, KtNat32 n, KtNat32 m) {
  // For n = 7 and m = 4 the pairs start at rows 0, 2, 3 and 5: row 3 counts in two output rows,
  // and the last pair still reaches row 6.
  if (n == 1) return 0;
  if (n % 2 == 0 || r + 1 <= m / 2) return 2 * r;
  return 2 * r - 1;
}

// The mean of four values: 8-bit (a + b + c + d) >> 2, float (a + b + c + d) x 0.25.
template <typename T>
inline T mean4(T a, T b, T c, T d) {
  // The integer mean drops its remainder: 1, 1, 1, 0 gives 3 >> 2 = 0.
  if constexpr (std::is_integral_v<T>)
    return static_cast<T>((KtNat32{a} + b + c + d) >> 2);
  else
    return (a + b + c + d) * 0.25f;
}

// One level from the next larger one: the mean of 2 x 2 texels per channel (CH of
// them). Rows of both levels are given by their first texel and their stride in values.
template <typename T, KtNat32 CH>
void reduce_rows(const T *from, KtNat32 fw, KtNat32 fh, std::size_t from_stride, T *to, KtNat32 tw, KtNat32 th,
                 std::size_t to_stride) {
  for (KtNat32 y = 0; y < th; ++y) {
    // A single source row is paired with itself, so nothing past it is read.
    const KtNat32 y0 = source_index(y, fh, th), y1 = fh == 1 ? y0 : y0 + 1;
    const T *a = from + y0 * from_stride, *b = from + y1 * from_stride;
    T *out = to + y * to_stride;
    // For an even width source_index would return 2 * x, so this branch gives the same result as
    // the general loop without the call per texel.
    if (fw % 2 == 0) {  // pairs of columns throughout
      for (KtNat32 x = 0; x < tw; ++x)
        for (KtNat32 c = 0; c < CH; ++c)
          out[x * CH + c] = mean4(a[2 * x * CH + c], a[(2 * x + 1) * CH + c], b[2 * x * CH + c], b[(2 * x + 1) * CH + c]);
      continue;
    }
    for (KtNat32 x = 0; x < tw; ++x) {
      const KtNat32 x0 = source_index(x, fw, tw), x1 = fw == 1 ? x0 : x0 + 1;
      for (KtNat32 c = 0; c < CH; ++c)
        out[x * CH + c] = mean4(a[x0 * CH + c], a[x1 * CH + c], b[x0 * CH + c], b[x1 * CH + c]);
    }
  }
}

template <typename T>
void reduce(const T *from, KtNat32 fw, KtNat32 fh, std::size_t from_stride, T *to, KtNat32 tw, KtNat32 th,
            std::size_t to_stride, KtNat32 ch) {
  // Fixes the channel count at compile time for the inner loops. A count other than 3 is treated
  // as one channel.
  if (ch == 3)
    reduce_rows<T, 3>(from, fw, fh, from_stride, to, tw, th, to_stride);
  else
    reduce_rows<T, 1>(from, fw, fh, from_stride, to, tw, th, to_stride);
}

// The same for the power-of-two build, summing in a wider type.
template <typename T, typename Acc>
void reduce_square(const T *from, std::size_t from_stride, T *to, KtNat32 side, std::size_t to_stride, KtNat32 ch) {
  // side is the output's; the source must have 2 * side rows and columns, so odd sizes need no
  // case here.
  for (KtNat32 y = 0; y < side; ++y) {
    const T *a = from + 2 * y * from_stride, *b = a + from_stride;
    T *out = to + y * to_stride;
    for (KtNat32 x = 0; x < side; ++x)
      for (KtNat32 c = 0; c < ch; ++c) {
        // Four bytes add up to at most 1020, more than T holds. Floats are added in double and
        // rounded to single once, unlike in mean4.
        const Acc sum = Acc(a[2 * x * ch + c]) + a[(2 * x + 1) * ch + c] + b[2 * x * ch + c] + b[(2 * x + 1) * ch + c];
        if constexpr (std::is_integral_v<T>)
          out[x * ch + c] = static_cast<T>(sum >> 2);
        else
          out[x * ch + c] = static_cast<T>(sum * 0.25);
      }
  }
}

// Records where each level begins, as 32-bit byte offsets from the block's start, in the words
// after its first four bytes. The builders must have set level_count and the level pointers, which
// have to lie inside the block.
void write_offsets(KtTexture *t) {
  auto *block = static_cast<KtNat8 *>(t->block);
  auto *words = reinterpret_cast<KtNat8 *>(block) + 4;
  auto offset = [&](const void *p) { return static_cast<KtNat32>(static_cast<const KtNat8 *>(p) - block); };
  for (KtNat32 i = 0; i < t->level_count && i < si::kLevels; ++i) {
    const KtNat32 o = offset(t->levels[i]);
    std::memcpy(words + 4 * i, &o, 4);
  }
  // The finest level is t->pixels, which may live outside the block. Its offset follows those of
  // the smaller levels if it lies inside and a word is left.
  const bool inside = t->pixels >= t->block && static_cast<KtNat8 *>(t->pixels) < block + t->block_bytes;
  if (inside && t->level_count < si::kLevels) {
    const KtNat32 o = offset(t->pixels);
    std::memcpy(words + 4 * t->level_count, &o, 4);
  }
}

// Takes the 1 x 1 level as the texture's mean, so it has to run after the reduction has filled
// that level.
template <typename T>
void mean_of_level0(KtTexture *t, KtFloat scale_to_unit) {
  const auto *p = static_cast<const T *>(t->levels[0]);
  // With its margin the level is 3 x 3 texels, and row 1, column 1 is texel 3 + 1 = 4. When
  // level_count is 0, level 0 is the image itself and has no margin.
  if (t->scale_pow2 && t->level_count > 0) p += 4 * t->channels;  // the interior of the bordered 1 x 1 level
  for (KtNat32 c = 0; c < 3; ++c) {
    const T v = p[t->channels == 3 ? c : 0];
    if constexpr (std::is_integral_v<T>)
      t->average_colour[c] = static_cast<KtFloat>(v / 255.0);
    else
      t->average_colour[c] = static_cast<KtFloat>(v) * scale_to_unit;
  }
}

// Lays the smaller levels end to end from levels[0], which the caller must have pointed at enough
// memory, then fills them from the largest down.
template <typename T>
void build_dense(KtTexture *t) {
  const KtNat32 ch = t->channels;
  KtNat32 w[si::kLevels], h[si::kLevels];
  const KtNat32 n = si::dense_levels(t->width, t->height, w, h);
  t->level_count = n;
  // Index 0 is the 1 x 1 level: the sizes in reverse.
  std::uint64_t bytes_total = 0;
  for (KtNat32 i = 0; i < n; ++i) {
    t->level_width[i] = w[n - 1 - i];
    t->level_height[i] = h[n - 1 - i];
    bytes_total += static_cast<std::uint64_t>(t->level_width[i]) * t->level_height[i] * ch * sizeof(T);
    if (i > 0)
      t->levels[i] = static_cast<KtNat8 *>(t->levels[i - 1]) +
                     static_cast<std::size_t>(t->level_width[i - 1]) * t->level_height[i - 1] * ch * sizeof(T);
  }
  t->levels_bytes = static_cast<KtNat32>(bytes_total);
  // The image serves as level n without being copied, so the level arrays hold n + 1 entries while
  // levels_bytes counts the n smaller ones.
  t->levels[n] = t->pixels;
  t->level_width[n] = t->width;
  t->level_height[n] = t->height;
  // Level i is made from level i + 1, which must be finished first, hence the downward loop. The
  // image is read with its own row stride; the built levels are packed.
  for (KtNat32 i = n; i-- > 0;) {
    const std::size_t from_stride = i + 1 == n ? t->row_stride / sizeof(T) : std::size_t{t->level_width[i + 1]} * ch;
    reduce(static_cast<const T *>(t->levels[i + 1]), t->level_width[i + 1], t->level_height[i + 1], from_stride,
           static_cast<T *>(t->levels[i]), t->level_width[i], t->level_height[i], std::size_t{t->level_width[i]} * ch,
           ch);
  }
  mean_of_level0<T>(t, 1.0f);
}

template <typename T, typename Acc>
void build_square(KtTexture *t) {
  const KtNat32 ch = t->channels;
  KtNat32 n = 0;
  while ((1u << n) < t->size) ++n;
  // Levels 0 to n - 1 have the sides 1, 2, 4 and so on, and the image is level n: size 8 gives n =
  // 3.
  t->level_count = n;
  t->border_width = t->border_height = 1;
  std::uint64_t total = 0;
  for (KtNat32 k = 0; k < n; ++k) {
    const KtNat32 side = 1u << k;
    t->level_width[k] = t->level_height[k] = side;
    // The margin adds two texels to each side. For size 4 the levels take 3 x 3 and 4 x 4,
    // together 25 texels, or 75 bytes with three 8-bit channels.
    const std::size_t bytes_of = static_cast<std::size_t>(side + 2) * (side + 2) * ch * sizeof(T);
    total += bytes_of;
    if (k + 1 < n) t->levels[k + 1] = static_cast<KtNat8 *>(t->levels[k]) + bytes_of;
  }
  t->levels_bytes = static_cast<KtNat32>(total);
  t->levels[n] = t->pixels;
  t->level_width[n] = t->level_height[n] = t->size;
  if (n == 0) t->levels[0] = t->pixels;
  for (KtNat32 k = n; k-- > 0;) {
    const KtNat32 side = t->level_width[k];
    const std::size_t to_stride = std::size_t{side + 2} * ch;
    // Steps over the margin's first row and the first texel of the next, to the corner of the
    // interior. This loop writes interior texels and leaves the margin alone.
    T *to = static_cast<T *>(t->levels[k]) + to_stride + ch;
    // The first pass reads the image, which has no margin; later passes read a bordered level and
    // must step over its margin as well.
    if (k + 1 == n) {
      reduce_square<T, Acc>(static_cast<const T *>(t->pixels), t->row_stride / sizeof(T), to, side, to_stride, ch);
    } else {
      const std::size_t from_stride = std::size_t{2 * side + 2} * ch;
      const T *from = static_cast<const T *>(t->levels[k + 1]) + from_stride + ch;
      reduce_square<T, Acc>(from, from_stride, to, side, to_stride, ch);
    }
  }
  if (n == 0) {
    for (KtNat32 c = 0; c < 3; ++c) {
      const T v = static_cast<const T *>(t->pixels)[ch == 3 ? c : 0];
      t->average_colour[c] = std::is_integral_v<T> ? static_cast<KtFloat>(v / 255.0) : static_cast<KtFloat>(v);
    }
  } else {
    mean_of_level0<T>(t, 1.0f);
  }
}

/* ---- bilinear values --------------------------------------------------------------------------------- */

template <typename T>
KtDouble bilinear(KtNat32 w, KtNat32 h, KtNat32 stride, KtDouble s, KtDouble t, const T *texels) {
  // There is no half-texel shift: s = 0 lands on texel 0. For w = 4 and s = 0.9, x = 3.6 mixes 40%
  // of texel 3 with 60% of texel 0, its neighbour round the edge.
  const KtDouble x = w * s, y = h * t;
  // The test comes before the conversion because turning a negative value or a NaN into an
  // unsigned integer is undefined; both give index 0.
  KtNat32 i = x > 0 ? static_cast<KtNat32>(x) : 0, j = y > 0 ? static_cast<KtNat32>(y) : 0;
  // With s = 1 and w = 4, i is cut to 3 while fx becomes 1, so the full weight falls on texel 0,
  // just as for s = 0.
  if (i >= w) i = w - 1;
  if (j >= h) j = h - 1;
  const KtDouble fx = x - i, fy = y - j;
  const KtNat32 i1 = (i + 1) % w, j1 = (j + 1) % h;
  // Rows are taken as w texels without a gap. stride counts values per texel, and the caller picks
  // a channel by advancing texels.
  auto at = [&](KtNat32 a, KtNat32 b) { return static_cast<KtDouble>(texels[(a + static_cast<std::size_t>(w) * b) * stride]); };
  return (1 - fy) * ((1 - fx) * at(i, j) + fx * at(i1, j)) + fy * ((1 - fx) * at(i, j1) + fx * at(i1, j1));
}

template <typename T>
void level_value(const KtTexture *t, KtNat32 level, KtNat32 count, KtDouble s, KtDouble tc, KtDouble *out) {
  const KtNat32 w = t->level_width[level], h = t->level_height[level], ch = t->channels;
  const T *p = static_cast<const T *>(t->levels[level]);
  const KtNat32 comps = count == 3 && ch == 3 ? 3 : 1;
  for (KtNat32 c = 0; c < comps; ++c) out[c] = bilinear(w, h, ch, s, tc, p + c);
  if (count == 3 && comps == 1) out[1] = out[2] = out[0];
}

// The trilinear value: `level` and the next finer one blended by the fraction.
template <typename T>
void square_colour(KtNat32 count, const KtTexture *t, const SiLevelChoice &choice, KtDouble s, KtDouble tc,
                   KtFloat *colour) {
  // Zeroed because the blend runs over three components even when count is 1 and level_value fills
  // just the first.
  KtDouble a[3] = {}, b[3] = {};
  level_value<T>(t, choice.level, count, s, tc, a);
  // Level level_count is the finest, so its value stands alone and the fraction is not read.
  if (choice.level < t->level_count) {
    level_value<T>(t, choice.level + 1, count, s, tc, b);
    for (KtNat32 c = 0; c < 3; ++c) a[c] += (b[c] - a[c]) * choice.fraction;
  }
  const KtDouble scale = std::is_integral_v<T> ? kByteScale : 1.0;
  colour[0] = static_cast<KtFloat>(a[0] * scale);
  if (count == 3) {
    colour[1] = static_cast<KtFloat>(a[1] * scale);
    colour[2] = static_cast<KtFloat>(a[2] * scale);
  }
}

// Level 0 is the 1 x 1 one, so a larger lod means a finer level. With level_count 5, lod 2.3 gives
// level 2 and fraction 0.3: 70% of level 2 and 30% of level 3.
SiLevelChoice choose_level(const KtTexture *t, KtFloat lod) {
  SiLevelChoice choice{};
  const KtFloat whole = lod > 0 ? std::floor(lod) : 0.0f;
  choice.level = std::min(static_cast<KtNat32>(whole), t->level_count);
  if (choice.level < t->level_count) {
    KtFloat f = std::fmod(lod, 1.0f);
    if (f < 0) f += 1.0f;
    choice.fraction = f;
  } else {
    choice.fraction = lod;
  }
  choice.level_width = t->level_width[choice.level];
  choice.level_height = t->level_height[choice.level];
  return choice;
}

}  // namespace

KtInt32 scale_texture(KtTexture *t) { return t && t->kind == KI_TEXTURE_KIND_MIPMAP ? scale<KtNat8, std::int64_t>(t) : 0; }

KtInt32 scale_texture_hdri(KtTexture *t) {
  return t && t->kind == KI_TEXTURE_KIND_MIPMAP_FLOAT ? scale<KtFloat, KtFloat>(t) : 0;
}

// Expects the pixels in place and levels[0] pointing at memory for the smaller levels; returns 0
// without touching the texture if either is absent or the kind is not a mip-map.
KtInt32 build_mip_map(KtTexture *t) {
  if (!t || !si::is_mip_kind(t->kind) || !t->levels[0] || !t->pixels) return 0;
  if (t->scale_pow2) {
    t->level0_width = t->level0_height = t->size;
    if (bytes(t))
      build_square<KtNat8, KtNat32>(t);
    else
      build_square<KtFloat, KtDouble>(t);
  } else {
    const KtNat32 longest = std::max(t->width, t->height);
    // Has to be taken before size is replaced below. With size 512 and a longest side of 300 it is
    // log2(1.7067) = 0.771, the least amount by which the area samplers then move towards finer
    // levels.
    const KtFloat raise = static_cast<KtFloat>(std::log(static_cast<KtDouble>(t->size) / longest) * kLog2Scale);
    t->anisotropy_log = std::max(t->anisotropy_log, raise);
    t->size = longest;
    t->size_f = static_cast<KtFloat>(longest);
    t->level0_width = t->width;
    t->level0_height = t->height;
    if (bytes(t))
      build_dense<KtNat8>(t);
    else
      build_dense<KtFloat>(t);
  }
  t->level0_width_f = static_cast<KtFloat>(t->level0_width);
  t->level0_height_f = static_cast<KtFloat>(t->level0_height);
  write_offsets(t);
  return 1;
}

// The result stays in texel units, 0 to 255 here. Coordinates are expected within one period,
// since bilinear wraps the neighbour but not the coordinate.
KtFloat calculate_tex_float(KtNat32 w, KtNat32 h, KtNat32 stride, KtDouble s, KtDouble t, const KtNat8 *texels) {
  return static_cast<KtFloat>(bilinear(w, h, stride, s, t, texels));
}

KtFloat calculate_tex_hdri_float(KtNat32 w, KtNat32 h, KtNat32 stride, KtDouble s, KtDouble t,
                                 const KtFloat *texels) {
  return static_cast<KtFloat>(bilinear(w, h, stride, s, t, texels));
}

void calculate_tex_colour(KtFloat *colour, KtNat32 w, KtNat32 h, KtDouble s, KtDouble t, const KtNat8 *texels) {
  for (KtNat32 c = 0; c < 3; ++c) colour[c] = static_cast<KtFloat>(bilinear(w, h, 3, s, t, texels + c));
}

void calculate_tex_hdri_colour(KtFloat *colour, KtNat32 w, KtNat32 h, KtDouble s, KtDouble t, const KtFloat *texels) {
  for (KtNat32 c = 0; c < 3; ++c) colour[c] = static_cast<KtFloat>(bilinear(w, h, 3, s, t, texels + c));
}

void find_square_colour(KtNat32 count, const KtTexture *t, const SiLevelChoice &choice, KtDouble s, KtDouble tc,
                        KtFloat *colour) {
  const KtDouble ws = si::wrap_coordinate(s), wt = si::wrap_coordinate(tc);
  if (bytes(t))
    square_colour<KtNat8>(count, t, choice, ws, wt, colour);
  else
    square_colour<KtFloat>(count, t, choice, ws, wt, colour);
}

/* ---- samplers ------------------------------------------------------------------------------------------- */

bool ks_si_rough_extents(SiContext *c, const KtTexture *t, KtFloat *extent_s, KtFloat *extent_t) {
  const KtShaderGlobals *g = c ? c->globals : nullptr;
  const KtFloat inverse = c ? c->wrapped_softness_inverse : 0.0f;
  // False sends the callers to their point samplers, with the extents left as they were. True also
  // promises that c and its globals exist, which the callers rely on.
  if (!g || g->xs < 0.0f || g->ds <= 0.0f || inverse == 0.0f) return false;
  ks_si_texture_space_derivatives(static_cast<KtDouble>(g->ds) * inverse, static_cast<KtDouble>(inverse) * g->dt,
                                  extent_s, extent_t, t->size_f);
  return true;
}

KtStatus txt_sample_point_mipmap(SiContext *c, KtFloat *colour, KtNat32 count, KtTexture *t) {
  KtStatus status = 0;
  if (!ks_si_texture_ready(t, colour, count, &status)) return status;
  const KtShaderGlobals *g = c ? c->globals : nullptr;
  const KtDouble s = si::wrap_coordinate(g ? g->s : 0.0f), tc = si::wrap_coordinate(g ? g->t : 0.0f);
  KtNat32 x = static_cast<KtNat32>(s * t->level0_width_f), y = static_cast<KtNat32>(tc * t->level0_height_f);
  // A product that rounds up to the full width wraps to the first texel instead of reading past
  // the row.
  if (x >= t->level0_width) x = 0;
  if (y >= t->level0_height) y = 0;
  const std::size_t at = static_cast<std::size_t>(y) * t->row_stride + static_cast<std::size_t>(x) * t->channels * value_bytes(t);
  const KtNat8 *p = static_cast<const KtNat8 *>(t->pixels) + at;
  if (bytes(t))
    texel_out(p, t->channels, count, kByteScale, colour);
  else
    texel_out(reinterpret_cast<const KtFloat *>(p), t->channels, count, 1.0f, colour);
  return 0;
}

KtStatus txt_sample_area_mipmap(SiContext *c, KtFloat *colour, KtNat32 count, KtTexture *t) {
  KtStatus status = 0;
  if (!ks_si_texture_ready(t, colour, count, &status)) return status;
  KtNat32 n = 0;
  KtSTRect *rects = nullptr;
  if (!ks_si_texture_footprint(c, t, colour, count, &n, &rects, &status)) return status;
  // The width in s of the first rectangle sets one level for the whole footprint.
  KtFloat ws = rects[0].s1 - rects[0].s0;
  // Written as a negation so that a width that is not a number also ends at the 1 x 1 level.
  if (!(ws < 1.0f)) {
    level0_colour(t, count, colour);
    return 0;
  }
  ws = std::max(ws, kSmallestFootprint);
  // A width of 1/8 gives level 3, whose texels are 1/8 wide in a square texture; anisotropy_log
  // then shifts the choice.
  const KtFloat lod = static_cast<KtFloat>(std::log(static_cast<KtDouble>(ws)) * kNegativeLog2) + t->anisotropy_log;
  SiLevelChoice choice = choose_level(t, lod);
  choice.width = ws;
  if (n == 1) {
    find_square_colour(count, t, choice, 0.5 * (rects[0].s0 + rects[0].s1), 0.5 * (rects[0].t0 + rects[0].t1),
                       colour);
    return 0;
  }
  KtFloat sum[3] = {}, total = 0.0f;
  for (KtNat32 j = 0; j < n; ++j) {
    KtFloat sample[3] = {};
    find_square_colour(count, t, choice, 0.5 * (rects[j].s0 + rects[j].s1), 0.5 * (rects[j].t0 + rects[j].t1),
                       sample);
    // Weights rise towards the middle rectangles: n = 4 gives 1, 2, 2, 1 and a total of 6. The n /
    // 4 term keeps the two ends from dropping to zero.
    const KtFloat w = static_cast<KtFloat>(n) / 4.0f + static_cast<KtFloat>(std::min(j, n - 1 - j));
    for (KtNat32 k = 0; k < 3; ++k) sum[k] += w * sample[k];
    total += w;
  }
  colour[0] = sum[0] / total;
  if (count == 3) {
    colour[1] = sum[1] / total;
    colour[2] = sum[2] / total;
  }
  return 0;
}

KtStatus txt_sample_area_rough_mipmap(SiContext *c, KtFloat *colour, KtNat32 count, KtTexture *t) {
  KtStatus status = 0;
  if (!ks_si_texture_ready(t, colour, count, &status)) return status;
  KtFloat es = 1.0f, et = 1.0f;
  if (!ks_si_rough_extents(c, t, &es, &et)) return txt_sample_point_mipmap(c, colour, count, t);
  const KtShaderGlobals *g = c->globals;
  // The smaller extent gives the coarser level. Extents grow as the footprint shrinks, so the
  // logarithm keeps its sign here: 8 gives level 3.
  const KtFloat extent = std::min(es, et);
  if (!(extent > 1.0f)) {
    level0_colour(t, count, colour);
    return 0;
  }
  const KtFloat lod = static_cast<KtFloat>(std::log(static_cast<KtDouble>(extent)) * kLog2Scale) + t->anisotropy_log;
  find_square_colour(count, t, choose_level(t, lod), g->s, g->t, colour);
  return 0;
}
