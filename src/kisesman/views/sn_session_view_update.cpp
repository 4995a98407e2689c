/*
 * sn_session_view_update.cpp - the update of a session view on the caller's thread:
 * begin (the saved module-wide state, the progress stream, the method, image size
 * and aspect, driver, geometry and scene, the sub-image to re-render, lights and
 * backdrop), the render between the start and end notifications, and the end that
 * puts everything back.
 */
#include <algorithm>
#include <cmath>

#include "ki_environment.h"
#include "ki_pipeline.h"
#include "kidriver.h"
#include "kigeom.h"
#include "kishader.h"
#include "ki_shader_calls.h"
#include "kiview.h"
#include "entities/sn_tree.h"
#include "scene/sn_primitive.h"
#include "services/sn_progress.h"
#include "views/sn_session_view.h"
#include "views/sn_mouse.h"
#include "views/sn_phases.h"
#include "views/sn_session_view_update.h"
#include "views/sn_sview_roads.h"

namespace {

constexpr KtBitfield kBusyUpdate = 0x1u, kBusyRepaint = 0x2u, kBusyProgress = 0x40000u, kBusyToneSetUp = 0x20000u;
constexpr KtNat32 kSnViewEndOwed = 0x1000u, kSnViewNeverInterrupted = 0x100u;
constexpr KtNat32 kProgressUpdate = 0x170200u, kMessageUpdate = 620u;
constexpr KtNat32 kFlagsGeometryOnly = 0x40000000u, kFlagsNoProgress = 0x60000000u, kFlagsSave = 0x80000000u;
constexpr KtNat32 kConfigFit = 0x1708001u;
constexpr KtNat32 kCapRealTime = 212, kCapQtvr = 219, kCapNoImageCopy = 216;
constexpr KtNat32 kVarPosition = 0x8048u, kVarTarget = 0x8049u, kVarPointCount = 0x53u, kVarPoint = 0x8080u;

// The view whose update is in hand. One update at a time: the session manager's
// function guard serialises the callers.
struct UpdateState {
  KtSessionViewData *view;
  _KtEntity *entity;
  _KtEntity *session;
  bool file_pushed;
  bool real_time;  // the method renders in real time: polled only when asked for
};
UpdateState g_update{};
// Classes whose modification count moved at the last update.
KtNat32 g_changed_classes = 0;

constexpr KtNat32 kControlOutputFormat = 0xC000Fu, kControlFloatOutput = 0x50008u;
constexpr KtNat32 kCallbackGeometry = 0x204C4u;
// The post-process module's current list, through its call-backs when it is there.
constexpr KtNat32 kPostprocessModule = 68, kPostprocessListSet = 0x440001u, kPostprocessListGet = 0x440002u;
using PostprocessListSet = KtStatus (*)(void *);
using PostprocessListGet = void *(*)(void);

PostprocessListGet postprocess_get() {
  return KiModuleIsInitialised(kPostprocessModule, 0) == 0 ? ki::callback<PostprocessListGet>(kPostprocessListGet)
                                                           : nullptr;
}
// The sketch-style module's current style, likewise.
constexpr KtNat32 kSketchModule = 130, kSketchStyleSet = 0x820001u, kSketchStyleGet = 0x820000u;
using SketchStyleSet = KtStatus (*)(_KtShader *);
using SketchStyleGet = _KtShader *(*)(void);

SketchStyleGet sketch_get() {
  return KiModuleIsInitialised(kSketchModule, 0) == 0 ? ki::callback<SketchStyleGet>(kSketchStyleGet) : nullptr;
}
constexpr KtNat32 kDriverSizes = 0x1000u, kDriverOffsets = 0x2000u, kDriverFloat = 0x400u, kDriverRows = 0x810u;

// The module-wide rendering state an update changes and puts back.
struct SavedState {
  _pref *prim_list;
  KtShaderReference light_list;
  KtShaderReference tone_list;
  KtLightGroupReference light_groups;
  _KtShader *background, *foreground;
  KtEnvironment *environment;
  _KtDriver *driver;
  KtNat32 output_format;
  KtBoolean float_output;
  KtFunc geometry_callback;
  bool postprocess_saved;
  void *postprocess_list;
  bool sketch_saved;
  _KtShader *sketch_style;

  static SavedState take() {
    SavedState s{KiPrimitiveListGet(), KiLightListGet(), KiToneListGet(), KiLightGroupListGet(), KiBackgroundGet(), KiForegroundGet(),
                 KiEnvironmentGet(), KiDriverGet(), 0xC0001u, 1, KiCallBackGet(kCallbackGeometry), false, nullptr, false, nullptr};
    if (PostprocessListGet get = postprocess_get()) {
      s.postprocess_saved = true;
      s.postprocess_list = get();
    }
    if (SketchStyleGet get = sketch_get()) {
      s.sketch_saved = true;
      s.sketch_style = get();
    }
    _data d = ki::data_none();
    if (KiControlGet(kControlOutputFormat, &d) == 0) s.output_format = d.value.enumeration;
    d = ki::data_none();
    if (KiControlGet(kControlFloatOutput, &d) == 0) s.float_output = d.value.boolean;
    return s;
  }
  void put_back() const {
    KiPrimitiveListSet(prim_list);
    KiLightListSet(light_list);
    KiToneListSet(tone_list);
    KiLightGroupListSet(light_groups);
    KiBackgroundSet(background);
    KiForegroundSet(foreground);
    KiEnvironmentSet(environment);
    if (KiDriverGet() != driver) KiDriverSet(driver);
    _data d = ki::data_none();
    d.type = KI_TYPE_ENUM;
    d.value.enumeration = output_format;
    KiControlSet(kControlOutputFormat, &d);
    d = ki::data_bool(float_output);
    KiControlSet(kControlFloatOutput, &d);
    if (KiCallBackGet(kCallbackGeometry) != geometry_callback) KiCallBackSet(kCallbackGeometry, geometry_callback);
    if (postprocess_saved)
      if (auto set = ki::callback<PostprocessListSet>(kPostprocessListSet)) set(postprocess_list);
    if (sketch_saved)
      if (auto set = ki::callback<SketchStyleSet>(kSketchStyleSet)) set(sketch_style);
  }
};
SavedState g_saved{};

_KtEntity *session_entity(const KtSessionViewData *v) { return v->session ? v->session->entity : nullptr; }

KtView view_of(const KtSessionViewData *v) { return static_cast<KtView>(v->view); }

// The restoring half: the failure text, if any, to the session's output; the
// module-wide state goes back and the view is no longer the updating one.
KtStatus end_update(const char *message) {
  KtSessionViewData *v = g_update.view;
  if (message) ks_sn_session_output_message(g_update.session, "Session view update failed: \"%s\"\n", message);
  if (v && (v->busy & kBusyProgress)) {
    v->busy &= ~kBusyProgress;
    ks_sn_progress_end(g_update.session, kProgressUpdate);
  }
  const bool pushed = g_update.file_pushed;
  if (v) g_saved.put_back();
  sn_sview_roads()->shadow_map = nullptr;  // installed for one real-time update only
  g_update = UpdateState{};
  if (pushed) ks_sn_ravd_file_pop();
  if (v && (v->view_int_flags & kSnViewNoDevice)) ks_sn_session_view_set_device(v, reinterpret_cast<void *>(1));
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

KtNat32 truncate_size(double x) {
  if (!(x > 0)) return 0;
  return x >= 4294967295.0 ? 4294967295u : static_cast<KtNat32>(x);
}

// The view configuration's change count.
KtNat32 change_count(KtView view) {
  _data d = ki::data_none();
  if (KI_FAILED(KiViewGetParameter(view, 22, &d)) || !d.value.ptr) return 0;
  return *static_cast<const KtNat32 *>(d.value.ptr);
}

// Image size, the view configuration brought in at that size, and the render size
// and offsets that keep the configuration's aspect.
KtStatus fix_size(KtSessionViewData *v, const char **message) {
  *message = "Init view error";
  KtNat32 width = v->width, height = v->height;
  if ((!width || !height) && driver_has(v, kDriverSizes)) {
    width = driver_nat(v, KI_CONTROL_DRIVER_WIDTH, width);
    height = driver_nat(v, KI_CONTROL_DRIVER_HEIGHT, height);
  }
  if (!width || !height) {
    if (!width) width = v->dev_width ? v->dev_width : width;
    if (!height) height = v->dev_height ? v->dev_height : height;
  }
  if (!width || !height) return kSnBad;
  KtStatus s = ks_sn_session_view_update_use_view(v);
  if (KI_FAILED(s)) return s;
  KtView view = view_of(v);
  KiViewSet(view);
  KtNat32 w = 0, h = 0;
  KtDouble a = 1;
  KiViewGetResolution(view, &w, &h, &a);
  if (w != width || h != height || !(std::fabs(a - 1) < (std::fabs(a) + 2) * 1e-5)) KiViewSetResolution(view, width, height, 1.0);
  KiViewEvaluate(view);
  // View changed: a projection change asked for, or a new change count.
  if (v->view_int_flags & kSnViewProjection) {
    v->view_int_flags |= kSnViewChanged;
  } else if (change_count(view) == v->view_change_count) {
    v->view_int_flags &= ~kSnViewChanged;
  } else {
    v->view_int_flags |= kSnViewChanged;
  }
  // Aspect fit.
  const double g = static_cast<double>(width) / height;
  double f = g;
  if (v->view_flags & 0x80000000u) {
    _data d = ki::data_none();
    if (KI_FAILED(KiViewGetParameter(view, 28, &d)) || !d.value.ptr) return kSnBad;
    const double *q = static_cast<const double *>(d.value.ptr);
    const double a0 = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
    const double a1 = std::sqrt(q[3] * q[3] + q[4] * q[4] + q[5] * q[5]);
    if (a0 < 1e-5 || a1 < 1e-5) return kSnBad;
    f = a0 / a1;
  }
  if (sn_sview_fit_aspect(v, width, height, f))
    ks_sn_session_output_message(session_entity(v), "Modifed image-ar from (%dx%d) to (%dx%d)\n", width, height,
                                 v->render_width, v->render_height);
  if (!v->render_width || !v->render_height) return kSnBad;
  KiViewSetResolution(view, v->render_width, v->render_height, 1.0);
  KiViewEvaluate(view);
  return 0;
}

// The driver (or the image) the render goes to, made current and told where the
// device is. A method that renders into an image (capability 216) on a file driver
// that cannot take rows of its own renders through the image driver into a new image
// of the view, which the end of the update copies to the file driver at once.
KtStatus init_driver(KtSessionViewData *v) {
  v->view_int_flags &= ~kSnViewRenderToImage;
  _KtDriver *driver = static_cast<_KtDriver *>(v->driver);
  const bool into_image = v->current_method && ks_sn_render_method_has_capability(v->current_method, kCapNoImageCopy) &&
                          (v->view_int_flags & kSnViewFileDriver) && !driver_has(v, kDriverRows);
  if (into_image) {
    if (v->image) KiImageDestroy(static_cast<KtImage *>(v->image));
    v->image = KiImageCreate();
    v->view_int_flags |= kSnViewRenderToImage;
    driver = static_cast<_KtDriver *>(ks_sn_session_view_image_driver());
    if (!driver) return kSnBad;
  }
  if (!driver) return 0;
  KtStatus s = KiDriverSet(driver);
  if (KI_FAILED(s)) return s;
  if (v->view_int_flags & kSnViewWindowDriver) {
    s = sn_session_view_init_device(v, 0x1A0012u);
    if (KI_FAILED(s)) return s;
    // An image placed inside a larger device gets its border painted.
    const bool real_time = v->current_method && ks_sn_render_method_has_capability(v->current_method, kCapRealTime);
    if ((v->render_x_offset || v->render_y_offset) && (v->dev_width || v->dev_height) && !real_time) sn_sview_fill(v);
  } else if (v->view_int_flags & kSnViewFileDriver) {
    s = sn_session_view_init_device(v, 0x1A000Du);
    if (KI_FAILED(s)) return s;
  } else if (v->view_int_flags & kSnViewControlDriver) {
    s = sn_session_view_init_device(v, 0x1A0027u);
    if (KI_FAILED(s)) return s;
  }
  s = sn_sview_opengl_setup(v);
  if (KI_FAILED(s)) return s;
  if (into_image) {
    auto *image = static_cast<KtImage *>(v->image);
    if (!image) return kSnBad;
    KiImageSetWidth(image, static_cast<KtInt32>(v->render_width));
    KiImageSetHeight(image, static_cast<KtInt32>(v->render_height));
    KiImageSetXOffset(image, v->render_x_offset);
    KiImageSetYOffset(image, v->render_y_offset);
    s = KiImageAllocateData(image);
    if (KI_FAILED(s)) {
      KiImageDestroy(image);
      v->image = nullptr;
      v->view_int_flags &= ~kSnViewRenderToImage;
      return s;
    }
    _data d = ki::data_ptr(image);
    s = KiDriverSetControl(driver, KI_CONTROL_DRIVER_IMAGE, &d);
    if (KI_FAILED(s)) return s;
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

// The projected image rectangle (x0, x1, y0, y1) of bounds, clamped to the render
// size; false when no corner projects.
bool project_bounds(const KtSessionViewData *v, const KtBounds b, KtNat32 out[4]) {
  KtInt32 lo[2] = {INT32_MAX, INT32_MAX}, hi[2] = {INT32_MIN, INT32_MIN};
  bool any = false;
  for (int c = 0; c < 8; ++c) {
    const KtPoint p{b[(c & 1) ? 1 : 0], b[(c & 2) ? 3 : 2], b[(c & 4) ? 5 : 4]};
    KtInt32 pixel[2];
    if (KI_FAILED(KiViewProjectWorldToImage(&p, pixel))) continue;
    any = true;
    for (int i = 0; i < 2; ++i) {
      lo[i] = std::min(lo[i], pixel[i]);
      hi[i] = std::max(hi[i], pixel[i]);
    }
  }
  if (!any) return false;
  const KtInt32 wl = static_cast<KtInt32>(v->render_width) - 1, hl = static_cast<KtInt32>(v->render_height) - 1;
  out[0] = static_cast<KtNat32>(std::clamp(lo[0], 0, wl));
  out[1] = static_cast<KtNat32>(std::clamp(hi[0], 0, wl));
  out[2] = static_cast<KtNat32>(std::clamp(lo[1], 0, hl));
  out[3] = static_cast<KtNat32>(std::clamp(hi[1], 0, hl));
  return true;
}

// Which part of the image must be rendered again.
void decide_sub_image(KtSessionViewData *v) {
  v->view_int_flags &= ~(kSnViewAutoSubImage | kSnViewUseSubImage);
  const KtRenderMethod *m = v->current_method;
  KtRenderMethod *cm = v->current_method;
  const bool real_time = cm && (ks_sn_render_method_has_capability(cm, kCapRealTime) ||
                                ks_sn_render_method_has_capability(cm, kCapQtvr));
  const bool method_changed =
      m && ks_sn_render_method_changed(m, &v->last_method) && !(v->view_flags & KI_SESSION_VIEW_OVERLAY_SUB_IMAGE);
  bool automatic = false;
  if (!real_time && !method_changed && !(v->view_int_flags & kSnViewChanged)) {
    if (v->view_int_flags & kSnViewSubImage) {
      v->view_int_flags |= kSnViewUseSubImage;
    } else if (v->view_flags & KI_SESSION_VIEW_AUTO_SUB_IMAGE_RENDER) {
      v->view_int_flags |= kSnViewAutoSubImage | kSnViewUseSubImage;
      automatic = true;
    }
  }
  if (g_changed_classes || automatic || (v->view_int_flags & kSnViewListChanged)) {
    // An automatic sub-image also follows primitives that moved or changed shape.
    const KtNat32 wanted = g_changed_classes | (automatic ? kSnChangeTransform | kSnChangeContents : 0u);
    _pref *list = v->prim_list.combined;
    for (_pref *n = list; n;) {
      KtPrim *prim = static_cast<KtPrim *>(n->datum);
      const KtStatus s = ks_sn_primitive_update(prim, nullptr, KI_MASK_ALL_ENTITIES, wanted);
      if (automatic && (s & 0x8000000u)) {
        KtBounds b;
        KtNat32 r[4];
        if (KI_FAILED(ks_sn_prim_get_bounds(prim, b)) || !project_bounds(v, b, r)) {
          v->view_int_flags &= ~kSnViewUseSubImage;
        } else {
          ks_sn_session_output_message(session_entity(v), "Prim (0x%p): [%d %d] [%d %d]\n",
                                       static_cast<void *>(prim), r[0], r[1], r[2], r[3]);
          if (v->view_int_flags & kSnViewAutoSubImage) {
            for (int i = 0; i < 4; ++i) v->sub_image[i] = r[i];
            v->view_int_flags &= ~kSnViewAutoSubImage;
          } else {
            v->sub_image[0] = std::min(v->sub_image[0], r[0]);
            v->sub_image[1] = std::max(v->sub_image[1], r[1]);
            v->sub_image[2] = std::min(v->sub_image[2], r[2]);
            v->sub_image[3] = std::max(v->sub_image[3], r[3]);
          }
        }
      }
      n = n->next;
      if (n == list) break;
    }
  }
  if (v->view_int_flags & kSnViewUseSubImage) {
    const bool whole = v->sub_image[0] == 0 && v->sub_image[2] == 0 && v->sub_image[1] + 1 >= v->render_width &&
                       v->sub_image[3] + 1 >= v->render_height;
    if ((automatic && (v->view_int_flags & kSnViewAutoSubImage)) || whole)
      v->view_int_flags &= ~kSnViewUseSubImage;
  }
}

// Tells the view configuration to fit and clip.
void fit_and_clip(KtSessionViewData *v) {
  _KtEntity *config = ks_sn_session_view_get_child(v, KI_ENTITY_TYPE_VIEW_CONFIG);
  if (!config || !v->prim_list.combined) return;
  KtNat32 flags = 0x20000u;
  if (v->view_flags & KI_SESSION_VIEW_DISABLE_AUTO_CLIPPING) flags |= 0x40000u;
  if (v->view_flags & KI_SESSION_VIEW_DISABLE_ORTHO_CLIPPING) flags |= 0x80000u;
  const KtFloat *bounds = nullptr;
  if (v->view_int_flags & kSnViewFitPending) {
    v->view_int_flags &= ~kSnViewFitPending;
    flags |= 0x10000u;
    if (v->view_flags & 0x8u) bounds = v->bounds;
  }
  if (v->view_int_flags & kSnViewProjection) {
    v->view_int_flags &= ~kSnViewProjection;
    KiEntityAction(config, kConfigFit, static_cast<KtEntityWord>(flags | 0x100000u), reinterpret_cast<KtEntityWord>(bounds));
  } else if (flags) {
    KiEntityAction(config, kConfigFit, static_cast<KtEntityWord>(flags), reinterpret_cast<KtEntityWord>(bounds));
  }
}

// The points of the entity the mouse works on (its position, its target and its
// numbered points) widen the current bounds, so that the render clips none of them.
// They are read as the mouse reads them, inside the view's context.
void widen_by_mouse_entity(const KtSessionViewData *v) {
  _KtEntity *entity = v->mouse ? ks_sn_mouse_update_entity(v->mouse) : nullptr;
  KtBounds b;
  if (!entity || KI_FAILED(KiBoundsGet(b))) return;
  auto widen = [&](KtNat32 id) {
    _data value = ki::data_none();
    if (sn_mouse_entity_var(v->mouse, entity, id, &value, false) != 0 || value.type != KI_TYPE_DOUBLE_POINT) return;
    const KtDouble p[3] = {value.value.dpoint.x, value.value.dpoint.y, value.value.dpoint.z};
    for (int a = 0; a < 3; ++a) {
      b[2 * a] = std::min(b[2 * a], static_cast<KtFloat>(p[a]));
      b[2 * a + 1] = std::max(b[2 * a + 1], static_cast<KtFloat>(p[a]));
    }
  };
  widen(kVarPosition);
  widen(kVarTarget);
  _data count = ki::data_none();
  if (sn_mouse_entity_var(v->mouse, entity, kVarPointCount, &count, false) == 0)
    for (KtNat32 i = 0; i < count.value.nat32; ++i) widen(kVarPoint + i);
  KiBoundsSet(b);
}

}  // namespace

void sn_session_view_drop_stale(KtSessionViewData *v) {
  const KtNat32 changed = v->view_int_flags & kSnViewMarkers;
  // The cache holds what the view, its list or its scenery looked like.
  if (v->iir_cache && (changed & (kSnViewChanged | kSnViewListChanged | kSnViewSceneryChanged)))
    sn_sview_roads_release_cache(v);
  if (changed && v->execution && v->execution->postprocess_buffer) {
    sn_execute_destroy_screen_buffer(static_cast<_KtScreenBuffer *>(v->execution->postprocess_buffer));
    v->execution->postprocess_buffer = nullptr;
  }
}

KtStatus sn_session_view_init_device(KtSessionViewData *v, KtNat32 control) {
  if (!v || !v->driver) return kSnBad;
  if (!v->device) {
    const KtNat32 w = v->dev_width ? v->dev_width : v->width, h = v->dev_height ? v->dev_height : v->height;
    void *device = ks_sn_session_create_device(v->session, v->entity, v->driver, reinterpret_cast<void *>(uintptr_t{w}),
                                               reinterpret_cast<void *>(uintptr_t{h}));
    if (!device) return kSnBad;
    v->device = device;
    v->view_int_flags |= kSnViewOwnDevice;
  }
  _data d = ki::data_ptr(v->device);
  return KiDriverSetControl(static_cast<_KtDriver *>(v->driver), control, &d);
}

KtStatus sn_sview_fill_region(KtSessionViewData *v, KtInt32 x0, KtInt32 x1, KtInt32 y0, KtInt32 y1, KtInt32 x_limit,
                              KtInt32 y_limit) {
  x1 = std::min(x1, x_limit);
  y1 = std::min(y1, y_limit);
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  if (x1 < x0 || y1 < y0) return kSnBad;
  _KtDriver *driver = static_cast<_KtDriver *>(v->driver);
  const KtStatus s = KiDriverImageBegin(driver, x0, x1, y0, y1);
  return s | KiDriverImageEnd(driver);
}

KtStatus sn_sview_fill(KtSessionViewData *v) {
  const KtInt32 w = static_cast<KtInt32>(v->dev_width ? v->dev_width : v->width);
  const KtInt32 h = static_cast<KtInt32>(v->dev_height ? v->dev_height : v->height);
  if (driver_has(v, kDriverSizes)) {
    set_driver_nat(KI_CONTROL_DRIVER_WIDTH, static_cast<KtNat32>(w));
    set_driver_nat(KI_CONTROL_DRIVER_HEIGHT, static_cast<KtNat32>(h));
  }
  if (driver_has(v, kDriverOffsets)) {
    set_driver_nat(KI_CONTROL_DRIVER_XOFFSET, 0);
    set_driver_nat(KI_CONTROL_DRIVER_YOFFSET, 0);
  }
  KiDriverBGColourRGBFloat(static_cast<_KtDriver *>(v->driver), &v->fill_colour);
  const KtInt32 rx = v->render_x_offset, ry = v->render_y_offset;
  const KtInt32 rw = static_cast<KtInt32>(v->render_width), rh = static_cast<KtInt32>(v->render_height);
  sn_sview_fill_region(v, 0, w - 1, 0, ry - 1, w - 1, h - 1);
  sn_sview_fill_region(v, 0, rx - 1, ry, ry + rh, w - 1, h - 1);
  sn_sview_fill_region(v, rx + rw, w - 1, ry, ry + rh, w - 1, h - 1);
  sn_sview_fill_region(v, 0, w - 1, ry + rh, h - 1, w - 1, h - 1);
  return 0;
}

bool sn_sview_fit_aspect(KtSessionViewData *v, KtNat32 width, KtNat32 height, double f) {
  const KtNat32 box_w = v->dev_width ? v->dev_width : width, box_h = v->dev_height ? v->dev_height : height;
  const double g = static_cast<double>(width) / height;
  const bool centre = v->view_flags & KI_SESSION_VIEW_CENTRE_IMAGE;
  if (std::fabs(f - g) < (std::fabs(f) + 1 + std::fabs(g)) * 0.001) {
    v->render_width = width;
    v->render_height = height;
    v->render_x_offset = static_cast<KtInt32>(v->x_offset);
    v->render_y_offset = static_cast<KtInt32>(v->y_offset);
    if (!v->x_offset && !v->y_offset && centre) {
      v->render_x_offset = box_w > width ? static_cast<KtInt32>((box_w - width) / 2) : 0;
      v->render_y_offset = box_h > height ? static_cast<KtInt32>((box_h - height) / 2) : 0;
    }
  } else {
    // With an offset asked for the image is placed there, not centred.
    const bool offset = v->x_offset || v->y_offset;
    const KtNat32 tw = offset ? width : box_w, th = offset ? height : box_h;
    const double target = static_cast<double>(tw) / th;
    if (f > target) {
      v->render_width = tw;
      v->render_height = truncate_size(tw / f + 0.5);
      v->render_x_offset = 0;
      v->render_y_offset = centre && !offset && th > v->render_height ? static_cast<KtInt32>((th - v->render_height) / 2) : 0;
    } else {
      v->render_height = th;
      v->render_width = truncate_size(f * th + 0.5);
      v->render_y_offset = 0;
      v->render_x_offset = centre && !offset && tw > v->render_width ? static_cast<KtInt32>((tw - v->render_width) / 2) : 0;
    }
    v->render_x_offset += static_cast<KtInt32>(v->x_offset);
    v->render_y_offset += static_cast<KtInt32>(v->y_offset);
    return true;
  }
  return false;
}

KtSessionViewData *sn_session_view_updating(void) { return g_update.view; }

// The render queue's worker (thread 1) is the rendering thread.
bool ks_sn_sview_is_updating_in_rendering_thread(void) { return g_update.view && ks_sn_thread_get_id() == 1; }

// Making a list current walks it: a list already current is left as it is.
void sn_session_view_make_list_current(const KtSessionViewData *v) {
  if (KiPrimitiveListGet() != v->prim_list.combined) KiPrimitiveListSet(v->prim_list.combined);
}

KtNat32 sn_session_view_changed_classes(void) { return g_changed_classes; }

// The fast path reads the flags and the interrupted word and takes no lock; only
// when neither says anything is the application asked.
KtStatus sn_session_view_check_interrupt(const KtSessionViewData *v) {
  if (!v || (v->view_int_flags & kSnViewNeverInterrupted)) return 0;
  KtSnModule *module = ks_sn_module();
  if (!module) return 0;
  // A real-time render is polled only when the execution flags ask for it.
  if (!(v->busy & kBusyToneSetUp) && g_update.real_time && g_update.view == v && !(module->controls.sview_flags & 0x1u))
    return 0;
  const KtRenderMethod *m = v->current_method;
  if (module->notify.interrupted.load(std::memory_order_acquire)) return kSnViewInterrupted;
  const KtInt32 answer = sn::notify(session_entity(v), KI_NOTIFY_INTERRUPT, 501, nullptr, v->entity,
                                    m ? m->execute : 0u, static_cast<void *>(m ? m->interface : nullptr));
  if (answer == KI_ANSWER_STOP) {
    module->notify.interrupted.store(1, std::memory_order_release);
    return kSnViewInterrupted;
  }
  // While the radiosity module works, its check stops it for intermediate pictures.
  KtRadiosityViewData *radiosity = const_cast<KtRadiosityViewData *>(&v->radiosity);
  return radiosity->interrupt ? radiosity->interrupt(radiosity) : 0;
}

KtStatus ks_sn_session_view_begin_update(KtSessionViewData *v, KtNat32 flags) {
  if (!v || !v->session || !v->entity) return kSnBad;
  if (g_update.view) return kSnBad;  // an update is already in hand
  v->busy |= kBusyUpdate;
  // The optional renderers' call-backs, and the OpenGL hooks as they are now.
  sn_sview_roads_bind();
  g_update = UpdateState{v, v->entity, session_entity(v), false, false};
  g_saved = SavedState::take();
  sn_sview_protocol_clear();
  g_update.file_pushed = !KI_FAILED(ks_sn_ravd_file_push(1));
  if (!(flags & kFlagsNoProgress)) {
    v->busy |= kBusyProgress;
    if (KI_FAILED(ks_sn_progress_begin(g_update.session, kProgressUpdate, 1, kMessageUpdate))) {
      v->busy &= ~kBusyProgress;
      return fail("Begin error", kSnBad);
    }
  }
  if (!v->current_method && v->last_method.interface) v->current_method = &v->last_method;
  g_update.real_time = v->current_method && ks_sn_render_method_has_capability(v->current_method, kCapRealTime);
  if (!(flags & kFlagsGeometryOnly)) {
    if (!v->current_method) return fail("No update method", kSnBad);
    if (const KtStatus s = sn_session_view_check_interrupt(v)) return fail("Interrupted", s);
  }
  if (flags & kFlagsSave) {
    // The session's save action with 0 saves nothing.
    (void)KiEntityAction(g_update.session, 0xC08001u, KtEntityWord{0});
  }
  const char *message = nullptr;
  if (const KtStatus s = fix_size(v, &message); KI_FAILED(s)) return fail(message, s);
  const bool qtvr = v->current_method && ks_sn_render_method_has_capability(v->current_method, kCapQtvr);
  if (!qtvr) {
    if (const KtStatus s = init_driver(v); KI_FAILED(s)) return fail("Init driver error", s);
  }
  tell_driver(v);
  if (const KtStatus s = sn_session_view_update_geometry(v); KI_FAILED(s)) return fail("Update geometry error", s);
  sn_session_view_make_list_current(v);
  KiBoundsSet(v->bounds);
  KtNat32 classes = 0;
  if (const KtStatus s = sn_session_view_update_scene(v, (flags & kFlagsGeometryOnly) ? 1 : 0, &classes);
      KI_FAILED(s) || (s & 0x40u))
    return fail("Update scene error", s);
  g_changed_classes = classes;
  sn_session_view_make_list_current(v);
  if (flags & kFlagsGeometryOnly) return 0;
  widen_by_mouse_entity(v);
  decide_sub_image(v);
  KiLightListSet(static_cast<KtShaderReference>(v->light_list));
  KiLightGroupListSet(static_cast<KtLightGroupReference>(v->light_group_list));
  KiBackgroundSet(static_cast<_KtShader *>(v->background));
  KiForegroundSet(static_cast<_KtShader *>(v->foreground));
  KiEnvironmentSet(static_cast<KtEnvironment *>(v->environment));
  return 0;
}

// Shows the view's image again on its driver without rendering: the driver, made
// current and left so, is told the render size and offsets, the border around an
// offset image painted, the image copied (or handed to the view's repaint call-back),
// and the selection highlighted. The points of the entity under the mouse are
// annotated by renders only.
KtStatus ks_sn_session_view_repaint(KtSessionViewData *v) {
  if (!v || !v->image || !v->driver) return kSnBad;
  if (g_update.view) return kSnBad;  // an update is in hand
  auto *driver = static_cast<_KtDriver *>(v->driver);
  auto *image = static_cast<KtImage *>(v->image);
  v->busy |= kBusyRepaint;
  KiDriverSet(driver);
  _data d = ki::data_ptr(v->device);
  KiDriverSetControl(driver, 0x1A0012u, &d);
  KiDriverReset(driver);
  set_driver_nat(KI_CONTROL_DRIVER_WIDTH, v->render_width);
  set_driver_nat(KI_CONTROL_DRIVER_HEIGHT, v->render_height);
  const KtNat32 box_w = v->dev_width ? v->dev_width : v->width, box_h = v->dev_height ? v->dev_height : v->height;
  if (!(v->view_flags & KI_SESSION_VIEW_CENTRE_IMAGE) || v->x_offset || v->y_offset) {
    v->render_x_offset = static_cast<KtInt32>(v->x_offset);
    v->render_y_offset = static_cast<KtInt32>(v->y_offset);
  } else {
    v->render_x_offset = box_w > v->render_width ? static_cast<KtInt32>((box_w - v->render_width) / 2) : 0;
    v->render_y_offset = box_h > v->render_height ? static_cast<KtInt32>((box_h - v->render_height) / 2) : 0;
  }
  if ((v->render_x_offset || v->render_y_offset) && (v->dev_width || v->dev_height)) sn_sview_fill(v);
  set_driver_nat(KI_CONTROL_DRIVER_XOFFSET, static_cast<KtNat32>(v->render_x_offset));
  set_driver_nat(KI_CONTROL_DRIVER_YOFFSET, static_cast<KtNat32>(v->render_y_offset));
  _data clear = ki::data_none();
  const bool clear_read = KiDriverGetControl(driver, KI_CONTROL_DRIVER_CLEAR, &clear) == 0;
  if (clear_read) {
    _data off = ki::data_bool(0);
    KiDriverSetControl(driver, KI_CONTROL_DRIVER_CLEAR, &off);
  }
  KtStatus s = 0;
  if (auto repaint = reinterpret_cast<KtStatus (*)(_KtEntity *, _KtEntity *, void *, void *, void *)>(
          v->repaint_callback))
    s = repaint(session_entity(v), v->entity, driver, v->device, image);
  else
    s = KiDriverCopyImage(driver, image);
  if (clear_read) KiDriverSetControl(driver, KI_CONTROL_DRIVER_CLEAR, &clear);
  g_update.view = v;
  g_update.entity = v->entity;
  g_update.session = session_entity(v);
  v->current_selection = (v->geometry || !v->session) ? v->selection : static_cast<void *>(v->session->selection);
  const KtStatus highlight = sn_sview_highlight_prims(v);
  g_update = UpdateState{};
  v->busy &= ~kBusyRepaint;
  return KI_FAILED(s) ? s : highlight;
}

KtStatus ks_sn_session_view_end_update(KtSessionViewData *v) {
  if (!g_update.view || (v && g_update.view != v)) return kSnBad;
  v = g_update.view;
  if (v->view_int_flags & kSnViewChanged) sn::notify(g_update.session, 1, 505, nullptr, v->entity);
  if (KtView view = view_of(v)) {
    KiViewEvaluate(view);
    v->view_change_count = change_count(view);
    if (v->last_update_kind == 1 || v->last_update_kind == 16) v->std_view_change_count = v->view_change_count;
  }
  return end_update(nullptr);
}

namespace {

KtStatus update(KtSessionViewData *v, KtNat32 flags) {
  const KtInt32 kind = static_cast<KtInt32>(flags & 0x19u);
  v->last_update_kind = kind ? kind : v->previous_update_kind;
  if (const KtStatus s = ks_sn_session_view_begin_update(v, flags)) return s;
  if (flags & kFlagsGeometryOnly) return 0;  // geometry and scene only: the caller ends it
  _KtEntity *session = g_update.session;
  KtRenderMethod *m = v->current_method;
  if (v->view_int_flags & kSnViewUseSubImage) {
    // The sub-image is clamped to the render size where it is used.
    const KtNat32 wl = v->render_width - 1, hl = v->render_height - 1;
    const KtNat32 sub[4] = {std::min(v->sub_image[0], wl), std::min(v->sub_image[1], wl), std::min(v->sub_image[2], hl),
                            std::min(v->sub_image[3], hl)};
    KiViewSetSubImage(view_of(v), sub);
    ks_sn_session_output_message(session, "Using sub-image\n");
  }
  fit_and_clip(v);
  sn_session_view_drop_stale(v);
  KtStatus result = 0;
  if (ks_sn_render_method_has_capability(m, kCapRealTime)) {
    result = ks_sn_execute(v->execution);
  } else {
    v->view_int_flags |= kSnViewEndOwed;
    sn::notify(session, 1, 506, nullptr, v->entity, v->driver, v->device, m->execute,
               static_cast<void *>(m->interface));
    _KtDriver *driver = static_cast<_KtDriver *>(v->driver);
    sn_sview_interrupt_install(driver);
    result = ks_sn_execute(v->execution);
    sn_sview_interrupt_remove(driver);
  }
  if (v->image && (v->view_int_flags & kSnViewRenderToImage)) {
    // The image goes to the view's own driver, made current again for it.
    auto *own = static_cast<_KtDriver *>(v->driver);
    if (own && KiDriverGet() != own) KiDriverSet(own);
    result |= KiDriverCopyImage(own, static_cast<KtImage *>(v->image));
    KiImageDestroy(static_cast<KtImage *>(v->image));
    v->image = nullptr;
    v->view_int_flags &= ~kSnViewRenderToImage;
  }
  if (v->view_int_flags & kSnViewEndOwed) {
    sn::notify(session, 1, 507, nullptr, v->entity, v->driver, v->device, result);
    v->view_int_flags &= ~kSnViewEndOwed;
  }
  if (ks_sn_render_method_changed(v->current_method, &v->last_method)) {
    // The last method is a copy of the one used: its process and its style shader.
    KtRenderMethod *used = v->current_method;
    if (used != &v->last_method) {
      ks_sn_render_method_terminate(&v->last_method, 0);
      v->last_method.execute = used->execute;
      v->last_method.interface = used->interface ? KiShaderCopy(used->interface) : nullptr;
    }
    v->refresh_method = used;
  }
  if (v->image && sn_sview_row_seen() && v->progressive_row == 0) {
    KiImageDestroy(static_cast<KtImage *>(v->image));
    v->image = nullptr;
  }
  if (!(result & kSnViewInterrupted)) v->progressive_row = 0;
  v->previous_update_kind = v->last_update_kind;
  ks_sn_session_view_end_update(v);
  return result;
}

}  // namespace

KtStatus ks_sn_session_view_update(KtSessionViewData *v, KtNat32 flags) {
  if (!v) return kSnBad;
  // A mask that could not be made is answered as none, and a search with it finds
  // nothing (a phase's controller, a light): the update answers the want of memory.
  const KtNat32 masks_short = ks_sn_mask_shortfalls();
  const KtStatus s = update(v, flags);
  return ks_sn_mask_shortfalls() != masks_short && !KI_FAILED(s) ? kSnNoMemory : s;
}
