// Mesh expansion: a polygon, mesh or poly-line primitive that carries a transform
// expands to a copy whose vertices (and normals) are in world space; under a
// reflecting transform the copy's polygons can be turned round so that they keep
// facing outwards. An untransformed one is base geometry already.

#include "ki_geom_run.hpp"
#include "pg_expand.hpp"

using namespace pgx;

namespace {

constexpr KtNat32 kTypeMirrored = 0x1000u;  // the transform module's type bit of a reflection

/* The contents of the copy: what was asked (the source's when nothing was), no
 * invented normals, every vertex property with 0x40, and what the type needs. */
KtContents *copy_contents(KtPrim *p, KtContents *c, KtNat32 f) {
  KtContents *cc = c;
  if (!cc) {
    // The source's own contents, with the bookkeeping properties the results get.
    KtNat32 codes[2];
    KtNat32 n = 0;
    if ((f & KI_EXPAND_PARENT) && !has_prop(p, KI_PRIM_PROPERTY_PARENT)) codes[n++] = KI_PRIM_PROPERTY_PARENT;
    if ((f & (KI_EXPAND_ANCESTORS | KI_EXPAND_ROOT_ANCESTOR)) && !has_prop(p, KI_PRIM_PROPERTY_ANCESTORS))
      codes[n++] = KI_PRIM_PROPERTY_ANCESTORS;
    cc = n ? KiContentsUnion(p->contents, n, codes) : p->contents;
    if (!cc) return nullptr;
  }
  const KtNat32 normal = idx(KI_VERT_PROPERTY_NORMAL);
  if (cc->layout[pg::kVert]->slot[normal].offset >= 0 && pg_layout(p, pg::kVert)->slot[normal].offset < 0) {
    const KtNat32 code = KI_VERT_PROPERTY_NORMAL;
    cc = KiContentsSubtract(cc, 1, &code);
    if (!cc) return nullptr;
  }
  if (f & KI_EXPAND_KEEP_VERTEX_PROPS) cc = ks_pg_contents_union_verts_only(cc, p->contents);
  if (!cc) return nullptr;
  KtContents *type_default = KiPrimTypeGetDefaultContents(pg_type(p));
  return type_default ? KiContentsUnionContents(cc, type_default, KI_CONTENTS_ALL) : cc;
}

/* Every copied vertex's position, and its normal when the layout has one, into
 * world space as the copy is made; the box of the new positions is kept. The
 * transform module's batch moves a run at once where it stands for the functions
 * fetched; else they are called vertex by vertex. */
class Bake final : public PgVertexHook {
 public:
  Bake(const KtEntityContents *vl, void *t)
      : world_(vl->slot[idx(KI_VERT_PROPERTY_WORLD)].offset),
        normal_(vl->slot[idx(KI_VERT_PROPERTY_NORMAL)].offset),
        point_(g_pg->services.transform_point),
        transform_normal_(g_pg->services.transform_normal),
        batch_(batch_for(point_, transform_normal_)),
        t_(t) {}
  void apply(void *const *vertices, KtNat32 count) override {
    if (world_ < 0) return;
    if (batch_) {
      batch_->apply(vertices, count, world_, normal_, t_);
    } else {
      for (KtNat32 i = 0; i < count; ++i) one(static_cast<char *>(vertices[i]));
    }
    for (KtNat32 i = 0; i < count; ++i) {
      KtFloat out[3];
      std::memcpy(out, static_cast<const char *>(vertices[i]) + world_, sizeof out);
      for (int a = 0; a < 3; ++a) {
        if (first_ || out[a] < lo_[a]) lo_[a] = out[a];
        if (first_ || out[a] > hi_[a]) hi_[a] = out[a];
      }
      first_ = false;
    }
  }
  // The box of the vertices baked; false without any.
  bool box(KtFloat *b) const {
    if (first_) return false;
    for (int a = 0; a < 3; ++a) {
      b[2 * a] = lo_[a];
      b[2 * a + 1] = hi_[a];
    }
    return true;
  }

 private:
  const KtInt32 world_, normal_;
  const PgTransformPointFunc point_;
  const PgTransformNormalFunc transform_normal_;
  const ki::geom::TransformRecords *const batch_;
  void *const t_;
  KtFloat lo_[3] = {0, 0, 0}, hi_[3] = {0, 0, 0};
  bool first_ = true;

  static const ki::geom::TransformRecords *batch_for(PgTransformPointFunc point, PgTransformNormalFunc normal) {
    const ki::geom::TransformRecords *b = ki::geom::transform_records();
    return b && b->point == ki::as_func(point) && b->normal == ki::as_func(normal) ? b : nullptr;
  }
  void one(char *v) {
    KtFloat at[3], out[3];
    std::memcpy(at, v + world_, sizeof at);
    std::memcpy(out, at, sizeof out);  // a point the transform refuses keeps its place
    point_(out, at, t_);
    std::memcpy(v + world_, out, sizeof out);
    if (normal_ >= 0) {
      KtFloat n[3], m[3];
      std::memcpy(n, v + normal_, sizeof n);
      std::memcpy(m, n, sizeof m);
      transform_normal_(m, at, n, t_);
      std::memcpy(v + normal_, m, sizeof m);
    }
  }
};

/* Turns every polygon of the copy round and connects its edges again. */
KtStatus reverse_polygons(KtPrim *copy) {
  const KtEntityContents *pl = pg_layout(copy, pg::kPoly), *el = pg_layout(copy, pg::kEdge);
  const KtNat32 pvrefs = idx(KI_POLY_PROPERTY_VREFS), evrefs = idx(KI_EDGE_PROPERTY_VREFS);
  const KtInt32 polys = el->slot[idx(KI_EDGE_PROPERTY_POLYS)].offset;
  const KtInt32 links = el->slot[idx(KI_EDGE_PROPERTY_EDGES)].offset;
  // Each edge now starts at its old second end; its polygon links are cleared for
  // the update to find them again.
  pg_each_in_ring(copy, pg::kEdge, pg_list_head(copy, pg::kEdge), [&](void *e) {
    auto *node = static_cast<KtVertexReference *>(pg_ptr_at(el, e, evrefs));
    if (node) pg_set_ptr_at(el, e, evrefs, node->next);
    if (polys >= 0) std::memset(static_cast<char *>(e) + polys, 0, 2 * sizeof(void *));
    if (links >= 0) {
      void *self[2] = {e, e};
      std::memcpy(static_cast<char *>(e) + links, self, sizeof self);
    }
  });
  pg_each_in_ring(copy, pg::kPoly, pg_list_head(copy, pg::kPoly), [&](void *f) {
    ks_pg_reverse_vref_list(static_cast<KtVertexReference *>(pg_ptr_at(pl, f, pvrefs)));
  });
  return ks_pg_prim_update_edge(copy);
}

}  // namespace

_pref *ks_pg_expand_mesh(KtPrim *p, KtContents *c, KtNat32 f, KtPrimFlag pf, void *t) {
  PgVars *v = g_pg;
  if (!p || !v) return nullptr;
  if (!(pf & KI_PRIM_FLAG_TRANSFORMED) && !t) {
    // Base geometry already; with 0x10000 it takes the contents asked for in place.
    if (f & KI_EXPAND_IN_PLACE) {
      if (c == p->contents) {
        KiPrimitiveResetProperty(p, KI_PRIM_PROPERTY_EDGES);
      } else if (c) {
        if (KtContents *to = KiContentsUnionContents(p->contents, c, KI_CONTENTS_ALL)) KiPrimitiveSetContents(p, to);
      }
    }
    return nullptr;
  }
  // A copy that cannot be made is a failure no call chain returns: it goes to the
  // system status word, and the primitive expands to nothing.
  auto fail = []() {
    expansion_ran_out();
    return ks_pg_empty_expansion();
  };
  KtContents *cc = copy_contents(p, c, f);
  if (!cc) return fail();
  // The transform: the one given, else the primitive's own. The copy's vertices go
  // to world space as they are made, and its planes are made afresh from them (after
  // the polygons are turned round, under a reflection that asks for it).
  void *transform = t ? t : prim_ptr(p, KI_PRIM_PROPERTY_TRANSFORM);
  const KtPrimFlag type = pg_type(p);
  const bool mirrored = (transform_type(transform) & kTypeMirrored) != 0;
  const bool reverse = v->control.reverse_mirrored.load(std::memory_order_relaxed) && mirrored &&
                       type != KI_PRIM_TYPE_POLY_LINE && pg_list_head(p, pg::kPoly);
  Bake bake(cc->layout[pg::kVert], transform);
  KtPrim *copy = ks_pg_primitive_copy(p, cc, &bake, reverse ? 0 : 1);
  if (!copy) return fail();
  if (t) v->services.primitive_set_transform(copy, t);
  // The copy is in world space: it carries no transform that applies, and it is
  // the expansion's to destroy. A retained expansion of the source is not its.
  copy->flags = pf & ~(KI_PRIM_FLAG_TRANSFORMED | KI_PRIM_FLAG_PROTECTED | KI_PRIM_FLAG_RETAINED);
  KiPrimitiveExpandUpdate(p, copy, 1);
  // Edges that cannot be connected again leave a copy that is not the source's
  // mesh: the expansion fails.
  if (reverse) {
    if (KI_FAILED(reverse_polygons(copy))) {
      KiPrimitiveDestroy(copy);
      return fail();
    }
    KiPolygonResetProperty(copy, nullptr, KI_POLY_PROPERTY_PLANE);
  }
  // The box of the moved vertices is the copy's bounds, except for poly-lines, whose
  // bounds widen with their line width.
  KtFloat box[6];
  const bool lines = type == KI_PRIM_TYPE_POLY_LINE || type == KI_PRIM_TYPE_POLY_LINE_SET;
  if (!lines && has_prop(copy, KI_PRIM_PROPERTY_BOUNDS) && bake.box(box)) {
    _data value = pg_value(KI_TYPE_FLOAT_PTR, box);
    KiPrimitiveSetProperty(copy, KI_PRIM_PROPERTY_BOUNDS, &value);
  } else {
    KiPrimitiveResetProperty(copy, KI_PRIM_PROPERTY_BOUNDS);
  }
  _pref *r = KiGenericReferenceCreate(copy);
  if (!r) {
    KiPrimitiveDestroy(copy);
    return fail();
  }
  return r;
}
