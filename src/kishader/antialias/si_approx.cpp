// Footprint approximation: an s/t parallelogram (centre c, corners c +- a and c +- b)
// covered by a few axis-aligned rectangles (summed-area tables, s/t ranges) or squares
// (mip-maps), as few as the tolerance allows and never more than were asked for; and
// three diagnostic entry points that run the approximations on cases from a text file
// or on random cases and write what they produce.
//
// The approximations run for every area-filtered lookup: they allocate nothing (the
// caller sized the rectangle array) and loop only over the pieces they produce.

#include <algorithm>
#include <cstdio>

#include "antialias/si_configurations.h"
#include "kimemman.h"
#include "si_antialias.h"

namespace {

constexpr KtFloat kMaxHalfWidth = 0.4999f;
constexpr KtDouble kMaxPieces = 4294967295.0;
constexpr const char *kInput = "prl_in.txt";
constexpr const char *kOutput = "prl_out.txt";

inline KtDouble dabs(KtDouble x) { return x < 0 ? -x : x; }

KtFloat clamp_half(KtDouble w, KtFloat minimum) {
  const auto f = static_cast<KtFloat>(w);
  return f < minimum ? minimum : std::min(f, kMaxHalfWidth);
}

// A piece count kept within what a 32-bit count holds (a NaN counts none).
KtNat32 pieces(KtDouble x) {
  if (!(x >= 0.0)) return 0;
  if (x >= kMaxPieces) return 0xFFFFFFFFu;
  return static_cast<KtNat32>(x);
}

void write_rect(KtSTRect *r, KtDouble cs, KtDouble ct, KtDouble hs, KtDouble ht) {
  r->s0 = static_cast<KtFloat>(cs - hs);
  r->s1 = static_cast<KtFloat>(cs + hs);
  r->t0 = static_cast<KtFloat>(ct - ht);
  r->t1 = static_cast<KtFloat>(ct + ht);
}

KtFloat minimum_s(const SiTr2Scn *r) { return r->state ? r->state->min_half_width_s : 0.0f; }
KtFloat minimum_t(const SiTr2Scn *r) { return r->state ? r->state->min_half_width_t : 0.0f; }

// The parallelogram's edges and area, and the long edge's axes (steps 1 and 3).
struct Shape {
  KtDouble D1[2], D2[2], area;
  KtDouble L[2], Sh[2];
  int k, o;
  KtDouble slope;  // |L[o] / L[k]|
  KtDouble extent; // Ek
  bool degenerate; // both edges of zero length, or not numbers
};

Shape shape_of(const SiTr2Scn *r) {
  Shape s{};
  s.D1[0] = -(static_cast<KtDouble>(r->a[0]) + r->b[0]);
  s.D1[1] = -(static_cast<KtDouble>(r->a[1]) + r->b[1]);
  s.D2[0] = static_cast<KtDouble>(r->b[0]) - r->a[0];
  s.D2[1] = static_cast<KtDouble>(r->b[1]) - r->a[1];
  s.area = dabs(s.D1[0] * s.D2[1] - s.D1[1] * s.D2[0]);
  const KtDouble l1 = s.D1[0] * s.D1[0] + s.D1[1] * s.D1[1], l2 = s.D2[0] * s.D2[0] + s.D2[1] * s.D2[1];
  s.degenerate = !(l1 > 0.0 || l2 > 0.0) || l1 != l1 || l2 != l2;
  const bool first = l1 >= l2;
  for (int i = 0; i < 2; ++i) {
    s.L[i] = first ? s.D1[i] : s.D2[i];
    s.Sh[i] = first ? s.D2[i] : s.D1[i];
  }
  s.k = dabs(s.L[0]) > dabs(s.L[1]) ? 0 : 1;
  s.o = 1 - s.k;
  s.slope = s.L[s.k] != 0.0 ? dabs(s.L[s.o] / s.L[s.k]) : 0.0;
  if (s.L[s.k] < 0) {
    s.L[0] = -s.L[0];
    s.L[1] = -s.L[1];
  }
  s.extent = s.L[s.k] + dabs(s.Sh[s.k]);
  return s;
}

// A footprint with no extent: one piece of the minimum half widths.
void minimum_piece(SiTr2Scn *r, bool square) {
  KtDouble hs = minimum_s(r), ht = minimum_t(r);
  if (square) hs = ht = std::max(hs, ht);
  write_rect(r->rects, r->centre[0], r->centre[1], hs, ht);
  r->rect_count = 1;
}

// n pieces of half widths (hs, ht) along the long edge, the first and the last half a
// piece (p) from its ends.
void along_edge(SiTr2Scn *r, const Shape &s, KtNat32 n, KtDouble p, KtDouble hs, KtDouble ht) {
  const KtDouble grow = s.extent / s.L[s.k];
  const KtDouble L1[2] = {s.L[0] * grow, s.L[1] * grow};
  const KtDouble shrink = (L1[s.k] - p) / L1[s.k];
  const KtDouble L2[2] = {L1[0] * shrink, L1[1] * shrink};
  KtDouble cs = r->centre[0] - 0.5 * L2[0], ct = r->centre[1] - 0.5 * L2[1];
  const KtDouble step_s = L2[0] / (n - 1), step_t = L2[1] / (n - 1);
  for (KtNat32 i = 0; i < n; ++i) {
    write_rect(&r->rects[i], cs, ct, hs, ht);
    cs += step_s;
    ct += step_t;
  }
  r->rect_count = n;
}

}  // namespace

void rectangular_approx(SiTr2Scn *r, KtDouble tolerance, KtDouble split) {
  const KtNat32 asked = std::max<KtNat32>(r->rect_count, 1);
  const Shape s = shape_of(r);
  if (s.degenerate) {
    minimum_piece(r, false);
    return;
  }
  const KtDouble scale = r->softness_scaled ? r->softness_scale : 1.0;
  // 2. One piece when it fills its bounding box well enough.
  if (split >= 0.5) {
    KtDouble ws = std::max(dabs(r->a[0]), dabs(r->b[0])), wt = std::max(dabs(r->a[1]), dabs(r->b[1]));
    if (s.area * (tolerance + 1.0) > 4.0 * ws * wt) {
      ws *= scale;
      wt *= scale;
      if (r->clamp) {
        ws = clamp_half(ws, minimum_s(r));
        wt = clamp_half(wt, minimum_t(r));
      }
      write_rect(r->rects, r->centre[0], r->centre[1], ws, wt);
      r->rect_count = 1;
      return;
    }
  }
  // 4, 5.
  const KtDouble H = dabs(s.Sh[s.o] - (s.L[s.o] / s.L[s.k]) * s.Sh[s.k]);
  KtNat32 n = 1;
  if (s.slope >= 1e-6) n = std::min(pieces(s.extent / std::min(tolerance * H / s.slope, s.extent) + 0.9), asked);
  if (n == 0) n = 1;
  KtDouble p = s.extent / n;
  // 6.
  KtDouble q = split * p * s.slope + H;
  p *= scale;
  q *= scale;
  KtDouble half[2];
  half[s.k] = p * 0.5;
  half[s.o] = q * 0.5;
  if (r->clamp) {
    half[0] = clamp_half(half[0], minimum_s(r));
    half[1] = clamp_half(half[1], minimum_t(r));
  }
  // 7, 8.
  if (n == 1 || p > s.L[s.k]) {
    write_rect(r->rects, r->centre[0], r->centre[1], half[0], half[1]);
    r->rect_count = 1;
    return;
  }
  along_edge(r, s, n, p, half[0], half[1]);
}

void square_approx(SiTr2Scn *r, KtDouble tolerance, KtDouble split) {
  const KtNat32 asked = std::max<KtNat32>(r->rect_count, 1);
  const Shape s = shape_of(r);
  if (s.degenerate) {
    minimum_piece(r, true);
    return;
  }
  const KtDouble scale = r->softness_scaled ? r->softness_scale : 1.0;
  // 2.
  if (split >= 0.5) {
    KtDouble w = std::max(std::max(dabs(r->a[0]), dabs(r->b[0])), std::max(dabs(r->a[1]), dabs(r->b[1])));
    if (s.area * (tolerance + 1.0) > 4.0 * w * w) {
      w *= scale;
      write_rect(r->rects, r->centre[0], r->centre[1], w, w);
      r->rect_count = 1;
      return;
    }
  }
  // 4, 5.
  const KtDouble length = std::sqrt(s.L[0] * s.L[0] + s.L[1] * s.L[1]);
  const KtDouble H = s.area / length;
  KtDouble side = H;
  KtNat32 n = 0;
  if (s.slope < 1e-6) {
    n = pieces(s.extent / H + 0.9);
  } else {
    const KtDouble x = tolerance * H / s.slope, y = split * x * s.slope + H;
    side = y;
    n = pieces(s.extent / std::min(std::min(x, s.extent), y) + 0.9);
  }
  n = std::min(n, asked);
  // 6, 7, 8.
  side *= scale;
  const KtDouble h = side * 0.5;
  if (n <= 1 || side > s.L[s.k]) {
    write_rect(r->rects, r->centre[0], r->centre[1], h, h);
    r->rect_count = 1;
    return;
  }
  along_edge(r, s, n, side, h, h);
}

/* ---- diagnostic entry points --------------------------------------------------------------------- */

namespace {

void write_case(std::FILE *out, KtNat32 count, KtDouble tolerance, KtDouble split, const KtFloat *c, const KtFloat *a,
                const KtFloat *b) {
  std::fprintf(out, "%d %f %f\n", static_cast<int>(count), tolerance, split);
  std::fprintf(out, "%f %f\n", c[0], c[1]);
  std::fprintf(out, "%f %f\n", a[0], a[1]);
  std::fprintf(out, "%f %f\n", b[0], b[1]);
}

void write_pieces(std::FILE *out, KtNat32 produced, const KtSTRect *rects) {
  std::fprintf(out, "%d\n", static_cast<int>(produced));
  for (KtNat32 i = 0; i < produced; ++i)
    std::fprintf(out, "%f %f %f %f\n", rects[i].s0, rects[i].t0, rects[i].s1, rects[i].t1);
}

// A record for one case, with its own rectangle array; false when it cannot be had.
bool case_record(SiTr2Scn *r, KtNat32 count, const KtFloat *c, const KtFloat *a, const KtFloat *b) {
  *r = SiTr2Scn{};
  r->rects = static_cast<KtSTRect *>(KiAllocate(count * sizeof(KtSTRect)));
  if (!r->rects) return false;
  r->rect_capacity = r->rect_count = count;
  for (int i = 0; i < 2; ++i) {
    r->centre[i] = c[i];
    r->a[i] = a[i];
    r->b[i] = b[i];
  }
  return true;
}

}  // namespace

KtStatus rectangularisation_test(void) {
  std::FILE *out = std::fopen(kOutput, "w");
  std::FILE *in = out ? std::fopen(kInput, "r") : nullptr;
  if (!out || !in) {
    if (out) std::fclose(out);
    return 0;
  }
  int cases = 0;
  if (std::fscanf(in, "%d", &cases) == 1) {
    std::fprintf(out, "%d \n", cases);
    for (int i = 0; i < cases; ++i) {
      int count = 0;
      double tolerance = 0, split = 0;
      float c[2], a[2], b[2];
      if (std::fscanf(in, "%d %lf %lf", &count, &tolerance, &split) != 3 || std::fscanf(in, "%f %f", &c[0], &c[1]) != 2 ||
          std::fscanf(in, "%f %f", &a[0], &a[1]) != 2 || std::fscanf(in, "%f %f", &b[0], &b[1]) != 2)
        break;  // a short or malformed file ends the run
      // A case asks for at least one piece; the array is the case's own.
      const KtNat32 asked = count > 0 ? static_cast<KtNat32>(count) : 1u;
      write_case(out, static_cast<KtNat32>(count), tolerance, split, c, a, b);
      SiTr2Scn r;
      if (!case_record(&r, asked, c, a, b)) {
        write_pieces(out, 0, nullptr);
        continue;
      }
      rectangular_approx(&r, tolerance, split);
      write_pieces(out, r.rect_count, r.rects);
      KiDeallocate(r.rects);
    }
  }
  std::fclose(in);
  std::fclose(out);
  return 0;
}

KtStatus total_performance_test(KtNat32 n) {
  std::FILE *out = std::fopen(kOutput, "w");
  if (!out) return 0;
  constexpr KtNat32 kCount = 20;
  for (KtNat32 i = 0; i < n; ++i) {
    KtFloat values[6];
    for (KtFloat &v : values) v = static_cast<KtFloat>(20.0 * KiRandomDouble() - 10.0);
    KiRandomDouble();  // drawn and not used
    const KtFloat *c = values, *a = values + 2, *b = values + 4;
    write_case(out, kCount, 0.45, 0.1, c, a, b);
    SiTr2Scn r;
    if (!case_record(&r, kCount, c, a, b)) {
      write_pieces(out, 0, nullptr);
      continue;
    }
    square_approx(&r, 0.45, 0.1);
    write_pieces(out, r.rect_count, r.rects);
    KiDeallocate(r.rects);
  }
  std::fclose(out);
  return 0;
}

KtStatus dump_rectangle(KtInt32 enabled, KtNat32 count, KtDouble x, KtDouble y, KtNat32 produced,
                        const KtFloat *centre, const KtFloat *a, const KtFloat *b, const KtSTRect *rects) {
  if (!enabled) return 0;
  std::FILE *out = std::fopen(kOutput, "a");
  if (!out) return 0;
  write_case(out, count, y, x, centre, a, b);
  write_pieces(out, produced, rects);
  std::fclose(out);
  return 0;
}
