// The simulation processes and the progressive shooting loop: each step takes the
// next group of sources, gathers their light at every vertex (or element centre in
// mid-point mode) of every entity, books the energy the patches received, retires
// the group and updates the percentage done; an interrupted step resumes at the
// entity after the last one finished.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki_lighting.h"
#include "ki_time.h"
#include "kiraycor.h"
#include "kishader.h"
#include "rp_solve.h"

namespace rp {
namespace {

constexpr KtNat32 kStep = 4, kConverging = 5;
constexpr KtNat32 kDiagWorkSpent = 1468;
// The receiver evaluations (elements, or vertices, gathered from one source) that
// converging may spend on a solution. A shot costs one evaluation for every element
// of the scene and, with many small patches sharing the light, the shots a
// convergence target needs grow with the patches: without a bound the solution of a
// model of N triangles costs N^2. Spent, the process counts as converged, as it does
// when its time limit passes, and says how far it came. A nearer target leaves more
// of the work to spend: the budget is this many evaluations over the part of the
// light the target leaves unshot.
constexpr double kWorkBudget = 1 << 18;

bool converged_by_time(State &s) {
  if (!(s.time_limit > 0)) return false;
  const double solution = s.last_update_time - s.start_time + s.accumulated_time;
  if (s.time_limit <= solution) {
    s.converged_by_time = true;
    return true;
  }
  return false;
}

double tenths(double percent) { return std::round(percent * 10) / 10; }

// The part of the light to shoot that was shot, in percent: the light of the groups
// shot against it and what the primaries left and the bouncing patches still hold.
double share_shot(State &s) {
  double held = 0.0;
  if (KI_FAILED(ks_rp_eval_tobounce_unshot(s, &held))) held = 0.0;
  const double left = held + ks_rp_source_unshot(s, nullptr);
  return s.light_shot + left > 0 ? 100.0 * s.light_shot / (s.light_shot + left) : 100.0;
}

bool work_spent(State &s) {
  const double left = 1.0 - std::min(double(s.convergence), 99.99) / 100.0;
  if (s.evaluations < kWorkBudget / left) return false;
  if (!s.converged_by_time) {
    const double shot = tenths(share_shot(s));
    ki::diagnostic(kWarning, kDiagWorkSpent, kModule, shot, KtNat32(s.sources_shot), tenths(100.0 - shot));
  }
  s.converged_by_time = true;
  return true;
}

// Whether some entity's criteria ask for adaptive refinement.
bool refining(State &s) {
  const KtRadiosityRefinement *g =
      s.global_criteria && (s.global_criteria->setbits & kSetAdaptive) ? s.global_criteria : s.default_criteria;
  const bool global_on = g && (g->bits & kBitAdaptive);
  if (!s.primitives_with_criteria) return global_on;
  for (Entity *e = entity_list(); e; e = e->next) {
    const KtRadiosityRefinement *c = KiPrimitiveGetRadiosityRefinement(e->source);
    if (global_on) {
      if (!c || !(c->setbits & kSetAdaptive) || (c->bits & kBitAdaptive)) return true;
    } else if (c && (c->setbits & kSetAdaptive) && (c->bits & kBitAdaptive)) {
      return true;
    }
  }
  return false;
}

void normalise(KtFloat n[3]) {
  const double l2 = double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2];
  if (l2 < 0.999999 || l2 > 1.000001) {
    const double l = std::sqrt(l2);
    if (l > 0)
      for (int k = 0; k < 3; ++k) n[k] = KtFloat(n[k] / l);
  }
}

// The patch retired after its shot: it stops bouncing after the maximum number of
// bounces, when it delivered nothing, or when it overshot.
void tag_as_no_bounce(State &s, Source *group, const double st[4], double U) {
  if (!group || group->kind != kSourcePatch) return;
  Sources &q = ks_ra_sources();
  Patch *p = patch_data(group).patch;
  if (!p) return;
  bool stops = false;
  KtNat32 count = (p->flags & kPatchBounceCounter) >> 8;
  if (s.max_bounces > 0) {
    if (count < 255) ++count;
    p->flags = (p->flags & ~KtNat32{kPatchBounceCounter}) | (count << 8);
    stops = count >= s.max_bounces;
  }
  if (!stops && (s.max_bounces == 0 || count < s.max_bounces)) stops = st[0] == 0.0 && st[1] == 0.0;
  if (s.overshoot > 0 && U > 0 && (st[0] + st[1]) / U > s.overshoot) {
    q.overshoot_patch = p;
    q.overshoot_colour = patch_data(group).unshot;
    stops = true;
  } else {
    q.overshoot_patch = nullptr;
  }
  if (stops && !(p->flags & kPatchNoBounce)) {
    p->flags |= kPatchNoBounce;
    if (s.bouncing_patches) --s.bouncing_patches;
  }
}

struct Reporting {
  bool parented = false;
  bool converging_begun = false;
  SubProcess *record = nullptr;  // the sub-process reported under
  double q = 0.0;                // the recorded percentage of an interrupted run
  double last = 0.0;             // the last value reported
  bool resuming = false;
};

double weight_of(const Reporting &r) { return r.record ? r.record->weight : 1.0; }

KtStatus report(Reporting &r, KtNat32 kind, double v) {
  r.last = v;
  if (r.parented) return ks_rp_progress(kind, v, 0.0, false);
  return ks_rp_progress(kind, v * weight_of(r) + r.q, r.q, true);
}

KtStatus begin(Reporting &r, KtNat32 kind) {
  KtStatus st = 0;
  if (r.parented) {
    st |= ks_rp_prgrs_begin(kind, false);
    st |= ks_rp_prgrs_weight(kind, weight_of(r));
    st |= ks_rp_progress(kind, 0.0, 0.0, false);
  } else {
    st |= ks_rp_prgrs_begin(kind, true);
    if (!r.resuming) st |= ks_rp_progress(kind, 0.0, 0.0, true);
  }
  return st;
}

}  // namespace

KtFloat rp_diffuse_factor(Entity *e) {
  ks_ra_prim_get_offset(e->mesh);
  const Layout &l = ks_ra_model().layout;
  return l.diffuse >= 0 ? word<KtFloat>(e->mesh->properties, l.diffuse) : 0.0f;
}

void rp_vertex_receiver(Entity *e, KtVert *v, Receiver &r) {
  const Layout &l = ks_ra_model().layout;
  r.point = vert_point(v);
  if ((e->flags & kEntitySmooth) && l.v_normal >= 0) {
    std::memcpy(r.normal, field<KtFloat>(v, l.v_normal), sizeof r.normal);
    normalise(r.normal);
    r.offset = -(r.normal[0] * r.point[0] + r.normal[1] * r.point[1] + r.normal[2] * r.point[2]);
    rp_turn_receiver(e, r);
  } else if (e->patches && e->patches->plane) {
    std::memcpy(r.normal, e->patches->plane, sizeof r.normal);
    r.offset = e->patches->plane[3];
  }
}

void rp_element_receiver(Entity *e, KtPolygon *p, Receiver &r) {
  const Layout &l = ks_ra_model().layout;
  r.point = field<KtFloat>(p, l.p_centre);
  KtVert *v[3];
  poly_vertices(p, v);
  if ((e->flags & kEntitySmooth) && l.v_normal >= 0) {
    KtFloat n[3] = {0, 0, 0};
    for (KtVert *x : v) {
      const KtFloat *m = field<KtFloat>(x, l.v_normal);
      n[0] += m[0], n[1] += m[1], n[2] += m[2];
    }
    const double len = std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
    if (len > 0)
      for (KtFloat &x : n) x = KtFloat(x / len);
    std::memcpy(r.normal, n, sizeof n);
    r.offset = -(n[0] * r.point[0] + n[1] * r.point[1] + n[2] * r.point[2]);
    rp_turn_receiver(e, r);
  } else {
    const KtFloat *pl = field<KtFloat>(p, l.p_plane);
    std::memcpy(r.normal, pl, sizeof r.normal);
    r.offset = pl[3];
  }
}

namespace {

// Gathers the group's light on one entity: every vertex, or every element centre in
// mid-point mode, with an interrupt check every check interval.
KtStatus gather(State &s, Entity *e, Source *group, KtFloat K, KtNat32 interval, KtNat32 &counter) {
  const Layout &l = ks_ra_model().layout;
  Receiver r{};
  r.shadows = (KiPrimitiveGetFlags(e->mesh) & KI_PRIM_FLAG_NO_SHADOW_RECEIVE) ? 0 : 1;
  r.primitive = e->mesh;
  KtStatus st = 0;
  auto checked = [&](KtStatus got) -> bool {
    if (got & KI_STATUS_INTERRUPTED) {
      st |= KI_STATUS_INTERRUPTED;
      got &= ~KtStatus{KI_STATUS_INTERRUPTED};
    }
    if (got) {
      st = got;
      return false;
    }
    if (++counter >= interval) {
      st |= ks_rp_check_interrupt(s);
      counter = 0;
    }
    return true;
  };
  if (!s.midpoints) {
    KtVert *first = word<KtVert *>(e->mesh->properties, l.verts);
    for (KtVert *v = first; v;) {
      rp_vertex_receiver(e, v, r);
      if (!checked(ks_rp_vert_rad(s, group, r, K, v))) return st;
      v = word<KtVert *>(v, l.v_next);
      if (v == first) break;
    }
    return st;
  }
  Delta &d = s.delta;
  std::memset(d.entries, 0, sizeof(KtColour) * d.capacity);
  d.last = -1;
  KtVert *first = word<KtVert *>(e->mesh->properties, l.verts);
  for (KtVert *v = first; v;) {
    set_word<KtNat32>(v, l.v_delta, 0u);
    v = word<KtVert *>(v, l.v_next);
    if (v == first) break;
  }
  // A single patch lights nothing behind its plane: an element centre there gets no
  // delta, as the form factor would find, without a receiver made for it.
  const Patch *shooter = nullptr;
  if (group->kind == kSourcePatch && !group->next && patch_data(group).patch && patch_data(group).patch->plane)
    shooter = patch_data(group).patch;
  for (KtPolygon *p = e->first_element; p;) {
    const KtInt32 at = ks_ra_delta_take(s);
    if (at < 0) return st;
    set_word<KtNat32>(p, l.p_delta, KtNat32(at));
    if (shooter && !rp_before_patch(shooter, field<KtFloat>(p, l.p_centre))) {
      rp_sort_poly_delta_rad(s, p, KtColour{0, 0, 0}, false);
      if (!checked(0)) return st;
    } else {
      rp_element_receiver(e, p, r);
      if (!checked(ks_rp_midpt_rad(s, group, r, K, p))) return st;
    }
    p = word<KtPolygon *>(p, l.p_next);
    if (p == e->first_element) break;
  }
  return st;
}

// The patches cannot together receive more than the group shot: form factors
// sampled at element centres overestimate between close elements (thin parts facing
// each other), and light that comes back stronger than it left would grow from
// bounce to bounce without end. What this group added to the patches' unshot
// radiosity is scaled down to what it shot, and the statistics with it; then every
// patch starts the next group with nothing received.
void at_most_what_was_shot(Source *group, double U, double stats[4]) {
  const double got = stats[0] + stats[1];
  const bool patches = group && group->kind == kSourcePatch && !group->negative;
  const double f = patches && U > 0 && got > U ? U / got : 1.0;
  if (f < 1.0)
    for (int k = 0; k < 4; ++k) stats[k] *= f;
  for (Entity *e = entity_list(); e; e = e->next)
    for (Patch *p = e->patches; p; p = p->next) {
      if (f < 1.0) {
        const double cut = 1.0 - f;
        p->unshot.r -= KtFloat(cut * p->received.r), p->unshot.g -= KtFloat(cut * p->received.g);
        p->unshot.b -= KtFloat(cut * p->received.b);
      }
      p->received = KtColour{0, 0, 0};
    }
}

}  // namespace

KtStatus ks_ra_iterate(State &s, KtNat32 process, SubProcess *list) {
  Globals &g = ks_ra_globals();
  Sources &q = ks_ra_sources();
  Model &m = ks_ra_model();
  if (g.light_count == 0) return kBad;
  const bool refine = refining(s);
  KtNat32 L = s.step_count;
  KtNat32 p = process;
  const KtNat32 saved_per_step = s.sources_per_step;
  bool converged = false;
  Entity *start_entity = entity_list();
  KtNat32 index = 0;
  const bool resumed = q.in_flight != nullptr;
  if (resumed) {
    start_entity = q.resume_entity;
    for (Entity *e = entity_list(); e && e != start_entity; e = e->next) ++index;
  } else if (p == KI_PROCESS_RADIOS_N_STEPS) {
    converged = L < 1;
  } else if (p == KI_PROCESS_RADIOS_CONVERGE) {
    if (s.sources_shot > 0) converged = s.percent_done >= s.convergence || converged_by_time(s) || work_spent(s);
  } else if (p == KI_PROCESS_RADIOS_SINGLE_STEP) {
    const KtNat32 f = ks_rp_its_for_one_primary(nullptr);
    s.sources_per_step = f ? f : 1;
    L = f;
    converged = f < 1;
    p = KI_PROCESS_RADIOS_N_STEPS;
  }
  const KtNat32 entity_count = m.entity_count ? m.entity_count : 1;
  const double unit = 100.0 / entity_count;
  Reporting rep;
  rep.parented = m.parent_open;
  rep.record = list;
  // Behind the meshing record when meshing ran as part of this process.
  if (rep.record && rep.record->kind == 1 && m.meshing_pass > 5 && rep.record->next != rep.record)
    rep.record = rep.record->next;
  rep.q = m.interrupted_process == process ? m.interrupted_percentage : 0.0;
  rep.resuming = rep.q > 0;
  const double start_percent = s.percent_done;
  const double converging_unit =
      (process == KI_PROCESS_RADIOS_CONVERGE && !converged && s.convergence > start_percent)
          ? 100.0 / (s.convergence - start_percent)
          : 0.0;
  KtStatus status = 0;
  while (!converged && status == 0 && !g.out_of_memory) {
    Source *group = q.in_flight;
    if (!group) {
      const KtStatus st = ks_ra_get_next_source(s, &group, p, L);
      if (KI_FAILED(st)) return st;
    }
    if (!group) {
      q.in_flight = nullptr;
      q.resume_entity = nullptr;
      converged = true;
      break;
    }
    q.in_flight = group;
    // Converging reports once the primaries are shot, under the converging record.
    const bool converging = process == KI_PROCESS_RADIOS_CONVERGE && s.primaries_to_go == 0;
    if (!(converging && rep.converging_begun)) {
      const KtStatus st = begin(rep, converging ? kConverging : kStep);
      if (st & KI_STATUS_INTERRUPTED) status |= KI_STATUS_INTERRUPTED;
      else if (st) return st;
      if (converging) rep.converging_begun = true;
    }
    KtNat32 n = 0;
    for (Source *x = group; x; x = x->next) ++n;
    KtNat32 interval = s.progress_step * 5 / n;
    if (interval < 10) interval = 10;
    double stats[4];
    std::memcpy(stats, q.stats, sizeof stats);
    const double U = ks_rp_source_unshot(s, group);
    s.flags = kShooting;
    s.max_radiosity_valid = false;
    const double share = double(n) / entity_count;
    KtNat32 counter = 0;
    Entity *e = start_entity;
    for (; e && status == 0; e = e->next) {
      if (const KtStatus st = ks_rp_ref_merge(s, e, nullptr, false)) return st;
      const bool receives = !s.effective || (s.effective->bits & kBitReceive);
      if (receives) {
        const KtFloat K = rp_diffuse_factor(e);
        if (K < 1e-6f) continue;
        const KtStatus st = gather(s, e, group, K, interval, counter);
        s.evaluations += double(n) * e->element_count;
        if (st & ~KtStatus{KI_STATUS_INTERRUPTED}) return st;
        status |= st;
        if (refine) {
          const KtStatus r = ks_rp_refine_mesh(s, e, group, s.midpoints);
          if (r & ~KtStatus{KI_STATUS_INTERRUPTED}) return r;
          status |= r;
        }
        if (const KtStatus u = ks_rp_update_unshot(s, e, K, stats)) return u;
        if (s.midpoints) {
          const Layout &l = ks_ra_model().layout;
          KtVert *first = word<KtVert *>(e->mesh->properties, l.verts);
          for (KtVert *v = first; v;) {
            const KtNat32 i = word<KtNat32>(v, l.v_delta);
            if (i && KtInt32(i) <= s.delta.last && l.v_colour >= 0) {
              KtFloat *c = field<KtFloat>(v, l.v_colour);
              c[0] += s.delta.entries[i].r, c[1] += s.delta.entries[i].g, c[2] += s.delta.entries[i].b;
            }
            v = word<KtVert *>(v, l.v_next);
            if (v == first) break;
          }
        }
      }
      s.step_fraction += KtFloat(share);
      if (!rep.converging_begun) {
        ++index;
        const KtStatus st = report(rep, kStep, unit * index);
        if (KI_FAILED(st)) return st;
      }
    }
    s.flags = kUnderWay;
    if (status != 0) {
      // Stopped early: the group waits with the entity after the last one finished.
      q.resume_entity = e;
      std::memcpy(q.stats, stats, sizeof stats);
      if (!e) {
        // Every entity was done: nothing left of this group but its retirement, which
        // the next run performs at once.
        q.resume_entity = nullptr;
      }
      start_entity = entity_list();
    } else {
      // An overshoot tolerance asks for what comes back stronger to be shot back.
      at_most_what_was_shot(group, s.overshoot > 0 ? 0.0 : U, stats);
      s.light_shot += U;
      q.in_flight = nullptr;
      q.resume_entity = nullptr;
      std::memset(q.stats, 0, sizeof q.stats);
      for (Source *x = group; x; x = x->next) {
        if (L) --L;
        ++s.sources_shot;
      }
      s.step_fraction = 0.0f;
      tag_as_no_bounce(s, group, stats, U);
      ks_ra_delete_source(group);
      if (const KtStatus st = ks_rp_eval_percent_done(s, U, stats)) return st;
      if (rep.converging_begun && converging_unit > 0) {
        const KtStatus st = report(rep, kConverging, converging_unit * (s.percent_done - start_percent));
        if (KI_FAILED(st)) return st;
      }
      if (s.percent_done > 99.99999f) {
        s.percent_done = 100.0f;
        converged = true;
      } else if (resumed && process == KI_PROCESS_RADIOS_SINGLE_STEP) {
        converged = true;
      } else if (p == KI_PROCESS_RADIOS_N_STEPS) {
        converged = L < 1;
      } else if (p == KI_PROCESS_RADIOS_CONVERGE) {
        converged = s.percent_done >= s.convergence || converged_by_time(s) || work_spent(s);
      }
      status |= ks_rp_check_interrupt(s);
      start_entity = entity_list();
    }
    // The end of the group's report.
    if (!rep.converging_begun) {
      const KtStatus st = ks_rp_prgrs_end(kStep, !rep.parented);
      if (KI_FAILED(st)) return st;
      if (rep.record && status == 0) rep.record = rep.record->next;
    } else if ((status & KI_STATUS_INTERRUPTED) || converged) {
      const KtStatus st = ks_rp_prgrs_end(kConverging, !rep.parented);
      if (KI_FAILED(st)) return st;
    }
    index = 0;
  }
  if (process == KI_PROCESS_RADIOS_SINGLE_STEP) s.sources_per_step = saved_per_step;
  const KtNat32 recorded = process == KI_PROCESS_RADIOS_SINGLE_STEP ? KI_PROCESS_RADIOS_N_STEPS : process;
  if (status & KI_STATUS_INTERRUPTED) {
    m.interrupted_process = recorded;
    if (rep.parented)
      m.interrupted_percentage += rep.last * weight_of(rep);
    else if (rep.last != 0)
      m.interrupted_percentage = rep.last;
  } else {
    m.interrupted_process = 0;
    m.interrupted_percentage = 0.0;
  }
  // A patch or an element that could not be had stops the shooting (the loop above
  // does not start again while it is so): the process answers the want of memory, not
  // a step that shot nothing, which its caller would ask for again for ever.
  if (g.out_of_memory) return status | kNoMemory;
  return status;
}

// The colour a vertex starts a solution with: what the entity emits when a light
// lies on it, else black.
void ks_ra_init_vert_rad(Entity *e, KtVert *v) {
  const Layout &l = ks_ra_model().layout;
  if (l.v_colour < 0) return;
  KtColour c{0, 0, 0};
  if (auto *src = static_cast<Source *>(e->source_record); src && is_area_kind(src->kind)) c = area_data(src).unshot;
  const KtFloat rgb[3] = {c.r, c.g, c.b};
  std::memcpy(field<KtFloat>(v, l.v_colour), rgb, sizeof rgb);
}

KtStatus ks_ra_reset_vertices(State &s, KtNat32 reset) {
  if (reset != KI_PROCESS_RADIOS_RESET_SOLUTION) return 0;
  for (Entity *e = entity_list(); e; e = e->next) {
    if (!e->mesh) continue;
    ks_ra_prim_get_offset(e->mesh);
    const Layout &l = ks_ra_model().layout;
    if (l.verts < 0) continue;
    KtVert *first = word<KtVert *>(e->mesh->properties, l.verts);
    for (KtVert *v = first; v;) {
      ks_ra_init_vert_rad(e, v);
      if (s.midpoints) {
        if (l.v_delta >= 0) set_word<KtNat32>(v, l.v_delta, 0u);
      } else if (l.v_delta_rad >= 0) {
        std::memset(field<KtFloat>(v, l.v_delta_rad), 0, 3 * sizeof(KtFloat));
      }
      v = word<KtVert *>(v, l.v_next);
      if (v == first) break;
    }
  }
  return 0;
}

KtStatus ks_ra_simulation_start(State &s, KtNat32 process) {
  KtStatus st = KiLightShadingInitialise(7, nullptr);
  _data word = ki::data_none();
  if (KiControlGet(KI_CTL_SHADING_TRANSPARENT_SHADOW, &word) == 0) ks_ra_sources().transparent = word.value.bits;
  st |= KiRayTraceTerminate();
  const KtStatus v = ks_rp_visibility_start(s, process);
  if (v != kNoProcess) st |= v;
  s.start_time = s.last_update_time = KiClock();
  return st;
}

KtStatus ks_ra_simulation_end(State &s) {
  KtStatus st = KiRayTraceTerminate();
  st |= ks_rp_visibility_end();
  st |= KiLightShadingTerminate();
  const double now = KiClock();
  s.accumulated_time += now - s.start_time;
  s.start_time = s.last_update_time = now;
  return st;
}

}  // namespace rp
