// Shadow-map sampling: the sampling settings a light puts on its map, the pixel
// region of the filter around a projected point, the filtered (percentage-closer)
// sampling of a region through the replaceable sampler hook, the shadow factor, the
// nearest-blocker search of area lights, the cube-face coordinates of a direction and
// the rules that carry a filter region across the edges of a cube map.
//
// Sampling runs for every light sample on every rendering thread: it only reads the
// map, takes its jitter from the module's table of random numbers and addresses only
// the crop of a face.

#include <algorithm>
#include <cmath>

#include "lights/si_shadow.h"
#include "si_internal.h"

namespace {

// Truncation toward zero, held well inside the range of KtInt32 (a point far off the
// map, or a filter without a radius, must not overflow the conversion or the region
// arithmetic after it); NaN gives 0.
constexpr KtDouble kFarPixel = 1073741824.0;
inline KtInt32 trunc_int(KtDouble x) {
  // The negated comparison is also true for NaN, so this one line sorts out both the far negative
  // values and NaN before the cast, which would be undefined for either.
  if (!(x > -kFarPixel)) return x != x ? 0 : -static_cast<KtInt32>(kFarPixel);
  if (!(x < kFarPixel)) return static_cast<KtInt32>(kFarPixel);
  return static_cast<KtInt32>(x);
}

// The default sampler with the calling thread's context: jittered samples on a grid
// of samples x by samples y cells over the filter's square.
//
// Every sample takes the next number of the jitter table, whether it lands in the
// region or not. The range tests compare unsigned differences against the width of
// a non-empty range, which is exact for any 32-bit coordinates.
KtInt32 sample_region(SiContext *c, KtDouble X, KtDouble Y, KtDouble depth, KtInt32 x0, KtInt32 x1, KtInt32 y0,
                      KtInt32 y1, const KtShadowMap *map, const KtShadowFace *face, KtInt32 *occluded,
                      KtInt32 *total) {
  const KtFloat *table = c ? c->random_table : nullptr;
  // The mask wraps the position only because the table size is a power of two. It also turns a
  // negative or oversized stored position into a valid index.
  KtNat32 index = c ? static_cast<KtNat32>(c->random_table_position) & (si::kRandomTableSize - 1) : 0;
  const KtInt32 resolution = map->resolution;
  // With this flag the total holds just the samples that landed on the face, so the results of
  // several faces can be added up. Without it the total is the whole grid, and samples outside the
  // region weigh as lit.
  const bool own_face_only = (map->flags & KI_SHADOW_MAP_FLAG_OWN_FACE_ONLY) != 0;
  // The centre of the first cell, not its corner: the radius leads to the filter's edge and half a
  // step leads back in.
  const KtDouble left = X - map->radius_x + map->half_step_x, top = Y - map->radius_y + map->half_step_y;
  const KtInt32 nx = map->samples_x, ny = map->samples_y;
  const KtDouble step_x = map->step_x, step_y = map->step_y, half_x = map->half_step_x, half_y = map->half_step_y;
  // A coordinate below the start wraps to a huge number, so one comparison tests both ends. For a
  // region 5 to 9 the width is 4; pixel 3 gives 4294967294 and is rejected, pixel 9 gives 4 and
  // passes.
  const auto difference = [](KtInt32 a, KtInt32 b) { return static_cast<KtNat32>(a) - static_cast<KtNat32>(b); };
  KtInt32 result = 1, counted = 0, hidden = 0;
  if (x1 < x0 || y1 < y0) {
    // No sample lands in an empty region; the jitter moves on as for any other.
    if (nx > 0 && ny > 0)
      index = (index + static_cast<KtNat32>(nx) * static_cast<KtNat32>(ny)) & (si::kRandomTableSize - 1);
  } else {
    const KtNat32 width = difference(x1, x0), height = difference(y1, y0);
    // The face's crop, where the depth data lie (a crop without extent holds none).
    const bool data = face->has_data && face->data && face->x1 >= face->x0 && face->y1 >= face->y0;
    const KtInt32 crop_x = face->x0, crop_y = face->y0;
    const KtNat32 crop_width = data ? difference(face->x1, face->x0) : 0;
    const KtNat32 crop_height = data ? difference(face->y1, face->y0) : 0;
    const KtFloat *depths = face->data;
    // Both crop ends are inclusive, hence the one added; the depths are stored row by row for the
    // crop alone, not for the whole face.
    const size_t row = data ? static_cast<size_t>(face->x1 - face->x0 + 1) : 0;
    for (KtInt32 i = 0; i < nx; ++i) {
      const KtDouble column = left + i * step_x;
      for (KtInt32 j = 0; j < ny; ++j) {
        // One number shifts the sample on both axes, so it moves along the cell's diagonal.
        // Without a table each sample is shifted by a quarter of a step.
        const KtDouble jitter = table ? table[index] : 0.5;
        index = (index + 1) & (si::kRandomTableSize - 1);
        const KtInt32 px = trunc_int(column + jitter * half_x);
        const KtInt32 py = trunc_int(top + j * step_y + jitter * half_y);
        if (difference(px, x0) > width || difference(py, y0) > height) continue;
        const KtNat32 dx = difference(px, crop_x), dy = difference(py, crop_y);
        if (data && dx <= crop_width && dy <= crop_height) {
          ++counted;
          // The comparison is strict: a point at exactly the stored depth is lit.
          if (depth > depths[static_cast<size_t>(dy) * row + static_cast<size_t>(dx)]) ++hidden;
        } else if (px < 0 || px >= resolution || py < 0 || py >= resolution) {
          if (!own_face_only) ++counted;
          result = 3;
        } else {
          ++counted;  // an empty part of the face: lit
        }
      }
    }
  }
  // The position is written back so that the thread's next look-up continues the sequence instead
  // of repeating the same jitter.
  if (c) c->random_table_position = static_cast<KtInt32>(index);
  *occluded = hidden;
  *total = own_face_only ? counted : map->samples_x * map->samples_y;
  return result;
}

// Note the parameter order, with y1 after the depth. The result is 1 for a region on the map, 2
// for a face without data or a region wholly off the map and 3 for one partly off it, unless the
// sampler runs and supplies its own result.
KtInt32 sample_with(SiContext *c, KtInt32 x0, KtInt32 x1, KtInt32 y0, KtDouble u, KtDouble v, KtDouble depth,
                    KtInt32 y1, KtShadowMap *map, KtShadowFace *face, KtInt32 *occluded, KtInt32 *total) {
  *occluded = 0;
  *total = 0;
  const KtInt32 r = map->resolution;
  // The share of the grid expected to fall in the region, used as the total where nothing is
  // sampled. With 16 samples, radii of 2 and a region of 2 by 4 pixels it is 16 * 8 / 16 = 8. A
  // zero radius gives infinity or NaN, which trunc_int absorbs.
  const KtDouble estimate = static_cast<KtDouble>(map->samples_x) * map->samples_y *
                            ((static_cast<KtDouble>(x1 - x0) * (y1 - y0)) /
                             (4.0 * map->radius_x * map->radius_y));
  if (!face->has_data) {
    *total = trunc_int(estimate);
    return 2;
  }
  const KtInt32 hx = trunc_int(map->half_step_x), hy = trunc_int(map->half_step_y);
  // The crop is widened by half a step, truncated to whole pixels. Regions beyond that skip the
  // sampler and keep an occluded count of 0, so they count as lit.
  if (x1 >= face->x0 - hx && x0 <= face->x1 + hx && y1 >= face->y0 - hy && y0 <= face->y1 + hy) {
    const KtDouble X = u * r, Y = v * r;
    const KtFunc hook = c ? c->shadow_region_sampler : nullptr;
    // The default hook is recognised and bypassed, so the context already at hand is used. A
    // replacement gets pixel coordinates and no context.
    if (!hook || hook == ki::as_func(ks_si_sample_shadow_region))
      return sample_region(c, X, Y, depth, x0, x1, y0, y1, map, face, occluded, total);
    return reinterpret_cast<KtShadowRegionSampler>(hook)(X, Y, depth, x0, x1, y0, y1, map, face, occluded, total);
  }
  *total = trunc_int(estimate);
  if (x0 >= r || x1 <= 0 || y0 >= r || y1 <= 0) return 2;
  if (x0 < 0 || x1 >= r || y0 < 0 || y1 >= r) return 3;
  return 1;
}

// These four helpers turn an overhang past an edge into a neighbour's pixels. For r = 256:
// over(260) = 4, neg(-3) = 3, wrap_low(-3) = 253 and wrap_high(260) = 252. Without an overhang the
// first two give 0 and the last two give r.
inline KtInt32 over(KtInt32 a, KtInt32 r) { return r < a ? a - r : 0; }
inline KtInt32 neg(KtInt32 a) { return a < 0 ? -a : 0; }
inline KtInt32 wrap_low(KtInt32 a, KtInt32 r) { return a < 0 ? a + r : r; }
inline KtInt32 wrap_high(KtInt32 a, KtInt32 r) { return r < a ? 2 * r - a : r; }

}  // namespace

/* ---- settings ---------------------------------------------------------------------------------------- */

KI_API KtStatus KiLightShadowMapSetSampling(KtShadowMap *map, KtFloat normal_offset, KtInt32 sample_count,
                                            KtFloat filter_size, KtFloat bias) {
  if (!map) return 0;
  map->sample_count = sample_count;
  map->filter_size = filter_size;
  map->normal_offset = normal_offset;
  KtFloat d = 1.0f - bias;
  // Written as a negation so that a NaN bias ends at 0 as well; the scale stays within 0 to 1.
  if (!(d > 0.0f))
    d = 0.0f;
  else if (d >= 1.0f)
    d = 1.0f;
  map->depth_scale = d;
  // The square serves the look-ups that compare squared distances (spot, omni and area); the
  // orthographic one uses the plain scale. A bias of 0.05 gives 0.95 and 0.9025.
  map->depth_scale2 = d * d;
  const KtInt32 cap = static_cast<KtNat32>(sample_count) < 2u ? 1 : 16;
  // The requested count is a minimum per axis, not a total: a request of 8 leads to an 8 by 8
  // grid, 64 samples.
  const KtInt32 floor = cap == 1 ? 1 : std::min(sample_count, 16);
  // The radius grows with the resolution, so the filter covers the same share of any map: 1 pixel
  // at 256, 4 at 1024. The resolution must therefore be set before this call, and changing it
  // later leaves radii and steps stale.
  const KtFloat r = static_cast<KtFloat>(map->resolution) / 256.0f * std::max(1.0f, filter_size);
  map->radius_x = map->radius_y = r;
  const auto clamp = [&](KtInt32 n) { return std::min(std::max(n, floor), cap); };
  KtInt32 sx = 1, sy = 1;
  // A filter covering fewer pixels than the cap gets about one sample per pixel of its side:
  // radius 1 gives 2 by 2 unless the minimum is higher.
  if (trunc_int(4.0 * r * r) < cap) {
    sx = sy = clamp(trunc_int(2.0 * r + 0.5));
  } else {
    // Larger filters start from a square grid, 4 by 4 for a cap of 16, and the branches below
    // raise an axis that falls short of the minimum.
    KtInt32 o = trunc_int(std::sqrt(static_cast<KtDouble>(cap)) + 0.5);
    if (o < floor) {
      sy = floor;
      sx = clamp(trunc_int(static_cast<KtDouble>(cap) / floor + 0.5));
    } else {
      o = std::min(o, cap);
      const KtInt32 k = trunc_int(static_cast<KtDouble>(cap) / o + 0.5);
      if (k < floor) {
        sx = floor;
        sy = o;
      } else {
        sy = o;
        sx = std::min(k, cap);
      }
    }
  }
  map->samples_x = sx;
  map->samples_y = sy;
  map->step_x = 2.0f * r / static_cast<KtFloat>(sx);
  map->step_y = 2.0f * r / static_cast<KtFloat>(sy);
  map->half_step_x = map->step_x * 0.5f;
  map->half_step_y = map->step_y * 0.5f;
  return 0;
}

/* ---- regions ----------------------------------------------------------------------------------------- */

void si_get_shadow_region(KtDouble u, KtDouble v, const KtShadowMap *map, KtInt32 *x0, KtInt32 *x1, KtInt32 *y0,
                          KtInt32 *y1, KtBoolean *inside) {
  const KtDouble r = map->resolution;
  const KtDouble X = u * r, Y = v * r, rx = map->radius_x, ry = map->radius_y;
  // The half steps widen only the inside test, not the region. At resolution 256 with radius 1 and
  // half step 0.5, X must lie strictly between 1.5 and 254.5.
  const KtDouble hx = map->half_step_x, hy = map->half_step_y;
  // The low end is truncated toward zero and the high end rounded up, at least one past the low
  // end. Centre 10.5 with radius 2 gives 8 to 13; centre 10 gives 8 to 12; a zero radius at 10
  // still gives 10 to 11.
  const auto side = [](KtDouble centre, KtDouble radius, KtInt32 *lo, KtInt32 *hi) {
    *lo = trunc_int(centre - radius);
    const KtDouble far = centre + radius;
    const KtInt32 t = trunc_int(far);
    *hi = t + (far != static_cast<KtDouble>(t) || *lo >= t ? 1 : 0);
  };
  side(X, rx, x0, x1);
  side(Y, ry, y0, y1);
  *inside = X - (hx + rx) > 0 && r > X + hx + rx && Y - (hy + ry) > 0 && r > Y + hy + ry ? 1 : 0;
}

KtInt32 si_sample_shadow_region(SiContext *c, KtInt32 x0, KtInt32 x1, KtInt32 y0, KtDouble u, KtDouble v,
                                KtDouble depth, KtInt32 y1, KtShadowMap *map, KtShadowFace *face, KtInt32 *occluded,
                                KtInt32 *total) {
  return sample_with(c, x0, x1, y0, u, v, depth, y1, map, face, occluded, total);
}

// This is the function sample_with compares the hook against. Called directly, it looks up the
// thread's context itself and expects X and Y in pixels, not map fractions.
KtInt32 ks_si_sample_shadow_region(KtDouble X, KtDouble Y, KtDouble depth, KtInt32 x0, KtInt32 x1, KtInt32 y0,
                                   KtInt32 y1, KtShadowMap *map, KtShadowFace *face, KtInt32 *occluded,
                                   KtInt32 *total) {
  return sample_region(ks_si_context(), X, Y, depth, x0, x1, y0, y1, map, face, occluded, total);
}

KI_API KtFloat KiLightSampleShadow(KtDouble u, KtDouble v, KtDouble depth, KtShadowMap *map, KtShadowFace *face) {
  if (!map || !face) return 1.0f;
  KtInt32 x0, x1, y0, y1, occluded = 0, total = 0;
  KtBoolean inside = 0;
  si_get_shadow_region(u, v, map, &x0, &x1, &y0, &y1, &inside);
  sample_with(ks_si_context(), x0, x1, y0, u, v, depth, y1, map, face, &occluded, &total);
  // With 4 of 16 samples occluded the factor is 0.75. A total of 0, as a tiny estimate can
  // truncate to, must not reach the division and means lit.
  return total > 0 ? 1.0f - static_cast<KtFloat>(occluded) / static_cast<KtFloat>(total) : 1.0f;
}

/* ---- the nearest blocker ---------------------------------------------------------------------------------- */

KI_API KtInt32 KiLightGetShadowDistance(KtDouble u, KtDouble v, KtDouble k, KtShadowMap *map, KtShadowFace *face,
                                        KtDouble receiver, KtDouble *blocker) {
  if (!map || !face || !blocker) return 0;
  if (!face->has_data || !face->data) return 0;
  // k is the search's half-width as a fraction of the map: 0.1 on a 256 map reaches 25.6 pixels.
  const KtDouble r = map->resolution, s = k * r, X = u * r, Y = v * r;
  if (face->x1 < trunc_int(X - s) || std::ceil(X + s) < face->x0 || face->y1 < trunc_int(Y - s) ||
      std::ceil(Y + s) < face->y0)
    return 0;
  // Positions relative to the crop from here on.
  const KtInt32 w = face->x1 - face->x0 + 1, h = face->y1 - face->y0 + 1;
  const KtInt32 cx = trunc_int(X) - face->x0, cy = trunc_int(Y) - face->y0;
  const auto value = [&](KtInt32 x, KtInt32 y) {
    return face->data[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
  };
  const auto in = [&](KtInt32 x, KtInt32 y) { return x >= 0 && x < w && y >= 0 && y < h; };
  *blocker = in(cx, cy) ? value(cx, cy) : KI_SHADOW_EMPTY;
  // The receiver must be in the unit of the stored depths; area_shadow passes a squared distance
  // and takes the root of the blocker.
  if (receiver > *blocker) return 1;
  const auto test = [&](KtInt32 x, KtInt32 y) {
    if (!in(x, y) || !(value(x, y) < receiver)) return false;
    *blocker = value(x, y);
    return true;
  };
  const KtInt32 rings = trunc_int(s);
  // Rings grow outward and the first nearer pixel ends the search, so the blocker found is one
  // close to the centre on the map, not necessarily the smallest depth.
  for (KtInt32 j = 1; j < rings; ++j) {
    // Ring j spans -j to j + 1 on both axes. Its four sides take 2j + 1 pixels each, so every
    // corner is visited once: 12 pixels for j = 1.
    const KtInt32 n = 2 * j + 1;
    for (KtInt32 i = 0; i < n; ++i)
      if (test(cx - j + i, cy - j)) return 1;  // top, rightward
    for (KtInt32 i = 0; i < n; ++i)
      if (test(cx + j + 1, cy - j + i)) return 1;  // right, downward
    for (KtInt32 i = 0; i < n; ++i)
      if (test(cx + j + 1 - i, cy + j + 1)) return 1;  // bottom, leftward
    for (KtInt32 i = 0; i < n; ++i)
      if (test(cx - j, cy + j + 1 - i)) return 1;  // left, upward
  }
  // The blocker now holds the centre pixel's depth or the empty value, so callers must check the
  // result before using it.
  return 0;
}

/* ---- cube faces ----------------------------------------------------------------------------------------------- */

KtStatus si_get_shadow_uv(KtFloat *u, KtFloat *v, const KtVector *d, KtInt32 face) {
  const KtDouble x = d->x, y = d->y, z = d->z;
  KtDouble a, b;
  // Faces 0 to 5 are +x, -x, +y, -y, +z and -z, as main_face numbers them. Direction (1, 0.5, 0)
  // on face 0 gives 0.25, 0.5. Coordinates outside 0 to 1 are legitimate when a neighbour of the
  // main face is asked for. The divisor must not be zero; omni_shadow skips such faces.
  switch (face) {
    case 0: a = 0.5 - 0.5 * y / x; b = 0.5 - 0.5 * z / x; break;
    case 1: a = 0.5 - 0.5 * y / x; b = 0.5 + 0.5 * z / x; break;
    case 2: a = 0.5 + 0.5 * x / y; b = 0.5 - 0.5 * z / y; break;
    case 3: a = 0.5 + 0.5 * x / y; b = 0.5 + 0.5 * z / y; break;
    case 4: a = 0.5 + 0.5 * y / z; b = 0.5 - 0.5 * x / z; break;
    case 5: a = 0.5 + 0.5 * y / z; b = 0.5 + 0.5 * x / z; break;
    default: return KI_STATUS_ERROR | KI_STATUS_FAIL;
  }
  *u = static_cast<KtFloat>(a);
  *v = static_cast<KtFloat>(b);
  return 0;
}

void si_shadow_spill(KtInt32 face, KtDouble u, KtDouble v, KtInt32 R, KtInt32 x0, KtInt32 x1, KtInt32 y0, KtInt32 y1,
                     KtBoolean inside, SiSpill *out) {
  // Set first, so that the early return and an unknown face both leave no neighbour to sample.
  out->face[0] = out->face[1] = KI_SHADOW_FACE_NONE;
  if (inside) return;
  struct Row {
    KtInt32 face, x0, x1, y0, y1;
  };
  // Only the nearer edge on each axis is followed, which gives at most two neighbours.
  const bool low_u = u <= 0.5, low_v = v <= 0.5;
  Row a{}, b{};
  switch (face) {
    case 0:
      // With R = 256, x0 = -3 maps to columns 253 to 256 of face 2, and x1 = 260 to columns 0 to 4
      // of face 3; the rows carry over unchanged.
      a = low_u ? Row{2, wrap_low(x0, R), R, y0, y1} : Row{3, 0, over(x1, R), y0, y1};
      // Face 4 meets this edge mirrored: columns 10 to 20 become 236 to 246, and y0 = -3 becomes
      // rows 0 to 3.
      b = low_v ? Row{4, R - x1, R - x0, 0, neg(y0)} : Row{5, x0, x1, 0, over(y1, R)};
      break;
    case 1:
      a = low_u ? Row{3, wrap_low(x0, R), R, y0, y1} : Row{2, 0, over(x1, R), y0, y1};
      b = low_v ? Row{4, x0, x1, wrap_low(y0, R), R} : Row{5, R - x1, R - x0, wrap_high(y1, R), R};
      break;
    case 2:
      a = low_u ? Row{1, wrap_low(x0, R), R, y0, y1} : Row{0, 0, over(x1, R), y0, y1};
      // The axes swap here: the overhang in y becomes a column range and the mirrored columns
      // become the rows.
      b = low_v ? Row{4, wrap_low(y0, R), R, R - x1, R - x0} : Row{5, 0, over(y1, R), R - x1, R - x0};
      break;
    case 3:
      a = low_u ? Row{0, wrap_low(x0, R), R, y0, y1} : Row{1, 0, over(x1, R), y0, y1};
      b = low_v ? Row{4, 0, neg(y0), x0, x1} : Row{5, wrap_high(y1, R), R, x0, x1};
      break;
    case 4:
      // For faces 4 and 5 the first slot follows the v edge and the second the u edge, the reverse
      // of the side faces.
      a = low_v ? Row{0, R - x1, R - x0, 0, neg(y0)} : Row{1, x0, x1, 0, over(y1, R)};
      b = low_u ? Row{3, y0, y1, 0, neg(x0)} : Row{2, R - y1, R - y0, 0, over(x1, R)};
      break;
    case 5:
      a = low_v ? Row{0, x0, x1, wrap_low(y0, R), R} : Row{1, R - x1, R - x0, wrap_high(y1, R), R};
      b = low_u ? Row{2, R - y1, R - y0, wrap_low(x0, R), R} : Row{3, y0, y1, wrap_high(x1, R), R};
      break;
    default: return;
  }
  int k = 0;
  // The ranges are copied unclamped and may run past the face; omni_shadow clamps them to 0 to R
  // before sampling.
  for (const Row &r : {a, b}) {
    out->face[k] = r.face;
    out->x0[k] = r.x0;
    out->x1[k] = r.x1;
    out->y0[k] = r.y0;
    out->y1[k] = r.y1;
    ++k;
  }
}

bool si_shadow_map_has_data(const KtShadowMap *map) {
  if (!map) return false;
  // One face with both the flag and the pointer is enough; the soft shadow look-up reports full
  // light when there is none.
  for (const KtShadowFace &f : map->faces)
    if (f.has_data && f.data) return true;
  return false;
}

void si_shadow_note_interrupt(SiContext *c, KtStatus status) {
  // The bit is merged into the word, so it stays set through later successful calls and the word's
  // other bits survive.
  if (c && (status & KI_STATUS_INTERRUPTED)) c->shadow.interrupt_word |= kSiInterrupted;
}

bool si_shadow_interrupted(const SiContext *c) { return c && (c->shadow.interrupt_word & kSiInterrupted); }
