// The variables and actions of session views: the fields of the view record, the
// view-flag setter, the primitive-entity mask, the sub-image rectangle, children by
// class, and the render, capability and controller actions.

#include <algorithm>
#include <cstring>

#include "views/sn_session_view.h"
#include "views/sn_sview_roads.h"
#include "views/sn_session_view_update.h"
#include "views/sn_mouse.h"
#include "sessions/sn_session.h"
#include "ki_journal.h"
#include "sn_entry.h"

namespace {

// Bits 16 to 19 of an id carry request flags and not the variable's name. The entry points strip
// them before the switch, so 0xB1800B and 0xB0800B both reach the case 0xB0800B.
constexpr KtNat32 kFlagBits = 0xF0000u;
// The low twelve bits of a child id are this base plus the entity type. 0xB0840B has 0x40B there
// and so names the child of type 0xB. The named variables stay below 0x400 in those bits, which
// keeps the two ranges apart.
constexpr KtNat32 kChildBase = 0x400u;
constexpr KtNat32 kConfigFlags = 0x1708001u;
constexpr KtNat32 kConfigView = 0x1708007u;
constexpr KtNat32 kConfigViewInUse = 0x1700008u;
constexpr KtNat32 kConfigNearClip = 0x1708009u;
constexpr KtNat32 kStyleUpdateMode = 0x1108005u;

// Gives the failure status as well as the message, so a caller can return the call directly.
KtStatus bad_type(KtNat32 given, KtNat32 expected, KtNat32 id) {
  ks_sn_session_output_message(nullptr, "KiEntitySetVariable(): Bad type (%u) expected %u for variable 0x%x\n", given,
                               expected, id);
  return kSnBad;
}

// Whether a value has the type a variable takes (the bad-type message otherwise).
bool typed(const _data *value, KtNat32 type, KtNat32 id, KtStatus *status) {
  if (value->type == type) return true;
  *status = bad_type(value->type, type, id);
  return false;
}

// Tells an equal value from a real change by its status: storing 640 over 640 answers
// kSnNothingChanged and writes nothing, while storing 641 answers 0.
template <typename T> KtStatus store(T *field, T value) {
  if (*field == value) return kSnNothingChanged;
  *field = value;
  return 0;
}

_data pointer(const void *p) { return ki::data_ptr(p); }

_data enumerated(KtNat32 v) {
  _data d = ki::data_none();
  d.type = KI_TYPE_ENUM;
  d.value.enumeration = v;
  return d;
}

_data colour_value(const KtColour &c) {
  _data d = ki::data_none();
  d.type = KI_TYPE_COLOUR;
  d.value.colour = c;
  return d;
}

// The action slot a mouse-action variable names: drag, then move, click, double-click.
KtNat32 mouse_slot(KtNat32 base) { return base == 0xB08019u ? 0 : base - 0xB0802Bu + 1; }

_data func_value(KtFunc f) {
  _data d = ki::data_none();
  d.type = KI_TYPE_FUNC;
  d.value.func = f;
  return d;
}

bool is_child_id(KtNat32 base) { return (base & 0xFFFu) >= kChildBase; }
KtNat32 child_type(KtNat32 base) { return (base & 0xFFFu) - kChildBase; }

// The ids the class answers, read and written.
constexpr KtNat32 kGets[] = {0x4D,      0xB0800C, 0xB0000A, 0xB00010, 0xB00011, 0xB00012, 0xB00025, 0xB00026,
                             0xB00027,  0xB00029, 0xB0002A, 0xB0002E, 0xB00039, 0xB0800B, 0xB0800D, 0xB0800E,
                             0xB08013,  0xB08014, 0xB08015, 0xB08016, 0xB08017, 0xB08018, 0xB08019, 0xB0802B,
                             0xB0802C,  0xB0802D, 0xB0801A, 0xB0801B, 0xB0801D, 0xB0801E, 0xB0801F, 0xB08020,
                             0xB08021,  0xB08022, 0xB08023, 0xB08024, 0xB08028, 0xB0802F, 0xB08030, 0xB08031,
                             0xB08035,  0xB08036, 0xB08037, 0xB08038, 0xB0C00F, 0xB0C032, 0xB0C034, 0xB0C03A};

// A query is answered from this table and not from the switch in sn_session_view_get_var, so a
// case added there needs its id in kGets too, or queries will deny it.
bool known_get(KtNat32 base) {
  if ((base >> 20) == KI_ENTITY_TYPE_VIEW && is_child_id(base)) return true;
  return std::find(std::begin(kGets), std::end(kGets), base) != std::end(kGets);
}

bool known_set(KtNat32 base) {
  if ((base >> 20) != KI_ENTITY_TYPE_VIEW) return false;
  if (is_child_id(base)) return true;
  // Bits 14 and 15 mark what can be written: 0xB0800B has one of them and passes, while 0xB0000A
  // has neither and can be read but not set. 0x4D already fails the type test above.
  return (base & 0xC000u) && known_get(base);
}

// Maps both the method ids and the style ids to the same three methods. Other ids give null, and
// the callers use the result unchecked, so it must be called with these six ids.
KtRenderMethod *method_of_id(KtSessionViewData *v, KtNat32 base) {
  switch (base) {
    case 0xB08014: case 0xB08035: return &v->std_method;
    case 0xB08021: case 0xB08036: return &v->active_method;
    case 0xB08022: case 0xB08037: return &v->auto_method;
    default: return nullptr;
  }
}

// An explicit renderer wins over the interface. A method that has an interface but no renderer
// number is reported as kSnMethodByStyle, and one with neither as 0.
KtNat32 method_word(const KtRenderMethod &m) {
  if (m.execute) return m.execute;
  return m.interface ? kSnMethodByStyle : 0;
}

_KtEntity *config_of(KtSessionViewData *v) { return ks_sn_session_view_get_child(v, KI_ENTITY_TYPE_VIEW_CONFIG); }

// The selection in force: the view's own with its own geometry or without a session,
// else the session's.
bool own_selection_in_force(const KtSessionViewData *v) { return v->geometry || !v->session; }

// Also refreshes the view's current_selection, so even reading a variable through here writes to
// the record. The session is dereferenced safely because a view without one counts as using its
// own selection.
_pref *selection_in_force(KtSessionViewData *v) {
  v->current_selection = own_selection_in_force(v) ? v->selection : static_cast<void *>(v->session->selection);
  return static_cast<_pref *>(v->current_selection);
}

// Takes a list closed into a ring as well as one ended by null: it stops at null or on coming back
// to the first node. A ring of three nodes gives 3, a null list 0.
KtNat32 count_of(const _pref *list) {
  KtNat32 n = 0;
  for (const _pref *node = list; node;) {
    ++n;
    node = node->next;
    if (node == list) break;
  }
  return n;
}

// Empties the selection in force (the session's when it is that one), the own
// selection and the highlight list.
void empty_selections(KtSessionViewData *v) {
  // The first test also guards the pointer: when the own selection is not in force, the view is
  // known to have a session.
  if (!own_selection_in_force(v) && v->session->selection) sn_session_edit_list(v->session, kSnGeomSelection, 0, nullptr);
  sn_session_view_empty_selection(v);
}

// The mouse intersection's item, 2 without one.
KtStatus intersection_item(KtSessionViewData *v, KtNat32 item, _data *value) {
  // Reads the mouse field directly, so a view that has no mouse yet simply has no intersection.
  // The value is left untouched in that case.
  KtIntersection *hit = v->mouse ? v->mouse->intersection : nullptr;
  if (!hit) return 2;
  return KiIntersectionGetData(hit, item, value);
}

// The sub-image rectangle (x0, x1, y0, y1, as the view configuration takes it) is kept
// as given; the update clamps it to the render size where it is used.
KtStatus set_sub_image(KtSessionViewData *v, KtNat32 id, const _data *value) {
  // A boolean switches the sub-image on or off without touching the stored rectangle, so switching
  // it on again brings back the last one given.
  if (value->type == KI_TYPE_BOOLEAN) {
    if (value->value.boolean) v->view_int_flags |= kSnViewSubImage;
    else v->view_int_flags &= ~kSnViewSubImage;
    return 0;
  }
  KtStatus s = 0;
  if (!typed(value, KI_TYPE_NAT32_PTR, id, &s)) return s;
  const auto *given = static_cast<const KtNat32 *>(value->value.ptr);
  if (!given) {
    v->view_int_flags &= ~kSnViewSubImage;
    return 0;
  }
  // Equal numbers count as no change only while the sub-image is on. The same rectangle given
  // after it was switched off must go on to set the flag again.
  if ((v->view_int_flags & kSnViewSubImage) && std::memcmp(given, v->sub_image, sizeof v->sub_image) == 0)
    return kSnNothingChanged;
  std::memcpy(v->sub_image, given, sizeof v->sub_image);
  v->view_int_flags |= kSnViewSubImage;
  return 0;
}

KtStatus set_config_flags(_KtEntity *config, KtNat32 value) {
  _data d = ki::data_bits(value);
  return ks_sn_entity_set_variable(config, kConfigFlags, &d);
}

// Applies a flag word that adds, removes or replaces, then carries the result to three dependants:
// the internal projection and fit bits, the view configuration's own flags, and the primitive
// mask. set_prim_mask does the reverse, so a flag tied to the mask has to be handled in both.
KtStatus set_view_flags(KtSessionViewData *v, KtNat32 value) {
  const KtNat32 old_flags = v->view_flags, old_internal = v->view_int_flags;
  KtNat32 flags = v->view_flags;
  ks_sn_flags_set(&flags, value);
  v->view_flags = flags;
  const bool adding = value & KI_ENTITY_ADD_FLAGS, removing = value & KI_ENTITY_REMOVE_FLAGS;
  // The projection bits are rewritten when the orthographic flag flips, to 1 for orthographic and
  // 2 otherwise. A call that leaves the flag alone keeps whatever projection value is there.
  if ((old_flags ^ flags) & KI_SESSION_VIEW_ORTHOGRAPHIC)
    v->view_int_flags = (v->view_int_flags & ~kSnViewProjection) | ((flags & KI_SESSION_VIEW_ORTHOGRAPHIC) ? 1u : 2u);
  const bool fit_now = flags & KI_SESSION_VIEW_AUTO_FIT_VIEW, fit_before = old_flags & KI_SESSION_VIEW_AUTO_FIT_VIEW;
  // A fit is armed when auto-fit comes on, and armed again when an add names bit 0x4 while it is
  // already on. That lets a caller ask for another fit without first removing the flag.
  if (fit_now && (!fit_before || (adding && (value & 0x4u)))) v->view_int_flags |= kSnViewFitPending;
  if (!fit_now && (fit_before || (removing && (value & 0x4u)))) v->view_int_flags &= ~kSnViewFitPending;
  if (_KtEntity *config = config_of(v)) {
    // The configuration numbers its flags differently: 4 for orthographic, 1 for auto-fit and 2
    // for either of the bits 0xC. The word is built from the bits given in this call, not from the
    // view's resulting flags.
    const KtNat32 c = ((value & KI_SESSION_VIEW_ORTHOGRAPHIC) ? 4u : 0u) |
                      ((value & KI_SESSION_VIEW_AUTO_FIT_VIEW) ? 1u : 0u) | ((value & 0xCu) ? 2u : 0u);
    KtStatus s = 0;
    if (adding) {
      s = set_config_flags(config, c | KI_ENTITY_ADD_FLAGS);
    } else if (removing) {
      s = set_config_flags(config, c | KI_ENTITY_REMOVE_FLAGS);
    } else {
      // A plain value replaces all three configuration flags, which takes two steps: add those
      // named, then remove the rest. With c at 5 the first call adds 5 and the second removes 2.
      s = set_config_flags(config, c | KI_ENTITY_ADD_FLAGS);
      if (!KI_FAILED(s)) s = set_config_flags(config, (~c & 0x7u) | KI_ENTITY_REMOVE_FLAGS);
    }
    if (KI_FAILED(s)) return s;
  }
  // The internal flags are compared as well, because adding auto-fit again can leave the public
  // flags equal and still arm a new fit. That must not be reported as no change.
  if (flags == old_flags && v->view_int_flags == old_internal) return kSnNothingChanged;
  v->prim_entity_mask = sn_session_view_prim_mask(v->prim_entity_mask, v->view_flags);
  return 0;
}

// Takes the mask as given and brings the three related view flags into line with it. It writes
// view_flags directly, since going through set_view_flags would compute the mask anew from the
// flags.
KtStatus set_prim_mask(KtSessionViewData *v, _KtMask mask) {
  if (mask == v->prim_entity_mask) return kSnNothingChanged;
  v->prim_entity_mask = mask;
  auto follow = [&](KtNat32 flag, bool on) { v->view_flags = on ? (v->view_flags | flag) : (v->view_flags & ~flag); };
  // Scenery is the inverse of the other two: its flag disables, so it is set when the mask lacks
  // the class. An answer of zero or below counts as absent in all three lines.
  follow(KI_SESSION_VIEW_DISABLE_SCENERY, ks_sn_mask_flag_in_mask(mask, KI_ENTITY_TYPE_SCENERY) <= 0);
  follow(KI_SESSION_VIEW_ENABLE_LIGHT_GEOMETRY, ks_sn_mask_flag_in_mask(mask, KI_ENTITY_TYPE_LIGHT) > 0);
  follow(KI_SESSION_VIEW_ENABLE_ENV_GEOMETRY, ks_sn_mask_flag_in_mask(mask, KI_ENTITY_TYPE_ENVIRONMENT) > 0);
  return 0;
}

// A render style for the methods its update mode names.
KtStatus set_style_child(KtSessionViewData *v, _KtEntity *style) {
  _data mode = ki::data_none();
  // The standard method is the default when the style's update mode cannot be read or is zero, so
  // a style given without a mode still takes effect somewhere.
  KtNat32 bits = KI_SESSION_VIEW_UPDATE_STANDARD;
  if (!KI_FAILED(ks_sn_entity_get_variable(style, kStyleUpdateMode, &mode)) && mode.value.bits) bits = mode.value.bits;
  for (KtNat32 bit : {KI_SESSION_VIEW_UPDATE_STANDARD, KI_SESSION_VIEW_UPDATE_AUTO, KI_SESSION_VIEW_UPDATE_ACTIVE})
    if (bits & bit) {
      // Each named method is set in turn, and a failure stops the loop. Methods handled before it
      // keep the new style.
      const KtStatus s = sn_session_view_set_style(v, sn_session_view_method_of_bit(v, bit), 0, style);
      if (KI_FAILED(s)) return s;
    }
  return 0;
}

KtStatus set_child(KtSessionViewData *v, KtNat32 type, const _data *value) {
  auto *e = static_cast<_KtEntity *>(value->value.ptr);
  if (type == KI_ENTITY_TYPE_SESSION) return kSnBad;
  // Null passes this test and goes on as the new child, which is how a child is taken away. A
  // render style is the exception below: it must exist, because its update mode decides which
  // methods receive it.
  if (e && sn_type_of(e) != type) return kSnBad;
  if (type == KI_ENTITY_TYPE_RENDER_STYLE) return e ? set_style_child(v, e) : kSnBad;
  sn_session_view_restore_set_aside(v, type);
  return sn_session_view_set_child(v, type, e);
}

KtStatus get_child(KtSessionViewData *v, KtNat32 type, _data *value) {
  if (type == KI_ENTITY_TYPE_SESSION) {
    *value = pointer(v->session ? v->session->entity : nullptr);
    return 0;
  }
  const KtNat32 allowed[] = {KI_ENTITY_TYPE_SCENE, KI_ENTITY_TYPE_RENDER_STYLE, KI_ENTITY_TYPE_RADIOSITY_CONTROL,
                             KI_ENTITY_TYPE_VIEW_CONFIG, KI_ENTITY_TYPE_CONTROL_INTERFACE};
  // Types outside the list are refused, while a listed type the view has no child for succeeds
  // with a null pointer. Callers can so tell a wrong request from an empty place.
  if (std::find(std::begin(allowed), std::end(allowed), type) == std::end(allowed)) return kSnBad;
  _KtEntity *child = ks_sn_session_view_get_child(v, type);
  void *target = nullptr;
  if (child) {
    _data t = ki::data_none();
    // What is handed out is the child's target and not the child itself. The child stands in when
    // its target variable cannot be read.
    target = KI_FAILED(ks_sn_entity_get_variable(child, KI_ENTITY_VAR_TARGET, &t)) ? child : t.value.ptr;
  }
  *value = pointer(target);
  return 0;
}

}  // namespace

// Reads one variable into the caller's value. An unknown id answers 2, but so does an intersection
// item when there is no intersection; the query flag tells the two apart.
KtStatus sn_session_view_get_var(_KtEntity *entity, void *data, KtNat32 id, _data *value) {
  auto *v = data ? static_cast<KtSessionViewData *>(data) : ks_sn_session_view_data(entity);
  const KtNat32 base = id & ~kFlagBits;
  // The query comes before the null checks, so a caller may ask whether an id exists without
  // having a value to fill.
  if (id & KI_ENTITY_VAR_QUERY) return known_get(base) ? 0 : 2;
  if (!v || !value) return kSnBad;
  if (is_child_id(base) && (base >> 20) == KI_ENTITY_TYPE_VIEW) return get_child(v, child_type(base), value);
  switch (base) {
    // Both ids answer the same bounds. While this view is being updated they are given as they
    // stand, since making the lists again would disturb the update that is asking.
    case 0x4D:
    case 0xB0800C:
      // Outside its own update the view's lists are made again for bounds that hold.
      if (sn_session_view_updating() != v) ks_sn_session_view_update_current_prim_list(v, v->session, nullptr, kSnPartGeometry, nullptr);
      *value = ki::data_none();
      value->type = KI_TYPE_BOUNDS;
      std::memcpy(value->value.floats, v->bounds, sizeof v->bounds);
      return 0;
    case 0xB0000A: *value = pointer(v->geometry); return 0;
    case 0xB00010: *value = pointer(selection_in_force(v)); return 0;
    case 0xB00011: *value = pointer(v->image); return 0;
    case 0xB00012: *value = ki::data_bits(v->busy); return 0;
    // Unlike the three method variables further down, which give the plain renderer number, this
    // one goes through method_word and can answer kSnMethodByStyle.
    case 0xB00025: *value = enumerated(method_word(v->last_method)); return 0;
    case 0xB00026: return intersection_item(v, KI_INTERSECTION_POINT, value);
    case 0xB0002A: {
      // The normal, widened.
      const KtStatus s = intersection_item(v, KI_INTERSECTION_NORMAL_DOUBLE, value);
      // The type is relabelled after a full success only, so a missing intersection leaves the
      // value as the caller passed it.
      if (s == 0) value->type = KI_TYPE_DOUBLE_VECTOR;
      return s;
    }
    case 0xB00039: *value = ki::data_float(v->radiosity.elapsed); return 0;
    case 0xB00027: {
      _data in_use = ki::data_none();
      _KtEntity *config = config_of(v);
      // The view the configuration has in use comes first. The view's own copy answers when there
      // is no configuration or it cannot tell.
      if (config && !KI_FAILED(ks_sn_entity_get_variable(config, kConfigViewInUse, &in_use))) *value = pointer(in_use.value.ptr);
      else *value = pointer(v->view_copy);
      return 0;
    }
    // A view without a mouse answers null here. The cases that go through ks_sn_mouse_of treat a
    // missing mouse as a failure instead.
    case 0xB00029: *value = pointer(v->mouse ? v->mouse->intersection : nullptr); return 0;
    case 0xB0002E: *value = ki::data_nat32(count_of(selection_in_force(v))); return 0;
    case 0xB0800B: *value = ki::data_bits(v->view_flags); return 0;
    case 0xB0800D: {
      _KtEntity *config = config_of(v);
      if (!config) return kSnBad;
      return ks_sn_entity_get_variable(config, kConfigView, value);
    }
    case 0xB0800E:
      *value = ki::data_nat32((v->view_int_flags & kSnViewShowsSelection) ? 0xFEu : v->geom_id);
      return 0;
    case 0xB08013: *value = func_value(v->repaint_callback); return 0;
    case 0xB08014:
    case 0xB08021:
    case 0xB08022: *value = enumerated(method_of_id(v, base)->execute); return 0;
    case 0xB08015: *value = ki::data_nat32(v->width); return 0;
    case 0xB08016: *value = ki::data_nat32(v->height); return 0;
    case 0xB08017: *value = pointer(v->driver); return 0;
    case 0xB08018: *value = pointer(v->device); return 0;
    case 0xB08019:
    case 0xB0802B:
    case 0xB0802C:
    case 0xB0802D: {
      KtSnMouse *m = ks_sn_mouse_of(v);
      if (!m) return kSnNoMemory;
      *value = func_value(reinterpret_cast<KtFunc>(ks_sn_mouse_get_action(m, mouse_slot(base))));
      return 0;
    }
    case 0xB0801A: *value = ki::data_nat32(v->x_offset); return 0;
    case 0xB0801B: *value = ki::data_nat32(v->y_offset); return 0;
    case 0xB0801D: *value = ki::data_nat32(v->dev_width); return 0;
    case 0xB0801E: *value = ki::data_nat32(v->dev_height); return 0;
    case 0xB0801F: *value = colour_value(v->fill_colour); return 0;
    case 0xB08023: *value = colour_value(v->highlight_colour); return 0;
    case 0xB08020:
      *value = ki::data_none();
      value->type = KI_TYPE_NAT32_PTR;
      // The pointer leads into the view record and is not a copy: it follows later changes and
      // lasts no longer than the record. Null means the sub-image is off, even if a rectangle is
      // still stored.
      value->value.ptr = (v->view_int_flags & kSnViewSubImage) ? v->sub_image : nullptr;
      return 0;
    case 0xB08024: *value = enumerated(v->def_update); return 0;
    case 0xB08028: *value = pointer(v->qtvr_file); return 0;
    case 0xB0802F: *value = pointer(v->mouse ? ks_sn_mouse_update_entity(v->mouse) : v->mouse_context); return 0;
    case 0xB08030: *value = pointer(v->prim_entity_mask); return 0;
    case 0xB08031: {
      KtSnMouse *m = ks_sn_mouse_of(v);
      if (!m) return kSnNoMemory;
      *value = pointer(m->class_mask);
      return 0;
    }
    case 0xB08035:
    case 0xB08036:
    case 0xB08037:
      // The controller is applied before the style is read, so the answer includes whatever it
      // changes.
      sn_session_view_update_from_controller(v);
      *value = pointer(ks_sn_render_method_get_style(method_of_id(v, base)));
      return 0;
    case 0xB08038: {
      _KtEntity *config = config_of(v);
      return config ? ks_sn_entity_get_variable(config, kConfigNearClip, value) : kSnBad;
    }
    case 0xB0C00F: {
      KtSnMouse *m = ks_sn_mouse_of(v);
      if (!m) return kSnNoMemory;
      *value = enumerated(m->selection_mode);
      return 0;
    }
    case 0xB0C032: *value = ki::data_bits(v->radiosity.radio_flags); return 0;
    case 0xB0C034: *value = ki::data_bits(v->lfrt_flags); return 0;
    case 0xB0C03A: *value = ki::data_bits(v->view_aux_flags); return 0;
    default: return 2;
  }
}

// Checks the type of the value, then stores it or passes it to the part that owns it. The status
// carries three outcomes besides failure: 0 for a change, kSnNothingChanged, and 2 for an id with
// no case here.
KtStatus sn_session_view_set_var(_KtEntity *entity, void *data, KtNat32 id, _data *value) {
  auto *v = data ? static_cast<KtSessionViewData *>(data) : ks_sn_session_view_data(entity);
  const KtNat32 base = id & ~kFlagBits;
  if (id & KI_ENTITY_VAR_QUERY) return known_set(base) ? 0 : 2;
  if (!v || !value) return kSnBad;
  KtStatus s = 0;
  if (is_child_id(base) && (base >> 20) == KI_ENTITY_TYPE_VIEW) return typed(value, KI_TYPE_POINTER, id, &s) ? set_child(v, child_type(base), value) : s;
  switch (base) {
    case 0xB0800B: return typed(value, KI_TYPE_BITFIELD, id, &s) ? set_view_flags(v, value->value.bits) : s;
    case 0xB0800D: {
      if (!typed(value, KI_TYPE_POINTER, id, &s)) return s;
      return sn_session_view_set_view(v, value->value.ptr, EXCHANGE_ATTACH | EXCHANGE_DETACH);
    }
    case 0xB0800E: {
      // Any type: the word is taken as it is.
      const KtNat32 given = value->value.nat32;
      // The queue is held while the geometry id changes. The resume below must match a suspend
      // that answered 0; resuming after one that did not would release a hold this call does not
      // own.
      const bool counted = ks_sn_render_queue_suspend(8) == 0;
      // Three ranges share one word: 0 asks for the next free id, 1 to 255 go through the geometry
      // call, and larger values are stored as they are. So 254 is passed on, while 300 becomes the
      // id itself.
      if (given == 0) {
        v->geom_id = ks_sn_session_view_next_geometry_id();
      } else if (given <= 255) {
        s = ks_sn_session_view_set_geometry(v, kSnGeomSetOwn, given, nullptr);
      } else {
        v->geom_id = given;
      }
      if (counted) ks_sn_render_queue_resume();
      return s;
    }
    case 0xB08013: return typed(value, KI_TYPE_FUNC, id, &s) ? store(&v->repaint_callback, value->value.func) : s;
    case 0xB08014:
    case 0xB08021:
    case 0xB08022:
      return typed(value, KI_TYPE_ENUM, id, &s) ? ks_sn_render_method_assign_execute(method_of_id(v, base),
                                                                                     value->value.enumeration)
                                                : s;
    case 0xB08015: return typed(value, KI_TYPE_NAT32, id, &s) ? store(&v->width, value->value.nat32) : s;
    case 0xB08016: return typed(value, KI_TYPE_NAT32, id, &s) ? store(&v->height, value->value.nat32) : s;
    case 0xB0801A: return typed(value, KI_TYPE_NAT32, id, &s) ? store(&v->x_offset, value->value.nat32) : s;
    case 0xB0801B: return typed(value, KI_TYPE_NAT32, id, &s) ? store(&v->y_offset, value->value.nat32) : s;
    case 0xB0801D: return typed(value, KI_TYPE_NAT32, id, &s) ? store(&v->dev_width, value->value.nat32) : s;
    case 0xB0801E: return typed(value, KI_TYPE_NAT32, id, &s) ? store(&v->dev_height, value->value.nat32) : s;
    case 0xB08017: {
      if (!typed(value, KI_TYPE_POINTER, id, &s)) return s;
      void *driver = ks_sn_driver_lookup(reinterpret_cast<uintptr_t>(value->value.ptr));
      // A driver that cannot be found is refused before the view is touched, so the old one stays
      // in use. A null value passes this test.
      if (value->value.ptr && !driver) return kSnBad;
      return sn_session_view_set_driver(v, driver);
    }
    case 0xB08018:
      if (!typed(value, KI_TYPE_POINTER, id, &s)) return s;
      // The context is made again for the new device.
      if (v->view_int_flags & kSnViewRtContext) sn_sview_roads_drop_context(v);
      return ks_sn_session_view_set_device(v, value->value.ptr);
    case 0xB08019:
    case 0xB0802B:
    case 0xB0802C:
    case 0xB0802D: {
      if (!typed(value, KI_TYPE_FUNC, id, &s)) return s;
      KtSnMouse *m = ks_sn_mouse_of(v);
      if (!m) return kSnNoMemory;
      return ks_sn_mouse_set_action(m, mouse_slot(base), reinterpret_cast<uintptr_t>(value->value.func));
    }
    case 0xB0801F:
      if (!typed(value, KI_TYPE_COLOUR, id, &s)) return s;
      // Colours are stored without comparison, so setting the same colour again still answers 0
      // and counts as a change.
      v->fill_colour = value->value.colour;
      return 0;
    case 0xB08023:
      if (!typed(value, KI_TYPE_COLOUR, id, &s)) return s;
      v->highlight_colour = value->value.colour;
      return 0;
    case 0xB08020: return set_sub_image(v, id, value);
    case 0xB08024: return typed(value, KI_TYPE_BITFIELD, id, &s) ? store(&v->def_update, value->value.bits) : s;
    case 0xB08028: {
      if (!typed(value, KI_TYPE_POINTER, id, &s)) return s;
      const auto *text = static_cast<const char *>(value->value.ptr);
      // The pointer test catches a caller handing back what it read from this variable, and two
      // nulls. Otherwise the texts are compared.
      if (text == v->qtvr_file || (text && v->qtvr_file && ks_sn_string_functions()->are_equal(text, v->qtvr_file)))
        return kSnNothingChanged;
      // The copy is made before the old name is released: if memory runs out the old name stays,
      // and a text that points into the old name is still readable while it is copied.
      char *copy = text ? ks_sn_string_new(text) : nullptr;
      if (text && !copy) return kSnNoMemory;
      if (v->qtvr_file) ks_sn_string_functions()->dealloc(v->qtvr_file);
      v->qtvr_file = copy;
      return 0;
    }
    case 0xB0802F: {
      if (!typed(value, KI_TYPE_POINTER, id, &s)) return s;
      // The context is kept in the view before the mouse is asked for, so a read still finds it
      // when there is no mouse.
      v->mouse_context = static_cast<_KtEntity *>(value->value.ptr);
      KtSnMouse *m = ks_sn_mouse_of(v);
      if (!m) return kSnNoMemory;
      const KtStatus set = ks_sn_mouse_set_context(m, 0, reinterpret_cast<uintptr_t>(value->value.ptr));
      return set == 0x08000000u ? 0 : set;
    }
    case 0xB08030:
      return typed(value, KI_TYPE_POINTER, id, &s) ? set_prim_mask(v, static_cast<_KtMask>(value->value.ptr)) : s;
    case 0xB08031: {
      if (!typed(value, KI_TYPE_POINTER, id, &s)) return s;
      KtSnMouse *m = ks_sn_mouse_of(v);
      if (!m) return kSnNoMemory;
      // The mask is held twice, in the view and in the mouse. The status comes from the mouse's
      // copy alone, and that is also the one a read returns.
      v->mouse_select_mask = static_cast<_KtMask>(value->value.ptr);
      return store(&m->class_mask, static_cast<_KtMask>(value->value.ptr));
    }
    case 0xB08035:
    case 0xB08036:
    case 0xB08037:
      if (!typed(value, KI_TYPE_POINTER, id, &s)) return s;
      return sn_session_view_set_style(v, method_of_id(v, base), 0, static_cast<_KtEntity *>(value->value.ptr));
    case 0xB08038: {
      // A boolean is accepted besides a double and handed on unchanged for the configuration to
      // interpret, so the usual single-type check does not fit. The message names the double as
      // the expected type.
      if (value->type != KI_TYPE_DOUBLE && value->type != KI_TYPE_BOOLEAN) return bad_type(value->type, KI_TYPE_DOUBLE, id);
      _KtEntity *config = config_of(v);
      return config ? ks_sn_entity_set_variable(config, kConfigNearClip, value) : kSnBad;
    }
    case 0xB0C00F: {
      if (value->type != KI_TYPE_ENUM && value->type != KI_TYPE_BITFIELD) return bad_type(value->type, KI_TYPE_ENUM, id);
      KtSnMouse *m = ks_sn_mouse_of(v);
      if (!m) return kSnNoMemory;
      const KtNat32 mode = value->value.nat32;
      // Bit 0x4 is an order to empty the selections and not part of the mode, so it is stripped
      // before storing. A value of 0x6 empties them and leaves mode 0x2.
      if (mode & 0x4u) {
        empty_selections(v);
        v->selection_mode = m->selection_mode = mode & ~0x4u;
        return 0;
      }
      v->selection_mode = m->selection_mode = mode;
      // A new mode alone does not count as a change of the view; 0 is answered only above, where
      // selections were emptied.
      return kSnNothingChanged;
    }
    case 0xB0C032: {
      if (!typed(value, KI_TYPE_BITFIELD, id, &s)) return s;
      s = store(&v->radiosity.radio_flags, value->value.bits);
      // The reset is tested apart from the result of store, because a second set with the same
      // word is no change for store and must still purge.
      if (value->value.bits & KI_SESSION_VIEW_RADIOSITY_RESET) {
        const KtStatus p = sn_session_view_purge_radiosity(v, 0);
        if (KI_FAILED(p)) return p;
      }
      return s;
    }
    case 0xB0C034: return typed(value, KI_TYPE_BITFIELD, id, &s) ? store(&v->lfrt_flags, value->value.bits) : s;
    case 0xB0C03A: return typed(value, KI_TYPE_BITFIELD, id, &s) ? store(&v->view_aux_flags, value->value.bits) : s;
    default: return 2;
  }
}

/* ---- actions ------------------------------------------------------------------------------------------- */

namespace {

constexpr KtNat32 kActions[] = {0xB00001, 0xB00009, 0xB0000A, 0xB08002, 0xB08003, 0xB08004,
                                0xB08005, 0xB08006, 0xB08007, 0xB08008};

constexpr KtNat32 kRequeueInterrupted = 0x8u;

bool mouse_refused(const KtSessionViewData *v) {
  return v->view_flags & (KI_SESSION_VIEW_DISABLED | KI_SESSION_VIEW_DISABLE_MOUSE);
}

// The first nonzero low byte decides the method: the argument's, then the view's default update,
// then the built-in default. An argument of 0x100 has a zero low byte and so falls through to the
// view's default.
KtStatus capability_action(KtSessionViewData *v, KtEntityWord *args) {
  KtNat32 bits = static_cast<KtNat32>(args[0]) & 0xFFu;
  if (!bits) bits = v->def_update & 0xFFu;
  if (!bits) bits = kSnViewDefaultUpdate & 0xFFu;
  KtRenderMethod *m = sn_session_view_get_update_method(v, bits);
  if (!m) return kSnBad;
  const KtBoolean answer = ks_sn_render_method_has_capability(m, static_cast<KtNat32>(args[1]));
  // With an output pointer the answer goes there and the status is 0 even for no. Without one the
  // status itself answers, 0 for yes and 2 for no.
  if (auto *out = reinterpret_cast<KtBoolean *>(args[2])) {
    *out = answer;
    return 0;
  }
  return answer ? 0 : 2;
}

// The first entity with the capabilities at or below a controller root, or null.
_KtEntity *search_controllers(_KtEntity *root, _KtMask capabilities, KtNat32 flags) {
  if (!root) return nullptr;
  // The root is tested by itself first, so a root that qualifies is returned ahead of anything
  // below it.
  if (ks_sn_entity_has_capabilities(root, 1, capabilities) > 0) return root;
  KtEntitySearch search{nullptr, 0, KI_MASK_ALL_ENTITIES, capabilities, nullptr, 0, 1, flags};
  return sn_entity_search_first(root, &search);
}

KtStatus controller_action(KtSessionViewData *v, KtEntityWord *args) {
  const auto capabilities = reinterpret_cast<_KtMask>(args[0]);
  const KtNat32 given = static_cast<KtNat32>(args[1]);
  // Two bits of the caller's word are kept and the higher one is inverted, so that search option
  // is on unless asked off: 0 gives 0x4000000, 0x4000000 gives 0, and 0x1000000 gives 0x5000000.
  const KtNat32 flags = (given & 0x5000000u) ^ 0x4000000u;
  _KtEntity *found = search_controllers(ks_sn_session_view_get_child(v, KI_ENTITY_TYPE_CONTROL_INTERFACE), capabilities, flags);
  // Asked for, the session's controllers answer for a view that has none of them.
  if (!found && (given & 0x10000u) && v->session) found = search_controllers(v->session->rendering_controller, capabilities, flags);
  if (auto *out = reinterpret_cast<_KtEntity **>(args[2])) {
    *out = found;
    return 0;
  }
  return found ? 0 : 2;
}

// The arguments of an action in the journal, each by its type, then the entry's end.
void journal_action(KtNat32 base, const KtEntityWord *args) {
  // Missing arguments are written as zeros, since the journal entry is made before the action
  // checks for null.
  auto word = [&](int i) { return args ? args[i] : KtEntityWord{0}; };
  auto nat = [&](int i) { return static_cast<KtNat32>(word(i)); };
  auto ptr = [&](int i) { return reinterpret_cast<const void *>(word(i)); };
  auto dbl = [&](int i) { return reinterpret_cast<const KtDouble *>(word(i)); };
  switch (base) {
    case 0xB00001: KiJournalBitfield(nat(0)); break;
    case 0xB00009:
      KiJournalBitfield(nat(0));
      KiJournalEnum(nat(1));
      // The third argument is where the action writes its answer. An address from this run would
      // mean nothing in the journal, so the word NULL stands for it.
      KiJournalText("NULL");
      break;
    case 0xB0000A:
      ks_sn_journal_mask(static_cast<_KtMask>(const_cast<void *>(ptr(0))));
      KiJournalBitfield(nat(1));
      KiJournalText("NULL");
      break;
    case 0xB08002:
    case 0xB08005:
      KiJournalInt32(static_cast<KtInt32>(nat(0)));
      KiJournalInt32(static_cast<KtInt32>(nat(1)));
      KiJournalEnum(nat(2));
      break;
    case 0xB08003:
      KiJournalNat32(nat(0));
      KiJournalNat32(nat(1));
      KiJournalGenericPtr(ptr(2));
      break;
    case 0xB08004:
      KiJournalEnum(nat(0));
      KiJournalGenericPtr(ptr(1));
      KiJournalBitfield(nat(2));
      break;
    case 0xB08006:
      KiJournalBitfield(nat(0));
      KiJournalGenericPtr(ptr(1));
      break;
    case 0xB08007: {
      KiJournalEnum(nat(0));
      KiJournalDoublePtr(dbl(1));
      KiJournalDoublePtr(dbl(2));
      KtDouble distance = 0;
      // The word holds the bits of a double, so they are copied and not converted. A cast would
      // turn the bit pattern into a huge number.
      if (args) std::memcpy(&distance, &args[3], sizeof distance);
      if (nat(0) == kSnSurfaceSphere) KiJournalDouble(distance);
      break;
    }
    // What remains here is 0xB08008 with its two double pointers. A new action needs its own case,
    // or its arguments would be journalled as pointers to doubles.
    default:
      KiJournalDoublePtr(dbl(0));
      KiJournalDoublePtr(dbl(1));
      break;
  }
  KiJournalEnd();
}

// A pick at (x, y) with the flags as the selection mode (unless 0x100 keeps the mode
// in force), through the click of the mouse: a pick of primitives, or of points with
// any of 0x1F90000.
KtStatus pick_action(KtSessionViewData *v, KtInt32 x, KtInt32 y, KtNat32 flags) {
  KtSnMouse *m = ks_sn_mouse_of(v);
  if (!m) return kSnNoMemory;
  // The mode and the click action are borrowed for the pick and put back at the end, on failure
  // too. An early return added between here and there would leave the user's mouse set up for
  // picking.
  const KtNat32 mode = m->selection_mode;
  const uintptr_t click = ks_sn_mouse_get_action(m, kSnMouseSlotClick);
  // The emptying bit is removed before the flags become the mode. With 0x100 the mode in force
  // stays, and the other flags still decide between points and primitives.
  if (flags & 0x4u) {
    empty_selections(v);
    flags &= ~0x4u;
  }
  if (!(flags & 0x100u)) m->selection_mode = flags;
  ks_sn_mouse_set_action(m, kSnMouseSlotClick, (flags & 0x1F90000u) ? 11 : 9);
  const bool counted = ks_sn_render_queue_suspend(kRequeueInterrupted) == 0;
  // A click is a press followed by a release at the same position. The release is left out when
  // the press fails, and the first failure is the one kept.
  KtStatus s = ks_sn_mouse_set_state(m, x, y, kSnMousePress | kSnMouseButton);
  if (!KI_FAILED(s)) s = ks_sn_mouse_set_state(m, x, y, 0);
  if (counted) ks_sn_render_queue_resume();
  ks_sn_mouse_set_action(m, kSnMouseSlotClick, click);
  m->selection_mode = mode;
  // The primitive attributes are brought up to date after the pick because the selection may have
  // changed. A failure here is reported only if the pick itself did not fail.
  if (v->session && v->session->prim_attributes) {
    const KtStatus a = ks_sn_session_update_primitive_attributes(v->session, v->session->entity);
    if (KI_FAILED(a) && !KI_FAILED(s)) s = a;
  }
  return KI_FAILED(s) ? s : kSnNothingChanged;
}

}  // namespace

// Runs one action with its arguments as untyped words, each cast by the case that uses it. A new
// action needs an entry in kActions, a case here and one in journal_action, because an id missing
// from the table is turned away first.
KtStatus sn_session_view_action(_KtEntity *entity, void *data, KtNat32 id, KtEntityWord *args) {
  auto *v = data ? static_cast<KtSessionViewData *>(data) : ks_sn_session_view_data(entity);
  const KtNat32 base = id & ~kFlagBits;
  if (std::find(std::begin(kActions), std::end(kActions), base) == std::end(kActions)) return 2;
  // Journalling comes before the query test, so a request carrying both flags is written down
  // although it does nothing.
  if (id & KI_ENTITY_VAR_JOURNAL) journal_action(base, args);
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!v || !args) return kSnBad;
  switch (base) {
    case 0xB00001:
      // Tested ahead of the driver, so updating a disabled view succeeds quietly even when it has
      // no driver.
      if (v->view_flags & KI_SESSION_VIEW_DISABLED) return 0;
      if (!v->driver) return kSnBad;
      return ks_sn_render_queue_push(v, sn_session_view_complete_update_flags(v, static_cast<KtNat32>(args[0])));
    case 0xB00009: return capability_action(v, args);
    case 0xB0000A: return controller_action(v, args);
    case 0xB08002: {
      // Events for a disabled view or mouse are swallowed with 0, before the queue is held or a
      // mouse asked for.
      if (mouse_refused(v)) return 0;
      KtSnMouse *m = ks_sn_mouse_of(v);
      if (!m) return kSnNoMemory;
      // The event may move the camera or the selection under an update the queue is
      // running: interrupt that one and hold the queue until the event is done. The
      // view is brought up to date only inside the hold.
      const bool counted = ks_sn_render_queue_suspend(0) == 0;
      // The state is brought up to date before the event is handed on, so the mouse works on the
      // current view and not on what the last update left.
      ks_sn_entity_update_state(entity, 0, nullptr);
      const KtStatus s = ks_sn_mouse_set_state(m, static_cast<KtInt32>(args[0]), static_cast<KtInt32>(args[1]),
                                               static_cast<KtNat32>(args[2]));
      if (counted) ks_sn_render_queue_resume();
      // An event leaves the view as it was for the entity model.
      return KI_FAILED(s) ? s : kSnNothingChanged;
    }
    case 0xB08003: {
      // The queue must not render from the lists while they change; the update it
      // interrupts comes back afterwards.
      const bool counted = ks_sn_render_queue_suspend(kRequeueInterrupted) == 0;
      const KtStatus s = ks_sn_session_view_set_geometry(v, static_cast<KtNat32>(args[0]), static_cast<KtNat32>(args[1]),
                                                         reinterpret_cast<void *>(args[2]));
      if (counted) ks_sn_render_queue_resume();
      return s;
    }
    case 0xB08004:
      return ks_sn_session_view_assign(v, static_cast<KtNat32>(args[0]), reinterpret_cast<_KtEntity *>(args[1]),
                                       static_cast<KtNat32>(args[2]));
    case 0xB08005:
      if (mouse_refused(v)) return 0;
      return pick_action(v, static_cast<KtInt32>(args[0]), static_cast<KtInt32>(args[1]), static_cast<KtNat32>(args[2]));
    case 0xB08006: {
      // Same order as for the variable 0xB0802F, but the caller chooses the first word, which is 0
      // there, and the mouse's status is returned unaltered.
      v->mouse_context = reinterpret_cast<_KtEntity *>(args[1]);
      KtSnMouse *m = ks_sn_mouse_of(v);
      if (!m) return kSnNoMemory;
      return ks_sn_mouse_set_context(m, static_cast<KtNat32>(args[0]), args[1]);
    }
    case 0xB08007: {
      // kind, then point and direction (kinds 1 and 2), then the distance of a sphere
      // (a double, its bits in the fourth word).
      const KtNat32 kind = static_cast<KtNat32>(args[0]);
      // The kind is unsigned, so a negative number given by the caller turns into a large one and
      // is refused here as well.
      if (kind > kSnSurfaceSphere) return kSnBad;
      KtSnMouse *m = ks_sn_mouse_of(v);
      if (!m) return kSnNoMemory;
      KtDouble distance = 0;
      if (kind == kSnSurfaceSphere) std::memcpy(&distance, &args[3], sizeof distance);
      // Kind 0 takes neither point nor direction, so zeros are passed whatever stands in those
      // words, and the distance stays 0 for all but the sphere.
      return ks_sn_mouse_set_work_surface(m, kind, kind ? args[1] : 0, kind ? args[2] : 0, distance);
    }
    case 0xB08008: {
      KtSnMouse *m = ks_sn_mouse_of(v);
      if (!m) return kSnNoMemory;
      return ks_sn_mouse_set_axis(m, args[0], args[1]);
    }
    default: return kSnBad;
  }
}
