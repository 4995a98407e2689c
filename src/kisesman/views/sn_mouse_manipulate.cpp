// The mouse actions that move, rotate and scale what is selected in a session view:
// an entity through its datum variables and placement transform, a primitive, or the
// view's whole selection. The start call selects (or places a new entity where the
// user pressed) and builds the work surface and axis the drag steps use.

#include <algorithm>
#include <array>
#include <cmath>

#include "kiview.h"
#include "ki_numeric.h"
#include "ki_scene.h"
#include "kixform.h"
#include "sn_entities.h"
#include "sn_module.h"
#include "views/sn_mouse.h"
#include "views/sn_session_view.h"
#include "views/sn_session_view_update.h"

namespace {

constexpr KtNat32 kVarPosition = 0x8048, kVarTarget = 0x8049, kVarDirection = 0x804A, kVarTransform = 0x804B,
                  kVarAxis = 0x804C;
constexpr KtNat32 kVarShaderIndex = 0x8045, kVarControlPoint = 0x8080, kVarLastConePoint = 0x8084;
constexpr KtNat32 kConeLight = 122, kConeArgument = 0x80, kConeArgumentKey = 0x170002;
constexpr KtNat32 kActionGetArgument = 10, kActionSetArgument = 0x8009;
constexpr KtDouble kWidestCone = 179.0;
constexpr KtNat32 kVarCurrentStudio = 0xC08806, kVarStudioFlags = 0x60C001;
constexpr KtNat32 kContextClear = 4, kContextPlace = 1, kContextPlaceOnce = 2, kContextPickOnce = 3,
                  kContextSelection = 6, kContextNone = 0;
constexpr KtNat32 kClassLight = 7;
constexpr KtNat32 kExchangeInto = 0x30000;
constexpr KtNat32 kPlacePick = kSnPickRay | kSnPickSurface | kSnPickComplete | kSnPickNearest;
constexpr KtNat32 kSelectPick = kSnPickEntity | kSnPickComplete | kSnPickNearest;
constexpr KtNat32 kSnapPick = kSnPickRay | kSnPickComplete | kSnPickNearest;
// Bits that snap() strips from the record's selection mode before it adds its own pick flags, so a
// move mode never leaks into the pick.
constexpr KtNat32 kMoveModes = kSnPickEntity | kSnPickSurface | kSnPickOffset, kSnapDropped = 0x180000u;
constexpr KtNat32 kUpdateForProbe = 0x20000000u;
constexpr KtDouble kDirectionLength = 0.4;
// Below this a length or a screen w counts as zero. It guards the divisions that normalise
// directions; drag_cone compares squared lengths and so squares it.
constexpr KtDouble kLeast = 1e-5;
constexpr KtDouble kLeastFactor = 0.01;  // a scale by 1 - L stays regular
constexpr KtDouble kHalfTurn = 180.0;
constexpr KtNat32 kPrimKindMask = 0xF, kPrimGroup = 9;
constexpr KtNat32 kDestroyPlain = 1;

using V3 = std::array<KtDouble, 3>;
V3 cross(const V3 &a, const V3 &b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
KtDouble dot(const V3 &a, const V3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
KtDouble length(const V3 &a) { return std::sqrt(dot(a, a)); }
V3 load(const KtFloat f[3]) { return {f[0], f[1], f[2]}; }

KtView view_of(const KtSnMouse *m) { return static_cast<KtView>(m->view); }
_KtEntity *session_of(const KtSnMouse *m) {
  return m->view_record->session ? m->view_record->session->entity : nullptr;
}

// The selected entity's data, read and written in the view's context.
KtStatus get_point(KtSnMouse *m, KtNat32 id, V3 *out) {
  // The output is written only on success, so a caller that carries on after an error still holds
  // the value it started with.
  _data value = ki::data_none();
  const KtStatus s = sn_mouse_get_entity_var(m, id, &value);
  if (s) return s;
  *out = {value.value.doubles[0], value.value.doubles[1], value.value.doubles[2]};
  return 0;
}

// Points and vectors travel through the same three doubles; only the type tag tells the entity
// which of them it is given.
KtStatus set_triple(KtSnMouse *m, KtNat32 id, KtType type, const V3 &p) {
  _data value = ki::data_none();
  value.type = type;
  value.value.dpoint = {p[0], p[1], p[2]};
  return sn_mouse_set_entity_var(m, id, &value);
}
KtStatus set_point(KtSnMouse *m, KtNat32 id, const V3 &p) { return set_triple(m, id, KI_TYPE_DOUBLE_POINT, p); }
KtStatus set_vector(KtSnMouse *m, KtNat32 id, const V3 &p) { return set_triple(m, id, KI_TYPE_DOUBLE_VECTOR, p); }

// With the query bit set no value is wanted, hence the null. Any nonzero status, not just a
// missing variable, counts as absent.
bool has_variable(KtSnMouse *m, KtNat32 id) { return sn_mouse_get_entity_var(m, id | KI_ENTITY_VAR_QUERY, nullptr) == 0; }

bool sphere_from_entity(const KtSnMouse *m) {
  return m->surface.kind == kSnSurfaceSphere && m->surface.radius_mode == kSnRadiusFromEntity;
}

// Needs a current intersection; callers test m->intersection before they call this or hit_normal.
V3 hit_point(const KtSnMouse *m) {
  return {m->intersection->point[0], m->intersection->point[1], m->intersection->point[2]};
}
V3 hit_normal(const KtSnMouse *m) { return load(m->intersection->normal); }

// The world point under an image position at a screen depth.
bool unproject(const KtSnMouse *m, KtDouble x, KtDouble y, KtFloat depth, V3 *out) {
  // Pixels become fractions of the render size: x = 400 on a view 800 wide gives 0.5. Depth 0 and
  // 1 are the two ends of the clipping range.
  const KtHPoint screen{static_cast<KtFloat>(x / m->view_record->render_width),
                        static_cast<KtFloat>(y / m->view_record->render_height), depth, 1.0f};
  KtPoint world{};
  if (KI_FAILED(KsViewProjectScreenToWorld(view_of(m), &screen, &world))) return false;
  *out = {world.x, world.y, world.z};
  return true;
}

// A light goes into the session's current light studio, fixed for the time it takes
// so that it keeps where it was put; anything else into the session.
KtStatus add_placed(KtSnMouse *m) {
  _KtEntity *session = session_of(m);
  // Without a session the entity is simply not inserted and the call still reports success; a
  // light without a readable current studio ends the same way below.
  if (!session) return 0;
  if (KiEntityGetType(m->entity, nullptr) != kClassLight) return ks_sn_entity_exchange(m->entity, session, nullptr, kExchangeInto);
  _data studio = ki::data_none();
  if (KiEntityGetVariable(session, kVarCurrentStudio, &studio) || !studio.value.ptr) return 0;
  auto *s = static_cast<_KtEntity *>(studio.value.ptr);
  _data flags = ki::data_none();
  if (KiEntityGetVariable(s, kVarStudioFlags, &flags)) return 0;
  // The fixed bit is added to the flags just read, so the studio's other flags stay as they are
  // during the exchange.
  _data fixed = ki::data_bits(flags.value.bits | KI_LIGHT_STUDIO_FIXED);
  if (KiEntitySetVariable(s, kVarStudioFlags, &fixed)) return 0;
  const KtStatus st = ks_sn_entity_exchange(m->entity, s, nullptr, kExchangeInto);
  // The saved flags go back whether or not the exchange worked, otherwise the studio would stay
  // fixed. The status returned is that of the exchange.
  KiEntitySetVariable(s, kVarStudioFlags, &flags);
  return st;
}

// Placing a new entity: on the geometry (or work surface) under the pointer, else
// midway through the clipping depth, facing the centre of the view's bounds.
KtStatus place_entity(KtSnMouse *m) {
  bool target_set = false;
  if (sn_mouse_pick(m, kPlacePick, true) && m->intersection) {
    if (const KtStatus s = set_point(m, kVarPosition, hit_point(m))) return s;
  } else {
    V3 a{}, b{};
    // Nothing was hit, so the pointer's line is taken from the near end to the far end of the
    // depth range and its midpoint becomes the position.
    if (!unproject(m, m->current_x, m->current_y, 0, &a) || !unproject(m, m->current_x, m->current_y, 1, &b))
      return kSnBad;
    const V3 q{(a[0] + b[0]) * 0.5, (a[1] + b[1]) * 0.5, (a[2] + b[2]) * 0.5};
    const KtBounds &bb = m->view_record->bounds;
    const V3 centre{(bb[0] + bb[1]) * 0.5, (bb[2] + bb[3]) * 0.5, (bb[4] + bb[5]) * 0.5};
    if (const KtStatus s = set_point(m, kVarPosition, q)) return s;
    // On a sphere work surface the entity aims at the centre of the bounds through its target. If
    // that succeeds, the direction step further down is skipped.
    if (m->surface.kind == kSnSurfaceSphere) target_set = set_point(m, kVarTarget, centre) == 0;
    V3 h{centre[0] - q[0], centre[1] - q[1], centre[2] - q[2]};
    const KtDouble l = length(h);
    // When the midpoint falls on the centre itself there is no direction to normalise, and the
    // viewing ray stands in for it.
    if (l >= kLeast)
      h = {h[0] / l, h[1] / l, h[2] / l};
    else
      h = {m->ray_direction[0], m->ray_direction[1], m->ray_direction[2]};
    // Position and facing are recorded as the intersection, so the code below finds a normal just
    // as it does after a real hit.
    if (const KtStatus s = sn_mouse_update_intersection(m, q.data(), h.data(), kSnUnknownDistance)) return s;
  }
  if (!target_set && m->intersection) {
    const V3 n = hit_normal(m);
    const KtDouble k = ks_sn_utils_get_linear_scale(kDirectionLength, m->view_record->entity);
    // The direction is tried first, its length scaled to the view. An entity that refuses it gets
    // the unit normal as its axis instead, and if that fails too the placement stops before
    // anything is added.
    if (set_vector(m, kVarDirection, {n[0] * k, n[1] * k, n[2] * k}) != 0) {
      if (const KtStatus s = set_vector(m, kVarAxis, n)) return s;
    } else if (!sphere_from_entity(m) && has_variable(m, kVarTarget)) {
      m->variable = kVarTarget;  // the drag aims the new entity
    }
  }
  const KtStatus s = add_placed(m);
  // Ends the placing context, even when the insertion failed, so the next press grabs a datum of
  // this entity instead of placing it again.
  m->context_kind = kContextNone;
  return s;
}

// The datum of the selected entity nearest the pointer, else its position.
KtStatus grab_datum(KtSnMouse *m) {
  // On a sphere taken from the entity, a datum that is already chosen is kept and no probe is
  // made.
  if (m->variable && sphere_from_entity(m)) return 0;
  if (const KtStatus s = sn_mouse_init_ray(m, true)) return s;
  KtSessionViewData *v = m->view_record;
  if (const KtStatus s = ks_sn_session_view_begin_update(v, kUpdateForProbe); KI_FAILED(s)) return s;
  _KtEntity *entity = m->entity;
  // Both fields are blanked before the probe: a nonzero variable afterwards can then only mean
  // that a datum was found. The entity is put back whatever the probe leaves in the record.
  m->variable = 0;
  m->entity = nullptr;
  KtDouble best = sn_mouse_pick_tol;
  KtDoublePoint found{};
  sn_mouse_test_entity(m, entity, &best, &found);
  m->entity = entity;
  // Closes the update opened above. A return added between the two calls would leave it open.
  ks_sn_session_view_end_update(v);
  if (!m->variable) {
    V3 p{};
    if (get_point(m, kVarPosition, &p) == 0) found = {p[0], p[1], p[2]};
    m->variable = kVarPosition;
  }
  return sn_mouse_update_datum_intersection(m, found);
}

// The selection goes through the record's setter: the reference that follows the
// entity goes with it and the application hears of the change (509).
void clear_selection(KtSnMouse *m) {
  sn_mouse_set_entity_and_prim(m, nullptr, nullptr);
  m->variable = 0;
}

// Runs on the press. The context decides between placing the entity, grabbing one of its datums,
// or picking something new; clearing comes first so that a press in that context goes on to pick.
KtStatus init_selection(KtSnMouse *m) {
  if (m->context_kind == kContextClear) clear_selection(m);
  if (m->entity && m->context_kind == kContextPlace) {
    if (const KtStatus s = place_entity(m)) return s;
  } else if (m->entity) {
    if (const KtStatus s = grab_datum(m)) return s;
  } else if (!m->prim && m->context_kind != kContextSelection) {
    sn_mouse_pick(m, kSelectPick, true);
    // In these two contexts the press removes what it picks. The pointer is saved and the
    // selection cleared before the entity is destroyed, so the record does not go on naming a
    // destroyed entity.
    if (m->entity && (m->context_kind == kContextPlaceOnce || m->context_kind == kContextPickOnce)) {
      _KtEntity *picked = m->entity;
      clear_selection(m);
      ks_sn_entity_destroy(picked, kDestroyPlain);
    }
  }
  // Surface and axis are built only when their valid bits are missing. A failure here does not
  // fail the press; the drag steps test the bits and refuse to run without what they need.
  if (!(m->built & kSnSurfaceValid)) sn_mouse_create_work_surface(m);
  if (!(m->built & kSnAxisValid) && sn_mouse_make_axis(m, &m->axis) == 0) m->built |= kSnAxisValid;
  return 0;
}

// In the selection context the view's own list is the target, so it counts as selected although
// the record names neither an entity nor a primitive.
bool something_selected(const KtSnMouse *m) {
  return m->entity || m->prim || m->context_kind == kContextSelection;
}

// The start call selects; then only drag steps act.
bool drag_only(KtSnMouse *m, KtNat32 f, KtStatus *status) {
  *status = 0;
  if (f & kSnMousePress) {
    *status = init_selection(m);
    return false;
  }
  if (!something_selected(m)) {
    *status = kSnBad;
    return false;
  }
  // A call that is neither press nor drag returns false with status 0, so the actions do nothing
  // and report success.
  return f & kSnMouseDrag;
}

// How the pointer moved in the world, at the depth of the axis point.
V3 pointer_motion(const KtSnMouse *m, const KtSnAxis &axis) {
  const KtPoint p{axis.point[0], axis.point[1], axis.point[2]};
  KtHPoint screen{};
  // Mid-depth is the fallback when the axis point cannot be projected, has a w near zero or below,
  // or lies outside the depth range.
  KtFloat depth = 0.5f;
  if (!KI_FAILED(KsViewProjectWorldToScreen(view_of(m), &p, &screen)) && screen.w >= kLeast) {
    const KtFloat z = screen.z / screen.w;
    if (z >= 0 && z <= 1) depth = z;
  }
  V3 last{}, now{};
  if (!unproject(m, m->last_x, m->last_y, depth, &last) || !unproject(m, m->current_x, m->current_y, depth, &now))
    return {0, 0, 0};
  return {now[0] - last[0], now[1] - last[1], now[2] - last[2]};
}

// Length of the drag as a fraction of the render size: with both rates at 0.001, a move of 30 by
// 40 pixels gives 0.05.
KtDouble drag_length(const KtSnMouse *m, KtInt32 dx, KtInt32 dy) { return std::hypot(dx * m->rate_x, dy * m->rate_y); }

// Along the axis by the drag's length times the view's extent along the axis, forward
// when the pointer moves with the axis.
KtStatus axis_offset(const KtSnMouse *m, KtInt32 dx, KtInt32 dy, V3 *out) {
  if (!(m->built & kSnAxisValid)) return kSnBad;
  const V3 dir = pointer_motion(m, m->axis);
  const V3 a = load(m->axis.direction);
  const KtBounds &b = m->view_record->bounds;
  const V3 extent{b[1] - b[0], b[3] - b[2], b[5] - b[4]};
  // For an axis along x and bounds 10 wide in x, k is 10, so a drag of length 0.25 moves by 2.5.
  // The pointer's world motion supplies only the sign, and zero motion counts as forward.
  KtDouble k = std::fabs(dot(a, extent));
  if (dot(a, dir) < 0) k = -k;
  const KtDouble l = drag_length(m, dx, dy);
  *out = {a[0] * k * l, a[1] * k * l, a[2] * k * l};
  return 0;
}

// The group itself takes the transform while the transforms module's group control is set.
KtStatus transform_prim(KtSnMouse *m, KtPrim *prim, KtTransform t) {
  _data control = ki::data_none();
  const bool group = (KiPrimitiveGetFlags(prim) & kPrimKindMask) == kPrimGroup;
  bool raised = false;
  // The control is touched only for a group, and only when it currently reads false. The raised
  // flag records that the change took effect, so the old value is written back at the end only in
  // that case.
  if (group && KiControlGet(KI_CTL_XFORM_GROUP_MEMBERS, &control) == 0 && !control.value.boolean) {
    _data on = ki::data_bool(1);
    raised = KiControlSet(KI_CTL_XFORM_GROUP_MEMBERS, &on) == 0;
  }
  KtStatus s = 0;
  if (KtTransform held = KiPrimitiveGetTransform(prim)) {
    // The concatenation works on a copy, so a failure leaves the primitive with the transform it
    // had.
    KtTransform copy = KiTransformCopy(held);
    if (!copy) {
      s = kSnNoMemory;
    } else {
      s = KiTransformConcatenate(copy, t);
      if (!KI_FAILED(s)) s = KiPrimitiveSetTransform(prim, copy);
      KiTransformDestroy(copy);
    }
  } else {
    s = KiPrimitiveSetTransform(prim, t);
  }
  if (!KI_FAILED(s)) ks_sn_primitive_invalidate(prim, kSnChangeTransform);
  if (raised) KiControlSet(KI_CTL_XFORM_GROUP_MEMBERS, &control);
  (void)m;
  return s;
}

// Applies a new transform to the selection; the transform is released here.
KtStatus apply(KtSnMouse *m, KtTransform t) {
  KtStatus s = 0;
  KtSessionViewData *v = m->view_record;
  if (m->entity) {
    _data current = ki::data_none();
    s = sn_mouse_get_entity_var(m, kVarTransform, &current);
    // The current transform is concatenated into t, which this function owns, so no copy is needed
    // here.
    if (!s && current.value.ptr) s = KiTransformConcatenate(t, static_cast<KtTransform>(current.value.ptr));
    if (!KI_FAILED(s)) {
      _data value = ki::data_ptr(t);
      // Writes the transform back under the same type tag it was read with.
      value.type = current.type;
      s = sn_mouse_set_entity_var(m, kVarTransform, &value);
    }
    KiTransformDestroy(t);
    return s;
  }
  if (m->prim) {
    s = transform_prim(m, static_cast<KtPrim *>(m->prim), t);
  } else {
    auto *list = static_cast<_pref *>(v->current_selection);
    if (!list) s = kSnBad;
    // The list is circular: the walk ends on coming back to its head, or at a null link. A failure
    // stops it midway, and primitives already handled keep their new transform.
    for (_pref *n = list; n && !KI_FAILED(s);) {
      s = transform_prim(m, static_cast<KtPrim *>(n->datum), t);
      n = n->next;
      if (n == list) break;
    }
  }
  KiTransformDestroy(t);
  if (KI_FAILED(s)) return s;
  // The primitives have changed, so the session's list gets a new id. The entity path returned
  // earlier and does not reach this.
  if (v->session) v->session->prim_list_id = ks_sn_session_view_next_geometry_id();
  return 0;
}

// A datum dragged across a sphere about the work surface's point: the pointer turns it
// about the polar axis and towards or away from the pole, which it cannot pass.
KtStatus orbit_datum(KtSnMouse *m, KtInt32 dx, KtInt32 dy) {
  V3 p{};
  if (const KtStatus s = get_point(m, m->variable, &p)) return s;
  const V3 c = load(m->surface.frame.point), n = load(m->surface.frame.direction);
  const KtDouble r = m->surface.radius;
  if (r <= 0) return kSnBad;
  const V3 v{p[0] - c[0], p[1] - c[1], p[2] - c[2]};
  const KtDouble phi = -dx * m->rate_x * M_PI;
  // The inner clamp keeps rounding from pushing the cosine outside the range of acos, which would
  // yield NaN. A datum on the equator is at 90 degrees; dragged by half the height with positive
  // dy it goes to 45. The outer clamp stops it at either pole.
  const KtDouble theta = std::clamp(std::acos(std::clamp(dot(n, v) / r, -1.0, 1.0)) + dy * m->rate_y * (-M_PI / 2), 0.0, M_PI);
  V3 e1 = cross(n, v);
  KtDouble l = length(e1);
  // At a pole the datum lies on the axis and the cross product vanishes, so a perpendicular is
  // built from the axis itself: for n = (0, 0, 1) it is (1, 0, 0).
  if (l < kLeast) {
    e1 = n[2] <= n[1] ? V3{0, -n[2], n[1]} : V3{n[2], 0, -n[0]};
    l = length(e1);
  }
  if (l < kLeast) return kSnBad;
  e1 = {e1[0] / l, e1[1] / l, e1[2] / l};
  // With a unit n, e2 points from the polar axis towards the datum. A turn of zero therefore keeps
  // the datum on its meridian, and a zero drag gives back the same point if it was on the sphere.
  const V3 e2 = cross(e1, n);
  V3 q{};
  for (int i = 0; i < 3; ++i)
    q[i] = c[i] + r * std::sin(theta) * std::cos(phi) * e2[i] + r * std::sin(theta) * std::sin(phi) * e1[i] +
           r * std::cos(theta) * n[i];
  const V3 normal{(q[0] - c[0]) / r, (q[1] - c[1]) / r, (q[2] - c[2]) / r};
  // Only the intersection is updated here; move_on_surface then writes its point into the datum.
  return sn_mouse_update_intersection(m, q.data(), normal.data(), kSnUnknownDistance);
}

// A datum dragged across a plane follows the pointer from where the datum shows.
KtStatus slide_datum(KtSnMouse *m, KtInt32 dx, KtInt32 dy) {
  V3 p{};
  if (const KtStatus s = get_point(m, m->variable, &p)) return s;
  const KtPoint world{static_cast<KtFloat>(p[0]), static_cast<KtFloat>(p[1]), static_cast<KtFloat>(p[2])};
  KtHPoint screen{};
  if (KI_FAILED(KsViewProjectWorldToScreen(view_of(m), &world, &screen)) || screen.w < kLeast)
    return 0;  // behind the eye: the datum stays
  const KtSessionViewData *v = m->view_record;
  // The drag is added to where the datum shows, not to where the pointer is, so a datum grabbed
  // slightly off centre does not jump: shown at 310.7 and dragged by 5, it goes to 315.
  const KtDouble x = std::trunc(screen.x / screen.w * v->render_width) + dx;
  const KtDouble y = std::trunc(screen.y / screen.w * v->render_height) + dy;
  // Replaces the ray set up for the pointer with one through the datum's new image position; the
  // surface pick below uses it.
  if (const KtStatus s = sn_mouse_project_image_to_world(m, x, y, m->ray_origin, m->ray_direction)) return s;
  // The old hit is released and cleared first, so if the pick finds nothing, no stale point is
  // written to the datum.
  if (m->intersection) {
    KiIntersectionDestroy(m->intersection);
    m->intersection = nullptr;
  }
  return sn_mouse_pick_work_surface(m);
}

KtStatus move_on_surface(KtSnMouse *m, KtInt32 dx, KtInt32 dy) {
  if (!(m->built & kSnSurfaceValid)) return kSnBad;
  KtStatus s;
  // Planes and spheres move an existing datum and so need both an entity and a variable. Other
  // surfaces take the point under the pointer directly.
  if (m->surface.kind == kSnSurfacePlane || m->surface.kind == kSnSurfaceSphere) {
    if (!m->variable || !m->entity) return kSnBad;
    s = m->surface.kind == kSnSurfacePlane ? slide_datum(m, dx, dy) : orbit_datum(m, dx, dy);
  } else {
    s = sn_mouse_pick_work_surface(m);
  }
  if (s) return s;
  if (m->variable && m->intersection) return set_point(m, m->variable, hit_point(m));
  return 0;
}

// Snapping a datum onto the geometry under the pointer; false when nothing was hit.
bool snap(KtSnMouse *m, KtStatus *status) {
  // Keeps the upper 16 bits of the selection mode, less the move modes and the dropped bits, and
  // replaces the lower half with the snap flags.
  const KtNat32 flags = ((m->selection_mode & 0xFFFF0000u) & ~(kMoveModes | kSnapDropped)) | kSnapPick;
  _KtEntity *entity = m->entity;
  const KtNat32 variable = m->variable;
  const bool hit = sn_mouse_pick(m, flags, true) == reinterpret_cast<void *>(kSnPickedRay) && m->intersection;
  // The pick may select something else, so the dragged entity and its variable are restored before
  // the result is looked at.
  m->entity = entity;
  m->variable = variable;
  if (!hit) return false;
  if (!m->variable) m->variable = kVarPosition;
  // A direction or an axis cannot hold a point, so for those the entity's position goes to the
  // hit.
  const KtNat32 h = (m->variable == kVarDirection || m->variable == kVarAxis) ? kVarPosition : m->variable;
  *status = set_point(m, h, hit_point(m));
  if (!*status && h != m->variable && has_variable(m, m->variable))
    *status = set_vector(m, kVarAxis, hit_normal(m));
  // Returns true even if a write failed, with the error in the status: the hit settles this step
  // and the other move modes are not tried.
  return true;
}

KtNat32 shader_index(KtSnMouse *m) {
  _data value = ki::data_none();
  if (sn_mouse_get_entity_var(m, kVarShaderIndex, &value) != 0) return 0;
  // The index may come as 16 or 32 bits; of the latter only the low half counts, so 0x1007A reads
  // as 122. An unreadable index gives 0, which never matches the cone light.
  return value.type == KI_TYPE_NAT16 ? value.value.nat16 : value.value.nat32 & 0xFFFFu;
}

bool drags_cone(KtSnMouse *m) {
  return m->variable >= kVarControlPoint && m->variable <= kVarLastConePoint && shader_index(m) == kConeLight;
}

// A cone light's angle follows its control point's distance from the light's axis,
// measured against where the drag began; it never opens to 180 degrees.
KtStatus drag_cone(KtSnMouse *m) {
  V3 t{};
  if (const KtStatus s = get_point(m, kVarTarget, &t)) return s;
  // The press sets first_step, and the first drag step stores the control point's offset from the
  // target and the light's angle. Later steps measure against these values, so rounding does not
  // build up over the drag.
  if (m->first_step) {
    V3 p{};
    if (const KtStatus s = get_point(m, m->variable, &p)) return s;
    for (int i = 0; i < 3; ++i) m->cone_reference[i] = p[i] - t[i];
    _data angle = ki::data_none();
    KtEntityWord args[3] = {kConeArgument, kConeArgumentKey, reinterpret_cast<KtEntityWord>(&angle)};
    if (const KtStatus s = KiEntityAction(m->entity, kActionGetArgument, args[0], args[1], args[2])) return s;
    m->cone_angle = angle.value.flt;
    m->first_step = false;
  }
  if (m->intersection) {
    KiIntersectionDestroy(m->intersection);
    m->intersection = nullptr;
  }
  if (const KtStatus s = sn_mouse_pick_work_surface(m)) return s;
  if (!m->intersection) return kSnBad;
  const V3 d{m->cone_reference[0], m->cone_reference[1], m->cone_reference[2]};
  const KtDouble dd = dot(d, d);
  // A control point on the target gives no direction to measure along, and the division by dd
  // below would fail.
  if (dd < kLeast * kLeast) return kSnBad;
  const V3 h = hit_point(m);
  const KtDouble along = dot({h[0] - t[0], h[1] - t[1], h[2] - t[2]}, d);
  // The angle scales with the distance along the reference: with a reference of length 2, a start
  // angle of 30 and a pointer 3 along it, along is 6 and dd is 4, giving 45. The absolute value
  // makes it open again on the far side of the target.
  const KtDouble angle = std::min(std::fabs(along * m->cone_angle) / dd, kWidestCone);
  _data value = ki::data_float(static_cast<KtFloat>(angle));
  return KiEntityAction(m->entity, kActionSetArgument, KtEntityWord{kConeArgument}, reinterpret_cast<KtEntityWord>(&value));
}

}  // namespace

KtStatus sn_mouse_move_entity(_KtEntity *, KtNat32 f, KtInt32 dx, KtInt32 dy) {
  KtSnMouse *m = ks_sn_mouse_current();
  if (!m) return kSnBad;
  // Must be set before drag_only, which returns false on a press and so ends the call.
  if (f & kSnMousePress) m->first_step = true;
  KtStatus s = 0;
  if (!drag_only(m, f, &s)) return s;
  // drag_only also lets primitives and the view's selection through, but this action moves
  // entities only.
  if (!m->entity) return kSnBad;
  if ((s = sn_mouse_init_ray(m, false))) return s;
  KtNat32 mode = m->selection_mode & kMoveModes;
  if (!mode) mode = kSnPickSurface;
  // A snap that hits ends the step. On a miss the offset and surface modes still run if their bits
  // are set, and both may act in the same step.
  if ((mode & kSnPickEntity) && snap(m, &s)) return s;
  if (mode & kSnPickOffset) {
    V3 offset{}, p{};
    if ((s = axis_offset(m, dx, dy, &offset))) return s;
    if (m->variable) {
      if ((s = get_point(m, m->variable, &p))) return s;
      if ((s = set_point(m, m->variable, {p[0] + offset[0], p[1] + offset[1], p[2] + offset[2]}))) return s;
    }
  }
  if (!(mode & kSnPickSurface)) return 0;
  if (drags_cone(m)) return drag_cone(m);
  return move_on_surface(m, dx, dy);
}

namespace {

// A drag step that applies a new transform to the selection about the axis; make()
// fills the transform it is given (destroyed here when make fails).
template <typename Make>
KtStatus transform_step(KtNat32 f, KtInt32 dx, KtInt32 dy, Make make) {
  KtSnMouse *m = ks_sn_mouse_current();
  if (!m) return kSnBad;
  KtStatus s = 0;
  if (!drag_only(m, f, &s)) return s;
  if ((s = sn_mouse_init_ray(m, false))) return s;
  // All three transform builders read the axis, so none is called before one has been built.
  if (!(m->built & kSnAxisValid)) return kSnBad;
  KtTransform t = nullptr;
  if ((s = make(m, dx, dy, &t))) {
    if (t) KiTransformDestroy(t);
    return s;
  }
  // Status 0 with no transform is how the builders report a failed creation. Otherwise apply takes
  // the transform over and destroys it.
  return t ? apply(m, t) : kSnNoMemory;
}

KtStatus make_translation(KtSnMouse *m, KtInt32 dx, KtInt32 dy, KtTransform *t) {
  V3 offset{};
  if (const KtStatus s = axis_offset(m, dx, dy, &offset)) return s;
  if (!(*t = KiTransformCreate())) return 0;
  const KtDoubleVector o{offset[0], offset[1], offset[2]};
  return KiTransformTranslate(*t, &o);
}

// The turn follows the side of the axis the pointer passes, seen along the view.
KtStatus make_rotation(KtSnMouse *m, KtInt32 dx, KtInt32 dy, KtTransform *t) {
  const V3 dir = pointer_motion(m, m->axis);
  const V3 a = load(m->axis.direction);
  _data vpn = ki::data_none();
  if (KI_FAILED(KiViewGetParameter(view_of(m), KI_VIEW_PARAM_VPN, &vpn)) || !vpn.value.ptr) return kSnBad;
  const V3 view_dir = load(static_cast<const KtFloat *>(vpn.value.ptr));
  const V3 c = cross(dir, a);
  // The cross product gives the size of the angle between motion and axis, and the view normal
  // gives its sign. Only that sign is used below; the amount comes from the drag, so a length of
  // 0.25 turns 45 degrees.
  const KtDouble side = dot(c, view_dir) < 0 ? -length(c) : length(c);
  const KtDouble angle0 = std::atan2(side, dot(dir, a));
  const KtDouble l = drag_length(m, dx, dy);
  const KtDouble degrees = angle0 < 0 ? l * kHalfTurn : -l * kHalfTurn;
  if (!(*t = KiTransformCreate())) return 0;
  const KtDoublePoint p{m->axis.point[0], m->axis.point[1], m->axis.point[2]};
  const KtDoubleVector axis{a[0], a[1], a[2]};
  return KiTransformRotateAxis(*t, &p, &axis, degrees);
}

KtStatus make_scale(KtSnMouse *m, KtInt32 dx, KtInt32 dy, KtTransform *t) {
  const KtDouble c = -dx * m->rate_x, d = dy * m->rate_y;
  const KtDouble l = std::sqrt(c * c + d * d);
  // Positive d shrinks and anything else enlarges, so a purely horizontal drag enlarges either
  // way. A length of 0.2 gives 0.8 or 1.2; a length of 1.5 would give a negative factor and is
  // held at 0.01.
  const KtDouble factor = d > 0 ? std::max(1 - l, kLeastFactor) : 1 + l;
  KtMatrix matrix, inverse;
  const KtDoublePoint centre{m->axis.point[0], m->axis.point[1], m->axis.point[2]};
  if (const KtStatus s = KiMatrixCreateScale(matrix, inverse, &centre, factor, factor, factor)) return s;
  *t = KiTransformDefine(matrix);
  return 0;
}

}  // namespace

// This action and the two below ignore their entity argument: the target is whatever the current
// mouse record has selected.
KtStatus sn_mouse_translate(_KtEntity *, KtNat32 f, KtInt32 dx, KtInt32 dy) {
  return transform_step(f, dx, dy, make_translation);
}

KtStatus sn_mouse_rotate(_KtEntity *, KtNat32 f, KtInt32 dx, KtInt32 dy) {
  return transform_step(f, dx, dy, make_rotation);
}

KtStatus sn_mouse_scale(_KtEntity *, KtNat32 f, KtInt32 dx, KtInt32 dy) {
  return transform_step(f, dx, dy, make_scale);
}
