// Form factors: how much of a source's unshot energy arrives at a receiving point.
// Patch sources are integrated here by point sampling with the disk approximation
// (a fixed or an adaptive number of samples) or analytically with sampled
// visibility; lights are evaluated by the shading core. Also the sixteen fixed
// sample sets on a triangle, the acceptance test for receivers too close to a
// patch, and the storing of an element's delta radiosity in mid-point mode.

#include <cmath>
#include <cstring>

#include "ki_light.h"
#include "ki_lighting.h"
#include "ki_shading_util.h"
#include "ki_shadow.h"
#include "kimemman.h"
#include "rp_solve.h"

namespace rp {
namespace {

constexpr KtNat32 kDiagBadKind = 379, kDiagBadMethod = 510;
constexpr KtStatus kFailed = KI_STATUS_ERROR | KI_STATUS_FAIL;  // 0x40000002
constexpr KtStatus kSourceFailed = 0x100u;
constexpr double kInvTwoPi = 0.15915494309189535;
constexpr double kPi = 3.14159265358979323846;

// Each row owns g_sizes[row] samples of three barycentric weights. The memory belongs to this
// table until the row is replaced or rp_free_sample_sets runs.
KtFloat *g_sets[kSampleRows] = {};
KtNat32 g_sizes[kSampleRows] = {};

// The corners of a patch, read with the layout of the patch's own mesh (a patch
// source may belong to another entity than the receiver).
void patch_corners(const Patch *p, double out[3][3]) {
  // The offset is looked up again only when the mesh contents change, so the repeated calls for
  // one patch within an evaluation skip the search.
  static KtContents *cached = nullptr;
  static KtInt32 offset = -1;
  KtContents *c = p->entity && p->entity->mesh ? KiPrimitiveGetContents(p->entity->mesh) : nullptr;
  if (c != cached) {
    cached = c;
    offset = c ? KiContentsFindOffset(c, KI_VERT_PROPERTY_WORLD) : -1;
  }
  for (int i = 0; i < 3; ++i) {
    const auto *pt = reinterpret_cast<const KtFloat *>(reinterpret_cast<const char *>(p->vertices[i]) + offset);
    for (int k = 0; k < 3; ++k) out[i][k] = pt[k];
  }
}

double dot3(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void add_to(KtColour &sum, const KtColour &c) { sum.r += c.r, sum.g += c.g, sum.b += c.b; }

// transparent is the lowest bit of word, and the whole word goes on to the transparent ray query.
// With on false no ray is cast and the other two have no effect.
struct Shadowing {
  bool on = false;
  bool transparent = false;
  KtNat32 word = 0;
};

// A shadow query from the receiver along the unit direction over 0.001 to d - 0.001:
// the transmission, and the filter for transparent shadows.
KtStatus shadow_query(const Shadowing &sh, const KtFloat p[3], const double dir[3], double d, KtFloat *t,
                      KtColour *filter) {
  const KtPoint o{p[0], p[1], p[2]};
  const KtVector v{KtFloat(dir[0]), KtFloat(dir[1]), KtFloat(dir[2])};
  // Both ends are cut back so that the surfaces of the receiver and the patch do not count as
  // blockers: at d = 2 the ray covers 0.001 to 1.999.
  const KtFloat end = KtFloat(d - 0.001);
  if (sh.transparent)
    return KiLightPointToPointTransparentHardShadow(KtInt32(sh.word), nullptr, &o, &v, 0.001f, end, t, filter);
  return KiLightPointToPointHardShadow(nullptr, &o, &v, 0.001f, end, t);
}

// Keeps a form factor whole under an interrupt: the first 0x40 met while samples of a
// source remain installs the chained check that records the interruption and lets
// the ray queries finish.
struct InterruptSwap {
  State &s;
  bool seen = false;
  // Takes the interrupt bit out of a status and passes the other bits on, so a caller's test for
  // non-zero still catches failures. The bit is remembered in seen, and rp_irradiance puts it
  // back.
  KtStatus note(KtStatus st) {
    if (!(st & KI_STATUS_INTERRUPTED)) return st;
    if (!s.daisy_installed) {
      ks_rp_daisy_install(s);
      swapped = true;
    }
    seen = true;
    return st & ~KtStatus{KI_STATUS_INTERRUPTED};
  }
  // Set only when this object did the install, so that rp_irradiance removes its own check and
  // leaves one installed earlier in place.
  bool swapped = false;
};

// Point sampling with the disk approximation over the row's samples of the patch.
KtStatus weh_irradiance(State &, Source *src, const Receiver &r, KtNat32 row, const Shadowing &sh,
                        InterruptSwap &swap, KtColour *colour, bool *received) {
  // The result is the patch area times the mean sample delta times the unshot energy. Samples that
  // are blocked or not ahead of the receiver add nothing but still count in n: area 2, n 3 and two
  // deltas of 0.1 give F = 0.2 * 2 / 3, about 0.133.
  const PatchSourceData &d = patch_data(src);
  const Patch *p = d.patch;
  double v[3][3];
  patch_corners(p, v);
  const KtNat32 n = g_sizes[row];
  const KtFloat *bary = g_sets[row];
  const double a = double(p->area) / n;
  const KtFloat ns[3] = {p->plane[0], p->plane[1], p->plane[2]};
  double S = 0.0, U = 0.0, T = 0.0;
  bool partial = false;
  // The filters of the samples that see the source, summed: each sample's query
  // starts from white, so one sample's screens never tint another's.
  KtColour passed{0, 0, 0};
  for (KtNat32 i = 0; i < n; ++i) {
    const KtFloat *b = bary + 3 * i;
    KtFloat q[3];
    for (int k = 0; k < 3; ++k) q[k] = KtFloat(b[0] * v[0][k] + b[1] * v[1][k] + b[2] * v[2][k]);
    double dir[3], dist = 0, delta = 0;
    if (!rp_disk_delta_FF(r.point, r.normal, q, a, ns, dir, &dist, &delta)) continue;
    if (!sh.on) {
      S += delta;
      continue;
    }
    KtFloat t = 0.0f;
    KtColour filter{1, 1, 1};
    const KtStatus st = swap.note(shadow_query(sh, r.point, dir, dist, &t, &filter));
    if (st) return st;
    // With transparent shadows U takes the delta of blocked samples too, and the mean of T darkens
    // the sum afterwards. Four deltas of 0.1 with two samples blocked and two clear give U 0.4 and
    // T 2, which becomes 0.5 after the division by n.
    if (sh.transparent) {
      U += delta;
      if (t > 0) {
        T += t;
        add_to(passed, filter);
        if (t < 1) partial = true;
      }
    } else if (t > 0) {
      S += delta;
    }
  }
  *colour = KtColour{0, 0, 0};
  *received = false;
  const double sign = src->negative ? -1.0 : 1.0;
  if (!sh.transparent || !sh.on) {
    if (S > 0) {
      double F = S * p->area;
      if (n > 1) F /= n;
      F *= sign;
      *colour = KtColour{KtFloat(F * d.unshot.r), KtFloat(F * d.unshot.g), KtFloat(F * d.unshot.b)};
      *received = true;
    }
    return 0;
  }
  if (U > 0 && T > 0) {
    double F = U * p->area;
    if (n > 1) F /= n, T /= n;
    F *= sign;
    // With screens in the way the mean filter over the samples (the blocked ones
    // passing nothing) takes the place of the mean transmission.
    if (partial)
      *colour = KtColour{KtFloat(F * d.unshot.r * passed.r / n), KtFloat(F * d.unshot.g * passed.g / n),
                         KtFloat(F * d.unshot.b * passed.b / n)};
    else
      *colour = KtColour{KtFloat(F * T * d.unshot.r), KtFloat(F * T * d.unshot.g), KtFloat(F * T * d.unshot.b)};
    *received = true;
  }
  return 0;
}

// scale has to be 1 / (hi - lo), so that t runs from 0 to 1. Between 0.001 and 0.03 with limits 4
// and 16, x = 0.0155 gives t = 0.5 and 10 samples wanted.
double wanted_between(double x, double lo, double hi, double scale, KtNat32 mn, KtNat32 mx) {
  if (x < lo) return mn;
  if (x > hi) return mx;
  const double t = (x - lo) * scale;
  return (1 - t) * mn + t * mx;
}

// The analytic form factor of the patch clipped to the receiver's half-space, with
// sampled visibility.
KtStatus analytic_irradiance(State &, Source *src, const Receiver &r, const KtRadiosityRefinement &c,
                             const Shadowing &sh, InterruptSwap &swap, KtColour *colour, bool *received) {
  const PatchSourceData &d = patch_data(src);
  const Patch *p = d.patch;
  double v[3][3];
  patch_corners(p, v);
  const double nr[3] = {r.normal[0], r.normal[1], r.normal[2]};
  double dist[3];
  bool all_in = true;
  for (int i = 0; i < 3; ++i) {
    dist[i] = dot3(nr, v[i]) + r.offset;
    all_in &= dist[i] > 1e-6;
  }
  double q[6][3];
  int m = 0;
  auto out = [&](const double x[3]) {
    for (int k = 0; k < 3; ++k) q[m][k] = x[k];
    ++m;
  };
  // Corners within 1e-6 of the plane count as lying on it and are not used to compute a crossing.
  // So crossing gets distances of opposite sign and its divisor cannot be 0: 3 and -1 give t =
  // 0.75.
  auto side = [](double x) { return x > 1e-6 ? 1 : x < -1e-6 ? -1 : 0; };
  auto crossing = [&](int a, int b) {
    const double t = dist[a] / (dist[a] - dist[b]);
    double x[3];
    for (int k = 0; k < 3; ++k) x[k] = v[a][k] + t * (v[b][k] - v[a][k]);
    out(x);
  };
  if (all_in) {
    for (auto &x : v) out(x);
  } else {
    // Each turn handles the edge from corner pr to corner i. An edge coming in from behind emits
    // its crossing before the corner, which keeps the winding. One corner in front and two behind
    // leave three points, two in front and one behind leave four.
    for (int i = 0; i < 3; ++i) {
      const int pr = (i + 2) % 3;
      const int sp = side(dist[pr]), sc = side(dist[i]);
      if (sp > 0) {
        if (sc >= 0)
          out(v[i]);
        else
          crossing(pr, i);
      } else if (sp == 0) {
        if (sc >= 0) out(v[i]);
      } else {
        if (sc > 0) {
          crossing(pr, i);
          out(v[i]);
        } else if (sc == 0) {
          out(v[i]);
        }
      }
    }
  }
  *colour = KtColour{0, 0, 0};
  *received = false;
  // patch_irradiance has already asked for a corner more than 1e-5 in front, a wider margin than
  // the 1e-6 used here, so too few points count as a failure and not as darkness.
  if (m < 3) return kFailed;
  double u[6][3];
  for (int i = 0; i < m; ++i) {
    double len = 0;
    for (int k = 0; k < 3; ++k) u[i][k] = q[i][k] - r.point[k], len += u[i][k] * u[i][k];
    len = std::sqrt(len);
    // The receiver lies on a corner, where no direction is defined; nothing is received and the
    // status stays 0.
    if (len < 1e-6) return 0;
    for (double &x : u[i]) x /= len;
  }
  double G[3] = {0, 0, 0};
  for (int e = 0; e < m; ++e) {
    const double *a = u[(e + m - 1) % m], *b = u[e];
    double cr[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const double dp = dot3(a, b);
    // Opposite directions mean that the receiver lies on the edge itself, where the cross product
    // gives no usable normal.
    if (dp <= -0.999999) return 0;
    const double cl = std::sqrt(dot3(cr, cr));
    // An edge seen end on has no angle to add. A triangle with such an edge has collapsed to a
    // line, while a shape of four points can lose one edge and still be summed.
    if (cl < 1e-6) {
      if (m == 3) return 0;
      continue;
    }
    if (dp >= 1.0) continue;
    const double angle = std::acos(dp);
    for (int k = 0; k < 3; ++k) G[k] += cr[k] / cl * angle;
  }
  double F = -dot3(nr, G) * kInvTwoPi;
  // Written as a negated test so that a NaN also ends up as 0.
  if (!(F > 0)) F = 0;
  if (src->negative) F = -F;
  bool partial = false;
  KtColour filter{0, 0, 0};  // the mean filter over the counted samples
  if (sh.on && F != 0) {
    const double af = std::fabs(F);
    // The larger the unshadowed form factor, the more samples are spent on visibility;
    // ks_rp_sort_sampling turns the wanted number into a row.
    const KtNat32 row = ks_rp_sort_sampling(wanted_between(af, 0.001, 0.03, 34.48275862, c.min_samples, c.max_samples));
    const KtNat32 n = g_sizes[row];
    const KtFloat *bary = g_sets[row];
    KtNat32 counted = 0, seen = 0;
    double T = 0;
    for (KtNat32 i = 0; i < n; ++i) {
      const KtFloat *b = bary + 3 * i;
      double x[3], dir[3];
      for (int k = 0; k < 3; ++k) x[k] = b[0] * v[0][k] + b[1] * v[1][k] + b[2] * v[2][k];
      // These samples belong to the part that was clipped away. They stay out of counted, so they
      // do not darken the part that remains.
      if (dot3(nr, x) + r.offset <= 0) continue;
      double len = 0;
      for (int k = 0; k < 3; ++k) dir[k] = x[k] - r.point[k], len += dir[k] * dir[k];
      len = std::sqrt(len);
      if (!(len > 0)) continue;
      for (double &y : dir) y /= len;
      ++counted;
      KtFloat t = 0;
      KtColour f{1, 1, 1};
      const KtStatus st = swap.note(shadow_query(sh, r.point, dir, len, &t, &f));
      if (st) return st;
      if (t > 0) {
        ++seen;
        T += t;
        add_to(filter, f);
        if (t < 1) partial = true;
      }
    }
    // With nothing counted F stays unshadowed. The opaque case takes the share of samples seen, 4
    // of 10 giving 0.4 * F, and the transparent case the mean transmission. When some light is
    // only partly passed F is left alone: the mean filter already holds blocked samples as 0, and
    // scaling by T as well would darken twice.
    if (counted) {
      filter.r /= KtFloat(counted), filter.g /= KtFloat(counted), filter.b /= KtFloat(counted);
      if (!sh.transparent) {
        F = seen ? F * double(seen) / counted : 0.0;
        partial = false;
      } else if (T == 0) {
        F = 0;
      } else if (!partial) {
        F = F * T / counted;
      }
    }
  }
  if (F == 0) return 0;
  if (partial) {
    *colour = KtColour{KtFloat(F * d.unshot.r * filter.r), KtFloat(F * d.unshot.g * filter.g),
                       KtFloat(F * d.unshot.b * filter.b)};
    *received = true;
    return 0;
  }
  // A negative (overshoot-correcting) source subtracts its share as the sampled
  // methods do.
  *colour = KtColour{KtFloat(F * d.unshot.r), KtFloat(F * d.unshot.g), KtFloat(F * d.unshot.b)};
  *received = true;
  return 0;
}

KtStatus patch_irradiance(State &s, Source *src, const Receiver &r, const Shadowing &sh, InterruptSwap &swap,
                          KtColour *colour, bool *received) {
  *colour = KtColour{0, 0, 0};
  *received = false;
  const Patch *p = patch_data(src).patch;
  if (!p || !p->plane) return 0;
  const KtFloat *ps = p->plane;
  if (!rp_before_patch(p, r.point)) return 0;
  // A receiver in front of the patch whose normal runs the same way has the patch behind its own
  // plane, so it is turned away before the corners are read.
  if (ps[0] * r.normal[0] + ps[1] * r.normal[1] + ps[2] * r.normal[2] > 0.999847695f) return 0;
  double v[3][3];
  patch_corners(p, v);
  bool ahead = false;
  for (auto &x : v) ahead |= r.normal[0] * x[0] + r.normal[1] * x[1] + r.normal[2] * x[2] + r.offset > 1e-5;
  if (!ahead) return 0;
  const KtRadiosityRefinement &c = s.effective ? *s.effective : *s.default_criteria;
  switch (c.ff_accu) {
    case 0: return weh_irradiance(s, src, r, c.min_samples_index, sh, swap, colour, received);
    case 1: {
      double cen[3], pc[3];
      for (int k = 0; k < 3; ++k) cen[k] = (v[0][k] + v[1][k] + v[2][k]) * 0.33333334f, pc[k] = r.point[k] - cen[k];
      const double l2 = dot3(pc, pc);
      if (l2 == 0) return 0;
      const double ns[3] = {ps[0], ps[1], ps[2]};
      // Estimates the form factor from the patch centre, leaving out the receiver's own cosine.
      // Area 1 seen straight on from distance 2 gives 2 * 1 / (4 * 2) = 0.25. The value only picks
      // the number of samples and does not enter the result.
      const double e = dot3(pc, ns) * p->area / (l2 * std::sqrt(l2));
      const double wanted = wanted_between(e, 0.003067961, 0.392699081, 2.56653, c.min_samples, c.max_samples);
      return weh_irradiance(s, src, r, ks_rp_sort_sampling(wanted), sh, swap, colour, received);
    }
    case 2: return analytic_irradiance(s, src, r, c, sh, swap, colour, received);
    default:
      ki::diagnostic(KI_STATUS_ERROR, kDiagBadMethod, kModule, KtNat32(c.ff_accu));
      return kSourceFailed;
  }
}

KtStatus light_irradiance(State &, Source *src, const Receiver &r, bool shadows, KtColour *colour,
                          bool *received) {
  *colour = KtColour{0, 0, 0};
  *received = false;
  void *prim = nullptr;
  if (is_area_kind(src->kind)) {
    const Entity *e = area_data(src).entity;
    if (e && e->mesh == r.primitive) return 0;
    prim = r.primitive;
  }
  KtPoint pt{r.point[0], r.point[1], r.point[2]};
  KtVector nv{r.normal[0], r.normal[1], r.normal[2]};
  // A light's shadow-map filter jitters from the thread's place in the shading
  // core's table, which every look-up moves on: started where the receiver puts it,
  // the light a receiver gets does not depend on the receivers lit before it (the
  // primary shot and the removal of the direct light ask in different orders).
  ks_si_random_start(ks_si_point_seed(r.point, r.normal));
  KtLightSample *list = nullptr;
  const KtStatus st = KiLightIlluminatePoint(src->light, shadows ? 1 : 0, prim, nullptr, &pt, &nv, 0.0f, 1.0f,
                                             0.01f, &list);
  // An interrupted call that returned samples is still summed; the bit goes back with the colour
  // and InterruptSwap::note takes it out in rp_irradiance.
  if ((st != 0 && st != KI_STATUS_INTERRUPTED) || !list) return st;
  KtColour sum{0, 0, 0};
  const KtLightSample *at = list;
  do {
    // The samples form a ring. Stepping before reading starts at the one after list and ends with
    // list itself, which also works for a ring of one.
    at = at->next;
    const KtFloat w = at->cosine > 0 ? at->cosine : 0.0f;
    sum.r += w * at->colour.r, sum.g += w * at->colour.g, sum.b += w * at->colour.b;
    if (src->kind == kSourcePoint || src->kind == kSourcePortal) break;  // one sample
  } while (at != list);
  if (sum.r != 0 || sum.g != 0 || sum.b != 0) {
    *colour = sum;
    *received = true;
  }
  return st;
}

}  // namespace

/* ---- sample sets ------------------------------------------------------------------------------------- */

KtNat32 rp_set_size(KtNat32 row) { return row < kSampleRows ? g_sizes[row] : 0; }
const KtFloat *rp_set_samples(KtNat32 row) { return row < kSampleRows ? g_sets[row] : nullptr; }

// Lays n rows of points in a triangular lattice. r and t are chosen so that the weights of each
// sample add up to 1: (n - 1) * t + 3 * r = 1. For n = 2, r is about 0.211 and t about 0.366, so
// the first sample is (0.211, 0.577, 0.211); n = 1 gives the centroid.
KtStatus rp_pascal_samples(KtNat32 n, KtNat32 row) {
  const KtNat32 count = n * (n + 1) / 2;
  auto *out = static_cast<KtFloat *>(KiAllocate(count * 3 * sizeof(KtFloat)));
  if (!out) return kNoMemory;
  const KtFloat r = KtFloat(1.0 / ((double(n) - 1) * std::sqrt(3.0) + 3));
  const KtFloat t = r * std::sqrt(3.0f);
  KtNat32 k = 0;
  for (KtNat32 i = 0; i < n; ++i)
    for (KtNat32 j = 0; j <= i; ++j) {
      out[k++] = KtFloat(j) * t + r;
      out[k++] = KtFloat(n - 1 - i) * t + r;
      out[k++] = KtFloat(i - j) * t + r;
    }
  // The old row is released only once the new one is filled, so a failed allocation leaves it in
  // place.
  if (g_sets[row]) KiDeallocate(g_sets[row]);
  g_sets[row] = out;
  g_sizes[row] = count;
  return 0;
}

// Splits the triangle into n * n equal ones and takes the centroid of each. Row i has 2 * i + 1 of
// them, with odd k pointing the other way, hence the changed sign of g. For n = 2 the samples are
// (1/6, 2/3, 1/6), (1/6, 1/6, 2/3), (1/3, 1/3, 1/3) and (2/3, 1/6, 1/6).
KtStatus rp_squares_samples(KtNat32 n, KtNat32 row) {
  const KtNat32 count = n * n;
  auto *out = static_cast<KtFloat *>(KiAllocate(count * 3 * sizeof(KtFloat)));
  if (!out) return kNoMemory;
  const double g = 1.0 / (3.0 * n);
  KtNat32 at = 0;
  for (KtNat32 i = 0; i < n; ++i) {
    const double m = double(n - i);
    for (KtNat32 k = 0; k <= 2 * i; ++k) {
      if (k % 2 == 0) {
        out[at++] = KtFloat(k / (2.0 * n) + g);
        out[at++] = KtFloat((m - 1) / n + g);
        out[at++] = KtFloat((2.0 * i - k) / (2.0 * n) + g);
      } else {
        out[at++] = KtFloat((k + 1) / (2.0 * n) - g);
        out[at++] = KtFloat(m / n - g);
        out[at++] = KtFloat((2.0 * i - k + 1) / (2.0 * n) - g);
      }
    }
  }
  if (g_sets[row]) KiDeallocate(g_sets[row]);
  g_sets[row] = out;
  g_sizes[row] = count;
  return 0;
}

KtStatus rp_build_sample_sets() {
  // The rows stand in ascending order of sample count, from 1, 3, 4 and 6 up to 49, 55 and 64, so
  // a higher row means more samples.
  static constexpr struct {
    bool lattice;
    KtNat32 n;
  } kRows[kSampleRows] = {{true, 1},  {true, 2},  {false, 2}, {true, 3},  {false, 3}, {true, 4},
                          {true, 5},  {false, 4}, {true, 6},  {false, 5}, {true, 7},  {true, 8},
                          {true, 9},  {false, 7}, {true, 10}, {false, 8}};
  for (KtNat32 row = 0; row < kSampleRows; ++row) {
    const KtStatus st = kRows[row].lattice ? rp_pascal_samples(kRows[row].n, row) : rp_squares_samples(kRows[row].n, row);
    // A failure also frees the rows already built, so the table ends up either complete or empty.
    if (st) {
      rp_free_sample_sets();
      return st;
    }
  }
  return 0;
}

void rp_free_sample_sets() {
  for (KtNat32 row = 0; row < kSampleRows; ++row) {
    if (g_sets[row]) KiDeallocate(g_sets[row]);
    g_sets[row] = nullptr;
    g_sizes[row] = 0;
  }
}

/* ---- the disk approximation --------------------------------------------------------------------------- */

int rp_disk_delta_FF(const KtFloat p[3], const KtFloat n[3], const KtFloat q[3], double a, const KtFloat ns[3],
                     double dir[3], double *distance, double *delta) {
  double d[3];
  for (int k = 0; k < 3; ++k) d[k] = double(p[k]) - q[k];
  const double c = d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
  // d points from the sample to the receiver, so a negative c means that the sample lies ahead.
  // The test also keeps r above 0 for the divisions below. When 0 is returned the outputs have not
  // been written.
  if (c >= 0) return 0;
  const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  for (int k = 0; k < 3; ++k) dir[k] = -d[k] / r;
  *distance = r;
  const double cos_s = -(dir[0] * ns[0] + dir[1] * ns[1] + dir[2] * ns[2]);
  // The term a in the divisor below limits delta to 1 / a when the receiver comes very near, where
  // the plain point formula would grow without bound. Both cosines 1, r 1 and a 0.5 give 1 / 3.64,
  // about 0.275.
  const double cos_r = -c / r;
  *delta = cos_s * cos_r / (kPi * r * r + a);
  return 1;
}

/* ---- irradiance at a receiver ---------------------------------------------------------------------------- */

KtStatus rp_irradiance(State &s, Source *group, const Receiver &r, KtColour *out, bool *received) {
  *out = KtColour{0, 0, 0};
  *received = false;
  // One object serves the whole walk, so an interrupt met in one source stays absorbed for the
  // sources after it.
  InterruptSwap swap{s};
  KtStatus walk = 0;
  for (Source *src = group; src; src = src->next) {
    KtColour c{0, 0, 0};
    bool got = false;
    KtStatus st = 0;
    const bool shadows = s.shadows && src->shadows && r.shadows;
    if (src->kind >= kSourceKinds) {
      ki::diagnostic(KI_STATUS_ERROR, kDiagBadKind, kModule, src->kind);
      walk |= kSourceFailed;
      break;
    }
    if (src->kind == kSourcePatch) {
      Shadowing sh;
      sh.on = shadows;
      sh.word = patch_data(src).transparent;
      sh.transparent = sh.word & 1;
      st = patch_irradiance(s, src, r, sh, swap, &c, &got);
    } else {
      st = swap.note(light_irradiance(s, src, r, shadows, &c, &got));
    }
    walk |= st;
    // Light gathered from earlier sources stays in out, so a caller has to look at the status and
    // not only at received.
    if (st != 0) break;
    if (got) {
      out->r += c.r, out->g += c.g, out->b += c.b;
      *received = true;
    }
  }
  if (swap.seen) walk |= KI_STATUS_INTERRUPTED;
  if (swap.swapped) ks_rp_daisy_remove(s);
  return walk;
}

/* ---- acceptance ------------------------------------------------------------------------------------------------ */

bool rp_ratio_good(State &s, Source *src, const Receiver &r, KtPolygon *element) {
  // A ratio of 0 switches the test off, and only the head of the group is examined.
  if (s.min_transfer_ratio <= 0 || !src || src->kind != kSourcePatch) return true;
  const Patch *p = patch_data(src).patch;
  if (!p) return true;
  double v[3][3];
  patch_corners(p, v);
  double o = 0;
  for (int k = 0; k < 3; ++k) {
    const double c = (v[0][k] + v[1][k] + v[2][k]) / 3.0 - r.point[k];
    o += c * c;
  }
  double w = 0;
  for (int i = 0; i < 3; ++i) {
    double e = 0;
    for (int k = 0; k < 3; ++k) e += (v[(i + 1) % 3][k] - v[i][k]) * (v[(i + 1) % 3][k] - v[i][k]);
    w = std::max(w, e);
  }
  const Layout &l = ks_ra_model().layout;
  if (element && l.p_max_len >= 0) {
    const double m = word<KtFloat>(element, l.p_max_len);
    w = std::max(w, m * m);
  }
  // o and w are both squares, so the setting is compared with a squared length ratio. A longest
  // edge of 2 and a distance of 0.5 give 0.25 / 4 = 0.0625, refused at a setting of 0.1 and
  // accepted at 0.05. Farther away than the longest edge, a receiver is accepted whatever the
  // setting.
  return !(o <= w && s.min_transfer_ratio > o / w);
}

// The element's entry is overwritten, while vertex entries add up over the elements that share
// them, each share weighted by the vertex's v_ifc.
void rp_sort_poly_delta_rad(State &s, KtPolygon *element, const KtColour &delta, bool spread) {
  const Layout &l = ks_ra_model().layout;
  const KtInt32 pi = KtInt32(word<KtNat32>(element, l.p_delta));
  if (pi >= 0 && pi <= s.delta.last) s.delta.entries[pi] = delta;
  KtVert *v[3];
  poly_vertices(element, v);
  for (KtVert *x : v) {
    KtNat32 vi = word<KtNat32>(x, l.v_delta);
    // Index 0 means that the vertex has no entry yet. One is taken even when spread is false; if
    // none can be had, the vertex is skipped and keeps its 0, so a later call tries again.
    if (vi == 0) {
      const KtInt32 at = ks_ra_delta_take(s);
      if (at < 0) continue;
      vi = KtNat32(at);
      set_word<KtNat32>(x, l.v_delta, vi);
    }
    if (spread && KtInt32(vi) <= s.delta.last) {
      const KtFloat f = word<KtFloat>(x, l.v_ifc);
      KtColour &e = s.delta.entries[vi];
      e.r += delta.r * f, e.g += delta.g * f, e.b += delta.b * f;
    }
  }
}

}  // namespace rp
