// "grid" and "advanced geometry grid": interface shaders that build geometry instead
// of colouring samples. "grid" repeats one primitive (or, without one, a unit cube of
// its own); "advanced geometry grid" repeats a unit analytic primitive of a chosen
// kind (cylinder, sphere, cone, torus or disk), its own as well. Both lay copies on a regular
// three-dimensional lattice and hands the lattice to the procedural-geometry
// primitive that expands it, as one instance whose members are instances of a copy
// of the primitive, each translated to its place. The first copy's low corner sits
// at the origin and successive copies lie "x scale" (likewise y, z) times the
// primitive's extent apart.
//
// Ownership. A primitive given as argument is the caller's and is never destroyed
// here. The default cube and the analytic primitive are the instance's own, kept
// apart from record 0 so that a given primitive is never taken for it: each is
// replaced when the uniforms run again and destroyed at unload. Each lattice gets a copy of its own
// together with its member instances, kept until unload, because a consumer may still
// hold a lattice when it asks for the next one; the lattice node itself is the
// consumer's. A failure on the way destroys what the entry built, leaves "kigeometry"
// empty and answers the status.

#include <cmath>
#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kigeom.h"
#include "kiimp.h"
#include "kimemman.h"
#include "ki_geom_expand.h"
#include "ki_support.hpp"
#include "kipoly.h"
#include "kixform.h"
#include "lt_internal.h"
#include "lt_lookup.h"

namespace {

using namespace lt;

enum Arg : KtNat32 { kPrimitive, kXCount, kYCount, kZCount, kXScale, kYScale, kZScale, kLocation, kAxis, kFront,
                     kScale, kRotation, kGeometry, kGeometryBounds, kKiLocation, kKiAxis, kKiFront, kKiRotation,
                     kKiScaling, kTempGeometry };
enum Uniform : KtNat32 { kRepeated, kBounds, kSize, kSpacing, kCopy };

constexpr KtNat32 kInterfaceCapability = 16, kProceduralGeometryCapability = 125;
constexpr KtNat32 kScaleFlag = 0x10;
constexpr KtBoolean kTwoSided = 1;

// What one lattice holds on to: its copy of the primitive and the copy's instances.
struct Built {
  KtPrim *copy = nullptr;
  KtPrim **members = nullptr;
  KtNat32 count = 0;
};
void destroy(Built &b) {
  for (KtNat32 i = 0; i < b.count; ++i) KiPrimitiveDestroy(b.members[i]);
  if (b.members) KiDeallocate(b.members);
  b.members = nullptr;
  b.count = 0;
  if (b.copy) KiPrimitiveDestroy(b.copy);
  b.copy = nullptr;
}

// What an instance owns: its default cube and the geometry of every lattice it has
// published, under table_lock().
struct Owned {
  KtPrim *cube = nullptr;
  std::vector<Built> lattices;
};
std::unordered_map<const KtShaderData *, Owned> &owned() {
  static std::unordered_map<const KtShaderData *, Owned> all;
  return all;
}

/* ---- the default cube ------------------------------------------------------------------------------------------ */

constexpr int kFaces = 6, kCorners = 4, kCubeVertices = kFaces * kCorners;
struct Face {
  KtPoint normal;
  KtPoint corner[kCorners];
};
constexpr Face kCubeFaces[kFaces] = {
    {{0, 0, -1}, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}},
    {{1, 0, 0}, {{1, 1, 0}, {1, 1, 1}, {1, 0, 1}, {1, 0, 0}}},
    {{0, 1, 0}, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}},
    {{-1, 0, 0}, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}},
    {{0, -1, 0}, {{1, 0, 0}, {1, 0, 1}, {0, 0, 1}, {0, 0, 0}}},
    {{0, 0, 1}, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},
};

KtPrim *make_cube() {
  KtPoint world[kCubeVertices], normal[kCubeVertices];
  KtNat32 loops[kFaces], corners[kFaces], indices[kCubeVertices];
  for (int f = 0; f < kFaces; ++f) {
    loops[f] = 1;
    corners[f] = kCorners;
    for (int c = 0; c < kCorners; ++c) {
      const int v = f * kCorners + c;
      world[v] = kCubeFaces[f].corner[c];
      normal[v] = kCubeFaces[f].normal;
      indices[v] = static_cast<KtNat32>(v);
    }
  }
  const KtNat32 codes[] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL};
  const _data values[] = {ki::data_ptr(world), ki::data_ptr(normal)};
  KtPrim *cube = KiPrimitiveCreateMesh(kFaces, loops, corners, indices, 2, codes, values);
  if (cube && KI_FAILED(KiPrimitiveSetSidedness(cube, kTwoSided))) {
    KiPrimitiveDestroy(cube);
    return nullptr;
  }
  return cube;
}

/* ---- the lattice ----------------------------------------------------------------------------------------------- */

// The offset of copy n along an axis: the primitive's low side moved to the origin,
// then n spacings of f times its extent.
KtFloat location_of(KtNat32 n, KtFloat lo, KtFloat hi, KtFloat f) {
  return -lo + static_cast<KtFloat>(n) * std::fabs(hi - lo) * f;
}
// The extent of n copies of extent e spaced f extents apart (e for no copy).
KtFloat size_of(KtNat32 n, KtFloat e, KtFloat f) { return n ? e + static_cast<KtFloat>(n - 1) * e * f : e; }

KtPrim *placed_instance(KtPrim *copy, KtFloat x, KtFloat y, KtFloat z, KtStatus *status) {
  _pref *one = KiPrimitiveReferenceCreate(copy);
  KtPrim *instance = one ? KiPrimitiveCreateInstance(one) : nullptr;
  if (one) KiPrimitiveReferenceDestroy(one, 0);
  KtStatus s = instance ? 0 : KI_STATUS_NO_MEMORY;
  KtTransform t = KI_FAILED(s) ? nullptr : KiTransformCreate();
  const KtDoubleVector offset{x, y, z};
  if (!KI_FAILED(s)) s = t ? KiTransformTranslate(t, &offset) : KI_STATUS_NO_MEMORY;
  if (!KI_FAILED(s)) s = KiPrimitiveSetTransform(instance, t);
  if (t) KiTransformDestroy(t);  // the instance holds its own reference
  if (KI_FAILED(s) && instance) {
    KiPrimitiveDestroy(instance);
    instance = nullptr;
  }
  if (!instance) *status = KI_FAILED(s) ? s : KI_STATUS_NO_MEMORY;
  return instance;
}

// The size of the list of a lattice's copies; false when it cannot be allocated in one
// block.
bool list_size_of(const _data *a, KtNat32 *size) {
  KtNat32 n = sizeof(KtPrim *);
  for (Arg c : {kXCount, kYCount, kZCount})
    if (__builtin_mul_overflow(n, a[c].value.nat32, &n)) return false;
  *size = n;
  return true;
}

KtStatus build(const KtShaderData *d, Built &b, _pref **result) {
  const _data *a = d->args, *u = d->uniforms;
  KtNat32 size = 0;
  if (!list_size_of(a, &size)) return KI_STATUS_NO_MEMORY;
  if (size && !(b.members = static_cast<KtPrim **>(KiAllocate(size)))) return KI_STATUS_NO_MEMORY;
  b.copy = KiPrimitiveCopy(static_cast<KtPrim *>(u[kRepeated].value.ptr), nullptr);
  if (!b.copy) return KI_STATUS_NO_MEMORY;
  const KtFloat *box = u[kBounds].value.floats;
  const KtVector &f = u[kSpacing].value.vector;
  KtStatus status = 0;
  _pref *list = nullptr;
  for (KtNat32 i = 0; i < a[kZCount].value.nat32; ++i)
    for (KtNat32 j = 0; j < a[kYCount].value.nat32; ++j)
      for (KtNat32 k = 0; k < a[kXCount].value.nat32; ++k) {
        KtPrim *m = placed_instance(b.copy, location_of(k, box[0], box[1], f.x), location_of(j, box[2], box[3], f.y),
                                    location_of(i, box[4], box[5], f.z), &status);
        _pref *node = m ? KiPrimitiveReferenceCreate(m) : nullptr;
        if (m) b.members[b.count++] = m;
        if (!node) {
          KiPrimitiveReferenceDestroy(list, 0);
          return status ? status : KI_STATUS_NO_MEMORY;
        }
        list = KiPrimitiveReferenceAppend(list, node);
      }
  KtPrim *lattice = KiPrimitiveCreateInstance(list);
  KiPrimitiveReferenceDestroy(list, 0);
  _pref *out = lattice ? KiPrimitiveReferenceCreate(lattice) : nullptr;
  if (!out) {
    if (lattice) KiPrimitiveDestroy(lattice);
    return KI_STATUS_NO_MEMORY;
  }
  *result = out;
  return 0;
}

/* ---- the entries ----------------------------------------------------------------------------------------------- */

KtStatus ki_load_function_grid_interface(void *data) {
  data_of(data)->args[kTempGeometry].value.boolean = 1;
  return 0;
}

KtStatus ki_unload_function_grid_interface(void *data) {
  KtShaderData *d = data_of(data);
  Owned mine;
  {
    const std::lock_guard hold(table_lock());
    auto it = owned().find(d);
    if (it != owned().end()) {
      mine = std::move(it->second);
      owned().erase(it);
    }
  }
  for (Built &b : mine.lattices) destroy(b);
  if (mine.cube) KiPrimitiveDestroy(mine.cube);
  if (d->uniform_count > kCopy) d->uniforms[kCopy].value.ptr = nullptr;
  d->uniforms[kRepeated].value.ptr = nullptr;
  return 0;
}

// The instance's own primitive, made anew by `make`; null when it gives none or
// without memory (the earlier one is gone either way).
template <typename Make> KtPrim *replace_own(const KtShaderData *d, Make make) {
  KtPrim *old = nullptr, *own = nullptr;
  try {
    const std::lock_guard hold(table_lock());
    Owned &mine = owned()[d];
    old = mine.cube;
    mine.cube = nullptr;
  } catch (const std::bad_alloc &) {
    return nullptr;  // no record to keep a primitive in
  }
  if (old) KiPrimitiveDestroy(old);
  own = make();
  const std::lock_guard hold(table_lock());
  owned()[d].cube = own;  // the record made above
  return own;
}

// The bounds, extent and spacing of the repeated primitive, and the placement
// arguments mirrored into their predefined twins.
KtStatus set_uniforms(KtShaderData *d, KtPrim *repeated) {
  _data *a = d->args, *u = d->uniforms;
  u[kRepeated].value.ptr = repeated;
  KtFloat *box = u[kBounds].value.floats;
  for (int i = 0; i < 6; ++i) box[i] = 0;
  const KtStatus s = repeated ? KiPrimitiveGetBounds(repeated, box) : 0;
  u[kSize].value.vector = KtVector{std::fabs(box[1] - box[0]), std::fabs(box[3] - box[2]), std::fabs(box[5] - box[4])};
  u[kSpacing].value.vector = KtVector{a[kXScale].value.flt, a[kYScale].value.flt, a[kZScale].value.flt};
  a[kKiLocation] = a[kLocation];
  a[kKiAxis] = a[kAxis];
  a[kKiFront] = a[kFront];
  a[kKiScaling] = a[kScale];
  a[kKiRotation] = a[kRotation];
  return KI_FAILED(s) ? s : 0;
}

KtStatus ki_uniforms_function_grid_interface(void *data) {
  KtShaderData *d = data_of(data);
  auto *given = static_cast<KtPrim *>(d->args[kPrimitive].value.ptr);
  KtPrim *repeated = given ? given : replace_own(d, make_cube);
  const KtStatus s = set_uniforms(d, repeated);
  return repeated ? s : KI_STATUS_NO_MEMORY;
}

// Builds and publishes a lattice of the repeated primitive; the copy it repeats, or
// null when there is nothing to repeat or the lattice could not be made (nothing of
// it is left then and the status says why).
KtPrim *produce(KtShaderData *d, KtStatus *status) {
  d->args[kGeometry].value.ptr = nullptr;
  *status = 0;
  if (!d->uniforms[kRepeated].value.ptr) return nullptr;
  Built b;
  _pref *result = nullptr;
  if (const KtStatus s = build(d, b, &result); KI_FAILED(s)) {
    destroy(b);
    *status = s;
    return nullptr;
  }
  KtPrim *copy = b.copy;
  try {
    const std::lock_guard hold(table_lock());
    owned()[d].lattices.push_back(std::move(b));
  } catch (const std::bad_alloc &) {
    KiPrimitiveReferenceDestroy(result, 1);
    destroy(b);
    *status = KI_STATUS_NO_MEMORY;
    return nullptr;
  }
  d->args[kGeometry].value.ptr = result;
  return copy;
}

KtStatus ki_shader_function_grid_interface(KtShaderProto *, void *, void *data) {
  KtShaderData *d = data_of(data);
  KtStatus s = 0;
  KtPrim *copy = produce(d, &s);
  if (copy) d->uniforms[kCopy].value.ptr = copy;
  return s;
}

KtStatus ki_bounds_function_grid_interface(void *data) {
  KtShaderData *d = data_of(data);
  const _data *a = d->args, *u = d->uniforms;
  const KtVector &e = u[kSize].value.vector, &f = u[kSpacing].value.vector;
  KtFloat *out = d->args[kGeometryBounds].value.floats;
  out[0] = out[2] = out[4] = 0;
  out[1] = size_of(a[kXCount].value.nat32, e.x, f.x);
  out[3] = size_of(a[kYCount].value.nat32, e.y, f.y);
  out[5] = size_of(a[kZCount].value.nat32, e.z, f.z);
  return 0;
}

/* ---- the descriptor -------------------------------------------------------------------------------------------- */

constexpr KtNat32 kVersion = KI_VERSION_RAVD75;

constexpr sf::Param arg(const char *name, KtType type, sf::Value def, KtNat32 uid, sf::Limits range = sf::no_limits(),
                        sf::Limits hint = sf::no_limits(), KtBitfield flags = kOwn) {
  return sf::Param{.name = name, .type = type, .flags = flags, .def = def, .version = kVersion, .uid = uid,
                   .range = range, .hint = hint};
}
constexpr sf::Param predef(const char *name, KtType type, KtNat32 uid) {
  return arg(name, type, sf::none(), uid, sf::no_limits(), sf::no_limits(), kPredefined);
}

constexpr sf::Param kParams[] = {
    arg("primitive", KI_TYPE_POINTER, sf::none(), 49),
    arg("x repetitions", KI_TYPE_NAT32, sf::num(3), 50, sf::at_least(1), sf::between(1, 10)),
    arg("y repetitions", KI_TYPE_NAT32, sf::num(3), 51, sf::at_least(1), sf::between(1, 10)),
    arg("z repetitions", KI_TYPE_NAT32, sf::num(1), 52, sf::at_least(1), sf::between(1, 10)),
    arg("x scale", KI_TYPE_FLOAT, sf::num(1), 53, sf::at_least(0.001)),
    arg("y scale", KI_TYPE_FLOAT, sf::num(1), 54, sf::at_least(0.001)),
    arg("z scale", KI_TYPE_FLOAT, sf::num(1), 55, sf::at_least(0.001)),
    arg("location", KI_TYPE_POINT, sf::rgb(0, 0, 0), 56),
    arg("axis", KI_TYPE_VECTOR, sf::rgb(0, 0, 1), 57),
    arg("front", KI_TYPE_VECTOR, sf::rgb(1, 0, 0), 58),
    arg("scale", KI_TYPE_FLOAT, sf::num(1), 59, sf::at_least(0.001), sf::no_limits(), kOwn | kScaleFlag),
    arg("rotation", KI_TYPE_FLOAT, sf::num(0), 60, sf::between(-180, 180)),
    predef("kigeometry", KI_TYPE_POINTER, 28),
    predef("kigeometrybounds", KI_TYPE_BOUNDS, 29),
    predef("kilocation", KI_TYPE_POINT, 30),
    predef("kiaxis", KI_TYPE_VECTOR, 33),
    predef("kifront", KI_TYPE_VECTOR, 34),
    predef("kirotation", KI_TYPE_FLOAT, 35),
    predef("kiscaling", KI_TYPE_FLOAT, 36),
    predef("kitempgeometry", KI_TYPE_BOOLEAN, 41),
};
static_assert(std::size(kParams) == kTempGeometry + 1);
// The placement arguments and their predefined twins: setting either sets the other.
constexpr std::pair<Arg, Arg> kLinked[] = {
    {kLocation, kKiLocation}, {kAxis, kKiAxis}, {kFront, kKiFront}, {kScale, kKiScaling}, {kRotation, kKiRotation}};

constexpr sf::Param kUniforms[] = {unnamed(KI_TYPE_POINTER), unnamed(KI_TYPE_BOUNDS), unnamed(KI_TYPE_VECTOR),
                                   unnamed(KI_TYPE_VECTOR), unnamed(KI_TYPE_POINTER)};
static_assert(std::size(kUniforms) == kCopy + 1);
constexpr KtNat32 kCapabilities[] = {kInterfaceCapability, kProceduralGeometryCapability};

KtParamDef *definition(KtCollection *params, KtNat32 i) {
  void *e = nullptr;
  KiCollectionGetElement(params, KI_COLLECTION_INDEX_INSERTION, i, &e);
  return static_cast<KtParamDef *>(e);
}

// Links each placement argument of the registered prototype with its twin.
KtStatus link_placement(const char *name) {
  KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, name);
  _data c = ki::data_none();
  if (!p || KiShaderPrototypeGetArg(p, "KSD:parameters", nullptr, &c) != 0 || !c.value.ptr) return KI_STATUS_FAIL;
  auto *params = static_cast<KtCollection *>(c.value.ptr);
  KtStatus s = 0;
  for (const auto &[one, other] : kLinked) {
    KtParamDef *x = definition(params, one), *y = definition(params, other);
    if (!x || !y) return KI_STATUS_FAIL;
    const _data to_y = ki::data_ptr(y), to_x = ki::data_ptr(x);
    s |= KiParameterSetArg(x, "KSD:linked param", nullptr, &to_y);
    s |= KiParameterSetArg(y, "KSD:linked param", nullptr, &to_x);
  }
  return s;
}

}  // namespace

KtStatus kss_grid_interface(void) {
  const KtStatus s = register_shader({.name = "grid",
                                      .class_id = KI_SHADER_CLASS_INTERFACE,
                                      .version = kVersion,
                                      .params = kParams,
                                      .uniforms = kUniforms,
                                      .flags = {0, 0, 4, 35, 0, 0, 0, 0, 0},
                                      .roles = {.preview = ki_shader_function_grid_interface,
                                                .full = ki_shader_function_grid_interface,
                                                .uniforms = ki_uniforms_function_grid_interface,
                                                .load = ki_load_function_grid_interface,
                                                .bounds = ki_bounds_function_grid_interface,
                                                .unload = ki_unload_function_grid_interface},
                                      .capabilities = kCapabilities});
  return KI_FAILED(s) ? s : link_placement("grid");
}

/* ---- "advanced geometry grid" ------------------------------------------------------------------------------------ */

namespace {

constexpr KtNat32 kAdvancedVersion = 0x7050300u;
enum Unit : KtNat32 { kCylinder = 1, kSphere, kCone, kTorus, kDisk };

// The unit primitive of a kind, two-sided; null for another value or without memory.
KtPrim *make_unit(KtNat32 kind) {
  const KtDoublePoint origin{0, 0, 0}, below{0, 0, -1}, above{0, 0, 1};
  const KtDoubleVector up{0, 0, 1};
  KtPrim *p = nullptr;
  switch (kind) {
    case kCylinder: p = KiPrimitiveCreateCylinder(&below, &above, 1); break;
    case kSphere: p = KiPrimitiveCreateSphere(&origin, 1); break;
    case kCone: p = KiPrimitiveCreateCone(&below, &above, 1, 0); break;
    case kTorus: p = KiPrimitiveCreateTorus(&origin, &up, 0.2, 0.8); break;
    case kDisk: p = KiPrimitiveCreateDisk(&origin, &up, 0, 1); break;
    default: return nullptr;
  }
  if (p && KI_FAILED(KiPrimitiveSetSidedness(p, kTwoSided))) {
    KiPrimitiveDestroy(p);
    return nullptr;
  }
  return p;
}

KtStatus ki_uniforms_function_advanced_geometry_grid_interface(void *data) {
  KtShaderData *d = data_of(data);
  const KtNat32 kind = static_cast<KtNat32>(d->args[kPrimitive].value.enumeration);
  KtPrim *unit = replace_own(d, [kind] { return make_unit(kind); });
  const KtStatus s = set_uniforms(d, unit);
  // Another kind leaves nothing to repeat; a kind that could not be made is short of memory.
  return unit || kind < kCylinder || kind > kDisk ? s : KI_STATUS_NO_MEMORY;
}

KtStatus ki_shader_function_advanced_geometry_grid_interface(KtShaderProto *, void *, void *data) {
  KtStatus s = 0;
  produce(data_of(data), &s);
  return s;
}

constexpr sf::Param advanced(const char *name, KtType type, sf::Value def, KtNat32 uid,
                             sf::Limits range = sf::no_limits(), sf::Limits hint = sf::no_limits(),
                             KtBitfield flags = kOwn) {
  return sf::Param{.name = name, .type = type, .flags = flags, .def = def, .version = kAdvancedVersion, .uid = uid,
                   .range = range, .hint = hint};
}
constexpr sf::Param advanced_predef(const char *name, KtType type, KtNat32 uid) {
  return advanced(name, type, sf::none(), uid, sf::no_limits(), sf::no_limits(), kPredefined);
}
constexpr KtNat32 kUnitValues[] = {kCylinder, kSphere, kCone, kTorus, kDisk};
constexpr const char *kUnitNames[] = {"Cylinder", "Sphere", "Cone", "Torus", "Disk"};
constexpr sf::Param unit_choice() {
  sf::Param p = advanced("standard primitive", KI_TYPE_ENUM, sf::num(kSphere), 49);
  p.choices = kUnitValues;
  p.value_names = kUnitNames;
  return p;
}
constexpr sf::Limits kRepetitions = sf::at_least(1, 10000000), kRepetitionHint = sf::between(1, 10);

constexpr sf::Param kAdvancedParams[] = {
    unit_choice(),
    advanced("x repetitions", KI_TYPE_NAT32, sf::num(3), 50, kRepetitions, kRepetitionHint),
    advanced("y repetitions", KI_TYPE_NAT32, sf::num(3), 51, kRepetitions, kRepetitionHint),
    advanced("z repetitions", KI_TYPE_NAT32, sf::num(3), 52, kRepetitions, kRepetitionHint),
    advanced("x scale", KI_TYPE_FLOAT, sf::num(1), 53, sf::at_least(0.001)),
    advanced("y scale", KI_TYPE_FLOAT, sf::num(1), 54, sf::at_least(0.001)),
    advanced("z scale", KI_TYPE_FLOAT, sf::num(1), 55, sf::at_least(0.001)),
    advanced("location", KI_TYPE_POINT, sf::rgb(0, 0, 0), 56),
    advanced("axis", KI_TYPE_VECTOR, sf::rgb(0, 0, 1), 57),
    advanced("front", KI_TYPE_VECTOR, sf::rgb(1, 0, 0), 58),
    advanced("scale", KI_TYPE_FLOAT, sf::num(1), 59, sf::at_least(0.001), sf::no_limits(), kOwn | kScaleFlag),
    advanced("rotation", KI_TYPE_FLOAT, sf::num(0), 60, sf::between(-180, 180)),
    advanced_predef("kigeometry", KI_TYPE_POINTER, 28),
    advanced_predef("kigeometrybounds", KI_TYPE_BOUNDS, 29),
    advanced_predef("kilocation", KI_TYPE_POINT, 30),
    advanced_predef("kiaxis", KI_TYPE_VECTOR, 33),
    advanced_predef("kifront", KI_TYPE_VECTOR, 34),
    advanced_predef("kirotation", KI_TYPE_FLOAT, 35),
    advanced_predef("kiscaling", KI_TYPE_FLOAT, 36),
    advanced_predef("kitempgeometry", KI_TYPE_BOOLEAN, 41),
};
static_assert(std::size(kAdvancedParams) == kTempGeometry + 1);
constexpr sf::Param kAdvancedUniforms[] = {unnamed(KI_TYPE_POINTER), unnamed(KI_TYPE_BOUNDS), unnamed(KI_TYPE_VECTOR),
                                           unnamed(KI_TYPE_VECTOR)};
static_assert(std::size(kAdvancedUniforms) == kSpacing + 1);

}  // namespace

KtStatus kss_advanced_geometry_grid_inte(void) {
  const KtStatus s = register_shader({.name = "advanced geometry grid",
                                      .class_id = KI_SHADER_CLASS_INTERFACE,
                                      .version = kAdvancedVersion,
                                      .params = kAdvancedParams,
                                      .uniforms = kAdvancedUniforms,
                                      .flags = {0, 0, 4, 35, 0, 0, 0, 0, 0},
                                      .roles = {.preview = ki_shader_function_advanced_geometry_grid_interface,
                                                .full = ki_shader_function_advanced_geometry_grid_interface,
                                                .uniforms = ki_uniforms_function_advanced_geometry_grid_interface,
                                                .load = ki_load_function_grid_interface,
                                                .bounds = ki_bounds_function_grid_interface,
                                                .unload = ki_unload_function_grid_interface},
                                      .capabilities = kCapabilities});
  return KI_FAILED(s) ? s : link_placement("advanced geometry grid");
}
