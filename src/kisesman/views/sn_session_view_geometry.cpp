// A session view's own geometry and the entities it assigns to primitives.
//
// The own geometry is a primitive-reference list the view takes over, a primitive
// entity's primitive, or one of the pre-defined shapes (ids 1 to 252). A pre-defined
// shape belongs to the view; the sample shapes of the icons (ids 20 to 22) also bring
// their scene and view configuration, and the ones they replace are set aside until
// the next geometry puts them back. The undo runs before anything else so that a
// failed set never leaves a sample scene in place of the user's.

#include "views/sn_session_view.h"
#include "ki_scene.h"
#include "geom/sn_predefined.h"
#include "sessions/sn_session.h"
#include "thumb/sn_thumb.h"

namespace {

constexpr KtNat32 kFirstPredefined = 1, kLastPredefined = 252, kIdLeaveSelection = 253, kIdShowSelection = 254,
                  kIdPrimitiveEntity = 255;
constexpr KtNat32 kMaterialSample = 20, kStudioSample = 21, kStyleSample = 22;
// What a pre-defined geometry changed, undone in this order.
constexpr KtNat32 kSetAsideScene = 0x1u, kSetAsideConfig = 0x2u, kOwnsPrimitive = 0x4u, kSavedMethod = 0x8u;
constexpr KtNat32 kPrimEntityPrimitive = 0xA00002u, kPrimEntityGeometryId = 0xA00005u;
constexpr KtNat32 kSessionDefaultStudio = 0xC08006u;
constexpr KtNat32 kExchangeAdd = 0x40030000u;
constexpr KtNat32 kStudioExecute = 0x200002u, kMaterialExecute = 0x200004u;

bool shows_predefined(const KtSessionViewData *v) {
  return v->geom_id >= kFirstPredefined && v->geom_id <= kLastPredefined;
}

void drop_refs(void **list) {
  if (*list) KiPrimitiveReferenceDestroy(static_cast<_pref *>(*list), 0);
  *list = nullptr;
}

// Puts back what the shown pre-defined geometry replaced and lets its shape go.
void undo_predefined(KtSessionViewData *v) {
  const KtNat32 flags = v->predefined_flags;
  if (flags & kSetAsideScene) sn_session_view_restore_set_aside(v, KI_ENTITY_TYPE_SCENE);
  if (flags & kSetAsideConfig) sn_session_view_restore_set_aside(v, KI_ENTITY_TYPE_VIEW_CONFIG);
  if (flags & kSavedMethod) ks_sn_render_method_restore_method(&v->std_method, &v->saved_method);
  drop_refs(&v->geometry);
  // The lists the last update built from the shape go before it does.
  if (v->prim_list.combined && KiPrimitiveListGet() == v->prim_list.combined) KiPrimitiveListSet(nullptr);
  ks_sn_plist_replace_list(&v->prim_list, 0, nullptr, nullptr);
  v->prim_list.slot0_tag = 0;
  if (v->predefined_primitive) KiPrimitiveDestroy(static_cast<KtPrim *>(v->predefined_primitive));
  v->predefined_primitive = nullptr;
  v->saved_scene = v->saved_view_config = nullptr;
  v->predefined_flags = 0;
  v->geom_id = 0;
}

// The sample's entity takes the place of the child of its class; the one it replaces
// is kept aside (only the first time: a sample following a sample keeps the user's).
void set_aside(KtSessionViewData *v, KtNat32 type, _KtEntity *sample, _KtEntity **saved) {
  _KtEntity *previous = ks_sn_entity_table_set_entity(&v->children, type, sample);
  sample->parent = v->entity;
  if (!*saved) *saved = previous;
}

// The sample scene and view configuration of an icon kind go in as children.
KtStatus show_sample(KtSessionViewData *v, KtNat32 kind, KtNat32 *flags) {
  _KtEntity *scene = nullptr, *config = nullptr;
  KtStatus s = ks_sn_thumbnail_query(kind, &scene, &config);
  if (KI_FAILED(s)) return s;
  const bool had_scene = ks_sn_session_view_get_child(v, KI_ENTITY_TYPE_SCENE) != nullptr;
  set_aside(v, KI_ENTITY_TYPE_SCENE, scene, &v->saved_scene);
  *flags |= kSetAsideScene;
  if (config) {
    set_aside(v, KI_ENTITY_TYPE_VIEW_CONFIG, config, &v->saved_view_config);
    *flags |= kSetAsideConfig;
  }
  if (had_scene || !v->session || !v->session->entity) return 0;
  _data studio = ki::data_none();
  if (KI_FAILED(ks_sn_entity_get_variable(v->session->entity, kSessionDefaultStudio, &studio)) || !studio.value.ptr)
    return 0;
  _KtEntity *ref = ks_sn_reference_create(nullptr, nullptr, static_cast<_KtEntity *>(studio.value.ptr));
  if (!ref) return kSnNoMemory;
  s = ks_sn_entity_exchange(ref, scene, nullptr, kExchangeAdd);
  if (KI_FAILED(s)) ks_sn_entity_destroy(ref, KI_ENTITY_DESTROY_FORCE | KI_ENTITY_DESTROY_QUIET);
  return s;
}

KtStatus sample_method(KtSessionViewData *v, KtNat32 execute, KtNat32 *flags) {
  KtStatus s = ks_sn_render_method_store_method(&v->std_method, &v->saved_method);
  if (KI_FAILED(s)) return s;
  *flags |= kSavedMethod;
  v->view_int_flags &= ~kSnViewFitPending;
  return ks_sn_render_method_assign_execute(&v->std_method, execute);
}

// Makes the pre-defined shape of the id (with its sample scene for 20 to 22) and
// answers a one-node list of it.
KtStatus make_predefined(KtSessionViewData *v, KtNat32 id, _pref **list) {
  auto *prim = ks_sn_primitive_create_predefined(id);
  if (!prim) return kSnNoMemory;
  v->predefined_primitive = prim;
  KtNat32 flags = kOwnsPrimitive;
  KtStatus s = 0;
  switch (id) {
    case kMaterialSample:
    case kStudioSample:
      s = sample_method(v, id == kStudioSample ? kStudioExecute : kMaterialExecute, &flags);
      if (!KI_FAILED(s)) s = show_sample(v, id == kStudioSample ? kSnThumbStudio : kSnThumbMaterial, &flags);
      break;
    case kStyleSample: s = show_sample(v, kSnThumbStyle, &flags); break;
    default: break;
  }
  v->predefined_flags = flags;
  if (KI_FAILED(s)) return s;
  *list = KiPrimitiveReferenceCreate(prim);
  return *list ? 0 : kSnNoMemory;
}

// The primitive a primitive entity shows, as a one-node list, and its geometry id.
KtStatus entity_list(_KtEntity *entity, _pref **list, KtNat32 *id) {
  _data prim = ki::data_none();
  if (!entity || KI_FAILED(ks_sn_entity_get_variable(entity, kPrimEntityPrimitive, &prim)) || !prim.value.ptr)
    return kSnBad;
  *list = KiPrimitiveReferenceCreate(static_cast<KtPrim *>(prim.value.ptr));
  if (!*list) return kSnNoMemory;
  _data given = ki::data_none();
  *id = KI_FAILED(ks_sn_entity_get_variable(entity, kPrimEntityGeometryId, &given)) ? 0 : given.value.nat32;
  return 0;
}

KtNat32 automatic_id(KtNat32 id, KtInt32 changed) { return id == 0 && changed ? ks_sn_session_view_next_geometry_id() : id; }

}  // namespace

KtStatus ks_sn_session_view_set_geometry(KtSessionViewData *v, KtNat32 flags, KtNat32 id, void *given) {
  if (!v) return kSnBad;
  const bool own = flags & kSnGeomSetOwn;
  if (!own && (!(flags & kSnGeomSelection) || (id != 0 && id < kIdPrimitiveEntity))) return kSnBad;
  KtNat32 mode = flags & kSnEditOperation;
  auto *list = static_cast<_pref *>(given);
  bool first = false;
  if (own) {
    if (shows_predefined(v)) {
      undo_predefined(v);
      mode = kSnEditReplace;
    }
    if (id == kIdShowSelection) {
      v->view_int_flags |= kSnViewShowsSelection;
      return 0;
    }
    v->view_int_flags &= ~kSnViewShowsSelection;
    if (id == kIdLeaveSelection) {
      // Leaving the selection goes on as a plain set of no geometry.
      flags = kSnGeomSetOwn;
      mode = kSnEditReplace;
      id = 0;
      list = nullptr;
    }
    first = v->geom_id == 0 && !v->geometry;
  }
  void **target = own ? &v->geometry : &v->selection;
  KtStatus s = 0;
  if (own && id >= kFirstPredefined && id <= kLastPredefined) {
    s = make_predefined(v, id, &list);
    if (KI_FAILED(s)) {
      undo_predefined(v);
      return s;
    }
    mode = kSnEditReplace;
  } else if (id == kIdPrimitiveEntity) {
    s = entity_list(static_cast<_KtEntity *>(given), &list, &id);
    if (KI_FAILED(s)) return s;
  } else {
    if (!list && (flags & kSnGeomSelection) && (mode == kSnEditAdd || mode == kSnEditToggle))
      list = static_cast<_pref *>(v->geometry ? v->geometry : (v->session ? v->session->prim_list : nullptr));
    if (list && (flags & kSnGeomCopy || list == v->geometry || (v->session && list == v->session->prim_list))) {
      list = KiPrimitiveReferenceCopy(list, 0);
      if (!list) return kSnNoMemory;
    }
  }
  KtInt32 changed = 0;
  auto **holder = reinterpret_cast<_pref **>(target);
  s = ks_sn_prim_list_edit_list(holder, mode, list, v->entity, &changed);
  if (KI_FAILED(s)) return s;
  if (own) v->geom_id = automatic_id(id, changed);
  if (own && !(first && !v->geometry)) sn_session_view_empty_selection(v);
  drop_refs(&v->highlight_list);
  // A session whose attributes controller was never made has nothing to follow.
  if (!v->session || !v->session->prim_attributes) return 0;
  return ks_sn_session_update_primitive_attributes(v->session, v->session->entity);
}

namespace {

constexpr KtNat32 kSessionCurrentBase = 0xC08000u;

_KtEntity *current_of_class(const KtSessionViewData *v, KtNat32 type) {
  if (!v->session || !v->session->entity) return nullptr;
  _data d = ki::data_none();
  const KtNat32 id = kSessionCurrentBase | (kSnSessCurrent + type);
  if (KI_FAILED(ks_sn_entity_get_variable(v->session->entity, id, &d))) return nullptr;
  return static_cast<_KtEntity *>(d.value.ptr);
}

// The primitives an assignment goes to: the own geometry, else the session's list
// (flag 0x4) or the selection in force.
_pref *assignment_targets(const KtSessionViewData *v, KtNat32 flags) {
  if (v->geometry) return static_cast<_pref *>(v->geometry);
  if (!v->session) return static_cast<_pref *>(v->selection);
  return static_cast<_pref *>(flags & kSnGeomSetOwn ? v->session->prim_list : v->session->selection);
}

}  // namespace

KtStatus ks_sn_session_view_assign(KtSessionViewData *v, KtNat32 type, _KtEntity *entity, KtNat32 flags) {
  if (!v) return kSnBad;
  if (!v->geometry && v->session && (v->session->flags & kSnSessAssignCurrent)) {
    _KtEntity *current = current_of_class(v, type);
    if (!entity || !current) return kSnBad;
    return ks_sn_entity_assign(current, entity, KI_ENTITY_ASSIGN_ANY_CLASS);
  }
  if (!entity) entity = current_of_class(v, type);
  if (!entity) return kSnBad;
  _pref *list = assignment_targets(v, flags);
  if (!list) return 0;
  if (!(ks_sn_entity_get_access(entity, kSnRead, 0) & kSnRead)) return kSnAccess;
  KtStatus s = 0;
  _pref *node = list->next;
  for (;;) {
    s |= KiPrimitiveSetEntity(KiPrimitiveReferenceGetPrim(node), type, entity);
    if (node == list) break;
    node = node->next;
  }
  return s;
}
