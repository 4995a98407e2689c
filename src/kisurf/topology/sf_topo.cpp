// The trimming topology: entity classes and their free lists, vertices, Edges and
// their companion rings, face edges with their pieces, face loops and faces.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "kimemman.h"
#include "kiobject.h"
#include "sf_archive.h"

using namespace sf;

// Records that bound a trimmed surface come from the free lists of one block hung on the module's
// variables, and their classes supply the destroy and owner functions that deletion and upward
// searches dispatch through. A primitive face edge names in third either its face loop or, once
// split, its first piece, so walks step between whole edges and pieces. Face edges sharing a
// boundary form a ring through their links, each link naming the same Edge; linking, splitting and
// merging keep rings, loops and counted vertices in step. KsInitialiseTopology must run before any
// record is created, and KsTerminateTopology takes the lists away.
struct SfTopoVars {
  KtFreeList faces, prim_faces, loops, prim_loops, pieces, prim_edges, links, edges, vertices;
  bool vertex_type_declared;
  KtSfEntityClass face, prim_face, loop, converted_loop, prim_loop, piece, prim_edge, edge;
};

namespace {

SfTopoVars *topo() {
  SfVars *v = ks_sf_vars();
  return v ? v->topo : nullptr;
}

// Null is answered when the topology is down, when the list was not made, or when the list has no
// memory, so each creator tests the result before it calls enter.
template <typename T> T *take(KtFreeList SfTopoVars::*list) {
  SfTopoVars *t = topo();
  if (!t || !(t->*list)) return nullptr;
  auto *r = static_cast<T *>(KiFreeListAllocate(t->*list));
  // The creators set only the fields they know and rely on this clearing for the rest: null links,
  // loops and next pointers, and a vertex count of zero.
  if (r) std::memset(static_cast<void *>(r), 0, sizeof(T));
  return r;
}
void give_back(KtFreeList SfTopoVars::*list, void *r) {
  if (SfTopoVars *t = topo(); t && r) KiFreeListDeallocate(t->*list, r);
}

void enter(KtSfEntity *e, KtSfEntityClass &c) {
  e->klass = &c;
  e->data = nullptr;
}

// These casts hold only while the header h stays the first member of each record, since the same
// address is read both as an entity and as the full record.
KtSfFaceEdge *as_edge(KtSfEntity *e) { return reinterpret_cast<KtSfFaceEdge *>(e); }
KtSfFaceLoop *as_loop(KtSfEntity *e) { return reinterpret_cast<KtSfFaceLoop *>(e); }
KtSfFace *as_face(KtSfEntity *e) { return reinterpret_cast<KtSfFace *>(e); }

/* ---- class operations -------------------------------------------------------------------------- */

void destroy_face(KtSfEntity *e) { give_back(&SfTopoVars::faces, e); }
void destroy_prim_face(KtSfEntity *e) { give_back(&SfTopoVars::prim_faces, e); }
void destroy_loop(KtSfEntity *e) { give_back(&SfTopoVars::loops, e); }
// A loop made over a prim-face loop is named back by that loop's face edges; they
// forget it, and the prim-face loop lets go of it, before its block goes.
void destroy_converted_loop(KtSfEntity *e) {
  // The primitive loop's edges are walked through source, so the primitive loop must still be
  // readable here, or source must already be null. destroy_prim_loop sees to the second.
  KtSfFaceLoop *l = as_loop(e);
  if (KtSfFaceLoop *p = l->source) {
    for (KtSfFaceEdge *f = p->first; f;) {
      if (KtSfFaceEdge *d = ks_sf_first_piece(f)) {
        for (; d; d = d->next)
          if (d->loop == e) d->loop = nullptr;
      } else if (f->third == e) {
        f->third = nullptr;
      }
      // The ring of primitive edges is closed, so the walk has to end at last and not at a null
      // next.
      if (f == p->last) break;
      f = f->next;
    }
    // made is the head of the list on the primitive loop and the next pointer on each converted
    // loop, so one pointer-to-pointer walk unlinks the head and later members alike.
    for (KtSfFaceLoop **at = &p->made; *at; at = &(*at)->made)
      if (*at == l) {
        *at = l->made;
        break;
      }
  }
  give_back(&SfTopoVars::loops, e);
}
// The loops made over a prim-face loop that goes are dead: their face edges went
// with it or follow another loop's.
void destroy_prim_loop(KtSfEntity *e) {
  for (KtSfFaceLoop *l = as_loop(e)->made; l;) {
    KtSfFaceLoop *next = l->made;
    // A converted loop may have been attached to a face since it was made; face is cleared only
    // while it still names the primitive loop that is going.
    if (l->face == e) l->face = nullptr;
    l->source = l->made = nullptr;
    l = next;
  }
  give_back(&SfTopoVars::prim_loops, e);
}
// The link comes from its own free list and has to be returned before the block that names it.
// This does not take the face edge out of its ring; callers do that first.
void destroy_piece(KtSfEntity *e) {
  KsFaceEdgeDestroyTopology(as_edge(e));
  give_back(&SfTopoVars::pieces, e);
}
void destroy_prim_edge(KtSfEntity *e) {
  KsFaceEdgeDestroyTopology(as_edge(e));
  give_back(&SfTopoVars::prim_edges, e);
}
void destroy_edge(KtSfEntity *e) { give_back(&SfTopoVars::edges, e); }

// These owner functions are the upward steps of KsEntityFindOwner. A piece's owner is the
// primitive face edge it was cut from, and an Edge's owner is the first face edge of its ring, or
// null for an empty ring.
KtSfEntity *no_owner(KtSfEntity *) { return nullptr; }
KtSfEntity *loop_owner(KtSfEntity *e) { return as_loop(e)->face; }
KtSfEntity *piece_owner(KtSfEntity *e) { return as_edge(e)->third; }
KtSfEntity *prim_edge_owner(KtSfEntity *e) { return as_edge(e)->loop; }
KtSfEntity *edge_owner(KtSfEntity *e) {
  KtSfFaceEdge *f = reinterpret_cast<KtSfEdge *>(e)->first;
  return f ? &f->h : nullptr;
}

void fill(KtSfEntityClass &c, void (*destroy)(KtSfEntity *), const char *(*name)(void), KtInt32 type,
          KtSfEntity *(*owner)(KtSfEntity *), KtNat32 tag) {
  // The assignment resets the whole class record, so the stream and debug forms have to be filled
  // in after it.
  c = {destroy, name, type, nullptr, nullptr, owner, nullptr, tag};
  ks_sf_entity_fill_stream_forms(c);
  ks_sf_entity_fill_debug(c);
}

}  // namespace

/* ---- topology start-up ---------------------------------------------------------------------------- */

bool ks_sf_topology_up(void) { return topo() != nullptr; }

// The test compares the class address, not the type code, and answers false for a null record or
// while the topology is down.
bool ks_sf_is_prim_face(const void *record) {
  SfTopoVars *t = topo();
  return t && record && static_cast<const KtSfEntity *>(record)->klass == &t->prim_face;
}

namespace {

// A list that cannot be made is answered with the memory it lacked: a start without
// it would be taken for a whole one.
KtStatus make_list(KtFreeList &list, KtNat32 id, size_t size) {
  list = KiFreeListCreate(id, size);
  return list ? 0 : kNoMemory;
}

// Lists that were never made are skipped, and the statuses are or-ed together, so one failure does
// not stop the other lists from being purged.
KtStatus purge_lists(std::initializer_list<KtFreeList> lists) {
  KtStatus s = 0;
  for (KtFreeList l : lists) s |= l ? KiFreeListPurge(l) : 0;
  return s;
}

// Each pointer is cleared as its list goes, so a later take answers null and a second pass over
// the same lists does nothing.
KtStatus destroy_lists(std::initializer_list<KtFreeList *> lists) {
  KtStatus s = 0;
  for (KtFreeList *l : lists)
    if (*l) {
      s |= KiFreeListDestroy(*l);
      *l = nullptr;
    }
  return s;
}

}  // namespace

KtStatus KsFacesInitialise(void) {
  SfTopoVars *t = topo();
  if (!t) return kBad;
  KtStatus s = make_list(t->faces, 0xE0011u, sizeof(KtSfFace));
  s |= make_list(t->prim_faces, 0xE0021u, sizeof(KtPrimFace));
  fill(t->face, destroy_face, [] { return "Face"; }, KI_SF_FACE, no_owner, 0xE000Bu);
  fill(t->prim_face, destroy_prim_face, [] { return "Prim-Face"; }, KI_SF_PRIM_FACE, no_owner, 0xE000Cu);
  return s;
}
KtStatus KsFacesPurge(void) {
  SfTopoVars *t = topo();
  return t ? purge_lists({t->faces, t->prim_faces}) : kBad;
}
KtStatus KsFacesTerminate(void) {
  SfTopoVars *t = topo();
  return t ? destroy_lists({&t->faces, &t->prim_faces}) : kBad;
}

KtStatus KsFaceLoopsInitialise(void) {
  SfTopoVars *t = topo();
  if (!t) return kBad;
  KtStatus s = make_list(t->loops, 0xE0012u, sizeof(KtSfFaceLoop));
  s |= make_list(t->prim_loops, 0xE0022u, sizeof(KtSfFaceLoop));
  fill(t->loop, destroy_loop, [] { return "Face-Loop"; }, KI_SF_FACE_LOOP, loop_owner, 0xE000Fu);
  // Converted loops share the name, type and tag of ordinary face loops and come from the same
  // free list. Only the destroy function differs, so a type test cannot tell the two apart but the
  // class pointer can.
  fill(t->converted_loop, destroy_converted_loop, [] { return "Face-Loop"; }, KI_SF_FACE_LOOP, loop_owner, 0xE000Fu);
  fill(t->prim_loop, destroy_prim_loop, [] { return "Prim-Face-Loop"; }, KI_SF_PRIM_FACE_LOOP, loop_owner, 0xE0010u);
  return s;
}
KtStatus KsFaceLoopsPurge(void) {
  SfTopoVars *t = topo();
  return t ? purge_lists({t->loops, t->prim_loops}) : kBad;
}
KtStatus KsFaceLoopsTerminate(void) {
  SfTopoVars *t = topo();
  return t ? destroy_lists({&t->loops, &t->prim_loops}) : kBad;
}

KtStatus KsFaceEdgesInitialise(void) {
  SfTopoVars *t = topo();
  if (!t) return kBad;
  KtStatus s = make_list(t->pieces, 0xE0013u, sizeof(KtSfFaceEdge));
  s |= make_list(t->prim_edges, 0xE0023u, sizeof(KtSfPrimFaceEdge));
  s |= make_list(t->links, 0xE0014u, sizeof(KtSfFaceEdgeLink));
  fill(t->piece, destroy_piece, [] { return "Face-Edge"; }, KI_SF_FACE_EDGE, piece_owner, 0xE000Du);
  fill(t->prim_edge, destroy_prim_edge, [] { return "Prim-Face-Edge"; }, KI_SF_PRIM_FACE_EDGE, prim_edge_owner,
       0xE000Eu);
  return s;
}
KtStatus KsFaceEdgesPurge(void) {
  SfTopoVars *t = topo();
  return t ? purge_lists({t->pieces, t->prim_edges, t->links}) : kBad;
}
KtStatus KsFaceEdgesTerminate(void) {
  SfTopoVars *t = topo();
  return t ? destroy_lists({&t->pieces, &t->prim_edges, &t->links}) : kBad;
}

KtStatus KsEdgesInitialise(void) {
  SfTopoVars *t = topo();
  // A second start is refused here, because making the list again would lose the one already in
  // use.
  if (!t || t->edges) return kBad;
  const KtStatus s = make_list(t->edges, 0xE0015u, sizeof(KtSfEdge));
  fill(t->edge, destroy_edge, [] { return "Edge"; }, KI_SF_EDGE, edge_owner, 0xE000Au);
  return s;
}
KtStatus KsEdgesPurge(void) {
  SfTopoVars *t = topo();
  return t && t->edges ? KiFreeListPurge(t->edges) : kBad;
}
KtStatus KsEdgesTerminate(void) {
  SfTopoVars *t = topo();
  return t && t->edges ? destroy_lists({&t->edges}) : kBad;
}

// The vertices' list that cannot be made is refused as a bad start.
KtStatus KsVerticesInitialise(void) {
  SfTopoVars *t = topo();
  if (!t) return kBad;
  t->vertices = KiFreeListCreate(0xE0016u, sizeof(KtSfVertex));
  t->vertex_type_declared = false;
  return t->vertices ? 0 : kBad;
}
KtStatus KsVerticesPurge(void) {
  SfTopoVars *t = topo();
  return t ? purge_lists({t->vertices}) : kBad;
}
KtStatus KsVerticesTerminate(void) {
  SfTopoVars *t = topo();
  return t ? destroy_lists({&t->vertices}) : kBad;
}

// The vertex object type is declared once a start, while the object streams run.
KtStatus KsVerticesUpdate(void) {
  SfTopoVars *t = topo();
  if (!t || t->vertex_type_declared || KiModuleIsInitialised(KI_MODULE_OBJECT, 0) != 0) return 0;
  const KtStatus s = ks_sf_vertex_type_declare();
  // The mark is set only when the declaration succeeds, so a failed one is tried again at the next
  // call.
  t->vertex_type_declared = !KI_FAILED(s);
  return s;
}

namespace {
using Step = KtStatus (*)(void);
constexpr Step kStart[] = {KsFacesInitialise, KsFaceLoopsInitialise, KsFaceEdgesInitialise, KsEdgesInitialise,
                           KsVerticesInitialise};
constexpr Step kPurge[] = {KsFacesPurge, KsFaceLoopsPurge, KsFaceEdgesPurge, KsEdgesPurge, KsVerticesPurge};
constexpr Step kStop[] = {KsFacesTerminate, KsFaceLoopsTerminate, KsFaceEdgesTerminate, KsEdgesTerminate,
                          KsVerticesTerminate};
// Every step runs even after one has failed, and the statuses are or-ed. The result tells that
// something failed, not which step it was.
KtStatus each(const Step (&steps)[5]) {
  KtStatus s = 0;
  for (Step step : steps) s |= step();
  return s;
}
}  // namespace

KtStatus KsInitialiseTopology(void) {
  SfVars *v = ks_sf_vars();
  if (!v || v->topo) return kBad;
  auto *t = static_cast<SfTopoVars *>(KiAllocate(sizeof(SfTopoVars)));
  if (!t) return kNoMemory;
  std::memset(static_cast<void *>(t), 0, sizeof *t);
  // The block has to be in place before the steps run, since each of them finds it through topo().
  // It stays there when a step fails, and KsTerminateTopology then skips the lists that were not
  // made.
  v->topo = t;
  return each(kStart);
}

KtStatus KsPurgeTopology(void) { return topo() ? each(kPurge) : kBad; }

KtStatus KsTerminateTopology(void) {
  SfVars *v = ks_sf_vars();
  if (!v || !v->topo) return kBad;
  // The steps still look the block up through topo(), so the pointer is cleared after them and
  // before the block itself is freed.
  const KtStatus s = each(kStop);
  SfTopoVars *t = v->topo;
  v->topo = nullptr;
  return s | KiDeallocate(t);
}

/* ---- entities -------------------------------------------------------------------------------------- */

void KsEntityDelete(KtSfEntity *e) {
  if (!e) return;
  // The mark goes in before the class function runs, because that function gives the record back
  // and e must not be touched afterwards.
  e->data = kSfDeadData;
  e->klass->destroy(e);
}

// Climbs owner by owner until an entity has the wanted type. The low byte of the type orders the
// levels: an entity whose byte is below the wanted one is already above that level, and the answer
// is null.
KtSfEntity *KsEntityFindOwner(KtSfEntity *e, KtInt32 wanted) {
  if (!e) return nullptr;
  if ((ks_sf_type(e) & 0xFF) < (wanted & 0xFF)) return nullptr;
  const bool prim = (wanted & KI_SF_PRIM) != 0;
  // Plain faces and loops have no upward path to the primitive side. The search first goes down to
  // a face edge, from which a piece climbs through its parent and a primitive edge through its
  // loop. A face without loops, or a loop without edges, therefore answers null.
  if (prim) {
    if (ks_sf_type(e) == KI_SF_FACE) {
      KtSfFaceLoop *l = as_face(e)->first;
      if (!l) return nullptr;
      e = &l->h;
    }
    if (ks_sf_type(e) == KI_SF_FACE_LOOP) {
      KtSfFaceEdge *f = as_loop(e)->first;
      if (!f) return nullptr;
      e = &f->h;
    }
  }
  while (e) {
    const KtInt32 type = ks_sf_type(e);
    if (type == wanted) return e;
    // A piece has two parents: loop leads to the plain face and third to the primitive edge. For a
    // plain target the loop is followed, while the owner function would lead to the primitive
    // side.
    if (type == KI_SF_FACE_EDGE && !prim) {
      e = as_edge(e)->loop;
    } else if (type == KI_SF_PRIM_FACE_EDGE && !prim) {
      // A whole primitive edge names its plain loop in third, and the search continues there. Once
      // it is split, third is a piece, and the climb goes on through the primitive loop instead.
      KtSfEntity *third = as_edge(e)->third;
      if (!third) return nullptr;
      if (ks_sf_type(third) == KI_SF_FACE_EDGE)
        e = e->klass->owner(e);
      else if (ks_sf_type(third) == KI_SF_FACE_LOOP)
        e = third;
      else
        return nullptr;
    } else {
      e = e->klass->owner(e);
    }
  }
  return nullptr;
}

void *_KsEntityFindProp(KtInt32 wanted, KtSfEntity *e) {
  if (!e) return nullptr;
  // A request with no type bits, or with the entity's own type, reads the entity itself without a
  // search.
  if ((wanted & 0xFFFF) == 0 || (wanted & 0xFFFF) == ks_sf_type(e)) return e->data;
  KtSfEntity *o = KsEntityFindOwner(e, wanted);
  return o ? o->data : nullptr;
}

// The primitive is reached through the face's owner while evaluated surfaces do not
// record theirs.
KtPrim *KsEntityGetPrimitive(KtSfEntity *e) {
  auto *f = reinterpret_cast<KtPrimFace *>(KsEntityFindOwner(e, KI_SF_PRIM_FACE));
  return f ? f->owner : nullptr;
}

/* ---- vertices ------------------------------------------------------------------------------------------ */

KtSfVertex *KsVertexCreate(void) { return take<KtSfVertex>(&SfTopoVars::vertices); }
void KsVertexDestroy(KtSfVertex *v) { give_back(&SfTopoVars::vertices, v); }
void ks_sf_vertex_release(KtSfVertex *v) {
  if (v && --v->refs <= 0) KsVertexDestroy(v);
}

namespace {
// Puts vertex v at an end of an Edge, counting it once more and the old one once fewer.
void set_end(KtSfVertex *&slot, KtSfVertex *v) {
  if (slot == v) return;
  // The new vertex is counted before the old one is released. With the early return for an
  // unchanged slot, this keeps a vertex from being freed while it is still being placed.
  if (v) ++v->refs;
  ks_sf_vertex_release(slot);
  slot = v;
}
// Key 1 is the start of an Edge and key 0 its finish, the same convention as the key of
// KsEdgeUpdateVertex.
KtSfVertex *&end_of(KtSfEdge *e, KtNat32 key) { return key ? e->start : e->finish; }
}  // namespace

/* ---- Edges --------------------------------------------------------------------------------------------- */

KtSfEdge *KsEdgeCreate(void) {
  auto *e = take<KtSfEdge>(&SfTopoVars::edges);
  if (e) enter(&e->h, topo()->edge);
  return e;
}

// Both vertices are released here because the class's destroy function returns only the block.
// Face edges still in the ring are not unhooked, so callers empty the ring first.
void KsEdgeDestroy(KtSfEdge *e) {
  if (!e) return;
  set_end(e->start, nullptr);
  set_end(e->finish, nullptr);
  KsEntityDelete(&e->h);
}

// Puts f into the ring directly after the first companion, so the first stays first. With A in the
// ring, adding B and then C gives A, C, B and back to A. A face edge without a link is ignored, so
// the link has to be made beforehand.
void KsEdgeAddCompanion(KtSfEdge *e, KtSfFaceEdge *f) {
  if (!e || !f || !f->link) return;
  if (!e->first) {
    e->first = f;
    f->link->next = f;
  } else {
    f->link->next = e->first->link->next;
    e->first->link->next = f;
  }
  f->link->edge = e;
}

KtStatus KsEdgeRemoveCompanions(KtSfEdge *e) {
  if (!e || !e->first) return 0;
  KtStatus s = 0;
  KtSfFaceEdge *f = e->first;
  do {
    // The ring runs through the links, so the next member is read before this one's link is given
    // back.
    KtSfFaceEdge *next = f->link ? f->link->next : nullptr;
    if (f->link) {
      f->link->edge = nullptr;
      SfTopoVars *t = topo();
      s = t ? KiFreeListDeallocate(t->links, f->link) : kBad;
      f->link = nullptr;
    }
    f = next;
  } while (f && f != e->first);
  return s;
}

// Takes f out of the ring but leaves it its link, now with no Edge and no next. The Edge may be
// left with an empty ring; callers test first and destroy the Edge then.
void KsEdgeRemoveFaceEdge(KtSfEdge *e, KtSfFaceEdge *f) {
  if (!e || !f || !f->link || !e->first) return;
  if (f->link->next == f) {
    if (e->first == f) e->first = nullptr;
  } else {
    // The ring is linked one way only, so the member before f is found by going all the way round.
    KtSfFaceEdge *p = f;
    while (p->link->next != f) p = p->link->next;
    p->link->next = f->link->next;
    if (e->first == f) e->first = f->link->next;
  }
  f->link->edge = nullptr;
  f->link->next = nullptr;
}

void KsEdgeSetProp(KtSfEdge *e, KtNat32 flags, void *value) {
  if (!e) return;
  if (flags & KI_SURF_TOPO_EDGE) {
    e->h.data = value;
    if ((flags & KI_SURF_TOPO_START_VERTEX) && e->start) e->start->data = value;
    if ((flags & KI_SURF_TOPO_FINISH_VERTEX) && e->finish) e->finish->data = value;
    // The Edge bit is dropped before the face edges are visited. Otherwise KsFaceEdgeSetProp would
    // call back into this function for the same ring without end.
    flags &= ~(KI_SURF_TOPO_EDGE | KI_SURF_TOPO_START_VERTEX | KI_SURF_TOPO_FINISH_VERTEX);
  }
  if ((flags & KI_SURF_TOPO_FACE_EDGE) && e->first) {
    KtSfFaceEdge *f = e->first;
    do {
      KtSfFaceEdge *next = f->link->next;
      // The vertex bits are withheld because a face edge reads start and finish in its own
      // direction, and for one of sense 0 they would name the opposite ends.
      KsFaceEdgeSetProp(f, flags & ~(KI_SURF_TOPO_START_VERTEX | KI_SURF_TOPO_FINISH_VERTEX), value);
      f = next;
    } while (f && f != e->first);
  }
}

// Gives one vertex to every Edge end that meets at the given end of an Edge. It walks around the
// corner from ring to neighbour and collects the ends, then sets the vertex on all of them, so
// ends that held different vertices come to share one.
KtStatus KsEdgeUpdateVertex(KtSfEdge *edge, KtNat32 key) {
  struct End {
    KtSfEdge *e;
    KtNat32 k;
  };
  // Kept between calls so that linking does not allocate once warm.
  static thread_local std::vector<End> ends, todo;
  ends.clear();
  todo.assign(1, End{edge, key ? 1u : 0u});
  KtSfVertex *chosen = nullptr;
  while (!todo.empty()) {
    const End at = todo.back();
    todo.pop_back();
    bool seen = false;
    // Ends are checked when they are taken off the stack, since the same end can be pushed by
    // several neighbours. This is also what stops the walk when it has gone round the vertex.
    for (const End &x : ends) seen |= x.e == at.e && x.k == at.k;
    if (seen || !at.e) continue;
    ends.push_back(at);
    // The first vertex met is the one kept, so the starting Edge's own vertex wins if it has one.
    if (!chosen) chosen = end_of(at.e, at.k);
    if (!at.e->first) continue;
    // The neighbours go on the stack last first, so that they are taken in ring order
    // and each one's own corner is followed before the next: depth first, as a
    // recursive walk would, which decides the vertex kept.
    const size_t mark = todo.size();
    KtSfFaceEdge *q = at.e->first;
    do {
      // Sense 1 means the face edge runs from the Edge's start to its finish. If the key equals
      // the sense, the face edge begins at this corner and its neighbour is the one before it, met
      // at that one's end; otherwise it is the one after, met at its beginning.
      const KtNat32 s = ks_sf_sense(q);
      KtSfFaceEdge *n;
      KtNat32 t;
      if (at.k == s) {
        n = KsFaceEdgePrev(q);
        t = 0;
      } else {
        n = ks_get_next_face_edge(q);
        t = 1;
      }
      // Here t says whether the neighbour touches the corner with its beginning, and its sense
      // turns that into an Edge key. A neighbour of sense 0 that begins here has t 1, and 1 ^ 0 ^
      // 1 gives 0, the finish of its Edge.
      if (KtSfEdge *e2 = ks_sf_edge_of(n)) todo.push_back({e2, t ^ (n->link->flags & 1u) ^ 1u});
      q = q->link->next;
    } while (q && q != at.e->first);
    std::reverse(todo.begin() + static_cast<std::ptrdiff_t>(mark), todo.end());
  }
  if (!chosen) chosen = KsVertexCreate();
  if (!chosen) return kNoMemory;
  // The chosen vertex cannot be lost in this pass: a slot that already holds it is left alone, and
  // each other slot counts it before releasing its own.
  for (const End &x : ends) set_end(end_of(x.e, x.k), chosen);
  return 0;
}

/* ---- face edges -------------------------------------------------------------------------------------------- */

KtSfFaceEdge *KsFaceEdgeCreate(KtCurve *curve, KtDouble start) {
  auto *f = take<KtSfFaceEdge>(&SfTopoVars::pieces);
  if (!f) return nullptr;
  enter(&f->h, topo()->piece);
  f->curve = curve;
  f->start = start;
  return f;
}

KtSfFaceEdge *KsPrimFaceEdgeCreate(KtSurfCurve *curve) {
  auto *p = take<KtSfPrimFaceEdge>(&SfTopoVars::prim_edges);
  if (!p) return nullptr;
  enter(&p->fe.h, topo()->prim_edge);
  p->fe.curve = ks_sf_curve(curve);
  if (curve) {
    p->fe.start = curve->t0;
    p->finish = curve->t1;
  }
  return &p->fe;
}

// Third holds a piece only after a split; while the edge is whole it holds a plain loop or null.
// The type test tells these apart, and callers take a null answer to mean not split.
KtSfFaceEdge *ks_sf_first_piece(const KtSfFaceEdge *f) {
  return f && ks_sf_is_prim_edge(f) && ks_sf_type(f->third) == KI_SF_FACE_EDGE ? as_edge(f->third) : nullptr;
}

// A piece ends where the next one starts, and the last one where its parent ends. With a parent
// running from 0 to 4 and pieces starting at 0 and 1, the finishes are 1 and 4. Inserting a piece
// therefore shortens the one before it without further work.
KtDouble ks_sf_finish(const KtSfFaceEdge *f) {
  if (ks_sf_is_prim_edge(f)) return reinterpret_cast<const KtSfPrimFaceEdge *>(f)->finish;
  if (f->next) return f->next->start;
  return f->third ? ks_sf_finish(as_edge(f->third)) : f->start;
}

void KsFaceEdgeCreateTopology(KtSfFaceEdge *f) {
  if (!f) return;
  auto *l = take<KtSfFaceEdgeLink>(&SfTopoVars::links);
  if (!l) return;
  // The old link is given up only once a new one is in hand. The old ring is not repaired, so a
  // linked face edge must have left it, or the ring must be about to be rebuilt.
  KsFaceEdgeDestroyTopology(f);
  f->link = l;
  f->work = nullptr;
}

void KsFaceEdgeDestroyTopology(KtSfFaceEdge *f) {
  if (!f || !f->link) return;
  give_back(&SfTopoVars::links, f->link);
  f->link = nullptr;
}

namespace {
KtSfFaceEdge *entry_of(KtSfFaceEdge *prim) {
  KtSfFaceEdge *p = ks_sf_first_piece(prim);
  return p ? p : prim;
}
KtSfFaceEdge *last_piece(KtSfFaceEdge *prim) {
  KtSfFaceEdge *p = ks_sf_first_piece(prim);
  if (!p) return prim;
  while (p->next) p = p->next;
  return p;
}
}  // namespace

// The pieces of one edge form a null-ended list, while the primitive edges form a ring. After the
// last piece the step goes through the parent to the next primitive edge, entering it at its first
// piece if it is split.
KtSfFaceEdge *ks_get_next_face_edge(KtSfFaceEdge *f) {
  if (!f) return nullptr;
  if (!ks_sf_is_prim_edge(f)) {
    if (f->next) return f->next;
    f = as_edge(f->third);
    if (!f) return nullptr;
  }
  return f->next ? entry_of(f->next) : nullptr;
}

// Finds the face edge before f by searching forward, as nothing points back. The cost grows with
// the number of primitive edges in the loop.
KtSfFaceEdge *KsFaceEdgePrev(KtSfFaceEdge *f) {
  if (!f) return nullptr;
  KtSfFaceEdge *prim = f;
  if (!ks_sf_is_prim_edge(f)) {
    prim = as_edge(f->third);
    if (!prim) return nullptr;
    KtSfFaceEdge *p = ks_sf_first_piece(prim);
    // For any piece but the first, the predecessor is a sibling. The first piece falls through to
    // the primitive edge before its parent.
    if (p != f) {
      while (p && p->next != f) p = p->next;
      return p;
    }
  }
  if (!prim->next) return nullptr;
  // In a ring of one edge this loop does not run, and the answer is the last piece of that same
  // edge: split into P and Q, the one before P is Q.
  KtSfFaceEdge *b = prim;
  while (b->next != prim) {
    b = b->next;
    if (!b || b == prim) return nullptr;
  }
  return last_piece(b);
}

KtBoolean KsFaceEdgeIsCompanion(KtSfFaceEdge *f, KtSfFaceEdge *other) {
  if (!f || !f->link || !f->link->next) return 0;
  KtSfFaceEdge *g = f;
  do {
    if (g == other) return 1;
    g = g->link ? g->link->next : nullptr;
  } while (g && g != f);
  return 0;
}

// The count includes f itself, so a boundary shared by two face edges gives 2, one alone on its
// Edge gives 1 and an unlinked one gives 0.
KtNat32 KsFaceEdgeNumberOfCompanions(KtSfFaceEdge *f) {
  if (!f || !f->link || !f->link->next) return 0;
  KtNat32 n = 0;
  KtSfFaceEdge *g = f;
  do {
    ++n;
    g = g->link ? g->link->next : nullptr;
  } while (g && g != f);
  return n;
}

namespace {
// The field that names the parent differs by kind: a primitive edge is held by loop, a piece by
// third.
bool in_loop(const KtSfFaceEdge *f) { return ks_sf_is_prim_edge(f) ? f->loop != nullptr : f->third != nullptr; }
bool is_split(const KtSfFaceEdge *f) { return ks_sf_first_piece(f) != nullptr; }
void give_link(KtSfFaceEdge *f, KtNat32 sense) {
  KsFaceEdgeCreateTopology(f);
  if (f->link) f->link->flags = sense & 1u;
}
}  // namespace

// Joins two face edges into one ring on one Edge and keeps the rule that their senses differ
// exactly when reversed is set. Four cases follow: both already have an Edge, only a has, only b
// has, or neither has. Split primitive edges are refused, because their pieces carry the links.
KtStatus KsFaceEdgeLink(KtSfFaceEdge *a, KtSfFaceEdge *b, KtBoolean reversed) {
  if (!a || !b || is_split(a) || is_split(b) || !in_loop(a) || !in_loop(b)) return kBad;
  KtSfEdge *ea = ks_sf_edge_of(a), *eb = ks_sf_edge_of(b);
  const KtNat32 sa = ks_sf_sense(a), sb = ks_sf_sense(b);
  const bool rev = reversed != 0;
  KtSfEdge *edge = nullptr;
  if (ea && eb) {
    if (ea == eb) return 0;
    static thread_local std::vector<KtSfFaceEdge *> ring;
    ring.clear();
    // The ring is copied out first, since adding a member to the other Edge overwrites the next
    // pointer this walk depends on.
    KtSfFaceEdge *m = b;
    do {
      ring.push_back(m);
      m = m->link->next;
    } while (m && m != b);
    for (KtSfFaceEdge *x : ring) x->link->edge = nullptr;
    // The ring that moves keeps its members' senses relative to one another, so either all of them
    // flip or none. With a and b both of sense 1 and reversed set, b's whole ring is toggled and b
    // ends with 0.
    const bool toggle = (sa == sb && rev) || (sa != sb && !rev);
    for (KtSfFaceEdge *x : ring) {
      x->link->next = nullptr;
      if (toggle) x->link->flags ^= 1u;
      KsEdgeAddCompanion(ea, x);
    }
    // The ends of the Edge that goes keep their vertices through the one that stays.
    set_end(eb->start, nullptr);
    set_end(eb->finish, nullptr);
    eb->first = nullptr;
    KsEntityDelete(&eb->h);
    edge = ea;
  } else if (ea) {
    // The new sense is that of a, turned over if reversed: sense 1 with reversed gives 0, sense 0
    // with reversed gives 1.
    give_link(b, (sa == 1 && rev) || (sa == 0 && !rev) ? 0u : 1u);
    if (!b->link) return 4;
    KsEdgeAddCompanion(ea, b);
    edge = ea;
  } else if (eb) {
    give_link(a, (sb == 1 && rev) || (sb == 0 && !rev) ? 0u : 1u);
    if (!a->link) return 4;
    KsEdgeAddCompanion(eb, a);
    edge = eb;
  } else {
    edge = KsEdgeCreate();
    if (!edge) return 4;
    give_link(a, 1);
    // If either link cannot be had, a's link goes back and the new Edge is deleted before it has
    // companions or vertices. Linking a face edge to itself is allowed and puts it alone on an
    // Edge.
    if (!a->link || (b != a && !(give_link(b, rev ? 0u : 1u), b->link))) {
      KsFaceEdgeDestroyTopology(a);
      KsEntityDelete(&edge->h);
      return 4;
    }
    KsEdgeAddCompanion(edge, a);
    if (b != a) KsEdgeAddCompanion(edge, b);
  }
  return KsEdgeUpdateVertex(edge, 1) | KsEdgeUpdateVertex(edge, 0);
}

namespace {

// Splits one face edge at t; answers the new second part and, for a primitive face
// edge split for the first time, its new first piece.
KtSfFaceEdge *split_one(KtSfFaceEdge *f, KtDouble t, KtSfFaceEdge **first) {
  *first = nullptr;
  // The second part is made before anything is changed, so a shortage leaves the face edge as it
  // was.
  KtSfFaceEdge *n = KsFaceEdgeCreate(f->curve, t);
  if (!n) return nullptr;
  if (ks_sf_is_prim_edge(f)) {
    KtSfFaceEdge *r = KsFaceEdgeCreate(f->curve, f->start);
    if (!r) {
      KsEntityDelete(&n->h);
      return nullptr;
    }
    // A whole primitive edge keeps its plain loop in third, the field that is about to name the
    // first piece. The loop is saved and handed to both pieces.
    KtSfEntity *plain = ks_sf_type(f->third) == KI_SF_FACE_LOOP ? f->third : nullptr;
    r->third = &f->h;
    r->loop = plain;
    n->third = &f->h;
    n->loop = plain;
    r->next = n;
    // The primitive edge stays in its own loop's ring and is only seen as split through third. The
    // plain loop, if there is one, now begins or ends at the pieces instead.
    f->third = &r->h;
    *first = r;
    if (plain) {
      if (as_loop(plain)->first == f) as_loop(plain)->first = r;
      if (as_loop(plain)->last == f) as_loop(plain)->last = n;
    }
  } else {
    n->third = f->third;
    n->loop = f->loop;
    n->next = f->next;
    f->next = n;
    if (f->loop && as_loop(f->loop)->last == f) as_loop(f->loop)->last = n;
  }
  return n;
}

// Gives the two parts of a split face edge to the Edges they now run along; both
// parts keep the sense of the face edge they came from.
void distribute(KtSfFaceEdge *f, KtSfFaceEdge *r, KtSfFaceEdge *n, KtNat32 s, KtSfEdge *e, KtSfEdge *e2) {
  KtSfFaceEdge *part = f;
  // After a first split the pieces carry the links, so the primitive edge gives up its own.
  if (r) {
    KsFaceEdgeDestroyTopology(f);
    part = r;
  }
  give_link(part, s);
  give_link(n, s);
  // With sense 1 the first part lies at the Edge's start and goes to e, the second to e2. With
  // sense 0 the face edge runs against the Edge, so the assignment is the other way round.
  KsEdgeAddCompanion(s ? e : e2, part);
  KsEdgeAddCompanion(s ? e2 : e, n);
}

}  // namespace

// Splits f at curve parameter t and every companion at the matching place, since all of them run
// along the same Edge. The Edge keeps its first half, a new Edge takes the second half, and a new
// vertex stands between them. Without an Edge only f is split. The second part is returned; out
// gets the new first piece if f was a whole primitive edge.
KtSfFaceEdge *KsFaceEdgeSplit(KtSfFaceEdge *f, KtDouble t, KtSfFaceEdge **out) {
  KtSfFaceEdge *dummy = nullptr;
  KtSfFaceEdge **first = out ? out : &dummy;
  *first = nullptr;
  if (!f) return nullptr;
  KtSfEdge *e = ks_sf_edge_of(f);
  if (!e) return split_one(f, t, first);
  KtSfEdge *e2 = KsEdgeCreate();
  KtSfVertex *v = KsVertexCreate();
  if (!e2 || !v) {
    if (e2) KsEntityDelete(&e2->h);
    if (v) KsVertexDestroy(v);
    return nullptr;
  }
  const KtNat32 s = ks_sf_sense(f);
  const KtDouble t0 = f->start, t1 = ks_sf_finish(f);
  // The companions have their own parameter ranges, so the split place is carried over as a
  // fraction of the interval.
  const KtDouble frac = (t - t0) / (t1 - t0);
  // Read before the split, because distribute replaces f's link and the old ring can be entered no
  // other way.
  KtSfFaceEdge *walk = f->link->next;
  KtSfFaceEdge *n = split_one(f, t, first);
  if (!n) {
    KsEntityDelete(&e2->h);
    KsVertexDestroy(v);
    return nullptr;
  }
  // The ring is emptied so that distribute can rebuild it from the parts; the old members are
  // still reached through walk.
  e->first = nullptr;
  e->reserved = nullptr;
  e2->finish = e->finish;  // the reference moves with it
  e->finish = v;
  e2->start = v;
  // The two ends were assigned directly and not through set_end, so the count is set by hand to
  // match them.
  v->refs = 2;
  distribute(f, *first, n, s, e, e2);
  while (walk && walk != f) {
    KtSfFaceEdge *c = walk;
    // The old next pointer is taken before this companion is split, as its link is given back
    // during the split.
    walk = c->link ? c->link->next : nullptr;
    const KtDouble c0 = c->start, c1 = ks_sf_finish(c);
    const KtNat32 sc = ks_sf_sense(c);
    KtSfFaceEdge *cr = nullptr;
    // A companion of the other sense measures the fraction from its finish. If f runs from 0 to 4
    // and is split at 1, the fraction is 0.25, and an opposite companion running from 10 to 20 is
    // split at 17.5.
    KtSfFaceEdge *cn = split_one(c, sc == s ? c0 + frac * (c1 - c0) : c1 + frac * (c0 - c1), &cr);
    if (cn) distribute(c, cr, cn, sc, e, e2);
  }
  return n;
}

namespace {

// f takes g's place in g's ring, with g's link.
void replace_companion(KtSfFaceEdge *f, KtSfFaceEdge *g) {
  KtSfFaceEdgeLink *l = g->link;
  KtSfEdge *e = l->edge;
  // The member before g has to be found while g still has its link. If g is alone, p stays g and
  // the link's next is turned to f itself.
  KtSfFaceEdge *p = g;
  while (p->link->next != g) p = p->link->next;
  KsFaceEdgeDestroyTopology(f);
  f->link = l;
  g->link = nullptr;
  if (l->next == g) l->next = f;
  if (p != g) p->link->next = f;
  if (e && e->first == g) e->first = f;
}

void destroy_curve(KtCurve *c) { ks_sf_face_edge_curve_destroy(c); }

// Deletes a piece, keeping `keep` (or making the parent whole again without one).
// A piece still in a ring leaves it first, so no Edge names a deleted record.
void destroy_piece_keeping(KtSfFaceEdge *d, KtSfFaceEdge *keep) {
  KtSfFaceEdge *parent = as_edge(d->third);
  // Pieces may share a curve with their parent or a neighbour. The curve is destroyed only if
  // neither the parent, the kept piece nor the following piece uses it.
  if (d->curve && d->curve != parent->curve && (!keep || d->curve != keep->curve) &&
      (!d->next || d->curve != d->next->curve))
    destroy_curve(d->curve);
  if (KtSfEntity *l = d->loop) {
    if (!keep) {
      // With nothing kept, the parent takes back its loop in third, which also makes it read as
      // whole again, and it replaces the piece at the loop's ends.
      parent->third = l;
      keep = parent;
    }
    if (as_loop(l)->first == d) as_loop(l)->first = keep;
    if (as_loop(l)->last == d) as_loop(l)->last = keep;
  } else if (!keep) {
    parent->third = nullptr;
  }
  if (KtSfEdge *e = ks_sf_edge_of(d)) {
    KsEdgeRemoveFaceEdge(e, d);
    if (!e->first) KsEdgeDestroy(e);
  }
  KsEntityDelete(&d->h);
}

}  // namespace

// Joins f with the piece after it, the reverse of a split on f's side alone; companions are not
// merged. Pieces on different curves are refused, and so is a last piece. If the two were the only
// pieces, both are deleted and the parent, whole again, is returned in out. Otherwise f grows over
// its neighbour and out stays null.
KtStatus KsFaceEdgeMerge(KtSfFaceEdge *f, KtSfFaceEdge **out) {
  if (out) *out = nullptr;
  if (!f || ks_sf_is_prim_edge(f) || !f->next) return kBad;
  KtSfFaceEdge *n = f->next;
  if (f->curve != n->curve) return kBad;
  KtSfFaceEdge *p = as_edge(f->third);
  if (ks_sf_first_piece(p) != f || n->next) {
    // The joined piece keeps f's Edge if it has one and otherwise takes over the neighbour's,
    // before the neighbour is deleted.
    if (!ks_sf_edge_of(f) && ks_sf_edge_of(n)) replace_companion(f, n);
    // Dropping n from the list is enough to lengthen f, because f's finish is read from whatever
    // now follows it.
    f->next = n->next;
    destroy_piece_keeping(n, f);
    return 0;
  }
  if (ks_sf_edge_of(f))
    replace_companion(p, f);
  else if (ks_sf_edge_of(n))
    replace_companion(p, n);
  f->next = nullptr;
  // The second piece goes first with f kept, so f is briefly the only piece and the loop's last
  // names it. Deleting f then passes both ends of the loop to the parent.
  destroy_piece_keeping(n, f);
  f->next = nullptr;
  destroy_piece_keeping(f, nullptr);
  if (out) *out = p;
  return 0;
}

namespace {

struct Frame {
  KtDouble t[3], n[3];
  bool moving;
};

// The direction of a face edge at the middle of its interval and the normal of its
// surface there, both in model space; moving is false where it does not advance.
// The points are the primitive's at the curve's parameter points: the curve itself
// knows its surface only once the primitive has been updated. The normal comes from
// the surface's normal or its derivatives, whichever it has.
bool frame_of(KtSfFaceEdge *g, Frame &f) {
  KtPrim *prim = KsEntityGetPrimitive(&g->h);
  KtSurfaceObject *surface = prim ? KiPrimitiveGetSurface(prim) : nullptr;
  if (!surface || !g->curve) return false;
  const KtDouble t0 = g->start, t1 = ks_sf_finish(g), tm = 0.5 * (t0 + t1);
  // The second point is a small step towards the finish, so the direction follows the face edge
  // even where its parameters decrease.
  const KtDouble td = t1 > t0 ? tm + 1e-5 : tm - 1e-5;
  KtDouble uv0[2], uv1[2], p0[3], p1[3];
  if (KI_FAILED(ks_sf_curve_uv(g->curve, tm, uv0)) || KI_FAILED(ks_sf_curve_uv(g->curve, td, uv1)) ||
      KI_FAILED(KiPrimitiveSurfacePoint(prim, uv0, p0)) || KI_FAILED(KiPrimitiveSurfacePoint(prim, uv1, p1)) ||
      KI_FAILED(KiSurfaceCalculateNormal(surface, uv0, nullptr, f.n)))
    return false;
  KtDouble len = 0;
  for (int k = 0; k < 3; ++k) {
    f.t[k] = p1[k] - p0[k];
    len += f.t[k] * f.t[k];
  }
  f.moving = len > 0;
  // A face edge that stays at one point still counts as evaluated; callers have to test moving
  // before they use the direction.
  if (!f.moving) return true;
  len = std::sqrt(len);
  for (KtDouble &x : f.t) x = static_cast<KtFloat>(x / len);
  return true;
}

void cross_unit(const KtDouble *a, const KtDouble *b, KtDouble *out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
  // Parallel or zero vectors leave a zero result, which is not divided.
  const KtDouble len = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
  if (len > 0)
    for (int k = 0; k < 3; ++k) out[k] /= len;
}

KtDouble dot(const KtDouble *a, const KtDouble *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

// Across an Edge of two face edges the other one continues the surface; with more,
// the companion whose surface turns least from this one's, on its inner side.
KtSfFaceEdge *KsFaceEdgeGetMergeCompanion(KtSfFaceEdge *f) {
  if (!f || !f->link) return nullptr;
  // In a ring of two, next is the other face edge, and in a ring of one it is f itself. The same
  // answer serves when f's own direction cannot be found.
  if (KsFaceEdgeNumberOfCompanions(f) <= 2) return f->link->next;
  Frame ff;
  if (!frame_of(f, ff) || !ff.moving) return f->link->next;
  KtDouble bf[3], nf[3];
  // This vector is perpendicular to both the direction and the normal, so it lies in the surface
  // across the boundary. The comparisons below work on it and on the negated normals.
  cross_unit(ff.t, ff.n, bf);
  for (int k = 0; k < 3; ++k) nf[k] = -ff.n[k];
  KtSfFaceEdge *best = nullptr;
  // While first holds, a candidate must have a value below this start, so one of exactly 1 is
  // passed over unless e2 is negative.
  KtDouble best_value = 1.0;
  bool first = true;
  for (KtSfFaceEdge *g = f->link->next; g && g != f; g = g->link ? g->link->next : nullptr) {
    Frame fg;
    if (!frame_of(g, fg) || !fg.moving) continue;
    KtDouble bg[3], ng[3];
    cross_unit(fg.t, fg.n, bg);
    for (int k = 0; k < 3; ++k) ng[k] = -fg.n[k];
    const KtDouble d = dot(bf, bg), e1 = dot(ng, nf), e2 = dot(bg, nf), e3 = dot(ng, bf);
    // Only companions whose two dot products have opposite signs compete here; a value of exactly
    // zero is handled further down.
    if ((d > 0 && e1 < 0) || (d < 0 && e1 > 0)) {
      // Until a companion with e2 below 0 turns up, the smallest d wins; from then on only such
      // companions count and the largest d wins. Values 0.2 and -0.5 on the other side leave -0.5
      // as best, a negative-side -0.9 replaces it, and a negative-side -0.3 replaces that.
      if (first) {
        if (e2 < 0) {
          best = g, best_value = d, first = false;
        } else if (d < best_value) {
          best = g, best_value = d;
        }
      } else if (e2 < 0 && d > best_value) {
        best = g, best_value = d;
      }
    } else if (d == 0) {
      if (e2 <= 0 && e3 < 0) {
        if (first || d > best_value) best = g, best_value = d;
        first = false;
      } else if (e2 > 0 && e3 > 0 && first && d < best_value) {
        best = g, best_value = d;
      }
    }
  }
  return best;
}

void KsFaceEdgeSetProp(KtSfFaceEdge *f, KtNat32 flags, void *value) {
  if (!f) return;
  if (flags & KI_SURF_TOPO_FACE_EDGE) {
    f->h.data = value;
    if (KtSfEdge *e = ks_sf_edge_of(f)) {
      // Start and finish are meant in the face edge's own direction, so for sense 0 the Edge's two
      // vertices change places.
      const KtNat32 s = ks_sf_sense(f);
      KtSfVertex *at_start = s ? e->start : e->finish, *at_finish = s ? e->finish : e->start;
      if ((flags & KI_SURF_TOPO_START_VERTEX) && at_start) at_start->data = value;
      if ((flags & KI_SURF_TOPO_FINISH_VERTEX) && at_finish) at_finish->data = value;
    }
    // The face edge bit is cleared so that KsEdgeSetProp does not come back to the whole ring.
    flags &= ~(KI_SURF_TOPO_FACE_EDGE | KI_SURF_TOPO_START_VERTEX | KI_SURF_TOPO_FINISH_VERTEX);
  }
  if ((flags & KI_SURF_TOPO_EDGE) && ks_sf_edge_of(f)) KsEdgeSetProp(ks_sf_edge_of(f), flags, value);
}

/* ---- face loops ---------------------------------------------------------------------------------------------- */

KtSfFaceLoop *KsFaceLoopCreate(void) {
  auto *l = take<KtSfFaceLoop>(&SfTopoVars::loops);
  if (l) enter(&l->h, topo()->loop);
  return l;
}

KtSfFaceLoop *ks_sf_converted_loop_create(KtSfEntity *prim_loop) {
  auto *l = take<KtSfFaceLoop>(&SfTopoVars::loops);
  if (!l) return nullptr;
  enter(&l->h, topo()->converted_loop);
  // The new loop names the primitive loop as its face until KsFaceAttachFaceLoop puts it on a real
  // one.
  l->face = prim_loop;
  if (ks_sf_type(prim_loop) == KI_SF_PRIM_FACE_LOOP) {
    KtSfFaceLoop *p = as_loop(prim_loop);
    l->source = p;
    l->made = p->made;
    p->made = l;
  }
  return l;
}

// Hands the converted loops of one primitive loop over to another by joining the whole list in
// front of the receiver's own. A loop already attached to a plain face keeps that face and changes
// only its source.
void ks_sf_converted_loops_move(KtSfFaceLoop *from, KtSfFaceLoop *to) {
  if (!from || !to || from == to || !from->made) return;
  if (ks_sf_type(&from->h) != KI_SF_PRIM_FACE_LOOP || ks_sf_type(&to->h) != KI_SF_PRIM_FACE_LOOP) return;
  KtSfFaceLoop *tail = from->made;
  for (KtSfFaceLoop *l = from->made; l; l = l->made) {
    l->source = to;
    if (l->face == &from->h) l->face = &to->h;
    tail = l;
  }
  tail->made = to->made;
  to->made = from->made;
  from->made = nullptr;
}

KtSfFaceLoop *KsPrimFaceLoopCreate(void) {
  auto *l = take<KtSfFaceLoop>(&SfTopoVars::prim_loops);
  if (l) enter(&l->h, topo()->prim_loop);
  return l;
}

// Keeps the ring closed, with last followed by first, and a lone face edge followed by itself.
// Walks therefore stop at last, as next does not become null in a ring built here.
void KsFaceLoopPrependFaceEdge(KtSfFaceLoop *l, KtSfFaceEdge *f) {
  if (!l || !f) return;
  if (!l->first) {
    l->first = l->last = f;
    f->next = f;
  } else {
    f->next = l->first;
    l->last->next = f;
    l->first = f;
  }
  f->loop = &l->h;
}

KtSfFaceLoop *KsFaceLoopAppendFaceEdge(KtSfFaceLoop *l, KtSfFaceEdge *f) {
  if (!l || !f) return l;
  if (!l->first) {
    l->first = l->last = f;
    f->next = f;
  } else {
    // The old last still points to the first, so copying its next closes the ring through f.
    f->next = l->last->next;
    l->last->next = f;
    l->last = f;
  }
  f->loop = &l->h;
  return l;
}

KtSfFaceEdge *ks_get_first_face_edge(KtSfFaceLoop *l) {
  if (!l || !l->first) return nullptr;
  return ks_sf_is_prim_edge(l->first) ? entry_of(l->first) : l->first;
}

KtSfFaceEdge *ks_get_last_face_edge(KtSfFaceLoop *l) {
  if (!l || !l->last) return nullptr;
  return ks_sf_is_prim_edge(l->last) ? last_piece(l->last) : l->last;
}

namespace {
void drop_face_edge(KtSfFaceEdge *d, KtSfEntity *plain) {
  if (KtSfEdge *e = ks_sf_edge_of(d)) {
    KsEdgeRemoveFaceEdge(e, d);
    if (!e->first) KsEdgeDestroy(e);
  }
  KsEntityDelete(&d->h);
  // The loop loses its face and both ends, as the face edge they named is gone.
  // KsPrimFaceLoopClean recognises dead loops by the missing face.
  if (plain) {
    KtSfFaceLoop *l = as_loop(plain);
    l->face = nullptr;
    l->first = l->last = nullptr;
  }
}
}  // namespace

// Deletes all face edges of a primitive loop, with their pieces, curves and any Edges left empty,
// and then the plain loops that ran along them. The primitive loop itself stays, empty, for the
// caller to delete.
void KsPrimFaceLoopClean(KtSfFaceLoop *l) {
  if (!l || !l->first) return;
  KtSfFaceEdge *last = l->last, *e = l->first;
  for (;;) {
    KtSfFaceEdge *next = e->next;
    if (KtSfFaceEdge *d = ks_sf_first_piece(e)) {
      KtCurve *gone = nullptr;
      while (d) {
        KtSfFaceEdge *dn = d->next;
        // Neighbouring pieces can share a curve, so the one just destroyed is remembered and not
        // destroyed twice. The parent's curve is left until its pieces are gone.
        if (d->curve && d->curve != e->curve && d->curve != gone) {
          gone = d->curve;
          destroy_curve(d->curve);
        }
        drop_face_edge(d, ks_sf_type(d->loop) == KI_SF_FACE_LOOP ? d->loop : nullptr);
        d = dn;
      }
      destroy_curve(e->curve);
      drop_face_edge(e, nullptr);
    } else {
      destroy_curve(e->curve);
      drop_face_edge(e, ks_sf_type(e->third) == KI_SF_FACE_LOOP ? e->third : nullptr);
    }
    if (e == last || !next) break;
    e = next;
  }
  // Before the dead loops go: their deletion walks what is left of this one.
  l->first = l->last = nullptr;
  if (ks_sf_type(l->face) == KI_SF_PRIM_FACE) {
    auto *f = reinterpret_cast<KtPrimFace *>(l->face);
    for (KtNat32 i = 0; f->grid && i < KtNat32(f->nu) * f->nv; ++i) {
      KtSfFace *sub = f->grid[i];
      if (!sub) continue;
      for (KtSfFaceLoop **at = &sub->first; *at;) {
        KtSfFaceLoop *x = *at;
        // A loop without a face was emptied above and is unlinked and deleted. Loops belonging to
        // other primitive loops still have theirs and are stepped over.
        if (x->face) {
          at = &x->next;
          continue;
        }
        *at = x->next;
        KsEntityDelete(&x->h);
      }
    }
  }
}

void KsFaceLoopSetProp(KtSfFaceLoop *l, KtNat32 flags, void *value) {
  if (!l) return;
  if (flags & KI_SURF_TOPO_FACE_LOOP) l->h.data = value;
  if (!(flags & 0x3Cu)) return;
  KtSfFaceEdge *f = ks_get_first_face_edge(l), *last = ks_get_last_face_edge(l);
  while (f) {
    KsFaceEdgeSetProp(f, flags, value);
    // The stop at last is needed because stepping on from it leads back into the ring.
    if (f == last) break;
    f = ks_get_next_face_edge(f);
  }
}

// Compares the start of the first face edge with the finish of the last in the surface's
// parameters. Ends that meet in space but at different parameter values do not count as closed,
// and gaps between inner face edges are not looked for.
KtBoolean KsFaceLoopIsClosed(KtSfFaceLoop *l) {
  KtSfFaceEdge *a = ks_get_first_face_edge(l), *b = ks_get_last_face_edge(l);
  if (!a || !b || !a->curve || !b->curve) return 0;
  KtDouble p[2], q[2];
  if (KI_FAILED(ks_sf_curve_uv(a->curve, a->start, p)) || KI_FAILED(ks_sf_curve_uv(b->curve, ks_sf_finish(b), q)))
    return 0;
  return near(p[0], q[0], kParameterEps) && near(p[1], q[1], kParameterEps);
}

/* ---- faces ------------------------------------------------------------------------------------------------------ */

KtSfFace *KsFaceCreate(KtSurfaceObject *surface) {
  auto *f = take<KtSfFace>(&SfTopoVars::faces);
  if (!f) return nullptr;
  enter(&f->h, topo()->face);
  f->surface = surface;
  return f;
}

// Destroys the surface and then the face. Attached loops are not touched, so they have to be dealt
// with beforehand.
void KsFaceDestroy(KtSfFace *f) {
  if (!f) return;
  if (f->surface && f->surface->table && f->surface->table->destroy) f->surface->table->destroy(f->surface);
  KsEntityDelete(&f->h);
}

void KsFaceAttachFaceLoop(KtSfFace *f, KtSfFaceLoop *l) {
  if (!f || !l) return;
  l->next = f->first;
  f->first = l;
  l->face = &f->h;
}

KtPrimFace *KsPrimFaceCreate(KtSurfaceObject *surface) {
  auto *f = take<KtPrimFace>(&SfTopoVars::prim_faces);
  if (!f) return nullptr;
  enter(&f->f.h, topo()->prim_face);
  f->f.surface = surface;
  // The creator holds the first reference; ks_sf_prim_face_hold adds further ones.
  f->refs = 1;
  return f;
}

// Empties the face but leaves its surface, which is returned. The loops go before the grid because
// KsPrimFaceLoopClean looks through the grid's faces for dead loops.
KtSurfaceObject *KsPrimFaceClean(KtPrimFace *f) {
  if (!f) return nullptr;
  for (KtSfFaceLoop *l = f->f.first; l;) {
    KtSfFaceLoop *next = l->next;
    KsPrimFaceLoopClean(l);
    KsEntityDelete(&l->h);
    l = next;
  }
  if (f->grid) {
    for (KtNat32 i = 0; i < KtNat32(f->nu) * f->nv; ++i)
      if (f->grid[i]) KsFaceDestroy(f->grid[i]);
    KiDeallocate(f->grid);
    f->grid = nullptr;
    f->nu = f->nv = 0;
    f->flags = 0;
  }
  if (f->f.surface) f->f.surface->flags &= ~0x200000u;
  return f->f.surface;
}

// Lets go of one reference. While others remain the result is their number, so a positive answer
// is not an error: with 3 references it returns 2. The face is taken down only with the last one.
KtStatus KsPrimFaceDestroy(KtPrimFace *f) {
  if (!f) return 0;
  if (f->refs > 1) return --f->refs;
  f->refs = 0;
  KsPrimFaceClean(f);
  f->f.first = nullptr;
  if (KtSurfaceObject *s = f->f.surface; s && s->table && s->table->destroy) s->table->destroy(s);
  KsEntityDelete(&f->f.h);
  return 0;
}

// The owner that lets go of a face others still hold leaves it unowned; the next
// holder to reach it through its primitive becomes its owner.
KtStatus ks_sf_prim_face_release(KtPrimFace *f, KtPrim *holder) {
  if (!f) return 0;
  if (f->refs > 1 && f->owner == holder) f->owner = nullptr;
  // The remaining count is turned into 0 here, so that callers see a plain status.
  const KtStatus left = KsPrimFaceDestroy(f);
  return left > 0 ? 0 : left;
}

KtPrim *ks_sf_prim_face_owner(const KtPrimFace *f) { return f ? f->owner : nullptr; }

KtStatus ks_sf_prim_face_hold(KtPrimFace *f, KtPrim *holder) {
  if (!f) return 0;
  ++f->refs;
  if (!f->owner) f->owner = holder;
  return 0;
}

void KsPrimFaceRemovePrimFaceLoop(KtPrimFace *f, KtSfFaceLoop *l) {
  if (!f || !l) return;
  for (KtSfFaceLoop **at = &f->f.first; *at; at = &(*at)->next)
    if (*at == l) {
      *at = l->next;
      // The loop is already out of the face's list at this point, so nothing reaches it there
      // while it is emptied and deleted.
      KsPrimFaceLoopClean(l);
      KsEntityDelete(&l->h);
      return;
    }
}

void KsFaceSetProp(KtSfFace *f, KtNat32 flags, void *value) {
  if (!f) return;
  if (flags & KI_SURF_TOPO_FACE) f->h.data = value;
  if (!(flags & 0x3Eu)) return;
  for (KtSfFaceLoop *l = f->first; l; l = l->next) KsFaceLoopSetProp(l, flags, value);
}

// Makes one plain loop over each primitive loop and points the face edges back at it, pieces
// through loop and whole edges through third. No face edges are copied, so both loops run over the
// same records. If memory runs out, the loops made so far are returned.
KtSfFaceLoop *KsPrimFaceCreateFaceLoops(KtPrimFace *f) {
  KtSfFaceLoop *head = nullptr, **tail = &head;
  for (KtSfFaceLoop *p = f ? f->f.first : nullptr; p; p = p->next) {
    KtSfFaceLoop *l = ks_sf_converted_loop_create(&p->h);
    if (!l) break;
    l->first = p->first ? entry_of(p->first) : nullptr;
    for (KtSfFaceEdge *e = p->first; e;) {
      if (KtSfFaceEdge *d = ks_sf_first_piece(e))
        for (; d; d = d->next) d->loop = &l->h;
      else
        e->third = &l->h;
      if (e == p->last) break;
      e = e->next;
    }
    l->last = p->last ? last_piece(p->last) : nullptr;
    *tail = l;
    tail = &l->next;
  }
  return head;
}

// Calls fn for Edges met along the face's loops and stops at the first nonzero status. The face
// edge is still used after fn returns, so fn must not delete it.
KtStatus KsPrimFaceApplyToEdges(KtSfFace *f, KtSfEdgeFunc fn) {
  if (!f || !fn) return 0;
  for (KtSfFaceLoop *l = f->first; l; l = l->next) {
    KtSfFaceEdge *e = ks_get_first_face_edge(l), *last = ks_get_last_face_edge(l);
    while (e) {
      KtSfEdge *edge = ks_sf_edge_of(e);
      // An Edge is taken only from the first face edge of its ring, so one that bounds this face
      // twice is visited once. An Edge whose first companion lies in another face is not visited
      // from here.
      if (edge && edge->first == e)
        if (const KtStatus s = fn(edge)) return s;
      if (e == last) break;
      e = ks_get_next_face_edge(e);
    }
  }
  return 0;
}

namespace {
thread_local KtSfVertexFunc t_vertex_function = nullptr;
KtStatus apply_to_ends(KtSfEdge *e) {
  // Vertices are passed as they stand, null if the Edge has none, and one shared by several Edges
  // is passed once for each end.
  const KtStatus s = t_vertex_function(e->start);
  return s ? s : t_vertex_function(e->finish);
}
}  // namespace

KtStatus KsPrimFaceApplyToVertices(KtSfFace *f, KtSfVertexFunc fn) {
  if (!fn) return 0;
  // The previous function is put back afterwards, so fn may itself start another vertex walk on
  // this thread.
  const KtSfVertexFunc saved = t_vertex_function;
  t_vertex_function = fn;
  const KtStatus s = KsPrimFaceApplyToEdges(f, apply_to_ends);
  t_vertex_function = saved;
  return s;
}

// Reverses the running direction of every loop, primitive edge and piece, turns over the senses of
// the links to match, and toggles the left-handed flag of the surfaces. The Edges keep their own
// start and finish, which is why the senses have to flip.
void KsPrimFaceChangeHandedness(KtPrimFace *f) {
  if (!f) return;
  for (KtSfFaceLoop *l = f->f.first; l; l = l->next) {
    std::vector<KtSfFaceEdge *> edges;
    for (KtSfFaceEdge *e = l->first; e;) {
      edges.push_back(e);
      if (e == l->last) break;
      e = e->next;
    }
    // The loop is emptied and refilled by prepending, which turns edges A, B, C into C, B, A.
    l->first = l->last = nullptr;
    for (KtSfFaceEdge *e : edges) {
      if (KtSfFaceEdge *d = ks_sf_first_piece(e)) {
        std::vector<KtSfFaceEdge *> pieces;
        for (; d; d = d->next) pieces.push_back(d);
        const KtDouble finish = ks_sf_prim_finish(e);
        for (size_t i = 0; i < pieces.size(); ++i) {
          KtSfFaceEdge *p = pieces[i];
          // Each piece now starts where it used to end. Starts 0, 1, 3 under a parent from 0 to 4
          // become 1, 3, 4, and in reversed order the pieces run 4 to 3, 3 to 1 and 1 to 0. Going
          // upwards reads each following start before it is changed.
          p->start = i + 1 < pieces.size() ? pieces[i + 1]->start : finish;
          p->next = i > 0 ? pieces[i - 1] : nullptr;
          if (p->link) p->link->flags ^= 1u;
        }
        // The former last piece now leads the list, so the parent has to name it as its first.
        e->third = &pieces.back()->h;
      } else if (e->link) {
        e->link->flags ^= 1u;
      }
      std::swap(e->start, ks_sf_prim_finish(e));
      KsFaceLoopPrependFaceEdge(l, e);
    }
  }
  if (f->f.surface) f->f.surface->flags ^= KI_SURF_FLAG_LEFT_HANDED;
  for (KtNat32 i = 0; f->grid && i < KtNat32(f->nu) * f->nv; ++i) {
    KtSfFace *sub = f->grid[i];
    if (!sub) continue;
    // The face edges were already reversed through the primitive loops, so the plain loops over
    // them only exchange their ends.
    for (KtSfFaceLoop *l = sub->first; l; l = l->next) std::swap(l->first, l->last);
    if (sub->surface) sub->surface->flags ^= KI_SURF_FLAG_LEFT_HANDED;
  }
}
