// The RADIOSITY phase of a session view's execution: applying the radiosity control
// and refinement to the radiosity module, the phases of a solution (meshing, primary
// shooting, three convergence phases, completion) run step by step with intermediate
// pictures, and the changes made around the main render that draws the solution.

#include <cstdio>

#include "ki_shader_calls.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "radiosity/sn_radio_ids.h"
#include "views/sn_execute.h"
#include "services/sn_progress.h"
#include "radiosity/sn_radio.h"
#include "radiosity/sn_radiosity.h"
#include "scene/sn_scene.h"
#include "views/sn_session_view.h"


// Left incomplete because the code here just passes pointers to it through the module's
// call-backs.
struct _KtRadiosityRefinement;  // the radiosity module's record

namespace {

constexpr KtNat32 kProgressPhases = 0x170600u, kProgressPicture = 0x170500u;
// Indexed by the phase from sn_radiosity_get_phase, 0 to 5; the completing phase has no message.
constexpr KtNat32 kPhaseMessages[6] = {610, 613, 614, 615, 616, 0};
constexpr KtNat32 kDriverClearAtBegin = 0x1A000Cu;
constexpr KtNat32 kOpenGLInvalidate = 0x6F000Au;
constexpr KtNat32 kViewRadiosityControl = 0xB08414u, kSceneFlags = 0x80C001u;
constexpr KtNat32 kControlShader = 0x1400004u, kRefRefinement = 0x1000005u, kRefState = 0x1008003u;
constexpr KtNat32 kCapRealTime = 212, kCapCached = 218;
constexpr KtNat32 kPrimRadiosityProperty = 0x142u;
// Shares of the final convergence at which the three convergence phases end, used when the control
// does not give usable values for all three.
constexpr KtFloat kDefaultFractions[3] = {0.3f, 0.9f, 1.0f};

using Interrupt = KtStatus (*)(KtRadiosityViewData *);

// What pre-render changes and post-render puts back.
struct SaveArea {
  Interrupt interrupt = nullptr;
  KtRenderMethod *method = nullptr;
  _pref *list_before = nullptr;
  // Number of pushes not yet popped. Only the outermost push stores list_before and only the last
  // pop puts it back.
  KtNat32 depth = 0;
  _data facet = {};
  // Says whether facet holds a value that was really read, so that post-render does not write back
  // a value it never got.
  bool facet_read = false;
  _data clear = {};
  bool clear_read = false;
};
// One area serves every view, so a pre-render must be followed by its own post-render before
// another view's pre-render begins.
SaveArea g_save;

using snradio::get_control;
KtStatus set_control(KtNat32 key, _data value) { return KiControlSet(key, &value); }

KtSessionViewData *view_of(KtRadiosityViewData *w) { return w ? w->view : nullptr; }
_KtEntity *session_entity(KtRadiosityViewData *w) {
  KtSessionViewData *v = view_of(w);
  return v && v->session ? v->session->entity : nullptr;
}

bool weighting() {
  KtSnModule *m = ks_sn_module();
  return m && (m->notify.progress_mode & 0x1u);
}

// The hybrid kind of a view: 0 none, 1 point, 2 extended.
KtNat32 hybrid_kind(const KtRadiosityViewData *w) {
  // With neither flag set the answer is 1, so point hybrid rendering is what a view gets by
  // default.
  if (w->radio_flags & KI_SESSION_VIEW_RADIOSITY_NO_HYBRID_RENDER) return 0;
  return (w->radio_flags & KI_SESSION_VIEW_RADIOSITY_EXTENDED_HYBRID_RENDER) ? 2 : 1;
}

bool method_real_time_or_cached(KtRadiosityViewData *w) {
  KtSessionViewData *v = view_of(w);
  KtRenderMethod *m = v ? v->current_method : nullptr;
  // For methods with either capability, direct light is left in the solution: both places that
  // choose a hybrid action test this first.
  return m && (ks_sn_render_method_has_capability(m, kCapRealTime) || ks_sn_render_method_has_capability(m, kCapCached));
}

/* ---- applying the control and the refinement ------------------------------------------------------------------- */

bool read_arg(_KtShader *shader, const char *name, _data *value) {
  *value = ki::data_none();
  // True when the shader gave the argument. Callers leave the present setting alone on false.
  return KiShaderGetArg(shader, name, value) == 0;
}

void flag(KtBitfield *word, KtBitfield bit, bool on) { *word = on ? (*word | bit) : (*word & ~bit); }

KtStatus apply_control(KtRadiosityViewData *w, _KtShader *shader) {
  KtRadiosityData *d = w->data;
  _data a, b, c;
  const bool f1 = read_arg(shader, "first phase convergence", &a);
  const bool f2 = read_arg(shader, "second phase convergence", &b);
  const bool f3 = read_arg(shader, "third phase convergence", &c);
  // The limits become shares of the third value. With 27, 81 and 90 the shares are 0.3, 0.9 and 1,
  // and primary_phase later multiplies them by the convergence of 90 to get the limits back. The
  // test for c > 0 keeps the division defined.
  if (f1 && f2 && f3) d->convergence = c.value.flt;
  if (f1 && f2 && f3 && c.value.flt > 0) {
    d->phase_fraction[0] = a.value.flt / c.value.flt;
    d->phase_fraction[1] = b.value.flt / c.value.flt;
    d->phase_fraction[2] = 1.0f;
  } else {
    for (int i = 0; i < 3; ++i) d->phase_fraction[i] = kDefaultFractions[i];
  }
  // The argument says "render" while the flag says "no update", hence the negation.
  if (read_arg(shader, "render during primaries", &a))
    flag(&w->radio_flags, KI_SESSION_VIEW_RADIOSITY_NO_UPDATE_PRIMARIES, !a.value.boolean);
  if (read_arg(shader, "render during secondaries", &a))
    flag(&w->radio_flags, KI_SESSION_VIEW_RADIOSITY_NO_UPDATE_SECONDARIES, !a.value.boolean);
  if (read_arg(shader, "update interval", &a)) w->update_interval = a.value.flt;
  // Zero or a negative value leaves the limit the view already has.
  if (read_arg(shader, "time limit", &a) && a.value.flt > 0) w->time_limit = a.value.flt;
  KtStatus st = 0;
  if (read_arg(shader, "bounds", &a)) st |= KiControlSet(snradio::kBounds, &a);
  // Point rendering matters only if the extended argument can be read and is off. Extended on
  // gives kind 2, extended off with point on gives 1, both off gives 0; without the extended
  // argument the flags stay as they are.
  const bool point = read_arg(shader, "point hybrid rendering", &a) && a.value.boolean;
  if (read_arg(shader, "extended hybrid rendering", &b)) {
    if (b.value.boolean) {
      w->radio_flags &= ~KI_SESSION_VIEW_RADIOSITY_NO_HYBRID_RENDER;
      w->radio_flags |= KI_SESSION_VIEW_RADIOSITY_EXTENDED_HYBRID_RENDER;
    } else if (point) {
      w->radio_flags &= ~(KI_SESSION_VIEW_RADIOSITY_NO_HYBRID_RENDER | KI_SESSION_VIEW_RADIOSITY_EXTENDED_HYBRID_RENDER);
    } else {
      w->radio_flags |= KI_SESSION_VIEW_RADIOSITY_NO_HYBRID_RENDER;
    }
  }
  if (read_arg(shader, "ambient", &a)) flag(&d->int_flags, kSnRadAmbient, a.value.boolean);
  const struct {
    const char *name;
    KtNat32 key;
  } kForwarded[] = {{"highlight flags", snradio::kHighlightFlags},
                    {"highlight colour", snradio::kHighlightColour},
                    {"min transfer ratio", snradio::kMinTransferRatio},
                    {"max number of bounces", snradio::kMaxBounces},
                    {"overshoot tolerance", snradio::kOvershoot}};
  // These are passed to the module unchanged. An argument the shader lacks leaves the module's
  // control as it stands.
  for (const auto &f : kForwarded)
    if (read_arg(shader, f.name, &a)) st |= KiControlSet(f.key, &a);
  return st;
}

// The radiosity reference a scene gives its views: the first one among its entities.
_KtEntity *first_radiosity_ref(_KtEntity *scene) {
  KtEntityRef *list = nullptr;
  ks_sn_entity_expand(scene, ks_sn_mask(KI_ENTITY_TYPE_RADIOSITY_REF), 0, &list);
  // The entity pointer is taken out before the list is destroyed. A scene without such a reference
  // gives null, which the caller answers with the default refinement.
  _KtEntity *ref = list ? list->entity : nullptr;
  ks_sn_entity_ref_destroy(list);
  return ref;
}

KtStatus apply_refinement(KtRadiosityViewData *w, _KtEntity *ref, void *refinement) {
  ks_sn_session_output_message(session_entity(w), "Radiosity: Set global control 0x%p\n", static_cast<void *>(w->data));
  KtStatus st = 0;
  if (ref) {
    _data state = ki::data_none();
    // The value itself is not used here; its status joins the result.
    st |= ks_sn_entity_get_variable(ref, kRefState, &state);
  }
  _data in_force;
  const KtStatus read = get_control(snradio::kRefinement, &in_force);
  st |= read;
  // Written only when another refinement is in force, so applying the same one twice does not set
  // the control again.
  if (read == 0 && in_force.value.ptr != refinement) st |= set_control(snradio::kRefinement, ki::data_ptr(refinement));
  return st;
}

/* ---- steps of a solution ----------------------------------------------------------------------------------------- */

// Runs a process unless the time limit is already reached; times it.
KtStatus timed_execute(KtRadiosityViewData *w, KtNat32 process, bool *ran) {
  // After the time limit nothing is started: the status is 0 and ran tells the caller that no work
  // was done.
  if (w->time_limit > 0 && (w->run_flags & kSnRadTimeUp)) {
    *ran = false;
    return 0;
  }
  *ran = true;
  w->start_time = snradio::now();
  const KtStatus s = KiExecute(process);
  // Adds what the interrupt check has not counted yet. If a process takes 4 seconds and the check
  // last ran at 3, the check has added 3 and moved start_time, and this line adds the remaining 1.
  w->elapsed += KtFloat(snradio::now() - w->start_time);
  w->start_time = snradio::now();
  if (w->time_limit > 0 && w->elapsed > w->time_limit) w->run_flags |= kSnRadTimeUp;
  return s;
}

KtStatus intermediate_picture(KtRadiosityViewData *w, bool forced);

// Runs one process and sorts its end into three cases: it ran without the 0x40 bit, it was stopped
// by the view's own check to show a picture, or it was interrupted otherwise. The first two may
// lead to an intermediate picture before the function returns.
KtStatus update_step(KtRadiosityViewData *w, KtNat32 process, bool forced) {
  KtRadiosityData *d = w->data;
  KtSessionViewData *v = view_of(w);
  w->run_flags &= ~kSnRadShow;
  d->int_flags &= ~kSnRadInterrupted;
  bool ran = false;
  KtStatus s = timed_execute(w, process, &ran);
  if (ran && !(s & 0x40u)) {
    if (s == 0) {
      d->int_flags |= kSnRadChanged;
      // A finished step asks for a picture only during primary shooting. The convergence phases
      // get theirs through the interrupt check, which stops them when the update interval has
      // passed.
      const bool show = d->phase == 1 && !(w->radio_flags & KI_SESSION_VIEW_RADIOSITY_NO_UPDATE_PRIMARIES);
      w->run_flags = show ? (w->run_flags | kSnRadShow) : (w->run_flags & ~kSnRadShow);
    }
  } else if (w->run_flags & kSnRadStoppedToShow) {
    d->int_flags |= kSnRadChanged;
    w->run_flags &= ~kSnRadStoppedToShow;
    // This stop was wished for, so the interrupt bit is taken out of the status; otherwise
    // secondary_phase would return instead of carrying on after the picture.
    s &= ~0x40u;
    w->run_flags |= kSnRadShow;
    KtRenderMethod *m = v ? v->current_method : nullptr;
    const KtInt32 answer = sn::notify(session_entity(w), 1, 502, nullptr, v ? v->entity : nullptr, m ? m->execute : 0u);
    // Stays set while the picture is drawn and is cleared at the end of this function on every
    // path.
    if (answer != 0 && v) v->view_int_flags |= kSnViewRadiosityBusy;
  } else {
    d->int_flags |= kSnRadChanged | kSnRadInterrupted;
  }
  // Done after the process whatever its outcome, since even a stopped one may have changed the
  // meshes. Skipped when the call-back or the solution is absent.
  if (auto invalidate = reinterpret_cast<KtStatus (*)(_pref *, KtNat32)>(KiCallBackGet(kOpenGLInvalidate)))
    if (snradio::calls().get_solution)
      if (_pref *list = snradio::calls().get_solution()) invalidate(list, 0x41);
  if (w->run_flags & kSnRadShow) {
    const KtStatus p = intermediate_picture(w, forced);
    if (KI_FAILED(p)) s = p;
    // Taken after the picture, so the time spent drawing does not use up the next update interval.
    w->last_update = snradio::now();
    if (process == snradio::kPrimariesProcess) {
      _data left;
      s |= get_control(snradio::kPrimariesLeft, &left);
      // New starting point for the interrupt check, which stops again when fewer primaries than
      // this are left.
      w->primaries_to_go = left.value.nat32;
    }
  }
  if (v) v->view_int_flags &= ~kSnViewRadiosityBusy;
  return s;
}

// An intermediate picture of the solution, with the tone mapping refreshed when the
// solution changed enough.
KtStatus intermediate_picture(KtRadiosityViewData *w, bool forced) {
  // Decides between step 2, which refreshes the tone mapping before drawing, and step 3, which
  // draws with the mapping as it is. If no picture is wanted, the function may still refresh the
  // mapping and then return.
  KtRadiosityData *d = w->data;
  const bool wanted = w->run_flags & kSnRadShow;
  _data it_value;
  const KtNat32 it = get_control(snradio::kStepsDone, &it_value) == 0 ? it_value.value.nat32 : 0;
  int step = 2;
  // The mapping already belongs to the present change count, so refreshing it is a matter of how
  // far the solution has moved on. With an older count the step stays 2.
  if (w->tone_change_count >= d->change_count) {
    if (!wanted) {
      // On completion the mapping is refreshed once more without a picture; the bit prevents a
      // repeat.
      if (d->phase == 5 && !(d->int_flags & kSnRadToneDone)) {
        d->int_flags |= kSnRadToneDone;
        step = 2;
      } else {
        return 0;
      }
    } else if (forced) {
      step = 2;
    } else {
      // The mapping is refreshed less often as the phases go on: after 9 further steps in phase 2,
      // 16 in phase 3 and 25 in phase 4. If the step count has dropped since the last refresh, the
      // unsigned difference wraps to a large number and the mapping is refreshed.
      const KtNat32 square = KtNat32(d->phase + 1) * KtNat32(d->phase + 1);
      step = d->phase > 4 || it - w->tone_iterations < square ? 3 : 2;
    }
  }
  if (step == 2) {
    // The marks move only when the phase was enabled, so a failure leaves the refresh due for the
    // next call.
    if (ks_sn_execute_enable(nullptr, kSnPhaseToneMapping, kSnStepPreRender, 1) == 0) {
      w->tone_change_count = d->change_count;
      w->tone_iterations = it;
    }
    if (!wanted) return 0;
  }
  _KtEntity *session = session_entity(w);
  const bool weighted = weighting();
  if (weighted) ks_sn_progress_begin(session, kProgressPicture, 0x10000u, 609);
  ks_sn_execute(nullptr);
  if (weighted) ks_sn_progress_end(session, kProgressPicture);
  return 0;
}

/* ---- the phase functions ------------------------------------------------------------------------------------------ */

KtStatus add_radiosity_property() {
  // Gives each primitive of the current list the radiosity property, on top of the contents it
  // already has.
  KtStatus st = 0;
  // The primitive list is a ring held by its last node.
  _pref *const list = KiPrimitiveListGet();
  if (!list) return 0;
  _pref *r = list;
  do {
    // Stepping before the work makes the first node come first and the held last node come last;
    // the test at the bottom also covers a ring of a single node.
    r = r->next;
    auto *prim = static_cast<KtPrim *>(r->datum);
    // In a do-while loop, continue goes to the condition, so an empty node is passed over without
    // ending or stalling the walk.
    if (!prim) continue;
    KtContents *c = KiContentsUnion(KiPrimitiveGetContents(prim), 1, &kPrimRadiosityProperty);
    if (!c) return kSnNoMemory;
    // Contents are assigned only if the union differs from what the primitive has.
    if (c != KiPrimitiveGetContents(prim)) st |= KiPrimitiveSetContents(prim, c);
    if (KI_FAILED(st)) return st;
  } while (r != list);
  return st;
}

// The preparation runs on the first call of the phase. Meshing that ends incomplete answers 0, so
// the loop in ks_sn_radiosity_view_execute comes back here with first false.
KtStatus triangulate(KtRadiosityViewData *w, bool first) {
  if (first) {
    set_control(snradio::kMidpoints, ki::data_bool(1));
    if (const KtStatus s = add_radiosity_property(); KI_FAILED(s)) return s;
  }
  bool ran = false;
  const KtStatus s = timed_execute(w, snradio::kMeshProcess, &ran);
  if (!ran || s != 0) return s;
  _data done;
  if (const KtStatus r = get_control(snradio::kMeshingDone, &done); KI_FAILED(r)) return r;
  // Meshing that got nowhere becomes a non-zero status, which ends the caller's loop instead of
  // repeating phase 0 without progress.
  return done.value.flt == 0.0f ? 0x40000012u : 0;
}

// Shoots one source per call; the loop in ks_sn_radiosity_view_execute calls again while any are
// left. The call that shoots the last one also takes out direct light where hybrid rendering wants
// it and sets the limits for the convergence phases.
KtStatus primary_phase(KtRadiosityViewData *w, bool) {
  KtRadiosityData *d = w->data;
  _data left;
  KtStatus st = get_control(snradio::kPrimariesLeft, &left);
  // Read before the step, because the interrupt check measures progress against this number.
  w->primaries_to_go = left.value.nat32;
  st |= set_control(snradio::kSourcesPerStep, ki::data_nat32(1));
  st |= update_step(w, snradio::kPrimariesProcess, true);
  st |= get_control(snradio::kPrimariesLeft, &left);
  if (left.value.nat32 > 0) return st;
  KtNat32 action = 0;
  const KtInt32 now = sn_radiosity_get_phase(w);
  if (now <= 1) {
    // The solution has not got past primary shooting, so no record of removed light can apply to
    // it.
    d->int_flags &= ~kSnRadHybridBits;
  } else if (!method_real_time_or_cached(w)) {
    const KtNat32 kind = hybrid_kind(w);
    // Kind 1 asks for action 2, kind 2 for action 3, and kind 0 for none.
    action = kind == 0 ? 0 : kind == 2 ? 3 : 2;
  }
  // The direct light is taken out of the solution's own meshes, which must be there
  // whether or not any is taken out.
  const KtStatus pushed = sn_radiosity_execute_push_solution();
  st |= pushed;
  // The process works on the current primitive list, so the action runs only between a successful
  // push and its pop.
  if (!KI_FAILED(pushed)) {
    st |= sn_radiosity_hybrid_action(w, action);
    st |= sn_radiosity_execute_pop_solution();
  }
  // From the next call on, sn_radiosity_get_phase compares the percentage done with these limits
  // to tell phases 2, 3 and 4 apart.
  for (int i = 0; i < 3; ++i) d->phase_limit[i] = d->phase_fraction[i] * d->convergence;
  // Starts the update interval for the convergence phases here, not at the last picture of a
  // primary.
  w->last_update = snradio::now();
  return st;
}

KtStatus secondary_phase(KtRadiosityViewData *w) {
  KtRadiosityData *d = w->data;
  const KtInt32 index = d->phase - 2;
  // Phase 2 uses limit 0, phase 3 limit 1 and phase 4 limit 2; any other phase would run to 100
  // percent.
  const KtFloat limit = index >= 0 && index < 3 ? d->phase_limit[index] : 100.0f;
  KtStatus st = set_control(snradio::kConvergence, ki::data_float(limit));
  // A stop for a picture leaves update_step with status 0 and the limit not reached, so the
  // process is started again. The loop ends on any non-zero status or once the limit is met.
  for (;;) {
    const KtStatus u = update_step(w, snradio::kConvergeProcess, false);
    _data c;
    const KtStatus r = get_control(snradio::kPercentDone, &c);
    st |= u | r;
    if (u != 0 || r != 0 || !(c.value.flt < limit)) return st;
    st = 0;
  }
}

// Reads where adaptive meshing is decided (the refinement in force when it sets the
// criterion, else the global control) into 0x10, 0x20 and 0x40.
KtNat32 adaptive_state(void **refinement) {
  // Returns the bits and hands the refinement back, so that set_adaptive can write to the same
  // place the setting was read from.
  KtNat32 bits = 0;
  _data r;
  _data on = ki::data_none();
  *refinement = get_control(snradio::kRefinement, &r) == 0 ? r.value.ptr : nullptr;
  // The radiosity module's calls, through their own types.
  using Refinement = struct _KtRadiosityRefinement *;
  auto state = reinterpret_cast<KtNat32 (*)(Refinement, KtNat32)>(KiCallBackGet(snradio::kCriterionState));
  auto get = reinterpret_cast<KtStatus (*)(Refinement, KtNat32, _data *)>(KiCallBackGet(snradio::kCriterionGet));
  if (*refinement) {
    bits |= kSnRadRefinementInForce;
    auto *r = static_cast<Refinement>(*refinement);
    // The criterion counts only if the refinement sets it itself; a refinement that leaves it open
    // falls back to the global control.
    if (state && get && state(r, snradio::kCriterionAdaptiveMeshing) == snradio::kCriterionStateSet) {
      bits |= kSnRadFromRefinement;
      get(r, snradio::kCriterionAdaptiveMeshing, &on);
    } else {
      get_control(snradio::kAdaptiveMeshing, &on);
    }
  } else {
    get_control(snradio::kAdaptiveMeshing, &on);
  }
  if (on.value.boolean) bits |= kSnRadAdaptiveOn;
  return bits;
}

// The counterpart of adaptive_state: the from_refinement bit decides between the criterion and the
// global control.
void set_adaptive(void *refinement, bool from_refinement, KtBoolean on) {
  _data value = ki::data_bool(on);
  if (from_refinement) {
    if (auto set = reinterpret_cast<KtStatus (*)(void *, KtNat32, const _data *)>(
            KiCallBackGet(snradio::kCriterionSet)))
      set(refinement, snradio::kCriterionAdaptiveMeshing, &value);
  } else {
    KiControlSet(snradio::kAdaptiveMeshing, &value);
  }
}

// Runs the convergence phase with adaptive meshing off and puts it on again afterwards if it was
// on. With shadows set, it also switches the shadows control off for the run when the override bit
// asks for it.
KtStatus without_adaptive_meshing(KtRadiosityViewData *w, bool shadows) {
  KtRadiosityData *d = w->data;
  constexpr KtNat32 kBits = kSnRadRefinementInForce | kSnRadFromRefinement | kSnRadAdaptiveOn;
  d->int_flags &= ~kBits;
  void *refinement = nullptr;
  d->int_flags |= adaptive_state(&refinement);
  // Kept in a local as well as in int_flags, since the comparison after the phase needs the state
  // as it was before the setting was switched off.
  const KtNat32 saved = d->int_flags & kBits;
  if (saved & kSnRadAdaptiveOn) set_adaptive(refinement, saved & kSnRadFromRefinement, 0);
  if (shadows && (d->int_flags & kSnRadShadowsOverridden)) {
    _data sh;
    // The value is remembered in the data, not in a local, because pre-render puts it back for a
    // picture drawn in the middle of this phase and post-render reads it anew.
    if (get_control(snradio::kShadows, &sh) == 0) d->overridden_shadows = sh.value.boolean;
    set_control(snradio::kShadows, ki::data_bool(0));
  }
  const KtStatus st = secondary_phase(w);
  if (shadows && (d->int_flags & kSnRadShadowsOverridden)) {
    // The override ends with this phase; with the bit left set, later calls would switch shadows
    // off again.
    d->int_flags &= ~kSnRadShadowsOverridden;
    set_control(snradio::kShadows, ki::data_bool(d->overridden_shadows ? 1 : 0));
  }
  void *now_refinement = nullptr;
  const KtNat32 now = adaptive_state(&now_refinement);
  constexpr KtNat32 kWhere = kSnRadRefinementInForce | kSnRadFromRefinement;
  // Adaptive meshing is switched on again only if it was on before, now reads differently, and is
  // still decided in the same place. If the source of the setting changed during the phase, for
  // example in a picture, the new setting stands.
  if (now != saved && (now & kWhere) == (saved & kWhere) && (saved & kSnRadAdaptiveOn))
    set_adaptive(now_refinement, now & kSnRadFromRefinement, 1);
  return st;
}

KtStatus secondary_phase_1(KtRadiosityViewData *w, bool) { return secondary_phase(w); }
KtStatus secondary_phase_2(KtRadiosityViewData *w, bool) { return without_adaptive_meshing(w, false); }
KtStatus secondary_phase_3(KtRadiosityViewData *w, bool first) {
  // Asks without_adaptive_meshing to run this phase without shadows; later calls within the same
  // phase do not ask again.
  if (first) w->data->int_flags |= kSnRadShadowsOverridden;
  return without_adaptive_meshing(w, true);
}
KtStatus complete(KtRadiosityViewData *w, bool first) {
  // With no picture wanted, intermediate_picture can do no more than refresh the tone mapping. The
  // main render that follows draws the result.
  w->run_flags &= ~kSnRadShow;
  return intermediate_picture(w, first);
}

using PhaseFunction = KtStatus (*)(KtRadiosityViewData *, bool);
// Indexed directly by sn_radiosity_get_phase, so the order must match its answers 0 to 5.
constexpr PhaseFunction kPhaseFunctions[6] = {triangulate,       primary_phase,     secondary_phase_1,
                                              secondary_phase_2, secondary_phase_3, complete};

// Reports a phase that is not run as begun and fully done, so that its share still enters the
// total progress. A total of zero gives weight 0 instead of a division by zero.
void simulate_progress(_KtEntity *session, KtNat32 phase, KtDouble total) {
  ks_sn_progress_begin(session, kProgressPhases, 1, kPhaseMessages[phase]);
  ks_sn_progress_set_weight(session, kProgressPhases, total > 0 ? ks_sn_radios_weight_get(phase) / total : 0.0, 1);
  ks_sn_progress_percent(session, kProgressPhases, 100.0, 0);
  ks_sn_progress_end(session, kProgressPhases);
}

}  // namespace

/* ---- the phase of a solution ----------------------------------------------------------------------------------------- */

KtInt32 sn_radiosity_get_phase(KtRadiosityViewData *w) {
  // Past the time limit the solution counts as complete, which leads the execution loop to its
  // final phase.
  if (w->run_flags & kSnRadTimeUp) return 5;
  _data v;
  // A control that cannot be read also answers 5, here and below, so the loop finishes instead of
  // working on an unknown state.
  if (get_control(snradio::kMeshingDone, &v) != 0) return 5;
  if (v.value.flt < 100.0f) return 0;
  _data left, done;
  if (get_control(snradio::kPrimariesLeft, &left) != 0 || get_control(snradio::kStepsDone, &done) != 0)
    return 5;
  // Before the first step, sources left to shoot mean phase 1; none left means there is no light
  // to spread and the solution is complete.
  if (done.value.nat32 == 0) return left.value.nat32 == 0 ? 5 : 1;
  if (left.value.nat32 > 0) return 1;
  _data c;
  if (get_control(snradio::kPercentDone, &c) != 0) return 5;
  // The small margin accepts a percentage that rounding keeps just below 100.
  if (c.value.flt > 99.999f) return 5;
  // The first limit not yet reached names the phase. With limits 27, 81 and 90, a percentage of 50
  // passes the first and gives phase 3, while 90 passes all three and gives 5.
  for (int i = 0; i < 3; ++i)
    if (w->data->phase_limit[i] > c.value.flt) return 2 + i;
  return 5;
}

/* ---- the steps of the RADIOSITY phase ---------------------------------------------------------------------------------- */

KtStatus ks_sn_radiosity_view_initialise(KtRadiosityViewData *w, _KtEntity *control, _KtEntity *ref) {
  KtSessionViewData *v = view_of(w);
  if (!w || !v || !v->session) return kSnBad;
  KtRadiosityData *d = &v->session->radiosity_data;
  // Attached first, so that the view is already in the data's list when the data becomes the
  // current one.
  if (const KtStatus s = sn_radiosity_view_set_radiosity_data(w, d); KI_FAILED(s)) return s;
  if (const KtStatus s = sn_radiosity_data_set(d); KI_FAILED(s)) return s;
  // Read after sn_radiosity_data_set, which sets this bit when it switches to the data.
  bool fresh = d->int_flags & kSnRadFresh;
  if (v->last_scene && !ref) {
    _data c = ki::data_none();
    // When there is a scene and no reference was passed, a control set on the view itself replaces
    // the one passed in.
    if (ks_sn_entity_get_variable(v->entity, kViewRadiosityControl, &c) == 0 && c.value.ptr)
      control = static_cast<_KtEntity *>(c.value.ptr);
    _data flags = ki::data_none();
    ks_sn_entity_get_variable(v->last_scene, kSceneFlags, &flags);
    const bool was_preview = d->int_flags & kSnRadPreview;
    if (flags.value.bits & KI_SCENE_RADIOSITY_PREVIEW) {
      // Entering or leaving preview changes which refinement applies, so either change forces the
      // settings to be applied again.
      fresh = fresh || !was_preview;
      d->int_flags |= kSnRadPreview;
      // A null reference leads to the default refinement further down.
      ref = nullptr;
    } else {
      fresh = fresh || was_preview;
      ref = first_radiosity_ref(v->last_scene);
      d->int_flags &= ~kSnRadPreview;
    }
  } else {
    d->int_flags &= ~kSnRadPreview;
  }
  KtStatus st = 0;
  // The control.
  if (!control) {
    // Forgetting the entity makes any later control count as new.
    d->control_entity = nullptr;
    d->control_state = 3;
  } else {
    const KtNat32 state = ks_sn_entity_update_state(control, 0, nullptr);
    // The control is applied again only after a fresh solution, a different entity or a changed
    // state, so repeated renders with the same control skip this.
    if (fresh || control != d->control_entity || state != d->control_state) {
      _data shader = ki::data_none();
      if (ks_sn_entity_get_variable(control, kControlShader, &shader) == 0) {
        // Recorded only when the shader could be read; after a failed read the next call tries
        // again.
        d->control_entity = control;
        d->control_state = state;
        if (shader.value.ptr) st |= apply_control(w, static_cast<_KtShader *>(shader.value.ptr));
      }
    }
  }
  // The refinement.
  void *default_refinement = ks_sn_radrc_default_refinement();
  if (!ref) {
    // State 3 with no entity marks the default refinement as applied, so further calls without a
    // reference do nothing until the data is fresh.
    if (d->ref_entity || d->ref_state == 0 || fresh) {
      d->ref_entity = nullptr;
      d->ref_state = 3;
      st |= apply_refinement(w, nullptr, default_refinement);
    }
  } else {
    const KtNat32 state = ks_sn_entity_update_state(ref, 0, nullptr);
    if (fresh || ref != d->ref_entity || state != d->ref_state) {
      _data r = ki::data_none();
      if (ks_sn_entity_get_variable(ref, kRefRefinement, &r) != 0) {
        // The reference is not recorded here, so it is tried again next time. A fresh solution
        // still needs some refinement and gets the default.
        if (fresh) st |= apply_refinement(w, nullptr, default_refinement);
      } else {
        d->ref_entity = ref;
        d->ref_state = state;
        st |= apply_refinement(w, ref, r.value.ptr ? r.value.ptr : default_refinement);
      }
    }
  }
  d->int_flags &= ~kSnRadFresh;
  // Only failures are passed on; other status bits end here as 0.
  return KI_FAILED(st) ? st : 0;
}

KtStatus ks_sn_radiosity_view_execute(KtRadiosityViewData *w) {
  // Needs ks_sn_radiosity_view_initialise to have attached the data. From here on the phase is
  // asked anew in every round, so a solution left half-way goes on where it stopped.
  if (!w || !w->data) return kSnBad;
  KtRadiosityData *d = w->data;
  _KtEntity *session = session_entity(w);
  set_control(snradio::kViewDependent, ki::data_bool(0));
  set_control(snradio::kProgressStep, ki::data_nat32(100));
  set_control(snradio::kCutoff, ki::data_float(0.0f));
  // An earlier run ended while shadows were overridden. The present value is remembered before the
  // override is put in force again.
  if (d->int_flags & kSnRadShadowsOverridden) {
    _data sh;
    if (get_control(snradio::kShadows, &sh) == 0) d->overridden_shadows = sh.value.boolean;
    set_control(snradio::kShadows, ki::data_bool(0));
  }
  // Work on an unfinished solution makes a file saved earlier out of date.
  if (d->phase != 5 && d->solution_file) {
    std::fclose(d->solution_file);
    d->solution_file = nullptr;
  }
  _data on = ki::data_bool(1), mask = ki::data_bits(30);
  KsModuleProgressControlSet(snradio::kModule, 0x100u, &on);
  KsModuleProgressControlSet(snradio::kModule, 0x200u, &mask);
  const bool weighted = weighting();
  KtInt32 current = sn_radiosity_get_phase(w);
  // The weights are relative to the phases still to come, so a solution resumed at phase 3 divides
  // by the weights of 3, 4 and 5 only.
  const KtDouble total = ks_sn_radios_weights_sum(KtNat32(current < 0 ? 0 : current));
  bool done[6] = {};
  KtInt32 previous = current - 1;
  KtStatus status = 0;
  KtInt32 p = current;
  for (;;) {
    p = sn_radiosity_get_phase(w);
    // Phases jumped over are reported as done: going from 1 straight to 3 simulates phase 2. The
    // done array prevents a second report.
    if (weighted && p > 0)
      for (KtInt32 q = previous + 1; q < p; ++q)
        if (q >= 0 && !done[q]) {
          simulate_progress(session, KtNat32(q), total);
          done[q] = true;
        }
    ks_sn_progress_begin(session, kProgressPhases, 1, kPhaseMessages[p]);
    if (weighted)
      ks_sn_progress_set_weight(session, kProgressPhases, total > 0 ? ks_sn_radios_weight_get(KtNat32(p)) / total : 0.0,
                                1);
    const KtInt32 p2 = sn_radiosity_get_phase(w);
    // True when the phase differs from the one the data was last in, so resuming an interrupted
    // phase does not repeat its preparation.
    const bool first = p2 != d->phase;
    // The check is in force only while a phase function runs, and not for the completing phase.
    w->interrupt = p2 <= 4 ? ks_sn_radio_interrupt : nullptr;
    d->phase = p2;
    ks_sn_session_output_message(session, "Radiosity phase %u (init=%d)\n", KtNat32(p2), first ? 1 : 0);
    status = kPhaseFunctions[p2](w, first);
    w->interrupt = nullptr;
    if (weighted && sn_radiosity_get_phase(w) == 5) {
      KtDouble offset = 0.0;
      if (ks_sn_progress_get_offset(&offset) == 0 && offset == 0.0)
        ks_sn_progress_percent(session, kProgressPhases, 100.0, 0);
    }
    ks_sn_progress_end(session, kProgressPhases);
    done[p] = true;
    // Running out of time is not an interruption for the caller. With the bit gone the loop goes
    // on, and the next round gets phase 5 and completes.
    if (w->run_flags & kSnRadTimeUp) status &= ~0x40u;
    // Phase 5 leaves the loop after its function has run, not before.
    if (status != 0 || d->phase == 5) break;
    previous = p;
  }
  // Stopped before completion: the phases that will not run now are reported as done, so the
  // progress does not hang below its end.
  if (weighted && p <= 4)
    for (KtInt32 q = p; q <= 4; ++q)
      if (!done[q]) simulate_progress(session, KtNat32(q), total);
  return status;
}

/* ---- the solution list ---------------------------------------------------------------------------------------------- */

KtStatus sn_radiosity_execute_push_solution(void) {
  // Makes the solution's meshes the current primitive list. Pushes may nest: if start and
  // pre-render both push, the depth is 2, post-render's pop takes it to 1, and finish's pop puts
  // the original list back.
  _pref *list = snradio::calls().get_solution ? snradio::calls().get_solution() : nullptr;
  if (!list) return kSnBad;
  // An inner push must not store the list, as the current one is then already the solution's.
  if (g_save.depth == 0) g_save.list_before = KiPrimitiveListGet();
  if (const KtStatus s = KiPrimitiveListSet(list); KI_FAILED(s)) return s;
  // Raised only after the list was set, so a failed push needs no pop.
  ++g_save.depth;
  return 0;
}

KtStatus sn_radiosity_execute_pop_solution(void) {
  // A pop without a push is refused, as there is no stored list to return to.
  if (g_save.depth == 0) return kSnBad;
  if (g_save.depth > 1) {
    --g_save.depth;
    return 0;
  }
  g_save.depth = 0;
  const KtStatus s = KiPrimitiveListSet(g_save.list_before);
  g_save.list_before = nullptr;
  return s;
}

KtStatus ks_sn_radiosity_view_start(void) {
  const KtStatus s = sn_radiosity_execute_push_solution();
  return KI_FAILED(s) ? s : 0;
}

KtStatus ks_sn_radiosity_view_finish(void) {
  const KtStatus s = sn_radiosity_execute_pop_solution();
  return KI_FAILED(s) ? s : 0;
}

/* ---- around the main render --------------------------------------------------------------------------------------------- */

KtStatus ks_sn_radiosity_view_pre_render(KtRadiosityViewData *w) {
  // Prepares the main render to draw the solution and keeps in g_save what
  // ks_sn_radiosity_view_post_render puts back.
  KtSessionViewData *v = view_of(w);
  if (!w || !w->data || !v) return kSnBad;
  KtRadiosityData *d = w->data;
  // Comes before any other change, so a view without a solution is left as it was.
  if (const KtStatus s = sn_radiosity_execute_push_solution(); KI_FAILED(s)) return s;
  g_save.interrupt = w->interrupt;
  // The radiosity check must not act during the main render, which may itself be an intermediate
  // picture drawn from inside a phase.
  w->interrupt = nullptr;
  g_save.method = v->current_method;
  w->run_flags &= ~kSnRadShow;
  g_save.facet_read = get_control(snradio::kFacetRefinementControl, &g_save.facet) == 0;
  // A refinement that is already set has precedence; this one fills in only for none.
  if (g_save.facet_read && !g_save.facet.value.ptr)
    set_control(snradio::kFacetRefinementControl, ki::data_ptr(ks_sn_radiosity_facet_refinement()));
  // The picture gets the shadows setting that the phase had put aside.
  if (d->int_flags & kSnRadShadowsOverridden)
    set_control(snradio::kShadows, ki::data_bool(d->overridden_shadows ? 1 : 0));
  // The table of actions that bring the direct light in the solution to what the
  // picture wants.
  KtNat32 desired = 0;
  if (d->phase <= 1) {
    d->int_flags &= ~kSnRadHybridBits;
  } else if (!method_real_time_or_cached(w)) {
    desired = hybrid_kind(w);
  }
  const bool area = d->int_flags & kSnRadAreaDirectRemoved, removed = d->int_flags & kSnRadDirectRemoved;
  const bool interrupted = d->int_flags & kSnRadHybridInterrupted;
  // Chosen from what is out and what is wanted. Nothing out: take out what is wanted. Wanted state
  // already reached: do nothing, or repeat the action if it was interrupted. Both kinds out but
  // only point wanted: action 4. Area light out without the rest is not a state the actions
  // produce; 999 makes sn_radiosity_hybrid_action refuse.
  KtNat32 action = 0;
  if (!area && !removed) action = desired == 0 ? 0 : desired == 1 ? 2 : 3;
  else if (removed && !area) action = desired == 0 ? 1 : desired == 1 ? (interrupted ? 2 : 0) : 3;
  else if (removed && area) action = desired == 0 ? 1 : desired == 1 ? 4 : (interrupted ? 3 : 0);
  else action = 999;
  // A solution interrupted inside a step finishes that one step before direct light is moved, and
  // the busy bit is set meanwhile.
  if ((d->int_flags & kSnRadInterrupted) && action != 0) {
    _data pending;
    if (const KtStatus s = get_control(snradio::kStepPending, &pending); !KI_FAILED(s) && pending.value.boolean) {
      set_control(snradio::kNumSteps, ki::data_nat32(1));
      v->view_int_flags |= kSnViewRadiosityBusy;
      const KtStatus r = KiExecute(snradio::kStepsProcess);
      v->view_int_flags &= ~kSnViewRadiosityBusy;
      // Leaves by undoing the push and the interrupt change, since this failed pre-render has got
      // no further than that with the list and the check.
      if (KI_FAILED(r)) {
        sn_radiosity_execute_pop_solution();
        w->interrupt = g_save.interrupt;
        return r;
      }
      // A step interrupted once more leaves the bit set, so the next pre-render tries again.
      if (r == 0) {
        d->int_flags |= kSnRadChanged;
        d->int_flags &= ~kSnRadInterrupted;
      }
    } else {
      d->int_flags &= ~kSnRadInterrupted;
    }
  }
  set_control(snradio::kAmbient, ki::data_bool((d->int_flags & kSnRadAmbient) ? 1 : 0));
  sn_radiosity_hybrid_action(w, action);
  // The statuses of saving the driver's clearing and of switching it off are the answer.
  const KtStatus saved = get_control(kDriverClearAtBegin, &g_save.clear);
  g_save.clear_read = saved == 0;
  const KtStatus result = saved | set_control(kDriverClearAtBegin, ki::data_bool(0));
  // sn_radiosity_data_reset_solution clears the caches of the views attached to its own data; this
  // comparison catches a solution that changed in any other way.
  if (w->solution_count < ks_sn_radiosity_solution_count()) {
    w->rt_cache_state = 0;
    w->rt_cache = nullptr;
    w->solution_count = ks_sn_radiosity_solution_count();
  }
  // The original method is already in g_save.method, from where post-render brings it back.
  if (v->current_method && ks_sn_render_method_has_capability(v->current_method, kCapCached))
    v->current_method = ks_sn_radiosity_render_method();
  return KI_FAILED(result) ? result : 0;
}

KtStatus ks_sn_radiosity_view_post_render(KtRadiosityViewData *w) {
  KtSessionViewData *v = view_of(w);
  if (!w || !w->data || !v) return kSnBad;
  KtRadiosityData *d = w->data;
  if (const KtStatus s = sn_radiosity_execute_pop_solution(); KI_FAILED(s)) return s;
  // Written back only if pre-render could read it.
  if (g_save.clear_read) KiControlSet(kDriverClearAtBegin, &g_save.clear);
  g_save.clear_read = false;
  d->int_flags &= ~kSnRadChanged;
  w->interrupt = g_save.interrupt;
  v->current_method = g_save.method;
  // The reverse of pre-render: a value changed during the picture is remembered, then shadows go
  // off again for the phase that continues.
  if (d->int_flags & kSnRadShadowsOverridden) {
    _data sh;
    if (get_control(snradio::kShadows, &sh) == 0) d->overridden_shadows = sh.value.boolean;
    set_control(snradio::kShadows, ki::data_bool(0));
  }
  // Puts back the value found, including a null one that pre-render had replaced.
  if (g_save.facet_read) KiControlSet(snradio::kFacetRefinementControl, &g_save.facet);
  g_save.facet_read = false;
  return 0;
}

/* ---- the phase handler ------------------------------------------------------------------------------------------------ */

KtStatus ks_sn_session_view_update_radiosity_flags(KtSessionViewData *v, _KtEntity *control) {
  if (!v) return kSnBad;
  KtBitfield &flags = v->radiosity.radio_flags;
  if (control) {
    _data shader = ki::data_none();
    if (ks_sn_entity_get_variable(control, kControlShader, &shader) == 0) {
      auto *s = static_cast<_KtShader *>(shader.value.ptr);
      _data a;
      if (s && read_arg(s, "enabled", &a)) flag(&flags, KI_SESSION_VIEW_RADIOSITY_ENABLED, a.value.boolean);
      if (s && read_arg(s, "continue after interrupt", &a))
        flag(&flags, KI_SESSION_VIEW_RADIOSITY_COMPLETE, a.value.boolean);
      // A shader that lacks one of the arguments leaves that flag unchanged. The line below is
      // reached when there is no control or no readable shader, and clears the enabled flag alone.
      if (s) return 0;
    }
  }
  flags &= ~KI_SESSION_VIEW_RADIOSITY_ENABLED;
  return 0;
}

KtStatus ks_sn_execute_phase_radiosity(KtSnExecution *x, KtSnPhase *phase, KtNat32 step) {
  // Without the module or a view the phase is skipped and the render goes on.
  if (!ks_sn_radiosity_module_bound() || !x->view) {
    phase->flags |= kSnPhaseSkipped;
    return 0;
  }
  KtSessionViewData *v = x->view;
  KtRadiosityViewData *w = &v->radiosity;
  switch (step) {
    case kSnStepSetUp: {
      _KtEntity *control = nullptr;
      if (phase->controller_shader && phase->controller) {
        // A failed enable, or one that answers with bit 0x2, leaves the control null, and the
        // phase is then skipped.
        const KtStatus e = ks_sn_entity_enable(phase->controller, KI_ENTITY_ENABLE | KI_ENTITY_ENABLE_CHECK);
        if (!KI_FAILED(e) && !(e & 0x2u)) control = ks_sn_entity_find_with_capability(phase->controller, 222, 0x4000000u);
      }
      ks_sn_session_view_update_radiosity_flags(v, control);
      if (!control || !(w->radio_flags & KI_SESSION_VIEW_RADIOSITY_ENABLED)) {
        phase->flags |= kSnPhaseSkipped;
        return 0;
      }
      _KtEntity *ref = ks_sn_entity_find_with_capability(phase->controller, 116, 0x4000000u);
      // Follows the flags update, so a view with radiosity switched off does not make its data the
      // current one.
      if (const KtStatus s = ks_sn_radiosity_view_initialise(w, control, ref); KI_FAILED(s)) return s;
      if (!w->data) return kSnBad;
      phase->flags |= kSnPhaseStart | kSnPhaseHooks;
      const KtInt32 kind = v->last_update_kind;
      if (!(kind & 0x18) && !(w->radio_flags & KI_SESSION_VIEW_RADIOSITY_RENDER_ONLY)) {
        // Work is planned for a solution not yet begun, or for a begun one if the view wants it
        // continued. A solution stopped in phase 3 without the complete flag is drawn as it
        // stands.
        if (w->data->phase <= 0 || (w->radio_flags & KI_SESSION_VIEW_RADIOSITY_COMPLETE))
          phase->flags |= kSnPhaseExecute;
        return 0;
      }
      // Rendering only, but nothing has been solved: the flags are replaced, not added to, which
      // also takes back the start and hook bits set above.
      if (w->data->phase <= 0) phase->flags = kSnPhaseSkipped;
      return 0;
    }
    case kSnStepExecute: {
      // A scene without primitives has nothing to mesh or to bounce light between (the
      // meshing refuses it): the render goes on without a solution, as one without
      // radiosity does.
      if (!KiPrimitiveListGet()) {
        phase->flags |= kSnPhaseSkipped;
        return 0;
      }
      const KtStatus s = ks_sn_radiosity_view_execute(w);
      // Without the start bit the framework is not asked to make a failed solution the current
      // list.
      if (KI_FAILED(s)) phase->flags &= ~kSnPhaseStart;
      return s;
    }
    case kSnStepStart: {
      const KtStatus s = ks_sn_radiosity_view_start();
      return KI_FAILED(s) ? s : 0;
    }
    case kSnStepPreRender: {
      const KtStatus s = ks_sn_radiosity_view_pre_render(w);
      return KI_FAILED(s) ? s : 0;
    }
    case kSnStepPostRender: {
      const KtStatus s = ks_sn_radiosity_view_post_render(w);
      return KI_FAILED(s) ? s : 0;
    }
    case kSnStepFinish: {
      const KtStatus s = ks_sn_radiosity_view_finish();
      return KI_FAILED(s) ? s : 0;
    }
    // Other steps of the framework need nothing from this phase.
    default: return 0;
  }
}
