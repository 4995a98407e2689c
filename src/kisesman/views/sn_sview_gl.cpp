/*
 * sn_sview_gl.cpp - session views rendered by the real-time OpenGL renderer: the
 * call-back sets bound while the optional renderers' modules are up, the view's GL
 * context and its target made in begin-update, and the real-time render with its
 * border, main pass and the selection, light-geometry and extra-list overlays.
 */
#include <cmath>

#include "kidriver.h"
#include "ki_image.h"
#include "ki_control_override.hpp"
#include "kigeom.h"
#include "kishader.h"
#include "ki_shader_calls.h"
#include "kiview.h"
#include "sessions/sn_session.h"
#include "views/sn_session_view_update.h"
#include "views/sn_sview_roads.h"

namespace {

constexpr KtNat32 kOpenGLModule = 111, kOpenGLDriverModule = 116, kIirModule = 114;
constexpr KtNat32 kCapRealTime = 212;
constexpr KtNat32 kPartOpenGLInitialised = 0x1u;
// This bit goes into the view's flags when the start notice 506 is sent and comes out when the
// matching 507 is sent, so a start has at most one end and a repeated end call sends nothing.
constexpr KtNat32 kIntEndOwed = 0x1000u;
constexpr KtNat32 kSlotLightGeometry = 2, kSlotExtra = 4;

// The view's GL device, made by the OpenGL driver.
_KtOGLDrvGLDevice *device_of(const KtSessionViewData *v) { return static_cast<_KtOGLDrvGLDevice *>(v->rt_context); }

// OpenGL renderer controls the session views steer.
constexpr KtNat32 kGlSuppressSwap = 0x6F000Du, kGlClearMask = 0x6F000Eu, kGlDrawStyle = 0x6F0002u,
                  kGlSoftwareLighting = 0x6F0013u, kGlOutline = 0x6F0016u, kGlOverrideColour = 0x6F0017u,
                  kGlCopyPrimitives = 0x6F0012u, kGlSpareB = 0x6F0019u, kGlViewportX = 0x6F0400u,
                  kGlViewportY = 0x6F0401u, kGlBackgroundColour = 0x6F000Au, kGlShadowDepths = 0x6F001Cu;
// OpenGL driver controls: its mode and whether it draws into images.
constexpr KtNat32 kGlDriverMode = 0x740001u, kGlDriverImages = 0x740003u;
constexpr KtNat32 kCallbackShadowMapCreate = 0x6F0020u;
constexpr KtNat32 kCallbackRenderStyleExecute = 0x8C0400u;
constexpr KtInt32 kTargetWindow = 1, kTargetImage = 2;

// One set of call pointers serves all views. A null pointer means the call is not available, which
// is why the functions below test a slot before using it, and why emptying the set is enough to
// switch the OpenGL path off.
KtSnSviewRoads g_roads{};

// The signature comes from the type of the slot, and the cast hides a mismatch from the compiler.
// An id paired with the wrong slot still builds and goes wrong only when the slot is called.
template <typename F> void bind(F &slot, KtNat32 id) { slot = reinterpret_cast<F>(KiCallBackGet(id)); }

bool module_up(KtNat32 number) { return KiModuleIsInitialised(number, 0) == 0; }

// A view without a current method has no capabilities, so callers need no null test of their own.
bool has(const KtSessionViewData *v, KtNat32 capability) {
  return v->current_method && ks_sn_render_method_has_capability(v->current_method, capability);
}

_KtEntity *session_of(const KtSessionViewData *v) { return v->session ? v->session->entity : nullptr; }

_KtDriver *driver_of(const KtSessionViewData *v) { return static_cast<_KtDriver *>(v->driver); }

KtStatus set_control(KtNat32 id, _data value) { return KiControlSet(id, &value); }

_data gl_word(KtType type, KtNat32 value) { return ki::data_word(type, value); }

// A control that cannot be read counts as false, the same as one that is off.
bool read_bool_control(KtNat32 id) {
  _data d = ki::data_none();
  return KiControlGet(id, &d) == 0 && d.value.boolean;
}

// Reports the failure and hands back the error status, so that a caller can leave with a single
// return.
KtStatus refused(KtSessionViewData *v) {
  ks_sn_session_output_message(session_of(v), "Session view update failed: \"%s\"\n", "Execute -> OpenGL");
  return kSnBad;
}

// Without a current-making call the renderer is tried with an empty frame.
KtStatus try_frame() {
  const KtSnOpenGLCalls &gl = g_roads.gl;
  if (!gl.frame_begin) return kSnBad;
  // Swapping is suppressed for the trial, so the empty frame does not replace the picture on show.
  // The override ends with the function, on the failing path too.
  ki::ControlOverride swap(kGlSuppressSwap, ki::data_bool(1));
  const KtStatus s = gl.frame_begin();
  if (KI_FAILED(s)) return s;
  if (gl.frame_end) gl.frame_end();
  return 0;
}

// The style's boolean argument, or false when it has none.
bool style_bool(_KtShader *style, const char *name, bool *value) {
  // On a false result the caller's variable is left untouched, so callers give it a starting value
  // and test the return value before the variable itself.
  _data d = ki::data_none();
  if (!style || KiShaderGetArg(style, name, &d) != 0) return false;
  *value = d.value.boolean != 0;
  return true;
}

// The call-back is looked up on each run and not kept in the shared set, so a module that comes or
// goes between two renders is noticed at once.
KtStatus run_style(KtSessionViewData *v, _KtShader *style) {
  using StyleExecute = KtStatus (*)(_KtShader *);
  if (auto execute = ki::callback<StyleExecute>(kCallbackRenderStyleExecute)) return execute(style);
  // Without the interfaces module the method's own process draws.
  return v->current_method && v->current_method->execute ? KiExecute(v->current_method->execute) : kSnBad;
}

// The view's border around an offset image, drawn by an empty frame over the whole
// device in the view's fill colour; the main pass then draws inside it.
KtStatus draw_border(KtSessionViewData *v) {
  const KtSnOpenGLCalls &gl = g_roads.gl;
  // A device size that is zero falls back to the view's own size, separately for width and height.
  const KtNat32 w = v->dev_width ? v->dev_width : v->width, h = v->dev_height ? v->dev_height : v->height;
  set_control(kGlSuppressSwap, ki::data_bool(1));
  set_control(kGlClearMask, gl_word(KI_TYPE_BITFIELD, 1));
  _data colour = ki::data_none();
  colour.type = KI_TYPE_COLOUR;
  colour.value.colour = v->fill_colour;
  // The fill colour holds until this function returns. The main pass, which runs afterwards, sees
  // the former background colour again.
  ki::ControlOverride fill(kGlBackgroundColour, colour);
  KtStatus s = 0;
  {
    // The global background is taken away for the empty frame, as it would otherwise be open to
    // use in place of the plain fill colour. Both ways out of this block put it back.
    _KtShader *background = KiBackgroundGet();
    KiBackgroundSet(nullptr);
    // The resolution is changed on a copy, so the view itself keeps its size for the main pass.
    // The copy belongs to this block and is destroyed once the frame has ended.
    KtView copy = KiViewCopy(static_cast<KtView>(v->view));
    if (!copy) {
      KiBackgroundSet(background);
      return kSnNoMemory;
    }
    KiViewSetResolution(copy, w, h, 1.0);
    s = gl.frame_begin ? gl.frame_begin() : kSnBad;
    if (!KI_FAILED(s)) {
      if (gl.view_set) gl.view_set(copy);
      if (gl.background_set) gl.background_set(nullptr);
      if (gl.frame_end) s |= gl.frame_end();
    }
    KiViewDestroy(copy);
    KiBackgroundSet(background);
  }
  // The vertical offset is counted from the other edge: with a device height of 600, a render
  // height of 400 and an offset of 50, the viewport starts at 600 - 400 - 50 = 150. The casts to
  // signed come first because an image taller than the device gives a negative start, which
  // unsigned arithmetic would wrap. The caller's overrides of both controls undo these settings.
  set_control(kGlViewportX, ki::data_int32(v->render_x_offset));
  set_control(kGlViewportY, ki::data_int32(static_cast<KtInt32>(h) - static_cast<KtInt32>(v->render_height) -
                                           v->render_y_offset));
  return s;
}

// Changed primitives are passed on to the OpenGL renderer while it is bound, unless
// another listener holds the session manager's hook.
void take_invalidations(bool on) {
  // Setting a null hook is the way to learn which one is installed, so each path below must decide
  // what goes back. When switching on, a hook already there is kept and ours fills an empty place.
  // When switching off, ours stays removed and a foreign one is restored.
  const KtSnPrimInvalidateHook before = ks_sn_primitive_set_invalidate_hook(nullptr);
  if (on)
    ks_sn_primitive_set_invalidate_hook(before ? before : sn_sview_liopengl_primitive_invalidate);
  else if (before != sn_sview_liopengl_primitive_invalidate)
    ks_sn_primitive_set_invalidate_hook(before);
}

}  // namespace

/* ---- the call-back sets ------------------------------------------------------------------------------------- */

KtSnSviewRoads *sn_sview_roads(void) { return &g_roads; }

// Brings the call sets in line with the modules that are up now, and can be run repeatedly. A set
// whose first call is already bound is left alone, and a set whose module is down is emptied, so
// the next run with the module up binds it afresh.
void sn_sview_roads_bind(void) {
  KtSnOpenGLCalls &gl = g_roads.gl;
  if (module_up(kOpenGLModule) && module_up(kOpenGLDriverModule)) {
    // The set-up code may null device_set_current on purpose. This test keeps a later update from
    // binding it again while the module stays up.
    if (!gl.initialise) {
      bind(gl.initialise, 0x6F0001u);
      bind(gl.terminate, 0x6F0002u);
      bind(gl.render, 0x6F0003u);
      bind(gl.view_set, 0x6F0006u);
      bind(gl.background_set, 0x6F0007u);
      bind(gl.light_list_set, 0x6F0008u);
      bind(gl.list_invalidate, 0x6F000Au);
      bind(gl.primitive_invalidate, 0x6F000Du);
      bind(gl.shader_invalidate, 0x6F000Eu);
      bind(gl.shadow_map_valid, 0x6F0023u);
      bind(gl.tone_list_set, 0x6F0011u);
      bind(gl.polygon_offset_enable, 0x6F0013u);
      bind(gl.polygon_offset_disable, 0x6F0014u);
      bind(gl.set_annotation, 0x6F0028u);
      bind(gl.remove_annotation, 0x6F0029u);
      bind(gl.device_create, 0x740010u);
      bind(gl.device_destroy, 0x740011u);
      bind(gl.device_set_arg, 0x740012u);
      bind(gl.device_initialise, 0x740014u);
      bind(gl.device_terminate, 0x740015u);
      bind(gl.device_set_current, 0x740017u);
    }
    take_invalidations(gl.primitive_invalidate != nullptr);
    // These frame, list and pass calls are looked up again on every run, unlike the group above.
    if (gl.initialise) {
      bind(gl.frame_begin, 0x6F0004u);
      bind(gl.frame_end, 0x6F0005u);
      bind(gl.list_render, 0x6F0009u);
      bind(gl.pass_count, 0x6F001Du);
      bind(gl.pass_begin, 0x6F001Eu);
      bind(gl.pass_end, 0x6F001Fu);
    }
  } else {
    take_invalidations(false);
    gl = KtSnOpenGLCalls{};
    // With the flag cleared, the next set-up initialises the renderer again once its module is
    // back.
    g_roads.part_flags &= ~kPartOpenGLInitialised;
  }
  KtSnIirCalls &iir = g_roads.iir;
  if (module_up(kIirModule)) {
    if (!iir.create) {
      bind(iir.create, 0x720002u);
      bind(iir.destroy, 0x720003u);
      bind(iir.set_control, 0x720004u);
      bind(iir.get_control, 0x720005u);
      bind(iir.set, 0x720007u);
      bind(iir.get, 0x720008u);
    }
  } else {
    iir = KtSnIirCalls{};
    // The cache went with its module, so no view may still be named as its holder.
    g_roads.view_with_cache = nullptr;
  }
}

void sn_sview_roads_clear(void) {
  // The hook has to go before the set is emptied, so that the session manager does not keep
  // calling into a part that has been cleared.
  take_invalidations(false);
  g_roads = KtSnSviewRoads{};
}

/* ---- the part's life ------------------------------------------------------------------------------------------ */

namespace {
// Guards the life of the part: initialise fails while it is true, and update, purge and terminate
// fail while it is false.
bool g_sview_up = false;
}  // namespace

KtStatus ks_sn_sview_initialise(void) {
  if (g_sview_up) return kSnBad;
  sn_sview_roads_clear();
  g_sview_up = true;
  return 0;
}

// Has to run after a renderer module is started or stopped, since the call sets change only
// through this binding.
KtStatus ks_sn_sview_update(void) {
  if (!g_sview_up) return kSnBad;
  sn_sview_roads_bind();
  return 0;
}

// There is nothing to free here, so the result just tells whether the part is up.
KtStatus ks_sn_sview_purge(void) { return g_sview_up ? 0 : kSnBad; }

KtStatus ks_sn_sview_terminate(void) {
  if (!g_sview_up) return kSnBad;
  sn_sview_roads_clear();
  g_sview_up = false;
  return 0;
}

// Ends the context if it is held and then destroys it, in that order. If the OpenGL set has been
// emptied, no call is made and just the handle and flag are reset. A view without a context passes
// through unharmed, so a second call does nothing more.
void sn_sview_roads_drop_context(KtSessionViewData *v) {
  const KtSnOpenGLCalls &gl = g_roads.gl;
  if (v->rt_context) {
    if ((v->view_int_flags & kSnViewRtContext) && gl.device_terminate) gl.device_terminate(device_of(v));
    if (gl.device_destroy) gl.device_destroy(device_of(v));
  }
  v->rt_context = nullptr;
  v->view_int_flags &= ~kSnViewRtContext;
}

KtStatus sn_sview_roads_release_cache(KtSessionViewData *v) {
  KtStatus s = 0;
  const KtSnIirCalls &iir = g_roads.iir;
  // Without the module its objects are gone with it: only the handle is forgotten.
  if (v->iir_cache && iir.destroy) {
    // A cache that is still the current one is unset first, or the module would be left pointing
    // at a destroyed object.
    if (iir.get && iir.set && iir.get() == v->iir_cache) iir.set(nullptr);
    s = iir.destroy(v->iir_cache);
  }
  v->iir_cache = nullptr;
  if (g_roads.view_with_cache == v) g_roads.view_with_cache = nullptr;
  return s;
}

// Accepts null and views that own neither context nor cache. The status of the cache release is
// dropped, since the handles are cleared either way.
void sn_sview_roads_forget_view(KtSessionViewData *v) {
  if (!v) return;
  sn_sview_roads_drop_context(v);
  sn_sview_roads_release_cache(v);
}

/* ---- the context -------------------------------------------------------------------------------------------- */

KtBoolean sn_sview_opengl_can_render_to_image(void) { return read_bool_control(kGlDriverImages) ? 1 : 0; }

// Needs a context and a bound current-making call, and fails without either. The held flag tells
// whether the device has been initialised: it is set once the context has become current, so later
// calls skip the initialisation.
KtStatus sn_sview_opengl_set_current(KtSessionViewData *v) {
  KtSnOpenGLCalls &gl = g_roads.gl;
  if (!v->rt_context || !gl.device_set_current) return kSnBad;
  // A context not held yet is made on its target first.
  if (!(v->view_int_flags & kSnViewRtContext) && gl.device_initialise) {
    if (const KtStatus s = gl.device_initialise(device_of(v)); KI_FAILED(s)) return s;
  }
  const KtStatus s = gl.device_set_current(device_of(v));
  if (s == 0) {
    v->view_int_flags |= kSnViewRtContext;
    return 0;
  }
  // A context that was held but can no longer be made current is ended and its flag dropped, so
  // the next attempt initialises it again.
  if (v->view_int_flags & kSnViewRtContext) {
    if (gl.device_terminate) gl.device_terminate(device_of(v));
    v->view_int_flags &= ~kSnViewRtContext;
  }
  return s;
}

// Prepares the view's context and target ahead of the render. With no renderer bound it returns 0
// and does nothing; the refusal then comes from the execute function, which tests the same
// pointer.
KtStatus sn_sview_opengl_setup(KtSessionViewData *v) {
  KtSnOpenGLCalls &gl = g_roads.gl;
  if (!gl.initialise) return 0;
  if (!(g_roads.part_flags & kPartOpenGLInitialised)) {
    _data mode = ki::data_none();
    // In a driver mode other than 1 the current-making call is taken out of the shared set, which
    // affects all views. From then on, set-up skips making the context current and the execute
    // function checks the renderer with a trial frame.
    if (KiControlGet(kGlDriverMode, &mode) == 0 && mode.value.nat32 != 1) gl.device_set_current = nullptr;
    // The notification path learns from the state word that the renderer is up.
    if (gl.initialise() == 0)
      if (KtSnModule *m = ks_sn_module()) m->state_word |= kSnStateOpenGL;
    g_roads.part_flags |= kPartOpenGLInitialised;
  }
  // A context made by an earlier set-up is used again; only its target is set anew below.
  if (!v->rt_context) {
    v->rt_context = gl.device_create ? gl.device_create() : nullptr;
    if (!v->rt_context) return kSnNoMemory;
  }
  const bool real_time = has(v, kCapRealTime);
  auto set_arg = [&](KtInt32 kind, void *target) {
    _data d = ki::data_ptr(target);
    return gl.device_set_arg ? gl.device_set_arg(device_of(v), kind, &d) : kSnBad;
  };
  // Chooses the target. A window driver's device is drawn to directly. A file or control driver
  // gets an image of the view's own if the OpenGL driver can draw into images, other drivers then
  // have their device used as the image, and without image support a window is created.
  if (v->view_int_flags & kSnViewWindowDriver) {
    if (v->device) {
      const KtStatus s = set_arg(kTargetWindow, v->device);
      if (KI_FAILED(s)) return s;
    }
  } else if (real_time) {
    const bool images = sn_sview_opengl_can_render_to_image();
    if ((v->view_int_flags & (kSnViewFileDriver | kSnViewControlDriver)) && images) {
      // The frame is read back into the view's image and copied to the driver at the end.
      v->view_int_flags |= kSnViewRenderToImage;
      // The image of the previous render is released before a new one replaces it. If creation
      // fails, the handle is null and not a stale pointer.
      if (v->image) KiImageDestroy(static_cast<KtImage *>(v->image));
      v->image = KiImageCreate();
      if (!v->image) return kSnNoMemory;
      const KtStatus s = set_arg(kTargetImage, v->image);
      if (KI_FAILED(s)) return s;
    } else if (images) {
      const KtStatus s = set_arg(kTargetImage, v->device);
      if (KI_FAILED(s)) return s;
    } else {
      // A window of the session manager's own stands in for the target.
      void *window_driver = ks_sn_driver_lookup(1);
      // The width and height travel as integers inside pointer arguments; they are not addresses
      // and must not be followed.
      void *device = window_driver ? ks_sn_session_create_device(
                                         v->session, v->entity, window_driver,
                                         reinterpret_cast<void *>(uintptr_t{v->render_width}),
                                         reinterpret_cast<void *>(uintptr_t{v->render_height}))
                                   : nullptr;
      if (!device) return kSnBad;
      _data d = ki::data_ptr(device);
      KtStatus s = KiDriverSetControl(static_cast<_KtDriver *>(window_driver), 0x1A0012u, &d);
      if (!KI_FAILED(s)) s = set_arg(kTargetWindow, device);
      if (KI_FAILED(s)) {
        // The device was created a few lines above and nothing has taken it as target, so the
        // failing path must destroy it.
        ks_sn_session_destroy_device(v->session, v->entity, window_driver, device);
        return s;
      }
    }
  }
  // Cleared on each set-up, so shadow map creation is off unless the test below turns it on for
  // this context.
  g_roads.shadow_map = nullptr;
  if (real_time) {
    if (gl.device_set_current) {
      const KtStatus s = sn_sview_opengl_set_current(v);
      if (KI_FAILED(s)) return s;
    }
    if (auto create = ki::callback<KtSnShadowMapCreate>(kCallbackShadowMapCreate)) {
      ki::ControlOverride swap(kGlSuppressSwap, ki::data_bool(1));
      // The depth control is read after a frame has begun successfully, and the call-back is kept
      // if it is true. The pointer also decides whether primitives are drawn in several passes.
      if (gl.frame_begin && gl.frame_begin() == 0 && read_bool_control(kGlShadowDepths)) g_roads.shadow_map = create;
      if (gl.frame_end) gl.frame_end();
    }
  }
  return 0;
}

/* ---- the render --------------------------------------------------------------------------------------------- */

KtStatus sn_sview_opengl_render_primitives(_pref *list, bool multi_pass) {
  const KtSnOpenGLCalls &gl = g_roads.gl;
  if (!gl.list_render) return kSnBad;
  if (!multi_pass || !g_roads.shadow_map || !gl.pass_count) return gl.list_render(list);
  KtStatus s = 0;
  const KtNat32 n = gl.pass_count();
  for (KtNat32 i = 0; i < n; ++i) {
    if (gl.pass_begin) s |= gl.pass_begin(i);
    // Statuses are combined with OR, so an error in one pass survives later successes. The
    // combined value need not equal the code of a single call.
    s |= gl.list_render(list);
    if (gl.pass_end) s |= gl.pass_end(i);
  }
  return s;
}

KtStatus sn_sview_opengl_render_style_execute(KtSessionViewData *v, _KtShader *style) {
  bool lighting = false;
  // A solution past its meshing (phase 1 and on) holds the light.
  const bool radiosity = (v->radiosity.radio_flags & KI_SESSION_VIEW_RADIOSITY_ENABLED) && v->radiosity.data &&
                         v->radiosity.data->phase > 0 && style_bool(style, "lighting", &lighting) && lighting;
  if (!radiosity) return run_style(v, style);
  // The radiosity solution carries the light: the renderer's own lighting is off.
  _data off = ki::data_bool(0), on = ki::data_bool(1);
  // This point is reached only if the argument was read as true, so setting it back to true
  // afterwards restores the style exactly.
  KiShaderSetArg(style, "lighting", &off);
  const KtStatus s = run_style(v, style);
  KiShaderSetArg(style, "lighting", &on);
  return s;
}

// Draws one layer of the picture. With style_pass, mode 1 and a style present, the render method's
// style does the drawing; otherwise a frame is built here from the list. The last flag must be
// true for the final layer alone, because it lets the buffers swap and show the finished picture.
KtStatus sn_sview_opengl_render(KtSessionViewData *v, _pref *list, KtNat32 mode, KtInt32 offset, bool style_pass,
                                bool last) {
  const KtSnOpenGLCalls &gl = g_roads.gl;
  set_control(kGlSuppressSwap, ki::data_bool(last ? 0 : 1));
  // A style pass clears before it draws, while an overlay uses a mask of 0 and so keeps what is
  // already there.
  set_control(kGlClearMask, gl_word(KI_TYPE_BITFIELD, style_pass ? 3 : 0));
  _KtShader *style = v->current_method ? v->current_method->interface : nullptr;
  if (style_pass && mode == 1 && style) {
    // A driver whose pictures are gamma-encoded takes the square of its gamma for the while.
    _data gamma = ki::data_none();
    _KtDriver *driver = driver_of(v);
    _data capabilities = ki::data_none();
    const bool squared = driver && KiDriverGetControl(driver, KI_CONTROL_DRIVER_CAPABILITY, &capabilities) == 0 &&
                         (capabilities.value.bits & 0x4000u) && KiDriverGetControl(driver, 0x1A0007u, &gamma) == 0;
    if (squared) {
      // A gamma of 2.2 becomes 4.84 during the style's run. The value read first is kept in its
      // own variable and written back afterwards.
      _data square = gamma;
      square.value.flt = gamma.value.flt * gamma.value.flt;
      KiDriverSetControl(driver, 0x1A0007u, &square);
    }
    bool guaranteed = false;
    const bool unguard = style_bool(style, "guarantee frame rate", &guaranteed) && guaranteed;
    _data off = ki::data_bool(0), on = ki::data_bool(1);
    // Changed only if the argument exists and is true, so that setting it to true after the run
    // gives the style back as it was.
    if (unguard) KiShaderSetArg(style, "guarantee frame rate", &off);
    const KtStatus s = sn_sview_opengl_render_style_execute(v, style);
    if (unguard) KiShaderSetArg(style, "guarantee frame rate", &on);
    if (squared) KiDriverSetControl(driver, 0x1A0007u, &gamma);
    return s;
  }
  // Both overrides last until the function returns, so a frame that fails to begin also leaves the
  // controls as they were.
  ki::ControlOverride draw_style(kGlDrawStyle, gl_word(KI_TYPE_ENUM, mode));
  ki::ControlOverride lighting(kGlSoftwareLighting, gl_word(KI_TYPE_ENUM, 1));
  KtStatus s = gl.frame_begin ? gl.frame_begin() : kSnBad;
  if (KI_FAILED(s)) return s;
  if (gl.view_set) s |= gl.view_set(nullptr);
  if (gl.background_set) s |= gl.background_set(nullptr);
  if (gl.light_list_set) s |= gl.light_list_set(nullptr);
  if (gl.tone_list_set) s |= gl.tone_list_set(KiToneListGet());
  if (offset) {
    // The second argument is 1 for an offset of 3 and 0 for other values. The same offset is
    // passed to the disabling call, so the two must stay paired around the drawing.
    if (gl.polygon_offset_enable) s |= gl.polygon_offset_enable(offset, offset == 3 ? 1 : 0);
    s |= sn_sview_opengl_render_primitives(list, mode == 1);
    if (gl.polygon_offset_disable) s |= gl.polygon_offset_disable(offset);
  } else {
    s |= sn_sview_opengl_render_primitives(list, mode == 1);
  }
  if (gl.frame_end) s |= gl.frame_end();
  return s;
}

// Called by the renderer with the view that was registered as its data. It sends the end notice if
// one is owed and then clears the bit, so further calls have no effect.
KtStatus sn_sview_opengl_user_annotation(void *data) {
  auto *v = static_cast<KtSessionViewData *>(data);
  if (v && (v->view_int_flags & kIntEndOwed)) {
    sn::notify(session_of(v), 1, 507, nullptr, v->entity, v->driver, v->device, KtStatus{0});
    v->view_int_flags &= ~kIntEndOwed;
  }
  return 0;
}

KtStatus sn_sview_liopengl_primitive_invalidate(KtPrim *prim, KtBitfield flags) {
  struct Bit {
    KtBitfield from, to;
  };
  // Each pair translates a session manager bit into a renderer bit. Flags of 0x3 match the first
  // and third pairs and give 0x80 | 0x8 = 0x88. Bits without a pair are dropped, and if nothing is
  // left the renderer is not called.
  constexpr Bit kMap[] = {{0x1u, 0x80u}, {0x1000000u, 0x2u}, {0x2u, 0x8u}, {0x8u, 0x1u}, {0x4u, 0x4u}};
  KtBitfield mapped = 0;
  for (const Bit &b : kMap)
    if (flags & b.from) mapped |= b.to;
  const KtSnOpenGLCalls &gl = g_roads.gl;
  if (!mapped || !gl.primitive_invalidate) return 0;
  return gl.primitive_invalidate(prim, mapped);
}

// Checks the renderer, draws the main picture and then up to three overlays on top. The refusals
// come before the lists are taken out and the driver is changed, so they have nothing to undo.
// After that point there is a single way out, which restores everything.
KtStatus ks_sn_session_view_execute_real_time(KtSessionViewData *v) {
  const KtSnOpenGLCalls &gl = g_roads.gl;
  if (!gl.initialise) return refused(v);
  if (gl.device_set_current) {
    if (KI_FAILED(sn_sview_opengl_set_current(v))) return refused(v);
  } else if (KI_FAILED(try_frame())) {
    return refused(v);
  }
  // The light geometry and the extra list are drawn over the picture, not in it.
  _pref *lights = ks_sn_plist_extract_list(&v->prim_list, kSlotLightGeometry);
  _pref *extra = ks_sn_plist_extract_list(&v->prim_list, kSlotExtra);
  if (lights || extra) sn_session_view_make_list_current(v);
  const bool selection = !(v->view_flags & KI_SESSION_VIEW_NO_SELECTION_HIGHLIGHT) && v->current_selection != nullptr;
  // Counts the overlays still to come, and each one is subtracted before it is drawn. With all
  // three present the count is 3 for the main pass, then 2, 1 and 0, so only the last layer swaps.
  // With none, the main pass swaps itself.
  KtNat32 overlays = (lights ? 1u : 0u) + (extra ? 1u : 0u) + (selection ? 1u : 0u);

  _KtDriver *driver = driver_of(v);
  sn_sview_interrupt_install(driver);
  _data clear = ki::data_none();
  // The old value is written back at the end only if it was read, so a failed read leaves the
  // driver's setting alone.
  const bool clear_read = driver && KiDriverGetControl(driver, KI_CONTROL_DRIVER_CLEAR, &clear) == 0;
  if (clear_read) {
    _data off = ki::data_bool(0);
    KiDriverSetControl(driver, KI_CONTROL_DRIVER_CLEAR, &off);
  }
  sn_sview_setup_backing_store(v, 0);

  KtStatus s = 0;
  {
    // Put back in reverse order when the scope ends.
    ki::ControlOverride swap(kGlSuppressSwap, ki::data_bool(0));
    ki::ControlOverride spare(kGlSpareB, ki::data_bool(0));
    ki::ControlOverride viewport_x(kGlViewportX, ki::data_int32(0));
    ki::ControlOverride viewport_y(kGlViewportY, ki::data_int32(0));
    // If an end is still owed from an earlier render, no second start is sent. The bit is set and
    // the start notice goes out only after the renderer has accepted the annotation call, as that
    // call delivers the end.
    if (!(v->view_int_flags & kIntEndOwed) && gl.set_annotation &&
        gl.set_annotation(sn_sview_opengl_user_annotation, v, 0) == 0) {
      v->view_int_flags |= kIntEndOwed;
      const KtRenderMethod *m = v->current_method;
      sn::notify(session_of(v), 1, 506, nullptr, v->entity, v->driver, v->device, m ? m->execute : 0u,
                 static_cast<void *>(m ? m->interface : nullptr));
    }
    if (v->view_flags & KI_SESSION_VIEW_ANNOTATE) set_control(kGlOutline, gl_word(KI_TYPE_ENUM, 0));
    // A border that cannot be drawn fails the render, whose picture then lacks it.
    const KtStatus border = (v->render_x_offset || v->render_y_offset) && (v->dev_width || v->dev_height)
                                ? draw_border(v)
                                : 0;

    s = sn_sview_opengl_render(v, nullptr, 1, 0, true, overlays == 0);
    if (KI_FAILED(border) && !KI_FAILED(s)) s = border;
    if (s == 0 && selection) {
      --overlays;
      _data colour = ki::data_none();
      colour.type = KI_TYPE_COLOUR;
      colour.value.colour = v->highlight_colour;
      ki::ControlOverride override_colour(kGlOverrideColour, colour);
      // The highlight colour and outline last for this block only, so the light geometry and extra
      // list are drawn without them.
      ki::ControlOverride outline(kGlOutline, gl_word(KI_TYPE_ENUM, 1));
      const KtNat32 mode = read_bool_control(kGlCopyPrimitives) ? 4 : 2;
      s = sn_sview_opengl_render(v, static_cast<_pref *>(v->current_selection), mode, 2, false, overlays == 0);
    }
    if (s == 0 && lights) {
      --overlays;
      s = sn_sview_opengl_render(v, lights, 2, 2, false, overlays == 0);
    }
    if (s == 0 && extra) {
      --overlays;
      // Drops what the renderer holds for the list under these flags before it is drawn again.
      if (gl.list_invalidate) gl.list_invalidate(extra, 0xEu);
      s = sn_sview_opengl_render(v, extra, 4, 0, false, overlays == 0);
    }
    // The registration holds a pointer to the view, so it is withdrawn before this function gives
    // up control.
    if (gl.set_annotation) gl.set_annotation(nullptr, nullptr, 0);
  }
  KtInt32 changed = 0;
  // The lists go back into their slots whether or not the render succeeded, and the view's list is
  // made current again after that, so it includes them.
  if (extra) ks_sn_plist_replace_list(&v->prim_list, kSlotExtra, extra, &changed);
  if (lights) ks_sn_plist_replace_list(&v->prim_list, kSlotLightGeometry, lights, &changed);
  if (lights || extra) sn_session_view_make_list_current(v);
  if (clear_read) KiDriverSetControl(driver, KI_CONTROL_DRIVER_CLEAR, &clear);
  sn_sview_interrupt_remove(driver);
  return s;
}
