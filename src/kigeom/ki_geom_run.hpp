/*
 * ki_geom_run.hpp - entities and vertex references made in runs, for the modules
 * that build large meshes (the polygons module's creators): one hold of a free
 * list's lock for a whole run, and neighbouring blocks for neighbouring
 * entities. Not part of the call interface (module code links it statically).
 */
#ifndef KI_GEOM_RUN_HPP
#define KI_GEOM_RUN_HPP

#include "kigeom.h"

namespace ki::geom {

/* Entity kinds as the run calls take them. */
enum class Kind : KtNat32 { polygon = 1, edge = 2, vertex = 3 };

/* Up to `count` new entities of the primitive's layout of the kind, each made as
 * KiPolygonCreate, KiEdgeCreate or KiVertexCreate makes one; answers how many were
 * made (fewer only without memory). */
KtNat32 create_entities(KtPrim *prim, Kind kind, void **out, KtNat32 count);
/* Destroys entities made by create_entities that were not used (in no list). */
KtStatus destroy_entities(KtPrim *prim, Kind kind, void *const *entities, KtNat32 count);

/* Up to `count` vertex-reference nodes (their words not set), and the nodes of a
 * run not used given back. */
KtNat32 take_references(void **out, KtNat32 count);
KtStatus give_back_references(void *const *nodes, KtNat32 count);

/* While one is open on a thread, the entity blocks, primitive headers and the nodes
 * of vertex, edge and primitive references the thread takes come from runs taken ahead (one hold of a list's lock for a run instead of
 * one per item), and those it gives back wait for its next takes: the thread is
 * handed the items in the order their lists would have handed them out, and what is
 * left goes back to the lists, in that order, when it closes. For a walk that builds
 * many primitives on one thread; the lists must outlive it. A second one opened on
 * the thread while one is open does nothing. */
class TakeAhead {
 public:
  TakeAhead();
  ~TakeAhead();
  TakeAhead(const TakeAhead &) = delete;
  TakeAhead &operator=(const TakeAhead &) = delete;

  static constexpr KtNat32 kRun = 64;    // items taken in one hold of a list's lock
  static constexpr KtNat32 kHeld = 128;  // items a list keeps here at most
  static constexpr KtNat32 kLists = 8;   // lists served; the others go item by item
  struct Held {
    KtFreeList list;
    KtNat32 count;
    void *items[kHeld];  // items[count - 1] is handed out next
  };
  // The list's items; null for a list not taken from yet unless `taking` (an item
  // given back to it goes straight to the list, as nothing of it is held), or when
  // no room is left.
  Held *of(KtFreeList list, bool taking);
  // Drops the items of a list about to be destroyed.
  void forget(KtFreeList list);
  // Gives every held item back (the first to have been handed out first).
  KtStatus give_back(Held &held);

 private:
  bool open_;
  KtNat32 used_ = 0;
  Held held_[kLists];
};

/* Whether the contents the calling thread finds or makes are those of the module's
 * shared lists, which last as long as the module (a thread of the faceting process
 * keeps lists of its own, which go when it ends). */
bool lasting_contents(void);

/* Vertices moved in bulk, which the transform module offers while it runs. `apply`
 * moves, in each of `count` records, the point at byte `point_at` (three KtFloat)
 * through the transform and, where `normal_at` >= 0, the normal there, taken at the
 * point before it moved; the results and the ORed status are those of `point` and
 * `normal` called record by record, the single-record functions it stands for. The
 * geometry module uses it only while the functions it fetched are those. */
struct TransformRecords {
  KtFunc point, normal;
  KtStatus (*apply)(void *const *records, KtNat32 count, KtInt32 point_at, KtInt32 normal_at, void *transform);
};
/* Offers the batch (a record that lives as long as the offer), or withdraws it with null. */
void offer_transform_records(const TransformRecords *batch);
/* The batch on offer, or null. */
const TransformRecords *transform_records(void);

/* Whether a primitive of these flags is its own base expansion: KiPrimitiveExpandBase
 * answers a polygon or mesh in world space with a one-node list of the primitive
 * itself, which a caller may stand in for without the list. */
constexpr bool own_base_expansion(KtPrimFlag flags) {
  const KtPrimFlag type = flags & KI_PRIM_TYPE_MASK;
  return (type == KI_PRIM_TYPE_POLYGON || type == KI_PRIM_TYPE_MESH) && !(flags & KI_PRIM_FLAG_TRANSFORMED);
}

}  // namespace ki::geom

#endif /* KI_GEOM_RUN_HPP */
