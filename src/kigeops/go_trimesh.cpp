// Triangle meshes kept on primitives: the mesh record (its strips and the number of
// primitives that share it), the strip records with their rings of vertex
// references, the primitive property that holds a mesh (shared by the copies of a
// primitive), the accessors renderers walk, and the two stored forms: object types
// 0x160001 and 0x160002 of object streams and the archive elements "TriMesh" and
// "TriStrip".

#include <cstdio>

#include "go_internal.h"
#include "ki_object_type.hpp"
#include "ki_value_call.hpp"
#include "kiksaio.h"
#include "kiobject.h"

namespace {

using namespace go;

constexpr KtNat32 kProperty = KI_PRIM_PROPERTY_TRI_MESH;
constexpr KtNat32 kMeshType = KI_OBJECT_TRI_MESH, kStripType = KI_OBJECT_TRI_STRIP;
// Or-ed onto a type number to read or write a reference to an object. The stream calls then take
// the address of a pointer, such as &m->first, while the plain KI_DATA_OBJECT_NAT32 calls take the
// address of the number itself.
constexpr KtNat32 kRef = KI_DATA_OBJECT_REFERENCE;
constexpr KtNat32 kVertexRefObject = 0x20006u;  // the geometry model's vertex reference in object streams
constexpr KtNat32 kVrefElement = 0x20007u;      // "Vref", the same in archives
// The declaration, the writer and the reader of the strip element must agree on this attribute
// number.
constexpr KtNat32 kFlagsAttribute = 1;

/* ---- records -------------------------------------------------------------------------------------------------- */

void *mesh_alloc(KtNat32) { return ks_go_tri_mesh_alloc(); }
void *strip_alloc(KtNat32) { return ks_go_tri_strip_alloc(); }

// Releases the mesh record and leaves its strips alone; ks_go_tri_mesh_free is the call that walks
// them. A null object or a missing free list gives 0.
KtStatus mesh_free_record(void *object) {
  GoVars *v = ks_go_vars();
  return object && v && v->tri_meshes ? KiFreeListDeallocate(v->tri_meshes, object) : 0;
}
KtStatus strip_free_record(void *object) { return ks_go_tri_strip_free(static_cast<KtTriStrip *>(object)); }

// A second reference to a mesh already read shares it.
void *mesh_reference(void *object) {
  // Decoding starts the count at 1 for the first holder, so a mesh referenced twice more ends at 3
  // and needs three releases.
  if (auto *m = static_cast<KtTriMesh *>(object)) ++m->refs;
  return object;
}
// Strips carry no count; sharing is counted on the mesh alone.
void *strip_reference(void *object) { return object; }

/* ---- the property ---------------------------------------------------------------------------------------------- */

KtTriMesh *g_null_mesh = nullptr;  // what a primitive without the property reads

// Finds the slot inside the block that a callback was handed, without going through the property
// calls. The offset is in bytes, hence the char pointer; a negative one means these contents lack
// the property.
KtTriMesh **slot_in(KtPrim *prim, void *block) {
  if (!prim || !block) return nullptr;
  const KtInt32 at = KiContentsFindOffset(prim->contents, kProperty);
  return at < 0 ? nullptr : reinterpret_cast<KtTriMesh **>(static_cast<char *>(block) + at);
}

// The property value is an address where the mesh pointer is stored, so callers can read and
// replace it. A primitive without the property yields the address of g_null_mesh through
// default_null. That is turned into null here, because writing through it would give a mesh to all
// primitives that have none.
KtTriMesh **own_slot(KtPrim *prim) {
  _data v = ki::data_none();
  if (KI_FAILED(KiPrimitiveGetProperty(prim, kProperty, &v)) || !v.value.ptr) return nullptr;
  auto **slot = static_cast<KtTriMesh **>(v.value.ptr);
  return slot == &g_null_mesh ? nullptr : slot;
}

// Passes the address of the pointer, as the property holds an array of one pointer. The count is
// not raised: the reference the reader obtained becomes the primitive's own.
KtStatus set_value(KtPrim *prim, KtTriMesh *mesh) {
  _data v = ki::data_ptr(&mesh);
  return KiPrimitiveSetProperty(prim, kProperty, &v);
}

// Starts the slot at null, which the other callbacks take to mean "no mesh"; destroy_tri_mesh
// would otherwise follow whatever the block held.
KtStatus init_tri_mesh(KtPrim *prim, void *block, KtNat32, KtNat32) {
  if (KtTriMesh **slot = slot_in(prim, block)) *slot = nullptr;
  return 0;
}

KtStatus default_null(KtPrim *, _data *value) {
  if (!value) return kBad;
  *value = ki::data_ptr(&g_null_mesh);
  return 0;
}

// Shares the mesh instead of duplicating its strips: a mesh with refs 1 whose primitive is copied
// twice ends at 3. If the source has no mesh, the target's slot becomes null.
KtStatus copy_tri_mesh(KtPrim *source, KtPrim *target) {
  KtTriMesh **to = own_slot(target);
  if (!to) return 0;
  KtTriMesh **from = own_slot(source);
  KtTriMesh *mesh = from ? *from : nullptr;
  if (mesh) ++mesh->refs;
  *to = mesh;
  return 0;
}

// Gives up one primitive's hold on the mesh. With refs 3, the first two calls leave 2 and then 1,
// and the third frees the strips and the record. The slot is cleared first, so a repeated call on
// the same block finds nothing to release.
KtStatus destroy_tri_mesh(KtPrim *prim, void *block, KtNat32, KtNat32) {
  KtTriMesh **slot = slot_in(prim, block);
  if (!slot || !*slot) return 0;
  KtTriMesh *mesh = *slot;
  *slot = nullptr;
  if (mesh->refs >= 2) {
    --mesh->refs;
    return 0;
  }
  // The primitive goes along because destroying the strips' vertex references needs it.
  return ks_go_tri_mesh_free(prim, mesh);
}

KtStatus debug_tri_mesh(KtPrim *prim, void *block, KtNat32, KtNat32) {
  KtTriMesh **slot = slot_in(prim, block);
  KtTriMesh *mesh = slot ? *slot : nullptr;
  // A mesh without strips is not reported.
  if (!mesh || !mesh->first) return 0;
  KtNat32 strips = 0;
  for (KtTriStrip *s = mesh->first; s; s = s->next) ++strips;
  ki::diagnostic(KI_STATUS_DEBUG, KI_DIAG_GEOPS_TRI_MESH, kModule, static_cast<const void *>(mesh), strips, mesh->refs);
  return 0;
}

KtStatus tri_mesh_read_entity(KtPrim *prim, void *stream) {
  auto read = ki::value_call(KI_CB_DATA_OBJECT_READ);
  KtTriMesh *mesh = nullptr;
  const KtStatus s = read ? read(kRef | kMeshType, &mesh, stream) : kBad;
  // A failed read leaves the property unset. Otherwise the two statuses are or-ed, so bits from
  // the read that are not failures still reach the caller.
  return KI_FAILED(s) ? s : s | set_value(prim, mesh);
}

// A primitive with no mesh still writes a reference, to null, so the matching read finds something
// at this place in the stream.
KtStatus tri_mesh_write_entity(KtPrim *prim, void *stream) {
  auto write = ki::value_call(KI_CB_DATA_OBJECT_WRITE);
  KtTriMesh **slot = own_slot(prim);
  KtTriMesh *mesh = slot ? *slot : nullptr;
  return write ? write(kRef | kMeshType, &mesh, stream) : kBad;
}

KtStatus tri_mesh_ksa_read_entity(KtPrim *prim, void *object) { return set_value(prim, static_cast<KtTriMesh *>(object)); }

// Declared ahead because the property callbacks precede the archive helpers that define it.
KtStatus write_child(KtNat32 tag, KcWriter *w, void *object);

KtStatus tri_mesh_ksa_write_entity(KtPrim *prim, void *writer) {
  KtTriMesh **slot = own_slot(prim);
  return write_child(kRef | kMeshType, static_cast<KcWriter *>(writer), slot ? *slot : nullptr);
}

// One table serves both ends: ks_go_init_tri_mesh installs each function and ks_go_term_tri_mesh
// clears the same kinds, so a new entry needs no second edit.
struct CallBack {
  KtNat32 kind;
  KtFunc function;
};
const CallBack kCallBacks[] = {
    {KI_PROPERTY_CB_COPY, ki::as_func(copy_tri_mesh)},
    {KI_PROPERTY_CB_CREATE, ki::as_func(init_tri_mesh)},
    {KI_PROPERTY_CB_DEBUG, ki::as_func(debug_tri_mesh)},
    {KI_PROPERTY_CB_DEFAULT, ki::as_func(default_null)},
    {KI_PROPERTY_CB_DESTROY, ki::as_func(destroy_tri_mesh)},
    {KI_PROPERTY_CB_READ, ki::as_func(tri_mesh_read_entity)},
    {KI_PROPERTY_CB_WRITE, ki::as_func(tri_mesh_write_entity)},
    {KI_PROPERTY_CB_KSA_READ, ki::as_func(tri_mesh_ksa_read_entity)},
    {KI_PROPERTY_CB_KSA_WRITE, ki::as_func(tri_mesh_ksa_write_entity)},
};

/* ---- object streams ----------------------------------------------------------------------------------------------- */

KtStatus tri_mesh_encode(void *value, KtObjectStream *stream) {
  auto write = ki::value_call(KI_CB_DATA_OBJECT_WRITE);
  auto *m = static_cast<KtTriMesh *>(value);
  if (!m || !write) return kBad;
  // Only the head of the chain is written here; each strip writes the reference to its successor.
  // The share count is not stored.
  return write(kRef | kStripType, &m->first, stream);
}

KtStatus tri_mesh_decode(void *value, KtObjectStream *stream) {
  auto read = ki::value_call(KI_CB_DATA_OBJECT_READ);
  auto *m = static_cast<KtTriMesh *>(value);
  if (!m || !read) return kBad;
  KtTriStrip *first = nullptr;
  const KtStatus s = read(kRef | kStripType, &first, stream);
  if (KI_FAILED(s)) return s;
  m->first = first;
  // The count restarts at 1 whatever it was when written, and mesh_reference adds the further
  // holders met while reading.
  m->refs = 1;
  return s;
}

KtStatus tri_strip_encode(void *value, KtObjectStream *stream) {
  auto write = ki::value_call(KI_CB_DATA_OBJECT_WRITE);
  auto *t = static_cast<KtTriStrip *>(value);
  if (!t || !write) return kBad;
  // The order is vertex reference, next strip, flags. tri_strip_decode reads in the same order, so
  // a change here must be made there too.
  KtStatus s = write(kRef | kVertexRefObject, &t->first, stream);
  if (!KI_FAILED(s)) s |= write(kRef | kStripType, &t->next, stream);
  if (!KI_FAILED(s)) s |= write(KI_DATA_OBJECT_NAT32, &t->flags, stream);
  return s;
}

KtStatus tri_strip_decode(void *value, KtObjectStream *stream) {
  auto read = ki::value_call(KI_CB_DATA_OBJECT_READ);
  auto *t = static_cast<KtTriStrip *>(value);
  if (!t || !read) return kBad;
  // Everything is read into locals and stored in one step at the end, so a failure part way leaves
  // the strip as strip_alloc made it.
  KtVertexReference *first = nullptr;
  KtTriStrip *next = nullptr;
  KtNat32 flags = 0;
  KtStatus s = read(kRef | kVertexRefObject, &first, stream);
  if (!KI_FAILED(s)) s |= read(kRef | kStripType, &next, stream);
  if (!KI_FAILED(s)) s |= read(KI_DATA_OBJECT_NAT32, &flags, stream);
  if (KI_FAILED(s)) return s;
  *t = {first, next, flags};
  return s;
}

/* ---- archives ------------------------------------------------------------------------------------------------------
 * Through the archive module's functions the module fetched at its update, in the
 * order of its table. */

enum {
  // These are indexes into v->archive: kArReturn is 4, for instance, and a name inserted before it
  // would make it fetch a different function.
  kArDeclare, kArDeclareAttribute, kArWriteStart, kArWriteEnd, kArReturn, kArGetData, kArSetData, kArSubElements,
  kArGetAttribute, kArInterpreterWrite, kArMapTag, kArAttributeAdd
};

// The cast is unchecked, so F must be the type of the function at that index. The result is null
// without module variables or when the entry is empty, and callers test for that.
template <typename F> F ar(int which) {
  GoVars *v = ks_go_vars();
  return v ? reinterpret_cast<F>(v->archive[which]) : nullptr;
}

inline KtStatus give_back(KcTagStackElement *e, void *object) {
  auto give = ar<decltype(&KsKSAReadStackReturn)>(kArReturn);
  return give ? give(e, object) : kBad;
}
inline void *element_data(KcTagStackElement *e) {
  auto get = ar<decltype(&KsKSAReadStackGetData)>(kArGetData);
  return get ? get(e) : nullptr;
}
inline void set_element_data(KcTagStackElement *e, void *data) {
  if (auto set = ar<decltype(&KsKSAReadStackSetData)>(kArSetData)) set(e, data);
}
KtStatus write_child(KtNat32 tag, KcWriter *w, void *object) {
  auto write = ar<decltype(&KsKSAInterpreterWrite)>(kArInterpreterWrite);
  return write ? write(tag, w, 0, 0, object) : kBad;
}

// The children of an element not taken yet: each {tag, object, role}; a taken one is
// marked so.
template <typename F> void each_child(KcTagStackElement *e, F f) {
  auto children = ar<decltype(&KsKSAReadStackGetSubElements)>(kArSubElements);
  KtGenericReference ring = children ? children(e) : nullptr;
  if (!ring) return;
  // The list is circular and ring is the node handled last: with nodes A, B, C and ring at C the
  // order is A, B, C. A ring of one node is handled once, which is why the end test follows the
  // work.
  for (KtGenericReference n = ring->next;; n = n->next) {
    auto *c = static_cast<_KtKSAObject *>(n->datum);
    if (c && c->id != KI_KSA_END && c->group == 0 && f(c)) {
      c->id = KI_KSA_END;
      c->data = nullptr;
    }
    if (n == ring) break;
  }
}

KtStatus go_tri_mesh_ksa_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  KtTriMesh *m = ks_go_tri_mesh_alloc();
  if (!m) return kNoMemory;
  bool found = false;
  each_child(e, [&](_KtKSAObject *c) {
    // The found flag stops after one strip, since the rest of the chain hangs from that strip's
    // next pointer.
    if (found || (c->id & KI_KSA_ID_MASK) != kStripType) return false;
    m->first = static_cast<KtTriStrip *>(c->data);
    found = true;
    return true;
  });
  if (!found) {
    // Nothing has been attached yet, so freeing the bare record is enough.
    mesh_free_record(m);
    return KI_STATUS_FAIL;
  }
  return give_back(e, m);
}

KtStatus go_tri_mesh_ksa_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  auto *m = static_cast<KtTriMesh *>(object);
  if (!m || !w) return kBad;
  auto start = ar<decltype(&KsKSAWriteStartElement)>(kArWriteStart);
  auto end = ar<decltype(&KsKSAWriteEndElement)>(kArWriteEnd);
  if (!start || !end) return kBad;
  // Statuses are or-ed without an early return, so the element is closed even when writing its
  // child fails.
  KtStatus s = start(w, kMeshType, attributes);
  if (m->first) s |= write_child(kRef | kStripType, w, m->first);
  return s | end(w, kMeshType);
}

void go_tri_mesh_ksa_destructor(_KtKSAObject *record) {
  if (!record) return;
  mesh_free_record(record->data);
  // Clearing the pointer makes a second call harmless, as mesh_free_record ignores null.
  record->data = nullptr;
}

// Creates the strip before the element's contents are read and parks it as element data, where
// go_tri_strip_ksa_read picks it up.
KtStatus go_tri_strip_ksa_pre_read(KcTagStackElement *e) {
  KtTriStrip *t = ks_go_tri_strip_alloc();
  if (!t) return kNoMemory;
  set_element_data(e, t);
  return 0;
}

KtStatus go_tri_strip_ksa_read(KcTagStackElement *e, KtNat32 status) {
  auto *t = static_cast<KtTriStrip *>(element_data(e));
  if (KI_FAILED(status)) {
    // A read stopped part way: the strip the pre-read made goes again.
    if (t) ks_go_tri_strip_free(t);
    set_element_data(e, nullptr);
    return status;
  }
  if (!t) return kNoMemory;
  auto attribute = ar<decltype(&KsKSAReadStackGetAttribute)>(kArGetAttribute);
  const _data *flags = attribute ? attribute(e, kFlagsAttribute, 1) : nullptr;
  // The flags attribute is required; the writer adds it for every strip, even when its value is 0.
  if (!flags) {
    ks_go_tri_strip_free(t);
    set_element_data(e, nullptr);
    return KI_STATUS_FAIL;
  }
  t->flags = flags->value.nat32;
  // Children are told apart by their masked id, so their order does not matter. Without a strip
  // child, next keeps the null set at allocation, which ends the chain.
  each_child(e, [&](_KtKSAObject *c) {
    const KtNat32 id = c->id & KI_KSA_ID_MASK;
    if (id == kVrefElement) {
      t->first = static_cast<KtVertexReference *>(c->data);
      return true;
    }
    if (id == kStripType) {
      t->next = static_cast<KtTriStrip *>(c->data);
      return true;
    }
    return false;
  });
  // The strip leaves the element data before it is handed back as the result, so it is not held in
  // both places.
  set_element_data(e, nullptr);
  return give_back(e, t);
}

KtStatus go_tri_strip_ksa_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  auto *t = static_cast<KtTriStrip *>(object);
  if (!t || !w) return kBad;
  auto add = ar<decltype(&KsKSAAttributeAdd)>(kArAttributeAdd);
  auto start = ar<decltype(&KsKSAWriteStartElement)>(kArWriteStart);
  auto end = ar<decltype(&KsKSAWriteEndElement)>(kArWriteEnd);
  if (!add || !start || !end) return kBad;
  _data flags = ki::data_nat32(t->flags);
  // The flags must be in the attribute list before the start call, which is given that list.
  KtStatus s = add(attributes, kFlagsAttribute, &flags, 0);
  s |= start(w, kStripType, attributes);
  s |= write_child(kRef | kVrefElement, w, t->first);
  // The last strip writes no strip child, and its absence marks the end of the chain on reading.
  if (t->next) s |= write_child(kRef | kStripType, w, t->next);
  return s | end(w, kStripType);
}

void go_tri_strip_ksa_destructor(_KtKSAObject *record) {
  if (!record) return;
  strip_free_record(record->data);
  record->data = nullptr;
}

// When the archive refers again to a mesh already read, it is shared by raising its count, as in
// object streams.
void *mesh_ksa_reference(_KtKSAObject *record) { return record ? mesh_reference(record->data) : nullptr; }

}  // namespace

/* ---- records ------------------------------------------------------------------------------------------------------- */

KtTriMesh *ks_go_tri_mesh_alloc(void) {
  GoVars *v = ks_go_vars();
  auto *m = v && v->tri_meshes ? static_cast<KtTriMesh *>(KiFreeListAllocate(v->tri_meshes)) : nullptr;
  // Both fields are set here, so the record does not depend on what the free list returned. The
  // count of 1 stands for the caller.
  if (m) *m = {nullptr, 1};
  return m;
}

KtTriStrip *ks_go_tri_strip_alloc(void) {
  GoVars *v = ks_go_vars();
  auto *t = v && v->tri_strips ? static_cast<KtTriStrip *>(KiFreeListAllocate(v->tri_strips)) : nullptr;
  if (t) *t = {nullptr, nullptr, 0};
  return t;
}

// Frees the record alone. Its vertex references and the strips after it remain the caller's
// concern.
KtStatus ks_go_tri_strip_free(KtTriStrip *strip) {
  GoVars *v = ks_go_vars();
  return strip && v && v->tri_strips ? KiFreeListDeallocate(v->tri_strips, strip) : 0;
}

// Does not look at the share count: the caller must hold the last reference, as destroy_tri_mesh
// makes sure.
KtStatus ks_go_tri_mesh_free(KtPrim *prim, KtTriMesh *mesh) {
  if (!mesh) return 0;
  KtStatus s = 0;
  while (KtTriStrip *t = mesh->first) {
    // The head moves on before the strip is freed, because next cannot be read afterwards. For A
    // then B, the head becomes B, A goes, the head becomes null, B goes and the loop ends.
    mesh->first = t->next;
    if (t->first) s |= KiVertexReferenceDestroy(prim, t->first, 0);
    s |= ks_go_tri_strip_free(t);
  }
  return s | mesh_free_record(mesh);
}

/* ---- accessors ---------------------------------------------------------------------------------------------------- */

KI_API KtTriStrip *KiTriMeshGetTriStrip(KtTriMesh *mesh) { return mesh ? mesh->first : nullptr; }
KI_API KtTriStrip *KiTriStripGetNext(KtTriStrip *strip) { return strip ? strip->next : nullptr; }
KI_API KtVertexReference *KiTriStripGetFirstVertex(KtTriStrip *strip) { return strip ? strip->first : nullptr; }
// Returns the direction bit alone, so the result is either 0 or KI_TRI_STRIP_AGAINST;
// KiTriStripGetFlags gives the whole word.
KI_API KtNat32 KiTriStripGetPolygonDirection(KtTriStrip *strip) {
  return strip ? strip->flags & KI_TRI_STRIP_AGAINST : 0;
}
KI_API KtNat32 KiTriStripGetFlags(KtTriStrip *strip) { return strip ? strip->flags : 0; }

/* ---- set-up --------------------------------------------------------------------------------------------------------- */

KtStatus ks_go_init_tri_mesh(void) {
  GoVars *v = ks_go_vars();
  if (!v) return kBad;
  // A second start without a term between is refused, which keeps the existing free lists from
  // being overwritten.
  if (v->tri_mesh_up) return kBad;
  const char *declared = nullptr;
  KtType type = 0;
  KtNat32 count = 0, size = 0;
  // Without the geometry module there are no primitives to carry the property.
  const bool geometry = KiModuleIsInitialised(KI_MODULE_GEOMETRY, 0) == 0;
  // A non-zero answer means the property is not declared yet. After an earlier start it is found,
  // and only the callbacks are set again.
  if (geometry && KiPropertyEnquire(kProperty, &declared, &type, &count, &size) != 0) {
    char name[48];
    // The fixed part takes 17 characters and an int at most 11, so the name fits in 48 with its
    // end mark.
    std::snprintf(name, sizeof name, "kigeops:%s:%d", "tri_mesh", static_cast<int>(kProperty));
    // The number handed out must equal the constant, since the rest of this code addresses the
    // property by that constant.
    if (KiPrimitiveDeclareProperty(name, KI_TYPE_POINTER, 1) != kProperty) return KI_STATUS_ERROR | KI_STATUS_FAIL;
  }
  KtStatus s = 0;
  if (geometry)
    for (const CallBack &cb : kCallBacks) s |= KiPropertySetCallBack(kProperty, cb.kind, cb.function);
  v->tri_meshes = KiFreeListCreate(KI_FREELIST_GEOPS_TRI_MESHES, sizeof(KtTriMesh));
  v->tri_strips = KiFreeListCreate(KI_FREELIST_GEOPS_TRI_STRIPS, sizeof(KtTriStrip));
  v->strip_nodes = KiFreeListCreate(KI_FREELIST_GEOPS_STRIP_NODES, 2 * sizeof(void *));
  // Set before the lists are checked, so that after a failed allocation ks_go_term_tri_mesh still
  // runs and destroys the lists that were created.
  v->tri_mesh_up = true;
  if (!v->tri_meshes || !v->tri_strips || !v->strip_nodes) return kNoMemory;
  return KI_FAILED(s) ? (KI_STATUS_ERROR | KI_STATUS_FAIL) : 0;
}

KtStatus ks_go_term_tri_mesh(void) {
  GoVars *v = ks_go_vars();
  if (!v || !v->tri_mesh_up) return kBad;
  // Primitives may outlive the module: their meshes are left alone from now on.
  for (const CallBack &cb : kCallBacks) KiPropertySetCallBack(kProperty, cb.kind, nullptr);
  KtStatus s = 0;
  // Walks the addresses of the fields so each can be set to null. From then on the allocators
  // return null and the record frees do nothing.
  for (KtFreeList *list : {&v->tri_meshes, &v->tri_strips, &v->strip_nodes}) {
    if (*list) s |= KiFreeListDestroy(*list);
    *list = nullptr;
  }
  v->tri_mesh_up = false;
  return s;
}

KtStatus ks_go_init_tri_mesh_objects(void) {
  GoVars *v = ks_go_vars();
  if (!v) return kBad;
  KtStatus s = ki::declare_object_type(kMeshType, 1, tri_mesh_encode, tri_mesh_decode, mesh_alloc, mesh_free_record,
                                       mesh_reference);
  s |= ki::declare_object_type(kStripType, 1, tri_strip_encode, tri_strip_decode, strip_alloc, strip_free_record,
                               strip_reference);
  // Set only when both types were declared, since a mesh cannot be stored without its strips.
  if (!KI_FAILED(s)) v->object_type_registered = true;
  return s;
}

KtStatus ks_go_init_tri_mesh_ksa_interpreters(void) {
  GoVars *v = ks_go_vars();
  if (!v) return kBad;
  auto declare = ar<decltype(&KsKSAInterpreterDeclare)>(kArDeclare);
  auto attribute = ar<decltype(&KsKSAInterpreterDeclareAttribute)>(kArDeclareAttribute);
  auto map = ar<decltype(&KsKSAMapTAG2LOB)>(kArMapTag);
  auto known = ki::callback<decltype(&KsKSAInterpreterGet)>(KI_CB_KSA_INTERPRETER_GET);
  if (!declare || !attribute || !map) return KI_STATUS_FAIL;
  // The archive module keeps the elements of an earlier start of this module.
  KcTagIntBase *mesh = known ? known(kMeshType) : nullptr, *strip = known ? known(kStripType) : nullptr;
  KtStatus s = 0;
  if (!mesh) {
    mesh = declare(kMeshType, "TriMesh", KI_TRI_MESH_ARCHIVE_VERSION, nullptr, go_tri_mesh_ksa_read,
                   go_tri_mesh_ksa_write, go_tri_mesh_ksa_destructor, mesh_ksa_reference, nullptr, nullptr);
    s |= mesh ? map(kMeshType, kMeshType) : KtStatus(KI_STATUS_FAIL);
  }
  if (!strip) {
    // Unlike the mesh, the strip has a pre-read step, and go_tri_strip_ksa_read relies on it for
    // the record it fills.
    strip = declare(kStripType, "TriStrip", KI_TRI_MESH_ARCHIVE_VERSION, go_tri_strip_ksa_pre_read,
                    go_tri_strip_ksa_read, go_tri_strip_ksa_write, go_tri_strip_ksa_destructor, nullptr, nullptr, nullptr);
    if (strip) {
      s |= attribute(strip, kFlagsAttribute, "flags", KI_TYPE_NAT32);
      s |= map(kStripType, kStripType);
    } else {
      s |= KI_STATUS_FAIL;
    }
  }
  if (!KI_FAILED(s)) v->interpreters_declared = true;
  // Any failure is reduced to KI_STATUS_FAIL, and other status bits are dropped on success.
  return KI_FAILED(s) ? KI_STATUS_FAIL : 0;
}
