// The visibility core behind every ray query: the nearest accepted polygon hit along
// a ray segment in the calling thread's octree, found by an integer walk that keeps
// three remaining distances and three cross-product decision variables per level and
// steps through the children of each node in the ray's order. The walk expands and
// splits what it reaches; a hit shortens the ray and sets stop limits; the backdrop
// leaf answers when the octree gives nothing.
//
// The walk's integers: remaining distances r are below 2^31 (at most twice a scale,
// and a scale is at most 32767 x 32768), and a decision variable is a difference of
// two products of a step (below 2^15) and a remaining distance in units where the
// cell is 32768 (below 2^16 after a doubling), so every value fits in 64 bits with a
// wide margin; 32 bits would not hold the products.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "ki_support.hpp"
#include "rc_classify.hpp"

namespace rc {

namespace {

constexpr KtDouble kParallel = 1e-6;
constexpr std::int64_t kUnit = 32768;
static_assert(std::int64_t{32767} * kUnit * 2 < (std::int64_t{1} << 31), "remaining distances stay below 2^31");

// A fraction of the box along axis a, mirrored for the ray (the distance from the
// grid's start in the ray's direction).
inline KtDouble fraction(const Context &c, const Ray &ray, const KtDouble p[3], int a) {
  const KtDouble f = (ray.flags >> a) & 1u ? (KtDouble(c.box[2 * a + 1]) - p[a]) * c.inverse[a]
                                           : (p[a] - KtDouble(c.box[2 * a])) * c.inverse[a];
  return f < 0 ? 0 : f > 1 ? 1 : f;
}

inline std::int64_t limit_of(const Context &c, KtDouble f) {
  const std::int64_t g = c.grid;
  return g - static_cast<std::int64_t>(static_cast<KtDouble>(g) * f);
}

// Clips the ray's parameter range [t0, t1] to the octree box (slab by slab, with the
// points computed from the origin, so that a far end such as 1e20 loses nothing);
// false when the segment misses the box.
bool clip(const Context &c, const Ray &ray, KtDouble *t0, KtDouble *t1) {
  for (int a = 0; a < 3; ++a) {
    const KtDouble o = ray.origin[a], d = ray.direction[a], lo = c.box[2 * a], hi = c.box[2 * a + 1];
    if (d == 0) {
      if (o < lo || o > hi) return false;
      continue;
    }
    KtDouble ta = (lo - o) / d, tb = (hi - o) / d;
    if (ta > tb) std::swap(ta, tb);
    if (ta > *t0) *t0 = ta;
    if (tb < *t1) *t1 = tb;
    if (*t0 > *t1) return false;
  }
  return true;
}

// The slot of a block among `slots` (a power of two).
inline KtNat32 slot_of(const void *block, KtNat32 slots) {
  const auto h = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(block) >> 4) * 0x9E3779B97F4A7C15u;
  return static_cast<KtNat32>(h >> (64 - std::countr_zero(slots)));
}
static_assert(std::has_single_bit(kRepeatLeaves) && std::has_single_bit(kExcludedRecords), "slots by a hash's top bits");
inline KtNat32 repeat_slot(const void *leaf) { return slot_of(leaf, kRepeatLeaves); }

// The walk's state of one level.
struct State {
  KtInt32 v[4];          // voxel x, y, z, size in mirrored coordinates
  std::int64_t h;        // the value a full cell's remaining distance has at this level
  std::int64_t r[3];     // remaining distances to the exit faces
  std::int64_t c[3];     // decision variables
};

template <bool Shadow, Reject R> class Walker {
 public:
  Walker(Context &c, Ray &ray) : c_(c), ray_(ray) {
    for (int a = 0; a < 3; ++a) S_[a] = ray.steps[a];
    max_ = c.leaf_polygons;
    tol_ = c.tolerance;
    eps_ = c.epsilon;
    if (ray.self_hits) {
      const KtShaderGlobals *g = c.globals;
      ng_[0] = g ? g->Ng.x : 0;
      ng_[1] = g ? g->Ng.y : 0;
      ng_[2] = g ? g->Ng.z : 0;
    }
  }

  // 0, or 1 when memory ran out.
  KtInt32 walk(void **slot, const State &st) {
    for (;;) {
      void *p = *slot;
      if (p == &c_.empty) return 0;
      const KtInt32 half = st.v[3] >> 1;
      if (!is_interior(p)) {
        Leaf *leaf = static_cast<Leaf *>(p);
        // Fewer than three pending primitives are expanded before the leaf is split for
        // its codes: what a split leaves pending then depends on the leaf alone, not on
        // the codes that expansions through other leaves have added.
        if (half == 0 || leaf->pending_count < 3) {
          if (leaf->pending) {
            if (expand_pending(c_, slot, ray_.flags)) return 1;
            leaf = static_cast<Leaf *>(*slot);  // moved by the codes added
          }
          if (half == 0 || leaf->count <= max_ || leaf->whole) {
            test(leaf->codes(), leaf->count, leaf);
            return 0;
          }
        }
        if (split_leaf(c_, slot, st.v, ray_.flags)) return 1;
        continue;  // the slot holds the new node (or the empty leaf)
      }
      return walk_node(static_cast<Node *>(p), st, half);
    }
  }

  // Tests codes of a leaf; answers the hits accepted. The codes are taken in runs: the
  // first step reads every record of a run together and settles what depends on the
  // record and the ray alone (the stamp, the side, a ray along the plane, a plane behind
  // the segment's start), the second takes what is left in the run's order against the
  // hits found so far. Each code is decided as a test of one code after the other
  // would, with the same arithmetic: the first step writes each stamp as that test does
  // on the way, and what the second step decides comes after it in the code's order.
  // Where the leaf repeats itself (a face or a mesh repeated, each copy its own
  // primitive: every code the copy of the one a period before it), the copies take the
  // verdicts of the period before them without their records being read, and the
  // second step decides period after period only until one leaves the ray as the
  // period before left it: each later period decides alike. Thousands of copies of a
  // face cost a ray little more than one: what was found of a large leaf's repeats is
  // kept with the leaf, and the ray keeps the copies it claims as runs rather than in
  // their stamps (see claim_runs).
  KtNat32 test(const KtNat32 *codes, KtNat32 n, const Leaf *leaf = nullptr) {
    // A table without copies tests its leaves with none of the steps that look for
    // them, kept or passed over: those cost camera rays through spheres of 10^5
    // triangles 5 %.
    return __atomic_load_n(&c_.shared->copies, __ATOMIC_RELAXED) ? test_codes<true>(codes, n, leaf)
                                                                : test_codes<false>(codes, n, leaf);
  }

 private:
  // The leaf test, in a table with copies (`Repeats`) or without.
  template <bool Repeats> KtNat32 test_codes(const KtNat32 *codes, KtNat32 n, const Leaf *leaf) {
    Ray &ray = ray_;
    const KtNat32 stamp = ray.stamp;
    const KtDouble ox = ray.origin[0], oy = ray.origin[1], oz = ray.origin[2];
    const KtDouble dx = ray.direction[0], dy = ray.direction[1], dz = ray.direction[2];
    const KtDouble tmin = ray.tmin;
    KtNat32 accepted = 0;
    Left left[kRun];
    // Repeats are looked for from this code on (in a table with copies).
    constexpr bool repeats = Repeats;
    KtNat32 look_from = repeats ? 0 : n;
    // A shadow ray gives stamps back one by one: it reads and writes copies' stamps, so
    // runs of its stamp are written out first.
    bool as_runs = false;
    if (repeats) {
      if constexpr (Shadow) {
        if (c_.runs_stamp == stamp) write_runs();
      } else {
        as_runs = c_.runs_stamp == stamp && !c_.runs_written;
      }
    }
    LeafRepeats *found = repeats && leaf && n >= kRememberedCodes ? repeats_of(leaf, n) : nullptr;
    // The verdicts of the codes the first step decided last, by their place in the leaf.
    Verdict ring[kLongestPeriod];
    if (repeats) std::fill_n(ring, kLongestPeriod, Verdict{0, false, 0, 0});
    for (KtNat32 i = 0; i < n;) {
      const KtNat32 end = n - i < kRun ? n : i + kRun;
      // The records of a leaf lie anywhere in the table: their lines are asked for at once.
      for (KtNat32 k = i; k < end; ++k) {
        __builtin_prefetch(&hot(c_, codes[k] >> 3));
        __builtin_prefetch(&stamp_of(c_, codes[k] >> 3));
      }
      KtNat32 kept = 0;
      bool repeated = false;
      while (i < end && !repeated) {
        const KtNat32 code = codes[i], index = code >> 3;
        if (repeats && i >= look_from && copy_stride(c_, index)) {
          const FoundRepeat r = repeat_of(codes, i, n, found);
          const KtNat32 copies = r.copies, period = r.period, stride = copy_stride(c_, index);
          look_from = r.stop;
          if (copies) {
            // The verdicts of the period before, which the copies take.
            Verdict before[kLongestPeriod];
            bool known = true, any_left = false;
            for (KtNat32 j = 0; j < period && known; ++j) {
              before[j] = ring[(i - period + j) % kLongestPeriod];
              known = before[j].place == i - period + j + 1;
              any_left = any_left || (known && before[j].left);
            }
            Claim claim = as_runs ? claim_runs(codes + i, period, copies / period, stride, known) : Claim::stamps;
            if (claim == Claim::stamps) {
              if (as_runs) write_runs();
              as_runs = false;
              claim = claim_stamps(codes + i, period, copies / period, stride, r.together, known);
            }
            if (claim == Claim::tested) {
              i += copies;  // every one of them tested already
              continue;
            }
            if (claim == Claim::claimed) {
              if (any_left) {
                std::copy_n(before, period, repeat_.verdicts);
                repeat_.codes = codes + i;
                repeat_.period = period;
                repeat_.periods = copies / period;
                left[kept++] = Left{nullptr, code, 0, 0};
                repeated = true;  // the run ends with it, so that it is the last left
              }
              // The codes after the repeat read the verdicts of its last period (none follow
              // a repeat that ends the leaf).
              const KtNat32 from = i + copies == n ? copies : copies > kLongestPeriod ? copies - kLongestPeriod : 0;
              for (KtNat32 k = from, j = from % period; k < copies; ++k, j = j + 1 == period ? 0 : j + 1) {
                Verdict v = before[j];
                v.place = i + k + 1;
                ring[(i + k) % kLongestPeriod] = v;
              }
              i += copies;
              continue;
            }
            look_from = i + copies;  // partly tested: one at a time
          }
        }
        ++i;
        KtNat16 &tested = stamp_of(c_, index);
        if (tested == stamp) continue;
        if (as_runs && copy_stride(c_, index)) {
          if (in_runs(index)) continue;
          // A copy's own stamp is to hold the ray's: the runs go into the stamps.
          write_runs();
          as_runs = false;
        }
        tested = static_cast<KtNat16>(stamp);
        Verdict &v = ring[(i - 1) % kLongestPeriod];
        if (repeats) v = Verdict{i, false, 0, 0};
        const HotRecord &h = hot(c_, index);
        const KtDouble nx = h.plane[0], ny = h.plane[1], nz = h.plane[2], d = h.plane[3];
        const KtDouble dn = dx * nx + dy * ny + dz * nz;
        if constexpr (R == Reject::view) {
          if (dn > 0 && !h.two_sided) continue;
        } else {
          if (h.no_shadow || (dn < 0 && !h.two_sided)) continue;
        }
        if (dn >= -kParallel && dn <= kParallel) continue;
        const KtDouble t = -(nx * ox + ny * oy + nz * oz + d) / dn;
        if (tmin - t > eps_) continue;
        if (repeats) v = Verdict{i, true, t, dn};
        left[kept++] = Left{&h, code, t, dn};
      }
      for (KtNat32 k = 0; k < kept; ++k)
        accepted += repeats && !left[k].h ? accept_repeat() : accept(*left[k].h, left[k].code, left[k].t, left[k].dn);
    }
    if (accepted) {
      const KtDouble p[3] = {c_.hit_point.x, c_.hit_point.y, c_.hit_point.z};
      for (int a = 0; a < 3; ++a) ray.limits[a] = limit_of(c_, fraction(c_, ray, p, a));
    }
    return accepted;
  }

  // The codes a leaf test reads together.
  static constexpr KtNat32 kRun = 32;
  // A code the first step of the leaf test leaves to the second: its record, and where
  // the ray meets the record's plane; or, without a record, the repeat the first step
  // left.
  struct Left {
    const HotRecord *h;
    KtNat32 code;
    KtDouble t, dn;
  };
  // What the first step decided of a code: its place in the leaf plus one (0: none),
  // whether it was left to the second step, and where the ray meets its plane.
  struct Verdict {
    KtNat32 place;
    bool left;
    KtDouble t, dn;
  };
  // The longest period of a repeat, in codes; how many records a repeat may span a
  // code of it for the marks of all to be read.
  static constexpr KtNat32 kLongestPeriod = 64, kSpanned = 32;
  static_assert(kLongestPeriod <= 0xFF, "a found repeat's period fits its byte");
  // The leaves whose repeats are kept, of this many codes or more: in a smaller leaf a
  // ray looks for them again at little cost beside its test of the leaf.
  static constexpr KtNat32 kRememberedCodes = 256;
  // The periods of a repeat that hold the excluded polygon the second step passes over
  // the others between; with more, it decides every period.
  static constexpr KtNat32 kSpecial = 4;
  // A repeat: `periods` periods of `period` codes from `codes`, each code the copy of
  // the one a period before it, and the verdicts of the period before the first.
  struct Repeat {
    const KtNat32 *codes;
    KtNat32 period, periods;
    Verdict verdicts[kLongestPeriod];
  };

  // Whether the ray's state turns away a hit at t (direction . normal dn): beyond the
  // nearest hit, or tied with it and facing the ray less.
  bool turned_away(KtDouble t, KtDouble dn) const {
    return t - ray_.tmax > eps_ || (t > ray_.tmax - eps_ && dn > c_.best_dn);
  }

  // Where the ray meets the plane of a code's record at t, moved onto the plane, and
  // whether that point lies inside the polygon.
  bool locate(const HotRecord &h, KtNat32 code, KtDouble t, KtFloat P[3]) {
    const Ray &ray = ray_;
    P[0] = static_cast<KtFloat>(ray.origin[0] + t * ray.direction[0]);
    P[1] = static_cast<KtFloat>(ray.origin[1] + t * ray.direction[1]);
    P[2] = static_cast<KtFloat>(ray.origin[2] + t * ray.direction[2]);
    const KtFloat k = static_cast<KtFloat>(h.plane[0] * P[0] + h.plane[1] * P[1] + h.plane[2] * P[2] + h.plane[3]);
    P[0] -= k * h.plane[0];
    P[1] -= k * h.plane[1];
    P[2] -= k * h.plane[2];
    if (h.vertices == 3) {
      const Axes ax = axes_of(code & kClassMask);
      return !triangle_apart(h.v, ax, P[ax.u], P[ax.v]) && crossings_inside(h.v, 3, ax, P[ax.u], P[ax.v], tol_);
    }
    return point_interior(c_, code, P) != 0;
  }

  // Whether a hit on a code's record at t is a self-hit of the ray.
  bool self_hit(const HotRecord &h, KtDouble t) const {
    const PrimRecord &r = c_.prims[h.prim];
    const KtDouble size = KtDouble(diagonal_of(r.bounds)) * c_.self_hit_factor;
    return std::fabs(t) <= size && KiPrimitiveGetTag(r.primitive) == ray_.exclude_tag &&
           h.plane[0] * ng_[0] + h.plane[1] * ng_[1] + h.plane[2] * ng_[2] > c_.self_hit_cosine;
  }

  void take(KtNat32 code, KtDouble t, KtDouble dn, const KtFloat P[3]) {
    c_.hit_distance = t;
    c_.best_dn = dn;
    ray_.tmax = t;
    c_.hit_code = code;
    c_.hit_point = KtPoint{P[0], P[1], P[2]};
  }

  // The second step of the leaf test for one code: 1 when its hit is accepted.
  KtNat32 accept(const HotRecord &h, KtNat32 code, KtDouble t, KtDouble dn) {
    Context &c = c_;
    Ray &ray = ray_;
    const KtNat32 index = code >> 3;
    if (turned_away(t, dn)) {
      if constexpr (Shadow) stamp_of(c, index) = 0;
      return 0;
    }
    KtFloat P[3];
    if (!locate(h, code, t, P)) return 0;
    // The excluded polygon is never accepted; it is looked for only among the hits,
    // since its record lies apart from what the test reads.
    if (ray.exclude_polygon && cold(c, index).polygon == ray.exclude_polygon) return 0;
    if constexpr (Shadow) stamp_of(c, index) = 0;
    if (ray.self_hits && self_hit(h, t)) return 0;
    take(code, t, dn, P);
    return 1;
  }

  // The second step for the repeat the first step left: period after period, each code
  // decided as accept decides it, from the verdict and the point of its place in the
  // period (the same triangle's). A period that leaves the ray's state (its nearest hit
  // and its facing) as it found it is followed by periods that decide as it did, so
  // they take its decisions without being decided: the hit a period on, the same
  // stamps given back. Those are decided that hold the excluded polygon, and each one
  // when a self-hit may tell their primitives apart.
  KtNat32 accept_repeat() {
    const Repeat &rp = repeat_;
    const KtNat32 m = rp.period, periods = rp.periods;
    KtFloat points[kLongestPeriod][3];
    std::int8_t inside[kLongestPeriod];  // -1: not located yet
    std::fill_n(inside, m, std::int8_t{-1});
    // The periods that hold the excluded polygon, in order (as many as kSpecial). Only
    // a place whose point lies inside its triangle can be taken, so the excluded
    // polygon is looked for at those places alone (the copies of a place are one
    // triangle, bit for bit: the point of the first is every copy's); where it was
    // found before, its record tells the period (a polygon is one record of the tree).
    KtNat32 special[kSpecial], specials = 0;
    bool every = ray_.self_hits;
    if (!every && ray_.exclude_polygon) {
      KtNat32 places[kLongestPeriod], n = 0;
      for (KtNat32 j = 0; j < m; ++j) {
        const Verdict &v = rp.verdicts[j];
        if (!v.left) continue;
        inside[j] = locate(hot(c_, rp.codes[j] >> 3), rp.codes[j], v.t, points[j]) ? 1 : 0;
        if (inside[j]) places[n++] = j;
      }
      ExcludedRecord &known = c_.excluded[slot_of(ray_.exclude_polygon, kExcludedRecords)];
      if (n && known.polygon == ray_.exclude_polygon && cold(c_, known.record).polygon == known.polygon) {
        const KtNat32 stride = copy_stride(c_, rp.codes[0] >> 3);
        for (KtNat32 k = 0; k < n && !specials; ++k) {
          const KtNat32 first = rp.codes[places[k]] >> 3;
          if (known.record >= first && (known.record - first) % stride == 0 && (known.record - first) / stride < periods)
            special[specials++] = (known.record - first) / stride;
        }
      } else {
        for (KtNat32 p = 0; p < periods && n && !every; ++p)
          for (KtNat32 k = 0; k < n; ++k) {
            const KtNat32 index = rp.codes[std::size_t{p} * m + places[k]] >> 3;
            if (cold(c_, index).polygon == ray_.exclude_polygon) {
              if (!specials) known = ExcludedRecord{ray_.exclude_polygon, index};
              every = specials == kSpecial;
              if (!every) special[specials++] = p;
              break;
            }
          }
      }
    }
    // The decisions of the last period decided: the stamps it gave back, the place of
    // its last hit and its hits; whether it left the state as it found it and held no
    // excluded polygon.
    bool given_back[kLongestPeriod];
    KtInt32 winner = -1;
    KtNat32 accepted = 0, taken = 0, next = 0;
    bool steady = false;
    for (KtNat32 p = 0; p < periods;) {
      const KtNat32 until = next < specials ? special[next] : periods;
      if (steady && !every && p < until) {
        // Periods [p, until) decide as the last one did.
        const KtNat32 span = until - p;
        if constexpr (Shadow)
          for (KtNat32 q = p; q < until; ++q)
            for (KtNat32 j = 0; j < m; ++j)
              if (given_back[j]) stamp_of(c_, rp.codes[std::size_t{q} * m + j] >> 3) = 0;
        if (winner >= 0) c_.hit_code = rp.codes[std::size_t{until - 1} * m + static_cast<KtNat32>(winner)];
        accepted += taken * span;
        p = until;
        continue;
      }
      const bool held = p == until && next < specials;
      if (held) ++next;
      const bool excluding = (held || every) && ray_.exclude_polygon;
      const KtDouble start_t = ray_.tmax, start_dn = c_.best_dn;
      const KtNat32 *codes = rp.codes + std::size_t{p} * m;
      winner = -1;
      taken = 0;
      for (KtNat32 j = 0; j < m; ++j) {
        given_back[j] = false;
        const Verdict &v = rp.verdicts[j];
        if (!v.left) continue;
        const KtNat32 code = codes[j], index = code >> 3;
        if (turned_away(v.t, v.dn)) {
          if constexpr (Shadow) stamp_of(c_, index) = 0;
          given_back[j] = true;
          continue;
        }
        if (inside[j] < 0) inside[j] = locate(hot(c_, index), code, v.t, points[j]) ? 1 : 0;
        if (!inside[j]) continue;
        if (excluding && cold(c_, index).polygon == ray_.exclude_polygon) continue;
        if constexpr (Shadow) stamp_of(c_, index) = 0;
        given_back[j] = true;
        if (ray_.self_hits && self_hit(hot(c_, index), v.t)) continue;
        take(code, v.t, v.dn, points[j]);
        winner = static_cast<KtInt32>(j);
        ++taken;
      }
      accepted += taken;
      steady = !held && ray_.tmax == start_t && c_.best_dn == start_dn;
      ++p;
    }
    return accepted;
  }

  // The repeat found at codes[i] of a leaf's n codes, as found before when the leaf's
  // repeats are kept (`found`), else looked for (and kept, while there is room). A
  // leaf's repeats depend on its codes and their records' marks alone: they are kept for
  // the leaf's block and count, which its codes never change without changing.
  FoundRepeat repeat_of(const KtNat32 *codes, KtNat32 i, KtNat32 n, LeafRepeats *found) {
    if (found)
      for (KtNat32 k = 0; k < found->found; ++k)
        if (found->repeats[k].at == i) return found->repeats[k];
    const FoundRepeat r = repeat_at(codes, i, n);
    if (found && found->found < kFoundRepeats) found->repeats[found->found++] = r;
    return r;
  }

  // The slot of a leaf's repeats, emptied when it was another leaf's or of fewer codes.
  LeafRepeats *repeats_of(const Leaf *leaf, KtNat32 n) {
    LeafRepeats &slot = c_.leaf_repeats[repeat_slot(leaf)];
    if (slot.leaf != leaf || slot.count != n) slot = LeafRepeats{leaf, n, 0, {}};
    return &slot;
  }

  // The repeat that starts at codes[i]: the codes from i on, in whole periods, each the
  // copy of the code a period before it (as its record's mark says, every one the same
  // number of records on), the period at most kLongestPeriod codes; no copies for none.
  // Its stop is where repeats are looked for next; `together` tells that the repeat's
  // records follow one another in the table.
  FoundRepeat repeat_at(const KtNat32 *codes, KtNat32 i, KtNat32 n) {
    const KtNat32 stride = copy_stride(c_, codes[i] >> 3), original = codes[i] - 8 * stride;
    KtNat32 m = 0;
    for (KtNat32 d = 1; d <= kLongestPeriod && d <= i && !m; ++d)
      if (codes[i - d] == original) m = d;
    if (!m) return FoundRepeat{i, 0, i + kLongestPeriod, 0, false};  // a period too long, or a copy of a code elsewhere
    KtNat32 q = shifted_end(codes, i, n, m, 8 * stride);
    const KtNat32 first = codes[i] >> 3;
    const bool together = q > i && ((m == 1 && stride == 1) || shifted_end(codes, i + 1, q, 1, 8) == q);
    if (together) {
      q = i + marked(first, q - i, stride);
    } else if (q - i >= m) {
      // The records the repeat spans are its copies' faces, its own and the others of
      // the same copies: when they are few enough beside its own, their marks (which lie
      // together) are read rather than its own one by one.
      const KtNat32 periods = (q - i) / m;
      KtNat32 lo = first, hi = first;
      for (KtNat32 k = i; k < i + m; ++k) {
        lo = std::min(lo, codes[k] >> 3);
        hi = std::max(hi, codes[k] >> 3);
      }
      hi += (periods - 1) * stride;
      const bool spanned = stride <= kSpanned * m && marked(lo, hi - lo + 1, stride) == hi - lo + 1;
      if (spanned) {
        q = i + periods * m;
      } else {
        KtNat32 k = i;
        while (k < q && copy_stride(c_, codes[k] >> 3) == stride) ++k;
        q = k;
      }
    }
    return FoundRepeat{i, (q - i) / m * m, q > i ? q : i + 1, static_cast<KtNat8>(m), together};
  }

  // The end of the codes from i on (at most n) each `delta` more than the code m before
  // it, read kTogether at a time.
  static constexpr std::size_t kTogether = 32;
  static KtNat32 shifted_end(const KtNat32 *codes, KtNat32 i, KtNat32 n, KtNat32 m, KtNat32 delta) {
    std::size_t q = i;
    for (; q + kTogether <= n; q += kTogether) {
      const KtNat32 *now = codes + q, *before = codes + q - m;
      KtNat32 apart = 0;
      for (std::size_t k = 0; k < kTogether; ++k) apart |= now[k] ^ (before[k] + delta);
      if (apart) break;
    }
    while (q < n && codes[q] == codes[q - m] + delta) ++q;
    return static_cast<KtNat32>(q);
  }

  // How many of the n records from `first` on, one after another, carry the mark
  // `stride`: the marks of a block's records lie together.
  KtNat32 marked(KtNat32 first, KtNat32 n, KtNat32 stride) const {
    KtNat32 done = 0;
    while (done < n) {
      const KtNat32 index = first + done, at = index & kBlockMask;
      const KtNat16 *mark = c_.blocks[index >> kBlockShift]->copy + at;
      const std::size_t room = std::min(n - done, kBlockRecords - at);
      std::size_t k = 0;
      for (; k + kTogether <= room; k += kTogether) {
        KtNat32 apart = 0;
        for (std::size_t q = 0; q < kTogether; ++q) apart |= static_cast<KtNat32>(mark[k + q]) ^ stride;
        if (apart) break;
      }
      while (k < room && mark[k] == stride) ++k;
      done += static_cast<KtNat32>(k);
      if (k < room) break;
    }
    return done;
  }

  // What claiming a repeat's stamps found: every record tested by the ray already; none,
  // and each now stamped; or some, or none when the repeat may not be claimed, and
  // nothing changed; or (of its runs) that the stamps are to decide.
  enum class Claim { tested, claimed, neither, stamps };

  // Claims a repeat's copies as runs of the ray, a run for each place of the period:
  // decided as claim_stamps decides from the stamps, with a place's records taken as
  // tested when the ray has the same run, and as not tested when none of the ray's runs
  // holds one of them (no copy's own stamp holds the ray's while it keeps runs). Runs
  // that share only some of its records, or no room for its runs, leave the decision to
  // the stamps. Thousands of copies are claimed in the time of one, however far apart
  // their records lie in the table.
  Claim claim_runs(const KtNat32 *codes, KtNat32 m, KtNat32 periods, KtNat32 stride, bool may_claim) {
    KtNat32 tested = 0;
    for (KtNat32 j = 0; j < m; ++j) {
      const std::int64_t first = codes[j] >> 3;
      for (KtNat32 k = 0; k < c_.run_count; ++k) {
        // Every record of a run is marked a copy of the one `stride` before it, so runs
        // of other strides hold none of these.
        const TestedRun &run = c_.runs[k];
        if (run.stride != stride || (first - run.first) % stride != 0) continue;
        const std::int64_t from = (first - run.first) / stride;  // the place of `first` in the run
        if (from >= run.count || from + periods <= 0) continue;
        if (from != 0 || run.count != periods) return Claim::stamps;
        ++tested;
        break;
      }
    }
    if (tested == m) return Claim::tested;
    if (tested || !may_claim) return Claim::neither;
    if (c_.run_count + m > kTestedRuns) return Claim::stamps;
    for (KtNat32 j = 0; j < m; ++j) c_.runs[c_.run_count++] = TestedRun{codes[j] >> 3, stride, periods};
    return Claim::claimed;
  }

  // Whether a record, marked a copy, is in one of the ray's runs.
  bool in_runs(KtNat32 index) const {
    const KtNat32 stride = copy_stride(c_, index);
    for (KtNat32 k = 0; k < c_.run_count; ++k) {
      const TestedRun &run = c_.runs[k];
      if (run.stride == stride && index >= run.first && (index - run.first) % stride == 0 &&
          (index - run.first) / stride < run.count)
        return true;
    }
    return false;
  }

  // Writes the runs of copies into their stamps: from then on the ray reads the copies'
  // stamps.
  void write_runs() {
    const auto stamp = static_cast<KtNat16>(c_.runs_stamp);
    for (KtNat32 k = 0; k < c_.run_count; ++k) {
      const TestedRun &run = c_.runs[k];
      for (KtNat32 p = 0, index = run.first; p < run.count; ++p, index += run.stride) stamp_of(c_, index) = stamp;
    }
    c_.run_count = 0;
    c_.runs_written = 1;
  }
  Claim claim_stamps(const KtNat32 *codes, KtNat32 m, KtNat32 periods, KtNat32 stride, bool together, bool may_claim) {
    const auto stamp = static_cast<KtNat16>(ray_.stamp);
    const KtNat32 n = m * periods;
    if (together) {
      // The stamps of records one after another lie together.
      KtNat32 tested = 0;
      for (KtNat32 at = codes[0] >> 3, left = n; left;) {
        const KtNat32 in_chunk = std::min(left, kStampChunk - (at & (kStampChunk - 1)));
        const KtNat16 *s = &stamp_of(c_, at);
        for (std::size_t k = 0; k < in_chunk; ++k) tested += s[k] == stamp ? 1u : 0u;
        at += in_chunk;
        left -= in_chunk;
      }
      if (tested == n) return Claim::tested;
      if (tested || !may_claim) return Claim::neither;
      for (KtNat32 at = codes[0] >> 3, left = n; left;) {
        const KtNat32 in_chunk = std::min(left, kStampChunk - (at & (kStampChunk - 1)));
        std::fill_n(&stamp_of(c_, at), in_chunk, stamp);
        at += in_chunk;
        left -= in_chunk;
      }
      return Claim::claimed;
    }
    // Each place of the period has its records `stride` apart. Each is stamped as it is
    // read, until one the ray has tested, when those stamped go back to untested (a
    // stamp no ray has).
    auto each = [&](auto &&visit) {
      for (KtNat32 j = 0; j < m; ++j) {
        KtNat32 index = codes[j] >> 3, chunk = index >> kStampShift;
        KtNat16 *s = c_.stamps[chunk];
        for (KtNat32 p = 0; p < periods; ++p, index += stride) {
          if (index >> kStampShift != chunk) s = c_.stamps[chunk = index >> kStampShift];
          if (!visit(s[index & (kStampChunk - 1)])) return false;
        }
      }
      return true;
    };
    if (may_claim) {
      KtNat32 k = 0;
      if (each([&](KtNat16 &t) { return t != stamp && (t = stamp, ++k, true); })) return Claim::claimed;
      if (k) {
        each([&](KtNat16 &t) { return k-- ? (t = 0, true) : false; });
        return Claim::neither;
      }
    }
    KtNat32 tested = 0;
    each([&](KtNat16 &t) { return tested += t == stamp ? 1u : 0u, true; });
    return tested == n ? Claim::tested : Claim::neither;
  }

  KtInt32 walk_node(Node *node, const State &st, KtInt32 half) {
    const std::int64_t *S = S_;
    State ch;
    ch.h = st.h;
    ch.v[0] = st.v[0];
    ch.v[1] = st.v[1];
    ch.v[2] = st.v[2];
    ch.v[3] = half;
    std::int64_t cx = 2 * st.c[0], cy = 2 * st.c[1], cz = 2 * st.c[2];
    KtNat32 bits = 0;
    // The first child: the half each axis enters in.
    if (2 * st.r[0] - st.h > 0) {
      ch.r[0] = 2 * st.r[0] - st.h;
      cy -= S[2];
      cz += S[1];
    } else {
      ch.r[0] = 2 * st.r[0];
      bits |= 1u;
      ch.v[0] -= half;
    }
    if (2 * st.r[1] - st.h > 0) {
      ch.r[1] = 2 * st.r[1] - st.h;
      cz -= S[0];
      cx += S[2];
    } else {
      ch.r[1] = 2 * st.r[1];
      bits |= 2u;
      ch.v[1] -= half;
    }
    if (2 * st.r[2] - st.h > 0) {
      ch.r[2] = 2 * st.r[2] - st.h;
      cx -= S[1];
      cy += S[0];
    } else {
      ch.r[2] = 2 * st.r[2];
      bits |= 4u;
      ch.v[2] -= half;
    }
    const KtNat32 mirror = ray_.flags;
    for (;;) {
      ch.c[0] = cx;
      ch.c[1] = cy;
      ch.c[2] = cz;
      void **slot = &node->child[bits ^ mirror];
      // The faces through which the ray leaves the child, known before the child is
      // walked: the next child's record is asked for while the walk is below.
      KtNat32 crossed;
      if (cx < 0)
        crossed = cy < 0 ? 1u : cy == 0 ? 5u : 4u;
      else if (cx == 0)
        crossed = cy < 0 ? 1u : cy == 0 ? 7u : 6u;
      else
        crossed = cz < 0 ? 2u : cz == 0 ? 3u : 1u;
      if (!(crossed & bits)) __builtin_prefetch(node->child[(bits | crossed) ^ mirror]);
      if (*slot != &c_.empty && walk(slot, ch)) return 1;
      if (crossed & bits) return 0;  // out of this node
      bits |= crossed;
      for (int a = 0; a < 3; ++a)
        if ((crossed >> a) & 1u) {
          ch.v[a] -= half;
          if (static_cast<KtNat32>(ch.v[a]) < static_cast<std::uint64_t>(ray_.limits[a])) return 0;
        }
      // The next child's remaining distances, in units of the scale of one crossed axis.
      switch (crossed) {
        case 1: ch.h = S[0]; ch.r[0] = S[0]; ch.r[1] = cz; ch.r[2] = -cy; break;
        case 2: ch.h = S[1]; ch.r[1] = S[1]; ch.r[0] = -cz; ch.r[2] = cx; break;
        case 4: ch.h = S[2]; ch.r[2] = S[2]; ch.r[0] = cy; ch.r[1] = -cx; break;
        case 5: ch.h = S[0]; ch.r[0] = S[0]; ch.r[2] = S[0]; ch.r[1] = cz; break;
        case 6: ch.h = S[2]; ch.r[1] = S[2]; ch.r[2] = S[2]; ch.r[0] = cy; break;
        case 3: ch.h = S[1]; ch.r[0] = S[1]; ch.r[1] = S[1]; ch.r[2] = cx; break;
        default: ch.h = S[0]; ch.r[0] = ch.r[1] = ch.r[2] = S[0]; break;
      }
      const std::int64_t X = crossed & 1u ? 1 : 0, Y = crossed & 2u ? 1 : 0, Z = crossed & 4u ? 1 : 0;
      const std::int64_t nx = cx + S[1] * Z - S[2] * Y;
      const std::int64_t ny = cy + S[2] * X - S[0] * Z;
      const std::int64_t nz = cz + S[0] * Y - S[1] * X;
      cx = nx;
      cy = ny;
      cz = nz;
    }
  }

  Context &c_;
  Ray &ray_;
  std::int64_t S_[3];
  KtNat32 max_;
  KtDouble tol_, eps_;
  KtDouble ng_[3] = {0, 0, 0};
  Repeat repeat_;
};

// Set-up of the walk: false when the segment misses the octree box.
bool set_up(Context &c, Ray &ray, State &root) {
  KtDouble t0 = std::fabs(ray.tmin) <= 1e-6 ? 0.0 : ray.tmin, t1 = ray.tmax;
  if (!clip(c, ray, &t0, &t1)) return false;
  KtDouble s[3], e[3];
  for (int a = 0; a < 3; ++a) {
    s[a] = ray.origin[a] + t0 * ray.direction[a];
    e[a] = ray.origin[a] + t1 * ray.direction[a];
  }
  KtDouble d[3], largest = 0;
  for (int a = 0; a < 3; ++a) {
    d[a] = std::fabs(ray.direction[a]) * c.inverse[a];
    if (d[a] > largest) largest = d[a];
  }
  if (!(largest > 0)) return false;
  const std::int64_t g = c.grid;
  std::int64_t steps[3];
  for (int a = 0; a < 3; ++a) {
    steps[a] = static_cast<std::int64_t>(static_cast<KtNat32>(d[a] / largest * 32767.0 + 0.5));
    root.r[a] = kUnit - static_cast<std::int64_t>(fraction(c, ray, s, a) * kUnit);
    ray.limits[a] = limit_of(c, fraction(c, ray, e, a));
    ray.steps[a] = steps[a] * kUnit;
  }
  root.c[0] = steps[1] * root.r[2] - steps[2] * root.r[1];
  root.c[1] = steps[2] * root.r[0] - steps[0] * root.r[2];
  root.c[2] = steps[0] * root.r[1] - steps[1] * root.r[0];
  root.v[0] = root.v[1] = root.v[2] = root.v[3] = static_cast<KtInt32>(g);
  root.h = kUnit;
  return true;
}

template <bool Shadow, Reject R> KtInt32 walk_from_root(Context &c, Ray &ray) {
  State root;
  if (!set_up(c, ray, root)) return 0;
  Walker<Shadow, R> w(c, ray);
  return w.walk(&c.root, root);
}

KtInt32 walk_from_root(Context &c, Ray &ray) {
  const bool shadow = c.kind == KI_RAY_KIND_SHADOW;
  if (ray.reject == Reject::view)
    return shadow ? walk_from_root<true, Reject::view>(c, ray) : walk_from_root<false, Reject::view>(c, ray);
  return shadow ? walk_from_root<true, Reject::shadow>(c, ray) : walk_from_root<false, Reject::shadow>(c, ray);
}

void test_backdrop(Context &c, Ray &ray) {
  const bool shadow = c.kind == KI_RAY_KIND_SHADOW;
  if (ray.reject == Reject::view) {
    if (shadow)
      Walker<true, Reject::view>(c, ray).test(c.backdrop.codes, c.backdrop.count);
    else
      Walker<false, Reject::view>(c, ray).test(c.backdrop.codes, c.backdrop.count);
  } else {
    if (shadow)
      Walker<true, Reject::shadow>(c, ray).test(c.backdrop.codes, c.backdrop.count);
    else
      Walker<false, Reject::shadow>(c, ray).test(c.backdrop.codes, c.backdrop.count);
  }
}

KtNat32 budget_word(const Context &c) { return static_cast<KtNat32>(c.budget > 0xFFFFFFFFu ? 0xFFFFFFFFu : c.budget); }

}  // namespace

void forget_repeats(Context &c, const void *block) {
  LeafRepeats &slot = c.leaf_repeats[repeat_slot(block)];
  if (slot.leaf == block) slot.leaf = nullptr;
}

void forget_tested(Context &c) {
  for (LeafRepeats &slot : c.leaf_repeats) slot.leaf = nullptr;
  for (ExcludedRecord &slot : c.excluded) slot.polygon = nullptr;
  c.run_count = 0;
  c.runs_written = 0;
}

bool make_ray(Ray &ray, const KtPoint *origin, const KtVector *direction, KtDouble tmin, KtDouble tmax) {
  if (!origin || !direction) return false;
  const KtFloat o[3] = {origin->x, origin->y, origin->z}, d[3] = {direction->x, direction->y, direction->z};
  bool moving = false;
  for (int a = 0; a < 3; ++a) {
    if (!std::isfinite(o[a]) || !std::isfinite(d[a])) return false;
    moving = moving || d[a] != 0;
    ray.origin[a] = o[a];
    ray.direction[a] = d[a];
    ray.origin_f[a] = o[a];
    ray.direction_f[a] = d[a];
  }
  if (!moving || std::isnan(tmin) || std::isnan(tmax)) return false;
  ray.tmin = tmin;
  ray.tmax = tmax;
  ray.exclude_primitive = nullptr;
  ray.exclude_polygon = nullptr;
  ray.reject = Reject::view;
  ray.stamp = 0;
  ray.flags = (d[0] < 0 ? 1u : 0u) | (d[1] < 0 ? 2u : 0u) | (d[2] < 0 ? 4u : 0u);
  ray.exclude_tag = 0;
  ray.self_hits = 0;
  return true;
}

namespace {

// A ray without a tree misses everything: a tree that memory ran short for is told in
// the system status word, as an exhausted one is, so that the process whose ray it is
// answers the want of memory rather than a picture without what the ray would meet.
KtNat32 unbuilt(Context &c) {
  if ((c.build_status & KI_COND_NO_MEMORY) == KI_COND_NO_MEMORY) system_status_or(c, KI_STATUS_NO_MEMORY);
  return 0;
}

}  // namespace

KtNat32 raytrace_vis(Context &c, Ray &ray) {
  c.hit_code = 0;
  c.best_dn = 2.0;
  // 1.
  if (c.veto && c.veto() != 0) return 0;
  if (!c.enabled || c.build_status != 0) return 0;
  if (!c.built && KiRayTraceInitialise() != 0) return unbuilt(c);
  c.hit_code = 0;
  // 3. The ray's stamp (the backdrop's polygons are stamped too).
  if (ray.stamp == 0) {
    if (++c.stamp > kMaxStamp || c.stamp == 0) {
      c.stamp = 1;
      for (KtNat32 b = 0; b < c.stamp_chunks; ++b)
        if (c.stamps[b]) std::memset(c.stamps[b], 0, kStampChunk * sizeof(KtNat16));
    }
    ray.stamp = c.stamp;
    // No stamp holds a new one: the ray may keep the copies it tests as runs.
    c.runs_stamp = ray.stamp;
    c.run_count = 0;
    c.runs_written = 0;
  }
  ray.self_hits = ray.exclude_primitive && c.kind != KI_RAY_KIND_SHADOW && c.kind != KI_RAY_KIND_EYE;
  if (ray.self_hits) ray.exclude_tag = KiPrimitiveGetTag(ray.exclude_primitive);
  // 2, 4 - 8.
  if (c.root && !(ray.tmax < ray.tmin)) {
    const KtDouble tmax = ray.tmax;
    KtInt32 exhausted = walk_from_root(c, ray);
    if (exhausted) {
      // What the walk found before is forgotten with the old octree.
      ray.tmax = tmax;
      c.hit_code = 0;
      ki::diagnostic(KI_STATUS_DEBUG, KI_DIAG_RT_REBUILD, kModule, budget_word(c));
      release_octree(c);
      free_coordinates(c);
      free_backdrop(c);
      c.in_use = 0;
      c.rows_finished = 0;
      if (create_octree(c) == 0 && c.built) {
        c.best_dn = 2.0;
        exhausted = c.root ? walk_from_root(c, ray) : 0;
      }
    }
    if (exhausted) {
      c.build_status |= KI_RT_STATUS_EXHAUSTED;
      system_status_or(c, KI_RT_STATUS_EXHAUSTED);
      ki::diagnostic(KI_RT_STATUS_EXHAUSTED, KI_DIAG_RT_EXHAUSTED, kModule, budget_word(c));
      c.hit_code = 0;
      return 0;
    }
    if (c.hit_code) return c.hit_code;
  }
  // 9. The backdrop.
  if (c.backdrop.count) test_backdrop(c, ray);
  return c.hit_code;
}

}  // namespace rc
