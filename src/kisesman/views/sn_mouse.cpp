// Pointer interaction on session views: the mouse record of a view, the event state
// machine that turns the caller's press, move and release events into action calls,
// the action table and the actions that forward to another slot.

#include "views/sn_mouse.h"

#include <cstdlib>

#include "kidriver.h"
#include "kimemman.h"
#include "scene/sn_primitive.h"
#include "sn_entities.h"
#include "radiosity/sn_radio.h"
#include "sn_module.h"
#include "views/sn_session_view.h"

namespace {

// Runs the actions bound to a record's slots for pointer events and, when asked, redraws the view
// afterwards. ks_sn_mouse_set_state publishes the record in g_mouse.current, refreshes its view
// figures, replaces the driver's interrupt check, hands the event to press or movement, and lets
// end_event undo the setup. Both find a slot with lookup and run it through call, which maintains
// last_flags, drag and state; a Press bit left in last_flags makes the next movement start an
// action first. The selection functions keep the entity, its primitive and a tracking reference in
// step, and an event refreshes the entity from that reference before the action runs.
constexpr KtStatus kSnUnchanged = 0x08000000;
constexpr KtNat32 kUpdateActive = 8, kUpdateDefaultMask = 0x19u, kUpdateFallback = 0x10u;
constexpr KtNat32 kNotByCaller = kSnMouseUpdate | kSnMouseEnd;
constexpr KtNat32 kClickKinds = kSnMouseClick | kSnMouseDoubleClick;
constexpr KtNat32 kInterruptMessage = 501;
constexpr KtStatus kInterrupt = 64;
constexpr KtNat32 kForcedDestroy = 0x40000001u;
constexpr KtNat32 kVarPrimitive = 0x4E, kVarRefTarget = 0x208003u, kVarRefFlags = 0x20C002u;
constexpr KtNat32 kVarCurrentEntity = 0xC08800u;
constexpr KtNat32 kSelectedMessage = 509, kSelectedKind = 1;
constexpr KtNat32 kProShaderModule = 76;
enum ContextKind : KtNat32 { kSelect = 0, kPlace, kPickDestroy, kCurrentOfClass, kPickEach, kPick, kSelection,
                             kContextKinds };

struct MouseModule {
  bool up = false;
  // Set by ks_sn_mouse_set_state and cleared by end_event, stop or the release of the record.
  // Actions get only the view entity as argument, so run_slot finds its record here.
  KtSnMouse *current = nullptr;
  // Copied into the record at each event. At 0 a movement of one pixel already counts as a drag.
  KtInt32 x_threshold = 0, y_threshold = 0;
  KtInt32 nesting = 0;  // mouse events in progress
  _KtDriver *driver = nullptr;     // the driver whose interrupt check is replaced
  KtFunc saved_interrupt = nullptr;  // and its own check
  KtSnGatherCalls gather;            // bound while the pro shader library runs
};
MouseModule g_mouse;

// The slot is a template argument because an action's signature has no room for a slot number.
// Outside an event there is no current record and the answer is kSnBad.
template <KtNat32 Slot>
KtStatus run_slot(_KtEntity *e, KtNat32 f, KtInt32 x, KtInt32 y) {
  KtSnMouse *m = g_mouse.current;
  if (!m) return kSnBad;
  constexpr KtNat32 bit = kSnMouseForwardBase << Slot;
  KtSnMouseAction fn = m->actions[Slot];
  // A slot forwarding to itself, directly or through another, does nothing.
  if (m->state & bit)
    fn = sn_mouse_none;
  else
    m->state |= bit;
  KtStatus s = fn ? fn(e, f, x, y) : 0;
  // Clears the marks of the whole chain, not just this slot's, so no mark survives into the next
  // event.
  m->state &= ~kSnMouseForwarding;
  return s;
}

// By id.
constexpr KtSnMouseAction kActions[kSnMouseActionCount] = {
    sn_mouse_none,    sn_mouse_orbit,    sn_mouse_track,      sn_mouse_zoom,         sn_mouse_pan,   sn_mouse_move,
    sn_mouse_track_in, sn_mouse_roll,    sn_mouse_viewport,   sn_mouse_pick_prim,    sn_mouse_sub_image, sn_mouse_pick_point,
    sn_mouse_walk,    sn_mouse_view_up_track, sn_mouse_scale, sn_mouse_translate,    sn_mouse_rotate, run_slot<0>,
    run_slot<1>,      run_slot<2>,       run_slot<3>,         sn_mouse_move_entity,  sn_mouse_window, sn_mouse_none};
// Built-in 17 runs slot 0 and 19 runs slot 2. A double-click therefore goes from slot 3 to slot 2
// to slot 0, and binding only the drag slot makes the other three follow it.
constexpr KtNat32 kDefaultIds[kSnMouseSlots] = {0, 17, 17, 19};

KtNat32 button(KtNat32 flags) { return flags & kSnMouseButton; }

// Which slot an event runs, and the kind of call it makes.
struct Lookup {
  KtSnMouseAction fn = nullptr;
  KtNat32 kind = 0;
};

// A drag wins over a double-click and a double-click over a click. A drag without the button uses
// the move slot. An event with none of these bits gives a null function, which callers take as
// nothing to run.
Lookup lookup(const KtSnMouse *m, KtNat32 ev) {
  if (ev & kSnMouseDrag) return {m->actions[button(ev) ? kSnMouseSlotDrag : kSnMouseSlotMove], kSnMouseDrag};
  if (ev & kSnMouseDoubleClick) return {m->actions[kSnMouseSlotDoubleClick], kSnMouseDoubleClick};
  if (ev & kSnMouseClick) return {m->actions[kSnMouseSlotClick], kSnMouseClick};
  return {};
}

// One action call with the bookkeeping of the record around it.
KtStatus call(KtSnMouse *m, KtSnMouseAction fn, KtNat32 kind, KtNat32 ev, KtInt32 a, KtInt32 b) {
  // One click per press: once Clicked is set, a second click or double-click call is dropped until
  // a press or a drag step clears the bit.
  if ((kind & kClickKinds) && (m->state & kSnMouseClicked)) return 0;
  if (!fn) return 0;
  _KtEntity *entity = m->view_record->entity;
  KtNat32 f = ev & ~(kClickKinds | kSnMouseDrag);
  KtStatus s;
  if (ev & kSnMousePress) {
    // Clears Clicked, Stopped and the forwarding marks together. This has to precede the action,
    // which may forward and set marks of its own.
    m->state = 0;
    m->last_flags = 0;
    m->drag = nullptr;
    m->press_x = m->current_x = a;
    m->press_y = m->current_y = b;
    m->acc_dx = m->acc_dy = 0;
    // A drag's start call goes out without the Drag bit, so an action can tell it from a step:
    // flags 3 at the start, then 9 for steps with the button held.
    if (kind != kSnMouseDrag) f |= kind;
    s = fn(entity, f, a, b);
    // A failed start latches Stopped, and ks_sn_mouse_set_state then ignores events until the next
    // press.
    if (KI_FAILED(s)) m->state |= kSnMouseStopped;
  } else {
    f |= kind;
    // End is derived here from a change of the button. After a step with flags 9, a release that
    // moved has ev 8 and reaches the action as 0xC.
    if (button(f) != button(m->last_flags)) f |= kSnMouseEnd;
    s = fn(entity, f, a, b);
  }
  if (kind & kClickKinds) {
    // Set after the action because the press branch zeroed the state. The Press bit put into
    // last_flags makes the next movement start a new action instead of continuing this one.
    m->state |= kSnMouseClicked;
    m->last_flags = f | kSnMousePress;
  } else if (kind == kSnMouseDrag) {
    m->state &= ~kSnMouseClicked;
    // The last step of a drag forgets the drag function and rearms the start. Other steps store
    // their function so that a release without movement can still finish the drag.
    if (f & kSnMouseEnd) {
      m->drag = nullptr;
      m->last_flags = f | kSnMousePress;
    } else {
      m->drag = fn;
      m->last_flags = f;
    }
  } else {
    m->last_flags = f | kSnMousePress;
  }
  return s;
}

// A press records its flags; the action starts with the first movement (or the click).
struct Outcome {
  KtStatus status = 0;
  KtSnMouseAction ran = nullptr;  // the action the update follows, null none
  KtNat32 ev = 0;
};

// A plain press selects no slot: only its flags are kept, no action has run, and so no update
// follows.
Outcome press(KtSnMouse *m, KtInt32 x, KtInt32 y, KtNat32 ev) {
  Lookup l = lookup(m, ev);
  if (!l.fn) {
    m->last_flags = ev;
    return {0, nullptr, ev};
  }
  return {call(m, l.fn, l.kind, ev, x, y), l.fn, ev};
}

Outcome movement(KtSnMouse *m, KtInt32 x, KtInt32 y, KtNat32 flags, KtNat32 ev) {
  // Measured from the previous event, since end_event moves last_x and last_y each time. With a
  // threshold of 3, two moves of 2 pixels are not a drag, though they still add to acc_dx.
  const KtInt32 dx = x - m->last_x, dy = y - m->last_y;
  if (std::abs(dx) > m->x_threshold || std::abs(dy) > m->y_threshold)
    ev |= kSnMouseDrag;
  else
    ev &= ~kSnMouseDrag;
  Lookup l = lookup(m, ev);
  Outcome out{0, l.fn, ev};
  if (m->last_flags & kSnMousePress) {
    // A new action starts: the drag (or the click of a release) at the press.
    KtSnMouseAction click = m->actions[kSnMouseSlotClick];
    // Without an action for this event, only a changed button means a click. Otherwise the Press
    // bit stays in last_flags and the start waits for a later event.
    if (!l.fn && (button(ev) == button(m->last_flags) || !click)) return {0, nullptr, ev};
    Lookup start = l.fn ? l : Lookup{click, kSnMouseClick};
    out.ran = start.fn;
    // Press at (100,50), then move to (104,50): this call passes flags 3 and (100,50), and the
    // step below passes flags 9 and (4,0). A release at the press position instead runs the click
    // slot with flags 0x43.
    out.status = call(m, start.fn, start.kind, m->last_flags, m->last_x, m->last_y);
    if (KI_FAILED(out.status)) return out;
  }
  m->current_x = x;
  m->current_y = y;
  // Added after the start call, which zeroes both sums; earlier, the first step would be lost.
  m->acc_dx += dx;
  m->acc_dy += dy;
  if (ev & kSnMouseDrag) {
    out.status = call(m, l.fn, l.kind, ev, dx, dy);
    if (KI_FAILED(out.status)) return out;
  } else if (!l.fn) {
    // The end of a drag updates as its steps did, with the drag function as the action
    // that ran: the view is not left drawn by the method of the drag.
    if (m->drag && button(ev) != button(m->last_flags)) {
      // Reached when the button goes up without movement: the drag function gets flags 0xC and a
      // zero distance, so it sees its End.
      out.ran = m->drag;
      out.status = call(m, m->drag, kSnMouseDrag, ev, 0, 0);
    }
    return out;
  }
  // The caller's own click or double-click, once a press.
  if (l.fn && (flags & kClickKinds) && !(m->state & kSnMouseClicked)) {
    // Rebuilt from the caller's flags because the event may have counted as a drag above. Removing
    // Drag lets lookup reach the click slots, and x and y go in as a position, not a distance.
    const KtNat32 evc = (ev & ~(kClickKinds | kSnMouseDrag | kSnMouseEnd)) | (flags & kClickKinds);
    Lookup c = lookup(m, evc);
    m->state |= kSnMouseClicked;
    if (c.fn) out.status = c.fn(m->view_record->entity, evc, x, y);
  }
  return out;
}

// The update after an action: active while dragging, as it stands while held, the
// view's default update once the button is up.
KtStatus update_view(KtSessionViewData *v, KtNat32 ev) {
  KtNat32 kind;
  if (button(ev))
    kind = (ev & kSnMouseDrag) ? kUpdateActive : 0;
  else
    kind = (v->def_update & kUpdateDefaultMask) ? (v->def_update & kUpdateDefaultMask) : kUpdateFallback;
  return ks_sn_session_view_do_update(v, kind);
}

// While events are in hand the view's driver asks the mouse whether to stop a render.
void install_interrupt_check(KtSessionViewData *v) {
  // The count goes up even when the view has no driver, because end_event lowers it regardless.
  // Only the outermost event replaces the check; a nested one would save the replacement as the
  // original.
  if (g_mouse.nesting++ != 0 || !v->driver) return;
  auto *driver = static_cast<_KtDriver *>(v->driver);
  KiDriverSet(driver);
  g_mouse.driver = driver;
  g_mouse.saved_interrupt = KiDriverGetCallBack(driver, KI_CALLBACK_DRIVER_CHECK_INTERRUPT);
  KiDriverSetCallBack(driver, KI_CALLBACK_DRIVER_CHECK_INTERRUPT, ki::as_func(sn_mouse_check_interrupt));
}

// Takes the position relative to the render, as movement compares it. The saved check goes back
// only when the outermost event ends and a driver was recorded.
void end_event(KtSnMouse *m, KtInt32 x, KtInt32 y) {
  m->last_x = x;
  m->last_y = y;
  if (--g_mouse.nesting == 0 && g_mouse.driver) {
    KiDriverSet(g_mouse.driver);
    KiDriverSetCallBack(g_mouse.driver, KI_CALLBACK_DRIVER_CHECK_INTERRUPT, g_mouse.saved_interrupt);
    g_mouse.driver = nullptr;
    g_mouse.saved_interrupt = nullptr;
  }
  g_mouse.current = nullptr;
}

// Used only before install_interrupt_check has run, so it leaves the nesting count and the driver
// alone. Setting Stopped keeps later events out until a press.
KtStatus stop(KtSnMouse *m, KtStatus s) {
  m->state |= kSnMouseStopped;
  g_mouse.current = nullptr;
  return s;
}

}  // namespace

/* ---- the module part -------------------------------------------------------------------------------- */

KtStatus ks_sn_mouse_initialise(void) {
  if (g_mouse.up) return kSnBad;
  g_mouse = MouseModule{};
  g_mouse.up = true;
  return 0;
}

// The final-gather entries come with the pro shader library and go with it.
KtStatus ks_sn_mouse_update(void) {
  // A non-zero answer drops all three entries, so no pointer into the library outlasts it. While
  // begin is bound the entries are not fetched again; while it is null each update tries anew.
  if (KiModuleIsInitialised(kProShaderModule, 0) != 0) {
    g_mouse.gather = KtSnGatherCalls{};
  } else if (!g_mouse.gather.begin) {
    KtSnGatherCalls &g = g_mouse.gather;
    g.begin = reinterpret_cast<decltype(g.begin)>(KiCallBackGet(kSnGatherBegin));
    g.end = reinterpret_cast<decltype(g.end)>(KiCallBackGet(kSnGatherEnd));
    g.irradiance = reinterpret_cast<decltype(g.irradiance)>(KiCallBackGet(kSnGatherIrradiance));
  }
  return 0;
}

const KtSnGatherCalls &ks_sn_mouse_gather_calls(void) { return g_mouse.gather; }

KtStatus ks_sn_mouse_purge(void) { return g_mouse.up ? 0 : kSnBad; }

// Only the flag goes down; the other fields keep their values until the next initialise resets
// them.
KtStatus ks_sn_mouse_terminate(void) {
  if (!g_mouse.up) return kSnBad;
  g_mouse.up = false;
  return 0;
}

KtSnMouse *ks_sn_mouse_current(void) { return g_mouse.current; }

// A render started by an event goes on while radiosity shoots for a picture, stops
// when the queue is interrupted, and otherwise asks the application.
KtStatus sn_mouse_check_interrupt(void) {
  KtSnMouse *m = g_mouse.current;
  if (!m) return 0;
  KtSessionViewData *v = m->view_record;
  // Tested before the interrupted flag, so a radiosity shot goes on even when the queue was
  // interrupted.
  if (v->view_int_flags & kSnViewRadiosityBusy) return 0;
  KtSnModule *module = ks_sn_module();
  if (module && module->notify.interrupted.load(std::memory_order_acquire)) return kInterrupt;
  _KtEntity *session = v->session ? v->session->entity : nullptr;
  return sn::notify(session, KI_NOTIFY_INTERRUPT, kInterruptMessage, nullptr, v->entity) == KI_ANSWER_STOP ? kInterrupt
                                                                                                          : 0;
}

KtSnMouseAction ks_sn_mouse_builtin(KtNat32 id) { return id < kSnMouseActionCount ? kActions[id] : nullptr; }

/* ---- records ------------------------------------------------------------------------------------------ */

KtStatus ks_sn_mouse_data_initialise(KtSnMouse *m, KtSessionViewData *v) {
  *m = KtSnMouse{};
  // The assignment above wipes the record without freeing the intersection or reference it may
  // own, so initialise only a new record or one that owns neither.
  for (KtNat32 i = 0; i < kSnMouseSlots; ++i) {
    m->ids[i] = kDefaultIds[i];
    m->actions[i] = kActions[kDefaultIds[i]];
  }
  m->sensitivity = 1.0;
  m->class_mask = reinterpret_cast<_KtMask>(uintptr_t{1});
  m->view_record = v;
  ks_sn_mouse_set_work_surface(m, kSnSurfaceNone, 0, 0, 0.0);
  ks_sn_mouse_set_axis(m, 0, 0);
  return 0;
}

// The intersection, the reference and the selection stay empty in the copy, so two records never
// own the same object. The source must be another record, because the destination is cleared
// first.
KtStatus ks_sn_mouse_data_copy(KtSnMouse *d, KtSessionViewData *v, const KtSnMouse *src) {
  ks_sn_mouse_data_initialise(d, v);
  for (KtNat32 i = 0; i < kSnMouseSlots; ++i) {
    d->actions[i] = src->actions[i];
    d->ids[i] = src->ids[i];
  }
  d->selection_mode = src->selection_mode;
  d->sensitivity = src->sensitivity;
  // The surface and the axis come without their validity (the state): a copy builds
  // them again at its first start.
  d->surface = src->surface;
  d->axis = src->axis;
  return 0;
}

KtSnMouse *ks_sn_mouse_of(KtSessionViewData *v) {
  if (!v) return nullptr;
  if (!v->mouse) {
    // The memory is raw and is later freed without a destructor, so KtSnMouse must stay a plain
    // structure.
    auto *m = static_cast<KtSnMouse *>(KiAllocate(sizeof(KtSnMouse)));
    if (!m) return nullptr;
    ks_sn_mouse_data_initialise(m, v);
    v->mouse = m;
  }
  return v->mouse;
}

void ks_sn_mouse_release(KtSessionViewData *v) {
  if (!v || !v->mouse) return;
  // Done before the memory goes, so ks_sn_mouse_current cannot hand out a freed record.
  if (g_mouse.current == v->mouse) g_mouse.current = nullptr;
  if (v->mouse->intersection) KiIntersectionDestroy(v->mouse->intersection);
  if (v->mouse->reference) ks_sn_entity_destroy(v->mouse->reference, kForcedDestroy);
  KiDeallocate(v->mouse);
  v->mouse = nullptr;
}

KtStatus ks_sn_mouse_copy_view(KtSessionViewData *d, const KtSessionViewData *src) {
  // Drops the pointer without freeing it, so that a new record is made. The destination must not
  // own a record of its own at this point.
  d->mouse = nullptr;
  if (!src->mouse) return 0;
  KtSnMouse *m = ks_sn_mouse_of(d);
  if (!m) return kSnNoMemory;
  return ks_sn_mouse_data_copy(m, d, src->mouse);
}

KtStatus ks_sn_mouse_set_action(KtSnMouse *m, KtNat32 slot, uintptr_t action) {
  if (!m || slot >= kSnMouseSlots) return kSnBad;
  KtSnMouseAction fn;
  KtNat32 id;
  // Zero picks sn_mouse_none, so clearing a slot this way does not leave a null function in it.
  if (action < kSnMouseActionCount) {
    id = static_cast<KtNat32>(action);
    fn = kActions[id];
  } else {
    id = kSnMouseApplicationAction;
    fn = reinterpret_cast<KtSnMouseAction>(action);
  }
  // Both must match. Passing the address of sn_mouse_orbit to a slot holding id 1 has the same
  // function but stores id 24, and ks_sn_mouse_get_action then answers the address.
  if (m->actions[slot] == fn && m->ids[slot] == id) return kSnUnchanged;
  m->actions[slot] = fn;
  m->ids[slot] = id;
  return 0;
}

// The answer can be given back to ks_sn_mouse_set_action. A bad record or slot gives 0, which is
// also the id of sn_mouse_none.
uintptr_t ks_sn_mouse_get_action(const KtSnMouse *m, KtNat32 slot) {
  if (!m || slot >= kSnMouseSlots) return 0;
  if (m->ids[slot] == kSnMouseApplicationAction) return reinterpret_cast<uintptr_t>(m->actions[slot]);
  return m->ids[slot];
}

/* ---- selection ------------------------------------------------------------------------------------- */

namespace {

KtStatus clear_selection(KtSnMouse *m) { return sn_mouse_set_entity_and_prim(m, nullptr, nullptr); }

// Returns to plain selection with nothing selected. The caller's result is passed through, and the
// status of clearing is dropped.
KtStatus reset(KtSnMouse *m, KtStatus result) {
  m->context_kind = kSelect;
  m->class_mask = KI_MASK_NONE;
  m->prim = nullptr;
  m->variable = 0;
  clear_selection(m);
  return result;
}

// The reference follows the selected entity through copies and exchanges.
KtStatus follow_with_reference(KtSnMouse *m, _KtEntity *e) {
  // An existing reference is retargeted, or destroyed when nothing is selected; a new one is made
  // only for an entity. Exactly while it exists can ks_sn_mouse_update_entity notice a replaced
  // entity.
  if (m->reference) {
    if (!e) {
      ks_sn_entity_destroy(m->reference, kForcedDestroy);
      m->reference = nullptr;
      return 0;
    }
    _data target = ki::data_ptr(e);
    return KiEntitySetVariable(m->reference, kVarRefTarget, &target);
  }
  if (!e) return 0;
  m->reference = ks_sn_reference_create(ks_sn_string_get_constant("$ Mouse Entity"), nullptr, e);
  if (!m->reference) return kSnNoMemory;
  _data flags = ki::data_bits(kSnRefTracks);
  KiEntitySetVariable(m->reference, kVarRefFlags, &flags);
  return 0;
}

KtStatus select(KtSnMouse *m, _KtEntity *e) {
  if (m->entity == e) return kSnUnchanged;
  KtSessionViewData *v = m->view_record;
  _KtEntity *session = v->session ? v->session->entity : nullptr;
  // Sent before the field changes, so a handler that looks at the record still finds the previous
  // entity. Selecting the same entity again sends nothing.
  sn::notify(session, kSelectedKind, kSelectedMessage, nullptr, v->entity, e);
  m->entity = e;
  return 0;
}

}  // namespace

KtStatus sn_mouse_set_entity_and_prim(KtSnMouse *m, _KtEntity *e, void *prim) {
  // A failed read leaves the primitive null, and the entity is still selected.
  if (e && !prim) {
    _data value = ki::data_none();
    if (KiEntityGetVariable(e, kVarPrimitive, &value) == 0) prim = value.value.ptr;
  } else if (prim && !e) {
    e = ks_sn_primitive_get_entity(static_cast<KtPrim *>(prim), 0);
  }
  // The reference comes first, so an entity it cannot follow is never announced as selected; the
  // selection is emptied instead.
  if (const KtStatus s = follow_with_reference(m, e)) {
    m->prim = nullptr;
    return s | (e ? select(m, nullptr) : 0);
  }
  // Stored even when select answers unchanged, since another primitive of the same entity may have
  // been given.
  m->prim = prim;
  return select(m, e);
}

namespace {

// Only the thread doing the access sees its context.
thread_local KtSnViewContext t_context{};

}  // namespace

const KtSnViewContext &ks_sn_view_context(void) { return t_context; }

KtStatus sn_mouse_entity_var(KtSnMouse *m, _KtEntity *e, KtNat32 id, _data *value, bool set) {
  if (!m || !e) return kSnBad;
  auto access = [&] { return set ? KiEntitySetVariable(e, id, value) : KiEntityGetVariable(e, id, value); };
  KtSessionViewData *v = m->view_record;
  if (!v || t_context.view == v) return access();  // inside the view's context already
  // Saved and put back rather than cleared, so an access for one view made inside that of another
  // leaves the outer context intact.
  const KtSnViewContext before = t_context;
  t_context = {v, v->entity, v->session ? v->session->entity : nullptr};
  const KtStatus s = access();
  t_context = before;
  return s;
}

KtStatus sn_mouse_set_entity_var(KtSnMouse *m, KtNat32 id, _data *value) {
  return m ? sn_mouse_entity_var(m, m->entity, id, value, true) : kSnBad;
}

KtStatus sn_mouse_get_entity_var(KtSnMouse *m, KtNat32 id, _data *value) {
  return m ? sn_mouse_entity_var(m, m->entity, id, value, false) : kSnBad;
}

_KtEntity *ks_sn_mouse_update_entity(KtSnMouse *m) {
  if (!m) return nullptr;
  if (m->entity && m->reference) {
    _data target = ki::data_none();
    // If the target cannot be read, the known entity stays. A changed target goes through select,
    // so the application is notified; a null target empties the selection.
    if (KiEntityGetVariable(m->reference, kVarRefTarget, &target) == 0 && target.value.ptr != m->entity)
      select(m, static_cast<_KtEntity *>(target.value.ptr));
  }
  return m->entity;
}

KtStatus ks_sn_mouse_set_context(KtSnMouse *m, KtNat32 kind, uintptr_t arg) {
  if (!m) return kSnBad;
  // Kinds above 6 are refused, as are placing and current-of-class without an argument. A refusal
  // also resets the context. Kind 0 accepts a zero argument, which clears the selection.
  if (kind >= kContextKinds || ((kind == kPlace || kind == kCurrentOfClass) && !arg)) return reset(m, kSnBad);
  KtStatus s = 0;
  switch (kind) {
    case kSelect:
    case kPlace: s = sn_mouse_set_entity_and_prim(m, reinterpret_cast<_KtEntity *>(arg), nullptr); break;
    case kCurrentOfClass: {
      KtSessionViewData *v = m->view_record;
      _data current = ki::data_none();
      _KtEntity *session = v->session ? v->session->entity : nullptr;
      // The argument is an offset to the variable number: 3 reads 0xC08803 of the session. Without
      // a session there is nothing to read.
      if (!session || KiEntityGetVariable(session, kVarCurrentEntity + static_cast<KtNat32>(arg), &current) != 0)
        return reset(m, kSnBad);
      s = sn_mouse_set_entity_and_prim(m, static_cast<_KtEntity *>(current.value.ptr), nullptr);
      break;
    }
    case kPickEach:
      m->class_mask = reinterpret_cast<_KtMask>(arg);
      // What kinds 0 and 3 selected is kept as the starting selection; coming from any other kind
      // it is cleared.
      if (m->context_kind != kSelect && m->context_kind != kCurrentOfClass) s = clear_selection(m);
      break;
    case kPickDestroy:
    case kPick:
      m->class_mask = reinterpret_cast<_KtMask>(arg);
      s = clear_selection(m);
      break;
    default: s = clear_selection(m); break;
  }
  // The selection as it was is no failure: the kind is entered, and a selecting kind
  // says nothing changed.
  const bool selecting = kind == kSelect || kind == kPlace || kind == kCurrentOfClass;
  // Clearing an empty selection answers kSnUnchanged, so entering kPick with nothing selected must
  // not count as a failure; it returns 0.
  if (s && s != kSnUnchanged) return reset(m, s);
  m->context_kind = kind;
  return s && selecting ? s : 0;
}

/* ---- events ------------------------------------------------------------------------------------------- */

KtStatus ks_sn_mouse_set_state(KtSnMouse *m, KtInt32 x, KtInt32 y, KtNat32 flags) {
  if (!m || !m->view_record) return kSnBad;
  // Stop wins over Press when both are given. Otherwise a press lifts an earlier stop.
  if (flags & kSnMouseStop)
    m->state |= kSnMouseStopped;
  else if (flags & kSnMousePress)
    m->state &= ~(kSnMouseClicked | kSnMouseStopped);
  // Events of a stopped record are swallowed with status 0, so the caller sees no error for the
  // rest of the gesture.
  if (m->state & kSnMouseStopped) return 0;

  KtSessionViewData *v = m->view_record;
  g_mouse.current = m;
  KtStatus s = ks_sn_session_view_update_use_view(v);
  if (KI_FAILED(s)) return stop(m, s);
  m->view = v->view;
  m->camera_sense = ks_sn_module() ? ks_sn_module()->controls.camera_sense : 0;
  m->x_threshold = g_mouse.x_threshold;
  m->y_threshold = g_mouse.y_threshold;
  // Must stand before the divisions below, which need a non-zero width and height.
  if (!v->render_width || !v->render_height) return stop(m, kSnBad);
  // The rate is per pixel: sensitivity 1 and width 800 give 0.00125, so a drag of 80 pixels
  // amounts to 0.1.
  m->rate_x = m->sensitivity / v->render_width;
  m->rate_y = m->sensitivity / v->render_height;
  ks_sn_mouse_update_entity(m);
  // Nothing between here and end_event may return early, or the nesting count stays raised and the
  // driver keeps the replaced check.
  install_interrupt_check(v);

  // From here on positions count from the corner of the rendered area, as press_x, last_x and
  // current_x do.
  x -= v->render_x_offset;
  y -= v->render_y_offset;
  const bool auto_update = (flags & kSnMouseUpdate) || (v->view_flags & KI_SESSION_VIEW_AUTO_MOUSE_UPDATE);
  // Update and End given by the caller are removed: the first is already in auto_update, and the
  // second is worked out by call.
  const KtNat32 ev = flags & ~kNotByCaller;
  Outcome out = (flags & kSnMousePress) ? press(m, x, y, ev) : movement(m, x, y, flags, ev);
  s = out.status;
  // Only status 0 redraws, so an action answering kSnUnchanged causes no update. This runs before
  // end_event because the render needs the mouse's interrupt check still in place.
  if (!KI_FAILED(s) && auto_update && out.ran && s == 0) s = update_view(v, out.ev);
  end_event(m, x, y);
  return s;
}
