// Procedural geometry: procedural primitives of the module's own class whose
// interface shader generates their geometry when they are expanded, and places it
// with the transform that the shader's predefined arguments describe.
//
// The shader database, the interfaces module (which holds a primitive's interface
// shader) and the transforms module are reached by call-back id; without them
// there is no geometry to generate or place, and the primitives expand to nothing.

#include <cmath>

#include "pg_internal.h"

// Types of the shader database and the transforms module, which this module reaches
// only by call-back id.
struct _KtShader;
struct _KtTransform;

namespace {

// Shader database.
constexpr KtNat32 kCbShaderReset = 0x9B0410u;
constexpr KtNat32 kCbShaderDestroy = 0x9B0413u;
constexpr KtNat32 kCbShaderGetPredefinedArg = 0x9B041Au;
constexpr KtNat32 kCbShaderExecuteEntry = 0x9B041Du;
// Interfaces module.
constexpr KtNat32 kCbPrimitiveSetInterface = 0x8C0405u;
constexpr KtNat32 kCbPrimitiveGetInterface = 0x8C0406u;
// Transforms module.
constexpr KtNat32 kCbTransformCreate = 0xF0003u;
constexpr KtNat32 kCbTransformCopy = 0xF0004u;
constexpr KtNat32 kCbTransformConcatenate = 0xF0005u;
constexpr KtNat32 kCbPrimitiveSetTransform = 0xF0006u;
constexpr KtNat32 kCbTransformDestroy = 0xF0007u;
constexpr KtNat32 kCbPrimitiveGetTransform = 0xF0010u;
constexpr KtNat32 kCbTransformRotateMatrix = 0xF0405u;
constexpr KtNat32 kCbTransformScale = 0xF0407u;
constexpr KtNat32 kCbTransformRotateAxis = 0xF0408u;
constexpr KtNat32 kCbTransformTranslate = 0xF0409u;

// Entries of the interface shader.
constexpr KtNat32 kEntryGenerate = 3u;
constexpr KtNat32 kEntryPrepare = 4u;
constexpr KtNat32 kEntryBounds = 18u;

constexpr double kTiny = 1e-5;
constexpr KtStatus kNotSupported = 0x100;

// The callees' own types: a call through a pointer of another function type is
// undefined, even where the arguments would be passed alike.
using Shader = _KtShader *;
using Xform = _KtTransform *;
using ShaderFunc = KtStatus (*)(Shader);
using GetPredefinedFunc = KtStatus (*)(Shader, const char *, _data *, KtBoolean *);
using ExecuteEntryFunc = KtStatus (*)(Shader, KtNat32, _data *);
using SetInterfaceFunc = KtStatus (*)(KtPrim *, void *);
using GetInterfaceFunc = void *(*)(KtPrim *);
using TransformCreateFunc = Xform (*)(void);
using TransformCopyFunc = Xform (*)(Xform);
using TransformFunc = KtStatus (*)(Xform);
using TransformPairFunc = KtStatus (*)(Xform, Xform);
using PrimTransformFunc = KtStatus (*)(KtPrim *, Xform);
using PrimGetTransformFunc = Xform (*)(KtPrim *);
using RotateMatrixFunc = KtStatus (*)(Xform, const KtDoubleVector *, const KtDoubleVector *, const KtDoubleVector *);
using ScaleFunc = KtStatus (*)(Xform, KtDouble, KtDouble, KtDouble);
using RotateAxisFunc = KtStatus (*)(Xform, const KtDoublePoint *, const KtDoubleVector *, KtDouble);
using TranslateFunc = KtStatus (*)(Xform, const KtDoubleVector *);

Shader shader_of(void *s) { return static_cast<Shader>(s); }
Xform xform_of(void *t) { return static_cast<Xform>(t); }

KtProceduralClass *g_class = nullptr;

template <typename F> F fn(KtNat32 id) { return ki::callback<F>(id); }

void *interface_of(KtPrim *p) {
  auto get = fn<GetInterfaceFunc>(kCbPrimitiveGetInterface);
  return get && p ? get(p) : nullptr;
}

KtStatus shader_reset(void *s) {
  auto reset = fn<ShaderFunc>(kCbShaderReset);
  return reset ? reset(shader_of(s)) : 0;
}

// Runs one entry of the shader; without a shader database nothing can run.
KtStatus shader_run(void *s, KtNat32 entry) {
  auto run = fn<ExecuteEntryFunc>(kCbShaderExecuteEntry);
  return run ? run(shader_of(s), entry, nullptr) : KI_STATUS_FAIL;
}

void transform_release(Xform t) {
  if (!t) return;
  if (auto destroy = fn<TransformFunc>(kCbTransformDestroy)) destroy(t);
}

/* ---- predefined arguments ------------------------------------------------------------------------------------- */

// The shader's predefined arguments: one counts when it is found and set.
class Args {
 public:
  explicit Args(void *shader) : shader_(shader), get_(fn<GetPredefinedFunc>(kCbShaderGetPredefinedArg)) {}

  // The argument's value, its reading status in *status when given.
  bool get(const char *name, _data *out, KtStatus *status = nullptr) const {
    *out = ki::data_none();
    if (status) *status = 0;
    if (!get_) return false;
    KtBoolean set = 0;
    const KtStatus s = get_(shader_of(shader_), name, out, &set);
    if (status) *status = s;
    return !KI_FAILED(s) && set;
  }
  bool vector(const char *name, double v[3]) const {
    _data d;
    if (!get(name, &d)) return false;
    switch (d.type) {
      case KI_TYPE_VECTOR:
      case KI_TYPE_POINT:
      case KI_TYPE_COLOUR:
        for (int a = 0; a < 3; ++a) v[a] = d.value.floats[a];
        return true;
      case KI_TYPE_DOUBLE_VECTOR:
      case KI_TYPE_DOUBLE_POINT:
        for (int a = 0; a < 3; ++a) v[a] = d.value.doubles[a];
        return true;
      case KI_TYPE_VECTOR_PTR:
      case KI_TYPE_POINT_PTR:
      case KI_TYPE_FLOAT_PTR:
        if (!d.value.ptr) return false;
        for (int a = 0; a < 3; ++a) v[a] = static_cast<const KtFloat *>(d.value.ptr)[a];
        return true;
      case KI_TYPE_DOUBLE_PTR:
        if (!d.value.ptr) return false;
        for (int a = 0; a < 3; ++a) v[a] = static_cast<const KtDouble *>(d.value.ptr)[a];
        return true;
      default: return false;
    }
  }
  bool number(const char *name, double *v) const {
    _data d;
    if (!get(name, &d)) return false;
    switch (d.type) {
      case KI_TYPE_FLOAT: *v = d.value.flt; return true;
      case KI_TYPE_DOUBLE: *v = d.value.dbl; return true;
      case KI_TYPE_INT32: *v = d.value.int32; return true;
      case KI_TYPE_NAT32: *v = d.value.nat32; return true;
      case KI_TYPE_FLOAT_PTR:
        if (!d.value.ptr) return false;
        *v = *static_cast<const KtFloat *>(d.value.ptr);
        return true;
      case KI_TYPE_DOUBLE_PTR:
        if (!d.value.ptr) return false;
        *v = *static_cast<const KtDouble *>(d.value.ptr);
        return true;
      default: return false;
    }
  }
  bool truth(const char *name) const {
    _data d;
    if (!get(name, &d)) return false;
    switch (d.type) {
      case KI_TYPE_BOOLEAN_PTR: return d.value.ptr && *static_cast<const KtBoolean *>(d.value.ptr);
      default: return d.value.boolean != 0;
    }
  }
  void *pointer(const char *name) const {
    _data d;
    return get(name, &d) ? d.value.ptr : nullptr;
  }
  bool bounds(const char *name, KtFloat b[6], KtStatus *status) const {
    _data d;
    if (!get(name, &d, status)) return false;
    if (d.type == KI_TYPE_BOUNDS) {
      std::memcpy(b, d.value.floats, 6 * sizeof(KtFloat));
      return true;
    }
    if (!d.value.ptr) return false;
    std::memcpy(b, d.value.ptr, 6 * sizeof(KtFloat));
    return true;
  }

 private:
  void *shader_;
  GetPredefinedFunc get_;
};

/* ---- placement ---------------------------------------------------------------------------------------------------- */

struct Vec {
  double x, y, z;
};
inline Vec cross(const Vec &a, const Vec &b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double length(const Vec &v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
inline Vec scaled(const Vec &v, double k) { return {v.x * k, v.y * k, v.z * k}; }
inline KtDoubleVector dv(const Vec &v) { return {v.x, v.y, v.z}; }

// A unit vector perpendicular to v: the component of smallest magnitude becomes 0,
// the other two swap with one sign changed; each component rounded to float.
Vec perpendicular(const Vec &v) {
  const double ax = std::fabs(v.x), ay = std::fabs(v.y), az = std::fabs(v.z);
  Vec r;
  if (ax < ay)
    r = az > ax ? Vec{0, v.z, -v.y} : Vec{-v.y, v.x, 0};
  else
    r = az > ay ? Vec{v.z, 0, -v.x} : Vec{v.y, -v.x, 0};
  const double len = length(r);
  if (len > 0.0) r = scaled(r, 1.0 / len);
  return {static_cast<KtFloat>(r.x), static_cast<KtFloat>(r.y), static_cast<KtFloat>(r.z)};
}

struct Placement {
  Xform transform = nullptr;
  bool scaled = false;
  KtStatus status = 0;
};

// The transform that places the geometry of the shader: its own local transform,
// or scaling, rotation about the axis, the frame of axis and front, and the
// location, in that order; then the shader's transform after it. Null (with the
// status) when it cannot be made.
Placement placement(const Args &args) {
  Placement out;
  if (void *local = args.pointer("kilocaltransform")) {
    auto copy = fn<TransformCopyFunc>(kCbTransformCopy);
    out.transform = copy ? copy(xform_of(local)) : nullptr;
    if (!out.transform) {
      out.status = KI_STATUS_NO_MEMORY;
      return out;
    }
  } else {
    auto create = fn<TransformCreateFunc>(kCbTransformCreate);
    out.transform = create ? create() : nullptr;
    if (!out.transform) {
      out.status = KI_STATUS_NO_MEMORY;
      return out;
    }
    double l[3] = {0, 0, 0}, a[3], f[3];
    args.vector("kilocation", l);
    Vec A{0, 0, 1}, F{1, 0, 0};
    bool axis = false, front = false;
    if (args.vector("kiaxis", a)) {
      const Vec v{a[0], a[1], a[2]};
      const double n = length(v);
      if (n >= kTiny) {
        A = scaled(v, 1.0 / n);
        axis = true;
      }
    }
    if (args.vector("kifront", f)) {
      const Vec v{f[0], f[1], f[2]};
      const double n = length(v);
      if (n >= kTiny) {
        F = scaled(v, 1.0 / n);
        front = true;
      }
    }
    Vec S{0, 1, 0};
    if (axis || front) {
      S = cross(A, F);
      const double n = length(S);
      if (n >= kTiny) {
        S = scaled(S, 1.0 / n);
        F = cross(S, A);
      } else if (axis) {
        F = perpendicular(A);
        S = cross(A, F);
      } else {
        S = perpendicular(F);
        A = cross(F, S);
      }
    }
    KtStatus s = 0;
    double k = 1.0, r = 0.0;
    if (args.number("kiscaling", &k) && std::fabs(k - 1.0) >= kTiny) {
      if (auto scale = fn<ScaleFunc>(kCbTransformScale)) s |= scale(out.transform, k, k, k);
      out.scaled = true;
    }
    if (args.number("kirotation", &r) && std::fabs(r) >= kTiny) {
      const KtDoublePoint origin{0, 0, 0};
      const KtDoubleVector about = dv(A);
      if (auto rotate = fn<RotateAxisFunc>(kCbTransformRotateAxis)) s |= rotate(out.transform, &origin, &about, r);
    }
    if (axis || front) {
      const KtDoubleVector x = dv(F), y = dv(S), z = dv(A);
      if (auto frame = fn<RotateMatrixFunc>(kCbTransformRotateMatrix)) s |= frame(out.transform, &x, &y, &z);
    }
    const KtDoubleVector offset{l[0], l[1], l[2]};
    if (auto translate = fn<TranslateFunc>(kCbTransformTranslate)) s |= translate(out.transform, &offset);
    out.status = s;
    if (KI_FAILED(s)) {
      // A transform built half way places nothing.
      transform_release(out.transform);
      out.transform = nullptr;
      out.scaled = false;
      return out;
    }
  }
  if (void *after = args.pointer("kitransform"))
    if (auto concatenate = fn<TransformPairFunc>(kCbTransformConcatenate))
      out.status |= concatenate(out.transform, xform_of(after));
  return out;
}

// Gives the primitive the placement: the placement itself when it has no transform
// of its own, else its own followed by the placement.
void place(KtPrim *q, Xform transform) {
  auto set = fn<PrimTransformFunc>(kCbPrimitiveSetTransform);
  if (!set) return;
  Xform own = nullptr;
  if (q->flags & KI_PRIM_FLAG_TRANSFORMED)
    if (auto get = fn<PrimGetTransformFunc>(kCbPrimitiveGetTransform)) own = get(q);
  if (!own) {
    set(q, transform);
    return;
  }
  auto copy = fn<TransformCopyFunc>(kCbTransformCopy);
  auto concatenate = fn<TransformPairFunc>(kCbTransformConcatenate);
  Xform combined = copy ? copy(own) : nullptr;
  if (!combined || !concatenate) {
    transform_release(combined);
    return;
  }
  concatenate(combined, transform);
  set(q, combined);
  transform_release(combined);
}

/* ---- the class's call-backs --------------------------------------------------------------------------------------- */

KtStatus pg_proc_geom_create(KtPrim *p, void *) { return p ? 0 : KI_STATUS_BAD_ARG; }

KtStatus pg_proc_geom_destroy(KtPrim *p, void *) {
  if (void *s = interface_of(p))
    if (auto destroy = fn<ShaderFunc>(kCbShaderDestroy)) destroy(shader_of(s));
  return 0;
}

_pref *pg_proc_geom_expand(KtPrim *p, void *, void *, KtNat32) {
  void *s = interface_of(p);
  if (!s) return nullptr;
  shader_reset(s);
  if (KI_FAILED(shader_run(s, kEntryPrepare)) || KI_FAILED(shader_run(s, kEntryGenerate))) return nullptr;
  const Args args(s);
  _data g;
  KtStatus gs = 0;
  if (!args.get("kigeometry", &g, &gs) || (gs & KI_STATUS_FAIL) || !g.value.ptr) return nullptr;
  auto *list = static_cast<_pref *>(g.value.ptr);
  const bool temporary = args.truth("kitempgeometry");
  _pref *out = nullptr;
  // The shader's nodes become the result's, one at a time from the first.
  while (list) {
    _pref *node = nullptr;
    list = KiGenericReferenceRemove(list, &node);
    if (!node) break;
    const Placement t = placement(args);
    if (auto *q = static_cast<KtPrim *>(node->datum)) {
      if (t.transform) place(q, t.transform);
      KiPrimitiveExpandUpdate(p, q, 0);
      KiPrimitiveExpandUpdateProcedural(p, q, p, 0);
      if (t.scaled) q->flags |= KI_PRIM_FLAG_NO_LOCAL_TRANSFORM;
      if (temporary) q->flags |= KI_PRIM_FLAG_TEMPORARY;
      out = KiGenericReferenceAppend(out, node);
    } else {
      KiGenericReferenceDestroy(node, nullptr);
    }
    transform_release(t.transform);
  }
  return out;
}

KtStatus pg_proc_geom_bounds(KtPrim *p, void *) {
  void *s = interface_of(p);
  if (!s) return KI_STATUS_BAD_ARG;
  shader_reset(s);
  KtStatus status = shader_run(s, kEntryBounds);
  if (status & KI_STATUS_FAIL) return status;
  const Args args(s);
  KtFloat local[6];
  KtStatus bs = 0;
  if (!args.bounds("kigeometrybounds", local, &bs)) return status | bs;
  const Placement t = placement(args);
  KtFloat placed[6];
  std::memcpy(placed, local, sizeof placed);
  if (t.transform && g_pg && g_pg->services.transform_bounds) g_pg->services.transform_bounds(placed, local, t.transform);
  transform_release(t.transform);
  return status | t.status | KiPrimitiveSetBounds(p, placed);
}

void *pg_proc_geom_copy(KtPrim *, void *) { return nullptr; }
KtStatus pg_proc_geom_debug(KtPrim *, void *) { return 0; }
KtStatus pg_proc_geom_read(KtPrim *, void **, void *) { return kNotSupported; }
KtStatus pg_proc_geom_write(KtPrim *, void *, void *) { return kNotSupported; }

}  // namespace

KtStatus ks_pg_init_proc_geom(void) {
  g_class = KiProceduralClassCreate();
  // Without the class the module runs without procedural geometry.
  if (!g_class) return 0;
  KiProceduralClassSetName(g_class, KI_PROC_GEOM_CLASS_NAME);
  using ki::as_func;
  KiProceduralClassSetCallBack(g_class, KI_PROC_CB_CREATE, as_func(pg_proc_geom_create));
  KiProceduralClassSetCallBack(g_class, KI_PROC_CB_DESTROY, as_func(pg_proc_geom_destroy));
  KiProceduralClassSetCallBack(g_class, KI_PROC_CB_EXPAND, as_func(pg_proc_geom_expand));
  KiProceduralClassSetCallBack(g_class, KI_PROC_CB_BOUNDS, as_func(pg_proc_geom_bounds));
  KiProceduralClassSetCallBack(g_class, KI_PROC_CB_COPY, as_func(pg_proc_geom_copy));
  KiProceduralClassSetCallBack(g_class, KI_PROC_CB_DEBUG, as_func(pg_proc_geom_debug));
  KiProceduralClassSetCallBack(g_class, KI_PROC_CB_READ, as_func(pg_proc_geom_read));
  KiProceduralClassSetCallBack(g_class, KI_PROC_CB_WRITE, as_func(pg_proc_geom_write));
  return 0;
}

KtStatus ks_pg_term_proc_geom(void) {
  KtStatus s = g_class ? KiProceduralClassDestroy(g_class) : 0;
  g_class = nullptr;
  return s;
}

KI_API KtPrim *KiPrimitiveCreateProcGeom(void *shader) {
  if (!shader || !g_class) return nullptr;
  KtPrim *p = KiPrimitiveCreateProcedural(g_class, nullptr);
  if (!p) return nullptr;
  p->flags |= KI_PRIM_FLAG_COMPLEX_PROCEDURAL;
  if (KiContentsFindOffset(p->contents, KI_VERT_PROPERTY_TEXCOORDS) < 0) {
    const KtNat32 texcoords = KI_VERT_PROPERTY_TEXCOORDS;
    KtContents *c = KiContentsUnion(p->contents, 1, &texcoords);
    if (!c || KiPrimitiveSetContents(p, c) != 0) {
      KiPrimitiveDestroy(p);
      return nullptr;
    }
  }
  // The interfaces module holds the shader; without it the primitive could never
  // reach its geometry.
  auto set = fn<SetInterfaceFunc>(kCbPrimitiveSetInterface);
  if (!set || KI_FAILED(set(p, shader)) || interface_of(p) != shader) {
    if (set) set(p, nullptr);
    KiPrimitiveDestroy(p);
    return nullptr;
  }
  shader_reset(shader);
  return p;
}
