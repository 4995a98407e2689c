// Saving meshes: the header, the property descriptions and, for every polygon mesh
// of the list, its counts and codes, the primitive's values, the vertices' values,
// the edges' values and the polygons' vertex positions and values.

#include "ki_geom_entities.h"
#include "mi_internal.h"

namespace {

// What a save knows of one requested property.
struct Described {
  KtNat32 code;
  const char *name;
  KtType type;
  KtNat32 count;
  KtNat32 size;       // in memory
  KtNat32 file_size;  // in the file: pointer-valued types carry count 32-bit words
  bool key;           // a patch key written as the number its slot holds
};

KtNat32 kind_of(KtNat32 code) { return KI_PROPERTY_KIND(code); }

KtInt32 read_count(KtPrim *p, KtNat32 code) {
  _data v = ki::data_none();
  if (KiPrimitiveGetProperty(p, code, &v) || !v.value.ptr) return -1;
  KtNat32 n = 0;
  std::memcpy(&n, v.value.ptr, 4);
  return n > KtNat32(INT32_MAX) ? -1 : KtInt32(n);
}

void *ptr_at(void *block, KtInt32 offset) {
  void *p = nullptr;
  std::memcpy(&p, static_cast<char *>(block) + offset, sizeof p);
  return p;
}

void set_ptr_at(void *block, KtInt32 offset, const void *value) {
  std::memcpy(static_cast<char *>(block) + offset, &value, sizeof value);
}

// One value of an entity block as the file holds it.
KtStatus write_value(MiWriter &w, const Described &d, const void *block, KtInt32 offset) {
  if (d.key) {
    uintptr_t slot = 0;
    std::memcpy(&slot, static_cast<const char *>(block) + offset, sizeof slot);
    const auto number = static_cast<uint32_t>(slot);
    return w.raw(&number, 4);
  }
  if (mi::is_pointer_type(d.type)) {
    // No address leaves the process: each word of a pointer-valued property is 0.
    static const unsigned char zeros[64] = {};
    KtNat32 left = d.file_size;
    while (left) {
      const KtNat32 n = left < sizeof zeros ? left : KtNat32(sizeof zeros);
      w.raw(zeros, n);
      left -= n;
    }
    return w.status();
  }
  return w.raw(static_cast<const char *>(block) + offset, d.size);
}

// Collects the ring of an entity kind into an array, in ring order, checking it
// against the count the primitive gives.
struct Ring {
  void **items = nullptr;
  KtNat32 count = 0;
  ~Ring() { KiDeallocate(items); }
  KtStatus collect(void *first, KtInt32 link, KtInt32 expected) {
    if (expected < 0) return mi::kFail;
    if (!expected) return first ? mi::kFail : 0;
    if (!first || link < 0) return mi::kFail;
    items = static_cast<void **>(KiAllocate(KtNat32(expected) * KtNat32(sizeof(void *))));
    if (!items) return mi::kNoMemory;
    void *e = first;
    do {
      if (count == KtNat32(expected)) return mi::kFail;  // the ring is longer than its count
      items[count++] = e;
      e = ptr_at(e, link);
    } while (e && e != first);
    return e == first && count == KtNat32(expected) ? 0 : mi::kFail;
  }
};

// While alive, every vertex's link slot holds its position in the ring, so that a
// polygon's corners are written as positions; the links are put back at the end.
struct PositionedVertices {
  Ring &ring;
  KtInt32 link;
  PositionedVertices(Ring &r, KtInt32 l) : ring(r), link(l) {
    for (KtNat32 i = 0; i < ring.count; ++i) set_ptr_at(ring.items[i], link, reinterpret_cast<void *>(uintptr_t(i)));
  }
  ~PositionedVertices() {
    for (KtNat32 i = 0; i < ring.count; ++i) set_ptr_at(ring.items[i], link, ring.items[(i + 1) % ring.count]);
  }
  PositionedVertices(const PositionedVertices &) = delete;
  PositionedVertices &operator=(const PositionedVertices &) = delete;
};

struct MeshCode {
  const Described *d;
  KtInt32 offset;
};

KtStatus write_mesh(MiWriter &w, KtPrim *p, const Described *described, KtNat32 count, MeshCode *codes) {
  KtContents *contents = KiPrimitiveGetContents(p);
  if (!contents) return mi::kFail;
  KtNat32 n = 0;
  for (KtNat32 i = 0; i < count; ++i) {
    const Described &d = described[i];
    if (d.code == mi::kFlagsCode) {
      codes[n++] = MeshCode{&d, -1};
      continue;
    }
    const KtInt32 offset = KiContentsFindOffset(contents, d.code);
    if (offset >= 0) codes[n++] = MeshCode{&d, offset};
  }
  const KtInt32 vertices = read_count(p, KI_PRIM_PROPERTY_NVERTS);
  const KtInt32 edges = read_count(p, KI_PRIM_PROPERTY_NEDGES);
  const KtInt32 polygons = read_count(p, KI_PRIM_PROPERTY_NPOLYS);
  if (vertices < 0 || edges < 0 || polygons < 0) return mi::kFail;

  auto offset_of = [&](KtNat32 code) { return KiContentsFindOffset(contents, code); };
  void *block = p->properties;
  auto first = [&](KtNat32 code) -> void * {
    const KtInt32 at = offset_of(code);
    return at >= 0 ? ptr_at(block, at) : nullptr;
  };
  Ring verts, edge_ring, polys;
  const KtInt32 vert_link = offset_of(KI_VERT_PROPERTY_NEXT);
  if (KtStatus st = verts.collect(first(KI_PRIM_PROPERTY_VERTS), vert_link, vertices)) return st;
  if (KtStatus st = edge_ring.collect(first(KI_PRIM_PROPERTY_EDGES), offset_of(KI_EDGE_PROPERTY_NEXT), edges)) return st;
  if (KtStatus st = polys.collect(first(KI_PRIM_PROPERTY_POLYS), offset_of(KI_POLY_PROPERTY_NEXT), polygons)) return st;

  w.number(0);
  w.number(vertices);
  w.number(edges);
  w.number(polygons);
  w.number(KtInt32(n));
  for (KtNat32 i = 0; i < n; ++i) w.number(KtInt32(codes[i].d->code));
  w.line_end();

  auto values_of_kind = [&](KtNat32 kind, const void *entity) {
    for (KtNat32 i = 0; i < n; ++i) {
      const MeshCode &m = codes[i];
      if (kind_of(m.d->code) != kind) continue;
      if (m.d->code == mi::kFlagsCode) {
        w.raw(&p->flags, 4);
        continue;
      }
      write_value(w, *m.d, entity, m.offset);
    }
    return w.status();
  };
  if (KtStatus st = values_of_kind(KI_ENTITY_PRIMITIVE, block)) return st;

  PositionedVertices positioned(verts, vert_link);
  for (KtNat32 i = 0; i < verts.count; ++i)
    if (KtStatus st = values_of_kind(KI_ENTITY_VERTEX, verts.items[i])) return st;
  bool edge_codes = false;
  for (KtNat32 i = 0; i < n; ++i) edge_codes |= kind_of(codes[i].d->code) == KI_ENTITY_EDGE;
  if (edge_codes)
    for (KtNat32 i = 0; i < edge_ring.count; ++i)
      if (KtStatus st = values_of_kind(KI_ENTITY_EDGE, edge_ring.items[i])) return st;
  const KtInt32 vrefs_at = offset_of(KI_POLY_PROPERTY_VREFS);
  for (KtNat32 i = 0; i < polys.count; ++i) {
    if (vrefs_at >= 0) {
      auto *start = static_cast<KtVertexReference *>(ptr_at(polys.items[i], vrefs_at));
      if (KtVertexReference *r = start) do {
          // The vertex's link slot holds its position while the mesh is written.
          const uintptr_t position = r->datum ? reinterpret_cast<uintptr_t>(ptr_at(r->datum, vert_link)) : UINTPTR_MAX;
          if (position >= verts.count) return mi::kFail;  // a corner that is not a vertex of the mesh
          w.number(KtInt32(position));
          r = r->next;
        } while (r && r != start);
    }
    w.number(-1);
    w.line_end();
    if (KtStatus st = values_of_kind(KI_ENTITY_POLYGON, polys.items[i])) return st;
  }
  return w.status();
}

bool is_mesh(const _pref *node) {
  auto *p = static_cast<KtPrim *>(node->datum);
  return p && (p->flags & KI_PRIM_TYPE_MASK) == KI_PRIM_TYPE_MESH;
}

template <typename F> void each_node(_pref *list, F &&f) {
  if (!list) return;
  for (_pref *n = list->next;; n = n->next) {
    if (!f(n) || n == list) return;
  }
}

}  // namespace

KI_API KtStatus KiMeshSave(_pref *list, KtNat32 count, const KtNat32 *codes) {
  MiContext *c = ks_mi_context();
  if (!c) return mi::kFail;
  if (!list) return 0;
  if (!count || !codes) return ki::diagnostic(mi::kBadArg, KI_DIAG_MESH_NO_CODES, mi::kModule);
  KtInt32 meshes = 0;
  each_node(list, [&](_pref *n) {
    meshes += is_mesh(n) ? 1 : 0;
    return true;
  });
  if (!meshes) return 0;
  if (count > KtNat32(mi::kMaxProperties)) return mi::kBadArg;

  auto *described = static_cast<Described *>(KiAllocate(count * KtNat32(sizeof(Described) + sizeof(MeshCode))));
  if (!described) return mi::kNoMemory;
  auto *mesh_codes = reinterpret_cast<MeshCode *>(described + count);
  KtStatus st = 0;
  uint64_t description_size = 16ull * count;
  for (KtNat32 i = 0; i < count && !st; ++i) {
    Described &d = described[i];
    d.code = codes[i];
    st = KiPropertyEnquire(d.code, &d.name, &d.type, &d.count, &d.size);
    d.file_size = mi::is_pointer_type(d.type) ? 4 * d.count : d.size;
    d.key = false;
    if (!st && c->keys && d.code == mi::kPatchKeyCode && d.file_size == 4 && d.name)
      d.key = std::strcmp(d.name, mi::kPatchKeyName) == 0;
    if (!st) description_size += std::strlen(d.name ? d.name : "") + 1;
  }
  if (st) {
    KiDeallocate(described);
    return st;
  }

  c->form = c->form_to_write == KI_MESH_FORM_TEXT ? KI_MESH_FORM_TEXT : KI_MESH_FORM_BINARY;
  MiWriter w(c);
  w.magic(c->form == KI_MESH_FORM_TEXT ? "KSMA" : "KSMB");
  w.number(KtInt32(mi::kVersion));
  w.number(KtInt32(mi::kValueSize));
  w.number(KtInt32(mi::kFurtherWord));
  w.number(KtInt32(count));
  w.number(meshes);
  w.number(description_size > uint64_t(INT32_MAX) ? INT32_MAX : KtInt32(description_size));
  w.number(0);
  // The descriptions follow the header on its line; each ends its own.
  // A failed header is part of the result; so is a failed description.
  KtStatus result = w.flush();
  MiWriter descriptions(c);
  if (!result) {
    for (KtNat32 i = 0; i < count; ++i) {
      const Described &d = described[i];
      descriptions.number(KtInt32(d.code));
      descriptions.string(d.name);
      descriptions.number(KtInt32(d.type));
      descriptions.number(KtInt32(d.count));
      descriptions.number(KtInt32(d.file_size));
      descriptions.line_end();
    }
    result |= descriptions.flush();
  }

  KtStatus mesh_status = 0;
  each_node(list, [&](_pref *n) {
    if (!is_mesh(n)) return true;
    MiWriter m(c);
    mesh_status = write_mesh(m, static_cast<KtPrim *>(n->datum), described, count, mesh_codes);
    mesh_status |= m.flush();
    return mesh_status == 0;  // a failing mesh ends the save
  });
  KiDeallocate(described);
  return result | mesh_status;
}
