// What lies under the pointer of a session view: the primitives at the press point,
// the nearest surface along the pointer ray (kept in the mouse record's intersection),
// the entity whose datum point lies nearest the pointer on the screen, and the work
// surface. The picks run inside a geometry-only update of the view, on the primitive
// lists the flags name, moved out of the view for the pick and back afterwards.

#include <algorithm>
#include <cmath>
#include <vector>

#include "ki_geom_lists.h"
#include "kiselect.h"
#include "ki_lighting.h"
#include "kiview.h"
#include "radiosity/sn_radio.h"
#include "scene/sn_primitive.h"
#include "sessions/sn_session.h"
#include "sn_entities.h"
#include "views/sn_mouse.h"
#include "views/sn_session_view.h"
#include "views/sn_session_view_update.h"

namespace {

constexpr KtNat32 kUpdateGeometryOnly = 0x40000000u, kUpdateForProbe = 0x20000000u;
constexpr KtNat32 kPickNotPrimitive = kSnPickRay | kSnPickDirectProbe | kSnPickGatherProbe | 0x200000u |
                                      kSnPickEntity | kSnPickSurface | kSnPickOffset;
constexpr KtNat32 kPickMessage = 508, kPickNotifyKind = 1;
constexpr KtNat32 kSlotMain = 0, kSlotScenery = 1, kSlotLights = 2;
constexpr KtNat32 kVarPosition = 0x8048, kVarTarget = 0x8049, kVarReference = 0x8020, kVarControlPoint = 0x8080,
                  kVarControlCount = 0x53;
constexpr KtNat32 kPerspective = 2;
constexpr KtNat32 kClassMaterial = 3;
constexpr KtNat32 kClassDirectory = 1, kClassStudio = 6, kClassLight = 7, kClassScenery = 9;
constexpr KtNat32 kClassFlagsAttrib = 3, kClassHasDatum = 0x10;
constexpr KtNat32 kExpandEnabled = 0x4000000u;
constexpr KtNat32 kVarCurrentEntity = 0xC08800u;
constexpr KtDouble kUnknownTolerance = 1e-5;
constexpr KtDouble kLeastW = 1e-5;
constexpr KtNat32 kLightShadingMode = 7, kGatherKind = 1;

KtView view_of(const KtSnMouse *m) { return static_cast<KtView>(m->view); }

KtDouble dot(const KtDouble *a, const KtDouble *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

bool read_double(KtView view, KtNat32 id, KtDouble *out) {
  _data value = ki::data_none();
  if (KI_FAILED(KiViewGetParameter(view, id, &value)) || !value.value.ptr) return false;
  *out = *static_cast<const KtDouble *>(value.value.ptr);
  return true;
}

bool read_vector(KtView view, KtNat32 id, KtDouble out[3]) {
  _data value = ki::data_none();
  if (KI_FAILED(KiViewGetParameter(view, id, &value)) || !value.value.ptr) return false;
  const auto *f = static_cast<const KtFloat *>(value.value.ptr);
  for (int i = 0; i < 3; ++i) out[i] = f[i];
  return true;
}

KtNat32 projection_kind(KtView view) {
  _data value = ki::data_none();
  if (KI_FAILED(KiViewGetParameter(view, KI_VIEW_PARAM_PROJECTION, &value)) || !value.value.ptr) return 0;
  return static_cast<KtNat32>(*static_cast<const KtEnum *>(value.value.ptr));
}

bool inside_render(const KtSessionViewData *v, KtInt32 x, KtInt32 y) {
  return x >= 0 && y >= 0 && static_cast<KtNat32>(x) < v->render_width && static_cast<KtNat32>(y) < v->render_height;
}

_KtMask class_bit(KtNat32 cls) { return ks_sn_mask(cls); }

bool has_class(const KtSnMouse *m, KtNat32 cls) { return ks_sn_mask_flag_in_mask(m->class_mask, cls); }

// The classes of the record's mask, in order (copied: the mask module reuses its answer).
std::vector<KtNat32> mask_classes(const KtSnMouse *m) {
  KtNat32 *flags = nullptr;
  const KtInt32 n = ks_sn_mask_get_flags(m->class_mask, &flags);
  return n > 0 && flags ? std::vector<KtNat32>(flags, flags + n) : std::vector<KtNat32>{};
}

// The pick's own set of lists, moved out of the view's for the pick and back after.
struct PickLists {
  KtPrimListSet set{};
  std::vector<KtNat32> slots;  // the view's lists moved, in the order they go back
  _pref *saved_scene_list = nullptr;
  KtBounds saved_bounds{};
  bool scene_changed = false;
};

// The lists a pick looks into, in the order they return: the lists of the entity
// classes of the record's mask that carry geometry (class flag 0x8), then the scenery
// and light geometry as flagged, then the view's main list unless left out.
std::vector<KtNat32> pick_slots(const KtSnMouse *m, KtNat32 flags) {
  std::vector<KtNat32> slots;
  for (KtNat32 cls : mask_classes(m)) {
    _data attrib = ki::data_none();
    if (ks_sn_entity_type_get_attrib(cls, kClassFlagsAttrib, &attrib) || !(attrib.value.bits & CLASS_PRIMITIVE)) continue;
    const KtNat32 slot = ks_sn_plist_convert_index_to_id(reinterpret_cast<void *>(static_cast<uintptr_t>(cls)));
    if (slot >= kSnPlistFirstId) slots.push_back(slot);  // 0: the class has no list
  }
  if (flags & kSnPickScenery) slots.push_back(kSlotScenery);
  if (flags & kSnPickLightGeometry) slots.push_back(kSlotLights);
  if (!(flags & kSnPickNoMainList)) slots.push_back(kSlotMain);
  return slots;
}

void move_lists(KtPrimListSet *from, KtPrimListSet *to, const std::vector<KtNat32> &slots) {
  for (KtNat32 slot : slots)
    if (slot < from->slot_count && from->slots[slot]) ks_sn_plist_transfer_list(from, to, slot);
}

KtNat32 merged_flags(const KtSnMouse *m, KtNat32 flags) {
  if (!(flags & kSnPickComplete)) {
    flags |= m->selection_mode & 0xFFFF0000u;
    if (flags & kSnPickEntity) {
      if (has_class(m, kClassLight)) flags |= kSnPickLightGeometry;
      if (has_class(m, kClassScenery)) flags |= kSnPickScenery;
    }
  } else if (flags & kSnPickEntity) {
    flags &= ~(kSnPickScenery | kSnPickLightGeometry);
    if (has_class(m, kClassLight)) flags |= kSnPickLightGeometry;
    if (has_class(m, kClassScenery)) flags |= kSnPickScenery;
    if (!has_class(m, 0)) flags |= kSnPickNoMainList;
  }
  return flags;
}

// The primitives under the press point, nearest first; only the nearest with 0x4.
_pref *pick_primitives(KtSnMouse *m, KtNat32 flags) {
  if (!inside_render(m->view_record, m->current_x, m->current_y)) return nullptr;
  _pref *list = KiPrimitivePick(static_cast<KtNat32>(m->press_x), static_cast<KtNat32>(m->press_y));
  if (!list || !(flags & kSnPickNearest) || list->next == list) return list;
  KtPrim *nearest = static_cast<KtPrim *>(list->datum);
  _pref *one = KiPrimitiveListCreate(1, &nearest);
  KiPrimitiveReferenceDestroy(list, 0);
  return one;
}

// The nearest surface along the pointer ray becomes the record's intersection; the
// farther ones go with their ring.
// The nearest surface along the pointer ray becomes the record's intersection; with a
// probe flag the light arriving there is measured into it.
bool pick_ray(KtSnMouse *m, KtNat32 flags) {
  if (KI_FAILED(sn_mouse_init_ray(m, true))) return false;
  const KtDoublePoint o{m->ray_origin[0], m->ray_origin[1], m->ray_origin[2]};
  const KtDoubleVector d{m->ray_direction[0], m->ray_direction[1], m->ray_direction[2]};
  KtIntersectionReference *ring = nullptr;
  KtStatus s = KiIntersectionPickRay(&o, &d, nullptr, &ring);
  if (!ring) return false;
  if (KI_FAILED(s)) {
    KiIntersectionReferenceDestroy(ring, 1);
    return false;
  }
  auto *nearest = static_cast<KtIntersection *>(ring->datum);
  for (KtIntersectionReference *n = ring->next; n != ring; n = n->next)
    KiIntersectionDestroy(static_cast<KtIntersection *>(n->datum));
  KiIntersectionReferenceDestroy(ring, 0);
  if (nearest && (flags & (kSnPickDirectProbe | kSnPickGatherProbe))) {
    KtIntersectionReference *alone = KiIntersectionReferenceCreate(nearest);
    s = alone ? KiIntersectionProcess(&o, &d, alone,
                                      (flags & kSnPickGatherProbe) ? sn_mouse_probe_gather : sn_mouse_probe_direct, nullptr)
              : kSnNoMemory;
    nearest->process = nullptr;
    if (alone) KiIntersectionReferenceDestroy(alone, 0);
    if (KI_FAILED(s)) {
      KiIntersectionDestroy(nearest);
      return false;
    }
  }
  m->intersection = nearest;
  return nearest != nullptr;
}

KtPoint single(const KtDouble p[3]) {
  return {static_cast<KtFloat>(p[0]), static_cast<KtFloat>(p[1]), static_cast<KtFloat>(p[2])};
}

void add(KtColour *sum, const KtColour &c) {
  sum->r += c.r;
  sum->g += c.g;
  sum->b += c.b;
}

// The light of the module's light list arriving at the hit, in list order; a light
// counts when it lights the point and nothing evaluated so far failed.
KtStatus direct_light(const KtIntersection *r, KtColour *sum) {
  KtNat32 kinds = 0;
  KtStatus s = KiLightShadingInitialise(kLightShadingMode, &kinds);
  KtPoint p = single(r->point);
  KtVector n{r->normal[0], r->normal[1], r->normal[2]};
  if (KtShaderReference list = KiLightListGet()) {
    KtShaderReference node = list;
    do {
      node = node->next;  // the list is held by its newest node: the oldest comes first
      KtColour c{0, 0, 0};
      KtBoolean lit = 0;
      s |= KiLightIrradianceAtPoint(static_cast<_KtShader *>(node->datum), 1, r->primitive, nullptr, &p, &n, 0, 0, 0,
                                    &c, &lit);
      if (lit && !KI_FAILED(s)) add(sum, c);
    } while (node != list);
  }
  return s | KiLightShadingTerminate();
}

void set_colour(KtIntersection *r, const KtColour &c) {
  _data value = ki::data_none();
  value.type = KI_TYPE_COLOUR;
  value.value.colour = c;
  KiIntersectionSetData(r, KI_INTERSECTION_USER_DATA, &value);
}

KtNat32 class_type(_KtEntity *e) { return e ? KiEntityGetType(e, nullptr) : 0; }

// The entity a hit primitive stands for, of the first class of the mask that has one.
void entity_of_hit(KtSnMouse *m, KtPrim *prim) {
  for (KtNat32 cls : mask_classes(m)) {
    if (_KtEntity *e = ks_sn_primitive_get_entity(prim, cls)) {
      m->entity = e;
      m->prim = prim;
      return;
    }
  }
}

void test_list(KtSnMouse *m, KtEntityRef *list, KtNat32 cls, KtDouble *best, KtDoublePoint *found) {
  for (KtEntityRef *r = list; r; r = r->next) {
    if (KiEntityGetType(r->entity, nullptr) == kClassDirectory) {
      KtEntityRef *children = nullptr;
      ks_sn_entity_expand(r->entity, class_bit(cls), kExpandEnabled, &children);
      test_list(m, children, cls, best, found);
      continue;
    }
    sn_mouse_test_entity(m, r->entity, best, found);
  }
  ks_sn_entity_ref_destroy(list);
}

// Where no geometry was hit, the entity of the mask's classes whose datum shows
// nearest the pointer: the lights of the light studios under the last scene, and the
// session's entities of other classes.
void screen_distance_test(KtSnMouse *m, KtDouble *best, KtDoublePoint *found) {
  KtSessionViewData *v = m->view_record;
  for (KtNat32 cls : mask_classes(m)) {
    _data attrib = ki::data_none();
    if (ks_sn_entity_type_get_attrib(cls, kClassFlagsAttrib, &attrib) || !(attrib.value.bits & kClassHasDatum)) continue;
    if (cls == kClassLight) {
      KtEntityRef *studios = nullptr;
      if (v->last_scene) ks_sn_entity_expand(v->last_scene, class_bit(kClassStudio), kExpandEnabled, &studios);
      for (KtEntityRef *r = studios; r; r = r->next) {
        KtEntityRef *lights = nullptr;
        ks_sn_entity_expand(r->entity, class_bit(kClassLight), kExpandEnabled, &lights);
        test_list(m, lights, cls, best, found);
      }
      ks_sn_entity_ref_destroy(studios);
    } else if (v->session) {
      KtEntityRef *entities = nullptr;
      if (ks_sn_session_get_repository_entities(v->session, cls, &entities) == 0) test_list(m, entities, cls, best, found);
    }
  }
}

void select_entity(KtSnMouse *m) {
  m->entity = nullptr;
  m->prim = nullptr;
  m->variable = 0;
  if (m->intersection && m->intersection->primitive) entity_of_hit(m, static_cast<KtPrim *>(m->intersection->primitive));
  if (m->entity) {
    m->variable = kVarPosition;
  } else {
    KtDouble best = sn_mouse_pick_tol;
    KtDoublePoint found{};
    screen_distance_test(m, &best, &found);
    if (m->entity) sn_mouse_update_datum_intersection(m, found);
  }
  // The choice becomes the selection: the mouse reference follows it and the
  // application hears of it.
  _KtEntity *chosen = m->entity;
  void *prim = m->prim;
  m->entity = nullptr;
  if (chosen) sn_mouse_set_entity_and_prim(m, chosen, prim);
  else sn_mouse_set_entity_and_prim(m, nullptr, nullptr);
  KtSessionViewData *v = m->view_record;
  _KtEntity *session = v->session ? v->session->entity : nullptr;
  if (m->entity && session) {
    _data current = ki::data_ptr(m->entity);
    KiEntitySetVariable(session, kVarCurrentEntity, &current);
  }
  ks_sn_session_output_message(session, "Picked entity %p of type %u\n", static_cast<void *>(m->entity),
                               class_type(m->entity));
}

}  // namespace

/* ---- rays and intersections ---------------------------------------------------------------------- */

KtStatus sn_mouse_project_image_to_world(KtSnMouse *m, KtDouble x, KtDouble y, KtDouble origin[3],
                                         KtDouble direction[3]) {
  KtView view = view_of(m);
  const KtFloat position[2] = {static_cast<KtFloat>(x), static_cast<KtFloat>(y)};
  KtPoint p{};
  KtVector d{};
  KtStatus s = KsViewProjectImageToWorld(view, position, &p, &d);
  if (KI_FAILED(s)) return s;
  origin[0] = p.x, origin[1] = p.y, origin[2] = p.z;
  direction[0] = d.x, direction[1] = d.y, direction[2] = d.z;
  // From the eye (or the window) to the front plane along the ray.
  KtDouble vpn[3] = {0, 0, 0}, distance = 0;
  const KtNat32 near_id = projection_kind(view) == kPerspective ? KI_VIEW_PARAM_NEAR_D : KI_VIEW_PARAM_WINDOW_DISTANCE_D;
  if (!read_vector(view, KI_VIEW_PARAM_VPN, vpn) || !read_double(view, near_id, &distance)) return 0;
  const KtDouble along = dot(direction, vpn);
  if (along == 0) return 0;
  for (int i = 0; i < 3; ++i) origin[i] += direction[i] * distance / along;
  return 0;
}

KtStatus sn_mouse_init_ray(KtSnMouse *m, bool check) {
  if (check && !inside_render(m->view_record, m->current_x, m->current_y)) return kSnBad;
  if (m->intersection) {
    KiIntersectionDestroy(m->intersection);
    m->intersection = nullptr;
  }
  return sn_mouse_project_image_to_world(m, m->current_x + 0.5, m->current_y + 0.5, m->ray_origin, m->ray_direction);
}

KtStatus sn_mouse_update_intersection(KtSnMouse *m, const KtDouble *point, const KtDouble *normal, KtDouble distance) {
  if (!m->intersection) m->intersection = KiIntersectionCreate();
  KtIntersection *r = m->intersection;
  if (!r) return kSnNoMemory;
  if (point && std::fabs(distance - kSnUnknownDistance) <= kUnknownTolerance * kSnUnknownDistance) {
    const KtDouble rel[3] = {point[0] - m->ray_origin[0], point[1] - m->ray_origin[1], point[2] - m->ray_origin[2]};
    distance = dot(rel, m->ray_direction);
  }
  r->distance = distance;
  for (int i = 0; i < 3; ++i) {
    r->point[i] = point ? point[i] : m->ray_origin[i] + distance * m->ray_direction[i];
    r->normal[i] = normal ? static_cast<KtFloat>(normal[i]) : 0.0f;
  }
  r->primitive = nullptr;
  KtSessionViewData *v = m->view_record;
  ks_sn_session_output_message(v && v->session ? v->session->entity : nullptr, "Intersection at %g %g %g\n", r->point[0],
                               r->point[1], r->point[2]);
  return 0;
}

KtStatus sn_mouse_update_datum_intersection(KtSnMouse *m, const KtDoublePoint &point) {
  const KtDouble p[3] = {point.x, point.y, point.z};
  return sn_mouse_update_intersection(m, p, nullptr, kSnUnknownDistance);
}

/* ---- the probes ---------------------------------------------------------------------------------- */

KtStatus sn_mouse_probe_direct(KtIntersection *r, const KtDoublePoint *, const KtDoubleVector *, KtPrim *, KtVert *) {
  if (!ks_sn_mouse_current() || !r) return kSnBad;
  KtColour sum{0, 0, 0};
  const KtStatus s = direct_light(r, &sum);
  set_colour(r, sum);
  return s;
}

KtStatus sn_mouse_probe_gather(KtIntersection *r, const KtDoublePoint *, const KtDoubleVector *, KtPrim *, KtVert *) {
  KtSnMouse *m = ks_sn_mouse_current();
  const KtSnGatherCalls &g = ks_sn_mouse_gather_calls();
  _pref *solution = g.begin ? ks_sn_radiosity_solution() : nullptr;
  if (!m || !r || !g.begin || !g.end || !g.irradiance || !solution) return kSnBad;
  KtColour sum{0, 0, 0};
  _KtFinalGatherData *data = nullptr;
  KtStatus s = g.begin(solution, kGatherKind, &data);
  if (!KI_FAILED(s) && data) {
    const KtPoint p = single(r->point);
    const KtVector n{r->normal[0], r->normal[1], r->normal[2]};
    KtColour c{0, 0, 0};
    KtBoolean lit = 0;
    const KtStatus gathered = g.irradiance(data, &p, &n, &c, &lit);
    s |= gathered;
    if (!KI_FAILED(gathered)) add(&sum, c);
  }
  if (m->selection_mode & kSnPickDirectProbe) s |= direct_light(r, &sum);
  if (data) s |= g.end(data);
  set_colour(r, sum);
  return s;
}

/* ---- the screen-distance test -------------------------------------------------------------------- */

namespace {

void test_variable(KtSnMouse *m, _KtEntity *e, KtNat32 id, KtDouble *best, KtDoublePoint *found) {
  if (*best < sn_mouse_pick_tol && m->variable == kVarReference) return;
  _data value = ki::data_none();
  if (KI_FAILED(sn_mouse_entity_var(m, e, id, &value, false)) || value.type != KI_TYPE_DOUBLE_POINT) return;
  const KtDoublePoint p = value.value.dpoint;
  const KtPoint world{static_cast<KtFloat>(p.x), static_cast<KtFloat>(p.y), static_cast<KtFloat>(p.z)};
  KtHPoint screen{};
  // A point at or behind the eye, or outside the clipping depth, does not show.
  if (KI_FAILED(KsViewProjectWorldToScreen(view_of(m), &world, &screen)) || screen.w < kLeastW) return;
  const KtDouble depth = screen.z / screen.w;
  if (depth < 0 || depth > 1) return;
  const KtSessionViewData *v = m->view_record;
  const KtDouble dx = screen.x / screen.w * v->render_width - m->current_x;
  const KtDouble dy = screen.y / screen.w * v->render_height - m->current_y;
  const KtDouble d = dx * dx + dy * dy;
  if (d < *best || (id == kVarReference && d < sn_mouse_pick_tol)) {
    *best = d;
    m->entity = e;
    m->variable = id;
    *found = p;
  }
}

}  // namespace

void sn_mouse_test_entity(KtSnMouse *m, _KtEntity *e, KtDouble *best, KtDoublePoint *found) {
  test_variable(m, e, kVarPosition, best, found);
  const bool sphere_from_entity =
      m->surface.kind == kSnSurfaceSphere && m->surface.radius_mode == kSnRadiusFromEntity;
  if (!sphere_from_entity) {
    test_variable(m, e, kVarTarget, best, found);
    if (sn_mouse_entity_var(m, e, kVarTarget | KI_ENTITY_VAR_QUERY, nullptr, false) == 0)
      test_variable(m, e, kVarReference, best, found);
  }
  _data count = ki::data_none();
  if (KI_FAILED(sn_mouse_entity_var(m, e, kVarControlCount, &count, false))) return;
  for (KtNat32 i = 0; i < count.value.nat32; ++i) test_variable(m, e, kVarControlPoint + i, best, found);
}

/* ---- the pick ------------------------------------------------------------------------------------ */

namespace {

// The pick's preparation: a geometry-only update of the view, the lists the flags
// name moved into the pick's own set, that set the scene's list, the view current.
bool init_pick(KtSnMouse *m, KtNat32 *flags, PickLists *lists) {
  KtSessionViewData *v = m->view_record;
  *flags = merged_flags(m, *flags);
  const bool probe = *flags & (kSnPickDirectProbe | kSnPickGatherProbe);
  if (KI_FAILED(ks_sn_session_view_begin_update(v, probe ? kUpdateForProbe : kUpdateGeometryOnly))) return false;
  lists->slots = pick_slots(m, *flags);
  move_lists(&v->prim_list, &lists->set, lists->slots);
  if ((*flags & kSnPickSurface) && !(m->built & kSnSurfaceValid) && KI_FAILED(sn_mouse_create_work_surface(m)))
    *flags &= ~kSnPickSurface;
  lists->saved_scene_list = KiPrimitiveListGet();
  if (lists->saved_scene_list != lists->set.combined) {
    lists->scene_changed = true;
    KiBoundsGet(lists->saved_bounds);
    KiPrimitiveListSet(lists->set.combined);
  }
  KiViewSet(view_of(m));
  return true;
}

// Whatever the pick found, the view gets its lists back and the update ends.
void term_pick(KtSnMouse *m, PickLists *lists) {
  KtSessionViewData *v = m->view_record;
  if (lists->scene_changed) {
    KiPrimitiveListSet(lists->saved_scene_list);
    KiBoundsSet(lists->saved_bounds);
  }
  move_lists(&lists->set, &v->prim_list, lists->slots);
  ks_sn_plist_set_clear(&lists->set);
  ks_sn_session_view_end_update(v);
}

}  // namespace

void *sn_mouse_pick(KtSnMouse *m, KtNat32 flags, bool notify) {
  KtSessionViewData *v = m->view_record;
  PickLists lists;
  if (!init_pick(m, &flags, &lists)) return nullptr;
  void *result = nullptr;
  if ((flags & (kPickNotPrimitive | kSnPickPrimitives)) == kSnPickPrimitives) {
    result = pick_primitives(m, flags);
  } else {
    if (pick_ray(m, flags)) result = reinterpret_cast<void *>(kSnPickedRay);
    if (flags & kSnPickEntity) {
      select_entity(m);
      if (m->entity) result = reinterpret_cast<void *>(kSnPickedEntity);
    }
    if ((flags & kSnPickSurface) && sn_mouse_pick_work_surface(m) == 0)
      result = reinterpret_cast<void *>(kSnPickedSurface);
  }
  term_pick(m, &lists);
  if (notify) {
    _KtEntity *session = v->session ? v->session->entity : nullptr;
    sn::notify(session, kPickNotifyKind, kPickMessage, nullptr, v->entity, m->press_x, m->press_y,
               m->selection_mode & 0xFFFF0000u, static_cast<void *>(m->intersection));
  }
  return result;
}

/* ---- the picking actions -------------------------------------------------------------------------- */

namespace {

constexpr KtNat32 kClickKinds = kSnMouseClick | kSnMouseDoubleClick;
constexpr KtNat32 kPickPrimFlags = kSnPickPrimitives | kSnPickNearest;
constexpr KtNat32 kPickPointFlags = kSnPickRay | kSnPickNearest;
constexpr KtNat32 kEditModeMask = 0xFFFFu;

// The primitives inside the rubber band.
_pref *pick_region(KtSnMouse *m, KtStatus *status) {
  KtNat32 flags = kSnPickPrimitives;
  PickLists lists;
  if (!init_pick(m, &flags, &lists)) {
    *status = kSnBad;
    return nullptr;
  }
  KtInt32 band[4];
  sn_mouse_get_viewport(m, false, band);
  _pref *out = nullptr;
  *status = KsPrimitivePickInRegion(band, 0.0, -1.0, 0, &out);
  term_pick(m, &lists);
  if (KI_FAILED(*status) && out) {
    KiPrimitiveReferenceDestroy(out, 0);
    out = nullptr;
  }
  return out;
}

// Every primitive of the view's geometry (else the session's) made of a material of
// the picked ones; the picked list is consumed.
_pref *by_material(KtSessionViewData *v, _pref *picked) {
  std::vector<_KtEntity *> materials;
  for (_pref *n = picked; n;) {
    _KtEntity *mat = ks_sn_primitive_get_entity(static_cast<KtPrim *>(n->datum), kClassMaterial);
    if (mat && std::find(materials.begin(), materials.end(), mat) == materials.end()) materials.push_back(mat);
    n = n->next;
    if (n == picked) break;
  }
  if (picked) KiPrimitiveReferenceDestroy(picked, 0);
  auto *all = static_cast<_pref *>(v->geometry ? v->geometry : (v->session ? v->session->prim_list : nullptr));
  std::vector<KtPrim *> chosen;
  for (_pref *n = all; n && !materials.empty();) {
    auto *prim = static_cast<KtPrim *>(n->datum);
    _KtEntity *mat = ks_sn_primitive_get_entity(prim, kClassMaterial);
    if (mat && std::find(materials.begin(), materials.end(), mat) != materials.end()) chosen.push_back(prim);
    n = n->next;
    if (n == all) break;
  }
  return chosen.empty() ? nullptr : KiPrimitiveListCreate(static_cast<KtNat32>(chosen.size()), chosen.data());
}

}  // namespace

// A click picks the nearest primitive, a drag the primitives inside its band; either
// edits the view's current selection by the record's selection mode.
KtStatus sn_mouse_pick_prim(_KtEntity *, KtNat32 f, KtInt32, KtInt32) {
  KtSnMouse *m = ks_sn_mouse_current();
  if (!m) return kSnBad;
  void *picked = nullptr;
  if (f & kClickKinds) {
    picked = sn_mouse_pick(m, kPickPrimFlags, true);
  } else if (f & kSnMouseEnd) {
    KtStatus s = 0;
    picked = pick_region(m, &s);
    if (KI_FAILED(s)) return s;
  } else {
    return 0;
  }
  KtSessionViewData *v = m->view_record;
  const bool own = v->geometry || !v->session;
  _pref **target = own ? reinterpret_cast<_pref **>(&v->selection) : reinterpret_cast<_pref **>(&v->session->selection);
  v->current_selection = *target;
  if (reinterpret_cast<uintptr_t>(picked) <= kSnPickedLast && picked) return 0;
  if (m->selection_mode & kSnPickByMaterial) picked = by_material(v, static_cast<_pref *>(picked));
  KtInt32 changed = 0;
  const KtStatus s =
      ks_sn_prim_list_edit_list(target, m->selection_mode & kEditModeMask, static_cast<_pref *>(picked), v->entity, &changed);
  v->current_selection = *target;
  if (changed) {
    const KtNat32 id = ks_sn_session_view_next_geometry_id();
    if (own)
      v->selection_count = id;
    else
      v->session->selection_id = id;
  }
  return s;
}

// A click picks the point under the pointer into the record's intersection and tells
// the application.
KtStatus sn_mouse_pick_point(_KtEntity *, KtNat32 f, KtInt32, KtInt32) {
  KtSnMouse *m = ks_sn_mouse_current();
  if (!m) return kSnBad;
  if ((f & 0xFFu) >= kSnMouseClick) sn_mouse_pick(m, kPickPointFlags, true);
  return 0;
}
