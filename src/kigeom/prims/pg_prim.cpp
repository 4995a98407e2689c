// Primitives: the header, creation and destruction, property access, the
// default contents of each primitive type, and the standard primitive
// properties with their call-backs (counts, bounds, lists, tags).

#include <cmath>
#include <new>

#include "pg_expand.hpp"

// The reference counts of the shading module's materials and of the shader database's
// shaders: a primitive holds one reference to its material and to its texture space.
// Absent where those modules are not linked in (nothing is counted then).
extern "C" {
KtInt32 KiMaterialIncrementReferenceCount(struct _KtMaterial *material) __attribute__((weak));
KtInt32 KiMaterialDecrementReferenceCount(struct _KtMaterial *material) __attribute__((weak));
KtNat32 KiShaderIncrementReferenceCount(struct _KtShader *shader) __attribute__((weak));
KtNat32 KiShaderDecrementReferenceCount(struct _KtShader *shader) __attribute__((weak));
}

namespace {

using ki::as_func;
constexpr KtNat32 kPrimKind = KI_ENTITY_PRIMITIVE;

inline KtNat32 idx(KtNat32 code) { return KI_PROPERTY_INDEX(code); }

// A property stored in the primitive's own block (null when absent).
inline void *prim_ptr(KtPrim *p, KtNat32 code) { return pg_ptr_at(pg_layout(p, pg::kPrim), p->properties, idx(code)); }

inline void store_nat32(void *block, const KtEntityContents *l, KtNat32 index, KtNat32 v) {
  if (void *at = pg_at(l, block, index)) std::memcpy(at, &v, sizeof v);
}

/* ---- call-backs of the standard primitive properties -------------------------------------------------- */

KtNat32 count_ring_of(KtPrim *p, KtNat32 list_code, KtNat32 kind_index) {
  return ks_pg_count_ring(p, kind_index, prim_ptr(p, list_code));
}

KtNat32 count_prefs(KtPrim *p) { return pg_ring_size(static_cast<_pref *>(prim_ptr(p, KI_PRIM_PROPERTY_PREFS))); }

KtNat32 count_of(KtPrim *p, KtNat32 index) {
  switch (KI_PROPERTY_CODE(kPrimKind, index)) {
    case KI_PRIM_PROPERTY_NPOLYS: return count_ring_of(p, KI_PRIM_PROPERTY_POLYS, pg::kPoly);
    case KI_PRIM_PROPERTY_NEDGES: return count_ring_of(p, KI_PRIM_PROPERTY_EDGES, pg::kEdge);
    case KI_PRIM_PROPERTY_NVERTS: return count_ring_of(p, KI_PRIM_PROPERTY_VERTS, pg::kVert);
    default: return count_prefs(p);
  }
}

KtStatus count_create(KtPrim *p, void *b, KtNat32, KtNat32 i) {
  store_nat32(b, pg_layout(p, pg::kPrim), i, count_of(p, i));
  return 0;
}

template <KtNat32 kCode> KtStatus count_default(KtPrim *p, _data *out) {
  KtNat32 *slot;
  switch (kCode) {
    case KI_PRIM_PROPERTY_NPOLYS: slot = &t_pg.npolys; break;
    case KI_PRIM_PROPERTY_NEDGES: slot = &t_pg.nedges; break;
    case KI_PRIM_PROPERTY_NVERTS: slot = &t_pg.nverts; break;
    default: slot = &t_pg.nprefs; break;
  }
  *slot = p ? count_of(p, idx(kCode)) : 0;
  return pg_answer(out, KI_TYPE_NAT32_PTR, slot);
}

KtStatus store_self(KtPrim *p, void *b, KtNat32, KtNat32 i) {
  pg_set_ptr_at(pg_layout(p, pg::kPrim), b, i, p);
  return 0;
}

KtStatus self_default(KtPrim *p, _data *out) {
  t_pg.id = p;
  return pg_answer(out, KI_TYPE_POINTER, &t_pg.id);
}

KtStatus parent_default(KtPrim *p, _data *out) {
  t_pg.parent = p;
  return pg_answer(out, KI_TYPE_POINTER, &t_pg.parent);
}

KtStatus contents_default(KtPrim *p, _data *out) {
  return pg_answer(out, KI_TYPE_POINTER, p ? static_cast<void *>(&p->contents) : nullptr);
}

KtStatus flags_default(KtPrim *p, _data *out) {
  return pg_answer(out, KI_TYPE_NAT32_PTR, p ? static_cast<void *>(&p->flags) : nullptr);
}

KtStatus line_width_create(KtPrim *p, void *b, KtNat32, KtNat32 i) {
  store_nat32(b, pg_layout(p, pg::kPrim), i, 1);
  return 0;
}

KtStatus line_width_default(KtPrim *, _data *out) {
  t_pg.line_width = 1;
  return pg_answer(out, KI_TYPE_NAT32_PTR, &t_pg.line_width);
}

KtStatus bounds_create(KtPrim *p, void *b, KtNat32, KtNat32 i) {
  auto *at = static_cast<KtFloat *>(pg_at(pg_layout(p, pg::kPrim), b, i));
  if (!at) return 0;
  KtFloat box[6];
  std::memcpy(box, at, sizeof box);
  const KtStatus s = ks_pg_compute_bounds(p, box);
  std::memcpy(at, box, sizeof box);
  return s;
}

KtStatus bounds_default(KtPrim *p, _data *out) {
  // Computed apart and copied at the end: members of a group compute their own
  // defaults into the same scratch.
  KtFloat box[6] = {0, 0, 0, 0, 0, 0};
  const KtStatus s = p ? ks_pg_compute_bounds(p, box) : 0;
  std::memcpy(t_pg.bounds, box, sizeof box);
  const KtStatus a = pg_answer(out, KI_TYPE_FLOAT_PTR, t_pg.bounds);
  return s | a;
}

template <KtNat32 kKindIndex> KtStatus ring_destroy(KtPrim *p, void *b, KtNat32, KtNat32 i) {
  void *head = pg_ptr_at(pg_layout(p, pg::kPrim), b, i);
  const KtStatus s = ks_pg_destroy_entity_ring(p, kKindIndex, head);
  pg_set_ptr_at(pg_layout(p, pg::kPrim), b, i, nullptr);
  return s;
}

// Builds the mesh edges of a primitive that has none (types 1 to 6; nothing for the
// others); the primitive is marked as having edges when some were made.
KtStatus edges_create(KtPrim *p, void *b, KtNat32, KtNat32 i) {
  const KtEntityContents *l = pg_layout(p, pg::kPrim);
  if (pg_ptr_at(l, b, i)) return 0;
  KtEdge *last = nullptr;
  const KtStatus s = ks_pg_prim_create_edge(p, &last);
  pg_set_ptr_at(l, b, i, last);
  if (last) p->flags |= KI_PRIM_FLAG_EDGES;
  return s;
}

KtStatus prefs_destroy(KtPrim *p, void *b, KtNat32, KtNat32 i) {
  auto *list = static_cast<_pref *>(pg_ptr_at(pg_layout(p, pg::kPrim), b, i));
  pg_set_ptr_at(pg_layout(p, pg::kPrim), b, i, nullptr);
  return KiPrimitiveReferenceDestroy(list, 0);
}

KtStatus prefs_copy(KtPrim *source, KtPrim *target) {
  auto *list = static_cast<_pref *>(prim_ptr(source, KI_PRIM_PROPERTY_PREFS));
  _pref *copy = list ? KiPrimitiveReferenceCopy(list, 0) : nullptr;
  if (list && !copy) return KI_STATUS_NO_MEMORY;
  pg_set_ptr_at(pg_layout(target, pg::kPrim), target->properties, idx(KI_PRIM_PROPERTY_PREFS), copy);
  return 0;
}

KtStatus ancestors_destroy(KtPrim *p, void *b, KtNat32, KtNat32 i) {
  if (!(p->flags & KI_PRIM_FLAG_EXPANDED_ANCESTORS)) return 0;
  auto *list = static_cast<_pref *>(pg_ptr_at(pg_layout(p, pg::kPrim), b, i));
  pg_set_ptr_at(pg_layout(p, pg::kPrim), b, i, nullptr);
  p->flags &= ~KI_PRIM_FLAG_EXPANDED_ANCESTORS;
  return KiGenericReferenceDestroy(list, nullptr);
}

KtStatus ancestors_copy(KtPrim *source, KtPrim *target) {
  auto *list = static_cast<_pref *>(prim_ptr(source, KI_PRIM_PROPERTY_ANCESTORS));
  _pref *value = list;
  if (list && (source->flags & KI_PRIM_FLAG_EXPANDED_ANCESTORS)) {
    value = KiPrimitiveReferenceCopy(list, 0);
    if (!value) return KI_STATUS_NO_MEMORY;
  }
  pg_set_ptr_at(pg_layout(target, pg::kPrim), target->properties, idx(KI_PRIM_PROPERTY_ANCESTORS), value);
  return 0;
}

// A retained expansion may hold references to primitives of the scene (a group's
// members): only the primitives the expansion made (COPIED, COPIED_INTERNAL) go.
void destroy_made(void *q) {
  auto *prim = static_cast<KtPrim *>(q);
  if (prim && (prim->flags & (KI_PRIM_FLAG_COPIED | KI_PRIM_FLAG_COPIED_INTERNAL))) KiPrimitiveDestroy(prim);
}

KtStatus retained_destroy(KtPrim *p, void *b, KtNat32, KtNat32 i) {
  if (!(p->flags & KI_PRIM_FLAG_RETAINED)) return 0;
  p->flags &= ~KI_PRIM_FLAG_RETAINED;
  auto *list = static_cast<_pref *>(pg_ptr_at(pg_layout(p, pg::kPrim), b, i));
  pg_set_ptr_at(pg_layout(p, pg::kPrim), b, i, nullptr);
  return KiGenericReferenceDestroy(list, destroy_made);
}

KtStatus copy_nothing(KtPrim *, KtPrim *) { return 0; }

// New primitives get a new tag, except while an expansion or a change of contents
// runs on this thread or farm workers facet surfaces: then the tag is handed on.
bool hand_tags_on() { return t_pg.expanding || t_pg.changing_contents || ks_pg_faceting_farm(); }

KtStatus tag_store(KtPrim *p, KtNat32 tag) {
  // Held as wide as the widest value copied in one piece, so that no optimiser that
  // inlines the setter sees a read past it.
  union {
    KtNat32 tag;
    uint64_t wide;
  } held{};
  held.tag = tag;
  _data v = pg_value(KI_TYPE_NAT32_PTR, &held);
  return KiPrimitiveSetProperty(p, KI_PRIM_PROPERTY_TAG, &v);
}

KtStatus tag_create(KtPrim *p, void *, KtNat32, KtNat32) {
  return tag_store(p, hand_tags_on() ? 0 : KiPrimitiveTagGenerate());
}

KtStatus tag_copy(KtPrim *source, KtPrim *target) {
  return tag_store(target, hand_tags_on() ? KiPrimitiveGetTag(source) : KiPrimitiveTagGenerate());
}

/* ---- the standard primitive properties -------------------------------------------------------------------- */

using Callback = PgStandardCallback;
using StandardProperty = PgStandardProperty;

const StandardProperty *standard_table(KtNat32 *n) {
  using CB = Callback;
  constexpr KtType P = KI_TYPE_POINTER, N = KI_TYPE_NAT32, F = KI_TYPE_FLOAT, B = KI_TYPE_BITFIELD;
  static const StandardProperty table[] = {
      {KI_PRIM_PROPERTY_BOUNDS, "bounds", F, 6, false,
       {CB{2, as_func(bounds_create)}, CB{4, as_func(bounds_default)}}},
      {KI_PRIM_PROPERTY_EDGES, "edges", P, 1, false,
       {CB{2, as_func(edges_create)}, CB{5, as_func(ring_destroy<pg::kEdge>)}}},
      // Header words: no storage; they are read through their defaults.
      {KI_PRIM_PROPERTY_CONTENTS, "contents", P, 0, true, {CB{4, as_func(contents_default)}}},
      {KI_PRIM_PROPERTY_FLAGS, "flags", B, 0, true, {CB{4, as_func(flags_default)}}},
      {KI_PRIM_PROPERTY_ID, "id", P, 1, false, {CB{2, as_func(store_self)}, CB{4, as_func(self_default)}}},
      {KI_PRIM_PROPERTY_NEXT, "next", P, 1, true, {}},
      {KI_PRIM_PROPERTY_NPOLYS, "npolys", N, 1, false,
       {CB{2, as_func(count_create)}, CB{4, as_func(count_default<KI_PRIM_PROPERTY_NPOLYS>)}}},
      {KI_PRIM_PROPERTY_NEDGES, "nedges", N, 1, false,
       {CB{2, as_func(count_create)}, CB{4, as_func(count_default<KI_PRIM_PROPERTY_NEDGES>)}}},
      {KI_PRIM_PROPERTY_NVERTS, "nverts", N, 1, false,
       {CB{2, as_func(count_create)}, CB{4, as_func(count_default<KI_PRIM_PROPERTY_NVERTS>)}}},
      {KI_PRIM_PROPERTY_POLYS, "polys", P, 1, false,
       {CB{2, as_func(ks_pg_store_zeros)}, CB{5, as_func(ring_destroy<pg::kPoly>)}}},
      {KI_PRIM_PROPERTY_VERTS, "verts", P, 1, false,
       {CB{2, as_func(ks_pg_store_zeros)}, CB{5, as_func(ring_destroy<pg::kVert>)}}},
      {KI_PRIM_PROPERTY_PREFS, "prefs", P, 1, false, {CB{5, as_func(prefs_destroy)}, CB{1, as_func(prefs_copy)}}},
      {KI_PRIM_PROPERTY_ANCESTORS, "ancestors", P, 1, false,
       {CB{2, as_func(ks_pg_store_zeros)}, CB{5, as_func(ancestors_destroy)}, CB{1, as_func(ancestors_copy)}}},
      {KI_PRIM_PROPERTY_TAG, "tag", N, 1, true, {CB{2, as_func(tag_create)}, CB{1, as_func(tag_copy)}}},
      {KI_PRIM_PROPERTY_NPREFS, "nprefs", N, 1, false,
       {CB{2, as_func(count_create)}, CB{4, as_func(count_default<KI_PRIM_PROPERTY_NPREFS>)}}},
      {KI_PRIM_PROPERTY_PROCCLASS, "procclass", P, 1, false, {}},
      {KI_PRIM_PROPERTY_PROCDATA, "procdata", P, 1, false, {}},
      {KI_PRIM_PROPERTY_RETAINED, "retained", P, 1, false,
       {CB{1, as_func(copy_nothing)}, CB{5, as_func(retained_destroy)}}},
      {KI_PRIM_PROPERTY_PARENT, "parent", P, 1, false,
       {CB{2, as_func(store_self)}, CB{4, as_func(parent_default)}}},
      {KI_PRIM_PROPERTY_LINE_WIDTH, "line_width", N, 1, false,
       {CB{2, as_func(line_width_create)}, CB{4, as_func(line_width_default)}}},
      {KI_PRIM_PROPERTY_INTERNAL_FLAGS, "internal_flags", B, 1, false, {}},
  };
  *n = sizeof table / sizeof table[0];
  return table;
}

/* ---- default contents per primitive type ---------------------------------------------------------------------- */

struct TypeContents {
  int cache;  // -1: none; else the cache slot
  KtNat32 count;
  KtNat32 codes[8];
};

const TypeContents &type_contents(KtNat32 type) {
  static const TypeContents none{-1, 0, {}};
  static const TypeContents table[16] = {
      none,
      {0, 8, {0x10A, 0x106, 0x202, 0x206, 0x203, 0x403, 0x401, 0x402}},
      {0, 8, {0x10A, 0x106, 0x202, 0x206, 0x203, 0x403, 0x401, 0x402}},
      {1, 8, {0x10A, 0x106, 0x202, 0x206, 0x203, 0x403, 0x401, 0x402}},  // plus 0x10B and 0x204 (below)
      {1, 8, {0x10A, 0x106, 0x202, 0x206, 0x203, 0x403, 0x401, 0x402}},
      {2, 7, {0x10A, 0x106, 0x202, 0x203, 0x403, 0x401, 0x402}},
      {3, 7, {0x10A, 0x106, 0x202, 0x203, 0x403, 0x401, 0x402}},  // plus 0x10B and 0x204 (below)
      none,
      none,
      {4, 1, {0x124}},
      {4, 1, {0x124}},
      none,
      {5, 6, {0x115, 0x116, 0x118, 0x117, 0x111, 0x10B}},
      none,
      none,
      {6, 3, {0x10B, 0x127, 0x128}},
  };
  return type < 16 ? table[type] : none;
}

}  // namespace

/* ---- rings, counts, bounds ------------------------------------------------------------------------------------- */

KtNat32 ks_pg_count_ring(KtPrim *p, KtNat32 kind_index, void *head) {
  if (!p) return 0;
  KtNat32 n = 0;
  pg_each_in_ring(p, kind_index, head, [&n](void *) { ++n; });
  return n;
}

KtStatus ks_pg_destroy_entity_ring(KtPrim *p, KtNat32 kind_index, void *head) {
  if (!p) return 0;
  const KtEntityContents *l = pg_layout(p, kind_index);
  KtStatus s = 0;
  PgReleaseBatch batch(l);  // the blocks and nodes go back in runs
  pg_each_in_ring(p, kind_index, head, [&](void *e) { s |= ks_pg_deallocate_geom(p, kind_index, l, e); });
  return s;
}

namespace {

void widen(KtFloat *box, const KtFloat *other) {
  for (int a = 0; a < 3; ++a) {
    if (other[2 * a] < box[2 * a]) box[2 * a] = other[2 * a];
    if (other[2 * a + 1] > box[2 * a + 1]) box[2 * a + 1] = other[2 * a + 1];
  }
}

// The box through the primitive's transform when it carries one.
KtStatus transformed(KtPrim *p, KtFloat *box) {
  if (!(p->flags & KI_PRIM_FLAG_TRANSFORMED)) return 0;
  void *transform = nullptr;
  _data t = ki::data_none();
  if (KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_TRANSFORM, &t) == 0 && t.value.ptr)
    std::memcpy(&transform, t.value.ptr, sizeof transform);
  PgTransformBoundsFunc f = g_pg ? g_pg->services.transform_bounds : nullptr;
  if (!f) return 0;
  KtFloat out[6];
  std::memcpy(out, box, sizeof out);
  const KtStatus s = f(out, box, transform);
  std::memcpy(box, out, sizeof out);
  return s;
}

// A composite whose bounds are the union of its members' (it stores none).
bool computed_composite(const KtPrim *p) {
  return pgx::is_composite_type(p) && !pgx::has_prop(p, KI_PRIM_PROPERTY_BOUNDS);
}

// The bounds of a member that is not walked into: its own, through its transform. A
// procedural primitive whose bounds do not stand asks its class first, as
// KiPrimitiveGetBounds does.
KtStatus own_bounds(KtPrim *p, KtFloat *bounds) {
  KtFloat box[6];
  KtStatus s = 0;
  if ((p->flags & KI_PRIM_TYPE_MASK) != KI_PRIM_TYPE_PROCEDURAL || !ks_pg_procedural_bounds(p, box, &s)) {
    _data v = ki::data_none();
    s = KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_BOUNDS, &v);
    if (!v.value.ptr) return s | KI_STATUS_BAD_ARG;
    std::memcpy(box, v.value.ptr, sizeof box);
  } else if (KI_FAILED(s)) {
    return s;
  }
  s |= transformed(p, box);
  std::memcpy(bounds, box, sizeof box);
  return s;
}

}  // namespace

KtStatus ks_pg_composite_bounds(KtPrim *p, KtFloat *bounds, bool *cyclic) {
  // One box per level of the walk: the union of what the composite's members gave
  // so far, folded into the level above when the composite is done.
  struct Level {
    KtFloat box[6];
    bool any;
  };
  PgArray<Level> levels;
  auto add = [&](size_t depth, const KtFloat *b) {
    Level &l = levels[depth];
    if (!l.any) std::memcpy(l.box, b, sizeof l.box);
    else widen(l.box, b);
    l.any = true;
  };
  const pgx::MemberWalk w = pgx::walk_members(
      p, computed_composite,
      [&](KtPrim *, size_t depth) -> KtStatus {
        if (depth >= levels.size() && !levels.push(Level{})) return KI_STATUS_NO_MEMORY;
        levels[depth] = Level{{0, 0, 0, 0, 0, 0}, false};
        return 0;
      },
      [&](KtPrim *m, size_t depth) -> KtStatus {
        KtFloat mb[6];
        if (own_bounds(m, mb) == 0) add(depth, mb);
        return 0;
      },
      [&](KtPrim *c, size_t depth) -> KtStatus {
        if (depth == 0 || !levels[depth].any) return 0;  // a composite without members gives nothing
        KtFloat b[6];
        std::memcpy(b, levels[depth].box, sizeof b);
        transformed(c, b);
        add(depth - 1, b);
        return 0;
      });
  if (cyclic && w.cyclic) *cyclic = true;
  const bool any = levels.size() && levels[0].any;
  const KtFloat none[6] = {0, 0, 0, 0, 0, 0};
  std::memcpy(bounds, any ? levels[0].box : none, sizeof none);
  if (w.status) return w.status;
  return any ? 0 : KI_STATUS_BAD_ARG;  // no members
}

KtStatus ks_pg_composite_get_bounds(KtPrim *p, KtFloat *bounds) {
  bool cyclic = false;
  const KtStatus s = ks_pg_composite_bounds(p, bounds, &cyclic);
  return s | (cyclic ? KI_STATUS_BAD_ARG : 0);
}

KtStatus ks_pg_get_prim_bounds(KtPrim *p, KtFloat *bounds, bool *cyclic) {
  if (!p || !bounds) return KI_STATUS_BAD_ARG;
  if (!computed_composite(p)) return own_bounds(p, bounds);
  KtFloat box[6];
  KtStatus s = ks_pg_composite_bounds(p, box, cyclic);
  if (s == 0) s = transformed(p, box);
  std::memcpy(bounds, box, sizeof box);
  return s;
}

namespace {

// Widens a poly-line's box by its line width in pixels, seen through the current
// view; without a view, or with a view of no size, the box stays as it is.
void widen_poly_line(KtPrim *p, KtFloat *box) {
  const PgServices *sv = g_pg ? &g_pg->services : nullptr;
  if (!sv || !sv->view_evaluate || !sv->view_world_to_screen || !sv->view_screen_to_world || !sv->viewport)
    return;
  sv->view_evaluate(nullptr);
  const KtNat32 width = sv->viewport[0], height = sv->viewport[1];
  if (width == 0 || height == 0) return;
  KtNat32 line = 1;
  _data v = ki::data_none();
  if (KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_LINE_WIDTH, &v) == 0 && v.value.ptr)
    std::memcpy(&line, v.value.ptr, sizeof line);
  const double h = line * 0.5;
  const double gx = h * (0.7071067811865476 / width), gy = h * (0.7071067811865476 / height);
  KtFloat w[6];
  std::memcpy(w, box, sizeof w);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k) {
        const KtFloat c[3] = {box[i], box[2 + j], box[4 + k]};
        KtFloat s[4] = {0, 0, 0, 0};
        sv->view_world_to_screen(c, s);
        double d = 0.0;
        if (std::fabs(s[3]) > 1e-5) {
          KtFloat q[4] = {s[0] / s[3], s[1] / s[3], s[2] / s[3], 1.0f};
          q[0] = static_cast<KtFloat>(q[0] < 0.5f ? q[0] - gx : q[0] + gx);
          q[1] = static_cast<KtFloat>(q[1] < 0.5f ? q[1] - gy : q[1] + gy);
          KtFloat back[3] = {c[0], c[1], c[2]};
          sv->view_screen_to_world(q, back);
          const double dx = back[0] - c[0], dy = back[1] - c[1], dz = back[2] - c[2];
          d = std::sqrt(dx * dx + dy * dy + dz * dz);
          if (!std::isfinite(d)) d = 0.0;
        }
        for (int a = 0; a < 3; ++a) {
          const KtFloat lo = static_cast<KtFloat>(c[a] - d), hi = static_cast<KtFloat>(c[a] + d);
          if (!(lo > w[2 * a])) w[2 * a] = lo;
          if (!(hi < w[2 * a + 1])) w[2 * a + 1] = hi;
        }
      }
  std::memcpy(box, w, sizeof w);
}

}  // namespace

KtStatus ks_pg_compute_bounds(KtPrim *p, KtFloat *box) {
  const KtPrimFlag type = pg_type(p);
  if (type == KI_PRIM_TYPE_GROUP || type == KI_PRIM_TYPE_INSTANCE) return ks_pg_composite_get_bounds(p, box);
  void *head = prim_ptr(p, KI_PRIM_PROPERTY_VERTS);
  const KtEntityContents *vl = pg_layout(p, pg::kVert);
  const KtInt32 world = vl->slot[idx(KI_VERT_PROPERTY_WORLD)].offset;
  if (!head || world < 0) return 0;
  const KtInt32 next = vl->slot[idx(KI_VERT_PROPERTY_NEXT)].offset;  // -1: the vertices are not linked
  KtFloat b[6];
  {
    KtFloat x[3];
    std::memcpy(x, static_cast<char *>(head) + world, sizeof x);
    for (int a = 0; a < 3; ++a) b[2 * a] = b[2 * a + 1] = x[a];
  }
  // Without branches on the data: a value below the minimum is never above the
  // maximum (the minimum never exceeds it), and a comparison with a NaN keeps the
  // bound, as the two tests one after the other did.
  for (void *v = next >= 0 ? pg_load_ptr(head, next) : nullptr; v && v != head; v = pg_load_ptr(v, next)) {
    KtFloat x[3];
    std::memcpy(x, static_cast<char *>(v) + world, sizeof x);
    for (int a = 0; a < 3; ++a) {
      b[2 * a] = x[a] < b[2 * a] ? x[a] : b[2 * a];
      b[2 * a + 1] = x[a] > b[2 * a + 1] ? x[a] : b[2 * a + 1];
    }
  }
  if (type == KI_PRIM_TYPE_POLY_LINE || type == KI_PRIM_TYPE_POLY_LINE_SET) widen_poly_line(p, b);
  std::memcpy(box, b, sizeof b);
  return 0;
}

/* ---- the module's start and end ---------------------------------------------------------------------------------- */

KtStatus ks_pg_init_standard_prim_props(void) {
  KtNat32 n = 0;
  const StandardProperty *table = standard_table(&n);
  return ks_pg_declare_standard_props(kPrimKind, table, n);
}

KtStatus ks_pg_init_prim(void) {
  PgVars *v = g_pg;
  v->prim_headers = ks_pg_free_list_create(pg::kListPrimHeaders, sizeof(KtPrim));
  if (!v->prim_headers) return KI_STATUS_NO_MEMORY;
  for (auto &c : v->type_contents) c.store(nullptr, std::memory_order_relaxed);
  return 0;
}

KtStatus ks_pg_term_prim(void) {
  PgVars *v = g_pg;
  if (!v) return 0;
  for (auto &c : v->type_contents) c.store(nullptr, std::memory_order_relaxed);
  ks_pg_take_ahead_forget(v->prim_headers);
  KtStatus s = v->prim_headers ? KiFreeListDestroy(v->prim_headers) : 0;
  v->prim_headers = nullptr;
  return s;
}

KtStatus ks_pg_primitive_props_destroy(KtPrim *p) {
  const KtEntityContents *l = pg_layout(p, pg::kPrim);
  const KtNat32 edges = idx(KI_PRIM_PROPERTY_EDGES);
  KtStatus s = 0;
  // Edges first: they refer to the polygons and vertices destroyed after them.
  if (l->slot[edges].offset >= 0) s |= ks_pg_evaluate_property_destroy(pg::kPrim, edges, p, p->properties);
  for (KtNat32 n = 0; n < l->present; ++n)
    if (l->order[n] != edges) s |= ks_pg_evaluate_property_destroy(pg::kPrim, l->order[n], p, p->properties);
  return s;
}

namespace {

// A reset starts the lists it names afresh (code 0 names them all): their entities
// are destroyed first, with the entities of the lists that refer into them (edges
// into polygons and vertices, polygons into vertices), so that nothing is lost and
// nothing is left pointing at freed blocks.
void drop_reset_lists(KtPrim *p, KtNat32 code) {
  bool edges = false, polys = false, verts = false, ancestors = false;
  switch (code) {
    case 0: edges = polys = verts = ancestors = true; break;
    case KI_PRIM_PROPERTY_POLYS: edges = polys = true; break;
    case KI_PRIM_PROPERTY_VERTS: edges = polys = verts = true; break;
    case KI_PRIM_PROPERTY_ANCESTORS: ancestors = true; break;
    default: return;
  }
  const KtEntityContents *l = pg_layout(p, pg::kPrim);
  auto drop = [&](bool named, KtNat32 list) {
    const KtNat32 i = idx(list);
    if (named && l->slot[i].offset >= 0) ks_pg_evaluate_property_destroy(pg::kPrim, i, p, p->properties);
  };
  drop(edges, KI_PRIM_PROPERTY_EDGES);
  if (edges) p->flags &= ~KI_PRIM_FLAG_EDGES;
  drop(polys, KI_PRIM_PROPERTY_POLYS);
  drop(verts, KI_PRIM_PROPERTY_VERTS);
  drop(ancestors, KI_PRIM_PROPERTY_ANCESTORS);
}

// A material or texture space set on a group is set on its members first, in
// list order (groups inside it in turn, members before the group), and the first
// failure stops the walk; then on the group itself. A member that closes a cycle
// is skipped and reported with 0x20000012. The value is held apart: it may lie in
// a block that moves when a member's contents grow.
// Stores a material or texture space and moves the reference the primitive holds
// from the value held to the new one (taken first, so that setting the value held
// never releases it).
KtStatus set_counted(KtPrim *p, KtNat32 code, const _data *value) {
  if (!value->value.ptr) return KI_STATUS_FAIL;
  _data held = ki::data_none();
  const KtStatus read = KiPrimitiveGetProperty(p, code, &held);
  if (KI_FAILED(read)) return read;
  void *old_value = held.value.ptr ? *static_cast<void *const *>(held.value.ptr) : nullptr;
  void *new_value = nullptr;
  std::memcpy(&new_value, value->value.ptr, sizeof new_value);
  const KtStatus s = ks_pg_set_entity_property(p->contents->layout[pg::kPrim], p, p->properties, code, value);
  if (s != 0 || old_value == new_value) return s;
  if (code == KI_PRIM_PROPERTY_MATERIAL) {
    if (KiMaterialIncrementReferenceCount && new_value)
      KiMaterialIncrementReferenceCount(static_cast<struct _KtMaterial *>(new_value));
    if (KiMaterialDecrementReferenceCount && old_value)
      KiMaterialDecrementReferenceCount(static_cast<struct _KtMaterial *>(old_value));
  } else {
    if (KiShaderIncrementReferenceCount && new_value)
      KiShaderIncrementReferenceCount(static_cast<struct _KtShader *>(new_value));
    if (KiShaderDecrementReferenceCount && old_value)
      KiShaderDecrementReferenceCount(static_cast<struct _KtShader *>(old_value));
  }
  return 0;
}

KtStatus set_on_group(KtPrim *p, KtNat32 code, const _data *value) {
  void *held = nullptr;
  if (value->value.ptr) std::memcpy(&held, value->value.ptr, sizeof held);
  _data v = pg_value(value->type, value->value.ptr ? &held : nullptr);
  auto is_group = [](const KtPrim *q) { return pg_type(q) == KI_PRIM_TYPE_GROUP; };
  auto set_own = [&](KtPrim *q) -> KtStatus {
    const KtStatus s = set_counted(q, code, &v);
    return KI_FAILED(s) ? s : 0;
  };
  const pgx::MemberWalk w = pgx::walk_members(
      p, is_group, [](KtPrim *, size_t) -> KtStatus { return 0; }, [&](KtPrim *m, size_t) { return set_own(m); },
      [&](KtPrim *g, size_t depth) -> KtStatus { return depth == 0 ? 0 : set_own(g); });
  if (w.status) return w.status;
  const KtStatus s = set_counted(p, code, &v);
  return s ? s : (w.cyclic ? KI_STATUS_BAD_ARG : 0);
}

}  // namespace

/* ---- public ------------------------------------------------------------------------------------------------------- */

KI_API KtPrim *KiPrimitiveCreate(KtContents *contents, KtPrimFlag flags) {
  PgVars *v = g_pg;
  if (!v || !v->prim_headers) return nullptr;
  void *item = ks_pg_take_item(v->prim_headers);
  if (!item) return nullptr;
  KtContents *c = contents ? contents : ks_pg_default_contents();
  if (!c) {
    ks_pg_give_item(v->prim_headers, item);
    return nullptr;
  }
  auto *p = static_cast<KtPrim *>(item);
  p->contents = c;
  p->properties = nullptr;
  p->flags = flags;
  p->retained_users = 0;
  p->unknown_data = nullptr;
  const KtEntityContents *l = c->layout[pg::kPrim];
  p->properties = ks_pg_allocate_block(l);
  if (!p->properties) {
    ks_pg_give_item(v->prim_headers, item);
    return nullptr;
  }
  ks_pg_create_properties(p, pg::kPrim, l, p->properties);
  // ORed in: create call-backs may have set flags of their own.
  p->flags |= KI_PRIM_FLAG_BOUNDS_VALID;
  return p;
}

KI_API KtStatus KiPrimitiveDestroy(KtPrim *p) {
  if (!p) return 0;
  if (p->flags & KI_PRIM_FLAG_PROTECTED)
    return ki::diagnostic(KI_STATUS_BAD_ARG, KI_DIAG_GEOM_PROTECTED, KI_MODULE_GEOMETRY,
                          static_cast<const void *>(p));
  ks_pg_release_unknown_data(p);
  ks_pg_primitive_props_destroy(p);
  const KtEntityContents *l = pg_layout(p, pg::kPrim);
  KtStatus s = (p->properties && l->blocks) ? ks_pg_give_item(l->blocks, p->properties) : 0;
  p->properties = nullptr;
  if (s == 0 && g_pg && g_pg->prim_headers) s = ks_pg_give_item(g_pg->prim_headers, p);
  return s;
}

KI_API KtStatus KiPrimitiveGetProperty(KtPrim *p, KtNat32 code, _data *value) {
  if (!p) return 0;  // nothing to read, and nothing is written
  if (!value) return KI_STATUS_BAD_ARG;
  const KtNat32 index = KI_PROPERTY_INDEX(code);
  if (index < pg::kProps) {
    const KtInt32 off = p->contents->layout[pg::kPrim]->slot[index].offset;
    if (off >= 0) {
      value->type = KI_TYPE_POINTER;
      value->value.ptr = static_cast<char *>(p->properties) + off;
      return 0;
    }
  }
  return ks_pg_evaluate_property_default(pg::kPrim, index, p, p->properties, value);
}

KI_API KtStatus KiPrimitiveSetProperty(KtPrim *p, KtNat32 code, const _data *value) {
  if (!p) return 0;
  if (!value) return KI_STATUS_FAIL;
  const KtNat32 index = KI_PROPERTY_INDEX(code);
  if (index < pg::kProps) {
    const PgSlot &slot = p->contents->layout[pg::kPrim]->slot[index];
    if (slot.offset >= 0 && code != KI_PRIM_PROPERTY_MATERIAL && code != KI_PRIM_PROPERTY_TEXSPACE) {
      if (!value->value.ptr) return KI_STATUS_FAIL;
      pg_copy_value(static_cast<char *>(p->properties) + slot.offset, value->value.ptr, slot.size);
      return 0;
    }
  }
  if (code == KI_PRIM_PROPERTY_CONTENTS) {
    if (!value->value.ptr) return KI_STATUS_FAIL;
    KtContents *to = nullptr;
    std::memcpy(&to, value->value.ptr, sizeof to);
    if (!to) return KI_STATUS_BAD_ARG;
    void *moved = nullptr;
    return ks_pg_augment_geometry(p, pg::kPrim, p->properties, to, &moved);
  }
  if (code == KI_PRIM_PROPERTY_MATERIAL || code == KI_PRIM_PROPERTY_TEXSPACE) {
    if (code == KI_PRIM_PROPERTY_MATERIAL && !value->value.ptr) return KI_STATUS_ERROR | KI_COND_BAD_ARG;
    if (pg_type(p) == KI_PRIM_TYPE_GROUP) return set_on_group(p, code, value);
  }
  if (code != KI_PRIM_PROPERTY_MATERIAL && code != KI_PRIM_PROPERTY_TEXSPACE)
    return ks_pg_set_entity_property(p->contents->layout[pg::kPrim], p, p->properties, code, value);
  return set_counted(p, code, value);
}

KI_API KtStatus KiPrimitiveResetProperty(KtPrim *p, KtNat32 code) {
  if (!p) return 0;
  drop_reset_lists(p, code);
  const KtStatus s = ks_pg_reset_entity_property(pg_layout(p, pg::kPrim), p, p->properties, code);
  // Edges whose polygon links were cleared are connected again.
  if (code == KI_PRIM_PROPERTY_EDGES && s == 0) return ks_pg_prim_update_edge(p);
  return s;
}

KI_API KtStatus KiPrimitiveDebug(KtPrim *) { return 0; }

KI_API KtContents *KiPrimTypeGetDefaultContents(KtNat32 type) {
  PgVars *v = g_pg;
  if (!v) return nullptr;
  if (type == KI_PRIM_TYPE_UNSPECIFIED) return ks_pg_default_contents();
  const TypeContents &t = type_contents(type);
  if (t.cache < 0) return nullptr;
  std::atomic<KtContents *> &cache = v->type_contents[t.cache];
  if (KtContents *c = cache.load(std::memory_order_acquire)) return c;
  KtNat32 codes[10];
  std::memcpy(codes, t.codes, t.count * sizeof(KtNat32));
  KtNat32 n = t.count;
  if (type == KI_PRIM_TYPE_MESH || type == KI_PRIM_TYPE_MESH_2 || type == KI_PRIM_TYPE_POLY_LINE_SET) {
    codes[n++] = KI_PRIM_PROPERTY_BOUNDS;
    codes[n++] = KI_POLY_PROPERTY_NEXT;
  }
  KtContents *c = KiContentsMatch(n, codes);
  if (c) cache.store(c, std::memory_order_release);
  return c;
}
