// Trees: the records behind tree primitives, the procedural class with its create,
// copy, destroy and expand call-backs, and the public creator.
//
// A tree stands on its position, as wide and as high as its scale, turned by theta
// about the vertical. It expands into two quads crossing on its vertical axis at
// right angles, quad A in the plane y = 0 of the tree and quad B in x = 0, each
// mapping its kind's image once through a planar texture space of its own.

#include <cstring>

#include "ki_geom_expand.h"
#include "kimemman.h"
#include "kipoly.h"
#include "kishader.h"
#include "tr_internal.h"

namespace tr {
namespace {

constexpr KtNat32 kSpaceClass = 0x50005u;
constexpr KtNat32 kCopiedFlags =
    KI_PRIM_FLAG_NO_SHADOW_CAST | KI_PRIM_FLAG_NO_SHADOW_RECEIVE | KI_PRIM_FLAG_BACKDROP | KI_PRIM_FLAG_SUPPORT_PLANE;
constexpr KtFloat kUnitBounds[6] = {-0.5f, 0.5f, -0.5f, 0.5f, 0.0f, 1.0f};

// The two quads of a unit tree and the planes their images lie in.
struct Quad {
  KtPoint corner[4];
  KtPoint origin;
  KtVector normal;
};
constexpr Quad kQuads[2] = {
    {{{-0.5f, 0, 0}, {0.5f, 0, 0}, {0.5f, 0, 1}, {-0.5f, 0, 1}}, {-0.5f, 0, 0}, {0, 1, 0}},
    {{{0, -0.5f, 0}, {0, 0.5f, 0}, {0, 0.5f, 1}, {0, -0.5f, 1}}, {0, -0.5f, 0}, {1, 0, 0}},
};
constexpr KtVector kUp = {0, 0, 1};

_data triple(KtType type, const KtFloat *xyz) {
  _data d = ki::data_none();
  d.type = type;
  d.value.point = KtPoint{xyz[0], xyz[1], xyz[2]};
  return d;
}

// A planar texture space over one quad of the unit tree; the expansion places it
// with the tree.
KtShader *make_space(const Quad &q) {
  KtShader *s = KiShaderCreate(kSpaceClass, "arbitrary plane");
  if (!s) return nullptr;
  const _data aspect = ki::data_float(1.0f), o = triple(KI_TYPE_POINT, &q.origin.x),
              n = triple(KI_TYPE_VECTOR, &q.normal.x), u = triple(KI_TYPE_VECTOR, &kUp.x);
  const KtStatus st = KiShaderSetArg(s, "aspect ratio", &aspect) | KiShaderSetArg(s, "up", &u) |
                      KiShaderSetArg(s, "origin", &o) | KiShaderSetArg(s, "normal vector", &n);
  if (KI_FAILED(st)) {
    KiShaderDestroy(s);
    return nullptr;
  }
  return s;
}

// The texture space of one quad placed with the tree: its scale, and its plane's
// origin, normal and up taken through the tree's transform.
KtStatus place_space(const KtSimpleTree &r, const Quad &q, KtShader *s) {
  KtPoint origin{};
  KtVector normal{}, up{};
  KtStatus st = KiTransformPoint(&origin, &q.origin, r.transform);
  st |= KiTransformVector(&normal, &q.normal, r.transform);
  st |= KiTransformVector(&up, &kUp, r.transform);
  const _data scale = ki::data_float(static_cast<KtFloat>(r.scale)), o = triple(KI_TYPE_POINT, &origin.x),
              n = triple(KI_TYPE_VECTOR, &normal.x), u = triple(KI_TYPE_VECTOR, &up.x);
  return st | KiShaderSetArg(s, "scale", &scale) | KiShaderSetArg(s, "origin", &o) |
         KiShaderSetArg(s, "normal vector", &n) | KiShaderSetArg(s, "up", &u);
}

KtStatus make_spaces(KtSimpleTree &r) {
  for (int i = 0; i < 2; ++i)
    if (!(r.space[i] = make_space(kQuads[i]))) return kNoMemory;
  return 0;
}

// The transform scales, turns about the vertical through the origin, then moves to
// the position; the bounds are the unit tree's taken through it.
KtStatus place(KtSimpleTree &r) {
  r.transform = KiTransformCreate();
  if (!r.transform) return kNoMemory;
  const KtDoublePoint centre{0, 0, 0};
  const KtDoubleVector axis{0, 0, 1};
  const KtDoubleVector at{r.position[0], r.position[1], r.position[2]};
  KtStatus s = KiTransformScale(r.transform, r.scale, r.scale, r.scale);
  s |= KiTransformRotateAxis(r.transform, &centre, &axis, r.theta);
  s |= KiTransformTranslate(r.transform, &at);
  return s | KiTransformBounds(r.bounds, kUnitBounds, r.transform);
}

KtSimpleTree *record_of(void *data) { return static_cast<KtSimpleTree *>(data); }

/* ---- the class's call-backs ------------------------------------------------------------------------------------- */

KtStatus on_create(KtPrim *p, void *data) {
  KtSimpleTree *r = record_of(data);
  if (!p || !r) return kUnanswered;
  KtStatus s = KiPrimitiveSetBounds(p, r->bounds);
  if (r->material) s |= KiPrimitiveSetMaterial(p, r->material);
  return s | KiPrimitiveSetSidedness(p, 1);
}

void *on_copy(KtPrim *, void *data) {
  TrVars *v = vars();
  KtSimpleTree *r = record_of(data);
  if (!v || !r) return data;
  const std::lock_guard hold(v->lock);
  ++r->refs;
  if (r->type) ++r->type->instances;
  return data;
}

KtStatus on_destroy(KtPrim *, void *data) {
  TrVars *v = vars();
  KtSimpleTree *r = record_of(data);
  if (!v || !r) return 0;
  const std::lock_guard hold(v->lock);
  if (r->type) --r->type->instances;
  if (--r->refs > 0) return 0;
  r->type = nullptr;  // counted off above
  record_release(*v, r);
  return 0;
}

// The quad's contents hold what the caller asks for, less vertex normals: a quad's
// normal is its plane's.
KtStatus merge_contents(KtPrim *quad, KtContents *wanted) {
  if (!wanted) return 0;
  const KtNat32 normal = KI_VERT_PROPERTY_NORMAL;
  KtContents *without = KiContentsSubtract(wanted, 1, &normal);
  KtContents *joined = without ? KiContentsUnionContents(KiPrimitiveGetContents(quad), without, KI_CONTENTS_ALL) : nullptr;
  return joined ? KiPrimitiveSetContents(quad, joined) : kNoMemory;
}

// The key under which the quad's expansion is tagged.
void *first_vertex(KtPrim *q) {
  _data v = ki::data_none();
  if (KiPrimitiveGetProperty(q, KI_PRIM_PROPERTY_VERTS, &v) != 0 || !v.value.ptr) return nullptr;
  return *static_cast<void **>(v.value.ptr);
}

KtPrim *make_quad(KtPrim *tree, const KtSimpleTree &r, int which, KtContents *wanted) {
  KtPoint world[4];
  KtStatus s = 0;
  for (int i = 0; i < 4; ++i) s |= KiTransformPoint(&world[i], &kQuads[which].corner[i], r.transform);
  const KtNat32 codes[] = {KI_VERT_PROPERTY_WORLD};
  const _data values[] = {ki::data_ptr(world)};
  KtPrim *q = KI_FAILED(s) ? nullptr : KiPrimitiveCreatePolygon(4, 1, codes, values);
  if (!q) return nullptr;
  s |= KiPrimitiveSetBounds(q, r.bounds);
  if (r.material) s |= KiPrimitiveSetMaterial(q, r.material);
  s |= KiPrimitiveSetTextureSpace(q, r.space[which]);
  KtNat32 flags = KiPrimitiveGetFlags(q) | KI_PRIM_FLAG_SIDEDNESS | KI_PRIM_FLAG_TEMPORARY;
  if (KtTransform own = KiPrimitiveGetTransform(tree)) {
    s |= KiPrimitiveSetTransform(q, own);
    flags |= KI_PRIM_FLAG_TRANSFORMED;
  }
  flags |= KiPrimitiveGetFlags(tree) & kCopiedFlags;
  s |= KiPrimitiveSetFlags(q, flags);
  if (r.space[which]) s |= place_space(r, kQuads[which], r.space[which]);
  s |= merge_contents(q, wanted);
  s |= KiPrimitiveExpandUpdate(tree, q, 1);
  s |= KiPrimitiveExpandUpdateProcedural(tree, q, first_vertex(q), 0);
  if (KI_FAILED(s)) {
    KiPrimitiveDestroy(q);
    return nullptr;
  }
  return q;
}

_pref *on_expand(KtPrim *p, void *data, void *contents, KtNat32) {
  const KtSimpleTree *r = record_of(data);
  if (!p || !r) return nullptr;
  _pref *out = nullptr;
  for (int which = 0; which < 2; ++which) {
    KtPrim *q = make_quad(p, *r, which, static_cast<KtContents *>(contents));
    _pref *node = q ? KiPrimitiveReferenceCreate(q) : nullptr;
    if (!node) {
      if (q) KiPrimitiveDestroy(q);
      KiPrimitiveReferenceDestroy(out, 1);
      return nullptr;
    }
    out = KiPrimitiveReferenceAppend(out, node);
  }
  return out;
}

}  // namespace

KtSimpleTree *record_take(TrVars &v) {
  auto *r = static_cast<KtSimpleTree *>(KiFreeListAllocate(v.records));
  if (r) {
    std::memset(static_cast<void *>(r), 0, sizeof *r);
    r->refs = 1;
  }
  return r;
}

void record_set_kind(KtSimpleTree *r, KtSimpleTreeType *kind) {
  r->type = kind;
  ++kind->instances;
}

void record_release(TrVars &v, KtSimpleTree *r) {
  if (!r) return;
  if (r->type) --r->type->instances;
  if (r->transform) KiTransformDestroy(r->transform);
  for (KtShader *s : r->space)
    if (s) KiShaderDestroy(s);
  KiFreeListDeallocate(v.records, r);
}

KtStatus class_initialise(TrVars &v) {
  v.records = KiFreeListCreate(kRecordListId, sizeof(KtSimpleTree));
  v.cls = KiProceduralClassCreate();
  if (!v.records || !v.cls) return kShort;
  KtStatus s = KiProceduralClassSetName(v.cls, KI_TREE_CLASS_NAME);
  using ki::as_func;
  const struct {
    KtNat32 kind;
    KtFunc f;
  } callbacks[] = {{KI_PROC_CB_CREATE, as_func(on_create)},         {KI_PROC_CB_DESTROY, as_func(on_destroy)},
                   {KI_PROC_CB_EXPAND, as_func(on_expand)},         {KI_PROC_CB_COPY, as_func(on_copy)},
                   {KI_PROC_CB_READ, as_func(binary_read)},         {KI_PROC_CB_WRITE, as_func(binary_write)},
                   {KI_PROC_CB_ARCHIVE_READ, as_func(archive_read)}, {KI_PROC_CB_ARCHIVE_WRITE, as_func(archive_write)}};
  for (const auto &c : callbacks) s |= KiProceduralClassSetCallBack(v.cls, c.kind, c.f);
  return s ? kShort : 0;
}

void class_terminate(TrVars &v) {
  if (v.cls) KiProceduralClassDestroy(v.cls);
  if (v.records) KiFreeListDestroy(v.records);
  v.cls = nullptr;
  v.records = nullptr;
}

}  // namespace tr

KI_API KtPrim *KiPrimitiveCreateSimpleTree(const char *type, KtDouble scale, KtDouble theta, const KtPoint *position) {
  tr::TrVars *v = tr::vars();
  if (!v || !position || !(scale > 0)) return nullptr;
  const std::lock_guard hold(v->lock);
  KtSimpleTreeType *kind = tr::kind_find(*v, type);
  if (!kind) return nullptr;
  KtSimpleTree *r = tr::record_take(*v);
  KtMaterial *material = r ? tr::kind_material(*v, kind) : nullptr;
  if (!material) {
    tr::record_release(*v, r);
    return nullptr;
  }
  r->material = material;
  const bool spaces = !KI_FAILED(tr::make_spaces(*r));
  r->scale = scale;
  r->theta = theta;
  r->position[0] = position->x;
  r->position[1] = position->y;
  r->position[2] = position->z;
  KtPrim *p = !spaces || KI_FAILED(tr::place(*r)) ? nullptr : KiPrimitiveCreateProcedural(v->cls, r);
  if (!p) {
    tr::record_release(*v, r);
    return nullptr;
  }
  KiPrimitiveSetFlags(p, KiPrimitiveGetFlags(p) | KI_PRIM_FLAG_COMPLEX_PROCEDURAL);
  tr::record_set_kind(r, kind);
  return p;
}
