// The environment entity: the scene's environment map, held as an environment
// interface shader through a descriptor. Its update brings the run-time shader and
// its map up to date; for the two cube-map interfaces of the shader table it exposes
// the six side images, and for the fixed one the cube's centre and size.

#include <cmath>

#include "ki_environment.h"
#include "ki_material.h"
#include "kigeom.h"
#include "kiksaio.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kiobject.h"
#include "kixform.h"
#include "sn_persist.h"
#include "views/sn_session_view_update.h"
#include "shaders/sn_shade.h"
#include "shaders/sn_shade_args.h"
#include "shading/sn_shader_desc.h"
#include "shading/sn_shent.h"

namespace {

// Also the class prefix of the variable ids: 14 is 0xE, so an id such as 0xE08003 belongs to this
// class because 0xE08003 >> 20 is 14. local_id relies on that.
constexpr KtNat32 kType = 14;
constexpr KtNat32 kListId = 0x17002Bu;
constexpr KtInt32 kTag = 0x17001B;
constexpr KtNat32 kMapTag = 0x170067u, kDescTag = 0x170065u;
constexpr KtStatus kExtraChild = 0x20000000u;
enum : KtNat32 { kAttrFlags = 1, kAttrCentre = 2, kAttrSize = 3, kAttrResolution = 4 };
enum : KtNat32 { kAttrMapId = 1, kAttrMapFile = 2 };
// Passed when a record or descriptor is dropped on a path that has its own status to report, so
// the result of the free is not looked at there.
constexpr KtNat32 kQuiet = 0x40000001u;
// Set when the quads no longer match the shader's arguments. get_geometry then makes them anew
// instead of just moving the ones it has.
constexpr KtNat32 kRebuild = 0x200u;
constexpr KtNat32 kFixedCube = 1514, kInfiniteCube = 1529;
// Each cube-map interface has twelve consecutive side arguments, two to a side: the image, then
// the file name. The fixed cube's run from 1515 to 1526, so its centre and size follow at 1527 and
// 1528; the infinite cube's run from 1530 to 1541.
constexpr KtNat32 kFixedSides = 1515, kInfiniteSides = 1530, kCentre = 1527, kSize = 1528;
constexpr KtNat32 kNoEnvironment = 1564;
constexpr KtNat32 kValue = 0x170002u, kArgFlags = 7;
constexpr KtNat32 kInterfaceClass = 0x8C0001u, kEnvironmentCapability = 114;
constexpr KtNat32 kUp = 1760, kTwist = 1761;
// The shader's argument pairs and the entity's sides count each two opposite faces in swapped
// order. The table is its own inverse, so the same lookup turns a pair into a side and a side into
// a pair. Side 0 of a fixed cube is pair 1: image argument 1515 + 2 = 1517, file name 1518.
constexpr KtNat32 kPairOfSide[6] = {1, 0, 3, 2, 5, 4};
constexpr KtNat32 kCreatePolygon = 0x3040Fu;  // the polygon module's call-back
using CreatePolygon = KtPrim *(*)(KtNat32, KtInt32, const KtNat32 *, const _data *);

// Variables, by their number within the class (prefix 0xE00000 off).
enum : KtNat32 {
  // The six side variables must stay consecutive, since side s is found as the local number minus
  // kVarSide0.
  kVarMap = 0x000E, kVarGeometry = 0x000F, kVarRunTime = 0x0010, kVarClass = 0x0012, kVarCapability = 0x0014,
  kVarSide0 = 0x8001, kVarSide5 = 0x8006, kVarEnum1 = 0x8008, kVarEnum2 = 0x8009, kVarCentre = 0x800A,
  kVarSize = 0x800B, kVarIndex = 0x8011, kVarState = 0x8013
};

// The state behind one environment entity. It owns all it points to, and free_record gives that
// back. The cube's images, centre and size are not kept here: they live as arguments of the
// descriptor's shader and are read from there when needed.
struct Record {
  // Null only between env_ksa_start and the point where env_ksa_read adopts a descriptor; the
  // other methods use it without a check.
  KtSnShaderDesc *desc;
  // The run-time shader, filled in by env_update through ks_sn_shader_desc_update. It is null
  // until the first update, so env_get_var tests it before asking for the map.
  void *run_time;
  // One node of a circular list of six quads, or null until the geometry is first asked for.
  // Callers receive a copy of the list, so this one can be re-placed or destroyed later.
  _pref *geometry;
  // Two settings from 0 to 5 when set through env_set_var. They are stored in archives and streams
  // beside the flags, one byte each.
  KtNat8 enum_1, enum_2;
  KtNat32 flags;
  KcUnknownElement *unknown;
};

struct Unit {
  KtEntityClass *cls = nullptr;
  KtFreeList list = nullptr;
  // True between initialise and terminate. It gates creation and purging, while the class and list
  // pointers outlive it.
  bool up = false;
};
Unit g_unit;

// Takes over the descriptor only on success; on null the caller still has to free it. The memory
// has to come back zeroed, because the run-time shader, geometry and unknown elements are not set
// here and free_record tests them for null.
Record *make_record(KtSnShaderDesc *d) {
  auto *r = static_cast<Record *>(sn_zalloc(g_unit.list, sizeof(Record)));
  if (!r) return nullptr;
  r->desc = d;
  r->enum_1 = 4;
  r->enum_2 = 0;
  r->flags = kRebuild;
  return r;
}

// The list with its primitives; each quad's material goes with its quad.
void destroy_geometry(_pref *list) {
  if (list) KiPrimitiveReferenceDestroy(list, 1);
}

// The descriptor goes first because its release can fail. In that case nothing else has been
// touched and the record stays allocated. Later failures are merged into the status, but the
// record is gone by then.
KtStatus free_record(Record *r, KtNat32 flags) {
  KtStatus s = r->desc ? ks_sn_shader_desc_free(r->desc, flags) : 0;
  if (KI_FAILED(s)) return s;
  if (r->run_time) s |= KiShaderDestroy(static_cast<_KtShader *>(r->run_time));
  destroy_geometry(r->geometry);
  if (r->unknown) KsKSADestroyUnknownData(r->unknown);
  KiFreeListDeallocate(g_unit.list, r);
  return s;
}

// The variable's number within the class: the class prefix and the modifiers off,
// the shared short ids mapped.
KtNat32 local_id(KtNat32 id) {
  // Bits 16 to 19 carry modifiers and are dropped before comparing, so 0xE18003 and 0xE08003 both
  // give 0x8003. The short ids have no class prefix and are mapped by hand; 0 means the id is
  // unknown here, which handles() refuses.
  const KtNat32 base = id & ~0xF0000u;
  if ((base >> 20) == kType) return base & 0xFFFFu;
  switch (base) {
    case 0x41: return kVarRunTime;
    case 0x47: return kVarClass;
    case 0x4F: return kVarCapability;
    case 0x8045: return kVarIndex;
    case 0x8046: return kVarState;
    default: return 0;
  }
}

// The first argument of the side pairs of a cube-map interface; 0 for other shaders.
KtNat32 sides_of(const Record *r) {
  switch (ks_sn_shader_desc_get_index(r->desc)) {
    case kFixedCube: return kFixedSides;
    case kInfiniteCube: return kInfiniteSides;
    default: return 0;
  }
}

// The output is reset first, so a value left from an earlier read cannot be mistaken for the
// result of this one. get_images depends on this when it uses one variable for both reads of a
// pair.
KtStatus arg_get(_KtEntity *e, Record *r, KtNat32 index, _data *out) {
  *out = ki::data_none();
  return ks_sn_shader_entity_get_attrib(e, r->desc, index, kValue, kArgFlags, out);
}

KtStatus arg_set(_KtEntity *e, Record *r, KtNat32 index, const _data &value) {
  return ks_sn_shader_entity_set_attrib(e, r->desc, index, kValue, kArgFlags, &value);
}

// Whether the class reads (or, with set, writes) the variable.
bool handles(KtNat32 local, bool set) {
  if (local >= kVarSide0 && local <= kVarSide5) return true;
  switch (local) {
    case kVarIndex: case kVarState: case kVarCentre: case kVarSize: return true;
    case kVarEnum1: case kVarEnum2: return set;
    case kVarMap: case kVarGeometry: case kVarRunTime: case kVarClass: case kVarCapability: return !set;
    default: return false;
  }
}

/* ---- the environment geometry ------------------------------------------------------------------------------ */

// The six side images and file names of a cube-map interface; mask bit s for an image
// on side s. Sides whose reads fail stay null.
KtStatus get_images(_KtEntity *e, Record *r, const char *files[6], void *images[6], KtNat32 *mask) {
  *mask = 0;
  for (int s = 0; s < 6; ++s) files[s] = nullptr, images[s] = nullptr;
  const KtNat32 base = sides_of(r);
  if (!base) return kSnBad;
  // The loop walks the argument pairs, not the sides. An image wins over a file name, which is
  // tried only if the image cannot be read or is null. For an infinite cube, k = 2 reads 1534 and
  // perhaps 1535, and fills side 3.
  for (KtNat32 k = 0; k < 6; ++k) {
    const KtNat32 side = kPairOfSide[k];
    _data v = ki::data_none();
    if (!KI_FAILED(arg_get(e, r, base + 2 * k, &v)) && v.value.ptr) {
      images[side] = v.value.ptr;
      *mask |= 1u << side;
    } else if (!KI_FAILED(arg_get(e, r, base + 2 * k + 1, &v)) && v.type == KI_TYPE_STRING) {
      files[side] = v.value.string;
    }
  }
  return 0;
}

// The centre and edge of the cube: a fixed cube's arguments, or around the bounds of
// the view being updated (the current session's without one).
KtStatus placement(_KtEntity *e, Record *r, KtDoublePoint *centre, KtDouble *size) {
  switch (ks_sn_shader_desc_get_index(r->desc)) {
    case kFixedCube: {
      _data v = ki::data_none();
      KtStatus s = arg_get(e, r, kSize, &v);
      if (KI_FAILED(s)) return s;
      *size = v.value.dbl;
      s = arg_get(e, r, kCentre, &v);
      if (KI_FAILED(s)) return s;
      *centre = KtDoublePoint{v.value.point.x, v.value.point.y, v.value.point.z};
      return 0;
    }
    case kInfiniteCube: {
      KtBounds b;
      const KtStatus s = ks_sn_sview_get_bounds(nullptr, b);
      // The edge is one and a half times the longest extent, so the cube encloses the bounds with
      // room to spare. Bounds of 0 to 10, 0 to 4 and 0 to 2 give the centre (5, 2, 1) and an edge
      // of 15, which reaches from -2.5 to 12.5 in x.
      if (KI_FAILED(s)) return s;
      *centre = KtDoublePoint{(b[0] + b[1]) / 2.0, (b[2] + b[3]) / 2.0, (b[4] + b[5]) / 2.0};
      *size = 1.5 * std::fmax(b[1] - b[0], std::fmax(b[3] - b[2], b[5] - b[4]));
      return 0;
    }
    default: return kSnBad;
  }
}

// The direction and angle arguments are read by their table names on the shader,
// which both cube-map interfaces declare.
KtStatus named_arg(Record *r, KtNat32 index, _data *out) {
  const char *name = ks_sn_shade_get_name(index);
  *out = ki::data_none();
  if (!name || !r->desc || !r->desc->shader) return kSnBad;
  return KiShaderGetArg(static_cast<_KtShader *>(r->desc->shader), name, out);
}

// Twist about z, then the turn that takes +z to the direction (a half turn about x
// when it points down), the edge, and the centre.
KtStatus make_transform(const KtVector &d, KtDouble angle, KtDouble size, const KtDoublePoint &centre,
                        KtTransform *out) {
  KtTransform t = KiTransformCreate();
  if (!t) return kSnNoMemory;
  const KtDoublePoint origin{0, 0, 0};
  KtStatus s = 0;
  // A twist this close to zero would change nothing visible, so the step is left out.
  if (std::fabs(angle) >= 1e-6) {
    const KtDoubleVector z{0, 0, 1};
    s = KiTransformRotateAxis(t, &origin, &z, angle);
  }
  const KtDouble length = std::sqrt(KtDouble(d.x) * d.x + KtDouble(d.y) * d.y + KtDouble(d.z) * d.z);
  // A direction of almost no length cannot be normalised, so the turn is skipped and the cube
  // keeps its upright position.
  if (!KI_FAILED(s) && length > 1e-6) {
    const KtDouble cosine = d.z / length;
    // Straight down, the axis computed in the other branch shrinks to nothing and defines no turn,
    // hence the fixed x axis. Straight up needs no turn at all. The two limits also keep acos well
    // inside its range of -1 to 1 despite rounding.
    if (cosine < -0.999999) {
      const KtDoubleVector x{1, 0, 0};
      s = KiTransformRotateAxis(t, &origin, &x, 180.0);
    } else if (cosine < 0.999999) {
      const KtDoubleVector axis{d.y / length, -d.x / length, 0};
      // The axis is perpendicular to both z and the direction, so it has no z part. acos answers
      // radians while the rotation is given in degrees: a direction of (1, 0, 0) has cosine 0 and
      // becomes 90.
      s = KiTransformRotateAxis(t, &origin, &axis, std::acos(cosine) * 180.0 / M_PI);
    }
  }
  // The quads are built on a unit cube about the origin, so a scale by the edge gives the full
  // size: with an edge of 15 the corners lie 7.5 from the centre along each axis. The move to the
  // centre follows last, so that turning and scaling happen about the cube's own middle.
  if (!KI_FAILED(s)) s = KiTransformScale(t, size, size, size);
  const KtDoubleVector offset{centre.x, centre.y, centre.z};
  if (!KI_FAILED(s)) s = KiTransformTranslate(t, &offset);
  if (KI_FAILED(s)) {
    KiTransformDestroy(t);
    return s;
  }
  *out = t;
  return 0;
}

// A material showing the side's image (or file) unlit.
KtMaterial *side_material(const char *file, void *image) {
  KtMaterial *m = KiMaterialCreate();
  if (!m) return nullptr;
  // The "constant" reflectance shows the colour without any lighting, so the scene's lights do not
  // shade the surroundings.
  KtStatus s = KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "constant");
  s |= KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_TRANSPARENCY, "none");
  s |= KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_DISPLACEMENT, "none");
  _KtShader *colour = KI_FAILED(s) ? nullptr : KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped image");
  if (colour) {
    const _data v = image ? ki::data_ptr(image) : ki::data_string(file ? file : "");
    s = KiShaderSetArg(colour, image ? "image" : "file name", &v);
    if (!KI_FAILED(s)) s = KiMaterialSetShader(m, colour);
    KiShaderDestroy(colour);  // the material holds it
  }
  if (!colour || KI_FAILED(s)) {
    KiMaterialDestroy(m);
    return nullptr;
  }
  return m;
}

// Makes one quad with its own material and adds it to the ring. On failure the list is as it was
// and whatever was made here has been released.
KtStatus append_side(_pref **list, const KtFloat *a, const KtFloat *b, const KtFloat *c, const KtFloat *d,
                     const char *file, void *image, KtTransform t) {
  // The quad maker is looked up at run time, so the geometry can be built only while the polygon
  // module has registered its call-back.
  auto create = reinterpret_cast<CreatePolygon>(KiCallBackGet(kCreatePolygon));
  if (!create) return kSnNoMemory;
  KtMaterial *m = side_material(file, image);
  if (!m) return kSnNoMemory;
  KtFloat positions[12];
  for (int i = 0; i < 3; ++i) positions[i] = a[i], positions[3 + i] = b[i], positions[6 + i] = c[i], positions[9 + i] = d[i];
  // The corners a, b, c and d receive (0,0), (0,1), (1,1) and (1,0) in that order. Changing the
  // order of the corners in kQuad would turn or mirror the image on that side.
  static const KtFloat kTexcoords[8] = {0, 0, 0, 1, 1, 1, 1, 0};
  const KtNat32 codes[2] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_TEXCOORDS};
  const _data values[2] = {ki::data_ptr(positions), ki::data_ptr(const_cast<KtFloat *>(kTexcoords))};
  KtPrim *p = create(4, 2, codes, values);
  _pref *node = nullptr;
  // The chain stops at the first failing step, and the list node is made last. A failure therefore
  // leaves at most the bare quad to destroy, with no node referring to it. Shadow casting is off
  // because the cube surrounds the scene and would otherwise shut out lights beyond it.
  const bool made = p && !KI_FAILED(KiPrimitiveSetMaterial(p, m)) && !KI_FAILED(KiPrimitiveSetTransform(p, t)) &&
                    !KI_FAILED(KiPrimitiveSetShadowCast(p, 0)) && (node = KiPrimitiveReferenceCreate(p));
  KiMaterialDestroy(m);  // the quad holds its own reference
  if (!made) {
    if (p) KiPrimitiveDestroy(p);
    return kSnNoMemory;
  }
  *list = KiPrimitiveReferenceAppend(*list, node);
  return 0;
}

KtStatus build_geometry(_KtEntity *e, Record *r, KtTransform t) {
  const char *files[6];
  void *images[6];
  KtNat32 mask = 0;
  KtStatus s = get_images(e, r, files, images, &mask);
  if (KI_FAILED(s)) {
    // Clearing the flag does not block a later try: get_geometry has set the geometry to null
    // before calling, and a null list alone is enough to bring it back here.
    r->flags &= ~kRebuild;
    return s;
  }
  // The index spells out the corner: bit 0 set means y is -0.5, bit 1 means x is -0.5, and bit 2
  // means z is +0.5. Corner 5 is binary 101, so it is (0.5, -0.5, 0.5).
  static const KtFloat kCorner[8][3] = {{0.5f, 0.5f, -0.5f},  {0.5f, -0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f},
                                        {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f},   {0.5f, -0.5f, 0.5f},
                                        {-0.5f, 0.5f, 0.5f},   {-0.5f, -0.5f, 0.5f}};
  // The sides are +x, -x, +y, -y, +z and -z. Each row runs anticlockwise as seen from inside the
  // cube, where the viewer is. Side 0, with corners 4, 0, 1 and 5, has x = 0.5 throughout.
  static const int kQuad[6][4] = {{4, 0, 1, 5}, {7, 3, 2, 6}, {6, 2, 0, 4}, {5, 1, 3, 7}, {6, 4, 5, 7}, {0, 2, 3, 1}};
  _pref *list = nullptr;
  for (int side = 0; side < 6; ++side) {
    const int *q = kQuad[side];
    s = append_side(&list, kCorner[q[0]], kCorner[q[1]], kCorner[q[2]], kCorner[q[3]], files[side],
                    (mask >> side) & 1u ? images[side] : nullptr, t);
    // The ring reaches the record only when all six sides exist, so a failure halfway destroys the
    // partial ring and leaves the record without geometry.
    if (KI_FAILED(s)) {
      destroy_geometry(list);
      return s;
    }
  }
  r->geometry = list;
  r->flags &= ~kRebuild;
  return 0;
}

// The six textured quads around the scene, made or re-placed, answered as a copy of
// their reference list.
KtStatus get_geometry(_KtEntity *e, Record *r, _data *value) {
  *value = ki::data_ptr(nullptr);
  KtDoublePoint centre{};
  KtDouble size = 0;
  KtStatus s = placement(e, r, &centre, &size);
  if (KI_FAILED(s)) return s;
  _data up = ki::data_none(), twist = ki::data_none();
  s = named_arg(r, kUp, &up);
  if (!KI_FAILED(s)) s = named_arg(r, kTwist, &twist);
  if (KI_FAILED(s)) return s;
  KtTransform t = nullptr;
  s = make_transform(up.value.vector, twist.value.dbl, size, centre, &t);
  if (KI_FAILED(s)) return s;
  if (r->geometry && !(r->flags & kRebuild)) {
    // The list is a ring, so the walk steps to the next node before using it and ends after
    // handling the node it started from. Each quad is visited once, and one failing quad does not
    // keep the others from being moved.
    _pref *n = r->geometry;
    do {
      n = KiPrimitiveReferenceGetNext(n);
      if (KtPrim *p = n ? KiPrimitiveReferenceGetPrim(n) : nullptr) s |= KiPrimitiveSetTransform(p, t);
    } while (n && n != r->geometry);
    KiTransformDestroy(t);
    if (KI_FAILED(s)) return s;
  } else {
    destroy_geometry(r->geometry);
    // Cleared before building, because a failed build leaves this field untouched and it would
    // otherwise still point to the destroyed ring.
    r->geometry = nullptr;
    s = build_geometry(e, r, t);
    KiTransformDestroy(t);
    if (KI_FAILED(s)) return s;
  }
  _pref *copy = KiPrimitiveReferenceCopy(r->geometry, 0);
  if (!copy) return kSnNoMemory;
  *value = ki::data_ptr(copy);
  return 0;
}

/* ---- archive elements ----------------------------------------------------------------------------------- */

// The flags and the two values in one word: the values in the top two bytes.
KtNat32 packed_flags(const Record *r) {
  // The flags stay within the low 16 bits, so the three parts do not overlap. A new record with
  // flags 0x200 and the values 4 and 0 packs to 0x00040200.
  return r->flags | KtNat32{r->enum_1} << 16 | KtNat32{r->enum_2} << 24;
}

KtStatus env_ksa_start(KcTagStackElement *e) {
  // The record starts without a descriptor, since that arrives as a child element. Until
  // env_ksa_read takes it back, it hangs on the read stack.
  Record *r = make_record(nullptr);
  if (!r) return kSnNoMemory;
  KsKSAReadStackSetData(e, r);
  return 0;
}

// The first descriptor with a shader becomes the record's; the geometry is rebuilt on
// first use whatever flags were stored.
KtStatus env_ksa_read(KcTagStackElement *e, KtNat32 status) {
  auto *r = static_cast<Record *>(KsKSAReadStackGetData(e));
  // Taking the record off the stack makes this method its sole owner, so each exit below must
  // either return it to the reader or free it.
  KsKSAReadStackSetData(e, nullptr);
  // Reading the element has already failed, so the half-filled record is dropped and the same
  // status is passed on.
  if (status & 0x2u) {
    if (r) free_record(r, kQuiet);
    return status;
  }
  if (!r) return kSnNoMemory;
  if (const _data *f = KsKSAReadStackGetAttribute(e, kAttrFlags, 1)) {
    r->enum_1 = static_cast<KtNat8>(f->value.bits >> 16);
    r->enum_2 = static_cast<KtNat8>(f->value.bits >> 24);
    r->flags = kRebuild;
  }
  KtStatus extra = 0;
  KtGenericReference ring = KsKSAReadStackGetSubElements(e);
  // The reference points to the last child, whose next is the first. Starting at next and stopping
  // after the reference itself visits the children in archive order.
  for (KtGenericReference n = ring ? ring->next : nullptr; n; n = n->next) {
    auto *c = static_cast<_KtKSAObject *>(n->datum);
    if (c && c->group == 0 && c->id != KI_KSA_END && (c->id & KI_KSA_ID_MASK) == kDescTag) {
      auto *desc = static_cast<KtSnShaderDesc *>(c->data);
      // The descriptor leaves the child before anything is done with it, and the child is marked
      // as used up. Otherwise both the child and the record could free it.
      c->data = nullptr;
      c->id = KI_KSA_END;
      if (!desc) {
        // An empty child adds 2 to the status. A second descriptor is freed and reported through
        // kExtraChild, while the first remains in use; neither case stops the record from being
        // returned.
        extra |= 2;
      } else if (r->desc) {
        ks_sn_shader_desc_free(desc, kQuiet);
        extra |= kExtraChild;
      } else {
        r->desc = desc;
      }
    }
    if (n == ring) break;
  }
  // Without a shader there is no environment to make.
  if (!r->desc) {
    free_record(r, kQuiet);
    return 2 | extra;
  }
  const KtStatus st = KsKSAReadStackReturn(e, r);
  // Any status other than 0 means the reader did not take the record, so it is freed here.
  if (st) free_record(r, kQuiet);
  return st | extra;
}

KtStatus env_ksa_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *r = static_cast<Record *>(object);
  if (!r) return kSnBad;
  _data flags = ki::data_bits(packed_flags(r));
  KtStatus st = KsKSAAttributeAdd(a, kAttrFlags, &flags, 0);
  st |= KsKSAWriteStartElement(w, static_cast<KtNat32>(kTag), a);
  if (KI_FAILED(st)) return st;
  return st | ks_sn_shader_desc_ksa_write(w, r->desc);
}

void env_ksa_destroy(_KtKSAObject *record) {
  // The pointer is cleared afterwards so that a second call finds nothing to free.
  if (record && record->data) free_record(static_cast<Record *>(record->data), kQuiet);
  if (record) record->data = nullptr;
}

// Elements no reader knew stay with the record, to be written back.
KtStatus env_ksa_unknown(_KtKSAObject *record, KtInt32 mode, KcUnknownElement **unknown) {
  auto *r = record ? static_cast<Record *>(record->data) : nullptr;
  if (!r || !unknown) return 0;
  if (mode == 1) {
    // Mode 1 hands elements over while reading. An earlier set is destroyed first unless it is the
    // very same one, which would leave the record with a dangling pointer. In other modes the
    // stored set is answered, with 2 if there is none.
    if (r->unknown && r->unknown != *unknown) KsKSADestroyUnknownData(r->unknown);
    r->unknown = *unknown;
    return 0;
  }
  *unknown = r->unknown;
  return r->unknown ? 0 : 2;
}

// The separate map element is declared for old archives and neither read nor written.
KtStatus map_ksa_read(KcTagStackElement *, KtNat32) { return kSnBad; }
KtStatus map_ksa_write(KcWriter *, void *, KcTagAttributes *) { return kSnBad; }

}  // namespace

KtStatus ks_sn_envmp_declare_ksa_interpreters(void) {
  // A second call finds the tag already declared and does nothing, so the method can be called
  // repeatedly.
  if (KsKSAInterpreterGet(static_cast<KtNat32>(kTag))) return 0;
  KcTagIntBase *t = KsKSAInterpreterDeclare(static_cast<KtNat32>(kTag), "EnvironmentEntity", 0, env_ksa_start,
                                            env_ksa_read, env_ksa_write, env_ksa_destroy, nullptr,
                                            env_ksa_unknown, nullptr);
  if (!t) return kSnNoMemory;
  KcTagIntBase *m = KsKSAInterpreterDeclare(kMapTag, "EnvironmentMap", 0, nullptr, map_ksa_read, map_ksa_write,
                                            nullptr, nullptr, nullptr, nullptr);
  if (!m) return kSnNoMemory;
  const _data rebuild = ki::data_bits(kRebuild);
  KtStatus st = KsKSAInterpreterDeclareAttributeEx(t, kAttrFlags, "envmp_flags", KI_TYPE_BITFIELD, 0, &rebuild);
  st |= KsKSAInterpreterDeclareAttributeEx(t, kAttrCentre, "centre", KI_TYPE_POINT, 0, nullptr);
  st |= KsKSAInterpreterDeclareAttributeEx(t, kAttrSize, "size", KI_TYPE_FLOAT, 0, nullptr);
  st |= KsKSAInterpreterDeclareAttributeEx(t, kAttrResolution, "resolution", KI_TYPE_NAT32, 0, nullptr);
  // Allows the shader descriptor as a child of the environment element. It is the element
  // env_ksa_write emits after the start and env_ksa_read looks for.
  st |= KsKSAInterpreterAssignChild(static_cast<KtNat32>(kTag), kDescTag);
  st |= KsKSAInterpreterDeclareAttributeEx(m, kAttrMapId, "id", KI_TYPE_NAT8_ARRAY, 0, nullptr);
  st |= KsKSAInterpreterDeclareAttributeEx(m, kAttrMapFile, "filename", KI_TYPE_STRING, 0, nullptr);
  return st;
}

namespace {

/* ---- the binary form ----------------------------------------------------------------------------------- */

constexpr KtNat32 kImageObject = KI_DATA_OBJECT_REFERENCE | KI_DATA_OBJECT_IMAGE;
constexpr KtNat32 kFirstSavingVersion = 3;
constexpr KtNat32 kFileNameFlags = 16;

// The stream order is the packed word, six sides, centre, size and a closing zero word.
// env_restore reads the same order without any markers, so the two must change together.
// Environments whose shader is not a cube map cannot be saved in this form.
KtStatus env_save(_KtEntity *e, void *data, void *stream) {
  auto *r = static_cast<Record *>(data);
  if (!r || ks_sn_entity_write_item_version() < kFirstSavingVersion) return kSnBad;
  const char *files[6];
  void *images[6];
  KtNat32 mask = 0;
  KtStatus st = get_images(e, r, files, images, &mask);
  if (KI_FAILED(st)) return st;
  // The low bits tell the reader whether each side is an image or a string. Images on sides 0 and
  // 2 with the values 4 and 0 give 0x00040005.
  st = ks_sn_word_save(mask | KtNat32{r->enum_1} << 16 | KtNat32{r->enum_2} << 24, stream);
  auto *out = static_cast<KtObjectStream *>(stream);
  for (int side = 0; side < 6 && !KI_FAILED(st); ++side)
    st = (mask >> side) & 1u ? KiDataObjectWrite(kImageObject, &images[side], out)
                             : ks_sn_string_encode(files[side], stream);
  if (KI_FAILED(st)) return st;
  // An infinite cube has no placement of its own, so these fillers are written. The size of 0 is
  // what lets env_restore recognise it.
  KtPoint centre{1, 1, 1};
  KtFloat size = 0;
  if (ks_sn_shader_desc_get_index(r->desc) == kFixedCube) {
    _data v = ki::data_none();
    st = arg_get(e, r, kCentre, &v);
    if (KI_FAILED(st)) return st;
    centre = v.value.point;
    st = arg_get(e, r, kSize, &v);
    if (KI_FAILED(st)) return st;
    size = static_cast<KtFloat>(v.value.dbl);
  }
  st = KiDataObjectWrite(KI_DATA_OBJECT_POINT, &centre, out);
  if (!KI_FAILED(st)) st = KiDataObjectWrite(KI_DATA_OBJECT_FLOAT, &size, out);
  if (!KI_FAILED(st)) st = ks_sn_word_save(0, stream);
  return st;
}

// A size above 0 was a fixed cube, none an infinite one. The record's flags take the
// word's low half; without geometry the first request builds it whatever they hold.
KtStatus env_restore(_KtEntity *e, void *stream, void **data) {
  if (!data) return kSnBad;
  *data = nullptr;
  auto *in = static_cast<KtObjectStream *>(stream);
  KtNat32 word = 0, end = 0;
  char *files[6] = {};
  void *images[6] = {};
  KtPoint centre{};
  KtFloat size = 0;
  KtStatus st = ks_sn_word_restore(&word, stream);
  for (int side = 0; side < 6 && !KI_FAILED(st); ++side)
    st = (word >> side) & 1u ? KiDataObjectRead(kImageObject, &images[side], in) : ks_sn_string_decode(&files[side], stream);
  if (!KI_FAILED(st)) st = KiDataObjectRead(KI_DATA_OBJECT_POINT, &centre, in);
  if (!KI_FAILED(st)) st = KiDataObjectRead(KI_DATA_OBJECT_FLOAT, &size, in);
  if (!KI_FAILED(st)) st = ks_sn_word_restore(&end, stream);
  Record *r = nullptr;
  if (!KI_FAILED(st)) {
    _KtShader *shader = KiShaderCreate(kInterfaceClass, size > 0 ? "fixed cube map" : "infinite cube map");
    KtSnShaderDesc *d = shader ? ks_sn_shader_desc_create(e, shader, 0) : nullptr;
    // Until a descriptor exists the shader has no other owner; once it does, freeing the
    // descriptor or the record covers the shader as well.
    if (!d && shader) KiShaderDestroy(shader);
    r = d ? make_record(d) : nullptr;
    if (!r) {
      if (d) ks_sn_shader_desc_free(d, kQuiet);
      st = kSnNoMemory;
    }
  }
  if (r) {
    r->flags = word & 0xFFFFu;
    r->enum_1 = static_cast<KtNat8>(word >> 16);
    r->enum_2 = static_cast<KtNat8>(word >> 24);
    void *shader = r->desc->shader;
    if (size > 0) {
      _data v = ki::data_none();
      v.type = KI_TYPE_POINT;
      v.value.point = centre;
      st = ks_sn_shader_set_arg(shader, kCentre, 0, &v);
      v = ki::data_double(size);
      if (!KI_FAILED(st)) st = ks_sn_shader_set_arg(shader, kSize, 0, &v);
    }
    const KtNat32 base = sides_of(r);
    for (int side = 0; side < 6 && !KI_FAILED(st); ++side) {
      // The table is used from side to pair here. On an infinite cube, side 4 is pair 5, so its
      // image goes to argument 1530 + 10 = 1540 and its file name to 1541.
      const KtNat32 pair = base + 2 * kPairOfSide[side];
      if (images[side]) {
        const _data v = ki::data_ptr(images[side]);
        st = ks_sn_shader_set_arg(shader, pair, 0, &v);
        if (!KI_FAILED(st)) images[side] = nullptr;  // the shader's now
      } else if (files[side]) {
        const _data v = ki::data_string(files[side]);
        st = ks_sn_shader_set_arg(shader, pair + 1, kFileNameFlags, &v);
      }
    }
    if (KI_FAILED(st)) {
      free_record(r, kQuiet);
      r = nullptr;
    }
  }
  // Strings are freed in every case. An image still listed here was not handed to the shader,
  // because the reading or an earlier argument failed.
  for (int side = 0; side < 6; ++side) {
    if (files[side]) ks_sn_string_deallocate(files[side]);
    if (images[side]) KiImageDestroy(static_cast<KtImage *>(images[side]));
  }
  if (KI_FAILED(st)) return st;
  *data = r;
  return 0;
}

/* ---- class slots ---------------------------------------------------------------------------------------- */

KtStatus env_destroy(_KtEntity *, void *data, KtNat32 flags) {
  return data ? free_record(static_cast<Record *>(data), flags) : kSnBad;
}

KtStatus env_copy(_KtEntity *, void *data, _KtEntity *, KtNat32 flags, void **out) {
  auto *from = static_cast<Record *>(data);
  if (!from || !out) return kSnBad;
  KtSnShaderDesc *copy = nullptr;
  const KtStatus s = ks_sn_shader_desc_copy(from->desc, flags, &copy);
  if (KI_FAILED(s)) return s;
  // The copy gets the descriptor and the two values. Its run-time shader, geometry and unknown
  // elements start empty, and its rebuild flag is set, so it shares no quads with the source.
  Record *r = make_record(copy);
  if (!r) {
    ks_sn_shader_desc_free(copy, kQuiet);
    return kSnNoMemory;
  }
  r->enum_1 = from->enum_1;
  r->enum_2 = from->enum_2;
  *out = r;  // the run-time shader comes with the first update
  return 0;
}

// The OpenGL renderer keeps what it made of a map; while it is bound it is told which
// parts changed (1 the images, 2 the placement, 3 both, 0 neither).
void tell_opengl(KtEnvironment *map, KtNat32 change) {
  constexpr KtNat32 kOpenGLInitialise = 0x6F0001u, kOpenGLGeneralInvalidate = 0x6F002Fu, kEnvironmentMap = 1;
  using Invalidate = KtStatus (*)(void *, KtInt32, KtBitfield);
  if (!map || !KiCallBackGet(kOpenGLInitialise)) return;
  // The bits are shifted down by one: change 0x2 becomes 1 and 0x4 becomes 2, so 0x6 gives 3.
  // Other bits are not passed on.
  const KtBitfield mode = ((change & 0x2u) ? 1u : 0u) | ((change & 0x4u) ? 2u : 0u);
  if (auto invalidate = ki::callback<Invalidate>(kOpenGLGeneralInvalidate)) invalidate(map, kEnvironmentMap, mode);
}

KtStatus env_update(_KtEntity *e, void *data, KtInt32, KtInt32 *status) {
  auto *r = static_cast<Record *>(data);
  if (!e || !r) return kSnBad;
  void *slot = r->run_time;
  KtInt32 result = 0;
  const KtStatus s = ks_sn_shader_desc_update(r->desc, &slot, &result);
  // Stored before the failure test, so the record keeps whatever the descriptor's update left in
  // the slot and free_record later releases that shader and not an outdated one.
  r->run_time = slot;
  if (KI_FAILED(s)) return s;
  KtEnvironment *map = nullptr;
  KtNat32 change = 0;
  // The map is brought up to date after the shader, since it is made from the run-time shader that
  // the step above may have replaced.
  const KtStatus u = KiInterfaceUpdateEnvironment(static_cast<_KtShader *>(r->run_time), &map, &change);
  tell_opengl(map, change);
  if (status) *status = 4;
  return u;
}

KtStatus env_get_var(_KtEntity *e, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<Record *>(data);
  if (!r) return kSnBad;
  const KtNat32 local = local_id(id);
  // 2 says the variable is not one of this class, as distinct from kSnBad for one that it knows
  // but cannot answer. A query ends just below, before the value is tested, so it may pass a null
  // value.
  if (!handles(local, false)) return 2;
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!value) return kSnBad;
  switch (local) {
    case kVarRunTime:
      *value = ki::data_none();
      value->type = KI_TYPE_SHADER;
      value->value.ptr = r->run_time;
      return 0;
    case kVarClass: *value = ki::data_bits(kInterfaceClass); return 0;
    case kVarCapability: *value = ki::data_bits(kEnvironmentCapability); return 0;
    case kVarIndex: *value = ki::data_nat32(ks_sn_shader_desc_get_index(r->desc)); return 0;
    case kVarState: *value = ki::data_bits(ks_sn_shader_desc_get_state(r->desc)); return 0;
    case kVarMap: {
      // With no run-time shader yet, or with the shader that stands for no environment, the answer
      // is a null map and still a success.
      const bool none = ks_sn_shader_desc_get_index(r->desc) == kNoEnvironment || !r->run_time;
      *value = ki::data_ptr(none ? nullptr : KiInterfaceGetEnvironment(static_cast<_KtShader *>(r->run_time)));
      return 0;
    }
    case kVarGeometry: return get_geometry(e, r, value);
    case kVarCentre:
    case kVarSize:
      if (ks_sn_shader_desc_get_index(r->desc) != kFixedCube) return kSnBad;
      return arg_get(e, r, local == kVarCentre ? kCentre : kSize, value);
    // Only the six sides get this far, so the subtraction yields 0 to 5. The value read is the
    // image argument of the pair.
    default: {
      const KtNat32 base = sides_of(r);
      if (!base) return kSnBad;
      return arg_get(e, r, base + 2 * kPairOfSide[local - kVarSide0], value);
    }
  }
}

KtStatus env_set_var(_KtEntity *e, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<Record *>(data);
  if (!r) return kSnBad;
  const KtNat32 local = local_id(id);
  if (!handles(local, true)) return 2;
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!value) return kSnBad;
  switch (local) {
    case kVarIndex:
      if (value->type != KI_TYPE_NAT32) return ks_sn_bad_var_type(value->type, KI_TYPE_NAT32, id);
      return ks_sn_shader_desc_set_index(e, r->desc, value->value.nat32 & 0xFFFFu);
    case kVarState:
      if (value->type != KI_TYPE_BITFIELD) return ks_sn_bad_var_type(value->type, KI_TYPE_BITFIELD, id);
      return ks_sn_shader_desc_set_state(e, r->desc, value->value.bits);
    case kVarEnum1:
    case kVarEnum2: {
      if (value->type != KI_TYPE_ENUM) return ks_sn_bad_var_type(value->type, KI_TYPE_ENUM, id);
      // The value is narrowed to a byte further down, so the range is checked on the full number
      // first.
      if (value->value.enumeration > 5) return kSnBad;
      KtNat8 &slot = local == kVarEnum1 ? r->enum_1 : r->enum_2;
      // Reported as a separate status so that setting the same value again does not cause the
      // geometry to be rebuilt.
      if (slot == value->value.enumeration) return kSnNothingChanged;
      slot = static_cast<KtNat8>(value->value.enumeration);
      r->flags = kRebuild;
      return 0;
    }
    case kVarCentre:
    case kVarSize: {
      if (ks_sn_shader_desc_get_index(r->desc) != kFixedCube) return kSnBad;
      const KtType want = local == kVarCentre ? KI_TYPE_POINT : KI_TYPE_DOUBLE;
      if (value->type != want) return ks_sn_bad_var_type(value->type, want, id);
      const KtStatus s = arg_set(e, r, local == kVarCentre ? kCentre : kSize, *value);
      if (!KI_FAILED(s)) r->flags |= kRebuild;
      return s;
    }
    default: {
      // A pointer sets the side's image and a string its file name, which are neighbouring
      // arguments. Either one marks the quads for rebuilding, because their materials were made
      // from the old arguments.
      const KtNat32 base = sides_of(r);
      if (!base) return kSnBad;
      if (value->type != KI_TYPE_POINTER && value->type != KI_TYPE_STRING)
        return ks_sn_bad_var_type(value->type, KI_TYPE_POINTER, id);
      const KtNat32 pair = base + 2 * kPairOfSide[local - kVarSide0];
      const KtStatus s = arg_set(e, r, value->type == KI_TYPE_POINTER ? pair : pair + 1, *value);
      if (!KI_FAILED(s)) r->flags |= kRebuild;
      return s;
    }
  }
}

KtStatus env_action(_KtEntity *e, void *data, KtNat32 id, KtEntityWord *args) {
  auto *r = static_cast<Record *>(data);
  return ks_sn_shader_entity_action(e, r ? r->desc : nullptr, id, args);
}

KtStatus env_debug(void *data, KtNat32 flags) {
  auto *r = static_cast<Record *>(data);
  return r ? ks_sn_shader_desc_debug(r->desc, flags) : kSnBad;
}

}  // namespace

// On success the entity takes over the shader. On null the shader still belongs to the caller,
// whichever step failed.
_KtEntity *ks_sn_environment_create(const char *name, void *shader) {
  if (!g_unit.up || !shader) return nullptr;
  KtSnShaderDesc *d = ks_sn_shader_desc_create(nullptr, shader, 0);
  if (!d) return nullptr;
  Record *r = make_record(d);
  if (!r) {
    d->shader = nullptr;  // the shader stays the caller's
    ks_sn_shader_desc_free(d, kQuiet);
    return nullptr;
  }
  _KtEntity *e = ks_sn_entity_create(name, g_unit.cls, r);
  if (!e) {
    // Detached for the same reason as above, so that freeing the record does not take the caller's
    // shader with it.
    d->shader = nullptr;
    free_record(r, kQuiet);
  }
  return e;
}

KtStatus ks_sn_envmp_initialise(void) {
  if (g_unit.up) return kSnBad;
  const KtSnSlot slots[] = {
      {KI_ENTITY_CB_DESTROY, ki::as_func(env_destroy)}, {KI_ENTITY_CB_COPY, ki::as_func(env_copy)},
      {KI_ENTITY_CB_SET_VAR, ki::as_func(env_set_var)}, {KI_ENTITY_CB_GET_VAR, ki::as_func(env_get_var)},
      {KI_ENTITY_CB_UPDATE, ki::as_func(env_update)},   {KI_ENTITY_CB_ACTION, ki::as_func(env_action)},
      {KI_ENTITY_CB_DEBUG, ki::as_func(env_debug)},     {KI_ENTITY_CB_SAVE, ki::as_func(env_save)},
      {KI_ENTITY_CB_RESTORE, ki::as_func(env_restore)},
  };
  g_unit.cls = ks_sn_class_register("environment", kType, kTag, slots, kListId, sizeof(Record), &g_unit.list);
  if (!g_unit.cls) return kSnNoMemory;
  // Set last, so a failed registration leaves the unit down and initialise can be tried again.
  g_unit.up = true;
  return 0;
}

KtStatus ks_sn_envmp_purge(void) { return g_unit.up ? KiFreeListPurge(g_unit.list) : kSnBad; }

// The class and its list stay with the tree; only the unit stops.
KtStatus ks_sn_envmp_terminate(void) {
  if (!g_unit.up) return kSnBad;
  g_unit.up = false;
  return 0;
}

KI_API _KtEntity *KiEntityCreateEnvironment(const char *name, void *shader) {
  // The class and capability given here are the same two numbers that env_get_var answers for
  // kVarClass and kVarCapability, so they must be changed together.
  return ks_sn_api_create_checked(name, shader, kInterfaceClass, kEnvironmentCapability, ks_sn_environment_create);
}
