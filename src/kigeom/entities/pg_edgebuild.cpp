// Mesh edges of polygonal primitives, built in one pass over the polygons'
// vertex-reference rings.
//
// Each vertex has a small table of open edges (edges made by one polygon and not
// yet met by the neighbour on their other side): three slots and an overflow
// list. A reference's table is the table of its vertex's co-vertex, so that
// split copies of one vertex meet the same edges. The tables live in a side
// array for the duration of one build, one per vertex of the ring in ring order.
// A vertex finds its table through the scratch that edge building may use, the
// first word of its `screen` (the word is kept aside and put back at the end, and
// the table names its vertex, so that no screen value is mistaken for an index),
// or, in contents without `screen`, through a side map. The vertex ring and every
// other value stay as they are while the create call-backs of edge properties
// run. A vertex reached only through the polygons gets a table of its own after
// those of the ring.
//
// A slot keeps the edge with the table index of its second end, so that finding
// an open edge compares numbers and reads no edge unless the ends match.
//
// The build allocates only from the system's memory (never through the C++
// allocator), so that running out of memory is the no-memory status.

#include <cmath>
#include <new>

#include "pg_expand.hpp"

namespace {

inline KtNat32 idx(KtNat32 code) { return KI_PROPERTY_INDEX(code); }

constexpr KtNat32 kSlots = 3;

struct Overflow {
  Overflow *next;
  KtEdge *edge;
  KtNat32 second;
};

struct Table {
  KtEdge *edge[kSlots];
  KtNat32 second[kSlots];
  KtNat32 stamp;  // the last polygon whose ring passed through this table
  Overflow *over;
  const void *vertex;  // the vertex whose table this is
};

template <typename T> using Array = PgArray<T>;

inline void *word_at(const void *block, KtInt32 offset) {
  void *w;
  std::memcpy(&w, static_cast<const char *>(block) + offset, sizeof w);
  return w;
}
inline void set_word_at(void *block, KtInt32 offset, void *w) {
  std::memcpy(static_cast<char *>(block) + offset, &w, sizeof w);
}
inline KtFloat *floats_at(void *block, KtInt32 offset) {
  return reinterpret_cast<KtFloat *>(static_cast<char *>(block) + offset);
}

inline bool differ(double x, double y) { return std::fabs(x - y) >= (std::fabs(x) + 1.0 + std::fabs(y)) * 1e-5; }

using PropertyCreate = KtPropertyCreateFunc;

class Builder {
 public:
  explicit Builder(KtPrim *p) : p_(p) {}
  Builder(const Builder &) = delete;
  Builder &operator=(const Builder &) = delete;
  ~Builder() {
    restore();
    for (size_t t = 0; t < tables_.size(); ++t) free_overflow(tables_[t]);
  }

  // Offsets, the side tables and the map of the ring's vertices. 2 without vertices.
  KtStatus begin() {
    const KtEntityContents *pl = pg_layout(p_, pg::kPoly), *el = pg_layout(p_, pg::kEdge),
                           *vl = pg_layout(p_, pg::kVert);
    el_ = el;
    poly_vrefs_ = pl->slot[idx(KI_POLY_PROPERTY_VREFS)].offset;
    poly_next_ = pl->slot[idx(KI_POLY_PROPERTY_NEXT)].offset;
    poly_edges_ = pl->slot[idx(KI_POLY_PROPERTY_EDGES)].offset;
    edge_next_ = el->slot[idx(KI_EDGE_PROPERTY_NEXT)].offset;
    edge_flags_ = el->slot[idx(KI_EDGE_PROPERTY_FLAGS)].offset;
    edge_vrefs_ = el->slot[idx(KI_EDGE_PROPERTY_VREFS)].offset;
    edge_polys_ = el->slot[idx(KI_EDGE_PROPERTY_POLYS)].offset;
    edge_links_ = el->slot[idx(KI_EDGE_PROPERTY_EDGES)].offset;
    vert_next_ = vl->slot[idx(KI_VERT_PROPERTY_NEXT)].offset;
    covert_ = vl->slot[idx(KI_VERT_PROPERTY_COVERT)].offset;
    normal_ = vl->slot[idx(KI_VERT_PROPERTY_NORMAL)].offset;
    pcoords_ = vl->slot[idx(KI_VERT_PROPERTY_PARAMETRICCOORDS)].offset;
    tolerance_ = g_pg ? g_pg->control.normal_tolerance.load(std::memory_order_relaxed) : 1e-4;
    overflow_ = g_pg ? g_pg->edge_overflow : nullptr;
    for (KtNat32 n = 0; n < el->present; ++n) {
      const KtNat32 i = el->order[n];
      if (KtFunc f = ks_pg_def(pg::kEdge, i).create)
        if (!creates_.push({i, reinterpret_cast<PropertyCreate>(f)})) return KI_STATUS_NO_MEMORY;
    }

    void *head = pg_list_head(p_, pg::kVert);
    if (!head || vl->entity_size == 0) return KI_STATUS_FAIL;
    screen_ = vl->slot[idx(KI_VERT_PROPERTY_SCREEN)].offset;
    KtNat32 n = 0;
    pg_each_in_ring(p_, pg::kVert, head, [&n](void *) { ++n; });
    if (!tables_.reserve(n)) return KI_STATUS_NO_MEMORY;
    if (screen_ >= 0 && !saved_.reserve(n)) return KI_STATUS_NO_MEMORY;
    KtNat32 i = 0;
    bool failed = false;
    pg_each_in_ring(p_, pg::kVert, head, [&](void *v) {
      Table t{};
      t.vertex = v;
      tables_.push(t);
      if (screen_ >= 0) {
        KtNat32 word;
        std::memcpy(&word, static_cast<char *>(v) + screen_, sizeof word);
        saved_.push(word);
        std::memcpy(static_cast<char *>(v) + screen_, &i, sizeof i);
      } else if (!vertices_.put(v, i + 1)) {
        failed = true;
      }
      ++i;
    });
    head_ = head;
    ring_count_ = n;
    return failed ? KI_STATUS_NO_MEMORY : 0;
  }

  // Puts back the screen words the ring's vertices lent.
  void restore() {
    if (!head_ || screen_ < 0) return;
    KtNat32 i = 0;
    pg_each_in_ring(p_, pg::kVert, head_, [&](void *v) {
      if (i < saved_.size()) std::memcpy(static_cast<char *>(v) + screen_, &saved_[i], sizeof(KtNat32));
      ++i;
    });
    head_ = nullptr;
  }

  // Every edge of the ring as open at its first end (updating).
  KtStatus reopen(void *last) {
    KtStatus s = 0;
    // Each successor is read before the edge is recorded (a loose edge is relinked).
    void *edge = last;
    do {
      void *following = edge_next_ >= 0 ? word_at(edge, edge_next_) : nullptr;
      reopen_one(edge, &s);
      edge = following;
    } while (edge && edge != last);
    return s;
  }

  void reopen_one(void *edge, KtStatus *s) {
    if (edge_links_ >= 0) {
      void *self[2] = {edge, edge};
      std::memcpy(static_cast<char *>(edge) + edge_links_, self, sizeof self);
    }
    auto *first = edge_vrefs_ >= 0 ? static_cast<KtGenericReference>(word_at(edge, edge_vrefs_)) : nullptr;
    if (!first || !first->next) {
      keep_loose(edge);  // no ends to be found by: kept as it is
      return;
    }
    KtNat32 a, b;
    if (!table_of(first->datum, &a) || !table_of(first->next->datum, &b) ||
        !record(a, static_cast<KtEdge *>(edge), b)) {
      keep_loose(edge);  // not findable, but not lost
      *s = KI_STATUS_NO_MEMORY;
    }
  }

  KtStatus polygons(bool all, bool lines) {
    void *first = pg_list_head(p_, pg::kPoly);
    if (!first) return 0;
    void *poly = first;
    do {
      void *following = all && poly_next_ >= 0 ? word_at(poly, poly_next_) : nullptr;
      const KtStatus s = lines ? line_pass(poly) : polygon_pass(poly);
      if (s) return s;
      poly = following;
    } while (poly && poly != first);
    return 0;
  }

  // Open edges join the ring as boundary edges, in vertex order.
  void close() {
    for (size_t t = 0; t < tables_.size(); ++t) {
      Table &tb = tables_[t];
      for (KtNat32 j = 0; j < kSlots && tb.edge[j]; ++j) add_ring(tb.edge[j]);
      for (Overflow *o = tb.over; o; o = o->next) add_ring(o->edge);
      free_overflow(tb);
      tb = Table{};
    }
    // Loose edges wait in a ring of their own, linked through their `next`, and join
    // in the order they were kept.
    if (loose_ && edge_next_ < 0) {
      add_ring(static_cast<KtEdge *>(loose_));
    } else if (loose_) {
      void *start = word_at(loose_, edge_next_), *e = start;
      do {
        void *following = word_at(e, edge_next_);
        add_ring(static_cast<KtEdge *>(e));
        e = following;
      } while (e != start);
    }
    loose_ = nullptr;
  }

  // After a failure: the edges made here, in the ring or still open, are destroyed.
  void discard() {
    if (last_ && edge_next_ >= 0) {
      void *e = first_;
      do {
        void *following = word_at(e, edge_next_);
        ks_pg_deallocate_geom(p_, pg::kEdge, el_, e);
        e = following;
      } while (e && e != first_);
    } else if (last_) {
      ks_pg_deallocate_geom(p_, pg::kEdge, el_, last_);
    }
    for (size_t t = 0; t < tables_.size(); ++t) {
      Table &tb = tables_[t];
      for (KtNat32 j = 0; j < kSlots && tb.edge[j]; ++j) ks_pg_deallocate_geom(p_, pg::kEdge, el_, tb.edge[j]);
      for (Overflow *o = tb.over; o; o = o->next) ks_pg_deallocate_geom(p_, pg::kEdge, el_, o->edge);
      free_overflow(tb);
      tb = Table{};
    }
    first_ = last_ = nullptr;
    // No polygon names an edge that is gone.
    if (void *first = poly_edges_ >= 0 ? pg_list_head(p_, pg::kPoly) : nullptr) {
      void *poly = first;
      do {
        set_word_at(poly, poly_edges_, nullptr);
        poly = poly_next_ >= 0 ? word_at(poly, poly_next_) : nullptr;
      } while (poly && poly != first);
    }
  }

  KtEdge *last() const { return last_; }
  bool used_overflow() const { return used_overflow_; }

 private:
  struct Create {
    KtNat32 index;
    PropertyCreate f;
  };

  /* ---- tables ------------------------------------------------------------------------------------------ */

  // The table of a vertex reference's vertex (its co-vertex's table).
  bool table_of(void *vertex, KtNat32 *index) {
    void *key = vertex;
    if (vertex && covert_ >= 0) {
      void *c = word_at(vertex, covert_);
      if (c) key = c;
    }
    if (screen_ >= 0 && key) {
      KtNat32 lent;
      std::memcpy(&lent, static_cast<const char *>(key) + screen_, sizeof lent);
      if (lent < ring_count_ && tables_[lent].vertex == key) {
        *index = lent;
        return true;
      }
    }
    if (const KtNat32 found = vertices_.get(key)) {
      *index = found - 1;
      return true;
    }
    // A vertex outside the ring: a table of its own, after the ring's.
    const auto at = static_cast<KtNat32>(tables_.size());
    Table t{};
    t.vertex = key;
    if (!tables_.push(t)) return false;
    if (!vertices_.put(key, at + 1)) {
      tables_.pop();
      return false;
    }
    *index = at;
    return true;
  }

  // An edge kept as it is (in the ring at the end), linked into the loose ring.
  void keep_loose(void *edge) {
    if (edge_next_ < 0) {  // without links a primitive has one edge only
      loose_ = edge;
      return;
    }
    if (!loose_) {
      set_word_at(edge, edge_next_, edge);
    } else {
      set_word_at(edge, edge_next_, word_at(loose_, edge_next_));
      set_word_at(loose_, edge_next_, edge);
    }
    loose_ = edge;
  }

  bool record(KtNat32 t, KtEdge *e, KtNat32 second) {
    Table &tb = tables_[t];
    for (KtNat32 j = 0; j < kSlots; ++j) {
      if (!tb.edge[j]) {
        tb.edge[j] = e;
        tb.second[j] = second;
        return true;
      }
    }
    auto *o = overflow_ ? static_cast<Overflow *>(KiFreeListAllocate(overflow_)) : nullptr;
    if (!o) return false;
    used_overflow_ = true;
    o->next = tb.over;
    o->edge = e;
    o->second = second;
    tb.over = o;
    return true;
  }

  void take_out(KtNat32 t, KtEdge *e) {
    Table &tb = tables_[t];
    for (KtNat32 j = 0; j < kSlots; ++j) {
      if (tb.edge[j] != e) continue;
      for (KtNat32 m = j; m + 1 < kSlots; ++m) {
        tb.edge[m] = tb.edge[m + 1];
        tb.second[m] = tb.second[m + 1];
      }
      if (Overflow *o = tb.over) {
        tb.edge[kSlots - 1] = o->edge;
        tb.second[kSlots - 1] = o->second;
        tb.over = o->next;
        KiFreeListDeallocate(overflow_, o);
      } else {
        tb.edge[kSlots - 1] = nullptr;
      }
      return;
    }
    for (Overflow **at = &tb.over; *at; at = &(*at)->next) {
      if ((*at)->edge != e) continue;
      Overflow *o = *at;
      *at = o->next;
      KiFreeListDeallocate(overflow_, o);
      return;
    }
  }

  void free_overflow(Table &tb) {
    for (Overflow *o = tb.over; o;) {
      Overflow *next = o->next;
      KiFreeListDeallocate(overflow_, o);
      o = next;
    }
    tb.over = nullptr;
  }

  void **polys_of(KtEdge *e) const {
    return edge_polys_ >= 0 ? reinterpret_cast<void **>(reinterpret_cast<char *>(e) + edge_polys_) : nullptr;
  }
  void **links_of(KtEdge *e) const {
    return reinterpret_cast<void **>(reinterpret_cast<char *>(e) + edge_links_);
  }

  // An open edge of table t whose second end has table `second` and whose side k is
  // free for the polygon.
  KtEdge *find(KtNat32 t, KtNat32 second, void *poly, int k) {
    Table &tb = tables_[t];
    auto fits = [&](KtEdge *e) {
      void **pair = polys_of(e);
      return !pair || !pair[k] || pair[k] == poly;
    };
    for (KtNat32 j = 0; j < kSlots; ++j) {
      KtEdge *e = tb.edge[j];
      if (!e) return nullptr;  // filled slots come first, and no overflow without them
      if (tb.second[j] == second && fits(e)) return e;
    }
    for (Overflow *o = tb.over; o; o = o->next)
      if (o->second == second && fits(o->edge)) return o->edge;
    return nullptr;
  }

  /* ---- the ring --------------------------------------------------------------------------------------------- */

  void add_ring(KtEdge *e) {
    if (edge_flags_ >= 0) {
      KtBitfield f;
      std::memcpy(&f, reinterpret_cast<char *>(e) + edge_flags_, sizeof f);
      if (f == 0) {
        f = KI_EDGE_FLAG_BOUNDARY;
        std::memcpy(reinterpret_cast<char *>(e) + edge_flags_, &f, sizeof f);
      }
    }
    if (edge_next_ >= 0) {
      if (!last_) {
        first_ = e;
        set_word_at(e, edge_next_, e);
      } else {
        set_word_at(e, edge_next_, first_);
        set_word_at(last_, edge_next_, e);
      }
    } else if (!last_) {
      first_ = e;
    }
    last_ = e;
  }

  void flag(KtEdge *e, KtBitfield bits) {
    if (edge_flags_ < 0) return;
    KtBitfield f;
    std::memcpy(&f, reinterpret_cast<char *>(e) + edge_flags_, sizeof f);
    f |= bits;
    std::memcpy(reinterpret_cast<char *>(e) + edge_flags_, &f, sizeof f);
  }

  KtEdge *make_edge(KtGenericReference from, void *poly) {
    auto *e = static_cast<KtEdge *>(ks_pg_allocate_block(el_));
    if (!e) return nullptr;
    for (size_t n = 0; n < creates_.size(); ++n) creates_[n].f(p_, e, pg::kEdge, creates_[n].index);
    if (edge_vrefs_ >= 0) set_word_at(e, edge_vrefs_, from);
    if (void **pair = polys_of(e)) {
      pair[0] = poly;
      pair[1] = nullptr;
    }
    return e;
  }

  // The polygon's edge ring: each edge's link for the polygon's side designates the
  // next edge around the polygon.
  void link(KtEdge *e, int side) {
    if (edge_links_ < 0) return;
    if (prev_) {
      void **mine = links_of(e), **before = links_of(prev_);
      mine[side] = before[prev_side_];
      before[prev_side_] = e;
    }
    prev_ = e;
    prev_side_ = side;
  }

  void end_polygon(void *poly) {
    if (prev_ && poly_edges_ >= 0) set_word_at(poly, poly_edges_, links_of(prev_)[prev_side_]);
    prev_ = nullptr;
  }

  /* ---- sharing ------------------------------------------------------------------------------------------------ */

  void *covert_of(void *v) const {
    void *c = v && covert_ >= 0 ? word_at(v, covert_) : nullptr;
    return c ? c : v;
  }

  // Two polygons meet across a seam of the vertex normals: at both ends, a split copy
  // and its canonical vertex differ in normal by the tolerance.
  bool seam(KtEdge *e, KtGenericReference a, KtGenericReference b) const {
    if (covert_ < 0 || normal_ < 0 || edge_vrefs_ < 0) return false;
    auto *first = static_cast<KtGenericReference>(word_at(e, edge_vrefs_));
    if (!first || !first->next || !a->datum || !b->datum) return false;
    void *g = a->datum, *h = b->datum;
    if (covert_of(g) == g) g = first->datum;
    if (covert_of(h) == h) h = first->next->datum;
    if (!g || !h) return false;
    void *m = covert_of(g), *o = covert_of(h);
    if (g == m || h == o) return false;
    if (pcoords_ >= 0) {
      const KtFloat *ug = floats_at(g, pcoords_), *uh = floats_at(h, pcoords_);
      if (differ(ug[0], uh[0]) && differ(ug[1], uh[1])) return false;
    }
    auto dot = [&](void *x, void *y) {
      const KtFloat *nx = floats_at(x, normal_), *ny = floats_at(y, normal_);
      return double(nx[0]) * ny[0] + double(nx[1]) * ny[1] + double(nx[2]) * ny[2];
    };
    return 1.0 - dot(g, m) >= tolerance_ && 1.0 - dot(h, o) >= tolerance_;
  }

  // Another pair of consecutive references of the ring on the same two vertices as
  // the pair that starts at s (s's pair itself, and the reverse pair of a ring of
  // two, do not count).
  static bool other_pair(KtGenericReference ring, KtGenericReference s) {
    KtGenericReference n = s->next ? s->next : ring;
    void *x = s->datum, *y = n->datum;
    KtGenericReference r = ring;
    do {
      if (r != s && !(r == n && n->next == s)) {
        void *u = r->datum, *w = (r->next ? r->next : ring)->datum;
        if ((u == x && w == y) || (u == y && w == x)) return true;
      }
      r = r->next;
    } while (r && r != ring);
    return false;
  }

  // Completes an edge found open in table t: from a to b, the polygon on side k.
  void complete(KtEdge *e, KtNat32 t, KtGenericReference a, KtGenericReference b, void *poly, int k,
                KtGenericReference ring, KtGenericReference s, bool repeats) {
    void **pair = polys_of(e);
    if (!pair) {
      take_out(t, e);
      flag(e, repeats && other_pair(ring, s) ? KI_EDGE_FLAG_SELF : KI_EDGE_FLAG_SHARED);
      add_ring(e);
      return;
    }
    pair[k] = poly;
    if (!pair[0] || !pair[1]) return;  // a polygon meeting its own edge the same way: still open
    if (pair[0] == pair[1]) flag(e, KI_EDGE_FLAG_SELF);
    else flag(e, seam(e, a, b) ? KI_EDGE_FLAG_SEAM : KI_EDGE_FLAG_SHARED);
    take_out(t, e);
    add_ring(e);
  }

  // The table indexes of the ring's references in ring order; whether a co-vertex
  // comes twice.
  bool ring_tables(KtGenericReference ring, bool *repeats) {
    ring_index_.clear();
    ++serial_;
    *repeats = false;
    KtGenericReference node = ring;
    do {
      KtNat32 t;
      if (!table_of(node->datum, &t) || !ring_index_.push(t)) return false;
      Table &tb = tables_[t];
      if (tb.stamp == serial_) *repeats = true;
      tb.stamp = serial_;
      node = node->next;
    } while (node && node != ring);
    return true;
  }

  KtStatus polygon_pass(void *poly) {
    auto *ring = poly_vrefs_ >= 0 ? static_cast<KtGenericReference>(word_at(poly, poly_vrefs_)) : nullptr;
    if (!ring) return 0;
    bool repeats;
    if (!ring_tables(ring, &repeats)) return KI_STATUS_NO_MEMORY;
    const size_t count = ring_index_.size();
    KtGenericReference s = ring;
    for (size_t j = 0; j < count; ++j) {
      KtGenericReference n = s->next ? s->next : ring;
      const KtNat32 ts = ring_index_[j], tn = ring_index_[j + 1 < count ? j + 1 : 0];
      KtEdge *e;
      int side;
      if ((e = find(ts, tn, poly, 0))) {
        complete(e, ts, s, n, poly, 0, ring, s, repeats);
        side = 0;
      } else if ((e = find(tn, ts, poly, 1))) {
        complete(e, tn, n, s, poly, 1, ring, s, repeats);
        side = 1;
      } else {
        e = make_edge(s, poly);
        if (!e) return KI_STATUS_NO_MEMORY;
        if (!record(ts, e, tn)) {
          ks_pg_deallocate_geom(p_, pg::kEdge, el_, e);
          return KI_STATUS_NO_MEMORY;
        }
        side = 0;
      }
      link(e, side);
      s = n;
    }
    end_polygon(poly);
    return 0;
  }

  // A poly-line: an edge for every pair, the closing pair only for a closed line.
  KtStatus line_pass(void *poly) {
    auto *ring = poly_vrefs_ >= 0 ? static_cast<KtGenericReference>(word_at(poly, poly_vrefs_)) : nullptr;
    if (!ring) return 0;
    bool repeats;
    if (!ring_tables(ring, &repeats)) return KI_STATUS_NO_MEMORY;
    const size_t count = ring_index_.size();
    const bool closed = !(p_->flags & KI_PRIM_FLAG_OPEN);
    KtGenericReference s = ring;
    for (size_t j = 0; j < count; ++j) {
      KtGenericReference n = s->next ? s->next : ring;
      if (j + 1 == count && !closed) break;
      KtEdge *e = make_edge(s, poly);
      if (!e) return KI_STATUS_NO_MEMORY;
      if (!record(ring_index_[j], e, ring_index_[j + 1 < count ? j + 1 : 0])) {
        ks_pg_deallocate_geom(p_, pg::kEdge, el_, e);
        return KI_STATUS_NO_MEMORY;
      }
      link(e, 0);
      s = n;
    }
    end_polygon(poly);
    return 0;
  }

  KtPrim *p_;
  const KtEntityContents *el_ = nullptr;
  KtInt32 poly_vrefs_ = -1, poly_next_ = -1, poly_edges_ = -1;
  KtInt32 edge_next_ = -1, edge_flags_ = -1, edge_vrefs_ = -1, edge_polys_ = -1, edge_links_ = -1;
  KtInt32 vert_next_ = -1, covert_ = -1, normal_ = -1, pcoords_ = -1;
  double tolerance_ = 1e-4;
  KtFreeList overflow_ = nullptr;
  Array<Create> creates_;
  Array<Table> tables_;
  pgx::PtrMap vertices_;    // vertex -> table + 1, without `screen` and for vertices outside the ring
  KtInt32 screen_ = -1;     // where a vertex of the ring keeps its table's index
  Array<KtNat32> saved_;    // the screen words the ring's vertices lent, in ring order
  void *head_ = nullptr;    // the ring whose words are lent
  KtNat32 ring_count_ = 0;
  void *loose_ = nullptr;  // edges without ends, kept in the ring as they are (a ring through `next`)
  Array<KtNat32> ring_index_;
  KtNat32 serial_ = 0;
  KtEdge *first_ = nullptr, *last_ = nullptr;
  KtEdge *prev_ = nullptr;
  int prev_side_ = 0;
  bool used_overflow_ = false;
};

void tidy(bool used_overflow) {
  // Overflow nodes are rare; a build that needed some gives their pages back.
  if (used_overflow && g_pg && g_pg->edge_overflow) KiFreeListPurge(g_pg->edge_overflow);
}

}  // namespace

KtStatus ks_pg_init_pedge(void) {
  PgVars *v = g_pg;
  v->edge_overflow = ks_pg_free_list_create(pg::kListEdgeOverflow, sizeof(Overflow));
  return v->edge_overflow ? 0 : KI_STATUS_NO_MEMORY;
}

KtStatus ks_pg_term_pedge(void) {
  PgVars *v = g_pg;
  if (!v || !v->edge_overflow) return 0;
  const KtStatus s = KiFreeListDestroy(v->edge_overflow);
  v->edge_overflow = nullptr;
  return s;
}

KtStatus ks_pg_prim_create_edge(KtPrim *p, KtEdge **out) {
  if (out) *out = nullptr;
  if (!p) return 0;
  const KtPrimFlag type = pg_type(p);
  if (type < KI_PRIM_TYPE_POLYGON || type > KI_PRIM_TYPE_POLY_LINE_SET) return 0;
  bool used = false;
  KtStatus s;
  KtEdge *last = nullptr;
  {
    Builder b(p);
    s = b.begin();
    if (s == 0) {
      const bool all = type == KI_PRIM_TYPE_MESH || type == KI_PRIM_TYPE_MESH_2 || type == KI_PRIM_TYPE_POLY_LINE_SET;
      const bool lines = type == KI_PRIM_TYPE_POLY_LINE || type == KI_PRIM_TYPE_POLY_LINE_SET;
      s = b.polygons(all, lines);
      if (s == 0) {
        b.close();
        last = b.last();
      } else {
        b.discard();
        s = KI_STATUS_NO_MEMORY;
      }
    }
    used = b.used_overflow();
  }
  tidy(used);
  if (out) *out = last;
  return s;
}

KtStatus ks_pg_prim_update_edge(KtPrim *p) {
  if (!p) return 0;
  void *last = pg_list_head(p, pg::kEdge);
  const KtEntityContents *el = pg_layout(p, pg::kEdge);
  const KtInt32 polys = el->slot[idx(KI_EDGE_PROPERTY_POLYS)].offset;
  if (!last || polys < 0) return 0;
  void *pair[2];
  std::memcpy(pair, static_cast<char *>(last) + polys, sizeof pair);
  if (pair[0] || pair[1]) return 0;
  const KtPrimFlag type = pg_type(p);
  bool used = false;
  KtStatus s;
  {
    Builder b(p);
    s = b.begin();
    if (s) return s;
    s = b.reopen(last);
    if (s == 0 && type >= KI_PRIM_TYPE_POLYGON && type <= KI_PRIM_TYPE_MESH_2)
      s = b.polygons(type == KI_PRIM_TYPE_MESH || type == KI_PRIM_TYPE_MESH_2, false);
    // Whatever happened, every edge stays in the ring.
    b.close();
    pg_set_list_head(p, pg::kEdge, b.last());
    used = b.used_overflow();
  }
  tidy(used);
  return s;
}
