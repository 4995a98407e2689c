/*
 * sn_execute.cpp - the execution record of a session view: the phase table, the
 * set-up, execute and clean-up passes of a render with their weighted progress
 * streams, the switching of later steps, and the phase handlers that decide which
 * phases take part.
 */
#include "views/sn_execute.h"

#include "ki_shader_calls.h"
#include "kishaddb.h"
#include "views/sn_phases.h"
#include "services/sn_progress.h"
#include "radiosity/sn_radio.h"
#include "views/sn_session_view.h"
#include "views/sn_session_view_update.h"
#include "shaders/sn_shade.h"

// Runs a render as three passes over an execution record's phases. A forward pass finds each
// phase's controller and lets its handler set flags, a second executes and starts the phases whose
// flags ask for it, and a backward pass finishes and cleans up. ks_sn_execute chooses between this
// full run and a nested picture render by whether a phase is already current, and makes the record
// the one that calls with null and the weight sum refer to. Handlers are called through
// sn_execute_phase, which keeps the done marks the backward pass relies on. The framework must be
// initialised before an update can bind the cache call-backs used by the purge.
struct _KtICFGObject;  // the irradiance cache module's record

namespace {

constexpr KtNat32 kProgressExecution = 0x170E00u;
constexpr KtNat32 kSearchControllers = 0x4000000u;
constexpr KtNat32 kControlOpenGLActive = 0x6F0015u;
constexpr KtNat32 kIrradianceModule = 163;
constexpr KtNat32 kPostprocessClass = 0x440001u;
constexpr KtNat32 kPostprocessModule = 68, kPostprocessListGet = 0x440002u;
constexpr KtNat32 kCapStyleChild = 117;

// The module-wide part of the framework: the execution being run (the one a call with
// null means), the irradiance-cache module's call-backs (the first also tells that the
// module is there) and the built-in post-process shaders.
enum CacheCall : int { kImageBegin, kImageEnd, kResetCache, kInitialiseCache, kInitialiseShowCache, kHasCache };
using CacheObject = struct _KtICFGObject *;  // the irradiance cache module's record
constexpr KtNat32 kCacheCallIds[6] = {0xA30401u, 0xA30402u, 0xA30403u, 0xA30404u, 0xA30405u, 0xA30406u};
constexpr KtNat32 kBuiltinCapabilities[3] = {251, 252, 253};

struct Framework {
  KtSnExecution *current = nullptr;
  KtFunc cache[6] = {};
  _KtShader *postprocess[3] = {};
  bool initialised = false;
};
Framework g_framework;
// This is a reference into g_framework, so assigning a fresh Framework in ks_sn_exefw_initialise
// also clears the current execution.
KtSnExecution *&g_current = g_framework.current;

// The first slot doubles as the presence flag. Update and terminate clear that slot alone, so the
// other five may hold old pointers and must not be used before this test.
bool cache_module() { return g_framework.cache[kImageBegin] != nullptr; }

// The flag set here at set-up makes sn_execute_phase return 0 for each later step. setup_phase
// clears it again, so the handler is asked anew in the next render.
KtStatus skip_always(KtSnExecution *, KtSnPhase *phase, KtNat32) {
  phase->flags |= kSnPhaseSkipped;
  return 0;
}

// Asked in query mode, an entity answers bit 0x2 when it is disabled.
[[maybe_unused]] bool controller_enabled(_KtEntity *controller) {
  if (!controller) return false;
  const KtStatus s = ks_sn_entity_enable(controller, KI_ENTITY_ENABLE | KI_ENTITY_ENABLE_CHECK);
  return !KI_FAILED(s) && !(s & 0x2u);
}

KtRenderMethod *method_of(const KtSnExecution *x) { return x->view ? x->view->current_method : nullptr; }

[[maybe_unused]] bool method_has(const KtSnExecution *x, KtNat32 capability) {
  KtRenderMethod *m = method_of(x);
  return m && ks_sn_render_method_has_capability(m, capability);
}

// The radiosity work (sn_radio_exec.cpp).
KtStatus phase_radiosity(KtSnExecution *x, KtSnPhase *phase, KtNat32 step) {
  return ks_sn_execute_phase_radiosity(x, phase, step);
}

// Asks for execution without looking at a controller, so the main render takes part even when none
// is found. The remaining steps answer not handled, which sn_execute_phase turns into 0 without
// leaving a mark.
KtStatus phase_main_render(KtSnExecution *x, KtSnPhase *phase, KtNat32 step) {
  switch (step) {
    case kSnStepSetUp: phase->flags |= kSnPhaseExecute; return 0;
    case kSnStepExecute: return sn_execute_main_render(x);
    default: return kSnStepNotHandled;
  }
}

struct PhaseRow {
  const char *name;
  KtSnPhaseHandler handler;
  KtNat32 progress_id, message, capability;
};
// Rows must stay in the order of the kSnPhase values: row i becomes phases[i], and the purge picks
// its phase by kSnPhaseFinalGather, which is 3. The same number selects the phase's weight.
constexpr PhaseRow kPhases[kSnPhaseCount] = {
    {"RADIOSITY", phase_radiosity, 0x170500u, 609, 304},
    {"PHOTON_MAP", skip_always, 0x170900u, 621, 305},
    {"CAUSTICS", skip_always, 0x170A00u, 622, 311},
    {"FINAL_GATHER", sn_execute_phase_final_gather, 0x170B00u, 623, 306},
    {"TONE_MAPPING", sn_execute_phase_tone_mapping, 0x170700u, 618, 307},
    {"MAIN_RENDER", phase_main_render, 0x170C00u, 617, 302},
    {"POSTPROCESS", sn_execute_phase_postprocess, 0x170D00u, 625, 308},
};

// Starts a phase afresh: the flags go to 0 before the handler sees them, so no mark of an earlier
// render survives. A missing controller is no error; it leaves the shader null and the handler
// decides what that means.
KtStatus setup_phase(KtSnExecution *x, KtSnPhase *phase) {
  phase->flags = 0;
  _KtEntity *controller = ks_sn_session_view_find_controller(x->view, phase->capability, kSearchControllers, 1);
  phase->controller_shader = nullptr;
  if (controller) {
    _data value = ki::data_none();
    const KtStatus s = ks_sn_entity_get_variable(controller, 0x41u, &value);
    if (KI_FAILED(s)) return s;
    phase->controller_shader = static_cast<_KtShader *>(value.value.ptr);
    if (_KtEntity *style = ks_sn_entity_find_with_capability(controller, kCapStyleChild, kSearchControllers))
      ks_sn_render_method_assign_style(&phase->method, style);
  }
  // The time belongs to one particular controller. The same controller found again keeps it
  // between renders, while another one, or none, starts from 0.
  if (controller != phase->controller) {
    phase->controller = controller;
    phase->controller_time = 0;
  }
  return 0;
}

// The passes go on only after exactly 0 or not handled. A status that carries just the interrupt
// bit 0x40 therefore stops them as an error would.
bool ok(KtStatus s) { return s == 0 || s == kSnStepNotHandled; }

// Slot 0 holds the weight of the whole execution and slot i + 1 that of phase i. Without a module
// the result is null, and then weights read as 0 and setting one does nothing.
KtDouble *weights() {
  KtSnModule *m = ks_sn_module();
  return m ? m->controls.phase_weights : nullptr;
}

// The nested call of a phase that asks for an intermediate picture: only a window
// view shows one, rendered with the phase's own method when it has a style.
KtStatus execute_nested(KtSnExecution *x) {
  KtSessionViewData *v = x->view;
  if (!(v->view_int_flags & kSnViewWindowDriver)) return 0;
  _KtEntity *session = v->session ? v->session->entity : nullptr;
  KtSnPhase *phase = x->current_phase;
  ks_sn_progress_begin(session, phase->progress_id, 1, 624);
  ks_sn_render_method_update(&phase->method);
  // The phase's method stands in for this one render. The view's own is put back whatever the
  // status, because the outer phase carries on with the same view afterwards.
  KtRenderMethod *saved = v->current_method;
  if (phase->method.interface) v->current_method = &phase->method;
  const KtStatus s = sn_execute_main_render(x);
  v->current_method = saved;
  ks_sn_progress_end(session, phase->progress_id);
  return s;
}

KtStatus execute_top(KtSnExecution *x) {
  KtSessionViewData *v = x->view;
  _KtEntity *session = v->session ? v->session->entity : nullptr;
  _data opengl = ki::data_none();
  // The control is switched off for the whole run and gets the value read here back at the end. If
  // the read does not answer 0 there is nothing to restore, so the control is left alone.
  const bool opengl_read = KiControlGet(kControlOpenGLActive, &opengl) == 0;
  if (opengl_read) {
    _data off = ki::data_bool(0);
    KiControlSet(kControlOpenGLActive, &off);
  }
  // Set-up pass.
  KtStatus s = 0;
  for (KtNat32 i = 0; i < x->phase_count && ok(s); ++i) {
    KtSnPhase *phase = &x->phases[i];
    x->current_phase = phase;
    s = setup_phase(x, phase);
    // A set-up that fails is still marked kSnPhaseSetUp, so the clean-up pass reaches that phase
    // too. Only a not handled answer leaves the mark off.
    if (ok(s)) s = sn_execute_phase(x, phase, kSnStepSetUp, kSnPhaseSetUp);
  }
  KtStatus result = ok(s) ? 0 : s;
  if (ok(s)) {
    KtSnModule *m = ks_sn_module();
    const bool weighting = m && (m->notify.progress_mode & 0x1u);
    // The sum can be taken only now, since the set-up handlers decide which phases execute. It
    // reads the phases through g_current, which ks_sn_execute has already pointed at this record.
    const KtDouble sum = weighting ? ks_sn_phase_weights_sum() : 0.0;
    ks_sn_progress_begin(session, kProgressExecution, 1, 0);
    if (weighting) ks_sn_progress_set_weight(session, kProgressExecution, 0.99, 0);
    KtStatus last = 0;
    bool executed = false;  // a phase before this one was executed
    for (KtNat32 i = 0; i < x->phase_count; ++i) {
      KtSnPhase *phase = &x->phases[i];
      x->current_phase = phase;
      // The flags are read afresh for each phase, so a running phase can still change what a later
      // one does through ks_sn_execute_enable.
      if (!(phase->flags & kSnPhaseSkipped) && (phase->flags & kSnPhaseExecute)) {
        // A phase may take an interrupt as its own outcome (the gathering's set-up ends
        // early and answers 0): the next is not begun, or the render would set itself
        // up only to stop at its first check.
        if (executed) {
          if (const KtStatus stop = sn_session_view_check_interrupt(v)) {
            last = stop;
            break;
          }
        }
        ks_sn_progress_begin(session, phase->progress_id, 1, phase->message);
        // Each phase gets its share of the executing phases' total: weights 2 and 6 give 0.25 and
        // 0.75. A sum of 0 would divide by zero, so the share is then 1.0.
        const KtDouble u = sum > 0 ? ks_sn_phase_weight_get(i) / sum : 1.0;
        if (weighting) ks_sn_progress_set_weight(session, phase->progress_id, u, 1);
        last = sn_execute_phase(x, phase, kSnStepExecute, 0);
        ks_sn_progress_end(session, phase->progress_id);
        if (!ok(last)) break;
        executed = true;
      }
      // A phase starts after its own execution and before the next phase executes, and stays
      // started until the backward pass. A phase can ask for this step without asking for
      // execution. The started mark is set even if the step fails, so the finish step still
      // follows.
      if (!(phase->flags & kSnPhaseSkipped) && (phase->flags & kSnPhaseStart)) {
        last = sn_execute_phase(x, phase, kSnStepStart, kSnPhaseStarted);
        if (!ok(last)) break;
      }
    }
    result = ok(last) ? 0 : last;
    ks_sn_progress_end(session, kProgressExecution);
    // The overall stream is reported complete, after a failure too.
    ks_sn_progress_begin(session, kProgressExecution, 1, 0);
    if (weighting) ks_sn_progress_set_weight(session, kProgressExecution, 1.0, 0);
    ks_sn_progress_percent(session, kProgressExecution, 100.0, 0);
    ks_sn_progress_end(session, kProgressExecution);
  }
  // Clean-up pass, last phase first, after a failure too; its statuses are dropped.
  for (KtNat32 i = x->phase_count; i-- > 0;) {
    KtSnPhase *phase = &x->phases[i];
    x->current_phase = phase;
    if (!(phase->flags & kSnPhaseSetUp)) continue;
    // Finish comes before clean-up within a phase. The high bit keeps the mark up while the
    // handler runs and clears it afterwards: 0x80000200 clears 0x200.
    if (phase->flags & kSnPhaseStarted) sn_execute_phase(x, phase, kSnStepFinish, 0x80000000u | kSnPhaseStarted);
    sn_execute_phase(x, phase, kSnStepCleanUp, 0x80000000u | kSnPhaseSetUp);
  }
  if (opengl_read) KiControlSet(kControlOpenGLActive, &opengl);
  // A null current phase is what makes the next ks_sn_execute on this record a full run instead of
  // a nested one.
  x->current_phase = nullptr;
  return result;
}

}  // namespace

// Overwrites the whole record without releasing anything, so a record already in use must go
// through ks_sn_execute_terminate first. The view is only pointed at.
KtStatus ks_sn_execute_initialise(KtSnExecution *x, KtSessionViewData *view) {
  if (!x) return kSnBad;
  *x = KtSnExecution{};
  for (KtNat32 i = 0; i < kSnPhaseCount; ++i) {
    KtSnPhase &p = x->phases[i];
    p.handler = kPhases[i].handler;
    p.progress_id = kPhases[i].progress_id;
    p.message = kPhases[i].message;
    p.index = i;
    p.capability = kPhases[i].capability;
    p.name = kPhases[i].name;
    ks_sn_render_method_initialise(&p.method);
  }
  x->phase_count = kSnPhaseCount;
  x->view = view;
  x->current_step = kSnStepIdle;
  x->progress_render_interval = 50;
  x->saved_light_control = 16;
  x->tone_mode = -1;
  x->tone_update_kind = 1;
  return 0;
}

KtStatus ks_sn_lfrt_view_data_initialise(void **out) {
  if (out) *out = nullptr;
  return 0;
}

// Statuses are combined instead of returned early, so a failure does not keep the rest from being
// released. The global pointer is cleared if it names this record, and the phase count goes to 0
// last because the loop depends on it.
KtStatus ks_sn_execute_terminate(KtSnExecution *x) {
  if (!x) return kSnBad;
  KtStatus s = 0;
  for (KtNat32 i = 0; i < x->phase_count; ++i) s |= ks_sn_render_method_terminate(&x->phases[i].method, 0);
  s |= sn_execute_phases_terminate(x);
  if (g_current == x) g_current = nullptr;
  x->phase_count = 0;
  return s;
}

// Makes the phases forget their controllers and styles, so the next set-up looks them up again
// with a time of 0. The view, the current step and the gathered objects stay as they are.
KtStatus ks_sn_execute_reset(KtSnExecution *x) {
  if (!x) return kSnBad;
  for (KtNat32 i = 0; i < x->phase_count; ++i) {
    KtSnPhase &p = x->phases[i];
    p.controller_shader = nullptr;
    p.controller = nullptr;
    p.controller_time = 0;
    ks_sn_render_method_terminate(&p.method, 0);
    ks_sn_render_method_initialise(&p.method);
    p.flags = 0;
  }
  return 0;
}

KtSnExecution *ks_sn_execute_current(void) { return g_current; }

// Uses the object stored in the record, or else finds one through the controller's "interface
// data" argument. Asking needs both flags: 0x10000000 without 0x40000 returns 0 before any cache
// is looked at. The count test also turns away a terminated record, whose count is 0.
KtStatus ks_sn_execute_purge(KtSnExecution *x, KtNat32 flags) {
  if (!(flags & 0x40000u)) return 0;
  if (!x || x->phase_count <= kSnPhaseFinalGather) return kSnBad;
  KtSnPhase *phase = &x->phases[kSnPhaseFinalGather];
  void *object = x->final_gather_object;
  if (!object) {
    // The object the final-gather controller names.
    const KtStatus s = setup_phase(x, phase);
    if (KI_FAILED(s)) return s;
    _data d = ki::data_none();
    if (phase->controller_shader && KiShaderGetArg(phase->controller_shader, "interface data", &d) == 0)
      object = d.value.ptr;
  }
  const bool ask = flags & 0x10000000u;
  // Without the module or an object there is nothing to purge: a question is answered with 2,
  // while a purge request reports not handled, which is no failure.
  if (!cache_module() || !object) return ask ? 2 : kSnStepNotHandled;
  if (ask) {
    // The answer comes through the out flag; the status only tells the call worked.
    auto has = reinterpret_cast<KtStatus (*)(CacheObject, KtInt32 *)>(g_framework.cache[kHasCache]);
    KtInt32 answer = 0;
    return has && !KI_FAILED(has(static_cast<CacheObject>(object), &answer)) && answer ? 0 : 2;
  }
  auto reset = reinterpret_cast<KtStatus (*)(CacheObject)>(g_framework.cache[kResetCache]);
  const KtStatus s = reset ? reset(static_cast<CacheObject>(object)) : kSnBad;
  phase->controller_time = 0;
  if (x->show_cache && phase->controller_shader) KiShaderPostrender(phase->controller_shader);
  return s;
}

// Calls the handler with current_step set to the step and keeps the done mark. With a plain mark
// such as 0x100 the bit is cleared before the call and set after it, unless the step was not
// handled. A skipped phase returns 0 at once, with its flags untouched.
KtStatus sn_execute_phase(KtSnExecution *x, KtSnPhase *phase, KtNat32 step, KtNat32 mark) {
  if (phase->flags & kSnPhaseSkipped) return 0;
  const bool clear_after = mark & 0x80000000u;
  const KtNat32 bits = mark & ~0x80000000u;
  if (!clear_after) phase->flags &= ~bits;
  // Saved because steps can nest. ks_sn_execute_enable compares against the current step, so the
  // outer value must return when this one ends.
  const KtNat32 saved = x->current_step;
  x->current_step = step;
  const KtStatus s = phase->handler(x, phase, step);
  x->current_step = saved;
  // The interrupt is remembered on the phase apart from the status, and stays until setup_phase
  // clears the flags.
  if (s & 0x40u) phase->flags |= kSnPhaseInterrupted;
  if (clear_after) phase->flags &= ~bits;
  if (s == kSnStepNotHandled) return 0;
  if (!clear_after) phase->flags |= bits;
  return s;
}

// A current phase means the call comes from inside a running phase of this same record. The
// previous global is saved and restored, so one view's execution can run within another's.
KtStatus ks_sn_execute(KtSnExecution *x) {
  if (!x) x = g_current;
  if (!x || !x->view) return kSnBad;
  KtSnExecution *previous = g_current;
  g_current = x;
  const KtStatus s = x->current_phase ? execute_nested(x) : execute_top(x);
  g_current = previous;
  return s;
}

KtStatus ks_sn_execute_enable(KtSnExecution *x, KtNat32 index, KtNat32 step, KtBoolean on) {
  if (!x) x = g_current;
  if (!x) return kSnBad;
  // Only what still lies ahead can be switched. While phase 3 executes, which is step 1, step 1 of
  // phase 5 is accepted, but step 0 or phase 3 itself is refused. An idle record has no current
  // phase and refuses everything.
  if (step < x->current_step || index >= x->phase_count || !x->current_phase || x->current_phase->index >= index)
    return kSnBad;
  KtSnPhase &target = x->phases[index];
  // This return comes before any bit is touched, so a phase once skipped cannot be brought back
  // through this function.
  if (target.flags & kSnPhaseSkipped) return kSnStepNotHandled;
  KtBitfield bit = 0;
  switch (step) {
    case 0: bit = kSnPhaseSkipped; break;
    case 1: bit = kSnPhaseExecute; break;
    case 2: bit = kSnPhaseStart; break;
    case 3: bit = kSnPhaseHooks; break;
    case 4:
    case 5:
    case 6: return kSnBad;
    default: return 0x20000022u;
  }
  if (on)
    target.flags |= bit;
  else
    target.flags &= ~bit;
  return 0;
}

// Index 5 reads slot 6, and 0xFFFFFFFF reads slot 0. Index 7 and above, apart from that one value,
// give 0.
KtDouble ks_sn_phase_weight_get(KtNat32 index) {
  KtDouble *w = weights();
  if (!w) return 0;
  if (index == 0xFFFFFFFFu) return w[0];
  return index < kSnPhaseCount ? w[index + 1] : 0;
}

void ks_sn_phase_weight_set(KtNat32 index, KtDouble weight) {
  KtDouble *w = weights();
  if (!w) return;
  if (index == 0xFFFFFFFFu)
    w[0] = weight;
  else if (index < kSnPhaseCount)
    w[index + 1] = weight;
}

KtDouble ks_sn_phase_weights_sum(void) {
  const KtSnExecution *x = g_current;
  if (!x) return 0;
  KtDouble sum = 0;
  for (KtNat32 i = 0; i < x->phase_count; ++i) {
    const KtSnPhase &p = x->phases[i];
    // Phases that will not execute are left out, so the shares of the others still add up to 1.
    // With weights 3, 5 and 2 and the middle phase not executing, the sum is 5.
    if (!(p.flags & kSnPhaseSkipped) && (p.flags & kSnPhaseExecute)) sum += ks_sn_phase_weight_get(i);
  }
  return sum;
}

/* ---- the framework part -------------------------------------------------------------------------------------- */

KtStatus ks_sn_exefw_initialise(void) {
  if (g_framework.initialised) return kSnBad;
  g_framework = Framework{};
  // The first prototype of the post-process class with each built-in capability gives
  // its shader.
  KtNat32 count = 0;
  const char **names = nullptr;
  if (KiShaderGetPrototypes(kPostprocessClass, &count, &names) == 0 && names) {
    for (KtNat32 i = 0; i < count; ++i) {
      void *prototype = KiShaderPrototypeFindFromName(kPostprocessClass, names[i]);
      for (int k = 0; k < 3; ++k) {
        KtInt32 has = 0;
        // A filled slot is passed over, so the first match in list order wins. One prototype may
        // fill several slots, each with a shader of its own.
        if (g_framework.postprocess[k] || !prototype ||
            KI_FAILED(ks_sn_shade_prototype_has_capability(prototype, kBuiltinCapabilities[k], &has)) || !has)
          continue;
        g_framework.postprocess[k] = KiShaderCreate(kPostprocessClass, names[i]);
      }
    }
  }
  g_framework.initialised = true;
  return 0;
}

// Can be called repeatedly. All six call-backs are fetched once when the module appears, and the
// presence slot is cleared when it is gone, so a later update binds them again if it returns.
KtStatus ks_sn_exefw_update(void) {
  if (!g_framework.initialised) return kSnBad;
  if (KiModuleIsInitialised(kIrradianceModule, 0) != 0) {
    g_framework.cache[kImageBegin] = nullptr;
  } else if (!cache_module()) {
    for (int i = 0; i < 6; ++i) g_framework.cache[i] = KiCallBackGet(kCacheCallIds[i]);
  }
  return 0;
}

KtStatus ks_sn_exefw_purge(void) { return g_framework.initialised ? 0 : kSnBad; }

KtStatus ks_sn_exefw_terminate(void) {
  if (!g_framework.initialised) return kSnBad;
  g_framework.cache[kImageBegin] = nullptr;
  // The loop variable refers to the slot itself, so nulling it makes later look-ups by capability
  // answer null instead of a destroyed shader.
  for (_KtShader *&shader : g_framework.postprocess) {
    if (shader) KiShaderDestroy(shader);
    shader = nullptr;
  }
  g_framework.initialised = false;
  return 0;
}

// The result is untyped, so the caller must cast it to the real signature of that call-back, as
// ks_sn_execute_purge does, and must expect null.
KtFunc ks_sn_exefw_cache_call(KtNat32 which) {
  return which < 6 && cache_module() ? g_framework.cache[which] : nullptr;
}

_KtShader *ks_sn_exefw_postprocess_shader(KtNat32 capability) {
  for (int k = 0; k < 3; ++k)
    if (kBuiltinCapabilities[k] == capability) return g_framework.postprocess[k];
  return nullptr;
}
