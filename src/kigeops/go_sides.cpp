// Duplicated sides: a two-sided polygonal primitive becomes one-sided with a back
// copy of every polygon, made of copies of its vertices, wound the other way, with
// negated plane and negated vertex normals.

#include <cstring>
#include <vector>

#include "go_internal.h"
#include "kimemman.h"

namespace {

using namespace go;

constexpr KtStatus kNoMemoryHere = 0x20000006u;

// Copying the bytes lets a pointer be read at any offset without a typed access to the block.
inline void *word(const void *block, KtInt32 at) {
  void *w;
  std::memcpy(&w, static_cast<const char *>(block) + at, sizeof w);
  return w;
}
inline void set_word(void *block, KtInt32 at, const void *w) {
  std::memcpy(static_cast<char *>(block) + at, &w, sizeof w);
}

// A byte range measured from the start of a polygon or vertex, valid for entities laid out by the
// contents it was taken from.
struct Span {
  KtInt32 offset;
  KtNat32 size;
};

// The byte ranges of the properties of one kind that copies take over, and the
// offsets of the ones handled apart.
struct Layout {
  std::vector<Span> polygon, vertex;
};

KtStatus list_spans(KtContents *contents, Layout &l) {
  KtNat32 count = 0, *codes = nullptr;
  KtStatus s = KiPropertiesMatch(contents, &count, &codes);
  if (KI_FAILED(s)) return s;
  for (KtNat32 i = 0; i < count; ++i) {
    const KtNat32 code = codes[i], kind = KI_PROPERTY_KIND(code);
    // The next links are left out because go_duplicate_sides_core sets them itself while it chains
    // the copies.
    if ((kind != KI_ENTITY_POLYGON && kind != KI_ENTITY_VERTEX) || code == KI_POLY_PROPERTY_NEXT ||
        code == KI_VERT_PROPERTY_NEXT)
      continue;
    const char *name;
    KtType type;
    KtNat32 n, size = 0;
    s |= KiPropertyEnquire(code, &name, &type, &n, &size);
    const KtInt32 at = KiContentsFindOffset(contents, code);
    // size starts at 0 for each property, so one that reports no size is skipped, as is one
    // without a place in the contents.
    if (at < 0 || size == 0) continue;
    (kind == KI_ENTITY_POLYGON ? l.polygon : l.vertex).push_back({at, size});
  }
  return s;
}

void copy_spans(const std::vector<Span> &spans, const void *from, void *to) {
  for (const Span &x : spans)
    std::memcpy(static_cast<char *>(to) + x.offset, static_cast<const char *>(from) + x.offset, x.size);
}

// The property value is the address of the word that holds the head pointer, hence the double
// indirection.
template <typename T> T *first_of(KtPrim *prim, KtNat32 code) {
  _data v = ki::data_none();
  if (KI_FAILED(KiPrimitiveGetProperty(prim, code, &v)) || !v.value.ptr) return nullptr;
  return *static_cast<T **>(v.value.ptr);
}

// A count that cannot be read is taken as 0, which makes the loops bounded by it copy nothing.
KtNat32 count_of(KtPrim *prim, KtNat32 code) {
  _data v = ki::data_none();
  if (KI_FAILED(KiPrimitiveGetProperty(prim, code, &v)) || !v.value.ptr) return 0;
  return *static_cast<KtNat32 *>(v.value.ptr);
}

KtStatus go_duplicate_sides_core(KtPrim *prim) {
  KtPrimFlag flags = KiPrimitiveGetFlags(prim);
  // This is a warning and no more: a primitive already one-sided still gets its back copies.
  if (!(flags & KI_PRIM_FLAG_SIDEDNESS))
    ki::diagnostic(KI_STATUS_WARNING, KI_DIAG_GEOPS_ONE_SIDED, kModule, static_cast<const void *>(prim));
  const KtNat32 type = flags & KI_PRIM_TYPE_MASK;
  if (type < KI_PRIM_TYPE_POLYGON || type > KI_PRIM_TYPE_MESH_2) return 0;
  // The primitive becomes a one-sided mesh before the copies are made; flags keeps the old type
  // and sidedness for the ways out that copy nothing.
  KtStatus s = KiPrimitiveSetFlags(prim, (flags & ~(KI_PRIM_TYPE_MASK | KI_PRIM_FLAG_SIDEDNESS)) | KI_PRIM_TYPE_MESH);
  if (type == KI_PRIM_TYPE_POLYGON || type == KI_PRIM_TYPE_POLYGON_2) {
    // A lone polygon may lack the link to a next one, which it needs now that a second polygon
    // will follow it.
    const KtNat32 next = KI_POLY_PROPERTY_NEXT;
    KtContents *contents = KiPrimitiveGetContents(prim);
    KtContents *united = KiContentsUnion(contents, 1, &next);
    if (!united) return s | kNoMemoryHere;
    if (united != contents) s |= KiPrimitiveSetContents(prim, united);
    if (KI_FAILED(s)) return s;
  }
  // Asked for again because the contents may just have been replaced; the offsets below must match
  // the current ones.
  KtContents *contents = KiPrimitiveGetContents(prim);
  // Both counts are taken before any copy exists, so the loops they bound cover source entities
  // alone.
  const KtNat32 nverts = count_of(prim, KI_PRIM_PROPERTY_NVERTS), npolys = count_of(prim, KI_PRIM_PROPERTY_NPOLYS);
  Layout layout;
  const KtStatus spans = go::no_memory_guard(kNoMemoryHere, [&] { return list_spans(contents, layout); });
  if ((spans & 0xFFu) == KI_COND_NO_MEMORY) {
    KiPrimitiveSetFlags(prim, flags);  // nothing copied, as when the table below cannot be had
    return kNoMemoryHere;
  }
  s |= spans;
  const KtInt32 vnext = KiContentsFindOffset(contents, KI_VERT_PROPERTY_NEXT);
  const KtInt32 normal = KiContentsFindOffset(contents, KI_VERT_PROPERTY_NORMAL);
  const KtInt32 pnext = KiContentsFindOffset(contents, KI_POLY_PROPERTY_NEXT);
  const KtInt32 pprev = KiContentsFindOffset(contents, KI_POLY_PROPERTY_PREV);
  const KtInt32 vrefs = KiContentsFindOffset(contents, KI_POLY_PROPERTY_VREFS);
  const KtInt32 clip = KiContentsFindOffset(contents, KI_POLY_PROPERTY_VREFSCLIP);
  const KtInt32 plane = KiContentsFindOffset(contents, KI_POLY_PROPERTY_PLANE);
  // These three links are indispensable. The normal, previous link, clipped ring and plane are
  // optional and tested before each use.
  if (vnext < 0 || pnext < 0 || vrefs < 0) return s | kBad;

  // At least one slot is requested, so a primitive without vertices does not ask for zero bytes.
  auto **table = static_cast<KtVert **>(KiAllocate((nverts ? nverts : 1) * sizeof(KtVert *)));
  if (!table) {
    // Nothing copied: the primitive keeps its two sides.
    KiPrimitiveSetFlags(prim, flags);
    return kNoMemoryHere;
  }
  KtVert *first_vertex = first_of<KtVert>(prim, KI_PRIM_PROPERTY_VERTS);
  KtVert *vertex_copies = nullptr, *last_copy_made = nullptr;  // the copies' chain: last made first
  KtPolygon *polygon_copies = nullptr, *first_polygon_copy = nullptr;
  KtNat32 walked = 0;
  bool failed = false;

  // Puts the vertex ring back as the table holds it.
  KtVert *after_last = nullptr;  // the successor of the last vertex walked
  auto restore_ring = [&] {
    // Works for a partial walk too: if the copy of C fails in A, B, C, the table holds A and B,
    // after_last is C, and B is linked to C again.
    for (KtNat32 i = 0; i < walked; ++i) set_word(table[i], vnext, i + 1 < walked ? table[i + 1] : after_last);
  };
  // Vertices: each source vertex's `next` names its copy for the time being.
  for (KtVert *v = first_vertex; v && walked < nverts; ++walked) {
    // The successor must be read now, since the link is overwritten with the copy further down.
    KtVert *following = static_cast<KtVert *>(word(v, vnext));
    KtVert *copy = KiVertexCreate(prim);
    if (!copy) {
      failed = true;
      break;
    }
    copy_spans(layout.vertex, v, copy);
    if (normal >= 0) {
      auto *n = reinterpret_cast<KtFloat *>(reinterpret_cast<char *>(copy) + normal);
      n[0] = -n[0], n[1] = -n[1], n[2] = -n[2];
    }
    // The copies of A, B, C end up chained C', B', A', null. last_copy_made is the tail A', the
    // first one made.
    set_word(copy, vnext, vertex_copies);
    if (!vertex_copies) last_copy_made = copy;
    vertex_copies = copy;
    table[walked] = v;
    set_word(v, vnext, copy);
    after_last = following;
    v = following;
  }
  if (!failed) {
    KtPolygon *first = first_of<KtPolygon>(prim, KI_PRIM_PROPERTY_POLYS);
    KtPolygon *p = first;
    for (KtNat32 i = 0; p && i < npolys && !failed; ++i) {
      KtPolygon *copy = KiPolygonCreate(prim);
      if (!copy) {
        failed = true;
        break;
      }
      copy_spans(layout.polygon, p, copy);
      // The copied bytes still name the source polygon's rings, so both fields are cleared before
      // the copy gets a ring of its own.
      set_word(copy, vrefs, nullptr);
      if (clip >= 0) set_word(copy, clip, nullptr);
      if (plane >= 0) {
        auto *pl = reinterpret_cast<KtFloat *>(reinterpret_cast<char *>(copy) + plane);
        for (int k = 0; k < 4; ++k) pl[k] = -pl[k];
      }
      // A, B, C, D becomes A', D', C', B': each reference after the first one made.
      KtVertexReference *ring = static_cast<KtVertexReference *>(word(p, vrefs)), *head = nullptr;
      if (KtVertexReference *r = ring) {
        do {
          // The vertex's next link names its copy at this point, so this must run before
          // restore_ring.
          KtVertexReference *n = KiVertexReferenceCreate(static_cast<KtVert *>(word(r->datum, vnext)));
          if (!n) {
            failed = true;
            break;
          }
          if (!head) {
            head = n;
          } else {
            // Inserting right after the head gives the reversed order. Nothing later closes the
            // ring, so a new reference has to start out linked to itself.
            n->next = head->next;
            head->next = n;
          }
          r = r->next;
        } while (r != ring);
      }
      // Stored even after a failure, so that the references made so far belong to the copy that
      // the cleanup destroys.
      set_word(copy, vrefs, head);
      // The first copy is linked to itself and each later one to the copy before it, so walks over
      // this chain stop at first_polygon_copy, not at null.
      set_word(copy, pnext, polygon_copies ? polygon_copies : copy);
      if (!polygon_copies) first_polygon_copy = copy;
      polygon_copies = copy;
      if (failed) break;
      p = static_cast<KtPolygon *>(word(p, pnext));
    }
    if (!failed && first && polygon_copies) {
      // first -> the copies, last made first -> first's old successor.
      KtPolygon *old = static_cast<KtPolygon *>(word(first, pnext));
      set_word(first_polygon_copy, pnext, old);
      set_word(first, pnext, polygon_copies);
      if (pprev >= 0) {
        for (KtPolygon *x = polygon_copies, *before = first;; before = x, x = static_cast<KtPolygon *>(word(x, pnext))) {
          set_word(x, pprev, before);
          if (x == first_polygon_copy) break;
        }
        set_word(old, pprev, first_polygon_copy);
      }
    }
  }
  if (failed) {
    // Nothing of the copies is left behind: the ring is put back, the copies go.
    restore_ring();
    for (KtPolygon *x = polygon_copies; x;) {
      KtPolygon *next = static_cast<KtPolygon *>(word(x, pnext));
      KiPolygonDestroy(prim, x);
      if (x == first_polygon_copy) break;
      x = next;
    }
    for (KtVert *x = vertex_copies; x;) {
      KtVert *next = static_cast<KtVert *>(word(x, vnext));
      KiVertexDestroy(prim, x);
      x = next;
    }
    KiDeallocate(table);
    KiPrimitiveSetFlags(prim, flags);
    return kNoMemoryHere;
  }
  restore_ring();
  // For A, B, C the ring becomes A, B, C, C', B', A'. If the source chain was open, after_last is
  // null and the ring is closed on the first vertex.
  if (walked > 0 && vertex_copies) {
    // Last source vertex -> the copies, last made first -> first source vertex.
    set_word(table[walked - 1], vnext, vertex_copies);
    set_word(last_copy_made, vnext, after_last ? after_last : first_vertex);
  }
  KiDeallocate(table);
  // The ring has grown, so the polygons' edge links and both stored counts no longer fit and are
  // reset.
  s |= KiPolygonResetProperty(prim, nullptr, KI_POLY_PROPERTY_EDGES);
  s |= KiPrimitiveResetProperty(prim, KI_PRIM_PROPERTY_NVERTS);
  s |= KiPrimitiveResetProperty(prim, KI_PRIM_PROPERTY_NPOLYS);
  return KI_FAILED(s) ? s : 0;
}

}  // namespace

KI_API KtStatus KiPrimitiveDuplicateSides(KtPrim *prim) {
  return prim ? go::no_memory_guard(go::kNoMemory, [&] { return go_duplicate_sides_core(prim); }) : 0;
}

KI_API KtStatus KiPrimitiveReferenceDuplicateSides(_pref *list, KtBoolean force) {
  if (!list) return 0;
  KtStatus s = 0;
  _pref *node = list;
  do {
    auto *prim = static_cast<KtPrim *>(node->datum);
    // Without force, one-sided primitives are passed over. A failure does not end the walk; the
    // statuses are combined.
    if (prim && (force || KiPrimitiveGetSidedness(prim))) s |= go_duplicate_sides_core(prim);
    node = node->next;
  } while (node && node != list);
  return s;
}
