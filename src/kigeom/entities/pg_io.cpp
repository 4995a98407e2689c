// The binary form of primitives on object streams: the object types of
// primitives, primitive reference lists, polygons, vertices, edges and vertex
// references with their encoders, decoders and allocators, the stream call-backs
// of the pointer properties, KiPrimitiveWrite and KiPrimitiveRead.
//
// A primitive is its flags word, four property masks per entity kind, its lists
// (vertices, polygons, edges: arrays of references in ring order) and then every
// other property in index order; the links of the polygons, edges and vertices
// follow the lists. Reading trusts nothing: masks naming no declared property,
// arrays of the wrong length and references into other primitives fail the read
// with 2, and a failed read gives back every entity it made.

#include <unordered_set>
#include <vector>

#include "ki_object_type.hpp"
#include "kiobject.h"
#include "pg_internal.h"

namespace {

constexpr KtNat32 kTypePrim = 0x20001, kTypePref = 0x20002, kTypePoly = 0x20003, kTypeVert = 0x20004,
                  kTypeEdge = 0x20005, kTypeVref = 0x20006;
constexpr KtNat32 kObjectVersion = 1;
constexpr KtNat32 kRef = 0x1000000, kArray = 0x800000, kIdMask = 0xFFFFFF;
constexpr KtNat32 kItemNat32 = 2, kItemFloat = 4, kItemString = 6;
constexpr KtNat32 kMaskWords = 4;           // words of a kind's property mask
constexpr KtNat32 kTopLevelTypes = 8;       // types whose outermost primitive numbers its entities afresh
constexpr KtNat32 kDiagNoStreams = 1187;    // the object-stream services are missing
constexpr KtNat32 kCbObjectWrite = 0x950007, kCbObjectRead = 0x950008;

constexpr KtNat32 idx(KtNat32 code) { return KI_PROPERTY_INDEX(code); }

struct StreamArray {  // an array item: {count, element item type, elements}
  KtNat32 count;
  KtNat32 type;
  void *data;
};

constexpr size_t kObjectValueSize = 128;
struct ObjectRecord {  // the object record of the object I/O manager
  KtNat32 type;
  KtNat32 reserved;
  union {
    void *ptr;
    unsigned char bytes[kObjectValueSize];
  } value;
  KtNat32 by_reference;
  KtNat32 reserved2;
};

using ObjectFn = KtStatus (*)(void *stream, void *record);

/* ---- the I/O state -----------------------------------------------------------------------------------
 * Saved at the start of every primitive and restored at its end: nested primitives
 * (a `next`, a group's members) are written and read inside the outer one. */
struct Made {  // what a read has made, given back when it fails
  std::vector<std::pair<KtNat32, void *>> entities;  // kind index, block
  std::vector<KtVertexReference *> vrefs;
  std::unordered_set<void *> all;
};

struct IoState {
  KtPrim *prim = nullptr;          // being written or read
  KtContents *target = nullptr;    // what is written (the write contents, else the primitive's own)
  KtContents *read = nullptr;      // the contents the stream announced
  KtPrim *top = nullptr;           // the outermost primitive of the current write or read
  Made *made = nullptr;            // the entities of the primitive being read
};
thread_local IoState t_io;

struct Saved {
  IoState kept = t_io;
  ~Saved() {
    t_io = kept;
  }
};

// The outermost mesh of a write or read numbers its polygons, edges, vertices and
// corner nodes afresh, so that a mesh made of the blocks of one written before is
// not taken for references to it (its corner nodes too are of freed blocks).
void renumber_entities(void) {
  PgResetTableFunc reset = g_pg ? g_pg->services.reset_pointer_table : nullptr;
  if (!reset) return;
  for (KtNat32 type : {kTypePoly, kTypeEdge, kTypeVert, kTypeVref}) reset(nullptr, type, 0);
}

DataCall data_write() { return {g_pg ? g_pg->services.data_write : nullptr}; }
DataCall data_read() { return {g_pg ? g_pg->services.data_read : nullptr}; }

void release_array(StreamArray &a, void *) {
  ks_pg_release_stream_array(&a);
  a.data = nullptr;
}
static_assert(sizeof(StreamArray) == sizeof(KtDataObjectArray), "an array item is the streams' array record");

// An array of references to objects of the type; an array of anything else fails.
KtStatus read_ref_array(KtNat32 type, StreamArray &a, void *stream) {
  DataCall r = data_read();
  if (!r) return KI_STATUS_FAIL;
  const KtStatus st = r(kArray | type, &a, stream);
  if (KI_FAILED(st)) return st;
  if (a.count && (a.type != (kRef | type) || !a.data)) {
    release_array(a, stream);
    a.count = 0;
    return KI_STATUS_FAIL;
  }
  return st;
}

bool holds(const KtContents *c, KtNat32 kind_index, KtNat32 index) {
  return c && pg_mask_test(c->layout[kind_index]->mask, index);
}


// The vertex properties written with the primitive rather than with each vertex.
bool written_with_primitive(KtNat32 index) {
  return index == idx(KI_VERT_PROPERTY_WORLD) || index == idx(KI_VERT_PROPERTY_COVERT) ||
         index == idx(KI_VERT_PROPERTY_NORMAL);
}

bool is_link(KtNat32 kind_index, KtNat32 index) { return ks_pg_is_pointer_type(ks_pg_def(kind_index, index).type); }

// An entity's body holds its values; its links (pointer properties) follow the
// lists in a second pass, when every entity is on the stream already, so that the
// stream's records do not nest as deep as the mesh is long.
bool skipped_in_entity(KtNat32 kind_index, KtNat32 index) {
  if (index == kPgNextIndex[kind_index] || is_link(kind_index, index)) return true;
  return kind_index == pg::kVert && written_with_primitive(index);
}
bool skipped_in_links(KtNat32 kind_index, KtNat32 index) {
  if (index == kPgNextIndex[kind_index] || !is_link(kind_index, index)) return true;
  return kind_index == pg::kVert && written_with_primitive(index);
}

/* ---- entities ------------------------------------------------------------------------------------------ */

KtStatus entity_encode(KtNat32 kind_index, void *block, KtObjectStream *stream) {
  KtPrim *p = t_io.prim;
  if (!p || !block) return KI_STATUS_FAIL;
  const KtEntityContents *l = p->contents->layout[kind_index];
  KtStatus st = 0;
  for (KtNat32 n = 0; n < l->present && !KI_FAILED(st); ++n) {
    const KtNat32 i = l->order[n];
    if (skipped_in_entity(kind_index, i) || !holds(t_io.target, kind_index, i)) continue;
    st |= ks_pg_evaluate_property_write(kind_index, i, p, block, stream);
  }
  return st;
}

KtStatus entity_decode(KtNat32 kind_index, void *block, KtObjectStream *stream) {
  KtPrim *p = t_io.prim;
  if (!p || !block || !t_io.read) return KI_STATUS_FAIL;
  const KtEntityContents *l = t_io.read->layout[kind_index];
  KtStatus st = 0;
  for (KtNat32 n = 0; n < l->present && !KI_FAILED(st); ++n) {
    const KtNat32 i = l->order[n];
    if (skipped_in_entity(kind_index, i)) continue;
    st |= ks_pg_evaluate_property_read(kind_index, i, p, block, stream);
  }
  return st;
}

void *entity_allocate(KtNat32 kind_index) {
  if (!t_io.prim || !t_io.made) return nullptr;
  void *block = ks_pg_entity_create(t_io.prim, kind_index);
  if (block) {
    t_io.made->entities.emplace_back(kind_index, block);
    t_io.made->all.insert(block);
  }
  return block;
}

// Entities belong to the primitive that reads them, which gives them back on failure.
KtStatus entity_deallocate(void *) { return 0; }

KtStatus poly_encode(void *v, KtObjectStream *s) { return entity_encode(pg::kPoly, v, s); }
KtStatus poly_decode(void *v, KtObjectStream *s) { return entity_decode(pg::kPoly, v, s); }
void *poly_allocate(KtNat32) { return entity_allocate(pg::kPoly); }
KtStatus edge_encode(void *v, KtObjectStream *s) { return entity_encode(pg::kEdge, v, s); }
KtStatus edge_decode(void *v, KtObjectStream *s) { return entity_decode(pg::kEdge, v, s); }
void *edge_allocate(KtNat32) { return entity_allocate(pg::kEdge); }
KtStatus vert_encode(void *v, KtObjectStream *s) { return entity_encode(pg::kVert, v, s); }
KtStatus vert_decode(void *v, KtObjectStream *s) { return entity_decode(pg::kVert, v, s); }
void *vert_allocate(KtNat32) { return entity_allocate(pg::kVert); }

// Whether an entity read back belongs to the primitive being read (null always does).
bool ours(void *entity) { return !entity || (t_io.made && t_io.made->all.count(entity)); }

/* ---- vertex references -------------------------------------------------------------------------------------
 * A compact list of vertices when the contents have no edge `vrefs` (nothing points
 * at single nodes), else one node at a time. */
bool vrefs_as_list(const KtContents *c) { return !holds(c, pg::kEdge, idx(KI_EDGE_PROPERTY_VREFS)); }

KtStatus vref_encode(void *value, KtObjectStream *stream) {
  DataCall w = data_write();
  auto *node = static_cast<KtVertexReference *>(value);
  if (!w || !node) return KI_STATUS_FAIL;
  const KtContents *c = t_io.target ? t_io.target : (t_io.prim ? t_io.prim->contents : nullptr);
  if (!vrefs_as_list(c)) {
    KtStatus st = w(kRef | kTypeVref, &node->next, stream);
    return KI_FAILED(st) ? st : st | w(kRef | kTypeVert, &node->datum, stream);
  }
  std::vector<void *> verts;
  for (KtVertexReference *n = node; n; n = n->next == node ? nullptr : n->next) verts.push_back(n->datum);
  StreamArray a{static_cast<KtNat32>(verts.size()), kRef | kTypeVert, verts.data()};
  return w(kArray, &a, stream);
}

KtStatus vref_decode(void *value, KtObjectStream *stream) {
  DataCall r = data_read();
  auto *node = static_cast<KtVertexReference *>(value);
  if (!r || !node || !t_io.read) return KI_STATUS_FAIL;
  node->next = node;
  node->datum = nullptr;
  if (!vrefs_as_list(t_io.read)) {
    KtVertexReference *next = nullptr;
    void *vert = nullptr;
    KtStatus st = r(kRef | kTypeVref, &next, stream);
    if (!KI_FAILED(st)) st |= r(kRef | kTypeVert, &vert, stream);
    if (KI_FAILED(st)) return st;
    if (!ours(next) || !ours(vert)) return KI_STATUS_FAIL;
    node->next = next ? next : node;
    node->datum = vert;
    return st;
  }
  StreamArray a{0, 0, nullptr};
  KtStatus st = read_ref_array(kTypeVert, a, stream);
  if (KI_FAILED(st)) return st;
  auto *verts = static_cast<void **>(a.data);
  for (KtNat32 i = 0; i < a.count && !KI_FAILED(st); ++i)
    if (!verts || !ours(verts[i])) st |= KI_STATUS_FAIL;
  KtVertexReference *last = node;
  for (KtNat32 i = 0; i < a.count && !KI_FAILED(st); ++i) {
    if (i == 0) {
      node->datum = verts[0];
      continue;
    }
    KtVertexReference *n = KiVertexReferenceCreate(static_cast<KtVert *>(verts[i]));
    if (!n) {
      st |= KI_STATUS_FAIL;
      break;
    }
    t_io.made->vrefs.push_back(n);
    last->next = n;
    n->next = node;
    last = n;
  }
  release_array(a, stream);
  return st;
}

void *vref_allocate(KtNat32) {
  if (!t_io.made) return nullptr;
  KtVertexReference *n = KiVertexReferenceCreate(nullptr);
  if (n) {
    t_io.made->vrefs.push_back(n);
    t_io.made->all.insert(n);
  }
  return n;
}

/* ---- primitive reference lists ---------------------------------------------------------------------------- */

KtStatus pref_encode(void *value, KtObjectStream *stream) {
  DataCall w = data_write();
  if (!w) return ki::diagnostic(KI_STATUS_FAIL, kDiagNoStreams, KI_MODULE_GEOMETRY, "PrimitiveWrite");
  auto *list = static_cast<_pref *>(value);
  if (!list) return 0;
  std::vector<void *> prims;
  for (_pref *n = list; n; n = n->next == list ? nullptr : n->next) prims.push_back(n->datum);
  StreamArray a{static_cast<KtNat32>(prims.size()), kRef | kTypePrim, prims.data()};
  return w(kArray, &a, stream);
}

KtStatus pref_decode(void *value, KtObjectStream *stream) {
  DataCall r = data_read();
  if (!r) return ki::diagnostic(KI_STATUS_FAIL, kDiagNoStreams, KI_MODULE_GEOMETRY, "PrimitiveRefRead");
  auto *node = static_cast<_pref *>(value);
  if (!node) return KI_STATUS_FAIL;
  node->next = node;
  node->datum = nullptr;
  StreamArray a{0, 0, nullptr};
  const KtStatus st = read_ref_array(kTypePrim, a, stream);
  if (KI_FAILED(st)) return st;
  auto *prims = static_cast<void **>(a.data);
  _pref *last = node;
  for (KtNat32 i = 0; prims && i < a.count; ++i) {
    if (i == 0) {
      node->datum = prims[0];
      continue;
    }
    _pref *n = KiPrimitiveReferenceCreate(static_cast<KtPrim *>(prims[i]));
    if (!n) continue;  // a node that cannot be made is skipped
    last->next = n;
    n->next = node;
    last = n;
  }
  release_array(a, stream);
  return st;
}

void *pref_allocate(KtNat32) { return KiPrimitiveReferenceCreate(nullptr); }
KtStatus pref_deallocate(void *list) { return KiPrimitiveReferenceDestroy(static_cast<_pref *>(list), 1); }

/* ---- pointer properties ------------------------------------------------------------------------------------ */

void *current_slot(KtPrim *p, void *block) {
  const PgThread &t = t_pg;
  if (!p || !block || !t.current_def) return nullptr;
  return pg_at(p->contents->layout[t.current_kind], block, t.current_index);
}

template <KtNat32 kType> KtStatus write_refs(KtPrim *p, void *block, void *stream) {
  DataCall w = data_write();
  auto *at = static_cast<unsigned char *>(current_slot(p, block));
  if (!w || !at) return KI_STATUS_FAIL;
  KtStatus st = 0;
  for (KtNat32 i = 0; i < t_pg.current_def->count && !KI_FAILED(st); ++i)
    st |= w(kRef | kType, at + i * sizeof(void *), stream);
  return st;
}

// Entities must be the primitive's own; every pointer is read before any is stored.
template <KtNat32 kType> KtStatus read_refs(KtPrim *p, void *block, void *stream) {
  DataCall r = data_read();
  auto *at = static_cast<unsigned char *>(current_slot(p, block));
  if (!r || !at) return KI_STATUS_FAIL;
  const KtNat32 n = t_pg.current_def->count;
  void *got[2] = {nullptr, nullptr};
  if (n > 2) return KI_STATUS_FAIL;
  KtStatus st = 0;
  for (KtNat32 i = 0; i < n && !KI_FAILED(st); ++i) st |= r(kRef | kType, &got[i], stream);
  if (KI_FAILED(st)) return st;
  constexpr bool kEntity = kType == kTypePoly || kType == kTypeEdge || kType == kTypeVert || kType == kTypeVref;
  for (KtNat32 i = 0; i < n; ++i)
    if (kEntity && !ours(got[i])) return KI_STATUS_FAIL;
  std::memcpy(at, got, n * sizeof(void *));
  return st;
}

template <KtNat32 kType> KtStatus write_prim_refs(KtPrim *p, void *stream) {
  return write_refs<kType>(p, p ? p->properties : nullptr, stream);
}
template <KtNat32 kType> KtStatus read_prim_refs(KtPrim *p, void *stream) {
  return read_refs<kType>(p, p ? p->properties : nullptr, stream);
}

KtStatus procclass_write(KtPrim *p, void *stream) {
  DataCall w = data_write();
  if (!w) return KI_STATUS_FAIL;
  void *data = nullptr;
  KtProceduralClass *c = ks_pg_procedural_class(p, &data);
  KtStatus st = w(kItemString, c ? c->name : nullptr, stream);
  if (KI_FAILED(st) || !c || !c->name) return st;
  if (auto write = reinterpret_cast<KtStatus (*)(KtPrim *, void *, void *)>(ks_pg_procedural_callback(c, KI_PROC_CB_WRITE)))
    st |= write(p, data, stream);
  return st;
}

KtStatus procclass_read(KtPrim *p, void *stream) {
  DataCall r = data_read();
  if (!r) return KI_STATUS_FAIL;
  char *name = nullptr;
  const KtStatus st = r(kItemString, &name, stream);
  if (KI_FAILED(st) || !name) {
    KiDeallocate(name);
    return st;
  }
  KtProceduralClass *c = ks_pg_procedural_class_find(name);
  KiDeallocate(name);
  if (!c) return 0;  // no class of that name here: the primitive stays without one
  const PgSlot &cls = p->contents->layout[pg::kPrim]->slot[idx(KI_PRIM_PROPERTY_PROCCLASS)];
  if (cls.offset < 0) return 0;
  pg_store_ptr(p->properties, cls.offset, c);
  auto read = reinterpret_cast<KtStatus (*)(KtPrim *, void **, void *)>(ks_pg_procedural_callback(c, KI_PROC_CB_READ));
  void *data_at = pg_at(p->contents->layout[pg::kPrim], p->properties, idx(KI_PRIM_PROPERTY_PROCDATA));
  if (!read || !data_at) return 0;
  return read(p, static_cast<void **>(data_at), stream);
}

KtStatus nothing_prim(KtPrim *, void *) { return 0; }

struct PointerForm {
  KtNat32 code;
  KtFunc read, write;
};

KtStatus install_pointer_forms() {
  using namespace ki;
  const PointerForm forms[] = {
      {KI_PRIM_PROPERTY_NEXT, as_func(read_prim_refs<kTypePrim>), as_func(write_prim_refs<kTypePrim>)},
      {KI_PRIM_PROPERTY_PARENT, as_func(read_prim_refs<kTypePrim>), as_func(write_prim_refs<kTypePrim>)},
      {KI_PRIM_PROPERTY_PREFS, as_func(read_prim_refs<kTypePref>), as_func(write_prim_refs<kTypePref>)},
      {KI_PRIM_PROPERTY_RETAINED, as_func(read_prim_refs<kTypePref>), as_func(write_prim_refs<kTypePref>)},
      {KI_PRIM_PROPERTY_ANCESTORS, as_func(read_prim_refs<kTypePref>), as_func(write_prim_refs<kTypePref>)},
      {KI_PRIM_PROPERTY_PROCCLASS, as_func(procclass_read), as_func(procclass_write)},
      {KI_PRIM_PROPERTY_PROCDATA, as_func(nothing_prim), as_func(nothing_prim)},
      {KI_POLY_PROPERTY_NEXT, as_func(read_refs<kTypePoly>), as_func(write_refs<kTypePoly>)},
      {KI_POLY_PROPERTY_PREV, as_func(read_refs<kTypePoly>), as_func(write_refs<kTypePoly>)},
      {KI_POLY_PROPERTY_VREFS, as_func(read_refs<kTypeVref>), as_func(write_refs<kTypeVref>)},
      {KI_POLY_PROPERTY_VREFSCLIP, as_func(read_refs<kTypeVref>), as_func(write_refs<kTypeVref>)},
      {KI_POLY_PROPERTY_EDGES, as_func(read_refs<kTypeEdge>), as_func(write_refs<kTypeEdge>)},
      {KI_POLY_PROPERTY_PRIM, as_func(read_refs<kTypePrim>), as_func(write_refs<kTypePrim>)},
      {KI_EDGE_PROPERTY_NEXT, as_func(read_refs<kTypeEdge>), as_func(write_refs<kTypeEdge>)},
      {KI_EDGE_PROPERTY_EDGES, as_func(read_refs<kTypeEdge>), as_func(write_refs<kTypeEdge>)},
      {KI_EDGE_PROPERTY_VREFS, as_func(read_refs<kTypeVref>), as_func(write_refs<kTypeVref>)},
      {KI_EDGE_PROPERTY_VREFSCLIP, as_func(read_refs<kTypeVref>), as_func(write_refs<kTypeVref>)},
      {KI_EDGE_PROPERTY_POLYS, as_func(read_refs<kTypePoly>), as_func(write_refs<kTypePoly>)},
      {KI_VERT_PROPERTY_NEXT, as_func(read_refs<kTypeVert>), as_func(write_refs<kTypeVert>)},
      {KI_VERT_PROPERTY_COVERT, as_func(read_refs<kTypeVert>), as_func(write_refs<kTypeVert>)},
  };
  // The I/O roles come per kind in the order primitive, polygon, vertex, edge.
  constexpr KtNat32 kRoleOffset[5] = {0, 0, 1, 3, 2};
  KtStatus st = 0;
  for (const PointerForm &f : forms) {
    const KtNat32 offset = kRoleOffset[KI_PROPERTY_KIND(f.code)];
    st |= KiPropertySetCallBack(f.code, KI_PROPERTY_CB_READ + offset, f.read);
    st |= KiPropertySetCallBack(f.code, KI_PROPERTY_CB_WRITE + offset, f.write);
  }
  return st;
}

/* ---- the primitive's lists ---------------------------------------------------------------------------------- */

std::vector<void *> ring_of(KtPrim *p, KtNat32 kind_index) {
  std::vector<void *> ring;
  pg_each_in_ring(p, kind_index, pg_list_head(p, kind_index), [&](void *e) { ring.push_back(e); });
  return ring;
}

constexpr KtNat32 kEntityType[pg::kKinds] = {kTypePrim, kTypePoly, kTypeEdge, kTypeVert};

KtStatus write_ring(KtPrim *p, KtNat32 kind_index, void *stream) {
  DataCall w = data_write();
  const KtNat32 type = kRef | kEntityType[kind_index];
  if (!holds(p->contents, kind_index, kPgNextIndex[kind_index])) {
    void *head = pg_list_head(p, kind_index);
    return w(type, &head, stream);
  }
  std::vector<void *> ring = ring_of(p, kind_index);
  StreamArray a{static_cast<KtNat32>(ring.size()), type, ring.data()};
  return w(kArray, &a, stream);
}

// Links the entities into a ring in array order and makes the first the list's head.
void link_ring(KtPrim *p, KtNat32 kind_index, void *const *items, KtNat32 n) {
  const KtEntityContents *l = p->contents->layout[kind_index];
  for (KtNat32 i = 0; i < n; ++i) pg_set_ptr_at(l, items[i], kPgNextIndex[kind_index], items[(i + 1) % n]);
  pg_set_list_head(p, kind_index, n ? items[0] : nullptr);
}

KtStatus read_ring(KtPrim *p, KtNat32 kind_index, void *stream) {
  DataCall r = data_read();
  const KtNat32 type = kRef | kEntityType[kind_index];
  if (!holds(t_io.read, kind_index, kPgNextIndex[kind_index])) {
    void *head = nullptr;
    const KtStatus st = r(type, &head, stream);
    if (KI_FAILED(st)) return st;
    if (!ours(head)) return KI_STATUS_FAIL;
    pg_set_list_head(p, kind_index, head);
    return st;
  }
  StreamArray a{0, 0, nullptr};
  KtStatus st = read_ref_array(kEntityType[kind_index], a, stream);
  if (KI_FAILED(st)) return st;
  auto *items = static_cast<void **>(a.data);
  std::unordered_set<void *> seen;
  for (KtNat32 i = 0; i < a.count && !KI_FAILED(st); ++i)
    if (!items || !items[i] || !ours(items[i]) || !seen.insert(items[i]).second) st |= KI_STATUS_FAIL;
  if (!KI_FAILED(st)) link_ring(p, kind_index, items, a.count);
  release_array(a, stream);
  return st;
}

// The vertices: references, then their world positions and normals (one float
// array), then the pairs of vertices whose `covert` is another vertex.
struct VertexOffsets {
  KtInt32 world, normal, covert;
};
VertexOffsets vertex_offsets(const KtContents *held_by, const KtContents *layout_of) {
  const KtEntityContents *l = layout_of->layout[pg::kVert];
  auto at = [&](KtNat32 code) { return holds(held_by, pg::kVert, idx(code)) ? l->slot[idx(code)].offset : -1; };
  return {at(KI_VERT_PROPERTY_WORLD), at(KI_VERT_PROPERTY_NORMAL), at(KI_VERT_PROPERTY_COVERT)};
}

KtStatus write_verts(KtPrim *p, void *stream) {
  DataCall w = data_write();
  if (!holds(p->contents, pg::kVert, idx(KI_VERT_PROPERTY_NEXT))) return write_ring(p, pg::kVert, stream);
  std::vector<void *> ring = ring_of(p, pg::kVert);
  const KtNat32 n = static_cast<KtNat32>(ring.size());
  StreamArray refs{n, kRef | kTypeVert, ring.data()};
  KtStatus st = w(kArray, &refs, stream);
  if (KI_FAILED(st) || n == 0) return st;
  const VertexOffsets o = vertex_offsets(t_io.target, p->contents);
  const bool own_world = holds(p->contents, pg::kVert, idx(KI_VERT_PROPERTY_WORLD));
  const bool own_normal = holds(p->contents, pg::kVert, idx(KI_VERT_PROPERTY_NORMAL));
  const KtInt32 world = own_world ? o.world : -1, normal = own_normal ? o.normal : -1;
  if (world >= 0 || normal >= 0) {
    const KtNat32 k = (world >= 0 ? 3 : 0) + (normal >= 0 ? 3 : 0);
    std::vector<KtFloat> values;
    values.reserve(size_t{n} * k);
    for (void *v : ring) {
      for (KtInt32 off : {world, normal})
        if (off >= 0) {
          const auto *f = reinterpret_cast<const KtFloat *>(static_cast<const char *>(v) + off);
          values.insert(values.end(), f, f + 3);
        }
    }
    StreamArray a{static_cast<KtNat32>(values.size()), kItemFloat, values.data()};
    st |= w(kArray, &a, stream);
    if (KI_FAILED(st)) return st;
  }
  if (o.covert >= 0 && holds(p->contents, pg::kVert, idx(KI_VERT_PROPERTY_COVERT))) {
    std::vector<void *> pairs;
    for (void *v : ring) {
      void *c = pg_load_ptr(v, o.covert);
      if (c && c != v) {
        pairs.push_back(v);
        pairs.push_back(c);
      }
    }
    StreamArray a{static_cast<KtNat32>(pairs.size()), kRef | kTypeVert, pairs.data()};
    st |= w(kArray, &a, stream);
  }
  return st;
}

KtStatus read_verts(KtPrim *p, void *stream) {
  DataCall r = data_read();
  if (!holds(t_io.read, pg::kVert, idx(KI_VERT_PROPERTY_NEXT))) return read_ring(p, pg::kVert, stream);
  StreamArray refs{0, 0, nullptr}, floats{0, 0, nullptr}, pairs{0, 0, nullptr};
  KtStatus st = read_ref_array(kTypeVert, refs, stream);
  if (KI_FAILED(st)) return st;
  const KtNat32 n = refs.count;
  auto *verts = static_cast<void **>(refs.data);
  std::unordered_set<void *> members;
  for (KtNat32 i = 0; i < n && !KI_FAILED(st); ++i)
    if (!verts || !verts[i] || !ours(verts[i]) || !members.insert(verts[i]).second) st |= KI_STATUS_FAIL;
  const VertexOffsets o = vertex_offsets(t_io.read, p->contents);
  const KtNat32 k = (o.world >= 0 ? 3 : 0) + (o.normal >= 0 ? 3 : 0);
  if (!KI_FAILED(st) && n > 0 && k > 0) {
    st |= r(kArray | kItemFloat, &floats, stream);
    // Exactly three or six floats a vertex, whatever the stream says.
    if (!KI_FAILED(st) && (floats.count != n * k || !floats.data)) st |= KI_STATUS_FAIL;
  }
  if (!KI_FAILED(st) && n > 0 && o.covert >= 0) {
    st |= read_ref_array(kTypeVert, pairs, stream);
    if (!KI_FAILED(st) && (pairs.count % 2 || (pairs.count && !pairs.data))) st |= KI_STATUS_FAIL;
    auto *pv = static_cast<void **>(pairs.data);
    for (KtNat32 i = 0; i < pairs.count && !KI_FAILED(st); ++i)
      if (!members.count(pv[i])) st |= KI_STATUS_FAIL;  // both of a pair are vertices of this primitive
  }
  if (!KI_FAILED(st)) {
    const auto *f = static_cast<const KtFloat *>(floats.data);
    auto *pv = static_cast<void **>(pairs.data);
    KtNat32 pair = 0;
    for (KtNat32 i = 0; i < n; ++i) {
      auto *v = static_cast<char *>(verts[i]);
      for (KtInt32 off : {o.world, o.normal})
        if (off >= 0) {
          std::memcpy(v + off, f, 3 * sizeof(KtFloat));
          f += 3;
        }
      if (pair + 1 < pairs.count && pv[pair] == v) {
        pg_store_ptr(v, o.covert, pv[pair + 1]);
        pair += 2;
      }
    }
    link_ring(p, pg::kVert, verts, n);
  }
  release_array(refs, stream);
  release_array(floats, stream);
  release_array(pairs, stream);
  return st;
}

/* ---- the primitive ------------------------------------------------------------------------------------------ */

constexpr KtNat32 kLists[3] = {idx(KI_PRIM_PROPERTY_VERTS), idx(KI_PRIM_PROPERTY_POLYS), idx(KI_PRIM_PROPERTY_EDGES)};
bool is_list(KtNat32 index) { return index == kLists[0] || index == kLists[1] || index == kLists[2]; }

// The links of every polygon, edge and vertex, ring by ring.
KtStatus write_links(KtPrim *p, void *stream) {
  KtStatus st = 0;
  for (KtNat32 k : {pg::kPoly, pg::kEdge, pg::kVert}) {
    if (!holds(p->contents, pg::kPrim, kPgListIndex[k]) || !holds(t_io.target, pg::kPrim, kPgListIndex[k])) continue;
    const KtEntityContents *l = p->contents->layout[k];
    for (void *e : ring_of(p, k)) {
      for (KtNat32 n = 0; n < l->present && !KI_FAILED(st); ++n) {
        const KtNat32 i = l->order[n];
        if (skipped_in_links(k, i) || !holds(t_io.target, k, i)) continue;
        st |= ks_pg_evaluate_property_write(k, i, p, e, stream);
      }
      if (KI_FAILED(st)) return st;
    }
  }
  return st;
}

KtStatus read_links(KtPrim *p, void *stream) {
  KtStatus st = 0;
  for (KtNat32 k : {pg::kPoly, pg::kEdge, pg::kVert}) {
    if (!holds(t_io.read, pg::kPrim, kPgListIndex[k])) continue;
    const KtEntityContents *l = t_io.read->layout[k];
    for (void *e : ring_of(p, k)) {
      for (KtNat32 n = 0; n < l->present && !KI_FAILED(st); ++n) {
        const KtNat32 i = l->order[n];
        if (skipped_in_links(k, i)) continue;
        st |= ks_pg_evaluate_property_read(k, i, p, e, stream);
      }
      if (KI_FAILED(st)) return st;
    }
  }
  return st;
}

KtPrimFlag written_flags(const KtPrim *p, const KtContents *target) {
  KtPrimFlag f = p->flags;
  auto both = [&](KtNat32 code) { return holds(p->contents, pg::kPrim, idx(code)) && holds(target, pg::kPrim, idx(code)); };
  if (!both(KI_PRIM_PROPERTY_RETAINED)) f &= ~KtPrimFlag{KI_PRIM_FLAG_RETAINED};
  if (!both(KI_PRIM_PROPERTY_EDGES)) f &= ~KtPrimFlag{KI_PRIM_FLAG_EDGES};
  return f;
}

KtStatus prim_encode_one(KtPrim *p, KtObjectStream *stream);

KtStatus prim_encode(void *value, KtObjectStream *stream) {
  if (!data_write()) return ki::diagnostic(KI_STATUS_FAIL, kDiagNoStreams, KI_MODULE_GEOMETRY, "PrimitiveWrite");
  auto *p = static_cast<KtPrim *>(value);
  if (!p) return KI_STATUS_FAIL;
  Saved saved;
  // A deferred-I/O proxy is not written itself: its primitives are.
  if (ks_pg_primitive_is_proxy(p)) {
    _pref *list = ks_pg_primitive_proxy_get_primitive(p);
    KtStatus st = 0;
    for (_pref *n = list; n && !KI_FAILED(st); n = n->next == list ? nullptr : n->next)
      st |= prim_encode(n->datum, stream);
    KiPrimitiveReferenceDestroy(list, 0);
    return st;
  }
  return prim_encode_one(p, stream);
}

KtStatus prim_encode_one(KtPrim *p, KtObjectStream *stream) {
  DataCall w = data_write();
  KtContents *write_contents = g_pg->control.write_contents.load(std::memory_order_relaxed);
  KtContents *target = write_contents ? write_contents : p->contents;
  t_io.prim = p;
  t_io.target = target;
  if (!t_io.top && pg_type(p) <= kTopLevelTypes) {
    t_io.top = p;
    renumber_entities();
  }
  KtNat32 flags = written_flags(p, target);
  KtStatus st = w(kItemNat32, &flags, stream);
  KtNat32 words = kMaskWords;
  st |= w(kItemNat32, &words, stream);
  for (KtNat32 k = 0; k < pg::kKinds && !KI_FAILED(st); ++k)
    for (KtNat32 i = 0; i < kMaskWords && !KI_FAILED(st); ++i) {
      KtNat32 word = p->contents->layout[k]->mask.word[i] & target->layout[k]->mask.word[i];
      st |= w(kItemNat32, &word, stream);
    }
  auto both = [&](KtNat32 index) { return holds(p->contents, pg::kPrim, index) && holds(target, pg::kPrim, index); };
  if (!KI_FAILED(st) && both(kLists[0])) st |= write_verts(p, stream);
  if (!KI_FAILED(st) && both(kLists[1])) st |= write_ring(p, pg::kPoly, stream);
  if (!KI_FAILED(st) && both(kLists[2])) st |= write_ring(p, pg::kEdge, stream);
  if (!KI_FAILED(st)) st |= write_links(p, stream);
  const KtEntityContents *l = p->contents->layout[pg::kPrim];
  for (KtNat32 n = 0; n < l->present && !KI_FAILED(st); ++n) {
    const KtNat32 i = l->order[n];
    if (is_list(i) || !holds(target, pg::kPrim, i)) continue;
    st |= ks_pg_evaluate_property_write(pg::kPrim, i, p, p->properties, stream);
  }
  if (t_io.top == p) t_io.top = nullptr;
  return st;
}

// Whether every bit of the mask names a declared property of the kind.
bool declared(const PgMask &m, KtNat32 kind_index) {
  for (KtNat32 i = 0; i < pg::kProps; ++i)
    if (pg_mask_test(m, i) && !ks_pg_def(kind_index, i).in_use) return false;
  return true;
}

// Gives back what a failed read made: the entities leave their rings untouched
// (their links may point anywhere), then the primitive's properties and block go.
// The header itself is the stream's to give back (through the deallocator).
void undo_read(KtPrim *p, Made &made) {
  for (KtNat32 k = pg::kPoly; k < pg::kKinds; ++k) pg_set_list_head(p, k, nullptr);
  for (auto &[kind, block] : made.entities) {
    const KtEntityContents *l = p->contents->layout[kind];
    for (KtNat32 code : {KI_POLY_PROPERTY_VREFS, KI_POLY_PROPERTY_VREFSCLIP, KI_EDGE_PROPERTY_VREFS, KI_EDGE_PROPERTY_VREFSCLIP})
      if (KI_PROPERTY_KIND(code) == kind + 1) pg_set_ptr_at(l, block, idx(code), nullptr);
  }
  for (KtVertexReference *n : made.vrefs) {
    n->next = n;
    KiGenericReferenceDestroy(n, nullptr);
  }
  for (auto &[kind, block] : made.entities) ks_pg_deallocate_geom(p, kind, p->contents->layout[kind], block);
  ks_pg_primitive_props_destroy(p);
  const KtEntityContents *l = p->contents->layout[pg::kPrim];
  if (p->properties && l->blocks) KiFreeListDeallocate(l->blocks, p->properties);
}

KtStatus prim_decode(void *value, KtObjectStream *stream) {
  DataCall r = data_read();
  if (!r) return ki::diagnostic(KI_STATUS_FAIL, kDiagNoStreams, KI_MODULE_GEOMETRY, "PrimitiveRead");
  auto *p = static_cast<KtPrim *>(value);
  if (!p) return KI_STATUS_FAIL;
  Saved saved;
  Made made;
  t_io.prim = p;
  t_io.made = &made;
  PgMask masks[pg::kKinds];
  ks_pg_default_property_masks(masks);
  KtNat32 flags = 0, words = 0;
  KtStatus st = r(kItemNat32, &flags, stream);
  if (!KI_FAILED(st)) st |= r(kItemNat32, &words, stream);
  if (KI_FAILED(st)) return st;
  const bool top = !t_io.top && (flags & KI_PRIM_TYPE_MASK) <= kTopLevelTypes;
  if (top) {
    t_io.top = p;
    renumber_entities();
  }
  // Words beyond the four a mask has are read and dropped.
  for (KtNat32 k = 0; k < pg::kKinds && !KI_FAILED(st); ++k)
    for (KtNat32 i = 0; i < words && !KI_FAILED(st); ++i) {
      KtNat32 word = 0;
      st |= r(kItemNat32, &word, stream);
      if (i < kMaskWords) masks[k].word[i] = word;
    }
  for (KtNat32 k = 0; k < pg::kKinds && !KI_FAILED(st); ++k)
    if (!declared(masks[k], k)) st |= KI_STATUS_FAIL;
  KtContents *read = KI_FAILED(st) ? nullptr : ks_pg_contents_from_masks(masks);
  KtContents *united = read ? KiContentsUnionContents(read, KiPrimTypeGetDefaultContents(flags & KI_PRIM_TYPE_MASK), 15) : nullptr;
  if (!united) {
    if (top) t_io.top = nullptr;
    return st | KI_STATUS_FAIL;
  }
  t_io.read = read;
  p->contents = united;
  p->flags = flags;
  p->retained_users = 0;
  p->unknown_data = nullptr;
  p->properties = ks_pg_allocate_block(united->layout[pg::kPrim]);
  if (!p->properties) {
    p->contents = nullptr;
    if (top) t_io.top = nullptr;
    return KI_STATUS_NO_MEMORY;
  }
  ks_pg_create_properties(p, pg::kPrim, united->layout[pg::kPrim], p->properties);
  if (holds(read, pg::kPrim, kLists[0])) st |= read_verts(p, stream);
  if (!KI_FAILED(st) && holds(read, pg::kPrim, kLists[1])) st |= read_ring(p, pg::kPoly, stream);
  if (!KI_FAILED(st) && holds(read, pg::kPrim, kLists[2])) st |= read_ring(p, pg::kEdge, stream);
  if (!KI_FAILED(st)) st |= read_links(p, stream);
  const KtEntityContents *l = read->layout[pg::kPrim];
  for (KtNat32 n = 0; n < l->present && !KI_FAILED(st); ++n) {
    const KtNat32 i = l->order[n];
    if (is_list(i)) continue;
    st |= ks_pg_evaluate_property_read(pg::kPrim, i, p, p->properties, stream);
  }
  if (top) t_io.top = nullptr;
  if (KI_FAILED(st)) {
    undo_read(p, made);
    // The header goes back to the free list through the deallocator: mark it bare.
    p->contents = nullptr;
    p->properties = nullptr;
    return st;
  }
  KiPolygonResetProperty(p, nullptr, KI_POLY_PROPERTY_PLANE);
  if (holds(united, pg::kPrim, idx(KI_PRIM_PROPERTY_BOUNDS)) && !holds(read, pg::kPrim, idx(KI_PRIM_PROPERTY_BOUNDS)))
    KiPrimitiveResetProperty(p, KI_PRIM_PROPERTY_BOUNDS);
  return st;
}

void *prim_allocate(KtNat32) {
  PgVars *v = g_pg;
  if (!v || !v->prim_headers) return nullptr;
  auto *p = static_cast<KtPrim *>(KiFreeListAllocate(v->prim_headers));
  if (p) {
    p->contents = nullptr;
    p->properties = nullptr;
    p->flags = 0;
    p->retained_users = 0;
    p->unknown_data = nullptr;
  }
  return p;
}

KtStatus prim_deallocate(void *object) {
  auto *p = static_cast<KtPrim *>(object);
  if (!p) return 0;
  if (!p->contents) return g_pg && g_pg->prim_headers ? KiFreeListDeallocate(g_pg->prim_headers, p) : 0;
  return KiPrimitiveDestroy(p);
}

using NoRef = void *(*)(void *);

template <typename E, typename D, typename A, typename X>
KtStatus declare(KtNat32 type, E encode, D decode, A allocate, X deallocate) {
  return ki::declare_object_type(type, kObjectVersion, encode, decode, allocate, deallocate, static_cast<NoRef>(nullptr));
}

}  // namespace

/* ---- module-internal -------------------------------------------------------------------------------------------- */

// The elements of an array item the object streams read, given back with their own
// function (called with its own type).
void ks_pg_release_stream_array(void *array) {
  auto release = g_pg ? reinterpret_cast<decltype(&KiDataObjectDeallocateArray)>(g_pg->services.data_deallocate_array) : nullptr;
  if (array && release) release(static_cast<KtDataObjectArray *>(array));
}

// Declares the six object types (primitives first) and the stream forms of the
// pointer properties; once in the module's life, as soon as the object streams
// (module 112) run.
KtStatus ks_pg_init_prim_object(void) {
  PgVars *v = g_pg;
  if (!v) return KI_STATUS_FAIL;
  if (v->object_types_declared) return 0;
  if (KiModuleIsInitialised(pg::kModuleObject, 0) != 0) return 0;  // the object streams do not run yet
  if (!ki::object_call<KtFunc>(0x950006u, 0x700006u)) return 0;  // nothing to declare with
  v->object_types_declared = 1;
  KtStatus st = declare(kTypePrim, prim_encode, prim_decode, prim_allocate, prim_deallocate);
  st |= declare(kTypePoly, poly_encode, poly_decode, poly_allocate, entity_deallocate);
  st |= declare(kTypeVert, vert_encode, vert_decode, vert_allocate, entity_deallocate);
  st |= declare(kTypeEdge, edge_encode, edge_decode, edge_allocate, entity_deallocate);
  st |= declare(kTypeVref, vref_encode, vref_decode, vref_allocate, entity_deallocate);
  st |= declare(kTypePref, pref_encode, pref_decode, pref_allocate, pref_deallocate);
  return st | install_pointer_forms();
}

/* ---- public -------------------------------------------------------------------------------------------------------- */

KI_API KtStatus KiPrimitiveWrite(KtPrim *prim, void *stream) {
  if (!data_write()) {
    ki::diagnostic(KI_STATUS_FAIL, kDiagNoStreams, KI_MODULE_GEOMETRY, "KiPrimitiveWrite");
    return !prim || !stream ? KI_STATUS_BAD_ARG & 0xFFu : KI_STATUS_FAIL;
  }
  if (!prim || !stream) return KI_STATUS_BAD_ARG & 0xFFu;
  auto write = ki::callback<ObjectFn>(kCbObjectWrite);
  if (!write) return KI_STATUS_FAIL;
  ObjectRecord record{};
  // By reference, so that the entities' links back to the primitive name it.
  record.type = kRef | kTypePrim;
  record.by_reference = 1;
  record.value.ptr = prim;
  return write(stream, &record);
}

KI_API KtPrim *KiPrimitiveRead(void *stream) {
  if (!data_read()) {
    ki::diagnostic(KI_STATUS_FAIL, kDiagNoStreams, KI_MODULE_GEOMETRY, "KiPrimitiveRead");
    return nullptr;
  }
  auto read = ki::callback<ObjectFn>(kCbObjectRead);
  if (!stream || !read) return nullptr;
  ObjectRecord record{};
  const KtStatus st = read(stream, &record);
  if (KI_FAILED(st) || (record.type & kIdMask) != kTypePrim) return nullptr;
  return static_cast<KtPrim *>(record.value.ptr);
}
