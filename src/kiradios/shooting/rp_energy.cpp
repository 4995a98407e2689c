// The energy part's values: the percentage done and the energy shot behind it, the
// maximum radiosity, the ambient colour and the settings the energy bookkeeping
// reads (minimum transfer ratio, maximum bounces, percent mode, overshoot), and the
// loop part's counters, with what each reset clears.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki_material.h"
#include "ki_time.h"
#include "kiphoto.h"
#include "rp_solve.h"

namespace rp {

// The fields are cleared before the sample sets are built, so they are at zero even when the
// returned status reports that memory ran out.
KtStatus ks_ra_init_energy(State &s) {
  s.min_transfer_ratio = 0.0f;
  s.shot_energy = 0.0f;
  s.percent_done = 0.0f;
  s.convergence = 0.0f;
  s.max_bounces = 0;
  s.ambient = 0;
  s.scene_size_valid = false;
  s.percent_mode = 0;
  s.overshoot = 0.0f;
  Globals &g = ks_ra_globals();
  g.ambient = g.average = KtColour{0, 0, 0};
  return rp_build_sample_sets();
}

// Three depths of reset: KI_PROCESS_RADIOS_RESET_SOLUTION drops the progress and keeps the
// settings, any other value clears the settings too, and KI_PROCESS_RADIOS_RESET also forgets the
// mean reflectivity.
KtStatus ks_ra_reset_energy(State &s, KtNat32 reset) {
  Globals &g = ks_ra_globals();
  s.max_radiosity_valid = false;
  s.max_radiosity = KtColour{0, 0, 0};
  g.ambient = KtColour{0, 0, 0};
  s.shot_energy = 0.0f;
  s.percent_done = 0.0f;
  s.accumulated_time = 0.0;
  s.converged_by_time = false;
  s.evaluations = 0;
  s.light_shot = 0;
  s.overshoot = 0.0f;
  if (reset != KI_PROCESS_RADIOS_RESET_SOLUTION) {
    s.min_transfer_ratio = 0.0f;
    s.max_bounces = 0;
    s.ambient = 0;
    s.scene_size_valid = false;
    s.percent_mode = 0;
    g.average = KtColour{0, 0, 0};
  }
  // ks_ra_estimate_ambient takes a ratio of 0 as the sign that the mean has to be computed;
  // without this line the next estimate would use the reflectivity from before the reset.
  if (reset == KI_PROCESS_RADIOS_RESET) ks_ra_reflectivity() = Reflectivity{};
  return 0;
}

// step_count goes back to 10 for two of the reset kinds; with any other, the count reached so far
// stays.
KtStatus ks_ra_reset_loop(State &s, KtNat32 reset) {
  s.sources_shot = 0;
  s.step_fraction = 0.0f;
  s.resume_pending = false;
  ks_ra_globals().converged = false;
  if (reset == KI_PROCESS_RADIOS_RESET || reset == KI_PROCESS_RADIOS_RESET_KEEP_RESULT) s.step_count = 10;
  return 0;
}

}  // namespace rp

/* ---- the books of a solution ------------------------------------------------------------------------ */

namespace rp {
namespace {
constexpr KtNat32 kDiagNothingToBounce = 508;
constexpr double kExhausted = 1e-9;  // of the initial unshot energy
Reflectivity g_reflectivity;
}  // namespace

Reflectivity &ks_ra_reflectivity() { return g_reflectivity; }

// An accepted value is scaled by K and also added to the vertex colour when the mesh has one. A
// rejected value goes into the delta unscaled and leaves the colour alone. If nothing was received
// E is black, so the delta is cleared and keeps nothing from an earlier shot.
KtStatus ks_rp_vert_rad(State &s, Source *group, const Receiver &r, KtFloat K, KtVert *v) {
  KtColour E{0, 0, 0};
  bool valid = false;
  const KtStatus st = rp_irradiance(s, group, r, &E, &valid);
  const Layout &l = ks_ra_model().layout;
  KtFloat *delta = field<KtFloat>(v, l.v_delta_rad);
  if (valid && rp_ratio_good(s, group, r, nullptr)) {
    const KtFloat d[3] = {K * E.r, K * E.g, K * E.b};
    std::memcpy(delta, d, sizeof d);
    if (l.v_colour >= 0) {
      KtFloat *c = field<KtFloat>(v, l.v_colour);
      c[0] += d[0], c[1] += d[1], c[2] += d[2];
    }
  } else {
    delta[0] = E.r, delta[1] = E.g, delta[2] = E.b;
  }
  return st;
}

namespace {

// An element cannot receive more of a patch's light than the patch sends (the form
// factor from the patch to the element is at most 1): the form factor sampled at the
// element's centre, times the element's area, overestimates it for an element larger
// than the patch and close to it, which would bring more light back than was shot.
void at_most_what_patches_send(Source *group, KtPolygon *element, KtColour &E) {
  double sent[3] = {0, 0, 0};
  for (Source *x = group; x; x = x->next) {
    // One light, negative source or missing patch anywhere in the group lifts the limit, since the
    // sum below would then not bound what arrives.
    if (x->kind != kSourcePatch || x->negative) return;
    const PatchSourceData &d = patch_data(x);
    if (!d.patch) return;
    sent[0] += double(d.unshot.r) * d.patch->area, sent[1] += double(d.unshot.g) * d.patch->area;
    sent[2] += double(d.unshot.b) * d.patch->area;
  }
  const double area = word<KtFloat>(element, ks_ra_model().layout.p_area);
  const double got[3] = {E.r * area, E.g * area, E.b * area};
  // The smallest channel ratio scales all three channels, which keeps the hue. A patch of area 2
  // with unshot red 1 sends 2; E.r of 0.5 on an element of area 8 gives got 4, so f is 0.5 and E.r
  // becomes 0.25.
  double f = 1.0;
  for (int k = 0; k < 3; ++k)
    if (got[k] > sent[k]) f = std::min(f, got[k] > 0 ? sent[k] / got[k] : 1.0);
  if (f < 1.0) E = KtColour{KtFloat(E.r * f), KtFloat(E.g * f), KtFloat(E.b * f)};
}

}  // namespace

KtStatus ks_rp_midpt_rad(State &s, Source *group, const Receiver &r, KtFloat K, KtPolygon *element) {
  KtColour E{0, 0, 0};
  bool valid = false;
  const KtStatus st = rp_irradiance(s, group, r, &E, &valid);
  // rp_direct_keep_shot gets E before the limit is applied, and only from an evaluation that ended
  // with status 0.
  if (st == 0) rp_direct_keep_shot(s, group, r, element, E, valid);
  if (valid) at_most_what_patches_send(group, element, E);
  // Passing the element lets its longest edge count in the test, unlike in the vertex case. A
  // rejected value is stored unscaled in the element's own entry and is not spread to the
  // vertices.
  if (valid && rp_ratio_good(s, group, r, element))
    rp_sort_poly_delta_rad(s, element, KtColour{K * E.r, K * E.g, K * E.b}, true);
  else
    rp_sort_poly_delta_rad(s, element, E, false);
  return st;
}

// The elements form a ring, so the walk ends on meeting the first one again. An error stops it at
// once and leaves stats as far as it got.
KtStatus ks_rp_update_unshot(State &s, Entity *e, KtFloat K, double stats[4]) {
  const Layout &l = ks_ra_model().layout;
  KtPolygon *first = e->first_element;
  for (KtPolygon *p = first; p;) {
    if (const KtStatus st = ks_rp_patch_energy_stats(s, e, p, K, stats)) return st;
    p = word<KtPolygon *>(p, l.p_next);
    if (p == first) break;
  }
  return 0;
}

// Sums the energy the patches would send on after reflection: unshot red 4, reflectance 0.5 and
// area 3 add 6. Entities and patches flagged as not bouncing are left out.
KtStatus ks_rp_eval_tobounce_unshot(State &, double *A) {
  double sum = 0.0;
  KtStatus st = 0;
  for (Entity *e = entity_list(); e && !st; e = e->next) {
    if (e->flags & kEntityNoBounce) continue;
    for (Patch *p = e->patches; p; p = p->next) {
      if (p->flags & kPatchNoBounce) continue;
      KtColour rho{0, 0, 0};
      // The break leaves only the patch loop; the test of st in the entity loop ends the rest.
      if ((st = ks_rp_get_patch_colour(p, &rho))) break;
      sum += (double(p->unshot.r) * rho.r + double(p->unshot.g) * rho.g + double(p->unshot.b) * rho.b) * p->area;
    }
  }
  KtFloat a = static_cast<KtFloat>(sum);
  KiUnitsSquareScale(&a);
  *A = a;
  return st;
}

// With S the energy counted as shot and A the energy still to bounce, the result is S / (S + A):
// 30 shot and 10 left give 75 percent. While primaries are still to go the value is held at 0.
KtStatus ks_rp_eval_percent_done(State &s, double U, const double st4[4]) {
  if (s.primaries_to_go != 0) {
    s.percent_done = 0.0f;
    s.last_update_time = KiClock();
    return 0;
  }
  double A = 0.0;
  if (const KtStatus st = ks_rp_eval_tobounce_unshot(s, &A)) return st;
  double b = 0.0;
  switch (s.percent_mode & 3u) {
    case 0: b = st4[2]; break;
    case 1: b = U - st4[0] - st4[1] + st4[2]; break;
    case 2: b = st4[2] + st4[1]; break;
    default: b = U - st4[0] + st4[2]; break;
  }
  const double y = U + A - (st4[0] - st4[2]);
  // What is left to bounce is a negligible part of what the lights sent: shooting it
  // would change no picture, and between surfaces that absorb little it would take
  // shots without end before it falls to 0.
  if (A <= kExhausted * s.initial_unshot) {
    ki::diagnostic(kWarning, kDiagNothingToBounce, kModule);
    s.percent_done = 100.0f;
    return 0;
  }
  double S = s.shot_energy;
  if (b > 0) {
    // For y above 0 this asks whether S * A / y exceeds S + b, so the larger of the two becomes
    // the new S. Scaling by A / y keeps the share S / (S + y) unchanged. With S 10, A 6, y 4 and b
    // 2, 20 exceeds 8 and S becomes 15 instead of 12; 15 of 21 is the same share as 10 of 14.
    if ((A - y) * S > b * y) {
      if (y > 0) {
        S = S * A / y;
      } else {
        s.percent_done = 0.0f;
        s.shot_energy = 0.0f;
        return 0;
      }
    } else {
      S += b;
    }
  } else if (A > y && s.percent_done > 0) {
    S = S * A / y;
  }
  s.shot_energy = static_cast<KtFloat>(S);
  const double p = S * 100.0 / (S + A);
  // From here the percentage can only rise, even if A has grown since the last call.
  if (p > s.percent_done) s.percent_done = static_cast<KtFloat>(p);
  s.last_update_time = KiClock();
  return 0;
}

// The maximum is taken channel by channel, so its red may come from one vertex and its blue from
// another.
void ks_rp_eval_max_rad(State &s) {
  KtColour m{0, 0, 0};
  for (Entity *e = entity_list(); e; e = e->next) {
    if (e->source_record && !s.max_includes_emitters) continue;
    KtColour avg{1, 1, 1};
    if (e->flags & kEntityAverage) {
      avg = e->average;
    } else if (e->material && KiMaterialGetAverageColour(e->material, &avg) == 0) {
      e->average = avg;
      e->flags |= kEntityAverage;
    } else {
      // A failed call may have changed avg, hence white again. The flag stays clear, so the
      // material is asked anew next time.
      avg = KtColour{1, 1, 1};
    }
    // This has to come before the layout is read, because the offsets are then applied to this
    // mesh's own vertices.
    ks_ra_prim_get_offset(e->mesh);
    const Layout &l = ks_ra_model().layout;
    if (l.verts < 0 || l.v_colour < 0) continue;
    KtVert *first = word<KtVert *>(e->mesh->properties, l.verts);
    for (KtVert *v = first; v;) {
      const KtFloat *c = field<KtFloat>(v, l.v_colour);
      m.r = std::max(m.r, avg.r * c[0]), m.g = std::max(m.g, avg.g * c[1]), m.b = std::max(m.b, avg.b * c[2]);
      v = word<KtVert *>(v, l.v_next);
      if (v == first) break;
    }
  }
  s.max_radiosity = m;
  s.max_radiosity_valid = true;
}

KtStatus ks_rp_eval_mean_reflectivity(State &s) {
  double total[3] = {0, 0, 0};
  KtStatus st = 0;
  for (Entity *e = entity_list(); e && !st; e = e->next) {
    double sum[3] = {0, 0, 0};
    for (Patch *p = e->patches; p; p = p->next) {
      KtColour rho{0, 0, 0};
      st = ks_rp_get_patch_colour(p, &rho);
      sum[0] += p->area * rho.r, sum[1] += p->area * rho.g, sum[2] += p->area * rho.b;
      if (st) break;
    }
    const double K = rp_diffuse_factor(e);
    for (int k = 0; k < 3; ++k) total[k] += sum[k] * K;
  }
  const double area = s.total_element_area > 0 ? s.total_element_area : 1.0;
  KtColour mean{KtFloat(total[0] / area), KtFloat(total[1] / area), KtFloat(total[2] / area)};
  const KtFloat top = std::max({mean.r, mean.g, mean.b});
  // Keeps 1 - rho at about 0.05 or more for the division in ks_ra_estimate_ambient. All channels
  // shrink together: (1, 0.5, 0.2) becomes (0.95, 0.475, 0.19).
  if (top > 0.95f) {
    const KtFloat f = 0.95f / top;
    mean = KtColour{mean.r * f, mean.g * f, mean.b * f};
  }
  g_reflectivity.mean = mean;
  const KtColour white{1, 1, 1};
  const KtFloat w = KiPhotoConvertToPhoto(&white);
  g_reflectivity.ratio = w > 0 ? KiPhotoConvertToPhoto(&mean) / w : 0.0f;
  return st;
}

KtStatus ks_ra_estimate_ambient(State &s) {
  KtStatus st = 0;
  if (g_reflectivity.ratio == 0.0f) st = ks_rp_eval_mean_reflectivity(s);
  Globals &g = ks_ra_globals();
  g.ambient = KtColour{0, 0, 0};
  if (st) return st;
  double acc[3] = {0, 0, 0};
  for (Entity *e = entity_list(); e && !st; e = e->next)
    for (Patch *p = e->patches; p; p = p->next) {
      KtColour rho{0, 0, 0};
      if ((st = ks_rp_get_patch_colour(p, &rho))) break;
      acc[0] += p->area * rho.r * p->unshot.r;
      acc[1] += p->area * rho.g * p->unshot.g;
      acc[2] += p->area * rho.b * p->unshot.b;
    }
  const double area = s.total_element_area > 0 ? s.total_element_area : 1.0;
  const KtColour &m = g_reflectivity.mean;
  // Light reflected again and again adds up as 1 + rho + rho * rho and so on, which is 1 / (1 -
  // rho). A reflected mean of 0.2 with rho 0.5 gives an ambient of 0.4.
  auto channel = [&](double a, KtFloat rho) { return KtFloat(a / area / (1.0 - rho)); };
  g.ambient = KtColour{channel(acc[0], m.r), channel(acc[1], m.g), channel(acc[2], m.b)};
  return st;
}

KtStatus ks_ra_term_energy(State &s) {
  ks_ra_init_energy(s);
  // ks_ra_init_energy builds the sample sets again, so they have to be freed after it; the other
  // order would leave them allocated.
  rp_free_sample_sets();
  return 0;
}

}  // namespace rp
