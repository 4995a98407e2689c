// The trimming topology in archives: "SfEntity" wraps any entity and "SfVertex"
// any vertex; each entity class has its element ("EdgeEntity", "FaceEntity",
// "PrimFaceEntity", "FaceEdgeEntity", "PrimFaceEdgeEntity", "FaceLoopEntity",
// "PrimFaceLoopEntity") that writes and reads its fields inside the "SfEntity" that
// made the record; "SurfCurve" carries a face edge's curve with its class's data.
// Entities and vertices are written by reference, so a ring of face edges, an Edge
// shared by two faces or a vertex shared by four Edge ends comes back shared.
//
// A read that fails leaves nothing behind: every entity, vertex and curve made
// while the outermost "SfEntity" is read is recorded, and given back when that
// read fails. Every reference is checked against the slot it fills, every element
// must fill a record of its own kind and fill it once, and a record the topology
// does not take fails the read.

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "ki_ksa_client.hpp"
#include "kimemman.h"
#include "sf_archive.h"
#include "sf_expand.h"

using namespace sf;

namespace {

constexpr KtNat32 kTagCurve = 0xE0002u, kTagEntity = 0xE0005u, kTagVertex = 0xE0006u, kTagEdge = 0xE000Au,
                  kTagFace = 0xE000Bu, kTagPrimFace = 0xE000Cu, kTagFaceEdge = 0xE000Du, kTagPrimFaceEdge = 0xE000Eu,
                  kTagLoop = 0xE000Fu, kTagPrimLoop = 0xE0010u, kTagPrim = 0x20001u;
constexpr KtNat32 kEntityObject = 0xE0001u, kVertexObject = 0xE0002u;
constexpr KtNat32 kByReference = KI_KSA_WRITE_REFERENCE;
constexpr KtNat32 kVersion = KI_SURF_ARCHIVE_VERSION;
constexpr KtStatus kFail = KI_STATUS_FAIL;
constexpr KtNat32 kMaxDiscs = 0xFFFFu;  // the count is 16 bits wide

enum : KtNat32 { kAttrType = 1 };
enum : KtNat32 { kAttrFlags = 1 };
enum : KtNat32 { kAttrStart = 1, kAttrTopologyFlags = 2 };
enum : KtNat32 { kAttrFinish = 1 };
enum : KtNat32 { kAttrName = 1, kAttrCurveStart = 2, kAttrCurveFinish = 3, kAttrCurveFlags = 4, kAttrDiscs = 5 };
enum : KtNat8 { kRoleLoop = 0, kRoleNext = 1, kRoleCompanion = 2, kRoleEdge = 3 };

// The archive functions this file calls, fetched while the archive module runs.
struct Archive {
  decltype(&KsKSAInterpreterDeclare) declare = nullptr;
  decltype(&KsKSAInterpreterDeclareAttributeEx) declare_attribute = nullptr;
  decltype(&KsKSAInterpreterGet) known = nullptr;
  decltype(&KsKSAMapTAG2LOB) map = nullptr;
  decltype(&KsKSAAttributeAdd) attribute_add = nullptr;
  decltype(&KsKSAWriteStartElement) start = nullptr;
  decltype(&KsKSAInterpreterWrite) write = nullptr;
  decltype(&KsKSAReadStackGetAttribute) attribute = nullptr;
  decltype(&KsKSAReadStackReturn) give = nullptr;
  decltype(&KsKSAReadStackGetData) get_data = nullptr;
  decltype(&KsKSAReadStackSetData) set_data = nullptr;
  decltype(&KsKSAReadStackGetPrev) prev = nullptr;
  decltype(&KsKSAReadStackGetSubElements) children = nullptr;
  bool complete() const {
    return declare && declare_attribute && known && map && attribute_add && start && write && attribute && give &&
           get_data && set_data && prev && children;
  }
};
Archive g_ar;

template <typename F> void fetch(F &slot, KtNat32 id) { slot = reinterpret_cast<F>(KiCallBackGet(id)); }

void fetch_archive(Archive &a) {
  fetch(a.declare, KI_CB_KSA_INTERPRETER_DECLARE);
  fetch(a.declare_attribute, KI_CB_KSA_INTERPRETER_DECLARE_ATTRIBUTE_EX);
  fetch(a.known, KI_CB_KSA_INTERPRETER_GET);
  fetch(a.map, KI_CB_KSA_MAP_TAG_TO_OBJECT);
  fetch(a.attribute_add, KI_CB_KSA_ATTRIBUTE_ADD);
  fetch(a.start, KI_CB_KSA_WRITE_START_ELEMENT);
  fetch(a.write, KI_CB_KSA_INTERPRETER_WRITE);
  fetch(a.attribute, KI_CB_KSA_READ_STACK_GET_ATTRIBUTE);
  fetch(a.give, KI_CB_KSA_READ_STACK_RETURN);
  fetch(a.get_data, KI_CB_KSA_READ_STACK_GET_DATA);
  fetch(a.set_data, KI_CB_KSA_READ_STACK_SET_DATA);
  fetch(a.prev, KI_CB_KSA_READ_STACK_GET_PREV);
  fetch(a.children, KI_CB_KSA_READ_STACK_GET_SUB_ELEMENTS);
}

/* ---- what one thread's read of topology keeps ------------------------------------------------------------ */

struct ArchiveRead {
  int depth = 0;      // "SfEntity" elements open
  bool lost = false;  // a record made here was left by everyone
  std::vector<KtSfEntity *> entities;
  std::vector<KtSfVertex *> vertices;
  std::vector<KtSurfCurve *> curves;
  std::vector<const void *> given_back;  // swept after a failure; the archive may destroy them again
  std::unordered_set<uintptr_t> filled;  // records (and prim-face levels) an element has filled
};
thread_local ArchiveRead t_ar;

// The data of an "SfEntity" element that holds no entity: type 0, or a record that
// could not be made (its read fails).
char g_no_entity, g_refused;

template <typename T> bool listed(const std::vector<T *> &list, const void *p) {
  return std::find(list.begin(), list.end(), p) != list.end();
}
template <typename T> bool drop(std::vector<T *> &list, const void *p) {
  auto it = std::find(list.begin(), list.end(), p);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}
bool given_back(const void *p) { return listed(t_ar.given_back, p); }

KtSfFaceEdge *as_edge(KtSfEntity *e) { return reinterpret_cast<KtSfFaceEdge *>(e); }
KtSfEntity *entity_of(KtSfFaceEdge *f) { return f ? &f->h : nullptr; }
KtSfEntity *entity_of(KtSfFaceLoop *l) { return l ? &l->h : nullptr; }
KtSfEntity *entity_of(KtSfEdge *e) { return e ? &e->h : nullptr; }

void begin_read() {
  if (t_ar.depth++ > 0) return;
  t_ar.lost = false;
  t_ar.entities.clear();
  t_ar.vertices.clear();
  t_ar.curves.clear();
  t_ar.given_back.clear();
  t_ar.filled.clear();
}

// Gives back everything the failed read made: records alone, each curve once.
void sweep() {
  for (KtSfEntity *e : t_ar.entities) {
    if (ks_sf_type(e) == KI_SF_FACE_EDGE || ks_sf_type(e) == KI_SF_PRIM_FACE_EDGE) as_edge(e)->curve = nullptr;
    if (ks_sf_type(e) == KI_SF_PRIM_FACE) {
      auto *f = reinterpret_cast<KtPrimFace *>(e);
      f->owner = nullptr;
      if (KtSurfaceObject *x = f->f.surface; x && x->table && x->table->destroy) x->table->destroy(x);
      f->f.surface = nullptr;
    }
    t_ar.given_back.push_back(e);
    KsEntityDelete(e);
  }
  for (KtSurfCurve *c : t_ar.curves) {
    t_ar.given_back.push_back(c);
    KsSurfCurveDestroy(c);
  }
  for (KtSfVertex *v : t_ar.vertices) {
    t_ar.given_back.push_back(v);
    KsVertexDestroy(v);
  }
  t_ar.entities.clear();
  t_ar.curves.clear();
  t_ar.vertices.clear();
}

KtStatus end_read(KtStatus s) {
  if (--t_ar.depth > 0) return s;
  if (!KI_FAILED(s) && t_ar.lost) s = kFail;
  if (KI_FAILED(s)) {
    sweep();
  } else {
    t_ar.entities.clear();
    t_ar.curves.clear();
    t_ar.vertices.clear();
  }
  t_ar.filled.clear();
  return s;
}

// An element fills its record once; a second element for the same record is refused.
bool fill_once(const void *record, int level) {
  return t_ar.filled.insert(reinterpret_cast<uintptr_t>(record) + uintptr_t(level)).second;
}

/* ---- children of an element ------------------------------------------------------------------------------ */

bool of_tag(const _KtKSAObject *r, KtNat32 tag) { return r->id != KI_KSA_END && (r->id & KI_KSA_ID_MASK) == tag; }
bool is_reference(const _KtKSAObject *r) { return (r->flags & KI_KSA_RECORD_SHARED) == KI_KSA_RECORD_SHARED; }

template <typename F> void each_child(KcTagStackElement *e, F &&f) { ki::ksa::each_record(g_ar.children(e), f); }

bool fits(KtSfEntity *e, std::initializer_list<KtInt32> types) {
  if (!e) return true;
  return std::find(types.begin(), types.end(), ks_sf_type(e)) != types.end();
}

// The record an element fills: the data of the element around it (the record its
// "SfEntity" made), when it is of one of the types.
KtSfEntity *enclosing(KcTagStackElement *e, std::initializer_list<KtInt32> types, KtStatus *s) {
  KcTagStackElement *outer = g_ar.prev(e);
  void *d = outer ? g_ar.get_data(outer) : nullptr;
  if (!d || d == &g_no_entity || d == &g_refused) {
    *s = kNoMemory;
    return nullptr;
  }
  auto *x = static_cast<KtSfEntity *>(d);
  if (!fits(x, types)) {
    *s = kBad;
    return nullptr;
  }
  return x;
}

// The record a class element fills, once: null (with the status) when the elements
// inside failed, when there is none of the types or when it was filled before.
template <typename T>
T *filling(KcTagStackElement *e, KtNat32 status, std::initializer_list<KtInt32> types, KtStatus *s) {
  *s = KI_FAILED(status) ? status : 0;
  if (*s) return nullptr;
  KtSfEntity *x = enclosing(e, types, s);
  if (x && !fill_once(x, 0)) {
    *s = kBad;
    x = nullptr;
  }
  return reinterpret_cast<T *>(x);
}

// An "SfEntity" child taken into a slot that holds one of the types.
template <typename T> KtStatus take(_KtKSAObject *r, T *&slot, std::initializer_list<KtInt32> types) {
  auto *x = static_cast<KtSfEntity *>(r->data);
  if (!fits(x, types)) return kBad;
  slot = reinterpret_cast<T *>(x);
  ki::ksa::claim(r);
  return 0;
}

KtStatus write_entity(KcWriter *w, KtNat8 role, KtSfEntity *e) {
  return g_ar.write(kTagEntity | kByReference, w, role, 0, e);
}

KtSfEntity *make_entity(KtInt32 type) {
  switch (type) {
    case KI_SF_FACE: return reinterpret_cast<KtSfEntity *>(KsFaceCreate(nullptr));
    case KI_SF_FACE_LOOP: return reinterpret_cast<KtSfEntity *>(KsFaceLoopCreate());
    case KI_SF_FACE_EDGE: return reinterpret_cast<KtSfEntity *>(KsFaceEdgeCreate(nullptr, 0));
    case KI_SF_EDGE: return reinterpret_cast<KtSfEntity *>(KsEdgeCreate());
    case KI_SF_PRIM_FACE: return reinterpret_cast<KtSfEntity *>(KsPrimFaceCreate(nullptr));
    case KI_SF_PRIM_FACE_LOOP: return reinterpret_cast<KtSfEntity *>(KsPrimFaceLoopCreate());
    case KI_SF_PRIM_FACE_EDGE: return reinterpret_cast<KtSfEntity *>(KsPrimFaceEdgeCreate(nullptr));
    default: return nullptr;
  }
}

// An entity nobody took, once its read is over: what it owns goes with it.
void release_entity(KtSfEntity *e) {
  switch (ks_sf_type(e)) {
    case KI_SF_FACE: KsFaceDestroy(reinterpret_cast<KtSfFace *>(e)); return;
    case KI_SF_PRIM_FACE: KsPrimFaceDestroy(reinterpret_cast<KtPrimFace *>(e)); return;
    case KI_SF_EDGE: KsEdgeDestroy(reinterpret_cast<KtSfEdge *>(e)); return;
    case KI_SF_PRIM_FACE_LOOP: KsPrimFaceLoopClean(reinterpret_cast<KtSfFaceLoop *>(e)); break;
    case KI_SF_PRIM_FACE_EDGE: {
      KtSfFaceEdge *f = as_edge(e);
      KsPrimFaceEdgeDestroy(f);
      ks_sf_face_edge_curve_destroy(f->curve);
      break;
    }
    default: break;
  }
  KsEntityDelete(e);
}

/* ---- "SfEntity" ---------------------------------------------------------------------------------------------- */

KtStatus entity_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  auto *e = static_cast<KtSfEntity *>(object);
  if (!e) return kBad;
  _data type = ki::data_nat32(static_cast<KtNat32>(ks_sf_type(e)));
  KtStatus s = g_ar.attribute_add(attributes, kAttrType, &type, 0);
  s |= g_ar.start(w, kTagEntity, attributes);
  if (type.value.nat32) s |= g_ar.write(e->klass->tag, w, 0, 0, e);
  return s;
}

// The record is made here, so that the elements inside, and references back to it
// from within, find it.
KtStatus entity_pre_read(KcTagStackElement *e) {
  begin_read();
  const _data *type = g_ar.attribute(e, kAttrType, 1);
  if (!type || type->type != KI_TYPE_NAT32) {
    g_ar.set_data(e, &g_refused);
    return kFail;
  }
  if (type->value.nat32 == 0) {
    g_ar.set_data(e, &g_no_entity);
    return g_ar.give(e, nullptr);
  }
  KtSfEntity *x = make_entity(static_cast<KtInt32>(type->value.nat32));
  if (!x) {
    g_ar.set_data(e, &g_refused);
    return kNoMemory;
  }
  t_ar.entities.push_back(x);
  const KtStatus s = g_ar.give(e, x);
  g_ar.set_data(e, s ? static_cast<void *>(&g_refused) : x);
  return s;
}

KtStatus entity_read(KcTagStackElement *e, KtNat32 status) {
  KtStatus s = KI_FAILED(status) ? status : 0;
  if (g_ar.get_data(e) == &g_refused && !KI_FAILED(s)) s = kFail;
  g_ar.set_data(e, nullptr);
  return end_read(s);
}

void entity_destroy(_KtKSAObject *r) {
  auto *x = static_cast<KtSfEntity *>(r->data);
  r->data = nullptr;
  if (!x || given_back(x)) return;
  // A prim-face others hold only loses the archive's hold on it.
  if (ks_sf_type(x) == KI_SF_PRIM_FACE && reinterpret_cast<KtPrimFace *>(x)->refs > 1) {
    KsPrimFaceDestroy(reinterpret_cast<KtPrimFace *>(x));
    return;
  }
  if (t_ar.depth > 0 && listed(t_ar.entities, x)) {
    t_ar.lost = true;  // the failed read gives it back
    return;
  }
  drop(t_ar.entities, x);
  release_entity(x);
}

/* ---- "SfVertex" ---------------------------------------------------------------------------------------------- */

KtStatus vertex_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  if (!object) return kBad;
  return g_ar.start(w, kTagVertex, attributes);
}

// The first Edge end to take the vertex is counted here; every further one comes
// through the reference generator.
KtStatus vertex_pre_read(KcTagStackElement *e) {
  KtSfVertex *v = KsVertexCreate();
  if (!v) {
    g_ar.set_data(e, &g_refused);
    return kNoMemory;
  }
  v->refs = 1;
  // A vertex not handed on goes with the read it belongs to.
  const KtStatus s = g_ar.give(e, v);
  if (s && t_ar.depth == 0) KsVertexDestroy(v);
  else if (t_ar.depth > 0) t_ar.vertices.push_back(v);
  g_ar.set_data(e, s ? static_cast<void *>(&g_refused) : v);
  return s;
}

// A vertex that could not be handed on fails the read (the reader only skips it).
KtStatus vertex_read(KcTagStackElement *e, KtNat32 status) {
  const bool refused = g_ar.get_data(e) == &g_refused;
  g_ar.set_data(e, nullptr);
  if (KI_FAILED(status)) return status;
  return refused ? kFail : 0;
}

// An Edge end that did not take the vertex gives up its reference.
void vertex_destroy(_KtKSAObject *r) {
  auto *v = static_cast<KtSfVertex *>(r->data);
  r->data = nullptr;
  if (!v || given_back(v)) return;
  if (v->refs <= 1) drop(t_ar.vertices, v);
  ks_sf_vertex_release(v);
}

void *vertex_ref_generator(_KtKSAObject *r) {
  auto *v = r ? static_cast<KtSfVertex *>(r->data) : nullptr;
  if (v) ++v->refs;
  return v;
}

/* ---- "EdgeEntity" -------------------------------------------------------------------------------------------- */

KtStatus edge_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  auto *edge = static_cast<KtSfEdge *>(object);
  if (!edge) return kBad;
  KtStatus s = g_ar.start(w, kTagEdge, attributes);
  s |= write_entity(w, 0, entity_of(edge->first));
  s |= g_ar.write(kTagVertex | kByReference, w, 0, 0, edge->start);
  return s | g_ar.write(kTagVertex | kByReference, w, 0, 0, edge->finish);
}

KtStatus edge_read(KcTagStackElement *e, KtNat32 status) {
  KtStatus s = 0;
  auto *edge = filling<KtSfEdge>(e, status, {KI_SF_EDGE}, &s);
  if (!edge) return s;
  bool companion = false;
  int vertices = 0;
  each_child(e, [&](_KtKSAObject *r) {
    if (KI_FAILED(s) || r->group != 0) return;
    if (of_tag(r, kTagEntity) && !companion) {
      companion = true;
      s |= take(r, edge->first, {KI_SF_FACE_EDGE, KI_SF_PRIM_FACE_EDGE});
    } else if (of_tag(r, kTagVertex)) {
      // Two ends only: a third vertex would drop the count the second took.
      if (vertices == 2) {
        s |= kFail;
        return;
      }
      (vertices++ ? edge->finish : edge->start) = static_cast<KtSfVertex *>(r->data);
      ki::ksa::claim(r);
    }
  });
  return s;
}

/* ---- "FaceEntity" and "PrimFaceEntity" ------------------------------------------------------------------------ */

KtStatus face_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  auto *f = static_cast<KtSfFace *>(object);
  if (!f) return kBad;
  KtStatus s = g_ar.start(w, kTagFace, attributes);
  return s | write_entity(w, 0, entity_of(f->first));
}

// A face's loops are of its own kind: plain faces hold plain loops.
KtStatus face_read(KcTagStackElement *e, KtNat32 status) {
  KtStatus s = 0;
  auto *f = filling<KtSfFace>(e, status, {KI_SF_FACE, KI_SF_PRIM_FACE}, &s);
  if (!f) return s;
  f->reserved = nullptr;
  const KtInt32 loops = ks_sf_type(&f->h) == KI_SF_PRIM_FACE ? KI_SF_PRIM_FACE_LOOP : KI_SF_FACE_LOOP;
  bool taken = false;
  each_child(e, [&](_KtKSAObject *r) {
    if (KI_FAILED(s) || taken || r->group != 0 || !of_tag(r, kTagEntity)) return;
    taken = true;
    s |= take(r, f->first, {loops});
  });
  return s;
}

KtStatus prim_face_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  auto *f = static_cast<KtPrimFace *>(object);
  if (!f) return kBad;
  _data flags = ki::data_nat32(f->flags);
  KtStatus s = g_ar.attribute_add(attributes, kAttrFlags, &flags, 0);
  s |= g_ar.start(w, kTagPrimFace, attributes);
  s |= g_ar.write(kTagFace, w, 0, 0, f);
  return s | g_ar.write(kTagPrim | kByReference, w, 0, 0, f->owner);
}

KtStatus take_enclosing(KcTagStackElement *e) {
  KcTagStackElement *outer = g_ar.prev(e);
  return g_ar.set_data(e, outer ? g_ar.get_data(outer) : nullptr);
}

// The owner is taken when it names a primitive read before; a primitive stored in
// full here would belong to nobody, so the archive keeps (and destroys) it.
KtStatus prim_face_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  KtStatus s = 0;
  void *d = g_ar.get_data(e);
  auto *x = d == &g_no_entity || d == &g_refused ? nullptr : static_cast<KtSfEntity *>(d);
  g_ar.set_data(e, nullptr);
  if (!x) return kNoMemory;
  if (!fits(x, {KI_SF_PRIM_FACE})) return kBad;
  if (!fill_once(x, 1)) return kBad;
  auto *f = reinterpret_cast<KtPrimFace *>(x);
  const _data *flags = g_ar.attribute(e, kAttrFlags, 1);
  if (flags && flags->type == KI_TYPE_NAT32)
    f->flags = static_cast<KtNat16>(flags->value.nat32);
  else
    s = kFail;
  bool taken = false;
  each_child(e, [&](_KtKSAObject *r) {
    if (taken || r->group != 0 || !of_tag(r, kTagPrim)) return;
    taken = true;
    if (!r->data || is_reference(r)) {
      f->owner = static_cast<KtPrim *>(r->data);
      ki::ksa::claim(r);
    }
  });
  return s | ks_sf_prim_face_give_surface(f);
}

/* ---- "FaceEdgeEntity" and "PrimFaceEdgeEntity" ------------------------------------------------------------- */

KtStatus curve_write(KcWriter *w, void *object, KcTagAttributes *attributes);

KtStatus face_edge_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  auto *f = static_cast<KtSfFaceEdge *>(object);
  if (!f) return kBad;
  _data start = ki::data_double(f->start);
  KtStatus s = g_ar.attribute_add(attributes, kAttrStart, &start, 0);
  if (f->link) {
    _data flags = ki::data_nat32(f->link->flags);
    s |= g_ar.attribute_add(attributes, kAttrTopologyFlags, &flags, 0);
  }
  s |= g_ar.start(w, kTagFaceEdge, attributes);
  s |= write_entity(w, kRoleLoop, f->loop);
  s |= write_entity(w, kRoleNext, entity_of(f->next));
  if (f->link) {
    s |= write_entity(w, kRoleCompanion, entity_of(f->link->next));
    s |= write_entity(w, kRoleEdge, entity_of(f->link->edge));
  }
  return s | g_ar.write(kTagCurve | kByReference, w, 0, 0, ks_sf_surf_curve(f->curve));
}

KtStatus face_edge_read(KcTagStackElement *e, KtNat32 status) {
  KtStatus s = 0;
  auto *f = filling<KtSfFaceEdge>(e, status, {KI_SF_FACE_EDGE, KI_SF_PRIM_FACE_EDGE}, &s);
  if (!f) return s;
  const _data *start = g_ar.attribute(e, kAttrStart, 1);
  const bool has_start = start && start->type == KI_TYPE_DOUBLE;
  if (has_start) f->start = start->value.dbl;
  if (const _data *flags = g_ar.attribute(e, kAttrTopologyFlags, 1)) {
    if (flags->type != KI_TYPE_NAT32) return kFail;
    KsFaceEdgeCreateTopology(f);
    if (!f->link) return kNoMemory;
    f->link->flags = flags->value.nat32;
  }
  if (!has_start) return kFail;
  bool seen[4] = {false, false, false, false}, curve = false;
  each_child(e, [&](_KtKSAObject *r) {
    if (KI_FAILED(s)) return;
    if (of_tag(r, kTagCurve) && r->group == 0 && !curve) {
      curve = true;
      f->curve = ks_sf_curve(static_cast<KtSurfCurve *>(r->data));
      ki::ksa::claim(r);
      return;
    }
    if (!of_tag(r, kTagEntity) || r->group > kRoleEdge || seen[r->group]) return;
    seen[r->group] = true;
    switch (r->group) {
      case kRoleLoop: s |= take(r, f->loop, {KI_SF_FACE_LOOP, KI_SF_PRIM_FACE_LOOP}); break;
      case kRoleNext: s |= take(r, f->next, {KI_SF_FACE_EDGE, KI_SF_PRIM_FACE_EDGE}); break;
      case kRoleCompanion:
        if (f->link) s |= take(r, f->link->next, {KI_SF_FACE_EDGE, KI_SF_PRIM_FACE_EDGE});
        break;
      default:
        if (f->link) s |= take(r, f->link->edge, {KI_SF_EDGE});
        break;
    }
  });
  return s;
}

KtStatus prim_face_edge_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  auto *f = static_cast<KtSfFaceEdge *>(object);
  if (!f) return kBad;
  _data finish = ki::data_double(ks_sf_finish(f));
  KtStatus s = g_ar.attribute_add(attributes, kAttrFinish, &finish, 0);
  s |= g_ar.start(w, kTagPrimFaceEdge, attributes);
  return s | g_ar.write(kTagFaceEdge, w, 0, 0, f);
}

KtStatus prim_face_edge_read(KcTagStackElement *e, KtNat32 status) {
  void *d = g_ar.get_data(e);
  g_ar.set_data(e, nullptr);
  if (KI_FAILED(status)) return status;
  auto *x = d == &g_no_entity || d == &g_refused ? nullptr : static_cast<KtSfEntity *>(d);
  if (!x) return kNoMemory;
  if (!fits(x, {KI_SF_PRIM_FACE_EDGE})) return kBad;
  if (!fill_once(x, 1)) return kBad;
  const _data *finish = g_ar.attribute(e, kAttrFinish, 1);
  if (!finish || finish->type != KI_TYPE_DOUBLE) return kFail;
  ks_sf_prim_finish(as_edge(x)) = finish->value.dbl;
  return 0;
}

/* ---- "FaceLoopEntity" and "PrimFaceLoopEntity" ------------------------------------------------------------- */

KtStatus loop_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  auto *l = static_cast<KtSfFaceLoop *>(object);
  if (!l) return kBad;
  KtStatus s = g_ar.start(w, kTagLoop, attributes);
  s |= write_entity(w, 0, l->face);
  s |= write_entity(w, 0, entity_of(l->next));
  s |= write_entity(w, 0, entity_of(l->first));
  return s | write_entity(w, 0, entity_of(l->last));
}

// The face, the next loop, the first and the last face edge, in that order. A
// prim-face stored in full here is held by its loops from now on: the primitives
// that read it back each hold it once more.
KtStatus loop_read(KcTagStackElement *e, KtNat32 status) {
  KtStatus s = 0;
  auto *l = filling<KtSfFaceLoop>(e, status, {KI_SF_FACE_LOOP, KI_SF_PRIM_FACE_LOOP}, &s);
  if (!l) return s;
  int slot = 0;
  each_child(e, [&](_KtKSAObject *r) {
    if (KI_FAILED(s) || slot == 4 || r->group != 0 || !of_tag(r, kTagEntity)) return;
    switch (slot++) {
      case 0: {
        const bool full = r->data && !is_reference(r);
        s |= take(r, l->face, {KI_SF_FACE, KI_SF_PRIM_FACE});
        if (!KI_FAILED(s) && full && ks_sf_type(l->face) == KI_SF_PRIM_FACE)
          reinterpret_cast<KtPrimFace *>(l->face)->refs = 0;
        break;
      }
      case 1: s |= take(r, l->next, {KI_SF_FACE_LOOP, KI_SF_PRIM_FACE_LOOP}); break;
      case 2: s |= take(r, l->first, {KI_SF_FACE_EDGE, KI_SF_PRIM_FACE_EDGE}); break;
      default: s |= take(r, l->last, {KI_SF_FACE_EDGE, KI_SF_PRIM_FACE_EDGE}); break;
    }
  });
  return s;
}

KtStatus prim_loop_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  if (!object) return kBad;
  KtStatus s = g_ar.start(w, kTagPrimLoop, attributes);
  return s | g_ar.write(kTagLoop, w, 0, 0, object);
}

KtStatus prim_loop_read(KcTagStackElement *e, KtNat32 status) {
  g_ar.set_data(e, nullptr);
  return KI_FAILED(status) ? status : 0;
}

/* ---- "SurfCurve" ---------------------------------------------------------------------------------------------- */

KtStatus curve_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  auto *c = static_cast<KtSurfCurve *>(object);
  KtSurfaceCurveClass *k = c ? c->klass : nullptr;
  if (!k || k->tag == -1 || !k->name[0]) return kBad;
  char name[KI_SURF_CLASS_NAME_SIZE + 1] = {};
  std::memcpy(name, k->name, KI_SURF_CLASS_NAME_SIZE);
  _data text = ki::data_string(name), start = ki::data_double(c->t0), finish = ki::data_double(c->t1);
  _data flags = ki::data_nat32(c->flags);
  KtStatus s = g_ar.attribute_add(attributes, kAttrName, &text, 0);
  s |= g_ar.attribute_add(attributes, kAttrCurveStart, &start, 0);
  s |= g_ar.attribute_add(attributes, kAttrCurveFinish, &finish, 0);
  s |= g_ar.attribute_add(attributes, kAttrCurveFlags, &flags, 0);
  if (c->count) {
    _data discs = ki::data_array(KI_TYPE_DOUBLE_ARRAY, c->count, c->discs);
    s |= g_ar.attribute_add(attributes, kAttrDiscs, &discs, 0);
  }
  s |= g_ar.start(w, kTagCurve, attributes);
  return s | g_ar.write(static_cast<KtNat32>(k->tag), w, 0, 0, c->data);
}

// A curve that cannot be read whole is not handed on: it goes here with its data.
KtStatus curve_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  const _data *name = g_ar.attribute(e, kAttrName, 1);
  if (!name || name->type != KI_TYPE_STRING || !name->value.string || !name->value.string[0]) return kFail;
  KtSurfaceCurveClass *k = KsEvalSurfCurveLookup(name->value.string);
  if (!k) return kFail;
  const _data *discs = g_ar.attribute(e, kAttrDiscs, 1);
  KtNat32 count = 0;
  const KtDouble *values = nullptr;
  if (discs) {
    if (discs->type != KI_TYPE_DOUBLE_ARRAY || discs->value.array.count > kMaxDiscs ||
        (discs->value.array.count && !discs->value.array.elements))
      return kFail;
    count = discs->value.array.count;
    values = static_cast<const KtDouble *>(discs->value.array.elements);
  }
  KtSurfCurve *c = KsSurfCurveCreate(k, nullptr, nullptr, 0, 0, 0, 0, count, values);
  if (!c) return kNoMemory;
  KtStatus s = 0;
  auto number = [&](KtNat32 id, KtType type) -> const _data * {
    const _data *d = g_ar.attribute(e, id, 1);
    if (d && d->type == type) return d;
    s |= kFail;
    return nullptr;
  };
  if (const _data *d = number(kAttrCurveStart, KI_TYPE_DOUBLE)) c->t0 = d->value.dbl;
  if (const _data *d = number(kAttrCurveFinish, KI_TYPE_DOUBLE)) c->t1 = d->value.dbl;
  if (const _data *d = number(kAttrCurveFlags, KI_TYPE_NAT32)) c->flags = static_cast<KtNat8>(d->value.nat32);
  bool taken = false;
  each_child(e, [&](_KtKSAObject *r) {
    if (taken || !r->data || k->tag == -1 || !of_tag(r, static_cast<KtNat32>(k->tag))) return;
    taken = true;
    c->data = r->data;
    ki::ksa::claim(r);
  });
  if (KI_FAILED(s)) {
    KsSurfCurveDestroy(c);
    return s;
  }
  // A curve not handed on goes with the read it belongs to.
  s = g_ar.give(e, c);
  if (s && t_ar.depth == 0) KsSurfCurveDestroy(c);
  else if (t_ar.depth > 0) t_ar.curves.push_back(c);
  return s;
}

void curve_destroy(_KtKSAObject *r) {
  auto *c = static_cast<KtSurfCurve *>(r->data);
  r->data = nullptr;
  if (!c || given_back(c)) return;
  if (t_ar.depth > 0 && listed(t_ar.curves, c)) {
    t_ar.lost = true;
    return;
  }
  drop(t_ar.curves, c);
  KsSurfCurveDestroy(c);
}

using ki::ksa::AttributeRow;
using ki::ksa::ElementRow;

KtStatus declare_row(const ElementRow &row) {
  const ki::ksa::Declarers d{g_ar.declare, g_ar.known, g_ar.declare_attribute};
  return ki::ksa::declare_element(d, row, kFail, kFail);
}

}  // namespace

/* ---- declarations -------------------------------------------------------------------------------------------- */

KtStatus ks_sf_init_edge_lwa_interp(void) {
  return declare_row({kTagEdge, "EdgeEntity", kVersion, nullptr, edge_read, edge_write, nullptr, nullptr, nullptr, 0});
}

// "SfEntity" wraps every record and is referenceable.
KtStatus ks_sf_init_entity_lwa_interp(void) {
  if (!g_ar.complete()) return kFail;
  if (g_ar.known(kTagEntity)) return 0;
  KcTagIntBase *e = g_ar.declare(kTagEntity | KI_KSA_REFERENCEABLE, "SfEntity", kVersion, entity_pre_read,
                                 entity_read, entity_write, entity_destroy, nullptr, nullptr, nullptr);
  if (!e) return kFail;
  const KtStatus s = g_ar.declare_attribute(e, kAttrType, "type", KI_TYPE_NAT32, 0, nullptr);
  return s | g_ar.map(kTagEntity, kEntityObject);
}

KtStatus ks_sf_init_face_lwa_interp(void) {
  static constexpr AttributeRow kPrimFaceAttributes[] = {{kAttrFlags, "flags", KI_TYPE_NAT32, false}};
  if (KI_FAILED(declare_row({kTagFace, "FaceEntity", kVersion, nullptr, face_read, face_write, nullptr, nullptr,
                             nullptr, 0})))
    return kFail;
  return declare_row({kTagPrimFace, "PrimFaceEntity", kVersion, take_enclosing, prim_face_read, prim_face_write,
                      nullptr, nullptr, kPrimFaceAttributes, 1});
}

KtStatus ks_sf_init_fedge_lwa_interp(void) {
  static constexpr AttributeRow kFaceEdgeAttributes[] = {{kAttrStart, "start_param", KI_TYPE_DOUBLE, false},
                                                         {kAttrTopologyFlags, "topology_flags", KI_TYPE_NAT32, false}};
  static constexpr AttributeRow kPrimFaceEdgeAttributes[] = {{kAttrFinish, "finish_param", KI_TYPE_DOUBLE, false}};
  const KtStatus s = declare_row({kTagFaceEdge, "FaceEdgeEntity", kVersion, nullptr, face_edge_read,
                                  face_edge_write, nullptr, nullptr, kFaceEdgeAttributes, 2});
  if (KI_FAILED(s)) return kFail;
  return s | declare_row({kTagPrimFaceEdge, "PrimFaceEdgeEntity", kVersion, take_enclosing, prim_face_edge_read,
                          prim_face_edge_write, nullptr, nullptr, kPrimFaceEdgeAttributes, 1});
}

KtStatus ks_sf_init_floop_lwa_interp(void) {
  const KtStatus s =
      declare_row({kTagLoop, "FaceLoopEntity", kVersion, nullptr, loop_read, loop_write, nullptr, nullptr, nullptr, 0}) |
      declare_row({kTagPrimLoop, "PrimFaceLoopEntity", kVersion, take_enclosing, prim_loop_read, prim_loop_write,
                   nullptr, nullptr, nullptr, 0});
  return KI_FAILED(s) ? kFail : 0;
}

KtStatus ks_sf_init_scurv_ksa_interp(void) {
  static constexpr AttributeRow kCurveAttributes[] = {{kAttrName, "name", KI_TYPE_STRING, false},
                                                      {kAttrCurveStart, "start", KI_TYPE_DOUBLE, false},
                                                      {kAttrCurveFinish, "finish", KI_TYPE_DOUBLE, false},
                                                      {kAttrCurveFlags, "flags", KI_TYPE_NAT32, false},
                                                      {kAttrDiscs, "disc", KI_TYPE_DOUBLE_ARRAY, false}};
  return declare_row({kTagCurve | KI_KSA_REFERENCEABLE, "SurfCurve", kVersion, nullptr, curve_read, curve_write,
                      curve_destroy, nullptr, kCurveAttributes, 5});
}

// "SfVertex" is referenceable and counts the references it hands out.
KtStatus ks_sf_init_vert_lwa_interp(void) {
  if (!g_ar.complete()) return kFail;
  if (g_ar.known(kTagVertex)) return 0;
  if (!g_ar.declare(kTagVertex | KI_KSA_REFERENCEABLE, "SfVertex", kVersion, vertex_pre_read, vertex_read,
                    vertex_write, vertex_destroy, vertex_ref_generator, nullptr, nullptr))
    return kFail;
  return g_ar.map(kTagVertex, kVertexObject);
}

/* ---- module-internal ----------------------------------------------------------------------------------------- */

// The archive functions are kept while the archive module runs and forgotten when it
// does not.
void ks_sf_topology_archive_hooks(void) {
  if (KiModuleIsInitialised(kArchiveModule, 0) != 0) {
    g_ar = Archive{};
    return;
  }
  if (!g_ar.complete()) fetch_archive(g_ar);
}

bool ks_sf_topology_archive_ready(void) { return g_ar.complete(); }

namespace {
KtPrimFace **face_slot(KtPrim *p) {
  if (!p || !p->properties) return nullptr;
  const KtInt32 at = KiContentsFindOffset(p->contents, KI_SURF_PROPERTY_FACE_LOOP);
  return at < 0 ? nullptr : reinterpret_cast<KtPrimFace **>(static_cast<char *>(p->properties) + at);
}
}  // namespace

KtStatus ks_sf_face_loop_ksa_write(KtPrim *prim, void *writer) {
  if (!prim || !g_ar.write) return kBad;
  KtPrimFace **f = face_slot(prim);
  return g_ar.write(kTagEntity | kByReference, static_cast<KcWriter *>(writer), 0, 0, f ? *f : nullptr);
}

// Every primitive that reads the face back holds it once; the archive's own hold
// goes when it gives up the element.
KtStatus ks_sf_face_loop_ksa_read(KtPrim *prim, void *object) {
  KtPrimFace **f = face_slot(prim);
  if (!f) return kBad;
  if (object && !ks_sf_is_prim_face(object)) return kBad;
  auto *face = static_cast<KtPrimFace *>(object);
  if (*f == face) return 0;
  if (*f) ks_sf_prim_face_release(*f, prim);
  *f = face;
  return ks_sf_prim_face_hold(face, prim);
}

void KsPrimFaceEdgeDestroy(KtSfFaceEdge *f) {
  KtSfFaceEdge *piece = f ? ks_sf_first_piece(f) : nullptr;
  for (KtCurve *before = nullptr; piece; piece = piece->next) {
    KtCurve *c = piece->curve;
    if (c && c != f->curve && c != before) ks_sf_face_edge_curve_destroy(c);
    before = c;
  }
}

void KsSetSurfCurveJournalFile(void *) {}
