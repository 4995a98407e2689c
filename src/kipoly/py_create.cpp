// The array creators: one polygon, one poly-line, a set of poly-lines and a mesh
// (with holes) made in one call from packed per-vertex arrays and index lists.

#include "ki_geom_run.hpp"
#include "py_internal.h"

namespace {

using namespace py;

constexpr const char *kPolygonName = "KiPrimitiveCreatePolygon";
constexpr const char *kMeshName = "KiPrimitiveCreateMesh";
constexpr const char *kLineSetName = "KiPrimitiveCreatePolyLineSet";

// A buffer on the module's memory, freed with its owner.
template <typename T> class Scratch {
 public:
  ~Scratch() {
    if (p_) KiDeallocate(p_);
  }
  bool make(uint64_t n) {
    // An empty request still takes one element, so a null pointer can only mean failure. The
    // product is formed in 64 bits because KiAllocate takes a 32-bit size: with 8-byte elements,
    // 536870911 of them (4294967288 bytes) pass the check and one more does not. The old block is
    // not freed, so each buffer is made once.
    const uint64_t bytes = (n ? n : 1) * sizeof(T);
    if (bytes > 0xFFFFFFFFull) return false;
    p_ = static_cast<T *>(KiAllocate(static_cast<KtNat32>(bytes)));
    return p_ != nullptr;
  }
  T &operator[](uint64_t i) const { return p_[i]; }

 private:
  T *p_ = nullptr;
};

// The entities and vertex references a mesh is made of, taken in runs (one hold
// of each free list's lock per run, neighbouring blocks for neighbours); what is
// not used when the mesh is done (or given up) goes back.
class MeshRuns {
 public:
  explicit MeshRuns(KtPrim *prim) : prim_(prim) {}
  MeshRuns(const MeshRuns &) = delete;
  MeshRuns &operator=(const MeshRuns &) = delete;
  ~MeshRuns() { release(); }
  // False without memory for all of them.
  bool take(uint64_t polygons, uint64_t references) {
    // On a shortfall the counts record what was really obtained, so release() can hand back a
    // partial run. The size limit in make() also keeps both counts within 32 bits.
    if (!polys_.make(polygons) || !refs_.make(references)) return false;
    npolys_ = ki::geom::create_entities(prim_, ki::geom::Kind::polygon, &polys_[0], static_cast<KtNat32>(polygons));
    nrefs_ = ki::geom::take_references(&refs_[0], static_cast<KtNat32>(references));
    return npolys_ == polygons && nrefs_ == references;
  }
  KtPolygon *polygon() { return polys_at_ < npolys_ ? static_cast<KtPolygon *>(polys_[polys_at_++]) : nullptr; }
  // Null once the run is used up. create_mesh takes one reference per listed index and uses at
  // most that many.
  KtVertexReference *reference(KtVert *v) {
    if (refs_at_ == nrefs_) return nullptr;
    auto *r = static_cast<KtVertexReference *>(refs_[refs_at_++]);
    // Each reference leaves as a closed ring of one, ready for KiVertexReferenceAppend.
    r->next = r;
    r->datum = v;
    return r;
  }
  // Gives back what was not used; the primitive is destroyed after it (it holds
  // none of these).
  void release() {
    // Entries before polys_at_ have been handed out and belong to the caller, so only the tail
    // goes back. The primitive is an argument here, which is why it must still exist.
    if (polys_at_ < npolys_) ki::geom::destroy_entities(prim_, ki::geom::Kind::polygon, &polys_[polys_at_], npolys_ - polys_at_);
    if (refs_at_ < nrefs_) ki::geom::give_back_references(&refs_[refs_at_], nrefs_ - refs_at_);
    // With every count at zero a second call does nothing, so the destructor may follow an
    // explicit release().
    polys_at_ = npolys_ = refs_at_ = nrefs_ = 0;
  }

 private:
  KtPrim *prim_;
  Scratch<void *> polys_, refs_;
  KtNat32 npolys_ = 0, polys_at_ = 0, nrefs_ = 0, refs_at_ = 0;
};

// Per-vertex input: each code's element size and its offset in the vertex block.
struct Inputs {
  KtNat32 count;
  const KtNat32 *codes;
  const _data *values;
  // Both arrays run parallel to codes. The size is in bytes and doubles as the stride of the value
  // array; a negative offset means the property has no place in the vertex block.
  Scratch<KtNat32> size;
  Scratch<KtInt32> offset;
};

// At least one property is required, each with an array and a code of the vertex kind. Only the
// pointers are tested; the arrays must be long enough for the vertices the creator makes.
bool check_values(KtInt32 count, const KtNat32 *codes, const _data *values) {
  if (count <= 0 || !codes || !values) return false;
  for (KtInt32 i = 0; i < count; ++i)
    if (!values[i].value.ptr || KI_PROPERTY_KIND(codes[i]) != KI_ENTITY_VERTEX) return false;
  return true;
}

// The result is always null, so a caller can return it directly. The primitive is null when memory
// ran out before there was one.
KtPrim *no_memory(KtPrim *prim, const char *name) {
  ki::diagnostic(KI_STATUS_NO_MEMORY, KI_DIAG_POLYGONS_NO_MEMORY, KI_MODULE_POLYGONS, name);
  if (prim) KiPrimitiveDestroy(prim);
  return nullptr;
}

// Element sizes of the codes (false: a code that is not declared).
bool element_sizes(Inputs &in) {
  for (KtNat32 k = 0; k < in.count; ++k) {
    const char *name = nullptr;
    KtType type = 0;
    KtNat32 n = 0, size = 0;
    if (KiPropertyEnquire(in.codes[k], &name, &type, &n, &size) != 0) return false;
    in.size[k] = size;
  }
  return true;
}

void vertex_offsets(Inputs &in, KtContents *c) {
  for (KtNat32 k = 0; k < in.count; ++k) in.offset[k] = KiContentsFindOffset(c, in.codes[k]);
}

// Gives the vertex element i of every value array: copied into the block where the
// layout stores the property, set through the vertex call otherwise.
void set_inputs(KtPrim *prim, KtVert *v, const Inputs &in, uint64_t i) {
  for (KtNat32 k = 0; k < in.count; ++k) {
    const KtNat32 size = in.size[k];
    // Elements are packed without gaps: with 12-byte elements, vertex 2 reads from byte 24. The
    // index is 64 bits wide, so the product does not wrap at 32 bits.
    const char *element = static_cast<const char *>(in.values[k].value.ptr) + i * size;
    const KtInt32 at = in.offset[k];
    if (at >= 0) {
      std::memcpy(reinterpret_cast<char *>(v) + at, element, size);
    } else {
      const _data d = ki::data_ptr(element);
      KiVertexSetProperty(prim, v, in.codes[k], &d);
    }
  }
}

// The ring must be closed and not null; a reference that is its own successor counts as 1.
KtNat32 ring_size(const KtVertexReference *ring) {
  KtNat32 n = 0;
  const KtVertexReference *node = ring;
  do {
    ++n;
    node = node->next;
  } while (node != ring);
  return n;
}

// Both creators call this last, with the rings and the polygon links already in place. The
// statuses are not looked at, so a failed reset here does not fail the creation.
void recompute(KtPrim *prim) {
  for (KtNat32 code : {KI_PRIM_PROPERTY_NPOLYS, KI_PRIM_PROPERTY_NEDGES, KI_PRIM_PROPERTY_NVERTS,
                       KI_PRIM_PROPERTY_BOUNDS})
    KiPrimitiveResetProperty(prim, code);
  for (KtNat32 code : {KI_POLY_PROPERTY_AREA, KI_POLY_PROPERTY_SQRTAREA, KI_POLY_PROPERTY_ANGLE})
    KiPolygonResetProperty(prim, nullptr, code);
}

/* ---- one polygon or one poly-line ------------------------------------------------------------------ */

KtPrim *create_single(KtNat32 type, KtNat32 count, KtInt32 property_count, const KtNat32 *codes,
                      const _data *values) {
  PyVars *vars = ks_py_vars();
  if (!vars || count < 2 || !check_values(property_count, codes, values)) return nullptr;
  Inputs in{static_cast<KtNat32>(property_count), codes, values, {}, {}};
  if (!in.size.make(in.count) || !in.offset.make(in.count)) return no_memory(nullptr, kPolygonName);
  if (!element_sizes(in)) return nullptr;
  KtContents *contents = ks_py_contents(type, in.count, codes);
  KtPrim *prim = contents ? KiPrimitiveCreate(contents, type) : nullptr;
  if (!prim) return nullptr;
  KtPolygon *poly = KiPolygonCreate(prim);
  if (!poly) {
    KiPrimitiveDestroy(prim);
    return nullptr;
  }
  PyOffsets at;
  ks_py_offsets(prim->contents, &at);
  vertex_offsets(in, prim->contents);
  if (at.prim_polys >= 0) py_set_ptr(prim->properties, at.prim_polys, poly);
  if (at.poly_next >= 0) py_set_ptr(poly, at.poly_next, poly);
  // Read once, so that one tolerance holds for the whole call even if another thread changes the
  // variable meanwhile.
  const KtFloat epsilon = vars->epsilon.load(std::memory_order_relaxed);
  KtVert *first = nullptr, *last = nullptr;
  KtVertexReference *ring = nullptr;  // its last reference
  for (KtNat32 i = 0; i < count; ++i) {
    KtVert *v = KiVertexCreate(prim);
    if (!v) {
      // Until the ring is stored in the polygon below, nothing but this variable holds it, so the
      // failure paths destroy it before the primitive.
      if (ring) KiVertexReferenceDestroy(prim, ring, 0);
      return no_memory(prim, kPolygonName);
    }
    ks_py_link_vertex(prim, at, v, first, last);
    // The values must be in the block before the comparison below, which reads the position from
    // there. With an epsilon of 1e-8, coordinates 0 and 5e-9 count as equal, since the allowed
    // difference is about 1e-8.
    set_inputs(prim, v, in, i);
    // A position repeating the last one listed stays a vertex, unused.
    if (ring && ks_py_same_position(py_position(v, at.vert_world),
                                    py_position(static_cast<KtVert *>(ring->datum), at.vert_world), epsilon))
      continue;
    KtVertexReference *r = KiVertexReferenceCreate(v);
    if (!r) {
      if (ring) KiVertexReferenceDestroy(prim, ring, 0);
      return no_memory(prim, kPolygonName);
    }
    // The append answers the new last reference, whose next is the first. Comparisons are made
    // only with this last one, so A, A, B gives two references, and a closing position equal to
    // the first stays in the ring.
    ring = KiVertexReferenceAppend(ring, r);
  }
  // The first reference starts the polygon's ring.
  py_set_ptr(poly, at.poly_vrefs, ring->next);
  // A single reference is left when all positions coincide. The polygon holds the ring by now, so
  // it is not destroyed separately.
  if (ring->next == ring) {
    KiPrimitiveDestroy(prim);
    return nullptr;
  }
  // A polygon without a plane is refused, while a poly-line, which may be straight, is kept.
  if (KiPolygonResetProperty(prim, poly, KI_POLY_PROPERTY_PLANE) != 0 && type == KI_PRIM_TYPE_POLYGON) {
    KiPrimitiveDestroy(prim);
    return nullptr;
  }
  KiPolygonResetProperty(prim, nullptr, KI_POLY_PROPERTY_NVERTS);
  recompute(prim);
  if (type == KI_PRIM_TYPE_POLYGON && count == 3) prim->flags |= KI_PRIM_FLAG_TRIANGULATED;
  if (type == KI_PRIM_TYPE_POLY_LINE) prim->flags |= KI_PRIM_FLAG_OPEN;
  return prim;
}

/* ---- meshes and poly-line sets ---------------------------------------------------------------------- */

struct MeshArgs {
  KtNat32 type;
  KtInt32 polygon_count;
  // Null means one loop for every polygon. The first loop of a polygon is its outline and the
  // others are holes.
  const KtNat32 *loops_per_polygon;
  // One entry per loop, the loops of all polygons one after another.
  const KtNat32 *vertices_per_loop;
  // One entry per vertex of each loop, in the same running order. There are no per-polygon
  // offsets, so a reader has to walk both lists in step.
  const KtNat32 *indices;
  const char *name;
};

KtPrim *create_mesh(const MeshArgs &a, KtInt32 property_count, const KtNat32 *codes, const _data *values) {
  PyVars *vars = ks_py_vars();
  if (!vars || a.polygon_count <= 0 || !a.vertices_per_loop || !a.indices ||
      !check_values(property_count, codes, values))
    return nullptr;
  // The least size of a polygon's first loop; the loops after it need only two vertices.
  const KtNat32 minimum = a.type == KI_PRIM_TYPE_MESH ? 3 : 2;
  const auto loops_of = [&](KtInt32 p) -> KtNat32 { return a.loops_per_polygon ? a.loops_per_polygon[p] : 1; };

  // One pass over the lists: holes, a polygon worth making, the largest index.
  bool holes = false, usable = false;
  // Running positions in the two flat lists. With loops 2, 1 and vertices 4, 3, 3 the pass ends at
  // loop 3 and index 10.
  uint64_t loop = 0, index = 0, largest = 0;
  for (KtInt32 p = 0; p < a.polygon_count; ++p) {
    const KtNat32 loops = loops_of(p);
    if (loops >= 2) holes = true;
    for (KtNat32 k = 0; k < loops; ++k, ++loop) {
      const KtNat32 n = a.vertices_per_loop[loop];
      if (k == 0 && n >= minimum) usable = true;
      for (KtNat32 j = 0; j < n; ++j, ++index)
        if (a.indices[index] > largest) largest = a.indices[index];
    }
  }
  if (!usable) return nullptr;
  // Vertex i takes element i of every array: the count must be a number of vertices.
  const uint64_t vertex_count = largest + 1;
  // A largest index of 7 makes 8 vertices, including those no loop mentions, so every value array
  // must hold 8 elements. Index 0xFFFFFFFF would need 2^32 vertices, which the 32-bit count cannot
  // express.
  if (vertex_count > 0xFFFFFFFFull) return nullptr;

  Inputs in{static_cast<KtNat32>(property_count), codes, values, {}, {}};
  Scratch<KtVert *> vertex;
  if (!in.size.make(in.count) || !in.offset.make(in.count) || !vertex.make(vertex_count))
    return no_memory(nullptr, a.name);
  if (!element_sizes(in)) return nullptr;
  KtContents *contents = ks_py_contents(a.type, in.count, codes);
  if (contents && holes) {
    // Only a mesh with holes gets the edges property added; it is reset at the end, after the
    // polygons are linked.
    constexpr KtNat32 kEdges = KI_PRIM_PROPERTY_EDGES;
    contents = KiContentsUnion(contents, 1, &kEdges);
  }
  KtPrim *prim = contents ? KiPrimitiveCreate(contents, a.type) : nullptr;
  if (!prim) return nullptr;
  PyOffsets at;
  ks_py_offsets(prim->contents, &at);
  vertex_offsets(in, prim->contents);

  // The vertices in one run, then the polygons and references there can be at most.
  const uint64_t index_count = index;
  const KtNat32 made =
      ki::geom::create_entities(prim, ki::geom::Kind::vertex, reinterpret_cast<void **>(&vertex[0]),
                                static_cast<KtNat32>(vertex_count));
  if (made < vertex_count) {
    // None of these vertices is linked to the primitive yet, so they are given back by hand before
    // it is destroyed.
    ki::geom::destroy_entities(prim, ki::geom::Kind::vertex, reinterpret_cast<void **>(&vertex[0]), made);
    return no_memory(prim, a.name);
  }
  KtVert *first_vert = nullptr, *last_vert = nullptr;
  // All vertices are filled before any ring is built, because the rings compare positions.
  for (uint64_t i = 0; i < vertex_count; ++i) {
    ks_py_link_vertex(prim, at, vertex[i], first_vert, last_vert);
    set_inputs(prim, vertex[i], in, i);
  }
  MeshRuns runs(prim);
  if (!runs.take(static_cast<uint64_t>(a.polygon_count), index_count)) {
    runs.release();
    return no_memory(prim, a.name);
  }

  const KtFloat epsilon = vars->epsilon.load(std::memory_order_relaxed);
  const KtInt32 world = at.vert_world;
  KtPolygon *first = nullptr, *last = nullptr;
  // Looks only at kept polygons, so the flag at the end also needs the index count. Neither is
  // enough alone: lists of 4 and 2 indices add up to 3 a polygon, but the kept one is no triangle.
  bool all_triangles = true;
  loop = index = 0;
  for (KtInt32 p = 0; p < a.polygon_count; ++p) {
    const KtNat32 loops = loops_of(p);
    const uint64_t loop_end = loop + loops;
    // Moves both positions to the start of the next polygon. If a mesh polygon with loops of 2 and
    // 4 is skipped without this, the next one would read its indices 6 places too early.
    const auto skip_rest = [&] {
      for (; loop < loop_end; ++loop) index += a.vertices_per_loop[loop];
    };
    if (loops == 0) continue;
    if (a.vertices_per_loop[loop] < minimum) {
      skip_rest();
      continue;
    }
    KtPolygon *poly = runs.polygon();
    // Rings of the loops; with several, prepared loop records.
    KtVertexReference *kept = nullptr;  // the first kept ring (its first reference)
    KtNat32 kept_count = 0;
    KtPolygonalLoop *records = nullptr;
    // Shared by the loops of one polygon: a normal found for one loop is written here and serves a
    // later loop that has none of its own.
    KtFloat projection[3] = {0, 0, 0};
    bool dropped = false, out_of_memory = false;
    for (; loop < loop_end && !dropped; ++loop) {
      const KtNat32 n = a.vertices_per_loop[loop];
      const uint64_t from = index;
      // Advanced before any test can leave the loop out, so index stays in step with loop.
      index += n;
      if (n < 2) continue;
      KtVertexReference *ring = nullptr;
      for (uint64_t j = from; j < from + n; ++j) {
        KtVert *v = vertex[a.indices[j]];
        if (ring && ks_py_same_position(py_position(v, world), py_position(static_cast<KtVert *>(ring->datum), world),
                                        epsilon))
          continue;
        ring = KiVertexReferenceAppend(ring, runs.reference(v));
      }
      if (out_of_memory) {
        if (ring) KiVertexReferenceDestroy(prim, ring, 0);
        break;
      }
      // A loop whose positions all coincide is left out, and the polygon goes on with the others.
      if (ring->next == ring) {
        KiVertexReferenceDestroy(prim, ring, 0);
        continue;
      }
      ring = ring->next;
      // Held apart from the record, because preparing a record moves its start to the extreme
      // vertex.
      if (!kept) kept = ring;
      ++kept_count;
      // A polygon listed with one loop needs no record; its ring goes to the polygon directly.
      if (loops > 1) {
        KtPolygonalLoop *record = ks_py_loop_create(prim, ring);
        if (!record) {
          // The ring belongs to no record: it goes here, once.
          KiVertexReferenceDestroy(prim, ring, 0);
          if (kept == ring) kept = nullptr;
          out_of_memory = true;
          break;
        }
        ks_py_loop_insert(&records, record);
        if (ks_py_loop_prepare(record, world, projection) != 0) dropped = true;
      }
    }
    // After a dropped loop both positions are already past it, so only the loops that follow are
    // skipped.
    skip_rest();
    if (out_of_memory || dropped || !kept) {
      // Once there are records they own the rings, the kept one included; without them the kept
      // ring is the only one. The polygon is not linked yet, so destroying it needs no unlinking.
      if (records)
        ks_py_loop_release(records, true);
      else if (kept)
        KiVertexReferenceDestroy(prim, kept, 0);
      KiPolygonDestroy(prim, poly);
      if (out_of_memory) {
        // Must come before no_memory, which destroys the primitive that the unused polygons are
        // returned through.
        runs.release();
        return no_memory(prim, a.name);
      }
      continue;
    }
    KtVertexReference *ring = kept;
    // When only one of several loops survives there is nothing to join, and the ring still starts
    // at its first listed vertex.
    if (records && kept_count > 1) {
      const KtStatus s = ks_py_loop_merge(&records, world);
      if (s == kNoMemory) {
        ks_py_loop_release(records, true);
        KiPolygonDestroy(prim, poly);
        runs.release();
        return no_memory(prim, a.name);
      }
      // Any failure but memory costs only this polygon; the mesh continues with the next.
      if (s) {
        ks_py_loop_release(records, true);
        KiPolygonDestroy(prim, poly);
        continue;
      }
      ring = records->start;
    }
    if (records) {
      // The ring passes to the polygon, so the record lets go of it and only the record is
      // released.
      records->start = nullptr;
      ks_py_loop_release(records, false);
    }
    py_set_ptr(poly, at.poly_vrefs, ring);
    KiPolygonResetProperty(prim, poly, KI_POLY_PROPERTY_NVERTS);
    // The plane is worked out after the ring is stored. A mesh polygon without one is dropped
    // before it is linked; a line of a set stays.
    if (KiPolygonResetProperty(prim, poly, KI_POLY_PROPERTY_PLANE) != 0 && a.type == KI_PRIM_TYPE_MESH) {
      KiPolygonDestroy(prim, poly);
      continue;
    }
    // Counts the finished ring, so four indices with one repeated position make a triangle.
    if (ring_size(ring) != 3) all_triangles = false;
    // The ring stays closed at every step, so that a failure further on destroys
    // the primitive along a ring.
    if (!first) {
      first = poly;
      if (at.prim_polys >= 0) py_set_ptr(prim->properties, at.prim_polys, poly);
    } else if (at.poly_next >= 0) {
      py_set_ptr(last, at.poly_next, poly);
      py_set_ptr(poly, at.poly_next, first);
    }
    last = poly;
  }
  runs.release();
  // Every polygon was dropped, and an empty primitive is not returned.
  if (!first) {
    KiPrimitiveDestroy(prim);
    return nullptr;
  }
  if (holes) KiPrimitiveResetProperty(prim, KI_PRIM_PROPERTY_EDGES);
  recompute(prim);
  // Triangulated: three indices a polygon, and every polygon kept a triangle.
  if (a.type == KI_PRIM_TYPE_MESH && !holes && index_count == 3ull * static_cast<uint64_t>(a.polygon_count) &&
      all_triangles)
    prim->flags |= KI_PRIM_FLAG_TRIANGULATED;
  if (a.type == KI_PRIM_TYPE_POLY_LINE_SET) prim->flags |= KI_PRIM_FLAG_OPEN;
  return prim;
}

}  // namespace

KI_API KtPrim *KiPrimitiveCreatePolygon(KtNat32 count, KtInt32 property_count, const KtNat32 *codes,
                                        const _data *values) {
  return create_single(KI_PRIM_TYPE_POLYGON, count, property_count, codes, values);
}

KI_API KtPrim *KiPrimitiveCreatePolyLine(KtNat32 count, KtInt32 property_count, const KtNat32 *codes,
                                         const _data *values) {
  return create_single(KI_PRIM_TYPE_POLY_LINE, count, property_count, codes, values);
}

KI_API KtPrim *KiPrimitiveCreatePolyLineSet(KtNat32 line_count, const KtNat32 *vertices_per_line,
                                            const KtNat32 *indices, KtInt32 property_count,
                                            const KtNat32 *codes, const _data *values) {
  // A larger count would turn negative in the signed field of MeshArgs.
  if (line_count > 0x7FFFFFFFu) return nullptr;
  const MeshArgs a{KI_PRIM_TYPE_POLY_LINE_SET, static_cast<KtInt32>(line_count), nullptr, vertices_per_line, indices,
                   kLineSetName};
  return create_mesh(a, property_count, codes, values);
}

KI_API KtPrim *KiPrimitiveCreateMesh(KtInt32 polygon_count, const KtNat32 *loops_per_polygon,
                                     const KtNat32 *vertices_per_loop, const KtNat32 *indices,
                                     KtInt32 property_count, const KtNat32 *codes, const _data *values) {
  // A zero or negative polygon count is passed on as it is and refused by create_mesh.
  const MeshArgs a{KI_PRIM_TYPE_MESH, polygon_count, loops_per_polygon, vertices_per_loop, indices, kMeshName};
  return create_mesh(a, property_count, codes, values);
}
