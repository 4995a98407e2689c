// The binary forms of the trimming topology on object streams: the entity and
// vertex object types, the entity reference with its type word, each entity class's
// fields, and the surface curve a face edge carries.
//
// A read that fails leaves nothing behind: every entity and vertex made while the
// outermost entity is read is recorded, and given back when that read fails.

#include <algorithm>
#include <cstring>
#include <vector>

#include "ki_object_type.hpp"
#include "kimemman.h"
#include "kiobject.h"
#include "kiksaio.h"
#include "sf_archive.h"
#include "sf_expand.h"

using namespace sf;

namespace {

constexpr KtNat32 kEntityType = 0xE0001u, kVertexType = 0xE0002u, kPrimType = 0x20001u;
constexpr KtNat32 kEntityRef = KI_DATA_OBJECT_REFERENCE | kEntityType;
constexpr KtNat32 kVertexRef = KI_DATA_OBJECT_REFERENCE | kVertexType;
constexpr KtNat32 kPrimRef = KI_DATA_OBJECT_REFERENCE | kPrimType;
constexpr KtNat32 kTypeVersion = 1;
constexpr KtNat32 kDiscChunk = 1024;  // doubles read before the array grows

using ValueFn = ki::ValueCall;
ValueFn writer() { return ki::value_call(KI_CB_DATA_OBJECT_WRITE); }
ValueFn reader() { return ki::value_call(KI_CB_DATA_OBJECT_READ); }

// What one thread's reading of topology keeps between the stream's calls.
struct ReadState {
  KtInt32 to_allocate = 0;
  KtInt32 ahead = 0;
  const void *ahead_stream = nullptr;  // the stream the type was read ahead from
  int depth = 0;
  std::vector<KtSfEntity *> entities;  // made by this read, not yet handed out whole
  std::vector<KtSfVertex *> vertices;
  std::vector<void *> given_back;  // swept after a failure; the stream may release them again
};
thread_local ReadState t_read;

template <typename T> bool drop(std::vector<T *> &list, const void *p) {
  auto it = std::find(list.begin(), list.end(), p);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

bool given_back(const void *p) {
  return std::find(t_read.given_back.begin(), t_read.given_back.end(), p) != t_read.given_back.end();
}

// Gives back a record read in part: what it owns alone (curve, link), not the
// entities it names.
void free_record(KtSfEntity *e) {
  switch (ks_sf_type(e)) {
    case KI_SF_FACE_EDGE:
    case KI_SF_PRIM_FACE_EDGE: {
      auto *f = reinterpret_cast<KtSfFaceEdge *>(e);
      ks_sf_face_edge_curve_destroy(f->curve);
      f->curve = nullptr;
      break;
    }
    case KI_SF_PRIM_FACE: {
      // A face read in part holds no primitive yet, but its evaluated surface.
      auto *f = reinterpret_cast<KtPrimFace *>(e);
      f->owner = nullptr;
      if (KtSurfaceObject *s = f->f.surface; s && s->table && s->table->destroy) s->table->destroy(s);
      f->f.surface = nullptr;
      break;
    }
    default: break;
  }
  if (e) KsEntityDelete(e);
}

void sweep() {
  for (KtSfEntity *e : t_read.entities) {
    t_read.given_back.push_back(e);
    free_record(e);
  }
  for (KtSfVertex *v : t_read.vertices) {
    t_read.given_back.push_back(v);
    KsVertexDestroy(v);
  }
  t_read.entities.clear();
  t_read.vertices.clear();
}

/* ---- the entity object type ---------------------------------------------------------------------------------- */

KtStatus entity_encode(void *object, KtObjectStream *stream) {
  auto *e = static_cast<KtSfEntity *>(object);
  return e && e->klass->write ? e->klass->write(e, stream) : kBad;
}

// The outermost read of topology, whether it begins with an entity reference or
// with a record of the object streams, settles what it made when it ends.
void begin_read() {
  if (t_read.depth++ == 0) t_read.given_back.clear();
}
KtStatus end_read(KtStatus s) {
  if (--t_read.depth == 0) {
    if (KI_FAILED(s)) {
      sweep();
    } else {
      t_read.entities.clear();
      t_read.vertices.clear();
    }
  }
  return s;
}

KtStatus entity_decode(void *object, KtObjectStream *stream) {
  auto *e = static_cast<KtSfEntity *>(object);
  t_read.to_allocate = 0;
  begin_read();
  return end_read(e && e->klass->read ? e->klass->read(e, stream) : kBad);
}

void *entity_allocate(KtNat32) {
  KtSfEntity *e = nullptr;
  switch (t_read.to_allocate) {
    case KI_SF_FACE: e = reinterpret_cast<KtSfEntity *>(KsFaceCreate(nullptr)); break;
    case KI_SF_FACE_LOOP: e = reinterpret_cast<KtSfEntity *>(KsFaceLoopCreate()); break;
    case KI_SF_FACE_EDGE: e = reinterpret_cast<KtSfEntity *>(KsFaceEdgeCreate(nullptr, 0)); break;
    case KI_SF_EDGE: e = reinterpret_cast<KtSfEntity *>(KsEdgeCreate()); break;
    case KI_SF_PRIM_FACE: e = reinterpret_cast<KtSfEntity *>(ks_sf_prim_face_create()); break;
    case KI_SF_PRIM_FACE_LOOP: e = reinterpret_cast<KtSfEntity *>(KsPrimFaceLoopCreate()); break;
    case KI_SF_PRIM_FACE_EDGE: e = reinterpret_cast<KtSfEntity *>(KsPrimFaceEdgeCreate(nullptr)); break;
    default: break;
  }
  t_read.to_allocate = 0;
  if (e) t_read.entities.push_back(e);
  return e;
}

KtStatus entity_deallocate(void *object) {
  if (!object || given_back(object)) return 0;
  drop(t_read.entities, object);
  free_record(static_cast<KtSfEntity *>(object));
  return 0;
}

void *no_reference(void *object) { return object; }

/* ---- the vertex object type: identity only --------------------------------------------------------------------- */

KtStatus vertex_encode(void *, KtObjectStream *) { return 0; }
KtStatus vertex_decode(void *, KtObjectStream *) { return 0; }

// The first reference read makes the vertex and counts itself; every further one
// comes through the reference generator.
void *vertex_allocate(KtNat32) {
  KtSfVertex *v = KsVertexCreate();
  if (!v) return nullptr;
  v->refs = 1;
  t_read.vertices.push_back(v);
  return v;
}

KtStatus vertex_deallocate(void *object) {
  auto *v = static_cast<KtSfVertex *>(object);
  if (!v || given_back(v)) return 0;
  if (v->refs <= 1) drop(t_read.vertices, v);
  ks_sf_vertex_release(v);
  return 0;
}

void *sn_vertex_ref_generator(void *object) {
  if (auto *v = static_cast<KtSfVertex *>(object)) ++v->refs;
  return object;
}

/* ---- helpers of the class forms -------------------------------------------------------------------------------- */

bool is_face_edge(const KtSfEntity *e) {
  const KtInt32 t = ks_sf_type(e);
  return t == 0 || t == KI_SF_FACE_EDGE || t == KI_SF_PRIM_FACE_EDGE;
}
bool is_loop(const KtSfEntity *e) {
  const KtInt32 t = ks_sf_type(e);
  return t == 0 || t == KI_SF_FACE_LOOP || t == KI_SF_PRIM_FACE_LOOP;
}
bool is_face(const KtSfEntity *e) {
  const KtInt32 t = ks_sf_type(e);
  return t == 0 || t == KI_SF_FACE || t == KI_SF_PRIM_FACE;
}

bool is_edge(const KtSfEntity *e) { return ks_sf_type(e) == 0 || ks_sf_type(e) == KI_SF_EDGE; }

// An entity reference that must name a record of the given kind; a stream naming
// another kind is refused.
template <typename T> KtStatus read_named(T *&slot, bool (*fits)(const KtSfEntity *), void *stream) {
  KtSfEntity *e = nullptr;
  const KtStatus s = ks_sf_entity_read(&e, 0, stream);
  if (KI_FAILED(s)) return s;
  if (!fits(e)) return kBad;
  slot = reinterpret_cast<T *>(e);
  return s;
}

/* ---- Edges ------------------------------------------------------------------------------------------------------- */

KtStatus edge_write(KtSfEntity *e, void *stream) {
  ValueFn write = writer();
  if (!write) return kBad;
  auto *edge = reinterpret_cast<KtSfEdge *>(e);
  KtStatus s = ks_sf_entity_write(edge->first ? &edge->first->h : nullptr, stream);
  s |= write(kVertexRef, &edge->start, stream);
  return s | write(kVertexRef, &edge->finish, stream);
}

KtStatus edge_read(KtSfEntity *e, void *stream) {
  ValueFn read = reader();
  if (!read) return kBad;
  auto *edge = reinterpret_cast<KtSfEdge *>(e);
  KtStatus s = read_named(edge->first, is_face_edge, stream);
  if (KI_FAILED(s)) return s;
  s |= read(kVertexRef, &edge->start, stream);
  if (KI_FAILED(s)) return s;
  return s | read(kVertexRef, &edge->finish, stream);
}

/* ---- face edges ---------------------------------------------------------------------------------------------------- */

KtStatus face_edge_write(KtSfEntity *e, void *stream) {
  ValueFn write = writer();
  if (!write) return kBad;
  auto *f = reinterpret_cast<KtSfFaceEdge *>(e);
  KtStatus s = ks_sf_entity_write(f->loop, stream);
  s |= ks_sf_entity_write(f->next ? &f->next->h : nullptr, stream);
  s |= write(KI_DATA_OBJECT_DOUBLE, &f->start, stream);
  s |= KsSurfCurveWrite(ks_sf_surf_curve(f->curve), stream);
  KtNat32 has_link = f->link ? 1u : 0u;
  s |= write(KI_DATA_OBJECT_NAT32, &has_link, stream);
  if (f->link) {
    s |= ks_sf_entity_write(f->link->next ? &f->link->next->h : nullptr, stream);
    s |= ks_sf_entity_write(f->link->edge ? &f->link->edge->h : nullptr, stream);
    s |= write(KI_DATA_OBJECT_NAT32, &f->link->flags, stream);
  }
  if (ks_sf_is_prim_edge(f)) s |= write(KI_DATA_OBJECT_DOUBLE, &ks_sf_prim_finish(f), stream);
  return s;
}

KtStatus face_edge_read(KtSfEntity *e, void *stream) {
  ValueFn read = reader();
  if (!read) return kBad;
  auto *f = reinterpret_cast<KtSfFaceEdge *>(e);
  KtStatus s = read_named(f->loop, is_loop, stream);
  if (!KI_FAILED(s)) s |= read_named(f->next, is_face_edge, stream);
  if (!KI_FAILED(s)) s |= read(KI_DATA_OBJECT_DOUBLE, &f->start, stream);
  if (KI_FAILED(s)) return s;
  KtStatus c = 0;
  f->curve = ks_sf_curve(KsSurfCurveRead(stream, &c));
  s |= c;
  if (KI_FAILED(s)) return s;
  if (!f->curve) return kNoEvaluation;
  KtNat32 has_link = 0;
  s |= read(KI_DATA_OBJECT_NAT32, &has_link, stream);
  if (KI_FAILED(s)) return s;
  if (has_link > 1) return kBad;
  if (has_link) {
    KsFaceEdgeCreateTopology(f);
    if (!f->link) return kNoMemory;
    s |= read_named(f->link->next, is_face_edge, stream);
    if (!KI_FAILED(s))
      s |= read_named(f->link->edge, is_edge, stream);
    if (!KI_FAILED(s)) s |= read(KI_DATA_OBJECT_NAT32, &f->link->flags, stream);
    if (KI_FAILED(s)) return s;
  }
  if (ks_sf_is_prim_edge(f)) s |= read(KI_DATA_OBJECT_DOUBLE, &ks_sf_prim_finish(f), stream);
  return s;
}

/* ---- face loops ------------------------------------------------------------------------------------------------------ */

KtStatus loop_write(KtSfEntity *e, void *stream) {
  auto *l = reinterpret_cast<KtSfFaceLoop *>(e);
  KtStatus s = ks_sf_entity_write(l->face, stream);
  s |= ks_sf_entity_write(l->next ? &l->next->h : nullptr, stream);
  s |= ks_sf_entity_write(l->first ? &l->first->h : nullptr, stream);
  return s | ks_sf_entity_write(l->last ? &l->last->h : nullptr, stream);
}

KtStatus loop_read(KtSfEntity *e, void *stream) {
  auto *l = reinterpret_cast<KtSfFaceLoop *>(e);
  KtStatus s = read_named(l->face, is_face, stream);
  if (!KI_FAILED(s)) s |= read_named(l->next, is_loop, stream);
  if (!KI_FAILED(s)) s |= read_named(l->first, is_face_edge, stream);
  if (!KI_FAILED(s)) s |= read_named(l->last, is_face_edge, stream);
  return s;
}

/* ---- faces ----------------------------------------------------------------------------------------------------------- */

KtStatus face_write(KtSfEntity *e, void *stream) {
  auto *f = reinterpret_cast<KtSfFace *>(e);
  return ks_sf_entity_write(f->first ? &f->first->h : nullptr, stream);
}

// A face's loops are of its own kind: plain faces hold plain loops.
KtStatus face_read(KtSfEntity *e, void *stream) {
  auto *f = reinterpret_cast<KtSfFace *>(e);
  f->reserved = nullptr;
  // A prim-face keeps the evaluated surface it was made with (stored forms carry none).
  if (ks_sf_type(e) != KI_SF_PRIM_FACE) f->surface = nullptr;
  KtSfEntity *first = nullptr;
  const KtInt32 wanted = ks_sf_type(e) == KI_SF_PRIM_FACE ? KI_SF_PRIM_FACE_LOOP : KI_SF_FACE_LOOP;
  const KtStatus s = ks_sf_entity_read(&first, wanted, stream);
  if (!KI_FAILED(s)) f->first = reinterpret_cast<KtSfFaceLoop *>(first);
  return s;
}

KtStatus prim_face_write(KtSfEntity *e, void *stream) {
  ValueFn write = writer();
  if (!write) return kBad;
  auto *f = reinterpret_cast<KtPrimFace *>(e);
  KtStatus s = face_write(e, stream);
  KtNat32 flags = f->flags;
  s |= write(KI_DATA_OBJECT_NAT32, &flags, stream);
  return s | write(kPrimRef, &f->owner, stream);
}

KtStatus prim_face_read(KtSfEntity *e, void *stream) {
  ValueFn read = reader();
  if (!read) return kBad;
  auto *f = reinterpret_cast<KtPrimFace *>(e);
  KtStatus s = face_read(e, stream);
  if (KI_FAILED(s)) return s;
  KtNat32 flags = 0;
  s |= read(KI_DATA_OBJECT_NAT32, &flags, stream);
  if (KI_FAILED(s)) return s;
  f->flags = static_cast<KtNat16>(flags);
  KtPrim *owner = nullptr;
  s |= read(kPrimRef, &owner, stream);
  if (!KI_FAILED(s)) f->owner = owner;
  if (!KI_FAILED(s)) s |= ks_sf_prim_face_give_surface(f);
  return s;
}

}  // namespace

/* ---- module-internal ------------------------------------------------------------------------------------------------- */

void ks_sf_entity_fill_stream_forms(KtSfEntityClass &c) {
  switch (c.type) {
    case KI_SF_FACE: c.write = face_write, c.read = face_read; break;
    case KI_SF_PRIM_FACE: c.write = prim_face_write, c.read = prim_face_read; break;
    case KI_SF_FACE_LOOP:
    case KI_SF_PRIM_FACE_LOOP: c.write = loop_write, c.read = loop_read; break;
    case KI_SF_FACE_EDGE:
    case KI_SF_PRIM_FACE_EDGE: c.write = face_edge_write, c.read = face_edge_read; break;
    case KI_SF_EDGE: c.write = edge_write, c.read = edge_read; break;
    default: break;
  }
}

// The calling thread's read starts without a type to make or one read ahead; the
// streams' operations are looked up at every call, so nothing else is kept.
KtStatus ks_sf_entity_initialise(void) {
  t_read.to_allocate = 0;
  t_read.ahead = 0;
  t_read.ahead_stream = nullptr;
  return 0;
}
KtStatus ks_sf_entity_purge(void) { return 0; }
KtStatus ks_sf_entity_terminate(void) { return 0; }

// The archive module's functions are fetched while it runs and cleared when it does
// not; the entity object type is declared while the object streams run.
KtStatus ks_sf_entity_update(void) {
  static constexpr KtNat32 kIds[kArchiveCallBacks] = {
      KI_CB_KSA_INTERPRETER_DECLARE, KI_CB_KSA_INTERPRETER_DECLARE_ATTRIBUTE, KI_CB_KSA_WRITE_START_ELEMENT,
      KI_CB_KSA_WRITE_END_ELEMENT,   KI_CB_KSA_READ_STACK_RETURN,             KI_CB_KSA_READ_STACK_GET_ATTRIBUTE,
      KI_CB_KSA_INTERPRETER_WRITE,   KI_CB_KSA_ATTRIBUTE_ADD,                 KI_CB_KSA_READ_STACK_GET_SUB_ELEMENTS,
      KI_CB_KSA_INTERPRETER_GET,     KI_CB_KSA_MAP_TAG_TO_OBJECT,             KI_CB_KSA_READ_STACK_GET_ID};
  SfVars *v = ks_sf_vars();
  if (!v) return kBad;
  const bool up = KiModuleIsInitialised(kArchiveModule, 0) == 0;
  for (int i = 0; i < kArchiveCallBacks; ++i) v->archive[i] = up ? KiCallBackGet(kIds[i]) : nullptr;
  ks_sf_topology_archive_hooks();
  if (KiModuleIsInitialised(KI_MODULE_OBJECT, 0) != 0) return 0;
  return ki::declare_object_type(kEntityType, kTypeVersion, entity_encode, entity_decode, entity_allocate,
                                 entity_deallocate, no_reference);
}

KtStatus ks_sf_vertex_type_declare(void) {
  return ki::declare_object_type(kVertexType, kTypeVersion, vertex_encode, vertex_decode, vertex_allocate,
                                 vertex_deallocate, sn_vertex_ref_generator);
}

KtStatus ks_sf_entity_write(KtSfEntity *entity, void *stream) {
  ValueFn write = writer();
  if (!write) return kBad;
  KtNat32 type = static_cast<KtNat32>(ks_sf_type(entity));
  KtStatus s = write(KI_DATA_OBJECT_NAT32, &type, stream);
  if (KI_FAILED(s) || !entity) return s;
  return s | write(kEntityRef, &entity, stream);
}

namespace {
KtStatus read_entity(KtSfEntity **out, KtInt32 expected, ValueFn read, void *stream) {
  KtStatus s = 0;
  KtInt32 type = 0;
  if (t_read.ahead_stream == stream) {
    type = t_read.ahead;
    t_read.ahead = 0;
    t_read.ahead_stream = nullptr;
  }
  if (!type) {
    KtNat32 word = 0;
    s = read(KI_DATA_OBJECT_NAT32, &word, stream);
    if (KI_FAILED(s)) return s;
    type = static_cast<KtInt32>(word);
  }
  if (type == 0) return s;
  if (expected && expected != type) {
    t_read.ahead = type;
    t_read.ahead_stream = stream;
    return kBad;
  }
  t_read.to_allocate = type;
  KtSfEntity *e = nullptr;
  s |= read(kEntityRef, &e, stream);
  t_read.to_allocate = 0;
  // A back reference names a record read before; its type must be the one stored.
  if (!KI_FAILED(s) && e && ks_sf_type(e) != type) return kBad;
  if (!KI_FAILED(s)) *out = e;
  return s;
}
}  // namespace

KtStatus ks_sf_entity_read(KtSfEntity **out, KtInt32 expected, void *stream) {
  ValueFn read = reader();
  if (!out || !read) return kBad;
  *out = nullptr;
  begin_read();
  const KtStatus s = end_read(read_entity(out, expected, read, stream));
  if (KI_FAILED(s)) *out = nullptr;
  return s;
}

/* ---- surface curves -------------------------------------------------------------------------------------------------- */

KtStatus KsSurfCurveWrite(KtSurfCurve *c, void *stream) {
  ValueFn write = writer();
  KtSurfaceCurveClass *k = c ? c->klass : nullptr;
  auto w = k ? reinterpret_cast<KtSfCurveWriteFunc>(k->call_backs[KI_SURF_CURVE_WRITE]) : nullptr;
  if (!write || !w || !k->name[0]) return kBad;
  char name[KI_SURF_CLASS_NAME_SIZE];
  std::memcpy(name, k->name, sizeof name);
  KtStatus s = write(KI_DATA_OBJECT_STRING, name, stream);
  s |= write(KI_DATA_OBJECT_DOUBLE, &c->t0, stream);
  s |= write(KI_DATA_OBJECT_DOUBLE, &c->t1, stream);
  KtNat32 packed = c->count + c->flags * 65536u;
  s |= write(KI_DATA_OBJECT_NAT32, &packed, stream);
  for (KtNat32 i = 0; i < c->count; ++i) s |= write(KI_DATA_OBJECT_DOUBLE, &c->discs[i], stream);
  return s | w(c->data, stream);
}

// The count is trusted only as far as the stream holds values: the discontinuities
// are gathered as they are read, and the curve's array is made once they all are.
KtSurfCurve *KsSurfCurveRead(void *stream, KtStatus *status) {
  KtStatus dummy = 0;
  KtStatus &s = status ? *status : dummy;
  s = 0;
  ValueFn read = reader();
  if (!read) {
    s = kBad;
    return nullptr;
  }
  char *name = nullptr;
  s = read(KI_DATA_OBJECT_STRING, &name, stream);
  KtSurfaceCurveClass *k = !KI_FAILED(s) && name ? KsEvalSurfCurveLookup(name) : nullptr;
  if (name) KiDeallocate(name);
  if (KI_FAILED(s) || !k) {
    if (!KI_FAILED(s)) s = kNoEvaluation;
    return nullptr;
  }
  KtDouble t[2] = {0, 0};
  KtNat32 packed = 0;
  s |= read(KI_DATA_OBJECT_DOUBLE, &t[0], stream);
  if (!KI_FAILED(s)) s |= read(KI_DATA_OBJECT_DOUBLE, &t[1], stream);
  if (!KI_FAILED(s)) s |= read(KI_DATA_OBJECT_NAT32, &packed, stream);
  if (KI_FAILED(s)) return nullptr;
  const KtNat32 count = packed & 0xFFFFu;
  std::vector<KtDouble> discs;
  discs.reserve(std::min(count, kDiscChunk));
  for (KtNat32 i = 0; i < count; ++i) {
    KtDouble x = 0;
    s |= read(KI_DATA_OBJECT_DOUBLE, &x, stream);
    if (KI_FAILED(s)) return nullptr;
    discs.push_back(x);
  }
  KtSurfCurve *c = KsSurfCurveCreate(k, nullptr, nullptr, t[0], t[1], 0, 0, 0, nullptr);
  if (!c) {
    s |= kNoMemory;
    return nullptr;
  }
  c->flags = static_cast<KtNat8>(packed >> 16);
  if (count) {
    c->discs = static_cast<KtDouble *>(KiAllocate(count * KtNat32(sizeof(KtDouble))));
    if (c->discs) {
      std::memcpy(c->discs, discs.data(), count * sizeof(KtDouble));
      c->count = static_cast<KtNat16>(count);
    } else {
      s |= kNoMemory;
    }
  }
  if (auto r = reinterpret_cast<KtSfCurveReadFunc>(k->call_backs[KI_SURF_CURVE_READ])) c->data = r(stream);
  return c;
}
