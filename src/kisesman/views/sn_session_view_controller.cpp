// The controllers of a session view: a tree of control-interface entities under the
// view's "rendering controller" child, found by the capability of their shaders. The
// radiosity controller holds the view's radiosity control in its "radiosity control"
// argument.

#include "shading/sn_ctlif.h"
#include "sessions/sn_session.h"
#include "views/sn_session_view.h"
#include "shaders/sn_shade.h"
#include "entities/sn_tree.h"

namespace {

// Finds, makes and fills the controllers that hang below a view, and keeps the view's render
// methods in step with the styles stored there. Controllers are recognised by capability rather
// than by name or position: the rendering controller is the root, the render and GI controllers
// sit in its arguments, and the radiosity controller sits in an argument of the GI controller.
// Styles first live in the render methods; sn_session_view_move_to_controllers moves them into the
// tree once and sets kSnViewControllers. From then on the arguments are the source and the methods
// are refreshed from them.
constexpr KtNat32 kCapRenderController = 302, kCapGiController = 303, kCapRadiosityController = 304;
constexpr KtNat32 kAddChild = EXCHANGE_ATTACH | EXCHANGE_DETACH;
constexpr KtNat32 kSearchFlags = 0x1000000u;
// The get action takes three words (index, kArgValue, address of the value), the set action two
// (index, address of the value).
constexpr KtNat32 kGetArg = 0x000Au, kSetArg = 0x8009u, kArgValue = 0x170002u;

// The table indices of the controllers' arguments, looked up once.
struct ArgName {
  const char *shader, *argument;
};
// The enumerators below are positions in this table, so a row inserted or moved means renumbering
// them. "radiosity control" occurs twice on purpose: row 3 is the radiosity controller's argument
// for the control entity, row 7 the GI controller's argument for the radiosity controller.
constexpr ArgName kArgs[] = {{"render controller", "active render"},
                             {"render controller", "auto render"},
                             {"render controller", "standard render"},
                             {"radiosity controller", "radiosity control"},
                             {"radiosity controller", "radiosity refinement"},
                             {"rendering controller", "render control"},
                             {"rendering controller", "GI control"},
                             {"GI controller", "radiosity control"}};
enum : int { kActiveRender = 0, kAutoRender = 1, kStandardRender = 2, kRadiosityControl = 3, kRenderControl = 5,
             kGiControl = 6, kGiRadiosity = 7 };
// Runs parallel to kArgs; 0 means not looked up yet, which is why callers treat index 0 as no such
// argument.
KtNat32 g_indices[std::size(kArgs)] = {};

KtNat32 arg_index(int which) {
  // A lookup that yields 0 is not remembered, so the next call tries again. Only the low 16 bits
  // are kept: a result of 0x170005 would be stored as 5.
  if (!g_indices[which]) {
    const char *names[] = {"interface", kArgs[which].shader, kArgs[which].argument};
    g_indices[which] = ks_sn_shade_get_index(3, names) & 0xFFFFu;
  }
  return g_indices[which];
}

_KtEntity *search(_KtEntity *root, KtNat32 capability, KtNat32 flags) {
  if (!root) return nullptr;
  // The root is tested before its descendants, so the result can be the root itself.
  if (ks_sn_entity_has_capabilities(root, 1, ks_sn_mask(capability)) > 0) return root;
  return ks_sn_entity_find_with_capability(root, capability, flags);
}

// A new controller on `interface` named by standard name `name`, added into `parent`
// as the entity of its argument `index`.
KtStatus add_controller(_KtEntity *parent, KtNat32 index, KtNat32 name, const char *interface, _KtEntity **out) {
  *out = nullptr;
  // Checked before anything is made, so an unknown argument leaves nothing to undo.
  if (!index) return kSnBad;
  _KtEntity *e = ks_sn_session_make_controller(name, interface);
  if (!e) return kSnNoMemory;
  const KtStatus s = ks_sn_control_interface_add(parent, e, index);
  // The parent did not take the new entity, so it is destroyed here; *out is still null then.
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

// Zeroing is enough: arg_index looks an entry up again on its next use.
void sn_session_view_forget_controller_args(void) {
  for (KtNat32 &i : g_indices) i = 0;
}

_KtEntity *ks_sn_session_view_find_controller(KtSessionViewData *v, KtNat32 capability, KtNat32 search_flags,
                                              KtBoolean also_session) {
  if (!v) return nullptr;
  // The view's own tree wins; the session's is searched only when this finds nothing and the
  // caller asked for it.
  if (_KtEntity *found = search(ks_sn_session_view_get_child(v, KI_ENTITY_TYPE_CONTROL_INTERFACE), capability,
                                search_flags))
    return found;
  return also_session && v->session ? search(v->session->rendering_controller, capability, search_flags) : nullptr;
}

// Makes only what a search does not find, so repeated calls add no duplicates. For a view without
// controllers, render 0 and radiosity 1 make three entities: the rendering, GI and radiosity
// controllers. If a later step fails, controllers already added stay in the tree and the next call
// builds on them.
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
  // Stays null when radiosity is not asked for, which is also what the caller's output then
  // receives.
  _KtEntity *controller = radiosity ? search(root, kCapRadiosityController, kSearchFlags) : nullptr;
  if (radiosity && !controller) {
    // An existing GI controller is reused, so only the missing radiosity controller is put into
    // it.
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

_KtEntity *sn_session_view_get_radiosity_control(KtSessionViewData *v, _KtEntity **found) {
  _KtEntity *controller = ks_sn_session_view_find_controller(v, kCapRadiosityController, kSearchFlags, 0);
  // Set before the control is read, so the caller can tell a missing controller (null) from a
  // controller without a control.
  if (found) *found = controller;
  const KtNat32 index = controller ? arg_index(kRadiosityControl) : 0;
  if (!index) return nullptr;
  _data value = ki::data_none();
  KtEntityWord args[] = {index, kArgValue, reinterpret_cast<KtEntityWord>(&value)};
  if (KI_FAILED(ks_sn_entity_action(controller, kGetArg, args))) return nullptr;
  return value.type == KI_TYPE_SHADER ? static_cast<_KtEntity *>(value.value.ptr) : nullptr;
}

KtStatus sn_session_view_add_radiosity_control(KtSessionViewData *v, _KtEntity *control) {
  _KtEntity *controller = nullptr;
  // Afterwards the radiosity controller exists in the view's own tree; the session's controllers
  // are not used for this.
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
  // No controller means there is nothing to empty, which counts as success.
  if (!index) return 0;
  _data none = ki::data_none();
  // A shader-typed value with a null pointer is what clears the argument.
  none.type = KI_TYPE_SHADER;
  none.value.ptr = nullptr;
  KtEntityWord args[] = {index, reinterpret_cast<KtEntityWord>(&none)};
  return ks_sn_entity_action(controller, kSetArg, args);
}

/* ---- the styles in the render controller ---------------------------------------------------------------- */

namespace {

// The methods with the render controller's arguments that hold their styles.
struct MethodArg {
  // A pointer to member, so one table serves every view: v->*m.method picks the method in the
  // given record.
  KtRenderMethod KtSessionViewData::*method;
  int argument;
};
constexpr MethodArg kMethodArgs[] = {{&KtSessionViewData::active_method, kActiveRender},
                                     {&KtSessionViewData::auto_method, kAutoRender},
                                     {&KtSessionViewData::std_method, kStandardRender}};

// Compares addresses, not contents: the method must be the active, auto or standard one inside
// this very record. A copy, or &v->last_method, gives -1.
int argument_of(const KtSessionViewData *v, const KtRenderMethod *method) {
  for (const MethodArg &m : kMethodArgs)
    if (&(v->*m.method) == method) return m.argument;
  return -1;
}

// The entity a controller holds in an argument; null for none.
_KtEntity *held_by(_KtEntity *controller, KtNat32 index) {
  if (!controller || !index) return nullptr;
  _data value = ki::data_none();
  KtEntityWord args[] = {index, kArgValue, reinterpret_cast<KtEntityWord>(&value)};
  if (KI_FAILED(ks_sn_entity_action(controller, kGetArg, args))) return nullptr;
  return value.type == KI_TYPE_SHADER ? static_cast<_KtEntity *>(value.value.ptr) : nullptr;
}

KtStatus hold_in(_KtEntity *controller, KtNat32 index, _KtEntity *entity) {
  _data value = ki::data_none();
  value.type = KI_TYPE_SHADER;
  value.value.ptr = entity;
  KtEntityWord args[] = {index, reinterpret_cast<KtEntityWord>(&value)};
  const KtStatus s = ks_sn_entity_action(controller, kSetArg, args);
  // Storing the entity the argument holds already is not an error for the callers.
  return s == kSnNothingChanged ? 0 : s;
}

}  // namespace

// The choice is made for each argument separately. If the view's render controller holds only
// "auto render", the auto method takes that style while the active and standard methods take the
// session's. When neither holds one the method's style becomes null, apart from the case kept
// below.
KtStatus sn_session_view_update_from_controller(KtSessionViewData *v) {
  if (!v) return kSnBad;
  if (!(v->view_int_flags & kSnViewControllers)) return 0;  // the methods hold their styles still
  _KtEntity *own = ks_sn_session_view_find_controller(v, kCapRenderController, kSearchFlags, 0);
  _KtEntity *session = v->session ? search(v->session->rendering_controller, kCapRenderController, kSearchFlags) : nullptr;
  KtStatus s = 0;
  for (const MethodArg &m : kMethodArgs) {
    KtRenderMethod &method = v->*m.method;
    const KtNat32 index = arg_index(m.argument);
    _KtEntity *style = held_by(own, index);
    // Skips a second read when both searches ended at the same controller.
    if (!style && session != own) style = held_by(session, index);
    // Without any render controller a method keeps a style of its own (one the view
    // could give no controller); one gone with its controller is dropped.
    if (!style && !own && !session && method.style && sn_handle_is_live(method.style) && !sn_destroyed(method.style))
      continue;
    // Statuses are gathered with OR, so a failure on one method does not keep the others from
    // being refreshed.
    s |= ks_sn_render_method_assign_style(&method, style);
  }
  return s;
}

KtStatus sn_session_view_exchange_style(KtSessionViewData *v, KtRenderMethod *method, _KtEntity *style) {
  // Refuses a null view and a foreign method before any controller is made.
  const int argument = v ? argument_of(v, method) : -1;
  if (argument < 0) return kSnBad;
  KtStatus s = sn_session_view_init_controller(v, 1, 0, nullptr);
  if (KI_FAILED(s)) return s;
  // Searched for separately because sn_session_view_init_controller hands back only the radiosity
  // controller.
  _KtEntity *controller = ks_sn_session_view_find_controller(v, kCapRenderController, kSearchFlags, 0);
  if (!controller) return kSnBad;
  s = hold_in(controller, arg_index(argument), style);
  // On this return the method has not been touched and still has its former style;
  // sn_session_view_move_to_controllers relies on that to recognise a style nobody took.
  if (KI_FAILED(s)) return s;
  // The argument may hold a copy (a style another method's argument holds already).
  return ks_sn_render_method_assign_style(method, held_by(controller, arg_index(argument)));
}

KtStatus sn_session_view_move_to_controllers(KtSessionViewData *v) {
  // The flag makes this a one-time move; later calls return at once.
  if (!v || (v->view_int_flags & kSnViewControllers)) return 0;
  bool styles = false;
  // Decides which controllers are needed: one style and no control asks for the render controller
  // only. With neither, none are made, yet the flag below is still set.
  for (const MethodArg &m : kMethodArgs) styles = styles || (v->*m.method).style;
  _KtEntity *control = ks_sn_entity_table_get_entity(&v->children, KI_ENTITY_TYPE_RADIOSITY_CONTROL);
  // Controllers that cannot be made leave the styles with the methods until the next update.
  KtStatus s = styles || control ? sn_session_view_init_controller(v, styles ? 1 : 0, control ? 1 : 0, nullptr) : 0;
  if (KI_FAILED(s)) return s;
  // Set only after the controllers were made, so an earlier failure leaves the whole move to be
  // tried again.
  v->view_int_flags |= kSnViewControllers;
  for (const MethodArg &m : kMethodArgs) {
    KtRenderMethod &method = v->*m.method;
    // Kept in a local because the exchange may give the method a different entity.
    _KtEntity *style = method.style;
    if (!style) continue;
    ks_sn_entity_update_state(style, 0, nullptr);
    // Only a style that is a direct child of this view is detached, so that it is not a child and
    // an argument's entity at once; one with another parent is left where it is.
    if (style->parent == v->entity) ks_sn_entity_exchange(style, nullptr, nullptr, EXCHANGE_DETACH);
    const KtStatus moved = sn_session_view_exchange_style(v, &method, style);
    // Both conditions matter: a method that already points at something else no longer depends on
    // this style. The method is reset before the destroy so that it keeps no pointer to a
    // destroyed entity.
    if (KI_FAILED(moved) && method.style == style) {
      // Held by no one from now on: it goes rather than stay unowned.
      ks_sn_render_method_initialise(&method);
      ks_sn_entity_destroy(style, KI_ENTITY_DESTROY_FORCE | KI_ENTITY_DESTROY_QUIET);
    }
    s |= moved;
  }
  // Moved after the styles, in the same way; the radiosity controller made above is found again,
  // not made twice.
  if (control) {
    ks_sn_entity_update_state(control, 0, nullptr);
    if (control->parent == v->entity) ks_sn_entity_exchange(control, nullptr, nullptr, EXCHANGE_DETACH);
    s |= sn_session_view_add_radiosity_control(v, control);
  }
  return s;
}
