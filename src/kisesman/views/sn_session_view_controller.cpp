// The controllers of a session view: a tree of control-interface entities under the
// view's "rendering controller" child, found by the capability of their shaders. The
// radiosity controller holds the view's radiosity control in its "radiosity control"
// argument.

#include "shading/sn_ctlif.h"
#include "sessions/sn_session.h"
#include "views/sn_session_view.h"
#include "shaders/sn_shade.h"

namespace {

constexpr KtNat32 kCapRenderController = 302, kCapGiController = 303, kCapRadiosityController = 304;
constexpr KtNat32 kAddChild = EXCHANGE_ATTACH | EXCHANGE_DETACH;
constexpr KtNat32 kSearchFlags = 0x1000000u;
constexpr KtNat32 kGetArg = 0x000Au, kSetArg = 0x8009u, kArgValue = 0x170002u;

// The table indices of the controllers' arguments, looked up once.
struct ArgName {
  const char *shader, *argument;
};
constexpr ArgName kArgs[] = {{"render controller", "active render"},
                             {"render controller", "auto render"},
                             {"render controller", "standard render"},
                             {"radiosity controller", "radiosity control"},
                             {"radiosity controller", "radiosity refinement"},
                             {"rendering controller", "render control"},
                             {"rendering controller", "GI control"},
                             {"GI controller", "radiosity control"}};
enum : int { kRadiosityControl = 3, kRenderControl = 5, kGiControl = 6, kGiRadiosity = 7 };
KtNat32 g_indices[std::size(kArgs)] = {};

KtNat32 arg_index(int which) {
  if (!g_indices[which]) {
    const char *names[] = {"interface", kArgs[which].shader, kArgs[which].argument};
    g_indices[which] = ks_sn_shade_get_index(3, names) & 0xFFFFu;
  }
  return g_indices[which];
}

_KtEntity *search(_KtEntity *root, KtNat32 capability, KtNat32 flags) {
  if (!root) return nullptr;
  if (ks_sn_entity_has_capabilities(root, 1, ks_sn_mask(capability)) > 0) return root;
  return ks_sn_entity_find_with_capability(root, capability, flags);
}

// A new controller on `interface` named by standard name `name`, added into `parent`
// as the entity of its argument `index`.
KtStatus add_controller(_KtEntity *parent, KtNat32 index, KtNat32 name, const char *interface, _KtEntity **out) {
  *out = nullptr;
  if (!index) return kSnBad;
  _KtEntity *e = ks_sn_session_make_controller(name, interface);
  if (!e) return kSnNoMemory;
  const KtStatus s = ks_sn_control_interface_add(parent, e, index);
  if (KI_FAILED(s)) {
    ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_FORCE | KI_ENTITY_DESTROY_QUIET);
    return s;
  }
  *out = e;
  return 0;
}

}  // namespace

void sn_session_view_lookup_controller_args(void) {
  for (int i = 0; i < static_cast<int>(std::size(kArgs)); ++i) arg_index(i);
}

void sn_session_view_forget_controller_args(void) {
  for (KtNat32 &i : g_indices) i = 0;
}

_KtEntity *ks_sn_session_view_find_controller(KtSessionViewData *v, KtNat32 capability, KtNat32 search_flags,
                                              KtBoolean also_session) {
  if (!v) return nullptr;
  if (_KtEntity *found = search(ks_sn_session_view_get_child(v, KI_ENTITY_TYPE_CONTROL_INTERFACE), capability,
                                search_flags))
    return found;
  return also_session && v->session ? search(v->session->rendering_controller, capability, search_flags) : nullptr;
}

KtStatus sn_session_view_init_controller(KtSessionViewData *v, KtBoolean render, KtBoolean radiosity,
                                         _KtEntity **radiosity_controller) {
  if (radiosity_controller) *radiosity_controller = nullptr;
  if (!v || !v->entity) return kSnBad;
  _KtEntity *root = ks_sn_session_view_get_child(v, KI_ENTITY_TYPE_CONTROL_INTERFACE);
  if (!root) {
    root = ks_sn_session_make_controller(kSnNameRenderingController, "rendering controller");
    if (!root) return kSnNoMemory;
    if (KI_FAILED(ks_sn_entity_exchange(root, v->entity, nullptr, kAddChild))) {
      ks_sn_entity_destroy(root, KI_ENTITY_DESTROY_FORCE | KI_ENTITY_DESTROY_QUIET);
      return kSnNoMemory;
    }
  }
  _KtEntity *made = nullptr;
  if (render && !search(root, kCapRenderController, kSearchFlags)) {
    const KtStatus s =
        add_controller(root, arg_index(kRenderControl), kSnNameRenderController, "render controller", &made);
    if (KI_FAILED(s)) return s;
  }
  _KtEntity *controller = radiosity ? search(root, kCapRadiosityController, kSearchFlags) : nullptr;
  if (radiosity && !controller) {
    _KtEntity *gi = search(root, kCapGiController, kSearchFlags);
    if (!gi) {
      const KtStatus s = add_controller(root, arg_index(kGiControl), kSnNameGiController, "GI controller", &gi);
      if (KI_FAILED(s)) return s;
    }
    const KtStatus s = add_controller(gi, arg_index(kGiRadiosity), kSnNameRadiosityController,
                                      "radiosity controller", &controller);
    if (KI_FAILED(s)) return s;
  }
  if (radiosity_controller) *radiosity_controller = controller;
  return 0;
}

_KtEntity *sn_session_view_get_radiosity_control(KtSessionViewData *v) {
  _KtEntity *controller = ks_sn_session_view_find_controller(v, kCapRadiosityController, kSearchFlags, 0);
  const KtNat32 index = controller ? arg_index(kRadiosityControl) : 0;
  if (!index) return nullptr;
  _data value = ki::data_none();
  KtEntityWord args[] = {index, kArgValue, reinterpret_cast<KtEntityWord>(&value)};
  if (KI_FAILED(ks_sn_entity_action(controller, kGetArg, args))) return nullptr;
  return value.type == KI_TYPE_SHADER ? static_cast<_KtEntity *>(value.value.ptr) : nullptr;
}

KtStatus sn_session_view_add_radiosity_control(KtSessionViewData *v, _KtEntity *control) {
  _KtEntity *controller = nullptr;
  const KtStatus s = sn_session_view_init_controller(v, 0, 1, &controller);
  if (KI_FAILED(s)) return s;
  const KtNat32 index = arg_index(kRadiosityControl);
  if (!controller || !index) return kSnBad;
  // A control the controller held before goes with its argument.
  return ks_sn_control_interface_add(controller, control, index);
}

KtStatus sn_session_view_empty_radiosity_control(KtSessionViewData *v) {
  _KtEntity *controller = ks_sn_session_view_find_controller(v, kCapRadiosityController, kSearchFlags, 0);
  const KtNat32 index = controller ? arg_index(kRadiosityControl) : 0;
  if (!index) return 0;
  _data none = ki::data_none();
  none.type = KI_TYPE_SHADER;
  none.value.ptr = nullptr;
  KtEntityWord args[] = {index, reinterpret_cast<KtEntityWord>(&none)};
  return ks_sn_entity_action(controller, kSetArg, args);
}
