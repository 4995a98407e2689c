// The pre-defined shapes: a table of primitive lists filled on first request from the
// geometry creation (the rooms' floors, walls and ceilings, a dome, square, cube,
// cylinder, sphere and cone, their wireframes) and from the thumbnails' sample
// scenes; and the procedural primitives that show a slot, expanding into instances
// that carry the procedural primitive's material, texture space and transform.

#include "geom/sn_predefined.h"
#include "radiosity/sn_radiosity.h"

#include <cmath>
#include <mutex>

#include "geom/sn_geom.h"
#include "ki_geom_expand.h"
#include "ki_geom_state.h"
#include "ki_material.h"
#include "kipoly.h"
#include "kixform.h"
#include "scene/sn_primlist.h"
#include "sn_internal.h"
#include "thumb/sn_thumb.h"

namespace {

// Shapes are built lazily into one table that a mutex guards, and are afterwards shared by the
// procedural primitives that show them. A primitive made here carries only a slot number as its
// data. When it is expanded, the call-back fetches the slot's list, wraps it in instances and
// copies the primitive's look, transform and flags onto them, so the shared geometry is never
// duplicated per use. Initialise has to run before such primitives can be made, and terminate
// empties the table again.
constexpr KtNat32 kProtectMode = 0x100000u;  // of the geometry expansion flags
constexpr KtNat32 kRadiosityRefinement = 0x12Cu;
constexpr KtNat32 kNoFlags = 0;

// Lengths of the round room and the dome (the unit cube's corners and edge midpoints).
constexpr double kS = 0.7071067811865476, kE = 0.3535533905932738, kT = 0.14644660940672624, kW = 0.8535533905932737,
                 kDomeRadius = 0.8660254037844386;
// Ranges are in the order u0, u1, v0, v1. The two torus ranges below each take a quarter of the
// tube's v turn, which is the rounded edge between a wall and a floor or ceiling.
constexpr double kFullRange[4] = {0, 1, 0, 1};
constexpr double kTorusLow[4] = {0, 1, 0.75, 1}, kTorusHigh[4] = {0, 1, 0, 0.25};

// The lock covers filling and emptying the slots. A list handed out is used after the lock is
// released, so it has to stay in place until terminate; a filled slot is therefore never replaced.
struct Table {
  std::mutex lock;
  _pref *slots[kSnPreDefinedSlots] = {};
  KtProceduralClass *procedural = nullptr;
};
Table g_table;

/* ---- making the shapes ------------------------------------------------------------------------ */

// The box room's eight corners and one face of them.
constexpr KtFloat kRoom[8][3] = {{0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f}, {-0.5f, -0.5f, -0.5f},
                                 {0.5f, -0.5f, 0.5f},  {0.5f, 0.5f, 0.5f},  {-0.5f, 0.5f, 0.5f},  {-0.5f, -0.5f, 0.5f}};

// The order of the corners sets the winding. The floor's 0, 1, 2, 3 runs counter-clockwise seen
// from above and the ceiling's 7, 6, 5, 4 clockwise, so both face into the room.
KtPrim *room_quad(const KtNat32 (&corners)[4]) {
  KtFloat positions[4][3];
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) positions[i][k] = kRoom[corners[i]][k];
  const KtNat32 codes[] = {KI_VERT_PROPERTY_WORLD};
  const _data values[] = {ki::data_ptr(positions)};
  return KiPrimitiveCreatePolygon(4, 1, codes, values);
}

// One mesh of four quads over the eight shared corners, each group of four indices being one wall.
// The first, 4, 5, 1, 0, is the side at x = 0.5, wound so that its normal points to -x, into the
// room; the others follow at y = 0.5, x = -0.5 and y = -0.5.
KtPrim *room_walls() {
  constexpr KtNat32 order[16] = {4, 5, 1, 0, 5, 6, 2, 1, 6, 7, 3, 2, 7, 4, 0, 3};
  constexpr KtNat32 sides[4] = {4, 4, 4, 4};
  const KtNat32 codes[] = {KI_VERT_PROPERTY_WORLD};
  const _data values[] = {ki::data_ptr(kRoom)};
  return KiPrimitiveCreateMesh(4, nullptr, sides, order, 1, codes, values);
}

// Fills the box room's slots (2 to 4) together, and the round room's (5 to 7).
void make_box_room() {
  // Each slot is tested by itself, so after a partial failure a later request makes only what is
  // still null and leaves the lists already given out alone.
  if (!g_table.slots[kSnPreBoxFloor]) g_table.slots[kSnPreBoxFloor] = ks_sn_geometry_list({room_quad({0, 1, 2, 3})});
  if (!g_table.slots[kSnPreBoxWalls]) g_table.slots[kSnPreBoxWalls] = ks_sn_geometry_list({room_walls()});
  if (!g_table.slots[kSnPreBoxCeiling])
    g_table.slots[kSnPreBoxCeiling] = ks_sn_geometry_list({room_quad({7, 6, 5, 4})});
}

// The pieces meet because their lengths add up: the wall runs from -kE for a length of kS = 2 kE,
// ending at kE; the rounded edges add kT, and kE + kT = 0.5 reaches the floor and ceiling disks.
// Across, kS + kT = kW joins the disk's rim to the wall's radius. Changing one constant alone
// opens gaps.
void make_round_room() {
  _pref **s = g_table.slots;
  if (!s[kSnPreRoundFloor])
    s[kSnPreRoundFloor] = ks_sn_geometry_list({ks_sn_geometry_create(kSnGeomDisk, kNoFlags, 0, kS, 0, -0.5, nullptr)});
  if (!s[kSnPreRoundWall])
    s[kSnPreRoundWall] =
        ks_sn_geometry_list({ks_sn_geometry_create(kSnGeomTorus, kSnGeomReversed, kT, kS, 0, -kE, kTorusLow),
                             ks_sn_geometry_create(kSnGeomCylinder, kSnGeomReversed, kW, kS, 0, -kE, nullptr),
                             ks_sn_geometry_create(kSnGeomTorus, kSnGeomReversed, kT, kS, 0, kE, kTorusHigh)});
  if (!s[kSnPreRoundCeiling])
    s[kSnPreRoundCeiling] =
        ks_sn_geometry_list({ks_sn_geometry_create(kSnGeomDisk, kSnGeomReversed, 0, kS, 0, 0.5, nullptr)});
}

// The closed shapes, solid or (with the wireframe flags) as poly-lines.
_pref *cylinder(KtNat32 bottom, KtNat32 side, KtNat32 top) {
  // The bottom has its own flags because a disk faces up unless reversed; the solid cylinder
  // reverses only that one, so all three parts face outwards.
  return ks_sn_geometry_list({ks_sn_geometry_create(kSnGeomDisk, bottom, 0, 0.5, 0, -0.5, nullptr),
                              ks_sn_geometry_create(kSnGeomCylinder, side, 0.5, 1, 0, -0.5, nullptr),
                              ks_sn_geometry_create(kSnGeomDisk, top, 0, 0.5, 0, 0.5, nullptr)});
}

_pref *cone(KtNat32 flags) {
  // The half angle atan(0.5) over a length of 1 gives an end radius of 0.5, the radius of the disk
  // that closes it at z = 0.5. The tip is therefore at z = -0.5.
  return ks_sn_geometry_list({ks_sn_geometry_create(kSnGeomCone, flags, std::atan(0.5), 1, 0, -0.5, nullptr),
                              ks_sn_geometry_create(kSnGeomDisk, flags, 0, 0.5, 0, 0.5, nullptr)});
}

constexpr KtNat32 kWire = kSnGeomWireframe | kSnGeomAllRows | kSnGeomAllColumns;

// The list remains the thumbnail module's property even while a slot points to it; terminate
// relies on this when it skips these slots.
_pref *thumbnail_geometry(KtNat32 entity_class) {
  _pref *list = nullptr;
  return KI_FAILED(ks_sn_thumbnail_get_geometry(entity_class, &list)) ? nullptr : list;
}

// The shape of one slot (not the rooms'), or null.
_pref *make_shape(KtNat32 index) {
  switch (index) {
    case kSnPreDome:
      // The dome's radius is half the diagonal of the unit cube, sqrt(3) / 2, so the sphere passes
      // through the cube's corners. It is reversed to be seen from inside.
      return ks_sn_geometry_list(
          {ks_sn_geometry_create(kSnGeomSphere, kSnGeomReversed, kDomeRadius, 0, 0, 0, kFullRange)});
    case kSnPreSquare:
      return ks_sn_geometry_list({ks_sn_geometry_create(kSnGeomRectangle, kSnGeomTwoSided, 1, 1, 0, 0, kFullRange)});
    case kSnPreCube:
      return ks_sn_geometry_list({ks_sn_geometry_create(kSnGeomBox, kNoFlags, 1, 1, 1, 0, nullptr)});
    case kSnPreCylinder:
      return cylinder(kSnGeomReversed, kNoFlags, kNoFlags);
    case kSnPreSphere:
      return ks_sn_geometry_list({ks_sn_geometry_create(kSnGeomSphere, kNoFlags, 0.5, 0, 0, 0, kFullRange)});
    case kSnPreCone:
      return cone(kNoFlags);
    case kSnPreMaterialThumbnail:
      return thumbnail_geometry(KI_ENTITY_TYPE_MATERIAL);
    case kSnPreLightStudioThumbnail:
      return thumbnail_geometry(KI_ENTITY_TYPE_LIGHT_STUDIO);
    case kSnPreRenderStyleThumbnail:
      return thumbnail_geometry(KI_ENTITY_TYPE_RENDER_STYLE);
    case kSnPreWireSquare:
      return ks_sn_geometry_list({ks_sn_geometry_create(kSnGeomRectangle, kWire, 1, 1, 0, 0, kFullRange)});
    case kSnPreWireCube:
      return ks_sn_geometry_list({ks_sn_geometry_create(kSnGeomBox, kWire, 1, 1, 1, 0, nullptr)});
    case kSnPreWireCylinder:
      return cylinder(kWire | kSnGeomReversed, kWire, kWire);
    case kSnPreWireSphere:
      return ks_sn_geometry_list({ks_sn_geometry_create(kSnGeomSphere, kWire, 0.5, 0, 0, 0, kFullRange)});
    case kSnPreWireCone:
      return cone(kWire);
    // Numbers between the named slots, such as 0, 9 or 15, have no shape; their slot stays null
    // and each request comes through here again.
    default:
      return nullptr;
  }
}

/* ---- showing a slot ---------------------------------------------------------------------------- */

bool protect_mode() {
  _data v = ki::data_none();
  // A control that cannot be read counts as protection being off.
  return !KI_FAILED(KiControlGet(KI_CONTROL_EXPANSION_FLAGS, &v)) && (v.value.bits & kProtectMode);
}

// A list is circular and its handle is the last node, so the walk starts at list->next and tests
// for the end after the visit. With one node, next is the node itself and it is visited once. The
// next link is read after f returns, so f must not free the node.
template <typename F>
void each_prim(_pref *list, F &&f) {
  if (!list) return;
  for (_pref *n = list->next;; n = n->next) {
    if (n->datum) f(static_cast<KtPrim *>(n->datum));
    if (n == list) break;
  }
}

// An instance of the list dressed with the procedural primitive's properties, or null.
KtPrim *dressed_instance(_pref *list, KtPrim *from, bool dress) {
  KtPrim *i = list ? KiPrimitiveCreateInstance(list) : nullptr;
  if (i && dress) sn_primitive_transfer_props(i, from);
  return i;
}

// The material thumbnail: its first two primitives (the spheres) show the procedural
// primitive's material, the rest keep their own.
_pref *thumbnail_instances(KtPrim *p, _pref *list) {
  // The split works on a copy of the list because removing nodes from the slot's own list would
  // spoil it for later expansions.
  _pref *copy = list ? KiPrimitiveReferenceCopy(list, 0) : nullptr;
  _pref *head = nullptr;
  for (int k = 0; k < 2 && copy; ++k) {
    _pref *node = nullptr;
    copy = KiPrimitiveReferenceRemove(copy, &node);
    head = KiPrimitiveReferenceAppend(head, node);
  }
  // Only this instance takes over the procedural primitive's properties; the one for the remaining
  // primitives is made with dress false.
  KtPrim *first = dressed_instance(head, p, true);
  if (head) KiPrimitiveReferenceDestroy(head, 0);
  if (!first) {
    if (copy) KiPrimitiveReferenceDestroy(copy, 0);
    return nullptr;
  }
  KtPrim *rest = dressed_instance(copy, p, false);
  if (copy) KiPrimitiveReferenceDestroy(copy, 0);
  _pref *out = KiPrimitiveReferenceCreate(first);
  if (!out) {
    KiPrimitiveDestroy(first);
    if (rest) KiPrimitiveDestroy(rest);
    return nullptr;
  }
  // The second instance is optional: if its node cannot be made it is destroyed and the result
  // holds the first instance alone.
  if (rest) {
    _pref *second = KiPrimitiveReferenceCreate(rest);
    if (second)
      out = KiPrimitiveReferenceAppend(out, second);
    else
      KiPrimitiveDestroy(rest);
  }
  return out;
}

// Takes the table's lock through the slot request, so it must not be called by code that already
// holds it: the mutex is not recursive.
_pref *proc_expand(KtPrim *p, void *data, void *, KtNat32) {
  const auto index = static_cast<KtNat32>(reinterpret_cast<uintptr_t>(data));
  _pref *list = sn_primitive_get_pre_defined_geometry(index);
  if (!list) return nullptr;
  // This marks the shared primitives in the table, not the instances, so the flag remains after
  // the expansion; terminate takes it off again.
  if (protect_mode()) each_prim(list, [](KtPrim *q) { q->flags |= KI_PRIM_FLAG_PROTECTED; });
  _pref *out = nullptr;
  if (index == kSnPreMaterialThumbnail) {
    out = thumbnail_instances(p, list);
  } else if (KtPrim *i = dressed_instance(list, p, true)) {
    out = KiPrimitiveReferenceCreate(i);
    if (!out) KiPrimitiveDestroy(i);
  }
  // The instances are numbered from 1 in list order. The material thumbnail can give 1 and 2, any
  // other slot only 1.
  KtNat32 number = 1;
  each_prim(out, [&](KtPrim *i) {
    if (p->flags & KI_PRIM_FLAG_TRANSFORMED)
      if (KtTransform t = KiPrimitiveGetTransform(p)) KiPrimitiveSetTransform(i, t);
    // Everything but the type bits comes from the procedural primitive. The instance must keep its
    // own type, or it would be taken for another procedural.
    i->flags = (p->flags & ~KI_PRIM_TYPE_MASK) | (i->flags & KI_PRIM_TYPE_MASK);
    KiPrimitiveExpandUpdate(p, i, 1);
    KiPrimitiveExpandUpdateProcedural(p, i, reinterpret_cast<void *>(static_cast<uintptr_t>(number++)), 0);
  });
  return out;
}

// The data is a slot number stored in the pointer itself, so there is nothing to free, and a copy
// simply takes the same value.
KtStatus proc_destroy(KtPrim *, void *) { return 0; }
void *proc_copy(KtPrim *, void *data) { return data; }

}  // namespace

// The lock is held while the shape is built, so two threads asking for the same empty slot cannot
// both make it. Nothing called from here may ask for another slot.
_pref *sn_primitive_get_pre_defined_geometry(KtNat32 index) {
  if (index >= kSnPreDefinedSlots) return nullptr;
  std::lock_guard<std::mutex> hold(g_table.lock);
  // A reference into the table: the room makers fill several slots directly, and the final return
  // reads this one through it.
  _pref *&slot = g_table.slots[index];
  if (slot) return slot;
  if (index >= kSnPreBoxFloor && index <= kSnPreBoxCeiling)
    make_box_room();
  else if (index >= kSnPreRoundFloor && index <= kSnPreRoundCeiling)
    make_round_room();
  else
    slot = make_shape(index);
  return slot;
}

KtPrim *ks_sn_primitive_create_predefined(KtNat32 index) {
  if (!g_table.procedural) return nullptr;
  KtPrim *p = KiPrimitiveCreateProcedural(g_table.procedural, reinterpret_cast<void *>(static_cast<uintptr_t>(index)));
  if (!p) return nullptr;
  p->flags |= KI_PRIM_FLAG_COMPLEX_PROCEDURAL;
  KtBounds b;
  // Asking for the bounds builds the slot's geometry now, not at the first expansion. When no
  // bounds are found, the primitive is still returned, without them.
  if (ks_sn_prim_list_get_bounds(sn_primitive_get_pre_defined_geometry(index), b) == 0) KiPrimitiveSetBounds(p, b);
  return p;
}

// Only properties present in the source's own contents are copied, so the destination keeps what
// the source does not set. The statuses are or-ed together: a failed step does not stop the later
// ones, and 0 means that all of them succeeded.
KtStatus sn_primitive_transfer_props(KtPrim *destination, KtPrim *source) {
  if (!destination || !source || !source->contents) return kSnBad;
  KtStatus s = 0;
  if (KiContentsFindOffset(source->contents, KI_PRIM_PROPERTY_MATERIAL) >= 0)
    s |= KiPrimitiveSetMaterial(destination, KiPrimitiveGetMaterial(source));
  if (KiContentsFindOffset(source->contents, KI_PRIM_PROPERTY_TEXSPACE) >= 0)
    s |= KiPrimitiveSetTextureSpace(destination, KiPrimitiveGetTextureSpace(source));
  // Radiosity criteria are counted: they go through the radiosity module's calls.
  if (KiContentsFindOffset(source->contents, kRadiosityRefinement) >= 0)
    if (void *refinement = ks_sn_radrc_get_primitive_refinement(source))
      s |= ks_sn_radrc_set_primitive_refinement(destination, refinement);
  return s;
}

KtStatus ks_sn_predefined_initialise(void) {
  std::lock_guard<std::mutex> hold(g_table.lock);
  // A second initialise without a terminate between them is refused, which keeps the existing
  // class and the primitives made from it valid.
  if (g_table.procedural) return kSnBad;
  KtProceduralClass *c = KiProceduralClassCreate();
  if (!c) return kSnNoMemory;
  KiProceduralClassSetName(c, "Pre-defined Primitive Class");
  KiProceduralClassSetCallBack(c, KI_PROC_CB_EXPAND, ki::as_func(proc_expand));
  KiProceduralClassSetCallBack(c, KI_PROC_CB_DESTROY, ki::as_func(proc_destroy));
  KiProceduralClassSetCallBack(c, KI_PROC_CB_COPY, ki::as_func(proc_copy));
  // The class is stored only once its call-backs are set, since a non-null pointer is what lets
  // primitives be created.
  g_table.procedural = c;
  return 0;
}

KtStatus ks_sn_predefined_terminate(void) {
  std::lock_guard<std::mutex> hold(g_table.lock);
  const bool protect = protect_mode();
  KtStatus s = 0;
  for (KtNat32 i = 0; i < kSnPreDefinedSlots; ++i) {
    _pref *&slot = g_table.slots[i];
    if (!slot) continue;
    // Undoes the mark set during expansion before the list is destroyed. The mode is read once,
    // ahead of the loop, so all slots are treated alike.
    if (protect) each_prim(slot, [](KtPrim *q) { q->flags &= ~KI_PRIM_FLAG_PROTECTED; });
    // The thumbnails' sample geometry stays theirs.
    if (i < kSnPreMaterialThumbnail || i > kSnPreRenderStyleThumbnail) s |= KiPrimitiveReferenceDestroy(slot, 1);
    slot = nullptr;
  }
  // Comes after the loop so that no slot still points to the sample geometry when it is released.
  s |= ks_sn_thumbnail_geometry_release();
  if (g_table.procedural) s |= KiProceduralClassDestroy(g_table.procedural);
  // With the slots and the class null again, a later initialise can start afresh.
  g_table.procedural = nullptr;
  return s;
}
