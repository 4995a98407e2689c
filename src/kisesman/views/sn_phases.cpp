/*
 * sn_phases.cpp - the three phases around a session view's main render: final
 * gather builds or reuses the irradiance cache of the view's final-gather
 * controller and brackets the render with the cache's image begin and end; tone
 * mapping installs the tone list (made for the session's radiosity tone mode, else
 * the tone-map controller's) and runs its automatic set-up before the render;
 * post-processing has the render draw into a screen buffer of the execution and
 * runs the post-process list over it afterwards.
 */
#include "views/sn_phases.h"

#include "ki_lighting.h"
#include "ki_pipeline.h"
#include "ki_shader_calls.h"
#include "ki_support.hpp"
#include "kiscrbuf.h"
#include "kishaddb.h"
#include "kishader.h"
#include "services/sn_progress.h"
#include "views/sn_session_view.h"
#include "views/sn_session_view_update.h"

struct _KtICFGObject;  // the irradiance cache module's record

namespace {

constexpr KtNat32 kPostprocessModule = 68, kPostprocessListSet = 0x440001u, kPostprocessListGet = 0x440002u;
constexpr KtNat32 kProcessPreview = 0x440001u, kProcessFull = 0x440002u;
constexpr KtNat32 kOpenGLModule = 111, kOpenGLInvalidateList = 0x6F0012u, kOpenGLInvalidatePrimitives = 0x6F000Au;
constexpr KtNat32 kControlDriverClear = 0x1A000Cu;
constexpr KtNat32 kUpdateStandard = 1, kUpdateActive = 8, kUpdateAuto = 16;
// Either flag makes the update partial. Final gather then neither takes the cache object nor
// changes the light control, and its clean-up tests the same mask so that set-up and clean-up
// agree.
constexpr KtNat32 kPartialUpdate = kSnViewAutoSubImage | kSnViewUseSubImage;
constexpr KtNat32 kCapNoImageCopy = 216, kCapOwnPreview = 217, kCapRealTime = 212;
constexpr KtNat32 kBusyToneSetUp = 0x20000u;
constexpr KtNat32 kLightSourceContextGather = 3;
constexpr KtNat32 kSearchControllers = 0x4000000u;

using ListSet = KtStatus (*)(void *);
using ListGet = void *(*)(void);
// The OpenGL renderer's invalidations, and the final-gather cache object's calls (the
// irradiance cache module's record), each through its own type.
using InvalidateTones = KtStatus (*)(void *, KtBitfield);
using InvalidatePrimitives = KtStatus (*)(_pref *, KtBitfield);
using CacheObject = struct _KtICFGObject *;
using CacheObjectCall = KtStatus (*)(CacheObject);
using CacheInitialise = KtStatus (*)(CacheObject, _KtShader *,
                                     KtStatus (*)(KtFloat, KtFloat, const KtFloat *, KtInt32, void *), void *);
using CacheShowCall = KtStatus (*)(CacheObject, _KtShader *);
using CacheHasCall = KtStatus (*)(CacheObject, KtInt32 *);

// These values are passed as indexes to ks_sn_exefw_cache_call, so their order must match the
// order that function expects.
enum : KtNat32 { kImageBegin, kImageEnd, kResetCache, kInitialiseCache, kInitialiseShowCache, kHasCache };

// The cast is unchecked: the type named by the caller has to be the one that belongs to the index.
template <typename F> F cache(KtNat32 which) { return reinterpret_cast<F>(ks_sn_exefw_cache_call(which)); }

// Both callbacks must be there for the module to count. Hence list_set and list_get are judged by
// the same test, and code that has got one may rely on the other.
bool postprocess_module() {
  return KiModuleIsInitialised(kPostprocessModule, 0) == 0 && KiCallBackGet(kPostprocessListGet) &&
         KiCallBackGet(kPostprocessListSet);
}
ListSet list_set() { return postprocess_module() ? ki::callback<ListSet>(kPostprocessListSet) : nullptr; }
ListGet list_get() { return postprocess_module() ? ki::callback<ListGet>(kPostprocessListGet) : nullptr; }

// Answers null when the OpenGL module is not initialised, and callers then leave the invalidation
// out.
template <typename F> F opengl_invalidate(KtNat32 id) {
  return KiModuleIsInitialised(kOpenGLModule, 0) == 0 ? ki::callback<F>(id) : nullptr;
}

bool has_capability(const KtSnExecution *x, KtNat32 capability) {
  KtRenderMethod *m = x->view ? x->view->current_method : nullptr;
  return m && ks_sn_render_method_has_capability(m, capability);
}

// Without a view this is 0, which matches none of the update bits and so fails the tests for a
// standard or automatic update.
KtNat32 update_kind(const KtSnExecution *x) { return x->view ? static_cast<KtNat32>(x->view->last_update_kind) : 0; }

// Asked in query mode, an entity answers bit 0x2 when it is disabled.
bool enabled(_KtEntity *controller) {
  // A missing controller and a failed query both count as disabled.
  if (!controller) return false;
  const KtStatus s = ks_sn_entity_enable(controller, KI_ENTITY_ENABLE | KI_ENTITY_ENABLE_CHECK);
  return !KI_FAILED(s) && !(s & 0x2u);
}

// Whether the controller changed since the phase last looked (its time moves on).
bool controller_changed(KtSnPhase *phase) {
  // Asking uses the change up: the new time is kept in the phase, so a second call answers true
  // only if something has moved since.
  KtEntityWatch watch{phase->controller, phase->controller_time};
  const bool changed = ks_sn_entity_time_update(&watch, nullptr) != 0;
  phase->controller_time = watch.last;
  return changed;
}

_KtEntity *session_of(const KtSnExecution *x) {
  return x->view && x->view->session ? x->view->session->entity : nullptr;
}

_KtShader *shader_of(KtShaderReference node) { return node ? static_cast<_KtShader *>(node->datum) : nullptr; }

// Calls f for each node of a ring, first to last (the handle is the last node).
template <typename F> KtStatus each_node(KtShaderReference list, F f) {
  // Starting at list->next and testing for the handle after the call visits a ring of one node
  // exactly once. The walk stops at the first status other than 0, not just at failures. The next
  // link is read after f returns, so f must not free the node.
  if (!list) return 0;
  for (KtShaderReference node = list->next;; node = node->next) {
    if (const KtStatus s = f(node); s != 0) return s;
    if (node == list) return 0;
  }
}

// Appends a reference to a shader the list only borrows: a failure takes the list's
// references, never the shaders (they belong to controllers and the framework).
KtStatus borrow_into(KtShaderReference *list, _KtShader *shader) {
  // The second argument of KiShaderReferenceDestroy decides ownership throughout: 0 frees the
  // references alone, 1 the shaders with them. On failure the whole list is gone and the caller's
  // handle is null, so the caller has nothing left to free.
  KtShaderReference r = KiShaderReferenceCreate(shader);
  if (!r) {
    KiShaderReferenceDestroy(*list, 0);
    *list = nullptr;
    return kSnNoMemory;
  }
  *list = *list ? KiShaderReferenceAppend(*list, r) : r;
  return 0;
}

// Empties the post-process module's list when it is this one (about to be freed).
void release_postprocess_list(KtShaderReference list) {
  if (!list) return;
  // Must run before the list is destroyed, or the module would be left holding freed nodes.
  // list_set needs no test of its own because list_get has just succeeded under the same
  // condition.
  if (ListGet get = list_get(); get && get() == list) list_set()(nullptr);
}

/* ---- final gather -------------------------------------------------------------------------------------------- */

KtStatus set_light_control(const _data &value) { return KiControlSet(KI_CTL_SHADING_LIGHT_CONTRIBUTION, const_cast<_data *>(&value)); }

// Decides through the phase flags what follows: kSnPhaseSkipped without an enabled controller,
// kSnPhaseExecute when the cache has to be built or shown, and kSnPhaseStart when there is a cache
// object to render with.
KtStatus final_gather_set_up(KtSnExecution *x, KtSnPhase *phase) {
  KtSessionViewData *v = x->view;
  auto *object = static_cast<CacheObject>(sn_execute_get_final_gather_plugin_light(x, phase));
  // A changed scene makes the gathered light stale whatever the controller says, so the cache is
  // emptied even if the phase is then skipped. Zeroing the time makes the controller check below
  // start afresh.
  if (object && (v->view_int_flags & kSnViewSceneChanged)) {
    auto reset = cache<CacheObjectCall>(kResetCache);
    const KtStatus s = reset ? reset(object) : kSnBad;
    if (KI_FAILED(s)) return s;
    phase->controller_time = 0;
  }
  _KtShader *controller = phase->controller_shader;
  if (!controller || !enabled(phase->controller)) {
    phase->flags |= kSnPhaseSkipped;
  } else if (!(v->view_int_flags & kPartialUpdate)) {
    if (!object) return kSnBad;
    x->final_gather_object = object;
    // A changed controller needs its shader reset before the cache is built again; a changed view
    // needs the build alone.
    if (controller_changed(phase)) {
      if (const KtStatus s = KiShaderReset(controller); KI_FAILED(s)) return s;
      phase->flags |= kSnPhaseExecute;
    } else if (v->view_int_flags & kSnViewChanged) {
      phase->flags |= kSnPhaseExecute;
    }
    // The light the shading core takes from the dome follows the controller.
    _data saved = ki::data_none();
    // The present value has to be read before it is overridden, because final_gather_clean_up puts
    // it back from saved_light_control.
    KtStatus s = KiControlGet(KI_CTL_SHADING_LIGHT_CONTRIBUTION, &saved);
    _data dome = ki::data_none();
    if (!KI_FAILED(s)) s = KiShaderGetArg(controller, "domelight components", &dome);
    if (KI_FAILED(s)) {
      // Nothing has been overridden at this point, so clean-up must not write back a value that
      // was not saved.
      x->light_control_changed = 0;
      return s;
    }
    x->saved_light_control = static_cast<KtInt32>(saved.value.bits);
    // The flag is raised only if the control took the new value, and clean-up restores on that
    // flag.
    x->light_control_changed = set_light_control(ki::data_bits(dome.value.bits)) == 0;
  }
  if (phase->flags & kSnPhaseSkipped) return 0;
  _data show = ki::data_none();
  if (KiShaderGetArg(controller, "show cache", &show) == 0 && show.value.ptr) {
    auto *shader = static_cast<_KtShader *>(show.value.ptr);
    auto *reference = KiShaderReferenceCreate(shader);
    // Kept in the execution before it is handed to the post-process module, so that clean-up finds
    // and frees it even when the module refuses the list.
    x->show_cache = reference;
    if (reference)
      if (ListSet set = list_set())
        if (const KtStatus s = set(reference); KI_FAILED(s)) return s;
    // Showing the cache needs the execute step even when neither the controller nor the view has
    // changed.
    phase->flags |= kSnPhaseExecute;
  }
  if (x->final_gather_object) phase->flags |= kSnPhaseStart;
  return 0;
}

void drop_final_gather_buffer(KtSnExecution *x) {
  sn_execute_destroy_screen_buffer(static_cast<_KtScreenBuffer *>(x->final_gather_buffer));
  x->final_gather_buffer = nullptr;
}

// Runs before the main render: optionally draws a first picture, then builds the cache with a
// progress callback that redraws its points over that picture.
KtStatus final_gather_execute(KtSnExecution *x, KtSnPhase *phase) {
  auto *object = static_cast<CacheObject>(x->final_gather_object);
  if (!object) return 0;
  if (x->show_cache) {
    // A first picture for the cache's points to be shown over while the cache builds.
    _KtScreenBuffer *buffer = nullptr;
    if (const KtStatus s = sn_execute_create_screen_buffer(x, &buffer); KI_FAILED(s)) return s;
    x->final_gather_buffer = buffer;
    // The count belongs to one build; a remainder from an earlier one would bring the first redraw
    // too soon.
    x->progress_render_counter = 0;
    KtStatus s = KiScreenBufferSet(buffer);
    if (!KI_FAILED(s)) {
      // Output is switched on, since this picture should reach the driver while it is also kept in
      // the buffer.
      _data off = ki::data_bool(0);
      KiControlSet(KI_CONTROL_SCREEN_BUFFER_NO_OUTPUT, &off);
      s = ks_sn_session_view_render_image(x->view);
      // Unbound after a failed render too, because the buffer may be destroyed just below.
      KiScreenBufferSet(nullptr);
    }
    if (s & (KI_STATUS_FAIL | 0x40u)) {
      drop_final_gather_buffer(x);
      return s;
    }
  }
  // Has to be asked before the initialisation, which makes a cache. If the call is not available,
  // had stays 0 and the cache is treated as new.
  KtInt32 had = 0;
  if (auto has = cache<CacheHasCall>(kHasCache)) has(object, &had);
  auto initialise = cache<CacheInitialise>(kInitialiseCache);
  KtStatus result = initialise ? initialise(object, phase->controller_shader, sn_execute_final_gather_progress_render, x)
                               : kSnBad;
  // A cache made for the first time: the tones set themselves up from the lit picture.
  if (!KI_FAILED(result) && !had) result = ks_sn_execute_enable(x, kSnPhaseToneMapping, kSnStepPreRender, 1);
  // The buffer serves only the progress pictures, so it goes whether or not the build succeeded.
  drop_final_gather_buffer(x);
  return result;
}

KtStatus final_gather_post_render(KtSnExecution *x) {
  auto *object = static_cast<CacheObject>(x->final_gather_object);
  if (!object) return 0;
  // Undoes the push made in the pre-render step. Both steps return early on the same missing
  // object, which keeps pushes and pops in pairs.
  KsLightSourceContextPop();
  auto end = cache<CacheObjectCall>(kImageEnd);
  KtStatus s = end ? end(object) : kSnBad;
  if (x->show_cache) {
    auto show = cache<CacheShowCall>(kInitialiseShowCache);
    // The statuses are joined with a bitwise or, so the display of the cache is prepared even if
    // ending the image failed, and a failure in either still shows in the result.
    s |= show ? show(object, shader_of(static_cast<KtShaderReference>(x->show_cache))) : kSnBad;
  }
  return s;
}

KtStatus final_gather_clean_up(KtSnExecution *x) {
  KtStatus s = 0;
  if (!(x->view->view_int_flags & kPartialUpdate) && x->light_control_changed) {
    s = set_light_control(ki::data_bits(static_cast<KtBitfield>(x->saved_light_control)));
    x->light_control_changed = 0;
  }
  // What the render made goes even when the control could not be put back.
  x->final_gather_object = nullptr;
  auto *reference = static_cast<KtShaderReference>(x->show_cache);
  // The module may still have this reference as its list, so it is taken out there before it is
  // freed.
  release_postprocess_list(reference);
  KiShaderReferenceDestroy(reference, 0);
  x->show_cache = nullptr;
  // A status that is not a failure is reduced to 0.
  return KI_FAILED(s) ? s : 0;
}

/* ---- tone mapping -------------------------------------------------------------------------------------------- */

void destroy_tone_list(KtShaderReference list, KtInt32 mode) {
  if (!list) return;
  // The renderer is told while the list still exists, since it identifies what to drop by this
  // pointer.
  if (auto invalidate = opengl_invalidate<InvalidateTones>(kOpenGLInvalidateList)) invalidate(list, 1);
  // A list made for a tone mode owns its shader, created in tone_list_of_mode, and destroys it
  // too. Mode 0 means the shaders belong to the controller and only the references go.
  KiShaderReferenceDestroy(list, mode != 0 ? 1 : 0);
}

// The tone list the radiosity tone mode asks for: one tone shader of its own.
KtStatus tone_list_of_mode(KtSnExecution *x, KtSnPhase *phase, KtNat32 mode, KtShaderReference *list) {
  // The mode in force already has its list, so the same handle is returned and no new set-up is
  // asked for; tone_set_up recognises the unchanged handle.
  if (static_cast<KtInt32>(mode) == x->tone_mode) {
    *list = static_cast<KtShaderReference>(x->tone_list);
    return 0;
  }
  phase->flags |= kSnPhaseHooks;
  // Mode 1 makes a "scale" tone and mode 2 a "polynomial approximation". Another mode, such as 3,
  // leaves the list null without an error, and tone_set_up then skips the phase.
  const char *name = mode == 1 ? "scale" : mode == 2 ? "polynomial approximation" : nullptr;
  if (!name) {
    phase->flags &= ~kSnPhaseHooks;
    return 0;
  }
  _KtShader *tone = KiShaderCreate(KI_SHADER_CLASS_TONE, name);
  if (!tone) return kSnNoMemory;
  // If this fails, the new tone shader is destroyed by the call, so there is nothing to free here.
  return sn_execute_add_shader_to_list(list, tone, nullptr);
}

// The tone-map controller's list, rebuilt when the controller changed or the list in
// force was made for a radiosity tone mode; false when it is empty.
KtStatus tone_list_of_controller(KtSnExecution *x, KtSnPhase *phase, KtShaderReference *list) {
  // The list in force is reused only if it came from the controller, that is under mode 0. A list
  // of a tone mode, or the -1 left by termination, forces a new one even when the controller has
  // not changed.
  if (!controller_changed(phase) && x->tone_mode == 0) {
    *list = static_cast<KtShaderReference>(x->tone_list);
    return 0;
  }
  // The controller's own update hands its settings to the tones it holds: bring those
  // up to date too before their shaders are listed.
  controller_changed(phase);
  _data value = ki::data_none();
  KtBoolean found = 0;
  if (const KtStatus s = KiShaderGetPredefinedArg(phase->controller_shader, "kitonelist", &value, &found); KI_FAILED(s))
    return s;
  // Nodes without a shader are passed over. The shaders are borrowed, so this list must later be
  // destroyed with 0.
  const KtStatus s = each_node(static_cast<KtShaderReference>(value.value.ptr),
                               [&](KtShaderReference node) { return shader_of(node) ? borrow_into(list, shader_of(node)) : 0; });
  if (KI_FAILED(s)) return s;
  if (*list) phase->flags |= kSnPhaseHooks;
  return 0;
}

// Whether this update sets the tones up again, from what changed and the kind of
// update the tones were last set up in.
void decide_tone_hooks(KtSnExecution *x, KtSnPhase *phase) {
  // The last set-up kind decides. After an active update (8), a standard (1) or automatic (16) one
  // sets the tones up again; after an automatic one, only a standard one does; after a standard
  // one, nothing is added to what set-up asked for. A kind of 0 counts as not set up yet. An
  // active update itself switches the set-up off.
  const KtNat32 kind = update_kind(x);
  bool on = phase->flags & kSnPhaseHooks;
  if (kind & kUpdateActive)
    on = false;
  else if (x->view->view_int_flags & kSnViewMarkers)
    on = true;
  else
    switch (x->tone_update_kind) {
      case kUpdateActive: on = on || (kind & (kUpdateStandard | kUpdateAuto)); break;
      case kUpdateAuto: on = on || (kind & kUpdateStandard); break;
      case kUpdateStandard: break;
      default: on = true; break;
    }
  if (on)
    phase->flags |= kSnPhaseHooks;
  else
    phase->flags &= ~kSnPhaseHooks;
}

KtStatus tone_set_up(KtSnExecution *x, KtSnPhase *phase) {
  const KtSessionViewData *v = x->view;
  const KtNat32 mode = v->session ? ks_sn_radiosity_data_get_tone_mode(&v->session->radiosity_data) : 0;
  KtShaderReference list = nullptr;
  KtStatus s = 0;
  // A radiosity tone mode takes precedence over the tone-map controller, which is consulted only
  // when the mode is 0.
  if (mode != 0)
    s = tone_list_of_mode(x, phase, mode, &list);
  else if (phase->controller_shader && enabled(phase->controller))
    s = tone_list_of_controller(x, phase, &list);
  if (KI_FAILED(s)) return s;
  if (!list) {
    x->tone_update_kind = kUpdateStandard;
    phase->flags |= kSnPhaseSkipped;
  } else {
    // Setting the kind to 0 keeps the need for a set-up pending. If a new list arrives during an
    // active update, the flag is switched off for now, but the next update of another kind still
    // finds 0 and raises it.
    if (phase->flags & kSnPhaseHooks) x->tone_update_kind = 0;
    decide_tone_hooks(x, phase);
  }
  auto *old = static_cast<KtShaderReference>(x->tone_list);
  // No list and none in force: nothing to install (also where no shading runs).
  if (!list && !old && !KiToneListGet()) return 0;
  // Reached also when both are null while some other list is current; setting null then removes
  // that list.
  if (list == old) return KiToneListSet(list);
  // The new list is installed before the old one is destroyed, so the current tone list is not a
  // freed one at any moment. If installing fails, only the new list is freed and the execution
  // keeps the old one with its mode.
  s = KiToneListSet(list);
  if (KI_FAILED(s)) {
    KiShaderReferenceDestroy(list, mode != 0 ? 1 : 0);
    return s;
  }
  // Uses the mode the old list was made for, which decides whether its shaders go too. It must
  // therefore run before tone_mode is overwritten.
  destroy_tone_list(old, x->tone_mode);
  x->tone_mode = static_cast<KtInt32>(mode);
  x->tone_list = list;
  return s;
}

// The shaders of the tone list that set themselves up.
KtShaderReference auto_setup_tones(KtShaderReference list, KtStatus *status) {
  // The result is a separate ring of borrowed references, to be destroyed with 0 by the caller. If
  // a reference cannot be made, borrow_into has emptied it and the status tells why.
  KtShaderReference out = nullptr;
  *status = each_node(list, [&](KtShaderReference node) {
    _data on = ki::data_none();
    if (_KtShader *tone = shader_of(node); tone && KiShaderGetArg(tone, "auto setup shader", &on) == 0 && on.value.ptr)
      return borrow_into(&out, tone);
    return KtStatus{0};
  });
  return out;
}

KtStatus tone_pre_render(KtSnExecution *x, KtSnPhase *phase) {
  KtSessionViewData *v = x->view;
  auto *tones = static_cast<KtShaderReference>(x->tone_list);
  // The renderer drops what it holds for tones and primitives even when no tone list is in force,
  // because tones may just have been removed.
  if (auto invalidate = opengl_invalidate<InvalidateTones>(kOpenGLInvalidateList)) {
    if (tones) invalidate(tones, 1);
    if (auto primitives = opengl_invalidate<InvalidatePrimitives>(kOpenGLInvalidatePrimitives))
      primitives(KiPrimitiveListGet(), 0x20);
  }
  if (!tones) return 0;
  const KtNat32 kind = update_kind(x);
  // This return comes before kSnPhaseHooks is cleared and before tone_update_kind moves on, so the
  // set-up is still pending afterwards.
  if (!postprocess_module() || has_capability(x, kCapNoImageCopy) || has_capability(x, kCapOwnPreview) ||
      !(kind & (kUpdateStandard | kUpdateAuto)))
    return kSnStepNotHandled;
  KtStatus result = 0;
  const bool own = x->tone_mode != 0;
  // A list made for a tone mode is set up whole; from a controller's list only the tones that name
  // an "auto setup shader" are taken.
  KtShaderReference list = own ? tones : auto_setup_tones(tones, &result);
  if (!KI_FAILED(result) && list) {
    // The auto set-up record is global state, so the former one is remembered and put back when
    // this one is destroyed.
    KtShaderAutoSetup *record = nullptr, *previous = KiShaderAutoSetupGet();
    bool wanted = true;
    if (!has_capability(x, kCapRealTime)) {
      record = KiShaderAutoSetupCreate();
      const _data style = ki::data_ptr(v->current_method ? v->current_method->interface : nullptr);
      // If the record could not be made or did not take the argument, the set-up is left out; only
      // the first case is reported, as kSnNoMemory.
      wanted = record && KiShaderAutoSetupSetArg(record, 5, &style) == 0;
      if (!record) result = kSnNoMemory;
      if (record) KiShaderAutoSetupSet(record);
    }
    if (wanted) {
      _KtEntity *session = session_of(x);
      KtSnModule *m = ks_sn_module();
      const bool weighting = m && (m->notify.progress_mode & 0x1u);
      ks_sn_progress_begin(session, phase->progress_id, weighting ? 0x10000u : 1u, phase->message);
      // The whole busy word is saved and put back, so a bit that was already set before the set-up
      // survives it.
      const KtBitfield busy = v->busy;
      v->busy |= kBusyToneSetUp;
      result = KiToneListAutoSetup(list);
      v->busy = busy;
      ks_sn_progress_end(session, phase->progress_id);
    }
    if (record) {
      KiShaderAutoSetupDestroy(record);
      KiShaderAutoSetupSet(previous);
    }
    // The kind is recorded only after success. After a failure the old kind stays, so a later
    // update can decide on a set-up again.
    if (!KI_FAILED(result)) x->tone_update_kind = static_cast<KtInt32>(kind);
  } else if (!KI_FAILED(result)) {
    // With no tone that sets itself up there is nothing to run, and the update counts as done.
    x->tone_update_kind = static_cast<KtInt32>(kind);
  }
  // The mode's list belongs to the execution and stays in force; only the ring made by
  // auto_setup_tones is freed.
  if (!own) KiShaderReferenceDestroy(list, 0);
  phase->flags &= ~kSnPhaseHooks;
  return result;
}

/* ---- post-processing ----------------------------------------------------------------------------------------- */

constexpr KtNat32 kBuiltins[3][2] = {{0x100u, 251}, {0x200u, 252}, {0x400u, 253}};

// The controller's post-process list with the framework's built-in shaders put
// ahead of the first shader that asks for each, then the module's own list.
KtStatus postprocess_list_of(KtSnPhase *phase, KtShaderReference *list) {
  // Builds one list of borrowed references, used for a single execution. It stays null when
  // neither the controller nor the module has a shader, and the phase is then skipped.
  if (phase->controller_shader && enabled(phase->controller)) {
    _data value = ki::data_none();
    KtBoolean found = 0;
    if (const KtStatus s = KiShaderGetPredefinedArg(phase->controller_shader, "kipostprocesslist", &value, &found);
        KI_FAILED(s))
      return s;
    // One bit for each built-in shader that may still be needed. If the first shader has flags
    // 0x300, built-ins 251 and 252 go in ahead of it and 0x400 remains; a later shader with 0x100
    // brings in no second copy.
    KtNat32 wanted = 0x700u;
    const KtStatus s = each_node(static_cast<KtShaderReference>(value.value.ptr), [&](KtShaderReference node) {
      _KtShader *shader = shader_of(node);
      if (!shader) return kSnBad;
      KtNat32 flags = 0;
      if (const KtStatus f = KiShaderGetFlags(shader, 3, &flags); KI_FAILED(f)) return f;
      if (flags & wanted) {
        for (const auto &[bit, capability] : kBuiltins) {
          if (!(flags & wanted & bit)) continue;
          // Cleared before the built-in is looked up, so one that is not available is not asked
          // for again.
          wanted &= ~bit;
          if (_KtShader *builtin = ks_sn_exefw_postprocess_shader(capability))
            if (const KtStatus a = borrow_into(list, builtin); a) return a;
        }
      } else {
        for (const auto &[bit, capability] : kBuiltins) {
          KtBoolean has = 0;
          // A shader that asks for nothing outstanding may itself offer a built-in's capability.
          // That built-in is then not inserted for the shaders after it.
          if (KiShaderHasCapability(shader, capability, &has) == 0 && has) wanted &= ~bit;
        }
      }
      return borrow_into(list, shader);
    });
    // Shaders listed before the failure are borrowed, so the partial list is freed without them.
    if (s) {
      KiShaderReferenceDestroy(*list, 0);
      *list = nullptr;
      return s;
    }
  }
  // The module's list goes last, so its shaders run on the result of the controller's. If final
  // gather has installed its cache display there, that is picked up here too.
  if (ListGet get = list_get()) {
    const KtStatus s = each_node(static_cast<KtShaderReference>(get()),
                                 [&](KtShaderReference node) { return shader_of(node) ? borrow_into(list, shader_of(node)) : 0; });
    if (s) return s;
  }
  return 0;
}

// A kept buffer of another size than this render's is made again.
KtStatus ready_postprocess_buffer(KtSnExecution *x) {
  auto *buffer = static_cast<_KtScreenBuffer *>(x->postprocess_buffer);
  if (buffer) {
    // The size is compared with the render size, and a size that cannot be read counts as
    // different. A kept 640 by 480 buffer is thus replaced when the render is 800 by 600.
    _data w = ki::data_none(), h = ki::data_none();
    if (KiScreenBufferGetControl(buffer, KI_CONTROL_SCREEN_BUFFER_WIDTH, &w) == 0 &&
        KiScreenBufferGetControl(buffer, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &h) == 0 &&
        w.value.nat32 == x->view->render_width && h.value.nat32 == x->view->render_height)
      return 0;
    if (const KtStatus s = sn_execute_destroy_screen_buffer(buffer); KI_FAILED(s)) return s;
    // Set to null before the new buffer is made, so that a failure to make it does not leave a
    // pointer to the destroyed one.
    x->postprocess_buffer = nullptr;
  }
  _KtScreenBuffer *made = nullptr;
  if (const KtStatus s = sn_execute_create_screen_buffer(x, &made); KI_FAILED(s)) return s;
  x->postprocess_buffer = made;
  return 0;
}

KtStatus clear_postprocess_buffer(KtSnExecution *x) {
  auto *buffer = static_cast<_KtScreenBuffer *>(x->postprocess_buffer);
  const KtSessionViewData *v = x->view;
  const KtNat32 whole[4] = {0, 0, 0, 0};
  // With a sub-image in use, the buffer's sub-image is set to it before clearing; otherwise four
  // zeros are passed for the whole image.
  if (const KtStatus s = KiScreenBufferSetSubImage(buffer, (v->view_int_flags & kSnViewUseSubImage) ? v->sub_image : whole);
      KI_FAILED(s))
    return s;
  KtScreenBufferVal planes = 0;
  // Only planes the buffer really has are cleared, as the test against planes in the loop shows.
  KiScreenBufferCheckContents(buffer, &planes);
  _data black = ki::data_none();
  black.type = KI_TYPE_COLOUR;
  black.value.colour = KtColour{0, 0, 0};
  const struct {
    KtScreenBufferVal plane;
    _data value;
  } clears[] = {{KI_SCREEN_BUFFER_COLOUR, black},
                {KI_SCREEN_BUFFER_ALPHA, ki::data_float(1.0f)},
                {KI_SCREEN_BUFFER_DEPTH, ki::data_float(KI_SCREEN_BUFFER_DEPTH_CLEAR)},
                {KI_SCREEN_BUFFER_COUNTER, ki::data_nat32(0)}};
  for (const auto &c : clears)
    if (planes & c.plane)
      if (const KtStatus s = KiScreenBufferClear(buffer, c.plane, &c.value); KI_FAILED(s)) return s;
  return 0;
}

KtStatus postprocess_set_up(KtSnExecution *x, KtSnPhase *phase) {
  KtShaderReference list = nullptr;
  // The new list is made before the old one is let go, so a failure here leaves the execution with
  // its former list.
  if (const KtStatus s = postprocess_list_of(phase, &list); KI_FAILED(s)) return s;
  if (!list) phase->flags |= kSnPhaseSkipped;
  KiShaderReferenceDestroy(static_cast<KtShaderReference>(x->postprocess_list), 0);
  // Stored even when null, so the execute step finds no list and does nothing.
  x->postprocess_list = list;
  if (!list) return 0;
  if (const KtStatus s = ready_postprocess_buffer(x); KI_FAILED(s)) return s;
  if (const KtStatus s = clear_postprocess_buffer(x); KI_FAILED(s)) return s;
  // The render binds the buffer in the pre-render step; until then no screen buffer should be
  // current.
  KiScreenBufferSet(nullptr);
  phase->flags |= kSnPhaseExecute | kSnPhaseHooks;
  return 0;
}

KtStatus set_no_output(bool on) {
  _data v = ki::data_bool(on ? 1 : 0);
  return KiControlSet(KI_CONTROL_SCREEN_BUFFER_NO_OUTPUT, &v);
}

}  // namespace

/* ---- shader lists and screen buffers ------------------------------------------------------------------------- */

KtStatus sn_execute_add_shader_to_list(KtShaderReference *list, _KtShader *shader, const char *name) {
  // Ownership depends on the name. With one, the shader found under that argument is borrowed.
  // Without one, the list takes the given shader over. A list should not mix the two, because it
  // is destroyed with a single choice for all its shaders.
  if (!list || !shader) return kSnBad;
  if (name) {
    _data value = ki::data_none();
    if (const KtStatus s = KiShaderGetArg(shader, name, &value); KI_FAILED(s)) return s;
    // An argument that holds no shader is not an error, and the list stays as it was.
    if (!value.value.ptr) return 0;
    return borrow_into(list, static_cast<_KtShader *>(value.value.ptr));
  }
  KtShaderReference r = KiShaderReferenceCreate(shader);
  if (!r) {
    KiShaderReferenceDestroy(*list, 1);
    *list = nullptr;
    // The shader is not in the list yet, so destroying the list does not reach it. As the call
    // took it over, it must be destroyed here.
    KiShaderDestroy(shader);
    return kSnNoMemory;
  }
  *list = *list ? KiShaderReferenceAppend(*list, r) : r;
  return 0;
}

KtStatus sn_execute_create_screen_buffer(KtSnExecution *x, _KtScreenBuffer **out) {
  if (!out) return kSnBad;
  *out = nullptr;
  if (!x || !x->view) return kSnBad;
  _KtScreenBuffer *buffer = KiScreenBufferCreate();
  if (!buffer) return kSnNoMemory;
  _data w = ki::data_nat32(x->view->render_width), h = ki::data_nat32(x->view->render_height);
  // Width and height must be set before the data is allocated, since they determine how much is
  // needed. A failure at any step destroys the half-made buffer and leaves the caller's pointer
  // null.
  KtStatus s = KiScreenBufferSetControl(buffer, KI_CONTROL_SCREEN_BUFFER_WIDTH, &w);
  if (!KI_FAILED(s)) s = KiScreenBufferSetControl(buffer, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &h);
  if (!KI_FAILED(s))
    s = KiScreenBufferAllocateData(buffer, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA | KI_SCREEN_BUFFER_DEPTH |
                                               KI_SCREEN_BUFFER_COUNTER);
  if (KI_FAILED(s)) {
    KiScreenBufferDestroy(buffer);
    return s;
  }
  *out = buffer;
  return 0;
}

KtStatus sn_execute_destroy_screen_buffer(_KtScreenBuffer *buffer) {
  if (!buffer) return 0;
  // A buffer that is current is unbound first, so the library is not left with a destroyed one. If
  // unbinding fails, the buffer is kept and the status returned.
  if (KiScreenBufferGet() == buffer)
    if (const KtStatus s = KiScreenBufferSet(nullptr); KI_FAILED(s)) return s;
  return KiScreenBufferDestroy(buffer);
}

// Runs the post-process list over a buffer, then puts back what it changed: the current buffer,
// the module's list and the two controls. A null list means the module's own list runs.
KtStatus sn_execute_post_process(KtSnExecution *x, _KtScreenBuffer *buffer, KtShaderReference list, KtBoolean copy) {
  if (!x) return kSnBad;
  _KtScreenBuffer *run = nullptr, *previous = KiScreenBufferGet();
  if (copy) {
    if (!buffer) return kSnBad;
    // Working on a copy keeps the rendered picture as it was, so it can be processed again without
    // a new render.
    run = KiScreenBufferCopy(buffer);
    if (!run) return kSnNoMemory;
    if (const KtStatus s = KiScreenBufferSet(run); KI_FAILED(s)) {
      KiScreenBufferDestroy(run);
      return s;
    }
  } else if (buffer && buffer != previous) {
    // The run goes over the given buffer, whichever is current.
    if (const KtStatus s = KiScreenBufferSet(buffer); KI_FAILED(s)) return s;
  }
  ListSet set = list_set();
  ListGet get = list_get();
  void *saved_list = nullptr;
  if (list) {
    // Swapping lists needs both callbacks: one to remember the former list, the other to install
    // the new one and later restore it.
    if (!set || !get) {
      if (run) sn_execute_destroy_screen_buffer(run);
      KiScreenBufferSet(previous);
      return kSnBad;
    }
    saved_list = get();
    if (const KtStatus s = set(list); KI_FAILED(s)) {
      if (run) sn_execute_destroy_screen_buffer(run);
      KiScreenBufferSet(previous);
      return s;
    }
  }
  // Nothing may hold the result back from the driver, nor clear what it shows.
  _data no_output = ki::data_none(), clear = ki::data_none();
  // A control is changed only if its old value could be read, because otherwise it could not be
  // restored.
  const bool no_output_read = KiControlGet(KI_CONTROL_SCREEN_BUFFER_NO_OUTPUT, &no_output) == 0;
  const bool clear_read = KiControlGet(kControlDriverClear, &clear) == 0;
  _data off = ki::data_bool(0);
  if (no_output_read) KiControlSet(KI_CONTROL_SCREEN_BUFFER_NO_OUTPUT, &off);
  if (clear_read) KiControlSet(kControlDriverClear, &off);
  KtRenderMethod *method = x->view ? x->view->current_method : nullptr;
  const bool full = method && ks_sn_render_method_style_has_flags(method, 4);
  const KtStatus result = KiExecute(full ? kProcessFull : kProcessPreview);
  if (clear_read) KiControlSet(kControlDriverClear, &clear);
  if (no_output_read) KiControlSet(KI_CONTROL_SCREEN_BUFFER_NO_OUTPUT, &no_output);
  // The copy is destroyed first, which unbinds it if it is current; the former buffer is bound
  // again after that.
  if (run) sn_execute_destroy_screen_buffer(run);
  if (KiScreenBufferGet() != previous) KiScreenBufferSet(previous);
  // A set pointer is certain here, since a non-null list without one has returned above.
  if (list) set(saved_list);
  return result;
}

/* ---- final gather -------------------------------------------------------------------------------------------- */

void *sn_execute_get_final_gather_plugin_light(KtSnExecution *x, KtSnPhase *phase) {
  // The cache object is kept in the controller shader's "interface data" argument. Without a phase
  // the execution's own final-gather phase is used, provided the execution has that many phases.
  if (!x) return nullptr;
  if (!phase) {
    if (x->phase_count <= kSnPhaseFinalGather) return nullptr;
    phase = &x->phases[kSnPhaseFinalGather];
  }
  _data value = ki::data_none();
  if (!phase->controller_shader || KiShaderGetArg(phase->controller_shader, "interface data", &value) != 0)
    return nullptr;
  return value.value.ptr;
}

KtStatus sn_execute_final_gather_progress_render(KtFloat, KtFloat, const KtFloat *, KtInt32, void *data) {
  auto *x = static_cast<KtSnExecution *>(data);
  // The cache build calls this with the execution as its data. It needs both the display shader
  // and the first picture, which final_gather_execute makes only when there is a cache to show.
  if (!x || !x->show_cache || !x->final_gather_buffer) return kSnBad;
  // Thins out the redraws: with an interval of 3, two calls return at once and the third draws and
  // starts the count again.
  if (++x->progress_render_counter < x->progress_render_interval) return 0;
  x->progress_render_counter = 0;
  auto *reference = static_cast<KtShaderReference>(x->show_cache);
  auto show = cache<CacheShowCall>(kInitialiseShowCache);
  const KtStatus s = show ? show(static_cast<CacheObject>(x->final_gather_object), shader_of(reference)) : kSnBad;
  if (KI_FAILED(s)) return s;
  // No copy is made here, so the list runs on the progress buffer itself.
  return sn_execute_post_process(x, static_cast<_KtScreenBuffer *>(x->final_gather_buffer), reference, 0);
}

KtStatus sn_execute_phase_final_gather(KtSnExecution *x, KtSnPhase *phase, KtNat32 step) {
  // This guards each step, so the pre-render step can use the image-begin call without testing it
  // for null.
  if (!ks_sn_exefw_cache_call(kImageBegin) || has_capability(x, kCapNoImageCopy)) {
    phase->flags |= kSnPhaseSkipped;
    return 0;
  }
  switch (step) {
    case kSnStepSetUp: return final_gather_set_up(x, phase);
    case kSnStepExecute: return final_gather_execute(x, phase);
    case kSnStepStart: phase->flags |= kSnPhaseHooks; return 0;
    case kSnStepPreRender: {
      if (!x->final_gather_object) return 0;
      auto begin = cache<CacheObjectCall>(kImageBegin);
      // The bitwise or runs both calls even if beginning the image fails, so the pop in the
      // post-render step has its push.
      return begin(static_cast<CacheObject>(x->final_gather_object)) | KsLightSourceContextPush(kLightSourceContextGather);
    }
    case kSnStepPostRender: return final_gather_post_render(x);
    case kSnStepCleanUp: return final_gather_clean_up(x);
    default: return kSnStepNotHandled;
  }
}

/* ---- tone mapping -------------------------------------------------------------------------------------------- */

KtStatus sn_execute_phase_tone_mapping(KtSnExecution *x, KtSnPhase *phase, KtNat32 step) {
  if (!x || !x->view) return kSnBad;
  switch (step) {
    case kSnStepSetUp: return tone_set_up(x, phase);
    case kSnStepPreRender: return tone_pre_render(x, phase);
    default: return kSnStepNotHandled;
  }
}

/* ---- post-processing ----------------------------------------------------------------------------------------- */

KtStatus sn_execute_phase_postprocess(KtSnExecution *x, KtSnPhase *phase, KtNat32 step) {
  if (!x || !x->view) return kSnBad;
  // The same conditions guard each step. Besides the module, the phase needs a render method
  // without these three capabilities and a standard or automatic update.
  if (!postprocess_module() || has_capability(x, kCapNoImageCopy) || has_capability(x, kCapOwnPreview) ||
      has_capability(x, kCapRealTime) || !(update_kind(x) & (kUpdateStandard | kUpdateAuto))) {
    phase->flags |= kSnPhaseSkipped;
    return 0;
  }
  auto *buffer = static_cast<_KtScreenBuffer *>(x->postprocess_buffer);
  switch (step) {
    case kSnStepSetUp: return postprocess_set_up(x, phase);
    case kSnStepExecute: {
      if (!x->postprocess_list) return 0;
      // The run uses a copy, so postprocess_buffer keeps the unprocessed render.
      const KtStatus s =
          sn_execute_post_process(x, buffer, static_cast<KtShaderReference>(x->postprocess_list), 1);
      return KI_FAILED(s) ? s : 0;
    }
    case kSnStepPreRender:
      // The raw render is withheld from the driver, unless the view has kSnViewWindowDriver set;
      // the processed picture is sent in the execute step.
      set_no_output(!(x->view->view_int_flags & kSnViewWindowDriver));
      KiScreenBufferSet(buffer);
      return 0;
    case kSnStepPostRender:
      // Output is switched on again outright, not restored to an earlier value.
      set_no_output(false);
      KiScreenBufferSet(nullptr);
      return 0;
    default: return kSnStepNotHandled;
  }
}

/* ---- what the phases keep -------------------------------------------------------------------------------------- */

KtStatus sn_execute_phases_terminate(KtSnExecution *x) {
  if (!x) return kSnBad;
  // Statuses are gathered with a bitwise or and nothing returns early, so one failure does not
  // stop the remaining resources from being released.
  KtStatus s = 0;
  if (auto *tones = static_cast<KtShaderReference>(x->tone_list)) {
    // A list that is still current is taken out first, because destroy_tone_list frees it. This
    // also needs the old tone_mode, which is reset afterwards.
    if (KiToneListGet() == tones) s |= KiToneListSet(nullptr);
    destroy_tone_list(tones, x->tone_mode);
  }
  x->tone_list = nullptr;
  // Neither 0 nor one of the tone modes made here, so a later set-up takes no list for reusable
  // and builds its own.
  x->tone_mode = -1;
  auto *posts = static_cast<KtShaderReference>(x->postprocess_list);
  // As with the cache display below, the module must let go of the list before its references are
  // destroyed.
  release_postprocess_list(posts);
  s |= KiShaderReferenceDestroy(posts, 0);
  x->postprocess_list = nullptr;
  s |= sn_execute_destroy_screen_buffer(static_cast<_KtScreenBuffer *>(x->postprocess_buffer));
  x->postprocess_buffer = nullptr;
  s |= sn_execute_destroy_screen_buffer(static_cast<_KtScreenBuffer *>(x->final_gather_buffer));
  x->final_gather_buffer = nullptr;
  auto *show = static_cast<KtShaderReference>(x->show_cache);
  release_postprocess_list(show);
  s |= KiShaderReferenceDestroy(show, 0);
  x->show_cache = nullptr;
  return s;
}
