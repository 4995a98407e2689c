/*
 * sn_session_view_update.cpp - the update of a session view on the caller's thread:
 * begin (updating view, busy, method, image size and offsets), the start and end
 * notifications around the main render, and the end that puts everything back.
 */
#include "kidriver.h"
#include "kigeom.h"
#include "kishader.h"
#include "sn_internal.h"
#include "sn_session_view.h"
#include "sn_session_view_update.h"

namespace {

constexpr KtBitfield kBusyUpdate = 0x1u;
constexpr KtNat32 kSnViewEndOwed = 0x1000u, kSnViewNeverInterrupted = 0x100u;

// The view whose update is in hand. One update at a time: the session manager's
// function guard serialises the callers.
struct UpdateState {
  KtSessionViewData *view;
  _KtEntity *entity;
  _KtEntity *session;
  _KtDriver *saved_driver;  // the current driver before the update
};
UpdateState g_update{};

constexpr KtNat32 kControlOutputFormat = 0xC000Fu, kControlFloatOutput = 0x50008u;
constexpr KtNat32 kCallbackGeometry = 0x204C4u;
constexpr KtNat32 kDriverSizes = 0x1000u, kDriverOffsets = 0x2000u, kDriverFloat = 0x400u;

// The module-wide rendering state an update changes and puts back.
struct SavedState {
  _pref *prim_list;
  KtShaderReference light_list;
  KtLightGroupReference light_groups;
  _KtShader *background, *foreground;
  KtNat32 output_format;
  KtBoolean float_output;
  KtFunc geometry_callback;

  static SavedState take() {
    SavedState s{KiPrimitiveListGet(), KiLightListGet(), KiLightGroupListGet(), KiBackgroundGet(), KiForegroundGet(),
                 0xC0001u, 1, KiCallBackGet(kCallbackGeometry)};
    _data d = ki::data_none();
    if (KiControlGet(kControlOutputFormat, &d) == 0) s.output_format = d.value.enumeration;
    d = ki::data_none();
    if (KiControlGet(kControlFloatOutput, &d) == 0) s.float_output = d.value.boolean;
    return s;
  }
  void put_back() const {
    KiPrimitiveListSet(prim_list);
    KiLightListSet(light_list);
    KiLightGroupListSet(light_groups);
    KiBackgroundSet(background);
    KiForegroundSet(foreground);
    _data d = ki::data_none();
    d.type = KI_TYPE_ENUM;
    d.value.enumeration = output_format;
    KiControlSet(kControlOutputFormat, &d);
    d = ki::data_bool(float_output);
    KiControlSet(kControlFloatOutput, &d);
    if (KiCallBackGet(kCallbackGeometry) != geometry_callback && geometry_callback)
      KiCallBackSet(kCallbackGeometry, geometry_callback);
  }
};
SavedState g_saved{};

_KtEntity *session_entity(const KtSessionViewData *v) { return v->session ? v->session->entity : nullptr; }

// The restoring half: the failure text, if any, to the session's output; the view
// is no longer the updating one.
KtStatus end_update(const char *message) {
  KtSessionViewData *v = g_update.view;
  if (message) ks_sn_session_output_message(g_update.session, "Session view update failed: \"%s\"\n", message);
  _KtDriver *driver = g_update.saved_driver;
  if (v) g_saved.put_back();
  g_update = UpdateState{};
  if (KiDriverGet() != driver) KiDriverSet(driver);
  if (v) v->busy &= ~kBusyUpdate;
  // An interruption ends with the update it stopped, so the next update runs.
  if (ks_sn_module()) ks_sn_module()->notify.interrupted.store(0, std::memory_order_release);
  return 0;
}

KtStatus fail(const char *message, KtStatus status) {
  end_update(message);
  return status;
}

bool driver_has(const KtSessionViewData *v, KtNat32 bits) {
  _data d = ki::data_none();
  return v->driver && KiDriverGetControl(static_cast<_KtDriver *>(v->driver), KI_CONTROL_DRIVER_CAPABILITY, &d) == 0 &&
         (d.value.bits & bits) == bits;
}

KtNat32 driver_nat(const KtSessionViewData *v, KtNat32 id, KtNat32 otherwise) {
  _data d = ki::data_none();
  return KiDriverGetControl(static_cast<_KtDriver *>(v->driver), id, &d) == 0 ? d.value.nat32 : otherwise;
}

void set_driver_nat(KtNat32 id, KtNat32 value) {
  _data d = ki::data_nat32(value);
  KiDriverSetControl(nullptr, id, &d);
}

// Image size: the view's size, else the driver's where it has size controls, else
// the device size; the render size is the image size with the requested offsets or,
// centring without offsets, half the surplus of the device over the image.
KtStatus fix_size(KtSessionViewData *v) {
  KtNat32 width = v->width, height = v->height;
  if ((!width || !height) && driver_has(v, kDriverSizes)) {
    width = driver_nat(v, KI_CONTROL_DRIVER_WIDTH, width);
    height = driver_nat(v, KI_CONTROL_DRIVER_HEIGHT, height);
  }
  if (!width) width = v->dev_width;
  if (!height) height = v->dev_height;
  if (!width || !height) return kSnBad;
  const KtNat32 box_w = v->dev_width ? v->dev_width : width;
  const KtNat32 box_h = v->dev_height ? v->dev_height : height;
  v->render_width = width;
  v->render_height = height;
  v->render_x_offset = static_cast<KtInt32>(v->x_offset);
  v->render_y_offset = static_cast<KtInt32>(v->y_offset);
  if (!v->x_offset && !v->y_offset && (v->view_flags & KI_SESSION_VIEW_CENTRE_IMAGE)) {
    v->render_x_offset = box_w > width ? static_cast<KtInt32>((box_w - width) / 2) : 0;
    v->render_y_offset = box_h > height ? static_cast<KtInt32>((box_h - height) / 2) : 0;
  }
  return 0;
}

// The current driver learns the render size and offsets, and the renderer's output
// format follows what the driver takes.
void tell_driver(const KtSessionViewData *v) {
  if (driver_has(v, kDriverSizes)) {
    set_driver_nat(KI_CONTROL_DRIVER_WIDTH, v->render_width);
    set_driver_nat(KI_CONTROL_DRIVER_HEIGHT, v->render_height);
  }
  if (driver_has(v, kDriverOffsets)) {
    set_driver_nat(KI_CONTROL_DRIVER_XOFFSET, static_cast<KtNat32>(v->render_x_offset));
    set_driver_nat(KI_CONTROL_DRIVER_YOFFSET, static_cast<KtNat32>(v->render_y_offset));
  }
  _data format = ki::data_none();
  if (driver_has(v, kDriverFloat) && KiControlGet(kControlOutputFormat, &format) == 0) {
    KtBoolean float_output = 0;
    if (format.value.enumeration == 0xC0001u) {
      format.value.enumeration = 0xC0002u;
      KiControlSet(kControlOutputFormat, &format);
    } else {
      float_output = format.value.enumeration == 0xC0003u || format.value.enumeration == 0xC0004u;
    }
    _data f = ki::data_bool(float_output);
    KiControlSet(kControlFloatOutput, &f);
  }
}

}  // namespace

KtSessionViewData *sn_session_view_updating(void) { return g_update.view; }

// The fast path reads the flags and the interrupted word and takes no lock; only
// when neither says anything is the application asked.
KtStatus sn_session_view_check_interrupt(const KtSessionViewData *v) {
  if (!v || (v->view_int_flags & kSnViewNeverInterrupted)) return 0;
  KtSnModule *module = ks_sn_module();
  if (!module) return 0;
  if (module->notify.interrupted.load(std::memory_order_acquire)) return kSnViewInterrupted;
  const KtRenderMethod *m = v->current_method;
  const KtInt32 answer = sn::notify(session_entity(v), KI_NOTIFY_INTERRUPT, 501, nullptr, v->entity,
                                    m ? m->execute : 0u, static_cast<void *>(m ? m->interface : nullptr));
  if (answer != KI_ANSWER_STOP) return 0;
  module->notify.interrupted.store(1, std::memory_order_release);
  return kSnViewInterrupted;
}

KtStatus ks_sn_session_view_begin_update(KtSessionViewData *v, KtNat32 flags) {
  if (!v || !v->session || !v->entity) return kSnBad;
  if (g_update.view) return kSnBad;  // an update is already in hand
  v->busy |= kBusyUpdate;
  g_update = UpdateState{v, v->entity, session_entity(v), KiDriverGet()};
  g_saved = SavedState::take();
  if (!v->current_method && v->last_method.interface) v->current_method = &v->last_method;
  if (!(flags & 0x40000000u)) {
    if (!v->current_method) return fail("No update method", kSnBad);
    if (const KtStatus s = sn_session_view_check_interrupt(v)) return fail("Interrupted", s);
  }
  if (flags & 0x80000000u) {
    // The session's save action with 0 saves nothing.
    (void)KiEntityAction(g_update.session, 0xC08001u, KtEntityWord{0});
  }
  if (KI_FAILED(fix_size(v))) return fail("Init view error", kSnBad);
  if (v->driver) {
    const KtStatus s = KiDriverSet(static_cast<_KtDriver *>(v->driver));
    if (KI_FAILED(s)) return fail("Init driver error", s);
    tell_driver(v);
  }
  // The view's own lights and backdrop are the ones the render sees.
  if (v->prim_list.list) KiPrimitiveListSet(static_cast<_pref *>(v->prim_list.list));
  if (v->light_list) KiLightListSet(static_cast<KtShaderReference>(v->light_list));
  if (v->light_group_list) KiLightGroupListSet(static_cast<KtLightGroupReference>(v->light_group_list));
  if (v->background) KiBackgroundSet(static_cast<_KtShader *>(v->background));
  if (v->foreground) KiForegroundSet(static_cast<_KtShader *>(v->foreground));
  return 0;
}

KtStatus ks_sn_session_view_end_update(KtSessionViewData *v) {
  if (!g_update.view || (v && g_update.view != v)) return kSnBad;
  return end_update(nullptr);
}

KtStatus ks_sn_session_view_update(KtSessionViewData *v, KtNat32 flags) {
  if (!v) return kSnBad;
  const KtInt32 kind = static_cast<KtInt32>(flags & 0x19u);
  if (kind) v->last_update_kind = kind;
  // The method the flags choose is the one this update renders with.
  v->current_method = sn_session_view_get_update_method(v, flags);
  if (const KtStatus s = ks_sn_session_view_begin_update(v, flags)) return s;
  if (flags & 0x40000000u) return 0;  // geometry and scene only: the caller ends it
  _KtEntity *session = g_update.session;
  KtRenderMethod *m = v->current_method;
  v->view_int_flags |= kSnViewEndOwed;
  sn::notify(session, 1, 506, nullptr, v->entity, v->driver, v->device, m->execute, static_cast<void *>(m->interface));
  const KtStatus result = sn_session_view_execute(v);
  sn::notify(session, 1, 507, nullptr, v->entity, v->driver, v->device, result);
  v->view_int_flags &= ~kSnViewEndOwed;
  ks_sn_session_view_end_update(v);
  return result;
}
