// Session views: the class-11 entity, its record and defaults, the children it owns
// by class, the driver and device it renders through, the link to the application
// and to sessions, copying and destroying, and the choice of the render method of
// an update.

#include <bit>
#include <cstring>

#include "ki_image.h"
#include "kidriver.h"
#include "kigeom.h"
#include "kiview.h"
#include "sn_entry.h"
#include "sessions/sn_session.h"
#include "views/sn_session_view.h"
#include "views/sn_sview_roads.h"
#include "radiosity/sn_radio.h"
#include "views/sn_session_view_update.h"
#include "shading/sn_shent.h"
#include "entities/sn_tree.h"
#include "views/sn_mouse.h"

namespace {

constexpr KtNat32 kViewListId = 0x170002u;
constexpr KtNat32 kViewTag = 0x17001Eu;
constexpr KtNat32 kDriverWindowByte = 0x100u;  // bit 0 of the capability's second byte
constexpr KtNat32 kBufferingDriverSlot = 9;
constexpr KtNat32 kSessionRepository = 0xC00400u;
constexpr KtNat32 kStyleUpdateMode = 0x1108005u;
constexpr KtNat32 kConfigFlags = 0x1708001u;
constexpr KtNat32 kConfigViewInUse = 0x1700008u;
constexpr KtNat32 kDestroyChild = KI_ENTITY_DESTROY_FORCE;
// Attach and detach go together so that one exchange both takes the entity out of the place it has
// and puts it in the new one. detach_from_application uses the detach flag alone, with no new
// place.
constexpr KtNat32 kAddChild = EXCHANGE_ATTACH | EXCHANGE_DETACH;
constexpr KtNat32 kCapabilityAddable = 301;
constexpr KtBitfield kControllerRights = 0x403FFu;

// Declared ahead because view_copy needs both to place a copy, while they are defined further down
// beside the code that creates views.
_KtEntity *repository_of(_KtEntity *session);
bool takes_children(const _KtEntity *place);

// The one state shared by all views: what initialise registers and looks up, plus the list of
// living records. The drivers and the application directory may be null even while `up` is set, so
// their users test them.
struct ViewPart {
  bool up = false;
  KtEntityClass *cls = nullptr;
  KtFreeList list = nullptr;
  // Set by sn_session_view_set_style just for the length of its exchange call, to tell
  // view_exchange which method the style is to fill. While it is null, view_exchange derives the
  // method from the style's own update mode.
  KtRenderMethod *style_target = nullptr;
  _KtMask child_mask = KI_MASK_NONE;
  KtRenderMethod default_method{};
  void *buffering_driver = nullptr;
  void *null_driver = nullptr;
  // The directory that becomes the parent of views attached to the application rather than to a
  // session. Destroying it at termination takes the views still in it along.
  _KtEntity *appl_dir = nullptr;
  KtSnArray views{};                // every view record alive
};
ViewPart g_part;

// This list feeds the class's child mask, in_child_mask, orphan_children and the parent correction
// in view_copy. A type added here is therefore accepted, orphaned and copied without further
// changes, provided it needs no special case in view_exchange.
constexpr KtNat32 kChildTypes[] = {KI_ENTITY_TYPE_SCENE, KI_ENTITY_TYPE_RENDER_STYLE, KI_ENTITY_TYPE_RADIOSITY_CONTROL,
                                   KI_ENTITY_TYPE_VIEW_CONFIG, KI_ENTITY_TYPE_CONTROL_INTERFACE};

bool in_child_mask(KtNat32 type) {
  for (KtNat32 t : kChildTypes)
    if (t == type) return true;
  return false;
}

// Prefers the record the class call-back was handed. The lookup by entity is the fallback and
// gives null for an entity that is destroyed or is no view.
KtSessionViewData *record_of(_KtEntity *e, void *data) {
  if (data) return static_cast<KtSessionViewData *>(data);
  return ks_sn_session_view_data(e);
}

// Takes each component as the bit pattern of a float, so the stored value is exact and not subject
// to decimal rounding. For example 0x3EF0F0F1 reads as about 0.4706, which is 120/255. The cast
// compiles only while KtFloat is as wide as KtNat32.
KtColour colour(KtNat32 r, KtNat32 g, KtNat32 b) {
  return KtColour{std::bit_cast<KtFloat>(r), std::bit_cast<KtFloat>(g), std::bit_cast<KtFloat>(b)};
}

// Overwrites the structure without releasing what it held. The caller must have released the old
// list first, or, as in view_copy, hold mere bit copies of pointers that belong to another view.
// When memory runs out the slots stay null.
KtStatus new_prim_list(KtSnViewPrimList *p) {
  *p = KtSnViewPrimList{};
  p->slots = static_cast<_pref **>(KiAllocate(kSnViewKindLists * sizeof(_pref *)));
  if (!p->slots) return kSnNoMemory;
  std::memset(p->slots, 0, kSnViewKindLists * sizeof(_pref *));
  p->slot_count = kSnViewKindLists;
  return 0;
}

// If the library's current primitive list is this view's combined list, it is unset first.
// Otherwise the library would go on pointing at a list that the next call clears.
void release_prim_list(KtSnViewPrimList *p) {
  if (p->combined && KiPrimitiveListGet() == p->combined) KiPrimitiveListSet(nullptr);
  ks_sn_plist_set_clear(p);
}

// When the initialisation fails the pointer stays in the record. The caller then has to go through
// free_record, which terminates the execution and gives its memory back.
KtStatus new_execution(KtSessionViewData *v) {
  v->execution = static_cast<KtSnExecution *>(KiAllocate(sizeof(KtSnExecution)));
  if (!v->execution) return kSnNoMemory;
  return ks_sn_execute_initialise(v->execution, v);
}

// Works on the address of the field and nulls it afterwards, so a second call on the same field
// does nothing. With `primitives` false just the references go and the shapes they lead to stay.
void release_refs(void **list, bool primitives) {
  if (*list) KiPrimitiveReferenceDestroy(static_cast<_pref *>(*list), primitives ? 1 : 0);
  *list = nullptr;
}

// Ids 1 to 252 mark geometry whose shapes go with the view; 0 and anything from 253 up do not.
// view_copy relies on this: it copies the references, sets geom_id to 0, and so the copy's end
// leaves the source's shapes alone.
bool owns_geometry(const KtSessionViewData *v) { return v->geom_id >= 1 && v->geom_id <= 252; }

// A device the session manager made for the view goes back through the session's
// device-destroy call-back (with the driver it was made for).
void release_own_device(KtSessionViewData *v) {
  if (!(v->view_int_flags & kSnViewOwnDevice)) return;
  // Flag and pointer are both cleared, so the device goes back once even though several paths lead
  // here. The call-back is given v->driver, so a change of driver has to come here before the new
  // driver is stored.
  v->view_int_flags &= ~kSnViewOwnDevice;
  if (v->device) ks_sn_session_destroy_device(v->session, v->entity, v->driver, v->device);
  v->device = nullptr;
}

// Whether a method of the view other than `method` has the style.
bool style_held_elsewhere(const KtSessionViewData *v, const KtRenderMethod *method, const _KtEntity *style) {
  // Looks at the three update methods and leaves out last_method and saved_method, because
  // end_methods ends those two without taking their styles.
  for (const KtRenderMethod *m : {&v->std_method, &v->active_method, &v->auto_method})
    if (m != method && m->style == style) return true;
  return false;
}

// Whether the view holds the style itself: a live style without a place (one in the
// render controller is the controller's).
bool own_style(const _KtEntity *style) { return style && sn_handle_is_live(style) && !sn_destroyed(style) && !style->parent; }

// Ends the methods; the styles go with them only while the view holds them itself
// (a style serving two methods goes once).
void end_methods(KtSessionViewData *v) {
  ks_sn_render_method_terminate(&v->last_method, 0);
  for (KtRenderMethod *m : {&v->std_method, &v->active_method, &v->auto_method}) {
    // The loop counts on a terminated method no longer naming its style. If one style serves
    // std_method and auto_method, the first pass finds it shared and leaves it; by the pass for
    // auto_method no other method has it, so it goes then. own_style tests the handle for life
    // first, since view_destroy has already destroyed the children, and controllers' styles with
    // them, when this runs.
    const bool shared = m->style && style_held_elsewhere(v, m, m->style);
    ks_sn_render_method_terminate(m, own_style(m->style) && !shared ? 1 : 0);
  }
  ks_sn_render_method_terminate(&v->saved_method, 0);
}

// Takes the children out of the table as children of this view: the table owns
// them, and their destroy must not ask the view to let them go.
void orphan_children(KtSessionViewData *v) {
  for (KtNat32 t : kChildTypes) {
    _KtEntity *c = ks_sn_entity_table_get_entity(&v->children, t);
    // Children whose parent is something other than this view keep it. For this reason view_copy
    // has to correct the parent of copied children before they can be recognised here.
    if (c && c->parent == v->entity) c->parent = nullptr;
  }
}

bool register_record(KtSessionViewData *v) { return ks_sn_variable_array_resize(&g_part.views, -1, &v) != nullptr; }

// Walks from the end so that a removal does not shift entries still to be visited, and the test
// before the decrement copes with a count of 0. Once ks_sn_view_terminate has emptied the array,
// the walk simply finds nothing.
void unregister_record(KtSessionViewData *v) {
  for (KtNat32 i = g_part.views.count; i-- > 0;)
    if (*static_cast<KtSessionViewData **>(ks_sn_variable_array_at(&g_part.views, i)) == v)
      ks_sn_variable_array_remove(&g_part.views, i, nullptr);
}

// The common end of a failed creation, a failed copy and a destroyed view. Optional parts are
// tested because a record can arrive here half made. The fields must not hold pointers that belong
// to another view, since whatever they hold is released.
void free_record(KtSessionViewData *v) {
  unregister_record(v);
  if (v->image) KiImageDestroy(static_cast<KtImage *>(v->image));
  v->image = nullptr;
  ks_sn_radiosity_view_data_terminate(&v->radiosity);
  release_prim_list(&v->prim_list);
  release_refs(&v->geometry, owns_geometry(v));
  release_refs(&v->selection, false);
  release_refs(&v->highlight_list, false);
  end_methods(v);
  if (v->execution) {
    ks_sn_execute_terminate(v->execution);
    KiDeallocate(v->execution);
    v->execution = nullptr;
  }
  // view_destroy has destroyed the table itself and nulled `entries` by now, so this branch serves
  // records that fail while being created or copied.
  if (v->children.entries) {
    orphan_children(v);
    ks_sn_entity_table_destroy(&v->children, kDestroyChild, 1);
  }
  if (v->view_copy) KiViewDestroy(static_cast<KtView>(v->view_copy));
  if (v->qtvr_file) ks_sn_string_functions()->dealloc(v->qtvr_file);
  ks_sn_mouse_release(v);
  KiFreeListDeallocate(g_part.list, v);
}

// Gives a record that has no entity yet; the caller sets v->entity. The first failure in the chain
// of steps skips the remaining ones, and free_record then releases what was made.
KtSessionViewData *record_create(void *driver, void *device) {
  auto *v = static_cast<KtSessionViewData *>(sn_zalloc(g_part.list, sizeof(KtSessionViewData)));
  if (!v) return nullptr;
  // At this point the record is nothing but zeroed memory, so it goes straight back to the free
  // list instead of through free_record.
  if (!register_record(v)) {
    KiFreeListDeallocate(g_part.list, v);
    return nullptr;
  }
  v->view_int_flags = kSnViewMarkers;
  v->prim_entity_mask = sn_session_view_prim_mask(KI_MASK_ALL_ENTITIES, 0);
  v->mouse_select_mask = KI_MASK_NONE;
  // Done ahead of the steps that can fail, because free_record terminates the radiosity data
  // whatever step was reached.
  ks_sn_radiosity_view_data_initialise(&v->radiosity, v);
  KtStatus s = 0;
  // The driver has to come before the device: sn_session_view_set_driver resets the device, so a
  // device set first would be lost.
  if (driver) s = sn_session_view_set_driver(v, driver);
  if (!KI_FAILED(s) && device) s = ks_sn_session_view_set_device(v, device);
  if (!KI_FAILED(s)) s = new_prim_list(&v->prim_list);
  if (!KI_FAILED(s)) s = new_execution(v);
  v->fill_colour = colour(0, 0x3EF0F0F1u, 0x3F20A0A1u);
  v->highlight_colour = KtColour{1, 0, 0};
  if (!KI_FAILED(s)) s = ks_sn_entity_table_init(&v->children);
  if (!KI_FAILED(s)) s = ks_sn_render_method_assign_execute(&v->std_method, kSnExecuteVector);
  v->def_update = KI_SESSION_VIEW_UPDATE_STANDARD | KI_SESSION_VIEW_UPDATE_REPAINT;
  if (KI_FAILED(s)) {
    free_record(v);
    return nullptr;
  }
  return v;
}

// Runs as the class's destroy call-back and, through sn_session_view_record_free, for a record
// without an entity; hence it works from the data alone. The record is gone afterwards even when a
// failure status from destroying the children is returned.
KtStatus view_destroy(_KtEntity *, void *data, KtNat32 flags) {
  KtSessionViewData *v = static_cast<KtSessionViewData *>(data);
  if (!v) return kSnBad;
  // Queue entries keep a bare pointer to the record, so those waiting for this view are dropped
  // before anything it owns is released.
  ks_sn_render_queue_remove(v);
  if (v->unknown_elements) ks_sn_entity_destroy_unknown_data(nullptr, v->unknown_elements);
  v->unknown_elements = nullptr;
  sn_sview_roads_forget_view(v);
  release_own_device(v);
  // Detached from the application or cleaned; the view's own lists go in any case.
  if (v->view_int_flags & kSnViewAttached) {
    v->view_int_flags &= ~kSnViewAttached;
  }
  // Called with reset 0, since a new primitive list would only have to be released again a moment
  // later.
  sn_session_view_clean(v, 0);
  if (v->merged_scene) ks_sn_entity_destroy(v->merged_scene, flags);
  v->merged_scene = nullptr;
  sn_session_view_destroy_wrappers(v);
  // A pre-defined geometry shown: the real scene and config come back to be destroyed.
  const bool set_aside = v->predefined_flags & 0xFu;
  // Only what stands in the child table is destroyed with it. The real scene and configuration
  // must therefore be back in their slots before the table goes, and `set_aside` is read first
  // because these calls clear its bits.
  sn_session_view_restore_set_aside(v, KI_ENTITY_TYPE_SCENE);
  sn_session_view_restore_set_aside(v, KI_ENTITY_TYPE_VIEW_CONFIG);
  if (v->predefined_primitive) {
    // The own geometry only refers to the pre-defined shape: it goes once, here.
    release_refs(&v->geometry, false);
    // The references went just above and left v->geometry null. free_record thus finds no
    // geometry, and an id from 1 to 252 cannot make it destroy the same shape a second time.
    KiPrimitiveDestroy(static_cast<KtPrim *>(v->predefined_primitive));
  }
  v->predefined_primitive = nullptr;
  if (set_aside) v->predefined_flags |= 0x100u;
  v->predefined_flags &= ~0xFu;
  orphan_children(v);
  KtStatus s = ks_sn_entity_table_destroy(&v->children, flags, 1);
  // Tells free_record that the children are gone, so that it does not destroy the table again.
  v->children.entries = nullptr;
  free_record(v);
  return KI_FAILED(s) ? s : 0;
}

// Copies the whole record bit by bit and then clears, replaces or duplicates the fields that must
// not be shared. A pointer field newly added to the record needs a decision here as well, or both
// views will release the same thing. `out` is filled only when the copy succeeds.
KtStatus view_copy(_KtEntity *, void *source_data, _KtEntity *destination, KtNat32, void **out) {
  auto *src = static_cast<KtSessionViewData *>(source_data);
  if (!src || !out) return kSnBad;
  auto *v = static_cast<KtSessionViewData *>(sn_zalloc(g_part.list, sizeof(KtSessionViewData)));
  if (!v) return kSnNoMemory;
  if (!register_record(v)) {
    KiFreeListDeallocate(g_part.list, v);
    return kSnNoMemory;
  }
  *v = *src;
  v->mouse = nullptr;
  // 1. What belongs to the source alone.
  v->device = nullptr;
  v->rt_context = nullptr;
  v->iir_cache = nullptr;
  // The copy must not claim the source's device or ray-tracing context. With kSnViewOwnDevice left
  // up, destroying the copy would hand a device back through the session's call-back.
  v->view_int_flags = (src->view_int_flags | kSnViewMarkers) & ~(kSnViewRtContext | kSnViewOwnDevice);
  v->image = nullptr;
  v->view = nullptr;
  v->view_copy = src->view_copy ? KiViewCopy(static_cast<KtView>(src->view_copy)) : nullptr;
  v->last_list_key = 0;
  v->list_change_count = v->view_change_count = v->std_view_change_count = 0;
  v->last_scene_state = 0;
  v->last_scenery = nullptr;
  for (KtNat32 &count : v->class_change_counts) count = 0;
  v->memory_limit = 0;
  v->render_x_offset = v->render_y_offset = 0;
  v->qtvr_file = nullptr;
  // 2. Geometry, lists and the last scene's shaders.
  v->geometry = src->geometry ? KiPrimitiveReferenceCopy(static_cast<_pref *>(src->geometry), 0) : nullptr;
  v->geom_id = 0;
  v->geometry_stamp = 0;
  v->current_selection = nullptr;
  v->light_list = v->light_group_list = nullptr;
  v->background = v->foreground = v->environment = nullptr;
  v->selection = nullptr;
  v->selection_count = 0;
  v->highlight_list = nullptr;
  // 3. Methods: the styles are copied unless copied controllers carry them.
  const bool controllers = (src->view_int_flags & kSnViewControllers) &&
                           ks_sn_entity_table_get_entity(&src->children, KI_ENTITY_TYPE_CONTROL_INTERFACE) != nullptr;
  v->std_method = v->active_method = v->auto_method = v->last_method = v->saved_method = KtRenderMethod{};
  // These two can point at methods inside the source record, as sn_session_view_method_of_bit
  // returns addresses of its fields. Kept, they would make the copy use the source's methods and
  // dangle after the source's end.
  v->current_method = v->refresh_method = nullptr;
  v->last_update_kind = v->previous_update_kind = 0;
  v->execution = nullptr;
  // 4. Scenes, children.
  v->last_scene = v->merged_scene = nullptr;
  v->two_planes_background = v->plain_background = nullptr;
  v->progressive_row = 0;
  v->queue_entries = 0;
  v->children = KtEntityTable{};
  // 5. Nothing set aside, idle.
  v->saved_scene = v->saved_view_config = nullptr;
  v->predefined_primitive = nullptr;
  v->predefined_flags = 0;
  v->busy = 0;
  // The bit copy is replaced by data initialised for this record, and the source's radio_flags is
  // the one word then carried over.
  ks_sn_radiosity_view_data_initialise(&v->radiosity, v);
  v->radiosity.radio_flags = src->radiosity.radio_flags;
  // 7. The unknown archive elements stay the source's.
  v->unknown_elements = nullptr;
  v->entity = destination;
  // From here on a failure goes through free_record, which releases what the fields hold. The
  // pointers taken over from the source that it would release had to be cleared or replaced above
  // this line.
  KtStatus s = new_prim_list(&v->prim_list);
  if (!KI_FAILED(s)) s = new_execution(v);
  if (!KI_FAILED(s)) s = ks_sn_entity_table_init(&v->children);
  if (!KI_FAILED(s)) s = ks_sn_entity_table_copy(&v->children, &src->children);
  const KtBoolean copy_styles = controllers ? 0 : 1;
  if (!KI_FAILED(s)) s = ks_sn_render_method_copy(&v->std_method, &src->std_method, copy_styles);
  if (!KI_FAILED(s)) s = ks_sn_render_method_copy(&v->active_method, &src->active_method, copy_styles);
  if (!KI_FAILED(s)) s = ks_sn_render_method_copy(&v->auto_method, &src->auto_method, copy_styles);
  if (!KI_FAILED(s)) s = ks_sn_mouse_copy_view(v, src);
  if (KI_FAILED(s)) {
    free_record(v);
    return s;
  }
  for (KtNat32 t : kChildTypes)
    if (_KtEntity *c = ks_sn_entity_table_get_entity(&v->children, t)) c->parent = destination;
  // 6. The session: a copy of an application's view is attached as well; another
  // copy goes under the source's session unless the copy already has a place.
  v->view_int_flags &= ~kSnViewAttached;
  *out = v;
  // A copy that already has a parent, or has no entity, is left where it is. Its session is then
  // still the source's, taken over by the bit copy, and the attached flag is down.
  if (!destination || destination->parent) return 0;
  KtSnSessions *sessions = sn_sessions();
  if (src->view_int_flags & kSnViewAttached) {
    v->session = ks_sn_session_from_entity(nullptr);
    if (g_part.appl_dir &&
        !KI_FAILED(ks_sn_entity_exchange(destination, g_part.appl_dir, nullptr, kAddChild | EXCHANGE_QUIET)))
      v->view_int_flags |= kSnViewAttached;
  } else if (sessions && sessions->default_session) {
    // With a default session the copy merely records that session and gets no parent here. The
    // source's own session is considered only when there is no default one.
    v->session = sessions->default_session;
  } else if (src->session && src->session->entity) {
    _KtEntity *place = repository_of(src->session->entity);
    // The result is not looked at: if the place refuses the view, the copy still succeeds and just
    // has no parent.
    if (takes_children(place)) ks_sn_entity_exchange(destination, place, nullptr, kAddChild);
  }
  return 0;
}

// The class's exchange: 0 accept, 1 decline, 2 taken by the view itself (a style
// filling a method: it gets no parent).
KtInt32 view_exchange(_KtEntity *container, void *data, _KtEntity *e, _KtEntity *, KtNat32 mode) {
  KtSessionViewData *v = record_of(container, data);
  if (!v || !e) return 1;
  const KtNat32 type = ks_sn_entity_get_type(e, nullptr);  // a reference counts as what it leads to
  // A test call gives an answer and changes nothing, so each branch below that alters the view is
  // kept behind this flag.
  const bool test = mode & KI_CONTAINER_TEST;
  KtRenderMethod *methods[] = {&v->std_method, &v->auto_method, &v->active_method};
  if (mode & KI_CONTAINER_REMOVE) {
    bool style = false;
    for (KtRenderMethod *m : methods)
      if (m->style == e) {
        style = true;
        // The method is initialised and not terminated: the style is moving out of the view and
        // must outlive this call.
        if (!test) ks_sn_render_method_initialise(m);
      }
    if (style) return 0;
    if (!type) return 0;
    // A child that is not the one in the slot cannot be taken out, so a test declines it. The real
    // removal accepts, as there is nothing left to do for it.
    if (ks_sn_entity_table_get_entity(&v->children, type) != e) return test ? 1 : 0;
    if (!test) ks_sn_entity_table_remove_entity(&v->children, type, e);
    return 0;
  }
  if (!(mode & KI_CONTAINER_ADD)) return 1;
  if (test) {
    if (type == KI_ENTITY_TYPE_CONTROL_INTERFACE)
      return ks_sn_entity_has_capabilities(e, 1, ks_sn_mask(kCapabilityAddable)) > 0 ? 0 : 1;
    // A style is accepted here and taken by the view itself when it is added.
    if (type == KI_ENTITY_TYPE_RENDER_STYLE) return 0;
    // So is a radiosity control: it goes to the radiosity controller.
    return in_child_mask(type) ? 0 : 1;
  }
  if (type == KI_ENTITY_TYPE_RENDER_STYLE) {
    // A method named by sn_session_view_set_style wins. Otherwise the style's update mode decides,
    // with standard tested first, then automatic, then active: a mode with both the automatic and
    // the active bit fills auto_method. A mode that is unreadable or 0 counts as standard, and one
    // with none of the three bits is declined.
    KtRenderMethod *target = g_part.style_target;
    if (!target) {
      _data mode_value = ki::data_none();
      KtNat32 update_mode = KI_SESSION_VIEW_UPDATE_STANDARD;
      if (!KI_FAILED(ks_sn_entity_get_variable(e, kStyleUpdateMode, &mode_value)))
        update_mode = mode_value.value.bits ? mode_value.value.bits : KI_SESSION_VIEW_UPDATE_STANDARD;
      if (update_mode & KI_SESSION_VIEW_UPDATE_STANDARD) target = &v->std_method;
      else if (update_mode & KI_SESSION_VIEW_UPDATE_AUTO) target = &v->auto_method;
      else if (update_mode & KI_SESSION_VIEW_UPDATE_ACTIVE) target = &v->active_method;
      else return 1;
    }
    // With the controllers the render controller holds the style (and lets the one it
    // held before go); before them, or when no controller can be made, the method.
    if ((v->view_int_flags & kSnViewControllers) && !KI_FAILED(sn_session_view_exchange_style(v, target, e))) return 2;
    // The style the method held before is the view's own: it goes, unless another
    // method still serves with it.
    _KtEntity *previous = target->style;
    if (KI_FAILED(ks_sn_render_method_assign_style(target, e))) return 1;
    // `previous` was read before the assignment replaced it. Comparing it with `e` matters when
    // the same style is assigned again, because it would otherwise be destroyed while the method
    // uses it.
    if (previous && previous != e && own_style(previous) && !style_held_elsewhere(v, target, previous))
      ks_sn_entity_destroy(previous, KI_ENTITY_DESTROY_RELAXED);
    return 2;
  }
  if (type == KI_ENTITY_TYPE_RADIOSITY_CONTROL) return KI_FAILED(sn_session_view_add_radiosity_control(v, e)) ? 1 : 2;
  if (!in_child_mask(type)) return 1;
  _KtEntity *old = ks_sn_entity_table_set_entity(&v->children, type, e);
  if (old && old != e) {
    // The new child already stands in the slot, so the old one is cut loose first. Its destroy
    // then has no parent to ask for a removal.
    if (old->parent == container) old->parent = nullptr;
    ks_sn_entity_destroy(old, kDestroyChild);
  }
  // The phases find their controllers anew, and the styles held by the controllers
  // that went are the new controllers' now.
  if (type == KI_ENTITY_TYPE_CONTROL_INTERFACE) {
    if (v->execution) ks_sn_execute_reset(v->execution);
    sn_session_view_update_from_controller(v);
  }
  if (type == KI_ENTITY_TYPE_VIEW_CONFIG) {
    // Bit 0 of the configuration's flags is looked at once, as the configuration comes in. It
    // leaves a request for a fit on the view, and nothing is fitted here.
    _data flags = ki::data_none();
    if (!KI_FAILED(ks_sn_entity_get_variable(e, kConfigFlags, &flags)) && (flags.value.bits & 0x1u))
      v->view_int_flags |= kSnViewFitPending;
  }
  return 0;
}

// While a pre-defined geometry is shown the children expanded are the real scene and
// view configuration it set aside, not the sample ones standing in for them.
KtInt32 view_expand(_KtEntity *, void *data, _KtMask mask, KtNat32, KtEntityRef **list) {
  auto *v = static_cast<KtSessionViewData *>(data);
  if (!v || !list) return 0;
  struct Aside {
    KtNat32 type;
    _KtEntity *saved, *standing = nullptr;
  } aside[] = {{KI_ENTITY_TYPE_SCENE, v->saved_scene}, {KI_ENTITY_TYPE_VIEW_CONFIG, v->saved_view_config}};
  for (Aside &a : aside)
    if (a.saved) a.standing = ks_sn_entity_table_set_entity(&v->children, a.type, a.saved);
  const KtInt32 count = ks_sn_entity_table_expand(&v->children, mask, list);
  // The condition is `saved` and not `standing`, so that a slot that was empty before the
  // expansion is set back to empty too. The table must look as it did before, because it is in use
  // for the pre-defined geometry.
  for (Aside &a : aside)
    if (a.saved) ks_sn_entity_table_set_entity(&v->children, a.type, a.standing);
  return count;
}

// The first update moves the styles and the radiosity control into the controllers,
// which are made with every right for the view's users.
KtStatus view_update(_KtEntity *, void *data, KtInt32, KtInt32 *status) {
  auto *v = static_cast<KtSessionViewData *>(data);
  if (!v) return kSnBad;
  if (status) *status = 4;
  if (v->view_int_flags & kSnViewControllers) return 0;
  KtSnModule *m = ks_sn_module();
  const KtBitfield flags = m ? m->tree.default_item_flags : 0;
  // The default flags belong to the whole module, so they are widened just while the controllers
  // are made and then put back. An early return between the two assignments would leave the wider
  // rights on entities made later.
  if (m) m->tree.default_item_flags |= kControllerRights;
  sn_session_view_move_to_controllers(v);
  if (m) m->tree.default_item_flags = flags;
  return 0;
}

KtStatus view_purge(_KtEntity *, void *data, KtNat32 flags) {
  auto *v = static_cast<KtSessionViewData *>(data);
  if (!v) return kSnBad;
  // When only an answer is wanted, each part asked about adds its bits to the status, and a part
  // that fails adds 2. A busy view answers 2 at once, while a real purge of it is refused.
  const bool ask = flags & KI_ENTITY_PURGE_RAW_ANSWER;
  if (v->busy) return ask ? 2 : kSnBad;
  KtStatus s = 0;
  if ((flags & 0x10000u) && !ask) s |= sn_sview_roads_release_cache(v);
  // No traversal renderer is part of this system: the view holds no traversables.
  if ((flags & 0x20000u) && ask) s |= 2;
  if (flags & 0x40000u) {
    const KtStatus p = ks_sn_execute_purge(v->execution, flags & (0x40000u | KI_ENTITY_PURGE_RAW_ANSWER));
    if (ask)
      s |= KI_FAILED(p) ? 2 : p;
    else if (p != 0x8000000u)
      s |= p;  // nothing to purge is not a status
  }
  if (flags & 0x80000u) {
    const KtStatus p = sn_session_view_purge_radiosity(v, ask ? 1 : 0);
    // This reads as (ask and failed) ? 2 : p. In a real purge a failure status therefore goes into
    // the result as it is.
    s |= ask && KI_FAILED(p) ? 2 : p;
  }
  return s;
}

KtStatus view_debug(void *, KtNat32) { return 0; }

// The value is cleared before the driver is asked, so a key the driver does not answer cannot
// leave the previous probe's answer behind.
bool probe(void *driver, KtNat32 key, _data *value) {
  *value = ki::data_none();
  return !KI_FAILED(KiDriverGetControl(static_cast<_KtDriver *>(driver), key, value));
}

}  // namespace

/* ---- the part -------------------------------------------------------------------------------------- */

KtStatus ks_sn_view_initialise(void) {
  if (g_part.up) return kSnBad;
  const KtSnSlot slots[] = {
      {KI_ENTITY_CB_DESTROY, ki::as_func(view_destroy)},     {KI_ENTITY_CB_COPY, ki::as_func(view_copy)},
      {KI_ENTITY_CB_EXCHANGE, ki::as_func(view_exchange)},   {KI_ENTITY_CB_EXPAND, ki::as_func(view_expand)},
      {KI_ENTITY_CB_SET_VAR, ki::as_func(sn_session_view_set_var)},
      {KI_ENTITY_CB_GET_VAR, ki::as_func(sn_session_view_get_var)},
      {KI_ENTITY_CB_UPDATE, ki::as_func(view_update)},       {KI_ENTITY_CB_PURGE, ki::as_func(view_purge)},
      {KI_ENTITY_CB_ACTION, ki::as_func(sn_session_view_action)}, {KI_ENTITY_CB_DEBUG, ki::as_func(view_debug)},
      {KI_ENTITY_CB_SAVE, ki::as_func(sn_session_view_save)},  {KI_ENTITY_CB_RESTORE, ki::as_func(sn_session_view_restore)},
  };
  g_part.cls = ks_sn_class_register("view", KI_ENTITY_TYPE_VIEW, static_cast<KtInt32>(kViewTag), slots, kViewListId,
                                    sizeof(KtSessionViewData), &g_part.list);
  if (!g_part.cls) return kSnNoMemory;
  g_part.child_mask = ks_sn_mask_operation(KI_MASK_NONE, KI_MASK_UNION, static_cast<KtInt32>(std::size(kChildTypes)),
                                           kChildTypes);
  _data v = ki::data_ptr(g_part.child_mask);
  ks_sn_entity_class_set_attrib(g_part.cls, KI_ENTITY_CLASS_ATTR_CHILD_MASK, &v);
  ks_sn_render_method_initialise(&g_part.default_method);
  // May come back null if no such driver is installed yet; sn_session_view_set_driver and
  // ks_sn_session_view_image_driver look it up again when they need it.
  g_part.buffering_driver = ks_sn_driver_lookup(kBufferingDriverSlot);
  g_part.null_driver = KiDriverFindFromName("kidrvnul");
  g_part.appl_dir = ks_sn_directory_create(nullptr, ks_sn_mask(KI_ENTITY_TYPE_VIEW));
  g_part.style_target = nullptr;
  sn_session_view_forget_controller_args();
  ks_sn_variable_array_init(&g_part.views, sizeof(KtSessionViewData *), 16);
  // Raised last, so an initialisation that fails on the way leaves the part down and the other
  // entry points go on refusing.
  g_part.up = true;
  return 0;
}

KtStatus ks_sn_view_update(void) {
  if (!g_part.up) return kSnBad;
  sn_session_view_lookup_controller_args();
  // The default method is the last resort of ks_sn_session_view_get_update_method, so it gets an
  // executor here unless it already has one or has a style.
  if (!g_part.default_method.execute && !g_part.default_method.style)
    ks_sn_render_method_assign_execute(&g_part.default_method, kSnExecuteVector);
  return 0;
}

KtStatus ks_sn_view_purge(void) { return g_part.up ? KiFreeListPurge(g_part.list) : kSnBad; }

KtStatus ks_sn_view_terminate(void) {
  if (!g_part.up) return kSnBad;
  if (g_part.appl_dir) ks_sn_entity_destroy(g_part.appl_dir, KI_ENTITY_DESTROY_FORCE);
  g_part.appl_dir = nullptr;
  ks_sn_render_method_terminate(&g_part.default_method, 1);
  ks_sn_variable_array_resize(&g_part.views, 0, nullptr);  // views still alive go with the tree
  g_part.up = false;
  return 0;
}

KtNat32 sn_session_view_class_update_flags(void) {
  KtSnModule *m = ks_sn_module();
  return m && m->controls.initialised ? m->controls.view_flags : kSnViewDefaultUpdate;
}

/* ---- creation and the session ---------------------------------------------------------------------- */

KtSessionViewData *ks_sn_session_view_data(_KtEntity *e) {
  // Gives null for an entity that is null, destroyed, of another class or without an item, so
  // callers need just one test. Destruction is tested before the type and the item are read.
  if (!e || sn_destroyed(e) || sn_type_of(e) != KI_ENTITY_TYPE_VIEW || !e->item) return nullptr;
  return static_cast<KtSessionViewData *>(e->item->data);
}

namespace {

// The exchange is skipped when the view already sits in the application directory. If it fails,
// the flag stays down although v->session has been changed already; if there is no directory, the
// view counts as attached without a parent.
KtStatus attach_to_application(KtSessionViewData *v) {
  v->session = ks_sn_session_from_entity(nullptr);
  if (g_part.appl_dir && v->entity && v->entity->parent != g_part.appl_dir) {
    const KtStatus s = ks_sn_entity_exchange(v->entity, g_part.appl_dir, nullptr, kAddChild | EXCHANGE_QUIET);
    if (KI_FAILED(s)) return s;
  }
  v->view_int_flags |= kSnViewAttached;
  return 0;
}

// Leaves v->session as it was; both callers store the new session straight afterwards. The clean
// with reset gives the view an empty but usable primitive list for that session.
void detach_from_application(KtSessionViewData *v) {
  sn_session_view_clean(v, 1);
  if (v->entity && g_part.appl_dir && v->entity->parent == g_part.appl_dir)
    ks_sn_entity_exchange(v->entity, nullptr, nullptr, EXCHANGE_DETACH | EXCHANGE_QUIET);
  v->view_int_flags &= ~kSnViewAttached;
}

}  // namespace

KtSessionViewData *sn_session_view_record_create(void *driver) { return g_part.up ? record_create(driver, nullptr) : nullptr; }

// Takes the full way through view_destroy and not just free_record, because the record may have
// gained a device, a merged scene or children set aside in the meantime.
void sn_session_view_record_free(KtSessionViewData *v) {
  if (v) view_destroy(nullptr, v, kDestroyChild);
}

void *sn_session_view_null_driver(void) { return g_part.null_driver; }

KtStatus sn_session_view_attach_restored(KtSessionViewData *v, KtNat32 attached) {
  if (attached & kSnViewAttached) return attach_to_application(v);
  // A view read with its session joins it when placed there (sn_session_view_join_session).
  v->session = ks_sn_session_from_entity(ks_sn_session_current());
  return 0;
}

// Where a session keeps its views: its class-11 repository, else the session itself.
namespace {
_KtEntity *repository_of(_KtEntity *session) {
  // The key is the base plus the class number: for views, class 11, that makes 0xC0040B. A session
  // that does not answer it with a non-null pointer is itself taken as the place.
  _data v = ki::data_none();
  if (!KI_FAILED(ks_sn_entity_get_variable(session, kSessionRepository + KI_ENTITY_TYPE_VIEW, &v)) &&
      v.value.ptr && v.type == KI_TYPE_POINTER)
    return static_cast<_KtEntity *>(v.value.ptr);
  return session;
}

// A session that keeps no entities yet leaves its views without a parent.
bool takes_children(const _KtEntity *place) {
  return sn_slot<KtEntityExchangeFunc>(sn_class_of(place), KI_ENTITY_CB_EXCHANGE) != nullptr;
}

// Without string functions just a null pointer counts as empty; any other name is then taken as
// given.
bool empty_name(const char *name) {
  const KtGStringFuncs *f = ks_sn_string_functions();
  return !name || (f && f->is_null(name));
}

}  // namespace

// `session` has three forms: the value 1 stands for the application, null leaves the view without
// a session, and anything else must be an entity with a session record. `driver` must already be
// resolved, which the public creator does.
_KtEntity *ks_sn_session_view_create(const char *name, _KtEntity *session, void *driver, void *device, void *view) {
  KtSnModule *m = ks_sn_module();
  if (!g_part.up || !m) return nullptr;
  KtSessionViewData *v = record_create(driver, device);
  if (!v) return nullptr;
  const bool appl = reinterpret_cast<uintptr_t>(session) == 1;
  if (appl && empty_name(name)) name = ks_sn_string_get_constant("ApplSessionView");
  const KtBitfield flags = m->tree.default_item_flags;
  // The wider default flags are meant for this one entity, so they are put back directly after its
  // creation and before the failure test, which returns.
  m->tree.default_item_flags |= 0x1FFu;
  _KtEntity *e = ks_sn_entity_create(name, g_part.cls, v);
  m->tree.default_item_flags = flags;
  if (!e) {
    free_record(v);
    return nullptr;
  }
  // From here the entity carries the record, and the record goes when the entity is destroyed. The
  // link has to be set before sn_session_view_set_view, which refuses a view without an entity.
  v->entity = e;
  KtStatus s = sn_session_view_set_view(v, view, kAddChild);
  if (!KI_FAILED(s)) {
    if (appl) {
      s = attach_to_application(v);
    } else if (session) {
      v->session = ks_sn_session_from_entity(session);
      _KtEntity *place = v->session ? repository_of(session) : nullptr;
      if (!v->session) s = kSnBad;
      else if (takes_children(place)) s = ks_sn_entity_exchange(e, place, nullptr, kAddChild);
    }
  }
  if (KI_FAILED(s)) {
    // What was made goes; the view given stays the caller's.
    ks_sn_view_give_back(ks_sn_session_view_get_child(v, KI_ENTITY_TYPE_VIEW_CONFIG));
    // The destroy call-back frees `v` together with the entity, so calling free_record as well
    // would free it twice.
    ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_FORCE | KI_ENTITY_DESTROY_QUIET);
    return nullptr;
  }
  return e;
}

// Say A is the current session. Given B, the view leaves the application if attached and is bound
// to B. Given A or null, an attached view stays as it is. A view that is not attached is bound to
// A when given A, and is attached to the application when given null.
KtStatus ks_sn_session_view_set_session(_KtEntity *entity, _KtEntity *session) {
  KtSessionViewData *v = ks_sn_session_view_data(entity);
  if (!v) return kSnBad;
  if (session && !ks_sn_session_from_entity(session)) return kSnBad;
  _KtEntity *current = ks_sn_session_current();
  if (session && session != current) {
    if (v->view_int_flags & kSnViewAttached) detach_from_application(v);
    else sn_session_view_clean(v, 1);
    v->session = ks_sn_session_from_entity(session);
    return 0;
  }
  if (v->view_int_flags & kSnViewAttached) return 0;
  sn_session_view_clean(v, 1);
  if (session) {
    v->session = ks_sn_session_from_entity(session);
    return 0;
  }
  return attach_to_application(v);
}

// Unlike ks_sn_session_view_set_session it binds the view in any case, even one attached to the
// application and even to the current session. It changes the session record alone and leaves the
// placing to the caller.
KtStatus sn_session_view_join_session(_KtEntity *entity, _KtEntity *session) {
  KtSessionViewData *v = ks_sn_session_view_data(entity);
  KtSnSession *record = session ? ks_sn_session_from_entity(session) : nullptr;
  if (!v || !record) return kSnBad;
  if (v->view_int_flags & kSnViewAttached) detach_from_application(v);
  else sn_session_view_clean(v, 1);
  v->session = record;
  return 0;
}

// Moves the application's views over to another session: each one drops its lists before it gets
// the new record. If the expansion yields no list, the loop has nothing to do.
KtStatus ks_sn_session_view_set_appl_views(_KtEntity *session) {
  if (!g_part.up || !g_part.appl_dir) return 0;
  KtEntityRef *list = nullptr;
  ks_sn_entity_expand(g_part.appl_dir, ks_sn_mask(KI_ENTITY_TYPE_VIEW), 0, &list);
  for (KtEntityRef *r = list; r; r = r->next)
    if (KtSessionViewData *v = ks_sn_session_view_data(r->entity)) {
      sn_session_view_clean(v, 1);
      v->session = ks_sn_session_from_entity(session);
    }
  ks_sn_entity_ref_destroy(list);
  return 0;
}

void sn_session_view_empty_selection(KtSessionViewData *v) {
  release_refs(&v->selection, false);
  v->selection_count = 0;
  release_refs(&v->highlight_list, false);
  v->current_selection = nullptr;
}

// With reset 0 the primitive list is left without slots, which suits a view about to go; with 1 a
// new empty one is made. If that runs out of memory, the selection and the lights are dropped all
// the same and the status is returned.
KtStatus sn_session_view_clean(KtSessionViewData *v, KtBoolean reset) {
  if (!v) return kSnBad;
  release_prim_list(&v->prim_list);
  KtStatus s = reset ? new_prim_list(&v->prim_list) : 0;
  sn_session_view_empty_selection(v);
  sn_session_view_drop_lights(v);
  return s;
}

/* ---- driver, device, view, children ------------------------------------------------------------------ */

KtStatus sn_session_view_set_driver(KtSessionViewData *v, void *driver) {
  if (!v) return kSnBad;
  if (driver == v->driver && driver) return kSnNothingChanged;
  // Comes before v->driver changes, because a device the session manager made is handed back
  // together with the driver it was made for. It also lifts an earlier mark that the view has no
  // device.
  KtStatus s = ks_sn_session_view_set_device(v, nullptr);
  if (KI_FAILED(s)) return s;
  v->view_int_flags &= ~kSnViewDriverKinds;
  if (driver) {
    // The probes need the library's current driver switched, so the queue is suspended meanwhile.
    // The 8 is the queue's requeue flag: a running update is interrupted and put back at the front
    // to start again, so it is not lost.
    const bool counted = ks_sn_render_queue_suspend(8) == 0;
    _KtDriver *previous = KiDriverGet();
    KiDriverSet(static_cast<_KtDriver *>(driver));
    _data answer;
    // At most one of the three driver kinds is set, the window kind being tried first. A
    // capability word of 0x0100 settles it, while 0x00FF has the bit clear and leads on to the
    // window question, then file, then control.
    if ((probe(driver, KI_CONTROL_DRIVER_CAPABILITY, &answer) && (answer.value.nat32 & kDriverWindowByte)) ||
        probe(driver, KI_CONTROL_DRIVER_WINDOW, &answer))
      v->view_int_flags |= kSnViewWindowDriver;
    else if (probe(driver, KI_CONTROL_DRIVER_FILE, &answer))
      v->view_int_flags |= kSnViewFileDriver;
    else if (probe(driver, KI_CALLBACK_DRIVER_CONTROL_GET, &answer))
      v->view_int_flags |= kSnViewControlDriver;
    KiDriverSet(previous);
    if (counted) ks_sn_render_queue_resume();
    // The picture kept for the old driver is of no use on the new one.
    if (v->image) KiImageDestroy(static_cast<KtImage *>(v->image));
    v->image = nullptr;
  }
  // The buffering driver may be installed after the part started.
  if ((v->view_int_flags & kSnViewWindowDriver) && !g_part.buffering_driver)
    g_part.buffering_driver = ks_sn_driver_lookup(kBufferingDriverSlot);
  v->image_driver = (v->view_int_flags & kSnViewWindowDriver) ? g_part.buffering_driver : nullptr;
  v->driver = driver;
  return 0;
}

// Three states are told apart: a device, null for none set so far, and the pointer value 1 for a
// view that is to have none, kept as a flag with a null device. Passing null while the flag is up
// is thus a real change and takes the flag down.
KtStatus ks_sn_session_view_set_device(KtSessionViewData *v, void *device) {
  if (!v) return kSnBad;
  const bool none = reinterpret_cast<uintptr_t>(device) == 1;
  if (device == v->device && !none && !(v->view_int_flags & kSnViewNoDevice)) return kSnNothingChanged;
  if (none && (v->view_int_flags & kSnViewNoDevice)) return kSnNothingChanged;
  release_own_device(v);
  if (none) {
    v->device = nullptr;
    v->view_int_flags |= kSnViewNoDevice;
  } else {
    v->device = device;
    v->view_int_flags &= ~kSnViewNoDevice;
  }
  return 0;
}

KtStatus sn_session_view_set_view(KtSessionViewData *v, void *view_handle, KtNat32 exchange_flags) {
  if (!v || !v->entity) return kSnBad;
  _KtEntity *config = ks_sn_view_create(ks_sn_string_get_constant("$View"), view_handle);
  if (!config) {
    // Without the view-config class there is no child to make.
    return ks_sn_entity_type_get_class(KI_ENTITY_TYPE_VIEW_CONFIG) ? kSnNoMemory : 0;
  }
  // Goes through view_exchange, which puts the new configuration in its slot and destroys the one
  // that stood there.
  const KtStatus s = ks_sn_entity_exchange(config, v->entity, nullptr, exchange_flags);
  if (KI_FAILED(s)) {
    // A view that cannot be placed stays its caller's, as one whose config cannot be made.
    ks_sn_view_give_back(config);
    ks_sn_entity_destroy(config, KI_ENTITY_DESTROY_FORCE | KI_ENTITY_DESTROY_QUIET);
  }
  return s;
}

KtStatus sn_session_view_set_child(KtSessionViewData *v, KtNat32 type, _KtEntity *entity) {
  if (!v || !v->entity) return kSnBad;
  if (entity) {
    if (!in_child_mask(type)) return kSnBad;
    _KtEntity *placed = entity;
    _KtEntity *made = nullptr;
    if (entity->parent) {
      // An entity that already has a parent stays where it is and the view gets a reference to it;
      // one without a parent is moved in itself. After a failed exchange just the reference made
      // here is destroyed, and the entity remains the caller's.
      made = placed = ks_sn_reference_create(nullptr, nullptr, entity);
      if (!made) return kSnNoMemory;
    }
    const KtStatus s = ks_sn_entity_exchange(placed, v->entity, nullptr, kAddChild);
    if (KI_FAILED(s) && made) ks_sn_entity_destroy(made, KI_ENTITY_DESTROY_FORCE | KI_ENTITY_DESTROY_QUIET);
    return s;
  }
  if (type == KI_ENTITY_TYPE_RADIOSITY_CONTROL) return sn_session_view_empty_radiosity_control(v);
  _KtEntity *old = ks_sn_entity_table_get_entity(&v->children, type);
  return old ? ks_sn_entity_destroy(old, kDestroyChild) : 0;
}

_KtEntity *ks_sn_session_view_get_child(KtSessionViewData *v, KtNat32 type) {
  if (!v) return nullptr;
  // The radiosity controller is asked first, since view_exchange hands such a control to it and
  // not to the child table. The table is the fallback when the controller has none.
  if (type == KI_ENTITY_TYPE_RADIOSITY_CONTROL)
    if (_KtEntity *control = sn_session_view_get_radiosity_control(v)) return control;
  return ks_sn_entity_table_get_entity(&v->children, type);
}

KtStatus ks_sn_session_view_update_use_view(KtSessionViewData *v) {
  if (!v) return kSnBad;
  void *in_use = nullptr;
  _data value = ki::data_none();
  _KtEntity *config = ks_sn_session_view_get_child(v, KI_ENTITY_TYPE_VIEW_CONFIG);
  if (config && !KI_FAILED(ks_sn_entity_get_variable(config, kConfigViewInUse, &value))) in_use = value.value.ptr;
  if (!in_use) in_use = v->view_copy;
  if (!in_use) return kSnBad;
  if (in_use != v->view_copy) {
    // The copy is made before the old one goes, so running out of memory leaves the view with what
    // it had. view_copy belongs to the view and serves when no configuration names a view; v->view
    // is borrowed and must not be destroyed.
    KtView copy = KiViewCopy(static_cast<KtView>(in_use));
    if (!copy) return kSnNoMemory;
    if (v->view_copy) KiViewDestroy(static_cast<KtView>(v->view_copy));
    v->view_copy = copy;
  }
  v->view = in_use;
  return 0;
}

KtStatus sn_session_view_set_style(KtSessionViewData *v, KtRenderMethod *method, KtBoolean no_class_check,
                                   _KtEntity *entity) {
  if (!v || !method) return kSnBad;
  if (!entity) return ks_sn_render_method_terminate(method, method->style && style_held_elsewhere(v, method, method->style) ? 0 : 1);
  if (!no_class_check && sn_type_of(entity) != KI_ENTITY_TYPE_RENDER_STYLE) return kSnBad;
  // Brings the methods in line with the controllers first, as the comparison with the present
  // style below would otherwise use an outdated one.
  sn_session_view_update_from_controller(v);
  if (method->style == entity) return 0;
  // The exchange call-back has no argument for a method, so the choice is passed through the
  // shared state. It must be cleared right after, or the next style added to any view would land
  // in this method.
  g_part.style_target = method;
  const KtStatus s = ks_sn_entity_exchange(entity, v->entity, nullptr, kAddChild | EXCHANGE_UNCHECKED);
  g_part.style_target = nullptr;
  return s;
}

void sn_session_view_restore_set_aside(KtSessionViewData *v, KtNat32 type) {
  _KtEntity **saved = type == KI_ENTITY_TYPE_SCENE         ? &v->saved_scene
                      : type == KI_ENTITY_TYPE_VIEW_CONFIG ? &v->saved_view_config
                                                           : nullptr;
  if (!saved || !*saved) return;
  _KtEntity *temporary = ks_sn_entity_table_set_entity(&v->children, type, *saved);
  // The sample child is destroyed only if it differs from the real one, and its parent is cleared
  // so that its destroy does not turn to this view.
  if (temporary && temporary != *saved) {
    if (temporary->parent == v->entity) temporary->parent = nullptr;
    ks_sn_entity_destroy(temporary, 0x40000001u);
  }
  *saved = nullptr;
  // Clears the bit of the child that came back: with flags 0x3, restoring the scene leaves 0x2 for
  // the configuration still set aside.
  v->predefined_flags &= type == KI_ENTITY_TYPE_SCENE ? ~0x1u : ~0x2u;
}

// The solution lies in the session record, so the reset at the end concerns all views of that
// session, while the counters cleared before it are this view's own. Asked without a session the
// answer is 2; a real purge is then refused.
KtStatus sn_session_view_purge_radiosity(KtSessionViewData *v, KtBoolean ask_only) {
  if (!v) return kSnBad;
  if (ask_only) return v->session ? ks_sn_radiosity_data_reset(&v->session->radiosity_data, 1) : 2;
  if (!v->session) return kSnBad;
  v->radiosity.run_flags = 0;
  v->radiosity.last_update = 0;
  v->radiosity.primaries_to_go = 0;
  v->radiosity.radio_flags &= ~kSnViewRadiosityReset;
  // Without the radiosity module there is no solution to reset.
  if (!ks_sn_radiosity_module_bound()) return 0;
  return ks_sn_radiosity_data_reset(&v->session->radiosity_data, 0);
}

/* ---- methods ----------------------------------------------------------------------------------------- */

KtRenderMethod *sn_session_view_method_of_bit(KtSessionViewData *v, KtNat32 bit) {
  // Expects exactly one bit. A combination, such as standard with automatic, matches no case and
  // gives the default method. The result points into the view's record and lives no longer than
  // it.
  switch (bit) {
    case KI_SESSION_VIEW_UPDATE_ACTIVE: return &v->active_method;
    case KI_SESSION_VIEW_UPDATE_AUTO: return &v->auto_method;
    case KI_SESSION_VIEW_UPDATE_STANDARD: return &v->std_method;
    default: return &g_part.default_method;
  }
}

// Never gives null. A method that cannot be brought up to date falls back from active to automatic
// to standard, then to the default. A method can also redirect to another: if active says "as
// automatic" and automatic says "as active", the second visit to active finds its bit in `tried`
// and the default method is returned.
KtRenderMethod *ks_sn_session_view_get_update_method(KtSessionViewData *v, KtNat32 bit) {
  if (!v || KI_FAILED(sn_session_view_update_from_controller(v))) return &g_part.default_method;
  KtNat32 tried = 0;
  while (bit) {
    if (tried & bit) break;
    tried |= bit;
    KtNat32 fallback = 0;
    if (bit == KI_SESSION_VIEW_UPDATE_ACTIVE) fallback = KI_SESSION_VIEW_UPDATE_AUTO;
    else if (bit == KI_SESSION_VIEW_UPDATE_AUTO) fallback = KI_SESSION_VIEW_UPDATE_STANDARD;
    KtRenderMethod *m = sn_session_view_method_of_bit(v, bit);
    if (m == &g_part.default_method) return m;
    // In the redirecting cases `continue` goes on with the while loop and the new bit; the `break`
    // leaves just the switch, so the method itself is tried.
    switch (m->execute) {
      case kSnExecuteAsActive: bit = KI_SESSION_VIEW_UPDATE_ACTIVE; continue;
      case kSnExecuteAsAuto: bit = KI_SESSION_VIEW_UPDATE_AUTO; continue;
      case kSnExecuteAsStandard: bit = KI_SESSION_VIEW_UPDATE_STANDARD; continue;
      default: break;
    }
    if (ks_sn_render_method_update(m) == 0) return m;
    bit = fallback;
  }
  return &g_part.default_method;
}

KtRenderMethod *sn_session_view_get_update_method(KtSessionViewData *v, KtNat32 flags) {
  if (!v) return nullptr;
  if (flags & KI_SESSION_VIEW_UPDATE_STANDARD)
    return ks_sn_session_view_get_update_method(v, KI_SESSION_VIEW_UPDATE_STANDARD);
  if (flags & KI_SESSION_VIEW_UPDATE_AUTO) return ks_sn_session_view_get_update_method(v, KI_SESSION_VIEW_UPDATE_AUTO);
  if (flags & KI_SESSION_VIEW_UPDATE_ACTIVE)
    return ks_sn_session_view_get_update_method(v, KI_SESSION_VIEW_UPDATE_ACTIVE);
  if (!(flags & KI_SESSION_VIEW_UPDATE_REFRESH)) return nullptr;
  if (!v->refresh_method) return ks_sn_session_view_get_update_method(v, v->def_update & 0x19u);
  // The refresh method is used only while it has the same shaders and executor as the last update.
  // In any other case the refresh goes by the method that made the present picture.
  KtRenderMethod *r = v->refresh_method;
  if (ks_sn_render_method_update(r) == 0 && sn_shaders_equal(r->interface, v->last_method.interface) &&
      r->execute == v->last_method.execute)
    return r;
  return &v->last_method;
}

KtStatus ks_sn_session_view_do_update(KtSessionViewData *v, KtNat32 flags) {
  if (!v || !v->entity) return kSnBad;
  ks_sn_entity_update_state(v->entity, 0, nullptr);
  // Null when the flags ask neither for a kind of update nor for a refresh. Nothing is rendered
  // then, and a repaint of the kept image is all that can follow.
  v->current_method = sn_session_view_get_update_method(v, flags);
  // A refresh that would render as last time repaints the image it has instead.
  if ((flags & KI_SESSION_VIEW_UPDATE_REFRESH) && v->image && v->current_method &&
      !ks_sn_render_method_changed(v->current_method, &v->last_method)) {
    v->current_method = nullptr;
    flags |= KI_SESSION_VIEW_UPDATE_REPAINT;
  }
  KtStatus s = 0;
  if (v->current_method) {
    s = ks_sn_session_view_update(v, flags | 0x80000000u);
    // The bit has to reach the render queue's run_update unchanged, which reads it to keep the
    // entry for a requeue.
    if (s & kSnViewInterrupted) return s;  // no repaint of an interrupted render
    if (KI_FAILED(s)) return s;
  }
  // A kept image is shown again (the backing store of a window view).
  if ((flags & KI_SESSION_VIEW_UPDATE_REPAINT) && v->image) {
    // A repaint without a chosen method borrows the last one if that has an interface. Failing
    // that, nothing is drawn and the call still returns 0.
    if (!v->current_method && v->last_method.interface) v->current_method = &v->last_method;
    if (v->current_method) return ks_sn_session_view_repaint(v);
  }
  return s;
}

// Each of the four groups the caller left empty takes the bits of the first default
// word that has some in it.
KtNat32 sn_session_view_complete_update_flags(const KtSessionViewData *v, KtNat32 flags) {
  static constexpr KtNat32 kGroups[] = {0xFFu, 0xFF00u, 0x70000u, 0xFF80000u};
  const KtNat32 defaults[] = {v ? v->def_update : 0u, sn_session_view_class_update_flags(), kSnViewDefaultUpdate};
  // Groups are filled whole or not at all. With flags 0x100 and a view default of 0x201, the first
  // group takes 0x01, while the second is already filled and ignores 0x200, giving 0x101 before
  // the two higher groups. A null view counts as a first default of 0.
  for (KtNat32 group : kGroups) {
    if (flags & group) continue;
    for (KtNat32 d : defaults)
      if (d & group) {
        flags |= d & group;
        break;
      }
  }
  return flags;
}

_KtMask sn_session_view_prim_mask(_KtMask mask, KtBitfield view_flags) {
  _KtMask m = mask;
  if (view_flags & KI_SESSION_VIEW_DISABLE_SCENERY)
    m = ks_sn_mask_flag_operation(m, KI_MASK_SUBTRACTION, KI_ENTITY_TYPE_SCENERY);
  if (view_flags & KI_SESSION_VIEW_ENABLE_LIGHT_GEOMETRY)
    m = ks_sn_mask_flag_operation(m, KI_MASK_UNION, KI_ENTITY_TYPE_LIGHT);
  return m;
}

/* ---- automatic geometry ids ---------------------------------------------------------------------------- */

KtNat32 *sn_session_view_geometry_counter(void) { return ks_sn_session_geometry_counter(); }

// Views take their automatic ids from the sessions' one counter.
KtNat32 ks_sn_session_view_next_geometry_id(void) { return ks_sn_session_fresh_geometry_id(); }

KtNat32 ks_sn_session_view_count(void) { return g_part.views.count; }

void *ks_sn_session_view_image_driver(void) {
  if (!g_part.buffering_driver) g_part.buffering_driver = ks_sn_driver_lookup(kBufferingDriverSlot);
  return g_part.buffering_driver;
}

// Goes through all registered records, those without an entity included. An id of 0 is found as
// soon as one view has no automatic id, as is the case for a fresh copy.
bool ks_sn_session_view_holds_geometry_id(KtNat32 id) {
  for (KtNat32 i = 0; i < g_part.views.count; ++i)
    if ((*static_cast<KtSessionViewData **>(ks_sn_variable_array_at(&g_part.views, i)))->geom_id == id) return true;
  return false;
}

/* ---- the public creator -------------------------------------------------------------------------------- */

KI_API _KtEntity *KiEntityCreateSessionView(const char *name, _KtEntity *session, void *driver, void *device,
                                            void *view) {
  SnFrame frame;
  if (!frame) return nullptr;
  // `driver` may be a slot number as well as a handle, so it is resolved as an integer. A null
  // driver is allowed; one that is given but cannot be resolved ends the call.
  void *resolved = ks_sn_driver_lookup(reinterpret_cast<uintptr_t>(driver));
  if (driver && !resolved) return nullptr;
  // A null session means the current one here. The value 1 is passed on for the application and
  // must be recognised before the other tests, which would treat it as an entity.
  if (!session) {
    session = ks_sn_session_current();
  } else if (reinterpret_cast<uintptr_t>(session) != 1 &&
             (sn_destroyed(session) || sn_type_of(session) != KI_ENTITY_TYPE_SESSION)) {
    return nullptr;
  }
  return ks_sn_session_view_create(name, session, resolved, device, view);
}
