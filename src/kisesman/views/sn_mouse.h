/*
 * sn_mouse.h - pointer interaction on session views: the mouse record each view
 * carries, the event state machine that turns press, move and release events into
 * calls of action functions, the table of built-in actions and the camera actions.
 * Not part of the call interface.
 */
#ifndef KI_SN_MOUSE_H
#define KI_SN_MOUSE_H

#include <cstdint>

#include "kiselect.h"
#include "sn_internal.h"

struct KtSessionViewData;

/* An action: (session-view entity, flags, x, y). x, y are the pointer position for a
 * start, click or double-click call and the delta since the last event for a drag step. */
using KtSnMouseAction = KtStatus (*)(_KtEntity *view, KtNat32 flags, KtInt32 x, KtInt32 y);

/* Event flags: those the caller gives and those an action receives. */
constexpr KtNat32 kSnMouseButton = 0x1u, kSnMousePress = 0x2u, kSnMouseEnd = 0x4u, kSnMouseDrag = 0x8u,
                  kSnMouseUpdate = 0x10u, kSnMouseStop = 0x20u, kSnMouseClick = 0x40u, kSnMouseDoubleClick = 0x80u;

/* Slots of the record, and the id that marks an application's own function. */
constexpr KtNat32 kSnMouseSlots = 4, kSnMouseSlotDrag = 0, kSnMouseSlotMove = 1, kSnMouseSlotClick = 2,
                  kSnMouseSlotDoubleClick = 3;
constexpr KtNat32 kSnMouseActionCount = 24, kSnMouseApplicationAction = 24;

/* Record state bits. */
constexpr KtNat32 kSnMouseClicked = 0x1u, kSnMouseStopped = 0x2u, kSnMouseForwarding = 0xF0000u,
                  kSnMouseForwardBase = 0x10000u;

/* Camera-sense bits (the session manager's camera-sense control). */
constexpr KtNat32 kSnSenseOrbit = 0x1u, kSnSenseTrack = 0x2u, kSnSensePan = 0x4u, kSnSenseRoll = 0x8u,
                  kSnSenseMove = 0x10u, kSnSenseCentred = 0x20u, kSnSenseZoom = 0x40u, kSnSenseTrackZoom = 0x80u;

/* An axis: a point and a direction, each refreshed by its kind when the axis is built
 * (explicit kinds keep what was stored). A work surface adds its shape: a plane through
 * the point with the direction as normal, or a sphere about the point. */
constexpr KtNat32 kSnPointExplicit = 10, kSnDirectionExplicit = 13;
constexpr KtNat32 kSnSurfaceNone = 0, kSnSurfacePlane = 1, kSnSurfaceSphere = 2;
constexpr KtNat32 kSnRadiusStored = 255, kSnRadiusFromEntity = 1;
struct KtSnAxis {
  KtFloat point[3];
  KtFloat direction[3];
  KtNat32 point_kind, direction_kind;
};
struct KtSnSurface {
  KtSnAxis frame;
  KtNat32 kind;
  KtNat32 radius_mode;
  KtFloat radius;
};
/* Validity of the work surface and the axis (KtSnMouse::built). */
constexpr KtNat32 kSnSurfaceValid = 0x1000000u, kSnAxisValid = 0x2000000u;

struct KtSnMouse {
  KtSnMouseAction actions[kSnMouseSlots];
  KtNat32 ids[kSnMouseSlots];
  KtNat32 last_flags;
  KtInt32 press_x, press_y;
  KtInt32 last_x, last_y;
  KtInt32 current_x, current_y;
  KtInt32 acc_dx, acc_dy;
  KtDouble rate_x, rate_y;
  KtDouble sensitivity;
  KtNat32 selection_mode;
  KtNat32 context_kind;
  _KtMask class_mask;
  KtSessionViewData *view_record;
  void *view;
  KtNat32 camera_sense;
  KtNat32 state;
  KtSnMouseAction drag;
  KtInt32 x_threshold, y_threshold;
  /* Picking: the pointer ray, the last intersection (owned), what is selected. */
  KtDouble ray_origin[3], ray_direction[3];
  KtIntersection *intersection;
  _KtEntity *entity;
  void *prim;
  KtNat32 variable;
  KtSnSurface surface;
  KtSnAxis axis;
  KtNat32 built;
  _KtEntity *reference;  // "$ Mouse Entity": follows the selected entity (owned)
  /* A light's cone dragged by a control point: the first step's reference. */
  bool first_step;
  KtDouble cone_reference[3];
  KtFloat cone_angle;
};

/* The module part's life; the update binds the final-gather entries of the pro shader
 * library while it runs and forgets them when it does not. */
KtStatus ks_sn_mouse_initialise(void);
KtStatus ks_sn_mouse_update(void);
KtStatus ks_sn_mouse_purge(void);
KtStatus ks_sn_mouse_terminate(void);

/* A view's record: made on first use, freed and copied with the view. */
KtSnMouse *ks_sn_mouse_of(KtSessionViewData *view);
void ks_sn_mouse_release(KtSessionViewData *view);
KtStatus ks_sn_mouse_data_initialise(KtSnMouse *mouse, KtSessionViewData *view);
/* A copied view takes over the source's bindings, selection mode and sensitivity. */
KtStatus ks_sn_mouse_copy_view(KtSessionViewData *destination, const KtSessionViewData *source);
KtStatus ks_sn_mouse_data_copy(KtSnMouse *destination, KtSessionViewData *view, const KtSnMouse *source);

/* An action value below 24 picks the built-in action with that id; a larger one is an
 * application function, kept with id 24. 0x08000000 when the slot holds it already. */
KtStatus ks_sn_mouse_set_action(KtSnMouse *mouse, KtNat32 slot, uintptr_t action);
/* The slot's id, or the application's function when the id is 24. */
uintptr_t ks_sn_mouse_get_action(const KtSnMouse *mouse, KtNat32 slot);

/* What the mouse selects and how (kinds 0 to 6): an entity, an entity to place, a
 * class mask to pick with, a class whose current entity to take, or the view's
 * selection list. */
KtStatus ks_sn_mouse_set_context(KtSnMouse *mouse, KtNat32 kind, uintptr_t argument);
/* The selected entity, following the mouse reference to where it went. */
_KtEntity *ks_sn_mouse_update_entity(KtSnMouse *mouse);
/* Selects an entity and a primitive (each found from the other when missing);
 * 0x08000000 when the entity was selected already. */
KtStatus sn_mouse_set_entity_and_prim(KtSnMouse *mouse, _KtEntity *entity, void *prim);

/* The view context published while the mouse reads or writes an entity's variables
 * (all null otherwise): a light turns its coordinates through this view. */
struct KtSnViewContext {
  KtSessionViewData *view;
  _KtEntity *view_entity;
  _KtEntity *session_entity;
};
const KtSnViewContext &ks_sn_view_context(void);
/* A variable of an entity, read or written with the mouse's view published as the
 * context for the call (left as it is when that view is the context already). */
KtStatus sn_mouse_entity_var(KtSnMouse *mouse, _KtEntity *entity, KtNat32 id, _data *value, bool set);
/* The same for the selected entity; 0x20000012 with nothing selected. */
KtStatus sn_mouse_set_entity_var(KtSnMouse *mouse, KtNat32 id, _data *value);
KtStatus sn_mouse_get_entity_var(KtSnMouse *mouse, KtNat32 id, _data *value);

/* One pointer event, in image coordinates of the view. */
KtStatus ks_sn_mouse_set_state(KtSnMouse *mouse, KtInt32 x, KtInt32 y, KtNat32 flags);

/* The record of the event in progress (null outside ks_sn_mouse_set_state). */
KtSnMouse *ks_sn_mouse_current(void);
/* The driver's interrupt check while events are in hand: 64 stops the render. */
KtStatus sn_mouse_check_interrupt(void);
/* The built-in action with an id below 24. */
KtSnMouseAction ks_sn_mouse_builtin(KtNat32 id);

/* The rubber band of the drag in progress: x min, x max, y min, y max. */
void sn_mouse_get_viewport(const KtSnMouse *mouse, bool zoom_out, KtInt32 rectangle[4]);

/* The built-in actions. */
KtStatus sn_mouse_none(_KtEntity *, KtNat32, KtInt32, KtInt32);
KtStatus sn_mouse_orbit(_KtEntity *, KtNat32, KtInt32, KtInt32);
KtStatus sn_mouse_track(_KtEntity *, KtNat32, KtInt32, KtInt32);
KtStatus sn_mouse_zoom(_KtEntity *, KtNat32, KtInt32, KtInt32);
KtStatus sn_mouse_pan(_KtEntity *, KtNat32, KtInt32, KtInt32);
KtStatus sn_mouse_move(_KtEntity *, KtNat32, KtInt32, KtInt32);
KtStatus sn_mouse_track_in(_KtEntity *, KtNat32, KtInt32, KtInt32);
KtStatus sn_mouse_roll(_KtEntity *, KtNat32, KtInt32, KtInt32);
KtStatus sn_mouse_viewport(_KtEntity *, KtNat32, KtInt32, KtInt32);
KtStatus sn_mouse_sub_image(_KtEntity *, KtNat32, KtInt32, KtInt32);
KtStatus sn_mouse_walk(_KtEntity *, KtNat32, KtInt32, KtInt32);
KtStatus sn_mouse_view_up_track(_KtEntity *, KtNat32, KtInt32, KtInt32);
KtStatus sn_mouse_window(_KtEntity *, KtNat32, KtInt32, KtInt32);
KtStatus sn_mouse_pick_prim(_KtEntity *, KtNat32, KtInt32, KtInt32);
KtStatus sn_mouse_pick_point(_KtEntity *, KtNat32, KtInt32, KtInt32);
KtStatus sn_mouse_scale(_KtEntity *, KtNat32, KtInt32, KtInt32);
KtStatus sn_mouse_translate(_KtEntity *, KtNat32, KtInt32, KtInt32);
KtStatus sn_mouse_rotate(_KtEntity *, KtNat32, KtInt32, KtInt32);
KtStatus sn_mouse_move_entity(_KtEntity *, KtNat32, KtInt32, KtInt32);

/* ---- picking ---------------------------------------------------------------------------------------- */

/* Pick flags. */
constexpr KtNat32 kSnPickPrimitives = 0x1u, kSnPickComplete = 0x2u, kSnPickNearest = 0x4u, kSnPickNoMainList = 0x8u,
                  kSnPickByMaterial = 0x200u, kSnPickRay = 0x10000u, kSnPickScenery = 0x20000u,
                  kSnPickLightGeometry = 0x40000u, kSnPickDirectProbe = 0x80000u, kSnPickGatherProbe = 0x100000u,
                  kSnPickEntity = 0x400000u, kSnPickSurface = 0x800000u, kSnPickOffset = 0x1000000u;
/* What a pick that is not a primitive list answers. */
constexpr uintptr_t kSnPickedRay = 1, kSnPickedEntity = 2, kSnPickedSurface = 4, kSnPickedLast = 7;
/* The squared screen distance, in pixels, within which a datum point is selected. */
constexpr KtDouble sn_mouse_pick_tol = 25.0;

/* Null, a primitive reference list (a primitive pick) or one of the answers above. */
void *sn_mouse_pick(KtSnMouse *mouse, KtNat32 flags, bool notify);
/* The record's ray through the current pointer position, its origin on the front
 * plane; with check a position outside the render size gives 0x20000012. */
KtStatus sn_mouse_init_ray(KtSnMouse *mouse, bool check);
/* The ray through an image position, its origin moved to the front plane. */
KtStatus sn_mouse_project_image_to_world(KtSnMouse *mouse, KtDouble x, KtDouble y, KtDouble origin[3],
                                         KtDouble direction[3]);
/* The record's intersection: made when missing; a distance of 1e20 is measured along
 * the ray to the point; without a point the ray gives it. */
constexpr KtDouble kSnUnknownDistance = 1e20;
KtStatus sn_mouse_update_intersection(KtSnMouse *mouse, const KtDouble *point, const KtDouble *normal,
                                      KtDouble distance);
KtStatus sn_mouse_update_datum_intersection(KtSnMouse *mouse, const KtDoublePoint &point);
/* The datum points of one entity against the pointer: the nearest within the best
 * squared distance so far selects it (ties keep the earlier one). */
void sn_mouse_test_entity(KtSnMouse *mouse, _KtEntity *entity, KtDouble *best, KtDoublePoint *found);

/* The probes a ray pick runs at its hit, each storing the colour of the light that
 * arrives there in the intersection's user data (item 2): the direct light of the
 * module's light list, or the light the current radiosity solution gathers (with the
 * direct light added when the selection mode asks for it). 0x20000012 without a
 * current mouse, and for the gather without its entries or a solution; then the
 * colour is not set. */
struct _KtFinalGatherData;
struct KtSnGatherCalls {
  KtStatus (*begin)(void *owner, KtNat32 kind, _KtFinalGatherData **data);
  KtStatus (*end)(_KtFinalGatherData *data);
  KtStatus (*irradiance)(_KtFinalGatherData *data, const KtPoint *point, const KtVector *normal, KtColour *colour,
                         KtBoolean *lit);
};
/* The pro shader library's call-backs bound into it. */
constexpr KtNat32 kSnGatherBegin = 0x4C0001u, kSnGatherEnd = 0x4C0002u, kSnGatherIrradiance = 0x4C0003u;
const KtSnGatherCalls &ks_sn_mouse_gather_calls(void);
KtStatus sn_mouse_probe_direct(KtIntersection *record, const KtDoublePoint *origin, const KtDoubleVector *direction,
                               KtPrim *prim, KtVert *vertex);
KtStatus sn_mouse_probe_gather(KtIntersection *record, const KtDoublePoint *origin, const KtDoubleVector *direction,
                               KtPrim *prim, KtVert *vertex);

/* ---- work surface and axis ------------------------------------------------------------------------ */

/* A point below 10 is a point kind, else it points to three doubles; a direction below
 * 13 a direction kind, else three doubles. A negative radius names the radius mode. */
KtStatus ks_sn_mouse_set_work_surface(KtSnMouse *mouse, KtNat32 kind, uintptr_t point, uintptr_t direction,
                                      KtDouble radius);
KtStatus ks_sn_mouse_set_axis(KtSnMouse *mouse, uintptr_t point, uintptr_t direction);
KtStatus sn_mouse_make_axis(KtSnMouse *mouse, KtSnAxis *axis);
KtStatus sn_mouse_create_work_surface(KtSnMouse *mouse);
/* The record's ray against the work surface; a nearer intersection already held is
 * kept (0). Status 2 when the ray misses. */
KtStatus sn_mouse_pick_work_surface(KtSnMouse *mouse);
/* The bounds the axes measure: the selected entity's, its primitive's, else the view's
 * current selection in context kind 6. */
KtStatus sn_mouse_selection_bounds(KtSnMouse *mouse, KtBounds bounds);

#endif
