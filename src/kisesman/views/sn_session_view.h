/*
 * sn_session_view.h - session views: the class-11 entity through which a session is
 * rendered, its record, its children and controllers, its driver and device, and
 * the render method an update uses. Not part of the call interface.
 */
#ifndef KI_SN_SESSION_VIEW_H
#define KI_SN_SESSION_VIEW_H

#include "ki_session_view.h"
#include "views/sn_execute.h"
#include "scene/sn_primlist.h"
#include "views/sn_render_method.h"
#include "sn_session_record.h"

/* The current primitive list of a view: one list a slot (0 the view's geometry, 1
 * scenery, 2 light geometry, 3 environment geometry, 4 a class-13 child's geometry,
 * then one per primitive-associated class) spliced into one list, and the key list
 * 0 was built from (slot0_tag). */
constexpr KtNat32 kSnViewKindLists = 10;
using KtSnViewPrimList = KtPrimListSet;

struct KtSessionViewData {
  KtSnSession *session;
  _KtEntity *entity;
  void *driver;
  void *image_driver;
  void *image;            // owned
  void *device;
  void *rt_context;       // the GL device of real-time renders, owned
  void *view;             // the view in use
  void *view_copy;        // owned
  void *geometry;         // primitive-reference list
  KtNat32 geom_id;
  void *selection;
  KtNat32 selection_count;
  void *highlight_list;
  KtColour highlight_colour;
  KtEntityTable children;
  KtNat32 last_list_key;
  void *current_selection;
  KtSnViewPrimList prim_list;
  _KtMask prim_entity_mask;
  void *light_list;
  void *light_group_list;
  void *background, *foreground, *environment;
  KtRenderMethod *current_method;
  KtRenderMethod last_method;
  KtRenderMethod *refresh_method;
  KtSnExecution *execution;  // owned
  _KtEntity *last_scene;
  _KtEntity *merged_scene;
  void *two_planes_background, *plain_background;  // owned
  KtColour fill_colour;
  KtBounds bounds;
  KtNat32 width, height;
  KtNat32 render_width, render_height;
  KtNat32 x_offset, y_offset;
  KtInt32 render_x_offset, render_y_offset;
  KtNat32 dev_width, dev_height;
  KtNat32 sub_image[4];   // valid while internal flag 0x20 is set
  KtNat32 progressive_row;
  KtNat32 queue_entries;  // its updates waiting in the render queue (under the queue lock)
  KtBitfield def_update;
  KtRenderMethod std_method;
  KtRenderMethod active_method;
  KtRenderMethod auto_method;
  KtInt32 last_update_kind;
  KtNat32 selection_mode;
  _KtMask mouse_select_mask;
  _KtEntity *mouse_context;
  KtBitfield view_flags;
  KtBitfield view_aux_flags;
  KtBitfield view_int_flags;
  char *qtvr_file;
  KtRadiosityViewData radiosity;
  KtBitfield lfrt_flags;
  KtFunc repaint_callback;
  KtBitfield busy;
  _KtEntity *saved_scene, *saved_view_config;
  KtRenderMethod saved_method;
  void *predefined_primitive;
  KtBitfield predefined_flags;
  void *unknown_elements;
  /* What the updates compare against to see what changed. */
  KtNat32 view_change_count;       // the view configuration's change count at the last update
  KtNat32 std_view_change_count;   // and at the last standard or automatic update
  KtInt32 previous_update_kind;    // the kind of the update before
  KtNat32 list_change_count;
  KtNat32 last_scene_state;
  void *last_scenery;
  KtNat32 class_change_counts[4];  // material, decal, texture space, radiosity reference
  KtNat32 memory_limit;            // what the renderer may use, 0 no limit
  void *iir_cache;                 // the cached-rendering object of the view, owned
  /* Changes whenever the geometry the view renders changes (never 0 once set): the
   * lights' shadow maps are kept while it stays the same. */
  KtNat32 geometry_stamp;
  struct KtSnMouse *mouse;  // pointer interaction (owned), made on first use
};

/* Internal flags (view_int_flags). */
constexpr KtNat32 kSnViewProjection = 0x3u, kSnViewFitPending = 0x4u, kSnViewAutoSubImage = 0x8u,
                  kSnViewUseSubImage = 0x10u, kSnViewSubImage = 0x20u, kSnViewRenderToImage = 0x4000u,
                  kSnViewSessionGeometry = 0x8000u, kSnViewSceneChanged = 0x10000u, kSnViewChanged = 0x20000u,
                  kSnViewListChanged = 0x40000u, kSnViewSceneryChanged = 0x80000u,
                  kSnViewOwnDevice = 0x40u, kSnViewShowsSelection = 0x200u, kSnViewRtContext = 0x400u,
                  kSnViewNoDevice = 0x2000u, kSnViewMarkers = 0xF0000u, kSnViewAttached = 0x2000000u,
                  kSnViewWindowDriver = 0x4000000u, kSnViewFileDriver = 0x8000000u,
                  kSnViewControlDriver = 0x10000000u, kSnViewDriverKinds = 0x1C000000u,
                  kSnViewControllers = 0x20000000u;
constexpr KtNat32 kSnViewDefaultUpdate = 0x8440005u;
constexpr KtNat32 kSnViewRadiosityReset = 0x40u;

/* The part's life. */
KtStatus ks_sn_view_initialise(void);
KtStatus ks_sn_view_update(void);
KtStatus ks_sn_view_purge(void);
KtStatus ks_sn_view_terminate(void);

/* Records made and ended outside an entity (the binary and archive readers), the null
 * driver "kidrvnul", and a restored view attached as it was written (internal 0x2000000
 * the application, else the current session). */
KtSessionViewData *sn_session_view_record_create(void *driver);
void sn_session_view_record_free(KtSessionViewData *view);
void *sn_session_view_null_driver(void);
KtStatus sn_session_view_attach_restored(KtSessionViewData *view, KtNat32 attached);

/* Object-stream form (class slots 12 and 13) and the drivers by name: "none" for no
 * driver or one without a name; an empty name, "none" or a name not installed gives
 * the fallback. */
KtStatus sn_session_view_save(_KtEntity *entity, void *data, void *stream);
KtStatus sn_session_view_restore(_KtEntity *entity, void *stream, void **out);
const char *sn_session_view_driver_name(void *driver);
KtStatus sn_session_view_save_driver(void *driver, void *stream);
KtStatus sn_session_view_restore_driver(void *stream, void *fallback, void **driver);
void *sn_session_view_restore_driver_name(const char *name, void *fallback);
/* Declares "SessionViewEntity" (sn_session_view_ksa.cpp); nothing when declared already. */
KtStatus ks_sn_session_view_declare_ksa_interpreter(void);
/* A view read from an archive gets its entity once the entity reader has made it, and
 * is attached to the application again when it was written attached. */
void sn_session_view_read_complete(KtSessionViewData *view, _KtEntity *entity);
/* A control-interface entity read with a view becomes its controllers (internal flag
 * 0x20000000); a radiosity control read among its children goes to the radiosity
 * controller that holds it, else it goes. */
void sn_session_view_take_read_controller(KtSessionViewData *view, _KtEntity *controller);
/* The driver of a view read back: standard slot 1 for a window driver, else the named
 * one (fallback the null driver); on the null driver the driver-kind bits go. */
void *sn_session_view_read_driver(const char *name, KtBitfield *int_flags);

/* Session: null none, 1 attached to the application, else a session entity. */
_KtEntity *ks_sn_session_view_create(const char *name, _KtEntity *session, void *driver, void *device, void *view);
KtSessionViewData *ks_sn_session_view_data(_KtEntity *entity);
KtStatus ks_sn_session_view_set_session(_KtEntity *view, _KtEntity *session);
/* Brings the record of a view now placed in a session in step with it: the view stops
 * following the application's current session and renders for this one. */
KtStatus sn_session_view_join_session(_KtEntity *view, _KtEntity *session);
KtStatus ks_sn_session_view_set_appl_views(_KtEntity *session);
KtStatus ks_sn_session_view_set_device(KtSessionViewData *view, void *device);
KtStatus sn_session_view_set_driver(KtSessionViewData *view, void *driver);
KtStatus sn_session_view_set_view(KtSessionViewData *view, void *view_handle, KtNat32 exchange_flags);
KtStatus sn_session_view_set_child(KtSessionViewData *view, KtNat32 type, _KtEntity *entity);
_KtEntity *ks_sn_session_view_get_child(KtSessionViewData *view, KtNat32 type);
KtStatus ks_sn_session_view_update_use_view(KtSessionViewData *view);
KtStatus sn_session_view_clean(KtSessionViewData *view, KtBoolean reset);
/* Empties the own selection and the highlight list (the session's selection is the
 * session's). */
void sn_session_view_empty_selection(KtSessionViewData *view);
KtStatus sn_session_view_set_style(KtSessionViewData *view, KtRenderMethod *method, KtBoolean no_class_check,
                                   _KtEntity *entity);
/* A scene (8) or view config (23) set aside while a pre-defined geometry is shown
 * goes back among the children; the temporary one standing in for it is destroyed. */
void sn_session_view_restore_set_aside(KtSessionViewData *view, KtNat32 type);
KtStatus sn_session_view_purge_radiosity(KtSessionViewData *view, KtBoolean ask_only);
/* The method of a method bit (1, 0x10, 8; any other: the class default) and of
 * update flags (null when the flags name none). */
KtRenderMethod *ks_sn_session_view_get_update_method(KtSessionViewData *view, KtNat32 bit);
KtRenderMethod *sn_session_view_get_update_method(KtSessionViewData *view, KtNat32 flags);
KtRenderMethod *sn_session_view_method_of_bit(KtSessionViewData *view, KtNat32 bit);
/* The view's controller with the capability (the view's own rendering controller or
 * it and below), else with `also_session` the session's. */
_KtEntity *ks_sn_session_view_find_controller(KtSessionViewData *view, KtNat32 capability, KtNat32 search_flags,
                                              KtBoolean also_session);
/* Makes the view's rendering controller when it has none and, as asked, the render
 * controller and the radiosity controller (inside a GI controller) that are missing;
 * the radiosity controller in *radiosity_controller (null when not asked). 0x20000006
 * when an entity cannot be made. */
KtStatus sn_session_view_init_controller(KtSessionViewData *view, KtBoolean render, KtBoolean radiosity,
                                         _KtEntity **radiosity_controller);
/* The radiosity control the view's radiosity controller holds, null for none; the
 * controller in *controller when asked. */
_KtEntity *sn_session_view_get_radiosity_control(KtSessionViewData *view, _KtEntity **controller = nullptr);
/* The control becomes the radiosity controller's (made when missing); one held before
 * is destroyed. */
KtStatus sn_session_view_add_radiosity_control(KtSessionViewData *view, _KtEntity *control);
/* Empties the radiosity controller's control argument (its control destroyed). */
KtStatus sn_session_view_empty_radiosity_control(KtSessionViewData *view);
/* Once the controllers are initialised (internal flag 0x20000000) the render
 * controller's "standard render", "auto render" and "active render" hold the methods'
 * styles: the methods take them from there (the view's controller, else the
 * session's); before, the methods hold them and this does nothing. */
KtStatus sn_session_view_update_from_controller(KtSessionViewData *view);
/* The style goes into the render controller's argument of the method (the controller
 * made when missing) and the method takes what the argument then holds. */
KtStatus sn_session_view_exchange_style(KtSessionViewData *view, KtRenderMethod *method, _KtEntity *style);
/* At the view's first update: sets 0x20000000 and moves the methods' styles and a
 * radiosity-control child into the controllers. */
KtStatus sn_session_view_move_to_controllers(KtSessionViewData *view);
/* The controllers' argument indices: looked up (module update) and forgotten (start-up). */
void sn_session_view_lookup_controller_args(void);
void sn_session_view_forget_controller_args(void);
KtStatus ks_sn_session_view_do_update(KtSessionViewData *view, KtNat32 flags);
/* The update flags of a render completed from the view's and the class's defaults. */
KtNat32 sn_session_view_complete_update_flags(const KtSessionViewData *view, KtNat32 flags);
/* The class default update flags (control 0x170038). */
KtNat32 sn_session_view_class_update_flags(void);
/* The primitive-entity mask recomputed from the view flags. */
_KtMask sn_session_view_prim_mask(_KtMask mask, KtBitfield view_flags);

/* The parts of a view's primitive lists ks_sn_session_view_update_current_prim_list
 * rebuilds: its geometry (list 0 and the class lists), the scene's scenery (list 1),
 * environment geometry (list 3) and light geometry (list 2), and the geometry of a
 * class-13 entity (list 4: the view's child, else the one the session names). */
constexpr KtNat32 kSnPartGeometry = 0x1u, kSnPartScenery = 0x2u, kSnPartEnvironment = 0x4u, kSnPartLights = 0x8u,
                  kSnPartChild13 = 0x10u;
KtStatus ks_sn_session_view_update_current_prim_list(KtSessionViewData *view, KtSnSession *session, _KtEntity *scene,
                                                     KtNat32 parts, KtNat32 *out_count);

/* The session manager's memory-image driver: renders that go into an image go
 * through it. */
void *ks_sn_session_view_image_driver(void);

/* The next automatic geometry id (bit 31 and a counter that wraps to 1, passing over
 * ids still in use once it has wrapped), and the counter itself. */
KtNat32 ks_sn_session_view_next_geometry_id(void);
KtNat32 *sn_session_view_geometry_counter(void);
/* The views' share of the automatic geometry ids: how many views there are and
 * whether one holds an id. */
KtNat32 ks_sn_session_view_count(void);
bool ks_sn_session_view_holds_geometry_id(KtNat32 id);

/* The view's own geometry (kSnGeomSetOwn) or selection (kSnGeomSelection) edited with
 * a list, by the low two bits (replace, add, remove, toggle): id 0 a list the view
 * takes over (an automatic id when it changed something), 1 to 252 a pre-defined
 * shape (20 to 22 with their icon scene, view configuration and method, kept until
 * the next geometry), 253 no selection view, 254 the selection as geometry, 255 a
 * primitive entity's primitive (the given pointer is the entity). kSnGeomCopy copies
 * the list first. Without kSnGeomSetOwn only the selection with ids 0 and 255 up is
 * taken; 0x20000012 otherwise. */
constexpr KtNat32 kSnGeomSetOwn = 0x4u, kSnGeomSelection = 0x8u, kSnGeomCopy = 0x10u;
KtStatus ks_sn_session_view_set_geometry(KtSessionViewData *view, KtNat32 flags, KtNat32 id, void *list);
/* Gives every primitive of the own geometry, else of the session's list (flags
 * kSnGeomSetOwn) or selection the entity for the class (null: the session's current
 * entity of the class). With the session's assign-current flag and no own geometry
 * the current entity takes the entity's content instead. 0x20000012 with nothing to
 * assign, 0x20000402 when the entity refuses reading. */
KtStatus ks_sn_session_view_assign(KtSessionViewData *view, KtNat32 type, _KtEntity *entity, KtNat32 flags);

/* The class call-backs of variables and actions (sn_session_view_vars.cpp). */
KtStatus sn_session_view_get_var(_KtEntity *entity, void *data, KtNat32 id, _data *value);
KtStatus sn_session_view_set_var(_KtEntity *entity, void *data, KtNat32 id, _data *value);
KtStatus sn_session_view_action(_KtEntity *entity, void *data, KtNat32 id, KtEntityWord *args);

/* The view-config entity made from a view (or a use-view code) is made by
 * ks_sn_view_create (sn_shent.h). */

#endif /* KI_SN_SESSION_VIEW_H */
