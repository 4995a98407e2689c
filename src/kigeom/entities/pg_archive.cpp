// The archive form of primitives: the element "Prim" (its flags word and the codes
// of the properties it holds) with "PrimProps" (the primitive's own properties,
// one child each, in index order), "PrimVerts", "PrimPolys" and "PrimEdges" (the
// vertices, polygons and edges in ring order, "Vert", "Poly" and "Edge" each, then
// the arrays of the values written once for all members), "Vref" (a polygon's
// corners: one node at a time, so that edges can name single nodes, or as a list
// of vertices), "EdgePolys" and "EdgeEdges" (an edge's two polygons and its two
// neighbours), "ProcClass" (the procedural class by name) and "NoProp" (the empty
// place of the procedural data), declared once the archive module offers its
// functions. Under the write mode a primitive is also, or only, written as an
// embedded object stream (a reference element), or through a proxy that reads it
// when it is first expanded.
//
// Reading trusts nothing: a code list naming a kind outside primitive, polygon,
// edge and vertex, an index of 128 or more or an undeclared property, flags
// without a code list, more children than codes, a missing count, an array of the
// wrong type or length, a corner, pair, node or link naming an entity the
// primitive did not read (or one another entity owns), or an entity read and left
// out of its list fail the read with 2, and a failed read destroys what it made.

#include <algorithm>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kigeom.h"
#include "kiksaio.h"
#include "kiobject.h"
#include "pg_internal.h"

namespace {

constexpr KtNat32 kTagPrim = 0x20001u, kTagPrimProps = 0x20003u, kTagProcClass = 0x2000Du, kTagNoProp = 0x2000Eu;
constexpr KtNat32 kTagVert = 0x20004u, kTagPoly = 0x20006u, kTagVref = 0x20007u, kTagPrimRef = 0x20002u;
constexpr KtNat32 kTagPrimVerts = 0x20008u, kTagPrimPolys = 0x2000Au, kTagPrimEdges = 0x20009u;
constexpr KtNat32 kTagEdge = 0x20005u, kTagEdgePolys = 0x2000Bu, kTagEdgeEdges = 0x2000Cu;
constexpr KtNat32 kTagEmbedded = 0x22u;     // the archive's element of an embedded object stream
constexpr KtNat8 kReferenceGroup = 254;     // the system value of a primitive's reference element
constexpr KtNat32 kTagNat32Array = 0x73u, kTagFloatArray = 0x75u;
constexpr KtNat32 kObjectPrimRef = 0x20002u;
constexpr KtNat32 kObjectPrim = 0x20001u, kObjectPoly = 0x20003u, kObjectVert = 0x20004u, kObjectVref = 0x20006u;
constexpr KtNat32 kObjectEdge = 0x20005u;
constexpr KtNat32 kArchiveVersion = 0x07040000u;
enum : KtNat32 { kAttrFlags = 1, kAttrProps = 2 };
enum : KtNat32 { kAttrName = 1 };
enum : KtNat32 { kAttrCount = 1, kAttrCoverts = 2 };
// Write mode bits: a reference element (the primitive as an embedded object
// stream), the element in full, through a proxy.
constexpr KtNat32 kWriteReference = 0x1u, kWriteFull = 0x2u, kWriteProxy = 0x4u;
constexpr KtNat32 kDiagProxyWritten = 1385, kDiagProxyDropped = 1386;
constexpr KtStatus kInfo = 0x08000000u;
// The deepest chain of elements the writer lets a primitive's corners and edges
// nest (a node holds its successor, an edge a neighbour written for the first
// time): well inside the depth an archive reader accepts.
constexpr size_t kMaxNesting = 256;
constexpr KtNat32 kMaxCodes = 512;          // four kinds of 128 properties
constexpr KtNat32 kTopLevelTypes = 8;       // types whose outermost primitive numbers its entities afresh
constexpr KtNat32 kErrorBit = 0x2u;         // a read status with this bit carries a failure
constexpr KtStatus kNoMemory = 0x20000006u;
constexpr KtNat32 kConsumed = 0xFFFFFFFFu;
constexpr KtInt32 kSet = 1;

// The proxies' services are declared apart from the archive's header; they must
// be the archive's functions' own types.
#define KI_SAME_TYPE(field, function) \
  static_assert(std::is_same_v<decltype(PgArchiveServices::field), decltype(&function)>, #function)
KI_SAME_TYPE(interpreter_write, KsKSAInterpreterWrite);
KI_SAME_TYPE(read_stack_set_flag, KsKSAReadStackSetFlag);
KI_SAME_TYPE(read_stack_get_data_source, KsKSAReadStackGetDataSource);
KI_SAME_TYPE(data_source_is_txt, KsKSADataSourceIsTxt);
KI_SAME_TYPE(data_source_get_caps, KsKSADataSourceGetCaps);
KI_SAME_TYPE(data_source_inc_ref, KsKSADataSourceIncRef);
KI_SAME_TYPE(data_source_get_current_address, KsKSADataSourceGetCurrentAddress);
KI_SAME_TYPE(destroy_data_source, KsKSADestroyDataSource);
KI_SAME_TYPE(address_destroy, KsKSAAddressDestroy);
KI_SAME_TYPE(read_address, KsKSAReadAddress);
KI_SAME_TYPE(object_destroy, KiKSAObjectDestroy);
#undef KI_SAME_TYPE

// The archive functions this file calls, fetched while the archive module runs.
struct Archive {
  decltype(&KsKSAInterpreterDeclare) declare = nullptr;
  decltype(&KsKSAInterpreterDeclareAttribute) declare_attribute = nullptr;
  decltype(&KsKSAInterpreterGet) known = nullptr;
  decltype(&KsKSAMapTAG2LOB) map = nullptr;
  decltype(&KsKSAAttributeAdd) attribute_add = nullptr;
  decltype(&KsKSAWriteStartElement) start = nullptr;
  decltype(&KsKSAWriteEndElement) end = nullptr;
  decltype(&KsKSAInterpreterWrite) write = nullptr;
  decltype(&KsKSAReadStackGetAttribute) attribute = nullptr;
  decltype(&KsKSAReadStackReturn) give = nullptr;
  decltype(&KsKSAReadStackGetData) get_data = nullptr;
  decltype(&KsKSAReadStackSetData) set_data = nullptr;
  decltype(&KsKSAReadStackGetPrev) prev = nullptr;
  decltype(&KsKSAReadStackGetSubElements) children = nullptr;
  decltype(&KsKSADestroyUnknownData) destroy_unknown = nullptr;
  decltype(&KiKSAObjectDestroy) object_destroy = nullptr;
  // Where an archive's numbered entities are numbered (optional: without them a
  // mesh keeps the numbering of the one before).
  decltype(&KsKSAElementHandlerGetDataSource) writer_source = nullptr;
  decltype(&KsKSAReadStackGetDataSource) stack_source = nullptr;
  bool complete() const {
    return declare && declare_attribute && map && attribute_add && start && end && write && attribute && give &&
           get_data && set_data && prev && children && destroy_unknown && object_destroy;
  }
};
Archive g_archive;

template <typename F> void fetch(F &slot, KtNat32 id) { slot = reinterpret_cast<F>(KiCallBackGet(id)); }

void fetch_archive(Archive &a) {
  fetch(a.declare, 0x96042Eu);
  fetch(a.declare_attribute, 0x960430u);
  fetch(a.known, KI_CB_KSA_INTERPRETER_GET);
  fetch(a.map, 0x960447u);
  fetch(a.attribute_add, 0x960420u);
  fetch(a.start, 0x960422u);
  fetch(a.end, 0x960423u);
  fetch(a.write, 0x960436u);
  fetch(a.attribute, 0x960428u);
  fetch(a.give, 0x960429u);
  fetch(a.get_data, 0x960424u);
  fetch(a.set_data, 0x960425u);
  fetch(a.prev, 0x960426u);
  fetch(a.children, 0x96042Bu);
  fetch(a.destroy_unknown, 0x96041Eu);
  fetch(a.object_destroy, KI_CB_KSA_OBJECT_DESTROY);
  fetch(a.writer_source, KI_CB_KSA_HANDLER_GET_DATA_SOURCE);
  fetch(a.stack_source, pg::kCbArchiveReadStackGetDataSource);
}

// The outermost mesh of an archive numbers its polygons, edges and vertices afresh
// in the archive's data source, written and read alike.
void renumber_entities(KcDataSource *source) {
  PgResetTableFunc reset = g_pg ? g_pg->services.reset_pointer_table : nullptr;
  if (!source || !reset) return;
  for (KtNat32 type : {kObjectPoly, kObjectEdge, kObjectVert}) reset(source, type, 0);
}

// A writer is the element handler of the events it writes (its first base).
KcDataSource *writer_source(KcWriter *w, KtPrim *p) {
  return g_archive.writer_source ? g_archive.writer_source(reinterpret_cast<KcElementHandler *>(w), p) : nullptr;
}

// The outermost primitive of type 8 or below being written on this thread, if any.
thread_local KtPrim *t_write_top = nullptr;

constexpr KtNat32 idx(KtNat32 code) { return KI_PROPERTY_INDEX(code); }
bool holds(const KtContents *c, KtNat32 kind_index, KtNat32 index) {
  return c && pg_mask_test(c->layout[kind_index]->mask, index);
}
bool is_list(KtNat32 index) {
  return index == idx(KI_PRIM_PROPERTY_VERTS) || index == idx(KI_PRIM_PROPERTY_POLYS) ||
         index == idx(KI_PRIM_PROPERTY_EDGES);
}

// The results of an element's children, in the order they came.
template <typename F> void each_child(KcTagStackElement *e, F &&f) {
  KtGenericReference ring = g_archive.children ? g_archive.children(e) : nullptr;
  if (!ring) return;
  for (KtGenericReference n = ring->next;; n = n->next) {
    if (auto *r = static_cast<_KtKSAObject *>(n->datum)) f(r);
    if (n == ring) return;
  }
}
bool unconsumed(const _KtKSAObject *r) { return r->id != kConsumed; }

KtContents *write_target(KtPrim *p) {
  KtContents *c = g_pg ? g_pg->control.write_contents.load(std::memory_order_relaxed) : nullptr;
  return c ? c : p->contents;
}

KtPrimFlag written_flags(const KtPrim *p, const KtContents *target) {
  KtPrimFlag f = p->flags;
  auto both = [&](KtNat32 code) { return holds(p->contents, pg::kPrim, idx(code)) && holds(target, pg::kPrim, idx(code)); };
  if (!both(KI_PRIM_PROPERTY_RETAINED)) f &= ~KtPrimFlag{KI_PRIM_FLAG_RETAINED};
  if (!both(KI_PRIM_PROPERTY_EDGES)) f &= ~KtPrimFlag{KI_PRIM_FLAG_EDGES};
  return f;
}

// The codes held by both the primitive and the target, kind by kind and index by index.
std::vector<KtNat32> held_codes(const KtPrim *p, const KtContents *target) {
  std::vector<KtNat32> codes;
  for (KtNat32 k = 0; k < pg::kKinds; ++k)
    for (KtNat32 i = 0; i < pg::kProps && codes.size() < kMaxCodes; ++i)
      if (holds(p->contents, k, i) && holds(target, k, i)) codes.push_back(i | ((k + 1) << 8));
  return codes;
}

// What a "Prim" element carries while it is read: the primitive it defines and the
// codes it listed (the children of "PrimProps" are matched against them).
struct PrimRead {
  KtPrim *prim = nullptr;
  std::vector<KtNat32> codes;
  size_t position = 0;
  bool definition = false;
  bool reset_bounds = false;
  bool current = false;                 // the primitive being read on this thread
  bool top = false;                     // the outermost of type 8 or below: it numbered its entities
  PrimRead *outer = nullptr;            // the one being read around it
  std::unordered_set<void *> made[pg::kKinds];    // polygons and vertices made and in no ring yet
  std::unordered_set<void *> linked[pg::kKinds];  // those its rings took
  std::unordered_set<void *> rings;     // the corner rings its elements made, not yet taken by a polygon
  std::unordered_set<void *> nodes;     // corner nodes read one at a time, owned by nobody yet
  std::unordered_map<void *, void *> corners;  // the nodes of the rings its polygons took, and the polygon
  bool edges_read = false;              // a "PrimEdges" came
  std::vector<KtPrim *> taken;          // primitives read inside it that it took (a failed read gives them back)
};
// The primitive being read and the one being written on this thread; nested
// primitives keep the outer ones and give them back when they end.
thread_local PrimRead *t_read = nullptr;
struct PrimWrite {
  KtPrim *prim = nullptr;
  const KtContents *target = nullptr;
  bool nodes = false;   // corners one node at a time
};
thread_local PrimWrite t_write;
// Every primitive being written on this thread, outermost first: a link back to
// one of them is not written again inside itself.
thread_local std::vector<KtPrim *> t_writing;
bool being_written(const KtPrim *p) { return std::find(t_writing.begin(), t_writing.end(), p) != t_writing.end(); }

// The primitives of the read so far that a primitive has taken: links by reference
// may name only these, or the primitives being read around them (anything else the
// archive may still destroy).
thread_local std::unordered_set<KtPrim *> t_kept;
bool may_link(const PrimRead *r, KtPrim *q) {
  for (; r; r = r->outer)
    if (r->prim == q) return true;
  return t_kept.count(q) != 0;
}

// The primitives a list read from the archive owns (the first time each came);
// whoever takes the list takes them.
thread_local std::vector<std::pair<_pref *, std::vector<KtPrim *>>> t_owned_lists;
const std::vector<KtPrim *> *owned_by(const _pref *list) {
  for (const auto &[l, owned] : t_owned_lists)
    if (l == list) return &owned;
  return nullptr;
}
bool is_list_link(KtNat32 code) {
  return code == KI_PRIM_PROPERTY_PREFS || code == KI_PRIM_PROPERTY_RETAINED || code == KI_PRIM_PROPERTY_ANCESTORS;
}
std::vector<KtPrim *> take_owned(_pref *list) {
  for (auto it = t_owned_lists.begin(); it != t_owned_lists.end(); ++it)
    if (it->first == list) {
      std::vector<KtPrim *> owned = std::move(it->second);
      t_owned_lists.erase(it);
      return owned;
    }
  return {};
}

PrimRead *defining() { return t_read && t_read->definition ? t_read : nullptr; }
bool made_here(const PrimRead *r, KtNat32 kind_index, void *entity) {
  return r && entity && r->made[kind_index].count(entity);
}
bool is_reference(const _KtKSAObject *c) { return (c->flags & KI_KSA_RECORD_SHARED) == KI_KSA_RECORD_SHARED; }
bool of_tag(const _KtKSAObject *c, KtNat32 tag) { return (c->id & KI_KSA_ID_MASK) == tag; }
// A child's object taken over: the archive neither destroys it nor keeps it as unknown.
void consume(_KtKSAObject *c) {
  c->id = kConsumed;
  c->data = nullptr;
}
// A child whose contents were copied out: its object goes now, as the archive would
// have destroyed it at the element's end.
void use_up(_KtKSAObject *c) {
  g_archive.object_destroy(c);
  consume(c);
}

/* ---- "Prim" ------------------------------------------------------------------------------------------------ */

KtStatus write_prim_props(KcWriter *w, KtPrim *p, const KtContents *target, KcTagAttributes *attributes) {
  KtStatus st = g_archive.start(w, kTagPrimProps, attributes);
  if (KI_FAILED(st)) return st;
  for (KtNat32 i = 0; i < pg::kProps && !KI_FAILED(st); ++i) {
    if (is_list(i) || !holds(p->contents, pg::kPrim, i) || !holds(target, pg::kPrim, i) ||
        !ks_pg_has_archive_form(pg::kPrim, i))
      continue;
    st |= ks_pg_evaluate_property_ksa_write(pg::kPrim, i, p, p->properties, w);
  }
  return st | g_archive.end(w, kTagPrimProps);
}

std::vector<void *> ring_of(KtPrim *p, KtNat32 kind_index);

// Whether every corner ring is short enough to be written one node at a time (each
// node's element holds its successor's).
bool corners_nest(KtPrim *p) {
  const KtEntityContents *l = p->contents->layout[pg::kPoly];
  bool fit = true;
  for (KtNat32 code : {KI_POLY_PROPERTY_VREFS, KI_POLY_PROPERTY_VREFSCLIP}) {
    if (l->slot[idx(code)].offset < 0) continue;
    pg_each_in_ring(p, pg::kPoly, pg_list_head(p, pg::kPoly), [&](void *f) {
      auto *first = static_cast<KtGenericReference>(pg_ptr_at(l, f, idx(code)));
      size_t n = 0;
      for (KtGenericReference c = first; c && fit; c = c->next == first ? nullptr : c->next) fit = ++n <= kMaxNesting;
    });
  }
  return fit;
}

// Whether the edges' elements nest within the limit: the writer meets the edges in
// ring order and writes each neighbour not yet written inside the edge naming it,
// depth first; this follows the same walk.
bool edges_nest(KtPrim *p) {
  const KtEntityContents *l = p->contents->layout[pg::kEdge];
  if (l->slot[idx(KI_EDGE_PROPERTY_EDGES)].offset < 0) return true;
  std::unordered_set<void *> written;
  std::vector<std::pair<void *, int>> open;  // an edge being written and the next of its neighbours to visit
  for (void *e : ring_of(p, pg::kEdge)) {
    if (!written.insert(e).second) continue;
    open.emplace_back(e, 0);
    while (!open.empty()) {
      if (open.size() > kMaxNesting) return false;
      const size_t top = open.size() - 1;
      if (open[top].second == 2) {
        open.pop_back();
        continue;
      }
      auto *pair = static_cast<void *const *>(pg_at(l, open[top].first, idx(KI_EDGE_PROPERTY_EDGES)));
      void *n = pair[open[top].second++];
      if (n && written.insert(n).second) open.emplace_back(n, 0);
    }
  }
  return true;
}

// The element in full (flags, codes, the properties and the lists) and, under
// write mode 0x1, the primitive as an embedded object stream; with 0x1 alone the
// element holds only that.
KtStatus write_element(KcWriter *w, KtPrim *p, KtNat32 mode, KcTagAttributes *attributes) {
  const bool full = mode & kWriteFull, reference = mode & kWriteReference;
  if (!full && !reference) return KI_STATUS_FAIL;  // nothing asked for
  const KtContents *target = write_target(p);
  std::vector<KtNat32> codes;
  KtStatus st = 0;
  auto both = [&](KtNat32 code) { return holds(p->contents, pg::kPrim, idx(code)) && holds(target, pg::kPrim, idx(code)); };
  bool nodes = false, edges = false;
  if (full) {
    // Corners one node at a time when the edges can name them (as the edges'
    // contents ask); rings too long for that go as lists, and the edges, which
    // could name none of their nodes, are built again when the archive is read.
    nodes = holds(p->contents, pg::kEdge, idx(KI_EDGE_PROPERTY_VREFS)) && holds(target, pg::kEdge, idx(KI_EDGE_PROPERTY_VREFS)) &&
            corners_nest(p);
    edges = both(KI_PRIM_PROPERTY_EDGES) && (nodes || !pg_list_head(p, pg::kEdge)) && edges_nest(p);
    _data flags = ki::data_bits(written_flags(p, target));
    codes = held_codes(p, target);
    _data props = ki::data_none();
    props.type = KI_TYPE_NAT32_ARRAY;
    props.value.array.count = static_cast<KtNat32>(codes.size());
    props.value.array.elements = codes.data();
    st |= g_archive.attribute_add(attributes, kAttrFlags, &flags, 0);
    st |= g_archive.attribute_add(attributes, kAttrProps, &props, 0);
    if (KI_FAILED(st)) return st;
  }
  st |= g_archive.start(w, kTagPrim, attributes);
  if (KI_FAILED(st)) return st;
  if (full) {
    const PrimWrite outer = t_write;
    KtPrim *const outer_top = t_write_top;
    if (!t_write_top && pg_type(p) <= kTopLevelTypes) {
      t_write_top = p;
      renumber_entities(writer_source(w, p));
    }
    t_write = PrimWrite{p, target, nodes};
    t_writing.push_back(p);
    // Each child is written through its own element, which the writer closes.
    st |= g_archive.write(kTagPrimProps, w, 0, 0, p);
    if (!KI_FAILED(st) && both(KI_PRIM_PROPERTY_VERTS)) st |= g_archive.write(kTagPrimVerts, w, 0, 0, p);
    if (!KI_FAILED(st) && both(KI_PRIM_PROPERTY_POLYS)) st |= g_archive.write(kTagPrimPolys, w, 0, 0, p);
    if (!KI_FAILED(st) && edges) st |= g_archive.write(kTagPrimEdges, w, 0, 0, p);
    t_write = outer;
    t_write_top = outer_top;
    t_writing.pop_back();
  }
  if (reference && !KI_FAILED(st)) {
    // Always a stream of its own: a reference to an earlier one could name the
    // element around it.
    _lob_struct record{};
    record.type = KI_DATA_OBJECT_REFERENCE | kObjectPrim;
    record.by_reference = 1;
    record.value.ptr = p;
    st |= g_archive.write(kTagEmbedded, w, kReferenceGroup, 0, &record);
  }
  return st | g_archive.end(w, kTagPrim);
}

// The primitives a proxy being written stands for (they are not wrapped again).
thread_local std::vector<KtPrim *> t_stood_for;
bool stood_for(const KtPrim *p) { return std::find(t_stood_for.begin(), t_stood_for.end(), p) != t_stood_for.end(); }

// Write mode 0x4: a proxy is written as it is, a plain primitive through a proxy
// made for the write, which reads it when it is first expanded after reading. The
// proxy's first expansion would hand its tags on to the primitive: the temporary
// proxy is made without that, so writing changes nothing of what is written.
KtStatus write_through_proxy(KcWriter *w, KtPrim *p, KtNat32 mode, KcTagAttributes *attributes) {
  const size_t depth = t_stood_for.size();
  KtStatus st = 0;
  if (ks_pg_primitive_is_proxy(p)) {
    _pref *ring = ks_pg_primitive_proxy_get_primitive(p);
    for (_pref *n = ring; n; n = n->next == ring ? nullptr : n->next) t_stood_for.push_back(static_cast<KtPrim *>(n->datum));
    st = write_element(w, p, mode, attributes);
    t_stood_for.resize(depth);
    KiPrimitiveReferenceDestroy(ring, 0);
    return st;
  }
  KtPrim *proxy = ks_pg_primitive_create_proxy(p);
  if (!proxy) return kNoMemory;
  void *data = nullptr;
  ks_pg_procedural_class(proxy, &data);
  if (auto *record = static_cast<PgProxyRecord *>(data)) record->refresh = 0;
  ki::diagnostic(kInfo, kDiagProxyWritten, KI_MODULE_GEOMETRY, static_cast<const void *>(p), static_cast<const void *>(proxy));
  t_stood_for.push_back(p);
  st = write_element(w, proxy, mode, attributes);
  t_stood_for.resize(depth);
  KiPrimitiveReferenceDestroy(ks_pg_primitive_proxy_detach_primitive(proxy), 0);
  KiPrimitiveDestroy(proxy);
  ki::diagnostic(kInfo, kDiagProxyDropped, KI_MODULE_GEOMETRY, static_cast<const void *>(proxy));
  return st;
}

KtStatus prim_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  auto *p = static_cast<KtPrim *>(object);
  if (!p || !p->contents) return KI_STATUS_BAD_ARG;
  if (!g_archive.complete()) return KI_STATUS_FAIL;
  const KtNat32 mode = g_pg->control.pref_write_mode.load(std::memory_order_relaxed);
  if ((mode & kWriteProxy) && t_writing.empty() && !stood_for(p)) return write_through_proxy(w, p, mode, attributes);
  return write_element(w, p, mode, attributes);
}

// The four masks of a code list, over the mandatory properties; false when a code
// names no kind, an index past the table or a property nobody declared.
bool masks_of_codes(const std::vector<KtNat32> &codes, PgMask masks[pg::kKinds]) {
  ks_pg_default_property_masks(masks);
  for (KtNat32 code : codes) {
    const KtNat32 kind = code >> 8, index = idx(code);
    if (kind < 1 || kind > pg::kKinds || index >= pg::kProps) return false;
    if (!ks_pg_def(kind - 1, index).in_use) return false;
    pg_mask_set(masks[kind - 1], index);
  }
  return true;
}

// The header made into a primitive of the listed contents, or the status that refused it.
KtStatus define_prim(KtPrim *p, KtPrimFlag flags, PrimRead &r) {
  PgMask masks[pg::kKinds];
  if (!masks_of_codes(r.codes, masks)) return KI_STATUS_FAIL;
  KtContents *read = ks_pg_contents_from_masks(masks);
  KtContents *united = read ? KiContentsUnionContents(read, KiPrimTypeGetDefaultContents(flags & KI_PRIM_TYPE_MASK), 15) : nullptr;
  if (!united) return KI_STATUS_FAIL;
  p->contents = united;
  p->flags = flags;
  p->retained_users = 0;
  p->unknown_data = nullptr;
  p->properties = ks_pg_allocate_block(united->layout[pg::kPrim]);
  if (!p->properties) {
    p->contents = nullptr;
    return kNoMemory;
  }
  ks_pg_create_properties(p, pg::kPrim, united->layout[pg::kPrim], p->properties);
  r.reset_bounds = holds(united, pg::kPrim, idx(KI_PRIM_PROPERTY_BOUNDS)) && !holds(read, pg::kPrim, idx(KI_PRIM_PROPERTY_BOUNDS));
  return 0;
}

void release_header(KtPrim *p) {
  if (p && g_pg && g_pg->prim_headers) KiFreeListDeallocate(g_pg->prim_headers, p);
}

KtStatus prim_pre_read(KcTagStackElement *e) {
  if (!g_archive.complete() || !g_pg) return KI_STATUS_FAIL;
  auto *r = new (std::nothrow) PrimRead;
  if (!r) return kNoMemory;
  if (KtStatus st = g_archive.set_data(e, r)) {
    delete r;
    return st;
  }
  const _data *flags = g_archive.attribute(e, kAttrFlags, 1);
  const _data *props = g_archive.attribute(e, kAttrProps, 1);
  if (!props) return flags ? KI_STATUS_FAIL : 0;  // a reference element
  if (props->type != KI_TYPE_NAT32_ARRAY || props->value.array.count > kMaxCodes) return KI_STATUS_FAIL;
  const auto *codes = static_cast<const KtNat32 *>(props->value.array.elements);
  if (props->value.array.count && !codes) return KI_STATUS_FAIL;
  r->codes.assign(codes, codes + props->value.array.count);
  auto *p = static_cast<KtPrim *>(KiFreeListAllocate(g_pg->prim_headers));
  if (!p) return kNoMemory;
  p->contents = nullptr;
  p->properties = nullptr;
  const KtPrimFlag f = flags ? flags->value.bits : 0;
  bool top_read = false;
  for (const PrimRead *o = t_read; o && !top_read; o = o->outer) top_read = o->top;
  if (!top_read && (f & KI_PRIM_TYPE_MASK) <= kTopLevelTypes) {
    r->top = true;
    renumber_entities(g_archive.stack_source ? g_archive.stack_source(e) : nullptr);
  }
  if (KtStatus st = define_prim(p, f, *r)) {
    release_header(p);
    return st;
  }
  r->prim = p;
  r->definition = true;
  r->outer = t_read;
  r->current = true;
  t_read = r;
  return g_archive.give(e, p);
}

void destroy_made(PrimRead *r, KtNat32 kind_index, void *entity);
void relink_polygon_edges(KtPrim *p);

// What a read made and nobody took goes: entities left out of their lists (edges
// first, which name polygons and vertices) and corner nodes no polygon or edge
// took. The element's own children that hold them are claimed first, so that the
// archive does not destroy them again after this.
void release_unowned(KcTagStackElement *e, PrimRead &r) {
  each_child(e, [&](_KtKSAObject *c) {
    if (!unconsumed(c) || !c->data) return;
    bool ours = r.nodes.count(c->data) != 0;
    for (const auto &m : r.made) ours |= m.count(c->data) != 0;
    if (ours) consume(c);
  });
  for (KtNat32 k : {pg::kEdge, pg::kPoly, pg::kVert}) {
    const std::vector<void *> left(r.made[k].begin(), r.made[k].end());
    for (void *entity : left) destroy_made(&r, k, entity);
  }
  for (void *n : r.nodes) {
    auto *node = static_cast<KtGenericReference>(n);
    node->next = node;
    KiGenericReferenceDestroy(node, nullptr);
  }
  r.nodes.clear();
}

// Returns the primitive the element defined, or for a reference element the one
// its embedded stream holds; a read that failed anywhere below destroys what it
// made (the archive gives back nothing of a failed element).
KtStatus prim_read(KcTagStackElement *e, KtNat32 status) {
  if (!g_archive.complete()) return KI_STATUS_FAIL;
  auto *r = static_cast<PrimRead *>(g_archive.get_data(e));
  g_archive.set_data(e, nullptr);
  if (!r) return kNoMemory;
  KtPrim *p = r->prim;
  const bool definition = r->definition, reset_bounds = r->reset_bounds, edges_read = r->edges_read;
  if (r->current) t_read = r->outer;
  std::vector<KtPrim *> taken = std::move(r->taken);
  const bool outermost = r->current && !r->outer;
  // An entity, corner ring or edge link outside its list belongs nowhere (kept as
  // unknown content it would be written back as what it is not), and every entity
  // read belongs to a list.
  bool misplaced = false;
  if (definition) {
    each_child(e, [&](const _KtKSAObject *c) {
      misplaced |= unconsumed(c) && c->data &&
                   (of_tag(c, kTagVert) || of_tag(c, kTagPoly) || of_tag(c, kTagEdge) || of_tag(c, kTagVref) ||
                    of_tag(c, kTagEdgePolys) || of_tag(c, kTagEdgeEdges));
    });
    for (const auto &m : r->made) misplaced |= !m.empty();
    release_unowned(e, *r);
  }
  delete r;
  // The primitive is the element's object from the pre-read on: on failure the
  // archive destroys it through the element's destroy function, and what it took
  // goes here. What it took is given back with the primitive around it when that
  // one fails.
  auto give_back = [&] {
    // The primitive goes after them, and its retained expansion looks at each
    // member it holds then: the members given back leave it first.
    if (p && (p->flags & KI_PRIM_FLAG_RETAINED) && holds(p->contents, pg::kPrim, idx(KI_PRIM_PROPERTY_RETAINED)))
      if (auto *list = static_cast<_pref *>(pg_ptr_at(p->contents->layout[pg::kPrim], p->properties, idx(KI_PRIM_PROPERTY_RETAINED))))
        for (_pref *n = list->next;; n = n->next) {
          if (std::find(taken.begin(), taken.end(), n->datum) != taken.end()) n->datum = nullptr;
          if (n == list) break;
        }
    for (KtPrim *q : taken) {
      t_kept.erase(q);
      KiPrimitiveDestroy(q);
    }
    if (outermost) t_kept.clear();
  };
  auto hand_on = [&] {
    if (t_read) t_read->taken.insert(t_read->taken.end(), taken.begin(), taken.end());
    if (outermost) t_kept.clear();
  };
  if (status & kErrorBit) {
    give_back();
    return status;
  }
  // The embedded stream beside the element's children (write mode 0x1): alone, it
  // is the primitive; beside a definition, a second copy, which goes. One named by
  // reference is another element's.
  _KtKSAObject *embedded = nullptr;
  each_child(e, [&](_KtKSAObject *c) {
    if (!embedded && unconsumed(c) && c->data && of_tag(c, kTagPrim) && c->data != p) embedded = c;
  });
  if (!definition) {
    if (!embedded || is_reference(embedded)) return KI_STATUS_FAIL;
    auto *q = static_cast<KtPrim *>(embedded->data);
    consume(embedded);
    if (KtStatus st = g_archive.give(e, q)) {
      KiPrimitiveDestroy(q);
      return st;
    }
    return 0;
  }
  if (embedded) {
    if (!is_reference(embedded)) KiPrimitiveDestroy(static_cast<KtPrim *>(embedded->data));
    consume(embedded);
  }
  if (misplaced) {
    give_back();
    return KI_STATUS_FAIL;
  }
  KiPolygonResetProperty(p, nullptr, KI_POLY_PROPERTY_PLANE);
  if (reset_bounds) KiPrimitiveResetProperty(p, KI_PRIM_PROPERTY_BOUNDS);
  if (edges_read) {
    relink_polygon_edges(p);
  } else if (holds(p->contents, pg::kPrim, idx(KI_PRIM_PROPERTY_EDGES)) && !pg_list_head(p, pg::kEdge) &&
             KI_FAILED(KiPrimitiveResetProperty(p, KI_PRIM_PROPERTY_EDGES))) {
    // Written without its edges (corners too long to name one at a time): they are
    // built again from the polygons.
    give_back();
    return KI_STATUS_FAIL;
  }
  hand_on();
  return 0;
}

void prim_destroy(_KtKSAObject *record) {
  if (!record || !record->data) return;
  KiPrimitiveDestroy(static_cast<KtPrim *>(record->data));
  record->data = nullptr;
}

// Content nobody recognised stays with the primitive and is written back with it.
KtStatus prim_unknown(_KtKSAObject *record, KtInt32 mode, KcUnknownElement **unknown) {
  if (!record || !record->data || !unknown) return 0;
  auto *p = static_cast<KtPrim *>(record->data);
  if (mode == kSet) {
    if (p->unknown_data && g_archive.destroy_unknown)
      g_archive.destroy_unknown(static_cast<KcUnknownElement *>(p->unknown_data));
    p->unknown_data = *unknown;
    return 0;
  }
  *unknown = static_cast<KcUnknownElement *>(p->unknown_data);
  return 0;
}

/* ---- "PrimProps" ------------------------------------------------------------------------------------------- */

bool fits(KtNat32 kind_index, KtNat32 index, const _KtKSAObject *child);

// A primitive's links to other primitives: `next` and `parent` name a primitive,
// `prefs` a list of them; a link written as null leaves the value the primitive was
// made with. What came in full here is the primitive's to give back if it fails.
KtStatus take_link(PrimRead *r, KtNat32 code, _KtKSAObject *child) {
  const KtEntityContents *l = r->prim->contents->layout[pg::kPrim];
  if (!child->data) {
    consume(child);
    return 0;
  }
  const bool list_link = is_list_link(code);
  if (!of_tag(child, list_link ? kTagPrimRef : kTagPrim)) return KI_STATUS_FAIL;
  if (list_link) {
    if (is_reference(child)) return KI_STATUS_FAIL;  // a list belongs to one primitive
    auto *list = static_cast<_pref *>(child->data);
    // The retained expansion destroys the copies it made with it (under its flag):
    // those came in full in the list, or another owns them too.
    const KtPrimFlag flags = r->prim->flags;
    const bool keeps = code == KI_PRIM_PROPERTY_PREFS || (code == KI_PRIM_PROPERTY_RETAINED && (flags & KI_PRIM_FLAG_RETAINED)) ||
                       (code == KI_PRIM_PROPERTY_ANCESTORS && (flags & KI_PRIM_FLAG_EXPANDED_ANCESTORS));
    auto made_by_expansion = [&](const KtPrim *q) {
      return keeps && code == KI_PRIM_PROPERTY_RETAINED && (q->flags & (KI_PRIM_FLAG_COPIED | KI_PRIM_FLAG_COPIED_INTERNAL));
    };
    const std::vector<KtPrim *> *owned = owned_by(list);
    for (_pref *n = list->next;; n = n->next) {
      auto *q = static_cast<KtPrim *>(n->datum);
      if (q && made_by_expansion(q) && !(owned && std::find(owned->begin(), owned->end(), q) != owned->end()))
        return KI_STATUS_FAIL;
      if (n == list) break;
    }
    // A list the primitive's flags do not say it holds would be freed by nobody: it
    // goes, with the primitives that came only in it.
    for (KtPrim *q : take_owned(list)) {
      if (!keeps) KiPrimitiveDestroy(q);
      if (!keeps || made_by_expansion(q)) continue;  // the expansion's own, which nothing may name again
      r->taken.push_back(q);
      t_kept.insert(q);
    }
    if (keeps) pg_set_ptr_at(l, r->prim->properties, idx(code), list);
    else KiPrimitiveReferenceDestroy(list, 0);
  } else {
    auto *q = static_cast<KtPrim *>(child->data);
    if (is_reference(child) && !may_link(r, q)) return KI_STATUS_FAIL;
    if (!is_reference(child)) {
      r->taken.push_back(q);
      t_kept.insert(q);
    }
    pg_set_ptr_at(l, r->prim->properties, idx(code), q);
  }
  consume(child);
  return 0;
}

// The children match, in order, the listed primitive codes of properties with an
// archive form (the writer writes one child for each of those, nothing for the
// rest), lists left out.
KtStatus prim_props_read(KcTagStackElement *e, KtNat32 status) {
  if (status & kErrorBit) return status;
  // Only directly inside the "Prim" being read (what another element holds is not
  // looked into).
  KcTagStackElement *parent = g_archive.prev(e);
  PrimRead *r = defining();
  if (!r || !parent || g_archive.get_data(parent) != r) return KI_STATUS_FAIL;
  KtStatus st = 0;
  each_child(e, [&](_KtKSAObject *child) {
    if (KI_FAILED(st) || !unconsumed(child)) return;
    while (r->position < r->codes.size()) {
      const KtNat32 code = r->codes[r->position++];
      if (KI_PROPERTY_KIND(code) == 1 && !is_list(idx(code)) && ks_pg_has_archive_form(pg::kPrim, idx(code))) {
        // The class and its data are read by elements of their own that hand
        // nothing back: no child stands for them.
        if (code == KI_PRIM_PROPERTY_PROCCLASS || code == KI_PRIM_PROPERTY_PROCDATA) continue;
        if (code == KI_PRIM_PROPERTY_NEXT || code == KI_PRIM_PROPERTY_PARENT || is_list_link(code)) {
          st |= take_link(r, code, child);
          return;
        }
        // The property takes what it keeps of the child's object (a reference of its
        // own); the archive's hold on the child goes.
        if (!fits(pg::kPrim, idx(code), child)) {
          st |= KI_STATUS_FAIL;
          return;
        }
        st |= ks_pg_evaluate_property_ksa_read(pg::kPrim, idx(code), r->prim, r->prim->properties, child->data);
        use_up(child);
        return;
      }
    }
    st |= KI_STATUS_FAIL;  // more children than listed properties
  });
  return st;
}

KtStatus prim_props_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  auto *p = static_cast<KtPrim *>(object);
  if (!p || !p->contents) return KI_STATUS_BAD_ARG;
  return write_prim_props(w, p, write_target(p), attributes);
}

/* ---- "PrimRef" ------------------------------------------------------------------------------------------- */

// Under write mode 0x2 the members in list order, each in full where the archive
// meets it first; under 0x1 (after them when both are set) the list as an embedded
// object stream of its own.
KtStatus pref_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  auto *list = static_cast<_pref *>(object);
  if (!list) return KI_STATUS_BAD_ARG;
  const KtNat32 mode = g_pg->control.pref_write_mode.load(std::memory_order_relaxed);
  KtStatus st = g_archive.start(w, kTagPrimRef, attributes);
  if (KI_FAILED(st)) return st;
  if (mode & kWriteFull)
    for (_pref *n = list->next;; n = n->next) {
      auto *q = static_cast<KtPrim *>(n->datum);
      st |= g_archive.write(kTagPrim | KI_KSA_WRITE_REFERENCE, w, 0, 0, being_written(q) ? nullptr : q);
      if (KI_FAILED(st) || n == list) break;
    }
  if ((mode & kWriteReference) && !KI_FAILED(st)) {
    _lob_struct record{};
    record.type = KI_DATA_OBJECT_REFERENCE | kObjectPrimRef;
    record.by_reference = 1;
    record.value.ptr = list;
    st |= g_archive.write(kTagEmbedded, w, kReferenceGroup, 0, &record);
  }
  return st | g_archive.end(w, kTagPrimRef);
}

// The members of a list that came as an embedded stream: all of them came in full,
// each once however often the list names it.
std::vector<KtPrim *> members_in_full(_pref *list) {
  std::vector<KtPrim *> members;
  for (_pref *n = list ? list->next : nullptr; n; n = n == list ? nullptr : n->next) {
    auto *q = static_cast<KtPrim *>(n->datum);
    if (q && std::find(members.begin(), members.end(), q) == members.end()) members.push_back(q);
  }
  return members;
}

// The list of the primitive children in order; the list owns those that came in
// full until a primitive takes it. A list that came as an embedded stream is the
// element's list when no primitive child came, and a second copy, which goes, when
// they did.
KtStatus pref_read(KcTagStackElement *e, KtNat32 status) {
  if (status & kErrorBit) return status;
  std::vector<_KtKSAObject *> members;
  _KtKSAObject *embedded = nullptr;
  bool foreign = false;
  each_child(e, [&](_KtKSAObject *c) {
    if (!unconsumed(c) || !c->data) return;
    if (of_tag(c, kTagPrim)) members.push_back(c);
    // A list element of the read owns what came in full in it: only a stream's list
    // comes without such a record.
    else if (of_tag(c, kTagPrimRef) && !is_reference(c) && !embedded && !owned_by(static_cast<_pref *>(c->data)))
      embedded = c;
    else foreign = true;
  });
  if (foreign) return KI_STATUS_FAIL;
  if (embedded) {
    auto *copy = static_cast<_pref *>(embedded->data);
    consume(embedded);
    if (!members.empty()) {
      for (KtPrim *q : members_in_full(copy)) KiPrimitiveDestroy(q);
      KiPrimitiveReferenceDestroy(copy, 0);
    } else {
      t_owned_lists.emplace_back(copy, members_in_full(copy));
      if (KtStatus st = g_archive.give(e, copy)) {
        for (KtPrim *q : take_owned(copy)) KiPrimitiveDestroy(q);
        KiPrimitiveReferenceDestroy(copy, 0);
        return st;
      }
      return 0;
    }
  }
  if (members.empty()) return 0;
  // A member named by reference came in full before: in this list, or taken by a
  // primitive of the read.
  std::unordered_set<KtPrim *> here;
  for (const _KtKSAObject *c : members) {
    auto *q = static_cast<KtPrim *>(c->data);
    if (!is_reference(c)) here.insert(q);
    else if (!here.count(q) && !may_link(t_read, q)) return KI_STATUS_FAIL;
  }
  _pref *list = nullptr;
  for (_KtKSAObject *c : members) {
    _pref *node = KiPrimitiveReferenceCreate(static_cast<KtPrim *>(c->data));
    if (!node) {
      KiPrimitiveReferenceDestroy(list, 0);
      return kNoMemory;
    }
    list = KiPrimitiveReferenceAppend(list, node);
  }
  std::vector<KtPrim *> owned;
  for (_KtKSAObject *c : members)
    if (!is_reference(c)) owned.push_back(static_cast<KtPrim *>(c->data));
  t_owned_lists.emplace_back(list, owned);
  if (KtStatus st = g_archive.give(e, list)) {
    take_owned(list);
    KiPrimitiveReferenceDestroy(list, 0);
    return st;
  }
  for (_KtKSAObject *c : members) consume(c);
  return 0;
}

// A list nobody took goes with the primitives it owns, each once.
void pref_destroy(_KtKSAObject *record) {
  if (!record || !record->data) return;
  auto *list = static_cast<_pref *>(record->data);
  for (KtPrim *q : take_owned(list)) KiPrimitiveDestroy(q);
  KiPrimitiveReferenceDestroy(list, 0);
  record->data = nullptr;
}

// A link to a primitive or a list; a link back to a primitive being written (its
// own `parent` among them) is written as null.
KtStatus prim_link_ksa_write(KtPrim *p, void *writer) {
  const PgThread &t = t_pg;
  void *target = pg_ptr_at(p->contents->layout[pg::kPrim], p->properties, t.current_index);
  if (is_list_link(t.current_index | (KI_ENTITY_PRIMITIVE << 8)))
    return g_archive.write(kTagPrimRef | KI_KSA_WRITE_REFERENCE, static_cast<KcWriter *>(writer), 0, 0, target);
  auto *q = static_cast<KtPrim *>(target);
  return g_archive.write(kTagPrim | KI_KSA_WRITE_REFERENCE, static_cast<KcWriter *>(writer), 0, 0,
                         q == p || being_written(q) ? nullptr : q);
}

/* ---- values of properties -------------------------------------------------------------------------------- */

// How a value property travels: one typed value for a single scalar, one array for
// several (colours and vectors as three floats each, 16-bit integers always as an
// array); none for other types.
struct ValueForm {
  KtNat32 single_tag = 0, array_tag = 0;
  KtType single_type = 0, array_type = 0;
  KtNat32 scalar = 0;  // bytes of one array element
  KtNat32 per = 1;     // array elements per property element
};
ValueForm value_form(KtType type) {
  switch (type) {
    case KI_TYPE_INT32: case KI_TYPE_BOOLEAN: return {1, 116, KI_TYPE_INT32, KI_TYPE_INT32_ARRAY, 4, 1};
    case KI_TYPE_NAT32: return {2, 115, KI_TYPE_NAT32, KI_TYPE_NAT32_ARRAY, 4, 1};
    case KI_TYPE_FLOAT: return {4, 117, KI_TYPE_FLOAT, KI_TYPE_FLOAT_ARRAY, 4, 1};
    case KI_TYPE_DOUBLE: return {5, 118, KI_TYPE_DOUBLE, KI_TYPE_DOUBLE_ARRAY, 8, 1};
    case KI_TYPE_ENUM: return {12, 119, KI_TYPE_ENUM, KI_TYPE_ENUM_ARRAY, 4, 1};
    case KI_TYPE_BITFIELD: return {13, 120, KI_TYPE_BITFIELD, KI_TYPE_BITFIELD_ARRAY, 4, 1};
    case KI_TYPE_COLOUR: case KI_TYPE_VECTOR: return {0, 117, 0, KI_TYPE_FLOAT_ARRAY, 4, 3};
    case KI_TYPE_INT16: return {0, 114, 0, KI_TYPE_INT16_ARRAY, 2, 1};
    case KI_TYPE_NAT16: return {0, 113, 0, KI_TYPE_NAT16_ARRAY, 2, 1};
    default: return {};
  }
}

// Whether a child is what the property writes, before its object is handed over:
// a value property's typed value or array, the elements of the transform, material
// and texture-space properties; other properties take what they are given.
constexpr std::pair<KtNat32, KtNat32> kLinkTags[] = {
    {KI_PRIM_PROPERTY_TRANSFORM, 0xF0001u}, {KI_PRIM_PROPERTY_MATERIAL, 0x41u}, {KI_PRIM_PROPERTY_TEXSPACE, 0x40u}};
bool fits(KtNat32 kind_index, KtNat32 index, const _KtKSAObject *child) {
  if (!child->data) return true;
  const KtPropertyDef &d = ks_pg_def(kind_index, index);
  const KtFunc generic = kind_index == pg::kPrim ? ki::as_func(ks_pg_ksa_read_value_prim) : ki::as_func(ks_pg_ksa_read_value);
  if (d.ksa_read == generic) {
    const ValueForm f = value_form(d.type);
    return (f.single_tag && of_tag(child, f.single_tag)) || of_tag(child, f.array_tag);
  }
  const KtNat32 code = index | ((kind_index + 1) << 8);
  for (const auto &[c, tag] : kLinkTags)
    if (c == code) return of_tag(child, tag) && !(child->flags & KI_KSA_RECORD_UNKNOWN);
  return true;
}

// The property the call-back runs for, and where its value lies.
struct Current {
  const KtPropertyDef *def = nullptr;
  void *at = nullptr;
  ValueForm form;
  bool single() const { return def->count <= 1 && form.single_tag; }
  KtNat32 values() const { return def->count * form.per; }
};
Current current_value(KtPrim *p, void *block) {
  Current c;
  const PgThread &t = t_pg;
  if (!p || !p->contents || !t.current_def || t.current_kind >= pg::kKinds) return c;
  c.def = t.current_def;
  c.form = value_form(c.def->type);
  c.at = pg_at(p->contents->layout[t.current_kind], block, t.current_index);
  if (!c.form.array_tag || c.values() * c.form.scalar != c.def->size) c.at = nullptr;
  return c;
}

KtStatus value_write(KtPrim *p, void *block, void *writer) {
  const Current c = current_value(p, block);
  if (!c.at || !g_archive.write) return KI_STATUS_FAIL;
  _data v = ki::data_none();
  if (c.single()) {
    v.type = c.form.single_type;
    std::memcpy(&v.value, c.at, c.def->size);
    return g_archive.write(c.form.single_tag, static_cast<KcWriter *>(writer), 0, 0, &v);
  }
  v.type = c.form.array_type;
  v.value.array.count = c.values();
  v.value.array.elements = c.at;
  return g_archive.write(c.form.array_tag, static_cast<KcWriter *>(writer), 0, 0, &v);
}

// The value must be of the type and length written; the element's object stays
// the archive's (the caller gives it back).
KtStatus value_read(KtPrim *p, void *block, void *object) {
  const Current c = current_value(p, block);
  const auto *v = static_cast<const _data *>(object);
  if (!c.at || !v) return KI_STATUS_FAIL;
  if (c.single()) {
    if (v->type != c.form.single_type) return KI_STATUS_FAIL;
    std::memcpy(c.at, &v->value, c.def->size);
    return 0;
  }
  if (v->type != c.form.array_type || v->value.array.count != c.values() || !v->value.array.elements) return KI_STATUS_FAIL;
  std::memcpy(c.at, v->value.array.elements, c.def->size);
  return 0;
}

/* ---- "PrimVerts" and "PrimPolys", "Vert", "Poly" and "Vref" ------------------------------------------------ */

// The values written once for all members of a ring, in the order their arrays follow the members.
constexpr KtNat32 kVertArrayed[] = {
    KI_VERT_PROPERTY_WORLD,           KI_VERT_PROPERTY_SCREEN,             KI_VERT_PROPERTY_COLOUR,
    KI_VERT_PROPERTY_NORMAL,          KI_VERT_PROPERTY_PARAMETRICCOORDS,   KI_VERT_PROPERTY_PARAMETRICCHANGE,
    KI_VERT_PROPERTY_PARAMETRICDERIVS, KI_VERT_PROPERTY_TEXCOORDS,         KI_VERT_PROPERTY_TRANSPARENCY,
    KI_VERT_PROPERTY_FLAGS,           KI_VERT_PROPERTY_PARAMETRICDERIVS2,  KI_VERT_PROPERTY_GAUSSIAN_CURVATURE,
    KI_VERT_PROPERTY_MEAN_CURVATURE,  KI_VERT_PROPERTY_ABSOLUTE_CURVATURE, KI_VERT_PROPERTY_MINIMUM_CURVATURE,
    KI_VERT_PROPERTY_MAXIMUM_CURVATURE};
constexpr KtNat32 kPolyArrayed[] = {KI_POLY_PROPERTY_NVERTS, KI_POLY_PROPERTY_PLANE,  KI_POLY_PROPERTY_AREA,
                                    KI_POLY_PROPERTY_CENTRE, KI_POLY_PROPERTY_FLAGS,  KI_POLY_PROPERTY_SQRTAREA,
                                    KI_POLY_PROPERTY_ANGLE};
constexpr KtNat32 kEdgeArrayed[] = {KI_EDGE_PROPERTY_FLAGS, KI_EDGE_PROPERTY_LENGTH, KI_EDGE_PROPERTY_CENTRE};

struct Members {
  KtNat32 kind_index;
  KtNat32 list_tag, member_tag;
  const KtNat32 *arrayed;
  size_t arrayed_count;
};
constexpr Members kVerts{pg::kVert, kTagPrimVerts, kTagVert, kVertArrayed, std::size(kVertArrayed)};
constexpr Members kPolys{pg::kPoly, kTagPrimPolys, kTagPoly, kPolyArrayed, std::size(kPolyArrayed)};
constexpr Members kEdges{pg::kEdge, kTagPrimEdges, kTagEdge, kEdgeArrayed, std::size(kEdgeArrayed)};

bool is_arrayed(const Members &m, KtNat32 index) {
  for (size_t i = 0; i < m.arrayed_count; ++i)
    if (idx(m.arrayed[i]) == index) return true;
  return false;
}

// What a member's own element leaves out: its ring link, and the values its ring
// writes as arrays (only a linked ring has them).
bool left_out_of_member(const Members &m, const KtContents *c, KtNat32 index) {
  const KtNat32 link = kPgNextIndex[m.kind_index];
  if (index == link) return true;
  return is_arrayed(m, index) && holds(c, m.kind_index, link);
}

// The array element of a value written once for all members: KtNat32 and KtBitfield
// values as one KtNat32 array, KtFloat values as one KtFloat array, nothing else.
KtNat32 array_tag(KtNat32 kind_index, KtNat32 index) {
  const KtType t = ks_pg_def(kind_index, index).type;
  if (t == KI_TYPE_NAT32 || t == KI_TYPE_BITFIELD) return kTagNat32Array;
  if (t == KI_TYPE_FLOAT) return kTagFloatArray;
  return 0;
}
KtType array_type(KtNat32 tag) { return tag == kTagFloatArray ? KI_TYPE_FLOAT_ARRAY : KI_TYPE_NAT32_ARRAY; }

const KtContents *target_of(KtPrim *p) { return t_write.prim == p ? t_write.target : write_target(p); }

// A member: its properties with an archive form, one child each in index order.
KtStatus member_write(const Members &m, KcWriter *w, void *entity, KcTagAttributes *attributes) {
  KtPrim *p = t_write.prim;
  if (!entity || !p) return KI_STATUS_BAD_ARG;
  const KtContents *target = t_write.target;
  KtStatus st = g_archive.start(w, m.member_tag, attributes);
  if (KI_FAILED(st)) return st;
  for (KtNat32 i = 0; i < pg::kProps && !KI_FAILED(st); ++i) {
    if (!holds(p->contents, m.kind_index, i) || !holds(target, m.kind_index, i) || left_out_of_member(m, p->contents, i) ||
        !ks_pg_has_archive_form(m.kind_index, i))
      continue;
    st |= ks_pg_evaluate_property_ksa_write(m.kind_index, i, p, entity, w);
  }
  return st | g_archive.end(w, m.member_tag);
}

// An entity made by this read and owned by no ring yet goes (once).
void destroy_made(PrimRead *r, KtNat32 kind_index, void *entity) {
  if (!r->made[kind_index].erase(entity)) return;
  switch (kind_index) {
    case pg::kVert: KiVertexDestroy(r->prim, static_cast<KtVert *>(entity)); break;
    case pg::kPoly: KiPolygonDestroy(r->prim, static_cast<KtPolygon *>(entity)); break;
    default: KiEdgeDestroy(r->prim, static_cast<KtEdge *>(entity)); break;
  }
}
void member_destroy_entity(const Members &m, PrimRead *r, void *entity) { destroy_made(r, m.kind_index, entity); }

/* ---- an edge's links --------------------------------------------------------------------------------------- */

// The two polygons and the two neighbours of an edge, each in an element of its own.
struct EdgePair {
  KtNat32 code, tag, member_tag;
};
constexpr EdgePair kEdgePolys{KI_EDGE_PROPERTY_POLYS, kTagEdgePolys, kTagPoly};
constexpr EdgePair kEdgeEdges{KI_EDGE_PROPERTY_EDGES, kTagEdgeEdges, kTagEdge};
struct EdgePairRead {
  void *at[2];
};

bool is_edge_link(KtNat32 index) {
  return index == idx(KI_EDGE_PROPERTY_VREFS) || index == idx(KI_EDGE_PROPERTY_VREFSCLIP) ||
         index == idx(KI_EDGE_PROPERTY_POLYS) || index == idx(KI_EDGE_PROPERTY_EDGES);
}

KtStatus edge_pair_write(const EdgePair &x, KcWriter *w, void *edge, KcTagAttributes *attributes) {
  KtPrim *p = t_write.prim;
  if (!edge || !p) return KI_STATUS_BAD_ARG;
  auto *pair = static_cast<void *const *>(pg_at(p->contents->layout[pg::kEdge], edge, idx(x.code)));
  if (!pair) return KI_STATUS_FAIL;
  KtStatus st = g_archive.start(w, x.tag, attributes);
  if (KI_FAILED(st)) return st;
  for (int i = 0; i < 2 && !KI_FAILED(st); ++i) st |= g_archive.write(x.member_tag | KI_KSA_WRITE_REFERENCE, w, 0, 0, pair[i]);
  return st | g_archive.end(w, x.tag);
}

// Exactly two children, each an entity of the member kind or written as null;
// whose they are the edge checks.
KtStatus edge_pair_read(const EdgePair &x, KcTagStackElement *e, KtNat32 status) {
  if (status & kErrorBit) return status;
  if (!defining()) return 0;
  std::vector<_KtKSAObject *> kids;
  each_child(e, [&](_KtKSAObject *c) {
    if (unconsumed(c)) kids.push_back(c);
  });
  if (kids.size() != 2) return KI_STATUS_FAIL;
  for (const _KtKSAObject *c : kids)
    if (c->data && !of_tag(c, x.member_tag)) return KI_STATUS_FAIL;
  auto *pair = new (std::nothrow) EdgePairRead{{kids[0]->data, kids[1]->data}};
  if (!pair) return kNoMemory;
  if (KtStatus st = g_archive.give(e, pair)) {
    delete pair;
    return st;
  }
  for (_KtKSAObject *c : kids) consume(c);
  return 0;
}

void edge_pair_destroy(_KtKSAObject *record) {
  if (!record || !record->data) return;
  delete static_cast<EdgePairRead *>(record->data);
  record->data = nullptr;
}

KtStatus edge_polys_write(KcWriter *w, void *e, KcTagAttributes *a) { return edge_pair_write(kEdgePolys, w, e, a); }
KtStatus edge_polys_read(KcTagStackElement *e, KtNat32 status) { return edge_pair_read(kEdgePolys, e, status); }
KtStatus edge_edges_write(KcWriter *w, void *e, KcTagAttributes *a) { return edge_pair_write(kEdgeEdges, w, e, a); }
KtStatus edge_edges_read(KcTagStackElement *e, KtNat32 status) { return edge_pair_read(kEdgeEdges, e, status); }

// The polygons of an edge are polygons of this primitive's ring, its neighbours
// edges this read made; its corner node a node of one of those polygons' rings
// (not a ring of one node, which would go with the edge as well as with its
// polygon), or a node of its own, which goes with it (where edges own such nodes).
KtStatus take_edge_link(PrimRead *r, void *edge, KtNat32 index, _KtKSAObject *child) {
  const KtEntityContents *l = r->prim->contents->layout[pg::kEdge];
  if (index == idx(KI_EDGE_PROPERTY_POLYS) || index == idx(KI_EDGE_PROPERTY_EDGES)) {
    const bool polys = index == idx(KI_EDGE_PROPERTY_POLYS);
    if (!child->data) {
      consume(child);
      return 0;
    }
    if (!of_tag(child, polys ? kTagEdgePolys : kTagEdgeEdges) || is_reference(child)) return KI_STATUS_FAIL;
    const auto *pair = static_cast<const EdgePairRead *>(child->data);
    for (void *q : pair->at) {
      if (!q) continue;
      const bool ok = polys ? r->linked[pg::kPoly].count(q) != 0 : (r->made[pg::kEdge].count(q) || r->linked[pg::kEdge].count(q));
      if (!ok) return KI_STATUS_FAIL;
    }
    std::memcpy(pg_at(l, edge, index), pair->at, sizeof pair->at);
    use_up(child);
    return 0;
  }
  if (!child->data) {
    consume(child);
    return 0;
  }
  if (!of_tag(child, kTagVref)) return KI_STATUS_FAIL;
  auto *node = static_cast<KtGenericReference>(child->data);
  const bool own_nodes = pg_type(r->prim) == KI_PRIM_TYPE_POLYGON || pg_type(r->prim) == KI_PRIM_TYPE_MESH;
  const bool vrefs = index == idx(KI_EDGE_PROPERTY_VREFS);
  if (const auto owner = r->corners.find(node); owner != r->corners.end()) {
    if (!r->linked[pg::kPoly].count(owner->second) || (vrefs && own_nodes && node->next == node)) return KI_STATUS_FAIL;
  } else if (vrefs && own_nodes && node->next == node && r->nodes.erase(node)) {
    // the edge's own
  } else {
    return KI_STATUS_FAIL;
  }
  pg_set_ptr_at(l, edge, index, node);
  consume(child);
  return 0;
}

// The edges name their corner nodes and neighbours; a polygon's `edges` names the
// edge at its first corner, as building the edges leaves it: the one whose node
// is that corner, or the one its neighbour polygon runs the other way (between the
// same vertices, or their co-vertices), else any edge of the polygon.
void relink_polygon_edges(KtPrim *p) {
  const KtEntityContents *pl = p->contents->layout[pg::kPoly], *el = p->contents->layout[pg::kEdge];
  const KtEntityContents *vl = p->contents->layout[pg::kVert];
  const KtNat32 poly_edges = idx(KI_POLY_PROPERTY_EDGES), sides = idx(KI_EDGE_PROPERTY_POLYS);
  if (pl->slot[poly_edges].offset < 0 || el->slot[sides].offset < 0) return;
  const KtNat32 covert = idx(KI_VERT_PROPERTY_COVERT);
  auto canon = [&](void *v) {
    void *c = v && vl->slot[covert].offset >= 0 ? pg_ptr_at(vl, v, covert) : nullptr;
    return c ? c : v;
  };
  std::unordered_map<void *, void *> at_node;                  // a corner node: the edge starting there
  std::unordered_map<void *, std::vector<void *>> bordering;   // a polygon: its edges
  for (void *e : ring_of(p, pg::kEdge)) {
    auto *pair = static_cast<void *const *>(pg_at(el, e, sides));
    auto *node = static_cast<KtGenericReference>(pg_ptr_at(el, e, idx(KI_EDGE_PROPERTY_VREFS)));
    if (node && pair[0]) at_node.emplace(node, e);
    for (int s = 0; s < 2; ++s)
      if (pair[s]) bordering[pair[s]].push_back(e);
  }
  pg_each_in_ring(p, pg::kPoly, pg_list_head(p, pg::kPoly), [&](void *f) {
    auto *head = static_cast<KtGenericReference>(pg_ptr_at(pl, f, idx(KI_POLY_PROPERTY_VREFS)));
    const auto found = bordering.find(f);
    if (!head || found == bordering.end()) return;
    void *chosen = nullptr;
    if (const auto it = at_node.find(head); it != at_node.end() && static_cast<void *const *>(pg_at(el, it->second, sides))[0] == f)
      chosen = it->second;
    for (size_t i = 0; !chosen && i < found->second.size(); ++i) {
      void *e = found->second[i];
      auto *m = static_cast<KtGenericReference>(pg_ptr_at(el, e, idx(KI_EDGE_PROPERTY_VREFS)));
      if (m && m->next && canon(m->datum) == canon(head->next->datum) && canon(m->next->datum) == canon(head->datum))
        chosen = e;
    }
    pg_set_ptr_at(pl, f, poly_edges, chosen ? chosen : found->second.front());
  });
}

KtStatus member_pre_read(const Members &m, KcTagStackElement *e) {
  PrimRead *r = defining();
  if (!r) return 0;  // a member outside a primitive has nowhere to go
  void *entity = nullptr;
  switch (m.kind_index) {
    case pg::kVert: entity = KiVertexCreate(r->prim); break;
    case pg::kPoly: entity = KiPolygonCreate(r->prim); break;
    default: entity = KiEdgeCreate(r->prim); break;
  }
  if (!entity) return kNoMemory;
  r->made[m.kind_index].insert(entity);
  if (KtStatus st = g_archive.set_data(e, entity)) {
    member_destroy_entity(m, r, entity);
    return st;
  }
  return g_archive.give(e, entity);
}

// A polygon takes a corner ring its own "Vref" child made in this primitive, once:
// a list, or nodes read one at a time that close a ring of their own.
KtStatus take_corners(PrimRead *r, void *polygon, KtNat32 index, _KtKSAObject *child) {
  const KtEntityContents *l = r->prim->contents->layout[pg::kPoly];
  if (!child->data) {  // written as null
    consume(child);
    return 0;
  }
  if (!of_tag(child, kTagVref) || is_reference(child)) return KI_STATUS_FAIL;
  auto *head = static_cast<KtGenericReference>(child->data);
  if (r->nodes.count(head)) {
    std::vector<KtGenericReference> ring;
    std::unordered_set<KtGenericReference> in;
    KtGenericReference n = head;
    do {
      if (!r->nodes.count(n) || !in.insert(n).second) return KI_STATUS_FAIL;
      ring.push_back(n);
      n = n->next;
    } while (n != head);
    for (KtGenericReference node : ring) {
      r->nodes.erase(node);
      r->corners.emplace(node, polygon);
    }
  } else if (r->rings.erase(head)) {
    for (KtGenericReference n = head;; n = n->next) {
      r->corners.emplace(n, polygon);
      if (n->next == head) break;
    }
  } else {
    return KI_STATUS_FAIL;
  }
  pg_set_ptr_at(l, polygon, index, head);
  consume(child);
  return 0;
}

// The children match, in order, the listed codes of the kind that the member's
// element writes.
KtStatus member_read(const Members &m, KcTagStackElement *e, KtNat32 status) {
  if (status & kErrorBit) return status;
  PrimRead *r = defining();
  if (!r) return 0;
  // The element's own object was given at its start.
  void *entity = g_archive.get_data(e);
  if (!entity) return KI_STATUS_FAIL;
  size_t position = 0;
  KtStatus st = 0;
  each_child(e, [&](_KtKSAObject *child) {
    if (KI_FAILED(st) || !unconsumed(child)) return;
    while (position < r->codes.size()) {
      const KtNat32 code = r->codes[position++];
      const KtNat32 index = idx(code);
      if (KI_PROPERTY_KIND(code) != m.kind_index + 1 || left_out_of_member(m, r->prim->contents, index) ||
          !ks_pg_has_archive_form(m.kind_index, index))
        continue;
      if (m.kind_index == pg::kPoly && (index == idx(KI_POLY_PROPERTY_VREFS) || index == idx(KI_POLY_PROPERTY_VREFSCLIP))) {
        st |= take_corners(r, entity, index, child);
      } else if (m.kind_index == pg::kEdge && is_edge_link(index)) {
        st |= take_edge_link(r, entity, index, child);
      } else if (!fits(m.kind_index, index, child)) {
        st |= KI_STATUS_FAIL;
      } else {
        st |= ks_pg_evaluate_property_ksa_read(m.kind_index, index, r->prim, entity, child->data);
        use_up(child);
      }
      return;
    }
    st |= KI_STATUS_FAIL;  // more children than listed properties
  });
  return st;
}

void member_destroy(const Members &m, _KtKSAObject *record) {
  if (!record || !record->data) return;
  if (t_read) member_destroy_entity(m, t_read, record->data);
  record->data = nullptr;
}

KtStatus vert_write(KcWriter *w, void *v, KcTagAttributes *a) { return member_write(kVerts, w, v, a); }
KtStatus vert_pre_read(KcTagStackElement *e) { return member_pre_read(kVerts, e); }
KtStatus vert_read(KcTagStackElement *e, KtNat32 status) { return member_read(kVerts, e, status); }
void vert_destroy(_KtKSAObject *record) { member_destroy(kVerts, record); }
KtStatus poly_write(KcWriter *w, void *f, KcTagAttributes *a) { return member_write(kPolys, w, f, a); }
KtStatus poly_pre_read(KcTagStackElement *e) { return member_pre_read(kPolys, e); }
KtStatus poly_read(KcTagStackElement *e, KtNat32 status) { return member_read(kPolys, e, status); }
void poly_destroy(_KtKSAObject *record) { member_destroy(kPolys, record); }
KtStatus edge_write(KcWriter *w, void *e, KcTagAttributes *a) { return member_write(kEdges, w, e, a); }
KtStatus edge_pre_read(KcTagStackElement *e) { return member_pre_read(kEdges, e); }
KtStatus edge_read(KcTagStackElement *e, KtNat32 status) { return member_read(kEdges, e, status); }
void edge_destroy(_KtKSAObject *record) { member_destroy(kEdges, record); }

// The ring of a kind, in order from the primitive's head (the head alone without links).
std::vector<void *> ring_of(KtPrim *p, KtNat32 kind_index) {
  std::vector<void *> ring;
  pg_each_in_ring(p, kind_index, pg_list_head(p, kind_index), [&](void *e) { ring.push_back(e); });
  return ring;
}

// The members in ring order, the pairs of vertices whose `covert` is another vertex
// of the ring, then one array per value written once for all members.
KtStatus members_write(const Members &m, KcWriter *w, void *object, KcTagAttributes *attributes) {
  auto *p = static_cast<KtPrim *>(object);
  if (!p || !p->contents) return KI_STATUS_BAD_ARG;
  const KtNat32 k = m.kind_index;
  const KtContents *target = target_of(p);
  const KtEntityContents *l = p->contents->layout[k];
  const std::vector<void *> ring = ring_of(p, k);
  std::vector<void *> pairs;
  const KtNat32 covert = idx(KI_VERT_PROPERTY_COVERT);
  if (k == pg::kVert && holds(p->contents, k, covert) && holds(target, k, covert)) {
    const std::unordered_set<void *> in(ring.begin(), ring.end());
    for (void *v : ring) {
      void *c = pg_ptr_at(l, v, covert);
      if (c && c != v && in.count(c)) pairs.insert(pairs.end(), {v, c});
    }
  }
  _data count = ki::data_nat32(static_cast<KtNat32>(ring.size()));
  KtStatus st = g_archive.attribute_add(attributes, kAttrCount, &count, 0);
  if (k == pg::kVert) {
    _data n = ki::data_nat32(static_cast<KtNat32>(pairs.size() / 2));
    st |= g_archive.attribute_add(attributes, kAttrCoverts, &n, 0);
  }
  st |= g_archive.start(w, m.list_tag, attributes);
  if (KI_FAILED(st)) return st;
  for (size_t i = 0; i < ring.size() && !KI_FAILED(st); ++i)
    st |= g_archive.write(m.member_tag | KI_KSA_WRITE_REFERENCE, w, 0, 0, ring[i]);
  for (size_t i = 0; i < pairs.size() && !KI_FAILED(st); ++i)
    st |= g_archive.write(m.member_tag | KI_KSA_WRITE_REFERENCE, w, 0, 0, pairs[i]);
  if (!ring.empty() && holds(p->contents, k, kPgNextIndex[k])) {
    std::vector<KtNat32> words;
    for (size_t a = 0; a < m.arrayed_count && !KI_FAILED(st); ++a) {
      const KtNat32 index = idx(m.arrayed[a]);
      const KtNat32 tag = array_tag(k, index);
      if (!tag || !holds(p->contents, k, index) || !holds(target, k, index)) continue;
      const KtNat32 n = ks_pg_def(k, index).count;
      words.resize(ring.size() * n);
      for (size_t i = 0; i < ring.size(); ++i) std::memcpy(&words[i * n], pg_at(l, ring[i], index), n * sizeof(KtNat32));
      _data values = ki::data_none();
      values.type = array_type(tag);
      values.value.array.count = static_cast<KtNat32>(words.size());
      values.value.array.elements = words.data();
      st |= g_archive.write(tag, w, 0, 0, &values);
    }
  }
  return st | g_archive.end(w, m.list_tag);
}

bool listed(const PrimRead &r, KtNat32 code) { return std::find(r.codes.begin(), r.codes.end(), code) != r.codes.end(); }

// Checks everything before it changes anything: the members are new elements of
// this primitive, each once; pairs name its members; each array is of the next
// listed value's type and holds count x n values. Then the values go in, the
// pairs are set and the members linked into a ring in the order they came.
KtStatus members_read(const Members &m, KcTagStackElement *e, KtNat32 status) {
  if (status & kErrorBit) return status;
  PrimRead *r = defining();
  if (!r) return KI_STATUS_FAIL;
  KtPrim *p = r->prim;
  const KtNat32 k = m.kind_index;
  const KtEntityContents *l = p->contents->layout[k];
  std::vector<_KtKSAObject *> kids;
  each_child(e, [&](_KtKSAObject *c) {
    if (unconsumed(c)) kids.push_back(c);
  });
  // Edges may have come in full inside an earlier edge (as its neighbour): named
  // here by reference, they are still this read's and in no ring.
  auto own_new = [&](const _KtKSAObject *c) {
    return of_tag(c, m.member_tag) && (!is_reference(c) || k == pg::kEdge) && made_here(r, k, c->data);
  };
  if (!holds(p->contents, k, kPgNextIndex[k])) {
    for (_KtKSAObject *c : kids) {
      if (!of_tag(c, m.member_tag)) continue;
      if (!own_new(c)) return KI_STATUS_FAIL;
      pg_set_list_head(p, k, c->data);
      r->made[k].erase(c->data);
      r->linked[k].insert(c->data);
      consume(c);
      return 0;
    }
    // No member: only an empty list, counted as such, may say so.
    const _data *none = g_archive.attribute(e, kAttrCount, 1);
    return none && none->type == KI_TYPE_NAT32 && none->value.nat32 == 0 ? 0 : KI_STATUS_FAIL;
  }
  if (k == pg::kEdge) r->edges_read = true;
  const _data *count = g_archive.attribute(e, kAttrCount, 1);
  const _data *coverts = k == pg::kVert ? g_archive.attribute(e, kAttrCoverts, 1) : nullptr;
  if (!count || count->type != KI_TYPE_NAT32) return KI_STATUS_FAIL;
  if (k == pg::kVert && (!coverts || coverts->type != KI_TYPE_NAT32)) return KI_STATUS_FAIL;
  const size_t n = count->value.nat32, pairs = coverts ? coverts->value.nat32 : 0;
  if (n > kids.size() || pairs > kids.size()) return KI_STATUS_FAIL;
  std::vector<void *> members;
  std::unordered_set<void *> seen;
  size_t at = 0;
  for (; at < kids.size() && members.size() < n; ++at) {
    if (!own_new(kids[at]) || !seen.insert(kids[at]->data).second) return KI_STATUS_FAIL;
    members.push_back(kids[at]->data);
  }
  if (members.size() != n) return KI_STATUS_FAIL;
  std::vector<void *> pair_items;
  for (; at < kids.size() && pair_items.size() < 2 * pairs; ++at) {
    if (!of_tag(kids[at], m.member_tag) || !seen.count(kids[at]->data)) return KI_STATUS_FAIL;
    pair_items.push_back(kids[at]->data);
  }
  if (pair_items.size() != 2 * pairs) return KI_STATUS_FAIL;
  struct Fill {
    KtNat32 index, n;
    const KtNat32 *words;
  };
  std::vector<Fill> fills;
  size_t next = 0;
  for (; at < kids.size(); ++at) {
    const _KtKSAObject *c = kids[at];
    KtNat32 index = pg::kProps;
    while (next < m.arrayed_count && index == pg::kProps) {
      const KtNat32 code = m.arrayed[next++];
      if (listed(*r, code) && array_tag(k, idx(code)) && l->slot[idx(code)].offset >= 0) index = idx(code);
    }
    if (index == pg::kProps) return KI_STATUS_FAIL;  // an array with no value left for it, or no array at all
    const KtNat32 tag = array_tag(k, index), per = ks_pg_def(k, index).count;
    const auto *values = static_cast<const _data *>(c->data);
    if (!of_tag(c, tag) || !values || values->type != array_type(tag)) return KI_STATUS_FAIL;
    if (values->value.array.count != n * per || (n && !values->value.array.elements)) return KI_STATUS_FAIL;
    fills.push_back({index, per, static_cast<const KtNat32 *>(values->value.array.elements)});
  }
  for (const Fill &f : fills)
    for (size_t i = 0; i < n; ++i) std::memcpy(pg_at(l, members[i], f.index), f.words + i * f.n, f.n * sizeof(KtNat32));
  if (l->slot[idx(KI_VERT_PROPERTY_COVERT)].offset >= 0 && k == pg::kVert)
    for (size_t i = 0; i < pair_items.size(); i += 2) pg_set_ptr_at(l, pair_items[i], idx(KI_VERT_PROPERTY_COVERT), pair_items[i + 1]);
  for (size_t i = 0; i < n; ++i) pg_set_ptr_at(l, members[i], kPgNextIndex[k], members[(i + 1) % n]);
  pg_set_list_head(p, k, n ? members[0] : nullptr);
  // The members are the primitive's now; the pairs and arrays are used up.
  for (size_t i = 0; i < kids.size(); ++i) {
    if (i < n) {
      r->made[k].erase(kids[i]->data);
      r->linked[k].insert(kids[i]->data);
      consume(kids[i]);
    } else {
      use_up(kids[i]);
    }
  }
  return 0;
}

KtStatus prim_verts_write(KcWriter *w, void *p, KcTagAttributes *a) { return members_write(kVerts, w, p, a); }
KtStatus prim_verts_read(KcTagStackElement *e, KtNat32 status) { return members_read(kVerts, e, status); }
KtStatus prim_polys_write(KcWriter *w, void *p, KcTagAttributes *a) { return members_write(kPolys, w, p, a); }
KtStatus prim_polys_read(KcTagStackElement *e, KtNat32 status) { return members_read(kPolys, e, status); }
KtStatus prim_edges_write(KcWriter *w, void *p, KcTagAttributes *a) { return members_write(kEdges, w, p, a); }
KtStatus prim_edges_read(KcTagStackElement *e, KtNat32 status) { return members_read(kEdges, e, status); }

// A polygon's corners: one node at a time (its successor, then its vertex), or as
// a list of references to the vertices in ring order.
KtStatus vref_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  auto *ring = static_cast<KtGenericReference>(object);
  if (!ring) return KI_STATUS_BAD_ARG;
  KtStatus st = g_archive.start(w, kTagVref, attributes);
  if (KI_FAILED(st)) return st;
  if (t_write.nodes) {
    st |= g_archive.write(kTagVref | KI_KSA_WRITE_REFERENCE, w, 0, 0, ring->next);
    if (!KI_FAILED(st)) st |= g_archive.write(kTagVert | KI_KSA_WRITE_REFERENCE, w, 0, 0, ring->datum);
    return st | g_archive.end(w, kTagVref);
  }
  KtGenericReference n = ring;
  do {
    st |= g_archive.write(kTagVert | KI_KSA_WRITE_REFERENCE, w, 0, 0, n->datum);
    n = n->next;
  } while (n && n != ring && !KI_FAILED(st));
  return st | g_archive.end(w, kTagVref);
}

KtStatus vref_pre_read(KcTagStackElement *e) {
  PrimRead *r = defining();
  if (!r) return 0;
  KtGenericReference node = KiGenericReferenceCreate(nullptr);
  if (!node) return kNoMemory;
  node->next = node;
  r->rings.insert(node);
  if (KtStatus st = g_archive.set_data(e, node)) {
    r->rings.erase(node);
    KiGenericReferenceDestroy(node, nullptr);
    return st;
  }
  return g_archive.give(e, node);
}

// A node names its successor, a node of this read no polygon or edge owns yet, and
// a vertex of this primitive's ring. A list names vertices of that ring, at least
// one. Anything else among the children fails the read.
KtStatus vref_read(KcTagStackElement *e, KtNat32 status) {
  if (status & kErrorBit) return status;
  PrimRead *r = defining();
  if (!r) return 0;
  auto *first = static_cast<KtGenericReference>(g_archive.get_data(e));
  if (!first || !r->rings.count(first)) return KI_STATUS_FAIL;
  std::vector<_KtKSAObject *> corners, successors;
  bool foreign = false;
  each_child(e, [&](_KtKSAObject *c) {
    if (!unconsumed(c)) return;
    if (of_tag(c, kTagVert) && r->linked[pg::kVert].count(c->data)) corners.push_back(c);
    else if (of_tag(c, kTagVref) && c->data) successors.push_back(c);
    else foreign = true;
  });
  if (foreign || corners.empty()) return KI_STATUS_FAIL;
  if (!successors.empty()) {
    void *next = successors[0]->data;
    if (successors.size() != 1 || corners.size() != 1 || !(r->nodes.count(next) || r->rings.count(next)))
      return KI_STATUS_FAIL;
    first->next = static_cast<KtGenericReference>(next);
    first->datum = corners[0]->data;
    r->rings.erase(first);
    r->nodes.insert(first);
    consume(successors[0]);
    consume(corners[0]);
    return 0;
  }
  first->datum = corners[0]->data;
  KtGenericReference last = first;
  KtStatus st = 0;
  for (size_t i = 1; i < corners.size(); ++i) {
    KtGenericReference n = KiGenericReferenceCreate(corners[i]->data);
    if (!n) {
      st = kNoMemory;
      break;
    }
    last->next = n;
    last = n;
  }
  last->next = first;  // closed even when cut short: the element's destroy frees it whole
  if (st) return st;
  for (_KtKSAObject *c : corners) consume(c);
  return 0;
}

// A list goes whole; a node read one at a time goes alone (its successor is
// another element's); a node a polygon or an edge took is theirs.
void vref_destroy(_KtKSAObject *record) {
  if (!record || !record->data) return;
  auto *node = static_cast<KtGenericReference>(record->data);
  record->data = nullptr;
  if (t_read) {
    if (t_read->corners.count(node)) return;
    if (t_read->nodes.erase(node)) node->next = node;
    else t_read->rings.erase(node);
  }
  KiGenericReferenceDestroy(node, nullptr);
}

/* ---- "ProcClass" and "NoProp" ---------------------------------------------------------------------------- */

KtStatus no_prop_read(KcTagStackElement *, KtNat32 status) { return status & kErrorBit ? status : 0; }

KtStatus no_prop_write(KcWriter *w, void *, KcTagAttributes *attributes) {
  KtStatus st = g_archive.start(w, kTagNoProp, attributes);
  return KI_FAILED(st) ? st : st | g_archive.end(w, kTagNoProp);
}

void **procdata_at(KtPrim *p) {
  return static_cast<void **>(pg_at(p->contents->layout[pg::kPrim], p->properties, idx(KI_PRIM_PROPERTY_PROCDATA)));
}

// The class by name; what its procedural data holds is the class's own business,
// written through its archive call-back inside the element.
KtStatus proc_class_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  auto *p = static_cast<KtPrim *>(object);
  if (!p || !p->contents) return KI_STATUS_BAD_ARG;
  void *data = nullptr;
  KtProceduralClass *cls = ks_pg_procedural_class(p, &data);
  const char *name = cls ? KiProceduralClassGetName(cls) : nullptr;
  KtStatus st = 0;
  if (name) {
    _data value = ki::data_none();
    value.type = KI_TYPE_STRING;
    value.value.string = const_cast<char *>(name);
    st |= g_archive.attribute_add(attributes, kAttrName, &value, 0);
  }
  st |= g_archive.start(w, kTagProcClass, attributes);
  if (KI_FAILED(st)) return st;
  // The class's call-backs are called with the types they are declared with.
  if (auto write = name ? reinterpret_cast<KtProcArchiveWriteFunc>(ks_pg_procedural_callback(cls, KI_PROC_CB_ARCHIVE_WRITE)) : nullptr)
    st |= write(p, data, w, nullptr);
  return st | g_archive.end(w, kTagProcClass);
}

// The "Prim" element being read two levels up ("Prim", "PrimProps", "ProcClass").
PrimRead *defining_prim(KcTagStackElement *e) {
  KcTagStackElement *props = g_archive.prev(e);
  KcTagStackElement *prim = props ? g_archive.prev(props) : nullptr;
  PrimRead *r = defining();
  return r && prim && g_archive.get_data(prim) == r ? r : nullptr;
}

KtStatus proc_class_pre_read(KcTagStackElement *e) {
  PrimRead *r = defining_prim(e);
  if (!r) return 0;
  const _data *name = g_archive.attribute(e, kAttrName, 1);
  if (!name || name->type != KI_TYPE_STRING || !name->value.string) return 0;
  KtProceduralClass *cls = ks_pg_procedural_class_find(name->value.string);
  const PgSlot &slot = r->prim->contents->layout[pg::kPrim]->slot[idx(KI_PRIM_PROPERTY_PROCCLASS)];
  if (!cls || slot.offset < 0) return 0;  // no class of that name here: the primitive stays without one
  pg_store_ptr(r->prim->properties, slot.offset, cls);
  auto pre_read = reinterpret_cast<KtProcArchivePreReadFunc>(ks_pg_procedural_callback(cls, KI_PROC_CB_ARCHIVE_PRE_READ));
  void **data = procdata_at(r->prim);
  return pre_read && data ? pre_read(e, r->prim, data) : 0;
}

KtStatus proc_class_read(KcTagStackElement *e, KtNat32 status) {
  if (status & kErrorBit) return status;
  PrimRead *r = defining_prim(e);
  if (!r) return 0;
  void *data = nullptr;
  KtProceduralClass *cls = ks_pg_procedural_class(r->prim, &data);
  auto read = reinterpret_cast<KtProcArchiveReadFunc>(ks_pg_procedural_callback(cls, KI_PROC_CB_ARCHIVE_READ));
  if (!read) return 0;
  _KtKSAObject *first = nullptr;
  each_child(e, [&](_KtKSAObject *c) {
    if (!first && unconsumed(c)) first = c;
  });
  // A child the class read is its own now: the archive neither destroys it nor keeps
  // it as unknown.
  const KtStatus st = read(r->prim, data, first);
  if (!st && first) consume(first);
  return st;
}

// The archive forms of the class and its data: their elements do the reading.
KtStatus procclass_ksa_write(KtPrim *p, void *writer) {
  return g_archive.write(kTagProcClass, static_cast<KcWriter *>(writer), 0, 0, p);
}
KtStatus procdata_ksa_write(KtPrim *p, void *writer) {
  return g_archive.write(kTagNoProp, static_cast<KcWriter *>(writer), 0, 0, p);
}
KtStatus nothing_to_read(KtPrim *, void *) { return 0; }

// A polygon's corner rings by reference; the polygon's element takes them itself.
KtStatus corners_ksa_write(KtPrim *p, void *polygon, void *writer) {
  void *ring = pg_ptr_at(p->contents->layout[pg::kPoly], polygon, t_pg.current_index);
  return g_archive.write(kTagVref | KI_KSA_WRITE_REFERENCE, static_cast<KcWriter *>(writer), 0, 0, ring);
}
KtStatus corners_ksa_read(KtPrim *, void *, void *) { return 0; }

KtStatus edge_link_ksa_write(KtPrim *p, void *edge, void *writer) {
  auto *w = static_cast<KcWriter *>(writer);
  const KtNat32 index = t_pg.current_index;
  if (index == idx(KI_EDGE_PROPERTY_POLYS)) return g_archive.write(kTagEdgePolys, w, 0, 0, edge);
  if (index == idx(KI_EDGE_PROPERTY_EDGES)) return g_archive.write(kTagEdgeEdges, w, 0, 0, edge);
  // A node of the polygons' clipped outlines is in the archive only when those are.
  const KtNat32 clip = idx(KI_POLY_PROPERTY_VREFSCLIP);
  const bool outlines = holds(p->contents, pg::kPoly, clip) && holds(t_write.target, pg::kPoly, clip);
  void *node = index == idx(KI_EDGE_PROPERTY_VREFSCLIP) && !outlines ? nullptr : pg_ptr_at(p->contents->layout[pg::kEdge], edge, index);
  return g_archive.write(kTagVref | KI_KSA_WRITE_REFERENCE, w, 0, 0, node);
}

KtStatus install_archive_forms() {
  using ki::as_func;
  KtStatus st = KiPropertySetCallBack(KI_PRIM_PROPERTY_PROCCLASS, KI_PROPERTY_CB_KSA_READ, as_func(nothing_to_read));
  st |= KiPropertySetCallBack(KI_PRIM_PROPERTY_PROCCLASS, KI_PROPERTY_CB_KSA_WRITE, as_func(procclass_ksa_write));
  st |= KiPropertySetCallBack(KI_PRIM_PROPERTY_PROCDATA, KI_PROPERTY_CB_KSA_READ, as_func(nothing_to_read));
  st |= KiPropertySetCallBack(KI_PRIM_PROPERTY_PROCDATA, KI_PROPERTY_CB_KSA_WRITE, as_func(procdata_ksa_write));
  for (KtNat32 code : {KI_PRIM_PROPERTY_NEXT, KI_PRIM_PROPERTY_PARENT, KI_PRIM_PROPERTY_PREFS, KI_PRIM_PROPERTY_RETAINED,
                       KI_PRIM_PROPERTY_ANCESTORS}) {
    st |= KiPropertySetCallBack(code, KI_PROPERTY_CB_KSA_READ, as_func(nothing_to_read));
    st |= KiPropertySetCallBack(code, KI_PROPERTY_CB_KSA_WRITE, as_func(prim_link_ksa_write));
  }
  for (KtNat32 code : {KI_POLY_PROPERTY_VREFS, KI_POLY_PROPERTY_VREFSCLIP}) {
    st |= KiPropertySetCallBack(code, KI_PROPERTY_CB_KSA_READ + 1, as_func(corners_ksa_read));
    st |= KiPropertySetCallBack(code, KI_PROPERTY_CB_KSA_WRITE + 1, as_func(corners_ksa_write));
  }
  // An edge's links (the edge's element takes them itself); the I/O roles of edges
  // come fourth.
  for (KtNat32 code : {KI_EDGE_PROPERTY_VREFS, KI_EDGE_PROPERTY_VREFSCLIP, KI_EDGE_PROPERTY_POLYS, KI_EDGE_PROPERTY_EDGES}) {
    st |= KiPropertySetCallBack(code, KI_PROPERTY_CB_KSA_READ + 3, as_func(corners_ksa_read));
    st |= KiPropertySetCallBack(code, KI_PROPERTY_CB_KSA_WRITE + 3, as_func(edge_link_ksa_write));
  }
  return st;
}

/* ---- declarations ------------------------------------------------------------------------------------------ */

// The element, or the one the archive kept from an earlier start of this module
// (it names the same functions).
KcTagIntBase *declare(KtNat32 tag, const char *name, KtKSAPreReadFunc pre_read, KtKSAReadFunc read,
                      KtKSAWriteFunc write, KtKSADestroyFunc destroy, KtKSAHandleUnknownFunc unknown, bool *kept,
                      KtNat32 version = kArchiveVersion) {
  if (KcTagIntBase *made = g_archive.declare(tag, name, version, pre_read, read, write, destroy, nullptr, unknown, nullptr))
    return made;
  KcTagIntBase *found = g_archive.known ? g_archive.known(tag & KI_KSA_ID_MASK) : nullptr;
  if (found) *kept = true;
  return found;
}

KtStatus declare_elements() {
  bool kept = false;
  KcTagIntBase *prim = declare(kTagPrim, "Prim", prim_pre_read, prim_read, prim_write, prim_destroy, prim_unknown, &kept);
  if (!prim) return KI_STATUS_FAIL;
  KtStatus st = 0;
  if (!kept) {
    st |= g_archive.declare_attribute(prim, kAttrFlags, "prim_flags", KI_TYPE_BITFIELD);
    st |= g_archive.declare_attribute(prim, kAttrProps, "props", KI_TYPE_NAT32_ARRAY);
    st |= g_archive.map(kTagPrim, kObjectPrim);
  }
  bool props_kept = false, class_kept = false, none_kept = false;
  st |= declare(kTagPrimProps, "PrimProps", nullptr, prim_props_read, prim_props_write, nullptr, nullptr, &props_kept)
            ? 0 : KI_STATUS_FAIL;
  KcTagIntBase *cls = declare(kTagProcClass, "ProcClass", proc_class_pre_read, proc_class_read, proc_class_write, nullptr,
                              nullptr, &class_kept);
  if (!cls) st |= KI_STATUS_FAIL;
  else if (!class_kept) st |= g_archive.declare_attribute(cls, kAttrName, "name", KI_TYPE_STRING);
  st |= declare(kTagNoProp, "NoProp", nullptr, no_prop_read, no_prop_write, nullptr, nullptr, &none_kept)
            ? 0 : KI_STATUS_FAIL;
  // The lists with their counts, and the members, numbered so that references can name them.
  const struct {
    KtNat32 tag;
    const char *name, *count;
    KtKSAReadFunc read;
    KtKSAWriteFunc write;
  } lists[] = {{kTagPrimVerts, "PrimVerts", "verts", prim_verts_read, prim_verts_write},
               {kTagPrimPolys, "PrimPolys", "polys", prim_polys_read, prim_polys_write},
               {kTagPrimEdges, "PrimEdges", "edges", prim_edges_read, prim_edges_write}};
  for (const auto &l : lists) {
    bool list_kept = false;
    KcTagIntBase *made = declare(l.tag, l.name, nullptr, l.read, l.write, nullptr, nullptr, &list_kept);
    if (!made) {
      st |= KI_STATUS_FAIL;
      continue;
    }
    if (list_kept) continue;
    st |= g_archive.declare_attribute(made, kAttrCount, l.count, KI_TYPE_NAT32);
    if (l.tag == kTagPrimVerts) st |= g_archive.declare_attribute(made, kAttrCoverts, "coverts", KI_TYPE_NAT32);
  }
  const struct {
    KtNat32 tag, object;
    const char *name;
    KtKSAPreReadFunc pre_read;
    KtKSAReadFunc read;
    KtKSAWriteFunc write;
    KtKSADestroyFunc destroy;
    KtNat32 version;
  } members[] = {
      {kTagVert | KI_KSA_REFERENCEABLE, kObjectVert, "Vert", vert_pre_read, vert_read, vert_write, vert_destroy, kArchiveVersion},
      {kTagPoly | KI_KSA_REFERENCEABLE, kObjectPoly, "Poly", poly_pre_read, poly_read, poly_write, poly_destroy, kArchiveVersion},
      {kTagEdge | KI_KSA_REFERENCEABLE, kObjectEdge, "Edge", edge_pre_read, edge_read, edge_write, edge_destroy, kArchiveVersion},
      {kTagVref, kObjectVref, "Vref", vref_pre_read, vref_read, vref_write, vref_destroy, kArchiveVersion},
      // Lists carry no version of their own.
      {kTagPrimRef, kObjectPrimRef, "PrimRef", nullptr, pref_read, pref_write, pref_destroy, 0}};
  for (const auto &m : members) {
    bool member_kept = false;
    if (!declare(m.tag, m.name, m.pre_read, m.read, m.write, m.destroy, nullptr, &member_kept, m.version))
      st |= KI_STATUS_FAIL;
    else if (!member_kept) st |= g_archive.map(m.tag & KI_KSA_ID_MASK, m.object);
  }
  const struct {
    KtNat32 tag;
    const char *name;
    KtKSAReadFunc read;
    KtKSAWriteFunc write;
  } pairs[] = {{kTagEdgePolys, "EdgePolys", edge_polys_read, edge_polys_write},
               {kTagEdgeEdges, "EdgeEdges", edge_edges_read, edge_edges_write}};
  for (const auto &x : pairs) {
    bool pair_kept = false;
    if (!declare(x.tag, x.name, nullptr, x.read, x.write, edge_pair_destroy, nullptr, &pair_kept)) st |= KI_STATUS_FAIL;
  }
  st |= install_archive_forms();
  return KI_FAILED(st) ? KI_STATUS_FAIL : 0;
}

}  // namespace

// What the archive kept of a primitive goes with it (through the archive module,
// whose data it is).
void ks_pg_release_unknown_data(KtPrim *p) {
  if (!p || !p->unknown_data) return;
  if (g_archive.destroy_unknown) g_archive.destroy_unknown(static_cast<KcUnknownElement *>(p->unknown_data));
  p->unknown_data = nullptr;
}

bool ks_pg_has_value_archive_form(KtType type, KtNat32 count) {
  const ValueForm f = value_form(type);
  return f.array_tag && count > 0;
}
KtStatus ks_pg_ksa_write_value_prim(KtPrim *p, void *writer) { return p ? value_write(p, p->properties, writer) : KI_STATUS_FAIL; }
KtStatus ks_pg_ksa_read_value_prim(KtPrim *p, void *object) { return p ? value_read(p, p->properties, object) : KI_STATUS_FAIL; }
KtStatus ks_pg_ksa_write_value(KtPrim *p, void *block, void *writer) { return value_write(p, block, writer); }
KtStatus ks_pg_ksa_read_value(KtPrim *p, void *block, void *object) { return value_read(p, block, object); }

// Declares the elements once the archive module's functions are at hand (once in
// the geometry module's life), and forgets those functions when it stops.
KtStatus ks_pg_init_prim_ksa_interp(void) {
  PgVars *v = g_pg;
  if (!v) return KI_STATUS_FAIL;
  if (KiModuleIsInitialised(pg::kModuleArchive, 0) != 0) {
    g_archive = Archive{};
    v->archive_elements_declared = 0;
    return 0;
  }
  if (v->archive_elements_declared) return 0;
  fetch_archive(g_archive);
  if (!g_archive.complete()) return 0;
  v->archive_elements_declared = 1;
  return declare_elements();
}
