/*
 * sf_topo.h - the trimming topology inside the surfaces module: entities (faces,
 * face loops, face edges, Edges and their primitive forms), vertices, companion
 * links and surface curves, with the operations the module's parts share.
 */
#ifndef KI_SF_TOPO_H
#define KI_SF_TOPO_H

#include "sf_internal.h"

/* Entity types: the low byte orders the levels, 0x8000 marks the primitive forms. */
enum : KtInt32 {
  KI_SF_FACE = 1,
  KI_SF_FACE_LOOP = 2,
  KI_SF_FACE_EDGE = 4,
  KI_SF_EDGE = 8,
  KI_SF_PRIM = 0x8000,
  KI_SF_PRIM_FACE = 0x8001,
  KI_SF_PRIM_FACE_LOOP = 0x8002,
  KI_SF_PRIM_FACE_EDGE = 0x8004,
};

/* The topology data of a deleted entity. */
inline void *const kSfDeadData = reinterpret_cast<void *>(0xDEADu);

struct KtSfEntity;
struct KtSfEntityClass {
  void (*destroy)(KtSfEntity *entity);
  const char *(*name)(void);
  KtInt32 type;
  KtStatus (*write)(KtSfEntity *entity, void *stream);
  KtStatus (*read)(KtSfEntity *entity, void *stream);
  KtSfEntity *(*owner)(KtSfEntity *entity);
  void (*debug)(KtSfEntity *entity);
  KtNat32 tag;
};

struct KtSfEntity {
  KtSfEntityClass *klass;
  void *data; /* the user's topology data */
};

struct KtSfVertex {
  void *data;
  KtInt32 refs; /* Edge ends using it */
};

struct KtSfFaceEdge;
struct KtSfEdge;
struct KtSurfCurve;

/* A face edge's place in the companion ring of its Edge; bit 0 of flags the sense. */
struct KtSfFaceEdgeLink {
  KtSfFaceEdge *next;
  KtSfEdge *edge;
  KtNat32 flags;
};

struct KtSfEdge {
  KtSfEntity h;
  KtSfFaceEdge *first;
  KtSfVertex *start, *finish;
  void *reserved;
};

/* A piece (type 4) or a primitive face edge (0x8004, with its finish). */
struct KtSfFaceEdge {
  KtSfEntity h;
  KtSfEntity *loop;
  KtSfEntity *third; /* piece: parent; primitive: first piece, plain loop or null */
  KtSfFaceEdge *next;
  KtDouble start;
  KtCurve *curve; /* a surface curve, or within a cell a discont-surf-curve over one */
  void *work;
  KtSfFaceEdgeLink *link;
  void *props;
};
struct KtSfPrimFaceEdge {
  KtSfFaceEdge fe;
  KtDouble finish;
};

struct KtSfFaceLoop {
  KtSfEntity h;
  KtSfEntity *face;
  KtSfFaceLoop *next;
  KtSfFaceEdge *first, *last;
  void *props;
  KtSfFaceLoop *source; /* a loop made over a prim-face loop: that loop while it lives */
  KtSfFaceLoop *made;   /* a prim-face loop: the first loop made over it; such a loop: the next */
};

struct KtSfFace {
  KtSfEntity h;
  KtSfFaceLoop *first;
  KtSurfaceObject *surface;
  void *reserved;
};

/* The root of a surface primitive's topology, shared by the primitives that hold it. */
struct KtPrimFace {
  KtSfFace f;
  KtPrim *owner;
  KtSfFace **grid; /* nu x nv sub-faces, v outer */
  KtNat16 nu, nv;
  KtNat32 refs;
  KtNat16 flags;
};

/* A curve in the parameter space of the surface it trims. */
struct KtSurfCurve {
  KtCurve base;
  KtSurfaceCurveClass *klass;
  void *data;
  KtSurfaceObject *surface;
  KtDouble t0, t1;
  KtDouble *discs;
  KtNat16 count;
  KtNat8 flags; /* 1 closed, 2 linear */
};

/* The shapes of the surface-curve class call-backs. */
typedef KtStatus (*KtSfCurveDestroyFunc)(void *data);
typedef KtStatus (*KtSfCurveUvPointFunc)(void *data, KtDouble t, KtDouble *uv);
typedef KtStatus (*KtSfCurveUvDerivFunc)(void *data, KtDouble t, KtDouble *uv, KtDouble *duv);
typedef void *(*KtSfCurveCopyFunc)(void *data);
typedef KtStatus (*KtSfCurveDebugFunc)(void *data);
typedef KtStatus (*KtSfCurveWriteFunc)(void *data, void *stream);
typedef void *(*KtSfCurveReadFunc)(void *stream);

/* ---- module steps ----------------------------------------------------------------------------- */
/* The topology: faces, face loops, face edges, Edges and vertices, in that order. */
KtStatus KsInitialiseTopology(void);
KtStatus KsPurgeTopology(void);
KtStatus KsTerminateTopology(void);
KtStatus KsFacesInitialise(void);
KtStatus KsFacesPurge(void);
KtStatus KsFacesTerminate(void);
KtStatus KsFaceLoopsInitialise(void);
KtStatus KsFaceLoopsPurge(void);
KtStatus KsFaceLoopsTerminate(void);
KtStatus KsFaceEdgesInitialise(void);
KtStatus KsFaceEdgesPurge(void);
KtStatus KsFaceEdgesTerminate(void);
KtStatus KsEdgesInitialise(void);
KtStatus KsEdgesPurge(void);
KtStatus KsEdgesTerminate(void);
KtStatus KsVerticesInitialise(void);
KtStatus KsVerticesPurge(void);
KtStatus KsVerticesTerminate(void);
/* Declares the vertex object type once a start, while the object streams run. */
KtStatus KsVerticesUpdate(void);
bool ks_sf_topology_up(void);

/* ---- entities and vertices -------------------------------------------------------------------- */
inline KtInt32 ks_sf_type(const KtSfEntity *e) { return e ? e->klass->type : 0; }
void KsEntityDelete(KtSfEntity *entity);
KtSfEntity *KsEntityFindOwner(KtSfEntity *entity, KtInt32 wanted);
void *_KsEntityFindProp(KtInt32 wanted, KtSfEntity *entity);
KtPrim *KsEntityGetPrimitive(KtSfEntity *entity);
KtSfVertex *KsVertexCreate(void);
void KsVertexDestroy(KtSfVertex *vertex);
/* Takes one reference; the vertex goes when its count drops from 1 to 0. */
void ks_sf_vertex_release(KtSfVertex *vertex);

/* ---- object streams (sf_store.cpp) ----------------------------------------------------------- */
/* The entity persistence steps of the module's start, update, purge and stop; the
 * update declares the entity object type while the object streams run. */
KtStatus ks_sf_entity_initialise(void);
KtStatus ks_sf_entity_update(void);
KtStatus ks_sf_entity_purge(void);
KtStatus ks_sf_entity_terminate(void);
KtStatus ks_sf_vertex_type_declare(void);
/* Sets the class's write and read of its type. */
void ks_sf_entity_fill_stream_forms(KtSfEntityClass &entity_class);
/* The type word, then (not null) the entity by reference. */
KtStatus ks_sf_entity_write(KtSfEntity *entity, void *stream);
/* Type 0 reads as null; a type other than the expected one (0: any) is refused with
 * 0x40000012 and stays read ahead for the next read. */
KtStatus ks_sf_entity_read(KtSfEntity **out, KtInt32 expected, void *stream);

/* ---- Edges ------------------------------------------------------------------------------------ */
KtSfEdge *KsEdgeCreate(void);
void KsEdgeDestroy(KtSfEdge *edge);
void KsEdgeAddCompanion(KtSfEdge *edge, KtSfFaceEdge *fe);
/* Frees the links of every face edge of the ring; the status of the last free. */
KtStatus KsEdgeRemoveCompanions(KtSfEdge *edge);
void KsEdgeRemoveFaceEdge(KtSfEdge *edge, KtSfFaceEdge *fe);
void KsEdgeSetProp(KtSfEdge *edge, KtNat32 flags, void *value);
KtStatus KsEdgeUpdateVertex(KtSfEdge *edge, KtNat32 key);

/* ---- surface curves --------------------------------------------------------------------------- */
/* A class record at the head of the surface-curve class list (null when the list has
 * none left), and its removal from the list. */
KtSurfaceCurveClass *KsEvalSurfCurveCreate(void);
KtStatus KsEvalSurfCurveDestroy(KtSurfaceCurveClass *curve_class);
KtSurfaceCurveClass *KsEvalSurfCurveLookup(const char *name);
KtStatus KsSurfaceCurveClassSetKSATag(KtSurfaceCurveClass *curve_class, KtInt32 tag);
KtSurfCurve *KsSurfCurveCreate(KtSurfaceCurveClass *curve_class, void *data, KtSurfaceObject *surface, KtDouble t0,
                               KtDouble t1, KtBoolean closed, KtBoolean linear, KtNat32 count, const KtDouble *discs);
KtStatus KsSurfCurveDestroy(KtSurfCurve *curve);
void KsSurfCurveUpdate(KtSurfCurve *curve, KtSurfaceObject *surface);
/* 0x40000012 and nothing written when the class has no name or no write call-back. */
KtStatus KsSurfCurveWrite(KtSurfCurve *curve, void *stream);
/* Null for an unknown class (status 0x40000022) or a failed read; a disc array that
 * cannot be made leaves the count 0 with 0x40000006. */
KtSurfCurve *KsSurfCurveRead(void *stream, KtStatus *status);
/* A cleared record of the curves' free list, and its return. */
KtSurfCurve *ks_sf_take_curve(void);
void ks_sf_give_curve(KtSurfCurve *curve);
/* The curve's parameter-space point at t. */
KtStatus ks_sf_curve_uv(KtSurfCurve *curve, KtDouble t, KtDouble *uv);
/* A face edge's curve is a surface curve or, on a cell of a primitive cut at its
 * discontinuities, a discont-surf-curve standing for one there. These read it either
 * way: the surface curve it stands for (null for none), whether it is a
 * discont-surf-curve, its parameter-space point at t; and destroy it (a
 * discont-surf-curve gives back only its own record). */
KtSurfCurve *ks_sf_surf_curve(KtCurve *curve);
bool ks_sf_is_disc_curve(const KtCurve *curve);
KtStatus ks_sf_curve_uv(KtCurve *curve, KtDouble t, KtDouble *uv);
void ks_sf_face_edge_curve_destroy(KtCurve *curve);
inline KtCurve *ks_sf_curve(KtSurfCurve *c) { return c ? &c->base : nullptr; }

/* ---- face edges ------------------------------------------------------------------------------- */
KtSfFaceEdge *KsFaceEdgeCreate(KtCurve *curve, KtDouble start);
KtSfFaceEdge *KsPrimFaceEdgeCreate(KtSurfCurve *curve);
inline bool ks_sf_is_prim_edge(const KtSfFaceEdge *f) { return ks_sf_type(&f->h) == KI_SF_PRIM_FACE_EDGE; }
inline KtDouble &ks_sf_prim_finish(KtSfFaceEdge *f) { return reinterpret_cast<KtSfPrimFaceEdge *>(f)->finish; }
KtDouble ks_sf_finish(const KtSfFaceEdge *f);
/* The first piece of a split primitive face edge, else null. */
KtSfFaceEdge *ks_sf_first_piece(const KtSfFaceEdge *f);
inline KtSfEdge *ks_sf_edge_of(const KtSfFaceEdge *f) { return f && f->link ? f->link->edge : nullptr; }
inline KtNat32 ks_sf_sense(const KtSfFaceEdge *f) { return f->link ? (f->link->flags & 1u) : 1u; }
void KsFaceEdgeCreateTopology(KtSfFaceEdge *fe);
void KsFaceEdgeDestroyTopology(KtSfFaceEdge *fe);
KtSfFaceEdge *ks_get_next_face_edge(KtSfFaceEdge *fe);
KtSfFaceEdge *KsFaceEdgePrev(KtSfFaceEdge *fe);
KtBoolean KsFaceEdgeIsCompanion(KtSfFaceEdge *fe, KtSfFaceEdge *other);
KtNat32 KsFaceEdgeNumberOfCompanions(KtSfFaceEdge *fe);
KtSfFaceEdge *KsFaceEdgeGetMergeCompanion(KtSfFaceEdge *fe);
/* 0, 0x40000012 when refused, 4 when no Edge could be made. */
KtStatus KsFaceEdgeLink(KtSfFaceEdge *a, KtSfFaceEdge *b, KtBoolean reversed);
KtSfFaceEdge *KsFaceEdgeSplit(KtSfFaceEdge *fe, KtDouble t, KtSfFaceEdge **first);
KtStatus KsFaceEdgeMerge(KtSfFaceEdge *piece, KtSfFaceEdge **out);
void KsFaceEdgeSetProp(KtSfFaceEdge *fe, KtNat32 flags, void *value);

/* ---- face loops ------------------------------------------------------------------------------- */
KtSfFaceLoop *KsFaceLoopCreate(void);
KtSfFaceLoop *KsPrimFaceLoopCreate(void);
/* A plain loop over the face edges of a prim-face loop (its face); deleting it
 * clears the face edges that name it. */
KtSfFaceLoop *ks_sf_converted_loop_create(KtSfEntity *prim_loop);
/* The loops made over `from` follow its face edges to `to`. */
void ks_sf_converted_loops_move(KtSfFaceLoop *from, KtSfFaceLoop *to);
void KsFaceLoopPrependFaceEdge(KtSfFaceLoop *loop, KtSfFaceEdge *fe);
KtSfFaceLoop *KsFaceLoopAppendFaceEdge(KtSfFaceLoop *loop, KtSfFaceEdge *fe);
KtSfFaceEdge *ks_get_first_face_edge(KtSfFaceLoop *loop);
KtSfFaceEdge *ks_get_last_face_edge(KtSfFaceLoop *loop);
void KsPrimFaceLoopClean(KtSfFaceLoop *loop);
void KsFaceLoopSetProp(KtSfFaceLoop *loop, KtNat32 flags, void *value);
KtBoolean KsFaceLoopIsClosed(KtSfFaceLoop *loop);

/* ---- faces ------------------------------------------------------------------------------------ */
KtSfFace *KsFaceCreate(KtSurfaceObject *surface);
void KsFaceDestroy(KtSfFace *face);
void KsFaceAttachFaceLoop(KtSfFace *face, KtSfFaceLoop *loop);
KtPrimFace *KsPrimFaceCreate(KtSurfaceObject *surface);
/* The references left, or 0 once the face is gone. */
KtStatus KsPrimFaceDestroy(KtPrimFace *face);
/* A holder lets go of the face: ownership passes on while others still hold it. */
void KsPrimFaceRemovePrimFaceLoop(KtPrimFace *face, KtSfFaceLoop *loop);
KtSurfaceObject *KsPrimFaceClean(KtPrimFace *face);
void KsFaceSetProp(KtSfFace *face, KtNat32 flags, void *value);
KtSfFaceLoop *KsPrimFaceCreateFaceLoops(KtPrimFace *face);
typedef KtStatus (*KtSfEdgeFunc)(KtSfEdge *edge);
typedef KtStatus (*KtSfVertexFunc)(KtSfVertex *vertex);
KtStatus KsPrimFaceApplyToEdges(KtSfFace *face, KtSfEdgeFunc function);
/* The function is kept in a slot of the calling thread for the walk. */
KtStatus KsPrimFaceApplyToVertices(KtSfFace *face, KtSfVertexFunc function);
void KsPrimFaceChangeHandedness(KtPrimFace *face);
KtStatus KsDestroyFacets(KtPrimFace *face, KtPrim *prim);

#endif /* KI_SF_TOPO_H */
