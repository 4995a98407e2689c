// Copying a primitive with its polygons, edges and vertices, optionally into
// other contents, and re-pointing every link of the copy at the copied
// entities.
//
// A list is copied in one walk along its ring. While the copy is made, the `next`
// of each source entity names its copy, so any reference T held by a copied
// entity is re-pointed by reading T's `next`; the sources are kept in ring order
// and their links put back at the end, whether the copy succeeded or not.
// The same way, while polygon rings are copied and edges must follow, each source
// vertex reference holds its new node (marked in its low bit) in place of its
// vertex. Blocks and reference nodes are taken from their free lists in runs.
//
// Every step that can fail (an allocation) runs before any change to what the
// copy shares with the source, so a failed copy leaves the source as it was.

#include "pg_internal.h"

namespace {

inline KtNat32 idx(KtNat32 code) { return KI_PROPERTY_INDEX(code); }

constexpr uintptr_t kRedirected = 1;  // a source vertex reference names its copy
inline bool redirected(const void *datum) { return (reinterpret_cast<uintptr_t>(datum) & kRedirected) != 0; }
inline KtGenericReference redirect_target(const void *datum) {
  return reinterpret_cast<KtGenericReference>(reinterpret_cast<uintptr_t>(datum) & ~kRedirected);
}
inline void *redirect_mark(KtGenericReference node) {
  return reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(node) | kRedirected);
}

// Blocks of one layout taken from its free list in runs; what is not used goes
// back at the end.
class BlockPool {
 public:
  explicit BlockPool(const KtEntityContents *layout) : layout_(layout) {}
  BlockPool(const BlockPool &) = delete;
  BlockPool &operator=(const BlockPool &) = delete;
  ~BlockPool() { give_back(); }
  void *take() {
    if (at_ == size_ && !refill()) return nullptr;
    return run_[at_++];
  }
  void give_back() {
    if (at_ < size_) ks_pg_deallocate_blocks(layout_, run_ + at_, size_ - at_);
    at_ = size_ = 0;
  }

 private:
  static constexpr KtNat32 kRun = 1024;
  bool refill() {
    size_ = ks_pg_allocate_blocks(layout_, run_, kRun);
    at_ = 0;
    return size_ > 0;
  }
  const KtEntityContents *layout_;
  KtNat32 at_ = 0, size_ = 0;
  void *run_[kRun];
};

// One list of the source (polygons, edges or vertices) and what becomes of it.
struct List {
  KtNat32 k = 0;
  const KtEntityContents *sl = nullptr, *cl = nullptr;  // source and copy layouts
  KtNat32 next = 0;
  bool held = false;      // the copy's contents hold the list
  bool shared = false;    // the copy takes the source's list over
  bool copied = false;    // the copy gets copies of the entities
  bool ring = false;      // every entity of the ring is copied
  bool redirect = false;  // meanwhile the source's next names its copy
  void *head = nullptr;   // the source's list
  void *copy_head = nullptr;
  void *after = nullptr;  // the source's successor of the last entity copied
  PgArray<void *> blocks; // the copies, in the source's ring order
  PgArray<void *> sources;  // while redirected: the source of each copy
  bool whole = false;     // one layout, so a block is copied at once, then the copy call-backs
  KtEntityPropertyCopyFunc callbacks[pg::kProps];  // the copy call-backs of the layout's properties
  KtNat32 ncallbacks = 0;
  KtInt32 clear_at = -1;  // a pointer the block copy clears in place of its call-back
  KtInt32 snext = -1, cnext = -1;  // where `next` lies in the source's and the copy's blocks
  // How the copy of a source entity is found.
  enum class Find : std::uint8_t { none, same, through_next, head } find = Find::none;

  // Once it is known whether copies are found through their sources.
  void settle() {
    if (shared) find = Find::same;
    else if (!copied || (ring && !redirect)) find = Find::none;
    else find = ring ? Find::through_next : Find::head;
  }
  KtNat32 count() const { return static_cast<KtNat32>(blocks.size()); }
  // The source of the ith copy, where it is known.
  void *source_at(KtNat32 i) const {
    if (!ring) return head;
    return redirect ? sources[i] : nullptr;
  }
  void *copy_of(void *t) const {
    if (!t) return nullptr;
    switch (find) {
      case Find::same: return t;
      case Find::through_next: return pg_load_ptr(t, snext);
      case Find::head: return t == head ? copy_head : nullptr;
      case Find::none: break;
    }
    return nullptr;
  }
};

struct Copier {
  const PgCopyRequest &r;
  KtPrim *src = nullptr;
  KtPrim *c = nullptr;
  List poly, edge, vert;
  PgArray<void *> vsaved; // vertices of the source's polygon references, while redirected
  KtNat32 vcount = 0;     // references redirected
  bool map_vrefs = false;
  KtNat32 polys_built = 0;  // copied polygons holding rings of their own
  KtNat32 edges_mapped = 0; // copied edges whose references are re-pointed
  bool prim_copied = false;

  // The copy's references come from the system's list, to which they return when
  // the copy goes (a generator of the copy's own would take fresh pages at every
  // copy, pages that would then join the system's list for good). They are taken in
  // runs; what is left over goes back at the end.
  static constexpr KtNat32 kNodeRun = 1024;
  void *nodes[kNodeRun];
  KtNat32 nodes_at = 0, nodes_size = 0;
  KtGenericReference node_new(void *datum) {
    if (nodes_at == nodes_size) {
      nodes_size = ks_pg_allocate_nodes(nodes, kNodeRun);
      nodes_at = 0;
      if (!nodes_size) return nullptr;
    }
    auto *n = static_cast<KtGenericReference>(nodes[nodes_at++]);
    n->next = n;
    n->datum = datum;
    return n;
  }
  static void nodes_free(KtGenericReference ring) { KiGenericReferenceDestroy(ring, nullptr); }
  void return_nodes() {
    if (nodes_at < nodes_size) ks_pg_deallocate_nodes(nodes + nodes_at, nodes_size - nodes_at);
    nodes_at = nodes_size = 0;
  }

  explicit Copier(const PgCopyRequest &request) : r(request), src(request.source) {}

  void setup(List &l, KtNat32 k, bool share) {
    l.k = k;
    l.sl = pg_layout(src, k);
    l.cl = pg_layout(c, k);
    l.next = kPgNextIndex[k];
    l.held = pg_layout(c, pg::kPrim)->slot[kPgListIndex[k]].offset >= 0;
    l.head = pg_list_head(src, k);
    l.shared = l.held && l.head && share && l.sl == l.cl;
    l.copied = l.held && l.head && !l.shared;
    l.ring = l.copied && l.sl->slot[l.next].offset >= 0 && l.cl->slot[l.next].offset >= 0;
    l.snext = l.sl->slot[l.next].offset;
    l.cnext = l.cl->slot[l.next].offset;
  }

  // Puts back the source's ring: the source's last entity copied is followed by
  // `after`.
  void restore(List &l) {
    if (!l.redirect || !l.count()) return;
    const KtNat32 n = l.count();
    void *const *e = l.sources.data();
    for (KtNat32 i = 0; i + 1 < n; ++i) pg_store_ptr(e[i], l.snext, e[i + 1]);
    pg_store_ptr(e[n - 1], l.snext, l.after);
  }

  void restore_vrefs() {
    if (!map_vrefs || vcount == 0) return;
    const KtNat32 vr = idx(KI_POLY_PROPERTY_VREFS);
    KtNat32 at = 0;
    for (KtNat32 i = 0; i < poly.count() && at < vcount; ++i) {
      auto *ring = static_cast<KtGenericReference>(pg_ptr_at(poly.sl, poly.source_at(i), vr));
      if (!ring) continue;
      KtGenericReference node = ring;
      do {
        if (redirected(node->datum)) node->datum = vsaved[at++];
        node = node->next;
      } while (node && node != ring);
    }
  }

  // A block of the copy's layout: create call-backs of what the source lacks, then
  // the source's values.
  // What copying a block of the list takes: one layout copies at once.
  void plan(List &l) {
    l.whole = l.sl == l.cl;
    l.ncallbacks = 0;
    l.clear_at = -1;
    if (!l.whole || r.raw) return;
    const KtNat32 clip = idx(KI_POLY_PROPERTY_VREFSCLIP);
    for (KtNat32 n = 0; n < l.cl->present; ++n) {
      const KtNat32 i = l.cl->order[n];
      const KtFunc copy = ks_pg_def(l.k, i).copy;
      if (!copy) continue;
      // The module's own call-back only clears a polygon's clipped outline: that is
      // done with the block's bytes.
      if (l.k == pg::kPoly && i == clip && ks_pg_clip_copy_is_standard(copy)) {
        l.clear_at = l.cl->slot[clip].offset;
        continue;
      }
      l.callbacks[l.ncallbacks++] = reinterpret_cast<KtEntityPropertyCopyFunc>(copy);
    }
  }

  // Copies an entity into a block of the copy's layout (not zeroed).
  KtStatus copy_entity(List &l, void *from, void *b) {
    if (l.whole) {
      // The bytes of every property, then the copy call-backs make their own values.
      pg_copy_block(b, from, l.cl->entity_size);
      if (l.clear_at >= 0) pg_store_ptr(b, l.clear_at, nullptr);
      KtStatus s = 0;
      for (KtNat32 n = 0, count = l.ncallbacks; n < count; ++n) s |= l.callbacks[n](src, from, c, b);
      return s;
    }
    std::memset(b, 0, l.cl->entity_size);
    for (KtNat32 n = 0; n < l.cl->present; ++n) {
      const KtNat32 i = l.cl->order[n];
      if (l.sl->slot[i].offset < 0) ks_pg_evaluate_property_new(l.k, i, c, b);
    }
    return ks_pg_copy_entity(l.k, src, c, l.sl, from, l.cl, b, r.raw);
  }

  // One walk along the source's ring: each entity copied into a block of the copy's
  // layout and linked into the copy's ring, the source naming its copy meanwhile.
  KtStatus copy_ring(List &l) {
    return copy_ring(l, [](void *, void *, KtNat32) -> KtStatus { return 0; });
  }
  // `finish` is given each source entity and its copy (with its index) right after
  // the copy is made, while both are at hand.
  // Copied vertices go to the hook in runs short enough to be in the caches still.
  static constexpr KtNat32 kHookRun = 256;
  template <typename Finish> KtStatus copy_ring(List &l, Finish &&finish) {
    if (!l.copied) return 0;
    plan(l);
    BlockPool pool(l.cl);
    // What the walk reads at every entity, held where stores into blocks cannot reach.
    const bool ring = l.ring, redirect = l.redirect, linked = l.cnext >= 0;
    const KtInt32 snext = l.snext, cnext = l.cnext;
    PgVertexHook *const hook = l.k == pg::kVert ? r.vertex_hook : nullptr;
    void *const head = l.head, *const wanted = r.wanted;
    void *previous = nullptr;  // the copy made before
    KtNat32 i = 0;
    KtNat32 hooked = 0;  // copies given to the hook, which takes them a run at a time
    auto hook_run = [&](KtNat32 upto) {
      if (hook && upto > hooked) hook->apply(&l.blocks[hooked], upto - hooked);
      hooked = upto;
    };
    KtStatus s = 0;
    void *e = head;
    do {
      void *following = ring ? pg_load_ptr(e, snext) : nullptr;
      void *b = pool.take();
      const bool listed = b && l.blocks.push(b);
      if (!listed || (redirect && !l.sources.push(e))) {
        if (listed) l.blocks.pop();
        if (b) ks_pg_deallocate_blocks(l.cl, &b, 1);
        l.after = e;
        return s | KI_STATUS_NO_MEMORY;
      }
      s |= copy_entity(l, e, b);
      if (hook && i + 1 - hooked == kHookRun) hook_run(i + 1);
      if (!previous) {
        l.copy_head = b;
        pg_set_list_head(c, l.k, b);
      }
      if (linked) {
        if (previous) pg_store_ptr(previous, cnext, b);
        pg_store_ptr(b, cnext, l.copy_head);
      }
      if (redirect) pg_store_ptr(e, snext, b);
      previous = b;
      if (e == wanted) s |= ks_pg_add_equivalence(e, b);
      l.after = following;
      if (!KI_FAILED(s)) s |= finish(e, b, i);
      if (KI_FAILED(s)) return s;
      ++i;
      e = following;
    } while (e && e != head);
    hook_run(i);
    return s;
  }

  template <typename F> void each_copy(List &l, F f) {
    for (KtNat32 i = 0; i < l.count(); ++i) f(l.source_at(i), l.blocks[i], i);
  }

  template <typename F> void each_source(const List &l, F f) {
    if (!l.head) return;
    const bool linked = l.sl->slot[l.next].offset >= 0;
    void *e = l.head;
    do {
      void *following = linked ? pg_ptr_at(l.sl, e, l.next) : nullptr;
      f(e);
      e = following;
    } while (e && e != l.head);
  }

  /* ---- polygon rings --------------------------------------------------------------------------------------- */

  // Where the positions of the vertices a new ring names are gathered as the ring is
  // made: a slot of the plane batch (the first kCorners of them; n counts them all).
  // Where the copy's positions are the source's bytes, they are read from the source
  // vertex, which the search for its copy has just read.
  struct Corners {
    KtFloat *at = nullptr;  // null: nothing is gathered
    KtInt32 world = -1, source_world = -1;  // source_world: where it is read in the source, if there
    KtNat32 n = 0;
  };

  // The planes of copied polygons are made a batch at a time from the corners
  // gathered (the polygons' own work leaves the computing units idle while it waits
  // on memory).
  PgPlaneBatch planes;

  // A new ring of references to the copies of the ring's vertices, in the same order;
  // with `mark`, each source node names its new node meanwhile; the positions of the
  // vertices are gathered into `corners` when it asks for them.
  // A function of its own, every value it reads at each node held in a register
  // (the node pool's place too, written back at the end): inside the polygon walk
  // they were kept in memory, each node waiting on the store of the one before.
  [[gnu::noinline]] KtGenericReference copy_vref_ring(KtGenericReference ring, bool mark, KtStatus *s,
                                                      Corners *corners = nullptr) {
    if (!ring) return nullptr;
    const bool through_next = vert.find == List::Find::through_next;
    const KtInt32 snext = vert.snext;
    KtFloat *const at = corners ? corners->at : nullptr;
    const KtInt32 world = corners ? corners->world : -1, source_world = corners ? corners->source_world : -1;
    void **const pool = nodes;
    KtNat32 pool_at = nodes_at, pool_size = nodes_size;
    KtNat32 n = 0;
    KtGenericReference first = nullptr, last = nullptr;
    // Gives up the nodes made so far.
    auto fail = [&]() -> KtGenericReference {
      nodes_at = pool_at;
      nodes_size = pool_size;
      if (last) last->next = first;
      nodes_free(last);
      *s |= KI_STATUS_NO_MEMORY;
      return nullptr;
    };
    KtGenericReference node = ring;
    do {
      void *datum = node->datum;
      const bool marked = redirected(datum);  // names a new node, not a source vertex
      void *v = marked ? redirect_target(datum)->datum
                       : through_next ? (datum ? pg_load_ptr(datum, snext) : nullptr) : vert.copy_of(datum);
      if (at && v) {
        if (n < PgPlaneBatch::kCorners) {
          const char *from = !marked && source_world >= 0 ? static_cast<const char *>(datum) + source_world
                                                          : static_cast<const char *>(v) + world;
          KtFloat *to = at + 3 * n * PgPlaneBatch::kLanes;
          std::memcpy(to, from, sizeof(KtFloat));
          std::memcpy(to + PgPlaneBatch::kLanes, from + sizeof(KtFloat), sizeof(KtFloat));
          std::memcpy(to + 2 * PgPlaneBatch::kLanes, from + 2 * sizeof(KtFloat), sizeof(KtFloat));
        }
        ++n;
      }
      // The copy's references come from the system's list (see node_new).
      if (pool_at == pool_size) {
        pool_size = ks_pg_allocate_nodes(pool, kNodeRun);
        pool_at = 0;
        if (!pool_size) return fail();
      }
      auto *made = static_cast<KtGenericReference>(pool[pool_at++]);
      made->next = made;
      made->datum = v;
      if (last) last->next = made;
      else first = made;
      last = made;
      if (mark && !marked) {
        if (!vsaved.push(datum)) return fail();
        ++vcount;
        node->datum = redirect_mark(made);
      }
      node = node->next;
    } while (node && node != ring);
    nodes_at = pool_at;
    nodes_size = pool_size;
    last->next = first;
    if (corners) corners->n = n;
    return first;
  }

  // A copied polygon, once: its links reset (it belongs to the copy), a ring of its
  // own naming the copied vertices, its first edge among the copied edges, its
  // vertex count and plane (the vertices and edges are copied already).
  struct PolygonSlots {
    KtNat32 vr, clip, prev, prim, pedges, nverts, plane;
    bool has_prev, has_prim, has_nverts, has_plane;
    bool own_plane;  // the plane is the module's: made here from the ring just built
    KtInt32 world, source_world;  // source_world: where to read a copy's position in its source, or -1
    KtInt32 plane_at, svr, cvr, cclip;
  } ps{};
  void plan_polygons() {
    ps.vr = idx(KI_POLY_PROPERTY_VREFS);
    ps.clip = idx(KI_POLY_PROPERTY_VREFSCLIP);
    ps.prev = idx(KI_POLY_PROPERTY_PREV);
    ps.prim = idx(KI_POLY_PROPERTY_PRIM);
    ps.pedges = idx(KI_POLY_PROPERTY_EDGES);
    ps.nverts = idx(KI_POLY_PROPERTY_NVERTS);
    ps.plane = idx(KI_POLY_PROPERTY_PLANE);
    ps.has_prev = poly.cl->slot[ps.prev].offset >= 0;
    ps.has_prim = poly.cl->slot[ps.prim].offset >= 0;
    ps.has_nverts = poly.cl->slot[ps.nverts].offset >= 0;
    ps.has_plane = r.reset_planes && poly.cl->slot[ps.plane].offset >= 0;
    const KtPrimFlag type = pg_type(c);
    ps.own_plane = ps.has_plane && !vert.shared && ks_pg_plane_is_standard() && type >= KI_PRIM_TYPE_POLYGON &&
                   type <= KI_PRIM_TYPE_MESH_2;
    ps.world = vert.cl->slot[idx(KI_VERT_PROPERTY_WORLD)].offset;
    ps.plane_at = poly.cl->slot[ps.plane].offset;
    ps.svr = poly.sl->slot[ps.vr].offset;
    ps.cvr = poly.cl->slot[ps.vr].offset;
    ps.cclip = poly.cl->slot[ps.clip].offset;
    // No hook moves the copies, and a copy's position is its source's bytes (copied
    // with the block, or byte for byte, or by no call-back of its own).
    const KtNat32 w = idx(KI_VERT_PROPERTY_WORLD);
    const bool same_bytes = !r.vertex_hook && vert.copied && ps.world >= 0 && (r.raw || !ks_pg_def(pg::kVert, w).copy);
    ps.source_world = same_bytes ? vert.sl->slot[w].offset : -1;
  }
  KtStatus finish_polygon(void *source, void *b, KtNat32 i) {
    KtStatus s = 0;
    if (ps.has_prev) ks_pg_evaluate_property_new(pg::kPoly, ps.prev, c, b);
    if (ps.has_prim) ks_pg_evaluate_property_new(pg::kPoly, ps.prim, c, b);
    if (ps.cclip >= 0 && poly.clear_at < 0) pg_store_ptr(b, ps.cclip, nullptr);
    Corners corners;
    corners.world = ps.world;
    corners.source_world = ps.source_world;
    if (ps.own_plane && ps.world >= 0) corners.at = planes.slot();
    if (!vert.shared) {
      auto *ring = ps.svr >= 0 ? static_cast<KtGenericReference>(pg_load_ptr(source, ps.svr)) : nullptr;
      KtGenericReference own = copy_vref_ring(ring, map_vrefs, &s, &corners);
      // Without a ring of its own the copy still names the source's (undone below).
      if (ring && !own) return s;
      if (ps.cvr >= 0) pg_store_ptr(b, ps.cvr, own);
      polys_built = i + 1;
    }
    if (edge.copied)
      if (void **at = static_cast<void **>(pg_at(poly.cl, b, ps.pedges))) *at = edge.copy_of(*at);
    if (ps.has_nverts) ks_pg_evaluate_property_new(pg::kPoly, ps.nverts, c, b);
    if (ps.own_plane) {
      auto *plane = reinterpret_cast<KtFloat *>(static_cast<char *>(b) + ps.plane_at);
      if (corners.at && corners.n <= PgPlaneBatch::kCorners) {
        if (corners.n) planes.add(corners.n, plane);
      } else {
        ks_pg_ring_plane(static_cast<KtGenericReference>(pg_ptr_at(poly.cl, b, ps.vr)), ps.world, plane);
      }
    } else if (ps.has_plane) {
      ks_pg_evaluate_property_new(pg::kPoly, ps.plane, c, b);
    }
    return s;
  }

  /* ---- edge links ------------------------------------------------------------------------------------------- */

  // The reference a copied edge holds in place of the source's: the new node of a
  // copied polygon ring, the same node of a shared ring, or a new ring of its own for
  // an edge's own reference.
  KtGenericReference edge_vref(KtGenericReference node, KtStatus *s) {
    if (!node) return nullptr;
    if (redirected(node->datum)) return redirect_target(node->datum);
    if (node->next == node) return copy_vref_ring(node, false, s);
    return poly.shared ? node : nullptr;
  }

  KtStatus map_copied_edges() {
    if (!edge.copied) return 0;
    const KtNat32 vr = idx(KI_EDGE_PROPERTY_VREFS), ps = idx(KI_EDGE_PROPERTY_POLYS),
                  es = idx(KI_EDGE_PROPERTY_EDGES), clip = idx(KI_EDGE_PROPERTY_VREFSCLIP);
    KtStatus s = 0;
    for (KtNat32 i = 0; i < edge.count(); ++i) {
      void *b = edge.blocks[i];
      if (!vert.shared) {
        auto *node = static_cast<KtGenericReference>(pg_ptr_at(edge.cl, b, vr));
        KtGenericReference mapped = edge_vref(node, &s);
        if (KI_FAILED(s)) return s;
        pg_set_ptr_at(edge.cl, b, vr, mapped);
      }
      if (!poly.shared) {
        if (auto *pair = static_cast<void **>(pg_at(edge.cl, b, ps)))
          for (int side = 0; side < 2; ++side) pair[side] = poly.copy_of(pair[side]);
      }
      if (auto *pair = static_cast<void **>(pg_at(edge.cl, b, es)))
        for (int side = 0; side < 2; ++side) pair[side] = edge.copy_of(pair[side]);
      pg_set_ptr_at(edge.cl, b, clip, nullptr);
      edges_mapped = i + 1;
    }
    return s;
  }

  // Changes to what the copy shares with the source; nothing here can fail.
  void commit_shared() {
    const KtNat32 prim = idx(KI_POLY_PROPERTY_PRIM), vr = idx(KI_POLY_PROPERTY_VREFS),
                  clip = idx(KI_POLY_PROPERTY_VREFSCLIP), pedges = idx(KI_POLY_PROPERTY_EDGES);
    const KtNat32 evr = idx(KI_EDGE_PROPERTY_VREFS), ps = idx(KI_EDGE_PROPERTY_POLYS);
    const bool repoint = vert.copied;  // the copy has vertices of its own
    // Shared edges: references into copied polygon rings move to the new nodes; an
    // edge's own reference moves to the copied vertex (marked while shared polygon
    // rings, which may hold the same node, are re-pointed below).
    if (edge.shared) {
      each_source(edge, [&](void *e) {
        auto *node = static_cast<KtGenericReference>(pg_ptr_at(edge.sl, e, evr));
        if (node && repoint) {
          if (poly.copied && redirected(node->datum)) {
            pg_set_ptr_at(edge.sl, e, evr, redirect_target(node->datum));
          } else if (node->next == node) {
            void *v = vert.copy_of(node->datum);
            node->datum = poly.shared ? redirect_mark(static_cast<KtGenericReference>(v)) : v;
          } else if (!poly.shared) {
            pg_set_ptr_at(edge.sl, e, evr, nullptr);
          }
        }
        if (!poly.shared)
          if (auto *pair = static_cast<void **>(pg_at(edge.sl, e, ps)))
            for (int side = 0; side < 2; ++side) pair[side] = poly.copy_of(pair[side]);
      });
    }
    // Shared polygons name the copy and the copied vertices; their clipped outlines,
    // made of the source's vertices, are given up.
    if (poly.shared) {
      each_source(poly, [&](void *p) {
        if (poly.cl->slot[prim].offset >= 0) ks_pg_evaluate_property_new(pg::kPoly, prim, c, p);
        if (!repoint) return;
        ks_pg_evaluate_property_destroy(pg::kPoly, clip, src, p);
        auto *ring = static_cast<KtGenericReference>(pg_ptr_at(poly.sl, p, vr));
        if (!ring) return;
        KtGenericReference node = ring;
        do {
          node->datum = redirected(node->datum) ? static_cast<void *>(redirect_target(node->datum))
                                                : vert.copy_of(node->datum);
          node = node->next;
        } while (node && node != ring);
      });
      if (edge.shared && repoint) {
        each_source(edge, [&](void *e) {
          auto *node = static_cast<KtGenericReference>(pg_ptr_at(edge.sl, e, evr));
          if (node && redirected(node->datum)) node->datum = redirect_target(node->datum);
        });
      }
    }
    // Shared polygons name an edge of the copy (copied polygons were given theirs).
    if (edge.copied && poly.shared) {
      each_source(poly, [&](void *p) {
        if (void **at = static_cast<void **>(pg_at(poly.sl, p, pedges))) *at = edge.copy_of(*at);
      });
    }
  }

  /* ---- failure ----------------------------------------------------------------------------------------------- */

  // Zeroes what a block took over byte for byte from the source (so that destroying
  // the copy frees nothing of the source's), except the property kept and the ring
  // link, which the walk set to the next copy: zeroed, it would cut the copies after
  // the first out of the ring that destroys them.
  static void zero_common(const KtEntityContents *sl, const KtEntityContents *cl, void *b, KtNat32 keep,
                          KtNat32 link) {
    for (KtNat32 n = 0; n < cl->present; ++n) {
      const KtNat32 i = cl->order[n];
      if (i != keep && i != link && sl->slot[i].offset >= 0)
        std::memset(static_cast<char *>(b) + cl->slot[i].offset, 0, cl->slot[i].size);
    }
  }

  void undo() {
    const KtNat32 pvr = idx(KI_POLY_PROPERTY_VREFS), evr = idx(KI_EDGE_PROPERTY_VREFS);
    constexpr KtNat32 kNone = pg::kProps;
    // Polygons without rings of their own still hold the source's.
    each_copy(poly, [&](void *, void *b, KtNat32 i) {
      const bool own = i < polys_built;
      if (r.raw) zero_common(poly.sl, poly.cl, b, own ? pvr : kNone, poly.next);
      if (!own) pg_set_ptr_at(poly.cl, b, pvr, nullptr);
    });
    each_copy(edge, [&](void *, void *b, KtNat32 i) {
      const bool own = i < edges_mapped && !vert.shared;
      if (r.raw) zero_common(edge.sl, edge.cl, b, own ? evr : kNone, edge.next);
      if (!own) pg_set_ptr_at(edge.cl, b, evr, nullptr);
    });
    if (r.raw) each_copy(vert, [&](void *, void *b, KtNat32) { zero_common(vert.sl, vert.cl, b, kNone, vert.next); });
    if (r.raw && prim_copied)
      zero_common(pg_layout(src, pg::kPrim), pg_layout(c, pg::kPrim), c->properties, kNone, kNone);
    // The copy's lists are its own copies only.
    for (List *l : {&poly, &edge, &vert}) pg_set_list_head(c, l->k, l->copied ? l->copy_head : nullptr);
    c->flags &= ~(KI_PRIM_FLAG_PROTECTED | KI_PRIM_FLAG_RETAINED | KI_PRIM_FLAG_EXPANDED_ANCESTORS);
    KiPrimitiveDestroy(c);
    c = nullptr;
  }

  /* ---- the copy ----------------------------------------------------------------------------------------------- */

  KtPrim *run() {
    KtContents *to = r.contents ? r.contents : src->contents;
    c = KiPrimitiveCreate(to, src->flags & KI_PRIM_TYPE_MASK);
    if (!c) return nullptr;
    c->flags = src->flags & ~KI_PRIM_FLAG_RETAINED;
    // Nothing of the source's is reachable from the copy until it is copied.
    for (KtNat32 k = pg::kPoly; k < pg::kKinds; ++k) pg_set_list_head(c, k, nullptr);
    const bool share_verts = r.share_vertices && *r.share_vertices;
    setup(poly, pg::kPoly, r.share_polygons);
    setup(edge, pg::kEdge, r.share_edges);
    setup(vert, pg::kVert, share_verts);
    if (r.share_vertices) *r.share_vertices = vert.shared ? 1 : 0;
    // Edges follow copied polygon rings through the source's redirected references.
    map_vrefs = poly.copied && !vert.shared && (edge.copied || edge.shared);
    // Copies are found through their sources: vertices by polygon rings, edges by
    // their links and polygons, polygons only by edges.
    vert.redirect = vert.ring;
    edge.redirect = edge.ring;
    poly.redirect = poly.ring && (edge.copied || edge.shared);
    for (List *l : {&poly, &edge, &vert}) l->settle();

    KtStatus s = 0;
    if (ks_pg_begin_equivalence(r.wanted ? 1 : 0) != 0) {
      undo();
      return nullptr;
    }

    // The primitive's own values.
    const KtEntityContents *spl = pg_layout(src, pg::kPrim), *cpl = pg_layout(c, pg::kPrim);
    s |= ks_pg_copy_entity(pg::kPrim, src, c, spl, src->properties, cpl, c->properties, r.raw);
    prim_copied = true;
    for (KtNat32 k = pg::kPoly; k < pg::kKinds; ++k) pg_set_list_head(c, k, nullptr);
    pg_set_ptr_at(cpl, c->properties, idx(KI_PRIM_PROPERTY_NEXT), nullptr);
    const KtNat32 parent = idx(KI_PRIM_PROPERTY_PARENT);
    if (cpl->slot[parent].offset >= 0 && spl->slot[parent].offset < 0) pg_set_ptr_at(cpl, c->properties, parent, src);

    bool ok = !KI_FAILED(s);
    // Vertices, and their co-vertices.
    if (ok && vert.shared) pg_set_list_head(c, pg::kVert, vert.head);
    if (ok) ok = !KI_FAILED(copy_ring(vert));
    if (ok && vert.copied) {
      const KtNat32 covert = idx(KI_VERT_PROPERTY_COVERT);
      if (vert.cl->slot[covert].offset >= 0 && vert.sl->slot[covert].offset >= 0) {
        each_copy(vert, [&](void *, void *b, KtNat32) {
          void *other = vert.copy_of(pg_ptr_at(vert.cl, b, covert));
          pg_set_ptr_at(vert.cl, b, covert, other ? other : b);
        });
      }
    }
    // Edges, then the polygons with their rings (which name copied vertices and
    // edges), then the links of the edges.
    if (ok && edge.shared) pg_set_list_head(c, pg::kEdge, edge.head);
    if (ok) ok = !KI_FAILED(copy_ring(edge));
    if (ok && poly.shared) pg_set_list_head(c, pg::kPoly, poly.head);
    if (ok && poly.copied) {
      plan_polygons();
      ok = !KI_FAILED(copy_ring(poly, [this](void *e, void *b, KtNat32 i) { return finish_polygon(e, b, i); }));
      planes.flush();
    }
    if (ok) ok = !KI_FAILED(map_copied_edges());
    if (ok) commit_shared();

    restore_vrefs();
    restore(poly);
    restore(edge);
    restore(vert);
    return_nodes();
    if (ok) ok = build_edges();
    if (!ok) {
      undo();
      return nullptr;
    }
    finish();
    return c;
  }

  // A copy given edges its source lacks builds them while it can still be undone: a
  // copy whose edges ran out of memory is no copy (it would be taken for one that has
  // its edges). Without vertices there are none to build, which is no failure.
  bool build_edges() {
    if (pg_list_head(c, pg::kEdge) || pg_layout(c, pg::kPrim)->slot[idx(KI_PRIM_PROPERTY_EDGES)].offset < 0)
      return true;
    c->flags &= ~KI_PRIM_FLAG_EDGES;
    const KtStatus s = KiPrimitiveResetProperty(c, KI_PRIM_PROPERTY_EDGES);
    return !KI_FAILED(s) || (s & KI_COND_NO_MEMORY) != KI_COND_NO_MEMORY;
  }

  void finish() {
    // With the vertices taken over, the references go with them.
    if (vert.shared) {
      if (!poly.shared)
        each_source(poly, [&](void *p) { pg_set_ptr_at(poly.sl, p, idx(KI_POLY_PROPERTY_VREFS), nullptr); });
      if (!edge.shared)
        each_source(edge, [&](void *e) { pg_set_ptr_at(edge.sl, e, idx(KI_EDGE_PROPERTY_VREFS), nullptr); });
    }
    if (!pg_list_head(c, pg::kEdge)) c->flags &= ~KI_PRIM_FLAG_EDGES;
    KiPrimitiveResetProperty(c, KI_PRIM_PROPERTY_EDGES);
    KiPrimitiveResetProperty(c, KI_PRIM_PROPERTY_NPOLYS);
    KiPrimitiveResetProperty(c, KI_PRIM_PROPERTY_NEDGES);
    KiPrimitiveResetProperty(c, KI_PRIM_PROPERTY_NVERTS);
  }
};

KtPrim *plain_copy(KtPrim *p, KtContents *contents, KtBoolean reset_planes, PgVertexHook *hook = nullptr) {
  KtBoolean share = 0;
  PgCopyRequest r{p, contents, 0, 0, reset_planes, &share, 0, nullptr, hook};
  KtPrim *copy = ks_pg_primitive_copy_begin(r);
  ks_pg_primitive_copy_end();
  return copy;
}

}  // namespace

KtPrim *ks_pg_primitive_copy_begin(const PgCopyRequest &request) {
  if (!request.source || !g_pg) return nullptr;
  Copier copier(request);
  return copier.run();
}

KtStatus ks_pg_primitive_copy_end(void) { return ks_pg_end_equivalence(); }

KtPrim *ks_pg_primitive_copy(KtPrim *p, KtContents *contents, PgVertexHook *hook, KtBoolean reset_planes) {
  return plain_copy(p, contents, reset_planes, hook);
}

KI_API KtPrim *KiPrimitiveCopy(KtPrim *p, KtContents *contents) { return plain_copy(p, contents, 1); }
