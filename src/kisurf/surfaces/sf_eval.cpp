// The evaluated surface of a surface primitive (its class, data, periods, ranges and
// discontinuities behind the common surface-object table), the update that binds it
// and cuts the surface into sub-faces at its discontinuities, and the expansion
// call-back that turns a surface primitive into facets or generators.

#include <cstdint>
#include <cstring>
#include <new>

#include "kimemman.h"
#include "sf_expand.h"

namespace {

using namespace sf;

constexpr KtNat32 kEvalList = 0xE0002u;
constexpr KtNat32 kCreateFacets = 0xD0001u, kDetachFacets = 0xD0002u, kCreateGenerators = 0xD0004u,
                  kDetachGenerators = 0xD0005u;
constexpr KtNat32 kFacetsProperty = 286u, kGeneratorsProperty = 287u;
constexpr KtNat32 kSubsetKinds = KI_CONTENTS_POLYGON | KI_CONTENTS_VERTEX;

bool is_surface(const KtPrim *p) { return p && (p->flags & KI_PRIM_TYPE_MASK) == KI_PRIM_TYPE_SURFACE; }

// The address of a property's stored value, or null.
template <typename T> T *slot(KtPrim *p, KtNat32 code, KtStatus *status = nullptr) {
  _data v = ki::data_none();
  const KtStatus s = p ? KiPrimitiveGetProperty(p, code, &v) : kBad;
  if (status) *status |= KI_FAILED(s) ? s : 0;
  return KI_FAILED(s) ? nullptr : static_cast<T *>(v.value.ptr);
}
// A failed read and a stored value equal to the default look the same to the caller. Code that
// must tell them apart uses slot with a status.
template <typename T> T value_of(KtPrim *p, KtNat32 code, T none) {
  T *at = slot<T>(p, code);
  return at ? *at : none;
}

KtEvalSurface *eval(KtSurfaceObject *s) { return reinterpret_cast<KtEvalSurface *>(s); }
// No check is made on the class or the call-back. The surface must have been bound by
// KsEvalSurfaceInstUpdate, and the entry must be one whose capability bit is set.
template <typename F> F cb(KtSurfaceObject *s, KtNat32 number) {
  return reinterpret_cast<F>(eval(s)->klass->call_backs[number]);
}

/* ---- the evaluated-surface table ---------------------------------------------------------------- */

KtStatus es_destroy(KtSurfaceObject *s) {
  KsEvalSurfaceInstDelete(eval(s));
  return 0;
}
const char *es_name(KtSurfaceObject *) { return "evaluated_surface"; }
KtNat32 es_type(KtSurfaceObject *) { return KI_SURF_OBJECT_EVALUATED; }

KtBoolean range(KtSurfaceObject *s, KtNat32 first, KtDouble *a, KtDouble *b) {
  // The bounds are four numbers, u low, u high, v low, v high, so first is 0 for u and 2 for v.
  // When the property can't be read both ends become 0 and the answer is false.
  const KtDouble *r = slot<KtDouble>(eval(s)->prim, KI_SURF_PROPERTY_UV_BOUND);
  const KtDouble lo = r ? r[first] : 0, hi = r ? r[first + 1] : 0;
  if (a) *a = lo;
  if (b) *b = hi;
  return hi > lo;
}
KtNat32 discs(KtSurfaceObject *s, KtNat32 count_code, KtNat32 array_code, KtDouble **out) {
  const KtNat32 n = value_of<KtNat32>(eval(s)->prim, count_code, 0);
  // The array pointer is the one stored in the property, not a copy, so it must not be freed by
  // the caller. With a count of 0 out is not written, and the count has to be looked at first.
  if (n && out) *out = value_of<KtDouble *>(eval(s)->prim, array_code, nullptr);
  return n;
}
KtDouble es_u_period(KtSurfaceObject *s) { return value_of<KtDouble>(eval(s)->prim, KI_SURF_PROPERTY_U_PERIOD, 0.0); }
KtDouble es_v_period(KtSurfaceObject *s) { return value_of<KtDouble>(eval(s)->prim, KI_SURF_PROPERTY_V_PERIOD, 0.0); }
KtBoolean es_u_range(KtSurfaceObject *s, KtDouble *a, KtDouble *b) { return range(s, 0, a, b); }
KtBoolean es_v_range(KtSurfaceObject *s, KtDouble *a, KtDouble *b) { return range(s, 2, a, b); }
KtNat32 es_u_disc(KtSurfaceObject *s, KtDouble **d) {
  return discs(s, KI_SURF_PROPERTY_NUM_U_DISC, KI_SURF_PROPERTY_U_DISC, d);
}
KtNat32 es_v_disc(KtSurfaceObject *s, KtDouble **d) {
  return discs(s, KI_SURF_PROPERTY_NUM_V_DISC, KI_SURF_PROPERTY_V_DISC, d);
}

// Callers consult the capability bits before they call these.
KtStatus es_point(KtSurfaceObject *s, const KtDouble *uv, KtDouble *p) {
  return cb<KtSurfPointFunc>(s, KI_SURF_CLASS_POINT)(eval(s)->data, uv, p);
}
KtStatus es_normal(KtSurfaceObject *s, const KtDouble *uv, KtDouble *n) {
  return cb<KtSurfNormalFunc>(s, KI_SURF_CLASS_NORMAL)(eval(s)->data, uv, n);
}
KtStatus es_derivs1(KtSurfaceObject *s, const KtDouble *uv, KtDouble *p, KtDouble *du, KtDouble *dv) {
  return cb<KtSurfDerivsFunc>(s, KI_SURF_CLASS_DERIVS)(eval(s)->data, uv, p, du, dv);
}
KtStatus es_derivs2(KtSurfaceObject *s, const KtDouble *uv, KtDouble *p, KtDouble *du, KtDouble *dv, KtDouble *duu,
                    KtDouble *duv, KtDouble *dvv) {
  return cb<KtSurfDerivs2Func>(s, KI_SURF_CLASS_DERIVS2)(eval(s)->data, uv, p, du, dv, duu, duv, dvv);
}
KtStatus es_bound(KtSurfaceObject *s, const KtDouble *box, KtFloat *bounds) {
  return cb<KtSurfBoundsFunc>(s, KI_SURF_CLASS_BOUNDS)(eval(s)->data, box, bounds);
}
KtStatus es_prop(KtSurfaceObject *s, void *a, void *b, KtInt32 c) {
  return cb<KtSurfPropFunc>(s, KI_SURF_CLASS_PROP)(eval(s)->data, static_cast<KtDouble *>(a),
                                                   static_cast<KtDouble *>(b), c);
}
// An evaluated surface belongs to its prim-face and is not copied: no surface object
// would own a copy of the class data.
KtStatus es_copy(KtSurfaceObject *) { return 0; }
KtStatus es_debug(KtSurfaceObject *s) {
  KtEvalSurface *e = eval(s);
  // Unlike the evaluators above, this tests the class and the call-back itself, because no
  // capability bit stands for the debug entry.
  if (e->klass)
    if (auto f = reinterpret_cast<KtSurfDebugFunc>(e->klass->call_backs[KI_SURF_CLASS_DEBUG])) f(e->data);
  return 0;
}

// Matched to the class by position, like every table of this kind. ks_sf_eval_list_create copies
// it, and new surfaces are given the copy.
const KtSurfaceObjectClass kEvalTable = {
    es_destroy, es_name,   es_type,    es_u_period, es_u_range, es_u_disc, es_v_period,
    es_v_range, es_v_disc, nullptr,    nullptr,     es_point,   es_normal, es_derivs1,
    es_derivs2, es_bound,  es_prop,    es_copy,     es_debug,
};

/* ---- the status word ---------------------------------------------------------------------------- */

void or_status(KtStatus s) {
  SfExpandVars *x = ks_sf_expand();
  KtStatus *word = x ? x->status_word.load(std::memory_order_acquire) : nullptr;
  if (word && s) __atomic_fetch_or(word, s, __ATOMIC_ACQ_REL);
}

/* ---- the update ----------------------------------------------------------------------------------- */

// Strictly ascending and strictly inside (lo, hi).
bool ascending_inside(const KtDouble *d, KtNat32 n, KtDouble lo, KtDouble hi) {
  if (n && !d) return false;
  KtDouble last = lo;
  for (KtNat32 i = 0; i < n; ++i) {
    // Written as a negated comparison so that a NaN fails too. For a range 0 to 4, the values 1
    // and 3 pass, while 1 and 1, or 0 and 2, are refused here; 1 and 4 fails the last test below.
    if (!(d[i] > last)) return false;
    last = d[i];
  }
  return n == 0 || last < hi;
}

KtStatus build_sub_faces(KtPrim *p, KtPrimFace *face, KtEvalSurface *surface, const KtDouble *r) {
  KtStatus s = 0;
  // The reads share one status, so a failure of any of them ends the build before anything is
  // allocated. The arrays are asked for only when their count is not 0.
  const KtNat32 *e_at = slot<KtNat32>(p, KI_SURF_PROPERTY_NUM_U_DISC, &s);
  const KtNat32 e = e_at ? *e_at : 0;
  KtDouble *const *ud = e ? slot<KtDouble *>(p, KI_SURF_PROPERTY_U_DISC, &s) : nullptr;
  const KtNat32 *f_at = slot<KtNat32>(p, KI_SURF_PROPERTY_NUM_V_DISC, &s);
  const KtNat32 f = f_at ? *f_at : 0;
  KtDouble *const *vd = f ? slot<KtDouble *>(p, KI_SURF_PROPERTY_V_DISC, &s) : nullptr;
  if (KI_FAILED(s)) return s;
  // Without discontinuities there is no grid, and the face stays whole.
  if (e == 0 && f == 0) return 0;
  const KtDouble *u = ud ? *ud : nullptr, *v = vd ? *vd : nullptr;
  // Cells of no width, or out of order, would overlap their neighbours.
  if (!ascending_inside(u, e, r[0], r[1]) || !ascending_inside(v, f, r[2], r[3])) return kBad;
  // The grid counts its cells in 16 bits a direction.
  if (e >= 0xFFFFu || f >= 0xFFFFu) return kBad;
  // The product is formed in 64 bits, since two large counts could overflow 32. The test after it
  // is needed because the allocation takes a 32-bit size.
  const std::uint64_t cells = std::uint64_t{e + 1} * (f + 1), bytes = cells * sizeof(KtSfFace *);
  if (bytes > 0xFFFFFFFFu) return kNoMemory;
  auto *grid = static_cast<KtSfFace **>(KiAllocate(static_cast<KtNat32>(bytes)));
  if (!grid) return kNoMemory;
  KtNat32 made = 0;
  // The cells run along u first, so cell (i, j) is stored at j * (e + 1) + i. With two cuts in u
  // and one in v there are 3 by 2 cells, and the cell (1, 1) is at index 4.
  for (KtNat32 j = 0; j <= f; ++j)
    for (KtNat32 i = 0; i <= e; ++i) {
      // The first and last cells borrow the ends of the whole range. With cuts at 1 and 3 in 0 to
      // 4, the cells are 0 to 1, 1 to 3 and 3 to 4.
      const KtDouble u_lo = i == 0 ? r[0] : u[i - 1], u_hi = i < e ? u[i] : r[1];
      const KtDouble v_lo = j == 0 ? r[2] : v[j - 1], v_hi = j < f ? v[j] : r[3];
      KtDiscSurface *d = KsDiscSurfaceCreate(&surface->base, r, u_lo, u_hi, v_lo, v_hi, e != 0, f != 0);
      KtSfFace *sub = d ? KsFaceCreate(&d->base) : nullptr;
      if (!sub) {
        // A disc-surface whose face could not be made has no face to hold it, so it is destroyed
        // by hand. Then the faces made so far and the grid array go.
        if (d) d->base.table->destroy(&d->base);
        for (KtNat32 k = 0; k < made; ++k) KsFaceDestroy(grid[k]);
        KiDeallocate(grid);
        return kNoMemory;
      }
      grid[made++] = sub;
    }
  // The face is given its counts and grid only when every cell exists, so a failure above leaves
  // it as it was. The earlier limit on e and f makes the added 1 fit in 16 bits.
  face->nu = static_cast<KtNat16>(e + 1);
  face->nv = static_cast<KtNat16>(f + 1);
  face->grid = grid;
  // The grid stands from here on: short of memory while the loops are split, some stay
  // uncut in their cells and the want is answered.
  surface->base.flags |= KI_SURF_OBJECT_SUB_FACES;
  // A face without loops has nothing to split. Otherwise the split's status is passed on, while
  // the grid stays with the face even if it failed.
  return face->f.first ? KsPrimFaceSplitFaceLoops(p, face, e, u, f, v) : 0;
}

// Steps 1 to 4 bind the evaluated surface; with `out` the update ends there.
KtStatus update_surface_primitive(KtPrim *p, KtSurfaceObject **out) {
  KtSurfaceClass *klass = nullptr;
  void *data = nullptr;
  KtDouble r[4] = {0, 0, 0, 0};
  // The query supplies the class, the class data and the range, and a primitive it refuses goes no
  // further.
  KtStatus s = KsQuerySurfacePrimitive(p, &klass, &data, r);
  if (KI_FAILED(s)) return s;
  if (!ks_sf_expand() || !ks_sf_topology_up()) return kBad;
  KtPrimFace *face = nullptr;
  s = ks_sf_face_of(p, face);
  if (KI_FAILED(s)) return s;
  if (!face) {
    face = ks_sf_prim_face_create();
    if (!face) return kNoMemory;
    // The property is set from the address of the face pointer, matching the way ks_sf_face_of
    // reads it back.
    const _data value = ki::data_ptr(&face);
    const KtStatus r2 = KiPrimitiveSetProperty(p, KI_SURF_PROPERTY_FACE_LOOP, &value);
    // The face is not yet held by the primitive, so it has to be destroyed here. The owner is set
    // only once the property has taken it.
    if (KI_FAILED(r2)) {
      KsPrimFaceDestroy(face);
      return r2;
    }
    face->owner = p;
  } else if (!face->f.surface) {
    return kBad;
  }
  auto *surface = reinterpret_cast<KtEvalSurface *>(face->f.surface);
  // The binding is renewed on every call, so a changed class, data pointer, period or flags
  // property is picked up even when the sub-faces are already there.
  if (!KsEvalSurfaceInstUpdate(surface, klass, p, data)) return kBad;
  if (out) {
    *out = &surface->base;
    return 0;
  }
  // The sub-face bit is tested after the rebinding. If it is still set, the cells are not built a
  // second time.
  if (surface->base.flags & KI_SURF_OBJECT_SUB_FACES) return 0;
  // The edges' curves are bound to the evaluated surface before build_sub_faces hands the loops
  // over for splitting. Wrapped curves are peeled first, since it is the face-edge curve within
  // that takes the surface.
  for (KtSfFaceLoop *l = face->f.first; l; l = l->next)
    for (KtSfFaceEdge *fe = l->first; fe;) {
      KsSurfCurveUpdate(ks_sf_surf_curve(fe->curve), &surface->base);
      // The walk stops at the loop's last edge and does not rely on a null link, so it also ends
      // when the edges form a ring.
      if (fe == l->last) break;
      fe = fe->next;
    }
  s = build_sub_faces(p, face, surface, r);
  if (KI_FAILED(s)) return s;
  // Set even when there was nothing to cut. The bit therefore says that this step has been done,
  // not that the face has a grid; nu, nv and grid are written only when there is one.
  surface->base.flags |= KI_SURF_OBJECT_SUB_FACES;
  return 0;
}

}  // namespace

/* ---- evaluated surfaces ---------------------------------------------------------------------------- */

SfExpandVars *ks_sf_expand(void) {
  SfVars *v = ks_sf_vars();
  return v ? v->expand : nullptr;
}

KtEvalSurface *KsEvalSurfaceInstCreate(void) {
  SfExpandVars *x = ks_sf_expand();
  if (!x || !x->eval_surfaces) return nullptr;
  auto *e = static_cast<KtEvalSurface *>(KiFreeListAllocate(x->eval_surfaces));
  if (!e) return nullptr;
  // A new surface is unbound and has no capability bits. Until KsEvalSurfaceInstUpdate has given
  // it a class, its evaluators must not be called.
  e->klass = nullptr;
  e->prim = nullptr;
  e->data = nullptr;
  KsSurfaceCreate(&e->base, x->eval_table, 0);
  return e;
}

void KsEvalSurfaceInstDelete(KtEvalSurface *e) {
  SfExpandVars *x = ks_sf_expand();
  // Only the record is freed. The class, its data and the primitive are merely pointed at and stay
  // as they are.
  if (e && x && x->eval_surfaces) KiFreeListDeallocate(x->eval_surfaces, e);
}

KtBoolean KsEvalSurfaceInstUpdate(KtEvalSurface *e, KtSurfaceClass *c, KtPrim *p, void *data) {
  if (!e || !c || !p) return 0;
  const KtFunc *f = c->call_backs;
  // A surface needs a way to give a position, either by the point call-back or along with the
  // derivatives. The test comes before any assignment, so a refused update leaves the earlier
  // binding whole.
  if (!f[KI_SURF_CLASS_POINT] && !f[KI_SURF_CLASS_DERIVS]) return 0;
  e->klass = c;
  e->prim = p;
  e->data = data;
  // Only the low twelve bits of the stored flags are taken: a value of 0x1003 contributes 0x003.
  // The higher bits can't be set through the property.
  KtNat32 w = value_of<KtNat32>(p, KI_SURF_PROPERTY_FLAGS, 0) & 0xFFFu;
  if (value_of<KtDouble>(p, KI_SURF_PROPERTY_U_PERIOD, 0.0) != 0.0) w |= KI_SURF_OBJECT_U_PERIODIC;
  if (value_of<KtDouble>(p, KI_SURF_PROPERTY_V_PERIOD, 0.0) != 0.0) w |= KI_SURF_OBJECT_V_PERIODIC;
  // Of the old flags only those under this mask survive the rebinding. All others are worked out
  // again, so a capability the new class lacks does not linger.
  w |= e->base.flags & KI_SURF_FLAG_SHARING;
  const std::pair<KtNat32, KtNat32> caps[] = {
      {KI_SURF_CLASS_POINT, KI_SURF_OBJECT_HAS_POINT},     {KI_SURF_CLASS_NORMAL, KI_SURF_OBJECT_HAS_NORMAL},
      {KI_SURF_CLASS_DERIVS, KI_SURF_OBJECT_HAS_DERIVS},   {KI_SURF_CLASS_DERIVS2, KI_SURF_OBJECT_HAS_DERIVS2},
      {KI_SURF_CLASS_BOUNDS, KI_SURF_OBJECT_HAS_BOUNDS},   {KI_SURF_CLASS_PROP, KI_SURF_OBJECT_HAS_PROP}};
  // Each call-back present sets its bit, and these bits are what callers consult before using the
  // table.
  for (auto [number, bit] : caps)
    if (f[number]) w |= bit;
  e->base.flags = w;
  return 1;
}

KtStatus KsEvalSurfaceInstWrite(void) { return 0; }
void *KsEvalSurfaceInstRead(void) { return nullptr; }

KtPrimFace *ks_sf_prim_face_create(void) {
  KtEvalSurface *e = KsEvalSurfaceInstCreate();
  KtPrimFace *face = e ? KsPrimFaceCreate(&e->base) : nullptr;
  // When the face can't be made nothing holds the new surface, so it is deleted here. On success
  // the face has it.
  if (!face && e) KsEvalSurfaceInstDelete(e);
  return face;
}

KtStatus ks_sf_prim_face_give_surface(KtPrimFace *face) {
  // A null face, or one that has a surface already, is a success with nothing to do, so repeated
  // calls are harmless. The surface given is still unbound.
  if (!face || face->f.surface) return 0;
  KtEvalSurface *e = KsEvalSurfaceInstCreate();
  if (!e) return kNoMemory;
  face->f.surface = &e->base;
  return 0;
}

// Success with a null face means the primitive has none, while a failed read is a real error.
// update_surface_primitive creates a face only in the first case.
KtStatus ks_sf_face_of(KtPrim *p, KtPrimFace *&face) {
  face = nullptr;
  KtStatus s = 0;
  KtPrimFace **at = slot<KtPrimFace *>(p, KI_SURF_PROPERTY_FACE_LOOP, &s);
  if (KI_FAILED(s)) return s;
  face = at ? *at : nullptr;
  // A property holding another kind of topology counts as no prim-face, not as an error.
  if (face && ks_sf_type(&face->f.h) != KI_SF_PRIM_FACE) face = nullptr;
  if (face && !face->owner) face->owner = p;
  return 0;
}

// Binds the surface but does not cut it into sub-faces. The result belongs to the primitive's
// face, so the caller must not destroy it.
KI_API KtSurfaceObject *KiPrimitiveGetSurface(KtPrim *prim) {
  KtSurfaceObject *s = nullptr;
  return KI_FAILED(update_surface_primitive(prim, &s)) ? nullptr : s;
}

KI_API KtStatus KiPrimitiveUpdateSurface(KtPrim *prim) { return update_surface_primitive(prim, nullptr); }

/* ---- expansion -------------------------------------------------------------------------------------- */

_pref *KsPrimitiveExpandSurface(KtPrim *p, KtContents *contents, KtNat32 flags) {
  SfExpandVars *x = ks_sf_expand();
  if (!is_surface(p) || !x || !x->initialised) {
    or_status(kBad);
    return nullptr;
  }
  KtNat32 property = 0;
  KtSfCreateFunc create = nullptr;
  KtSfDetachFunc detach = nullptr;
  // Facets win when both bits are set. With neither, the caller gets a reference to nothing, which
  // differs from the null returned on a failure.
  if (flags & 0x2u) {
    property = kFacetsProperty;
    create = x->create_facets;
    detach = x->detach_facets;
  } else if (flags & 0x1u) {
    property = kGeneratorsProperty;
    create = x->create_generators;
    detach = x->detach_generators;
  } else {
    return KiPrimitiveReferenceCreate(nullptr);
  }
  // The call-backs were looked up by KsUpdateSurfaceExpand and may be absent. Both are needed, as
  // creating leaves the result in the primitive and detaching takes it out.
  if (!create || !detach) {
    or_status(kBad);
    return nullptr;
  }
  // Five places are exactly enough: one each for the flags 0x8, 0x80 and 0x20, and two for 0x100.
  // Another flag here needs a larger array.
  KtNat32 extra[5];
  KtNat32 n = 0;
  if (flags & 0x8u) extra[n++] = KI_VERT_PROPERTY_NORMAL;
  if (flags & 0x80u) extra[n++] = 1031u;
  if (flags & 0x100u) {
    extra[n++] = 1032u;
    extra[n++] = 1033u;
  }
  if (flags & 0x20u) extra[n++] = KI_PRIM_PROPERTY_PARENT;
  // The caller's contents are used as they are when no flag adds to them.
  KtContents *wanted = n ? KiContentsUnion(contents, n, extra) : contents;
  // The primitive's contents are searched first, so the property is read only when the primitive
  // has it.
  KtPrim **stored = KiContentsFindOffset(KiPrimitiveGetContents(p), property) >= 0 ? slot<KtPrim *>(p, property)
                                                                                 : nullptr;
  KtPrim *result = nullptr;
  KtBoolean created = 0;
  if (stored && *stored) {
    KtPrim *old = *stored;
    // A stored result is used again when it already has all that is wanted in its polygons and
    // vertices. It may hold more.
    if (KiContentsIsSubset(wanted, KiPrimitiveGetContents(old), kSubsetKinds)) {
      result = old;
    } else {
      // The old result is taken out before the new one is made, because both use the same
      // property. The second detach then yields the new result and leaves the place free for the
      // old one.
      old = detach(p);
      const KtStatus s = create(p, wanted);
      KtPrim *fresh = detach(p);
      // The old result goes back into the property; the new one is handed out.
      const _data back = ki::data_ptr(&old);
      // Done before the status is tested, so the primitive gets its earlier result back even when
      // the creation failed.
      KiPrimitiveSetProperty(p, property, &back);
      if (KI_FAILED(s) || !fresh) {
        // A creation can fail and still leave something behind. It has been detached, so nothing
        // else would free it.
        if (fresh) KiPrimitiveDestroy(fresh);
        or_status(KI_FAILED(s) ? s : kBad);
        return nullptr;
      }
      result = fresh;
      created = 1;
    }
  } else {
    const KtStatus s = create(p, wanted);
    result = detach(p);
    if (KI_FAILED(s) || !result) {
      if (result) KiPrimitiveDestroy(result);
      or_status(KI_FAILED(s) ? s : kBad);
      return nullptr;
    }
    created = 1;
  }
  // The flag created tells the update whether the result was made in this call or found in the
  // primitive.
  KiPrimitiveExpandUpdate(p, result, created);
  return KiPrimitiveReferenceCreate(result);
}

/* ---- module steps ------------------------------------------------------------------------------------ */

KtStatus KsUpdateSurfaceExpand(void) {
  SfExpandVars *x = ks_sf_expand();
  if (!x) return kBad;
  x->create_facets = ki::callback<KtSfCreateFunc>(kCreateFacets);
  x->detach_facets = ki::callback<KtSfDetachFunc>(kDetachFacets);
  x->create_generators = ki::callback<KtSfCreateFunc>(kCreateGenerators);
  x->detach_generators = ki::callback<KtSfDetachFunc>(kDetachGenerators);
  _data word = ki::data_none();
  KtStatus *address = KiControlGet(KI_CTL_STATUS_WORD, &word) == 0 ? static_cast<KtStatus *>(word.value.ptr) : nullptr;
  // The release store pairs with the acquire load in or_status, which may run on another thread.
  x->status_word.store(address, std::memory_order_release);
  return address ? 0 : KI_STATUS_FAIL;
}

KtStatus KsInitialiseSurfaceExpand(void) {
  SfExpandVars *x = ks_sf_expand();
  if (!x || x->initialised) return kBad;
  x->initialised = true;
  // The result is not passed on, so the module starts without a status word too, and or_status
  // then writes nothing.
  KsUpdateSurfaceExpand();
  return 0;
}

KtStatus KsTerminateSurfaceExpand(void) {
  SfExpandVars *x = ks_sf_expand();
  if (!x || !x->initialised) return kBad;
  // Only the flag falls, and it alone makes KsPrimitiveExpandSurface refuse. Binding and updating
  // a surface do not look at it.
  x->initialised = false;
  return 0;
}

// The evaluated surfaces' list and the module's copy of their table, made with the
// surface classes' list.
KtStatus ks_sf_eval_list_create(void) {
  SfExpandVars *x = ks_sf_expand();
  if (!x) return kBad;
  x->eval_surfaces = KiFreeListCreate(kEvalList, sizeof(KtEvalSurface));
  x->eval_table = static_cast<KtSurfaceObjectClass *>(KiAllocate(sizeof(KtSurfaceObjectClass)));
  if (x->eval_table) std::memcpy(static_cast<void *>(x->eval_table), &kEvalTable, sizeof kEvalTable);
  // When one of the two is missing, the other stays in its variable for ks_sf_eval_list_destroy to
  // release.
  return x->eval_surfaces && x->eval_table ? 0 : kNoMemory;
}

// Copes with a creation that got only half way. Evaluated surfaces use the table freed here, so
// they must be gone first. The cleared pointers make KsEvalSurfaceInstCreate return null from then
// on.
KtStatus ks_sf_eval_list_destroy(void) {
  SfExpandVars *x = ks_sf_expand();
  if (!x) return 0;
  const KtStatus s = x->eval_surfaces ? KiFreeListDestroy(x->eval_surfaces) : 0;
  x->eval_surfaces = nullptr;
  KiDeallocate(x->eval_table);
  x->eval_table = nullptr;
  return s;
}
