// The radiosity-execution part: the module's call-backs, the faceter refinement the
// solution's meshes are faceted with, the scan-line method intermediate pictures of
// cached re-rendering use, which session's solution the radiosity module holds, the
// attachment of views to their session's data, the progress weights of the phases,
// the interrupt check and the hybrid actions on direct light.

#include <chrono>
#include <cstdio>

#include "ki_support.hpp"
#include "radiosity/sn_radio_ids.h"
#include "radiosity/sn_radio.h"
#include "ki_session_view.h"
#include "views/sn_render_method.h"
#include "views/sn_session_view.h"

// The faceter's refinement, known here by name only: its call-backs are called
// through their own types.
struct _KtFacetRefinement;

namespace {

using FacetRefinement = _KtFacetRefinement;

// Handed to ks_sn_render_method_assign_execute by ks_sn_radio_update, as long as the method has no
// execute of its own yet.
constexpr KtNat32 kScanLineExecute = 0xC0002u;
constexpr KtDouble kDefaultLastWeight = 0.01;

// State shared by the functions here. current_data is borrowed from a session, while
// facet_refinement is created in ks_sn_radio_update and destroyed in ks_sn_radio_terminate. Null
// pointers in calls mean that the radiosity module is not bound.
struct Part {
  bool initialised = false;
  KtRadiosityData *current_data = nullptr;
  FacetRefinement *facet_refinement = nullptr;
  KtRenderMethod render_method{};
  KtNat32 solution_count = 0;
  snradio::Calls calls{};
  KtDouble last_weight = kDefaultLastWeight;  // phase 5 has no control key
};
Part g_part;

KtSnControls *controls() {
  KtSnModule *m = ks_sn_module();
  return m ? &m->controls : nullptr;
}

KtStatus set_bool(KtNat32 key, KtBoolean on) {
  _data d = ki::data_bool(on);
  return KiControlSet(key, &d);
}

}  // namespace

namespace snradio {
Calls &calls() { return g_part.calls; }
// The value is preset to none, so a caller that goes on after a failed read does not look at an
// uninitialised record.
KtStatus get_control(KtNat32 key, _data *value) {
  *value = ki::data_none();
  return KiControlGet(key, value);
}
KtDouble now() {
  using namespace std::chrono;
  // Seconds of a steady clock: differences between two readings count, the reading itself has no
  // calendar meaning.
  return duration<KtDouble>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace snradio

KtRadiosityData *ks_sn_radiosity_current_data(void) { return g_part.current_data; }
KtNat32 ks_sn_radiosity_solution_count(void) { return g_part.solution_count; }
// One pointer stands for the whole set, because ks_sn_radio_update fills and clears the four
// call-backs together.
bool ks_sn_radiosity_module_bound(void) { return g_part.calls.get_solution != nullptr; }

_pref *ks_sn_radiosity_solution(void) { return g_part.calls.get_solution ? g_part.calls.get_solution() : nullptr; }
KtRenderMethod *ks_sn_radiosity_render_method(void) { return &g_part.render_method; }

/* ---- records -------------------------------------------------------------------------------------------------- */

KtStatus ks_sn_radiosity_view_data_initialise(KtRadiosityViewData *w, KtSessionViewData *view) {
  if (!w) return kSnBad;
  *w = KtRadiosityViewData{};
  // In seconds, since ks_sn_radio_interrupt compares it with differences of snradio::now().
  w->update_interval = 10.0f;
  w->view = view;
  return 0;
}

KtStatus ks_sn_radiosity_view_data_terminate(KtRadiosityViewData *w) {
  if (!w) return kSnBad;
  // Takes the record out of the data's list of views, which would otherwise keep a pointer to a
  // record that is going away.
  sn_radiosity_view_set_radiosity_data(w, nullptr);
  // No traversal renderer is part of this system: no handle is ever made for the
  // solution's meshes.
  w->rt_cache_state = 0;
  w->rt_cache = nullptr;
  return 0;
}

// A data holds its views in a singly linked list threaded through the view records, so a view
// belongs to one data at most. Moving it means unlinking it from the old list before linking it at
// the head of the new one; null data just detaches.
KtStatus sn_radiosity_view_set_radiosity_data(KtRadiosityViewData *w, KtRadiosityData *data) {
  if (!w) return kSnBad;
  if (w->data == data) return 0;
  if (KtRadiosityData *old = w->data) {
    // Walks the links rather than the records, so removing the first view needs no special case:
    // with A, B, C in the list, removing B writes C into A's next, and removing A writes B into
    // old->views.
    for (KtRadiosityViewData **at = &old->views; *at; at = &(*at)->next)
      if (*at == w) {
        *at = w->next;
        break;
      }
  }
  w->next = nullptr;
  w->data = data;
  if (data) {
    w->next = data->views;
    data->views = w;
  }
  return 0;
}

// Empties the module's solution. Null data is allowed: the module is still reset and the count
// still rises, but no record is updated.
KtStatus sn_radiosity_data_reset_solution(KtRadiosityData *data) {
  if (data)
    for (KtRadiosityViewData *w = data->views; w; w = w->next) {
      w->rt_cache_state = 0;
      w->rt_cache = nullptr;
    }
  const KtStatus s = KiExecute(snradio::kResetProcess);
  // Counted even when the reset fails. Pre-render compares this count with the view's own and
  // drops the view's cache when it lags behind.
  ++g_part.solution_count;
  if (s == 0 && data) {
    // Keeps the tone mode and forgets all other state. The fresh bit makes
    // ks_sn_radiosity_view_initialise apply the control and the refinement again, even if neither
    // has changed.
    data->int_flags = (data->int_flags & kSnRadiosityToneBits) | kSnRadFresh;
    ++data->change_count;
  }
  return s;
}

// With query set, nothing changes: 0 says there is a solution to reset and 2 says there is none.
// Without it, the data's solution is thrown away, wherever it is kept.
KtStatus ks_sn_radiosity_data_reset(KtRadiosityData *data, KtBoolean query) {
  if (!g_part.calls.get_solution) return query ? 2 : kSnBad;
  if (!data) return kSnBad;
  const bool current = data == g_part.current_data;
  if (query) {
    // The current data's solution lives in the module, that of another data in its temporary file,
    // so the two are asked in different places.
    if (current) return g_part.calls.has_solution && g_part.calls.has_solution() ? 0 : 2;
    return data->solution_file ? 0 : 2;
  }
  // The module holds somebody else's solution here, so dropping the temporary file is enough and
  // the module must not be touched.
  if (!current) {
    if (data->solution_file) std::fclose(data->solution_file);
    data->solution_file = nullptr;
    return 0;
  }
  data->phase = -1;
  data->int_flags &= kSnRadiosityToneBits;
  ++data->change_count;
  return sn_radiosity_data_reset_solution(data);
}

// Swaps the module's solution in a fixed order: save the old one, reset the module, restore the
// new one. For example, with A current in phase 3 and B having a file, A is written out, the reset
// raises the count by one, and B is read in without raising it again.
KtStatus sn_radiosity_data_set(KtRadiosityData *data) {
  if (data == g_part.current_data) return 0;
  // One switch counts once: the reset of the other data's solution counts it.
  bool counted = false;
  if (KtRadiosityData *other = g_part.current_data) {
    // Phase -1 marks a data without a started solution, so there is nothing to save.
    if (other->phase != -1) {
      const KtStatus saved = ks_sn_radiosity_save(other, nullptr);
      if (KI_FAILED(saved)) {
        // The module keeps the solution it holds and stays with its data: the
        // solution would otherwise be lost with nowhere to restore it from.
        if (other->solution_file) std::fclose(other->solution_file);
        other->solution_file = nullptr;
        return saved;
      }
    }
    sn_radiosity_data_reset_solution(other);
    counted = true;
  }
  if (data) {
    const KtStatus restored = data->solution_file ? ks_sn_radiosity_restore(data, nullptr) : kSnBad;
    // A missing file and a failed restore end alike: the data becomes current with no solution and
    // phase -1, and the switch still answers 0.
    if (KI_FAILED(restored)) {
      if (data->solution_file) std::fclose(data->solution_file);
      data->solution_file = nullptr;
      data->phase = -1;
      data->int_flags &= kSnRadiosityToneBits;
      ++data->change_count;
    }
    // Set after a successful restore too, so that the session's own control and refinement are
    // applied again after the switch.
    data->int_flags |= kSnRadFresh;
    if (!counted) ++g_part.solution_count;
  }
  g_part.current_data = data;
  return 0;
}

KtStatus ks_sn_radiosity_data_terminate(KtRadiosityData *d) {
  if (!d) return kSnBad;
  KtStatus st = 0;
  if (d == g_part.current_data) {
    st |= sn_radiosity_data_reset_solution(d);
    g_part.current_data = nullptr;
  }
  // Views still attached let go of the data that goes.
  while (d->views) sn_radiosity_view_set_radiosity_data(d->views, nullptr);
  // Statuses are combined with |=, so a later success does not hide an earlier failure and the
  // remaining steps still run.
  st |= ks_sn_radiosity_data_set_tone_mode(d, 0);
  if (d->solution_file) std::fclose(d->solution_file);
  d->solution_file = nullptr;
  return st;
}

/* ---- weights and messages -------------------------------------------------------------------------------------- */

KtDouble ks_sn_radios_weight_get(KtNat32 index) {
  // Indices 0 to 4 come from the controls of the session module, or count 1.0 each when that
  // module is absent. Index 5 is kept in g_part, and anything above it weighs nothing.
  if (index > 5) return 0.0;
  if (index == 5) return g_part.last_weight;
  KtSnControls *c = controls();
  return c ? c->radiosity_weights[index] : 1.0;
}

void ks_sn_radios_weight_set(KtNat32 index, KtDouble value) {
  if (index > 5) return;
  if (index == 5) {
    g_part.last_weight = value;
  } else if (KtSnControls *c = controls()) {
    c->radiosity_weights[index] = value;
  }
}

// Weight of the phases from first to 5. Without the session module and with the default last
// weight, first = 2 gives 1 + 1 + 1 + 0.01 = 3.01; first above 5 gives 0.
KtDouble ks_sn_radios_weights_sum(KtNat32 first) {
  KtDouble sum = 0.0;
  for (KtNat32 i = first; i <= 5; ++i) sum += ks_sn_radios_weight_get(i);
  return sum;
}

KtNat32 ks_sn_radios_msgID_from_proc_id(KtNat32 index) {
  switch (index) {
    case 1: return 610;
    case 2: return 611;
    case 3: return 612;
    case 4:
    case 6: return 613;
    case 5: {
      const KtInt32 phase = g_part.current_data ? g_part.current_data->phase : -1;
      // Process 5 serves the three convergence phases, so the current data's phase picks the
      // message: phase 3 gives 614 + 1 = 615. Outside phases 2 to 4 the answer is 0.
      return phase >= 2 && phase <= 4 ? 614 + KtNat32(phase - 2) : 0;
    }
    default: return 0;
  }
}

/* ---- interrupt check and hybrid actions -------------------------------------------------------------------------- */

KtStatus ks_sn_radio_interrupt(KtRadiosityViewData *w) {
  if (!w || !w->data) return 0x20000022u;
  const KtDouble t = snradio::now();
  // Adds the time since start_time and moves start_time up to now, so repeated checks, and the
  // final addition in timed_execute, do not count the same seconds twice.
  w->elapsed += KtFloat(t - w->start_time);
  w->start_time = t;
  const KtInt32 phase = w->data->phase;
  if (phase > 5 || phase < 0) {
    w->run_flags &= ~kSnRadStoppedToShow;
    return 0x20000022u;
  }
  // The completing phase is not stopped, neither for time nor for a picture.
  if (phase == 5) {
    w->run_flags &= ~kSnRadStoppedToShow;
    return 0;
  }
  if (w->time_limit > 0 && w->elapsed > w->time_limit) {
    // This bit outlives the check: timed_execute then starts no further process and
    // sn_radiosity_get_phase answers 5. The returned 64 is the 0x40 that update_step tests for.
    w->run_flags |= kSnRadTimeUp;
    w->run_flags &= ~kSnRadStoppedToShow;
    return 64;
  }
  _data d;
  if (phase == 1 && !(w->radio_flags & KI_SESSION_VIEW_RADIOSITY_NO_UPDATE_PRIMARIES)) {
    if (const KtStatus s = snradio::get_control(snradio::kPrimariesLeft, &d); KI_FAILED(s)) return s;
    // Stops for a picture as soon as fewer primaries are left than at the last one: with
    // primaries_to_go at 12, a reading of 11 stops and 12 goes on.
    if (d.value.nat32 < w->primaries_to_go) {
      w->run_flags |= kSnRadStoppedToShow;
      return 64;
    }
  } else if (phase >= 2 && !(w->radio_flags & KI_SESSION_VIEW_RADIOSITY_NO_UPDATE_SECONDARIES)) {
    if (const KtStatus s = snradio::get_control(snradio::kStepPending, &d); KI_FAILED(s)) return s;
    // Stops between steps, not while one is pending. An interval of 10 is reached once more than
    // 9.99999 seconds have passed since last_update; zero or less stops at the first check without
    // a pending step.
    if (!d.value.boolean && (w->update_interval <= 0 || t - w->last_update > w->update_interval - 0.00001)) {
      w->run_flags |= kSnRadStoppedToShow;
      return 64;
    }
  }
  w->run_flags &= ~kSnRadStoppedToShow;
  return 0;
}

// Action 1 puts direct light back, 2 takes it out, 3 takes out that of area sources as well, and 4
// goes from the state after 3 to the state after 2. The hybrid bits in int_flags record what is
// out, and pre-render chooses its next action from them.
KtStatus sn_radiosity_hybrid_action(KtRadiosityViewData *w, KtNat32 action) {
  if (!w || !w->data) return kSnBad;
  KtNat32 &flags = w->data->int_flags;
  switch (action) {
    case 0: return 0;
    case 1: {
      const KtStatus s = KiExecute(snradio::kReplaceDirectProcess);
      if (s == 0) flags &= ~kSnRadHybridBits;
      else if (s == 0x40u) flags |= kSnRadHybridInterrupted;
      return s;
    }
    case 2:
    case 3: {
      const bool extended = action == 3;
      _data saved = ki::data_none();
      // The control is changed for this one process. The old value goes back afterwards whatever
      // the process answered, provided it could be read.
      const KtStatus read = KiControlGet(snradio::kRemoveAreaDirect, &saved);
      KtStatus s = set_bool(snradio::kRemoveAreaDirect, extended ? 1 : 0);
      s |= KiExecute(snradio::kRemoveDirectProcess);
      if (read == 0) s |= KiControlSet(snradio::kRemoveAreaDirect, &saved);
      const KtNat32 removed = extended ? kSnRadDirectRemoved | kSnRadAreaDirectRemoved : kSnRadDirectRemoved;
      if (s == 0) {
        flags = (flags | removed) & ~kSnRadHybridInterrupted;
      } else if (s == 0x40u) {
        // An interrupted removal is recorded as removed and interrupted together, which lets
        // pre-render pick the same action again to finish it.
        flags |= removed | kSnRadHybridInterrupted;
      }
      return s;
    }
    case 4: {
      // Direct light is put back in full before the smaller part is taken out. An interruption of
      // the first half (0x40) also ends the action here.
      const KtStatus s = sn_radiosity_hybrid_action(w, 1);
      if (s != 0) return s;
      return sn_radiosity_hybrid_action(w, 2);
    }
    default: return 0x20000022u;
  }
}

/* ---- the part --------------------------------------------------------------------------------------------------- */

KtStatus ks_sn_radio_initialise(void) {
  // A second call without a terminate in between is refused, as it would wipe the data and
  // refinement in use.
  if (g_part.initialised) return kSnBad;
  g_part = Part{};
  ks_sn_render_method_initialise(&g_part.render_method);
  g_part.initialised = true;
  return 0;
}

// May run repeatedly: it binds what has become available, forgets what has gone, and leaves alone
// what is already bound.
KtStatus ks_sn_radio_update(void) {
  if (!g_part.initialised) return kSnBad;
  if (KiModuleIsInitialised(snradio::kModule, 0) == 0) {
    if (!g_part.calls.get_solution) {
      g_part.calls.get_solution = reinterpret_cast<_pref *(*)(void)>(KiCallBackGet(snradio::kGetSolution));
      g_part.calls.has_solution = reinterpret_cast<KtBoolean (*)(void)>(KiCallBackGet(snradio::kHasSolution));
      g_part.calls.save = reinterpret_cast<KtStatus (*)(void)>(KiCallBackGet(snradio::kSave));
      g_part.calls.restore = reinterpret_cast<KtStatus (*)(void)>(KiCallBackGet(snradio::kRestore));
    }
  } else {
    g_part.calls = snradio::Calls{};
  }
  if (KiModuleIsInitialised(snradio::kFaceterModule, 0) == 0) {
    if (!g_part.facet_refinement) {
      auto create = reinterpret_cast<FacetRefinement *(*)(void)>(KiCallBackGet(snradio::kFacetCreate));
      auto set = reinterpret_cast<KtStatus (*)(FacetRefinement *, KtNat32, _data *)>(
          KiCallBackGet(snradio::kFacetSetCriterion));
      FacetRefinement *r = create ? create() : nullptr;
      // The pointer stays null on this path, so the next update tries to create the refinement
      // again.
      if (!r) return kSnNoMemory;
      g_part.facet_refinement = r;
      if (set) {
        _data flatness = ki::data_double(0.0), normals = ki::data_double(20.0);
        _data least = ki::data_nat32(1), most = ki::data_nat32(4);
        set(r, snradio::kFacetFlatness, &flatness);
        set(r, snradio::kFacetNormals, &normals);
        set(r, snradio::kFacetMinLevel, &least);
        set(r, snradio::kFacetMaxLevel, &most);
      }
    }
  } else {
    // The pointer is dropped without a destroy call. A later update creates a new refinement once
    // the faceter is back.
    g_part.facet_refinement = nullptr;
  }
  if (!g_part.render_method.execute) ks_sn_render_method_assign_execute(&g_part.render_method, kScanLineExecute);
  return 0;
}

KtStatus ks_sn_radio_purge(void) { return g_part.initialised ? 0 : kSnBad; }

KtStatus ks_sn_radio_terminate(void) {
  if (!g_part.initialised) return kSnBad;
  // The destroy call-back is looked up at this moment, not kept from the update, and skipped when
  // it cannot be found.
  if (g_part.facet_refinement) {
    auto destroy = reinterpret_cast<KtStatus (*)(FacetRefinement *)>(KiCallBackGet(snradio::kFacetDestroy));
    if (destroy) destroy(g_part.facet_refinement);
    g_part.facet_refinement = nullptr;
  }
  ks_sn_render_method_terminate(&g_part.render_method, 1);
  g_part.current_data = nullptr;
  g_part.initialised = false;
  return 0;
}

// Null until an update has found the faceter module; pre-render passes the pointer on as a control
// value.
void *ks_sn_radiosity_facet_refinement(void) { return g_part.facet_refinement; }
