// Two-dimensional texture spaces: s and t (with their footprint widths and the
// surface derivative vectors) mapped before a texture is sampled. A space owns its
// three parts (plank replication, a 2D affine transform, tiles) and uses one of them
// at a time; the parts persist, so switching back finds the part as it was left.

#include <atomic>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "ki_antialias.h"
#include "ki_numeric.h"
#include "ki_support.hpp"
#include "ki_texture.h"
#include "kimemman.h"
#include "kixform.h"
#include "patterns/si_pattern.h"
#include "si_internal.h"

namespace {

// SetArg compares these codes to decide whether to try the next part, so two outcomes that need
// different handling must not share a value. kRefused in particular means that the key, or the
// type under key 1, belongs to another part.
constexpr KtStatus kNoPart = 2;
constexpr KtStatus kNotAccepted = 0x10;
constexpr KtStatus kRefused = 0x20000010u;
constexpr KtStatus kTooSmall = 0x2000000Au;
constexpr KtStatus kSingular = 10;
constexpr KtStatus kNoTilePart = 0x12;

enum Kind : KtNat32 { kReplication = 0, kTransform = 1, kTile = 2 };

/* ---- the replication part ---------------------------------------------------------------------- */

constexpr KtStatus kBadArg = 0x20000012u;
constexpr int kPlanks = 1000;

// The plank ids: 1000 values of the 48-bit generator seeded 5, drawn once from a
// private generator (the shared one is left as it was) by the first replication made.
// A draw whose generator found no memory is made by the next replication: a table
// left undrawn would refuse every texture space for the rest of the process.
struct PlankTable {
  // Zeros until planks_drawn fills them, and read without the lock afterwards, so nothing may
  // write to them once drawn is true.
  KtInt32 id[kPlanks] = {};
  std::atomic<bool> drawn{false};
  std::mutex drawing;
};
PlankTable g_planks;

bool planks_drawn() {
  // The acquire pairs with the release store below: a thread that sees true here also sees the
  // finished ids, without taking the lock.
  if (g_planks.drawn.load(std::memory_order_acquire)) [[likely]]
    return true;
  std::lock_guard<std::mutex> hold(g_planks.drawing);
  // Another thread may have finished the draw while this one waited. The mutex already orders the
  // memory, so a relaxed read is enough.
  if (g_planks.drawn.load(std::memory_order_relaxed)) return true;
  KtRandomGenerator r = KiRandomGeneratorCreate();
  if (!r) return false;
  KiRandomGeneratorInitialise(5, r);
  // A draw that rounds to 1.0 would give 1000, so the minimum keeps the ids within 0 to 999.
  for (KtInt32 &v : g_planks.id) v = std::min(999, static_cast<KtInt32>(KiRandomGeneratorFloat(r) * 1000.0f));
  KiRandomGeneratorDestroy(r);
  // Stored last: set any earlier, it would let the lock-free path read ids that are still being
  // written.
  g_planks.drawn.store(true, std::memory_order_release);
  return true;
}

// A row or column number as an integer. Numbers beyond the 32-bit range (huge or
// not-a-number coordinates) all count as row 0: no conversion out of range.
inline std::int64_t whole(KtDouble x) {
  const KtDouble f = std::floor(x);
  // Comparisons with a not-a-number are false, so it takes the 0 branch. The cast is reached only
  // for values that fit.
  return f > -2147483648.0 && f < 2147483648.0 ? static_cast<std::int64_t>(f) : 0;
}
// The non-negative code of a signed row or column.
inline std::int64_t zcode(std::int64_t k) { return k >= 0 ? 2 * k : 1 - 2 * k; }
inline KtInt32 plank_id(std::int64_t code) {
  // The remainder of a negative code is negative in C++, so it is lifted back into the table: code
  // -1 reads entry 999.
  std::int64_t i = code % kPlanks;
  if (i < 0) i += kPlanks;
  return g_planks.id[i];  // drawn before the replication that asks was made
}

// One evaluation's working record. The layout function sets the orientation, repl_map the plank's
// origin and repl_filter the rest. Orientation 1 means that the plank runs along s, 0 along t.
struct ReplFilter {
  KtFloat centre_s = 0, centre_t = 0, local_s = 0, local_t = 0, extent_s = 0, extent_t = 0, along = 0, across = 0;
  KtInt32 id = 0;
  KtFloat groove = 0, weight = 1, share = 0;
  KtEnum edge = 0;
  KtInt32 orientation = 1;
  KtFloat origin_s = 0, origin_t = 0;
  KtNat32 corners = 0;  // the footprint's corners in plank units
  KtFloat corner_s[4] = {}, corner_t[4] = {};
};

struct Replication;
using ReplTransform = void (*)(const Replication *, ReplFilter *, KtDouble s, KtDouble t, KtFloat *s_out,
                               KtFloat *t_out, KtInt32 *id);

// Settings and the values derived from them, side by side. repl_set writes only the settings; the
// derived values and the layout function follow at the next repl_reset, so a changed setting needs
// a reset before the next transform.
struct Replication {
  KtNat32 type = KI_TEXTURE_SPACE_2D_SQUARES;
  KtFloat L = 0.4f, W = 0.1f;
  KtNat32 strips = 4;
  KtFloat offset = 0.5f, scale = 1.0f, inverse_scale = 1.0f, groove = 0.02f;
  // Derived by repl_reset, with a meaning that depends on the type: A is the shift of every other
  // band for floorboards but the repeat length along s for the ladder. P is the width of a bundle
  // of strips planks, or the cell side for squares.
  KtFloat A = 0, B = 0, C = 0, D = 0, P = 0, Q = 0, offset_L = 0;
  KtFloat groove_along = 0, groove_across = 0, half_along = 0, half_across = 0;
  // True when the bundle of planks is wider than a plank is long; the herringbone then works with
  // the two lengths swapped.
  bool exchange = false;
  ReplTransform transform = nullptr;
  // The record used when the caller passes none. KiTextureSpace2DFilter fills it and keys 7 to 10
  // read it back.
  ReplFilter own;
};

// Squares: square cells of side L, alternately along s and along t, each cut into
// strips planks.
void repl_squares(const Replication *r, ReplFilter *f, KtDouble s, KtDouble t, KtFloat *so, KtFloat *to, KtInt32 *id) {
  const KtDouble L = r->L, W = r->W;
  // With L 0.4, W 0.1 and 4 strips, the point (0.55, 0.1) lies in column 1, row 0. That cell is
  // odd, so its planks run along t: the place along the plank is 0.1 / 0.4 = 0.25, and across it
  // (0.55 - 0.4) / 0.1 = 1.5, which is plank 1 at 0.5. The code is 8 + 1 = 9.
  const std::int64_t h = whole(s / L), g = whole(t / L);
  std::int64_t c = (h + 31 * g) * static_cast<std::int64_t>(r->strips);
  // Folds the signed cell number into a non-negative one: 4 becomes 8 and -4 becomes 7.
  c = c >= 0 ? 2 * c : -2 * c - 1;
  KtDouble a = 0;
  // The low bit of the difference gives the checkerboard, for negative cells too, since -1 & 1 is
  // 1.
  if (((g - h) & 1) == 0) {
    f->orientation = 1;
    *so = static_cast<KtFloat>((s - h * L) / L);
    a = (t - g * L) / W;
  } else {
    f->orientation = 0;
    *so = static_cast<KtFloat>((t - g * L) / L);
    a = (s - h * L) / W;
  }
  const std::int64_t j = whole(a);
  *to = static_cast<KtFloat>(a - std::floor(a));
  *id = plank_id(j + c);
}

void repl_floorboards(const Replication *r, ReplFilter *f, KtDouble s, KtDouble t, KtFloat *so, KtFloat *to,
                      KtInt32 *id) {
  // With L 0.4, W 0.1, 4 strips and offset 0.5, the band width P is 0.4 and the shift A is 0.2.
  // The point (0.3, 0.55) lies in band 1, 0.15 into it: plank 1 at 0.5 across. Band 1 is odd and
  // not shifted, so the place along the plank is 0.75, and the code is 1 + (0 + 31 * 2) * 4 = 249.
  const KtDouble L = r->L, W = r->W, P = r->P;
  const std::int64_t fr = whole(t / P);
  const KtDouble rem = t - P * std::floor(t / P);
  const std::int64_t j = whole(rem / W);
  *to = static_cast<KtFloat>((rem - W * std::floor(rem / W)) / W);
  // Every other band is shifted, so end joints of neighbouring bands do not line up unless the
  // shift is a whole number of planks. The strips within one band share their joints.
  if ((fr & 1) == 0) s += r->A;
  // Taken after the shift, so the plank number changes exactly where the joint is drawn.
  const std::int64_t m = whole(s / L);
  *so = static_cast<KtFloat>((s - L * std::floor(s / L)) / L);
  *id = plank_id(j + (zcode(m) + 31 * zcode(fr)) * static_cast<std::int64_t>(r->strips));
  f->orientation = 1;
}

void repl_ladder(const Replication *r, ReplFilter *f, KtDouble s, KtDouble t, KtFloat *so, KtFloat *to, KtInt32 *id) {
  // The pattern repeats along s every A = P + L. The first L of a repeat holds planks along s
  // stacked in t; the remaining P holds strips planks side by side that run along t.
  const KtDouble L = r->L, W = r->W, A = r->A;
  const std::int64_t fr = whole(s / A);
  const KtDouble g = s - A * std::floor(s / A);
  if (g < L) {
    *so = static_cast<KtFloat>(g / L);
    const std::int64_t l = whole(t / W);
    *to = static_cast<KtFloat>((t - W * std::floor(t / W)) / W);
    *id = plank_id(zcode(l) + 31 * zcode(fr));
    f->orientation = 1;
  } else {
    // With L 0.4, W 0.1, 4 strips and offset 0.5, the point (0.55, 0.1) is 0.15 past the first
    // part: upright 1 at 0.5 across. It is odd and not shifted, so the place along it is 0.25. At
    // s = 0.45 it would be upright 0, t would be shifted by 0.2, and the place would be 0.75.
    const std::int64_t o = whole((g - L) / W);
    *to = static_cast<KtFloat>((g - L - W * std::floor((g - L) / W)) / W);
    if ((o & 1) == 0) t += r->B;
    const std::int64_t l = whole(t / L);
    *so = static_cast<KtFloat>((t - L * std::floor(t / L)) / L);
    *id = plank_id(zcode(l) + 31 * (o + zcode(fr)));
    f->orientation = 0;
  }
}

void repl_herringbone(const Replication *r, ReplFilter *f, KtDouble s, KtDouble t, KtFloat *so, KtFloat *to,
                      KtInt32 *id) {
  const KtDouble P = r->P, Q = r->Q, C = r->C, D = r->D, W = r->W, L = r->L;
  // Numbers the diagonal band, 2Q wide in t - s. Because C - D is 2Q, taking h steps of (D, C) off
  // the point brings b - a back into [0, 2Q), and the tests below need to handle that one band
  // only.
  KtDouble hf = std::floor((t - s) / (2 * Q));
  std::int64_t h = whole((t - s) / (2 * Q));
  KtDouble a = s - hf * D, b = t - hf * C, u = 0, v = 0;
  std::int64_t o = 0;
  int orientation = 0;
  // A plank block along t. With P 0.2, Q 0.4 and W 0.1, the point (0.05, 0.3) has w = 0, u = 0.3
  // and v = 0.05, so it is 0.75 along plank 0 and 0.5 across it.
  if (Q + P * std::floor(a / P) > b) {
    const KtDouble w = std::floor(a / P);
    u = b - w * P;
    v = a - w * P;
    o = zcode(whole(a / P)) + 62 * zcode(h);
  } else if (Q + P * std::floor((a + Q) / P) > b) {
    // A block along s. With the same sizes, (0.05, 0.55) fails the first test and passes the
    // second: w = 0, v = 0.15 and u = 0.05 + 0.4 - 0.2 = 0.25, so it is 0.625 along plank 1 and
    // 0.5 across it.
    const KtDouble w = std::floor((b - Q) / P);
    v = b - Q - w * P;
    u = a + Q - (w + 1) * P;
    orientation = 1;
    o = zcode(whole((b - Q) / P)) + 31 * zcode(h);
  } else {
    // What is left of the band belongs to a block of the next one, so the point takes one more
    // step of (D, C). With the same sizes, (0.15, 0.9) moves to (-5.65, -5.7), where w is -29, v
    // is 0.15 and u is 0.1.
    a -= D, b -= C, hf += 1, h += 1;
    const KtDouble w = std::floor(a / P);
    v = a - w * P;
    u = b - w * P;
    o = zcode(whole(a / P)) + 62 * zcode(h);
  }
  // The reset swapped P and Q, so here u has run over the bundle's width and v over the plank's
  // length. Swapping them back, with the orientation, makes u the distance along the plank again.
  if (r->exchange) {
    orientation = 1 - orientation;
    std::swap(u, v);
  }
  const std::int64_t j = whole(v / W);
  *to = static_cast<KtFloat>((v - W * std::floor(v / W)) / W);
  *so = static_cast<KtFloat>(u / L);
  *id = plank_id(j + o * static_cast<std::int64_t>(r->strips));
  f->orientation = orientation;
}

KtStatus repl_reset(Replication *r) {
  if (!r) return kBadArg;
  // The type also indexes the table of layout functions below, so it must be 1 to 4. A rejected
  // reset leaves the derived values as they were.
  if (r->type < 1 || r->type > 4 || r->L < 0 || r->W < 0 || r->strips == 0 || r->scale < 1e-6f) return kBadArg;
  r->inverse_scale = 1.0f / r->scale;
  r->offset_L = r->offset * r->L;
  // Set before the switch, whose herringbone and ladder cases build on these and whose squares
  // case replaces P.
  r->P = static_cast<KtFloat>(r->strips) * r->W;
  r->Q = r->L;
  r->exchange = r->P > r->Q;
  switch (r->type) {
    case KI_TEXTURE_SPACE_2D_FLOORBOARDS: r->A = r->offset_L; break;
    case KI_TEXTURE_SPACE_2D_LADDER:
      r->A = r->P + r->L;
      r->B = r->offset_L;
      break;
    case KI_TEXTURE_SPACE_2D_HERRINGBONE:
      // Keeps P no greater than Q, which the herringbone's tests rely on; exchange remembers the
      // swap for the layout function.
      if (r->exchange) std::swap(r->P, r->Q);
      r->B = 2 * r->Q;
      r->D = 31 * r->P - r->Q;
      r->C = 31 * r->P + r->Q;
      break;
    default:
      // The strips must fill the square exactly, so a width set under key 3 is overwritten here;
      // another layout chosen later starts from this width until key 3 is set again.
      r->W = r->L / static_cast<KtFloat>(r->strips);
      r->P = r->L;
      break;
  }
  // The groove as a share of the plank, computed after the switch because squares change W. A
  // groove of 0.02 with L 0.4 and W 0.1 gives 0.05 along and 0.2 across; the halves, 0.025 and
  // 0.1, are what lies at each end or side.
  r->groove_along = r->groove / r->L;
  r->groove_across = r->groove_along * r->L / r->W;
  r->half_along = 0.5f * r->groove_along;
  r->half_across = r->half_along * r->L / r->W;
  // The order must follow the values of the type enumeration, because the entry is picked by type
  // - 1.
  static constexpr ReplTransform kTransforms[] = {repl_squares, repl_herringbone, repl_floorboards, repl_ladder};
  r->transform = kTransforms[r->type - 1];
  return 0;
}

Replication *repl_create() {
  // The ids are drawn before any replication exists, which is what lets plank_id read the table
  // without a check.
  if (!planks_drawn()) return nullptr;
  auto *r = new (std::nothrow) Replication;
  // The default settings pass the reset's checks, so a new replication has a layout function and
  // can be used before the caller resets it.
  if (r) repl_reset(r);
  return r;
}

// 0 when taken; 0x20000012 for a value its key cannot take; 0x20000010 for a key
// (or a type of key 1) that is not the replication's.
KtStatus repl_set(Replication *r, KtNat32 key, const _data *v) {
  if (!r) return kRefused;
  const bool f = v->type == KI_TYPE_FLOAT;
  switch (key) {
    case 1:
      // Types outside 1 to 4 are refused rather than called bad, so that SetArg goes on to offer
      // them to the transform and tile parts.
      if (v->type != KI_TYPE_ENUM || v->value.enumeration < 1 || v->value.enumeration > 4) return kRefused;
      r->type = v->value.enumeration;
      return 0;
    case 2:
    case 3:
      // Written as a negated comparison so that a not-a-number is turned down too. Zero must not
      // pass, since the layouts divide by both lengths.
      if (!f || !(v->value.flt > 0)) return kBadArg;
      (key == 2 ? r->L : r->W) = v->value.flt;
      return 0;
    case 4:
      if (v->type != KI_TYPE_NAT32 || v->value.nat32 == 0) return kBadArg;
      r->strips = v->value.nat32;
      return 0;
    case 5:
      if (!f) return kBadArg;
      r->offset = v->value.flt;
      return 0;
    case 6:
      if (!f || !(v->value.flt >= 0)) return kBadArg;
      r->groove = v->value.flt;
      return 0;
    case 11:
      // The lower bound keeps the reciprocal made at the reset at about a million or less.
      if (!f || !(v->value.flt >= 1e-6f)) return kBadArg;
      r->scale = v->value.flt;
      return 0;
    default: return kRefused;
  }
}

// The type values (keys 28 to 33) as the real-time programs take them: each layout
// reads its own, and a layout that sets none leaves them as an earlier reset left them.
bool repl_layout_get(const Replication *r, KtNat32 key, _data *v) {
  switch (key) {
    case 28:
    case 33: *v = ki::data_float(r->B); return true;
    case 29: *v = ki::data_float(r->D); return true;
    case 30: *v = ki::data_float(r->C); return true;
    case 31:
    case 32: *v = ki::data_float(r->A); return true;
    default: return false;
  }
}

bool repl_get(const Replication *r, KtNat32 key, _data *v) {
  if (!r) return false;
  switch (key) {
    case 2: *v = ki::data_float(r->L); return true;
    case 3: *v = ki::data_float(r->W); return true;
    case 4: *v = ki::data_nat32(r->strips); return true;
    case 5: *v = ki::data_float(r->offset); return true;
    case 6: *v = ki::data_float(r->groove); return true;
    // Keys 7 to 10 return what the last filter call left in the replication's own record; before
    // the first one they give its defaults.
    case 7: *v = ki::data_float(r->own.groove); return true;
    case 8: *v = ki::data_float(r->own.share); return true;
    case 9: *v = ki::data_float(r->own.weight); return true;
    case 10:
      *v = ki::data_none();
      v->type = KI_TYPE_ENUM;
      v->value.enumeration = r->own.edge;
      return true;
    case 11: *v = ki::data_float(r->scale); return true;
    case 18: *v = ki::data_float(r->inverse_scale); return true;
    case 19: *v = ki::data_float(r->offset_L); return true;
    case 20: *v = ki::data_float(r->P); return true;
    case 21: *v = ki::data_float(r->Q); return true;
    case 22: *v = ki::data_float(r->exchange ? 1.0f : 0.0f); return true;
    case 23:
    case 26: *v = ki::data_float(r->groove_along); return true;
    case 24: *v = ki::data_float(r->half_along); return true;
    case 25: *v = ki::data_float(r->half_across); return true;
    case 27: *v = ki::data_float(r->groove_across); return true;
    default: return repl_layout_get(r, key, v);
  }
}

// The transform of the type with the footprint's bookkeeping: the plank origin, the
// derivatives in plank units, the vectors exchanged for planks along t.
KtStatus repl_map(Replication *r, ReplFilter *f, KtFloat *s, KtFloat *t, KtInt32 *id, KtFloat *ds, KtFloat *dt,
                  KtVector *a, KtVector *b) {
  if (!r || !r->transform) return kBadArg;
  if (!f) f = &r->own;
  // Both inputs are kept because the origin below needs them after the layout has produced the
  // plank coordinates.
  const KtDouble s0 = *s, t0 = *t;
  KtFloat so = 0, to = 0;
  KtInt32 plank = 0;
  r->transform(r, f, s0, t0, &so, &to, &plank);
  if (f->orientation == 1) {
    // Going back from the plank coordinates gives the plank's lower corner on the surface, any
    // shift of the band included. For the floorboards point (0.3, 0.55), with 0.75 and 0.5 in the
    // plank, it is (0.3 - 0.75 * 0.4, 0.55 - 0.5 * 0.1) = (0, 0.5).
    f->origin_s = static_cast<KtFloat>(s0 - so * static_cast<KtDouble>(r->L));
    f->origin_t = static_cast<KtFloat>(t0 - to * static_cast<KtDouble>(r->W));
  } else {
    f->origin_s = static_cast<KtFloat>(s0 - to * static_cast<KtDouble>(r->W));
    f->origin_t = static_cast<KtFloat>(t0 - so * static_cast<KtDouble>(r->L));
    // The first vector must point along the plank, and this plank runs along t.
    if (a && b) std::swap(*a, *b);
  }
  if (ds) *ds /= r->L;
  if (dt) *dt /= r->W;
  *s = so;
  *t = to;
  if (id) *id = plank;
  return 0;
}

// The share of a groove at one end of the plank's footprint [x - e, x + e].
KtFloat groove_share(KtFloat x, KtFloat e, KtFloat g, KtFloat groove, KtFloat *edge_share, KtEnum *edge,
                     KtEnum upper_edge, KtEnum lower_edge) {
  // The part of the footprint past the upper end, as a share of its width: x = 0.9 and e = 0.2
  // give (0.2 - 0.1) / 0.4 = 0.25. Share and edge carry over between calls, so the largest overlap
  // on either axis decides.
  if (e > 1 - x) {
    const KtFloat share = (e - (1 - x)) / (2 * e);
    if (share > *edge_share) *edge_share = share, *edge = upper_edge;
  }
  // The clearance between the footprint and the groove at each end. The end with the smaller one
  // is kept: l is the distance from the centre to that end, and d its clearance.
  const KtFloat du = 1 - g - (e + x), dl = x - e - g;
  KtFloat l = 0, d = 0;
  if (du > dl) l = x, d = dl;
  else l = 1 - x, d = du;
  if (e > x && (e - x) / (2 * e) > *edge_share) *edge_share = (e - x) / (2 * e), *edge = lower_edge;
  // A positive clearance at the nearer end means that neither groove is touched.
  if (d > 0) return 0;
  if (g >= l + e) return 1;
  // A footprint that reaches past the groove on both sides of the joint covers its two halves, 2g
  // of 2e. Otherwise only the overlap counts: x = 0.1, e = 0.1 and g = 0.025 give 0.025 / 0.2 =
  // 0.125.
  const KtFloat k = e > l + g ? g / e : (g - (l - e)) / (2 * e);
  // A footprint wider than the plank meets other joints as well, so the result moves towards the
  // average groove share as it grows; at e = 1 it is half k and half the average.
  return e <= 0.5f ? k : k * 0.5f / e + (1 - 0.5f / e) * groove;
}

KtStatus repl_filter(Replication *r, ReplFilter *f) {
  if (!r) return kBadArg;
  if (!f) f = &r->own;
  SiContext *c = ks_si_context();
  // Without a context there are no globals, and the point case below falls back to 0 for both
  // coordinates.
  const KtShaderGlobals *g = c ? c->globals : nullptr;
  KtAAContext *ctx = KiAAContextGet();
  KtNat32 count = 0;
  KtSTRect *rect = nullptr;
  const bool corners =
      ctx && KiAAContextGetDecomposedSTArea(ctx, 1, 0.45, 0, &count, &rect) == 0 && count > 0 && rect;
  KtFloat s0 = 0, s1 = 0, t0 = 0, t1 = 0;
  if (corners) {
    // The scale is applied here and not in repl_map, so every coordinate from this point on is in
    // the layout's own units.
    s0 = rect->s0 * r->inverse_scale, s1 = rect->s1 * r->inverse_scale;
    t0 = rect->t0 * r->inverse_scale, t1 = rect->t1 * r->inverse_scale;
    f->centre_s = (s0 + s1) / 2, f->centre_t = (t0 + t1) / 2;
    f->extent_s = s1 - s0, f->extent_t = t1 - t0;
  } else {
    f->centre_s = (g ? g->s : 0.0f) * r->inverse_scale;
    f->centre_t = (g ? g->t : 0.0f) * r->inverse_scale;
    f->extent_s = f->extent_t = 0;
  }
  KtFloat s = f->centre_s, t = f->centre_t;
  // Finds the plank under the centre. The orientation and origin it stores in f are needed by the
  // lines below, so it must come before them; s and t are copies, which keeps the centre intact.
  repl_map(r, f, &s, &t, &f->id, nullptr, nullptr, nullptr, nullptr);
  f->local_s = s, f->local_t = t;
  const bool along_s = f->orientation == 1;
  // The extents are in surface axes, so the orientation picks which one runs along the plank. An
  // extent of 0.2 along a plank of 0.4 gives 0.5.
  f->along = (along_s ? f->extent_s : f->extent_t) / r->L;
  f->across = (along_s ? f->extent_t : f->extent_s) / r->W;
  f->edge = 0;
  f->share = 0;
  f->corners = corners ? 4 : 0;
  if (corners) {
    // The corners in order around the rectangle. In plank units they may lie outside 0 to 1, where
    // the footprint reaches over neighbouring planks.
    const KtFloat cs[4] = {s0, s1, s1, s0}, ct[4] = {t0, t0, t1, t1};
    for (int i = 0; i < 4; ++i) {
      f->corner_s[i] = along_s ? (cs[i] - f->origin_s) / r->L : (ct[i] - f->origin_t) / r->L;
      f->corner_t[i] = along_s ? (ct[i] - f->origin_t) / r->W : (cs[i] - f->origin_s) / r->W;
    }
  }
  if (!corners) {
    f->weight = 1;
    // Without an area the answer is all or nothing: the point is either in a groove or not.
    f->groove = s < r->half_along || s > 1 - r->half_along || t < r->half_across || t > 1 - r->half_across ? 1 : 0;
    return 0;
  }
  // These are passed on as half-widths, so the box that is tested is 1.8 times as wide as the
  // extent.
  const KtFloat e = 0.9f * f->along, fa = 0.9f * f->across;
  // The edge codes name surface sides whatever the plank's direction: 1 is the upper and 2 the
  // lower side in s, 3 and 4 the same in t, and 0 means that no side is crossed.
  const KtFloat ga = groove_share(s, e, r->half_along, r->groove_along, &f->share, &f->edge, along_s ? 1 : 3,
                                  along_s ? 2 : 4);
  const KtFloat gc = groove_share(t, fa, r->half_across, r->groove_across, &f->share, &f->edge, along_s ? 3 : 1,
                                  along_s ? 4 : 2);
  const KtFloat m = std::max(e, fa);
  // Fades the pattern once the footprint nears the size of a plank: m = 1.5 gives 0.5.
  f->weight = m < 0.75f ? 1.0f : 0.75f / m;
  // Joins the two shares without counting their overlap twice: 0.2 and 0.5 give 0.2 + 0.8 * 0.5 =
  // 0.6.
  f->groove = ga + (1 - ga) * gc;
  return 0;
}

/* ---- the 2D-transform part ------------------------------------------------------------------------ */

struct Transform2D;
using MapFunc = KtStatus (*)(const Transform2D *, KtShaderGlobals *, KtFloat *, KtFloat *, KtFloat *, KtFloat *,
                             KtVector *, KtVector *);

// The part owns both transform handles. The map function and the matrices come from the last
// successful reset, so a newly set forward transform has no effect on mapping until the next one.
struct Transform2D {
  KtNat32 type = 0;
  KtTransform forward = nullptr;
  KtTransform inverse = nullptr;
  KtBoolean mirror = 0;
  MapFunc map = nullptr;
  std::uint64_t cache_key = 0;  // names this part's record in every thread's cache; never reused
  KtMatrix f{}, g{};      // the forward and inverse matrices, read at the reset
};

// Starts at 1 because key 0 marks a cache record that has not been filled.
std::atomic<std::uint64_t> g_next_cache_key{1};

// The last result of the general map, per thread and part: consecutive points of one
// polygon with unchanged derivatives reuse the matrix work.
struct Tf2dCache {
  std::uint64_t key = 0;
  // Only compared as an address, never read through.
  const void *poly = nullptr;
  KtVector dPds{}, dPdt{}, unit_s{}, unit_t{};
  KtDouble factor_s = 0, factor_t = 0;
};
constexpr int kCacheRecords = 8;
thread_local Tf2dCache t_cache[kCacheRecords];

// Parts whose keys differ by a multiple of 8 share a record, such as 1 and 9. The key stored in
// the record tells them apart, so a clash costs a recomputation and not a wrong result.
Tf2dCache &cache_of(std::uint64_t key) { return t_cache[key % kCacheRecords]; }

KtStatus map_scale_and_translate(const Transform2D *p, KtShaderGlobals *, KtFloat *s, KtFloat *t, KtFloat *ds,
                                 KtFloat *dt, KtVector *, KtVector *) {
  // The coordinates go through the inverse matrix, so a forward scale of 2 halves s and t. The
  // widths are divided by the same factors and double.
  const KtFloat g00 = static_cast<KtFloat>(p->g[0][0]), g11 = static_cast<KtFloat>(p->g[1][1]);
  *s = g00 * *s + static_cast<KtFloat>(p->g[3][0]);
  *t = g11 * *t + static_cast<KtFloat>(p->g[3][1]);
  if (ds && dt) {
    *ds = *ds / g00;
    *dt = *dt / g11;
  }
  return 0;
}

// The result must not be one of the operands, because they are still being read while it is
// written.
void matrix_multiply(KtMatrix out, const KtMatrix a, const KtMatrix b) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      KtDouble v = 0;
      for (int k = 0; k < 4; ++k) v += a[i][k] * b[k][j];
      out[i][j] = v;
    }
}

KtStatus map_general(const Transform2D *p, KtShaderGlobals *g, KtFloat *s, KtFloat *t, KtFloat *ds, KtFloat *dt,
                     KtVector *dPds, KtVector *dPdt) {
  if (!s || !t) return kNotAccepted;
  // 2. (s, t, 0) through the inverse.
  const KtDouble x = *s, y = *t;
  // The point is a row vector, so the translation sits in the matrix's fourth row.
  const KtFloat s2 = static_cast<KtFloat>(x * p->g[0][0] + y * p->g[1][0] + p->g[3][0]);
  const KtFloat t2 = static_cast<KtFloat>(x * p->g[0][1] + y * p->g[1][1] + p->g[3][1]);
  if (!dPds || !dPdt) {
    // 3.
    if (ds && dt) *ds = *dt = 0.0f;
  } else {
    Tf2dCache &c = cache_of(p->cache_key);
    const void *poly = g ? g->poly : nullptr;
    // The vectors are compared bit by bit. Equal values with different bits, such as 0 and -0,
    // only cause the work to be done again.
    const bool hit = c.key == p->cache_key && c.poly == poly && std::memcmp(&c.dPds, dPds, sizeof(KtVector)) == 0 &&
                     std::memcmp(&c.dPdt, dPdt, sizeof(KtVector)) == 0;
    if (hit) {
      // 4.
      if (ds && dt) {
        *ds = static_cast<KtFloat>(*ds * c.factor_s);
        *dt = static_cast<KtFloat>(*dt * c.factor_t);
      }
      *dPds = c.unit_s;
      *dPdt = c.unit_t;
    } else {
      // 5. E = D F D^-1 carries the transform into the surface's frame of the derivatives.
      const KtVector a = *dPds, b = *dPdt;
      // The rows are the two derivative vectors and their cross product, which completes the frame
      // with the surface normal. The casts make the products in double precision.
      KtMatrix d = {{a.x, a.y, a.z, 0},
                    {b.x, b.y, b.z, 0},
                    {static_cast<KtDouble>(a.y) * b.z - static_cast<KtDouble>(a.z) * b.y,
                     static_cast<KtDouble>(a.z) * b.x - static_cast<KtDouble>(a.x) * b.z,
                     static_cast<KtDouble>(a.x) * b.y - static_cast<KtDouble>(a.y) * b.x, 0},
                    {0, 0, 0, 1}};
      KtMatrix e;
      const KtDouble det = KiMatrixDeterminant(d);
      // The determinant is the squared length of the cross product, so it is zero when the vectors
      // are parallel or one is zero. No inverse exists then, and the identity leaves the vectors
      // as they are.
      if (det == 0.0) {
        KiMatrixSetIdentity(e);
      } else {
        KtMatrix inv, df;
        KiMatrixInverse(d, det, inv);
        matrix_multiply(df, d, p->f);
        matrix_multiply(e, df, inv);
      }
      KtVector u = a, v = b;
      // Scaled by the widths first, so that the lengths of the transformed vectors are the new
      // widths.
      if (ds && dt) {
        u = KtVector{a.x * *ds, a.y * *ds, a.z * *ds};
        v = KtVector{b.x * *dt, b.y * *dt, b.z * *dt};
      }
      auto apply = [&e](const KtVector &w) {
        return KtVector{static_cast<KtFloat>(e[0][0] * w.x + e[0][1] * w.y + e[0][2] * w.z),
                        static_cast<KtFloat>(e[1][0] * w.x + e[1][1] * w.y + e[1][2] * w.z),
                        static_cast<KtFloat>(e[2][0] * w.x + e[2][1] * w.y + e[2][2] * w.z)};
      };
      KtVector us = apply(u), ut = apply(v);
      // 6.
      if (ds && dt) {
        const KtDouble ms = std::sqrt(static_cast<KtDouble>(us.x) * us.x + static_cast<KtDouble>(us.y) * us.y +
                                      static_cast<KtDouble>(us.z) * us.z);
        const KtDouble mt = std::sqrt(static_cast<KtDouble>(ut.x) * ut.x + static_cast<KtDouble>(ut.y) * ut.y +
                                      static_cast<KtDouble>(ut.z) * ut.z);
        // Kept as ratios because the lengths grow in proportion to the widths: a later hit with
        // other widths needs only a multiplication.
        c.factor_s = ms / *ds;
        c.factor_t = mt / *dt;
        // A vector of zero length is left alone, since dividing by its length would give
        // not-a-number.
        if (ms > 0) us = KtVector{static_cast<KtFloat>(us.x / ms), static_cast<KtFloat>(us.y / ms), static_cast<KtFloat>(us.z / ms)};
        if (mt > 0) ut = KtVector{static_cast<KtFloat>(ut.x / mt), static_cast<KtFloat>(ut.y / mt), static_cast<KtFloat>(ut.z / mt)};
        *ds = static_cast<KtFloat>(ms);
        *dt = static_cast<KtFloat>(mt);
      } else {
        c.factor_s = c.factor_t = 1.0;
      }
      // The record keeps the incoming vectors a and b and not the results, because the next call
      // is matched against its inputs.
      c.key = p->cache_key;
      c.poly = poly;
      c.dPds = a;
      c.dPdt = b;
      c.unit_s = us;
      c.unit_t = ut;
      *dPds = us;
      *dPdt = ut;
    }
  }
  *s = s2;
  *t = t2;
  return 0;
}

void tf2d_release_transforms(Transform2D *p) {
  if (p->forward) KiTransformDestroy(p->forward);
  if (p->inverse) KiTransformDestroy(p->inverse);
  // Cleared so that a later release or reset does not destroy the same handles again.
  p->forward = p->inverse = nullptr;
}

KtStatus tf2d_reset(Transform2D *p) {
  if (!p) return kNotAccepted;
  // A part whose type was never set is left alone, and that counts as success.
  if (p->type != KI_TEXTURE_SPACE_2D_TRANSFORM) return 0;
  // 1.
  if (p->inverse) KiTransformDestroy(p->inverse);
  p->inverse = nullptr;
  // 2.
  if (!p->forward) {
    // Without a forward transform the part becomes the identity, which the scale-and-translate map
    // handles.
    p->forward = KiTransformCreate();
    p->inverse = KiTransformCreate();
    KiMatrixSetIdentity(p->f);
    KiMatrixSetIdentity(p->g);
    p->mirror = 0;
    p->map = map_scale_and_translate;
    return 0;
  }
  // 3. The 2D affine part of the forward matrix.
  KtMatrix m;
  KiTransformGetMatrix(p->forward, m);
  // Only the upper-left 2 by 2 block and the first two translation entries survive; the third row
  // and the last two columns become those of the identity. A tilt out of the plane therefore
  // counts only by what it leaves in s and t.
  for (int i = 0; i < 4; ++i) {
    m[i][2] = i == 2 ? 1.0 : 0.0;
    m[i][3] = i == 3 ? 1.0 : 0.0;
    m[2][i] = i == 2 ? 1.0 : 0.0;
  }
  // 4.
  const KtDouble det = KiMatrixDeterminant(m);
  // The forward transform, the matrices and the map of the last good reset stay as they were; only
  // the inverse handle is gone.
  if (det == 0.0) return kSingular;
  // 5.
  KtTransform forward = KiTransformDefine(m);
  KtTransform inverse = KiTransformDefine(m);
  if (!forward || !inverse || KiTransformInvert(inverse) != 0) {
    if (forward) KiTransformDestroy(forward);
    if (inverse) KiTransformDestroy(inverse);
    return kSingular;
  }
  KiTransformDestroy(p->forward);
  p->forward = forward;
  p->inverse = inverse;
  std::memcpy(p->f, m, sizeof(KtMatrix));
  KiTransformGetMatrix(inverse, p->g);
  // 6, 7.
  p->mirror = m[0][0] * m[1][1] - m[0][1] * m[1][0] < 0 ? 1 : 0;
  // The short map is right only when s and t do not mix, so both cross terms must be exactly zero.
  p->map = m[1][0] == 0.0 && m[0][1] == 0.0 ? map_scale_and_translate : map_general;
  return 0;
}

KtStatus tf2d_set(Transform2D *p, KtNat32 key, const _data *v) {
  if (!p) return kNotAccepted;
  if (key == 1) {
    if (v->type != KI_TYPE_ENUM || v->value.enumeration != KI_TEXTURE_SPACE_2D_TRANSFORM) return kRefused;
    p->type = KI_TEXTURE_SPACE_2D_TRANSFORM;
    return 0;
  }
  if (key != 12) return kRefused;
  if (v->type != KI_TYPE_POINTER) return kNotAccepted;
  // Copied before the old transforms are released, so a failed copy changes nothing. The caller
  // keeps its own handle. A null pointer is accepted and makes the next reset install the
  // identity.
  KtTransform copy = v->value.ptr ? KiTransformCopy(static_cast<KtTransform>(v->value.ptr)) : nullptr;
  if (v->value.ptr && !copy) return kNotAccepted;
  tf2d_release_transforms(p);
  p->forward = copy;
  return 0;
}

bool tf2d_get(const Transform2D *p, KtNat32 key, _data *v) {
  // The value handed out is a fresh copy, or null when no forward transform is set, so the caller
  // has to destroy it.
  if (!p || key != 12) return false;
  *v = ki::data_ptr(p->forward ? KiTransformCopy(p->forward) : nullptr);
  return true;
}

KtStatus tf2d_transform(Transform2D *p, KtFloat *s, KtFloat *t, KtInt32 *id, KtFloat *ds, KtFloat *dt,
                        KtVector *dPds, KtVector *dPdt) {
  if (!p) return kNoPart;
  if (!p->map || !s || !t) return kNotAccepted;
  SiContext *c = ks_si_context();
  KtShaderGlobals *g = c ? c->globals : nullptr;
  const KtStatus status = p->map(p, g, s, t, ds, dt, dPds, dPdt);
  // A mirrored mapping reverses the surface's handedness for what follows. The bit is toggled, so
  // a second mirrored transform at the same point turns it back.
  if (p->mirror && g) g->derivative_orientation ^= 1u;
  if (id) *id = 0;
  return status;
}

/* ---- the tile part ------------------------------------------------------------------------------------ */

struct Tile {
  KtNat32 type = 0;
  // Borrowed: the part stores the caller's pointer and never frees it, so the texture must outlive
  // its use here.
  KtTexture *texture = nullptr;
  KtFloat a = 0;           // 1 / size
  KtFloat h = 0;           // shift
  KtNat32 direction = 0;   // 0 none, 1 rows, 2 columns
  KtFloat e = 0;           // inset
  KtFloat b = 0;           // 1 / s size
};

KtStatus tile_reset(Tile *p) {
  if (!p) return kNotAccepted;
  if (p->type != KI_TEXTURE_SPACE_2D_TILE) return 0;
  // Cleared first, so that a missing texture or a failed property read leaves no inset from an
  // earlier reset.
  p->e = 0;
  if (!p->texture) return kNoPart;
  _data v = ki::data_none();
  KtNat32 n = 0;
  if (p->direction == 1 && KiTexturePropertyGet(p->texture, 1, &v) == 0) n = v.value.nat32;
  else if (p->direction == 2 && KiTexturePropertyGet(p->texture, 0, &v) == 0) n = v.value.nat32;
  // An inset of 2 / n at each end of a tile: n = 64 gives 0.03125, which leaves 0.9375 of the tile
  // for the picture.
  if (n > 2) p->e = 2.0f / static_cast<KtFloat>(n);
  // With no real shift there is nothing to fold. The direction itself is overwritten, so after a
  // larger shift is set key 14 has to be given again.
  if (std::fabs(p->h) < 1e-6f) p->direction = 0;
  return 0;
}

KtStatus tile_set(Tile *p, KtNat32 key, const _data *v) {
  if (!p) return kNotAccepted;
  switch (key) {
    case 1:
      if (v->type != KI_TYPE_ENUM || v->value.enumeration != KI_TEXTURE_SPACE_2D_TILE) return kRefused;
      p->type = KI_TEXTURE_SPACE_2D_TILE;
      return 0;
    case 13:
      if (v->type != KI_TYPE_POINTER) return kNotAccepted;
      p->texture = static_cast<KtTexture *>(v->value.ptr);
      return 0;
    case 14:
      if (v->type != KI_TYPE_ENUM) return kRefused;
      p->direction = v->value.enumeration;
      return 0;
    case 15:
      if (v->type != KI_TYPE_FLOAT) return kRefused;
      p->h = v->value.flt;
      return 0;
    case 16:
    case 17:
      if (v->type != KI_TYPE_FLOAT) return kRefused;
      // Turns down zero, tiny sizes and not-a-number before the division. SetArg passes this
      // status on to the caller, unlike the tile part's other refusals.
      if (!(std::fabs(v->value.flt) >= 1e-6f)) return kTooSmall;
      (key == 16 ? p->a : p->b) = 1.0f / v->value.flt;
      return 0;
    default: return kRefused;
  }
}

bool tile_get(const Tile *p, KtNat32 key, _data *v) {
  if (!p) return false;
  switch (key) {
    case 13: *v = ki::data_ptr(p->texture); return true;
    case 14:
      *v = ki::data_none();
      v->type = KI_TYPE_ENUM;
      v->value.enumeration = p->direction;
      return true;
    case 15: *v = ki::data_float(p->h); return true;
    // Keys 16 and 17 return the stored reciprocal and not the size that was set: a size of 4 reads
    // back as 0.25.
    case 16: *v = ki::data_float(p->a); return true;
    case 17: *v = ki::data_float(p->b); return true;
    default: return false;
  }
}

// One whole row (or column) k of the folded coordinate: its fraction pressed inside the
// inset, the other coordinate shifted by k rows' worth.
inline void tile_fold(KtFloat *along, KtFloat *across, KtFloat e, KtFloat h) {
  // Truncation goes towards zero, so negative values step down once more: -0.3 gives k = -1 and
  // the fraction 0.7.
  KtFloat k = std::trunc(*along);
  if (*along < 0) k -= 1.0f;
  // The fraction is squeezed into [e, 1 - e] while k is added back: 2.0 with e = 0.03125 becomes
  // 2.03125, and with h = 0.5 the other coordinate moves by 1.
  const KtFloat f = *along - k;
  *along = k + e + f * (1.0f - 2.0f * e);
  *across += k * h;
}

KtStatus tile_transform(Tile *p, KtFloat *s, KtFloat *t, KtInt32 *, KtFloat *ds, KtFloat *dt, KtVector *,
                        KtVector *) {
  if (!p) return kNoTilePart;
  if (!s || !t) return kNotAccepted;
  // The size scales both coordinates, and the s size scales s once more. Sizes of 2 and 0.5 give a
  // = 0.5 and b = 2, so s keeps its value and t is halved.
  const KtFloat ab = p->a * p->b;
  *s = ab * *s;
  *t = p->a * *t;
  if (ds && dt) {
    *ds = *ds / ab;
    *dt = *dt / p->a;
  }
  // Folding comes after the scaling because a whole number then stands for one tile. Rows fold t
  // and shift s; columns do the reverse.
  if (p->direction == 1) tile_fold(t, s, p->e, p->h);
  else if (p->direction == 2) tile_fold(s, t, p->e, p->h);
  return 0;
}

}  // namespace

/* ---- the space --------------------------------------------------------------------------------------- */

struct _KtTextureSpace2D {
  KtNat32 type = KI_TEXTURE_SPACE_2D_SQUARES;
  Kind kind = kReplication;
  // Counts owners beyond the first, so 0 means that the next destroy frees the space.
  KtNat32 extra_refs = 0;
  Replication *replication = nullptr;
  Transform2D *transform = nullptr;
  Tile *tile = nullptr;
};

namespace {

// Also used on half-built spaces, so each part may be null. The transform's handles go before the
// part that holds them.
void destroy_parts(KtTextureSpace2D *sp) {
  delete sp->replication;
  if (sp->transform) tf2d_release_transforms(sp->transform);
  delete sp->transform;
  delete sp->tile;
  sp->replication = nullptr;
  sp->transform = nullptr;
  sp->tile = nullptr;
}

Transform2D *new_transform_part() {
  auto *p = new (std::nothrow) Transform2D;
  // Only uniqueness matters here, and the atomic addition gives that without any ordering.
  if (p) p->cache_key = g_next_cache_key.fetch_add(1, std::memory_order_relaxed);
  return p;
}

}  // namespace

KI_API KtTextureSpace2D *KiTextureSpace2DCreate(void) {
  auto *sp = new (std::nothrow) KtTextureSpace2D;
  if (!sp) return nullptr;
  sp->replication = repl_create();
  sp->transform = new_transform_part();
  sp->tile = new (std::nothrow) Tile;
  // A space has either all three parts or does not exist, which lets the other functions use the
  // parts without checking each one.
  if (!sp->replication || !sp->transform || !sp->tile) {
    destroy_parts(sp);
    delete sp;
    return nullptr;
  }
  return sp;
}

KI_API KtStatus KiTextureSpace2DDestroy(KtTextureSpace2D *space) {
  if (!space) return 0;
  if (space->extra_refs > 0) {
    --space->extra_refs;
    return 0;
  }
  destroy_parts(space);
  delete space;
  return 0;
}

KI_API KtTextureSpace2D *KiTextureSpace2DCopy(KtTextureSpace2D *space) {
  if (!space) return nullptr;
  auto *c = new (std::nothrow) KtTextureSpace2D;
  if (!c) return nullptr;
  c->type = space->type;
  c->kind = space->kind;
  c->extra_refs = space->extra_refs;
  // A plain member copy is enough for this part and the tile, because neither owns anything
  // through a pointer.
  c->replication = new (std::nothrow) Replication(*space->replication);
  c->tile = new (std::nothrow) Tile(*space->tile);
  c->transform = new_transform_part();
  bool ok = c->replication && c->tile && c->transform;
  if (ok) {
    // The assignment below would overwrite the copy's own key, and two parts with one key would
    // then share cached results.
    const std::uint64_t key = c->transform->cache_key;
    *c->transform = *space->transform;
    c->transform->cache_key = key;
    // The assignment left the source's handles in the copy. They are replaced at once, even by
    // null, so that cleaning up after a failure cannot destroy transforms the source still owns.
    c->transform->forward = space->transform->forward ? KiTransformCopy(space->transform->forward) : nullptr;
    c->transform->inverse = space->transform->inverse ? KiTransformCopy(space->transform->inverse) : nullptr;
    // A null handle counts as a failure only where the source had one to copy.
    ok = (c->transform->forward || !space->transform->forward) && (c->transform->inverse || !space->transform->inverse);
  }
  if (!ok) {
    destroy_parts(c);
    delete c;
    return nullptr;
  }
  return c;
}

KI_API KtStatus KiTextureSpace2DReset(KtTextureSpace2D *space) {
  if (!space) return kNoPart;
  // Only the part in use is reset; settings made on the others wait until their kind is chosen and
  // reset.
  switch (space->kind) {
    case kTransform: return tf2d_reset(space->transform);
    case kTile: return tile_reset(space->tile);
    case kReplication: return repl_reset(space->replication);
  }
  return kNoPart;
}

KI_API KtStatus KiTextureSpace2DSetArg(KtTextureSpace2D *space, KtNat32 key, const _data *value) {
  if (!space || !value) return kNoPart;
  if (key == 1) {
    if (value->type != KI_TYPE_ENUM) return kNoPart;
    const KtNat32 type = value->value.enumeration;
    // The kind switches at once, but the chosen part learns its type below and derives its values
    // only at the next reset.
    if (type == KI_TEXTURE_SPACE_2D_TRANSFORM) space->kind = kTransform;
    else if (type == KI_TEXTURE_SPACE_2D_TILE) space->kind = kTile;
    else if (type >= KI_TEXTURE_SPACE_2D_SQUARES && type <= KI_TEXTURE_SPACE_2D_LADDER) space->kind = kReplication;
    else return kNoPart;
    space->type = type;
  }
  // Offered to each part in turn; the first that takes the key ends the call.
  const KtStatus r = repl_set(space->replication, key, value);
  // A bad value for one of the replication's own keys ends the call here, so its status reaches
  // the caller instead of the general refusal.
  if (r != kRefused) return r;
  if (tf2d_set(space->transform, key, value) == 0) return 0;
  const KtStatus s = tile_set(space->tile, key, value);
  if (s == 0 || s == kTooSmall) return s;
  return kNotAccepted;
}

KI_API KtStatus KiTextureSpace2DGetArg(KtTextureSpace2D *space, KtNat32 key, _data *value) {
  if (!space || !value) return kNoPart;
  if (key == 1) {
    *value = ki::data_none();
    value->type = KI_TYPE_ENUM;
    value->value.enumeration = space->type;
    return 0;
  }
  // The three parts answer different keys, so the order does not change the result: 12 is the
  // transform's, 13 to 17 are the tile's, and the others belong to the replication.
  if (repl_get(space->replication, key, value) || tf2d_get(space->transform, key, value) ||
      tile_get(space->tile, key, value))
    return 0;
  return kNoPart;
}

KI_API KtStatus KiTextureSpace2DTransform(KtTextureSpace2D *space, KtFloat *s, KtFloat *t, KtInt32 *id, KtFloat *ds,
                                          KtFloat *dt, KtVector *dPds, KtVector *dPdt) {
  if (!space) return kNoPart;
  switch (space->kind) {
    case kTransform: return tf2d_transform(space->transform, s, t, id, ds, dt, dPds, dPdt);
    case kTile: return tile_transform(space->tile, s, t, id, ds, dt, dPds, dPdt);
    case kReplication: {
      if (!s || !t) return kNotAccepted;
      // Transforms run on many threads at once: each keeps its plank bookkeeping.
      ReplFilter local;
      // The widths are passed on as a pair or not at all. The replication's own record stays
      // untouched, so the results of the last filter call remain readable.
      return repl_map(space->replication, &local, s, t, id, ds && dt ? ds : nullptr, ds && dt ? dt : nullptr, dPds,
                      dPdt);
    }
  }
  return kNoPart;
}

KI_API KtStatus KiTextureSpace2DFilter(KtTextureSpace2D *space) {
  if (!space) return kNotAccepted;
  // The null record selects the replication's own one, where GetArg finds the results. The other
  // kinds have nothing to filter and report success.
  return space->kind == kReplication ? repl_filter(space->replication, nullptr) : 0;
}

KI_INNER KtNat32 ks_si_increment_texturespace2d_ref_count(KtTextureSpace2D *space) {
  return space ? ++space->extra_refs : 0;
}

KI_INNER KtNat32 ks_si_decrement_texturespace2d_ref_count(KtTextureSpace2D *space) {
  if (!space) return 0;
  // Stops at zero and never frees the space; that is left to KiTextureSpace2DDestroy.
  if (space->extra_refs > 0) --space->extra_refs;
  return space->extra_refs;
}

/* ---- the plank replication as the wrapped-wood pattern reads it ---------------------------------- */

bool ks_si_texspace2d_planks(const KtTextureSpace2D *space, SiPlankLayout *layout) {
  // A true result is what the two functions below rely on: they use the space and its replication
  // without testing the kind.
  if (!space || space->kind != kReplication || !space->replication || !space->replication->transform) return false;
  const Replication &r = *space->replication;
  *layout = SiPlankLayout{r.L, r.W, r.inverse_scale, r.half_along, r.half_across};
  return true;
}

void ks_si_texspace2d_plank_at(const KtTextureSpace2D *space, KtFloat s, KtFloat t, KtFloat *local_s,
                               KtFloat *local_t, KtInt32 *id) {
  ReplFilter f;
  // No scale is applied on this path, so s and t must already be multiplied by the inverse scale
  // from the layout.
  repl_map(space->replication, &f, &s, &t, id, nullptr, nullptr, nullptr, nullptr);
  *local_s = s, *local_t = t;
}

void ks_si_texspace2d_plank_filter(const KtTextureSpace2D *space, SiPlankFootprint *out) {
  // A local record, so the results that keys 7 to 10 read are not disturbed.
  ReplFilter f;
  repl_filter(space->replication, &f);
  *out = SiPlankFootprint{f.centre_s, f.centre_t, f.local_s, f.local_t, f.extent_s, f.extent_t, f.along, f.across,
                          f.id, f.groove, f.weight, f.share, f.edge, f.corners, {}, {}};
  // Without a footprint area the count is 0, and the corners stay at the zeros set above.
  for (KtNat32 i = 0; i < f.corners; ++i) out->corner_s[i] = f.corner_s[i], out->corner_t[i] = f.corner_t[i];
}
