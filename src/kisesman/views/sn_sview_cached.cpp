/*
 * sn_sview_cached.cpp - session views rendered through cached re-rendering (the
 * view's cache object, its memory limit and the hook the cache calls when the limit
 * is reached) and panoramic movies (a pinhole copy of the view handed to the movie
 * writer with its output file).
 */
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kidriver.h"
#include "ki_image.h"
#include "kishader.h"
#include "ki_shader_calls.h"
#include "kiview.h"
#include "views/sn_session_view_update.h"
#include "views/sn_sview_roads.h"

namespace {

constexpr KtNat32 kCapIir = 218;
constexpr KtNat32 kIntViewChanged = 0x20000u, kIntListChanged = 0x40000u;
constexpr KtNat32 kHookIirMemoryLimit = 0x72000Eu;
constexpr KtNat32 kIirEditMaterial = 0x720007u, kIirOutputMode = 0x720005u;
constexpr KtNat32 kSessionEditEntity = 0xC08003u, kEntityMaterial = 0x300001u;
constexpr const char *kIirLimitArg = "IIR memory limit";
constexpr KtNat32 kQtvrStyle = 0x500017u, kQtvrFile = 0x500011u, kQtvrWidth = 0x50000Du, kQtvrHeight = 0x50000Eu;
constexpr KtNat32 kQtvrPanorama = 0x500001u;
constexpr KtDouble kDegrees = 57.29577951308232;

_KtEntity *session_of(const KtSessionViewData *v) { return v->session ? v->session->entity : nullptr; }

KtStatus failed(KtSessionViewData *v, const char *text, KtStatus status = kSnBad) {
  ks_sn_session_output_message(session_of(v), "Session view update failed: \"%s\"\n", text);
  return status;
}

bool changed(const KtSessionViewData *v) { return v->view_int_flags & (kIntViewChanged | kIntListChanged); }

// The whole image is what changed.
void whole_image_changed(KtSessionViewData *v) {
  auto *image = static_cast<KtImage *>(v->image);
  if (!image) return;
  image->xmin = 0;
  image->xmax = image->width ? image->width - 1 : 0;
  image->ymin = 0;
  image->ymax = image->height ? image->height - 1 : 0;
}

// The style's memory-limit argument, kept for the run and written back after it.
struct LimitArg {
  _KtShader *style = nullptr;
  _data value = ki::data_none();
  bool read = false;
  explicit LimitArg(KtSessionViewData *v) {
    style = v->current_method ? v->current_method->interface : nullptr;
    read = style && KiShaderGetArg(style, kIirLimitArg, &value) == 0;
  }
  ~LimitArg() {
    if (read) KiShaderSetArg(style, kIirLimitArg, &value);
  }
};

// The cache's memory hook for the length of one run.
struct LimitHook {
  KtFunc saved = KiCallBackGet(kHookIirMemoryLimit);
  LimitHook() { KiCallBackSet(kHookIirMemoryLimit, ki::as_func(sn_sview_iir_memory_limit)); }
  ~LimitHook() { KiCallBackSet(kHookIirMemoryLimit, saved); }
};

// An object the memory hook gave up while the cache still ran on it goes once the
// run is over.
void *g_given_up = nullptr;

void destroy_given_up() {
  KtSnIirCalls &iir = sn_sview_roads()->iir;
  if (g_given_up && iir.destroy) iir.destroy(g_given_up);
  g_given_up = nullptr;
}

// The memory limit is asked for and set before the run; a limit the style does not
// take leaves the run as it is.
KtStatus run_cached(KtSessionViewData *v, KtNat32 options) {
  LimitArg arg(v);
  sn_sview_set_memory_limit(v);
  KtStatus s;
  {
    LimitHook hook;
    s = sn_sview_execute(v, 0, options);
  }
  destroy_given_up();
  return s;
}

}  // namespace

KtStatus sn_sview_set_memory_limit(KtSessionViewData *v) {
  _data reply = ki::data_none();
  KtRenderMethod *m = v->current_method;
  const KtInt32 answer = sn::notify(session_of(v), 1, 503, &reply, v->entity, m ? m->execute : 0u,
                                    static_cast<void *>(m ? m->interface : nullptr));
  if (m && ks_sn_render_method_has_capability(m, kCapIir) && sn_sview_roads()->iir.create) {
    _data value = answer == KI_ANSWER_REPLIED ? reply : ki::data_nat32(0);
    const KtStatus s = m->interface ? KiShaderSetArg(m->interface, kIirLimitArg, &value) : kSnBad;
    return KI_FAILED(s) ? s : 0;
  }
  v->memory_limit = answer == KI_ANSWER_REPLIED ? reply.value.nat32 : 0;
  return 0;
}

KtStatus sn_sview_iir_memory_limit(void *, KtNat32 *limit, KtNat32 *state, _data *) {
  KtSessionViewData *v = sn_session_view_updating();
  if (!v || !limit || !state) return 0;
  KtSnSviewRoads *roads = sn_sview_roads();
  _data reply = ki::data_none();
  const KtRenderMethod *m = v->current_method;
  const KtInt32 answer = sn::notify(session_of(v), 1, 504, &reply, v->entity, m ? m->execute : 0u, v->iir_cache,
                                    *limit, static_cast<void *>(m ? m->interface : nullptr));
  switch (answer) {
    case KI_ANSWER_STOP:
    case KI_ANSWER_CANCEL:
      *state = answer == KI_ANSWER_STOP ? 2u : 3u;
      // The view gives its cache up; the object goes when the run is over.
      if (roads->iir.set) roads->iir.set(nullptr);
      if (v->iir_cache) g_given_up = v->iir_cache;
      v->iir_cache = nullptr;
      if (roads->view_with_cache == v) roads->view_with_cache = nullptr;
      return 0;
    case KI_ANSWER_REPLIED:
      *state = 1;
      if (reply.type != KI_TYPE_NULL) *limit = reply.value.nat32;
      return 0;
    default:
      *state = 1;
      *limit = 0;
      return 0;
  }
}

KtStatus ks_sn_session_view_execute_iir(KtSessionViewData *v) {
  KtSnSviewRoads *roads = sn_sview_roads();
  const KtSnIirCalls &iir = roads->iir;
  if (!iir.create || !iir.destroy || !iir.set || !iir.get) {
    v->iir_cache = nullptr;
    return failed(v, "IIR not available");
  }
  // One cache object at a time: another view's goes before this view's is used.
  if (void *current = iir.get(); current && current != v->iir_cache) {
    if (roads->view_with_cache && roads->view_with_cache != v) roads->view_with_cache->iir_cache = nullptr;
    roads->view_with_cache = nullptr;
    iir.set(nullptr);
    iir.destroy(current);
    if (v->iir_cache) iir.destroy(v->iir_cache);  // not current, so no longer the module's
    v->iir_cache = nullptr;
  }
  _data edit = ki::data_none();
  if (KiEntityGetVariable(session_of(v), kSessionEditEntity, &edit) == 0 && edit.value.ptr) {
    _data material = ki::data_none();
    if (KiEntityGetVariable(static_cast<_KtEntity *>(edit.value.ptr), kEntityMaterial, &material) == 0)
      KiControlSet(kIirEditMaterial, &material);
  }
  if (v->iir_cache) {
    if (const KtStatus s = iir.set(v->iir_cache); KI_FAILED(s)) return s;
    _data mode = ki::data_word(KI_TYPE_ENUM, v->image && v->image_driver ? 1u : 3u);
    KiControlSet(kIirOutputMode, &mode);
    const KtStatus s = run_cached(v, 0x2u);
    whole_image_changed(v);
    return s;
  }
  ks_sn_session_output_message(session_of(v), "Create IIR cache\n");
  void *object = iir.create();
  if (!object) return failed(v, "Initialise IIR cache", kSnNoMemory);
  v->iir_cache = object;
  roads->view_with_cache = v;
  if (const KtStatus s = iir.set(object); KI_FAILED(s)) return s;
  const KtStatus s = run_cached(v, changed(v) ? 0x13u : 0x12u);
  if (s == 0) return 0;
  if (v->iir_cache == object) {
    iir.set(nullptr);
    iir.destroy(object);
    v->iir_cache = nullptr;
    if (roads->view_with_cache == v) roads->view_with_cache = nullptr;
  }
  return s;
}

/* ---- panoramic movies ------------------------------------------------------------------------------------------ */

namespace {

double length3(const KtFloat *a) { return std::sqrt(double(a[0]) * a[0] + double(a[1]) * a[1] + double(a[2]) * a[2]); }

const KtFloat *floats(KtView view, KtNat32 id) {
  _data d = ki::data_none();
  return KiViewGetParameter(view, id, &d) == 0 ? static_cast<const KtFloat *>(d.value.ptr) : nullptr;
}

// The copy becomes a pinhole view from the eye moved onto the near plane's axis,
// looking at the middle of the clipping range, with a field of view that spans the
// smaller window side at the near plane. The window vectors are whole sides at the
// window distance: half of the side, scaled to the near plane, over the distance to
// it gives half the view's own angle.
KtStatus make_pinhole(KtView copy) {
  _data d = ki::data_none();
  if (KiViewGetParameter(copy, KI_VIEW_PARAM_PROJECTION, &d) == 0 && d.value.ptr &&
      *static_cast<const KtEnum *>(d.value.ptr) != KI_VIEW_PROJECTION_PERSPECTIVE) {
    KiViewSetProjection(copy, KI_VIEW_PROJECTION_PERSPECTIVE);
    KiViewEvaluate(copy);
  }
  const KtFloat *near = floats(copy, KI_VIEW_PARAM_NEAR), *far = floats(copy, KI_VIEW_PARAM_FAR);
  const KtFloat *up = floats(copy, KI_VIEW_PARAM_UP), *eye = floats(copy, KI_VIEW_PARAM_FROM);
  const KtFloat *window = floats(copy, KI_VIEW_PARAM_WINDOW_XY), *m = floats(copy, KI_VIEW_PARAM_VPN);
  const KtFloat *o = floats(copy, KI_VIEW_PARAM_DIRECTION);
  _data res = ki::data_none();
  const KtNat32 *resolution = KiViewGetParameter(copy, KI_VIEW_PARAM_RESOLUTION, &res) == 0
                                  ? static_cast<const KtNat32 *>(res.value.ptr)
                                  : nullptr;
  if (!near || !far || !up || !eye || !window || !m || !o || !resolution) return kSnBad;
  const double w = *near, e = *far;
  const double om = double(o[0]) * m[0] + double(o[1]) * m[1] + double(o[2]) * m[2];
  const KtFloat *unit = floats(copy, KI_VIEW_PARAM_WINDOW_DISTANCE);
  const double window_distance = unit && *unit > 0 ? *unit : 1.0;
  const double g = std::min(length3(window), length3(window + 3)) * w / window_distance;
  const double dd = w * om, ee = e * om;
  KtPoint from{}, centre{};
  KtFloat *f = &from.x, *c = &centre.x;
  for (int k = 0; k < 3; ++k) {
    f[k] = static_cast<KtFloat>(eye[k] + w * o[k] - dd * m[k]);
    c[k] = static_cast<KtFloat>(f[k] + (ee + dd) / 2 * m[k]);
  }
  const KtVector upv{up[0], up[1], up[2]};
  const KtNat32 width = resolution[0], height = resolution[1];
  const double angle = std::atan2(g / 2, std::fabs(dd));
  KtStatus s = KiViewSetPinhole(copy, &from, &centre, &upv, KI_VIEW_PROJECTION_PERSPECTIVE, 2 * angle * kDegrees);
  s |= KiViewSetResolution(copy, width, height, 1.0);
  s |= KiViewSetClipping(copy, std::fabs(dd), ee);
  return KI_FAILED(s) ? s : 0;
}

}  // namespace

KtStatus ks_sn_session_view_execute_qtvr(KtSessionViewData *v) {
  if (!v->qtvr_file) return failed(v, "Missing QTVR output file");
  KtView own = static_cast<KtView>(v->view);
  KtView copy = own ? KiViewCopy(own) : nullptr;
  if (copy) {
    KiViewSet(copy);
    KiViewEvaluate(copy);
    const KtStatus s = make_pinhole(copy);
    KiViewSet(own);
    if (KI_FAILED(s)) {
      KiViewDestroy(copy);
      copy = nullptr;
    }
  }
  // No view, no copy of it, or no pinhole camera to be made from the copy.
  if (!copy) return failed(v, "QTVR The view cannot be set up for the panorama");
  KtRenderMethod *m = v->current_method;
  KiDriverSet(static_cast<_KtDriver *>(v->driver));
  // The view names its movie file; the writer is handed the file opened for it and
  // closes it when the movie is written.
  FILE *file = std::fopen(v->qtvr_file, "w+b");
  if (!file) {
    ks_sn_session_output_message(session_of(v), "Cannot open QTVR output file \"%s\": %s\n", v->qtvr_file,
                                 std::strerror(errno));
    KiViewDestroy(copy);
    return kSnBad;
  }
  _data saved_file = ki::data_none();
  const bool file_read = KiControlGet(kQtvrFile, &saved_file) == 0;
  _data style = ki::data_ptr(m->interface);
  style.type = KI_TYPE_SHADER;
  KtStatus s = KiControlSet(kQtvrStyle, &style);
  _data out = ki::data_ptr(file);
  if (!KI_FAILED(s)) s = KiControlSet(kQtvrFile, &out);
  if (!KI_FAILED(s) && m->qtvr_execute == kQtvrPanorama) {
    _data w = ki::data_nat32(v->render_width), h = ki::data_nat32(v->render_height);
    s = KiControlSet(kQtvrWidth, &w);
    if (!KI_FAILED(s)) s = KiControlSet(kQtvrHeight, &h);
  }
  if (!KI_FAILED(s)) {
    KiViewSet(copy);
    s = sn_sview_execute(v, m->qtvr_execute, changed(v) ? 0x1u : 0u);
    KiViewSet(own);
  } else {
    std::fclose(file);  // the writer never had it
  }
  // The writer keeps no file past the run.
  if (file_read) KiControlSet(kQtvrFile, &saved_file);
  KiViewDestroy(copy);
  return s;
}
